// qwaxgen from VCD, inside the library: the parse that hands each value
// change to a sink instead of keeping it in its signal, for the streaming
// conversion of from-vcd.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qwaxgen_vcd.h"

namespace qwaxgen {

// change() gets the value changes in dump order, the signal as an index
// into VcdDump::signals (whose change lists then stay empty); consumed()
// says that the text before offset is not looked at again.
class VcdChangeSink {
public:
    virtual ~VcdChangeSink() = default;
    virtual void change(size_t signal, VcdChange&& c) = 0;
    virtual void consumed(size_t /*offset*/) {}
};

// ParseVcd with the value changes going to sink (null: kept in their
// signals, as ParseVcd keeps them); a signal's real flag is still set from
// its values at the end.
bool ParseVcdTo(std::string_view text, VcdDump& out, std::string& error, VcdChangeSink* sink);

}  // namespace qwaxgen
