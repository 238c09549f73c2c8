// The value changes of OZIX and analog 1.x files: the var shapes their
// segments fix, the analog pairs, and the stop rule of float and double
// times.
//
// OZIX files before version 14 have no bit-size field: bit 2 of the segment
// header says the values are 4 bytes per bit (else 1), and their records
// have no sequence-number field. Analog files (file type 2) keep pairs
// {value, time} of floats (or doubles, when the header says so), newest
// first, each time as stored; before version 14 every var is one float.
#include <bit>
#include <cstring>

#include "decode/v1forms.h"
#include "decode/vc_decode_internal.h"
#include "file/qwrData.h"
#include "qwrLegacyVC.h"
#include "sys/messages.h"

namespace {

constexpr uint32_t kBpbMask = 0xF0000u;

void SetBpb(qwrVarRec* var, unsigned code) { var->inf = (var->inf & ~kBpbMask) | ((code & 0xFu) << 16); }

}  // namespace

void qwrDisk::ShapeV1Var(qwrVarRec* var, int form, uint8_t header) {
    if (!var) return;
    switch (form) {
        case QWR_V1_FTAG_OLD:
            var->bit_count = 1;
            SetBpb(var, 2);
            break;
        case QWR_V1_OZIX:
            SetBpb(var, (header & 0x04) ? 2 : 0);
            break;
        default:
            break;
    }
}

qwaxRC qwrDisk::V1ChunkFits(qwrDCmpVarRec* rec, int form, uint8_t header) {
    if (!data || !rec || !rec->var) return -1;
    auto* c = reinterpret_cast<qwrVCChunkBuf_Comm*>(data->chunk);
    qwrVarRec shaped = *rec->var;
    ShapeV1Var(&shaped, form, header);
    if (c && c->var == rec && CalculateByteCount(&shaped) == CalculateByteCount(rec->var)) {
        *rec->var = shaped;
        return 0;
    }
    // The var's values change their width: what the chunk holds goes out at
    // the old width, and a chunk of the new element size follows.
    if (c && c->var == rec) VCChunkBuf_FlushRemainder();
    *rec->var = shaped;
    return VCChunkBuf_GetReady(rec);
}

qwaxRC qwrDisk::ReadAnalogPairs(qwrDCmpVarRec* rec, unsigned n, bool dtag, const char* who) {
    if (!data || !rec || !rec->var) return -1;
    qwrData& d = *data;
    const unsigned width = dtag ? 8 : 4;
    if (CalculateByteCount(rec->var) < width) {
        sysWarn("%s(): the var's values are narrower than the stored %u bytes, idcode = %lld.\n", who, width,
                static_cast<long long>(LocateVarIdcode_ByVarId(rec->var)));
        return -1;
    }
    const bool repeat = (rec->var->inf & QWR_VARREC_REPEAT_MERGE) != 0;
    for (unsigned i = 0; i < n; ++i) {
        unsigned char v[8] = {};
        double t;
        if (dtag) {
            const double x = PrepVCBlk_Double();
            t = PrepVCBlk_Double();
            std::memcpy(v, &x, 8);
        } else {
            const float x = PrepVCBlk_Float();
            t = PrepVCBlk_Float();
            std::memcpy(v, &x, 4);
        }
        if (d.vc_read_failed) return -1;
        if (rec->anchor && StopReadingOrdinaryVC(&rec->last_stop, t)) return 0;
        const qwaxRC rc = VCChunkBuf_GotOneVC(t, 0, v, width, repeat);
        if (rc != 0) return rc;
    }
    return 0;
}

bool qwrDisk::StopReadingOrdinaryVC(qwrLastStopXTag* stop, double t) {
    if (!data || !stop) return false;
    qwrData& d = *data;
    // The last stop time: a double's bits {high, low} in a double-time file,
    // else a float's bits in the low word.
    const double s = d.hdr.is_dtag ? std::bit_cast<double>((uint64_t{stop->H} << 32) | stop->L)
                                   : double{std::bit_cast<float>(stop->L)};
    if (t < s) return true;
    if (t > s) return false;
    if ((d.flags & QWR_D1_SIG_DIR_MASK) != 0) {
        MarkChunkAtLastStop();
        return false;
    }
    return true;
}
