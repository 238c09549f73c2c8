// How a reader object comes into being and goes away: its constructors, the
// object data beside the per-file reader data, the process-wide task center,
// the destructor's fixed order of release, and the frame every operation
// uses to tell the file's generation.
#include <cstdio>
#include <cstring>
#include <new>

#include "file/qwrData20.h"
#include "qwrVCIterOne.h"
#include "load/objdata.h"
#include "load/qwrRealObject.h"
#include "load/vrtlstate.h"
#include "load/v1exe.h"
#include "load/v1mem.h"
#include "file/qwrData.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/pool.h"
#include "traverse/draw_dense.h"
#include "traverse/packed_members.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_build.h"
#include "file/qwrVar.h"

namespace {

constexpr const char kExhaustedMsg[] = "qwrRealObject() constructor: Memory resources are exhausted.\n";
constexpr unsigned kSigListBuckets = 1024;
constexpr int kSigListLoadFactor = 3;

// Sizes of the iterator records of each kind. The iterator's state belongs to
// the traversal code; a virtual object's iterators also carry the source
// object and the source's own iterator they walk.
constexpr uint32_t kHdlRecSize20 = sizeof(qwrVCIterOne);
constexpr uint32_t kHdlRecSize1x = sizeof(qwrVCIterOne);
constexpr uint32_t kHdlRecSizeVrtl = sizeof(qwrVCIterOne) + 2 * sizeof(void*);

// Keys are entries too (only their idcode is read), so that growth, which
// hashes the linked entries themselves, puts each one where a lookup of its
// idcode looks.
unsigned SigListHash(const void* key, const sysHashStruct*) {
    return static_cast<unsigned>(static_cast<const qwrSigListEntry*>(key)->idcode);
}

int SigListEqual(const void* elem, const void* key) {
    return static_cast<const qwrSigListEntry*>(elem)->idcode == static_cast<const qwrSigListEntry*>(key)->idcode;
}

int InitSigList(sysHashStruct* table, const char* name) {
    return sysHashInit(table, kSigListBuckets, kSigListLoadFactor, offsetof(qwrSigListEntry, next), SigListEqual,
                       SigListHash, name, nullptr);
}

template <typename T>
void FreeRows(T**& rows, uint32_t count) {
    if (rows == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) qwrFree(rows[i]);
    qwrFree(rows);
    rows = nullptr;
}

template <typename T>
void FreeAndClear(T*& p) {
    qwrFree(p);
    p = nullptr;
}

void DestroyTable(sysHashStruct*& hash, sysPool*& pool) {
    if (pool != nullptr) sysDestroyPool(pool);
    pool = nullptr;
    if (hash != nullptr) sysHashDestroy(hash);
    hash = nullptr;
}

void CloseRegion(_vmalloc_s*& region) {
    if (region != nullptr) sysVmClose(region);
    region = nullptr;
}

}  // namespace

// ---- the frame -----------------------------------------------------------------------------------

qwrFileGen qwrRealObject::Gen() const {
    if (qwaxIsMagic20(magic)) return qwrFileGen::V2x;
    if (magic == QWAX_MAGIC_1X) return qwrFileGen::V1x;
    return qwrFileGen::Other;
}

qwrFileGen qwrRealObject::GenOf(const char* op, const char* file, int line, const char* wording) {
    const qwrFileGen gen = Gen();
    if (gen == qwrFileGen::Other) {
        sysWarn("%s%s().\n", wording, op);
        sysCnlAssert(file, line);
    }
    return gen;
}

qwaxRC qwrRealObject::VrtlNotSupported() {
    sysWarn("This API doesn't support virtual file.\n");
    return -1;
}

// ---- construction ---------------------------------------------------------------------------------

