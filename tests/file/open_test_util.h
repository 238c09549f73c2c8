// Helpers of the tests of the open sequence: files written by qwaxgen, the
// companion and lock files of a file still being written, a writer process
// that holds the lock file's byte while it changes the file, and a count of
// the process's open descriptors.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "platform/platform.h"
#include "qwaxgen.h"
#include "support/test_support.h"

namespace opentest {

using namespace qwaxgen;

// Open descriptors of this process.
inline int FdCount() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++n;
        closedir(dir);
    }
    return n;
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A header of a file still being written under the lock protocol.
inline Header20 LiveHeader(unsigned n = 2, uint32_t order = kHostOrder) {
    Header20 h(n, order);
    h.set_live(2, true);
    return h;
}

// The ".tlist" companion of a live file holding the header's tree count of
// empty trees.
inline void WriteEmptyLiveTrees(const std::string& path, const Header20& h) {
    const std::vector<TreeListEntry> trees(h.flush().get(hdr_flush::tree_count));
    WriteLiveTreeList(path, h, EncodeTreeList(trees, TreeFormat::Of(h)));
}

// The companion files every live file has (".chain", ".tlist", ".slist")
// with the header's birth-time prefix, and the lock file.
inline void WriteLiveCompanions(const std::string& path, const Header20& h) {
    for (const char* suffix : {".chain", ".slist"}) WriteCompanion(path, suffix, h, Bytes{});
    WriteEmptyLiveTrees(path, h);
    WriteLockFile(path);
}

// Writes the header region over the start of an existing file, leaving the
// data behind it, as a writer updates a growing file.
inline void RewriteHeader(const std::string& path, const Header20& h) {
    const Bytes region = h.encode();
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, region.data(), region.size(), 0), static_cast<ssize_t>(region.size()));
    close(fd);
}

inline void AppendBytes(const std::string& path, size_t n) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const Bytes data(n, 0x5A);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
}

// Whether another process could take byte 0 of the lock file now.
inline bool LockFreeForOthers(const std::string& lockPath) {
    const qwrtest::ChildResult r = qwrtest::RunInChild([&] {
        const int fd = open(lockPath.c_str(), O_RDWR);
        if (fd < 0) _exit(2);
        _exit(platTryLockRange(fd, 0, 1) == 0 ? 0 : 1);
    });
    return r.exited && r.status == 0;
}

// A writer in a separate process: it takes byte 0 of the lock file, tells
// the parent, runs its work (changing the file) while holding the byte for
// at least holdMs, then releases it and exits when the parent says so (or at
// once with wait false).
class Writer {
public:
    Writer(const std::string& lockPath, unsigned holdMs, std::function<void()> work) {
        int ready[2], done[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(done), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(done[1]);
            const int fd = open(lockPath.c_str(), O_RDWR);
            if (fd < 0 || platLockRange(fd, 0, 1, true) != 0) _exit(2);
            const char c = 'L';
            if (write(ready[1], &c, 1) != 1) _exit(3);
            work();
            platSleepMs(holdMs);
            platUnlockRange(fd, 0, 1);
            char r;
            if (read(done[0], &r, 1) < 0) _exit(4);
            _exit(0);
        }
        close(ready[1]);
        close(done[0]);
        done_ = done[1];
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
    }
    // Lets the writer end and waits for it: its exit status.
    int Finish() {
        if (pid_ <= 0) return -1;
        const char c = 'D';
        if (write(done_, &c, 1) != 1) {}
        close(done_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Writer() {
        if (pid_ > 0) Finish();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

private:
    pid_t pid_ = -1;
    int done_ = -1;
};

// Opens a reader object on the path.
inline std::unique_ptr<qwrDisk> Open(const std::string& path, IJoinedFile* container = nullptr) {
    return std::make_unique<qwrDisk>(path.c_str(), 0, container, 0, 0);
}

}  // namespace opentest
