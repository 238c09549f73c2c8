// The open of a finished 2.x file: what the reader data holds afterwards,
// the block geometry by block size, the shifted time, and every refusal of
// the open with its message and result code.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "open_test_util.h"
#include "qwrSession.h"
#include "query_test_util.h"
#include "support/test_support.h"
#include "sys/workbuf.h"

namespace {

using namespace opentest;
using namespace qwaxgen;

TEST(OpenFinished, FillsTheReaderDataWithoutLockOrCompanions) {
    qwrtest::TempDir dir;
    for (const auto& [orderName, order] : querytest::kOrders) {
        for (unsigned n : {0u, 1u, 2u}) {
            SCOPED_TRACE(std::string(orderName) + " n=" + std::to_string(n));
            // Two sessions, 100..500 and 500..900, with their blocks and list.
            File20 f{Header20(n, order)};
            Sessions sessions;
            AddSession(f, sessions, 100, 500);
            AddSession(f, sessions, 500, 900);
            PutSessionList(f, sessions);
            f.header().set_time_range(0, 100, 0, 900);
            const std::string path = dir.file("f" + std::to_string(n) + orderName + ".qwax");
            f.write(path);
            const int fdsBefore = FdCount();
            {
                auto disk = Open(path);
                ASSERT_EQ(disk->openRC, 0);
                qwrData20* d = disk->data20;
                ASSERT_NE(d, nullptr);
                EXPECT_EQ(disk->magic, kMagic20);
                EXPECT_EQ(disk->byteOrder, order);
                EXPECT_STREQ(d->path, path.c_str());
                EXPECT_GE(d->data_fd, 0);
                EXPECT_EQ(d->lock_fd, -1);
                for (int fd : d->svc.tmp_fd) EXPECT_EQ(fd, -1);
                EXPECT_EQ(d->version, 57u);
                EXPECT_EQ(d->flush_hdr.total_session_count, 2u);
                EXPECT_EQ(d->flush_hdr.min_xtag.L, 100u);
                EXPECT_EQ(d->flush_hdr.max_xtag.L, 900u);
                EXPECT_EQ(d->blk_shift, 16u);
                EXPECT_EQ(d->blk_mask, 0xFFFFu);
                EXPECT_EQ(d->blks_per_4g, 0x10000u);
                EXPECT_NE(d->cmp_obj, nullptr);
                EXPECT_NE(d->dynamic_buf_pool, nullptr);
                EXPECT_NE(d->svc.large_buf, nullptr);
                EXPECT_NE(d->nfs_synchronize, nullptr);
                EXPECT_EQ(d->master, d);
                EXPECT_EQ(d->validity, QWR_D20_VALID);
                EXPECT_EQ(d->state & QWR_D20_STATE_FILE_STATUS, 0u);
                EXPECT_EQ(d->tmp_list_start, 0u);
                EXPECT_EQ(d->vc_qwax_count, 0u);
                EXPECT_EQ(d->min_xtag_ptr, &d->flush_hdr.min_xtag);
                EXPECT_EQ(d->trees_read, 0u);
                EXPECT_EQ(d->sessions_read, 2u);
                // The session list is read, with the block directories.
                EXPECT_EQ(disk->GetSessionCount(), 2u);
                const qwrSession* s = disk->GetSessionList();
                ASSERT_NE(s, nullptr);
                ASSERT_NE(s->next, nullptr);
                EXPECT_EQ(s->start_xtag.L, 100u);
                EXPECT_EQ(s->next->start_xtag.L, 500u);
                EXPECT_EQ(s->next->close_xtag.L, 900u);
                EXPECT_EQ(s->next->start_vc_blk_idx, 1u);
                ASSERT_EQ(d->vc_blk_layouts.read_count, 2u);
                ASSERT_EQ(d->vc_chain_blk_layouts.read_count, 2u);
                for (size_t j = 0; j < 2; ++j) {
                    EXPECT_EQ(d->vc_blk_layouts.arr[j].cmp_len, sessions.records[j].vc_blocks[0].length);
                    EXPECT_EQ(d->vc_chain_blk_layouts.arr[j].session_idx, j);
                }
                EXPECT_TRUE(disk->IsSyncControlOkay());
                // The finished file needs no lock: the bracket leaves the token.
                int level = QWR_LOCK_TOKEN_NONE;
                disk->SyncControl_Lock(level);
                EXPECT_EQ(level, QWR_LOCK_TOKEN_NONE);
                disk->SyncControl_Unlock(level);
                EXPECT_EQ(d->lock_level, 1);
                EXPECT_EQ(disk->SynchronizeHeader(), -1);
                EXPECT_EQ(disk->Synchronize(nullptr, nullptr, nullptr, nullptr), -1);
            }
            EXPECT_EQ(FdCount(), fdsBefore);
            EXPECT_TRUE(Exists(path));
        }
    }
}

TEST(OpenFinished, BlockGeometryFollowsTheBlockSize) {
    struct Row {
        uint32_t size;
        uint32_t shift;
        bool messages;
    };
    const std::vector<Row> rows = {{0x4000, 14, false},  {0x8000, 15, false},  {0x10000, 16, false},
                                   {0x20000, 17, false}, {0x40000, 18, false}, {0x80000, 19, false},
                                   {0x100000, 20, false}, {0x30000, 20, true},  {0x2000, 20, true},
                                   {0, 20, false}};
    qwrtest::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        Header20 h;
        h.fixed().set(hdr_fixed::block_size, row.size);
        const std::string path = dir.file("b.qwax");
        File20(h).write(path);
        qwrtest::CaptureStd cap;
        auto disk = Open(path);
        cap.Stop();
        ASSERT_EQ(disk->openRC, 0);
        const qwrData20& d = *disk->data20;
        EXPECT_EQ(d.blk_shift, row.shift);
        EXPECT_EQ(d.blk_mask, (1u << row.shift) - 1);
        EXPECT_EQ(d.blks_per_4g, 1u << (32 - row.shift));
        const bool told = cap.out().find("Not supported block size: " + std::to_string(row.size) + "!\n") !=
                              std::string::npos &&
                          cap.out().find("Will try 1024KB (default size)\n") != std::string::npos;
        EXPECT_EQ(told, row.messages) << cap.out();
    }
}

