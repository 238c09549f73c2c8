// Loading the value changes of 1.x files through the public calls: the
// signal list, the read passes over value-change blocks (newest block
// first), the in-core records they build and walking them (handles count
// themselves on their var); a finished file read once; damaged chains
// failing the load without marking anything read; the text dumps of the
// in-core records.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "load/v1mem.h"
#include "v1store_util.h"

namespace {

using namespace v1store;

Rec1x R(uint64_t t, uint8_t small) {
    Rec1x r;
    r.time = t;
    r.small = small;
    return r;
}

// The order in which chunks reach the store: the idcode of each.
std::vector<int>* gOrder = nullptr;
qwrRealObject* gObj = nullptr;
char Forward(void* user, qwrVCChunkBuf_Comm* c) {
    if (gOrder && gObj) gOrder->push_back(gObj->LocateVarIdcode_ByVarId(c->var->var));
    return qwrObject::DFT_OrdinaryVCCBFunc(user, c);
}

class V1Load : public ::testing::Test {
protected:
    qwrtest::ScopedEnv quiet_{"QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "1"};
    void TearDown() override {
        gOrder = nullptr;
        gObj = nullptr;
        CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    qwrRealObject* Open(const FileSpec& s, const std::vector<VarSpec>& vars, const VcData1x& vc) {
        File1x f = MakeFile(s, vars, &vc);
        return OpenFile(f, dir_.file("load.dump"));
    }
    qwrtest::TempDir dir_;
};

size_t Records(qwrRealObject* o, int idcode) {
    size_t n = 0;
    for (auto* r = qwrv1::Head(o->LocateVarId_ByVarIdcode(idcode)); r; r = r->later) ++n;
    return n;
}

std::vector<Seen> Want(const std::vector<std::pair<uint64_t, uint8_t>>& tv) {
    std::vector<Seen> w;
    for (auto& [t, v] : tv) w.push_back({t, {v}});
    return w;
}

// Per file type with integer times: the values written for two vars, one
// with two segments over 32-byte blocks and one with a clock pattern, are
// the values walked; a second load reads nothing again; an unknown var is 21.
TEST_F(V1Load, LoadsWhatWasWritten) {
    for (uint8_t type : {0, 1, 6, 7}) {
        SCOPED_TRACE(int(type));
        VcData1x vc(kHostOrder, 7, 16);
        Seg1x a1;
        a1.recs = {R(300, 1), R(20, 0), R(10, 1)};
        const uint64_t p1 = vc.add(a1);
        Seg1x b;
        Pattern1x clk;
        clk.style = 3;
        clk.newest = 0;
        clk.n = 4;
        clk.newest_time = 130;
        clk.duration = 10;
        b.pattern = clk;
        const uint64_t p2 = vc.add(b);
        Seg1x a2;
        a2.recs = {R(70000, 0), R(500, 1), R(400, 0)};
        const uint64_t p3 = vc.add(a2, p1);
        ASSERT_GE(vc.block_count(), 3u);
        FileSpec s;
        s.file_type = type;
        qwrRealObject* o = Open(s, {{1, p3}, {1, p2}}, vc);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->qwrAddToSignalList(1, nullptr, nullptr), 0);
        EXPECT_EQ(o->qwrAddToSignalList(2, nullptr, nullptr), 0);
        EXPECT_EQ(o->qwrAddToSignalList(1, nullptr, nullptr), 0);
        EXPECT_EQ(o->qwrAddToSignalList(9, nullptr, nullptr), 21);
        EXPECT_EQ(o->OldQwax_IsInSignalList(2), 1);
        ASSERT_EQ(o->qwrLoadSignals(), 0);
        EXPECT_EQ(WalkAll(o, 1, 1),
                  Want({{10, 1}, {20, 0}, {300, 1}, {400, 0}, {500, 1}, {70000, 0}}));
        // Clock 100..130, newest value 0: 1, 0, 1, 0.
        EXPECT_EQ(WalkAll(o, 2, 1), Want({{100, 1}, {110, 0}, {120, 1}, {130, 0}}));
        const size_t r1 = Records(o, 1), r2 = Records(o, 2);
        EXPECT_TRUE(o->LocateVarId_ByVarIdcode(1)->inf & QWR_VARREC_COMPLETE);
        ASSERT_EQ(o->qwrLoadSignals(), 0);
        EXPECT_EQ(Records(o, 1), r1);
        EXPECT_EQ(Records(o, 2), r2);
        // Reset and listed again: still read once.
        EXPECT_EQ(o->qwrResetSignalList(), 0);
        EXPECT_EQ(o->OldQwax_IsInSignalList(2), 0);
        EXPECT_EQ(o->qwrAddToSignalList(1, nullptr, nullptr), 0);
        ASSERT_EQ(o->qwrLoadSignals(), 0);
        EXPECT_EQ(Records(o, 1), r1);
        EXPECT_GT(o->CalculateIncoreValueChangeMemSize(), 0u);
        CloseAll();
    }
}

// The block-bucket read takes the newest block first: a var whose newest
// segment lies in the last block is read before one whose chain lies in
// block 0, whatever order they were listed in.
TEST_F(V1Load, NewestBlockFirst) {
    VcData1x vc(kHostOrder, 7, 32);
    Seg1x early;
    early.recs = {R(30, 1), R(20, 0), R(10, 1)};
    const uint64_t pe = vc.add(early);
    vc.add_raw(Bytes(70, 0xEE));
    Seg1x late;
    late.recs = {R(90, 1), R(80, 0)};
    const uint64_t pl = vc.add(late);
    ASSERT_GE(vc.block_count(), 3u);
    qwrRealObject* o = Open({}, {{1, pe}, {1, pl}}, vc);
    ASSERT_NE(o, nullptr);
    std::vector<int> order;
    gOrder = &order;
    gObj = o;
    o->RegisterExeOrdinaryVCCBFunc(nullptr, &Forward, static_cast<qwrObject*>(o));
    for (int id : {1, 2}) ASSERT_EQ(o->qwrAddToSignalList(id, nullptr, nullptr), 0);
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], 2);
    EXPECT_EQ(order[1], 1);
    EXPECT_EQ(WalkAll(o, 2, 1), Want({{80, 0}, {90, 1}}));
}

