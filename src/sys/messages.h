// Message printers, consistency checks, process exit and the error reporter.
// Every text the library shows goes through the printers declared here.
#pragma once

#include <cstdarg>

typedef int (*sysPrintHookFn)(const char* fmt, va_list ap);
typedef void (*sysErrorHookFn)(const char* fmt, va_list ap);

// Plain message to standard output, flushed after every call.
int sysMsg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Information to standard output (or the info hook); silent while suppressed.
int sysInfo(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Warning to standard error behind "*WARN* " (or the warning hook); silent while suppressed.
int sysWarn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Fatal error: "*ERROR* " to standard error (or the error hook), then sysExit(1).
[[noreturn]] void sysError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void sysErrorV(const char* fmt, va_list ap);
// Warning of the writer-shared layer: "*HALCO WARN* %s" to standard error.
void qwaxWarn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Consistency checks.
void sysCnlAssert(const char* file, int line);
[[noreturn]] void sysAssertFail(const char* file, int line);
bool sysIsCustomerMode();
// True while consistency checks are evaluated.
bool sysChecksOn();

// A consistency check at its call site: evaluates cond only while checks are
// on; a failed check is reported through sysCnlAssert (which may end the
// process) and the expression yields false so the site can take its own
// failure path.
#define QWR_CHECK(cond) \
    (!sysChecksOn() || static_cast<bool>(cond) || (sysCnlAssert(__FILE__, __LINE__), false))

// Orderly end of the process: the one seam through which the library ever
// ends its host. Honors EXIT_STATUS_CODE.
[[noreturn]] void sysExit(int code);
void sysRunExitHandlers();

const char* sysGetLogDir();
const char* sysStrError(int err);

// The reader's error reporter for corrupt data and internal errors.
void ReportReaderError(int alwaysWriteLog, const char* dbgMsg, const char* userMsg,
                       const char* file, int line);
