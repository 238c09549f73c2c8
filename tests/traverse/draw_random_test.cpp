// Random rows against the brute force of the drawing rules. Each round makes
// a small dump from a seed (one-bit scalars, two- and four-state buses, now
// and then a wide one, nine-state scalars and vectors; x and z; several
// changes at one time; dense stretches where many changes share a pixel and
// sparse ones with wide gaps; times that may start near or past 2^32),
// writes it with qwaxgen in a format version, byte order, compression method
// and session cut drawn from the seed, loads it whole and draws every var
// through random draw windows (before, across and after the data, a single
// time, one pixel or thousands, sometimes with a compressed time range):
// each step against the brute force, the dense blocks against those the
// written nodes make, the dense steps on their blocks with the value in
// force, the non-blocking twins as the plain steps. Files from 2.3 on are
// drawn a second time on a fresh object that decodes while drawing (load on
// drawing, some vars visible), which must draw every row as the whole load
// did and then walk every var as written.
//
// QWR_RANDOM_DRAW_ROUNDS raises the number of rounds, QWR_RANDOM_DRAW_SEED
// moves the first seed (a failure names its seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "draw_fixture.h"
#include "draw_model.h"
#include "qwaxgen.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using namespace drawtest;

using qwrtest::EnvNumber;
using qwrtest::Closer;

using Axes = qwrtest::DumpForm;

// A random dump: 1-5 signals, stretches of times of three kinds: dense (a
// change every one or two units), sparse (gaps of hundreds to a hundred
// thousand units) and mixed.
std::string MakeDump(std::mt19937_64& rng) {
    auto pick = [&](uint64_t n) { return static_cast<uint64_t>(rng() % n); };
    const unsigned nsig = 1 + static_cast<unsigned>(pick(5));
    std::vector<unsigned> widths(nsig);
    std::vector<int> kinds(nsig);  // 0 scalar, 1 2-state bus, 2 4-state bus, 3 nine-state
    std::vector<bool> glitchy(nsig);  // may change several times at one time
    std::string text = "$timescale 1ns $end\n$scope module top $end\n";
    for (unsigned i = 0; i < nsig; ++i) {
        kinds[i] = pick(2) == 0 ? 0 : 1 + static_cast<int>(pick(3));
        glitchy[i] = pick(3) != 0;
        const std::string code = "s" + std::to_string(i);
        if (kinds[i] == 3) {
            widths[i] = pick(2) == 0 ? 1 : 2 + static_cast<unsigned>(pick(11));
            text += "$var wire " + std::to_string(widths[i]) + " " + code + " n" + code + " $end\n";
        } else if (kinds[i] == 0) {
            widths[i] = 1;
            text += "$var wire 1 " + code + " w" + code + " $end\n";
        } else {
            widths[i] = pick(8) == 0 ? 65 + static_cast<unsigned>(pick(80)) : 2 + static_cast<unsigned>(pick(19));
            text += "$var reg " + std::to_string(widths[i]) + " " + code + " b" + code + " $end\n";
        }
    }
    text += "$upscope $end\n$enddefinitions $end\n";
    auto value = [&](unsigned i) {
        const std::string code = "s" + std::to_string(i);
        if (kinds[i] == 0) return std::string(1, "01xz"[pick(6) < 5 ? pick(2) : 2 + pick(2)]) + code;
        if (kinds[i] == 3) {
            std::string b;
            for (unsigned k = 0; k < widths[i]; ++k) b += pick(3) ? "01"[pick(2)] : "uxzwlh-"[pick(7)];
            return widths[i] == 1 ? b + code : "b" + b + " " + code;
        }
        std::string b = "b";
        for (unsigned k = 0; k < widths[i]; ++k) b += (kinds[i] == 1 || pick(10) != 0) ? "01"[pick(2)] : "xz"[pick(2)];
        return b + " " + code;
    };
    static const uint64_t bases[] = {0, 7, (uint64_t{1} << 32) - 300, (uint64_t{1} << 32) + 5, uint64_t{3} << 40};
    uint64_t t = bases[pick(5)];
    const unsigned stretches = 1 + static_cast<unsigned>(pick(5));
    for (unsigned s = 0; s < stretches; ++s) {
        const int mode = static_cast<int>(pick(3));  // 0 dense, 1 sparse, 2 mixed
        const unsigned ntimes = mode == 0 ? 10 + static_cast<unsigned>(pick(70))
                              : mode == 1 ? 2 + static_cast<unsigned>(pick(7))
                                          : 5 + static_cast<unsigned>(pick(25));
        for (unsigned k = 0; k < ntimes; ++k) {
            text += "#" + std::to_string(t) + "\n";
            for (unsigned i = 0; i < nsig; ++i) {
                if (pick(4) == 0) continue;
                const unsigned repeat = glitchy[i] && pick(8) == 0 ? 2 + static_cast<unsigned>(pick(2)) : 1;
                for (unsigned r = 0; r < repeat; ++r) text += value(i) + "\n";
            }
            t += mode == 0 ? 1 + pick(2) : mode == 1 ? 200 + pick(100000) : 1 + pick(40);
        }
    }
    if (pick(2) == 0) text += "#" + std::to_string(t + pick(50)) + "\n";
    return text;
}

