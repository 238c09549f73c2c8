// Merged files: the split value-change files that a waveform file carries
// inside itself, behind a small table, read as members of a container.
//
// Merge-file region, at the offset the extend-close header names
// (integers little-endian):
//
//   offset  size        field
//   0       4           magic 0xDEADBEEF
//   4       4           reserved, 0
//   8       4           header length: (count + 1) x 16
//   12      4           count of contained files, at most 256
//   16      count x 16  entries: int64 size, int64 offset of the member's
//                       first byte from the start of the holding file
//
// Every member must lie wholly inside the holding file; positions are
// 64-bit, and a read advances by what was read.
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "file/IJoinedFile.h"
#include "file/containers.h"
#include "file/services.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/messages.h"

namespace {

// Compared against the first four bytes of the region, so an offset that points at something else
// is refused before its count is believed.
constexpr uint32_t kMergeMagic = 0xDEADBEEF;
constexpr uint32_t kMaxMergedFiles = 256;

// Turns the region's table into numbered members and serves each as if it were a file of its own.
// LoadMergeInfo fills the entries once, GetContainedFile turns an entry into a handle, and Read
// and Seek work on that handle's own position while sharing one descriptor. Members are known by
// index only, so the calls that take a name fail.
class MergedFile final : public IJoinedFile {
public:
    int LoadMergeInfo(IJoinedFile* owner, int fd, int64_t offset);

    void AddRef() override { ++refCount; }
    // The destructor is private, so an object ends only here, when the last reference goes.
    void Release() override {
        if (--refCount <= 0) delete this;
    }
    int AddVirtualFile(const char*) override { return unsupported(); }
    int SetMainFile(const char*) override { return unsupported(); }
    int AddFile(const char*, int*, const char*) override { return unsupported(); }
    int CloseFiles() override { return unsupported(); }
    int GetMainFileContent(char*, unsigned, int*) override { return unsupported(); }
    int GetContainedFileName(unsigned, char*, unsigned, int*) override { return unsupported(); }
    int GetContainedFileSize(const char*, int64_t*) override { return unsupported(); }
    int GetContainedFile(const char*, int*) override { return unsupported(); }

    int GetContainedFileCount(int* count) override {
        if (count == nullptr) return unsupported();
        *count = static_cast<int>(entries.size());
        return 0;
    }
    int GetContainedFileSize(unsigned index, int64_t* size) override {
        if (size == nullptr || index >= entries.size()) return unsupported();
        *size = entries[index].size;
        return 0;
    }
    int GetContainedFile(unsigned index, int* handle) override {
        if (handle == nullptr || index >= entries.size()) return unsupported();
        // A handle is the index of its slot, and slots are neither removed nor reused. Opening
        // member 2 twice therefore gives two handles with separate positions over the same bytes.
        handles.push_back(Handle{entries[index].offset, entries[index].size, 0});
        *handle = static_cast<int>(handles.size() - 1);
        return 0;
    }
    int64_t Read(int handle, char* buffer, unsigned count) override;
    int64_t Seek(int handle, int64_t offset, int whence) override;
    int64_t Write(int, const char*, unsigned) override {
        sysWarn("MergedFile::Write not implemented .\n");
        return -1;
    }
    // The slot stays in place, because erasing it would shift the numbers of the handles behind
    // it.
    int Close(int) override { return 0; }
    int VirtualFdDecoder(int, int, int*) override {
        sysWarn("MergedFile::VirtualFdDecoder not implemented .\n");
        return -1;
    }

private:
    struct MergeEntry {
        int64_t offset, size;
    };
    struct Handle {
        int64_t start, size, position;
    };

    ~MergedFile() override {
        // Gives back the reference LoadMergeInfo took. The descriptor is not closed here; whoever
        // supplied it keeps that duty.
        if (owner != nullptr) owner->Release();
    }
    static int unsupported() {
        (void)QWR_CHECK(false);
        return -1;
    }

