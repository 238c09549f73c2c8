// The option record of the common open (qwrRealObject::qwrOpen2_impl).
#pragma once

#include <cstdint>

struct qwrOpen2ImplArg {
    uint8_t bits = 0;
};

// Admit only KXW value-change files and streamlined header files (the
// sources of a streamlined virtual object).
constexpr uint8_t QWR_OPEN_STREAMLINED_ONLY = 1u << 0;
// Handed to the new object's disk part (an RTD-based KXW data file).
constexpr uint8_t QWR_OPEN_FLAG = 1u << 1;
// The file is a source of a virtual object: a 1.x file is refused.
constexpr uint8_t QWR_OPEN_VRTL_SOURCE = 1u << 3;
// The newer-version message has been shown (read and written by the open).
constexpr uint8_t QWR_OPEN_VERSION_SHOWN = 1u << 4;