qwrRealObject::qwrRealObject(const char* path, char syncFlag, IJoinedFile* container, char flag,
                             char streamlinedOnly, int heldFd)
    : qwrDisk(path, syncFlag, container, flag, streamlinedOnly, heldFd) {
    // A file the disk part could not open leaves an object without object
    // data; its open finds it invalid and deletes it again.
    if (openRC != 0) return;
    switch (Gen()) {
        case qwrFileGen::V2x: {
            CreateObjData20();
            if (obj_data20 != nullptr && data20 != nullptr) {
                // What the file held when it was opened: the first poll
                // reports what it gained since, also when a load has read
                // that already.
                obj_data20->sync_seen_set = 1;
                obj_data20->sync_seen_trees = data20->flush_hdr.tree_count;
                obj_data20->sync_seen_sessions = qwrDisk::GetSessionCount();
                obj_data20->sync_seen_dump_offs = data20->flush_hdr.dump_off_count;
            }
            SetQwaxReaderObj(this);
            vrtl_flag = 0;
            vrtl_file_type = 0;
            trvs_tbl = data20->version >= 23 ? vc_trvs_hdl_func_tbl_v23 : vc_trvs_hdl_func_tbl_v2x;
            CreateHandlePools(kHdlRecSize20, true);
            packed_count = 0;
            const int region = GetRegionIdcode();
            if (region != 0 && syncFlag == 0 && obj_data20 != nullptr && obj_data20->region_hdl == nullptr) {
                obj_data20->region_hdl = qwrCreateVCTrvsHdl(region);
                if (obj_data20->region_hdl == nullptr) {
                    sysWarn("Memory is exhausted: failed to create traverse handle for region var.\n");
                    return;
                }
            }
            break;
        }
        case qwrFileGen::V1x:
            CreateObjData();
            // Real time tags take the table of their width.
            if (data != nullptr && data->hdr.file_type == 2)
                trvs_tbl = data->hdr.is_dtag ? vc_trvs_hdl_func_tbl_dtag_v1x : vc_trvs_hdl_func_tbl_ftag_v1x;
            else
                trvs_tbl = vc_trvs_hdl_func_tbl_v1x;
            CreateHandlePools(kHdlRecSize1x, false);
            break;
        case qwrFileGen::Other:
            sysWarn("Maigc num error in qwrRealObject().\n");
            sysCnlAssert(__FILE__, __LINE__);
            return;
    }
    mt_thread_count = 1;
    mt_flag_1 = 1;
    if (task_center_obj == nullptr) {
        task_center_obj = static_cast<qwrTaskCenterObj*>(
            qwrCalloc(1, sizeof(qwrTaskCenterObj), "qwrRealObject::qwrRealObject"));
        if (task_center_obj != nullptr) task_center_obj->byte_1 = 1;
    }
}

qwrRealObject::qwrRealObject() {
    // The start of a virtual object: a failure leaves it without object data
    // or pools, which its open checks.
    vrtl_flag = 1;
    if (CreateObjData20() == 0) CreateHandlePools(kHdlRecSizeVrtl, true);
}

qwaxRC qwrRealObject::CreateHandlePools(uint32_t recSize, bool withVarPool) {
    hdl_rec_size = recSize;
    hdl_pool = sysCreatePool("vc_trvs_obj_pool", static_cast<int>(recSize));
    if (withVarPool) var_hdl_pool = sysCreatePool("var_vc_trvs_obj_pool", sizeof(VarTrvsHdlNode));
    if (hdl_pool == nullptr || (withVarPool && var_hdl_pool == nullptr)) {
        sysWarn(kExhaustedMsg);
        return -3;
    }
    return 0;
}

qwaxRC qwrRealObject::CreateObjData20() {
    void* mem = qwrCalloc(1, sizeof(qwrObjData20), "qwrRealObject::CreateObjData20");
    if (mem == nullptr) {
        sysWarn(kExhaustedMsg);
        return -3;
    }
    qwrObjData20* od = new (mem) qwrObjData20();
    const bool made = InitSigList(&od->sig_list, "qwrRealObject::CreateObjData20") == 0;
    if (!made && vrtl_flag == 1) {
        // A virtual object's open fails with its message instead.
        od->~qwrObjData20();
        qwrFree(mem);
        sysWarn(kExhaustedMsg);
        return -3;
    }
    if (!made) sysError("Insufficient memory for qwrObject.\n");
    od->load_nav_mode = QWR_LOAD_NAV_SIG_LIST;
    obj_data20 = od;
    return 0;
}

