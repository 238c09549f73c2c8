// Fuzz target "roads": the roads of a viewer that the load target does not
// take, over a whole file opened and loaded as usual. The input's first byte
// chooses the roads (one bit each), its second a parameter (pixel count,
// compressed range, writer, kind of virtual file); the rest is the file.
//
//   bit 0  drawing: a draw window (with a compressed time range when the
//          parameter's top bit is set), each var's row pixel by pixel, plain
//          and over value changes in memory only, with and without dense
//          blocks; pixel and time mapping; delta times; then a second object
//          that loads on drawing, its visible vars drawn, the moves that never
//          load taken over them and over the vars not loaded, the visible list
//          reset and the other vars made visible and drawn, then every var
//          walked
//   bit 1  formed buses, bit ranges and packed members: a bus formed of the
//          first vars, split handles over it and over vectors, packed handles
//   bit 2  the time-based iterator over several vars (and again under a
//          view window), X searches, moves by begin time, delta and sequence
//          number, steps inside a run, glitch counts, values by size; after
//          every other road, value changes merged into the first vars in
//          memory and a var of the client's own value changes, each walked
//   bit 3  events: the event tree, event records, call stacks, streams
//   bit 4  side tables and gate lists: dynamic tags, queues, associative
//          arrays, property statistics, reason codes, transactions, computed
//          and gate var kinds, expressions, dump-off ranges
//   bit 5  the structure and statistics dumps (session list, x-list, object
//          list, trees, block statistics), into standard output and error
//          (both silenced meanwhile)
//   bit 6  the VCD writers: the hierarchy written in one of four text forms
//          (by the parameter), the value section written after it
//   bit 7  the file as the source of a virtual file (switch, split or
//          stitch, by the parameter): the roads above taken on it
//
// Work is bounded (vars, steps, pixels), so a large but sound file cannot
// make one input run for long.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "handle_walk.h"
#include "qwax2vcd.h"
#include "qwaxDumpOffRange.h"
#include "qwrDraw.h"
#include "qwrEventData.h"
#include "qwrObject.h"
#include "qwrSideTables.h"
#include "qwrTransInfo.h"
#include "qwrVCIterOne.h"
#include "qwrXTagValSeqNum.h"
#include "tree_touch.h"

