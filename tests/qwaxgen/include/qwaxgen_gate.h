// qwaxgen gate lists of a gate-level file and the QZE area of a computed-type
// file.
//
//   dealias list   u32 begin word (0), u32 pair count, a side-data stream
//                  (end marker 0) of pairs: pair 2k behind a mask byte
//                  (slave code bits 0-1, master bits 2-3), pair 2k+1 using
//                  bits 4-5 and 6-7 of the same byte
//   mapping        elements: mask m, idcode (bits 0-1); secondary and
//                  primary add ei (2-3), fn (4-5), cg (6-7, 3: none); a
//                  P2S element is m and the idcode, bit 2 set for a P2S
//                  var, clear for an RTL-sequential one
//   ei groups      {u32 ei, side-data stream (end marker 0xFF00) of members
//                  m, idcode (0-1), fn (4-5), cg (6-7)} ..., then u32 0xFFFF
//   batch          16-byte records: idcode, ei, cg, fn as u32
//   QZE area       the expressions back to back, then the offset table of
//                  {int32 idcode, u32 start} entries
//
// Widths are the narrowest that hold the values (ei and fn: 1, 2, 4 bytes
// by codes 0-2; cg: the same, or code 3 and no bytes for an absent cg).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "qwaxgen_blocks.h"
#include "qwaxgen_bytes.h"

namespace qwaxgen {

constexpr uint32_t kGateNoCg = 0xFFFFFFFFu;

struct DealiasPair {
    uint64_t slave = 0, master = 0;
};
// The raw bytes of one block of pairs.
Bytes EncodeDealiasPairs(const std::vector<DealiasPair>& pairs, uint32_t order, bool extended);
// The list: begin word, pair count, then the blocks (end marker 0).
Bytes EncodeDealiasList(const std::vector<Bytes>& raw_blocks, uint32_t pair_count, const BlockSpec& row,
                        uint32_t order, uint32_t begin = 0);

struct GateElem {
    uint64_t idcode = 0;
    uint32_t ei = 0, fn = 0, cg = kGateNoCg;
};
// Secondary and mapping-layout primary elements.
Bytes EncodeGateElems(const std::vector<GateElem>& elems, uint32_t order, bool extended);
struct P2SEntry {
    uint64_t idcode = 0;
    bool seq = false;
};
Bytes EncodeP2SElems(const std::vector<P2SEntry>& elems, uint32_t order, bool extended);
// Members of an ei group (the element's ei is not written).
Bytes EncodeGroupMembers(const std::vector<GateElem>& members, uint32_t order, bool extended);
// The grouped layout: per group its ei and its raw blocks.
Bytes EncodeEiGroups(const std::vector<std::pair<uint32_t, std::vector<Bytes>>>& groups, const BlockSpec& row,
                     uint32_t order);
Bytes EncodeBatchRecords(const std::vector<GateElem>& elems, uint32_t order);
// The blocks of a side-data stream without its end marker, as a file
// being written appends them to a companion.
Bytes EncodeOpenSideStream(const std::vector<Bytes>& raw_blocks, const BlockSpec& row, uint32_t order);

struct QzeEntry {
    int32_t idcode = 0;
    Bytes expr;
};
// The expression area and the offset table of the entries, in their order
// (starts increasing).
std::pair<Bytes, Bytes> EncodeQzeArea(const std::vector<QzeEntry>& entries, uint32_t order);

}  // namespace qwaxgen
