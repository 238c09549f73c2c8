// Joined files (the layout is in file/joinedfile.h): the container that
// reads the table and members of a joined file, hands its listing to the
// listing parser, and writes a joined file out again after files were added
// or the listing replaced.
#include "file/joinedfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/filesys.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/openfile.h"

namespace {

// On-disk sizes of the three fixed records. File header: a zero word, the joined magic at 4, the
// 64-bit table offset at 8. Table header: a 16-byte text tag, a zero word, the entry count at 20,
// a skip length at 24. Entry: index, entry length at 4, member size at 8, member offset at 16,
// skip length at 24, name length at 28, then the name bytes. The Load and Append methods both
// spell out these positions, so a change to one side needs the same change on the other.
constexpr unsigned kHeaderBytes = 16;
constexpr unsigned kTableHeaderBytes = 28;
constexpr unsigned kEntryBytes = 32;
// A listing is a short text: a file naming 10240 sources with long paths
// stays far below this.
constexpr int64_t kMaxListingBytes = 64 << 20;
// AppendFileContent asks for the larger size first and halves it on failure down to the smaller
// one: 64, 32, 16, 8, 4, then 2 MiB.
constexpr size_t kCopyBufferMax = size_t{64} << 20;
constexpr size_t kCopyBufferMin = size_t{2} << 20;
// The two section headings are looked for anywhere in a line, so blanks or other text around them
// do not hide a section.
constexpr const char kPrescopeSection[] = "[VRTL_FILE_ADD_PRESCOPE]";
constexpr const char kSourceSection[] = "[VRTL_FILE_SOURCE]";

int64_t le64(const uint8_t* p) { return static_cast<int64_t>(qwrLoadU64(p, QWR_ORDER_HOST)); }
int32_t le32(const uint8_t* p) { return static_cast<int32_t>(qwrLoadU32(p, QWR_ORDER_HOST)); }

// Stores the least significant byte first by shifting, whatever the host's own order: 0x01020304
// becomes the bytes 04 03 02 01. The cast to unsigned keeps the shifts of a negative value well
// defined.
void put32(uint8_t* p, int32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
void put64(uint8_t* p, int64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}

// Exactly n bytes at the offset; false on an error or an early end.
bool preadAll(int fd, void* buf, size_t n, int64_t offset) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        // Zero means the file ended before n bytes were read; errno is not set in that case, so
        // the number in a caller's warning may be from an earlier call.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        offset += r;
    }
    return true;
}

// Writes at the descriptor's current position and moves it on, so consecutive calls append one
// after the other. The part already written stays in the file when a later part fails.
bool writeAll(int fd, const void* buf, size_t n) {
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A listing line "File<k> = <word>" (as the listing writer makes it): the
// number and, when asked, the word (the first blank-free run after "=").
// With needWord clear, "File<k> =" alone is enough.
bool parseFileLine(const std::string& line, long* k, std::string* word, bool needWord) {
    if (line.compare(0, 4, "File") != 0) return false;
    size_t i = 4;
    auto blank = [&](size_t at) { return at < line.size() && std::isspace(static_cast<unsigned char>(line[at])); };
    while (blank(i)) ++i;
    bool negative = false;
    // A sign is accepted and carried into k, so that a negative number reaches the caller's range
    // check instead of making the line look like ordinary text.
    if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
    const size_t digits = i;
    long n = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        // A number too long for any source index is kept out of range.
        if (n < 100000000) n = n * 10 + (line[i] - '0');
        ++i;
    }
    if (i == digits) return false;
    while (blank(i)) ++i;
    if (i >= line.size() || line[i] != '=') return false;
    ++i;
    *k = negative ? -n : n;
    if (!needWord) return true;
    while (blank(i)) ++i;
    const size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i == start) return false;
    *word = line.substr(start, i - start);
    return true;
}

bool contains(const std::string& line, const char* text) { return line.find(text) != std::string::npos; }

// Splits a text into lines: each cut at its first carriage return or line
// feed; a last line without a line feed counts.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(at, nl - at);
        const size_t cr = line.find('\r');
        if (cr != std::string::npos) line.resize(cr);
        lines.push_back(std::move(line));
        at = nl + 1;
    }
    return lines;
}

// The whole of a regular file opened through the data root, at most limit
// bytes; false when it cannot be read or is larger.
bool readWholeFile(const char* name, int64_t limit, std::string* out) {
    const int fd = sysOpenFile(name, O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && st.st_size >= 0 && st.st_size <= limit;
    if (ok) {
        out->resize(static_cast<size_t>(st.st_size));
        ok = preadAll(fd, out->data(), out->size(), 0);
    }
    close(fd);
    return ok;
}

}  // namespace

// ---- life ---------------------------------------------------------------------------------------------

JoinedFile::~JoinedFile() {
    qwrFree(copyBuffer);
    CloseJoinedFile();
}

void JoinedFile::AddRef() { ++refCount; }

