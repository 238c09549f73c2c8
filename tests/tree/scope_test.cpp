// Scope records: names (the cleaning of escaped module names, the third
// name of version 2.0 files, the escaped fourth name), flag bits, SV and
// module-base scopes, and the link fields of files written for partial load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree_test_util.h"

using namespace treetest;
using namespace qwaxgen;

namespace {

// Walks a file of one tree holding the given scope (with one var) and
// returns the scope record, or a failure.
struct ScopeWalk {
    qwaxRC rc = -1;
    Recorder r;
    Rec scope() const {
        for (const Rec& e : r.recs)
            if (e.kind == QWAX_TCB_SCOPE) return e;
        return Rec{};
    }
};

ScopeWalk WalkOne(const Scope& s, Header20 h = Header20()) {
    TreeBuilder t;
    t.scope(s).var(V("v", kVarWire, 1)).up();
    TreeFile f(h);
    f.add({t.build()});
    ScopeWalk out;
    if (f.open() != 0) return out;
    out.rc = f.walk(out.r, false);
    return out;
}

Scope Named(uint8_t tag, std::string name, std::string second = "", std::string third = "") {
    Scope s;
    s.tag = tag;
    s.name = std::move(name);
    s.second = std::move(second);
    s.third = std::move(third);
    return s;
}

}  // namespace

TEST(ScopeRecord, EscapedModuleNamesAreCleaned) {
    struct Row {
        uint8_t tag;
        const char* second;
        const char* want;
    };
    const Row rows[] = {
        {34, "\\top  /sub", "\\top/sub"},
        {33, "\\a /b", "\\a/b"},
        {33, "\\a x", "\\a"},        // at most one character after the spaces: cut at the space
        {34, "\\a ", "\\a"},
        {33, "\\a  xy/z", "\\a  xy/z"},  // spaces before anything but '/' stay
        {33, "\\a /\\b  /c", "\\a/\\b/c"},
        {33, "\\a /b /c", "\\a/b /c"},   // the second space ends no escaped name
        {34, "plain name", "plain name"},
        {0, "\\a /b", "\\a /b"},        // other scope types keep their names
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.second);
        const ScopeWalk w = WalkOne(Named(row.tag, "s", row.second));
        ASSERT_EQ(w.rc, 0);
        EXPECT_EQ(w.scope().second, row.want);
        EXPECT_EQ(w.scope().flags, uint32_t{row.tag} << 16);
    }
}

TEST(ScopeRecord, NamesByVersionAndFlagBits) {
    struct Row {
        const char* what;
        uint8_t major, minor;
        Scope scope;
        bool ok;
        Rec want;
    };
    auto R = [](std::string second, std::string third, std::string fourth, uint32_t flags) {
        Rec r;
        r.second = std::move(second);
        r.third = std::move(third);
        r.fourth = std::move(fourth);
        r.flags = flags;
        return r;
    };
    std::vector<Row> rows;
    rows.push_back({"three names", 5, 7, Named(0, "s", "mod", "lib"), true, R("mod", "lib", "", 0)});
    rows.push_back({"version 2.0 has no third name", 2, 0, Named(0, "s", "mod", "lib"), true, R("mod", "", "", 0)});
    {
        Scope s = Named(5, "s", "m");
        s.fourth = "four";
        rows.push_back({"escaped fourth name", 2, 3, s, true, R("m", "", "four", 5u << 16)});
        rows.push_back({"escaped fourth name before 2.3", 2, 2, s, false, Rec{}});
    }
    {
        Scope s = Named(0, "s");
        s.flags = kScopeMemoryVars | kScopeCaseInsensitive | kScopeHidden | kScopePropertyVars;
        rows.push_back({"flag bits 4-7", 5, 7, s, true,
                        R("", "", "",
                          QWAX_SCOPE_HAS_MEMORY_VAR | QWAX_SCOPE_CASE_INSENSITIVE | QWAX_SCOPE_HIDDEN |
                              QWAX_SCOPE_HAS_PROPERTY_VAR)});
    }
    {
        Scope sv = Named(68, "c", "cls");
        sv.flags = kScopeHidden;  // SV scopes use bits 0-3 only
        rows.push_back({"SV scope 68 with its second name", 5, 7, sv, true, R("cls", "", "", 68u << 16)});
        rows.push_back({"SV scope 63", 5, 7, Named(63, "i"), true, R("", "", "", 63u << 16)});
    }
    {
        Scope m = Named(kTagMdfScope, "inst");
        m.mdf_defn = 3;
        rows.push_back({"module-base scope of an unknown definition", 5, 7, m, false, Rec{}});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Header20 h;
        h.set_version(row.major, row.minor);
        const ScopeWalk w = WalkOne(row.scope, h);
        EXPECT_EQ(w.rc == 0, row.ok) << w.rc;
        if (!row.ok) continue;
        const Rec s = w.scope();
        EXPECT_EQ(s.name, row.scope.name);
        EXPECT_EQ(s.second, row.want.second);
        EXPECT_EQ(s.third, row.want.third);
        EXPECT_EQ(s.fourth, row.want.fourth);
        EXPECT_EQ(s.flags, row.want.flags);
        EXPECT_EQ(w.r.strs(), std::vector<std::string>({"0", "1 " + row.scope.name, "2 v#1", "3", "4"}));
    }
}

