// qwaxgen 1.x value changes of OZIX and analog files (see qwaxgen_vc1x_forms.h).
#include "qwaxgen_vc1x_forms.h"

#include <algorithm>
#include <cstring>

#include "vc_fields.h"

namespace qwaxgen {

using namespace vcfield;

namespace {

// The distance code of a header (3: none) and the distance field.
int DistanceCode(uint64_t distance) { return distance == 0 ? 3 : std::min(NarrowCode(distance), 2); }

void PutDistance(ByteWriter& w, uint64_t distance, bool big) {
    // The big form takes eight bytes even for distance 0. The other form writes nothing for 0, in
    // step with code 3 from DistanceCode.
    if (big) {
        w.xtag(static_cast<uint32_t>(distance >> 32), static_cast<uint32_t>(distance));
    } else if (distance != 0) {
        PutSized(w, distance, CodeWidth(DistanceCode(distance)), "distance");
    }
}

void PutCoded(ByteWriter& w, uint64_t v, int code, const char* what) {
    if (code == 3) {
        w.xtag(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v));
        return;
    }
    PutSized(w, v, CodeWidth(code), what);
}

void PutFloat(ByteWriter& w, double v) {
    // The value is narrowed to single precision first; copying its bits into an integer lets the
    // writer apply the file's byte order.
    const float f = static_cast<float>(v);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    w.word(bits);
}

}  // namespace

uint64_t AddOzixSeg1x(VcData1x& vc, uint32_t order, const OzixSeg1x& s, uint64_t prev) {
    // An empty add returns the address where the segment will start. The distance needs it before
    // any byte of the segment exists, and nothing else may be added to vc in between.
    const uint64_t at = vc.add_raw({});
    const uint64_t distance = s.distance.value_or(prev ? at - prev : 0);
    ByteWriter w(order);
    // Bits 0-1 hold the distance code, bit 2 marks wide values and 0x10 marks the big distance.
    w.u8(static_cast<uint8_t>((s.big_distance ? 0x10 : DistanceCode(distance)) | (s.wide_values ? 0x04 : 0)));
    PutDistance(w, distance, s.big_distance);
    for (size_t i = 0; i < s.recs.size(); ++i) {
        const Rec1x& r = s.recs[i];
        const uint64_t prevt = i == 0 ? 0 : s.recs[i - 1].time;
        // The first time is stored whole, each later one as its distance from the record before,
        // whichever of the two is larger.
        const uint64_t tf = i == 0 ? r.time : (prevt >= r.time ? prevt - r.time : r.time - prevt);
        const int tc = r.time_code >= 0 ? r.time_code : NarrowCode(tf);
        const uint8_t hi = r.small ? static_cast<uint8_t>((*r.small + 1) << 4) : 0;
        // Bits 2-3 are not filled here, as these records have no sequence number. That keeps
        // headers with time codes 0 to 3 apart from the end byte 0x0C.
        w.u8(static_cast<uint8_t>(hi | tc));
        if (!r.small) w.bytes(r.value);
        PutCoded(w, tf, tc, "time");
    }
    w.u8(0x0C);
    return vc.add_raw(w.data());
}

