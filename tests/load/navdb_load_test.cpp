// The navigation database of qwaxgen files read through qwrLoadNavDB: one
// node per chain record with the record's fields, in both record forms,
// with 32- and 64-bit chain offsets, in every byte order; the value changes
// decoded from the nodes equal what was written.
#include <gtest/gtest.h>

#include "navdb_test_util.h"
#include "qwrVCIterOne.h"
#include "sys/settings.h"

namespace {

using namespace navtest;
using qwaxgen::VcChange;

struct Written {
    std::vector<NodeRef> nodes;
    std::vector<Elem> elems;
};

struct OrderCase {
    uint32_t order;
    bool off64;  // 64-bit chain offsets and 8-byte offset fields
    bool avl = false;  // the AVL container edition
};

class NavDBRoundTrip : public ::testing::TestWithParam<OrderCase> {};

TEST_P(NavDBRoundTrip, NodesAndValueChangesEqualWhatWasWritten) {
    const OrderCase oc = GetParam();
    qwaxgen::VcFileOptions o;
    o.chain_log_8b = oc.off64;
    NavFile f(oc.order, o);
    // The AVL edition orders chain-block records by their session index.
    if (oc.avl) f.header().fixed().set(qwaxgen::hdr_fixed::beta_nav_db_vc, 1);
    qwaxgen::NavOptions wide;
    if (oc.off64) wide.delta_code = wide.vc_off_code = 3;
    Written w1, w2, w3;
    uint64_t t1 = 5, t2 = 0xFFFFFF00ull;

    // Session 0: var 1 in two value-change nodes, var 2 crossing 2^32, var 3
    // an event without value changes.
    f.vc().begin_session(0, 0x200000000ull);
    w1.nodes.push_back(f.vc().add_node(1, {{qwaxgen::ScalarRun(Scalars(t1, 300, 7, w1.elems))}}, wide));
    w2.nodes.push_back(f.vc().add_node(2, {{qwaxgen::ScalarRun(Scalars(t2, 50, 0x1000000, w2.elems))}}, wide));
    // (The AVL edition keeps one node of a var per value-change block.)
    if (!oc.avl) w1.nodes.push_back(f.vc().add_node(1, {{qwaxgen::ScalarRun(Scalars(t1, 40, 3, w1.elems))}}));
    w3.nodes.push_back(f.vc().add_event_node(3, 77));
    f.vc().end_session();
    // Session 1: var 1 in a record carrying its value changes, var 2 again.
    f.vc().begin_session(0x200000000ull, 0x300000000ull);
    t1 = 0x200000010ull;
    w1.nodes.push_back(f.vc().add_chain_node(1, {{qwaxgen::ScalarRun(Scalars(t1, 9, 2, w1.elems))}}, wide));
    t2 = 0x200000100ull;
    w2.nodes.push_back(f.vc().add_node(2, {{qwaxgen::ScalarRun(Scalars(t2, 20, 11, w2.elems))}}, wide));
    f.vc().end_session();
    f.Open();
    qwrRealObject* obj = f.obj();
    if (oc.avl) {
        f.data().svc.vc_container = qwrSingleton::GetInstance()->avlVCContainer;
        f.data().svc.vc_container_type = VCCTNR_AVL;
    }

    ASSERT_EQ(f.LoadAll(), 0);
    for (auto [idcode, w] : {std::pair<uint32_t, Written*>{1, &w1}, {2, &w2}}) {
        SCOPED_TRACE(idcode);
        const std::vector<qwrVCCNode*> nodes = f.Nodes(idcode);
        ASSERT_EQ(nodes.size(), w->nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i) {
            const NodeRef& n = w->nodes[i];
            const qwrVCCTNRNodeUnion* rec = f.table()->GetNodeRecord(nodes[i]);
            EXPECT_EQ(f.table()->GetVCCount(rec), n.count) << i;
            EXPECT_EQ(navdb_U64(f.table()->GetStartXTag(rec)), n.start) << i;
            EXPECT_EQ(navdb_U64(f.table()->GetCloseXTag(rec)), n.close) << i;
            EXPECT_EQ(f.table()->GetBlkType(rec), n.in_chain ? QWR_NAV_BLK_CHAIN : QWR_NAV_BLK_VC) << i;
        }
        EXPECT_EQ(f.Load(idcode), w->elems);
    }
    // The event: one node, one value change at its time.
    const std::vector<qwrVCCNode*> ev = f.Nodes(3);
    ASSERT_EQ(ev.size(), 1u);
    const qwrVCCTNRNodeUnion* rec = f.table()->GetNodeRecord(ev[0]);
    EXPECT_EQ(f.table()->GetVCCount(rec), 1u);
    EXPECT_EQ(navdb_U64(f.table()->GetStartXTag(rec)), 77u);
    EXPECT_EQ(navdb_U64(f.table()->GetCloseXTag(rec)), 77u);
    EXPECT_TRUE(f.table()->GetEventFlag(rec));
    // A var without chain gets no container.
    EXPECT_EQ(f.var(4) ? f.var(4)->vc_container : nullptr, nullptr);
    // Loaded once: a second load reads no chain record.
    const uint64_t read = f.data().navdb->records_read;
    EXPECT_EQ(f.LoadAll(), 0);
    EXPECT_EQ(f.data().navdb->records_read, read);
    (void)obj;
}

INSTANTIATE_TEST_SUITE_P(Orders, NavDBRoundTrip,
                         ::testing::Values(OrderCase{qwaxgen::kHostOrder, false}, OrderCase{qwaxgen::kHostOrder, true},
                                           OrderCase{qwaxgen::kHalfSwapOrder, false},
                                           OrderCase{qwaxgen::kReversedOrder, true},
                                           OrderCase{qwaxgen::kHostOrder, false, true},
                                           OrderCase{qwaxgen::kReversedOrder, true, true}));

}  // namespace

