// Synchronising with a file still being written. The reader never notices
// growth by itself: the client polls qwrSync (or one of its forms), which
// re-reads under the file's lock what the file gained and answers 0 when
// something new arrived, -1 when nothing did (or on a failure). The
// finished flag tells the client when to stop polling.
#include "file/qwrData.h"
#include "file/qwrData20.h"
#include "tree/treedata.h"
#include "load/qwrRealObject.h"
#include "sys/messages.h"

namespace {

bool Vrtl(const qwrRealObject* o) { return o->vrtl_flag == 1; }

// A file_status of 0 means the writer is done; any other value counts as still being written.
bool Finished(const qwrData20* d) { return d->flush_hdr.file_status == 0; }

// Takes the counts the new-data test starts from, once.
void SeenInit(qwrRealObject* o) {
    qwrObjData20* od = o->obj_data20;
    qwrData20* d = o->data20;
    // The counts are taken once per object, before its first re-read. Taken after it, what that
    // re-read brought would be part of the starting point and not be noticed as new.
    if (od == nullptr || d == nullptr || od->sync_seen_set) return;
    od->sync_seen_set = 1;
    od->sync_seen_trees = d->flush_hdr.tree_count;
    // This must be the same count that CheckqwrSyncNewDataFlag reads, or the first comparison
    // would report growth that did not happen.
    od->sync_seen_sessions = o->qwrDisk::GetSessionCount();
    od->sync_seen_dump_offs = d->flush_hdr.dump_off_count;
}

// H is the high half and decides first; L counts only when both H are equal. So H 1, L 0 is later
// than H 0, L 500, and the result is 1.
int CompareTag(const qwaxXTag& a, const qwaxXTag& b) {
    if (a.H != b.H) return a.H < b.H ? -1 : 1;
    if (a.L != b.L) return a.L < b.L ? -1 : 1;
    return 0;
}

// The maximum time tag an object uses: its per-file pointer's, else the
// flush header's.
qwaxXTag* MaxTagOf(qwrData20* d) { return d->max_xtag_ptr != nullptr ? d->max_xtag_ptr : &d->flush_hdr.max_xtag; }

// Step 4 of a virtual synchronisation: finished only when every source is,
// and the virtual object's maximum time follows the sources still written.
void VrtlFinish(qwrRealObject* o, char& finished) {
    // The answer starts as finished, and one source still being written turns it to 0. With no
    // sources at all it stays 1.
    finished = 1;
    for (uint16_t i = 0; o->sources != nullptr && i < o->src_count; ++i) {
        qwrRealObject* s = o->sources[i];
        // Null sources, those without 2.x data and finished ones neither hold back the flag nor
        // move the maximum time.
        if (s == nullptr || s->data20 == nullptr || Finished(s->data20)) continue;
        finished = 0;
        if (o->data20 == nullptr) continue;
        qwaxXTag* own = MaxTagOf(o->data20);
        const qwaxXTag* src = MaxTagOf(s->data20);
        // The maximum only moves forward: with an own tag of 0/900, a source at 0/700 changes
        // nothing and one at 1/0 replaces it.
        if (CompareTag(*src, *own) > 0) *own = *src;
    }
}

}  // namespace

char qwrRealObject::CheckqwrSyncNewDataFlag(qwaxRC& rc) {
    qwrObjData20* od = obj_data20;
    qwrData20* d = data20;
    if (od == nullptr || d == nullptr) return 0;
    char grew = 0;
    const uint32_t trees = d->flush_hdr.tree_count;
    const uint32_t sessions = qwrDisk::GetSessionCount();
    const uint32_t dumpOffs = d->flush_hdr.dump_off_count;
    // Any difference counts, and the new value is stored at once, so the same growth is reported
    // only once. With 4 trees seen and 5 now, this call answers 1 and the next one 0.
    if (trees != od->sync_seen_trees) {
        od->sync_seen_trees = trees;
        grew = 1;
    }
    if (sessions != od->sync_seen_sessions) {
        od->sync_seen_sessions = sessions;
        grew = 1;
    }
    if (dumpOffs != od->sync_seen_dump_offs) {
        od->sync_seen_dump_offs = dumpOffs;
        grew = 1;
    }
    // Growth turns the caller's result into success even if the re-read answered -1; without
    // growth the result is left as the re-read gave it.
    if (grew) rc = 0;
    return grew;
}

