// The execution trace of 1.x files: the chain of the slot of id 0 written by
// qwaxgen, read when the object's trees are read, walked forward and back
// through the navigation calls and compared with what was written; the
// search by time; large traces (index growth, events of one time spread over
// chunks); a file that grows; damaged chains; memory running out.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "load/objdata.h"
#include "load/v1exe.h"
#include "qwaxgen_vc1x_forms.h"
#include "support/exe_trace.h"
#include "support/forked_writer.h"
#include "sys/memory.h"
#include "v1store_util.h"

namespace {

using namespace v1store;
using namespace exetrace;

class V1Exe : public ::testing::Test {
protected:
    qwrtest::ScopedEnv quiet_{"QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "1"};
    void TearDown() override {
        CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    qwrRealObject* Open(const TraceForm& s, const VcData1x& vc, uint64_t trace, const std::string& name = "exe.dump") {
        File1x f = TraceFile(s, vc, trace);
        path_ = dir_.file(name);
        return OpenFile(f, path_);
    }
    // Segments chained oldest first; the log VD of the newest.
    static uint64_t Chain(VcData1x& vc, uint32_t order, unsigned minor, const std::vector<ExeSeg1x>& oldestFirst) {
        uint64_t at = 0;
        for (const ExeSeg1x& s : oldestFirst) at = AddExeSeg1x(vc, order, minor, s, at);
        return at;
    }
    qwrtest::TempDir dir_;
    std::string path_;
};

// The events of three segments over blocks of 32 bytes equal what was
// written, walked both ways: events of one time split over two segments,
// empty texts, repeated lines, wide times, in both byte orders, before and
// after the version that widened the sequence numbers, raw and compressed.
TEST_F(V1Exe, WalkedEqualsWritten) {
    struct Row {
        uint32_t order;
        unsigned minor;
        bool compressed;
        bool wide;
    } rows[] = {{kHostOrder, 7, false, false},
                {kReversedOrder, 7, true, true},
                {kHostOrder, 1, false, true},
                {kReversedOrder, 1, true, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.order << std::dec << " minor " << r.minor);
        const uint64_t big = r.wide ? (uint64_t{1} << 32) + 7 : 900;
        // Sequence numbers up to what two bytes hold before version 12.
        const std::vector<Ev> oldSeg = {{5, 1, 1, 3, "a.v", "top.a", "go"}};
        const std::vector<Ev> midSeg = {{300, 2, 9, 70000, "b.v", "", "x=1"},
                                        {300, 1, 8, 12, "b.v", "top.b", ""},
                                        {5, 300, 1, 4, "", "", ""},
                                        {5, 2, 0, 0x12345, "a.v", "top.a", "arg"}};
        const std::vector<Ev> newSeg = {{big, 65000, 4, 7, "c.v", "top.c", "last"},
                                        {big, 1, 3, 7, "c.v", "top.c", ""},
                                        {700, 1, 2, 40, "a.v", "top", ""}};
        VcData1x vc(r.order, r.minor, 32);
        ExeSeg1x mid = Seg(midSeg);
        // The second record repeats the line of the one before.
        mid.recs[1].line.reset();
        // The newest segment names its distance back in two words.
        ExeSeg1x last = Seg(newSeg);
        last.big_distance = true;
        std::vector<Ev> want;
        for (auto* v : {&oldSeg, &midSeg, &newSeg}) want.insert(want.end(), v->begin(), v->end());
        want[2].line = 70000;
        const uint64_t trace = Chain(vc, r.order, r.minor, {Seg(oldSeg), mid, last});
        ASSERT_GE(vc.block_count(), 3u);
        TraceForm s;
        s.order = r.order;
        s.minor = r.minor;
        s.compressed = r.compressed;
        qwrRealObject* o = Open(s, vc, trace);
        ASSERT_NE(o, nullptr);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(Stored(o), want);
        // Every node of a chunk with a wide time is 64-bit, and a search with
        // a 32-bit time does not walk them (WideChunk): the walks by time
        // run over the others.
        if (!r.wide) {
            EXPECT_EQ(Forward(o), want);
            EXPECT_EQ(Backward(o), want);
        }
        EXPECT_EQ(CheckNodes(o), 4u);
        EXPECT_EQ(qwrexe::Kind(o->obj_data->tn_earliest), r.wide ? QWR_TN64 : QWR_TN32);
        // Texts are kept once per object.
        uint2 five{0, 5};
        ASSERT_EQ(o->gotoTimeNode(&five), 1);
        EXPECT_EQ(o->getExeEvtNo(), 3u);
        const char* a = o->getCurrFileName();
        ASSERT_EQ(o->gotoNextExeNode(), 1);
        EXPECT_EQ(o->getCurrFileName(), a);
        // The stop record stands at the newest event.
        EXPECT_EQ(o->obj_data->exe_stop.seq, 65000u);
        EXPECT_EQ((uint64_t{o->obj_data->exe_stop.H} << 32) | o->obj_data->exe_stop.L, big);
        // A second read of the unchanged file adds nothing.
        EXPECT_EQ(o->readExe(), 1);
        EXPECT_EQ(Stored(o), want);
        CloseAll();
    }
}

// The public opens read the trace with the trees: the open that reads them
// at once, and the first read of the trees after an open that does not.
TEST_F(V1Exe, PublicOpensReadTheTrace) {
    VcData1x vc(kHostOrder, 7);
    const uint64_t trace = Chain(vc, kHostOrder, 7, {Seg({{20, 1, 0, 1, "f", "s", "a"}, {10, 1, 0, 1, "f", "s", ""}})});
    File1x f = TraceFile({}, vc, trace);
    const std::string path = dir_.file("open.dump");
    f.write(path);
    qwrObject* obj = qwrObject::qwrOpen(const_cast<char*>(path.c_str()), &Quiet, nullptr, qwrOpenOption{}, nullptr);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->ckExeEvtExistence(), 1);
    const uint2* lo = obj->getMinTime();
    ASSERT_NE(lo, nullptr);
    EXPECT_EQ(lo->L, 10u);
    ASSERT_NE(obj->getMaxTime(), nullptr);
    EXPECT_EQ(obj->getMaxTime()->L, 20u);
    CloseAll();
    obj = qwrObject::qwrOpen3(const_cast<char*>(path.c_str()));
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->ckExeEvtExistence(), 0);
    obj->qwrSetTreeCBFunc(&Quiet, nullptr);
    ASSERT_EQ(obj->qwrReadScopeVarTree(), 0);
    EXPECT_EQ(obj->ckExeEvtExistence(), 1);
    EXPECT_EQ(obj->getMaxTime()->L, 20u);
    // Later reads of the trees do not read it again.
    ASSERT_EQ(obj->qwrReadScopeVarTree(), 0);
    EXPECT_EQ(CheckNodes(qwrRealOf(obj)), 2u);
}

// Trace times 100, 200, 300: the search and goto table, and the cursor
// each call leaves.
TEST_F(V1Exe, QueryAndGoto) {
    VcData1x vc(kHostOrder, 7);
    const uint64_t trace = Chain(vc, kHostOrder, 7,
                                 {Seg({{300, 1, 0, 3, "f", "s", ""},
                                       {200, 2, 0, 2, "f", "s", ""},
                                       {200, 1, 0, 2, "f", "s", ""},
                                       {100, 1, 0, 1, "f", "s", ""}})});
    qwrRealObject* o = Open({}, vc, trace);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->ckExeEvtExistence(), 1);
    struct Q {
        uint64_t t;
        int dir;
        int64_t want;  // -1: null
    } table[] = {{250, 0, 200}, {250, 1, 300}, {50, 0, -1}, {50, 1, 100}, {350, 0, 300}, {350, 1, -1},
                 {200, 0, 200}, {200, 1, 200}, {200, 7, 200}, {250, 7, -1},  {0, 1, 100},   {0, 0, -1},
                 {uint64_t{1} << 32, 0, 300}, {uint64_t{1} << 32, 1, -1}, {150, 0, 100}, {150, 1, 200}};
    for (const Q& q : table) {
        SCOPED_TRACE(::testing::Message() << q.t << " dir " << q.dir);
        uint2 t = U2(q.t);
        const uint2* got = o->queryExeEvtHappenedTime(&t, Dir(q.dir));
        if (q.want < 0) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(V64(*got), static_cast<uint64_t>(q.want));
        }
        // The query leaves the cursor at the earliest event.
        EXPECT_EQ(V64(*o->getCurrTime()), 100u);
    }
    uint2 t250{0, 250}, t200{0, 200};
    EXPECT_EQ(o->gotoTimeNode(&t250), 0);
    EXPECT_EQ(V64(*o->getCurrTime()), 100u);
    ASSERT_EQ(o->gotoTimeNode(&t200), 1);
    EXPECT_EQ(o->getCurrExeSeqNo(), 1u);
    EXPECT_EQ(o->getExeEvtNo(), 2u);
    EXPECT_EQ(o->gotoNextExeNode(), 1);
    // The last event of 200: no step into 300, and not the trace's end.
    EXPECT_EQ(o->gotoNextExeNode(), 0);
    EXPECT_EQ(o->getCurrExeSeqNo(), 2u);
    EXPECT_EQ(o->isEndExeNode(), 0);
    o->gotoFirstExeNode();
    EXPECT_EQ(o->getCurrExeSeqNo(), 1u);
    EXPECT_EQ(o->gotoPrevExeNode(), 0);
    EXPECT_EQ(o->isBeginExeNode(), 0);
    // getMinTime moves the time node only.
    ASSERT_NE(o->getMinTime(), nullptr);
    EXPECT_EQ(V64(*o->getCurrTime()), 200u);
    EXPECT_EQ(o->getExeEvtNo(), 1u);
    o->gotoLastExeNode();
    EXPECT_EQ(o->getCurrExeSeqNo(), 1u);
    EXPECT_EQ(o->isBeginExeNode(), 1);
    ASSERT_NE(o->getMaxTime(), nullptr);
    EXPECT_EQ(o->getMaxTime()->L, 300u);
    // The self-check walks everything and leaves the cursor where it ends.
    o->ckExe();
    EXPECT_EQ(V64(*o->getCurrTime()), 300u);
}