namespace {

using namespace navtest;

// Records without value changes: an event, and one-value blocks holding the
// value bytes followed by the time (c/d values with their 4-byte halves
// exchanged back).
TEST(NavDBRecords, LoneRecordsMakeOneElementBlocks) {
    NavFile f;
    f.vc().begin_session(0, 0x200000000ull);
    f.vc().add_event_node(1, 0x100000005ull);
    f.vc().add_event_node(2, 9, std::make_pair(uint8_t{4}, qwaxgen::Bytes{1, 2, 3, 4}));
    f.vc().add_event_node(3, 11, std::make_pair(uint8_t{10}, qwaxgen::Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    f.vc().end_session();
    f.Open();
    ASSERT_EQ(f.LoadAll(), 0);
    struct Row {
        uint32_t id;
        uint64_t time;
        std::vector<uint8_t> value;
    };
    for (const Row& r : {Row{1, 0x100000005ull, {}}, Row{2, 9, {1, 2, 3, 4}}, Row{3, 11, {1, 2, 3, 4, 5, 6, 7, 8}}}) {
        SCOPED_TRACE(r.id);
        const std::vector<qwrVCCNode*> nodes = f.Nodes(r.id);
        ASSERT_EQ(nodes.size(), 1u);
        const qwrVCCTNRNodeUnion* rec = f.table()->GetNodeRecord(nodes[0]);
        EXPECT_EQ(f.table()->GetVCCount(rec), 1u);
        EXPECT_EQ(navdb_U64(f.table()->GetStartXTag(rec)), r.time);
        EXPECT_EQ(navdb_U64(f.table()->GetCloseXTag(rec)), r.time);
        qwrVCMemHdr* b = f.table()->GetNodeVCMemHdr(nodes[0]);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->vc_elem_count, 1u);
        EXPECT_EQ((b->block_flags & QWR_VCMEM_ROSYNC) != 0, !r.value.empty());
        EXPECT_EQ((b->format_info & QWR_VCMEM_EVENT) != 0, r.value.empty());
        const unsigned char* d = qwrVCMemData(b);
        EXPECT_EQ(std::vector<uint8_t>(d, d + r.value.size()), r.value);
        const unsigned char* tp = d + r.value.size();
        const uint64_t t = b->xtag_type ? (uint64_t{qwrVCLoad32(tp)} << 32) | qwrVCLoad32(tp + 4) : qwrVCLoad32(tp);
        EXPECT_EQ(t, r.time);
    }
}

// Extensions of both record forms are read and the records behind them
// still parse; the values load as written.
TEST(NavDBRecords, ExtendedChainsAreConsumed) {
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed);
        NavFile f;
        std::vector<Elem> w1, w2;
        f.vc().begin_session(0, 100000);
        uint64_t t1 = 1, t2 = 2;
        const qwaxgen::Bytes ext = qwaxgen::SpeedUpExtension(
            5, 33, packed, qwaxgen::PlaneValue(0, {0x12345678u, 1u}, {0u, 0u}), {9, 8, 7, 6, 5}, qwaxgen::kHostOrder);
        qwaxgen::NavOptions o;
        o.extension = ext;
        f.vc().add_node(1, {{qwaxgen::ScalarRun(Scalars(t1, 10, 3, w1))}}, o);
        f.vc().add_chain_node(2, {{qwaxgen::ScalarRun(Scalars(t2, 4, 3, w2))}}, o);
        f.vc().add_node(1, {{qwaxgen::ScalarRun(Scalars(t1, 10, 3, w1))}});
        f.vc().add_node(2, {{qwaxgen::ScalarRun(Scalars(t2, 10, 3, w2))}}, o);
        f.vc().end_session();
        f.Open();
        ASSERT_EQ(f.LoadAll(), 0);
        EXPECT_EQ(f.Nodes(1).size(), 2u);
        EXPECT_EQ(f.Nodes(2).size(), 2u);
        EXPECT_EQ(f.Load(1), w1);
        EXPECT_EQ(f.Load(2), w2);
    }
}

