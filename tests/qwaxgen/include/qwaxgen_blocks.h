// qwaxgen blocks: compressed blocks as the scan buffers read them, the block
// configuration table (fixed byte 59 by buffer type) and block layouts.
//
// Choices where the layouts leave the encoding open (the reader must make the
// same ones):
//  - zlib (method 2) blocks are zlib streams (RFC 1950: two-byte header,
//    deflate data at level 6, Adler-32 trailer), made by one compress2 call;
//    the reader inflates them with a plain inflateInit stream.
//  - zstd (methods 3, 4, 5) blocks are one zstd frame each whose header
//    declares the content size (ZSTD_compress does so). Method 5 is
//    compressed at level 5 unless a level is given; its level is not
//    recorded anywhere in the file.
//  - LZO1B (method 0) and LZO1X-1 (method 1) blocks are the bare LZO streams
//    with no length prefix.
//  - A two-stage block of a row "x>y" is stored as compress_x(compress_y(raw)):
//    the reader undoes x (the first-stage, outer method) and then y.
//  - The checksum byte is the XOR of all stored bytes before it and is
//    appended after the (outer) compressed data; the stored length counts it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qwaxgen_bytes.h"

namespace qwaxgen {

class Header20;

enum Method : uint8_t {
    kLzo1b = 0,
    kLzo1x1 = 1,
    kZlib = 2,
    kZstd16 = 3,
    kZstd8 = 4,
    kZstdAdaptive = 5,
};

// Compresses raw with one method (0..5). zstd_level overrides the level of
// method 5 (5..22). Throws std::invalid_argument for an unknown method.
Bytes Compress(unsigned method, const Bytes& raw, int zstd_level = 5);
// A zstd frame that does not declare its content size (for refusal tests).
Bytes CompressZstdWithoutContentSize(const Bytes& raw, int level = 8);
// Decompresses with the plain library call of the method; throws
// std::runtime_error on failure. capacity bounds the output.
Bytes Decompress(unsigned method, const Bytes& stored, size_t capacity = 0x147000);

// XOR of all bytes: the checksum byte of a block, and 0 over a stored
// block that carries its checksum.
uint8_t XorChecksum(const Bytes& data);

// Buffer types: which kind of block stream a block belongs to.
enum BufType : uint8_t {
    kBufVar = 0,         // var blocks, call-stack blocks
    kBufScope = 1,       // scope blocks
    kBufDataType = 2,    // data-type and field-type blocks
    kBufVc = 3,          // value-change blocks
    kBufVcChain = 4,     // value-change chain blocks
    kBufUnused5 = 5,
    kBufSide = 6,        // side data
    kBufEventData = 7,   // event data
};

// How the blocks of one buffer type are made.
struct BlockSpec {
    uint32_t block_size = 0x10000;  // decompressed size of a full block
    bool two_stage = false;
    uint8_t first_method = 0;       // outer method, undone first (two stages only)
    uint8_t method = 0;             // the one method, or the inner one
    bool checksum = false;
};

// The header values that the "header" cells of the configuration table use.
struct HeaderBlockInfo {
    uint32_t block_size = 0x10000;   // fixed offset 44 as written
    uint8_t compression_method = 0;  // fixed byte 65
    uint8_t double_cmp = 0;          // fixed byte 48
};
HeaderBlockInfo HeaderBlockInfoOf(const Header20& h);

// The configuration number the reader applies: fixed byte 59, or, when it
// is 0, the compression-method byte 65 in its place.
unsigned EffectiveBlockConfig(const Header20& h);

// The table row for (configuration 0..33, buffer type 0..7). Configuration
// 0 and type 3 of configuration 7 use the header: its block size (0 and
// sizes other than 16 KiB..1 MiB powers of two read as 1 MiB; a size of 0
// also forces one stage), its method byte, two stages when byte 48 is set
// with first-stage method 0, no checksum. Throws std::out_of_range for a
// configuration of 34 or more or a type of 8 or more.
BlockSpec BlockConfigSpec(unsigned config, unsigned type, const HeaderBlockInfo& hdr);

// Stores raw as the BlockSpec says (no size check).
Bytes EncodeBlock(const BlockSpec& row, const Bytes& raw);
// Stores raw as configuration `config` makes blocks of `type`; raw must not
// exceed the row's block size (std::length_error otherwise).
Bytes MakeBlock(unsigned config, unsigned type, const Bytes& raw, const HeaderBlockInfo& hdr);

// The 16-byte layout of one block {file offset, stored length incl. the
// checksum byte, session index}, and its 12-byte tree-list entry form
// {file offset, stored length}. The offset is an 8-byte unit, the two
// counts words, all in the file's order.
struct BlockLayout {
    uint64_t offset = 0;
    uint32_t length = 0;
    uint32_t session = 0;

    Bytes encode(uint32_t order) const;
    Bytes encode_entry12(uint32_t order) const;
};

}  // namespace qwaxgen
