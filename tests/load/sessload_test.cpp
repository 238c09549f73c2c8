// The session times that cover a time range.
#include <gtest/gtest.h>

#include "traverse/trv_fixture.h"

namespace {

using namespace trvtest;

// H is the upper half, so a tag with both halves all ones compares equal to kNone below.
uint64_t U(const qwaxXTag& t) { return (uint64_t{t.H} << 32) | t.L; }

TEST(SessionRangeByTime, CoveringSessionTimes) {
    TrvFile f(3);
    const std::pair<uint64_t, uint64_t> sessions[] = {{10, 90}, {100, 100}, {150, 300}, {300, 500}};
    for (auto [s, c] : sessions) {
        f.vc().begin_session(s, c);
        // The run's two changes sit on the session's start and close, so the zero-length session
        // at 100 is written without a run.
        if (s != c) f.vc().add_node(1, {{qwaxgen::ScalarRun({qwaxgen::Scalar(s, 0), qwaxgen::Scalar(c, 1)})}});
        f.vc().end_session();
    }
    f.open(VCCTNR_FLEXIBLE);
    // Expected where no session reaches that end of the range: 600 and 9999 lie past the last
    // close, 500. With inclusive set, a begin equal to a close still counts, so 500 gives 300
    // rather than this value.
    constexpr uint64_t kNone = 0xFFFFFFFFFFFFFFFFull;
    struct Row {
        uint64_t begin, end;
        char inclusive;
        uint64_t from, to;
    } rows[] = {
        {0, 5, 0, 10, 90},        {20, 40, 0, 10, 90},      {90, 200, 0, 150, 300},  // a zero-length session is passed over
        {90, 200, 1, 10, 300},    {95, 200, 0, 150, 300},   {50, 400, 0, 10, 500},
        {50, 9999, 0, 10, kNone}, {600, 700, 0, kNone, kNone}, {500, 700, 1, 300, kNone},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.begin) + ".." + std::to_string(r.end) + (r.inclusive ? " inclusive" : ""));
        // The outputs start at {1, 1}, which no row expects, so a call that returns 0 without
        // writing them fails.
        qwaxXTag b{0, static_cast<uint32_t>(r.begin)}, e{0, static_cast<uint32_t>(r.end)}, from{1, 1}, to{1, 1};
        EXPECT_EQ(f.obj()->GetLoadSessionRangeByTimeRange(&b, &e, &from, &to, r.inclusive), 0);
        EXPECT_EQ(U(from), r.from);
        EXPECT_EQ(U(to), r.to);
    }
    qwaxXTag t{0, 0};
    // Only the begin pointer is null here; the other three share a valid tag, so the -1 comes from
    // begin alone.
    EXPECT_EQ(f.obj()->GetLoadSessionRangeByTimeRange(nullptr, &t, &t, &t, 0), -1);
}

}  // namespace
