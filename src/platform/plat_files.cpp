// File attributes, directory listings, temporary files and byte-range locks.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------
// File attributes

namespace {

// Null means no observer. The pointer is stored with release and loaded with acquire, so whatever
// a thread wrote before installing an observer is visible to the thread that calls it.
std::atomic<platPathObserver> gPathObserver{nullptr};

// Loads the pointer once and calls that copy, so clearing the observer between the test and the
// call cannot lead to a null call.
void observe(const char* path, bool open) {
    if (const platPathObserver fn = gPathObserver.load(std::memory_order_acquire); fn != nullptr) fn(path, open);
}

}  // namespace

void platSetPathObserver(platPathObserver fn) { gPathObserver.store(fn, std::memory_order_release); }

// Follows symbolic links, so a link is described by its target. *info is overwritten on failure
// too, with the defaults of platFileInfo, and callers need not clear it first.
bool platGetFileInfo(const char* path, platFileInfo* info) {
    if (path != nullptr) observe(path, false);
    platFileInfo result;
    struct stat st;
    if (path != nullptr && *path != '\0' && stat(path, &st) == 0) {
        result.exists = true;
        result.isDirectory = S_ISDIR(st.st_mode);
        result.isRegular = S_ISREG(st.st_mode);
        result.size = static_cast<int64_t>(st.st_size);
    }
    if (info != nullptr) *info = result;
    return result.exists;
}

bool platFileExists(const char* path) { return platGetFileInfo(path, nullptr); }

bool platIsDirectory(const char* path) {
    platFileInfo info;
    return platGetFileInfo(path, &info) && info.isDirectory;
}

bool platIsRegularFile(const char* path) {
    platFileInfo info;
    return platGetFileInfo(path, &info) && info.isRegular;
}

// access() judges by the real user and group ids, not the effective ones that an open would use.
bool platIsReadable(const char* path) {
    if (path != nullptr) observe(path, false);
    return path != nullptr && *path != '\0' && access(path, R_OK) == 0;
}

bool platIsWritable(const char* path) {
    return path != nullptr && *path != '\0' && access(path, W_OK) == 0;
}

// -1 stands for a path that cannot be examined, which keeps it apart from an empty file's 0.
int64_t platFileSize(const char* path) {
    platFileInfo info;
    return platGetFileInfo(path, &info) ? info.size : -1;
}

// ---------------------------------------------------------------------------
// Opening files

namespace {

std::atomic<int64_t> gOpenCount{0};

int retryOpenAt(int dir, const char* path, int flags, int mode) {
    int fd;
    do {
        fd = ::openat(dir, path, flags, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Resolves path below base, component by component, without following any
// symbolic link and without "..": for kernels that cannot resolve below a
// directory themselves.
int openBelowByWalk(int base, const char* path, int flags, int mode) {
    if (*path == '/') {
        errno = EXDEV;
        return -1;
    }
    // Empty and "." components are dropped: "a//./b/c" gives a, b, c. The loop below then opens a,
    // opens b under it, closes a, and leaves c for the final open with the caller's flags.
    std::vector<std::string> parts;
    for (const char* p = path; *p != '\0';) {
        const char* slash = std::strchr(p, '/');
        const size_t n = slash ? static_cast<size_t>(slash - p) : std::strlen(p);
        std::string part(p, n);
        if (part == "..") {
            errno = EXDEV;
            return -1;
        }
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        p += n;
        if (*p == '/') ++p;
    }
    // A path such as "./" has no components left and names base itself.
    if (parts.empty()) parts.emplace_back(".");
    int dir = base;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        // O_PATH asks for no read permission on an intermediate directory. O_NOFOLLOW with
        // O_DIRECTORY makes a symbolic link fail here instead of leading the walk elsewhere.
        const int next = retryOpenAt(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        // errno is saved because the close may change it. Only directories opened by the walk are
        // closed; base stays the caller's.
        const int err = errno;
        if (dir != base) ::close(dir);
        if (next < 0) {
            errno = err;
            return -1;
        }
        dir = next;
    }
    const int fd = retryOpenAt(dir, parts.back().c_str(), flags | O_NOFOLLOW, mode);
    const int err = errno;
    if (dir != base) ::close(dir);
    errno = err;
    return fd;
}

int openBelow(int base, const char* path, int flags, int mode) {
    open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags);
    // openat2 rejects a nonzero mode with EINVAL when the flags create nothing, so the mode is
    // passed only for creating opens.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<uint64_t>(mode) : 0;
    // Unlike the walk, the kernel accepts symbolic links and ".." as long as resolution stays
    // below base.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        // EAGAIN is retried as well: the kernel returns it when a concurrent rename or mount keeps
        // it from proving that a ".." stayed below base.
        fd = ::syscall(SYS_openat2, base, path, &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    // ENOSYS means the kernel lacks openat2, and some system call filters answer EPERM instead.
    // Both go to the walk; other errors are final.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    return openBelowByWalk(base, path, flags, mode);
}

}  // namespace

// A negative base resolves path in the ordinary way, from the working directory and without
// confinement. The caller owns the returned descriptor.
int platOpenRegular(int base, const char* path, int flags, int mode) {
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return -1;
    }
    // Counts attempts, so opens that fail later are included, while null and empty paths are not.
    gOpenCount.fetch_add(1, std::memory_order_relaxed);
    observe(path, true);
    // Without O_NONBLOCK, opening a FIFO could wait for its other end before the type check is
    // reached. O_NOCTTY keeps a terminal from becoming the controlling one.
    const int how = flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    const int fd = base >= 0 ? openBelow(base, path, how, mode) : retryOpenAt(AT_FDCWD, path, how, mode);
    if (fd < 0) return -1;
    struct stat st;
    // The type is taken from the open descriptor, not the path, so replacing the file in between
    // cannot change the answer.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool directory = S_ISDIR(st.st_mode);
        ::close(fd);
        errno = directory ? EISDIR : EINVAL;
        return -1;
    }
    // Reads of a regular file never wait anyway; the flag is cleared so that
    // the descriptor behaves as one opened the ordinary way.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int platOpenDirBelow(int base, const char* path) {
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return -1;
    }
    // An O_PATH descriptor serves as a base for later opens but cannot be read or listed.
    const int how = O_PATH | O_DIRECTORY | O_CLOEXEC;
    return base >= 0 ? openBelow(base, path, how, 0) : retryOpenAt(AT_FDCWD, path, how, 0);
}

