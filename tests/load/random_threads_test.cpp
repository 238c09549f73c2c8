// Random waveforms loaded with 1, 2, 4 and 8 threads. Each round draws a
// dump from a seed (tens of signals of every kind, hundreds of times, so
// that a load plans enough blocks for workers), writes it in a format
// version, byte order, compression method, block size and session cut drawn
// from the seed, sometimes damages bytes of a value-change or chain block,
// and lists a random set of its vars on one road (on demand, navigation on
// demand, a session range over every session; files of 2.0-2.2 load whole).
// The same load runs once per thread count on a freshly opened object, and
// again after an unload; every count gives the same return code, the same
// messages and the same value changes of every listed var, and on an
// undamaged file those are the dump's.
//
// QWR_RANDOM_THREADS_ROUNDS raises the number of rounds,
// QWR_RANDOM_THREADS_SEED moves the first seed (a failure names its seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "file/qwrData20.h"
#include "file/readahead.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwrObject.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using Change = qwrtest::VCChange;
using qwrtest::EnvNumber;

enum class Road { OnDemand, NavOnDemand, SessionRange };
const char* const kRoadNames[] = {"on demand", "navigation on demand", "session range"};

constexpr unsigned kThreadCounts[] = {1, 2, 4, 8};

// What one thread count gave: the load's code and messages, then each
// listed var's changes; the same after an unload and a second load.
struct Outcome {
    qwaxRC rc = 0;
    std::string messages;
    std::vector<std::vector<Change>> walks;
    qwaxRC again_rc = 0;
    std::string again_messages;
    std::vector<std::vector<Change>> again_walks;
    bool threaded = false;  // workers decompressed or decoded blocks of the load
};

class Round {
public:
    explicit Round(uint64_t seed) : seed_(seed), rng_(seed) {
        const std::string text = qwrtest::RandomDumpText(rng_, qwrtest::DumpSize{20, 60, 1000});
        std::string err;
        parsed_ = qwaxgen::ParseVcd(text, dump_, err);
        EXPECT_TRUE(parsed_) << err;
        form_ = qwrtest::DumpForm::Draw(rng_, 1 + dump_.change_count / 2);
        static const uint32_t sizes[] = {0x4000, 0x4000, 0x4000, 0x10000, 0x100000};
        block_size_ = sizes[rng_() % 5];
        road_ = static_cast<Road>(rng_() % 3);
        // Every var, or a random set of them.
        const bool all = rng_() % 2 == 0;
        for (size_t i = 1; i <= dump_.signals.size(); ++i)
            if (all || rng_() % 3 != 0) listed_.push_back(static_cast<int>(i));
        damage_ = rng_() % 3 == 0;
    }

