// Scope partial load: files written for it carry link fields in their scope
// records, so that a client can list the trees without their scopes and then
// read the scopes one level down from a sub-scope offset.
//
// The walks read the scope stream in steps. A step jumps to the current scope
// link and reads forward from there: at most one scope record and one
// upscope record, and never past the position where the step before it
// started. The record at the jump target is read while collecting: its link
// values lead back from the jump target (link = target - value), and an
// upscope there is held back until the scope it closes has been read. A step
// that reads a scope ends by sending one held-back upscope.
//
// Links only ever lead back through the stream. A jump that does not lead
// strictly before the one before it ends the walk with -1, and the tree-list
// walk makes at most two jumps per tree of the file, so that no file can keep
// a walk going in a circle.
#include <cstdint>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "qwaxTreeCB.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"
#include "tree/fieldtypes.h"
#include "tree/treeinternal.h"

namespace {

using namespace qwrscopetags;

// The largest position: the previous jump target before the first jump.
constexpr uint64_t kPosMax = 0x7FFFFFFFFFFFFFFFull;

// Any scope record: plain, SV or module-base.
bool IsScopeTypeTag(uint8_t tag) {
    return IsScopeTag(tag) || (tag >= kTagSVFirst && tag <= kTagSVLast) || tag == kTagMDFScope ||
           tag == kTagMDFScope2;
}

// A logical position as one value, by the machine endian type (word 0 is the
// high word of type 2).
uint64_t PosValue(const qwrData20& d, const qwaxLogUOff& p) {
    if (d.machine_endian_type == 2) return (uint64_t{p.word[0]} << 32) | p.word[1];
    return (uint64_t{p.word[1]} << 32) | p.word[0];
}

// The scan buffer's position: a cursor at the end of a block's data stands
// where the next block starts.
uint64_t CursorPos(const qwrScanBuf* s) {
    if (s->cursor >= s->dcmp_end) return (uint64_t{s->dcmp_blk_idx} + 1) << s->blk_shift;
    return (uint64_t{s->dcmp_blk_idx} << s->blk_shift) + static_cast<uint64_t>(s->cursor - s->begin);
}

// One link value of 1, 2, 4 or 8 bytes by width code, unsigned.
qwaxRC ReadLinkValue(qwrDisk* disk, qwrScanBuf* s, unsigned code, uint64_t* out) {
    const qwaxRC rc = disk->ReadUnsigned(s, size_t{1} << (code & 3), out);
    if (rc != 0) (void)QWR_CHECK(false);
    return rc;
}

// A link value turned into a link: the raw value outside a collecting step;
// while collecting, the position that far back from the current scope link
// (a value beyond it would lead before the stream: -1). The zero forms of the
// lead byte stay 0.
qwaxRC ApplyLink(qwrDisk* disk, uint64_t value, bool zeroForm, qwaxLogUOff* out) {
    const qwrData20& d = *disk->data20;
    const qwrTreeData& t = *d.tree;
    uint64_t v = value;
    if (t.spl_collect && !zeroForm) {
        const uint64_t from = PosValue(d, t.spl_scope_link);
        if (value > from) return -1;
        v = from - value;
    }
    if (qwrTreeLogUOffFrom64(d, v, out) != 0) {
        (void)QWR_CHECK(false);
        return -1;
    }
    return 0;
}

void SendDirect(qwrTreeData& t, int kind, void* client, void* record) {
    if (t.cb) t.cb(static_cast<qwaxTreeCBType>(kind), client, record);
}

// Leaves nothing of a walk behind for the next one (the definitions of the
// instance scopes it opened included).
void ResetWalk(qwrDisk* disk, qwrTreeData& t) {
    qwrMDFResetDefnStack(disk, false);
    t.spl_collect = 0;
    t.ReleaseUpscopeQueue();
    t.open_scopes = 0;
    t.vx_depth = 0;
    t.scope_level = 0;
    t.struct_level = 0;
}

qwaxRC UpscopeLost() {
    sysWarn("Upscope call back lost.\n");
    (void)QWR_CHECK(false);
    return -1;
}

qwaxRC EndTreeLost() {
    sysWarn("End tree call back lost.\n");
    (void)QWR_CHECK(false);
    return -1;
}

}  // namespace

