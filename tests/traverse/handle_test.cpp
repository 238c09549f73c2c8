// The iterator record and its calls on vars whose runs are built through
// the build buffers: making, reusing and giving back iterators, empty
// iterators, hidden extra elements, values by var kind, printing, the time
// range, X searches, and walks over damaged navigation data.
#include <gtest/gtest.h>

#include <cstring>

#include "support/test_support.h"
#include "traverse/trvs_callbacks.h"
#include "trv_fixture.h"

namespace {

using namespace trvtest;

// A reader object on a file of format 2.<minor> whose session spans 0..10000.
struct Obj {
    TrvFile f;
    explicit Obj(uint8_t minor = 2, VCCTNRType kind = VCCTNR_FLEXIBLE) : f(minor) {
        f.vc().begin_session(0, 10000);
        f.vc().end_session();
        f.open(kind);
    }
    qwrRealObject* obj() { return f.obj(); }
};

// A var record of bytes value bytes (bytes-per-bit code code) that belongs
// to no idcode.
struct OwnVar {
    qwrVar rec{};
    OwnVar(uint32_t bytes, uint32_t code = 0, uint32_t flags = 0) {
        rec.byte_count = bytes;
        rec.inf = code | flags;
        rec.idcode = -1;
    }
    qwrVar* get() { return &rec; }
};

// Runs of a scalar var: one run per list of (time, value).
void BuildScalar(qwrRealObject* o, qwrVar* var, const std::vector<std::vector<std::pair<uint64_t, uint8_t>>>& runs) {
    for (const auto& run : runs) {
        ASSERT_EQ(o->BC1CommVCBuf_GetReady(nullptr), 0);
        for (auto [t, v] : run) ASSERT_EQ(o->BC1CommVCBuf_Insert(U2(t), 0, v), 0);
        ASSERT_EQ(o->BC1CommVCBuf_BuildDltVCMemBlk(var, 0), 0);
    }
}

// Runs of a bus var of n-byte values.
void BuildBus(qwrRealObject* o, qwrVar* var, unsigned n, const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& vcs) {
    ASSERT_EQ(o->BCNCommVCBuf_GetReady(n, nullptr), 0);
    for (auto& [t, v] : vcs) {
        std::vector<uint8_t> copy = v;
        ASSERT_EQ(o->BCNCommVCBuf_Insert(U2(t), 0, copy.data(), var), 0);
    }
    ASSERT_EQ(o->BCNCommVCBuf_BuildDltVCMemBlk(var, 0), 0);
}

TEST(Handle, RecordsAreReusedAndCountTheirVar) {
    Obj o;
    OwnVar v(1);
    BuildScalar(o.obj(), v.get(), {{{5, 1}, {9, 0}}});
    qwrVCIterOne* a = o.obj()->CreateVCTrvsHdlByVarPtr(v.get(), 0);
    ASSERT_NE(a, nullptr);
    qwrVCIterOne* b = o.obj()->CreateVCTrvsHdlByVarPtr(v.get(), 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->qwrGetRefCount(), 2u);
    EXPECT_EQ(a->qwrGetRealReaderObj(), o.obj());
    EXPECT_EQ(a->qwrHasIncoreVC(), 1);
    // The registered one is on the var's list: a second node, then removal
    // of the first found.
    EXPECT_EQ(o.obj()->AddVCTrvsHdlToVar(b), 0);
    EXPECT_EQ(o.obj()->RemoveVCTrvsHdlFromVar(b), 0);
    EXPECT_EQ(o.obj()->RemoveVCTrvsHdlFromVar(b), 0);
    EXPECT_EQ(v.rec.trvs_list, nullptr);
    EXPECT_EQ(o.obj()->RemoveVCTrvsHdlFromVar(b), 0) << "an empty list is no error";
    b->qwrFree();
    EXPECT_EQ(a->qwrGetRefCount(), 1u);
    // Making, freeing and making again hands out the same record.
    qwrVCIterOne* c = o.obj()->CreateVCTrvsHdlByVarPtr(v.get(), 0);
    EXPECT_EQ(c, b);
    c->qwrFree();
    a->qwrFree();
    EXPECT_EQ(v.rec.ref_count, 0u);
}

// Registered iterators are put back at their time after the var's runs
// were rebuilt.
TEST(Handle, RegisteredIteratorsArePutBack) {
    Obj o;
    OwnVar v(1);
    BuildScalar(o.obj(), v.get(), {{{5, 1}, {9, 0}}, {{20, 1}, {20, 0}, {33, 1}}});
    qwrVCIterOne* h = o.obj()->CreateVCTrvsHdlByVarPtr(v.get(), 1);
    qwrVCIterOne* other = o.obj()->CreateVCTrvsHdlByVarPtr(v.get(), 1);
    uint2 x = U2(25);
    ASSERT_EQ(h->qwrGotoXTag(&x, nullptr), 0);
    SaveVarTrvsHdlXTags(v.get());
    ASSERT_EQ(h->qwrGotoTheLastVC(), 0);
    RepositionVarTrvsHdls(v.get());
    EXPECT_EQ(Current(h, 1), (VC{20, {0}}));
    EXPECT_EQ(Current(other, 1), (VC{5, {1}}));
    h->qwrFree();
    other->qwrFree();
    EXPECT_EQ(v.rec.trvs_list, nullptr) << "freeing takes the iterators off the var's list";
}

TEST(Handle, IdcodesThatNameNoVar) {
    Obj o22(2);
    EXPECT_EQ(o22.obj()->qwrCreateVCTrvsHdl(-1), nullptr);
    EXPECT_EQ(o22.obj()->qwrCreateVCTrvsHdl(0x7fffff), nullptr);
    qwrVCIterOne* zero = o22.obj()->qwrCreateVCTrvsHdl(0);
    EXPECT_NE(zero, nullptr) << "idcode 0 names a var from 2.2 on";
    if (zero) zero->qwrFree();
    Obj o21(1);
    EXPECT_EQ(o21.obj()->qwrCreateVCTrvsHdl(0), nullptr);
}

TEST(Handle, AnIteratorOnAVarWithNothingLoaded) {
    for (uint8_t minor : {2, 3}) {
        SCOPED_TRACE(int(minor));
        Obj o(minor);
        qwrtest::CaptureStd quiet;
        OwnVar v(1);
        qwrVCIterOne* h = o.obj()->CreateVCTrvsHdlByVarPtr(v.get(), 0);
        ASSERT_NE(h, nullptr);
        uint2 t{7, 7};
        unsigned char* val = reinterpret_cast<unsigned char*>(&t);
        EXPECT_EQ(h->qwrGetXTag(&t), -1);
        EXPECT_EQ(h->qwrGetVC(&val), -1);
        EXPECT_EQ(val, nullptr);
        EXPECT_EQ(h->qwrGotoNextVC(), -1);
        EXPECT_EQ(h->qwrGotoPrevVC(), -1);
        int g = 5;
        t = U2(100);
        EXPECT_EQ(h->qwrGotoXTag(&t, &g), -1);
        // 2.3: the jump tries to load the var, which still has no container;
        // the glitch count is then not written.
        EXPECT_EQ(g, minor == 2 ? 0 : 5);
        EXPECT_EQ(h->qwrGotoTheLastVC(), -1);
        EXPECT_EQ(h->qwrHasIncoreVC(), 0);
        qwaxPatternStyle style{};
        EXPECT_EQ(h->qwrGetFirstVCPatternStyle(style), 126);
        EXPECT_EQ(static_cast<int>(style), 0x7fffffff);
        uint2 mn{1, 1};
        EXPECT_EQ(h->qwrGetMinXTag(&mn), -1);
        EXPECT_EQ(U64(mn), 0u);
        h->qwrFree();
    }
}

// Hidden extra head and tail elements are never reported: a new iterator
// stands behind the head element, steps go past the tail element.
TEST(Handle, ExtraHeadAndTailElementsStayHidden) {
    Obj o;
    OwnVar v(1);
    BuildScalar(o.obj(), v.get(), {{{5, 1}, {9, 0}, {12, 1}}, {{12, 1}, {20, 0}, {30, 1}}, {{40, 0}, {41, 1}}});
    const qwrIVCContainer* t = o.obj()->GetQwaxVCContainer();
    qwrVCMemHdr* r0 = t->GetVarHeadVCMemHdr(v.get());
    ASSERT_NE(r0, nullptr);
    qwrVCMemHdr* r1 = t->GetNextVCMemHdr(r0);
    ASSERT_NE(r1, nullptr);
    r0->block_flags |= QWR_VCMEM_EXTRA_HEAD;  // element 0 (time 5) is hidden
    r1->block_flags |= QWR_VCMEM_EXTRA_HEAD | QWR_VCMEM_EXTRA_TAIL;  // 12 and 30 are hidden
    const std::vector<VC> want = {{9, {0}}, {12, {1}}, {20, {0}}, {40, {0}}, {41, {1}}};
    qwrVCIterOne* h = o.obj()->CreateVCTrvsHdlByVarPtr(v.get(), 0);
    EXPECT_EQ(WalkForward(h, 1), want);
    std::vector<VC> back = WalkBackward(h, 1);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, want);
    EXPECT_EQ(Current(h, 1), want.front());
    uint2 x = U2(35);
    int g = 0;
    ASSERT_EQ(h->qwrGotoXTag(&x, &g), 0);
    EXPECT_EQ(Current(h, 1), (VC{20, {0}}));
    EXPECT_EQ(g, 1);
    h->qwrFree();
}

