// The run log and the profile stack.
//
// The process-wide log has a log stream with an optional redirect stream, a
// size cap, a second stream and a profile stream. The library itself opens
// none of them, so by default every write below finds no stream and writes
// nothing; a host (or a test) may open them with the calls at the end.
#pragma once

#include <cstdio>

// A log writer: (kind, format, arguments). The kind is not used for routing.
typedef int (*sysLogPrinterFn)(int kind, const char* fmt, ...);

// To the redirect stream when one is set, else to the log stream while
// logging has not stopped (size cap). Returns the write's result, or 0 without
// a stream. A failed write drops the stream.
int sysLogWrite(int kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// To the log stream alone: lines of kind 4 begin with "\! ", lines of kind 7
// with "\i ". Its first call reads the size cap (HALCO_MAX_LOGFILE_SIZE, MiB).
// -1 without a log stream, else 0.
int sysLogMessage(int kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// To the second stream and to the profile stream; nothing without the stream.
int sysLogWriteSecond(int kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int sysProfileWrite(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Profile stack of up to 10 records (memory in use and time at the push).
// Push returns the new depth, or -1 with "too many push sysProfile\n" when
// full.
int sysProfilePush();
// Pops the top record and reports the elapsed time and memory under name
// through printer (a log writer, or null) and to the profile stream. Returns
// the depth before the pop, or -1 with "too many pop sysProfile\n" when the
// stack is empty. memoryMode picks one of the two (equal) memory figures.
int sysProfilePop(const char* name, sysLogPrinterFn printer, int memoryMode);
// The exit-time report: pops a record named "au" when a push is still open.
void sysProfileAtExit();
// Current depth of the profile stack.
int sysProfileDepth();

// Creates the log file at path, or empties the one there, and opens it for
// writing. Only a regular file of one link is written: a symbolic link, a
// FIFO, a device or a second name of another file at the path is refused, so
// that a name placed beforehand in a shared folder (the default log directory
// is the system's temporary directory) can neither send the text into some
// other file nor stall the writer. Null when refused or not creatable.
FILE* sysLogCreateFile(const char* path);

// ---- Opening the streams (none is open unless a host asks) -------------------
// Opens (truncating) the log file at path as the log stream; false when it
// cannot be created. The size cap is measured on this file.
bool sysLogOpen(const char* path);
// Closes the log stream opened by sysLogOpen and clears the stopped state.
void sysLogClose();
// Streams owned by the caller; null removes them.
void sysLogSetRedirect(FILE* stream);
void sysLogSetSecondStream(FILE* stream);
void sysProfileSetStream(FILE* stream);
// Flush the log stream after each line.
void sysLogSetFlush(bool on);
