// Random dumps against the count, presence and header queries. Each round
// makes a small dump from a seed, writes it with qwaxgen in a format
// version, byte order, compression method and session cut drawn from the
// seed, with the value-change count table absent, in words or packed, and
// compares with a plain model of the dump: the count table (one by one and
// as lists), the largest count and the one-bit and n-bit totals; the counts
// over the navigation database per var, inside random time ranges and
// without the nodes holding X or Z, on demand or for one var alone, before
// and after a load; the counts of loaded value changes and the loaded
// changes inside a time range; whether a var has value changes in the file
// and holds X inside a time range; the var records by idcode; the time range
// and header facts; and the figures of the statistics report.
//
// QWR_RANDOM_QUERIES_ROUNDS raises the number of rounds, QWR_RANDOM_QUERIES_SEED
// moves the first seed (a failure names its seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "file/qwrVar.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using qwrtest::Closer, qwrtest::EnvNumber, qwrtest::Tag, qwrtest::Time;

// One node of a var: its changes within one session.
struct NodeModel {
    uint64_t start = 0, close = 0;
    unsigned count = 0;
    bool got_x = false, got_z = false;
};

// One var of the dump: its changes (time, holds an X bit) and nodes.
struct VarModel {
    bool one_bit = false;
    std::vector<std::pair<uint64_t, bool>> changes;
    std::vector<NodeModel> nodes;
};

// A value is X when one of its bits is x (a real never is).
bool HasBit(const qwaxgen::VcdSignal& s, const qwaxgen::VcdChange& c, char bit) {
    if (s.real) return false;
    return qwaxgen::VcdBits(c.bits, s.width).find(bit) != std::string::npos;
}

class Round {
public:
    explicit Round(uint64_t seed) : seed_(seed), rng_(seed) {
        const std::string text = qwrtest::RandomDumpText(rng_);
        std::string err;
        parsed_ = qwaxgen::ParseVcd(text, dump_, err);
        EXPECT_TRUE(parsed_) << err << "\n" << text;
        form_ = qwrtest::DumpForm::Draw(rng_, 40);
        counts_ = static_cast<qwaxgen::VcCountForm>(rng_() % 3);
        groups_ = rng_() % 2 == 0 ? 0 : 1 + rng_() % 3;
    }
    bool parsed() const { return parsed_; }
    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": " << form_ << " count table " << int(counts_) << " groups " << groups_;
        return os.str();
    }
    bool nav() const { return !form_.old(); }

    void write() {
        qwaxgen::FromVcdOptions o = form_.options();
        o.vc_counts = counts_;
        o.vc_count_groups_per_block = groups_;
        o.vc_totals = true;
        conv_ = std::make_unique<qwaxgen::VcdConversion>(qwaxgen::ConvertVcd(dump_, o));
        path_ = dir_.file("round.qwax");
        conv_->file.write(path_);
        std::tie(fmin_, fmax_) = qwrtest::ConvertedSpan(*conv_, dump_);
        // The model: the changes of each var and its nodes, one per session
        // in which it changes, from its first to its last change there.
        for (const qwaxgen::VcdSignal& s : dump_.signals) {
            VarModel m;
            m.one_bit = s.width == 1 && !s.real;
            for (const qwaxgen::VcdChange& c : s.changes) m.changes.emplace_back(c.time, HasBit(s, c, 'x'));
            const auto& sessions = conv_->session_times;
            for (size_t k = 0; k < sessions.size(); ++k) {
                // A session holds the changes up to the next one's start.
                const uint64_t start = sessions[k].first;
                const bool last = k + 1 == sessions.size();
                NodeModel n;
                for (const qwaxgen::VcdChange& c : s.changes) {
                    if (c.time < start || (!last && c.time >= sessions[k + 1].first)) continue;
                    if (n.count == 0) n.start = c.time;
                    n.close = c.time;
                    ++n.count;
                    n.got_x = n.got_x || HasBit(s, c, 'x');
                    n.got_z = n.got_z || HasBit(s, c, 'z');
                }
                if (n.count > 0) m.nodes.push_back(n);
            }
            vars_.push_back(std::move(m));
        }
    }

    qwrRealObject* open() { return static_cast<qwrRealObject*>(qwrObject::qwrOpen3(path_.data())); }
    int vars() const { return static_cast<int>(vars_.size()); }
    const VarModel& var(int id) const { return vars_[static_cast<size_t>(id - 1)]; }
    uint64_t fmin() const { return fmin_; }
    uint64_t fmax() const { return fmax_; }
    qwaxgen::VcCountForm counts() const { return counts_; }
    const qwaxgen::VcdConversion& conv() const { return *conv_; }
    const std::string& path() const { return path_; }
    std::mt19937_64& rng() { return rng_; }

    // A time range around the file's: each end before, inside or after it.
    std::pair<uint64_t, uint64_t> range() {
        const uint64_t lo = fmin_ > 5 ? fmin_ - 5 : 0, span = fmax_ - lo + 10;
        uint64_t b = lo + rng_() % span, e = lo + rng_() % span;
        if (rng_() % 4 == 0) {  // an end on a change of some var
            const VarModel& m = vars_[rng_() % vars_.size()];
            if (!m.changes.empty()) b = m.changes[rng_() % m.changes.size()].first;
        }
        if (b > e && rng_() % 4 != 0) std::swap(b, e);
        return {b, e};
    }

    qwaxRC load(qwrObject* obj) {
        for (int i = 1; i <= vars(); ++i)
            if (obj->qwrAddToSignalList(i, nullptr, nullptr) != 0) return -100;
        return obj->qwrLoadSignals();
    }

