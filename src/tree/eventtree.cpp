// The event tree: the extra tree of files that record events, read on
// request, whole or only the part added since the last incremental read.
//
// Its scope blocks (the event-scope layouts; in a file still being written
// they lie in the ".event_tree" companion) form a stream of records like the
// scope stream:
//   64          filler: ends the read at the last block of a growing tree
//   253         upscope          254 begin tree          255 end tree
//   90          event scope with an id: type byte, name, width byte W and
//               the id in 1, 2, 4 or 8 bytes by W >> 6, flag byte, var position
//   any other   event scope of that type: name, flag byte, var position
// The shared record readers send the event kinds (121, 124, 125) while the
// event-tree mode is on.
#include <cstdint>

#include "file/qwrData20.h"
#include "file/opendata.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "file/services.h"
#include "qwaxTreeCB.h"
#include "sys/messages.h"
#include "tree/treedata.h"
#include "tree/treeinternal.h"

namespace {

constexpr uint8_t kTagFiller = 64;
constexpr uint8_t kTagUpscope = 253;
constexpr uint8_t kTagBeginTree = 254;
constexpr uint8_t kTagEndTree = 255;

bool LiveFile(const qwrData20& d) { return d.flush_hdr.file_status != qwaxFS_finished; }

// The node of the event tree in a finished file's tree list: null when there
// is none; it must be the last node.
qwrTree* FinishedEventTree(qwrTreeData& t, bool* misplaced) {
    *misplaced = false;
    for (qwrTree* n = t.tree_head; n; n = n->next) {
        if (!n->is_event_tree) continue;
        *misplaced = n->next != nullptr;
        return n;
    }
    return nullptr;
}

}  // namespace

qwaxRC qwrDisk::ReadEventTreeFromTemporalFile(uint16_t file_index, char with_vars, char incremental,
                                             char keep_position) {
    if (!qwaxIsMagic20(magic) || !data20) return -1;
    qwrData20& d = *data20;
    qwrTreeData& t = *d.tree;
    if (d.flush_hdr.event_tree_enable == 0) return 0;
    if (!qwrTreeSyncOkay(this)) {
        sysWarn("Sync control is not OK.\n");
        (void)QWR_CHECK(false);
        return -1;
    }
    if (d.validity == QWR_D20_OVERWRITTEN) return -1;
    if (incremental && t.event_scope_blks_walked >= GetLogicMaxEventScopeLayoutIdx()) return 0;
    if (LiveFile(d) && FlushTemporalFile(&d.svc.tmp_fd[QWAX_TMP_EVENT_TREE], QWAX_TMP_EVENT_TREE, 0) != 0) return -1;
    if (t.event_tree_mode) {
        (void)QWR_CHECK(false);
        return -1;
    }
    qwaxRC rc = qwrTreeScanBuf(this, &t.event_scope_sbuf, QWR_SBUF_TYPE_SCOPE, QWR_SBUF_STREAM_EVENT_SCOPE);
    if (rc == 0) rc = qwrTreeScanBuf(this, &t.event_var_sbuf, QWR_SBUF_TYPE_VAR, QWR_SBUF_STREAM_EVENT_VAR);
    if (rc != 0) return rc;
    t.event_tree_mode = 1;
    t.event_send_begin = incremental ? 0 : 1;
    const qwrVarListReader savedReader = t.read_var;
    t.read_var = with_vars ? &qwrDisk::ReadVarByLogUOff : nullptr;
    // Scopes left open by the last incremental read are closed by this one.
    // The count open belongs to the walked position: only a read that moves
    // that position moves it (a full read, or one that keeps the position
    // such as the synchronisation's silent read, leaves both alone).
    const uint32_t savedOpen = t.open_scopes;
    t.open_scopes = incremental ? t.event_open_scopes : 0;
    rc = ReadScopeTree_EventTree(t.event_scope_sbuf, t.event_var_sbuf, file_index, incremental);
    const uint32_t openAfter = t.open_scopes;
    t.open_scopes = savedOpen;
    t.read_var = savedReader;
    t.event_tree_mode = 0;
    t.event_send_begin = 0;
    if (rc != 0) return rc;
    if (incremental && !keep_position) {
        t.event_scope_blks_walked = GetLogicMaxEventScopeLayoutIdx();
        t.event_open_scopes = openAfter;
    }
    t.event_scope_total_seen = d.flush_hdr.total_scope_blk_count;
    return 0;
}

