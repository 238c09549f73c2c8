// Moving an iterator of a property var by the begin times of its value
// changes: the var's begin/end block (decode/vc_recordings.h), sorted
// before every search, names the run and element of each value change.
#include <algorithm>

#include "decode/vc_recordings.h"
#include "traverse/trvs_internal.h"

namespace {

constexpr char kInternal[] =
    "Internal error of the currently executed program. Please restart the program.\n. If the error still exists, "
    "contact your local Kestrava support for help.\n";

// Gives null for a missing state, owner or var, so the callers need only the one test on the
// block.
qwrBETimeBlock* BlockOf(VCTrvsHdlState* s) { return s && s->owner && s->var ? qwrVarBEBlock(s->owner, s->var) : nullptr; }

// Index of the first pair whose begin time is at or after t.
uint32_t LowerBound(const qwrBETimeBlock* be, uint64_t t) {
    // The pairs must already be sorted by begin time. With begin times 10, 20, 20, 30, a t of 20
    // gives 1, 25 gives 3, and 40 gives 4, the count, which is no valid index.
    const qwrBETimePair* p = be->pairs();
    return static_cast<uint32_t>(
        std::lower_bound(p, p + be->count, t, [](const qwrBETimePair& a, uint64_t v) { return trvU64(a.first) < v; }) - p);
}

}  // namespace

// Finds the last pair that begins strictly before the time. With 10, 20, 20, 30, a time of 20
// gives position 0, and a time of 10 or less fails.
qwaxRC qwrVCIterOne::FindBeginTimeInBEBlock_AlignSmall(qwaxXTag& begin, int& position) {
    const qwrBETimeBlock* be = BlockOf(m_state);
    if (!be) return -1;
    const uint32_t lo = LowerBound(be, trvU64(begin));
    if (lo == 0) return -1;
    position = static_cast<int>(lo - 1);
    return 0;
}

// Finds the first pair that begins strictly after the time, so pairs equal to it are stepped over:
// with 10, 20, 20, 30, a time of 20 gives position 3 and a time of 30 fails.
qwaxRC qwrVCIterOne::FindBeginTimeInBEBlock_AlignLarge(qwaxXTag& begin, int& position) {
    const qwrBETimeBlock* be = BlockOf(m_state);
    if (!be) return -1;
    const uint64_t t = trvU64(begin);
    uint32_t i = LowerBound(be, t);
    while (i < be->count && trvU64(be->pairs()[i].first) == t) ++i;
    if (i >= be->count) return -1;
    position = static_cast<int>(i);
    return 0;
}

// Takes the first exact match, else the nearest pair before the time, else the first pair. With
// 10, 20, 20, 30: 20 gives 1, 25 gives 2, 5 gives 0 and 40 gives 3.
qwaxRC qwrVCIterOne::FindBeginTimeInBEBlock_Goto(qwaxXTag& begin, int& position) {
    const qwrBETimeBlock* be = BlockOf(m_state);
    if (!be || be->count == 0) return -1;
    const uint64_t t = trvU64(begin);
    const uint32_t lo = LowerBound(be, t);
    if (lo < be->count && trvU64(be->pairs()[lo].first) == t)
        position = static_cast<int>(lo);
    else
        position = static_cast<int>(lo == 0 ? 0 : lo - 1);
    return 0;
}

