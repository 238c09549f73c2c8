// Helpers of the scan-buffer and field-reader tests: a 2.x file made by
// qwaxgen whose block streams are written block by block, opened with its
// reader data prepared as the open sequence leaves it for block reading
// (effective block configuration, header geometry), and layout arrays
// installed directly, as the tree-list and session-list readers would.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "file_test_util.h"
#include "qwaxgen.h"
#include "sys/compress.h"
#include "sys/memory.h"
#include "sys/qwaxoff.h"

namespace blocktest {

using qwaxgen::Bytes;

inline qwaxBlkLayout ToLayout(const qwaxgen::BlockLayout& l) {
    return qwaxBlkLayout{qwaxOffFromU64(l.offset, QWR_ENDIAN_LITTLE), l.length, l.session};
}

// Replaces the layouts of an array (as a list reader leaves it).
inline void Install(qwrData20::BlkLayoutArr& a, const std::vector<qwaxgen::BlockLayout>& layouts) {
    a.Release();
    if (layouts.empty()) return;
    ASSERT_EQ(a.Reserve(static_cast<uint32_t>(layouts.size())), 0);
    for (size_t i = 0; i < layouts.size(); ++i) a.arr[i] = ToLayout(layouts[i]);
    a.read_count = static_cast<uint32_t>(layouts.size());
}

// Bytes of a pattern that compresses somewhat (every method has work to do).
inline Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>((i % 7 == 0) ? (x >> 24) : (i / 5) & 0x3F);
    }
    return b;
}

// A file under construction and, once opened, its reader.
class BlockFile {
public:
    explicit BlockFile(qwaxgen::Header20 h = qwaxgen::Header20()) : file_(std::move(h)) {}
    ~BlockFile() {
        for (qwrScanBuf*& s : bufs_) qwrDisk::FreeScanBuf(&s);
        if (opened_) {
            disk().CleanUpBlkLayouts();
            qwCmpObj_Destroy(data().cmp_obj);
            data().cmp_obj = nullptr;
        }
    }

    qwaxgen::File20& gen() { return file_; }
    qwaxgen::Header20& header() { return file_.header(); }
    qwaxgen::HeaderBlockInfo hdr_info() const { return qwaxgen::HeaderBlockInfoOf(file_.header()); }
    unsigned config() const { return qwaxgen::EffectiveBlockConfig(file_.header()); }

    // One stored block of buffer type `type` made from raw (any size up to
    // the row's block size) by the effective configuration.
    qwaxgen::BlockLayout add(unsigned type, const Bytes& raw, uint32_t session = 0) {
        return file_.append_block(qwaxgen::MakeBlock(config(), type, raw, hdr_info()), session);
    }
    // A stream cut into blocks of the given sizes (cycled); the last one takes
    // what is left.
    std::vector<qwaxgen::BlockLayout> add_stream(unsigned type, const Bytes& stream, const std::vector<size_t>& cuts) {
        std::vector<qwaxgen::BlockLayout> out;
        size_t pos = 0, k = 0;
        while (pos < stream.size()) {
            const size_t n = std::min(cuts[k++ % cuts.size()], stream.size() - pos);
            out.push_back(add(type, Bytes(stream.begin() + pos, stream.begin() + pos + n)));
            pos += n;
        }
        return out;
    }

    // Writes the file and opens it; the reader data is then ready for block
    // reading.
    void open() {
        path_ = dir_.file("blocks.qwax");
        file_.write(path_);
        opened_ = std::make_unique<filetest::OpenedFile>(path_);
        data().fixed_hdr.blk_config_num = static_cast<uint8_t>(config());
        disk().SetBlkGeometryByHdr();
    }

    qwrDisk& disk() { return opened_->disk; }
    qwrData20& data() { return opened_->data(); }
    const std::string& path() const { return path_; }
    const qwrtest::TempDir& dir() const { return dir_; }

    // A configured buffer of a stream, freed with the file.
    qwrScanBuf* buffer(unsigned char type, qwrSBufStream stream) {
        qwrScanBuf* s = nullptr;
        EXPECT_EQ(disk().AllocScanBuf(&s, type), 0);
        if (s) {
            s->stream = stream;
            bufs_.push_back(s);
        }
        return s;
    }
    // Places a buffer on block idx, offset off: DecompressBlk's result.
    qwaxRC place(qwrScanBuf* s, uint32_t idx, uint32_t off = 0, uint32_t file = 0) {
        disk().SetBlkIdxBlkOff(s, idx, off, file);
        return disk().DecompressBlk(s);
    }

private:
    qwrtest::TempDir dir_;
    qwaxgen::File20 file_;
    std::string path_;
    std::unique_ptr<filetest::OpenedFile> opened_;
    std::vector<qwrScanBuf*> bufs_;
};

// The decompressed bytes a buffer holds.
inline Bytes Held(const qwrScanBuf* s) { return Bytes(s->begin, s->dcmp_end); }

}  // namespace blocktest
