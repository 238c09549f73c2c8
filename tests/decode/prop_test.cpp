// Property values (patterns 7 and 27) in both record forms, written by
// qwaxgen and decoded through the frame: times, second times, values,
// sequence numbers and control bytes as written; the begin/end blocks the
// nodes fill; the control events of the new form; damaged runs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decode/vc_recordings.h"
#include "decode_fixture.h"
#include "qwaxgen_recordings.h"
#include "tree/extrainf.h"
#include "vcmem/vc_access.h"

namespace {

using namespace dectest;
using qwaxgen::NodeRef;
using qwaxgen::PropRecord;
using qwaxgen::RecordedRun;

// A property value as the accessor gives it back.
struct Prop {
    uint64_t t = 0, second = 0;
    std::string result;
    uint32_t seq = 0;
    uint8_t ctrl = 0;
    bool operator==(const Prop& o) const {
        return t == o.t && second == o.second && result == o.result && seq == o.seq && ctrl == o.ctrl;
    }
};
std::ostream& operator<<(std::ostream& os, const Prop& p) {
    return os << "{t=" << p.t << " second=" << p.second << " result=" << p.result << " seq=" << p.seq
              << " ctrl=" << int(p.ctrl) << "}";
}

std::vector<Prop> Props(qwrDisk& disk, qwrVar* var, qwrVCMemHdr* b) {
    std::vector<Prop> out;
    qwrVCMemAccess* a = disk.GetVCMemAccess();
    const qwrVCVar vv = qwrVCVarOf(var);
    for (uint32_t i = 0; b && i < b->vc_elem_count; ++i) {
        qwaxXTag begin{}, end{};
        char* result = nullptr;
        char* detail = nullptr;
        unsigned seq = 0;
        unsigned char ctrl = 0;
        EXPECT_EQ(a->GetPropVarValByVCMemIdx(begin, end, result, seq, ctrl, b, i, detail, &vv, 0), 0);
        out.push_back(Prop{U64(uint2{end.H, end.L}), U64(uint2{begin.H, begin.L}), result ? result : "", seq, ctrl});
    }
    return out;
}

// A property var of the file: type 54 with its extra information.
struct PropVar {
    qwrVar* var;
    qwrPropVarExtraInf inf{};
    PropVar(DecodeFile& f, uint32_t idcode) : var(f.var(idcode)) {
        var->extra_inf = &inf;
        var->inf = (var->inf & ~QWR_VAR_INF_TYPE) | (uint32_t{QWR_VT_PROP_FIRST} << QWR_VAR_INF_TYPE_SHIFT);
    }
    ~PropVar() { var->extra_inf = nullptr; }
    qwrBETimeBlock* be() const { return static_cast<qwrBETimeBlock*>(inf.loaded); }
};

const std::vector<std::string> kStrings = {"success", "failure", "vacuous", "on", "off", "kill", "HDL src"};

struct OldFormCase {
    const char* name;
    uint8_t code;
    bool seq_nums;
    uint64_t close;  // above 2^32: 64-bit times
};

class OlderForm : public ::testing::TestWithParam<OldFormCase> {};

TEST_P(OlderForm, ValuesComeBackAsWritten) {
    const OldFormCase& c = GetParam();
    qwaxgen::VcFileOptions o;
    o.seq_nums = c.seq_nums;
    DecodeFile f(qwaxgen::kHostOrder, o);
    for (const std::string& s : kStrings) f.vc().add_string(s);
    const uint64_t hi = c.close > 0xFFFFFFFFull ? (uint64_t{3} << 32) : 0;
    std::vector<PropRecord> recs;
    // End before and after the value change's time; a value code of none
    // (value 0); wide end fields.
    const uint64_t t[] = {10, 10, 300, 70000, 70001};
    const uint64_t e[] = {5, 12, 0x12345678, 69999, 70001 + (uint64_t{1} << 33)};
    const uint32_t v[] = {0, 2, 1, 6, 0};
    for (int i = 0; i < 5; ++i) recs.push_back(PropRecord{hi + t[i], hi + e[i], v[i], c.seq_nums ? 40u + i : 0});
    f.vc().begin_session(0, c.close);
    const RecordedRun run = qwaxgen::PropRun(c.code, recs, f.vc().context(), false);
    const NodeRef n = f.vc().add_node(9, {{run.run}}, run.nav());
    f.vc().end_session();
    f.open();
    ASSERT_EQ(f.disk().ReadStringTypeVC(), 0);
    PropVar pv(f, 9);
    VarNodes vn(f.disk(), pv.var, DecodeFile::NodeRows({n}));
    ASSERT_EQ(vn.read_all(), 0);
    std::vector<Prop> want;
    for (const PropRecord& r : recs) {
        const uint64_t second = c.code == 27 ? (r.end > r.time ? r.end - r.time : r.time - r.end) : r.end;
        // A 32-bit block keeps low words.
        const uint64_t keep = hi ? ~uint64_t{0} : 0xFFFFFFFFull;
        want.push_back(Prop{r.time, second & keep, kStrings[r.value], r.seq, 0});
    }
    EXPECT_EQ(Props(f.disk(), pv.var, vn.block(0)), want);
    EXPECT_EQ(vn.block(0)->pattern_style, QWR_PAT_PROP);
    // One pair per value change: the attempt's time first, then its own.
    ASSERT_NE(pv.be(), nullptr);
    ASSERT_EQ(pv.be()->count, 5u);
    EXPECT_EQ(pv.be()->capacity, 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        const qwrBETimePair& p = pv.be()->pairs()[i];
        EXPECT_EQ(U64(p.second), recs[i].time);
        EXPECT_EQ(U64(p.first), want[i].second);
        EXPECT_EQ(p.blk, vn.block(0));
        EXPECT_EQ(p.idx, i);
    }
}

INSTANTIATE_TEST_SUITE_P(Prop, OlderForm,
                         ::testing::Values(OldFormCase{"code7", 7, false, (uint64_t{4} << 32)},
                                           OldFormCase{"code27", 27, false, (uint64_t{4} << 32)},
                                           OldFormCase{"code7_seq", 7, true, (uint64_t{4} << 32)},
                                           OldFormCase{"code27_seq", 27, true, (uint64_t{4} << 32)},
                                           OldFormCase{"code27_32bit", 27, false, 80000}),
                         [](const auto& i) { return std::string(i.param.name); });

// Two nodes of one var: the block grows by the second node's count, keeps
// the first node's pairs and counts only pairs written; the sort puts equal
// pairs in element order; unloading frees it and a second read makes the
// same pairs again (no doubles, no pairs on freed runs).
TEST(PropBlocks, TwoNodesGrowSortAndReload) {
    DecodeFile f;
    for (const std::string& s : kStrings) f.vc().add_string(s);
    f.vc().begin_session(0, 1000);
    const RecordedRun a = qwaxgen::PropRun(7, {{100, 90, 0}, {100, 90, 1}, {200, 150, 2}}, f.vc().context(), false);
    const NodeRef n1 = f.vc().add_node(4, {{a.run}}, a.nav());
    const RecordedRun b = qwaxgen::PropRun(7, {{300, 90, 0}, {400, 120, 1}}, f.vc().context(), false);
    const NodeRef n2 = f.vc().add_node(4, {{b.run}}, b.nav());
    f.vc().end_session();
    f.open();
    ASSERT_EQ(f.disk().ReadStringTypeVC(), 0);
    PropVar pv(f, 4);
    VarNodes vn(f.disk(), pv.var, DecodeFile::NodeRows({n1, n2}));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(vn.read(0), 0);
        ASSERT_NE(pv.be(), nullptr);
        EXPECT_EQ(pv.be()->count, 3u);
        ASSERT_EQ(vn.read(1), 0);
        EXPECT_EQ(pv.be()->capacity, 5u);
        EXPECT_EQ(pv.be()->count, 5u);
        EXPECT_EQ(U64(pv.be()->max_span), 280u);  // 400 - 120
        f.disk().SortBEBlock(pv.var);
        const qwrBETimePair* p = pv.be()->pairs();
        const uint64_t first[] = {90, 90, 90, 120, 150};
        const uint64_t second[] = {100, 100, 300, 400, 200};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(U64(p[i].first), first[i]) << i;
            EXPECT_EQ(U64(p[i].second), second[i]) << i;
        }
        EXPECT_EQ(p[0].idx, 0u);
        EXPECT_EQ(p[1].idx, 1u);
        EXPECT_EQ(p[0].blk, vn.block(0));
        EXPECT_EQ(p[2].blk, vn.block(1));
        // Unloaded: the block goes with the value changes.
        f.disk().UnloadVarExtraInf(pv.var);
        EXPECT_EQ(pv.be(), nullptr);
        f.disk().UnloadVarExtraInf(pv.var);
        for (qwrVCCNode* node : vn.nodes()) vn.t->SetNodeVCMemHdr(node, nullptr);
        pv.var->head_vc_mem_list = pv.var->tail_vc_mem_list = nullptr;
    }
    // Switched off, the nodes make no block.
    f.disk().SetLoadPropBeginTimeBlock(0);
    ASSERT_EQ(vn.read(0), 0);
    EXPECT_EQ(pv.be(), nullptr);
}

