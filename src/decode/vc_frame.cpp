// The value-change decoding frame: the value changes of one var in one
// navigation node read run by run out of the node's value-change (or chain)
// block, each run handed to the reader of its pattern, then the node
// finished (marked loaded, a value change repeated at a node end or at the
// boundary between value-change files removed). Also the read of the node
// covering a block, the navigation print and the hook through which the
// whole-file reader reaches the pattern readers.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "decode/vc_decode_internal.h"
#include "file/scanbuf.h"
#include "sys/settings.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_compare.h"
#include "vcmem/vc_var_access.h"

using namespace vcdecode;

namespace {

constexpr uint32_t kNVStyleShift = 5;
constexpr uint32_t kNVStyleMask = 0xFFu << kNVStyleShift;

// The var's value size; a var whose decoded blocks were made with another
// size keeps it (its blocks would be read with the wrong element size).
// Blocks not yet in the var's chain (those of a navigation walk) are the
// walk's to watch.
qwaxRC SetValueSize(qwrDisk* disk, qwrVar* var, uint32_t size) {
    if (var->byte_count == size) return 0;
    if (const qwrIVCContainer* t = vcdecode::Ctnr(disk)) {
        for (qwrVCMemHdr* b = t->GetVarHeadVCMemHdr(var); b; b = t->GetNextVCMemHdrRaw(b)) {
            if (qwrVCBlockUsesValueSize(b)) {
                VCD_REPORT("Data error in ReadVCOnDemand().\n", kUserVCData);
                return -1;
            }
        }
    }
    var->byte_count = size;
    return 0;
}

// The frame's work of a row before its reader.
qwaxRC DoPrefix(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, const qwrVCPatternRow& row) {
    switch (row.prefix) {
        case QWR_VC_PREFIX_NONE:
            return 0;
        case QWR_VC_PREFIX_FIXED:
            SetVarEncoding(var, row.enc);
            return SetValueSize(disk, var, row.size);
        case QWR_VC_PREFIX_SIZE:
            return SetValueSize(disk, var, row.size);
        case QWR_VC_PREFIX_STYLE_READ: {
            uint8_t style = 0;
            const qwaxRC rc = disk->ReadOneByte(sbuf, &style);
            if (rc != 0) return rc;
            var->inf2 = (var->inf2 & ~kNVStyleMask) | (uint32_t{style} << kNVStyleShift);
            [[fallthrough]];
        }
        case QWR_VC_PREFIX_READ:
        case QWR_VC_PREFIX_RAW_STRING: {
            uint8_t enc = 0;
            int32_t size = 0;
            if (HeldBytes(sbuf) >= 5) {
                enc = sbuf->cursor[0];
                size = qwrLoadI32(sbuf->cursor + 1, disk->byteOrder);
                sbuf->cursor += 5;
            } else {
                qwaxRC rc = disk->ReadOneByte(sbuf, &enc);
                if (rc == 0) rc = disk->ReadInt(sbuf, &size);
                if (rc != 0) return rc;
            }
            SetVarEncoding(var, enc);
            return SetValueSize(disk, var, row.prefix == QWR_VC_PREFIX_RAW_STRING ? row.size
                                                                               : static_cast<uint32_t>(size));
        }
        case QWR_VC_PREFIX_INDEX: {
            // The field's idcode is the first word of the var's extra
            // information. The element size is asked directly: a field type
            // of no valid size is damage of the file, refused here.
            if (!var->extra_inf) {
                VCD_REPORT("ReadVCOnDemand() : Indexing var not have extra_inf data.\n", kUserVCData);
                return -1;
            }
            int32_t field = 0;
            std::memcpy(&field, var->extra_inf, sizeof field);
            const int elem = disk->GetFieldElementSizeByIdcode(field);
            if (elem <= 0 && elem != -4) {
                VCD_REPORT("ReadVCOnDemand() : The size of field is invalid.\n", kUserVCData);
                return -1;
            }
            return SetValueSize(disk, var, (elem > 0 ? static_cast<uint32_t>(elem) : 0u) + 8u);
        }
        default:
            VCD_INTERNAL();
            return -1;
    }
}

// The frame's part in a load that decodes nodes before their vars' chains
// are linked (chain_appends of the decoding state): a node that has no block
// when the frame begins gets its first one after the last of its var's
// chain. A frame begun by a reader of another frame appends nothing; the
// outer frame's node is named again when it ends.
class AppendFrame {
public:
    AppendFrame(qwrVCDecodeState* st, const qwrVCCNode* node, bool unlinked)
        : st_(st), outer_(st->append_node), depth_(st->chain_appends) {
        st->append_node = depth_ == 1 && unlinked ? node : nullptr;
        if (depth_ && depth_ < 0xFF) st->chain_appends = static_cast<uint8_t>(depth_ + 1);
    }
    ~AppendFrame() {
        st_->chain_appends = depth_;
        st_->append_node = outer_;
    }
    AppendFrame(const AppendFrame&) = delete;
    AppendFrame& operator=(const AppendFrame&) = delete;

private:
    qwrVCDecodeState* st_;
    const qwrVCCNode* outer_;
    uint8_t depth_;
};

}  // namespace