// Damaged chains fail the load (-1) and mark nothing read: a chain word
// past the file's blocks, a distance that does not lead back.
TEST_F(V1Load, DamageFailsTheLoad) {
    struct Row {
        const char* name;
        bool far_block;
    } rows[] = {{"chain past the blocks", true}, {"distance forward", false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        VcData1x vc(kHostOrder, 7, 32);
        Seg1x a;
        a.recs = {R(30, 1), R(20, 0)};
        const uint64_t pa = vc.add(a);
        vc.add_raw(Bytes(40, 0xEE));
        Seg1x b;
        b.recs = {R(90, 1)};
        b.distance = 0x7FFFFF;  // reaches before the start of the data
        const uint64_t pb = vc.add(b, pa);
        const uint64_t last = r.far_block ? (uint64_t{40} << 20) + 1 : pb;
        qwrRealObject* o = Open({}, {{1, last}}, vc);
        ASSERT_NE(o, nullptr);
        Messages m;
        ASSERT_EQ(o->qwrAddToSignalList(1, nullptr, nullptr), 0);
        EXPECT_EQ(o->qwrLoadSignals(), -1);
        EXPECT_FALSE(o->LocateVarId_ByVarIdcode(1)->inf & QWR_VARREC_COMPLETE);
        CloseAll();
    }
}

// A discard file numbers its blocks after the discarded ones, which the
// file no longer holds: the values load as in a file without discarded
// blocks, and the block buckets cover the blocks the file holds, not the
// discarded ones (a count read from the header alone, up to 2^28 with
// high-memory log VDs: a small damaged file must not cost a bucket for each).
TEST_F(V1Load, DiscardedBlocksTakeNoBuckets) {
    struct Row {
        uint32_t discarded;
        bool high_mem;
    } rows[] = {{0, false}, {3, false}, {4000, false}, {(1u << 28) - 8, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.discarded);
        VcData1x vc(kHostOrder, 7, 16);
        Seg1x a1, a2, b;
        a1.recs = {R(30, 1), R(20, 0), R(10, 1)};
        const uint64_t p1 = vc.add(a1);
        b.recs = {R(25, 1), R(15, 0)};
        const uint64_t pb = vc.add(b);
        a2.recs = {R(500, 1), R(400, 0)};
        const uint64_t p2 = vc.add(a2, p1);
        ASSERT_GE(vc.block_count(), 2u);
        // Chain words count the discarded blocks (the high-memory word holds
        // what passes 32 bits).
        const uint64_t shift = uint64_t{r.discarded} << 20;
        std::vector<uint32_t> high;
        if (r.high_mem) high = {0, static_cast<uint32_t>((p2 + shift) >> 32), static_cast<uint32_t>((pb + shift) >> 32)};
        File1x f = MakeFile({}, {{1, (p2 + shift) & 0xFFFFFFFFu}, {1, (pb + shift) & 0xFFFFFFFFu}}, &vc, high);
        f.header().part().set(v1_hdr::discard_blk_count, r.discarded);
        if (r.high_mem) f.header().part().set(v1_hdr::high_mem_logvd, 1);
        qwrRealObject* o = OpenFile(f, dir_.file("discard.dump"));
        ASSERT_NE(o, nullptr);
        EXPECT_LE(o->data->bkt_cap, 256u);
        for (int id : {1, 2}) ASSERT_EQ(o->qwrAddToSignalList(id, nullptr, nullptr), 0);
        ASSERT_EQ(o->qwrLoadSignals(), 0);
        EXPECT_EQ(WalkAll(o, 1, 1), Want({{10, 1}, {20, 0}, {30, 1}, {400, 0}, {500, 1}}));
        EXPECT_EQ(WalkAll(o, 2, 1), Want({{15, 0}, {25, 1}}));
        CloseAll();
    }
}

// A var's chain word lies in the chain area after its tree, in the file the
// trees were read from: the refresh before each load reads it again from
// there, for a finished file and for one still being written, whether the
// trees lie in the main file or in the tree file. It used to be read from
// the main file (finished) or from the temporary file (being written) at the
// tree file's positions: the load failed with the chains "past the blocks of
// the file", or followed whatever those files held there.
TEST_F(V1Load, ChainWordsComeFromTheFileOfTheTrees) {
    for (uint8_t status : {0, 1}) {
        for (bool treeFile : {false, true}) {
            for (uint32_t block : {16u, 1u << 20}) {
                SCOPED_TRACE(::testing::Message() << "status " << int{status} << " tree file " << treeFile << " block "
                                                  << block);
                VcData1x vc(kHostOrder, 7, block);
                Seg1x a1, a2, b;
                a1.recs = {R(30, 1), R(20, 0), R(10, 1)};
                const uint64_t p1 = vc.add(a1);
                b.recs = {R(25, 1), R(15, 0)};
                const uint64_t pb = vc.add(b);
                a2.recs = {R(500, 1), R(400, 0)};
                const uint64_t p2 = vc.add(a2, p1);
                FileSpec s;
                s.status = status;
                s.sync_control = status;
                s.mdf_count = 3;
                File1x f = MakeFile(s, {{1, p2}, {1, pb}}, &vc);
                f.trees_in_tree_file(treeFile);
                const std::string path = dir_.file("chains" + std::to_string(status) + std::to_string(treeFile) + ".dump");
                f.write(path);
                // A writer's lock file, an idle temporary file (its bytes
                // are no chain words) and no sync words.
                WriteBytes(path + "lck", Bytes{0});
                WriteBytes(path + "tmp", Bytes(4096, 0xAB));
                WriteBytes(path + "tmpchain", Bytes(12, 0));
                qwrRealObject* o = qwrRealObject::OpenQWAX(path.c_str(), 0);
                ASSERT_NE(o, nullptr);
                o->qwrSetTreeCBFunc(&Quiet, nullptr);
                ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
                EXPECT_EQ(f.first_tree_off() == 0, treeFile);
                for (int id : {1, 2}) ASSERT_EQ(o->qwrAddToSignalList(id, nullptr, nullptr), 0);
                EXPECT_EQ(o->qwrLoadSignals(), 0);
                EXPECT_EQ(o->LocateVarId_ByVarIdcode(1)->chain, p2);
                EXPECT_EQ(WalkAll(o, 1, 1), Want({{10, 1}, {20, 0}, {30, 1}, {400, 0}, {500, 1}}));
                EXPECT_EQ(WalkAll(o, 2, 1), Want({{15, 0}, {25, 1}}));
                CloseAll();
            }
        }
    }
}

// A load range keeps the value changes inside it and the newest before its
// start (the value at the start), for ordinary segments and same-duration
// trains, whether a var's chain is read whole or block by block; a clock is
// kept whole. Unloaded and loaded again, each var meets the range afresh.
TEST_F(V1Load, ALoadRangeKeepsItsTimesAndTheValueAtItsStart) {
    auto train = [](uint64_t newest, uint32_t n, uint8_t first) {
        Seg1x s;
        Pattern1x p;
        p.style = 2;
        p.n = n;
        p.duration = 40;
        p.newest_time = newest;
        for (uint32_t i = 0; i < n; ++i) p.values.push_back(Bytes{static_cast<uint8_t>((first + n - 1 - i) & 3)});
        s.pattern = p;
        return s;
    };
    struct Row {
        uint64_t begin, end;
        std::vector<Seen> one, two, three;
    } rows[] = {
        // Var 1: 10 20 300 | 400 500 70000 in two segments. Var 2: 5, then
        // trains 1000 1040 1080 and 2000 2040. Var 3: a clock 100..130.
        {350, 600, Want({{300, 1}, {400, 0}, {500, 1}}), Want({{5, 0}}),
         Want({{100, 1}, {110, 0}, {120, 1}, {130, 0}})},
        {0, 15, Want({{10, 1}}), Want({{5, 0}}), Want({{100, 1}, {110, 0}, {120, 1}, {130, 0}})},
        // The first value change of a segment before the start is kept
        // while the var is not marked yet: 5 comes with the train.
        {1050, 1990, Want({{500, 1}}), Want({{5, 0}, {1000, 0}, {1040, 1}, {1080, 2}}),
         Want({{100, 1}, {110, 0}, {120, 1}, {130, 0}})},
        {90000, 90001, Want({{70000, 0}}), Want({{2000, 2}, {2040, 3}}),
         Want({{100, 1}, {110, 0}, {120, 1}, {130, 0}})},
        {0, 0xFFFFFFFFFFFFull, Want({{10, 1}, {20, 0}, {300, 1}, {400, 0}, {500, 1}, {70000, 0}}),
         Want({{5, 0}, {1000, 0}, {1040, 1}, {1080, 2}, {2000, 2}, {2040, 3}}),
         Want({{100, 1}, {110, 0}, {120, 1}, {130, 0}})},
    };
    for (uint32_t block : {16u, 1u << 20}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(::testing::Message() << "block " << block << " range " << r.begin << ".." << r.end);
            VcData1x vc(kHostOrder, 7, block);
            Seg1x a1;
            a1.recs = {R(300, 1), R(20, 0), R(10, 1)};
            const uint64_t p1 = vc.add(a1);
            Seg1x early;
            early.recs = {R(5, 0)};
            const uint64_t q0 = vc.add(early);
            const uint64_t q1 = vc.add(train(1080, 3, 0), q0);
            Seg1x clk;
            Pattern1x c;
            c.style = 3;
            c.newest = 0;
            c.n = 4;
            c.newest_time = 130;
            c.duration = 10;
            clk.pattern = c;
            const uint64_t k = vc.add(clk);
            Seg1x a2;
            a2.recs = {R(70000, 0), R(500, 1), R(400, 0)};
            const uint64_t p2 = vc.add(a2, p1);
            const uint64_t q2 = vc.add(train(2040, 2, 2), q1);
            ASSERT_EQ(vc.block_count() > 1, block == 16u);
            qwrRealObject* o = Open({}, {{1, p2}, {1, q2}, {1, k}}, vc);
            ASSERT_NE(o, nullptr);
            qwaxTag64 b{static_cast<uint32_t>(r.begin >> 32), static_cast<uint32_t>(r.begin)};
            qwaxTag64 e{static_cast<uint32_t>(r.end >> 32), static_cast<uint32_t>(r.end)};
            ASSERT_EQ(o->qwrSetQwaxTag64LoadRange(&b, &e), 0);
            for (int id : {1, 2, 3}) ASSERT_EQ(o->qwrAddToSignalList(id, nullptr, nullptr), 0);
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(round);
                ASSERT_EQ(o->qwrLoadSignals(), 0);
                EXPECT_EQ(WalkAll(o, 1, 1), r.one);
                EXPECT_EQ(WalkAll(o, 2, 1), r.two);
                EXPECT_EQ(WalkAll(o, 3, 1), r.three);
                EXPECT_EQ(o->qwrUnloadSignals(), 0);
                for (int id : {1, 2, 3}) EXPECT_EQ(o->qwrUnloadSignals(id), 0);
            }
            CloseAll();
        }
    }
}

