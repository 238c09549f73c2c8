// Random files of transaction streams against a plain model of what the
// writer recorded. Each round draws from a seed: the format version (2.2:
// the whole-file road through the common build buffer; 2.3: on demand), the
// byte order, sequence numbers, the container kind, 1-3 stream vars over
// 1-4 sessions (times that may pass 2^32), nodes of one or two runs of
// either pattern, begins whose times lie before their records (in an
// earlier node too), ends, special attributes, relations and labels of the
// transactions begun before them, attributes of every kind, and records
// pushed across a block end. The file is loaded by each road its version
// has (whole or on demand, every session by a session range, a second load
// after an unload) and each answer is compared with the model: the walks
// both ways, jumps to times at, between and around the begins, and every
// transaction asked by id (status, times, label, attributes, relations and
// owner).
//
// QWR_RANDOM_RECORDS_ROUNDS raises the number of rounds,
// QWR_RANDOM_RECORDS_SEED moves the first seed (a failure names its seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qwrTransInfo.h"
#include "record_file.h"
#include "support/random_dump.h"
#include "support/vc_walk.h"

namespace {

using namespace qwaxgen;
using namespace recordtest;
using qwrtest::Backward, qwrtest::Current, qwrtest::EnvNumber, qwrtest::Forward, qwrtest::Tag, qwrtest::Time,
    qwrtest::VCChange;

const std::vector<std::string> kStrings = {"zero", "read", "write", "child", "label-a", "label-b", "rel"};

// ---- transaction streams -----------------------------------------------------------------------

// One begin as the model places it: begin time and id.
using Placed = std::pair<uint64_t, uint32_t>;

// The value changes of one stream var, per road. Load on demand: every
// begin, sorted by begin time, equal times in read order. The common build
// buffer (whole-file road): each run is sorted into the buffer and built
// into blocks at its end; a begin that would go first in the buffer while
// the var has blocks, and lies before the last time built, makes no value
// change.
struct StreamWalkModel {
    std::vector<Placed> on_demand;
    std::vector<Placed> built;       // the blocks built so far, then the buffer at the end
    std::vector<Placed> buffer;
    void begin(uint64_t b, uint32_t id) {
        on_demand.emplace_back(b, id);
        size_t idx = 0;
        if (!buffer.empty()) {
            if (b >= buffer.back().first) idx = buffer.size();
            else
                idx = static_cast<size_t>(
                    std::upper_bound(buffer.begin(), buffer.end(), b,
                                     [](uint64_t v, const Placed& p) { return v < p.first; }) - buffer.begin());
        }
        if (idx == 0 && !built.empty() && b < built.back().first) return;  // a rewind: no value change
        buffer.insert(buffer.begin() + static_cast<std::ptrdiff_t>(idx), Placed{b, id});
    }
    void end_run() {
        built.insert(built.end(), buffer.begin(), buffer.end());
        buffer.clear();
    }
    std::vector<Placed> sorted() const {
        std::vector<Placed> v = on_demand;
        std::stable_sort(v.begin(), v.end(), [](const Placed& a, const Placed& b) { return a.first < b.first; });
        return v;
    }
};

// Attribute values of more than one byte a unit are put in host order by
// reversing each unit in a file of either non-host order (there is no
// half-swap form of it): their units are laid out so. String indexes are
// read as the file's words.
uint32_t AttrOrder(uint32_t order) { return order == kHostOrder ? kHostOrder : kReversedOrder; }

TransAttr RandomAttr(std::mt19937_64& rng, uint32_t file_order) {
    const uint32_t order = AttrOrder(file_order);
    const uint32_t n = static_cast<uint32_t>(kStrings.size());
    switch (rng() % 4) {
        case 0: return {kInt, ByteWriter(order).word(static_cast<uint32_t>(rng())).take()};
        case 1: return {kLong, ByteWriter(order).unit(rng()).take()};
        case 2:
            return {kStr, ByteWriter(file_order)
                              .word(static_cast<uint32_t>(rng() % n))
                              .word(static_cast<uint32_t>(rng() % n))
                              .word(static_cast<uint32_t>(rng() % n))
                              .take()};
        default: {
            std::string a(rng() % 4, 'a'), b(1 + rng() % 5, 'q');
            return {kRaw, ByteWriter().cstr(a).cstr(b).take()};
        }
    }
}

class TransRound {
public:
    explicit TransRound(uint64_t seed) : seed_(seed), rng_(seed) {
        static const uint32_t orders[] = {kHostOrder, kReversedOrder, kHalfSwapOrder};
        minor_ = rng_() % 2 == 0 ? 2 : 3;
        order_ = orders[rng_() % 3];
        kind_ = rng_() % 2 == 0 ? VCCTNR_FLEXIBLE : VCCTNR_AVL;
        opts_.seq_nums = rng_() % 3 == 0;
        nvars_ = 1 + static_cast<uint32_t>(rng_() % 3);
        nsessions_ = 1 + static_cast<uint32_t>(rng_() % 4);
        static const uint64_t bases[] = {0, 1000, (uint64_t{1} << 32) - 2500, (uint64_t{1} << 32) + 7};
        base_ = bases[rng_() % 4];
    }

    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": 2." << int(minor_) << " order " << std::hex << order_ << std::dec << " container "
           << int(kind_) << " seq " << opts_.seq_nums << " vars " << nvars_ << " sessions " << nsessions_ << " base "
           << base_;
        return os.str();
    }
    uint8_t minor() const { return minor_; }
    uint32_t sessions() const { return nsessions_; }
    VcFileOptions options() const { return opts_; }
    uint32_t order() const { return order_; }
    VCCTNRType kind() const { return kind_; }
    std::vector<int> vars() const {
        std::vector<int> v;
        for (uint32_t i = 1; i <= nvars_; ++i) v.push_back(static_cast<int>(i));
        return v;
    }

    // Draws the records and writes the file.
    void build(StreamFile& f) {
        std::vector<uint32_t> ids;
        for (uint32_t v = 1; v <= nvars_; ++v) ids.push_back(v);
        f.Tree(ids);
        VcFileBuilder& b = f.vc();
        for (const std::string& s : kStrings) b.add_string(s);
        walks_.assign(nvars_ + 1, StreamWalkModel{});
        open_.assign(nvars_ + 1, {});
        begun_.assign(nvars_ + 1, {});
        first_start_.assign(nvars_ + 1, 0);
        last_record_.assign(nvars_ + 1, 0);
        uint32_t next_id = 1 + static_cast<uint32_t>(rng_() % 3) * 70000;
        for (uint32_t s = 0; s < nsessions_; ++s) {
            const uint64_t start = base_ + 1000 * s, close = start + 900;
            b.begin_session(start, close);
            for (uint32_t v = 1; v <= nvars_; ++v) {
                if (rng_() % 4 == 0 && s + 1 < nsessions_) continue;  // no node of this var in this session
                if (rng_() % 4 == 0) {
                    // Push the node's records across a block end.
                    b.leave_in_vc_block(1 + rng_() % 24);
                }
                VcSegment seg;
                uint64_t t = start + 1 + rng_() % 40;  // runs of a node follow one another
                const size_t runs = rng_() % 4 == 0 ? 2 : 1;
                for (size_t r = 0; r < runs; ++r) {
                    const uint8_t pattern = rng_() % 2 == 0 ? 9 : 28;
                    std::vector<TransRecord> recs = draw_run(v, start, close, t, next_id);
                    model_.apply(v, recs);
                    for (const TransRecord& x : recs)
                        if (x.kind == TransRecord::Kind::Begin) {
                            walks_[v].begin(x.at, x.id);
                            last_record_[v] = std::max(last_record_[v], x.time);
                        }
                    walks_[v].end_run();
                    seg.runs.push_back(TransRun(pattern, std::move(recs)));
                }
                b.add_node(v, seg);
                if (first_start_[v] == 0) first_start_[v] = start + 1;
            }
            b.end_session();
        }
    }

