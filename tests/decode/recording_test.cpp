// Method, method sequence, snapshot and thread runs written by qwaxgen and
// decoded through the frame: the runs, the seq-time map, the begin var, the
// snapshot table, the thread records and history; damaged runs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "decode/vc_recordings.h"
#include "decode_fixture.h"
#include "qwaxgen_recordings.h"
#include "qwrIntervalTree.h"
#include "qwrMethodSeqValue.h"
#include "tree/extrainf.h"
#include "vcmem/dynamic_vc.h"

namespace {

using namespace dectest;
using qwaxgen::MethodRecord;
using qwaxgen::NodeRef;
using qwaxgen::RecordedRun;
using qwaxgen::ThreadRecord;

// A method var (type 29) whose extra information names its begin var.
struct MethodVar {
    qwrDisk& disk;
    qwrVar* var;
    qwrSVMethodVarExtraInf inf{};
    // The var borrows inf instead of owning it. A dynamic var from the disk becomes the companion,
    // and the tests later read the begin records from it. Construct this before the method nodes
    // are read, because both the type and the extra information must be in place by then.
    MethodVar(DecodeFile& f, uint32_t idcode) : disk(f.disk()), var(f.var(idcode)) {
        inf.companion = disk.GetOneDynamicVarHdl();
        var->extra_inf = &inf;
        // Only the type bits are replaced, so the other flags that share the inf word keep their
        // values.
        var->inf = (var->inf & ~QWR_VAR_INF_TYPE) | (uint32_t{QWR_VT_SV_METHOD} << QWR_VAR_INF_TYPE_SHIFT);
    }
    // inf dies with this object, so the var must let go of it here. Declare a MethodVar after its
    // DecodeFile: locals are destroyed in reverse order, and the var is then still there to be
    // written.
    ~MethodVar() { var->extra_inf = nullptr; }
};

// Takes the first four bytes of an element's value in host order. The copy avoids an unaligned
// read, and the caller must know that the value holds at least four bytes.
uint32_t Word(const Elem& e) {
    uint32_t v = 0;
    std::memcpy(&v, e.v.data(), 4);
    return v;
}

TEST(Methods, BeginsEndsAndTheSeqTimeMap) {
    DecodeFile f;
    f.vc().begin_session(0, 1000);
    // The fields are time, delta, seq id and status, where 2 is a begin and 3 an end. The first
    // two rows share time 10 and differ only in delta, so only the delta can tell which begin was
    // kept. Seq id 70000 does not fit in 16 bits, so a wider id is exercised too.
    std::vector<MethodRecord> recs = {
        {10, 0, 1, 2},  // begin of call 1
        {10, 1, 1, 2},  // begin of call 1 again: the first stays in the map
        {20, 0, 2, 3},  // end of a call never begun
        {30, 2, 1, 3},  // end of call 1
        {40, 0, 70000, 2},  // a call that never ends
    };
    const RecordedRun run = qwaxgen::MethodRun(recs, f.vc().context());
    const NodeRef n = f.vc().add_node(5, {{run.run}}, run.nav());
    f.vc().end_session();
    f.open();
    MethodVar mv(f, 5);
    VarNodes vn(f.disk(), mv.var, DecodeFile::NodeRows({n}));
    ASSERT_EQ(vn.read_all(), 0);
    // Every record is a value change of the method var (its seq id).
    const std::vector<Elem> got = BlockElems(f.disk(), mv.var, vn.block(0), 4);
    ASSERT_EQ(got.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i].t, recs[i].time);
        EXPECT_EQ(Word(got[i]), recs[i].seq_id);
    }
    qwaxXTag b{}, e{};
    // The deltas start at 9, a value no record uses, so the 0 and 2 expected below show that the
    // probe really wrote them.
    unsigned bd = 9, ed = 9, id = 1;
    ASSERT_EQ(f.disk().MethodSeqTimeMapHashProbe(id, b, bd, e, ed), 0);
    EXPECT_EQ(U64(uint2{b.H, b.L}), 10u);
    // Both begins of call 1 are at time 10, with deltas 0 and 1. A delta of 0 therefore proves
    // that the second begin did not replace the first.
    EXPECT_EQ(bd, 0u);
    EXPECT_EQ(U64(uint2{e.H, e.L}), 30u);
    EXPECT_EQ(ed, 2u);
    id = 2;
    // Seq id 2 has only an end record at time 20. An end without a begin makes no entry, so the
    // probe misses.
    EXPECT_EQ(f.disk().MethodSeqTimeMapHashProbe(id, b, bd, e, ed), -1);
    id = 70000;
    ASSERT_EQ(f.disk().MethodSeqTimeMapHashProbe(id, b, bd, e, ed), 0);
    const qwrData20& d = *f.disk().data20;
    // Call 70000 has no end record, so the probe still succeeds and gives the file's greatest time
    // and the header's greatest delta as its end.
    EXPECT_EQ(U64(uint2{e.H, e.L}), U64(uint2{d.max_xtag_ptr->H, d.max_xtag_ptr->L}));
    EXPECT_EQ(ed, d.flush_hdr.max_xtag_max_delta);
    // The begin var has one value change per begin status.
    const std::vector<Elem> begins = ChainElems(f.disk(), mv.inf.companion, 4);
    // Rows 0, 1 and 4 carry status 2. The repeated begin of call 1 counts here, although the
    // seq-time map keeps only the first one.
    ASSERT_EQ(begins.size(), 3u);
    EXPECT_EQ(begins[0].t, 10u);
    EXPECT_EQ(begins[1].t, 10u);
    EXPECT_EQ(begins[2].t, 40u);
    EXPECT_EQ(Word(begins[2]), 70000u);
    // Unloading the method var unloads its begin var and keeps it.
    f.disk().UnloadVarExtraInf(mv.var);
    EXPECT_EQ(mv.inf.companion->head_vc_mem_list, nullptr);
    EXPECT_NE(mv.inf.companion, nullptr);
}

