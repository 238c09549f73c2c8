// The event tree: read whole and incrementally through the public calls,
// event scopes with ids of every width in every byte order, the begin-tree
// record of full reads only, and damaged event trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qwaxgen_eventtree.h"
#include "reader/tree_reader_util.h"

namespace {

using namespace readertest;
using qwaxgen::EventScope;
using qwaxgen::EventTree;

const uint32_t kOrders[] = {0x01020304u, 0x02010403u, 0x04030201u};

char Text(qwaxTreeCBType type, void* client, void* record) {
    auto& out = *static_cast<std::vector<std::string>*>(client);
    std::string t = std::to_string(static_cast<int>(type));
    if (type == QWAX_TCB_EVENT_SCOPE) {
        auto* s = static_cast<qwaxTreeCBDataEventScope*>(record);
        t += " " + std::string(s->name) + " t" + std::to_string(s->flags >> 16) + " id" + std::to_string(s->event_id);
    } else if (type == QWAX_TCB_EVENT_VAR) {
        auto* v = static_cast<qwaxTreeCBDataEventVar*>(record);
        t += " " + std::string(v->var.name) + "#" + std::to_string(v->var.idcode);
    } else if (type == QWAX_TCB_SCOPE) {
        t += " " + std::string(static_cast<qwaxTreeCBDataScope*>(record)->name);
    } else if (type == QWAX_TCB_VAR) {
        t += " " + std::string(static_cast<qwaxTreeCBDataVar*>(record)->name);
    }
    out.push_back(t);
    return 1;
}

qwaxgen::Var V(const char* name, uint64_t id) {
    qwaxgen::Var v;
    v.name = name;
    v.idcode = id;
    return v;
}

EventTree SampleEvents() {
    EventTree e;
    EventScope a{5, "ev1", std::nullopt, -1, {V("a", 10)}, {}};
    EventScope sub{1, "sub", 7, -1, {}, {}};
    EventScope b{252, "ev2", 0x0102030405060708ull, -1, {V("b", 11)}, {sub}};
    EventScope c{3, "ev3", 0x1234, -1, {}, {}};
    EventScope d{4, "ev4", 0x12345678, -1, {}, {}};
    e.scopes = {a, b, c, d};
    return e;
}

struct EventFile {
    qwrtest::TempDir dir;
    std::unique_ptr<FileReader> reader;
    explicit EventFile(const EventTree& e, uint32_t order = qwaxgen::kHostOrder, bool filler_flag = false) {
        qwaxgen::Header20 h(2, order);
        if (filler_flag) {
            h.fixed().set(qwaxgen::hdr_fixed::has_extend_close, 1);
            h.extend_close().set(qwaxgen::hdr_xclose::event_tree_scope_flag, 1);
        }
        qwaxgen::File20 file{h};
        qwaxgen::TreeBuilder t;
        t.scope("top").var("clk", qwaxgen::kVarWire, 1).up();
        const qwaxgen::WrittenTrees w = qwaxgen::WriteTrees(file, {t.build()});
        qwaxgen::AppendEventTree(file, w, e);
        const std::string path = dir.file("ev.qwax");
        file.write(path);
        reader = std::make_unique<FileReader>(path);
        EXPECT_EQ(reader->openRC, 0);
    }
    qwrObject* obj() { return reader->obj(); }
};

const std::vector<std::string> kWithVars = {
    "121",
    "122 ev1 t5 id-1",
    "123 a#10",
    "124",
    "122 ev2 t252 id72623859790382856",
    "123 b#11",
    "122 sub t1 id7",
    "124",
    "124",
    "122 ev3 t3 id4660",
    "124",
    "122 ev4 t4 id305419896",
    "124",
    "125",
};

TEST(EventTree, ReadWholeWithAndWithoutVarsInEveryOrder) {
    for (uint32_t order : kOrders) {
        SCOPED_TRACE(order);
        EventFile f(SampleEvents(), order);
        ASSERT_EQ(f.obj()->qwrHasEventTree(), 1);
        std::vector<std::string> seen;
        f.obj()->qwrSetTreeCBFunc(Text, &seen);
        ASSERT_EQ(f.obj()->qwrReadEventScopeVarTree(), 0);
        EXPECT_EQ(seen, kWithVars);
        // Without vars: the same scopes, no var records.
        seen.clear();
        ASSERT_EQ(f.obj()->qwrReadEventScopeTree(), 0);
        std::vector<std::string> scopesOnly;
        for (const auto& s : kWithVars)
            if (s.rfind("123", 0) != 0) scopesOnly.push_back(s);
        EXPECT_EQ(seen, scopesOnly);
        // The normal walk stops before the event tree.
        seen.clear();
        ASSERT_EQ(f.obj()->qwrReadScopeVarTree(), 0);
        for (const auto& s : seen) EXPECT_LT(std::stoi(s), 121) << s;
    }
}

TEST(EventTree, IncrementalReadsReportOnlyWhatIsNew) {
    EventFile f(SampleEvents());
    std::vector<std::string> seen;
    f.obj()->qwrSetTreeCBFunc(Text, &seen);
    // The first incremental read reports everything but the begin-tree record.
    ASSERT_EQ(f.obj()->qwrReadEventScopeVarTree(1), 0);
    EXPECT_EQ(seen, std::vector<std::string>(kWithVars.begin() + 1, kWithVars.end()));
    // Nothing new: nothing reported.
    seen.clear();
    ASSERT_EQ(f.obj()->qwrReadEventScopeVarTree(1), 0);
    EXPECT_TRUE(seen.empty());
    // A full read reports the whole tree again.
    ASSERT_EQ(f.obj()->qwrReadEventScopeVarTree(), 0);
    EXPECT_EQ(seen, kWithVars);
}

TEST(EventTree, IdWidthsAndFillerAcrossBlocks) {
    EventTree e;
    for (int w = 0; w < 4; ++w) e.scopes.push_back(EventScope{9, "w" + std::to_string(w), 200, w, {}, {}});
    e.filler = 3;
    e.scope_block_size = 16;  // records run over block ends
    EventFile f(e, 0x04030201u);
    std::vector<std::string> seen;
    f.obj()->qwrSetTreeCBFunc(Text, &seen);
    ASSERT_EQ(f.obj()->qwrReadEventScopeTree(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"121", "122 w0 t9 id200", "124", "122 w1 t9 id200", "124",
                                              "122 w2 t9 id200", "124", "122 w3 t9 id200", "124", "125"}));
}