qwaxRC qwrVCIterOne::FindBeginTimeInBEBlock(unsigned char mode, qwaxXTag& begin, qwaxXTag& end, int& position,
                                            qwrVCMemHdr*& run, unsigned int& index) {
    qwrBETimeBlock* be = BlockOf(m_state);
    if (!be) return -1;
    if (be->count == 0) {
        ReportReaderError(-1, "extra_information->be_block can't has 0 pair in FindBeginTimeInBEBlock().\n",
                                          kInternal, __FILE__, __LINE__);
        return -1;
    }
    // Positions are indexes into the sorted order, so the sort has to come before both the search
    // and the stepping.
    m_state->owner->SortBEBlock(m_state->var);
    int at = -1;
    // A position of -1 asks for a search by time. Any other value steps from that pair and ignores
    // the incoming time, which lets a caller visit pairs with equal begin times one after the
    // other.
    if (position == -1) {
        qwaxRC rc;
        switch (mode) {
            case 0: rc = FindBeginTimeInBEBlock_AlignSmall(begin, at); break;
            case 1: rc = FindBeginTimeInBEBlock_AlignLarge(begin, at); break;
            case 2: rc = FindBeginTimeInBEBlock_Goto(begin, at); break;
            default:
                ReportReaderError(-1, "Mode error in  FindBeginTimeInBEBlock().\n", kInternal, __FILE__,
                                                  __LINE__);
                return -1;
        }
        if (rc != 0) return rc;
    } else {
        switch (mode) {
            case 0: at = position - 1; break;
            case 1: at = position + 1; break;
            case 2: at = position; break;
            default:
                ReportReaderError(-1, "Mode error in  FindBeginTimeInBEBlock().\n", kInternal, __FILE__,
                                                  __LINE__);
                return -1;
        }
    }
    // Catches stepping off either end, such as mode 0 from position 0. The output arguments are
    // written only after this test.
    if (at < 0 || static_cast<uint32_t>(at) >= be->count) return -1;
    const qwrBETimePair& p = be->pairs()[at];
    begin = qwaxXTag{p.first.H, p.first.L};
    end = qwaxXTag{p.second.H, p.second.L};
    run = p.blk;
    index = p.idx;
    position = at;
    return 0;
}

// The kinds are numbered differently from the search modes: kind 0 (next) is mode 1, and kind 1
// (previous) is mode 0.
qwaxRC qwrVCIterOne::GotoVCByBeginTime(unsigned char kind, qwaxXTag& xtag, int& position) {
    unsigned char mode;
    switch (kind) {
        case 0: mode = 1; break;
        case 1: mode = 0; break;
        case 2: mode = 2; break;
        default:
            if (m_state && m_state->owner)
                ReportReaderError(-1, "Mode error in  GotoVCByBeginTime().\n", kInternal, __FILE__,
                                                  __LINE__);
            return -1;
    }
    if (!qwrIsItPropVar()) return -1;
    // The search runs on copies, so on failure the caller's time and position and the iterator
    // keep their values.
    qwaxXTag begin = xtag, end{};
    int at = position;
    qwrVCMemHdr* run = nullptr;
    unsigned idx = 0;
    const qwaxRC rc = FindBeginTimeInBEBlock(mode, begin, end, at, run, idx);
    if (rc != 0) return rc;
    // A pair must name an element its run still holds.
    if (!run || idx >= run->vc_elem_count) return -1;
    m_state->curr = run;
    m_state->idx = idx;
    xtag = begin;
    position = at;
    return 0;
}

qwaxRC qwrVCIterOne::qwrGotoXTagByBeginTime(qwaxXTag& xtag, int& position) { return GotoVCByBeginTime(2, xtag, position); }
qwaxRC qwrVCIterOne::qwrGotoNextVCByBeginTime(qwaxXTag& xtag, int& position) {
    return GotoVCByBeginTime(0, xtag, position);
}
qwaxRC qwrVCIterOne::qwrGotoPrevVCByBeginTime(qwaxXTag& xtag, int& position) {
    return GotoVCByBeginTime(1, xtag, position);
}

qwaxRC qwrVCIterOne::qwrGetPropVarMaxEvalTimeRange(qwaxXTag& xtag) {
    const qwrBETimeBlock* be = BlockOf(m_state);
    if (!be) return -1;
    xtag = qwaxXTag{be->max_span.H, be->max_span.L};
    return 0;
}

// A var with extra information but no begin/end block succeeds with a count of 0; without extra
// information the call fails and leaves count untouched.
qwaxRC qwrVCIterOne::qwrGetPropVarCurrElemCount(unsigned int& count) {
    if (!m_state || !m_state->var || !m_state->var->extra_inf) return -1;
    const qwrBETimeBlock* be = BlockOf(m_state);
    count = be ? be->count : 0;
    return 0;
}
