// Random re-read dumps against a model of what loading a master gives. Each
// round draws groups of vars of one name and declaration: the master holds
// the first span of time, each slave (dumped again under the name) takes
// over at a later time and starts with the value then held (or, now and
// then, another), repeating the master's last value change when the master
// changed at that very time. Beside them stand plain vars. The dump is
// written by qwaxgen in a format version, byte order, compression method,
// session cut and declaration order drawn from the seed; the runs of a/b
// buses may carry speed-up values in their chain records, and now and then
// sessions are named in the redundant block list (their runs are not
// loaded). The client names every pair, then loads by every road (the
// listed masters, every var, navigation on demand, the AVL container, a
// session range over every session; each loaded twice with an unload
// between) and every listed var is compared with the model: a master holds
// its own value changes and then each slave's, a slave's first one left out
// where it repeats the time and value before it (a real var keeps it);
// 2.0-2.2 files and the session-range loaders, which walk each var's own
// chain, give a master its own. Forward and backward walks, glitch counts,
// jumps and the time range are checked. Damaged variants of the rounds'
// chain and value-change blocks are loaded on every road and must fail or
// read without harm.
//
// QWR_RANDOM_REREAD_ROUNDS raises the number of rounds (default 30),
// QWR_RANDOM_REREAD_SEED moves the first seed (a failure names its seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "file/qwrData20.h"
#include "file/services.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/vc_walk.h"
#include "sys/settings.h"
#include "vcmem/vc_container.h"

namespace {

using Change = qwrtest::VCChange;
using qwrtest::Closer, qwrtest::EnvNumber, qwrtest::JumpRules;

// One var of the dump: its declaration, its name and the index of its group
// (-1: a plain var), its place in the group (0: the master).
struct Var {
    int kind = 0;  // 0 scalar, 1 2-state bus, 2 4-state bus, 3 real
    unsigned width = 1;
    std::string name;
    int group = -1;
    int member = 0;
    int idcode = 0;
    std::vector<Change> changes;  // as the reader hands them out
    std::vector<Change> loaded;   // those outside the redundant sessions
};

class Round {
public:
    // redundant: the round may name sessions in the redundant block list.
    explicit Round(uint64_t seed, bool redundant = true) : seed_(seed), rng_(seed), may_list_(redundant) { draw(); }

    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": " << form_ << " speed-up " << speed_up_ << " redundant sessions";
        for (uint32_t k : redundant_) os << " " << k;
        return os.str();
    }
    const qwrtest::DumpForm& form() const { return form_; }
    std::mt19937_64& rng() { return rng_; }
    const std::vector<Var>& vars() const { return vars_; }
    size_t sessions() const { return conv_->session_times.size(); }
    const std::string& path() const { return path_; }
    uint64_t fmin() const { return fmin_; }
    uint64_t fmax() const { return fmax_; }
    const qwaxgen::VcdConversion& conv() const { return *conv_; }