void qwrTreeData::ReleaseUpscopeQueue() {
    for (qwrUpscopeNode* n = spl_up_head; n;) {
        qwrUpscopeNode* next = n->next;
        qwrFree(n);
        n = next;
    }
    spl_up_head = spl_up_tail = nullptr;
}

// ---- helpers of the record readers ----------------------------------------------------

qwaxRC qwrTreeReadScopeLink(qwrDisk* disk, qwrScanBuf* s, uint8_t flag, qwaxLogUOff* out) {
    if (!(flag & 0x04)) return 0;
    if (flag & 0x08) {
        *out = qwaxLogUOff{{0, 0}};
        return 0;
    }
    if (disk->data20->flush_hdr.scope_partial_load == 0) {
        (void)QWR_CHECK(false);
        return -1;
    }
    return disk->ReadScopePrevLinkOffset(*out, s);
}

bool qwrTreeSendScopeLink(qwrDisk* disk, const char* name, uint32_t defn_idcode) {
    qwrTreeData& t = *disk->data20->tree;
    if (!t.spl_flow || !t.cb) return false;
    qwaxTreeCBDataScopeLink rec{};
    rec.name = const_cast<char*>(name);
    rec.link = t.spl_scope_link;
    rec.defn_idcode = defn_idcode;
    disk->ExecTreeCBFunc(QWAX_TCB_SCOPE, nullptr, &rec);
    return true;
}

qwaxRC qwrTreeHoldUpscope(qwrDisk* disk, const qwaxTreeCBDataUpscope& rec) {
    qwrTreeData& t = *disk->data20->tree;
    auto* n = static_cast<qwrUpscopeNode*>(qwrCalloc(1, sizeof(qwrUpscopeNode), "qwrUpscopeNode"));
    if (!n) {
        sysWarn("ScopeBlk_ReadUpscope(): memory has been exhausted.\n");
        return -3;
    }
    n->rec = rec;
    if (t.spl_up_tail) t.spl_up_tail->next = n;
    else t.spl_up_head = n;
    t.spl_up_tail = n;
    return 0;
}

qwaxRC qwrTreeHoldEndTree(qwrDisk* disk, qwrObject* reader_obj) {
    qwrTreeData& t = *disk->data20->tree;
    if (!t.spl_pending_end) {
        t.spl_pending_end =
            static_cast<qwaxTreeCBDataEndTree*>(qwrCalloc(1, sizeof(qwaxTreeCBDataEndTree), "qwaxTreeCBDataEndTree"));
        if (!t.spl_pending_end) {
            sysWarn("ScopeBlk_ReadEndTree(): memory has been exhausted.\n");
            return -3;
        }
    }
    t.spl_pending_end->reader_obj = reader_obj;
    t.spl_end_pending = 1;
    t.scope_level = 0;
    return 0;
}

// ---- link fields ----------------------------------------------------------------------

qwaxRC qwrDisk::ReadScopePrevLinkOffset(qwaxLogUOff& out, qwrScanBuf* sbuf) {
    if (!data20 || !sbuf) return -1;
    uint8_t lead = 0;
    qwaxRC rc = ReadOneByte(sbuf, &lead);
    if (rc != 0) {
        (void)QWR_CHECK(false);
        return rc;
    }
    uint64_t value = 0;
    if (lead & 0x80) {
        out = qwaxLogUOff{{0, 0}};
        return 0;
    }
    if (lead & 0x40) value = lead & 0x3F;
    else if ((rc = ReadLinkValue(this, sbuf, lead & 3, &value)) != 0) return rc;
    return ApplyLink(this, value, false, &out);
}

