// The value changes of a 1.x file: every var's value changes are a backward
// chain of segments in the value-change blocks. The var record names the
// newest segment's logical address (log VD: block << 20 + offset + 1); each
// segment names the distance back to the one before it and lists its value
// changes newest first, or is a pattern segment (decode/v1pattern.cpp).
//
// Segment header: bits 0-1 distance width (1, 2, 4 bytes; 3 none: the
// chain ends), bits 2-3 bit-size field (none: 1; one byte + 1; two bytes + 1;
// 3 invalid), bit 4 an 8-byte distance (files with 64-bit times), bit 5 a
// pattern segment. Then the bit size, the distance, the records.
//
// Ordinary record r: bits 4-7 a one-byte value + 1 (0: byte-count value
// bytes follow), bits 2-3 sequence-number field (from version 12: two or
// four bytes, before it one or two; the number is the field + 1), bits 0-1
// time field (1, 2, 4 bytes, or two words high first). The first record's
// time is absolute, each later one a distance back; 0x0C in place of a later
// record ends the segment.
//
// A read that runs out of blocks marks the reader data failed: every later
// read fails until the next positioning, so no walk retries one block.
#include <algorithm>
#include <cstring>

#include "decode/v1forms.h"
#include "decode/vc_decode_internal.h"
#include "file/qwrData.h"
#include "file/vfd.h"
#include "qwrLegacyVC.h"
#include "sys/byteorder.h"
#include "sys/compress.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/workbuf.h"

