// A clock-repeat record continues the alternation of its run's last two
// value changes for n more. No value change of a session's blocks lies after
// the session's close, nor, in a finished file, after the last time its
// header gives: every road that loads a run with such a record (the
// whole-file road of 2.0-2.2 files, the session-range road and loading on
// demand of later ones; scalar and bus runs; and a scalar node read into a
// clock-encoded block, which keeps a repetition's last two value changes
// only) takes a repetition that ends
// exactly at the earlier of the two and refuses, as damage, one that would
// end later. A damaged count of 10^9 is refused at once instead of being
// expanded one value change at a time, also when the header's last time is
// damaged too, and in a file still being written, whose header may lag
// behind the blocks but whose session list names every block a read can
// reach. A repetition of intervals 0 stays at one time: the format accepts
// any count of those.
//
// A clock record (pattern 3) stands for its repeat count + 1 value changes;
// a node counts the value changes of a var in it, and the session-range road
// (as loading on demand) takes no more of them than the node counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "file/open_test_util.h"
#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using qwrtest::VCChange;

constexpr int kClk = 1;  // a one-bit var
constexpr int kBus = 2;  // a var of 2-byte values

// Both vars change at 100, 103 and 108 (intervals 3 and 5), then repeat:
// 2k more changes end at 108 + 8k. The one session, and so the file, ends
// at kEnd = 108 + 8 * 100: a repetition of 200 ends there, one of 201 at
// kEnd + 3.
constexpr uint64_t kStart = 100;
constexpr uint32_t kFits = 200;
constexpr uint64_t kEnd = 108 + 8 * (kFits / 2);

// ClockEncoded: loading on demand of the scalar var, whose navigation
// record marks the node clock-encoded, under the clock memory reduction
// setting.
enum class Road { WholeFile, SessionRange, OnDemand, ClockEncoded };

// What the file around the record is like.
enum class Shape {
    Sound,
    DamagedHeaderEnd,  // the flush header's last time damaged far past the session's close
    LaggingHeader,     // still being written: the header read last ends before the repetition
    ZeroIntervals,     // the three value changes before the record at one time
};

struct Row {
    const char* name;
    Road road;
    uint32_t count;   // the repeat record's count
    bool written;     // a record of the generator (else raw bytes of a 4-byte count)
    bool loads;
    Shape shape = Shape::Sound;
};

bool Live(const Row& row) { return row.shape == Shape::LaggingHeader; }

char QuietTree(qwaxTreeCBType, void*, void*) { return 0; }

const uint8_t kClkValues[] = {0, 1, 0};
const std::vector<uint8_t> kBusValues[] = {{0x12, 0x34}, {0x56, 0x78}, {0x9A, 0xBC}};

// The times of the three value changes before the record.
std::vector<uint64_t> Times(const Row& row) {
    if (row.shape == Shape::ZeroIntervals) return {kStart, kStart, kStart};
    return {kStart, kStart + 3, kStart + 8};
}

std::vector<VCChange> Expected(const Row& row, int id) {
    std::vector<VCChange> out;
    const std::vector<uint64_t> t = Times(row);
    for (int i = 0; i < 3; ++i)
        out.push_back(VCChange{t[i], id == kClk ? std::vector<uint8_t>{kClkValues[i]} : kBusValues[i]});
    uint64_t at = t[2];
    for (uint32_t i = 1; i <= row.count; ++i) {
        at += (i % 2) ? t[1] - t[0] : t[2] - t[1];
        out.push_back(VCChange{at, out[(i % 2) ? 1 : 2].v});
    }
    return out;
}

