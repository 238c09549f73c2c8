// Every loading road gives back what the writer wrote. One waveform of
// scalars, 2-state and 4-state buses and reals, in seven sessions of
// value-change blocks filled across block ends, with a tree of several var
// blocks, is written by qwaxgen as a 2.2 file (the whole-file chain loaders)
// and as a 2.3-and-later file (loading on demand, the session-range loaders);
// for every var, the value changes walked through the public iterator are
// compared with the dump's: whole file, on demand and a session range over
// every session give all of them, a session range and a view window a
// contiguous slice of them that covers what they were asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using qwaxgen::VcdDump;
using qwaxgen::VcdSignal;

using Change = qwrtest::VCChange;

constexpr unsigned kVars = 600;
constexpr unsigned kTimes = 80;
constexpr unsigned kSessions = 7;

// The dump: vars of four kinds in ten scopes, long names so that the tree
// spans several var blocks; every var at time 0, then about a third of them
// at every later time.
std::string MakeDump() {
    std::mt19937 rng(21);
    std::string text = "$timescale 1ns $end\n$scope module top $end\n";
    auto code = [](unsigned i) { return "c" + std::to_string(i); };
    for (unsigned i = 0; i < kVars; ++i) {
        if (i % 60 == 0) {
            if (i != 0) text += "$upscope $end\n";
            text += "$scope module unit_" + std::to_string(i / 60) + " $end\n";
        }
        const std::string name = " a_signal_with_a_rather_long_name_for_the_tree_" + std::to_string(i);
        switch (i % 4) {
        case 0: text += "$var wire 1 " + code(i) + name + " $end\n"; break;
        case 1: text += "$var reg 8 " + code(i) + name + " $end\n"; break;
        case 2: text += "$var wire 12 " + code(i) + name + " $end\n"; break;
        default:
            text += "$var real 64 " + code(i) + name + " $end\n";
            break;
        }
    }
    text += "$upscope $end\n$upscope $end\n$enddefinitions $end\n";
    auto value = [&](unsigned i) {
        switch (i % 4) {
        case 0: return std::string(1, "01xz"[rng() % 8 < 6 ? rng() % 2 : 2 + rng() % 2]) + code(i);
        case 1: {
            std::string b = "b";
            for (int k = 0; k < 8; ++k) b += "01"[rng() % 2];
            return b + " " + code(i);
        }
        case 2: {
            std::string b = "b";
            for (int k = 0; k < 12; ++k) b += "01xz"[rng() % 4];
            return b + " " + code(i);
        }
        default:
            return "r" + std::to_string(static_cast<int>(rng() % 2001) - 1000) + ".25 " + code(i);
        }
    };
    for (unsigned t = 0; t < kTimes; ++t) {
        text += "#" + std::to_string(t * 10) + "\n";
        for (unsigned i = 0; i < kVars; ++i)
            if (t == 0 || rng() % 3 == 0) text += value(i) + "\n";
    }
    text += "#" + std::to_string(kTimes * 10) + "\n";
    return text;
}

// The bytes the reader hands out for a dump value: a scalar as its code
// (0, 1, 2 = x, 3 = z), a bus one byte per bit with the same codes (leftmost
// bit first), whether the file holds it as bytes or as a/b planes, a real as
// its double.
std::vector<uint8_t> Expected(const VcdSignal& s, const qwaxgen::VcdChange& c) {
    if (s.real) {
        std::vector<uint8_t> v(sizeof(double));
        std::memcpy(v.data(), &c.real, sizeof(double));
        return v;
    }
    const std::string bits = qwaxgen::VcdBits(c.bits, s.width);
    auto code = [](char b) -> uint8_t { return b == '1' ? 1 : b == 'x' ? 2 : b == 'z' ? 3 : 0; };
    if (s.width == 1) return {code(bits[0])};
    std::vector<uint8_t> v;
    for (char b : bits) v.push_back(code(b));
    return v;
}

