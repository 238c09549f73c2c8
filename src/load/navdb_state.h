// The navigation database of a 2.3+ file: the per-file state of reading
// value-change chain records into the vars' containers, and the record and
// width codes of a chain record.
//
// A var's value-change chain is a backward-linked list of chain records in
// the chain blocks (scan-buffer type 4). Each record starts with its mask
// byte: below 0xC0 a navigation record (where a run lies in the
// value-change blocks, its time range, count and largest time step), 0xC0 and
// above a record that carries its value changes itself. The walk keeps every
// var being read in the bucket of the chain block of its next record and
// empties the buckets from the last block to the first, so the chain blocks
// are visited from the end of the file backwards and each one is
// decompressed once while its records are consumed. Damaged chains (a delta pointing forward or past the start, a
// cycle, an offset past the chain area, an impossible count) end the walk
// with a failure: every var's walk is bounded by the records the chain area
// can hold.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "qwaxTypes.h"
#include "sys/pagealloc.h"
#include "vcmem/flex_array.h"

class MaxHeapOff32;
class MaxHeapOff64;
struct qwrVar;
struct qwrVCMemHdr;

// Load modes of a navigation-database read (qwrLoadNavDBMode): the
// QWR_LOAD_NAV_* values of load/objdata.h.

// Answers of the per-index var lookup (qwrObject::qwrLoadNavDBGetVarStatus).
constexpr int QWR_NAVDB_VAR_MORE = 0;  // more vars remain at this index
constexpr int QWR_NAVDB_VAR_DONE = 1;  // the index is done

// Mask byte of a record carrying its value changes.
constexpr uint8_t QWR_NAV_MASK_WITH_VC = 0xC0;
// A record carrying its value changes holds at most this many.
constexpr uint32_t QWR_NAV_MAX_INLINE_VC = 14;

// Navigation-database estimate of every var: above this many bytes the
// read of all vars is not chosen in place of a partial one.
constexpr uint64_t QWR_NAVDB_ALL_VARS_LIMIT = 0xC800000;

// The per-file state (qwrData20::navdb).
struct qwrNavDBState {
    qwrNavDBState() = default;
    ~qwrNavDBState();
    qwrNavDBState(const qwrNavDBState&) = delete;
    qwrNavDBState& operator=(const qwrNavDBState&) = delete;

    // The two kept heaps, made on first use and rebuilt only when too small.
    MaxHeapOff32* heap32 = nullptr;
    MaxHeapOff64* heap64 = nullptr;
    // The reload guard: 1 from creation on.
    uint8_t reload_guard = 1;
    // Navigation databases are read only for the vars asked for (never
    // widened to every var).
    uint8_t load_nav_on_demand = 0;
    // A load widened to every var of a finished file failed or found no
    // chain to read: later loads read only the vars asked for (the same
    // walk would only look at every idcode of the file again to fail or
    // find nothing).
    bool widen_no_more = false;
    // The mode of the last successful collection (-1: none yet).
    int last_mode = -1;
    // Mode 2: the signal-list entry last given at the index being walked.
    void* list_cursor = nullptr;
    // Only each var's first wanted node is decoded.
    uint8_t first_node_only = 0;
    // Chain records read by the walks of this file (a diagnostic count).
    uint64_t records_read = 0;
    // Vars (every idcode, when every var's database is read) looked at by
    // the loads of this file: a load of one var's database adds 1 (a
    // diagnostic count for tests).
    uint64_t vars_visited = 0;

    // The walk's state, kept between loads: one entry per var being read,
    // one bucket head per chain block (index of its first entry).
    struct Entry {
        uint64_t off;   // chain offset of the var's next record
        qwrVar* var;
        uint32_t next;  // the next entry of the same bucket, kNone
        // The var's container held nothing when the walk began (flexible
        // edition, every var's database): its records go into `build` and
        // become its array in one step when its chain ends.
        bool fresh = false;
        // A fresh var's value-change file (fixed for the walk outside RTD
        // mode), looked up once.
        uint8_t file = 0;
        // A block this walk decoded for the var (a record carrying value
        // changes) depends on the var's value size, which must stay.
        bool sized = false;
        // The walk made the var's container: a walk that stops before the
        // var's chain ends destroys it again, so that no later load takes
        // the newest records read for the whole chain.
        bool made = false;
        qwrFlexBuild build{};
    };
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    // Above this many chain blocks (a damaged offset) the heap walk is used.
    static constexpr uint64_t kMaxBuckets = 1u << 22;
    using Entries = std::vector<Entry, qwrPageAllocator<Entry>>;
    Entries entries;
    std::vector<uint32_t> bucket_heads;

    // Load on demand by session (files of format 2.0-2.2): every chain block
    // kept decompressed, each as its own bytes, and the sessions by index.
    // They exist from the enabling on; their existence is the enabled state.
    bool sess_lod_enabled = false;
    std::vector<std::vector<uint8_t>> sess_chain_blks;
    std::vector<const struct qwrSession*> sess_arr;
    // The one buffer the kept chain blocks are read through.
    struct qwrScanBuf* sess_sbuf = nullptr;
    // A master var of re-read dumping takes the records of its own chain
    // and of its slaves' chains. Two chains need not meet in time order in
    // the chain area (the writer may flush a slave's later run before the
    // master's last one), while a container takes a var's records newest
    // first: the walk gathers the master's records here and puts them into
    // the container sorted by time once every one of its chains has ended.
    struct StagedRecord {
        qwrVCCTNRNodeUnion rec;
        qwrVCMemHdr* blk;    // the record's block, or null
        uint64_t off;        // its chain offset (the writer's order of equal times)
        uint32_t extended;
    };
    struct RereadStage {
        qwrVar* master = nullptr;
        uint32_t pending = 0;  // chains of the master still being read
        std::vector<StagedRecord> recs;
    };
    std::vector<RereadStage> stages;
    std::unordered_map<const qwrVar*, uint32_t> stage_of;  // master -> index in stages

    // Session-range loading: each walked var's markers (the first chain
    // block taken and the chain block taken before the range, 0 for none),
    // kept from the seeding to the reading of its runs.
    struct SessMarkers {
        uint32_t first_taken = 0;
        uint32_t before = 0;
    };
    std::unordered_map<const qwrVar*, SessMarkers> sess_markers;
    // Per split value-change file of an RTD set (file i at i - 1): `outside`
    // when the file holds none of the load-session range's times.
    // `main_outside`: the same for the data file of the set. (The chain-block
    // ranges themselves are kept with each file's open data.)
    struct FileSessRange {
        bool outside = false;
    };
    std::vector<FileSessRange> split_sess_ranges;
    bool main_outside = false;

    void FreeHeaps();
};