// One var brought up to date by itself (the read behind on-the-fly
// handles): once a signal is listed, an unlisted var is read, then not again.
TEST_F(V1Load, ReadOnlyOneVar) {
    VcData1x vc(kHostOrder, 7, 16);
    Seg1x a;
    a.recs = {R(30, 1), R(20, 0), R(10, 1)};
    const uint64_t pa = vc.add(a);
    qwrRealObject* o = Open({}, {{1, pa}, {1, pa}}, vc);
    ASSERT_NE(o, nullptr);
    qwrVarRec* v2 = o->LocateVarId_ByVarIdcode(2);
    EXPECT_EQ(o->readOnlyOneVar(v2), 0);  // nothing listed yet
    ASSERT_EQ(o->qwrAddToSignalList(1, nullptr, nullptr), 0);
    EXPECT_EQ(o->readOnlyOneVar(v2), 1);
    const std::vector<Seen> want = Want({{10, 1}, {20, 0}, {30, 1}});
    EXPECT_EQ(WalkAll(o, 2, 1), want);
    EXPECT_EQ(o->readOnlyOneVar(v2), 1);
    EXPECT_EQ(WalkAll(o, 2, 1), want);
    qwrVCIterOne* h = o->makeOnTheFlyVCIter(v2);
    ASSERT_NE(h, nullptr);
    uint32_t x[2];
    ASSERT_EQ(h->qwrGetXTag(x), 0);
    EXPECT_EQ(x[1], 10u);
    h->qwrFree();
}