qwaxRC qwrRealObject::qwrSyncSinglet(char& finished, char& trees_grew, char& sessions_grew, char& vars_grew,
                                     char& data_types_grew) {
    // All outputs are cleared first, so each early return leaves them at 0.
    finished = trees_grew = sessions_grew = vars_grew = data_types_grew = 0;
    if (Vrtl(this)) return VrtlNotSupported();
    switch (GenOf("qwrSync", __FILE__, __LINE__, "Maigc num error in ")) {
        case qwrFileGen::V2x:
            break;
        case qwrFileGen::V1x:
            // A 1.x file is refreshed as a whole: the growth flags stay 0, and the result is 0
            // even if nothing new arrived.
            if (!Refresh()) return -1;
            finished = data != nullptr && data->FileStatus() == 0 ? 1 : 0;
            return 0;
        case qwrFileGen::Other:
            return -1;
    }
    qwrData20* d = data20;
    if (d == nullptr || d->validity != QWR_D20_VALID) return -1;
    // Has to come before Synchronize, which may change the counts that serve as the starting
    // point.
    SeenInit(this);
    qwaxRC rc = Synchronize(&trees_grew, &sessions_grew, &vars_grew, &data_types_grew);
    // A re-read that found the file unusable (a list that cannot be read,
    // the file overwritten) brought nothing new.
    const bool unusable = d->validity != QWR_D20_VALID || d->file_error_code != QWR_FEC_OKAY;
    // Tested after the re-read, since the re-read can bring in the final status. The flag is set
    // even for an unusable file, so the client stops polling although the result is -1.
    if (Finished(d)) {
        finished = 1;
        if (unusable) return -1;
        CheckqwrSyncNewDataFlag(rc);
        return rc;
    }
    if (unusable) return -1;
    qwrObject::ReadOEMOverrideData(this, 0);
    // This failure returns before the new-data test, so the counts are not yet marked as seen and
    // a later successful call still reports them.
    if (CheckAndOpenEventNoOpenTempFile() != 0) return -1;
    CheckqwrSyncNewDataFlag(rc);
    return rc;
}

qwaxRC qwrRealObject::qwrSync(char& finished) {
    finished = 0;
    if (!Vrtl(this)) {
        qwrData20* d = Gen() == qwrFileGen::V2x ? data20 : nullptr;
        // The old maximum is saved before the re-read, which can move it. Finished files are left
        // out, so their saved tag keeps its last value.
        if (d != nullptr && d->validity == QWR_D20_VALID && !Finished(d) && obj_data20 != nullptr) {
            const qwaxXTag* max = MaxTagOf(d);
            obj_data20->saved_max_xtag[0] = max->H;
            obj_data20->saved_max_xtag[1] = max->L;
        }
        // The growth flags are needed only to update a virtual object's tables; for a plain object
        // they are dropped.
        char t = 0, s = 0, v = 0, dt = 0;
        const qwaxRC rc = qwrSyncSinglet(finished, t, s, v, dt);
        // The writer of a re-reading flow may have added the FRD vars of
        // the listed re-read pairs.
        if (Gen() == qwrFileGen::V2x || Gen() == qwrFileGen::V1x) SyncRereadPairs();
        return rc;
    }
    // Starts as "nothing new". One source that answers 0 makes the whole call a success, and a
    // failing source does not stop the others.
    qwaxRC result = -1;
    bool trees = false, vars = false, types = false, sessions = false;
    for (uint16_t i = 0; sources != nullptr && i < src_count; ++i) {
        if (sources[i] == nullptr) continue;
        char t = 0, s = 0, v = 0, dt = 0;
        if (sources[i]->qwrSyncSinglet(finished, t, s, v, dt) == 0) result = 0;
        // Growth is gathered over all sources first, so each table update below runs at most once
        // per call.
        trees = trees || t;
        vars = vars || v;
        types = types || dt;
        sessions = sessions || s;
    }
    constexpr int kStitch = 3;
    // New vars and data types are looked at only when some source gained a tree.
    if (trees) {
        if (vars) {
            // Only the stitched kind can take in new vars; for other kinds the call ends with -1.
            if (vrtl_file_type != kStitch) return -1;
            if (__VFAutoUpdateVarMatrix() != 0) {
                sysWarn("Failed at var_rc, VF AutoUpdate Var flow.\n");
                return -1;
            }
        }
        // The data-type table is updated after the var table, and only when the latter succeeded
        // or had nothing to add.
        if (types && __VFAutoUpdateDTIDMatrix() != 0) {
            sysWarn("Failed at dt_idcode_rc, VF AutoUpdate dt_idcode flow.\n");
            return -1;
        }
    }
    if (sessions) {
        // New sessions, too, are accepted only for the stitched kind. The gap map is updated first
        // and the last time tag after it, each ending the call with -1 on failure.
        if (vrtl_file_type != kStitch) return -1;
        if (__UpdateIdcodeToGapMapArrToTotalUpdatedVarAmount() != 0) {
            sysWarn("Failed at vc_rc, VF AutoUpdate VC gap flow.\n");
            return -1;
        }
        if (VFAutoUpdateVrtlObjData20Xtag() != 0) {
            sysWarn("Failed at last_xtag_rc, VF AutoUpdate VC last_xtag update.\n");
            return -1;
        }
    }
    // Replaces the flag left by the last source asked with one that speaks for all of them.
    VrtlFinish(this, finished);
    return result;
}