    // Every answer of a loaded file against the model; common: the file was
    // loaded through the common build buffer.
    void check(StreamFile& f, bool common) {
        const uint64_t fmax = U64(*f.obj()->data20->max_xtag_ptr);
        for (uint32_t v = 1; v <= nvars_; ++v) {
            SCOPED_TRACE("var " + std::to_string(v));
            std::vector<VCChange> want;
            for (const Placed& p : common ? walks_[v].built : walks_[v].sorted())
                want.push_back(VCChange{p.first, ByteWriter(kHostOrder).word(p.second).take()});
            check_walks(f, static_cast<int>(v), want, fmax);
        }
        for (const auto& [id, t] : model_.trans) check_trans(f, id, fmax);
        qwrTransInfo* info = reinterpret_cast<qwrTransInfo*>(1);
        EXPECT_EQ(f.obj()->qwrGetTransInfo(0xFFFFFFF0u, info), 110);
        EXPECT_EQ(info, nullptr);
    }

private:
    // One run of var v within [start, close] from time t on (moved past it):
    // 1-5 begins and other records, at times that do not go back.
    std::vector<TransRecord> draw_run(uint32_t v, uint64_t start, uint64_t close, uint64_t& t, uint32_t& next_id) {
        std::vector<TransRecord> recs;
        const size_t nbegin = 1 + rng_() % 5;
        size_t begins = 0;
        while (begins < nbegin) {
            const unsigned what = static_cast<unsigned>(rng_() % 10);
            TransRecord r;
            if (what < 5 || begun_[v].empty()) {
                // A begin: at its record's time, a little before it, or back
                // in an earlier node of the var (the start of its first one
                // at the least).
                uint64_t at = t;
                const unsigned back = static_cast<unsigned>(rng_() % 6);
                if (back == 1 || back == 2) at = t - std::min<uint64_t>(t - start, rng_() % 30);
                if (back == 3 && first_start_[v] != 0) at = first_start_[v] + rng_() % (t - first_start_[v] + 1);
                if (back == 4 && !begun_[v].empty()) at = std::min(t, begin_of_[begun_[v][rng_() % begun_[v].size()]]);
                std::vector<TransAttr> attrs;
                for (size_t k = rng_() % 4; k > 0; --k) attrs.push_back(RandomAttr(rng_, order_));
                const uint32_t id = next_id;
                next_id += 1 + static_cast<uint32_t>(rng_() % (rng_() % 4 == 0 ? 300 : 3));
                r = Begin(t, id, at, static_cast<uint32_t>(rng_() % (kStrings.size() + 1)), std::move(attrs));
                r.far_offset = rng_() % 4 == 0;
                open_[v].push_back(id);
                begun_[v].push_back(id);
                begin_of_[id] = at;
                ++begins;
            } else if (what < 7 && !open_[v].empty()) {
                // An end of an open one, at or after its begin (sometimes
                // before its record's time, sometimes after it).
                const size_t k = rng_() % open_[v].size();
                const uint32_t id = open_[v][k];
                open_[v].erase(open_[v].begin() + static_cast<std::ptrdiff_t>(k));
                const uint64_t b0 = begin_of_[id];
                const uint64_t at = b0 + rng_() % (t - b0 + 60);
                std::vector<TransAttr> attrs;
                for (size_t n = rng_() % 3; n > 0; --n) attrs.push_back(RandomAttr(rng_, order_));
                r = End(t, id, at, std::move(attrs));
                r.end_as_sum = rng_() % 3 != 0;
            } else if (what == 7) {
                const uint32_t id = begun_[v][rng_() % begun_[v].size()];
                std::vector<TransAttr> attrs;
                for (size_t n = 1 + rng_() % 2; n > 0; --n) attrs.push_back(RandomAttr(rng_, order_));
                r = Special(t, id, std::move(attrs));
                r.wide_count = rng_() % 4 == 0;
            } else if (what == 8) {
                const uint32_t id = begun_[v][rng_() % begun_[v].size()];
                r = Relation(t, id, static_cast<uint32_t>(rng_() % kStrings.size()),
                             static_cast<uint32_t>(rng_() % 100000));
            } else {
                const uint32_t id = begun_[v][rng_() % begun_[v].size()];
                r = Label(t, id, static_cast<uint32_t>(rng_() % (kStrings.size() + 1)));
            }
            r.seq = static_cast<uint32_t>(rng_() % 70000);
            recs.push_back(std::move(r));
            if (rng_() % 3 != 0) t = std::min(close - 1, t + rng_() % 50);
        }
        return recs;
    }

    void check_walks(StreamFile& f, int id, const std::vector<VCChange>& want, uint64_t fmax) {
        const size_t cap = want.size() + 2;
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(id);
        if (want.empty()) {
            if (h == nullptr) return;
            EXPECT_EQ(h->qwrGotoNextVC(), -1);
            h->qwrFree();
            return;
        }
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(Forward(h, 4, cap), want) << "forward";
        EXPECT_EQ(h->qwrGotoNextVC(), -1);
        EXPECT_EQ(Backward(h, 4, cap), want) << "backward";
        EXPECT_EQ(h->qwrGotoPrevVC(), -1);
        qwaxXTag lo{0, 0}, hi{0, 0};
        ASSERT_EQ(h->qwrGetMinXTag(&lo), 0);
        ASSERT_EQ(h->qwrGetMaxXTag(&hi), 0);
        // Below 2.3 the first and last value changes; from 2.3 on the start
        // of the first node (lowered to the earliest begin placed in it) and
        // the close of the last node, which its last begin record's time
        // bounds.
        EXPECT_EQ(Time(lo), want.front().t);
        if (minor_ < 3) {
            EXPECT_EQ(Time(hi), want.back().t);
        } else {
            EXPECT_GE(Time(hi), want.back().t);
            EXPECT_LE(Time(hi), last_record_[id]);
        }
        // Jumps: at, just before and after each begin, and between them.
        std::vector<uint64_t> xs = {want.back().t + 1, fmax};
        for (const VCChange& c : want) {
            xs.push_back(c.t);
            xs.push_back(c.t + 1);
            if (c.t > want.front().t) xs.push_back(c.t - 1);
        }
        std::shuffle(xs.begin(), xs.end(), rng_);
        const qwrtest::ChangeLookup<const std::vector<VCChange>&> m{want};
        for (uint64_t x : xs) {
            if (x > fmax) continue;
            SCOPED_TRACE("jump to " + std::to_string(x));
            qwaxXTag t = Tag(x);
            int g = -5;
            ASSERT_EQ(h->qwrGotoXTag(&t, &g), 0);
            const int64_t fl = m.floor(x);
            ASSERT_GE(fl, 0);
            EXPECT_EQ(g, m.count_at(want[fl].t));
            EXPECT_EQ(Current(h, 4), want[m.last_at(fl)]);
        }
        h->qwrFree();
    }

