// The reader object's tree calls on files written by qwaxgen: the callback
// a client registers, the walks of scopes and vars, the temporary callback
// forms, the stop request, damaged trees, the data-type index, partial
// scope loading's gate and the small queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qwaxgen_scopelinks.h"
#include "reader/tree_reader_util.h"
#include "sys/misc.h"
#include "tree/treedata.h"

namespace {

using namespace readertest;
using qwaxgen::kScopeModule;
using qwaxgen::kVarWire;

// The raw type code as it is stored in the var record; the var-info test below reads it back as 4.
constexpr uint8_t kVarReg = 4;

// top{clk, data[7:0], sub{q}, sub2{r}}
qwaxgen::Tree SmallTree() {
    // An up() closes the innermost open scope, so the last one closes "top". The idcodes 1 to 4
    // are distinct, which lets the expected walks identify a var by its number.
    qwaxgen::TreeBuilder t;
    t.scope("top").var("clk", kVarWire, 1).var("data", kVarReg, 2, 7, 0);
    t.scope("sub").var("q", kVarWire, 3).up();
    t.scope("sub2").var("r", kVarWire, 4).up();
    t.up();
    return t.build();
}

// An entry is the record's kind, followed by the name for a scope or var and by # and the idcode
// for a var: "2 q#3" is var q with idcode 3. Kinds 0 and 4 frame the tree, 1 opens a scope and 3
// closes it. A scope's own vars come before its sub-scopes.
const std::vector<std::string> kSmallWalk = {"0",   "1 top",  "2 clk#1", "2 data#2", "1 sub", "2 q#3",
                                             "3",   "1 sub2", "2 r#4",   "3",        "3",     "4"};

// Fixture around one open file of the second generation. obj() gives the calls under test and
// data() the state behind them. The directory is declared before the reader, so it is destroyed
// after the reader has been.
class TreeCalls : public ::testing::Test {
protected:
    // May be called repeatedly in one test. The new reader is constructed before the assignment
    // destroys the old one, and pointers taken from obj() or data() earlier are then stale; a
    // callback has to be registered again on the new object.
    void Open(const std::vector<qwaxgen::Tree>& trees, qwaxgen::Header20 h = qwaxgen::Header20()) {
        path_ = WriteTreeFile(dir_, trees, std::move(h));
        reader_ = std::make_unique<FileReader>(path_);
        ASSERT_EQ(reader_->openRC, 0);
    }
    qwrObject* obj() { return reader_->obj(); }
    qwrData20& data() { return *reader_->data20; }