// Runs kept in chain records behind a speed-up value, one per session over
// three sessions, with a plain var beside them: the client's listed load and
// a load over a session range (which walks the chains record by record) both
// begin each run behind its speed-up value.
TEST(NavDBRecords, RunsBehindSpeedUpValuesLoadOnEveryRoad) {
    for (bool packed : {false, true}) {
        for (const char* road : {"listed", "session range", "session range from the second"}) {
            SCOPED_TRACE(std::string(packed ? "packed, " : "") + road);
            NavFile f;
            std::vector<Elem> w1, w2;
            qwaxgen::NavOptions o;
            o.extension = qwaxgen::SpeedUpExtension(5, 33, packed, qwaxgen::PlaneValue(0, {0x12345678u, 1u}, {0u, 0u}),
                                                    {9, 8, 7, 6, 5}, qwaxgen::kHostOrder);
            for (uint64_t s = 0; s < 3; ++s) {
                f.vc().begin_session(s * 1000, (s + 1) * 1000);
                uint64_t t1 = s * 1000 + 1, t2 = s * 1000 + 2;
                f.vc().add_node(1, {{qwaxgen::ScalarRun(Scalars(t1, 10, 3, w1))}});
                f.vc().add_chain_node(2, {{qwaxgen::ScalarRun(Scalars(t2, 4, 3, w2))}}, o);
                f.vc().end_session();
            }
            f.Open();
            size_t from = 0;
            if (std::string(road) == "session range") {
                ASSERT_EQ(f.obj()->qwrSetLoadSessionRange(1, 3), 0);
            } else if (std::string(road) == "session range from the second") {
                // The range and the run before it: every run but the first.
                ASSERT_EQ(f.obj()->qwrSetLoadSessionRange(3, 3), 0);
                from = 1;
            }
            ASSERT_EQ(f.obj()->qwrAddToSignalList(1, nullptr, nullptr), 0);
            ASSERT_EQ(f.obj()->qwrAddToSignalList(2, nullptr, nullptr), 0);
            qwrtest::CaptureStd said;
            ASSERT_EQ(f.obj()->qwrLoadSignals(), 0);
            said.Stop();
            EXPECT_EQ(said.err(), "");
            EXPECT_EQ(dectest::ChainElems(*f.obj(), f.var(1), 1), std::vector<Elem>(w1.begin() + from * 10, w1.end()));
            EXPECT_EQ(dectest::ChainElems(*f.obj(), f.var(2), 1), std::vector<Elem>(w2.begin() + from * 4, w2.end()));
        }
    }
}

}  // namespace

