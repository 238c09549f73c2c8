// Reading one value-change chain record at the chain scan buffer's cursor
// into a navigation node: the field readers (each field stored in 1, 2, 4 or
// 8 bytes by a 2-bit width code), the navigation record, and the record
// that carries its value changes (decoded in place from the chain block).
#include <algorithm>
#include <bit>
#include <cstring>

#include "decode/vc_decode.h"
#include "file/qwrData20.h"
#include "file/scanbuf.h"
#include "load/navdb_internal.h"
#include "load/qwrRealObject.h"
#include "sys/byteorder.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_container_shared.h"
#include "vcmem/vc_var_access.h"
#include "load/navdb_state.h"

// The reader data holds this layer's state record (file/qwrData20.h).
QWR_OWNED_DEFINE(qwrNavDBState)

using namespace navdb;

namespace {

// A time field of width code c: narrow into the low word, or a high word
// then a low word.
qwaxRC ReadXTagField(qwrDisk* disk, qwrScanBuf* sbuf, uint32_t code, qwaxXTag& out) {
    out = {0, 0};
    if (code < 3) return ReadNarrowField(disk, sbuf, code, out.L);
    int32_t h = 0, l = 0;
    qwaxRC rc = disk->ReadInt(sbuf, &h);
    if (rc == 0) rc = disk->ReadInt(sbuf, &l);
    out.H = static_cast<uint32_t>(h);
    out.L = static_cast<uint32_t>(l);
    return rc;
}

// A log offset of width code c: narrow into the low word, or one 8-byte
// unit whose word order the machine endian type decides.
qwaxRC ReadLogOffField(qwrDisk* disk, qwrScanBuf* sbuf, uint32_t code, uint2& out, const char* who) {
    out = {0, 0};
    if (code < 3) return ReadNarrowField(disk, sbuf, code, out.L);
    qwaxOff raw{};
    const qwaxRC rc = disk->ReadQwaxOff(sbuf, &raw);
    if (rc != 0) return rc;
    const int endian = disk->data20 ? disk->data20->machine_endian_type : 0;
    if (!qwaxEndianTypeValid(endian)) {
        sysWarn("Machine endian type error in %s().\n", who);
        QWR_CHECK(false);
        return 0;
    }
    const uint64_t v = qwaxOffToU64(raw, endian);
    out.H = static_cast<uint32_t>(v >> 32);
    out.L = static_cast<uint32_t>(v);
    return 0;
}

// 64-bit sum of two times.
qwaxXTag AddXTag(const qwaxXTag& a, const qwaxXTag& b) {
    const uint64_t s = XTag64(a) + XTag64(b);
    return qwaxXTag{static_cast<uint32_t>(s >> 32), static_cast<uint32_t>(s)};
}

}  // namespace

namespace navdb {

qwaxRC ReadNarrowField(qwrDisk* disk, qwrScanBuf* sbuf, uint32_t code, uint32_t& out) {
    return disk->ReadUnsigned(sbuf, qwrWidthOfCode(std::min(code, 2u)), &out);
}

void AttachNodeBlock(qwrRealObject* obj, qwrVCCNode* node, qwrVCMemHdr* blk) {
    const qwrIVCContainer* t = obj->GetQwaxVCContainer();
    if (!t || !node) return;
    if (qwrVCMemHdr* old = t->GetNodeVCMemHdr(node)) qwrVCMemFreeRun(obj->GetVCRegions(), old);
    t->SetNodeVCMemHdr(node, blk);
    if (blk) t->SetVCMemHdrNode(blk, node);
}

bool IsComputedFileType(qwrDisk* disk) {
    const int ft = static_cast<int>(disk->GetFileType());
    return ft == 8 || ft == 9 || ft == 10;
}

}  // namespace navdb

// ---- field readers ---------------------------------------------------------------------

qwaxRC qwrRealObject::ReadDeltaLogUOffFromSBuf(unsigned char mask, uint2& delta) {
    qwrScanBuf* sbuf = ChainSBuf(this);
    if (!sbuf) return -1;
    return ReadLogOffField(this, sbuf, mask & 3u, delta, "ReadDeltaLogUOffFromSBuf");
}