    qwrtest::TempDir dir_;
    std::string path_;
    std::unique_ptr<FileReader> reader_;
};

TEST_F(TreeCalls, SetCallbackThenReadScopeVarTreeReportsTheWholeHierarchy) {
    Open({SmallTree()});
    Recorder r;
    ASSERT_EQ(obj()->qwrSetTreeCBFunc(Record, &r), 0);
    ASSERT_EQ(obj()->qwrReadScopeVarTree(), 0);
    EXPECT_EQ(r.texts(), kSmallWalk);

    // The registered pair is handed out as it was registered.
    qwaxTreeCBFunc cb = nullptr;
    void* cd = nullptr;
    ASSERT_EQ(obj()->qwrGetTreeCBFunc(cb, cd), 0);
    EXPECT_EQ(cb, &Record);
    EXPECT_EQ(cd, &r);

    // A second read reports the same records again; the indexed form of an
    // object of its own file reads the same.
    r.recs.clear();
    // The cast picks the overload that takes an index. The recorder was emptied first because it
    // appends, so leftovers would double the list.
    ASSERT_EQ(obj()->qwrReadScopeVarTree(static_cast<unsigned short>(0)), 0);
    EXPECT_EQ(r.texts(), kSmallWalk);
}

TEST_F(TreeCalls, ReadTreeWrapsTheWalkInTheFileLevelRecords) {
    Open({SmallTree()});
    Recorder r;
    obj()->qwrSetTreeCBFunc(Record, &r);
    ASSERT_EQ(obj()->qwrReadTree(), 0);
    // Four leading records, the twelve of the walk and one closing record make at least 17. The
    // assertion also protects the indexing of the first four below.
    ASSERT_GE(r.recs.size(), 5u + kSmallWalk.size());
    std::vector<int> head;
    for (size_t i = 0; i < 4; ++i) head.push_back(r.recs[i].kind);
    // The order is fixed, and it is not numeric: kind 22 comes before 21.
    EXPECT_EQ(head, (std::vector<int>{20, 22, 21, 23}));
    EXPECT_EQ(r.recs.back().kind, QWAX_TCB_END_ALL_TREE);
    std::vector<std::string> middle;
    // The bound i + 1 leaves out the last record, which was checked just above, so only the
    // records of the walk are compared.
    for (size_t i = 4; i + 1 < r.recs.size(); ++i) middle.push_back(r.recs[i].text);
    EXPECT_EQ(middle, kSmallWalk);
}

TEST_F(TreeCalls, NullArgumentsKeepTheRegisteredCallback) {
    Open({SmallTree()});
    Recorder r;
    obj()->qwrSetTreeCBFunc(Record, &r);
    // Two nulls change nothing: the function and its client data both stay registered.
    ASSERT_EQ(obj()->qwrSetTreeCBFunc(nullptr, nullptr), 0);
    ASSERT_EQ(obj()->qwrReadScopeVarTree(), 0);
    EXPECT_EQ(r.texts(), kSmallWalk);

    // A null function with new client data keeps the function only.
    Recorder other;
    // Function and client data are replaced independently. Record stays and now writes to other,
    // which therefore receives the whole walk.
    obj()->qwrSetTreeCBFunc(nullptr, &other);
    ASSERT_EQ(obj()->qwrReadScopeVarTree(), 0);
    EXPECT_EQ(other.texts(), kSmallWalk);
}

TEST_F(TreeCalls, TemporaryCallbackFormsPutTheRegisteredPairBack) {
    struct Case {
        const char* name;
        bool registerFirst;
    };
    for (const Case& c : {Case{"without a registered callback", false}, Case{"with one", true}}) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case, so that the first one really starts with no callback
        // registered.
        Open({SmallTree()});
        int counted = 0;
        if (c.registerFirst) obj()->qwrSetTreeCBFunc(Count, &counted);

        Recorder r;
        ASSERT_EQ(obj()->qwrReadScopeVarTree2(Record, &r), 0);
        EXPECT_EQ(r.texts(), kSmallWalk);
        Recorder scopes;
        ASSERT_EQ(obj()->qwrReadScopeTree2(Record, &scopes), 0);
        // The scope-only form leaves out the four var records, so eight of the twelve remain.
        EXPECT_EQ(scopes.texts(),
                  (std::vector<std::string>{"0", "1 top", "1 sub", "3", "1 sub2", "3", "3", "4"}));
        // Still 0 after both temporary reads: the registered callback is replaced for their
        // duration, not called in addition.
        EXPECT_EQ(counted, 0);

        qwaxTreeCBFunc cb = nullptr;
        void* cd = nullptr;
        obj()->qwrGetTreeCBFunc(cb, cd);
        // The pair found before the temporary calls must be back, including a null pair when
        // nothing had been registered.
        EXPECT_EQ(cb, c.registerFirst ? &Count : nullptr);
        EXPECT_EQ(cd, c.registerFirst ? static_cast<void*>(&counted) : nullptr);

        // The read that follows reports to the registered callback alone.
        ASSERT_EQ(obj()->qwrReadScopeVarTree(), 0);
        // Without a callback the walk still succeeds and simply reports to nobody. With one, Count
        // sees the twelve records.
        EXPECT_EQ(counted, c.registerFirst ? static_cast<int>(kSmallWalk.size()) : 0);
        EXPECT_EQ(r.recs.size(), kSmallWalk.size());
    }
}