namespace {

constexpr size_t kMaxVars = 24;
constexpr unsigned kMaxSteps = 256;
constexpr int kMaxPixels = 64;
constexpr size_t kDrawVars = 8;

using qwrfuzz::Met;
using qwrfuzz::TouchPosition;
using qwrfuzz::Walk;

bool Before(const qwaxXTag& a, const qwaxXTag& b) { return a.H != b.H ? a.H < b.H : a.L < b.L; }

// The dumps write to standard output and standard error: both go nowhere
// while they run (a sanitizer report of a fault inside a dump is lost, the
// replay of its input shows it, with QWR_FUZZ_LOUD set).
class Silenced {
public:
    Silenced() {
        if (std::getenv("QWR_FUZZ_LOUD")) return;
        std::fflush(stdout);
        std::fflush(stderr);
        out_ = ::dup(1);
        err_ = ::dup(2);
        const int fd = ::open("/dev/null", O_WRONLY);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
    }
    ~Silenced() {
        std::fflush(stdout);
        std::fflush(stderr);
        if (out_ >= 0) ::dup2(out_, 1), ::close(out_);
        if (err_ >= 0) ::dup2(err_, 2), ::close(err_);
    }
    Silenced(const Silenced&) = delete;
    Silenced& operator=(const Silenced&) = delete;

private:
    int out_ = -1, err_ = -1;
};

// The times of a var's walk, ordered.
Met Ordered(Met m) {
    if (Before(m.last, m.first)) std::swap(m.first, m.last);
    if (Before(m.middle, m.first) || Before(m.last, m.middle)) m.middle = m.first;
    return m;
}

// One row of a var: the jump to the window's start and the steps after it,
// at most steps of them.
void DrawRow(qwrObject* obj, int idcode, bool nonblk, char dense, int steps) {
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(idcode);
    if (!h) return;
    const unsigned bytes = h->qwrGetByteCount();
    qwrNonBlkTrvsInfo info{};
    unsigned char* value = nullptr;
    int np = 0;
    char has_next = 0;
    qwaxXTag npx{0, 0}, vcx{0, 0};
    const qwaxRC rc = nonblk ? h->qwrDraw_JumpToStartXTagNonBlk(&value, &np, &npx, &has_next, &info, dense, &vcx)
                             : h->qwrDraw_JumpToStartXTag(&value, &np, &npx, &has_next, dense, &vcx);
    if (rc == 0 && value) qwrfuzz::Touch(value, bytes);
    for (int i = 0; rc == 0 && i < steps; ++i) {
        char glitch = 0, has_x = 0, is_dense = 0;
        int count = 0;
        unsigned char* xv = nullptr;
        value = nullptr;
        const qwaxRC s = nonblk ? h->qwrDraw_NextNonBlk(&glitch, &has_x, &np, &npx, &count, &value, &xv, &info, dense,
                                                        &is_dense, &vcx)
                                : h->qwrDraw_Next(&glitch, &has_x, &np, &npx, &count, &value, &xv, dense, &is_dense,
                                                  &vcx);
        if (s != 0) break;
        if (value) qwrfuzz::Touch(value, bytes);
        qwrfuzz::TouchValue(np);
        qwrfuzz::TouchValue(count);
    }
    h->qwrFree();
}

// The draw window over [first, last] of the first var's walk, on pixels.
bool SetWindow(qwrObject* obj, const Met& met, uint8_t param) {
    const int pixels = 2 + param % kMaxPixels;
    if (param & 0x80) {
        qwrCmpTimeRange r{met.middle.H, met.middle.L, met.last.H, met.last.L, 1, static_cast<uint32_t>(pixels / 2)};
        obj->qwrSetCompressTimeRange(&r, 1);
    } else {
        obj->qwrSetCompressTimeRange(nullptr, 0);
    }
    qwaxXTag s = met.first, c = met.last;
    if (obj->qwrSetDrawWindow(&s, &c, pixels) == 0) return true;
    qwaxXTag s0{0, 0}, c0{0, 1000};
    return obj->qwrSetDrawWindow(&s0, &c0, pixels) == 0;
}

void DrawRows(qwrObject* obj, const std::vector<int32_t>& ids, uint8_t param) {
    const int steps = 2 * (2 + param % kMaxPixels) + 8;
    for (size_t i = 0; i < ids.size() && i < kDrawVars; ++i)
        for (bool nonblk : {false, true})
            for (char dense : {0, 1}) DrawRow(obj, ids[i], nonblk, dense, steps);
}

void DrawRoad(qwrObject* obj, const std::vector<int32_t>& ids, const Met& met, uint8_t param) {
    obj->qwrEnableFastDrawing();
    if (!SetWindow(obj, met, param)) return;
    DrawRows(obj, ids, param);
    qwaxXTag x = met.middle, out{0, 0};
    qwrfuzz::TouchValue(obj->GetPixelIdxByXTag(&x));
    if (obj->GetLastXTagByPixelIdx(&out, 1 + param % kMaxPixels / 2) == 0) qwrfuzz::TouchValue(out);
    uint2 unit{0, 0};
    if (obj->qwrGetTimeUnitPerPixel(unit) == 0) qwrfuzz::TouchValue(unit);
    for (size_t i = 0; i < ids.size() && i < kDrawVars; ++i) {
        uint2 d{0, 0};
        if (obj->qwrGetMaxDeltaTime(ids[i], d, static_cast<char>(i & 1)) == 0) qwrfuzz::TouchValue(d);
        qwrfuzz::TouchValue(obj->qwrIsDenseRectangle(ids[i], 1));
    }
    if (!ids.empty()) {
        std::vector<int> some(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), kDrawVars)));
        qwrfuzz::TouchValue(obj->qwrIsDenseRectangle(static_cast<unsigned>(some.size()), some.data(), 0));
    }
    obj->qwrSetCompressTimeRange(nullptr, 0);
    obj->qwrDisableFastDrawing();
}

// A second object that loads while drawing: the tree walked, every other
// var visible, rows drawn, then the vars walked (which loads the rest).
// Opening the input again hands back the caller's object (the reader keeps
// one object per open file), which keeps the walk's callback and its data:
// the data is static, so that it outlives that object too.
// The moves that never load, over one var: jumps to the times met (at or
// before, and nearest), steps forward and back; each stands only on value
// changes in memory and tells the range it passed over.
void NonBlockingMoves(qwrObject* obj, int32_t idcode, const Met& met) {
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(idcode);
    if (!h) return;
    qwrNonBlkTrvsInfo info{};
    auto touch = [&](qwaxXTag x, unsigned char* value) {
        qwrfuzz::TouchValue(x);
        qwrfuzz::TouchValue(info);
        if (value) TouchPosition(h);
    };
    for (qwaxXTag target : {met.first, met.middle, met.last, qwaxXTag{0xffffffffu, 0xffffffffu}}) {
        qwaxXTag x{0, 0};
        unsigned char* value = nullptr;
        int glitch = 0;
        info = qwrNonBlkTrvsInfo{};
        if (h->qwrGotoXTagNearNonBlk(&target, &x, &value, &info, &glitch) == 0) touch(x, value);
        info = qwrNonBlkTrvsInfo{};
        if (h->qwrGotoXTagNonBlk(&target, &x, &value, &info, &glitch) != 0) continue;
        touch(x, value);
        for (unsigned i = 0; i < kMaxSteps / 8 && h->qwrGotoNextVCNonBlk(&x, &value, &info) == 0; ++i) touch(x, value);
        for (unsigned i = 0; i < kMaxSteps / 8 && h->qwrGotoPrevVCNonBlk(&x, &value, &info) == 0; ++i) touch(x, value);
    }
    h->qwrFree();
}

