// The reader object's view of composite vars and packed data types: the var
// records a core var list fills, as the var-information call shows them, and
// the packed elements the data-type stream enters, as the packed-element
// calls give them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qwaxgen_composite.h"
#include "reader/tree_reader_util.h"
#include "tree/typetables.h"

namespace {

using namespace readertest;
using namespace qwaxgen;

// Writes one tree file holding a core var list and two packed types, then checks it through the
// reader object in two stages: var records after the scope and var read, packed elements after the
// data-type read.
TEST(CompositeCalls, CoreListVarsAndPackedElementsThroughTheObject) {
    qwrtest::TempDir dir;
    Header20 h(2, kReversedOrder);
    // The var bytes are encoded apart from the builder, so their format is taken from the same
    // header the file is written with.
    const TreeFormat fmt = TreeFormat::Of(h);
    SVVar sv;
    sv.idcode = 10;
    sv.name = "sv";
    CoreVarEntry e;
    e.type = 4;
    e.lbit = 15;
    e.rbit = 0;
    e.bytes_per_bit = 1;
    // One entry stands for three vars with consecutive idcodes from sv.idcode: 10, 11 and 12, each
    // [15:0].
    e.count = 3;
    sv.core = {e};
    TreeBuilder t;
    // Idcode 20 leaves 13 to 19 undeclared but below the highest idcode, which the lookup of 13
    // relies on.
    t.scope("top").raw(EncodeSVVar(sv, fmt)).var("last", kVarWire, 20).up();
    PackedStruct ps;
    ps.id = 700;
    ps.total_size = 16;
    ps.name = "ps";
    PackedField f0;
    f0.dtidcode = 1;
    f0.offset = 8;
    f0.name = "hi";
    ps.fields = {f0};
    PackedArray pa;
    pa.id = 701;
    // Two elements, 1 down to 0, of the 16-bit struct 700 give 32.
    pa.total_size = 32;
    pa.elem = 700;
    PackedDim d;
    d.left = 1;
    d.right = 0;
    pa.dims = {d};
    t.data_type(DtPackedStruct(ps)).data_type(DtPackedArray(pa));
    FileReader reader(WriteTreeFile(dir, {t.build()}, h));
    ASSERT_EQ(reader.openRC, 0);
    qwrObject* obj = reader.obj();

    ASSERT_EQ(obj->qwrReadScopeVarTree(), 0);
    for (int idcode : {10, 11, 12}) {
        SCOPED_TRACE(idcode);
        qwrVarInfo* info = nullptr;
        ASSERT_EQ(obj->qwrGetVarInfoByVarIdcode(idcode, info), 0);
        EXPECT_EQ(info->var_type, 4);
        EXPECT_EQ(info->bytes_per_bit, 1);
        EXPECT_EQ(info->lbitnum, 15);
        EXPECT_EQ(info->rbitnum, 0);
    }
    qwrVarInfo* info = nullptr;
    // The call still returns 0 in the gap, so only the zero lbitnum, not 15, shows that the list
    // stopped at 12.
    ASSERT_EQ(obj->qwrGetVarInfoByVarIdcode(13, info), 0);
    EXPECT_EQ(info->lbitnum, 0) << "idcode 13 is no member";

    qwrPackedElem* elem = nullptr;
    EXPECT_EQ(obj->qwrGetPackedElemFormHT(700, elem), -1) << "nothing before the data types are read";
    unsigned idx = 0;
    ASSERT_EQ(obj->qwrReadDataTypeDefByBlkIdx(idx), 0);
    ASSERT_EQ(obj->qwrGetPackedElemFormHT(700, elem), 0);
    ASSERT_NE(elem, nullptr);
    EXPECT_EQ(elem->dt_idcode, 700);
    // The cast must match the kind written under that id: 700 is the struct, 701 the array.
    const auto* s = static_cast<const qwrPackedStructElem*>(elem->def);
    EXPECT_STREQ(s->name, "ps");
    EXPECT_EQ(s->total_size, 16u);
    EXPECT_EQ(s->field_offsets[0], 8u);
    qwrPackedElem* same = nullptr;
    ASSERT_EQ(obj->qwrGetPackedElemInfo(701, same), 0);
    const auto* a = static_cast<const qwrPackedArrayElem*>(same->def);
    EXPECT_EQ(a->elem_dt_idcode, 700);
    EXPECT_EQ(a->left_idx[0], 1);
    for (unsigned short dt : {0, 511, 702}) {
        SCOPED_TRACE(dt);
        // Starting from a non-null pointer proves that a failed lookup clears the output.
        qwrPackedElem* none = elem;
        EXPECT_EQ(obj->qwrGetPackedElemFormHT(dt, none), -1);
        EXPECT_EQ(none, nullptr);
        none = elem;
        EXPECT_EQ(obj->qwrGetPackedElemInfo(dt, none), -1);
        EXPECT_EQ(none, nullptr);
    }
}

}  // namespace
