// The library's open through the data root: files below the root open,
// everything that resolves outside it is a missing file, and the setting
// comes from the environment or the call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "sys/openfile.h"

namespace {

std::string RealPath(const std::string& p) {
    char* r = realpath(p.c_str(), nullptr);
    std::string s = r ? r : "";
    std::free(r);
    return s;
}

// Clears the process-wide root when the test ends.
struct RootReset {
    ~RootReset() { sysSetDataRoot(nullptr); }
};

TEST(DataRoot, OnlyFilesBelowTheRootOpen) {
    RootReset reset;
    qwrtest::TempDir outside, base;
    const std::string root = RealPath(base.path());
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    qwrtest::WriteFile(root + "/a.qwax", "in");
    qwrtest::WriteFile(root + "/sub/b.qwax", "in");
    qwrtest::WriteFile(outside.file("x.qwax"), "out");
    ASSERT_EQ(symlink(outside.file("x.qwax").c_str(), (root + "/a.qwax.lock").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (root + "/out").c_str()), 0);
    ASSERT_EQ(symlink("sub", (root + "/inner").c_str()), 0);

    // Without a root every regular file opens.
    int fd = sysOpenFile((root + "/a.qwax.lock").c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    close(fd);

    ASSERT_EQ(sysSetDataRoot(base.path().c_str()), 0);
    EXPECT_EQ(sysDataRoot(), root);
    struct Row {
        std::string path;
        bool opened;
    };
    const std::vector<Row> rows = {
        {root + "/a.qwax", true},
        {root + "/sub/b.qwax", true},
        {root + "/inner/b.qwax", true},
        {root + "/sub/../a.qwax", true},
        {root + "/a.qwax.lock", false},        // a companion linked outside
        {root + "/out/x.qwax", false},         // through a linked folder
        {root + "/../" + base.path().substr(base.path().rfind('/') + 1) + "/a.qwax", false},
        {root + "/sub/../../x.qwax", false},
        {outside.file("x.qwax"), false},
        {root, false},
        {"/etc/passwd", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        errno = 0;
        fd = sysOpenFile(row.path.c_str(), O_RDONLY);
        EXPECT_EQ(fd >= 0, row.opened);
        if (fd >= 0) {
            close(fd);
        } else {
            EXPECT_EQ(errno, ENOENT);
        }
    }
    // A relative path is taken from the current directory.
    const qwrtest::ChildResult r = qwrtest::RunInChild([&] {
        if (chdir((root + "/sub").c_str()) != 0) _exit(3);
        const int in = sysOpenFile("b.qwax", O_RDONLY);
        const int out = sysOpenFile("../../x.qwax", O_RDONLY);
        _exit(in >= 0 && out < 0 ? 0 : 1);
    });
    EXPECT_TRUE(r.exited && r.status == 0);

    // Removal through the root: a link's target outside stays.
    EXPECT_TRUE(sysUnlinkFile((root + "/a.qwax.lock").c_str()));
    EXPECT_EQ(access(outside.file("x.qwax").c_str(), F_OK), 0);
    EXPECT_FALSE(sysUnlinkFile((root + "/out/x.qwax").c_str()));
    EXPECT_EQ(access(outside.file("x.qwax").c_str(), F_OK), 0);

    // A root that cannot be used opens nothing; clearing it opens all again.
    EXPECT_EQ(sysSetDataRoot((root + "/none").c_str()), -1);
    EXPECT_LT(sysOpenFile((root + "/a.qwax").c_str(), O_RDONLY), 0);
    ASSERT_EQ(sysSetDataRoot(nullptr), 0);
    fd = sysOpenFile(outside.file("x.qwax").c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    close(fd);
}

TEST(DataRoot, TheSettingIsReadBeforeTheFirstOpen) {
    qwrtest::TempDir outside, base;
    qwrtest::WriteFile(base.file("a.qwax"), "in");
    qwrtest::WriteFile(outside.file("x.qwax"), "out");
    const qwrtest::ChildResult r = qwrtest::RunInChild([&] {
        setenv("QWR_ENV_DATA_ROOT", base.path().c_str(), 1);
        const int in = sysOpenFile(base.file("a.qwax").c_str(), O_RDONLY);
        const int out = sysOpenFile(outside.file("x.qwax").c_str(), O_RDONLY);
        _exit(in >= 0 && out < 0 ? 0 : 1);
    });
    EXPECT_TRUE(r.exited && r.status == 0);
}


// The library's own temporary file outside the root opens by its exact path
// while it is admitted, and only then; nothing else outside the root opens.
TEST(DataRoot, TheLibrarysOwnTemporaryFileOpensWhileAdmitted) {
    RootReset reset;
    qwrtest::TempDir outside, base;
    const std::string own = outside.file("own.vf"), other = outside.file("other.vf");
    qwrtest::WriteFile(own, "own");
    qwrtest::WriteFile(other, "other");
    ASSERT_EQ(sysSetDataRoot(base.path().c_str()), 0);
    auto opens = [](const std::string& path) {
        const int fd = sysOpenFile(path.c_str(), O_RDONLY);
        if (fd >= 0) close(fd);
        return fd >= 0;
    };
    EXPECT_FALSE(opens(own));
    {
        const sysOwnTempFile admitted(own);
        EXPECT_TRUE(opens(own));
        EXPECT_FALSE(opens(other));
        EXPECT_FALSE(opens(outside.path() + "/./own.vf"));  // the exact path only
    }
    EXPECT_FALSE(opens(own));
}

}  // namespace
