// Small services around the signal list: the table from an outside client's
// handle of a computed var to its idcode, the public var-information record,
// the var-kind predicates, the FRD queries and the VHDL integer X value
// (asked of every source of a virtual file), and the bus-compression and
// free-navigation-database switches.
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrVar.h"
#include "load/load_internal.h"
#include "load/qwrRealObject.h"
#include "load/varkind.h"
#include "qwrVarInfo.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/pool.h"
#include "tree/extrainf.h"
#include "vcmem/dynamic_vc.h"

namespace {

constexpr uint8_t kVtStream = 49;
constexpr uint8_t kVtCoverage = 51;
constexpr uint8_t kVtPropFirst = 54;
constexpr uint8_t kVtPropLast = 62;
// The bucket count is fixed when the table is created. It limits how well handles spread, not how
// many can be stored, since the entries come from a pool.
constexpr unsigned kComputedVarBuckets = 1024;

// One entry of the computed-var table.
struct qwrComputedVarNode {
    qwrComputedVarNode* link;
    int32_t idcode;
    // Starts at 0 when the entry is added. GetVarIdcodeVCObjIdxByOEMVarHdl hands out its address,
    // so a caller can change it in place.
    uint16_t vc_obj_idx;
    void* oem_hdl;
};

// Only the handle takes part in the comparison, so a stack node with just oem_hdl filled in serves
// as a search key.
int HdlEqual(const void* elem, const void* key) {
    return static_cast<const qwrComputedVarNode*>(elem)->oem_hdl == static_cast<const qwrComputedVarNode*>(key)->oem_hdl;
}
// Must depend on the handle alone, as HdlEqual does, or equal keys would land in different
// buckets. The shift by 3 drops low bits that are zero in 8-byte aligned pointers, and the shift
// by 17 mixes in higher ones: 0x20008 gives 0x4001 ^ 0x1 = 0x4000.
unsigned HdlHash(const void* key, const sysHashStruct*) {
    const auto v = reinterpret_cast<uintptr_t>(static_cast<const qwrComputedVarNode*>(key)->oem_hdl);
    return static_cast<unsigned>((v >> 3) ^ (v >> 17));
}

// Keeps the low six bits, so a type byte with either of the top two bits set still compares equal
// to the plain constants: 0x71 (113) becomes 49.
uint8_t Kind(uint8_t type) { return type & 0x3F; }

bool IsDynamicDumpingType(uint8_t type) {
    return type == 42 || type == 46 || type == 47 || type == 52 || type == 53;
}

}  // namespace

// ---- the computed-var table ---------------------------------------------------------------

qwaxRC qwrRealObject::InitializeComputedVarHashAndPool() {
    if (obj_data20 == nullptr) return -1;
    // A repeated call succeeds without touching the table, so entries already added survive.
    if (obj_data20->computed_var_hs != nullptr) return 0;
    auto* hs = static_cast<sysHashStruct*>(
        qwrCalloc(1, sizeof(sysHashStruct), "qwrRealObject::InitializeComputedVarHashAndPool"));
    if (hs == nullptr || sysHashInit(hs, kComputedVarBuckets, 0, 0, HdlEqual, HdlHash,
                                     "qwrRealObject::InitializeComputedVarHashAndPool", nullptr) != 0) {
        qwrFree(hs);
        sysWarn("computed_var_hs: memory is exhausted.\n");
        return -3;
    }
    obj_data20->computed_var_pool = sysCreatePool("computed_var_pool", sizeof(qwrComputedVarNode));
    if (obj_data20->computed_var_pool == nullptr) {
        sysHashFree(hs);
        qwrFree(hs);
        sysWarn("computed_var_hs: memory is exhausted.\n");
        return -3;
    }
    // Published last, once both the table and the pool exist. After a failure computed_var_hs is
    // still null, so a later call starts again from the beginning.
    obj_data20->computed_var_hs = hs;
    return 0;
}

// The entries live in the pool and go with it, so any vc_obj_idx pointer obtained earlier dies
// here. Both members are set to null, which makes a second call harmless and makes adds and
// lookups answer -1 until the table is initialized again.
void qwrload::FreeComputedVarTable(qwrObjData20* od) {
    if (od == nullptr) return;
    if (od->computed_var_pool != nullptr) sysDestroyPool(od->computed_var_pool);
    od->computed_var_pool = nullptr;
    if (od->computed_var_hs != nullptr) {
        sysHashFree(od->computed_var_hs);
        qwrFree(od->computed_var_hs);
    }
    od->computed_var_hs = nullptr;
}

