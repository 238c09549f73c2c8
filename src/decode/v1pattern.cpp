// Pattern segments of a 1.x file and the chunk of ordinary value changes.
//
// Pattern segment: style byte (1 zero-one cycle, 2 same duration, 3 clock),
// flags (bits 0-1 count width 1, 2, 4 bytes; bit 2 8-byte times in the
// store's record; bits 4-7 the newest value + 1), the count n, then by style:
//   zero-one cycle  n times newest first, a code byte before every four
//                   (2-bit width codes, first time in bits 0-1); the first
//                   time absolute, later ones distances back
//   same duration   width byte (bits 0-1 newest time, 2-3 duration), the
//                   newest time, the duration d, n values newest first
//   clock           width byte, the newest time, the duration d
// The store gives the record (the allocation callback) and gets it back
// filled (the pattern callback).
//
// The chunk collects a var's ordinary value changes in the compression
// object's work area and hands every full chunk to the ordinary callback.
//
// A load range set on the object (qwrSetQwaxTag64LoadRange) keeps the value
// changes inside it and the newest one before it, for ordinary value changes
// and same-duration trains alike.
#include <cmath>
#include <cstring>

#include "decode/v1forms.h"
#include "decode/vc_decode_internal.h"
#include "file/qwrData.h"
#include "qwrLegacyVC.h"
#include "qwrMinMaxAnalogVal.h"
#include "sys/byteorder.h"
#include "sys/compress.h"
#include "sys/messages.h"