// The object deletes itself when the count reaches zero, so a caller must not touch it after
// giving up its last reference.
void JoinedFile::Release() {
    if (--refCount <= 0) delete this;
}

// On success the caller owns the object and ends it with Release. On failure *out stays null and
// the half-loaded object is released here, its destructor closing whatever Open had opened.
// CheckQWAXFile also uses this call as a test of whether a file is a joined one.
int CreateJoinedFile(const char* path, IJoinedFile** out) {
    if (out == nullptr) return -9;
    *out = nullptr;
    auto* joined = new (std::nothrow) JoinedFile();
    if (joined == nullptr) return -3;
    const int rc = joined->Open(path);
    if (rc != 0) {
        joined->Release();
        return rc;
    }
    *out = joined;
    return 0;
}

// ---- loading ------------------------------------------------------------------------------------------

int JoinedFile::Open(const char* p) {
    if (p == nullptr) return -9;
    if (!path.empty()) return -1;
    path = p;
    const int rc = CloseJoinedFile();
    if (rc != 0) return rc;
    joinedFd = sysOpenFile(p, O_RDONLY);
    if (joinedFd < 0) return -1;
    struct stat st {};
    if (fstat(joinedFd, &st) != 0) return -1;
    // This size is the bound against which the loaders check the offsets and lengths found in the
    // file.
    joinedSize = st.st_size;
    return LoadJoinedFile();
}

// Accepts the file when the first word is zero and the second is the joined magic, and hands back
// the table offset unchecked; LoadJoinedFileTableHeader does the range check.
int JoinedFile::LoadJoinedFileHeader(int64_t* tableOffset) {
    uint8_t head[kHeaderBytes];
    if (!preadAll(joinedFd, head, sizeof head, 0) || le32(head) != 0 ||
        static_cast<uint32_t>(le32(head + 4)) != QWAX_MAGIC_JOINED)
        return -1;
    *tableOffset = le64(head + 8);
    return 0;
}

int JoinedFile::LoadJoinedFileTableHeader(int64_t tableOffset, int* count, int64_t* entriesAt) {
    // The table cannot start inside the file header and must leave room for its own 28 bytes. For
    // a file shorter than that the right-hand side is negative, so the test refuses it as well.
    if (tableOffset < kHeaderBytes || tableOffset > joinedSize - kTableHeaderBytes) {
        sysWarn("JoinedFile::LoadJoinedFile the table lies outside the file.\n");
        return -1;
    }
    uint8_t head[kTableHeaderBytes];
    if (!preadAll(joinedFd, head, sizeof head, tableOffset)) {
        sysWarn("JoinedFile::LoadJoinedFileTableHeader failed to read file, errno = %d.\n", errno);
        return -1;
    }
    const int32_t n = le32(head + 20), skip = le32(head + 24);
    // The skip length lets a table carry extra bytes between its header and its first entry; they
    // are passed over unread. The sum is made in 64 bits, so a large skip cannot wrap.
    const int64_t at = tableOffset + kTableHeaderBytes + (skip > 0 ? skip : 0);
    // Every entry takes at least its fixed part and one name byte.
    if (n < 0 || skip < 0 || at > joinedSize || int64_t{n} * (kEntryBytes + 1) > joinedSize - at) {
        sysWarn("JoinedFile::LoadJoinedFileTableHeader the table does not fit the file.\n");
        return -1;
    }
    *count = n;
    *entriesAt = at;
    return 0;
}

// Walks the entries with a running offset, because their lengths vary with skip and name. An entry
// at 1000 with no skip and a name length of 6 puts the next one at 1000 + 32 + 6 = 1038. Any
// damaged entry stops the load with an error. The index and entry length stored in the first eight
// bytes are not looked at.
int JoinedFile::LoadJoinedFileTable(int count, int64_t at) {
    nameIndex.clear();
    contained.clear();
    for (int i = 0; i < count; ++i) {
        uint8_t entry[kEntryBytes];
        if (at > joinedSize - kEntryBytes || !preadAll(joinedFd, entry, sizeof entry, at)) {
            sysWarn("JoinedFile::LoadJoinedFileTable failed to read file, errno = %d.\n", errno);
            return -1;
        }
        const int64_t size = le64(entry + 8), offset = le64(entry + 16);
        const int32_t skip = le32(entry + 24), nameLen = le32(entry + 28);
        at += kEntryBytes;
        // The offset is at most joinedSize here, so the difference is not negative, and comparing
        // against it avoids a sum that could overflow.
        if (skip < 0 || skip > joinedSize - at) {
            sysWarn("JoinedFile::LoadJoinedFileTable failed to seek file, errno = %d.\n", errno);
            return -1;
        }
        at += skip;
        if (nameLen < 1 || nameLen > joinedSize - at) {
            sysWarn("JoinedFile::LoadJoinedFileTable failed to read file, errno = %d.\n", errno);
            return -1;
        }
        std::string name(static_cast<size_t>(nameLen), '\0');
        if (!preadAll(joinedFd, name.data(), name.size(), at)) {
            sysWarn("JoinedFile::LoadJoinedFileTable failed to read file, errno = %d.\n", errno);
            return -1;
        }
        at += nameLen;
        // The name ends at its NUL, which must lie within its length.
        const size_t end = name.find('\0');
        if (end == std::string::npos || end == 0) {
            sysWarn("JoinedFile::LoadJoinedFileTable the name of contained file %d is damaged.\n", i);
            return -1;
        }
        name.resize(end);
        // A member lies wholly inside the joined file.
        if (size < 0 || offset < 0 || offset > joinedSize || size > joinedSize - offset) {
            sysWarn("JoinedFile::LoadJoinedFileTable contained file %d lies outside the file.\n", i);
            return -1;
        }
        ContainedFile c;
        c.isStored = true;
        c.name = name;
        c.size = size;
        c.offset = offset;
        contained.push_back(std::move(c));
        // When two entries carry the same name, the later one is found by name; the earlier one
        // can still be reached by its index.
        nameIndex[name] = i;
    }
    return 0;
}

