// A gap of one signal of a virtual reader object: a span of time that none
// of the source files holding the signal covers (before the first of them,
// between two of them, or after the last). The records belong to the
// object and live as long as it does.
#pragma once

#include "qwaxTypes.h"

struct VrtlDumpoffSigGap {
    qwaxXTag start;  // {H, L}
    qwaxXTag end;
};
static_assert(sizeof(VrtlDumpoffSigGap) == 16, "a signal gap is 16 bytes");
