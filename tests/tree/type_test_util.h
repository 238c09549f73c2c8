// Helpers of the var extra-information and data-type tests: a 2.x file made
// by qwaxgen whose var or data-type stream holds hand-chosen records, opened
// with its layout arrays installed directly (as the tree-list reader leaves
// them) and a buffer pool for the readers' text buffer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/scanbuf_test_util.h"
#include "qwaxgen_tree.h"
#include "sys/workbuf.h"

namespace typetest {

using qwaxgen::Bytes;

inline const uint32_t kOrders[] = {0x01020304u, 0x02010403u, 0x04030201u};

// The bytes of records written in a format.
inline Bytes Emitted(const std::vector<qwaxgen::Emit>& emits, const qwaxgen::TreeFormat& fmt) {
    qwaxgen::ByteWriter w(fmt.order);
    for (const auto& e : emits) e(w, fmt);
    return w.take();
}

// A file whose stream of one buffer type is the given bytes, cut into
// blocks of the given sizes, opened and ready for reading.
class StreamFile {
public:
    // type: 0 the var stream, 2 the data-type stream.
    StreamFile(uint32_t order, unsigned char type, const Bytes& stream, std::vector<size_t> cuts = {0x10000})
        : file_(qwaxgen::Header20(2, order)), type_(type) {
        const auto layouts = file_.add_stream(type, stream, cuts);
        file_.open();
        qwrData20& d = file_.data();
        if (type == 0) {
            blocktest::Install(d.var_blk_layouts, layouts);
        } else {
            blocktest::Install(d.data_type_blk_layouts, layouts);
            d.flush_hdr.total_data_type_blk_count = static_cast<uint32_t>(layouts.size());
        }
        pool_ = std::make_unique<qwrBufferPool>();
        d.dynamic_buf_pool = pool_.get();
        d.fixed_hdr.file_type = 0;
    }
    ~StreamFile() { file_.data().dynamic_buf_pool = nullptr; }

    qwrDisk& disk() { return file_.disk(); }
    qwrData20& data() { return file_.data(); }

    // A var-stream buffer placed at the stream's start.
    qwrScanBuf* var_buffer() {
        qwrScanBuf* s = file_.buffer(QWR_SBUF_TYPE_VAR, QWR_SBUF_STREAM_VAR);
        EXPECT_EQ(file_.place(s, 0), 0);
        return s;
    }

private:
    blocktest::BlockFile file_;
    unsigned char type_;
    std::unique_ptr<qwrBufferPool> pool_;
};

}  // namespace typetest