// The order matters: the table gives the position of the listing, which is entry 0, and the
// listing must be split into lines before AddMainFile can look for prescopes in it.
int JoinedFile::LoadJoinedFile() {
    int64_t tableOffset = 0;
    if (LoadJoinedFileHeader(&tableOffset) != 0) return -1;
    int count = 0;
    int64_t at = 0;
    if (LoadJoinedFileTableHeader(tableOffset, &count, &at) != 0) return -1;
    if (LoadJoinedFileTable(count, at) != 0) return -1;
    if (LoadVirtualQWAXFile() != 0) return -1;
    return AddMainFile();
}

// Fills listingLines and hasPrescopeSection from entry 0, reading either the stored member or a
// file on disk that has not been joined yet. An empty table is an error, so a joined file without
// a listing cannot be opened.
int JoinedFile::LoadVirtualQWAXFile() {
    if (contained.empty()) return -1;
    listingLines.clear();
    hasPrescopeSection = false;
    std::string text;
    const ContainedFile& listing = contained[0];
    if (listing.isStored) {
        // The listing is read straight from the joined file: no copy of it
        // is put anywhere else.
        if (listing.size > kMaxListingBytes) {
            sysWarn("JoinedFile::LoadVirtualQWAXFile the listing is too large.\n");
            return -1;
        }
        text.resize(static_cast<size_t>(listing.size));
        if (ReadJoinedFile(text.data(), listing.offset, listing.size) != 0) return -1;
    } else if (!readWholeFile(listing.name.c_str(), kMaxListingBytes, &text)) {
        sysWarn("JoinedFile::LoadVirtualQWAXFile failed to open file %s, errno = %d\n", listing.name.c_str(), errno);
        return -1;
    }
    listingLines = splitLines(text);
    for (const std::string& line : listingLines)
        if (contains(line, kPrescopeSection)) hasPrescopeSection = true;
    return 0;
}

// Copies the words of the prescope section into the members. "File2 = top.u1" sets the prescope of
// contained[2], the number being used directly as the index. The section is taken to run to the
// end of the listing, and a line without a word leaves its member's prescope as it was.
int JoinedFile::AddMainFile() {
    if (!hasPrescopeSection) return 0;
    bool inSection = false;
    for (const std::string& line : listingLines) {
        if (!inSection) {
            inSection = contains(line, kPrescopeSection);
            continue;
        }
        long k = 0;
        std::string word;
        if (!parseFileLine(line, &k, &word, true)) continue;
        // The number comes from the text of the listing and is used as an index just below, so one
        // outside the table ends the load.
        if (k < 0 || k >= static_cast<long>(contained.size())) {
            sysWarn("JoinedFile::AddMainFile Incorrect Virtual QWAX File formant.\n");
            return -1;
        }
        contained[static_cast<size_t>(k)].prescope = word;
    }
    return 0;
}

int JoinedFile::ReadJoinedFile(char* buffer, int64_t offset, int64_t count) {
    // CloseJoinedFile closes the descriptor under this same lock, so it cannot be closed, and its
    // number given to another file, in the middle of a read.
    platCriticalSectionGuard guard(lock);
    if (joinedFd < 0 || count < 0 || !preadAll(joinedFd, buffer, static_cast<size_t>(count), offset)) {
        sysWarn("JoinedFile::ReadJoinedFile failed to seek, errno = %d", errno);
        return -1;
    }
    return 0;
}

// ---- the container's reading operations ---------------------------------------------------------------------

int JoinedFile::GetMainFileContent(char* buffer, unsigned size, int* length) {
    if (contained.empty()) {
        sysWarn("JoinedFile::GetMainFileContent there is no contained file.\n");
        return -1;
    }
    const ContainedFile& listing = contained[0];
    if (!listing.isStored) {
        sysWarn("JoinedFile::GetMainFileContent the file is not joined yet.\n");
        return -1;
    }
    if (buffer == nullptr) {
        if (length != nullptr) *length = static_cast<int>(listing.size > INT_MAX ? INT_MAX : listing.size);
        return 0;
    }
    if (listing.size > static_cast<int64_t>(size)) {
        sysWarn("JoinedFile::GetMainFileContent Input buffer is too small.\n");
        return -1;
    }
    if (length != nullptr) *length = static_cast<int>(listing.size);
    return ReadJoinedFile(buffer, listing.offset, listing.size);
}

