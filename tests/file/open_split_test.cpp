// Split value-change files "<path>.NN.qwaxvc": opened with the main file,
// their time ranges and sessions, their lock and companion files while the
// main file is written, and the boundary bitmaps of RTD-based sources.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "file/IJoinedFile.h"
#include "file/containers.h"
#include "file_test_util.h"
#include "open_test_util.h"
#include "query_test_util.h"
#include "qwaxgen_containers.h"
#include "qwrSession.h"
#include "support/test_support.h"
#include "file/qwrVar.h"

namespace {

using namespace opentest;
using namespace qwaxgen;

constexpr uint32_t kShift = 5;  // the main file's shifted time

struct SplitDesc {
    uint32_t sessions;
    uint32_t min, max;  // low words of the time range
    uint64_t maxVCCount = 0;  // the largest value-change count of a var in it
};

// The value-change blocks of a split file: two per session.
uint32_t SplitVcBlocks(const SplitDesc& s) { return 2 * s.sessions; }

// A split value-change file of the main file with header h: its header,
// then per session two value-change blocks and a chain block, the sessions
// cutting its time range into equal parts. Its session list (2-byte counts,
// absolute times: the header's range is relative to the main file's shifted
// time) follows the blocks, or, while the main file is being written, is
// returned in *liveList for the split file's ".slist" companion.
Bytes SplitFile(const Header20& h, const SplitDesc& s, Bytes* liveList = nullptr) {
    VcSplitHeader v(h.order());
    Bytes image = v.encode();
    Sessions sessions;
    auto append = [&](const Bytes& b) {
        const uint64_t at = image.size();
        image.insert(image.end(), b.begin(), b.end());
        return at;
    };
    const uint32_t step = s.sessions ? (s.max - s.min) / s.sessions : 0;
    for (uint32_t j = 0; j < s.sessions; ++j) {
        const uint32_t close = j + 1 == s.sessions ? s.max : s.min + step * (j + 1);
        sessions.Add(h, append, kShift + s.min + step * j, kShift + close, 2);
    }
    const Bytes list = EncodeSessionList(sessions.records, SessionListLayout::OfSplit(h));
    uint64_t listSize = list.size();
    if (liveList != nullptr) {
        *liveList = CompanionImage(h, list);
        listSize = liveList->size();
    } else if (!list.empty()) {
        v.part().set(vc_split::session_list_off, append(list));
    }
    v.part()
        .set(vc_split::total_session_count, s.sessions)
        .set(vc_split::total_vc_blk_count, sessions.vc_blocks)
        .set(vc_split::total_vc_chain_blk_count, sessions.chain_blocks)
        .set(vc_split::slist_size, listSize)
        .set(vc_split::max_var_vc_count, s.maxVCCount);
    v.part().set_xtag(vc_split::min_xtag, 0, s.min).set_xtag(vc_split::max_xtag, 0, s.max);
    const Bytes head = v.encode();
    std::copy(head.begin(), head.end(), image.begin());
    return image;
}

// Writes split file i of the main file at path (and, live, its ".slist"
// and ".chain" companions).
void WriteSplit(const std::string& path, unsigned i, const Header20& h, const SplitDesc& s, bool live) {
    const std::string split = SplitVcFileName(path, i);
    Bytes slist;
    WriteBytes(split, SplitFile(h, s, live ? &slist : nullptr));
    if (live) {
        WriteBytes(split + kSListSuffix, slist);
        WriteCompanion(split, kChainSuffix, h, Bytes{});
    }
}

// A main file (time range 40..90, shifted by 5, no sessions of its own)
// with the split files given.
std::string WriteSplitSet(const qwrtest::TempDir& dir, Header20 h, const std::vector<SplitDesc>& splits,
                          bool live = false) {
    const std::string path = dir.file("main.qwax");
    h.set_time_range(0, 40, 0, 90);
    h.extend_close()
        .set(hdr_xclose::number_of_vc_qwax, splits.size())
        .set_xtag(hdr_xclose::shifted_xtag, 0, kShift);
    File20(h).write(path);
    for (unsigned i = 0; i < splits.size(); ++i) WriteSplit(path, i + 1, h, splits[i], live);
    return path;
}

// The published sessions as {start, close} low words.
std::vector<std::pair<uint32_t, uint32_t>> Published(qwrDisk& disk) {
    std::vector<std::pair<uint32_t, uint32_t>> times;
    for (const qwrSession* s = disk.GetSessionList(); s != nullptr; s = s->next)
        times.emplace_back(s->start_xtag.L, s->close_xtag.L);
    return times;
}

TEST(OpenSplit, FinishedFileTakesTheWidestRangeOfFilesWithSessions) {
    for (const auto& [orderName, order] : querytest::kOrders) {
        SCOPED_TRACE(orderName);
        qwrtest::TempDir dir;
        // The third file holds no session and stays out of the range.
        const std::vector<SplitDesc> splits = {{1, 50, 100}, {2, 30, 80}, {0, 1, 5000}};
        const std::string path = WriteSplitSet(dir, Header20(2, order), splits);
        const int fdsBefore = FdCount();
        {
            auto disk = Open(path);
            ASSERT_EQ(disk->openRC, 0);
            qwrData20& d = *disk->data20;
            ASSERT_EQ(d.vc_qwax_count, 3u);
            EXPECT_EQ(d.vc_qwax_session_sum, 3u);
            EXPECT_EQ(d.flush_hdr.min_xtag.L, 35u);
            EXPECT_EQ(d.flush_hdr.max_xtag.L, 105u);
            EXPECT_EQ(d.min_xtag_ptr, &d.vc_qwax[1].hdr.min_xtag);
            EXPECT_EQ(d.max_xtag_ptr, &d.vc_qwax[0].hdr.max_xtag);
            for (unsigned i = 0; i < 3; ++i) {
                const qwrVCQwaxData& r = d.vc_qwax[i];
                EXPECT_EQ(r.opened, 1);
                EXPECT_STREQ(r.name, SplitVcFileName(path, i + 1).c_str());
                EXPECT_EQ(r.lock_fd, -1);
                EXPECT_EQ(disk->GetFileDescriptorByTmpFileBlkType(0, i + 1), r.fd);
                EXPECT_EQ(d.vc_qwax_blk_data[i].total_vc_blk_count, SplitVcBlocks(splits[i]));
                EXPECT_EQ(d.vc_qwax_blk_data[i].vc_blk_layouts.read_count, SplitVcBlocks(splits[i]));
                EXPECT_EQ(disk->GetCoreSessionCount(i + 1), splits[i].sessions);
            }
            // The list with the most sessions (the second file's), closed up
            // to the end of the file's range.
            EXPECT_EQ(Published(*disk), (std::vector<std::pair<uint32_t, uint32_t>>{{35, 60}, {60, 85}, {85, 105}}));
            // A re-read of the headers keeps the shifted time.
            EXPECT_EQ(disk->ReadVCQwaxHeader(), 0);
            EXPECT_EQ(d.vc_qwax[0].hdr.max_xtag.L, 105u);
            EXPECT_EQ(d.flush_hdr.max_xtag.L, 105u);
            EXPECT_EQ(d.vc_qwax_session_sum, 3u);
            // So does a full header read.
            EXPECT_EQ(disk->ReadHeader(), 0);
            EXPECT_EQ(d.flush_hdr.min_xtag.L, 35u);
            EXPECT_EQ(d.flush_hdr.max_xtag.L, 105u);
        }
        EXPECT_EQ(FdCount(), fdsBefore);
    }
}

TEST(OpenSplit, LiveFileEndsWhereEveryFileHasDataAndLocksTheSplitFiles) {
    qwrtest::TempDir dir;
    const Header20 h = LiveHeader();
    const std::vector<SplitDesc> splits = {{1, 50, 100}, {1, 30, 80}};
    const std::string path = WriteSplitSet(dir, h, splits, true);
    WriteLiveCompanions(path, h);
    for (unsigned i = 1; i <= 2; ++i) qwrtest::WriteFile(SplitVcLockFileName(path, i), "");
    auto disk = Open(path);
    ASSERT_EQ(disk->openRC, 0);
    qwrData20& d = *disk->data20;
    EXPECT_EQ(d.flush_hdr.min_xtag.L, 35u);
    EXPECT_EQ(d.flush_hdr.max_xtag.L, 85u);
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_GE(d.vc_qwax[i].lock_fd, 0);
        EXPECT_GE(d.vc_qwax[i].tmp_fd[QWAX_TMP_CHAIN], 0);
        EXPECT_GE(d.vc_qwax[i].tmp_fd[QWAX_TMP_SLIST], 0);
        EXPECT_EQ(d.vc_qwax[i].tmp_fd[QWAX_TMP_STR], -1);
        EXPECT_EQ(disk->GetCoreSessionCount(i + 1), 1u);
        EXPECT_EQ(d.vc_qwax_blk_data[i].vc_blk_layouts.read_count, 2u);
    }
    // The first file's session closes after the range ends: the published
    // list is the whole range.
    EXPECT_EQ(Published(*disk), (std::vector<std::pair<uint32_t, uint32_t>>{{35, 85}}));
    EXPECT_TRUE(LockFreeForOthers(SplitVcLockFileName(path, 2)));
    {
        qwrSyncControlGuard guard(disk.get());
        EXPECT_FALSE(LockFreeForOthers(LockFileName(path)));
        EXPECT_FALSE(LockFreeForOthers(SplitVcLockFileName(path, 1)));
        EXPECT_FALSE(LockFreeForOthers(SplitVcLockFileName(path, 2)));
    }
    EXPECT_TRUE(LockFreeForOthers(SplitVcLockFileName(path, 1)));