// The file of the row, written to path.
void Write(const Row& row, const std::string& path) {
    qwaxgen::File20 file{qwaxgen::Header20(2, qwaxgen::kHostOrder)};
    if (Live(row)) file.header().set_live(2, true);
    file.header().set_version(2, row.road == Road::WholeFile ? 2 : 3);
    file.header().fixed().set(qwaxgen::hdr_fixed::beta_bc1_clk, 1);               // scalar runs hold repeats
    file.header().extend_close().set(qwaxgen::hdr_xclose::enable_bcn_pattern, 1);  // and bus runs
    qwaxgen::Bytes tree_list;  // of a file still being written, for its companion
    if (row.road == Road::ClockEncoded) {
        // A node is clock-encoded when the hierarchy gives its var one bit.
        qwaxgen::TreeBuilder tree;
        tree.scope("top").var("clk", qwaxgen::kVarWire, 1).up();
        qwaxgen::TreeWriteOptions t;
        t.live = Live(row);
        tree_list = qwaxgen::WriteTrees(file, {tree.build()}, t).tree_list;
    }
    qwaxgen::VcFileOptions o;
    o.max_idcode = 2;
    o.live = Live(row);
    qwaxgen::VcFileBuilder vc(file, o);
    vc.begin_session(kStart, kEnd);
    auto repeat = [&]() {
        if (row.written) return qwaxgen::RepeatRecord(row.count);
        // Header 0x60: a repeat whose count follows in 4 bytes.
        qwaxgen::Bytes raw(5, 0x60);
        std::memcpy(raw.data() + 1, &row.count, 4);
        return qwaxgen::RawRecord(raw);
    };
    const std::vector<uint64_t> t = Times(row);
    std::vector<qwaxgen::VcChange> clk, bus;
    for (int i = 0; i < 3; ++i) {
        clk.push_back(qwaxgen::Scalar(t[i], kClkValues[i]));
        bus.push_back(qwaxgen::BusValue(t[i], kBusValues[i]));
    }
    clk.push_back(repeat());
    bus.push_back(repeat());
    qwaxgen::NavOptions nav;
    if (row.road == Road::ClockEncoded)
        nav.extension = qwaxgen::Bc1ClockExtension(39, row.count > 2 ? row.count - 2 : 0, qwaxgen::kHostOrder);
    vc.add_node(kClk, {{qwaxgen::ScalarRun(clk)}}, nav);
    vc.add_node(kBus, {{qwaxgen::BusRun(qwaxgen::kPatBus, 2, bus)}});
    vc.end_session();
    vc.finish();
    if (row.shape == Shape::DamagedHeaderEnd) {
        // One byte of the last time's high word changed: about 1.7 x 10^19.
        file.header().set_time_range(0, kStart, 0xF0000000u, kEnd);
    } else if (row.shape == Shape::LaggingHeader) {
        // The header as the writer last flushed it: before the repetition.
        file.header().set_time_range(0, kStart, 0, kStart + 8);
    }
    file.write(path);
    if (Live(row)) {
        vc.write_companions(path);
        if (row.road == Road::ClockEncoded)
            qwaxgen::WriteLiveTreeList(path, file.header(), tree_list);
        else
            opentest::WriteEmptyLiveTrees(path, file.header());
        qwaxgen::WriteLockFile(path);
    }
}

