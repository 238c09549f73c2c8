// Random execution traces of 1.x files written by qwaxgen and walked through
// every navigation call the reader object has, compared with the events the
// writer recorded.
//
// Each seed makes one trace: a minor version 1.0 to 1.7 (both widths of the
// sequence-number field), a byte order, raw or compressed blocks of a size
// that cuts segments and records across block ends, now and then filler
// that puts later segments past the 4,096th block (high-memory log VDs and
// distances of two words), times small, around 2^32, far above it or at the
// top of the 64-bit range, one to many events at one time, segments of one
// record and of many, every width of the time, line and sequence fields
// (wider than needed too), lines left out (the line of the record read
// before), texts of random bytes and lengths (now and then long enough that
// the events fill more than one chunk), and sometimes thousands of times
// (the index over the time nodes grows).
//
// Finished files are read once; the walk checks the time nodes, both ends,
// every time with its events forward and back, the search by time before,
// at, between and after the trace's times in every direction, a long run of
// random moves against a model of the cursor, the self-check's cursor and
// the index over the time nodes. Live files grow a step of segments at a
// time and are read again after each step: what is new is joined, nothing
// is lost or doubled, and the cursor stays where it was; the newest
// segments stand now and then in ranges of the temporary file or in the
// last, still unmapped block, and the hold buffer grows with the texts.
// Damaged files (cut, flipped bytes, distances past the data, unterminated
// segments, bad header bytes and widths, texts past the hold buffer, times
// that rise, chain words and temporary ranges past the data) are read and
// walked: the calls fail or answer, never crash or hang.
//
// QWR_V1EXE_ROUNDS sets the number of seeds of each test (QWR_V1EXE_SEED
// the first, QWR_V1EXE_VERBOSE prints each finished file's form); a failure
// names the seed, which alone makes the file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/exe_trace.h"
#include "support/random_dump.h"
#include "v1store_util.h"

namespace {

using namespace v1store;
using namespace exetrace;

constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();

class Gen {
public:
    explicit Gen(uint64_t seed) : rng_(seed) {}
    uint64_t U(uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng_); }
    bool P(unsigned percent) { return U(0, 99) < percent; }

private:
    std::mt19937_64 rng_;
};

// The width code of a field that holds v: 1, 2, 4 or 8 bytes.
int WidthCode(uint64_t v) { return v < 0x100 ? 0 : v < 0x10000 ? 1 : (v >> 32) == 0 ? 2 : 3; }

std::string Text(Gen& g, bool longTexts) {
    if (g.P(30)) return "";
    const size_t n = longTexts && g.P(60) ? g.U(500, 3000) : g.P(5) ? g.U(40, 200) : g.U(1, 12);
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(g.U(1, 255)));
    return s;
}

// A trace as written: its segments oldest first and its events ascending,
// with the lines as the reader resolves them.
struct Design {
    unsigned minor = 7;
    uint32_t order = kHostOrder;
    bool compressed = false;
    uint32_t block = 0x1000;
    bool high_mem = false;        // the header's high-memory flag
    bool wide_distances = false;  // distances of two words now and then
    uint16_t max_str = 3;
    std::vector<ExeSeg1x> segs;     // oldest first, records newest first
    std::vector<uint64_t> filler;   // bytes before each segment
    std::vector<uint64_t> logvd;    // of each segment, once placed
    std::string text;
};

// The events of segments 0..n-1 ascending, lines resolved as a read from
// segment n-1 back resolves them (a left-out line: the line of the record
// read before, 0 for the first).
std::vector<Ev> Events(const Design& d, size_t n) {
    std::vector<Ev> newestFirst;
    uint32_t line = 0;
    for (size_t i = n; i-- > 0;)
        for (const ExeRec1x& r : d.segs[i].recs) {
            if (r.line) line = *r.line;
            newestFirst.push_back({r.time, r.seq, r.type, line, r.file, r.scope, r.arg});
        }
    std::reverse(newestFirst.begin(), newestFirst.end());
    return newestFirst;
}

