// qwaxgen gate lists and QZE area (see qwaxgen_gate.h).
#include "qwaxgen_gate.h"

#include "qwaxgen_session.h"
#include "qwaxgen_sidetables.h"

namespace qwaxgen {

namespace {

// Packs gate and dealias records as a control byte of small width codes followed by the fields in
// those widths; for plain numbers code 0 is a byte, 1 a half and 2 a word. Other functions take
// raw blocks, pass them to EncodeSideStream and add the words that frame the list. Batch records
// and the QZE table use full words instead and need no control byte.
unsigned NumCode(uint32_t v) { return v < 0x100 ? 0 : v < 0x10000 ? 1 : 2; }

// The code must come from NumCode for the same value, since a smaller one would cut off high bits.
void PutNum(ByteWriter& w, uint32_t v, unsigned code) {
    if (code == 0) w.u8(static_cast<uint8_t>(v));
    else if (code == 1) w.half(static_cast<uint16_t>(v));
    else w.word(v);
}

// Code 3 says that there is no cg, and callers then leave the field out altogether.
unsigned CgCode(uint32_t cg) { return cg == kGateNoCg ? 3 : NumCode(cg); }

}  // namespace

Bytes EncodeDealiasPairs(const std::vector<DealiasPair>& pairs, uint32_t order, bool extended) {
    ByteWriter w(order);
    for (size_t i = 0; i < pairs.size(); i += 2) {
        const unsigned s0 = IdcodeCode(pairs[i].slave, extended), m0 = IdcodeCode(pairs[i].master, extended);
        // With an odd number of pairs the last control byte keeps its upper four bits at 0 and no
        // second pair follows.
        unsigned s1 = 0, m1 = 0;
        if (i + 1 < pairs.size()) s1 = IdcodeCode(pairs[i + 1].slave, extended), m1 = IdcodeCode(pairs[i + 1].master, extended);
        // Codes s0 = 1, m0 = 2, s1 = 0 and m1 = 1 give 1 + 8 + 0 + 64 = 0x49.
        w.u8(static_cast<uint8_t>(s0 | m0 << 2 | s1 << 4 | m1 << 6));
        PutIdcode(w, pairs[i].slave, s0, extended);
        PutIdcode(w, pairs[i].master, m0, extended);
        if (i + 1 < pairs.size()) {
            PutIdcode(w, pairs[i + 1].slave, s1, extended);
            PutIdcode(w, pairs[i + 1].master, m1, extended);
        }
    }
    return w.take();
}

Bytes EncodeDealiasList(const std::vector<Bytes>& raw_blocks, uint32_t pair_count, const BlockSpec& row,
                        uint32_t order, uint32_t begin) {
    ByteWriter w(order);
    w.word(begin).word(pair_count);
    // With a pair_count of 0 the list is just the two words, and raw_blocks is ignored.
    if (pair_count != 0) w.bytes(EncodeSideStream(raw_blocks, row, order, 0));
    return w.take();
}

Bytes EncodeGateElems(const std::vector<GateElem>& elems, uint32_t order, bool extended) {
    ByteWriter w(order);
    for (const GateElem& e : elems) {
        const unsigned ic = IdcodeCode(e.idcode, extended), ec = NumCode(e.ei), fc = NumCode(e.fn), cc = CgCode(e.cg);
        // Idcode code 1, ei 300, fn 5 and no cg give 1 + 4 + 0 + 192 = 0xC5.
        w.u8(static_cast<uint8_t>(ic | ec << 2 | fc << 4 | cc << 6));
        PutIdcode(w, e.idcode, ic, extended);
        PutNum(w, e.ei, ec);
        PutNum(w, e.fn, fc);
        if (cc != 3) PutNum(w, e.cg, cc);
    }
    return w.take();
}

Bytes EncodeP2SElems(const std::vector<P2SEntry>& elems, uint32_t order, bool extended) {
    ByteWriter w(order);
    for (const P2SEntry& e : elems) {
        const unsigned ic = IdcodeCode(e.idcode, extended);
        // Bit 2 is set for entries that are not seq.
        w.u8(static_cast<uint8_t>(ic | (e.seq ? 0 : 0x04)));
        PutIdcode(w, e.idcode, ic, extended);
    }
    return w.take();
}

Bytes EncodeGroupMembers(const std::vector<GateElem>& members, uint32_t order, bool extended) {
    ByteWriter w(order);
    for (const GateElem& e : members) {
        const unsigned ic = IdcodeCode(e.idcode, extended), fc = NumCode(e.fn), cc = CgCode(e.cg);
        // Bits 2-3 stay clear because ei is not stored in these records.
        w.u8(static_cast<uint8_t>(ic | fc << 4 | cc << 6));
        PutIdcode(w, e.idcode, ic, extended);
        PutNum(w, e.fn, fc);
        if (cc != 3) PutNum(w, e.cg, cc);
    }
    return w.take();
}

Bytes EncodeEiGroups(const std::vector<std::pair<uint32_t, std::vector<Bytes>>>& groups, const BlockSpec& row,
                     uint32_t order) {
    ByteWriter w(order);
    for (const auto& [ei, blocks] : groups) {
        w.word(ei);
        w.bytes(EncodeSideStream(blocks, row, order, 0xFF00));
    }
    // Stands where the ei of another group would, so no group may use 0xFFFF as its ei.
    w.word(0xFFFF);
    return w.take();
}

Bytes EncodeBatchRecords(const std::vector<GateElem>& elems, uint32_t order) {
    ByteWriter w(order);
    // Here cg comes before fn, the reverse of EncodeGateElems, and kGateNoCg is written out like
    // any other value.
    for (const GateElem& e : elems) w.word(static_cast<uint32_t>(e.idcode)).word(e.ei).word(e.cg).word(e.fn);
    return w.take();
}

Bytes EncodeOpenSideStream(const std::vector<Bytes>& raw_blocks, const BlockSpec& row, uint32_t order) {
    Bytes b = EncodeSideStream(raw_blocks, row, order, 0);
    // Cuts the final four bytes off the encoded stream, which leaves it without its last word.
    b.resize(b.size() - 4);
    return b;
}

std::pair<Bytes, Bytes> EncodeQzeArea(const std::vector<QzeEntry>& entries, uint32_t order) {
    // Table words are reversed whole in a file of another order.
    ByteWriter area(order), table(order == kHostOrder ? kHostOrder : kReversedOrder);
    for (const QzeEntry& e : entries) {
        // The area size is taken before the expression is added, so it is the start offset:
        // expressions of 5 and 3 bytes get 0 and 5.
        table.word(static_cast<uint32_t>(e.idcode)).word(static_cast<uint32_t>(area.size()));
        area.bytes(e.expr);
    }
    return {area.take(), table.take()};
}

}  // namespace qwaxgen