private:
    uint64_t seed_;
    std::mt19937_64 rng_;
    qwaxgen::VcdDump dump_;
    bool parsed_ = false;
    qwrtest::DumpForm form_;
    qwaxgen::VcCountForm counts_ = qwaxgen::VcCountForm::None;
    size_t groups_ = 0;
    qwrtest::TempDir dir_;
    std::unique_ptr<qwaxgen::VcdConversion> conv_;
    std::string path_;
    uint64_t fmin_ = 0, fmax_ = 0;
    std::vector<VarModel> vars_;
};

// The value changes of the nodes that lie wholly in [b, e] (an end not
// given is open), without the nodes holding X or Z when asked.
unsigned NodeCount(const VarModel& m, const uint64_t* b, const uint64_t* e, bool skip_xz) {
    unsigned n = 0;
    for (const NodeModel& k : m.nodes) {
        if (skip_xz && (k.got_x || k.got_z)) continue;
        if ((b != nullptr && k.start < *b) || (e != nullptr && k.close > *e)) continue;
        n += k.count;
    }
    return n;
}

// Whether the var holds X from x to y: the value in force at x (the last
// change at or before it; the last at the first change's time when x lies
// before that) or a change after it up to y. Nothing lies past the file's end.
bool WalkHasX(const VarModel& m, uint64_t x, uint64_t y, uint64_t fmax) {
    if (x > fmax || m.changes.empty()) return false;
    const uint64_t from = std::max(x, m.changes.front().first);
    size_t at = 0;
    for (size_t k = 0; k < m.changes.size() && m.changes[k].first <= from; ++k) at = k;
    for (size_t k = static_cast<size_t>(at); k < m.changes.size() && m.changes[k].first <= y; ++k)
        if (m.changes[k].second) return true;
    return false;
}

