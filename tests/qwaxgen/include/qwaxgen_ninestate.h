// qwaxgen from VCD: nine-state values. A VHDL simulator dumps std_logic
// signals with the characters U, X, 0, 1, Z, W, L, H and - (either case);
// the VCD reader keeps them as 'u', 'x', '0', '1', 'z', 'w', 'l', 'h', '-'.
// A signal with a value of one of U, W, L, H or - is a nine-state signal: it
// is written as a vhdl_signal var (type 32), its values in the nine-state
// encoding of std_logic, one byte per bit: U 0, X 1, 0 2, 1 3, Z 4, W 5,
// L 6, H 7, - 8. One-bit signals take scalar runs (pattern 0, the code as
// the value), wider ones VHDL bus runs (pattern 6, one code byte per bit,
// the leftmost bit first). Signals whose values keep to 0, 1, X and Z stay
// four-state (qwaxgen_vcd.h).
#pragma once

#include <cstdint>
#include <string>

#include "qwaxgen_vc.h"
#include "qwaxgen_vcd.h"

namespace qwaxgen {

inline constexpr uint8_t kVarVhdlSignal = 32;

// The characters of a value that only a nine-state signal has.
inline constexpr const char* kNineStateOnly = "uwlh-";

bool NineState(const VcdSignal& s);
// The nine-state code of a value character ('u' ... '-'); 0xFF for another.
uint8_t NineStateCode(char c);
// A value change of a nine-state signal by its pattern (kPatScalar or
// kPatVhdl), the bits already extended to the signal's width.
VcChange NineStateValue(uint64_t time, uint8_t pattern, const std::string& bits);

}  // namespace qwaxgen
