// Helpers of the file-layer tests: files written by qwaxgen into a temporary
// folder, and the reader data of an opened 2.x file as the open sequence
// leaves it (header parts, version, path).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "file/LRUFile.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "qwaxgen.h"
#include "qwaxgen_kinds.h"
#include "support/test_support.h"
#include "sys/byteorder.h"
#include "sys/permstring.h"

namespace filetest {

inline std::string Put(const qwrtest::TempDir& dir, const std::string& name, const qwaxgen::Bytes& bytes) {
    const std::string path = dir.file(name);
    qwaxgen::WriteBytes(path, bytes);
    return path;
}

inline std::string PutText(const qwrtest::TempDir& dir, const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    qwrtest::WriteFile(path, text);
    return path;
}

// Runs one test of this program (a DISABLED_ one, written for this) in a
// new process started with these environment variables set: the settings
// and the descriptor cache read the environment once per process, so such a
// test must be the first to use them.
inline qwrtest::ChildResult RunFresh(const std::string& test,
                                     const std::vector<std::pair<std::string, std::string>>& env) {
    return qwrtest::RunInChild([&] {
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        const std::string filter = "--gtest_filter=" + test;
        execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), "--gtest_also_run_disabled_tests",
              static_cast<char*>(nullptr));
        _exit(127);
    });
}
#define EXPECT_FRESH_PASSES(result)                                 \
    do {                                                            \
        const qwrtest::ChildResult r_ = (result);                   \
        EXPECT_TRUE(r_.exited && r_.status == 0) << r_.out << r_.err; \
        EXPECT_NE(r_.out.find("[  PASSED  ] 1 test"), std::string::npos) << r_.out; \
    } while (0)

// The byte-order word of a file as read (4 bytes at offset 8).
inline uint32_t OrderWordOf(int fd) {
    uint8_t raw[4] = {};
    EXPECT_TRUE(vfdPreadExact(fd, raw, 4, 8));
    return qwrLoadU32(raw, QWR_ORDER_HOST);
}

// A reader over a 2.x file with its reader data filled as an open does.
class OpenedFile {
public:
    explicit OpenedFile(const std::string& path) : data_(std::make_unique<qwrData20>()) {
        qwrData20& d = *data_;
        d.data_fd = vfdOpen(path.c_str(), O_RDONLY, 0, nullptr);
        EXPECT_GE(d.data_fd, 0) << path;
        const uint32_t order = OrderWordOf(d.data_fd);
        EXPECT_EQ(qwrDisk::ReadHdrParts(d.data_fd, order, &d.fixed_hdr, &d.close_hdr, &d.flush_hdr,
                                        &d.extend_close_hdr),
                  0);
        d.version = qwrDisk::ConvertVersionToInteger(d.fixed_hdr.major_version, d.fixed_hdr.minor_version);
        d.path = sysPermString(path.c_str());
        d.master = &d;
        disk.magic = d.fixed_hdr.magic;
        disk.byteOrder = order;
        disk.data20 = &d;
    }
    ~OpenedFile() {
        if (data_->data_fd >= 0) vfdClose(data_->data_fd);
        disk.data20 = nullptr;
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    qwrData20& data() { return *data_; }

    qwrDisk disk;

private:
    std::unique_ptr<qwrData20> data_;
};

}  // namespace filetest