void LoadOnDrawingRoad(const std::vector<int32_t>& ids, const Met& met, uint8_t param) {
    static qwrfuzz::TreeTouch touch;
    touch = qwrfuzz::TreeTouch{};
    touch.max_idcodes = kMaxVars;
    qwrObject* obj = qwrfuzz::ReopenInput();
    if (!obj) return;
    qwrfuzz::WalkEverything(obj, touch);
    if (obj->qwrEnableLoadOnDrawing() == 0) {
        for (size_t i = 0; i < ids.size(); i += 2) obj->qwrAddToVisibleSignalList(ids[i]);
        if (SetWindow(obj, met, param)) DrawRows(obj, ids, param);
        for (size_t i = 0; i < ids.size() && i < kDrawVars; ++i) NonBlockingMoves(obj, ids[i], met);
        // The other vars made visible: their blocks load as they are drawn.
        if (obj->qwrResetVisibleSignalList() == 0) {
            for (size_t i = 1; i < ids.size(); i += 2) obj->qwrAddToVisibleSignalList(ids[i]);
            if (SetWindow(obj, met, static_cast<uint8_t>(param ^ 0x80))) DrawRows(obj, ids, param);
        }
        for (size_t i = 0; i < ids.size() && i < kDrawVars; ++i) Walk(obj, ids[i], kMaxSteps / 4);
    }
    obj->qwrClose();
}

// A handle's values, forward, at most steps of them.
void WalkOn(qwrVCIterOne* h, unsigned steps) {
    if (!h) return;
    TouchPosition(h);
    for (unsigned i = 0; i < steps && h->qwrGotoNextVC() == 0; ++i) TouchPosition(h);
    for (unsigned i = 0; i < steps && h->qwrGotoPrevVC() == 0; ++i) TouchPosition(h);
    h->qwrFree();
}

void BitRoads(qwrObject* obj, const std::vector<int32_t>& ids, uint8_t param) {
    if (ids.empty()) return;
    // A bus formed of the first vars.
    const unsigned n = static_cast<unsigned>(std::min<size_t>(ids.size(), 1 + param % 8));
    std::vector<int> members(ids.begin(), ids.begin() + n);
    if (qwrVar* bus = obj->qwrCreateDynamicVarHdl(n)) {
        if (obj->qwrDynamicVC_FormBus(bus, members.data(), n) == 0) {
            WalkOn(obj->qwrCreateVCTrvsHdlByDynamicVar(bus), kMaxSteps);
            if (qwrPKVar* m = obj->qwrCreateSplitVarHdlByDynamicVarHdl(bus, qwrSplitVarRange{n / 2, n - n / 2})) {
                WalkOn(obj->qwrCreateVCTrvsHdlBySplitVarHdl(m), kMaxSteps);
                obj->qwrFreeVarHdl(m);
            }
        }
        obj->qwrFreeVarHdl(bus);
    }
    // Bit ranges and packed members of each var, over its width as its
    // handle tells it (and past it).
    for (size_t i = 0; i < ids.size() && i < kDrawVars; ++i) {
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(ids[i]);
        if (!h) continue;
        const unsigned bits = h->qwrGetBitSize();
        const unsigned bytes = h->qwrGetByteCount();
        h->qwrFree();
        const uint32_t off = bits > 1 ? (param + i) % bits : 0;
        const uint32_t size = bits > off ? std::max(1u, (bits - off) / 2) : 1;
        if (qwrPKVar* m = obj->qwrCreateSplitVarHdlByIdcode(ids[i], qwrSplitVarRange{off, size})) {
            WalkOn(obj->qwrCreateVCTrvsHdlBySplitVarHdl(m), kMaxSteps);
            qwrfuzz::TouchValue(obj->CheckIfLoadPackVCOnDemand(m));
            obj->qwrFreeVarHdl(m);
        }
        if (bytes > 0 && bytes < 1u << 16) WalkOn(obj->qwrCreatePackedVCTrvsHdl(ids[i], bytes, off % bytes, 1), kMaxSteps);
        qwrfuzz::TouchValue(obj->VerifySpeedUpHasVCValue(ids[i]));
    }
}

