// Random files of property, coverage, list and class-instance vars against
// a plain model of what the writer recorded. Each round draws from a seed:
// the format version (2.2: the whole-file road through the common build
// buffer; 2.3: on demand), the byte order, sequence numbers, the property
// form of the file (older records of codes 7 and 27, or the new form with
// control events), whether the client asks for the new property record,
// 1-3 sessions (times that may pass 2^32), and nodes of one or two runs of
// each var. The file is loaded by each road its version has (listed vars
// on demand or whole, a second load after an unload, every session by a
// session range, navigation on demand) and each value change a handle
// walks is compared with the model, as are the begin-time queries of the
// property var on the road that keeps begin/end time blocks.
//
// QWR_RANDOM_PROPS_ROUNDS raises the number of rounds,
// QWR_RANDOM_PROPS_SEED moves the first seed (a failure names its seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qwaxgen_recordings.h"
#include "record_file.h"
#include "support/random_dump.h"
#include "support/vc_walk.h"
#include "tree/extrainf.h"
#include "vcmem/vc_access.h"

namespace {

using namespace qwaxgen;
using namespace recordtest;
using qwrtest::EnvNumber;

// Strings 2-4 are the control events of the new property form.
const std::vector<std::string> kStrings = {"success", "failure", "on", "off", "kill", "src", "vacuous"};
const uint32_t kResults[] = {0, 1, 5, 6};

constexpr int kProp = 20, kCover = 21, kList = 22, kPairList = 23, kOldList = 24, kInst = 25;
const std::vector<int> kVars = {kProp, kCover, kList, kPairList, kOldList, kInst};
constexpr uint16_t kClass = 700;

void Vars(TreeBuilder& t) {
    auto var = [&](int id, uint8_t type, Emit extra, uint16_t dt = 0, uint8_t bpb = 0, int32_t l = 0, int32_t r = 0) {
        Var v;
        v.name = "v" + std::to_string(id);
        v.type = type;
        v.idcode = static_cast<uint64_t>(id);
        v.dtidcode = dt;
        v.bytes_per_bit = bpb;
        v.lbit = l;
        v.rbit = r;
        v.extra = extra;
        t.var(v);
    };
    var(kProp, 54, ExtraProperty("clk", "a |-> b", {}));
    var(kCover, 51, ExtraCoverage(0, "cov", 1, 0, 100.0, {}));
    // Lists: 4-byte elements with string keys; two 2-byte units without keys.
    var(kList, 53, ExtraList(0, ListElem{4, 0, 0, 0, 2}, ListElem{63, 0, 0, 0, 2}));
    var(kPairList, 53, ExtraList(2, ListElem{4, 0, 1, 0, 1}));
    // The older list: elements of the var's four bytes, two 2-byte units.
    var(kOldList, 52, ExtraObsoleteList(4), 0, 1, 1, 0);
    var(kInst, 42, nullptr, kClass);
    t.data_type(DtClass(kClass, "c700", 0, {kInt, kStr}));
}

std::string Hex(const unsigned char* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}
template <class T>
std::string HexOfValue(T v) {
    return Hex(reinterpret_cast<const unsigned char*>(&v), sizeof v);
}
template <class T>
T LoadAs(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
const unsigned char* Ptr(const unsigned char* p) { return LoadAs<const unsigned char*>(p); }
const char* Text(const unsigned char* p) { return reinterpret_cast<const char*>(p); }
const char* Str(const char* p) { return p ? p : "(null)"; }

// One value change as text: its time, sequence number and value.
struct Shown {
    uint64_t t = 0;
    uint32_t seq = 0;
    std::string v;
    bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << "\n  {" << s.t << " seq " << s.seq << ": " << s.v << "}";
}

uint64_t Dist(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

class PropRound {
public:
    explicit PropRound(uint64_t seed) : seed_(seed), rng_(seed) {
        static const uint32_t orders[] = {kHostOrder, kReversedOrder, kHalfSwapOrder};
        order_ = orders[rng_() % 3];
        opts_.seq_nums = rng_() % 3 == 0;
        opts_.short_seq = opts_.seq_nums && rng_() % 2 == 0;
        opts_.xtag_encode = rng_() % 3 == 0;
        new_form_ = rng_() % 2 == 0;
        use_new_ = new_form_ || rng_() % 3 == 0;
        nsessions_ = 1 + static_cast<uint32_t>(rng_() % 3);
        static const uint64_t bases[] = {0, 1000, (uint64_t{1} << 32) - 1500, (uint64_t{1} << 32) + 7};
        base_ = bases[rng_() % 4];
    }

    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": order " << std::hex << order_ << std::dec << " seq "
           << opts_.seq_nums << (opts_.short_seq ? " short" : "") << " x-list " << opts_.xtag_encode << " new form " << new_form_ << " new record " << use_new_ << " sessions " << nsessions_
           << " base " << base_;
        return os.str();
    }
    uint32_t sessions() const { return nsessions_; }
    uint32_t order() const { return order_; }
    bool use_new() const { return use_new_; }
    VcFileOptions options() const { return opts_; }

    void build(StreamFile& f) {
        if (new_form_) {
            f.header().fixed().set(hdr_fixed::checkpoint, 22);
            f.header().flush().set(hdr_flush::got_SVA_status, 1);
        }
        f.Tree({}, Vars);
        VcFileBuilder& b = f.vc();
        for (const std::string& s : kStrings) b.add_string(s);
        for (uint32_t s = 0; s < nsessions_; ++s) {
            const uint64_t start = base_ + 1000 * s, close = start + 900;
            b.begin_session(start, close);
            for (int v : kVars) {
                if (rng_() % 4 == 0 && s + 1 < nsessions_) continue;  // no node of this var in this session
                if (rng_() % 4 == 0) {
                    // Push the node's records across a block end.
                    b.leave_in_vc_block(1 + rng_() % 24);
                }
                // Now and then two nodes of the var in the session.
                if (rng_() % 4 == 0) {
                    const uint64_t mid = start + 300 + rng_() % 300;
                    node(b, v, start, mid);
                    node(b, v, mid, close);
                } else {
                    node(b, v, start, close);
                }
            }
            b.end_session();
        }
    }

    // Every value change of every var both ways and the begin-time walk of
    // the property var, the answers unchecked (a damaged file: a value may
    // not even be of its var's kind, so it is not looked into).
    void touch(StreamFile& f) {
        for (int v : kVars) {
            qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(v);
            if (!h) continue;
            auto read = [&] {
                qwaxXTag t{0, 0};
                unsigned char* p = nullptr;
                unsigned sq = 0;
                (void)h->qwrGetXTag(&t);
                (void)h->qwrGetVC(&p);
                (void)h->qwrGetSeqNum(&sq);
            };
            size_t n = 0;
            do read();
            while (++n < 4 * want_[v].size() + 8 && h->qwrGotoNextVC() == 0);
            while (n-- > 0 && h->qwrGotoPrevVC() == 0) read();
            if (v == kProp) {
                qwaxXTag x{0, 0};
                int pos = -1;
                for (size_t k = 0; k <= pairs_.size() && h->qwrGotoNextVCByBeginTime(x, pos) == 0; ++k) read();
            }
            h->qwrFree();
        }
    }

    // Every value change of every var as the handle walks it. The reader
    // of session ranges reads no list or instance runs (it warns of them).
    void check_walks(StreamFile& f, bool ranged = false) {
        for (int v : kVars) {
            SCOPED_TRACE("var " + std::to_string(v));
            const bool unread = ranged && v != kProp && v != kCover;
            EXPECT_EQ(Walk(f, v), unread ? std::vector<Shown>{} : want_[v]);
        }
    }

    // Walks back from the last value change, and jumps to times at, just
    // before and after each value change (in a random order: with
    // navigation on demand a jump may read a later node before the earlier
    // ones). A jump lands on the last value change at or before its time.
    void check_jumps(StreamFile& f, bool ranged = false) {
        for (int v : kVars) {
            SCOPED_TRACE("var " + std::to_string(v));
            const std::vector<Shown>& want = want_[v];
            if (want.empty() || (ranged && v != kProp && v != kCover)) continue;
            qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(v);
            ASSERT_NE(h, nullptr);
            std::vector<uint64_t> xs;
            for (const Shown& w : want) {
                xs.push_back(w.t);
                xs.push_back(w.t + 1);
                if (w.t > want.front().t) xs.push_back(w.t - 1);
            }
            std::shuffle(xs.begin(), xs.end(), rng_);
            for (uint64_t x : xs) {
                SCOPED_TRACE("jump to " + std::to_string(x));
                qwaxXTag t = qwrtest::Tag(x);
                int g = -5;
                ASSERT_EQ(h->qwrGotoXTag(&t, &g), 0);
                size_t k = 0;
                while (k + 1 < want.size() && want[k + 1].t <= x) ++k;
                EXPECT_EQ(Current(h, v), want[k]);
            }
            // Backward from the last one.
            qwaxXTag end = qwrtest::Tag(want.back().t);
            int g = 0;
            ASSERT_EQ(h->qwrGotoXTag(&end, &g), 0);
            std::vector<Shown> back;
            do back.push_back(Current(h, v));
            while (back.size() <= want.size() && h->qwrGotoPrevVC() == 0);
            std::reverse(back.begin(), back.end());
            EXPECT_EQ(back, want) << "backward";
            h->qwrFree();
        }
    }

    // The begin-time queries of the property var: its begin/end time block
    // holds one pair per value change, searched in the order of the pairs'
    // first times.
    void check_begin_times(StreamFile& f) {
        SCOPED_TRACE("begin times");
        std::vector<std::pair<uint64_t, uint64_t>> pairs = pairs_;  // first time, value-change time
        std::sort(pairs.begin(), pairs.end());
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(kProp);
        if (pairs.empty()) {
            if (h) h->qwrFree();
            return;
        }
        ASSERT_NE(h, nullptr);
        unsigned count = 0;
        EXPECT_EQ(h->qwrGetPropVarCurrElemCount(count), 0);
        EXPECT_EQ(count, pairs.size());
        uint64_t span = 0;
        for (const auto& p : pairs) span = std::max(span, Dist(p.first, p.second));
        qwaxXTag range{0, 0};
        EXPECT_EQ(h->qwrGetPropVarMaxEvalTimeRange(range), 0);
        EXPECT_EQ(U64(range), span);
        std::vector<std::pair<uint64_t, uint64_t>> got;
        qwaxXTag x = qwrtest::Tag(pairs.front().first);
        int pos = -1;
        qwaxRC rc = h->qwrGotoXTagByBeginTime(x, pos);
        EXPECT_EQ(pos, 0);
        while (rc == 0 && got.size() <= pairs.size()) {
            qwaxXTag t{0, 0};
            ASSERT_EQ(h->qwrGetXTag(&t), 0);
            got.emplace_back(U64(x), U64(t));
            rc = h->qwrGotoNextVCByBeginTime(x, pos);
        }
        EXPECT_EQ(got, pairs);
        // Searches by time: at each first time the first pair of that time,
        // between them the pair before.
        for (size_t k = 0; k < pairs.size(); ++k) {
            const uint64_t at = pairs[k].first;
            const size_t first_of = static_cast<size_t>(
                std::lower_bound(pairs.begin(), pairs.end(), std::make_pair(at, uint64_t{0})) - pairs.begin());
            qwaxXTag y = qwrtest::Tag(at);
            int p = -1;
            ASSERT_EQ(h->qwrGotoXTagByBeginTime(y, p), 0);
            EXPECT_EQ(p, static_cast<int>(first_of));
            EXPECT_EQ(U64(y), at);
            if (k + 1 < pairs.size() && pairs[k + 1].first > at + 1) {
                qwaxXTag z = qwrtest::Tag(at + 1);
                int q = -1;
                ASSERT_EQ(h->qwrGotoXTagByBeginTime(z, q), 0);
                EXPECT_EQ(U64(z), at) << "between " << at << " and " << pairs[k + 1].first;
            }
        }
        h->qwrFree();
    }

    // The value changes of var v a new handle walks.
    std::vector<Shown> Walk(StreamFile& f, int v) {
        std::vector<Shown> out;
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(v);
        if (!h) return out;
        const size_t cap = want_[v].size() + 2;
        do {
            const Shown s = Current(h, v);
            if (s.v == "unreadable") break;
            out.push_back(s);
        } while (out.size() < cap && h->qwrGotoNextVC() == 0);
        h->qwrFree();
        return out;
    }

private:
    // A node of var v with times in [start, close) of its session.
    void node(VcFileBuilder& b, int v, uint64_t start, uint64_t close) {
        // One run a node: a second run would find the node's block filled.
        const size_t runs = 1;
        uint64_t t = start + 1 + rng_() % 40;
        const VcContext ctx = b.context();
        if (v == kProp) {
            std::vector<RecordedRun> rr;
            for (size_t r = 0; r < runs; ++r) {
                std::vector<PropRecord> recs;
                const uint8_t code = rng_() % 2 == 0 ? 7 : 27;
                for (size_t n = 1 + rng_() % 6; n > 0; --n) recs.push_back(prop_record(t, start, close, code));
                rr.push_back(PropRun(code, recs, ctx, new_form_));
                for (PropRecord& p : recs) shown_prop(p, code);
            }
            const RecordedSegment seg = Recorded(rr);
            b.add_node(static_cast<uint32_t>(v), seg.seg, seg.nav);
            return;
        }
        VcSegment seg;
        for (size_t r = 0; r < runs; ++r) {
            std::vector<ValueRecord> recs;
            for (size_t n = 1 + rng_() % 6; n > 0; --n) {
                recs.push_back(value_record(v, t));
                step(t, close);
            }
            switch (v) {
                case kCover: seg.runs.push_back(ValueRecordRun(13, 16, std::move(recs))); break;
                case kList:
                case kPairList: seg.runs.push_back(ValueRecordRun(16, 12, std::move(recs))); break;
                case kOldList: seg.runs.push_back(ValueRecordRun(14, 4, std::move(recs))); break;
                default: seg.runs.push_back(ValueRecordRun(15, 0, std::move(recs))); break;
            }
        }
        b.add_node(static_cast<uint32_t>(v), seg);
    }

    // Times go forward within a node; now and then two records share one.
    void step(uint64_t& t, uint64_t close) {
        if (rng_() % 5 != 0) t = std::min(close - 1, t + 1 + rng_() % 60);
    }

    uint32_t seq() { return opts_.seq_nums ? static_cast<uint32_t>(rng_() % 70000) : 0; }

    PropRecord prop_record(uint64_t& t, uint64_t start, uint64_t close, uint8_t code) {
        PropRecord p;
        p.time = t;
        p.seq = seq();
        // The end field is a time from the run's start on; a block of 32-bit
        // times holds it only below 2^32.
        uint64_t end = t - std::min<uint64_t>(t - start, rng_() % 80);
        if (rng_() % 3 == 0) end = t + rng_() % 80;
        if (close < (uint64_t{1} << 32)) end = std::min<uint64_t>(end, (uint64_t{1} << 32) - 1);
        p.end = end;
        if (new_form_ && rng_() % 4 == 0) {
            p.event = true;
            p.value = 2 + static_cast<uint32_t>(rng_() % 3);
            p.end = rng_() % static_cast<uint32_t>(kStrings.size());
            p.no_end = rng_() % 4 == 0;
            p.event_byte = static_cast<uint8_t>(rng_() % 0x40);
        } else {
            p.value = kResults[rng_() % 4];
            // Wide fields now and then (narrow values in wider codes).
            if (rng_() % 4 == 0) p.end_code = 3;
            if (code == 27 && rng_() % 4 == 0) p.value_code = 2;
        }
        step(t, close);
        return p;
    }

    // What the handle shows of a property value change: the value-change
    // time, the second time (the older code 7 keeps the end time, the other
    // forms its distance from the value-change time; an event its end field),
    // the result string and, in the new record, state, source and event.
    void shown_prop(const PropRecord& p, uint8_t code) {
        uint64_t second = 0;
        uint8_t ctrl = 0;
        if (p.event) {
            second = p.no_end ? 0 : p.end;
            ctrl = static_cast<uint8_t>(0x80 | p.event_byte | (p.no_end ? 0x40 : 0));
        } else {
            second = (!new_form_ && code == 7) ? p.end : Dist(p.end, p.time);
            ctrl = new_form_ ? static_cast<uint8_t>(last_ctrl_ & 7) : 0;
        }
        last_ctrl_ = ctrl;
        std::string s = "second " + std::to_string(second) + " result " + kStrings[p.value];
        if (use_new_) {
            const bool event = (ctrl & 0x80) != 0;
            s += " state " + std::to_string(ctrl & 7) + " source " + std::to_string(event ? (ctrl >> 3) & 7 : 0) +
                 (event ? " event" : "");
            if (event) {
                s += " index " + std::to_string(second);
                s += " text " + std::string((ctrl & 0x40) ? "(null)" : kStrings[second].c_str());
            }
        }
        want_[kProp].push_back(Shown{p.time, p.seq, s});
        pairs_.emplace_back((ctrl & 0x80) ? p.time : second, p.time);
    }

    ValueRecord value_record(int v, uint64_t t) {
        const uint32_t sq = seq();
        const uint32_t o = order_;
        Shown shown{t, sq, ""};
        ValueRecord r;
        switch (v) {
            case kCover: {
                const bool graded = rng_() % 3 != 0;
                const double grade = graded ? static_cast<double>(rng_() % 2001) / 8.0 - 100.0 : 0.0;
                const int code = static_cast<int>(rng_() % 3);
                const uint32_t hit = code == 0 ? 0 : code == 1 ? static_cast<uint16_t>(rng_()) : static_cast<uint32_t>(rng_());
                r = CoverageValue(t, graded ? std::optional<double>(grade) : std::nullopt, hit, code, o, sq);
                shown.v = "grade " + HexOfValue(grade) + " hit " + std::to_string(hit);
                break;
            }
            case kList: {
                const uint32_t n = static_cast<uint32_t>(rng_() % 4);
                std::vector<uint32_t> elems, keys;
                for (uint32_t k = 0; k < n; ++k) elems.push_back(static_cast<uint32_t>(rng_()));
                for (uint32_t k = 0; k < n; ++k) keys.push_back(static_cast<uint32_t>(rng_() % kStrings.size()));
                // Elements of more than one byte a unit are put in host
                // order by reversing each unit in either non-host order;
                // the keys are string indexes in the file's words.
                ByteWriter w(o);
                w.word(n);
                ByteWriter units(o == kHostOrder ? kHostOrder : kReversedOrder);
                for (uint32_t e : elems) units.word(e);
                w.bytes(units.take());
                for (uint32_t k : keys) w.word(k);
                r = Rec(t, w.take());
                shown.v = "count " + std::to_string(n);
                for (uint32_t e : elems) shown.v += " " + HexOfValue(e);
                for (uint32_t k : keys) shown.v += " " + kStrings[k];
                break;
            }
            case kPairList:
            case kOldList: {
                const uint32_t n = static_cast<uint32_t>(rng_() % 4);
                ByteWriter w(o);
                w.word(n);
                shown.v = "count " + std::to_string(n);
                for (uint32_t k = 0; k < n; ++k) {
                    const uint16_t a = static_cast<uint16_t>(rng_()), c = static_cast<uint16_t>(rng_());
                    w.half(a).half(c);
                    shown.v += " " + HexOfValue(a) + HexOfValue(c);
                }
                r = Rec(t, w.take());
                break;
            }
            default: {
                const uint32_t x = static_cast<uint32_t>(rng_());
                uint32_t s[3];
                for (uint32_t& k : s) k = static_cast<uint32_t>(rng_() % kStrings.size());
                // An int attribute is put in host order by reversing it in
                // either non-host order; string indexes are the file's words.
                const uint32_t io = o == kHostOrder ? kHostOrder : kReversedOrder;
                r = Rec(t, Cat(ByteWriter(io).word(x).take(), Words(o, {s[0], s[1], s[2]})));
                shown.v = "int " + HexOfValue(x) + " " + kStrings[s[0]] + " " + kStrings[s[1]] + " " + kStrings[s[2]];
                break;
            }
        }
        r.seq = sq;
        want_[v].push_back(shown);
        return r;
    }

    // The value change under the handle.
    Shown Current(qwrVCIterOne* h, int v) {
        qwaxXTag t{0, 0};
        unsigned char* p = nullptr;
        if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&p) != 0 || !p) return Shown{~uint64_t{0}, 0, "unreadable"};
        Shown s{U64(t), 0, show(v, p)};
        unsigned sq = 0;
        if (opts_.seq_nums && h->qwrGetSeqNum(&sq) == 0) s.seq = sq;
        return s;
    }

