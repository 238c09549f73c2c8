// Per-file services of the reader data beside the header parts: the
// companion files of a file still being written, the value-change count
// table, the value-change container chosen for the file, the maps kept
// beside the reader data, the value-memory regions and small per-file flags;
// and the 64-bit time-tag operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file/qwrVar.h"
#include "qwaxTypes.h"
#include "qwrDraw.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/pool.h"
#include "sys/uint2.h"

struct qwCmpObj;
struct qwrIVCContainer;
struct qwrVar;

// ---- companion files ---------------------------------------------------------------
// A file still being written keeps its growing lists in companion files named
// by the data file's path followed by a suffix. From writer checkpoint 8 on
// each starts with the data file's birth time as the fixed part stores it.
enum qwaxTemporalFileType : int {
    QWAX_TMP_LOCK = 0,            // the lock file: no birth-time prefix
    QWAX_TMP_TLIST = 1,
    QWAX_TMP_SLIST = 2,
    QWAX_TMP_CHAIN = 3,
    QWAX_TMP_STR = 4,
    QWAX_TMP_RLIST = 5,
    QWAX_TMP_VCC = 6,
    QWAX_TMP_SINF = 7,
    QWAX_TMP_DUMPINF = 8,
    QWAX_TMP_XLIST = 12,
    QWAX_TMP_CHAIN_V = 13,
    QWAX_TMP_OLIST = 14,
    QWAX_TMP_QLIST = 15,
    QWAX_TMP_EVENT_TREE = 16,
    QWAX_TMP_FIELD = 17,
    QWAX_TMP_EVENT_VC_DATA = 18,
    QWAX_TMP_EVENT_DATA_OFF = 19,
    QWAX_TMP_VCC_DELTA = 20,
    QWAX_TMP_CALL_STACK = 21,
    QWAX_TMP_CALL_STACK_DATA = 22,
    QWAX_TMP_FRDLIST = 23,
    QWAX_TMP_TLMLIST = 24,
    QWAX_TMP_PIDAT = 25,
    QWAX_TMP_PODAT = 26,
    QWAX_TMP_NETWK = 27,          // kept open and committed, never reopened
    QWAX_TMP_STREAM_DELTA = 28,
    QWAX_TMP_ALIAS = 29,
    QWAX_TMP_UNFINISH_EVENT_DATA = 30,
    QWAX_TMP_REASON_CODE = 31,
    QWAX_TMP_PROP_STAT = 32,
    QWAX_TMP_P2S = 33,
    QWAX_TMP_RELAY_POINT = 34,
    QWAX_TMP_VHDL = 38,           // kept open and committed, never reopened
};
constexpr int QWAX_TMP_FILE_TYPE_COUNT = 39;  // descriptor slots, indexed by type

// The suffix of a companion-file type (".lock" for type 0), or null for a
// type without one (9-11, 35-37, above 38).
const char* qwaxTemporalFileSuffix(int type);
// The size of an open file, its position left where it was; -1 on failure.
int64_t qwrFdSize(int fd);

// ---- maps beside the reader data ------------------------------------------------------
// A record of the split-var map: one per (key, range); the key is a var
// idcode or a var record (flag bit 1). The traversal fills what follows the
// key.
constexpr uint32_t QWR_VAR_MAP_KEY_IS_VAR = 0x2;
struct qwrVarMap {
    union {
        int idcode;
        qwrVar* var;
    } key;
    uint32_t range_offset;  // the range's first word
    uint32_t range_size;    // the range's second word
    uint32_t size;          // the second word again
    uint32_t flags;         // QWR_VAR_MAP_KEY_IS_VAR
    qwrPKVar member;        // the member record handed out for the key
};

// Element of the split-var map's hash (pool "var_map_pool"). The lookup key
// is the leading part up to the link.
struct qwrVarMapEntry {
    uint32_t kind;      // 0 idcode, 1 var record
    uint32_t offset;    // range
    uint32_t size;
    uint32_t pad;
    uint64_t key;       // the idcode or the record's address
    void* link;
    qwrVarMap* map;
};

// Element of the re-read idcode map (pool "RereadIdcodeMapPool") and of the
// event-owner set (pool "TransactionOwnerHash"): one idcode.
struct qwrIdcodeElem {
    int idcode;
    void* link;
};

// Entry of the re-read map (pool "RereadIdcodeMapPool"): a master var's
// idcode and the list of the idcodes dumped again under its name (its
// slaves), newest first. The list nodes are tagged allocations.
struct qwrRereadSlave {
    qwrRereadSlave* next;
    int idcode;
};
struct qwrRereadElem {
    int idcode;  // leading fields as in qwrIdcodeElem: the same hash and key test
    void* link;
    qwrRereadSlave* slaves;
};
static_assert(offsetof(qwrRereadElem, link) == offsetof(qwrIdcodeElem, link), "a re-read entry leads like an idcode entry");

// ---- value-memory regions ---------------------------------------------------------------
enum qwaxVmType : int {
    qwaxVM_value_change = 0,      // "ValueChangeVM"
    qwaxVM_dynamic = 1,           // "DynamicValueChangeVM"
    qwaxVM_secondary = 3,         // "SecondaryValueChangeVM"
};
constexpr unsigned QWR_VM_ARRAY_SLOTS = 64;

// ---- the per-file state -----------------------------------------------------------------
// The per-file work buffer (qwrFileServices::large_buf): whole pages through
// qwrPagesAlloc, so that a file opened after another one closed takes the
// same pages again; given back with qwrPagesFree of this size.
constexpr size_t QWR_LARGE_BUF_SIZE = size_t{2} << 20;

// Everything here is released by the destructor as well (release may run
// twice: every step nulls what it frees). Descriptors 0 to 2 are never
// closed.
struct qwrFileServices {
    qwrFileServices();
    ~qwrFileServices();
    qwrFileServices(const qwrFileServices&) = delete;
    qwrFileServices& operator=(const qwrFileServices&) = delete;

    // Companion descriptors by type; -1 while closed.
    int tmp_fd[QWAX_TMP_FILE_TYPE_COUNT];

    // The value-change count table: counts of idcodes 0 .. vc_count_len - 1;
    // it answers for idcodes 0 .. vc_count_max (the idcodes beyond what a
    // file still being written has counted read as 0).
    uint64_t* vc_count = nullptr;
    uint64_t vc_count_len = 0;
    uint64_t vc_count_max = 0;
    uint8_t vc_count_loaded = 0;
    char* large_buf = nullptr;     // the work buffer of QWR_LARGE_BUF_SIZE bytes (kept pages)
    qwCmpObj* vcc_cmp = nullptr;   // decompression object of the packed table while it is read

    // Copy of the support information's dumper version text.
    char* dumper_version = nullptr;

    // The value-change container table chosen at open and its kind (0 AVL,
    // 1 flexible).
    const qwrIVCContainer* vc_container = nullptr;
    uint8_t vc_container_type = 0;

    // Maps, created on first need.
    sysPool* var_map_pool = nullptr;
    sysHashStruct var_map_hash{};
    sysPool* reread_pool = nullptr;
    sysHashStruct reread_hash{};  // qwrRereadElem by master idcode
    uint32_t reread_pairs = 0;    // (master, slave) pairs listed in it
    sysPool* event_owner_pool = nullptr;
    sysHashStruct event_owner_hash{};

    // Flags and small values.
    uint8_t load_signal_array_full_range = 0;
    uint8_t use_new_prop_val = 0;
    uint8_t has_glitch = 0;
    uint8_t load_nav_db_only_once = 0;
    uint8_t effective_mda_addr_only = 0;
    uint8_t nav_db_loaded_once = 0;
    uint8_t convert_var_name = 0;  // the hierarchy reader turns convert_from into convert_to in var names
    char convert_from = 0;
    char convert_to = 0;
    uint32_t max_str_vc_len = 0;
    uint32_t load_from_session = 0;  // first session of a session-range load
    void* reader_obj = nullptr;      // the owning reader object

    // Compressed time ranges and their totals.
    qwrCmpTimeRange* cmp_ranges = nullptr;
    uint32_t cmp_range_count = 0;
    uint32_t cmp_range_room = 0;
    qwaxXTag cmp_total_time{0, 0};
    uint32_t cmp_total_pixels = 0;

    // Value-memory regions: the region array and the slot of each kind.
    _vmalloc_s* vm_array[QWR_VM_ARRAY_SLOTS] = {};
    uint8_t vm_count = 0;
    int16_t vm_slot_of_kind[4];  // by qwaxVmType; -1 none

    // Releases everything above (descriptors closed, tables freed).
    void Release();
    void ReleaseVCCount();
    void ReleaseMaps();

    // The re-read map entry of a master idcode, or null (no map, no entry).
    qwrRereadElem* RereadEntry(int idcode);
    // Calls f(entry) for every entry of the re-read map.
    template <class F>
    void ForEachRereadEntry(F f) {
        if (reread_hash.buckets == nullptr) return;
        for (int b = 0; b < reread_hash.nBuckets; ++b)
            for (void* e = reread_hash.buckets[b]; e != nullptr;) {
                auto* r = static_cast<qwrRereadElem*>(e);
                e = r->link;
                f(r);
            }
    }
};

// ---- time tags ------------------------------------------------------------------------------
// out = a + b on {H, L} pairs, the carry of L going into H.
inline void AddXTag(const qwaxXTag& a, const qwaxXTag& b, qwaxXTag& out) {
    out = qwaxXTagFromU64(qwaxXTagToU64(a) + qwaxXTagToU64(b));
}
// -1, 0 or 1: H first, then L, both unsigned.
inline int CompareXTag(const qwaxXTag& a, const qwaxXTag& b) {
    const uint64_t x = qwaxXTagToU64(a), y = qwaxXTagToU64(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}
