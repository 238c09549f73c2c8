// Message printers, consistency checks, process exit and the error reporter.
// Every text the library shows goes through the printers declared here, so a
// client's hooks and suppression switches apply everywhere.
#pragma once

#include <cstdarg>

typedef int (*sysPrintHookFn)(const char* fmt, va_list ap);
typedef void (*sysErrorHookFn)(const char* fmt, va_list ap);
typedef void (*sysBusyOnHookFn)(const char* text);
typedef void (*sysBusyOffHookFn)();
typedef int (*sysUserAbortHookFn)();

// Process-wide printer state. The public interface sets these; nothing else
// in the library writes them. All zero at load.
extern unsigned char sysInfoSuppressed;  // nonzero: sysInfo prints nothing
extern unsigned char sysWarnSuppressed;  // nonzero: sysWarn prints nothing
extern sysPrintHookFn sysInfoHook;       // replaces the standard-output write of sysInfo
extern sysPrintHookFn sysWarnHook;       // replaces the standard-error write of sysWarn
extern sysErrorHookFn sysErrorHook;      // replaces the standard-error write of sysError
extern sysBusyOnHookFn sysBusyOnHook;
extern sysBusyOffHookFn sysBusyOffHook;
extern sysUserAbortHookFn sysUserAbortHook;

// Messages held on one thread: while a hold is in force on a thread, the
// printers below (sysMsg, sysInfo, sysWarn, qwaxWarn, ReportReaderError and
// sysCnlAssert) show and log nothing there and count the message instead.
// A thread that decodes part of a load for the calling thread holds its
// messages: work that would report anything is handed back and done again on
// the calling thread, which reports it there, in order. Holds nest.
class sysMessageHold {
public:
    sysMessageHold();
    ~sysMessageHold();
    sysMessageHold(const sysMessageHold&) = delete;
    sysMessageHold& operator=(const sysMessageHold&) = delete;
    // Messages held on this thread since the outermost hold began.
    static unsigned long Held();

private:
    unsigned long* outer_;
    unsigned long count_ = 0;
};

// Plain message to standard output, flushed after every call.
int sysMsg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Information to standard output (or the info hook); returns 0 while suppressed.
int sysInfo(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Warning to standard error behind "*WARN* " (or the warning hook, whose
// result it returns); returns 0 while suppressed.
int sysWarn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Fatal error: the error hook gets the format and arguments, else "*ERROR* "
// and the text (cut at 511 characters) go to standard error; then sysExit(1).
[[noreturn]] void sysError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void sysErrorV(const char* fmt, va_list ap);
// Warning of the writer-shared layer: "*HALCO WARN* %s" to standard error,
// the text cut at 1,023 characters. No hook, no suppression.
void qwaxWarn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Busy reporting: silent unless a client installed the hooks.
void sysBusyOn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void sysBusyOff();
int sysBusyGetUserAbort();

// Consistency checks. sysCnlAssert logs the failed check and returns, or ends
// the process through sysAssertFail when the run mode makes checks fatal.
void sysCnlAssert(const char* file, int line);
[[noreturn]] void sysAssertFail(const char* file, int line);
// The writer-shared layer's failed check: "Assertion failed, file %s, line
// %d\n" to standard error, then the process ends abnormally (exit code 3).
[[noreturn]] void qwaxAssertFail(const char* file, int line);
// Run mode, decided once: customer mode unless BT_ROOT names a developer tree.
bool sysIsCustomerMode();
// True while consistency checks are evaluated: outside customer mode, or with
// FORCE_DASSERT or FORCE_LOG_DASSERT set.
bool sysChecksOn();

// A consistency check at its call site: evaluates cond only while checks are
// on; a failed check is reported through sysCnlAssert (which may end the
// process) and the expression yields false so the site can take its own
// failure path.
#define QWR_CHECK(cond) \
    (!sysChecksOn() || static_cast<bool>(cond) || (sysCnlAssert(__FILE__, __LINE__), false))

// Orderly end of the process: the one seam through which the library ever
// ends its host. Runs the exit handlers; EXIT_STATUS_CODE, when it is a
// decimal number from 0 to 255, replaces the code.
[[noreturn]] void sysExit(int code);
// Runs once per process; later calls return at once.
void sysRunExitHandlers();

// The log directory: KELPO_AU_DIR when usable, else the system's temporary
// directory; decided once and announced with "logDir = %s\n" unless
// NO_DUMP_LOGDIR is set.
const char* sysGetLogDir();
// The C runtime's text for an error number, or "unknown error".
const char* sysStrError(int err);

// The reader's error reporter for corrupt data and internal errors: the user
// message as a warning, the error log "qwax.log" in the log directory when
// asked or outside customer mode, and the debug message with the source
// location outside customer mode.
void ReportReaderError(int alwaysWriteLog, const char* dbgMsg, const char* userMsg,
                       const char* file, int line);
