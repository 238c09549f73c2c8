// Scope partial load: the tree-list walk and the walks of one level, judged
// against the whole walk of the same file (a level read alone reports its
// child scopes with their vars and upscopes exactly as the whole walk does,
// last child first), the link-carrying callback forms, and damaged links
// (cycles, links that lead forward, tree links that go round) ending the
// walk with -1.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qwaxgen_scopelinks.h"
#include "tree/treeinternal.h"
#include "tree_test_util.h"

using namespace treetest;
using namespace qwaxgen;

namespace {

// Tree 0: g at the top; top {clk, sub {x, deep {q}, r}, leaf (no vars), y},
// an SV scope sv {s}, last {w}. Tree 1: t1 {z, a {b}, c}.
std::vector<Tree> Trees() {
    TreeBuilder t0;
    t0.var(V("g", kVarWire, 9));
    t0.scope("top").var(V("clk", kVarWire, 1));
    t0.scope("sub", kScopeTask).var(V("x", kVarInteger, 3, 31, 0));
    t0.scope("deep").var(V("q", kVarWire, 10)).up();
    t0.var(V("r", kVarWire, 11)).up();
    Scope leaf;
    leaf.name = "leaf";
    leaf.flags = kScopeMemoryVars;
    t0.scope(leaf).up();
    t0.var(V("y", kVarWire, 4)).up();
    t0.scope("sv", 64).var(V("s", kVarWire, 12)).up();
    t0.scope("last").var(V("w", kVarWire, 13)).up();
    TreeBuilder t1;
    t1.scope("t1").var(V("z", kVarWire, 5));
    t1.scope("a").var(V("b", kVarWire, 6)).up();
    t1.scope("c").up().up();
    return {t0.build(), t1.build()};
}

// A record as a text of every field the walks fill.
std::string Key(const Rec& r) {
    std::string s = std::to_string(r.kind) + " " + r.name + " f" + std::to_string(r.flags) + " p" +
                    std::to_string(r.pos0) + "/" + std::to_string(r.pos1);
    if (r.kind == QWAX_TCB_VAR) s += " #" + std::to_string(r.idcode);
    return s;
}

// A scope of the whole walk: its record with the vars after it, its upscope
// with the vars after that, and its child scopes.
struct Node {
    std::vector<std::string> head, tail;
    std::vector<size_t> kids;
};

// The scopes of a whole walk by tree; level 0 of each tree is its top.
struct Whole {
    std::vector<Node> nodes;
    std::vector<size_t> tops;  // per tree: the node standing for its top
};

Whole Parse(const std::vector<Rec>& recs) {
    Whole w;
    std::vector<size_t> open;
    std::vector<std::string>* into = nullptr;
    for (const Rec& r : recs) {
        switch (r.kind) {
            case QWAX_TCB_BEGIN_TREE:
                w.tops.push_back(w.nodes.size());
                w.nodes.emplace_back();
                open = {w.tops.back()};
                into = &w.nodes.back().head;
                break;
            case QWAX_TCB_SCOPE: {
                const size_t n = w.nodes.size();
                w.nodes.emplace_back();
                w.nodes[open.back()].kids.push_back(n);
                open.push_back(n);
                into = &w.nodes[n].head;
                break;
            }
            case QWAX_TCB_UPSCOPE:
                into = &w.nodes[open.back()].tail;
                open.pop_back();
                break;
            case QWAX_TCB_END_TREE: into = nullptr; continue;
            default: break;
        }
        if (into) into->push_back(Key(r));
    }
    return w;
}

// What a walk of one level reports: its children, last first, each with its
// vars (or without them) and its upscope.
std::vector<std::string> LevelWant(const Whole& w, size_t level, bool vars) {
    std::vector<std::string> out;
    const std::vector<size_t>& kids = w.nodes[level].kids;
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        for (const auto* part : {&w.nodes[*it].head, &w.nodes[*it].tail})
            for (size_t i = 0; i < part->size(); ++i)
                if (vars || i == 0) out.push_back((*part)[i]);
    }
    return out;
}

std::vector<std::string> Keys(const Recorder& r) {
    std::vector<std::string> out;
    for (const Rec& e : r.recs) out.push_back(Key(e));
    return out;
}

qwaxLogUOff Pos(uint64_t v) { return qwaxLogUOff{{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)}}; }
uint64_t Val(const qwaxLogUOff& p) { return (uint64_t{p.word[1]} << 32) | p.word[0]; }

Header20 PartialHeader(uint32_t order = kHostOrder) {
    Header20 h(2, order);
    h.fixed().set(hdr_fixed::has_extend_close, 1);
    h.flush().set(hdr_flush::scope_partial_load, 1);
    return h;
}

