// The VCD round trip: a testbench simulated by Icarus Verilog, its dump
// converted into a qwax file by qwaxgen, the file written back as VCD by a
// client of the exported interface (the library's declarations, the
// client's value section). An independent reader finds the same scopes,
// vars and value changes in both dumps, and vcd2fst accepts the written one.
// The same again for the hand-made sample dump (times past 2^32).
#include <cstdlib>
#include <string>
#include <vector>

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

// The identifier code of the k-th signal of a dump (any distinct printable
// codes will do; these are not the library's).
std::string DumpCode(size_t k) {
    std::string c;
    for (;;) {
        c += static_cast<char>(33 + k % 94);
        k /= 94;
        if (k == 0) return c;
        --k;
    }
}

// The forms the other dumps lack: ascending, negative and one-index ranges,
// a parameter, escaped names with and without a range, enough signals for
// identifiers of one and two characters (the 94th, 95th, 188th and 189th),
// an alias in another scope, reals of extreme magnitudes, many changes in
// one #time group, times 0, 2^32, 2^32 + 1 and the largest 64-bit time.
std::string FormsDump() {
    std::string d = "$timescale 1 ps $end\n$scope module top $end\n";
    size_t k = 0;
    auto var = [&](const std::string& kind, int width, const std::string& ref) {
        const std::string c = DumpCode(k++);
        d += "$var " + kind + " " + std::to_string(width) + " " + c + " " + ref + " $end\n";
        return c;
    };
    const std::string up = var("wire", 8, "up [0:7]"), down = var("wire", 8, "down [7:0]");
    const std::string one = var("wire", 1, "one [0]"), five = var("reg", 1, "five [5]");
    const std::string neg = var("wire", 4, "neg [-1:-4]"), par = var("parameter", 8, "p [7:0]");
    const std::string real = var("real", 64, "level"), esc = var("wire", 1, "\\a[3]");
    const std::string escr = var("wire", 4, "\\b+c [3:0]");
    d += "$scope module many $end\n";
    std::vector<std::string> many;
    for (int i = 0; i < 200; ++i) many.push_back(var("wire", 1, "m" + std::to_string(i)));
    d += "$var wire 8 " + up + " up_alias [0:7] $end\n$upscope $end\n$upscope $end\n$enddefinitions $end\n";
    d += "#0\n$dumpvars\nb00000001 " + up + "\nb1 " + down + "\n0" + one + "\n1" + five + "\nbxz " + neg +
         "\nb10100101 " + par + "\nr0 " + real + "\nz" + esc + "\nb0 " + escr + "\n";
    for (int i = 0; i < 100; ++i) d += "1" + many[i] + "\n";
    d += "$end\n#1\nb0001 " + down + "\nb0x01 " + up + "\n1" + one + "\nr-0.5 " + real + "\nx" + esc +
         "\nb1z " + escr + "\n";
    for (const std::string& c : many) d += "0" + c + "\n";
    d += "#4294967296\nr1e-300 " + real + "\nbz " + up + "\n0" + five + "\nb11 " + neg + "\n";
    d += "#4294967297\nr123456789.125 " + real + "\nb1 " + up + "\n";
    d += "#18446744073709551615\nr-1.7976931348623157e308 " + real + "\nbx " + down + "\n";
    return d;
}

TEST(VcdRoundTrip, DeclarationAndValueForms) {
    qwrtest::TempDir dir;
    const std::string vcd = dir.file("forms.vcd");
    qwrtest::WriteFile(vcd, FormsDump());
    RoundTrip(dir, vcd);
}

}  // namespace
