// File identification and the static header probes: each opens the path
// through the descriptor layer, reads a few bytes or header parts, closes it
// again and keeps no state (the ...OnFd forms read a descriptor the caller
// holds); and the held file of the open road.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "file/identify.h"

#include "file/IJoinedFile.h"

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "platform/platform.h"
#include "sys/byteorder.h"
#include "sys/messages.h"
#include "sys/settings.h"

namespace {

constexpr const char kCompressedMsg[] = "Compressed QWAX can only be opened on LINUX or LINUXAMD64 platform.\n";
constexpr const char kMagicConfusedMsg[] = "Magic num confused, data error.\n";
// The head of a file searched for the marker of an rc file (as the
// virtual-file test reads it).
constexpr size_t kRcHeadBytes = 8192;

struct CompressedRow {
    const char* decompressor;
    const char* suffix;
};
// The suffixes are compared with case and must end the path. GetDecompressorName returns the first
// row that matches.
constexpr CompressedRow kCompressedRows[] = {{"gzip", ".qwax.gz"}, {"bzip2", ".qwax.bz2"}};

// Closes the descriptor when the scope ends.
class FdCloser {
public:
    // A negative descriptor is accepted, so the result of vfdOpen can be passed straight in and
    // tested afterwards through fd().
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() {
        if (fd_ >= 0) vfdClose(fd_);
    }
    // A copy would close the same descriptor a second time.
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Without a settings object the answer is false, so KXW value-change files stay refused by IsQWAX
// and recognised by IsKXWVC.
bool kxwVcAccessFree() {
    const qwrSingleton* settings = qwrSingleton::GetInstance();
    return settings != nullptr && settings->freeAccessKXWVC;
}

// What a path holds, for the probes.
enum class Kind { None, V1x, V20, Vrtl };

// IsQWAX accepts a plain file only with a 2.x or the 1.x magic, so any other value it stores is
// the kind of a virtual file. The file is closed again on return, and callers that need its bytes
// open it anew.
Kind probeKind(const char* path, IJoinedFile* container) {
    int stored = 0;
    if (!qwrDisk::IsQWAX(path, &stored, container)) return Kind::None;
    const uint32_t magic = static_cast<uint32_t>(stored);
    if (magic == QWAX_MAGIC_1X) return Kind::V1x;
    if (qwaxIsMagic20(magic)) return Kind::V20;
    return Kind::Vrtl;
}

// The members of a virtual file in list order and, when the file is a
// joined file, its container, in which the members are read (released when
// the listing goes).
class VrtlListing {
public:
    VrtlListing() = default;
    ~VrtlListing() {
        if (joined_ != nullptr) joined_->Release();
    }
    VrtlListing(const VrtlListing&) = delete;
    VrtlListing& operator=(const VrtlListing&) = delete;

