// Drawing a row pixel by pixel against a brute force over the dump's
// changes: every var of a hand-made dump (x, z, glitches, nine-state
// scalars and vectors, buses) and of a bulk dump, at widths 1, 7, 640 and
// wider than the var's change count, with and without one compressed time
// range. The brute force follows the drawing rules over the change list
// with the pixel mapping in integer form (exact below 2^40): per pixel the
// result, the value drawn, the distinct one-bit values, their count, the
// unknown flag, the glitch flag and the next pixel. With dense blocks on,
// each dense step ends on its block's close pixel with the value in force
// there, and every step's value is the one in force at its time.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "draw_fixture.h"
#include "qwrDraw.h"
#include "file/qwrData20.h"
#include "traverse/draw_dense.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_mem.h"

namespace {

using namespace drawtest;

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
};

struct Step {
    int rc = 0, next_pixel = 0, value_count = 0;
    char glitch = 0, has_x = 0;
    std::vector<uint8_t> value;
    std::vector<uint8_t> list;  // one-bit steps: the distinct values
    uint64_t next_xtag = 0;
};

class Model {
public:
    Model(const std::vector<Change>& c, const VarFacts& f, const Mapping& m, uint64_t fmax)
        : c_(c), f_(f), m_(m), fmax_(fmax) {}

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
            pos_ = 0;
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
            if (f_.run_glitch && f_.glitch_flag && j + 1 < c_.size() && c_[j + 1].t <= lim && c_[j + 1].t == c_[j].t)
                s.glitch = 1;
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
            for (size_t q = cur; q <= k; ++q) {
                if (f_.run_glitch && f_.glitch_flag && q > cur && c_[q].t == c_[q - 1].t) s.glitch = 1;
                if (!x_found && f_.x_flag && HasUnknown(c_[q].v)) {
                    x_found = true;
                    ++s.value_count;
                    break;
                }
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

    const std::vector<Change>& c_;
    VarFacts f_;
    const Mapping& m_;
    uint64_t fmax_;
    size_t pos_ = 0;
};

// What the compared steps showed (a proof that compares nothing proves nothing).
struct Seen {
    int steps = 0, glitches = 0, unknowns = 0, several = 0, rounded = 0;
};
Seen gSeen;

// ---- one row drawn by the library and by the model ---------------------------------------------

// The value in force at t over the list (last change at or before t).
std::vector<uint8_t> InForce(const std::vector<Change>& c, uint64_t t) {
    std::vector<uint8_t> v;
    for (const Change& e : c)
        if (e.t <= t) v = e.v;
    return v;
}

// One row of the var drawn through handle h against the model over the
// var's changes (want). like: the var whose glitch and unknown-value flags the brute force takes
// (a bus formed whole for a bus formed in parts), else var's own.
void DrawHandle(qwrRealObject* o, qwrVCIterOne* h, qwrVar* var, const std::vector<Change>& want, const Mapping& m,
                char dense, int* dense_steps = nullptr, const qwrVar* like = nullptr) {
    ASSERT_NE(var, nullptr);
    ASSERT_NE(h, nullptr);
    VarFacts facts;
    facts.bytes = var->byte_count;
    facts.one_bit = var->lbitnum == var->rbitnum && var->byte_count == 1;
    const unsigned type = (var->inf >> 8) & 0xFF;
    facts.nine = (var->inf & QWR_VAR_INF_DT_35_38) || (type >= 32 && type <= 34);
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
    Model model(want, facts, m, fmax);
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

void DrawRow(DrawFile& f, size_t sig, const Mapping& m, char dense, int* dense_steps = nullptr) {
    qwrRealObject* o = f.obj();
    const int idcode = f.idcode(sig);
    const std::vector<Change> want = f.changes(sig);
    ASSERT_FALSE(want.empty());
    SCOPED_TRACE("signal " + std::to_string(sig) + " pixels " + std::to_string(m.dpc - 1) +
                 (m.ranges.empty() ? "" : " with a range") + (dense ? " dense" : ""));
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(idcode);
    DrawHandle(o, h, o->GetVarPtrByVarIdcode(idcode), want, m, dense, dense_steps);
    if (h != nullptr) h->qwrFree();
}

Mapping Window(uint64_t ws, uint64_t wc, int pixels) {
    Mapping m;
    m.ws = ws;
    m.wc = wc;
    m.dpc = int64_t{pixels} + 1;
    return m;
}

void DrawAll(DrawFile& f, const std::vector<int>& widths, bool with_range) {
    qwrRealObject* o = f.obj();
    const uint64_t fmin = U64(*o->data20->min_xtag_ptr), fmax = U64(*o->data20->max_xtag_ptr);
    for (size_t sig = 0; sig < f.count(); ++sig) {
        std::vector<int> ws = widths;
        ws.push_back(static_cast<int>(f.changes(sig).size()) * 3 + 5);
        for (int w : ws) {
            Mapping m = Window(fmin, fmax, w);
            if (with_range) {
                const uint64_t a = fmin + (fmax - fmin) / 3, b = fmin + (fmax - fmin) / 2;
                const uint32_t p0 = static_cast<uint32_t>(w / 4), p1 = static_cast<uint32_t>(w / 4 + w / 8);
                m.ranges.push_back(qwrCmpTimeRange{static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a),
                                                   static_cast<uint32_t>(b >> 32), static_cast<uint32_t>(b), p0, p1});
                o->qwrSetCompressTimeRange(m.ranges.data(), 1);
            } else {
                o->qwrSetCompressTimeRange(nullptr, 0);
            }
            qwaxXTag s = XT(fmin), c = XT(fmax);
            ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, w), 0);
            DrawRow(f, sig, m, 0);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// x, z, glitches (two and three changes at one time), nine-state scalars
// and vectors, two- and four-state buses.
std::string HandDump() {
    return "$timescale 1ns $end\n$scope module top $end\n"
           "$var wire 1 ! s $end\n$var wire 4 \" b [3:0] $end\n$var wire 1 # n $end\n"
           "$var wire 3 $ v [2:0] $end\n$var wire 8 % w [7:0] $end\n$var wire 1 & g $end\n"
           "$upscope $end\n$enddefinitions $end\n"
           "#0\n0!\nb0000 \"\nu#\nb0uz $\nb00000000 %\n0&\n"
           "#3\n1!\nbx010 \"\n1&\n0&\n"
           "#4\nx!\nb1z10 \"\nx#\n1&\n"
           "#5\n0!\n1#\nb1x0 $\nb11110000 %\n"
           "#9\nz!\nb0000 \"\nz#\n0&\n1&\n0&\n"
           "#10\n1!\n0!\n1!\nw#\nb01- $\nb10101010 %\n"
           "#11\nl#\nh#\n-#\nu#\nx#\n0#\n1#\nz#\nw#\n"
           "#17\n0!\nb1111 \"\nb0000000x %\n"
           "#30\nx!\nbzzzz \"\n0#\n"
           "#31\n1!\nb0001 \"\nb00000001 %\n1&\n"
           "#45\n0!\nbxxxx \"\nh#\nbwww $\n"
           "#60\n";
}

TEST(DrawSteps, AHandMadeDumpAsTheBruteForceDrawsIt) {
    DrawFile f(HandDump(), 8);
    ASSERT_TRUE(f.ok());
    for (size_t i = 0; i < f.count(); ++i)
        ASSERT_EQ(qwrtest::WalkChanges(f.obj(), f.idcode(i), 1000), f.changes(i)) << "signal " << i;
    gSeen = Seen{};
    DrawAll(f, {1, 7, 640}, false);
    DrawAll(f, {7, 640}, true);
    EXPECT_GT(gSeen.steps, 100);
    EXPECT_GT(gSeen.glitches, 0);
    EXPECT_GT(gSeen.unknowns, 0);
    EXPECT_GT(gSeen.several, 0);
}

// A bulk dump: buses and scalars with random x and z, some changes at one time.
std::string BulkDump(unsigned seed, int signals, int steps, uint64_t base = 0) {
    std::mt19937 rng(seed);
    std::string v = "$timescale 1ps $end\n$scope module top $end\n";
    std::vector<int> widths;
    for (int i = 0; i < signals; ++i) {
        const int w = (i % 3 == 0) ? 1 : (i % 3 == 1 ? 5 : 16);
        widths.push_back(w);
        v += "$var wire " + std::to_string(w) + " s" + std::to_string(i) + " x" + std::to_string(i) + " $end\n";
    }
    v += "$upscope $end\n$enddefinitions $end\n";
    uint64_t t = base;
    for (int k = 0; k < steps; ++k) {
        v += "#" + std::to_string(t) + "\n";
        for (int i = 0; i < signals; ++i) {
            if (k > 0 && rng() % 3 != 0) continue;
            const int reps = rng() % 9 == 0 ? 2 : 1;
            for (int r = 0; r < reps; ++r) {
                std::string bits;
                for (int b = 0; b < widths[i]; ++b) bits += "01xz"[rng() % 11 < 9 ? rng() % 2 : 2 + rng() % 2];
                v += widths[i] == 1 ? bits + "s" + std::to_string(i) + "\n" : "b" + bits + " s" + std::to_string(i) + "\n";
            }
        }
        t += 1 + rng() % 40;
    }
    v += "#" + std::to_string(t) + "\n";
    return v;
}

TEST(DrawSteps, ABulkDumpAsTheBruteForceDrawsIt) {
    DrawFile f(BulkDump(7, 9, 400), 200);
    ASSERT_TRUE(f.ok());
    gSeen = Seen{};
    DrawAll(f, {1, 7, 640}, false);
    DrawAll(f, {640}, true);
    EXPECT_GT(gSeen.steps, 2000);
    EXPECT_GT(gSeen.glitches, 0);
    EXPECT_GT(gSeen.unknowns, 0);
    EXPECT_GT(gSeen.several, 0);
}

// Windows placed anywhere on the time axis: at the data's first and last
// times, inside it, wider than it, past its end, one pixel, a window of one
// time, pixel borders on change times, and times above 2^32 (two and more
// sessions, so that steps cross nodes), on files loaded whole and on files
// whose nodes the drawing decodes as it reaches them.
TEST(DrawSteps, WindowsAnywhereOnTheAxisAsTheBruteForceDrawsThem) {
    struct Win {
        uint64_t from, to;  // offsets from the data's first time
        int pixels;
    };
    const Win wins[] = {{0, 60, 60}, {0, 60, 59}, {0, 60, 1}, {3, 60, 7},  {0, 10, 640}, {4, 31, 9},
                        {10, 10, 1}, {10, 10, 5}, {30, 200, 17}, {60, 100, 4}, {61, 100, 4}, {0, 60, 120}};
    const struct {
        const char* name;
        std::string vcd;
        uint64_t base, scale;
    } dumps[] = {{"hand", HandDump(), 0, 1},
                 {"bulk", BulkDump(5, 6, 300), 0, 100},
                 {"above 2^32", BulkDump(5, 6, 300, (uint64_t{1} << 32) - 1000), (uint64_t{1} << 32) - 1000, 100}};
    int dense_steps = 0;
    for (const auto& dp : dumps) {
        for (const bool loaded : {true, false}) {
            // Loaded whole, or only listed: the steps then decode the nodes
            // they reach, with load on drawing on. (The decoders mark a var
            // as holding glitches when they meet them, and the steps choose
            // their walk by that mark: the brute force takes the marks of the
            // whole var, so the file is loaded whole once and unloaded
            // before each window.)
            SCOPED_TRACE(::testing::Message() << dp.name << (loaded ? " loaded" : " decoded while drawing"));
            DrawFile f(dp.vcd, 40, loaded);
            ASSERT_TRUE(f.ok());
            qwrRealObject* o = f.obj();
            if (!loaded) {
                ASSERT_EQ(o->qwrLoadSignals(), 0);
                ASSERT_EQ(o->qwrEnableLoadOnDrawing(), 0);
            }
            for (const Win& w : wins) {
                const uint64_t ws = dp.base + w.from * dp.scale, wc = dp.base + w.to * dp.scale;
                SCOPED_TRACE(::testing::Message() << "window " << ws << ".." << wc << " on " << w.pixels);
                const qwrIVCContainer* t = o->GetQwaxVCContainer();
                if (!loaded) {
                    ASSERT_EQ(o->qwrUnloadSignals(), 0);
                    for (size_t sig = 0; sig < f.count(); ++sig) {
                        ASSERT_EQ(o->qwrAddToSignalList(f.idcode(sig), nullptr, nullptr), 0);
                        ASSERT_FALSE(t->VarHasVCCtnr(o->GetVarPtrByVarIdcode(f.idcode(sig)))) << "unloaded";
                    }
                }
                qwaxXTag s = XT(ws), c = XT(wc);
                ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, w.pixels), 0);
                for (size_t sig = 0; sig < f.count(); ++sig) {
                    for (char dense : {0, 1}) {
                        DrawRow(f, sig, Window(ws, wc, w.pixels), dense, &dense_steps);
                        if (::testing::Test::HasFatalFailure()) return;
                    }
                }
                if (!loaded && w.from <= 60) {
                    EXPECT_TRUE(t->VarHasVCCtnr(o->GetVarPtrByVarIdcode(f.idcode(0)))) << "the row loaded";
                }
            }
        }
    }
    EXPECT_GT(dense_steps, 0) << "some windows have dense blocks";
}

