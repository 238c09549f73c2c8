// Random files whose value changes lie in split value-change files, against a
// plain model of what was written. Each round draws from a seed: the format
// version, byte order, compression method and shifted time of the set (files
// before 2.3 count their run times from 0: no shift); one to three split
// files ("<path>.NN.qwaxvc", or members of a merge table inside the main
// file); vars of four kinds (scalar, n-byte bus, a/b bus from 2.3 on, real),
// each kept in the main file or in one split file; and each file's own
// sessions over the set's span, a var's changes per session one node (held in
// its chain record at times, from 2.3 on). The set is then loaded by every
// road its version has: the listed vars, the same after an unload, a session
// range over every session, the navigation database (2.3 and later), sessions
// on demand (before 2.3; the main file's vars, whose chain blocks are its
// sessions), a view window and a session range by time over a drawn part; and
// each var is compared with the model: walks both ways, the time range of the
// var and of the file, the value-change count and jumps at, around and
// between the changes (under a part, the walks of the part).
//
// Damaged sets (a split file missing or cut, bytes flipped in its header or
// body or in the merged members, a count or offset of its header made large)
// are opened and read by every road: each call fails or answers, in bounds.
//
// Live sets: the main file and its split files grow session by session while
// the reader polls, and are read at every step and once finished.
//
// QWR_RANDOM_SPLIT_ROUNDS, QWR_RANDOM_SPLIT_DAMAGE_ROUNDS and
// QWR_RANDOM_SPLIT_LIVE_ROUNDS raise the number of rounds of each test,
// QWR_RANDOM_SPLIT_SEED moves the first seed (a failure names its seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qwaxgen.h"
#include "qwaxgen_containers.h"
#include "qwaxgen_splitlive.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "file/open_test_util.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using namespace qwaxgen;
using qwrtest::Current, qwrtest::EnvNumber, qwrtest::Tag, qwrtest::Time, qwrtest::VCChange;

enum class Kind { Scalar, Bus, Planes, Real };

struct SplitVar {
    Kind kind = Kind::Scalar;
    uint32_t width = 1;
    unsigned file = 0;  // 0: the main file, i: split file i
    std::vector<VCChange> changes;
};

// A value of the var's kind: the bytes the reader hands out and the change
// qwaxgen writes.
std::pair<std::vector<uint8_t>, VcChange> Value(const SplitVar& v, uint64_t t, std::mt19937_64& rng, bool old) {
    switch (v.kind) {
    case Kind::Scalar: {
        const uint8_t c = static_cast<uint8_t>(rng() % 6 < 4 ? rng() % 2 : 2 + rng() % 2);
        return {{c}, Scalar(t, c)};
    }
    case Kind::Bus:
    case Kind::Planes: {
        std::vector<uint8_t> codes(v.width);
        const bool four = rng() % 3 == 0;
        for (uint8_t& c : codes) c = static_cast<uint8_t>(four && rng() % 4 == 0 ? 2 + rng() % 2 : rng() % 2);
        if (v.kind == Kind::Bus) return {codes, BusValue(t, Bytes(codes.begin(), codes.end()))};
        // Bit 0 of word 0 is the rightmost bit.
        std::vector<uint32_t> a((v.width + 31) / 32), b((v.width + 31) / 32);
        for (uint32_t i = 0; i < v.width; ++i) {
            const uint8_t c = codes[v.width - 1 - i];
            if (c == 1 || c == 2) a[i / 32] |= 1u << (i % 32);
            if (c >= 2) b[i / 32] |= 1u << (i % 32);
        }
        return {codes, PlaneValue(t, std::move(a), std::move(b))};
    }
    case Kind::Real: {
        const double d = static_cast<double>(static_cast<int64_t>(rng() % 2001) - 1000) / 4;
        std::vector<uint8_t> bytes(sizeof d);
        std::memcpy(bytes.data(), &d, sizeof d);
        if (old) return {bytes, BusValue(t, Bytes(bytes.begin(), bytes.end()))};
        return {bytes, RealValue(t, d)};
    }
    }
    return {};
}

VcRun RunOf(const SplitVar& v, std::vector<VcChange> c, bool old) {
    switch (v.kind) {
    case Kind::Scalar: return ScalarRun(std::move(c));
    case Kind::Bus: return BusRun(kPatBus, v.width, std::move(c));
    case Kind::Planes: return BusRun(kPatAB, v.width, std::move(c));
    case Kind::Real: return old ? BusRun(kPatBus, sizeof(double), std::move(c), 3) : RealRun(std::move(c));
    }
    return {};
}

