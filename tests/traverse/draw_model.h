// The drawing rules as a brute force over a var's change list: the pixel
// mapping in integer form (exact below 2^40, with compressed time ranges),
// the one-bit and bus steps per pixel (result, value drawn, distinct values,
// their count, unknown and glitch flags, next pixel) and one row drawn by a
// traverse handle compared step by step with it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "draw_fixture.h"
#include "qwrDraw.h"
#include "file/qwrData20.h"
#include "traverse/draw_dense.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_mem.h"

namespace drawtest {

// ---- the mapping in integer form ---------------------------------------------------------------

struct Seg {
    uint64_t t0, t1;
    int64_t base, span;
};

struct Mapping {
    uint64_t ws = 0, wc = 0;
    int64_t dpc = 0;  // pixels + 1
    std::vector<qwrCmpTimeRange> ranges;

    static bool Between(uint64_t x, uint64_t a, uint64_t b) { return std::min(a, b) <= x && x <= std::max(a, b); }
    static uint64_t B(const qwrCmpTimeRange& r) { return (uint64_t{r.start_H} << 32) | r.start_L; }
    static uint64_t E(const qwrCmpTimeRange& r) { return (uint64_t{r.end_H} << 32) | r.end_L; }

    // The segments in test order; the head and tail gaps as the window says.
    std::vector<Seg> Segments(bool by_pixel) const {
        std::vector<Seg> out;
        const size_t n = ranges.size();
        for (size_t i = 0; i < n; ++i) {
            const auto& r = ranges[i];
            if (i == 0) {
                const bool inside = by_pixel ? (static_cast<int32_t>(r.first_pixel) <= 0 && 0 <= static_cast<int32_t>(r.last_pixel))
                                             : Between(ws, B(r), E(r));
                if (!inside) out.push_back({ws, B(r), 0, r.first_pixel});
            } else {
                const auto& p = ranges[i - 1];
                out.push_back({E(p), B(r), p.last_pixel + 1, int64_t{r.first_pixel} - p.last_pixel - 1});
            }
            out.push_back({B(r), E(r), r.first_pixel, int64_t{r.last_pixel} - r.first_pixel + 1});
        }
        const auto& l = ranges.back();
        const bool tail_off = by_pixel ? (static_cast<int32_t>(l.first_pixel) <= dpc && dpc <= static_cast<int32_t>(l.last_pixel))
                                       : Between(wc, B(l), E(l));
        if (!tail_off) out.push_back({E(l), wc, l.last_pixel + 1, dpc - l.last_pixel});
        return out;
    }
    static int64_t Calc(uint64_t x, const Seg& s) {
        if (s.t1 < s.t0) return INT_MIN;
        if (s.t1 == s.t0) return s.base;
        if (x < s.t0) return INT_MIN;
        return s.base + static_cast<int64_t>((x - s.t0) * static_cast<uint64_t>(s.span) / (s.t1 - s.t0));
    }
    int Pixel(uint64_t x) const {
        int64_t p;
        if (ranges.empty()) {
            p = Calc(x, {ws, wc, 0, dpc});
        } else {
            p = dpc;
            for (const Seg& s : Segments(false))
                if (Between(x, s.t0, s.t1)) {
                    p = Calc(x, s);
                    break;
                }
        }
        return static_cast<int>(std::min<int64_t>(p, INT_MAX));
    }
    // The last time of pixel p; false when p is in no segment.
    bool Last(int p, uint64_t& out) const {
        if (ranges.empty()) {
            out = ws + (static_cast<uint64_t>(p) + 1) * (wc - ws) / static_cast<uint64_t>(dpc);
            return true;
        }
        for (const Seg& s : Segments(true))
            if (s.base <= p && p <= s.base + s.span - 1) {
                const uint64_t d = s.t1 > s.t0 ? s.t1 - s.t0 : s.t0 - s.t1;
                out = s.t0 + (static_cast<uint64_t>(p - s.base) + 1) * d / static_cast<uint64_t>(s.span);
                return true;
            }
        out = wc;
        return false;
    }
};

// ---- the drawing rules over the change list -----------------------------------------------------

// How the unknown-state scan of the first value reads the var's values (by
// its encoding code): 0 none, 4 four-state, 9 nine-state.
struct VarFacts {
    bool nine = false, glitch_flag = false, x_flag = false, run_glitch = false;
    bool sxz = false;  // the file records unknown and high-impedance states
    int scan = 4;
    uint32_t bytes = 1;
    bool one_bit = true;
    bool form_bus = false;  // a visible formed bus: its own pixel walk
};

// The run that holds each change, as the reader keeps them: the glitch
// search of a step looks at one run at a time, and only runs of the forms
// it reads (a clock run never has glitches).
struct RunMarks {
    std::vector<const void*> run;
    std::vector<bool> searched;
};

// The runs of a var's changes, from a walk of its own handle (empty when the
// walk does not give the changes back one for one).
inline RunMarks RunsOf(qwrObject* o, int idcode, size_t count) {
    RunMarks out;
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(idcode);
    if (h == nullptr) return out;
    do {
        const qwrVCMemHdr* r = h->qwrGetCurrMemHdr();
        out.run.push_back(r);
        bool known = false;
        if (r != nullptr) switch (r->pattern_style) {
                case 4: case 5: case 6: case 10: case 11: case 12: case 20: case 21: case 32: case 34: case 35:
                case 40: known = true; break;
                default: break;
            }
        out.searched.push_back(known);
    } while (out.run.size() <= count && h->qwrGotoNextVC() == 0);
    h->qwrFree();
    if (out.run.size() != count) out = RunMarks{};
    return out;
}

struct Step {
    int rc = 0, next_pixel = 0, value_count = 0;
    char glitch = 0, has_x = 0;
    std::vector<uint8_t> value;
    std::vector<uint8_t> list;  // one-bit steps: the distinct values
    uint64_t next_xtag = 0;
};

class Model {
public:
    Model(const std::vector<Change>& c, const VarFacts& f, const Mapping& m, uint64_t fmax,
          const RunMarks* runs = nullptr)
        : c_(c), f_(f), m_(m), fmax_(fmax), runs_(runs != nullptr && runs->run.size() == c.size() ? runs : nullptr) {}