    // Starts at one, the reference that CreateMergedFile hands to its caller.
    int refCount = 1;
    int fd = -1;
    std::vector<MergeEntry> entries;
    std::vector<Handle> handles;
    IJoinedFile* owner = nullptr;
};

int MergedFile::LoadMergeInfo(IJoinedFile* own, int d, int64_t offset) {
    if (d == -1) return unsupported();
    // Owner and its reference are recorded together before the first read, so after a failed load
    // the destructor has exactly one reference to give back.
    owner = own;
    if (owner != nullptr) owner->AddRef();
    fd = d;
    uint8_t head[16];
    if (offset < 0 || !vfdPreadExact(fd, head, sizeof head, offset)) {
        sysWarn("read file error : %d\n", errno);
        return -1;
    }
    const uint32_t magic = qwrLoadU32(head, QWR_ORDER_HOST), reserved = qwrLoadU32(head + 4, QWR_ORDER_HOST);
    const uint32_t length = qwrLoadU32(head + 8, QWR_ORDER_HOST), count = qwrLoadU32(head + 12, QWR_ORDER_HOST);
    if (magic != kMergeMagic) {
        sysWarn("Merge file checksum error\n");
        return -1;
    }
    if (reserved != 0) {
        sysWarn("Unknown merge file information\n");
        return -1;
    }
    // The count is bounded first, which keeps the product from wrapping and the table below from
    // overflowing. Three members need a length of (3 + 1) x 16 = 64.
    if (count > kMaxMergedFiles || length != (count + 1) * 16) {
        sysWarn("merge file information error\n");
        return -1;
    }
    uint8_t table[kMaxMergedFiles * 16];
    if (count > 0 && !vfdPreadExact(fd, table, count * 16, offset + 16)) {
        sysWarn("read file error : %d\n", errno);
        return -1;
    }
    const int64_t fileSize = qwrFdSize(fd);
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t size = static_cast<int64_t>(qwrLoadU64(table + 16 * i, QWR_ORDER_HOST));
        const int64_t off = static_cast<int64_t>(qwrLoadU64(table + 16 * i + 8, QWR_ORDER_HOST));
        // A member outside the holding file would be read from bytes that
        // belong to no member.
        if (fileSize < 0 || size < 0 || off < 0 || off > fileSize || size > fileSize - off) {
            // Subtracting after the test on off avoids the overflow that off + size could run
            // into. In a file of 1000 bytes, a member at 900 may have 100 bytes but not 101.
            sysWarn("merge file information error\n");
            return -1;
        }
        // The table stores size before offset while the struct has them the other way round, so
        // the order of the two values matters here.
        entries.push_back(MergeEntry{off, size});
    }
    return 0;
}

int64_t MergedFile::Read(int handle, char* buffer, unsigned count) {
    if (buffer == nullptr) {
        sysWarn("MergedFile::Read Null input buffer.\n");
        return unsupported();
    }
    if (handle < 0 || static_cast<size_t>(handle) >= handles.size()) {
        sysWarn("MergedFile::Read Invalid handle.\n");
        return -1;
    }
    Handle& h = handles[static_cast<size_t>(handle)];
    // A request past the member's end is refused whole, not shortened: with size 100 and position
    // 90, 10 bytes are read, but 20 give -1 and leave the position alone. The test keeps the
    // shared descriptor from running into the next member.
    if (int64_t{count} > h.size - h.position) {
        sysWarn("MergedFile::Read Target reading range overflows.\n");
        return -1;
    }
    const int64_t r = vfdPread(fd, buffer, count, h.start + h.position);
    // A short read moves the position only by what arrived, and an error leaves it unchanged, so
    // the caller can go on from there.
    if (r > 0) h.position += r;
    return r;
}

int64_t MergedFile::Seek(int handle, int64_t offset, int whence) {
    if (handle < 0 || static_cast<size_t>(handle) >= handles.size()) {
        sysWarn("MergedFile::Seek Invalid handle.\n");
        return unsupported();
    }
    Handle& h = handles[static_cast<size_t>(handle)];
    int64_t base;
    switch (whence) {
        case 0: base = 0; break;
        case 1: base = h.position; break;
        case 2: base = h.size; break;
        default:
            sysWarn("long::Seek Invalid seek type.\n");
            return -1;
    }
    // Keeps the position between 0 and size, both included, which Read relies on. With size 100
    // and position 40, whence 1 accepts offsets from -40 to 60. As base lies in that same range,
    // neither side of the test can overflow.
    if (offset < -base || offset > h.size - base) {
        sysWarn("MergedFile::Seek Target reading range overflows.\n");
        return -1;
    }
    h.position = base + offset;
    return h.position;
}

}  // namespace

int CreateMergedFile(int fd, int64_t offset, IJoinedFile* owner, IJoinedFile** out) {
    if (out == nullptr) return -1;
    *out = nullptr;
    auto* merged = new (std::nothrow) MergedFile();
    if (merged == nullptr) return -1;
    // On failure the single reference is dropped, which deletes the object and releases the owner
    // if it was already taken; the caller sees a null result.
    if (merged->LoadMergeInfo(owner, fd, offset) != 0) {
        merged->Release();
        return -1;
    }
    *out = merged;
    return 0;
}