Design MakeDesign(uint64_t seed, bool live) {
    Gen g(seed);
    Design d;
    d.minor = static_cast<unsigned>(g.U(0, 7));
    d.order = g.P(50) ? kHostOrder : kReversedOrder;
    d.compressed = g.P(40);
    const uint32_t blocks[] = {16, 23, 32, 57, 100, 256, 1000, 0x1000};
    d.block = blocks[g.U(0, 7)];
    d.high_mem = d.wide_distances = d.block <= 32 && g.P(25);
    const bool longTexts = g.P(8);
    // Times: the steps between distinct times, then a base that keeps the
    // last one in range.
    const bool many = !longTexts && g.P(4);
    const size_t nTimes = many ? g.U(300, live ? 1500 : 5000) : g.U(1, 60);
    const unsigned mode = static_cast<unsigned>(g.U(0, 4));
    std::vector<uint64_t> steps(nTimes, 0);
    for (size_t i = 1; i < nTimes; ++i) {
        if (mode == 3 && g.P(20))
            steps[i] = g.U(uint64_t{1} << 32, uint64_t{1} << 36);
        else
            steps[i] = g.P(10) ? g.U(1000, 100000) : g.U(1, mode == 2 ? 1u << 20 : 300);
    }
    uint64_t span = 0;
    for (uint64_t s : steps) span += s;
    uint64_t base;
    switch (mode) {
        case 0: base = g.U(0, 50); break;
        case 1: base = (uint64_t{1} << 32) - std::min<uint64_t>(span, g.U(1, span + 1)) ; break;
        case 2: base = g.U(uint64_t{1} << 32, uint64_t{1} << 44); break;
        case 3: base = g.U(0, 1000); break;
        default: base = kTop - span - g.U(0, 3); break;
    }
    // Events ascending: sequence numbers from 1 at each time, rising, with
    // gaps now and then (wide fields); at most what the version's widest
    // field holds.
    const uint64_t maxSeq = d.minor >= 2 ? 0xFFFFFFFFull : 0x10000;
    std::vector<ExeRec1x> asc;
    uint64_t t = base;
    const size_t budget = many ? (live ? 4000 : 12000) : longTexts ? 400 : 3000;
    const std::vector<std::string> files = {"a.v", "", "top/b.sv", Text(g, false), Text(g, false)};
    for (size_t i = 0; i < nTimes; ++i) {
        t += steps[i];
        size_t k = 1;
        if (g.P(25)) k = g.U(2, 5);
        if (g.P(6)) k = g.U(6, 300);
        if (g.P(1)) k = g.U(300, 3000);
        if (asc.size() + k > budget && asc.size() > 0) k = 1;
        uint64_t seq = 0;
        for (size_t j = 0; j < k; ++j) {
            uint64_t next = seq + 1;
            if (g.P(5)) next += g.U(1, 300);
            if (g.P(2)) next += g.U(0x100, maxSeq / 4);
            if (next > maxSeq - (k - j)) next = seq + 1;
            seq = next;
            ExeRec1x r;
            r.time = t;
            r.seq = static_cast<uint32_t>(seq);
            r.type = static_cast<uint8_t>(g.U(0, 255));
            const unsigned lw = static_cast<unsigned>(g.U(0, 2));
            r.line = static_cast<uint32_t>(lw == 0 ? g.U(0, 255) : lw == 1 ? g.U(0, 0xFFFF) : g.U(0, 0xFFFFFFFF));
            r.file = g.P(70) ? files[g.U(0, files.size() - 1)] : Text(g, longTexts);
            r.scope = Text(g, longTexts);
            r.arg = Text(g, longTexts);
            asc.push_back(r);
        }
    }
    // Segments: runs of the events, each written newest first.
    size_t at = 0;
    const bool oneEach = g.P(20);
    while (at < asc.size()) {
        size_t n = oneEach || g.P(15) ? 1 : g.P(10) ? asc.size() : g.U(1, 60);
        n = std::min(n, asc.size() - at);
        ExeSeg1x s;
        s.recs.assign(asc.begin() + static_cast<std::ptrdiff_t>(at),
                      asc.begin() + static_cast<std::ptrdiff_t>(at + n));
        std::reverse(s.recs.begin(), s.recs.end());
        d.segs.push_back(std::move(s));
        at += n;
    }
    // Field widths: the narrowest, or wider ones; lines left out (in a live
    // file never at a segment's first record, which a read may start at).
    size_t longest = 0;
    for (ExeSeg1x& s : d.segs)
        for (size_t i = 0; i < s.recs.size(); ++i) {
            ExeRec1x& r = s.recs[i];
            const uint64_t tf = i == 0 ? r.time : s.recs[i - 1].time - r.time;
            if (g.P(30)) r.time_code = static_cast<int>(g.U(static_cast<uint64_t>(WidthCode(tf)), 3));
            const uint64_t sf = r.seq - 1u;
            const bool narrow = d.minor >= 2 ? sf < 0x10000 : sf < 0x100;
            if (narrow && g.P(25)) r.seq_code = 2;
            if (g.P(20) && (!live || i > 0)) {
                r.line.reset();
            } else if (g.P(30)) {
                r.line_code = static_cast<int>(g.U(static_cast<uint64_t>(std::min(WidthCode(*r.line), 2)), 2));
            }
            longest = std::max(longest, r.file.size() + r.scope.size() + r.arg.size() + 3);
        }
    // The hold buffer fits the longest texts, or a little more.
    d.max_str = static_cast<uint16_t>((longest + 63) / 64 - 1 + g.U(0, 2));
    d.filler.assign(d.segs.size(), 0);
    if (!d.segs.empty()) d.filler[0] = g.U(0, 100);
    if (d.high_mem && !d.segs.empty()) d.filler[g.U(0, d.segs.size() - 1)] += uint64_t{4096} * d.block;
    std::ostringstream os;
    os << "seed " << seed << ": minor " << d.minor << (d.order == kHostOrder ? " host" : " reversed")
       << (d.compressed ? " compressed" : " raw") << " block " << d.block << (d.high_mem ? " high-mem" : "")
       << " max_str " << d.max_str << " times " << nTimes << " mode " << mode << " events " << asc.size()
       << " segments " << d.segs.size() << (longTexts ? " long texts" : "");
    d.text = os.str();
    return d;
}

