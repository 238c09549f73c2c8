// The event tree of a file still being written: a writer process holding
// the lock grows the ".event_tree" companion; the reader's synchronisation
// reads the new part of ".tlist" and the grown tree silently (nothing is
// reported), and the client's next incremental read reports only what is
// new.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/open_test_util.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "qwaxgen.h"
#include "qwaxgen_events.h"
#include "qwaxgen_eventtree.h"
#include "support/test_support.h"
#include "tree/treedata.h"

namespace {

using namespace qwaxgen;

char Text(qwaxTreeCBType type, void* client, void* record) {
    auto& out = *static_cast<std::vector<std::string>*>(client);
    std::string t = std::to_string(static_cast<int>(type));
    if (type == QWAX_TCB_EVENT_SCOPE) {
        t += " " + std::string(static_cast<qwaxTreeCBDataEventScope*>(record)->name);
    } else if (type == QWAX_TCB_EVENT_VAR) {
        auto* v = static_cast<qwaxTreeCBDataEventVar*>(record);
        t += " " + std::string(v->var.name) + "#" + std::to_string(v->var.idcode);
    }
    out.push_back(t);
    return 1;
}

Var V(const char* name, uint64_t id) {
    Var v;
    v.name = name;
    v.idcode = id;
    return v;
}

// ev1 {a} is written first; ev2 {b, sub} and ev3 {c} by the writer's second
// step.
EventTree Events() {
    EventTree e;
    e.scopes = {{5, "ev1", 1, -1, {V("a", 10)}, {}},
                {6, "ev2", 2, -1, {V("b", 11)}, {{1, "sub", std::nullopt, -1, {}, {}}}},
                {7, "ev3", 3, -1, {V("c", 12)}, {}}};
    e.steps = {1};
    e.filler = 1;
    e.end_tree = false;
    return e;
}

class LiveEventTreeFile {
public:
    explicit LiveEventTreeFile(uint32_t order = kHostOrder, EventTree events = Events(), uint32_t block_size = 0)
        : h_(2, order), events_(events) {
        h_.set_live(2, true);
        if (block_size) h_.fixed().set(hdr_fixed::block_size, block_size);
        path_ = dir_.file("live.qwax");
        File20 f(h_);
        TreeBuilder t;
        t.scope("top").var("clk", kVarWire, 1).up();
        TreeWriteOptions o;
        o.live = true;
        w_ = WriteTrees(f, {t.build()}, o);
        VcFileOptions vo;
        vo.live = true;
        VcFileBuilder b(f, vo);
        b.begin_session(0, 100);
        b.end_session();
        b.finish();
        f.header().flush().set(hdr_flush::event_tree_enable, 1);
        f.header().flush().set(hdr_flush::max_var_idcode, 20);
        h_ = f.header();
        normal_scope_ = h_.flush().get(hdr_flush::total_scope_blk_count);
        normal_var_ = h_.flush().get(hdr_flush::total_var_blk_count);
        WriteBytes(path_, f.build());
        b.write_companions(path_);
        if (access((path_ + kChainSuffix).c_str(), F_OK) != 0) WriteCompanion(path_, kChainSuffix, h_, Bytes{});
        WriteLockFile(path_);
        for (const char* empty : {".field", ".call_stack", ".call_stack_data", ".event_vc_data"})
            WriteCompanion(path_, empty, h_, Bytes{});
        WriteCompanion(path_, ".vcc_delta", h_, Bytes(12, 0));
        WriteCompanion(path_, ".event_data_off", h_, EventOffsetEntries({}, order));
        WriteCompanion(path_, ".unfinish_event_data", h_, MakeUnfinishedEventList({}, order));
        Grow(1);
    }
    // The event tree after `steps` steps of the writer: its companion, the
    // tree list's event part and the header's totals.
    void Grow(size_t steps) {
        const LiveEventTreeParts p = LiveEventTree(h_, events_, steps);
        h_.flush().set(hdr_flush::total_scope_blk_count, normal_scope_ + p.scope_blocks);
        h_.flush().set(hdr_flush::total_var_blk_count, normal_var_ + p.var_blocks);
        WriteCompanion(path_, ".event_tree", h_, p.companion);
        WriteLiveTreeList(path_, h_, w_.tree_list, p.tlist_part);
        opentest::RewriteHeader(path_, h_);
    }
    const std::string& path() const { return path_; }
    const Header20& header() const { return h_; }
    std::string lock() const { return LockFileName(path_); }

private:
    qwrtest::TempDir dir_;
    Header20 h_;
    EventTree events_;
    std::string path_;
    WrittenTrees w_;
    uint64_t normal_scope_ = 0, normal_var_ = 0;
};

qwaxRC ReadNew(qwrDisk& d) {
    qwrSyncControlGuard lock(&d);
    return d.ReadEventTreeFromTemporalFile(0, 1, 1, 0);
}

TEST(LiveEventTree, TheWriterGrowsItAndTheReaderSeesOnlyWhatIsNew) {
    LiveEventTreeFile live;
    qwrDisk d(live.path().c_str(), 0, nullptr, 0, 1);
    ASSERT_EQ(d.openRC, 0);
    std::vector<std::string> seen;
    d.SetTreeCBFunc(Text, &seen);
    ASSERT_EQ(ReadNew(d), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"122 ev1", "123 a#10", "124"}));
    seen.clear();
    ASSERT_EQ(ReadNew(d), 0);
    EXPECT_TRUE(seen.empty()) << "nothing new yet";

    // The writer adds ev2 and ev3 under the lock; the synchronisation reads
    // them silently.
    {
        opentest::Writer w(live.lock(), 50, [&] { live.Grow(2); });
        EXPECT_EQ(d.Synchronize(nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(w.Finish(), 0);
    }
    EXPECT_TRUE(seen.empty()) << "the synchronisation reports nothing";

    ASSERT_EQ(ReadNew(d), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"122 ev2", "123 b#11", "122 sub", "124", "124", "122 ev3", "123 c#12",
                                              "124"}));
    seen.clear();
    ASSERT_EQ(ReadNew(d), 0);
    EXPECT_TRUE(seen.empty());

    // A full read reports the whole tree once more, begin-tree record first.
    {
        qwrSyncControlGuard lock(&d);
        ASSERT_EQ(d.ReadEventTreeFromTemporalFile(0, 0, 0, 0), 0);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"121", "122 ev1", "124", "122 ev2", "122 sub", "124", "124", "122 ev3",
                                              "124"}));
}

