// Helpers of the tests of the session lists, the redundant block list, the
// string areas and the companion files: a 2.x file written by qwaxgen,
// opened into a qwrDisk by hand the way the open sequence leaves it for the
// list readers (header parts with the shifted time added to the time range,
// block configuration and geometry, buffer pool, split-file records).
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/vclists.h"
#include "file/file_test_util.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "qwaxgen.h"
#include "qwrSession.h"
#include "support/test_support.h"
#include "sys/compress.h"
#include "sys/qwaxoff.h"
#include "sys/workbuf.h"

namespace vcltest {

using qwaxgen::Bytes;

// What fn wrote to standard error.
inline std::string Warnings(const std::function<void()>& fn) {
    qwrtest::CaptureStd cap;
    fn();
    cap.Stop();
    return cap.err();
}

// A reader over a written file, ready for the list readers.
class ListReader {
public:
    // splits: the split value-change files to open ("%s.%02u.qwaxvc").
    explicit ListReader(const std::string& path, unsigned splits = 0) : f_(std::make_unique<filetest::OpenedFile>(path)) {
        qwrData20& data = d();
        // The effective block configuration: configuration 0 with a method
        // byte takes that row.
        if (data.fixed_hdr.blk_config_num == 0 && data.fixed_hdr.compression_method != 0 &&
            data.fixed_hdr.compression_method < 34)
            data.fixed_hdr.blk_config_num = data.fixed_hdr.compression_method;
        disk().SetBlkGeometryByHdr();
        // The full header read of the open adds the shifted time to the range.
        if (data.fixed_hdr.hdr_blk_count != 0 && data.fixed_hdr.has_extend_close) {
            AddXTag(data.flush_hdr.min_xtag, data.extend_close_hdr.shifted_xtag, data.flush_hdr.min_xtag);
            AddXTag(data.flush_hdr.max_xtag, data.extend_close_hdr.shifted_xtag, data.flush_hdr.max_xtag);
        }
        data.dynamic_buf_pool = new qwrBufferPool();
        data.state = (data.state & ~0xFu) | (data.flush_hdr.file_status & 0xFu);
        if (splits != 0) {
            EXPECT_EQ(disk().AllocVCQwaxBlkData(splits), 0);
            for (unsigned i = 1; i <= splits; ++i)
                data.vc_qwax_blk_data[i - 1].fd =
                    vfdOpen(qwaxgen::SplitVcFileName(path, i).c_str(), O_RDONLY, 0, nullptr);
        }
    }
    ~ListReader() {
        qwrData20& data = d();
        for (uint32_t i = 0; i < data.num_vc_qwax && data.vc_qwax_blk_data; ++i)
            if (data.vc_qwax_blk_data[i].fd >= 0) vfdClose(data.vc_qwax_blk_data[i].fd);
        disk().CleanUpBlkLayouts();
        disk().CleanUpVCLists();
        EXPECT_EQ(data.str_values, nullptr);
        qwCmpObj_Destroy(data.cmp_obj);
        data.cmp_obj = nullptr;
        delete data.dynamic_buf_pool;
        data.dynamic_buf_pool = nullptr;
    }
    ListReader(const ListReader&) = delete;
    ListReader& operator=(const ListReader&) = delete;

    qwrDisk& disk() { return f_->disk; }
    qwrData20& d() { return f_->data(); }

    // The sessions of a list, in order.
    static std::vector<const qwrSession*> Sessions(const qwrSession* s) {
        std::vector<const qwrSession*> v;
        for (; s != nullptr; s = s->next) v.push_back(s);
        return v;
    }
    // The offset of a layout.
    static uint64_t Off(const qwaxBlkLayout& l) { return qwaxOffToU64(l.blk_uoff, QWR_ENDIAN_LITTLE); }

private:
    std::unique_ptr<filetest::OpenedFile> f_;
};

inline uint64_t X(const qwaxXTag& t) { return qwaxXTagToU64(t); }

}  // namespace vcltest
