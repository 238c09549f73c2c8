// Fuzz target "block": arbitrary stored block bytes through the block reader
// (qwrDisk::DecompressBlk: the block configuration table, the checksum, the
// decompression front end of sys/compress.h in one or two stages) and then
// the scan-buffer field readers of file/fieldread.cpp over what came out,
// across the end of the first block into the second.
//
// Input: seven selector bytes, then 2 x n bytes of field-read steps, then the
// stored bytes of the stream, cut into two blocks.
//   0  block configuration (mod 34)        1  buffer type (mod 8)
//   2  bits 0-2 the header's method byte, bit 3 its two-stage byte,
//      bits 4-5 the byte order (host, half-swapped, reversed)
//   3  the header's block size: bit 7 clear 2^(14 + n mod 7), else n x 4099
//   4  the number of steps (mod 33)
//   5-6 the stored length of the first block (little-endian; at most what
//      there is), the second block takes the rest
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "file/vfd.h"
#include "fuzz_common.h"
#include "sys/compress.h"
#include "sys/qwaxoff.h"
#include "sys/workbuf.h"

namespace {

constexpr uint32_t kOrders[4] = {0x01020304u, 0x02010403u, 0x04030201u, 0x01020304u};

// The reader data of a file of two stored blocks, as the open sequence and
// the list readers leave it for block reading.
struct BlockFile {
    qwrData20 data;
    qwrDisk disk;
    qwrBufferPool pool;