qwaxRC qwrDisk::ReadScopeTree_EventTree(qwrScanBuf* sbuf, qwrScanBuf* vbuf, uint16_t file_index, char incremental) {
    if (!data20 || !sbuf || !vbuf) return -1;
    qwrData20& d = *data20;
    qwrTreeData& t = *d.tree;
    const bool live = LiveFile(d);
    // The companion-file flags of both buffers, put back on every return.
    struct KindGuard {
        qwrScanBuf* s;
        qwrScanBuf* v;
        uint8_t sk, vk;
        ~KindGuard() {
            s->src_kind = sk;
            v->src_kind = vk;
        }
    } guard{sbuf, vbuf, sbuf->src_kind, vbuf->src_kind};
    sbuf->src_kind = live ? 1 : 0;
    vbuf->src_kind = live ? 1 : 0;

    if (live) {
        if (!t.event_tree || !t.event_tree_grew) return 0;
    } else {
        bool misplaced = false;
        if (!FinishedEventTree(t, &misplaced)) return 0;
        if (misplaced) {
            sysWarn("The event tree is not the last tree.\n");
            (void)QWR_CHECK(false);
            return -1;
        }
    }
    if (!t.scope_blk_acc) return -1;
    const uint32_t count = GetLogicMaxEventScopeLayoutIdx();
    const uint32_t start = incremental ? t.event_scope_blks_walked : 0;
    if (count == 0) return 0;
    if (start >= count) {
        (void)QWR_CHECK(false);
        return -1;
    }
    SetBlkIdxBlkOff(sbuf, start, 0, 0);
    qwaxRC rc = DecompressBlk(sbuf);
    if (rc != 0) {
        qwrTreeReportDecompressFailure(__FILE__, __LINE__);
        return rc;
    }
    const bool fillerEnds = live || d.extend_close_hdr.event_tree_scope_flag == 1;
    for (;;) {
        if (t.stop_request) {
            t.stop_request = 0;
            break;
        }
        uint8_t tag = 0;
        if ((rc = ReadOneByte(sbuf, &tag)) != 0) return rc;
        if (tag == kTagFiller) {
            if (fillerEnds && sbuf->dcmp_blk_idx + 1 >= count) break;
            continue;
        }
        if (tag == kTagUpscope) {
            rc = ScopeBlk_ReadUpscope(sbuf, vbuf, file_index);
        } else if (tag == kTagBeginTree) {
            rc = ScopeBlk_ReadBeginTree(sbuf, vbuf, file_index);
        } else if (tag == kTagEndTree) {
            rc = VrtlFileAddPreUpscope(file_index, vbuf);
            if (rc == 0) rc = ScopeBlk_ReadEndTree(sbuf);
            if (rc == 0) break;  // no tree follows the event tree
        } else {
            rc = ScopeBlk_ReadEventScope(sbuf, vbuf, tag, file_index);
        }
        if (rc != 0) return rc;
    }
    return 0;
}

bool qwrDisk::NeedInternalUpdateEventData() {
    if (!qwaxIsMagic20(magic) || !data20) return false;
    const qwrData20& d = *data20;
    const qwrTreeData& t = *d.tree;
    return d.file_settings.disable_read_event_tree_when_sync == 0 && d.flush_hdr.event_tree_enable == 1 &&
           t.event_tree != nullptr && t.event_tree_grew != 0 &&
           t.event_scope_total_seen < d.flush_hdr.total_scope_blk_count;
}

qwaxRC qwrDisk::ReadEventTreeUpdateSilently() {
    if (!qwaxIsMagic20(magic) || !data20) return -1;
    qwrTreeData& t = *data20->tree;
    const qwaxTreeCBFunc cb = t.cb;
    t.cb = nullptr;
    qwaxRC rc = ReadFieldTypeDefSilently();
    if (rc == 0) rc = ReadEventTreeFromTemporalFile(0, 1, 1, 1);
    t.cb = cb;
    return rc;
}