int JoinedFile::GetContainedFileCount(int* count) {
    if (count != nullptr) *count = static_cast<int>(contained.size());
    return 0;
}

// The buffer must have room for the name and its NUL, so a name of 5 characters needs 6 bytes. A
// null buffer skips the copy and just reports the size.
int JoinedFile::GetContainedFileName(unsigned index, char* buffer, unsigned size, int* out) {
    if (index >= contained.size()) {
        sysWarn("JoinedFile::GetContainedFileName Invalid File Index.\n");
        return -1;
    }
    const ContainedFile& c = contained[index];
    if (buffer != nullptr) {
        if (size < c.name.size() + 1) {
            sysWarn("JoinedFile::GetContainedFileName Input buffer is too small.\n");
            return -1;
        }
        std::memcpy(buffer, c.name.c_str(), c.name.size() + 1);
    }
    // This holds the low 32 bits of the member size: a member of 5 GiB is reported as 1073741824.
    // The 64-bit size comes from GetContainedFileSize.
    if (out != nullptr) *out = static_cast<int>(static_cast<uint32_t>(c.size));
    return 0;
}

int JoinedFile::GetContainedFileSize(unsigned index, int64_t* size) {
    if (size == nullptr) return -1;
    if (index >= contained.size()) {
        sysWarn("JoinedFile::GetContainedFileSize Invalid File Index.\n");
        return -1;
    }
    *size = contained[index].size;
    return 0;
}

int JoinedFile::GetContainedFileSize(const char* name, int64_t* size) {
    auto it = name != nullptr ? nameIndex.find(name) : nameIndex.end();
    if (it == nameIndex.end()) {
        sysWarn("JoinedFile::GetContainedFileSize can't find file %s\n", name != nullptr ? name : "");
        return -1;
    }
    return GetContainedFileSize(static_cast<unsigned>(it->second), size);
}

// Opens a member for reading. The handle is an index into the handles vector and stands for a byte
// range of the joined file plus a position of its own, so several handles can read the same or
// different members through the one descriptor.
int JoinedFile::GetContainedFile(unsigned index, int* handle) {
    if (handle == nullptr) return -1;
    if (index >= contained.size()) {
        sysWarn("JoinedFile::GetContainedFile has invalid file index.\n");
        return -1;
    }
    const ContainedFile& c = contained[index];
    // Only members whose bytes lie in the joined file can be read.
    if (!c.isStored || handles.size() >= static_cast<size_t>(INT_MAX)) return -1;
    handles.push_back(JoinedReadHandle{c.offset, c.offset + c.size, 0});
    *handle = static_cast<int>(handles.size() - 1);
    return 0;
}

int JoinedFile::GetContainedFile(const char* name, int* handle) {
    auto it = name != nullptr ? nameIndex.find(name) : nameIndex.end();
    if (it == nameIndex.end()) {
        sysWarn("JoinedFile::GetContainedFile can't find file %s\n", name != nullptr ? name : "");
        return -1;
    }
    return GetContainedFile(static_cast<unsigned>(it->second), handle);
}

int64_t JoinedFile::Read(int handle, char* buffer, unsigned count) {
    if (buffer == nullptr) {
        sysWarn("JoinedFile::Read Null input buffer.\n");
        return -1;
    }
    if (handle < 0 || static_cast<size_t>(handle) >= handles.size()) {
        sysWarn("JoinedFile::Read Invalid handle.\n");
        return -1;
    }
    JoinedReadHandle& h = handles[static_cast<size_t>(handle)];
    // A read is all or nothing: with 100 bytes in the member and the position at 90, asking for 20
    // fails and leaves the position at 90, where asking for 10 succeeds. Callers must work out the
    // remaining length themselves.
    if (int64_t{count} > h.end - h.start - h.position) {
        sysWarn("JoinedFile::Read Target reading range overflows.\n");
        return -1;
    }
    if (ReadJoinedFile(buffer, h.start + h.position, count) != 0) return -1;
    // The position moves on after a successful read, so a failed one can be repeated at the same
    // place.
    h.position += count;
    return count;
}

int64_t JoinedFile::Seek(int handle, int64_t offset, int whence) {
    if (handle < 0 || static_cast<size_t>(handle) >= handles.size()) {
        sysWarn("JoinedFile::Seek Invalid handle.\n");
        return -1;
    }
    JoinedReadHandle& h = handles[static_cast<size_t>(handle)];
    const int64_t size = h.end - h.start;
    int64_t base;
    // The values 0, 1 and 2 count from the start of the member, from the current position and from
    // its end.
    switch (whence) {
        case 0: base = 0; break;
        case 1: base = h.position; break;
        case 2: base = size; break;
        default:
            sysWarn("JoinedFile::Seek Invalid seek type.\n");
            return -1;
    }
    // base and size lie in [0, 2^63); an offset that would leave them is out.
    if (offset < -base || offset > size - base) {
        sysWarn("JoinedFile::Seek Out of valid range.\n");
        return -1;
    }
    h.position = base + offset;
    return h.position;
}