TEST(Handle, ValuesByVarKind) {
    Obj o;
    OwnVar bus(8), real(8, 3), bit(1);
    const std::vector<uint8_t> a = {0, 1, 2, 3, 1, 1, 0, 7};
    const std::vector<uint8_t> b = {1, 1, 1, 1, 0, 0, 0, 0};
    BuildBus(o.obj(), bus.get(), 8, {{10, a}, {20, b}});
    double d1 = 2.5, d2 = -1e10;
    std::vector<uint8_t> r1(8), r2(8);
    std::memcpy(r1.data(), &d1, 8);
    std::memcpy(r2.data(), &d2, 8);
    BuildBus(o.obj(), real.get(), 8, {{10, r1}, {30, r2}});
    BuildScalar(o.obj(), bit.get(), {{{3, 3}}});

    qwrVCIterOne* h = o.obj()->CreateVCTrvsHdlByVarPtr(bus.get(), 0);
    EXPECT_EQ(h->qwrGetBitSize(), 8u);
    EXPECT_EQ(Current(h, 8).v, a);
    unsigned char* whole = nullptr;
    unsigned char* slice = nullptr;
    ASSERT_EQ(h->qwrGetVC(&whole), 0);
    ASSERT_EQ(h->qwrGetVCBySize(&slice, 0, 8), 0);
    EXPECT_EQ(std::vector<uint8_t>(slice, slice + 8), a);
    ASSERT_EQ(h->qwrGetVCBySize(&slice, 2, 3), 0);
    EXPECT_EQ(std::vector<uint8_t>(slice, slice + 3), (std::vector<uint8_t>{2, 3, 1}));
    EXPECT_EQ(h->qwrGetVCBySize(&slice, 6, 3), -1) << "a slice beyond the value";
    {
        qwrtest::CaptureStd cap;
        h->ConvertAndPrintValue(whole);
        h->qwrDumpCurrVCElem();
        cap.Stop();
        EXPECT_EQ(cap.out(), "value: 01xz110u\nxtag: (0, 10)  value: 01xz110u\n");
    }
    h->qwrFree();

    h = o.obj()->CreateVCTrvsHdlByVarPtr(real.get(), 0);
    EXPECT_EQ(h->qwrGetBytesPerBit(), 3);
    EXPECT_EQ(h->qwrGetBitSize(), 1u);
    ASSERT_EQ(h->qwrGotoNextVC(), 0);
    unsigned char* p = nullptr;
    ASSERT_EQ(h->qwrGetVC(&p), 0);
    double got;
    std::memcpy(&got, p, 8);
    EXPECT_EQ(got, d2);
    {
        qwrtest::CaptureStd cap;
        h->ConvertAndPrintValue(p);
        cap.Stop();
        EXPECT_EQ(cap.out(), "value: -1.000000e+10\n");
    }
    qwaxPatternStyle style{};
    EXPECT_EQ(h->qwrGetFirstVCPatternStyle(style), 0);
    h->qwrFree();

    h = o.obj()->CreateVCTrvsHdlByVarPtr(bit.get(), 0);
    unsigned char* s = nullptr;
    ASSERT_EQ(h->qwrGetVCBySize(&s, 0, 1), 0);
    EXPECT_EQ(*s, 3);
    unsigned seq = 9;
    EXPECT_EQ(h->qwrGetSeqNum(&seq), 0);
    EXPECT_EQ(seq, 0u);
    h->qwrFree();
}

