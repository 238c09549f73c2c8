// Attributes of data-type tags 102-104, which simulators write for their own
// one-unit attributes: the definitions reach a client's data-type walk as
// kinds 87-89 with their fields, and a transaction's values of them are one
// unit whatever the bounds say (a text for 102, one byte for 103 and 104),
// so the attributes after them in a record are read in step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "record_file.h"
#include "qwrTransInfo.h"

namespace {

using namespace qwaxgen;
using namespace recordtest;

struct TagCase {
    uint8_t tag;
    uint16_t handle;
    const char* name;
    int32_t left, right;
    uint8_t hidden;
    int kind;  // the walk's kind
};

const std::vector<TagCase> kTags = {
    {102, 610, "r102", 0, 3, 1, QWAX_TCB_ATTR_87},
    {103, 611, "b103", 7, 0, 0, QWAX_TCB_ATTR_88},
    {104, 612, "b104", 0, 0, 0, QWAX_TCB_ATTR_89},
};

struct SeenAttr {
    int kind;
    uint16_t handle;
    std::string name;
    int32_t left, right;
    uint8_t hidden;
    bool operator==(const SeenAttr&) const = default;
};
std::ostream& operator<<(std::ostream& os, const SeenAttr& s) {
    return os << "{" << s.kind << " " << s.handle << " " << s.name << " " << s.left << ":" << s.right << " h"
              << int(s.hidden) << "}";
}

char Collect(qwaxTreeCBType type, void* client, void* record) {
    if (type >= QWAX_TCB_ATTR_87 && type <= QWAX_TCB_ATTR_89 && record) {
        const auto* a = static_cast<const qwaxTreeCBDataAttr*>(record);
        static_cast<std::vector<SeenAttr>*>(client)->push_back(
            {static_cast<int>(type), a->idcode, a->name ? a->name : "", a->larridx, a->rarridx, a->hidden});
    }
    return 0;
}

using Param = std::tuple<uint8_t, uint32_t>;  // minor version, byte order
class OneUnitAttrs : public ::testing::TestWithParam<Param> {};

TEST_P(OneUnitAttrs, DefinitionsReachTheWalkAndValuesReadOneUnit) {
    const auto [minor, order] = GetParam();
    StreamFile f(minor, order);
    f.Tree({1}, [](TreeBuilder& t) {
        for (const TagCase& c : kTags) {
            AttrFields a;
            a.id = c.handle;
            a.name = c.name;
            a.larridx = c.left;
            a.rarridx = c.right;
            a.hidden = c.hidden;
            t.data_type(DtAttr(c.tag, a));
        }
    });
    const Bytes text = ByteWriter().cstr("hello tag").take();
    // An int32 attribute value is stored with its bytes reversed in either
    // foreign order (attribute values have no half-swapped form).
    auto word = [&](uint32_t v) {
        Bytes b = ByteWriter().raw32(v).take();
        if (order != kHostOrder) std::reverse(b.begin(), b.end());
        return TransAttr{kInt, b};
    };
    f.vc().add_string("label");  // label 0 of the transactions
    f.vc().begin_session(0, 100);
    f.vc().add_node(1, VcSegment{{TransRun(9, {Begin(10, 1, 10, 0,
                                                     {{610, text}, {611, Bytes{0xA5}}, {612, Bytes{0x3C}}, word(77)}),
                                               Begin(20, 2, 20, 0, {{612, Bytes{0x01}}, {611, Bytes{0xFF}}, word(78)}),
                                               End(30, 1, 30, {{610, ByteWriter().cstr("").take()}, word(79)})})}});
    f.vc().end_session();
    f.Open(VCCTNR_FLEXIBLE);

    std::vector<SeenAttr> seen;
    unsigned blk = 0;
    ASSERT_EQ(f.obj()->qwrReadDataTypeDefByBlkIdx2(Collect, &seen, blk), 0);
    std::vector<SeenAttr> want;
    for (const TagCase& c : kTags) want.push_back({c.kind, c.handle, c.name, c.left, c.right, c.hidden});
    EXPECT_EQ(seen, want);

    ASSERT_EQ(f.Load({1}), 0);
    // What each transaction must hold: handle, then the text (610) or the
    // byte (611, 612) or the host-order word (kInt).
    struct Want {
        uint16_t handle;
        std::string text;
        uint32_t value;
    };
    const std::vector<std::pair<uint32_t, std::vector<Want>>> trans = {
        {1, {{610, "hello tag", 0}, {611, "", 0xA5}, {612, "", 0x3C}, {kInt, "", 77}, {610, "", 0}, {kInt, "", 79}}},
        {2, {{612, "", 0x01}, {611, "", 0xFF}, {kInt, "", 78}}},
    };
    for (const auto& [id, attrs] : trans) {
        SCOPED_TRACE("transaction " + std::to_string(id));
        qwrTransInfo* info = nullptr;
        ASSERT_EQ(f.obj()->qwrGetTransInfo(id, info), 0);
        ASSERT_NE(info, nullptr);
        ASSERT_EQ(info->attr_count, attrs.size());
        for (size_t i = 0; i < attrs.size(); ++i) {
            SCOPED_TRACE("attribute " + std::to_string(i));
            const Want& w = attrs[i];
            EXPECT_EQ(info->attr_handles[i], w.handle);
            const unsigned char* v = info->attr_values[i];
            ASSERT_NE(v, nullptr);
            if (w.handle == 610) {
                const char* p = nullptr;
                std::memcpy(&p, v, sizeof p);
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(std::string(p), w.text);
            } else if (w.handle == kInt) {
                uint32_t x = 0;
                std::memcpy(&x, v, 4);
                EXPECT_EQ(x, w.value);
            } else {
                EXPECT_EQ(v[0], w.value);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(VersionsAndOrders, OneUnitAttrs,
                         ::testing::Combine(::testing::Values(uint8_t{2}, uint8_t{3}),
                                            ::testing::Values(kHostOrder, kHalfSwapOrder, kReversedOrder)),
                         [](const ::testing::TestParamInfo<Param>& i) {
                             const uint32_t o = std::get<1>(i.param);
                             return "v2" + std::to_string(int(std::get<0>(i.param))) + "_" +
                                    (o == kHostOrder ? "Host" : o == kHalfSwapOrder ? "HalfSwap" : "Reversed");
                         });

}  // namespace