// Unloading 1.x vars: a var without handles lets its records go and the
// next load reads it again whole; a var with a handle keeps them (33); an
// idcode without var is refused alone.
TEST_F(V1Load, UnloadThenLoadAgain) {
    VcData1x vc(kHostOrder, 7, 16);
    Seg1x a, b;
    a.recs = {R(30, 1), R(20, 0), R(10, 1)};
    b.recs = {R(25, 1), R(15, 0)};
    const uint64_t pa = vc.add(a), pb = vc.add(b);
    qwrRealObject* o = Open({}, {{1, pa}, {1, pb}}, vc);
    ASSERT_NE(o, nullptr);
    for (int id : {1, 2}) ASSERT_EQ(o->qwrAddToSignalList(id, nullptr, nullptr), 0);
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    const std::vector<Seen> one = Want({{10, 1}, {20, 0}, {30, 1}}), two = Want({{15, 0}, {25, 1}});
    ASSERT_EQ(WalkAll(o, 1, 1), one);
    ASSERT_EQ(WalkAll(o, 2, 1), two);

    qwrVCIterOne* held = o->qwrCreateVCTrvsHdl(2);
    ASSERT_NE(held, nullptr);
    int ids[] = {1, 2, 99};
    EXPECT_EQ(o->qwrUnloadSignals(ids, 3), 33);
    EXPECT_EQ(Records(o, 1), 0u);
    EXPECT_EQ(WalkAll(o, 2, 1), two) << "a var under a handle keeps its records";
    held->qwrFree();
    EXPECT_EQ(o->qwrUnloadSignals(2), 0);
    EXPECT_EQ(Records(o, 2), 0u);
    {
        qwrtest::CaptureStd cap;
        EXPECT_EQ(o->qwrUnloadSignals(99), -1);
        cap.Stop();
        EXPECT_NE((cap.out() + cap.err()).find("invalid var idcode(99)"), std::string::npos);
    }

    ASSERT_EQ(o->qwrLoadSignals(), 0);
    EXPECT_EQ(WalkAll(o, 1, 1), one);
    EXPECT_EQ(WalkAll(o, 2, 1), two);
}

