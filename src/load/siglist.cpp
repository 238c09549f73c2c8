// The signal list of a reader object, the loading frame of qwrLoadSignals,
// unloading and purging, the busy protocol of long loads and the count of
// loaded value changes.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "file/opendata.h"
#include "load/load_internal.h"
#include "load/evaluate.h"
#include "load/varkind.h"
#include "load/v1mem.h"
#include "qwrOEMFuncTbl.h"
#include "qwrVarInfo.h"
#include "qwrMinMaxAnalogVal.h"
#include "sys/settings.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/pool.h"
#include "vcmem/offset_heaps.h"

using namespace qwrload;

namespace qwrload {

// True only when both halves hold: the file type is 8, 9 or 10, and the var carries one of
// kComputedBits. The bits alone do not count in a file of another type. A null var or an object
// without 2.x data gives false.
bool IsComputedVarOfComputedFile(qwrDisk* disk, const qwrVar* var) {
    const qwrData20* d = disk->data20;
    if (d == nullptr || var == nullptr) return false;
    const int ft = d->fixed_hdr.file_type;
    return (ft == 8 || ft == 9 || ft == 10) && (var->inf & kComputedBits) != 0;
}

// Frees the six heaps, the run pool and the computed var table, but not od itself. Each pointer is
// nulled after its release, so a second call finds no heap or pool to free again.
void FreeLoadState(qwrObjData20* od) {
    if (od == nullptr) return;
    delete od->max_heap32;
    delete od->max_heap64;
    delete od->min_heap32;
    delete od->min_heap64;
    delete od->min_heap_sess32;
    delete od->min_heap_sess64;
    od->max_heap32 = nullptr;
    od->max_heap64 = nullptr;
    od->min_heap32 = nullptr;
    od->min_heap64 = nullptr;
    od->min_heap_sess32 = nullptr;
    od->min_heap_sess64 = nullptr;
    if (od->run_pool != nullptr) qwaxPoolObj_Destroy(od->run_pool);
    od->run_pool = nullptr;
    FreeComputedVarTable(od);
}

}  // namespace qwrload

// ---- the signal list ---------------------------------------------------------------------------

namespace {

// Entries of a slab: as many as the list holds already (a short list takes
// little), from 64 up to what one block of the region's chunks carries.
constexpr uint32_t kFirstSlabEntries = 64;
// 2720 entries of 24 bytes make the 65,280 bytes, which is 256 short of 64 KiB.
constexpr uint32_t kMaxSlabEntries = 2720;  // 65,280 bytes

// A new entry of the signal list. Entries come from the object's region,
// which holds nothing else, in slabs of many entries: 24 bytes each, with no
// block tag or class rounding of their own (a region block each took 32),
// carved from pages kept across objects. They are never given back one by
// one: a reset of the list gives the region back whole.
qwrSigListEntry* NewSigListEntry(qwrObjData20* od) {
    if (od->entry_slab_left == 0) {
        if (od->region == nullptr) od->region = sysVmOpen("added_sig_pool");
        if (od->region == nullptr) return nullptr;
        // The slab grows with the list: a count of 10 gives 64 entries, 1,000 gives 1,000 and
        // 5,000 gives 2,720.
        const uint32_t n = std::clamp<uint32_t>(static_cast<uint32_t>(od->sig_list.count), kFirstSlabEntries,
                                                kMaxSlabEntries);
        auto* slab = static_cast<qwrSigListEntry*>(qwrVmAlloc(od->region, n * sizeof(qwrSigListEntry)));
        // entry_slab_left is still 0 after a failure, so the next call tries for a slab again.
        if (slab == nullptr) return nullptr;
        od->entry_slab = slab;
        od->entry_slab_left = n;
    }
    // No field of the entry is written here; AddToSignalList sets next, idcode and var before it
    // inserts the entry.
    --od->entry_slab_left;
    return od->entry_slab++;
}

}  // namespace