    std::string show(int v, const unsigned char* p) {
        constexpr size_t P = sizeof(void*);
        switch (v) {
            case kProp: {
                if (use_new_) {
                    const qwrPropVarValue2 r = LoadAs<qwrPropVarValue2>(p);
                    const bool event = r.no_event == 0;
                    std::string s = "second " + std::to_string(U64(r.begin_xtag)) + " result " + Str(r.result) +
                                    " state " + std::to_string(r.state) + " source " + std::to_string(r.source) +
                                    (event ? " event" : "");
                    if (event) s += " index " + std::to_string(r.str_idx) + " text " + Str(r.src_text);
                    return s;
                }
                const qwrPropVarValue r = LoadAs<qwrPropVarValue>(p);
                return "second " + std::to_string(U64(r.begin_xtag)) + " result " + Str(r.result);
            }
            case kCover:
                return "grade " + Hex(p, 8) + " hit " + std::to_string(LoadAs<uint32_t>(p + 8));
            case kList: {
                const uint32_t n = LoadAs<uint32_t>(p);
                std::string s = "count " + std::to_string(n);
                const unsigned char* e = Ptr(p + 4);
                const unsigned char* k = Ptr(p + 4 + P);
                if (n == 0) return s + (e || k ? " arrays" : "");
                if (!e || !k) return s + " missing arrays";
                for (uint32_t i = 0; i < n; ++i) s += " " + Hex(Ptr(e + i * P), 4);
                for (uint32_t i = 0; i < n; ++i) s += std::string(" ") + Str(Text(Ptr(k + i * P)));
                return s;
            }
            case kPairList:
            case kOldList: {
                const uint32_t n = LoadAs<uint32_t>(p);
                std::string s = "count " + std::to_string(n);
                const unsigned char* e = Ptr(p + 4);
                if (Ptr(p + 4 + P)) s += " second array";
                if (n == 0) return s + (e ? " array" : "");
                if (!e) return s + " missing array";
                for (uint32_t i = 0; i < n; ++i) s += " " + Hex(Ptr(e + i * P), 4);
                return s;
            }
            default: {
                const unsigned char* arr = Ptr(p);
                if (!arr) return "no attributes";
                const unsigned char* strs = Ptr(arr + P);
                std::string s = "int " + Hex(Ptr(arr), 4);
                for (int i = 0; i < 3; ++i) s += std::string(" ") + Str(Text(Ptr(strs + i * P)));
                return s;
            }
        }
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    uint32_t order_ = kHostOrder;
    VcFileOptions opts_;
    bool new_form_ = false, use_new_ = false;
    uint32_t nsessions_ = 1;
    uint64_t base_ = 0;
    uint8_t last_ctrl_ = 0;
    std::map<int, std::vector<Shown>> want_;
    std::vector<std::pair<uint64_t, uint64_t>> pairs_;
};

void LoadQuietly(StreamFile& f) {
    qwrtest::CaptureStd quiet;
    const qwaxRC rc = f.Load(kVars);
    quiet.Stop();
    ASSERT_EQ(rc, 0) << quiet.err() << quiet.out();
}

void Prepare(StreamFile& f, const PropRound& round) {
    if (round.use_new()) {
        ASSERT_EQ(f.obj()->qwrUseNewPropVal(), 0);
    }
}

TEST(RandomProps, PropertyCoverageListAndInstanceValuesOnEveryRoad) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_PROPS_ROUNDS", 40);
    const uint64_t first = EnvNumber("QWR_RANDOM_PROPS_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        PropRound round(seed);
        SCOPED_TRACE(round.trace());
        StreamFile f(3, round.order(), round.options());
        round.build(f);
        f.Open(VCCTNR_FLEXIBLE);
        Prepare(f, round);
        {
            SCOPED_TRACE("on demand");
            LoadQuietly(f);
            round.check_walks(f);
            round.check_jumps(f);
            round.check_begin_times(f);
        }
        ASSERT_EQ(f.obj()->qwrUnloadSignals(), 0);
        {
            SCOPED_TRACE("after an unload");
            LoadQuietly(f);
            round.check_walks(f);
            round.check_begin_times(f);
        }
        {
            f.Reopen(VCCTNR_AVL);
            Prepare(f, round);
            ASSERT_EQ(f.obj()->qwrSetLoadSessionRange(1, round.sessions()), 0);
            SCOPED_TRACE("session range");
            LoadQuietly(f);
            round.check_walks(f, true);
            round.check_jumps(f, true);
            f.Reopen(VCCTNR_FLEXIBLE);
            Prepare(f, round);
            ASSERT_EQ(f.obj()->qwrEnableLoadNavOnDemand(), 0);
            SCOPED_TRACE("navigation on demand");
            LoadQuietly(f);
            round.check_jumps(f);
            round.check_walks(f);
        }
        if (HasFailure()) return;  // the first failing seed is enough
    }
}

