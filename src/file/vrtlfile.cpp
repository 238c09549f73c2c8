// Virtual-file descriptors: recognising a descriptor, a KXW index or a
// joined file; parsing a descriptor into its sources, their prescopes and
// the sources of child descriptors; reading the listing inside a joined
// file; writing and printing a parsed record; the sources that are not
// checker results.
//
// A descriptor is an rc text:
//   @QWAX rc file Version 1.0
//   [VRTL_FILE_HEADER]
//   # !! DON'T EDIT [VRTL_FILE_HEADER] SESSION !!
//   Version = 1
//   [VRTL_FILE_SOURCE]
//   FileType = switch | split | stitch | streamlined
//   File1 = <path> ... FileN = <path>           (N at most 10240)
//   [VRTL_FILE_ADD_PRESCOPE]                     (optional)
//   ScopeSeparator = <text>                      (first key of the section)
//   File<i> = <scope list of source i>
//
// The paths a descriptor names are outside input: they are only looked up
// by name to choose the text of each source; every source is opened later
// through the data root (sys/openfile.h), which alone decides what is read.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "file/IJoinedFile.h"
#include "file/containers.h"
#include "file/identify.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "platform/platform.h"
#include "sys/byteorder.h"
#include "sys/env.h"
#include "sys/filesys.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/openfile.h"
#include "sys/permstring.h"
#include "sys/rcfile.h"

