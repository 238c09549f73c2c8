// The view window and the load-session range: the time range that loading
// through value-change chains reads (plus the run just before it), and the
// sessions whose chain blocks a session-range load walks.
#include <cstdio>
#include <new>

#include "file/qwrData20.h"
#include "load/load_internal.h"
#include "load/vrtlbracket.h"
#include "qwaxXTagRange.h"
#include "sys/messages.h"
#include "sys/env.h"

using namespace qwrload;

namespace {

bool Less(const qwaxXTag& a, const qwaxXTag& b) { return U64Of(a) < U64Of(b); }

qwaxXTag* FileMin(qwrData20* d) { return d->min_xtag_ptr != nullptr ? d->min_xtag_ptr : &d->flush_hdr.min_xtag; }
qwaxXTag* FileMax(qwrData20* d) { return d->max_xtag_ptr != nullptr ? d->max_xtag_ptr : &d->flush_hdr.max_xtag; }

// The value-change blocks of the sessions that [start, close] touches.
void WindowBlocks(qwrSession* list, const qwaxXTag& start, const qwaxXTag& close, uint32_t& first, uint32_t& last) {
    first = 0;
    last = 0xFFFFFFFFu;
    bool haveFirst = false;
    for (qwrSession* s = list; s != nullptr; s = s->next) {
        if (!haveFirst) {
            if (!Less(s->close_xtag, start)) {
                first = s->start_vc_blk_idx;
                haveFirst = true;
            } else {
                first = s->close_vc_blk_idx + 1;
            }
        }
        if (!Less(s->close_xtag, close)) {
            last = s->close_vc_blk_idx;
            if (U64Of(s->close_xtag) == U64Of(close) && s->next != nullptr) last += 1;
            return;
        }
    }
}

// The chain blocks of sessions first .. last (1-based) of a session list:
// the sum of the chain-block counts before session first (0 when the list is
// shorter) and the sum through session last minus 1 (0 when the list ends
// before it).
void SessionChainBlks(qwrSession* list, uint32_t first, uint32_t last, uint32_t& from, uint32_t& to) {
    uint64_t sum = 0, firstBlk = 0, lastBlk = 0;
    bool sawFirst = false, sawLast = false;
    uint32_t n = 1;
    for (qwrSession* s = list; s != nullptr; s = s->next, ++n) {
        if (n == first) {
            firstBlk = sum;
            sawFirst = true;
        }
        sum += s->vc_chain_blk_count;
        if (n == last) {
            lastBlk = sum - 1;
            sawLast = true;
            break;
        }
    }
    from = sawFirst ? static_cast<uint32_t>(firstBlk) : 0;
    to = sawLast ? static_cast<uint32_t>(lastBlk) : 0;
}

// The chain blocks of the sessions of a list that [start, close] touches:
// from the first session that does not close before start, through the
// first session that starts after close (or the list's end); on a
// signal-based range, through the last session that starts at or before
// close without ending before start.
void TimeChainBlks(qwrSession* list, const qwaxXTag& start, const qwaxXTag& close, bool signalBased, uint32_t& from,
                   uint32_t& to) {
    uint64_t sum = 0, first = 0, last = 0;
    bool haveFirst = false, haveLast = false;
    for (qwrSession* s = list; s != nullptr; s = s->next) {
        if (!haveFirst && !Less(s->close_xtag, start)) {
            first = sum;
            haveFirst = true;
        }
        sum += s->vc_chain_blk_count;
        if (signalBased) {
            if (!Less(close, s->start_xtag) && !Less(s->close_xtag, start)) {
                last = sum - 1;
                haveLast = true;
            }
            continue;
        }
        if (haveFirst && Less(close, s->start_xtag)) {
            last = sum - 1;
            haveLast = true;
            break;
        }
    }
    if (!haveLast) last = signalBased || sum == 0 ? 0 : sum - 1;
    from = haveFirst ? static_cast<uint32_t>(first) : 0;
    to = static_cast<uint32_t>(last);
}

qwaxXTagRange gViewWindowRange{};

}  // namespace