qwaxRC qwrRealObject::ReadVCLogUOffFromSBuf(unsigned char mask, uint2& off) {
    qwrScanBuf* sbuf = ChainSBuf(this);
    if (!sbuf) return -1;
    return ReadLogOffField(this, sbuf, (mask >> 2) & 3u, off, "ReadVCLogUOffFromSBuf");
}

namespace {

// A value-change log offset as the block index and the offset in the block
// of the value-change stream (vbuf's geometry): false when the index names
// no block of the file (beyond 32 bits).
bool SplitVCLogOffIn(const qwrScanBuf* vbuf, const uint2& off, unsigned& blk_idx, unsigned& offset) {
    const uint64_t idx = uint64_t{off.H} * vbuf->blks_per_4g + (off.L >> vbuf->blk_shift);
    if (idx > 0xFFFFFFFFull) return false;
    blk_idx = static_cast<unsigned>(idx);
    offset = off.L & vbuf->blk_mask;
    return true;
}

qwaxRC SplitVCLogOff(qwrRealObject* obj, const uint2& off, unsigned& blk_idx, unsigned& offset) {
    qwrScanBuf* vbuf = nullptr;
    const qwaxRC rc = obj->GetVCScanBuf(0, &vbuf);
    if (rc != 0 || !vbuf) return rc != 0 ? rc : -1;
    if (!SplitVCLogOffIn(vbuf, off, blk_idx, offset)) {
        sysWarn("VC log offset error in the navigation record.\n");
        return -1;
    }
    return 0;
}

}  // namespace

qwaxRC qwrRealObject::ReadVCLogUOffFromSBuf(unsigned char mask, unsigned int& blk_idx, unsigned int& offset) {
    blk_idx = offset = 0;
    uint2 off{0, 0};
    const qwaxRC rc = ReadVCLogUOffFromSBuf(mask, off);
    if (rc != 0) return rc;
    return SplitVCLogOff(this, off, blk_idx, offset);
}

qwaxRC qwrRealObject::ReadMaxDeltaXTagFromSBuf(unsigned char mask, qwaxXTag& xtag) {
    qwrScanBuf* sbuf = ChainSBuf(this);
    if (!sbuf) return -1;
    return ReadXTagField(this, sbuf, (mask >> 4) & 3u, xtag);
}

qwaxRC qwrRealObject::ReadVCCountFromSBuf(unsigned char mask, unsigned int& count) {
    qwrScanBuf* sbuf = ChainSBuf(this);
    if (!sbuf) return -1;
    const uint32_t code = (mask >> 6) & 3u;
    if (code == 3) {
        sysWarn("VC chain mask error in ReadVCCountFromSBuf().\n");
        return -1;
    }
    uint32_t n = 0;
    const qwaxRC rc = ReadNarrowField(this, sbuf, code, n);
    count = n;
    return rc;
}

qwaxRC qwrRealObject::ReadStartXTagFromSBuf(unsigned char flag_byte, qwaxXTag& xtag) {
    qwrScanBuf* sbuf = ChainSBuf(this);
    if (!sbuf) return -1;
    return ReadXTagField(this, sbuf, flag_byte & 3u, xtag);
}

qwaxRC qwrRealObject::ReadCloseXTagFromSBuf(unsigned char flag_byte, qwaxXTag& xtag) {
    qwrScanBuf* sbuf = ChainSBuf(this);
    if (!sbuf) return -1;
    return ReadXTagField(this, sbuf, (flag_byte >> 2) & 3u, xtag);
}

void qwrRealObject::MarkNavDBFlags(unsigned char flag_byte, void* node) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVCCTNRNodeUnion* rec = t && node ? t->GetNodeRecord(static_cast<qwrVCCNode*>(node)) : nullptr;
    if (!rec) return;
    if (flag_byte & 0x10) t->SetGotX(rec, 1);
    if (flag_byte & 0x20) t->SetGotZ(rec, 1);
    if (flag_byte & 0x40) t->SetBit27(rec, 1);
}