// The time-based iterator over the vars: each value change of all of them
// in time order, at most kMaxSteps.
void TimeBased(qwrObject* obj, std::vector<int32_t>& ids) {
    if (qwrTimeBasedVCIterOne* t = obj->qwrCreateTimeBasedVCTrvsHdl(static_cast<unsigned>(ids.size()), ids.data())) {
        // A value is read as a plain handle of its var gives it (a text,
        // for one, ends at its NUL, whatever the byte count).
        std::vector<qwrVCIterOne*> plain;
        for (int32_t idcode : ids) plain.push_back(obj->qwrCreateVCTrvsHdl(idcode));
        for (unsigned i = 0; i < kMaxSteps; ++i) {
            int idcode = 0;
            qwaxXTag x{0, 0};
            unsigned char* value = nullptr;
            unsigned seq = 0;
            if (t->qwrGetVarIdcodeXTagVCSeqNum(&idcode, &x, &value, &seq) == 0) {
                qwrfuzz::TouchValue(idcode);
                qwrfuzz::TouchValue(x);
                const auto at = std::find(ids.begin(), ids.end(), idcode);
                if (at != ids.end() && plain[static_cast<size_t>(at - ids.begin())])
                    qwrfuzz::TouchValueOf(plain[static_cast<size_t>(at - ids.begin())], value);
            }
            int glitch = 0;
            if (t->qwrGetGlitchNum(&glitch) == 0) qwrfuzz::TouchValue(glitch);
            if (t->qwrGetSeqNum(&seq) == 0) qwrfuzz::TouchValue(seq);
            if (t->qwrGotoNextVC() != 0) break;
        }
        for (qwrVCIterOne* h : plain)
            if (h) h->qwrFree();
        obj->FreeTimeBasedVCTrvsHdl(t);
    }
}

// Moves by sequence number: to the last value change at or before the time
// and sequence number asked, for a few of each.
void SeqMoves(qwrVCIterOne* h, const Met& met) {
    for (qwaxXTag at : {met.first, met.middle, met.last})
        for (unsigned seq : {0u, 1u, 0x7fffffffu, 0xffffffffu}) {
            uint2 x{at.H, at.L};
            unsigned s = seq;
            int glitch = 0;
            if (h->qwrGotoXTagSeq(&x, s, &glitch) != 0) continue;
            qwrfuzz::TouchValue(s);
            TouchPosition(h);
            qwaxXTag t{0, 0};
            unsigned char* value = nullptr;
            unsigned n = 0;
            if (h->qwrGetXTagVCSeqNum(&t, &value, &n) == 0) qwrfuzz::TouchValue(n);
        }
}

// Steps of several value changes inside the run a handle stands on (and,
// with lod 1, one step into the next run).
void RunSteps(qwrVCIterOne* h) {
    if (h->qwrGotoTheFirstVC() != 0) return;
    char edge = 0;
    int moved = 0;
    for (int n : {1, 3, 1000}) {
        if (h->qwrAnalogGotoNextN(0, n, edge, moved) == 0) qwrfuzz::TouchValue(moved), TouchPosition(h);
        if (h->qwrAnalogGotoNextN(1, 1, edge, moved) == 0) qwrfuzz::TouchValue(moved), TouchPosition(h);
    }
    for (int n : {1, 3, 1000}) {
        if (h->qwrAnalogGotoPrevN(0, n, edge, moved) == 0) qwrfuzz::TouchValue(moved), TouchPosition(h);
        if (h->qwrAnalogGotoPrevN(1, 1, edge, moved) == 0) qwrfuzz::TouchValue(moved), TouchPosition(h);
    }
}