// Without a trace (and on a 2.x object) every call answers 0, null or
// nothing; a file without trees answers 1 to a read.
TEST_F(V1Exe, NoTrace) {
    VcData1x vc(kHostOrder, 7);
    qwrRealObject* plain = Open({}, vc, 0);
    ASSERT_NE(plain, nullptr);
    std::string path2 = dir_.file("two.dump");
    WriteSample(path2);
    qwrObject* two = qwrObject::qwrOpen3(const_cast<char*>(path2.c_str()));
    ASSERT_NE(two, nullptr);
    for (qwrObject* o : {static_cast<qwrObject*>(plain), two}) {
        uint2 t{0, 5};
        EXPECT_EQ(o->ckExeEvtExistence(), 0);
        EXPECT_EQ(o->queryExeEvtHappenedTime(&t, Dir(0)), nullptr);
        EXPECT_EQ(o->queryExeEvtHappenedTime(nullptr, Dir(0)), nullptr);
        EXPECT_EQ(o->gotoTimeNode(&t), 0);
        EXPECT_EQ(o->gotoTimeNode(nullptr), 0);
        EXPECT_EQ(o->getExeEvtNo(), 0u);
        o->gotoFirstExeNode();
        o->gotoLastExeNode();
        o->gotoBeginExeNode();
        o->gotoEndExeNode();
        EXPECT_EQ(o->getCurrFileName(), nullptr);
        EXPECT_EQ(o->getCurrScopeHierName(), nullptr);
        EXPECT_EQ(o->getCurrArgVal(), nullptr);
        EXPECT_EQ(o->getCurrLineNo(), 0u);
        EXPECT_EQ(o->getCurrExeType(), 0u);
        EXPECT_EQ(o->getCurrExeSeqNo(), 0u);
        EXPECT_EQ(o->gotoPrevExeNode(), 0);
        EXPECT_EQ(o->gotoNextExeNode(), 0);
        EXPECT_EQ(o->isBeginExeNode(), 0);
        EXPECT_EQ(o->isEndExeNode(), 0);
        EXPECT_EQ(o->getCurrTime(), nullptr);
        EXPECT_EQ(o->getMinTime(), nullptr);
        EXPECT_EQ(o->getMaxTime(), nullptr);
        o->ckExe();
    }
    EXPECT_EQ(plain->readExe(), 1);
    EXPECT_EQ(two->readExe(), 0);
    // No trees at all.
    File1x bare(kHostOrder, 7);
    const std::string path3 = dir_.file("bare.dump");
    bare.write(path3);
    qwrRealObject* none = qwrRealObject::OpenQWAX(path3.c_str(), 0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->readExe(), 1);
    EXPECT_EQ(none->ckExeEvtExistence(), 0);
}