TEST(ScopeRecord, LinkFieldsOfPartialLoadFiles) {
    // Every link form is read past; the walk reports the same records.
    Header20 h;
    h.flush().set(hdr_flush::scope_partial_load, 1);
    TreeBuilder t;
    t.tree().begin_link = Link{300, LinkForm::Byte2};
    Scope a = Named(0, "a");
    a.link = Link{5, LinkForm::Inline};
    a.up_links = TwoLinks{false, Link{0x12345678, LinkForm::Byte4}, Link{7, LinkForm::Inline}};
    Scope b = Named(0, "b");
    b.link = Link{0, LinkForm::FlagZero};
    b.up_links = TwoLinks{false, Link{0, LinkForm::LeadZero}, Link{0x1122334455667788ull, LinkForm::Byte8}};
    Scope c = Named(64, "c");
    c.link = Link{0x99, LinkForm::Byte1};
    c.up_links = TwoLinks{true, {}, {}};
    t.scope(a).var(V("x", kVarWire, 1)).scope(b).var(V("y", kVarWire, 2)).up().up().scope(c).up();
    t.tree().end_links = TwoLinks{false, Link{1, LinkForm::Byte1}, Link{2, LinkForm::Byte2}};
    const std::vector<std::string> want = {"0", "1 a", "2 x#1", "1 b", "2 y#2", "3", "3", "1 c", "3", "4"};
    for (const uint32_t order : {kHostOrder, kReversedOrder}) {
        SCOPED_TRACE(order);
        Header20 ho = h;
        ho.set_order(order);
        TreeFile f(ho);
        f.add({t.build()});
        ASSERT_EQ(f.open(), 0);
        Recorder r;
        ASSERT_EQ(f.walk(r, false), 0);
        EXPECT_EQ(r.strs(), want) << Join(r.strs());
    }
    // A link flag in a file that has no links is refused.
    TreeBuilder bad;
    Scope s = Named(0, "s");
    s.link = Link{5, LinkForm::Inline};
    bad.scope(s).up();
    TreeFile f;
    f.add({bad.build()});
    ASSERT_EQ(f.open(), 0);
    Recorder r;
    EXPECT_NE(f.walk(r, false), 0);
}

namespace {

// Every field of every record a walk reports, for comparing two walks.
std::string WalkText(const Recorder& r) {
    std::string s;
    for (const Rec& e : r.recs)
        s += e.str() + " [" + e.second + "|" + e.third + "|" + e.fourth + "] f" + std::to_string(e.flags) + " p" +
             std::to_string(e.pos0) + "," + std::to_string(e.pos1) + "\n";
    return s;
}

}  // namespace

