// The least of the virtual-file services that file identification needs:
// recognising a virtual-file descriptor, a KXW index, an RTD file and a
// joined file, and listing the sources of a descriptor. The virtual-file
// subsystem completes them (prescopes, child descriptors, KXW indexes, the
// RTD container, joined files).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "file/IJoinedFile.h"
#include "file/identify.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "platform/platform.h"
#include "sys/byteorder.h"
#include "sys/filesys.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/permstring.h"
#include "sys/rcfile.h"

namespace {

constexpr const char kCompressedVrtlMsg[] = "Compressed virtual file can only be opened on LINUX or LINUXAMD64 platform.\n";
constexpr int kMaxSources = 10240;
constexpr size_t kHeadBytes = 8192;

// The first bytes of a file (at most n); empty when it cannot be read.
std::string readHead(const char* path, size_t n) {
    std::string head;
    const int fd = vfdOpen(path, O_RDONLY, 0, nullptr);
    if (fd < 0) return head;
    head.resize(n);
    const int64_t r = vfdPread(fd, head.data(), n, 0);
    vfdClose(fd);
    head.resize(r > 0 ? static_cast<size_t>(r) : 0);
    return head;
}

// The first logical line of an rc file holds "rc file Version". Checked on
// the head of the file first, so that no large data file is parsed as text.
bool mayBeRcFile(const std::string& head) { return qwrHeadMayBeRcFile(head.data(), head.size()); }

bool endsWith(const char* path, const char* suffix) {
    const size_t len = std::strlen(path), slen = std::strlen(suffix);
    return len > slen && std::strcmp(path + len - slen, suffix) == 0;
}

// Where a source named in a descriptor is: as written when it exists (or is a
// compressed waveform name), else with ".gz" when that exists beside the
// descriptor; made full against the descriptor's directory when that names
// something.
std::string findSource(const std::string& value, const std::string& dir) {
    std::string candidate = value;
    if (!platFileExists(value.c_str()) && !endsWith(value.c_str(), ".qwax.gz") &&
        !endsWith(value.c_str(), ".qwax.bz2")) {
        const std::string gz = value + ".gz";
        const char* full = sysFullPath(gz.c_str(), dir.c_str());
        if (full != nullptr && platFileExists(full)) candidate = gz;
    }
    const char* full = sysFullPath(candidate.c_str(), dir.c_str());
    if (full != nullptr && platFileExists(full)) candidate = full;
    return candidate;
}

// The process-wide source table of the last parse (the next parse replaces
// it); its texts are permanent strings.
std::vector<char*>& sourceTable() {
    static auto* table = new std::vector<char*>;
    return *table;
}

}  // namespace

bool qwrDisk::IsCompressedVrtlFile(const char* path) {
    if (path == nullptr || !(endsWith(path, ".vf.gz") || endsWith(path, ".vf.bz2"))) return false;
    platFileInfo info;
    return platGetFileInfo(path, &info) && !info.isDirectory && info.size > 0;
}

bool qwrDisk::IsVrtlFile(const char* path) {
    if (IsCompressedVrtlFile(path)) {
        sysWarn(kCompressedVrtlMsg);
        return false;
    }
    int kind;
    return IsVrtlFile(path, &kind);
}

bool qwrDisk::IsVrtlFile(const char* path, int* kind) {
    if (path == nullptr) return false;
    if (IsCompressedVrtlFile(path)) {
        sysWarn(kCompressedVrtlMsg);
        return false;
    }
    const std::string head = readHead(path, kHeadBytes);
    if (head.size() >= 4 && qwrLoadU32(head.data(), QWR_ORDER_HOST) == QWAX_MAGIC_KXW) {
        *kind = static_cast<int>(QWAX_MAGIC_KXW);
        return true;
    }
    if (mayBeRcFile(head)) {
        rcFile rc(path);
        if (rc.IsRcFile() && rc.GetRcData().FindSection("VRTL_FILE_HEADER") != nullptr) {
            *kind = static_cast<int>(QWAX_KIND_VRTL);
            return true;
        }
    }
    if (IsJoinedFile(path)) {
        *kind = static_cast<int>(QWAX_KIND_VRTL);
        return true;
    }
    return false;
}

