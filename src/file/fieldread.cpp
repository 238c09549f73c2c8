// Field readers: values at the cursor of a scan buffer, in the file's byte
// order, across block ends.
//
// Every reader takes its bytes through one mechanism: the bytes left in the
// current block are taken at once, and when none are left the next block of
// the stream (block index + 1, offset 0) is made current through
// DecompressBlk. A failed block read leaves the buffer empty and failed
// (read_rc): every later read fails at once with the same code until the
// buffer is placed again, so a damaged length or a truncated stream ends in
// a failure, never in a read past the data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "sys/byteorder.h"
#include "sys/messages.h"
#include "sys/workbuf.h"

namespace {

// Bytes left in the held block; negative only when the buffer's pointers
// were broken from outside.
inline ptrdiff_t Avail(const qwrScanBuf* s) { return s->dcmp_end - s->cursor; }

// At least one byte at the cursor: 0 with *avail > 0, moving to the next
// block of the stream when the held one is used up; else the (sticky)
// failure.
qwaxRC Ensure(qwrDisk* disk, qwrScanBuf* s, size_t* avail) {
    for (;;) {
        if (s->read_rc != 0) return s->read_rc;
        const ptrdiff_t n = Avail(s);
        if (n > 0 && s->cursor >= s->begin) {
            *avail = static_cast<size_t>(n);
            return 0;
        }
        if (n < 0 || s->cursor < s->begin) {
            s->read_rc = -1;
            s->is_dcmp = 0;
            s->cursor = s->dcmp_end = s->begin;
            return -1;
        }
        s->blk_idx += 1;
        s->blk_off = 0;
        const qwaxRC rc = disk->DecompressBlk(s);  // sets read_rc on failure
        if (rc != 0) return rc;
    }
}

// Ensure with the common case inline: bytes left in a sound, held block.
inline qwaxRC EnsureHeld(qwrDisk* disk, qwrScanBuf* s, size_t* avail) {
    const ptrdiff_t n = Avail(s);
    if (__builtin_expect(s->read_rc == 0 && n > 0 && s->cursor >= s->begin, 1)) {
        *avail = static_cast<size_t>(n);
        return 0;
    }
    return Ensure(disk, s, avail);
}

// Marks the buffer failed where its position is lost for another reason
// than a block read (a text that does not fit).
qwaxRC Fail(qwrScanBuf* s, qwaxRC rc) {
    s->read_rc = rc;
    s->is_dcmp = 0;
    s->cursor = s->dcmp_end = s->begin;
    return rc;
}

}  // namespace

namespace {

// Copies n bytes of the stream to out, across blocks; on a failure the bytes
// not copied (left) are untouched.
qwaxRC CopyAcross(qwrDisk* disk, qwrScanBuf* sbuf, uint8_t* out, size_t n, size_t* left) {
    *left = n;
    if (__builtin_expect(Avail(sbuf) >= static_cast<ptrdiff_t>(n), 1)) {
        if (n) std::memcpy(out, sbuf->cursor, n);
        sbuf->cursor += n;
        *left = 0;
        return 0;
    }
    while (n) {
        size_t avail = 0;
        const qwaxRC rc = Ensure(disk, sbuf, &avail);
        if (rc != 0) {
            *left = n;
            return rc;
        }
        const size_t k = std::min(avail, n);
        std::memcpy(out, sbuf->cursor, k);
        sbuf->cursor += k;
        out += k;
        n -= k;
    }
    *left = 0;
    return 0;
}

}  // namespace

qwaxRC qwrDisk::ReadBytesAcross(qwrScanBuf* sbuf, void* dst, size_t n) {
    if (!sbuf || (!dst && n)) return -1;
    auto* out = static_cast<uint8_t*>(dst);
    size_t left = 0;
    const qwaxRC rc = CopyAcross(this, sbuf, out, n, &left);
    if (rc != 0) std::memset(out + (n - left), 0, left);
    return rc;
}

// ---- fixed-width values ----------------------------------------------------

