// The system allocator and tagged allocation. Every allocation of the library
// goes through these calls.
#pragma once

#include <cstddef>

void* sysMalloc(size_t size);
void* sysCalloc(size_t count, size_t size);
void* sysRealloc(void* p, size_t size);
void sysFree(void* p);

// Tagged allocation: accounted under tag (the allocating operation's name).
// On exhausted memory they print "QWAX Reader : Out of memory (%s)\n" and
// return null; callers answer -3.
void* qwrMalloc(size_t size, const char* tag);
void* qwrCalloc(size_t count, size_t size, const char* tag);
void* qwrRealloc(void* p, size_t size, const char* tag);
void qwrFree(void* p);
