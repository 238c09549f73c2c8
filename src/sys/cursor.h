// A bounded cursor over a span of bytes, for every in-memory decode of file
// data.
//
// The cursor holds the span, a position, the file's byte-order word and a
// sticky failed flag. Every read checks the bytes that remain: a read past
// the end reads nothing, returns 0 (an empty text, a null pointer, a failed
// sub-cursor) and leaves the cursor failed; every later read fails too. A
// decoder can therefore read a whole record and test ok() once at its end:
// a damaged length or count cannot make it read outside the span.
//
// Multi-byte fields are converted through sys/byteorder.h by the order word
// given at construction (host order by default).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qwaxTypes.h"
#include "sys/byteorder.h"

class qwrCursor {
public:
    qwrCursor() = default;
    qwrCursor(const void* data, size_t size, uint32_t order = QWR_ORDER_HOST)
        : data_(data ? static_cast<const uint8_t*>(data) : kEmpty), size_(data ? size : 0), order_(order) {}

    // ---- state ----
    bool ok() const { return !failed_; }
    bool failed() const { return failed_; }
    // Marks the cursor failed (a decoder's own check of a field's value).
    void fail() { failed_ = true; }
    size_t pos() const { return pos_; }
    size_t size() const { return size_; }
    // Bytes left to read; 0 once the cursor has failed.
    size_t remaining() const { return failed_ ? 0 : size_ - pos_; }
    // True when n more bytes can be read; never changes the cursor.
    bool has(size_t n) const { return !failed_ && n <= size_ - pos_; }
    uint32_t order() const { return order_; }
    void setOrder(uint32_t order) { order_ = order; }
    const uint8_t* data() const { return data_; }
    const uint8_t* here() const { return data_ + pos_; }

    // ---- positioning ----
    bool skip(size_t n) {
        if (!need(n)) return false;
        pos_ += n;
        return true;
    }
    // Moves to an absolute position within the span (its end included).
    bool seek(size_t pos) {
        if (failed_ || pos > size_) {
            failed_ = true;
            return false;
        }
        pos_ = pos;
        return true;
    }

    // ---- fixed-width fields ----
    uint8_t u8() { return need(1) ? data_[pos_++] : 0; }
    uint16_t u16() { return need(2) ? qwrLoadU16(advance(2), order_) : 0; }
    uint32_t u32() { return need(4) ? qwrLoadU32(advance(4), order_) : 0; }
    // An 8-byte unit (file offset, birth time, 8-byte integer).
    uint64_t u64() { return need(8) ? qwrLoadU64(advance(8), order_) : 0; }
    int8_t i8() { return static_cast<int8_t>(u8()); }
    int16_t i16() { return static_cast<int16_t>(u16()); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    int64_t i64() { return static_cast<int64_t>(u64()); }
    float f32() { return need(4) ? qwrLoadFloat(advance(4), order_) : 0.0f; }
    double f64() { return need(8) ? qwrLoadDouble(advance(8), order_) : 0.0; }
    // A time tag {H, L}, high word first, each word converted.
    qwaxXTag xtag() { return need(8) ? qwrLoadXTag(advance(8), order_) : qwaxXTag{0, 0}; }
    uint2 pair() { return need(8) ? qwrLoadUint2(advance(8), order_) : uint2{0, 0}; }
    // An unsigned field of 1, 2, 4 or 8 bytes, zero-extended; any other
    // width fails.
    uint64_t uint(size_t width) {
        if (!qwrFieldWidthValid(width)) {
            failed_ = true;
            return 0;
        }
        return need(width) ? qwrLoadUWidth(advance(width), width, order_) : 0;
    }
    // An unsigned field by its 2-bit width code (0: 1 byte, 1: 2, 2: 4, 3: 8).
    uint64_t uintCode(unsigned code) { return uint(qwrWidthOfCode(code)); }

    // ---- bytes and texts ----
    // Copies n bytes to out; on failure out is zero-filled and the result false.
    bool bytes(void* out, size_t n) {
        if (!need(n)) {
            if (n) std::memset(out, 0, n);
            return false;
        }
        if (n) std::memcpy(out, advance(n), n);
        return true;
    }
    // The next n bytes in place; null on failure.
    const uint8_t* ptr(size_t n) { return need(n) ? advance(n) : nullptr; }
    // A NUL-terminated text in place; the cursor moves past its NUL. Fails,
    // giving "" and length 0, when no NUL lies before the end of the span.
    const char* cstr(size_t* len = nullptr) {
        const char* s = "";
        size_t n = 0;
        if (!failed_) {
            const void* nul = size_ > pos_ ? std::memchr(here(), 0, size_ - pos_) : nullptr;
            if (nul) {
                s = reinterpret_cast<const char*>(here());
                n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - here());
                pos_ += n + 1;
            } else {
                failed_ = true;
            }
        }
        if (len) *len = n;
        return s;
    }
    // A sub-cursor over the next n bytes, with the same order word; this
    // cursor moves past them. When fewer remain, both cursors fail.
    qwrCursor take(size_t n) {
        qwrCursor sub;
        sub.order_ = order_;
        if (!need(n)) {
            sub.failed_ = true;
            return sub;
        }
        sub.data_ = advance(n);
        sub.size_ = n;
        return sub;
    }

private:
    static constexpr uint8_t kEmpty[1] = {0};

    // True when n more bytes can be read; otherwise the cursor fails.
    bool need(size_t n) {
        if (__builtin_expect(failed_ || n > size_ - pos_, 0)) {
            failed_ = true;
            return false;
        }
        return true;
    }
    const uint8_t* advance(size_t n) {
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }

    const uint8_t* data_ = kEmpty;
    size_t size_ = 0;
    size_t pos_ = 0;
    uint32_t order_ = QWR_ORDER_HOST;
    bool failed_ = false;
};