namespace {

// ReadBytesAcross for a value of fixed size: the copy inside the held block
// is inlined, anything else goes through the one mechanism.
template <size_t N>
inline qwaxRC Take(qwrDisk* disk, qwrScanBuf* s, uint8_t (&b)[N]) {
    if (__builtin_expect(s != nullptr && Avail(s) >= static_cast<ptrdiff_t>(N), 1)) {
        std::memcpy(b, s->cursor, N);
        s->cursor += N;
        return 0;
    }
    return disk->ReadBytesAcross(s, b, N);
}

}  // namespace

qwaxRC qwrDisk::ReadOneByte(qwrScanBuf* sbuf, uint8_t* out) {
    uint8_t b[1];
    const qwaxRC rc = Take(this, sbuf, b);
    if (rc == 0 && out) *out = b[0];
    return rc;
}

qwaxRC qwrDisk::ReadVCMaskFromSBuf(qwrScanBuf* sbuf, uint8_t* out) { return ReadOneByte(sbuf, out); }

qwaxRC qwrDisk::ReadShort(qwrScanBuf* sbuf, int16_t* out) {
    uint8_t b[2];
    const qwaxRC rc = Take(this, sbuf, b);
    if (out) *out = rc == 0 ? qwrLoadI16(b, byteOrder) : 0;
    return rc;
}

qwaxRC qwrDisk::ReadInt(qwrScanBuf* sbuf, int32_t* out) {
    uint8_t b[4];
    const qwaxRC rc = Take(this, sbuf, b);
    if (out) *out = rc == 0 ? qwrLoadI32(b, byteOrder) : 0;
    return rc;
}

qwaxRC qwrDisk::ReadFloat(qwrScanBuf* sbuf, float* out) {
    uint8_t b[4];
    const qwaxRC rc = Take(this, sbuf, b);
    if (out) *out = rc == 0 ? qwrLoadFloat(b, byteOrder) : 0.0f;
    return rc;
}

qwaxRC qwrDisk::ReadDouble(qwrScanBuf* sbuf, double* out) {
    uint8_t b[8];
    const qwaxRC rc = Take(this, sbuf, b);
    if (out) *out = rc == 0 ? qwrLoadDouble(b, byteOrder) : 0.0;
    return rc;
}

qwaxRC qwrDisk::ReadQwaxOff(qwrScanBuf* sbuf, qwaxOff* out) {
    uint8_t b[8];
    const qwaxRC rc = Take(this, sbuf, b);
    if (out) {
        // One 8-byte unit, kept in the machine's word order (low word first).
        const uint64_t v = rc == 0 ? qwrLoadU64(b, byteOrder) : 0;
        out->word[0] = static_cast<uint32_t>(v);
        out->word[1] = static_cast<uint32_t>(v >> 32);
    }
    return rc;
}

qwaxRC qwrDisk::ReadUnsigned(qwrScanBuf* sbuf, size_t width, uint64_t* out) {
    // Inside the held block: the value straight from the cursor.
    if (__builtin_expect(sbuf != nullptr && qwrFieldWidthValid(width) && Avail(sbuf) >= static_cast<ptrdiff_t>(width), 1)) {
        const uint8_t* p = sbuf->cursor;
        sbuf->cursor += width;
        if (out) *out = qwrLoadUWidth(p, width, byteOrder);
        return 0;
    }
    uint8_t b[8];
    qwaxRC rc = -1;
    if (qwrFieldWidthValid(width)) rc = ReadBytesAcross(sbuf, b, width);
    if (out) *out = rc == 0 ? qwrLoadUWidth(b, width, byteOrder) : 0;
    return rc;
}

qwaxRC qwrDisk::ReadUnsigned(qwrScanBuf* sbuf, size_t width, uint32_t* out) {
    uint64_t v = 0;
    const qwaxRC rc = ReadUnsigned(sbuf, width, &v);
    if (out) *out = static_cast<uint32_t>(v);
    return rc;
}

