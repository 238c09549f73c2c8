// Loading value changes on demand: a signal array at one time decodes the
// node holding that time, a full-range array every node, and the listed-var
// road every node of every listed var; times at and above 2^32 load exactly
// and each value-change block is decompressed once per load; runs made in
// memory that earlier loads gave back answer as fresh ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "file/scanbuf.h"
#include "qwrVCIterOne.h"
#include "navdb_test_util.h"
#include "load/objdata.h"
#include "sys/hash.h"

namespace {

using namespace navtest;

// Var 1 in three sessions (the last one above 2^32), var 2 in the first and
// the last, var 3 in a record carrying its values.
struct Three {
    std::vector<Elem> w1, w2, w3;
    std::vector<NodeRef> n1;
};

void Build(NavFile& f, Three& w) {
    uint64_t t1 = 1, t2 = 3, t3 = 0xFFFFFFF0ull;
    f.vc().begin_session(0, 1000);
    w.n1.push_back(f.vc().add_node(1, {{qwaxgen::ScalarRun(Scalars(t1, 30, 7, w.w1))}}));
    f.vc().add_node(2, {{qwaxgen::ScalarRun(Scalars(t2, 10, 9, w.w2))}});
    f.vc().end_session();
    f.vc().begin_session(1000, 0x100000000ull);
    t1 = 2000;
    w.n1.push_back(f.vc().add_node(1, {{qwaxgen::ScalarRun(Scalars(t1, 30, 7, w.w1))}}));
    f.vc().add_chain_node(3, {{qwaxgen::ScalarRun(Scalars(t3, 5, 1, w.w3))}});
    f.vc().end_session();
    f.vc().begin_session(0x100000000ull, 0x200000000ull);
    t1 = 0x100000100ull;
    w.n1.push_back(f.vc().add_node(1, {{qwaxgen::ScalarRun(Scalars(t1, 30, 0x10000000, w.w1))}}));
    t2 = 0x100000000ull;
    f.vc().add_node(2, {{qwaxgen::ScalarRun(Scalars(t2, 10, 9, w.w2))}});
    f.vc().end_session();
}

// Loaded nodes of a var.
size_t LoadedNodes(NavFile& f, uint32_t idcode) {
    size_t n = 0;
    for (qwrVCCNode* node : f.Nodes(idcode)) n += f.table()->IsNodeLoaded(node) ? 1 : 0;
    return n;
}

TEST(OnDemand, SignalArrayAtATimeDecodesTheNodeHoldingIt) {
    for (bool off64 : {false, true}) {
        SCOPED_TRACE(off64);
        qwaxgen::VcFileOptions o;
        o.chain_log_8b = off64;
        NavFile f(qwaxgen::kHostOrder, o);
        Three w;
        Build(f, w);
        f.Open();
        int ids[] = {1, -5, 2};
        qwaxXTag at{0, static_cast<uint32_t>(w.n1[1].start + 1)};
        ASSERT_EQ(f.obj()->qwrLoadSignalArray(3, ids, at), 0);
        EXPECT_EQ(LoadedNodes(f, 1), 1u);
        EXPECT_TRUE(f.table()->IsNodeLoaded(f.Nodes(1)[1]));
        // Again at the same time: nothing more is decompressed.
        const uint64_t before = f.data().blk_dcmp_by_stream[QWR_SBUF_STREAM_VC];
        ASSERT_EQ(f.obj()->qwrLoadSignalArray(3, ids, at), 0);
        EXPECT_EQ(f.data().blk_dcmp_by_stream[QWR_SBUF_STREAM_VC], before);
        // Full range: every node, the values as written, 64-bit times included.
        ASSERT_EQ(f.obj()->qwrLoadSignalArrayFullRange(3, ids), 0);
        EXPECT_EQ(LoadedNodes(f, 1), 3u);
        EXPECT_EQ(dectest::ChainElems(*f.obj(), f.var(1)), w.w1);
        EXPECT_EQ(dectest::ChainElems(*f.obj(), f.var(2)), w.w2);
        // An unknown idcode fails the load.
        int bad[] = {1, 1000};
        qwrtest::CaptureStd quiet;
        EXPECT_EQ(f.obj()->qwrLoadSignalArray(2, bad, at), -1);
    }
}

// Puts idcodes on the object's signal list.
void List(NavFile& f, std::vector<qwrSigListEntry>& entries) {
    qwrObjData20* od = f.obj()->obj_data20;
    for (qwrSigListEntry& e : entries) {
        e.var = f.var(static_cast<uint32_t>(e.idcode));
        ASSERT_EQ(sysHashLookup(&od->sig_list, &e), nullptr);
        ASSERT_EQ(sysHashInsert(&od->sig_list, &e), nullptr);
    }
}

TEST(OnDemand, ListedVarsLoadEveryNodeWithEachBlockDecompressedOnce) {
    NavFile f;
    Three w;
    Build(f, w);
    f.Open();
    std::vector<qwrSigListEntry> entries = {{nullptr, 1, nullptr}, {nullptr, 2, nullptr}, {nullptr, 3, nullptr}};
    List(f, entries);
    const uint64_t before = f.data().blk_dcmp_by_stream[QWR_SBUF_STREAM_VC];
    ASSERT_EQ(f.obj()->LoadSignalLOD(0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(f.data().blk_dcmp_by_stream[QWR_SBUF_STREAM_VC] - before, f.data().flush_hdr.total_vc_blk_count);
    EXPECT_EQ(dectest::ChainElems(*f.obj(), f.var(1)), w.w1);
    EXPECT_EQ(dectest::ChainElems(*f.obj(), f.var(2)), w.w2);
    EXPECT_EQ(dectest::ChainElems(*f.obj(), f.var(3)), w.w3);
    EXPECT_EQ(LoadedNodes(f, 1), 3u);
    // Unlisted vars were not decoded.
    sysHashStruct& list = f.obj()->obj_data20->sig_list;
    for (int b = 0; b < list.nBuckets; ++b) list.buckets[b] = nullptr;
    list.count = 0;
}

TEST(OnDemand, FirstNodeOnlySwitch) {
    NavFile f;
    Three w;
    Build(f, w);
    f.Open();
    std::vector<qwrSigListEntry> entries = {{nullptr, 1, nullptr}, {nullptr, 2, nullptr}};
    List(f, entries);
    f.obj()->qwrEnableLoadSignalsOnlyAtFileMinXTag();
    EXPECT_EQ(f.obj()->IsLoadSignalsOnlyAtFileMinXTag(), 1);
    ASSERT_EQ(f.obj()->LoadSignalLOD(0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(LoadedNodes(f, 1), 1u);
    EXPECT_EQ(LoadedNodes(f, 2), 1u);
    f.obj()->qwrDisableLoadSignalsOnlyAtFileMinXTag();
    EXPECT_EQ(f.obj()->IsLoadSignalsOnlyAtFileMinXTag(), 0);
    sysHashStruct& list = f.obj()->obj_data20->sig_list;
    for (int b = 0; b < list.nBuckets; ++b) list.buckets[b] = nullptr;
    list.count = 0;
}

}  // namespace

namespace {

// The value changes of one loaded var through the traversal handle.
std::vector<std::pair<uint64_t, std::string>> Walked(qwrObject* obj, int idcode) {
    std::vector<std::pair<uint64_t, std::string>> out;
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(idcode);
    if (!h) return out;
    for (;;) {
        qwaxXTag t{0, 0};
        h->qwrGetXTag(&t);
        unsigned char* vc = nullptr;
        h->qwrGetVC(&vc);
        const unsigned bytes = std::min(h->qwrGetByteCount(), 256u);
        out.emplace_back(navdb_U64(t), vc ? std::string(reinterpret_cast<const char*>(vc), bytes) : std::string());
        if (h->qwrGotoNextVC() != 0) break;
    }
    h->qwrFree();
    return out;
}

// A wide, deep file (a netlist's shape): with navigation on demand a load of
// one signal looks at that var alone, and answers as the load that reads
// every var's database.
TEST(OnDemand, WideFileLoadsOneSignalWithoutVisitingEveryVar) {
    qwrtest::TempDir dir;
    std::string path = dir.file("wide.qwax");
    qwaxgen::BulkOptions o;
    o.signals = 3000;
    o.changes = 60000;
    o.sessions = 3;
    o.scope_vars = 2;
    o.scope_depth = 12;
    o.scope_fanout = 3;
    {
        qwaxgen::File20 file(qwaxgen::BulkHeader(o));
        file.spill_to(path);
        qwaxgen::WriteBulk(file, o);
        file.close_spill();
    }
    const int idcode = 1234;
    std::vector<std::pair<uint64_t, std::string>> answers[2];
    uint64_t words[2] = {};
    for (int onDemand : {1, 0}) {
        SCOPED_TRACE(onDemand);
        qwrRealObject* obj = qwrRealOf(qwrObject::qwrOpen3(path.data()));
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj->qwrIsLoadNavOnDemandEnabled(), 0);
        if (onDemand) {
            ASSERT_EQ(obj->qwrEnableLoadNavOnDemand(), 0);
            EXPECT_EQ(obj->qwrIsLoadNavOnDemandEnabled(), 1);
        }
        const uint64_t before = obj->data20->navdb->vars_visited;
        const uint64_t entriesBefore = obj->data20->chain_log.entries_read;
        ASSERT_EQ(obj->qwrAddToSignalList(idcode, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        const uint64_t visited = obj->data20->navdb->vars_visited - before;
        const uint64_t entries = obj->data20->chain_log.entries_read - entriesBefore;
        // The listed var and idcode 0, which the loading frame lists with
        // every load of a 2.2+ file; their chain-log entries alone.
        if (onDemand) {
            EXPECT_EQ(visited, 2u) << "only the listed vars";
            EXPECT_EQ(entries, 2u) << "only the listed vars' chain-log entries";
        } else {
            EXPECT_GE(visited, o.signals) << "a small file reads every var's database at once";
            EXPECT_GT(entries, o.signals);
        }
        words[onDemand] = reinterpret_cast<qwrFullVarHolder*>(obj->GetVarHolderPtrByVarIdcode(idcode))->word;
        answers[onDemand] = Walked(obj, idcode);
        EXPECT_EQ(answers[onDemand].size(), obj->qwrGetVCCount(idcode));
        obj->qwrClose();
    }
    EXPECT_GT(answers[1].size(), 10u);
    EXPECT_EQ(answers[1], answers[0]);
    EXPECT_NE(words[1] >> 12, 0u);
    EXPECT_EQ(words[1], words[0]);
}

}  // namespace

namespace {

// A file of every value kind (clocks, toggles, 8- to 1024-bit buses, reals)
// in two sessions.
std::string MixedFile(const qwrtest::TempDir& dir, uint64_t signals, uint64_t changes) {
    std::string path = dir.file("mixed.qwax");
    qwaxgen::BulkOptions o;
    o.signals = signals;
    o.changes = changes;
    o.sessions = 2;
    qwaxgen::File20 file(qwaxgen::BulkHeader(o));
    file.spill_to(path);
    qwaxgen::WriteBulk(file, o);
    file.close_spill();
    return path;
}

// Runs are made in memory given back by earlier loads (blocks of other vars
// and other value kinds, not cleared again): every kind of run answers as
// one loaded by a fresh object, so no decoder reads a byte it did not write.
TEST(Reload, RunsInReusedMemoryAnswerAsFreshOnes) {
    qwrtest::TempDir dir;
    std::string path = MixedFile(dir, 140, 30000);
    const int n = 140;
    // Every second signal, from the last one down (other vars than those
    // whose blocks they take).
    std::vector<int> later;
    for (int id = n; id >= 1; id -= 2) later.push_back(id);
    std::map<int, std::vector<std::pair<uint64_t, std::string>>> fresh;
    {
        qwrObject* obj = qwrObject::qwrOpen3(path.data());
        ASSERT_NE(obj, nullptr);
        for (int id : later) ASSERT_EQ(obj->qwrAddToSignalList(id, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        for (int id : later) fresh[id] = Walked(obj, id);
        obj->qwrClose();
    }
    qwrObject* obj = qwrObject::qwrOpen3(path.data());
    ASSERT_NE(obj, nullptr);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Everything loaded, some unloaded (blocks on the free lists), then
        // all (the regions emptied), then the other set.
        for (int id = 1; id <= n; ++id) ASSERT_EQ(obj->qwrAddToSignalList(id, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        for (int id = 1; id <= n; id += 3) ASSERT_EQ(obj->qwrUnloadSignals(id), 0);
        ASSERT_EQ(obj->qwrResetSignalList(), 0);
        for (int id : later) ASSERT_EQ(obj->qwrAddToSignalList(id, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        for (int id : later) {
            SCOPED_TRACE(id);
            ASSERT_FALSE(fresh[id].empty());
            EXPECT_EQ(Walked(obj, id), fresh[id]);
        }
        ASSERT_EQ(obj->qwrUnloadSignals(), 0);
        ASSERT_EQ(obj->qwrResetSignalList(), 0);
    }
    obj->qwrClose();
}

// A close leaves the blocks of its loads to the regions it drops whole,
// whatever state the loads are in: a whole load, a partial one with some
// vars unloaded, one reloaded after an unload, one with navigation on
// demand. Another object open meanwhile keeps its own loads, and a new one
// taking the memory given back answers as a fresh object.
TEST(Close, AfterAnyLoadStateOtherAndLaterObjectsAnswerAsFresh) {
    qwrtest::TempDir dir;
    std::string path = MixedFile(dir, 120, 20000);
    const int n = 120;
    std::vector<int> odd;
    for (int id = 1; id <= n; id += 2) odd.push_back(id);
    std::map<int, std::vector<std::pair<uint64_t, std::string>>> fresh;
    {
        qwrObject* obj = qwrObject::qwrOpen3(path.data());
        ASSERT_NE(obj, nullptr);
        for (int id : odd) ASSERT_EQ(obj->qwrAddToSignalList(id, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        for (int id : odd) fresh[id] = Walked(obj, id);
        obj->qwrClose();
    }
    const auto listAndLoad = [](qwrObject* obj, int from, int step, int to) {
        for (int id = from; id <= to; id += step) ASSERT_EQ(obj->qwrAddToSignalList(id, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
    };
    const std::vector<std::pair<const char*, std::function<void(qwrObject*)>>> states = {
        {"whole load", [&](qwrObject* obj) { listAndLoad(obj, 1, 1, n); }},
        {"partial load, some unloaded",
         [&](qwrObject* obj) {
             listAndLoad(obj, 2, 3, n);
             for (int id = 2; id <= n; id += 9) ASSERT_EQ(obj->qwrUnloadSignals(id), 0);
         }},
        {"reloaded after an unload",
         [&](qwrObject* obj) {
             listAndLoad(obj, 1, 1, n);
             ASSERT_EQ(obj->qwrUnloadSignals(), 0);
             ASSERT_EQ(obj->qwrResetSignalList(), 0);
             listAndLoad(obj, 3, 4, n);
         }},
        {"navigation on demand",
         [&](qwrObject* obj) {
             ASSERT_EQ(obj->qwrEnableLoadNavOnDemand(), 0);
             listAndLoad(obj, 5, 7, n);
         }},
        {"nothing loaded", [](qwrObject*) {}},
    };
    for (const auto& [name, state] : states) {
        SCOPED_TRACE(name);
        qwrObject* other = qwrObject::qwrOpen3(path.data());
        ASSERT_NE(other, nullptr);
        for (int id : odd) ASSERT_EQ(other->qwrAddToSignalList(id, nullptr, nullptr), 0);
        ASSERT_EQ(other->qwrLoadSignals(), 0);
        // A second open of the path hands back the same object: its close
        // only lets one reference go. The closing one is an object apart.
        qwrObject* shared = qwrObject::qwrOpen3(path.data());
        ASSERT_EQ(shared, other);
        qwrObject* obj = qwrObject::qwrOpenNonSharedObj(path.data());
        ASSERT_NE(obj, nullptr);
        ASSERT_NE(obj, other);
        state(obj);
        shared->qwrClose();
        obj->qwrClose();
        for (int id : odd) EXPECT_EQ(Walked(other, id), fresh[id]) << id;
        other->qwrClose();
        qwrObject* later = qwrObject::qwrOpen3(path.data());
        ASSERT_NE(later, nullptr);
        for (int id : odd) ASSERT_EQ(later->qwrAddToSignalList(id, nullptr, nullptr), 0);
        ASSERT_EQ(later->qwrLoadSignals(), 0);
        for (int id : odd) EXPECT_EQ(Walked(later, id), fresh[id]) << id;
        later->qwrClose();
    }
}

}  // namespace

namespace {

// The blocks of a var's chain from head to tail, each link checked both
// ways; the chain of a loaded var holds the blocks of its nodes in order.
std::vector<qwrVCMemHdr*> ChainOf(qwrRealObject* obj, qwrVar* var) {
    const qwrIVCContainer* t = obj->GetQwaxVCContainer();
    std::vector<qwrVCMemHdr*> out;
    qwrVCMemHdr* prev = nullptr;
    for (qwrVCMemHdr* b = t->GetVarHeadVCMemHdr(var); b && out.size() < 100000; b = b->next_vc_mem) {
        EXPECT_EQ(b->prev_vc_mem, prev);
        out.push_back(b);
        prev = b;
    }
    EXPECT_EQ(t->GetVarTailVCMemHdrRaw(var), prev);
    return out;
}
std::vector<qwrVCMemHdr*> NodeBlocks(qwrRealObject* obj, qwrVar* var) {
    const qwrIVCContainer* t = obj->GetQwaxVCContainer();
    std::vector<qwrVCMemHdr*> out;
    auto* c = static_cast<qwrVCCtnr*>(qwrVarVCContainer(var));
    for (qwrVCCNode* n = c ? t->GetCtnrFirstNode(c) : nullptr; n; n = t->GetNextNodeRaw(n))
        out.push_back(t->GetNodeVCMemHdr(n));
    return out;
}

// The listed-var load decodes a var whose nodes have no blocks yet before it
// links its chain; the array road links every chain first. Both leave each
// var's chain holding its nodes' blocks in order and answer alike, for every
// value kind, whether the var is listed alone, with all others, or again
// after an unload.
TEST(OnDemand, ChainsOfAWholeLoadAreThoseOfTheRoadThatLinksFirst) {
    qwrtest::TempDir dir;
    std::string path = MixedFile(dir, 60, 12000);
    const int n = 60;
    std::vector<int> all;
    for (int id = 1; id <= n; ++id) all.push_back(id);
    std::map<int, std::vector<std::pair<uint64_t, std::string>>> linkedFirst;
    {
        qwrRealObject* obj = qwrRealOf(qwrObject::qwrOpen3(path.data()));
        ASSERT_NE(obj, nullptr);
        ASSERT_EQ(obj->qwrLoadSignalArrayFullRange(n, all.data()), 0);
        for (int id : all) linkedFirst[id] = Walked(obj, id);
        obj->qwrClose();
    }
    const std::vector<std::pair<const char*, std::vector<int>>> lists = {
        {"every var", all}, {"one var", {17}}, {"every third var", {3, 6, 9, 12, 15, 18, 21, 24, 27, 30}}};
    for (const auto& [name, ids] : lists) {
        SCOPED_TRACE(name);
        qwrRealObject* obj = qwrRealOf(qwrObject::qwrOpen3(path.data()));
        ASSERT_NE(obj, nullptr);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            for (int id : ids) ASSERT_EQ(obj->qwrAddToSignalList(id, nullptr, nullptr), 0);
            ASSERT_EQ(obj->qwrLoadSignals(), 0);
            for (int id : ids) {
                SCOPED_TRACE(id);
                qwrVar* var = obj->GetVarPtrByVarIdcode(id);
                ASSERT_NE(var, nullptr);
                const std::vector<qwrVCMemHdr*> chain = ChainOf(obj, var);
                EXPECT_FALSE(chain.empty());
                EXPECT_EQ(chain, NodeBlocks(obj, var));
                EXPECT_EQ(Walked(obj, id), linkedFirst[id]);
            }
            ASSERT_EQ(obj->qwrUnloadSignals(), 0);
            ASSERT_EQ(obj->qwrResetSignalList(), 0);
        }
        obj->qwrClose();
    }
}

// A var whose value size changes from one node to the next (damage) is
// refused when its second node is decoded, which sees the first node's block
// in the var's chain although the chain was not linked before the load; a
// failed load leaves every listed var's chain linked over its nodes.
TEST(OnDemand, ALoadSeesTheBlocksDecodedBeforeAndLinksEveryChainWhenItFails) {
    NavFile f;
    std::vector<Elem> scalars;
    uint64_t t = 1;
    f.vc().begin_session(0, 1000);
    f.vc().add_node(1, {{qwaxgen::BusRun(4, 2, {qwaxgen::BusValue(5, {1, 2}), qwaxgen::BusValue(9, {3, 4})})}});
    f.vc().add_node(2, {{qwaxgen::ScalarRun(Scalars(t, 10, 9, scalars))}});
    f.vc().end_session();
    f.vc().begin_session(1000, 2000);
    t = 1000;
    f.vc().add_node(1, {{qwaxgen::BusRun(4, 3, {qwaxgen::BusValue(1005, {1, 2, 3})})}});
    f.vc().add_node(2, {{qwaxgen::ScalarRun(Scalars(t, 10, 9, scalars))}});
    f.vc().end_session();
    f.Open();
    std::vector<qwrSigListEntry> entries = {{nullptr, 1, nullptr}, {nullptr, 2, nullptr}};
    List(f, entries);
    {
        qwrtest::CaptureStd quiet;
        EXPECT_NE(f.obj()->LoadSignalLOD(0, 0, nullptr, nullptr), 0);
    }
    for (uint32_t id : {1u, 2u}) {
        SCOPED_TRACE(id);
        const std::vector<qwrVCMemHdr*> chain = ChainOf(f.obj(), f.var(id));
        EXPECT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain, NodeBlocks(f.obj(), f.var(id)));
    }
    sysHashStruct& list = f.obj()->obj_data20->sig_list;
    for (int b = 0; b < list.nBuckets; ++b) list.buckets[b] = nullptr;
    list.count = 0;
}

}  // namespace