qwaxRC qwrRealObject::CreateObjData() {
    void* mem = qwrCalloc(1, sizeof(qwrObjData), "qwrRealObject::CreateObjData");
    if (mem == nullptr) {
        sysWarn(kExhaustedMsg);
        return -3;
    }
    qwrObjData* od = new (mem) qwrObjData();
    od->obj_pool = sysCreatePool("qwrObject", sizeof(qwrDCmpVarRec));
    if (od->obj_pool == nullptr) sysError("Insufficient memory for qwrObject.\n");
    if (qwrv1::InitWaveTable(&od->wave_tbl) != 0) sysError("Insufficient memory for qwrObject.\n");
    od->fixed_ctn_size = 3;
    od->fixed_ctn = static_cast<qwrFixedCTN*>(qwrCalloc(3, sizeof(qwrFixedCTN), "qwrRealObject::CreateObjData"));
    if (od->fixed_ctn == nullptr) sysError("Fatal Error: failed to allocate fixedCTN.\n");
    obj_data = od;
    return 0;
}

// ---- destruction ----------------------------------------------------------------------------------

qwrRealObject::~qwrRealObject() {
    // An object that never had a file (a virtual object whose open did not
    // get as far as its first source) carries no magic yet.
    const qwrFileGen gen = Gen();
    if (gen == qwrFileGen::V2x || (magic == 0 && obj_data20 != nullptr)) {
        DestroyObjData20();
    } else if (gen == qwrFileGen::V1x) {
        DestroyObjData();
    } else if (magic != 0) {
        sysWarn("Magic num error in ~qwrRealObject().\n");
        sysCnlAssert(__FILE__, __LINE__);
    }
    // The streamlined placeholder: its handle goes back before the pools go.
    if (qwrVCIterOne* placeholder = fake_hdl) {
        fake_hdl = nullptr;
        FreeVCTrvsHdl(placeholder);
    }
    FreeAndClear(fake_run);
    FreeAndClear(fake_var);
    DestroyVrtlMaps();
    DestroyHandlePools();
    for (uint32_t i = 0; i < seq_snapshot_count; ++i) qwrFree(seq_snapshots[i]);
    FreeAndClear(seq_snapshots);
    seq_snapshot_count = 0;
    for (uint32_t i = 0; i < r_hdl_count; ++i) qwrFree(r_hdls[i]);
    FreeAndClear(r_hdls);
    r_hdl_count = r_hdl_cap = 0;
    // No decompressed copies exist while compressed files are refused, so
    // cmprs_file_hash stays null. The disk part goes last (its destructor).
}

void qwrRealObject::DestroyVrtlMaps() {
    DestroyTable(stitch_hash, stitch_pool);
    DestroyTable(file_gap_hash, file_gap_pool);
    DestroyTable(vrtl_trvs_hash, vrtl_trvs_pool);
    FreeAndClear(idcode_key_map);
    FreeAndClear(idcode_gap_map);
    CloseRegion(stitch_region);
    CloseRegion(vrtl_sig_gap_region);
    CloseRegion(file_gap_region);
    CloseRegion(vrtl_trvs_region);
    FreeAndClear(packed_member);
    FreeAndClear(skip_flags);
    FreeAndClear(cum_max_var_idcode);
    FreeRows(cum_var_rows, var_row_count);
    FreeRows(src_var_rows, var_row_count);
    FreeAndClear(cum_max_dt_idcode);
    FreeAndClear(cum_max_ft_idcode);
    FreeRows(cum_dt_rows, dt_row_count);
    FreeRows(src_dt_rows, dt_row_count);
    FreeAndClear(attr_hdl_buf);
    FreeAndClear(related_trans_buf);
    FreeAndClear(vrtl_reason_codes);
    FreeAndClear(vrtl_reason_texts);
    vrtl_reason_cap = 0;
    FreeAndClear(sources);
    qwrVrtlStateFree(vrtl_state);
}

void qwrRealObject::DestroyHandlePools() {
    if (hdl_pool != nullptr) sysDestroyPool(hdl_pool);
    hdl_pool = nullptr;
    free_hdl_list = nullptr;
    if (tb_hdl_pool != nullptr) sysDestroyPool(tb_hdl_pool);
    tb_hdl_pool = nullptr;
    tb_hdl_list = nullptr;
    if (var_hdl_pool != nullptr) sysDestroyPool(var_hdl_pool);
    var_hdl_pool = nullptr;
}