// A step of the writer that ends inside a scope: outer {a, c1, c2 {b}} with
// the second step beginning at c2, so that outer is still open when the
// first step ends; the second step ends the tree. Whatever is read between
// two incremental reads (the synchronisation's silent read, a full read),
// the next incremental read closes the scope left open by the one before.
TEST(LiveEventTree, AScopeLeftOpenByOneStepIsClosedByTheNextRead) {
    EventTree e;
    e.scopes = {{5, "outer", 1, -1, {V("a", 10)}, {{1, "c1", std::nullopt, -1, {}, {}}, {1, "c2", 2, -1, {V("b", 11)}, {}}}}};
    e.steps_before = {"c2"};
    struct Case {
        const char* what;
        bool full_read_first;
    };
    for (const Case& c : {Case{"incremental reads only", false}, Case{"a full read before them", true}}) {
        SCOPED_TRACE(c.what);
        LiveEventTreeFile live(kHostOrder, e);
        qwrDisk d(live.path().c_str(), 0, nullptr, 0, 1);
        ASSERT_EQ(d.openRC, 0);
        std::vector<std::string> seen;
        d.SetTreeCBFunc(Text, &seen);
        if (c.full_read_first) {
            qwrSyncControlGuard lock(&d);
            ASSERT_EQ(d.ReadEventTreeFromTemporalFile(0, 1, 0, 0), 0);
            EXPECT_EQ(seen, (std::vector<std::string>{"121", "122 outer", "123 a#10", "122 c1", "124"}));
            seen.clear();
        }
        ASSERT_EQ(ReadNew(d), 0);
        EXPECT_EQ(seen, (std::vector<std::string>{"122 outer", "123 a#10", "122 c1", "124"}));
        seen.clear();
        {
            opentest::Writer w(live.lock(), 50, [&] { live.Grow(2); });
            EXPECT_EQ(d.Synchronize(nullptr, nullptr, nullptr, nullptr), 0);
            EXPECT_EQ(w.Finish(), 0);
        }
        EXPECT_TRUE(seen.empty());
        ASSERT_EQ(ReadNew(d), 0);
        EXPECT_EQ(seen, (std::vector<std::string>{"122 c2", "123 b#11", "124", "124", "125"}));
    }
}

