// Scan buffers: the configuration table, block decompression with the
// checksum, the block cache, layout lookup and filling, the wait for chain
// blocks of a file still being written, 64-bit block offsets.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scanbuf_test_util.h"
#include "sys/debuglog.h"
#include "sys/settings.h"
#include "vcmem/vc_mem.h"

namespace {

using namespace qwaxgen;
using blocktest::BlockFile;
using blocktest::Held;
using blocktest::Install;
using blocktest::Pattern;

// A reader data alone (no file) with a header configuration.
struct Bare {
    // The two members are tied by pointer, and C++ destroys members in reverse order of
    // declaration. With d declared first, disk goes away while d still exists, so keep this order.
    qwrData20 d;
    qwrDisk disk;
    Bare(unsigned config, uint32_t blockSize = 0x10000, uint8_t method = 0, uint8_t doubleCmp = 0) {
        d.fixed_hdr.blk_config_num = static_cast<uint8_t>(config);
        d.fixed_hdr.block_size = blockSize;
        d.fixed_hdr.compression_method = method;
        d.fixed_hdr.double_cmp = doubleCmp;
        // The reader data stands in as its own master, and disk points at d as well. Both are
        // addresses inside this object, so a copied Bare would still refer to the original. Build
        // it in place and don't copy or move it.
        d.master = &d;
        disk.data20 = &d;
        disk.byteOrder = QWR_ORDER_HOST;
        // This comes last because it derives d's shift, mask and blocks per 4 GiB from the header
        // fields set above, reached through disk.data20. Its messages about a bad block size
        // therefore appear while the constructor runs, which decides where
        // HeaderGeometryFromTheBlockSize has to start its capture.
        disk.SetBlkGeometryByHdr();
    }
    // The layouts are cleaned up while disk still reaches d, and the decompression object is
    // destroyed before d itself ends. The pointer is cleared last because d is a plain member
    // here, so disk is left with nothing to follow when its own destructor runs right after this
    // body.
    ~Bare() {
        disk.CleanUpBlkLayouts();
        qwCmpObj_Destroy(d.cmp_obj);
        disk.data20 = nullptr;
    }
};

// Returns the smallest s for which 1 << s is at least size. For a power of two that is its exact
// exponent: 0x8000 gives 15 and 0x100000 gives 20. Sizes 0 and 1 both give 0. A size above 1u <<
// 31 must not be passed, since the loop would then shift by the full width of the type.
uint32_t ShiftOf(uint32_t size) {
    uint32_t s = 0;
    while ((1u << s) < size) ++s;
    return s;
}

// ---- configuration ---------------------------------------------------------

TEST(ScanBufConfig, EveryCellMatchesTheWritersTable) {
    // Two header variants for the header cells: 64 KiB one-stage zlib, and
    // 32 KiB two-stage zstd (first stage 0).
    struct HeaderCase {
        uint32_t size;
        uint8_t method, doubleCmp;
    };
    for (const HeaderCase hc : {HeaderCase{0x10000, 2, 0}, HeaderCase{0x8000, 3, 1}}) {
        // The header values that BlockConfigSpec gets here are the same ones the reader finds in
        // its own header, so cells that defer to the header can be compared like the fixed ones.
        const HeaderBlockInfo info{hc.size, hc.method, hc.doubleCmp};
        for (unsigned config = 0; config < 34; ++config) {
            // A new Bare for each configuration keeps its reader data apart from the previous one,
            // while the eight buffer types of one configuration share it.
            Bare b(config, hc.size, hc.method, hc.doubleCmp);
            for (unsigned char type = 0; type < 8; ++type) {
                SCOPED_TRACE("config " + std::to_string(config) + " type " + std::to_string(type));
                // The expected cell comes from the table the test files are encoded with.
                // Agreement here is what lets the later tests write a block with that table and
                // expect the reader to pick the matching method, stage count and checksum.
                const BlockSpec want = BlockConfigSpec(config, type, info);
                qwrScanBuf* s = nullptr;
                ASSERT_EQ(b.disk.AllocScanBuf(&s, type), 0);
                EXPECT_EQ(s->blk_shift, ShiftOf(want.block_size));
                EXPECT_EQ(s->blk_mask, want.block_size - 1);
                // The dividend is 2^32, which does not fit in 32 bits, so the division is done in
                // 64 bits and only the quotient is narrowed. Blocks of 0x8000 bytes give 0x20000
                // per 4 GiB, blocks of 1 MiB give 0x1000.
                EXPECT_EQ(s->blks_per_4g, static_cast<uint32_t>((uint64_t{1} << 32) / want.block_size));
                EXPECT_EQ(s->two_stage, want.two_stage ? 1 : 0);
                EXPECT_EQ(s->cmp_method, want.method);
                // The first method is compared just for two-stage cells, because a one-stage cell
                // has no first stage to agree on.
                if (want.two_stage) {
                    EXPECT_EQ(s->first_cmp_method, want.first_method);
                }
                EXPECT_EQ(s->checksum, want.checksum ? 1 : 0);
                // Configuration 0 is the exception in blk_size: the buffer reports the size of its
                // whole data area there, although its shift and mask still follow the header's
                // block size.
                EXPECT_EQ(s->blk_size, config == 0 ? QWR_SBUF_DATA_SIZE : want.block_size);
                // Configuration 0 takes its geometry from the header too, yet it does not count as
                // various. The answer is true for a single cell of the table, type 3 of
                // configuration 7.
                EXPECT_EQ(b.disk.IsVariousBlkCfg(type), config == 7 && type == 3);
                EXPECT_EQ(s->begin, s->data_area());
                EXPECT_EQ(s->end - s->begin, static_cast<ptrdiff_t>(QWR_SBUF_DATA_SIZE));
                EXPECT_EQ(s->is_dcmp, 0);
                // FreeScanBuf takes the address of the pointer and nulls it, so a released buffer
                // cannot be reached through the caller's variable afterwards.
                qwrDisk::FreeScanBuf(&s);
                EXPECT_EQ(s, nullptr);
            }
        }
    }
}

// The expected values are literals here and do not pass through BlockConfigSpec, so an error
// shared by that table and the reader would still show up. The second half covers the arguments
// and configurations for which no buffer is handed out.
TEST(ScanBufConfig, NamedCellsAndRefusals) {
    struct Row {
        unsigned config;
        unsigned char type;
        // The three numbers of a row belong together: the mask is (1 << shift) - 1 and the count
        // per 4 GiB is 1 << (32 - shift). For shift 15 that makes 0x7FFF and 0x20000.
        uint32_t shift, mask, per4g;
        uint8_t twoStage, first, method, checksum;
    };
    // Header: 64 KiB, method byte 4, byte 48 set.
    const Row rows[] = {
        {0, 5, 16, 0xFFFF, 0x10000, 1, 0, 4, 0},   // the header's geometry and method
        {7, 0, 16, 0xFFFF, 0x10000, 1, 1, 1, 0},   // 64K 1>1
        {7, 3, 16, 0xFFFF, 0x10000, 1, 0, 4, 0},   // header
        {4, 6, 20, 0xFFFFF, 0x1000, 0, 0, 1, 0},   // 1M 1
        {1, 2, 15, 0x7FFF, 0x20000, 1, 0, 0, 0},   // 32K 0>0
        {20, 7, 20, 0xFFFFF, 0x1000, 0, 0, 3, 1},  // 1M 3 c
        {33, 3, 20, 0xFFFFF, 0x1000, 1, 2, 5, 1},  // 1M 2>5 c
        {10, 3, 16, 0xFFFF, 0x10000, 1, 2, 0, 1},  // 64K 2>0 c
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.config * 10 + r.type);
        // The header asks for method 4 in two stages. Only rows that defer to the header show that
        // pair; a fixed cell such as configuration 4, type 6 must still come out as one stage with
        // method 1, whatever the header holds.
        Bare b(r.config, 0x10000, 4, 1);
        qwrScanBuf* s = nullptr;
        ASSERT_EQ(b.disk.AllocScanBuf(&s, r.type), 0);
        EXPECT_EQ(s->blk_shift, r.shift);
        EXPECT_EQ(s->blk_mask, r.mask);
        EXPECT_EQ(s->blks_per_4g, r.per4g);
        EXPECT_EQ(s->two_stage, r.twoStage);
        EXPECT_EQ(s->first_cmp_method, r.first);
        EXPECT_EQ(s->cmp_method, r.method);
        EXPECT_EQ(s->checksum, r.checksum);
        qwrDisk::FreeScanBuf(&s);
    }

    // A configuration without a row is a damaged file; types 8 and up, a
    // null out pointer and missing reader data are refused too.
    for (unsigned config : {34u, 200u, 255u}) {
        Bare b(config);
        // The pointer starts as a non-null value that is no buffer and is never dereferenced by
        // the test. By the end of both refusals it has to be null, so a caller that ignores the
        // return code is not left with a stale pointer.
        qwrScanBuf* s = reinterpret_cast<qwrScanBuf*>(1);
        qwrtest::CaptureStd cap;
        EXPECT_EQ(b.disk.AllocScanBuf(&s, 1), -1);
        EXPECT_EQ(b.disk.ChangeScanBufCfg(&s, 1), -1);
        cap.Stop();
        EXPECT_EQ(s, nullptr);
        EXPECT_NE(cap.err().find("Block configuration " + std::to_string(config) +
                                 " is unknown, the file is damaged.\n"),
                  std::string::npos);
    }
    // Configuration 9 has a row in the table, so the refusals below are due to the arguments alone
    // and not to the configuration.
    Bare b(9);
    qwrScanBuf* s = nullptr;
    EXPECT_EQ(b.disk.AllocScanBuf(&s, 8), -1);
    EXPECT_EQ(b.disk.AllocScanBuf(nullptr, 0), -1);
    EXPECT_EQ(b.disk.AllocScanBuf(nullptr), -1);
    // A qwrDisk with no reader data attached has no configuration to look up, so asking for a
    // typed buffer fails. The form without a type needs no configuration and succeeds on the same
    // object further down.
    qwrDisk none;
    EXPECT_EQ(none.AllocScanBuf(&s, 0), -1);
    EXPECT_EQ(s, nullptr);
    // The default buffer: nothing configured.
    ASSERT_EQ(none.AllocScanBuf(&s), 0);
    EXPECT_EQ(s->blk_shift, 0u);
    EXPECT_EQ(s->cursor, s->begin);
    EXPECT_EQ(s->blk_cache, nullptr);
    qwrDisk::FreeScanBuf(&s);
}

