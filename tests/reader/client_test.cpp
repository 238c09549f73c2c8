// A program that includes only the exported headers and links only the
// shared library opens a qwaxgen file, reads its facts, walks its hierarchy
// with a tree callback of its own and closes it.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "reader_test_util.h"

namespace {

using namespace readertest;

const std::string kClient = std::string(QWR_TEST_BINARY_DIR) + "/tests/qwr_reader_client";

// What the client's own tree callback prints for the sample dump (idcodes
// by signal, clk_in an alias of clk; wire 15, reg 4, integer 1, real 3,
// event 0; scope types module 0, task 1, function 2, begin 3, fork 4), and
// the records the whole-file read adds around it.
const std::string kTreeLines =
    "tree: set 0 read 0 calls 30 vars 14 depth 0\n"
    "begin tree\n"
    "  scope top type 0\n"
    "    var clk #1 [0:0] type 15\n"
    "    var rst_n #2 [0:0] type 4\n"
    "    var data #3 [7:0] type 15\n"
    "    scope cpu type 0\n"
    "      var pc #4 [15:0] type 4\n"
    "      var acc #5 [39:0] type 15\n"
    "      var count #6 [31:0] type 1\n"
    "      scope fetch type 1\n"
    "        var ir #7 [71:0] type 4\n"
    "      upscope\n"
    "      scope alu type 2\n"
    "        var \\flags+ovf #8 [3:0] type 15\n"
    "        var clk_in #1 [0:0] type 15\n"
    "      upscope\n"
    "      scope loop type 3\n"
    "        var done #9 [0:0] type 4\n"
    "      upscope\n"
    "    upscope\n"
    "    scope mem type 0\n"
    "      var temp #10 [0:0] type 3\n"
    "      var bank #11 [2:2] type 15\n"
    "      scope par type 4\n"
    "        var wake #12 [0:0] type 0\n"
    "      upscope\n"
    "      var line #13 [129:0] type 15\n"
    "    upscope\n"
    "  upscope\n"
    "end tree\n"
    "whole tree: read 0 calls 35 vars 14 own callback yes\n"
    "file type 0\n"
    "text 22 Mon Jan 1 00:00:00 2024\n"
    "text 21 qwaxgen test writer\n"
    "text 23 10ps\n"
    "end all trees\n";

qwrtest::ChildResult RunClient(const std::string& path) {
    return qwrtest::RunInChild([&] {
        execl(kClient.c_str(), kClient.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    });
}

TEST(ReaderClient, OpensAFileReadsItsFactsWalksItsTreeAndClosesIt) {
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
                      "\n" + kTreeLines + "close 0 0\n");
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
