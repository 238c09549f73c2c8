// The open primitive of the library and the data root.
#include "sys/openfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "sys/env.h"
#include "sys/messages.h"

namespace {

struct DataRoot {
    bool known = false;   // the setting has been looked at or a root was set
    bool byCall = false;  // set by sysSetDataRoot: the setting is no longer read
    std::string setting;  // the setting the root was made from
    bool failed = false;  // a root was asked for but cannot be used: nothing opens
    int fd = -1;          // the root's directory descriptor
    std::string real;     // its real path, without a trailing '/' ("" for "/")
};

constinit platCriticalSection gRootLock;

DataRoot& root() {
    static auto* r = new DataRoot;
    return *r;
}

// The library's own temporary files (sysOwnTempFile), under gRootLock.
std::vector<std::string>& ownTempFiles() {
    static auto* files = new std::vector<std::string>;
    return *files;
}

int setRootLocked(DataRoot& r, const char* dir, bool byCall) {
    if (r.fd >= 0) ::close(r.fd);
    r = DataRoot{};
    r.known = true;
    r.byCall = byCall;
    r.setting = dir != nullptr ? dir : "";
    if (dir == nullptr || *dir == '\0') return 0;
    char* real = ::realpath(dir, nullptr);
    const int fd = real != nullptr ? platOpenDirBelow(-1, real) : -1;
    if (fd < 0) {
        sysWarn("The data root (%s) cannot be opened: no file is opened.\n", dir);
        std::free(real);
        r.failed = true;
        return -1;
    }
    r.fd = fd;
    r.real = real;
    std::free(real);
    if (r.real == "/") r.real.clear();
    return 0;
}

// The root's descriptor and the path below it for a path, under the lock:
// false when the path does not lie below the root. *rel is empty when there
// is no root (the path is then opened as it stands).
// The root as the setting has it now, unless a root was set by the call.
DataRoot& currentRoot() {
    DataRoot& r = root();
    if (!r.byCall) {
        const char* setting = sysGetEnv("QWR_ENV_DATA_ROOT");
        if (!r.known || r.setting != (setting != nullptr ? setting : "")) setRootLocked(r, setting, false);
    }
    return r;
}

bool placeBelowRoot(const char* path, int* base, std::string* rel) {
    DataRoot& r = currentRoot();
    *base = -1;
    rel->clear();
    if (r.failed) return false;
    if (r.fd < 0) return true;
    const std::vector<std::string>& own = ownTempFiles();
    if (std::find(own.begin(), own.end(), path) != own.end()) return true;
    std::string full;
    if (path[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd == nullptr) return false;
        full = cwd;
        std::free(cwd);
        full += '/';
    }
    full += path;
    const std::string prefix = r.real + '/';
    if (full.compare(0, prefix.size(), prefix) != 0) return false;
    *rel = full.substr(prefix.size());
    while (!rel->empty() && rel->front() == '/') rel->erase(0, 1);
    if (rel->empty()) return false;
    *base = r.fd;
    return true;
}

}  // namespace

int sysOpenFile(const char* path, int flags, int mode) {
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return -1;
    }
    // The lock is held through the open, so that the root's descriptor
    // stays open while it is used.
    platCriticalSectionGuard guard(gRootLock);
    int base;
    std::string rel;
    if (!placeBelowRoot(path, &base, &rel)) {
        errno = ENOENT;
        return -1;
    }
    if (base < 0) return platOpenRegular(-1, path, flags, mode);
    const int fd = platOpenRegular(base, rel.c_str(), flags, mode);
    // A path that leads out of the root is a missing file.
    if (fd < 0 && (errno == EXDEV || errno == ELOOP)) errno = ENOENT;
    return fd;
}

bool sysUnlinkFile(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    platCriticalSectionGuard guard(gRootLock);
    int base;
    std::string rel;
    if (!placeBelowRoot(path, &base, &rel)) return false;
    if (base < 0) return ::unlink(path) == 0;
    const size_t slash = rel.find_last_of('/');
    const std::string dirPart = slash == std::string::npos ? "." : rel.substr(0, slash);
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return false;
    const int dir = platOpenDirBelow(base, dirPart.c_str());
    if (dir < 0) return false;
    const bool removed = platUnlinkAt(dir, name.c_str()) == 0;
    ::close(dir);
    return removed;
}

int sysSetDataRoot(const char* dir) {
    platCriticalSectionGuard guard(gRootLock);
    const bool byCall = dir != nullptr && *dir != '\0';
    return setRootLocked(root(), byCall ? dir : sysGetEnv("QWR_ENV_DATA_ROOT"), byCall);
}

std::string sysDataRoot() {
    platCriticalSectionGuard guard(gRootLock);
    const DataRoot& r = currentRoot();
    return r.fd >= 0 ? (r.real.empty() ? "/" : r.real) : std::string();
}

sysOwnTempFile::sysOwnTempFile(std::string path) : path_(std::move(path)) {
    platCriticalSectionGuard guard(gRootLock);
    ownTempFiles().push_back(path_);
}

sysOwnTempFile::~sysOwnTempFile() {
    platCriticalSectionGuard guard(gRootLock);
    std::vector<std::string>& own = ownTempFiles();
    const auto at = std::find(own.begin(), own.end(), path_);
    if (at != own.end()) own.erase(at);
}