// A finished file whose extend-close part flags the event tree: a filler
// tag in the tree's last block ends the walk (what follows it there is not
// read); filler tags in earlier blocks are passed over. Without the flag
// every filler tag is passed over.
TEST(EventTree, FillerEndsTheWalkOnlyInTheLastBlockOfAFlaggedTree) {
    // The filler that runs to the end of a block, leaving the end-tree tag
    // alone in the last block of 16 bytes.
    EventTree bare = SampleEvents();
    bare.end_tree = false;
    bare.scope_block_size = 16;
    size_t streamed = 0;
    for (const auto& b : qwaxgen::EncodeEventTree(bare, qwaxgen::TreeFormat::Of(qwaxgen::Header20(2))).scope_blocks)
        streamed += b.size();
    const size_t toBlockEnd = 16 + (16 - streamed % 16);
    std::vector<std::string> noEnd(kWithVars.begin(), kWithVars.end() - 1);
    struct Row {
        const char* what;
        bool flag;
        size_t filler;
        bool end_tree;
        uint32_t block;
        qwaxRC rc;
        std::vector<std::string> want;
    };
    const Row rows[] = {
        {"flagged, filler before the end", true, 2, true, 0, 0, noEnd},
        {"flagged, filler as the last bytes", true, 2, false, 0, 0, noEnd},
        {"flagged, fillers in earlier blocks only", true, toBlockEnd, true, 16, 0, kWithVars},
        {"flagged, fillers into the last block", true, toBlockEnd + 1, true, 16, 0, noEnd},
        {"not flagged, filler before the end", false, 2, true, 0, 0, kWithVars},
        {"not flagged, filler as the last bytes", false, 2, false, 0, -1, noEnd},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EventTree e = SampleEvents();
        e.filler = r.filler;
        e.end_tree = r.end_tree;
        e.scope_block_size = r.block;
        EventFile f(e, qwaxgen::kHostOrder, r.flag);
        std::vector<std::string> seen;
        f.obj()->qwrSetTreeCBFunc(Text, &seen);
        qwrtest::CaptureStd cap;
        const qwaxRC rc = f.obj()->qwrReadEventScopeVarTree();
        cap.Stop();
        EXPECT_EQ(rc == 0 ? 0 : -1, r.rc);
        EXPECT_EQ(seen, r.want);
    }
}

TEST(EventTree, AnEventTreeWithoutItsEndFails) {
    EventTree e = SampleEvents();
    e.end_tree = false;
    EventFile f(e);
    std::vector<std::string> seen;
    f.obj()->qwrSetTreeCBFunc(Text, &seen);
    qwrtest::CaptureStd cap;
    EXPECT_NE(f.obj()->qwrReadEventScopeTree(), 0);
    cap.Stop();
    // A later read is not refused by a mode left behind.
    EXPECT_NE(f.obj()->qwrReadEventScopeTree(), 0);
}

TEST(EventTree, AFileWithoutEventTreeReadsNothing) {
    qwrtest::TempDir dir;
    qwaxgen::TreeBuilder t;
    t.scope("top").var("clk", qwaxgen::kVarWire, 1).up();
    FileReader r(WriteTreeFile(dir, {t.build()}));
    ASSERT_EQ(r.openRC, 0);
    std::vector<std::string> seen;
    r.qwrSetTreeCBFunc(Text, &seen);
    EXPECT_EQ(r.qwrReadEventScopeVarTree(), 0);
    EXPECT_TRUE(seen.empty());
}

}  // namespace
