// qwaxgen kinds: small makers of the files beside waveform files that the
// reader's identification tells apart: virtual-file descriptors (rc texts
// naming several waveform files), and the heads of KXW indexes, RTD files
// and joined files.
#pragma once

#include <string>
#include <vector>

#include "qwaxgen_bytes.h"

namespace qwaxgen {

inline constexpr uint32_t kMagicKxwIndex = 0x94189400;  // first four bytes, little-endian
inline constexpr uint32_t kMagicRtd = 0x94189487;       // first four bytes, little-endian
inline constexpr uint32_t kMagicJoined = 0x07151129;    // at offset 4, after a reserved word 0

// A virtual-file descriptor as its writer lays it out:
//   @QWAX rc file Version 1.0
//   [VRTL_FILE_HEADER]
//   # !! DON'T EDIT [VRTL_FILE_HEADER] SESSION !!
//   Version = 1
//   [VRTL_FILE_SOURCE]
//   FileType = <type>          switch, split, stitch or streamlined
//   File1 = <source 1> ...
std::string VirtualFileDescriptor(const std::string& type, const std::vector<std::string>& sources);

// The first bytes of a KXW index and of an RTD file: the magic, then the
// given text (their containers are not written by qwaxgen).
Bytes KxwIndexHead(const std::string& rest = "kxw index");
Bytes RtdHead(const std::string& rest = "rtd");

// The 16-byte head of a joined file: reserved word 0, the joined magic and
// the 64-bit offset of its table (all little-endian).
Bytes JoinedFileHead(uint64_t table_offset = 16);

}  // namespace qwaxgen