// The X answer over [b, e]: a node marked X wholly inside decides; one
// across an end (or covering the range) sends the question to the values
// over the part of the range it shares; older files walk the values.
bool HasX(const VarModel& m, uint64_t b, uint64_t e, bool nav, uint64_t fmax) {
    auto walk = [&](uint64_t x, uint64_t y) { return WalkHasX(m, x, y, fmax); };
    if (!nav) return walk(b, e);
    bool covering = false, left = false, right = false;
    uint64_t left_close = 0, right_start = 0;
    for (const NodeModel& k : m.nodes) {
        if (!k.got_x || k.close < b || k.start > e) continue;
        if (k.start < b && k.close > e) {
            covering = true;
        } else if (k.start < b && k.close > b) {
            left = true;
            left_close = k.close;
        } else if (k.start < e && k.close > e) {
            right = true;
            right_start = k.start;
        } else {
            return true;
        }
    }
    if (covering) return walk(b, e);
    if (left) return walk(b, left_close);
    if (right) return walk(right_start, e);
    return false;
}

// Loaded value changes in [b, e]: a node of changes that reaches into it.
bool LoadedInRange(const VarModel& m, uint64_t b, uint64_t e) {
    if (b > e) return false;
    for (const NodeModel& k : m.nodes)
        if (k.close >= b && k.start <= e && k.count > 0) return true;
    return false;
}

// The count table, its lists and the totals of the header.
void CheckCountTable(Round& r, qwrRealObject* obj) {
    const int n = r.vars();
    const bool has = r.counts() != qwaxgen::VcCountForm::None;
    EXPECT_EQ(obj->qwrIsFileRecordVCCount(), has ? 1 : 0);
    uint64_t bc1 = 0, bcn = 0, most = 0;
    for (int i = 1; i <= n; ++i) {
        (r.var(i).one_bit ? bc1 : bcn) += r.var(i).changes.size();
        most = std::max<uint64_t>(most, r.var(i).changes.size());
    }
    uint64_t got = 99;
    EXPECT_EQ(obj->qwrGetTotalBC1VCCount(got), 0);
    EXPECT_EQ(got, bc1);
    EXPECT_EQ(obj->qwrGetTotalBCNVCCount(got), 0);
    EXPECT_EQ(got, bcn);
    if (!has) {
        qwrtest::CaptureStd quiet;
        EXPECT_NE(obj->qwrLoadVCCount(), 0);
        EXPECT_NE(obj->qwrGetVCCountFromFileHeader(1, got), 0);
        return;
    }
    ASSERT_EQ(obj->qwrLoadVCCount(), 0);
    EXPECT_EQ(obj->qwrGetMaxVCCount(got), 0);
    EXPECT_EQ(got, most);
    for (int i = 0; i <= n; ++i) {
        got = 99;
        ASSERT_EQ(obj->qwrGetVCCountFromFileHeader(i, got), 0) << i;
        EXPECT_EQ(got, i == 0 ? 0 : r.var(i).changes.size()) << i;
    }
    got = 99;
    EXPECT_EQ(obj->qwrGetVCCountFromFileHeader(n + 1, got), -1);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(obj->qwrGetVCCountFromFileHeader(-1, got), -1);
    for (int k = 0; k < 4; ++k) {
        const int a = static_cast<int>(r.rng()() % static_cast<uint64_t>(n + 1));
        const int b = a + static_cast<int>(r.rng()() % static_cast<uint64_t>(n + 1 - a));
        std::vector<uint64_t> list(static_cast<size_t>(n + 2), 77);
        ASSERT_EQ(obj->qwrGetVCCountListFromFileHeader(a, b, list.data()), 0) << a << ".." << b;
        for (int i = a; i <= b; ++i) EXPECT_EQ(list[static_cast<size_t>(i - a)], i == 0 ? 0 : r.var(i).changes.size());
        EXPECT_EQ(list[static_cast<size_t>(b - a + 1)], 77u) << "written past the range";
    }
    std::vector<uint64_t> list(2, 77);
    EXPECT_EQ(obj->qwrGetVCCountListFromFileHeader(1, n + 1, list.data()), -1);
    EXPECT_EQ(obj->qwrUnloadVCCount(), 0);
    // Loaded again after an unload.
    ASSERT_EQ(obj->qwrLoadVCCount(), 0);
    ASSERT_EQ(obj->qwrGetVCCountFromFileHeader(n, got), 0);
    EXPECT_EQ(got, r.var(n).changes.size());
}

