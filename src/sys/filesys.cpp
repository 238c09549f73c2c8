// Path and file services over the platform layer.
#include "sys/filesys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

// Paths handed to sysNormPath and sysFullPath must be shorter than this.
constexpr size_t kMaxPathInput = 1024;

// The process-wide path buffer. It grows to fit each result (a full path
// may be the current directory plus a base plus the path) and is never
// given back, so a result stays valid until the next call of the family.
char* g_pathBuf = nullptr;
size_t g_pathCap = 0;

char* PathResult(const std::string& text) {
    if (text.size() + 1 > g_pathCap) {
        size_t cap = g_pathCap ? g_pathCap : 1280;
        while (cap < text.size() + 1) cap *= 2;
        char* grown = static_cast<char*>(sysRealloc(g_pathBuf, cap));
        if (grown == nullptr) return nullptr;
        g_pathBuf = grown;
        g_pathCap = cap;
    }
    std::memcpy(g_pathBuf, text.c_str(), text.size() + 1);
    return g_pathBuf;
}

// "/" collapsing: a separator right after a separator is dropped, except
// that a path may begin with two.
std::string Collapse(const char* path) {
    std::string out;
    out.reserve(std::strlen(path));
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' && !out.empty() && out.back() == '/' && out.size() != 1) continue;
        out.push_back(*p);
    }
    return out;
}

// Resolves "." and ".." in a collapsed path. An absolute path keeps its
// root ("/" or "//"), and ".." may remove every component down to it; in a
// relative path ".." may not remove the first component. False when a ".."
// climbs above that limit.
bool ResolveDots(const std::string& path, std::string* out) {
    std::string root;
    size_t pos = 0;
    const bool absolute = !path.empty() && path[0] == '/';
    if (absolute) {
        pos = (path.size() >= 2 && path[1] == '/') ? 2 : 1;
        root = path.substr(0, pos);
    }
    std::vector<std::string> parts;
    bool trailing = false;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        const bool last = end == std::string::npos;
        if (last) end = path.size();
        const std::string comp = path.substr(pos, end - pos);
        if (comp.empty()) {
            // A separator at the end keeps the path's trailing separator.
            if (last) trailing = trailing || end > 0;
        } else if (comp == ".") {
            trailing = true;
        } else if (comp == "..") {
            if (parts.empty() || (!absolute && parts.size() == 1)) return false;
            parts.pop_back();
            trailing = true;
        } else {
            parts.push_back(comp);
            trailing = false;
        }
        if (last) break;
        pos = end + 1;
    }
    std::string result = root;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) result += '/';
        result += parts[i];
    }
    if (parts.empty()) {
        if (result.empty()) result.push_back('.');
    } else if (trailing) {
        result.push_back('/');
    }
    *out = std::move(result);
    return true;
}

bool CurrentDir(std::string* out) {
    std::vector<char> buf(4096);
    for (;;) {
        if (getcwd(buf.data(), buf.size()) != nullptr) break;
        if (errno != ERANGE || buf.size() > (1u << 20)) return false;
        buf.resize(buf.size() * 2);
    }
    // getcwd marks a folder that is no longer reachable with "(unreachable)".
    if (buf[0] != '/') return false;
    out->assign(buf.data());
    return true;
}

}  // namespace

int sysGetFileKind(const char* path) {
    platFileInfo info;
    if (!platGetFileInfo(path, &info)) return SYS_FILE_NONE;
    return info.isDirectory ? SYS_FILE_DIRECTORY : SYS_FILE_OTHER;
}

int64_t sysGetFileSize(const char* path) { return platFileSize(path); }

std::string sysDirPart(const char* path) {
    if (path == nullptr) return ".";
    const char* sep = std::strrchr(path, '/');
    if (sep == nullptr) return ".";
    while (sep > path && *sep == '/') --sep;
    return std::string(path, static_cast<size_t>(sep - path) + 1);
}