namespace {

uint2 V2(uint64_t v) { return uint2{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }
uint64_t V64(const uint2& v) { return (uint64_t{v.H} << 32) | v.L; }

constexpr qwaxRC kAfterWindow = 25;

// More value changes than the value-change data has bytes cannot be: every
// time or value takes at least one.
uint64_t MaxCount(const qwrData& d) {
    return (uint64_t{d.total_evt_blk_no} + d.hdr.discard_blk_count + 2) << 20;
}

// The load range, when one is set, against a value change at time t, read
// newest first: one after the range's end is dropped; of those before its
// start only the first met is kept (it gives the value at the start): one
// met while the chunk's last element (last, when the chunk has one) is at
// or before the start too marks the var, and a marked var's value changes
// are all dropped. True when the value change is dropped.
template <class T>
bool OutsideLoadRange(qwrVarRec* var, T t, T begin, T end, const T* last) {
    if ((var->inf & QWR_VARREC_OUT_OF_WINDOW) || t > end) return true;
    if (t < begin && last && *last <= begin) {
        var->inf |= QWR_VARREC_OUT_OF_WINDOW;
        return true;
    }
    return false;
}

// The real time of a chunk element of float or double times.
double RealTime(const unsigned char* e, uint8_t type) {
    const uint64_t w = qwrV1ChunkTimeWord(e, type);
    if (type == QWR_VC_CHUNK_FLOAT) {
        float f;
        const uint32_t b = static_cast<uint32_t>(w);
        std::memcpy(&f, &b, 4);
        return f;
    }
    double x;
    std::memcpy(&x, &w, 8);
    return x;
}

}  // namespace

// ---- callbacks ----------------------------------------------------------------------------------------

void qwrDisk::WidenMinMaxAnalogVal(qwrMinMaxAnalogValRec* rec, double v) {
    if (!rec || std::isnan(v)) return;
    if (v < rec->min_val) rec->min_val = v;
    if (v > rec->max_val) rec->max_val = v;
}

qwrAssocMem_Comm* qwrDisk::PatternSignal_AllocAssocMem(int style, unsigned n, void* param) {
    if (!data) return nullptr;
    qwrData& d = *data;
    d.fill_rec = nullptr;
    d.fill_cur = d.fill_end = nullptr;
    auto cb = d.alloc_assoc_cb;
    if (!cb) return nullptr;
    qwrAssocMem_Comm* r = cb(static_cast<qwaxPatternStyle>(style), n, d.ordinary_vc_data, param);
    // The record must be the one being filled.
    if (!r || d.fill_rec != r) return nullptr;
    return r;
}

// ---- pattern segments ---------------------------------------------------------------------------------

namespace {

// The store's record being filled: one element at the cursor, which then
// moves back by one element. False when the cursor has left the record.
bool PutElement(qwrData& d, const void* bytes, size_t n) {
    qwrAssocMem_Comm* r = d.fill_rec;
    if (!r || !d.fill_cur || !d.fill_end) return false;
    unsigned char* first = qwrAssocMemElems(r);
    if (d.fill_cur < first || d.fill_cur + n > d.fill_end || n > r->elem_size) return false;
    std::memcpy(d.fill_cur, bytes, n);
    d.fill_cur -= r->elem_size;
    return true;
}

}  // namespace

qwaxRC qwrDisk::ReadPatternVC(qwrDCmpVarRec* rec) {
    if (!data || !rec || !rec->var) return -1;
    qwrData& d = *data;
    const uint8_t style = PrepVCBlk_Byte();
    const uint8_t flags = PrepVCBlk_Byte();
    if ((flags & 3u) == 3u) {
        sysWarn("ReadPatternVC(): num vc mask error.\n");
        return -1;
    }
    const unsigned n = static_cast<unsigned>(PrepVCBlk_ByCode(flags & 3u));
    if (d.vc_read_failed) return -1;
    d.fill_rec = nullptr;
    qwaxRC rc;
    switch (style) {
        case 1: rc = ReadZeroOneCycleVC(rec, flags, n); break;
        case 2: rc = ReadSameDurationVC(rec, n); break;
        case 3: rc = ReadClockVC(rec, flags, n); break;
        default:
            sysWarn("ReadPatternVC(): unknown pattern style.\n");
            return -1;
    }
    if (rc < 0) return rc;
    if (rc == kAfterWindow || !d.fill_rec) return 0;  // nothing was made
    auto cb = d.pattern_vc_cb;
    if (!cb) return -1;
    cb(rec, d.fill_rec);
    return rc;
}

qwaxRC qwrDisk::ReadZeroOneCycleVC(qwrDCmpVarRec* rec, uint8_t flags, unsigned n) {
    qwrData& d = *data;
    // Every time takes at least a byte of the file: a count beyond the
    // value-change data is damage, refused before it sizes a record.
    if (n > MaxCount(d)) {
        sysWarn("ReadZeroOneCycleVC(): the count of value changes is too large.\n");
        return -1;
    }
    uint8_t codes = 0;
    uint64_t t = 0;
    for (unsigned i = 1; i <= n; ++i) {
        if ((i - 1) % 4 == 0) codes = PrepVCBlk_Byte();
        const uint64_t f = PrepVCBlk_ByCode((codes >> (2 * ((i - 1) % 4))) & 3u);
        if (d.vc_read_failed) return -1;
        if (i == 1) {
            t = f;
            if (rec->anchor && StopReadingPatternVC(&rec->last_stop, V2(t))) {
                rec->var->inf |= QWR_VARREC_PATTERN_STOPPED;
                return -5;
            }
            uint32_t width = (flags & 0x04) ? 4 : 0;
            qwrAssocMem_Comm* r = PatternSignal_AllocAssocMem(1, n, &width);
            if (!r) return -1;
            const unsigned newest = ((flags >> 4) & 0xFu) - 1u;
            reinterpret_cast<qwrAssocMemZeroOne*>(r)->initial =
                static_cast<uint8_t>((n % 2) ? newest & 1u : (newest ^ 1u) & 1u);
        } else {
            t = t >= f ? t - f : f - t;
        }
        const qwrAssocMem_Comm* r = d.fill_rec;
        bool ok;
        if (r->elem_size == 4) {
            const uint32_t lo = static_cast<uint32_t>(t);
            ok = PutElement(d, &lo, 4);
        } else if (r->elem_size == 8) {
            const uint32_t w[2] = {static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)};
            ok = PutElement(d, w, 8);
        } else {
            sysWarn("ReadZeroOneCycleVC(): unknown xval type.\n");
            return -1;
        }
        if (!ok) return -1;
    }
    return 0;
}

namespace {

// The newest time and the duration of a same-duration or clock body: false
// on a width code 3 of the duration (who names the reader) or a failed read.
bool ReadTimeAndDuration(qwrDisk* disk, uint64_t& newest, uint64_t& dur, const char* who) {
    const uint8_t w = disk->PrepVCBlk_Byte();
    newest = disk->PrepVCBlk_ByCode(w & 3u);
    if (((w >> 2) & 3u) == 3u) {
        sysWarn(who);
        return false;
    }
    dur = disk->PrepVCBlk_ByCode((w >> 2) & 3u);
    return !disk->data->vc_read_failed;
}

// start = newest - (n - 1) x d, false when it would fall below 0.
bool StartOf(uint64_t newest, uint64_t dur, unsigned n, uint64_t& start) {
    const uint64_t k = n ? n - 1u : 0u;
    if (dur && k > newest / dur) return false;
    start = newest - k * dur;
    return true;
}

}  // namespace