// The counts over the navigation database: whole, inside random ranges and
// without the X and Z nodes.
void CheckNavCounts(Round& r, qwrRealObject* obj, char single) {
    for (int i = 1; i <= r.vars(); ++i) {
        SCOPED_TRACE("idcode " + std::to_string(i));
        const VarModel& m = r.var(i);
        unsigned n = 99;
        if (!r.nav()) {
            EXPECT_EQ(obj->qwrGetVarVCCountByNavDB(i, n), -1);
            continue;
        }
        ASSERT_EQ(obj->qwrGetVarVCCountByNavDB(i, n, nullptr, nullptr, single, 0, 0), 0);
        EXPECT_EQ(n, m.changes.size());
        ASSERT_EQ(obj->qwrGetVarVCCountByNavDB(i, n, nullptr, nullptr, single, 1, 0), 0);
        EXPECT_EQ(n, NodeCount(m, nullptr, nullptr, true));
        for (int k = 0; k < 3; ++k) {
            const auto [b, e] = r.range();
            const int ends = static_cast<int>(r.rng()() % 3);  // both, only begin, only end
            const bool skip = r.rng()() % 2 == 0;
            qwaxXTag tb = Tag(b), te = Tag(e);
            const uint64_t* pb = ends != 2 ? &b : nullptr;
            const uint64_t* pe = ends != 1 ? &e : nullptr;
            SCOPED_TRACE(std::to_string(b) + ".." + std::to_string(e) + " ends " + std::to_string(ends));
            n = 99;
            ASSERT_EQ(obj->qwrGetVarVCCountByNavDB(i, n, pb ? &tb : nullptr, pe ? &te : nullptr, single, skip, 0), 0);
            EXPECT_EQ(n, NodeCount(m, pb, pe, skip));
        }
    }
}

void CheckVarsAndPresence(Round& r, qwrRealObject* obj, bool loaded) {
    for (int i = 1; i <= r.vars(); ++i) {
        SCOPED_TRACE("idcode " + std::to_string(i));
        qwrVar* v = obj->GetVarPtrByVarIdcode(i);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(obj->GetVarIdcodeByVarPtr(v), i);
        EXPECT_EQ(obj->qwrDoesVarHaveVCOnDisk(i), r.var(i).changes.empty() ? 0 : 1);
        // The count over the navigation database, once it is read.
        if (loaded && r.nav()) {
            EXPECT_EQ(obj->DumpVarVCCount(i, v), r.var(i).changes.size());
        }
    }
    EXPECT_EQ(obj->GetVarPtrByVarIdcode(-1), nullptr);
    EXPECT_EQ(obj->qwrDoesVarHaveVCOnDisk(-1), 0);
    EXPECT_EQ(obj->qwrDoesVarHaveVCOnDisk(r.vars() + 1), 0);
}

void CheckHasX(Round& r, qwrRealObject* obj) {
    for (int i = 1; i <= r.vars(); ++i) {
        SCOPED_TRACE("idcode " + std::to_string(i));
        for (int k = 0; k < 3; ++k) {
            auto [b, e] = r.range();
            if (b > e) std::swap(b, e);
            SCOPED_TRACE(std::to_string(b) + ".." + std::to_string(e));
            qwaxXTag tb = Tag(b), te = Tag(e);
            qwrtest::CaptureStd quiet;
            const char got = obj->qwrIsVarHasXWithinTimeRange(i, &tb, &te);
            quiet.Stop();
            EXPECT_EQ(got, HasX(r.var(i), b, e, r.nav(), r.fmax()) ? 1 : 0);
        }
    }
}

