// The std_logic marks a var record gets from its data type and the file
// type: the predefined std_logic types 35-38, user enumerations whose
// literals are std_logic values (bare or quoted), and the mark of types
// 35-38 that only VHDL files (types 6 and 7) carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qwaxgen_fields.h"
#include "tree_test_util.h"

using namespace treetest;
using namespace qwaxgen;

namespace {

struct Row {
    const char* what;
    uint8_t file_type;
    uint16_t dt;
    bool std_logic;
    bool dt35_38;
};

TEST(VarStdLogic, MarksByFileTypeAndDataType) {
    const Row rows[] = {
        {"Verilog, data type 35", 0, 35, true, false},
        {"Verilog, data type 38", 0, 38, true, false},
        {"Verilog, data type 34", 0, 34, false, false},
        {"Verilog, data type 39", 0, 39, false, false},
        {"VHDL, data type 36", 6, 36, true, true},
        {"Verilog and VHDL, data type 37", 7, 37, true, true},
        {"VHDL, data type 39", 6, 39, false, false},
        {"other file type, data type 36", 1, 36, false, false},
        {"VHDL, nine std_logic literals", 6, 600, true, false},
        {"VHDL, quoted std_logic literals", 6, 601, true, false},
        {"VHDL, other literals", 6, 602, false, false},
        {"VHDL, ten literals", 6, 603, false, false},
        {"VHDL, a user type not in the stream", 6, 604, false, false},
        {"Verilog, nine std_logic literals", 0, 600, true, false},
        {"other file type, nine std_logic literals", 1, 600, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Header20 h;
        h.fixed().set(hdr_fixed::file_type, row.file_type);
        TreeFile f(h);
        TreeBuilder t;
        Var v = V("s", kVarWire, 1);
        v.dtidcode = row.dt;
        t.scope("top").var(v).var(V("plain", kVarWire, 2)).up();
        t.data_type(DtEnum(600, {"U", "X", "0", "1", "Z", "W", "L", "H", "-"}));
        t.data_type(DtEnum(601, {"'0'", "'1'", "'Z'"}));
        t.data_type(DtEnum(602, {"a", "b"}));
        t.data_type(DtEnum(603, {"U", "X", "0", "1", "Z", "W", "L", "H", "-", "U"}));
        f.add({t.build()});
        ASSERT_EQ(f.open(), 0);
        // The data types are read before the hierarchy, as a client does.
        unsigned idx = 0;
        ASSERT_EQ(f.disk().ReadDataTypeDefByBlkIdx(idx), 0);
        Recorder r;
        ASSERT_EQ(f.walk(r), 0);

        const qwrVar* s = f.disk().GetVarPtrByVarIdcode(1);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(qwrVarDTIdcode(s), row.dt);
        EXPECT_EQ((s->inf & QWR_VAR_INF_STD_LOGIC) != 0, row.std_logic);
        EXPECT_EQ((s->inf & QWR_VAR_INF_DT_35_38) != 0, row.dt35_38);
        const qwrVar* plain = f.disk().GetVarPtrByVarIdcode(2);
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(plain->inf & (QWR_VAR_INF_STD_LOGIC | QWR_VAR_INF_DT_35_38), 0u);
    }
}

}  // namespace
