// Scan buffers: decompression of one block per method, and the field readers
// over a decompressed block.
//
//   BM_DecompressBlock/<row>   bytes/s of decompressed data: read, checksum
//                              (where the row has one), decompress and copy
//                              of one 64 KiB value-change block
//   BM_ReadInts/<order>        bytes/s of ReadInt over a held 64 KiB block
//                              (0 host order, 1 reversed order)
//   BM_ReadIntsAcross/<size>   the same over blocks of <size> bytes (most
//                              reads straddle, every block end decompresses)
//   BM_ReadStrings             bytes/s of ReadString into an array (16-byte texts)
//
// Rows: 0 LZO1B, 1 LZO1X-1, 2 zlib, 3 zstd 16, 4 zstd 8, 5 zstd adaptive,
// 6 zlib>LZO1X-1 with checksum (configuration 10), 7 zstd 16>zstd 8 with
// checksum (configuration 25).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "file/vfd.h"
#include "platform/platform.h"
#include "qwaxgen.h"
#include "sys/byteorder.h"
#include "sys/compress.h"
#include "sys/memory.h"
#include "sys/qwaxoff.h"

namespace {

using qwaxgen::Bytes;

// 65536 is a multiple of both 4 and 16, so the read loops below use up a whole block exactly:
// 16384 ints or 4096 strings.
constexpr size_t kBlock = 0x10000;

// Value-change-like content: small counters and repeated runs.
Bytes Content(size_t n) {
    // The fixed seed yields the same bytes on each run, so compression ratios stay comparable. In
    // each group of four, byte 0 is a pseudo-random value from 0 to 31 and byte 1 is a counter
    // that moves once per 64 bytes and wraps to 0 past offset 16384; the other two are zero.
    Bytes b(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>((i % 4 == 0) ? (x >> 27) : (i % 4 == 1) ? (i >> 6) : 0);
    }
    return b;
}

// A file of blocks of one stream, opened for block reading.
class BenchFile {
public:
    // config: fixed byte 59 as the reader applies it (0: the header's method
    // byte `method`; the open sequence's replacement of 0 is not made here).
    BenchFile(unsigned config, uint8_t method, uint32_t order, const Bytes& stream, size_t blockBytes) {
        qwaxgen::Header20 h(2, order);
        h.fixed().set(qwaxgen::hdr_fixed::blk_config_num, config);
        h.fixed().set(qwaxgen::hdr_fixed::compression_method, method);
        qwaxgen::File20 file(h);
        const unsigned type = 3;
        std::vector<qwaxgen::BlockLayout> layouts;
        // Cuts the stream into blocks of blockBytes, with a shorter last one: 65536 bytes at 4093
        // give 16 full blocks and one of 48 bytes. blockBytes must not be 0, or pos would never
        // advance.
        for (size_t pos = 0; pos < stream.size(); pos += blockBytes) {
            const size_t n = std::min(blockBytes, stream.size() - pos);
            const Bytes raw(stream.begin() + pos, stream.begin() + pos + n);
            layouts.push_back(file.append_block(qwaxgen::MakeBlock(config, type, raw,
                                                                   qwaxgen::HeaderBlockInfoOf(h))));
        }
        // The temp file call is used for its path; its descriptor is closed because the file is
        // written by path and then opened again through the vfd layer.
        const int fd = platMakeTempFile(nullptr, "scanbuf_bench", &path_);
        ::close(fd);
        file.write(path_);

        d_.data_fd = vfdOpen(path_.c_str(), O_RDONLY, 0, nullptr);
        qwrDisk::ReadHdrParts(d_.data_fd, order, &d_.fixed_hdr, &d_.close_hdr, &d_.flush_hdr, &d_.extend_close_hdr);
        // Set after the header parts are read, so this value holds whatever the read left in the
        // field.
        d_.fixed_hdr.blk_config_num = static_cast<uint8_t>(config);
        // This pointer and data20 below refer to d_ inside this object, so a BenchFile must stay
        // where it was built: a copy would still point into the original and would release the
        // same buffers twice.
        d_.master = &d_;
        disk_.byteOrder = order;
        disk_.magic = d_.fixed_hdr.magic;
        disk_.data20 = &d_;
        disk_.SetBlkGeometryByHdr();
        disk_.ReserveBlkLayouts(qwrVCBlkLayout, static_cast<uint32_t>(layouts.size()));
        d_.flush_hdr.total_vc_blk_count = static_cast<uint32_t>(layouts.size());
        // Layouts are registered in stream order, which lets place(0) stand for the start of the
        // stream.
        for (const qwaxgen::BlockLayout& l : layouts) {
            const qwaxBlkLayout layout{qwaxOffFromU64(l.offset, QWR_ENDIAN_LITTLE), l.length, l.session};
            disk_.WhatSListBlkLayoutHasBeenRead(qwrVCBlkLayout, &layout);
        }
        disk_.AllocScanBuf(&sbuf_, type);
        sbuf_->stream = QWR_SBUF_STREAM_VC;
        blocks_ = static_cast<uint32_t>(layouts.size());
    }
    ~BenchFile() {
        qwrDisk::FreeScanBuf(&sbuf_);
        disk_.CleanUpBlkLayouts();
        qwCmpObj_Destroy(d_.cmp_obj);
        vfdClose(d_.data_fd);
        // Members are destroyed in reverse order, disk_ before d_. Clearing the pointer first
        // keeps disk_'s destructor from reaching d_, which this class owns and has already cleaned
        // up.
        disk_.data20 = nullptr;
        ::unlink(path_.c_str());
    }