    // Writes the file with the re-read flag set.
    bool write() {
        qwaxgen::VcdDump dump;
        std::string err;
        if (!qwaxgen::ParseVcd(text_, dump, err)) {
            ADD_FAILURE() << err << "\n" << text_;
            return false;
        }
        qwaxgen::FromVcdOptions o = form_.options();
        o.speed_up = speed_up_;
        conv_ = std::make_unique<qwaxgen::VcdConversion>(qwaxgen::ConvertVcd(dump, o));
        // Now and then one or two sessions named in the redundant block list.
        const size_t nsessions = conv_->session_times.size();
        std::mt19937_64 pick(seed_ * 31 + 7);
        if (may_list_ && nsessions > 1 && pick() % 3 == 0) {
            for (unsigned k = 1 + static_cast<unsigned>(pick() % 2); k > 0; --k)
                o.redundant_sessions.push_back(static_cast<uint32_t>(pick() % nsessions));
            // In session order, as a writer lists them (the reader's look-up
            // walks the ranges in order and stops at the first one not below).
            std::sort(o.redundant_sessions.begin(), o.redundant_sessions.end());
            o.redundant_sessions.erase(std::unique(o.redundant_sessions.begin(), o.redundant_sessions.end()),
                                       o.redundant_sessions.end());
            redundant_ = o.redundant_sessions;
            conv_ = std::make_unique<qwaxgen::VcdConversion>(qwaxgen::ConvertVcd(dump, o));
        }
        conv_->file.header().extend_close().set(qwaxgen::hdr_xclose::has_reread_dumping, 1);
        path_ = dir_.file("reread.qwax");
        conv_->file.write(path_);
        std::tie(fmin_, fmax_) = qwrtest::ConvertedSpan(*conv_, dump);
        // The dump as parsed is what the model holds.
        for (Var& v : vars_) {
            const qwaxgen::VcdSignal& s = dump.signals[static_cast<size_t>(v.idcode - 1)];
            v.changes.clear();
            v.loaded.clear();
            for (const qwaxgen::VcdChange& c : s.changes) v.changes.push_back(Change{c.time, qwrtest::DumpValueBytes(s, c)});
            // The runs of listed sessions are not loaded.
            size_t at = 0;
            for (const qwaxgen::NodeRef& n : conv_->nodes[static_cast<size_t>(v.idcode - 1)]) {
                const bool listed = std::find(redundant_.begin(), redundant_.end(), n.session) != redundant_.end();
                for (uint32_t k = 0; k < n.count && at < v.changes.size(); ++k, ++at)
                    if (!listed) v.loaded.push_back(v.changes[at]);
            }
            EXPECT_EQ(at, v.changes.size()) << "the runs hold every change of idcode " << v.idcode;
        }
        // A group where a slave takes over at the time a run of an earlier
        // member starts: the two runs start at one time, and nothing in the
        // file orders them. Its master is not compared.
        unordered_.assign(groups_.size(), false);
        for (size_t g = 0; g < groups_.size(); ++g)
            for (size_t m = 1; m < groups_[g].size(); ++m) {
                const std::vector<Change>& slave = vars_[static_cast<size_t>(groups_[g][m])].changes;
                if (slave.empty()) continue;
                for (size_t e = 0; e < m; ++e)
                    for (const qwaxgen::NodeRef& n : conv_->nodes[static_cast<size_t>(vars_[static_cast<size_t>(groups_[g][e])].idcode - 1)])
                        if (n.start == slave.front().t) unordered_[g] = true;
            }
        return true;
    }

    qwrObject* open(bool avl) const {
        std::vector<char> p(path_.begin(), path_.end());
        p.push_back('\0');
        qwrtest::CaptureStd quiet;  // the notes on older format versions
        qwrObject* obj = qwrObject::qwrOpen3(p.data());
        quiet.Stop();
        if (obj != nullptr && avl) {
            auto* real = static_cast<qwrRealObject*>(obj);
            real->data20->svc.vc_container = qwrSingleton::GetInstance()->avlVCContainer;
            real->data20->svc.vc_container_type = VCCTNR_AVL;
        }
        return obj;
    }

    // Names every master/slave pair, slaves in a drawn order.
    qwaxRC pair_all(qwrObject* obj) {
        for (size_t g = 0; g < groups_.size(); ++g) {
            std::vector<int> members(groups_[g].begin() + 1, groups_[g].end());
            std::shuffle(members.begin(), members.end(), rng_);
            for (int m : members)
                if (const qwaxRC rc = obj->qwrAddRereadSameNameVarByVarIdcode(vars_[groups_[g][0]].idcode, vars_[m].idcode, 1);
                    rc != 0)
                    return rc;
        }
        return 0;
    }

