// File offsets (qwaxOff) and the file's birth time.
//
// A qwaxOff keeps a 64-bit offset in two 32-bit words whose order follows
// an endian type: type 1 (little endian) keeps the low word in word[0],
// type 2 (big endian) in word[1]. An offset is read with the endian type it
// was made with. Offsets that were converted from file bytes as one 8-byte
// unit (sys/byteorder.h) are in host order, that is in the order of the
// machine endian type (1 on this platform).
//
// Offsets are 64-bit throughout: every operation here decodes both words,
// so offsets at or above 2^32 work like any other. Under an endian type
// other than 1 or 2 the arithmetic and conversions give INT_MAX
// (0x7FFFFFFF) in their result words.
//
// The reader object wraps the descriptor operations below as its own
// methods, giving them its descriptor layer's seek and read and the endian
// type each one is defined with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qwaxTypes.h"

constexpr int QWR_ENDIAN_LITTLE = 1;
constexpr int QWR_ENDIAN_BIG = 2;

inline bool qwaxEndianTypeValid(int endianType) {
    return endianType == QWR_ENDIAN_LITTLE || endianType == QWR_ENDIAN_BIG;
}

// The offset's value; INT_MAX for an unknown endian type.
uint64_t qwaxOffToU64(const qwaxOff& a, int endianType);
// An offset holding v (for a 32-bit v: v in the low word, 0 in the other);
// both words INT_MAX for an unknown endian type.
qwaxOff qwaxOffFromU64(uint64_t v, int endianType);

// c = a - b, modulo 2^64; true when a >= b (false also for an unknown type).
bool qwaxOffAMinusBIsC(const qwaxOff* a, const qwaxOff* b, qwaxOff* c, int endianType);
// c = a + b, modulo 2^64.
void qwaxOffAPlusBIsC(const qwaxOff* a, const qwaxOff* b, qwaxOff* c, int endianType);
// a = |a - b|.
void qwaxOffAMinusUintBReturnA(qwaxOff* a, uint32_t b, int endianType);
// -1, 0 or 1, comparing the values unsigned; 0 for a null argument or an
// unknown endian type.
int qwaxOffCmp(const qwaxOff* a, const qwaxOff* b, int endianType);
// True when the value is greater than b; false for null or an unknown type.
bool qwaxOffAGreaterIntB(const qwaxOff* a, int b, int endianType);
// The value as an int; INT_MAX when it does not fit (or for an unknown type).
int qwaxOffToInt(const qwaxOff& a, int endianType);
// The value as a file position; -1 when it does not fit one. An unknown
// endian type warns "Invalid endian(%u) found while converting qwaxOff to
// off_t.\n" and gives 0x80000000.
int64_t qwaxOffToOffT(const qwaxOff& a, int endianType);
// The value as decimal text in a buffer of the library that the next call
// replaces. Pointer lengths 4 and 8 are known; any other warns
// "QwaxOffToStr(): Invalid pointer length(%u).\n" and gives "???" (as does
// an unknown endian type).
const char* qwaxOffToStr(const qwaxOff& a, int endianType, unsigned pointerLength);
// A file position as decimal text in a buffer of the library.
const char* qwaxOffTToStr(int64_t pos);

// An offset stored at p: 8 bytes reversed as one unit unless the order word
// is the host's, or 4 bytes converted as a 32-bit value; stored by endianType.
qwaxOff qwaxOffLoad(const void* p, bool eightBytes, uint32_t order, int endianType);

// ---- descriptor operations ----
// Seek and read with the contracts of POSIX lseek and read; null means the
// C runtime's own.
typedef int64_t (*qwrSeekFn)(int fd, int64_t offset, int whence);
typedef int64_t (*qwrReadFn)(int fd, void* buf, size_t n);

// Seeks fd to the offset from the start: 0, or -1 after the warning
// "Lseek to qwaxOff fails! fd:%d, offset:%s, reason:%s.\n" (an unknown
// endian type gives the warning of qwaxOffToOffT and -1 without seeking).
qwaxRC qwaxOffLseek(int fd, const qwaxOff& a, int endianType, qwrSeekFn seek = nullptr);
// The same seek without a message: 0 or -1.
qwaxRC qwaxOffSetCurr(int fd, const qwaxOff& a, int endianType, qwrSeekFn seek = nullptr);
// The descriptor's current position into *out: 0, or -1 with *out zero.
qwaxRC qwaxOffGetCurr(int fd, qwaxOff* out, int endianType, qwrSeekFn seek = nullptr);
// Reads one offset at the descriptor's position (see qwaxOffLoad): 0, or -1
// with *out zero when the bytes cannot be read whole.
qwaxRC qwaxOffReadOne(bool eightBytes, int fd, uint32_t order, int endianType, qwaxOff* out,
                      qwrReadFn read = nullptr);

// ---- birth time ----
// The birth time as calendar seconds. Pointer length 8 with a format
// version above 22: word 0 when it is not 0, else word 1. Otherwise
// (pointer length 4, or 8 with version 22 or below): word 0 for endian type
// 1, word 1 for type 2. The word is an unsigned count of seconds. Any other
// pointer length or endian type gives 0.
int64_t qwaxBirthTimeToTimeT(const qwaxBirthTime& birth, unsigned pointerLength, int endianType,
                             unsigned version);