// A file whose chain log records which vars hold glitches, as a writer
// marks them, read before the var records are bound: a row drawn on a
// freshly opened object, its nodes decoded by the steps as they reach them,
// is the brute force's from its first drawing on (the steps choose their
// walk by the var's marks, and the file gives them before any node is
// decoded; without them the steps learn of glitches only from the nodes
// decoded so far).
TEST(DrawSteps, ARowDecodedWhileDrawingOnAFreshObjectAsTheBruteForceDrawsIt) {
    struct Win {
        uint64_t from, to;  // offsets from the data's first time
        int pixels;
    };
    const Win wins[] = {{0, 60, 1}, {0, 60, 7}, {3, 45, 5}, {0, 60, 640}, {4, 31, 9}, {10, 10, 5}};
    const struct {
        const char* name;
        std::string vcd;
        uint64_t scale;
    } dumps[] = {{"hand", HandDump(), 1}, {"bulk", BulkDump(5, 6, 300), 100}, {"bulk 2", BulkDump(9, 6, 300), 100}};
    gSeen = Seen{};
    const uint8_t kLogMarks = 0x04;
    for (const auto& dp : dumps) {
        // The marks the decoders leave on the whole var: the file's marks
        // must say the same, or the comparison below proves nothing.
        std::vector<uint32_t> whole;
        {
            DrawFile f(dp.vcd, 40, true, kLogMarks);
            ASSERT_TRUE(f.ok());
            for (size_t sig = 0; sig < f.count(); ++sig)
                whole.push_back(f.obj()->GetVarPtrByVarIdcode(f.idcode(sig))->inf &
                                (QWR_VAR_INF_HAS_GLITCH | QWR_VAR_INF_HAS_X));
        }
        for (const Win& w : wins) {
            for (char dense : {0, 1}) {
                const uint64_t ws = w.from * dp.scale, wc = w.to * dp.scale;
                SCOPED_TRACE(::testing::Message() << dp.name << " window " << ws << ".." << wc << " on " << w.pixels);
                DrawFile f(dp.vcd, 40, false, kLogMarks);
                ASSERT_TRUE(f.ok());
                qwrRealObject* o = f.obj();
                ASSERT_EQ(o->qwrEnableLoadOnDrawing(), 0);
                qwaxXTag s = XT(ws), c = XT(wc);
                ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, w.pixels), 0);
                for (size_t sig = 0; sig < f.count(); ++sig) {
                    qwrVar* var = o->GetVarPtrByVarIdcode(f.idcode(sig));
                    // (Drawing one row may decode the nodes of the other
                    // listed vars with it.)
                    if (sig == 0) {
                        ASSERT_FALSE(o->GetQwaxVCContainer()->VarHasVCCtnr(var)) << "nothing decoded yet";
                    }
                    const uint32_t before = var->inf & (QWR_VAR_INF_HAS_GLITCH | QWR_VAR_INF_HAS_X);
                    DrawRow(f, sig, Window(ws, wc, w.pixels), dense);
                    if (::testing::Test::HasFatalFailure()) return;
                    // The marks the row was drawn with came from the file,
                    // not from what the steps decoded, and they are the
                    // whole var's.
                    const uint32_t after = var->inf & (QWR_VAR_INF_HAS_GLITCH | QWR_VAR_INF_HAS_X);
                    EXPECT_EQ(before, after) << "signal " << sig;
                    EXPECT_EQ(after & QWR_VAR_INF_HAS_GLITCH, whole[sig] & QWR_VAR_INF_HAS_GLITCH) << "signal " << sig;
                    EXPECT_EQ(after & whole[sig], whole[sig]) << "signal " << sig;
                }
            }
        }
    }
    EXPECT_GT(gSeen.glitches, 0);
    EXPECT_GT(gSeen.unknowns, 0);
}

