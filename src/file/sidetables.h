// The side tables of a 2.x file: small tables keyed by var idcode (or by
// session) that the open, the synchronisation of a growing file or the
// first call that needs them read into the per-file reader data.
//
//   x-list (per-session delta times) ..... file/xlist.cpp
//   property statistics .................. file/propstat.cpp
//   dynamic tags ......................... file/dynatag.cpp
//   object list .......................... file/olist.cpp (chain-V list: tree/chainv.cpp)
//   queues, associative arrays ........... file/qlist.cpp
//   FRD and TLM lists .................... file/frdtlm.cpp
//   stream delta times, reason codes ..... file/streamdelta.cpp
//   compressed side-data block streams ... file/sidestream.cpp
//
// Every reader checks each count and size it takes from the file against the
// bytes that are really there before it sizes an allocation from it, and
// decodes records through bounded cursors: a damaged table fails its read
// (-1) and never makes the reader leave a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qwaxTypes.h"
#include "qwrSideTables.h"
#include "file/pooledhash.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/pool.h"

// ---- idcode tables ------------------------------------------------------------------------
//
// A named pool of fixed-size entries and a chained hash of 2048 buckets
// (load factor 2) keyed by the entry's var idcode: bucket = idcode &
// (buckets - 1). Elem has an int `idcode` and a `void* link`.
constexpr int QWR_SIDE_FOUND = 107;     // an entry of the idcode was there
constexpr int QWR_SIDE_CREATED = 108;   // a new entry was made
constexpr int QWR_SIDE_NO_ENTRY = 109;  // no entry could be made

template <class Elem>
struct qwrIdcodeKey {
    static bool Equal(const Elem& a, const Elem& b) { return a.idcode == b.idcode; }
    static unsigned Hash(const Elem& k) { return static_cast<unsigned>(k.idcode); }
};

template <class Elem>
struct qwrIdcodeTable : qwrPooledHash<Elem, qwrIdcodeKey<Elem>> {
    using Base = qwrPooledHash<Elem, qwrIdcodeKey<Elem>>;

    // Makes the pool and the hash once: 0, or -3 (nothing is left made).
    int Make(const char* poolName, const char* tag) { return Base::Make(poolName, tag, 2048, 2); }
    Elem* Find(int idcode) const {
        Elem key{};
        key.idcode = idcode;
        return Base::Find(key);
    }
    // QWR_SIDE_FOUND with *out the entry; QWR_SIDE_CREATED with *out a new
    // zeroed entry of the idcode, linked in; QWR_SIDE_NO_ENTRY (*out null).
    int ProbeAndCreate(int idcode, Elem** out) {
        Elem key{};
        key.idcode = idcode;
        bool created = false;
        *out = Base::Probe(key, &created);
        if (*out == nullptr) return QWR_SIDE_NO_ENTRY;
        return created ? QWR_SIDE_CREATED : QWR_SIDE_FOUND;
    }
};

// ---- entries ------------------------------------------------------------------------------

// One row of the x-list: the delta times of one session, count elements of
// width bytes each (4: u32; 8: u32 high word then u32 low word; host order).
struct qwrXListRow {
    unsigned char* elems = nullptr;
    uint32_t count = 0;
    uint8_t width = 0;
};

struct qwrPropStatElem {
    void* link;
    int idcode;
    uint32_t successCount, failureCount, vacuousCount, incompleteCount;
    uint32_t onCount, offCount, killCount;
    qwaxXTag beginTime, endTime;
};

struct qwrObjectVarElem {
    void* link;
    int idcode;          // the object var
    int begin_idcode;    // the first var of its members
    uint16_t class_dt_idcode;
};

struct qwrQueueElem {
    void* link;
    int idcode;
    uint32_t count;
    int* members;        // count idcodes; null when count is 0
};

struct qwrAssocArrayElem {
    void* link;
    int idcode;
    uint32_t count;
    qwaxIndexValue* pairs;  // count pairs; null when count is 0
};

// The largest member count seen per data type, in first-seen order.
struct qwrDTElemCount {
    qwrDTElemCount* next;
    int dt_idcode;
    uint32_t count;
};

struct qwrFrdElem {
    void* link;
    int idcode;
    int frd_idcode;
};

struct qwaxTLMFIFOData {
    int idcode;          // the FIFO var
    uint32_t count;      // its current entries
    uint32_t capacity;   // of members
    int* members;        // entry var idcodes (owned by the table)
    void* link;
};

struct qwaxStreamDeltaTimeElem {
    void* link;
    int idcode;
    uint32_t H;          // the largest delta time of the stream's events
    uint32_t L;
};

struct qwaxReasonCodeElem {
    void* link;
    int idcode;
    uint32_t count;
    int* codes;          // string-value indices, -1 for none
    char** texts;        // one per code, filled by the reason-code queries
    char** descriptions; // made by those queries
};

// ---- the per-file state -------------------------------------------------------------------

// Dynamic tags: the map (tag count, bytes per var, presence per tag, the tag
// at each (byte, bit)) and the tag bytes of every var.
struct qwrDynaTagState {
    uint8_t* map_hdr = nullptr;    // the 12 header bytes, tag count and bytes per var in host order
    int32_t tag_count = 0;
    uint16_t bytes_per_var = 0;
    uint8_t* presence = nullptr;   // tag_count bytes (at least one)
    int* locations = nullptr;      // bytes_per_var rows of 8: tag number or -1
    uint8_t* tag_bytes = nullptr;  // var idcode v at (v - 1) * bytes_per_var
    uint64_t tag_bytes_size = 0;

    void ReleaseMap();
    void ReleaseTagBytes();
};