TEST(Handle, TimeRangeOfTheVar) {
    Obj o;
    OwnVar v(1);
    BuildScalar(o.obj(), v.get(), {{{5, 1}, {9, 0}}, {{20, 1}, {33, 0}}});
    qwrVCIterOne* h = o.obj()->CreateVCTrvsHdlByVarPtr(v.get(), 0);
    uint2 mn{0, 0}, mx{0, 0};
    ASSERT_EQ(h->qwrGetMinXTag(&mn), 0);
    ASSERT_EQ(h->qwrGetMaxXTag(&mx), 0);
    EXPECT_EQ(U64(mn), 5u);
    EXPECT_EQ(U64(mx), 33u);
    unsigned delta = 7;
    ASSERT_EQ(h->qwrGetMinXTagDelta(&mn, delta), 0);
    EXPECT_EQ(delta, 0u);
    h->qwrFree();
}

// X searches: only the last value change of a time counts with a non-zero
// flag; runs whose node says it holds no X are passed; a var that holds no
// X refuses at once.
TEST(Handle, NextAndPreviousXValueChanges) {
    TrvFile f(3);
    Written w;
    w.idcode = 1;
    f.vc().begin_session(0, 10000);
    const std::vector<std::vector<std::pair<uint64_t, uint8_t>>> nodes = {
        {{1, 0}, {2, 2}, {2, 1}, {3, 2}}, {{4, 2}, {4, 1}}, {{5, 3}, {5, 2}, {6, 0}, {7, 2}, {7, 0}}};
    for (const auto& n : nodes) {
        std::vector<qwaxgen::VcChange> c;
        for (auto [t, v] : n) {
            c.push_back(qwaxgen::Scalar(t, v));
            w.vcs.push_back(VC{t, {v}});
        }
        w.nodes.push_back(f.vc().add_node(1, {{qwaxgen::ScalarRun(c)}}));
    }
    f.vc().end_session();
    f.open(VCCTNR_FLEXIBLE);
    qwrVar* var = f.var(w);
    VarNodes& vn = f.load_nodes(w);
    ASSERT_EQ(vn.read_all(), 0);
    // The middle node says it holds no X: its X at 4 is not seen.
    vn.t->SetNodeGotX(vn.node(0), 1);
    vn.t->SetNodeGotX(vn.node(2), 1);
    var->inf &= ~QWR_VAR_INF_HAS_X;
    qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    const bool may_hold_x = f.obj()->qwrIsVarHasXValue(1) == 130;
    if (!may_hold_x) {
        EXPECT_EQ(h->qwrGotoNextXVC(0), -1) << "a var that holds no X";
    }
    var->inf |= QWR_VAR_INF_HAS_X;
    ASSERT_EQ(f.obj()->qwrIsVarHasXValue(1), 130);
    auto at = [&](qwrVCIterOne* it) { return Current(it, 1); };
    // Flag 0: every value change holding X, in order.
    std::vector<VC> seen;
    while (h->qwrGotoNextXVC(0) == 0) seen.push_back(at(h));
    EXPECT_EQ(seen, (std::vector<VC>{{2, {2}}, {3, {2}}, {5, {2}}, {7, {2}}})) << "Z is no X";
    EXPECT_EQ(at(h), (VC{7, {2}})) << "no further X: the iterator stays";
    // Backwards with flag 1: only the last value change of its time.
    seen.clear();
    while (h->qwrGotoPrevXVC(1) == 0) seen.push_back(at(h));
    EXPECT_EQ(seen, (std::vector<VC>{{5, {2}}, {3, {2}}}));
    // Forward with flag 1 from the first value change.
    ASSERT_EQ(h->qwrGotoTheFirstVC(), 0);
    seen.clear();
    while (h->qwrGotoNextXVC(1) == 0) seen.push_back(at(h));
    EXPECT_EQ(seen, (std::vector<VC>{{3, {2}}, {5, {2}}}));
    h->qwrFree();
    // A file below 2.3 does not record X: the answer is always "may hold X".
    Obj o22(2);
    EXPECT_EQ(o22.obj()->qwrIsVarHasXValue(1), 130);
    OwnVar plain(1);
    EXPECT_EQ(o22.obj()->qwrIsDynamicVCHasXValue(plain.get()), 129);
}