// The stream of every segment; each segment's log VD into d.logvd.
// The stream of the first n segments (all: every one), placed the same
// way for every n by the seed; each segment's log VD into d.logvd.
VcData1x Place(Design& d, uint64_t seed, size_t n = SIZE_MAX) {
    Gen g(seed);
    n = std::min(n, d.segs.size());
    VcData1x vc(d.order, d.minor, d.block);
    d.logvd.resize(d.segs.size());
    uint64_t prev = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t fill = static_cast<uint8_t>(g.U(0, 255));
        if (d.filler[i]) (void)vc.add_raw(Bytes(d.filler[i], fill));
        ExeSeg1x& s = d.segs[i];
        const uint64_t distance = s.distance.value_or(prev ? vc.add_raw({}) - prev : 0);
        const bool wide = g.P(40);
        s.big_distance = (distance >> 32) != 0 || (d.wide_distances && wide);
        prev = AddExeSeg1x(vc, d.order, d.minor, s, prev);
        d.logvd[i] = prev;
    }
    // More blocks than 32-bit log VDs address: the writer keeps the
    // high-memory words.
    if (vc.block_count() > 4096) d.high_mem = true;
    return vc;
}

TraceForm FormOf(const Design& d) {
    TraceForm s;
    s.order = d.order;
    s.minor = d.minor;
    s.compressed = d.compressed;
    s.high_mem = d.high_mem;
    s.max_str = d.max_str;
    return s;
}

// The trace as the model has it: its distinct times and their events.
struct Model {
    std::vector<uint64_t> times;
    std::vector<std::vector<Ev>> at;
    explicit Model(const std::vector<Ev>& asc) {
        for (const Ev& e : asc) {
            if (times.empty() || times.back() != e.t) {
                times.push_back(e.t);
                at.emplace_back();
            }
            at.back().push_back(e);
        }
    }
    long Find(uint64_t t) const {
        auto it = std::lower_bound(times.begin(), times.end(), t);
        return it != times.end() && *it == t ? static_cast<long>(it - times.begin()) : -1;
    }
};

// The navigation calls against the model: a cursor of the current time
// node (ct) and the current event (et, ei), kept as the calls move them.
class Walker {
public:
    Walker(qwrRealObject* o, Gen& g) : o_(o), g_(g) {}

    void Reset(const Model& m) { m_ = &m; }

    // The trace's nodes, index, ends and every time.
    void CheckAll() {
        const Model& m = *m_;
        std::vector<Ev> flat;
        for (const auto& v : m.at) flat.insert(flat.end(), v.begin(), v.end());
        {
            const std::vector<Ev> got = Stored(o_);
            size_t k = 0;
            while (k < got.size() && k < flat.size() && got[k] == flat[k]) ++k;
            if (k < got.size() || k < flat.size()) {
                std::ostringstream os;
                os << got.size() << " events stored, " << flat.size() << " written; first difference at " << k;
                if (k < got.size()) os << ": stored " << got[k].t << " #" << got[k].seq << " line " << got[k].line;
                if (k < flat.size()) os << ", written " << flat[k].t << " #" << flat[k].seq << " line " << flat[k].line;
                FAIL() << os.str();
            }
        }
        ASSERT_EQ(o_->ckExeEvtExistence(), flat.empty() ? 0 : 1);
        if (flat.empty()) {
            uint2 t{0, 5};
            EXPECT_EQ(o_->queryExeEvtHappenedTime(&t, Dir(0)), nullptr);
            EXPECT_EQ(o_->getMinTime(), nullptr);
            return;
        }
        if (ct_ < 0) {
            // The first existence check sets the cursor to the first event.
            ct_ = 0;
            et_ = 0;
            ei_ = 0;
        }
        Cursor();
        EXPECT_EQ(CheckNodes(o_), m.times.size());
        CheckIndex();
        Op(0);
        Op(1);
        // Every time (a sample of many): its events both ways.
        const size_t n = m.times.size();
        const size_t stride = n > 300 ? n / 300 : 1;
        for (size_t i = 0; i < n; i += stride) Visit(i);
        Visit(n - 1);
        // Searches around every sampled time.
        for (size_t i = 0; i < n; i += stride)
            for (int64_t delta : {-1, 0, 1}) Query(m.times[i] + static_cast<uint64_t>(delta));
        for (uint64_t t : {uint64_t{0}, uint64_t{1}, kTop, uint64_t{1} << 32, (uint64_t{1} << 32) - 1,
                           m.times.front() / 2, m.times.back() / 2 + kTop / 2})
            Query(t);
    }