// One wide time in the only chunk makes every time node 64-bit: a search
// with high word 0 measures no node and answers from the first index entry
// or the current node.
TEST_F(V1Exe, WideChunk) {
    VcData1x vc(kHostOrder, 7);
    const uint64_t wide = (uint64_t{1} << 32) + 5;
    const uint64_t trace = Chain(vc, kHostOrder, 7,
                                 {Seg({{wide, 1, 0, 1, "f", "", ""}, {300, 1, 0, 1, "f", "", ""},
                                       {200, 1, 0, 1, "f", "", ""}, {100, 1, 0, 1, "f", "", ""}})});
    qwrRealObject* o = Open({}, vc, trace);
    ASSERT_NE(o, nullptr);
    for (uintptr_t t = o->obj_data->tn_earliest; t; t = qwrexe::Later(t)) EXPECT_EQ(qwrexe::Kind(t), QWR_TN64);
    EXPECT_EQ(CheckNodes(o), 4u);
    // No current node: the first index entry (3 entries over 4 nodes: the
    // third node back from the latest, time 200) answers.
    uint2 t250{0, 250};
    const uint2* got = o->queryExeEvtHappenedTime(&t250, Dir(0));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(V64(*got), 200u);
    // A current node stays: from 100, direction 1 answers 100's later node.
    ASSERT_EQ(o->ckExeEvtExistence(), 1);
    got = o->queryExeEvtHappenedTime(&t250, Dir(1));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(V64(*got), 200u);
    // A wide time is searched across every node.
    uint2 w = U2(wide - 1);
    got = o->queryExeEvtHappenedTime(&w, Dir(1));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(V64(*got), wide);
}