// A file of the trees with partial-load links; `damage` may change the
// links before the file is written.
struct PartialFile {
    TreeFile f;
    std::vector<Tree> trees;
    PartialLoadTargets at;
    template <class Damage>
    PartialFile(Header20 h, Damage damage) : f(h), trees(Trees()) {
        at = LinkForPartialLoad(trees, TreeFormat::Of(f.header()));
        damage(trees, at);
        f.header().extend_close().set(hdr_xclose::ext_off8, at.first_tree_link);
        f.add(trees);
    }
    explicit PartialFile(Header20 h = PartialHeader()) : PartialFile(h, [](std::vector<Tree>&, PartialLoadTargets&) {}) {}
};

// The tree-list walk's records: kind, and for kind 0 the tree link (in the
// link-carrying form also the link to the next tree).
struct ListRec {
    int kind;
    uint64_t tree_link = 0, next = 0;
    bool linked = false;
};
struct ListRecorder {
    std::vector<ListRec> recs;
    bool linked = false;
};
char ListCB(qwaxTreeCBType type, void* client, void* record) {
    auto* r = static_cast<ListRecorder*>(client);
    ListRec e{type};
    if (type == QWAX_TCB_BEGIN_TREE) {
        if (r->linked) {
            const auto* b = static_cast<const qwaxTreeCBDataBeginTreeLink*>(record);
            e.next = Val(b->link);
            e.tree_link = Val(b->tree.tree_link);
        } else {
            e.tree_link = Val(static_cast<const qwaxTreeCBDataBeginTree*>(record)->tree_link);
        }
    }
    r->recs.push_back(e);
    return 0;
}

}  // namespace

TEST(ScopePartialLoad, EveryLevelReadAloneReportsWhatTheWholeWalkReports) {
    struct Row {
        const char* what;
        uint32_t order;
    };
    for (const Row& row : {Row{"host order", kHostOrder}, Row{"reversed order", kReversedOrder}}) {
        SCOPED_TRACE(row.what);
        PartialFile p(PartialHeader(row.order));
        ASSERT_EQ(p.f.open(), 0);
        Recorder whole;
        ASSERT_EQ(p.f.walk(whole, false), 0);
        const Whole w = Parse(whole.recs);
        ASSERT_EQ(w.tops.size(), 2u);
        EXPECT_EQ(p.f.disk().DoesQwaxSupportScopePartialLoad(), 1);

        // Every level with children, the tops of both trees included, in
        // both forms of the walk.
        struct Level {
            size_t node;
            uint64_t target;
        };
        std::vector<Level> levels;
        for (size_t t = 0; t < 2; ++t) {
            levels.push_back({w.tops[t], p.at.trees[t].top});
            // Whole-walk scopes of tree t follow its top node in model order.
            size_t node = w.tops[t] + 1;
            for (size_t s = 0; s < p.trees[t].scopes.size(); ++s, ++node)
                if (p.at.trees[t].scope[s] != 0) levels.push_back({node, p.at.trees[t].scope[s]});
        }
        ASSERT_EQ(levels.size(), 5u);
        for (const Level& l : levels) {
            for (bool vars : {true, false}) {
                Recorder r;
                p.f.disk().SetTreeCBFunc(RecordCB, &r);
                qwaxLogUOff target = Pos(l.target);
                const qwaxRC rc = vars ? p.f.disk().ReadScopeVarTree_PartialLoad(target, 0)
                                       : p.f.disk().ReadScopeTree_PartialLoad(target, 0);
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(Keys(r), LevelWant(w, l.node, vars)) << Join(Keys(r));
                EXPECT_EQ(p.f.data().tree->spl_up_head, nullptr);
            }
        }
        // A leaf has no sub-scope offset: target 0 reads nothing.
        Recorder none;
        p.f.disk().SetTreeCBFunc(RecordCB, &none);
        qwaxLogUOff zero{};
        EXPECT_EQ(p.f.disk().ReadScopeVarTree_PartialLoad(zero, 0), 0);
        EXPECT_TRUE(none.recs.empty());
    }
}