    // A run of random moves, each checked.
    void Moves(int count) {
        if (m_->times.empty()) return;
        for (int i = 0; i < count && !::testing::Test::HasFatalFailure(); ++i) Op(static_cast<int>(g_.U(0, 16)));
        CheckIndex();
    }

    // The self-check walks everything; the cursor it leaves.
    void SelfCheck() {
        if (m_->times.empty()) return;
        o_->ckExe();
        const long last = static_cast<long>(m_->times.size()) - 1;
        ct_ = et_ = last;
        ei_ = static_cast<long>(m_->at[last].size()) - 1;
        GotoModel(uint2{0, 601});
        Cursor();
    }

    // The cursor after a read that added events: where it was.
    void Cursor() {
        if (et_ < 0) return;
        SCOPED_TRACE("cursor");
        const Ev want = m_->at[et_][ei_];
        EXPECT_EQ(Current(o_), want);
        EXPECT_EQ(o_->getExeEvtNo(), static_cast<unsigned short>(m_->at[ct_].size()));
    }

private:
    bool WideFirstEntry() const {
        return o_->obj_data->fixed_ctn != nullptr && qwrexe::Kind(o_->obj_data->fixed_ctn[0].node) == QWR_TN64;
    }

    // gotoTimeNode as the model answers it.
    char GotoModel(uint2 t) {
        const Model& m = *m_;
        const uint64_t v = V64(t);
        if (ct_ < 0) ct_ = 0;
        long found = -1;
        if (m.times[ct_] == v)
            found = ct_;
        else if (t.H != 0 || !WideFirstEntry())
            found = m.Find(v);
        const char got = o_->gotoTimeNode(&t);
        EXPECT_EQ(got, found >= 0 ? 1 : 0) << "gotoTimeNode " << v;
        if (found >= 0) {
            ct_ = et_ = found;
            ei_ = 0;
        }
        return got;
    }

    // The answer of the search: the node it snaps to, then the direction.
    void Query(uint64_t v) {
        const Model& m = *m_;
        uint2 t = U2(v);
        for (int dir : {0, 1, 2}) {
            SCOPED_TRACE(::testing::Message() << "query " << v << " dir " << dir);
            long want = -1;
            if (t.H == 0 && WideFirstEntry()) {
                // A 32-bit time measures no 64-bit node: the current node answers.
                const long n = ct_;
                const uint64_t nt = m.times[n];
                if (nt == v)
                    want = n;
                else if (dir == 0)
                    want = nt < v ? n : n - 1;
                else if (dir == 1)
                    want = nt > v ? n : (n + 1 < static_cast<long>(m.times.size()) ? n + 1 : -1);
            } else {
                auto up = std::lower_bound(m.times.begin(), m.times.end(), v);
                const long i = static_cast<long>(up - m.times.begin());
                if (up != m.times.end() && *up == v)
                    want = i;
                else if (dir == 0)
                    want = i - 1;
                else if (dir == 1)
                    want = up != m.times.end() ? i : -1;
            }
            const uint2* got = o_->queryExeEvtHappenedTime(&t, Dir(dir));
            if (want < 0) {
                EXPECT_EQ(got, nullptr) << (got ? V64(*got) : 0);
            } else if (got == nullptr) {
                ADD_FAILURE() << "null, want " << m.times[want];
            } else {
                EXPECT_EQ(V64(*got), m.times[want]);
            }
        }
        Cursor();
    }

    // Time i: its events forward from the first, back from the last.
    void Visit(size_t i) {
        const Model& m = *m_;
        SCOPED_TRACE(::testing::Message() << "time " << m.times[i]);
        // A 32-bit time finds no 64-bit node (but the current one) when the
        // index starts at one: such a time is only reached from the ends.
        if (!GotoModel(U2(m.times[i]))) {
            ASSERT_TRUE(m.times[i] >> 32 == 0 && WideFirstEntry());
            return;
        }
        const std::vector<Ev>& evs = m.at[i];
        const bool lastTime = i + 1 == m.times.size();
        for (size_t k = 0; k < evs.size(); ++k) {
            EXPECT_EQ(Current(o_), evs[k]);
            EXPECT_EQ(o_->isBeginExeNode(), i == 0 && k == 0 ? 1 : 0);
            EXPECT_EQ(o_->isEndExeNode(), lastTime && k + 1 == evs.size() ? 1 : 0);
            EXPECT_EQ(o_->gotoNextExeNode(), k + 1 < evs.size() ? 1 : 0);
        }
        o_->gotoLastExeNode();
        for (size_t k = evs.size(); k-- > 0;) {
            EXPECT_EQ(Current(o_), evs[k]);
            EXPECT_EQ(o_->gotoPrevExeNode(), k > 0 ? 1 : 0);
        }
        ei_ = 0;
    }