void TimeRoads(qwrObject* obj, std::vector<int32_t> ids, const Met& met) {
    if (ids.empty()) return;
    if (ids.size() > kDrawVars) ids.resize(kDrawVars);
    TimeBased(obj, ids);
    qwaxXTag lo = met.middle, hi = met.last;
    if (obj->qwrSetViewWindow(&lo, &hi) == 0) {
        TimeBased(obj, ids);
        obj->qwrUnsetViewWindow();
    }
    for (int32_t idcode : ids) {
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(idcode);
        if (!h) continue;
        // X searches, forward then back.
        for (unsigned i = 0; i < kMaxSteps / 4 && h->qwrGotoNextXVC(static_cast<char>(i & 1)) == 0; ++i) TouchPosition(h);
        for (unsigned i = 0; i < kMaxSteps / 4 && h->qwrGotoPrevXVC(static_cast<char>(i & 1)) == 0; ++i) TouchPosition(h);
        qwaxXTag lo{0, 0}, hi{0, 0};
        if (h->qwrGetMinXTag(&lo) == 0) qwrfuzz::TouchValue(lo);
        if (h->qwrGetMaxXTag(&hi) == 0) qwrfuzz::TouchValue(hi);
        // Moves by begin time, delta and stable value.
        qwaxXTag at = met.middle;
        int pos = 0;
        if (h->qwrGotoXTagByBeginTime(at, pos) == 0) TouchPosition(h);
        if (h->qwrGotoNextVCByBeginTime(at, pos) == 0) TouchPosition(h);
        if (h->qwrGotoPrevVCByBeginTime(at, pos) == 0) TouchPosition(h);
        uint2 d{met.last.H, met.last.L};
        unsigned delta = 0;
        int glitch = 0;
        if (h->qwrGotoXTagDelta(&d, delta, &glitch) == 0) TouchPosition(h);
        if (h->qwrGotoNextVCIgnoreDelta() == 0) TouchPosition(h);
        if (h->qwrGotoPrevVCIgnoreDelta() == 0) TouchPosition(h);
        if (h->qwrGotoStableVC() == 0) TouchPosition(h);
        unsigned char* value = nullptr;
        const unsigned bits = h->qwrGetBitSize();
        if (bits > 0 && h->qwrGetVCBySize(&value, bits / 2, bits - bits / 2) == 0 && value)
            qwrfuzz::Touch(value, bits - bits / 2);
        unsigned seq = 0;
        if (h->qwrGetSeqNum(&seq) == 0) qwrfuzz::TouchValue(seq);
        qwaxHLTag b{}, c{}, md{};
        unsigned count = 0;
        if (h->qwrGetCurrVCSessionInfo(b, c, count, md) == 0) qwrfuzz::TouchValue(count);
        int glitch_num = 0;
        if (h->qwrGetGlitchNum(&glitch_num) == 0) qwrfuzz::TouchValue(glitch_num);
        SeqMoves(h, met);
        RunSteps(h);
        h->qwrFree();
        qwrfuzz::TouchValue(obj->qwrIsVarHasXValue(idcode));
    }
}

void EventRoads(qwrObject* obj, const std::vector<int32_t>& ids) {
    qwrfuzz::TouchValue(obj->qwrHasEventData());
    qwrfuzz::TouchValue(obj->qwrIsEvent());
    if (obj->qwrHasEventTree()) obj->qwrReadEventScopeVarTree();
    long long max_id = 0;
    obj->qwrGetEventStreamMaxDeltaId(max_id);
    for (long long id = 0; id < 12; ++id) {
        qwrEventDataElem* elem = nullptr;
        qwrfuzz::TouchValue(obj->qwrGetEventDataById(id, elem));
        qwaxEventCallStack* frames = nullptr;
        unsigned n = 0;
        if (obj->qwrGetCallStackByEventIdcode(id, frames, n) == 0 && frames) {
            for (unsigned k = 0; k < n && k < 4096; ++k) {
                qwrfuzz::TouchText(frames[k].file_name);
                qwrfuzz::TouchValue(frames[k].line_no);
            }
            obj->qwrDestroyCallStackDataByEventIdcode(id);
        }
        qwrfuzz::TouchValue(obj->qwrIsUnconfirmedEvent(id));
    }
    for (int32_t idcode : ids) {
        long long m = 0;
        uint64_t count = 0;
        obj->qwrGetEventStreamMaxDeltaIdByVarIdcode(idcode, m);
        obj->qwrGetEventVariableVCCountByVarIdcode(idcode, count);
        int* fields = nullptr;
        unsigned nf = 0;
        if (obj->qwrGetStreamDenseFieldArrByStreamId(idcode, fields, nf) == 0 && fields && nf < (1u << 20))
            qwrfuzz::Touch(fields, nf * sizeof(int));
        qwrfuzz::TouchValue(obj->qwrDoesStreamHasUnfinishedEventData(idcode));
        unsigned begin = 0;
        unsigned short dt = 0;
        obj->qwrGetBeginIdAndDTIdByObjIdcode(idcode, begin, dt);
    }
    if (obj->qwrDoesFileHasUnfinishedEventData()) obj->qwrReadUnfinishEventData();
    qwrfuzz::TouchValue(obj->qwrEventTreeHasNewData());
}