// A draw window with its compressed ranges, in the model's terms.
Mapping RandomWindow(std::mt19937_64& rng, uint64_t fmin, uint64_t fmax, const std::vector<uint64_t>& times) {
    auto pick = [&](uint64_t n) { return static_cast<uint64_t>(rng() % n); };
    const uint64_t span = fmax - fmin + 1;
    uint64_t ws = fmin, wc = fmax;
    switch (pick(7)) {
    case 0: break;  // the data's range
    case 1: {       // across the data, reaching out on both sides
        const uint64_t lo = fmin > span / 4 ? fmin - span / 4 : 0;
        const uint64_t hi = fmax + span / 4;
        ws = lo + pick(hi - lo + 1);
        wc = lo + pick(hi - lo + 1);
        if (ws > wc) std::swap(ws, wc);
        break;
    }
    case 2:  // before the data
        if (fmin > 0) {
            wc = fmin - 1 - pick(std::min<uint64_t>(fmin, 100));
            ws = wc - pick(wc + 1);
        }
        break;
    case 3:  // after the data
        ws = fmax + 1 + pick(1000);
        wc = ws + pick(100000);
        break;
    case 4:  // a single time
        ws = wc = times.empty() || pick(2) ? fmin + pick(span) : times[pick(times.size())];
        break;
    default: {  // a short stretch from a change on
        ws = times.empty() ? fmin : times[pick(times.size())];
        if (pick(3) == 0 && ws > 0) ws -= 1 + pick(std::min<uint64_t>(ws, 5));
        wc = ws + 1 + pick(pick(2) ? 60 : 3000);
    }
    }
    static const int small[] = {1, 2, 3};
    const int pixels = pick(4) == 0 ? small[pick(3)]
                     : pick(2)      ? 4 + static_cast<int>(pick(60))
                                    : 64 + static_cast<int>(pick(3000));
    Mapping m;
    m.ws = ws;
    m.wc = wc;
    m.dpc = int64_t{pixels} + 1;
    if (pixels >= 8 && wc - ws >= 8 && pick(4) == 0) {
        // One range squeezed onto (or stretched over) a pixel run.
        const uint64_t a = ws + 1 + pick((wc - ws) / 2), b = a + 1 + pick(wc - a - 1);
        const uint32_t p0 = 1 + static_cast<uint32_t>(pick(static_cast<uint64_t>(pixels) / 2));
        const uint32_t p1 = p0 + static_cast<uint32_t>(pick(static_cast<uint64_t>(pixels) - p0 - 1));
        m.ranges.push_back(qwrCmpTimeRange{static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a),
                                           static_cast<uint32_t>(b >> 32), static_cast<uint32_t>(b), p0, p1});
    }
    return m;
}

