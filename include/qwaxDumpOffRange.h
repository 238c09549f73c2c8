// One dump-off range of a waveform file: a time span during which the writer
// recorded no value changes. The reader keeps the file's ranges in one array
// of its per-file data and lends it to the caller of the dump-off range
// query.
#pragma once

#include "qwaxTypes.h"

struct qwaxDumpOffRange {
    qwaxXTag begin;  // {H, L}
    qwaxXTag end;
};
static_assert(sizeof(qwaxDumpOffRange) == 16, "a dump-off range is 16 bytes");