int64_t JoinedFile::Write(int, const char*, unsigned) {
    sysWarn("JoinedFile::Write not implemented .\n");
    return -1;
}

// Handles share the joined file's descriptor, so there is nothing to close for one of them; its
// entry stays in the vector and the numbers of the others do not shift.
int JoinedFile::Close(int) { return 0; }

int JoinedFile::VirtualFdDecoder(int, int, int*) {
    sysWarn("JoinedFile::VirtualFdDecoder not implemented .\n");
    return -1;
}

// ---- building a new content -------------------------------------------------------------------------------

int JoinedFile::AddFile(const char* p, int* count, const char* prescope) {
    ContainedFile c;
    c.name = p != nullptr ? p : "";
    if (hasPrescopeSection && prescope != nullptr) c.prescope = prescope;
    contained.push_back(std::move(c));
    if (count != nullptr) *count = static_cast<int>(contained.size());
    listingNeedsRewrite = true;
    return 0;
}

// Starts a new content from a listing on disk, and needs an object that holds no files yet. The
// listing goes in as entry 0, because LoadVirtualQWAXFile reads it from there, and each source
// line adds one member after it.
int JoinedFile::AddVirtualFile(const char* listingPath) {
    if (listingPath == nullptr) return -9;
    if (!contained.empty()) return -1;
    AddFile(listingPath, nullptr, nullptr);
    if (LoadVirtualQWAXFile() != 0) return -1;
    char* dir = sysDirName(listingPath);
    // The listing's directory is the second place where CheckQWAXFile and OpenMember look for a
    // source, so names written relative to the listing can be found.
    listingDir = dir != nullptr ? dir : "";
    bool inSource = false;
    const std::vector<std::string> lines = listingLines;
    for (const std::string& line : lines) {
        if (contains(line, kPrescopeSection)) inSource = false;
        else if (contains(line, kSourceSection)) inSource = true;
        long k = 0;
        std::string word;
        // The position of the line, not its number, decides the member's index, whereas
        // AddMainFile goes by the number. The two agree when the sources are numbered 1, 2, 3 in
        // the order of their lines.
        if (inSource && parseFileLine(line, &k, &word, true)) AddFile(word.c_str(), nullptr, nullptr);
    }
    return AddMainFile();
}

// Replaces the listing at index 0 and leaves the members alone. Resetting the entry marks it as
// not stored, which makes the load below read it from disk and makes CheckNewFiles report that
// there is something to write.
int JoinedFile::SetMainFile(const char* listingPath) {
    if (listingPath == nullptr) return -9;
    if (contained.empty()) return -1;
    ContainedFile& listing = contained[0];
    listing = ContainedFile{};
    listing.name = listingPath;
    // The new listing is to be written as given; a later AddFile sets the flag again and its File
    // lines are then made anew.
    listingNeedsRewrite = false;
    return LoadVirtualQWAXFile();
}

// ---- writing ----------------------------------------------------------------------------------------------

int JoinedFile::CheckQWAXFile(const std::string& name) {
    std::string found = name;
    if (!platFileExists(found.c_str())) {
        found = listingDir + "/" + name;
        if (listingDir.empty() || !platFileExists(found.c_str())) {
            sysWarn("JoinedFile::CheckQWAXFile: Failed to open QWAX file %s\n", name.c_str());
            return -1;
        }
    }
    const char* f = found.c_str();
    if (qwrDisk::IsCompressedQwax(f)) {
        sysWarn("JoinedFile::CheckQWAXFile: Compressed QWAX file %s is not supported.\n", name.c_str());
        return -1;
    }
    IJoinedFile* inner = nullptr;
    if (CreateJoinedFile(f, &inner) == 0) {
        inner->Release();
        sysWarn("JoinedFile::CheckQWAXFile: Joined QWAX file %s is not supported.\n", name.c_str());
        return -1;
    }
    if (qwrDisk::IsVrtlFile(f)) {
        sysWarn("JoinedFile::CheckQWAXFile: Virtual QWAX file %s is not supported.\n", name.c_str());
        return -1;
    }
    // The facts a member needs: a waveform file of either generation whose
    // header can be read, and, for a 2.x file, one that is finished.
    int magic = 0;
    bool valid = qwrDisk::IsQWAX(f, &magic, nullptr);
    bool finished = true;
    // The finished state is read from the flush header of a 2.x file; for a 1.x file the flag
    // simply stays true.
    if (valid && qwaxIsMagic20(static_cast<uint32_t>(magic))) {
        const int fd = vfdOpen(f, O_RDONLY, 0, nullptr);
        qwaxFixedHdr fixed;
        qwaxCloseHdr close;
        qwaxFlushHdr flush;
        qwaxExtendCloseHdr extendClose;
        uint8_t raw[12];
        // The third word of the file is its byte-order word, which ReadHdrParts needs to decode
        // the headers. The chain stops at the first failure, and flush is looked at below only
        // when all of it succeeded.
        valid = fd >= 0 && vfdPreadExact(fd, raw, sizeof raw, 0) &&
                qwrDisk::ReadHdrParts(fd, qwrLoadU32(raw + 8, QWR_ORDER_HOST), &fixed, &close, &flush,
                                      &extendClose) == 0;
        finished = valid && flush.file_status == qwaxFS_finished;
        if (fd >= 0) vfdClose(fd);
    }
    if (!valid) {
        sysWarn("JoinedFile::CheckQWAXFile: %s is not a valid QWAX file.\n", name.c_str());
        return -1;
    }
    if (!finished) {
        sysWarn("JoinedFile::CheckQWAXFile: The unfinished QWAX file %s is not supported\n.", name.c_str());
        return -1;
    }
    return 0;
}

