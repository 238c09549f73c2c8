// Confinement of the requested file name to the data root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../../tools/cgi_common.h"
#include "support/test_support.h"

namespace {

// Builds a small tree holding each kind of entry a request could name, then asks ResolveDataFile
// about every row of a table, checking both its answer and the path it hands back.
TEST(CgiDataRoot, OnlyRegularFilesBelowTheRoot) {
    qwrtest::TempDir outside;
    qwrtest::TempDir base;
    const std::string root = base.file("data");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    qwrtest::WriteFile(root + "/a.qwax", "x");
    qwrtest::WriteFile(root + "/sub/b.qwax", "x");
    qwrtest::WriteFile(root + "/my file\"q\".qwax", "x");
    qwrtest::WriteFile(base.file("data-other.qwax"), "x");  // shares the root's name as a prefix
    qwrtest::WriteFile(outside.file("secret.qwax"), "x");
    ASSERT_EQ(symlink(outside.file("secret.qwax").c_str(), (root + "/escape.qwax").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (root + "/outdir").c_str()), 0);
    ASSERT_EQ(symlink((root + "/sub/b.qwax").c_str(), (root + "/inside-link.qwax").c_str()), 0);
    // The relative target is looked up from the link's own folder, so it means data/missing.qwax,
    // which is never created.
    ASSERT_EQ(symlink("missing.qwax", (root + "/dangling.qwax").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0);

    // The expected paths start from the canonical root, because the temporary folder may itself be
    // reached through a link; the calls below still pass the plain spelling in root.
    char* real_root_c = realpath(root.c_str(), nullptr);
    ASSERT_NE(real_root_c, nullptr);
    const std::string real_root = real_root_c;
    std::free(real_root_c);

    struct Row {
        std::string name;
        bool accepted;
        std::string resolved;  // below the real root, when accepted
    };
    // A check on the text alone would not do: "sub/../../data-other.qwax" becomes data-other.qwax
    // beside the root, whose path still begins with the root's characters, and
    // "outdir/secret.qwax" has no ".." at all.
    const std::vector<Row> rows = {
        {"a.qwax", true, "/a.qwax"},
        {"sub/b.qwax", true, "/sub/b.qwax"},
        {"./sub/../a.qwax", true, "/a.qwax"},
        {"my file\"q\".qwax", true, "/my file\"q\".qwax"},
        {"inside-link.qwax", true, "/sub/b.qwax"},    // a link that stays inside
        {real_root + "/a.qwax", true, "/a.qwax"},     // absolute, inside
        {"", false, ""},                              // the wrong-prefix case: nothing named
        {"missing.qwax", false, ""},
        {"dangling.qwax", false, ""},
        {"sub", false, ""},                           // a directory
        {".", false, ""},                             // the root itself
        {"pipe", false, ""},                          // not a regular file
        {"../data-other.qwax", false, ""},
        {"sub/../../data-other.qwax", false, ""},
        {outside.file("secret.qwax"), false, ""},     // absolute, outside
        {"escape.qwax", false, ""},                   // a link that leads outside
        {"outdir/secret.qwax", false, ""},            // through a linked folder
        {"/etc/passwd", false, ""},
    };
    for (const Row& row : rows) {
        // The marker text shows that a refused name leaves the output string untouched.
        std::string resolved = "unchanged";
        bool accepted = qwaxcgi::ResolveDataFile(root.c_str(), row.name, resolved);
        EXPECT_EQ(accepted, row.accepted) << row.name;
        EXPECT_EQ(resolved, row.accepted ? real_root + row.resolved : "unchanged") << row.name;
    }

    std::string resolved;
    EXPECT_FALSE(qwaxcgi::ResolveDataFile((root + "/none").c_str(), "a.qwax", resolved)) << "a root that is missing";
    // The root need not be spelled canonically: a "/./" inside it and a slash at its end still
    // match.
    EXPECT_TRUE(qwaxcgi::ResolveDataFile((base.path() + "/./data/").c_str(), "a.qwax", resolved));
}

TEST(CgiDataRoot, WithoutASettingTheWorkingDirectoryIsTheRoot) {
    qwrtest::TempDir dir;
    qwrtest::WriteFile(dir.file("w.qwax"), "x");
    // The working directory belongs to the whole process, so chdir runs in a child and later tests
    // keep theirs.
    qwrtest::ChildResult r = qwrtest::RunInChild([&] {
        if (chdir(dir.path().c_str()) != 0) _exit(3);
        std::string resolved;
        bool plain = qwaxcgi::ResolveDataFile(nullptr, "w.qwax", resolved);
        // An empty setting counts as none, just like the null pointer above.
        bool empty = qwaxcgi::ResolveDataFile("", "w.qwax", resolved);
        bool up = qwaxcgi::ResolveDataFile(nullptr, "../w.qwax", resolved);
        _exit(plain && empty && !up ? 0 : 4);
    });
    // A status of 3 means chdir failed, 4 that one of the three answers was wrong.
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
}

}  // namespace