TEST(ScanBufConfig, ChangeKeepsChecksumCacheAndPosition) {
    {
        // Configuration 7: a type-0 buffer turned into the header's type 3.
        Bare b(7, 0x40000, 2, 1);
        qwrScanBuf* s = nullptr;
        ASSERT_EQ(b.disk.AllocScanBuf(&s, 0), 0);
        s->checksum = 1;  // not what configuration 7 has: must stay as it is
        // Block 5, offset 6 is an arbitrary position, set before the change so that the checks
        // below can tell whether it survived.
        b.disk.SetBlkIdxBlkOff(s, 5, 6, 0);
        ASSERT_EQ(b.disk.ChangeScanBufCfg(&s, 3), 0);
        // The header's block size of 0x40000 is 1 << 18, so the shift moves from 16 to 18, and
        // blk_size follows it. The checksum flag and the position are the fields that must come
        // through untouched.
        EXPECT_EQ(s->blk_shift, 18u);
        EXPECT_EQ(s->blk_size, 0x40000u);
        EXPECT_EQ(s->two_stage, 1);
        EXPECT_EQ(s->cmp_method, 2);
        EXPECT_EQ(s->first_cmp_method, 0);  // the header's two stages start with method 0
        EXPECT_EQ(s->checksum, 1);
        EXPECT_EQ(s->blk_idx, 5u);
        EXPECT_EQ(s->blk_off, 6u);
        ASSERT_EQ(b.disk.ChangeScanBufCfg(&s, 0), 0);  // and back: 64K 1>1
        EXPECT_EQ(s->blk_shift, 16u);
        EXPECT_EQ(s->first_cmp_method, 1);
        qwrDisk::FreeScanBuf(&s);
    }
    {
        // Configuration 9: type 3 (64K 0>0 c) to type 6 (1M 0>0 c); a cache stays.
        Bare b(9);
        // The number of split files has to be set before the buffer is allocated, because
        // allocation is where a type-3 buffer gets its cache, and with no split files it gets
        // none.
        b.d.extend_close_hdr.number_of_vc_qwax = 2;
        qwrScanBuf* s = nullptr;
        ASSERT_EQ(b.disk.AllocScanBuf(&s, 3), 0);
        ASSERT_NE(s->blk_cache, nullptr);
        LRUBlockBufferCacheMgr* cache = s->blk_cache;
        // CapacityByBufferType shows that a type-6 buffer gets no cache when allocated directly.
        // Finding the same pointer after the change therefore means that the cache was carried
        // over, neither dropped nor built anew.
        ASSERT_EQ(b.disk.ChangeScanBufCfg(&s, 6), 0);
        EXPECT_EQ(s->blk_shift, 20u);
        EXPECT_EQ(s->blk_cache, cache);
        EXPECT_EQ(s->checksum, 1);
        qwrDisk::FreeScanBuf(&s);
    }
    {
        // Configuration 0: nothing changes.
        Bare b(0, 0x8000);
        qwrScanBuf* s = nullptr;
        ASSERT_EQ(b.disk.AllocScanBuf(&s, 1), 0);
        // The 9 is a marker. If the change below rewrote the buffer from the header, as allocation
        // did, the marker would be gone.
        s->cmp_method = 9;
        ASSERT_EQ(b.disk.ChangeScanBufCfg(&s, 4), 0);
        EXPECT_EQ(s->cmp_method, 9);
        qwrDisk::FreeScanBuf(&s);
        EXPECT_EQ(b.disk.ChangeScanBufCfg(nullptr, 1), -1);
        EXPECT_EQ(b.disk.ChangeScanBufCfg(&s, 1), -1);  // a null buffer
    }
}

// Checks the shift, mask and blocks per 4 GiB derived from the header's block size. Powers of two
// from 0x4000 to 0x100000 are taken as they are, and the other sizes tried here fall back to 1 MiB
// with a message.
TEST(ScanBufConfig, HeaderGeometryFromTheBlockSize) {
    struct Row {
        uint32_t size, shift;
        bool message;
    };
    // 0x30000 is no power of two, 0x2000 is too small and 0x200000 too large, so all three end at
    // shift 20. The valid size 0x100000 also has shift 20, so the message column is what tells a
    // fallback from an accepted size.
    const Row rows[] = {{0x4000, 14, false},  {0x8000, 15, false},  {0x10000, 16, false}, {0x20000, 17, false},
                        {0x40000, 18, false}, {0x80000, 19, false}, {0x100000, 20, false}, {0x30000, 20, true},
                        {0x2000, 20, true},   {0x200000, 20, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.size);
        // The capture has to start before the Bare is built, since its constructor computes the
        // geometry and prints the message. These texts go to standard output, unlike the block
        // errors checked elsewhere in these tests, which go to standard error.
        qwrtest::CaptureStd cap;
        Bare b(0, r.size);
        cap.Stop();
        EXPECT_EQ(b.d.blk_shift, r.shift);
        EXPECT_EQ(b.d.blk_mask, (1u << r.shift) - 1);
        EXPECT_EQ(b.d.blks_per_4g, 1u << (32 - r.shift));
        const std::string msg = "Not supported block size: " + std::to_string(r.size) + "!\n";
        // Comparing the search result with the flag checks both directions: the message must
        // appear for a refused size and must be absent for an accepted one.
        EXPECT_EQ(cap.out().find(msg) != std::string::npos, r.message) << cap.out();
        EXPECT_EQ(cap.out().find("Will try 1024KB (default size)\n") != std::string::npos, r.message);
    }
}

// ---- decompression -----------------------------------------------------------

struct MethodRow {
    unsigned config;       // fixed byte 59
    uint8_t method;        // fixed byte 65
    uint8_t doubleCmp;     // fixed byte 48
    unsigned char type;
    const char* what;
};

// The method and doubleCmp columns matter where the cell defers to the header, that is for
// configuration 0 and for type 3 of configuration 7. In the other rows the configuration fixes the
// methods, so the 1 in the "64K 1>1" row has no influence. The round-trip test and the damage test
// both walk this table.
const MethodRow kMethodRows[] = {
    {0, 0, 0, 1, "header LZO1B"},
    {0, 0, 1, 1, "header two stages 0>0"},
    {7, 1, 0, 3, "configuration 7 type 3: header LZO1X"},
    {7, 1, 1, 3, "configuration 7 type 3: header two stages 0>1"},
    {7, 1, 0, 0, "64K 1>1"},
    {4, 0, 0, 6, "1M LZO1X one stage"},
    {10, 0, 0, 0, "64K zlib>LZO1X, checksum"},
    {15, 0, 0, 3, "64K zstd16>LZO1B, checksum"},
    {20, 0, 0, 7, "1M zstd16 one stage, checksum"},
    {26, 0, 0, 4, "64K zstd8>zstd8, checksum"},
    {27, 0, 0, 2, "1M zlib>zstd8, checksum"},
    {28, 0, 0, 7, "1M zstd16 one stage, checksum"},
    {33, 0, 0, 1, "1M zlib>zstd adaptive, checksum"},
    {33, 0, 0, 7, "1M zstd adaptive one stage, checksum"},
};

// Writes the three header bytes that select how a block is coded. The tests call it before they
// add blocks or open the file, so that the encoder and the reader work from the same
// configuration.
void SetConfig(Header20& h, const MethodRow& r) {
    h.fixed().set(hdr_fixed::blk_config_num, r.config);
    h.fixed().set(hdr_fixed::compression_method, r.method);
    h.fixed().set(hdr_fixed::double_cmp, r.doubleCmp);
}

// Stores four blocks for each row and reads them back out of order. It checks the bytes, the
// cursor, the index of the block held and the session number from the layout.
TEST(DecompressBlk, EveryMethodAndStageRoundTrips) {
    for (const MethodRow& r : kMethodRows) {
        SCOPED_TRACE(r.what);
        BlockFile f;
        SetConfig(f.header(), r);
        // The sizes include a single byte, exactly 32 KiB and one byte less than that, beside an
        // ordinary short block. Each has its own pattern seed, so reading the wrong block cannot
        // pass unnoticed.
        const std::vector<Bytes> raws = {Pattern(1000, 1), Pattern(0x8000, 2), Pattern(1, 3), Pattern(0x7FFF, 4)};
        std::vector<qwaxgen::BlockLayout> layouts;
        // The final argument is the session number stored in the layout; it comes back through
        // GetSessionIdxBySBuf below.
        for (const Bytes& raw : raws) layouts.push_back(f.add(r.type, raw, 7));
        f.open();
        Install(f.data().vc_blk_layouts, layouts);
        // Installing the layouts is not enough for value-change blocks. The lookup also compares
        // the block index with this header total and refuses an index that is not below it.
        f.data().flush_hdr.total_vc_blk_count = static_cast<uint32_t>(layouts.size());
        qwrScanBuf* s = f.buffer(r.type, QWR_SBUF_STREAM_VC);
        // The order jumps forwards and backwards through the file, and the repeated 1 asks for a
        // block that the buffer already holds.
        for (uint32_t i : {3u, 0u, 2u, 1u, 1u}) {
            ASSERT_EQ(f.place(s, i, 0), 0) << i;
            EXPECT_EQ(Held(s), raws[i]);
            EXPECT_EQ(s->cursor, s->begin);
            EXPECT_EQ(s->dcmp_blk_idx, i);
            EXPECT_EQ(f.disk().GetSessionIdxBySBuf(s), 7u);
        }
        // An offset inside the block places the cursor there.
        ASSERT_EQ(f.place(s, 1, 0x7000), 0);
        // Block 1 is the one with 0x8000 bytes, so offset 0x7000 lies inside its data.
        EXPECT_EQ(s->cursor - s->begin, 0x7000);
    }
}

TEST(DecompressBlk, ChecksumPassAndFail) {
    // Configuration 9 checks a checksum byte; configuration 8 has the same
    // methods for type 0 (64K 1>1) without one.
    const Bytes raw = Pattern(3000, 9);
    const Bytes plain = MakeBlock(8, 0, raw, HeaderBlockInfo{});
    // This is a precondition of the test. A checked block passes when its bytes XOR to 0, so a
    // plain block that happened to fold to 0 would be accepted under configuration 9, and the
    // failure expected below would not occur.
    ASSERT_NE(XorChecksum(plain), 0);  // the unchecked block does not fold to 0
    Bytes checked = MakeBlock(9, 0, raw, HeaderBlockInfo{});
    ASSERT_EQ(checked.size(), plain.size() + 1);
    Bytes flipped = checked;
    // Flipping one bit changes the XOR over the block by exactly that bit. A fold of 0 becomes
    // 0x10, so a single flipped bit is always caught, wherever it lies.
    flipped[flipped.size() / 2] ^= 0x10;

    for (unsigned config : {8u, 9u}) {
        SCOPED_TRACE(config);
        BlockFile f;
        f.header().fixed().set(hdr_fixed::blk_config_num, config);
        std::vector<qwaxgen::BlockLayout> layouts = {f.gen().append_block(plain), f.gen().append_block(checked),
                                                      f.gen().append_block(flipped)};
        // A copy of the good checked layout whose length is then set to 0. The bytes in the file
        // are fine, so the failure expected for index 3 comes from the empty length alone.
        layouts.push_back(layouts[1]);
        layouts.back().length = 0;  // a zero length
        f.open();
        Install(f.data().var_blk_layouts, layouts);
        qwrScanBuf* s = f.buffer(0, QWR_SBUF_STREAM_VAR);
        ASSERT_EQ(s->checksum, config == 9 ? 1 : 0);

        qwrtest::CaptureStd cap;
        const qwaxRC plainRc = f.place(s, 0);
        cap.Stop();
        // The same stored bytes give opposite results. Configuration 8 has no checksum and decodes
        // them, while configuration 9 expects one and has to refuse them before handing out data.
        if (config == 8) {
            EXPECT_EQ(plainRc, 0);
            EXPECT_EQ(Held(s), raw);
        } else {
            EXPECT_EQ(plainRc, -1);
            EXPECT_NE(cap.err().find("Decompress error: checksum failed"), std::string::npos);
            EXPECT_EQ(s->is_dcmp, 0);
            // After a failure the cursor sits at the end of the decompressed data, so a caller
            // that ignores the return code finds no bytes left to read.
            EXPECT_EQ(s->cursor, s->dcmp_end);
        }
        // The blocks with a checksum byte are tried under configuration 9 alone, the one whose
        // buffer has the checksum flag set.
        if (config == 9) {
            ASSERT_EQ(f.place(s, 1), 0);
            EXPECT_EQ(Held(s), raw);
            for (uint32_t bad : {2u, 3u}) {
                qwrtest::CaptureStd c2;
                EXPECT_EQ(f.place(s, bad), -1);
                c2.Stop();
                EXPECT_NE(c2.err().find("Decompress error: checksum failed"), std::string::npos) << bad;
                EXPECT_EQ(c2.err().find("checksum failed\n"), std::string::npos);  // no line end
            }
        }
    }
    // The fold itself: equal to the XOR of all bytes, at every length and alignment.
    const Bytes data = Pattern(64, 5);
    // Eight starting offsets combined with every length that fits, from 0 to 64 - start, cover the
    // unaligned heads and short tails that a fold working on several bytes at a time has to treat
    // separately.
    for (size_t start = 0; start < 8; ++start)
        for (size_t len = 0; len + start <= data.size(); ++len) {
            // The reference result is built one byte at a time, so it does not depend on alignment
            // or on how the bytes are grouped.
            uint8_t x = 0;
            for (size_t i = 0; i < len; ++i) x ^= data[start + i];
            ASSERT_EQ(BlockChecksumXorFold(data.data() + start, static_cast<int>(len)), x) << start << " " << len;
        }
    // A null pointer and a negative length both count as no data and fold to 0, the same value as
    // an empty range.
    EXPECT_EQ(BlockChecksumXorFold(nullptr, 5), 0);
    EXPECT_EQ(BlockChecksumXorFold(data.data(), -1), 0);
}

