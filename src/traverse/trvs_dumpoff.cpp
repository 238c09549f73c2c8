// Dump-off ranges: the periods in which the writer recorded nothing. The file
// keeps them as the value changes of the var of idcode 0 (1: dumping stops,
// 0: dumping starts again); the ranges are rebuilt from them at each call into
// the reader data's range array, which grows as needed, and lent to the
// caller. A switch or streamlined virtual object merges its sources' lists.
#include <cstring>

#include "traverse/trvs_internal.h"

#include "file/chainlog.h"
#include "load/vrtlstate.h"
#include "sys/memory.h"

namespace {

// Rebuilds dump-off ranges by pairing stop and start changes, and merges the lists of virtual
// objects. For a real object, qwrGetDumpOffRange loads var 0, walks it with a temporary iterator
// and writes the pairs into an array kept in the reader data. For virtual types 1 and 4 it hands
// over to VrtlGetDumpOffRange, which asks each source through the same call and copies the results
// into the virtual state. Returned arrays stay owned by the object, and a later call may overwrite
// or move them.
constexpr unsigned char kDumpOn = 0;   // QWAX_BT_DUMP_ON
constexpr unsigned char kDumpOff = 1;

// Room for one more range in the reader data's array: false when memory is
// exhausted.
bool Reserve(qwrChainLogData& c, uint32_t used) {
    // Here dump_off_count is the array's capacity, while `used` is the number of ranges written so
    // far.
    if (used < c.dump_off_count && c.dump_off_ranges != nullptr) return true;
    // Capacities 0 to 4 become 8, and 8 becomes 16. One growth is enough because ranges are added
    // one at a time.
    const uint64_t cap = c.dump_off_count < 4 ? 8 : uint64_t{c.dump_off_count} * 2;
    // Keeps the byte size within 32 bits, which also makes the narrowing of cap below lossless.
    if (cap > UINT32_MAX / sizeof(qwaxDumpOffRange)) return false;
    auto* grown = static_cast<qwaxDumpOffRange*>(
        qwrRealloc(c.dump_off_ranges, cap * sizeof(qwaxDumpOffRange), "qwrRealObject::qwrGetDumpOffRange"));
    if (grown == nullptr) return false;
    c.dump_off_ranges = grown;
    c.dump_off_count = static_cast<uint32_t>(cap);
    return true;
}

}  // namespace

char qwrRealObject::qwrHasDumpOffRange() {
    if (Gen() == qwrFileGen::V1x) return 0;
    // Type 4 answers from its second source, the same one whose list the merge copies.
    if (IsVrtl() && vrtl_file_type == 4) return src_count > 1 && sources != nullptr ? sources[1]->qwrHasDumpOffRange() : 0;
    if (data20 == nullptr) return 0;
    return data20->flush_hdr.dump_off_count != 0 || data20->chain_log.dump_off_count != 0 ? 1 : 0;
}

qwaxRC qwrRealObject::qwrGetDumpOffRange(unsigned int& count, qwaxDumpOffRange*& ranges) {
    count = 0;
    ranges = nullptr;
    if (IsVrtl() && (vrtl_file_type == 1 || vrtl_file_type == 4)) {
        const qwaxRC rc = VrtlGetDumpOffRange(count, ranges);
        // These replace what the merge call wrote, whatever its result, so callers must go by the
        // return code.
        count = qwrGetVrtlDumpOffCount();
        ranges = qwrGetVrtlDumpOffRange();
        return rc;
    }
    if (!qwrHasDumpOffRange() || data20 == nullptr || Gen() != qwrFileGen::V2x) return -1;
    if (GetVarHolderPtrByVarIdcode(0) == nullptr) return -1;
    // Taken before the load, so that the end of the method can tell whether this call caused the
    // loaded mark and clear it again.
    const bool loaded_before = IsNavDBHasBeenLoadedOnce();
    int ids[1] = {0};
    qwaxRC rc;
    if (trvVersion(this) >= 23) {
        qwaxXTag t{0, 0};
        rc = qwrLoadSignalArray(1, ids, t);
    } else {
        rc = qwrLoadSignalArray(1, ids);
    }
    if (rc != 0) return -1;
    qwrVCIterOne* h = qwrCreateVCTrvsHdl(0);
    if (h == nullptr) return -1;
    h->qwrGotoTheFirstVC();

    qwrChainLogData& c = data20->chain_log;
    uint32_t n = 0;
    bool off = false;
    qwaxXTag begin{0, 0};
    qwaxXTag t{0, 0};
    unsigned char* v = nullptr;
    unsigned seq = 0;
    rc = h->qwrGetXTagVCSeqNum(&t, &v, &seq);
    while (rc == 0) {
        if (v == nullptr) {
            rc = -1;
            break;
        }
        // With stop at 10, start at 20, stop at 30 and a file maximum of 50, the walk gives
        // {10,20} and the code after the loop adds {30,50}. A start seen while not off is skipped.
        if (v[0] == kDumpOff) {
            begin = t;  // a second stop while off moves the start
            off = true;
        } else if (off) {
            if (v[0] != kDumpOn) {
                sysWarn("Value change must be QWAX_BT_DUMP_ON in qwrGetDumpOffRange().\n");
                rc = -1;
                break;
            }
            if (!Reserve(c, n)) {
                rc = -3;
                break;
            }
            c.dump_off_ranges[n++] = qwaxDumpOffRange{begin, t};
            off = false;
        }
        // Running out of changes leaves rc at 0, so a normal end is not taken for a failure. A
        // failed read below ends the loop with its own code.
        if (h->qwrGotoNextVC() != 0) break;
        rc = h->qwrGetXTagVCSeqNum(&t, &v, &seq);
    }
    // A stop with no later start is closed at the file's maximum time.
    if (rc == 0 && off) {
        uint2 mx{0, 0};
        trvFileMaxXTag(this, mx);
        if (!Reserve(c, n)) rc = -3;
        else c.dump_off_ranges[n++] = qwaxDumpOffRange{begin, qwaxXTag{mx.H, mx.L}};
    }
    // Given back before rc is tested, so success and failure both release it. The ranges hold
    // copied times and do not depend on it.
    FreeVCTrvsHdl(h);
    if (rc != 0) return rc;
    count = n;
    ranges = c.dump_off_ranges;
    if (data20->svc.load_nav_db_only_once && !loaded_before) UnSetNavDBHasBeenLoadedOnce();
    return 0;
}

