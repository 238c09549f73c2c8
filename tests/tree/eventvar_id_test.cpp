// Event ids of the event tree's var records, as simulators that record
// events write them: every width (1, 2 and 4 unsigned bytes, an 8-byte
// integer) at its limits, in every byte order, after the fields that come
// before it (bit numbers, direction byte, data-type idcode), next to vars
// without an id (-1); a long var list whose records run over block ends, so
// that ids are read both in place and field by field across a block end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qwaxgen_eventtree.h"
#include "reader/tree_reader_util.h"

namespace {

using namespace readertest;

struct SeenVar {
    std::string name;
    int idcode;
    int32_t lbit, rbit;
    uint8_t direction;
    uint16_t dtidcode;
    int64_t event_id;
    bool operator==(const SeenVar&) const = default;
};
std::ostream& operator<<(std::ostream& os, const SeenVar& v) {
    return os << "{" << v.name << " #" << v.idcode << " [" << v.lbit << ":" << v.rbit << "] dir" << int(v.direction)
              << " dt" << v.dtidcode << " ev" << v.event_id << "}";
}

char Collect(qwaxTreeCBType type, void* client, void* record) {
    if (type == QWAX_TCB_EVENT_VAR) {
        const auto* e = static_cast<const qwaxTreeCBDataEventVar*>(record);
        static_cast<std::vector<SeenVar>*>(client)->push_back({e->var.name, e->var.idcode, e->var.lbitnum,
                                                               e->var.rbitnum, e->var.direction, e->var.dtidcode,
                                                               e->event_id});
    }
    return 1;
}

struct IdCase {
    std::optional<uint64_t> id;
    int code;  // width code written (kAuto: the smallest)
};

// Ids at the limits of each width, a narrow id written wide, an 8-byte id
// with the top bit set (read as a negative integer), and no id.
const std::vector<IdCase> kIds = {
    {0, 0},          {0xFF, 0},           {0x100, 1},          {0xFFFF, 1},
    {0x10000, 2},    {0xFFFFFFFFu, 2},    {0x100000000ull, 3}, {0x0102030405060708ull, 3},
    {0x8000000000000001ull, 3}, {5, 3},   {std::nullopt, qwaxgen::kAuto},
};

// Var i of the list: id case i % kIds, bit numbers, direction and data-type
// idcode varied so the fields before the id take their several forms.
qwaxgen::Var MakeVar(size_t i, SeenVar& want) {
    const IdCase& c = kIds[i % kIds.size()];
    qwaxgen::Var v;
    v.name = "ev_var_" + std::to_string(i) + std::string(i % 7, 'z');
    v.idcode = 100 + i;
    v.lbit = static_cast<int32_t>(i % 3 == 0 ? 0 : i % 300);
    v.rbit = 0;
    v.direction = static_cast<uint8_t>(i % 4 == 1 ? 2 : 0);
    v.dtidcode = static_cast<uint16_t>(i % 5 == 2 ? 300 + i % 100 : 0);
    v.event_id = c.id;
    v.event_id_code = c.code;
    want = {v.name, static_cast<int>(v.idcode), v.lbit, v.rbit, v.direction, v.dtidcode,
            c.id ? static_cast<int64_t>(*c.id) : -1};
    return v;
}

class EventVarIds : public ::testing::TestWithParam<uint32_t> {};

TEST_P(EventVarIds, EveryWidthIsReadInPlaceAndAcrossBlockEnds) {
    const uint32_t order = GetParam();
    qwaxgen::File20 file{qwaxgen::Header20(2, order)};
    file.header().fixed().set(qwaxgen::hdr_fixed::block_size, 0x4000);
    qwaxgen::TreeBuilder t;
    t.scope("top").var("clk", qwaxgen::kVarWire, 1).up();
    const qwaxgen::WrittenTrees w = qwaxgen::WriteTrees(file, {t.build()});

    // A short list under a first scope, a long one (past 16 KiB of records)
    // under a second.
    std::vector<SeenVar> want;
    qwaxgen::EventTree e;
    qwaxgen::EventScope a{5, "short", 1, -1, {}, {}};
    qwaxgen::EventScope b{6, "long", 2, -1, {}, {}};
    for (size_t i = 0; i < kIds.size(); ++i) {
        want.emplace_back();
        a.vars.push_back(MakeVar(i, want.back()));
    }
    for (size_t i = kIds.size(); i < 900; ++i) {
        want.emplace_back();
        b.vars.push_back(MakeVar(i, want.back()));
    }
    e.scopes = {a, b};
    ASSERT_GT(qwaxgen::EncodeEventTree(e, qwaxgen::TreeFormat::Of(file.header())).var_blocks.size(), 1u);
    qwaxgen::AppendEventTree(file, w, e);
    qwrtest::TempDir dir;
    const std::string path = dir.file("evid.qwax");
    file.write(path);
    FileReader r(path);
    ASSERT_EQ(r.openRC, 0);
    ASSERT_EQ(r.obj()->qwrHasEventTree(), 1);

    std::vector<SeenVar> seen;
    r.obj()->qwrSetTreeCBFunc(Collect, &seen);
    ASSERT_EQ(r.obj()->qwrReadEventScopeVarTree(), 0);
    ASSERT_EQ(seen.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(seen[i], want[i]) << "var " << i;
}

INSTANTIATE_TEST_SUITE_P(Orders, EventVarIds,
                         ::testing::Values(qwaxgen::kHostOrder, qwaxgen::kHalfSwapOrder, qwaxgen::kReversedOrder),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                             return std::string(i.param == qwaxgen::kHostOrder       ? "Host"
                                                : i.param == qwaxgen::kHalfSwapOrder ? "HalfSwap"
                                                                                     : "Reversed");
                         });

}  // namespace