// Sends the request to the handler of the file's format. An unknown idcode gives 21 in a 1.x file
// but -1 in a 2.x file, and data is not used for 1.x.
qwaxRC qwrRealObject::qwrAddToSignalList(int idcode, qwrMinMaxAnalogValRec* val, char* data) {
    if (IsVrtl()) return VrtlAddToSignalList(idcode, val, data);
    switch (GenOf("qwrAddToSignalList", __FILE__, __LINE__, "Magic num confused in ")) {
        case qwrFileGen::V2x:
            if (qwrDisk::IsLoadFileOverwritten()) return -1;
            return AddToSignalList(idcode, val, data);
        case qwrFileGen::V1x: {
            qwrVarRec* v = qwrv1::FindVar(qwrDisk::data, idcode);
            if (v == nullptr) return 21;
            return addWaveObj(v, val) ? 0 : -1;
        }
        default:
            return -1;
    }
}

// Lists a var once. An idcode already listed returns 0 at the lookup, so a second call neither
// replaces the min_max_rec of the first nor runs the hook again. A negative or unknown idcode
// gives -1, and a failed allocation gives -3.
qwaxRC qwrRealObject::AddToSignalList(int idcode, qwrMinMaxAnalogValRec* val, char* data) {
    qwrObjData20* od = obj_data20;
    if (idcode < 0 || od == nullptr) return -1;
    if (od->sig_list.count >= 0x7FFFFFFF) return -1;
    // Only the idcode is filled in, so the list has to compare entries by idcode alone.
    qwrSigListEntry key{nullptr, idcode, nullptr};
    if (sysHashLookup(&od->sig_list, &key) != nullptr) return 0;
    qwrVar* var = qwrDisk::GetVarPtrByVarIdcode(idcode);
    if (var == nullptr) return -1;
    // Taken only once the idcode is known to be new and valid: single entries cannot be given
    // back, so an earlier allocation would use up a slot on each refused call.
    qwrSigListEntry* e = NewSigListEntry(od);
    if (e == nullptr) {
        sysWarn("Memory resources are exhausted.\n");
        return -3;
    }
    e->next = nullptr;
    e->idcode = idcode;
    e->var = var;
    // The var keeps the caller's pointer, not a copy, so the record has to stay alive as long as
    // the var refers to it. A null val drops the pointer left by an earlier listing.
    var->min_max_rec = val;
    // The lookup above missed and remembered the bucket; nothing ran since.
    sysHashInsert(&od->sig_list, e);
    if (oem_func_tbl.signal_added_hook != nullptr) {
        // The outside client computes this var: it names its handle of it.
        if (const qwaxRC rc = InitializeComputedVarHashAndPool(); rc != 0) return rc;
        // Both the file type and the var's own bits must say computed; other vars are listed
        // without the client being asked.
        if (qwrDisk::IsItComputedFileType(data20->fixed_hdr.file_type) && (var->inf & kComputedBits) != 0) {
            qwrVarInfo info{};
            void* hdl = nullptr;
            if (SetVarInfo(info, var) == 0) {
                // The client returns its handle through hdl, which starts as null. It is then
                // stored under the idcode, and RunPostLoadComputedSteps calls load_hook only when
                // such handles exist.
                oem_func_tbl.signal_added_hook(oem_client_id, data, idcode, &info, &hdl);
                if (const qwaxRC rc = AddComputedVarHandle(od, hdl, idcode); rc != 0) return rc;
            }
        }
    }
    qwrObject::oem_active_obj = this;
    return 0;
}

// Answers 1 only for a listed var of a 2.x or virtual object. A negative idcode and a 1.x file
// both give 0, even though 1.x objects accept additions.
char qwrRealObject::qwrIsInSignalList(int idcode) {
    if (idcode < 0) return 0;
    if (IsVrtl()) return VrtlIsInSignalList(idcode);
    switch (GenOf("qwrIsInSignalList", __FILE__, __LINE__, "Magic num confused in ")) {
        case qwrFileGen::V2x:
            return IsInSignalList(idcode);
        default:
            return 0;
    }
}

char qwrRealObject::IsInSignalList(int idcode) {
    if (obj_data20 == nullptr) return 0;
    qwrSigListEntry key{nullptr, idcode, nullptr};
    return sysHashFind(&obj_data20->sig_list, &key) != nullptr ? 1 : 0;
}

// The value passed makes no difference for a 2.x or 1.x file: ResetSignalList leaves its parameter
// unnamed and the other branches do not read it.
qwaxRC qwrRealObject::qwrResetSignalList() { return qwrResetSignalList(1); }