// The request is made while "sub" is being reported. Its var q still arrives, but neither the
// record closing "sub" nor sub2 nor the end of the tree does, so a client must not rely on
// balanced scope records after a stop. The read still returns 0.
TEST_F(TreeCalls, StopRequestFromTheCallbackEndsTheWalkAfterTheScopesVars) {
    Open({SmallTree()});
    Recorder r;
    r.stop_on = obj();
    r.stop_at = "1 sub";
    obj()->qwrSetTreeCBFunc(Record, &r);
    ASSERT_EQ(obj()->qwrReadScopeVarTree(), 0);
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"0", "1 top", "2 clk#1", "2 data#2", "1 sub", "2 q#3"}));

    // The request was consumed: the next walk is whole.
    r.recs.clear();
    // Without this the recorder would ask for a stop again at "1 sub" and the second walk would be
    // cut short as well.
    r.stop_on = nullptr;
    ASSERT_EQ(obj()->qwrReadScopeVarTree(), 0);
    EXPECT_EQ(r.texts(), kSmallWalk);

    // Set outside a walk, it ends the next walk at its first record.
    r.recs.clear();
    obj()->qwrStopTreeTraverse();
    // A request is remembered until a walk consumes it, so one made too early suppresses even the
    // begin-tree record of the next walk, and the call still returns 0.
    ASSERT_EQ(obj()->qwrReadScopeVarTree(), 0);
    EXPECT_TRUE(r.recs.empty());
}

TEST_F(TreeCalls, ReadsClearTheNewTreesFlag) {
    Open({SmallTree()});
    Recorder r;
    obj()->qwrSetTreeCBFunc(Record, &r);
    // The unary plus turns each lambda into a plain function pointer; without it the list would
    // mix three closure types and its element type could not be deduced.
    for (auto read : {+[](qwrObject* o) { return o->qwrReadScopeVarTree(); },
                      +[](qwrObject* o) { return o->qwrReadPropScopeVarTree(); },
                      +[](qwrObject* o) { return o->qwrReadScopeTree(); }}) {
        // Set by hand before every read, so each of the three calls has to clear the flag itself
        // rather than profit from the call before it.
        data().state |= QWR_D20_STATE_TREES_GREW;
        ASSERT_EQ(read(obj()), 0);
        EXPECT_EQ(data().state & QWR_D20_STATE_TREES_GREW, 0u);
    }
}

// Scopes are reported whether or not they carry the property flag, but vars only under those that
// do: "a" in top is skipped and "b" in p is reported.
TEST_F(TreeCalls, PropertyWalkReadsVarsOnlyUnderPropertyScopes) {
    qwaxgen::TreeBuilder t;
    qwaxgen::Scope prop;
    prop.name = "p";
    prop.flags = 0x80;  // the scope holds property vars
    t.scope("top").var("a", kVarWire, 1).scope(prop).var("b", kVarWire, 2).up().up();
    Open({t.build()});
    Recorder r;
    obj()->qwrSetTreeCBFunc(Record, &r);
    ASSERT_EQ(obj()->qwrReadPropScopeVarTree(), 0);
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"0", "1 top", "1 p", "2 b#2", "3", "3", "4"}));
}

// With no tree there is not even a begin or end record from the scope walks, and this counts as
// success. The full read still sends its four leading records and the closing one.
TEST_F(TreeCalls, FileWithoutTreesReportsNothingButReadTreeSendsTheFileRecords) {
    Open({});
    Recorder r;
    obj()->qwrSetTreeCBFunc(Record, &r);
    EXPECT_EQ(obj()->qwrReadScopeVarTree(), 0);
    EXPECT_EQ(obj()->qwrReadScopeTree(), 0);
    EXPECT_TRUE(r.recs.empty());
    EXPECT_EQ(obj()->qwrReadTree(), 0);
    std::vector<int> kinds;
    for (const Seen& s : r.recs) kinds.push_back(s.kind);
    EXPECT_EQ(kinds, (std::vector<int>{20, 22, 21, 23, 5}));
}