void Apply(qwrRealObject* o, const Mapping& m) {
    if (m.ranges.empty())
        o->qwrSetCompressTimeRange(nullptr, 0);
    else
        o->qwrSetCompressTimeRange(const_cast<qwrCmpTimeRange*>(m.ranges.data()), static_cast<unsigned>(m.ranges.size()));
    qwaxXTag s = XT(m.ws), c = XT(m.wc);
    ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, static_cast<int>(m.dpc - 1)), 0);
}

// A dense block: first and last time, and their pixels.
struct Blk {
    uint64_t start, close;
    int start_pixel, close_pixel;
    bool operator==(const Blk&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Blk& b) {
    return os << "[" << b.start << " (" << b.start_pixel << ") .. " << b.close << " (" << b.close_pixel << ")]";
}

// The dense blocks of a var from the nodes the writer wrote (each node the
// changes of one session): a node is dense when its largest gap between
// changes fits in one pixel's time (and a pixel is more than one time
// unit); consecutive dense nodes whose gap fits too join, unless one holds
// x or z, which stands alone. Nodes that do not reach into the window do
// not count.
std::vector<Blk> ModelBlocks(const std::vector<qwaxgen::NodeRef>& nodes, const std::vector<Change>& changes,
                             bool nine, const Mapping& m) {
    uint64_t d = m.wc >= m.ws ? m.wc - m.ws : m.ws - m.wc, n = static_cast<uint64_t>(m.dpc - 1);
    if (!m.ranges.empty()) {
        uint64_t dur = 0, pix = 0;
        for (const qwrCmpTimeRange& r : m.ranges) {
            const uint64_t b = Mapping::B(r), e = Mapping::E(r);
            dur += e >= b ? e - b : b - e;
            pix += r.last_pixel - r.first_pixel + 1;
        }
        if (pix > 0 && pix < n && d > dur) {
            d -= dur;
            n -= pix;
        }
    }
    const uint64_t unit = d / n;
    std::vector<Blk> out;
    bool open = false, taken = false;
    uint64_t last_close = 0;
    size_t at = 0;
    for (const qwaxgen::NodeRef& node : nodes) {
        uint64_t maxd = 0;
        bool xz = false;
        for (size_t k = at; k < at + node.count && k < changes.size(); ++k) {
            if (k > at) maxd = std::max(maxd, changes[k].t - changes[k - 1].t);
            for (uint8_t b : changes[k].v) xz = xz || (nine ? b <= 1 || b == 4 : b == 2 || b == 3);
        }
        at += node.count;
        if (node.close < m.ws || node.start > m.wc) continue;
        const uint64_t gap = !taken ? ~uint64_t{0} : node.start >= last_close ? node.start - last_close : last_close - node.start;
        taken = true;
        last_close = node.close;
        const bool dense = maxd > 0 && maxd <= unit && unit != 1;
        if (!dense) {
            open = false;
        } else if (open && gap <= unit && !xz) {
            out.back().close = node.close;
            out.back().close_pixel = m.Pixel(node.close);
        } else {
            out.push_back(Blk{node.start, node.close, m.Pixel(node.start), m.Pixel(node.close)});
            open = !xz;
        }
    }
    return out;
}

// The blocks the drawing jump with dense blocks on built for its handle.
std::vector<Blk> ReaderBlocks(qwrRealObject* o, int idcode) {
    std::vector<Blk> out;
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(idcode);
    if (h == nullptr) return out;
    unsigned char* value = nullptr;
    int np = 0;
    char has_next = 0;
    qwaxXTag npx{0, 0}, vcx{0, 0};
    (void)h->qwrDraw_JumpToStartXTag(&value, &np, &npx, &has_next, 1, &vcx);
    const qwrDenseBlkList* l = h->State() != nullptr ? h->State()->dense : nullptr;
    for (const qwrDenseBlk* b = l ? l->head : nullptr; b != nullptr; b = b->next)
        out.push_back(Blk{U64(b->start_xtag), U64(b->close_xtag), b->start_pixel, b->close_pixel});
    h->qwrFree();
    return out;
}

class Round {
public:
    explicit Round(uint64_t seed) : seed_(seed), rng_(seed) {
        text_ = MakeDump(rng_);
        std::string err;
        parsed_ = qwaxgen::ParseVcd(text_, dump_, err);
        EXPECT_TRUE(parsed_) << err << "\n" << text_;
        axes_ = Axes::Draw(rng_, 60);
    }
    bool parsed() const { return parsed_; }
    const Axes& axes() const { return axes_; }
    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": " << axes_;
        return os.str();
    }
    const std::string& text() const { return text_; }
    std::mt19937_64& rng() { return rng_; }
    size_t count() const { return dump_.signals.size(); }
    int idcode(size_t i) const { return static_cast<int>(conv_->signal_idcodes[i]); }
    std::vector<Change> changes(size_t i) const { return DumpChanges(dump_.signals[i]); }
    const std::vector<qwaxgen::NodeRef>& nodes(size_t i) const { return conv_->nodes[i]; }
    bool nine(size_t i) const { return qwaxgen::NineState(dump_.signals[i]); }