// Returns 0 both for a new handle and for one already present, and the first idcode wins: adding a
// handle with 5 and then with 9 leaves 5. Returns -1 when the table was not initialized and -3
// when the pool has no entry to give.
int qwrload::AddComputedVarHandle(qwrObjData20* od, void* oem_hdl, int idcode) {
    if (od == nullptr || od->computed_var_hs == nullptr || od->computed_var_pool == nullptr) return -1;
    qwrComputedVarNode probe{nullptr, 0, 0, oem_hdl};
    if (sysHashLookup(od->computed_var_hs, &probe) != nullptr) return 0;
    auto* n = static_cast<qwrComputedVarNode*>(sysGetPool(od->computed_var_pool));
    if (n == nullptr) {
        sysWarn("Memory resources are exhausted.\n");
        return -3;
    }
    *n = qwrComputedVarNode{nullptr, idcode, 0, oem_hdl};
    // The lookup above missed and remembered the bucket; nothing ran since.
    sysHashInsert(od->computed_var_hs, n);
    return 0;
}

void qwrRealObject::CleanUpComputedVarHashAndPool() { qwrload::FreeComputedVarTable(obj_data20); }

// Both outputs are reset before any check, so a failed call leaves 0 and null. Since 0 is also
// what a failure leaves in idcode, callers must test the return code. On success vc_obj_idx points
// into the table's own entry and is valid only until the table is freed.
qwaxRC qwrRealObject::GetVarIdcodeVCObjIdxByOEMVarHdl(void* oem_hdl, int& idcode, unsigned short*& vc_obj_idx) {
    idcode = 0;
    vc_obj_idx = nullptr;
    if (obj_data20 == nullptr || obj_data20->computed_var_hs == nullptr) return -1;
    qwrComputedVarNode probe{nullptr, 0, 0, oem_hdl};
    auto* n = static_cast<qwrComputedVarNode*>(sysHashFind(obj_data20->computed_var_hs, &probe));
    if (n == nullptr) return -1;
    idcode = n->idcode;
    vc_obj_idx = &n->vc_obj_idx;
    return 0;
}

qwaxRC qwrRealObject::GetVarIdcodeByOEMVarHdl(void* oem_hdl, int& idcode) {
    unsigned short* idx = nullptr;
    return GetVarIdcodeVCObjIdxByOEMVarHdl(oem_hdl, idcode, idx);
}

// ---- var information -------------------------------------------------------------------------

qwaxRC qwrRealObject::SetVarInfo(qwrVarInfo& info, qwrVar* var) {
    // The rejections here and for a null var come before the first write, so info keeps its old
    // contents when -1 is returned.
    if (Gen() != qwrFileGen::V2x) {
        qwrDisk::qwrDBGPrintf("SetVarInfo: Only support v2.x QWAX. Return!\n");
        return -1;
    }
    if (var == nullptr) return -1;
    // One array record for the process: the next call overwrites it.
    static qwrVarInfoMda mda{};
    info.var_type = qwrVarTypeByte(var);
    info.bytes_per_bit = static_cast<uint8_t>(var->inf & QWR_VAR_INF_BYTES_PER_BIT);
    info.lbitnum = static_cast<int16_t>(var->lbitnum);
    info.rbitnum = static_cast<int16_t>(var->rbitnum);
    info.byte_count = var->byte_count;
    // Length and pointer are kept consistent: without a descriptor the length is reported as 0,
    // whatever the var record holds.
    info.len_descriptor = var->descriptor != nullptr ? var->len_descriptor : 0;
    // The pointer is lent, not copied, so info must not be used after the var's descriptor is
    // gone.
    info.descriptor = reinterpret_cast<char*>(var->descriptor);
    // Cleared first, so that an info record reused from an array var does not keep pointing at the
    // shared array record.
    info.mda = nullptr;
    // extra_inf is untyped, and the cast below is valid only for array vars, so the type test has
    // to come before it.
    if (var->extra_inf != nullptr && qwrDisk::IsItMDAVar(info.var_type)) {
        const auto* rec = static_cast<const qwrMdaVarExtraInf*>(var->extra_inf);
        mda.dim = rec->dim;
        mda.packed_arr_begin_pos = rec->packed_arr_begin_pos;
        mda.left_idx_arr = rec->left_idx_arr;
        mda.right_idx_arr = rec->right_idx_arr;
        mda.init_val_a_bit = rec->init_val_a_bit;
        info.mda = &mda;
    }
    return 0;
}

// ---- var-kind predicates ---------------------------------------------------------------------