// After a load of every var: the loaded counts and the loaded changes in
// time ranges.
void CheckLoaded(Round& r, qwrRealObject* obj) {
    for (int i = 1; i <= r.vars(); ++i) {
        SCOPED_TRACE("idcode " + std::to_string(i));
        const VarModel& m = r.var(i);
        EXPECT_EQ(obj->qwrGetVCCount(i), m.changes.size());
        if (!r.nav()) continue;
        qwrVar* v = obj->GetVarPtrByVarIdcode(i);
        ASSERT_NE(v, nullptr);
        for (int k = 0; k < 4; ++k) {
            const auto [b, e] = r.range();
            SCOPED_TRACE(std::to_string(b) + ".." + std::to_string(e));
            qwaxXTag tb = Tag(b), te = Tag(e);
            EXPECT_EQ(obj->qwrHasLoadedRegularVCInTimeRange(v, &tb, &te), LoadedInRange(m, b, e) ? 1 : 0);
        }
    }
}

void CheckHeaderFacts(Round& r, qwrRealObject* obj) {
    qwaxTag64 t{7, 7};
    ASSERT_EQ(obj->qwrGetMinQwaxTag64(&t), 0);
    EXPECT_EQ((uint64_t{t.H} << 32) | t.L, r.fmin());
    ASSERT_EQ(obj->qwrGetMaxQwaxTag64(&t), 0);
    EXPECT_EQ((uint64_t{t.H} << 32) | t.L, r.fmax());
    ASSERT_EQ(obj->qwrGetMinQwaxTag64FromFile(&t), 0);
    EXPECT_EQ((uint64_t{t.H} << 32) | t.L, r.fmin());
    ASSERT_EQ(obj->qwrGetMaxQwaxTag64FromFile(&t), 0);
    EXPECT_EQ((uint64_t{t.H} << 32) | t.L, r.fmax());
    EXPECT_EQ(obj->qwrGetMaxVarIdcode(), r.vars());
    EXPECT_EQ(obj->qwrGetTreeCount(), 1u);
    EXPECT_EQ(obj->qwrGetSessionCount(), r.conv().sessions.size());
    uint32_t vc_blocks = 0, chain_blocks = 0;
    for (const qwaxgen::SessionRecord& s : r.conv().sessions) {
        vc_blocks += static_cast<uint32_t>(s.vc_blocks.size());
        chain_blocks += static_cast<uint32_t>(s.chain_blocks.size());
    }
    EXPECT_EQ(obj->qwrGetVCBlkCount(), vc_blocks);
    EXPECT_EQ(obj->qwrGetVCChainBlkCount(), chain_blocks);
}

// The number on the report line that begins with label, -1 when none.
long long ReportNumber(const std::string& text, const std::string& label) {
    const size_t at = text.find("\n" + label);
    if (at == std::string::npos) return -1;
    long long v = -1;
    std::sscanf(text.c_str() + at + 1 + label.size(), " : %lld", &v);
    return v;
}

// The figures of the report that the writer's model gives.
void CheckStatistics(Round& r, qwrRealObject* obj) {
    uint64_t vc_cmp = 0, chain_cmp = 0, bc1 = 0, bcn = 0;
    for (const qwaxgen::SessionRecord& s : r.conv().sessions) {
        for (const qwaxgen::BlockLayout& b : s.vc_blocks) vc_cmp += b.length;
        for (const qwaxgen::BlockLayout& b : s.chain_blocks) chain_cmp += b.length;
    }
    for (int i = 1; i <= r.vars(); ++i) (r.var(i).one_bit ? bc1 : bcn) += r.var(i).changes.size();
    struct stat st {};
    ASSERT_EQ(stat(r.path().c_str(), &st), 0);
    for (char detail : {0, 1}) {
        SCOPED_TRACE(detail ? "detail" : "summary");
        qwrtest::CaptureStd cap;
        const qwaxRC rc = obj->DumpStatistics(detail);
        cap.Stop();
        ASSERT_EQ(rc, 0) << cap.err();
        const std::string& e = cap.err();
        EXPECT_EQ(ReportNumber(e, "session count      "), static_cast<long long>(r.conv().sessions.size()));
        EXPECT_EQ(ReportNumber(e, "max var idcode     "), r.vars());
        EXPECT_EQ(ReportNumber(e, "bc1 vc creation cnt"), static_cast<long long>(bc1));
        EXPECT_EQ(ReportNumber(e, "bcn vc creation cnt"), static_cast<long long>(bcn));
        EXPECT_EQ(ReportNumber(e, "file size          "), static_cast<long long>(st.st_size));
        EXPECT_EQ(ReportNumber(e, detail ? "total vc size          " : "total vc cmpr          "),
                  static_cast<long long>(vc_cmp));
        EXPECT_EQ(ReportNumber(e, detail ? "total vc chain size    " : "total vc chain cmpr    "),
                  static_cast<long long>(chain_cmp));
        EXPECT_EQ(ReportNumber(e, detail ? "analog vc size         " : "analog vc cmpr         "), 0);
        char ratio[64];
        std::snprintf(ratio, sizeof ratio, "vc#/var#           : %2.2f\n",
                      static_cast<float>(static_cast<uint32_t>(bc1 + bcn)) / static_cast<float>(r.vars()));
        EXPECT_NE(e.find(ratio), std::string::npos) << ratio << e;
    }
}