// ---- the navigation record ---------------------------------------------------------------

namespace {

// The width of a time field of width code c: 1, 2 or 4 bytes into the low
// word, or 8 bytes as a high word then a low word.
constexpr size_t XTagWidthOfCode(uint32_t code) { return code < 3 ? qwrWidthOfCode(code) : 8; }

// A time field of width w at p, as ReadXTagField reads it.
template <uint32_t Order>
[[gnu::always_inline]] inline qwaxXTag LoadXTagField(const unsigned char* p, size_t w) {
    return w == 8 ? qwrLoadXTag(p, Order) : qwaxXTag{0, static_cast<uint32_t>(qwrLoadUWidth(p, w, Order))};
}

// The widths of the fields a chain mask sizes (delta, value-change offset,
// largest time step, count), or all zero for a mask whose record takes the
// field-by-field road (an 8-byte delta, offset or count field).
struct MaskWidths {
    uint8_t delta, off, max, count;
};
constexpr MaskWidths WidthsOfMask(unsigned mask) {
    if ((mask & 3u) == 3 || ((mask >> 2) & 3u) == 3 || ((mask >> 6) & 3u) == 3) return MaskWidths{0, 0, 0, 0};
    return MaskWidths{static_cast<uint8_t>(qwrWidthOfCode(mask & 3u)), static_cast<uint8_t>(qwrWidthOfCode((mask >> 2) & 3u)),
                      static_cast<uint8_t>(XTagWidthOfCode((mask >> 4) & 3u)),
                      static_cast<uint8_t>(qwrWidthOfCode((mask >> 6) & 3u))};
}
struct MaskWidthTable {
    MaskWidths w[256];
    constexpr MaskWidthTable() : w{} {
        for (unsigned m = 0; m < 256; ++m) w[m] = WidthsOfMask(m);
    }
};
constexpr MaskWidthTable kMaskWidths{};

// The fields of a record in host order on a little-endian machine, where 8
// bytes may be read at every field's start (the record is followed by at
// least 8 bytes of the block): each field is the low bytes of an 8-byte
// read, and an 8-byte time is its high word then its low word.
constexpr uint64_t kLowBytes[9] = {0, 0xFF, 0xFFFF, 0, 0xFFFFFFFFu, 0, 0, 0, ~uint64_t{0}};
[[gnu::always_inline]] inline uint64_t Load8(const unsigned char* p) { return qwrLoadRaw<uint64_t>(p); }
[[gnu::always_inline]] inline qwaxXTag XTagOf8(uint64_t v, size_t w) {
    return w == 8 ? qwaxXTag{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)}
                  : qwaxXTag{0, static_cast<uint32_t>(v & kLowBytes[w])};
}
void ReadHostFieldsWide(const unsigned char* at, const MaskWidths mw, size_t wStart, size_t wClose, NavFields& f) {
    f.delta.L = static_cast<uint32_t>(Load8(at) & kLowBytes[mw.delta]);
    at += mw.delta;
    f.vc_off.L = static_cast<uint32_t>(Load8(at) & kLowBytes[mw.off]);
    at += mw.off;
    f.max_delta = XTagOf8(Load8(at), mw.max);
    at += mw.max;
    f.count = static_cast<uint32_t>(Load8(at) & kLowBytes[mw.count]);
    at += mw.count;
    f.start = XTagOf8(Load8(at), wStart);
    at += wStart;
    f.close = XTagOf8(Load8(at), wClose);
}

