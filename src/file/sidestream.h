// The block loop of side-data streams, shared by the readers that take a
// stream block by block (file/sidestream.cpp).
#pragma once

#include <cstdint>
#include <functional>

#include "qwaxTypes.h"

class qwrDisk;

namespace qwrside {

// The blocks of a side-data stream at fd whose first length (already read)
// is `first`: each decompressed block goes to use(bytes, n) until a length
// equals the end marker. A scan buffer of type 6 lives for the call. 0, -1,
// or the first failure use returns.
qwaxRC ForEachBlock(qwrDisk& disk, int fd, uint32_t first, unsigned end_marker,
                    const std::function<qwaxRC(const uint8_t*, uint64_t)>& use);

}  // namespace qwrside