qwaxRC qwrDisk::ReadSameDurationVC(qwrDCmpVarRec* rec, unsigned n) {
    qwrData& d = *data;
    uint64_t newest = 0, dur = 0, start = 0;
    if (!ReadTimeAndDuration(this, newest, dur, "Duration mask error.\n")) return -1;
    if (rec->anchor && StopReadingPatternVC(&rec->last_stop, V2(newest))) return -2;
    const unsigned bytes = CalculateByteCount(rec->var);
    if (!StartOf(newest, dur, n, start) || dur > 0xFFFFFFFFu) {
        sysWarn("ReadSameDurationVC(): the pattern starts before time 0.\n");
        return -1;
    }
    if (n > MaxCount(d) || (bytes && n > MaxCount(d) / bytes)) {
        sysWarn("ReadSameDurationVC(): the count of value changes is too large.\n");
        return -1;
    }
    // Under a load range: a train wholly after it is not made; one that
    // ends before its start gives the value at the start, and is the last
    // one the var takes.
    if (d.flags & QWR_D1_LOAD_RANGE) {
        if (start > d.load_end) return kAfterWindow;
        if (newest < d.load_begin) {
            if (rec->var->inf & QWR_VARREC_OUT_OF_WINDOW) return -4;
            rec->var->inf |= QWR_VARREC_OUT_OF_WINDOW;
        }
    }
    // The value type decides the units the values are swapped in.
    const unsigned type = qwrVarRecVCDataType(*rec->var);
    unsigned unit;
    switch (type) {
        case 0: case 1: unit = 1; break;
        case 2: unit = 2; break;
        case 3: case 5: unit = 4; break;
        case 6: unit = 8; break;
        default:
            sysWarn("ReadSameDurationVC(): unknown value type %u.\n", type);
            return -1;
    }
    unsigned char* v = VCValueBuffer(bytes);
    if (!v) return -3;
    unsigned count = bytes;
    qwrAssocMem_Comm* r = PatternSignal_AllocAssocMem(2, n, &count);
    if (!r) return -1;
    auto* sd = reinterpret_cast<qwrAssocMemSameDuration*>(r);
    sd->start_h = static_cast<uint32_t>(start >> 32);
    sd->start_l = static_cast<uint32_t>(start);
    sd->duration = static_cast<uint32_t>(dur);
    for (unsigned i = 0; i < n; ++i) {
        if (!PrepVCBlk_Chars(bytes, v)) return -1;
        if (unit > 1)
            for (unsigned at = 0; at + unit <= bytes; at += unit)
                ByteSwap_NByte(d.hdr.byte_order, v + at, static_cast<int>(unit));
        if (rec->minmax && type == 5 && bytes == 4) {
            float f;
            std::memcpy(&f, v, 4);
            WidenMinMaxAnalogVal(rec->minmax, std::isinf(f) ? 0.0 : double{f});
        } else if (rec->minmax && type == 6 && bytes == 8) {
            double x;
            std::memcpy(&x, v, 8);
            WidenMinMaxAnalogVal(rec->minmax, std::isinf(x) ? 0.0 : x);
        }
        if (!PutElement(d, v, bytes)) return -1;
    }
    return 0;
}

qwaxRC qwrDisk::ReadClockVC(qwrDCmpVarRec* rec, uint8_t flags, unsigned n) {
    uint64_t newest = 0, dur = 0, start = 0;
    if (!ReadTimeAndDuration(this, newest, dur, "ReadClockVC(): duration mask error.\n")) return -1;
    if (rec->anchor && StopReadingPatternVC(&rec->last_stop, V2(newest))) return -5;
    if (!StartOf(newest, dur, n, start) || dur > 0xFFFFFFFFu) {
        sysWarn("ReadClockVC(): the pattern starts before time 0.\n");
        return -1;
    }
    qwrAssocMem_Comm* r = PatternSignal_AllocAssocMem(3, n, nullptr);
    if (!r) return -1;
    auto* c = reinterpret_cast<qwrAssocMemClock*>(r);
    const unsigned newest_v = ((flags >> 4) & 0xFu) - 1u;
    c->initial = static_cast<uint8_t>((n % 2) ? newest_v & 1u : (newest_v ^ 1u) & 1u);
    c->duration = static_cast<uint32_t>(dur);
    c->start_h = static_cast<uint32_t>(start >> 32);
    c->start_l = static_cast<uint32_t>(start);
    return 0;
}

