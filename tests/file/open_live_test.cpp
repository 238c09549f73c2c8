// Files still being written: the open under the writer's lock, the counted
// bracket, the refresh of a growing file, the end of locking when the lock
// file goes, and the removal of a finished writer's companion files.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/varstore.h"
#include "open_test_util.h"
#include "qwrSession.h"
#include "support/test_support.h"

namespace {

using namespace opentest;
using namespace qwaxgen;

// A live file with its companions and lock file: one tree, one session
// (its blocks in the file, its record in the ".slist" companion), time range
// 0..100 shifted by 5.
struct LiveFile {
    qwrtest::TempDir dir;
    std::string path = dir.file("live.qwax");
    File20 file{LiveHeader()};
    Sessions sessions;

    LiveFile() {
        Header20& h = file.header();
        h.set_time_range(0, 0, 0, 100);
        h.flush().set(hdr_flush::tree_count, 1);
        h.extend_close().set_xtag(hdr_xclose::shifted_xtag, 0, 5);
        AddSession(file, sessions, 0, 100);
        Write();
    }
    Header20& h() { return file.header(); }
    void Write() const { WriteLiveFile(path, file, sessions); }
    std::string lock() const { return LockFileName(path); }
    // The writer finishes: the session list moves into the file and the
    // header says finished.
    void Finish() const { FinishLiveFile(path, file, sessions); }
    // The writer adds a session ending at close (stored time).
    void Grow(File20& f, Sessions& s, uint64_t close) const {
        AddSession(f, s, s.records.back().close, close);
        f.header().set_time_range(0, 0, 0, static_cast<uint32_t>(close));
    }
};

TEST(OpenLive, ReadsUnderTheWritersLockAndFollowsTheGrowingFile) {
    LiveFile f;
    // The writer adds a session while it holds the lock: the open waits for
    // the lock and sees the grown header and session list.
    File20 grown = f.file;
    Sessions grownSessions = f.sessions;
    f.Grow(grown, grownSessions, 200);
    std::unique_ptr<qwrDisk> disk;
    {
        Writer w(f.lock(), 300, [&] {
            platSleepMs(150);
            GrowLiveFile(f.path, grown, grownSessions);
        });
        disk = Open(f.path);
        EXPECT_EQ(w.Finish(), 0);
    }
    ASSERT_EQ(disk->openRC, 0);
    qwrData20& d = *disk->data20;
    EXPECT_EQ(d.flush_hdr.total_session_count, 2u);
    EXPECT_EQ(d.flush_hdr.max_xtag.L, 205u);
    EXPECT_EQ(disk->GetSessionCount(), 2u);
    EXPECT_EQ(d.vc_blk_layouts.read_count, 2u);
    EXPECT_GE(d.lock_fd, 0);
    for (int type : {QWAX_TMP_CHAIN, QWAX_TMP_TLIST, QWAX_TMP_SLIST}) EXPECT_GE(d.svc.tmp_fd[type], 0) << type;
    EXPECT_EQ(d.tmp_list_start, 8u);
    EXPECT_EQ(d.state & QWR_D20_STATE_FILE_STATUS, 2u);
    EXPECT_FALSE(disk->IsSyncControlOkay());
    // The open released its bracket.
    EXPECT_EQ(d.lock_level, 1);
    EXPECT_TRUE(LockFreeForOthers(f.lock()));

    // The file grows by a tree with new vars and a session while the
    // writer holds the lock; Synchronize waits and sees it all.
    f.Grow(grown, grownSessions, 300);
    grown.header().flush().set(hdr_flush::tree_count, 2).set(hdr_flush::max_var_idcode, 10);
    {
        Writer w(f.lock(), 200, [&] {
            GrowLiveFile(f.path, grown, grownSessions);
            WriteEmptyLiveTrees(f.path, grown.header());
        });
        char newTree = 0, newSession = 0, newVar = 0, newDataType = 0;
        EXPECT_EQ(disk->Synchronize(&newTree, &newSession, &newVar, &newDataType), 0);
        EXPECT_EQ(newTree, 1);
        EXPECT_EQ(newSession, 1);
        EXPECT_EQ(newVar, 1);
        EXPECT_EQ(newDataType, 0);
        EXPECT_EQ(w.Finish(), 0);
    }
    // The refresh keeps the shifted time.
    EXPECT_EQ(d.flush_hdr.max_xtag.L, 305u);
    EXPECT_EQ(d.flush_hdr.min_xtag.L, 5u);
    // The new session is appended to those read at the open, with its blocks.
    {
        std::vector<std::pair<uint32_t, uint32_t>> times;
        for (const qwrSession* s = disk->GetSessionList(); s != nullptr; s = s->next)
            times.emplace_back(s->start_xtag.L, s->close_xtag.L);
        EXPECT_EQ(times, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 105}, {105, 205}, {205, 305}}));
        EXPECT_EQ(d.vc_blk_layouts.read_count, 3u);
        EXPECT_EQ(d.vc_chain_blk_layouts.read_count, 3u);
    }
    char flags[4] = {};
    EXPECT_EQ(disk->Synchronize(&flags[0], &flags[1], &flags[2], &flags[3]), -1);  // nothing new
    EXPECT_EQ(flags[0] | flags[1] | flags[2] | flags[3], 0);

    // The writer finishes: the refresh sees it and removes the companion
    // files and the lock file; the data file stays.
    {
        Writer w(f.lock(), 0, [&] { FinishLiveFile(f.path, grown, grownSessions); });
        EXPECT_EQ(w.Finish(), 0);
    }
    EXPECT_EQ(disk->SynchronizeHeader(), 0);
    EXPECT_EQ(d.state & QWR_D20_STATE_FILE_STATUS, 0u);
    for (const char* suffix : {".chain", ".tlist", ".slist", ".lock"}) EXPECT_FALSE(Exists(f.path + suffix)) << suffix;
    EXPECT_TRUE(Exists(f.path));
    EXPECT_EQ(disk->SynchronizeHeader(), -1);
    EXPECT_TRUE(disk->IsSyncControlOkay());
}

