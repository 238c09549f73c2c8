// The on-the-fly chunk buffer of a 1.x file: a client (or a reader of its
// own) pushes the value changes of one decompressed var one at a time; they
// are collected in the chunk area (the first 512 KiB of the compression
// object's work area) and every full chunk goes to the ordinary value-change
// callback of the reader data, as the file's own readers deliver theirs.
//
// Element: the time (type 1 {high, low}; type 2 a float; type 4 a double),
// with 0x80 types a 4-byte sequence number, then the var's value bytes; the
// stride is rounded up to 4. The head's time_width counts the bytes before
// the value.
#include <cmath>
#include <cstring>

#include "file/qwrData.h"
#include "load/qwrRealObject.h"
#include "load/v1mem.h"
#include "qwrMinMaxAnalogVal.h"
#include "sys/compress.h"
#include "sys/messages.h"

namespace {
qwrVCChunkBuf_Comm* ChunkOf(qwrData* d) { return d ? reinterpret_cast<qwrVCChunkBuf_Comm*>(d->chunk) : nullptr; }
}  // namespace

void qwrDisk::FlyVCChunkBuf_GetReady(qwrDCmpVarRec* var, char ascending, char double_time) {
    if (!data || !var || !var->var) return;
    qwrData& d = *data;
    unsigned char* area = d.cmp_obj ? reinterpret_cast<unsigned char*>(qwCmpObj_GetWorkBuf(d.cmp_obj)) : nullptr;
    if (!area) return;
    // A chunk that cannot be started leaves none: later value changes are
    // refused until the next GetReady.
    d.chunk = d.chunk_cur = d.chunk_end = nullptr;
    uint8_t type, time;
    switch (d.hdr.file_type) {
        case 0: case 1: case 6: case 7:
            type = QWR_VC_CHUNK_INT;
            time = 8;
            break;
        case 2:
            type = double_time ? QWR_VC_CHUNK_DOUBLE : QWR_VC_CHUNK_FLOAT;
            time = double_time ? 8 : 4;
            break;
        default:
            sysWarn("FlyVCChunkBuf_GetReady(): file type(%u) has not been taken care of.\n",
                    static_cast<unsigned>(d.hdr.file_type));
            return;
    }
    if (d.hdr.dump_seq_num) {
        type |= QWR_VC_CHUNK_SEQ;
        time += 4;
    }
    const uint64_t stride = (uint64_t{time} + qwrv1::ByteCount(var->var) + 3) & ~uint64_t{3};
    if (stride > QWR_VC_CHUNK_AREA - QWR_VC_CHUNK_HEAD) {
        sysWarn("FlyVCChunkBuf_GetReady(): a value change does not fit the chunk.\n");
        return;
    }
    auto* c = reinterpret_cast<qwrVCChunkBuf_Comm*>(area);
    std::memset(c, 0, QWR_VC_CHUNK_HEAD);
    c->var = var;
    c->type = type;
    c->time_width = time;
    c->stride = static_cast<uint32_t>(stride);
    c->flags = ascending ? QWR_VC_CHUNK_ASCENDING : 0;
    d.chunk = area;
    d.chunk_cur = qwrVCChunkElems(c);
    d.chunk_end = area + QWR_VC_CHUNK_AREA;
}

void qwrDisk::FlyVCChunkBuf_Flush() {
    qwrVCChunkBuf_Comm* c = ChunkOf(data);
    if (!c) return;
    if (auto cb = data->ordinary_vc_cb) cb(data->ordinary_vc_data, c);
    c->count = 0;
    c->kind = 0;
    data->chunk_cur = qwrVCChunkElems(c);
}

void qwrDisk::FlyVCChunkBuf_FlushRemainder() {
    qwrVCChunkBuf_Comm* c = ChunkOf(data);
    if (c && c->count) FlyVCChunkBuf_Flush();
}

void qwrDisk::FlyVCChunkBuf_GotOneVC(void* time, unsigned seq_num, char* value, unsigned value_len) {
    qwrVCChunkBuf_Comm* c = ChunkOf(data);
    if (!c || !time || !c->var || !c->var->var) return;
    qwrData& d = *data;
    const qwrVarRec* var = c->var->var;
    const unsigned n = qwrv1::ByteCount(var);
    // Real values: kept only with a min/max record and a value of their width.
    const unsigned vk = qwrVarRecVCDataType(*var);
    double real = 0;
    const bool isReal = vk == 5 || vk == 6;
    if (isReal) {
        if (!c->var->minmax || !value || value_len != (vk == 5 ? 4u : 8u)) return;
        if (vk == 5) {
            float f;
            std::memcpy(&f, value, 4);
            real = f;
        } else {
            std::memcpy(&real, value, 8);
        }
    }
    if (d.chunk_cur + c->stride > d.chunk_end || c->count == 0xFFFFFFFFu) FlyVCChunkBuf_Flush();
    unsigned char* e = d.chunk_cur;
    std::memset(e, 0, c->stride);
    const unsigned base = c->type & 0x7Fu;
    switch (base) {
        case QWR_VC_CHUNK_INT: {
            uint32_t w[2];
            std::memcpy(w, time, 8);
            std::memcpy(e, w, 8);
            c->kind |= w[0] ? QWR_VC_KIND_HIGH : QWR_VC_KIND_LOW;
            break;
        }
        case QWR_VC_CHUNK_FLOAT:
            std::memcpy(e, time, 4);
            c->kind |= QWR_VC_KIND_FLOAT;
            break;
        case QWR_VC_CHUNK_DOUBLE:
            std::memcpy(e, time, 8);
            c->kind |= QWR_VC_KIND_DOUBLE;
            break;
        default:
            return;
    }
    if (c->type & QWR_VC_CHUNK_SEQ) {
        std::memcpy(e + (base == QWR_VC_CHUNK_FLOAT ? 4 : 8), &seq_num, 4);
        c->kind |= QWR_VC_KIND_SEQ;
    }
    // At most the var's value bytes: the slot holds no more.
    if (value) std::memcpy(e + c->time_width, value, value_len < n ? value_len : n);
    if (isReal) {
        qwrMinMaxAnalogValRec* mm = c->var->minmax;
        if (!std::isnan(real)) {
            if (real < mm->min_val) mm->min_val = real;
            if (real > mm->max_val) mm->max_val = real;
        }
    }
    ++c->count;
    d.chunk_cur += c->stride;
}

// ---- the reader object's forms -----------------------------------------------------------------

void qwrRealObject::FlyVCChunkBuf_GetReady(qwrDCmpVarRec* var, char ascending, char double_time) {
    if (Gen() == qwrFileGen::V1x) qwrDisk::FlyVCChunkBuf_GetReady(var, ascending, double_time);
}

void qwrRealObject::FlyVCChunkBuf_FlushRemainder() {
    if (Gen() == qwrFileGen::V1x) qwrDisk::FlyVCChunkBuf_FlushRemainder();
}

void qwrRealObject::FlyVCChunkBuf_GotOneVC(void* time, unsigned int seq_num, char* value, unsigned int value_len) {
    if (Gen() == qwrFileGen::V1x) qwrDisk::FlyVCChunkBuf_GotOneVC(time, seq_num, value, value_len);
}