// A var the reader builds names no data type: it answers 37 (nine-state)
// when it holds nine-state values, else 257, and the X search reads its
// values by that encoding.
TEST(Handle, ReaderBuiltVarsAnswerTheEncodingOfTheirValues) {
    Obj o(3);
    qwrRealObject* obj = o.obj();
    for (bool nine : {true, false}) {
        SCOPED_TRACE(nine);
        qwrVar* var = obj->GetOneDynamicVarHdl();
        ASSERT_NE(var, nullptr);
        var->byte_count = 1;
        if (nine) var->inf |= QWR_VAR_INF_DT_35_38;
        // Nine-state bytes: 0 U, 1 X, 2 0, 3 1, 4 Z.
        const std::vector<std::pair<uint32_t, unsigned char>> vcs = {{10, 3}, {20, 2}, {30, 1}, {40, 4}, {50, 0}};
        ASSERT_EQ(obj->qwrDynamicVC_GetReady(var, static_cast<qwrDynamicVCCreationDir>(0), 0), 0);
        for (auto [t, v] : vcs) {
            qwaxXTag x{0, t};
            unsigned char b = v;
            ASSERT_EQ(obj->qwrDynamicVC_InsertOneVC(&x, 0, &b), 0);
        }
        ASSERT_EQ(obj->qwrDynamicVC_Flush(0), 0);
        var->inf |= QWR_VAR_INF_HAS_X;
        qwrVCIterOne* h = obj->CreateVCTrvsHdlByVarPtr(var, 0);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->qwrGetDataTypeIdcode(), nine ? 37 : 257);
        std::vector<uint64_t> xs;
        while (h->qwrGotoNextXVC(0) == 0) xs.push_back(Current(h, 1).t);
        const std::vector<uint64_t> want = nine ? std::vector<uint64_t>{30, 50} : std::vector<uint64_t>{20};
        EXPECT_EQ(xs, want);
        h->qwrFree();
        EXPECT_EQ(obj->qwrUnloadSignals(var), 0);
        EXPECT_EQ(obj->FreeOneDynamicVarHdl(var), 0);
    }
}

