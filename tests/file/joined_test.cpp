// Joined files: the table and members read through the container, damaged
// tables refused, the listing parsed, and the writer checked by an
// independent reading of what it wrote.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/IJoinedFile.h"
#include "file/containers.h"
#include "file/joinedfile.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "file_test_util.h"
#include "qwaxgen_containers.h"
#include "qwaxgen_kinds.h"
#include "sys/openfile.h"

namespace {

using namespace qwaxgen;
using filetest::Put;
using filetest::PutText;

// A joined file of two small members named by a split listing.
JoinedSpec TwoMembers() {
    JoinedSpec plan;
    plan.listing = VirtualFileDescriptor("split", {"w1.qwax", "w2.qwax"}) +
                   "[VRTL_FILE_ADD_PRESCOPE]\nScopeSeparator = .\nFile2 = top.two\n";
    plan.members = {{"w1.qwax", Bytes{'o', 'n', 'e', '!'}}, {"w2.qwax", Bytes{'t', 'w', 'o'}}};
    return plan;
}

// Open descriptors of this process.
int OpenFdCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

struct Opened {
    int rc;
    IJoinedFile* file;
    std::string warnings;
};

Opened OpenJoined(const std::string& path) {
    Opened o{0, nullptr, ""};
    qwrtest::CaptureStd cap;
    o.rc = CreateJoinedFile(path.c_str(), &o.file);
    cap.Stop();
    o.warnings = cap.err();
    return o;
}

TEST(Joined, TableMembersAndListing) {
    qwrtest::TempDir dir;
    const std::string path = Put(dir, "j.qwaxj", JoinedFileImage(TwoMembers()));
    Opened o = OpenJoined(path);
    ASSERT_EQ(o.rc, 0) << o.warnings;
    IJoinedFile* j = o.file;
    int count = 0;
    EXPECT_EQ(j->GetContainedFileCount(&count), 0);
    EXPECT_EQ(count, 3);
    char name[16];
    int out = 0;
    EXPECT_EQ(j->GetContainedFileName(2, name, sizeof name, &out), 0);
    EXPECT_STREQ(name, "w2.qwax");
    EXPECT_EQ(out, 3);  // the member's size
    int64_t size = 0;
    EXPECT_EQ(j->GetContainedFileSize("w1.qwax", &size), 0);
    EXPECT_EQ(size, 4);

    // The listing: its length, then its text; one byte too small a buffer fails.
    int length = 0;
    ASSERT_EQ(j->GetMainFileContent(nullptr, 0, &length), 0);
    std::string text(static_cast<size_t>(length), '\0');
    ASSERT_EQ(j->GetMainFileContent(text.data(), static_cast<unsigned>(length), &length), 0);
    EXPECT_EQ(text, TwoMembers().listing);
    qwrtest::CaptureStd cap;
    EXPECT_EQ(j->GetMainFileContent(text.data(), static_cast<unsigned>(length - 1), &length), -1);
    EXPECT_EQ(j->GetContainedFileName(3, name, sizeof name, &out), -1);
    EXPECT_EQ(j->GetContainedFile("missing", &out), -1);
    cap.Stop();
    EXPECT_EQ(cap.err(),
              "*WARN* JoinedFile::GetMainFileContent Input buffer is too small.\n"
              "*WARN* JoinedFile::GetContainedFileName Invalid File Index.\n"
              "*WARN* JoinedFile::GetContainedFile can't find file missing\n");

    // A member through a virtual descriptor: reads and seeks stay inside it.
    const int fd = vfdOpen("w1.qwax", O_RDONLY, 0, j);
    ASSERT_GE(fd, 0);
    char buf[8];
    EXPECT_EQ(vfdLseek(fd, 0, SEEK_END), 4);
    EXPECT_EQ(vfdLseek(fd, 1, SEEK_SET), 1);
    qwrtest::CaptureStd cap2;
    EXPECT_EQ(vfdRead(fd, buf, 4), -1);
    EXPECT_EQ(vfdLseek(fd, -2, SEEK_CUR), -1);
    EXPECT_EQ(vfdLseek(fd, 0, 7), -1);
    cap2.Stop();
    EXPECT_EQ(cap2.err(),
              "*WARN* JoinedFile::Read Target reading range overflows.\n"
              "*WARN* JoinedFile::Seek Out of valid range.\n"
              "*WARN* JoinedFile::Seek Invalid seek type.\n");
    EXPECT_EQ(vfdLseek(fd, 0, SEEK_CUR), 1);
    EXPECT_EQ(vfdRead(fd, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "ne!");
    EXPECT_EQ(vfdRead(fd, buf, 0), 0);
    vfdClose(fd);
    j->Release();
}

TEST(Joined, ListingParsesAsADescriptorOfMembers) {
    qwrtest::TempDir dir;
    const std::string path = Put(dir, "j.qwaxj", JoinedFileImage(TwoMembers()));
    qwaxJoinedFileInfo joined{};
    ASSERT_EQ(qwrDisk::ParseJoinedFile(path.c_str(), joined), 0);
    EXPECT_STREQ(joined.joined_path, path.c_str());
    EXPECT_EQ(joined.mode, 2);
    ASSERT_EQ(joined.src_count, 2);
    // Members are names inside the container, taken as written.
    EXPECT_STREQ(joined.src_paths[0], "w1.qwax");
    EXPECT_STREQ(joined.src_paths[1], "w2.qwax");
    ASSERT_NE(joined.scope_lists, nullptr);
    EXPECT_EQ(joined.scope_lists[0], nullptr);
    EXPECT_STREQ(joined.scope_lists[1], "top.two");
    EXPECT_STREQ(joined.scope_separator, ".");
    // The temporary copy of the listing is gone.
    EXPECT_FALSE(platFileExists(joined.listing_path));

    // The descriptor parse falls back to the listing.
    qwaxVrtlFileInfo info{};
    ASSERT_EQ(qwrDisk::ParseVrtlFile(path.c_str(), info), 0);
    EXPECT_EQ(info.mode, 2);
    EXPECT_STREQ(info.path, path.c_str());
    EXPECT_EQ(info.src_count, 2);
    int kind = 0;
    EXPECT_TRUE(qwrDisk::IsVrtlFile(path.c_str(), &kind));
    EXPECT_TRUE(qwrDisk::IsJoinedFile(path.c_str()));
}

// Below a data root: the listing's temporary copy lies in the temporary
// folder, outside the root, and is read all the same.
TEST(Joined, ListingParsesBelowADataRoot) {
    qwrtest::TempDir dir;
    const std::string path = Put(dir, "j.qwaxj", JoinedFileImage(TwoMembers()));
    ASSERT_EQ(sysSetDataRoot(dir.path().c_str()), 0);
    qwaxJoinedFileInfo joined{};
    const int rc = qwrDisk::ParseJoinedFile(path.c_str(), joined);
    qwaxVrtlFileInfo info{};
    const int vrc = qwrDisk::ParseVrtlFile(path.c_str(), info);
    sysSetDataRoot(nullptr);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(joined.src_count, 2);
    EXPECT_STREQ(joined.src_paths[1], "w2.qwax");
    EXPECT_FALSE(platFileExists(joined.listing_path));
    ASSERT_EQ(vrc, 0);
    EXPECT_EQ(info.mode, 2);
    EXPECT_EQ(info.src_count, 2);
}

TEST(Joined, DamagedFilesAreRefused) {
    const JoinedSpec good = TwoMembers();
    const size_t goodSize = JoinedFileImage(good).size();
    struct Row {
        const char* name;
        Bytes image;
        std::string warning;  // empty: silent
    };
    auto with = [&](auto change) {
        JoinedSpec s = good;
        change(s);
        return JoinedFileImage(s);
    };
    std::vector<Row> rows = {
        {"fewer than 16 bytes", Bytes{0, 0, 0, 0, 0x29, 0x11, 0x15, 0x07}, ""},
        {"nonzero first word", [&] {
             Bytes b = JoinedFileImage(good);
             b[0] = 1;
             return b;
         }(), ""},
        {"other magic", [&] {
             Bytes b = JoinedFileImage(good);
             b[4] = 0x28;
             return b;
         }(), ""},
        {"no entry", with([](JoinedSpec& s) { s.no_entries = true; }), ""},
        {"table offset past the end", with([&](JoinedSpec& s) { s.table_offset = goodSize; }),
         "*WARN* JoinedFile::LoadJoinedFile the table lies outside the file.\n"},
        {"table offset negative", with([](JoinedSpec& s) { s.table_offset = ~uint64_t{0}; }),
         "*WARN* JoinedFile::LoadJoinedFile the table lies outside the file.\n"},
        {"count beyond the bytes there", with([](JoinedSpec& s) { s.count = 0x7FFFFFFF; }),
         "*WARN* JoinedFile::LoadJoinedFileTableHeader the table does not fit the file.\n"},
        {"negative count", with([](JoinedSpec& s) { s.count = -1; }),
         "*WARN* JoinedFile::LoadJoinedFileTableHeader the table does not fit the file.\n"},
        {"one entry more than written", with([](JoinedSpec& s) { s.count = 4; }),
         "*WARN* JoinedFile::LoadJoinedFileTableHeader the table does not fit the file.\n"},
        {"name length past the end", with([](JoinedSpec& s) { s.name_length = 1 << 30; }),
         "*WARN* JoinedFile::LoadJoinedFileTable failed to read file, errno = "},
        {"name length 0", with([](JoinedSpec& s) { s.name_length = 0; }),
         "*WARN* JoinedFile::LoadJoinedFileTable failed to read file, errno = "},
        {"name without its NUL", with([](JoinedSpec& s) { s.name_length = 3; }),
         "*WARN* JoinedFile::LoadJoinedFileTable the name of contained file 2 is damaged.\n"},
        {"member size past the end", with([](JoinedSpec& s) { s.last_size = 1000; }),
         "*WARN* JoinedFile::LoadJoinedFileTable contained file 2 lies outside the file.\n"},
        {"member size negative", with([](JoinedSpec& s) { s.last_size = -1; }),
         "*WARN* JoinedFile::LoadJoinedFileTable contained file 2 lies outside the file.\n"},
        {"member offset huge", with([](JoinedSpec& s) { s.last_offset = int64_t{1} << 62; }),
         "*WARN* JoinedFile::LoadJoinedFileTable contained file 2 lies outside the file.\n"},
        {"prescope of a sixth of three", with([](JoinedSpec& s) { s.listing += "File7 = x\n"; }),
         "*WARN* JoinedFile::AddMainFile Incorrect Virtual QWAX File formant.\n"},
        {"negative prescope", with([](JoinedSpec& s) { s.listing += "File-1 = x\n"; }),
         "*WARN* JoinedFile::AddMainFile Incorrect Virtual QWAX File formant.\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        qwrtest::TempDir dir;
        const std::string path = Put(dir, "j.qwaxj", r.image);
        Opened o = OpenJoined(path);
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.file, nullptr);
        // The error number is the system's; the text before it is compared.
        if (r.warning.empty()) EXPECT_EQ(o.warnings, "");
        else EXPECT_EQ(o.warnings.substr(0, r.warning.size()), r.warning);
    }
    // A member may fill the file to its last byte.
    qwrtest::TempDir dir;
    JoinedSpec s = good;
    s.table_skip = 5;
    Opened o = OpenJoined(Put(dir, "j.qwaxj", JoinedFileImage(s)));
    ASSERT_EQ(o.rc, 0) << o.warnings;
    o.file->Release();
}

// Members at the edges of a joined file whose table comes first: an empty
// member, and a last member that ends at the file's last byte. Many
// descriptors on one container keep their own positions, and the container
// and its descriptor go with the last of them.
TEST(Joined, EmptyMemberLastMemberAndManyDescriptors) {
    qwrtest::TempDir dir;
    JoinedSpec plan;
    plan.listing = VirtualFileDescriptor("split", {"empty.qwax", "a.qwax", "last.qwax"});
    plan.members = {{"empty.qwax", Bytes{}}, {"a.qwax", Bytes{'a', 'b', 'c'}}, {"last.qwax", Bytes{'x', 'y', 'z', '!'}}};
    plan.table_first = true;
    const Bytes image = JoinedFileImage(plan);
    ASSERT_EQ(Bytes(image.end() - 4, image.end()), (Bytes{'x', 'y', 'z', '!'}));
    const std::string path = Put(dir, "j.qwaxj", image);
    const int fdsBefore = OpenFdCount();
    Opened o = OpenJoined(path);
    ASSERT_EQ(o.rc, 0) << o.warnings;
    IJoinedFile* j = o.file;
    int64_t size = -1;
    EXPECT_EQ(j->GetContainedFileSize("empty.qwax", &size), 0);
    EXPECT_EQ(size, 0);
    int length = 0;
    ASSERT_EQ(j->GetMainFileContent(nullptr, 0, &length), 0);
    EXPECT_EQ(length, static_cast<int>(plan.listing.size()));

    char buf[8] = {};
    // The empty member: at its end from the start; nothing to read.
    const int empty = vfdOpen("empty.qwax", O_RDONLY, 0, j);
    ASSERT_GE(empty, 0);
    EXPECT_EQ(vfdLseek(empty, 0, SEEK_END), 0);
    EXPECT_EQ(vfdRead(empty, buf, 0), 0);
    qwrtest::CaptureStd cap;
    EXPECT_EQ(vfdRead(empty, buf, 1), -1);
    EXPECT_EQ(vfdLseek(empty, 1, SEEK_SET), -1);
    cap.Stop();
    EXPECT_EQ(vfdLseek(empty, 0, SEEK_CUR), 0);

    // The last member reads to the file's last byte and not one further.
    const int last = vfdOpen("last.qwax", O_RDONLY, 0, j);
    ASSERT_GE(last, 0);
    EXPECT_EQ(vfdPread(last, buf, 4, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "xyz!");
    qwrtest::CaptureStd cap2;
    EXPECT_EQ(vfdPread(last, buf, 2, 3), -1);
    cap2.Stop();
    EXPECT_EQ(cap2.err(), "*WARN* JoinedFile::Read Target reading range overflows.\n");
    EXPECT_EQ(vfdPread(last, buf, 1, 3), 1);
    EXPECT_EQ(buf[0], '!');

    // Many descriptors on the members at once, read in turns: each goes on
    // where its own last read stopped.
    std::vector<int> fds;
    for (int i = 0; i < 40; ++i) {
        fds.push_back(vfdOpen(i % 2 ? "a.qwax" : "last.qwax", O_RDONLY, 0, j));
        ASSERT_GE(fds.back(), 0);
    }
    j->Release();  // the descriptors keep the container
    for (size_t k = 0; k < 3; ++k)
        for (size_t i = 0; i < fds.size(); ++i) {
            SCOPED_TRACE(i);
            char c = 0;
            ASSERT_EQ(vfdRead(fds[i], &c, 1), 1);
            EXPECT_EQ(c, (i % 2 ? "abc" : "xyz!")[k]);
        }
    for (int fd : fds) EXPECT_EQ(vfdClose(fd), 0);
    EXPECT_EQ(vfdClose(empty), 0);
    EXPECT_NE(OpenFdCount(), fdsBefore);  // the last descriptor still holds the container
    EXPECT_EQ(vfdClose(last), 0);
    EXPECT_EQ(OpenFdCount(), fdsBefore);
}

TEST(Joined, WriterAddsMembersBesideTheOldFile) {
    qwrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("b").c_str(), 0755), 0);
    const Bytes x1 = MinimalFile20(1), x2 = MinimalFile20(2);
    const std::string a = Put(dir, "a/x.qwax", x1), b = Put(dir, "b/x.qwax", x2);
    const std::string path = Put(dir, "j.qwaxj", JoinedFileImage(TwoMembers()));

    // Nothing added: nothing written.
    Opened o = OpenJoined(path);
    ASSERT_EQ(o.rc, 0);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    EXPECT_EQ(o.file->CloseFiles(), 0);
    o.file->Release();
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // A member that is no waveform file is refused and nothing is written.
    o = OpenJoined(path);
    ASSERT_EQ(o.rc, 0);
    const std::string text = PutText(dir, "notes.txt", "hello");
    o.file->AddFile(text.c_str(), nullptr, nullptr);
    qwrtest::CaptureStd cap;
    EXPECT_EQ(o.file->CloseFiles(), -1);
    cap.Stop();
    EXPECT_EQ(cap.err(), "*WARN* JoinedFile::CheckQWAXFile: " + text + " is not a valid QWAX file.\n");
    o.file->Release();
    EXPECT_EQ(ReadBytes(path), JoinedFileImage(TwoMembers()));

    // Two members of one base name: stored as x.qwax and _x.qwax, named so
    // by the rewritten listing, the old members copied over.
    o = OpenJoined(path);
    ASSERT_EQ(o.rc, 0);
    int count = 0;
    o.file->AddFile(a.c_str(), &count, "top.a");
    EXPECT_EQ(count, 4);
    o.file->AddFile(b.c_str(), &count, nullptr);
    ASSERT_EQ(o.file->CloseFiles(), 0);
    o.file->Release();
    const JoinedContent got = ReadJoinedFile(ReadBytes(path));
    ASSERT_EQ(got.members.size(), 4u);
    EXPECT_EQ(got.members[0].name, "w1.qwax");
    EXPECT_EQ(got.members[1].bytes, (Bytes{'t', 'w', 'o'}));
    EXPECT_EQ(got.members[2].name, "x.qwax");
    EXPECT_EQ(got.members[2].bytes, x1);
    EXPECT_EQ(got.members[3].name, "_x.qwax");
    EXPECT_EQ(got.members[3].bytes, x2);
    EXPECT_EQ(got.listing_name, "listing.vf");
    EXPECT_EQ(got.listing,
              VirtualFileDescriptor("split", {"w1.qwax", "w2.qwax", "x.qwax", "_x.qwax"}) +
                  "[VRTL_FILE_ADD_PRESCOPE]\nScopeSeparator = .\nFile1 = \nFile2 = top.two\nFile3 = top.a\nFile4 = \n");

    // The library reads back what it wrote.
    o = OpenJoined(path);
    ASSERT_EQ(o.rc, 0) << o.warnings;
    int handle = -1;
    ASSERT_EQ(o.file->GetContainedFile("_x.qwax", &handle), 0);
    std::vector<char> back(x2.size());
    EXPECT_EQ(o.file->Read(handle, back.data(), static_cast<unsigned>(back.size())), static_cast<int64_t>(x2.size()));
    EXPECT_EQ(Bytes(back.begin(), back.end()), x2);
    o.file->Release();
}

TEST(Joined, AddVirtualFileTakesTheListedSources) {
    qwrtest::TempDir dir;
    const std::string listing = PutText(dir, "l.vf",
                                        VirtualFileDescriptor("stitch", {"m1.qwax", "m2.qwax"}) +
                                            "[VRTL_FILE_ADD_PRESCOPE]\nScopeSeparator = /\nFile2 = s2\n");
    JoinedFile j;
    EXPECT_EQ(j.AddVirtualFile(nullptr), -9);
    ASSERT_EQ(j.AddVirtualFile(listing.c_str()), 0);
    int count = 0;
    j.GetContainedFileCount(&count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(j.AddVirtualFile(listing.c_str()), -1);
    // Nothing is stored yet: the listing cannot be handed out.
    qwrtest::CaptureStd cap;
    EXPECT_EQ(j.GetMainFileContent(nullptr, 0, &count), -1);
    cap.Stop();
    EXPECT_EQ(cap.err(), "*WARN* JoinedFile::GetMainFileContent the file is not joined yet.\n");
}

}  // namespace
