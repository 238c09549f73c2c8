// Allocation of the writer-shared layer (element pools, scope-name records).
// Unlike the system allocator it has no size rules, no consistency checks and
// no out-of-memory exit: a failed request returns null and the caller handles
// it.
#pragma once

#include <cstddef>
#include <cstdlib>

inline void* qwaxShrMalloc(size_t size) { return std::malloc(size); }
inline void* qwaxShrCalloc(size_t size) { return std::calloc(1, size); }
inline void* qwaxShrRealloc(void* p, size_t size) { return std::realloc(p, size); }
inline void qwaxShrFree(void* p) { std::free(p); }
