// The rewrite of the shifted time in an open file, the file status and
// synchronous-control bytes read from disk, and the header dump.
#include <sys/resource.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "open_test_util.h"
#include "query_test_util.h"
#include "support/test_support.h"

namespace {

using namespace opentest;
using namespace qwaxgen;

// Sets several neighbours of the shifted time to non-default values, edits only the shifted time,
// then reads the file back through a second reader. A rewrite that wrote at the wrong offset or in
// the wrong byte order would change one of them in at least one of the orders.
TEST(OpenShiftedTime, RewriteKeepsTheRestOfThePartInEveryOrder) {
    for (const auto& [orderName, order] : querytest::kOrders) {
        SCOPED_TRACE(orderName);
        qwrtest::TempDir dir;
        Header20 h(2, order);
        h.set_time_range(0, 100, 0, 200);
        h.extend_close()
            .set(hdr_xclose::rosync_idcode, 77)
            .set_double(hdr_xclose::w_real_x, 1.5)
            .set_xtag(hdr_xclose::shifted_xtag, 0, 10);
        const std::string path = dir.file("e.qwax");
        File20(h).write(path);
        auto disk = Open(path);
        ASSERT_EQ(disk->openRC, 0);
        qwrData20& d = *disk->data20;
        // Parks the reader's descriptor at an arbitrary offset. The edit must leave it there,
        // because code that reads on from the current position would otherwise continue at the
        // wrong place.
        ASSERT_EQ(vfdLseek(d.data_fd, 123, SEEK_SET), 123);
        const qwaxXTag shift{1, 2};
        EXPECT_EQ(disk->EditShiftedXTag(&shift), 0);
        EXPECT_EQ(d.extend_close_hdr.shifted_xtag_edited, 1u);
        EXPECT_EQ(vfdLseek(d.data_fd, 0, SEEK_CUR), 123);
        // The time range of the open reader is not changed by the rewrite.
        EXPECT_EQ(d.flush_hdr.min_xtag.L, 110u);

        auto again = Open(path);
        ASSERT_EQ(again->openRC, 0);
        const qwrData20& a = *again->data20;
        EXPECT_EQ(a.extend_close_hdr.shifted_xtag.H, 1u);
        EXPECT_EQ(a.extend_close_hdr.shifted_xtag.L, 2u);
        EXPECT_EQ(a.extend_close_hdr.shifted_xtag_edited, 1u);
        EXPECT_EQ(a.extend_close_hdr.rosync_idcode, 77u);
        EXPECT_EQ(a.extend_close_hdr.w_real_x, 1.5);
        // The shift is added to the stored range at open, word by word here: the stored minimum (0
        // 100) plus the new shift (1 2) gives (1 102). The first reader was opened with the old
        // shift (0 10) and so stays at 110.
        EXPECT_EQ(a.flush_hdr.min_xtag.H, 1u);
        EXPECT_EQ(a.flush_hdr.min_xtag.L, 102u);
    }
}

TEST(OpenShiftedTime, RefusalsAndFailures) {
    qwrtest::TempDir dir;
    const qwaxXTag shift{0, 1};
    {
        // A file built this way opens without error but has no extend_close_hdr, so there is
        // nowhere to store a shifted time. The edit has to refuse with -1 and a warning.
        const std::string path = dir.file("n0.qwax");
        File20(Header20(0)).write(path);
        auto disk = Open(path);
        ASSERT_EQ(disk->openRC, 0);
        const std::string err = querytest::Warnings([&] { EXPECT_EQ(disk->EditShiftedXTag(&shift), -1); });
        EXPECT_EQ(err, "*WARN* EditShiftedXTag: no extend_close_hdr or no extend_close_hdr.\n");
    }
    {
        // A reader that never opened a file has a null data20, which the edit must check before it
        // touches any header.
        qwrDisk bare;
        const std::string err = querytest::Warnings([&] { EXPECT_EQ(bare.EditShiftedXTag(&shift), -1); });
        EXPECT_EQ(err, "*WARN* EditShiftedXTag: data20 NULL.\n");
    }
    {
        // The file is gone: it cannot be opened for writing.
        const std::string path = dir.file("gone.qwax");
        File20(Header20()).write(path);
        auto disk = Open(path);
        ASSERT_EQ(disk->openRC, 0);
        // The reader still holds its own descriptor, so the unlinked data stays readable. The edit
        // fails because it opens the file again by path.
        ASSERT_EQ(unlink(path.c_str()), 0);
        const std::string err = querytest::Warnings([&] { EXPECT_EQ(disk->EditShiftedXTag(&shift), -1); });
        EXPECT_NE(err.find("Failed to open the QWAX file(" + path + ")\n"), std::string::npos) << err;
        EXPECT_NE(err.find("Failure reason: No such file or directory.\n"), std::string::npos) << err;
        // The failure also changes the state of the reader: validity is no longer what a good open
        // leaves.
        EXPECT_EQ(disk->data20->validity, QWR_D20_COMPANIONS_GONE);
    }
    {
        // A write that fails is reported as a failure.
        const std::string path = dir.file("w.qwax");
        File20(Header20()).write(path);
        // The file size limit and the signal setting apply to a whole process, so they are changed
        // in a child and cannot disturb later tests. Its exit status tells the cases apart: 2 when
        // the open failed, 3 when the edit did not return -1, 0 when it failed as expected.
        const qwrtest::ChildResult r = qwrtest::RunInChild([&] {
            auto disk = Open(path);
            if (disk->openRC != 0) _exit(2);
            // By default SIGXFSZ ends the process. Once it is ignored, a write starting at or past
            // the limit returns an error that the edit can report.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1000, 1000};
            setrlimit(RLIMIT_FSIZE, &limit);
            _exit(disk->EditShiftedXTag(&shift) == -1 ? 0 : 3);
        });
        EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
        EXPECT_NE(r.err.find("Failed to write the shifted xtag into the QWAX file(" + path + ").\n"),
                  std::string::npos)
            << r.err;
        // The parent has no size limit and reads the file afresh: the failed edit must not have
        // left the edited flag set on disk.
        auto disk = Open(path);
        EXPECT_EQ(disk->data20->extend_close_hdr.shifted_xtag_edited, 0u);
    }
}

TEST(OpenHeaderBytes, StatusAndSyncControlComeFromDisk) {
    qwrtest::TempDir dir;
    Header20 h;
    h.set_live(1, false);
    const std::string path = dir.file("b.qwax");
    File20(h).write(path);
    for (const char* suffix : {".chain", ".tlist", ".slist"}) WriteCompanion(path, suffix, h, Bytes{});
    auto disk = Open(path);
    ASSERT_EQ(disk->openRC, 0);
    // Both values differ from those the reader loaded at open, so the 2 and 1 expected below can
    // only come from a new read of the disk.
    h.set_live(2, true);
    RewriteHeader(path, h);
    EXPECT_EQ(disk->ReadFileStatus(), 0);
    EXPECT_EQ(disk->ReadSyncControl(), 0);
    EXPECT_EQ(disk->data20->flush_hdr.file_status, 2u);
    EXPECT_EQ(disk->data20->flush_hdr.sync_control, 1u);
}

// ---- the header dump ----------------------------------------------------------------------------

std::string Dump(const std::string& path, bool qread) {
    // The mode is static, shared by the whole process, so it is set back to 0 after the dump.
    // Otherwise a later dump would print the qread layout.
    qwrDisk::qwrSetIsQreadMode(qread ? 1 : 0);
    qwrtest::CaptureStd cap;
    qwrDisk::DumpFixedCloseFlushHdr(path.c_str(), nullptr);
    cap.Stop();
    qwrDisk::qwrSetIsQreadMode(0);
    return cap.err();
}

TEST(OpenHeaderDump, LinesFollowTheCheckpointAndTheScaleUnit) {
    qwrtest::TempDir dir;
    // Each row edits a default header, then names text that must appear in the dump and text that
    // must not. Matching is by substring, so the order of the lines is not checked.
    struct Row {
        const char* name;
        std::function<void(Header20&)> edit;
        bool qread;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
    const std::vector<Row> rows = {
        {"checkpoint 40",
         [](Header20& h) {
             h.fixed().set(hdr_fixed::checkpoint, 40);
             h.extend_close().set(hdr_xclose::qwax_qsm_tag, 1);
         },
         false,
         {"---------- QWAX v2.x info ----------\n", "qwax version             : 5.7\n",
          "file status              : finished\n", "file checkpoint          : 40\n",
          "qwax_force_tag           : Unknown\n", "qwax_qsm_tag             : has_qsm_naming\n",
          "qwax_a2a_tag             : Unknown\n", "scale unit               : 1ns\n"},
         {"number_of_vc_qwax"}},
        {"integer scale",
         [](Header20& h) {
             // With a whole-number unit the time is multiplied as an integer: 100 * 10ps = 1000ps.
             // The maximum (1 0) is 2^32 = 4294967296 units, hence 42949672960ps, which shows that
             // the high word is counted and the product does not wrap at 32 bits.
             h.fixed().set_text(hdr_fixed::scale_unit, "10ps");
             h.set_time_range(0, 100, 1, 0);
         },
         false,
         {"minimum xtag             : (0 100) or (1000ps)\n",
          "maximum xtag             : (1 0) or (42949672960ps)\n", "number_of_vc_qwax        : 0 \n"},
         {}},
        {"real scale",
         [](Header20& h) {
             // A fractional unit switches to real output with six decimals: 10 * 1.5ns =
             // 15.000000ns.
             h.fixed().set_text(hdr_fixed::scale_unit, "1.5ns");
             h.set_time_range(0, 10, 0, 10);
         },
         false, {"minimum xtag             : (0 10) or (15.000000ns)\n"}, {}},
        {"split files and qread block",
         [](Header20& h) { h.extend_close().set(hdr_xclose::number_of_vc_qwax, 2); }, true,
         {"---------- QWAX v2.x headers: begin ----------\n", "number_of_vc_qwax        : 2 \n",
          "[vc qwax 01]\n", "[vc qwax 02]\n", "\n---------- Below is qread-only info --------\n\n",
          "magic number       : 1222196732\n", "birth time         : (0 1705095875)\n",
          "got_e_var          : 0\n", "time unit          : 1ns(12)\n", "block_size         : 65536\n",
          "shifted xtag       : (0 0)\n", "---------- QWAX v2.x headers: end ----------\n\n"},
         {"---------- QWAX v2.x info"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh header for each row keeps one row's edits out of the next, since all rows write
        // to the same path.
        Header20 h;
        row.edit(h);
        const std::string path = dir.file("d.qwax");
        File20(h).write(path);
        const std::string out = Dump(path, row.qread);
        for (const std::string& line : row.lines) EXPECT_NE(out.find(line), std::string::npos) << line << out;
        for (const std::string& text : row.absent) EXPECT_EQ(out.find(text), std::string::npos) << text;
    }
    // A file that cannot be opened yields no dump text at all, not even the opening banner.
    EXPECT_EQ(Dump(dir.file("missing.qwax"), false), "");
}

}  // namespace
