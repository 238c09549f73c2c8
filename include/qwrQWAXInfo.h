// The facts of a waveform file that qwrObject::qwrGetQWAXInfo reads from the
// header alone, without a reader object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qwaxTypes.h"

// 168 bytes. The texts are copied from fixed-width header fields: a text
// that fills its field has no terminating NUL, so read each one bounded by
// its field's size. Times are integer tags {high word, low word}.
struct qwrQWAXInfo {
    uint32_t file_type;            // qwaxFileType
    uint32_t file_status;          // qwaxFileStatus: 0 finished, 1 interactive, 2 batch
    char version[4];               // "%u.%u" of the major and minor version
    char scope_separator[4];
    char scale_unit[20];
    char sim_date[32];             // simulation date
    char sim_version[64];          // simulator version
    alignas(8) qwaxXTag min_xtag;  // minimum time
    alignas(8) qwaxXTag max_xtag;  // maximum time
    int32_t max_var_idcode;
    uint32_t var_count;
    uint32_t tree_count;
    uint16_t max_glitch_num;
    uint8_t is_v2x;                // 1 when the facts come from a 2.x file, 0 for 1.x
};

static_assert(offsetof(qwrQWAXInfo, file_type) == 0 && offsetof(qwrQWAXInfo, file_status) == 4 &&
                  offsetof(qwrQWAXInfo, version) == 8 && offsetof(qwrQWAXInfo, scope_separator) == 12 &&
                  offsetof(qwrQWAXInfo, scale_unit) == 16 && offsetof(qwrQWAXInfo, sim_date) == 36 &&
                  offsetof(qwrQWAXInfo, sim_version) == 68 && offsetof(qwrQWAXInfo, min_xtag) == 136 &&
                  offsetof(qwrQWAXInfo, max_xtag) == 144 && offsetof(qwrQWAXInfo, max_var_idcode) == 152 &&
                  offsetof(qwrQWAXInfo, var_count) == 156 && offsetof(qwrQWAXInfo, tree_count) == 160 &&
                  offsetof(qwrQWAXInfo, max_glitch_num) == 164 && offsetof(qwrQWAXInfo, is_v2x) == 166,
              "qwrQWAXInfo field offsets");
static_assert(sizeof(qwrQWAXInfo) == 168 && alignof(qwrQWAXInfo) == 8, "qwrQWAXInfo is 168 bytes, 8-aligned");