    void check_trans(StreamFile& f, uint32_t id, uint64_t fmax) {
        SCOPED_TRACE("transaction " + std::to_string(id));
        const TransModel::Trans& w = model_.trans.at(id);
        qwrTransInfo* info = nullptr;
        ASSERT_EQ(f.obj()->qwrGetTransInfo(id, info), 0);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->trans_id, id);
        EXPECT_EQ(info->status, w.ended ? qwaxTransEnded : qwaxTransOpen);
        EXPECT_EQ(U64(info->begin_xtag), w.begin);
        EXPECT_EQ(U64(info->end_xtag), w.ended ? w.end : fmax);
        EXPECT_STREQ(info->label, w.label < kStrings.size() ? kStrings[w.label].c_str() : "");
        ASSERT_EQ(info->attr_count, w.attrs.size());
        for (size_t i = 0; i < w.attrs.size(); ++i) {
            SCOPED_TRACE("attribute " + std::to_string(i));
            EXPECT_EQ(info->attr_handles[i], w.attrs[i].handle);
            const unsigned char* v = info->attr_values[i];
            const Bytes& s = w.attrs[i].stored;
            switch (w.attrs[i].handle) {
                case kInt: {
                    uint32_t host = 0;
                    std::memcpy(&host, v, 4);
                    EXPECT_EQ(ByteWriter(AttrOrder(order_)).word(host).take(), s);
                    break;
                }
                case kLong: {
                    uint64_t host = 0;
                    std::memcpy(&host, v, 8);
                    EXPECT_EQ(ByteWriter(AttrOrder(order_)).unit(host).take(), s);
                    break;
                }
                case kStr: {
                    char* p[3];
                    std::memcpy(p, v, sizeof p);
                    for (int k = 0; k < 3; ++k) {
                        uint32_t idx = 0;
                        for (uint32_t c = 0; c < kStrings.size(); ++c)
                            if (ByteWriter(order_).word(c).take() ==
                                Bytes(s.begin() + 4 * k, s.begin() + 4 * k + 4))
                                idx = c;
                        ASSERT_NE(p[k], nullptr);
                        EXPECT_STREQ(p[k], kStrings[idx].c_str());
                    }
                    break;
                }
                default: {
                    char* p[2];
                    std::memcpy(p, v, sizeof p);
                    ASSERT_TRUE(p[0] != nullptr && p[1] != nullptr);
                    EXPECT_EQ(ByteWriter().cstr(p[0]).cstr(p[1]).take(), s);
                    break;
                }
            }
        }
        ASSERT_EQ(info->relation_count, w.relations.size());
        for (size_t i = 0; i < w.relations.size(); ++i) {
            EXPECT_EQ(info->relation_handles[i], w.relations[i].first);
            EXPECT_EQ(info->related_trans_ids[i], w.relations[i].second);
        }
        int owner = 0;
        EXPECT_EQ(f.obj()->qwrFindTransOwner(id, owner), 0);
        EXPECT_EQ(owner, static_cast<int>(w.owner));
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    uint8_t minor_ = 3;
    uint32_t order_ = kHostOrder;
    VCCTNRType kind_ = VCCTNR_FLEXIBLE;
    VcFileOptions opts_;
    uint32_t nvars_ = 1, nsessions_ = 1;
    uint64_t base_ = 0;
    TransModel model_;
    std::vector<StreamWalkModel> walks_;
    std::vector<std::vector<uint32_t>> open_, begun_;
    std::vector<uint64_t> first_start_, last_record_;
    std::map<uint32_t, uint64_t> begin_of_;
};