namespace {

using namespace navtest;

// Records of one var in one session: runs in value-change blocks, a run kept
// in its chain record, a one-value record. Both container editions keep
// every record (the AVL edition, once ordering by session, must not take two
// records of one session for the same one), in time order.
TEST(NavDBRecords, EveryRecordOfOneSessionIsKept) {
    for (bool avl : {false, true}) {
        for (bool sessionIdx : {false, true}) {
            SCOPED_TRACE(std::string(avl ? "avl" : "flexible") + (sessionIdx ? ", session indexes" : ""));
            NavFile f;
            if (sessionIdx) f.header().fixed().set(qwaxgen::hdr_fixed::beta_nav_db_vc, 1);
            std::vector<Elem> w;
            uint64_t t = 5;
            f.vc().begin_session(0, 1000);
            f.vc().add_node(1, {{qwaxgen::ScalarRun(Scalars(t, 20, 3, w))}});
            f.vc().add_chain_node(1, {{qwaxgen::ScalarRun(Scalars(t, 1, 3, w))}});
            f.vc().add_node(1, {{qwaxgen::ScalarRun(Scalars(t, 10, 3, w))}});
            f.vc().add_chain_node(1, {{qwaxgen::ScalarRun(Scalars(t, 3, 3, w))}});
            f.vc().add_event_node(1, t + 5, std::make_pair(uint8_t{0}, qwaxgen::Bytes{1}));
            f.vc().end_session();
            f.vc().begin_session(1000, 2000);
            t = 1000;
            f.vc().add_chain_node(1, {{qwaxgen::ScalarRun(Scalars(t, 2, 3, w))}});
            f.vc().add_node(1, {{qwaxgen::ScalarRun(Scalars(t, 10, 3, w))}});
            f.vc().end_session();
            f.Open();
            if (avl) {
                f.data().svc.vc_container = qwrSingleton::GetInstance()->avlVCContainer;
                f.data().svc.vc_container_type = VCCTNR_AVL;
            }
            ASSERT_EQ(f.LoadAll(), 0);
            const std::vector<qwrVCCNode*> nodes = f.Nodes(1);
            ASSERT_EQ(nodes.size(), 7u);
            uint64_t prev = 0;
            for (qwrVCCNode* n : nodes) {
                const uint64_t start = navdb_U64(f.table()->GetStartXTag(f.table()->GetNodeRecord(n)));
                EXPECT_GT(start, prev);
                prev = start;
            }
            // The one-value node: its block holds the value, then its time.
            qwrVCCNode* lone = nodes[4];
            EXPECT_EQ(navdb_U64(f.table()->GetStartXTag(f.table()->GetNodeRecord(lone))), w[33].t + 5);
            const qwrVCMemHdr* b = f.table()->GetNodeVCMemHdr(lone);
            ASSERT_NE(b, nullptr);
            EXPECT_NE(b->block_flags & QWR_VCMEM_ROSYNC, 0);
            EXPECT_EQ(qwrVCMemData(b)[0], 1);
            // The runs' value changes, in order.
            std::vector<Elem> got = f.Load(1);
            ASSERT_EQ(got.size(), w.size() + 1);
            got.erase(got.begin() + 34);
            EXPECT_EQ(got, w);
        }
    }
}

}  // namespace

namespace {

using namespace navtest;

// A run that decoding removes or replaces takes no registered iterator with
// it: an iterator standing on it moves to the run before it (or its
// replacement) and walks on from there; a var's only run stays while an
// iterator is on it.
TEST(NavDBRecords, IteratorsLeaveARunBeforeItGoes) {
    struct Row {
        const char* what;
        size_t runs;
        bool replace;  // the run loses its first value change instead
    };
    for (const Row& row : {Row{"delete the middle run", 3, false}, Row{"delete the only run", 1, false},
                           Row{"replace the middle run", 3, true}}) {
        SCOPED_TRACE(row.what);
        NavFile f;
        std::vector<Elem> w;
        uint64_t t = 5;
        f.vc().begin_session(0, 10000);
        for (size_t r = 0; r < row.runs; ++r) f.vc().add_node(1, {{qwaxgen::ScalarRun(Scalars(t, 10, 3, w))}});
        f.vc().end_session();
        f.Open();
        qwrRealObject* obj = f.obj();
        ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        const std::vector<qwrVCCNode*> nodes = f.Nodes(1);
        ASSERT_EQ(nodes.size(), row.runs);
        qwrVCIterOne* h = obj->CreateVCTrvsHdlByVarPtr(f.var(1), 1);
        ASSERT_NE(h, nullptr);
        const size_t at = row.runs == 1 ? 3 : 13;  // inside the run that goes
        qwaxXTag x{0, static_cast<uint32_t>(w[at].t)};
        ASSERT_EQ(h->qwrGotoXTag(&x, nullptr), 0);
        qwrVCCNode* node = nodes[row.runs == 1 ? 0 : 1];
        size_t expectAt = 0;
        if (row.replace) {
            qwrVCMemHdr* b = f.table()->GetNodeVCMemHdr(node);
            f.table()->DecNodeVCCount(node);
            ASSERT_EQ(obj->RemoveVCMemFirstValue(b, f.var(1)), 0);
            w.erase(w.begin() + 10);
            expectAt = 10;  // the new run's first value change
        } else {
            ASSERT_EQ(obj->DeleteNoVCVCMemAndNode(f.var(1), node, 1), 0);
            if (row.runs == 3) w.erase(w.begin() + 10, w.begin() + 20);
            expectAt = row.runs == 1 ? at : 0;
        }
        std::vector<uint64_t> walked;
        do {
            qwaxXTag now{0, 0};
            ASSERT_EQ(h->qwrGetXTag(&now), 0);
            walked.push_back(now.L);
        } while (walked.size() <= w.size() && h->qwrGotoNextVC() == 0);
        std::vector<uint64_t> want;
        for (size_t i = expectAt; i < w.size(); ++i) want.push_back(w[i].t);
        EXPECT_EQ(walked, want);
        h->qwrFree();
    }
}

}  // namespace

