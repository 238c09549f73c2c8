// The descriptor cache.
#include "file/LRUFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <new>

#include "file/vfd.h"
#include "sys/env.h"
#include "sys/messages.h"
#include "sys/openfile.h"

namespace {

// Constant initialization makes the lock usable even from constructors of static objects
// elsewhere, whatever order they run in.
constinit platCriticalSection gCreateLock;
LRUFile* gInstance = nullptr;

// A decimal setting as the C runtime's atoi reads it: blanks, a sign, the
// digits; no digits read as 0. Values beyond the int range are clamped.
int parseDecimal(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*text))) {
        v = v * 10 + (*text++ - '0');
        // Holding v at one above INT_MAX keeps long digit strings from overflowing, yet still lets
        // -2147483648 come out exactly. "99999999999" ends as 2147483647.
        if (v > INT_MAX) v = int64_t{INT_MAX} + 1;
    }
    if (negative) v = -v;
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    return static_cast<int>(v);
}

// The fallback applies only when the variable is not set. A value without digits, such as "abc",
// reads as 0.
int readSetting(const char* name, int fallback) {
    const char* value = sysGetEnv(name);
    return value ? parseDecimal(value) : fallback;
}

// Every file goes through the library's open: regular files only, below
// the data root when one is set.
int openPath(const char* path, int flags, int mode) { return sysOpenFile(path, flags, mode); }

}  // namespace

// The one shared cache is made on first use. A failed allocation leaves gInstance null, so the
// next call tries again.
LRUFile* LRUFile::OpenPLRUObj() {
    platCriticalSectionGuard guard(gCreateLock);
    if (gInstance == nullptr) {
        gInstance = new (std::nothrow) LRUFile;
        if (gInstance == nullptr) sysWarn("LRUFile::OpenPLRUObj, memory is exhausted\n");
    }
    return gInstance;
}

LRUFile::LRUFile() {
    capacity = readSetting("LRU_MAX_CAPACITY", 500);
    maxDirectFiles = readSetting("MAX_FILE_WITHOUT_LRU", 200);
}

int LRUFile::Open(const char* path, int flags, int mode) {
    platCriticalSectionGuard guard(lock);
    // openCount covers direct and cached files together. With the default of 200, the first 200
    // files open at once get plain descriptors and the next goes through the cache, until closes
    // bring the count down again.
    if (openCount < maxDirectFiles) {
        const int fd = openPath(path, flags, mode);
        if (fd >= 0) {
            ++openCount;
            directFds.insert(fd);
        }
        return fd;
    }
    int index;
    if (OpenFileWithLRU(path, flags, mode, &index) != 0) return -1;
    const int fd = vfdRegister(index, this);
    // Without a virtual descriptor nobody could reach the entry, so it is taken off the idle list
    // and closed. It stays in entries, marked closed, because the positions of other entries serve
    // as their handles.
    if (fd < 0) {
        LRUFileEntry& e = entries[index];
        if (auto it = lruIndex.find(index); it != lruIndex.end()) {
            lruList.erase(it->second);
            lruIndex.erase(it);
        }
        if (e.isOpen) ::close(e.sysFd);
        e.isOpen = 0;
        e.sysFd = -1;
        e.closed = 1;
        return -1;
    }
    ++openCount;
    return fd;
}

int LRUFile::OpenFileWithLRU(const char* path, int flags, int mode, int* index) {
    // Open already holds this lock when it calls here, so the lock must admit the same thread
    // again.
    platCriticalSectionGuard guard(lock);
    const int fd = openPath(path, flags, mode);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    LRUFileEntry e;
    e.path = path;
    e.sysFd = fd;
    e.openFlags = flags;
    e.mode = mode;
    e.isOpen = 1;
    // Device and inode identify the file itself, so Reopen can tell when the path has come to name
    // another one.
    e.dev = st.st_dev;
    e.ino = st.st_ino;
    entries.push_back(std::move(e));
    const int i = static_cast<int>(entries.size() - 1);
    // A new entry starts out idle. This may evict the least recently used file, or, with capacity
    // 0, close the new descriptor straight away.
    ReleaseToLRU(i);
    *index = i;
    return 0;
}

void LRUFile::Evict(LRUFileEntry& e) {
    // The kernel's file position is lost with the descriptor, so it is saved for Reopen. The
    // caller keeps lruList and lruIndex in step; this method touches neither.
    const off_t pos = ::lseek(e.sysFd, 0, SEEK_CUR);
    if (pos >= 0) e.savedPosition = pos;
    e.isOpen = 0;
    ::close(e.sysFd);
    e.sysFd = -1;
}

