// Interned strings: process-lifetime permanent strings and per-owner string
// pools. Equal texts give the same pointer, so interned texts are compared by
// pointer afterwards.
#pragma once

#include <cstddef>

#include "sys/hash.h"

// The permanent copy of the text: equal texts give the same pointer for the
// life of the process; the empty text gives one static empty text; null gives
// null. Copies are never freed.
const char* sysPermString(const char* text);

// A heap copy of the text (sysFree releases it); null gives null.
char* sysStrDupAt(const char* text, const char* file, int line);

// A string pool lives inside its owner and is freed with qwPSPool_Free.
struct qwPSPool {
    sysHashStruct table;  // 4,096 buckets, capacity 16,384, link at offset 0
    size_t left;          // bytes left in the current chunk
    char* next;           // next free position in the current chunk
    char* chunks;         // newest chunk; each begins with a link to the previous one
    size_t chunkSize;     // size of the next chunk (starts at 0x8000, only grows)
};

// Sets up an empty pool in memory the caller provides; 0, or -3 when the
// bucket array cannot be allocated.
int qwPSPool_Init(qwPSPool* pool);
// The pool's interned copy of the text; null gives null, the empty text a
// static empty text. Null also when memory is exhausted.
const char* qwPSPool_GetString(qwPSPool* pool, const char* text);
// Frees every chunk and the bucket array.
void qwPSPool_Free(qwPSPool* pool);