    // Once finished the range ends at the last data of any file. The
    // writer moves the split files' lists into them; the main file has no
    // sessions of its own.
    Header20 done = h;
    done.set_live(0, true);
    done.set_time_range(0, 40, 0, 90);
    done.extend_close().set(hdr_xclose::number_of_vc_qwax, 2).set_xtag(hdr_xclose::shifted_xtag, 0, kShift);
    for (unsigned i = 1; i <= 2; ++i) WriteBytes(SplitVcFileName(path, i), SplitFile(done, splits[i - 1]));
    RewriteHeader(path, done);
    EXPECT_EQ(disk->SynchronizeHeader(), 0);
    EXPECT_EQ(d.flush_hdr.max_xtag.L, 105u);
    // The split files and their lock files are not the companions to remove.
    EXPECT_TRUE(Exists(SplitVcFileName(path, 1)));
    EXPECT_TRUE(Exists(SplitVcLockFileName(path, 1)));
    EXPECT_FALSE(Exists(path + ".chain"));
}

TEST(OpenSplit, NoSplitFilesLeaveTheMainRange) {
    qwrtest::TempDir dir;
    const std::string path = WriteSplitSet(dir, Header20(), {});
    auto disk = Open(path);
    ASSERT_EQ(disk->openRC, 0);
    EXPECT_EQ(disk->data20->vc_qwax, nullptr);
    EXPECT_EQ(disk->data20->flush_hdr.min_xtag.L, 45u);
    EXPECT_EQ(disk->data20->flush_hdr.max_xtag.L, 95u);
    EXPECT_EQ(disk->GetFileDescriptorByTmpFileBlkType(0, 1), -1);
}

