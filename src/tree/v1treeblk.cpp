// The tree blocks of a 1.x file and the readers of the flat byte stream they
// make: each block is a 4-byte size and that many compressed bytes; the
// readers take bytes, integers, reals, byte runs and strings, loading the
// next block when the current one is used up.
//
// Results: 0; 2 the block sequence ended or a block is corrupt; 17 a block
// larger than the limit; -1 a missing argument or buffer. Reals and the 1.5
// idcode field are read across a block end like the integers; a byte run or
// string longer than the hold buffer is corrupt input (2) and is never
// written past the buffer.
#include <cstring>

#include "file/qwrData.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/compress.h"
#include "sys/messages.h"
#include "sys/workbuf.h"

namespace {

constexpr int kMaxTreeBlk = 0x100000;

// Loads the next block when the cursor has reached the end: 0 with a byte to
// take, else the failure (2 when the sequence ended).
qwaxRC Refill(qwrDisk* disk, int fd) {
    qwrData& d = *disk->data;
    if (d.tree_cur != nullptr && d.tree_cur < d.tree_end) return 0;
    const qwaxRC rc = disk->DCmpTreeBlk(fd, d.tree_blk_size);
    if (rc != 0) return rc;
    if (d.tree_blk_size < 0 || d.tree_cur == nullptr || d.tree_cur >= d.tree_end) return 2;
    return 0;
}

// n bytes of the stream into out, each from the current or the next block.
qwaxRC Take(qwrDisk* disk, int fd, uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (const qwaxRC rc = Refill(disk, fd); rc != 0) return rc;
        out[i] = *disk->data->tree_cur++;
    }
    return 0;
}

bool Ready(const qwrDisk* disk, const void* out) { return out != nullptr && disk->data != nullptr; }

}  // namespace

qwaxRC qwrDisk::DCmpTreeBlk(int fd, int& size) {
    if (data == nullptr) return -1;
    qwrData& d = *data;
    if (d.tree_cur != nullptr && d.tree_cur < d.tree_end) return 0;
    uint8_t raw[4];
    if (!vfdReadExact(fd, raw, sizeof raw)) {
        sysWarn("File is corrupted, the tree data ends early.\n");
        return 2;
    }
    size = qwrLoadI32(raw, d.hdr.byte_order);
    if (size < 0) return 0;
    if (size > kMaxTreeBlk) {
        sysWarn("File is corrupted, tree block size(%u) exceeds possible value.\n", static_cast<unsigned>(size));
        return 17;
    }
    if (size == 0) {
        sysWarn("Unexpeted value found: size of tree block is zero.\n");
        return 2;
    }
    char* work = qwrTmpWorkBuf::ready_for_work_buf(static_cast<unsigned>(size));
    if (work == nullptr || d.cmp_obj == nullptr) return -1;
    if (!vfdReadExact(fd, work, static_cast<size_t>(size))) return 2;
    qwCmpObj_SetInput(d.cmp_obj, work, static_cast<unsigned>(size));
    qwCmpObj_SetMethod(d.cmp_obj, d.hdr.compression_method);
    unsigned len = 0;
    char* out = qwCmpObj_Decompress(d.cmp_obj, len);
    if (out == nullptr || len == 0) return 2;
    d.ForgetBuffered();  // the output buffer holds this block now
    d.tree_cur = reinterpret_cast<const uint8_t*>(out);
    d.tree_end = d.tree_cur + len;
    return 0;
}

qwaxRC qwrDisk::Tree_ReadByte(int fd, unsigned char* out) {
    if (!Ready(this, out)) return -1;
    return Take(this, fd, out, 1);
}

qwaxRC qwrDisk::Tree_ReadShort(int fd, short* out) {
    if (!Ready(this, out)) return -1;
    uint8_t b[2];
    const qwaxRC rc = Take(this, fd, b, sizeof b);
    *out = rc == 0 ? qwrLoadI16(b, data->hdr.byte_order) : 0;
    return rc;
}

qwaxRC qwrDisk::Tree_ReadInteger(int fd, int* out) {
    if (!Ready(this, out)) return -1;
    uint8_t b[4];
    const qwaxRC rc = Take(this, fd, b, sizeof b);
    *out = rc == 0 ? qwrLoadI32(b, data->hdr.byte_order) : 0;
    return rc;
}

qwaxRC qwrDisk::Tree_ReadFloat(int fd, float* out) {
    if (!Ready(this, out)) return -1;
    uint8_t b[4];
    const qwaxRC rc = Take(this, fd, b, sizeof b);
    *out = rc == 0 ? qwrLoadFloat(b, data->hdr.byte_order) : 0;
    return rc;
}

qwaxRC qwrDisk::Tree_ReadDouble(int fd, double* out) {
    if (!Ready(this, out)) return -1;
    uint8_t b[8];
    const qwaxRC rc = Take(this, fd, b, sizeof b);
    *out = rc == 0 ? qwrLoadDouble(b, data->hdr.byte_order) : 0;
    return rc;
}

qwaxRC qwrDisk::Tree_ReadNByte(int fd, unsigned count, unsigned char** out) {
    if (!Ready(this, out)) return -1;
    *out = nullptr;
    if (data->hold_buf == nullptr) return -1;
    if (count > data->hold_size) return 2;
    auto* hold = reinterpret_cast<uint8_t*>(data->hold_buf);
    if (const qwaxRC rc = Take(this, fd, hold, count); rc != 0) return rc;
    *out = hold;
    return 0;
}

qwaxRC qwrDisk::Tree_ReadString(int fd, char** out) {
    if (!Ready(this, out)) return -1;
    *out = nullptr;
    if (data->hold_buf == nullptr) return -1;
    auto* hold = reinterpret_cast<uint8_t*>(data->hold_buf);
    for (uint32_t i = 0;; ++i) {
        if (i >= data->hold_size) return 2;
        if (const qwaxRC rc = Take(this, fd, hold + i, 1); rc != 0) return rc;
        if (hold[i] == 0) break;
    }
    *out = data->hold_buf;
    return 0;
}

qwaxRC qwrDisk::BugCorrected_ReadVarIdcode(int fd, int* idcode) {
    if (!Ready(this, idcode)) return -1;
    *idcode = 0;
    // The field may straddle a block end like any other integer.
    uint8_t b[4];
    if (const qwaxRC rc = Take(this, fd, b, sizeof b); rc != 0) return rc;
    qwrData& d = *data;
    const uint32_t order = d.hdr.byte_order;
    uint32_t v = qwrLoadU32(b, order);
    if (v > d.hdr.unique_var_count) {
        // The writer left a defective fourth byte: the first three count.
        uint8_t w[4] = {0, 0, 0, 0};
        std::memcpy(d.endian_type == 2 ? w + 1 : w, b, 3);
        v = qwrLoadU32(w, order);
        if (v > d.hdr.unique_var_count) return 2;
    }
    *idcode = static_cast<int>(v);
    return 0;
}