// ReadNavFieldsAt for one byte order, so that the order's conversions
// are settled once per record rather than at every field.
template <uint32_t Order>
bool ReadNavFieldsIn(const unsigned char* p, const unsigned char* end, unsigned char mask, NavFields& f,
                     size_t& used) {
    if (end <= p) return false;
    const MaskWidths mw = kMaskWidths.w[mask];
    if (mw.delta == 0) return false;
    const uint8_t flag = p[0];
    const size_t wStart = XTagWidthOfCode(flag & 3u), wClose = XTagWidthOfCode((flag >> 2) & 3u);
    const size_t len = size_t{1} + mw.delta + mw.off + mw.max + mw.count + wStart + wClose;
    if (len > static_cast<size_t>(end - p)) return false;
    if constexpr (Order == QWR_ORDER_HOST && std::endian::native == std::endian::little) {
        if (static_cast<size_t>(end - p) >= len + 8) {
            f.flag = flag;
            ReadHostFieldsWide(p + 1, mw, wStart, wClose, f);
            used = len;
            return true;
        }
    }
    const unsigned char* at = p + 1;
    f.flag = flag;
    f.delta.L = static_cast<uint32_t>(qwrLoadUWidth(at, mw.delta, Order));
    at += mw.delta;
    f.vc_off.L = static_cast<uint32_t>(qwrLoadUWidth(at, mw.off, Order));
    at += mw.off;
    f.max_delta = LoadXTagField<Order>(at, mw.max);
    at += mw.max;
    f.count = static_cast<uint32_t>(qwrLoadUWidth(at, mw.count, Order));
    at += mw.count;
    f.start = LoadXTagField<Order>(at, wStart);
    at += wStart;
    f.close = LoadXTagField<Order>(at, wClose);
    used = len;
    return true;
}

// The fields after the mask byte from the bytes [p, end): false when the
// record does not lie whole in them or a field takes the 8-byte width (read
// field by field then); *used: the bytes it takes. The record's length
// follows from the mask and its flag byte, so one check covers every field.
bool ReadNavFieldsAt(const unsigned char* p, const unsigned char* end, uint32_t order, unsigned char mask, NavFields& f,
                     size_t& used) {
    switch (order) {
        case QWR_ORDER_HOST: return ReadNavFieldsIn<QWR_ORDER_HOST>(p, end, mask, f, used);
        case QWR_ORDER_REVERSE: return ReadNavFieldsIn<QWR_ORDER_REVERSE>(p, end, mask, f, used);
        case QWR_ORDER_HALF: return ReadNavFieldsIn<QWR_ORDER_HALF>(p, end, mask, f, used);
        default: return ReadNavFieldsIn<0>(p, end, mask, f, used);  // as the loads treat an unknown order
    }
}

// The whole record from the bytes left in the held chain block, without
// moving the buffer's cursor.
bool ReadNavFieldsInBlock(const qwrScanBuf* sbuf, uint32_t order, unsigned char mask, NavFields& f,
                          size_t& used) {
    if (sbuf->read_rc != 0 || sbuf->cursor < sbuf->begin) return false;
    return ReadNavFieldsAt(sbuf->cursor, sbuf->dcmp_end, order, mask, f, used);
}

// A navigation record's fields into its node record: the block position
// (kept where the container's edition keeps it), then the rest.
void SetNavRecord(const qwrIVCContainer* t, qwrVCCTNRNodeUnion* rec, const NavFields& f, unsigned blk, unsigned off,
                  const qwaxXTag& shift) {
    SetNavRecordFields(rec, f, shift);
    t->SetBlkIdx(rec, blk);
    t->SetBlkOff(rec, off);
}

}  // namespace

namespace navdb {

// Both editions keep these fields of a record alike (their operation tables
// hold the shared record setters), so they are written directly.
void SetNavRecordFields(qwrVCCTNRNodeUnion* rec, const NavFields& f, const qwaxXTag& shift) {
    vccSetBlkType(rec, QWR_NAV_BLK_VC);
    vccSetMaxDeltaXTag(rec, f.max_delta.H, f.max_delta.L);
    vccSetVCCount(rec, f.count);
    const qwaxXTag start = AddXTag(f.start, shift), close = AddXTag(f.close, shift);
    vccSetStartXTag(rec, start.H, start.L);
    vccSetCloseXTag(rec, close.H, close.L);
    if (f.flag & 0x10) vccSetGotX(rec, 1);
    if (f.flag & 0x20) vccSetGotZ(rec, 1);
    if (f.flag & 0x40) vccSetBit27(rec, 1);
}

}  // namespace navdb