qwaxRC qwrRealObject::qwrResetSignalList(char flag) {
    if (IsVrtl()) return VrtlResetSignalList();
    switch (GenOf("qwrResetSignalList", __FILE__, __LINE__, "Magic num confused in ")) {
        case qwrFileGen::V2x:
            if (obj_data20 == nullptr) return -1;
            // Once the list is empty it no longer names the vars that were loaded through it. This
            // mark makes the next qwrUnloadSignals() without arguments go over all vars instead of
            // the list. It is set even when ResetSignalList then answers -1 for a list that was
            // already empty.
            obj_data20->sig_list_reset = 1;
            return ResetSignalList(flag);
        case qwrFileGen::V1x:
            resetWaveObj();
            return 0;
        default:
            return -1;
    }
}

qwaxRC qwrRealObject::ResetSignalList(char) {
    qwrObjData20* od = obj_data20;
    if (od == nullptr || od->sig_list.count == 0) return -1;
    // The buckets are cleared before the region is reset, so that no chain is left pointing into
    // entries given back. The bucket array itself stays for the next list.
    for (int b = 0; b < od->sig_list.nBuckets; ++b) od->sig_list.buckets[b] = nullptr;
    od->sig_list.count = 0;
    od->sig_list.slot = 0;
    // The region holds the entries alone: all of them go back at once, and
    // its pages stay for the next list.
    sysVmReset(od->region);
    // The rest of the current slab lies in the region just reset. Without clearing both fields,
    // NewSigListEntry would go on carving entries from it.
    od->entry_slab = nullptr;
    od->entry_slab_left = 0;
    return 0;
}

// ---- busy protocol -----------------------------------------------------------------------------

unsigned short qwrRealObject::qwrStopBusyChecking() { return ++busy_check; }

// Undoes one qwrStopBusyChecking and returns the depth that remains. Stops nest: after two of
// them, the first resume returns 1 and busy reports stay off until the second. An unpaired call
// warns and leaves the counter at 0, where a decrement would wrap to 65,535 and silence the
// reports.
unsigned short qwrRealObject::qwrResumeBusyChecking() {
    if (busy_check == 0) {
        sysWarn("qwrStopBusyChecking, qwrResumeBusyChecking are not paired.\n");
        return 0;
    }
    return --busy_check;
}

// Does nothing while checking is stopped or when format is null. The text is cut to 511 characters
// and the terminator.
void qwrRealObject::qwrBusyOn(const char* format, ...) {
    if (busy_check != 0 || format == nullptr) return;
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // Passed as an argument of "%s", since a percent sign in the finished text would otherwise be
    // read as a format again.
    sysBusyOn("%s", text);
}

// Tests busy_check as qwrBusyOn does, so the counter should be the same at both calls of a pair; a
// stop or resume in between would let only one of them through.
void qwrRealObject::qwrBusyOff() {
    if (busy_check == 0) sysBusyOff();
}

// While checking is stopped the answer is 0, so a user's abort goes unseen.
int qwrRealObject::qwrBusyGetUserAbort() { return busy_check != 0 ? 0 : sysBusyGetUserAbort(); }

// ---- loading frame -----------------------------------------------------------------------------

qwaxRC qwrRealObject::qwrLoadSignals() {
    if (IsVrtl()) return VrtlLoadSignals();
    switch (GenOf("qwrLoadSignals", __FILE__, __LINE__, "Magic num confused in ")) {
        case qwrFileGen::V2x:
            return LoadSignals_Impl(0, 0, nullptr, nullptr);
        case qwrFileGen::V1x:
            if (obj_data == nullptr) return -1;
            // An empty 1.x table counts as success. After a failed read only a store_rc of -3 is
            // passed on; other failures become -1.
            if (obj_data->wave_tbl.count == 0 || readWaveObj()) return 0;
            return obj_data->store_rc == -3 ? -3 : -1;
        default:
            return -1;
    }
}

namespace {

// A load from a later session may have started the vars' walks from the
// relay points of that session: the next load starts from the chain ends
// again, read anew from the file.
qwaxRC RereadChainEndsAfterRelayLoad(qwrRealObject& self) {
    qwrData20* d = self.data20;
    if (d == nullptr) return -1;
    const qwrSingleton* st = qwrSingleton::GetInstance();
    if (st == nullptr || st->relayPoint == 0 || d->extend_close_hdr.qwax_has_relay_point != 1) return 0;
    // Without a session range and with gate_session at 0, the load did not start from a later
    // session, so the chain ends are still right.
    if (!self.IsLoadSessionRangeMode() && d->gate_session == 0) return 0;
    d->chain_log.log_read = 0;
    return self.ReadMaxStartVCChainLogUOff();
}

}  // namespace