char qwrRealObject::qwrIsItPropVar(qwaxVarType type) {
    if (Gen() != qwrFileGen::V2x) return 0;
    return qwrDisk::IsItPropVar(static_cast<uint8_t>(type));
}

char qwrRealObject::qwrIsItPropVar(int idcode) {
    // Stricter than the overload taking a type: the file version must also be at least 23, because
    // the type is read from the var record found by idcode.
    if (Gen() != qwrFileGen::V2x || qwrDisk::GetVersion() < 23) return 0;
    // A negative idcode never reaches the lookup; it becomes a null var and is answered 0.
    const qwrVar* var = idcode < 0 ? nullptr : qwrDisk::GetVarPtrByVarIdcode(idcode);
    if (var == nullptr) return 0;
    const uint8_t k = Kind(qwrVarTypeByte(var));
    return k >= kVtPropFirst && k <= kVtPropLast ? 1 : 0;
}

// Judges the type value alone, with no check of the file generation, unlike the idcode overload.
char qwrRealObject::qwrIsItStreamVar(qwaxVarType type) { return Kind(static_cast<uint8_t>(type)) == kVtStream ? 1 : 0; }

char qwrRealObject::qwrIsItStreamVar(int idcode) {
    if (Gen() != qwrFileGen::V2x || qwrDisk::GetVersion() < 23 || idcode < 0) return 0;
    return qwrIsItStreamVar(qwrDisk::GetVarPtrByVarIdcode(idcode));
}

// Accepting null here lets the idcode overload pass its lookup result straight on, so an idcode
// without a var answers 0.
char qwrRealObject::qwrIsItStreamVar(qwrVar* var) {
    return var != nullptr && Kind(qwrVarTypeByte(var)) == kVtStream ? 1 : 0;
}

char qwrRealObject::qwrIsItCoverageVar(qwaxVarType type) {
    return Kind(static_cast<uint8_t>(type)) == kVtCoverage ? 1 : 0;
}

char qwrRealObject::qwrIsItCoverageVar(int idcode) {
    if (Gen() != qwrFileGen::V2x || qwrDisk::GetVersion() < 23 || idcode < 0) return 0;
    return qwrIsItCoverageVar(qwrDisk::GetVarPtrByVarIdcode(idcode));
}

char qwrRealObject::qwrIsItCoverageVar(qwrVar* var) {
    return var != nullptr && Kind(qwrVarTypeByte(var)) == kVtCoverage ? 1 : 0;
}

// Follows the same gate as the stream and coverage queries, and again leaves a missing var to the
// pointer overload.
char qwrRealObject::qwrIsItDynamicDumpingVar(int idcode) {
    if (Gen() != qwrFileGen::V2x || qwrDisk::GetVersion() < 23 || idcode < 0) return 0;
    return qwrIsItDynamicDumpingVar(qwrDisk::GetVarPtrByVarIdcode(idcode));
}

char qwrRealObject::qwrIsItDynamicDumpingVar(qwrVar* var) {
    return var != nullptr && IsDynamicDumpingType(qwrVarTypeByte(var)) ? 1 : 0;
}

char qwrRealObject::qwrIsItMdaVar(qwaxVarType type) {
    if (Gen() != qwrFileGen::V2x) return 0;
    return qwrDisk::IsItMDAVar(static_cast<uint8_t>(type));
}

// ---- FRD queries and the VHDL integer X value ----------------------------------------------------