TEST(RandomQueries, CountsPresenceAndFactsFollowTheDump) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_QUERIES_ROUNDS", 20);
    const uint64_t first = EnvNumber("QWR_RANDOM_QUERIES_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round r(seed);
        if (!r.parsed()) continue;
        SCOPED_TRACE(r.trace());
        r.write();
        {
            SCOPED_TRACE("before a load");
            Closer<qwrRealObject> c{r.open()};
            ASSERT_NE(c.obj, nullptr);
            ASSERT_NO_FATAL_FAILURE(CheckHeaderFacts(r, c.obj));
            ASSERT_NO_FATAL_FAILURE(CheckCountTable(r, c.obj));
            for (int i = 1; i <= r.vars(); ++i) EXPECT_EQ(c.obj->qwrGetVCCount(i), 0u);
            ASSERT_NO_FATAL_FAILURE(CheckNavCounts(r, c.obj, static_cast<char>(r.rng()() % 2)));
            ASSERT_NO_FATAL_FAILURE(CheckVarsAndPresence(r, c.obj, false));
            ASSERT_NO_FATAL_FAILURE(CheckHasX(r, c.obj));
            SCOPED_TRACE("after a load");
            ASSERT_EQ(r.load(c.obj), 0);
            ASSERT_NO_FATAL_FAILURE(CheckLoaded(r, c.obj));
            ASSERT_NO_FATAL_FAILURE(CheckNavCounts(r, c.obj, 0));
            ASSERT_NO_FATAL_FAILURE(CheckVarsAndPresence(r, c.obj, true));
            ASSERT_NO_FATAL_FAILURE(CheckCountTable(r, c.obj));
            ASSERT_NO_FATAL_FAILURE(CheckLoaded(r, c.obj));
            SCOPED_TRACE("after an unload");
            ASSERT_EQ(c.obj->qwrUnloadSignals(), 0);
            for (int i = 1; i <= r.vars(); ++i) {
                EXPECT_EQ(c.obj->qwrGetVCCount(i), 0u) << i;
                qwaxXTag b = Tag(r.fmin()), e = Tag(r.fmax());
                if (qwrVar* v = c.obj->GetVarPtrByVarIdcode(i)) {
                    EXPECT_EQ(c.obj->qwrHasLoadedRegularVCInTimeRange(v, &b, &e), 0) << i;
                }
            }
            ASSERT_NO_FATAL_FAILURE(CheckNavCounts(r, c.obj, 0));
            ASSERT_NO_FATAL_FAILURE(CheckVarsAndPresence(r, c.obj, false));
            SCOPED_TRACE("loaded again");
            ASSERT_EQ(r.load(c.obj), 0);
            ASSERT_NO_FATAL_FAILURE(CheckLoaded(r, c.obj));
        }
        {
            SCOPED_TRACE("statistics");
            Closer<qwrRealObject> c{r.open()};
            ASSERT_NE(c.obj, nullptr);
            ASSERT_NO_FATAL_FAILURE(CheckStatistics(r, c.obj));
        }
    }
}

}  // namespace

