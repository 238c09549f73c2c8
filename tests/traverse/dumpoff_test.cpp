// Dump-off ranges from the switches of the var of idcode 0, on files loaded
// whole (2.2) and decoded while walking (2.3): a table of switch sequences,
// among them more stops than the header counts (the range array grows), a
// malformed sequence, switches across sessions, a file without switches, and
// a second call.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qwaxDumpOffRange.h"
#include "seq_file.h"
#include "support/test_support.h"

namespace {

using seqtest::SeqFile;
using seqtest::U64;

constexpr uint64_t kMax = 100;  // the file's maximum time (its one session's close)

struct Row {
    const char* name;
    std::vector<std::pair<uint64_t, uint8_t>> switches;
    std::optional<uint32_t> header_count;
    qwaxRC rc;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
};

std::vector<Row> Rows() {
    return {
        {"stop_and_start", {{10, 1}, {20, 0}}, {}, 0, {{10, 20}}},
        {"trailing_stop", {{10, 1}, {20, 0}, {30, 1}}, {}, 0, {{10, 20}, {30, kMax}}},
        {"second_stop_moves_the_start", {{10, 1}, {15, 1}, {20, 0}}, {}, 0, {{15, 20}}},
        {"start_while_dumping_is_ignored", {{5, 0}, {10, 1}, {20, 0}}, {}, 0, {{10, 20}}},
        {"more_stops_than_counted", {{10, 1}, {20, 0}, {30, 1}, {40, 0}, {50, 1}, {60, 0}, {70, 1}}, 1u, 0,
         {{10, 20}, {30, 40}, {50, 60}, {70, kMax}}},
        {"stop_at_the_first_time", {{5, 1}, {20, 0}}, {}, 0, {{5, 20}}},
        {"stop_at_the_last_time", {{10, 1}, {20, 0}, {kMax, 1}}, {}, 0, {{10, 20}, {kMax, kMax}}},
        {"empty_range", {{10, 1}, {10, 0}, {30, 1}, {40, 0}}, {}, 0, {{10, 10}, {30, 40}}},
        {"other_value_while_off", {{10, 1}, {12, 5}}, {}, -1, {}},
    };
}

class DumpOff : public ::testing::TestWithParam<uint8_t> {};

TEST_P(DumpOff, RangesFromTheSwitchesOfIdcodeZero) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        SeqFile f(GetParam(), false);
        f.vc().begin_session(5, kMax);
        f.vc().add_dump_switches(row.switches, row.header_count);
        f.Node(1, {{6, 1, 0}, {50, 0, 0}});
        f.vc().end_session();
        f.Open();
        qwrObject* obj = f.obj();
        EXPECT_EQ(obj->qwrHasDumpOffRange(), 1);
        for (int call = 0; call < 2; ++call) {
            unsigned count = 99;
            qwaxDumpOffRange* ranges = reinterpret_cast<qwaxDumpOffRange*>(&count);
            qwrtest::CaptureStd cap;
            const qwaxRC rc = obj->qwrGetDumpOffRange(count, ranges);
            cap.Stop();
            ASSERT_EQ(rc, row.rc);
            if (rc != 0) {
                EXPECT_EQ(count, 0u);
                EXPECT_EQ(ranges, nullptr);
                EXPECT_NE(cap.err().find("Value change must be QWAX_BT_DUMP_ON in qwrGetDumpOffRange()."),
                          std::string::npos);
                continue;
            }
            std::vector<std::pair<uint64_t, uint64_t>> got;
            for (unsigned k = 0; k < count; ++k) got.emplace_back(U64(ranges[k].begin), U64(ranges[k].end));
            EXPECT_EQ(got, row.ranges) << "call " << call;
        }
        // The var of idcode 1 still loads and walks as written.
        ASSERT_EQ(f.Load({1}), 0);
        EXPECT_EQ(obj->qwrGetVCCount(1), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DumpOff, ::testing::Values(uint8_t{2}, uint8_t{3}),
                         [](const auto& info) { return "v2_" + std::to_string(info.param); });

// Switches in three sessions (nodes of idcode 0 decoded one after the other
// while walking on a 2.3 file): ranges cross the sessions; asked again after
// the client loaded idcode 0 itself, and after everything was unloaded.
TEST_P(DumpOff, RangesAcrossSessions) {
    SeqFile f(GetParam(), false);
    const std::vector<std::vector<std::pair<uint64_t, uint8_t>>> sessions = {
        {{10, 1}, {20, 0}, {90, 1}}, {{150, 0}, {160, 1}}, {{250, 0}}};
    for (size_t s = 0; s < sessions.size(); ++s) {
        f.vc().begin_session(s == 0 ? 5 : 100 * s, 100 * (s + 1));
        f.vc().add_dump_switches(sessions[s], 3u);
        f.Node(1, {{100 * s + 6, static_cast<uint8_t>(s % 2), 0}});
        f.vc().end_session();
    }
    f.Open();
    qwrObject* obj = f.obj();
    const std::vector<std::pair<uint64_t, uint64_t>> want = {{10, 20}, {90, 150}, {160, 250}};
    for (const char* before : {"first call", "idcode 0 loaded", "unloaded"}) {
        SCOPED_TRACE(before);
        if (std::string(before) == "idcode 0 loaded") {
            ASSERT_EQ(f.Load({0, 1}), 0);
        } else if (std::string(before) == "unloaded") {
            ASSERT_EQ(obj->qwrUnloadSignals(), 0);
        }
        unsigned count = 0;
        qwaxDumpOffRange* ranges = nullptr;
        ASSERT_EQ(obj->qwrGetDumpOffRange(count, ranges), 0);
        std::vector<std::pair<uint64_t, uint64_t>> got;
        for (unsigned k = 0; k < count; ++k) got.emplace_back(U64(ranges[k].begin), U64(ranges[k].end));
        EXPECT_EQ(got, want);
    }
}

TEST(DumpOffNone, AFileWithoutSwitchesHasNoRanges) {
    SeqFile f(3, false);
    f.vc().begin_session(5, kMax);
    f.Node(1, {{6, 1, 0}});
    f.vc().end_session();
    f.Open();
    EXPECT_EQ(f.obj()->qwrHasDumpOffRange(), 0);
    unsigned count = 7;
    qwaxDumpOffRange* ranges = nullptr;
    EXPECT_EQ(f.obj()->qwrGetDumpOffRange(count, ranges), -1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ranges, nullptr);
}

}  // namespace