    qwrDisk& disk() { return disk_; }
    qwrScanBuf* sbuf() { return sbuf_; }
    uint32_t blocks() const { return blocks_; }
    bool place(uint32_t idx) {
        disk_.SetBlkIdxBlkOff(sbuf_, idx, 0, 0);
        return disk_.DecompressBlk(sbuf_) == 0;
    }

private:
    std::string path_;
    qwrData20 d_;
    qwrDisk disk_;
    qwrScanBuf* sbuf_ = nullptr;
    uint32_t blocks_ = 0;
};

// The method field matters for configuration 0; rows with another configuration leave it at 0.
struct Row {
    unsigned config;
    uint8_t method;
    const char* name;
};
// The benchmark argument indexes this table, so a new row also needs the DenseRange below widened.
const Row kRows[] = {{0, 0, "LZO1B"},           {0, 1, "LZO1X-1"},        {0, 2, "zlib"},
                     {0, 3, "zstd 16"},         {0, 4, "zstd 8"},          {0, 5, "zstd adaptive"},
                     {10, 0, "zlib>LZO1X-1 c"}, {25, 0, "zstd16>zstd8 c"}};

void BM_DecompressBlock(benchmark::State& state) {
    const Row& row = kRows[state.range(0)];
    state.SetLabel(row.name);
    BenchFile f(row.config, row.method, QWR_ORDER_HOST, Content(kBlock), kBlock);
    for (auto _ : state) {
        // Drops the block held from the previous iteration; otherwise place(0) could find it
        // already decompressed and the loop would time almost nothing.
        f.disk().InvalidateSbuf(f.sbuf());
        if (!f.place(0)) state.SkipWithError("block read failed");
        benchmark::DoNotOptimize(f.sbuf()->dcmp_end);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlock));
}
BENCHMARK(BM_DecompressBlock)->DenseRange(0, 7);

void BM_ReadInts(benchmark::State& state) {
    const uint32_t order = state.range(0) ? QWR_ORDER_REVERSE : QWR_ORDER_HOST;
    BenchFile f(0, 0, order, Content(kBlock), kBlock);
    if (!f.place(0)) state.SkipWithError("block read failed");
    qwrDisk& disk = f.disk();
    qwrScanBuf* s = f.sbuf();
    int64_t sum = 0;
    for (auto _ : state) {
        // Rewinding the cursor reads the same held block again, keeping decompression out of the
        // measurement.
        s->cursor = s->begin;
        for (size_t i = 0; i < kBlock / 4; ++i) {
            int32_t v;
            disk.ReadInt(s, &v);
            sum += v;
        }
    }
    // Using the sum keeps the compiler from discarding the reads as dead code.
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlock));
}
BENCHMARK(BM_ReadInts)->Arg(0)->Arg(1);

void BM_ReadIntsAcross(benchmark::State& state) {
    const size_t blockBytes = static_cast<size_t>(state.range(0));
    // Neither block size is a multiple of 4, so ints cross block ends: 4093 bytes hold 1023 ints
    // plus one byte, and the 1024th int takes its other three bytes from the next block.
    BenchFile f(0, 0, QWR_ORDER_HOST, Content(kBlock), blockBytes);
    qwrDisk& disk = f.disk();
    qwrScanBuf* s = f.sbuf();
    int64_t sum = 0;
    for (auto _ : state) {
        // The reads finish in the last block, so each iteration must go back to block 0, and that
        // step is timed too.
        if (!f.place(0)) state.SkipWithError("block read failed");
        for (size_t i = 0; i < kBlock / 4; ++i) {
            int32_t v;
            disk.ReadInt(s, &v);
            sum += v;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlock));
}
BENCHMARK(BM_ReadIntsAcross)->Arg(4093)->Arg(1021);

void BM_ReadStrings(benchmark::State& state) {
    Bytes stream;
    while (stream.size() + 16 <= kBlock) {
        // The modulo caps the number at 8 digits, so the text is at most 15 characters and the
        // 16-byte record keeps room for its terminator. At offset 0, "signal_0" is followed by
        // seven 'x' and a zero.
        const std::string text = "signal_" + std::to_string(stream.size() % 100000000);
        stream.insert(stream.end(), text.begin(), text.end());
        stream.resize(stream.size() + (16 - text.size()), 'x');
        stream.back() = 0;
    }
    BenchFile f(0, 0, QWR_ORDER_HOST, stream, kBlock);
    if (!f.place(0)) state.SkipWithError("block read failed");
    qwrDisk& disk = f.disk();
    qwrScanBuf* s = f.sbuf();
    char text[64];
    for (auto _ : state) {
        s->cursor = s->begin;
        for (size_t i = 0; i < stream.size() / 16; ++i) disk.ReadString(s, text, sizeof text);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_ReadStrings);

}  // namespace