// A handle tells the shape of its var's values as the file declares it, and
// a client that reads each value over the byte count the handle gives reads
// exactly the value written (it used to be given -1, as for an unknown
// reader object, and a client reading that far ran off the value).
TEST_F(V1Load, HandlesTellTheShapeOfTheirValues) {
    VcData1x vc(kHostOrder, 7, 32);
    Seg1x bus;
    Rec1x r1;
    r1.time = 20;
    r1.value = Bytes{1, 0, 2, 3};
    Rec1x r2;
    r2.time = 10;
    r2.value = Bytes{0, 0, 0, 1};
    bus.bit_size = 4;
    bus.recs = {r1, r2};
    const uint64_t pb = vc.add(bus);
    Seg1x one;
    one.recs = {R(30, 1), R(15, 0)};
    const uint64_t po = vc.add(one);
    qwrRealObject* o = Open({}, {{4, pb}, {1, po}}, vc);
    ASSERT_NE(o, nullptr);
    {
        // Before the load: a handle counts itself and has nothing in memory.
        qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->qwrGetRefCount(), 1u);
        EXPECT_EQ(h->qwrHasIncoreVC(), 0);
        h->qwrFree();
    }
    ASSERT_EQ(o->qwrAddToSignalList(1, nullptr, nullptr), 0);
    ASSERT_EQ(o->qwrAddToSignalList(2, nullptr, nullptr), 0);
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    struct Row {
        int idcode;
        unsigned bits;
        std::vector<Seen> values;
    };
    const Row rows[] = {
        {1, 4, {{10, {0, 0, 0, 1}}, {20, {1, 0, 2, 3}}}},
        {2, 1, {{15, {0}}, {30, {1}}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.idcode);
        qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(r.idcode);
        ASSERT_NE(h, nullptr);
        qwrVCIterOne* second = o->qwrCreateVCTrvsHdl(r.idcode);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(h->qwrGetRefCount(), 2u) << "the handles open on the var";
        second->qwrFree();
        EXPECT_EQ(h->qwrGetRefCount(), 1u);
        EXPECT_EQ(h->qwrHasIncoreVC(), 1);
        // From the last value change back to the first one; a 1.x handle is
        // not put on the last one.
        uint32_t x[2] = {9, 9};
        ASSERT_EQ(h->qwrGotoNextVC(), 0);
        EXPECT_EQ(h->qwrGotoNextVC(), -1);
        EXPECT_EQ(h->qwrGotoTheFirstVC(), 0);
        ASSERT_EQ(h->qwrGetXTag(x), 0);
        EXPECT_EQ(x[1], r.values.front().t);
        EXPECT_EQ(h->qwrGotoTheLastVC(), -1) << "not for 1.x handles";
        // The file keeps no sequence numbers: 0 with every value change.
        qwaxXTag xt{7, 7};
        unsigned char* val = nullptr;
        unsigned seq = 5;
        EXPECT_EQ(h->qwrGetSeqNum(&seq), 0);
        EXPECT_EQ(seq, 0u);
        seq = 5;
        ASSERT_EQ(h->qwrGetXTagVCSeqNum(&xt, &val, &seq), 0);
        EXPECT_EQ(xt.L, r.values.front().t);
        ASSERT_NE(val, nullptr);
        EXPECT_EQ(std::vector<unsigned char>(val, val + r.bits), r.values.front().v);
        EXPECT_EQ(seq, 0u);
        EXPECT_EQ(h->qwrGotoPrevVC(), -1);
        ASSERT_EQ(h->qwrGetXTag(x), 0);
        EXPECT_EQ(x[1], r.values.front().t);
        EXPECT_EQ(h->qwrGetBitSize(), r.bits);
        EXPECT_EQ(static_cast<int>(h->qwrGetBytesPerBit()), 0);
        EXPECT_EQ(static_cast<int>(h->qwrGetVarType()), 2);
        const unsigned bytes = h->qwrGetByteCount();
        h->qwrFree();
        EXPECT_EQ(bytes, r.bits);
        EXPECT_EQ(WalkAll(o, r.idcode, bytes), r.values);
    }
}