TEST(DrawSteps, DenseStepsEndOnTheirBlocksWithTheValueInForce) {
    DrawFile f(BulkDump(11, 6, 3000), 300);
    ASSERT_TRUE(f.ok());
    qwrRealObject* o = f.obj();
    const uint64_t fmin = U64(*o->data20->min_xtag_ptr), fmax = U64(*o->data20->max_xtag_ptr);
    int dense_steps = 0;
    for (int w : {7, 64, 640}) {
        qwaxXTag s = XT(fmin), c = XT(fmax);
        ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, w), 0);
        for (size_t sig = 0; sig < f.count(); ++sig) DrawRow(f, sig, Window(fmin, fmax, w), 1, &dense_steps);
    }
    EXPECT_GT(dense_steps, 0) << "the windows have dense blocks";
}

// One row's last dense step leaves its handle one change past its block;
// another handle's row is not moved by it.
TEST(DrawSteps, APendingDenseStepStaysWithItsHandle) {
    DrawFile f(BulkDump(11, 6, 3000), 300);
    ASSERT_TRUE(f.ok());
    qwrRealObject* o = f.obj();
    const uint64_t fmin = U64(*o->data20->min_xtag_ptr), fmax = U64(*o->data20->max_xtag_ptr);
    qwaxXTag s = XT(fmin), c = XT(fmax);
    ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, 7), 0);
    qwrVCIterOne* a = o->qwrCreateVCTrvsHdl(f.idcode(0));
    ASSERT_NE(a, nullptr);
    unsigned char* value = nullptr;
    int np = 0;
    char has_next = 0;
    qwaxXTag vcx{0, 0};
    a->qwrDraw_JumpToStartXTag(&value, &np, &has_next, 1, &vcx);
    char glitch = 0, has_x = 0, is_dense = 0;
    int count = 0;
    unsigned char* xv = nullptr;
    ASSERT_EQ(a->qwrDraw_Next(&glitch, &has_x, &np, &count, &value, &xv, 1, &is_dense, &vcx), 0);
    ASSERT_EQ(is_dense, 1) << "the first pixel is a dense block";
    // Another row drawn now, without dense blocks, is the brute force's.
    DrawRow(f, 1, Window(fmin, fmax, 7), 0);
    a->qwrFree();
}

