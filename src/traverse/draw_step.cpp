// Drawing one signal row pixel by pixel: the jump to the draw window's start
// and one step per pixel that consumes every value change inside the pixel
// and sums it up (the value to draw, the distinct values seen, unknown
// values, glitches) with the pixel of the next value change. Runs of value
// changes denser than a pixel can be passed in one step through the
// handle's dense-block list.
//
// The summaries live in buffers of the library that stay valid until the
// next step; the dense-pending state is the handle's own (bit 10 of its
// flags), so one row's last dense step never moves another row's handle.
//
// Every step exists twice: the plain one, whose moves load what they reach,
// and a twin over value changes in memory only, whose moves never load and
// which hands back the range of value changes it had to pass over. Both run
// the same code through a set of moves (Moves); each form has its own
// summary buffers.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sys/misc.h"
#include "sys/settings.h"
#include "traverse/draw_internal.h"
#include "vcmem/vc_compare.h"

using qwrdraw::U;
using qwrdraw::X;

namespace {

constexpr uint32_t kDrawBufSize = 0x200000;
constexpr unsigned QWR_TRVS_DENSE_PENDING = 1u << 10;

// The summaries of the last step of one form (see the file comment).
struct Summaries {
    unsigned char last_bc1 = 0;
    unsigned char seen[11] = {};  // ten distinct one-bit values and the end zero
    unsigned char x_bus[kDrawBufSize];
    unsigned char x_nv[kDrawBufSize];
};
Summaries gPlain;
Summaries gNonBlk;

// The moves a step makes. Without an info record they are the iterator's
// plain moves; with one they never load, and info holds what the last of
// them passed over (the caller's record is updated from it at the end).
// A move in the middle of a pixel may pass over value changes not in memory
// and the pixel's later moves go on in memory: each move's record says
// only what that move passed, so the passed ranges of the whole step are
// gathered here (skipped, from .. to) and handed to the caller with the
// last move's record (Report).
struct Moves {
    qwrVCIterOne* h;
    qwrNonBlkTrvsInfo* info;
    Summaries* sum;
    bool gather = true;     // off while the unknown-value scan of a dense block walks
    bool no_range = false;  // the step failed on a value, not on memory
    bool skipped = false;
    uint64_t from = 0, to = 0;

    bool NonBlk() const { return info != nullptr; }
    qwaxRC Note(qwaxRC rc) {
        if (gather && (info->flags & 1u) != 0) {
            const uint64_t b = U(info->begin), e = U(info->end);
            from = skipped && from < b ? from : b;
            to = skipped && to > e ? to : e;
            skipped = true;
        }
        return rc;
    }
    qwaxRC Next() { return info ? Note(trvGotoNextVCNonBlk(h, nullptr, nullptr, info)) : h->qwrGotoNextVC(); }
    qwaxRC Prev() { return info ? Note(trvGotoPrevVCNonBlk(h, nullptr, nullptr, info)) : h->qwrGotoPrevVC(); }
    qwaxRC Jump(uint2* at, int* glitch_num) {
        return info ? Note(trvGotoXTagNonBlk(h, at, nullptr, nullptr, info, glitch_num)) : h->qwrGotoXTag(at, glitch_num);
    }
    // The jump to the window start: the nearest value change in memory for
    // the twin.
    qwaxRC Near(uint2* at, int* glitch_num) {
        return info ? Note(trvGotoXTagNearNonBlk(h, at, nullptr, nullptr, info, glitch_num))
                    : h->qwrGotoXTag(at, glitch_num);
    }
    // The caller's record: the last move's, with every range the step
    // passed over.
    void Report(qwrNonBlkTrvsInfo* out) const {
        *out = *info;
        if (!skipped || no_range) return;
        out->flags |= 1u;
        out->begin = X(from);
        out->end = X(to);
    }
};

// Brackets a step with the owner's fast-draw mode on every exit.
class FastDraw {
public:
    explicit FastDraw(qwrRealObject* o) : o_(o) {
        if (o_) o_->EnterFastDraw();
    }
    ~FastDraw() {
        if (o_) o_->LeaveFastDraw();
    }
    FastDraw(const FastDraw&) = delete;
    FastDraw& operator=(const FastDraw&) = delete;

private:
    qwrRealObject* o_;
};

bool NineState(const qwrVar* v) {
    const unsigned type = qwrVarTypeByte(v);
    return (v->inf & QWR_VAR_INF_DT_35_38) != 0 || (type >= 32 && type <= 34);
}

// Pixel of a time through the owner's mapping.
int PixelOf(qwrRealObject* o, uint64_t t) {
    qwaxXTag x = X(t);
    return o->GetPixelIdxByXTag(&x);
}

void Put(qwaxXTag* out, uint64_t t) {
    if (out != nullptr) *out = X(t);
}

// The current value change: its time and value pointer.
bool Current(qwrVCIterOne* h, uint64_t& t, unsigned char*& v) {
    uint2 x{0, 0};
    v = nullptr;
    if (h->qwrGetXTag(&x) != 0) return false;
    t = trvU64(x);
    return h->qwrGetVC(&v) == 0;
}

bool IsNV(const VCTrvsHdlState* s) { return s->curr != nullptr && s->curr->pattern_style == QWR_PAT_NV; }

// The bytes of value v of the current run that may be read, at most n (a
// text ends at its NUL).
uint32_t ReadableBytes(const VCTrvsHdlState* s, const unsigned char* v, uint32_t n) {
    return qwrVCReadableBytes(s->curr, v, n);
}

// Bytes a value takes in the drawing buffers: the var's byte count, and the
// presence byte for NV values; 0 when it does not fit.
uint32_t DrawBytes(const VCTrvsHdlState* s, bool nv) {
    const uint64_t n = uint64_t{s->var->byte_count} + (nv ? 1 : 0);
    return n <= kDrawBufSize ? static_cast<uint32_t>(n) : 0;
}

// Copies an NV value as length value bytes (zeros when it has none) and
// the presence byte.
void CopyNVValue(const unsigned char* v, unsigned char* buf, uint32_t length) {
    const unsigned char flag = qwrVCMemLastNVFlag();
    if (v == nullptr || flag == 1)
        std::memset(buf, 0, length);
    else
        std::memcpy(buf, v, length);
    buf[length] = flag;
}

// Copies the current value into buf: -1 when it does not fit or is missing.
qwaxRC CopyValue(const VCTrvsHdlState* s, const unsigned char* v, unsigned char* buf) {
    const bool nv = IsNV(s);
    const uint32_t n = DrawBytes(s, nv);
    if (n == 0 || buf == nullptr) return -1;
    if (nv) {
        CopyNVValue(v, buf, n - 1);
        return 0;
    }
    if (v == nullptr) {
        TRV_CHECK();
        return -1;
    }
    // A text shorter than the byte count is drawn with zeros after it.
    qwrVCCopyValue(buf, s->curr, v, n);
    return 0;
}

// The encoding code of the var's values for the unknown-state scan, and
// whether packing applies.
unsigned XZCode(const qwrVar* v, char& packed) {
    if (v->inf2 & QWR_VAR_INF2_NO_IDCODE) {
        packed = 0;
        return NineState(v) ? 37 : 257;
    }
    return v->inf2 >> 13;
}

// The unknown states of a value one byte per bit: a byte 2 in the
// four-state, 0 or 1 in the nine-state encoding.
bool HasUnknown(const qwrVar* v, const unsigned char* val, uint32_t n) {
    if (val == nullptr) return false;
    const bool nine = NineState(v);
    for (uint32_t i = 0; i < n; ++i)
        if (nine ? val[i] <= 1 : val[i] == 2) return true;
    return false;
}
bool HasHighZ(const qwrVar* v, const unsigned char* val, uint32_t n) {
    if (val == nullptr) return false;
    const unsigned char z = NineState(v) ? 4 : 3;
    for (uint32_t i = 0; i < n; ++i)
        if (val[i] == z) return true;
    return false;
}

// Whether the first n bytes of a value of var hold an unknown state (see
// IsXValue).
char XInValue(const qwrVar* var, const unsigned char* value, uint32_t n, char packed) {
    if (var == nullptr || value == nullptr || (var->inf & QWR_VAR_INF_BYTES_PER_BIT) != 0) return 0;
    const unsigned code = XZCode(var, packed);
    char x = 0, z = 0;
    qwaxFindXZInValue(static_cast<int>(n), reinterpret_cast<const char*>(value), code, packed, &x, &z);
    return x;
}

}  // namespace