// 10,000 time nodes grow the index to 255 entries; 70,000 events of one
// time come in two chunks and keep their order; searches agree with the
// written times.
TEST_F(V1Exe, LargeTrace) {
    std::vector<Ev> newestFirst;
    const uint32_t kSame = 70000;
    for (uint32_t seq = kSame; seq >= 1; --seq) newestFirst.push_back({50000, seq, 1, 1, "f", "", ""});
    std::set<uint64_t> times{50000};
    for (uint32_t i = 10000; i >= 1; --i) {
        newestFirst.push_back({uint64_t{i} * 3, 1, 0, i, "g", "s", ""});
        times.insert(uint64_t{i} * 3);
    }
    VcData1x vc(kHostOrder, 7);
    ExeSeg1x s = Seg(newestFirst);
    const uint64_t trace = AddExeSeg1x(vc, kHostOrder, 7, s);
    qwrRealObject* o = Open({}, vc, trace);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->obj_data->tn_count, 10001u);
    EXPECT_EQ(o->obj_data->fixed_ctn_size, 255u);
    EXPECT_EQ(CheckNodes(o), 10001u);
    uint2 at{0, 50000};
    ASSERT_EQ(o->gotoTimeNode(&at), 1);
    uint32_t n = 1;
    while (o->gotoNextExeNode()) ++n;
    EXPECT_EQ(n, kSame);
    EXPECT_EQ(o->getCurrExeSeqNo(), kSame);
    for (uint64_t q : {0ull, 1ull, 2ull, 3ull, 4ull, 1500ull, 1501ull, 15000ull, 29999ull, 30000ull, 30001ull,
                       49999ull, 50000ull, 60000ull}) {
        SCOPED_TRACE(q);
        uint2 t = U2(q);
        auto lo = times.upper_bound(q);  // first after q
        // Each answer stays only until the next query.
        const uint2* before = o->queryExeEvtHappenedTime(&t, Dir(0));
        const bool at_q = times.count(q) != 0;
        if (at_q || lo != times.begin()) {
            ASSERT_NE(before, nullptr);
            EXPECT_EQ(V64(*before), at_q ? q : *std::prev(lo));
        } else {
            EXPECT_EQ(before, nullptr);
        }
        const uint2* after = o->queryExeEvtHappenedTime(&t, Dir(1));
        if (at_q || lo != times.end()) {
            ASSERT_NE(after, nullptr);
            EXPECT_EQ(V64(*after), at_q ? q : *lo);
        } else {
            EXPECT_EQ(after, nullptr);
        }
        EXPECT_EQ(o->gotoTimeNode(&t), at_q ? 1 : 0);
    }
}