qwaxRC qwrRealObject::ReadNavDB(unsigned char mask, uint2& delta, qwrVCCTNRNodeUnion* rec, unsigned char& flag_byte) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrScanBuf* sbuf = ChainSBuf(this);
    if (!t || !sbuf || !rec || !data20) return -1;
    // The usual case: the record lies whole in the held block.
    NavFields f;
    size_t used = 0;
    if (ReadNavFieldsInBlock(sbuf, byteOrder, mask, f, used)) {
        flag_byte = f.flag;
        delta = f.delta;
        unsigned blk = 0, off = 0;
        if (const qwaxRC rc = SplitVCLogOff(this, f.vc_off, blk, off); rc != 0) {
            t->SetBlkType(rec, QWR_NAV_BLK_VC);
            // Where the field-by-field read stops on the same failure.
            sbuf->cursor += 1 + qwrWidthOfCode(mask & 3u) + qwrWidthOfCode((mask >> 2) & 3u);
            return rc;
        }
        sbuf->cursor += used;
        SetNavRecord(t, rec, f, blk, off, GetVCFileShiftedXTag(sbuf->vc_qwax_idx));
        return 0;
    }
    uint8_t flag = 0;
    qwaxRC rc = ReadOneByte(sbuf, &flag);
    if (rc != 0) return rc;
    flag_byte = flag;
    t->SetBlkType(rec, QWR_NAV_BLK_VC);
    rc = ReadDeltaLogUOffFromSBuf(mask, delta);
    if (rc != 0) return rc;
    unsigned blk = 0, off = 0;
    rc = ReadVCLogUOffFromSBuf(mask, blk, off);
    if (rc != 0) return rc;
    t->SetBlkIdx(rec, blk);
    t->SetBlkOff(rec, off);
    qwaxXTag maxDelta{0, 0};
    rc = ReadMaxDeltaXTagFromSBuf(mask, maxDelta);
    if (rc != 0) return rc;
    unsigned count = 0;
    rc = ReadVCCountFromSBuf(mask, count);
    if (rc != 0) return rc;
    t->SetMaxDeltaXTag(rec, maxDelta.H, maxDelta.L);
    t->SetVCCount(rec, count);
    qwaxXTag start{0, 0}, close{0, 0};
    rc = ReadStartXTagFromSBuf(flag, start);
    if (rc == 0) rc = ReadCloseXTagFromSBuf(flag, close);
    if (rc != 0) return rc;
    // Relative to the shifted time of the value-change file being walked.
    const qwaxXTag shift = GetVCFileShiftedXTag(sbuf->vc_qwax_idx);
    start = AddXTag(start, shift);
    close = AddXTag(close, shift);
    t->SetStartXTag(rec, start.H, start.L);
    t->SetCloseXTag(rec, close.H, close.L);
    if (flag & 0x10) t->SetGotX(rec, 1);
    if (flag & 0x20) t->SetGotZ(rec, 1);
    if (flag & 0x40) t->SetBit27(rec, 1);
    return 0;
}

namespace navdb {

bool PeekPlainNavRecord(const qwrRealObject* obj, const qwrScanBuf* sbuf, const qwrScanBuf* vbuf, PlainNav& r) {
    if (!vbuf || sbuf->read_rc != 0 || sbuf->cursor < sbuf->begin || sbuf->cursor >= sbuf->dcmp_end) return false;
    const unsigned char mask = *sbuf->cursor;
    if (mask >= QWR_NAV_MASK_WITH_VC) return false;
    size_t used = 0;
    if (!ReadNavFieldsAt(sbuf->cursor + 1, sbuf->dcmp_end, obj->byteOrder, mask, r.f, used)) return false;
    // A record with more value-change data behind it, or an offset naming no
    // block: the field-by-field road reads or reports it.
    if ((r.f.flag & 0x80) != 0 || !SplitVCLogOffIn(vbuf, r.f.vc_off, r.blk, r.off)) return false;
    r.len = 1 + used;
    return true;
}

bool ReadPlainNavRecord(qwrRealObject* obj, const qwrIVCContainer* t, qwrScanBuf* sbuf, const qwrScanBuf* vbuf,
                        qwrVCCTNRNodeUnion* rec, uint2& delta) {
    PlainNav r;
    if (!PeekPlainNavRecord(obj, sbuf, vbuf, r)) return false;
    sbuf->cursor += r.len;
    delta = r.f.delta;
    SetNavRecord(t, rec, r.f, r.blk, r.off, obj->GetVCFileShiftedXTag(sbuf->vc_qwax_idx));
    return true;
}

}  // namespace navdb

