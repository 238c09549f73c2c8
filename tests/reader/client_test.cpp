// A program that includes only the exported headers and links only the
// shared library opens a qwaxgen file, reads its facts and closes it.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "reader_test_util.h"

namespace {

using namespace readertest;

const std::string kClient = std::string(QWR_TEST_BINARY_DIR) + "/tests/qwr_reader_client";

qwrtest::ChildResult RunClient(const std::string& path) {
    return qwrtest::RunInChild([&] {
        execl(kClient.c_str(), kClient.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    });
}

TEST(ReaderClient, OpensAFileReadsItsFactsAndClosesIt) {
    for (uint32_t order : {kHostOrder, kReversedOrder}) {
        SCOPED_TRACE(order);
        qwrtest::TempDir dir;
        const std::string path = dir.file("sample.qwax");
        WriteSample(path, order);
        qwrtest::ChildResult r = RunClient(path);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string otherEndian = order == kHostOrder ? "0" : "1";
        EXPECT_EQ(r.out,
                  "facts 0: type 0 status 0 version 5.7 separator . unit 10ps date Mon Jan 1 00:00:00 2024\n"
                  "range 0:0..1:725032704 idcode 13 vars 14 trees 1 glitches 0 v2x 1\n"
                  "open: shared yes valid 1 virtual 0 type 0 magic 48d93dfc other-endian " +
                      otherEndian +
                      "\n"
                      "close 0 0\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(ReaderClient, AFileThatIsNoWaveformIsRefused) {
    qwrtest::TempDir dir;
    const std::string path = dir.file("notes.txt");
    qwrtest::WriteFile(path, std::string("just some notes, not a waveform file\n"));
    qwrtest::ChildResult r = RunClient(path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(0, 9), "facts 13:");
    EXPECT_NE(r.out.find("open failed\n"), std::string::npos);
}

}  // namespace