int qwrDisk::ParseVrtlFile(const char* path, qwaxVrtlFileInfo& info) {
    info = qwaxVrtlFileInfo{};
    int kind = 0;
    if (path == nullptr || !IsVrtlFile(path, &kind) || static_cast<uint32_t>(kind) != QWAX_KIND_VRTL) return -1;
    rcFile rc(path);
    if (!rc.IsRcFile()) return -1;  // a joined file: its listing is not read by this build
    qwrVrtlFileInfo parsed{};
    if (!rc.GetVrtlFileVersion(&parsed)) return -1;

    unsigned count = 0;
    char** values = nullptr;
    if (rc.GetValue("VRTL_FILE_SOURCE", "FileType", &count, &values) == nullptr || count < 1) return -1;
    static constexpr const char* kTypeWords[] = {"switch", "split", "stitch", "streamlined"};
    int mode = 0;
    for (int i = 0; i < 4 && mode == 0; ++i)
        if (std::strcmp(values[0], kTypeWords[i]) == 0) mode = i + 1;
    if (mode == 0) {
        sysWarn("Fail to open virtual file %s: Incorrect type string.\n", path);
        return -1;
    }

    const std::string dir = sysDirPart(path);
    std::vector<char*>& table = sourceTable();
    table.clear();
    for (int n = 1;; ++n) {
        char key[32];
        std::snprintf(key, sizeof key, "File%d", n);
        const char* raw = rc.GetValue("VRTL_FILE_SOURCE", key, &count, &values);
        if (raw == nullptr) break;
        if (count == 0) {
            sysWarn("No argument after %s.\n", key);
            break;
        }
        // A value the rc reader splits is taken whole when it holds a comma.
        const std::string value = count > 1 && std::strchr(raw, ',') != nullptr ? raw : values[0];
        if (count > 1 && std::strchr(raw, ',') == nullptr) {
            sysWarn("Too many arguments after %s.\n", key);
            break;
        }
        if (static_cast<int>(table.size()) == kMaxSources) {
            sysWarn("Input file count exceed %d.\n", kMaxSources);
            sysWarn("Please use qwaxjoin to convert the virtual qwax file to joined qwax file.\n");
            table.clear();
            return -1;
        }
        table.push_back(const_cast<char*>(sysPermString(findSource(value, dir).c_str())));
    }
    if (table.empty()) return -1;
    info.version = parsed.version;
    info.path = const_cast<char*>(sysPermString(path));
    info.mode = mode;
    info.src_count = static_cast<int>(table.size());
    info.src_paths = table.data();
    return 0;
}

const char* qwrDisk::KXWFindFile(const char* path) {
    static std::string found;
    if (path == nullptr) return nullptr;
    std::string candidate = path;
    if (platIsDirectory(path)) {
        const char* full = sysFullPath("./index.kxw", path);
        if (full == nullptr) return nullptr;
        candidate = full;
    }
    platFileInfo info;
    if (!platGetFileInfo(candidate.c_str(), &info) || info.isDirectory || info.size <= 0 ||
        Exceed2G(candidate.c_str()))
        return nullptr;
    found = candidate;
    return found.c_str();
}

bool qwrDisk::KXWCheckFileMagicNum(const char* path, uint32_t magic) {
    if (path == nullptr) return false;
    const std::string head = readHead(path, 4);
    return head.size() == 4 && qwrLoadU32(head.data(), QWR_ORDER_HOST) == magic;
}

bool qwrDisk::IsRTDFile(const char* path) {
    if (path == nullptr) return false;
    const std::string head = readHead(path, 4);
    if (head.size() != 4 || qwrLoadU32(head.data(), QWR_ORDER_HOST) != QWAX_MAGIC_RTD) return false;
    char* represent = GetRepresentQWAXFromRTDFile(path);
    if (represent == nullptr) return false;
    sysFree(represent);
    return true;
}

char* qwrDisk::GetRepresentQWAXFromRTDFile(const char* path) {
    // The RTD container is not read by this build: no RTD file names a
    // waveform file yet.
    (void)path;
    return nullptr;
}

int qwrDisk::OpenJoinedFile(const char* path, IJoinedFile** out) { return CreateJoinedFile(path, out); }

bool qwrDisk::IsJoinedFile(const char* path) {
    IJoinedFile* joined = nullptr;
    if (CreateJoinedFile(path, &joined) != 0) return false;
    joined->Release();
    return true;
}

const char* qwrDisk::ParseRelatedPathWithFullFileName(const char* fileName, const char* related) {
    if (fileName == nullptr || related == nullptr || !platFileExists(fileName)) return nullptr;
    const std::string dir = sysDirPart(fileName);
    const char* full = sysFullPath(related, dir.c_str());
    return full != nullptr && platFileExists(full) ? full : related;
}