// ---- the record carrying its value changes ------------------------------------------------

namespace {

// The one-element block of a record without value changes: an event at the
// lone time, or (value set) a block holding the value and then the time.
qwaxRC MakeLoneBlock(qwrRealObject* obj, qwrScanBuf* sbuf, qwrVCCNode* node, const qwaxXTag& lone, bool withValue,
                     uint32_t vmIdx) {
    const qwrIVCContainer* t = obj->GetQwaxVCContainer();
    qwrVCRegions* regions = obj->GetVCRegions();
    if (!t || !regions) return -1;
    const bool wide = lone.H != 0;
    qwrVCMemHdr hdr{};
    hdr.format_info = QWR_VCMEM_FROM_CHAIN;
    if (withValue)
        hdr.block_flags = QWR_VCMEM_ROSYNC;
    else
        hdr.format_info |= QWR_VCMEM_EVENT;
    hdr.vm_idx = static_cast<uint8_t>(vmIdx);
    hdr.xtag_type = wide ? 1 : 0;
    hdr.width_info = wide ? 8 : 4;
    hdr.format_info |= wide ? QWR_VCMEM_TIME_D8 : QWR_VCMEM_TIME_D4;
    hdr.vc_elem_count = 1;

    uint32_t length = 0;
    uint8_t pattern = 0;
    if (withValue) {
        int32_t len = 0;
        qwaxRC rc = obj->ReadInt(sbuf, &len);
        if (rc == 0) rc = obj->ReadOneByte(sbuf, &pattern);
        if (rc != 0) return rc;
        length = static_cast<uint32_t>(len);
        // The value lies in the chain block: it cannot be longer than what
        // the chain area can hold.
        if (length > QWR_NAV_MAX_LONE_VALUE) {
            sysWarn("Value length error in the navigation record.\n");
            return -1;
        }
        hdr.pattern_style = pattern;
    }
    const uint64_t size = QWR_VCMEM_HDR_SIZE + 8 + uint64_t{length};
    qwrVCMemHdr* b = qwrVCMemAllocRun(regions, static_cast<uint8_t>(vmIdx), size);
    if (!b) {
        sysWarn("Memory has been exhausted.\n");
        return -3;
    }
    std::memcpy(b, &hdr, sizeof hdr);
    unsigned char* data = qwrVCMemData(b);
    if (withValue && length) {
        const qwaxRC rc = obj->ReadManyBytes(sbuf, length, data);
        if (rc != 0) {
            qwrVCMemFreeRun(regions, b);
            return rc;
        }
        if (pattern == QWR_PAT_CD_BUS) {
            for (uint32_t at = 0; at + 8 <= length; at += 8) {
                unsigned char tmp[4];
                std::memcpy(tmp, data + at, 4);
                std::memmove(data + at, data + at + 4, 4);
                std::memcpy(data + at + 4, tmp, 4);
            }
        }
    }
    unsigned char* tp = data + length;
    InsertOneXTag(tp, b, uint2{lone.H, lone.L});
    AttachNodeBlock(obj, node, b);
    return 0;
}

}  // namespace

