// The buffered text outputs that the VCD and OZIX writers fill while a
// hierarchy is walked: one per reader data, for both generations.
//
// A flush writes every pending byte (a partial write goes on with the rest)
// and warns when the descriptor refuses them; a text at least as long as the
// buffer is written straight after the pending bytes, whole.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "file/qwrDisk.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "tree/treedata.h"
#include "tree/treeinternal.h"

namespace {

constexpr size_t kVcdBufSize = 0x200000;
constexpr size_t kOzixBufSize = 0x100000;
constexpr size_t kLineRoom = 8192;

// Writes n bytes to fd, going on after partial writes: false when the
// descriptor refuses them (with a warning).
bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            sysWarn("Failed to write the text output (fd %d errno %d).\n", fd, w < 0 ? errno : 0);
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

void Flush(qwrTextOutput& o) {
    if (o.buf != nullptr && o.cur != o.buf) (void)WriteAll(o.fd, o.buf, static_cast<size_t>(o.cur - o.buf));
    o.cur = o.buf;
}

void Write(qwrTextOutput& o, const char* text) {
    if (text == nullptr || o.buf == nullptr) return;
    const size_t n = std::strlen(text);
    const size_t room = static_cast<size_t>(o.end - o.cur);
    if (n >= room) Flush(o);
    if (n >= static_cast<size_t>(o.end - o.buf)) {
        (void)WriteAll(o.fd, text, n);
        return;
    }
    std::memcpy(o.cur, text, n);
    o.cur += n;
}

void Close(qwrTextOutput& o) {
    Flush(o);
    if (o.fd >= 0) ::close(o.fd);
    o.fd = -1;
    qwrFree(o.buf);
    o.buf = o.end = o.cur = nullptr;
}

// Opens an output: the path (null: standard output) with the flags, and its
// buffer; -1 with the warnings of the output when either fails.
qwaxRC Open(qwrTextOutput& o, const char* path, int flags, size_t size, const char* tag, const char* openMsg,
            const char* memMsg) {
    int fd = 1;
    if (path != nullptr) {
        fd = ::open(path, flags | O_CLOEXEC, 0666);
        if (fd < 0) {
            sysWarn(openMsg, path);
            return -1;
        }
    }
    char* buf = static_cast<char*>(qwrMalloc(size, tag));
    if (buf == nullptr) {
        sysWarn("%s", memMsg);
        if (path != nullptr) ::close(fd);
        return -1;
    }
    if (o.buf != nullptr) Close(o);
    o.fd = fd;
    o.buf = o.cur = buf;
    o.end = buf + size;
    return 0;
}

// The output record of the file's reader data, or null with the message of
// an unknown generation.
qwrTextOutput* Output(qwrDisk* disk, bool vcd, const char* name) {
    qwrTreeData* t = qwrTreeDataOf(disk);
    if (t == nullptr || (!qwaxIsMagic20(disk->magic) && disk->magic != QWAX_MAGIC_1X)) {
        sysWarn(vcd ? "Magic num confused in %s().\n" : "Magic num error in %s().\n", name);
        return nullptr;
    }
    return vcd ? &t->vcd_out : &t->ozix_out;
}

// Formats into a local line, or an allocated one when longer, and writes it.
void Reformat(qwrDisk* disk, void (qwrDisk::*write)(const char*), const char* tag, const char* format, va_list ap) {
    char line[kLineRoom];
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(line, sizeof line, format, ap);
    if (n < 0) {
        sysWarn("Unexpected error happen in snprintf(). \n");
    } else if (static_cast<size_t>(n) < sizeof line) {
        (disk->*write)(line);
    } else {
        char* big = static_cast<char*>(qwrMalloc(static_cast<size_t>(n) + 1, tag));
        if (big == nullptr) {
            sysWarn("Memory has been exhausted. \n");
        } else {
            std::vsnprintf(big, static_cast<size_t>(n) + 1, format, again);
            (disk->*write)(big);
            qwrFree(big);
        }
    }
    va_end(again);
}

}  // namespace

void qwrTreeData::ReleaseTextOutputs() {
    for (qwrTextOutput* o : {&vcd_out, &ozix_out}) {
        if (o->buf == nullptr) continue;
        Flush(*o);
        if (o->fd > 2) ::close(o->fd);
        o->fd = -1;
        qwrFree(o->buf);
        o->buf = o->end = o->cur = nullptr;
    }
}

qwaxRC qwrDisk::OpenVcd(const char* path, char append) {
    qwrTextOutput* o = Output(this, true, "OpenVcd");
    if (o == nullptr) return -1;
    // Both generations append to an existing file when asked to.
    const int flags = append ? O_RDWR | O_APPEND : O_RDWR | O_CREAT | O_TRUNC;
    return Open(*o, path, flags, kVcdBufSize, "qwrDisk::OpenVcd", "OpenVcd(): failed to open %s.\n",
                "OpenVcd(): failed to allocate memory.\n");
}

void qwrDisk::WriteCharsToVcdBuf(const char* text) {
    if (qwrTextOutput* o = Output(this, true, "WriteCharsToVcdBuf")) Write(*o, text);
}

void qwrDisk::FlushVcdBuf() {
    if (qwrTextOutput* o = Output(this, true, "FlushVcdBuf")) Flush(*o);
}

char qwrDisk::IsVcdBufEmpty() {
    const qwrTextOutput* o = Output(this, true, "IsVcdBufEmpty");
    return o != nullptr && o->cur == o->buf ? 1 : 0;
}

void qwrDisk::CloseVcd() {
    qwrTextOutput* o = Output(this, true, "CloseVcd");
    if (o != nullptr && o->buf != nullptr) Close(*o);
}

qwaxRC qwrDisk::OpenOzix(const char* path) {
    qwrTextOutput* o = Output(this, false, "OpenOzix");
    if (o == nullptr) return -1;
    return Open(*o, path, O_RDWR | O_CREAT | O_TRUNC, kOzixBufSize, "qwrDisk::OpenOzix",
                "OpenOzix(): failed to open %s.\n", "OpenOzix(): failed to allocate memory.\n");
}

void qwrDisk::WriteCharsToOzixBuf(const char* text) {
    if (qwrTextOutput* o = Output(this, false, "WriteCharsToOzixBuf")) Write(*o, text);
}

void qwrDisk::FlushOzixBuf() {
    if (qwrTextOutput* o = Output(this, false, "FlushOzixBuf")) Flush(*o);
}

char qwrDisk::IsOzixBufEmpty() {
    const qwrTextOutput* o = Output(this, false, "IsOzixBufEmpty");
    return o != nullptr && o->cur == o->buf ? 1 : 0;
}

void qwrDisk::CloseOzix() {
    qwrTextOutput* o = Output(this, false, "CloseOzix");
    if (o != nullptr && o->buf != nullptr) Close(*o);
}

void qwrDisk::VReformatCharsToTextBuf(bool vcd, const char* format, va_list ap) {
    if (format == nullptr) return;
    if (vcd) {
        Reformat(this, &qwrDisk::WriteCharsToVcdBuf, "ReformatCharsToVcdBuf", format, ap);
    } else {
        Reformat(this, &qwrDisk::WriteCharsToOzixBuf, "qwrDisk::ReformatCharsToOzixBuf", format, ap);
    }
}

void qwrDisk::ReformatCharsToOzixBuf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    VReformatCharsToTextBuf(false, format, ap);
    va_end(ap);
}

void qwrDisk::ReformatCharsToVcdBuf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    VReformatCharsToTextBuf(true, format, ap);
    va_end(ap);
}