TEST_F(TreeCalls, DamagedTreeMakesTheReadFail) {
    // The var list of "top" is cut short: its records point past the data.
    qwaxgen::Tree t = SmallTree();
    t.var_keep = 6;
    Open({t});
    Recorder r;
    obj()->qwrSetTreeCBFunc(Record, &r);
    // Keeps the reader's complaints about the damage out of the test's output.
    qwrtest::CaptureStd quiet;
    // Only failure is required here, not a particular code, whereas the unknown tag below has to
    // give -1.
    EXPECT_NE(obj()->qwrReadScopeVarTree(), 0);
    EXPECT_NE(obj()->qwrReadTree(), 0);
    quiet.Stop();

    // A scope stream with an unknown record tag.
    qwaxgen::TreeBuilder b;
    b.scope("top").raw_scope(qwaxgen::Bytes{200}).up();
    Open({b.build()});
    Recorder r2;
    // The registration above belonged to the object that Open has just replaced.
    obj()->qwrSetTreeCBFunc(Record, &r2);
    qwrtest::CaptureStd quiet2;
    EXPECT_EQ(obj()->qwrReadScopeVarTree(), -1);
    quiet2.Stop();
    // The captured text is examined after Stop, when the read has finished writing to it.
    EXPECT_NE(quiet2.err().find("Scope type is not clear in ReadScopeTree()."), std::string::npos);
}

TEST_F(TreeCalls, VarBlockOfOneScope) {
    Open({SmallTree()});
    // The var position of "sub" as its scope record hands it out.
    struct Pos {
        std::vector<std::pair<std::string, qwaxLogUOff>> scopes;
    } pos;
    // The lambda captures nothing, as a plain function pointer is needed, so its results travel
    // through the client pointer. Name and position are copied during the callback instead of
    // keeping the record's address.
    obj()->qwrReadScopeTree2(
        [](qwaxTreeCBType type, void* cd, void* rec) -> char {
            if (type == QWAX_TCB_SCOPE) {
                auto* s = static_cast<qwaxTreeCBDataScope*>(rec);
                static_cast<Pos*>(cd)->scopes.push_back({s->name, s->var_pos});
            }
            return 1;
        },
        &pos);
    // Scopes arrive in walk order, top, sub, sub2, which makes index 1 the scope "sub".
    ASSERT_EQ(pos.scopes.size(), 3u);
    ASSERT_EQ(pos.scopes[1].first, "sub");

    Recorder r;
    obj()->qwrSetTreeCBFunc(Record, &r);
    qwaxLUOff luoff{};
    luoff.log_u = pos.scopes[1].second;
    // Starts as 7, which is neither answer, so the 0 expected below can only have been written by
    // the call.
    char empty = 7;
    ASSERT_EQ(obj()->qwrIsEmptyVarLogUOff(&luoff, empty), 0);
    EXPECT_EQ(empty, 0);
    ASSERT_EQ(obj()->qwrReadVarByLogUOff(&luoff), 0);
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"2 q#3"}));

    // An all-zero position means that the scope has no vars, and the query itself succeeds.
    qwaxLUOff none{};
    ASSERT_EQ(obj()->qwrIsEmptyVarLogUOff(&none, empty), 0);
    EXPECT_EQ(empty, 1);
    // A bare nullptr would not say which overload is meant, hence the casts. Null is refused with
    // -1.
    EXPECT_EQ(obj()->qwrReadVarByLogUOff(static_cast<qwaxLUOff*>(nullptr)), -1);
    EXPECT_EQ(obj()->qwrIsEmptyVarLogUOff(static_cast<qwaxLUOff*>(nullptr), empty), -1);
    // The indexed form serves virtual objects only.
    EXPECT_EQ(obj()->qwrIsEmptyVarLogUOff(&luoff, 0, empty), -1);
}

