// Release of the reader data of a 2.x file, in its fixed order, and the
// unloading of the value changes a var holds in memory.
//
// Every step frees what it holds only when present and leaves null pointers,
// zero counts and -1 descriptors behind, so each may run twice. Nothing
// process-wide is released here: closing one file leaves every other open
// file's state alone.
#include <unistd.h>

#include <cstdio>

#include "file/qwrData20.h"
#include "file/readahead.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "sys/compress.h"
#include "sys/debuglog.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/pool.h"
#include "sys/workbuf.h"
#include "file/qwrVar.h"

namespace {

bool isOwner(const qwrData20& d) { return d.master == nullptr || d.master == &d; }

void closeVfd(int& fd) {
    if (fd > 2) vfdClose(fd);
    fd = -1;
}

}  // namespace

void qwrDisk::DestroyData20() { ReleaseData20(true); }

void qwrDisk::ReleaseData20(bool cleanUpWriter) {
    if (data20 == nullptr) return;
    qwrData20& d = *data20;

    if (sharedMode) {
        // Reduced reader data: the tables belong to the master.
        CleanUpScanBuf();
        CleanUpValueChangeVM();
        CleanUpTransaction();
        CleanUpMDA();
        d.side.CleanUpReasonCode();
    } else {
        if (isOwner(d) && d.debug_log != nullptr) {
            const qwrReadStats& r = d.read_stats;
            d.debug_log->Print(1, "READSCOPE", "ReadScopeTree calling time is %d\n",
                               static_cast<int>(r.read_scope_tree_calls));
            d.debug_log->Print(1, "READSCOPE", "ReadScope_PartialLoad calling time is %d\n",
                               static_cast<int>(r.read_scope_partial_calls));
            d.debug_log->Print(1, "READSCOPE", "Scope read by partial load count is %d\n",
                               static_cast<int>(r.scopes_read_by_partial_load));
            d.debug_log->Print(1, "READSCOPE", "Scope read count is %d\n", static_cast<int>(r.scopes_read));
            d.debug_log->Print(1, "READSCOPE", "Decompressed blk is %d\n",
                               static_cast<int>(d.decompressed_scope_blk_count));
        }
        CleanUpScanBuf();
        if (cleanUpWriter && d.open_done) {
            // A file that was live at the last look: has its writer finished?
            if (d.flush_hdr.file_status != qwaxFS_finished && ReopenQwax() == 0) {
                qwaxFlushHdr flush;
                if (ReadFlushHdr(d.data_fd, byteOrder, &flush, d.fixed_hdr.hdr_blk_count) == 0)
                    d.flush_hdr.file_status = flush.file_status;
            }
            if (d.flush_hdr.file_status == qwaxFS_finished) {
                ReReadFixedHdrOfSameFile();
                RemoveTmpFiles();
            }
        }
        CleanUpEventData();
        CleanUpTransaction();
        CleanUpVCCMaxDeltaID();
        CleanUpSharedData();
        CleanUpFileDescriptor();
        OpenCleanUpDataTypeMaps();
        d.qze.CleanUpQZE();
        CleanUpDumpOffRangeArr();
        // The side tables, in their fixed order.
        qwrSideTables& side = d.side;
        side.CleanUpPropStatTbl();
        side.CleanUpObjVarPool();
        side.CleanUpQueueVarPool();
        side.CleanUpAssocArrayVarPool();
        side.CleanUpTLMFIFO();
        side.CleanUpFrdVar();
        d.gate.CleanUpQwaxAccData();
        d.gate.CleanUpDealiasData();
        side.CleanUpStreamDelta();
        side.CleanUpReasonCode();
        side.CleanUpDynaTag();
        // The recordings' tables: thread records and history, the array
        // element vars, the method seq-time map and snapshots.
        CleanUpThreadRec();
        CleanUpMDA();
        CleanUpMethodEndTimeMap();
    }

    // What this reader data made itself at open: buffers, the split-file
    // records, the decompression object, the pool of var records.
    qwrFree(d.draw_buf);
    d.draw_buf = nullptr;
    delete d.dynamic_buf_pool;
    d.dynamic_buf_pool = nullptr;
    DestroyVCQwaxData();
    qwCmpObj_Destroy(d.cmp_obj);
    d.cmp_obj = nullptr;
    delete d.read_ahead;  // stops its workers first
    d.read_ahead = nullptr;
    if (d.core_var_pool != nullptr) sysDestroyPool(d.core_var_pool);
    d.core_var_pool = nullptr;

    qwrDBGPrintf("DestroyData20: qwax is closed. data20=%p\n", static_cast<void*>(data20));
    if (d.dbg_file != nullptr) std::fclose(d.dbg_file);
    d.dbg_file = nullptr;
    CleanUpFileDescriptor();
    qwrFree(d.lock_file_name);
    qwrFree(d.dot_lock_name);
    d.lock_file_name = d.dot_lock_name = nullptr;
    data20 = nullptr;
    // The record's own members (var storage, per-file services: the count
    // table, maps, the large buffer) go with it.
    d.~qwrData20();
    qwrFree(&d);
}

