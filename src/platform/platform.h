// The platform layer: the few operating-system services the library uses
// beyond the C runtime, in one place. Everything here is a thin wrapper over
// Linux calls; nothing prints, and failures come back as return values with
// errno left as the system set it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------
// Critical sections
//
// A recursive mutex (the thread that holds it may enter again). It is
// constant-initialised, so a process-wide static of this type is ready
// before any code runs and needs no "created" flag; declare such statics
// `constinit`. Its destructor is trivial: a static one is never torn down
// while another thread might still use it.
class platCriticalSection {
public:
    constexpr platCriticalSection() noexcept = default;
    platCriticalSection(const platCriticalSection&) = delete;
    platCriticalSection& operator=(const platCriticalSection&) = delete;

    void Enter() noexcept;
    void Leave() noexcept;
    bool TryEnter() noexcept;  // true when the section was entered

private:
    pthread_mutex_t mutex_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

// Holds a critical section for the lifetime of the guard.
class platCriticalSectionGuard {
public:
    explicit platCriticalSectionGuard(platCriticalSection& cs) noexcept : cs_(cs) { cs_.Enter(); }
    ~platCriticalSectionGuard() { cs_.Leave(); }
    platCriticalSectionGuard(const platCriticalSectionGuard&) = delete;
    platCriticalSectionGuard& operator=(const platCriticalSectionGuard&) = delete;

private:
    platCriticalSection& cs_;
};

// ---------------------------------------------------------------------------
// File attributes (symbolic links are followed)

struct platFileInfo {
    bool exists = false;
    bool isDirectory = false;
    bool isRegular = false;
    int64_t size = -1;  // bytes; -1 when the path does not exist
};

// Fills info for the path; false (info says "does not exist") when the path
// is null or names nothing.
bool platGetFileInfo(const char* path, platFileInfo* info);
bool platFileExists(const char* path);
bool platIsDirectory(const char* path);
bool platIsRegularFile(const char* path);
// Whether this process may read or write the path (access(2) with the real
// user; false for a null or missing path).
bool platIsReadable(const char* path);
bool platIsWritable(const char* path);
// Size in bytes of whatever the path names, or -1 when it does not exist.
int64_t platFileSize(const char* path);

// ---------------------------------------------------------------------------
// Opening files
//
// The one way the library opens a file it reads (or a lock file it locks).
// The open never waits: it is made with O_NONBLOCK (cleared again once the
// descriptor is known to be a regular file), O_CLOEXEC and O_NOCTTY. The open
// descriptor is checked with fstat, and anything but a regular file (a FIFO,
// a device, a socket, a directory) is closed again at once and refused.
//
// With a base directory descriptor (base >= 0) the path is relative to that
// directory and is resolved strictly below it: a ".." above it, an absolute
// path, or a symbolic link (at any component) that leads out of it makes the
// open fail (where the kernel cannot resolve below a directory, every
// symbolic link is refused). base < 0 opens the path as open(2) does.
//
// Returns the descriptor, or -1 with errno set (EISDIR for a directory,
// EINVAL for any other file that is not a regular file, EXDEV or ELOOP for
// one that lies outside the base).
int platOpenRegular(int base, const char* path, int flags, int mode);
// Opens a directory below base (resolved as platOpenRegular does) for use as
// a base of further opens; base < 0 opens the path as given. The
// descriptor, or -1 with errno set.
int platOpenDirBelow(int base, const char* path);
// Removes the entry name (no '/') of the directory descriptor dir; 0 or -1.
int platUnlinkAt(int dir, const char* name);
// How many times platOpenRegular opened a file in this process (refused
// files included); for tests that count opens.
int64_t platOpenCount();
// For tests that count what is done to one path: when set, fn is called with
// the path of every open platOpenRegular attempts (open true) and of every
// look-up of a path's attributes (platGetFileInfo and the calls above built
// on it, platIsReadable; open false), before it is made. Null removes it.
using platPathObserver = void (*)(const char* path, bool open);
void platSetPathObserver(platPathObserver fn);

// ---------------------------------------------------------------------------
// Directory search: every entry of a folder, "." and ".." included, in the
// order the file system gives them.

struct platDir;
// Starts a listing; null (errno set) when the folder cannot be listed.
platDir* platDirOpen(const char* path);
// The next entry's name, valid until the next call on the same listing or
// its close; null at the end.
const char* platDirNext(platDir* dir);
// Ends the listing; 0, or -1 when the system reports an error.
int platDirClose(platDir* dir);

// ---------------------------------------------------------------------------
// Virtual memory: regions of whole pages taken straight from the system.

size_t platPageSize();
// Address space only (no access); null on failure.
void* platVmReserve(size_t size);
// Makes pages of a reserved region readable and writable; fresh pages read
// as zero. Address and size are rounded out to whole pages.
bool platVmCommit(void* addr, size_t size);
// Gives the pages back and makes them inaccessible again (still reserved).
bool platVmDecommit(void* addr, size_t size);
// Reserve and commit in one step: size bytes of read-write memory; null on
// failure. Pages given back through platVmFree are taken again when there
// are enough (no fresh pages, no page faults): a kept region of the same
// size, else the head of the smallest larger one, whose rest stays kept. Without
// `cleared` the memory reads as zero; with it, *cleared tells whether it
// does (a region taken again is not cleared then, for callers that write
// before they read).
void* platVmAlloc(size_t size, bool* cleared = nullptr);
// Gives back a region of platVmAlloc (size as given there): kept for a later
// platVmAlloc while the kept regions stay small (at most 16 MiB each, 128 MiB
// in all), else returned to the system.
bool platVmFree(void* addr, size_t size);
// Returns every kept region to the system.
void platVmTrim();
// Maps the pages of a committed region in one step, ready to be written, so
// that the first write to each page takes no fault of its own (one page fault
// costs tens of microseconds on some hosts). A hint: nothing happens where
// the system cannot do it.
void platVmPrefault(void* addr, size_t size);
// Gives the pages of a committed region back to the system and keeps them
// committed: they read as zero at their next use. Address and size are
// rounded in to whole pages (a page only partly inside is kept). False when
// the system refused.
bool platVmDiscard(void* addr, size_t size);
// Releases a whole region returned by platVmReserve or platVmAlloc (size as
// given there). A null address is allowed.
bool platVmRelease(void* addr, size_t size);

// ---------------------------------------------------------------------------
// Time

// Suspends the calling thread for at least ms milliseconds.
void platSleepMs(unsigned ms);
// The calling thread is the process's first (main) thread.
bool platIsMainThread();
// A monotonic high-resolution counter and its ticks per second.
int64_t platPerfCounter();
int64_t platPerfFrequency();

// ---------------------------------------------------------------------------
// Process memory counters (in bytes)

struct platMemCounters {
    int64_t virtualBytes = 0;   // whole address space in use
    int64_t residentBytes = 0;  // the working set: pages in memory
    int64_t sharedBytes = 0;    // resident pages backed by files
    int64_t dataBytes = 0;      // private data and stack: the committed private memory
};
bool platGetMemCounters(platMemCounters* out);

// ---------------------------------------------------------------------------
// Temporary files

// The system's temporary folder: TMPDIR when it names a folder, else /tmp;
// without a trailing '/'.
std::string platTempDir();
// The process's file-creation mask.
unsigned platUmask();
// Creates a new, uniquely named file "<dir>/<prefix>XXXXXX" (dir null or
// empty: platTempDir()) and opens it read-write (close-on-exec). The file's
// permissions are mode with the process's umask applied. Returns the
// descriptor and stores the name in *path, or -1 (errno set).
int platMakeTempFile(const char* dir, const char* prefix, std::string* path, unsigned mode = 0600);

// ---------------------------------------------------------------------------
// Byte-range locks
//
// Exclusive locks on a byte range of a file that belong to the open file
// description (Linux OFD locks), not to the process: closing some other
// descriptor of the same file never drops them, and two descriptions of one
// file opened separately exclude each other even in one process. The file
// must be open for writing. A length of 0 means "to the end of the file and
// beyond". All return 0, or -1 with errno set (EAGAIN or EACCES: the range
// is held elsewhere).
int platLockRange(int fd, int64_t start, int64_t length, bool wait);
int platTryLockRange(int fd, int64_t start, int64_t length);
int platUnlockRange(int fd, int64_t start, int64_t length);