// The dumps: every value change of a var with its line number, then the
// summary line; the summary alone for every var.
TEST_F(V1Load, Dumps) {
    VcData1x vc(kHostOrder, 7, 32);
    Seg1x a;
    Rec1x r1;
    r1.time = 20;
    r1.value = Bytes{1, 0, 2, 3};
    Rec1x r2;
    r2.time = 10;
    r2.value = Bytes{0, 0, 0, 1};
    a.bit_size = 4;
    a.recs = {r1, r2};
    const uint64_t pa = vc.add(a);
    Seg1x b;
    Pattern1x clk;
    clk.style = 3;
    clk.newest = 1;
    clk.n = 4;
    clk.newest_time = 115;
    clk.duration = 5;
    b.pattern = clk;
    const uint64_t pb = vc.add(b);
    qwrRealObject* o = Open({}, {{4, pa}, {1, pb}, {1, 0}}, vc);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->ReadAllVC(), 0);
    testing::internal::CaptureStdout();
    o->DumpOneVarVC(o->LocateVarId_ByVarIdcode(1));
    o->DumpOneVarVC(o->LocateVarId_ByVarIdcode(2));
    o->DumpAllVC();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "1 ->  time:10  value:0001\n"
              "2 ->  time:20  value:10xz\n"
              "1 --> 1 assocMem / 2 vc\n"
              "1 -> time (100) value (0)\n"
              "2 -> time (105) value (1)\n"
              "3 -> time (110) value (0)\n"
              "4 -> time (115) value (1)\n"
              "2 --> 1 assocMem / 4 vc\n"
              "1 --> 1 assocMem / 2 vc\n"
              "2 --> 1 assocMem / 4 vc\n"
              "3 --> 0 assocMem / 0 vc\n");
    qwrtest::ScopedEnv off{"QREAD_DONT_DUMP_ASS_VC_COUNT", "1"};
    testing::internal::CaptureStdout();
    o->DumpAllVC();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace

