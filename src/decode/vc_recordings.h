// Per-file tables of the property, method and thread readers
// (decode/vc_prop.cpp, decode/vc_method.cpp), and the begin/end time block
// that a property var keeps in its extra information.
#pragma once

#include <cstdint>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "qwrIntervalTree.h"

#include "qwaxTypes.h"

struct qwrVCMemHdr;
struct qwrVar;
struct _vmalloc_s;
class qwrDisk;

// One value change of a property var: the time its attempt began and its
// own time, and where it is kept.
struct qwrBETimePair {
    uint2 first;       // the attempt's begin time; the value change's time when the value's top bit is set
    uint2 second;      // the value change's time
    qwrVCMemHdr* blk;  // the run holding the value change
    uint32_t idx;      // its element index in the run
};

// The begin/end time block of a property var: this header, then room for
// capacity pairs. It grows by every node read and is sorted by the first
// search after a growth.
struct qwrBETimeBlock {
    uint32_t capacity;  // pairs there is room for
    uint32_t count;     // pairs stored
    uint2 max_span;     // largest |second - first| of the pairs stored
    uint8_t sorted;     // 1 once sorted; 0 after a growth or an insertion
    uint8_t reserved[7];

    qwrBETimePair* pairs() { return reinterpret_cast<qwrBETimePair*>(this + 1); }
    const qwrBETimePair* pairs() const { return reinterpret_cast<const qwrBETimePair*>(this + 1); }
};
static_assert(sizeof(qwrBETimeBlock) == 24 && sizeof(qwrBETimePair) % 8 == 0, "pairs follow the header aligned");

// The begin/end block of a property var (null: none, or not a property var
// read with extra information).
qwrBETimeBlock* qwrVarBEBlock(qwrDisk* disk, const qwrVar* var);

// Begin and end of one method call (the end: the file's maximum until read).
struct qwrMethodSeqTime {
    qwaxXTag begin_time;
    qwaxXTag end_time;
    uint32_t begin_delta;
    uint32_t end_delta;
};

// One thread of the recorded testbench. The interval (begin, self, end,
// end delta cycle) is what the thread history indexes: a node of the
// history points at it, and the record around it follows.
struct qwrThreadRec {
    qwrIntervalRec iv;  // start = begin_time, key = self, end = end_time, value = end_delta_time
    uint32_t self;
    uint32_t parent;
    qwaxXTag begin_time;
    uint32_t begin_delta_time;
    qwaxXTag end_time;         // the file's maximum time until the thread ends
    uint32_t end_delta_time;   // 0xFFFFFFBF until the thread ends
    uint32_t order;            // how many threads the table held before this one
};
constexpr uint32_t QWR_THREAD_NOT_ENDED = 0xFFFFFFBFu;

// The file's tables, made on first use and freed with the decoding state.
struct qwrVCRecState {
    // Region of the begin/end blocks ("qwrBETimeVM").
    _vmalloc_s* be_vm = nullptr;
    // Control-event string indices ("on", "off", "kill"; -1 absent) per string
    // array (0 the data file, i split value-change file i); null until built.
    std::vector<int32_t*> evt_idx;

    // ---- methods ----
    bool seq_time_made = false;  // the seq-time map exists
    std::unordered_map<uint32_t, qwrMethodSeqTime> seq_time;
    // Snapshot runs by session (tagged allocations, owned here).
    std::vector<qwrVCMemHdr*> snapshots;
    bool snapshots_made = false;
    // The method or method sequence run being filled.
    qwrVCMemHdr* m_blk = nullptr;
    uint32_t m_cap = 0;
    unsigned char* m_val = nullptr;
    unsigned char* m_xtag = nullptr;
    unsigned char* m_dc = nullptr;
    unsigned char* m_status = nullptr;

    // ---- threads ----
    bool threads_made = false;  // the thread record table exists
    std::unordered_map<uint32_t, qwrThreadRec> threads;
    uint64_t thread_record_count = 0;  // records read (begin and end)

    // ---- multi-dimensional arrays (decode/vc_mda.cpp) ----
    struct sysPool* mda_pool = nullptr;          // "MdaAddrElemPool" of element vars
    std::vector<struct sysHashStruct*> mda_tables;  // element-var tables made, freed at the close
    unsigned char* mda_init_val = nullptr;       // the expanded initial value (QWR_MDA_INIT_VAL_BYTES)
    unsigned char* mda_value = nullptr;          // one record's value
    uint32_t mda_value_size = 0;
    int* mda_addrs = nullptr;                    // the addresses handed out by GetEffectiveMdaAddrArray
    uint32_t mda_addr_cap = 0;
    // The array runs whose changes are in the element vars, by array, file
    // and the run's position (block index << 32 | offset): a node read again
    // hands nothing out twice. An unload of the array forgets its runs.
    std::set<std::tuple<const qwrVar*, uint64_t, uint64_t>> mda_runs_read;
};

// Bytes of the initial-value buffer of array vars: also the largest value
// size of an array var.
constexpr uint32_t QWR_MDA_INIT_VAL_BYTES = 0x200000;
// Frees the array tables of the file's tables (CleanUpMDA's work).
void qwrMdaStateFree(qwrVCRecState* rec);

// The file's tables, made when missing (null without memory or reader data).
qwrVCRecState* qwrVCRecStateOf(qwrDisk* disk);

// The thread records in the order of the file's thread table: a chained
// table of 2,048 buckets (growing by four) keyed by the thread id itself,
// each new record at the head of its chain; bucket by bucket, chain by chain.
// The thread dump prints in this order and the thread history is built in
// it. Empty when memory is exhausted.
std::vector<const qwrThreadRec*> qwrThreadTableOrder(const qwrVCRecState& rec);
