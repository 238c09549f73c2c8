// Virtual-file descriptors: the parse into sources, kinds and scope lists,
// file finding, child descriptors, the writer and the printer.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/containers.h"
#include "file/qwrDisk.h"
#include "file_test_util.h"
#include "qwaxgen_containers.h"
#include "qwaxgen_kinds.h"
#include "sys/vrtlfileinfo.h"

namespace {

using namespace qwaxgen;
using filetest::Put;
using filetest::PutText;

// Copies the names into strings of their own. The table behind src_paths is refilled by a later
// top-level parse, so a test has to take this copy before it parses again if it wants the earlier
// names.
std::vector<std::string> Sources(const qwrVrtlFileInfo& info) {
    return std::vector<std::string>(info.src_paths, info.src_paths + info.src_count);
}

// Gives an empty vector when the record has no scope-list array at all, and one entry per source
// otherwise. A source without scopes appears as "(null)", so a test can tell a missing array from
// an array with gaps.
std::vector<std::string> Scopes(const qwrVrtlFileInfo& info) {
    std::vector<std::string> out;
    for (int i = 0; info.scope_lists != nullptr && i < info.src_count; ++i)
        out.push_back(info.scope_lists[i] != nullptr ? info.scope_lists[i] : "(null)");
    return out;
}

// Builds the section that is appended to a descriptor's text. The body holds the lines as written,
// so a row can leave out the separator line, misplace it or give a bad index.
std::string Prescopes(const std::string& body) { return "[VRTL_FILE_ADD_PRESCOPE]\n" + body; }

// Each row rewrites the same t.vf, parses it and compares the return code and the exact stderr
// text. The record's fields are compared only for rows that expect 0, since a refused parse
// promises nothing about them.
TEST(VrtlParse, DescriptorTable) {
    qwrtest::TempDir dir;
    const std::string a = Put(dir, "a.qwax", Bytes{1}), b = Put(dir, "b.qwax", Bytes{1});
    const std::string c = Put(dir, "c.qwax", Bytes{1}), d = Put(dir, "d.qwax", Bytes{1});
    // Only the .gz name exists on disk, so the row that asks for z.qwax can succeed with this path
    // only if the parser tries the suffix.
    Put(dir, "z.qwax.gz", Bytes{1});
    const std::string vf = dir.file("t.vf");
    struct Row {
        const char* name;
        std::string text;
        int rc;
        // The number the parser gives the type word: 2 for switch, 3 for split, 4 for stitch and 5
        // for streamlined. The 0 in refused rows is not compared.
        int kind;
        std::vector<std::string> sources;
        std::vector<std::string> scopes;  // empty: no scope-list array
        const char* separator;            // null: none
        // The whole stderr text, compared exactly; an empty text means the parse must stay silent,
        // even where it fails.
        std::string warning;
    };
    // Numbering rules the rows pin down: sources are taken from File1 up to the first gap, so
    // File4 without File3 is dropped silently, and a missing File1 is a refusal. Prescope lines
    // may come in any order and FileN fills slot N-1: File3 then File1 for three sources gives x,
    // "(null)", top.u1. File01 counts as index 1, so it repeats File1, and the first setting
    // stays.
    const std::vector<Row> rows = {
        {"split of two, relative and absolute", VirtualFileDescriptor("split", {"a.qwax", b}), 0, 3, {a, b}, {},
         nullptr, ""},
        {"streamlined", VirtualFileDescriptor("streamlined", {a}), 0, 5, {a}, {}, nullptr, ""},
        {"type words are case-sensitive", VirtualFileDescriptor("Switch", {a}), -1, 0, {}, {}, nullptr,
         "*WARN* Fail to open virtual file " + vf + ": Incorrect type string.\n"},
        {"File4 without File3", VirtualFileDescriptor("switch", {a, b}) + "File4 = " + c + "\n", 0, 2, {a, b}, {},
         nullptr, ""},
        {"no File1", VirtualFileDescriptor("switch", {}) + "File2 = " + a + "\n", -1, 0, {}, {}, nullptr, ""},
        {"a missing name found with .gz", VirtualFileDescriptor("stitch", {"z.qwax"}), 0, 4,
         {dir.file("z.qwax.gz")}, {}, nullptr, ""},
        {"a missing name kept as written", VirtualFileDescriptor("stitch", {"nowhere.qwax"}), 0, 4,
         {"nowhere.qwax"}, {}, nullptr, ""},
        {"two words without a comma", VirtualFileDescriptor("split", {a}) + "File2 = x y\n", 0, 3, {a}, {}, nullptr,
         "*WARN* Too many arguments after File2.\n"},
        {"no version", "@QWAX rc file Version 1.0\n[VRTL_FILE_HEADER]\n[VRTL_FILE_SOURCE]\nFileType = split\nFile1 = " +
                           a + "\n",
         -1, 0, {}, {}, nullptr, ""},
        {"prescopes", VirtualFileDescriptor("split", {a, b, c}) + Prescopes("ScopeSeparator = .\nFile3 = top.u1\nFile1 = x\n"),
         0, 3, {a, b, c}, {"x", "(null)", "top.u1"}, ".", ""},
        {"empty separator", VirtualFileDescriptor("split", {a}) + Prescopes("ScopeSeparator =\nFile1 = t\n"), 0, 3,
         {a}, {"t"}, "/", "*WARN* The scope separator is NULL, use default scope separator.\n"},
        {"repeated prescope", VirtualFileDescriptor("split", {a}) + Prescopes("ScopeSeparator = /\nFile1 = t\nFile01 = u\n"),
         0, 3, {a}, {"t"}, "/",
         "*WARN* The File 1 has been set scopes to add.\n*WARN* This line scope set will be skipped. \n"},
        {"no separator", VirtualFileDescriptor("split", {a}) + Prescopes("File1 = t\n"), -1, 0, {}, {}, nullptr, ""},
        {"separator not first", VirtualFileDescriptor("split", {a}) + Prescopes("File1 = t\nScopeSeparator = /\n"), -1,
         0, {}, {}, nullptr, "*WARN* The file index (0) is invalid.\n"},
        {"prescope of a third of two", VirtualFileDescriptor("split", {a, b}) + Prescopes("ScopeSeparator = /\nFile3 = t\n"),
         -1, 0, {}, {}, nullptr, "*WARN* The file index (3) is invalid.\n"},
        {"negative prescope index", VirtualFileDescriptor("split", {a}) + Prescopes("ScopeSeparator = /\nFile-1 = t\n"),
         -1, 0, {}, {}, nullptr, "*WARN* The file index (-1) is invalid.\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PutText(dir, "t.vf", r.text);
        qwrVrtlFileInfo info{};
        qwrtest::CaptureStd cap;
        const int rc = qwrDisk::ParseVrtlFile(vf.c_str(), info);
        // Capturing ends before the checks, so the text compared is the parser's own and a failed
        // check can still print.
        cap.Stop();
        EXPECT_EQ(rc, r.rc);
        EXPECT_EQ(cap.err(), r.warning);
        if (r.rc != 0) continue;
        EXPECT_EQ(info.kind, r.kind);
        EXPECT_EQ(info.version, 1);
        EXPECT_STREQ(info.path, vf.c_str());
        EXPECT_EQ(Sources(info), r.sources);
        EXPECT_EQ(Scopes(info), r.scopes);
        if (r.separator == nullptr) EXPECT_EQ(info.scope_separator, nullptr);
        else EXPECT_STREQ(info.scope_separator, r.separator);
        // The public form of the record comes from a second parse, made only after the first
        // record's sources were compared, because this parse refills the shared table. Its mode is
        // one below the internal kind, so split is 3 there and 2 here.
        qwaxVrtlFileInfo pub{};
        ASSERT_EQ(qwrDisk::ParseVrtlFile(vf.c_str(), pub), 0);
        EXPECT_EQ(pub.mode, r.kind - 1);
    }
}

TEST(VrtlParse, RelativeDescriptorNeedsPwd) {
    qwrtest::TempDir dir;
    const std::string a = Put(dir, "a.qwax", Bytes{1});
    PutText(dir, "t.vf", VirtualFileDescriptor("split", {"a.qwax"}));
    // With a null buffer getcwd allocates the text, which is freed at the end. The working
    // directory belongs to the whole process, so it has to be put back before the temporary
    // directory goes away and other tests run.
    char* cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    {
        qwrtest::ScopedEnv pwd("PWD", dir.path());
        qwrVrtlFileInfo info{};
        ASSERT_EQ(qwrDisk::ParseVrtlFile("t.vf", info), 0);
        // The source was written as plain a.qwax and must come out as a full path, which the
        // parser can build only from PWD because the descriptor's own name has no directory.
        EXPECT_EQ(Sources(info), std::vector<std::string>{a});
    }
    {
        // The working directory still holds t.vf here, so the refusal comes from the missing
        // variable alone and not from a file that cannot be found.
        qwrtest::ScopedEnv pwd("PWD");
        qwrVrtlFileInfo info{};
        qwrtest::CaptureStd cap;
        EXPECT_EQ(qwrDisk::ParseVrtlFile_impl("t.vf", info, false), -1);
        cap.Stop();
        EXPECT_EQ(cap.err(), "*WARN* Parse vrtl file fail, due to no PWD env.\n");
    }
    EXPECT_EQ(chdir(cwd), 0);
    free(cwd);
}

TEST(VrtlParse, ChildDescriptorsAreSplicedOneLevel) {
    qwrtest::TempDir dir;
    std::vector<std::string> w;
    // Positions used below: w[0] to w[2] are the parent's own files p1, p3 and p4, w[3] to w[5]
    // are c1, c2 and c3, and w[6] is g1, which only the grandchild names.
    for (const char* n : {"p1", "p3", "p4", "c1", "c2", "c3", "g1"}) w.push_back(Put(dir, std::string(n) + ".qwax", Bytes{1}));
    PutText(dir, "grand.vf", VirtualFileDescriptor("split", {w[6]}));
    const std::string child = PutText(dir, "child.vf",
                                      VirtualFileDescriptor("split", {w[3], w[4], dir.file("grand.vf")}) +
                                          Prescopes("ScopeSeparator = .\nFile2 = c.two\n"));
    const std::string other = PutText(dir, "other.vf", VirtualFileDescriptor("stitch", {w[5]}));
    const std::string parent = PutText(
        dir, "parent.vf",
        VirtualFileDescriptor("split", {w[0], child, w[1], w[2]}) +
            Prescopes("ScopeSeparator = .\nFile1 = p.one\nFile2 = for.child\nFile4 = p.four\n"));
    qwrVrtlFileInfo info{};
    ASSERT_EQ(qwrDisk::ParseVrtlFile(parent.c_str(), info), 0);
    // The child's three sources take its place; the grandchild stays one
    // source (one level of expansion).
    EXPECT_EQ(Sources(info),
              (std::vector<std::string>{w[0], w[3], w[4], dir.file("grand.vf"), w[1], w[2]}));
    // Scopes move with their sources. The parent's File4 was its fourth source and lands in the
    // sixth slot once the child has grown to three; the child's File2 lands in the third. The
    // parent's for.child vanishes with the entry it was set on.
    EXPECT_EQ(Scopes(info), (std::vector<std::string>{"p.one", "(null)", "c.two", "(null)", "(null)", "p.four"}));

    // A child of another kind, or another separator, stays one source.
    PutText(dir, "parent.vf", VirtualFileDescriptor("split", {w[0], other}));
    ASSERT_EQ(qwrDisk::ParseVrtlFile(parent.c_str(), info), 0);
    EXPECT_EQ(Sources(info), (std::vector<std::string>{w[0], other}));
    // Both descriptors are split this time, so the kind is no obstacle. This parent has no
    // prescope section and hence no separator, while the child has a dot, and that difference
    // alone keeps the child whole.
    PutText(dir, "parent.vf", VirtualFileDescriptor("split", {w[0], child}));
    ASSERT_EQ(qwrDisk::ParseVrtlFile(parent.c_str(), info), 0);
    EXPECT_EQ(Sources(info), (std::vector<std::string>{w[0], child}));
}

TEST(VrtlParse, SourceCountLimitAndTheSharedTable) {
    qwrtest::TempDir dir;
    // The names point nowhere on purpose: a name that is not found is kept as written, so the
    // limit can be reached without creating thousands of files.
    std::vector<std::string> names(QWR_MAX_VRTL_SOURCES, "/nowhere/x.qwax");
    PutText(dir, "max.vf", VirtualFileDescriptor("switch", names));
    // One name above the limit, 10241 in all, so the two descriptors test both sides of the bound.
    names.push_back("/nowhere/y.qwax");
    PutText(dir, "over.vf", VirtualFileDescriptor("switch", names));
    qwrVrtlFileInfo first{};
    ASSERT_EQ(qwrDisk::ParseVrtlFile(dir.file("max.vf").c_str(), first), 0);
    EXPECT_EQ(first.src_count, QWR_MAX_VRTL_SOURCES);
    qwrVrtlFileInfo over{};
    qwrtest::CaptureStd cap;
    EXPECT_EQ(qwrDisk::ParseVrtlFile_impl(dir.file("over.vf").c_str(), over, false), -1);
    cap.Stop();
    EXPECT_EQ(cap.err(),
              "*WARN* Input file count exceed 10240.\n"
              "*WARN* Please use qwaxjoin to convert the virtual qwax file to joined qwax file.\n");
    // The next top-level parse fills the same table: the first record shows
    // its sources (and never points at freed memory).
    const std::string one = Put(dir, "one.qwax", Bytes{1});
    PutText(dir, "one.vf", VirtualFileDescriptor("split", {one}));
    qwrVrtlFileInfo second{};
    ASSERT_EQ(qwrDisk::ParseVrtlFile(dir.file("one.vf").c_str(), second), 0);
    EXPECT_EQ(first.src_paths, second.src_paths);
    // Slot 0 is the only one read, because the second parse has a single source and fills no more
    // than that, while first.src_count still holds the old, larger count.
    EXPECT_STREQ(first.src_paths[0], one.c_str());
}

TEST(VrtlParse, WriterAndPrinter) {
    qwrtest::TempDir dir;
    const std::string a = Put(dir, "a.qwax", Bytes{1}), b = Put(dir, "b.qwax", Bytes{1});
    char* srcs[] = {const_cast<char*>(a.c_str()), const_cast<char*>(b.c_str())};
    char scope[] = "top.x";
    // The null first entry checks that a source without scopes survives writing and reading as a
    // gap, and that top.x stays with the second source.
    char* scopes[] = {nullptr, scope};
    char sep[] = ".";
    // The version is set to 7 so that the parse below, which finds 1, shows that the writer does
    // not copy this field into the file.
    qwrVrtlFileInfo info{7, nullptr, 4, 2, srcs, scopes, sep};
    const std::string out = dir.file("w.vf");
    ASSERT_EQ(qwrDisk::SaveVrtlFile(out.c_str(), info), 0);
    qwrVrtlFileInfo back{};
    ASSERT_EQ(qwrDisk::ParseVrtlFile(out.c_str(), back), 0);
    EXPECT_EQ(back.version, 1);
    EXPECT_EQ(back.kind, 4);
    EXPECT_EQ(Sources(back), (std::vector<std::string>{a, b}));
    EXPECT_EQ(Scopes(back), (std::vector<std::string>{"(null)", "top.x"}));
    // No type word belongs to 9. The writer must refuse it, while the printer still returns 0 and
    // shows the kind as others(error), with the record's version of 7 unchanged.
    info.kind = 9;
    qwrtest::CaptureStd cap;
    EXPECT_EQ(qwrDisk::SaveVrtlFile(dir.file("bad.vf").c_str(), info), -1);
    EXPECT_EQ(qwrDisk::PrintVrtlFileInfo(back), 0);
    EXPECT_EQ(qwrDisk::PrintVrtlFileInfo(info), 0);
    cap.Stop();
    EXPECT_EQ(cap.err(),
              "*HALCO WARN* Wrong virutal file type.\n"
              "--- (Virtual File Info) ---\nversion_num = 1\nvrtl_file_type = stitch\nsrc_file_count = 2\n"
              "--- (Virtual File Info) ---\nversion_num = 7\nvrtl_file_type = others(error)\nsrc_file_count = 2\n");
}

TEST(VrtlParse, NonCheckerSourcesOfFilesAndJoinedFiles) {
    qwrtest::TempDir dir;
    const Bytes plainBytes = MinimalFile20(2);
    Header20 checkerHeader(2);
    // This flush field is the only thing that sets the checker file apart from a default header;
    // the file names play no part in the filtering.
    checkerHeader.flush().set(hdr_flush::dumper_type, 1);
    const Bytes checkerBytes = File20(checkerHeader).build();
    const std::string plain = Put(dir, "plain.qwax", plainBytes);
    Put(dir, "checker.qwax", checkerBytes);
    unsigned count = 0;
    char** list = nullptr;
    const std::string split = PutText(dir, "s.vf", VirtualFileDescriptor("split", {"checker.qwax", "plain.qwax"}));
    ASSERT_EQ(qwrDisk::VrtlGetNonCheckerResultFileList(split.c_str(), count, list), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(list[0], plain.c_str());
    // A switch descriptor is refused even though its one source is a plain file, so the refusal
    // depends on the descriptor's type and not on its sources.
    const std::string sw = PutText(dir, "w.vf", VirtualFileDescriptor("switch", {"plain.qwax"}));
    EXPECT_EQ(qwrDisk::VrtlGetNonCheckerResultFileList(sw.c_str(), count, list), -1);
    // Inside a joined file the members are asked in the container.
    JoinedSpec plan;
    // The plain member comes first here and second in the split above, so an answer picked by
    // position would fail one of the two. No p.qwax exists in the directory, and the result is the
    // bare member name, not a path.
    plan.listing = VirtualFileDescriptor("stitch", {"p.qwax", "c.qwax"});
    plan.members = {{"p.qwax", plainBytes}, {"c.qwax", checkerBytes}};
    const std::string joined = Put(dir, "j.qwaxj", JoinedFileImage(plan));
    ASSERT_EQ(qwrDisk::VrtlGetNonCheckerResultFileList(joined.c_str(), count, list), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(list[0], "p.qwax");
}

}  // namespace