// Runs a whole 2.x load: it completes the list, loads the value changes and the string values
// under the sync lock, then restores the chain ends, removes duplicates and runs the computed
// steps with the lock released. The steps after the lock run for an empty list too.
qwaxRC qwrRealObject::LoadSignals_Impl(char flag1, char flag2, qwaxXTag* begin, qwaxXTag* end) {
    if (IsVrtl()) return VrtlLoadSignals();
    qwrData20* d = data20;
    if (d == nullptr || obj_data20 == nullptr) return -1;
    if (qwrDisk::IsLoadFileOverwritten()) return -1;
    // These two idcodes are added before the count is tested, so they alone can make a load happen
    // on an otherwise empty list.
    if (const int region = GetRegionIdcode(); region != 0) qwrAddToSignalList(region, nullptr, nullptr);
    if (const int rosync = GetRoSyncIdcode(); rosync != 0) qwrAddToSignalList(rosync, nullptr, nullptr);
    qwaxRC rc = 0;
    if (obj_data20->sig_list.count != 0) {
        qwrSyncControlGuard lock(this);
        // Idcode 0 is added only when something else is listed already, so it cannot cause a load
        // by itself.
        if (d->version > 21) qwrAddToSignalList(0, nullptr, nullptr);
        // Version 22 gets idcode 0 above but still loads through LoadSignals; version 23 without a
        // session range takes LoadSignalLOD. The flags and the begin and end times matter only to
        // the latter.
        if (d->version < 23 || qwrDisk::IsLoadSessionRangeMode())
            rc = LoadSignals();
        else
            rc = LoadSignalLOD(flag1, flag2, begin, end);
        // 89 does not end the load: the string values and the later steps still run, and 89 is
        // returned at the end unless one of them fails.
        if (rc != 0 && rc != 89) return rc;
        if (qwrDisk::ExistStringTypeVC()) {
            const qwaxRC src = qwrDisk::ReadStringTypeVC();
            if (src != 0) return src;
        }
    }
    if (const qwaxRC prc = RereadChainEndsAfterRelayLoad(*this); prc != 0) return prc;
    if (const qwaxRC drc = RemoveDuplicatedRereadVC(); drc != 0) return drc;
    if (const qwaxRC crc = RunPostLoadComputedSteps(); crc != 0) return crc;
    return rc;
}

// Gives computed vars their values once the stored ones are loaded: first by the formulas of file
// types 8, 9 and 10, then by the outside client's load_hook. Each of the two ends with a flush of
// the value changes still held back.
qwaxRC qwrRealObject::RunPostLoadComputedSteps() {
    qwrObjData20* od = obj_data20;
    if (od == nullptr || data20 == nullptr) return -1;
    const int ft = data20->fixed_hdr.file_type;
    if (ft == 8 || ft == 9 || ft == 10) {
        // The listed computed vars get their values from their formulas.
        ForEachListed(od, [&](qwrSigListEntry* e) {
            // The result is dropped, so one formula that fails does not keep the other vars from
            // being evaluated.
            if (e->var != nullptr && (e->var->inf & kComputedBits) != 0)
                (void)evalEBCformula(e->idcode, this);
            return true;
        });
        (void)FlushRemainedComputedVC();
    }
    if (oem_func_tbl.load_hook != nullptr) {
        // Must come first, because the next test reads computed_var_hs.
        if (const qwaxRC rc = InitializeComputedVarHashAndPool(); rc != 0) return rc;
        if (od->computed_var_hs->count != 0 && qwrDisk::IsItComputedFileType(ft)) {
            (void)PrepareOEMTimeBasedSchemeObj();
            oem_func_tbl.load_hook(oem_client_id);
            (void)FlushRemainedComputedVC();
        }
    }
    return 0;
}