// The name must be a direct entry of dir, hence no slash. With flags 0 directories are not
// removed, and a symbolic link is removed itself, not its target.
int platUnlinkAt(int dir, const char* name) {
    if (dir < 0 || name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr) {
        errno = EINVAL;
        return -1;
    }
    return ::unlinkat(dir, name, 0);
}

int64_t platOpenCount() { return gOpenCount.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// Directory search

struct platDir {
    DIR* dir;
};

platDir* platDirOpen(const char* path) {
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return nullptr;
    }
    DIR* d = opendir(path);
    if (d == nullptr) return nullptr;
    platDir* dir = static_cast<platDir*>(std::malloc(sizeof(platDir)));
    if (dir == nullptr) {
        closedir(d);
        errno = ENOMEM;
        return nullptr;
    }
    dir->dir = d;
    return dir;
}

// Entries include "." and "..". The name belongs to the stream and lasts until the next call or
// the close; null means either the end or an error.
const char* platDirNext(platDir* dir) {
    if (dir == nullptr) return nullptr;
    dirent* e = readdir(dir->dir);
    return e != nullptr ? e->d_name : nullptr;
}

// The handle is freed even when closedir fails, so it must not be used again after -1.
int platDirClose(platDir* dir) {
    if (dir == nullptr) return -1;
    int rc = closedir(dir->dir);
    std::free(dir);
    return rc == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Temporary files

std::string platTempDir() {
    const char* env = std::getenv("TMPDIR");
    // TMPDIR counts only if it names an existing directory. Trailing slashes are then cut,
    // "/var/tmp//" becoming "/var/tmp", but "/" stays.
    std::string dir = (env != nullptr && *env != '\0' && platIsDirectory(env)) ? env : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

unsigned platUmask() {
    // The kernel reports the mask in /proc/self/status; reading it there
    // leaves the mask untouched for other threads.
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f) != nullptr) {
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        }
        std::fclose(f);
        if (found) return mask & 0777;
    }
    // Without a readable status entry, the mask can only be learned by setting it, so it is
    // changed and put back at once.
    mode_t old = umask(022);
    umask(old);
    return static_cast<unsigned>(old) & 0777;
}

int platMakeTempFile(const char* dir, const char* prefix, std::string* path, unsigned mode) {
    std::string name = (dir != nullptr && *dir != '\0') ? std::string(dir) : platTempDir();
    if (name.empty() || name.back() != '/') name += '/';
    name += prefix != nullptr ? prefix : "";
    name += "XXXXXX";
    // mkostemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // mkostemp creates the file as 0600 and fchmod ignores the umask, so the mask is applied by
    // hand: mode 0666 under umask 022 gives 0644.
    const mode_t want = static_cast<mode_t>(mode & ~platUmask() & 07777);
    if (want != (S_IRUSR | S_IWUSR) && fchmod(fd, want) != 0) {
        int err = errno;
        close(fd);
        unlink(buf.data());
        errno = err;
        return -1;
    }
    if (path != nullptr) path->assign(buf.data());
    return fd;
}

// ---------------------------------------------------------------------------
// Byte-range locks

namespace {

// Length 0 reaches to the end of the file, however far it grows. The lock belongs to the open file
// description: duplicated descriptors share it, while separate opens conflict even within one
// process.
int SetLock(int fd, short type, int64_t start, int64_t length, bool wait) {
    if (fd < 0 || start < 0 || length < 0) {
        errno = EINVAL;
        return -1;
    }
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;  // required for open-file-description locks
    int rc;
    do {
        rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : -1;
}

}  // namespace

// A write lock needs a descriptor open for writing. With wait set, signals do not end the wait,
// since SetLock retries on EINTR.
int platLockRange(int fd, int64_t start, int64_t length, bool wait) {
    return SetLock(fd, F_WRLCK, start, length, wait);
}

int platTryLockRange(int fd, int64_t start, int64_t length) {
    return SetLock(fd, F_WRLCK, start, length, false);
}

// The range need not match an earlier lock: after locking 100 bytes from 0, unlocking 20 from 40
// leaves 0-39 and 60-99 locked.
int platUnlockRange(int fd, int64_t start, int64_t length) {
    return SetLock(fd, F_UNLCK, start, length, false);
}