TEST(OpenLive, AHugeLargestVarIdcodeTakesFewHolderPages) {
    // A running writer's header names the largest var idcode of all (damaged,
    // or idcodes far apart): the open and a poll take a bounded amount of
    // holder pages ahead of use, not one for every idcode up to it (64 GiB).
    LiveFile f;
    f.h().flush().set(hdr_flush::max_var_idcode, 0xFFFFFFFFu).set(hdr_flush::max_var_idcode_hi, 3);
    f.Write();
    auto disk = Open(f.path);
    ASSERT_EQ(disk->openRC, 0);
    char flags[4] = {};
    disk->Synchronize(&flags[0], &flags[1], &flags[2], &flags[3]);
    const MultiLevelArray& h = disk->data20->var_manager.holderMultiLevel;
    ASSERT_TRUE(h.inited);
    uint64_t taken = 0;
    for (uint64_t d = 0; d < h.dirCount; ++d)
        for (uint64_t c = 0; h.top[d] != nullptr && c < h.perDir; ++c) taken += h.top[d][c] != nullptr;
    EXPECT_GT(taken, 0u);
    EXPECT_LE(taken * h.chunkBytes, (uint64_t{64} << 20) + h.chunkBytes);
}

TEST(OpenLive, NestedBracketsTakeTheLockOnceAndKeepItAcrossOtherDescriptors) {
    LiveFile f;
    auto disk = Open(f.path);
    ASSERT_EQ(disk->openRC, 0);
    auto second = Open(f.path);
    ASSERT_EQ(second->openRC, 0);
    int a = QWR_LOCK_TOKEN_NONE, b = QWR_LOCK_TOKEN_NONE, c = QWR_LOCK_TOKEN_NONE;
    disk->SyncControl_Lock(a);
    disk->SyncControl_Lock(b);
    disk->SyncControl_Lock(c);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, -1);
    EXPECT_TRUE(disk->IsSyncControlOkay());
    EXPECT_FALSE(LockFreeForOthers(f.lock()));
    // Another descriptor of the lock file opened and closed in this process
    // (as the descriptor cache does) leaves the lock in place, and so does
    // closing a second reader object of the same file.
    const int other = open(f.lock().c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    close(other);
    second.reset();
    EXPECT_FALSE(LockFreeForOthers(f.lock()));
    disk->SyncControl_Unlock(c);
    disk->SyncControl_Unlock(b);
    EXPECT_FALSE(LockFreeForOthers(f.lock()));
    disk->SyncControl_Unlock(a);
    EXPECT_TRUE(LockFreeForOthers(f.lock()));
    EXPECT_EQ(disk->data20->lock_level, 1);

    // The guard closes its bracket on the way out.
    {
        qwrSyncControlGuard guard(disk.get());
        EXPECT_EQ(guard.Level(), 1);
        EXPECT_FALSE(LockFreeForOthers(f.lock()));
    }
    EXPECT_TRUE(LockFreeForOthers(f.lock()));
}

