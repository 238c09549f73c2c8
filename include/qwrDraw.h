// The public records of drawing: a compressed time range of the draw window
// (qwrObject::qwrSetCompressTimeRange takes an array of them, in time order
// and without overlap).
#pragma once

#include <cstdint>

// Times from start to end are drawn squeezed into the pixels first_pixel ..
// last_pixel (both included).
struct qwrCmpTimeRange {
    uint32_t start_H, start_L;  // start time tag
    uint32_t end_H, end_L;      // end time tag
    uint32_t first_pixel;
    uint32_t last_pixel;
};
static_assert(sizeof(qwrCmpTimeRange) == 24, "a compressed time range is six 32-bit words");