bool qwrVCBlockUsesValueSize(const qwrVCMemHdr* b) {
    if (!b || !b->vc_elem_count || b->pattern_style == QWR_PAT_SEARCH) return false;
    return (b->format_info & QWR_VCMEM_EVENT) == 0 && (b->block_flags & QWR_VCMEM_ROSYNC) == 0;
}

// ---- the frame ------------------------------------------------------------------------------

qwaxRC qwrDisk::ReadVCOnDemand(qwrVar* var, qwrVCCNode*& node, DecompressManager* mgr, char* removed) {
    if (removed) *removed = 0;
    qwrData20* d = Data20(this);
    qwrVCDecodeState* st = vcdecode::State(this);
    // On a thread decoding beside the calling one: the messages held so far.
    const bool worker = qwrVCBoundWorker && qwrVCBoundWorker->disk == this;
    const unsigned long heldBefore = worker ? sysMessageHold::Held() : 0;
    const qwrIVCContainer* t = vcdecode::Ctnr(this);
    if (!d || !st || !t) return -1;
    // A file still being written that changed under the reader.
    if (d->flush_hdr.file_status != 0 && IsFileSizeChanged() && !IsFileValid_Data20()) return -1;
    if (!node || !var || !t->VarHasVCCtnr(var)) {
        VCD_INTERNAL();
        return -1;
    }
    qwrVCCTNRNodeUnion* rec = t->GetNodeRecord(node);
    if (!rec) {
        VCD_INTERNAL();
        return -1;
    }
    qwrVCMemHdr* const held = t->GetNodeVCMemHdr(node);
    const AppendFrame appendFrame(st, node, !held);
    if (qwrVCMemHdr* b = held) {
        if (IsVCMemHdrUsable(b)) return 0;
        if (b->format_info & QWR_VCMEM_EVENT) return 0;
        if (b->format_info & QWR_VCMEM_KRD_GATE) {
            if (IsRTLComputeVar(var->idcode)) return 0;
            std::printf("signal (idcode = %lld) at node (%u, %u) ~ (%u, %u) is compute node.\n",
                        static_cast<long long>(var->idcode), t->GetStartXTagH(rec), t->GetStartXTagL(rec),
                        t->GetCloseXTagH(rec), t->GetCloseXTagL(rec));
            VCD_INTERNAL();
            return -1;
        }
    }
    if (t->GetVCCount(rec) == 0) return 0;

    // The scan buffer of the node's kind (a kind other than a chain block
    // reads the value-change blocks).
    const char chain = t->GetBlkType(rec) == QWR_NAV_BLK_CHAIN ? 1 : 0;
    qwrScanBuf* sbuf = nullptr;
    qwaxRC rc = vcdecode::ScanBuf(this, chain, &sbuf);
    if (rc != 0) return rc;
    if (!sbuf) return -1;
    // The records of a var read from several value-change files (an RTD
    // set) name their own file in either container.
    const unsigned file = vcdecode::FlexCtnr(this) || vcdecode::RTDMode(this)
                              ? t->GetVCFileIdx(rec)
                              : VarPtrGetVCQWAXIdx(var, nullptr);
    const uint32_t blkIdx = t->GetBlkIdx(rec), blkOff = t->GetBlkOff(rec);
    SetBlkIdxBlkOff(sbuf, blkIdx, blkOff, file);
    if (NeedDecompressBlk(sbuf)) {
        rc = mgr ? mgr->FetchBlock(sbuf, chain) : -1;
        if (rc != 0) rc = DecompressBlk(sbuf);
        if (rc != 0) {
            VCD_REPORT("Failed to decompress QWAX file", kUserDecompress);
            return rc;
        }
    }

    // A failed node keeps no value changes: its block is emptied (a
    // clock-encoded one gets its placeholder count back), so that it does not
    // pass for loaded and a later read tries again. A value size its runs
    // named is not the var's: handles hand out values of the var's size.
    const uint32_t size = var->byte_count;
    auto fail = [&](qwaxRC code) -> qwaxRC {
        var->byte_count = size;
        if (qwrVCMemHdr* b = node ? t->GetNodeVCMemHdr(node) : nullptr) {
            if (b->pattern_style == QWR_PAT_SEARCH && b == st->bc1_vc_mem) {
                const uint32_t n = t->GetNodeVCCount(node);
                const uint32_t cap = qwrVCLoad32(qwrVCMemData(b));
                b->base_xtag.L = n >= cap ? n - cap : 0;
            }
            b->vc_elem_count = 0;
        }
        if (st->bc1_node == node) st->bc1_vc_mem = nullptr;
        if (st->bcn_node == node) st->bcn_vc_mem = nullptr;
        return code;
    };

    uint8_t pattern = 0;
    rc = TakeByte(this, sbuf, pattern);
    if (rc != 0) return fail(rc);
    // The node's facts, read once for the runs of readers that keep it; a
    // run of any other reader may change the record, and the later runs of
    // the node ask the container again.
    NoteNodeFacts(this, st, node, rec, t->GetVCCount(rec), blkIdx, blkOff, chain != 0);
    qwrVCCNode* const first = node;
    bool facts = true;
    // A scalar block of this node is being filled: later scalar and clock
    // runs of the node append to it.
    bool scalar_prepared = false;
    unsigned char marker = 0;
    for (;;) {
        const uint8_t code = pattern & QWR_VC_PATTERN_CODE;
        const qwrVCPatternRow& row = qwrVCPatternRowOf(code);
        if (!row.reader) {
            VCD_REPORT("Unrecognized value pattern.\n", kUserData);
            return fail(-1);
        }
        // A reader that deleted the node (a stream node that gave all its
        // begins away) leaves only transaction runs that make no value change.
        if (!node && code != QWR_PAT_TRANS && code != 28) {
            VCD_REPORT("Data error in ReadVCOnDemand().\n", kUserVCData);
            return fail(-1);
        }
        // Such a reader may look at the var's other nodes or at the file's
        // tables: the calling thread decodes the node.
        if (worker && !(row.flags & QWR_VC_ROW_KEEPS_NODE)) return fail(-1);
        // A reader other than these may look at the var's other nodes
        // through its chain: the chain is linked whole first.
        if (st->append_node && !(row.flags & QWR_VC_ROW_KEEPS_NODE)) {
            st->append_node = nullptr;
            const qwrVCRegions* regions = vcdecode::Regions(this);
            if (!regions || t->LinkVCChunk(var, regions->file_vm_idx) == 3) return fail(-3);
        }
        rc = DoPrefix(this, sbuf, var, row);
        if (rc != 0) return fail(rc);
        qwrVCRun run;
        run.sbuf = sbuf;
        run.var = var;
        run.node = &node;
        run.marker = &marker;
        run.code = code;
        run.dc = (pattern & QWR_VC_PATTERN_DC) ? 1 : 0;
        run.cont = scalar_prepared ? 1 : 0;
        facts = facts && node == first && (row.flags & QWR_VC_ROW_KEEPS_NODE);
        if (facts) st->node_facts.node = node;
        rc = row.reader(this, run);
        st->node_facts.node = nullptr;
        if (rc != 0) return fail(rc);
        if (row.flags & (QWR_VC_ROW_SCALAR | QWR_VC_ROW_CLOCK)) scalar_prepared = true;
        if (marker == QWR_VC_RUN_END) break;
        rc = TakeByte(this, sbuf, pattern);
        if (rc != 0) return fail(rc);
    }

    // A node that reported anything is decoded again by the calling
    // thread, which reports it there.
    if (worker && sysMessageHold::Held() != heldBefore) return fail(-1);

    // ---- the node is read ----
    if (!node) {
        // The node left its container: the caller goes on without it.
        if (removed) *removed = 1;
        return 0;
    }
    qwrVCMemHdr* R = t->GetNodeVCMemHdr(node);
    if (R && R == st->bc1_vc_mem) {
        if (R->pattern_style == QWR_PAT_SEARCH)
            CompactClockEncodedBlock(R, st->clk_phys_count);
        else
            CompactNodeBlock(R, st->bc1_cap, 1);
    }
    if (R && R == st->bcn_vc_mem) CompactNodeBlock(R, st->bcn_cap, st->bcn_val_size);
    if (st->bc1_node == node) st->bc1_vc_mem = nullptr;
    if (st->bcn_node == node) st->bcn_vc_mem = nullptr;
    if (R && R->vc_elem_count) {
        rc = FinishDecodedNode(var, node, removed);
        if (rc != 0) return rc;
        if (!node || (removed && *removed)) return 0;
    }
    // A value change of this node repeated at the start of the next one.
    if (R && (var->inf & QWR_VARF_COMPUTED_CHECK)) {
        qwrVCMemHdr* next = t->GetNextVCMemHdr(R);
        qwrVCCNode* N = next && IsVCMemHdrUsable(next) ? t->GetVCMemHdrNode(next) : nullptr;
        if (N && t->RemoveLastVCOfNode(var, N, t->GetNodeVmIdx(N)) == -21) node = N;
    }
    R = t->GetNodeVCMemHdr(node);
    if (R && R->vc_elem_count && d->settings && d->settings->kxwRemoveDupBondValByBM &&
        t->GetNodeDupFirstFlag(node)) {
        R->block_flags |= QWR_VCMEM_EXTRA_HEAD;
        t->SetNodeDupFirstFlag(node, 0);
        return 0;
    }
    if (vcdecode::RTDMode(this) && (!d->settings || d->settings->kxwRemoveDupBondVal))
        return KXWCheckandRemoveBoundaryDupValOnDemand(var, node);
    return 0;
}

