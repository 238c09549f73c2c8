// qwaxgen side tables (see qwaxgen_sidetables.h).
#include "qwaxgen_sidetables.h"

#include <algorithm>

#include "vc_fields.h"

namespace qwaxgen {

using vcfield::CodeWidth;
using vcfield::Fail;
using vcfield::NarrowCode;
using vcfield::PutSized;

namespace {

// A count or value of 1, 2 or 4 bytes by its code 0..2.
void PutCode(ByteWriter& w, uint64_t v, unsigned code, const char* what) { PutSized(w, v, CodeWidth(static_cast<int>(code)), what); }

// Code 0..2 of the narrowest of 1, 2, 4 bytes.
unsigned Narrow32(uint64_t v, const char* what) {
    // NarrowCode can also answer 3, for eight bytes. The formats here use code 3 for other
    // meanings or not at all, so it must not get through.
    const int c = NarrowCode(v);
    if (c > 2) Fail(std::string(what) + " above 32 bits");
    return static_cast<unsigned>(c);
}

}  // namespace

// In extended files code 0 means a full unit, so it is not picked for small idcodes there. Idcode
// 5 gets code 0 and one byte in a plain file, but code 1 and two bytes in an extended one.
unsigned IdcodeCode(uint64_t idcode, bool extended) {
    if (idcode > 0xFFFFFFFFu) Fail("idcode above 32 bits");
    if (idcode < 0x100 && !extended) return 0;
    return idcode < 0x10000 ? 1 : 2;
}

// The code must come from IdcodeCode with the same extended flag, or be chosen for it, since code
// 0 changes its meaning with the flag.
void PutIdcode(ByteWriter& w, uint64_t idcode, unsigned code, bool extended) {
    if (code == 0 && extended)
        w.unit(idcode);
    else
        PutCode(w, idcode, code, "idcode");
}

// The size covers the data only and not the size field itself, unlike the one EncodeStreamDelta
// writes.
Bytes SizePrefixed(const Bytes& data, uint32_t order, XListSizeForm form) {
    ByteWriter w(order);
    switch (form) {
        case XListSizeForm::Word: w.word(static_cast<uint32_t>(data.size())); break;
        case XListSizeForm::Unit: w.unit(data.size()); break;
        case XListSizeForm::ZeroThenUnit: w.word(0).unit(data.size()); break;
    }
    return w.bytes(data).take();
}

// ---- property statistics ---------------------------------------------------------------

Bytes EncodePropStatData(const std::vector<PropStatRecord>& records, uint32_t order, bool extended, bool new_form,
                         bool end_marker) {
    // The record count comes after a zero word. Each record then opens with a mask byte that tells
    // the width of its fields and which of them are present.
    ByteWriter w(order);
    w.word(0).word(static_cast<uint32_t>(records.size()));
    for (const PropStatRecord& r : records) {
        // Idcodes above 16 bits must use the wide form; wide_idcode asks for it on smaller ones.
        const bool wideId = r.wide_idcode || r.idcode > 0xFFFF;
        const uint32_t counts[4] = {r.success, r.failure, r.vacuous, r.incomplete};
        uint8_t mask = wideId ? 0x40 : 0;
        // Success, failure, vacuous and incomplete own bits 0x20, 0x10, 0x08 and 0x04. A failure
        // count of 70000 sets 0x10 and is written in four bytes, while the others stay at two.
        for (int i = 0; i < 4; ++i)
            if (counts[i] > 0xFFFF) mask |= static_cast<uint8_t>(0x20 >> i);
        // A high time word of zero is left out, and its mask bit stays clear to say so.
        if (r.begin_hi) mask |= 0x02;
        if (r.end_hi) mask |= 0x01;
        w.u8(mask);
        // Extended files widen both forms of the idcode: a unit in place of four bytes, and a word
        // in place of two.
        if (extended)
            wideId ? static_cast<void>(w.unit(r.idcode)) : static_cast<void>(w.word(static_cast<uint32_t>(r.idcode)));
        else
            PutSized(w, r.idcode, wideId ? 4 : 2, "property idcode");
        for (int i = 0; i < 4; ++i) PutSized(w, counts[i], (mask & (0x20 >> i)) ? 4 : 2, "property count");
        if (r.begin_hi) w.word(r.begin_hi);
        w.word(r.begin_lo);
        if (r.end_hi) w.word(r.end_hi);
        w.word(r.end_lo);
        if (new_form) {
            const uint32_t states[3] = {r.on, r.off, r.kill};
            uint8_t sm = 0;
            unsigned codes[3];
            for (int i = 0; i < 3; ++i) {
                // Code 0 means the count is zero and takes no bytes, so the width codes move up by
                // one. On 0, off 300 and kill 7 give codes 0, 2 and 1, which make the byte 0x18,
                // followed by two bytes and one byte.
                codes[i] = states[i] == 0 ? 0 : Narrow32(states[i], "state count") + 1;
                sm |= static_cast<uint8_t>(codes[i] << (2 * i));
            }
            w.u8(sm);
            for (int i = 0; i < 3; ++i)
                if (codes[i]) PutCode(w, states[i], codes[i] - 1, "state count");
        }
    }
    // No record mask can be 0xFF, because bit 7 is never set in one, so the marker cannot be taken
    // for another record.
    if (end_marker) w.u8(0xFF);
    return w.take();
}

// The stamp stands before the size field and is not counted in it.
Bytes EncodePropStatCompanion(const Bytes& table, uint32_t stamp, uint32_t order, XListSizeForm form) {
    ByteWriter w(order);
    w.word(stamp).bytes(SizePrefixed(table, order, form));
    return w.take();
}

// ---- dynamic tags ---------------------------------------------------------------------------

Bytes EncodeDynaTagArea(int32_t tag_count, uint16_t bytes_per_var, const std::vector<std::pair<int16_t, int16_t>>& locations,
                        const Bytes& tag_bytes, const BlockSpec& row, uint32_t order, size_t piece) {
    // The tag count is written as given and is not checked against the number of locations.
    ByteWriter w(order);
    w.word(0).word(static_cast<uint32_t>(tag_count)).half(bytes_per_var).zeros(6);
    // The casts keep the bit pattern of negative values, so -1 is stored as 0xFFFF.
    for (const auto& [loc, bit] : locations) w.half(static_cast<uint16_t>(loc)).half(static_cast<uint16_t>(bit));
    w.word(0);
    // Without tag bytes there are no blocks, and the stream is only its closing zero word.
    const std::vector<Bytes> blocks = tag_bytes.empty() ? std::vector<Bytes>{} : CutBlocks(tag_bytes, piece);
    w.bytes(EncodeSideBlocks(blocks, row, order));
    return w.take();
}

// ---- object list and chain-V list ------------------------------------------------------------

Bytes EncodeObjectRecords(const std::vector<ObjectRecord>& records, uint32_t order, bool extended) {
    ByteWriter w(order);
    for (const ObjectRecord& r : records) {
        const unsigned oc = IdcodeCode(r.object, extended), bc = IdcodeCode(r.begin, extended);
        // The object code is in bits 1-0 and the begin code in bits 3-2. In a plain file, object 5
        // and begin 300 give 0x04, then one byte and two bytes.
        w.u8(static_cast<uint8_t>(oc | bc << 2));
        PutIdcode(w, r.object, oc, extended);
        PutIdcode(w, r.begin, bc, extended);
        w.half(r.class_dt);
    }
    return w.take();
}

Bytes EncodeChainVRecords(const std::vector<ChainVRecord>& records, uint32_t order, bool extended) {
    ByteWriter w(order);
    // Zero is written as no bytes at all. Negative bounds take code 3 and four bytes, since the
    // shorter forms hold only positive values.
    auto bitCode = [](int32_t v) -> unsigned {
        if (v == 0) return 0;
        if (v > 0 && v < 0x100) return 1;
        if (v > 0 && v < 0x10000) return 2;
        return 3;
    };
    for (const ChainVRecord& r : records) {
        const unsigned ic = IdcodeCode(r.idcode, extended), lc = bitCode(r.left), rc = bitCode(r.right);
        // The extra byte may be left out only when a reader can assume the defaults: a count of 1
        // and bytes_per_bit 0. r.extra forces it out even then.
        const bool extra = r.extra || r.count != 1 || r.bytes_per_bit != 0;
        // Bits 7-6 hold the idcode code, bit 4 the extra flag, 3-2 the right bound and 1-0 the
        // left one. A small idcode with left 7 and right 0 gives 0x01 in a plain file.
        w.u8(static_cast<uint8_t>(ic << 6 | lc | rc << 2 | (extra ? 0x10 : 0)));
        PutIdcode(w, r.idcode, ic, extended);
        w.u8(r.var_type);
        // The left bound must come first, as the head byte alone tells the two apart.
        for (const auto& [v, c] : {std::pair{r.left, lc}, std::pair{r.right, rc}}) {
            if (c == 1) w.u8(static_cast<uint8_t>(v));
            if (c == 2) w.half(static_cast<uint16_t>(v));
            if (c == 3) w.word(static_cast<uint32_t>(v));
        }
        if (extra) {
            // Code 0 says the count is 1 and is not written; r.extra makes even a count of 1
            // explicit. A count of 300 gives cc = 2, which puts 0x80 in the byte, and two bytes
            // follow.
            const unsigned cc = r.count == 1 && !r.extra ? 0 : Narrow32(r.count, "chain-V count") + 1;
            w.u8(static_cast<uint8_t>((r.bytes_per_bit & 3) | cc << 6));
            if (cc) PutCode(w, r.count, cc == 3 ? 2 : cc - 1, "chain-V count");
        }
    }
    return w.take();
}

// The size word counts the records only, not the zero word between the two.
Bytes EncodeAppendList(const Bytes& records, uint32_t order) {
    ByteWriter w(order);
    return w.word(static_cast<uint32_t>(records.size())).word(0).bytes(records).take();
}

// ---- queues and associative arrays -------------------------------------------------------------

namespace {

// mask, idcode, count, data type.
void PutEntryHead(ByteWriter& w, uint64_t idcode, uint32_t count, uint16_t dt, bool extended) {
    const unsigned ic = IdcodeCode(idcode, extended);
    // A count of zero has its own code and takes no bytes, so the width codes are moved up by one.
    // In a plain file, idcode 5 with 3 members gives the mask 0x04, then the bytes 5 and 3, then
    // the data type.
    const unsigned cc = count == 0 ? 0 : Narrow32(count, "member count") + 1;
    w.u8(static_cast<uint8_t>(ic << 6 | cc << 2));
    PutIdcode(w, idcode, ic, extended);
    if (cc) PutCode(w, count, cc == 3 ? 2 : cc - 1, "member count");
    w.half(dt);
}

}  // namespace

// Each part is optional, and an absent one differs from an empty one: an empty list still writes
// its marker and a zero count, while with both absent nothing is written.
Bytes EncodeQueueListData(const std::optional<std::vector<QueueEntry>>& queues,
                          const std::optional<std::vector<AssocEntry>>& assocs, uint32_t order, bool extended) {
    ByteWriter w(order);
    if (queues) {
        w.word(0xFF00FF00u).word(static_cast<uint32_t>(queues->size()));
        for (const QueueEntry& q : *queues) {
            // The count can be overridden, but the groups below always follow the real members.
            PutEntryHead(w, q.idcode, q.count.value_or(static_cast<uint32_t>(q.members.size())), q.dt, extended);
            for (size_t g = 0; g < q.members.size(); g += 4) {
                const size_t end = std::min(q.members.size(), g + 4);
                uint8_t code = 0;
                ByteWriter body(order);
                for (size_t i = g; i < end; ++i) {
                    const unsigned c = Narrow32(q.members[i], "queue member");
                    // The first member of a group takes the lowest two bits, the opposite of the
                    // order in TLM records.
                    code |= static_cast<uint8_t>(c << (2 * (i - g)));
                    PutCode(body, q.members[i], c, "queue member");
                }
                w.u8(code).bytes(body.data());
            }
        }
        // The word that closes the queues also tells whether associative arrays follow, so they
        // get no other marker in that case.
        w.word(assocs ? 0x0000FFFFu : 0);
    } else if (assocs) {
        // Arrays without queues before them need an opening marker of their own.
        w.word(0x00FF00FFu);
    }
    if (assocs) {
        w.word(static_cast<uint32_t>(assocs->size()));
        for (const AssocEntry& a : *assocs) {
            PutEntryHead(w, a.idcode, a.count.value_or(static_cast<uint32_t>(a.pairs.size())), a.dt, extended);
            // Each pair needs two codes, so a code byte covers two pairs rather than four values.
            for (size_t g = 0; g < a.pairs.size(); g += 2) {
                const size_t end = std::min(a.pairs.size(), g + 2);
                uint8_t code = 0;
                ByteWriter body(order);
                for (size_t i = g; i < end; ++i) {
                    const unsigned ci = Narrow32(a.pairs[i].first, "index"), cv = Narrow32(a.pairs[i].second, "value");
                    // Within a pair's four bits the index code is the lower half. Pairs (1, 300)
                    // and (300, 1) give 0x04 and 0x10, together 0x14.
                    code |= static_cast<uint8_t>((ci | cv << 2) << (4 * (i - g)));
                    PutCode(body, a.pairs[i].first, ci, "index");
                    PutCode(body, a.pairs[i].second, cv, "value");
                }
                w.u8(code).bytes(body.data());
            }
        }
        w.word(0);
    }
    return w.take();
}

Bytes EncodeQueueList(const Bytes& data, uint32_t order) {
    ByteWriter w(order);
    return w.word(static_cast<uint32_t>(data.size())).bytes(data).take();
}

// ---- FRD and TLM lists -----------------------------------------------------------------------------

Bytes EncodeFrdEntries(const std::vector<std::pair<uint32_t, uint32_t>>& pairs, uint32_t order, bool eight) {
    // The entries carry no count or end marker, so whatever encloses them has to give their
    // extent.
    ByteWriter w(order);
    for (const auto& [var, frd] : pairs) {
        if (eight)
            w.unit(var).unit(frd);
        else
            w.word(var).word(frd);
    }
    return w.take();
}

Bytes EncodeTlmRecord(const TlmRecord& r, uint32_t order, bool extended) {
    ByteWriter w(order);
    // The low four bits of a record's head byte are always zero, so a reader can tell this 0xFF
    // from a head.
    if (r.filler_before) w.u8(0xFF);
    const unsigned ic = IdcodeCode(r.fifo, extended);
    const unsigned nc = Narrow32(r.members.size(), "TLM entry count");
    w.u8(static_cast<uint8_t>(ic << 6 | nc << 4));
    PutIdcode(w, r.fifo, ic, extended);
    PutCode(w, r.members.size(), nc, "TLM entry count");
    for (size_t g = 0; g < r.members.size(); g += 4) {
        const size_t end = std::min(r.members.size(), g + 4);
        uint8_t mask = 0;
        ByteWriter body(order);
        for (size_t i = g; i < end; ++i) {
            const unsigned c = IdcodeCode(r.members[i], extended);
            // The first member takes the top two bits, and a short last group leaves the low bits
            // zero. In a plain file, members 5 and 300 give 0x10.
            mask |= static_cast<uint8_t>(c << (6 - 2 * (i - g)));
            PutIdcode(body, r.members[i], c, extended);
        }
        w.u8(mask).bytes(body.data());
    }
    return w.take();
}

// Fixes the end marker of the stream at zero.
Bytes EncodeSideBlocks(const std::vector<Bytes>& blocks, const BlockSpec& row, uint32_t order) {
    return EncodeSideStream(blocks, row, order, 0);
}

// ---- stream delta times and reason codes ------------------------------------------------------------

Bytes EncodeStreamDelta(const std::vector<StreamDeltaRecord>& records, uint32_t order, bool extended,
                        XListSizeForm form) {
    ByteWriter body(order);
    for (const StreamDeltaRecord& r : records) {
        // Idcode codes stop at 2, so no head byte has both top bits set, and 0xC0 stands apart
        // from a record.
        if (r.filler_before) body.u8(0xC0);
        const unsigned ic = IdcodeCode(r.idcode, extended);
        // Code 3 means the high word is zero and not written. The low word has no such form and
        // takes at least one byte.
        const unsigned hc = r.hi == 0 ? 3 : Narrow32(r.hi, "high word");
        const unsigned lc = Narrow32(r.lo, "low word");
        body.u8(static_cast<uint8_t>(ic << 6 | hc << 4 | lc << 2));
        PutIdcode(body, r.idcode, ic, extended);
        if (hc != 3) PutCode(body, r.hi, hc, "high word");
        PutCode(body, r.lo, lc, "low word");
    }
    ByteWriter w(order);
    // This size includes four bytes for a size word, so a body of 10 bytes is announced as 14. The
    // same sum is used in the longer ZeroThenUnit form.
    const uint64_t s = body.size() + 4;
    if (form == XListSizeForm::ZeroThenUnit)
        w.word(0).unit(s);
    else
        w.word(static_cast<uint32_t>(s));
    return w.bytes(body.data()).take();
}

Bytes EncodeReasonRecord(const ReasonRecord& r, uint32_t order, bool extended) {
    ByteWriter w(order);
    const unsigned ic = IdcodeCode(r.idcode, extended);
    // Code 3 stands for exactly one reason code, with no count written. An empty list gets an
    // explicit zero count.
    const unsigned cc = r.codes.size() == 1 ? 3 : Narrow32(r.codes.size(), "code count");
    w.u8(static_cast<uint8_t>(ic << 4 | cc << 2));
    PutIdcode(w, r.idcode, ic, extended);
    if (cc != 3) PutCode(w, r.codes.size(), cc, "code count");
    for (size_t g = 0; g < r.codes.size(); g += 4) {
        const size_t end = std::min(r.codes.size(), g + 4);
        uint8_t mask = 0;
        ByteWriter body(order);
        for (size_t i = g; i < end; ++i) {
            const int32_t v = r.codes[i];
            // A negative reason is kept only as code 3 with no bytes, so -1 and -5 are encoded
            // alike.
            const unsigned c = v < 0 ? 3 : Narrow32(static_cast<uint32_t>(v), "reason code");
            // As in TLM records, the first code of a group takes the top two bits.
            mask |= static_cast<uint8_t>(c << (6 - 2 * (i - g)));
            if (c != 3) PutCode(body, static_cast<uint32_t>(v), c, "reason code");
        }
        w.u8(mask).bytes(body.data());
    }
    return w.take();
}

Bytes EncodeReasonArea(const std::vector<std::pair<uint32_t, uint32_t>>& descriptions,
                       const std::vector<ReasonRecord>& records, uint32_t order, bool extended, bool end) {
    ByteWriter w(order);
    w.word(static_cast<uint32_t>(descriptions.size()));
    for (const auto& [a, b] : descriptions) w.word(a).word(b);
    // This zero word always closes the descriptions, even when there are none.
    w.word(0);
    for (const ReasonRecord& r : records) {
        const Bytes rec = EncodeReasonRecord(r, order, extended);
        // A record has at least its head byte, so its size is never zero and cannot be mistaken
        // for the closing zero word.
        w.word(static_cast<uint32_t>(rec.size())).bytes(rec);
    }
    if (end) w.word(0);
    return w.take();
}

}  // namespace qwaxgen
