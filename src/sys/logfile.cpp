// The run log, its size cap, and the profile stack.
#include "sys/logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "sys/env.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

// ---- Log state ---------------------------------------------------------------

FILE* g_log = nullptr;          // the log stream
bool g_logOwned = false;        // opened by sysLogOpen, closed when dropped
std::string* g_logName = nullptr;  // the log file's name, for its size
FILE* g_redirect = nullptr;
FILE* g_second = nullptr;
FILE* g_profile = nullptr;
long g_capMiB = -1;             // size cap in MiB; -1: none
bool g_capRead = false;
bool g_stopped = false;
bool g_flush = false;

constexpr int kCapCheckEvery = 10240;
int g_writeLines = kCapCheckEvery;    // line counter of sysLogWrite
int g_messageLines = kCapCheckEvery;  // line counter of sysLogMessage

void DropLog() {
    if (g_log && g_logOwned) std::fclose(g_log);
    g_log = nullptr;
    g_logOwned = false;
}

long long LogFileSize() {
    struct stat st;
    if (!g_logName || stat(g_logName->c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

// Counts a line of one writer; on the first line and then every 10,241 lines
// compares the log file's size with the cap. Once the cap is reached logging
// stops for good. True while the line may be written.
bool CapAllows(int& counter) {
    if (g_capMiB < 0) return !g_stopped;
    if (++counter > kCapCheckEvery) {
        counter = 0;
        // A cap too large to count in bytes is one no file reaches.
        constexpr long long kMaxCapMiB = LLONG_MAX >> 20;
        if (static_cast<long long>(g_capMiB) <= kMaxCapMiB &&
            LogFileSize() >= (static_cast<long long>(g_capMiB) << 20)) {
            g_stopped = true;
        }
    }
    return !g_stopped;
}

// Writes to one stream; a failed write drops it (the caller nulls it).
int WriteTo(FILE*& stream, const char* fmt, va_list ap, bool owned) {
    int r = std::vfprintf(stream, fmt, ap);
    if (r < 0) {
        if (owned) std::fclose(stream);
        stream = nullptr;
        return r;
    }
    if (g_flush) std::fflush(stream);
    return r;
}

// ---- Profile stack -------------------------------------------------------------

struct ProfileRecord {
    uint32_t memory;        // memory in use at the push
    uint32_t memorySecond;  // the second memory figure (the same measure)
    int64_t pushTime;       // wall seconds
    long userSec, userUsec, sysSec, sysUsec;  // CPU times: not measured, 0
};

constexpr int kProfileDepth = 10;
ProfileRecord g_profileStack[kProfileDepth];
int g_profileDepth = 0;

void WriteProfileLine(size_t bufSize, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void WriteProfileLine(size_t bufSize, const char* fmt, ...) {
    if (!g_profile) return;
    std::vector<char> buf(bufSize);
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf.data(), buf.size(), fmt, ap);
    va_end(ap);
    if (std::fputs(buf.data(), g_profile) < 0) g_profile = nullptr;
}

}  // namespace

int sysLogWrite(int /*kind*/, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = 0;
    if (g_redirect) {
        r = WriteTo(g_redirect, fmt, ap, false);
    } else if (g_log && !g_stopped && CapAllows(g_writeLines)) {
        bool owned = g_logOwned;
        r = WriteTo(g_log, fmt, ap, owned);
        if (!g_log) g_logOwned = false;
    }
    va_end(ap);
    return r;
}

int sysLogMessage(int kind, const char* fmt, ...) {
    if (!g_capRead) {
        g_capRead = true;
        if (const char* cap = std::getenv("HALCO_MAX_LOGFILE_SIZE")) g_capMiB = std::strtol(cap, nullptr, 10);
    }
    if (!g_log) return -1;
    if (g_stopped || !CapAllows(g_messageLines)) return 0;
    if (kind == 4 || kind == 7) {
        if (std::fputs(kind == 4 ? "\\! " : "\\i ", g_log) < 0) {
            DropLog();
            return 0;
        }
    }
    va_list ap;
    va_start(ap, fmt);
    bool owned = g_logOwned;
    WriteTo(g_log, fmt, ap, owned);
    if (!g_log) g_logOwned = false;
    va_end(ap);
    return 0;
}

int sysLogWriteSecond(int /*kind*/, const char* fmt, ...) {
    if (!g_second) return 0;
    va_list ap;
    va_start(ap, fmt);
    int r = WriteTo(g_second, fmt, ap, false);
    va_end(ap);
    return r;
}

int sysProfileWrite(const char* fmt, ...) {
    if (!g_profile) return 0;
    va_list ap;
    va_start(ap, fmt);
    int r = WriteTo(g_profile, fmt, ap, false);
    va_end(ap);
    return r;
}

int sysProfilePush() {
    if (g_profileDepth >= kProfileDepth) {
        sysWarn("too many push sysProfile\n");
        return -1;
    }
    ProfileRecord& rec = g_profileStack[g_profileDepth];
    rec.memory = sysMemoryUsed(nullptr);
    rec.memorySecond = rec.memory;
    rec.pushTime = static_cast<int64_t>(std::time(nullptr));
    rec.userSec = rec.userUsec = rec.sysSec = rec.sysUsec = 0;
    return ++g_profileDepth;
}

int sysProfilePop(const char* name, sysLogPrinterFn printer, int /*memoryMode*/) {
    if (g_profileDepth <= 0) {
        sysWarn("too many pop sysProfile\n");
        return -1;
    }
    if (!name) name = "";
    int depthBefore = g_profileDepth--;
    const ProfileRecord& rec = g_profileStack[g_profileDepth];

    long elapsed = 0;
    unsigned long delta = 0, deltaSecond = 0, total = 0, totalSecond = 0;
    if (printer) {
        total = sysMemoryUsed(nullptr);
        totalSecond = total;
        elapsed = static_cast<long>(static_cast<int64_t>(std::time(nullptr)) - rec.pushTime);
        delta = total > rec.memory ? total - rec.memory : 0;
        if (totalSecond >= rec.memorySecond) {
            unsigned long diff = totalSecond - rec.memorySecond;
            deltaSecond = diff > delta ? diff : delta;
        }
        printer(0, "%s time %ld.%06ld %ld.%06ld %ld.%06ld delta %lu %lu total %lu %lu\n", name, elapsed, 0L,
                rec.userSec, rec.userUsec, rec.sysSec, rec.sysUsec, delta, deltaSecond, total, totalSecond);
    }

    size_t bufSize = std::strlen(name) + 100;
    WriteProfileLine(bufSize, "%s___elapsed_time_in_sec      %ld\n", name, elapsed);
    WriteProfileLine(bufSize, "%s___user_time_in_sec         %ld.%06ld\n", name, rec.userSec, rec.userUsec);
    WriteProfileLine(bufSize, "%s___sys_time_in_sec          %ld.%06ld\n", name, rec.sysSec, rec.sysUsec);
    WriteProfileLine(bufSize, "%s___delta_memory_in_MB   %u\n", name, static_cast<unsigned>(delta >> 20));
    WriteProfileLine(bufSize, "%s___vmpeak_delta_memory_in_MB   %u\n", name, static_cast<unsigned>(deltaSecond >> 20));
    WriteProfileLine(bufSize, "%s___total_memory_in_MB   %u\n", name, static_cast<unsigned>(total >> 20));
    WriteProfileLine(bufSize, "%s___vmpeak_total_memory_in_MB   %u\n", name, static_cast<unsigned>(totalSecond >> 20));
    return depthBefore;
}

void sysProfileAtExit() {
    const char* qa = sysGetEnvAt(__FILE__, __LINE__, "QA_PROFILE");
    const char* cmd = sysGetEnvAt(__FILE__, __LINE__, "CMD_PROFILE");
    int memoryMode = (!qa && (!cmd || std::atoi(cmd) == 0)) ? 1 : 0;
    // Nothing was pushed that is still open: there is nothing to report, and
    // popping would only warn about an empty stack at every exit.
    if (g_profileDepth <= 0) return;
    sysProfilePop("au", g_second ? sysLogWriteSecond : sysLogWrite, memoryMode);
}

int sysProfileDepth() { return g_profileDepth; }

FILE* sysLogCreateFile(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    // Not truncated on opening: whatever is there is looked at first. Opened
    // without waiting, so that a FIFO without a reader fails at once.
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || ftruncate(fd, 0) != 0 || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "w");
    if (f == nullptr) close(fd);
    return f;
}

bool sysLogOpen(const char* path) {
    sysLogClose();
    if (!path) return false;
    FILE* f = std::fopen(path, "w");
    if (!f) return false;
    g_log = f;
    g_logOwned = true;
    if (!g_logName) g_logName = new std::string;
    *g_logName = path;
    return true;
}

void sysLogClose() {
    DropLog();
    if (g_logName) g_logName->clear();
    g_stopped = false;
    g_writeLines = g_messageLines = kCapCheckEvery;
}

void sysLogSetRedirect(FILE* stream) { g_redirect = stream; }
void sysLogSetSecondStream(FILE* stream) { g_second = stream; }
void sysProfileSetStream(FILE* stream) { g_profile = stream; }
void sysLogSetFlush(bool on) { g_flush = on; }
