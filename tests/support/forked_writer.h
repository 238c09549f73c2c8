// A writer in a separate process, for tests of files still being written:
// it holds the lock byte of the file while it changes the file.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace qwrtest {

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

}  // namespace qwrtest
