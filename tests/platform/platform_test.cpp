#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace {

// ---------------------------------------------------------------------------
// Critical sections

// A process-wide section must be usable before any constructor has run.
constinit platCriticalSection g_section;
static_assert(std::is_trivially_destructible_v<platCriticalSection>);

TEST(PlatCriticalSection, SerialisesThreads) {
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                platCriticalSectionGuard guard(g_section);
                counter = counter + 1;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, 80000);
}

TEST(PlatCriticalSection, OwnerMayEnterAgainOthersMayNot) {
    platCriticalSection cs;
    cs.Enter();
    ASSERT_TRUE(cs.TryEnter());  // the owner enters a second time
    bool otherGot = true;
    std::thread([&] { otherGot = cs.TryEnter(); }).join();
    EXPECT_FALSE(otherGot);
    cs.Leave();
    std::thread([&] { otherGot = cs.TryEnter(); }).join();
    EXPECT_FALSE(otherGot) << "one Leave must not release a section entered twice";
    cs.Leave();
    std::thread([&] {
        otherGot = cs.TryEnter();
        if (otherGot) cs.Leave();
    }).join();
    EXPECT_TRUE(otherGot);
}

// ---------------------------------------------------------------------------
// File attributes and directory search

TEST(PlatFiles, AttributesOfKindsOfPath) {
    qwrtest::TempDir dir;
    qwrtest::WriteFile(dir.file("small"), std::string(123, 'x'));
    qwrtest::WriteFile(dir.file("empty"), "");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("small", dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
    // A sparse file beyond 4 GiB: its size must not wrap.
    {
        int fd = open(dir.file("big").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, (5LL << 30) + 7), 0);
        close(fd);
    }

    struct Row {
        std::string path;
        bool exists, isDir, isRegular;
        int64_t size;
    };
    const std::vector<Row> rows = {
        {dir.file("small"), true, false, true, 123},
        {dir.file("empty"), true, false, true, 0},
        {dir.file("big"), true, false, true, (5LL << 30) + 7},
        {dir.file("sub"), true, true, false, -2},  // a directory's size is the file system's
        {dir.file("fifo"), true, false, false, 0},
        {dir.file("link"), true, false, true, 123},  // links are followed
        {dir.file("dangling"), false, false, false, -1},
        {dir.file("missing"), false, false, false, -1},
        {dir.file("small/below"), false, false, false, -1},
        {"", false, false, false, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        platFileInfo info;
        EXPECT_EQ(platGetFileInfo(r.path.c_str(), &info), r.exists);
        EXPECT_EQ(info.exists, r.exists);
        EXPECT_EQ(info.isDirectory, r.isDir);
        EXPECT_EQ(info.isRegular, r.isRegular);
        EXPECT_EQ(platFileExists(r.path.c_str()), r.exists);
        EXPECT_EQ(platIsDirectory(r.path.c_str()), r.isDir);
        EXPECT_EQ(platIsRegularFile(r.path.c_str()), r.isRegular);
        if (r.size != -2) {
            EXPECT_EQ(platFileSize(r.path.c_str()), r.size);
        }
        EXPECT_EQ(platIsReadable(r.path.c_str()), r.exists);
        EXPECT_EQ(platIsWritable(r.path.c_str()), r.exists);
    }
    EXPECT_FALSE(platGetFileInfo(nullptr, nullptr));
    EXPECT_EQ(platFileSize(nullptr), -1);
    EXPECT_FALSE(platIsReadable(nullptr));
    EXPECT_FALSE(platIsWritable(nullptr));
}

TEST(PlatFiles, AccessRightsFollowPermissions) {
    qwrtest::TempDir dir;
    const std::string ro = dir.file("ro"), none = dir.file("none"), rw = dir.file("rw");
    qwrtest::WriteFile(ro, "r");
    qwrtest::WriteFile(none, "n");
    qwrtest::WriteFile(rw, "w");
    ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
    ASSERT_EQ(chmod(none.c_str(), 0), 0);
    ASSERT_EQ(chmod(rw.c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // Root reads and writes regardless of permissions: check as another user.
    auto r = qwrtest::RunInChild([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        int bad = 0;
        bad |= platIsReadable(ro.c_str()) ? 0 : 1;
        bad |= platIsWritable(ro.c_str()) ? 2 : 0;
        bad |= platIsReadable(none.c_str()) ? 4 : 0;
        bad |= platIsWritable(none.c_str()) ? 8 : 0;
        bad |= platIsReadable(rw.c_str()) && platIsWritable(rw.c_str()) ? 0 : 16;
        bad |= platFileExists(none.c_str()) ? 0 : 32;  // existence needs no rights on the file
        _exit(bad);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
}

TEST(PlatFiles, DirectoryListingGivesEveryEntry) {
    qwrtest::TempDir dir;
    qwrtest::WriteFile(dir.file("a"), "");
    qwrtest::WriteFile(dir.file("b.qwax"), "");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);

    platDir* d = platDirOpen(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    std::set<std::string> names;
    while (const char* name = platDirNext(d)) names.insert(name);
    EXPECT_EQ(platDirNext(d), nullptr);
    EXPECT_EQ(platDirClose(d), 0);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "a", "b.qwax", "sub"}));

    errno = 0;
    EXPECT_EQ(platDirOpen(dir.file("missing").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(platDirOpen(dir.file("a").c_str()), nullptr);
    EXPECT_EQ(platDirOpen(nullptr), nullptr);
    EXPECT_EQ(platDirNext(nullptr), nullptr);
    EXPECT_EQ(platDirClose(nullptr), -1);
}

// ---------------------------------------------------------------------------
// Temporary files

TEST(PlatTemp, TempDirComesFromTmpdirWhenItIsAFolder) {
    qwrtest::TempDir dir;
    qwrtest::WriteFile(dir.file("plain"), "");
    {
        qwrtest::ScopedEnv env("TMPDIR", dir.path());
        EXPECT_EQ(platTempDir(), dir.path());
    }
    {
        qwrtest::ScopedEnv env("TMPDIR", dir.path() + "//");
        EXPECT_EQ(platTempDir(), dir.path());
    }
    {
        qwrtest::ScopedEnv env("TMPDIR", dir.file("plain"));
        EXPECT_EQ(platTempDir(), "/tmp");
    }
    {
        qwrtest::ScopedEnv env("TMPDIR", "");
        EXPECT_EQ(platTempDir(), "/tmp");
    }
    {
        qwrtest::ScopedEnv env("TMPDIR");
        EXPECT_EQ(platTempDir(), "/tmp");
    }
}

TEST(PlatTemp, TempFilesAreNewAndUnique) {
    qwrtest::TempDir dir;
    std::set<std::string> seen;
    for (int i = 0; i < 5; ++i) {
        std::string path;
        int fd = platMakeTempFile(dir.path().c_str(), "qwax", &path);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(path.rfind(dir.path() + "/qwax", 0), 0u) << path;
        EXPECT_EQ(path.size(), dir.path().size() + 1 + 4 + 6);
        EXPECT_TRUE(seen.insert(path).second);
        EXPECT_EQ(write(fd, "x", 1), 1);  // opened for writing
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        close(fd);
    }
    // Without a folder: the temporary folder.
    {
        qwrtest::ScopedEnv env("TMPDIR", dir.path());
        std::string path;
        int fd = platMakeTempFile(nullptr, "qwax", &path);
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_EQ(path.rfind(dir.path() + "/qwax", 0), 0u) << path;
    }
    errno = 0;
    EXPECT_EQ(platMakeTempFile(dir.file("missing").c_str(), "qwax", nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(PlatTemp, RequestedModeHonoursTheUmask) {
    qwrtest::TempDir dir;
    const mode_t old = umask(027);
    EXPECT_EQ(platUmask(), 027u);
    std::string path;
    int fd = platMakeTempFile(dir.path().c_str(), "m", &path, 0666);
    umask(old);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    close(fd);
}

// ---------------------------------------------------------------------------
// Virtual memory

TEST(PlatVm, AllocatedRegionsAreZeroedAndWritable) {
    const size_t page = platPageSize();
    ASSERT_GE(page, 4096u);
    ASSERT_EQ(page & (page - 1), 0u);

    const size_t size = 3 * page + 1;
    auto* p = static_cast<unsigned char*>(platVmAlloc(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % page, 0u);
    for (size_t i = 0; i < size; i += 997) EXPECT_EQ(p[i], 0);
    std::memset(p, 0xA5, size);
    EXPECT_EQ(p[size - 1], 0xA5);
    EXPECT_TRUE(platVmRelease(p, size));
    EXPECT_TRUE(platVmRelease(nullptr, 0));
    EXPECT_EQ(platVmAlloc(0), nullptr);
    EXPECT_EQ(platVmReserve(0), nullptr);
}

// A region given back through platVmFree is taken again by the next
// allocation of its size, cleared unless the caller says it writes first;
// a trim returns the kept regions to the system.
TEST(PlatVm, FreedRegionsAreTakenAgainCleared) {
    const size_t page = platPageSize();
    const size_t size = 5 * page + 3;  // an odd size: kept by its whole pages
    platVmTrim();
    bool cleared = false;
    auto* a = static_cast<unsigned char*>(platVmAlloc(size, &cleared));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(cleared);  // fresh pages
    std::memset(a, 0xA5, size);
    ASSERT_TRUE(platVmFree(a, size));

    // The same pages, cleared for a caller that reads before it writes.
    auto* b = static_cast<unsigned char*>(platVmAlloc(size));
    ASSERT_EQ(b, a);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(b[i], 0) << i;
    std::memset(b, 0x5A, size);
    ASSERT_TRUE(platVmFree(b, size));

    // Taken as they are for a caller that writes first.
    auto* c = static_cast<unsigned char*>(platVmAlloc(size, &cleared));
    ASSERT_EQ(c, a);
    EXPECT_FALSE(cleared);
    EXPECT_EQ(c[0], 0x5A);
    ASSERT_TRUE(platVmFree(c, size));

    // A larger size never takes them; after a trim the next one is fresh.
    auto* d = static_cast<unsigned char*>(platVmAlloc(8 * page, &cleared));
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d, a);
    EXPECT_TRUE(cleared);
    ASSERT_TRUE(platVmFree(d, 8 * page));
    platVmTrim();
    auto* e = static_cast<unsigned char*>(platVmAlloc(size, &cleared));
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(cleared);
    for (size_t i = 0; i < size; i += 997) EXPECT_EQ(e[i], 0);
    EXPECT_TRUE(platVmFree(e, size));
    EXPECT_TRUE(platVmFree(nullptr, 0));

    // Regions above the kept size go back to the system at once.
    const size_t big = (size_t{16} << 20) + page;
    auto* f = static_cast<unsigned char*>(platVmAlloc(big));
    ASSERT_NE(f, nullptr);
    f[big - 1] = 1;
    ASSERT_TRUE(platVmFree(f, big));
    auto* g2 = static_cast<unsigned char*>(platVmAlloc(big, &cleared));
    ASSERT_NE(g2, nullptr);
    EXPECT_TRUE(cleared);
    EXPECT_EQ(g2[big - 1], 0);
    EXPECT_TRUE(platVmFree(g2, big));
    platVmTrim();
}

// A smaller request takes the head of the smallest larger kept region and
// leaves the rest kept; pieces taken again are not fresh: what was written
// stays for a caller that writes first, and reads as zero for the others.
// Pieces given back join again, in any order, so the next request of the
// whole size takes the whole region again rather than fresh pages.
TEST(PlatVm, SmallerRequestsTakePiecesOfAKeptRegionThatJoinAgain) {
    const size_t page = platPageSize();
    platVmTrim();
    const size_t whole = 12 * page;
    auto* a = static_cast<unsigned char*>(platVmAlloc(whole));
    auto* larger = static_cast<unsigned char*>(platVmAlloc(2 * whole));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(larger, nullptr);
    for (size_t i = 0; i < whole; ++i) a[i] = static_cast<unsigned char>(i / page + 1);
    ASSERT_TRUE(platVmFree(larger, 2 * whole));
    ASSERT_TRUE(platVmFree(a, whole));

    // Pieces in the order asked for: each the head of what is left of the
    // smaller region.
    struct Piece {
        size_t pages;
        bool cleared_asked;
    };
    const Piece pieces[] = {{3, false}, {1, true}, {5, false}, {3, true}};
    unsigned char* at[4] = {};
    size_t off = 0;
    for (size_t k = 0; k < 4; ++k) {
        bool cleared = true;
        const size_t size = pieces[k].pages * page;
        at[k] = static_cast<unsigned char*>(pieces[k].cleared_asked ? platVmAlloc(size) : platVmAlloc(size, &cleared));
        ASSERT_EQ(at[k], a + off) << k;
        if (pieces[k].cleared_asked) {
            for (size_t i = 0; i < size; i += 512) ASSERT_EQ(at[k][i], 0) << k;
        } else {
            EXPECT_FALSE(cleared) << k;
            EXPECT_EQ(at[k][0], static_cast<unsigned char>(off / page + 1)) << k;
            EXPECT_EQ(at[k][size - 1], static_cast<unsigned char>((off + size - 1) / page + 1)) << k;
        }
        off += size;
    }
    // Nothing is left of it: the next piece comes from the larger region.
    bool cleared = true;
    auto* next = static_cast<unsigned char*>(platVmAlloc(page, &cleared));
    EXPECT_EQ(next, larger);
    EXPECT_FALSE(cleared);

    // Given back out of order, the pieces join into the whole region again;
    // so does the larger one once its piece is back.
    for (size_t k : {2u, 0u, 3u, 1u}) ASSERT_TRUE(platVmFree(at[k], pieces[k].pages * page));
    auto* again = static_cast<unsigned char*>(platVmAlloc(whole, &cleared));
    EXPECT_EQ(again, a);
    EXPECT_FALSE(cleared);
    EXPECT_EQ(again[0], 1);  // the first piece was taken for a caller that writes first
    ASSERT_TRUE(platVmFree(next, page));
    auto* larger_again = static_cast<unsigned char*>(platVmAlloc(2 * whole, &cleared));
    EXPECT_EQ(larger_again, larger);
    EXPECT_FALSE(cleared);
    ASSERT_TRUE(platVmFree(again, whole));
    ASSERT_TRUE(platVmFree(larger_again, 2 * whole));
    platVmTrim();
}

// Regions of many sizes taken and given back in a long mixed sequence, so
// that kept regions are split, taken whole, split again, joined in every
// order and, past the kept bounds, handed back to the system; trims come
// in between. No two regions handed out overlap, each keeps what was
// written into it until it is given back, and a region asked for without
// `cleared` reads as zero.
TEST(PlatVm, MixedSequencesNeverHandOutOverlappingRegions) {
    const size_t page = platPageSize();
    platVmTrim();
    struct Live {
        unsigned char* p;
        size_t n;
        unsigned char fill;
    };
    std::vector<Live> live;
    std::mt19937 rng(20261217);
    size_t overlaps = 0, changed = 0, dirty = 0;
    for (int step = 0; step < 2400; ++step) {
        if (step % 800 == 799) platVmTrim();
        if (live.empty() || rng() % 2 == 0) {
            // Mostly a few pages; now and then a region near or past the
            // largest kept size, so that the bounds come into play.
            size_t pages = 1 + rng() % 24;
            if (rng() % 24 == 0) pages = 256 + rng() % 4096;
            const size_t n = pages * page - (rng() % 3 == 0 ? rng() % page : 0);
            const bool askCleared = rng() % 2 == 0;
            bool cleared = false;
            auto* p = static_cast<unsigned char*>(askCleared ? platVmAlloc(n) : platVmAlloc(n, &cleared));
            ASSERT_NE(p, nullptr);
            for (const Live& l : live) overlaps += p < l.p + l.n && l.p < p + n;
            if (askCleared) dirty += p[0] != 0 || p[n / 2] != 0 || p[n - 1] != 0;
            const auto fill = static_cast<unsigned char>(rng() | 1);
            std::memset(p, fill, n);
            live.push_back({p, n, fill});
        } else {
            const size_t i = rng() % live.size();
            const Live l = live[i];
            changed += l.p[0] != l.fill || l.p[l.n / 2] != l.fill || l.p[l.n - 1] != l.fill;
            ASSERT_TRUE(platVmFree(l.p, l.n));
            live[i] = live.back();
            live.pop_back();
        }
    }
    for (const Live& l : live) {
        changed += l.p[0] != l.fill || l.p[l.n - 1] != l.fill;
        ASSERT_TRUE(platVmFree(l.p, l.n));
    }
    EXPECT_EQ(overlaps, 0u);
    EXPECT_EQ(changed, 0u);
    EXPECT_EQ(dirty, 0u);
    platVmTrim();
}

// Discarded pages stay usable and read as zero; a page only partly inside the
// span keeps its bytes.
TEST(PlatVm, DiscardedPagesReadAsZeroAndPartPagesAreKept) {
    const size_t page = platPageSize();
    auto* p = static_cast<unsigned char*>(platVmAlloc(4 * page));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5A, 4 * page);
    EXPECT_TRUE(platVmDiscard(p + page - 1, 2 * page + 2));
    EXPECT_EQ(p[page - 1], 0x5A);
    EXPECT_EQ(p[page], 0);
    EXPECT_EQ(p[3 * page - 1], 0);
    EXPECT_EQ(p[3 * page], 0x5A);
    p[page] = 7;  // still writable
    EXPECT_EQ(p[page], 7);
    EXPECT_TRUE(platVmDiscard(p + 10, 20));  // no whole page: nothing to do
    EXPECT_EQ(p[10], 0x5A);
    EXPECT_FALSE(platVmDiscard(nullptr, page));
    EXPECT_TRUE(platVmRelease(p, 4 * page));
}

TEST(PlatVm, ReserveThenCommitParts) {
    const size_t page = platPageSize();
    auto* base = static_cast<unsigned char*>(platVmReserve(4 * page));
    ASSERT_NE(base, nullptr);
    // An unaligned span commits every page it touches.
    ASSERT_TRUE(platVmCommit(base + page + 10, page));
    base[page] = 1;
    base[3 * page - 1] = 2;
    // Decommitted pages read as zero when committed again.
    ASSERT_TRUE(platVmDecommit(base + page, 2 * page));
    ASSERT_TRUE(platVmCommit(base + page, 2 * page));
    EXPECT_EQ(base[page], 0);
    EXPECT_EQ(base[3 * page - 1], 0);
    EXPECT_FALSE(platVmCommit(nullptr, page));
    EXPECT_TRUE(platVmRelease(base, 4 * page));
}

TEST(PlatVm, ReservedPagesAreNotAccessible) {
    auto r = qwrtest::RunInChild([] {
        auto* p = static_cast<volatile unsigned char*>(platVmReserve(platPageSize()));
        if (p == nullptr) _exit(3);
        p[0] = 1;
        _exit(0);
    });
    EXPECT_FALSE(r.exited && (r.status == 0 || r.status == 3));
}

// ---------------------------------------------------------------------------
// Time and memory counters

TEST(PlatTime, SleepLastsAtLeastItsTime) {
    EXPECT_EQ(platPerfFrequency(), 1000000000LL);
    const int64_t before = platPerfCounter();
    platSleepMs(20);
    const int64_t after = platPerfCounter();
    EXPECT_GE(after - before, 20 * platPerfFrequency() / 1000);
    platSleepMs(0);
    EXPECT_GE(platPerfCounter(), after);
}

TEST(PlatMemCounters, ReportTheProcess) {
    platMemCounters before;
    ASSERT_TRUE(platGetMemCounters(&before));
    EXPECT_GT(before.residentBytes, 0);
    EXPECT_GE(before.virtualBytes, before.residentBytes);
    EXPECT_GT(before.dataBytes, 0);
    EXPECT_EQ(before.virtualBytes % static_cast<int64_t>(platPageSize()), 0);

    // Private writable memory counts as committed data.
    const size_t size = 64u << 20;
    void* p = platVmAlloc(size);
    ASSERT_NE(p, nullptr);
    platMemCounters after;
    ASSERT_TRUE(platGetMemCounters(&after));
    EXPECT_GE(after.dataBytes - before.dataBytes, static_cast<int64_t>(size));
    EXPECT_TRUE(platVmRelease(p, size));
    EXPECT_FALSE(platGetMemCounters(nullptr));
}

// ---------------------------------------------------------------------------
// Byte-range locks

// A child process that takes an exclusive lock on a range of a file and
// holds it until Release().
class ChildLockHolder {
public:
    ChildLockHolder(const std::string& path, int64_t start, int64_t length) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            int fd = open(path.c_str(), O_RDWR);
            char ok = (fd >= 0 && platTryLockRange(fd, start, length) == 0) ? '1' : '0';
            if (write(ready[1], &ok, 1) != 1) _exit(2);
            char c;
            while (read(release[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        releaseFd_ = release[1];
        char ok = '0';
        if (pid_ > 0 && read(ready[0], &ok, 1) == 1) held_ = ok == '1';
        close(ready[0]);
    }
    ~ChildLockHolder() { Release(); }
    bool held() const { return held_; }
    // Lets the child go and waits for it to end.
    void Release() {
        if (releaseFd_ >= 0) close(releaseFd_);
        releaseFd_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int releaseFd_ = -1;
    bool held_ = false;
};

bool Busy(int err) { return err == EAGAIN || err == EACCES; }

// Whether a fresh process can take the range right now.
bool FreeForAnotherProcess(const std::string& path, int64_t start, int64_t length) {
    auto r = qwrtest::RunInChild([&] {
        int fd = open(path.c_str(), O_RDWR);
        if (fd < 0) _exit(3);
        if (platTryLockRange(fd, start, length) == 0) _exit(0);
        _exit(Busy(errno) ? 1 : 4);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "child status " << r.status;
    return r.exited && r.status == 0;
}

class PlatLock : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("wave.qwax.lock");
        qwrtest::WriteFile(path_, "");
        fd_ = open(path_.c_str(), O_RDWR);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
    }
    qwrtest::TempDir dir_;
    std::string path_;
    int fd_ = -1;
};

TEST_F(PlatLock, ByteZeroHeldByAnotherProcessIsBusyUntilReleased) {
    ChildLockHolder holder(path_, 0, 1);
    ASSERT_TRUE(holder.held());
    errno = 0;
    EXPECT_EQ(platTryLockRange(fd_, 0, 1), -1);
    EXPECT_TRUE(Busy(errno)) << std::strerror(errno);
    EXPECT_EQ(platTryLockRange(fd_, 1, 1), 0) << "the next byte is free";
    holder.Release();
    EXPECT_EQ(platTryLockRange(fd_, 0, 1), 0);
    EXPECT_EQ(platUnlockRange(fd_, 0, 2), 0);
}

TEST_F(PlatLock, ClosingAnotherDescriptorOfTheFileKeepsTheLock) {
    ASSERT_EQ(platTryLockRange(fd_, 0, 1), 0);
    // A second open of the same file, closed again: with per-process locks
    // this close would drop the lock.
    int other = open(path_.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    close(other);
    EXPECT_FALSE(FreeForAnotherProcess(path_, 0, 1));
    ASSERT_EQ(platUnlockRange(fd_, 0, 1), 0);
    EXPECT_TRUE(FreeForAnotherProcess(path_, 0, 1));
}

TEST_F(PlatLock, LockBelongsToTheOpenFileDescription) {
    ASSERT_EQ(platTryLockRange(fd_, 0, 1), 0);
    // A separate open of the file is another owner, even in this process.
    int second = open(path_.c_str(), O_RDWR);
    ASSERT_GE(second, 0);
    errno = 0;
    EXPECT_EQ(platTryLockRange(second, 0, 1), -1);
    EXPECT_TRUE(Busy(errno));
    // A duplicate shares the description and so the lock.
    int dupFd = dup(fd_);
    ASSERT_GE(dupFd, 0);
    EXPECT_EQ(platTryLockRange(dupFd, 0, 1), 0);
    close(dupFd);
    EXPECT_FALSE(FreeForAnotherProcess(path_, 0, 1)) << "closing a duplicate keeps the lock";
    // Closing the last descriptor of the description lets it go.
    close(fd_);
    fd_ = -1;
    EXPECT_EQ(platTryLockRange(second, 0, 1), 0);
    close(second);
}

TEST_F(PlatLock, RangesConflictOnlyWhereTheyOverlap) {
    ChildLockHolder holder(path_, 10, 10);  // bytes 10..19
    ASSERT_TRUE(holder.held());
    struct Row {
        int64_t start, length;
        bool free;
    };
    const std::vector<Row> rows = {
        {0, 10, true}, {20, 5, true}, {9, 2, false}, {19, 1, false}, {15, 1, false}, {0, 0, false},
        {100, 0, true},  // to the end of the file and beyond, from 100 on
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.start << "+" << r.length);
        EXPECT_EQ(platTryLockRange(fd_, r.start, r.length) == 0, r.free);
        if (r.free) {
            EXPECT_EQ(platUnlockRange(fd_, r.start, r.length), 0);
        }
    }
}

TEST_F(PlatLock, WaitingLockIsGrantedWhenTheHolderLetsGo) {
    ChildLockHolder holder(path_, 0, 1);
    ASSERT_TRUE(holder.held());
    std::atomic<bool> released{false};
    std::thread letGo([&] {
        platSleepMs(50);
        released = true;
        holder.Release();
    });
    EXPECT_EQ(platLockRange(fd_, 0, 1, true), 0);
    EXPECT_TRUE(released.load()) << "the waiting lock returned while the child still held the byte";
    letGo.join();
    EXPECT_EQ(platUnlockRange(fd_, 0, 1), 0);
}

TEST_F(PlatLock, BadArgumentsFail) {
    errno = 0;
    EXPECT_EQ(platTryLockRange(-1, 0, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(platTryLockRange(fd_, -1, 1), -1);
    EXPECT_EQ(platTryLockRange(fd_, 0, -1), -1);
    // An exclusive lock needs a descriptor open for writing.
    int ro = open(path_.c_str(), O_RDONLY);
    ASSERT_GE(ro, 0);
    errno = 0;
    EXPECT_EQ(platTryLockRange(ro, 0, 1), -1);
    EXPECT_EQ(errno, EBADF);
    close(ro);
    // Unlocking a range that is not held is no error.
    EXPECT_EQ(platUnlockRange(fd_, 5, 5), 0);
}

}  // namespace
