// KXW and RTD containers: the chunked, compressed container that holds a
// KXW index (a virtual-file descriptor in a fixed line order) or an RTD file
// (the table of the waveform files of one emulation run), read line by line;
// the KXW index parser, the RTD parsers and recognisers, the directory form
// of a KXW index, the finding of source files named in descriptors, and the
// basic check of a file before it is opened.
//
// Everything read from a container is bounded: a chunk is at most B bytes
// (B itself at most 1 MiB and not 0), it decompresses into at most B - 1
// bytes, a line fits the caller's buffer or the read fails, and a failed
// read leaves the handle failed for good.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file/containers.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "file/vfd.h"
#include "platform/platform.h"
#include "sys/byteorder.h"
#include "sys/compress.h"
#include "sys/env.h"
#include "sys/filesys.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/openfile.h"
#include "sys/permstring.h"

namespace {

constexpr const char kCompressedVrtlMsg[] = "Compressed virtual file can only be opened on LINUX or LINUXAMD64 platform.\n";
constexpr const char kWrongRTDMsg[] = "Wrong format on RTD file: %s.";
constexpr unsigned kZlibMethod = 2;

// The process-wide source table of the KXW parser.
char** kxwSourceTable() {
    static char** table = new char*[QWR_MAX_VRTL_SOURCES]();
    return table;
}

// Splits a line at single spaces (empty tokens count, as the RTD writer
// never writes two spaces in a row).
std::vector<std::string> splitSpaces(const char* line) {
    std::vector<std::string> tokens;
    const char* p = line;
    while (true) {
        const char* sp = std::strchr(p, ' ');
        if (sp == nullptr) {
            if (*p != '\0') tokens.emplace_back(p);
            break;
        }
        tokens.emplace_back(p, static_cast<size_t>(sp - p));
        p = sp + 1;
    }
    return tokens;
}

// A decimal number that fills the whole token and lies in [lo, hi].
bool parseNumber(const std::string& token, int64_t lo, int64_t hi, int64_t* out) {
    if (token.empty() || token.size() > 18) return false;
    size_t i = token[0] == '-' ? 1 : 0;
    if (i == token.size()) return false;
    int64_t v = 0;
    for (; i < token.size(); ++i) {
        if (token[i] < '0' || token[i] > '9') return false;
        v = v * 10 + (token[i] - '0');
    }
    if (token[0] == '-') v = -v;
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Closes the handle on every way out of a parser.
struct HandleCloser {
    KXWFileHandle* h = nullptr;
    ~HandleCloser() { qwrDisk::DestoryKXWFileHandle(h); }
};

// The largest table an RTD file may ask for: rows x entries, each entry a
// small record (what a real emulation run writes is far below).
constexpr int64_t kMaxRTDEntries = 1 << 20;

}  // namespace

// ---- the container ------------------------------------------------------------------------------------

namespace {

// A handle on a descriptor of the descriptor layer; with owns set the handle
// closes it (also when this fails).
int openHandle(int fd, bool owns, uint32_t magic, KXWFileHandle*& handle) {
    handle = nullptr;
    auto drop = [&]() {
        if (owns) vfdClose(fd);
        return -1;
    };
    uint8_t head[QWR_KXW_HEAD_BYTES];
    if (!vfdPreadExact(fd, head, sizeof head, 0) || qwrLoadU32(head, QWR_ORDER_HOST) != magic) return drop();
    const uint32_t size = qwrLoadU32(head + 4, QWR_ORDER_HOST);
    if (size > QWR_KXW_MAX_BUFFER) {
        drop();
        sysWarn("KXWOpenFileAndInitHdl: input buffer size(%d) should not exceed 1M, file might be tainted\n",
                static_cast<int>(size));
        return -1;
    }
    // A buffer of no bytes can hold no text: nothing to read from it.
    if (size == 0) return drop();
    auto* h = static_cast<KXWFileHandle*>(qwrCalloc(1, sizeof(KXWFileHandle), "qwrDisk::KXWOpenFileAndInitHdl"));
    char* buf = static_cast<char*>(qwrMalloc(size_t{size} + 1, "qwrDisk::KXWOpenFileAndInitHdl"));
    char* input = static_cast<char*>(qwrMalloc(size_t{size} + 1, "qwrDisk::KXWOpenFileAndInitHdl"));
    qwCmpObj* cmp = h != nullptr && buf != nullptr && input != nullptr ? qwCmpObj_Create() : nullptr;
    if (cmp == nullptr) {
        if (h == nullptr || buf == nullptr || input == nullptr) sysWarn("Memory is exhausted.\n");
        qwrFree(h);
        qwrFree(buf);
        qwrFree(input);
        return drop();
    }
    qwCmpObj_SetMethod(cmp, kZlibMethod);
    buf[0] = '\0';
    *h = KXWFileHandle{fd, static_cast<int>(size), buf, buf, cmp, 0, 0, input, false, QWR_KXW_HEAD_BYTES, owns};
    if (qwrDisk::DcmpRTDFile(h) != 0 || h->valid < 0) {
        qwrDisk::DestoryKXWFileHandle(h);
        return -1;
    }
    handle = h;
    return 0;
}

}  // namespace

int qwrDisk::KXWOpenFileAndInitHdl(const char* path, KXWFileHandle*& handle, uint32_t magic) {
    handle = nullptr;
    if (path == nullptr) return -1;
    // Opened through the data root, regular files only; never through the
    // descriptor layer's own RTD redirection.
    const int fd = sysOpenFile(path, O_RDONLY);
    if (fd < 0) {
        sysWarn("Failed tp open file: %s.", path);
        return -1;
    }
    return openHandle(fd, true, magic, handle);
}

int qwrDisk::OpenKXWFileAndInitHdl(const char* path, KXWFileHandle*& handle) {
    return KXWOpenFileAndInitHdl(path, handle, QWAX_MAGIC_KXW);
}

int qwrDisk::OpenRTDFileAndInitHdl(const char* path, KXWFileHandle*& handle) {
    return KXWOpenFileAndInitHdl(path, handle, QWAX_MAGIC_RTD);
}

int qwrDisk::DcmpRTDFile(KXWFileHandle* h) {
    if (h == nullptr || h->failed) return -1;
    auto fail = [h]() {
        h->failed = true;
        return -1;
    };
    uint8_t word[4];
    if (!vfdPreadExact(h->fd, word, 4, h->pos)) return fail();
    h->pos += 4;
    const uint32_t len = qwrLoadU32(word, QWR_ORDER_HOST);
    if (len == QWR_KXW_END_MARKER) {
        h->valid = -1;
        return 0;
    }
    if (static_cast<int32_t>(len) < 0) return fail();
    if (len > static_cast<uint32_t>(h->bufSize)) {
        sysWarn("DcmpRTDFIle: data length is larger than buffer.\n");
        return fail();
    }
    if (!vfdPreadExact(h->fd, h->input, size_t{len} + 1, h->pos)) return fail();
    h->pos += int64_t{len} + 1;
    if (BlockChecksumXorFold(h->input, static_cast<int>(len)) != static_cast<uint8_t>(h->input[len])) {
        sysWarn("DcmpRTDFIle: Check Sum failed");
        return fail();
    }
    // The text may take at most B - 1 bytes; decompression never writes more
    // than B, so a chunk that would expand beyond fails as damaged.
    unsigned produced = 0;
    const int ok = qwCmp_Decompress(kZlibMethod, h->input, len, h->buf, static_cast<unsigned>(h->bufSize),
                                    qwCmpObj_GetWorkBuf(h->cmp), &produced);
    if (!ok) return fail();
    if (produced >= static_cast<unsigned>(h->bufSize)) {
        sysWarn("DcmpRTDFIle: decmp data length is larger than buffer.\n");
        return fail();
    }
    h->buf[produced] = '\0';
    h->valid = static_cast<int>(produced);
    h->cursor = h->buf;
    h->consumed = 0;
    return 0;
}

int qwrDisk::ReadLineFromBuf(const char* text, char* line, int size, const char** next) {
    if (text == nullptr || line == nullptr || *text == '\0') return -1;
    const char* nl = std::strchr(text, '\n');
    const size_t count = nl != nullptr ? static_cast<size_t>(nl - text) + 1 : std::strlen(text);
    const size_t textLen = nl != nullptr ? count - 1 : count;
    // The line's text and its terminating NUL must fit.
    if (size <= 0 || textLen + 1 > static_cast<size_t>(size) || count > INT_MAX) {
        sysWarn("size of read string(%d) is larger than input buffer size(%d).\n", static_cast<int>(count), size);
        return -1;
    }
    if (next != nullptr) *next = text + count;
    // An empty line gives an empty text (never the line read before).
    std::memcpy(line, text, textLen);
    line[textLen] = '\0';
    return static_cast<int>(count);
}

int qwrDisk::ReadLineFromKXWFileHandle(KXWFileHandle* h, char* line, int size) {
    if (h == nullptr || h->failed || h->valid < 0) return -1;
    // A chunk without text (a writer may flush an empty one) is passed over.
    while (h->consumed >= h->valid) {
        if (DcmpRTDFile(h) != 0 || h->valid < 0) return -1;
    }
    const char* next = nullptr;
    const int count = ReadLineFromBuf(h->cursor, line, size, &next);
    if (count < 0) {
        // A line that does not fit (or no text) ends the reading for good.
        h->failed = true;
        return -1;
    }
    h->cursor = const_cast<char*>(next);
    h->consumed += count;
    return static_cast<int>(std::strlen(line));
}

int qwrDisk::DestoryKXWFileHandle(KXWFileHandle* h) {
    if (h == nullptr) return 0;
    if (h->ownsFd && h->fd >= 0) vfdClose(h->fd);
    qwrFree(h->buf);
    qwrFree(h->input);
    qwCmpObj_Destroy(h->cmp);
    qwrFree(h);
    return 0;
}

// ---- finding source files ---------------------------------------------------------------------------------

namespace {

bool endsWith(const char* path, const char* suffix) {
    const size_t len = std::strlen(path), slen = std::strlen(suffix);
    return len > slen && std::strcmp(path + len - slen, suffix) == 0;
}

}  // namespace

// Where a source named in a descriptor, a KXW index or a joined listing is.
// Names are only looked up to choose the text of the path; the file is opened
// later through the data root, which alone decides what may be read.
const char* qwrFindSourceFile(const char* name, const char* pwd, const char* dir, bool joined,
                              const char* noPwdMsg) {
    if (name == nullptr) return nullptr;
    if (joined) return sysPermString(name);
    std::string candidate = name;
    std::string base = dir != nullptr ? dir : ".";
    if (base == "." || base == "..") {
        if (pwd == nullptr) {
            sysWarn("%s", noPwdMsg);
            return nullptr;
        }
        base = std::string(pwd) + "/" + base;
    }
    if (!platFileExists(name) && !endsWith(name, ".qwax.gz") && !endsWith(name, ".qwax.bz2")) {
        const std::string gz = candidate + ".gz";
        const char* full = sysFullPath(gz.c_str(), base.c_str());
        if (full != nullptr && platFileExists(full)) candidate = gz;
    }
    const char* full = sysFullPath(candidate.c_str(), base.c_str());
    if (full != nullptr && platFileExists(full)) candidate = full;
    return sysPermString(candidate.c_str());
}

const char* qwrDisk::FileFindingMechanism(const char* name, const char* pwd, const char* dir, bool joined) {
    return qwrFindSourceFile(name, pwd, dir, joined, "Parse vrtl/kxw file fail, due to no PWD env.\n");
}

// ---- the KXW index --------------------------------------------------------------------------------------

int qwrDisk::ParseKXWFileImpl(const char* path, kxwFileInfo& info, int* version) {
    if (IsCompressedVrtlFile(path)) {
        sysWarn(kCompressedVrtlMsg);
        return -1;
    }
    HandleCloser hc;
    const int rc = OpenKXWFileAndInitHdl(path, hc.h);
    if (rc != 0) return rc;
    info = kxwFileInfo{};
    info.path = const_cast<char*>(sysPermString(path));

    std::vector<char> line(QWR_KXW_LINE_BYTES);
    auto notValid = [&]() {
        sysWarn("File %s is not valid KXW file.\n", path);
        return -1;
    };
    auto next = [&]() { return ReadLineFromKXWFileHandle(hc.h, line.data(), QWR_KXW_LINE_BYTES) >= 0; };
    if (!next() || std::strcmp(line.data(), "@QWAX rc file Version 1.0") != 0) return notValid();
    if (!next() || std::strcmp(line.data(), "[VRTL_FILE_HEADER]") != 0) return notValid();
    if (!next()) return notValid();  // the writer's comment line
    int v = 0;
    if (!next() || std::sscanf(line.data(), "Version = %d", &v) != 1) return notValid();
    if (!next() || std::strcmp(line.data(), "[VRTL_FILE_SOURCE]") != 0) return notValid();
    std::vector<char> word(QWR_KXW_LINE_BYTES);
    if (!next() || std::sscanf(line.data(), "FileType = %8319s", word.data()) != 1) return notValid();
    static constexpr const char* kTypeWords[] = {"switch", "split", "stitch", "streamlined"};
    int mode = 0;
    for (int i = 0; i < 4 && mode == 0; ++i)
        if (std::strcmp(word.data(), kTypeWords[i]) == 0) mode = i + 1;
    if (mode == 0) {
        sysWarn("Fail to open virtual file %s: Incorrect type string.\n", path);
        return notValid();
    }
    if (version != nullptr) *version = v;

    const char* pwd = sysGetEnv("PWD");
    char* dir = sysDirName(path);
    const std::string dirCopy = dir != nullptr ? dir : ".";
    char** table = kxwSourceTable();
    int count = 0;
    while (next()) {
        int n = 0;
        if (std::sscanf(line.data(), "File%d = %8319s", &n, word.data()) != 2) break;
        if (n != count + 1) sysWarn("File index incorrect.\n");
        if (count == QWR_MAX_VRTL_SOURCES) {
            sysWarn("Input file count exceed %d.\n", QWR_MAX_VRTL_SOURCES);
            return -1;
        }
        const char* found = FileFindingMechanism(word.data(), pwd, dirCopy.c_str(), false);
        if (found == nullptr) return -1;
        table[count++] = const_cast<char*>(found);
    }
    info.mode = mode;
    info.src_count = count;
    info.src_paths = table;
    return count == 0 ? -1 : 0;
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
    const int fd = sysOpenFile(path, O_RDONLY);
    if (fd < 0) return false;
    uint8_t head[4];
    const bool ok = vfdPreadExact(fd, head, 4, 0) && qwrLoadU32(head, QWR_ORDER_HOST) == magic;
    vfdClose(fd);
    return ok;
}

bool qwrDisk::IsKXWFile(const char* path) {
    const char* found = KXWFindFile(path);
    if (found == nullptr) return false;
    const std::string index = found;
    if (!IsVrtlFile(index.c_str())) return false;
    qwaxVrtlFileInfo info{};
    if (ParseVrtlFile(index.c_str(), info) != 0 || info.src_count < 1) return false;
    for (int i = 0; i < info.src_count; ++i)
        if (info.src_paths[i] != nullptr && IsRTDFile(info.src_paths[i])) return true;
    return false;
}

// ---- RTD files ----------------------------------------------------------------------------------------

bool qwrDisk::IsRTDFile(const char* path) {
    if (!KXWCheckFileMagicNum(path, QWAX_MAGIC_RTD)) return false;
    char* represent = GetRepresentQWAXFromRTDFile(path);
    if (represent == nullptr) return false;
    sysFree(represent);
    return true;
}

namespace {

// The representative file of an open RTD container.
char* representOf(KXWFileHandle* h, const char* path) {
    std::vector<char> line(QWR_KXW_LINE_BYTES);
    qwrRTDStruct probe{};
    if (qwrDisk::ReadLineFromKXWFileHandle(h, line.data(), QWR_KXW_LINE_BYTES) >= 0 &&
        std::strncmp(line.data(), "Version", 7) != 0) {
        sysWarn(kWrongRTDMsg, path);
        return nullptr;
    }
    if (qwrDisk::ReadLineFromKXWFileHandle(h, line.data(), QWR_KXW_LINE_BYTES) >= 0 &&
        qwrDisk::ParseRTDGlobalInfo(line.data(), probe) != 0) {
        sysWarn(kWrongRTDMsg, path);
        return nullptr;
    }
    if (qwrDisk::ReadLineFromKXWFileHandle(h, line.data(), QWR_KXW_LINE_BYTES) < 0) return nullptr;
    const std::vector<std::string> tokens = splitSpaces(line.data());
    if (tokens.size() < 3 || tokens[2].empty()) return nullptr;
    char* copy = static_cast<char*>(sysMalloc(tokens[2].size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, tokens[2].c_str(), tokens[2].size() + 1);
    return copy;
}

}  // namespace

char* qwrDisk::GetRepresentQWAXFromRTDFile(const char* path) {
    HandleCloser hc;
    if (OpenRTDFileAndInitHdl(path, hc.h) != 0) return nullptr;
    return representOf(hc.h, path);
}

char* qwrGetRepresentQWAXFromRTDFd(int fd, const char* path) {
    HandleCloser hc;
    if (fd < 0 || openHandle(fd, false, QWAX_MAGIC_RTD, hc.h) != 0) return nullptr;
    return representOf(hc.h, path);
}

int qwrDisk::ParseRTDVersion(const char* line, qwrRTDStruct& rtd) {
    if (line == nullptr || std::strncmp(line, "Version", 7) != 0) return -1;
    rtd.version = std::strlen(line) > 8 ? std::atoi(line + 8) : 0;
    return 0;
}

int qwrDisk::ParseRTDGlobalInfo(const char* line, qwrRTDStruct& rtd) {
    if (line == nullptr) return -1;
    const std::vector<std::string> tokens = splitSpaces(line);
    int64_t files = 0, entries = 0;
    // Both counts are checked as 64-bit numbers: each must be positive and
    // their product must stay within what a table may hold.
    if (tokens.size() < 2 || !parseNumber(tokens[0], 1, kMaxRTDEntries, &files) ||
        !parseNumber(tokens[1], 1, kMaxRTDEntries, &entries) || files * entries > kMaxRTDEntries)
        return -1;
    rtd.file_count = static_cast<int>(files);
    rtd.entries_per_file = static_cast<int>(entries);
    return 0;
}

int qwrDisk::OpenAndParseRTDFile(const char* path, qwrRTDStruct*& out) {
    out = nullptr;
    if (path == nullptr) return -1;
    auto* rtd = static_cast<qwrRTDStruct*>(qwrCalloc(1, sizeof(qwrRTDStruct), "qwrDisk::OpenAndParseRTDFile"));
    if (rtd == nullptr) return -3;
    const int rc = OpenRTDFileAndInitHdl(path, rtd->handle);
    if (rc != 0) {
        qwrFree(rtd);
        return rc;
    }
    auto wrong = [&]() {
        sysWarn(kWrongRTDMsg, path);
        if (rtd->table == nullptr) {
            DestoryKXWFileHandle(rtd->handle);
            qwrFree(rtd);
        } else {
            CloseAndFreeRTDStruct(rtd);
        }
        return -1;
    };
    std::vector<char> line(QWR_KXW_LINE_BYTES);
    if (ReadLineFromKXWFileHandle(rtd->handle, line.data(), QWR_KXW_LINE_BYTES) >= 0 &&
        ParseRTDVersion(line.data(), *rtd) != 0)
        return wrong();
    if (ReadLineFromKXWFileHandle(rtd->handle, line.data(), QWR_KXW_LINE_BYTES) < 0 ||
        ParseRTDGlobalInfo(line.data(), *rtd) != 0)
        return wrong();
    // The row array is allocated now; each row only when a line names it.
    rtd->table = static_cast<qwrRTDEntry**>(
        qwrCalloc(static_cast<size_t>(rtd->file_count), sizeof(qwrRTDEntry*), "qwrDisk::OpenAndParseRTDFile"));
    if (rtd->table == nullptr) {
        DestoryKXWFileHandle(rtd->handle);
        qwrFree(rtd);
        return -3;
    }
    while (ReadLineFromKXWFileHandle(rtd->handle, line.data(), QWR_KXW_LINE_BYTES) >= 0) {
        const std::vector<std::string> tokens = splitSpaces(line.data());
        int64_t row = 0, entry = 0;
        if (tokens.size() != 5 || !parseNumber(tokens[0], 0, rtd->file_count - 1, &row) ||
            !parseNumber(tokens[1], 0, rtd->entries_per_file - 1, &entry) || tokens[2].empty())
            return wrong();
        qwrRTDEntry*& r = rtd->table[row];
        if (r == nullptr) {
            r = static_cast<qwrRTDEntry*>(qwrCalloc(static_cast<size_t>(rtd->entries_per_file), sizeof(qwrRTDEntry),
                                                    "qwrDisk::OpenAndParseRTDFile"));
            if (r == nullptr) {
                CloseAndFreeRTDStruct(rtd);
                return -3;
            }
        }
        char* copy = static_cast<char*>(qwrMalloc(tokens[2].size() + 1, "qwrDisk::OpenAndParseRTDFile"));
        if (copy == nullptr) {
            CloseAndFreeRTDStruct(rtd);
            return -3;
        }
        std::memcpy(copy, tokens[2].c_str(), tokens[2].size() + 1);
        qwrFree(r[entry].path);
        r[entry].path = copy;
    }
    // A damaged chunk is no end of the table.
    if (rtd->handle->failed) return wrong();
    out = rtd;
    return 0;
}

int qwrDisk::CloseAndFreeRTDStruct(qwrRTDStruct* rtd) {
    if (rtd == nullptr || rtd->handle == nullptr) return -1;
    DestoryKXWFileHandle(rtd->handle);
    rtd->handle = nullptr;
    if (rtd->table == nullptr) return -1;
    for (int i = 0; i < rtd->file_count; ++i) {
        if (rtd->table[i] == nullptr) continue;
        for (int j = 0; j < rtd->entries_per_file; ++j) qwrFree(rtd->table[i][j].path);
        qwrFree(rtd->table[i]);
    }
    qwrFree(rtd->table);
    qwrFree(rtd);
    return 0;
}

// ---- the basic check --------------------------------------------------------------------------------------

int qwrDisk::FileBasicCheck(const char* path, int verbose) {
    if (path == nullptr) return -1;
    auto say = [&](const char* fmt, int rc) {
        if (verbose != 0) sysWarn(fmt, path);
        return rc;
    };
    platFileInfo info;
    if (!platGetFileInfo(path, &info)) return say("File (%s) does not exist.\n", 10);
    if (!platIsReadable(path)) return say("File (%s) is not readable.\n", 16);
    if (info.isDirectory) return say("File (%s) is a directory.\n", 11);
    if (info.size == 0) return say("File (%s) is empty.\n", 12);
    if (Exceed2G(path)) return say("This file (%s) is too large to be opened.\n", -1);
    return 0;
}
