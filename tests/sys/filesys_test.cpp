/*
 * Checks the path helpers, which work on text, and then the helpers that query, create, remove and
 * list real files. Path results arrive as C strings that may be null, so Str copies each into an
 * optional before it is compared. Disk tests build what they need inside a temporary directory.
 * Steps that change the current directory run in a child process, which reports through its exit
 * status, so the directory of the test process stays put for later tests.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "sys/filesys.h"
#include "sys/memory.h"

namespace {

using Text = std::optional<std::string>;

// Keeps "no result" apart from an empty string, and owns its copy, so a later call that reuses the
// path buffer cannot change a value already taken.
Text Str(const char* s) { return s != nullptr ? Text(s) : std::nullopt; }

std::string Cwd() {
    char buf[4096];
    EXPECT_NE(getcwd(buf, sizeof buf), nullptr);
    return buf;
}

// A path that cannot be examined counts as not a directory, so a missing folder fails the
// expectation without a separate error.
bool IsDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(SysDirName, DirectoryPartOfPaths) {
    struct Row {
        const char* path;
        const char* dir;
    };
    // The cut removes the whole run of separators before the last name, so "a//b" gives "a" and
    // not "a/". A trailing separator ends an empty last name, which is why "abc/" gives "abc".
    const std::vector<Row> rows = {
        {"a/b/c", "a/b"},     {"abc", "."},       {"/abc", "/"},   {"abc/", "abc"},
        {"a//b", "a"},        {"/x/y/z", "/x/y"}, {"/", "/"},      {"//x", "/"},
        {"a\\b\\c", "."},  // a backslash is an ordinary character of a name
        {"", "."},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Str(sysDirName(r.path)), Text(r.dir)) << r.path;
        EXPECT_EQ(sysDirPart(r.path), r.dir) << r.path;
    }
    // Long paths fit: the path buffer grows with the result.
    const std::string deep = "/" + std::string(3000, 'd') + "/" + std::string(2000, 'e') + "/f";
    // The input has 5004 characters, and dropping the final "/f" leaves 5002, all of which must
    // come back.
    EXPECT_EQ(Str(sysDirName(deep.c_str())), Text(deep.substr(0, deep.size() - 2)));
}

TEST(SysNormPath, CollapsesDoubledSeparators) {
    struct Row {
        std::optional<std::string> path;
        const char* norm;
    };
    // Only the first two characters may stay a doubled separator: "///x" shrinks to "//x", not to
    // "/x". Empty, null and overlong inputs all give null, not an empty string.
    const std::vector<Row> rows = {
        {"a//b/c", "a/b/c"},
        {"//srv/x", "//srv/x"},  // a path may begin with two separators
        {"///x", "//x"},
        {"a/b/", "a/b/"},
        {"a\\\\b", "a\\\\b"},
        {"", nullptr},
        {std::nullopt, nullptr},
        {std::string(1024, 'n'), nullptr},  // too long
    };
    for (const Row& r : rows) {
        const char* in = r.path ? r.path->c_str() : nullptr;
        EXPECT_EQ(Str(sysNormPath(in)), Str(r.norm)) << (in ? in : "(null)");
    }
    // 1023 characters is the longest input accepted; the row above with 1024 is refused.
    const std::string longest(1023, 'n');
    EXPECT_EQ(Str(sysNormPath(longest.c_str())), Text(longest));
    EXPECT_TRUE(sysIsAbsPath("/a"));
    EXPECT_FALSE(sysIsAbsPath("a/b"));
    EXPECT_FALSE(sysIsAbsPath("C:/a"));
    EXPECT_FALSE(sysIsAbsPath(""));
}

TEST(SysFullPath, ResolvesAgainstTheBase) {
    struct Row {
        const char* path;
        const char* base;
        const char* full;  // null: no result
    };
    // Each ".." removes the name before it, and climbing past the root gives null instead of
    // stopping at the root. For "../../x" on "/d", the first ".." uses up "d" and the second has
    // nothing left to remove. "//" and "~/" act as roots of their own, so "~/.." fails as "/.."
    // does. Rows with a null base hold only rooted paths, which keeps the table independent of the
    // current directory.
    const std::vector<Row> rows = {
        {"x/./y", "/b", "/b/x/y"},
        {"x/y/../z", "/b", "/b/x/z"},
        {"a/b/..", "/b", "/b/a/"},  // a final ".." leaves a trailing separator
        {"/a/b/..", nullptr, "/a/"},
        {"/a/..", nullptr, "/"},
        {"/..", nullptr, nullptr},  // above the root
        {"/a/../..", nullptr, nullptr},
        {"../../x", "/d", nullptr},
        {"../x", "/d/e", "/d/x"},
        {"..", "/d", "/"},
        {".", "/d", "/d/"},  // a final "." leaves a trailing separator
        {"y", "/d/", "/d/y"},
        {"y", "/d//e", "/d/e/y"},
        {"/a/../b", "/ignored", "/b"},  // an absolute path keeps its own root
        {"/a//b///c/", nullptr, "/a/b/c/"},
        {"/a/./b/.", nullptr, "/a/b/"},
        {"//srv/x/../y", nullptr, "//srv/y"},
        {"//srv/..", nullptr, "//"},
        {"//..", nullptr, nullptr},
        {"/", nullptr, "/"},
        {"~/x", nullptr, "~/x"},  // a home-relative path keeps its form
        {"~/x/../y", "/b", "~/y"},
        {"~/..", nullptr, nullptr},
        {"x", "", nullptr},  // an empty base
        {"", "/b", nullptr},
        {nullptr, "/b", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.path ? r.path : "(null)") << " base "
                                        << (r.base ? r.base : "(null)"));
        EXPECT_EQ(Str(sysFullPath(r.path, r.base)), Str(r.full));
    }
}

TEST(SysFullPath, RelativePathsStartAtTheCurrentDirectory) {
    const std::string cwd = Cwd();
    const std::string parent = cwd == "/" ? "/" : sysDirPart(cwd.c_str());
    EXPECT_EQ(Str(sysFullPath("x/./y", nullptr)), Text(cwd + "/x/y"));
    EXPECT_EQ(Str(sysFullPath("x/./y", "./")), Text(cwd + "/x/y"));
    // A relative base is itself resolved against the current directory before the path is added.
    EXPECT_EQ(Str(sysFullPath("x", "rel/dir")), Text(cwd + "/rel/dir/x"));
    EXPECT_EQ(Str(sysFullPath("x", ".")), Text(cwd + "/x"));
    // A final ".." leaves a trailing separator, but the root already is one, so it must not be
    // doubled.
    EXPECT_EQ(Str(sysFullPath("..", nullptr)), Text(parent == "/" ? "/" : parent + "/"));
}

TEST(SysFullPath, BaseAndPathMayComeFromThePathBuffer) {
    // The usual call: a name made full against the folder of another file.
    EXPECT_EQ(Str(sysFullPath("y", sysDirName("/d/e/f"))), Text("/d/e/y"));
    // The inner call yields "/a/b/../c" in the path buffer, and the outer call must still read it
    // correctly while producing its own result.
    EXPECT_EQ(Str(sysFullPath(sysDirName("/a/b/../c/f"), nullptr)), Text("/a/c"));
    // Both inner results must be usable at once, whichever argument is evaluated first. The path
    // is absolute, so the base does not show in the result.
    EXPECT_EQ(Str(sysFullPath(sysNormPath("/p//q"), sysDirName("/other/z"))), Text("/p/q"));
}

// The limit of 1023 characters applies to the path and the base separately, not to the result:
// 1001 + 1 + 1023 gives a valid result of 2025 characters.
TEST(SysFullPath, LengthLimits) {
    const std::string base = "/" + std::string(1000, 'b');
    const std::string name1023(1023, 'n'), name1024(1024, 'n');
    // Results longer than the inputs' limit are whole.
    EXPECT_EQ(Str(sysFullPath(name1023.c_str(), base.c_str())), Text(base + "/" + name1023));
    EXPECT_EQ(sysFullPath(name1024.c_str(), "/b"), nullptr);
    // The leading separator counts too, which makes this base 1024 characters long.
    EXPECT_EQ(sysFullPath("x", ("/" + std::string(1023, 'b')).c_str()), nullptr);
}

TEST(SysFullPath, UnknownCurrentDirectoryGivesNoResult) {
    qwrtest::TempDir dir;
    const std::string gone = dir.file("gone");
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    auto r = qwrtest::RunInChild([&] {
        // Removing the directory the child stands in makes its current directory impossible to
        // name. Status 3 marks a failed setup, apart from the 1 and 2 used for wrong results.
        if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) _exit(3);
        if (sysFullPath("x", nullptr) != nullptr) _exit(1);
        // An absolute path or base needs no current directory.
        const char* abs = sysFullPath("x", "/b");
        _exit(abs != nullptr && std::strcmp(abs, "/b/x") == 0 ? 0 : 2);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
}

TEST(SysFileKind, KindAndSizeOfPaths) {
    qwrtest::TempDir dir;
    qwrtest::WriteFile(dir.file("f"), "hello");
    // A kind check that opened the path for reading would block on a FIFO with no writer.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    {
        int fd = open(dir.file("big").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // This size does not fit in 32 bits, so a result that was narrowed on the way could not
        // match it.
        ASSERT_EQ(ftruncate(fd, 3LL << 31), 0);  // 6 GiB, sparse
        close(fd);
    }
    // The kinds seen here are 3 for a directory, 5 for an existing path of another type, and 0
    // when there is nothing to examine.
    EXPECT_EQ(sysGetFileKind(dir.path().c_str()), 3);
    EXPECT_EQ(sysGetFileKind(dir.file("f").c_str()), 5);
    EXPECT_EQ(sysGetFileKind(dir.file("fifo").c_str()), 5);
    EXPECT_EQ(sysGetFileKind(dir.file("missing").c_str()), 0);
    EXPECT_EQ(sysGetFileKind(nullptr), 0);

    EXPECT_EQ(sysGetFileSize(dir.file("f").c_str()), 5);
    EXPECT_EQ(sysGetFileSize(dir.file("big").c_str()), 3LL << 31);
    // The size reported for a directory depends on the file system, so only success is checked.
    EXPECT_GE(sysGetFileSize(dir.path().c_str()), 0);
    // Failure is -1 because 0 is a valid size for an empty file.
    EXPECT_EQ(sysGetFileSize(dir.file("missing").c_str()), -1);
    EXPECT_EQ(sysGetFileSize(nullptr), -1);
}

TEST(SysMakeDirs, CreatesMissingParents) {
    qwrtest::TempDir dir;
    const std::string t = dir.file("t");
    ASSERT_EQ(mkdir(t.c_str(), 0755), 0);
    qwrtest::WriteFile(dir.file("plain"), "");

    EXPECT_EQ(sysMakeDirs((t + "/a/b").c_str()), 0);
    EXPECT_TRUE(IsDir(t + "/a"));
    EXPECT_TRUE(IsDir(t + "/a/b"));
    EXPECT_EQ(sysMakeDirs((t + "/a/b").c_str()), -1) << "an existing folder is a failure";
    EXPECT_EQ(sysMakeDirs(t.c_str()), -1);
    // Trailing and doubled separators do not count as empty names, so the last real name is still
    // created and reported as success.
    EXPECT_EQ(sysMakeDirs((t + "/c/d//").c_str()), 0);
    EXPECT_TRUE(IsDir(t + "/c/d"));
    EXPECT_EQ(sysMakeDirs((t + "//e//f").c_str()), 0);
    EXPECT_TRUE(IsDir(t + "/e/f"));
    // A plain file stands where a parent folder is needed, so nothing can be created beneath it,
    // at one level or two.
    EXPECT_EQ(sysMakeDirs((dir.file("plain") + "/x").c_str()), -1);
    EXPECT_EQ(sysMakeDirs((dir.file("plain") + "/x/y").c_str()), -1);
    EXPECT_EQ(sysMakeDirs(""), -1);
    EXPECT_EQ(sysMakeDirs("///"), -1);
    EXPECT_EQ(sysMakeDirs(nullptr), -1);

    // A long path (beyond any fixed work buffer) is created whole.
    std::string deep = t;
    // Forty names of 20 characters, each with a separator, add 840 characters to the base path.
    for (int i = 0; i < 40; ++i) deep += "/" + std::string(20, static_cast<char>('a' + i % 26));
    EXPECT_EQ(sysMakeDirs(deep.c_str()), 0);
    EXPECT_TRUE(IsDir(deep));

    // A relative path starts at the current directory.
    auto r = qwrtest::RunInChild([&] {
        if (chdir(t.c_str()) != 0) _exit(3);
        _exit(sysMakeDirs("r/s") == 0 ? 0 : 1);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(IsDir(t + "/r/s"));
}

TEST(SysRemoveFile, RemovesFilesOnly) {
    qwrtest::TempDir dir;
    const std::string f = dir.file("f"), sub = dir.file("sub");
    qwrtest::WriteFile(f, "x");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);

    EXPECT_TRUE(sysRemoveFile(f.c_str()));
    EXPECT_EQ(access(f.c_str(), F_OK), -1);
    EXPECT_FALSE(sysRemoveFile(f.c_str())) << "already gone";
    // A directory is refused even when it is empty, as this one is.
    EXPECT_FALSE(sysRemoveFile(sub.c_str()));
    EXPECT_TRUE(IsDir(sub));
    EXPECT_FALSE(sysRemoveFile(nullptr));

    // A relative path with "." and ".." parts names the file it resolves to.
    qwrtest::WriteFile(dir.file("g"), "y");
    auto r = qwrtest::RunInChild([&] {
        if (chdir(sub.c_str()) != 0) _exit(3);
        // From inside "sub" this climbs to the parent, enters "sub" again and climbs back, so it
        // names "g" beside "sub".
        _exit(sysRemoveFile("./../sub/../g") ? 0 : 1);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(access(dir.file("g").c_str(), F_OK), -1);
}

TEST(SysOpenDir, StartsAListing) {
    qwrtest::TempDir dir;
    qwrtest::WriteFile(dir.file("only"), "");

    // The record has to come from sysMalloc because sysCloseDir frees it.
    auto* iter = static_cast<sysDirIter*>(sysMalloc(sizeof(sysDirIter)));
    ASSERT_NE(iter, nullptr);
    // A successful open returns the record it was given, with the first entry already loaded in
    // name.
    ASSERT_EQ(sysOpenDir(iter, dir.path().c_str()), iter);
    ASSERT_NE(iter->name, nullptr);
    const std::string first = iter->name;
    // Directory order is not defined, so any of the three entries may come first.
    EXPECT_TRUE(first == "." || first == ".." || first == "only") << first;
    EXPECT_EQ(iter->first, 1);
    EXPECT_NE(iter->handle, nullptr);
    EXPECT_NE(sysCloseDir(iter), 0);  // frees the record

    // A failed open leaves ownership with the caller: the same record serves three failing calls
    // and is then released once with sysFree.
    auto* other = static_cast<sysDirIter*>(sysMalloc(sizeof(sysDirIter)));
    EXPECT_EQ(sysOpenDir(other, dir.file("missing").c_str()), nullptr);
    EXPECT_EQ(sysOpenDir(other, dir.file("only").c_str()), nullptr);
    EXPECT_EQ(sysOpenDir(other, nullptr), nullptr);
    EXPECT_EQ(sysOpenDir(nullptr, dir.path().c_str()), nullptr);
    sysFree(other);
    EXPECT_EQ(sysCloseDir(nullptr), -1);
}

}  // namespace