void SideRoads(qwrObject* obj, const std::vector<int32_t>& ids) {
    char has = 0;
    obj->qwrHasDynaTag(qwaxDynamicTag{0}, has);
    const bool tags = obj->qwrLoadDynaTag() == 0;
    for (int32_t idcode : ids) {
        if (tags) {
            char t[2] = {0, 0};
            obj->qwrGetDynaTag(idcode, t);
            qwrfuzz::TouchValue(t);
        }
        qwrQueueRec q{};
        if (obj->qwrIsQueueVar(idcode) && obj->qwrGetQueueSubIdcodeArray(idcode, &q) == 0 && q.idcodes)
            qwrfuzz::Touch(q.idcodes, std::min(q.count, 1u << 16) * sizeof(int));
        qwrAssocArrayRec a{};
        if (obj->qwrIsAssocArrayVar(idcode) && obj->qwrGetAssocArrayIndexValueArr(idcode, &a) == 0 && a.pairs)
            qwrfuzz::Touch(a.pairs, std::min(a.count, 1u << 16) * sizeof(qwaxIndexValue));
        qwrPropVarStatInfo stat{};
        if (obj->qwrGetPropVarStatInfo(idcode, stat) == 0) qwrfuzz::TouchValue(stat);
        qwrfuzz::TouchValue(obj->qwrHasTLMFIFOAddNewData(idcode, 1));
        // Computed and gate var kinds.
        qwrfuzz::TouchValue(obj->qwrIsComputedVar(idcode) + obj->qwrIsMiddleVar(idcode) + obj->qwrHasBeenComputed(idcode) +
                            obj->qwrIsSecondaryVar(idcode) + obj->qwrIsDeferVar(idcode) + obj->qwrIsPrimaryVar(idcode) +
                            obj->qwrIsRTLComputeVar(idcode) + obj->qwrIsRTLSeqVar(idcode) +
                            obj->qwrDoesVarHaveComputedVC(idcode));
        qwrSignalType type{};
        if (obj->qwrGetVarComputeType(idcode, &type) == 0) qwrfuzz::TouchValue(type);
        unsigned np = 0;
        int* pis = nullptr;
        if (obj->qwrGetDependPIArray(idcode, &np, &pis) == 0 && pis) {
            qwrfuzz::Touch(pis, std::min(np, 1u << 16) * sizeof(int));
            obj->qwrFreeDependPIArray(pis);
        }
        unsigned ei = 0, cg = 0, fn = 0;
        obj->qwrGetComputedVarEicgfnByIdcode(idcode, &ei, &cg, &fn);
        obj->qwrGetPrimaryVarEicgfnByIdcode(idcode, &ei, &cg, &fn);
        unsigned char* expr = nullptr;
        unsigned len = 0;
        if (obj->GetQzeExprByVarIdcode(idcode, expr, len) == 0 && expr) qwrfuzz::Touch(expr, std::min(len, 1u << 16));
        // Reason codes.
        int count = 0;
        char** codes = nullptr;
        char** descriptions = nullptr;
        if (obj->qwrGetReasonCodeByIdcode(idcode, count, codes, descriptions, 1, nullptr) == 0 && count > 0)
            for (int k = 0; k < count && k < 256; ++k) {
                if (codes) qwrfuzz::TouchText(codes[k]);
                if (descriptions) qwrfuzz::TouchText(descriptions[k]);
            }
        qwaxThruType* thru = nullptr;
        if (obj->qwrGetThruTypeByIdcode(idcode, count, thru) == 0 && thru && count > 0)
            qwrfuzz::Touch(thru, static_cast<size_t>(std::min(count, 256)) * sizeof(qwaxThruType));
    }
    if (tags) obj->qwrUnloadDynaTag();
    if (obj->qwrHasReasonCode()) {
        int count = 0;
        char** codes = nullptr;
        char** descriptions = nullptr;
        if (obj->qwrGetReasonCodesDescription(count, codes, descriptions) == 0)
            for (int k = 0; k < count && k < 256; ++k) {
                if (codes) qwrfuzz::TouchText(codes[k]);
                if (descriptions) qwrfuzz::TouchText(descriptions[k]);
            }
    }
    // Transactions by id.
    for (unsigned id = 0; id < 16; ++id) {
        qwrTransInfo* info = nullptr;
        if (obj->qwrGetTransInfo(id, info) == 0 && info) qwrfuzz::TouchValue(*info);
        int owner = 0;
        obj->qwrFindTransOwner(id, owner);
        qwrfuzz::TouchValue(obj->qwrIsErrorTransaction(id));
        qwaxRGB rgb{};
        obj->qwrGetTransactionColor(id, rgb);
    }
    for (unsigned short sweep = 0; sweep < 3; ++sweep) {
        unsigned short n = 0;
        qwaxMultiSweepCondition* pairs = nullptr;
        if (obj->qwrRetrieveSweepConditionBySweepNum(sweep, n, pairs) == 0 && pairs)
            for (unsigned k = 0; k < n; ++k) qwrfuzz::TouchValue(pairs[k]);
    }
    qwrfuzz::TouchValue(obj->qwrFileHasKRDGate());
    // Dump-off ranges, asked twice (the list is built again at each call).
    qwrfuzz::TouchValue(obj->qwrHasDumpOffRange());
    for (int call = 0; call < 2; ++call) {
        unsigned n = 0;
        qwaxDumpOffRange* ranges = nullptr;
        if (obj->qwrGetDumpOffRange(n, ranges) == 0 && ranges)
            qwrfuzz::Touch(ranges, std::min(n, 1u << 16) * sizeof(qwaxDumpOffRange));
    }
}

