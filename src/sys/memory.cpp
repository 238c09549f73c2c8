// Provisional allocator; the full implementation replaces this file.
#include "sys/memory.h"

#include <cstdlib>

void* sysMalloc(size_t size) { return size ? std::malloc(size) : nullptr; }
void* sysCalloc(size_t count, size_t size) { return (count && size) ? std::calloc(count, size) : nullptr; }
void* sysRealloc(void* p, size_t size) { return size ? std::realloc(p, size) : nullptr; }
void sysFree(void* p) { std::free(p); }
void* qwrMalloc(size_t size, const char*) { return sysMalloc(size); }
void* qwrCalloc(size_t count, size_t size, const char*) { return sysCalloc(count, size); }
void* qwrRealloc(void* p, size_t size, const char*) { return sysRealloc(p, size); }
void qwrFree(void* p) { sysFree(p); }