    bool parsed() const { return parsed_; }
    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": " << form_ << " block " << block_size_ << " road " << kRoadNames[int(road_)]
           << " vars " << listed_.size() << "/" << dump_.signals.size() << (damage_ ? " damaged" : "") << what_;
        return os.str();
    }
    bool damaged() const { return damage_; }

    void write() {
        qwaxgen::FromVcdOptions o = form_.options();
        o.blocks.block_size = block_size_;
        conv_ = std::make_unique<qwaxgen::VcdConversion>(qwaxgen::ConvertVcd(dump_, o));
        path_ = dir_.file("round.qwax");
        conv_->file.write(path_);
        if (!damage_) return;
        // One value-change block, or now and then a chain block.
        std::vector<qwaxgen::BlockLayout> vc, chain;
        for (const qwaxgen::SessionRecord& s : conv_->sessions) {
            vc.insert(vc.end(), s.vc_blocks.begin(), s.vc_blocks.end());
            chain.insert(chain.end(), s.chain_blocks.begin(), s.chain_blocks.end());
        }
        const bool onChain = vc.empty() || (!chain.empty() && rng_() % 4 == 0);
        const std::vector<qwaxgen::BlockLayout>& pool = onChain ? chain : vc;
        if (pool.empty()) {
            damage_ = false;
            return;
        }
        const qwaxgen::BlockLayout& b = pool[rng_() % pool.size()];
        std::string bytes = qwrtest::ReadFile(path_);
        what_ = std::string(onChain ? " chain block" : " vc block") + " at " + std::to_string(b.offset) +
                qwrtest::DamageInsideBlock(bytes, b, rng_, false);
        qwrtest::WriteFile(path_, bytes);
    }

    // The listed vars' changes as the dump has them.
    std::vector<std::vector<Change>> model() const {
        std::vector<std::vector<Change>> out;
        for (int id : listed_) {
            const qwaxgen::VcdSignal* s = nullptr;
            for (size_t i = 0; i < dump_.signals.size(); ++i)
                if (conv_->signal_idcodes[i] == static_cast<uint32_t>(id)) s = &dump_.signals[i];
            std::vector<Change> m;
            if (s)
                for (const qwaxgen::VcdChange& c : s->changes) m.push_back(Change{c.time, qwrtest::DumpValueBytes(*s, c)});
            out.push_back(std::move(m));
        }
        return out;
    }

    Outcome load(unsigned threads) {
        qwrtest::ScopedEnv env("QWR_LOAD_THREADS", std::to_string(threads));
        Outcome out;
        std::vector<char> p(path_.begin(), path_.end());
        p.push_back('\0');
        qwrRealObject* obj = qwrRealOf(qwrObject::qwrOpen3(p.data()));
        EXPECT_NE(obj, nullptr);
        if (!obj) return out;
        if (road_ == Road::NavOnDemand) {
            EXPECT_EQ(obj->qwrEnableLoadNavOnDemand(), 0);
        }
        if (road_ == Road::SessionRange && !conv_->sessions.empty()) {
            EXPECT_EQ(obj->qwrSetLoadSessionRange(1, static_cast<unsigned>(conv_->sessions.size())), 0);
        }
        once(obj, out.rc, out.messages, out.walks);
        if (const qwrBlkReadAhead* ra = obj->data20->read_ahead)
            out.threaded = ra->HandedOver() + ra->HeldBlocks() != 0;
        EXPECT_EQ(obj->qwrUnloadSignals(), 0);
        EXPECT_EQ(obj->qwrResetSignalList(), 0);
        once(obj, out.again_rc, out.again_messages, out.again_walks);
        obj->qwrClose();
        return out;
    }

    // Two objects on the file, the same one twice (shared) or two of their
    // own (non-shared): the first loads on 4 threads, then the second on 2
    // while the first is open; the first is closed before the second walks.
    // Each answers as a load of its own: {first, second}.
    std::pair<Outcome, Outcome> load_two(bool shared) {
        std::vector<char> p(path_.begin(), path_.end());
        p.push_back('\0');
        const auto open = [&] {
            return qwrRealOf(shared ? qwrObject::qwrOpen3(p.data()) : qwrObject::qwrOpenNonSharedObj(p.data()));
        };
        qwrRealObject* a = open();
        qwrRealObject* b = open();
        EXPECT_TRUE(a && b);
        EXPECT_EQ(a == b, shared);
        std::pair<Outcome, Outcome> out;
        if (!a || !b) return out;
        for (qwrRealObject* obj : {a, b}) {
            if (road_ == Road::NavOnDemand) {
                EXPECT_EQ(obj->qwrEnableLoadNavOnDemand(), 0);
            }
            if (road_ == Road::SessionRange && !conv_->sessions.empty()) {
                EXPECT_EQ(obj->qwrSetLoadSessionRange(1, static_cast<unsigned>(conv_->sessions.size())), 0);
            }
        }
        {
            qwrtest::ScopedEnv env("QWR_LOAD_THREADS", "4");
            once(a, out.first.rc, out.first.messages, out.first.walks);
        }
        if (shared) {
            EXPECT_EQ(b->qwrUnloadSignals(), 0);
            EXPECT_EQ(b->qwrResetSignalList(), 0);
        }
        qwrtest::ScopedEnv env("QWR_LOAD_THREADS", "2");
        qwrtest::CaptureStd capture;
        for (int id : listed_) EXPECT_EQ(b->qwrAddToSignalList(id, nullptr, nullptr), 0) << id;
        out.second.rc = b->qwrLoadSignals();
        a->qwrClose();
        for (int id : listed_) out.second.walks.push_back(qwrtest::WalkChanges(b, id, dump_.change_count + 2));
        capture.Stop();
        b->qwrClose();
        return out;
    }