    void CheckIndex() {
        const qwrObjData& od = *o_->obj_data;
        const uint64_t n = m_->times.size();
        ASSERT_EQ(od.tn_count, n);
        uint32_t s = 3;
        while (n / (s + 1) > 64 && s + 1 < 0x10000) s = 2 * s + 1;
        ASSERT_EQ(od.fixed_ctn_size, s);
        ASSERT_NE(od.fixed_ctn, nullptr);
        for (uint32_t i = 0; i < s; ++i) {
            const uint64_t target = uint64_t{s - i} * n / (s + 1);
            const uint64_t pos = std::max<uint64_t>(1, target);
            ASSERT_EQ(od.fixed_ctn[i].pos, pos) << "entry " << i;
            ASSERT_EQ(qwrexe::Time(od.fixed_ctn[i].node), m_->times[n - pos]) << "entry " << i;
        }
    }

    void Op(int op) {
        const Model& m = *m_;
        const long last = static_cast<long>(m.times.size()) - 1;
        auto count = [&](long t) { return static_cast<long>(m.at[t].size()); };
        switch (op) {
            case 0:
                o_->gotoBeginExeNode();
                ct_ = et_ = 0;
                ei_ = 0;
                EXPECT_EQ(o_->isBeginExeNode(), 1);
                break;
            case 1:
                o_->gotoEndExeNode();
                ct_ = et_ = last;
                ei_ = count(last) - 1;
                EXPECT_EQ(o_->isEndExeNode(), 1);
                break;
            case 2: {
                const uint2* t = o_->getMinTime();
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(V64(*t), m.times.front());
                ct_ = 0;
                break;
            }
            case 3: {
                const uint2* t = o_->getMaxTime();
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(V64(*t), m.times.back());
                ct_ = last;
                break;
            }
            case 4:
                o_->gotoFirstExeNode();
                et_ = ct_;
                ei_ = 0;
                break;
            case 5:
                o_->gotoLastExeNode();
                et_ = ct_;
                ei_ = count(ct_) - 1;
                break;
            case 6:
            case 7: {
                const bool can = ei_ + 1 < count(et_);
                EXPECT_EQ(o_->gotoNextExeNode(), can ? 1 : 0);
                if (can) ++ei_;
                break;
            }
            case 8:
            case 9: {
                const bool can = ei_ > 0;
                EXPECT_EQ(o_->gotoPrevExeNode(), can ? 1 : 0);
                if (can) --ei_;
                break;
            }
            case 10:
            case 11:
                // At a time of the trace, a 32-bit form of it, or near one.
                (void)GotoModel(U2(Near()));
                break;
            case 12:
            case 13:
                Query(Near());
                break;
            case 14:
                EXPECT_EQ(o_->isBeginExeNode(), et_ == 0 && ei_ == 0 ? 1 : 0);
                EXPECT_EQ(o_->isEndExeNode(), et_ == last && ei_ + 1 == count(last) ? 1 : 0);
                break;
            case 15:
                EXPECT_EQ(o_->ckExeEvtExistence(), 1);
                break;
            default: {
                const uint2* t = o_->getCurrTime();
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(V64(*t), m.times[et_]);
                break;
            }
        }
        Cursor();
    }

    // A time at, next to, or between the trace's times, its low word alone,
    // or anywhere.
    uint64_t Near() {
        const Model& m = *m_;
        const uint64_t t = m.times[g_.U(0, m.times.size() - 1)];
        switch (g_.U(0, 5)) {
            case 0: return t;
            case 1: return t + 1;
            case 2: return t - 1;
            case 3: return static_cast<uint32_t>(t);
            case 4: return t + g_.U(0, 1000) - 500;
            default: return g_.U(0, kTop);
        }
    }

    qwrRealObject* o_;
    Gen& g_;
    const Model* m_ = nullptr;
    long ct_ = -1, et_ = -1, ei_ = -1;
};

