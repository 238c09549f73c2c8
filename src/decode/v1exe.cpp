// The execution trace of a 1.x file: the value-change chain of the slot of
// id 0 (never a var of the hierarchy). It is a backward chain of segments
// like a var's, read through the same block buffer; its records are events.
//
// Segment header d: bits 2-3 must be 0; bit 4 a back distance of two words
// (high, low) follows; else bits 0-1 give the width of the distance (1, 2,
// 4 bytes; 3 none: the chain's oldest segment). The older segment starts at
// this one's position minus the distance.
//
// Record g: the file name, the scope's hierarchical name and the argument
// value (NUL-terminated); the sequence number - 1 (bits 2-3 of g: 4 two
// bytes, 8 four bytes from version 12 on; before it one and two bytes); the
// type byte; the line (bits 4-5: 1, 2, 4 bytes, or 0x30 none: the line of
// the record before); the time (bits 0-1: 1, 2, 4 bytes, or two words high
// first): the first record of a segment holds its time, each later one the
// distance back from the record before. After each record the byte 12 ends
// the segment; any other byte is the next record's header. Records run
// newest first.
//
// The records go to the execution-trace callback in chunks of the chunk
// area (qwrLegacyVC.h) between a begin and an end chunk.
#include <cstring>

#include "decode/vc_decode_internal.h"
#include "file/qwrData.h"
#include "qwrLegacyVC.h"
#include "sys/compress.h"
#include "sys/messages.h"