// Writers in any byte order, with event ids on the vars and scopes: three
// steps, the second adding a long list that runs over the companion's
// block ends; every step's new part is reported once, ids as written.
char WithIds(qwaxTreeCBType type, void* client, void* record) {
    auto& out = *static_cast<std::vector<std::string>*>(client);
    if (type == QWAX_TCB_EVENT_SCOPE) {
        const auto* s = static_cast<qwaxTreeCBDataEventScope*>(record);
        out.push_back(std::string("scope ") + s->name + " id" + std::to_string(s->event_id));
    } else if (type == QWAX_TCB_EVENT_VAR) {
        const auto* v = static_cast<qwaxTreeCBDataEventVar*>(record);
        out.push_back(std::string(v->var.name) + "#" + std::to_string(v->var.idcode) + " id" + std::to_string(v->event_id));
    }
    return 1;
}

class LiveEventIds : public ::testing::TestWithParam<uint32_t> {};

TEST_P(LiveEventIds, EachStepIsReadOnceWithItsIds) {
    // Var ids cycle through the four widths; every third var has none.
    const uint64_t ids[] = {0x7F, 0xBEEF, 0xDEADBEEFu, 0x0102030405060708ull};
    std::vector<std::string> want[3];
    auto var = [&](size_t step, const std::string& name, uint64_t idcode) {
        Var v = V(name.c_str(), idcode);
        if (idcode % 3 != 0) v.event_id = ids[idcode % 4];
        want[step].push_back(name + "#" + std::to_string(idcode) + " id" +
                             std::to_string(v.event_id ? static_cast<int64_t>(*v.event_id) : -1));
        return v;
    };
    EventTree e;
    e.filler = 1;
    e.end_tree = false;
    e.steps = {1, 2};
    EventScope s1{5, "first", 0x1234, -1, {}, {}};
    want[0].push_back("scope first id4660");
    for (uint64_t i = 1; i <= 4; ++i) s1.vars.push_back(var(0, "f" + std::to_string(i), i));
    EventScope s2{6, "long", 0x0A0B0C0D0E0F1011ull, -1, {}, {}};
    want[1].push_back("scope long id" + std::to_string(0x0A0B0C0D0E0F1011ll));
    for (uint64_t i = 5; i < 1500; ++i) s2.vars.push_back(var(1, "long_event_var_" + std::to_string(i), i));
    EventScope s3{7, "last", std::nullopt, -1, {}, {}};
    want[2].push_back("scope last id-1");
    s3.vars.push_back(var(2, "z", 1500));
    e.scopes = {s1, s2, s3};

    LiveEventTreeFile live(GetParam(), e, 0x4000);
    ASSERT_GT(EncodeEventTree(e, TreeFormat::Of(live.header())).var_blocks.size(), 2u);
    qwrDisk d(live.path().c_str(), 0, nullptr, 0, 1);
    ASSERT_EQ(d.openRC, 0);
    std::vector<std::string> seen;
    d.SetTreeCBFunc(WithIds, &seen);
    for (size_t step = 0; step < 3; ++step) {
        SCOPED_TRACE("step " + std::to_string(step + 1));
        if (step > 0) {
            opentest::Writer w(live.lock(), 50, [&] { live.Grow(step + 1); });
            EXPECT_EQ(d.Synchronize(nullptr, nullptr, nullptr, nullptr), 0);
            EXPECT_EQ(w.Finish(), 0);
        }
        seen.clear();
        ASSERT_EQ(ReadNew(d), 0);
        ASSERT_EQ(seen.size(), want[step].size());
        for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], want[step][i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, LiveEventIds, ::testing::Values(kHostOrder, kHalfSwapOrder, kReversedOrder),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                             return std::string(i.param == kHostOrder       ? "Host"
                                                : i.param == kHalfSwapOrder ? "HalfSwap"
                                                                            : "Reversed");
                         });

}  // namespace