// A var of a loaded object against its changes in time order, in a file
// whose range is [from, to]: walks both ways, its time range, its count and
// jumps at, around and between its changes and outside the file.
void CheckVar(qwrObject* obj, int id, const std::vector<VCChange>& all, uint64_t from, uint64_t to,
              std::mt19937_64& rng) {
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
    ASSERT_NE(h, nullptr);
    if (all.empty()) {
        qwaxXTag t = Tag(to);
        int g = -5;
        EXPECT_EQ(h->qwrGotoXTag(&t, &g), -1);
        h->qwrFree();
        return;
    }
    const unsigned n = h->qwrGetByteCount();
    ASSERT_EQ(n, all.front().v.size());
    EXPECT_EQ(Current(h, n), all.front()) << "a new iterator stands on the first change";
    qwrtest::CheckBothWays(h, n, all);
    qwrtest::CheckTimeRange(h, all);
    // What a load on demand has not read yet is not counted: after the
    // walks every change is loaded.
    EXPECT_EQ(obj->qwrGetVCCount(id), all.size()) << "value-change count";
    std::vector<uint64_t> xs = {from, to, to + 1, to + 100000};
    if (from > 0) xs.push_back(from - 1);
    qwrtest::AddTargetsAround(xs, all, rng);
    std::shuffle(xs.begin(), xs.end(), rng);
    qwrtest::CheckJumps(h, n, all, xs, qwrtest::JumpRules::In(from, to).counts(std::nullopt, std::nullopt));
    h->qwrFree();
}

enum class Road { List, Reload, SessionRange, NavDB, SessionsOnDemand, Window, TimeRange };
const char* RoadName(Road r) {
    switch (r) {
    case Road::List: return "listed vars";
    case Road::Reload: return "unload and reload";
    case Road::SessionRange: return "session range";
    case Road::NavDB: return "navigation database";
    case Road::SessionsOnDemand: return "sessions on demand";
    case Road::Window: return "view window";
    case Road::TimeRange: return "session range by time";
    }
    return "";
}