qwaxRC qwrDisk::ReadUpscopePrevLinkOffset(qwaxLogUOff& first, qwaxLogUOff& second, qwrScanBuf* sbuf) {
    if (!data20 || !sbuf) return -1;
    uint8_t lead = 0;
    qwaxRC rc = ReadOneByte(sbuf, &lead);
    if (rc != 0) return rc;
    if (lead == 0xFF) {
        // The writer turned partial load off while it wrote the file.
        data20->flush_hdr.scope_partial_load |= 0x02;
        return 0;
    }
    uint64_t a = 0, b = 0;
    const bool firstZero = (lead & 0x80) != 0;
    if (!firstZero && (rc = ReadLinkValue(this, sbuf, lead & 3, &a)) != 0) return rc;
    bool secondZero = false;
    if (lead & 0x40) {
        b = (lead >> 2) & 0x0F;
        secondZero = b == 0;
    } else if ((rc = ReadLinkValue(this, sbuf, (lead >> 2) & 3, &b)) != 0) {
        return rc;
    }
    // Both values lead back from the scope link that was current before
    // either of them was read.
    qwaxLogUOff x{}, y{};
    if ((rc = ApplyLink(this, a, firstZero, &x)) != 0) return rc;
    if ((rc = ApplyLink(this, b, secondZero, &y)) != 0) return rc;
    first = x;
    second = y;
    return 0;
}

// ---- the jump -------------------------------------------------------------------------

qwaxRC qwrDisk::JumpToTargetScopeOffset(qwaxLogUOff& target, qwrScanBuf* sbuf) {
    if (!data20 || !sbuf) return -1;
    if (SetBlkIdxBlkOffByLogUOff(sbuf, &target, 0) != 0) return -1;
    if (sbuf->blk_idx >= data20->flush_hdr.total_scope_blk_count) {
        (void)QWR_CHECK(false);
        return -1;
    }
    const qwaxRC rc = DecompressBlk(sbuf);
    if (rc != 0) qwrTreeReportDecompressFailure(__FILE__, __LINE__);
    return rc;
}

// ---- the held-back records ------------------------------------------------------------

qwaxRC qwrDisk::trigger_end_tree_cb_func() {
    if (!data20) return -1;
    qwrTreeData& t = *data20->tree;
    if (!t.spl_end_pending || !t.spl_pending_end) return -1;
    SendDirect(t, QWAX_TCB_END_TREE, t.client_data, t.spl_pending_end);
    t.spl_end_pending = 0;
    t.scope_level = 0;
    if (IsEnableModuleBase()) qwrMDFResetDefnStack(this, false);
    return 0;
}

qwaxRC qwrDisk::trigger_up_scope_cb_func(qwrScanBuf* vbuf) {
    if (!data20) return -1;
    qwrTreeData& t = *data20->tree;
    qwrUpscopeNode* n = t.spl_up_head;
    if (!n) return -1;
    qwaxTreeCBDataUpscope rec = n->rec;
    t.spl_up_head = n->next;
    if (!t.spl_up_head) t.spl_up_tail = nullptr;
    qwrFree(n);
    // The scope it closes pushed its definition: its vars are read against
    // the enclosing definition (for the top level of a walk into an instance,
    // the one the walk was given).
    if (IsEnableModuleBase()) {
        qwaxRC rc = qwrMDFPopDefn(this);
        if (rc == 0 && qwrMDFUsesPositionEntries(this)) rc = qwrMDFPositionEntry(this, qwrMDFTopDefn(this), &rec.var_pos);
        if (rc != 0) return rc;
    }
    if (!qwrTreeHidden(t)) SendDirect(t, QWAX_TCB_UPSCOPE, t.client_data, &rec);
    PopScopeLevel();
    if (t.open_scopes) --t.open_scopes;
    if (t.vx_depth) --t.vx_depth;
    if (t.prop_only && !(rec.flags & QWAX_TREE_HAS_PROPERTY_VAR)) return 0;
    return qwrTreeReadVars(this, &rec.var_pos, vbuf);
}

// ---- the switch -----------------------------------------------------------------------