// The largest value-change count of a var over the data file and its split
// files: the main header's (with its high word in the 8-byte form), raised
// to the largest that a split file's header records.
TEST(OpenSplit, MaxVCCountCoversTheSplitFiles) {
    struct Row {
        const char* what;
        uint32_t mainLow, mainHigh;
        bool eightByte;
        std::vector<SplitDesc> splits;
        uint64_t want;
    };
    const Row rows[] = {
        {"a split file holds the largest", 7, 0, false, {{1, 50, 100, 9}, {2, 30, 80, 0x100000003ull}}, 0x100000003ull},
        {"the main file holds the largest", 0xFFFFFFF0u, 2, true, {{1, 50, 100, 0x10}, {0, 1, 5, 0x1FFFFFFFFull}},
         0x2FFFFFFF0ull},
        {"split files that record nothing", 12, 0, false, {{1, 50, 100}, {2, 30, 80}}, 12},
        {"no split files", 12, 5, false, {}, 12},
    };
    for (const Row& r : rows) {
        for (const auto& [orderName, order] : querytest::kOrders) {
            SCOPED_TRACE(std::string(r.what) + ", " + orderName);
            qwrtest::TempDir dir;
            Header20 h(2, order);
            h.fixed().set(hdr_fixed::has_var_vc_count, 1).set(hdr_fixed::vc_count_is_8b, r.eightByte ? 1 : 0);
            h.flush().set(hdr_flush::max_var_vc_count, r.mainLow).set(hdr_flush::max_var_vc_count_hi, r.mainHigh);
            auto disk = Open(WriteSplitSet(dir, h, r.splits));
            ASSERT_EQ(disk->openRC, 0);
            uint64_t count = 0;
            EXPECT_EQ(disk->GetMaxVCCount(count), 0);
            EXPECT_EQ(count, r.want);
        }
    }
}

