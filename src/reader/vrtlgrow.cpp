// Growth of a stitch object's idcode maps while its sources are still
// written. The one-dimensional running sums become row 0 of a table; every
// growth adds a row: vars a source gained get virtual idcodes after all
// those known before, and map back to real idcodes after the source's
// previous maximum. Sums are taken in 64 bits and stay below 0x7FFFFFFD.
#include <cstdint>
#include <cstring>

#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "load/vrtlstate.h"
#include "reader/vrtl.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

constexpr int64_t kMaxVrtlIdcode = 0x7FFFFFFD;
constexpr const char* kTag = "qwrRealObject::__Init2DArrayTablesToNumOfRowPlusOne";

// Adds one row to a pair of row tables (cumulative, snapshot). At the first
// growth the one-dimensional array becomes cumulative row 0 and snapshot
// row 0 holds each source's own maximum (base: the predefined top the
// first source's sum starts from). false after the message, nothing changed.
template <class T>
bool AddRow(T*& flat, T**& cum, T**& snap, uint32_t& rows, unsigned n, int64_t base, const char* cumName) {
    const uint32_t have = rows != 0 ? rows : 1;
    auto** newCum = static_cast<T**>(qwrCalloc(have + 1, sizeof(T*), kTag));
    auto** newSnap = static_cast<T**>(qwrCalloc(have + 1, sizeof(T*), kTag));
    T* cumRow = static_cast<T*>(qwrCalloc(n, sizeof(T), kTag));
    T* snapRow = static_cast<T*>(qwrCalloc(n, sizeof(T), kTag));
    T* snap0 = rows == 0 ? static_cast<T*>(qwrCalloc(n, sizeof(T), kTag)) : nullptr;
    const char* failed = nullptr;
    if (newCum == nullptr || newSnap == nullptr || (rows == 0 && snap0 == nullptr)) failed = "Memory got exhausted.\n";
    else if (snapRow == nullptr) failed = "Memory got exhausted: temp_2d_array[max_row_idx], for vf_max_var_idcode_2d_arary.\n";
    else if (cumRow == nullptr) failed = cumName;
    if (failed != nullptr) {
        sysWarn("%s", failed);
        for (void* p : {static_cast<void*>(newCum), static_cast<void*>(newSnap), static_cast<void*>(cumRow),
                        static_cast<void*>(snapRow), static_cast<void*>(snap0)})
            qwrFree(p);
        return false;
    }
    if (rows == 0) {
        newCum[0] = flat;
        for (unsigned i = 0; i < n; ++i)
            snap0[i] = static_cast<T>(i == 0 ? flat[0] : static_cast<int64_t>(flat[i]) - flat[i - 1] + base);
        newSnap[0] = snap0;
        flat = nullptr;
    } else {
        std::memcpy(newCum, cum, rows * sizeof(T*));
        std::memcpy(newSnap, snap, rows * sizeof(T*));
    }
    newCum[have] = cumRow;
    newSnap[have] = snapRow;
    qwrFree(cum);
    qwrFree(snap);
    cum = newCum;
    snap = newSnap;
    rows = have + 1;
    return true;
}

// Takes the newest row off again (a failed build): the tables keep their
// earlier rows; back to one row, the maps are one-dimensional again.
template <class T>
void DropRow(T*& flat, T**& cum, T**& snap, uint32_t& rows) {
    if (rows < 2) return;
    --rows;
    qwrFree(cum[rows]);
    qwrFree(snap[rows]);
    cum[rows] = nullptr;
    snap[rows] = nullptr;
    if (rows == 1) {
        flat = cum[0];
        qwrFree(snap[0]);
        qwrFree(cum);
        qwrFree(snap);
        cum = snap = nullptr;
        rows = 0;
    }
}

// Fills the newest row from the sources' maxima: false when a source shrank
// or the sum leaves the range.
template <class T, class MaxOf>
bool BuildRow(qwrRealObject* v, T** cum, T** snap, uint32_t rows, int64_t limit, MaxOf maxOf) {
    const unsigned n = v->src_count;
    const uint32_t r = rows - 1;
    int64_t sum = cum[r - 1][n - 1];
    for (unsigned i = 0; i < n; ++i) {
        const int64_t now = maxOf(v->sources[i]);
        const int64_t before = snap[r - 1][i];
        if (now < before) return false;
        sum += now - before;
        if (sum > limit) return false;
        snap[r][i] = static_cast<T>(now);
        cum[r][i] = static_cast<T>(sum);
    }
    return true;
}

int64_t VarMax(qwrRealObject* s) { return s->qwrDisk::GetMaxVarIdcode(); }
int64_t DTMax(qwrRealObject* s) {
    const int64_t m = s->data20 != nullptr ? s->data20->flush_hdr.max_dt_idcode : 0;
    return m < 511 ? 511 : m;
}

}  // namespace

qwaxRC qwrRealObject::__Init2DArrayTablesToNumOfRowPlusOne() {
    if (!IsVrtl() || (var_row_count == 0 && cum_max_var_idcode == nullptr)) return -1;
    return AddRow(cum_max_var_idcode, cum_var_rows, src_var_rows, var_row_count, src_count, 0,
                  "Memory got exhausted: temp_2d_array[max_row_idx], for vf_file_accru_2d_array.\n")
               ? 0
               : -1;
}