class V1ExeRandom : public ::testing::Test {
protected:
    qwrtest::ScopedEnv quiet_{"QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "1"};
    void TearDown() override {
        CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    qwrtest::TempDir dir_;
};

TEST_F(V1ExeRandom, FinishedTraceWalksAsWritten) {
    const uint64_t first = qwrtest::EnvNumber("QWR_V1EXE_SEED", 1);
    const uint64_t rounds = qwrtest::EnvNumber("QWR_V1EXE_ROUNDS", 8);
    for (uint64_t seed = first; seed < first + rounds && !HasFatalFailure(); ++seed) {
        Design d = MakeDesign(seed, false);
        SCOPED_TRACE(d.text);
        Gen g(seed * 7919 + 1);
        const VcData1x vc = Place(d, seed);
        if (std::getenv("QWR_V1EXE_VERBOSE"))
            std::printf("%s, %zu blocks, newest log VD %#llx\n", d.text.c_str(), vc.block_count(),
                        static_cast<unsigned long long>(d.logvd.back()));
        File1x f = TraceFile(FormOf(d), vc, d.logvd.back());
        qwrRealObject* o = OpenFile(f, dir_.file("exe" + std::to_string(seed) + ".dump"));
        ASSERT_NE(o, nullptr);
        const Model m(Events(d, d.segs.size()));
        Walker w(o, g);
        w.Reset(m);
        w.CheckAll();
        w.Moves(300);
        w.SelfCheck();
        w.Moves(50);
        // A read of the unchanged file adds nothing and leaves the cursor.
        EXPECT_EQ(o->readExe(), 1);
        w.CheckAll();
        CloseAll();
    }
}

// The files of a file still being written: the temporary file and its
// chain area, named by version.
struct LiveNames {
    std::string tmp, chain;
    LiveNames(const std::string& path, unsigned minor) {
        const bool old = minor < 4;
        tmp = path + (old ? "2" : "tmp");
        chain = old ? path.substr(0, path.rfind('.') + 1) + "2chain" : path + "tmpchain";
    }
};

Bytes Word(uint32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// The temporary file: the main file's bytes, then one range for each of the
// segments a..b-1 (not yet in the main chain): a host-order length word,
// itself included, and the segment, chained back to the range before by the
// distance of their positions (offset + 1). The chain area (chainWords)
// names the newest range for the slot of id 0 (0: none) and none for var 1;
// before version 1.3 it opens the temporary file itself.
Bytes Temporary(Gen& g, const Design& d, const Bytes& main, size_t a, size_t b, Bytes& chainWords) {
    const bool areaInTmp = d.minor < 3;
    Bytes t = areaInTmp ? Bytes(8, 0) : Bytes{};
    t.insert(t.end(), main.begin(), main.end());
    uint64_t prev = 0;
    for (size_t i = a; i < b; ++i) {
        const uint64_t pos = t.size() + 1;
        ExeSeg1x seg = d.segs[i];
        seg.big_distance = g.P(20);
        const Bytes body = EncodeExeSeg1x(d.order, d.minor, seg, seg.distance.value_or(prev ? pos - prev : 0));
        const Bytes len = Word(static_cast<uint32_t>(body.size() + 4));
        t.insert(t.end(), len.begin(), len.end());
        t.insert(t.end(), body.begin(), body.end());
        prev = pos;
    }
    chainWords = Word(static_cast<uint32_t>(prev));
    const Bytes none = Word(0);
    chainWords.insert(chainWords.end(), none.begin(), none.end());
    if (areaInTmp) std::copy(chainWords.begin(), chainWords.end(), t.begin());
    return t;
}

TEST_F(V1ExeRandom, GrowingTraceJoinsWhatIsNew) {
    const uint64_t first = qwrtest::EnvNumber("QWR_V1EXE_SEED", 1);
    const uint64_t rounds = qwrtest::EnvNumber("QWR_V1EXE_ROUNDS", 5);
    for (uint64_t seed = first; seed < first + rounds && !HasFatalFailure(); ++seed) {
        Design d = MakeDesign(seed + 1000000, true);
        Gen g(seed * 104729 + 3);
        const uint64_t placing = seed * 31 + 7;
        const VcData1x vc = Place(d, placing);
        // The steps: how many segments the writer has written at each (the
        // first may be none: no trace yet), and how many of them the main
        // file's chain reaches; the newer ones stand in ranges of the
        // temporary file. A trace whose main chain is still empty is not
        // read.
        const bool viaTmp = g.P(50);
        const bool growHold = g.P(50);
        // A file still being written holds only what its main chain reaches,
        // its last block unfinished: unmapped, raw at the end of the value
        // changes (for streams of a few thousand blocks at most, which are
        // placed again at every step).
        const bool unfinished = g.P(50) && vc.block_count() <= 2000;
        std::vector<std::pair<size_t, size_t>> steps;  // {in the main chain, written}
        size_t n = g.P(15) ? 0 : g.U(1, d.segs.size());
        size_t inMain = viaTmp && n > 0 ? (g.P(85) ? g.U(1, n) : 0) : n;
        steps.emplace_back(inMain, n);
        while (n < d.segs.size()) {
            // At most about a dozen steps.
            const size_t most = std::max<size_t>(1, d.segs.size() / 6);
            n = std::min(d.segs.size(), n + (g.P(50) ? 1 : static_cast<size_t>(g.U(1, most))));
            if (steps.size() > 12) n = d.segs.size();
            if (!viaTmp || g.P(30))
                inMain = n;
            else if (g.P(50))
                inMain = g.U(inMain, n);
            steps.emplace_back(inMain, n);
        }
        const bool finish = g.P(50);
        if (finish) steps.back().first = steps.back().second;
        std::ostringstream os;
        os << d.text << (viaTmp ? " temporary ranges" : "") << (growHold ? " growing hold buffer" : "")
           << (unfinished ? " unfinished block" : "") << " steps";
        for (auto [a, b] : steps) os << " " << a << "/" << b;
        SCOPED_TRACE(os.str());
        const std::string path = dir_.file("grow" + std::to_string(seed) + ".dump");
        // The writer sizes the hold buffer for the longest texts written so
        // far: the buffer grows with the file.
        auto holdFor = [&](size_t written) {
            size_t longest = 1;
            for (size_t i = 0; i < written; ++i)
                for (const ExeRec1x& r : d.segs[i].recs)
                    longest = std::max(longest, r.file.size() + r.scope.size() + r.arg.size() + 3);
            return static_cast<uint16_t>(std::min<size_t>(d.max_str, (longest + 63) / 64 - 1));
        };
        // The trees stay in place while the value changes grow in front of
        // them: the area of the value changes and the block maps is padded
        // to what the whole stream may take.
        const uint64_t area = unfinished ? vc.size() * 2 + 4096 + (vc.block_count() / 255 + 2) * 4096 : 0;
        auto encode = [&](size_t k, size_t written, uint16_t mdf, uint8_t status) {
            TraceForm s = FormOf(d);
            s.vc_area = area;
            s.status = status;
            s.sync = 1;
            s.mdf = mdf;
            if (growHold) s.max_str = holdFor(written);
            if (unfinished && status != 0) {
                s.unfinished = true;
                const VcData1x part = Place(d, placing, k);
                return TraceFile(s, part, k ? d.logvd[k - 1] : 0).encode();
            }
            return TraceFile(s, vc, k ? d.logvd[k - 1] : 0).encode();
        };
        const LiveNames names(path, d.minor);
        const std::string& tmp = names.tmp;
        const std::string& chain = names.chain;
        Bytes chainWords;
        const Bytes start = encode(steps[0].first, steps[0].second, 1, 1);
        WriteBytes(path, start);
        WriteBytes(path + "lck", Bytes{0});
        WriteBytes(tmp, Temporary(g, d, start, steps[0].first, steps[0].second, chainWords));
        WriteBytes(chain, chainWords);
        qwrRealObject* o = qwrRealObject::OpenQWAX(path.c_str(), 0);
        ASSERT_NE(o, nullptr);
        o->qwrSetTreeCBFunc(&Quiet, nullptr);
        ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
        Walker w(o, g);
        size_t visible = 0;
        for (size_t step = 0; step < steps.size() && !HasFatalFailure(); ++step) {
            const auto [a, b] = steps[step];
            SCOPED_TRACE(::testing::Message() << "step " << step);
            if (step > 0) {
                const bool finished = step + 1 == steps.size() && finish;
                const Bytes grown = encode(a, b, static_cast<uint16_t>(step + 1), finished ? 0 : 1);
                WriteBytes(tmp, Temporary(g, d, grown, a, b, chainWords));
                WriteBytes(chain, chainWords);
                WriteBytes(path, grown);
                if (a > 0) {
                    EXPECT_EQ(o->readExe(), 1);
                }
            }
            if (a > 0) visible = b;
            const Model m(Events(d, visible));
            w.Reset(m);
            w.Cursor();
            w.CheckAll();
            w.Moves(g.P(50) ? 40 : 0);
        }
        CloseAll();
    }
}

// The trace's time nodes after a damaged read: links agree both ways and
// times rise; every node has its events.
void CheckShape(qwrRealObject* o) {
    const qwrObjData* od = o->obj_data;
    uintptr_t prev = 0;
    size_t n = 0;
    for (uintptr_t t = od->tn_earliest; t != 0 && n <= od->tn_count; t = qwrexe::Later(t), ++n) {
        const qwrTimeNodeHead* h = qwrexe::Node(t);
        EXPECT_EQ(h->earlier, prev);
        if (prev) {
            EXPECT_LT(qwrexe::Time(prev), qwrexe::Time(t));
        }
        ASSERT_NE(h->first, nullptr);
        const qwrExeNode* before = nullptr;
        size_t k = 0;
        for (const qwrExeNode* e = h->first; e; e = e->later, ++k) {
            ASSERT_LT(k, size_t{1} << 24) << "a loop of exe nodes";
            EXPECT_EQ(e->owner, t);
            EXPECT_EQ(e->earlier, before);
            before = e;
        }
        EXPECT_EQ(before, h->last);
        prev = t;
    }
    EXPECT_EQ(n, od->tn_count);
    EXPECT_EQ(prev, od->tn_latest);
}

TEST_F(V1ExeRandom, DamagedTraceFailsSafely) {
    const uint64_t first = qwrtest::EnvNumber("QWR_V1EXE_SEED", 1);
    const uint64_t rounds = qwrtest::EnvNumber("QWR_V1EXE_ROUNDS", 15);
    for (uint64_t seed = first; seed < first + rounds && !HasFatalFailure(); ++seed) {
        Design d = MakeDesign(seed + 2000000, false);
        Gen g(seed * 15485863 + 5);
        const unsigned kind = static_cast<unsigned>(g.U(0, 10));
        // Damage written into the segments or the records.
        ExeSeg1x& hit = d.segs[g.U(0, d.segs.size() - 1)];
        ExeRec1x& rec = hit.recs[g.U(0, hit.recs.size() - 1)];
        switch (kind) {
            case 2: hit.distance = g.P(50) ? g.U(1, uint64_t{1} << 40) : g.U(1, 0xFFFFFFFF); break;
            case 3: hit.terminated = false; break;
            case 6: hit.header = static_cast<uint8_t>(g.U(0, 255)); break;
            case 7: rec.seq_code = g.P(50) ? 0 : 3; break;
            case 8: d.max_str = 0; break;
            case 9:
                // Times that rise within a segment.
                if (hit.recs.size() > 1) rec.time = hit.recs[0].time + g.U(1, 1000);
                for (ExeRec1x& r : hit.recs) r.time_code = 3;
                break;
            default: break;
        }
        std::ostringstream os;
        os << d.text << " damage " << kind;
        SCOPED_TRACE(os.str());
        VcData1x vc = Place(d, seed);
        // In a file still being written (kind 10) the newest segments stand
        // in ranges of the temporary file, which is damaged.
        const size_t inMain = kind == 10 ? g.U(1, d.segs.size()) : d.segs.size();
        uint64_t trace = d.logvd[inMain - 1];
        if (kind == 4) trace = g.P(50) ? g.U(1, 0xFFFFFFFF) : trace + g.U(1, 5000);
        TraceForm form = FormOf(d);
        if (kind == 10) {
            form.status = 1;
            form.sync = 1;
            form.mdf = 1;
        }
        File1x f = TraceFile(form, vc, trace);
        Bytes bytes = f.encode();
        const std::string path = dir_.file("bad" + std::to_string(seed) + ".dump");
        if (kind == 10) {
            const LiveNames names(path, d.minor);
            Bytes chainWords;
            Bytes tmp = Temporary(g, d, bytes, inMain, d.segs.size(), chainWords);
            const size_t from = bytes.size() + (d.minor < 3 ? 8 : 0);
            switch (g.U(0, 3)) {
                case 0:
                    chainWords = Word(static_cast<uint32_t>(g.U(1, tmp.size() + 100)));
                    chainWords.resize(8, 0);
                    break;
                case 1:
                    if (tmp.size() > from) tmp.resize(g.U(from, tmp.size() - 1));
                    break;
                default:
                    for (uint64_t i = 0, n = g.U(1, 6); i < n && tmp.size() > from; ++i)
                        tmp[g.U(from, tmp.size() - 1)] = static_cast<uint8_t>(g.U(0, 255));
                    break;
            }
            if (d.minor < 3 && tmp.size() >= 8) std::copy(chainWords.begin(), chainWords.begin() + 8, tmp.begin());
            WriteBytes(path + "lck", Bytes{0});
            WriteBytes(names.tmp, tmp);
            WriteBytes(names.chain, chainWords);
        }
        if (kind == 0) bytes.resize(g.U(300, bytes.size()));
        if (kind == 1 || kind == 5)
            for (uint64_t i = 0, n = g.U(1, 12); i < n; ++i) {
                const size_t p = g.U(kind == 5 ? 0 : 272, bytes.size() - 1);
                bytes[p] = static_cast<uint8_t>(g.U(0, 255));
            }
        WriteBytes(path, bytes);
        qwrRealObject* o;
        {
            qwrtest::CaptureStd quiet;
            o = qwrRealObject::OpenQWAX(path.c_str(), 0);
            if (o) {
                o->qwrSetTreeCBFunc(&Quiet, nullptr);
                (void)o->qwrReadScopeVarTree();
            }
        }
        if (!o) continue;
        CheckShape(o);
        {
            qwrtest::CaptureStd quiet;
            (void)o->readExe();
        }
        CheckShape(o);
        if (o->ckExeEvtExistence()) {
            // Both ends and every event between, by the steps and the moves
            // to the next and the previous time.
            o->gotoBeginExeNode();
            for (size_t i = 0; i <= o->obj_data->tn_count + 1; ++i) {
                while (o->gotoNextExeNode()) (void)Current(o);
                const uint2* now = o->getCurrTime();
                ASSERT_NE(now, nullptr);
                uint2 after = U2(V64(*now) + 1);
                const uint2* next = V64(*now) == kTop ? nullptr : o->queryExeEvtHappenedTime(&after, Dir(1));
                if (next == nullptr) break;
                uint2 at = *next;
                if (!o->gotoTimeNode(&at)) break;
            }
            o->gotoEndExeNode();
            while (o->gotoPrevExeNode()) (void)Current(o);
            o->ckExe();
            for (int i = 0; i < 200; ++i) {
                uint2 t = U2(g.P(50) ? g.U(0, 5000) : g.U(0, kTop));
                (void)o->queryExeEvtHappenedTime(&t, Dir(static_cast<int>(g.U(0, 2))));
                (void)o->gotoTimeNode(&t);
                (void)o->gotoNextExeNode();
                (void)o->gotoPrevExeNode();
                (void)Current(o);
            }
        }
        CloseAll();
    }
}

}  // namespace