TEST(OpenSplit, DumpsASplitFileHeader) {
    qwrtest::TempDir dir;
    const std::string path = dir.file("x.qwax.01.qwaxvc");
    WriteBytes(path, SplitFile(Header20(), {7, 3, 9}));
    qwrtest::CaptureStd cap;
    qwrDisk::DumpVCObjHdr(path.c_str(), nullptr);
    qwrDisk::DumpVCObjHdr(dir.file("none").c_str(), nullptr);
    cap.Stop();
    EXPECT_NE(cap.err().find("min_xtag                      : (0 3) \n"), std::string::npos) << cap.err();
    EXPECT_NE(cap.err().find("total_session_count           : 7 \n"), std::string::npos);
    EXPECT_NE(cap.err().find("total_vc_blk_count            : 14 \n"), std::string::npos);
    EXPECT_NE(cap.err().find("unable to open vc qwax file "), std::string::npos);
}

TEST(OpenSplit, BoundaryBitmapsOfRtdSources) {
    qwrtest::TempDir dir;
    qwrtest::WriteFile(dir.file("wave_3_17.qwax"), "x");
    qwrtest::WriteFile(dir.file("wave.qwax"), "x");
    qwrtest::WriteFile(dir.file("wave_x_17.qwax"), "x");
    // Byte 1 is 0x40: idcode 9 has its bit set, idcode 8 not.
    qwrtest::WriteFile(dir.file("bm_3_17"), std::string("\x00\x40", 2));

    const std::string path = WriteSplitSet(dir, Header20(), {{1, 50, 100}});
    auto disk = Open(path);
    ASSERT_EQ(disk->openRC, 0);
    struct Row {
        std::string source;
        bool opens;
    };
    for (const Row& row : std::vector<Row>{{"wave_3_17.qwax", true},
                                           {"wave.qwax", false},
                                           {"wave_x_17.qwax", false},
                                           {"missing_1_2.qwax", false}}) {
        SCOPED_TRACE(row.source);
        const int fd = disk->GetRelatedBMFd(dir.file(row.source).c_str());
        EXPECT_EQ(fd >= 0, row.opens);
        if (fd >= 0) vfdClose(fd);
    }
    qwrData20& d = *disk->data20;
    qwrVar var{};
    var.idcode = 9;
    const int p = 0;
    // Not an RTD-based file: every value is kept.
    EXPECT_EQ(disk->KXWCheckBoundaryDupValByBM(&var, &p, 1), 1);
    d.state |= QWR_D20_STATE_RTD_KXW;
    EXPECT_EQ(disk->KXWCheckBoundaryDupValByBM(&var, &p, 1), -1);  // no bitmap open
    d.vc_qwax[0].bm_fd = disk->GetRelatedBMFd(dir.file("wave_3_17.qwax").c_str());
    ASSERT_GE(d.vc_qwax[0].bm_fd, 0);
    EXPECT_EQ(disk->KXWCheckBoundaryDupValByBM(&var, &p, 0), 1);
    EXPECT_EQ(disk->KXWCheckBoundaryDupValByBM(&var, &p, 1), 1);
    var.idcode = 8;
    EXPECT_EQ(disk->KXWCheckBoundaryDupValByBM(&var, &p, 1), 0);
    var.idcode = 800;
    EXPECT_EQ(disk->KXWCheckBoundaryDupValByBM(&var, &p, 1), -1);  // beyond the bitmap
    EXPECT_EQ(disk->KXWCheckBoundaryDupValByBM(&var, &p, 2), -1);  // no such source
}

}  // namespace

// ---- split files merged into the main file -------------------------------------------------------