// Damaged variants of the random files: bytes of a value-change block
// flipped, or the file cut inside one. Whatever the load answers, the walks
// and the begin-time walk read only what the reader made (run under ASan).
TEST(RandomProps, DamagedValueBlocksNeverReadOutOfBounds) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_PROPS_DAMAGE_ROUNDS", 6);
    const uint64_t first = EnvNumber("QWR_RANDOM_PROPS_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        PropRound round(seed);
        SCOPED_TRACE(round.trace());
        StreamFile f(3, round.order(), round.options());
        round.build(f);
        f.Open(VCCTNR_FLEXIBLE);
        f.Close();
        const std::string image = qwrtest::ReadFile(f.path());
        std::vector<BlockLayout> blocks;
        for (uint32_t s = 0; s < f.vc().session_count(); ++s) {
            const auto& b = f.vc().session_record(s).vc_blocks;
            blocks.insert(blocks.end(), b.begin(), b.end());
        }
        ASSERT_FALSE(blocks.empty());
        std::mt19937_64 rng(seed * 7919);
        for (int variant = 0; variant < 12; ++variant) {
            std::string bytes = image;
            const BlockLayout& b = blocks[rng() % blocks.size()];
            const std::string what = qwrtest::DamageInsideBlock(bytes, b, rng, variant % 4 == 3);
            SCOPED_TRACE(what);
            qwrtest::WriteFile(f.path(), bytes);
            qwrtest::CaptureStd quiet;
            if (f.TryReopen(variant % 2 ? VCCTNR_AVL : VCCTNR_FLEXIBLE)) {
                if (round.use_new()) (void)f.obj()->qwrUseNewPropVal();
                if (variant % 3 == 1) (void)f.obj()->qwrEnableLoadNavOnDemand();
                if (variant % 3 == 2)
                    (void)f.obj()->qwrSetLoadSessionRange(1, round.sessions());
                (void)f.Load(kVars);
                round.touch(f);
                f.Close();
            }
            quiet.Stop();
        }
        if (HasFailure()) return;
    }
}

}  // namespace

