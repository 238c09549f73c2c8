// qwaxgen module-base records (see qwaxgen_mdf.h).
#include "qwaxgen_mdf.h"

#include <optional>
#include <stdexcept>

namespace qwaxgen {

namespace {

// Picks the narrowest width: 255 gives 0, 256 gives 1 and 65536 gives 2. It does not return 3,
// which the callers keep for an absent field.
uint8_t CodeOf(uint32_t v) { return v <= 0xFF ? 0 : v <= 0xFFFF ? 1 : 2; }

// The code decides the width, not the value: 0x1234 with a forced code 0 is written as the single
// byte 0x34.
void PutCoded(ByteWriter& w, uint32_t v, unsigned code) {
    switch (code) {
        case 0: w.u8(static_cast<uint8_t>(v)); break;
        case 1: w.half(static_cast<uint16_t>(v)); break;
        case 2: w.word(v); break;
        default: break;  // invalid: nothing written
    }
}

// An eifn record: mask M (a by bits 0-1, c by 2-3, b by 6-7: 0 u8, 1 u16,
// 2 u32, 3 absent), then a, c, b in that order.
unsigned EifnCode(const std::optional<uint32_t>& v) { return v ? CodeOf(*v) : 3u; }

// For a = 5, no c and b = 0x1234 the codes are 0, 3 and 1, so the mask is 0x0C | 0x40 = 0x4C,
// followed by one byte for a and a half for b.
void PutEifn(ByteWriter& w, const Eifn& e) {
    const unsigned a = EifnCode(e.a), c = EifnCode(e.c), b = EifnCode(e.b);
    w.u8(static_cast<uint8_t>(a | c << 2 | b << 6));
    if (e.a) PutCoded(w, *e.a, a);
    if (e.c) PutCoded(w, *e.c, c);
    if (e.b) PutCoded(w, *e.b, b);
}

}  // namespace

Bytes FtMdfDefn(const MdfDefn& d, uint32_t order) {
    ByteWriter w(order);
    const auto vc = static_cast<uint32_t>(d.vars.size()), sc = static_cast<uint32_t>(d.sub_scopes.size());
    // A forced code is used as given, even if it is wider than needed; 3 leaves the count out of
    // the record altogether.
    const unsigned vcode = d.var_count_code == kAuto ? CodeOf(vc) : static_cast<unsigned>(d.var_count_code);
    const unsigned scode = d.sub_count_code == kAuto ? CodeOf(sc) : static_cast<unsigned>(d.sub_count_code);
    const bool wide = d.wide_id || d.idcode > 0xFFFF;
    // With a short id, 3 vars, 300 sub-scopes and a name, the codes are 0 and 1 and the mask is 1
    // << 2 = 0x04. The 0x02 bit tells that the name is missing.
    uint8_t mask = static_cast<uint8_t>((wide ? 0x40 : 0) | vcode << 4 | scode << 2 | (d.name ? 0 : 0x02));
    w.u8(kFtMdfScope).u8(d.scope_type).u8(mask);
    if (wide) w.word(d.idcode);
    else w.half(static_cast<uint16_t>(d.idcode));
    PutCoded(w, vc, vcode);
    PutCoded(w, sc, scode);
    if (d.name) w.cstr(*d.name);
    for (const std::string& s : d.sub_scopes) w.cstr(s);
    // Vars go in groups of up to four behind one byte of width codes, the first var in the top two
    // bits. Codes 0, 1 and 2 in a group of three give 0x18; the unused last slot stays zero.
    for (size_t i = 0; i < d.vars.size(); i += 4) {
        uint8_t widths = 0;
        for (size_t k = 0; k < 4 && i + k < d.vars.size(); ++k) {
            const MdfVarInfo& v = d.vars[i + k];
            const unsigned c = v.width_code == kAuto ? CodeOf(static_cast<uint32_t>(v.field_id))
                                                     : static_cast<unsigned>(v.width_code);
            widths = static_cast<uint8_t>(widths | c << (6 - 2 * k));
        }
        w.u8(widths);
        for (size_t k = 0; k < 4 && i + k < d.vars.size(); ++k) {
            const MdfVarInfo& v = d.vars[i + k];
            // The code is taken back from the width byte, so the bytes written match what that
            // byte announces.
            PutCoded(w, static_cast<uint32_t>(v.field_id), (widths >> (6 - 2 * k)) & 3);
            w.u8(v.direction).u8(v.kind);
        }
    }
    // The names follow after all the groups in the same order as the vars, so a name belongs to
    // its var by position alone.
    for (const MdfVarInfo& v : d.vars) w.cstr(v.name);
    return w.take();
}

// All checks that throw come before the first byte is written. The record is then tag, mask,
// optional second mask, eifn records, idcode and index.
Bytes EncodeMdfVar(const MdfVar& v, uint32_t order) {
    if (v.eifn.size() > 2) throw std::invalid_argument("qwaxgen mdf: a var has at most two eifn records");
    if (!v.eifn.empty() && (v.idcode != 0 || v.next_idcode))
        throw std::invalid_argument("qwaxgen mdf: a var with eifn records has no idcode field (it reads as 0)");
    ByteWriter w(order);
    // Idcode width codes: 0 u8 (eight bytes with the extended mask), 1 u16,
    // 2 u32; a value above 32 bits needs the extended mask.
    if (v.idcode > 0xFFFFFFFFu && !v.extended)
        throw std::invalid_argument("qwaxgen mdf: an idcode above 32 bits needs the extended idcode mask");
    unsigned idc = 0;
    // With the extended mask code 0 means eight bytes, so small values start at code 1: idcode 5
    // takes two bytes, 0x12345 takes four and anything above 32 bits takes eight. The record does
    // not itself tell that the extended meaning applies.
    if (v.idcode_code != kAuto) idc = static_cast<unsigned>(v.idcode_code);
    else if (v.extended) idc = v.idcode > 0xFFFFFFFFu ? 0 : v.idcode > 0xFFFF ? 2 : 1;
    else idc = CodeOf(static_cast<uint32_t>(v.idcode));
    if (idc > 2) throw std::invalid_argument("qwaxgen mdf: idcode width code 0..2");
    // Code 3 in either bit pair (0x30 or 0xC0) stands for the next idcode or index, and no bytes
    // are written for that field.
    const uint8_t ic = v.next_idcode ? 0x30 : static_cast<uint8_t>(idc << 4);
    const uint8_t xc = v.next_index ? 0xC0 : static_cast<uint8_t>(CodeOf(v.index) << 6);
    // Eifn records force the second mask, because it carries their number: 0x80 for one and 0xC0
    // for two.
    const bool mask2 = v.mask2 || !v.eifn.empty();
    w.u8(kTagMdfVar).u8(static_cast<uint8_t>(ic | xc | (v.mark ? 0x08 : 0) | (mask2 ? 0x01 : 0)));
    if (mask2) w.u8(v.eifn.empty() ? 0x40 : v.eifn.size() == 1 ? 0x80 : 0xC0);
    for (const Eifn& e : v.eifn) PutEifn(w, e);
    if (v.eifn.empty() && !v.next_idcode) {
        if (v.extended && idc == 0) w.unit(v.idcode);
        else PutCoded(w, static_cast<uint32_t>(v.idcode), idc);
    }
    if (!v.next_index) PutCoded(w, v.index, CodeOf(v.index));
    return w.take();
}

}  // namespace qwaxgen