// ---- the chunk ------------------------------------------------------------------------------------------

qwaxRC qwrDisk::VCChunkBuf_GetReady(qwrDCmpVarRec* rec) {
    if (!data || !rec || !rec->var) return -1;
    qwrData& d = *data;
    d.chunk = d.chunk_cur = d.chunk_end = nullptr;
    unsigned char* area = d.cmp_obj ? reinterpret_cast<unsigned char*>(qwCmpObj_GetWorkBuf(d.cmp_obj)) : nullptr;
    if (!area) {
        sysWarn("Failed to create qwCmpObj.\n");
        return -1;
    }
    static_assert(QWR_VC_CHUNK_AREA <= QWCMP_WORK_MEM_SIZE, "the chunk lies in the work area");
    uint8_t type = 0, width = 0;
    switch (d.hdr.file_type) {
        case 0: case 1: case 6: case 7:
            type = QWR_VC_CHUNK_INT;
            width = 8;
            if (d.hdr.dump_seq_num) {
                type |= QWR_VC_CHUNK_SEQ;
                width = 12;
            }
            break;
        case 2:
            type = d.hdr.is_dtag ? QWR_VC_CHUNK_DOUBLE : QWR_VC_CHUNK_FLOAT;
            width = d.hdr.is_dtag ? 8 : 4;
            break;
        default:
            sysWarn("VCChunkBuf_GetReady(): This file type is not handled.\n");
            return -1;
    }
    const uint64_t stride = (uint64_t{width} + CalculateByteCount(rec->var) + 3) & ~uint64_t{3};
    // An element larger than the chunk never fits.
    if (stride > QWR_VC_CHUNK_AREA - QWR_VC_CHUNK_HEAD) {
        sysWarn("VCChunkBuf_GetReady(): a value change does not fit the chunk.\n");
        return -1;
    }
    auto* c = reinterpret_cast<qwrVCChunkBuf_Comm*>(area);
    std::memset(c, 0, QWR_VC_CHUNK_HEAD);
    c->var = rec;
    c->type = type;
    c->time_width = width;
    c->stride = static_cast<uint32_t>(stride);
    c->flags = (rec->var->inf & QWR_VARREC_REPEAT_MERGE) ? QWR_VC_CHUNK_REPEAT_MERGE : 0;
    d.chunk = area;
    d.chunk_cur = qwrVCChunkElems(c);
    d.chunk_end = area + QWR_VC_CHUNK_AREA;
    return 0;
}

void qwrDisk::VCChunkBuf_Flush() {
    if (!data || !data->chunk) return;
    qwrData& d = *data;
    auto* c = reinterpret_cast<qwrVCChunkBuf_Comm*>(d.chunk);
    if (auto cb = d.ordinary_vc_cb) cb(d.ordinary_vc_data, c);
    c->count = 0;
    c->kind = 0;
    d.chunk_cur = qwrVCChunkElems(c);
}

void qwrDisk::VCChunkBuf_FlushRemainder() {
    if (data && data->chunk && reinterpret_cast<qwrVCChunkBuf_Comm*>(data->chunk)->count) VCChunkBuf_Flush();
}

qwaxRC qwrDisk::VCChunkBuf_GotOneVC(const uint2& t, unsigned seq, const unsigned char* value, unsigned n,
                                    bool repeatMerge) {
    auto* c = data ? reinterpret_cast<qwrVCChunkBuf_Comm*>(data->chunk) : nullptr;
    // Integer times go into chunks of integer times only.
    if (!c || (c->type & ~QWR_VC_CHUNK_SEQ) != QWR_VC_CHUNK_INT) return -1;
    qwrData& d = *data;
    if (d.flags & QWR_D1_LOAD_RANGE) {
        const uint64_t last = c->count ? qwrV1ChunkTimeWord(d.chunk_cur - c->stride, QWR_VC_CHUNK_INT) : 0;
        if (OutsideLoadRange<uint64_t>(c->var->var, V64(t), d.load_begin, d.load_end, c->count ? &last : nullptr))
            return 0;
    }
    unsigned char time[12];
    qwrVCStore32(time, t.H);
    qwrVCStore32(time + 4, t.L);
    qwrVCStore32(time + 8, seq);
    uint8_t kind = t.H ? QWR_VC_KIND_HIGH : QWR_VC_KIND_LOW;
    if (c->type & QWR_VC_CHUNK_SEQ) kind |= QWR_VC_KIND_SEQ;
    return VCChunkBuf_Put(time, kind, value, n, repeatMerge);
}

