// Diagnostic views of what the reader builds while it loads: the navigation
// nodes of a var (through the file's container table, either edition), an
// iterator's dense blocks, and the block layouts (file offset and compressed
// length) of compressed blocks. All on standard error; offsets are whole
// 64-bit numbers.
#include <cinttypes>
#include <cstdio>

#include "decode/vc_decode.h"
#include "file/qwrData20.h"
#include "file/scanbuf.h"
#include "file/vfd.h"
#include "load/qwrRealObject.h"
#include "qwrVCIterOne.h"
#include "sys/byteorder.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"
#include "sys/settings.h"
#include "traverse/draw_dense.h"
#include "vcmem/vc_container.h"
#include "writers/vcdump.h"

namespace {

// The sizes the node view states, whatever edition the file uses.
constexpr int kShownContainerSize = 36;
constexpr int kShownNodeSize = 56;

int DumpLoadedNodeCB(unsigned idx, qwrVCCNode* node, int kind, void*) {
    qwrSingleton* s = qwrSingleton::GetInstance();
    if (s == nullptr) return 0;
    const qwrIVCContainer* t = kind == 0 ? s->avlVCContainer : s->flexVCContainer;
    if (t == nullptr) return 0;
    qwrVCMemHdr* run = t->GetNodeVCMemHdr(node);
    if (run == nullptr || !IsVCMemHdrUsable(run) || run->vc_elem_count == 0) return 0;
    const qwrVCCTNRNodeUnion* rec = t->GetNodeRecord(node);
    if (rec == nullptr) return 0;
    const qwaxXTag start = t->GetStartXTag(rec), close = t->GetCloseXTag(rec), delta = t->GetMaxDeltaXTag(rec);
    std::fprintf(stderr, "node %u\n", idx);
    std::fprintf(stderr, "   start_xtag:(%u %u)\n", start.H, start.L);
    std::fprintf(stderr, "   close_xtag:(%u %u)\n", close.H, close.L);
    std::fprintf(stderr, "   got_x     :(%d) \n", static_cast<int>(t->GetGotX(rec)));
    std::fprintf(stderr, "   got_z     :(%d) \n", static_cast<int>(t->GetGotZ(rec)));
    std::fprintf(stderr, "   tervix_tag:(%d) \n", static_cast<int>(t->GetTervixTag(rec)));
    std::fprintf(stderr, "   vc_count  :%u\n", t->GetVCCount(rec));
    std::fprintf(stderr, "   max_delta_xtag: (%u %u)\n", delta.H, delta.L);
    return 0;
}

}  // namespace

qwaxRC qwrRealObject::DumpLoadedAVLNode(qwrVar* var) {
    if (var == nullptr) return -1;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (t == nullptr) return -1;
    if (!t->VarHasVCCtnr(var)) {
        std::fprintf(stderr, "vc is not loaded for the signal.\n");
        return 0;
    }
    auto* ctnr = static_cast<qwrVCCtnr*>(var->vc_container);
    if (t->GetCtnrFirstNode(ctnr) == nullptr) {
        std::fprintf(stderr, "Navigate data base of the signal is empty.\n");
        return 0;
    }
    const uint64_t nodes = t->GetCtnrNodeCount(ctnr);
    std::fprintf(stderr, "----- sizeof(VC container) = %d -----\n", kShownContainerSize);
    std::fprintf(stderr, "----- sizeof(VC node)      = %d -----\n", kShownNodeSize);
    std::fprintf(stderr, "----- sizeof(VC node) * (VC node count) = %llu -----\n",
                 static_cast<unsigned long long>(nodes * kShownNodeSize));
    t->VisitAllNodes(ctnr, DumpLoadedNodeCB, nullptr);
    return 0;
}

qwaxRC qwrVCIterOne::DumpLoadedAVLNode() {
    VCTrvsHdlState* s = State();
    qwrRealObject* o = s != nullptr ? s->owner : nullptr;
    if (o == nullptr) return -1;
    if (o->Gen() == qwrFileGen::V1x) {
        sysWarn("QWAX v1.x does not have nav db. Return.\n");
        return -1;
    }
    if (o->qwrDisk::GetVersion() < 23) {
        sysWarn("QWAX older than v2.3 does not have nav db. Return.\n");
        return -1;
    }
    return o->DumpLoadedAVLNode(s->var);
}

void qwrVCIterOne::DumpDenseBlkList() {
    VCTrvsHdlState* s = State();
    if (s == nullptr) {
        std::fprintf(stderr, "Dense block is not supported in QWAX files before v2.3.\n");
        return;
    }
    qwrDenseBlkList* l = s->dense;
    if (l == nullptr) {
        std::fprintf(stderr, "This traverse handle has no dense block list.\n");
        return;
    }
    if (l->head == nullptr) {
        std::fprintf(stderr, "The dense block list of this traverse handle is empty.\n");
        return;
    }
    // The walk moves the list's cursor and leaves it past the last block.
    uint64_t guard = uint64_t{l->count} + 1;
    for (l->cursor = l->head; l->cursor != nullptr && guard-- > 0; l->cursor = l->cursor->next) {
        const qwrDenseBlk* b = l->cursor;
        std::fprintf(stderr, "dense_blk\n");
        std::fprintf(stderr, "   start_xtag:(%u %u) close_xtag(%u %u)\n", b->start_xtag.H, b->start_xtag.L,
                     b->close_xtag.H, b->close_xtag.L);
        std::fprintf(stderr, "   start_pixel_idx:%d close_pixel_idx:%d\n", b->start_pixel, b->close_pixel);
    }
    l->cursor = nullptr;
}

// The offsets come from the file: on a damaged one the difference wraps as
// the 64-bit figure it is (a signed difference could overflow).
long qwrRealObject::CaclulateLenByStartOff(long start, long end) {
    return start != 0 ? static_cast<long>(static_cast<unsigned long>(end) - static_cast<unsigned long>(start)) : 0;
}

qwaxRC qwrRealObject::ReadOneBlkLayout(int fd, qwaxBlkLayout& layout) {
    if (data20 == nullptr) return -1;
    unsigned char off[8];
    unsigned char len[4];
    if (!vfdReadExact(fd, off, sizeof off) || !vfdReadExact(fd, len, sizeof len)) return -1;
    // Both fields are in the file's byte order; the offset is kept as the
    // reader keeps every offset.
    layout.blk_uoff = qwaxOffFromU64(qwrLoadU64(off, byteOrder), data20->machine_endian_type);
    layout.cmp_len = qwrLoadU32(len, byteOrder);
    return 0;
}

qwaxRC qwrRealObject::DumpOneBlkLayout(qwaxBlkLayout& layout, char* name, unsigned int index) {
    int64_t off = 0;
    uint32_t len = 0;
    if (GetOffAndCmpLenByBlkLayout(&layout, &off, &len) != 0) return 0;
    std::fprintf(stderr, "block layout of %s %u: ", name != nullptr ? name : "", index);
    std::fprintf(stderr, "disk_off is %" PRId64 " cmp_len is %u\n", off, len);
    return 0;
}