TEST(OpenLive, ARemovedLockFileEndsLocking) {
    LiveFile f;
    auto disk = Open(f.path);
    ASSERT_EQ(disk->openRC, 0);
    ASSERT_EQ(unlink(f.lock().c_str()), 0);
    qwrtest::CaptureStd cap;
    {
        qwrSyncControlGuard guard(disk.get());
    }
    cap.Stop();
    EXPECT_EQ(cap.err(), "");
    EXPECT_EQ(disk->data20->lock_fd, -1);
    EXPECT_TRUE(disk->IsSyncControlOkay());
    int level = QWR_LOCK_TOKEN_NONE;
    disk->SyncControl_Lock(level);
    EXPECT_EQ(level, QWR_LOCK_TOKEN_NONE);
}

TEST(OpenLive, ALockFileNamedByTheEnvironmentIsUsedButNotRemoved) {
    LiveFile f;
    const std::string elsewhere = f.dir.file("shared.lck");
    qwrtest::WriteFile(elsewhere, "");
    ASSERT_EQ(unlink(f.lock().c_str()), 0);
    qwrtest::ScopedEnv env("QWAX_ENV_LOCK_FILE_LOC", elsewhere);
    auto disk = Open(f.path);
    ASSERT_EQ(disk->openRC, 0);
    EXPECT_STREQ(disk->GetLockFileName(), elsewhere.c_str());
    {
        qwrSyncControlGuard guard(disk.get());
        EXPECT_FALSE(LockFreeForOthers(elsewhere));
    }
    f.Finish();
    disk.reset();
    EXPECT_TRUE(Exists(elsewhere));
    EXPECT_FALSE(Exists(f.path + ".chain"));
}

TEST(OpenLive, CloseRemovesOnlyTheFinishedWritersOwnCompanions) {
    // Finished before close: the companions, the lock file and nothing else.
    {
        LiveFile f;
        qwrtest::WriteFile(f.path + ".notes", "keep");
        WriteCompanion(f.path, ".str", f.h(), Bytes{});
        auto disk = Open(f.path);
        ASSERT_EQ(disk->openRC, 0);
        f.Finish();
        disk.reset();
        for (const char* suffix : {".chain", ".tlist", ".slist", ".str", ".lock"})
            EXPECT_FALSE(Exists(f.path + suffix)) << suffix;
        EXPECT_TRUE(Exists(f.path));
        EXPECT_TRUE(Exists(f.path + ".notes"));
    }
    // Replaced by a new run (another birth time): everything stays.
    {
        LiveFile f;
        auto disk = Open(f.path);
        ASSERT_EQ(disk->openRC, 0);
        Header20 next(2);
        next.fixed().set(hdr_fixed::birth_time, 0x65A10000);
        File20(next).write(f.path);
        disk.reset();
        for (const char* suffix : {".chain", ".tlist", ".slist", ".lock"}) EXPECT_TRUE(Exists(f.path + suffix)) << suffix;
    }
    // Still being written at close: everything stays.
    {
        LiveFile f;
        Open(f.path).reset();
        for (const char* suffix : {".chain", ".tlist", ".slist", ".lock"}) EXPECT_TRUE(Exists(f.path + suffix)) << suffix;
    }
}

TEST(OpenLive, ABirthTimeWithLowWordZeroIsATimeLikeAnyOther) {
    LiveFile f;
    f.h().fixed().set(hdr_fixed::birth_time, uint64_t{0x65A1B2C3} << 32);
    f.Write();
    auto disk = Open(f.path);
    ASSERT_EQ(disk->openRC, 0);
    f.Finish();
    disk.reset();
    EXPECT_FALSE(Exists(f.path + ".chain"));
}