    // False when the descriptor cannot be parsed.
    bool Read(const char* path) {
        qwaxVrtlFileInfo info{};
        if (qwrDisk::ParseVrtlFile(path, info) != 0) return false;
        // The paths are copied into strings, so the members do not depend on info after this
        // method returns. Null entries are passed over and the order is kept.
        for (int i = 0; i < info.src_count; ++i)
            if (info.src_paths[i] != nullptr) members_.emplace_back(info.src_paths[i]);
        // Failure here is no error: it means the members are files of their own, and the null
        // container makes later opens go by path.
        if (CreateJoinedFile(path, &joined_) != 0) joined_ = nullptr;
        return true;
    }
    const std::vector<std::string>& members() const { return members_; }
    // The pointer is borrowed and valid only while the listing lives, so calls that use it must
    // finish within the listing's scope.
    IJoinedFile* container() const { return joined_; }
    // Whether a member is to be passed over as a virtual file itself: only
    // members found beside the descriptor can be one.
    bool SkipMember(const std::string& m) const { return joined_ == nullptr && qwrDisk::IsVrtlFile(m.c_str()); }
    // The member that answers for the file: the first one inside a
    // container, else the first that is not itself a virtual file; null
    // when there is none.
    const std::string* FirstMember() const {
        // The test runs member by member and stops at the first match. The pointer returned refers
        // into members_ and ends with the listing.
        for (const std::string& m : members_)
            if (!SkipMember(m)) return &m;
        return nullptr;
    }

private:
    std::vector<std::string> members_;
    IJoinedFile* joined_ = nullptr;
};

// One byte of the flush part of a 2.x file; false when it cannot be read.
bool readFlushByte(const char* path, IJoinedFile* container, unsigned offset, uint8_t* out) {
    FdCloser f(vfdOpen(path, O_RDONLY, 0, container));
    if (f.fd() < 0) return false;
    const int n = qwrDisk::IsEnlargedFileHdr(f.fd());
    // The count goes straight into the offset, so -1 and counts above the limit are rejected
    // first. With n = 0 the byte is read at 312 + offset, with n = 1 at 512 + offset. A single
    // byte needs no order conversion.
    if (n < 0 || n > static_cast<int>(QWAX_HDR_MAX_BLK_COUNT)) return false;
    return vfdPreadExact(f.fd(), out, 1, qwrDisk::GetFlushHdrOff(n) + offset);
}

// A flush-part byte of a 2.x file, or of the first member of a virtual file
// that is not itself a virtual file (a virtual file of virtual files only is
// reported when asked); 0 when unknown.
uint8_t flushByteProbe(const char* path, IJoinedFile* container, unsigned offset, bool reportAllVirtual) {
    // A null path passes through the check macro and answers 0. The same 0 stands for an
    // unreadable file, so callers cannot tell either from a stored 0.
    if (path == nullptr) {
        QWR_CHECK(path != nullptr);
        return 0;
    }
    switch (probeKind(path, container)) {
        case Kind::V20: {
            uint8_t b;
            return readFlushByte(path, container, offset, &b) ? b : 0;
        }
        case Kind::Vrtl: {
            VrtlListing listing;
            if (!listing.Read(path)) return 0;
            // The recursion goes one level deep. Beside the descriptor, FirstMember has passed
            // over virtual files. Inside a container, IsQWAX does not test for them, so the member
            // cannot be classed as virtual again.
            if (const std::string* m = listing.FirstMember())
                return flushByteProbe(m->c_str(), listing.container(), offset, reportAllVirtual);
            if (reportAllVirtual) {
                sysWarn("All the source files contained in this virtual files are recursive virtual files. \n");
                sysWarn("It is not supported by virtual QWAX engine. Skipped.\n");
            }
            return 0;
        }
        default:
            return 0;
    }
}

bool isCheckerDumper(uint8_t dumperType) {
    return dumperType == qwaxDT_qwax_checker || dumperType == qwaxDT_sva_transaction_evaluator;
}

}  // namespace

// The magic is stored only once the order word has been understood, so it means nothing without
// orderKnown.
bool qwrFileIdent::Is20() const { return orderKnown && qwaxIsMagic20(magic); }
bool qwrFileIdent::Is1x() const { return orderKnown && magic == QWAX_MAGIC_1X; }

// Fills the facts step by step as far as the bytes reach: size, lead, kind, then order and magic.
// False means fewer than 4 bytes. True does not promise a known order, so callers test orderKnown
// as well. The reads give their own offset and do not depend on the descriptor's position.
bool qwrIdentifyFd(int fd, qwrFileIdent* out) {
    *out = qwrFileIdent{};
    uint8_t raw[12];
    size_t got = 0;
    // A read may return fewer bytes than asked, so it is repeated from where it stopped. End of
    // file and an error both end the loop, and what has arrived by then is still used.
    while (got < sizeof raw) {
        const int64_t r = vfdPread(fd, raw + got, sizeof raw - got, static_cast<int64_t>(got));
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    out->size = static_cast<unsigned>(got);
    if (got < 4) return false;
    out->lead = qwrLoadU32(raw, QWR_ORDER_HOST);
    if (out->lead == QWAX_MAGIC_RTD) {
        out->kind = qwrFileKind::Rtd;
    } else if (out->lead == QWAX_MAGIC_KXW) {
        out->kind = qwrFileKind::Kxw;
    }
    // A joined file is told by a zero first word followed by its magic, so 8 bytes are enough. A
    // 10-byte file can therefore be reported as joined while its order stays unknown.
    if (got >= 8 && out->lead == 0 && qwrLoadU32(raw + 4, QWR_ORDER_HOST) == QWAX_MAGIC_JOINED)
        out->kind = qwrFileKind::Joined;
    if (got < sizeof raw) return true;
    unsigned m = qwrLoadU32(raw + 4, QWR_ORDER_HOST);
    out->order = qwrLoadU32(raw + 8, QWR_ORDER_HOST);
    // The magic was loaded in host order and is turned according to the file's own order word. If
    // that word is not accepted, the function still returns true, with order holding the raw value
    // and orderKnown false.
    if (ByteSwap_IntQuiet(out->order, &m) != 0) return true;
    out->orderKnown = true;
    out->magic = m;
    // A kind found from the leading words takes precedence over the version magic.
    if (out->kind == qwrFileKind::None) {
        if (qwaxIsMagic20(m)) out->kind = qwrFileKind::V20;
        else if (m == QWAX_MAGIC_1X) out->kind = qwrFileKind::V1x;
    }
    return true;
}

// Searches only the first logical line, in which a newline after a backslash does not end the
// line. For the characters a, backslash, newline, b, newline, the scan passes index 2 and stops at
// 4. Without a closing newline, all n characters are searched.
bool qwrHeadMayBeRcFile(const char* head, size_t n) {
    size_t end = 0;
    while (end < n && !(head[end] == '\n' && (end == 0 || head[end - 1] != '\\'))) ++end;
    return std::string_view(head, end).find("rc file Version") != std::string_view::npos;
}

// The descriptor stays held whatever the checks find; the early returns only leave the file
// unmarked as plain. The tests go from the facts already read to those that need the path or more
// of the file.
qwrHeldFile::qwrHeldFile(const char* path) {
    if (path == nullptr) return;
    // An RTD file opens as the waveform file it names (whose facts it
    // answers); the path is still no plain waveform file: the open takes
    // the road of its kind.
    bool viaRtd = false;
    fd_ = vfdOpen(path, O_RDONLY, 0, nullptr, &viaRtd);
    if (fd_ < 0 || !qwrIdentifyFd(fd_, &id_) || viaRtd) return;
    if (id_.kind != qwrFileKind::V20 && id_.kind != qwrFileKind::V1x) return;
    if (qwrDisk::IsCompressedVrtlFile(path)) return;
    char head[kRcHeadBytes];
    const int64_t got = vfdPread(fd_, head, sizeof head, 0);
    // Doubt counts against the file: a head that cannot be read, or one that contains the rc
    // marker, leaves it not plain.
    plain_ = got > 0 && !qwrHeadMayBeRcFile(head, static_cast<size_t>(got));
}

qwrHeldFile::~qwrHeldFile() { Close(); }

// Hands the descriptor over to the caller, who must close it. The member is cleared first, so
// neither the destructor nor a second call can touch it again. The caller receives it positioned
// at 0; if that seek fails, it is closed here and -1 is returned.
int qwrHeldFile::Take() {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && vfdLseek(fd, 0, SEEK_SET) != 0) {
        vfdClose(fd);
        return -1;
    }
    return fd;
}

// Clearing the member makes repeated calls harmless, including the one from the destructor after
// an explicit close.
void qwrHeldFile::Close() {
    if (fd_ >= 0) vfdClose(fd_);
    fd_ = -1;
}

// On success magicOut holds the file's magic or, for a virtual file, its kind. It may also be set
// when the answer is false, because IsQWAXOnFd stores the magic before it reads the fixed part.
bool qwrDisk::IsQWAX(const char* path, int* magicOut, IJoinedFile* container) {
    if (path == nullptr) return false;
    if (container == nullptr && IsCompressedQwax(path)) {
        sysWarn(kCompressedMsg);
        return false;
    }
    FdCloser f(vfdOpen(path, O_RDONLY, 0, container));
    if (f.fd() < 0) return false;
    // The virtual-file test works on the path alone, so it is skipped for a member that lives
    // inside a container.
    if (container == nullptr) {
        int kind = 0;
        if (IsVrtlFile(path, &kind)) {
            if (magicOut != nullptr) *magicOut = kind;
            return true;
        }
    }
    qwrFileIdent id;
    // The result can be ignored: a file too short to identify leaves orderKnown false, and the
    // next call rejects it.
    qwrIdentifyFd(f.fd(), &id);
    return IsQWAXOnFd(f.fd(), id, magicOut);
}

bool qwrDisk::IsQWAXOnFd(int fd, const qwrFileIdent& id, int* magicOut) {
    if (!id.orderKnown) return false;
    const uint32_t magic = id.magic;
    if (!qwaxIsMagic20(magic) && magic != QWAX_MAGIC_1X) return false;
    if (magicOut != nullptr) *magicOut = static_cast<int>(magic);
    // A 1.x file is accepted by its magic alone; the fixed part read below belongs to the 2.x
    // layout.
    if (magic == QWAX_MAGIC_1X) return true;
    // A 2.x file whose fixed part cannot be read whole (short, or a header
    // block count beyond what the header slots hold) is not a file the
    // reader can open; a KXW value-change file is not one either.
    qwaxFixedHdr fixed;
    if (ReadFixedHdr(fd, id.order, &fixed) != 0) return false;
    return kxwVcAccessFree() || fixed.is_kxw_vc != 1;
}

// The counterpart of the refusal in IsQWAX: a 2.x file turned down there for its is_kxw_vc mark is
// recognised here. When the setting frees access, IsQWAX accepts such files and this answers false
// without opening anything.
bool qwrDisk::IsKXWVC(const char* path, int* magicOut, IJoinedFile* container) {
    if (kxwVcAccessFree() || path == nullptr) return false;
    if (container == nullptr && IsCompressedQwax(path)) {
        sysWarn(kCompressedMsg);
        return false;
    }
    FdCloser f(vfdOpen(path, O_RDONLY, 0, container));
    if (f.fd() < 0) return false;
    qwrFileIdent id;
    qwrIdentifyFd(f.fd(), &id);
    return IsKXWVCOnFd(f.fd(), id, magicOut);
}

bool qwrDisk::IsKXWVCOnFd(int fd, const qwrFileIdent& id, int* magicOut) {
    if (kxwVcAccessFree() || !id.orderKnown) return false;
    if (qwaxIsMagic20(id.magic)) {
        qwaxFixedHdr fixed;
        if (ReadFixedHdr(fd, id.order, &fixed) != 0) return false;
        if (magicOut != nullptr) *magicOut = static_cast<int>(fixed.magic);
        return fixed.is_kxw_vc == 1;
    }
    // The order word was valid but the magic is neither 2.x nor 1.x, which is reported. A 1.x file
    // is an ordinary no and stays silent.
    if (id.magic != QWAX_MAGIC_1X) sysWarn(kMagicConfusedMsg);
    return false;
}

bool qwrDisk::IsStreamlineHeader(const char* path) {
    if (path == nullptr) return false;
    if (IsCompressedQwax(path)) {
        sysWarn(kCompressedMsg);
        return false;
    }
    FdCloser f(vfdOpen(path, O_RDONLY, 0, nullptr));
    if (f.fd() < 0) return false;
    qwrFileIdent id;
    qwrIdentifyFd(f.fd(), &id);
    return IsStreamlineHeaderOnFd(f.fd(), id);
}

bool qwrDisk::IsStreamlineHeaderOnFd(int fd, const qwrFileIdent& id) {
    if (!id.orderKnown) return false;
    if (qwaxIsMagic20(id.magic)) {
        qwaxFixedHdr fixed;
        qwaxCloseHdr close;
        qwaxFlushHdr flush;
        qwaxExtendCloseHdr extendClose;
        // All parts must read whole, although only the last one is used. A file without an
        // extend-close part gets that slot zeroed and so answers false.
        if (ReadHdrParts(fd, id.order, &fixed, &close, &flush, &extendClose) != 0) return false;
        return extendClose.streamlined_header == 1;
    }
    if (id.magic != QWAX_MAGIC_1X) sysWarn(kMagicConfusedMsg);
    return false;
}

bool qwrDisk::Exceed2G(const char* path) {
    // What a 32-bit file-status call cannot describe: 2 GiB and more.
    return path != nullptr && platFileSize(path) > 0x7FFFFFFF;
}

unsigned char qwrDisk::GetDumperType(const char* path, IJoinedFile* container) {
    return flushByteProbe(path, container, offsetof(qwaxFlushHdr, dumper_type), true);
}

// Takes the same route as GetDumperType, but stays silent when a virtual file lists only virtual
// files.
unsigned char qwrDisk::GetSimulatorType(const char* path, IJoinedFile* container) {
    return flushByteProbe(path, container, offsetof(qwaxFlushHdr, simulator_type), false);
}

unsigned qwrDisk::GetQwaxVersion(const char* path, IJoinedFile* container) {
    if (path == nullptr) {
        QWR_CHECK(path != nullptr);
        return 0;
    }
    switch (probeKind(path, container)) {
        case Kind::V1x:
            return QWR_VERSION_1X;
        case Kind::V20: {
            FdCloser f(vfdOpen(path, O_RDONLY, 0, container));
            // probeKind returns only the class of the file, so the order word has to be read again
            // before the fixed part can be converted.
            qwrFileIdent id;
            qwaxFixedHdr fixed;
            if (f.fd() < 0 || !qwrIdentifyFd(f.fd(), &id) || !id.orderKnown || ReadFixedHdr(f.fd(), id.order, &fixed) != 0)
                return 0;
            return ConvertVersionToInteger(fixed.major_version, fixed.minor_version);
        }
        case Kind::Vrtl: {
            VrtlListing listing;
            if (!listing.Read(path)) return 0;
            const std::string* m = listing.FirstMember();
            return m ? GetQwaxVersion(m->c_str(), listing.container()) : 0;
        }
        default:
            return 0;
    }
}

// One matching member is enough, whereas GetDumperType asks only the first usable one. A member
// that cannot be read counts as no match and the search goes on.
bool qwrDisk::IsQwaxCheckerResult(const char* path, IJoinedFile* container) {
    if (path == nullptr) return false;
    switch (probeKind(path, container)) {
        case Kind::V20: {
            uint8_t b;
            return readFlushByte(path, container, offsetof(qwaxFlushHdr, dumper_type), &b) && isCheckerDumper(b);
        }
        case Kind::Vrtl: {
            // Members that are virtual files themselves are skipped.
            VrtlListing listing;
            if (!listing.Read(path)) return false;
            for (const std::string& m : listing.members())
                if (!listing.SkipMember(m) && IsQwaxCheckerResult(m.c_str(), listing.container())) return true;
            return false;
        }
        default:
            return false;
    }
}

// A virtual file answers false here, since its members are not looked at.
bool qwrDisk::IsADBFile(const char* path) {
    if (path == nullptr || probeKind(path, nullptr) != Kind::V20) return false;
    uint8_t b;
    return readFlushByte(path, nullptr, offsetof(qwaxFlushHdr, dumper_type), &b) && b == qwaxDT_aliascom_ibm;
}

// Returns the stored flag byte, or 0 for a small header, whose flag is not consulted, and for a
// failed read. It seeks, so the descriptor's position is changed on return.
unsigned char qwrDisk::HasExtendCloseHdr(int fd) {
    uint8_t b;
    if (vfdLseek(fd, QWAX_HDR_BLK_COUNT_OFF, SEEK_SET) != QWAX_HDR_BLK_COUNT_OFF || vfdRead(fd, &b, 1) != 1 || b == 0)
        return 0;
    if (vfdLseek(fd, QWAX_EXTEND_CLOSE_FLAG_OFF, SEEK_SET) != QWAX_EXTEND_CLOSE_FLAG_OFF || vfdRead(fd, &b, 1) != 1)
        return 0;
    return b;
}

// The return value tells whether the question could be answered, and flag carries the answer. A
// 1.x or unrecognised file gives 0 with the flag cleared, while a failed read gives -1.
int qwrDisk::GetModuleBaseFileFlag(const char* path, char* flag, IJoinedFile* container) {
    if (path == nullptr || flag == nullptr) {
        QWR_CHECK(path != nullptr && flag != nullptr);
        return -1;
    }
    *flag = 0;
    switch (probeKind(path, container)) {
        case Kind::V20: {
            FdCloser f(vfdOpen(path, O_RDONLY, 0, container));
            if (f.fd() < 0) return -1;
            const int n = IsEnlargedFileHdr(f.fd());
            if (n < 0 || n > static_cast<int>(QWAX_HDR_MAX_BLK_COUNT)) return -1;
            // Past this test n is at least 1, so the offset below lies in an enlarged header. The
            // read gives its own offset and is not affected by the seeks made in the call.
            if (!HasExtendCloseHdr(f.fd())) return 0;
            uint8_t b;
            if (!vfdPreadExact(f.fd(), &b, 1, GetExtendCloseHdrOff(n) + offsetof(qwaxExtendCloseHdr, enable_module_base)))
                return -1;
            *flag = static_cast<char>(b);
            return 0;
        }
        case Kind::Vrtl: {
            VrtlListing listing;
            if (!listing.Read(path)) return -1;
            for (const std::string& m : listing.members()) {
                if (listing.SkipMember(m)) continue;
                char memberFlag = 0;
                // Members are asked in order. A failure ends the search with -1, but a member with
                // flag 1 found earlier has already settled the answer.
                if (GetModuleBaseFileFlag(m.c_str(), &memberFlag, listing.container()) != 0) {
                    *flag = 0;
                    return -1;
                }
                if (memberFlag == 1) {
                    *flag = 1;
                    return 0;
                }
            }
            return 0;
        }
        default:
            return 0;
    }
}

// Compares the process words of the open file with those of the file at path. The cheap tests on
// the open file come first, so the other file is identified only when there is something to
// compare.
bool qwrDisk::IsFromSameSimulationProc(const char* path) {
    if (path == nullptr) return false;
    if (IsCompressedQwax(path)) {
        if (data20 != nullptr) sysWarn(kCompressedMsg);
        return false;
    }
    if (data20 == nullptr || !qwaxIsMagic20(magic)) return false;
    const uint8_t status = data20->flush_hdr.file_status;
    if (status != qwaxFS_finished && status != qwaxFS_interactive) return false;
    const uint32_t hi = data20->fixed_hdr.sim_proc_hi, lo = data20->fixed_hdr.sim_proc_lo;
    // Two zero words mean that no process is recorded, and two such files must not count as equal.
    // One zero word is allowed: hi = 1 with lo = 0 is still compared.
    if (hi == 0 && lo == 0) return false;
    int otherMagic = 0;
    // A virtual file also passes IsQWAX, but stores its kind instead of a 2.x magic and is turned
    // away by the second test.
    if (!IsQWAX(path, &otherMagic, nullptr) || !qwaxIsMagic20(static_cast<uint32_t>(otherMagic))) return false;
    FdCloser f(vfdOpen(path, O_RDONLY, 0, nullptr));
    uint8_t proc[8];
    qwrFileIdent id;
    if (f.fd() < 0 || !qwrIdentifyFd(f.fd(), &id) || id.size < 12 ||
        !vfdPreadExact(f.fd(), proc, 8, offsetof(qwaxFixedHdr, sim_proc_hi)))
        return false;
    // The words are loaded in the other file's own order, while hi and lo are already in host
    // order, so files written in different byte orders can still match.
    const uint32_t word = id.order;
    const uint32_t otherHi = qwrLoadU32(proc, word), otherLo = qwrLoadU32(proc + 4, word);
    return (otherHi != 0 || otherLo != 0) && otherHi == hi && otherLo == lo;
}

// False does not mean the path is usable: a missing file, a directory and an empty file answer
// false too, with a warning. The compression itself is judged by the name, not by the contents.
bool qwrDisk::IsCompressedQwax(const char* path) {
    if (path == nullptr) return false;
    platFileInfo info;
    if (!platGetFileInfo(path, &info)) {
        sysWarn(" File (%s) does not exist.\n", path);
        return false;
    }
    if (info.isDirectory) {
        // A directory that holds a KXW index is no compressed file and no error.
        const char* index = KXWFindFile(path);
        if (index != nullptr && KXWCheckFileMagicNum(index, QWAX_MAGIC_KXW)) return false;
        sysWarn("File (%s) is a directory.\n", path);
        return false;
    }
    if (info.size == 0) {
        sysWarn("File (%s) is an empty file.\n", path);
        return false;
    }
    return GetDecompressorName(path) != nullptr;
}

// For "run.qwax.gz" the tail as long as ".qwax.gz" starts at 11 - 8 = 3 and equals the suffix, so
// "gzip" is returned.
const char* qwrDisk::GetDecompressorName(const char* path) {
    if (path == nullptr) return nullptr;
    for (const CompressedRow& row : kCompressedRows) {
        const char* tail = GetCompressFileNameSurfix(path, row.suffix);
        if (tail != nullptr && std::strcmp(tail, row.suffix) == 0) return row.decompressor;
    }
    return nullptr;
}

// Returns the last characters of str, as many as text has, without comparing them; the caller does
// that. str must be strictly longer, so a name that consists of the suffix alone gives null.
const char* qwrDisk::GetCompressFileNameSurfix(const char* str, const char* text) {
    if (str == nullptr || text == nullptr) return nullptr;
    const size_t len = std::strlen(str), tlen = std::strlen(text);
    return len > tlen ? str + (len - tlen) : nullptr;
}

int qwrDisk::decompressQwaxHdr20(const char* path) {
    (void)path;
    sysWarn(kCompressedMsg);
    return -1;
}

// Section 11: the dumper version text of a file on disk.
qwaxRC qwrDisk::GetDumperVersion(const char* path, char* out, IJoinedFile* container) {
    if (path == nullptr || out == nullptr) return -1;
    switch (probeKind(path, container)) {
        case Kind::V20: {
            FdCloser f(vfdOpen(path, O_RDONLY, 0, container));
            if (f.fd() < 0) return -1;
            const int n = IsEnlargedFileHdr(f.fd());
            if (n < 0 || n > static_cast<int>(QWAX_HDR_MAX_BLK_COUNT)) return -1;
            // The caller's buffer must hold at least this many bytes, since the whole field is
            // read straight into it. Its last byte is then overwritten by the terminator.
            constexpr size_t kRoom = sizeof qwaxSupInfo::dumper_version;
            if (!vfdPreadExact(f.fd(), out, kRoom, GetSupportInfoOff(n) + offsetof(qwaxSupInfo, dumper_version)))
                return -1;
            out[kRoom - 1] = '\0';
            return 0;
        }
        case Kind::Vrtl: {
            VrtlListing listing;
            if (!listing.Read(path)) return -1;
            // The first usable member answers for the whole virtual file, and its result,
            // including a failure, is passed on without trying the next one.
            if (const std::string* m = listing.FirstMember()) return GetDumperVersion(m->c_str(), out, listing.container());
            sysWarn("All the source files contained in this virtual files are recursive virtual files. \n");
            sysWarn("It is not supported by virtual QWAX engine. Skipped.\n");
            return -1;
        }
        default:
            return -1;
    }
}