// X searches over nodes not decoded yet: a node that says it holds X is
// decoded when the search reaches it, one that says none is passed whole
// and stays as it is.
TEST(Handle, XSearchesDecodeTheNodesTheyRead) {
    TrvFile f(3);
    Written w;
    w.idcode = 1;
    f.vc().begin_session(0, 10000);
    const std::vector<std::vector<std::pair<uint64_t, uint8_t>>> nodes = {
        {{1, 0}, {2, 1}}, {{3, 2}, {3, 1}}, {{4, 1}}, {{5, 3}, {6, 2}, {7, 0}}};
    for (const auto& n : nodes) {
        std::vector<qwaxgen::VcChange> c;
        for (auto [t, v] : n) {
            c.push_back(qwaxgen::Scalar(t, v));
            w.vcs.push_back(VC{t, {v}});
        }
        w.nodes.push_back(f.vc().add_node(1, {{qwaxgen::ScalarRun(c)}}));
    }
    f.vc().end_session();
    f.open(VCCTNR_FLEXIBLE);
    f.var(w)->inf |= QWR_VAR_INF_HAS_X;
    auto fresh = [&]() -> VarNodes& {
        VarNodes& vn = f.load_nodes(w);
        vn.t->SetNodeGotX(vn.node(1), 1);
        vn.t->SetNodeGotX(vn.node(3), 1);
        return vn;
    };
    {
        VarNodes& vn = fresh();
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->qwrGotoNextXVC(0), 0);
        EXPECT_EQ(Current(h, 1), (VC{3, {2}}));
        ASSERT_EQ(h->qwrGotoNextXVC(0), 0);
        EXPECT_EQ(Current(h, 1), (VC{6, {2}}));
        EXPECT_FALSE(vn.t->IsNodeLoaded(vn.node(2))) << "a node without X is not decoded";
        EXPECT_EQ(h->qwrGotoNextXVC(0), -1);
        h->qwrFree();
    }
    {
        // With a non-zero flag the X at 3 is replaced at its time.
        fresh();
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->qwrGotoNextXVC(1), 0);
        EXPECT_EQ(Current(h, 1), (VC{6, {2}}));
        h->qwrFree();
    }
    {
        // Backward from the last value change, the earlier nodes not decoded.
        VarNodes& vn = fresh();
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->qwrGotoTheLastVC(), 0);
        ASSERT_EQ(h->qwrGotoPrevXVC(0), 0);
        EXPECT_EQ(Current(h, 1), (VC{6, {2}}));
        EXPECT_FALSE(vn.t->IsNodeLoaded(vn.node(1)));
        ASSERT_EQ(h->qwrGotoPrevXVC(0), 0);
        EXPECT_EQ(Current(h, 1), (VC{3, {2}}));
        EXPECT_EQ(h->qwrGotoPrevXVC(0), -1);
        h->qwrFree();
    }
}