int LRUFile::Reopen(LRUFileEntry& e, const char* seekFailText) {
    // The creating and truncating flags of the first open are not repeated:
    // an output file evicted while it is written keeps what it holds.
    const int fd = openPath(e.path.c_str(), e.openFlags & ~(O_CREAT | O_TRUNC | O_EXCL), e.mode);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != e.dev || st.st_ino != e.ino) {
        // The path names another file now: the entry's file is gone.
        ::close(fd);
        return -1;
    }
    if (::lseek(fd, static_cast<off_t>(e.savedPosition), SEEK_SET) < 0) {
        const int err = errno;
        sysWarn(seekFailText, err);
        ::close(fd);
        return -1;
    }
    // The entry is now open but neither listed, pinned nor counted as in use. The caller must
    // count a use or pin it while still holding the lock.
    e.sysFd = fd;
    e.isOpen = 1;
    return fd;
}

// Ends one use, and puts the entry on the idle list when it was the last. With useCount 2, the
// first call leaves 1 and returns, and the second reaches 0 and lists the entry. Pinned entries
// carry no use count and return at once.
int LRUFile::ReleaseToLRU(int index) {
    platCriticalSectionGuard guard(lock);
    if (pinned.count(index)) return 0;
    LRUFileEntry& e = entries[index];
    if (e.useCount > 0 && --e.useCount > 0) return 0;
    if (!e.isOpen || lruIndex.count(index)) return 0;
    if (e.closed) {
        // Closed while it was in use: the use that ends now closes it.
        ::close(e.sysFd);
        e.sysFd = -1;
        e.isOpen = 0;
        return 0;
    }
    // A negative capacity sets no limit on idle descriptors.
    if (capacity < 0 || lruList.size() < static_cast<size_t>(capacity)) {
        lruList.push_front(index);
    } else if (capacity == 0) {
        // No idle descriptor is kept: the entry itself is closed.
        Evict(e);
        return 0;
    } else {
        // The back of the list is the entry idle longest. Its node is reused for the new one: with
        // capacity 2 and list 5, 3, releasing 7 evicts 3 and leaves 7, 5.
        const int victim = lruList.back();
        auto node = lruIndex[victim];
        lruIndex.erase(victim);
        Evict(entries[victim]);
        *node = index;
        lruList.splice(lruList.begin(), lruList, node);
    }
    lruIndex[index] = lruList.begin();
    return 0;
}

// Gives the descriptor for one I/O call, reopening the file if it was evicted. Each success must
// be matched by one ReleaseToLRU.
int LRUFile::HdGetSysFdFromLRU(int index, int* fd) {
    platCriticalSectionGuard guard(lock);
    LRUFileEntry& e = entries[index];
    // An entry in use is open and off the idle list, so a further user shares its descriptor, and
    // with it the file position.
    if (e.useCount > 0) {
        ++e.useCount;
        *fd = e.sysFd;
        return 0;
    }
    if (e.isOpen) {
        if (auto it = pinned.find(index); it != pinned.end()) {
            if (it->second != e.sysFd) {
                sysWarn("LRUFile::HdGetSysFdFromLRU, invalid file descriptor\n");
                return -1;
            }
            *fd = e.sysFd;
            return 0;
        }
        auto it = lruIndex.find(index);
        if (it == lruIndex.end()) {
            sysWarn("LRUFile::HdGetSysFdFromLRU, invalid handle\n");
            return -1;
        }
        // Off the list, the entry cannot be chosen as a victim while the I/O runs.
        lruList.erase(it->second);
        lruIndex.erase(it);
        ++e.useCount;
        *fd = e.sysFd;
        return 0;
    }
    const int nfd = Reopen(e, "LRUFile::HdGetSysFdFromLRU failed to seek, errno = %d");
    if (nfd < 0) return -1;
    ++e.useCount;
    *fd = nfd;
    return 0;
}

// The system call runs without the lock, so slow I/O on one file does not hold up the others. The
// use count taken here keeps the descriptor open until ReleaseToLRU.
int64_t LRUFile::ExecuteIOMethod(int index, void* buf, unsigned count, int64_t offset, int whence, int method) {
    int fd;
    if (HdGetSysFdFromLRU(index, &fd) != 0) {
        sysWarn("LRUFile::ExecuteIOMethod failed to get fd in LRU cache\n");
        return -1;
    }
    int64_t r = -1;
    const char* failText = nullptr;
    switch (method) {
        case 0:
            do {
                r = ::read(fd, buf, count);
            } while (r < 0 && errno == EINTR);
            failText = "LRUFile::ExecuteIOMethod failed to read, errno = %d";
            break;
        case 1:
            do {
                r = ::write(fd, buf, count);
            } while (r < 0 && errno == EINTR);
            failText = "LRUFile::ExecuteIOMethod failed to write, errno = %d";
            break;
        case 2:
            r = ::lseek(fd, static_cast<off_t>(offset), whence);
            failText = "LRUFile::ExecuteIOMethod failed to seek, errno = %d";
            break;
        default:
            break;
    }
    if (r == -1 && failText != nullptr) {
        // errno is copied before later calls, such as a close during ReleaseToLRU, can change it.
        const int err = errno;
        sysWarn(failText, err);
    }
    ReleaseToLRU(index);
    return r;
}