    void write() {
        qwaxgen::FromVcdOptions o = axes_.options();
        // The chain log marks the vars holding glitches and unknown states,
        // so that a var decoded while drawing is drawn with the marks of the
        // whole var from its first step on.
        if (!axes_.old()) o.chain_log_flags = 0x05;
        conv_ = std::make_unique<qwaxgen::VcdConversion>(qwaxgen::ConvertVcd(dump_, o));
        path_ = dir_.file("draw_random.qwax");
        conv_->file.write(path_);
    }

    // The file opened with its tree read and every var listed; loaded whole
    // (load) or left to the drawing.
    qwrRealObject* open(bool load) {
        qwrRealObject* o = qwrRealOf(qwrObject::qwrOpen3(path_.data()));
        if (o == nullptr) return nullptr;
        if (!axes_.old()) (void)o->qwrHasGlitch();
        o->qwrSetTreeCBFunc(IgnoreTree, nullptr);
        EXPECT_EQ(o->qwrReadScopeVarTree(), 0);
        for (size_t i = 0; i < count(); ++i) EXPECT_EQ(o->qwrAddToSignalList(idcode(i), nullptr, nullptr), 0);
        if (load) {
            EXPECT_EQ(o->qwrLoadSignals(), 0);
        }
        return o;
    }

private:
    uint64_t seed_;
    std::mt19937_64 rng_;
    std::string text_;
    qwaxgen::VcdDump dump_;
    bool parsed_ = false;
    Axes axes_;
    qwrtest::TempDir dir_;
    std::unique_ptr<qwaxgen::VcdConversion> conv_;
    std::string path_;
};