namespace {

constexpr uint8_t kSegmentEnd = 12;

uint64_t V64(const uint2& v) { return (uint64_t{v.H} << 32) | v.L; }
uint2 V2(uint64_t v) { return uint2{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

qwrExeChunkBufComm* ExeChunkOf(qwrData* d) {
    return d ? reinterpret_cast<qwrExeChunkBufComm*>(d->exe_chunk) : nullptr;
}

void CallExe(qwrData& d, qwrExeChunkBufComm* c) {
    if (d.exe_cb != nullptr) (void)d.exe_cb(d.ordinary_vc_data, c);
}

void ResetChunk(qwrData& d, qwrExeChunkBufComm* c) {
    c->count = 0;
    c->wide = 0;
    d.exe_cur = d.exe_chunk + sizeof(qwrExeChunkBufComm);
}

}  // namespace

// ---- the chunk buffer ----------------------------------------------------------------------------

void qwrDisk::exeChunkBufInitialize() {
    if (!data) return;
    qwrData& d = *data;
    auto* area = d.cmp_obj ? reinterpret_cast<unsigned char*>(qwCmpObj_GetWorkBuf(d.cmp_obj)) : nullptr;
    if (!area) {
        sysWarn("Failed to create qwCmpObj.\n");
        d.exe_chunk = d.exe_cur = d.exe_end = nullptr;
        return;
    }
    d.exe_chunk = area;
    d.exe_cur = area + sizeof(qwrExeChunkBufComm);
    d.exe_end = area + QWR_VC_CHUNK_AREA;
}

void qwrDisk::exeChunkBufBegin() {
    qwrExeChunkBufComm* c = ExeChunkOf(data);
    if (!c) {
        sysCnlAssert(__FILE__, __LINE__);
        return;
    }
    *c = qwrExeChunkBufComm{0, QWR_EXE_CHUNK_BEGIN, 0};
    CallExe(*data, c);
}

void qwrDisk::exeChunkBufFlush() {
    qwrExeChunkBufComm* c = ExeChunkOf(data);
    if (!c) {
        sysCnlAssert(__FILE__, __LINE__);
        return;
    }
    c->phase = QWR_EXE_CHUNK_FULL;
    CallExe(*data, c);
    ResetChunk(*data, c);
}

void qwrDisk::exeChunkBufFlushRemainder() {
    qwrExeChunkBufComm* c = ExeChunkOf(data);
    if (!c) {
        sysCnlAssert(__FILE__, __LINE__);
        return;
    }
    if (c->count == 0) return;
    c->phase = QWR_EXE_CHUNK_LAST;
    CallExe(*data, c);
    ResetChunk(*data, c);
}

void qwrDisk::exeChunkBufEnd() {
    qwrExeChunkBufComm* c = ExeChunkOf(data);
    if (!c) {
        sysCnlAssert(__FILE__, __LINE__);
        return;
    }
    *c = qwrExeChunkBufComm{0, QWR_EXE_CHUNK_END, 0};
    CallExe(*data, c);
}

void qwrDisk::exeGotOne(unsigned bytes, uint2* time, unsigned seq, unsigned char type, unsigned line,
                        char* strings) {
    qwrExeChunkBufComm* c = ExeChunkOf(data);
    if (!c || !time || !strings) return;
    qwrData& d = *data;
    const size_t size = qwrExeRecSize(bytes);
    // A record the empty chunk cannot hold is refused by the reader first.
    if (size > QWR_VC_CHUNK_AREA - sizeof(qwrExeChunkBufComm)) return;
    if (d.exe_cur + size > d.exe_end || c->count >= QWR_EXE_CHUNK_MAX_RECORDS) exeChunkBufFlush();
    ++c->count;
    if (time->H != 0) c->wide = 1;
    unsigned char* r = d.exe_cur;
    const uint32_t words[4] = {time->H, time->L, line, seq};
    std::memcpy(r, words, sizeof words);
    r[16] = type;
    std::memcpy(r + QWR_EXE_REC_FIXED, strings, bytes);
    d.exe_cur += size;
}

// ---- reading -------------------------------------------------------------------------------------------

char qwrDisk::exeShouldStop(qwTriggerStopExe* stop, uint2* time, unsigned seq) {
    if (!stop || !time) {
        sysCnlAssert(__FILE__, __LINE__);
        return 0;
    }
    const uint64_t t = V64(*time), s = (uint64_t{stop->H} << 32) | stop->L;
    return t < s || (t == s && seq <= stop->seq) ? 1 : 0;
}

void qwrDisk::readEventExe(qwTriggerStopExe* stop) {
    if (!data || !stop) return;
    qwrData& d = *data;
    qwrVarRec* slot = d.tree_head != nullptr && d.tree_head->first_id == 0 && d.tree_head->n > 0 ? d.first_vars
                                                                                                 : nullptr;
    if (!slot || slot->chain == 0) return;
    exeChunkBufInitialize();
    if (!d.exe_chunk) return;
    exeChunkBufBegin();
    // The temporary file holds the newest part of a file being written.
    if (d.tmp_fd >= 0) {
        const uint32_t* entry = LocateSyncVarId_ByVarId(slot);
        if (!entry) {
            sysCnlAssert(__FILE__, __LINE__);
        } else if (*entry != 0) {
            uint2 at{0, *entry};
            (void)readEventExeData(slot, &at, stop, 1);
        }
    }
    uint2 at{d.hdr.high_mem_logvd ? static_cast<uint32_t>(LocateHMLastLogVD_ByVarId(slot)) : 0u, slot->chain};
    (void)readEventExeData(slot, &at, stop, 2);
    // The output buffer may hold a range of the temporary file.
    d.ForgetBuffered();
    exeChunkBufFlushRemainder();
    exeChunkBufEnd();
}

char qwrDisk::readEventExeData(qwrVarRec*, uint2* logvd, qwTriggerStopExe* stop, int which) {
    if (!data || !logvd) return 0;
    qwrData& d = *data;
    if (which != 1 && which != 2) {
        sysWarn("PrepVCBlk(): invalid which_file.\n");
        return 0;
    }
    auto done = [&d](char rc) {
        d.tree_cur = d.tree_end = nullptr;
        return rc;
    };
    auto failed = [&d] { return d.vc_read_failed != 0; };
    uint64_t at = V64(*logvd);
    uint32_t line = 0;
    for (;;) {
        d.ForgetBuffered();
        uint2 pos = V2(at);
        if (!PrepVCBlk(&pos, which)) return done(0);
        const uint8_t h = PrepVCBlk_Byte();
        if (failed()) return done(0);
        if (h & 0xC) {
            sysWarn("readEventExeData(): bit size mask = %d.\n", h & 0xC);
            return done(0);
        }
        uint64_t distance = 0;
        if (h & 0x10)
            distance = PrepVCBlk_ByCode(3);
        else if ((h & 3) != 3)
            distance = PrepVCBlk_ByCode(h & 3);
        uint8_t g = PrepVCBlk_Byte();
        if (failed()) return done(0);
        uint64_t t = 0;
        for (bool first = true;; first = false) {
            // The three texts, into the hold buffer.
            unsigned n = 0;
            for (int text = 0; text < 3; ++text) {
                for (;;) {
                    const uint8_t ch = PrepVCBlk_Byte();
                    if (failed()) return done(0);
                    if (!d.hold_buf || n >= d.hold_size) {
                        sysWarn("readEventExeData(): the texts of an event do not fit the hold buffer.\n");
                        return done(0);
                    }
                    d.hold_buf[n++] = static_cast<char>(ch);
                    if (ch == 0) break;
                }
            }
            if (qwrExeRecSize(n) > QWR_VC_CHUNK_AREA - sizeof(qwrExeChunkBufComm)) {
                sysWarn("readEventExeData(): an event does not fit the chunk.\n");
                return done(0);
            }
            const unsigned sc = g & 0xCu;
            if (sc == 0 || sc == 0xC) {
                sysWarn("readEventExeData(): exeSeqNo mask = %d.\n", static_cast<int>(sc));
                return done(0);
            }
            const unsigned seqCode = d.version >= 12 ? (sc == 4 ? 1u : 2u) : (sc == 4 ? 0u : 1u);
            const unsigned seq = static_cast<unsigned>(PrepVCBlk_ByCode(seqCode)) + 1u;
            const uint8_t type = PrepVCBlk_Byte();
            switch ((g >> 4) & 3u) {
                case 0: line = PrepVCBlk_Byte(); break;
                case 1: line = PrepVCBlk_Short(); break;
                case 2: line = PrepVCBlk_Int(); break;
                default: break;  // the line of the record before
            }
            const uint64_t f = PrepVCBlk_ByCode(g & 3u);
            if (failed()) return done(0);
            t = first ? f : (t >= f ? t - f : f - t);
            uint2 time = V2(t);
            if (exeShouldStop(stop, &time, seq)) return done(1);
            exeGotOne(n, &time, seq, type, line, d.hold_buf);
            const uint8_t next = PrepVCBlk_Byte();
            if (failed()) return done(0);
            if (next == kSegmentEnd) break;
            g = next;
        }
        d.tree_cur = d.tree_end = nullptr;
        if (distance == 0) return 0;
        // The older segment lies strictly before this one; a distance that
        // reaches the start or past it would walk forward or circle.
        if (distance >= at) {
            sysWarn("readEventExeData(): bad segment distance.\n");
            return 0;
        }
        at -= distance;
    }
}