// Feeds each method blocks that are cut short, altered, out of the file or too long. A failure
// must be reported and leave the buffer within its bounds, and the same buffer must still read a
// good block afterwards.
TEST(DecompressBlk, TruncatedAndDamagedBlocksFailCleanly) {
    const Bytes raw = Pattern(20000, 11);
    for (const MethodRow& r : kMethodRows) {
        SCOPED_TRACE(r.what);
        BlockFile f;
        SetConfig(f.header(), r);
        const qwaxgen::BlockLayout good = f.add(r.type, raw);
        // Encodes the same data once more to get the stored bytes in memory, where single bits can
        // be flipped. The flipped copies are appended as blocks of their own, so the good block in
        // the file stays intact.
        const Bytes stored = MakeBlock(f.config(), r.type, raw, f.hdr_info());
        std::vector<qwaxgen::BlockLayout> layouts;
        // Truncations: the layout names fewer stored bytes.
        for (uint32_t cut : {1u, 3u, good.length / 2, good.length - 1}) {
            qwaxgen::BlockLayout l = good;
            // The cuts run from one byte to all but one: with a cut of good.length - 1 a single
            // stored byte is left. These four layouts take the indexes 0 to 3.
            l.length = good.length - cut;
            layouts.push_back(l);
        }
        // Bit flips all over the stored bytes.
        for (size_t pos : {size_t{0}, size_t{1}, size_t{5}, stored.size() / 3, stored.size() / 2, stored.size() - 2,
                           stored.size() - 1}) {
            Bytes bad = stored;
            // The flipped bit varies with the position: position 1 gets 0x02 and position 5 gets
            // 0x20.
            bad[pos] ^= static_cast<uint8_t>(0x01 << (pos % 8));
            layouts.push_back(f.gen().append_block(bad));
        }
        // This must equal the number of positions in the list above. The loop below uses it to
        // recognise the flipped blocks, which take the indexes 4 to 10. Index 11 is then the block
        // past the file, 12 the one that is too long, and 13 the good one.
        const size_t flips = 7;
        // A block beyond the end of the file, and one longer than the data area.
        qwaxgen::BlockLayout past = good;
        // The offset of 1 GiB is far past the end of this small file, so no stored bytes can be
        // read there.
        past.offset = 1u << 30;
        layouts.push_back(past);
        qwaxgen::BlockLayout huge = good;
        huge.length = QWR_SBUF_DATA_SIZE + 1;
        layouts.push_back(huge);
        layouts.push_back(good);
        f.open();
        Install(f.data().vc_blk_layouts, layouts);
        f.data().flush_hdr.total_vc_blk_count = static_cast<uint32_t>(layouts.size());
        qwrScanBuf* s = f.buffer(r.type, QWR_SBUF_STREAM_VC);
        const bool checked = s->checksum != 0;

        qwrtest::CaptureStd cap;
        // The condition i + 1 < size leaves out the last layout, which is the good block and is
        // read after the loop.
        for (uint32_t i = 0; i + 1 < layouts.size(); ++i) {
            const qwaxRC rc = f.place(s, i);
            const bool flip = i >= 4 && i < 4 + flips;
            // Without a checksum a flipped bit may still decode, for instance when it only alters
            // a literal byte, so no result can be demanded in that case. Truncated, misplaced and
            // oversized blocks must fail under every row, and flipped ones as well where a
            // checksum is kept.
            if (!flip || checked) {
                EXPECT_EQ(rc, -1) << i;
            }
            // Whatever the result, the buffer stays within its area.
            EXPECT_LE(s->begin, s->cursor);
            EXPECT_LE(s->cursor, s->dcmp_end);
            EXPECT_LE(s->dcmp_end, s->end);
            // A failed read has to leave two traces: no block counts as decompressed, and the same
            // code that was returned is kept in read_rc.
            if (rc != 0) {
                EXPECT_EQ(s->is_dcmp, 0);
                EXPECT_EQ(s->read_rc, rc);
            }
        }
        cap.Stop();
        EXPECT_NE(cap.err().find("Decompress error: cmp_len > (sbuf->end- sbuf->begin).\n"), std::string::npos);
        EXPECT_NE(cap.err().find(checked ? "Decompress error: checksum failed" : "Failed to decompress a block"),
                  std::string::npos);
        // The good block still reads, and an offset beyond its data fails.
        ASSERT_EQ(f.place(s, static_cast<uint32_t>(layouts.size() - 1)), 0);
        // The buffer went through all the failures above, so this also shows that no state of a
        // failed block leaks into the next good one.
        EXPECT_EQ(Held(s), raw);
        qwrtest::CaptureStd cap2;
        // The block holds 20000 bytes at offsets 0 to 19999, so 20000 is the first offset beyond
        // its data.
        EXPECT_EQ(f.place(s, static_cast<uint32_t>(layouts.size() - 1), 20000), -1);
        cap2.Stop();
        EXPECT_NE(cap2.err().find("Decompress error: sbuf->cursor >= sbuf->dcmp_end.\n"), std::string::npos);
    }
}

// The data area bounds both what a block decompresses to and what is stored
// of it: exactly the area's size is a block, one byte more is refused.
TEST(DecompressBlk, BlocksOfExactlyTheDataAreaSize) {
    const MethodRow rows[] = {
        {0, 0, 0, 1, "header LZO1B"},
        {7, 1, 0, 3, "configuration 7 type 3: header LZO1X"},
        {7, 2, 1, 3, "configuration 7 type 3: header two stages 0>zlib"},
        {10, 0, 0, 0, "64K zlib>LZO1X, checksum"},
        {33, 0, 0, 1, "1M zlib>zstd adaptive, checksum"},
        {20, 0, 0, 7, "1M zstd16 one stage, checksum"},
    };
    for (const MethodRow& r : rows) {
        // The two sizes are the last one that fits the data area and the first one that does not,
        // so an error of one in either direction makes a row fail.
        for (const size_t n : {size_t{QWR_SBUF_DATA_SIZE}, size_t{QWR_SBUF_DATA_SIZE} + 1}) {
            SCOPED_TRACE(testing::Message() << r.what << ", " << n << " bytes");
            BlockFile f;
            SetConfig(f.header(), r);
            const Bytes raw = Pattern(n, 3);
            // The block is encoded directly from the cell's specification and appended as raw
            // bytes, so its layout records just what the encoder produced for this size.
            const qwaxgen::BlockLayout l =
                f.gen().append_block(EncodeBlock(BlockConfigSpec(f.config(), r.type, f.hdr_info()), raw));
            f.open();
            Install(f.data().vc_blk_layouts, {l});
            f.data().flush_hdr.total_vc_blk_count = 1;
            qwrScanBuf* s = f.buffer(r.type, QWR_SBUF_STREAM_VC);
            qwrtest::CaptureStd cap;
            const qwaxRC rc = f.place(s, 0);
            cap.Stop();
            if (n == QWR_SBUF_DATA_SIZE) {
                ASSERT_EQ(rc, 0) << cap.err();
                EXPECT_EQ(Held(s), raw);
            } else {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(s->is_dcmp, 0);
                // The stored form may well be small enough to read. It is the decompressed size
                // that exceeds the area, so the refusal comes from the decompression step and not
                // from the length check tested below.
                EXPECT_NE(cap.err().find("Failed to decompress a block"), std::string::npos);
            }
        }
    }
    // Stored bytes filling the area (a zlib stream and bytes behind its end,
    // which inflating leaves unread) are read whole; one byte more is refused
    // before anything is read.
    BlockFile f;
    // Configuration 7 with type 3 takes its method from the header, here one-stage zlib. That cell
    // keeps no checksum, so the filler appended to the stream below cannot upset one.
    f.header().fixed().set(hdr_fixed::blk_config_num, 7);
    f.header().fixed().set(hdr_fixed::compression_method, 2);
    const Bytes raw = Pattern(5000, 4);
    Bytes stored = Compress(kZlib, raw);
    stored.resize(QWR_SBUF_DATA_SIZE + 1, 0xAB);
    qwaxgen::BlockLayout full = f.gen().append_block(stored);
    // The copy is taken before full is shortened. Both layouts name the same offset and differ by
    // one byte in length: exactly the size of the area, and one more.
    qwaxgen::BlockLayout over = full;
    full.length = QWR_SBUF_DATA_SIZE;
    f.open();
    Install(f.data().vc_blk_layouts, {full, over});
    f.data().flush_hdr.total_vc_blk_count = 2;
    qwrScanBuf* s = f.buffer(3, QWR_SBUF_STREAM_VC);
    ASSERT_EQ(f.place(s, 0), 0);
    EXPECT_EQ(Held(s), raw);
    qwrtest::CaptureStd cap;
    EXPECT_EQ(f.place(s, 1), -1);
    cap.Stop();
    EXPECT_NE(cap.err().find("Decompress error: cmp_len > (sbuf->end- sbuf->begin).\n"), std::string::npos);
}

