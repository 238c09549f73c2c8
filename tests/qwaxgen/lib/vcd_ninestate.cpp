// qwaxgen from VCD: nine-state signals and their values (qwaxgen_ninestate.h).
#include <stdexcept>

#include "qwaxgen_ninestate.h"

namespace qwaxgen {

// Detects binary signals whose values hold a character from kNineStateOnly, and turns value text
// into a change with one code byte per character.
bool NineState(const VcdSignal& s) {
    if (s.real) return false;
    for (const VcdChange& c : s.changes)
        if (c.bits.find_first_of(kNineStateOnly) != std::string::npos) return true;
    return false;
}

uint8_t NineStateCode(char c) {
    // The index in this string is the code, so '0' gives 2 and '-' gives 8; upper case is not
    // found.
    static const std::string kOrder = "ux01zwlh-";
    const size_t at = kOrder.find(c);
    return at == std::string::npos ? 0xFF : static_cast<uint8_t>(at);
}

VcChange NineStateValue(uint64_t time, uint8_t pattern, const std::string& bits) {
    Bytes v(bits.size());
    for (size_t i = 0; i < bits.size(); ++i) {
        v[i] = NineStateCode(bits[i]);
        if (v[i] == 0xFF) throw std::invalid_argument("qwaxgen: not a nine-state value character");
    }
    // at(0) makes an empty scalar throw std::out_of_range.
    if (pattern == kPatScalar) return Scalar(time, v.at(0));
    return BusValue(time, std::move(v));
}

}  // namespace qwaxgen