TEST(RepeatEnd, RepetitionsEndByTheFilesLastTime) {
    const uint32_t damaged = 1000000000;
    const Row rows[] = {
        {"WholeFileFits", Road::WholeFile, kFits, true, true},
        {"WholeFileOnePast", Road::WholeFile, kFits + 1, true, false},
        {"WholeFileDamagedCount", Road::WholeFile, damaged, false, false},
        {"SessionRangeFits", Road::SessionRange, kFits, true, true},
        {"SessionRangeOnePast", Road::SessionRange, kFits + 1, true, false},
        {"SessionRangeDamagedCount", Road::SessionRange, damaged, false, false},
        {"OnDemandFits", Road::OnDemand, kFits, true, true},
        {"OnDemandOnePast", Road::OnDemand, kFits + 1, true, false},
        {"ClockEncodedFits", Road::ClockEncoded, kFits, true, true},
        {"ClockEncodedOnePast", Road::ClockEncoded, kFits + 1, true, false},
        // The session's close still bounds a repetition when the header's
        // last time is damaged.
        {"DamagedHeaderWholeFileFits", Road::WholeFile, kFits, true, true, Shape::DamagedHeaderEnd},
        {"DamagedHeaderWholeFileOnePast", Road::WholeFile, kFits + 1, true, false, Shape::DamagedHeaderEnd},
        {"DamagedHeaderWholeFileDamagedCount", Road::WholeFile, damaged, false, false, Shape::DamagedHeaderEnd},
        {"DamagedHeaderSessionRangeOnePast", Road::SessionRange, kFits + 1, true, false, Shape::DamagedHeaderEnd},
        {"DamagedHeaderOnDemandOnePast", Road::OnDemand, kFits + 1, true, false, Shape::DamagedHeaderEnd},
        {"DamagedHeaderClockEncodedFits", Road::ClockEncoded, kFits, true, true, Shape::DamagedHeaderEnd},
        {"DamagedHeaderClockEncodedOnePast", Road::ClockEncoded, kFits + 1, true, false, Shape::DamagedHeaderEnd},
        // A file still being written: its header may lag behind its blocks,
        // its session list names them.
        {"LiveWholeFileFits", Road::WholeFile, kFits, true, true, Shape::LaggingHeader},
        {"LiveWholeFileOnePast", Road::WholeFile, kFits + 1, true, false, Shape::LaggingHeader},
        {"LiveWholeFileDamagedCount", Road::WholeFile, damaged, false, false, Shape::LaggingHeader},
        {"LiveSessionRangeFits", Road::SessionRange, kFits, true, true, Shape::LaggingHeader},
        {"LiveSessionRangeOnePast", Road::SessionRange, kFits + 1, true, false, Shape::LaggingHeader},
        {"LiveOnDemandFits", Road::OnDemand, kFits, true, true, Shape::LaggingHeader},
        {"LiveOnDemandOnePast", Road::OnDemand, kFits + 1, true, false, Shape::LaggingHeader},
        {"LiveClockEncodedFits", Road::ClockEncoded, kFits, true, true, Shape::LaggingHeader},
        {"LiveClockEncodedOnePast", Road::ClockEncoded, kFits + 1, true, false, Shape::LaggingHeader},
        // Intervals 0: every repetition at the time of the last value change.
        {"ZeroIntervalsWholeFile", Road::WholeFile, 1000, true, true, Shape::ZeroIntervals},
        {"ZeroIntervalsSessionRange", Road::SessionRange, 1000, true, true, Shape::ZeroIntervals},
        {"ZeroIntervalsOnDemand", Road::OnDemand, 1000, true, true, Shape::ZeroIntervals},
        {"ZeroIntervalsClockEncoded", Road::ClockEncoded, 1000, true, true, Shape::ZeroIntervals},
    };
    for (const Row& row : rows) {
        for (const int id : {kClk, kBus}) {
            if (row.road == Road::ClockEncoded && id != kClk) continue;  // scalar nodes only
            SCOPED_TRACE(std::string(row.name) + (id == kClk ? " scalar" : " bus"));
            qwrtest::TempDir dir;
            const std::string path = dir.file("repeat.qwax");
            Write(row, path);
            std::string p = path;
            qwrObject* obj = qwrObject::qwrOpen3(p.data());
            ASSERT_NE(obj, nullptr);
            if (row.road == Road::SessionRange) {
                ASSERT_EQ(obj->qwrSetLoadSessionRange(1, 1), 0);
            }
            if (row.road == Road::ClockEncoded) {
                ASSERT_EQ(obj->qwrReadScopeVarTree2(QuietTree, nullptr), 0);
                qwrRealOf(obj)->data20->file_settings.force_clk_memory_reduction = 1;
            }
            ASSERT_EQ(obj->qwrAddToSignalList(id, nullptr, nullptr), 0);
            qwrtest::CaptureStd cap;
            const qwaxRC rc = obj->qwrLoadSignals();
            cap.Stop();
            if (row.loads) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(qwrtest::WalkChanges(obj, id, row.count + 10), Expected(row, id));
                if (row.road == Road::ClockEncoded) {
                    // The road taken: a clock-encoded block.
                    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
                    ASSERT_NE(h, nullptr);
                    qwaxPatternStyle style{};
                    EXPECT_EQ(h->qwrGetFirstVCPatternStyle(style), 0);
                    EXPECT_EQ(static_cast<int>(style), 39);
                    h->qwrFree();
                }
            } else {
                EXPECT_NE(rc, 0);
                const std::string said = cap.out() + cap.err();
                EXPECT_NE(said.find("The value changes stored in the QWAX file may not be correct."), std::string::npos)
                    << said;
            }
            obj->qwrClose();
        }
    }
    qwrObject::DestroyTaskCenterObj();
}