void qwrDisk::SetTreeCallBack_SPL_flow() {
    if (!qwaxIsMagic20(magic) || !data20) return;
    const uint8_t spl = data20->flush_hdr.scope_partial_load;
    if (spl == 0) {
        sysWarn("QWAX does not support scope partial load.\n");
        return;
    }
    if (spl & 0x02) {
        sysWarn("QWAX scope partial load has been turned off during dumping QWAX.\n");
        return;
    }
    data20->tree->spl_flow = 1;
}

// ---- the tree list --------------------------------------------------------------------

qwaxRC qwrDisk::ReadTreeListOnDemand(uint16_t file_index) {
    if (!data20) return -1;
    qwrData20& d = *data20;
    qwrTreeData& t = *d.tree;
    if (!qwrTreeSyncOkay(this)) {
        sysWarn("Sync control is not OK.\n");
        return -1;
    }
    if (t.spl_end_pending) return EndTreeLost();
    // The first tree link: where the last tree's end-tree record is.
    const uint64_t first = d.fixed_hdr.has_extend_close ? qwaxOffToU64(d.extend_close_hdr.ext_off8, d.machine_endian_type) : 0;
    if (first == 0) return 0;
    if (qwrTreeLogUOffFrom64(d, first, &t.spl_tree_link) != 0) return -1;
    qwaxRC rc = qwrTreeScanBuf(this, &t.scope_sbuf, QWR_SBUF_TYPE_SCOPE, QWR_SBUF_STREAM_SCOPE);
    if (rc == 0) rc = qwrTreeScanBuf(this, &t.var_sbuf, QWR_SBUF_TYPE_VAR, QWR_SBUF_STREAM_VAR);
    if (rc != 0) return rc;
    qwrScanBuf* sb = t.scope_sbuf;
    qwrScanBuf* vb = t.var_sbuf;

    // Each tree is one jump to its end-tree record and one to its begin-tree
    // record.
    const uint64_t maxJumps = 2 * uint64_t{d.flush_hdr.tree_count};
    uint64_t jumps = 0;
    t.spl_collect_end_tree = 1;
    t.open_scopes = 0;
    t.vx_depth = 0;
    while (rc == 0) {
        if (t.stop_request) {
            t.stop_request = 0;
            break;
        }
        if (++jumps > maxJumps) {
            sysWarn("Read error data.\n");
            rc = -1;
            break;
        }
        if ((rc = JumpToTargetScopeOffset(t.spl_tree_link, sb)) != 0) break;
        uint8_t tag = 0;
        if ((rc = ReadOneByte(sb, &tag)) != 0) break;
        if (tag == kTagBeginTree) {
            if ((rc = ScopeBlk_ReadBeginTree(sb, vb, file_index)) != 0) break;
            if ((rc = trigger_end_tree_cb_func()) != 0) break;
            if (qwrTreeLogUOffIsZero(t.spl_tree_link)) break;
        } else if (tag == kTagEndTree) {
            rc = VrtlFileAddPreUpscope(file_index, vb);
            if (rc == 0) rc = ScopeBlk_ReadEndTree(sb);
        } else {
            sysWarn("Read error data.\n");
            (void)QWR_CHECK(false);
            rc = -1;
        }
    }
    t.spl_collect_end_tree = 0;
    if (rc != 0) {
        t.spl_end_pending = 0;
        t.scope_level = 0;
        return rc;
    }
    if (t.spl_end_pending) {
        t.spl_end_pending = 0;
        return EndTreeLost();
    }
    return 0;
}

// ---- the partial scope walk -----------------------------------------------------------

