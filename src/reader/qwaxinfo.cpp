// A waveform file's facts from its header alone, without a reader object
// (qwrGetQWAXInfo), and the same facts of an open object (FillQWAXInfo).
#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <string>
#include <vector>

#include "file/IJoinedFile.h"
#include "file/identify.h"
#include "file/qwrData.h"
#include "file/qwrData20.h"
#include "file/services.h"
#include "file/vfd.h"
#include "platform/platform.h"
#include "qwaxHeader.h"
#include "qwrQWAXInfo.h"
#include "load/qwrRealObject.h"
#include "sys/byteorder.h"
#include "sys/messages.h"
#include "sys/openfile.h"
#include "sys/vrtlfileinfo.h"

namespace {

constexpr const char kCompressedMsg[] = "Compressed QWAX can only be opened on LINUX or LINUXAMD64 platform.\n";

// A virtual-file descriptor may name descriptors; a chain deeper than this
// (or one that names itself) cannot be resolved.
constexpr int kMaxVrtlDepth = 16;

// Fields of the 1.x header: offsets in the 272-byte layout; from offset 100
// on, the older 256-byte layout has every number 4 bytes earlier.
constexpr unsigned kV1LongSize = 272;
constexpr unsigned kV1ShortSize = 256;
constexpr unsigned kV1MinorOff = 13;
constexpr unsigned kV1SimVersionOff = 16;
constexpr unsigned kV1SimDateOff = 48;
constexpr unsigned kV1SeparatorOff = 76;
constexpr unsigned kV1ScaleUnitOff = 80;
constexpr unsigned kV1MinXTagOff = 104;
constexpr unsigned kV1MaxXTagOff = 112;
constexpr unsigned kV1FileStatusOff = 126;
constexpr unsigned kV1TreeCountOff = 140;
constexpr unsigned kV1MaxIdcodeOff = 144;
constexpr unsigned kV1GlitchOff = 268;
constexpr unsigned kV1GlitchOffShort = 252;  // the old layout's field does not move by 4 alone

// Closes a descriptor when the scope ends.
class FdHolder {
public:
    explicit FdHolder(int fd) : fd_(fd) {}
    ~FdHolder() {
        if (fd_ >= 0) vfdClose(fd_);
    }
    FdHolder(const FdHolder&) = delete;
    FdHolder& operator=(const FdHolder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool IsCompressedFile(const char* path) {
    // The suffix first, so that an ordinary path gets no message of the
    // compressed-file test.
    return qwrDisk::GetDecompressorName(path) != nullptr && qwrDisk::IsCompressedQwax(path);
}

// "%u.%u" into the 4-byte field: false when the text has more than four
// characters.
bool PutVersion(char (&field)[4], unsigned major, unsigned minor) {
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%u.%u", major, minor);
    if (n < 0 || n > 4) return false;
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text, static_cast<size_t>(n));
    return true;
}

// A 1.x text: up to its NUL, at most width - 1 characters, NUL-ended; never
// beyond the header's bytes.
template <size_t N>
void PutV1Text(char (&field)[N], const uint8_t* hdr, unsigned size, unsigned off) {
    size_t n = 0;
    while (n + 1 < N && off + n < size && hdr[off + n] != 0) ++n;
    std::memcpy(field, hdr + off, n);
    std::memset(field + n, 0, N - n);
}

int FillFrom2x(qwrQWAXInfo& info, const qwaxFixedHdr& fixed, const qwaxFlushHdr& flush) {
    info.file_type = fixed.file_type;
    info.file_status = flush.file_status;
    if (!PutVersion(info.version, fixed.major_version, fixed.minor_version)) return -1;
    std::memcpy(info.scope_separator, fixed.scope_separator, sizeof info.scope_separator);
    std::memcpy(info.scale_unit, fixed.scale_unit, sizeof info.scale_unit);
    std::memcpy(info.sim_date, fixed.simulation_date, sizeof info.sim_date);
    std::memcpy(info.sim_version, fixed.simulator_version, sizeof info.sim_version);
    info.min_xtag = flush.min_xtag;
    info.max_xtag = flush.max_xtag;
    info.max_var_idcode = static_cast<int32_t>(flush.max_var_idcode);
    info.var_count = flush.var_creation_cnt;
    info.tree_count = flush.tree_count;
    info.max_glitch_num = flush.max_glitch_num;
    return 0;
}

int FillFrom1x(qwrQWAXInfo& info, const uint8_t* hdr, unsigned size, uint32_t order) {
    const bool isLong = size == kV1LongSize;
    const unsigned shift = isLong ? 0 : 4;  // numbers from offset 100 on
    info.file_type = hdr[14];
    info.file_status = hdr[kV1FileStatusOff - shift];
    if (!PutVersion(info.version, hdr[12], hdr[kV1MinorOff])) return -1;
    PutV1Text(info.scope_separator, hdr, size, kV1SeparatorOff);
    PutV1Text(info.scale_unit, hdr, size, kV1ScaleUnitOff);
    PutV1Text(info.sim_date, hdr, size, kV1SimDateOff);
    PutV1Text(info.sim_version, hdr, size, kV1SimVersionOff);
    info.min_xtag.H = qwrLoadU32(hdr + kV1MinXTagOff - shift, order);
    info.min_xtag.L = qwrLoadU32(hdr + kV1MinXTagOff + 4 - shift, order);
    info.max_xtag.H = qwrLoadU32(hdr + kV1MaxXTagOff - shift, order);
    info.max_xtag.L = qwrLoadU32(hdr + kV1MaxXTagOff + 4 - shift, order);
    info.max_var_idcode = static_cast<int32_t>(qwrLoadU32(hdr + kV1MaxIdcodeOff - shift, order));
    info.var_count = 0;
    info.tree_count = qwrLoadU16(hdr + kV1TreeCountOff - shift, order);
    info.max_glitch_num = qwrLoadU16(hdr + (isLong ? kV1GlitchOff : kV1GlitchOffShort), order);
    return 0;
}

// Time tags compare as unsigned pairs, high word first.
bool XTagLess(const qwaxXTag& a, const qwaxXTag& b) { return a.H != b.H ? a.H < b.H : a.L < b.L; }

int GetInfo(const char* path, qwrQWAXInfo& info, IJoinedFile* container, int depth);

// The facts of a virtual-file descriptor (or joined-file listing): those of
// its first source, with the time range widened over every source for the
// switch, stitch and streamlined kinds.
int GetVrtlInfo(const char* path, qwrQWAXInfo& info, int depth) {
    if (depth >= kMaxVrtlDepth) return 13;
    qwaxVrtlFileInfo listing{};
    if (qwrDisk::ParseVrtlFile(path, listing) != 0) return 13;
    // The parser's source table is replaced by the next parse: keep the names.
    std::vector<std::string> sources;
    for (int i = 0; i < listing.src_count; ++i) sources.emplace_back(listing.src_paths[i] ? listing.src_paths[i] : "");
    const int mode = listing.mode;
    if (sources.empty()) return 13;

    IJoinedFile* joined = nullptr;
    if (CreateJoinedFile(path, &joined) != 0) joined = nullptr;
    int rc = GetInfo(sources[0].c_str(), info, joined, depth + 1);
    const bool widen = mode == 1 || mode == 3 || mode == 4;
    for (size_t i = 1; rc == 0 && widen && i < sources.size(); ++i) {
        qwrQWAXInfo other{};
        rc = GetInfo(sources[i].c_str(), other, joined, depth + 1);
        if (rc != 0) break;
        if (XTagLess(info.max_xtag, other.max_xtag)) info.max_xtag = other.max_xtag;
        if (XTagLess(other.min_xtag, info.min_xtag)) info.min_xtag = other.min_xtag;
        if (mode == 4 && i == 1) std::memcpy(info.scale_unit, other.scale_unit, sizeof info.scale_unit);
    }
    if (joined != nullptr) joined->Release();
    return rc;
}

// The code of a path that names no readable file of its own (10 missing,
// 16 not readable, 11 a directory, 12 an empty regular file), as the open
// tells them; 0 else. A FIFO or a device is left to the open, which refuses
// it without waiting. Under a data root the confined open alone decides: a
// look-up by name would tell what lies outside the root.
int PathCode(const char* path) {
    if (!sysDataRoot().empty()) return 0;
    if (const int rc = qwrObject::qwrCheckFile(const_cast<char*>(path)); rc != 0) return rc;
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 ? 12 : 0;
}

// The facts of the file open on fd, identified as id.
int InfoFromFd(int fd, const qwrFileIdent& id, qwrQWAXInfo& info) {
    if (id.size < 12) return -1;
    const uint32_t order = id.order;

    if (id.Is20()) {
        qwaxFixedHdr fixed;
        qwaxCloseHdr close;
        qwaxFlushHdr flush;
        qwaxExtendCloseHdr extendClose;
        if (qwrDisk::ReadHdrParts(fd, order, &fixed, &close, &flush, &extendClose) != 0) return -1;
        if (FillFrom2x(info, fixed, flush) != 0) return -1;
        info.is_v2x = 1;
        return 0;
    }
    if (id.Is1x()) {
        uint8_t minor;
        if (!vfdPreadExact(fd, &minor, 1, kV1MinorOff)) return -1;
        const unsigned size = minor >= 7 ? kV1LongSize : kV1ShortSize;
        uint8_t hdr[kV1LongSize] = {};
        if (!vfdPreadExact(fd, hdr, size, 0)) return -1;
        if (FillFrom1x(info, hdr, size, order) != 0) return -1;
        info.is_v2x = 0;
        return 0;
    }
    std::memset(&info, 0, sizeof info);
    return 13;
}

int GetInfo(const char* path, qwrQWAXInfo& info, IJoinedFile* container, int depth) {
    if (path == nullptr) return -1;
    qwrFileIdent id;
    if (container != nullptr) {
        FdHolder f(vfdOpen(path, O_RDONLY, 0, container));
        if (f.fd() < 0) return -1;
        qwrIdentifyFd(f.fd(), &id);
        return InfoFromFd(f.fd(), id, info);
    }
    // The path is opened once; a plain waveform file is read through that
    // one descriptor, with no look-up by name.
    qwrHeldFile held(path);
    if (held.fd() < 0) {
        if (const int rc = PathCode(path); rc != 0) return rc;
    } else if (sysDataRoot().empty() && qwrFdSize(held.fd()) == 0) {
        return 12;
    }
    if (IsCompressedFile(path)) {
        sysWarn(kCompressedMsg);
        return -1;
    }
    if (held.fd() < 0) return -1;
    if (!held.IsPlainWaveform() && qwrDisk::IsVrtlFile(path)) return GetVrtlInfo(path, info, depth);
    return InfoFromFd(held.fd(), held.ident(), info);
}

}  // namespace

qwaxRC qwrObject::qwrGetQWAXInfo(char* path, qwrQWAXInfo& info) {
    return qwrRealObject::qwrGetQWAXInfo_impl(path, info, nullptr);
}

qwaxRC qwrRealObject::qwrGetQWAXInfo_impl(char* path, qwrQWAXInfo& info, IJoinedFile* container) {
    return GetInfo(path, info, container, 0);
}

qwaxRC qwrRealObject::FillQWAXInfo(qwrQWAXInfo& info) {
    switch (GenOf("FillQWAXInfo", __FILE__, __LINE__, "Maigc num error in ")) {
        case qwrFileGen::V2x:
            if (data20 == nullptr) return -1;
            {
                const qwaxFlushHdr& flush = data20->flush_hdr;
                const int rc = FillFrom2x(info, data20->fixed_hdr, flush);
                info.max_var_idcode = static_cast<int32_t>(GetHdrMaxVarIdcode());
                return rc;
            }
        case qwrFileGen::V1x: {
            if (data == nullptr) return -1;
            // The header copy is in the 272-byte layout, in host order.
            const auto* hdr = reinterpret_cast<const uint8_t*>(&data->hdr);
            if (FillFrom1x(info, hdr, kV1LongSize, QWR_ORDER_HOST) != 0) return -1;
            // The status the object reads by: the low four bits of the
            // header's status byte, not the whole byte.
            info.file_status = data->FileStatus();
            info.is_v2x = 0;
            return 0;
        }
        case qwrFileGen::Other:
            break;
    }
    return -1;
}
