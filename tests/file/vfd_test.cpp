// The descriptor layer: operating-system and virtual descriptors, containers
// and their references, positioned reads, and the descriptor cache.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/LRUFile.h"
#include "file_test_util.h"

namespace {

using namespace qwaxgen;
using filetest::Put;
using filetest::PutText;

// A container of named in-memory files, one position per handle.
class MemContainer final : public IJoinedFile {
public:
    // `destroyed` is borrowed and must outlive the container. It lets a test see the deletion from
    // outside, when the object itself may no longer be asked.
    explicit MemContainer(bool* destroyed = nullptr) : destroyed_(destroyed) {}
    ~MemContainer() override {
        if (destroyed_) *destroyed_ = true;
    }
    void Add(const std::string& name, const std::string& bytes) { files_[name] = bytes; }
    int refs() const { return refs_; }
    int64_t lastSeekOffset() const { return lastSeek_; }
    int closes() const { return closes_; }

    void AddRef() override { ++refs_; }
    // The count starts at 1 for the creator. The last release deletes the object, so it must come
    // from new, and the caller may not touch it afterwards.
    void Release() override {
        if (--refs_ <= 0) delete this;
    }
    int AddVirtualFile(const char*) override { return -1; }
    int SetMainFile(const char*) override { return -1; }
    int AddFile(const char*, int*, const char*) override { return -1; }
    int CloseFiles() override { return -1; }
    int GetMainFileContent(char*, unsigned, int*) override { return -1; }
    int GetContainedFileCount(int* count) override {
        *count = static_cast<int>(files_.size());
        return 0;
    }
    int GetContainedFileName(unsigned, char*, unsigned, int*) override { return -1; }
    int GetContainedFileSize(unsigned, int64_t*) override { return -1; }
    int GetContainedFileSize(const char*, int64_t*) override { return -1; }
    int GetContainedFile(unsigned, int*) override { return -1; }
    // A handle is an index into handles_, and entries are never removed, so earlier handles stay
    // valid. Opening the same name twice gives two entries with separate positions. For an unknown
    // name the output is left unwritten.
    int GetContainedFile(const char* name, int* handle) override {
        if (!files_.count(name)) return -1;
        handles_.push_back({name, 0});
        *handle = static_cast<int>(handles_.size() - 1);
        return 0;
    }
    int64_t Read(int h, char* buf, unsigned count) override {
        Handle& hd = handles_.at(h);
        const std::string& f = files_[hd.name];
        // This check must come before the subtraction below: with a position past the end, the
        // unsigned difference would wrap to a huge length. A read that reaches the end is
        // shortened, and one starting there returns 0.
        if (hd.pos >= static_cast<int64_t>(f.size())) return 0;
        const size_t n = std::min<size_t>(count, f.size() - hd.pos);
        std::memcpy(buf, f.data() + hd.pos, n);
        hd.pos += n;
        return static_cast<int64_t>(n);
    }
    int64_t Seek(int h, int64_t offset, int whence) override {
        Handle& hd = handles_.at(h);
        // The offset is recorded before the range check, exactly as it arrived, so a test can tell
        // how the descriptor layer passed it on.
        lastSeek_ = offset;
        // A whence other than SEEK_SET and SEEK_CUR counts from the end. From position 5, an
        // offset of -2 gives 3; from 3, an offset of -100 would be -97, so the call fails and the
        // position stays.
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? hd.pos : static_cast<int64_t>(files_[hd.name].size());
        if (base + offset < 0) return -1;
        return hd.pos = base + offset;
    }
    int64_t Write(int, const char*, unsigned) override { return -1; }
    int Close(int) override {
        // Closing is merely counted. The handle's entry remains, which keeps the other indices
        // unchanged.
        ++closes_;
        return 0;
    }
    int VirtualFdDecoder(int, int, int*) override { return -1; }

private:
    struct Handle {
        std::string name;
        int64_t pos;
    };
    bool* destroyed_;
    int refs_ = 1;
    int closes_ = 0;
    int64_t lastSeek_ = 0;
    std::map<std::string, std::string> files_;
    std::vector<Handle> handles_;
};

// Open descriptors of this process.
int OpenFdCount() {
    // Linux lists the descriptors of the calling process in this directory, one entry per
    // descriptor besides "." and "..". Tests compare two results, since the process holds
    // descriptors of its own from the start.
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1;  // the listing's own
}

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    // The byte at offset n is 'A' + n % 26, so a piece read from the wrong place shows: offset 30
    // holds 'E', for example. Offsets 26 apart look alike.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 26);
    return s;
}