char qwrRealObject::qwrIsViewWindowSet() {
    switch (Gen()) {
        case qwrFileGen::V2x:
            return data20 != nullptr && data20->vw_set != 0 ? 1 : 0;
        case qwrFileGen::V1x:
            sysWarn("The format of qwax file is v1.x, qwrIsViewWindowSet() has no effect.\n");
            return 0;
        default:
            return 0;
    }
}

qwaxXTag* qwrRealObject::GetFinalMinXTag() {
    if (data20 == nullptr) return nullptr;
    return data20->final_min != nullptr ? data20->final_min : FileMin(data20);
}

qwaxXTag* qwrRealObject::GetFinalMaxXTag() {
    if (data20 == nullptr) return nullptr;
    return data20->final_max != nullptr ? data20->final_max : FileMax(data20);
}

char qwrRealObject::LessThanFinalMinXTag(qwaxXTag* x) { return x && GetFinalMinXTag() && Less(*x, *GetFinalMinXTag()); }
char qwrRealObject::LessAndEqualThanFinalMinXTag(qwaxXTag* x) {
    return x && GetFinalMinXTag() && !Less(*GetFinalMinXTag(), *x);
}
char qwrRealObject::GreaterThanFinalMinXTag(qwaxXTag* x) { return x && GetFinalMinXTag() && Less(*GetFinalMinXTag(), *x); }
char qwrRealObject::GreaterThanFinalMaxXTag(qwaxXTag* x) { return x && GetFinalMaxXTag() && Less(*GetFinalMaxXTag(), *x); }
char qwrRealObject::GreaterAndEqualThanFinalMaxXTag(qwaxXTag* x) {
    return x && GetFinalMaxXTag() && !Less(*x, *GetFinalMaxXTag());
}

qwaxRC qwrRealObject::qwrSetViewWindow(qwaxXTag* start, qwaxXTag* close) { return qwrSetViewWindow(start, close, 0, 1); }
qwaxRC qwrRealObject::qwrSetViewWindow(qwaxXTag* start, qwaxXTag* close, char quiet) {
    return qwrSetViewWindow(start, close, quiet, 1);
}
qwaxRC qwrRealObject::qwrResetViewWindow(qwaxXTag* start, qwaxXTag* close) { return qwrSetViewWindow(start, close, 0, 0); }
qwaxRC qwrRealObject::qwrResetViewWindow(qwaxXTag* start, qwaxXTag* close, char quiet) {
    return qwrSetViewWindow(start, close, quiet, 0);
}