// ---- unknown values -------------------------------------------------------------------------------

char qwrRealObject::IsXValue(qwrVar* var, unsigned char* value, char packed) {
    return var == nullptr ? 0 : XInValue(var, value, var->byte_count, packed);
}

namespace {

// Whether the value changes of the dense block's node that lie inside the
// draw window hold an unknown value.
char DenseBlkHasX(Moves& m, void* node) {
    qwrVCIterOne* h = m.h;
    VCTrvsHdlState* s = h->State();
    qwrRealObject* o = h->VrtlGetCurrRealObj();
    const qwrIVCContainer* t = o && o->data20 ? o->GetQwaxVCContainer() : nullptr;
    if (s == nullptr || node == nullptr || t == nullptr || !o->SpecifyXZValue()) return 0;
    const qwrData20* d = o->data20;
    auto* n = static_cast<qwrVCCNode*>(node);
    uint64_t b = U(t->GetNodeStartXTag(n)), e = U(t->GetNodeCloseXTag(n));
    const uint64_t ws = U(d->draw_start_xtag), wc = U(d->draw_close_xtag);
    if (b >= ws && e <= wc) return 1;
    if (b < ws) b = ws;
    if (e > wc) e = wc;
    uint2 at = trvU2(b);
    if (m.Jump(&at, nullptr) != 0) return 0;
    uint64_t x = 0;
    unsigned char* v = nullptr;
    // Back over the value changes at the same time, not before the start.
    uint64_t guard = trvWalkLimit(t, s->var) * 2;
    while (guard-- > 0 && Current(h, x, v) && x >= b) {
        if (m.Prev() != 0) break;
        uint64_t y = 0;
        if (!Current(h, y, v) || y < b || y != x) {
            m.Next();
            break;
        }
    }
    const char packed = (s->var->inf & QWR_VAR_INF_PACKED) ? 1 : 0;
    for (uint64_t steps = 0; Current(h, x, v) && x <= e; ++steps) {
        if (x >= b && XInValue(s->var, v, ReadableBytes(s, v, s->var->byte_count), packed)) return 1;
        if (m.Next() != 0) break;
    }
    return 0;
}

// The jump to the window start (see qwrDraw_JumpToStartXTag).
qwaxRC JumpToStart(Moves& m, unsigned char** value, int* next_pixel_idx, qwaxXTag* next_pixel_xtag,
                   char* has_next_vc, char dense, qwaxXTag* vc_xtag) {
    qwrVCIterOne* h = m.h;
    VCTrvsHdlState* s = h->State();
    if (value == nullptr || next_pixel_idx == nullptr || has_next_vc == nullptr || s == nullptr ||
        s->owner == nullptr || s->var == nullptr) {
        TRV_CHECK();
        return -1;
    }
    qwrRealObject* o = s->owner;
    FastDraw fd(o);
    qwrData20* d = o->data20;
    if (d == nullptr) return -1;
    s->flags &= ~QWR_TRVS_DENSE_PENDING;
    if (m.NonBlk()) {
        if (qwrObjData20* od = o->GetObjData20()) od->prev_step_dense = 0;
    } else if (dense == 1 && d->version >= 23) {
        if (qwrObjData20* od = o->GetObjData20()) od->prev_step_dense = 0;
        h->BuildDenseBlkList(0);
    }
    uint64_t x = U(d->draw_start_xtag);
    *has_next_vc = 1;
    uint2 xs = trvU2(x);
    if (trvAboveFinalMax(o, xs)) {
        *next_pixel_idx = -1;
        *has_next_vc = 0;
        Put(next_pixel_xtag, U(d->draw_close_xtag));
        return -1;
    }
    unsigned char* v = nullptr;
    unsigned char* buf = reinterpret_cast<unsigned char*>(o->GetDrawVCBuf());
    if (trvBelowFinalMin(o, xs)) {
        uint2 mn = trvFinalMin(o);
        m.Near(&mn, nullptr);
        if (Current(h, x, v)) {
            Put(vc_xtag, x);
            if (CopyValue(s, v, buf) == 0) *value = buf;
        }
        *next_pixel_idx = PixelOf(o, x);
        *has_next_vc = 1;
        Put(next_pixel_xtag, trvU64(mn));
        return -1;
    }
    int glitches = 0;
    const qwaxRC jrc = m.Near(&xs, &glitches);
    if (!Current(h, x, v)) return -1;
    Put(vc_xtag, x);
    if (jrc != 0 || (m.NonBlk() && x > U(d->draw_close_xtag))) {
        *next_pixel_idx = PixelOf(o, x);
        Put(next_pixel_xtag, x);
        return -1;
    }
    if (CopyValue(s, v, buf) != 0) return -1;
    *value = buf;
    if (h->qwrIsItPropVar() && x == U(d->draw_start_xtag)) {
        *next_pixel_idx = PixelOf(o, x);
        Put(next_pixel_xtag, x);
        *has_next_vc = 1;
        for (int i = 1; i < glitches; ++i)
            if (m.Prev() != 0) break;
        return -1;
    }
    if (m.Next() != 0) {
        x = trvU64(trvFinalMax(o));
        *has_next_vc = 0;
    } else {
        unsigned char* nv = nullptr;
        if (!Current(h, x, nv)) return -1;
        *has_next_vc = 1;
    }
    *next_pixel_idx = PixelOf(o, x);
    Put(next_pixel_xtag, x);
    return *next_pixel_idx >= 0 ? 0 : -1;
}

// The dense step (see qwrDraw_DenseBlk_Next): pending is set when the row
// stands one value change past the block's close afterwards.
qwaxRC DenseStep(Moves& m, int* next_pixel_idx, qwaxXTag* next_pixel_xtag, unsigned char** value, char* has_x,
                 char* is_dense, char* pending, qwaxXTag* vc_xtag) {
    qwrVCIterOne* h = m.h;
    VCTrvsHdlState* s = h->State();
    *is_dense = 0;
    *pending = 0;
    if (s->dense == nullptr) return 0;
    qwrRealObject* o = s->owner;
    qwrData20* d = o->data20;
    uint64_t x = 0;
    unsigned char* v = nullptr;
    if (!Current(h, x, v)) return -1;
    const bool prop = h->qwrIsItPropVar() != 0;
    const uint64_t fmax = trvU64(trvFinalMax(o));
    if (!prop && x == fmax) return 0;
    const int p = PixelOf(o, x);
    if (!prop) {
        if (p < 0) return -1;
        if (static_cast<int64_t>(p) >= static_cast<int64_t>(d->draw_pixel_count)) {
            o->qwrDBGPrintf("curr_idx(%d) exceeds draw_pixel_count(%d) of draw windows.\n", p,
                            static_cast<int>(d->draw_pixel_count));
            o->qwrDBGPrintf("xtag(%u %u). Return failure!\n", static_cast<unsigned>(x >> 32),
                            static_cast<unsigned>(x));
            return -1;
        }
    }
    qwaxXTag xq = X(x);
    if (!s->dense->IsXTagInCurrBlk(&xq)) return 0;
    const qwrDenseBlk* blk = s->dense->cursor;
    if (blk == nullptr) {
        sysWarn(m.NonBlk() ? "block  can't be NULL in qwrDraw_DenseBlk_NextNonBlk()\n"
                           : "block  can't be NULL in qwrDraw_DenseBlk_Next()\n");
        TRV_CHECK();
        return -1;
    }
    *next_pixel_idx = blk->close_pixel;
    Put(next_pixel_xtag, U(blk->close_xtag));
    unsigned char* buf = reinterpret_cast<unsigned char*>(o->GetDrawVCBuf());
    qwrObjData20* od = o->GetObjData20();
    if (od != nullptr && od->prev_step_dense) {
        Put(vc_xtag, x);
        *value = v;
        if (IsNV(s) && CopyValue(s, v, buf) == 0) *value = buf;
        *next_pixel_idx = PixelOf(o, fmax);
        Put(next_pixel_xtag, fmax);
        return -1;
    }
    *is_dense = 1;
    *has_x = 0;
    qwrRealObject* src = h->VrtlGetCurrRealObj();
    const qwrIVCContainer* t = src && src->data20 ? src->GetQwaxVCContainer() : nullptr;
    if (t != nullptr && t->VarHasVCCtnr(s->var)) {
        qwrVCCNode* node = t->GetNodeByTime(static_cast<qwrVCCtnr*>(s->var->vc_container), &xq);
        if (node != nullptr && t->GetNodeGotX(node)) {
            // The scan may walk past the block's node; what it passes is
            // not part of the row.
            m.gather = false;
            *has_x = DenseBlkHasX(m, node);
            m.gather = true;
        }
    }
    uint2 close = trvU2(U(blk->close_xtag));
    m.Jump(&close, nullptr);
    uint64_t cx = 0;
    if (Current(h, cx, v)) {
        Put(vc_xtag, cx);
        *value = v;
        if (IsNV(s) && CopyValue(s, v, buf) == 0) *value = buf;
    }
    // The twin's next step goes back to this time by a jump, the plain
    // one by a step back; at the end of the data nothing is pending, so a
    // row whose last block is dense ends the same way in both.
    s->draw_pending_xtag = X(cx);
    if (m.Next() == 0) *pending = 1;
    return 0;
}

qwaxRC BC1Step(Moves& m, char* glitch, char* has_x, int* next_pixel_idx, qwaxXTag* next_pixel_xtag,
               int* value_count, unsigned char** value, unsigned char** x_values, qwaxXTag* vc_xtag);
qwaxRC BusStep(Moves& m, bool nv, char* glitch, char* has_x, int* next_pixel_idx, qwaxXTag* next_pixel_xtag,
               int* value_count, unsigned char** value, unsigned char** x_values, qwaxXTag* vc_xtag);

// One step (see qwrDraw_Next).
qwaxRC Step(Moves& m, char* glitch, char* has_x, int* next_pixel_idx, qwaxXTag* next_pixel_xtag, int* value_count,
            unsigned char** value, unsigned char** x_values, char dense, char* is_dense, qwaxXTag* vc_xtag) {
    qwrVCIterOne* h = m.h;
    VCTrvsHdlState* s = h->State();
    if (glitch == nullptr || has_x == nullptr || next_pixel_idx == nullptr || value_count == nullptr ||
        value == nullptr || x_values == nullptr || is_dense == nullptr || s == nullptr || s->owner == nullptr ||
        s->var == nullptr) {
        TRV_CHECK();
        return -1;
    }
    qwrRealObject* o = s->owner;
    FastDraw fd(o);
    qwrObjData20* od = o->GetObjData20();
    if (o->data20 == nullptr || od == nullptr) return -1;
    const bool pending = (s->flags & QWR_TRVS_DENSE_PENDING) != 0;
    if (dense == 1 && o->data20->version >= 23 && !pending) {
        if (m.NonBlk()) h->BuildDenseBlkList(1);
        *glitch = 0;
        *value_count = 0;
        *x_values = nullptr;
        char pend = 0;
        const qwaxRC rc = DenseStep(m, next_pixel_idx, next_pixel_xtag, value, has_x, is_dense, &pend, vc_xtag);
        if (pend) s->flags |= QWR_TRVS_DENSE_PENDING;
        od->prev_step_dense = 1;
        if (rc != 0 || *is_dense == 1) return rc;
    }
    od->prev_step_dense = 0;
    if (pending) {
        s->flags &= ~QWR_TRVS_DENSE_PENDING;
        *is_dense = 0;
        if (m.NonBlk()) {
            uint2 back{s->draw_pending_xtag.H, s->draw_pending_xtag.L};
            m.Jump(&back, nullptr);
        } else {
            m.Prev();
        }
    }
    if (IsNV(s)) return BusStep(m, true, glitch, has_x, next_pixel_idx, next_pixel_xtag, value_count, value, x_values,
                                vc_xtag);
    if (s->var->lbitnum == s->var->rbitnum && s->var->byte_count == 1)
        return BC1Step(m, glitch, has_x, next_pixel_idx, next_pixel_xtag, value_count, value, x_values, vc_xtag);
    return BusStep(m, false, glitch, has_x, next_pixel_idx, next_pixel_xtag, value_count, value, x_values, vc_xtag);
}

// The traces of the twins on standard error (setting WAVE_PRINT_NB_DRAW_LOG,
// read at the first trace).
bool TraceOn() {
    static const bool on = [] {
        const qwrSingleton* st = qwrSingleton::GetInstance();
        return st != nullptr && st->printNBDrawLog != 0;
    }();
    return on;
}

}  // namespace

