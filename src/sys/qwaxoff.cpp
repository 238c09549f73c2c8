// File offsets and the birth time.
#include "sys/qwaxoff.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "sys/byteorder.h"
#include "sys/messages.h"

namespace {

constexpr uint32_t kBadWord = 0x7FFFFFFFu;  // INT_MAX: the result words of an unknown endian type

int64_t posixSeek(int fd, int64_t offset, int whence) { return ::lseek(fd, static_cast<off_t>(offset), whence); }

// A read interrupted by a signal before any data arrived is repeated, so EINTR never reaches
// readWhole as a failure.
int64_t posixRead(int fd, void* buf, size_t n) {
    ssize_t r;
    do {
        r = ::read(fd, buf, n);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Reads exactly n bytes; false on an error or an early end.
bool readWhole(qwrReadFn read, int fd, unsigned char* buf, size_t n) {
    while (n > 0) {
        int64_t r = read(fd, buf, n);
        // Zero means the input ended early. It has to stop the loop along with errors, since n
        // would no longer shrink.
        if (r <= 0) return false;
        buf += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

// With the little type, words {5, 1} give 1 * 2^32 + 5 = 4294967301; the big type reads the same
// value from {1, 5}. Widening to 64 bits before the shift keeps the high word from being lost.
uint64_t qwaxOffToU64(const qwaxOff& a, int endianType) {
    if (endianType == QWR_ENDIAN_LITTLE) return (uint64_t{a.word[1]} << 32) | a.word[0];
    if (endianType == QWR_ENDIAN_BIG) return (uint64_t{a.word[0]} << 32) | a.word[1];
    return kBadWord;
}

qwaxOff qwaxOffFromU64(uint64_t v, int endianType) {
    uint32_t lo = static_cast<uint32_t>(v), hi = static_cast<uint32_t>(v >> 32);
    if (endianType == QWR_ENDIAN_LITTLE) return qwaxOff{{lo, hi}};
    if (endianType == QWR_ENDIAN_BIG) return qwaxOff{{hi, lo}};
    return qwaxOff{{kBadWord, kBadWord}};
}

bool qwaxOffAMinusBIsC(const qwaxOff* a, const qwaxOff* b, qwaxOff* c, int endianType) {
    // Both operands are decoded before the result is stored, so c may point to the same offset as
    // a or b.
    uint64_t x = qwaxOffToU64(*a, endianType), y = qwaxOffToU64(*b, endianType);
    *c = qwaxOffFromU64(x - y, endianType);
    // For 3 - 5 the stored result wraps to 2^64 - 2 and the return value is false.
    return qwaxEndianTypeValid(endianType) && x >= y;
}

void qwaxOffAPlusBIsC(const qwaxOff* a, const qwaxOff* b, qwaxOff* c, int endianType) {
    *c = qwaxOffFromU64(qwaxOffToU64(*a, endianType) + qwaxOffToU64(*b, endianType), endianType);
}

void qwaxOffAMinusUintBReturnA(qwaxOff* a, uint32_t b, int endianType) {
    // The smaller value is taken from the larger, so nothing wraps: 3 and 5 leave 2 in a.
    uint64_t x = qwaxOffToU64(*a, endianType);
    *a = qwaxOffFromU64(x >= b ? x - b : b - x, endianType);
}

int qwaxOffCmp(const qwaxOff* a, const qwaxOff* b, int endianType) {
    if (!a || !b || !qwaxEndianTypeValid(endianType)) return 0;
    uint64_t x = qwaxOffToU64(*a, endianType), y = qwaxOffToU64(*b, endianType);
    return x < y ? -1 : (x > y ? 1 : 0);
}

bool qwaxOffAGreaterIntB(const qwaxOff* a, int b, int endianType) {
    if (!a || !qwaxEndianTypeValid(endianType)) return false;
    // A negative b is settled first, because the cast would turn it into a huge unsigned number
    // and reverse the answer.
    return b < 0 || qwaxOffToU64(*a, endianType) > static_cast<uint64_t>(b);
}

int qwaxOffToInt(const qwaxOff& a, int endianType) {
    uint64_t v = qwaxOffToU64(a, endianType);
    return v > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(v);
}

int64_t qwaxOffToOffT(const qwaxOff& a, int endianType) {
    if (!qwaxEndianTypeValid(endianType)) {
        sysWarn("Invalid endian(%u) found while converting qwaxOff to off_t.\n", static_cast<unsigned>(endianType));
        // This is positive 2147483648, distinct from the -1 given below for a value too large for
        // a file position.
        return 0x80000000LL;
    }
    uint64_t v = qwaxOffToU64(a, endianType);
    return v > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(v);
}

const char* qwaxOffToStr(const qwaxOff& a, int endianType, unsigned pointerLength) {
    static char text[32];
    if (pointerLength != 4 && pointerLength != 8) {
        sysWarn("QwaxOffToStr(): Invalid pointer length(%u).\n", pointerLength);
        return "???";
    }
    if (!qwaxEndianTypeValid(endianType)) return "???";
    // The pointer length is only checked above; both words are printed for either length.
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(qwaxOffToU64(a, endianType)));
    return text;
}

const char* qwaxOffTToStr(int64_t pos) {
    static char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(pos));
    return text;
}

qwaxOff qwaxOffLoad(const void* p, bool eightBytes, uint32_t order, int endianType) {
    // A 4-byte value is widened here, so its high word becomes 0.
    uint64_t v = eightBytes ? qwrLoadU64(p, order) : qwrLoadU32(p, order);
    return qwaxOffFromU64(v, endianType);
}

qwaxRC qwaxOffSetCurr(int fd, const qwaxOff& a, int endianType, qwrSeekFn seek) {
    if (!qwaxEndianTypeValid(endianType)) return -1;
    uint64_t v = qwaxOffToU64(a, endianType);
    // A value above INT64_MAX would turn negative in the cast. It is refused before seeking, with
    // errno set so that qwaxOffLseek has a reason to print.
    if (v > static_cast<uint64_t>(INT64_MAX)) {
        errno = EINVAL;
        return -1;
    }
    return (seek ? seek : posixSeek)(fd, static_cast<int64_t>(v), SEEK_SET) < 0 ? -1 : 0;
}

qwaxRC qwaxOffLseek(int fd, const qwaxOff& a, int endianType, qwrSeekFn seek) {
    // Checked here as well because qwaxOffSetCurr rejects an unknown type without setting errno,
    // which would leave the message below with an unrelated reason.
    if (!qwaxEndianTypeValid(endianType)) {
        sysWarn("Invalid endian(%u) found while converting qwaxOff to off_t.\n", static_cast<unsigned>(endianType));
        return -1;
    }
    if (qwaxOffSetCurr(fd, a, endianType, seek) == 0) return 0;
    // Saved at once, since the formatting and printing that follow may change errno.
    int err = errno;
    sysWarn("Lseek to qwaxOff fails! fd:%d, offset:%s, reason:%s.\n", fd, qwaxOffToStr(a, endianType, 8),
            sysStrError(err));
    return -1;
}

qwaxRC qwaxOffGetCurr(int fd, qwaxOff* out, int endianType, qwrSeekFn seek) {
    // Moving by 0 from the current position reports the position and leaves it unchanged.
    int64_t pos = (seek ? seek : posixSeek)(fd, 0, SEEK_CUR);
    if (pos < 0 || !qwaxEndianTypeValid(endianType)) {
        *out = qwaxOff{{0, 0}};
        return -1;
    }
    *out = qwaxOffFromU64(static_cast<uint64_t>(pos), endianType);
    return 0;
}

qwaxRC qwaxOffReadOne(bool eightBytes, int fd, uint32_t order, int endianType, qwaxOff* out, qwrReadFn read) {
    unsigned char raw[8];
    // The endian type is tested first, so an unknown one consumes no input. After a short read the
    // bytes already taken stay consumed; the position is not restored.
    if (!qwaxEndianTypeValid(endianType) || !readWhole(read ? read : posixRead, fd, raw, eightBytes ? 8 : 4)) {
        *out = qwaxOff{{0, 0}};
        return -1;
    }
    *out = qwaxOffLoad(raw, eightBytes, order, endianType);
    return 0;
}

int64_t qwaxBirthTimeToTimeT(const qwaxBirthTime& birth, unsigned pointerLength, int endianType, unsigned version) {
    uint32_t w;
    if (pointerLength == 8 && version > 22) {
        // Words {0, 7} give 7 and {9, 7} give 9; the endian type plays no part in this case.
        w = birth.word[0] != 0 ? birth.word[0] : birth.word[1];
    } else if (pointerLength == 4 || pointerLength == 8) {
        if (endianType == QWR_ENDIAN_LITTLE) {
            w = birth.word[0];
        } else if (endianType == QWR_ENDIAN_BIG) {
            w = birth.word[1];
        } else {
            return 0;
        }
    } else {
        return 0;
    }
    // Widening from unsigned keeps counts from 2^31 up positive: 0x80000000 becomes 2147483648.
    return static_cast<int64_t>(w);
}