    // What loading var i gives: a master its own changes and then its
    // slaves' (merged, on a file read through the navigation database);
    // every other var its own.
    bool comparable(size_t i, bool merged) const {
        const Var& v = vars_[i];
        return !merged || v.group < 0 || v.member != 0 || !unordered_[static_cast<size_t>(v.group)];
    }
    std::vector<Change> expected(size_t i, bool merged) const {
        const Var& v = vars_[i];
        if (!merged || v.group < 0 || v.member != 0) return v.loaded;
        std::vector<Change> out;
        for (int m : groups_[static_cast<size_t>(v.group)]) {
            const std::vector<Change>& c = vars_[static_cast<size_t>(m)].loaded;
            for (size_t k = 0; k < c.size(); ++k) {
                if (k == 0 && v.kind != 3 && !out.empty() && out.back() == c[0]) continue;
                out.push_back(c[k]);
            }
        }
        return out;
    }

private:
    void draw() {
        auto pick = [&](uint64_t n) { return static_cast<uint64_t>(rng_() % n); };
        const unsigned ngroups = 1 + static_cast<unsigned>(pick(3));
        const unsigned nplain = static_cast<unsigned>(pick(3));
        speed_up_ = static_cast<int>(pick(3));
        for (unsigned g = 0; g < ngroups + nplain; ++g) {
            Var v;
            v.kind = static_cast<int>(pick(4));
            v.width = v.kind == 0 ? 1 : v.kind == 3 ? 64 : 2 + static_cast<unsigned>(pick(pick(6) == 0 ? 80 : 30));
            v.name = (g < ngroups ? "g" : "p") + std::to_string(g);
            if (g >= ngroups) {
                vars_.push_back(v);
                continue;
            }
            v.group = static_cast<int>(g);
            groups_.emplace_back();
            const int members = 2 + static_cast<int>(pick(2));
            for (int m = 0; m < members; ++m) {
                v.member = m;
                groups_.back().push_back(static_cast<int>(vars_.size()));
                vars_.push_back(v);
            }
        }
        // Idcodes by a drawn declaration order.
        std::vector<size_t> order(vars_.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng_);
        for (size_t k = 0; k < order.size(); ++k) vars_[order[k]].idcode = static_cast<int>(k + 1);

        // The times, and the takeover times of every group's members.
        static const uint64_t bases[] = {0, 7, (uint64_t{1} << 32) - 300, uint64_t{3} << 40};
        std::vector<uint64_t> times;
        uint64_t t = bases[pick(4)];
        const unsigned ntimes = 4 + static_cast<unsigned>(pick(50));
        for (unsigned k = 0; k < ntimes; ++k) {
            times.push_back(t);
            t += pick(12) == 0 ? 70000 + pick(100000) : 1 + pick(30);
        }
        std::vector<std::vector<size_t>> takeover(groups_.size());  // per group: index into times per member
        for (size_t g = 0; g < groups_.size(); ++g) {
            std::vector<size_t> at;
            for (size_t m = 1; m < groups_[g].size(); ++m) at.push_back(1 + pick(times.size() - 1));
            std::sort(at.begin(), at.end());
            at.insert(at.begin(), 0);
            takeover[g] = at;
        }
        // Current text value of each var (empty: none yet).
        std::vector<std::string> now(vars_.size());
        auto value = [&](size_t i) {
            const Var& v = vars_[i];
            const std::string code = "c" + std::to_string(v.idcode);
            switch (v.kind) {
            case 0: return std::string(1, "01xz"[pick(6) < 5 ? pick(2) : 2 + pick(2)]) + code;
            case 3: return "r" + std::to_string(static_cast<int64_t>(pick(2001)) - 1000) + ".5 " + code;
            default: {
                std::string b = "b";
                for (unsigned k = 0; k < v.width; ++k) b += (v.kind == 1 || pick(6) != 0) ? "01"[pick(2)] : "xz"[pick(2)];
                return b + " " + code;
            }
            }
        };
        auto code = [&](size_t i) { return "c" + std::to_string(vars_[i].idcode); };
        auto body = [&](const std::string& line, size_t i) {  // the value part of a line of var i
            return line.substr(0, line.size() - code(i).size());
        };
        text_ = "$timescale 1ns $end\n$scope module top $end\n";
        for (size_t k = 0; k < order.size(); ++k) {
            const Var& v = vars_[order[k]];
            const std::string decl = v.kind == 0 ? "wire 1" : v.kind == 3 ? "real 64" : "reg " + std::to_string(v.width);
            text_ += "$var " + decl + " " + code(order[k]) + " " + v.name + " $end\n";
        }
        text_ += "$upscope $end\n$enddefinitions $end\n";
        for (size_t k = 0; k < times.size(); ++k) {
            std::string lines;
            // One change of var i, another value than the last one at this
            // time (no two equal changes of a var follow each other).
            std::vector<std::string> lastAt(vars_.size());
            auto change = [&](size_t i, const std::string& forced) {
                std::string line = forced.empty() ? value(i) : forced;
                for (int tries = 0; tries < 8 && !lastAt[i].empty() && body(line, i) == body(lastAt[i], i); ++tries)
                    line = value(i);
                if (!lastAt[i].empty() && body(line, i) == body(lastAt[i], i)) return;
                lines += line + "\n";
                lastAt[i] = line;
                now[i] = body(line, i);
            };
            // Masters first, then the slaves in the order they take over:
            // a slave starts with the value its forerunner holds after this time.
            for (size_t step = 0; step < 3 * vars_.size(); ++step) {
                const size_t i = step % vars_.size();
                const Var& v = vars_[i];
                if (static_cast<size_t>(v.member) != step / vars_.size()) continue;
                bool owns = true, starts = false, ends = false;
                if (v.group >= 0) {
                    const std::vector<size_t>& at = takeover[static_cast<size_t>(v.group)];
                    const size_t from = at[static_cast<size_t>(v.member)];
                    const size_t to = static_cast<size_t>(v.member) + 1 < at.size() ? at[static_cast<size_t>(v.member) + 1]
                                                                                   : times.size() - 1;
                    owns = k >= from && k <= to;
                    starts = k == from;
                    ends = k == to && static_cast<size_t>(v.member) + 1 < at.size();
                }
                if (!owns) continue;
                if (starts && v.member > 0) {
                    // Takes over with the value the group holds (the master's
                    // last one, at this time or before), or now and then
                    // another where the master did not change at this time
                    // (nothing orders two vars' runs that start at one time).
                    const size_t prev = static_cast<size_t>(groups_[static_cast<size_t>(v.group)][static_cast<size_t>(v.member) - 1]);
                    std::string held = now[prev].empty() ? "" : now[prev] + code(i);
                    if (lastAt[prev].empty() && pick(4) == 0) held.clear();
                    change(i, held);
                    if (pick(5) == 0) change(i, "");  // and changes again at once
                    continue;
                }
                if (k == 0 || pick(3) == 0 || (ends && pick(2) == 0)) {
                    change(i, "");
                    if (pick(8) == 0) change(i, "");  // a glitch
                }
            }
            if (!lines.empty()) text_ += "#" + std::to_string(times[k]) + "\n" + lines;
        }
        text_ += "#" + std::to_string(times.back() + 1 + pick(20)) + "\n";
        form_ = qwrtest::DumpForm::Draw(rng_, 30);
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    bool may_list_ = true;
    std::vector<Var> vars_;
    std::vector<std::vector<int>> groups_;  // per group: var indexes, master first
    std::vector<bool> unordered_;           // per group: runs of two members start at one session start
    std::string text_;
    qwrtest::DumpForm form_;
    int speed_up_ = 0;
    std::vector<uint32_t> redundant_;  // sessions in the redundant block list
    qwrtest::TempDir dir_;
    std::unique_ptr<qwaxgen::VcdConversion> conv_;
    std::string path_;
    uint64_t fmin_ = 0, fmax_ = 0;
};

// Jump targets around the changes and the file's range.
std::vector<uint64_t> Targets(const std::vector<Change>& all, uint64_t fmin, uint64_t fmax, std::mt19937_64& rng) {
    std::vector<uint64_t> x = {fmin, fmax, fmax + 1, fmax + 100000};
    if (fmin > 0) x.push_back(fmin - 1);
    qwrtest::AddTargetsAround(x, all, rng);
    std::shuffle(x.begin(), x.end(), rng);
    return x;
}

// Every iterator operation over var id against its changes.
void CheckVar(qwrObject* obj, int id, const std::vector<Change>& all, Round& r) {
    SCOPED_TRACE("idcode " + std::to_string(id));
    const std::vector<Change> got = qwrtest::WalkChanges(obj, id, all.size() + 2);
    ASSERT_EQ(got, all) << "walk";
    if (all.empty()) return;
    const unsigned n = static_cast<unsigned>(all.front().v.size());
    for (int pass = 0; pass < 4; ++pass) {
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
        ASSERT_NE(h, nullptr);
        if (pass == 0) qwrtest::CheckBothWays(h, n, all);
        if (pass == 1) qwrtest::CheckGlitchSteps(h, n, all);
        if (pass == 2) qwrtest::CheckTimeRange(h, all);
        if (pass == 3)
            qwrtest::CheckJumps(h, n, all, Targets(all, r.fmin(), r.fmax(), r.rng()),
                                JumpRules::In(r.fmin(), r.fmax()).stays().counts(0, 0).tag_back());
        h->qwrFree();
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Roads of a round.
enum Road { kMasters, kEvery, kNavOnDemand, kAvl, kEverySession, kRoads };
const char* const kRoadNames[] = {"listed masters", "every var", "navigation on demand", "AVL container",
                                  "session range over every session"};

void RunRoad(Round& r, Road road) {
    SCOPED_TRACE(kRoadNames[road]);
    // The chains of 2.0-2.2 files and the session-range loaders walk each
    // var's own chain; the navigation database reads the slaves' too.
    const bool merged = !r.form().old() && road != kEverySession;
    if (road == kAvl && r.form().old()) return;
    if (road == kEverySession && (r.form().old() || r.sessions() == 0)) return;
    Closer<qwrObject> c{r.open(road == kAvl)};
    ASSERT_NE(c.obj, nullptr);
    ASSERT_EQ(c.obj->qwrReadScopeVarTree(), 0);
    ASSERT_EQ(r.pair_all(c.obj), 0);
    if (road == kNavOnDemand) {
        ASSERT_EQ(c.obj->qwrEnableLoadNavOnDemand(), 0);
    }
    if (road == kEverySession) {
        ASSERT_EQ(c.obj->qwrSetLoadSessionRange(1, static_cast<unsigned>(r.sessions())), 0);
    }
    std::vector<size_t> listed;
    for (size_t i = 0; i < r.vars().size(); ++i) {
        const Var& v = r.vars()[i];
        if (road == kMasters ? (v.group >= 0 && v.member == 0) : true) listed.push_back(i);
    }
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load == 0 ? "first load" : "after an unload");
        for (size_t i : listed) ASSERT_EQ(c.obj->qwrAddToSignalList(r.vars()[i].idcode, nullptr, nullptr), 0);
        qwrtest::CaptureStd said;
        const qwaxRC rc = c.obj->qwrLoadSignals();
        said.Stop();
        ASSERT_EQ(rc, 0) << said.err();
        for (size_t i : listed) {
            const Var& v = r.vars()[i];
            // A slave listed beside its master in the AVL edition shares
            // nodes with it; only its master is compared there.
            if (road == kAvl && v.group >= 0 && v.member != 0) continue;
            if (!r.comparable(i, merged)) continue;
            CheckVar(c.obj, v.idcode, r.expected(i, merged), r);
            if (::testing::Test::HasFatalFailure()) return;
        }
        if (load == 0) {
            ASSERT_EQ(c.obj->qwrUnloadSignals(), 0);
        }
    }
}

// In the AVL edition a master's nodes are ordered by time. When a slave's
// run begins with the repeat of its forerunner's last value change and
// that run's node starts where the next slave's does once the repeat is
// gone, the seam pass deleted the node of the later run by its key and
// took the earlier one (of the same start) out of the tree instead: jumps
// then landed on the removed repeat and counted it as a second change of
// its time. Where the moved start put the earlier node past the later one
// (runs of the block and of the chain record at one time), the later node
// was not found at all and the load failed. The waveforms of these seeds
// hold such runs.
TEST(RandomReread, SeamPassInTheAvlEditionDeletesTheNodeOfTheRepeat) {
    for (uint64_t seed : {117u, 1273u}) {
        Round r(seed, false);
        const bool written = r.write();
        SCOPED_TRACE(r.trace());
        ASSERT_TRUE(written);
        RunRoad(r, kAvl);
    }
}

// A slave with an unknown bit in its values keeps a/b planes, its follower
// of the same name plain bytes: the follower's first value change repeated
// the slave's last one but was kept, as the seam pass took blocks of two
// patterns for blocks of different values. The waveform of this seed holds
// such a pair of runs.
TEST(RandomReread, RepeatAcrossRunsOfTwoPatternsGoes) {
    Round r(187, false);
    const bool written = r.write();
    SCOPED_TRACE(r.trace());
    ASSERT_TRUE(written);
    RunRoad(r, kMasters);
}

TEST(RandomReread, MastersGiveTheirSlavesValueChangesOnEveryRoad) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_REREAD_ROUNDS", 30);
    const uint64_t first = EnvNumber("QWR_RANDOM_REREAD_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round r(seed);
        const bool written = r.write();
        SCOPED_TRACE(r.trace());
        ASSERT_TRUE(written);
        for (int road = 0; road < kRoads; ++road) {
            RunRoad(r, static_cast<Road>(road));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Damaged chain and value-change blocks of the rounds' files from seed
// first on: every road fails or reads, and nothing reads past a buffer (run
// under ASan). With sizes_kept, every var keeps the value size of its
// declaration through the loads.
void LoadDamagedRounds(uint64_t first, uint64_t rounds, bool sizes_kept) {
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round r(seed, !sizes_kept);
        const bool written = r.write();
        SCOPED_TRACE(r.trace());
        ASSERT_TRUE(written);
        std::vector<qwaxgen::BlockLayout> blocks;
        for (const qwaxgen::SessionRecord& s : r.conv().sessions) {
            blocks.insert(blocks.end(), s.chain_blocks.begin(), s.chain_blocks.end());
            blocks.insert(blocks.end(), s.vc_blocks.begin(), s.vc_blocks.end());
        }
        if (blocks.empty()) continue;
        const std::string image = qwrtest::ReadFile(r.path());
        std::mt19937_64 rng(seed * 7919);
        for (int variant = 0; variant < 8; ++variant) {
            std::string bytes = image;
            const std::string what =
                qwrtest::DamageInsideBlock(bytes, blocks[rng() % blocks.size()], rng, variant % 4 == 3);
            SCOPED_TRACE(what);
            qwrtest::WriteFile(r.path(), bytes);
            qwrtest::CaptureStd quiet;
            Closer<qwrObject> c{r.open(variant % 2 == 1)};
            if (c.obj == nullptr) continue;
            (void)c.obj->qwrReadScopeVarTree();
            (void)r.pair_all(c.obj);
            if (variant % 3 == 1) (void)c.obj->qwrEnableLoadNavOnDemand();
            if (variant % 3 == 2 && r.sessions() > 0)
                (void)c.obj->qwrSetLoadSessionRange(1, static_cast<unsigned>(r.sessions()));
            for (int load = 0; load < 2; ++load) {
                for (const Var& v : r.vars()) (void)c.obj->qwrAddToSignalList(v.idcode, nullptr, nullptr);
                (void)c.obj->qwrLoadSignals();
                for (const Var& v : r.vars()) {
                    qwrVCIterOne* h = c.obj->qwrCreateVCTrvsHdl(v.idcode);
                    if (h == nullptr) continue;
                    const unsigned n = h->qwrGetByteCount();
                    if (sizes_kept && !v.changes.empty()) {
                        EXPECT_EQ(n, v.changes.front().v.size()) << "idcode " << v.idcode << ", load " << load;
                    }
                    if (!::testing::Test::HasFailure()) {  // a wrong size would read past the value
                        (void)qwrtest::WalkOn(h, n, 100000);
                        if (h->qwrGotoTheLastVC() == 0)
                            for (int k = 0; k < 100000 && h->qwrGotoPrevVC() == 0; ++k) {
                            }
                    }
                    h->qwrFree();
                }
                (void)c.obj->qwrUnloadSignals();
            }
        }
    }
}

TEST(RandomReread, DamagedBlocksLoadWithoutHarm) {
    LoadDamagedRounds(EnvNumber("QWR_RANDOM_REREAD_SEED", 1), EnvNumber("QWR_RANDOM_REREAD_ROUNDS", 30) / 3 + 1, false);
}

// A record whose runs named a damaged value size and could not be read left
// that size to its var: handles then gave its values as that many bytes,
// far past the buffers they point at. The damage of this seed holds such a
// record.
TEST(RandomReread, UnreadRecordLeavesTheValueSize) { LoadDamagedRounds(4478, 1, true); }

}  // namespace
