// The block-size advice and the load estimates: tables of the cases, the
// advice against its fixed texts, the estimates against sums worked out by
// hand (sizes past 32 bits, sessions of less than 1 MiB).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/test_support.h"
#include "writers/statdump.h"
#include "writers/vcdump_fixture.h"

namespace {

using dumptest::Fmt;

const char kQA[] =
    "Q: Is it possible that the size of QWAX v5.0 bigger than v4.3?\n"
    "A: In some special cases (less than 5%), it is possible.\n\n"
    "Q: Can we have a scheme to improve it?\n"
    "A: Yes, you can adjust the value change block size and re-dump it.\n\n"
    "Q: How to adjust the value change block size?\n"
    "A: Please follow the recommendations below.\n\n"
    "Q: What can we get from the environment variable?\n"
    "A: You can get the chance to improve the compression ratio with a larger number\n\n"
    "Q: Does the enviroment have side effects?\n"
    "A: Yes, the reading performance might suffer in some usages.\n"
    "   For most cases, the default value 64 will get good enough compression ratio.\n"
    "   That is why we do not use a bigger value as the default value.\n\n"
    "Q: Can I decide the value before dumping?\n"
    "A: The compression ratio is highly related to the value pattern.\n"
    "   We can not recommend the best value before dumping.\n"
    "   But in cases that you need a small QWAX size, you can use a bigger value at the beginning.\n";

std::string Advice(int kb, float share, float ratio) {
    qwrtest::CaptureStd cap;
    AdviseVCBlkSize(kb, share, ratio);
    cap.Stop();
    EXPECT_EQ(cap.out(), "");
    return cap.err();
}

TEST(BlkSizeAdvice, StepsBySizeRatioAndShare) {
    struct Case {
        int kb;
        float share, ratio;
        int advised;  // 0: the size is good
    } cases[] = {
        {64, 95, 30, 128},                  // one step
        {1024, 95, 3, 2048},                // past the list: the largest
        {64, 95, 51, 0},                    // a high ratio is good
        {64, 20, 3, 0},                     // a small share is good
        {48, 60, 6, 128},                   // unlisted: from the first entry
        {64, 90, 5, 1024},                  // share 90 in bucket 1, ratio 5 in bucket 4
        {32, 100, std::nanf(""), 1024},     // not a number: the poorest ratio
        {256, 76, 11, 512},                 // ratio bucket 2, share bucket 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Fmt("%d K share %g ratio %g", c.kb, c.share, c.ratio));
        const std::string got = Advice(c.kb, c.share, c.ratio);
        if (c.advised == 0) {
            EXPECT_EQ(got, Fmt("Current value change block size (%d K) is good\n", c.kb));
            continue;
        }
        EXPECT_EQ(got, Fmt("The value change block size is recommended to set to (%d K)\n\n", c.advised) +
                           "--------------------------------------\nUsage:\n" +
                           Fmt("setenv HALCO_QWAX_VC_BLK_SIZE %d\n", c.advised) +
                           "--------------------------------------\n\n" + kQA);
    }
    qwrtest::CaptureStd cap;
    PrintVCBlkSizeQA();
    cap.Stop();
    EXPECT_EQ(cap.err(), kQA);
}

// Counts with a base of 3 MiB: 40 x (M + 1) + S + 229,384 = 3 MiB.
qwrLoadCounts Base3(uint64_t s, uint64_t v, uint64_t c, uint64_t blk) {
    qwrLoadCounts k;
    k.has_data = true;
    k.max_idcode_plus_1 = 100;
    k.str_bytes = 3 * 1048576 - 229384 - 4000;
    k.sessions = s;
    k.vc_blks = v;
    k.chain_blks = c;
    k.blk_size = blk;
    return k;
}

TEST(LoadEstimates, SessionsThatFit) {
    EXPECT_EQ(qwrBaseMemoryMiB(Base3(2, 10, 4, 0x100000)), 3.0);
    qwrLoadCounts none;
    EXPECT_EQ(qwrBaseMemoryMiB(none), 0.0);
    struct Case {
        qwrLoadCounts k;
        double available, reserved;
        unsigned want;
    } cases[] = {
        {Base3(2, 10, 4, 0x100000), 100, 10, 12},  // 7 MiB a session, 87 MiB free
        {Base3(2, 10, 4, 0x100000), 5, 10, 1},     // the base and reserve do not fit
        {Base3(2, 10, 4, 0x100000), 19, 10, 0},    // 6 MiB free, 7 needed
        {Base3(0, 10, 4, 0x100000), 100, 10, 6},   // no sessions: one of 14 MiB
        {Base3(2, 1, 0, 0x8000), 100, 10, 2},      // less than 1 MiB a session: all
        // 5,000 blocks of 1 MiB a session: the size passes 32 bits.
        {Base3(1, 5000, 0, 0x100000), 1e6, 0, 199},
        {Base3(1, 4096, 0, 0x100000), 8195, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Fmt("%g %g", c.available, c.reserved));
        EXPECT_EQ(qwrSessionsToLoad(c.k, c.available, c.reserved), c.want);
    }
}

TEST(LoadEstimates, MemoryOfALoad) {
    // 1,000 blocks of 1 MiB a session, 6 sessions: 30,000 MiB (past 2^32
    // bytes), plus the base and the extra bytes.
    EXPECT_EQ(qwrTotalMemoryMiB(Base3(4, 4000, 4, 0x100000), 0, 6), 30003u);
    EXPECT_EQ(qwrTotalMemoryMiB(Base3(4, 4000, 4, 0x100000), 2.5 * 1048576, 6), 30005u);
    EXPECT_EQ(qwrTotalMemoryMiB(Base3(0, 3, 0, 0x100000), 0, 1), 18u);  // no sessions: one
    EXPECT_EQ(qwrTotalMemoryMiB(Base3(2, 10, 4, 0x100000), -1e12, 1), 0u);
    qwrLoadCounts none;
    EXPECT_EQ(qwrTotalMemoryMiB(none, 1048576, 6), 1u);
}

TEST(LoadEstimates, ObjectCalls) {
    dumptest::DumpFile f;
    f.Tree({dumptest::MakeVar("a", 1, qwaxgen::kVarWire)});
    f.vc().begin_session(0, 10);
    f.vc().end_session();
    f.Open();
    EXPECT_EQ(f.obj()->qwrCaculateDefaultSessionPerLoad(), 6u);
    // A small file: no base, sessions of less than 1 MiB: all of them.
    EXPECT_EQ(f.obj()->qwrCaculateSessionsToLoad(100, 0), f.obj()->qwrGetSessionCount());
    EXPECT_EQ(f.obj()->qwrCaculateSessionsToLoad(1, 10), 1u);
}

// The object's counts: four sessions of one value-change block and one
// chain block each, blocks of 1 MiB: 2 MiB a session, 1 MiB of
// value-change blocks a session, no base.
TEST(LoadEstimates, ObjectCountsFromTheFile) {
    dumptest::DumpFile f;
    f.header().fixed().set(qwaxgen::hdr_fixed::block_size, 0x100000);
    f.Tree({dumptest::MakeVar("a", 1, qwaxgen::kVarWire)});
    for (uint64_t s = 0; s < 4; ++s) {
        f.vc().begin_session(100 * s, 100 * s + 50);
        f.vc().add_node(1, {{qwaxgen::ScalarRun({qwaxgen::Scalar(100 * s + 1, 1)})}});
        f.vc().end_session();
    }
    f.Open();
    qwrRealObject* o = f.obj();
    ASSERT_EQ(o->qwrGetSessionCount(), 4u);
    ASSERT_EQ(o->data20->flush_hdr.total_vc_blk_count, 4u);
    ASSERT_EQ(o->qwrGetVCChainBlkCount(), 4u);
    ASSERT_EQ(o->GetBlockSize(), 0x100000u);
    EXPECT_EQ(o->qwrCaculateSessionsToLoad(100, 10), 45u);
    EXPECT_EQ(o->qwrCaculateSessionsToLoad(11, 10), 0u);
    EXPECT_EQ(o->qwrCaculateTotalMemoryNeedInMegaBytes(0, 3), 15u);
    EXPECT_EQ(o->qwrCaculateTotalMemoryNeedInMegaBytes(1048576.0 / 2, 3), 15u);
    EXPECT_EQ(o->qwrCaculateTotalMemoryNeedInMegaBytes(1048576.0, 3), 16u);
}

}  // namespace
