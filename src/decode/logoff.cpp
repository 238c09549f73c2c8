// Logical offsets of block-structured areas (tree blocks, event data): the
// position P = block index x block size + offset in block, held as two
// 32-bit words whose order follows the machine endian type (1 little: word 0
// the low word; 2 big: word 0 the high word). The block size is the scan
// buffer's, 2^k.
#include "decode/vc_decode_internal.h"
#include "file/scanbuf.h"

using namespace vcdecode;

namespace {

// Block index and offset of the position (low, high) by the buffer's geometry.
qwaxRC Decode4b(uint32_t low, uint32_t high, unsigned* blkIdx, unsigned* blkOff, const qwrScanBuf* sbuf) {
    if (!blkIdx || !blkOff || !sbuf) return -1;
    *blkIdx = (low >> sbuf->blk_shift) + (high ? high * sbuf->blks_per_4g : 0);
    *blkOff = low & sbuf->blk_mask;
    return 0;
}

}  // namespace

qwaxRC qwrDisk::GetBlkIdxBlkOffByLogUOff_LtlFmt4b(unsigned* blkIdx, unsigned* blkOff, const qwaxLogUOff* off,
                                                  const qwrScanBuf* sbuf) {
    return off ? Decode4b(off->word[0], off->word[1], blkIdx, blkOff, sbuf) : -1;
}

qwaxRC qwrDisk::GetBlkIdxBlkOffByLogUOff_BigFmt4b(unsigned* blkIdx, unsigned* blkOff, const qwaxLogUOff* off,
                                                  const qwrScanBuf* sbuf) {
    return off ? Decode4b(off->word[1], off->word[0], blkIdx, blkOff, sbuf) : -1;
}

qwaxRC qwrDisk::GetBlkIdxBlkOffByLogUOff_Fmt8b(unsigned* blkIdx, unsigned* blkOff, const qwaxLogUOff* off,
                                               const qwrScanBuf* sbuf) {
    if (!off || !blkIdx || !blkOff || !sbuf) return -1;
    const uint64_t p = (uint64_t{off->word[1]} << 32) | off->word[0];
    *blkIdx = static_cast<uint32_t>(p >> sbuf->blk_shift);
    *blkOff = off->word[0] & sbuf->blk_mask;
    return 0;
}

qwaxRC qwrDisk::GetQwaxLogUOffBySBuf(const qwrScanBuf* sbuf, qwaxLogUOff* out) {
    if (!sbuf || !out || !sbuf->cursor || !sbuf->begin) {
        VCD_INTERNAL();
        return -1;
    }
    const qwrData20* d = Data20(this);
    const uint64_t p = (uint64_t{sbuf->blk_idx} << sbuf->blk_shift) + static_cast<uint64_t>(sbuf->cursor - sbuf->begin);
    const uint32_t lo = static_cast<uint32_t>(p), hi = static_cast<uint32_t>(p >> 32);
    switch (d ? d->machine_endian_type : 0) {
        case 1:
            out->word[0] = lo;
            out->word[1] = hi;
            return 0;
        case 2:
            out->word[0] = hi;
            out->word[1] = lo;
            return 0;
        default:
            sysWarn("machine endian type is neither big nor little.\n");
            VCD_INTERNAL();
            return -1;
    }
}

char qwrDisk::IsLogUOffEqual(const qwaxLogUOff* a, const qwaxLogUOff* b) {
    return a && b && a->word[0] == b->word[0] && a->word[1] == b->word[1] ? 1 : 0;
}