qwaxRC qwrDisk::VCChunkBuf_GotOneVC(double t, unsigned, const unsigned char* value, unsigned n, bool repeatMerge) {
    auto* c = data ? reinterpret_cast<qwrVCChunkBuf_Comm*>(data->chunk) : nullptr;
    if (!c) return -1;
    qwrData& d = *data;
    // Real times meet the load range's bounds as numbers of time units.
    if ((d.flags & QWR_D1_LOAD_RANGE) && (c->type == QWR_VC_CHUNK_FLOAT || c->type == QWR_VC_CHUNK_DOUBLE)) {
        const double last = c->count ? RealTime(d.chunk_cur - c->stride, c->type) : 0.0;
        const double at = c->type == QWR_VC_CHUNK_FLOAT ? double{static_cast<float>(t)} : t;
        if (OutsideLoadRange<double>(c->var->var, at, static_cast<double>(d.load_begin),
                                     static_cast<double>(d.load_end), c->count ? &last : nullptr))
            return 0;
    }
    unsigned char time[8];
    switch (c->type) {
        case QWR_VC_CHUNK_FLOAT: {
            const float f = static_cast<float>(t);
            std::memcpy(time, &f, 4);
            return VCChunkBuf_Put(time, QWR_VC_KIND_FLOAT, value, n, repeatMerge);
        }
        case QWR_VC_CHUNK_DOUBLE:
            std::memcpy(time, &t, 8);
            return VCChunkBuf_Put(time, QWR_VC_KIND_DOUBLE, value, n, repeatMerge);
        default:
            return -1;  // real times go into chunks of real times only
    }
}

// One element: time_width bytes of time (with the sequence number), then
// the value.
qwaxRC qwrDisk::VCChunkBuf_Put(const unsigned char* time, uint8_t kind, const unsigned char* value, unsigned n,
                               bool repeatMerge) {
    if (!data || !data->chunk) return -1;
    qwrData& d = *data;
    auto* c = reinterpret_cast<qwrVCChunkBuf_Comm*>(d.chunk);
    const unsigned width = c->time_width;
    if (width + uint64_t{n} > c->stride) return -1;
    if (d.chunk_cur + c->stride > d.chunk_end || c->count == 0xFFFFFFFFu) VCChunkBuf_Flush();
    // The value merges into the element before it (which then holds the
    // older value change): in no-X/Z mode when both hold only 0 and 1, and
    // for vars that merge repeated values when both are equal.
    if (c->count) {
        const unsigned char* last = d.chunk_cur - c->stride + width;
        auto only01 = [n](const unsigned char* p) {
            for (unsigned i = 0; i < n; ++i)
                if (p[i] > 1) return false;
            return true;
        };
        const bool no_xz = ((d.flags >> 4) & 0xFu) == 1;
        if ((no_xz && only01(value) && only01(last)) || (repeatMerge && std::memcmp(value, last, n) == 0)) {
            d.chunk_cur -= c->stride;
            --c->count;
        }
    }
    unsigned char* e = d.chunk_cur;
    std::memset(e, 0, c->stride);
    std::memcpy(e, time, width);
    c->kind |= kind;
    std::memcpy(e + width, value, n);
    // Real values widen the var's range.
    const unsigned type = qwrVarRecVCDataType(*c->var->var);
    if (c->var->minmax && ((type == 5 && n == 4) || (type == 6 && n == 8))) {
        double x;
        if (n == 4) {
            float f;
            std::memcpy(&f, value, 4);
            x = f;
        } else {
            std::memcpy(&x, value, 8);
        }
        WidenMinMaxAnalogVal(c->var->minmax, std::isinf(x) ? 0.0 : x);
    }
    ++c->count;
    d.chunk_cur += c->stride;
    return 0;
}