// A value wider than the drawing buffers (2 MiB, one byte per bit) is not
// drawn: the bus step answers -1 instead of copying past them.
TEST(DrawSteps, AValueWiderThanTheBuffersIsRefused) {
    DrawFile f(HandDump(), 8);
    ASSERT_TRUE(f.ok());
    qwrRealObject* o = f.obj();
    const uint64_t fmin = U64(*o->data20->min_xtag_ptr), fmax = U64(*o->data20->max_xtag_ptr);
    qwaxXTag s = XT(fmin), c = XT(fmax);
    ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, 20), 0);
    qwrVar* var = o->GetVarPtrByVarIdcode(f.idcode(4));  // the 8-bit bus
    ASSERT_NE(var, nullptr);
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(f.idcode(4));
    ASSERT_NE(h, nullptr);
    unsigned char* value = nullptr;
    int np = 0;
    char has_next = 0;
    qwaxXTag vcx{0, 0};
    ASSERT_EQ(h->qwrDraw_JumpToStartXTag(&value, &np, &has_next, 0, &vcx), 0);
    const uint32_t bytes = var->byte_count;
    var->byte_count = 0x200001;
    char glitch = 0, has_x = 0, is_dense = 0;
    int count = 0;
    unsigned char* xv = nullptr;
    // (The step refuses before it reads anything: the runs are laid out by
    // the real byte count.)
    EXPECT_EQ(h->qwrDraw_Next(&glitch, &has_x, &np, &count, &value, &xv, 0, &is_dense, &vcx), -1);
    var->byte_count = bytes;
    EXPECT_EQ(o->IsDoingFastDraw(), 0) << "every exit leaves the fast-draw mode";
    h->qwrFree();
}