// A snapshot of two threads, then the session's sequence records: the
// snapshot's times restart per thread; the sequence values hold the names.
TEST(Methods, SnapshotThenSequence) {
    DecodeFile f;
    const uint32_t s_top = f.vc().add_string("top.run");
    const uint32_t s_file = f.vc().add_string("tb.sv");
    const uint32_t s_sub = f.vc().add_string("top.run.sub");
    f.vc().begin_session(0, 1000);
    // Builds one sequence record with delta 0 and stack level 1. The names are passed as the ids
    // that add_string returned, not as text.
    auto seq = [&](uint64_t t, uint32_t id, uint8_t status, uint32_t thread, uint32_t full, uint32_t line) {
        MethodRecord m{t, 0, id, status};
        m.thread = thread;
        m.full_name = full;
        m.file_name = s_file;
        m.line = line;
        m.stack_level = 1;
        return m;
    };
    const RecordedRun snap =
        qwaxgen::SnapshotRun({seq(5, 1, 2, 7, s_top, 10), seq(8, 2, 5, 7, s_sub, 11), seq(3, 3, 2, 9, s_top, 12)},
                             f.vc().context());
    const RecordedRun body = qwaxgen::MethodSeqRun({seq(50, 4, 2, 0x12345, s_sub, 300), seq(60, 4, 3, 0x12345, s_sub, 301)},
                                                   f.vc().context());
    // Joins both runs into one segment with one set of navigation data, so a single node carries
    // the snapshot followed by the sequence records.
    const qwaxgen::RecordedSegment rs = qwaxgen::Recorded({snap, body});
    const NodeRef n = f.vc().add_node(6, rs.seg, rs.nav);
    f.vc().end_session();
    f.open();
    qwrVar* v = f.var(6);
    VarNodes vn(f.disk(), v, DecodeFile::NodeRows({n}));
    ASSERT_EQ(vn.read_all(), 0);
    // Copies record i out of a block's value area, which begins at val_off and holds records of a
    // fixed size one after another. The index is not checked here, so callers first assert
    // vc_elem_count. Widening i to 64 bits keeps the offset from wrapping.
    auto value = [](qwrVCMemHdr* b, uint32_t i) {
        const qwrVCMemLayout L = qwrVCMemComputeLayout(b, sizeof(qwrMethodSeqValue));
        qwrMethodSeqValue m{};
        std::memcpy(&m, qwrVCMemData(b) + L.val_off + uint64_t{i} * sizeof m, sizeof m);
        return m;
    };
    // The argument is the session index, and the snapshot is there only after the node has been
    // read.
    qwrVCMemHdr* s = f.disk().GetMethodSnapshot(0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->vc_elem_count, 3u);
    const qwrVCMemLayout L = qwrVCMemComputeLayout(s, sizeof(qwrMethodSeqValue));
    // Times 5 and 8 belong to thread 7 and time 3 to thread 9. The step back from 8 to 3 is the
    // restart, so these times must not be taken as sorted.
    const uint64_t want_t[] = {5, 8, 3};
    for (uint32_t i = 0; i < 3; ++i) {
        uint2 t{0, 0};
        ASSERT_EQ(qwrVCMemReadXTag(s, qwrVCMemData(s) + L.xtag_off, L.time_width, i, &t), 0);
        EXPECT_EQ(U64(t), want_t[i]) << i;
    }
    EXPECT_STREQ(value(s, 1).full_hier_name, "top.run.sub");
    EXPECT_EQ(value(s, 1).status, 5);
    EXPECT_EQ(value(s, 2).thread_id, 9u);
    // The sequence records of the node.
    qwrVCMemHdr* b = vn.block(0);
    ASSERT_EQ(b->pattern_style, QWR_PAT_METHOD_SEQ);
    const std::vector<Elem> got = BlockElems(f.disk(), v, b, sizeof(qwrMethodSeqValue));
    // Only the two sequence records are in the node's own block. The three snapshot records are
    // reached through GetMethodSnapshot and do not count here.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].t, 50u);
    EXPECT_EQ(got[1].t, 60u);
    const qwrMethodSeqValue m = value(b, 1);
    EXPECT_EQ(m.thread_id, 0x12345u);
    EXPECT_EQ(m.method_seq_id, 4u);
    EXPECT_EQ(m.status, 3);
    EXPECT_EQ(m.curr_line_no, 301u);
    EXPECT_EQ(m.stack_level, 1u);
    EXPECT_STREQ(m.full_hier_name, "top.run.sub");
    EXPECT_STREQ(m.curr_file_name, "tb.sv");
}