// A clock run of a node: begin 100, first delta 5, period 5, values 0, 1,
// 0, ... A row gives the clock's repeat count and the node's count as its
// navigation record writes it; a damaged row writes the record's bytes with
// a 4-byte repeat count of 0xFFFFFFF0 for a node of 5 value changes.
TEST(RepeatEnd, ClockRecordsStayWithinTheNodesCount) {
    struct ClockRow {
        const char* name;
        Road road;
        uint32_t repeat;
        uint32_t node_count;  // 0: the clock's own (repeat + 1)
        bool damaged;
        bool loads;
    };
    const ClockRow rows[] = {
        {"SessionRangeAsCounted", Road::SessionRange, 60, 0, false, true},
        {"SessionRangePastTheCount", Road::SessionRange, 60, 20, false, false},
        {"SessionRangeDamagedCount", Road::SessionRange, 0, 5, true, false},
        {"OnDemandAsCounted", Road::OnDemand, 60, 0, false, true},
        {"OnDemandPastTheCount", Road::OnDemand, 60, 20, false, false},
        {"OnDemandDamagedCount", Road::OnDemand, 0, 5, true, false},
    };
    for (const ClockRow& row : rows) {
        SCOPED_TRACE(row.name);
        qwaxgen::File20 file{qwaxgen::Header20(2, qwaxgen::kHostOrder)};
        file.header().set_version(2, 3);
        qwaxgen::VcFileOptions o;
        o.max_idcode = 1;
        qwaxgen::VcFileBuilder vc(file, o);
        vc.begin_session(kStart, 10000);
        qwaxgen::NavOptions nav;
        if (row.node_count) nav.count = row.node_count;
        qwaxgen::VcRun run;
        if (row.damaged) {
            // H 0x12: no begin delta, a 2-byte first delta, a 2-byte period,
            // a 4-byte repeat count; then the clock-pattern byte.
            qwaxgen::Bytes body = {0x12, 5, 0, 5, 0, 0, 0, 0, 0, 0};
            const uint32_t repeat = 0xFFFFFFF0u;
            std::memcpy(body.data() + 5, &repeat, 4);
            run = qwaxgen::RawRun(3, body);
            nav.start = kStart;
            nav.close = kStart + 20;
        } else {
            qwaxgen::ClockRecord c;
            c.begin = kStart;
            c.first_delta = 5;
            c.period = 5;
            c.repeat = row.repeat;
            run = qwaxgen::ClockRun({c});
        }
        vc.add_node(1, {{run}}, nav);
        vc.end_session();
        vc.finish();
        qwrtest::TempDir dir;
        std::string path = dir.file("clock.qwax");
        file.write(path);
        qwrObject* obj = qwrObject::qwrOpen3(path.data());
        ASSERT_NE(obj, nullptr);
        if (row.road == Road::SessionRange) {
            ASSERT_EQ(obj->qwrSetLoadSessionRange(1, 1), 0);
        }
        ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
        qwrtest::CaptureStd cap;
        const qwaxRC rc = obj->qwrLoadSignals();
        cap.Stop();
        if (row.loads) {
            EXPECT_EQ(rc, 0);
            std::vector<VCChange> want;
            for (uint32_t i = 0; i <= row.repeat; ++i)
                want.push_back(VCChange{kStart + 5 * i, {static_cast<uint8_t>(i % 2)}});
            EXPECT_EQ(qwrtest::WalkChanges(obj, 1, row.repeat + 10), want);
        } else {
            EXPECT_NE(rc, 0);
            const std::string said = cap.out() + cap.err();
            EXPECT_NE(said.find("The value changes stored in the QWAX file may not be correct."), std::string::npos)
                << said;
        }
        obj->qwrClose();
    }
}

}  // namespace
