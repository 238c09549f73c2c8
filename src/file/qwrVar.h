// qwrVar: the in-memory record of one var of a 2.x file.
//
// The var storage (file/varstore.h) keeps one record per idcode; further
// records that stand for no idcode come from the reader data's pool of var
// records. The hierarchy reader fills a record from the var's tree record,
// loading and decoding hang value-change runs and the navigation container on
// it, traversal counts its users.
//
// A record stands for the idcode in its idcode field. Storage is zero-filled
// when it is obtained, so an untouched record reads as idcode 0; a record
// whose idcode field differs from the idcode asked for is initialised from
// the idcode's holder first (qwrDisk::InitVarPtr).
#pragma once

#include <cstdint>

struct qwrVCMemHdr;

struct qwrVar {
    qwrVCMemHdr* head_vc_mem_list;  // first run of decoded value changes
    qwrVCMemHdr* tail_vc_mem_list;  // last run
    void* vc_container;             // the var's value-change container (navigation database)
    uint32_t load_state[2];         // loading state, kept by the loaders and decoders
    uint8_t* descriptor;            // copy of the tree record's descriptor; null when none
    uint32_t len_descriptor;        // descriptor length
    uint32_t byte_count;            // bytes of one value: (|lbitnum - rbitnum| + 1) << bytes-per-bit code
    int32_t lbitnum;
    int32_t rbitnum;
    uint32_t inf;                   // QWR_VAR_INF_* below
    uint32_t inf2;                  // QWR_VAR_INF2_* below
    uint32_t ref_count;             // users of the var's value changes
    void* trvs_list;                // open traversal handles
    uint32_t fill_state[2];         // 1 and 0 once the record has been filled from a tree record
    int32_t idcode;                 // the idcode the record stands for (low 32 bits)
    void* extra_inf;                // the var's extra information by var type
    // Kept for the value-change memory and loading:
    struct qwrMinMaxAnalogValRec* min_max_rec;  // the client's minimum/maximum record of an analog signal, or null
    double real_min;                // cached real-value range; 456789123.0 / -456789123.0 mean empty
    double real_max;
    int32_t top_idcode;             // the top var's idcode in a packed member's record, else 0
    // The idcode whose loaded value changes this var shares (0: none). A var
    // whose value changes others share holds its own idcode: it owns them.
    int32_t equiv_idcode;
};

static_assert(sizeof(void*) != 8 || sizeof(qwrVar) == 136, "64-bit var record: fields in order, pointers full width");

// ---- bits of inf -----------------------------------------------------------------
constexpr uint32_t QWR_VAR_INF_BYTES_PER_BIT = 0x000000FFu;    // bits 0-7: the bytes-per-bit code
constexpr uint32_t QWR_VAR_INF_TYPE = 0x0000FF00u;             // bits 8-15: the var type byte
constexpr unsigned QWR_VAR_INF_TYPE_SHIFT = 8;
constexpr uint32_t QWR_VAR_INF_FILTER_GLITCH = 1u << 24;       // glitch value changes are dropped
constexpr uint32_t QWR_VAR_INF_LOADED_BY_SESSION = 1u << 25;   // loaded by session
constexpr uint32_t QWR_VAR_INF_STD_LOGIC = 1u << 26;           // the data type is a user-defined std_logic
constexpr uint32_t QWR_VAR_INF_LOADED = 1u << 27;              // the var's signal is loaded
constexpr uint32_t QWR_VAR_INF_PACKED = 1u << 28;              // values kept four bit values to a byte
constexpr uint32_t QWR_VAR_INF_HAS_GLITCH = 1u << 29;          // the var has glitches (holder flag bit 0)
constexpr uint32_t QWR_VAR_INF_HAS_X = 1u << 30;               // the var has x values (holder flag bit 1)
constexpr uint32_t QWR_VAR_INF_DT_35_38 = 1u << 31;            // data type 35-38 in file types 6 and 7

// ---- bits of inf2 ----------------------------------------------------------------
constexpr uint32_t QWR_VAR_INF2_DUMMY = 1u << 0;               // dummy var
constexpr uint32_t QWR_VAR_INF2_HOLDER_FLAG = 1u << 1;         // holder flag bit 2, or asked for by the caller
constexpr uint32_t QWR_VAR_INF2_NO_IDCODE = 1u << 4;           // a record bound to no idcode
constexpr uint32_t QWR_VAR_INF2_DT_IDCODE = 0x1FFFE000u;       // bits 13-28: the data-type idcode
constexpr unsigned QWR_VAR_INF2_DT_IDCODE_SHIFT = 13;
constexpr uint32_t QWR_VAR_INF2_MASK2_FLAG = 1u << 31;         // the tree record's mask-2 flag
constexpr uint32_t QWR_VAR_INF2_VCD_INTEGER = 1u << 30;        // a VCD conversion writes its values as 32-bit integers
constexpr uint32_t QWR_VAR_INF2_REREAD_MASTER = 1u << 29;      // the chains of re-read slaves are read into its container

// The loaded session range of load on demand by session, kept in the two
// loading-state words: the lowest session, and the highest + 1 (0: none
// loaded, the state of a fresh record and of an unloaded var).
inline bool qwrVarLoadedSessions(const qwrVar* v, uint32_t& lo, uint32_t& hi) {
    if (v->load_state[1] == 0) return false;
    lo = v->load_state[0];
    hi = v->load_state[1] - 1;
    return true;
}
inline void qwrVarSetLoadedSessions(qwrVar* v, uint32_t lo, uint32_t hi) {
    v->load_state[0] = lo;
    v->load_state[1] = hi + 1;
}
inline void qwrVarForgetLoadedSessions(qwrVar* v) { v->load_state[0] = v->load_state[1] = 0; }

// The data-type idcode of a record.
inline uint16_t qwrVarDTIdcode(const qwrVar* v) {
    return static_cast<uint16_t>((v->inf2 & QWR_VAR_INF2_DT_IDCODE) >> QWR_VAR_INF2_DT_IDCODE_SHIFT);
}
// The var type byte of a record.
inline uint8_t qwrVarTypeByte(const qwrVar* v) {
    return static_cast<uint8_t>((v->inf & QWR_VAR_INF_TYPE) >> QWR_VAR_INF_TYPE_SHIFT);
}

// ---- members of packed vars -------------------------------------------------------
// A member (split) var: a range of bits of a top var with value changes of
// its own, cut by the reader from the top var's value changes. The var part
// comes first, so a member is walked, loaded and unloaded as a var; its
// top_idcode names the top var (0 for a member of a reader-made var, whose
// record top_var names).
constexpr uint32_t QWR_PKVAR_GENERATED = 1u << 0;    // value changes generated for the whole file
constexpr uint32_t QWR_PKVAR_DYNAMIC_TOP = 1u << 1;  // member of a reader-made (dynamic) var
constexpr uint32_t QWR_PKVAR_HDL_OWNED = 1u << 2;    // made for one handle: freed with it
struct qwrPKVar {
    qwrVar var;                 // the member's own var record
    qwrVar* top_var;            // the top var of a member of a dynamic var
    uint32_t offset;            // first bit (one byte per bit of the top value)
    uint32_t size;              // bits
    uint32_t flags;             // QWR_PKVAR_*
    uint16_t src_count;         // virtual objects: entries of the arrays below (0: none)
    qwrPKVar* src_members;      // virtual objects: one member record per source
    void** src_objs;            // virtual objects: the source object of each entry
    qwrPKVar* next_owned;       // the object's list of handle-owned members
};