void qwrRealObject::DestroyObjData20() {
    qwrObjData20* od = obj_data20;
    if (od == nullptr) return;
    // Multi-thread loading keeps no state in this build (one thread).
    thread_data = nullptr;
    qwrtrv::FreeHandleMembers(this);
    CleanUpSplitVarEntity();
    CleanUpVisibleFormBusSig();
    if (data20 != nullptr) qwrDisk::qwrSetLoadNavDBOnlyOnce(0);
    ClearUpAVLVM();
    CleanUpComputedVCObj();
    qwrload::FreeLoadState(od);
    if (od->aux_pool != nullptr) sysDestroyPool(od->aux_pool);
    sysHashFree(&od->sig_list);
    CloseRegion(od->region);
    FreeAndClear(od->aux_array_1);
    FreeAndClear(od->aux_array_2);
    FreeAndClear(od->visible);
    FreeAndClear(od->annotation);
    if (od->region_hdl != nullptr) FreeVCTrvsHdl(od->region_hdl);
    qwrdraw::FreeObjState(od);
    od->~qwrObjData20();
    qwrFree(od);
    obj_data20 = nullptr;
}

void qwrRealObject::DestroyObjData() {
    qwrObjData* od = obj_data;
    if (od == nullptr) return;
    qwrv1::DropStops(this);
    CloseRegion(od->vc_region);
    if (od->obj_pool != nullptr) sysDestroyPool(od->obj_pool);
    sysHashFree(&od->wave_tbl);
    freeAllTimeNode();
    FreeAndClear(od->fixed_ctn);
    if (od->exe_strings_ready) qwPSPool_Free(&od->exe_strings);
    od->~qwrObjData();
    qwrFree(od);
    obj_data = nullptr;
}

void qwrRealObject::ClearUpAVLVM() {
    qwrObjData20* od = obj_data20;
    if (od == nullptr || data20 == nullptr) return;
    // The value-change regions go with the object: the unloads below leave
    // the blocks to them.
    if (qwrVCBuildState* st = GetVCBuildState(); st != nullptr && st->access != nullptr)
        st->access->Regions().dropping = true;
    // Several loading threads own their value changes themselves.
    if (mt_thread_count > 1) return;
    if (od->load_nav_mode != QWR_LOAD_NAV_ALL && od->array_load_flag != 1 && od->mt_reset_flag != 1) {
        for (int b = 0; b < od->sig_list.nBuckets; ++b) {
            for (auto* e = static_cast<qwrSigListEntry*>(od->sig_list.buckets[b]); e != nullptr; e = e->next) {
                if (e->var == nullptr) continue;
                e->var->ref_count = 0;
                qwrDisk::UnloadIncoreVarVCList(e->var);
            }
        }
        return;
    }
    if (ForceToUnloadAllIncoreVarVCList() != 33) od->mt_reset_flag = 0;
}

// ---- the task center --------------------------------------------------------------------------------

qwaxRC qwrObject::DestroyTaskCenterObj() {
    qwrTaskCenterObj* tc = task_center_obj;
    if (tc == nullptr) return 0;
    // The thread-pool objects exist only when loading runs on several
    // threads, which this build never does.
    if (tc->second_singleton != nullptr) tc->stop = 1;
    qwrFree(tc);
    task_center_obj = nullptr;
    return 0;
}

void qwrRealObject::CheckMem() {
    sysPoolStats stats{};
    sysSumPoolStats(nullptr, &stats);
    std::printf("\n");
    std::printf("\tqwrObject usedPages=%d\n", stats.usedPages);
    std::printf("\tqwrObject usedBytes=%d\n", stats.usedBytes);
    std::printf("\tqwrObject usedBlocks=%d\n", stats.usedBlocks);
    std::printf("\tqwrObject freeBlocks=%d\n", stats.freeBlocks);
    std::printf("\n");
    std::fflush(stdout);
}

// ---- accessors -----------------------------------------------------------------------------------------

VCTrvsHdlFuncTbl* qwrRealObject::GetVCTrvsHdlFuncTbl() { return trvs_tbl; }

char qwrRealObject::IsVrtlObject() { return src_count != 0 ? 1 : 0; }

qwrData20* qwrRealObject::GetData20() { return data20; }

qwrData20* qwrRealObject::qwrGetData20() { return GetData20(); }

int qwrRealObject::GetMagicNum() { return static_cast<int>(magic); }

char qwrRealObject::qwrIsDifferentEndian() { return byteOrder != 0x01020304u ? 1 : 0; }

char qwrRealObject::qwrIsMaxStreamlinedFakeIdcode(int idcode) { return idcode == 0x7FFFFFFD ? 1 : 0; }