uint64_t AddAnalogSeg1x(VcData1x& vc, uint32_t order, const AnalogSeg1x& s, uint64_t prev) {
    const uint64_t at = vc.add_raw({});
    const uint64_t distance = s.distance.value_or(prev ? at - prev : 0);
    // An override changes the stored count and leaves the pairs as they are.
    const uint32_t count = s.count.value_or(static_cast<uint32_t>(s.pairs.size()));
    // Count code 3 stands for no count field, so the automatic choice ends at 2.
    const int cc = s.count_code >= 0 ? s.count_code : std::min(NarrowCode(count), 2);
    const uint8_t dbits = static_cast<uint8_t>(s.big_distance ? 0x10 : DistanceCode(distance));
    ByteWriter w(order);
    if (s.old_format) {
        // The old format has the count code in bits 2-3 and no bit size. The other format uses
        // those bits for the size code and moves the count code to bits 6-7.
        w.u8(static_cast<uint8_t>(dbits | (cc << 2)));
    } else {
        const int bc = s.bit_code >= 0 ? s.bit_code : (s.bit_size == 1 ? 0 : (s.bit_size - 1 < 0x100 ? 1 : 2));
        // With no distance, 8 bits and three pairs this is 3 | 1 << 2 | 0 << 6 = 0x07, followed by
        // size byte 7 and count byte 3.
        w.u8(static_cast<uint8_t>(dbits | (bc << 2) | (cc << 6)));
        if (bc == 1) w.u8(static_cast<uint8_t>(s.bit_size - 1));
        if (bc == 2) w.half(static_cast<uint16_t>(s.bit_size - 1));
    }
    PutDistance(w, distance, s.big_distance);
    if (cc < 3) PutSized(w, count, CodeWidth(cc), "pair count");
    for (const AnalogPair1x& p : s.pairs) {
        // The flag selects doubles for both the value and the time; otherwise both are 4-byte
        // floats.
        if (s.dtag) {
            w.real(p.value);
            w.real(p.time);
        } else {
            PutFloat(w, p.value);
            PutFloat(w, p.time);
        }
    }
    return vc.add_raw(w.data());
}

Bytes EncodeExeSeg1x(uint32_t order, unsigned minor, const ExeSeg1x& s, uint64_t back) {
    const uint64_t distance = s.distance.value_or(back);
    ByteWriter w(order);
    // A given header replaces this byte alone; the distance field below still follows the distance
    // and big_distance.
    w.u8(s.header.value_or(static_cast<uint8_t>(s.big_distance ? 0x10 : DistanceCode(distance))));
    PutDistance(w, distance, s.big_distance);
    for (size_t i = 0; i < s.recs.size(); ++i) {
        const ExeRec1x& r = s.recs[i];
        const uint64_t tf = i == 0 ? r.time : (s.recs[i - 1].time >= r.time ? s.recs[i - 1].time - r.time
                                                                             : r.time - s.recs[i - 1].time);
        const int tc = r.time_code >= 0 ? r.time_code : NarrowCode(tf);
        // Numbers are stored less 1. The 64-bit subtraction turns 0 into a huge value, which
        // PutSized rejects under codes 1 and 2.
        const uint64_t sf = r.seq - uint64_t{1};
        // Sequence-number widths (bytes) of the codes 1 and 2 by version.
        const size_t w1 = minor >= 2 ? 2 : 1, w2 = minor >= 2 ? 4 : 2;
        int sc = r.seq_code;
        if (sc < 0) sc = (sf >> (8 * w1)) == 0 ? 1 : 2;
        // Line code 3 means that the record has no line field.
        int lc = 3;
        if (r.line) lc = r.line_code >= 0 ? r.line_code : std::min(NarrowCode(*r.line), 2);
        // Bits 0-1 are the time code, bits 2-3 the sequence code and bits 4-5 the line code.
        w.u8(static_cast<uint8_t>((lc << 4) | (sc << 2) | tc));
        w.cstr(r.file).cstr(r.scope).cstr(r.arg);
        if (sc == 1) PutSized(w, sf, w1, "sequence number");
        if (sc == 2) PutSized(w, sf, w2, "sequence number");
        w.u8(r.type);
        if (r.line && lc < 3) PutSized(w, *r.line, CodeWidth(lc), "line");
        PutCoded(w, tf, tc, "time");
        // The end byte is tied to the last record, so a segment without records gets none even
        // when terminated is set.
        if (i + 1 == s.recs.size() && s.terminated) w.u8(12);
    }
    return w.data();
}

// Supplies the distance back to prev, or 0 when there is no earlier segment; a distance set in the
// segment itself still wins.
uint64_t AddExeSeg1x(VcData1x& vc, uint32_t order, unsigned minor, const ExeSeg1x& s, uint64_t prev) {
    const uint64_t at = vc.add_raw({});
    return vc.add_raw(EncodeExeSeg1x(order, minor, s, prev ? at - prev : 0));
}

}  // namespace qwaxgen