void qwrDisk::CleanUpScanBuf() {
    // The readers of this build keep their scan buffers themselves; a reader
    // that keeps one in the reader data frees it here.
}

void qwrDisk::CleanUpSharedData() {
    if (data20 == nullptr || !isOwner(*data20)) return;
    qwrData20& d = *data20;
    OpenCleanUpTree();
    CleanUpBlkLayouts();
    CleanUpValueChangeVM();
    d.side.CleanUpXlist();
    DestroyVCQwaxData();
    delete d.debug_log;
    d.debug_log = nullptr;
    d.var_manager.FreeStores();
    d.var_manager.Destroy();
}

void qwrDisk::CleanUpFileDescriptor() {
    if (data20 == nullptr) return;
    qwrData20& d = *data20;
    closeVfd(d.data_fd);
    if (d.lock_fd > 2) close(d.lock_fd);
    d.lock_fd = -1;
    d.lock_level = 1;
    for (int& fd : d.svc.tmp_fd) closeVfd(fd);
    closeVfd(d.headerless_ref_fd);
}

void qwrDisk::CleanUpValueChangeVM() {
    if (data20 == nullptr) return;
    qwrFileServices& s = data20->svc;
    for (unsigned i = 0; i < s.vm_count; ++i) {
        if (s.vm_array[i] != nullptr) sysVmClose(s.vm_array[i]);
        s.vm_array[i] = nullptr;
    }
    s.vm_count = 0;
    for (int16_t& slot : s.vm_slot_of_kind) slot = -1;
}

// ---- unloading --------------------------------------------------------------------------------

qwaxRC qwrDisk::UnloadIncoreVarVCList(int64_t idcode) {
    if (idcode < 0) {
        sysWarn("File error in UnloadIncoreVarVCList(): var_idcode > 0.\n");
        QWR_CHECK(idcode >= 0);
        return -1;
    }
    return UnloadIncoreVarVCList(GetVarPtrByVarIdcode(idcode));
}

qwaxRC qwrDisk::UnloadIncoreVarVCList(qwrVar* var) {
    if (!qwaxIsMagic20(magic) || data20 == nullptr) {
        sysWarn("Magic num confused in UnloadIncoreVarVCList().\n");
        QWR_CHECK(false);
        return -1;
    }
    if (var == nullptr) return 0;
    if (var->ref_count != 0) return 33;
    const qwaxRC rc = var->equiv_idcode != 0 ? UnloadEquivalentVar(var) : OpenUnloadVarByContainer(var);
    if (rc == 0) OpenForgetUnplacedRuns(var);
    return rc;
}