// Checks that a block offset is carried through all its 64 bits, from the layout to the read and
// in the values returned by GetOffAndCmpLenByBlkLayout.
TEST(DecompressBlk, SixtyFourBitBlockOffsets) {
    // A sparse file whose block lies past 4 GiB: the whole offset is used.
    BlockFile f;
    const Bytes raw = Pattern(5000, 21);
    f.add(1, Pattern(10, 1));
    f.open();
    const Bytes stored = MakeBlock(0, 1, raw, f.hdr_info());
    // The low 32 bits of this offset are 0x1234. An offset cut to 32 bits would lead there, into
    // other content, and the comparison with the pattern would fail.
    const uint64_t far = (uint64_t{1} << 32) + 0x1234;
    {
        const int fd = ::open(f.path().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Writing past the end extends the file and leaves a hole that file systems with sparse
        // files do not store. The reader has the file open already and sees the new bytes through
        // its own descriptor.
        ASSERT_EQ(::pwrite(fd, stored.data(), stored.size(), static_cast<off_t>(far)),
                  static_cast<ssize_t>(stored.size()));
        ::close(fd);
    }
    qwaxgen::BlockLayout l{far, static_cast<uint32_t>(stored.size()), 0};
    qwaxgen::BlockLayout low = l;
    low.offset = 0x1234;  // the low word alone names other bytes
    Install(f.data().scope_blk_layouts, {l, low});
    qwrScanBuf* s = f.buffer(1, QWR_SBUF_STREAM_SCOPE);
    ASSERT_EQ(f.place(s, 0), 0);
    EXPECT_EQ(Held(s), raw);

    int64_t off = 0;
    uint32_t len = 0;
    ASSERT_EQ(f.disk().GetOffAndCmpLenByBlkLayout(&f.data().scope_blk_layouts.arr[0], &off, &len), 0);
    EXPECT_EQ(off, static_cast<int64_t>(far));
    EXPECT_EQ(len, stored.size());
    EXPECT_EQ(f.disk().GetOffAndCmpLenByBlkLayout(nullptr, &off, &len), -1);
    // Byte orders 1 and 2 are the ones used in these tests. With 3 the two words of an offset
    // cannot be put in order, so the call has to fail with a message. The value is put back to 1
    // at the end of the test.
    f.data().machine_endian_type = 3;
    qwrtest::CaptureStd cap;
    EXPECT_EQ(f.disk().GetOffAndCmpLenByBlkLayout(&f.data().scope_blk_layouts.arr[0], &off, &len), -1);
    cap.Stop();
    EXPECT_NE(cap.err().find("Unknown endian(3) in blk layout.\n"), std::string::npos);
    f.data().machine_endian_type = 1;
}

TEST(DecompressBlk, SourcesHeaderlessFilesDotsAndUnusableFiles) {
    BlockFile f;
    const Bytes raw = Pattern(700, 31);
    const qwaxgen::BlockLayout l = f.add(0, raw);
    f.open();
    // Both streams get the same layout, so each of them can read the one stored block, and the
    // result depends on the descriptor used and not on the block.
    Install(f.data().var_blk_layouts, {l});
    Install(f.data().call_stack_blk_layouts, {l});
    // The total for call-stack blocks lives in the reader data itself and not in the flush header
    // like those of the other kinds.
    f.data().total_call_stack_blk_count = 1;
    qwrScanBuf* var = f.buffer(0, QWR_SBUF_STREAM_VAR);
    qwrScanBuf* stack = f.buffer(0, QWR_SBUF_STREAM_CALL_STACK);

    // A companion-file source that is not open fails; once open it is read.
    stack->src_kind = 3;
    EXPECT_EQ(f.place(stack, 0), -1);
    // A second descriptor on the same file serves as both the companion file and the referenced
    // file. Its bytes are identical, so the layout's offset and length are valid there too.
    const int other = vfdOpen(f.path().c_str(), O_RDONLY, 0, nullptr);
    f.data().svc.tmp_fd[22] = other;
    EXPECT_EQ(f.place(stack, 0), 0);
    EXPECT_EQ(Held(stack), raw);

    // A headerless file reads its tree blocks from the referenced file.
    f.data().extend_close_hdr.headerless_ref_uoff = qwaxOffFromU64(uint64_t{1} << 33, QWR_ENDIAN_LITTLE);
    // The reference offset of 2^33 has a low word of 0 and a high word of 2, so the file counts as
    // headerless only if both words are looked at. With no referenced file open, the read must
    // fail and not fall back to the data file.
    EXPECT_EQ(f.place(var, 0), -1);
    f.data().headerless_ref_fd = other;
    EXPECT_EQ(f.place(var, 0), 0);
    f.data().extend_close_hdr.headerless_ref_uoff = qwaxOff{};

    // Progress dots: one per decompressed block, a line end after 32.
    f.data().show_dots = 1;
    qwrtest::CaptureStd cap;
    for (int i = 0; i < 33; ++i) {
        // The buffer already holds block 0. Without the invalidation the later rounds would be
        // served from it, with no decompression and so no dot.
        f.disk().InvalidateSbuf(var);
        ASSERT_EQ(f.place(var, 0), 0);
    }
    cap.Stop();
    // The line end comes directly after the 32nd dot, and the 33rd starts a new line, which is
    // left open.
    EXPECT_EQ(cap.err(), std::string(32, '.') + "\n.");
    f.data().show_dots = 0;

    // A file marked unusable reads nothing more.
    f.data().file_error_code = QWR_FEC_NFS_LOST;
    f.disk().InvalidateSbuf(var);
    EXPECT_EQ(f.place(var, 0), -1);
    EXPECT_EQ(var->read_rc, -1);
    qwrtest::CaptureStd quiet;
    EXPECT_FALSE(f.disk().IsBlkOk(&f.data().var_blk_layouts.arr[0]));
    quiet.Stop();
    f.data().file_error_code = QWR_FEC_OKAY;
    // The descriptor was opened by this test and is closed once below. Both fields that refer to
    // it are cleared first, so the teardown of the file finds no number that has already been
    // closed.
    f.data().svc.tmp_fd[22] = -1;
    f.data().headerless_ref_fd = -1;
    vfdClose(other);
}

// Exercises the stand-alone check of a single block. IsBlkOk is given a layout directly, so
// nothing is installed and no buffer is prepared; its verdict and the messages on standard error
// are compared.
TEST(DecompressBlk, BlockTest) {
    BlockFile f;
    f.header().fixed().set(hdr_fixed::compression_method, 0);
    const qwaxgen::BlockLayout good = f.add(0, Pattern(4000, 41));
    Bytes bad = MakeBlock(0, 0, Pattern(4000, 41), f.hdr_info());
    // Halving the stored bytes gives a block that can be read from the file but not decoded, so it
    // passes the length check and fails in the decompression.
    bad.resize(bad.size() / 2);
    const qwaxgen::BlockLayout broken = f.gen().append_block(bad);
    f.open();
    qwaxBlkLayout a = blocktest::ToLayout(good), b = blocktest::ToLayout(broken);
    qwaxBlkLayout huge = a;
    // Five bytes more than the data area holds, so this layout is refused for its length. Its
    // offset still names the good block.
    huge.cmp_len = QWR_SBUF_DATA_SIZE + 5;
    qwrtest::CaptureStd cap;
    EXPECT_TRUE(f.disk().IsBlkOk(&a));
    EXPECT_FALSE(f.disk().IsBlkOk(&b));
    EXPECT_FALSE(f.disk().IsBlkOk(&huge));
    EXPECT_FALSE(f.disk().IsBlkOk(nullptr));
    cap.Stop();
    EXPECT_NE(cap.err().find("Decompress it: dest_off = (" + std::to_string(good.offset) + ")  cmp_len = " +
                             std::to_string(good.length) + "."),
              std::string::npos);
    EXPECT_NE(cap.err().find("dcmp_len = 4000\n"), std::string::npos);
    EXPECT_NE(cap.err().find("Compress length is error.\n"), std::string::npos);
    EXPECT_NE(cap.err().find("blk_layout is NULL, file error.\n"), std::string::npos);
    EXPECT_NE(cap.err().find("Failed to decompress a block, blk_layout = (" + std::to_string(broken.offset) + ", " +
                             std::to_string(broken.length) + ").\n"),
              std::string::npos);
}

// ---- the block cache -----------------------------------------------------------

TEST(BlockCache, LeastRecentlyUsedEviction) {
    LRUBlockBufferCacheMgr cache(2);
    char hit = 1;
    uint8_t *buf = nullptr, *end = nullptr;
    ASSERT_EQ(cache.GetBlock(0, &hit, &buf, &end, 0), 0);
    // A miss still hands out a buffer, with end equal to the start to mark it as empty. The caller
    // fills it and reports the real end through MarkBlockValid; only then does the key count as a
    // hit.
    EXPECT_EQ(hit, 0);
    EXPECT_EQ(end, buf);
    uint8_t* b0 = buf;
    ASSERT_EQ(cache.MarkBlockValid(0, b0 + 10, 0), 0);
    ASSERT_EQ(cache.GetBlock(0, &hit, &buf, &end, 0), 0);
    EXPECT_EQ(hit, 1);
    EXPECT_EQ(buf, b0);
    EXPECT_EQ(end, b0 + 10);
    // The same block index of another file is another key.
    ASSERT_EQ(cache.GetBlock(0, &hit, &buf, &end, 1), 0);
    EXPECT_EQ(hit, 0);
    EXPECT_NE(buf, b0);
    uint8_t* b1 = buf;
    cache.MarkBlockValid(0, b1 + 3, 1);
    // Block 0 of file 0 was used last but one: a third key takes its buffer.
    ASSERT_EQ(cache.GetBlock(0, &hit, &buf, &end, 0), 0);  // now (0,0) is the most recent
    // At this point (0,0) has just been used and (0,1) has not, so with two buffers in total the
    // new key (7,0) takes over the memory of (0,1).
    ASSERT_EQ(cache.GetBlock(7, &hit, &buf, &end, 0), 0);
    EXPECT_EQ(hit, 0);
    EXPECT_EQ(buf, b1);  // (0,1) was the least recently used
    EXPECT_EQ(cache.Size(), 2u);
    // Marking a key that has lost its buffer must fail. Otherwise data written to a pointer kept
    // from an earlier call would be credited to the wrong block.
    EXPECT_EQ(cache.MarkBlockValid(0, b1, 1), -1);  // its key is gone
    ASSERT_EQ(cache.GetBlock(0, &hit, &buf, &end, 0), 0);
    EXPECT_EQ(hit, 1);
    // Invalidation keeps keys and buffers but no block.
    cache.Invalidate();
    // The key is still known and keeps the same memory, but the lookup reports a miss, so the
    // caller has to fill the buffer again.
    ASSERT_EQ(cache.GetBlock(0, &hit, &buf, &end, 0), 0);
    EXPECT_EQ(hit, 0);
    EXPECT_EQ(buf, b0);
    EXPECT_EQ(cache.Size(), 2u);
    cache.Clear();
    EXPECT_EQ(cache.Size(), 0u);
    // A capacity of 0 is raised to 1, so there is always one buffer that a lookup can hand out.
    EXPECT_EQ(LRUBlockBufferCacheMgr(0).Capacity(), 1);
}

// A file of n scope blocks, block i holding Pattern(300 + i, i).
void ScopeBlocks(BlockFile& f, uint32_t n, std::vector<qwaxgen::BlockLayout>* layouts) {
    // Both the length and the seed depend on the index, so mixing up two blocks shows in size as
    // well as in content. The layouts are appended to the caller's vector in block order.
    for (uint32_t i = 0; i < n; ++i) layouts->push_back(f.add(1, Pattern(300 + i, i)));
}

TEST(BlockCache, ScopeCacheHitsAndEvictions) {
    BlockFile f;
    std::vector<qwaxgen::BlockLayout> layouts;
    ScopeBlocks(f, 16, &layouts);
    f.open();
    Install(f.data().scope_blk_layouts, layouts);
    f.data().flush_hdr.total_scope_blk_count = 16;
    f.data().flush_hdr.scope_partial_load = 1;

    // Decompressions (the per-file count of scope blocks) for a walk.
    auto reads = [&](qwrScanBuf* s, std::initializer_list<uint32_t> blocks) {
        // The counter belongs to the file and not to the buffer, so the difference taken around
        // the walk counts the decompressions caused by this walk alone.
        const uint32_t before = f.data().decompressed_scope_blk_count;
        for (uint32_t b : blocks) {
            EXPECT_EQ(f.place(s, b, 1), 0) << b;
            EXPECT_EQ(Held(s), Pattern(300 + b, b)) << b;
            EXPECT_EQ(*s->cursor, Pattern(300 + b, b)[1]);
        }
        return f.data().decompressed_scope_blk_count - before;
    };
    qwrScanBuf* a = f.buffer(1, QWR_SBUF_STREAM_SCOPE);
    ASSERT_NE(a->blk_cache, nullptr);
    // The capacity is chosen when the buffer is allocated, so the scope total and the partial-load
    // flag had to be set before the call to buffer().
    EXPECT_EQ(a->blk_cache->Capacity(), 4);    // 16 / 4
    // Blocks 0 to 3 fill the four buffers, 4 pushes out 0, and reading 0 again pushes out 1. None
    // of the six accesses is a hit.
    EXPECT_EQ(reads(a, {0, 1, 2, 3, 4, 0}), 6u);  // 0 was evicted by 4
    qwrScanBuf* b = f.buffer(1, QWR_SBUF_STREAM_SCOPE);
    // The cache belongs to the buffer. Block 2 is still cached in a at this point, yet b has to
    // decompress it for itself. Its first four reads miss and the second read of 3 hits.
    EXPECT_EQ(reads(b, {1, 2, 3, 4, 3}), 4u);     // 3 came from the cache
    // These three are still among the four blocks b holds, so the walk costs no decompression,
    // whatever their order.
    EXPECT_EQ(reads(b, {1, 4, 2}), 0u);
    // Invalidation makes every cached block stale.
    f.disk().InvalidateSbuf(b);
    EXPECT_TRUE(f.disk().NeedDecompressBlk(b));
    // Blocks 3 and 4 are decompressed once more, and the second read of 3 is a hit again:
    // invalidation empties the cache but does not switch it off.
    EXPECT_EQ(reads(b, {3, 4, 3}), 2u);
}

// Checks how large a cache each kind of buffer gets, if it gets one. Type 1 depends on the number
// of scope blocks, types 3 and 4 on the number of split files.
TEST(BlockCache, CapacityByBufferType) {
    struct Row {
        uint32_t scopes;
        uint8_t partial, splits;
        unsigned char type;
        int capacity;  // 0: no cache
    };
    // For scope buffers the capacity is a quarter of the blocks, held between 4 and 32: 5 blocks
    // give 4, 40 give 10 and 400 give 32. With 4 blocks or without partial loading there is no
    // cache. Types 3 and 4 get one buffer for each split file and one for the data file, so 3
    // gives 4 and 255 gives 256, while without split files they get none.
    const Row rows[] = {
        {16, 1, 0, 1, 4}, {4, 1, 0, 1, 0},   {5, 1, 0, 1, 4},  {40, 1, 0, 1, 10}, {400, 1, 0, 1, 32},
        {40, 0, 0, 1, 0}, {40, 1, 0, 0, 0},  {0, 0, 3, 3, 4},  {0, 0, 3, 4, 4},   {0, 0, 3, 6, 0},
        {0, 0, 0, 3, 0},  {0, 0, 255, 4, 256},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.scopes * 1000 + r.type);
        Bare b(2);
        b.d.flush_hdr.total_scope_blk_count = r.scopes;
        b.d.flush_hdr.scope_partial_load = r.partial;
        b.d.extend_close_hdr.number_of_vc_qwax = r.splits;
        qwrScanBuf* s = nullptr;
        ASSERT_EQ(b.disk.AllocScanBuf(&s, r.type), 0);
        EXPECT_EQ(s->blk_cache ? s->blk_cache->Capacity() : 0, r.capacity);
        qwrDisk::FreeScanBuf(&s);
    }
}

// GoogleTest skips tests whose name starts with DISABLED_ in an ordinary run, so this body runs
// when the parent test asks for it by name.
TEST(BlockCache, DISABLED_SettingsChild) {
    // Run by SettingsChooseTheScopeCache with the settings in the environment.
    const char* number = getenv("QWR_SCOPE_BLOCK_NUMBER");
    Bare b(2);
    // With 16 blocks the capacity without any setting would be 4, so the 7 passed by the parent
    // test cannot be confused with the computed value.
    b.d.flush_hdr.total_scope_blk_count = 16;
    b.d.flush_hdr.scope_partial_load = 1;
    qwrScanBuf* s = nullptr;
    ASSERT_EQ(b.disk.AllocScanBuf(&s, 1), 0);
    if (getenv("QWR_DISABLE_SCOPE_BLOCK_CACHE"))
        EXPECT_EQ(s->blk_cache, nullptr);
    else
        EXPECT_EQ(s->blk_cache ? s->blk_cache->Capacity() : 0, number ? atoi(number) : 4);
    qwrDisk::FreeScanBuf(&s);
}

// Each setting is handed to a process of its own, so it cannot affect the other case or the rest
// of the tests. The expectations sit in the child, and here only its success is checked.
TEST(BlockCache, SettingsChooseTheScopeCache) {
    EXPECT_FRESH_PASSES(filetest::RunFresh("BlockCache.DISABLED_SettingsChild", {{"QWR_SCOPE_BLOCK_NUMBER", "7"}}));
    EXPECT_FRESH_PASSES(
        filetest::RunFresh("BlockCache.DISABLED_SettingsChild", {{"QWR_DISABLE_SCOPE_BLOCK_CACHE", "1"}}));
}

TEST(BlockCache, SplitFilesAndFailedBlocksLeaveNothingStale) {
    // Value-change blocks of the data file and of split file 1 share a cache
    // of two buffers; block 1 of the data file is damaged.
    BlockFile f;
    // One split file makes the cache two buffers large, which is small enough for each further key
    // to push one out.
    f.header().extend_close().set(hdr_xclose::number_of_vc_qwax, 1);
    const qwaxgen::BlockLayout b0 = f.add(3, Pattern(100, 0));
    Bytes broken = MakeBlock(0, 3, Pattern(100, 1), f.hdr_info());
    // Dropping the last three stored bytes makes the block undecodable, while its layout still
    // matches the bytes that are in the file.
    broken.resize(broken.size() - 3);
    const qwaxgen::BlockLayout b1 = f.gen().append_block(broken);
    const qwaxgen::BlockLayout b2 = f.add(3, Pattern(100, 2));
    const qwaxgen::BlockLayout s0 = f.add(3, Pattern(100, 10));
    f.open();
    Install(f.data().vc_blk_layouts, {b0, b1, b2});
    f.data().flush_hdr.total_vc_blk_count = 3;
    ASSERT_EQ(f.disk().AllocVCQwaxBlkData(1), 0);
    // Split files are numbered from 1 and the array starts at 0, so file 1 is element 0. Index 0
    // in the calls below means the data file itself.
    qwrData20::VCQwaxBlkData& split = f.data().vc_qwax_blk_data[0];
    split.fd = f.data().data_fd;  // the split file's blocks live in this test file
    Install(split.vc_blk_layouts, {s0});
    split.total_vc_blk_count = 1;
    qwrScanBuf* s = f.buffer(3, QWR_SBUF_STREAM_VC);
    ASSERT_NE(s->blk_cache, nullptr);
    ASSERT_EQ(s->blk_cache->Capacity(), 2);

    // From here the two buffers hold (0,0) and then (0,1), written as block and file. The failing
    // block 1 takes the older one, so (0,0) is lost while (0,1) stays. Rereading (0,0) then
    // replaces the key of the failed block, because (0,1) was used in between.
    ASSERT_EQ(f.place(s, 0, 0, 0), 0);
    ASSERT_EQ(f.place(s, 0, 0, 1), 0);  // block 0 of split file 1: another key
    EXPECT_EQ(Held(s), Pattern(100, 10));
    EXPECT_EQ(f.disk().GetSessionIdxBySBuf(s), 0u);
    qwrtest::CaptureStd cap;
    EXPECT_EQ(f.place(s, 1, 0, 0), -1);  // takes over the buffer of (0, 0)
    // The first failure has already given block 1 a buffer. If that buffer counted as valid, this
    // second call would succeed with the remains of another block.
    EXPECT_EQ(f.place(s, 1, 0, 0), -1);  // not a stale hit
    cap.Stop();
    ASSERT_EQ(f.place(s, 0, 0, 1), 0);  // still cached
    EXPECT_EQ(Held(s), Pattern(100, 10));
    ASSERT_EQ(f.place(s, 0, 0, 0), 0);  // decompressed again
    EXPECT_EQ(Held(s), Pattern(100, 0));
    ASSERT_EQ(f.place(s, 2, 0, 0), 0);
    EXPECT_EQ(Held(s), Pattern(100, 2));
    // The descriptor belongs to the data file. It is cleared here so that the cleanup of the split
    // files does not close it as well.
    split.fd = -1;
}

// ---- positions -----------------------------------------------------------------

TEST(ScanBufPosition, LogicalOffsetsCursorAndHeldBlocks) {
    Bare b(2);  // 64 KiB blocks
    qwrScanBuf* s = nullptr;
    ASSERT_EQ(b.disk.AllocScanBuf(&s, 0), 0);
    qwaxLogUOff pos{{0x00234567u, 1u}};
    ASSERT_EQ(b.disk.SetBlkIdxBlkOffByLogUOff(s, &pos, 2), 0);
    // The offset is 0x100234567. The high word 1 stands for 0x10000 blocks of 64 KiB, the low word
    // adds 0x23 blocks, and the remaining 0x4567 is the offset in the block.
    EXPECT_EQ(s->blk_idx, 0x10000u + 0x23u);
    EXPECT_EQ(s->blk_off, 0x4567u);
    EXPECT_EQ(s->vc_qwax_idx, 2u);
    b.d.machine_endian_type = 2;  // the high word first
    // The same offset with its words swapped has to lead to the same block once byte order 2 is
    // set.
    qwaxLogUOff big{{1u, 0x00234567u}};
    ASSERT_EQ(b.disk.SetBlkIdxBlkOffByLogUOff(s, &big, 0), 0);
    EXPECT_EQ(s->blk_idx, 0x10023u);
    b.d.machine_endian_type = 5;
    qwrtest::CaptureStd cap;
    EXPECT_EQ(b.disk.SetBlkIdxBlkOffByLogUOff(s, &big, 0), -1);
    cap.Stop();
    EXPECT_NE(cap.err().find("Machine endian tyep error in SetBlkIdxBlkOffByLogUOff().\n"), std::string::npos);
    b.d.machine_endian_type = 1;

    // The file number starts at 9 so that the 0 expected further down proves that the call has
    // written it.
    uint32_t idx = 0, off = 0, file = 9;
    EXPECT_EQ(b.disk.GetCursorBlkIdxBlkOff(s, &idx, &off, &file), -1);  // nothing held
    EXPECT_EQ(b.disk.GetCursorBlkIdxBlkOff(nullptr, &idx, &off), -1);
    // Invalidating a null buffer counts as success, since there is nothing to drop, and a null
    // buffer is reported as needing decompression.
    EXPECT_EQ(b.disk.InvalidateSbuf(nullptr), 0);
    EXPECT_TRUE(b.disk.NeedDecompressBlk(nullptr));
    qwrDisk::FreeScanBuf(&s);

    BlockFile f;
    const qwaxgen::BlockLayout l0 = f.add(0, Pattern(50, 0)), l1 = f.add(0, Pattern(60, 1));
    f.open();
    Install(f.data().var_blk_layouts, {l0, l1});
    qwrScanBuf* v = f.buffer(0, QWR_SBUF_STREAM_VAR);
    ASSERT_EQ(f.place(v, 1, 4, 0), 0);
    // The cursor was placed at offset 4 and is moved by hand to 7. The position reported below
    // follows the cursor and not the offset last set in the buffer.
    v->cursor += 3;
    ASSERT_EQ(f.disk().GetCursorBlkIdxBlkOff(v, &idx, &off, &file), 0);
    EXPECT_EQ(idx, 1u);
    EXPECT_EQ(off, 7u);
    EXPECT_EQ(file, 0u);
    // Inside the held block: no decompression, the cursor moves.
    f.disk().SetBlkIdxBlkOff(v, 1, 59, 0);
    EXPECT_FALSE(f.disk().NeedDecompressBlk(v));
    // NeedDecompressBlk is more than a query. When the block held covers the requested offset, it
    // also moves the cursor there; 59 is the last valid offset of the 60 bytes.
    EXPECT_EQ(v->cursor - v->begin, 59);
    f.disk().SetBlkIdxBlkOff(v, 1, 60, 0);  // beyond its data
    EXPECT_TRUE(f.disk().NeedDecompressBlk(v));
    f.disk().SetBlkIdxBlkOff(v, 0, 0, 0);
    EXPECT_TRUE(f.disk().NeedDecompressBlk(v));
    f.disk().SetBlkIdxBlkOff(v, 1, 0, 1);  // another file
    EXPECT_TRUE(f.disk().NeedDecompressBlk(v));
    // DecompressBlk on the held block only moves the cursor; past its data it fails.
    f.disk().SetBlkIdxBlkOff(v, 1, 10, 0);
    EXPECT_EQ(f.disk().DecompressBlk(v), 0);
    EXPECT_EQ(v->cursor - v->begin, 10);
    qwrtest::CaptureStd cap2;
    f.disk().SetBlkIdxBlkOff(v, 1, 60, 0);
    EXPECT_EQ(f.disk().DecompressBlk(v), -1);
    cap2.Stop();
    EXPECT_NE(cap2.err().find("Decompress error: sbuf->cursor >= sbuf->dcmp_end.\n"), std::string::npos);
    // Although block 1 is held and intact, the request past its data leaves the cursor at the end,
    // as after a failed decompression.
    EXPECT_EQ(v->cursor, v->dcmp_end);
}

// ---- layouts ---------------------------------------------------------------------

TEST(BlockLayouts, LookupByStreamAndItsMessages) {
    BlockFile f;
    const qwaxgen::BlockLayout l = f.add(0, Pattern(40, 0), 3);
    f.open();
    qwrData20& d = f.data();
    // Two split files are created but only the first gets layouts. That keeps file number 3 as the
    // first one out of range for the rows below.
    ASSERT_EQ(f.disk().AllocVCQwaxBlkData(2), 0);
    for (qwrData20::BlkLayoutArr* a :
         {&d.scope_blk_layouts, &d.var_blk_layouts, &d.data_type_blk_layouts, &d.field_type_blk_layouts,
          &d.event_scope_blk_layouts, &d.event_var_blk_layouts, &d.vc_blk_layouts, &d.call_stack_blk_layouts,
          &d.event_data_blk_layouts, &d.vc_chain_blk_layouts, &d.vc_qwax_blk_data[0].vc_blk_layouts,
          &d.vc_qwax_blk_data[0].vc_chain_blk_layouts})
        Install(*a, {l, l});
    // Value-change, chain, field-type, event-data and call-stack lookups go by these totals. The
    // scope, variable and event tree streams have none set here, because their limit is the number
    // of layouts read, as their messages say.
    d.flush_hdr.total_data_type_blk_count = 2;
    d.flush_hdr.total_field_type_blk_count = 2;
    d.flush_hdr.total_vc_blk_count = 2;
    d.flush_hdr.total_vc_chain_blk_count = 2;
    d.flush_hdr.total_event_data_blk_count = 2;
    d.total_call_stack_blk_count = 2;
    d.vc_qwax_blk_data[0].total_vc_blk_count = 2;
    d.vc_qwax_blk_data[0].total_vc_chain_blk_count = 2;

    struct Row {
        qwrSBufStream stream;
        uint32_t file;
        const char* first;   // messages of a miss at block 2
        const char* second;
    };
    const Row rows[] = {
        {QWR_SBUF_STREAM_SCOPE, 0, "blk_idx:2, read_scope_blk_layout_count:2.\n",
         "GetBlkLayoutByScanBuf fail, blk_idx >= read_scope_blk_layout_count.\n"},
        {QWR_SBUF_STREAM_VAR, 0, "blk_idx:2, read_var_blk_layout_count:2.\n",
         "GetBlkLayoutByScanBuf fail, blk_idx >= read_var_blk_layout_count.\n"},
        {QWR_SBUF_STREAM_FIELD_TYPE, 0, "blk_idx:2, total_field_type_blk_count:2.\n",
         "GetBlkLayoutByScanBuf fail, blk_idx >= total_field_type_blk_count.\n"},
        {QWR_SBUF_STREAM_EVENT_SCOPE, 0, "blk_idx:2, read_event_scope_blk_layout_count:2.\n",
         "GetBlkLayoutByScanBuf fail, blk_idx >= read_event_scope_blk_layout_count.\n"},
        {QWR_SBUF_STREAM_EVENT_VAR, 0, "blk_idx:2, read_event_var_blk_layout_count:2.\n",
         "GetBlkLayoutByScanBuf fail, blk_idx >= read_event_var_blk_layout_count.\n"},
        {QWR_SBUF_STREAM_VC, 0, "blk_idx:2, total_vc__blk_count:2.\n",
         "GetBlkLayoutByScanBuf fail, blk_idx >= total_vc_blk_count.\n"},
        {QWR_SBUF_STREAM_VC, 1, "blk_idx:2, total_vc__blk_count:2.\n",
         "GetBlkLayoutByScanBuf for vcqwax fail, blk_idx >= total_vc__blk_count.\n"},
        {QWR_SBUF_STREAM_VC, 3, "vc (vc_qwax_idx 3) but num_vc_qwax = 2\n", nullptr},
        {QWR_SBUF_STREAM_CALL_STACK, 0, "blk_idx:2, total_call_stack__blk_count:2.\n",
         "GetBlkLayoutByScanBuf fail, blk_idx >= total_call_stack_blk_count.\n"},
        {QWR_SBUF_STREAM_EVENT_DATA, 0, "blk_idx:2, total_event_data_blk_count:2.\n",
         "GetBlkLayoutByScanBuf fail, blk_idx >= total_event_data_blk_count.\n"},
        {QWR_SBUF_STREAM_VC_CHAIN, 0, "blk_idx:2, total_vc_chain_blk_count:2.\n",
         "GetBlkLayoutByScanBuf fail, blk_idx >= total_vc_chain_blk_count.\n"},
        {QWR_SBUF_STREAM_VC_CHAIN, 1, "blk_idx:2, total_vc_chain_blk_count:2.\n",
         "GetBlkLayoutByScanBuf for vcqwax fail, blk_idx >= total_vc_chain_blk_count.\n"},
        {QWR_SBUF_STREAM_VC_CHAIN, 3, "vc chain (vc_qwax_idx 3) but num_vc_qwax = 2\n", nullptr},
        {QWR_SBUF_STREAM_OTHER, 0, "blk_idx:2, total_vc_chain_blk_count:0.\n",
         "GetBlkLayoutByScanBuf fail, blk_idx >= total_vc_chain_blk_count.\n"},
    };
    qwrScanBuf* s = f.buffer(0, QWR_SBUF_STREAM_OTHER);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.first);
        // A single buffer is switched from stream to stream, since the lookup depends on its
        // stream, block index and file number and needs no decompressed data.
        s->stream = r.stream;
        qwaxBlkLayout* out = nullptr;
        // The rows with file number 3 and the one for the OTHER stream have no block that could be
        // found, so they go straight to the failing lookup.
        if (r.file <= 1 && r.stream != QWR_SBUF_STREAM_OTHER) {
            f.disk().SetBlkIdxBlkOff(s, 1, 0, r.file);
            ASSERT_EQ(f.disk().GetBlkLayoutByScanBuf(s, &out), 0);
            EXPECT_EQ(out->session_idx, 3u);
        }
        f.disk().SetBlkIdxBlkOff(s, 2, 0, r.file);
        qwrtest::CaptureStd cap;
        EXPECT_EQ(f.disk().GetBlkLayoutByScanBuf(s, &out), -1);
        cap.Stop();
        // After a successful lookup this pointer named a layout, so the null shows that a failing
        // call clears it and does not leave the previous answer behind.
        EXPECT_EQ(out, nullptr);
        EXPECT_NE(cap.err().find(r.first), std::string::npos) << cap.err();
        if (r.second) {
            EXPECT_NE(cap.err().find(r.second), std::string::npos) << cap.err();
        }
    }
    // The per-session chain buffers of load on demand use the chain layouts.
    d.load_on_demand_sbufs = 1;
    s->stream = QWR_SBUF_STREAM_OTHER;
    // The same stream was refused by the last row of the table, with a total of 0. The
    // load-on-demand flag alone makes block 1 resolve to a chain layout.
    f.disk().SetBlkIdxBlkOff(s, 1, 0, 0);
    qwaxBlkLayout* out = nullptr;
    EXPECT_EQ(f.disk().GetBlkLayoutByScanBuf(s, &out), 0);

    // Data types: past the total is the end of the stream, silently; inside
    // the total but past the layouts read is an error.
    s->stream = QWR_SBUF_STREAM_DATA_TYPE;
    f.disk().SetBlkIdxBlkOff(s, 2, 0, 0);
    {
        qwrtest::CaptureStd cap;
        // 104 is a result of its own, apart from 0 and -1, so a caller can tell a normal end from
        // an error. Placing the buffer there must pass the code on unchanged and record it in
        // read_rc.
        EXPECT_EQ(f.disk().GetBlkLayoutByScanBuf(s, &out), 104);
        EXPECT_EQ(f.place(s, 2), 104);
        cap.Stop();
        EXPECT_EQ(cap.err(), "");
        EXPECT_EQ(s->read_rc, 104);
    }
    // With a total of 5 and two layouts read, block 2 should exist but cannot be located, so the
    // same request as before is now an error with a message.
    d.flush_hdr.total_data_type_blk_count = 5;
    {
        qwrtest::CaptureStd cap;
        EXPECT_EQ(f.disk().GetBlkLayoutByScanBuf(s, &out), -1);
        cap.Stop();
        EXPECT_NE(cap.err().find("blk_idx:2, read_data_type_blk_layout_count:2.\n"), std::string::npos);
    }
    // A header total larger than the layouts installed never reads past them.
    d.flush_hdr.total_vc_blk_count = 100;
    s->stream = QWR_SBUF_STREAM_VC;
    f.disk().SetBlkIdxBlkOff(s, 2, 0, 0);
    {
        qwrtest::CaptureStd cap;
        EXPECT_EQ(f.disk().GetBlkLayoutByScanBuf(s, &out), -1);
        cap.Stop();
    }
    EXPECT_EQ(f.disk().GetBlkLayoutByScanBuf(nullptr, &out), -1);
    EXPECT_EQ(f.disk().GetBlkLayoutByScanBuf(s, nullptr), -1);
    // The buffer still points at block 2, which has no layout, so the session number falls back to
    // 0.
    EXPECT_EQ(f.disk().GetSessionIdxBySBuf(s), 0u);  // no layout: 0, and no message
}