// A bus formed from three one-bit signals. With load on drawing it is formed
// only around the times the drawing reaches: its pixel walk steps over the
// few value changes formed and keeps the pixel's last one. Every row equals
// the brute force over the bus formed whole: members without unknown values
// or glitches (the step jumps to each pixel's end), with unknown values
// (the bus holds them: the step walks its value changes one by one), and
// with two or three changes of a member at one time (the bus has glitches).
struct MemberKind {
    const char* name;
    bool unknown;  // some values are x
    bool glitch;   // some times hold several changes of one member
};

std::string MemberDump(const MemberKind& k) {
    std::string v = "$timescale 1ns $end\n$scope module top $end\n$var wire 1 ! a $end\n$var wire 1 \" b $end\n"
                    "$var wire 1 # c $end\n$upscope $end\n$enddefinitions $end\n#0\n0!\n0\"\n0#\n";
    std::mt19937 rnd(7);
    uint64_t t = 0;
    for (int i = 0; i < 300; ++i) {
        t += 1 + rnd() % 40;
        const char id = "!\"#"[rnd() % 3];
        const unsigned r = rnd();
        const char val = k.unknown && r % 7 == 0 ? 'x' : "01"[r % 2];
        v += "#" + std::to_string(t) + "\n" + val + id + "\n";
        // A glitch: the member changes again (once or twice) at that time.
        if (k.glitch && r % 5 == 1) {
            v += std::string(1, "01"[(r >> 4) % 2]) + id + "\n";
            if (r % 3 == 0) v += std::string(1, "01"[(r >> 5) % 2]) + id + "\n";
        }
    }
    return v;
}