// ---- damaged count tables ------------------------------------------------------------------

// Every query of a var over a damaged file, and the statistics: each answers
// or fails, none crashes or reads past what it holds.
void Survey(qwrRealObject* obj, int vars, std::mt19937_64& rng) {
    qwrtest::CaptureStd quiet;
    qwaxTag64 t{0, 0};
    obj->qwrGetMinQwaxTag64(&t);
    const uint64_t lo = (uint64_t{t.H} << 32) | t.L;
    obj->qwrGetMaxQwaxTag64(&t);
    const uint64_t hi = std::max(lo, (uint64_t{t.H} << 32) | t.L);
    obj->DumpStatistics(static_cast<char>(rng() % 2));
    uint64_t c64 = 0;
    obj->qwrGetMaxVCCount(c64);
    for (int i = 0; i <= vars + 1; ++i) {
        unsigned n = 0;
        qwaxXTag b = Tag(lo + rng() % (hi - lo + 1)), e = Tag(lo + rng() % (hi - lo + 1));
        obj->qwrGetVarVCCountByNavDB(i, n, &b, &e, static_cast<char>(rng() % 2), static_cast<char>(rng() % 2), 0);
        obj->qwrDoesVarHaveVCOnDisk(i);
        obj->qwrIsVarHasXWithinTimeRange(i, &b, &e);
        obj->qwrAddToSignalList(i, nullptr, nullptr);
    }
    obj->qwrLoadSignals();
    for (int i = 0; i <= vars + 1; ++i) {
        obj->qwrGetVCCount(i);
        if (qwrVar* v = obj->GetVarPtrByVarIdcode(i)) {
            obj->DumpVarVCCount(i, v);
            qwaxXTag b = Tag(lo), e = Tag(hi);
            obj->qwrHasLoadedRegularVCInTimeRange(v, &b, &e);
        }
    }
    obj->qwrUnloadSignals();
}

// The bytes of the written file with the damage applied.
struct Damage {
    const char* what;
    // Called twice: with no bytes (to change header fields), then with the
    // built file's bytes; at is the table's offset as written.
    std::function<void(qwaxgen::File20&, std::vector<uint8_t>&, uint64_t at, std::mt19937_64&)> apply;
    bool must_fail;  // the table cannot be loaded (every count form)
};