// The dumps into standard output.
void DumpRoads(qwrObject* obj, const std::vector<int32_t>& ids) {
    Silenced quiet;
    obj->DumpSessionList();
    obj->DumpDeltaXTagList();
    obj->DumpTreeList();
    obj->DumpOList();
    qwrfuzz::TouchValue(obj->TotalDeltaXTagCount());
    obj->PrintPropStatTbl();
    obj->PrintAllQzeExpr();
    obj->PrintAllQzeOffset();
    obj->qwrDumpKrdGateVarIdcodeAndEifn();
    obj->qwrDumpKrdGateP2SVarIdcode();
    obj->qwrDumpDealiasTable();
    obj->qwrPrintStreamMaxDeltaTime();
    obj->qwrDumpAllEventData();
    obj->DumpStatistics(0);
    for (size_t i = 0; i < ids.size() && i < kDrawVars; ++i) {
        obj->DumpVarVCCount(ids[i]);
        obj->DumpVarVCMemList(ids[i], 1, 0);
    }
}

// The hierarchy in a text form, then the value section of the first vars.
void VcdRoad(const std::vector<int32_t>& ids, uint8_t param) {
    qwrObject* obj = qwrfuzz::ReopenInput();
    if (!obj) return;
    qwax2vcdArgRec rec{};
    rec.flags = (param & 0x10 ? QWAX2VCD_SPLIT_BITS : 0) | (param & 0x20 ? QWAX2VCD_GROUP_BUS : 0) |
                (param & 0x40 ? QWAX2VCD_MERGED : 0) | QWAX2VCD_KEEP_ESCAPE;
    obj->qwrRegisterQwax2vcdArgRec(&rec);
    const std::string out = qwrfuzz::Scratch::Get().dir() + "/out.vcd";
    const unsigned form = param & 3;
    qwaxTreeCBFunc writers[] = {&qwrObject::WriteTreeInVcdFmt, &qwrObject::WriteTreeInSVFmt,
                                &qwrObject::WriteTreeInVcdExtFmt, &qwrObject::WriteTreeInOzixOutFmt};
    const bool ozix = form == 3;
    if (ozix) obj->qwrSetIsSaveCurrHier(1);
    const qwaxRC opened = ozix ? obj->OpenOzix(const_cast<char*>(out.c_str())) : obj->OpenVcd(const_cast<char*>(out.c_str()), 0);
    if (opened == 0) {
        obj->qwrSetTreeCBFunc(writers[form], obj);
        obj->qwrReadTree();
        if (!ozix) {
            for (size_t i = 0; i < ids.size() && i < kDrawVars; ++i) obj->qwrAddToSignalList(ids[i], nullptr, nullptr);
            if (obj->qwrLoadSignals() == 0) {
                for (size_t i = 0; i < ids.size() && i < kDrawVars; ++i) {
                    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(ids[i]);
                    if (!h) continue;
                    char code[16] = {};
                    QwaxIdcodeToVcdIdcode(ids[i], code);
                    for (unsigned k = 0; k < kMaxSteps; ++k) {
                        qwaxXTag t{0, 0};
                        if (h->qwrGetXTag(&t) != 0) break;
                        char line[64];
                        std::snprintf(line, sizeof line, "#%u %u %s\n", t.H, t.L, code);
                        obj->WriteCharsToVcdBuf(line);
                        if (h->qwrGotoNextVC() != 0) break;
                    }
                    h->qwrFree();
                }
            }
            obj->CloseVcd();
        } else {
            obj->CloseOzix();
        }
    }
    obj->qwrSetTreeCBFunc(nullptr, nullptr);
    obj->qwrClose();
    qwax2vcdReleaseArgRec(&rec);
}