namespace {

// Where the idcodes of virtual source i begin in the virtual numbering.
int32_t SourceIdcodeBase(const qwrRealObject* v, unsigned i) {
    // The cumulative arrays hold running totals, so the entry before i is where source i begins.
    // With totals 100 and 250, source 0 begins at 0, source 1 at 100 and source 2 at 250. The row
    // totals take precedence when there are any.
    if (i == 0) return 0;
    if (v->var_row_count != 0) return v->cum_var_rows[0][i - 1];
    return v->cum_max_var_idcode != nullptr ? v->cum_max_var_idcode[i - 1] : 0;
}

// The FRD idcode of a virtual idcode: switch files ask their last source;
// split files the source owning the idcode; stitch and streamlined files
// the first of the idcode's same-name sources that has one. A source's FRD
// idcode is raised into the virtual numbering. -1 for none.
int VrtlFRDIdcode(qwrRealObject* v, int idcode) {
    constexpr unsigned kSwitch = 1, kSplit = 2;
    if (v->vrtl_file_type == kSwitch) {
        qwrRealObject* last = v->sources[v->src_count - 1];
        // The idcode goes to the source unchanged and its answer comes back without a base added,
        // unlike the paths through viaSource.
        return last != nullptr ? last->qwrGetFDRIdcodeByVarId(idcode) : -1;
    }
    auto viaSource = [v](int vid) {
        qwrRealObject* src = nullptr;
        unsigned short idx = 0;
        int real = 0;
        if (v->GetRealObjInfoByVirtualVarIdcode(vid, src, idx, real) != 0 || src == nullptr) return -1;
        const int f = src->qwrGetFDRIdcodeByVarId(real);
        // The negative answer must be caught before the base is added: -1 + 100 would look like
        // the valid idcode 99. A found idcode 7 in a source based at 100 becomes 107.
        return f < 0 ? -1 : f + SourceIdcodeBase(v, idx);
    };
    if (v->vrtl_file_type == kSplit) return viaSource(idcode);
    int* group = nullptr;
    if (v->GetIdcodeArrFromVrtlStitchTableByIdcode(idcode, group) != 0 || group == nullptr) return -1;
    // The group ends at its first -1 or after src_count + 1 entries. Order matters, as the first
    // member with an FRD idcode decides, and 0 counts as found.
    for (unsigned i = 0; i <= v->src_count && group[i] != -1; ++i)
        if (const int f = viaSource(group[i]); f >= 0) return f;
    return -1;
}

}  // namespace

char qwrRealObject::qwrIdcodeHasFRD(int idcode) {
    if (IsVrtl()) return VrtlFRDIdcode(this, idcode) >= 0 ? 1 : 0;
    return Gen() == qwrFileGen::V2x ? qwrDisk::DoesIdcodeHasFRD(idcode) : 0;
}

int qwrRealObject::qwrGetFDRIdcodeByVarId(int idcode) {
    if (IsVrtl()) return VrtlFRDIdcode(this, idcode);
    return Gen() == qwrFileGen::V2x ? qwrDisk::GetFDRIdcodeByVarId(idcode) : -1;
}

qwaxRC qwrRealObject::qwrGetVHDLIntegerXValue(int& value) {
    if (IsVrtl()) {
        bool have = false;
        int kept = 0;
        // Sources that are null or return nonzero are skipped. value is written only at the first
        // success, so it stays untouched when the result is -1.
        for (unsigned i = 0; i < src_count; ++i) {
            int v = 0;
            if (sources[i] == nullptr || sources[i]->qwrGetVHDLIntegerXValue(v) != 0) continue;
            if (!have) {
                have = true;
                kept = v;
                value = v;
            } else if (v != kept) {
                sysWarn("Got more than one xprop value, the 1st x value: %d is referenced.\n", kept);
                break;
            }
        }
        return have ? 0 : -1;
    }
    // This file format carries no VHDL integer X value in its header.
    return -1;
}

// ---- switches ------------------------------------------------------------------------------------

qwaxRC qwrRealObject::qwrDisableBusCompress() {
    // A virtual file passes the switch to its sources first and then goes on to its own check. The
    // sources' results are dropped, and the call returns 0 on every path.
    if (IsVrtl()) {
        for (unsigned i = 0; i < src_count; ++i)
            if (sources[i] != nullptr) sources[i]->qwrDisableBusCompress();
    }
    if (Gen() != qwrFileGen::V2x) return 0;
    if (data20 != nullptr) data20->state |= QWR_D20_STATE_BUS_COMPRESS_OFF;
    return 0;
}

qwaxRC qwrRealObject::qwrFreeNavDB() {
    switch (Gen()) {
        case qwrFileGen::V2x:
            break;
        case qwrFileGen::V1x:
            sysWarn("NavDB is not supported because the QWAX version is prior to v2.3.\n");
            return -1;
        default:
            sysWarn("Magic num confused in qwrFreeNavDB().\n");
            return -1;
    }
    if (data20 == nullptr) return -1;
    if (qwrDisk::GetVersion() < 23) {
        sysWarn("NavDB is not supported because the QWAX version is prior to v2.3.\n");
        return -1;
    }
    // An overwritten file is refused before anything is unloaded or any flag changes.
    if (qwrDisk::IsLoadFileOverwritten()) return -1;
    // The flag is up only while qwrUnloadSignals runs. Keep the result in rc rather than returning
    // early, or the flag would stay set.
    data20->free_nav_db_running = 1;
    const qwaxRC rc = qwrUnloadSignals();
    data20->free_nav_db_running = 0;
    // Cleared whatever rc says, so a failed unload also leaves the database marked as not loaded.
    data20->svc.nav_db_loaded_once = 0;
    return rc;
}
