// Loading through the signal list on 2.0-2.2 files written by qwaxgen: the
// loaded runs equal what was written, counts, unload and reload, the view
// window, user abort, damaged chains, times above 32 bits, and one
// decompression per block and load.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "load/load_util.h"
#include "qwaxgen.h"
#include "qwaxXTagRange.h"
#include "qwrMinMaxAnalogVal.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "file/qwrData20.h"
#include "file/scanbuf.h"
#include "load/qwrRealObject.h"
#include "support/test_support.h"
#include "support/vc_walk.h"
#include "sys/messages.h"

namespace {

using Elem = loadtest::Change;
using qwaxgen::NodeRef;
using qwaxgen::VcChange;
using qwaxgen::VcSegment;

struct WrittenVar {
    std::vector<Elem> elems;
    std::vector<NodeRef> nodes;
};

// A 2.x file of format 2.2 with scalar vars over several sessions, written
// and opened through the public interface.
class OldFile {
public:
    explicit OldFile(uint32_t order = qwaxgen::kHostOrder, qwaxgen::VcFileOptions opts = {}, uint32_t blockSize = 0,
                     bool old = true, unsigned method = 0)
        : file_(qwaxgen::Header20(2, order)) {
        if (old) file_.header().set_version(2, 2);
        // Configuration 7: value-change blocks by the header's method.
        if (method != 0)
            file_.header().fixed().set(qwaxgen::hdr_fixed::blk_config_num, 7).set(qwaxgen::hdr_fixed::compression_method,
                                                                                  method);
        if (blockSize != 0)
            file_.header().fixed().set(qwaxgen::hdr_fixed::block_size, blockSize).set(qwaxgen::hdr_fixed::try_block_size,
                                                                                      blockSize);
        builder_ = std::make_unique<qwaxgen::VcFileBuilder>(file_, opts);
    }
    ~OldFile() {
        if (obj_ != nullptr) obj_->qwrClose();
    }

    qwaxgen::VcFileBuilder& vc() { return *builder_; }
    qwaxgen::File20& file() { return file_; }

    // n scalar changes of idcode from t on (t advances), one node.
    NodeRef AddScalars(uint32_t idcode, uint64_t& t, size_t n, uint64_t step = 7,
                       const qwaxgen::NavOptions& nav = qwaxgen::NavOptions(), bool inChain = false) {
        std::vector<VcChange> c;
        for (size_t i = 0; i < n; ++i) {
            t += step + (i % 3);
            const uint8_t v = static_cast<uint8_t>((i + idcode) % 4);
            c.push_back(qwaxgen::Scalar(t, v));
            vars_[idcode].elems.push_back(Elem{t, v});
        }
        VcSegment s;
        s.runs = {qwaxgen::ScalarRun(c)};
        s.end_marker = true;
        const NodeRef r = inChain ? builder_->add_chain_node(idcode, s, nav) : builder_->add_node(idcode, s, nav);
        vars_[idcode].nodes.push_back(r);
        return r;
    }

    // Sessions of `perSession` changes for every idcode in ids.
    // Sessions do not overlap: each closes before the next one starts.
    void Sessions(const std::vector<uint32_t>& ids, unsigned sessions, size_t perSession, uint64_t start = 100,
                  uint64_t step = 7, int deltaCode = -1) {
        uint64_t t = start;
        qwaxgen::NavOptions nav;
        nav.delta_code = deltaCode;
        for (unsigned s = 0; s < sessions; ++s) {
            const uint64_t begin = t + 1;
            const uint64_t close = begin + perSession * (step + 2);
            builder_->begin_session(begin, close);
            for (uint32_t id : ids) {
                uint64_t tt = begin;
                AddScalars(id, tt, perSession, step, nav);
            }
            builder_->end_session();
            t = close + 20;
        }
    }

    void Open() {
        builder_->finish();
        path_ = dir_.file("load.qwax");
        file_.write(path_);
        std::string p = path_;
        obj_ = qwrObject::qwrOpen3(p.data());
        ASSERT_NE(obj_, nullptr);
    }

