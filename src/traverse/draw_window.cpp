// The draw window of a reader object: a start time, a close time and a pixel
// count, with optional compressed time ranges that are drawn squeezed into
// pixel runs of their own. Both directions of the pixel mapping, the time one
// pixel stands for, the largest gap between value changes inside the window
// (from navigation nodes alone) and the dense-rectangle test.
//
// The mapping works in doubles as the viewers expect; every conversion back
// to an integer saturates (a pixel past INT_MAX, a time past 2^64) instead
// of wrapping.
#include <cfloat>
#include <climits>
#include <cstdio>

#include "sys/pool.h"
#include "traverse/draw_internal.h"

using qwrdraw::U;
using qwrdraw::X;

namespace {

// The virtual-object methods below branch on these values: kSwitch asks the sources with the
// idcode unchanged, kSplit resolves it to a single source, and the idcode queries treat the
// remaining modes as stitched, through a list of idcodes.
enum VrtlMode { kSwitch = 1, kSplit = 2, kStitch = 3, kStreamlined = 4 };

// Each 32-bit half converts to double exactly, so rounding happens once, in the final addition.
// Values above 2^53 may lose their low bits.
double Dbl(uint64_t v) {
    return static_cast<double>(static_cast<uint32_t>(v >> 32)) * 4294967296.0 +
           static_cast<double>(static_cast<uint32_t>(v));
}
uint64_t AbsDiff(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }
// Converting a double outside the target's range is undefined in C++, so both limits are tested
// before the cast.
uint64_t SatToU64(double t) {
    if (!(t > 0)) return 0;  // also NaN
    if (t >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(t);
}
// Both ends are inclusive and may come in either order. A time on the border of two segments
// therefore matches both, and Locate settles it by taking the earlier one.
bool Between(uint64_t x, uint64_t a, uint64_t b) {
    const uint64_t lo = a < b ? a : b, hi = a < b ? b : a;
    return lo <= x && x <= hi;
}
uint64_t RBegin(const qwrCmpTimeRange& r) { return (uint64_t{r.start_H} << 32) | r.start_L; }
uint64_t REnd(const qwrCmpTimeRange& r) { return (uint64_t{r.end_H} << 32) | r.end_L; }

// One segment of the window: its times, its first pixel and its pixel count.
struct Segment {
    // For a gap, t0 is the end of the range before it (or the window start) and t1 the start of
    // the range after it (or the window close).
    uint64_t t0 = 0, t1 = 0;
    int base = 0;
    uint32_t span = 0;
};

// Walks the segments of a window with ranges in order and answers the first
// for which hit() holds; false when none does. by_pixel selects the pixel
// form of the head-gap and tail-gap tests.
template <class Hit>
bool Locate(const qwrData20* d, bool by_pixel, Hit hit, Segment& out) {
    // The count must be at least 1 and the array non-null, because r[n - 1] is read after the
    // loop. Both callers test this first.
    const qwrCmpTimeRange* r = d->svc.cmp_ranges;
    const uint32_t n = d->svc.cmp_range_count;
    const uint64_t ws = U(d->draw_start_xtag), wc = U(d->draw_close_xtag);
    // The unsigned pixel fields are read as signed 32-bit values and compared in 64 bits, so a
    // field with its top bit set counts as negative rather than as a huge pixel.
    auto in_pixels = [](const qwrCmpTimeRange& q, int64_t p) {
        return static_cast<int64_t>(static_cast<int32_t>(q.first_pixel)) <= p &&
               p <= static_cast<int64_t>(static_cast<int32_t>(q.last_pixel));
    };
    for (uint32_t i = 0; i < n; ++i) {
        Segment gap;
        bool have_gap = false;
        if (i == 0) {
            // A head gap exists only if the first range does not already cover pixel 0, or the
            // window start in the time form. With first_pixel 10 the gap has base 0 and span 10,
            // which is pixels 0 to 9.
            if (by_pixel ? !in_pixels(r[0], 0) : !Between(ws, RBegin(r[0]), REnd(r[0]))) {
                gap.t0 = ws;
                gap.t1 = RBegin(r[0]);
                gap.base = 0;
                gap.span = r[0].first_pixel;
                have_gap = true;
            }
        } else {
            // Between two ranges the gap takes the pixels neither of them owns: last_pixel 19
            // followed by first_pixel 30 gives base 20 and span 10. Ranges that touch, 19 and 20,
            // give span 0, which no pixel can hit.
            gap.t0 = REnd(r[i - 1]);
            gap.t1 = RBegin(r[i]);
            gap.base = static_cast<int>(r[i - 1].last_pixel + 1);
            gap.span = r[i].first_pixel - r[i - 1].last_pixel - 1;
            have_gap = true;
        }
        // The gap is tried before the range that follows it. A time equal to the range's start is
        // thus answered by the gap, where it maps to base + span, the same number as the range's
        // first pixel.
        if (have_gap && hit(gap)) {
            out = gap;
            return true;
        }
        Segment seg;
        seg.t0 = RBegin(r[i]);
        seg.t1 = REnd(r[i]);
        seg.base = static_cast<int>(r[i].first_pixel);
        // last_pixel is inclusive, hence the + 1: pixels 20 to 29 give a span of 10.
        seg.span = r[i].last_pixel - r[i].first_pixel + 1;
        if (hit(seg)) {
            out = seg;
            return true;
        }
    }
    const qwrCmpTimeRange& last = r[n - 1];
    // There is no tail if the last range already reaches the window's end, so a time or pixel that
    // hit nothing so far has no segment.
    if (by_pixel ? in_pixels(last, d->draw_pixel_count) : Between(wc, RBegin(last), REnd(last))) return false;
    Segment tail;
    tail.t0 = REnd(last);
    tail.t1 = wc;
    tail.base = static_cast<int>(last.last_pixel + 1);
    // Unlike the gaps above, the tail includes the pixel numbered draw_pixel_count. With a count
    // of 101 and last_pixel 80, base is 81 and span 21, which is pixels 81 to 101.
    tail.span = d->draw_pixel_count - last.last_pixel;
    if (!hit(tail)) return false;
    out = tail;
    return true;
}

bool TimeHit(const Segment& s, uint64_t x) { return Between(x, s.t0, s.t1); }
// The sum is done in 64 bits so that base + span cannot overflow an int. A span of 0 puts hi below
// lo and matches nothing.
bool PixelHit(const Segment& s, int pixel) {
    const int64_t lo = s.base, hi = int64_t{s.base} + int64_t{s.span} - 1;
    return lo <= pixel && pixel <= hi;
}

}  // namespace

// ---- shared helpers ------------------------------------------------------------------------------

namespace qwrdraw {

// Averages the time per pixel over the part of the window outside the compressed ranges. A window
// of 1000 over 100 pixels, with ranges holding 400 in 40 pixels, gives 600 / 60 = 10. The division
// truncates, so a window with less time than pixels yields 0.
uint2 UnitPerPixel(const qwrData20* d) {
    uint64_t span = AbsDiff(U(d->draw_close_xtag), U(d->draw_start_xtag));
    // draw_pixel_count holds the requested count plus one (see qwrSetDrawWindow), so this restores
    // the requested count.
    uint32_t n = d->draw_pixel_count - 1u;
    if (d->svc.cmp_range_count != 0) {
        const uint32_t u = d->svc.cmp_total_pixels;
        const uint64_t dur = U(d->svc.cmp_total_time);
        // u < n keeps the divisor above zero and span > dur keeps the subtraction from wrapping.
        // If either fails, the plain average over the whole window is used.
        if (u > 0 && u < n && span > dur) {
            span -= dur;
            n -= u;
        }
    }
    return trvU2(n != 0 ? span / n : UINT64_MAX);
}

// A loaded node is never skipped. An unloaded one is skipped if only loaded nodes are wanted, or
// if its header carries the KRD_GATE bit; a node without a header is kept.
bool SkipNode(const qwrIVCContainer* t, qwrVCCNode* node, char only_loaded) {
    if (t->IsNodeLoaded(node)) return false;
    if (only_loaded) return true;
    const qwrVCMemHdr* b = t->GetNodeVCMemHdr(node);
    return b != nullptr && (b->format_info & QWR_VCMEM_KRD_GATE) != 0;
}

namespace {
// State carried from node to node through the visitor's void pointer. last_close means something
// only once taken is set; until then there is no earlier node to measure a gap from.
struct MaxDeltaWalk {
    const qwrIVCContainer* t;
    const qwrData20* d;
    char only_loaded;
    uint64_t max;
    bool taken = false;
    uint64_t last_close = 0;
};

// Raises max by the node's own largest gap and by the distance from the previous node's close to
// this node's start. It relies on nodes arriving in time order, since last_close is simply
// overwritten.
int VisitMaxDelta(unsigned, qwrVCCNode* node, int, void* data) {
    auto* w = static_cast<MaxDeltaWalk*>(data);
    if (node == nullptr || SkipNode(w->t, node, w->only_loaded)) return 0;
    const uint64_t start = U(w->t->GetNodeStartXTag(node)), close = U(w->t->GetNodeCloseXTag(node));
    // A node wholly before the window adds no gap of its own, but its close is remembered so that
    // the gap crossing the window start is counted in full. With a window from 100, a node closing
    // at 90 and the next starting at 150 give 60.
    if (close < U(w->d->draw_start_xtag)) {
        w->taken = true;
        w->last_close = close;
        return 0;
    }
    // A node starting after the window leaves last_close alone, so MaxDeltaTime can still measure
    // from the last node that counted to the window close.
    if (start > U(w->d->draw_close_xtag)) return 0;
    const uint64_t md = U(w->t->GetNodeMaxDeltaXTag(node));
    if (md > w->max) w->max = md;
    if (w->taken) {
        const uint64_t gap = AbsDiff(start, w->last_close);
        if (gap > w->max) w->max = gap;
    }
    w->taken = true;
    w->last_close = close;
    return 0;
}
}  // namespace

// max is both input and output: the walk starts from the value passed in and only raises it, so
// pass zero to get the variable's own figure. On failure it becomes all ones and the result is -1.
qwaxRC MaxDeltaTime(const qwrRealObject* o, qwrVar* var, uint2& max, char only_loaded) {
    const qwrData20* d = Data(o);
    const qwrIVCContainer* t = d ? const_cast<qwrRealObject*>(o)->GetQwaxVCContainer() : nullptr;
    if (d == nullptr || var == nullptr || t == nullptr || !t->VarHasVCCtnr(var)) {
        max = uint2{0xFFFFFFFFu, 0xFFFFFFFFu};
        return -1;
    }
    MaxDeltaWalk w{t, d, only_loaded, trvU64(max)};
    t->VisitAllNodes(static_cast<qwrVCCtnr*>(var->vc_container), VisitMaxDelta, &w);
    max = trvU2(w.max);
    // With no gap found, the stretch up to the window close is not counted either, and the answer
    // stays 0, which IsDense reads as not dense.
    if (w.max == 0 || !w.taken) return 0;
    // The stretch after the last node counts only if that node closes strictly inside the window.
    // A last close of 180 in a window ending at 200 adds a candidate of 20.
    if (U(d->draw_start_xtag) < w.last_close && w.last_close < U(d->draw_close_xtag)) {
        const uint64_t gap = U(d->draw_close_xtag) - w.last_close;
        if (gap > w.max) max = trvU2(gap);
    }
    return 0;
}

// A variable is dense if its largest gap is no longer than the time of one pixel: with a unit of
// 10, a gap of 8 is dense and one of 12 is not. Data below version 23 is never reported dense.
bool IsDense(const qwrRealObject* o, qwrVar* var, char only_loaded) {
    const qwrData20* d = Data(o);
    if (d == nullptr || d->version < 23) return false;
    if (var == nullptr) {
        TRV_CHECK();
        return false;
    }
    const uint64_t unit = trvU64(UnitPerPixel(d));
    // This must start at zero, because MaxDeltaTime keeps any larger value it is given. Its return
    // code can be ignored: a failure leaves all ones here, which passes the test below only if the
    // unit is all ones too.
    uint2 m{0, 0};
    MaxDeltaTime(o, var, m, only_loaded);
    const uint64_t mv = trvU64(m);
    return mv != 0 && mv <= unit;
}

}  // namespace qwrdraw

// ---- fast drawing, window facts -----------------------------------------------------------------

qwaxRC qwrRealObject::qwrEnableFastDrawing() {
    if (data20 != nullptr) data20->fast_drawing = 1;
    return 0;
}
qwaxRC qwrRealObject::qwrDisableFastDrawing() {
    if (data20 != nullptr) data20->fast_drawing = 0;
    return 0;
}
char qwrRealObject::qwrIsFastDrawing() const { return data20 != nullptr ? static_cast<char>(data20->fast_drawing) : 0; }

qwaxRC qwrRealObject::qwrGetTimeUnitPerPixel(uint2& unit) {
    if (data20 == nullptr) {
        unit = uint2{0xFFFFFFFFu, 0xFFFFFFFFu};
        return -1;
    }
    // Computed afresh rather than read from time_unit_per_pixel, so compressed ranges set after
    // the window are taken into account.
    unit = qwrdraw::UnitPerPixel(data20);
    return 0;
}

namespace {
// Shared by all objects without data20. The getters hand out a writable pointer to it, so they
// reset it to zero on every such call.
qwaxXTag gZeroXTag{0, 0};
}
qwaxXTag* qwrRealObject::GetDrawStartXTag() const {
    if (data20 == nullptr) {
        gZeroXTag = qwaxXTag{0, 0};
        return &gZeroXTag;
    }
    // This points at the live field: writing through it moves the window without updating
    // time_unit_per_pixel.
    return &data20->draw_start_xtag;
}
qwaxXTag* qwrRealObject::GetDrawCloseXTag() const {
    if (data20 == nullptr) {
        gZeroXTag = qwaxXTag{0, 0};
        return &gZeroXTag;
    }
    return &data20->draw_close_xtag;
}

// A virtual object passes the window on to its sources before its own checks and ignores their
// results, so it can succeed although a source refused. It needs no data20 itself, whereas a real
// object does.
qwaxRC qwrRealObject::qwrSetDrawWindow(qwaxXTag* start, qwaxXTag* close, int pixel_count) {
    if (start == nullptr || close == nullptr) {
        TRV_CHECK();
        return -1;
    }
    if (IsVrtl()) {
        for (uint16_t i = 0; sources != nullptr && i < src_count; ++i)
            if (sources[i] != nullptr) sources[i]->qwrSetDrawWindow(start, close, pixel_count);
    }
    if (pixel_count <= 0) return -1;
    if (data20 != nullptr) {
        data20->draw_start_xtag = *start;
        data20->draw_close_xtag = *close;
        // One more than requested: 100 is stored as 101. UnitPerPixel takes the one off again,
        // while the pixel mapping without ranges uses the stored value. The addition is unsigned,
        // so INT_MAX does not overflow.
        data20->draw_pixel_count = static_cast<uint32_t>(pixel_count) + 1u;
        // Must follow the three assignments above, since it is derived from them.
        data20->time_unit_per_pixel = qwrdraw::UnitPerPixel(data20);
    } else if (!IsVrtl()) {
        return -1;
    }
    // The pool is created by the first call that needs it and kept for later ones. If creation
    // fails the result is -1, but the new window is already in place.
    if (obj_data20 != nullptr && obj_data20->dense_blk_pool == nullptr) {
        obj_data20->dense_blk_pool = sysCreatePool("dense_blk_pool", static_cast<int>(sizeof(qwrDenseBlk)));
        if (obj_data20->dense_blk_pool == nullptr) {
            sysWarn("Insufficient memory when allocating dense blk pool.\n");
            return -1;
        }
    }
    return 0;
}

qwaxRC qwrRealObject::qwrSetVHDLStdDataType(int idcode) {
    if (data20 == nullptr || Gen() != qwrFileGen::V2x) return -1;
    qwrVar* var = idcode >= 0 ? GetVarPtrByVarIdcode(idcode) : nullptr;
    if (var == nullptr) {
        TRV_CHECK();
        std::fprintf(stderr, "Set VHDL datatype Erro, Failed to find match var (%d).\n", idcode);
        return -1;
    }
    // Only adds this flag; the other bits of inf stay as they were.
    var->inf |= QWR_VAR_INF_DT_35_38;
    return 0;
}

// ---- time to pixel --------------------------------------------------------------------------------

int qwrRealObject::CalcPixelIdxByXTag(qwaxXTag* x, int base, qwaxXTag* seg_start, qwaxXTag* seg_close, uint2* span) {
    if (x == nullptr || seg_start == nullptr || seg_close == nullptr || span == nullptr) {
        TRV_CHECK();
        return base;
    }
    if (base < 0) return INT_MIN;
    const uint64_t s = U(*seg_start), c = U(*seg_close), t = U(*x);
    if (c < s) return INT_MIN;
    // Tested before the time itself, so an empty segment answers its base for whatever time is
    // asked and the division below never sees zero.
    if (c == s) return base;
    if (t < s) return INT_MIN;
    // Linear interpolation, truncated on return. For a segment from 100 to 200 with span 50 and
    // base 10, time 150 gives 50 * 50 / 100 + 10 = 35. A time past the segment's close is not
    // clamped and lands beyond its last pixel.
    const double p = Dbl(t - s) * Dbl(trvU64(*span)) / Dbl(c - s) + static_cast<double>(base);
    if (p > 2147483647.0) return INT_MAX;
    return static_cast<int>(p);
}

int qwrRealObject::GetPixelIdxByXTag_NoCmpTimeRange(qwaxXTag* x) {
    if (data20 == nullptr) return INT_MIN;
    uint2 span{0, data20->draw_pixel_count};
    return CalcPixelIdxByXTag(x, 0, &data20->draw_start_xtag, &data20->draw_close_xtag, &span);
}

// Finds the segment holding a time and returns its bounds for CalcPixelIdxByXTag. The outputs are
// written only on success; on a 0 result they keep their old values.
char qwrRealObject::LocateXTagInCmpTimeRange(qwaxXTag* x, int& base, qwaxXTag& seg_start, qwaxXTag& seg_close,
                                             uint2& span) {
    if (x == nullptr || data20 == nullptr || data20->svc.cmp_range_count == 0 || data20->svc.cmp_ranges == nullptr) {
        TRV_CHECK();
        return 0;
    }
    const uint64_t t = U(*x);
    Segment s;
    if (!Locate(data20, false, [t](const Segment& g) { return TimeHit(g, t); }, s)) return 0;
    base = s.base;
    seg_start = X(s.t0);
    seg_close = X(s.t1);
    span = uint2{0, s.span};
    return 1;
}

int qwrRealObject::GetPixelIdxByXTag_HasCmpTimeRange(qwaxXTag* x) {
    if (data20 == nullptr) return INT_MIN;
    int base = 0;
    qwaxXTag s{0, 0}, c{0, 0};
    uint2 span{0, 0};
    // A time in no segment, or a null one, maps to draw_pixel_count, which is one more than the
    // pixel count requested.
    if (!LocateXTagInCmpTimeRange(x, base, s, c, span)) return static_cast<int>(data20->draw_pixel_count);
    return CalcPixelIdxByXTag(x, base, &s, &c, &span);
}

int qwrRealObject::GetPixelIdxByXTag(qwaxXTag* x) {
    if (data20 != nullptr && data20->svc.cmp_range_count != 0) return GetPixelIdxByXTag_HasCmpTimeRange(x);
    return GetPixelIdxByXTag_NoCmpTimeRange(x);
}

// ---- pixel to time --------------------------------------------------------------------------------

void qwrRealObject::CalcLastXTagByPixelIdx(qwaxXTag* seg_start, qwaxXTag* seg_close, uint2 span, int offset,
                                           qwaxXTag* out) {
    if (seg_start == nullptr || seg_close == nullptr || out == nullptr) {
        TRV_CHECK();
        return;
    }
    // The result is the time at which the pixel ends, hence offset + 1 steps. From 1000 to 2000
    // over 100 pixels, offset 0 gives 1010 and offset 99 gives 2000.
    const uint64_t s = U(*seg_start);
    const uint64_t d = AbsDiff(U(*seg_close), s);
    // The addition is unsigned, so an offset of INT_MAX does not overflow.
    const double steps = static_cast<double>(static_cast<uint32_t>(offset) + 1u);
    // A span of 0 does not trap in floating point: it gives infinity or, if the segment is empty
    // too, NaN, which SatToU64 turns into UINT64_MAX and 0.
    const uint64_t t = SatToU64(steps * Dbl(d) / Dbl(trvU64(span)));
    // An unsigned sum smaller than its operand has wrapped, which is how the next line detects a
    // time past 2^64.
    const uint64_t r = s + t;
    *out = X(r < s ? UINT64_MAX : r);
}

qwaxRC qwrRealObject::GetLastXTagByPixelIdx_NoCmpTimeRange(qwaxXTag* out, int pixel) {
    if (out == nullptr || data20 == nullptr) {
        TRV_CHECK();
        return -1;
    }
    if (data20->draw_pixel_count == 0) {
        *out = data20->draw_close_xtag;
        return -1;
    }
    CalcLastXTagByPixelIdx(&data20->draw_start_xtag, &data20->draw_close_xtag, uint2{0, data20->draw_pixel_count},
                           pixel, out);
    return 0;
}

char qwrRealObject::LocatePixelInCmpTimeRange(int pixel, qwaxXTag& seg_start, qwaxXTag& seg_close, int& base,
                                              uint2& span) {
    if (data20 == nullptr || data20->svc.cmp_range_count == 0 || data20->svc.cmp_ranges == nullptr) {
        TRV_CHECK();
        return 0;
    }
    Segment s;
    // The pixel form also decides by pixels whether the head and tail gaps exist, so the choice
    // does not depend on where the window's times fall.
    if (!Locate(data20, true, [pixel](const Segment& g) { return PixelHit(g, pixel); }, s)) return 0;
    base = s.base;
    seg_start = X(s.t0);
    seg_close = X(s.t1);
    span = uint2{0, s.span};
    return 1;
}

qwaxRC qwrRealObject::GetLastXTagByPixelIdx_HasCmpTimeRange(qwaxXTag* out, int pixel) {
    if (out == nullptr || data20 == nullptr) {
        TRV_CHECK();
        return -1;
    }
    qwaxXTag s{0, 0}, c{0, 0};
    int base = 0;
    uint2 span{0, 0};
    // A pixel outside every segment still gets a usable time, the window close, but the return
    // code is -1.
    if (!LocatePixelInCmpTimeRange(pixel, s, c, base, span)) {
        *out = data20->draw_close_xtag;
        return -1;
    }
    // The segment counts its pixels from its own base, so the offset is relative: pixel 25 in a
    // segment based at 20 is offset 5.
    CalcLastXTagByPixelIdx(&s, &c, span, pixel - base, out);
    return 0;
}

qwaxRC qwrRealObject::GetLastXTagByPixelIdx(qwaxXTag* out, int pixel) {
    // Rejected before out is touched, unlike the other failures with a valid out and data20, which
    // store the window close.
    if (pixel < 0) return -1;
    if (data20 != nullptr && data20->svc.cmp_range_count != 0) return GetLastXTagByPixelIdx_HasCmpTimeRange(out, pixel);
    return GetLastXTagByPixelIdx_NoCmpTimeRange(out, pixel);
}

// ---- compressed ranges ----------------------------------------------------------------------------

void qwrRealObject::qwrSetCompressTimeRange(qwrCmpTimeRange* const ranges, unsigned int count) {
    // Sources of a kSwitch object do not receive the ranges. In every mode the object also sets
    // them on itself if it has data20.
    if (IsVrtl() && (vrtl_file_type == kSplit || vrtl_file_type == kStitch || vrtl_file_type == kStreamlined)) {
        for (uint16_t i = 0; sources != nullptr && i < src_count; ++i)
            if (sources[i] != nullptr) sources[i]->qwrSetCompressTimeRange(ranges, count);
    }
    if (data20 != nullptr) SetCompressTimeRange(ranges, count);
}

void qwrRealObject::qwrGetCompressTimeRangeInfo(qwrCmpTimeRange*& ranges, unsigned int& count,
                                                qwaxXTag& total_duration, unsigned int& total_pixels) const {
    GetCompressTimeRangeInfo(ranges, count, total_duration, total_pixels);
}

// ---- max delta time, dense rectangles --------------------------------------------------------------

qwaxRC qwrRealObject::qwrGetMaxDeltaTime(qwrVar* var, uint2& max_delta, char only_loaded) {
    return qwrdraw::MaxDeltaTime(this, var, max_delta, only_loaded);
}

// For a virtual object the answer is the largest gap among the sources concerned, each asked with
// a fresh zero. For a real object max_delta goes straight to MaxDeltaTime, so the value passed in
// acts as a lower bound.
qwaxRC qwrRealObject::qwrGetMaxDeltaTime(int idcode, uint2& max_delta, char only_loaded) {
    const uint2 none{0xFFFFFFFFu, 0xFFFFFFFFu};
    if (IsVrtl()) {
        if (vrtl_file_type == kSwitch) {
            uint64_t best = 0;
            for (uint16_t i = 0; sources != nullptr && i < src_count; ++i) {
                if (sources[i] == nullptr) continue;
                uint2 m{0, 0};
                const qwaxRC rc = sources[i]->qwrGetMaxDeltaTime(idcode, m, only_loaded);
                // The first source that fails ends the query, and its output is handed on in place
                // of the maximum so far.
                if (rc != 0) {
                    max_delta = m;
                    return rc;
                }
                if (trvU64(m) > best) best = trvU64(m);
            }
            max_delta = trvU2(best);
            return 0;
        }
        if (vrtl_file_type == kSplit) {
            int real = 0;
            qwrRealObject* s = GetRealObjAndVarIdcodeByVirtualVarIdcode(idcode, real);
            if (s == nullptr) {
                max_delta = none;
                return -1;
            }
            return s->qwrGetMaxDeltaTime(real, max_delta, only_loaded);
        }
        int* list = nullptr;
        const qwaxRC lrc = GetIdcodeArrFromVrtlStitchTableByIdcode(idcode, list);
        // A lookup that succeeds without giving a list is also a failure. In this stitched branch
        // the error returns leave max_delta untouched.
        if (lrc != 0 || list == nullptr) return lrc != 0 ? lrc : -1;
        uint64_t best = 0;
        // The list ends with -1; each entry is a virtual idcode that still has to be resolved to a
        // source and its real idcode.
        for (unsigned i = 0; list[i] != -1; ++i) {
            int real = 0;
            qwrRealObject* s = GetRealObjAndVarIdcodeByVirtualVarIdcode(list[i], real);
            if (s == nullptr) return -1;
            uint2 m{0, 0};
            const qwaxRC rc = s->qwrGetMaxDeltaTime(real, m, only_loaded);
            if (rc != 0) return rc;
            if (trvU64(m) > best) best = trvU64(m);
        }
        max_delta = trvU2(best);
        return 0;
    }
    if (data20 == nullptr) {
        max_delta = none;
        return -1;
    }
    qwrVar* var = idcode >= 0 ? GetVarPtrByVarIdcode_Const(idcode) : nullptr;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (var == nullptr || t == nullptr || !t->VarHasVCCtnr(var)) {
        max_delta = none;
        return -1;
    }
    return qwrdraw::MaxDeltaTime(this, var, max_delta, only_loaded);
}

char qwrRealObject::IsDenseRectangle(qwrVar* var, char only_loaded) const {
    return qwrdraw::IsDense(this, var, only_loaded) ? 1 : 0;
}

char qwrRealObject::qwrIsDenseRectangle(qwrVar* var, char only_loaded) const {
    if (var == nullptr) {
        TRV_CHECK();
        return 0;
    }
    return IsDenseRectangle(var, only_loaded);
}

// For a virtual object one dense source is enough, where qwrGetMaxDeltaTime would take the largest
// gap of all. A source that cannot be resolved or queried counts as not dense instead of ending
// the search.
char qwrRealObject::qwrIsDenseRectangle(int idcode, char only_loaded) const {
    auto* self = const_cast<qwrRealObject*>(this);
    if (IsVrtl()) {
        if (vrtl_file_type == kSwitch) {
            for (uint16_t i = 0; sources != nullptr && i < src_count; ++i)
                if (sources[i] != nullptr && sources[i]->qwrIsDenseRectangle(idcode, only_loaded)) return 1;
            return 0;
        }
        if (vrtl_file_type == kSplit) {
            int real = 0;
            qwrRealObject* s = self->GetRealObjAndVarIdcodeByVirtualVarIdcode(idcode, real);
            return s != nullptr ? s->qwrIsDenseRectangle(real, only_loaded) : 0;
        }
        int* list = nullptr;
        if (self->GetIdcodeArrFromVrtlStitchTableByIdcode(idcode, list) != 0 || list == nullptr) return 0;
        for (unsigned i = 0; list[i] != -1; ++i) {
            int real = 0;
            qwrRealObject* s = self->GetRealObjAndVarIdcodeByVirtualVarIdcode(list[i], real);
            if (s != nullptr && s->qwrIsDenseRectangle(real, only_loaded)) return 1;
        }
        return 0;
    }
    if (data20 == nullptr || idcode < 0) return 0;
    qwrVar* var = self->GetVarPtrByVarIdcode_Const(idcode);
    const qwrIVCContainer* t = self->GetQwaxVCContainer();
    // IsDense would turn a missing container into a failed query; here it is answered as not dense
    // before any node is visited.
    if (var == nullptr || t == nullptr || !t->VarHasVCCtnr(var)) return 0;
    return IsDenseRectangle(var, only_loaded);
}

char qwrRealObject::qwrIsDenseRectangle(unsigned int count, int* const idcodes, char only_loaded) const {
    // The version test applies to real objects only. A virtual object's sources each check their
    // own version in IsDense.
    if (!IsVrtl() && (data20 == nullptr || data20->version < 23)) return 0;
    if (idcodes == nullptr) {
        TRV_CHECK();
        return 0;
    }
    // Stops at the first dense idcode, so the remaining ones are not walked.
    for (unsigned i = 0; i < count; ++i)
        if (qwrIsDenseRectangle(idcodes[i], only_loaded)) return 1;
    return 0;
}

// ---- a node inside the window -----------------------------------------------------------------------

char qwrRealObject::IsVCNodeBetweenDrawWindow(void* node) {
    const qwrIVCContainer* t = data20 != nullptr ? GetQwaxVCContainer() : nullptr;
    if (node == nullptr || t == nullptr) {
        TRV_CHECK();
        return 0;
    }
    auto* n = static_cast<qwrVCCNode*>(node);
    // The node must lie wholly inside the window, with equal ends allowed. In a window from 100 to
    // 200 a node from 100 to 150 qualifies and one from 90 to 150 does not, although VisitMaxDelta
    // would count the latter.
    return U(t->GetNodeStartXTag(n)) >= U(data20->draw_start_xtag) &&
                   U(t->GetNodeCloseXTag(n)) <= U(data20->draw_close_xtag)
               ? 1
               : 0;
}