// Prepares the file and picks one of six loaders by offset width, session range mode and RTD read
// mode. For example, 64-bit offsets with a session range outside RTD mode lead to
// LoadSignals_Off64AndVCCount. RTD mode is looked at only when a session range is set.
qwaxRC qwrRealObject::LoadSignals() {
    qwrData20* d = data20;
    if (d == nullptr) return -1;
    if (!qwrDisk::qwrHasAnySession()) return 0;
    if (!qwrDisk::EnsureValueChangeRegion()) return -3;
    qwrScanBuf* sbuf = nullptr;
    // Both scan buffers are obtained up front, so a failure shows before any loading starts; the
    // pointer itself is not used here.
    if (const qwaxRC rc = qwrDisk::GetVCScanBuf(1, &sbuf); rc != 0) return rc;
    if (const qwaxRC rc = qwrDisk::GetVCScanBuf(0, &sbuf); rc != 0) return rc;
    if (d->flush_hdr.file_status != 0) {
        char newTree = 0, newSession = 0, newVar = 0, newDataType = 0;
        (void)qwrDisk::Synchronize(&newTree, &newSession, &newVar, &newDataType);
    }
    if (qwrDisk::ExistStringTypeVC()) {
        // LoadSignals_Impl already holds this guard on the same object when it calls, so the guard
        // has to allow nesting.
        qwrSyncControlGuard lock(this);
        if (const qwaxRC rc = qwrDisk::ReadStringTypeVC(); rc != 0) return rc;
    }
    // Comes after Synchronize, so that chain ends of a file still changing are read from its newer
    // state.
    if (const qwaxRC rc = qwrDisk::ReadMaxStartVCChainLogUOff(); rc != 0) return rc;
    const bool off64 = qwrDisk::LoadUses64BitOffsets();
    if (!qwrDisk::IsLoadSessionRangeMode()) return off64 ? LoadSignals_Off64() : LoadSignals_Off32();
    if (!qwrDisk::IsRTDReadMode()) return off64 ? LoadSignals_Off64AndVCCount() : LoadSignals_Off32AndVCCount();
    return off64 ? KXW_LoadSignals_Off64AndVCCount() : KXW_LoadSignals_Off32AndVCCount();
}

// ---- unloading ---------------------------------------------------------------------------------

qwaxRC qwrRealObject::UnloadAllIncoreVarVCList(char force) {
    if (data20 == nullptr) return 0;
    // With force, all reference counts are zeroed in a pass of their own, so no var is unloaded
    // while another still has a count.
    if (force != 0)
        data20->var_manager.ForEachVar([](qwrVar* var, qwrDisk*) { var->ref_count = 0; }, this);
    data20->var_manager.ForEachVar([](qwrVar* var, qwrDisk* disk) { (void)disk->UnloadIncoreVarVCList(var); },
                                   this);
    return 0;
}

qwaxRC qwrRealObject::ForceToUnloadAllIncoreVarVCList() { return UnloadAllIncoreVarVCList(1); }

// Unloads what the listed vars hold, or goes over all vars when the list cannot tell what was
// loaded. A virtual object passes the call to each source it has and ignores their results.
qwaxRC qwrRealObject::qwrUnloadSignals() {
    if (IsVrtl()) {
        for (uint16_t i = 0; i < src_count; ++i)
            if (sources[i] != nullptr) sources[i]->qwrUnloadSignals();
        return 0;
    }
    switch (GenOf("qwrUnloadSignals", __FILE__, __LINE__)) {
        case qwrFileGen::V2x:
            break;
        case qwrFileGen::V1x:
            return 0;
        default:
            return -1;
    }
    qwrObjData20* od = obj_data20;
    if (od == nullptr) return -1;
    qwaxRC rc = 0;
    // An array load bypasses the list and a reset empties it; in both cases a walk of the list
    // would miss loaded vars.
    if (od->array_load_flag != 0 || od->sig_list_reset != 0) {
        (void)UnloadAllIncoreVarVCList(0);
        od->sig_list_reset = 0;
    } else {
        if (od->sig_list.count == 0) return 0;
        ForEachListed(od, [&](qwrSigListEntry* e) {
            // 33 is remembered and the walk goes on, so one such var does not keep the rest
            // loaded. Other results are not reported.
            if (qwrDisk::UnloadIncoreVarVCList(static_cast<int64_t>(e->idcode)) == 33) rc = 33;
            return true;
        });
    }
    qwrDisk::CloseOnTheFlyRegion();
    return rc;
}