TEST(OpenFinished, ShiftedTimeIsAddedWithCarry) {
    qwrtest::TempDir dir;
    for (const auto& [orderName, order] : querytest::kOrders) {
        SCOPED_TRACE(orderName);
        Header20 h(2, order);
        h.set_time_range(0, 0xFFFFFFFA, 2, 0xFFFFFFFF);
        h.extend_close().set_xtag(hdr_xclose::shifted_xtag, 0, 10);
        const std::string path = dir.file(std::string("s") + orderName + ".qwax");
        File20(h).write(path);
        auto disk = Open(path);
        ASSERT_EQ(disk->openRC, 0);
        const qwaxFlushHdr& f = disk->data20->flush_hdr;
        EXPECT_EQ(f.min_xtag.H, 1u);
        EXPECT_EQ(f.min_xtag.L, 4u);
        EXPECT_EQ(f.max_xtag.H, 3u);
        EXPECT_EQ(f.max_xtag.L, 9u);
    }
}

TEST(OpenFinished, ConfigZeroTakesTheMethodAsItsRow) {
    qwrtest::TempDir dir;
    Header20 h;
    h.fixed().set(hdr_fixed::compression_method, 2);
    const std::string path = dir.file("m.qwax");
    File20(h).write(path);
    auto disk = Open(path);
    ASSERT_EQ(disk->openRC, 0);
    EXPECT_EQ(disk->data20->fixed_hdr.blk_config_num, 2u);
}

// ---- refusals ----------------------------------------------------------------------------------

struct Refusal {
    const char* name;
    // Writes the files of the case; returns the path to open.
    std::function<std::string(const qwrtest::TempDir&)> make;
    qwaxRC rc;
    std::vector<std::string> messages;
};

std::string WriteMain(const qwrtest::TempDir& dir, const Header20& h, const std::string& name = "r.qwax") {
    const std::string path = dir.file(name);
    File20(h).write(path);
    return path;
}