    qwrObject* obj() { return obj_; }
    qwrRealObject* real() { return qwrRealOf(obj_); }
    qwrDisk& disk() { return *static_cast<qwrDisk*>(real()); }
    qwrVar* var(uint32_t id) { return disk().GetVarPtrByVarIdcode(id); }
    std::vector<Elem> Loaded(uint32_t id) { return loadtest::LoadedScalars(disk(), var(id)); }
    const WrittenVar& Written(uint32_t id) { return vars_[id]; }

private:
    qwrtest::TempDir dir_;
    qwaxgen::File20 file_;
    std::unique_ptr<qwaxgen::VcFileBuilder> builder_;
    std::map<uint32_t, WrittenVar> vars_;
    std::string path_;
    qwrObject* obj_ = nullptr;
};

// ---- loading equals writing -------------------------------------------------------------------

struct LoadRow {
    const char* name;
    uint32_t order;
    bool off8;
    uint64_t start;
    unsigned method = 0;
};

class LoadWritten : public ::testing::TestWithParam<LoadRow> {};

TEST_P(LoadWritten, RunsCountsUnloadAndReload) {
    const LoadRow& row = GetParam();
    qwaxgen::VcFileOptions o;
    o.chain_log_8b = row.off8;
    OldFile f(row.order, o, 0, true, row.method);
    if (row.off8) f.file().header().flush().set(qwaxgen::hdr_flush::vc_log_uoff_is_8b, 1);
    const std::vector<uint32_t> ids = {1, 2, 3, 5};
    f.Sessions(ids, 3, 40, row.start);
    f.Open();
    qwrObject* o2 = f.obj();
    for (uint32_t id : {1u, 3u, 5u}) ASSERT_EQ(o2->qwrAddToSignalList(static_cast<int>(id), nullptr, nullptr), 0);
    ASSERT_EQ(o2->qwrLoadSignals(), 0);
    for (uint32_t id : {1u, 3u, 5u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(f.Loaded(id), f.Written(id).elems);
        EXPECT_EQ(o2->qwrGetVCCount(static_cast<int>(id)), f.Written(id).elems.size());
    }
    EXPECT_EQ(o2->qwrGetVCCount(2), 0u) << "a var not listed is not loaded";
    // A second load reads nothing again.
    ASSERT_EQ(o2->qwrLoadSignals(), 0);
    EXPECT_EQ(o2->qwrGetVCCount(1), f.Written(1).elems.size());
    // Unload one, all; reload.
    EXPECT_EQ(o2->qwrUnloadSignals(3), 0);
    EXPECT_EQ(o2->qwrGetVCCount(3), 0u);
    EXPECT_EQ(o2->qwrGetVCCount(1), f.Written(1).elems.size());
    EXPECT_EQ(o2->qwrUnloadSignals(), 0);
    for (uint32_t id : {1u, 3u, 5u}) EXPECT_EQ(o2->qwrGetVCCount(static_cast<int>(id)), 0u);
    ASSERT_EQ(o2->qwrLoadSignals(), 0);
    for (uint32_t id : {1u, 3u, 5u}) EXPECT_EQ(f.Loaded(id), f.Written(id).elems);
    // An idcode array.
    int arr[] = {2};
    EXPECT_EQ(o2->qwrLoadSignalArray(1, arr), 0);
    EXPECT_EQ(f.Loaded(2), f.Written(2).elems);
}

INSTANTIATE_TEST_SUITE_P(Files, LoadWritten,
                         ::testing::Values(LoadRow{"host", qwaxgen::kHostOrder, false, 100},
                                           LoadRow{"reversed", 0x04030201u, false, 100},
                                           LoadRow{"wide_offsets", qwaxgen::kHostOrder, true, 100},
                                           LoadRow{"times_above_32_bits", qwaxgen::kHostOrder, true,
                                                   (uint64_t{1} << 32) - 50},
                                           LoadRow{"zlib_blocks", qwaxgen::kHostOrder, false, 100, 2},
                                           LoadRow{"zstd_blocks", 0x04030201u, false, 100, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the signal list ---------------------------------------------------------------------------

TEST(SignalList, AddResetAndLookUp) {
    qwaxgen::VcFileOptions o;
    o.max_idcode = 5000;
    OldFile f(qwaxgen::kHostOrder, o);
    f.Sessions({1}, 1, 3);
    f.Open();
    qwrObject* obj = f.obj();
    EXPECT_EQ(obj->qwrResetSignalList(), -1) << "an empty list";
    EXPECT_EQ(obj->qwrAddToSignalList(-1, nullptr, nullptr), -1);
    EXPECT_EQ(obj->qwrAddToSignalList(5001, nullptr, nullptr), -1) << "beyond the largest idcode";
    EXPECT_EQ(obj->qwrIsInSignalList(5001), 0);
    // More entries than the first bucket array holds: every one stays found
    // after the list grows, and adding again adds nothing.
    for (int id = 0; id <= 5000; ++id) ASSERT_EQ(obj->qwrAddToSignalList(id, nullptr, nullptr), 0) << id;
    for (int id = 0; id <= 5000; ++id) ASSERT_EQ(obj->qwrIsInSignalList(id), 1) << id;
    for (int id = 0; id <= 5000; id += 7) ASSERT_EQ(obj->qwrAddToSignalList(id, nullptr, nullptr), 0);
    EXPECT_EQ(f.real()->GetObjData20()->sig_list.count, 5001);
    // Entries lie side by side in a few slabs: most have a neighbour one
    // entry away (a block of its own each would sit a tag and a class step
    // apart).
    std::set<const qwrSigListEntry*> first;
    {
        const qwrObjData20* od = f.real()->GetObjData20();
        for (int b = 0; b < od->sig_list.nBuckets; ++b)
            for (auto* e = static_cast<const qwrSigListEntry*>(od->sig_list.buckets[b]); e != nullptr; e = e->next)
                first.insert(e);
        size_t packed = 0;
        for (const qwrSigListEntry* e : first) packed += first.count(e + 1);
        EXPECT_GE(packed, first.size() - 64) << "entries packed in slabs";
    }
    ASSERT_EQ(first.size(), 5001u);
    EXPECT_EQ(obj->qwrResetSignalList(), 0);
    EXPECT_EQ(obj->qwrIsInSignalList(3), 0);
    EXPECT_EQ(f.real()->GetObjData20()->sig_list.count, 0);
    EXPECT_EQ(obj->qwrLoadSignals(), 0) << "an empty list loads nothing";

    // A list made again after the reset takes the entries' pages again: each
    // entry holds its own idcode and var, and none of the old list is found.
    for (int id = 5000; id >= 1000; --id) ASSERT_EQ(obj->qwrAddToSignalList(id, nullptr, nullptr), 0) << id;
    const qwrObjData20* od = f.real()->GetObjData20();
    EXPECT_EQ(od->sig_list.count, 4001);
    for (int id : {0, 3, 999}) EXPECT_EQ(obj->qwrIsInSignalList(id), 0) << id;
    int seen = 0;
    for (int b = 0; b < od->sig_list.nBuckets; ++b)
        for (auto* e = static_cast<const qwrSigListEntry*>(od->sig_list.buckets[b]); e != nullptr; e = e->next, ++seen) {
            ASSERT_TRUE(e->idcode >= 1000 && e->idcode <= 5000) << e->idcode;
            ASSERT_EQ(e->var, f.real()->GetVarPtrByVarIdcode(e->idcode)) << e->idcode;
            ASSERT_EQ(first.count(e), 1u) << "entry " << e->idcode << " is not in the first list's memory";
        }
    EXPECT_EQ(seen, 4001);
    EXPECT_EQ(obj->qwrLoadSignals(), 0);
}

TEST(SignalList, ResetMakesUnloadFreeEveryVar) {
    OldFile f;
    f.Sessions({1, 2}, 1, 10);
    f.Open();
    qwrObject* obj = f.obj();
    ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrAddToSignalList(2, nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    ASSERT_EQ(obj->qwrResetSignalList(), 0);
    EXPECT_EQ(obj->qwrGetVCCount(1), 10u) << "a reset keeps what is loaded";
    EXPECT_EQ(obj->qwrUnloadSignals(), 0);
    EXPECT_EQ(obj->qwrGetVCCount(1), 0u);
    EXPECT_EQ(obj->qwrGetVCCount(2), 0u);
}

TEST(SignalList, AVarStillInUseIsNotUnloaded) {
    OldFile f;
    f.Sessions({1, 2}, 1, 10);
    f.Open();
    qwrObject* obj = f.obj();
    ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrAddToSignalList(2, nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    f.var(1)->ref_count = 1;  // as an open traverse handle keeps it
    EXPECT_EQ(obj->qwrUnloadSignals(), 33);
    EXPECT_EQ(obj->qwrGetVCCount(1), 10u);
    EXPECT_EQ(obj->qwrGetVCCount(2), 0u);
    int ids[] = {1, 2};
    EXPECT_EQ(obj->qwrUnloadSignals(ids, 2), 33);
    f.var(1)->ref_count = 0;
    EXPECT_EQ(obj->qwrUnloadSignals(ids, 2), 0);
    EXPECT_EQ(obj->qwrGetVCCount(1), 0u);
    EXPECT_EQ(obj->qwrUnloadSignals(9999), -1) << "an idcode the file does not have";
}

// ---- decompressions ---------------------------------------------------------------------------

TEST(WholeFileLoad, EachBlockIsDecompressedOncePerLoad) {
    qwaxgen::VcFileOptions o;
    OldFile f(qwaxgen::kHostOrder, o, 0x4000);
    const std::vector<uint32_t> ids = {1, 2, 3, 4, 5, 6};
    f.Sessions(ids, 3, 1500);
    f.Open();
    qwrData20* d = f.disk().data20;
    size_t blocks = d->vc_blk_layouts.read_count + d->vc_chain_blk_layouts.read_count;
    ASSERT_GT(d->vc_blk_layouts.read_count, 3u) << "runs spread over several blocks per session";
    for (uint32_t id : ids) ASSERT_EQ(f.obj()->qwrAddToSignalList(static_cast<int>(id), nullptr, nullptr), 0);
    d->dot_count = 0;
    d->show_dots = 1;
    qwrtest::CaptureStd capture;
    ASSERT_EQ(f.obj()->qwrLoadSignals(), 0);
    capture.Stop();
    d->show_dots = 0;
    EXPECT_EQ(d->dot_count, blocks);
    for (uint32_t id : ids) EXPECT_EQ(f.Loaded(id), f.Written(id).elems);
}

// Every loading road, twice (a load after an unload reads again): each
// value-change and chain block is decompressed once per load, and the
// values are those written.
TEST(EveryRoad, EachBlockIsDecompressedOncePerLoad) {
    struct Row {
        const char* name;
        bool old;         // format 2.2: the whole-file road
        bool onDemand;    // navigation on demand
        bool range;       // sessions 2..3 only
        unsigned method;  // 2: zlib, 3: zstd
    };
    const Row rows[] = {
        {"whole_file", true, false, false, 2},
        {"navigation_every_var", false, false, false, 3},
        {"navigation_on_demand", false, true, false, 2},
        {"session_range", false, false, true, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qwaxgen::VcFileOptions o;
        OldFile f(qwaxgen::kHostOrder, o, 0x4000, row.old, row.method);
        const std::vector<uint32_t> ids = {1, 2, 3, 4, 5, 6};
        f.Sessions(ids, 3, 1500);
        f.Open();
        qwrData20* d = f.disk().data20;
        const size_t blocks = d->vc_blk_layouts.read_count + d->vc_chain_blk_layouts.read_count;
        ASSERT_GT(d->vc_blk_layouts.read_count, 3u) << "runs spread over several blocks per session";
        if (row.onDemand) {
            ASSERT_EQ(f.obj()->qwrEnableLoadNavOnDemand(), 0);
        }
        if (row.range) {
            ASSERT_EQ(f.obj()->qwrSetLoadSessionRange(2, 3), 0);
        }
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);
            for (uint32_t id : ids) ASSERT_EQ(f.obj()->qwrAddToSignalList(static_cast<int>(id), nullptr, nullptr), 0);
            d->dot_count = 0;
            d->show_dots = 1;
            qwrtest::CaptureStd capture;
            ASSERT_EQ(f.obj()->qwrLoadSignals(), 0);
            capture.Stop();
            d->show_dots = 0;
            // Every block holds runs of the listed vars: each once.
            EXPECT_EQ(d->dot_count, blocks);
            for (uint32_t id : ids) {
                const std::vector<Elem>& all = f.Written(id).elems;
                // Sessions 2 and 3 and the run before them: every run here.
                EXPECT_EQ(f.Loaded(id), all) << id;
            }
            ASSERT_EQ(f.obj()->qwrUnloadSignals(), 0);
        }
    }
}

// ---- user abort ---------------------------------------------------------------------------------

int AbortAlways() { return 1; }

TEST(WholeFileLoad, UserAbortAnswers89AndALaterLoadCompletes) {
    OldFile f;
    f.Sessions({1, 2, 3}, 2, 10);
    f.Open();
    for (int id : {1, 2, 3}) ASSERT_EQ(f.obj()->qwrAddToSignalList(id, nullptr, nullptr), 0);
    sysUserAbortHook = &AbortAlways;
    qwrtest::CaptureStd capture;
    const qwaxRC rc = f.obj()->qwrLoadSignals();
    capture.Stop();
    sysUserAbortHook = nullptr;
    EXPECT_EQ(rc, 89);
    EXPECT_EQ(f.obj()->qwrLoadSignals(), 0);
    for (uint32_t id : {1u, 2u, 3u}) EXPECT_EQ(f.Loaded(id), f.Written(id).elems);
}

// The host's busy callbacks as a load sees them: each busy text is closed by
// a busy-off whether the load finishes or is aborted, and an object whose
// busy checking is stopped sends nothing and is never aborted.
struct BusyTraffic {
    static inline std::vector<std::string> ons;
    static inline int offs = 0;
    static void On(const char* text) { ons.emplace_back(text); }
    static void Off() { ++offs; }
};

TEST(WholeFileLoad, BusyTrafficIsPairedAndStoppedBusyCheckingSilencesIt) {
    struct Row {
        const char* what;
        bool stopped;  // qwrStopBusyChecking before the load
        bool abort;    // the user-abort callback answers 1
        qwaxRC rc;
    };
    const Row rows[] = {
        {"load runs to its end", false, false, 0},
        {"user aborts", false, true, 89},
        {"busy checking stopped, abort asked", true, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OldFile f;
        f.Sessions({1, 2, 3}, 2, 10);
        f.Open();
        for (int id : {1, 2, 3}) ASSERT_EQ(f.obj()->qwrAddToSignalList(id, nullptr, nullptr), 0);
        if (row.stopped) {
            EXPECT_EQ(f.obj()->qwrStopBusyChecking(), 1);
        }
        BusyTraffic::ons.clear();
        BusyTraffic::offs = 0;
        sysBusyOnHook = &BusyTraffic::On;
        sysBusyOffHook = &BusyTraffic::Off;
        sysUserAbortHook = row.abort ? &AbortAlways : nullptr;
        qwrtest::CaptureStd capture;
        const qwaxRC rc = f.obj()->qwrLoadSignals();
        capture.Stop();
        sysBusyOnHook = nullptr;
        sysBusyOffHook = nullptr;
        sysUserAbortHook = nullptr;
        EXPECT_EQ(rc, row.rc);
        if (row.stopped) {
            EXPECT_TRUE(BusyTraffic::ons.empty());
            EXPECT_EQ(BusyTraffic::offs, 0);
            EXPECT_EQ(f.obj()->qwrResumeBusyChecking(), 0);
        } else {
            ASSERT_FALSE(BusyTraffic::ons.empty());
            EXPECT_EQ(BusyTraffic::ons.front(), "QWAX Reader: decompressing data ...\n");
            EXPECT_EQ(static_cast<int>(BusyTraffic::ons.size()), BusyTraffic::offs);
        }
        EXPECT_EQ(capture.err().find("Abort decompressing data ...\n") != std::string::npos, row.rc == 89)
            << capture.err();
        if (rc == 0) {
            for (uint32_t id : {1u, 2u, 3u}) EXPECT_EQ(f.Loaded(id), f.Written(id).elems) << id;
        }
    }
}

// ---- damaged chains ----------------------------------------------------------------------------

// Files of two sessions whose chain of idcode 1 is damaged.
struct DamageRow {
    const char* name;
    std::function<void(OldFile&)> damage;
};
const std::vector<DamageRow>& DamagedChainRows() {
    static const std::vector<DamageRow> rows = {
        {"delta_points_forward",
         [](OldFile& f) { f.vc().redirect_chain(f.Written(1).nodes[0], f.Written(1).nodes[2]); }},
        {"newest_offset_past_the_end",
         [](OldFile& f) {
             qwaxgen::ChainLogEntry e;
             e.offset = 0x7FFFFFF0u;
             f.vc().set_chain_log_entry(1, e);
         }},
    };
    return rows;
}

TEST(WholeFileLoad, DamagedChainsFailWithoutHanging) {
    for (const DamageRow& row : DamagedChainRows()) {
        SCOPED_TRACE(row.name);
        OldFile f;
        f.Sessions({1, 2}, 3, 10, 100, 7, 2);
        row.damage(f);
        f.Open();
        ASSERT_EQ(f.obj()->qwrAddToSignalList(1, nullptr, nullptr), 0);
        qwrtest::CaptureStd capture;
        const qwaxRC rc = f.obj()->qwrLoadSignals();
        capture.Stop();
        EXPECT_NE(rc, 0);
        EXPECT_NE(rc, 89);
    }
}

// ---- load on demand by session ------------------------------------------------------------------

// A jump loads only the sessions it needs; a damaged chain fails the move
// without hanging; an abort loads nothing and a later move loads in full.
TEST(SessionLoadOnDemand, LoadsOnlyWhatAJumpNeeds) {
    OldFile f;
    f.Sessions({1, 2}, 4, 10);
    f.Open();
    ASSERT_EQ(f.obj()->qwrEnableLoadOnDemand(), 0);
    int ids[] = {2};
    qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    const NodeRef& third = f.Written(1).nodes[2];
    qwaxXTag t{0, static_cast<uint32_t>(third.start + 3)};
    const uint64_t* dcmp = f.real()->data20->blk_dcmp_by_stream;
    const uint64_t before = dcmp[QWR_SBUF_STREAM_VC];
    ASSERT_EQ(h->qwrGotoXTag(&t, 1, ids), 0);
    // Session 3 and the run just before it, for both vars.
    for (uint32_t id : {1u, 2u}) {
        const std::vector<Elem>& all = f.Written(id).elems;
        EXPECT_EQ(f.Loaded(id), std::vector<Elem>(all.begin() + 10, all.begin() + 30)) << id;
    }
    // Each value-change block holding those runs was decompressed once.
    std::set<uint32_t> blocks;
    for (uint32_t id : {1u, 2u})
        for (size_t k : {1u, 2u}) blocks.insert(f.Written(id).nodes[k].blk_idx);
    EXPECT_EQ(dcmp[QWR_SBUF_STREAM_VC] - before, blocks.size());
    // Again into the same session: nothing is read.
    const uint64_t again = dcmp[QWR_SBUF_STREAM_VC];
    ASSERT_EQ(h->qwrGotoXTag(&t, 1, ids), 0);
    EXPECT_EQ(dcmp[QWR_SBUF_STREAM_VC], again);
    h->qwrFree();
}

// Jumps that load the sessions in any order leave each var with every
// value change once, in time order, as a whole load gives; unloaded and
// loaded again in another order, the same.
TEST(SessionLoadOnDemand, SessionsLoadedInAnyOrderJoinInTimeOrder) {
    OldFile f;
    f.Sessions({1, 2}, 5, 10);
    f.Open();
    ASSERT_EQ(f.obj()->qwrEnableLoadOnDemand(), 0);
    const std::vector<std::vector<size_t>> orders = {{4, 0, 2, 1, 3}, {2, 3, 1, 4, 0}, {0, 4, 1, 3, 2}};
    for (const std::vector<size_t>& order : orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        int ids[] = {2};
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        for (size_t k : order) {
            const NodeRef& node = f.Written(1).nodes[k];
            qwaxXTag t{0, static_cast<uint32_t>(node.start + 3)};
            ASSERT_EQ(h->qwrGotoXTag(&t, 1, ids), 0) << k;
            // The first jump loads a part only: the rest comes later.
            if (k == order.front()) {
                EXPECT_LT(f.Loaded(1).size(), f.Written(1).elems.size());
            }
        }
        for (uint32_t id : {1u, 2u}) EXPECT_EQ(f.Loaded(id), f.Written(id).elems) << id;
        h->qwrFree();
        ASSERT_EQ(f.obj()->qwrUnloadSignals(1), 0);
        ASSERT_EQ(f.obj()->qwrUnloadSignals(2), 0);
        for (uint32_t id : {1u, 2u}) EXPECT_TRUE(f.Loaded(id).empty()) << id;
    }
}

TEST(SessionLoadOnDemand, DamagedChainsFailWithoutHanging) {
    for (const DamageRow& row : DamagedChainRows()) {
        SCOPED_TRACE(row.name);
        OldFile f;
        f.Sessions({1, 2}, 3, 10, 100, 7, 2);
        row.damage(f);
        f.Open();
        ASSERT_EQ(f.obj()->qwrEnableLoadOnDemand(), 0);
        int ids[] = {1};
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        qwrtest::CaptureStd capture;
        qwaxXTag t{0, 5};
        const qwaxRC rc = h->qwrGotoXTag(&t, 1, ids);
        capture.Stop();
        EXPECT_NE(rc, 0);
        h->qwrFree();
    }
}

TEST(SessionLoadOnDemand, AbortLoadsNothingAndALaterMoveLoadsInFull) {
    OldFile f;
    f.Sessions({1, 2, 3}, 3, 10);
    f.Open();
    ASSERT_EQ(f.obj()->qwrEnableLoadOnDemand(), 0);
    int ids[] = {2, 3};
    qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    qwaxXTag late{0, 0xFFFFFFF0u};
    sysUserAbortHook = &AbortAlways;
    qwrtest::CaptureStd capture;
    EXPECT_EQ(h->qwrGotoXTag(&late, 2, ids), 89);
    capture.Stop();
    sysUserAbortHook = nullptr;
    for (uint32_t id : {1u, 2u, 3u}) EXPECT_TRUE(f.Loaded(id).empty()) << id;
    // From the first change to the last, session by session.
    qwaxXTag early{0, static_cast<uint32_t>(f.Written(1).elems.front().t)};
    ASSERT_EQ(h->qwrGotoXTag(&early, 2, ids), 0);
    while (h->qwrGotoNextVC(2, ids) == 0) {
    }
    for (uint32_t id : {1u, 2u, 3u}) EXPECT_EQ(f.Loaded(id), f.Written(id).elems) << id;
    h->qwrFree();
}

// ---- view window -------------------------------------------------------------------------------

TEST(ViewWindow, LimitsTheRunsLoaded) {
    OldFile f;
    f.Sessions({1, 2}, 4, 10);
    f.Open();
    qwrObject* obj = f.obj();
    qwaxXTagRange* range = nullptr;
    EXPECT_EQ(obj->qwrGetViewWindow(range), 127);
    EXPECT_EQ(range, nullptr);
    // The window covers the third session only.
    const std::vector<NodeRef>& n1 = f.Written(1).nodes;
    qwaxXTag start{static_cast<uint32_t>(n1[2].start >> 32), static_cast<uint32_t>(n1[2].start)};
    qwaxXTag close{static_cast<uint32_t>(n1[2].close >> 32), static_cast<uint32_t>(n1[2].close)};
    ASSERT_EQ(obj->qwrSetViewWindow(&start, &close), 0);
    EXPECT_EQ(obj->qwrIsViewWindowSet(), 1);
    ASSERT_EQ(obj->qwrGetViewWindow(range), 0);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->min_L, start.L);
    EXPECT_EQ(range->max_L, close.L);
    ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    // Session 3's run and the run just before the window (session 2).
    const std::vector<Elem>& all = f.Written(1).elems;
    std::vector<Elem> want(all.begin() + 10, all.begin() + 30);
    EXPECT_EQ(f.Loaded(1), want);
    // Without the window the next load reads everything again.
    ASSERT_EQ(obj->qwrUnloadSignals(), 0);
    ASSERT_EQ(obj->qwrDeleteViewWindow(), 0);
    EXPECT_EQ(obj->qwrIsViewWindowSet(), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    EXPECT_EQ(f.Loaded(1), all);
}

// Windows at the edges of the file and between its sessions: the runs of
// the sessions the window reaches and the run just before it. Four sessions
// of one run each, 21 time units apart; the second file's first session
// crosses 2^32.
TEST(ViewWindow, EdgesOfTheFileAndGapsBetweenSessions) {
    for (uint64_t base : {uint64_t{100}, (uint64_t{1} << 32) - 50}) {
        SCOPED_TRACE(base);
        OldFile f;
        f.Sessions({1}, 4, 10, base);
        f.Open();
        qwrObject* obj = f.obj();
        // Session s opens at base + 1 + 111s and closes 90 later.
        auto open = [&](unsigned s) { return base + 1 + 111 * s; };
        auto close = [&](unsigned s) { return open(s) + 90; };
        struct Row {
            const char* name;
            uint64_t a, b;
            std::vector<unsigned> runs;
        } rows[] = {
            {"around the whole file", 0, close(3) + 1000, {0, 1, 2, 3}},
            {"before the first change", base - 40, open(0) - 1, {0}},
            {"in the gap after session 2", close(1) + 3, open(2) - 3, {1, 2}},
            {"after the last session", close(3) + 100, close(3) + 200, {3}},
            {"closing on a session's close", open(1), close(1), {0, 1, 2}},
            {"inside the session that crosses 2^32", open(0) + 50, open(0) + 60, {0}},
        };
        const std::vector<Elem>& all = f.Written(1).elems;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            qwaxXTag a{static_cast<uint32_t>(row.a >> 32), static_cast<uint32_t>(row.a)};
            qwaxXTag b{static_cast<uint32_t>(row.b >> 32), static_cast<uint32_t>(row.b)};
            ASSERT_EQ(obj->qwrUnloadSignals(), 0);
            ASSERT_EQ(obj->qwrResetViewWindow(&a, &b), 0);
            ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
            ASSERT_EQ(obj->qwrLoadSignals(), 0);
            std::vector<Elem> want;
            for (unsigned r : row.runs) want.insert(want.end(), all.begin() + 10 * r, all.begin() + 10 * (r + 1));
            EXPECT_EQ(f.Loaded(1), want);
        }
    }
}

// ---- load-session range (format 2.3 and later) -------------------------------------------------

TEST(SessionRange, LoadsTheChosenSessionsAndTheRunBeforeThem) {
    struct Row {
        const char* name;
        uint64_t start;
        bool off8;
    };
    for (const Row& row : {Row{"narrow", 100, false}, Row{"times_above_32_bits", (uint64_t{1} << 32) + 9, true}}) {
        SCOPED_TRACE(row.name);
        qwaxgen::VcFileOptions o;
        o.chain_log_8b = row.off8;
        OldFile f(qwaxgen::kHostOrder, o, 0, false);
        f.Sessions({1, 2}, 4, 10, row.start);
        f.Open();
        qwrObject* obj = f.obj();
        EXPECT_EQ(obj->qwrSetLoadSessionRange(3, 2), -1);
        EXPECT_EQ(obj->qwrSetLoadSessionRange(0, 2), -1);
        ASSERT_EQ(obj->qwrSetLoadSessionRange(2, 3), 0);
        ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        const std::vector<Elem>& all = f.Written(1).elems;
        EXPECT_EQ(f.Loaded(1), std::vector<Elem>(all.begin(), all.begin() + 30));
        EXPECT_EQ(obj->qwrGetVCCount(2), 0u);
        // (2, 99) reaches to the last session.
        ASSERT_EQ(obj->qwrUnloadSignals(), 0);
        ASSERT_EQ(obj->qwrSetLoadSessionRange(2, 99), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        EXPECT_EQ(f.Loaded(1), all);
    }
}

TEST(SessionRange, ByTimeMapsTimesOntoSessions) {
    OldFile f(qwaxgen::kHostOrder, {}, 0, false);
    f.Sessions({1}, 5, 10);
    f.Open();
    qwrObject* obj = f.obj();
    const std::vector<NodeRef>& n = f.Written(1).nodes;
    qwaxXTag start{0, static_cast<uint32_t>(n[1].start)}, close{0, static_cast<uint32_t>(n[2].close)};
    EXPECT_EQ(obj->qwrSetLoadSessionRangeByTime(&close, &start), -1);
    ASSERT_EQ(obj->qwrSetLoadSessionRangeByTime(&start, &close), 0);
    ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    // Sessions 2 and 3, the run before them, and the session that first
    // starts after the range (the mapping's last block includes it).
    const std::vector<Elem>& all = f.Written(1).elems;
    EXPECT_EQ(f.Loaded(1), std::vector<Elem>(all.begin(), all.begin() + 40));
}

TEST(SessionRange, AFileBefore23IgnoresIt) {
    OldFile f;
    f.Sessions({1}, 3, 5);
    f.Open();
    EXPECT_EQ(f.obj()->qwrSetLoadSessionRange(2, 2), 0);
    ASSERT_EQ(f.obj()->qwrAddToSignalList(1, nullptr, nullptr), 0);
    ASSERT_EQ(f.obj()->qwrLoadSignals(), 0);
    EXPECT_EQ(f.Loaded(1), f.Written(1).elems);
}

}  // namespace

namespace {

// Var 1 with two runs in session 1, the second in the next value-change
// block (filler bytes between them), and one run in each later session;
// var 2 with one run per session.
void TwoRunsInTheFirstSession(OldFile& f, unsigned sessions) {
    uint64_t t = 100;
    for (unsigned s = 0; s < sessions; ++s) {
        const uint64_t begin = t + 1;
        f.vc().begin_session(begin, begin + 1000);
        uint64_t t1 = begin, t2 = begin;
        f.AddScalars(1, t1, 10);
        if (s == 0) {
            f.vc().place_vc(qwaxgen::Bytes(f.vc().vc_block_size(), 0));
            f.AddScalars(1, t1, 10);
        }
        f.AddScalars(2, t2, 10);
        f.vc().end_session();
        t = begin + 1000 + 20;
    }
}

TEST(SessionRange, AFirstSessionInTheRangeLoadsEveryRunOfIt) {
    OldFile f(qwaxgen::kHostOrder, {}, 0, false);
    TwoRunsInTheFirstSession(f, 7);
    f.Open();
    const std::vector<NodeRef>& n1 = f.Written(1).nodes;
    ASSERT_NE(n1[0].blk_idx, n1[1].blk_idx) << "the two runs of session 1 lie in different value-change blocks";
    const uint32_t cbs = f.vc().chain_block_size();
    ASSERT_EQ(n1[0].chain_off / cbs, 0u) << "their records lie in chain block 0";
    ASSERT_EQ(n1[1].chain_off / cbs, 0u);
    qwrObject* obj = f.obj();
    ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrAddToSignalList(2, nullptr, nullptr), 0);
    const std::vector<Elem>& all1 = f.Written(1).elems;
    // (1, n): everything, as the whole-file road gives it.
    ASSERT_EQ(obj->qwrSetLoadSessionRange(1, 7), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    EXPECT_EQ(f.Loaded(1), all1);
    EXPECT_EQ(f.Loaded(2), f.Written(2).elems);
    // (1, 1): both runs of session 1.
    ASSERT_EQ(obj->qwrUnloadSignals(), 0);
    ASSERT_EQ(obj->qwrSetLoadSessionRange(1, 1), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    EXPECT_EQ(f.Loaded(1), std::vector<Elem>(all1.begin(), all1.begin() + 20));
    // (2, n): the newest run of session 1 is the one run before the range.
    ASSERT_EQ(obj->qwrUnloadSignals(), 0);
    ASSERT_EQ(obj->qwrSetLoadSessionRange(2, 7), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    EXPECT_EQ(f.Loaded(1), std::vector<Elem>(all1.begin() + 10, all1.end()));
}

// Runs of one session in a value-change block and in a chain record: the
// chain record's run is another block of the same session, neither taken for
// the other nor linked out of time order. Var 1: per session a run in a
// value-change block, then a short run in its chain record, then (session 1
// only) another run in the next value-change block.
TEST(SessionRange, RunsInChainRecordsAndBlocksOfOneSession) {
    OldFile f(qwaxgen::kHostOrder, {}, 0, false);
    uint64_t t = 100;
    for (unsigned s = 0; s < 3; ++s) {
        f.vc().begin_session(t + 1, t + 1000);
        uint64_t t1 = t + 1, t2 = t + 1;
        f.AddScalars(1, t1, 10);
        f.AddScalars(1, t1, 3, 7, qwaxgen::NavOptions(), true);
        if (s == 0) {
            f.vc().place_vc(qwaxgen::Bytes(f.vc().vc_block_size(), 0));
            f.AddScalars(1, t1, 10);
        }
        f.AddScalars(2, t2, 10);
        f.vc().end_session();
        t += 1020;
    }
    f.Open();
    qwrObject* obj = f.obj();
    const std::vector<Elem>& all = f.Written(1).elems;
    ASSERT_EQ(all.size(), 23u + 13u + 13u);
    // Without a range (navigation on demand): every run.
    ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    ASSERT_EQ(f.Loaded(1), all);
    ASSERT_EQ(obj->qwrUnloadSignals(), 0);
    struct Row {
        unsigned first, last;
        size_t from, to;  // the slice of var 1's changes loaded
    };
    // A range from session 2 also reads the newest run before it: the one in
    // session 1's second value-change block.
    for (const Row& row : {Row{1, 3, 0, 49}, Row{1, 1, 0, 23}, Row{2, 3, 13, 49}, Row{2, 2, 13, 36}}) {
        SCOPED_TRACE(std::to_string(row.first) + "-" + std::to_string(row.last));
        ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrAddToSignalList(2, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrSetLoadSessionRange(row.first, row.last), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        EXPECT_EQ(f.Loaded(1), std::vector<Elem>(all.begin() + static_cast<std::ptrdiff_t>(row.from),
                                                 all.begin() + static_cast<std::ptrdiff_t>(row.to)));
        ASSERT_EQ(obj->qwrUnloadSignals(), 0);
    }
}

}  // namespace

namespace {

// Records without value changes of their own (a one-value record, an
// event) on the session-range road: inside the range, as the newest record
// before it, and between runs. They show nothing a client walks on the
// whole-file road (events are no value changes; a one-value record repeats
// the value the var holds), so every range gives the slice of the var's runs
// that the range and the run before it cover, and the walk before the range
// goes past them to the var's last run.
TEST(SessionRange, RecordsWithoutValueChanges) {
    OldFile f(qwaxgen::kHostOrder, {}, 0, false);
    uint64_t t = 100;
    auto lastValue = [&](uint32_t id) { return qwaxgen::Bytes{f.Written(id).elems.back().v}; };
    for (unsigned s = 0; s < 4; ++s) {
        const uint64_t begin = t + 1;
        f.vc().begin_session(begin, begin + 1000);
        uint64_t t1 = begin, t2 = begin;
        if (s == 0 || s == 2) f.AddScalars(1, t1, 10);
        if (s != 0) f.vc().add_event_node(1, t1 + 50, std::make_pair(uint8_t{0}, lastValue(1)));
        if (s == 1) f.vc().add_event_node(1, t1 + 60);
        f.AddScalars(2, t2, 10);
        f.vc().end_session();
        t = begin + 1000 + 20;
    }
    f.Open();
    qwrObject* obj = f.obj();
    const std::vector<Elem>& all = f.Written(1).elems;
    ASSERT_EQ(all.size(), 20u);
    auto walk = [&](int id) {
        std::vector<Elem> out;
        for (const qwrtest::VCChange& c : qwrtest::WalkChanges(obj, id, 100)) {
            EXPECT_EQ(c.v.size(), 1u);
            out.push_back(Elem{c.t, c.v.empty() ? uint8_t{0} : c.v[0]});
        }
        return out;
    };
    auto load = [&]() {
        ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrAddToSignalList(2, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
    };
    // The whole-file road (navigation on demand).
    load();
    ASSERT_EQ(walk(1), all);
    ASSERT_EQ(walk(2), f.Written(2).elems);
    ASSERT_EQ(obj->qwrUnloadSignals(), 0);
    struct Row {
        unsigned first, last;
        size_t from, to;
    };
    for (const Row& row : {Row{1, 4, 0, 20}, Row{2, 4, 0, 20}, Row{3, 3, 0, 20}, Row{2, 2, 0, 10}, Row{4, 4, 10, 20}}) {
        SCOPED_TRACE(std::to_string(row.first) + "-" + std::to_string(row.last));
        ASSERT_EQ(obj->qwrSetLoadSessionRange(row.first, row.last), 0);
        load();
        EXPECT_EQ(walk(1), std::vector<Elem>(all.begin() + static_cast<std::ptrdiff_t>(row.from),
                                             all.begin() + static_cast<std::ptrdiff_t>(row.to)));
        ASSERT_EQ(obj->qwrUnloadSignals(), 0);
    }
}

}  // namespace

namespace {

// Relay points of a session name, per var, where its walk starts when a
// load begins at that session; after a session-range load the vars' chain
// ends are read again, so the next load starts from them.
TEST(SessionRange, ChainEndsAreReadAgainAfterARelayLoad) {
    OldFile f(qwaxgen::kHostOrder, {}, 0, false);
    f.Sessions({1, 2}, 3, 10);
    // The relay points of session 2: each var's record of session 1.
    const uint32_t order = qwaxgen::kHostOrder;
    qwaxgen::Header20& h = f.file().header();
    std::vector<uint64_t> relay(3, 0);
    for (uint32_t id : {1u, 2u}) relay[id] = f.Written(id).nodes[0].chain_off;
    const qwaxgen::BlockSpec side =
        qwaxgen::BlockConfigSpec(qwaxgen::EffectiveBlockConfig(h), qwaxgen::kBufSide, qwaxgen::HeaderBlockInfoOf(h));
    h.extend_close().set(qwaxgen::hdr_xclose::qwax_has_relay_point, 1);
    h.extend_close().set(qwaxgen::Field{"relay_sessions", 128, 4, qwaxgen::Conv::Word}, 2);
    h.extend_close().set(qwaxgen::hdr_xclose::relay_point_uoff,
                         f.file().append(qwaxgen::EncodeRelaySection(2, 1, relay, order, side, 2)));
    f.Open();
    qwrObject* obj = f.obj();
    qwrRealObject* real = f.real();
    auto chainEnd = [&](uint32_t id) {
        uint64_t off = 0;
        EXPECT_EQ(real->GetVarMaxStartChainOff(f.var(id), 0, off), 0);
        return off;
    };
    const uint64_t end1 = f.Written(1).nodes.back().chain_off;
    ASSERT_EQ(obj->qwrSetLoadSessionRange(2, 3), 0);
    ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
    ASSERT_EQ(real->ReadAndCopySharedDataForLoadSignals(0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(chainEnd(1), relay[1]);
    // The walk starts at session 1's record: the run before the range.
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    const std::vector<Elem>& all = f.Written(1).elems;
    EXPECT_EQ(f.Loaded(1), std::vector<Elem>(all.begin(), all.begin() + 10));
    EXPECT_EQ(chainEnd(1), end1);
    EXPECT_EQ(chainEnd(2), f.Written(2).nodes.back().chain_off);
    // The next load walks from the chain ends.
    ASSERT_EQ(obj->qwrUnloadSignals(), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    EXPECT_EQ(f.Loaded(1), all);
}

}  // namespace

namespace {

// ---- the calls of a client, in the orders clients make them ------------------------------------

// A client's sequence of list, load and unload calls on a 2.2 file (the
// whole-file road) and a 2.3 file (navigation, loaded node by node), with
// navigation on demand off, switched on before the first load, or between
// loads: after every load each listed var holds what was written, each
// change once, and a var never listed holds nothing.
struct CallRow {
    const char* name;
    bool old;  // format 2.2
    int nav;   // navigation on demand: 0 never, 1 before the first load, 2 after it
};

class ClientCalls : public ::testing::TestWithParam<CallRow> {};

TEST_P(ClientCalls, EveryListedVarHoldsWhatWasWrittenOnce) {
    const CallRow& row = GetParam();
    OldFile f(qwaxgen::kHostOrder, {}, 0, row.old);
    f.Sessions({1, 2, 3, 5}, 3, 12);
    f.Open();
    qwrObject* obj = f.obj();
    auto holds = [&](std::initializer_list<uint32_t> loaded, std::initializer_list<uint32_t> empty) {
        for (uint32_t id : loaded) {
            SCOPED_TRACE(id);
            EXPECT_EQ(f.Loaded(id), f.Written(id).elems);
            EXPECT_EQ(obj->qwrGetVCCount(static_cast<int>(id)), f.Written(id).elems.size());
        }
        for (uint32_t id : empty) EXPECT_EQ(obj->qwrGetVCCount(static_cast<int>(id)), 0u) << id;
    };
    if (row.nav == 1) {
        ASSERT_EQ(obj->qwrEnableLoadNavOnDemand(), 0);
    }

    // The same idcode twice: one entry, the first min/max record kept.
    qwrMinMaxAnalogValRec first{1, 0}, second{1, 0};
    ASSERT_EQ(obj->qwrAddToSignalList(1, &first, nullptr), 0);
    ASSERT_EQ(obj->qwrAddToSignalList(1, &second, nullptr), 0);
    EXPECT_EQ(f.var(1)->min_max_rec, &first);
    // Unknown idcodes are refused and leave the list as it was.
    EXPECT_EQ(obj->qwrAddToSignalList(6, nullptr, nullptr), -1);
    EXPECT_EQ(obj->qwrAddToSignalList(-2, nullptr, nullptr), -1);
    EXPECT_EQ(obj->qwrIsInSignalList(6), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    holds({1}, {2, 3, 5});
    if (row.nav == 2) {
        ASSERT_EQ(obj->qwrEnableLoadNavOnDemand(), 0);
    }

    // Added after a load: the next load reads the new var and leaves the
    // loaded one as it was.
    ASSERT_EQ(obj->qwrAddToSignalList(3, nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    holds({1, 3}, {2, 5});
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    holds({1, 3}, {2, 5});

    // One var unloaded and loaded again; then both, by an idcode array.
    ASSERT_EQ(obj->qwrUnloadSignals(1), 0);
    holds({3}, {1});
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    holds({1, 3}, {2, 5});
    int both[] = {3, 1};
    ASSERT_EQ(obj->qwrUnloadSignals(both, 2), 0);
    holds({}, {1, 3});
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    holds({1, 3}, {2, 5});

    // A reset list: the changes stay until an unload frees every var; a load
    // of the empty list reads nothing; a new list loads only its vars.
    ASSERT_EQ(obj->qwrResetSignalList(), 0);
    EXPECT_EQ(obj->qwrIsInSignalList(1), 0);
    holds({1, 3}, {});
    ASSERT_EQ(obj->qwrUnloadSignals(), 0);
    holds({}, {1, 3});
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    holds({}, {1, 2, 3, 5});
    ASSERT_EQ(obj->qwrAddToSignalList(2, nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    holds({2}, {1, 3, 5});
}

INSTANTIATE_TEST_SUITE_P(Files, ClientCalls,
                         ::testing::Values(CallRow{"v22", true, 0}, CallRow{"v23", false, 0},
                                           CallRow{"v23_nav_on_demand_first", false, 1},
                                           CallRow{"v23_nav_on_demand_later", false, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Windows and session ranges changed between loads without an unload: the
// next load adds what the new setting covers and reads nothing twice; the
// var's changes stay in time order.
TEST(ClientCalls, ChangedWindowsAndRangesAddWithoutRepeating) {
    auto tag = [](uint64_t t) { return qwaxXTag{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)}; };
    auto slice = [](const std::vector<Elem>& all, size_t from, size_t to) {
        return std::vector<Elem>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                 all.begin() + static_cast<std::ptrdiff_t>(to));
    };
    {
        SCOPED_TRACE("view window, format 2.2");
        OldFile f;
        f.Sessions({1, 2}, 4, 10);
        f.Open();
        qwrObject* obj = f.obj();
        const std::vector<NodeRef>& n = f.Written(1).nodes;
        const std::vector<Elem>& all = f.Written(1).elems;
        qwaxXTag s3 = tag(n[2].start), c3 = tag(n[2].close), s2 = tag(n[1].start), c2 = tag(n[1].close);
        ASSERT_EQ(obj->qwrSetViewWindow(&s3, &c3), 0);
        ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        EXPECT_EQ(f.Loaded(1), slice(all, 10, 30));
        ASSERT_EQ(obj->qwrResetViewWindow(&s2, &c2), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        EXPECT_EQ(f.Loaded(1), slice(all, 0, 30));
        ASSERT_EQ(obj->qwrDeleteViewWindow(), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        EXPECT_EQ(f.Loaded(1), all);
        EXPECT_EQ(obj->qwrGetVCCount(1), all.size());
    }
    {
        SCOPED_TRACE("session range moved forward, format 2.3");
        OldFile f(qwaxgen::kHostOrder, {}, 0, false);
        f.Sessions({1, 2}, 4, 10);
        f.Open();
        qwrObject* obj = f.obj();
        const std::vector<Elem>& all = f.Written(1).elems;
        ASSERT_EQ(obj->qwrSetLoadSessionRange(3, 3), 0);
        ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        EXPECT_EQ(f.Loaded(1), slice(all, 10, 30));
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        EXPECT_EQ(f.Loaded(1), slice(all, 10, 30)) << "the same range again";
        ASSERT_EQ(obj->qwrSetLoadSessionRange(4, 4), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        EXPECT_EQ(f.Loaded(1), slice(all, 10, 40));
        EXPECT_EQ(obj->qwrGetVCCount(2), 0u);
    }
}

}  // namespace

namespace {

// Signal arrays on a 2.3 file, as clients pass them: an idcode twice and a
// negative one load each change once; an unknown idcode refuses the whole
// array; a var unloaded and asked for again at a time gets that time's run.
TEST(ClientCalls, SignalArraysWithRepeatedAndUnknownIdcodes) {
    OldFile f(qwaxgen::kHostOrder, {}, 0, false);
    f.Sessions({1, 2, 3}, 3, 10);
    f.Open();
    qwrObject* obj = f.obj();
    int repeated[] = {1, -1, 1, 2};
    ASSERT_EQ(obj->qwrLoadSignalArrayFullRange(4, repeated), 0);
    EXPECT_EQ(f.Loaded(1), f.Written(1).elems);
    EXPECT_EQ(f.Loaded(2), f.Written(2).elems);
    {
        qwrtest::CaptureStd quiet;
        int unknown[] = {3, 99};
        EXPECT_EQ(obj->qwrLoadSignalArrayFullRange(2, unknown), -1);
    }
    EXPECT_EQ(obj->qwrGetVCCount(3), 0u);
    const std::vector<Elem>& w2 = f.Written(2).elems;
    qwaxXTag at{0, static_cast<uint32_t>(w2[12].t)};
    ASSERT_EQ(obj->qwrUnloadSignals(2), 0);
    int twice[] = {2, 2};
    ASSERT_EQ(obj->qwrLoadSignalArray(2, twice, at), 0);
    EXPECT_EQ(f.Loaded(2), std::vector<Elem>(w2.begin() + 10, w2.begin() + 20));
    // The list road then fills in the rest, each change once.
    ASSERT_EQ(obj->qwrAddToSignalList(2, nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    EXPECT_EQ(f.Loaded(2), w2);
}

}  // namespace
namespace {

// A var with an open traverse handle keeps its changes through an unload of
// the list (33); the next load reads the others again and adds nothing to
// the kept one; once the handle is gone the unload frees both.
TEST(ClientCalls, AVarInUseKeepsItsChangesAndIsNotReadAgain) {
    struct Row {
        const char* name;
        bool old;
        bool range;  // sessions 2 to 3 (format 2.3)
    };
    for (const Row& row : {Row{"v22", true, false}, Row{"v23", false, false}, Row{"v23_session_range", false, true}}) {
        SCOPED_TRACE(row.name);
        OldFile f(qwaxgen::kHostOrder, {}, 0, row.old);
        f.Sessions({1, 2}, 4, 10);
        f.Open();
        qwrObject* obj = f.obj();
        if (row.range) {
            ASSERT_EQ(obj->qwrSetLoadSessionRange(2, 3), 0);
        }
        auto want = [&](uint32_t id) {
            const std::vector<Elem>& all = f.Written(id).elems;
            return row.range ? std::vector<Elem>(all.begin(), all.begin() + 30) : all;
        };
        ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrAddToSignalList(2, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(2);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(obj->qwrUnloadSignals(), 33);
        EXPECT_EQ(obj->qwrGetVCCount(1), 0u);
        EXPECT_EQ(f.Loaded(2), want(2));
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        EXPECT_EQ(f.Loaded(1), want(1));
        EXPECT_EQ(f.Loaded(2), want(2));
        h->qwrFree();
        EXPECT_EQ(obj->qwrUnloadSignals(), 0);
        EXPECT_EQ(obj->qwrGetVCCount(1), 0u);
        EXPECT_EQ(obj->qwrGetVCCount(2), 0u);
    }
}

}  // namespace

namespace {

// Sessions loaded on demand by a jump, then the list loaded whole (or as an
// array): the sessions before the ones in memory are read as well, the ones
// in memory are not read again, and the var holds every change once.
TEST(ClientCalls, AWholeLoadAfterSessionLoadsFillsTheSessionsBefore) {
    struct Row {
        const char* name;
        size_t node;  // the session jumped into
        bool array;
    };
    for (const Row& row : {Row{"second_session", 1, false}, Row{"last_session", 3, false},
                           Row{"last_session_array", 3, true}}) {
        SCOPED_TRACE(row.name);
        OldFile f;
        f.Sessions({1, 2}, 4, 10);
        f.Open();
        qwrObject* obj = f.obj();
        ASSERT_EQ(obj->qwrEnableLoadOnDemand(), 0);
        int ids[] = {2};
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        qwaxXTag t{0, static_cast<uint32_t>(f.Written(1).nodes[row.node].start + 3)};
        ASSERT_EQ(h->qwrGotoXTag(&t, 1, ids), 0);
        h->qwrFree();
        ASSERT_LT(f.Loaded(1).size(), f.Written(1).elems.size());
        int both[] = {1, 2};
        if (row.array) {
            ASSERT_EQ(obj->qwrLoadSignalArray(2, both), 0);
        } else {
            ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
            ASSERT_EQ(obj->qwrAddToSignalList(2, nullptr, nullptr), 0);
            ASSERT_EQ(obj->qwrLoadSignals(), 0);
        }
        for (uint32_t id : {1u, 2u}) {
            SCOPED_TRACE(id);
            EXPECT_EQ(f.Loaded(id), f.Written(id).elems);
            EXPECT_EQ(obj->qwrGetVCCount(static_cast<int>(id)), f.Written(id).elems.size());
        }
    }
}

}  // namespace