// A file being written: each read after the writer added events (while it
// held the lock byte) joins only what is newer, events at the latest time
// after those read before; a read of an unchanged file adds nothing.
TEST_F(V1Exe, GrowingFile) {
    const std::vector<ExeSeg1x> segs = {
        Seg({{200, 2, 0, 2, "f", "", ""}, {200, 1, 0, 2, "f", "", ""}, {100, 1, 0, 1, "f", "", ""}}),
        Seg({{300, 1, 0, 3, "f", "", ""}, {200, 4, 0, 2, "f", "", "late"}, {200, 3, 0, 2, "f", "", ""}}),
        Seg({{400, 1, 0, 4, "f", "", ""}}),
    };
    const std::string path = dir_.file("grow.dump");
    // Every version holds all segments; the chain word names the newest seen.
    auto encode = [&](size_t seen, uint16_t mdf, uint8_t status) {
        VcData1x vc(kHostOrder, 7, 16);
        uint64_t at = 0, last = 0;
        for (size_t i = 0; i < segs.size(); ++i) {
            at = AddExeSeg1x(vc, kHostOrder, 7, segs[i], at);
            if (i + 1 == seen) last = at;
        }
        TraceForm s;
        s.status = status;
        s.sync = 1;
        s.mdf = mdf;
        return TraceFile(s, vc, last).encode();
    };
    WriteBytes(path, encode(1, 1, 1));
    WriteBytes(path + "lck", Bytes{0});
    WriteBytes(path + "tmp", encode(1, 1, 1));
    WriteBytes(path + "tmpchain", Bytes(8, 0));
    qwrRealObject* o = qwrRealObject::OpenQWAX(path.c_str(), 0);
    ASSERT_NE(o, nullptr);
    o->qwrSetTreeCBFunc(&Quiet, nullptr);
    ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
    auto seqs = [&] {
        std::vector<std::pair<uint64_t, uint32_t>> v;
        for (const Ev& e : Forward(o)) v.emplace_back(e.t, e.seq);
        return v;
    };
    using P = std::vector<std::pair<uint64_t, uint32_t>>;
    EXPECT_EQ(seqs(), (P{{100, 1}, {200, 1}, {200, 2}}));
    (void)o->readExe();  // nothing new
    EXPECT_EQ(seqs(), (P{{100, 1}, {200, 1}, {200, 2}}));
    const Bytes grown = encode(2, 2, 1);
    {
        qwrtest::Writer w(path + "lck", 300, [&] {
            WriteBytes(path + "tmp", grown);
            WriteBytes(path, grown);
        });
        EXPECT_EQ(o->readExe(), 1);
        EXPECT_EQ(w.Finish(), 0);
    }
    EXPECT_EQ(seqs(), (P{{100, 1}, {200, 1}, {200, 2}, {200, 3}, {200, 4}, {300, 1}}));
    uint2 t200{0, 200};
    ASSERT_EQ(o->gotoTimeNode(&t200), 1);
    EXPECT_EQ(o->getExeEvtNo(), 4u);
    o->gotoLastExeNode();
    EXPECT_EQ(Text(o->getCurrArgVal()), "late");
    EXPECT_EQ(CheckNodes(o), 3u);
    // Finished with the last segment.
    WriteBytes(path, encode(3, 3, 0));
    EXPECT_EQ(o->readExe(), 1);
    EXPECT_EQ(seqs(), (P{{100, 1}, {200, 1}, {200, 2}, {200, 3}, {200, 4}, {300, 1}, {400, 1}}));
    EXPECT_EQ(o->readExe(), 1);
    EXPECT_EQ(CheckNodes(o), 4u);
}