// A snapshot that ends the var's records (0xC1): the node ends there and
// nothing after it is read.
TEST(Methods, SnapshotEndingTheRecords) {
    DecodeFile f;
    const uint32_t s_top = f.vc().add_string("top");
    f.vc().begin_session(0, 1000);
    MethodRecord m{5, 0, 1, 2};
    m.full_name = m.file_name = s_top;
    const RecordedRun snap = qwaxgen::SnapshotRun({m}, f.vc().context());
    // The navigation data is filled in by hand to agree with the single record: one element, with
    // the first and last time both 5.
    qwaxgen::NavOptions nav;
    nav.count = 1;
    nav.start = 5;
    nav.close = 5;
    const NodeRef n = f.vc().add_node(6, {{snap.run}}, nav);
    f.vc().end_session();
    f.open();
    qwrVar* v = f.var(6);
    VarNodes vn(f.disk(), v, DecodeFile::NodeRows({n}));
    ASSERT_EQ(vn.read_all(), 0);
    ASSERT_NE(f.disk().GetMethodSnapshot(0), nullptr);
    EXPECT_EQ(f.disk().GetMethodSnapshot(0)->vc_elem_count, 1u);
}

// Thread records do not become value changes. Reading the node fills a table keyed by thread id in
// the decode state, and the history tree is obtained from the disk afterwards. The test checks the
// table, then the tree, then that a second read of the same node leaves the table as it was.
TEST(Threads, RecordsAndHistory) {
    DecodeFile f;
    f.vc().begin_session(0, 1000);
    // The fields are time, delta, thread id, whether the record is an end, and the parent id, with
    // 0 for no parent.
    std::vector<ThreadRecord> recs = {
        {5, 0, 1, false, 0},   // thread 1 begins
        {7, 1, 2, false, 1},   // thread 2, child of 1
        {8, 0, 2, false, 5},   // thread 2 again: the first begin stays
        {9, 3, 2, true, 0},    // thread 2 ends
        {12, 0, 3, false, 1},  // thread 3 never ends
    };
    const RecordedRun run = qwaxgen::ThreadRun(recs, f.vc().context());
    const NodeRef n = f.vc().add_node(8, {{run.run}}, run.nav());
    f.vc().end_session();
    f.open();
    EXPECT_EQ(f.disk().GetThreadHistory(), nullptr);  // nothing read yet
    qwrVar* v = f.var(8);
    VarNodes vn(f.disk(), v, DecodeFile::NodeRows({n}));
    ASSERT_EQ(vn.read_all(), 0);
    // The node offers nothing to walk.
    EXPECT_EQ(vn.block(0)->vc_elem_count, 0u);
    EXPECT_EQ(vn.block(0)->pattern_style, 33);
    const qwrVCRecState* rec = f.disk().GetVCDecodeState()->rec;
    ASSERT_NE(rec, nullptr);
    // Five records name only the ids 1, 2 and 3, so repeated begins and ends update an entry or
    // leave it, but add none.
    ASSERT_EQ(rec->threads.size(), 3u);
    const qwrThreadRec& t2 = rec->threads.at(2);
    // The later begin of thread 2 at time 8 names parent 5. Parent 1, time 7 and delta 1 all come
    // from the first begin, so no field of the repeat was taken over.
    EXPECT_EQ(t2.parent, 1u);
    EXPECT_EQ(U64(uint2{t2.begin_time.H, t2.begin_time.L}), 7u);
    EXPECT_EQ(t2.begin_delta_time, 1u);
    EXPECT_EQ(U64(uint2{t2.end_time.H, t2.end_time.L}), 9u);
    EXPECT_EQ(t2.end_delta_time, 3u);
    const qwrThreadRec& t3 = rec->threads.at(3);
    const qwrData20& d = *f.disk().data20;
    // Thread 3 has no end record, so its end time is the greatest time of the file.
    EXPECT_EQ(U64(uint2{t3.end_time.H, t3.end_time.L}), U64(uint2{d.max_xtag_ptr->H, d.max_xtag_ptr->L}));
    EXPECT_EQ(t3.end_delta_time, 0xFFFFFFBFu);
    // The history holds every thread read.
    IntervalTree* tree = f.disk().GetThreadHistory();
    ASSERT_NE(tree, nullptr);
    size_t nodes = 0;
    // A std::function is used because the lambda has to call itself. The tree marks its leaves
    // with a nil node, which is not a null pointer, so IsNil must be asked before a child is
    // followed.
    std::function<void(const IntervalTree::Node*)> walk = [&](const IntervalTree::Node* x) {
        if (!x || tree->IsNil(x)) return;
        ++nodes;
        walk(x->left);
        walk(x->right);
    };
    walk(tree->GetRoot());
    EXPECT_EQ(nodes, 3u);
    // Asking again gives the same tree, not a newly built one.
    EXPECT_EQ(f.disk().GetThreadHistory(), tree);
    // The node read again adds no thread and keeps the ends.
    ASSERT_EQ(vn.read(0), 0);
    EXPECT_EQ(rec->threads.size(), 3u);
    EXPECT_EQ(rec->threads.at(2).end_delta_time, 3u);
    EXPECT_EQ(rec->threads.at(2).begin_delta_time, 1u);
}