struct qwrSideTables {
    qwrSideTables() = default;
    ~qwrSideTables() { Release(); }
    qwrSideTables(const qwrSideTables&) = delete;
    qwrSideTables& operator=(const qwrSideTables&) = delete;

    // X-list: one row per session, built for xlist_sessions sessions.
    qwrXListRow* xlist = nullptr;
    uint32_t xlist_rows = 0;
    uint32_t xlist_sessions = 0;

    // Property statistics.
    qwrIdcodeTable<qwrPropStatElem> prop_stat;
    uint8_t has_prop_stat = 0;
    uint32_t prop_stat_stamp = 0;       // of the last companion read
    uint32_t prop_stat_count = 0;       // elements of the last read
    uint64_t prop_stat_size = 0;        // stored size of the last read

    qwrDynaTagState dyna;

    // Object list and chain-V list: record bytes taken so far, and whether
    // the finished file's list has been read.
    qwrIdcodeTable<qwrObjectVarElem> obj_vars;
    uint64_t olist_taken = 0;
    uint64_t chainv_taken = 0;
    uint8_t olist_closed_read = 0;
    uint8_t chainv_closed_read = 0;

    // Queues, associative arrays, largest member count per data type.
    qwrIdcodeTable<qwrQueueElem> queues;
    qwrIdcodeTable<qwrAssocArrayElem> assoc_arrays;
    qwrDTElemCount* dt_counts = nullptr;

    // FRD and TLM lists.
    qwrIdcodeTable<qwrFrdElem> frd;
    uint8_t frd_done = 0;               // a finished file's list was read
    uint64_t frd_size_seen = 0;         // ".frdlist" data bytes at the last read
    qwrIdcodeTable<qwaxTLMFIFOData> tlm;

    // Stream delta times.
    qwrIdcodeTable<qwaxStreamDeltaTimeElem> stream_delta;
    uint8_t stream_delta_stamp = 0;     // flush byte 245 at the last complete read
    uint8_t stream_delta_read = 0;      // a complete read happened

    // Reason codes: per var, and the file's description pairs.
    qwrIdcodeTable<qwaxReasonCodeElem> reason_codes;
    uint32_t* reason_desc = nullptr;    // 2 x reason_desc_count values
    uint32_t reason_desc_count = 0;
    uint32_t reason_desc_cap = 0;       // pairs of room (pairs inserted by a client; 0 for a file's own table)
    uint64_t reason_read_pos = 0;       // ".reason_code" read up to here
    // What the reason-code queries hand out (overwritten by their next call):
    // the texts of every description pair, and the thru types of one var.
    char** reason_pair_codes = nullptr;
    char** reason_pair_texts = nullptr;
    uint32_t reason_pair_cap = 0;
    int* thru_types = nullptr;          // qwaxThruType values
    uint32_t thru_type_cap = 0;

    // The release steps, each may run twice.
    void CleanUpXlist();
    void CleanUpPropStatTbl();
    void CleanUpObjVarPool();
    void CleanUpQueueVarPool();
    void CleanUpAssocArrayVarPool();
    void CleanUpTLMFIFO();
    void CleanUpFrdVar();
    void CleanUpStreamDelta();
    void CleanUpReasonCode();
    void CleanUpDynaTag();
    void Release();
};

// ---- shared pieces of the readers (file/sidestream.cpp) -------------------------------------

class qwrDisk;
struct qwrData20;

namespace qwrside {

// The checks every reader makes first: on a file still being written the
// caller must hold the sync-control lock (a consistency check unless
// `quiet`), and a file found overwritten is not read. 0 or -1.
qwaxRC Gate(qwrDisk& disk, bool quiet = false);
// The file is still being written (flush file status not 0).
bool Live(const qwrData20& d);
// Bytes between the descriptor's position and the end of its file; -1 on
// failure.
int64_t BytesLeft(int fd);
// Brings a companion up to date and gives its data size (the length less
// the birth-time prefix) with the descriptor standing at its data: 0 or -1
// (also for a companion shorter than its prefix).
qwaxRC OpenCompanion(qwrDisk& disk, int type, int* fd, uint64_t* size);
// Reads a size prefix: a u32, or when 64-bit sizes are supported a u32
// that is 0 followed by a u64. 0 or -1.
qwaxRC ReadSizePrefix(qwrDisk& disk, int fd, uint64_t* size);
// Reads exactly n bytes from the descriptor into a new buffer (tag), after
// checking that the file holds them: the buffer, or null (-1 in *rc after a
// short file, -3 when memory is exhausted).
uint8_t* ReadAll(int fd, uint64_t n, const char* tag, qwaxRC* rc);
// The records appended to an append-only list (object list, chain-V list)
// since the last read: from the companion `type` of a growing file, or once
// from the finished file's list at `off` ({u32 size, 4 bytes not read,
// records}; *closedRead is set). *size is the list's whole size, *buf the
// size - taken new bytes (null when there are none: *rc 0). -1 for a list
// that shrank or a size the file does not hold (warned with `who`).
uint8_t* ReadNewListBytes(qwrDisk& disk, const qwaxOff& off, int type, uint64_t taken, uint8_t* closedRead,
                          const char* who, const char* tag, uint64_t* size, qwaxRC* rc);
// True when count items of at least a quarter byte each fit in bytes.
inline bool CountFits(uint64_t count, uint64_t bytes) { return count / 4 <= bytes; }
// The whole 64-bit value of a header offset.
uint64_t OffValue(const qwrData20& d, const qwaxOff& off);

}  // namespace qwrside

// Builds a new x-list table of `sessions` rows from the list data at data
// (size bytes) and installs it in place of the old one: 0; -1 when the data
// is damaged (the new table stays, with the rows read); -3.
qwaxRC qwrXListInstall(qwrData20& d, const uint8_t* data, uint64_t size, uint32_t sessions);
