// Companion and lock files that are not what a writer leaves: symbolic links
// out of the data root, FIFOs, devices; and a writer that keeps its lock.
// Nothing outside the root is read, nothing waits for ever, and a lock that
// cannot be had fails the operation once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "open_test_util.h"
#include "support/test_support.h"
#include "sys/openfile.h"

namespace {

using namespace opentest;
using namespace qwaxgen;

// A live file with its companions and lock file in a root folder, and a
// folder outside the root.
struct HostileLive {
    qwrtest::TempDir outside;
    qwrtest::TempDir root;
    std::string path = root.file("live.qwax");
    File20 file{LiveHeader()};
    Sessions sessions;

    HostileLive() {
        Header20& h = file.header();
        h.set_time_range(0, 0, 0, 100);
        h.flush().set(hdr_flush::tree_count, 1);
        AddSession(file, sessions, 0, 100);
        WriteLiveFile(path, file, sessions);
    }
    // Moves the companion outside the root and leaves a symbolic link to it.
    void LinkOut(const std::string& suffix) const {
        const std::string there = outside.file("moved" + suffix);
        ASSERT_EQ(rename((path + suffix).c_str(), there.c_str()), 0);
        ASSERT_EQ(symlink(there.c_str(), (path + suffix).c_str()), 0);
    }
    void Fifo(const std::string& suffix) const {
        ASSERT_EQ(unlink((path + suffix).c_str()), 0);
        ASSERT_EQ(mkfifo((path + suffix).c_str(), 0600), 0);
    }
    void Zero(const std::string& suffix) const {
        ASSERT_EQ(unlink((path + suffix).c_str()), 0);
        ASSERT_EQ(symlink("/dev/zero", (path + suffix).c_str()), 0);
    }
};

// Opens the file in a child (confined to root when given), which ends by
// itself if the open hangs: 0 when the open failed, 1 when it succeeded.
int OpenInChild(const std::string& path, const std::string& root) {
    const qwrtest::ChildResult r = qwrtest::RunInChild([&] {
        alarm(30);
        if (!root.empty() && sysSetDataRoot(root.c_str()) != 0) _exit(3);
        auto disk = Open(path);
        _exit(disk->openRC == 0 ? 1 : 0);
    });
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    return r.exited ? r.status : -1;
}

TEST(OpenHostile, CompanionsOutsideTheRootAreMissing) {
    for (const char* suffix : {".tlist", ".slist", ".chain", ".lock"}) {
        SCOPED_TRACE(suffix);
        HostileLive f;
        f.LinkOut(suffix);
        // The linked companion is a good one: without a root it is read.
        EXPECT_EQ(OpenInChild(f.path, ""), 1);
        EXPECT_EQ(OpenInChild(f.path, f.root.path()), 0);
    }
}

TEST(OpenHostile, CompanionsThatAreNoRegularFilesNeverBlockNorReachADecoder) {
    struct Row {
        const char* suffix;
        bool fifo;  // else a link to /dev/zero
    };
    const std::vector<Row> rows = {{".tlist", true}, {".chain", true},  {".slist", true}, {".lock", true},
                                   {".slist", false}, {".tlist", false}, {".lock", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.suffix) + (row.fifo ? " fifo" : " /dev/zero"));
        HostileLive f;
        if (row.fifo) {
            f.Fifo(row.suffix);
        } else {
            f.Zero(row.suffix);
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(OpenInChild(f.path, ""), 0);
        EXPECT_EQ(OpenInChild(f.path, f.root.path()), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
}

TEST(OpenHostile, AWriterThatKeepsItsLockFailsTheOpenOnce) {
    HostileLive f;
    // The writer holds the lock longer than the reader's ten tries a second
    // apart: the open fails with the timeout message after them, once.
    Writer w(LockFileName(f.path), 12000, [] {});
    qwrtest::CaptureStd capture;
    const auto start = std::chrono::steady_clock::now();
    auto disk = Open(f.path);
    const auto took = std::chrono::steady_clock::now() - start;
    capture.Stop();
    EXPECT_NE(disk->openRC, 0);
    EXPECT_GE(took, std::chrono::seconds(8));
    EXPECT_LT(took, std::chrono::seconds(11));
    const std::string text = capture.out() + capture.err();
    EXPECT_NE(text.find("The QWAX file(" + f.path + ") is locked by writer for more than 10 seconds.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Writer of this file may have crashed.\n"), std::string::npos);
    EXPECT_EQ(w.Finish(), 0);
}

TEST(OpenHostile, AWriterThatKeepsItsLockFailsTheRefreshOnceAndNothingWaitsAgain) {
    HostileLive f;
    auto disk = Open(f.path);
    ASSERT_EQ(disk->openRC, 0);
    Writer w(LockFileName(f.path), 12000, [] {});
    qwrtest::CaptureStd capture;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(disk->Synchronize(nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(11));
    // Later reads of the file fail at once instead of waiting for the lock
    // again or reading under the writer's lock.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(disk->Synchronize(nullptr, nullptr, nullptr, nullptr), -1);
    {
        qwrSyncControlGuard lock(disk.get());
        EXPECT_FALSE(disk->IsSyncControlOkay());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    capture.Stop();
    const std::string text = capture.out() + capture.err();
    const std::string timeout = "is locked by writer for more than 10 seconds.\n";
    ASSERT_NE(text.find(timeout), std::string::npos) << text;
    EXPECT_EQ(text.find(timeout, text.find(timeout) + 1), std::string::npos) << "reported once";
    EXPECT_EQ(w.Finish(), 0);
}

}  // namespace
