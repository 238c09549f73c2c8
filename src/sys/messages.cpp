// Provisional printers; the full implementation replaces this file.
#include "sys/messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int sysMsg(const char* fmt, ...) { va_list ap; va_start(ap, fmt); int n = vfprintf(stdout, fmt, ap); va_end(ap); fflush(stdout); return n; }
int sysInfo(const char* fmt, ...) { va_list ap; va_start(ap, fmt); int n = vfprintf(stdout, fmt, ap); va_end(ap); return n; }
int sysWarn(const char* fmt, ...) { va_list ap; va_start(ap, fmt); fputs("*WARN* ", stderr); int n = vfprintf(stderr, fmt, ap); va_end(ap); return n; }
void sysErrorV(const char* fmt, va_list ap) { fputs("*ERROR* ", stderr); vfprintf(stderr, fmt, ap); sysExit(1); }
void sysError(const char* fmt, ...) { va_list ap; va_start(ap, fmt); sysErrorV(fmt, ap); }
void qwaxWarn(const char* fmt, ...) { va_list ap; va_start(ap, fmt); fputs("*HALCO WARN* ", stderr); vfprintf(stderr, fmt, ap); va_end(ap); }
void sysCnlAssert(const char*, int) {}
void sysAssertFail(const char* file, int line) { sysError("Assertion failed, file %s, line %d\n", file, line); }
bool sysIsCustomerMode() { return true; }
bool sysChecksOn() { return false; }
void sysExit(int code) { std::exit(code); }
void sysRunExitHandlers() {}
const char* sysGetLogDir() { return "/tmp"; }
const char* sysStrError(int err) { const char* s = strerror(err); return s ? s : "unknown error"; }
void ReportReaderError(int, const char*, const char* userMsg, const char*, int) { sysWarn("%s\n", userMsg); }