TEST(RandomRecords, TransactionStreamsOnEveryRoad) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_RECORDS_ROUNDS", 40);
    const uint64_t first = EnvNumber("QWR_RANDOM_RECORDS_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        TransRound round(seed);
        SCOPED_TRACE(round.trace());
        StreamFile f(round.minor(), round.order(), round.options());
        round.build(f);
        f.Open(round.kind());
        // The whole-file road of 2.2 and the road on demand of 2.3; then a
        // second load after an unload.
        const bool common = round.minor() < 3;
        {
            SCOPED_TRACE("first load");
            LoadQuietly(f, round.vars());
            round.check(f, common);
        }
        ASSERT_EQ(f.obj()->qwrUnloadSignals(), 0);
        {
            SCOPED_TRACE("after an unload");
            LoadQuietly(f, round.vars());
            round.check(f, common);
        }
        if (round.minor() >= 3) {
            // Every session by a session range (through the common build
            // buffer), loaded twice: the second load finds every run read.
            f.Reopen(round.kind());
            ASSERT_EQ(f.obj()->qwrSetLoadSessionRange(1, round.sessions()), 0);
            SCOPED_TRACE("session range");
            LoadQuietly(f, round.vars());
            round.check(f, true);
            SCOPED_TRACE("loaded again");
            LoadQuietly(f, round.vars());
            round.check(f, true);
        }
        if (HasFailure()) return;  // the first failing seed is enough
    }
}

}  // namespace

namespace {

// Under a session range a run whose every begin lies before the var's
// built value changes makes no value change, and so no block marks it as
// read: every later load of the range (one that a time query of a handle
// makes too) read it again and gave the transactions it ends, relates or
// labels its attributes and relations once more.
TEST(RandomRecordsFixed, ARunThatPlacesNoBeginIsReadOnceUnderASessionRange) {
    const uint32_t o = kHostOrder;
    StreamFile f(3, o);
    f.Tree({1});
    VcFileBuilder& b = f.vc();
    for (const std::string& s : kStrings) b.add_string(s);
    b.begin_session(0, 100);
    b.add_node(1, VcSegment{{TransRun(9, {Begin(10, 7, 10), Begin(20, 5, 20)})}});
    b.end_session();
    b.begin_session(100, 200);
    // Var 1's only begin here lies before its built value changes.
    b.add_node(1, VcSegment{{TransRun(28, {Relation(110, 7, 6, 5), Special(111, 7, {{kInt, Words(o, {9})}}),
                                          Label(112, 5, 3), Begin(120, 8, 15)})}});
    b.end_session();
    f.Open(VCCTNR_FLEXIBLE);
    ASSERT_EQ(f.obj()->qwrSetLoadSessionRange(1, 2), 0);
    auto expect = [&](const char* when) {
        SCOPED_TRACE(when);
        qwrTransInfo* info = nullptr;
        ASSERT_EQ(f.obj()->qwrGetTransInfo(7, info), 0);
        EXPECT_EQ(info->relation_count, 1u);
        EXPECT_EQ(info->attr_count, 1u);
        ASSERT_EQ(f.obj()->qwrGetTransInfo(8, info), 0);
        EXPECT_EQ(U64(info->begin_xtag), 15u);
        EXPECT_EQ(f.Walk(1), (std::vector<std::pair<uint64_t, uint32_t>>{{10, 7}, {20, 5}}));
    };
    qwrtest::CaptureStd quiet;
    const qwaxRC first = f.Load({1});
    quiet.Stop();
    ASSERT_EQ(first, 0) << quiet.err();
    expect("loaded");
    qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    qwaxXTag lo{0, 0}, hi{0, 0};
    EXPECT_EQ(h->qwrGetMinXTag(&lo), 0);
    EXPECT_EQ(h->qwrGetMaxXTag(&hi), 0);
    h->qwrFree();
    expect("after the time queries");
    qwrtest::CaptureStd quiet2;
    const qwaxRC second = f.Load({1});
    quiet2.Stop();
    EXPECT_EQ(second, 0) << quiet2.err();
    expect("loaded again");
    // Unloaded and loaded again: read anew, once.
    ASSERT_EQ(f.obj()->qwrUnloadSignals(), 0);
    qwrtest::CaptureStd quiet3;
    const qwaxRC third = f.Load({1});
    quiet3.Stop();
    EXPECT_EQ(third, 0) << quiet3.err();
    expect("after an unload");
}

}  // namespace
