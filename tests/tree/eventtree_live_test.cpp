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
    LiveEventTreeFile() : h_(2, kHostOrder) {
        h_.set_live(2, true);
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
        WriteCompanion(path_, ".event_data_off", h_, EventOffsetEntries({}, kHostOrder));
        WriteCompanion(path_, ".unfinish_event_data", h_, MakeUnfinishedEventList({}, kHostOrder));
        Grow(1);
    }
    // The event tree after `steps` steps of the writer: its companion, the
    // tree list's event part and the header's totals.
    void Grow(size_t steps) {
        const LiveEventTreeParts p = LiveEventTree(h_, Events(), steps);
        h_.flush().set(hdr_flush::total_scope_blk_count, normal_scope_ + p.scope_blocks);
        h_.flush().set(hdr_flush::total_var_blk_count, normal_var_ + p.var_blocks);
        WriteCompanion(path_, ".event_tree", h_, p.companion);
        WriteLiveTreeList(path_, h_, w_.tree_list, p.tlist_part);
        opentest::RewriteHeader(path_, h_);
    }
    const std::string& path() const { return path_; }
    std::string lock() const { return LockFileName(path_); }

private:
    qwrtest::TempDir dir_;
    Header20 h_;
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

}  // namespace