// The value changes a dynamic var holds now.
size_t Formed(qwrRealObject* o, qwrVar* bus) {
    const qwrIVCContainer* t = o->GetQwaxVCContainer();
    size_t n = 0;
    for (qwrVCMemHdr* b = t->GetVarHeadVCMemHdr(bus); b != nullptr; b = t->GetNextVCMemHdr(b)) n += b->vc_elem_count;
    return n;
}

TEST(DrawSteps, AFormedBusDrawnAroundItsStepsAsFormedWhole) {
    const MemberKind kinds[] = {{"plain", false, false}, {"unknown", true, false}, {"glitch", false, true},
                                {"both", true, true}};
    for (const MemberKind& k : kinds) {
        SCOPED_TRACE(k.name);
        DrawFile f(MemberDump(k), 100);
        ASSERT_TRUE(f.ok());
        qwrRealObject* o = f.obj();
        int ids[3] = {f.idcode(0), f.idcode(1), f.idcode(2)};
        qwrVar* whole = nullptr;
        const std::vector<Change> want = FormWholeBus(o, ids, 3, whole);
        ASSERT_GT(want.size(), 200u);
        const uint32_t flags = whole->inf & (QWR_VAR_INF_HAS_GLITCH | QWR_VAR_INF_HAS_X);
        EXPECT_EQ((flags & QWR_VAR_INF_HAS_X) != 0, k.unknown) << "the whole bus's flags";
        EXPECT_EQ((flags & QWR_VAR_INF_HAS_GLITCH) != 0, k.glitch) << "the whole bus's flags";

        const uint64_t fmin = U64(*o->data20->min_xtag_ptr), fmax = U64(*o->data20->max_xtag_ptr);
        ASSERT_EQ(o->qwrEnableLoadOnDrawing(), 0);
        gSeen = Seen{};
        // Widths, and 640 again with a compressed time range.
        const struct {
            int w;
            bool range;
        } rows[] = {{1, false}, {7, false}, {100, false}, {640, false}, {3000, false}, {640, true}};
        for (const auto& r : rows) {
            const int w = r.w;
            SCOPED_TRACE(::testing::Message() << w << (r.range ? " with a range" : ""));
            Mapping map = Window(fmin, fmax, w);
            if (r.range) {
                const uint64_t a = fmin + (fmax - fmin) / 3, b = fmin + (fmax - fmin) / 2;
                map.ranges.push_back(qwrCmpTimeRange{static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a),
                                                     static_cast<uint32_t>(b >> 32), static_cast<uint32_t>(b),
                                                     static_cast<uint32_t>(w / 4), static_cast<uint32_t>(w / 4 + w / 8)});
                o->qwrSetCompressTimeRange(map.ranges.data(), 1);
            } else {
                o->qwrSetCompressTimeRange(nullptr, 0);
            }
            qwaxXTag s = XT(fmin), c = XT(fmax);
            ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, w), 0);
            qwrVar* bus = o->qwrCreateDynamicVarHdl(3);
            ASSERT_NE(bus, nullptr);
            ASSERT_EQ(o->qwrDynamicVC_FormBus(bus, ids, 3), 0);
            ASSERT_NE(o->GetVisibleFormBusSigByVarPtr(bus), nullptr);
            qwrVCIterOne* h = o->qwrCreateVCTrvsHdlByDynamicVar(bus);
            DrawHandle(o, h, bus, want, map, 0, nullptr, whole);
            if (h != nullptr) h->qwrFree();
            EXPECT_LT(Formed(o, bus), want.size()) << "formed in parts";
            EXPECT_EQ(o->qwrResetVisibleFormBusSignalList(), 0);
            o->qwrUnloadVarHdl(bus);
            EXPECT_EQ(o->qwrFreeVarHdl(bus), 0);
            if (::testing::Test::HasFatalFailure()) break;
        }
        o->qwrSetCompressTimeRange(nullptr, 0);
        EXPECT_GT(gSeen.steps, 300);
        EXPECT_EQ(gSeen.unknowns > 0, k.unknown);
        EXPECT_EQ(gSeen.glitches > 0, k.glitch);
        ASSERT_EQ(o->qwrDisableLoadOnDrawing(), 0);
        o->qwrUnloadVarHdl(whole);
        EXPECT_EQ(o->qwrFreeVarHdl(whole), 0);
        if (::testing::Test::HasFatalFailure()) break;
    }
}

}  // namespace