qwaxRC qwrRealObject::ReadNavDBWithVC(unsigned char mask, qwrVar* var, uint2& delta, void* node_v, char& extended,
                                      char& dropped) {
    extended = 0;
    dropped = 0;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrScanBuf* sbuf = ChainSBuf(this);
    qwrVCRegions* regions = GetVCRegions();
    auto* node = static_cast<qwrVCCNode*>(node_v);
    qwrVCCTNRNodeUnion* rec = t && node ? t->GetNodeRecord(node) : nullptr;
    if (!rec || !sbuf || !regions || !var || !data20) return -1;
    uint8_t vcByte = 0;
    qwaxRC rc = ReadOneByte(sbuf, &vcByte);
    if (rc != 0) return rc;
    t->SetBlkType(rec, QWR_NAV_BLK_CHAIN);
    if (mask & 0x20) t->SetBit27(rec, 1);
    if (mask & 0x10) t->SetGotZ(rec, 1);
    if (mask & 0x08) t->SetGotX(rec, 1);
    rc = ReadDeltaLogUOffFromSBuf(mask, delta);
    if (rc != 0) return rc;
    const uint32_t count = vcByte & 15u;
    if (count > QWR_NAV_MAX_INLINE_VC) {
        sysWarn("VC count error in the navigation record.\n");
        return -1;
    }
    t->SetVCCount(rec, count);
    const uint32_t vmIdx = regions->file_vm_idx;
    t->SetNodeVmIdx(node, vmIdx);

    if (count == 0) {
        qwaxXTag lone{0, 0};
        if (mask & 0x04) {
            int32_t h = 0, l = 0;
            rc = ReadInt(sbuf, &h);
            if (rc == 0) rc = ReadInt(sbuf, &l);
            lone = {static_cast<uint32_t>(h), static_cast<uint32_t>(l)};
        } else {
            int32_t l = 0;
            rc = ReadInt(sbuf, &l);
            lone = {0, static_cast<uint32_t>(l)};
        }
        if (rc != 0) return rc;
        t->SetStartXTag(rec, lone.H, lone.L);
        t->SetCloseXTag(rec, lone.H, lone.L);
        rc = MakeLoneBlock(this, sbuf, node, lone, (vcByte & 0x30) != 0, vmIdx);
        if (rc != 0) return rc;
        t->SetVCCount(rec, 1);
        t->SetBlkType(rec, 0);
        t->SetEventFlag(rec, 1);
        if (GetQwaxVCContainerType() == VCCTNR_FLEXIBLE) {
            t->SetNodeTyped(node, 1);
            t->SetNodeKind(node, QWR_SLOT_EVENT);
            t->SetNodeEventFlag8(node, 1);
        }
        return 0;
    }

    // The times of the run: 64-bit when the record says so or when the
    // file's times reach 2^32 (a run must never be cut to 32-bit times).
    const bool wide = (mask & 0x04) != 0 || data20->flush_hdr.max_xtag.H != 0 ||
                      data20->extend_close_hdr.shifted_xtag.H != 0 || GetVCFileShiftedXTag(sbuf->vc_qwax_idx).H != 0;
    t->SetCloseXTag(rec, wide ? 4u : 0u, 0);
    if (vcByte & 0x40) {
        void* ctnr = qwrVarVCContainer(var);
        if (ctnr) t->SetPackedSpeedUpVC(static_cast<qwrVCCtnr*>(ctnr), 1);
        rc = ReadExtendedVCChain(var, node);
        if (rc != 0) return -1;
        extended = 1;
    }
    uint32_t blk = 0, off = 0, file = 0;
    if (sbuf->is_dcmp) {
        rc = GetCursorBlkIdxBlkOff(sbuf, &blk, &off, &file);
        if (rc != 0) return rc;
        t->SetBlkIdx(rec, blk);
        t->SetBlkOff(rec, off);
    }
    t->SetVCFileIdx(rec, sbuf->vc_qwax_idx);
    qwrVCCNode* n = node;
    rc = ReadVCOnDemand(var, n, nullptr, &dropped);
    if (rc == -21) return 0;
    if (rc != 0) return -1;
    if (dropped) return 0;

    qwrVCMemHdr* b = t->GetNodeVCMemHdr(node);
    qwrVCMemAccess* access = GetVCMemAccess();
    if (!b || !access || b->vc_elem_count == 0) {
        sysWarn("VC count error in the navigation record.\n");
        return -1;
    }
    const qwrVCVar vv = qwrVCVarOf(var);
    auto timeAt = [&](uint32_t i, uint64_t& out) -> bool {
        uint2 x{0, 0};
        unsigned char* v = nullptr;
        unsigned seq = 0;
        if (access->GetXTagValSeqNumByVCMemIdx(&vv, &x, &v, &seq, b, i) != 0) return false;
        out = (uint64_t{x.H} << 32) | x.L;
        return true;
    };
    uint64_t first = 0;
    if (!timeAt(0, first)) return -1;
    t->SetStartXTag(rec, static_cast<uint32_t>(first >> 32), static_cast<uint32_t>(first));
    if (count == 1) {
        QWR_CHECK(b->vc_elem_count == 1);
        t->SetCloseXTag(rec, static_cast<uint32_t>(first >> 32), static_cast<uint32_t>(first));
        t->SetMaxDeltaXTag(rec, 0, 0);
        return 0;
    }
    const uint32_t lastIdx = (b->block_flags & QWR_VCMEM_EXTRA_TAIL) && b->vc_elem_count >= 2 ? b->vc_elem_count - 2
                                                                                              : b->vc_elem_count - 1;
    uint64_t last = 0;
    if (!timeAt(lastIdx, last)) return -1;
    t->SetCloseXTag(rec, static_cast<uint32_t>(last >> 32), static_cast<uint32_t>(last));
    uint64_t best = 0, prev = first;
    const uint32_t upto = count < b->vc_elem_count ? count : b->vc_elem_count;
    for (uint32_t i = 1; i < upto; ++i) {
        uint64_t cur = 0;
        if (!timeAt(i, cur)) return -1;
        const uint64_t d = cur >= prev ? cur - prev : prev - cur;
        if (d > best) best = d;
        prev = cur;
    }
    t->SetMaxDeltaXTag(rec, static_cast<uint32_t>(best >> 32), static_cast<uint32_t>(best));
    return 0;
}

