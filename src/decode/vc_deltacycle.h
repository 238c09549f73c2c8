// Internal helpers of the readers of the delta-cycle-and-group-id form
// (decode/vc_deltacycle.cpp, and the compressed-bus form of
// decode/vc_cmpbus.cpp): the bus-style block of the form and its record
// loop.
#pragma once

#include <cstdint>

#include "decode/vc_decode_internal.h"

namespace vcdecode {

// A bus-style block of the form for the node's count: values of s bytes,
// times, delta cycles, group ids, with the cursors of the decoding state;
// pattern is the block's pattern code. Not in the common-buffer mode (-1).
qwaxRC PrepareDCBusBlock(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, uint32_t s, uint8_t pattern);

// The running time's start and the block's time type.
struct RunClock {
    uint2 running;
    uint8_t xt;
};

// The next record of a bus-style run of the form: at an end marker the run
// is finished (end set: the block made exact, the glitch flag to the var,
// the marker handed back); else its header h, delta time (added to the
// running time), delta cycle and group id are read. Width code 3 of the
// delta cycle or group id is reported with who, -1; a block that cannot be
// read gives the read's code.
qwaxRC NextDCBusRecord(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, RunClock& c, const char* who, uint8_t& h,
                       uint32_t& dc, uint32_t& gid, bool& end, unsigned char& marker);

}  // namespace vcdecode