// Damaged runs: -1, nothing written past a run.
TEST(Recordings, DamagedRunsFail) {
    // The idcode selects the kind of records: 5 for methods, 6 for sequences and snapshots, 8 for
    // threads. The segment is built by a callback because it needs the context of a session that
    // is already open, and each case opens its own file.
    struct Case {
        const char* name;
        uint32_t idcode;
        std::function<std::pair<qwaxgen::VcSegment, qwaxgen::NavOptions>(qwaxgen::VcFileBuilder&, uint32_t)> make;
    };
    // Wraps one run as a segment. Without a count the navigation data agrees with the run; with
    // one, only the element count is replaced, so two records under a count of 1 leave one record
    // too many.
    auto one = [](const RecordedRun& r, std::optional<uint32_t> count = {}) {
        qwaxgen::NavOptions nav = r.nav();
        if (count) nav.count = *count;
        return std::make_pair(qwaxgen::VcSegment{{r.run}}, nav);
    };
    const std::vector<Case> cases = {
        {"method records beyond the node count", 5,
         [&](auto& vc, uint32_t) { return one(qwaxgen::MethodRun({{1, 0, 1, 2}, {2, 0, 1, 3}}, vc.context()), 1); }},
        {"method seq id width code 3", 5,
         [&](auto& vc, uint32_t) {
             MethodRecord m{1, 0, 1, 2};
             m.id_code = 3;
             return one(qwaxgen::MethodRun({m}, vc.context()));
         }},
        {"sequence records beyond the node count", 6,
         [&](auto& vc, uint32_t s) {
             MethodRecord m{1, 0, 1, 2};
             m.full_name = m.file_name = s;
             return one(qwaxgen::MethodSeqRun({m, m}, vc.context()), 1);
         }},
        {"sequence name past the strings", 6,
         [&](auto& vc, uint32_t s) {
             MethodRecord m{1, 0, 1, 2};
             // The loop below adds a single string and passes its id as s, so s + 1 lies just past
             // the table. The file name stays valid, which leaves the full name as the only cause
             // of failure.
             m.full_name = s + 1;
             m.file_name = s;
             return one(qwaxgen::MethodSeqRun({m}, vc.context()));
         }},
        {"snapshot count above its records", 6,
         [&](auto& vc, uint32_t s) {
             MethodRecord m{1, 0, 1, 2};
             m.full_name = m.file_name = s;
             qwaxgen::NavOptions nav;
             nav.count = 1;
             nav.start = nav.close = 1;
             // The node's own count of 1 is right. Only the count inside the snapshot is wrong: it
             // claims 0xFFFFFFF0 records where one follows.
             return std::make_pair(qwaxgen::VcSegment{{qwaxgen::SnapshotRun({m}, vc.context(), 0xFFFFFFF0).run}}, nav);
         }},
        {"snapshot with more records than its count", 6,
         [&](auto& vc, uint32_t s) {
             MethodRecord m{1, 0, 1, 2};
             m.full_name = m.file_name = s;
             qwaxgen::NavOptions nav;
             nav.count = 1;
             nav.start = nav.close = 1;
             return std::make_pair(qwaxgen::VcSegment{{qwaxgen::SnapshotRun({m, m}, vc.context(), 1).run}}, nav);
         }},
        {"end of an unknown thread", 8,
         [&](auto& vc, uint32_t) { return one(qwaxgen::ThreadRun({{1, 0, 4, true, 0}}, vc.context())); }},
        {"thread records beyond the node count", 8,
         [&](auto& vc, uint32_t) {
             return one(qwaxgen::ThreadRun({{1, 0, 4, false, 0}, {2, 0, 5, false, 4}}, vc.context()), 1);
         }},
        {"self thread width code 3", 8,
         [&](auto& vc, uint32_t) {
             ThreadRecord t{1, 0, 4, false, 0};
             t.self_code = 3;
             return one(qwaxgen::ThreadRun({t}, vc.context()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeFile f;
        const uint32_t s = f.vc().add_string("top");
        f.vc().begin_session(0, 1000);
        const auto [seg, nav] = c.make(f.vc(), s);
        const NodeRef n = f.vc().add_node(c.idcode, seg, nav);
        f.vc().end_session();
        f.open();
        // Only the method cases need the var's type and companion. Declared after f, the pointer
        // is released before the file, as the destructor of MethodVar requires.
        std::unique_ptr<MethodVar> mv;
        if (c.idcode == 5) mv = std::make_unique<MethodVar>(f, 5);
        qwrVar* v = f.var(c.idcode);
        VarNodes vn(f.disk(), v, DecodeFile::NodeRows({n}));
        EXPECT_EQ(vn.read(0), -1);
        // The block still exists after the failed read but must offer no elements, so records
        // decoded before the failure are not left visible.
        EXPECT_EQ(vn.block(0)->vc_elem_count, 0u);
    }
}

}  // namespace

namespace {

// Recordings of two sessions in a file whose shifted time tag lies above
// 2^32: every run's times start from that tag, each session's snapshot has
// its own entry, a call begun in one session ends in the next, and a thread
// begun in one session ends in the next (H = 0x0C: a one-byte delta time,
// delta cycle and self id, no parent).
TEST(Recordings, TwoSessionsAboveTwoTo32) {
    // The high half is 3 and the low half 11, so a decoder that drops the high half, or forgets to
    // add the tag, gives times that miss every expected value.
    const uint64_t shift = (uint64_t{3} << 32) + 11;
    DecodeFile f;
    f.header().extend_close().set_xtag(qwaxgen::hdr_xclose::shifted_xtag, static_cast<uint32_t>(shift >> 32),
                                       static_cast<uint32_t>(shift));
    const uint32_t s_a = f.vc().add_string("top.a");
    const uint32_t s_b = f.vc().add_string("top.b");
    auto seq = [&](uint64_t t, uint32_t id, uint8_t status, uint32_t thread, uint32_t name) {
        MethodRecord m{t, 0, id, status};
        m.thread = thread;
        m.full_name = m.file_name = name;
        return m;
    };
    std::vector<NodeRef> mn, sn, tn;
    f.vc().begin_session(shift, shift + 100);
    {
        const RecordedRun m = qwaxgen::MethodRun({{shift + 10, 0, 1, 2}, {shift + 20, 1, 2, 2}}, f.vc().context());
        mn.push_back(f.vc().add_node(5, {{m.run}}, m.nav()));
        const qwaxgen::RecordedSegment rs = qwaxgen::Recorded(
            {qwaxgen::SnapshotRun({seq(shift + 1, 7, 2, 4, s_a)}, f.vc().context()),
             qwaxgen::MethodSeqRun({seq(shift + 30, 8, 2, 4, s_a)}, f.vc().context())});
        sn.push_back(f.vc().add_node(6, rs.seg, rs.nav));
        const RecordedRun t = qwaxgen::ThreadRun({{shift + 5, 2, 1, false, 0}}, f.vc().context());
        tn.push_back(f.vc().add_node(8, {{t.run}}, t.nav()));
    }
    f.vc().end_session();
    f.vc().begin_session(shift + 150, shift + 200);
    {
        const RecordedRun m = qwaxgen::MethodRun({{shift + 160, 3, 1, 3}, {shift + 170, 0, 9, 2}}, f.vc().context());
        mn.push_back(f.vc().add_node(5, {{m.run}}, m.nav()));
        // The snapshot times shift + 2 and shift + 3 lie before this session's start at shift +
        // 150. They count from the file's shifted tag, not from the session.
        const qwaxgen::RecordedSegment rs = qwaxgen::Recorded(
            {qwaxgen::SnapshotRun({seq(shift + 2, 8, 2, 4, s_b), seq(shift + 3, 9, 5, 6, s_a)}, f.vc().context()),
             qwaxgen::MethodSeqRun({seq(shift + 180, 8, 3, 4, s_b)}, f.vc().context())});
        sn.push_back(f.vc().add_node(6, rs.seg, rs.nav));
        const RecordedRun t = qwaxgen::ThreadRun({{shift + 190, 4, 1, true, 0}}, f.vc().context());
        tn.push_back(f.vc().add_node(8, {{t.run}}, t.nav()));
    }
    f.vc().end_session();
    f.open();
    MethodVar mv(f, 5);
    VarNodes vm(f.disk(), mv.var, DecodeFile::NodeRows(mn));
    ASSERT_EQ(vm.read_all(), 0);
    const std::vector<Elem> calls = ChainElems(f.disk(), mv.var, 4);
    const uint64_t want_calls[][2] = {{shift + 10, 1}, {shift + 20, 2}, {shift + 160, 1}, {shift + 170, 9}};
    ASSERT_EQ(calls.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i].t, want_calls[i][0]) << i;
        EXPECT_EQ(Word(calls[i]), want_calls[i][1]) << i;
    }
    // The begin var holds the begins of both sessions, in time order.
    const std::vector<Elem> begins = ChainElems(f.disk(), mv.inf.companion, 4);
    // Four method records were read from the two nodes, and the one at shift + 160 is an end,
    // which leaves three begins.
    ASSERT_EQ(begins.size(), 3u);
    EXPECT_EQ(begins[0].t, shift + 10);
    EXPECT_EQ(begins[1].t, shift + 20);
    EXPECT_EQ(begins[2].t, shift + 170);
    EXPECT_EQ(Word(begins[2]), 9u);
    qwaxXTag b{}, e{};
    unsigned bd = 0, ed = 0, id = 1;
    ASSERT_EQ(f.disk().MethodSeqTimeMapHashProbe(id, b, bd, e, ed), 0);
    EXPECT_EQ(U64(uint2{b.H, b.L}), shift + 10);
    // The begin came from the first session's node and this end from the second's, so the map
    // entry must outlive the node that made it.
    EXPECT_EQ(U64(uint2{e.H, e.L}), shift + 160);
    EXPECT_EQ(ed, 3u);

    qwrVar* sv = f.var(6);
    VarNodes vs(f.disk(), sv, DecodeFile::NodeRows(sn));
    ASSERT_EQ(vs.read_all(), 0);
    // Session s has s + 1 snapshot records. The 0 only fills the unused second place of session 0,
    // and the loop over i stops before it.
    const uint64_t want_snap[2][2] = {{shift + 1, 0}, {shift + 2, shift + 3}};
    for (unsigned s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        qwrVCMemHdr* r = f.disk().GetMethodSnapshot(s);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->vc_elem_count, s + 1);
        const qwrVCMemLayout L = qwrVCMemComputeLayout(r, sizeof(qwrMethodSeqValue));
        for (uint32_t i = 0; i <= s; ++i) {
            uint2 t{0, 0};
            ASSERT_EQ(qwrVCMemReadXTag(r, qwrVCMemData(r) + L.xtag_off, L.time_width, i, &t), 0);
            EXPECT_EQ(U64(t), want_snap[s][i]);
        }
    }
    const std::vector<Elem> seqs = ChainElems(f.disk(), sv, sizeof(qwrMethodSeqValue));
    // The three snapshot records of the two sessions stay out of the var's chain, which holds one
    // sequence record per session.
    ASSERT_EQ(seqs.size(), 2u);
    EXPECT_EQ(seqs[0].t, shift + 30);
    EXPECT_EQ(seqs[1].t, shift + 180);

    qwrVar* tv = f.var(8);
    VarNodes vt(f.disk(), tv, DecodeFile::NodeRows(tn));
    ASSERT_EQ(vt.read_all(), 0);
    // Thread 1 begins in the first node with delta 2 and ends in the second with delta 4, so both
    // nodes have to update the same entry. The at() call throws if the entry is absent, which
    // fails the test.
    const qwrThreadRec& t1 = f.disk().GetVCDecodeState()->rec->threads.at(1);
    EXPECT_EQ(U64(uint2{t1.begin_time.H, t1.begin_time.L}), shift + 5);
    EXPECT_EQ(t1.begin_delta_time, 2u);
    EXPECT_EQ(U64(uint2{t1.end_time.H, t1.end_time.L}), shift + 190);
    EXPECT_EQ(t1.end_delta_time, 4u);
}

}  // namespace
