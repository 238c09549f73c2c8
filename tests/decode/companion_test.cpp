// Companion files of a file being written: names by kind, reopening with the
// birth-time check, the kinds that are kept open, the lock file, split
// value-change files.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "decode/vclists_test_util.h"

namespace {

using namespace qwaxgen;
using vcltest::ListReader;
using vcltest::Warnings;

int64_t Pos(int fd) { return vfdIsVirtual(fd) ? vfdLseek(fd, 0, SEEK_CUR) : lseek(fd, 0, SEEK_CUR); }

struct LiveFile {
    explicit LiveFile(uint32_t checkpoint = 68, uint32_t order = kHostOrder) : h(2, order) {
        h.fixed().set(hdr_fixed::checkpoint, checkpoint);
        h.set_live(1, false);
        path = filetest::Put(dir, "live.qwax", File20(h).build());
    }
    qwrtest::TempDir dir;
    Header20 h;
    std::string path;
};

TEST(CompanionFiles, SuffixByKind) {
    const std::pair<int, const char*> known[] = {
        {0, ".lock"}, {1, ".tlist"}, {2, ".slist"}, {4, ".str"}, {5, ".rlist"}, {12, ".xlist"}, {13, ".chain.v"},
        {15, ".qlist"}, {22, ".call_stack_data"}, {27, ".netwk"}, {30, ".unfinish_event_data"}, {33, ".p2s"},
        {34, ".relay_point"}, {38, ".vhdl"}};
    for (const auto& [kind, suffix] : known) EXPECT_STREQ(qwaxTemporalFileSuffix(kind), suffix) << kind;
    for (int kind : {-1, 9, 10, 11, 35, 36, 37, 39, 1000}) EXPECT_EQ(qwaxTemporalFileSuffix(kind), nullptr) << kind;

    LiveFile live;
    ListReader r(live.path);
    int fd = -1;
    EXPECT_EQ(r.disk().FlushTemporalFile(&fd, 10, 0), -1);
    EXPECT_EQ(fd, -1);
}

// Reopening: a fresh descriptor behind the birth-time prefix (checkpoint 8
// and up) or at byte 0 (below 8), for every byte order.
TEST(CompanionFiles, ReopenBehindThePrefix) {
    struct Row {
        uint32_t checkpoint, order;
        int64_t at;
    };
    for (const Row& row : {Row{68, kHostOrder, 8}, Row{8, kReversedOrder, 8}, Row{8, kHalfSwapOrder, 8},
                           Row{7, kHostOrder, 0}}) {
        SCOPED_TRACE(row.checkpoint);
        LiveFile live(row.checkpoint, row.order);
        WriteCompanion(live.path, kSListSuffix, live.h, Bytes{1, 2, 3}, row.checkpoint >= 8);
        ListReader r(live.path);
        int& slot = r.d().svc.tmp_fd[QWAX_TMP_SLIST];
        ASSERT_EQ(r.disk().FlushTemporalFile(&slot, QWAX_TMP_SLIST, 0), 0);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(Pos(slot), row.at);
        vfdLseek(slot, 0, SEEK_END);
        ASSERT_EQ(r.disk().FlushTemporalFile(&slot, QWAX_TMP_SLIST, 0), 0);
        EXPECT_EQ(Pos(slot), row.at);
    }
}

// A companion of another run: both messages, the file marked overwritten;
// not checked with the switch of QWR_NO_CHECK_BIRTH_TIME; too short to hold
// its prefix: not there yet.
TEST(CompanionFiles, BirthTimeCheck) {
    LiveFile live;
    Header20 other = live.h;
    other.fixed().set(hdr_fixed::birth_time, 0x11223344);
    WriteCompanion(live.path, kRListSuffix, other, Bytes{0xFF});
    {
        ListReader r(live.path);
        int fd = -1;
        EXPECT_EQ(Warnings([&] { EXPECT_EQ(r.disk().FlushTemporalFile(&fd, QWAX_TMP_RLIST, 0), -1); }),
                  "*WARN* Birth time checking error.\n*WARN* " + live.path + ".rlist have been overwritten.\n");
        EXPECT_EQ(r.d().validity, QWR_D20_OVERWRITTEN);
        if (fd > 2) vfdClose(fd);
    }
    {
        ListReader r(live.path);
        r.d().file_settings.no_check_birth_time = 1;
        int fd = -1;
        EXPECT_EQ(r.disk().FlushTemporalFile(&fd, QWAX_TMP_RLIST, 0), 0);
        EXPECT_EQ(r.d().validity, QWR_D20_VALID);
        if (fd > 2) vfdClose(fd);
    }
    WriteBytes(live.path + ".rlist", Bytes{1, 2, 3});
    ListReader r(live.path);
    int fd = -1;
    EXPECT_EQ(r.disk().FlushTemporalFile(&fd, QWAX_TMP_RLIST, 0), -1);
    if (fd > 2) vfdClose(fd);
}

// The network and VHDL lists stay open (committed); the lock file is opened
// without a prefix check.
TEST(CompanionFiles, KeptOpenKindsAndTheLockFile) {
    LiveFile live;
    WriteCompanion(live.path, ".netwk", live.h, Bytes(20, 7));
    WriteBytes(live.path + ".lock", Bytes{9, 9, 9});
    ListReader r(live.path);
    int netwk = -1;
    ASSERT_EQ(r.disk().FlushTemporalFile(&netwk, QWAX_TMP_NETWK, 0), 0);
    vfdLseek(netwk, 13, SEEK_SET);
    const int kept = netwk;
    ASSERT_EQ(r.disk().FlushTemporalFile(&netwk, QWAX_TMP_NETWK, 0), 0);
    EXPECT_EQ(netwk, kept);
    EXPECT_EQ(Pos(netwk), 13);
    vfdClose(netwk);

    int lock = -1;
    ASSERT_EQ(r.disk().FlushTemporalFile(&lock, QWAX_TMP_LOCK, 0), 0);
    EXPECT_FALSE(vfdIsVirtual(lock));
    EXPECT_EQ(lseek(lock, 0, SEEK_CUR), 0);
    ASSERT_EQ(r.disk().FlushTemporalFile(&lock, QWAX_TMP_LOCK, 0), 0);
    close(lock);
    // The lock file is not among the companions opened at open.
    EXPECT_EQ(r.disk().OpenXXXTmpFile(QWAX_TMP_LOCK, 0), -1);
}

// Split file 3's companion is named after the split file and checked against
// its own header's birth time.
TEST(CompanionFiles, SplitFileCompanion) {
    for (uint32_t order : {kHostOrder, kReversedOrder}) {
        SCOPED_TRACE(order);
        LiveFile live(68, order);
        live.h.extend_close().set(hdr_xclose::number_of_vc_qwax, 3);
        filetest::Put(live.dir, "live.qwax", File20(live.h).build());
        const uint64_t own = 0x0A0B0C0D0E0F1011;
        for (unsigned i = 1; i <= 3; ++i)
            WriteBytes(SplitVcFileName(live.path, i), VcSplitHeader(order, i == 3 ? own : 0x65A1B2C3).encode());
        Header20 split = live.h;
        split.fixed().set(hdr_fixed::birth_time, own);
        const std::string base = SplitVcFileName(live.path, 3);
        EXPECT_EQ(base, live.path + ".03.qwaxvc");
        WriteCompanion(base, kSListSuffix, split, Bytes{1});

        ListReader r(live.path, 3);
        int fd = -1;
        ASSERT_EQ(r.disk().FlushTemporalFile(&fd, QWAX_TMP_SLIST, 3), 0);
        EXPECT_EQ(Pos(fd), 8);
        // The data file's birth time is not split file 3's.
        WriteCompanion(base, kSListSuffix, live.h, Bytes{1});
        EXPECT_NE(Warnings([&] { EXPECT_EQ(r.disk().FlushTemporalFile(&fd, QWAX_TMP_SLIST, 3), -1); }), "");
        if (fd > 2) vfdClose(fd);
        // No companion for kinds a split file does not have.
        int other = -1;
        EXPECT_EQ(r.disk().FlushTemporalFile(&other, QWAX_TMP_RLIST, 3), -1);
    }
}

// A companion that never appears: the retries of a lagging network file
// system, then -1 with the reader data marked.
TEST(CompanionFiles, MissingCompanion) {
    LiveFile live;
    ListReader r(live.path);
    int fd = -1;
    const std::string said = Warnings([&] { EXPECT_EQ(r.disk().FlushTemporalFile(&fd, QWAX_TMP_STR, 0), -1); });
    EXPECT_EQ(said, "*WARN* Failed to open the file(" + live.path +
                        ".str).\n*WARN* Failure reason: No such file or directory.\n");
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(r.d().validity, QWR_D20_COMPANIONS_GONE);
}

}  // namespace
