// The descriptor layer over operating-system descriptors and containers.
#include "file/vfd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

#include "file/IJoinedFile.h"
#include "file/LRUFile.h"
#include "file/containers.h"
#include "file/identify.h"
#include "qwaxHeader.h"
#include "file/qwrDisk.h"
#include "platform/platform.h"
#include "sys/byteorder.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

struct VfdEntry {
    IJoinedFile* file;
    int handle;
};

// The table of virtual descriptors and the next serial number. The table
// lock is held only while the table itself is looked at or changed, never
// while a container is called.
constinit platCriticalSection gTableLock;
constinit int gNextSerial = 0;

std::map<int, VfdEntry>& vfdTable() {
    // Made on first use and kept for the life of the process: entries still
    // present at its end are dropped without calling their containers.
    static auto* table = new std::map<int, VfdEntry>;
    return *table;
}

bool lookup(int fd, VfdEntry* out) {
    platCriticalSectionGuard guard(gTableLock);
    auto& table = vfdTable();
    auto it = table.find(fd);
    if (it == table.end()) return false;
    *out = it->second;
    return true;
}

// The process-wide read lock of vfdRead and vfdPread.
constinit platCriticalSection gReadLock;

// A container reads at most this much in one call (its count is 32-bit).
constexpr size_t kMaxContainerIO = 0x7FFFF000;

unsigned containerCount(size_t count) {
    return static_cast<unsigned>(count < kMaxContainerIO ? count : kMaxContainerIO);
}

int64_t sysRead(int fd, void* buf, size_t count) {
    ssize_t r;
    do {
        r = ::read(fd, buf, count);
    } while (r < 0 && errno == EINTR);
    return r;
}

int64_t sysPread(int fd, void* buf, size_t count, int64_t offset) {
    ssize_t r;
    do {
        r = ::pread(fd, buf, count, static_cast<off_t>(offset));
    } while (r < 0 && errno == EINTR);
    return r;
}

int64_t sysWrite(int fd, const void* buf, size_t count) {
    ssize_t r;
    do {
        r = ::write(fd, buf, count);
    } while (r < 0 && errno == EINTR);
    return r;
}

// The waveform file an open RTD file stands for, resolved beside it; empty
// when the file is no RTD file or names nothing this build reads.
std::string rtdTarget(int fd, const char* path) {
    qwrFileIdent id;
    if (!qwrIdentifyFd(fd, &id) || id.kind != qwrFileKind::Rtd) return {};
    char* rep = qwrGetRepresentQWAXFromRTDFd(fd, path);
    const char* resolved = rep ? qwrDisk::ParseRelatedPathWithFullFileName(path, rep) : nullptr;
    std::string target = resolved != nullptr ? resolved : "";
    sysFree(rep);
    return target;
}

}  // namespace

int vfdOpen(const char* path, int flags, int mode, IJoinedFile* container, bool* viaRtd) {
    if (viaRtd != nullptr) *viaRtd = false;
    if (path == nullptr) return -1;
    if (container != nullptr) {
        // The path is the name of a contained file: nothing on disk is
        // looked at. A container that answers without giving a handle (one
        // that has no contained files) opens nothing.
        int handle = -1;
        if (container->GetContainedFile(path, &handle) != 0 || handle < 0) return -1;
        return vfdRegister(handle, container);
    }
    LRUFile* lru = LRUFile::OpenPLRUObj();
    if (lru == nullptr) return -1;
    // The path is opened once; what it is is decided on the open descriptor.
    int fd = lru->Open(path, flags, mode);
    if (fd < 0) {
        if (errno == EINVAL) {
            sysWarn("File (%s) is not a regular file.\n", path);
            errno = EINVAL;
        }
        return -1;
    }
    // An RTD file stands for the waveform file it names.
    if ((flags & O_ACCMODE) == O_RDONLY) {
        const std::string target = rtdTarget(fd, path);
        if (!target.empty()) {
            vfdClose(fd);
            fd = lru->Open(target.c_str(), flags, mode);
            if (viaRtd != nullptr) *viaRtd = true;
        }
    }
    return fd;
}

int vfdRegister(int handle, IJoinedFile* file) {
    if (file == nullptr) return -1;
    int fd;
    {
        platCriticalSectionGuard guard(gTableLock);
        // Numbers are never reused; once they would leave the int range no
        // more virtual descriptors are made.
        if (gNextSerial > INT_MAX - QWR_VFD_BASE) return -1;
        fd = QWR_VFD_BASE + gNextSerial++;
        vfdTable()[fd] = VfdEntry{file, handle};
    }
    file->AddRef();
    return fd;
}

int64_t vfdLseek(int fd, int64_t offset, int whence) {
    if (!vfdIsVirtual(fd)) return ::lseek(fd, static_cast<off_t>(offset), whence);
    VfdEntry e;
    if (!lookup(fd, &e)) return -1;
    return e.file->Seek(e.handle, offset, whence);
}

int64_t vfdRead(int fd, void* buf, size_t count) {
    platCriticalSectionGuard guard(gReadLock);
    if (!vfdIsVirtual(fd)) return sysRead(fd, buf, count);
    VfdEntry e;
    if (!lookup(fd, &e)) return -1;
    return e.file->Read(e.handle, static_cast<char*>(buf), containerCount(count));
}

int64_t vfdPread(int fd, void* buf, size_t count, int64_t offset) {
    if (offset < 0) return -1;
    platCriticalSectionGuard guard(gReadLock);
    // An operating-system descriptor reads at the offset without moving its
    // position at all.
    if (!vfdIsVirtual(fd)) return sysPread(fd, buf, count, offset);
    VfdEntry e;
    if (!lookup(fd, &e)) return -1;
    const int64_t pos = e.file->Seek(e.handle, 0, SEEK_CUR);
    if (pos < 0) return -1;
    if (pos != offset && e.file->Seek(e.handle, offset, SEEK_SET) != offset) {
        e.file->Seek(e.handle, pos, SEEK_SET);
        return -1;
    }
    const int64_t r = e.file->Read(e.handle, static_cast<char*>(buf), containerCount(count));
    if (e.file->Seek(e.handle, pos, SEEK_SET) != pos) return -1;
    return r;
}

int64_t vfdWrite(int fd, const void* buf, size_t count) {
    if (!vfdIsVirtual(fd)) return sysWrite(fd, buf, count);
    VfdEntry e;
    if (!lookup(fd, &e)) return -1;
    return e.file->Write(e.handle, static_cast<const char*>(buf), containerCount(count));
}

int vfdClose(int fd) {
    if (fd < 0) return -1;
    if (!vfdIsVirtual(fd)) {
        LRUFile* lru = LRUFile::OpenPLRUObj();
        if (lru == nullptr) return -1;
        return lru->CloseSysFd(fd);
    }
    VfdEntry e;
    {
        platCriticalSectionGuard guard(gTableLock);
        auto& table = vfdTable();
        auto it = table.find(fd);
        if (it == table.end()) return -1;
        e = it->second;
        table.erase(it);
    }
    e.file->Close(e.handle);
    e.file->Release();
    return 0;
}

bool vfdReadExact(int fd, void* buf, size_t n) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        const int64_t r = vfdRead(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool vfdPreadExact(int fd, void* buf, size_t n, int64_t offset) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        const int64_t r = vfdPread(fd, p, n, offset);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        offset += r;
    }
    return true;
}

void vfdTableReady() { (void)vfdTable(); }

void SwapInt64ForHost(int64_t* value) {
    // Container formats are little-endian, as is every host this builds for
    // (sys/byteorder.h refuses others).
    (void)value;
}