// The index is both input and output: it goes in as 0 and comes back as the block count, so a
// polling client can pass the same variable again and receive only what it has not seen. The
// second call reports nothing for that reason.
TEST_F(TreeCalls, DataTypeIndexReportsOnceAndIsLeftAtTheBlockCount) {
    qwaxgen::Tree t = SmallTree();
    t.data_types.push_back(qwaxgen::DtIntRange(600, -3, 12));
    t.data_types.push_back(qwaxgen::DtEnum(601, {"A", "B"}));
    Open({t});
    ASSERT_EQ(obj()->qwrHasDataTypeDef(), 1);
    Recorder r;
    obj()->qwrSetTreeCBFunc(Record, &r);
    unsigned int idx = 0;
    ASSERT_EQ(obj()->qwrReadDataTypeDefByBlkIdx(idx), 0);
    EXPECT_EQ(idx, data().flush_hdr.total_data_type_blk_count);
    std::vector<int> kinds;
    for (const Seen& s : r.recs) kinds.push_back(s.kind);
    EXPECT_EQ(kinds, (std::vector<int>{QWAX_TCB_DT_INT, QWAX_TCB_DT_ENUM}));

    r.recs.clear();
    ASSERT_EQ(obj()->qwrReadDataTypeDefByBlkIdx(idx), 0);
    EXPECT_TRUE(r.recs.empty());

    // The temporary form reports to its own pair and leaves the
    // registered one in place.
    Recorder mine;
    // Back to the first block; with the index left at the end, the temporary form would have
    // nothing to report either.
    idx = 0;
    ASSERT_EQ(obj()->qwrReadDataTypeDefByBlkIdx2(Record, &mine, idx), 0);
    EXPECT_EQ(mine.recs.size(), 2u);
    EXPECT_TRUE(r.recs.empty());
    qwaxTreeCBFunc cb = nullptr;
    void* cd = nullptr;
    obj()->qwrGetTreeCBFunc(cb, cd);
    EXPECT_EQ(cd, &r);
}

// The gate needs the value 1 and no event tree: 0 and 3 are refused with different messages, and 1
// is refused as well once the event tree is enabled.
TEST_F(TreeCalls, PartialLoadGateRefusesWithItsMessages) {
    struct Row {
        uint8_t spl;
        uint8_t event_tree;
        const char* message;  // null: the gate lets the call pass
        char supported;
    };
    const Row rows[] = {
        {0, 0, "The QWAX does not support scope load on demand.\n", 0},
        {3, 0, "The QWAX scope load on demand has been turned off during dumping.\n", 0},
        {1, 1, "Transaction debug QWAXs doesn't support scope partial load.\n", 0},
        {1, 0, nullptr, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.spl));
        qwaxgen::Header20 h;
        h.flush().set(qwaxgen::hdr_flush::scope_partial_load, row.spl);
        h.flush().set(qwaxgen::hdr_flush::event_tree_enable, row.event_tree);
        Open({SmallTree()}, h);
        EXPECT_EQ(obj()->qwrDoesQWAXSupportScopePartialLoad(), row.supported);
        // The row that passes the gate checks only the answer of the query; the reads themselves
        // are covered by the next test.
        if (!row.message) continue;
        qwaxLogUOff off{};
        // The three entry points share the gate, so each must fail with the same message for a
        // given row.
        for (int call = 0; call < 3; ++call) {
            const std::string err = Captured([&] {
                const qwaxRC rc = call == 0   ? obj()->qwrReadScopeTreeOnDemand()
                                  : call == 1 ? obj()->qwrReadScopeByLogUOff(&off, 0)
                                              : obj()->qwrReadScopeVarByLogUOff(&off, 0);
                EXPECT_EQ(rc, -1);
            });
            EXPECT_EQ(err, std::string("*WARN* ") + row.message);
        }
    }
    // A null offset is refused without a word.
    Open({SmallTree()});
    EXPECT_EQ(Captured([&] { EXPECT_EQ(obj()->qwrReadScopeByLogUOff(nullptr, 0), -1); }), "");
    EXPECT_EQ(Captured([&] { EXPECT_EQ(obj()->qwrReadScopeVarByLogUOff(nullptr, 0), -1); }), "");
}

