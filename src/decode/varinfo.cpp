// Small per-var services over the loaded runs and navigation nodes of a var:
// the block and session of its loaded runs, whether its container is a
// packed var's, and the XML dump of its navigation nodes.
#include <cinttypes>
#include <cstdio>

#include "decode/vc_decode_internal.h"

using vcdecode::Data20;
using vcdecode::VarCtnr;

namespace {

// The dumps of this process: each goes to a file of its own.
int gDumpCount = 0;

// Carries the container and the open file through the untyped data pointer of the node visit. It
// owns neither: DumpVarInfo keeps it on its stack and closes the file after the visit.
struct DumpVisit {
    const qwrIVCContainer* t;
    std::FILE* out;
};

// Visit callback that writes one node element. Both paths return 0, and a node without a record
// writes nothing, so the printed indices can have gaps.
int DumpNode(unsigned idx, qwrVCCNode* node, int, void* data) {
    auto* v = static_cast<DumpVisit*>(data);
    const qwrIVCContainer* t = v->t;
    std::FILE* f = v->out;
    const qwrVCCTNRNodeUnion* rec = t->GetNodeRecord(node);
    if (rec == nullptr) return 0;
    const qwaxXTag s = t->GetStartXTag(rec), c = t->GetCloseXTag(rec), m = t->GetMaxDeltaXTag(rec);
    std::fprintf(f, "<node index=\"%d\">", static_cast<int>(idx));
    std::fprintf(f, "<nav_db ");
    std::fprintf(f, "start_xtag = \"%u %u\" ", s.H, s.L);
    std::fprintf(f, "close_xtag = \"%u %u\" ", c.H, c.L);
    std::fprintf(f, ">");
    std::fprintf(f, "<info blk_idx = \"%u\" blk_off = \"%u\" ", t->GetNodeBlkIdx(node), t->GetNodeBlkOff(node));
    const uint32_t kind = t->GetNodeBlkType(node);
    if (kind == QWR_NAV_BLK_VC)
        std::fprintf(f, "blk_type=\"VC\" ");
    else if (kind == QWR_NAV_BLK_CHAIN)
        std::fprintf(f, "blk_type=\"CHAIN\" ");
    else
        std::fprintf(f, "blk_type=\"UNKNOWN(%u)\" ", kind);
    std::fprintf(f, "max_delta_xtag = \"%u %u\" ", m.H, m.L);
    std::fprintf(f, "got_x=\"%u\" got_z= \"%u\" ", t->GetGotX(rec) ? 1u : 0u, t->GetGotZ(rec) ? 1u : 0u);
    std::fprintf(f, "session_idx=\"%u\" ", t->GetSessionIdx(rec));
    std::fprintf(f, "> ");
    std::fprintf(f, "</info>");
    std::fprintf(f, "<vc vc_count = \"%u\" >", t->GetVCCount(rec));
    std::fprintf(f, "<vc_mem>");
    // A node without a block in memory gets the text NULL here; its navigation data above is
    // written either way.
    if (const qwrVCMemHdr* b = t->GetNodeVCMemHdr(node)) {
        std::fprintf(f,
                     "<vc vc_elem_count=\"%u\" is_krd_gate_chunk=\"%u\" is_event_vc_mem=\"%u\" is_rosync_mem=\"%u\" "
                     "pattern_style=\"%u\" blk_idx=\"%u\" vm_idx=\"%u\">",
                     qwrVCMemHdr::GetRealCount(b), (b->format_info & QWR_VCMEM_KRD_GATE) ? 1u : 0u,
                     (b->format_info & QWR_VCMEM_EVENT) ? 1u : 0u, (b->block_flags & QWR_VCMEM_ROSYNC) ? 1u : 0u,
                     unsigned{b->pattern_style}, b->blk_idx, unsigned{b->vm_idx});
        std::fprintf(f, "</vc>");
    } else {
        std::fprintf(f, "NULL");
    }
    std::fprintf(f, "</vc_mem>");
    std::fprintf(f, "</vc>");
    std::fprintf(f, "</nav_db>");
    std::fprintf(f, "</node>");
    return 0;
}

}  // namespace

// Reads the block index from the head run alone, with no walk over the others. 0 is also the
// answer when there is no container, var or run, so it does not prove that block 0 is loaded.
uint32_t qwrDisk::GetMaxVCBlkIdx(qwrVar* var) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (t == nullptr || var == nullptr) return 0;
    const qwrVCMemHdr* head = t->GetVarHeadVCMemHdr(var);
    return head != nullptr ? head->blk_idx : 0;
}

// Looks up the session of the var's tail run in the block layouts of the file that run came from.
// A return of 0 with fileIdx 0 also covers every failed lookup.
uint32_t qwrDisk::GetMaxSessionIdx(qwrVar* var, uint32_t& fileIdx) {
    fileIdx = 0;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrData20* d = Data20(this);
    if (t == nullptr || d == nullptr || var == nullptr) return 0;
    const qwrVCMemHdr* run = t->GetVarTailVCMemHdr(var);
    if (run == nullptr) return 0;
    const uint32_t file = VarPtrGetVCQWAXIdx(var, run);
    // The layouts of the run's own file: the data file's, or a split file's.
    const qwrData20::BlkLayoutArr* arr = nullptr;
    uint32_t bound = 0;
    // Chain blocks and ordinary blocks have separate layout tables, so blk_idx must be used with
    // the table this flag selects.
    const bool chain = (run->format_info & QWR_VCMEM_FROM_CHAIN) != 0;
    if (file == 0) {
        arr = chain ? &d->vc_chain_blk_layouts : &d->vc_blk_layouts;
        bound = chain ? d->flush_hdr.total_vc_chain_blk_count : d->flush_hdr.total_vc_blk_count;
    } else if (d->vc_qwax_blk_data != nullptr && file <= d->vc_qwax_count) {
        // Split files count from 1 because 0 is the data file: file 3 reads entry 2. A number
        // above vc_qwax_count leaves arr null and ends in the return below.
        const qwrData20::VCQwaxBlkData& s = d->vc_qwax_blk_data[file - 1];
        arr = chain ? &s.vc_chain_blk_layouts : &s.vc_blk_layouts;
        bound = chain ? s.total_vc_chain_blk_count : s.total_vc_blk_count;
    }
    if (arr == nullptr || arr->arr == nullptr) return 0;
    // The declared total may exceed the layouts read so far. With 10 declared and 7 read, the
    // bound is 7 and a blk_idx of 7 returns 0.
    if (arr->read_count < bound) bound = arr->read_count;
    if (run->blk_idx >= bound) return 0;
    // Set only once the lookup is certain to succeed, so a failure leaves the 0 stored at entry.
    fileIdx = file;
    return arr->arr[run->blk_idx].session_idx;
}

bool qwrDisk::IsItPackedVar(qwrVar* var) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (t == nullptr || var == nullptr || var->vc_container == nullptr) return false;
    return t->IsPackedCtnr(VarCtnr(var)) != 0;
}

void qwrDisk::DumpVarInfo(int64_t idcode) {
    char name[64];
    // Idcode 42 as the first dump gives var_00042.0.xml. The counter advances even if the open
    // fails, so a number is not reused.
    std::snprintf(name, sizeof name, "var_%05lld.%d.xml", static_cast<long long>(idcode), gDumpCount++);
    std::FILE* f = std::fopen(name, "w");
    if (f == nullptr) return;
    std::fprintf(f, "<var idcode=\"%lld\">", static_cast<long long>(idcode));
    qwrVar* var = GetVarPtrByVarIdcode(idcode);
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (var != nullptr && t != nullptr) {
        // The var found may not carry this idcode yet; it is then initialised from its holder
        // before its container is read.
        if (static_cast<int64_t>(var->idcode) != idcode) InitVarPtr(var, idcode, GetVarHolderPtrByVarIdcode(idcode));
        DumpVisit v{t, f};
        if (qwrVCCtnr* c = VarCtnr(var)) t->VisitAllNodes(c, DumpNode, &v);
    }
    // Written for an unknown idcode or a missing container too, which leaves an empty var element.
    std::fprintf(f, "</var>");
    std::fclose(f);
}