private:
    // Lists the vars, loads them and walks each.
    void once(qwrRealObject* obj, qwaxRC& rc, std::string& messages, std::vector<std::vector<Change>>& walks) {
        for (int id : listed_) EXPECT_EQ(obj->qwrAddToSignalList(id, nullptr, nullptr), 0) << id;
        qwrtest::CaptureStd capture;
        rc = obj->qwrLoadSignals();
        // The walks of a failed load may print too.
        for (int id : listed_) walks.push_back(qwrtest::WalkChanges(obj, id, dump_.change_count + 2));
        capture.Stop();
        // Without the log folder's line, which only the first failure of the
        // process prints.
        std::istringstream lines(capture.err() + capture.out());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("logDir = ", 0) != 0) messages += line + "\n";
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    qwaxgen::VcdDump dump_;
    bool parsed_ = false;
    qwrtest::DumpForm form_;
    uint32_t block_size_ = 0x4000;
    Road road_ = Road::OnDemand;
    std::vector<int> listed_;
    bool damage_ = false;
    std::string what_;
    qwrtest::TempDir dir_;
    std::string path_;
    std::unique_ptr<qwaxgen::VcdConversion> conv_;
};

void ExpectSameWalks(const std::vector<std::vector<Change>>& got, const std::vector<std::vector<Change>>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "listed var " << i;
}

TEST(RandomThreads, EveryThreadCountLoadsAlike) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_THREADS_ROUNDS", 4);
    const uint64_t first = EnvNumber("QWR_RANDOM_THREADS_SEED", 1);
    unsigned threadedLoads = 0;
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round round(seed);
        ASSERT_TRUE(round.parsed()) << "seed " << seed;
        round.write();
        SCOPED_TRACE(round.trace());
        const Outcome one = round.load(1);
        EXPECT_FALSE(one.threaded);
        // A load that fails (on a damaged block) fails again the same way.
        EXPECT_EQ(one.again_rc, one.rc);
        EXPECT_EQ(one.again_messages, one.messages);
        ExpectSameWalks(one.again_walks, one.walks);
        if (!round.damaged()) {
            ASSERT_EQ(one.rc, 0) << one.messages;
            ExpectSameWalks(one.walks, round.model());
        }
        for (unsigned threads : kThreadCounts) {
            if (threads == 1) continue;
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const Outcome many = round.load(threads);
            threadedLoads += many.threaded;
            EXPECT_EQ(many.rc, one.rc);
            EXPECT_EQ(many.messages, one.messages);
            ExpectSameWalks(many.walks, one.walks);
            EXPECT_EQ(many.again_rc, one.again_rc);
            EXPECT_EQ(many.again_messages, one.again_messages);
            ExpectSameWalks(many.again_walks, one.again_walks);
        }
    }
    // The rounds are large enough that some of their loads ran on workers.
    if (rounds >= 4) {
        EXPECT_GT(threadedLoads, 0u);
    }
}

// Objects opened twice on one file, shared (one object, two references)
// and non-shared (two objects, each with its own workers), load on
// different numbers of threads one after the other as one object alone on
// one thread; closing the first leaves the second whole.
TEST(RandomThreads, TwoObjectsOnOneFile) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_THREADS_ROUNDS", 2);
    const uint64_t first = EnvNumber("QWR_RANDOM_THREADS_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round round(seed);
        ASSERT_TRUE(round.parsed()) << "seed " << seed;
        round.write();
        SCOPED_TRACE(round.trace());
        const Outcome one = round.load(1);
        for (const bool shared : {true, false}) {
            SCOPED_TRACE(shared ? "shared" : "non-shared");
            const auto [a, b] = round.load_two(shared);
            EXPECT_EQ(a.rc, one.rc);
            EXPECT_EQ(a.messages, one.messages);
            ExpectSameWalks(a.walks, one.walks);
            EXPECT_EQ(b.rc, one.rc);
            ExpectSameWalks(b.walks, one.walks);
        }
    }
}

}  // namespace