TEST_F(TreeCalls, PartialLoadListsTheTreesThenReadsALevelByItsLink) {
    qwaxgen::Header20 h;
    h.fixed().set(qwaxgen::hdr_fixed::has_extend_close, 1);
    h.flush().set(qwaxgen::hdr_flush::scope_partial_load, 1);
    std::vector<qwaxgen::Tree> trees{SmallTree()};
    // The trees have to be linked before the file is written, because the header must carry the
    // resulting first link and Open writes both together.
    const qwaxgen::PartialLoadTargets at = qwaxgen::LinkForPartialLoad(trees, qwaxgen::TreeFormat::Of(h));
    h.extend_close().set(qwaxgen::hdr_xclose::ext_off8, at.first_tree_link);
    Open(trees, h);

    // The tree list: the begin-tree record carries the link to the tree's
    // top scopes, and no scope is reported.
    struct List {
        std::vector<int> kinds;
        qwaxLogUOff link{};
    } list;
    obj()->qwrSetTreeCBFunc(
        [](qwaxTreeCBType type, void* client, void* record) -> char {
            auto* l = static_cast<List*>(client);
            l->kinds.push_back(type);
            if (type == QWAX_TCB_BEGIN_TREE) l->link = static_cast<qwaxTreeCBDataBeginTree*>(record)->tree_link;
            // Returning 0 does not end the listing: the end-tree record still arrives.
            return 0;
        },
        &list);
    ASSERT_EQ(obj()->qwrReadScopeTreeOnDemand(), 0);
    EXPECT_EQ(list.kinds, (std::vector<int>{QWAX_TCB_BEGIN_TREE, QWAX_TCB_END_TREE}));

    // The link reads the top scope with its vars; top's sub-scope offset
    // reads sub and sub2, the last first.
    Recorder r;
    obj()->qwrSetTreeCBFunc(Record, &r);
    // One call reads one level: top comes with its two vars and its closing record, while sub and
    // sub2 are left for a further call.
    ASSERT_EQ(obj()->qwrReadScopeVarByLogUOff(&list.link, 0), 0);
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"1 top", "2 clk#1", "2 data#2", "3"}));
    r.recs.clear();
    // Splits the 64-bit offset into two 32-bit halves, low half first: 0x100000020 would become
    // 0x20 and 0x1.
    qwaxLogUOff subs{{static_cast<uint32_t>(at.trees[0].scope[0]), static_cast<uint32_t>(at.trees[0].scope[0] >> 32)}};
    ASSERT_EQ(obj()->qwrReadScopeVarByLogUOff(&subs, 0), 0);
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"1 sub2", "2 r#4", "3", "1 sub", "2 q#3", "3"}));
    r.recs.clear();
    // The same offset serves the scope-only form, which gives the same order without the vars.
    ASSERT_EQ(obj()->qwrReadScopeByLogUOff(&subs, 0), 0);
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"1 sub2", "3", "1 sub", "3"}));
}

TEST_F(TreeCalls, QueriesAndSwitches) {
    Open({SmallTree()});
    EXPECT_EQ(obj()->qwrHasScopeTree(), 1);
    EXPECT_EQ(obj()->qwrHasDataTypeDef(), 0);
    EXPECT_EQ(obj()->qwrHasFieldTypeDef(), 0);
    EXPECT_EQ(obj()->qwrHasModuleBase(), 0);
    EXPECT_EQ(obj()->qwrHasEventTree(), 0);
    EXPECT_EQ(obj()->qwrEnableYQDummyTopCB(), 0);
    unsigned int idx = 0;
    // Having no field types is not an error: the read returns 0.
    EXPECT_EQ(obj()->qwrReadFieldTypeDef(Record, nullptr, idx), 0);

    EXPECT_EQ(obj()->qwrDisableReadScopeTreeBackWard(), 0);
    EXPECT_NE(data().state & QWR_D20_STATE_NO_BACKWARD_CB_TREE, 0u);
    EXPECT_EQ(obj()->qwrUnDisableReadScopeTreeBackWard(), 0);
    EXPECT_EQ(data().state & QWR_D20_STATE_NO_BACKWARD_CB_TREE, 0u);

    // The text splits into the three parts "top", "sub" and "q", so the last one has index 2.
    qwaxSNStr* sn = obj()->qwrGetSNStrByStr(const_cast<char*>("top/.sub/.q"));
    ASSERT_NE(sn, nullptr);
    ASSERT_EQ(sn->count, 3);
    EXPECT_EQ(std::string(sn->part[2]), "q");
    EXPECT_EQ(obj()->qwrGetSNStrByStr(nullptr), nullptr);

    // An object whose magic is neither generation's: the two calls that
    // name themselves, the others answer quietly.
    reader_->SetMagic(0x12345678u);
    // The captured output is compared as a whole, so the call must warn exactly once as well as
    // answer 0.
    EXPECT_EQ(Captured([&] { EXPECT_EQ(obj()->qwrHasScopeTree(), 0); }),
              "*WARN* Magic num error in qwrHasScopeTree().\n");
    qwaxTreeCBFunc cb = nullptr;
    void* cd = nullptr;
    EXPECT_EQ(Captured([&] { EXPECT_EQ(obj()->qwrGetTreeCBFunc(cb, cd), -1); }),
              "*WARN* Magic num error in qwrGetTreeCBFunc().\n");
    // An empty capture shows that these two refuse through their return values alone, -1 for the
    // read and 0 for the query.
    EXPECT_EQ(Captured([&] {
                  EXPECT_EQ(obj()->qwrReadScopeVarTree(), -1);
                  EXPECT_EQ(obj()->qwrHasEventTree(), 0);
              }),
              "");
    // Put back before the fixture destroys the reader, so that its teardown meets an object of a
    // known generation.
    reader_->SetMagic(QWAX_MAGIC_20);
}