namespace {

constexpr const char kCompressedVrtlMsg[] = "Compressed virtual file can only be opened on LINUX or LINUXAMD64 platform.\n";
constexpr int kMaxSources = QWR_MAX_VRTL_SOURCES;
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

// ---- parsing a descriptor -----------------------------------------------------------------------------

namespace {

constexpr const char* kTypeWords[] = {"switch", "split", "stitch", "streamlined"};
constexpr const char kParseTag[] = "qwrDisk::ParseVrtlFile_impl";

// The process-wide tables: the sources of the last top-level parse and the
// list of non-checker sources. Fixed arrays, never moved: a record of an
// earlier parse shows the newer sources but never points at freed memory.
char** topSourceTable() {
    static char** table = new char*[kMaxSources]();
    return table;
}

char** nonCheckerTable() {
    static char** table = new char*[kMaxSources]();
    return table;
}

// Scope-list arrays handed out in records: no record is ever freed by its
// caller, so each array stays listed here for the life of the process.
void keepScopeLists(char** lists) {
    static auto* kept = new std::vector<char**>;
    if (lists != nullptr) kept->push_back(lists);
}

// The number of a prescope key "File<n>": the text after its first four
// characters as a decimal number; anything else (the separator line
// included) gives 0, which no source has.
long keyIndex(const char* key) {
    if (std::strlen(key) <= 4) return 0;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(key + 4, &end, 10);
    if (errno != 0 || end == key + 4) return 0;
    return n;
}

// Reads [VRTL_FILE_ADD_PRESCOPE]: the scope lists (parallel to the sources)
// and the separator. 0, -1 or -3.
int parsePrescopes(rcFile& rc, qwrVrtlFileInfo& info) {
    constexpr const char* kSection = "VRTL_FILE_ADD_PRESCOPE";
    const int count = info.src_count;
    auto** lists = static_cast<char**>(qwrCalloc(static_cast<size_t>(count), sizeof(char*), kParseTag));
    std::vector<char> flagged(static_cast<size_t>(count) + 1, 0);
    if (lists == nullptr) {
        sysWarn("Memory has been exhausted.\n");
        return -1;
    }
    info.scope_lists = lists;
    keepScopeLists(lists);
    unsigned keyCount = 0;
    char** keys = nullptr;
    rc.GetRcData().GetSectionKeys(kSection, &keyCount, &keys);
    std::vector<std::string> names;
    for (unsigned i = 0; i < keyCount; ++i) names.emplace_back(keys[i]);
    for (size_t i = 1; i < names.size(); ++i) {
        const long n = keyIndex(names[i].c_str());
        if (n < 1 || n > count) {
            sysWarn("The file index (%d) is invalid.\n", static_cast<int>(n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : n));
            return -1;
        }
        if (flagged[static_cast<size_t>(n)]) {
            sysWarn("The File %d has been set scopes to add.\n", static_cast<int>(n));
            sysWarn("This line scope set will be skipped. \n");
            continue;
        }
        flagged[static_cast<size_t>(n)] = 1;
    }
    unsigned valueCount = 0;
    char** values = nullptr;
    if (rc.GetValue(kSection, "ScopeSeparator", &valueCount, &values) == nullptr) return -1;
    if (valueCount == 0 || values[0][0] == '\0') {
        sysWarn("The scope separator is NULL, use default scope separator.\n");
        info.scope_separator = const_cast<char*>(sysPermString("/"));
    } else {
        info.scope_separator = const_cast<char*>(sysPermString(values[0]));
    }
    for (int i = 1; i <= count; ++i) {
        if (!flagged[static_cast<size_t>(i)]) continue;
        char key[32];
        std::snprintf(key, sizeof key, "File%d", i);
        if (rc.GetValue(kSection, key, &valueCount, &values) == nullptr) return 0;
        if (valueCount == 0 || values[0][0] == '\0') {
            sysWarn("No scope list set after %s.\n", key);
            continue;
        }
        if (valueCount > 1) {
            sysWarn("Too many arguments after %s.\n", key);
            return 0;
        }
        const size_t len = std::strlen(values[0]);
        lists[i - 1] = static_cast<char*>(qwrMalloc(len + 1, kParseTag));
        if (lists[i - 1] == nullptr) {
            sysWarn("Memory has been exhausted.\n");
            return -3;
        }
        std::memcpy(lists[i - 1], values[0], len + 1);
    }
    return 0;
}

// The descriptor parse into the given source table.
int parseDescriptor(const char* path, qwrVrtlFileInfo& info, bool joined, char** table, const char* noPwdMsg) {
    if (path == nullptr || !qwrDisk::IsVrtlFile(path)) return -1;
    rcFile rc(path);
    info = qwrVrtlFileInfo{};
    info.path = const_cast<char*>(sysPermString(path));
    if (!rc.IsRcFile() || !rc.GetVrtlFileVersion(&info)) return -1;
    unsigned count = 0;
    char** values = nullptr;
    if (rc.GetValue("VRTL_FILE_SOURCE", "FileType", &count, &values) == nullptr || count < 1) return -1;
    int kind = 0;
    for (int i = 0; i < 4 && kind == 0; ++i)
        if (std::strcmp(values[0], kTypeWords[i]) == 0) kind = i + 2;
    if (kind == 0) {
        sysWarn("Fail to open virtual file %s: Incorrect type string.\n", info.path);
        return -1;
    }
    info.kind = kind;
    const std::string self = path;
    const char* env = sysGetEnv("PWD");
    const std::string pwd = env != nullptr ? env : "";
    char* dirName = sysDirName(self.c_str());
    const std::string dir = dirName != nullptr ? dirName : ".";

    int n = 0;
    for (;; ++n) {
        char key[32];
        std::snprintf(key, sizeof key, "File%d", n + 1);
        const char* raw = rc.GetValue("VRTL_FILE_SOURCE", key, &count, &values);
        if (raw == nullptr) break;
        if (count == 0) {
            sysWarn("No argument after %s.\n", key);
            break;
        }
        // A value the rc reader splits is taken whole when it holds a comma.
        const bool comma = std::strchr(raw, ',') != nullptr;
        if (count > 1 && !comma) {
            sysWarn("Too many arguments after %s.\n", key);
            break;
        }
        const std::string value = count > 1 ? raw : values[0];
        if (n == kMaxSources) {
            sysWarn("Input file count exceed %d.\n", kMaxSources);
            if (!joined) sysWarn("Please use qwaxjoin to convert the virtual qwax file to joined qwax file.\n");
            return -1;
        }
        const char* found =
            qwrFindSourceFile(value.c_str(), env != nullptr ? pwd.c_str() : nullptr, dir.c_str(), joined, noPwdMsg);
        if (found == nullptr) return -1;
        table[n] = const_cast<char*>(found);
    }
    info.src_count = n;
    info.src_paths = table;
    if (n == 0) return -1;
    if (rc.GetRcData().FindSection("VRTL_FILE_ADD_PRESCOPE") == nullptr) return 0;
    return parsePrescopes(rc, info);
}

void freeScopeLists(char** lists, int count) {
    if (lists == nullptr) return;
    for (int i = 0; i < count; ++i) qwrFree(lists[i]);
    qwrFree(lists);
}

bool sameSeparator(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return std::strcmp(a, b) == 0;
}

}  // namespace

int qwrDisk::ParseVrtlFile_impl(const char* path, qwrVrtlFileInfo& info, bool joined) {
    if (path != nullptr && IsCompressedVrtlFile(path)) {
        sysWarn(kCompressedVrtlMsg);
        return -1;
    }
    return parseDescriptor(path, info, joined, topSourceTable(), "Parse vrtl file fail, due to no PWD env.\n");
}

int qwrDisk::ParseChildVrtlFile_impl(const char* path, qwrVrtlFileInfo& info, bool joined) {
    info = qwrVrtlFileInfo{};
    if (path != nullptr && IsCompressedVrtlFile(path)) {
        sysWarn(kCompressedVrtlMsg);
        return -1;
    }
    auto** table = static_cast<char**>(qwrCalloc(kMaxSources, sizeof(char*), kParseTag));
    if (table == nullptr) {
        sysWarn("Memory has been exhausted.\n");
        return -3;
    }
    const int rc = parseDescriptor(path, info, joined, table, "Parse child vrtl file fail, due to no PWD env.\n");
    // The record owns its private table whatever the result.
    info.src_paths = table;
    return rc;
}

int qwrDisk::ParseChildVrtlFile(qwrVrtlFileInfo& info) {
    if (info.kind == 5) return 0;  // a streamlined record is not expanded
    for (int i = 0; i < info.src_count; ++i) {
        const char* src = info.src_paths[i];
        if (src == nullptr) continue;
        if (IsCompressedVrtlFile(src)) {
            sysWarn(kCompressedVrtlMsg);
            continue;
        }
        int kind = 0;
        if (!IsVrtlFile(src, &kind)) continue;
        qwrVrtlFileInfo child{};
        const int rc = ParseChildVrtlFile_impl(src, child, false);
        const bool splice = rc == 0 && child.kind == info.kind &&
                            info.src_count + child.src_count <= kMaxSources &&
                            sameSeparator(info.scope_separator, child.scope_separator);
        if (!splice) {
            freeScopeLists(child.scope_lists, child.src_count);
            qwrFree(child.src_paths);
            continue;
        }
        const int total = info.src_count + child.src_count - 1;
        if (info.scope_lists != nullptr || child.scope_lists != nullptr) {
            // A new array parallel to the spliced sources; the list written
            // for the child's own line is dropped (each child source keeps
            // its own list).
            auto** lists = static_cast<char**>(
                qwrCalloc(static_cast<size_t>(info.src_count + child.src_count), sizeof(char*), kParseTag));
            bool ok = lists != nullptr;
            auto copy = [&](const char* text) -> char* {
                if (text == nullptr || !ok) return nullptr;
                const size_t len = std::strlen(text);
                char* c = static_cast<char*>(qwrMalloc(len + 1, kParseTag));
                if (c == nullptr) {
                    ok = false;
                    return nullptr;
                }
                std::memcpy(c, text, len + 1);
                return c;
            };
            for (int j = 0; ok && j < i; ++j) lists[j] = copy(info.scope_lists ? info.scope_lists[j] : nullptr);
            for (int j = 0; ok && j < child.src_count; ++j)
                lists[i + j] = copy(child.scope_lists ? child.scope_lists[j] : nullptr);
            for (int j = i + 1; ok && j < info.src_count; ++j)
                lists[j + child.src_count - 1] = copy(info.scope_lists ? info.scope_lists[j] : nullptr);
            if (!ok) {
                sysWarn("Memory exhausted.\n");
                freeScopeLists(lists, info.src_count + child.src_count);
                freeScopeLists(child.scope_lists, child.src_count);
                qwrFree(child.src_paths);
                return -1;
            }
            freeScopeLists(info.scope_lists, info.src_count);
            info.scope_lists = lists;
            keepScopeLists(lists);
        }
        // Move the later sources back and put the child's in place.
        for (int j = info.src_count - 1; j > i; --j) info.src_paths[j + child.src_count - 1] = info.src_paths[j];
        for (int j = 0; j < child.src_count; ++j) info.src_paths[i + j] = child.src_paths[j];
        freeScopeLists(child.scope_lists, child.src_count);
        qwrFree(child.src_paths);
        info.src_count = total;
        i += child.src_count - 1;  // the child's sources are not examined again
    }
    return 0;
}

int qwrDisk::ParseVrtlFile(const char* path, qwrVrtlFileInfo& info) {
    if (path == nullptr) return -1;
    if (IsCompressedVrtlFile(path)) {
        sysWarn(kCompressedVrtlMsg);
        return -1;
    }
    if (KXWCheckFileMagicNum(path, QWAX_MAGIC_KXW)) {
        kxwFileInfo kxw{};
        int version = 0;
        const int rc = ParseKXWFileImpl(path, kxw, &version);
        if (rc != 0) return rc;
        info = qwrVrtlFileInfo{version, kxw.path, kxw.mode + 1, kxw.src_count, kxw.src_paths, nullptr, nullptr};
        return 0;
    }
    if (ParseVrtlFile_impl(path, info, false) == 0 && ParseChildVrtlFile(info) == 0) return 0;
    qwaxJoinedFileInfo joined{};
    const int rc = ParseJoinedFile(path, joined);
    if (rc != 0) return rc;
    info = qwrVrtlFileInfo{joined.version, joined.joined_path, joined.mode + 1, joined.src_count,
                           joined.src_paths, joined.scope_lists, joined.scope_separator};
    return 0;
}

int qwrDisk::ParseVrtlFile(const char* path, qwaxVrtlFileInfo& out) {
    out = qwaxVrtlFileInfo{};
    if (path != nullptr && IsCompressedVrtlFile(path)) {
        sysWarn(kCompressedVrtlMsg);
        return -1;
    }
    qwrVrtlFileInfo info{};
    const int rc = ParseVrtlFile(path, info);
    if (rc != 0) return rc;
    out = qwaxVrtlFileInfo{info.version, info.path, info.kind - 1, info.src_count,
                           info.src_paths, info.scope_lists, info.scope_separator};
    return 0;
}

const char* qwrDisk::GetVrtlDecompressorName(const char* name) {
    if (name == nullptr) return nullptr;
    if (endsWith(name, ".vf.gz")) return "gzip";
    if (endsWith(name, ".vf.bz2")) return "bzip2";
    return nullptr;
}

// ---- the listing of a joined file -----------------------------------------------------------------------

int qwrDisk::ParseJoinedFile(const char* path, qwaxJoinedFileInfo& info) {
    info = qwaxJoinedFileInfo{};
    IJoinedFile* joined = nullptr;
    const int rc = CreateJoinedFile(path, &joined);
    if (rc != 0) return rc;
    int length = 0;
    char* text = nullptr;
    std::string tempPath;
    int result = -1;
    if (joined->GetMainFileContent(nullptr, 0, &length) == 0 && length >= 0) {
        text = static_cast<char*>(qwrMalloc(static_cast<size_t>(length) + 1, "qwrDisk::ParseJoinedFile"));
        if (text == nullptr) {
            sysWarn("Out of memory, failed to allocate memory buffer.\n");
            result = -3;
        } else if (joined->GetMainFileContent(text, static_cast<unsigned>(length), &length) == 0) {
            const int fd = platMakeTempFile(nullptr, "qwax", &tempPath);
            bool written = fd >= 0;
            if (written) {
                size_t done = 0;
                while (written && done < static_cast<size_t>(length)) {
                    const ssize_t w = ::write(fd, text + done, static_cast<size_t>(length) - done);
                    if (w < 0 && errno == EINTR) continue;
                    written = w > 0;
                    if (written) done += static_cast<size_t>(w);
                }
                if (::close(fd) != 0) written = false;
            }
            if (!written) {
                sysWarn("Failed to open temp file, errno = %d", errno);
            } else {
                // The copy lies in the temporary folder, outside any data root.
                const sysOwnTempFile own(tempPath);
                qwrVrtlFileInfo parsed{};
                result = ParseVrtlFile_impl(tempPath.c_str(), parsed, true);
                if (result == 0) {
                    info = qwaxJoinedFileInfo{const_cast<char*>(sysPermString(path)), parsed.version,
                                              const_cast<char*>(sysPermString(tempPath.c_str())), parsed.kind - 1,
                                              parsed.src_count, parsed.src_paths, parsed.scope_lists,
                                              parsed.scope_separator};
                }
            }
        }
    }
    joined->Release();
    qwrFree(text);
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
    return result;
}

// ---- writing and printing ---------------------------------------------------------------------------------

int qwrDisk::SaveVrtlFile(const char* path, qwrVrtlFileInfo& info) {
    const int mode = info.kind >= 2 && info.kind <= 5 ? info.kind - 1 : 0;
    const qwaxVrtlFileInfo out{info.version, info.path, mode, info.src_count,
                               info.src_paths, info.scope_lists, info.scope_separator};
    return qwaxWriteVrtlFile(path, &out);
}

int qwrDisk::PrintVrtlFileInfo(qwrVrtlFileInfo& info) {
    std::fprintf(stderr, "--- (Virtual File Info) ---\n");
    std::fprintf(stderr, "version_num = %d\n", info.version);
    if (info.kind >= 2 && info.kind <= 5)
        std::fprintf(stderr, "vrtl_file_type = %s\n", kTypeWords[info.kind - 2]);
    else
        std::fprintf(stderr, "vrtl_file_type = others(error)\n");
    std::fprintf(stderr, "src_file_count = %d\n", info.src_count);
    return 0;
}

int qwrDisk::VrtlGetNonCheckerResultFileList(const char* path, unsigned& count, char**& list) {
    qwaxVrtlFileInfo info{};
    if (ParseVrtlFile(path, info) != 0) return -1;
    if (info.mode < 2 || info.mode > 4) return -1;
    IJoinedFile* joined = nullptr;
    if (CreateJoinedFile(path, &joined) != 0) joined = nullptr;
    char** table = nonCheckerTable();
    unsigned n = 0;
    for (int i = 0; i < info.src_count; ++i)
        if (info.src_paths[i] != nullptr && !IsQwaxCheckerResult(info.src_paths[i], joined)) table[n++] = info.src_paths[i];
    count = n;
    list = table;
    if (joined != nullptr) joined->Release();
    return 0;
}