qwaxRC qwrRealObject::qwrSyncSingletHeader(char& finished) {
    finished = 0;
    if (Vrtl(this)) return VrtlNotSupported();
    switch (GenOf("qwrSyncHeader", __FILE__, __LINE__, "Maigc num error in ")) {
        case qwrFileGen::V2x:
            break;
        case qwrFileGen::V1x:
            if (!RefreshHeader()) return -1;
            finished = data != nullptr && data->FileStatus() == 0 ? 1 : 0;
            return 0;
        case qwrFileGen::Other:
            return -1;
    }
    qwrData20* d = data20;
    if (d == nullptr || d->validity != QWR_D20_VALID) return -1;
    SeenInit(this);
    // The new-data test is not run here, so the seen counts stay as they are and the next full
    // qwrSync can still report the growth.
    const qwaxRC rc = SynchronizeHeader();
    if (Finished(d)) finished = 1;
    return rc;
}

qwaxRC qwrRealObject::qwrSyncHeader(char& finished) {
    finished = 0;
    if (!Vrtl(this)) return qwrSyncSingletHeader(finished);
    qwaxRC result = -1;
    for (uint16_t i = 0; sources != nullptr && i < src_count; ++i) {
        // A source's own finished flag is dropped, because VrtlFinish works it out from all
        // sources afterwards.
        char f = 0;
        if (sources[i] != nullptr && sources[i]->qwrSyncSingletHeader(f) == 0) result = 0;
    }
    VrtlFinish(this, finished);
    return result;
}

qwaxRC qwrRealObject::qwrEditShiftedXTag(qwaxXTag* xtag) {
    if (xtag == nullptr) {
        sysWarn("qwrEditShiftedXTag: time_shift NULL.\n");
        return -1;
    }
    if (Vrtl(this)) {
        sysWarn("qwrEditShiftedXTag: does not support virtual file.\n");
        return -1;
    }
    switch (Gen()) {
        case qwrFileGen::V2x: {
            // The guard lives to the end of this block, so it is still held while EditShiftedXTag
            // runs. The argument checks above need no guard.
            qwrSyncControlGuard lock(this);
            return EditShiftedXTag(xtag);
        }
        case qwrFileGen::V1x:
            sysWarn("qwrEditShiftedXTag: does not support v1.x QWAX.\n");
            return -1;
        case qwrFileGen::Other:
            break;
    }
    // Only an object of unknown generation gets here; the other two cases have returned.
    sysWarn("Magic num error in qwrEditShiftedXTag.\n");
    sysCnlAssert(__FILE__, __LINE__);
    return -1;
}

qwaxRC qwrRealObject::qwrSetOverwrittenCBFunc(qwrOverwrittenCBFunc func) {
    // Replaces the callback set before. Only this object stores it: the sources of a virtual
    // object are not told.
    overwrittenCB = func;
    return 0;
}

char qwrRealObject::qwrHasNewTree() {
    // A virtual object answers from its sources alone, stopping at the first with a new tree; its
    // own state bits are not read.
    if (Vrtl(this)) {
        for (uint16_t i = 0; sources != nullptr && i < src_count; ++i)
            if (sources[i] != nullptr && sources[i]->qwrHasNewTree()) return 1;
        return 0;
    }
    return data20 != nullptr && (data20->state & QWR_D20_STATE_TREES_GREW) != 0 ? 1 : 0;
}