// Count tables whose offset lies past the data or is cut by the file's end,
// whose bytes are flipped, or whose var count the header raises: the load
// fails, or answers every idcode of the header's range without reading past
// what it holds; nothing crashes.
TEST(RandomQueries, DamagedCountTablesFailOrAnswer) {
    using qwaxgen::hdr_close::vc_count_uoff;
    const Damage damages[] = {
        {"offset past the data",
         [](qwaxgen::File20& f, std::vector<uint8_t>& bytes, uint64_t, std::mt19937_64& rng) {
             if (bytes.empty()) f.header().close().set(vc_count_uoff, (uint64_t{1} << 32) + rng() % 1000);
         },
         true},
        {"table cut by the file's end",
         [](qwaxgen::File20&, std::vector<uint8_t>& bytes, uint64_t at, std::mt19937_64& rng) {
             // Keep the table's first bytes only: the file ends inside it.
             if (!bytes.empty()) bytes.resize(std::min<uint64_t>(bytes.size(), at + rng() % 8));
         },
         true},
        {"flipped bytes in the table",
         [](qwaxgen::File20&, std::vector<uint8_t>& bytes, uint64_t at, std::mt19937_64& rng) {
             if (at >= bytes.size()) return;
             const uint64_t span = std::min<uint64_t>(bytes.size() - at, 48);
             for (int k = 0; k < 1 + static_cast<int>(rng() % 6); ++k)
                 bytes[at + rng() % span] ^= static_cast<uint8_t>(1 + rng() % 255);
         },
         false},
        {"flipped bytes anywhere past the header",
         [](qwaxgen::File20&, std::vector<uint8_t>& bytes, uint64_t, std::mt19937_64& rng) {
             if (bytes.size() <= 4096) return;
             for (int k = 0; k < 1 + static_cast<int>(rng() % 8); ++k)
                 bytes[4096 + rng() % (bytes.size() - 4096)] ^= static_cast<uint8_t>(1 + rng() % 255);
         },
         false},
        {"raised var count",
         [](qwaxgen::File20& f, std::vector<uint8_t>& bytes, uint64_t, std::mt19937_64& rng) {
             if (bytes.empty()) f.header().flush().set(qwaxgen::hdr_flush::max_var_idcode, 0x7FFFFFF0u - rng() % 16);
         },
         false},
    };
    const uint64_t rounds = EnvNumber("QWR_RANDOM_QUERIES_ROUNDS", 20);
    const uint64_t first = EnvNumber("QWR_RANDOM_QUERIES_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        std::mt19937_64 rng(seed);
        qwaxgen::VcdDump dump;
        std::string err;
        if (!qwaxgen::ParseVcd(qwrtest::RandomDumpText(rng), dump, err)) continue;
        qwrtest::DumpForm form = qwrtest::DumpForm::Draw(rng, 40);
        qwaxgen::FromVcdOptions o = form.options();
        o.vc_counts = rng() % 2 == 0 ? qwaxgen::VcCountForm::Word : qwaxgen::VcCountForm::Packed;
        o.vc_count_groups_per_block = rng() % 3;
        const Damage& dmg = damages[rng() % std::size(damages)];
        SCOPED_TRACE("seed " + std::to_string(seed) + " " + dmg.what + " packed " +
                     std::to_string(o.vc_counts == qwaxgen::VcCountForm::Packed));
        qwaxgen::VcdConversion conv = qwaxgen::ConvertVcd(dump, o);
        // The table's offset as written, then the damage: to the header
        // fields first, to the bytes of the file built from them after.
        const uint64_t at = conv.file.header().close().get(vc_count_uoff);
        std::vector<uint8_t> bytes;
        dmg.apply(conv.file, bytes, at, rng);
        bytes = conv.file.build();
        dmg.apply(conv.file, bytes, at, rng);
        qwrtest::TempDir dir;
        const std::string path = dir.file("damaged.qwax");
        qwrtest::WriteFile(path, bytes);
        qwrtest::CaptureStd quiet;
        Closer<qwrRealObject> c{static_cast<qwrRealObject*>(qwrObject::qwrOpen3(const_cast<char*>(path.c_str())))};
        if (c.obj == nullptr) continue;
        const qwaxRC rc = c.obj->qwrLoadVCCount();
        quiet.Stop();
        if (dmg.must_fail) {
            EXPECT_NE(rc, 0);
        }
        ASSERT_NO_FATAL_FAILURE(Survey(c.obj, static_cast<int>(dump.signals.size()), rng));
        uint64_t n = 0;
        if (rc != 0) {
            EXPECT_EQ(c.obj->qwrGetVCCountFromFileHeader(1, n), -1);
            continue;
        }
        // Every idcode of the header's range answers, the list as one by one.
        const int top = c.obj->qwrGetMaxVarIdcode();
        std::vector<int> ids = {0, 1, top, top / 2};
        for (int k = 0; k < 8; ++k) ids.push_back(static_cast<int>(rng() % (static_cast<uint64_t>(top) + 1)));
        for (int id : ids) {
            ASSERT_EQ(c.obj->qwrGetVCCountFromFileHeader(id, n), 0) << id;
            uint64_t listed = 0;
            ASSERT_EQ(c.obj->qwrGetVCCountListFromFileHeader(id, id, &listed), 0) << id;
            EXPECT_EQ(listed, n) << id;
        }
        EXPECT_EQ(c.obj->qwrGetVCCountFromFileHeader(top + 1, n), -1);
    }
}