// Value changes of the client's own: merged into the first vars in memory
// (at the times met, before them and after them), each var walked again;
// then a var built of value changes at the same times, walked.
void UpdateRoad(qwrObject* obj, const std::vector<int32_t>& ids, const Met& met, uint8_t param) {
    const qwaxXTag times[] = {{0, 0}, met.first, met.middle, met.last, {met.last.H, met.last.L + 1}};
    for (size_t i = 0; i < ids.size() && i < 4; ++i) {
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(ids[i]);
        if (!h) continue;
        const unsigned bytes = h->qwrGetByteCount();
        const bool incore = h->qwrHasIncoreVC() != 0;
        h->qwrFree();
        if (!incore || bytes == 0 || bytes > 4096) continue;
        std::vector<unsigned char> values(bytes * std::size(times));
        std::vector<qwrXTagValSeqNum> recs;
        for (size_t k = 0; k < std::size(times); ++k) {
            if (k > 0 && Before(times[k], times[k - 1])) continue;
            std::fill_n(values.begin() + static_cast<std::ptrdiff_t>(k * bytes), bytes, static_cast<unsigned char>(param + k));
            // A text var's value is read up to its terminator.
            values[k * bytes + bytes - 1] = 0;
            recs.push_back(qwrXTagValSeqNum{times[k], &values[k * bytes], static_cast<uint32_t>(k)});
        }
        if (obj->qwrUpdateIncoreVC(recs.data(), static_cast<unsigned>(recs.size()), ids[i]) == 0) Walk(obj, ids[i], kMaxSteps / 4);
    }
    qwrVar* var = obj->qwrCreateDynamicVarHdl(1 + param % 4);
    if (!var) return;
    if (obj->qwrDynamicVC_GetReady(var, static_cast<qwrDynamicVCCreationDir>(0), 0) == 0) {
        unsigned char v[4] = {param, 1, 2, 3};
        qwaxXTag last{0, 0};
        for (qwaxXTag x : times) {
            if (Before(x, last)) continue;
            last = x;
            obj->qwrDynamicVC_InsertOneVC(&x, 0, v);
            ++v[0];
        }
        if (obj->qwrDynamicVC_Flush(0) == 0) WalkOn(obj->qwrCreateVCTrvsHdlByDynamicVar(var), kMaxSteps / 4);
    }
    obj->qwrUnloadVarHdl(var);
    obj->qwrFreeVarHdl(var);
}

// Every road the mask chooses, on an object already walked and loaded.
void Roads(qwrObject* obj, const std::vector<int32_t>& ids, const Met& met, uint8_t mask, uint8_t param, bool reopen) {
    if (mask & 0x01) {
        DrawRoad(obj, ids, met, param);
        if (reopen) LoadOnDrawingRoad(ids, met, param);
    }
    if (mask & 0x02) BitRoads(obj, ids, param);
    if (mask & 0x04) TimeRoads(obj, ids, met);
    if (mask & 0x08) EventRoads(obj, ids);
    if (mask & 0x10) SideRoads(obj, ids);
    if (mask & 0x20) DumpRoads(obj, ids);
    if (mask & 0x40 && reopen) VcdRoad(ids, param);
    if (mask & 0x04) UpdateRoad(obj, ids, met, param);
}

// Opens, walks, lists and loads; the ids found and the times of the first
// var's walk.
qwrObject* OpenAndLoad(qwrObject* obj, qwrfuzz::TreeTouch& touch, std::vector<int32_t>& ids, Met& met) {
    if (!obj) return nullptr;
    touch.max_idcodes = kMaxVars;
    qwrfuzz::WalkEverything(obj, touch);
    ids.assign(touch.idcodes.begin(), touch.idcodes.end());
    for (int32_t idcode : ids) obj->qwrAddToSignalList(idcode, nullptr, nullptr);
    obj->qwrLoadSignals();
    for (size_t i = 0; i < ids.size(); ++i) {
        const Met m = Walk(obj, ids[i], kMaxSteps);
        if (i == 0) met = Ordered(m);
    }
    return obj;
}

// The input as the two sources of a virtual file, its roads taken.
void VirtualRoad(uint8_t mask, uint8_t param) {
    static const char* const kKinds[] = {"switch", "split", "stitch"};
    const std::string source = qwrfuzz::Scratch::Get().Path();
    const std::string vf = qwrfuzz::Scratch::Get().dir() + "/input.vf";
    const std::string text = std::string("@QWAX rc file Version 1.0\n[VRTL_FILE_HEADER]\n") +
                             "# !! DON'T EDIT [VRTL_FILE_HEADER] SESSION !!\nVersion = 1\n[VRTL_FILE_SOURCE]\nFileType = " +
                             kKinds[param % 3] + "\nFile1 = " + source + "\nFile2 = " + source + "\n";
    FILE* f = std::fopen(vf.c_str(), "w");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    qwrfuzz::TreeTouch touch;
    std::vector<int32_t> ids;
    Met met;
    qwrObject* obj = OpenAndLoad(qwrObject::qwrOpen3(const_cast<char*>(vf.c_str())), touch, ids, met);
    if (!obj) return;
    Roads(obj, ids, met, mask, param, false);
    obj->qwrClose();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mask = data[0], param = data[1];
    qwrfuzz::TreeTouch touch;
    std::vector<int32_t> ids;
    Met met;
    qwrObject* obj = OpenAndLoad(qwrfuzz::OpenInput(data + 2, size - 2), touch, ids, met);
    if (!obj) return 0;
    Roads(obj, ids, met, mask, param, true);
    obj->qwrClose();
    if (mask & 0x80) VirtualRoad(mask, param);
    return 0;
}