// ---- values repeated across value-change files ------------------------------------------------

qwaxRC qwrDisk::KXWCheckandRemoveBoundaryDupValOnDemand(qwrVar* var, qwrVCCNode*& node) {
    if (!vcdecode::RTDMode(this)) return 0;
    const qwrIVCContainer* t = vcdecode::Ctnr(this);
    qwrVCMemAccess* access = GetVCMemAccess();
    if (!var || !node || !t || !access) {
        VCD_INTERNAL();
        return -1;
    }
    qwrVCMemHdr* R = t->GetNodeVCMemHdr(node);
    if (!R || qwrVCMemHdr::GetRealCount(R) == 0) return 0;
    const uint32_t F = t->GetNodeVCFileIdx(node);
    const qwrVCVar vv = qwrVCVarOf(var);
    const uint32_t n = var->byte_count;

    // Element i of a block (its value copied: the accessor may hand out a
    // buffer that the next read reuses); false for an index beyond the block.
    auto element = [&](qwrVCMemHdr* b, uint32_t i, uint2& xtag, std::vector<unsigned char>& value) {
        if (i >= b->vc_elem_count) return false;
        unsigned char* v = nullptr;
        unsigned seq = 0;
        if (access->GetXTagValSeqNumByVCMemIdx(&vv, &xtag, &v, &seq, b, i) != 0 || !v) return false;
        qwrVCComparableValue(b, v, n, value);
        return true;
    };
    auto first_real = [](const qwrVCMemHdr* b) { return qwrVCMemHdr::GetFirstRealIdx(b); };
    auto last_real = [](const qwrVCMemHdr* b) { return qwrVCMemHdr::GetLastRealIdx(b); };
    // The block's first value is hidden and its node starts at its second.
    auto hide_first = [&](qwrVCMemHdr* b, qwrVCCNode* owner) -> qwaxRC {
        uint2 xtag{0, 0};
        std::vector<unsigned char> v;
        if (!element(b, first_real(b) + 1, xtag, v)) {
            VCD_REPORT("Data error in KXWCheckandRemoveBoundaryDupValOnDemand().\n", kUserVCData);
            return -1;
        }
        t->SetNodeStartXTag(owner, xtag.H, xtag.L);
        b->block_flags |= QWR_VCMEM_EXTRA_HEAD;
        return 0;
    };
    uint2 ta{0, 0}, tb{0, 0};
    std::vector<unsigned char> va, vb;

    // A block whose first value is already hidden as a repeat has lost its
    // boundary's duplicate; the value after it is a change of its own, even
    // when it sets the var to the same value again.
    auto repeat_gone = [](const qwrVCMemHdr* b) { return (b->block_flags & QWR_VCMEM_EXTRA_HEAD) != 0; };

    // Forward: the next node, read from another file.
    if (qwrVCMemHdr* S = t->GetNextVCMemHdr(R)) {
        qwrVCCNode* M = t->GetVCMemHdrNode(S);
        if (!M) {
            VCD_INTERNAL();
            return -1;
        }
        if (t->GetNodeVCFileIdx(M) != F && t->IsNodeLoaded(M) && qwrVCMemHdr::GetRealCount(S) && !repeat_gone(S)) {
            if (!element(S, first_real(S), ta, va) || !element(R, last_real(R), tb, vb)) {
                VCD_REPORT("Data error in KXWCheckandRemoveBoundaryDupValOnDemand().\n", kUserVCData);
                return -1;
            }
            if (va == vb) {
                if (t->GetNodeVCCountNoRemoved(M) == 1) {
                    t->DeleteNode(VarCtnr(var), t->GetNodeRecord(M));
                    t->LinkVCChunk(var, R->vm_idx);
                } else if (const qwaxRC rc = hide_first(S, M); rc != 0) {
                    return rc;
                }
            }
        }
    }
    // Backward: the node before, read from another file.
    qwrVCMemHdr* P = t->GetPrevVCMemHdr(R);
    if (!P) return 0;
    qwrVCCNode* L = t->GetVCMemHdrNode(P);
    if (!L) {
        VCD_INTERNAL();
        return -1;
    }
    if (t->GetNodeVCFileIdx(L) == F || !t->IsNodeLoaded(L) || qwrVCMemHdr::GetRealCount(P) == 0 || repeat_gone(R))
        return 0;
    if (!element(P, last_real(P), ta, va) || !element(R, first_real(R), tb, vb)) {
        VCD_REPORT("Data error in KXWCheckandRemoveBoundaryDupValOnDemand().\n", kUserVCData);
        return -1;
    }
    if (va != vb) return 0;
    if (t->GetNodeVCCountNoRemoved(node) == 1) {
        // The node held the repeated value only: it goes, and the caller
        // goes on from the node before it.
        t->DeleteNode(VarCtnr(var), t->GetNodeRecord(node));
        t->LinkVCChunk(var, P->vm_idx);
        node = L;
        return 0;
    }
    return hide_first(R, node);
}