// Feeds layouts one at a time, as a reader of the block lists does, and checks that each array
// needs reserving first, grows as required and never takes more entries than its total allows.
TEST(BlockLayouts, AppendWithinTheHeaderTotals) {
    Bare b(2);
    qwrData20& d = b.d;
    qwrDisk& disk = b.disk;
    d.flush_hdr.total_scope_blk_count = 3;
    d.flush_hdr.total_var_blk_count = 40;
    d.flush_hdr.total_data_type_blk_count = 1;
    d.flush_hdr.total_vc_blk_count = 1;
    d.flush_hdr.total_vc_chain_blk_count = 1;
    // Each field is derived from i: the length is i and the session i + 1. The checks below can
    // thus tell from one stored field which layout ended up in a slot.
    auto layout = [](uint32_t i) { return qwaxBlkLayout{qwaxOffFromU64(i * 100, 1), i, i + 1}; };
    const std::string userText = "The data stored in the QWAX file is not correct. \n";

    {
        qwrtest::CaptureStd cap;  // no array yet
        const qwaxBlkLayout l = layout(0);
        // Nothing has been reserved yet, so the append has no array to write to. It must report
        // damaged data and leave the count at 0.
        disk.WhatTListBlkLayoutHasBeenRead(qwrScopeBlkLayout, &l);
        disk.WhatSListBlkLayoutHasBeenRead(qwrVCBlkLayout, &l);
        cap.Stop();
        EXPECT_NE(cap.err().find(userText), std::string::npos);
        EXPECT_EQ(d.scope_blk_layouts.read_count, 0u);
    }
    ASSERT_EQ(disk.ReserveBlkLayouts(qwrScopeBlkLayout, 2), 0);
    ASSERT_EQ(disk.ReserveBlkLayouts(qwrEventScopeBlkLayout, 1), 0);
    ASSERT_EQ(disk.ReserveBlkLayouts(qwrVarBlkLayout, 1), 0);
    ASSERT_EQ(disk.ReserveBlkLayouts(qwrDataTypeBlkLayout, 1), 0);
    ASSERT_EQ(disk.ReserveBlkLayouts(qwrVCBlkLayout, 1), 0);
    ASSERT_EQ(disk.ReserveBlkLayouts(qwrVCChainBlkLayout, 1), 0);
    // An unknown kind is refused, and so is a split file number while no split files have been set
    // up.
    EXPECT_EQ(disk.ReserveBlkLayouts(static_cast<qwrXXXBlkLayout>(9), 1), -1);
    EXPECT_EQ(disk.ReserveBlkLayouts(qwrVCBlkLayout, 1, 1), -1);  // no split files

    // Scope and event-scope layouts share the scope total (3).
    for (uint32_t i = 0; i < 2; ++i) {
        const qwaxBlkLayout l = layout(i);
        disk.WhatTListBlkLayoutHasBeenRead(qwrScopeBlkLayout, &l);
    }
    const qwaxBlkLayout e = layout(7);
    // Two scope layouts and this one use up the shared total of 3, so the next append of either
    // kind is refused even though the event array holds a single entry.
    disk.WhatTListBlkLayoutHasBeenRead(qwrEventScopeBlkLayout, &e);
    EXPECT_EQ(disk.GetTotalReadScopeBlkLayoutCount(), 3u);
    {
        qwrtest::CaptureStd cap;
        disk.WhatTListBlkLayoutHasBeenRead(qwrScopeBlkLayout, &e);
        disk.WhatTListBlkLayoutHasBeenRead(qwrEventScopeBlkLayout, &e);
        cap.Stop();
        EXPECT_NE(cap.err().find(userText), std::string::npos);
        EXPECT_EQ(d.scope_blk_layouts.read_count, 2u);
        EXPECT_EQ(d.event_scope_blk_layouts.read_count, 1u);
    }
    EXPECT_EQ(d.scope_blk_layouts.arr[1].cmp_len, 1u);
    EXPECT_EQ(d.event_scope_blk_layouts.arr[0].session_idx, 8u);
    EXPECT_EQ(disk.GetLogicMaxEventScopeLayoutIdx(), 1u);

    // The var array grows past its first room, up to the total.
    for (uint32_t i = 0; i < 41; ++i) {
        // Layouts 0 to 39 fit the total of 40, and number 40 is the first to be refused. The array
        // was reserved for a single entry, so it has to grow on the way, keeping what it holds and
        // not exceeding 40 entries of room.
        const qwaxBlkLayout l = layout(i);
        qwrtest::CaptureStd cap;
        disk.WhatTListBlkLayoutHasBeenRead(qwrVarBlkLayout, &l);
        cap.Stop();
        EXPECT_EQ(cap.err().empty(), i < 40) << i;
    }
    EXPECT_EQ(d.var_blk_layouts.read_count, 40u);
    EXPECT_LE(d.var_blk_layouts.cap, 40u);
    EXPECT_EQ(d.var_blk_layouts.arr[39].cmp_len, 39u);
    EXPECT_EQ(disk.GetTotalReadVarBlkLayoutCount(), 40u);
    EXPECT_EQ(disk.GetLogicMaxNormalVarLayoutIdx(), 40u);
    EXPECT_EQ(disk.GetLogicMaxEventVarLayoutIdx(), 0u);

    {
        qwrtest::CaptureStd cap;
        const qwaxBlkLayout l = layout(1);
        disk.WhatTListBlkLayoutHasBeenRead(qwrDataTypeBlkLayout, &l);
        disk.WhatTListBlkLayoutHasBeenRead(qwrDataTypeBlkLayout, &l);  // over the total
        disk.WhatTListBlkLayoutHasBeenRead(qwrVCBlkLayout, &l);        // not a tree-list kind
        disk.WhatTListBlkLayoutHasBeenRead(qwrScopeBlkLayout, nullptr);
        disk.WhatSListBlkLayoutHasBeenRead(qwrVCBlkLayout, &l);
        disk.WhatSListBlkLayoutHasBeenRead(qwrVCBlkLayout, &l);  // over the total: the user text
        disk.WhatSListBlkLayoutHasBeenRead(qwrVCChainBlkLayout, &l);
        disk.WhatSListBlkLayoutHasBeenRead(qwrVCChainBlkLayout, &l);
        disk.WhatSListBlkLayoutHasBeenRead(qwrScopeBlkLayout, &l);
        cap.Stop();
        EXPECT_NE(cap.err().find("TList error.\n"), std::string::npos);
        EXPECT_NE(cap.err().find("Slist error: read_vc_chain_blk_layout > total_vc_chain_blk_count.\n"),
                  std::string::npos);
        EXPECT_NE(cap.err().find("SList error.\n"), std::string::npos);
    }
    EXPECT_EQ(d.data_type_blk_layouts.read_count, 1u);
    EXPECT_EQ(d.vc_blk_layouts.read_count, 1u);
    EXPECT_EQ(d.vc_chain_blk_layouts.read_count, 1u);

    // Split files keep their own arrays and totals.
    ASSERT_EQ(disk.AllocVCQwaxBlkData(2), 0);
    // Split file 2 is element 1 of the array. Its total must be set before the appends below,
    // which are checked against it and not against the header of the data file.
    d.vc_qwax_blk_data[1].total_vc_chain_blk_count = 1;
    ASSERT_EQ(disk.ReserveBlkLayouts(qwrVCChainBlkLayout, 1, 2), 0);
    {
        qwrtest::CaptureStd cap;
        const qwaxBlkLayout l = layout(5);
        disk.VCQWAX_WhatSListBlkLayoutHasBeenRead(2, qwrVCChainBlkLayout, &l);
        disk.VCQWAX_WhatSListBlkLayoutHasBeenRead(2, qwrVCChainBlkLayout, &l);
        // Only two split files exist, so number 3 has no arrays, and the call must end with a
        // message without writing anything.
        disk.VCQWAX_WhatSListBlkLayoutHasBeenRead(3, qwrVCChainBlkLayout, &l);
        cap.Stop();
        EXPECT_NE(cap.err().find("VCQWAX_WhatSListBlkLayoutHasBeenRead Slist error: read_vc_chain_blk_layout > "
                                 "total_vc_chain_blk_count.\n"),
                  std::string::npos);
        EXPECT_NE(cap.err().find("vc (vc_qwax_idx 3) but num_vc_qwax = 2\n"), std::string::npos);
    }
    EXPECT_EQ(d.vc_qwax_blk_data[1].vc_chain_blk_layouts.read_count, 1u);
    EXPECT_EQ(d.vc_qwax_blk_data[1].vc_chain_blk_layouts.arr[0].cmp_len, 5u);

    disk.ReadEventBlkLayoutGetReady();
    EXPECT_EQ(d.event_scope_blk_layouts.read_count, 0u);
    // Resetting the event count takes one off the shared total, from 3 to 2. The two scope layouts
    // stay, and the freed place can be used again when the event layouts are read anew.
    EXPECT_EQ(disk.GetTotalReadScopeBlkLayoutCount(), 2u);
    disk.CleanUpBlkLayouts();
    disk.CleanUpBlkLayouts();  // twice is harmless
    EXPECT_EQ(d.var_blk_layouts.arr, nullptr);
    EXPECT_EQ(d.vc_qwax_blk_data, nullptr);
}

// Looks up the session of a value-change run in memory. A flag in its header decides whether the
// block index refers to the value-change layouts or to the chain layouts.
TEST(BlockLayouts, SessionOfAValueChangeRun) {
    Bare b(2);
    qwrData20& d = b.d;
    d.flush_hdr.total_vc_blk_count = 2;
    d.flush_hdr.total_vc_chain_blk_count = 1;
    ASSERT_EQ(b.disk.ReserveBlkLayouts(qwrVCBlkLayout, 2), 0);
    ASSERT_EQ(b.disk.ReserveBlkLayouts(qwrVCChainBlkLayout, 1), 0);
    // The three session numbers 11, 12 and 21 differ, so each result names both the array and the
    // entry that was used.
    const qwaxBlkLayout v0{{}, 1, 11}, v1{{}, 1, 12}, c0{{}, 1, 21};
    b.disk.WhatSListBlkLayoutHasBeenRead(qwrVCBlkLayout, &v0);
    b.disk.WhatSListBlkLayoutHasBeenRead(qwrVCBlkLayout, &v1);
    b.disk.WhatSListBlkLayoutHasBeenRead(qwrVCChainBlkLayout, &c0);
    qwrVCMemHdr mem{};
    // Index 1 gives 12 in the value-change layouts. With the chain flag set the same index is past
    // the single chain block and gives 0, while index 0 gives 21.
    mem.blk_idx = 1;
    EXPECT_EQ(b.disk.GetSessionIdxByVCMem(&mem), 12u);
    mem.format_info = QWR_VCMEM_FROM_CHAIN;
    EXPECT_EQ(b.disk.GetSessionIdxByVCMem(&mem), 0u);  // past the chain total
    mem.blk_idx = 0;
    EXPECT_EQ(b.disk.GetSessionIdxByVCMem(&mem), 21u);
    EXPECT_EQ(b.disk.GetSessionIdxByVCMem(nullptr), 0u);
}