// A file being written without synchronous control, with its companions.
std::string WriteUnsyncedLiveFile(const qwrtest::TempDir& dir) {
    const std::string path = dir.file("nosync.qwax");
    Header20 h;
    h.set_live(1, false);
    File20(h).write(path);
    for (const char* suffix : {".chain", ".tlist", ".slist"}) WriteCompanion(path, suffix, h, Bytes{});
    return path;
}

TEST(OpenLive, ALiveFileWithoutSyncControlNeedsNoLockFile) {
    qwrtest::TempDir dir;
    auto disk = Open(WriteUnsyncedLiveFile(dir));
    ASSERT_EQ(disk->openRC, 0);
    EXPECT_EQ(disk->data20->lock_fd, -1);
    EXPECT_TRUE(disk->IsSyncControlOkay());
}

TEST(OpenLive, AForcedFirstBracketIsReleasedForAFileWithoutSyncControl) {
    // The open takes its first bracket as for a synchronously controlled
    // file; a file without synchronous control must not keep that lock.
    qwrtest::TempDir dir;
    const std::string path = WriteUnsyncedLiveFile(dir);
    WriteLockFile(path);
    auto disk = Open(path);
    ASSERT_EQ(disk->openRC, 0);
    EXPECT_EQ(disk->data20->lock_level, 1);
    EXPECT_TRUE(LockFreeForOthers(LockFileName(path)));
}

}  // namespace

// The property statistics, the relay points and the value-change counts
// have companions that a writer may not have created yet: their absence does
// not end the open (nor mark the file), a companion that is there is kept
// open, and the file goes on growing.
TEST(OpenLive, OptionalCompanionsMayBeMissing) {
    struct Row {
        const char* what;
        int type;
        const char* suffix;
        bool written;
    };
    const Row rows[] = {
        {"property statistics not yet written", QWAX_TMP_PROP_STAT, ".prop_stat", false},
        {"relay points not yet written", QWAX_TMP_RELAY_POINT, ".relay_point", false},
        {"property statistics", QWAX_TMP_PROP_STAT, ".prop_stat", true},
        {"relay points", QWAX_TMP_RELAY_POINT, ".relay_point", true},
        {"value-change counts not yet written", QWAX_TMP_VCC, ".vcc", false},
        {"value-change counts", QWAX_TMP_VCC, ".vcc", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        LiveFile f;
        if (r.type == QWAX_TMP_PROP_STAT) {
            f.h().flush().set(hdr_flush::has_prop_stat, 1);
        } else if (r.type == QWAX_TMP_VCC) {
            f.h().fixed().set(hdr_fixed::has_var_vc_count, 1);
        } else {
            f.h().extend_close().set(hdr_xclose::qwax_has_relay_point, 1);
        }
        f.Write();
        if (r.written) WriteCompanion(f.path, r.suffix, f.h(), Bytes{});
        auto disk = Open(f.path);
        ASSERT_EQ(disk->openRC, 0);
        EXPECT_EQ(disk->data20->validity, QWR_D20_VALID);
        EXPECT_EQ(disk->data20->svc.tmp_fd[r.type] >= 0, r.written);
        EXPECT_TRUE(disk->CheckFileValidFlag());
        // Counts the writer has not written yet are all 0.
        if (r.type == QWAX_TMP_VCC) {
            EXPECT_EQ(disk->LoadVCCount(), 0);
            uint64_t count = 1;
            EXPECT_EQ(disk->GetVCCountFromFileHeader(0, count), 0);
            EXPECT_EQ(count, 0u);
        }
        // Nor does a refresh of the growing file.
        disk->Synchronize(nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(disk->data20->validity, QWR_D20_VALID);
        // The writer adds a session: it is read.
        f.Grow(f.file, f.sessions, 200);
        GrowLiveFile(f.path, f.file, f.sessions);
        char newSession = 0;
        disk->Synchronize(nullptr, &newSession, nullptr, nullptr);
        EXPECT_EQ(newSession, 1);
        EXPECT_EQ(disk->GetSessionCount(), 2u);
        EXPECT_EQ(disk->data20->validity, QWR_D20_VALID);
        EXPECT_TRUE(disk->CheckFileValidFlag());
    }
}