    // The jump: its result and next pixel; pos_ is where the steps start.
    int Jump(int& next_pixel) {
        const uint64_t x = m_.ws;
        if (x > fmax_) {
            next_pixel = -1;
            return -1;
        }
        int64_t j = -1;
        for (size_t k = 0; k < c_.size() && c_[k].t <= x; ++k) j = static_cast<int64_t>(k);
        if (j < 0) {
            // A window from before the file's data jumps to its first time:
            // a var changing then stands on its last change at that time.
            // Otherwise the jump fails and the handle stays on the first.
            pos_ = 0;
            if (x < fmin_ && c_[0].t == fmin_)
                while (pos_ + 1 < c_.size() && c_[pos_ + 1].t == fmin_) ++pos_;
            next_pixel = m_.Pixel(c_[0].t);
            return -1;
        }
        uint64_t nx;
        if (static_cast<size_t>(j) + 1 < c_.size()) {
            pos_ = static_cast<size_t>(j) + 1;
            nx = c_[pos_].t;
        } else {
            pos_ = static_cast<size_t>(j);
            nx = fmax_;
        }
        next_pixel = m_.Pixel(nx);
        return next_pixel >= 0 ? 0 : -1;
    }
    bool HasUnknown(const std::vector<uint8_t>& v) const {
        for (uint8_t b : v)
            if (f_.nine ? b <= 1 : b == 2) return true;
        return false;
    }
    // The scan of the first value: unknown and high-impedance states.
    void Scan(const std::vector<uint8_t>& v, bool& x, bool& z) const {
        x = z = false;
        for (uint8_t b : v) {
            if (f_.scan == 9) {
                x = x || b == 0 || b == 1 || b == 5 || b == 8;
                z = z || b == 4;
            } else if (f_.scan == 4) {
                x = x || b == 2;
                z = z || b == 3;
            }
        }
    }
    bool HasZ(const std::vector<uint8_t>& v) const {
        for (uint8_t b : v)
            if (b == (f_.nine ? 4 : 3)) return true;
        return false;
    }

    Step Next() { return f_.one_bit ? BC1() : BCN(); }

private:
    uint64_t Limit(int p0, bool& ok) const {
        uint64_t lim = 0;
        ok = m_.Last(p0, lim);
        return std::min(lim, m_.wc);
    }
    Step BC1() {
        Step s;
        const size_t i = pos_;
        const uint64_t t0 = c_[i].t;
        const int p0 = m_.Pixel(t0);
        std::vector<uint8_t> seen;
        auto mark = [&](uint8_t v) {
            if (std::find(seen.begin(), seen.end(), v) == seen.end()) seen.push_back(v);
        };
        mark(c_[i].v[0]);
        uint8_t final_v = c_[i].v[0];
        bool ok = true;
        const uint64_t lim = Limit(p0, ok);
        if (p0 < 0 || !ok) {
            s.rc = -1;
            return s;
        }
        if (p0 >= m_.dpc) {
            s.rc = -1;
            return s;
        }
        size_t j = i + 1;
        bool end = j >= c_.size();
        if (!end && c_[j].t == t0) s.glitch = 1;
        size_t last = i;
        while (!end && c_[j].t <= lim) {
            if (j + 1 < c_.size() && c_[j + 1].t <= lim && Pair(j + 1)) s.glitch = 1;
            mark(c_[j].v[0]);
            final_v = c_[j].v[0];
            last = j;
            ++j;
            end = j >= c_.size();
        }
        if (end) {
            s.rc = -1;
            s.next_pixel = m_.Pixel(fmax_);
            s.next_xtag = m_.wc;
            pos_ = c_.size() - 1;
        } else {
            s.next_pixel = m_.Pixel(c_[j].t);
            if (s.next_pixel == p0) s.next_pixel = p0 + 1;
            s.next_xtag = c_[j].t;
            s.rc = s.next_pixel < 0 ? -1 : 0;
            pos_ = j;
        }
        (void)last;
        s.value = {final_v};
        for (uint8_t v : seen)
            if (f_.nine ? v <= 1 : v == 2) s.has_x = 1;
        const size_t k = seen.size();
        s.list = seen;
        if (final_v != seen.back()) {
            s.value_count = static_cast<int>(k);
        } else if (k == 1) {
            s.value_count = 1;
        } else if (k == 2) {
            s.value_count = 2;
            s.list[1] = s.list[0];
        } else {
            s.value_count = static_cast<int>(k) - 1;
        }
        return s;
    }
    Step BCN() {
        Step s;
        s.value_count = 1;
        const size_t i = pos_;
        const uint64_t t0 = c_[i].t;
        const int p0 = m_.Pixel(t0);
        bool ok = true;
        const uint64_t lim = Limit(p0, ok);
        if (p0 < 0 || p0 >= m_.dpc || !ok) {
            s.rc = -1;
            s.value_count = p0 < 0 || p0 >= m_.dpc ? 0 : 1;
            return s;
        }
        bool fx = false, fz = false;
        if (f_.sxz)
            Scan(c_[i].v, fx, fz);
        else
            fx = f_.x_flag && HasUnknown(c_[i].v);
        bool x_found = fx;
        if (f_.x_flag && fx) ++s.value_count;
        std::vector<uint8_t> buf = c_[i].v;
        size_t cur = i;
        bool end = false, jumped = false, same_time = false;
        if (f_.glitch_flag || f_.x_flag) {
            if (i + 1 >= c_.size())
                end = true;
            else {
                cur = i + 1;
                if (c_[cur].t == t0) s.glitch = 1;
            }
        } else {
            jumped = true;
            size_t k = i;
            while (k + 1 < c_.size() && c_[k + 1].t <= lim) ++k;
            cur = k;
            same_time = c_[cur].t == t0;
        }
        bool walked = false;
        if (!end && c_[cur].t <= lim) {
            walked = true;
            size_t k = cur;
            while (k + 1 < c_.size() && c_[k + 1].t <= lim) ++k;  // the pixel's last change
            // The plain walk searches each run for glitches before it tests
            // the run's values: a glitch after the first unknown value in
            // the same run counts, later runs are not searched once an
            // unknown value was found (the walk then jumps to the pixel's
            // end; a pixel's end past the data's is refused and the walk
            // goes on). A formed bus tests each change as it steps.
            size_t xq = k + 1;
            for (size_t q = cur; q <= k; ++q) {
                if (f_.form_bus && q > cur && f_.run_glitch && f_.glitch_flag && c_[q].t == c_[q - 1].t) s.glitch = 1;
                if (!x_found && f_.x_flag && HasUnknown(c_[q].v)) {
                    x_found = true;
                    ++s.value_count;
                    xq = q;
                    break;
                }
            }
            if (!f_.form_bus)
                for (size_t q = cur + 1; q <= k; ++q) {
                    if (xq <= k && q > xq && !SameRun(q, xq) && lim <= fmax_) break;
                    if (Pair(q)) s.glitch = 1;
                }
            buf = c_[k].v;
            if (k + 1 >= c_.size()) {
                end = true;
                cur = k;
            } else {
                cur = k + 1;
            }
        }
        if (end) {
            s.rc = -1;
            s.next_pixel = m_.Pixel(fmax_);
            s.next_xtag = m_.wc;
            pos_ = cur;
        } else {
            int np = m_.Pixel(c_[cur].t);
            s.next_xtag = c_[cur].t;
            if (np == p0) {
                s.rc = cur + 1 < c_.size() ? 0 : -1;
                if (cur + 1 < c_.size()) ++cur;
                ++np;
            }
            s.next_pixel = np;
            if (np < 0) s.rc = -1;
            pos_ = cur;
        }
        s.value = buf;
        s.has_x = x_found ? 1 : 0;
        const bool z = f_.sxz ? fz : HasZ(buf);
        if (!x_found && z && walked && !(jumped && same_time)) ++s.value_count;
        return s;
    }