// ---- reads by block index, the navigation print -----------------------------------------------

qwaxRC qwrDisk::ReadVCOnDemandByVCBlkIdx(qwrVar* var, unsigned blkIdx, unsigned vcQwaxIdx) {
    const qwrIVCContainer* t = vcdecode::Ctnr(this);
    if (!t || !var || !t->VarHasVCCtnr(var) || IsSecondaryVar(var->idcode)) return 0;
    qwrVCCtnr* c = VarCtnr(var);
    qwrVCCNode* node = vcdecode::RTDMode(this) ? t->GetNodeByBlkAndFile(c, blkIdx, vcQwaxIdx) : t->GetNodeByBlk(c, blkIdx);
    if (!node) return -1;
    return ReadVCOnDemand(var, node, nullptr, nullptr);
}

namespace {

struct NavPrint {
    const qwrIVCContainer* t;
};

int PrintNavDBNodeCBFunc(unsigned idx, qwrVCCNode* node, int, void* data) {
    const qwrIVCContainer* t = static_cast<NavPrint*>(data)->t;
    std::FILE* e = stderr;
    std::fprintf(e, "Node %u\n", idx);
    std::fprintf(e, "start_xtag: (%u %u)\n", t->GetNodeStartXTagH(node), t->GetNodeStartXTagL(node));
    std::fprintf(e, "close_xtag: (%u %u)\n", t->GetNodeCloseXTagH(node), t->GetNodeCloseXTagL(node));
    std::fprintf(e, "max_delta_xtag: (%u %u)\n", t->GetNodeMaxDeltaXTagH(node), t->GetNodeMaxDeltaXTagL(node));
    std::fprintf(e, "blk_idx   : %u\n", t->GetNodeBlkIdx(node));
    std::fprintf(e, "blk_off   : %u\n", t->GetNodeBlkOff(node));
    if (const qwrVCMemHdr* b = t->GetNodeVCMemHdr(node)) {
        std::fprintf(e, "vc_mem_hdr->vc_elem_count: %u\n", qwrVCMemHdr::GetRealCount(b));
        std::fprintf(e, "vc_mem_hdr->is_krd_gate_chunk: %u\n", (b->format_info & QWR_VCMEM_KRD_GATE) ? 1u : 0u);
        std::fprintf(e, "vc_mem_hdr->is_event_vc_mem: %u\n", (b->format_info & QWR_VCMEM_EVENT) ? 1u : 0u);
    } else {
        std::fprintf(e, "vc_mem_hdr: NULL\n");
        std::fprintf(e, "vc_mem_hdr->is_krd_gate_chunk: 0\n");
        std::fprintf(e, "vc_mem_hdr->is_event_vc_mem: 0\n");
    }
    std::fprintf(e, "got_x: %u\n", t->GetNodeGotX(node));
    std::fprintf(e, "got_z: %u\n", t->GetNodeGotZ(node));
    const uint32_t kind = t->GetNodeBlkType(node);
    std::fprintf(e, "blk_type: %s\n", kind == QWR_NAV_BLK_VC ? "VC" : kind == QWR_NAV_BLK_CHAIN ? "CHAIN" : "UNKNOWN");
    std::fprintf(e, "vc_count: %u\n\n", t->GetNodeVCCountNoRemoved(node));
    return 0;
}

}  // namespace