namespace {

using namespace navtest;

// Every width a navigation record's fields can be stored in, in records that
// lie whole in a chain block and in records cut by a block's end: each node
// holds the fields that were written and its var's values load whole.
TEST(NavDBRecords, EveryFieldWidthReadsBackInAndAcrossBlocks) {
    struct Widths {
        const char* name;
        int delta, vc_off, max_delta, count, start, close;
    };
    const Widths rows[] = {
        {"smallest that fit", -1, -1, -1, -1, -1, -1},
        {"4-byte fields", 2, 2, 2, 2, 2, 2},
        {"8-byte offsets and times, 2-byte count", 3, 3, 3, 1, 3, 3},
        {"8-byte start, 2-byte close, 4-byte offsets", 2, 2, 3, 2, 3, 1},
        {"8-byte delta, 2-byte start, 4-byte close", 3, 2, 1, 2, 1, 2},
        {"1-byte delta and count, 4-byte start, 8-byte close", 0, 2, 2, 0, 2, 3},
    };
    for (const uint32_t order : {qwaxgen::kHostOrder, qwaxgen::kReversedOrder}) {
        for (const Widths& w : rows) {
            SCOPED_TRACE(std::string(w.name) + (order == qwaxgen::kHostOrder ? ", host order" : ", reversed order"));
            qwaxgen::VcFileOptions o;
            o.chain_log_8b = w.delta == 3 || w.vc_off == 3;
            NavFile f(order, o);
            f.header().fixed().set(qwaxgen::hdr_fixed::compression_method, 2);  // zlib
            qwaxgen::NavOptions n;
            n.delta_code = w.delta;
            n.vc_off_code = w.vc_off;
            n.max_delta_code = w.max_delta;
            n.count_code = w.count;
            n.start_code = w.start;
            n.close_code = w.close;
            // Interleaved vars with many small nodes: several chain blocks.
            constexpr uint32_t kVars = 8;
            constexpr int kRounds = 2000;
            std::vector<std::vector<NodeRef>> refs(kVars + 1);
            std::vector<std::vector<Elem>> want(kVars + 1);
            f.vc().begin_session(0, 1000000);
            uint64_t t = 1;
            for (int round = 0; round < kRounds; ++round) {
                for (uint32_t id = 1; id <= kVars; ++id) {
                    uint64_t tt = t + id;
                    // Flags and the largest step differ from node to node.
                    n.got_x = (round + id) % 2 == 0;
                    n.got_z = (round + id) % 3 == 0;
                    n.max_delta = (round * 7 + id) % 200;
                    refs[id].push_back(f.vc().add_node(
                        id, {{qwaxgen::ScalarRun(Scalars(tt, 1 + (round + id) % 3, 1, want[id]))}}, n));
                }
                t += 20;
            }
            f.vc().end_session();
            f.Open();
            ASSERT_GE(f.data().flush_hdr.total_vc_chain_blk_count, 3u);
            ASSERT_EQ(f.LoadAll(), 0);
            for (uint32_t id = 1; id <= kVars; ++id) {
                SCOPED_TRACE(id);
                const std::vector<qwrVCCNode*> nodes = f.Nodes(id);
                ASSERT_EQ(nodes.size(), refs[id].size());
                for (size_t i = 0; i < nodes.size(); ++i) {
                    const NodeRef& r = refs[id][i];
                    const qwrVCCTNRNodeUnion* rec = f.table()->GetNodeRecord(nodes[i]);
                    ASSERT_EQ(f.table()->GetVCCount(rec), r.count) << i;
                    ASSERT_EQ(navdb_U64(f.table()->GetStartXTag(rec)), r.start) << i;
                    ASSERT_EQ(navdb_U64(f.table()->GetCloseXTag(rec)), r.close) << i;
                    ASSERT_EQ(f.table()->GetBlkIdx(rec), r.blk_idx) << i;
                    ASSERT_EQ(f.table()->GetBlkOff(rec), r.blk_off) << i;
                    const uint32_t round = static_cast<uint32_t>(i);
                    ASSERT_EQ(navdb_U64(f.table()->GetMaxDeltaXTag(rec)), (round * 7 + id) % 200) << i;
                    ASSERT_EQ(f.table()->GetGotX(rec) != 0, (round + id) % 2 == 0) << i;
                    ASSERT_EQ(f.table()->GetGotZ(rec) != 0, (round + id) % 3 == 0) << i;
                }
                EXPECT_EQ(f.Load(id), want[id]);
            }
        }
    }
}

}  // namespace
