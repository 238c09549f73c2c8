// qwaxgen blocks: compression by method id, the block configuration table,
// block checksums and layouts.
#include <lzo/lzo1b.h>
#include <lzo/lzo1x.h>
#include <lzo/lzoconf.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>
#include <string>

#include "qwaxgen_blocks.h"
#include "qwaxgen_header.h"

namespace qwaxgen {

namespace {

// Runs lzo_init once, on the first call, and keeps the result in the static. A failed start is not
// retried: each later call throws again. Both LZO paths, compressing and decompressing, must come
// through here before they touch the library.
void EnsureLzo() {
    static const bool ok = lzo_init() == LZO_E_OK;
    if (!ok) throw std::runtime_error("qwaxgen: lzo_init failed");
}

// Worst-case output size for data that does not compress. The one-pass LZO compressors do not
// check the room in the output buffer, so too small a value here would let them write past its
// end. For 65,536 raw bytes this gives 65,536 + 4,096 + 67 = 69,699, and for none it gives 67.
size_t LzoBound(size_t n) { return n + n / 16 + 64 + 3; }

Bytes CompressLzo(bool lzo1x, const Bytes& raw) {
    EnsureLzo();
    Bytes out(LzoBound(raw.size()));
    // The two LZO variants need scratch memory of different sizes, so the constant must match the
    // function picked below.
    Bytes work(lzo1x ? LZO1X_1_MEM_COMPRESS : LZO1B_MEM_COMPRESS);
    lzo_uint out_len = out.size();
    int rc = lzo1x ? lzo1x_1_compress(raw.data(), raw.size(), out.data(), &out_len, work.data())
                   : lzo1b_1_compress(raw.data(), raw.size(), out.data(), &out_len, work.data());
    if (rc != LZO_E_OK) throw std::runtime_error("qwaxgen: LZO compression failed");
    out.resize(out_len);
    return out;
}

Bytes CompressZlib(const Bytes& raw) {
    // On entry to compress2 len is the capacity of out, on return the bytes written. The resize
    // below therefore has to use len and not the bound.
    uLongf len = compressBound(raw.size());
    Bytes out(len);
    if (compress2(out.data(), &len, raw.data(), raw.size(), 6) != Z_OK)
        throw std::runtime_error("qwaxgen: zlib compression failed");
    out.resize(len);
    return out;
}

Bytes CompressZstd(const Bytes& raw, int level, bool content_size) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    if (!cctx) throw std::runtime_error("qwaxgen: ZSTD_createCCtx failed");
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    // With the flag set the frame header records the raw size. Without it a decoder has to find
    // its output capacity in some other way.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, content_size ? 1 : 0);
    Bytes out(ZSTD_compressBound(raw.size()));
    size_t n = ZSTD_compress2(cctx, out.data(), out.size(), raw.data(), raw.size());
    // The context is released before the result is tested, so that a failed compression can throw
    // without leaking it. The error code in n stays usable without the context.
    ZSTD_freeCCtx(cctx);
    if (ZSTD_isError(n)) throw std::runtime_error(std::string("qwaxgen: zstd compression failed: ") + ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}

}  // namespace

// Runs a single compression stage; EncodeBlock calls it twice for a two-stage block. zstd_level
// matters to the adaptive method alone, since the other two zstd ids fix their levels at 16 and 8.
Bytes Compress(unsigned method, const Bytes& raw, int zstd_level) {
    switch (method) {
        case kLzo1b: return CompressLzo(false, raw);
        case kLzo1x1: return CompressLzo(true, raw);
        case kZlib: return CompressZlib(raw);
        case kZstd16: return CompressZstd(raw, 16, true);
        case kZstd8: return CompressZstd(raw, 8, true);
        case kZstdAdaptive:
            // Both ends are allowed: 5 and 22 pass, 4 and 23 throw before anything is compressed.
            if (zstd_level < 5 || zstd_level > 22) throw std::invalid_argument("qwaxgen: adaptive zstd level is 5..22");
            return CompressZstd(raw, zstd_level, true);
        default: throw std::invalid_argument("qwaxgen: unknown compression method " + std::to_string(method));
    }
}

// Gives the same kind of frame as Compress but with no raw size in its header. Decompress can
// still read it, because its output buffer is sized from the caller's capacity and not from the
// frame.
Bytes CompressZstdWithoutContentSize(const Bytes& raw, int level) { return CompressZstd(raw, level, false); }

// Undoes one stage. capacity is the most the output may hold; the result is cut to the true
// length, and data that needs more throws. For a two-stage block call it with first_method, then
// with method, and let the first capacity cover the inner compressed bytes, which can be longer
// than the raw data. A checksum byte is not removed here.
Bytes Decompress(unsigned method, const Bytes& stored, size_t capacity) {
    Bytes out(capacity);
    switch (method) {
        case kLzo1b:
        case kLzo1x1: {
            EnsureLzo();
            lzo_uint len = out.size();
            // The safe variants stop with an error when the output would exceed len, which is how
            // capacity is enforced. LZO needs no scratch memory to decompress, hence the null
            // pointer.
            int rc = method == kLzo1b ? lzo1b_decompress_safe(stored.data(), stored.size(), out.data(), &len, nullptr)
                                      : lzo1x_decompress_safe(stored.data(), stored.size(), out.data(), &len, nullptr);
            if (rc != LZO_E_OK) throw std::runtime_error("qwaxgen: LZO decompression failed");
            out.resize(len);
            return out;
        }
        case kZlib: {
            uLongf len = out.size();
            if (uncompress(out.data(), &len, stored.data(), stored.size()) != Z_OK)
                throw std::runtime_error("qwaxgen: zlib decompression failed");
            out.resize(len);
            return out;
        }
        // The level only affects compression, so all three zstd ids share one decoder.
        case kZstd16:
        case kZstd8:
        case kZstdAdaptive: {
            size_t n = ZSTD_decompress(out.data(), out.size(), stored.data(), stored.size());
            if (ZSTD_isError(n)) throw std::runtime_error("qwaxgen: zstd decompression failed");
            out.resize(n);
            return out;
        }
        default: throw std::invalid_argument("qwaxgen: unknown compression method " + std::to_string(method));
    }
}

// Empty data gives 0. For 0x12 0x34 the result is 0x26, and XOR over the data with that byte
// appended is 0.
uint8_t XorChecksum(const Bytes& data) {
    uint8_t x = 0;
    for (uint8_t b : data) x ^= b;
    return x;
}

// Copies the header's own block settings as they stand. Zero or odd sizes are dealt with later, in
// BlockConfigSpec, which reads these values only for the 'H' cells of the table.
HeaderBlockInfo HeaderBlockInfoOf(const Header20& h) {
    HeaderBlockInfo info;
    info.block_size = static_cast<uint32_t>(h.fixed().get(hdr_fixed::block_size));
    info.compression_method = static_cast<uint8_t>(h.fixed().get(hdr_fixed::compression_method));
    info.double_cmp = static_cast<uint8_t>(h.fixed().get(hdr_fixed::double_cmp));
    return info;
}

// A configuration number of 0 falls back to the compression method, used as a row number: 0 with
// method 3 selects row 3. If both are 0 the result is row 0, whose cells all defer to the header.
// The range is checked in BlockConfigSpec, not here.
unsigned EffectiveBlockConfig(const Header20& h) {
    unsigned config = static_cast<unsigned>(h.fixed().get(hdr_fixed::blk_config_num));
    if (config == 0) config = static_cast<unsigned>(h.fixed().get(hdr_fixed::compression_method));
    return config;
}

namespace {

// One cell of the configuration table: geometry (0 = 32 KiB, 1 = 64 KiB,
// 5 = 1 MiB; 'H' the header), stages, first (outer) method, method, checksum.
struct Cell {
    // Holds either a shift count for GeometrySize or the letter 'H', whose character code is far
    // from the counts 0, 1 and 5 used in the table.
    char geometry;
    uint8_t stages;
    uint8_t first;
    uint8_t method;
    bool checksum;
};

// Only the geometry mark of this cell is read; BlockConfigSpec takes the rest from the header or
// sets it itself.
constexpr Cell H{'H', 0, 0, 0, false};
// The outer method comes before the inner one in the arguments, the reverse of the order in which
// EncodeBlock applies them. T(K64, 2, 1, c) compresses the raw bytes with method 1 and that result
// with method 2.
constexpr Cell T(int g, int first, int method, bool c) {  // two stages "first>method"
    return Cell{static_cast<char>(g), 2, static_cast<uint8_t>(first), static_cast<uint8_t>(method), c};
}
// The 0 for the outer method is a filler, since EncodeBlock skips that stage for a one-stage cell.
constexpr Cell O(int g, int method, bool c) {  // one stage
    return Cell{static_cast<char>(g), 1, 0, static_cast<uint8_t>(method), c};
}

// Rows by configuration, columns by buffer type 0..7.
constexpr int K32 = 0, K64 = 1, M1 = 5;
constexpr bool c = true, n = false;
// A row's position is its configuration number, so rows must not be reordered, and the limit of 34
// in BlockConfigSpec has to follow any change in their count. Example: row 3, type 4 is 64 KiB,
// method 1 twice, no checksum. Row 7 defers to the header for type 3 alone. Rows 25 and 29 differ
// only in type 3, with 64 KiB against 1 MiB blocks.
constexpr Cell kTable[34][8] = {
    /* 0*/ {H, H, H, H, H, H, H, H},
    /* 1*/ {T(K32, 0, 0, n), T(K32, 0, 0, n), T(K32, 0, 0, n), T(K32, 0, 0, n), T(K32, 0, 0, n), T(K32, 0, 0, n), T(K32, 0, 0, n), T(K32, 0, 0, n)},
    /* 2*/ {T(K64, 0, 0, n), T(K64, 0, 0, n), T(K64, 0, 0, n), T(K64, 0, 0, n), T(K64, 0, 0, n), T(K64, 0, 0, n), T(K64, 0, 0, n), T(K64, 0, 0, n)},
    /* 3*/ {T(M1, 1, 1, n), T(M1, 1, 1, n), T(M1, 1, 1, n), T(K64, 0, 0, n), T(K64, 1, 1, n), T(M1, 1, 1, n), T(M1, 0, 0, n), T(K64, 0, 0, n)},
    /* 4*/ {T(M1, 0, 0, n), T(M1, 0, 0, n), T(M1, 0, 0, n), T(K64, 0, 0, n), T(K64, 0, 0, n), T(M1, 0, 0, n), O(M1, 1, n), T(K64, 0, 0, n)},
    /* 5*/ {T(M1, 0, 0, n), T(M1, 0, 0, n), T(M1, 0, 0, n), T(K64, 0, 0, n), T(K64, 0, 0, n), T(M1, 0, 0, n), T(M1, 0, 0, n), T(K64, 0, 0, n)},
    /* 6*/ {T(M1, 0, 0, n), T(M1, 0, 0, n), T(M1, 0, 0, n), T(M1, 0, 0, n), T(K64, 0, 0, n), T(M1, 0, 0, n), T(M1, 0, 0, n), T(M1, 0, 0, n)},
    /* 7*/ {T(K64, 1, 1, n), T(M1, 0, 0, n), T(M1, 0, 0, n), H, T(K64, 0, 0, n), T(M1, 0, 0, n), T(M1, 0, 0, n), T(M1, 0, 0, n)},
    /* 8*/ {T(K64, 1, 1, n), T(M1, 1, 1, n), T(M1, 1, 1, n), T(K64, 0, 0, n), T(K64, 1, 1, n), T(M1, 1, 1, n), T(M1, 0, 0, n), T(M1, 0, 0, n)},
    /* 9*/ {T(K64, 1, 1, c), T(M1, 1, 1, c), T(M1, 1, 1, c), T(K64, 0, 0, c), T(K64, 1, 1, c), T(M1, 1, 1, c), T(M1, 0, 0, c), T(M1, 0, 0, c)},
    /*10*/ {T(K64, 2, 1, c), T(M1, 2, 1, c), T(M1, 2, 1, c), T(K64, 2, 0, c), T(K64, 2, 1, c), T(M1, 2, 1, c), T(M1, 2, 0, c), T(M1, 2, 0, c)},
    /*11*/ {T(K64, 1, 1, c), T(M1, 1, 1, c), T(M1, 1, 1, c), T(K64, 2, 0, c), T(K64, 1, 1, c), T(M1, 1, 1, c), T(M1, 0, 0, c), T(M1, 0, 0, c)},
    /*12*/ {T(K64, 2, 1, c), T(M1, 2, 1, c), T(M1, 2, 1, c), T(K64, 0, 0, c), T(K64, 1, 1, c), T(M1, 1, 1, c), T(M1, 0, 0, c), T(M1, 0, 0, c)},
    /*13*/ {T(K64, 2, 1, c), T(M1, 2, 1, c), T(M1, 2, 1, c), T(K64, 2, 0, c), T(K64, 1, 1, c), T(M1, 1, 1, c), T(M1, 0, 0, c), T(M1, 0, 0, c)},
    /*14*/ {T(K64, 2, 1, c), T(M1, 2, 1, c), T(M1, 2, 1, c), T(K64, 2, 0, c), T(K64, 1, 1, c), T(M1, 1, 1, c), T(M1, 2, 0, c), T(M1, 0, 0, c)},
    /*15*/ {T(K64, 3, 1, c), T(M1, 3, 1, c), T(M1, 3, 1, c), T(K64, 3, 0, c), T(K64, 3, 1, c), T(M1, 3, 1, c), T(M1, 3, 0, c), T(M1, 3, 0, c)},
    /*16*/ {T(K64, 1, 1, c), T(M1, 1, 1, c), T(M1, 1, 1, c), T(K64, 3, 0, c), T(K64, 1, 1, c), T(M1, 1, 1, c), T(M1, 0, 0, c), T(M1, 0, 0, c)},
    /*17*/ {T(K64, 3, 1, c), T(M1, 3, 1, c), T(M1, 3, 1, c), T(K64, 0, 0, c), T(K64, 1, 1, c), T(M1, 1, 1, c), T(M1, 0, 0, c), T(M1, 0, 0, c)},
    /*18*/ {T(K64, 3, 1, c), T(M1, 3, 1, c), T(M1, 3, 1, c), T(K64, 3, 0, c), T(K64, 1, 1, c), T(M1, 1, 1, c), T(M1, 0, 0, c), T(M1, 0, 0, c)},
    /*19*/ {T(K64, 3, 1, c), T(M1, 3, 1, c), T(M1, 3, 1, c), T(K64, 3, 0, c), T(K64, 1, 1, c), T(M1, 1, 1, c), T(M1, 3, 0, c), T(M1, 0, 0, c)},
    /*20*/ {T(K64, 3, 3, c), T(M1, 3, 3, c), T(M1, 3, 3, c), T(K64, 3, 3, c), T(K64, 3, 3, c), T(M1, 3, 3, c), T(M1, 3, 3, c), O(M1, 3, c)},
    /*21*/ {T(K64, 1, 1, c), T(M1, 1, 1, c), T(M1, 1, 1, c), T(K64, 3, 3, c), T(K64, 1, 1, c), T(M1, 1, 1, c), T(M1, 0, 0, c), T(M1, 0, 0, c)},
    /*22*/ {T(K64, 3, 3, c), T(M1, 3, 3, c), T(M1, 3, 3, c), T(K64, 0, 0, c), T(K64, 1, 1, c), T(M1, 1, 1, c), T(M1, 0, 0, c), T(M1, 0, 0, c)},
    /*23*/ {T(K64, 3, 3, c), T(M1, 3, 3, c), T(M1, 3, 3, c), T(K64, 3, 3, c), T(K64, 1, 1, c), T(M1, 1, 1, c), T(M1, 0, 0, c), T(M1, 0, 0, c)},
    /*24*/ {T(K64, 3, 3, c), T(M1, 3, 3, c), T(M1, 3, 3, c), T(K64, 3, 3, c), T(K64, 1, 1, c), T(M1, 1, 1, c), T(M1, 3, 3, c), T(M1, 0, 0, c)},
    /*25*/ {T(K64, 3, 4, c), T(M1, 3, 4, c), T(M1, 3, 4, c), T(K64, 3, 4, c), T(K64, 3, 4, c), T(M1, 3, 4, c), T(M1, 3, 4, c), O(M1, 4, c)},
    /*26*/ {T(K64, 4, 4, c), T(M1, 4, 4, c), T(M1, 4, 4, c), T(K64, 4, 4, c), T(K64, 4, 4, c), T(M1, 4, 4, c), T(M1, 4, 4, c), O(M1, 4, c)},
    /*27*/ {T(K64, 2, 4, c), T(M1, 2, 4, c), T(M1, 2, 4, c), T(K64, 2, 4, c), T(K64, 2, 4, c), T(M1, 2, 4, c), T(M1, 2, 4, c), O(M1, 4, c)},
    /*28*/ {T(K64, 2, 3, c), T(M1, 2, 3, c), T(M1, 2, 3, c), T(K64, 2, 3, c), T(K64, 2, 3, c), T(M1, 2, 3, c), T(M1, 2, 3, c), O(M1, 3, c)},
    /*29*/ {T(K64, 3, 4, c), T(M1, 3, 4, c), T(M1, 3, 4, c), T(M1, 3, 4, c), T(K64, 3, 4, c), T(M1, 3, 4, c), T(M1, 3, 4, c), O(M1, 4, c)},
    /*30*/ {T(K64, 4, 4, c), T(M1, 4, 4, c), T(M1, 4, 4, c), T(M1, 4, 4, c), T(K64, 4, 4, c), T(M1, 4, 4, c), T(M1, 4, 4, c), O(M1, 4, c)},
    /*31*/ {T(K64, 2, 4, c), T(M1, 2, 4, c), T(M1, 2, 4, c), T(M1, 2, 4, c), T(K64, 2, 4, c), T(M1, 2, 4, c), T(M1, 2, 4, c), O(M1, 4, c)},
    /*32*/ {T(K64, 2, 3, c), T(M1, 2, 3, c), T(M1, 2, 3, c), T(M1, 2, 3, c), T(K64, 2, 3, c), T(M1, 2, 3, c), T(M1, 2, 3, c), O(M1, 3, c)},
    /*33*/ {T(K64, 2, 5, c), T(M1, 2, 5, c), T(M1, 2, 5, c), T(M1, 2, 5, c), T(K64, 2, 5, c), T(M1, 2, 5, c), T(M1, 2, 5, c), O(M1, 5, c)},
};

// 0x8000 shifted left by g: 0 gives 32,768, 1 gives 65,536 and 5 gives 1,048,576. An 'H' cell must
// be handled before this call, as its character code is no valid shift for 32 bits.
uint32_t GeometrySize(int g) { return 0x8000u << g; }

// The header's block size as the reader derives its geometry.
uint32_t HeaderGeometrySize(uint32_t block_size) {
    if (block_size == 0) return 0x100000;
    // Accepts just the powers of two from 16 KiB to 1 MiB. Any other size, such as 48 KiB or 2
    // MiB, becomes 1 MiB, the same as 0.
    for (uint32_t s = 0x4000; s <= 0x100000; s <<= 1)
        if (s == block_size) return s;
    return 0x100000;
}

}  // namespace

// Turns a table cell into the settings for one block. Both indexes are checked first, because the
// table lookup itself has no bounds check.
BlockSpec BlockConfigSpec(unsigned config, unsigned type, const HeaderBlockInfo& hdr) {
    if (config >= 34) throw std::out_of_range("qwaxgen: block configuration " + std::to_string(config) + " has no row");
    if (type >= 8) throw std::out_of_range("qwaxgen: buffer type " + std::to_string(type) + " has no column");
    const Cell& cell = kTable[config][type];
    BlockSpec row;
    if (cell.geometry == 'H') {
        row.block_size = HeaderGeometrySize(hdr.block_size);
        // A header block size of 0 means one stage, even when double_cmp is set.
        row.two_stage = hdr.block_size != 0 && hdr.double_cmp != 0;
        // In the header form the outer stage is method 0 whatever the inner method is.
        row.first_method = 0;
        // Taken from the header unchecked; an unknown id throws in Compress once a block is
        // encoded.
        row.method = hdr.compression_method;
        row.checksum = false;
        return row;
    }
    row.block_size = GeometrySize(cell.geometry);
    row.two_stage = cell.stages != 1;
    row.first_method = cell.first;
    row.method = cell.method;
    row.checksum = cell.checksum;
    return row;
}

Bytes EncodeBlock(const BlockSpec& row, const Bytes& raw) {
    Bytes stored = Compress(row.method, raw);
    if (row.two_stage) stored = Compress(row.first_method, stored);
    // Computed over the stored bytes after the last stage, so a reader can check and drop it
    // before decompressing.
    if (row.checksum) stored.push_back(XorChecksum(stored));
    return stored;
}

Bytes MakeBlock(unsigned config, unsigned type, const Bytes& raw, const HeaderBlockInfo& hdr) {
    BlockSpec row = BlockConfigSpec(config, type, hdr);
    // The limit applies to the raw bytes: a full or shorter block passes, 65,537 bytes for a 64
    // KiB row throw. The stored form may come out larger than the block size.
    if (raw.size() > row.block_size)
        throw std::length_error("qwaxgen: " + std::to_string(raw.size()) + " bytes exceed the block size " +
                                std::to_string(row.block_size));
    return EncodeBlock(row, raw);
}

// The order of the calls is the stored order of the fields, and order is handed to the writer for
// all of them.
Bytes BlockLayout::encode(uint32_t order) const {
    ByteWriter w(order);
    w.unit(offset).word(length).word(session);
    return w.take();
}

// The same leading fields as encode() without the session, which a reader of this form must know
// from elsewhere.
Bytes BlockLayout::encode_entry12(uint32_t order) const {
    ByteWriter w(order);
    w.unit(offset).word(length);
    return w.take();
}

}  // namespace qwaxgen