qwaxRC qwrDisk::ReadUnsigned(qwrScanBuf* sbuf, size_t width, uint16_t* out) {
    uint64_t v = 0;
    const qwaxRC rc = ReadUnsigned(sbuf, width, &v);
    if (out) *out = static_cast<uint16_t>(v);
    return rc;
}

qwaxRC qwrDisk::ReadManyBytes(qwrScanBuf* sbuf, uint32_t n, void* out) {
    if (!sbuf || (!out && n)) return -1;
    auto* o = static_cast<uint8_t*>(out);
    size_t left = 0;
    const qwaxRC rc = CopyAcross(this, sbuf, o, n, &left);
    // A failed read leaves the byte being read 0 and the rest alone: a
    // damaged length can reach far past the stream, and clearing all of it
    // would touch every byte of a destination sized from that length.
    if (rc != 0 && left) o[n - left] = 0;
    return rc;
}

// ---- texts -------------------------------------------------------------------

qwaxRC qwrDisk::ReadString(qwrScanBuf* sbuf, qwrBufferRec* rec) {
    // The check is taken only on the failure road: the walk reads several
    // texts per scope and var, and a passed check changes nothing.
    if (__builtin_expect(!rec || !rec->data || !rec->len || !sbuf, 0)) {
        (void)QWR_CHECK(rec && rec->data && rec->len);
        return -1;
    }
    qwrBufferPool* pool = data20 ? data20->dynamic_buf_pool : nullptr;
    size_t len = 0;
    for (;;) {
        size_t avail = 0;
        const qwaxRC rc = EnsureHeld(this, sbuf, &avail);
        if (rc != 0) {
            rec->data[0] = 0;
            return rc;
        }
        const void* nul = std::memchr(sbuf->cursor, 0, avail);
        const size_t k = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - sbuf->cursor) + 1 : avail;
        while (len + k > rec->len) {
            if (!pool || pool->EnlargeBuffer(rec) != 0) {
                rec->data[0] = 0;
                return Fail(sbuf, -1);
            }
        }
        std::memcpy(rec->data + len, sbuf->cursor, k);
        sbuf->cursor += k;
        len += k;
        if (nul) return 0;
    }
}

qwaxRC qwrDisk::ReadString(qwrScanBuf* sbuf, char* out, size_t cap) {
    if (__builtin_expect(!out || !cap || !sbuf, 0)) {
        (void)QWR_CHECK(out && cap);
        return -1;
    }
    size_t len = 0;
    for (;;) {
        size_t avail = 0;
        const qwaxRC rc = EnsureHeld(this, sbuf, &avail);
        if (rc != 0) {
            out[0] = 0;
            return rc;
        }
        const void* nul = std::memchr(sbuf->cursor, 0, avail);
        const size_t k = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - sbuf->cursor) + 1 : avail;
        if (len + k > cap) {
            out[0] = 0;
            return Fail(sbuf, -1);
        }
        std::memcpy(out + len, sbuf->cursor, k);
        sbuf->cursor += k;
        len += k;
        if (nul) return 0;
    }
}

// ---- bus values ------------------------------------------------------------

namespace {

enum BusForm { kBusWords = 0, kBusCompact = 1, kBusMem = 2 };

// Whole 32-bit groups and tail bytes per plane of the compact form: a tail of
// three or four bytes is stored as one more whole group.
void CompactShape(uint32_t bits, uint64_t* groups, uint32_t* tail) {
    *groups = bits / 32;
    *tail = ((bits % 32) + 7) / 8;
    if (*tail >= 3) {
        *groups += 1;
        *tail = 0;
    }
}

inline unsigned Planes(int planes) { return planes == 1 ? 2u : 1u; }

void SwapPairs(uint8_t* p, size_t unit, uint64_t pairs) {
    uint8_t tmp[4];
    for (uint64_t i = 0; i < pairs; ++i, p += 2 * unit) {
        std::memcpy(tmp, p, unit);
        std::memmove(p, p + unit, unit);
        std::memcpy(p + unit, tmp, unit);
    }
}

}  // namespace