char qwrVCIterOne::DoesDenseBlkHasXInViewRange(void* node) {
    Moves m{this, nullptr, &gPlain};
    return DenseBlkHasX(m, node);
}

// ---- the jump to the window start ----------------------------------------------------------------------

qwaxRC qwrVCIterOne::qwrDraw_JumpToStartXTag(unsigned char** value, int* next_pixel_idx, qwaxXTag* next_pixel_xtag,
                                             char* has_next_vc, char dense, qwaxXTag* vc_xtag) {
    Moves m{this, nullptr, &gPlain};
    return JumpToStart(m, value, next_pixel_idx, next_pixel_xtag, has_next_vc, dense, vc_xtag);
}

qwaxRC qwrVCIterOne::qwrDraw_JumpToStartXTag(unsigned char** value, int* next_pixel_idx, char* has_next_vc,
                                             char dense, qwaxXTag* vc_xtag) {
    return qwrDraw_JumpToStartXTag(value, next_pixel_idx, nullptr, has_next_vc, dense, vc_xtag);
}

qwaxRC qwrVCIterOne::qwrDraw_JumpToStartXTagNonBlk(unsigned char** value, int* next_pixel_idx,
                                                   qwaxXTag* next_pixel_xtag, char* has_next_vc,
                                                   qwrNonBlkTrvsInfo* info, char dense, qwaxXTag* vc_xtag) {
    if (info == nullptr) {
        TRV_CHECK();
        return -1;
    }
    qwrNonBlkTrvsInfo last = *info;
    last.flags &= ~1u;
    Moves m{this, &last, &gNonBlk};
    qwaxRC rc = JumpToStart(m, value, next_pixel_idx, next_pixel_xtag, has_next_vc, dense, vc_xtag);
    m.Report(info);
    if (TraceOn() && next_pixel_idx != nullptr && has_next_vc != nullptr)
        std::fprintf(stderr,
                     *next_pixel_idx < 0
                         ? "[NB_NEW_DRAW] first_jump : rc[-1], next_pixel_idx [%d], has_next_vc [%d], no_blk_info "
                           "is_non_calculated [%d] begin [(%u %u)] end [(%u %u)]\n"
                         : "[NB_NEW_DRAW] first_jump : rc[0], next_pixel_idx [%d], has_next_vc [%d], no_blk_info "
                           "is_non_calculated [%d] begin [(%u %u)] end [(%u %u)]\n",
                     *next_pixel_idx, *has_next_vc, static_cast<int>(info->flags & 1u), info->begin.H, info->begin.L,
                     info->end.H, info->end.L);
    return rc;
}