namespace {

constexpr uint32_t kBlkShift = 20;
constexpr uint32_t kRawLenMask = 0x1FFFFF;
// A compressed block longer than this cannot hold a block the output
// buffer takes.
constexpr uint32_t kMaxStoredBlk = 2 * QWCMP_OUT_CAPACITY;

uint64_t V64(const uint2& v) { return (uint64_t{v.H} << 32) | v.L; }
uint2 V2(uint64_t v) { return uint2{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

bool Has64BitTimes(const qwrData& d) { return d.hdr.high_mem_logvd != 0; }

// The stop codes of the pattern readers end a walk without a failure.
bool IsStop(qwaxRC rc) { return rc == -2 || rc == -4 || rc == -5; }

}  // namespace

// ---- arithmetic ------------------------------------------------------------------------------------

uint2* qwrDisk::CalculateLogVD(unsigned blk, unsigned off) {
    static uint2 result;
    result = V2((uint64_t{blk} << kBlkShift) + off + 1);
    return &result;
}

unsigned qwrDisk::GetBlkIdx_ByLogVD(const uint2* logvd) {
    const uint64_t v = logvd ? V64(*logvd) : 0;
    return v ? static_cast<unsigned>((v - 1) >> kBlkShift) : 0;
}

unsigned qwrDisk::GetBlkOff_ByLogVD(const uint2* logvd) { return logvd ? (logvd->L - 1) & 0xFFFFF : 0; }

unsigned qwrDisk::CalculateByteCount(const qwrVarRec* var) {
    if (!var) return 0;
    switch (qwrVarRecBpb(*var)) {
        case 0: return var->bit_count;
        case 1: return var->bit_count * 2u;
        case 2: return var->bit_count * 4u;
        case 3: return var->bit_count * 8u;
        default:
            sysWarn("CalculateByteCount(): invalid varId->inf.bytes_per_bit.\n");
            return 0;
    }
}

// ---- blocks -------------------------------------------------------------------------------------------

char qwrDisk::ReadVCBlk_ByOffset(unsigned offset) {
    if (!data) return 0;
    qwrData& d = *data;
    const uint32_t blk = d.vc_next_blk;
    char* out = d.cmp_obj ? qwCmpObj_GetOutBuf(d.cmp_obj) : nullptr;
    if (!out) {
        sysWarn("Failed to create qwCmpObj.\n");
        return 0;
    }
    unsigned len = 0;
    const qwri2KSlot* slot = Locate2Khk_ByIdx(static_cast<int>(blk));
    const int32_t size = slot ? static_cast<int32_t>(slot->cmplen) : 0;
    if (!slot || size == 0) {
        // The unfinished tail of a file being written; a finished file has
        // no block past its maps.
        if (d.hdr.file_status == 0) return 0;
        int got = 0;
        if (!ReadRemainedVC(static_cast<int>(blk), static_cast<int>(offset), got)) return 0;
        d.vc_next_blk = blk + 1;
        return 1;
    }
    if (d.vc_buf_blk != int64_t{blk}) {
        // A read or decompression that fails may have written part of the
        // output buffer: whatever it held is gone from here on.
        d.ForgetBuffered();
        const uint64_t at = qwrData::Off(slot->diskoff);
        // Lengths are checked against the areas they fill before anything
        // is read or sized by them.
        const bool at_ok = at <= static_cast<uint64_t>(INT64_MAX);
        if (size < 0) {
            // Stored raw, straight into the output buffer.
            len = static_cast<uint32_t>(size) & kRawLenMask;
            if (len > QWCMP_OUT_CAPACITY || !at_ok || !vfdPreadExact(d.data_fd, out, len, static_cast<int64_t>(at)))
                len = 0;
        } else {
            const uint32_t stored = static_cast<uint32_t>(size);
            char* work = stored <= kMaxStoredBlk && at_ok ? qwrTmpWorkBuf::ready_for_work_buf(stored) : nullptr;
            char* got = nullptr;
            if (work && vfdPreadExact(d.data_fd, work, stored, static_cast<int64_t>(at))) {
                qwCmpObj_SetInput(d.cmp_obj, work, stored);
                qwCmpObj_SetMethod(d.cmp_obj, d.hdr.compression_method);
                got = qwCmpObj_Decompress(d.cmp_obj, len);
            }
            if (!got) len = 0;
        }
        if (len == 0) {
            sysWarn("Failed to decompress fast file, blk_idx = %d.\n", static_cast<int>(blk - d.vc_range_first));
            return 0;
        }
        d.vc_buf_blk = blk;
        d.vc_buf_len = len;
    }
    // The offset must lie inside the block.
    if (offset >= d.vc_buf_len) return 0;
    d.tree_cur = reinterpret_cast<const uint8_t*>(out) + offset;
    d.tree_end = reinterpret_cast<const uint8_t*>(out) + d.vc_buf_len;
    d.vc_next_blk = blk + 1;
    return 1;
}

bool qwrDisk::PrepVCBlk(const uint2* logvd, int whichFile) {
    if (!data || !logvd) return false;
    qwrData& d = *data;
    d.vc_read_failed = 0;
    d.tree_cur = d.tree_end = nullptr;
    switch (whichFile) {
        case 1:
            d.vc_by_logvd = 0;
            if (ReadSyncVarRange(logvd) && ReadVCBlk_ByRange()) return true;
            break;
        case 2:
            d.vc_by_logvd = 1;
            if (V64(*logvd) == 0) break;
            d.vc_next_blk = GetBlkIdx_ByLogVD(logvd);
            if (ReadVCBlk_ByOffset(GetBlkOff_ByLogVD(logvd))) return true;
            break;
        default:
            sysWarn("PrepVCBlk(): invalid which_file.\n");
            break;
    }
    d.vc_read_failed = 1;
    return false;
}

bool qwrDisk::PrepVCBlk_Buf() {
    if (!data) return false;
    qwrData& d = *data;
    if (d.vc_read_failed) return false;
    if (d.tree_cur && d.tree_cur < d.tree_end) return true;
    const bool ok = d.vc_by_logvd ? ReadVCBlk_ByOffset(0) : ReadVCBlk_ByRange();
    // A block that gives no byte ends the read as well.
    if (!ok || !d.tree_cur || d.tree_cur >= d.tree_end) {
        d.vc_read_failed = 1;
        return false;
    }
    return true;
}

bool qwrDisk::PrepVCBlk_Chars(unsigned n, unsigned char* out) {
    for (unsigned i = 0; i < n; ++i) {
        if (!PrepVCBlk_Buf()) {
            std::memset(out + i, 0, n - i);
            return false;
        }
        out[i] = *data->tree_cur++;
    }
    return true;
}

uint8_t qwrDisk::PrepVCBlk_Byte() {
    uint8_t b = 0;
    PrepVCBlk_Chars(1, &b);
    return b;
}
uint16_t qwrDisk::PrepVCBlk_Short() {
    uint8_t b[2];
    return PrepVCBlk_Chars(2, b) ? qwrLoadU16(b, data->hdr.byte_order) : 0;
}
uint32_t qwrDisk::PrepVCBlk_Int() {
    uint8_t b[4];
    return PrepVCBlk_Chars(4, b) ? qwrLoadU32(b, data->hdr.byte_order) : 0;
}
float qwrDisk::PrepVCBlk_Float() {
    uint8_t b[4];
    return PrepVCBlk_Chars(4, b) ? qwrLoadFloat(b, data->hdr.byte_order) : 0.0f;
}
double qwrDisk::PrepVCBlk_Double() {
    uint8_t b[8];
    return PrepVCBlk_Chars(8, b) ? qwrLoadDouble(b, data->hdr.byte_order) : 0.0;
}

// A width-coded field (0: 1 byte, 1: 2, 2: 4, 3: two words high first).
uint64_t qwrDisk::PrepVCBlk_ByCode(unsigned code) {
    switch (code & 3u) {
        case 0: return PrepVCBlk_Byte();
        case 1: return PrepVCBlk_Short();
        case 2: return PrepVCBlk_Int();
        default: {
            const uint64_t h = PrepVCBlk_Int();
            return (h << 32) | PrepVCBlk_Int();
        }
    }
}

unsigned char* qwrDisk::VCValueBuffer(unsigned n) {
    if (!data) return nullptr;
    qwrData& d = *data;
    if (d.vc_val_cap < n || !d.vc_val_buf) {
        auto* p = static_cast<unsigned char*>(qwrMalloc(n ? n : 1, "qwrDisk::VCValueBuffer"));
        if (!p) return nullptr;
        qwrFree(d.vc_val_buf);
        d.vc_val_buf = p;
        d.vc_val_cap = n ? n : 1;
    }
    return d.vc_val_buf;
}

void qwrDisk::ByteSwap_VC(qwrDCmpVarRec* rec) {
    if (!data || !rec || !rec->var || !data->vc_val_buf) return;
    const unsigned unit = 1u << qwrVarRecBpb(*rec->var);
    const unsigned n = CalculateByteCount(rec->var);
    if (unit < 2 || unit > 8 || n > data->vc_val_cap) return;
    for (unsigned at = 0; at + unit <= n; at += unit)
        ByteSwap_NByte(data->hdr.byte_order, data->vc_val_buf + at, static_cast<int>(unit));
}

// ---- stop rules -----------------------------------------------------------------------------------

bool qwrDisk::StopReadingOrdinaryVC(qwrLastStopXTag* stop, const uint2& t) {
    if (!data || !stop) return false;
    qwrData& d = *data;
    const unsigned type = d.hdr.file_type;
    if (type >= 3 && type <= 5) return false;
    const uint64_t s = (uint64_t{stop->H} << 32) | stop->L, v = V64(t);
    if (v < s) return true;
    if (v > s) return false;
    // At the stop time: the value changes of that time go on in a chunk of
    // their own, marked, when the header's field asks for it.
    if (type != 2 || (d.flags & QWR_D1_SIG_DIR_MASK) != 0) {
        MarkChunkAtLastStop();
        return false;
    }
    return true;
}

void qwrDisk::MarkChunkAtLastStop() {
    auto* c = data ? reinterpret_cast<qwrVCChunkBuf_Comm*>(data->chunk) : nullptr;
    if (c && !(c->flags & QWR_VC_CHUNK_AT_LAST_STOP)) {
        if (c->count) VCChunkBuf_Flush();
        c->flags |= QWR_VC_CHUNK_AT_LAST_STOP;
    }
}

bool qwrDisk::StopReadingPatternVC(qwrLastStopXTag* stop, const uint2& t) {
    if (!data || !stop) return false;
    switch (data->hdr.file_type) {
        case 0: case 1: case 6: case 7:
            return V64(t) <= ((uint64_t{stop->H} << 32) | stop->L);
        default:
            return false;
    }
}

// ---- segments ---------------------------------------------------------------------------------------

qwaxRC qwrDisk::ReadOrdinaryVC(qwrDCmpVarRec* rec) { return ReadOrdinaryRecords(rec, true); }

qwaxRC qwrDisk::ReadOrdinaryRecords(qwrDCmpVarRec* rec, bool withSeq) {
    if (!data || !rec || !rec->var) return -1;
    qwrData& d = *data;
    const unsigned n = CalculateByteCount(rec->var);
    unsigned char* v = VCValueBuffer(n);
    if (!v) return -3;
    const bool repeat = (rec->var->inf & QWR_VARREC_REPEAT_MERGE) != 0;
    uint2 t{0, 0};
    for (bool first = true;; first = false) {
        const uint8_t r = PrepVCBlk_Byte();
        if (d.vc_read_failed) return -1;
        if (!first && r == 0x0C) return 0;
        if (r >= 16) {
            std::memset(v, r / 16 - 1, n);
        } else {
            if (!PrepVCBlk_Chars(n, v)) return -1;
            ByteSwap_VC(rec);
        }
        // Records of OZIX files have no sequence-number field.
        const unsigned sc = withSeq ? (r >> 2) & 3u : 0u;
        uint32_t seq = 0;
        if (sc == 3) {
            sysWarn("ReadQwaxVC_Comm(): seq_num mask = %d, idcode = %lld.\n", static_cast<int>(sc),
                    static_cast<long long>(LocateVarIdcode_ByVarId(rec->var)));
            return -1;
        }
        if (sc) seq = static_cast<uint32_t>(PrepVCBlk_ByCode(d.version >= 12 ? sc : sc - 1)) + 1;
        const uint64_t f = PrepVCBlk_ByCode(r & 3u);
        if (d.vc_read_failed) return -1;
        if (first) {
            t = V2(f);
        } else {
            const uint64_t p = V64(t);
            t = V2(p >= f ? p - f : f - p);
        }
        if (rec->anchor && StopReadingOrdinaryVC(&rec->last_stop, t)) return 0;
        const qwaxRC rc = VCChunkBuf_GotOneVC(t, seq, v, n, repeat);
        if (rc != 0) return rc;
    }
}


namespace {

// The segment form of a file's value-change chains; -1 for a file type
// without them.
int FormOf(const qwrData& d) {
    switch (d.hdr.file_type) {
        case 0: case 6: case 7: return QWR_V1_COMM;
        case 1: return d.version >= 14 ? QWR_V1_COMM : QWR_V1_OZIX;
        case 2:
            if (d.version < 14) return QWR_V1_FTAG_OLD;
            return d.hdr.is_dtag ? QWR_V1_DTAG_NEW : QWR_V1_FTAG_NEW;
        default: return -1;
    }
}

}  // namespace

const char* qwrV1FormName(int form, bool bucket) {
    switch (form) {
        case QWR_V1_SYNC: return bucket ? "ReadSyncVC_Comm_ByBlockBucket" : "ReadSyncVC_Comm";
        case QWR_V1_OZIX: return bucket ? "ReadQwaxVC_OZIX_ByBlockBucket" : "ReadQwaxVC_OZIX";
        case QWR_V1_FTAG_OLD: return bucket ? "ReadQwaxVC_FTag_OldFmt_ByBlockBucket" : "ReadQwaxVC_FTag_OldFmt";
        case QWR_V1_FTAG_NEW: return bucket ? "ReadQwaxVC_FTag_NewFmt_ByBlockBucket" : "ReadQwaxVC_FTag_NewFmt";
        case QWR_V1_DTAG_NEW: return bucket ? "ReadQwaxVC_DTag_NewFmt_ByBlockBucket" : "ReadQwaxVC_DTag_NewFmt";
        default: return bucket ? "ReadQwaxVC_Comm_ByBlockBucket" : "ReadQwaxVC_Comm";
    }
}

qwaxRC qwrDisk::ReadOneSegment(qwrDCmpVarRec* rec, int form, bool bucket, uint64_t& distance) {
    qwrData& d = *data;
    distance = 0;
    const char* who = qwrV1FormName(form, bucket);
    const uint8_t h = PrepVCBlk_Byte();
    const bool analog = form == QWR_V1_FTAG_OLD || form == QWR_V1_FTAG_NEW || form == QWR_V1_DTAG_NEW;
    // The count's width code (analog forms), checked before any field is read.
    unsigned countCode = 0;
    if (form == QWR_V1_FTAG_OLD) {
        countCode = (h >> 2) & 3u;
        if (countCode == 3) {
            sysWarn("Invalid QWAX_MASK_PLANIC_VC_NUM.\n");
            return -1;
        }
    } else if (analog) {
        countCode = (h >> 6) & 3u;
        if (countCode == 3) {
            sysWarn("%s(): invalid numVC mask.\n", who);
            return -1;
        }
    }
    // The bit size: a field of its own, or the form fixes the var's shape.
    unsigned bits = rec->var->bit_count;
    const bool shapes = form == QWR_V1_FTAG_OLD || (form == QWR_V1_OZIX && d.version < 14);
    if (!shapes) {
        switch ((h >> 2) & 3u) {
            case 0: bits = 1; break;
            case 1: bits = PrepVCBlk_Byte() + 1u; break;
            case 2: bits = PrepVCBlk_Short() + 1u; break;
            default:
                sysWarn("%s(): bit size mask = %d, idcode = %lld.\n", who, static_cast<int>((h >> 2) & 3u),
                        static_cast<long long>(LocateVarIdcode_ByVarId(rec->var)));
                return -1;
        }
    }
    if (h & 0x10) {
        if (!Has64BitTimes(d)) {
            if (!bucket) sysWarn("QWAX error: big delta offset does not match with high memory xtag_type.\n");
            return -1;
        }
        distance = PrepVCBlk_ByCode(3);
    } else if ((h & 3u) != 3u) {
        distance = PrepVCBlk_ByCode(h & 3u);
    }
    const unsigned count = analog ? static_cast<unsigned>(PrepVCBlk_ByCode(countCode)) : 0u;
    if (d.vc_read_failed) return -1;
    if (!shapes && bits != rec->var->bit_count) {
        if (bucket) {
            sysWarn("Unmatch bitSize(%u vs %u).\n", static_cast<unsigned>(rec->var->bit_count), bits);
            return -1;
        }
        sysWarn("Unmatch bitSize.\n");
    }
    const bool patternAllowed = form == QWR_V1_COMM;
    if ((h & 0x20) && patternAllowed) return ReadPatternVC(rec);
    if ((h & 0x20) && form == QWR_V1_SYNC) return -1;
    // The chunk: one per segment for the common form and every block-bucket
    // read; else the caller's, made again when the var's shape changed.
    const bool perSegment = bucket || form == QWR_V1_COMM;
    qwaxRC rc;
    if (perSegment) {
        if (shapes) ShapeV1Var(rec->var, form, h);
        rc = VCChunkBuf_GetReady(rec);
    } else {
        rc = shapes ? V1ChunkFits(rec, form, h) : 0;
    }
    if (rc != 0) return rc;
    if (analog)
        rc = ReadAnalogPairs(rec, count, form == QWR_V1_DTAG_NEW, who);
    else
        rc = ReadOrdinaryRecords(rec, form != QWR_V1_OZIX);
    if (perSegment && rc >= 0) VCChunkBuf_FlushRemainder();
    return rc;
}

qwaxRC qwrDisk::WalkSegments(qwrDCmpVarRec* rec, const uint2* logvd, int whichFile, int form) {
    if (!data || !rec || !rec->var || !logvd) return -1;
    qwrData& d = *data;
    const uint64_t floor = uint64_t{d.vc_range_first} << kBlkShift;
    uint64_t v = V64(*logvd);
    if (d.vc_range_first && v < floor) return -1;
    uint2 at = *logvd;
    if (!PrepVCBlk(&at, whichFile)) return -1;
    for (;;) {
        uint64_t distance = 0;
        const qwaxRC rc = ReadOneSegment(rec, form, false, distance);
        d.tree_cur = d.tree_end = nullptr;
        if (rc < 0) return rc;
        if (distance == 0) return 0;
        // The segment before lies strictly before this one: a distance that
        // reaches the start or past it is damage (it would walk forward or
        // circle).
        if (distance >= v) {
            sysWarn("%s(): bad segment distance, idcode = %lld.\n", qwrV1FormName(form, false),
                    static_cast<long long>(LocateVarIdcode_ByVarId(rec->var)));
            return -1;
        }
        v -= distance;
        if (v < floor) return 0;
        at = V2(v);
        if (!PrepVCBlk(&at, whichFile)) return -1;
    }
}

qwaxRC qwrDisk::ReadQwaxVC_Comm(qwrDCmpVarRec* rec, uint2* logvd, int whichFile) {
    return WalkSegments(rec, logvd, whichFile, QWR_V1_COMM);
}

qwaxRC qwrDisk::ReadSyncVC_Comm(qwrDCmpVarRec* rec, uint2* logvd, int whichFile) {
    return WalkSegments(rec, logvd, whichFile, QWR_V1_SYNC);
}

qwaxRC qwrDisk::ReadQwaxVC_OZIX(qwrDCmpVarRec* rec, uint2* logvd, int whichFile) {
    return WalkSegments(rec, logvd, whichFile, QWR_V1_OZIX);
}

qwaxRC qwrDisk::ReadQwaxVC_FTag_OldFmt(qwrDCmpVarRec* rec, uint2* logvd, int whichFile) {
    return WalkSegments(rec, logvd, whichFile, QWR_V1_FTAG_OLD);
}

qwaxRC qwrDisk::ReadQwaxVC_FTag_NewFmt(qwrDCmpVarRec* rec, uint2* logvd, int whichFile) {
    return WalkSegments(rec, logvd, whichFile, QWR_V1_FTAG_NEW);
}

qwaxRC qwrDisk::ReadQwaxVC_DTag_NewFmt(qwrDCmpVarRec* rec, uint2* logvd, int whichFile) {
    return WalkSegments(rec, logvd, whichFile, QWR_V1_DTAG_NEW);
}

qwaxRC qwrDisk::ReadQwaxVC_ByFileType(qwrDCmpVarRec* rec) {
    if (!data || !rec || !rec->var) return -1;
    qwrData& d = *data;
    qwrVarRec* var = rec->var;
    if (var->bit_count == 0) return -1;
    if (var->chain == 0) return 0;
    uint2 v{Has64BitTimes(d) ? static_cast<uint32_t>(LocateHMLastLogVD_ByVarId(var)) : 0u, var->chain};
    const int form = FormOf(d);
    qwaxRC rc;
    switch (d.hdr.file_type) {
        case 0: case 6: case 7:
            if (var->inf & QWR_VARREC_PATTERN_STOPPED) return 0;
            rc = ReadQwaxVC_Comm(rec, &v, 2);
            break;
        case 1: case 2:
            // The var takes the form's shape before its chunk is sized.
            if (form == QWR_V1_FTAG_OLD) ShapeV1Var(var, form, 0);
            rc = VCChunkBuf_GetReady(rec);
            if (rc == 0) {
                switch (form) {
                    case QWR_V1_OZIX: rc = ReadQwaxVC_OZIX(rec, &v, 2); break;
                    case QWR_V1_FTAG_OLD: rc = ReadQwaxVC_FTag_OldFmt(rec, &v, 2); break;
                    case QWR_V1_FTAG_NEW: rc = ReadQwaxVC_FTag_NewFmt(rec, &v, 2); break;
                    case QWR_V1_DTAG_NEW: rc = ReadQwaxVC_DTag_NewFmt(rec, &v, 2); break;
                    default: rc = ReadQwaxVC_Comm(rec, &v, 2); break;
                }
            }
            if (rc >= 0 || IsStop(rc)) VCChunkBuf_FlushRemainder();
            break;
        default:
            sysWarn("ReadQwaxVC_ByFileType(): unknown file type.\n");
            return -1;
    }
    return IsStop(rc) ? 0 : rc;
}

qwaxRC qwrDisk::ReadSyncVC_ByFileType(qwrDCmpVarRec* rec) {
    if (!data || !rec || !rec->var) return -1;
    const uint32_t* chain = LocateSyncVarId_ByVarId(rec->var);
    if (!chain) return -1;
    if (*chain == 0) return 0;
    qwaxRC rc = VCChunkBuf_GetReady(rec);
    if (rc != 0) return rc;
    switch (data->hdr.file_type) {
        case 0: case 1: case 6: case 7: {
            uint2 v{0, *chain};
            rc = ReadSyncVC_Comm(rec, &v, 1);
            break;
        }
        default:
            break;
    }
    VCChunkBuf_FlushRemainder();
    return rc < 0 ? rc : 0;
}

// ---- block buckets ------------------------------------------------------------------------------------

void qwrDisk::InsertDCmpVar(qwrDCmpVarRec* rec) {
    if (!data || !rec) return;
    qwrData& d = *data;
    void** bucket = d.BlkBucket(rec->blk_idx);
    if (rec->blk_idx < d.vc_range_first || bucket == nullptr) return;
    auto*& head = reinterpret_cast<qwrDCmpVarRec*&>(*bucket);
    if (head && rec->blk_off < head->blk_off) {
        rec->next = head->next;
        head->next = rec;
        return;
    }
    rec->next = head;
    head = rec;
}

qwaxRC qwrDisk::ReadBucketSegment(qwrDCmpVarRec* rec, const uint2* logvd, int form) {
    if (!data || !rec || !rec->var || !logvd) return -1;
    qwrData& d = *data;
    const uint64_t v = V64(*logvd);
    auto finish = [&]() {
        rec->next = nullptr;
        rec->blk_idx = 0;
        rec->blk_off = 0xFFFFFFFFu;
    };
    uint2 at = *logvd;
    if (!PrepVCBlk(&at, 2)) {
        finish();
        return -1;
    }
    uint64_t distance = 0;
    const qwaxRC rc = ReadOneSegment(rec, form, true, distance);
    d.tree_cur = d.tree_end = nullptr;
    if (rc < 0) {
        finish();
        return IsStop(rc) ? 0 : rc;
    }
    if (distance != 0 && distance < v) {
        const uint2 prev = V2(v - distance);
        const unsigned blk = GetBlkIdx_ByLogVD(&prev);
        if (blk >= d.vc_range_first) {
            rec->blk_idx = blk;
            rec->blk_off = GetBlkOff_ByLogVD(&prev);
            rec->next = nullptr;
            InsertDCmpVar(rec);
            return 0;
        }
    } else if (distance != 0) {
        finish();
        return -1;
    }
    finish();
    return 0;
}

qwaxRC qwrDisk::ReadQwaxVC_Comm_ByBlockBucket(qwrDCmpVarRec* rec, uint2* logvd) {
    return ReadBucketSegment(rec, logvd, QWR_V1_COMM);
}

qwaxRC qwrDisk::ReadQwaxVC_OZIX_ByBlockBucket(qwrDCmpVarRec* rec, uint2* logvd) {
    return ReadBucketSegment(rec, logvd, QWR_V1_OZIX);
}

qwaxRC qwrDisk::ReadQwaxVC_FTag_OldFmt_ByBlockBucket(qwrDCmpVarRec* rec, uint2* logvd) {
    return ReadBucketSegment(rec, logvd, QWR_V1_FTAG_OLD);
}

qwaxRC qwrDisk::ReadQwaxVC_FTag_NewFmt_ByBlockBucket(qwrDCmpVarRec* rec, uint2* logvd) {
    return ReadBucketSegment(rec, logvd, QWR_V1_FTAG_NEW);
}

qwaxRC qwrDisk::ReadQwaxVC_DTag_NewFmt_ByBlockBucket(qwrDCmpVarRec* rec, uint2* logvd) {
    return ReadBucketSegment(rec, logvd, QWR_V1_DTAG_NEW);
}

qwaxRC qwrDisk::ReadQwaxVC_ByFileTypeAndBlockBucket(qwrDCmpVarRec* rec) {
    if (!data || !rec || !rec->var) return -1;
    qwrData& d = *data;
    if (rec->var->bit_count == 0) return -1;
    if (rec->var->chain == 0) return 0;
    const int form = FormOf(d);
    if (form == QWR_V1_COMM && d.hdr.file_type != 1 && (rec->var->inf & QWR_VARREC_PATTERN_STOPPED)) return 0;
    if (form < 0) return 0;
    if (rec->blk_off >= (1u << kBlkShift)) {
        rec->next = nullptr;
        rec->blk_idx = 0;
        rec->blk_off = 0xFFFFFFFFu;
        return -1;
    }
    uint2 at = *CalculateLogVD(rec->blk_idx, rec->blk_off);
    switch (form) {
        case QWR_V1_OZIX: return ReadQwaxVC_OZIX_ByBlockBucket(rec, &at);
        case QWR_V1_FTAG_OLD: return ReadQwaxVC_FTag_OldFmt_ByBlockBucket(rec, &at);
        case QWR_V1_FTAG_NEW: return ReadQwaxVC_FTag_NewFmt_ByBlockBucket(rec, &at);
        case QWR_V1_DTAG_NEW: return ReadQwaxVC_DTag_NewFmt_ByBlockBucket(rec, &at);
        default: return ReadQwaxVC_Comm_ByBlockBucket(rec, &at);
    }
}