class SplitRound {
public:
    // The clock repeats draw from a generator of their own: the rest of a
    // seed's set is drawn as without them.
    explicit SplitRound(uint64_t seed) : seed_(seed), rng_(seed), rep_rng_(seed * 0x9E3779B97F4A7C15u + 1) {}

    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": 2." << int(minor_) << " order " << std::hex << order_ << std::dec << " method "
           << method_ << " shift " << shift_ << ", " << splits_ << " split files" << (merged_ ? " merged" : "") << ", "
           << vars_.size() << " vars";
        return os.str();
    }

    void make() {
        auto pick = [&](uint64_t n) { return rng_() % n; };
        static const uint32_t orders[] = {kHostOrder, kReversedOrder, kHalfSwapOrder};
        minor_ = static_cast<uint8_t>(pick(5));
        order_ = orders[pick(3)];
        method_ = static_cast<unsigned>(pick(6));
        static const uint64_t shifts[] = {0, 0, 5, (uint64_t{1} << 32) - 100};
        // (the whole-file road of files before 2.3 counts run times from 0)
        shift_ = minor_ < 3 ? 0 : shifts[pick(4)];
        splits_ = 1 + static_cast<unsigned>(pick(3));
        merged_ = pick(3) == 0;
        const bool old = minor_ < 3;
        // Times: from the shift on, the span [from, to).
        static const uint64_t bases[] = {0, 7, (uint64_t{1} << 32) - 200};
        from_ = shift_ + bases[pick(3)];
        to_ = from_ + 20 + pick(pick(4) == 0 ? 100000 : 400);
        // Each file's sessions cut the span at drawn times.
        std::vector<std::vector<std::pair<uint64_t, uint64_t>>> sessions(splits_ + 1);
        for (auto& s : sessions) {
            std::vector<uint64_t> cuts{from_, to_};
            const unsigned n = static_cast<unsigned>(pick(4));
            for (unsigned k = 0; k < n; ++k) cuts.push_back(from_ + 1 + pick(to_ - from_ - 1));
            std::sort(cuts.begin(), cuts.end());
            cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
            for (size_t k = 0; k + 1 < cuts.size(); ++k) s.emplace_back(cuts[k], cuts[k + 1]);
        }
        const unsigned nvars = 1 + static_cast<unsigned>(pick(8));
        for (unsigned i = 0; i < nvars; ++i) {
            SplitVar v;
            v.kind = static_cast<Kind>(pick(4));
            if (old && v.kind == Kind::Planes) v.kind = Kind::Bus;
            v.width = v.kind == Kind::Scalar ? 1 : v.kind == Kind::Real ? 64 : 2 + static_cast<uint32_t>(pick(pick(4) == 0 ? 70 : 10));
            v.file = static_cast<unsigned>(pick(splits_ + 1));
            vars_.push_back(v);
        }
        // Every split file holds a var.
        for (unsigned f = 1; f <= splits_; ++f)
            if (std::none_of(vars_.begin(), vars_.end(), [&](const SplitVar& v) { return v.file == f; })) {
                SplitVar v;
                v.file = f;
                vars_.push_back(v);
            }

        BlockOptions bo;
        bo.order = order_;
        bo.method = method_;
        bo.block_size = 0x4000;
        Header20 h = MakeHeader(bo);
        h.set_version(2, minor_);
        h.extend_close().set(hdr_xclose::number_of_vc_qwax, splits_).set(hdr_xclose::shifted_xtag, shift_);
        // Scalar runs may hold clock repeats, each as long as its session
        // allows.
        repeats_ = rep_rng_() % 2 == 0;
        if (repeats_) h.fixed().set(hdr_fixed::beta_bc1_clk, 1);
        TreeBuilder t;
        t.scope("top");
        for (size_t i = 0; i < vars_.size(); ++i) {
            Var r;
            r.name = "v" + std::to_string(i);
            r.idcode = i + 1;
            switch (vars_[i].kind) {
            case Kind::Scalar: r.type = kVarWire; break;
            case Kind::Real: r.type = kVarReal; r.bytes_per_bit = 3; break;
            default: r.type = kVarReg; r.lbit = static_cast<int32_t>(vars_[i].width - 1);
            }
            t.var(std::move(r));
        }
        t.up();
        File20 main(h);
        WriteTrees(main, {t.build()});
        VcFileOptions opts;
        opts.max_idcode = static_cast<uint32_t>(vars_.size());
        const unsigned inlineMax = old ? 0 : static_cast<unsigned>(pick(6));

        // The files' value changes, session by session.
        auto fill = [&](VcFileBuilder& b, unsigned f) {
            for (const auto& [s, c] : sessions[f]) {
                b.begin_session(s, c);
                for (size_t i = 0; i < vars_.size(); ++i) {
                    SplitVar& v = vars_[i];
                    if (v.file != f || pick(5) == 0) continue;
                    std::vector<VcChange> written;
                    const size_t first = v.changes.size();
                    uint64_t at = s;
                    const unsigned n = 1 + static_cast<unsigned>(pick(pick(3) == 0 ? 40 : 6));
                    for (unsigned k = 0; k < n; ++k) {
                        if (k > 0 || pick(2) == 0) at += pick(8) == 0 ? 0 : 1 + pick(std::max<uint64_t>(1, (c - s) / n));
                        if (at >= c) break;
                        auto [bytes, change] = Value(v, at, rng_, old);
                        v.changes.push_back(VCChange{at, bytes});
                        written.push_back(std::move(change));
                    }
                    if (written.empty()) continue;
                    if (repeats_ && v.kind == Kind::Scalar && written.size() >= 3 && rep_rng_() % 2 == 0)
                        AddRepeat(v, written, c);
                    VcSegment seg;
                    const size_t count = v.changes.size() - first;  // a repeat's too
                    seg.runs.push_back(RunOf(v, std::move(written), old));
                    if (count <= inlineMax) b.add_chain_node(static_cast<uint32_t>(i + 1), seg);
                    else b.add_node(static_cast<uint32_t>(i + 1), seg);
                }
                b.end_session();
            }
        };
        std::vector<std::pair<uint32_t, ChainLogEntry>> entries;
        const std::vector<Bytes> images = qwrtest::BuildSplitFiles(main.header(), opts, splits_, fill, entries);
        VcFileBuilder data(main, opts);
        fill(data, 0);
        for (const auto& [id, e] : entries) data.set_chain_log_entry(id, e);
        data.finish();
        // The file's range runs over every file's sessions.
        main.header().set_time_range(static_cast<uint32_t>((from_ - shift_) >> 32), static_cast<uint32_t>(from_ - shift_),
                                     static_cast<uint32_t>((to_ - shift_) >> 32), static_cast<uint32_t>(to_ - shift_));
        path_ = dir_.file("set.qwax");
        if (merged_) {
            main.header().extend_close().set(hdr_xclose::merged_file_off, main.end());
            Bytes image = main.build();
            AppendMergedRegion(image, images);
            qwrtest::WriteFile(path_, image);
        } else {
            main.write(path_);
            for (unsigned f = 1; f <= splits_; ++f) qwrtest::WriteFile(SplitVcFileName(path_, f), images[f - 1]);
        }
        sessions_ = 0;
        for (const auto& s : sessions) sessions_ = std::max<unsigned>(sessions_, static_cast<unsigned>(s.size()));
    }

    // A clock repeat after the run's last three changes (written): the
    // longest (up to 60) whose last change stays before the session's close,
    // or a few at one time when both intervals are 0.
    void AddRepeat(SplitVar& v, std::vector<VcChange>& written, uint64_t close) {
        const size_t k = v.changes.size();
        const uint64_t t3 = v.changes[k - 3].t, t2 = v.changes[k - 2].t, t1 = v.changes[k - 1].t;
        const uint64_t d1 = t2 - t3, d2 = t1 - t2;
        uint32_t n = 0;
        if (d1 == 0 && d2 == 0) {
            n = 1 + static_cast<uint32_t>(rep_rng_() % 5);
        } else {
            for (uint64_t at = t1; n < 60; ++n) {
                const uint64_t next = at + ((n + 1) % 2 ? d1 : d2);
                if (next >= close) break;
                at = next;
            }
        }
        if (n == 0) return;
        const std::vector<uint8_t> v2 = v.changes[k - 2].v, v1 = v.changes[k - 1].v;
        uint64_t at = t1;
        for (uint32_t i = 1; i <= n; ++i) {
            at += (i % 2) ? d1 : d2;
            v.changes.push_back(VCChange{at, (i % 2) ? v2 : v1});
        }
        written.push_back(RepeatRecord(n));
    }

    std::vector<Road> roads() const {
        if (minor_ < 3) return {Road::List, Road::Reload, Road::SessionsOnDemand, Road::Window};
        return {Road::List, Road::Reload, Road::SessionRange, Road::NavDB, Road::Window, Road::TimeRange};
    }

    // Opens the set and loads it by the road; then checks every var.
    void run(Road road) {
        SCOPED_TRACE(RoadName(road));
        qwrObject* obj = qwrObject::qwrOpen3(path_.data());
        ASSERT_NE(obj, nullptr);
        qwrtest::Closer<qwrObject> closer{obj};
        qwaxTag64 lo{}, hi{};
        ASSERT_EQ(obj->qwrGetMinQwaxTag64(&lo), 0);
        ASSERT_EQ(obj->qwrGetMaxQwaxTag64(&hi), 0);
        EXPECT_EQ(Time(qwaxXTag{lo.H, lo.L}), from_);
        EXPECT_EQ(Time(qwaxXTag{hi.H, hi.L}), to_);
        const int n = static_cast<int>(vars_.size());
        std::vector<int> ids;
        for (int i = 1; i <= n; ++i) ids.push_back(i);
        auto listAndLoad = [&] {
            for (int id : ids) ASSERT_EQ(obj->qwrAddToSignalList(id, nullptr, nullptr), 0);
            ASSERT_EQ(obj->qwrLoadSignals(), 0);
        };
        switch (road) {
        case Road::List: listAndLoad(); break;
        case Road::Reload:
            listAndLoad();
            for (int id : ids) (void)qwrtest::WalkChanges(obj, id, 4);
            ASSERT_EQ(obj->qwrUnloadSignals(), 0);
            listAndLoad();
            break;
        case Road::SessionRange:
            ASSERT_EQ(obj->qwrSetLoadSessionRange(1, sessions_), 0);
            listAndLoad();
            break;
        case Road::NavDB: {
            qwaxXTag zero{0, 0};
            ASSERT_EQ(obj->qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(0), 0, nullptr, zero), 0);
            break;
        }
        case Road::SessionsOnDemand: {
            // The sessions of this scheme are the main file's chain blocks:
            // it loads the main file's vars. One iterator jumps through the
            // span carrying the others.
            ids.clear();
            for (int i = 1; i <= n; ++i)
                if (vars_[i - 1].file == 0) ids.push_back(i);
            if (ids.empty()) return;
            ASSERT_EQ(obj->qwrEnableLoadOnDemand(), 0);
            std::vector<int> busy;  // vars with changes: a jump lands on them
            for (int id : ids)
                if (!vars_[id - 1].changes.empty()) busy.push_back(id);
            if (busy.empty()) return;
            const int stepped = busy[rng_() % busy.size()];
            std::vector<int> others;
            for (int id : ids)
                if (id != stepped) others.push_back(id);
            if (others.empty()) others.push_back(stepped);
            qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(stepped);
            ASSERT_NE(h, nullptr);
            // A jump into the middle loads the runs in force there; one to
            // the end the later runs, one to the start the earlier ones.
            qwaxXTag mid = Tag(from_ + (to_ - from_) / 2), end = Tag(to_), start = Tag(from_);
            const unsigned m = static_cast<unsigned>(others.size());
            (void)h->qwrGotoXTag(&mid, m, others.data());
            EXPECT_EQ(h->qwrGotoXTag(&end, m, others.data()), 0);
            (void)h->qwrGotoXTag(&start, m, others.data());  // refused before the var's first change
            h->qwrFree();
            break;
        }
        case Road::Window:
        case Road::TimeRange: {
            // A part of the span, each file mapping it onto its own sessions.
            const uint64_t a = from_ + rng_() % (to_ - from_), b = a + rng_() % (to_ - a + 1);
            qwaxXTag ta = Tag(a), tb = Tag(b);
            if (road == Road::Window) {
                ASSERT_EQ(obj->qwrSetViewWindow(&ta, &tb), 0);
            } else {
                ASSERT_EQ(obj->qwrSetLoadSessionRangeByTime(&ta, &tb), 0);
            }
            listAndLoad();
            if (::testing::Test::HasFatalFailure()) return;
            for (int i : ids) {
                SCOPED_TRACE("idcode " + std::to_string(i) + " in file " + std::to_string(vars_[i - 1].file) +
                             ", range " + std::to_string(a) + "-" + std::to_string(b));
                check_part(obj, i, vars_[i - 1].changes, a, b, road == Road::Window);
            }
            return;
        }
        }
        if (::testing::Test::HasFatalFailure()) return;
        for (int i : ids) {
            SCOPED_TRACE("idcode " + std::to_string(i) + " in file " + std::to_string(vars_[i - 1].file));
            CheckVar(obj, i, vars_[i - 1].changes, from_, to_, rng_);
        }
    }

    // Damages the written set as drawn from the seed: a split file missing
    // or cut short (in its header or after it), bytes of one file flipped
    // (the split header's fields, the blocks and lists behind them, or the
    // merge table), or a split header's counts and offsets made large.
    std::string damage() {
        auto pick = [&](uint64_t n) { return rng_() % n; };
        const unsigned f = 1 + static_cast<unsigned>(pick(splits_));
        const std::string split = SplitVcFileName(path_, f);
        if (merged_) {
            // The members lie behind the main file's own bytes.
            Bytes image = ReadBytes(path_);
            const size_t at = image.size() - 1 - pick(image.size() / 2);
            const unsigned kind = static_cast<unsigned>(pick(3));
            if (kind == 0) image.resize(at);
            else
                for (unsigned k = 0, n = 1 + static_cast<unsigned>(pick(8)); k < n; ++k)
                    image[image.size() - 1 - pick(image.size() / 2)] ^= static_cast<uint8_t>(1 + pick(255));
            qwrtest::WriteFile(path_, image);
            return kind == 0 ? "merged set cut at " + std::to_string(at) : "merged set's members flipped";
        }
        Bytes image = ReadBytes(split);
        switch (pick(5)) {
        case 0:
            std::remove(split.c_str());
            return "split file " + std::to_string(f) + " missing";
        case 1: {
            const size_t at = pick(4) == 0 ? pick(4096) : 4096 + pick(image.size() - 4096);
            image.resize(at);
            qwrtest::WriteFile(split, image);
            return "split file " + std::to_string(f) + " cut at " + std::to_string(at);
        }
        case 2: {
            for (unsigned k = 0, n = 1 + static_cast<unsigned>(pick(4)); k < n; ++k)
                image[1024 + pick(2140 - 1024)] ^= static_cast<uint8_t>(1 + pick(255));
            qwrtest::WriteFile(split, image);
            return "split file " + std::to_string(f) + " header flipped";
        }
        case 3: {
            for (unsigned k = 0, n = 1 + static_cast<unsigned>(pick(8)); k < n; ++k)
                image[4096 + pick(image.size() - 4096)] ^= static_cast<uint8_t>(1 + pick(255));
            qwrtest::WriteFile(split, image);
            return "split file " + std::to_string(f) + " body flipped";
        }
        default: {
            // One count or offset of the split header made large.
            static const size_t fields[] = {1024, 1032, 2088, 2092, 2096, 2100, 2104, 2108, 2112, 2128, 2132};
            const size_t at = fields[pick(std::size(fields))];
            const uint32_t big[] = {0xFFFFFFFFu, 0x80000000u, 0x10000u, static_cast<uint32_t>(image.size())};
            const uint32_t v = big[pick(4)];
            std::memcpy(image.data() + at, &v, 4);
            qwrtest::WriteFile(split, image);
            return "split file " + std::to_string(f) + " field at " + std::to_string(at) + " := " + std::to_string(v);
        }
        }
    }

    // Opens the (damaged) set and reads it by a road: each call fails or
    // answers, within bounds.
    void read_damaged(Road road) {
        SCOPED_TRACE(RoadName(road));
        qwrObject* obj = qwrObject::qwrOpen3(path_.data());
        if (obj == nullptr) return;
        qwrtest::Closer<qwrObject> closer{obj};
        const int n = static_cast<int>(vars_.size());
        switch (road) {
        case Road::SessionRange: (void)obj->qwrSetLoadSessionRange(1, sessions_); [[fallthrough]];
        case Road::List:
        case Road::Reload:
            for (int id = 1; id <= n; ++id) (void)obj->qwrAddToSignalList(id, nullptr, nullptr);
            (void)obj->qwrLoadSignals();
            break;
        case Road::NavDB: {
            qwaxXTag zero{0, 0};
            (void)obj->qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(0), 0, nullptr, zero);
            break;
        }
        case Road::SessionsOnDemand:
        case Road::Window:
        case Road::TimeRange: return;
        }
        for (int id = 1; id <= n; ++id) {
            const size_t cap = vars_[id - 1].changes.size() + 4;
            qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
            if (h == nullptr) continue;
            const unsigned bytes = h->qwrGetByteCount();
            if (bytes != 0) {
                (void)qwrtest::WalkOn(h, bytes, cap);
                if (h->qwrGotoTheLastVC() == 0)
                    for (size_t k = 0; k < cap && h->qwrGotoPrevVC() == 0; ++k) {
                    }
                qwaxXTag t = Tag(from_ + (to_ - from_) / 2);
                int g = 0;
                (void)h->qwrGotoXTag(&t, &g);
            }
            h->qwrFree();
            (void)obj->qwrGetVCCount(id);
        }
    }