// ---- one record ----------------------------------------------------------------------------

qwaxRC qwrRealObject::ReadAndSetNavDBWithSbuf(qwrVar* var, uint2& delta, void* node, qwrVCCTNRNodeUnion* rec,
                                              char& extended, char& dropped, unsigned int file_idx) {
    dropped = 0;
    extended = 0;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrScanBuf* sbuf = ChainSBuf(this);
    if (!t || !sbuf || !var || !node || !rec || !data20) return -1;
    uint8_t mask = 0;
    qwaxRC rc = ReadVCMaskFromSBuf(sbuf, &mask);
    if (rc != 0) return rc;
    if (mask < QWR_NAV_MASK_WITH_VC) {
        unsigned char flag = 0;
        rc = ReadNavDB(mask, delta, rec, flag);
        if (rc != 0) return rc;
        t->SetNodeVCFileIdx(static_cast<qwrVCCNode*>(node), file_idx);
        if (flag & 0x80) {
            if (qwrVarByteCount(var) == 1 && data20->fixed_hdr.beta_bc1_clk == 1) {
                rc = ReadBC1CLKPatternAndRepeatCount(var, node);
            } else {
                rc = ReadExtendedVCChain(var, node);
                extended = 1;
            }
            if (rc != 0) return rc;
        }
    } else {
        rc = ReadNavDBWithVC(mask, var, delta, node, extended, dropped);
        if (rc != 0) {
            NavBusyOff(this);
            QWR_CHECK(false);
            return rc;
        }
    }
    // A field that ran past the chain area: the buffer's sticky failure.
    if (sbuf->read_rc != 0) return sbuf->read_rc;
    if (data20->fixed_hdr.beta_nav_db_vc == 1) t->SetSessionIdx(rec, GetSessionIdxBySBuf(sbuf));
    ++data20->navdb->records_read;
    return 0;
}