namespace {

// The main file of WriteSplitSet with its split files merged into it behind
// a merge table (knobs damage the table).
std::string WriteMergedSet(const qwrtest::TempDir& dir, Header20 h, const std::vector<SplitDesc>& splits,
                           const MergedSpec& plan = {}) {
    const std::string path = dir.file("merged.qwax");
    h.set_time_range(0, 40, 0, 90);
    h.extend_close()
        .set(hdr_xclose::number_of_vc_qwax, splits.size())
        .set_xtag(hdr_xclose::shifted_xtag, 0, kShift);
    File20 f(h);
    const uint64_t at = f.end();
    f.header().extend_close().set(hdr_xclose::merged_file_off, at);
    Bytes image = f.build();
    std::vector<Bytes> members;
    for (const SplitDesc& s : splits) members.push_back(SplitFile(h, s));
    EXPECT_EQ(AppendMergedRegion(image, members, plan), at);
    WriteBytes(path, image);
    return path;
}

// Every byte of a descriptor of the descriptor layer (a member refuses a
// read past its end).
Bytes AllBytes(int fd) {
    const int64_t size = vfdLseek(fd, 0, SEEK_END);
    vfdLseek(fd, 0, SEEK_SET);
    Bytes out(size > 0 ? static_cast<size_t>(size) : 0);
    EXPECT_TRUE(vfdPreadExact(fd, out.data(), out.size(), 0));
    return out;
}

}  // namespace

TEST(OpenMerged, MergedSplitFilesReadAsSeparateOnes) {
    for (const auto& [orderName, order] : querytest::kOrders) {
        SCOPED_TRACE(orderName);
        qwrtest::TempDir dir;
        const std::vector<SplitDesc> splits = {{1, 50, 100}, {2, 30, 80}};
        const Header20 h(2, order);
        const std::string separate = WriteSplitSet(dir, h, splits);
        const std::string merged = WriteMergedSet(dir, h, splits);
        const int fdsBefore = FdCount();
        {
            auto a = Open(separate);
            auto b = Open(merged);
            ASSERT_EQ(a->openRC, 0);
            ASSERT_EQ(b->openRC, 0);
            EXPECT_EQ(Published(*a), Published(*b));
            EXPECT_EQ(a->data20->flush_hdr.max_xtag.L, b->data20->flush_hdr.max_xtag.L);
            for (unsigned i = 0; i < 2; ++i) {
                EXPECT_EQ(b->GetCoreSessionCount(i + 1), splits[i].sessions);
                EXPECT_EQ(b->data20->vc_qwax_blk_data[i].vc_blk_layouts.read_count, SplitVcBlocks(splits[i]));
                // Each merged member reads byte for byte as its split file.
                EXPECT_TRUE(vfdIsVirtual(b->data20->vc_qwax[i].fd));
                EXPECT_EQ(AllBytes(b->data20->vc_qwax[i].fd), ReadBytes(SplitVcFileName(separate, i + 1)));
            }
        }
        EXPECT_EQ(FdCount(), fdsBefore);
    }
}

TEST(OpenMerged, DamagedMergeTablesFailTheOpen) {
    struct Row {
        const char* name;
        MergedSpec plan;
        const char* warning;
    };
    const std::vector<Row> rows = {
        {"reserved word 1", {std::nullopt, std::nullopt, 1u, std::nullopt, std::nullopt}, "Unknown merge file information\n"},
        {"other magic", {std::nullopt, std::nullopt, std::nullopt, 0xDEADBEEEu, std::nullopt}, "Merge file checksum error\n"},
        {"header length + 1", {std::nullopt, 3 * 16 + 1, std::nullopt, std::nullopt, std::nullopt},
         "merge file information error\n"},
        {"count 257", {257u, 258 * 16, std::nullopt, std::nullopt, std::nullopt}, "merge file information error\n"},
        {"member past the end", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, int64_t{1} << 40},
         "merge file information error\n"},
        {"negative member size", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, -5},
         "merge file information error\n"},
        // Fewer members than the header's split files: the missing one is not opened.
        {"one member for two files", {1u, 2 * 16, std::nullopt, std::nullopt, std::nullopt}, "Unable to open vc qwax file"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        qwrtest::TempDir dir;
        const std::string path = WriteMergedSet(dir, Header20(2), {{1, 50, 100}, {1, 30, 80}}, r.plan);
        const int fdsBefore = FdCount();
        qwrtest::CaptureStd cap;
        {
            auto disk = Open(path);
            EXPECT_NE(disk->openRC, 0);
        }
        cap.Stop();
        EXPECT_NE(cap.err().find(r.warning), std::string::npos) << cap.err();
        EXPECT_EQ(FdCount(), fdsBefore);
    }
}