// A var sharing another's value changes lets go of them; the owner of shared
// value changes first lets its sharers go (none may be in use: counted users
// or registered handles), then frees them as any var does.
qwaxRC qwrDisk::UnloadEquivalentVar(qwrVar* var) {
    auto& sharers = data20->equiv_sharers;
    if (var->equiv_idcode != var->idcode) {
        if (auto it = sharers.find(var->equiv_idcode); it != sharers.end()) {
            std::erase(it->second, var->idcode);
            if (it->second.empty()) {
                if (qwrVar* owner = GetVarPtrByVarIdcode_Const(var->equiv_idcode)) owner->equiv_idcode = 0;
                sharers.erase(it);
            }
        }
        ForgetVarVCMem(var);
        return 0;
    }
    if (auto it = sharers.find(var->idcode); it != sharers.end()) {
        for (int32_t id : it->second)
            if (const qwrVar* s = GetVarPtrByVarIdcode_Const(id); s != nullptr && (s->ref_count != 0 || s->trvs_list)) return 33;
        for (int32_t id : it->second)
            if (qwrVar* s = GetVarPtrByVarIdcode_Const(id)) ForgetVarVCMem(s);
        sharers.erase(it);
    }
    var->equiv_idcode = 0;
    return OpenUnloadVarByContainer(var);
}

// Forgets the value changes a var shares with another, freeing nothing.
void qwrDisk::ForgetVarVCMem(qwrVar* var) {
    var->head_vc_mem_list = nullptr;
    var->tail_vc_mem_list = nullptr;
    var->equiv_idcode = 0;
    var->inf &= ~(QWR_VAR_INF_LOADED_BY_SESSION | QWR_VAR_INF_LOADED);
    qwrVarForgetLoadedSessions(var);
}

qwaxRC qwrDisk::PurgeIncoreVarVCList() {
    if (qwaxIsMagic20(magic) && data20 != nullptr) {
        const uint32_t max = GetHdrMaxVarIdcode();
        for (int64_t id = 0; id <= static_cast<int64_t>(max); ++id) {
            qwrVar* var = data20->var_manager.GetLoadedVarByIdcode(id);
            if (var == nullptr) continue;
            var->head_vc_mem_list = nullptr;
            var->tail_vc_mem_list = nullptr;
            var->equiv_idcode = 0;
            var->inf &= ~QWR_VAR_INF_LOADED_BY_SESSION;
            qwrVarForgetLoadedSessions(var);
        }
        data20->equiv_sharers.clear();
        return 0;
    }
    if (magic == QWAX_MAGIC_1X) return 0;
    sysWarn("File error in PurgeIncoreVarVCList().\n");
    QWR_CHECK(false);
    return -1;
}

void qwrDisk::InvalidateVarVC(qwrVar* var) {
    if (var != nullptr) {
        var->inf &= ~(QWR_VAR_INF_LOADED_BY_SESSION | QWR_VAR_INF_LOADED);
        qwrVarForgetLoadedSessions(var);
    }
}

qwaxRC qwrDisk::InvalidateAllVarVCWhenVWIsChanged() {
    if (magic == QWAX_MAGIC_1X) {
        qwrDBGPrintf("qwrTraverseAllVar does not support v1.x qwax\n");
        return 0;
    }
    if (data20 == nullptr) return 0;
    const qwaxFlushHdr& f = data20->flush_hdr;
    const bool gates = (data20->extend_close_hdr.gate_by_parallel_expand == 0 && (f.acc_data & 0x2) &&
                        (f.acc_data & 0x8)) ||
                       f.has_vhdl_gate != 0;
    if (!gates) {
        data20->var_manager.ForEachVar([](qwrVar* var, qwrDisk*) { InvalidateVarVC(var); }, this);
    } else {
        // Secondary vars (and the vars of the P2S table) keep their marks.
        data20->var_manager.ForEachVar(
            [](qwrVar* var, qwrDisk* disk) {
                if (!disk->IsSecondaryVar(var->idcode)) InvalidateVarVC(var);
            },
            this);
    }
    return 0;
}

// ---- var-type predicates -----------------------------------------------------------------------

char qwrDisk::IsItMethodVar(uint8_t varType) { return varType == 29 ? 1 : 0; }

char qwrDisk::IsItFixedPointVar(uint8_t) { return 0; }