char* sysDirName(const char* path) {
    if (path == nullptr) (void)QWR_CHECK(path != nullptr);
    return PathResult(sysDirPart(path));
}

char* sysNormPath(const char* path) {
    if (path == nullptr || *path == '\0' || std::strlen(path) >= kMaxPathInput) return nullptr;
    return PathResult(Collapse(path));
}

bool sysIsAbsPath(const char* path) { return path != nullptr && path[0] == '/'; }

char* sysFullPath(const char* path, const char* base) {
    if (path == nullptr || *path == '\0' || std::strlen(path) >= kMaxPathInput) return nullptr;
    // The base may be the text sysDirName just left in the path buffer:
    // take a copy before the buffer is written again.
    std::string baseDir;
    const bool haveBase = base != nullptr && std::strcmp(base, "./") != 0;
    if (haveBase) {
        if (*base == '\0' || std::strlen(base) >= kMaxPathInput) return nullptr;
        baseDir = Collapse(base);
    }
    std::string full = Collapse(path);
    if (full[0] != '~' && !sysIsAbsPath(full.c_str())) {
        if (haveBase) full = baseDir + "/" + full;
        if (full[0] != '~' && !sysIsAbsPath(full.c_str())) {
            std::string cwd;
            if (!CurrentDir(&cwd)) return nullptr;
            full = cwd + "/" + full;
        }
        full = Collapse(full.c_str());
    }
    std::string resolved;
    if (!ResolveDots(full, &resolved)) return nullptr;
    return PathResult(resolved);
}

sysDirIter* sysOpenDir(sysDirIter* iter, const char* dir) {
    if (iter == nullptr || dir == nullptr) {
        (void)QWR_CHECK(iter != nullptr && dir != nullptr);
        return nullptr;
    }
    platDir* listing = platDirOpen(dir);
    if (listing == nullptr) return nullptr;
    const char* first = platDirNext(listing);
    if (first == nullptr) {
        platDirClose(listing);
        return nullptr;
    }
    iter->name = first;
    iter->handle = listing;
    iter->first = 1;
    return iter;
}

int sysCloseDir(sysDirIter* iter) {
    if (iter == nullptr) {
        (void)QWR_CHECK(iter != nullptr);
        return -1;
    }
    const int rc = iter->handle != nullptr ? platDirClose(iter->handle) : -1;
    sysFree(iter);
    return rc == 0 ? 1 : 0;
}

int sysMakeDirs(const char* path) {
    if (path == nullptr || *path == '\0') return -1;
    // A doubled separator names the same folder twice: collapse it, and drop
    // trailing separators, which are no part of the folder to create.
    std::string dir = Collapse(path);
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    if (dir.empty()) return -1;

    std::vector<size_t> seps;  // separators after the first character
    for (size_t i = 1; i < dir.size(); ++i) {
        if (dir[i] == '/') seps.push_back(i);
    }
    // Going back from the end: find the deepest parent that exists.
    size_t begin = 0;  // index into seps of the first prefix to create
    for (size_t k = seps.size(); k-- > 0;) {
        const std::string parent = dir.substr(0, seps[k]);
        struct stat st;
        if (stat(parent.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return -1;
            begin = k + 1;
            break;
        }
        if (errno != ENOENT) return -1;
    }
    // Going forward: create each missing prefix, then the whole path.
    for (size_t k = begin; k < seps.size(); ++k) {
        if (mkdir(dir.substr(0, seps[k]).c_str(), 0777) != 0) return -1;
    }
    return mkdir(dir.c_str(), 0777) == 0 ? 0 : -1;
}

bool sysRemoveFile(const char* path) {
    if (path == nullptr) {
        (void)QWR_CHECK(path != nullptr);
        return false;
    }
    const char* full = sysFullPath(path, nullptr);
    const std::string target = full != nullptr ? full : path;
    if (platIsDirectory(target.c_str())) return false;
    return unlink(target.c_str()) == 0;
}
