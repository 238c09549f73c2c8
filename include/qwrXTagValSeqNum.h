// One value change a client merges into a loaded var
// (qwrObject::qwrUpdateIncoreVC): time, value bytes in the var's layout (a
// one-byte var uses the first byte only) and sequence number. An update takes
// an array of them sorted by time, earliest first.
#pragma once

#include <cstdint>

#include "qwaxTypes.h"

struct qwrXTagValSeqNum {
    qwaxXTag xtag;
    unsigned char* value;
    uint32_t seq_num;
};
