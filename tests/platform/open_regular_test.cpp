// The library's one open: regular files only, never waiting, and resolution
// strictly below a base directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/test_support.h"

namespace {

// Checks that platOpenRegular opens regular files only, and that it, platOpenDirBelow and
// platUnlinkAt keep below a base directory when given one. Each test builds its own Tree on disk:
// plain files under root, beside fifos and links, some of which lead out of root or to a device.
// The first test passes -1 as the base and the second passes rootFd, so a link such as abs-out
// opens in one and is refused in the other. The contents "inside" and "outside" tell which side a
// descriptor reads from.
struct Tree {
    qwrtest::TempDir outside;
    qwrtest::TempDir base;
    std::string root = base.file("root");
    int rootFd = -1;

    Tree() {
        EXPECT_EQ(mkdir(root.c_str(), 0755), 0);
        EXPECT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
        qwrtest::WriteFile(root + "/a.qwax", "inside");
        qwrtest::WriteFile(root + "/sub/b.qwax", "inside");
        qwrtest::WriteFile(outside.file("secret"), "outside");
        EXPECT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);
        EXPECT_EQ(mkfifo(outside.file("fifo").c_str(), 0600), 0);
        EXPECT_EQ(symlink(outside.file("secret").c_str(), (root + "/abs-out").c_str()), 0);
        EXPECT_EQ(symlink("../../", (root + "/sub/up").c_str()), 0);
        EXPECT_EQ(symlink(outside.path().c_str(), (root + "/outdir").c_str()), 0);
        EXPECT_EQ(symlink("sub/b.qwax", (root + "/in-link").c_str()), 0);
        EXPECT_EQ(symlink("/dev/zero", (root + "/zero").c_str()), 0);
        EXPECT_EQ(symlink(outside.file("fifo").c_str(), (root + "/out-fifo").c_str()), 0);
        rootFd = platOpenDirBelow(-1, root.c_str());
        EXPECT_GE(rootFd, 0);
    }
    // The body runs before the members are destroyed, so the descriptor is closed before the
    // TempDirs go.
    ~Tree() { close(rootFd); }
};

// Does one read of at most 64 bytes, enough for the six-byte fixture files. An error and an empty
// file both give an empty string.
std::string ReadAll(int fd) {
    char buf[64];
    const ssize_t n = read(fd, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(OpenRegular, OnlyRegularFilesAndNothingWaits) {
    Tree t;
    struct Row {
        std::string path;
        int err;  // 0: opened
    };
    // Links are judged by their target here: abs-out opens though it leaves root, while out-fifo
    // fails just as fifo does.
    const std::vector<Row> rows = {
        {t.root + "/a.qwax", 0},  {t.root + "/in-link", 0},   {t.root + "/abs-out", 0},
        {t.root + "/fifo", EINVAL}, {t.root + "/out-fifo", EINVAL}, {"/dev/zero", EINVAL},
        {t.root + "/zero", EINVAL}, {t.root + "/sub", EISDIR},  {t.root + "/none", ENOENT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        errno = 0;
        const int fd = platOpenRegular(-1, row.path.c_str(), O_RDONLY, 0);
        if (row.err == 0) {
            ASSERT_GE(fd, 0);
            // The descriptor reads as one opened the ordinary way.
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, row.err);
        }
    }
}

TEST(OpenRegular, BelowABaseNothingOutsideIsReached) {
    Tree t;
    struct Row {
        const char* path;
        bool opened;
    };
    // A ".." is accepted while the path stays below the base, as in ./sub/../a.qwax, but
    // ../root/a.qwax must fail although it ends at a file inside.
    const std::vector<Row> rows = {
        {"a.qwax", true},        {"sub/b.qwax", true},       {"./sub/../a.qwax", true}, {"in-link", true},
        {"abs-out", false},      {"outdir/secret", false},   {"sub/up/secret", false},  {"../root/a.qwax", false},
        {"sub/../../root/a.qwax", false}, {"zero", false},   {"out-fifo", false},       {"fifo", false},
        {"sub", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const int fd = platOpenRegular(t.rootFd, row.path, O_RDONLY, 0);
        EXPECT_EQ(fd >= 0, row.opened);
        if (fd >= 0) {
            EXPECT_EQ(ReadAll(fd), "inside");
            close(fd);
        }
    }
    const std::string absolute = t.root + "/a.qwax";
    EXPECT_EQ(platOpenRegular(t.rootFd, absolute.c_str(), O_RDONLY, 0), -1) << "an absolute path is not below";

    // A folder below the base, and a removal through it.
    const int sub = platOpenDirBelow(t.rootFd, "sub");
    ASSERT_GE(sub, 0);
    EXPECT_EQ(platOpenDirBelow(t.rootFd, "outdir"), -1);
    // This has to come after the table, where the sub/b.qwax and in-link rows both open the file
    // removed here.
    EXPECT_EQ(platUnlinkAt(sub, "b.qwax"), 0);
    EXPECT_NE(access((t.root + "/sub/b.qwax").c_str(), F_OK), 0);
    // a.qwax still exists in root, so -1 means the climbing path was refused, not that the file
    // was missing.
    EXPECT_EQ(platUnlinkAt(sub, "../a.qwax"), -1);
    close(sub);
}

TEST(OpenRegular, OpensAreCounted) {
    Tree t;
    // Read after the Tree is built, so that nothing its constructor opens enters the difference.
    const int64_t before = platOpenCount();
    const int fd = platOpenRegular(-1, (t.root + "/a.qwax").c_str(), O_RDONLY, 0);
    close(fd);
    platOpenRegular(-1, (t.root + "/fifo").c_str(), O_RDONLY, 0);
    // The refused fifo counts as well as the opened file: 1 + 1 = 2.
    EXPECT_EQ(platOpenCount() - before, 2);
}

}  // namespace