// Whether a var of a 2.3 file can hold X: the file records it from its
// first checkpoint on; an extended-VCD conversion never does.
TEST(Handle, WhetherAVarCanHoldXByTheFile) {
    struct Row {
        uint32_t checkpoint;
        uint8_t evcd;
        qwaxRC answer;
    };
    for (const Row& r : {Row{7, 0, 129}, Row{0, 0, 130}, Row{7, 1, 130}}) {
        SCOPED_TRACE(testing::Message() << r.checkpoint << "/" << int(r.evcd));
        TrvFile f(3);
        f.file().header().fixed().set(qwaxgen::hdr_fixed::checkpoint, r.checkpoint);
        f.file().header().flush().set(qwaxgen::hdr_flush::got_evcd_var_val, r.evcd);
        f.vc().begin_session(0, 100);
        f.vc().add_node(1, {{qwaxgen::ScalarRun({qwaxgen::Scalar(5, 0), qwaxgen::Scalar(9, 1)})}});
        f.vc().end_session();
        f.open(VCCTNR_FLEXIBLE);
        EXPECT_EQ(f.obj()->qwrIsVarHasXValue(1), r.answer);
    }
}

// A walk over nodes whose data is damaged ends with a failure and leaves
// the iterator where it stood.
TEST(Handle, DamagedNodesEndTheWalk) {
    for (VCCTNRType kind : {VCCTNR_FLEXIBLE, VCCTNR_AVL}) {
        SCOPED_TRACE(kind);
        TrvFile f(3);
        Written w;
        w.idcode = 1;
        f.vc().begin_session(0, 10000);
        std::vector<qwaxgen::VcChange> c;
        for (uint64_t t : {5, 8, 13}) {
            c.push_back(qwaxgen::Scalar(t, 1));
            w.vcs.push_back(VC{t, {1}});
        }
        w.nodes.push_back(f.vc().add_node(1, {{qwaxgen::ScalarRun(c)}}));
        f.vc().end_session();
        f.open(kind);
        std::vector<NodeSpec> node_rows = dectest::DecodeFile::NodeRows(w.nodes);
        // A second node that points into the middle of the first one's bytes
        // and promises value changes it does not hold; a third one beyond
        // the block.
        NodeSpec bad = node_rows[0];
        bad.start = 20, bad.close = 30, bad.count = 40, bad.off += 3;
        NodeSpec beyond = node_rows[0];
        beyond.start = 40, beyond.close = 50, beyond.count = 2, beyond.off = 0xFFFFF0;
        node_rows.push_back(bad);
        node_rows.push_back(beyond);
        qwrVar* var = f.var(w);
        f.load_nodes(var, node_rows);
        qwrtest::CaptureStd quiet;
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(Current(h, 1), w.vcs[0]);
        ASSERT_EQ(h->qwrGotoNextVC(), 0);
        ASSERT_EQ(h->qwrGotoNextVC(), 0);
        EXPECT_NE(h->qwrGotoNextVC(), 0);
        EXPECT_EQ(Current(h, 1), w.vcs[2]) << "the iterator stays on the last good value change";
        uint2 x = U2(45);
        int g = 3;
        EXPECT_NE(h->qwrGotoXTag(&x, &g), 0);
        EXPECT_EQ(Current(h, 1), w.vcs[2]);
        ASSERT_EQ(h->qwrGotoTheFirstVC(), 0);
        EXPECT_EQ(Current(h, 1), w.vcs[0]);
        h->qwrFree();
    }
}

}  // namespace
