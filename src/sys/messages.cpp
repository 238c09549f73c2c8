// Message printers, consistency checks, run mode, process exit, the log
// directory and the reader's error reporter.
#include "sys/messages.h"

#include "platform/platform.h"
#include "sys/filesys.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sys/env.h"
#include "sys/logfile.h"
#include "sys/memory.h"

// Formats messages to standard output, standard error or an installed hook, decides whether a
// failed consistency check ends the process, and picks the log directory. Messages pass first
// through a per-thread hold that counts them instead of showing them; fatal errors do not consult
// it. Those funnel through sysErrorV into sysExit, which runs the exit handlers once, flushes and
// ends the process. Run mode and log directory are worked out on first use and then kept, so later
// changes to the environment do not alter them.
unsigned char sysInfoSuppressed = 0;
unsigned char sysWarnSuppressed = 0;
sysPrintHookFn sysInfoHook = nullptr;
sysPrintHookFn sysWarnHook = nullptr;
sysErrorHookFn sysErrorHook = nullptr;
sysBusyOnHookFn sysBusyOnHook = nullptr;
sysBusyOffHookFn sysBusyOffHook = nullptr;
sysUserAbortHookFn sysUserAbortHook = nullptr;

namespace {

// Passing null for %s is undefined in C, so optional texts go through here before they reach a
// format.
const char* OrNull(const char* s) { return s ? s : "(null)"; }

// ---- Run mode ----------------------------------------------------------------

struct RunMode {
    bool decided = false;
    bool customer = true;
    bool forceDassert = false;
    bool forceLogDassert = false;
};
RunMode g_mode;

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Customer mode is the default; it is left only when BT_ROOT is set and the tested directory
// exists beneath it. The two FORCE variables count by being present, so even an empty value
// switches them on.
const RunMode& DecideRunMode() {
    if (g_mode.decided) return g_mode;
    g_mode.decided = true;
    g_mode.customer = true;
    g_mode.forceDassert = std::getenv("FORCE_DASSERT") != nullptr;
    g_mode.forceLogDassert = std::getenv("FORCE_LOG_DASSERT") != nullptr;
    if (const char* root = std::getenv("BT_ROOT")) {
        if (IsDirectory(std::string(root) + "/access/src/base/sm")) g_mode.customer = false;
    }
    return g_mode;
}

// ---- Log directory helpers -----------------------------------------------------

// A directory whose permission bits allow writing (the read-only attribute of
// the directory is what counts, whoever runs the process) and that the
// process may write into.
bool IsWritableDirectory(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    // The mode bits do not tell which of them apply to this process, nor whether the file system
    // is mounted read-only; access covers both.
    return access(path.c_str(), W_OK) == 0;
}

}  // namespace

// ---- Held messages ---------------------------------------------------------------

namespace {
// The count of the innermost hold of this thread, or null.
__attribute__((tls_model("initial-exec"))) thread_local unsigned long* t_held = nullptr;

// A message on a thread holding them: counted, not shown.
bool HoldsMessage() {
    if (!t_held) return false;
    ++*t_held;
    return true;
}
}  // namespace

// A nested hold starts from the outer count and hands its own back on destruction. With 2 messages
// held outside and 1 more inside, the inner count runs from 2 to 3 and the outer one becomes 3.
// Holds must therefore end in reverse order, on the thread that made them.
sysMessageHold::sysMessageHold() : outer_(t_held) {
    count_ = outer_ ? *outer_ : 0;
    t_held = &count_;
}

sysMessageHold::~sysMessageHold() {
    if (outer_) *outer_ = count_;
    t_held = outer_;
}

unsigned long sysMessageHold::Held() { return t_held ? *t_held : 0; }

// ---- Printers --------------------------------------------------------------------

int sysMsg(const char* fmt, ...) {
    if (HoldsMessage()) return 0;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    std::fflush(stdout);
    return n;
}

int sysInfo(const char* fmt, ...) {
    // The hold is tested first, so a message is counted even while the suppression flag is set.
    if (HoldsMessage() || sysInfoSuppressed) return 0;
    va_list ap;
    va_start(ap, fmt);
    int n = sysInfoHook ? sysInfoHook(fmt, ap) : std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    return n;
}

int sysWarn(const char* fmt, ...) {
    if (HoldsMessage() || sysWarnSuppressed) return 0;
    va_list ap;
    va_start(ap, fmt);
    int n;
    if (sysWarnHook) {
        n = sysWarnHook(fmt, ap);
    } else {
        // The prefix belongs to the default output only: a hook receives the bare format, and the
        // returned length leaves the prefix out.
        std::fputs("*WARN* ", stderr);
        n = std::vfprintf(stderr, fmt, ap);
    }
    va_end(ap);
    return n;
}

// Does not return: the process ends with code 1 even when a hook has taken the message. Without a
// hook the text is cut to 511 characters; the hook gets the format and arguments uncut.
void sysErrorV(const char* fmt, va_list ap) {
    if (sysErrorHook) {
        sysErrorHook(fmt, ap);
    } else {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        std::fputs("*ERROR* ", stderr);
        std::fputs(text, stderr);
    }
    sysExit(1);
}

void sysError(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    sysErrorV(fmt, ap);
}

// Bypasses both sysWarnHook and sysWarnSuppressed; only a hold on this thread silences it.
void qwaxWarn(const char* fmt, ...) {
    if (HoldsMessage()) return;
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "*HALCO WARN* %s", text);
}

void sysBusyOn(const char* fmt, ...) {
    if (!sysBusyOnHook) return;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // The text lives in this call's buffer, so a hook that needs it later must copy it.
    sysBusyOnHook(text);
}