// A headerless file referring to "ref.qwax" (its name stored with the
// length given) beside it.
std::string WriteHeaderless(const qwrtest::TempDir& dir, const Header20& h, uint32_t nameLength) {
    File20 f(h);
    ByteWriter w;
    w.word(nameLength).text("ref.qwax", 8);
    const uint64_t at = f.append(w.data());
    f.header().extend_close().set(hdr_xclose::headerless_ref_uoff, at);
    const std::string path = dir.file("hl.qwax");
    f.write(path);
    return path;
}

TEST(OpenRefusals, EachRefusalHasItsMessageAndResultAndLeavesNothing) {
    const std::vector<Refusal> rows = {
        {"missing file", [](const qwrtest::TempDir& d) { return d.file("none.qwax"); }, -1,
         {"Failed to open "}},
        {"unknown magic",
         [](const qwrtest::TempDir& d) {
             Header20 h;
             h.fixed().set(hdr_fixed::magic, 0x12345678);
             return WriteMain(d, h);
         },
         -1, {"Magic num confused in qwrDisk, data error.\n"}},
        {"truncated header",
         [](const qwrtest::TempDir& d) {
             Bytes b = MinimalFile20();
             b.resize(300);
             const std::string p = d.file("t.qwax");
             WriteBytes(p, b);
             return p;
         },
         -1, {"Failed to read the header of this QWAX file("}},
        {"tlist size is zero",
         [](const qwrtest::TempDir& d) {
             Header20 h;
             h.flush().set(hdr_flush::total_scope_blk_count, 1);
             return WriteMain(d, h);
         },
         -1, {"This QWAX file is corrupted. (reason: tlist size is zero)\n"}},
        {"headerless, not finished",
         [](const qwrtest::TempDir& d) {
             Header20 h;
             h.set_live(1, false);
             h.extend_close().set(hdr_xclose::headerless_ref_uoff, 0x2000);
             return WriteMain(d, h);
         },
         -1, {"This QWAX is headerless QWAX but it is not finished.\n"}},
        {"headerless, reference missing",
         [](const qwrtest::TempDir& d) { return WriteHeaderless(d, Header20(), 8); }, -1,
         {"Cannot open the referenced header qwax (", "This QWAX is headerless QWAX but reference header failed.\n"}},
        {"headerless, reference with another tree count",
         [](const qwrtest::TempDir& d) {
             Header20 ref;
             ref.flush().set(hdr_flush::tree_count, 3);
             File20(ref).write(d.file("ref.qwax"));
             Header20 h;
             h.flush().set(hdr_flush::tree_count, 2);
             return WriteHeaderless(d, h, 8);
         },
         -1,
         {"The total tree count of referenced header qwax (3) is not matched with headerless qwax (2).\n",
          "This QWAX is headerless QWAX but reference header failed.\n"}},
        {"headerless, reference name beyond the file",
         [](const qwrtest::TempDir& d) { return WriteHeaderless(d, Header20(), 0x7FFFFFF0); }, -1,
         {"This QWAX is headerless QWAX but reference header failed.\n"}},
        {"split file missing",
         [](const qwrtest::TempDir& d) {
             Header20 h;
             h.extend_close().set(hdr_xclose::number_of_vc_qwax, 1);
             return WriteMain(d, h);
         },
         -1, {"Unable to open vc qwax file ", "Unable to construct data for VC QWAX files.\n"}},
        {"split file of another byte order",
         [](const qwrtest::TempDir& d) {
             Header20 h;
             h.extend_close().set(hdr_xclose::number_of_vc_qwax, 1);
             const std::string p = WriteMain(d, h);
             WriteBytes(SplitVcFileName(p, 1), VcSplitHeader(kReversedOrder).encode());
             return p;
         },
         -1, {"Unmatched VC qwax file : ", "Unable to construct data for VC QWAX files.\n"}},
        {"merged split files",
         [](const qwrtest::TempDir& d) {
             Header20 h;
             h.extend_close().set(hdr_xclose::number_of_vc_qwax, 1).set(hdr_xclose::merged_file_off, 0x2000);
             return WriteMain(d, h);
         },
         -1, {"Failed to read merged file.\n"}},
        {"live file without lock file",
         [](const qwrtest::TempDir& d) { return WriteMain(d, LiveHeader()); }, -1,
         {"This QWAX file is still in processing but QWAX Reader failed to open the lock file.\n",
          "QWAX Reader will prevent the application from accessing this QWAX file until it is finished.\n",
          "NFS delay is too serious.\n"}},
        {"live file without its chain companion",
         [](const qwrtest::TempDir& d) {
             const Header20 h = LiveHeader();
             const std::string p = WriteMain(d, h);
             WriteLockFile(p);
             return p;
         },
         -1, {".chain).\n"}},
        {"companion of another run",
         [](const qwrtest::TempDir& d) {
             const Header20 h = LiveHeader();
             const std::string p = WriteMain(d, h);
             WriteLiveCompanions(p, h);
             Header20 other = h;
             other.fixed().set(hdr_fixed::birth_time, 0x11111111);
             WriteCompanion(p, ".tlist", other, Bytes{1, 2, 3});
             return p;
         },
         125, {"Birth time checking error.\n", "This QWAX file (", ") has just been overwritten.\n"}},
    };
    for (const Refusal& row : rows) {
        SCOPED_TRACE(row.name);
        qwrtest::TempDir dir;
        const std::string path = row.make(dir);
        const int fdsBefore = FdCount();
        qwrtest::CaptureStd cap;
        auto disk = Open(path);
        cap.Stop();
        EXPECT_EQ(disk->openRC, row.rc) << cap.err();
        EXPECT_EQ(disk->data20, nullptr);
        for (const std::string& m : row.messages) EXPECT_NE(cap.err().find(m), std::string::npos) << m << cap.err();
        disk.reset();
        EXPECT_EQ(FdCount(), fdsBefore);
        // A refused open removes nothing.
        if (std::string(row.name) != "missing file") {
            EXPECT_TRUE(Exists(path));
        }
    }
}