TEST(ScopePartialLoad, TreeListGivesEveryTreeWithItsLinkLastTreeFirst) {
    PartialFile p;
    ASSERT_EQ(p.f.open(), 0);
    ListRecorder r;
    p.f.disk().SetTreeCBFunc(ListCB, &r);
    ASSERT_EQ(p.f.disk().ReadTreeListOnDemand(0), 0);
    ASSERT_EQ(r.recs.size(), 4u);
    EXPECT_EQ(r.recs[0].kind, QWAX_TCB_BEGIN_TREE);
    EXPECT_EQ(r.recs[0].tree_link, p.at.trees[1].top);
    EXPECT_EQ(r.recs[1].kind, QWAX_TCB_END_TREE);
    EXPECT_EQ(r.recs[2].kind, QWAX_TCB_BEGIN_TREE);
    EXPECT_EQ(r.recs[2].tree_link, p.at.trees[0].top);
    EXPECT_EQ(r.recs[3].kind, QWAX_TCB_END_TREE);

    // The link-carrying form adds the link to the tree before; the tree
    // link it reports reads the top scopes of the tree.
    p.f.disk().SetTreeCallBack_SPL_flow();
    ListRecorder l;
    l.linked = true;
    p.f.disk().SetTreeCBFunc(ListCB, &l);
    ASSERT_EQ(p.f.disk().ReadTreeListOnDemand(0), 0);
    ASSERT_EQ(l.recs.size(), 4u);
    EXPECT_EQ(l.recs[0].next, p.at.trees[0].end);
    EXPECT_EQ(l.recs[0].tree_link, p.at.trees[1].top);
    EXPECT_EQ(l.recs[2].next, 0u);
    EXPECT_EQ(l.recs[2].tree_link, p.at.trees[0].top);

    // No first tree link: nothing.
    p.f.data().extend_close_hdr.ext_off8 = qwaxOff{};
    ListRecorder n;
    p.f.disk().SetTreeCBFunc(ListCB, &n);
    EXPECT_EQ(p.f.disk().ReadTreeListOnDemand(0), 0);
    EXPECT_TRUE(n.recs.empty());
}

TEST(ScopePartialLoad, LinkFormSendsScopesWithTheirLinksAndKeepsNoLevel) {
    PartialFile p;
    ASSERT_EQ(p.f.open(), 0);
    p.f.disk().SetTreeCallBack_SPL_flow();
    struct Seen {
        std::vector<std::string> names;
        std::vector<uint64_t> links;
    };
    // The scope records come with null client data: the receiver is found
    // through a static.
    static Seen* seen = nullptr;
    Seen s;
    seen = &s;
    p.f.disk().SetTreeCBFunc(
        [](qwaxTreeCBType type, void* client, void* record) -> char {
            if (type != QWAX_TCB_SCOPE) return 0;
            if (client != nullptr) {
                // SV scopes keep their plain record.
                seen->names.push_back(std::string("plain ") + static_cast<const qwaxTreeCBDataScope*>(record)->name);
                return 0;
            }
            const auto* r = static_cast<const qwaxTreeCBDataScopeLink*>(record);
            seen->names.push_back(r->name);
            seen->links.push_back(Val(r->link));
            return 0;
        },
        &s);
    qwaxLogUOff top = Pos(p.at.trees[0].top);
    ASSERT_EQ(p.f.disk().ReadScopeTree_PartialLoad(top, 0), 0);
    EXPECT_EQ(s.names, (std::vector<std::string>{"last", "plain sv", "top"}));
    // Each scope's link is where the walk goes next: the upscope of the
    // scope before it, 0 after the first.
    ASSERT_EQ(s.links.size(), 2u);
    EXPECT_NE(s.links[0], 0u);
    EXPECT_LT(s.links[0], p.at.trees[0].top);
    EXPECT_EQ(s.links[1], 0u);
    EXPECT_EQ(p.f.disk().GetScopeLevel(), 0u);
}