private:
    // A load of a part [a, b]: under a view window the walks of the window
    // (vc_walk.h); under a session range a run of consecutive changes that
    // holds every change from the one in force at a to the last at or before b.
    void check_part(qwrObject* obj, int id, const std::vector<VCChange>& all, uint64_t a, uint64_t b, bool window) {
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
        ASSERT_NE(h, nullptr);
        struct Free {
            qwrVCIterOne* h;
            ~Free() { h->qwrFree(); }
        } done{h};
        const int64_t last = qwrtest::FloorIndex(all, b);
        if (last < 0) return;  // nothing at or before b: a part may hold a later run or none
        const unsigned n = h->qwrGetByteCount();
        ASSERT_EQ(n, all.front().v.size());
        if (window) {
            qwrtest::CheckWindowWalk(h, n, all, a, b);
            return;
        }
        const std::vector<VCChange> got = qwrtest::WalkOn(h, n, all.size() + 2);
        ASSERT_FALSE(got.empty());
        size_t at = 0;
        while (at < all.size() && !(all[at] == got.front())) ++at;
        ASSERT_LE(at + got.size(), all.size()) << got.front();
        EXPECT_EQ(got, std::vector<VCChange>(all.begin() + static_cast<std::ptrdiff_t>(at),
                                             all.begin() + static_cast<std::ptrdiff_t>(at + got.size())));
        const int64_t first = std::max<int64_t>(0, qwrtest::FloorIndex(all, a));
        EXPECT_LE(static_cast<int64_t>(at), first) << "the change in force at the range's start is missing";
        EXPECT_GE(static_cast<int64_t>(at + got.size()), last + 1) << "changes of the range are missing";
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    uint8_t minor_ = 3;
    uint32_t order_ = kHostOrder;
    unsigned method_ = 0;
    uint64_t shift_ = 0;
    unsigned splits_ = 1;
    bool merged_ = false;
    uint64_t from_ = 0, to_ = 0;
    unsigned sessions_ = 1;
    std::mt19937_64 rep_rng_;
    bool repeats_ = false;
    std::vector<SplitVar> vars_;
    std::string path_;
    qwrtest::TempDir dir_;
};