TEST(DrawRandom, RowsInRandomWindowsAsTheBruteForceDrawsThem) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_DRAW_ROUNDS", 40);
    const uint64_t first = EnvNumber("QWR_RANDOM_DRAW_SEED", 1);
    gSeen = Seen{};
    int dense_steps = 0, lod_rows = 0;
    size_t dense_blocks = 0;
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round r(seed);
        if (!r.parsed()) continue;
        SCOPED_TRACE(r.trace());
        r.write();
        Closer whole{r.open(true)};
        ASSERT_NE(whole.obj, nullptr);
        qwrRealObject* o = whole.obj;
        const uint64_t fmin = U64(*o->data20->min_xtag_ptr), fmax = U64(*o->data20->max_xtag_ptr);
        std::vector<uint64_t> times;
        std::vector<RunMarks> runs;
        for (size_t i = 0; i < r.count(); ++i) {
            for (const Change& c : r.changes(i)) times.push_back(c.t);
            ASSERT_EQ(qwrtest::WalkChanges(o, r.idcode(i), 100000), r.changes(i)) << "signal " << i;
            runs.push_back(RunsOf(o, r.idcode(i), r.changes(i).size()));
        }
        const unsigned nwin = 2 + static_cast<unsigned>(r.rng()() % 3);
        std::vector<Mapping> wins;
        // rows[w][sig][dense]: what the whole load drew.
        std::vector<std::vector<std::vector<std::vector<Out>>>> rows;
        for (unsigned w = 0; w < nwin; ++w) {
            wins.push_back(RandomWindow(r.rng(), fmin, fmax, times));
            const Mapping& m = wins.back();
            SCOPED_TRACE(::testing::Message() << "window " << m.ws << ".." << m.wc << " on " << m.dpc - 1
                                              << (m.ranges.empty() ? "" : " with a range"));
            Apply(o, m);
            rows.emplace_back();
            for (size_t sig = 0; sig < r.count(); ++sig) {
                SCOPED_TRACE("signal " + std::to_string(sig));
                const std::vector<Change> want = r.changes(sig);
                if (want.empty()) {
                    rows.back().emplace_back(2);
                    continue;
                }
                qwrVar* var = o->GetVarPtrByVarIdcode(r.idcode(sig));
                rows.back().emplace_back();
                if (!r.axes().old()) {
                    const std::vector<Blk> blocks = ModelBlocks(r.nodes(sig), want, r.nine(sig), m);
                    EXPECT_EQ(ReaderBlocks(o, r.idcode(sig)), blocks) << "dense blocks";
                    dense_blocks += blocks.size();
                }
                for (char dense : {0, 1}) {
                    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(r.idcode(sig));
                    DrawHandle(o, h, var, want, m, dense, &dense_steps, nullptr, &runs[sig]);
                    if (h != nullptr) h->qwrFree();
                    if (::testing::Test::HasFatalFailure()) return;
                }
                for (char dense : {0, 1}) {
                    const std::vector<Out> plain = Row(o, r.idcode(sig), false, dense);
                    ASSERT_FALSE(plain.empty());
                    // (The twins refuse the container of files before 2.3.)
                    if (plain[0].rc == 0 && !r.axes().old()) {
                        EXPECT_EQ(Row(o, r.idcode(sig), true, dense), plain) << "the non-blocking twins, dense "
                                                                             << int(dense);
                    }
                    rows.back().back().push_back(plain);
                }
            }
        }
        if (r.axes().old()) continue;
        // A fresh object that decodes while drawing, some vars visible.
        Closer lod{r.open(false)};
        ASSERT_NE(lod.obj, nullptr);
        ASSERT_EQ(lod.obj->qwrEnableLoadOnDrawing(), 0);
        for (size_t i = 0; i < r.count(); ++i)
            if (r.rng()() % 2 == 0) {
                ASSERT_EQ(lod.obj->qwrAddToVisibleSignalList(r.idcode(i)), 0);
            }
        for (unsigned w = 0; w < nwin; ++w) {
            const Mapping& m = wins[w];
            SCOPED_TRACE(::testing::Message() << "decoded while drawing, window " << m.ws << ".." << m.wc << " on "
                                              << m.dpc - 1 << (m.ranges.empty() ? "" : " with a range"));
            Apply(lod.obj, m);
            std::vector<size_t> order(r.count());
            for (size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::shuffle(order.begin(), order.end(), r.rng());
            for (size_t sig : order) {
                if (r.changes(sig).empty()) continue;
                for (char dense : {0, 1}) {
                    SCOPED_TRACE(::testing::Message() << "signal " << sig << " dense " << int(dense));
                    EXPECT_EQ(Row(lod.obj, r.idcode(sig), false, dense), rows[w][sig][static_cast<size_t>(dense)]);
                    ++lod_rows;
                }
            }
        }
        for (size_t i = 0; i < r.count(); ++i)
            EXPECT_EQ(qwrtest::WalkChanges(lod.obj, r.idcode(i), 100000), r.changes(i)) << "signal " << i;
    }
    if (rounds >= 20) {
        EXPECT_GT(gSeen.steps, 0);
        EXPECT_GT(gSeen.glitches, 0);
        EXPECT_GT(gSeen.unknowns, 0);
        EXPECT_GT(gSeen.several, 0);
        EXPECT_GT(dense_steps, 0);
        EXPECT_GT(dense_blocks, 0u);
        EXPECT_GT(lod_rows, 0);
    }
}

}  // namespace