qwaxRC qwrVCIterOne::qwrDraw_JumpToStartXTagNonBlk(unsigned char** value, int* next_pixel_idx, char* has_next_vc,
                                                   qwrNonBlkTrvsInfo* info, char dense, qwaxXTag* vc_xtag) {
    return qwrDraw_JumpToStartXTagNonBlk(value, next_pixel_idx, nullptr, has_next_vc, info, dense, vc_xtag);
}

// ---- one step --------------------------------------------------------------------------------------

qwaxRC qwrVCIterOne::qwrDraw_Next(char* glitch, char* has_x, int* next_pixel_idx, qwaxXTag* next_pixel_xtag,
                                  int* value_count, unsigned char** value, unsigned char** x_values, char dense,
                                  char* is_dense, qwaxXTag* vc_xtag) {
    Moves m{this, nullptr, &gPlain};
    return Step(m, glitch, has_x, next_pixel_idx, next_pixel_xtag, value_count, value, x_values, dense, is_dense,
                vc_xtag);
}

qwaxRC qwrVCIterOne::qwrDraw_Next(char* glitch, char* has_x, int* next_pixel_idx, int* value_count,
                                  unsigned char** value, unsigned char** x_values, char dense, char* is_dense,
                                  qwaxXTag* vc_xtag) {
    return qwrDraw_Next(glitch, has_x, next_pixel_idx, nullptr, value_count, value, x_values, dense, is_dense, vc_xtag);
}