TEST(RandomSplit, EveryRoadLoadsWhatEachFileHolds) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_SPLIT_ROUNDS", 12);
    const uint64_t first = EnvNumber("QWR_RANDOM_SPLIT_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        SplitRound r(seed);
        r.make();
        SCOPED_TRACE(r.trace());
        for (Road road : r.roads()) {
            r.run(road);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(RandomSplit, DamagedSetsFailWithinBounds) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_SPLIT_DAMAGE_ROUNDS", 12);
    const uint64_t first = EnvNumber("QWR_RANDOM_SPLIT_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        SplitRound r(seed);
        r.make();
        const std::string what = r.damage();
        SCOPED_TRACE(r.trace() + ", " + what);
        qwrtest::CaptureStd quiet;  // the failures report themselves
        for (Road road : r.roads()) r.read_damaged(road);
    }
}

// ---- split files of a file being written ------------------------------------------------------

// A set written in steps: the main file and its split files share the
// writer's sessions; at each step every file holds the sessions published so
// far (the main file's tables and each split file's session list in
// companions); at the end the writer finishes every file. Scalars and n-byte
// buses only: the live file's tree list is empty.
class LiveSplitRound {
public:
    explicit LiveSplitRound(uint64_t seed) : seed_(seed), rng_(seed) {
        auto pick = [&](uint64_t n) { return rng_() % n; };
        minor_ = static_cast<uint8_t>(2 + pick(3));
        method_ = static_cast<unsigned>(pick(6));
        shift_ = minor_ < 3 || pick(2) == 0 ? 0 : (uint64_t{1} << 32) - 50;
        splits_ = 1 + static_cast<unsigned>(pick(2));
        const unsigned nvars = 1 + static_cast<unsigned>(pick(6));
        for (unsigned i = 0; i < nvars; ++i) {
            widths_.push_back(pick(3) == 0 ? 2 + static_cast<uint32_t>(pick(9)) : 1);
            files_.push_back(static_cast<unsigned>(pick(splits_ + 1)));
        }
        const unsigned sessions = 2 + static_cast<unsigned>(pick(4));
        uint64_t t = shift_ + pick(50);
        for (unsigned k = 0; k < sessions; ++k) {
            const uint64_t close = t + 1 + pick(200);
            spans_.emplace_back(t, close);
            changes_.emplace_back(nvars);
            for (unsigned i = 0; i < nvars; ++i) {
                if (pick(4) == 0) continue;
                uint64_t at = t + pick(close - t);
                for (unsigned n = 1 + static_cast<unsigned>(pick(8)); n > 0 && at < close; --n) {
                    std::vector<uint8_t> v(widths_[i]);
                    for (uint8_t& b : v) b = static_cast<uint8_t>(pick(6) < 4 ? pick(2) : 2 + pick(2));
                    changes_[k][i].push_back(VCChange{at, v});
                    at += pick(4) == 0 ? 0 : 1 + pick(30);
                }
            }
            t = close;
        }
        // Published session counts, growing (a step may publish nothing).
        for (unsigned published = 1; published < sessions;) {
            steps_.push_back(published);
            published += static_cast<unsigned>(pick(3));
        }
    }

    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": 2." << int(minor_) << " method " << method_ << " shift " << shift_ << ", "
           << splits_ << " split files, " << widths_.size() << " vars, " << spans_.size() << " sessions";
        return os.str();
    }

    // Writes the set with the first `sessions` sessions, live or finished.
    void write(const std::string& path, unsigned sessions, bool live, bool first) const {
        BlockOptions bo;
        bo.method = method_;
        bo.block_size = 0x4000;
        Header20 h = MakeHeader(bo);
        h.set_version(2, minor_);
        h.set_live(live ? 2 : 0, true);
        h.extend_close().set(hdr_xclose::number_of_vc_qwax, splits_).set(hdr_xclose::shifted_xtag, shift_);
        VcFileOptions opts;
        opts.max_idcode = static_cast<uint32_t>(widths_.size());
        auto fill = [&](VcFileBuilder& b, unsigned f) {
            for (unsigned k = 0; k < sessions; ++k) {
                b.begin_session(spans_[k].first, spans_[k].second);
                for (size_t i = 0; i < widths_.size(); ++i) {
                    if (files_[i] != f || changes_[k][i].empty()) continue;
                    std::vector<VcChange> run;
                    for (const VCChange& c : changes_[k][i])
                        run.push_back(widths_[i] > 1 ? BusValue(c.t, Bytes(c.v.begin(), c.v.end())) : Scalar(c.t, c.v[0]));
                    VcSegment seg;
                    seg.runs.push_back(widths_[i] > 1 ? BusRun(kPatBus, widths_[i], std::move(run))
                                                      : ScalarRun(std::move(run)));
                    b.add_node(static_cast<uint32_t>(i + 1), seg);
                }
                b.end_session();
            }
        };
        File20 main(h);
        std::vector<std::pair<uint32_t, ChainLogEntry>> entries;
        for (unsigned f = 1; f <= splits_; ++f) {
            File20 scratch(h);
            VcFileBuilder b(scratch, opts);
            fill(b, f);
            b.finish();
            Bytes list;
            const Bytes image = live ? EncodeLiveSplitVcFile(h, scratch, b, list) : EncodeSplitVcFile(h, scratch, b);
            for (const auto& e : SplitChainLogEntries(b, static_cast<uint8_t>(f))) entries.push_back(e);
            const std::string split = SplitVcFileName(path, f);
            if (first) {
                WriteBytes(split, image);
                WriteCompanion(split, kChainSuffix, h, Bytes{});
                qwrtest::WriteFile(SplitVcLockFileName(path, f), "");
            } else {
                Over(split, image);
            }
            if (live) WriteBytes(CompanionFileName(split, kSListSuffix), list);
        }
        opts.live = live;
        VcFileBuilder data(main, opts);
        fill(data, 0);
        for (const auto& [id, e] : entries) data.set_chain_log_entry(id, e);
        data.finish();
        if (first) WriteBytes(path, main.build());
        else Over(path, main.build());
        if (live) data.write_companions(path);
        if (live && first) opentest::WriteEmptyLiveTrees(path, main.header());
        if (first) WriteLockFile(path);
    }

    void check(qwrObject* obj, unsigned sessions) {
        SCOPED_TRACE(std::to_string(sessions) + " sessions");
        for (int id = 1; id <= static_cast<int>(widths_.size()); ++id)
            ASSERT_EQ(obj->qwrAddToSignalList(id, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        const uint64_t from = spans_.front().first, to = spans_[sessions - 1].second;
        qwaxTag64 lo{}, hi{};
        ASSERT_EQ(obj->qwrGetMinQwaxTag64(&lo), 0);
        ASSERT_EQ(obj->qwrGetMaxQwaxTag64(&hi), 0);
        EXPECT_EQ(Time(qwaxXTag{lo.H, lo.L}), from);
        EXPECT_EQ(Time(qwaxXTag{hi.H, hi.L}), to);
        for (size_t i = 0; i < widths_.size(); ++i) {
            SCOPED_TRACE("idcode " + std::to_string(i + 1) + " in file " + std::to_string(files_[i]));
            std::vector<VCChange> all;
            for (unsigned k = 0; k < sessions; ++k) all.insert(all.end(), changes_[k][i].begin(), changes_[k][i].end());
            CheckVar(obj, static_cast<int>(i + 1), all, from, to, rng_);
        }
    }

    void run(const qwrtest::TempDir& dir) {
        std::string path = dir.file("live" + std::to_string(seed_) + ".qwax");
        write(path, steps_.front(), true, true);
        qwrObject* obj = qwrObject::qwrOpen3(path.data());
        ASSERT_NE(obj, nullptr);
        {
            qwrtest::Closer<qwrObject> closer{obj};
            check(obj, steps_.front());
            for (size_t k = 1; k < steps_.size(); ++k) {
                write(path, steps_[k], true, false);
                char finished = 9;
                EXPECT_EQ(obj->qwrSync(finished), steps_[k] > steps_[k - 1] ? 0 : -1);
                EXPECT_EQ(finished, 0);
                if (rng_() % 3 == 0) {
                    ASSERT_EQ(obj->qwrUnloadSignals(), 0);
                }
                check(obj, steps_[k]);
                if (::testing::Test::HasFatalFailure()) return;
            }
            const unsigned all = static_cast<unsigned>(spans_.size());
            write(path, all, false, false);
            char finished = 9;
            EXPECT_EQ(obj->qwrSync(finished), 0);
            EXPECT_EQ(finished, 1);
            check(obj, all);
        }
        qwrObject::DestroyTaskCenterObj();
        obj = qwrObject::qwrOpen3(path.data());
        ASSERT_NE(obj, nullptr);
        qwrtest::Closer<qwrObject> closer{obj};
        check(obj, static_cast<unsigned>(spans_.size()));
    }

private:
    // Bytes written over the start of a file that grows.
    static void Over(const std::string& path, const Bytes& bytes) { opentest::WriteOver(path, bytes); }

    uint64_t seed_;
    std::mt19937_64 rng_;
    uint8_t minor_ = 3;
    unsigned method_ = 0;
    uint64_t shift_ = 0;
    unsigned splits_ = 1;
    std::vector<uint32_t> widths_;
    std::vector<unsigned> files_;
    std::vector<std::pair<uint64_t, uint64_t>> spans_;
    std::vector<std::vector<std::vector<VCChange>>> changes_;  // per session, per var
    std::vector<unsigned> steps_;
};

TEST(RandomSplit, SplitFilesGrowWithTheFileBeingWritten) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_SPLIT_LIVE_ROUNDS", 8);
    const uint64_t first = EnvNumber("QWR_RANDOM_SPLIT_SEED", 1);
    qwrtest::TempDir dir;
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        LiveSplitRound r(seed);
        SCOPED_TRACE(r.trace());
        r.run(dir);
        qwrObject::DestroyTaskCenterObj();
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