// Damaged runs fail the node with -1 and write nothing past its block.
TEST(PropBlocks, DamagedRunsFail) {
    struct Case {
        const char* name;
        std::function<void(std::vector<RecordedRun>&, qwaxgen::NavOptions&)> damage;
    };
    const std::vector<Case> cases = {
        {"more records than the node counts", [](auto&, auto& nav) { nav.count = 2; }},
        {"a repeat header in a run without sequence numbers",
         [](auto& runs, auto&) { runs[0].run.body->push_back(0x41); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeFile f;
        for (const std::string& s : kStrings) f.vc().add_string(s);
        f.vc().begin_session(0, 1000);
        std::vector<RecordedRun> runs{
            qwaxgen::PropRun(27, {{100, 90, 0}, {110, 90, 1}, {200, 150, 2}}, f.vc().context(), false)};
        qwaxgen::NavOptions nav = runs[0].nav();
        c.damage(runs, nav);
        const NodeRef n = f.vc().add_node(4, {{runs[0].run}}, nav);
        f.vc().end_session();
        f.open();
        ASSERT_EQ(f.disk().ReadStringTypeVC(), 0);
        PropVar pv(f, 4);
        VarNodes vn(f.disk(), pv.var, DecodeFile::NodeRows({n}));
        EXPECT_EQ(vn.read(0), -1);
        EXPECT_EQ(vn.block(0)->vc_elem_count, 0u);
    }
}

// ---- the new form -----------------------------------------------------------------------------

class NewForm : public ::testing::Test {
protected:
    // A file of the new form (checkpoint 22, new assert events) whose
    // string area holds "off" at index 5 only of the three event strings
    // when only_off, else all three.
    void Write(const std::vector<std::vector<PropRecord>>& nodes, bool only_off = false) {
        f.header().fixed().set(qwaxgen::hdr_fixed::checkpoint, 22);
        f.header().flush().set(qwaxgen::hdr_flush::got_SVA_status, 1);
        f.header().flush().set(qwaxgen::hdr_flush::has_failure_detail, 1);
        const std::vector<std::string> strs =
            only_off ? std::vector<std::string>{"success", "failure", "vacuous", "x", "y", "off", "HDL src"} : kStrings;
        for (const std::string& s : strs) f.vc().add_string(s);
        f.vc().begin_session(0, 5000);
        for (const auto& recs : nodes) {
            const RecordedRun r = qwaxgen::PropRun(27, recs, f.vc().context(), true);
            refs.push_back(f.vc().add_node(6, {{r.run}}, r.nav()));
        }
        f.vc().end_session();
        f.open();
        ASSERT_EQ(f.disk().ReadStringTypeVC(), 0);
        pv = std::make_unique<PropVar>(f, 6);
        vn = std::make_unique<VarNodes>(f.disk(), pv->var, DecodeFile::NodeRows(refs));
    }
    // The client's record of element i of node k.
    qwrPropVarValue2 Value2(size_t k, uint32_t i) {
        qwrVCMemAccess* a = f.disk().GetVCMemAccess();
        const qwrVCVar vv = qwrVCVarOf(pv->var);
        uint2 t{0, 0};
        unsigned char* v = nullptr;
        unsigned seq = 0;
        EXPECT_EQ(a->GetXTagValSeqNumByVCMemIdx(&vv, &t, &v, &seq, vn->block(k), i), 0);
        qwrPropVarValue2 out{};
        if (v) std::memcpy(&out, v, sizeof out);
        return out;
    }

    DecodeFile f;
    std::vector<NodeRef> refs;
    std::unique_ptr<PropVar> pv;
    std::unique_ptr<VarNodes> vn;
};

TEST_F(NewForm, EventsCarryTheirStateAndSource) {
    PropRecord off_evt{20, 6, 4};  // "off" (index 4), source string 6, E = 0x09 (source 1, state off)
    off_evt.event = true;
    off_evt.event_byte = 0x09;
    PropRecord kill_evt{40, 0, 5};  // "kill" without end field
    kill_evt.event = true;
    kill_evt.no_end = true;
    kill_evt.event_byte = 0x12;
    Write({{{10, 4, 0}, off_evt, {30, 25, 1}, kill_evt, {50, 60, 2}}, {{70, 65, 0}}});
    ASSERT_EQ(vn->read_all(), 0);
    const std::vector<Prop> got = Props(f.disk(), pv->var, vn->block(0));
    const std::vector<Prop> want = {{10, 6, "success", 0, 0},     {20, 6, "off", 0, 0x89},
                                    {30, 5, "failure", 0, 0x01},  {40, 0, "kill", 0, 0xD2},
                                    {50, 10, "vacuous", 0, 0x02}};
    EXPECT_EQ(got, want);
    // The next node carries the state of the last value change before it.
    EXPECT_EQ(Props(f.disk(), pv->var, vn->block(1)), (std::vector<Prop>{{70, 5, "success", 0, 0x02}}));

    // The client's records: state, source, event flag and source string.
    f.disk().GetVCMemAccess()->qwrUseNewPropVal();
    qwrPropVarValue2 r = Value2(0, 1);
    EXPECT_EQ(r.state, 1);
    EXPECT_EQ(r.source, 1);
    EXPECT_EQ(r.no_event, 0);
    EXPECT_EQ(r.str_idx, 6u);
    ASSERT_NE(r.src_text, nullptr);
    EXPECT_STREQ(r.src_text, "HDL src");
    r = Value2(0, 3);
    EXPECT_EQ(r.state, 2);
    EXPECT_EQ(r.source, 2);
    EXPECT_EQ(r.src_text, nullptr);  // no source string
    r = Value2(0, 4);
    EXPECT_EQ(r.state, 2);
    EXPECT_EQ(r.source, 0);
    EXPECT_EQ(r.no_event, 1);
}

// Only "off" present: the absent entries match no index, also not
// 0xFFFFFFFF; an event whose source index lies beyond the strings gets no
// source string rather than the last one found.
TEST_F(NewForm, AbsentEventStringsMatchNothing) {
    PropRecord off_evt{20, 6, 5};
    off_evt.event = true;
    off_evt.event_byte = 0x08;
    PropRecord far_src{30, 1000, 5};
    far_src.event = true;
    far_src.event_byte = 0x08;
    Write({{{10, 10, 4}, off_evt, far_src, {40, 40, 0xFFFFFFFFu}}}, true);
    // The last record's index is no string: the node reads, its value is refused.
    ASSERT_EQ(vn->read_all(), 0);
    ASSERT_EQ(vn->block(0)->vc_elem_count, 4u);
    EXPECT_TRUE(f.disk().IsAssertEventVal(5, 0));
    EXPECT_FALSE(f.disk().IsAssertEventVal(4, 0));
    EXPECT_FALSE(f.disk().IsAssertEventVal(0xFFFFFFFFu, 0));
    f.disk().GetVCMemAccess()->qwrUseNewPropVal();
    qwrPropVarValue2 r = Value2(0, 1);
    ASSERT_NE(r.src_text, nullptr);
    EXPECT_STREQ(r.src_text, "HDL src");
    r = Value2(0, 2);
    EXPECT_EQ(r.no_event, 0);
    EXPECT_EQ(r.src_text, nullptr);
}

}  // namespace