TEST_F(TreeCalls, VarInfoByIdcodeComesFromTheVarRecord) {
    qwaxgen::TreeBuilder t;
    qwaxgen::Var bus;
    bus.name = "bus";
    bus.type = kVarReg;
    bus.idcode = 2;
    bus.lbit = 15;
    bus.rbit = 0;
    bus.bytes_per_bit = 1;
    bus.descriptor = {0xAA, 0xBB, 0xCC};
    t.scope("top").var("clk", kVarWire, 1).var(bus).up();
    Open({t.build()});
    ASSERT_EQ(obj()->qwrReadScopeVarTree(), 0);

    // The facts as one line: type, bytes-per-bit code, bits, descriptor.
    auto facts = [](const qwrVarInfo* i) {
        std::string d;
        // Converted to uint8_t because plain char may be signed: the byte 0xAA would then print as
        // -86 instead of 170.
        for (uint32_t k = 0; k < i->len_descriptor; ++k)
            d += " " + std::to_string(static_cast<uint8_t>(i->descriptor[k]));
        return std::to_string(i->var_type) + " " + std::to_string(i->bytes_per_bit) + " [" +
               std::to_string(i->lbitnum) + ":" + std::to_string(i->rbitnum) + "]" + d;
    };
    qwrVarInfo* info = nullptr;
    ASSERT_EQ(obj()->qwrGetVarInfoByVarIdcode(2, info), 0);
    ASSERT_NE(info, nullptr);
    // Type 4, bytes-per-bit code 1, bits 15 down to 0, then the descriptor bytes 0xAA, 0xBB and
    // 0xCC in decimal.
    EXPECT_EQ(facts(info), "4 1 [15:0] 170 187 204");

    // One record for the process: the next call overwrites it.
    qwrVarInfo* again = nullptr;
    ASSERT_EQ(obj()->qwrGetVarInfoByVarIdcode(1, again), 0);
    // The same address comes back, so info now describes idcode 1. A caller that needs the earlier
    // facts has to copy them before asking again.
    EXPECT_EQ(again, info);
    EXPECT_EQ(facts(info), "15 0 [0:0]");

    // An idcode without a var record, below, inside and beyond the file's
    // range: -1 and no record.
    for (int idcode : {-1, 3, 1000000, 0x7FFFFFFF}) {
        SCOPED_TRACE(idcode);
        // Starts as a valid pointer, so the null found afterwards proves that a failed lookup
        // clears the result.
        qwrVarInfo* none = info;
        EXPECT_EQ(obj()->qwrGetVarInfoByVarIdcode(idcode, none), -1);
        EXPECT_EQ(none, nullptr);
    }
}