qwaxRC qwrRealObject::qwrSetViewWindow(qwaxXTag* start, qwaxXTag* close, char quiet, char merge) {
    // A virtual object passes the window to its sources, which refuse it by
    // their own files, then sets its own: the window that bounds the walks
    // of its handles and that the window queries answer.
    const bool vrtl = IsVrtl();
    if (vrtl && VrtlSetViewWindow(start, close, quiet, merge) != 0) return -1;
    if (Gen() != qwrFileGen::V2x || data20 == nullptr || start == nullptr || close == nullptr) return -1;
    qwrData20* d = data20;
    if (!vrtl && qwrIsSignalBased()) {
        if (!quiet) sysMsg("This is a signal-based QWAX file, qwrSetViewWindow() has no effect.\n");
        return -1;
    }
    // A window inside the partial navigation range only.
    if (d->partial_nav_range_set != 0 &&
        (merge != 0 || Less(*start, d->partial_nav_start) || Less(d->partial_nav_close, *close)))
        return -1;
    if (merge == 0) {
        d->vw_start = *start;
        d->vw_close = *close;
        d->final_min = &d->vw_start;
        d->final_max = &d->vw_close;
    } else if (d->vw_set != 0) {
        // The window only grows.
        if (Less(*start, *GetFinalMinXTag())) {
            d->vw_start = *start;
            d->final_min = &d->vw_start;
        }
        if (Less(*GetFinalMaxXTag(), *close)) {
            d->vw_close = *close;
            d->final_max = &d->vw_close;
        }
    } else {
        // Cut out of the file's range.
        if (Less(*GetFinalMinXTag(), *start)) {
            d->vw_start = *start;
            d->final_min = &d->vw_start;
        }
        if (Less(*close, *GetFinalMaxXTag())) {
            d->vw_close = *close;
            d->final_max = &d->vw_close;
        }
    }
    // Each file's blocks follow its own sessions: the data file's are
    // numbered by its own list, whichever file of a split set has the most
    // sessions.
    WindowBlocks(qwrDisk::GetCoreSessionList(0), *GetFinalMinXTag(), *GetFinalMaxXTag(), d->vw_first_blk,
                 d->vw_last_blk);
    for (uint32_t i = 1; d->vc_qwax != nullptr && i <= d->vc_qwax_count; ++i)
        WindowBlocks(qwrDisk::GetCoreSessionList(i), *GetFinalMinXTag(), *GetFinalMaxXTag(), d->vc_qwax[i - 1].vw_first_blk,
                     d->vc_qwax[i - 1].vw_last_blk);
    (void)qwrDisk::InvalidateAllVarVCWhenVWIsChanged();
    d->vw_set = 1;
    if (Less(*FileMax(d), *GetFinalMaxXTag())) d->final_max = FileMax(d);
    if (Less(*GetFinalMinXTag(), *FileMin(d))) d->final_min = FileMin(d);
    if (qwrObject::oem_func_tbl.view_window_hook != nullptr) {
        qwaxXTag lo = *GetFinalMinXTag(), hi = *GetFinalMaxXTag();
        qwrObject::oem_func_tbl.view_window_hook(&lo, &hi);
    }
    if (d->file_settings.dbg_vw_info != 0) {
        std::fprintf(stderr, "View Window is set to (%d,%d)~(%d,%d)", static_cast<int>(GetFinalMinXTag()->H),
                     static_cast<int>(GetFinalMinXTag()->L), static_cast<int>(GetFinalMaxXTag()->H),
                     static_cast<int>(GetFinalMaxXTag()->L));
    }
    return 0;
}

namespace {

void ClearWindow(qwrDisk* disk, bool splits) {
    qwrData20* d = disk->data20;
    d->vw_start = d->vw_close = qwaxXTag{0, 0};
    d->final_min = nullptr;
    d->final_max = nullptr;
    d->vw_first_blk = 0;
    d->vw_last_blk = 0xFFFFFFFFu;
    for (uint32_t i = 0; splits && d->vc_qwax != nullptr && i < d->vc_qwax_count; ++i) {
        d->vc_qwax[i].vw_first_blk = 0;
        d->vc_qwax[i].vw_last_blk = 0xFFFFFFFFu;
    }
    (void)disk->InvalidateAllVarVCWhenVWIsChanged();
    d->vw_set = 0;
}

}  // namespace

qwaxRC qwrRealObject::qwrUnsetViewWindow() {
    qwaxRC rc = 0;
    if (IsVrtl()) {
        for (uint16_t i = 0; i < src_count; ++i)
            if (sources[i] != nullptr) rc = sources[i]->qwrUnsetViewWindow();
    }
    if (Gen() != qwrFileGen::V2x || data20 == nullptr) return IsVrtl() ? rc : -1;
    // A signal-based source kept no window; the object's own goes.
    if (!IsVrtl() && qwrIsSignalBased()) return -1;
    ClearWindow(this, false);
    return rc;
}

qwaxRC qwrRealObject::qwrDeleteViewWindow() {
    if (IsVrtl()) {
        for (uint16_t i = 0; i < src_count; ++i)
            if (sources[i] != nullptr) sources[i]->qwrDeleteViewWindow();
        // The object's own window goes with its sources'.
        if (data20 != nullptr) ClearWindow(this, false);
        return 0;
    }
    if (Gen() == qwrFileGen::V1x) {
        sysWarn("The format of qwax file is v1.x, qwrDeleteViewWindow() has no effect.\n");
        return -1;
    }
    if (Gen() != qwrFileGen::V2x || data20 == nullptr || qwrIsSignalBased()) return -1;
    ClearWindow(this, true);
    return 0;
}

qwaxRC qwrRealObject::qwrGetViewWindow(qwaxXTagRange*& range) {
    range = nullptr;
    if (Gen() != qwrFileGen::V2x) return -1;
    return GetViewWindow(range);
}

qwaxRC qwrRealObject::GetViewWindow(qwaxXTagRange*& range) {
    range = nullptr;
    if (data20 == nullptr || data20->vw_set == 0) return 127;
    gViewWindowRange = {GetFinalMinXTag()->H, GetFinalMinXTag()->L, GetFinalMaxXTag()->H, GetFinalMaxXTag()->L};
    range = &gViewWindowRange;
    return 0;
}

// ---- load-session range ----------------------------------------------------------------------

qwaxRC qwrRealObject::qwrSetLoadSessionRange(unsigned int first, unsigned int last) {
    if (Gen() == qwrFileGen::V1x) {
        std::fputs("The version of this QWAX is before v2.0, so it has no session list.\n", stderr);
        return -1;
    }
    if (Gen() != qwrFileGen::V2x || data20 == nullptr) return -1;
    qwrData20* d = data20;
    if (d->version < 23 || d->version == 44 || d->version == 50) return 0;
    if (qwrDisk::FileHasKRDGate() && !d->only_primary_vars && !qwrIsSignalBased()) {
        d->gate_session = 1;
        return 0;
    }
    if (sysGetEnv("QWR_ENV_SET_LOAD_SESSION_OFF") != nullptr ||
        qwrDisk::IsItComputedFileType(d->fixed_hdr.file_type))
        return 0;
    if (first == 0 || last == 0) {
        std::fputs("session_idx should >= 1\n", stderr);
        return -1;
    }
    if (last < first) {
        std::fputs("close_session should not smaller than start_session_idx.\n", stderr);
        return -1;
    }
    // Each file's sessions are counted in its own list: in a split set the
    // published list may be a longer file's, and clamping the data file's
    // range to that count would leave the last session out of its reach.
    const uint32_t sessions = qwrDisk::GetCoreSessionCount(0);
    SessionChainBlks(qwrDisk::GetCoreSessionList(0), first, last > sessions ? sessions : last, d->sr_first_chain_blk,
                     d->sr_last_chain_blk);
    // A split file numbers its own sessions in the same way.
    for (uint32_t i = 1; d->vc_qwax != nullptr && i <= d->vc_qwax_count; ++i) {
        const uint32_t own = qwrDisk::GetCoreSessionCount(i);
        SessionChainBlks(qwrDisk::GetCoreSessionList(i), first, last > own ? own : last, d->vc_qwax[i - 1].sr_first_chain_blk,
                         d->vc_qwax[i - 1].sr_last_chain_blk);
    }
    d->svc.load_from_session = first;
    qwrDisk::SetLoadSessionRangeMode(true);
    d->load_session_range = 1;
    trvs_tbl = qwrObject::vc_trvs_hdl_func_tbl_v2x;
    return 0;
}