qwaxRC qwrVCIterOne::qwrDraw_NextNonBlk(char* glitch, char* has_x, int* next_pixel_idx, qwaxXTag* next_pixel_xtag,
                                        int* value_count, unsigned char** value, unsigned char** x_values,
                                        qwrNonBlkTrvsInfo* info, char dense, char* is_dense, qwaxXTag* vc_xtag) {
    if (info == nullptr) {
        TRV_CHECK();
        return -1;
    }
    qwrNonBlkTrvsInfo last = *info;
    last.flags &= ~1u;
    Moves m{this, &last, &gNonBlk};
    const qwaxRC rc = Step(m, glitch, has_x, next_pixel_idx, next_pixel_xtag, value_count, value, x_values, dense,
                           is_dense, vc_xtag);
    m.Report(info);
    if (TraceOn() && next_pixel_idx != nullptr && is_dense != nullptr)
        std::fprintf(stderr,
                     "[NB_NEW_DRAW] draw_next  : rc[%d], next_pixel_idx [%d], is_dense [%d], no_blk_info "
                     "is_non_calculated [%d] begin [(%u %u)] end [(%u %u)]\n",
                     rc, *next_pixel_idx, *is_dense, static_cast<int>(info->flags & 1u), info->begin.H,
                     info->begin.L, info->end.H, info->end.L);
    return rc;
}

qwaxRC qwrVCIterOne::qwrDraw_NextNonBlk(char* glitch, char* has_x, int* next_pixel_idx, int* value_count,
                                        unsigned char** value, unsigned char** x_values, qwrNonBlkTrvsInfo* info,
                                        char dense, char* is_dense, qwaxXTag* vc_xtag) {
    return qwrDraw_NextNonBlk(glitch, has_x, next_pixel_idx, nullptr, value_count, value, x_values, info, dense,
                              is_dense, vc_xtag);
}

// ---- the dense step --------------------------------------------------------------------------------

qwaxRC qwrVCIterOne::qwrDraw_DenseBlk_Next(int* next_pixel_idx, qwaxXTag* next_pixel_xtag, unsigned char** value,
                                           char* has_x, char* is_dense, char* pending, qwaxXTag* vc_xtag) {
    Moves m{this, nullptr, &gPlain};
    return DenseStep(m, next_pixel_idx, next_pixel_xtag, value, has_x, is_dense, pending, vc_xtag);
}

// ---- the run scan ------------------------------------------------------------------------------------

char qwrVCIterOne::_Draw_DetectGlitchAndFindLastIdx(qwaxXTag* limit, unsigned int* last_idx) {
    VCTrvsHdlState* s = m_state;
    if (limit == nullptr || last_idx == nullptr || s == nullptr || !trvUsable(s->curr)) return 0;
    qwrVCMemHdr* r = s->curr;
    switch (r->pattern_style) {
        case 3: case 4: case 5: case 6: case 10: case 11: case 12: case 20: case 21: case 32: case 34: case 35:
        case 40: break;
        default: return 0;
    }
    const uint64_t lim = U(*limit);
    const unsigned first = s->idx, last = trvLastIdx(r);
    if (first > last) return 0;
    // Times never decrease inside a run: the last element not after the
    // limit by bisection (a clock run's times follow from its start and
    // period the same way, whatever the period).
    auto time_at = [&](unsigned i, uint64_t& t) {
        uint2 x{0, 0};
        if (GetXTagByVCMemIdx(&x, r, i) != 0) return false;
        t = trvU64(x);
        return true;
    };
    uint64_t t = 0;
    if (!time_at(last, t)) return 0;
    unsigned found = last;
    if (t > lim) {
        unsigned lo = first, hi = last;  // time(lo) <= lim assumed, time(hi) > lim
        if (!time_at(lo, t) || t > lim) {
            *last_idx = first;
            return 0;
        }
        while (hi - lo > 1) {
            const unsigned mid = lo + (hi - lo) / 2;
            if (!time_at(mid, t)) break;
            (t <= lim ? lo : hi) = mid;
        }
        found = lo;
    }
    *last_idx = found;
    if (r->pattern_style == 3 || !(s->var->inf & QWR_VAR_INF_HAS_GLITCH)) return 0;
    uint64_t prev = 0;
    for (unsigned i = first; i <= found; ++i) {
        if (!time_at(i, t)) break;
        if (i > first && t == prev) return 1;
        prev = t;
    }
    return 0;
}