    bool SameRun(size_t a, size_t b) const { return runs_ == nullptr || runs_->run[a] == runs_->run[b]; }
    // Changes q - 1 and q at one time, seen by the glitch search of a run.
    bool Pair(size_t q) const {
        if (!f_.glitch_flag || c_[q].t != c_[q - 1].t) return false;
        if (runs_ == nullptr) return f_.run_glitch;
        return SameRun(q, q - 1) && runs_->searched[q];
    }

    const std::vector<Change>& c_;
    VarFacts f_;
    const Mapping& m_;
    uint64_t fmax_;
    const RunMarks* runs_;
    uint64_t fmin_ = 0;

public:
    void SetFileMin(uint64_t t) { fmin_ = t; }

private:
    size_t pos_ = 0;
};

// What the compared steps showed (a proof that compares nothing proves nothing).
struct Seen {
    int steps = 0, glitches = 0, unknowns = 0, several = 0, rounded = 0;
};
inline Seen gSeen;

// ---- one row drawn by the library and by the model ---------------------------------------------

// The value in force at t over the list (last change at or before t).
inline std::vector<uint8_t> InForce(const std::vector<Change>& c, uint64_t t) {
    std::vector<uint8_t> v;
    for (const Change& e : c)
        if (e.t <= t) v = e.v;
    return v;
}

// One row of the var drawn through handle h against the model over the
// var's changes (want). like: the var whose glitch and unknown-value flags the brute force takes
// (a bus formed whole for a bus formed in parts), else var's own.
inline void DrawHandle(qwrRealObject* o, qwrVCIterOne* h, qwrVar* var, const std::vector<Change>& want, const Mapping& m,
                char dense, int* dense_steps = nullptr, const qwrVar* like = nullptr,
                const RunMarks* runs = nullptr) {
    ASSERT_NE(var, nullptr);
    ASSERT_NE(h, nullptr);
    VarFacts facts;
    facts.bytes = var->byte_count;
    facts.one_bit = var->lbitnum == var->rbitnum && var->byte_count == 1;
    const unsigned type = (var->inf >> 8) & 0xFF;
    facts.nine = (var->inf & QWR_VAR_INF_DT_35_38) || (type >= 32 && type <= 34);
    facts.form_bus = like != nullptr && like != var;
    if (like == nullptr) like = var;
    facts.sxz = o->SpecifyXZValue() != 0;
    const unsigned code = var->inf2 >> 13;
    const bool packed = (var->inf & QWR_VAR_INF_PACKED) != 0;
    facts.scan = code >= 35 && code <= 38 ? 9 : (code >= 32 && code <= 64) || (code >= 512 && !packed) ? 0 : 4;
    ASSERT_FALSE(code >= 53 && code <= 56) << "an encoding the model does not know";
    const uint64_t fmax = U64(*o->data20->max_xtag_ptr);

    unsigned char* value = nullptr;
    int np = 0;
    char has_next = 0;
    qwaxXTag npx{0, 0}, vcx{0, 0};
    int mnp = 0;
    const qwaxRC jrc = h->qwrDraw_JumpToStartXTag(&value, &np, &npx, &has_next, dense, &vcx);
    // The run form, and the marks a var not loaded before gets from its
    // chain-log entry, are known once the jump has put the handle on a block.
    facts.glitch_flag = (like->inf & QWR_VAR_INF_HAS_GLITCH) != 0;
    facts.x_flag = (like->inf & QWR_VAR_INF_HAS_X) != 0;
    facts.run_glitch = h->qwrGetCurrMemHdr() && h->qwrGetCurrMemHdr()->pattern_style != 0;
    Model model(want, facts, m, fmax, runs);
    model.SetFileMin(U64(*o->data20->min_xtag_ptr));
    const int mrc = model.Jump(mnp);
    ASSERT_EQ(jrc, mrc);
    ASSERT_EQ(np, mnp);
    size_t guard = want.size() + 8;
    int dense_seen = 0;
    for (;;) {
        ASSERT_GT(guard--, 0u) << "the row does not end";
        char glitch = 0, has_x = 0, is_dense = 0;
        int count = 0;
        unsigned char* xv = nullptr;
        qwaxRC rc = h->qwrDraw_Next(&glitch, &has_x, &np, &npx, &count, &value, &xv, dense, &is_dense, &vcx);
        if (dense) {
            // Every step's value is the one in force at the time it names
            // (one of those written at that time when a window of one time
            // steps through a glitch change by change).
            if (rc == 0 && value != nullptr && facts.bytes <= 64) {
                const std::vector<uint8_t> got(value, value + facts.bytes);
                bool at_time = false;
                for (const Change& e : want) at_time = at_time || (e.t == U64(vcx) && e.v == got);
                if (!at_time || m.ws != m.wc) {
                    EXPECT_EQ(got, InForce(want, U64(vcx))) << "at " << U64(vcx);
                }
            }
            if (is_dense) {
                ++dense_seen;
                const qwrDenseBlk* b = h->State()->dense ? h->State()->dense->cursor : nullptr;
                ASSERT_NE(b, nullptr);
                EXPECT_EQ(np, b->close_pixel);
                EXPECT_LE(U64(vcx), U64(b->close_xtag));
            }
            if (rc != 0) break;
            continue;
        }
        const Step w = model.Next();
        ASSERT_EQ(rc, w.rc) << "step result";
        ++gSeen.steps;
        gSeen.glitches += w.glitch;
        gSeen.unknowns += w.has_x;
        gSeen.several += w.value_count > 1 ? 1 : 0;
        if (w.rc != 0 && w.value.empty()) break;
        EXPECT_EQ(np, w.next_pixel);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(value, value + facts.bytes), w.value);
        EXPECT_EQ(count, w.value_count);
        EXPECT_EQ(has_x, w.has_x);
        EXPECT_EQ(glitch, w.glitch);
        if (facts.one_bit) {
            ASSERT_NE(xv, nullptr);
            std::vector<uint8_t> list;
            for (size_t k = 0; k < w.list.size(); ++k) list.push_back(xv[k]);
            EXPECT_EQ(list, w.list);
            EXPECT_EQ(xv[w.list.size()], 0) << "the list ends with a zero";
        } else if (rc == 0 || w.rc == -1) {
            EXPECT_EQ(U64(npx), w.next_xtag);
        }
        if (rc != 0) break;
    }
    if (dense_steps) *dense_steps += dense_seen;
}

}  // namespace drawtest