// A scope record and its upscope, each lying whole in a scope block and cut
// by a block's end after each of its bytes, in both byte orders: names of
// every count and length, positions of every width and none, flag bits, the
// escaped fourth name. Every walk reports the same records, with the names
// and var positions that were written.
TEST(ScopeRecord, EveryFieldWidthReadsBackInAndAcrossBlocks) {
    struct Row {
        const char* what;
        Scope scope;
        uint8_t major = 5, minor = 7;
        std::string second;  // as reported
    };
    std::vector<Row> rows;
    rows.push_back({"three names, 4-byte positions", Named(0, "s", "mod", "lib"), 5, 7, "mod"});
    rows.push_back({"version 2.0: two names", Named(0, "s", "mod"), 2, 0, "mod"});
    {
        Scope s = Named(1, "task_x", "", "lib");
        s.pos = s.up_pos = PosForm::Eight;
        s.flags = kScopeMemoryVars | kScopeCaseInsensitive | kScopeHidden | kScopePropertyVars;
        s.up_flags = 0x90;
        rows.push_back({"8-byte positions, every flag bit", s, 5, 7, ""});
    }
    {
        Scope s = Named(0, "s", "m");
        s.pos = s.up_pos = PosForm::None;
        rows.push_back({"no positions", s, 5, 7, "m"});
    }
    rows.push_back({"names longer than their buffers",
                    Named(0, std::string(600, 'n'), std::string(700, 's'), std::string(5, 't')), 5, 7,
                    std::string(700, 's')});
    {
        Scope s = Named(5, "s", "m");
        s.fourth = "four";
        rows.push_back({"escaped fourth name", s, 2, 3, "m"});
    }
    rows.push_back({"escaped second name of a type-33 scope", Named(33, "s", "\\a /b"), 5, 7, "\\a/b"});

    for (const uint32_t order : {kHostOrder, kReversedOrder}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (order == kHostOrder ? ", host order" : ", reversed order"));
            Header20 h(2, order);
            h.set_version(row.major, row.minor);
            TreeBuilder t;
            t.scope("top").var(V("a", kVarWire, 1)).scope(row.scope).var(V("b", kVarWire, 2)).up();
            t.var(V("c", kVarWire, 3)).up();
            auto walk = [&](std::optional<uint64_t> cut, std::string* text, WrittenTrees* written) {
                Tree tree = t.build();
                if (cut) tree.scope_cuts.at = {*cut};
                TreeFile f(h);
                f.add({tree});
                ASSERT_EQ(f.open(), 0);
                Recorder r;
                ASSERT_EQ(f.walk(r, false), 0);
                *text = WalkText(r);
                if (written) *written = f.written();
            };
            std::string whole;
            WrittenTrees w;
            walk(std::nullopt, &whole, &w);
            // Records: begin tree, top, the scope, its upscope, top's upscope, end.
            const EncodedTree& enc = w.enc.trees[0];
            ASSERT_EQ(enc.scope_at.size(), 6u);
            ASSERT_EQ(enc.var_at.size(), 3u);
            const bool pos = row.scope.pos != PosForm::None;
            const uint64_t in = pos ? enc.var_at[1].pos : 0;
            const uint64_t after = row.scope.up_pos != PosForm::None ? enc.var_at[2].pos : 0;
            std::string want = "1 " + row.scope.name + " [" + row.second + "|" +
                               (row.major == 2 && row.minor == 0 ? "" : row.scope.third) + "|" +
                               row.scope.fourth.value_or("") + "]";
            EXPECT_NE(whole.find(want), std::string::npos) << whole;
            EXPECT_NE(whole.find(" p" + std::to_string(in) + ",0\n"), std::string::npos) << whole;
            const uint32_t upFlags = (row.scope.up_flags & 0x10 ? QWAX_TREE_HAS_MEMORY_VAR : 0) |
                                     (row.scope.up_flags & 0x80 ? QWAX_TREE_HAS_PROPERTY_VAR : 0);
            EXPECT_NE(whole.find("3 [||] f" + std::to_string(upFlags) + " p" + std::to_string(after) + ",0\n"),
                      std::string::npos)
                << whole;
            for (const size_t rec : {size_t{2}, size_t{3}}) {
                const uint64_t start = enc.scope_at[rec].offset, len = enc.scope_at[rec + 1].offset - start;
                for (uint64_t k = 1; k < len; ++k) {
                    if (k > 24 && k + 1 < len) continue;
                    SCOPED_TRACE((rec == 2 ? "scope cut " : "upscope cut ") + std::to_string(k));
                    std::string cut;
                    walk(start + k, &cut, nullptr);
                    EXPECT_EQ(cut, whole);
                }
            }
        }
    }
}

// A scope record with the position code no record has fails with its
// message wherever a block's end cuts it, and the scope buffer stops right
// after the flag byte, where the field reads stop.
TEST(ScopeRecord, DamagedPositionCodeStopsAtTheSamePlaceInAndAcrossBlocks) {
    const Bytes rec = B({0, 's', 'c', 'o', 'p', 'e', 0, 'm', 0, 'l', 0, 0x03, 1, 2, 3, 4});
    const size_t flagEnd = 12;  // tag, three names, the flag byte
    for (const uint32_t order : {kHostOrder, kReversedOrder}) {
        for (uint64_t k = 0; k < rec.size(); ++k) {
            SCOPED_TRACE(std::to_string(order) + ", cut " + std::to_string(k));
            TreeBuilder t;
            t.scope("top").raw_scope(rec).up();
            Tree tree = t.build();
            TreeFile probe(Header20(2, order));
            probe.add({tree});
            const EncodedTree& penc = probe.written().enc.trees[0];
            ASSERT_EQ(penc.scope_at.size(), 4u);  // begin, top, top's upscope, end
            const uint64_t start = penc.scope_at[2].offset - rec.size();
            if (k) tree.scope_cuts.at = {start + k};
            TreeFile f(Header20(2, order));
            f.add({tree});
            ASSERT_EQ(f.open(), 0);
            Recorder r;
            qwrtest::CaptureStd cap;
            const qwaxRC rc = f.walk(r, false);
            cap.Stop();
            EXPECT_NE(rc, 0);
            EXPECT_NE(cap.err().find("Scope blk mask offset confused in ScopeBlk_ReadScope()."), std::string::npos)
                << cap.err();
            const qwrScanBuf* sb = f.data().tree->scope_sbuf;
            ASSERT_NE(sb, nullptr);
            const EncodedStream& s = f.written().enc.trees[0].scope;
            ASSERT_LT(sb->blk_idx - s.first_block, s.starts.size());
            EXPECT_EQ(s.starts[sb->blk_idx - s.first_block] + static_cast<uint64_t>(sb->cursor - sb->begin),
                      start + flagEnd);
        }
    }
}