size_t qwrDisk::QwrBusValueBytes(uint32_t bits, int planes, int form) {
    const uint64_t p = Planes(planes);
    switch (form) {
        case kBusWords: return static_cast<size_t>((uint64_t{bits} + 31) / 32 * 4 * p);
        case kBusCompact: {
            uint64_t groups = 0;
            uint32_t tail = 0;
            CompactShape(bits, &groups, &tail);
            return static_cast<size_t>((groups * 4 + tail) * p);
        }
        default: return static_cast<size_t>((uint64_t{bits} + 7) / 8 * p);
    }
}

namespace {

// Reads a bus value of the given form into out (cap bytes): the file's
// values in file order, each converted; swap: the two planes of each group
// (and of the tail) are stored in reversed order.
qwaxRC ReadBus(qwrDisk* disk, qwrScanBuf* sbuf, uint32_t bits, void* out, int planes, size_t cap, BusForm form,
               bool swap) {
    auto* o = static_cast<uint8_t*>(out);
    if (!sbuf || !o) return -1;
    const size_t need = qwrDisk::QwrBusValueBytes(bits, planes, form);
    if (need > cap) {
        if (cap) o[0] = 0;
        return -1;
    }
    // A failed value reads as empty (its first byte 0) and the rest of it is
    // left alone: a damaged width can make it far larger than the stream,
    // and clearing all of it at every failed read costs that much each time.
    size_t left = 0;
    const qwaxRC rc = CopyAcross(disk, sbuf, o, need, &left);
    if (rc != 0) {
        if (need) o[0] = 0;
        return rc;
    }
    if (form == kBusMem) return 0;
    const uint32_t order = disk->byteOrder;
    const unsigned p = Planes(planes);
    uint64_t groups = (uint64_t{bits} + 31) / 32;
    uint32_t tail = 0;
    if (form == kBusCompact) CompactShape(bits, &groups, &tail);
    const uint64_t words = groups * p;
    if (order != QWR_ORDER_HOST) {
        for (uint64_t i = 0; i < words; ++i) qwrStoreU32(o + 4 * i, qwrLoadU32(o + 4 * i, order), QWR_ORDER_HOST);
        if (tail == 2)
            for (unsigned i = 0; i < p; ++i)
                qwrStoreU16(o + 4 * words + 2 * i, qwrLoadU16(o + 4 * words + 2 * i, order), QWR_ORDER_HOST);
    }
    if (swap && p == 2) {
        SwapPairs(o, 4, groups);
        if (tail) SwapPairs(o + 4 * words, tail, 1);
    }
    return 0;
}

}  // namespace

qwaxRC qwrDisk::ReadABBus(qwrScanBuf* sbuf, uint32_t bits, void* out, int planes, size_t cap) {
    return ReadBus(this, sbuf, bits, out, planes, cap, kBusWords, false);
}

qwaxRC qwrDisk::ReadCDBus(qwrScanBuf* sbuf, uint32_t bits, void* out, int planes, size_t cap) {
    return ReadBus(this, sbuf, bits, out, planes, cap, kBusWords, true);
}

qwaxRC qwrDisk::ReadABBus2(qwrScanBuf* sbuf, uint32_t bits, void* out, int planes, size_t cap) {
    return ReadBus(this, sbuf, bits, out, planes, cap, kBusCompact, false);
}

qwaxRC qwrDisk::ReadCDBus2(qwrScanBuf* sbuf, uint32_t bits, void* out, int planes, size_t cap) {
    return ReadBus(this, sbuf, bits, out, planes, cap, kBusCompact, true);
}

qwaxRC qwrDisk::ReadABMem(qwrScanBuf* sbuf, uint32_t bits, void* out, int planes, size_t cap) {
    return ReadBus(this, sbuf, bits, out, planes, cap, kBusMem, false);
}