// Unloads the given vars whether or not they are listed. Only 33 is reported back, after all
// idcodes have been tried. A null array with a nonzero count is refused for 2.x, while for 1.x it
// does nothing and returns 0.
qwaxRC qwrRealObject::qwrUnloadSignals(int* idcodes, unsigned int count) {
    if (IsVrtl()) return VrtlUnloadSignals(idcodes, count);
    switch (GenOf("qwrUnloadSignals", __FILE__, __LINE__, "Magic num confused in ")) {
        case qwrFileGen::V2x:
            break;
        case qwrFileGen::V1x: {
            qwaxRC rc = 0;
            for (unsigned i = 0; idcodes != nullptr && i < count; ++i)
                if (qwrVarRec* v = qwrv1::FindVar(qwrDisk::data, idcodes[i]))
                    if (qwax1xUnloadIncoreVarVCList(v) == 33) rc = 33;
            return rc;
        }
        default:
            return -1;
    }
    if (idcodes == nullptr && count != 0) return -1;
    qwaxRC rc = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (idcodes[i] < 0) continue;  // refused by the unloader with its message otherwise
        if (qwrDisk::UnloadIncoreVarVCList(static_cast<int64_t>(idcodes[i])) == 33) rc = 33;
    }
    qwrDisk::CloseOnTheFlyRegion();
    return rc;
}

// Unlike the array form, this one reports an invalid idcode with a message and -1. For a 2.x file
// the unloader's result is dropped and the on-the-fly region is not closed here.
qwaxRC qwrRealObject::qwrUnloadSignals(int idcode) {
    if (IsVrtl()) return VrtlUnloadSignals(idcode);
    switch (GenOf("qwrUnloadSignals", __FILE__, __LINE__, "Magic num  confused in ")) {
        case qwrFileGen::V2x:
            break;
        case qwrFileGen::V1x:
            if (qwrVarRec* v = idcode < 0 ? nullptr : qwrv1::FindVar(qwrDisk::data, idcode))
                return qwax1xUnloadIncoreVarVCList(v);
            sysWarn("qwrUnloadSignals(var_idcode): invalid var idcode(%lld).\n", static_cast<long long>(idcode));
            return -1;
        default:
            return -1;
    }
    if (idcode < 0 || qwrDisk::GetVarPtrByVarIdcode(idcode) == nullptr) {
        sysWarn("qwrUnloadSignals(var_idcode): invalid var idcode(%lld).\n", static_cast<long long>(idcode));
        return -1;
    }
    (void)qwrDisk::UnloadIncoreVarVCList(static_cast<int64_t>(idcode));
    return 0;
}

// Works on the var record itself, with no idcode lookup, and releases through FreeReaderMadeVC
// rather than the idcode unloader.
qwaxRC qwrRealObject::qwrUnloadSignals(qwrVar* var) {
    if (Gen() != qwrFileGen::V2x) return -1;
    if (var == nullptr) {
        sysWarn("qwrUnloadSignals: invalid var record.");
        return -1;
    }
    return qwrDisk::FreeReaderMadeVC(var);
}

qwaxRC qwrRealObject::qwrUnloadSignals(qwrPKVar* pkvar) {
    if (Gen() != qwrFileGen::V2x) {
        sysWarn("Magic num confused in UnloadIncoreVarVCList().\n");
        return -1;
    }
    // A null member counts as nothing to unload and gives 0, whereas the qwrVar form answers -1
    // for null.
    if (pkvar == nullptr) return 0;
    // A member is generated again when it is loaded again.
    pkvar->flags &= ~QWR_PKVAR_GENERATED;
    return qwrUnloadSignals(&pkvar->var);
}

// Only 2.x and virtual objects have work to do here; a 1.x file succeeds at once. For 2.x, each
// nonzero result of the purge becomes -1.
qwaxRC qwrRealObject::qwrPurgeSignals() {
    if (IsVrtl()) return VrtlPurgeSignals();
    switch (GenOf("qwrPurgeSignals", __FILE__, __LINE__)) {
        case qwrFileGen::V2x:
            break;
        case qwrFileGen::V1x:
            return 0;
        default:
            return -1;
    }
    return qwrDisk::PurgeSignalRegions() != 0 ? -1 : 0;
}

// ---- counts ------------------------------------------------------------------------------------

// qwrGetVCCount lives with the multi-source walk (traverse/vrtl_walk.cpp):
// the count of a virtual var is the number of value changes its handle walks.