// Returns 1 when something has to be written, 0 when everything is already stored, and the
// negative code of the first file refused. Entry 0 counts as new but is not checked as a waveform
// file. The caller makes sure that there is an entry 0.
int JoinedFile::CheckNewFiles() {
    bool anyNew = !contained[0].isStored;
    for (size_t i = 1; i < contained.size(); ++i) {
        if (contained[i].isStored) continue;
        anyNew = true;
        const int rc = CheckQWAXFile(contained[i].name);
        if (rc != 0) return rc;
    }
    return anyNew ? 1 : 0;
}

// Writes at offset 0 by pwrite, which leaves the position alone. CloseFiles relies on this when it
// comes back at the end to fill in the table offset.
int JoinedFile::AppendHeader(int fd, int64_t tableOffset) {
    uint8_t head[kHeaderBytes];
    put32(head, 0);
    put32(head + 4, static_cast<int32_t>(QWAX_MAGIC_JOINED));
    put64(head + 8, tableOffset);
    if (::pwrite(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) {
        sysWarn("JoinedFile::AppendHeader failed to write file, errno = %d.\n", errno);
        return -1;
    }
    return 0;
}

int JoinedFile::OpenMember(const std::string& name) {
    int fd = sysOpenFile(name.c_str(), O_RDONLY);
    if (fd < 0 && !listingDir.empty()) fd = sysOpenFile((listingDir + "/" + name).c_str(), O_RDONLY);
    return fd;
}

// Copies one member to the current position of fd, which must be at *pos, and then turns its
// record into a stored one at that offset. The record and *pos change after the last byte is
// written; CloseFiles puts the records back if a later step fails.
int JoinedFile::AppendFileContent(int fd, int64_t* pos, ContainedFile& file) {
    // The buffer is kept for the members that follow and freed in the destructor. copyBufferSize
    // remembers which of the sizes could be had.
    if (copyBuffer == nullptr) {
        for (size_t size = kCopyBufferMax; size >= kCopyBufferMin && copyBuffer == nullptr; size /= 2) {
            copyBuffer = static_cast<char*>(qwrMalloc(size, "JoinedFile::AppendFileContent"));
            if (copyBuffer != nullptr) copyBufferSize = size;
        }
        if (copyBuffer == nullptr) return -3;
    }
    // A member already stored is copied from the joined file as it stands;
    // a new one from its own file.
    int src = -1;
    int64_t from = 0, size = 0;
    if (file.isStored) {
        src = joinedFd;
        from = file.offset;
        size = file.size;
    } else {
        if (CloseQWAXFile() != 0) return -1;
        memberFd = OpenMember(file.name);
        if (memberFd < 0) {
            sysWarn("JoinedFile::AppendFileContent failed to open file %s, errno = %d.\n", file.name.c_str(), errno);
            return -1;
        }
        struct stat st {};
        if (fstat(memberFd, &st) != 0) {
            sysWarn("JoinedFile::AppendFileContent failed to seek file, errno = %d.\n", errno);
            return -1;
        }
        src = memberFd;
        size = st.st_size;
    }
    const int64_t offset = *pos;
    for (int64_t done = 0; done < size;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(size - done, static_cast<int64_t>(copyBufferSize)));
        if (!preadAll(src, copyBuffer, n, from + done)) {
            sysWarn("JoinedFile::AppendFileContent failed to read file, errno = %d.\n", errno);
            return -1;
        }
        if (!writeAll(fd, copyBuffer, n)) {
            sysWarn("JoinedFile::AppendFileContent failed to write file, errno = %d.\n", errno);
            return -1;
        }
        done += static_cast<int64_t>(n);
    }
    *pos += size;
    file.size = size;
    file.offset = offset;
    file.isStored = true;
    return CloseQWAXFile();
}