    BlockFile(const char* path, const uint8_t* sel, uint64_t cut, uint64_t total) {
        data.data_fd = vfdOpen(path, O_RDONLY, 0, nullptr);
        data.fixed_hdr.blk_config_num = static_cast<uint8_t>(sel[0] % QWR_BLK_CONFIG_COUNT);
        data.fixed_hdr.compression_method = sel[2] & 7;
        data.fixed_hdr.double_cmp = (sel[2] >> 3) & 1;
        data.fixed_hdr.block_size = (sel[3] & 0x80) ? (sel[3] & 0x7Fu) * 4099u : 1u << (14 + sel[3] % 7);
        data.master = &data;
        data.dynamic_buf_pool = &pool;
        disk.byteOrder = kOrders[(sel[2] >> 4) & 3];
        disk.data20 = &data;
        disk.SetBlkGeometryByHdr();
        const uint64_t ends[2] = {cut, total};
        if (data.var_blk_layouts.Reserve(2) != 0) return;
        uint64_t begin = 0;
        for (int i = 0; i < 2; ++i) {
            qwaxBlkLayout& l = data.var_blk_layouts.arr[i];
            l.blk_uoff = qwaxOffFromU64(begin, data.machine_endian_type);
            l.cmp_len = static_cast<uint32_t>(ends[i] - begin);
            l.session_idx = 0;
            begin = ends[i];
        }
        data.var_blk_layouts.read_count = 2;
    }
    ~BlockFile() {
        disk.CleanUpBlkLayouts();
        qwCmpObj_Destroy(data.cmp_obj);
        data.cmp_obj = nullptr;
        data.dynamic_buf_pool = nullptr;
        if (data.data_fd >= 0) vfdClose(data.data_fd);
        disk.data20 = nullptr;
    }
};

void Step(qwrDisk& disk, qwrScanBuf* s, qwrBufferRec* rec, uint8_t op, uint8_t arg) {
    union {
        uint8_t bytes[4096];
        int16_t s16;
        int32_t s32;
        float f;
        double d;
        qwaxOff off;
        qwaxXTag xtag;
        uint2 u2;
        uint32_t u32;
    } out;
    std::memset(&out, 0, sizeof out);
    const uint32_t bits = arg == 255 ? 4096 * 8 : arg * 33u + 1;
    const uint32_t m1 = 1u << (arg & 7), m2 = 1u << ((arg >> 3) & 7), m4 = m1 | m2;
    qwaxRC rc = 0;
    switch (op % 20) {
        case 0: rc = disk.ReadOneByte(s, out.bytes); break;
        case 1: rc = disk.ReadShort(s, &out.s16); break;
        case 2: rc = disk.ReadInt(s, &out.s32); break;
        case 3: rc = disk.ReadFloat(s, &out.f); break;
        case 4: rc = disk.ReadDouble(s, &out.d); break;
        case 5: rc = disk.ReadQwaxOff(s, &out.off); break;
        case 6: rc = disk.ReadManyBytes(s, arg * 16u, out.bytes); break;
        case 7: rc = disk.ReadString(s, reinterpret_cast<char*>(out.bytes), arg + 1u); break;
        case 8: rc = disk.ReadString(s, rec); if (rc == 0) qwrfuzz::TouchText(rec->data); break;
        case 9: rc = disk.ReadABBus(s, bits, out.bytes, arg & 1, sizeof out.bytes); break;
        case 10: rc = disk.ReadCDBus(s, bits, out.bytes, arg & 1, sizeof out.bytes); break;
        case 11: rc = disk.ReadABBus2(s, bits, out.bytes, arg & 1, sizeof out.bytes); break;
        case 12: rc = disk.ReadCDBus2(s, bits, out.bytes, arg & 1, sizeof out.bytes); break;
        case 13: rc = disk.ReadABMem(s, bits, out.bytes, arg & 1, sizeof out.bytes); break;
        case 14: rc = disk.ReadQwaxXtagByMask(s, &out.xtag, arg, m1, m2, m4, 0); break;
        case 15: rc = disk.ReadUint2XtagByMask(s, &out.u2, arg, m1, m2, m4, 0); break;
        case 16: rc = disk.ReadIntByMask(s, &out.s32, arg, m1, m2, 0); break;
        case 17: rc = disk.ReadShortByMask(s, &out.s16, arg, m1, 0); break;
        case 18: rc = disk.ReadSeqNumFromSBuf(s, arg, arg & 1, &out.u32); break;
        case 19:  // place the buffer again: block arg & 1, offset from the rest
            disk.SetBlkIdxBlkOff(s, arg & 1, (arg >> 1) * 97u, 0);
            rc = disk.DecompressBlk(s);
            break;
    }
    qwrfuzz::TouchValue(rc);
    qwrfuzz::TouchValue(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qwrfuzz::Quiet();
    constexpr size_t kSelectors = 7;
    if (size < kSelectors) return 0;
    const uint8_t* sel = data;
    const size_t steps = sel[4] % 33;
    if (size < kSelectors + 2 * steps) return 0;
    const uint8_t* program = data + kSelectors;
    const uint8_t* stream = program + 2 * steps;
    const size_t total = size - kSelectors - 2 * steps;
    const uint64_t cut = std::min<uint64_t>(total, sel[5] | (sel[6] << 8));

    char* path = qwrfuzz::Scratch::Get().Write(stream, total);
    BlockFile file(path, sel, cut, total);
    qwrScanBuf* s = nullptr;
    if (file.disk.AllocScanBuf(&s, sel[1] % QWR_SBUF_TYPE_COUNT) != 0 || !s) return 0;
    s->stream = QWR_SBUF_STREAM_VAR;
    qwrBufferRec* rec = nullptr;
    file.pool.GetBuffer(&rec);

    file.disk.SetBlkIdxBlkOff(s, 0, 0, 0);
    if (file.disk.DecompressBlk(s) == 0) qwrfuzz::Touch(s->cursor, static_cast<size_t>(s->dcmp_end - s->cursor));
    for (size_t i = 0; i < steps; ++i) Step(file.disk, s, rec, program[2 * i], program[2 * i + 1]);
    // Whatever is left of the stream, one byte at a time, into the next block.
    uint8_t byte = 0;
    for (unsigned i = 0; i < (1u << 21) && file.disk.ReadOneByte(s, &byte) == 0; ++i) qwrfuzz::TouchValue(byte);

    if (rec) file.pool.ReleaseBuffer(rec);
    qwrDisk::FreeScanBuf(&s);
    return 0;
}