// ---- the one-bit step ----------------------------------------------------------------------------------

namespace {

qwaxRC BC1Step(Moves& m, char* glitch, char* has_x, int* next_pixel_idx, qwaxXTag* next_pixel_xtag,
               int* value_count, unsigned char** value, unsigned char** x_values, qwaxXTag* vc_xtag) {
    qwrVCIterOne* h = m.h;
    VCTrvsHdlState* s = h->State();
    unsigned char* const seen = m.sum->seen;
    // A value outside the encoding is no range to load.
    auto bad_value = [&m]() {
        if (m.info) m.info->flags &= ~1u;
        m.no_range = true;
        return qwaxRC{-1};
    };
    qwrRealObject* o = s->owner;
    const qwrData20* d = o->data20;
    *glitch = 0;
    *has_x = 0;
    *value_count = 0;
    const bool nine = NineState(s->var);
    const unsigned n = nine ? 10 : 4, mask = nine ? 0xFF : 3;
    unsigned char order[10] = {};
    std::memset(seen, 0, sizeof m.sum->seen);
    *x_values = seen;
    uint64_t t0 = 0, tn = 0;
    unsigned char* v = nullptr;
    if (!Current(h, t0, v) || v == nullptr) return -1;
    Put(vc_xtag, t0);
    unsigned b = *v & mask;
    if (b >= n) return bad_value();
    unsigned next_order = 1;
    unsigned final_value = b, newest = b;
    auto mark = [&](unsigned val) {
        if (val >= n) return false;
        if (order[val] == 0) {
            order[val] = static_cast<unsigned char>(next_order);
            seen[next_order - 1] = static_cast<unsigned char>(val);
            ++next_order;
            newest = val;
        }
        final_value = val;
        return true;
    };
    mark(b);
    m.sum->last_bc1 = *v;
    uint64_t last_t = t0;
    const int p0 = PixelOf(o, t0);
    if (p0 < 0) return -1;
    qwaxXTag limq{0, 0};
    if (o->GetLastXTagByPixelIdx(&limq, p0) != 0) return -1;
    if (static_cast<int64_t>(p0) >= static_cast<int64_t>(d->draw_pixel_count)) {
        uint2 back = trvU2(t0);
        m.Jump(&back, nullptr);
        uint64_t tp = 0;
        if (m.Prev() == 0 && Current(h, tp, v) && tp == t0) *glitch = 1;
        return -1;
    }
    uint64_t lim = U(limq);
    if (lim > U(d->draw_close_xtag)) lim = U(d->draw_close_xtag);
    limq = X(lim);
    bool end = m.Next() != 0;
    unsigned char* cv = nullptr;
    if (!end) {
        if (!Current(h, tn, cv) || cv == nullptr) return -1;
        Put(vc_xtag, tn);
        if (tn == t0) *glitch = 1;
    }
    while (!end && tn <= lim) {
        unsigned last_idx = s->idx;
        const char g = h->_Draw_DetectGlitchAndFindLastIdx(&limq, &last_idx);
        if (!*glitch) *glitch = g;
        uint64_t ct = tn;
        for (;;) {
            if (!mark(*cv & mask)) return bad_value();
            if (s->idx >= last_idx || !trvUsable(s->curr) || last_idx > trvLastIdx(s->curr)) break;
            if (m.Next() != 0) break;
            if (!Current(h, ct, cv) || cv == nullptr) return -1;
            Put(vc_xtag, ct);
        }
        m.sum->last_bc1 = *cv;
        last_t = ct;
        if (m.Next() != 0) {
            end = true;
            break;
        }
        if (!Current(h, tn, cv) || cv == nullptr) {
            o->qwrDBGPrintf("GetXTagValSeqNumByVCMemIdx() fails after GotoNextVC().\n");
            return -1;
        }
        Put(vc_xtag, tn);
    }
    qwaxRC rc = 0;
    if (end) {
        *next_pixel_idx = PixelOf(o, trvU64(trvFinalMax(o)));
        Put(next_pixel_xtag, U(d->draw_close_xtag));
        rc = -1;
    } else {
        int np = PixelOf(o, tn);
        if (np == p0) np = p0 + 1;
        *next_pixel_idx = np;
        Put(next_pixel_xtag, tn);
        rc = np < 0 ? -1 : 0;
    }
    const unsigned k = next_order - 1;
    seen[k] = 0;
    *value = &m.sum->last_bc1;
    Put(vc_xtag, last_t);
    for (unsigned i = 0; i < n; ++i)
        if (order[i] != 0 && (nine ? i <= 1 : i == 2)) *has_x = 1;
    if (final_value != newest) {
        *value_count = static_cast<int>(k);
    } else if (k == 1) {
        *value_count = 1;
    } else if (k == 2) {
        *value_count = 2;
        seen[1] = seen[0];
    } else {
        *value_count = static_cast<int>(k) - 1;
    }
    return rc;
}

}  // namespace

qwaxRC qwrVCIterOne::qwrDraw_Next_BC1(char* glitch, char* has_x, int* next_pixel_idx, qwaxXTag* next_pixel_xtag,
                                      int* value_count, unsigned char** value, unsigned char** x_values,
                                      qwaxXTag* vc_xtag) {
    Moves m{this, nullptr, &gPlain};
    return BC1Step(m, glitch, has_x, next_pixel_idx, next_pixel_xtag, value_count, value, x_values, vc_xtag);
}

// ---- the bus steps ----------------------------------------------------------------------------------