void sysBusyOff() {
    if (sysBusyOffHook) sysBusyOffHook();
}

int sysBusyGetUserAbort() { return sysUserAbortHook ? sysUserAbortHook() : 0; }

// ---- Consistency checks ----------------------------------------------------------

bool sysIsCustomerMode() { return DecideRunMode().customer; }

bool sysChecksOn() {
    const RunMode& m = DecideRunMode();
    return !m.customer || m.forceDassert || m.forceLogDassert;
}

// Under a hold the failure is only counted, neither logged nor fatal. Otherwise it is logged in
// every mode, and FORCE_LOG_DASSERT stops there even if FORCE_DASSERT is also set. Customer mode
// goes on to the fatal step only with FORCE_DASSERT.
void sysCnlAssert(const char* file, int line) {
    if (HoldsMessage()) return;
    sysLogWrite(0, "sysCnlAssert(%s %d)\n", OrNull(file), line);
    const RunMode& m = DecideRunMode();
    if (m.forceLogDassert) return;
    if (m.customer && !m.forceDassert) return;
    sysAssertFail(file, line);
}

void sysAssertFail(const char* file, int line) {
    if (file) sysError("Assertion failed, file %s, line %d\n", file, line);
    // Reached only for a null file, since sysError does not return.
    sysError("Assertion failed\n");
}

void qwaxAssertFail(const char* file, int line) {
    std::fprintf(stderr, "Assertion failed, file %s, line %d\n", OrNull(file), line);
    sysExit(3);
}

// ---- Exit ----------------------------------------------------------------------------

void sysExit(int code) {
    // EXIT_STATUS_CODE replaces the code when it reads as an exit status (a
    // decimal number from 0 to 255). A value without a number, or one that
    // the system would cut to another status (256 ends as 0), would make a
    // failure look like success: the code stands then.
    int status = code;
    if (const char* override = sysGetEnvAt(__FILE__, __LINE__, "EXIT_STATUS_CODE")) {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(override, &end, 10);
        // An unmoved end means no digits were read, and errno catches values too large for long.
        // Trailing text is tolerated: "12abc" gives 12, while "abc", "-1" and "256" leave the
        // caller's code.
        if (end != override && errno == 0 && value >= 0 && value <= 255) status = static_cast<int>(value);
    }
    sysRunExitHandlers();
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

void sysRunExitHandlers() {
    static bool ran = false;
    if (ran) return;
    // Set before the handler runs, so an exit requested from inside it does not start it again.
    ran = true;
    sysProfileAtExit();
}

// ---- Log directory, error texts, error reporter -------------------------------------

const char* sysGetLogDir() {
    static char* logDir = nullptr;  // kept for the life of the process
    if (logDir) return logDir;

    std::string chosen;
    if (const char* env = sysGetEnvAt(__FILE__, __LINE__, "KELPO_AU_DIR")) {
        if (const char* full = sysFullPath(env, nullptr)) {
            std::string path = full;
            if (IsDirectory(path)) {
                // An existing directory that is not writable leaves chosen empty, which leads to
                // the temporary directory below without a message.
                if (IsWritableDirectory(path)) chosen = path;
            } else if (sysMakeDirs(path.c_str()) == 0) {
                chosen = path;
            } else {
                sysMsg("Error creating log directory: %s\n", path.c_str());
            }
        }
    }
    if (chosen.empty()) {
        chosen = platTempDir();
        while (chosen.size() > 1 && chosen.back() == '/') chosen.pop_back();
    }

    // Plain malloc rather than sysMalloc, which may end the process when memory runs out. On
    // failure nothing is cached, so the next call tries again.
    logDir = static_cast<char*>(std::malloc(chosen.size() + 1));
    if (!logDir) return "/tmp";
    std::memcpy(logDir, chosen.c_str(), chosen.size() + 1);
    if (!sysGetEnv("NO_DUMP_LOGDIR")) sysMsg("logDir = %s\n", logDir);
    return logDir;
}

const char* sysStrError(int err) {
    // The lookup gives null for a number it does not know, hence the substitute text.
    const char* text = strerrordesc_np(err);
    return text ? text : "unknown error";
}

void ReportReaderError(int alwaysWriteLog, const char* dbgMsg, const char* userMsg, const char* file, int line) {
    // Counts the whole report as one held message, before the separate sysWarn calls could each
    // add to the count.
    if (HoldsMessage()) return;
    sysWarn("%s\n", OrNull(userMsg));
    bool customer = sysIsCustomerMode();
    if (alwaysWriteLog || !customer) {
        const char* dir = sysGetLogDir();
        static const char kErrorLog[] = "qwax.log";
        // sizeof already includes the terminator, and the 1 is for the slash: "/tmp" needs 4 + 9 +
        // 1 = 14 bytes.
        size_t size = std::strlen(dir) + sizeof kErrorLog + 1;
        char* path = static_cast<char*>(sysMalloc(size));
        // Null comes back only while the exit-on-failure flag is cleared; otherwise sysMalloc ends
        // the process.
        if (!path) return;
        std::snprintf(path, size, "%s/%s", dir, kErrorLog);
        if (FILE* f = sysLogCreateFile(path)) {
            std::fputs("stack trace not available", f);
            std::fclose(f);
        }
        sysFree(path);
    }
    if (!customer) {
        sysWarn("dbg message : %s\n", OrNull(dbgMsg));
        sysWarn("Error happens at the line %d of file %s.\n", line, OrNull(file));
    }
}
