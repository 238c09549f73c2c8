// Shared pieces of signal loading (load/): the signal-list walk, the busy
// texts and messages of the loaders, and the per-object loader state.
#pragma once

#include <cstdint>
#include <vector>

#include "file/qwrData20.h"
#include "file/readahead.h"
#include "decode/vclists.h"
#include "load/navdb_state.h"
#include "load/objdata.h"
#include "load/qwrRealObject.h"
#include "file/qwrVar.h"
#include "vcmem/offset_heaps.h"

namespace qwrload {

constexpr uint32_t kComputedBits = 0xC000;  // computed-var bits of the var's type word
constexpr uint32_t kLoaded = QWR_VAR_INF_LOADED;                    // bit 27
constexpr uint32_t kBeforeWindow = QWR_VAR_INF_LOADED_BY_SESSION;  // bit 25

constexpr const char kUserAdvice[] =
    "Failed to load the QWAX file.\nThe QWAX file should be regenerated.\n"
    "If the error still exists, contact your local Kestrava support for help.\n";

// Every entry of the object's signal list, bucket by bucket from bucket 0,
// each bucket from its head. fn(entry) returns false to stop.
template <class Fn>
void ForEachListed(qwrObjData20* od, Fn fn) {
    if (od == nullptr || od->sig_list.buckets == nullptr) return;
    for (int b = 0; b < od->sig_list.nBuckets; ++b) {
        for (auto* e = static_cast<qwrSigListEntry*>(od->sig_list.buckets[b]); e != nullptr;) {
            qwrSigListEntry* next = e->next;
            if (!fn(e)) return;
            e = next;
        }
    }
}

inline uint32_t ListedCount(qwrObjData20* od) {
    return od == nullptr ? 0u : static_cast<uint32_t>(od->sig_list.count);
}

// A var of a computed file type (8, 9, 10) whose type word carries a
// computed-var bit: its value changes are computed, never read.
bool IsComputedVarOfComputedFile(qwrDisk* disk, const qwrVar* var);

// Unsigned (high, low) comparison of times.
inline uint64_t U64Of(const qwaxXTag& t) { return (uint64_t{t.H} << 32) | t.L; }
inline qwaxXTag XTagOf(uint64_t v) { return qwaxXTag{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

// The max-heap of chain positions of one offset width and its element.
template <bool W64>
struct ChainWidth;
template <>
struct ChainWidth<false> {
    using MaxHeap = MaxHeapOff32;
    using MinHeap = MinHeapOff32;
    using Elem = Off32Elem;
    static Elem Make(uint64_t off, qwrVar* var) { return Elem{static_cast<uint32_t>(off), var}; }
    static uint64_t Off(const Elem& e) { return e.off; }
};
template <>
struct ChainWidth<true> {
    using MaxHeap = MaxHeapOff64;
    using MinHeap = MinHeapOff64;
    using Elem = Off64Elem;
    static Elem Make(uint64_t off, qwrVar* var) {
        return Elem{static_cast<uint32_t>(off >> 32), static_cast<uint32_t>(off), var};
    }
    static uint64_t Off(const Elem& e) { return (uint64_t{e.off_h} << 32) | e.off_l; }
};

// Removes and returns the top element of a fixed heap.
template <class H>
auto PopTop(H& h) {
    auto top = h.elem_arr[0];
    --h.count;
    if (h.count != 0) {
        h.elem_arr[0] = h.elem_arr[h.count];
        h.SiftDownRootElem();
    }
    return top;
}

// The threads a large load may use (QWR_LOAD_THREADS, else the machine's
// processors): a loader plans its value-change blocks only for 2 or more.
unsigned LoadThreads();

// Workers decompressing the planned value-change blocks ahead of the decoder
// for as long as the scope lives (file/readahead.h); nothing runs ahead for
// fewer than two threads or blocks. The plan lists the blocks the decoder
// will read through the object's value-change scan buffer.
class ReadAheadScope {
public:
    ReadAheadScope(qwrRealObject* obj, unsigned threads, std::vector<qwrBlkKey> plan);
    ~ReadAheadScope();
    ReadAheadScope(const ReadAheadScope&) = delete;
    ReadAheadScope& operator=(const ReadAheadScope&) = delete;

private:
    qwrBlkReadAhead* ra_ = nullptr;
};

}  // namespace qwrload
