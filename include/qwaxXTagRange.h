// qwaxXTagRange: a time range as the view-window query hands it out.
#pragma once

#include <cstdint>

struct qwaxXTagRange {
    uint32_t min_H;
    uint32_t min_L;
    uint32_t max_H;
    uint32_t max_L;
};