TEST(MergedFile, TableLimitsAndMemberRanges) {
    qwrtest::TempDir dir;
    struct Row {
        const char* name;
        size_t members;
        MergedSpec plan;
        int rc;
    };
    const std::vector<Row> rows = {
        {"count 0", 0, {}, 0},
        {"count 256", 256, {}, 0},
        {"count 257", 257, {}, -1},
        {"length + 1", 2, {std::nullopt, 3 * 16 + 1, std::nullopt, std::nullopt, std::nullopt}, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Bytes image(100, 0xAB);
        std::vector<Bytes> members;
        for (size_t i = 0; i < r.members; ++i) members.push_back(Bytes(i % 7 + 1, static_cast<uint8_t>(i)));
        const uint64_t at = AppendMergedRegion(image, members, r.plan);
        const std::string path = dir.file("holder");
        WriteBytes(path, image);
        const int fd = vfdOpen(path.c_str(), O_RDONLY, 0, nullptr);
        ASSERT_GE(fd, 0);
        IJoinedFile* merged = nullptr;
        qwrtest::CaptureStd cap;
        EXPECT_EQ(CreateMergedFile(fd, static_cast<int64_t>(at), nullptr, &merged), r.rc);
        cap.Stop();
        if (r.rc == 0) {
            int count = -1;
            EXPECT_EQ(merged->GetContainedFileCount(&count), 0);
            EXPECT_EQ(count, static_cast<int>(r.members));
            merged->Release();
        } else {
            EXPECT_EQ(merged, nullptr);
        }
        vfdClose(fd);
    }

    // Reads and seeks of one member.
    Bytes image(10, 0);
    const uint64_t at = AppendMergedRegion(image, {Bytes{1, 2, 3, 4, 5}, Bytes{6, 7}});
    const std::string path = dir.file("holder");
    WriteBytes(path, image);
    const int fd = vfdOpen(path.c_str(), O_RDONLY, 0, nullptr);
    IJoinedFile* merged = nullptr;
    ASSERT_EQ(CreateMergedFile(fd, static_cast<int64_t>(at), nullptr, &merged), 0);
    int handle = -1;
    ASSERT_EQ(merged->GetContainedFile(0u, &handle), 0);
    const int member = vfdRegister(handle, merged);
    merged->Release();  // the descriptor keeps the container
    char buf[8];
    EXPECT_EQ(vfdLseek(member, 0, SEEK_END), 5);
    EXPECT_EQ(vfdLseek(member, 1, SEEK_SET), 1);
    qwrtest::CaptureStd cap;
    EXPECT_EQ(vfdRead(member, buf, 5), -1);
    EXPECT_EQ(vfdLseek(member, -2, SEEK_SET), -1);
    cap.Stop();
    EXPECT_EQ(cap.err(),
              "*WARN* MergedFile::Read Target reading range overflows.\n"
              "*WARN* MergedFile::Seek Target reading range overflows.\n");
    EXPECT_EQ(vfdLseek(member, 0, SEEK_CUR), 1);
    EXPECT_EQ(vfdRead(member, buf, 4), 4);
    EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{2, 3, 4, 5}));
    EXPECT_EQ(vfdClose(member), 0);
    vfdClose(fd);
}

// ---- split files inside containers and behind the descriptor cache -----------------------------

