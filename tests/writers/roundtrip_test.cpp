// The VCD round trip: a testbench simulated by Icarus Verilog, its dump
// converted into a qwax file by qwaxgen, the file written back as VCD by a
// client of the exported interface (the library's declarations, the
// client's value section). An independent reader finds the same scopes,
// vars and value changes in both dumps, and vcd2fst accepts the written one.
// The same again for the hand-made sample dump (times past 2^32).
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "qwaxgen_vcd.h"
#include "support/test_support.h"

namespace {

const std::string kSource = QWR_SOURCE_DIR;
const std::string kClient = std::string(QWR_TEST_BINARY_DIR) + "/tests/qwr_vcd_client";

// Runs a shell command in a folder; its exit status.
int Shell(const std::string& dir, const std::string& command) {
    const std::string line = "cd '" + dir + "' && " + command + " >cmd.out 2>&1";
    return std::system(line.c_str());
}

// Converts the dump into a qwax file, writes it back through the client and
// compares both dumps.
void RoundTrip(const qwrtest::TempDir& dir, const std::string& vcd) {
    qwaxgen::FromVcdOptions opts;
    opts.range_in_name = true;
    opts.session_changes = 40;
    std::string error;
    ASSERT_TRUE(qwaxgen::FromVcd(vcd, dir.file("sim.qwax"), opts, error)) << error;
    ASSERT_EQ(Shell(dir.path(), "'" + kClient + "' sim.qwax out.vcd"), 0) << qwrtest::ReadFile(dir.file("cmd.out"));
    EXPECT_EQ(Shell(dir.path(), "python3 '" + kSource + "/tests/writers/vcd_compare.py' '" + vcd + "' out.vcd"), 0)
        << qwrtest::ReadFile(dir.file("cmd.out"));
    EXPECT_EQ(Shell(dir.path(), "vcd2fst out.vcd out.fst"), 0) << qwrtest::ReadFile(dir.file("cmd.out"));
}

TEST(VcdRoundTrip, SimulatedTestbench) {
    qwrtest::TempDir dir;
    ASSERT_EQ(Shell(dir.path(), "iverilog -o tb.vvp '" + kSource + "/tests/data/roundtrip_tb.v' && vvp -n tb.vvp"), 0)
        << qwrtest::ReadFile(dir.file("cmd.out"));
    RoundTrip(dir, dir.file("sim.vcd"));
}

TEST(VcdRoundTrip, SampleDumpWithLateTimes) {
    qwrtest::TempDir dir;
    RoundTrip(dir, kSource + "/tests/data/sample.vcd");
}

}  // namespace