qwaxRC qwrRealObject::qwrSetLoadSessionRangeByTime(qwaxXTag* start, qwaxXTag* close) {
    if (Gen() == qwrFileGen::V1x) {
        std::fputs("The version of this QWAX is before v2.0, so it has no session list.\n", stderr);
        return -1;
    }
    // A virtual object has no sessions of its own: each source maps the
    // times onto its own sessions.
    if (IsVrtl())
        return qwrvrtl::BracketedOnEverySource(
            this, 0, [&](qwrRealObject* s) { return s->qwrSetLoadSessionRangeByTime(start, close); });
    if (Gen() != qwrFileGen::V2x || data20 == nullptr || start == nullptr || close == nullptr) return -1;
    qwrData20* d = data20;
    if (d->version < 23) return 0;
    const bool gate = qwrDisk::FileHasKRDGate();
    if (gate) {
        if (d->flush_hdr.file_status != 0) {
            sysWarn("qwrSetLoadSessionRangeByTime does not support unfinished QWAX File.");
            return -1;
        }
        if (!d->only_primary_vars && !qwrIsSignalBased()) d->gate_session = 1;
    }
    const int ft = d->fixed_hdr.file_type;
    if (sysGetEnv("QWR_ENV_SET_LOAD_SESSION_OFF") != nullptr || (ft >= 8 && ft <= 17 && ft != 14)) return 0;
    if (qwrHasDynamicDataDump() != 0) return 0;
    if (Less(*close, *start)) {
        std::fputs("close_xtag is less than start_xtag. \n", stderr);
        return -1;
    }
    // The times mapped onto the data file's sessions and onto each split
    // file's own. In an RTD set a file that holds none of the times is
    // marked outside and not walked.
    const bool signalBased = qwrDisk::IsAMSUnifyFile() || qwrIsSignalBased() != 0;
    const bool rtd = qwrDisk::IsRTDReadMode();
    qwrNavDBState* nav = d->navdb.get();
    if (nav != nullptr) {
        nav->main_outside = false;
        nav->split_sess_ranges.clear();
    }
    // (The data file's own range is that of its sessions: its header's
    // range became the whole set's when the sources were added.)
    bool mainOutside = false;
    if (rtd) {
        const qwrSession* s = qwrDisk::GetCoreSessionList(0);
        const qwrSession* lastSess = s;
        for (const qwrSession* k = s; k != nullptr; k = k->next) lastSess = k;
        mainOutside = s == nullptr || Less(*close, s->start_xtag) || Less(lastSess->close_xtag, *start);
    }
    if (nav != nullptr && mainOutside)
        nav->main_outside = true;
    else
        TimeChainBlks(qwrDisk::GetCoreSessionList(0), *start, *close, signalBased, d->sr_first_chain_blk,
                      d->sr_last_chain_blk);
    const uint32_t splits = d->vc_qwax != nullptr ? d->vc_qwax_count : 0;
    if (nav != nullptr && rtd && splits != 0) {
        try {
            nav->split_sess_ranges.resize(splits);
        } catch (const std::bad_alloc&) {
            return -3;
        }
    }
    for (uint32_t i = 1; i <= splits; ++i) {
        const qwaxVCQwaxHdr& h = d->vc_qwax[i - 1].hdr;
        if (nav != nullptr && rtd && (Less(*close, h.min_xtag) || Less(h.max_xtag, *start))) {
            nav->split_sess_ranges[i - 1].outside = true;
            continue;
        }
        TimeChainBlks(qwrDisk::GetCoreSessionList(i), *start, *close, signalBased, d->vc_qwax[i - 1].sr_first_chain_blk,
                      d->vc_qwax[i - 1].sr_last_chain_blk);
    }
    if (!gate || d->only_primary_vars) {
        qwrDisk::SetLoadSessionRangeMode(true);
        d->load_session_range = 1;
        trvs_tbl = qwrObject::vc_trvs_hdl_func_tbl_v2x;
    }
    return 0;
}

// ---- partial ranges ----------------------------------------------------------------------------

qwaxRC qwrRealObject::qwrOnlyLoadPrimaryVarVC() {
    if (IsVrtl()) {
        for (uint16_t i = 0; i < src_count; ++i)
            if (sources[i] != nullptr) (void)sources[i]->qwrOnlyLoadPrimaryVarVC();
        return 0;
    }
    if (Gen() != qwrFileGen::V2x || data20 == nullptr) return -1;
    data20->only_primary_vars = 1;
    return 0;
}