std::vector<Change> Written(const VcdSignal& s) {
    std::vector<Change> out;
    for (const qwaxgen::VcdChange& c : s.changes) out.push_back(Change{c.time, Expected(s, c)});
    return out;
}

// Every value change of a var from the first on, through a new iterator.
std::vector<Change> Walk(qwrObject* obj, int idcode) { return qwrtest::WalkChanges(obj, idcode, kTimes); }

// The file of one format, written and opened.
class RoadFile {
public:
    RoadFile(const VcdDump& dump, bool old) {
        qwaxgen::FromVcdOptions o;
        o.blocks.block_size = 0x4000;
        o.session_changes = dump.change_count / kSessions + 1;
        if (old) o.version = std::make_pair(uint8_t{2}, uint8_t{2});
        else o.inline_max = 3;  // the shortest runs in their chain records
        conv_ = std::make_unique<qwaxgen::VcdConversion>(qwaxgen::ConvertVcd(dump, o));
        path_ = dir_.file(old ? "old.qwax" : "new.qwax");
        conv_->file.write(path_);
        std::vector<char> p(path_.begin(), path_.end());
        p.push_back('\0');
        obj_ = qwrObject::qwrOpen3(p.data());
    }
    ~RoadFile() {
        if (obj_ != nullptr) obj_->qwrClose();
    }
    RoadFile(const RoadFile&) = delete;
    RoadFile& operator=(const RoadFile&) = delete;

    qwrObject* obj() { return obj_; }
    const qwaxgen::VcdConversion& conv() const { return *conv_; }
    // Lists every var and loads.
    qwaxRC LoadAll() {
        for (unsigned i = 1; i <= kVars; ++i)
            if (obj_->qwrAddToSignalList(static_cast<int>(i), nullptr, nullptr) != 0) return -100;
        return obj_->qwrLoadSignals();
    }

private:
    qwrtest::TempDir dir_;
    std::unique_ptr<qwaxgen::VcdConversion> conv_;
    std::string path_;
    qwrObject* obj_ = nullptr;
};

class Roads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (bool old : {false, true}) {
            auto& d = old ? old_ : new_;
            d = new VcdDump;
            std::string err;
            ASSERT_TRUE(qwaxgen::ParseVcd(MakeDump(), *d, err)) << err;
            ASSERT_EQ(d->signals.size(), kVars);
        }
    }
    static void TearDownTestSuite() {
        delete old_;
        delete new_;
        old_ = new_ = nullptr;
    }
    static const VcdDump& dump(bool old) { return old ? *old_ : *new_; }

    // Every var walks to exactly what was written.
    static void ExpectAll(qwrObject* obj, const VcdDump& d) {
        for (unsigned i = 0; i < kVars; ++i) {
            SCOPED_TRACE("idcode " + std::to_string(i + 1));
            ASSERT_EQ(Walk(obj, static_cast<int>(i + 1)), Written(d.signals[i]));
        }
    }
    // Every var walks to a contiguous slice of what was written that holds
    // every change from the last one at or before `from` to the last one at
    // or before `to`.
    static void ExpectCovering(qwrObject* obj, const VcdDump& d, uint64_t from, uint64_t to, bool window = false) {
        for (unsigned i = 0; i < kVars; ++i) {
            SCOPED_TRACE("idcode " + std::to_string(i + 1));
            const std::vector<Change> all = Written(d.signals[i]);
            std::vector<Change> got = Walk(obj, static_cast<int>(i + 1));
            ASSERT_FALSE(got.empty());
            // A set view window reads the changes before its start at the
            // start: the last of them holds there; take it back to the time it
            // was written.
            if (window) {
                size_t lead = 0;
                while (lead + 1 < got.size() && got[lead + 1].t == from) ++lead;
                got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(lead));
            }
            if (window && got.front().t == from) {
                size_t k = 0;
                for (size_t j = 0; j < all.size(); ++j)
                    if (all[j].t <= from) k = j;
                if (all[k].v == got.front().v) got.front().t = all[k].t;
            }
            size_t at = 0;
            while (at < all.size() && !(all[at] == got.front())) ++at;
            ASSERT_LE(at + got.size(), all.size()) << got.front();
            ASSERT_EQ(got, std::vector<Change>(all.begin() + at, all.begin() + at + got.size()));
            size_t first = 0, last = 0;
            for (size_t k = 0; k < all.size(); ++k) {
                if (all[k].t <= from) first = k;
                if (all[k].t <= to) last = k;
            }
            EXPECT_LE(at, first);
            EXPECT_GE(at + got.size(), last + 1);
        }
    }

    static VcdDump* old_;
    static VcdDump* new_;
};