// Cuts the path down to its last part and makes it unique: "/a/x.dat" and "/b/x.dat" become
// "x.dat" and "_x.dat", and a third one "__x.dat". It does not enter the name into nameIndex, so
// the caller must do that before renaming the next file. A name ending in a slash has no last part
// and is an error.
int JoinedFile::RenameFile(ContainedFile& file) {
    const size_t slash = file.name.rfind('/');
    std::string name = slash == std::string::npos ? file.name : file.name.substr(slash + 1);
    if (name.empty()) {
        sysWarn("JoinedFile::RenameFile failed to seek, errno = %d\n", errno);
        return -1;
    }
    while (nameIndex.count(name) != 0) name.insert(0, 1, '_');
    file.name = name;
    return 0;
}

// Makes the File lines of both sections match the member table and keeps the other lines in place.
// At the first File line of a section the full list is written, numbered from 1, and the section's
// remaining old File lines are dropped. It uses the members' final names, so it has to run after
// RenameFile has been through them.
void JoinedFile::RewriteVirtualFile() {
    std::vector<std::string> out;
    bool inSource = false, inPrescope = false, sourceDone = false, prescopeDone = false;
    for (const std::string& line : listingLines) {
        if (contains(line, kSourceSection)) {
            inSource = true;
            inPrescope = false;
        } else if (contains(line, kPrescopeSection)) {
            inPrescope = true;
            inSource = false;
        }
        long k = 0;
        // The word is not required here, since a member without a prescope is written as "File2 =
        // " and must still be recognised as an old line the next time.
        const bool fileLine = (inSource || inPrescope) && parseFileLine(line, &k, nullptr, false);
        if (!fileLine) {
            out.push_back(line);
            continue;
        }
        bool& done = inSource ? sourceDone : prescopeDone;
        if (done) continue;
        done = true;
        for (size_t i = 1; i < contained.size(); ++i) {
            const std::string& tail = inSource ? contained[i].name : contained[i].prescope;
            out.push_back("File" + std::to_string(i) + " = " + tail);
        }
    }
    listingLines = std::move(out);
}

// Writes the listing after the members and records where it lies. Each line ends in a single line
// feed, whatever ended it in the source, so the stored size is measured from the bytes written and
// may differ from that of the original text.
int JoinedFile::AppendVirtualFile(int fd, int64_t* pos) {
    if (listingNeedsRewrite) RewriteVirtualFile();
    const int64_t offset = *pos;
    for (const std::string& line : listingLines) {
        const std::string text = line + "\n";
        if (!writeAll(fd, text.data(), text.size())) {
            sysWarn("JoinedFile::AppendVirtualFile write to seek file, errno = %d.\n", errno);
            return -1;
        }
        *pos += static_cast<int64_t>(text.size());
    }
    ContainedFile& listing = contained[0];
    listing.isStored = true;
    listing.offset = offset;
    listing.size = *pos - offset;
    return 0;
}

int JoinedFile::AppendJoinedFileTableHeader(int fd, int64_t* pos) {
    // Zeroing the record first gives the unused word at 16 and the skip length at 24 their value
    // of 0. The tag fills its 16 bytes exactly, without a NUL.
    uint8_t head[kTableHeaderBytes] = {};
    std::memcpy(head, "JOINEDFILETABLE:", 16);
    put32(head + 20, static_cast<int32_t>(contained.size()));
    if (!writeAll(fd, head, sizeof head)) {
        sysWarn("JoinedFile::AppendJoinedFileTableHeader failed to write file, errno = %d.\n", errno);
        return -1;
    }
    *pos += kTableHeaderBytes;
    return 0;
}

int JoinedFile::AppendJoinedFileTable(int fd, int64_t* pos) {
    if (AppendJoinedFileTableHeader(fd, pos) != 0) return -1;
    for (size_t i = 0; i < contained.size(); ++i) {
        const ContainedFile& c = contained[i];
        // The length counts the terminating NUL, which the loader insists on finding. For "x.dat"
        // it is 6, which makes the whole entry 32 + 6 = 38 bytes long.
        const int32_t nameLen = static_cast<int32_t>(c.name.size() + 1);
        uint8_t entry[kEntryBytes];
        put32(entry, static_cast<int32_t>(i));
        put32(entry + 4, static_cast<int32_t>(kEntryBytes) + nameLen);
        put64(entry + 8, c.size);
        put64(entry + 16, c.offset);
        put32(entry + 24, 0);
        put32(entry + 28, nameLen);
        if (!writeAll(fd, entry, sizeof entry) || !writeAll(fd, c.name.c_str(), c.name.size() + 1)) {
            sysWarn("JoinedFile::AppendJoinedFileTable failed to write file, errno = %d.\n", errno);
            return -1;
        }
        *pos += kEntryBytes + nameLen;
    }
    return 0;
}