qwaxRC qwrRealObject::VrtlGetDumpOffRange(unsigned int& count, qwaxDumpOffRange*& ranges) {
    count = 0;
    ranges = nullptr;
    if (src_count == 0 || sources == nullptr || vrtl_state == nullptr) {
        sysWarn("Virtual file object count can't be 0 in VrtlGetDumpOffRange().\n");
        return -1;
    }
    if (vrtl_file_type != 1 && vrtl_file_type != 2 && vrtl_file_type != 4) {
        sysWarn("Virtual file type error in VrtlGetDumpOffRange().\n");
        return -1;
    }
    // Each source's list, borrowed until that source is asked again.
    auto* counts = static_cast<unsigned*>(qwrCalloc(src_count, sizeof(unsigned), "qwrRealObject::VrtlGetDumpOffRange"));
    auto* lists = static_cast<qwaxDumpOffRange**>(
        qwrCalloc(src_count, sizeof(qwaxDumpOffRange*), "qwrRealObject::VrtlGetDumpOffRange"));
    qwaxRC rc = 0;
    uint64_t total = 0;
    if (counts == nullptr || lists == nullptr) {
        sysWarn("VrtlGetDumpOffRange(): memory resources are exhausted.\n");
        rc = -3;
    } else {
        for (uint32_t i = 0; i < src_count; ++i) {
            // A source that fails or has no ranges counts as empty and does not fail the merge.
            if (sources[i] == nullptr || sources[i]->qwrGetDumpOffRange(counts[i], lists[i]) != 0) counts[i] = 0;
            total += counts[i];
        }
        // An empty total returns -1, not an empty list. The 64-bit sum is checked before it is
        // narrowed to 32 bits.
        if (total == 0 || total > UINT32_MAX / sizeof(qwaxDumpOffRange)) rc = -1;
    }
    qwrVrtlState& vs = *vrtl_state;
    if (rc == 0) {
        qwaxDumpOffRange* arr = nullptr;
        if (vrtl_file_type == 4) {
            arr = static_cast<qwaxDumpOffRange*>(
                qwrRealloc(vs.dump_off, total * sizeof(qwaxDumpOffRange), "qwrRealObject::VrtlGetDumpOffRange"));
        } else {
            arr = static_cast<qwaxDumpOffRange*>(
                qwrCalloc(total, sizeof(qwaxDumpOffRange), "qwrRealObject::VrtlGetDumpOffRange"));
            // The old array is freed only once the new one exists, so a failed allocation leaves
            // the state as it was.
            if (arr != nullptr) qwrFree(vs.dump_off);
        }
        if (arr == nullptr) {
            sysWarn("VrtlGetDumpOffRange(): memory resources are exhausted.\n");
            rc = -3;
        } else {
            vs.dump_off = arr;
            // The capacity covers all sources, but the count covers only what is copied. For type
            // 4 with counts 2 and 3, the capacity is 5 and the count 3.
            vs.dump_off_cap = static_cast<uint32_t>(total);
            uint32_t n = 0;
            for (uint32_t i = 0; i < src_count; ++i) {
                const bool take = vrtl_file_type == 1 || (vrtl_file_type == 4 && i == 1);
                if (!take || counts[i] == 0 || lists[i] == nullptr) continue;
                // Lists are appended in source order, without sorting or joining overlaps. Counts
                // 2, 0 and 3 under type 1 land at offsets 0 and 2.
                std::memcpy(arr + n, lists[i], counts[i] * sizeof(qwaxDumpOffRange));
                n += counts[i];
            }
            vs.dump_off_count = n;
            count = n;
            ranges = arr;
        }
    }
    qwrFree(counts);
    // Only the array of borrowed pointers goes; the ranges they point to stay with the sources.
    qwrFree(lists);
    return rc;
}
