// Files of format 2.0, 2.1 and 2.2 with every kind of value a dump gives
// (scalars, a clock, 4-state and 2-state vectors, an integer, reals with an
// alias, times past 2^32), in several sessions and every byte order, with
// vectors as n-byte values and in a/b planes, loaded
// every way a client can: listed and loaded, as a signal array, with a
// session range by number and by time (those formats ignore both and load
// the whole file) and by session on demand with an iterator stepped across
// every session. Each var walks to exactly what the dump holds.
//
// Those formats keep a real's values as 8-byte n-byte values; a run of the
// real pattern of later formats cannot be read there (their chain records
// count no value changes, and its columns need the count): each road fails
// with the data error and never hands out a value that was not written.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using Change = qwrtest::VCChange;

constexpr unsigned kSteps = 60;
constexpr int kVars = 6;       // distinct signals: idcodes 1..6
constexpr int kStepped = 6;    // the real that changes at every time

// clk, st (4-state), d (2-state), v (a real, and its alias v_alias), n (an
// integer), w (a real at every time). The last ten times lie past 2^32.
std::string MakeDump() {
    std::mt19937 rng(5);
    std::string text =
        "$timescale 1ns $end\n$scope module top $end\n$var wire 1 ! clk $end\n$var reg 4 \" st [3:0] $end\n"
        "$scope module u $end\n$var wire 8 # d [7:0] $end\n$var real 64 $ v $end\n$var integer 32 % n $end\n"
        "$var real 64 & w $end\n$upscope $end\n$var real 64 $ v_alias $end\n$upscope $end\n$enddefinitions $end\n";
    const char* specials[] = {"0", "1.5", "-2.25e3", "-0", "1e300", "4.9e-324", "3.141592653589793", "-1e-300"};
    auto bits = [&](unsigned n, const char* alphabet, unsigned states) {
        std::string b = "b";
        for (unsigned i = 0; i < n; ++i) b += alphabet[rng() % states];
        return b;
    };
    for (unsigned k = 0; k < kSteps; ++k) {
        const uint64_t t = k < 50 ? k * 10 : (uint64_t{1} << 32) + (k - 50) * 7;
        text += "#" + std::to_string(t) + "\n";
        text += std::string(1, "01"[k % 2]) + "!\n";
        if (k % 3 == 0) text += bits(4, "01xz", 4) + " \"\n";
        if (k % 4 == 0) text += bits(8, "01", 2) + " #\n";
        if (k % 5 == 0) text += std::string("r") + specials[(k / 5) % 8] + " $\n";
        if (k % 6 == 0) text += bits(32, "01", 2) + " %\n";
        text += "r" + std::to_string(static_cast<int>(k) * 3 - 40) + ".125 &\n";
    }
    return text;
}

std::vector<Change> Written(const qwaxgen::VcdSignal& s) {
    std::vector<Change> out;
    for (const qwaxgen::VcdChange& c : s.changes) out.push_back(Change{c.time, qwrtest::DumpValueBytes(s, c)});
    return out;
}

Change Here(qwrVCIterOne* h) {
    qwaxXTag t{0, 0};
    unsigned char* v = nullptr;
    if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || v == nullptr) return Change{~0ull, {}};
    return Change{(uint64_t{t.H} << 32) | t.L, std::vector<uint8_t>(v, v + h->qwrGetByteCount())};
}

enum class Road { List, Array, RangeByNumber, RangeByTime, SessionsOnDemand };

const char* Name(Road r) {
    switch (r) {
    case Road::List: return "listed";
    case Road::Array: return "signal array";
    case Road::RangeByNumber: return "session range by number";
    case Road::RangeByTime: return "session range by time";
    case Road::SessionsOnDemand: return "sessions on demand";
    }
    return "?";
}