// Writes the joined file when something is new, and otherwise just closes it. The result is laid
// out as header, members, listing, table. The new files are checked before a temporary file is
// made, so a refused source costs no copying.
int JoinedFile::CloseFiles() {
    if (contained.empty()) return -1;
    const int news = CheckNewFiles();
    if (news < 0) return news;
    if (news == 0) return CloseJoinedFile();
    // The descriptor is closed after a successful write, so adding more files to the same object
    // later needs the file opened again. The stored offsets fit it, as they describe the file that
    // was renamed to this path.
    if (joinedFd < 0 && !path.empty()) {
        // Members stored earlier are copied from the joined file as it stands.
        for (size_t i = 1; i < contained.size(); ++i)
            if (contained[i].isStored && joinedFd < 0) joinedFd = sysOpenFile(path.c_str(), O_RDONLY);
    }
    // The new file is written beside the old one and renamed over it only
    // when complete: a failure leaves the old file as it was. The object's
    // table changes only on success.
    const std::string dir = sysDirPart(path.c_str());
    std::string tempPath;
    // Making the temporary file in the target's own directory keeps both on one file system, which
    // rename requires.
    const int fd = path.empty() ? -1 : platMakeTempFile(dir.c_str(), ".qwaxjoin-", &tempPath, 0666);
    if (fd < 0) {
        sysWarn("JoinedFile::CloseFiles failed to open file, errno = %d.\n", errno);
        return -1;
    }
    const std::vector<ContainedFile> oldContained = contained;
    const std::map<std::string, int> oldIndex = nameIndex;
    const std::vector<std::string> oldLines = listingLines;
    int64_t pos = kHeaderBytes;
    // The header goes in with a table offset of 0 as a placeholder, since the real one is known
    // when all the contents are written. As pwrite does not move the position, the seek below is
    // what puts the first member at byte 16.
    int rc = AppendHeader(fd, 0);
    if (rc == 0 && ::lseek(fd, kHeaderBytes, SEEK_SET) != kHeaderBytes) rc = -1;
    // Names are given out afresh. With the old index still in place, a member stored earlier would
    // clash with its own entry and gain another underscore.
    nameIndex.clear();
    for (size_t i = 1; rc == 0 && i < contained.size(); ++i) {
        rc = AppendFileContent(fd, &pos, contained[i]);
        if (rc == 0) rc = RenameFile(contained[i]);
        if (rc == 0) nameIndex[contained[i].name] = static_cast<int>(i);
    }
    if (rc == 0) rc = AppendVirtualFile(fd, &pos);
    // The listing is named last, so when it shares its name with a member it is the listing that
    // gets the underscore. It still takes index 0 in the table.
    if (rc == 0) rc = RenameFile(contained[0]);
    if (rc == 0) nameIndex[contained[0].name] = 0;
    const int64_t tableOffset = pos;
    if (rc == 0) rc = AppendJoinedFileTable(fd, &pos);
    if (rc == 0) rc = AppendHeader(fd, tableOffset);
    // The data has to be on disk before the rename, or a crash could leave the path naming an
    // incomplete file.
    if (rc == 0 && fsync(fd) != 0) {
        sysWarn("JoinedFile::CloseFiles failed to write file, errno = %d.\n", errno);
        rc = -1;
    }
    // A late write error can surface at close, so its result counts too. It is not allowed to
    // replace an error code found earlier.
    if (::close(fd) != 0 && rc == 0) rc = -1;
    if (rc == 0 && std::rename(tempPath.c_str(), path.c_str()) != 0) {
        sysWarn("JoinedFile::CloseFiles failed to open file, errno = %d.\n", errno);
        rc = -1;
    }
    if (rc != 0) {
        ::unlink(tempPath.c_str());
        // The loop above changed names, offsets and stored marks member by member; putting back
        // the copies makes them fit the old file again, so the object can go on reading or try
        // once more.
        contained = oldContained;
        nameIndex = oldIndex;
        listingLines = oldLines;
        CloseQWAXFile();
        return rc;
    }
    listingNeedsRewrite = false;
    // The open descriptor still refers to the file that was replaced, while the table now holds
    // offsets into the new one. Closing it makes reads fail from here on instead of returning
    // bytes from the wrong place.
    return CloseJoinedFile();
}

// Closes the source file being copied, if there is one. The member is set to -1 even when close
// reports an error, so the same number is not closed a second time.
int JoinedFile::CloseQWAXFile() {
    if (memberFd >= 0 && ::close(memberFd) != 0) {
        memberFd = -1;
        sysWarn("JoinedFile::CloseQWAXFile failed to close file, errno = %d.\n", errno);
        return -1;
    }
    memberFd = -1;
    return 0;
}

// May be called repeatedly, as a descriptor already closed is skipped; Open, CloseFiles and the
// destructor all come through here.
int JoinedFile::CloseJoinedFile() {
    platCriticalSectionGuard guard(lock);
    if (joinedFd >= 0 && ::close(joinedFd) != 0) {
        joinedFd = -1;
        sysWarn("JoinedFile::CloseJoinedFile failed to close file, errno = %d.\n", errno);
        return -1;
    }
    joinedFd = -1;
    return CloseQWAXFile();
}