namespace {

// The first value of a pixel with an unknown state (vars that hold such
// values): it goes into the X-value buffer and is counted, and the walk goes
// on from the pixel's last value change. 1 when it was taken, 0 when the
// value has none (or one was taken before), -1 on a failure.
int KeepUnknown(Moves& m, uint64_t lim, bool& x_found, int* value_count, unsigned char* xbuf, uint64_t& ct,
                unsigned char*& v) {
    qwrVCIterOne* h = m.h;
    VCTrvsHdlState* s = h->State();
    qwrVar* var = s->var;
    if (x_found || (var->inf & QWR_VAR_INF_HAS_X) == 0 || !HasUnknown(var, v, ReadableBytes(s, v, var->byte_count)))
        return 0;
    x_found = true;
    if (CopyValue(s, v, xbuf) != 0) return -1;
    ++*value_count;
    uint2 at = trvU2(lim);
    m.Jump(&at, nullptr);
    return Current(h, ct, v) ? 1 : -1;
}

// Steps back to the value change before the current one, keeps its value
// as the value to draw and its time in last_t, and steps forward again,
// with forming switched off so that the formed bus stays as it is.
qwaxRC BacktrackAndKeepLastValue(Moves& m, unsigned char* buf, uint64_t& last_t) {
    qwrVCIterOne* h = m.h;
    VCTrvsHdlState* s = h->State();
    qwrRealObject* o = s->owner;
    o->DisableFormBusOnDrawing();
    qwaxRC rc = m.Prev();
    uint64_t t = 0;
    unsigned char* v = nullptr;
    if (rc == 0) {
        if (!Current(h, t, v) || (!IsNV(s) && v == nullptr)) {
            TRV_CHECK();
            rc = -1;
        } else {
            rc = CopyValue(s, v, buf);
            last_t = t;
        }
        if (m.Next() != 0 && rc == 0) rc = -1;
    }
    o->EnableFormBusOnDrawing();
    return rc;
}

// The pixel walk of a visible formed bus: from the current value change
// (time ct, value v) one step at a time up to lim. 0 when it stopped at
// the first value change past lim, 1 at the end of the data (the last value
// change then is the value to draw), or a failure.
qwaxRC FormedBusWalk(Moves& m, bool nv, uint64_t lim, char* glitch, bool& x_found, int* value_count,
                     unsigned char* xbuf, unsigned char* buf, uint64_t& ct, unsigned char*& v, uint64_t& last_t,
                     qwaxXTag* vc_xtag) {
    qwrVCIterOne* h = m.h;
    VCTrvsHdlState* s = h->State();
    qwrRealObject* o = s->owner;
    uint64_t left = ct;
    if (ct > lim) return 0;
    // Every pass moves forward: the data's end stops the walk.
    for (;;) {
        if (KeepUnknown(m, lim, x_found, value_count, xbuf, ct, v) < 0) return -1;
        if (m.Next() != 0) {
            // The end of the data: the last value change is drawn.
            if (!Current(h, ct, v) || (!nv && v == nullptr)) return -1;
            if (CopyValue(s, v, buf) != 0) return -1;
            last_t = ct;
            return 1;
        }
        if (!*glitch) left = ct;
        if (!Current(h, ct, v)) {
            o->qwrDBGPrintf("GetXTagValSeqNumByVCMemIdx() fail after GotoNextVC().\n");
        } else {
            Put(vc_xtag, ct);
            if (ct == left) *glitch = 1;
        }
        if (ct > lim) return BacktrackAndKeepLastValue(m, buf, last_t);
    }
}

// What the bus and NV steps share; nv selects the NV form.
qwaxRC BusStep(Moves& m, bool nv, char* glitch, char* has_x, int* next_pixel_idx, qwaxXTag* next_pixel_xtag,
               int* value_count, unsigned char** value, unsigned char** x_values, qwaxXTag* vc_xtag) {
    qwrVCIterOne* h = m.h;
    VCTrvsHdlState* s = h->State();
    qwrRealObject* o = s->owner;
    const qwrData20* d = o->data20;
    qwrVar* var = s->var;
    *glitch = 0;
    *has_x = 0;
    *value_count = 1;
    unsigned char* xbuf = nv ? m.sum->x_nv : m.sum->x_bus;
    *x_values = xbuf;
    uint64_t t = 0;
    unsigned char* v = nullptr;
    if (h->qwrIsItPropVar()) {
        const qwaxRC rc = m.Next();
        if (Current(h, t, v)) {
            *value = v;
            Put(vc_xtag, t);
            Put(next_pixel_xtag, t);
        }
        return rc;
    }
    const uint32_t bytes = DrawBytes(s, nv);
    unsigned char* buf = reinterpret_cast<unsigned char*>(o->GetDrawVCBuf());
    if (bytes == 0 || buf == nullptr) return -1;
    uint64_t t0 = 0;
    if (!Current(h, t0, v)) return -1;
    Put(vc_xtag, t0);
    const int p0 = PixelOf(o, t0);
    if (p0 < 0 || static_cast<int64_t>(p0) >= static_cast<int64_t>(d->draw_pixel_count)) {
        *value_count = 0;
        return -1;
    }
    qwaxXTag limq{0, 0};
    if (o->GetLastXTagByPixelIdx(&limq, p0) != 0) return -1;
    uint64_t lim = U(limq);
    if (lim > U(d->draw_close_xtag)) lim = U(d->draw_close_xtag);
    limq = X(lim);
    const uint32_t vbytes = var->byte_count;
    const unsigned type = qwrVarTypeByte(var);
    if (type >= 32 && type <= 34) var->inf |= QWR_VAR_INF_DT_35_38;
    std::memset(xbuf, nv ? 0 : (NineState(var) ? 0 : 2), bytes);
    if (!nv && v == nullptr) {
        TRV_CHECK();
        return -1;
    }
    const unsigned char* first = v;
    const uint32_t first_bytes = ReadableBytes(s, first, vbytes);
    char packed = (var->inf & QWR_VAR_INF_PACKED) ? 1 : 0;
    const unsigned code = XZCode(var, packed);
    char fx = 0, fz = 0;
    const bool flags_xz = o->SpecifyXZValue() != 0;
    if (flags_xz) {
        qwaxFindXZInValue(static_cast<int>(first_bytes), reinterpret_cast<const char*>(first), code, packed, &fx, &fz);
    } else if (var->inf & QWR_VAR_INF_HAS_X) {
        fx = HasUnknown(var, first, first_bytes) ? 1 : 0;
    }
    bool x_found = fx != 0;
    if ((var->inf & QWR_VAR_INF_HAS_X) && fx) {
        if (CopyValue(s, v, xbuf) != 0) return -1;
        ++*value_count;
    }
    if (CopyValue(s, v, buf) != 0) return -1;
    uint64_t last_t = t0;
    bool end = false, walked = false, same_time = false, jumped = false;
    uint64_t ct = 0;
    // A formed bus that load on drawing forms around the times it is asked
    // for holds few value changes at a time: its pixel walk steps one value
    // change after another and goes back to the pixel's last one when it
    // has stepped past the pixel. It is stepped whatever its flags say: they
    // tell only what has been formed so far, and a jump to the pixel's end
    // would pass over unknown values and glitches not formed yet.
    const bool formed = trvVisibleFormedBus(o, var);
    if (formed || (var->inf & (QWR_VAR_INF_HAS_GLITCH | QWR_VAR_INF_HAS_X))) {
        if (m.Next() != 0) {
            end = true;
        } else {
            if (!Current(h, ct, v)) return -1;
            Put(vc_xtag, ct);
            if (ct == t0) *glitch = 1;
        }
    } else if (lim < t0) {
        // The pixel ends before its first value change (a window of one time
        // maps every time, also those after its close, to its first pixel):
        // a jump to the pixel's end would go back and draw the same pixel
        // again and again, so the handle stays where it is.
        jumped = true;
        same_time = true;
        ct = t0;
    } else {
        // A pixel reaching past the data's end has the data's last value
        // change as its last: the jump goes there, as one past the final
        // maximum is refused and would leave the pixel's first value drawn.
        uint2 at = trvU2(std::min(lim, trvU64(trvFinalMax(o))));
        jumped = true;
        if (m.Jump(&at, nullptr) != 0) {
            end = true;
        } else {
            if (!Current(h, ct, v)) return -1;
            same_time = ct == t0;
        }
    }
    if (!end && ct <= lim && formed) {
        walked = true;
        qwaxRC wrc = FormedBusWalk(m, nv, lim, glitch, x_found, value_count, xbuf, buf, ct, v, last_t, vc_xtag);
        if (wrc == 1) end = true;
        else if (wrc != 0) return wrc;
    } else if (!end && ct <= lim) {
        // The pixel walk.
        walked = true;
        for (;;) {
            unsigned last_idx = s->idx;
            const char g = h->_Draw_DetectGlitchAndFindLastIdx(&limq, &last_idx);
            if (!*glitch) *glitch = g;
            for (;;) {
                const int kept = KeepUnknown(m, lim, x_found, value_count, xbuf, ct, v);
                if (kept < 0) return -1;
                if (kept > 0) break;
                if (s->idx >= last_idx || !trvUsable(s->curr) || last_idx > trvLastIdx(s->curr)) break;
                if (m.Next() != 0) break;
                if (!Current(h, ct, v)) return -1;
            }
            if (!nv && v == nullptr) {
                TRV_CHECK();
                return -1;
            }
            if (CopyValue(s, v, buf) != 0) return -1;
            last_t = ct;
            Put(vc_xtag, ct);
            if (m.Next() != 0) {
                end = true;
                break;
            }
            if (!Current(h, ct, v)) {
                o->qwrDBGPrintf("GetXTagValSeqNumByVCMemIdx() fails after GotoNextVC().\n");
                return -1;
            }
            if (ct > lim) break;
        }
    }
    qwaxRC rc = 0;
    if (end) {
        *next_pixel_idx = PixelOf(o, trvU64(trvFinalMax(o)));
        Put(next_pixel_xtag, U(d->draw_close_xtag));
        rc = -1;
    } else {
        int np = PixelOf(o, ct);
        Put(next_pixel_xtag, ct);
        if (np == p0) {
            rc = m.Next();
            ++np;
        }
        *next_pixel_idx = np;
        if (np < 0) rc = -1;
    }
    *value = buf;
    Put(vc_xtag, last_t);
    *has_x = x_found ? 1 : 0;
    if (!x_found) {
        const bool z = flags_xz ? fz != 0 : HasHighZ(var, buf, vbytes);
        if (z && walked && !(jumped && same_time)) ++*value_count;
    }
    return rc;
}

}  // namespace

qwaxRC qwrVCIterOne::qwrDraw_Next_BCN(char* glitch, char* has_x, int* next_pixel_idx, qwaxXTag* next_pixel_xtag,
                                      int* value_count, unsigned char** value, unsigned char** x_values,
                                      qwaxXTag* vc_xtag) {
    Moves m{this, nullptr, &gPlain};
    return BusStep(m, false, glitch, has_x, next_pixel_idx, next_pixel_xtag, value_count, value, x_values, vc_xtag);
}

qwaxRC qwrVCIterOne::qwrDraw_Next_NV_BCN(char* glitch, char* has_x, int* next_pixel_idx, qwaxXTag* next_pixel_xtag,
                                         int* value_count, unsigned char** value, unsigned char** x_values,
                                         qwaxXTag* vc_xtag) {
    if (!IsNV(m_state)) return -1;
    Moves m{this, nullptr, &gPlain};
    return BusStep(m, true, glitch, has_x, next_pixel_idx, next_pixel_xtag, value_count, value, x_values, vc_xtag);
}