namespace {

// What an open publishes of a split set, and every byte of each split file
// as read through its descriptor.
struct SplitView {
    int rc = -1;
    std::vector<std::pair<uint32_t, uint32_t>> sessions;
    uint32_t maxL = 0;
    std::vector<Bytes> splitBytes;
};

SplitView ViewOf(const std::string& path, IJoinedFile* container, unsigned splits) {
    SplitView v;
    auto disk = Open(path, container);
    v.rc = disk->openRC;
    if (v.rc != 0) return v;
    v.sessions = Published(*disk);
    v.maxL = disk->data20->flush_hdr.max_xtag.L;
    for (unsigned i = 0; i < splits; ++i) v.splitBytes.push_back(AllBytes(disk->data20->vc_qwax[i].fd));
    return v;
}

void ExpectSameView(const SplitView& got, const SplitView& want) {
    ASSERT_EQ(got.rc, 0);
    EXPECT_EQ(got.sessions, want.sessions);
    EXPECT_EQ(got.maxL, want.maxL);
    EXPECT_EQ(got.splitBytes, want.splitBytes);
}

}  // namespace

// A main file and its split files carried as members of a joined file (the
// split files found by their names among the members), and a main file
// with merged split files carried so (the merge table read from the
// member): both open as the files on disk do, and every descriptor is
// given back.
TEST(OpenSplit, SplitAndMergedSetsInsideAJoinedFile) {
    const std::vector<SplitDesc> splits = {{1, 50, 100}, {2, 30, 80}, {0, 0, 0}};
    const Header20 h(3);
    struct Row {
        const char* name;
        std::string (*write)(const qwrtest::TempDir&, Header20, const std::vector<SplitDesc>&, bool);
        bool withSplitMembers;
    };
    const Row rows[] = {
        {"split files as members", [](const qwrtest::TempDir& d, Header20 hh, const std::vector<SplitDesc>& s,
                                      bool) { return WriteSplitSet(d, hh, s); },
         true},
        {"merged split files", [](const qwrtest::TempDir& d, Header20 hh, const std::vector<SplitDesc>& s,
                                  bool) { return WriteMergedSet(d, hh, s); },
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        qwrtest::TempDir dir;
        const std::string path = r.write(dir, h, splits, false);
        const SplitView onDisk = ViewOf(path, nullptr, 3);
        ASSERT_EQ(onDisk.rc, 0);

        const std::string base = path.substr(path.rfind('/') + 1);
        JoinedSpec plan;
        plan.listing = VirtualFileDescriptor("switch", {base});
        plan.members = {{base, ReadBytes(path)}};
        if (r.withSplitMembers)
            for (unsigned i = 1; i <= splits.size(); ++i) {
                const std::string split = SplitVcFileName(path, i);
                plan.members.push_back({split.substr(split.rfind('/') + 1), ReadBytes(split)});
            }
        const std::string joinedPath = dir.file("set.qwaxj");
        WriteBytes(joinedPath, JoinedFileImage(plan));
        const int fdsBefore = FdCount();
        IJoinedFile* joined = nullptr;
        ASSERT_EQ(CreateJoinedFile(joinedPath.c_str(), &joined), 0);
        ExpectSameView(ViewOf(base, joined, 3), onDisk);
        joined->Release();
        EXPECT_EQ(FdCount(), fdsBefore);
    }
}

TEST(Fresh, DISABLED_SplitSetsThroughAOneDescriptorCache) {
    const std::vector<SplitDesc> splits = {{1, 50, 100}, {2, 30, 80}};
    for (bool merged : {false, true}) {
        SCOPED_TRACE(merged ? "merged" : "separate");
        qwrtest::TempDir dir;
        const std::string path = merged ? WriteMergedSet(dir, Header20(2), splits) : WriteSplitSet(dir, Header20(2), splits);
        // The same open twice: once alone, once beside other open files
        // that take the cache's one descriptor between its reads.
        const SplitView alone = ViewOf(path, nullptr, 2);
        ASSERT_EQ(alone.rc, 0);
        auto other = Open(path);
        ASSERT_EQ(other->openRC, 0);
        ExpectSameView(ViewOf(path, nullptr, 2), alone);
        EXPECT_EQ(AllBytes(other->data20->vc_qwax[1].fd), alone.splitBytes[1]);
    }
}

TEST(OpenSplit, SplitSetsThroughAOneDescriptorCache) {
    EXPECT_FRESH_PASSES(filetest::RunFresh("Fresh.DISABLED_SplitSetsThroughAOneDescriptorCache",
                                           {{"MAX_FILE_WITHOUT_LRU", "0"}, {"LRU_MAX_CAPACITY", "1"}}));
}