qwaxRC qwrRealObject::__InitDTID2DArrayTablesToNumOfRowPlusOne() {
    if (!IsVrtl() || (dt_row_count == 0 && cum_max_dt_idcode == nullptr)) return -1;
    return AddRow(cum_max_dt_idcode, cum_dt_rows, src_dt_rows, dt_row_count, src_count, 511,
                  "Memory got exhausted: temp_2d_array[max_row_idx], for vf_dt_file_accru_2d_array.\n")
               ? 0
               : -1;
}

qwaxRC qwrRealObject::__Build2DArrayTablesForVFAutoUpdate() {
    if (var_row_count < 2) return -1;
    return BuildRow(this, cum_var_rows, src_var_rows, var_row_count, kMaxVrtlIdcode, VarMax) ? 0 : -1;
}

qwaxRC qwrRealObject::__BuildDTID2DArrayTablesForVFAutoUpdate() {
    if (dt_row_count < 2) return -1;
    return BuildRow(this, cum_dt_rows, src_dt_rows, dt_row_count, 0xFFFF, DTMax) ? 0 : -1;
}

qwaxRC qwrRealObject::__EnlargeIdcodeToKeyMapArrToTotalUpdatedVarAmount() {
    if (var_row_count < 2 || idcode_key_map == nullptr) return -1;
    const unsigned n = src_count;
    const size_t total = static_cast<size_t>(cum_var_rows[var_row_count - 1][n - 1]) + 1;
    const size_t kept = static_cast<size_t>(cum_var_rows[var_row_count - 2][n - 1]) + 1;
    auto* map = static_cast<int32_t*>(qwrCalloc(total, sizeof(int32_t), "qwrObject::VrtlCreateReaderObj"));
    if (map == nullptr) {
        sysWarn("idcode_to_key_map_arr: memory is exhausted.\n");
        return -1;
    }
    std::memcpy(map, idcode_key_map, kept * sizeof(int32_t));
    qwrFree(idcode_key_map);
    idcode_key_map = map;
    return 0;
}

qwaxRC qwrRealObject::__UpdateIdcodeToGapMapArrToTotalUpdatedVarAmount() {
    if (!IsVrtl() || vrtl_file_type != 3) return -1;
    const size_t total = static_cast<size_t>(qwrVrtlHighestIdcode(this)) + 1;
    const size_t kept =
        var_row_count >= 2 && idcode_gap_map != nullptr
            ? static_cast<size_t>(cum_var_rows[var_row_count - 2][src_count - 1]) + 1
            : 0;
    auto* map = static_cast<int32_t*>(qwrCalloc(total, sizeof(int32_t), "qwrObject::VrtlCreateReaderObj"));
    if (map == nullptr) {
        sysWarn("idcode_to_key_map_arr: memory is exhausted.\n");
        return -1;
    }
    if (kept != 0) std::memcpy(map, idcode_gap_map, (kept < total ? kept : total) * sizeof(int32_t));
    map[0] = 0;
    qwrFree(idcode_gap_map);
    idcode_gap_map = map;
    // The file gaps again, from the sources' times now.
    if (file_gap_pool != nullptr) sysDestroyPool(file_gap_pool);
    if (file_gap_hash != nullptr) sysHashDestroy(file_gap_hash);
    if (file_gap_region != nullptr) sysVmClose(file_gap_region);
    file_gap_pool = nullptr;
    file_gap_hash = nullptr;
    file_gap_region = nullptr;
    return qwrVrtlMakeFileGapTable(this) == 0 ? 0 : -1;
}

qwaxRC qwrRealObject::__VFAutoUpdateVarMatrix() {
    if (__Init2DArrayTablesToNumOfRowPlusOne() != 0) {
        sysWarn("Failed in __Init2DArrayTablesToNumOfRowPlusOne.\n");
        return -1;
    }
    if (__Build2DArrayTablesForVFAutoUpdate() != 0) {
        DropRow(cum_max_var_idcode, cum_var_rows, src_var_rows, var_row_count);
        sysWarn("Failed in __Build2DArray.\n");
        return -1;
    }
    if (__EnlargeIdcodeToKeyMapArrToTotalUpdatedVarAmount() != 0) {
        DropRow(cum_max_var_idcode, cum_var_rows, src_var_rows, var_row_count);
        sysWarn("Failed in __EnlargeIdcodeToKeyMapArrToTotalUpdatedVarAmount.\n");
        return -1;
    }
    if (__UpdateIdcodeToGapMapArrToTotalUpdatedVarAmount() != 0) {
        sysWarn("Failed in __EnlargeIdcodeToGapMapArrToTotalUpdatedVarAmount.\n");
        return -1;
    }
    return 0;
}

qwaxRC qwrRealObject::__VFAutoUpdateDTIDMatrix() {
    if (__InitDTID2DArrayTablesToNumOfRowPlusOne() != 0) {
        sysWarn("Failed in __InitDTID2DArrayTablesToNumOfRowPlusOne.\n");
        return -1;
    }
    if (__BuildDTID2DArrayTablesForVFAutoUpdate() != 0) {
        DropRow(cum_max_dt_idcode, cum_dt_rows, src_dt_rows, dt_row_count);
        sysWarn("Failed in __BuildDTID2DArray.\n");
        return -1;
    }
    return 0;
}