qwrObject::qwrCmpRangeWithFR qwrRealObject::CompareRangeWithFileRange(qwaxXTag* start, qwaxXTag* close) {
    if (data20 == nullptr || data20->vw_set == 0 || start == nullptr || close == nullptr)
        return static_cast<qwrCmpRangeWithFR>(0);
    if (Less(*GetFinalMaxXTag(), *start)) return static_cast<qwrCmpRangeWithFR>(1);
    if (Less(*close, *GetFinalMinXTag())) return static_cast<qwrCmpRangeWithFR>(-1);
    return static_cast<qwrCmpRangeWithFR>(0);
}

qwaxRC qwrRealObject::qwrEnablePartialAVLTree() {
    if (Gen() == qwrFileGen::V1x) {
        std::fputs("The version of this QWAX is before v2.0, so it has no session list.\n", stderr);
        return -1;
    }
    if (IsVrtl())
        return qwrvrtl::BracketedOnEverySource(this, 0, [](qwrRealObject* s) { return s->qwrEnablePartialAVLTree(); });
    if (Gen() != qwrFileGen::V2x || data20 == nullptr || data20->version < 23) return -1;
    qwrData20* d = data20;
    if (!d->gate_session && qwrDisk::FileHasKRDGate() && !d->only_primary_vars && !qwrIsSignalBased())
        d->gate_session = 1;
    d->partial_avl_tree = 1;
    return 0;
}

qwaxRC qwrRealObject::qwrSetPartialNavDBRange(qwaxXTag* begin, qwaxXTag* end) {
    if (IsVrtl()) {
        for (uint16_t i = 0; i < src_count; ++i)
            if (sources[i] != nullptr)
                if (const qwaxRC rc = sources[i]->qwrSetPartialNavDBRange(begin, end); rc != 0) return rc;
    }
    if (Gen() != qwrFileGen::V2x || data20 == nullptr || begin == nullptr || end == nullptr) return -1;
    data20->partial_nav_range_set = 1;
    data20->partial_nav_start = *begin;
    data20->partial_nav_close = *end;
    return 0;
}

qwaxRC qwrRealObject::qwrSetPartialSessionRange(qwaxXTag* start, qwaxXTag* close) {
    if (Gen() == qwrFileGen::V1x) {
        sysWarn("Set Partial Session Range not support for QWAX version with 1.x.\n");
        return -1;
    }
    // On a virtual object every step below reaches the sources: the unload,
    // the partial AVL tree (each source in its bracket), the partial
    // navigation range and the window (each switch source its own part).
    if (Gen() != qwrFileGen::V2x || data20 == nullptr) return -1;
    if (data20->version < 23) {
        sysWarn("Set Partial Session Range not support for QWAX version less than 2.3.\n");
        return -1;
    }
    const char once = data20->svc.load_nav_db_only_once;
    (void)qwrSetLoadNavDBOnlyOnceWrap(0);
    qwaxRC rc = qwrUnloadSignals();
    (void)qwrSetLoadNavDBOnlyOnceWrap(once);
    if (rc != 0) {
        sysWarn("Set Partial Session Range unload signals failed.\n");
    } else if ((rc = qwrEnablePartialAVLTree()) != 0) {
        sysWarn("Set Partial Session Range set partial avltree failed.\n");
    } else if ((rc = qwrSetPartialNavDBRange(start, close)) != 0) {
        sysWarn("Set Partial Session Range set partial navdb range failed.\n");
    } else if ((rc = qwrResetViewWindow(start, close)) != 0) {
        sysWarn("Set Partial Session Range set view window failed.\n");
    }
    if (rc != 0) {
        data20->partial_nav_range_set = 0;
        for (uint16_t i = 0; IsVrtl() && i < src_count; ++i)
            if (sources[i] != nullptr && sources[i]->data20 != nullptr) sources[i]->data20->partial_nav_range_set = 0;
    }
    (void)qwrUnSetNavDBHasBeenLoadedOnce();
    return rc;
}