TEST_F(TreeCalls, DummyTopScopeNameIsLoadedOnce) {
    qwaxgen::File20 file;
    // Built by hand instead of through Open, because the name has to be appended to the file
    // object between writing the trees and saving it.
    qwaxgen::WriteTrees(file, {SmallTree()});
    qwaxgen::AppendDummyTopName(file, "TOP_DUMMY");
    path_ = dir_.file("dummy.qwax");
    file.write(path_);
    reader_ = std::make_unique<FileReader>(path_);
    ASSERT_EQ(reader_->openRC, 0);
    // The answer tells whether the file has such a name: 1 here, 0 for the plain tree in the test
    // of the queries above.
    EXPECT_EQ(obj()->qwrEnableYQDummyTopCB(), 1);
    ASSERT_NE(data().tree->dummy_top_name, nullptr);
    EXPECT_EQ(std::string(data().tree->dummy_top_name), "TOP_DUMMY");
    // Asking again gives the same answer with the name already loaded.
    EXPECT_EQ(obj()->qwrEnableYQDummyTopCB(), 1);
}

// A file still being written: every walk holds the writer's lock for its
// whole extent (the callback runs under it), and gives it back afterwards.
TEST_F(TreeCalls, WalksOfAGrowingFileHoldTheLockForTheWholeWalk) {
    qwaxgen::Header20 live(2, qwaxgen::kHostOrder);
    live.set_live(2, true);
    qwaxgen::File20 file(live);
    qwaxgen::TreeWriteOptions o;
    o.live = true;
    // The list of written trees is kept because a live file has it in a companion file, written
    // below. The companions and the lock file must all exist before the reader opens the path.
    const qwaxgen::WrittenTrees w = qwaxgen::WriteTrees(file, {SmallTree()}, o);
    path_ = dir_.file("live.qwax");
    file.write(path_);
    const qwaxgen::Header20& h = file.header();
    for (const char* suffix : {".chain", ".slist"}) qwaxgen::WriteCompanion(path_, suffix, h, qwaxgen::Bytes{});
    qwaxgen::WriteLiveTreeList(path_, h, w.tree_list);
    qwaxgen::WriteLockFile(path_);
    reader_ = std::make_unique<FileReader>(path_);
    ASSERT_EQ(reader_->openRC, 0);
    ASSERT_GE(data().lock_fd, 0);
    // The level counts downwards: 1 means that the lock is free, and a value below 1 that it is
    // held.
    ASSERT_EQ(data().lock_level, 1);

    struct Locks {
        qwrData20* d;
        int records = 0;
        int unlocked = 0;  // records seen while the lock was not held
    } locks{&data()};
    auto cb = +[](qwaxTreeCBType type, void* cd, void*) -> char {
        auto* l = static_cast<Locks*>(cd);
        // The file-level records and the end of all trees of qwrReadTree
        // go out without the lock.
        if ((type >= QWAX_TCB_FILE_TYPE && type <= QWAX_TCB_SCALE_UNIT) || type == QWAX_TCB_END_ALL_TREE) return 1;
        ++l->records;
        // A level of 1 or more during a tree record means that the walk reported it without
        // holding the lock.
        if (l->d->lock_level >= 1) ++l->unlocked;
        return 1;
    };
    obj()->qwrSetTreeCBFunc(cb, &locks);
    for (auto read : {+[](qwrObject* o) { return o->qwrReadScopeVarTree(); },
                      +[](qwrObject* o) { return o->qwrReadTree(); },
                      +[](qwrObject* o) { return o->qwrReadScopeTree(); }}) {
        // Only the record count starts over for each read; the unlocked count has to stay 0 across
        // all three.
        locks.records = 0;
        ASSERT_EQ(read(obj()), 0);
        // Guards against an empty pass: with no records at all, the unlocked count would be 0 too.
        EXPECT_GT(locks.records, 0);
        EXPECT_EQ(locks.unlocked, 0);
        // Back at the level seen after the open, so each walk released as often as it locked and
        // the writer can go on.
        EXPECT_EQ(data().lock_level, 1);
    }
}

}  // namespace