VcdDump* Roads::old_ = nullptr;
VcdDump* Roads::new_ = nullptr;

TEST_F(Roads, TheFilesAreWhatTheTableNeeds) {
    for (bool old : {true, false}) {
        RoadFile f(dump(old), old);
        ASSERT_NE(f.obj(), nullptr);
        EXPECT_EQ(f.conv().sessions.size(), kSessions);
        ASSERT_EQ(f.conv().trees.entries.size(), 1u);
        EXPECT_GE(f.conv().trees.entries[0].var.size(), 2u) << "several var blocks";
        size_t blocks = 0;
        for (const auto& session : f.conv().sessions) blocks += session.vc_blocks.size();
        EXPECT_GT(blocks, kSessions) << "runs fill more than one block of a session";
    }
}

TEST_F(Roads, WholeFile) {
    RoadFile f(dump(true), true);
    ASSERT_NE(f.obj(), nullptr);
    ASSERT_EQ(f.LoadAll(), 0);
    ExpectAll(f.obj(), dump(true));
}

TEST_F(Roads, OnDemand) {
    RoadFile f(dump(false), false);
    ASSERT_NE(f.obj(), nullptr);
    ASSERT_EQ(f.LoadAll(), 0);
    ExpectAll(f.obj(), dump(false));
}

// The session-range road reads runs from chain records and from
// value-change blocks; its blocks carry the mark of where they were read, so
// that they link in session order.
TEST_F(Roads, SessionRangeOverEverySession) {
    RoadFile f(dump(false), false);
    ASSERT_NE(f.obj(), nullptr);
    ASSERT_EQ(f.obj()->qwrSetLoadSessionRange(1, kSessions), 0);
    ASSERT_EQ(f.LoadAll(), 0);
    ExpectAll(f.obj(), dump(false));
}

TEST_F(Roads, SessionRangeOfSomeSessions) {
    for (unsigned first : {1u, 3u}) {
        SCOPED_TRACE(first);
        RoadFile f(dump(false), false);
        ASSERT_NE(f.obj(), nullptr);
        ASSERT_EQ(f.obj()->qwrSetLoadSessionRange(first, first + 2), 0);
        ASSERT_EQ(f.LoadAll(), 0);
        const auto& times = f.conv().session_times;
        ExpectCovering(f.obj(), dump(false), times[first - 1].first, times[first + 1].second - 1);
    }
}

TEST_F(Roads, ViewWindow) {
    for (bool old : {true, false}) {
        SCOPED_TRACE(old ? "whole file" : "on demand");
        RoadFile f(dump(old), old);
        ASSERT_NE(f.obj(), nullptr);
        const auto& times = f.conv().session_times;
        qwaxXTag start{0, static_cast<uint32_t>(times[2].first + 15)};
        qwaxXTag close{0, static_cast<uint32_t>(times[4].second - 5)};
        ASSERT_EQ(f.obj()->qwrSetViewWindow(&start, &close), 0);
        ASSERT_EQ(f.LoadAll(), 0);
        ExpectCovering(f.obj(), dump(old), start.L, close.L, true);
    }
}

}  // namespace