// A file being written keeps the newest part of the trace in the ranges of
// its temporary file (each a host-order length word, itself included, then
// a segment; a range is named by its offset + 1; the file opens with the
// main file's areas), the older part in the main file. The read at open,
// like every later one, takes the temporary chain first, then the main
// one; events of one time split between them stay in one node. A range the
// writer appends later is joined by the next read, stopping at the events
// read before.
TEST_F(V1Exe, TraceInTemporaryFile) {
    auto word = [](uint32_t v) {
        Bytes b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    auto range = [&](const ExeSeg1x& seg, uint64_t back) {
        const Bytes body = EncodeExeSeg1x(kHostOrder, 7, seg, back);
        Bytes b = word(static_cast<uint32_t>(body.size() + 4));
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    const std::string path = dir_.file("tmp.dump");
    VcData1x vc(kHostOrder, 7, 16);
    const uint64_t mainTrace =
        Chain(vc, kHostOrder, 7, {Seg({{200, 1, 0, 2, "m", "", ""}, {100, 1, 0, 1, "m", "", ""}})});
    TraceForm s;
    s.status = 1;
    s.sync = 1;
    s.mdf = 1;
    const Bytes mainFile = TraceFile(s, vc, mainTrace).encode();
    WriteBytes(path, mainFile);
    WriteBytes(path + "lck", Bytes{0});
    // The oldest range of the temporary chain names no range before it.
    const Bytes first = range(Seg({{300, 2, 0, 3, "t", "s", "b"}, {300, 1, 0, 3, "t", "", ""},
                                   {200, 2, 0, 2, "t", "", "a"}}),
                              0);
    const uint32_t pos1 = 1 + static_cast<uint32_t>(mainFile.size());
    const uint32_t pos2 = pos1 + static_cast<uint32_t>(first.size());
    Bytes tmp = mainFile;
    tmp.insert(tmp.end(), first.begin(), first.end());
    WriteBytes(path + "tmp", tmp);
    auto chainWords = [&](uint32_t newest) {
        Bytes b = word(newest);  // the slot of id 0
        const Bytes var = word(0);
        b.insert(b.end(), var.begin(), var.end());
        return b;
    };
    WriteBytes(path + "tmpchain", chainWords(pos1));
    qwrRealObject* o = qwrRealObject::OpenQWAX(path.c_str(), 0);
    ASSERT_NE(o, nullptr);
    o->qwrSetTreeCBFunc(&Quiet, nullptr);
    ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
    using P = std::vector<std::tuple<uint64_t, uint32_t, std::string>>;
    auto events = [&] {
        P v;
        for (const Ev& e : Forward(o)) v.emplace_back(e.t, e.seq, e.file);
        EXPECT_EQ(Backward(o).size(), v.size());
        return v;
    };
    EXPECT_EQ(events(), (P{{100, 1, "m"}, {200, 1, "m"}, {200, 2, "t"}, {300, 1, "t"}, {300, 2, "t"}}));
    EXPECT_EQ(CheckNodes(o), 3u);
    uint2 t300{0, 300};
    ASSERT_EQ(o->gotoTimeNode(&t300), 1);
    o->gotoLastExeNode();
    EXPECT_EQ(Text(o->getCurrScopeHierName()), "s");
    EXPECT_EQ(Text(o->getCurrArgVal()), "b");
    // The writer appends a range, names it in the chain area and counts the
    // change in the main header while it holds the lock byte.
    Bytes grown = tmp;
    const Bytes second = range(Seg({{400, 1, 0, 4, "t", "", ""}, {300, 3, 0, 3, "t", "", "c"}}), pos2 - pos1);
    grown.insert(grown.end(), second.begin(), second.end());
    {
        qwrtest::Writer w(path + "lck", 300, [&] {
            WriteBytes(path + "tmp", grown);
            WriteBytes(path + "tmpchain", chainWords(pos2));
            s.mdf = 2;
            WriteBytes(path, TraceFile(s, vc, mainTrace).encode());
        });
        EXPECT_EQ(o->readExe(), 1);
        EXPECT_EQ(w.Finish(), 0);
    }
    const P all{{100, 1, "m"}, {200, 1, "m"}, {200, 2, "t"}, {300, 1, "t"},
                {300, 2, "t"}, {300, 3, "t"}, {400, 1, "t"}};
    EXPECT_EQ(events(), all);
    EXPECT_EQ(CheckNodes(o), 4u);
    ASSERT_EQ(o->gotoTimeNode(&t300), 1);
    EXPECT_EQ(o->getExeEvtNo(), 3u);
    o->gotoLastExeNode();
    EXPECT_EQ(Text(o->getCurrArgVal()), "c");
    (void)o->readExe();  // nothing new
    EXPECT_EQ(events(), all);
}

// Damage ends the read with its message; the events read before stay, and
// nothing loops or reads past the data.
TEST_F(V1Exe, DamagedChains) {
    const Ev good1{900, 1, 0, 9, "f", "s", ""}, good2{800, 1, 0, 8, "f", "s", ""};
    const Ev old{100, 1, 0, 1, "f", "s", ""};
    struct Row {
        const char* name;
        const char* message;  // null: none asked
        std::function<void(ExeSeg1x&)> damage;
        bool high_mem = false;
        uint16_t max_str = 3;
    } rows[] = {
        {"segment header bit 2", "bit size mask = 4", [](ExeSeg1x& s) { s.header = 0x04 | 3; }},
        {"segment header bit 3", "bit size mask = 8", [](ExeSeg1x& s) { s.header = 0x08 | 3; }},
        {"sequence width 0", "exeSeqNo mask = 0", [](ExeSeg1x& s) { s.recs[0].seq_code = 0; }},
        {"sequence width 0xC", "exeSeqNo mask = 12", [](ExeSeg1x& s) { s.recs[0].seq_code = 3; }},
        {"texts past the hold buffer", "do not fit the hold buffer",
         [](ExeSeg1x& s) { s.recs[0].file = std::string(300, 'x'); }},
        {"an event past an empty chunk", "does not fit the chunk",
         [](ExeSeg1x& s) { s.recs[0].arg = std::string(0x80000, 'y'); }, false, 0x3000},
        {"cut off", nullptr, [](ExeSeg1x& s) { s.terminated = false; }},
        {"two-word distance past the start", "bad segment distance",
         [](ExeSeg1x& s) { s.distance = uint64_t{1} << 40; s.big_distance = true; }, true},
        {"distance leading forward (a loop)", "bad segment distance", [](ExeSeg1x& s) { s.distance = 0x7FFFFFFF; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Blocks of 24 bytes; the row of a half-megabyte event takes one block.
        VcData1x vc(kHostOrder, 7, r.max_str > 3 ? 0x100000 : 24);
        ExeSeg1x bad = Seg({old});
        r.damage(bad);
        // The damaged segment lies between an older one (never reached) and
        // the newest, good one. A cut-off segment is the newest, the last
        // bytes of the data: its events before the cut are read.
        uint64_t at;
        if (bad.terminated) {
            at = AddExeSeg1x(vc, kHostOrder, 7, Seg({{50, 1, 0, 1, "f", "", ""}}));
            at = AddExeSeg1x(vc, kHostOrder, 7, bad, at);
            at = AddExeSeg1x(vc, kHostOrder, 7, Seg({good1, good2}), at);
        } else {
            ExeSeg1x cut = Seg({good1, good2});
            cut.terminated = false;
            at = AddExeSeg1x(vc, kHostOrder, 7, cut);
        }
        Messages m;
        TraceForm s;
        s.high_mem = r.high_mem;
        s.max_str = r.max_str;
        qwrRealObject* o = Open(s, vc, at, std::string("damage") + std::to_string(&r - rows) + ".dump");
        ASSERT_NE(o, nullptr);
        if (r.message) {
            EXPECT_TRUE(m.Warned(r.message)) << m.AllWarnings();
        }
        const std::vector<Ev> got = Forward(o);
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[got.size() - 2], good2);
        EXPECT_EQ(got.back(), good1);
        for (const Ev& e : got) EXPECT_NE(e.t, 50u);
        CheckNodes(o);
        EXPECT_EQ(o->readExe(), 1);
        EXPECT_EQ(Forward(o), got);
        CloseAll();
    }
}

// A read that runs out of memory answers 0, keeps a consistent trace and
// never leaves a time node without events.
TEST_F(V1Exe, MemoryRunsOut) {
    std::vector<ExeSeg1x> segs = {
        Seg({{300, 2, 0, 3, "f", "a", ""}, {300, 1, 0, 3, "g", "b", ""}, {100, 1, 0, 1, "h", "c", ""}}),
        Seg({{500, 1, 0, 5, "i", "", "x"}, {400, 1, 0, 4, "j", "", "y"}, {300, 3, 0, 3, "k", "", "z"}}),
    };
    auto encode = [&](size_t seen) {
        VcData1x vc(kHostOrder, 7, 16);
        uint64_t at = 0, last = 0;
        for (size_t i = 0; i < segs.size(); ++i) {
            at = AddExeSeg1x(vc, kHostOrder, 7, segs[i], at);
            if (i + 1 == seen) last = at;
        }
        return TraceFile({}, vc, last).encode();
    };
    sysSetExitOnMallocFail(0);
    bool succeeded = false;
    for (long after = 0; after < 200 && !succeeded; ++after) {
        SCOPED_TRACE(after);
        const std::string path = dir_.file("mem" + std::to_string(after) + ".dump");
        WriteBytes(path, encode(1));
        qwrRealObject* o = qwrRealObject::OpenQWAX(path.c_str(), 0);
        ASSERT_NE(o, nullptr);
        o->qwrSetTreeCBFunc(&Quiet, nullptr);
        ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
        ASSERT_EQ(CheckNodes(o), 2u);
        WriteBytes(path, encode(2));
        char rc;
        {
            qwrtest::CaptureStd cap;
            sysSetAllocFailAfter(after);
            rc = o->readExe();
            sysSetAllocFailAfter(-1);
        }
        CheckNodes(o);
        if (rc == 1) {
            succeeded = true;
            EXPECT_EQ(CheckNodes(o), 4u);
            EXPECT_EQ(Forward(o).size(), 6u);
        }
        CloseAll();
    }
    sysSetExitOnMallocFail(1);
    EXPECT_TRUE(succeeded);
}

}  // namespace