std::string ReadN(int fd, size_t n) {
    std::string s(n, '\0');
    const int64_t r = vfdRead(fd, s.data(), n);
    // A failed read and the end of the file both give an empty string. Tests that need to tell
    // them apart call vfdRead directly.
    s.resize(r > 0 ? static_cast<size_t>(r) : 0);
    return s;
}

TEST(Vfd, OperatingSystemDescriptors) {
    qwrtest::TempDir dir;
    const std::string path = PutText(dir, "f", Pattern(100));
    EXPECT_EQ(vfdOpen(nullptr, O_RDONLY, 0, nullptr), -1);
    EXPECT_EQ(vfdOpen(dir.path().c_str(), O_RDONLY, 0, nullptr), -1);
    EXPECT_EQ(vfdOpen(dir.file("missing").c_str(), O_RDONLY, 0, nullptr), -1);
    const int fd = vfdOpen(path.c_str(), O_RDONLY, 0, nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(vfdIsVirtual(fd));
    EXPECT_EQ(vfdLseek(fd, 10, SEEK_SET), 10);
    char buf[4];
    // A positioned read leaves the position, also at the position itself.
    EXPECT_EQ(vfdPread(fd, buf, 4, 50), 4);
    EXPECT_EQ(std::string(buf, 4), Pattern(100).substr(50, 4));
    EXPECT_EQ(vfdPread(fd, buf, 4, 10), 4);
    // The position is still 10 after both positioned reads, although the second one read from
    // offset 10 itself and a plain read there would have moved on to 14.
    EXPECT_EQ(vfdLseek(fd, 0, SEEK_CUR), 10);
    EXPECT_EQ(vfdPread(fd, buf, 4, -1), -1);
    EXPECT_EQ(ReadN(fd, 3), Pattern(100).substr(10, 3));
    EXPECT_EQ(vfdClose(fd), 0);
    EXPECT_EQ(vfdClose(fd), -1);
    EXPECT_EQ(vfdClose(-1), -1);
}

TEST(Vfd, ContainerDescriptors) {
    bool destroyed = false;
    // Allocated with new and held by a plain pointer, because the container deletes itself when
    // its last reference goes.
    auto* c = new MemContainer(&destroyed);
    c->Add("m1", Pattern(64));
    const int a = vfdOpen("m1", O_RDONLY, 0, c);
    const int b = vfdOpen("m1", O_RDONLY, 0, c);
    ASSERT_TRUE(vfdIsVirtual(a));
    EXPECT_GT(b, a);  // numbered in order
    // One reference belongs to the creator and one to each of the two descriptors. The failed open
    // below must leave the count at 3.
    EXPECT_EQ(c->refs(), 3);
    EXPECT_EQ(vfdOpen("nothing", O_RDONLY, 0, c), -1);
    EXPECT_EQ(c->refs(), 3);

    EXPECT_EQ(ReadN(a, 5), "ABCDE");
    EXPECT_EQ(ReadN(b, 2), "AB");  // each descriptor its own position
    char buf[3];
    EXPECT_EQ(vfdPread(a, buf, 3, 30), 3);
    EXPECT_EQ(std::string(buf, 3), Pattern(64).substr(30, 3));
    // MemContainer has no positioned read, so vfdPread has to work through its Seek and Read and
    // put the position back to 5 afterwards.
    EXPECT_EQ(vfdLseek(a, 0, SEEK_CUR), 5);
    // A negative offset reaches the container as a negative 64-bit offset.
    EXPECT_EQ(vfdLseek(a, -2, SEEK_CUR), 3);
    EXPECT_EQ(c->lastSeekOffset(), -2);
    EXPECT_EQ(vfdLseek(a, -100, SEEK_CUR), -1);

    // Closing releases the descriptor's reference; the creator's goes last.
    EXPECT_EQ(vfdClose(a), 0);
    EXPECT_EQ(vfdClose(a), -1);
    // Of the three references, the one of `a` went with its close and the creator's goes here, so
    // `b` alone keeps the container alive. That makes it valid to use `c` for one more open.
    c->Release();
    EXPECT_FALSE(destroyed);
    const int reopened = vfdOpen("m1", O_RDONLY, 0, c);
    EXPECT_GT(reopened, b);  // numbers are never handed out again
    EXPECT_EQ(vfdClose(b), 0);
    EXPECT_EQ(vfdClose(reopened), 0);
    // The last close deleted the container, so `c` is dangling from here on. The checks below use
    // the closed number and must fail without reaching it.
    EXPECT_TRUE(destroyed);

    // Unknown virtual descriptors.
    EXPECT_EQ(vfdRead(reopened, buf, 1), -1);
    EXPECT_EQ(vfdPread(reopened, buf, 1, 0), -1);
    EXPECT_EQ(vfdLseek(reopened, 0, SEEK_SET), -1);
    EXPECT_EQ(vfdWrite(reopened, buf, 1), -1);
    EXPECT_EQ(vfdRegister(0, nullptr), -1);
}

TEST(Vfd, ContainerWithoutContainedFilesOpensNothing) {
    // The descriptor cache answers every container question with 0 and no
    // handle: nothing can be opened inside it.
    LRUFile* lru = LRUFile::OpenPLRUObj();
    ASSERT_NE(lru, nullptr);
    EXPECT_EQ(vfdOpen("anything", O_RDONLY, 0, lru), -1);
    int count = 77;
    EXPECT_EQ(lru->GetContainedFileCount(&count), 0);
    // 77 shows that the call returned success without writing its output. An open must therefore
    // not take a return of 0 alone as proof of a handle.
    EXPECT_EQ(count, 77);
    // These are the values without LRU_MAX_CAPACITY and MAX_FILE_WITHOUT_LRU in the environment;
    // the fresh-process tests below set both.
    EXPECT_EQ(lru->Capacity(), 500);
    EXPECT_EQ(lru->MaxDirectFiles(), 200);
}

// GoogleTest skips names starting with DISABLED_ in a normal run. RunFresh starts this one by name
// in its own process, because virtual numbers are not reused and an earlier test would already
// have taken the first.
TEST(Fresh, DISABLED_FirstVirtualDescriptor) {
    auto* c = new MemContainer;
    c->Add("x", "y");
    EXPECT_EQ(vfdOpen("x", O_RDONLY, 0, c), QWR_VFD_BASE);
    EXPECT_EQ(vfdOpen("x", O_RDONLY, 0, c), QWR_VFD_BASE + 1);
}

TEST(Vfd, FirstVirtualDescriptorOfAProcess) {
    EXPECT_FRESH_PASSES(filetest::RunFresh("Fresh.DISABLED_FirstVirtualDescriptor", {}));
}

TEST(Vfd, DamagedJoinedFileAndUnreadableRtdFile) {
    qwrtest::TempDir dir;
    // A pointer that is not null shows that the failed call resets the output. A null output
    // argument has its own result, -9.
    IJoinedFile* joined = reinterpret_cast<IJoinedFile*>(1);
    // A joined head whose table lies beyond the file's end.
    const std::string j = Put(dir, "j", JoinedFileHead());
    qwrtest::CaptureStd cap;
    EXPECT_EQ(CreateJoinedFile(j.c_str(), nullptr), -9);
    EXPECT_EQ(CreateJoinedFile(j.c_str(), &joined), -1);
    EXPECT_EQ(joined, nullptr);
    EXPECT_FALSE(qwrDisk::IsJoinedFile(Put(dir, "plain", MinimalFile20(1)).c_str()));
    cap.Stop();
    EXPECT_EQ(cap.err(), "*WARN* JoinedFile::LoadJoinedFile the table lies outside the file.\n");
    // An RTD magic without a readable container names no waveform file: it
    // is opened as itself.
    const std::string rtd = Put(dir, "r.rtd", RtdHead("body"));
    EXPECT_FALSE(qwrDisk::IsRTDFile(rtd.c_str()));
    const int fd = vfdOpen(rtd.c_str(), O_RDONLY, 0, nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadN(fd, 8).substr(4), "body");
    vfdClose(fd);
}

// ---- the descriptor cache, in fresh processes (its settings are read once) ----

TEST(Fresh, DISABLED_LruCapacityOne) {
    qwrtest::TempDir dir;
    const std::string a = PutText(dir, "a", Pattern(300)), b = PutText(dir, "b", std::string(300, 'b'));
    // Taken before the first open, so that the later checks count just what the cache itself
    // holds.
    const int base = OpenFdCount();
    const int fa = vfdOpen(a.c_str(), O_RDONLY, 0, nullptr), fb = vfdOpen(b.c_str(), O_RDONLY, 0, nullptr);
    ASSERT_TRUE(vfdIsVirtual(fa) && vfdIsVirtual(fb));
    EXPECT_LE(OpenFdCount(), base + 1);
    // Read alternately: each file continues where its last read stopped,
    // and only one system descriptor is ever open.
    std::string gotA;
    // With room for one descriptor, each read pushes out the other file's. The position has to be
    // kept in the cache entry and restored on reopening, or the five reads of 7 bytes would not
    // join into the first 35 of the pattern.
    for (int i = 0; i < 5; ++i) {
        gotA += ReadN(fa, 7);
        EXPECT_LE(OpenFdCount(), base + 1);
        EXPECT_EQ(ReadN(fb, 7), std::string(7, 'b'));
        EXPECT_LE(OpenFdCount(), base + 1);
    }
    EXPECT_EQ(gotA, Pattern(300).substr(0, 35));
    // The seek is followed by a read of the other file, so the new position must survive an
    // eviction before it has been used once. After three bytes it is 203, and the positioned read
    // must not change that.
    EXPECT_EQ(vfdLseek(fa, 200, SEEK_SET), 200);
    EXPECT_EQ(ReadN(fb, 1), "b");
    EXPECT_EQ(ReadN(fa, 3), Pattern(300).substr(200, 3));
    char buf[2];
    EXPECT_EQ(vfdPread(fa, buf, 2, 10), 2);
    EXPECT_EQ(ReadN(fb, 1), "b");
    EXPECT_EQ(vfdLseek(fa, 0, SEEK_CUR), 203);

    // An output file evicted while it is written is not truncated again.
    const std::string out = dir.file("out");
    // O_TRUNC may take effect on the first open alone. If the reopen after the eviction repeated
    // it, "abc" would be lost and the file would hold "def" at the wrong place or by itself.
    const int fo = vfdOpen(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644, nullptr);
    ASSERT_TRUE(vfdIsVirtual(fo));
    EXPECT_EQ(vfdWrite(fo, "abc", 3), 3);
    EXPECT_EQ(ReadN(fa, 1).size(), 1u);  // evicts the output file
    EXPECT_EQ(vfdWrite(fo, "def", 3), 3);
    EXPECT_EQ(vfdClose(fo), 0);
    EXPECT_EQ(qwrtest::ReadFile(out), "abcdef");

    // A position above 4 GiB survives eviction.
    const std::string big = PutText(dir, "big", "x");
    {
        // Written through the system call, past the cache. The offset is 5368709120; cut to 32
        // bits it would be 1073741824, where the sparse file holds zeros and not "MARK".
        const int fd = ::open(big.c_str(), O_WRONLY);
        ASSERT_EQ(::pwrite(fd, "MARK", 4, int64_t{5} << 30), 4);
        ::close(fd);
    }
    const int fbig = vfdOpen(big.c_str(), O_RDONLY, 0, nullptr);
    EXPECT_EQ(vfdLseek(fbig, int64_t{5} << 30, SEEK_SET), int64_t{5} << 30);
    EXPECT_EQ(ReadN(fb, 1), "b");  // evicts it
    EXPECT_EQ(ReadN(fbig, 4), "MARK");

    // A path that names another file by the time of the reopen is refused.
    EXPECT_EQ(ReadN(fb, 1), "b");
    const std::string other = PutText(dir, "other", "zzzz");
    ASSERT_EQ(rename(other.c_str(), big.c_str()), 0);
    qwrtest::CaptureStd cap;
    EXPECT_EQ(vfdRead(fbig, buf, 1), -1);
    cap.Stop();
    EXPECT_EQ(cap.err(), "*WARN* LRUFile::ExecuteIOMethod failed to get fd in LRU cache\n");

    // Closing an evicted entry closes nothing and still counts it closed.
    LRUFile* lru = LRUFile::OpenPLRUObj();
    // Three cached files are open here, `fa`, `fb` and `fbig`, although at most one has a system
    // descriptor. The count follows the entries, so it falls by one per close, evicted or not.
    const int open = lru->OpenCount();
    EXPECT_EQ(vfdClose(fbig), 0);
    EXPECT_EQ(lru->OpenCount(), open - 1);
    EXPECT_EQ(vfdClose(fa), 0);
    EXPECT_EQ(vfdClose(fb), 0);
    EXPECT_EQ(lru->OpenCount(), open - 3);
    EXPECT_EQ(OpenFdCount(), base);
}

TEST(Fresh, DISABLED_LruCapacityZero) {
    // Run with a capacity of "none", which is not a number and acts as 0. Every read then has to
    // open the file, go to the kept position and close it again, yet `fa` still continues with
    // "EF" after "ABCD".
    qwrtest::TempDir dir;
    const std::string a = PutText(dir, "a", Pattern(100)), b = PutText(dir, "b", Pattern(100));
    const int base = OpenFdCount();
    const int fa = vfdOpen(a.c_str(), O_RDONLY, 0, nullptr), fb = vfdOpen(b.c_str(), O_RDONLY, 0, nullptr);
    EXPECT_EQ(OpenFdCount(), base);  // no idle descriptor is kept
    EXPECT_EQ(ReadN(fa, 4), "ABCD");
    EXPECT_EQ(ReadN(fb, 2), "AB");
    EXPECT_EQ(ReadN(fa, 2), "EF");
    EXPECT_EQ(OpenFdCount(), base);
    vfdClose(fa);
    vfdClose(fb);
}

TEST(Fresh, DISABLED_LruNegativeCapacityNeverEvicts) {
    qwrtest::TempDir dir;
    const int base = OpenFdCount();
    std::vector<int> fds;
    for (int i = 0; i < 5; ++i) fds.push_back(vfdOpen(PutText(dir, std::to_string(i), "abc").c_str(), O_RDONLY, 0, nullptr));
    for (int fd : fds) EXPECT_EQ(ReadN(fd, 1), "a");
    // All five descriptors are open at once after the reads, so a capacity of -1 means no limit
    // and not a full cache.
    EXPECT_EQ(OpenFdCount(), base + 5);
    for (int fd : fds) vfdClose(fd);
}

TEST(Fresh, DISABLED_LruDirectFilesFirst) {
    qwrtest::TempDir dir;
    LRUFile* lru = LRUFile::OpenPLRUObj();
    std::vector<int> fds;
    // The limit for direct files is 3 in this process, so the first three opens give system
    // descriptors and the fourth goes through the cache.
    for (int i = 0; i < 4; ++i) fds.push_back(vfdOpen(PutText(dir, std::to_string(i), "abc").c_str(), O_RDONLY, 0, nullptr));
    EXPECT_FALSE(vfdIsVirtual(fds[0]) || vfdIsVirtual(fds[1]) || vfdIsVirtual(fds[2]));
    EXPECT_TRUE(vfdIsVirtual(fds[3]));
    EXPECT_EQ(lru->OpenCount(), 4);
    // Cached files count as open too: direct opens resume below the limit.
    EXPECT_EQ(vfdClose(fds[1]), 0);
    EXPECT_EQ(vfdClose(fds[3]), 0);
    EXPECT_EQ(lru->OpenCount(), 2);
    // Two files are open, one below the limit, so this open is direct again. It brings the count
    // to 3, and the next one goes to the cache.
    const int again = vfdOpen(dir.file("0").c_str(), O_RDONLY, 0, nullptr);
    EXPECT_FALSE(vfdIsVirtual(again));
    const int cached = vfdOpen(dir.file("0").c_str(), O_RDONLY, 0, nullptr);
    EXPECT_TRUE(vfdIsVirtual(cached));
    // A descriptor the cache did not open does not change its count.
    const int own = ::open(dir.file("0").c_str(), O_RDONLY);
    EXPECT_EQ(vfdClose(own), 0);
    EXPECT_EQ(lru->OpenCount(), 4);
    // A pinned entry (the cache's second: the first is closed) hands out
    // its system descriptor and stays open.
    int out = 0;
    // Index 0 was the entry of fds[3], closed above. The lookup fails and leaves the output at 42.
    EXPECT_EQ(lru->VirtualFdDecoder(0, 42, &out), -1);
    EXPECT_EQ(out, 42);
    // The descriptor is the return value. A second call must give the same number, since the entry
    // has not been reopened in between.
    const int pinned = lru->VirtualFdDecoder(1, 0, &out);
    EXPECT_GE(pinned, 0);
    EXPECT_EQ(lru->VirtualFdDecoder(1, 0, &out), pinned);
    EXPECT_EQ(ReadN(cached, 2), "ab");
    char c;
    // The positioned read names its offset, so it does not depend on where the read through
    // `cached` left the shared position.
    EXPECT_EQ(::pread(pinned, &c, 1, 2), 1);
    EXPECT_EQ(c, 'c');
}

TEST(LRUFile, Settings) {
    // The cache reads its settings once per process, so each combination needs a process of its
    // own. A direct limit of 0 sends even the first file through the cache, which the capacity
    // tests depend on.
    EXPECT_FRESH_PASSES(filetest::RunFresh("Fresh.DISABLED_LruCapacityOne",
                                           {{"MAX_FILE_WITHOUT_LRU", "0"}, {"LRU_MAX_CAPACITY", "1"}}));
    EXPECT_FRESH_PASSES(filetest::RunFresh("Fresh.DISABLED_LruCapacityZero",
                                           {{"MAX_FILE_WITHOUT_LRU", "0"}, {"LRU_MAX_CAPACITY", "none"}}));
    EXPECT_FRESH_PASSES(filetest::RunFresh("Fresh.DISABLED_LruNegativeCapacityNeverEvicts",
                                           {{"MAX_FILE_WITHOUT_LRU", "0"}, {"LRU_MAX_CAPACITY", "-1"}}));
    EXPECT_FRESH_PASSES(filetest::RunFresh("Fresh.DISABLED_LruDirectFilesFirst",
                                           {{"MAX_FILE_WITHOUT_LRU", "3"}, {"LRU_MAX_CAPACITY", "1"}}));
}

}  // namespace