void qwrDisk::PrintNavDBInfo(int64_t idcode) {
    qwrVar* var = GetVarPtrByVarIdcode(idcode);
    if (var && static_cast<int64_t>(var->idcode) != idcode)
        InitVarPtr(var, idcode, GetVarHolderPtrByVarIdcode(idcode));
    PrintNavDBInfo(var);
}

void qwrDisk::PrintNavDBInfo(qwrVar* var) {
    const qwrData20* d = Data20(this);
    const qwrIVCContainer* t = vcdecode::Ctnr(this);
    if (!d || !t || d->version < 23 || !var) return;
    qwrVCCtnr* c = VarCtnr(var);
    std::fprintf(stderr, "[Tree %p]\n", static_cast<void*>(c));
    std::fprintf(stderr, "Node count: %u\n", c ? t->GetCtnrNodeCount(c) : 0u);
    NavPrint p{t};
    if (c) t->VisitAllNodes(c, PrintNavDBNodeCBFunc, &p);
    std::fprintf(stderr, "\n\n");
}

// ---- the whole-file reader's hook ---------------------------------------------------------------

qwaxRC qwrDisk::ReadVCRunByPatternDecoder(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char pattern,
                                          unsigned, unsigned char& term) {
    const qwrVCPatternRow& row = qwrVCPatternRowOf(pattern & QWR_VC_PATTERN_CODE);
    if (!row.reader) {
        // The whole-file reader's answer for a pattern it cannot load.
        VCB_REPORT("Unrecognized value pattern.\n", kUserVCData);
        return 2;
    }
    // The whole-file reader has done the prefix; every run stands alone.
    qwrVCCommonBufferMode mode(this);
    qwrVCRun run;
    run.sbuf = sbuf;
    run.var = var;
    run.node = &node;
    run.marker = &term;
    run.code = pattern & QWR_VC_PATTERN_CODE;
    run.dc = (pattern & QWR_VC_PATTERN_DC) ? 1 : 0;
    return row.reader(this, run);
}