TEST(ScopePartialLoad, LinksThatGoRoundEndTheWalk) {
    // Children of tree 0's top level: top (scope 0), sv (4), last (5).
    struct Row {
        const char* what;
        void (*damage)(std::vector<Tree>&, PartialLoadTargets&);
        bool tree_list;
    };
    const Row rows[] = {
        {"a scope that links to itself",
         [](std::vector<Tree>& t, PartialLoadTargets&) { t[0].scopes[5].link = Link{0, LinkForm::Byte8}; }, false},
        {"an upscope that links to itself",
         [](std::vector<Tree>& t, PartialLoadTargets&) { t[0].scopes[4].up_links->first = Link{0, LinkForm::Byte8}; },
         false},
        {"a two-link cycle: last -> sv's upscope -> last",
         [](std::vector<Tree>& t, PartialLoadTargets& at) {
             (void)at;
             // sv's upscope leads forward to last's upscope... by the value
             // that leads from it to last's record.
             const uint64_t d = t[0].scopes[5].link->value;  // last - up(sv)
             t[0].scopes[4].up_links->first = Link{0 - d, LinkForm::Byte8};
         },
         false},
        {"a three-link cycle: up(last) -> last -> up(sv) -> up(last)",
         [](std::vector<Tree>& t, PartialLoadTargets&) {
             const uint64_t a = t[0].scopes[5].up_links->first.value;  // up(last) - last
             const uint64_t b = t[0].scopes[5].link->value;            // last - up(sv)
             t[0].scopes[4].up_links->first = Link{0 - (a + b), LinkForm::Byte8};
         },
         false},
        {"a link beyond the stream's start",
         [](std::vector<Tree>& t, PartialLoadTargets&) { t[0].scopes[5].link = Link{1ull << 40, LinkForm::Byte8}; },
         false},
        {"an end tree that leads to itself",
         [](std::vector<Tree>& t, PartialLoadTargets& at) { t[1].end_links->first = Link{at.trees[1].end, LinkForm::Byte8}; },
         true},
        {"tree links that go round: begin(1) -> end(1)",
         [](std::vector<Tree>& t, PartialLoadTargets& at) { t[1].begin_link = Link{at.trees[1].end, LinkForm::Byte8}; },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PartialFile p(PartialHeader(), row.damage);
        ASSERT_EQ(p.f.open(), 0);
        Recorder r;
        p.f.disk().SetTreeCBFunc(RecordCB, &r);
        qwaxLogUOff top = Pos(p.at.trees[0].top);
        const qwaxRC rc =
            row.tree_list ? p.f.disk().ReadTreeListOnDemand(0) : p.f.disk().ReadScopeVarTree_PartialLoad(top, 0);
        EXPECT_EQ(rc, -1);
        EXPECT_LE(r.recs.size(), 40u);
        // Nothing is left held back: the next walk starts.
        EXPECT_EQ(p.f.data().tree->spl_up_head, nullptr);
        EXPECT_EQ(p.f.data().tree->spl_end_pending, 0);
        qwaxLogUOff t1 = Pos(p.at.trees[1].top);
        Recorder again;
        p.f.disk().SetTreeCBFunc(RecordCB, &again);
        EXPECT_EQ(p.f.disk().ReadScopeTree_PartialLoad(t1, 0), 0);
        EXPECT_EQ(again.strs(), (std::vector<std::string>{"1 t1", "3"}));
    }
}

TEST(ScopePartialLoad, TwoLinkFieldForms) {
    // Lead 0x50: the first link from one byte, the second inline 4; lead
    // 0xFF: no links, and partial load counts as switched off.
    PartialFile p;
    ASSERT_EQ(p.f.open(), 0);
    qwrTreeData& t = *p.f.data().tree;
    ASSERT_EQ(qwrTreeScanBuf(&p.f.disk(), &t.scope_sbuf, QWR_SBUF_TYPE_SCOPE, QWR_SBUF_STREAM_SCOPE), 0);
    // The field is read from the upscope of "deep" onward; its bytes are
    // replaced in the block held by the buffer.
    qwaxLogUOff at = Pos(p.at.trees[0].scope[1]);  // sub's sub-scope offset: deep's upscope
    ASSERT_EQ(p.f.disk().JumpToTargetScopeOffset(at, t.scope_sbuf), 0);
    uint8_t* c = t.scope_sbuf->cursor;
    c[0] = 0x50;
    c[1] = 7;
    qwaxLogUOff first{}, second{};
    ASSERT_EQ(p.f.disk().ReadUpscopePrevLinkOffset(first, second, t.scope_sbuf), 0);
    EXPECT_EQ(Val(first), 7u);
    EXPECT_EQ(Val(second), 4u);
    c[2] = 0xFF;
    first = second = Pos(99);
    ASSERT_EQ(p.f.disk().ReadUpscopePrevLinkOffset(first, second, t.scope_sbuf), 0);
    EXPECT_EQ(Val(first), 99u);
    EXPECT_EQ(p.f.disk().DoesQwaxSupportScopePartialLoad(), 0);
}

TEST(ScopePartialLoad, WrongTagAtATreeLinkAndRefusedFiles) {
    PartialFile p(PartialHeader(), [](std::vector<Tree>&, PartialLoadTargets& at) { at.first_tree_link += 1; });
    ASSERT_EQ(p.f.open(), 0);
    Recorder r;
    p.f.disk().SetTreeCBFunc(RecordCB, &r);
    qwrtest::CaptureStd err;
    EXPECT_EQ(p.f.disk().ReadTreeListOnDemand(0), -1);
    err.Stop();
    EXPECT_NE(err.err().find("Read error data.\n"), std::string::npos);

    // Without partial load the link-carrying form is not switched on.
    TreeFile plain;
    plain.add(Trees());
    ASSERT_EQ(plain.open(), 0);
    qwrtest::CaptureStd err2;
    plain.disk().SetTreeCallBack_SPL_flow();
    err2.Stop();
    EXPECT_NE(err2.err().find("QWAX does not support scope partial load.\n"), std::string::npos);
    EXPECT_EQ(plain.data().tree->spl_flow, 0);
    EXPECT_EQ(plain.disk().DoesQwaxSupportScopePartialLoad(), 0);
}
