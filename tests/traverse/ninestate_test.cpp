// Nine-state values end to end: a dump whose std_logic signals take U, X,
// 0, 1, Z, W, L, H and - is written by qwaxgen from-vcd as nine-state vars
// (vhdl_signal, values in the nine-state encoding), and every var's value
// changes, walked through the public iterator, are the dump's. The dump is
// a fixture of ours and one that GHDL writes at test time from the VHDL
// design in tests/data/ninestate_tb.vhd.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "qwaxTreeCB.h"
#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using Change = qwrtest::VCChange;

// The bytes the library hands out for a dump value: nine-state signals one
// byte per bit in the nine-state encoding (U 0, X 1, 0 2, 1 3, Z 4, W 5, L 6,
// H 7, - 8), the others one byte per bit in the four-state one (0, 1, X 2,
// Z 3).
std::vector<Change> Written(const qwaxgen::VcdSignal& s) {
    const bool nine = qwaxgen::NineState(s);
    std::vector<Change> out;
    for (const qwaxgen::VcdChange& c : s.changes) {
        Change w{c.time, {}};
        for (char b : qwaxgen::VcdBits(c.bits, s.width)) {
            const size_t four = std::string("01xz").find(b);
            w.v.push_back(nine ? qwaxgen::NineStateCode(b) : static_cast<uint8_t>(four));
        }
        out.push_back(std::move(w));
    }
    return out;
}


// The var types the tree reports, by idcode.
char CollectTypes(qwaxTreeCBType type, void* data, void* rec) {
    if (type == QWAX_TCB_VAR) {
        const auto* v = static_cast<const qwaxTreeCBDataVar*>(rec);
        auto& types = *static_cast<std::vector<int>*>(data);
        if (v->idcode >= 0 && static_cast<size_t>(v->idcode) < types.size()) types[v->idcode] = v->type;
    }
    return 0;
}

// Converts the dump (several sessions, the short runs in chain records),
// opens the file, loads every signal and compares each with the dump.
void ExpectEveryValueChange(const std::string& vcd) {
    qwaxgen::VcdDump dump;
    std::string err;
    ASSERT_TRUE(qwaxgen::ParseVcd(vcd, dump, err)) << err;
    size_t nine = 0;
    for (const qwaxgen::VcdSignal& s : dump.signals) nine += qwaxgen::NineState(s) ? 1 : 0;
    ASSERT_GE(nine, 2u) << "the dump has nine-state signals";
    ASSERT_LT(nine, dump.signals.size()) << "and others";
    qwaxgen::FromVcdOptions o;
    o.session_changes = dump.change_count / 3 + 1;
    o.inline_max = 2;
    const qwaxgen::VcdConversion conv = qwaxgen::ConvertVcd(dump, o);
    qwrtest::TempDir dir;
    std::string path = dir.file("ninestate.qwax");
    conv.file.write(path);
    qwrObject* obj = qwrObject::qwrOpen3(path.data());
    ASSERT_NE(obj, nullptr);
    const size_t n = dump.signals.size();
    std::vector<int> types(n + 1, -1);
    obj->qwrSetTreeCBFunc(CollectTypes, &types);
    ASSERT_EQ(obj->qwrReadScopeVarTree(), 0);
    for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(obj->qwrAddToSignalList(static_cast<int>(conv.signal_idcodes[i]), nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    for (size_t i = 0; i < n; ++i) {
        const qwaxgen::VcdSignal& s = dump.signals[i];
        SCOPED_TRACE("signal '" + s.code + "'");
        const int idcode = static_cast<int>(conv.signal_idcodes[i]);
        if (qwaxgen::NineState(s))
            EXPECT_EQ(types[idcode], 32) << "a vhdl_signal var";
        else
            EXPECT_NE(types[idcode], 32);
        const std::vector<Change> want = Written(s);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(qwrtest::WalkChanges(obj, idcode, want.size()), want);
    }
    obj->qwrClose();
}

// Every state in scalars and vectors, upper and lower case, short vector
// values extended by their first state, a four-state and a two-state vector
// beside them.
TEST(NineState, AHandWrittenDump) {
    const std::string vcd =
        "$timescale 1ns $end\n"
        "$scope module top $end\n"
        "$var reg 1 ! s $end\n$var reg 4 \" v [3:0] $end\n$var reg 3 # f [2:0] $end\n"
        "$var reg 2 $ t [1:0] $end\n$var reg 1 % k $end\n"
        "$upscope $end\n$enddefinitions $end\n"
        "#0\nU!\nbUUUU \"\nb000 #\nb00 $\n0%\n"
        "#5\nX!\nb01ZW \"\nbx1z #\nb1 $\n1%\n"
        "#10\n0!\nbLH-U \"\n"
        "#15\n1!\nbh \"\nb1 #\nb10 $\n"
        "#20\nZ!\nbw-lx \"\n"
        "#25\nw!\nb- \"\nbz #\n0%\n"
        "#30\nL!\nbU1 \"\n"
        "#35\nh!\nbuxzw \"\n"
        "#40\n-!\nb1111 \"\n"
        "#45\n";
    ExpectEveryValueChange(vcd);
}

// GHDL simulates our VHDL design and writes its dump; every var of it reads
// back as dumped. GHDL is a Debian package (ghdl) that .ci/run installs; set
// QWR_NO_GHDL=1 to skip the test on a machine without it.
TEST(NineState, ADumpThatGhdlWrites) {
    if (std::getenv("QWR_NO_GHDL") != nullptr) GTEST_SKIP() << "QWR_NO_GHDL is set";
    ASSERT_EQ(std::system("command -v ghdl >/dev/null 2>&1"), 0)
        << "ghdl is not installed (Debian package ghdl; .ci/run installs it)";
    qwrtest::TempDir dir;
    const std::string design = std::string(QWR_SOURCE_DIR) + "/tests/data/ninestate_tb.vhd";
    const std::string vcd = dir.file("ghdl.vcd");
    const std::string cmd = "cd '" + dir.path() + "' && ghdl -a --std=08 '" + design +
                            "' && ghdl -e --std=08 ninestate_tb && ghdl -r --std=08 ninestate_tb --vcd='" + vcd +
                            "' >ghdl.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd << "\n" << qwrtest::ReadFile(dir.file("ghdl.log"));
    ExpectEveryValueChange(qwrtest::ReadFile(vcd));
}

}  // namespace