// Runs one road over idcodes 1..n. Sessions on demand: an iterator on
// `stepped` jumps to 0 and steps forward to its last change and back to its
// first, carrying the other idcodes; what it stood on is kept in seen.
qwaxRC RunRoad(qwrObject* obj, Road road, int n, unsigned sessions, int stepped, std::vector<Change>* seen) {
    std::vector<int> ids;
    for (int i = 1; i <= n; ++i) ids.push_back(i);
    auto listAndLoad = [&]() -> qwaxRC {
        for (int id : ids)
            if (obj->qwrAddToSignalList(id, nullptr, nullptr) != 0) return -100;
        return obj->qwrLoadSignals();
    };
    switch (road) {
    case Road::List: return listAndLoad();
    case Road::Array: return obj->qwrLoadSignalArray(static_cast<unsigned>(n), ids.data());
    case Road::RangeByNumber:
        if (obj->qwrSetLoadSessionRange(2, sessions - 1) != 0) return -101;
        return listAndLoad();
    case Road::RangeByTime: {
        qwaxXTag start{0, 100}, close{0, 200};
        if (obj->qwrSetLoadSessionRangeByTime(&start, &close) != 0) return -101;
        return listAndLoad();
    }
    case Road::SessionsOnDemand: {
        if (obj->qwrEnableLoadOnDemand() != 0) return -101;
        std::vector<int> others;
        for (int id : ids)
            if (id != stepped) others.push_back(id);
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(stepped);
        if (h == nullptr) return -102;
        const unsigned m = static_cast<unsigned>(others.size());
        qwaxXTag t{0, 0};
        qwaxRC rc = h->qwrGotoXTag(&t, m, others.data());
        if (rc == 0) {
            seen->push_back(Here(h));
            while (seen->size() <= 2 * kSteps && h->qwrGotoNextVC(m, others.data()) == 0) seen->push_back(Here(h));
            std::vector<Change> back{Here(h)};
            while (back.size() <= 2 * kSteps && h->qwrGotoPrevVC(m, others.data()) == 0)
                back.insert(back.begin(), Here(h));
            if (back != *seen) rc = -103;
        }
        h->qwrFree();
        return rc;
    }
    }
    return -1;
}

class OldFormatValues : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dump_ = new qwaxgen::VcdDump;
        std::string err;
        ASSERT_TRUE(qwaxgen::ParseVcd(MakeDump(), *dump_, err)) << err;
        ASSERT_EQ(dump_->signals.size(), static_cast<size_t>(kVars));
        ASSERT_TRUE(dump_->signals[kStepped - 1].real);
        ASSERT_EQ(dump_->signals[kStepped - 1].changes.size(), kSteps);
    }
    static void TearDownTestSuite() {
        delete dump_;
        dump_ = nullptr;
    }
    static qwaxgen::VcdDump* dump_;
};

qwaxgen::VcdDump* OldFormatValues::dump_ = nullptr;

// The 4-state vector as those formats hold it (n-byte values), and in a/b
// planes, which their whole-file road reads too.
TEST_F(OldFormatValues, EveryRoadGivesWhatWasWritten) {
    struct Row {
        uint8_t minor;
        uint32_t order;
        Road road;
        qwaxgen::VectorForm form;
    };
    std::vector<Row> rows;
    for (uint8_t minor : {0, 1, 2})
        for (uint32_t order : {qwaxgen::kHostOrder, qwaxgen::kHalfSwapOrder, qwaxgen::kReversedOrder})
            for (Road road : {Road::List, Road::Array, Road::RangeByNumber, Road::RangeByTime, Road::SessionsOnDemand})
                for (auto form : {qwaxgen::VectorForm::Auto, qwaxgen::VectorForm::Planes})
                    rows.push_back(Row{minor, order, road, form});
    for (const Row& row : rows) {
        SCOPED_TRACE("2." + std::to_string(row.minor) + " order " + std::to_string(row.order) + " " + Name(row.road) +
                     (row.form == qwaxgen::VectorForm::Planes ? " planes" : ""));
        qwaxgen::FromVcdOptions o;
        o.version = std::make_pair(uint8_t{2}, row.minor);
        o.blocks.order = row.order;
        o.vectors = row.form;
        o.session_changes = dump_->change_count / 6 + 1;
        const qwaxgen::VcdConversion conv = qwaxgen::ConvertVcd(*dump_, o);
        ASSERT_GE(conv.sessions.size(), 5u);
        qwrtest::TempDir dir;
        std::string path = dir.file("old.qwax");
        conv.file.write(path);
        qwrObject* obj = qwrObject::qwrOpen3(path.data());
        ASSERT_NE(obj, nullptr);
        std::vector<Change> seen;
        const unsigned sessions = static_cast<unsigned>(conv.sessions.size());
        EXPECT_EQ(RunRoad(obj, row.road, kVars, sessions, kStepped, &seen), 0);
        if (row.road == Road::SessionsOnDemand) {
            EXPECT_EQ(seen, Written(dump_->signals[kStepped - 1]));
        }
        for (int id = 1; id <= kVars; ++id) {
            SCOPED_TRACE("idcode " + std::to_string(id));
            EXPECT_EQ(qwrtest::WalkChanges(obj, id, kSteps), Written(dump_->signals[id - 1]));
        }
        obj->qwrClose();
    }
}

// A real var whose values lie in a run of the real pattern, beside a
// scalar, in a file of each older format: every road fails with the data
// error; the real var never walks to a value that was not written.
TEST_F(OldFormatValues, ARealPatternRunFailsEveryRoadAsADataError) {
    using namespace qwaxgen;
    // One real value change in each of three sessions of ten.
    const uint64_t times[] = {0, 10, 25};
    const double values[] = {1.5, -2.25, 1e300};
    std::vector<Change> want;
    for (size_t i = 0; i < 3; ++i) {
        std::vector<uint8_t> v(8);
        std::memcpy(v.data(), &values[i], 8);
        want.push_back(Change{times[i], v});
    }
    for (uint8_t minor : {0, 1, 2}) {
        for (Road road : {Road::List, Road::Array, Road::RangeByNumber, Road::RangeByTime, Road::SessionsOnDemand}) {
            SCOPED_TRACE("2." + std::to_string(minor) + " " + Name(road));
            File20 f{Header20(2, kHostOrder)};
            f.header().set_version(2, minor);
            TreeBuilder t;
            Var r;
            r.name = "r";
            r.type = kVarReal;
            r.idcode = 1;
            r.bytes_per_bit = 3;
            t.scope("top").var(std::move(r)).var("s", kVarWire, 2).up();
            WriteTrees(f, {t.build()});
            VcFileBuilder b(f);
            for (uint64_t s = 0; s < 3; ++s) {
                b.begin_session(s * 10, s * 10 + 10);
                VcSegment real;
                real.runs.push_back(RealRun({RealValue(times[s], values[s])}));
                b.add_node(1, real);
                VcSegment scalar;
                scalar.runs.push_back(ScalarRun({Scalar(s * 10 + 1, static_cast<uint8_t>(s % 2))}));
                b.add_node(2, scalar);
                b.end_session();
            }
            b.finish();
            qwrtest::TempDir dir;
            std::string path = dir.file("real32.qwax");
            f.write(path);
            qwrObject* obj = qwrObject::qwrOpen3(path.data());
            ASSERT_NE(obj, nullptr);
            std::vector<Change> seen;
            qwrtest::CaptureStd cap;
            const qwaxRC rc = RunRoad(obj, road, 2, 3, 1, &seen);
            cap.Stop();
            EXPECT_EQ(rc, -1);
            EXPECT_NE(cap.err().find("The value changes stored in the QWAX file may not be correct."),
                      std::string::npos)
                << cap.err();
            // Whatever a walk reaches is what was written, from the first on.
            const std::vector<Change> got = qwrtest::WalkChanges(obj, 1, 3);
            ASSERT_LE(got.size(), want.size());
            EXPECT_EQ(got, std::vector<Change>(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(got.size())));
            obj->qwrClose();
        }
    }
}

}  // namespace