bool LRUFile::ValidHandle(int handle) const {
    return handle >= 0 && static_cast<size_t>(handle) < entries.size() && !entries[handle].closed;
}

bool LRUFile::CheckIOCall(int handle, bool bufferMissing, const char* nullBufferText, const char* badHandleText) {
    if (bufferMissing) {
        sysWarn("%s", nullBufferText);
        QWR_CHECK(false);
        return false;
    }
    platCriticalSectionGuard guard(lock);
    if (!ValidHandle(handle)) {
        sysWarn("%s", badHandleText);
        QWR_CHECK(false);
        return false;
    }
    return true;
}

int64_t LRUFile::Read(int handle, char* buffer, unsigned count) {
    if (!CheckIOCall(handle, buffer == nullptr, "LRUFile::Read Null input buffer. \n", "LRUFile::Read Invalid handle\n"))
        return -1;
    return ExecuteIOMethod(handle, buffer, count, 0, 0, 0);
}

int64_t LRUFile::Write(int handle, const char* buffer, unsigned count) {
    if (!CheckIOCall(handle, buffer == nullptr, "LRUFile::Write, null input buffer. \n",
                     "LRUFile::Write, invalid handle\n"))
        return -1;
    return ExecuteIOMethod(handle, const_cast<char*>(buffer), count, 0, 0, 1);
}

// A relative seek still works after an eviction, because Reopen restores the position first: saved
// at 100, offset -20 with whence 1 gives 80.
int64_t LRUFile::Seek(int handle, int64_t offset, int whence) {
    if (!CheckIOCall(handle, false, "", "LRUFile::Seek, invalid handle\n")) return -1;
    return ExecuteIOMethod(handle, nullptr, 0, offset, whence, 2);
}

// A pinned or idle descriptor is closed here, and an evicted entry has none to close. If I/O is
// still running, the entry is in neither table, and the last ReleaseToLRU closes it.
int LRUFile::Close(int handle) {
    platCriticalSectionGuard guard(lock);
    if (!ValidHandle(handle)) return -1;
    LRUFileEntry& e = entries[handle];
    int rc = 0;
    if (auto it = pinned.find(handle); it != pinned.end()) {
        pinned.erase(it);
        rc = ::close(e.sysFd);
        e.sysFd = -1;
        e.isOpen = 0;
    } else if (auto node = lruIndex.find(handle); node != lruIndex.end()) {
        lruList.erase(node->second);
        lruIndex.erase(node);
        rc = ::close(e.sysFd);
        e.sysFd = -1;
        e.isOpen = 0;
    }
    // ValidHandle refuses the handle from now on, so a second Close returns -1 and openCount drops
    // only once per file.
    e.closed = 1;
    --openCount;
    return rc == -1 ? -1 : 0;
}

// Gives out the real descriptor and pins the entry until Close. The caller may keep the number, so
// the entry leaves the idle list, can no longer be evicted and does not count towards capacity.
// Repeated calls return the same descriptor.
int LRUFile::VirtualFdDecoder(int handle, int value, int* out) {
    if (out != nullptr) *out = value;
    platCriticalSectionGuard guard(lock);
    if (!ValidHandle(handle)) {
        sysWarn("LRUFile::VirtualFdDecoder, invalid handle index\n");
        return -1;
    }
    LRUFileEntry& e = entries[handle];
    if (e.isOpen) {
        if (auto it = pinned.find(handle); it != pinned.end()) return it->second;
        auto node = lruIndex.find(handle);
        if (node == lruIndex.end()) {
            sysWarn("LRUFile::VirtualFdDecoder, invalid handle index\n");
            return -1;
        }
        lruList.erase(node->second);
        lruIndex.erase(node);
        pinned[handle] = e.sysFd;
        return e.sysFd;
    }
    const int fd = Reopen(e, "LRUFile::VirtualFdDecoder failed to seek, errno = %d");
    if (fd < 0) return -1;
    pinned[handle] = fd;
    return fd;
}

int LRUFile::CloseSysFd(int fd) {
    platCriticalSectionGuard guard(lock);
    // The lock is held from the close to the erase, so Open cannot receive the same number again
    // and record it in between.
    const int rc = ::close(fd);
    // Only a descriptor this cache opened counts; after close(2) the
    // descriptor is released whatever it reported.
    if (directFds.erase(fd)) --openCount;
    return rc;
}

void LRUFile::AddRef() {
    platCriticalSectionGuard guard(lock);
    ++refCount;
}

void LRUFile::Release() {
    bool last;
    {
        // The guard ends before the delete, because the lock is a member and must not be destroyed
        // while held.
        platCriticalSectionGuard guard(lock);
        last = --refCount <= 0;
    }
    if (last) delete this;
}

int LRUFile::OpenCount() {
    platCriticalSectionGuard guard(lock);
    return openCount;
}

// Counts idle descriptors only; entries that are in use, pinned or evicted are not on the list.
size_t LRUFile::ListedCount() {
    platCriticalSectionGuard guard(lock);
    return lruList.size();
}