namespace {

// A run of packed bus values (two-plane pattern 10) in a var whose extra
// information is a record of its own kind (a damaged file): reading its
// values unpacks them without taking the record's first word for the
// var's unpack buffer, which left the unpacking writing through a foreign
// pointer (a list's element description, a property's clock name).
TEST(RandomPropsFixed, PackedValuesOfARecordVarLeaveItsRecordAlone) {
    for (int id : {kProp, kList, kOldList, kCover, kInst}) {
        SCOPED_TRACE("var " + std::to_string(id));
        StreamFile f(3);
        f.Tree({}, Vars);
        for (const std::string& s : kStrings) f.vc().add_string(s);
        f.vc().begin_session(0, 100);
        f.vc().add_node(static_cast<uint32_t>(id),
                        VcSegment{{BusRun(10, 14, {PlaneValue(10, {0x3FFF}, {0x0005}),
                                                   PlaneValue(20, {0x0001}, {0x3F00})})}});
        f.vc().end_session();
        f.Open(VCCTNR_FLEXIBLE);
        qwrVar* var = f.obj()->GetVarPtrByVarIdcode(id);
        ASSERT_NE(var, nullptr);
        qwrtest::CaptureStd quiet;
        (void)f.Load({id});
        quiet.Stop();
        const unsigned char* rec = static_cast<const unsigned char*>(var->extra_inf);
        std::vector<unsigned char> before;
        if (rec) before.assign(rec, rec + 4);  // every such record holds at least a word
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(id);
        if (h) {
            int n = 0;
            do {
                unsigned char* v = nullptr;
                (void)h->qwrGetVC(&v);
            } while (++n < 4 && h->qwrGotoNextVC() == 0);
            h->qwrFree();
        }
        ASSERT_EQ(var->extra_inf, rec);
        if (rec) {
            EXPECT_EQ(std::vector<unsigned char>(rec, rec + 4), before);
        }
        if (id == kProp) {
            EXPECT_STREQ(static_cast<qwrPropVarExtraInf*>(var->extra_inf)->assoc_clk_name, "clk");
        }
    }
}

}  // namespace