// ---- width-masked values ---------------------------------------------------

namespace {

// The number of the width the mask picks, zero-extended: one byte, a short,
// else a word.
qwaxRC ReadByWidth(qwrDisk* disk, qwrScanBuf* sbuf, uint32_t mask, uint32_t mask1, uint32_t mask2, uint32_t* out) {
    return disk->ReadUnsigned(sbuf, mask == mask1 ? 1 : mask == mask2 ? 2 : 4, out);
}

// A time tag by mask: one of the three widths into the low word, any other
// mask two words, high word first.
qwaxRC ReadTagByMask(qwrDisk* disk, qwrScanBuf* sbuf, uint32_t* high, uint32_t* low, uint32_t mask,
                     uint32_t mask1, uint32_t mask2, uint32_t mask4) {
    *high = 0;
    *low = 0;
    qwaxRC rc;
    if (mask == mask1 || mask == mask2 || mask == mask4) {
        rc = ReadByWidth(disk, sbuf, mask, mask1, mask2, low);
    } else {
        int32_t h = 0, l = 0;
        rc = disk->ReadInt(sbuf, &h);
        if (rc == 0) rc = disk->ReadInt(sbuf, &l);
        *high = static_cast<uint32_t>(h);
        *low = static_cast<uint32_t>(l);
    }
    if (rc != 0) *high = *low = 0;
    return rc;
}

}  // namespace

qwaxRC qwrDisk::ReadQwaxXtagByMask(qwrScanBuf* sbuf, qwaxXTag* out, uint32_t mask, uint32_t mask1, uint32_t mask2,
                                   uint32_t mask4, uint32_t) {
    if (!out) return -1;
    return ReadTagByMask(this, sbuf, &out->H, &out->L, mask, mask1, mask2, mask4);
}

qwaxRC qwrDisk::ReadUint2XtagByMask(qwrScanBuf* sbuf, uint2* out, uint32_t mask, uint32_t mask1, uint32_t mask2,
                                    uint32_t mask4, uint32_t) {
    if (!out) return -1;
    return ReadTagByMask(this, sbuf, &out->H, &out->L, mask, mask1, mask2, mask4);
}

qwaxRC qwrDisk::ReadIntByMask(qwrScanBuf* sbuf, int32_t* out, uint32_t mask, uint32_t mask1, uint32_t mask2,
                              uint32_t) {
    if (!out) return -1;
    uint32_t v = 0;
    const qwaxRC rc = ReadByWidth(this, sbuf, mask, mask1, mask2, &v);
    *out = static_cast<int32_t>(v);
    return rc;
}

qwaxRC qwrDisk::ReadShortByMask(qwrScanBuf* sbuf, int16_t* out, uint32_t mask, uint32_t mask1, uint32_t) {
    if (!out) return -1;
    uint16_t v = 0;
    const qwaxRC rc = ReadUnsigned(sbuf, mask == mask1 ? 1 : 2, &v);
    *out = static_cast<int16_t>(v);
    return rc;
}

qwaxRC qwrDisk::ReadSeqNumFromSBuf(qwrScanBuf* sbuf, uint8_t vcMask, uint32_t hasSeqNum, uint32_t* out) {
    if (!out) return -1;
    if (hasSeqNum == 0) {
        *out = 0;
        return 0;
    }
    const unsigned code = (vcMask >> 6) & 3u;  // a width code
    const bool oneByteAllowed = data20 && data20->fixed_hdr.short_seq_num == 1;
    if ((code == 0 && oneByteAllowed) || code == 1 || code == 2) return ReadUnsigned(sbuf, qwrWidthOfCode(code), out);
    ReportReaderError(0, "VC mask error in ReadSeqNumFromSBuf().\n",
                      "The value changes stored in the QWAX file may not be correct.\n"
                      "The QWAX file may need to be regenerated for a correct value change.\n"
                      "If the error still exists, contact your local Kestrava support for help.\n",
                      __FILE__, __LINE__);
    return -1;
}