qwaxRC qwrDisk::ReadScopeTree_PartialLoad(qwaxLogUOff& target, uint16_t file_index) {
    if (!data20) return -1;
    qwrData20& d = *data20;
    qwrTreeData& t = *d.tree;
    if (!qwrTreeSyncOkay(this)) {
        sysWarn("Sync control is not OK.\n");
        (void)QWR_CHECK(false);
        return -1;
    }
    if (t.spl_up_head) return UpscopeLost();
    if (qwrTreeLogUOffIsZero(target)) return 0;
    ++t.spl_walk_count;
    qwaxRC rc = qwrTreeScanBuf(this, &t.scope_sbuf, QWR_SBUF_TYPE_SCOPE, QWR_SBUF_STREAM_SCOPE);
    if (rc == 0) rc = qwrTreeScanBuf(this, &t.var_sbuf, QWR_SBUF_TYPE_VAR, QWR_SBUF_STREAM_VAR);
    if (rc != 0) return rc;
    if (IsEnableModuleBase() && d.flush_hdr.total_field_type_blk_count != 0 &&
        (rc = ReadFieldTypeDefSilently()) != 0)
        return rc;
    qwrScanBuf* sb = t.scope_sbuf;
    qwrScanBuf* vb = t.var_sbuf;

    uint64_t prev = 0, cur = kPosMax;
    t.spl_collect = 0;
    t.spl_scope_link = target;
    t.open_scopes = 0;
    t.vx_depth = 0;
    bool afterUpscope = false;
    for (;;) {
        const uint64_t link = PosValue(d, t.spl_scope_link);
        if (!afterUpscope && link == 0) break;
        // Links lead back only: a jump at or after the one before it would
        // go round in a circle.
        if (link == prev || link >= cur) {
            rc = -1;
            break;
        }
        t.spl_collect = 1;
        qwaxLogUOff at = t.spl_scope_link;
        if ((rc = JumpToTargetScopeOffset(at, sb)) != 0) break;
        prev = cur;
        cur = link;
        if (t.stop_request) {
            t.stop_request = 0;
            continue;
        }
        bool scopeRead = false, upscopeRead = false, lastUpscope = false;
        for (;;) {
            uint8_t tag = 0;
            if ((rc = ReadOneByte(sb, &tag)) != 0) break;
            bool lastScope = false;
            if (IsScopeTypeTag(tag)) {
                if (scopeRead) {
                    rc = trigger_up_scope_cb_func(vb);
                    break;
                }
                if (IsScopeTag(tag)) rc = ScopeBlk_ReadScope(sb, vb, tag, file_index);
                else if (tag == kTagMDFScope) rc = ScopeBlk_ReadMDFScope(sb, vb, file_index);
                else if (tag == kTagMDFScope2) rc = ScopeBlk_ReadMDFScope2(sb, vb, file_index);
                else rc = ScopeBlk_ReadSVScope(sb, vb, tag, file_index);
                ++t.spl_scope_count;
                scopeRead = lastScope = true;
            } else if (tag == kTagUpscope || tag == kTagUpscope2) {
                if (upscopeRead) break;
                rc = ScopeBlk_ReadUpscope(sb, vb, file_index);
                upscopeRead = true;
            } else {
                break;
            }
            if (rc != 0) break;
            lastUpscope = !lastScope;
            if (CursorPos(sb) >= prev) {
                if (lastScope) rc = trigger_up_scope_cb_func(vb);
                break;
            }
            t.spl_collect = 0;
            if (t.stop_request) {
                t.stop_request = 0;
                break;
            }
        }
        if (rc != 0) break;
        afterUpscope = lastUpscope;
    }
    if (rc != 0) {
        ResetWalk(this, t);
        return rc;
    }
    t.spl_collect = 0;
    (void)trigger_up_scope_cb_func(vb);
    if (t.spl_up_head) {
        ResetWalk(this, t);
        return UpscopeLost();
    }
    return ReadChainV(vb);
}

qwaxRC qwrDisk::ReadScopeVarTree_PartialLoad(qwaxLogUOff& target, uint16_t file_index) {
    if (!data20) return -1;
    if (!qwrTreeSyncOkay(this)) {
        sysWarn("Sync control is not ok in ReadScopeVarTree_PartialLoad().\n");
        (void)QWR_CHECK(false);
        return -1;
    }
    qwrTreeData& t = *data20->tree;
    const qwrVarListReader saved = t.read_var;
    t.read_var = &qwrDisk::ReadVarByLogUOff;
    const qwaxRC rc = ReadScopeTree_PartialLoad(target, file_index);
    t.read_var = saved;
    return rc;
}