// ---- files still being written ----------------------------------------------

struct GrowingChain {
    // The synchronisation hook is a plain function that gets nothing but the disk, so its state
    // has to be static. Each use must reset both numbers first, or the counts of the previous one
    // carry over.
    static int calls;
    static int growAfter;  // the chain total grows by one block at this synchronisation
    static int Sync(qwrDisk* disk) {
        // The comparison is for equality, so the total grows once and not at every later call. The
        // function reports success in either case, as a synchronisation that found nothing new
        // would.
        if (++calls == growAfter) disk->GetData20()->flush_hdr.total_vc_chain_blk_count += 1;
        return 0;
    }
};
int GrowingChain::calls = 0;
int GrowingChain::growAfter = 0;

// Asks for a chain block whose layout is known but which the header total does not yet include, in
// a file marked as still being written. The cases are recovery with messages, recovery in silence,
// giving up, and a finished file.
TEST(ChainWait, LaggingNetworkFileSystem) {
    BlockFile f;
    std::vector<qwaxgen::BlockLayout> layouts = {f.add(4, Pattern(80, 0)), f.add(4, Pattern(80, 1))};
    f.open();
    qwrData20& d = f.data();
    Install(d.vc_chain_blk_layouts, layouts);
    d.flush_hdr.file_status = 1;  // still being written
    // Two layouts are installed while the total says 1, so block 1 is out of range until a
    // synchronisation raises the total.
    d.flush_hdr.total_vc_chain_blk_count = 1;
    d.nfs_synchronize = GrowingChain::Sync;
    qwrScanBuf* s = f.buffer(4, QWR_SBUF_STREAM_VC_CHAIN);

    {
        // The block shows up at the fourth synchronisation (second attempt's).
        qwrtest::ScopedEnv env("QWR_ENV_DUMP_NFS_MSG", "1");
        GrowingChain::calls = 0;
        GrowingChain::growAfter = 4;
        qwrtest::CaptureStd cap;
        EXPECT_EQ(f.place(s, 1), 0);
        cap.Stop();
        EXPECT_EQ(Held(s), Pattern(80, 1));
        // Each attempt synchronises twice. Calls 1 and 2 belong to attempt 0, calls 3 and 4 to
        // attempt 1, so growth at the fourth call ends the wait with exactly two attempts
        // announced.
        EXPECT_EQ(GrowingChain::calls, 4);
        EXPECT_NE(cap.err().find("NFS delay detected! Try to wait and reread : 0.\n"), std::string::npos);
        EXPECT_NE(cap.err().find("NFS delay detected! Try to wait and reread : 1.\n"), std::string::npos);
        EXPECT_EQ(cap.err().find("reread : 2."), std::string::npos);
        EXPECT_NE(cap.err().find("=vc chain blk= blk_idx : 1\n"), std::string::npos);
        EXPECT_NE(cap.err().find("=vc chain blk= data20->flush_hdr.total_vc_chain_blk_count : 1\n"),
                  std::string::npos);
        EXPECT_NE(cap.err().find("NFS delay recovered.\n"), std::string::npos);
    }
    {
        // Without the variable the wait is silent.
        qwrtest::ScopedEnv env("QWR_ENV_DUMP_NFS_MSG");
        d.flush_hdr.total_vc_chain_blk_count = 1;
        GrowingChain::calls = 0;
        GrowingChain::growAfter = 2;
        qwrtest::CaptureStd cap;
        // Block 1 is still held from the case before. Without the invalidation it would be served
        // from the buffer and the wait would never be entered.
        f.disk().InvalidateSbuf(s);
        EXPECT_EQ(f.place(s, 1), 0);
        cap.Stop();
        EXPECT_EQ(cap.err(), "");
    }
    {
        // It never shows up: after 15 attempts the file is unusable.
        d.flush_hdr.total_vc_chain_blk_count = 1;
        GrowingChain::calls = 0;
        // 1000 is out of reach: 15 attempts with two synchronisations each make the 30 calls
        // expected below.
        GrowingChain::growAfter = 1000;
        f.disk().InvalidateSbuf(s);
        qwrtest::CaptureStd cap;
        EXPECT_EQ(f.place(s, 1), -1);
        cap.Stop();
        EXPECT_EQ(GrowingChain::calls, 30);
        EXPECT_EQ(d.file_error_code, QWR_FEC_NFS_LOST);
        EXPECT_NE(cap.err().find("NFS problem is encountered or NFS delay is too serious.\n"), std::string::npos);
        EXPECT_NE(cap.err().find("Qwax reader cannot read the up-to-date content!\n"), std::string::npos);
        EXPECT_NE(cap.err().find("Please try to read this qwax file(" + f.path() + ") again when it is finished!\n"),
                  std::string::npos);
        EXPECT_NE(cap.err().find("blk_idx : 1, total_vc_chain_blk_count in flush header : 1.\n"), std::string::npos);
        // Every later block read of the file fails, whatever the block.
        EXPECT_EQ(f.place(s, 0), -1);
    }
    // The error code stays on the file once it is set. It has to be cleared here, or the next case
    // would fail because of it and not because of the block index.
    d.file_error_code = QWR_FEC_OKAY;
    {
        // A finished file does not wait.
        d.flush_hdr.file_status = 0;
        // With the status at 0 the total is final, so a block beyond it is an ordinary lookup
        // error, and the hook must not be called at all.
        GrowingChain::calls = 0;
        qwrtest::CaptureStd cap;
        EXPECT_EQ(f.place(s, 1), -1);
        cap.Stop();
        EXPECT_EQ(GrowingChain::calls, 0);
        EXPECT_NE(cap.err().find("blk_idx:1, total_vc_chain_blk_count:1.\n"), std::string::npos);
    }
    d.nfs_synchronize = nullptr;
}

// A synchronisation that opens the data file again, as the header refresh of
// a file still being written does, under another descriptor number (the vfd
// layer promises none: under its descriptor cache numbers are never reused).
// The closed number stays taken, so that no later open gets it back.
struct ReopeningSync {
    static int calls;
    static int growAfter;
    static std::vector<int> placeholders;
    static int Sync(qwrDisk* disk) {
        qwrData20& d = *disk->GetData20();
        // The new descriptor is opened while the old one is still open, so the two numbers cannot
        // be the same. If the opening fails, the old descriptor remains in use and the call is not
        // counted.
        const int fresh = vfdOpen(d.path, O_RDONLY, 0, nullptr);
        if (fresh < 0) return -1;
        vfdClose(d.data_fd);
        d.data_fd = fresh;
        // POSIX open returns the lowest free descriptor number, which is how a number just given
        // up gets occupied again. A read through an old number then meets an empty device and not
        // the data file by accident. The test closes these placeholders at its end.
        placeholders.push_back(::open("/dev/null", O_RDONLY));
        if (++calls == growAfter) d.flush_hdr.total_vc_chain_blk_count += 1;
        return 0;
    }
};
int ReopeningSync::calls = 0;
int ReopeningSync::growAfter = 0;
std::vector<int> ReopeningSync::placeholders;

// Checks that the descriptor used for reading is the one in place after the wait. A number fetched
// before the wait would belong to a closed file or a placeholder by then, and the block could not
// be read.
TEST(ChainWait, TheBlockIsReadThroughTheDescriptorTheWaitLeaves) {
    BlockFile f;
    const std::vector<qwaxgen::BlockLayout> layouts = {f.add(4, Pattern(80, 0)), f.add(4, Pattern(90, 1))};
    f.open();
    qwrData20& d = f.data();
    Install(d.vc_chain_blk_layouts, layouts);
    d.flush_hdr.file_status = 1;  // still being written
    d.flush_hdr.total_vc_chain_blk_count = 1;
    d.nfs_synchronize = ReopeningSync::Sync;
    qwrScanBuf* s = f.buffer(4, QWR_SBUF_STREAM_VC_CHAIN);
    const int before = d.data_fd;

    // The block appears at the second attempt; by then the file has been
    // opened again four times.
    ReopeningSync::calls = 0;
    // The total grows at the third call, the first of the second attempt, yet four calls are
    // counted, because an attempt completes both of its synchronisations before it ends.
    ReopeningSync::growAfter = 3;
    EXPECT_EQ(f.place(s, 1), 0);
    EXPECT_EQ(ReopeningSync::calls, 4);
    EXPECT_NE(d.data_fd, before);
    EXPECT_EQ(Held(s), Pattern(90, 1));
    EXPECT_EQ(s->read_rc, 0);
    // A block there already needs no wait and is read as well.
    EXPECT_EQ(f.place(s, 0), 0);
    EXPECT_EQ(Held(s), Pattern(80, 0));
    // The count is unchanged, so reading block 0, which lies within the total, did not call the
    // hook.
    EXPECT_EQ(ReopeningSync::calls, 4);

    d.nfs_synchronize = nullptr;
    for (int fd : ReopeningSync::placeholders) ::close(fd);
    ReopeningSync::placeholders.clear();
}

// ---- profiling checkpoints --------------------------------------------------

TEST(Profiling, DISABLED_CheckpointChild) {
    Bare b(2);
    // The log is declared after the Bare and is therefore destroyed first. That is why the pointer
    // to it is taken out of the reader data before the test ends.
    qwrDebugLog log("/tmp/profile.qwax", true, 1);
    b.d.debug_log = &log;
    // A second argument of 1 only starts the measurement, and the following call with 0 reports
    // it. The parent test looks for the line of the second label and for the absence of the first.
    b.disk.PrintPerformanceData("first", 1);  // a restart: nothing written
    b.disk.PrintPerformanceData("second", 0);
    b.d.debug_log = nullptr;
}

// Runs the same child with and without the measuring setting and compares its standard output.
// Both runs must end normally, so a silent run cannot be explained by a crash.
TEST(Profiling, CheckpointsOnlyWithTheSetting) {
    // The directory is passed to both children as the place for their logs and has to exist until
    // the second one has finished.
    qwrtest::TempDir logs;
    const qwrtest::ChildResult on = filetest::RunFresh(
        "Profiling.DISABLED_CheckpointChild", {{"QWR_ENV_MEASURE_PERFORMANCE", "1"}, {"KELPO_AU_DIR", logs.path()}});
    EXPECT_TRUE(on.exited && on.status == 0) << on.err;
    EXPECT_NE(on.out.find("[second]: "), std::string::npos) << on.out;
    EXPECT_EQ(on.out.find("[first]: "), std::string::npos);
    const qwrtest::ChildResult off =
        filetest::RunFresh("Profiling.DISABLED_CheckpointChild", {{"KELPO_AU_DIR", logs.path()}});
    EXPECT_TRUE(off.exited && off.status == 0) << off.err;
    EXPECT_EQ(off.out.find("[second]: "), std::string::npos) << off.out;
}

}  // namespace