TEST(OpenRefusals, ANullPathFailsTheConstruction) {
    qwrDisk disk(nullptr, 0, nullptr, 0, 0);
    EXPECT_EQ(disk.openRC, -1);
    EXPECT_EQ(disk.data20, nullptr);
}

// ---- messages of the open ---------------------------------------------------------------------

TEST(OpenMessages, OldVersionWarningStopsAfterThreeFiles) {
    const qwrtest::ChildResult r = qwrtest::RunInChild([] {
        qwrtest::TempDir dir;
        Header20 h;
        h.set_version(5, 3);
        const std::string path = dir.file("old.qwax");
        File20(h).write(path);
        for (int i = 0; i < 5; ++i) {
            qwrDisk disk(path.c_str(), 0, nullptr, 0, 0);
            if (disk.openRC != 0) _exit(2);
        }
        // Quiet opens and exempt versions say nothing.
        qwrDisk quiet(path.c_str(), 0, nullptr, 0, 1);
    });
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    size_t count = 0;
    for (size_t at = r.err.find("was generated using a previous version.\n"); at != std::string::npos;
         at = r.err.find("was generated using a previous version.\n", at + 1))
        ++count;
    EXPECT_EQ(count, 3u) << r.err;
    size_t many = 0;
    for (size_t at = r.err.find("Many QWAX files were generated"); at != std::string::npos;
         at = r.err.find("Many QWAX files were generated", at + 1))
        ++many;
    EXPECT_EQ(many, 1u) << r.err;
}

TEST(OpenMessages, NewerKhrnAndExperimentalFeaturesAreTold) {
    qwrtest::TempDir dir;
    Header20 h;
    h.fixed().set(hdr_fixed::khrn_gate_version, 3).set(hdr_fixed::checkpoint, 69);
    h.flush().set(hdr_flush::native_eifn, 1);
    const std::string path = dir.file("k.qwax");
    File20(h).write(path);
    const std::string err = querytest::Warnings([&] {
        auto disk = Open(path);
        EXPECT_EQ(disk->openRC, 0);
    });
    EXPECT_NE(err.find("This QWAX file uses newer version of KHRN, please upgrade product to have newer QWAX "
                       "reader.\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("contains some feature that are not fully supported in this version.\n"), std::string::npos);
    EXPECT_NE(err.find("Please consult the Release Notes for a list of the latest features.\n"), std::string::npos);
}

}  // namespace
