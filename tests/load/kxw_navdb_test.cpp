// Files read in RTD mode: a data file and the further sources of its RTD set
// (files "<x>_<a>_<b>.qwax" with boundary bitmaps "bm_<a>_<b>"), written by
// qwaxgen as independent 2.x files. Their records are built from the
// sources' headers, the navigation database walks every file, and the
// values loaded are those written, a value repeated at a file boundary kept
// once. Damaged sets fail without a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "file/containers.h"
#include "file/qwrData20.h"
#include "load/navdb_state.h"
#include "load/objdata.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwaxgen_containers.h"
#include "qwrObject.h"
#include "qwrSession.h"
#include "reader/qwrOpen.h"
#include "support/test_support.h"
#include "support/vc_walk.h"
#include "vcmem/vc_container.h"

namespace {

using Change = qwrtest::VCChange;
using Changes = std::vector<std::pair<uint64_t, uint8_t>>;

constexpr uint32_t kMaxId = 6;
constexpr uint32_t kVars = 4;
constexpr uint32_t kStringVar = 5;
constexpr uint8_t kVarTypeString = 63;

char QuietTree(qwaxTreeCBType, void*, void*) { return 0; }

// How the files of a set store their chains.
struct SetForm {
    bool off64 = false;   // 64-bit chain offsets and 8-byte offset fields
    bool tabled = false;  // compressed chain logs with block tables
    bool inChain = false;  // vars 2 and 3: values in the sources' chain records
    bool avl = false;      // the data file asks for the AVL container (a packed-var file)
    // The data file's delta times as x-list indexes (the sources keep theirs
    // plain); with tabled chain logs the loads sort the vars by idcode.
    bool xlist = false;
    uint64_t shift = 0;    // the set's times start here; each file's shifted time unless given below
    // A file's own shifted time (data file, source 1, source 2); the set's
    // times stay the same whatever each file counts them from.
    std::optional<uint64_t> own[3] = {};
    bool strings = false;  // var 5 holds string indexes into each file's own string area
    bool sourceXList = false;  // source 1 stores its delta times as x-list indexes
};

// How a form reads in test names and failures.
void PrintTo(const SetForm& f, std::ostream* os) {
    *os << "{";
    if (f.off64) *os << " off64";
    if (f.tabled) *os << " tabled";
    if (f.inChain) *os << " in-chain";
    if (f.avl) *os << " avl";
    if (f.xlist) *os << " xlist";
    if (f.strings) *os << " strings";
    if (f.sourceXList) *os << " source-xlist";
    *os << " times from " << f.shift;
    for (int i = 0; i < 3; ++i)
        if (f.own[i]) *os << ", file " << i << " shift " << *f.own[i];
    *os << " }";
}

// One 2.x file of a set: one-bit vars 1 .. 4 in one tree, then its sessions.
struct SetFile {

    SetFile(SetForm form, int index) : file(qwaxgen::Header20(2, qwaxgen::kHostOrder)) {
        const bool dataFile = index == 0;
        file.header().extend_close().set(qwaxgen::hdr_xclose::shifted_xtag, form.own[index].value_or(form.shift));
        shift = form.shift;
        qwaxgen::TreeBuilder t;
        t.scope("top");
        for (uint32_t id = 1; id <= kVars; ++id) t.var("v" + std::to_string(id), qwaxgen::kVarWire, id);
        t.var("s", kVarTypeString, kStringVar, 3, 0);  // 4 bytes: one string index
        t.up();
        qwaxgen::WriteTrees(file, {t.build()});
        opts.max_idcode = kMaxId;
        opts.chain_log_8b = form.off64;
        if (form.tabled) {
            opts.chain_log = qwaxgen::ChainLogForm::CompressedTable;
            opts.chain_log_per_block = 2;
        }
        wide.delta_code = wide.vc_off_code = form.off64 ? 3 : -1;
        opts.xtag_encode = (form.xlist && dataFile) || (form.sourceXList && index == 1);
    }
    qwaxgen::VcFileBuilder& vc() {
        if (!builder) builder = std::make_unique<qwaxgen::VcFileBuilder>(file, opts);
        return *builder;
    }
    // A session and the runs of one var in it; times after the shift.
    void Begin(uint64_t start, uint64_t close) { vc().begin_session(start + shift, close + shift); }
    void Run(uint32_t idcode, const Changes& changes, bool inChain = false) {
        std::vector<qwaxgen::VcChange> c;
        for (const auto& [t, v] : changes) c.push_back(qwaxgen::Scalar(t + shift, v));
        if (inChain)
            vc().add_chain_node(idcode, {{qwaxgen::ScalarRun(c)}}, wide);
        else
            vc().add_node(idcode, {{qwaxgen::ScalarRun(c)}}, wide);
    }
    // The string var's run: each text goes into this file's string area.
    void Texts(const std::vector<std::pair<uint64_t, std::string>>& texts) {
        std::vector<qwaxgen::VcChange> c;
        for (const auto& [t, text] : texts) {
            const uint32_t idx = vc().add_string(text);
            c.push_back(qwaxgen::BusValue(t + shift, qwaxgen::Bytes{static_cast<uint8_t>(idx), static_cast<uint8_t>(idx >> 8),
                                                                    static_cast<uint8_t>(idx >> 16),
                                                                    static_cast<uint8_t>(idx >> 24)}));
        }
        vc().add_node(kStringVar, {{qwaxgen::BusRun(qwaxgen::kPatBus, 4, c)}}, wide);
    }
    qwaxgen::File20 file;
    uint64_t shift = 0;
    qwaxgen::VcFileOptions opts;
    qwaxgen::NavOptions wide;
    std::unique_ptr<qwaxgen::VcFileBuilder> builder;
};

// The string var's texts by file. Each file numbers its own strings from 0,
// so a text read from another file's area would show; source 1's first text
// begins as the data file's last one does (they are still two values).
const std::vector<std::pair<uint64_t, std::string>> kTexts[3] = {
    {{12, "data one"}, {40, "data two"}},
    {{2010, "data from source one"}, {2500, "first source two"}},
    {{3010, "second source one"}, {3900, "second source two"}},
};

// The set: the data file and two sources, their bitmaps and the RTD file.
// Var 1 runs in every file (its first value in source 1 repeats the data
// file's last), var 2 too (its first value in source 1 repeats, and source
// 2 opens with a record of the repeated value alone), var 3 only in the
// sources (its first value in source 2 repeats, the bitmap says nothing),
// var 4 only in the data file.
struct KxwSet {
    explicit KxwSet(SetForm form = {}, std::function<void(int, SetFile&)> tweak = {}) {
        SetFile main(form, 0), one(form, 1), two(form, 2);
        main.Begin(0, 1000);
        main.Run(1, {{10, 1}, {20, 0}, {30, 1}});
        main.Run(2, {{15, 0}, {25, 1}});
        main.Run(4, {{5, 1}, {500, 0}});
        if (form.strings) main.Texts(kTexts[0]);
        main.vc().end_session();
        main.Begin(1000, 2000);
        main.Run(1, {{1100, 0}, {1200, 1}});
        main.vc().end_session();

        one.Begin(2000, 3000);
        one.Run(1, {{2000, 1}, {2100, 0}, {2200, 1}});
        one.Run(2, {{2000, 1}, {2300, 0}}, form.inChain);
        one.Run(3, {{2050, 1}, {2060, 0}}, form.inChain);
        if (form.strings) one.Texts(kTexts[1]);
        one.vc().end_session();

        two.Begin(3000, 4000);
        two.Run(1, {{3000, 0}, {3100, 1}});
        two.Run(2, {{3000, 0}}, form.inChain);
        two.Run(3, {{3050, 0}, {3150, 1}}, form.inChain);
        if (form.strings) two.Texts(kTexts[2]);
        two.vc().end_session();
        two.Begin(4000, 5000);
        two.Run(2, {{4100, 1}, {4200, 0}});
        two.vc().end_session();

        if (form.avl) main.file.header().flush().set(qwaxgen::hdr_flush::got_packed_var, 1);
        SetFile* files[] = {&main, &one, &two};
        for (int i = 0; i < 3; ++i) {
            files[i]->vc().finish();
            if (tweak) tweak(i, *files[i]);
            paths[i] = dir.file("wave_" + std::to_string(i) + "_0.qwax");
            files[i]->file.write(paths[i]);
        }
        qwrtest::WriteFile(dir.file("bm_1_0"), qwaxgen::BoundaryBitmap(kMaxId, {1, 2}));
        qwrtest::WriteFile(dir.file("bm_2_0"), qwaxgen::BoundaryBitmap(kMaxId, {2}));
        Rtd({{0, 0, "wave_0_0.qwax"}, {1, 0, "wave_1_0.qwax"}, {2, 0, "wave_2_0.qwax"}});
    }
    void Rtd(const std::vector<qwaxgen::RtdRow>& rows, int files = 3) {
        rtd = dir.file("set.rtd");
        qwrtest::WriteFile(rtd, qwaxgen::Container(QWAX_MAGIC_RTD, 4096, {{qwaxgen::RtdText(1, files, 1, rows)}}));
    }
    ~KxwSet() {
        if (obj != nullptr) obj->qwrClose();
    }

    // The data file opened in RTD mode, its tree read; then the sources
    // added: the result of that.
    qwaxRC Open() {
        qwrOpen2ImplArg options;
        options.bits = QWR_OPEN_FLAG;
        obj = qwrRealObject::qwrOpen2_impl(paths[0].data(), nullptr, nullptr, qwrOpenOption{}, nullptr, 1, nullptr,
                                           options, 0);
        if (obj == nullptr) return -100;
        if (obj->qwrReadScopeVarTree2(QuietTree, nullptr) != 0) return -101;
        qwrRTDStruct* parsed = nullptr;
        if (qwrDisk::OpenAndParseRTDFile(rtd.c_str(), parsed) != 0) return -102;
        const qwaxRC rc = obj->KXWCreateVCQwaxDataByRTD(0, parsed, rtd.c_str());
        qwrDisk::CloseAndFreeRTDStruct(parsed);
        return rc;
    }

    qwrtest::TempDir dir;
    std::string paths[3];
    std::string rtd;
    qwrRealObject* obj = nullptr;
};

std::vector<Change> Want(uint32_t idcode, uint64_t shift = 0) {
    const std::vector<Changes> all = {
        {{10, 1}, {20, 0}, {30, 1}, {1100, 0}, {1200, 1}, {2100, 0}, {2200, 1}, {3000, 0}, {3100, 1}},
        {{15, 0}, {25, 1}, {2300, 0}, {4100, 1}, {4200, 0}},
        {{2050, 1}, {2060, 0}, {3150, 1}},
        {{5, 1}, {500, 0}},
    };
    std::vector<Change> out;
    for (const auto& [t, v] : all[idcode - 1]) out.push_back(Change{t + shift, {v}});
    return out;
}

// The value-change file of each node of a var, in time order.
std::vector<uint32_t> NodeFiles(qwrRealObject* obj, uint32_t idcode) {
    std::vector<uint32_t> out;
    qwrVar* v = obj->GetVarPtrByVarIdcode(static_cast<int>(idcode));
    const qwrIVCContainer* t = obj->GetQwaxVCContainer();
    if (v == nullptr || v->vc_container == nullptr) return out;
    struct Ctx {
        const qwrIVCContainer* t;
        std::vector<uint32_t>* out;
    } ctx{t, &out};
    t->VisitAllNodes(
        static_cast<qwrVCCtnr*>(v->vc_container),
        [](unsigned, qwrVCCNode* n, int, void* d) {
            auto* c = static_cast<Ctx*>(d);
            c->out->push_back(c->t->GetNodeVCFileIdx(n));
            return 0;
        },
        &ctx);
    return out;
}

// The value-change file that each run of a var names, in time order.
std::vector<uint32_t> RunFiles(qwrRealObject* obj, uint32_t idcode) {
    std::vector<uint32_t> out;
    qwrVar* v = obj->GetVarPtrByVarIdcode(static_cast<int>(idcode));
    const qwrIVCContainer* t = obj->GetQwaxVCContainer();
    if (v == nullptr || t == nullptr) return out;
    for (qwrVCMemHdr* run = t->GetVarHeadVCMemHdr(v); run != nullptr; run = t->GetNextVCMemHdr(run))
        out.push_back(obj->VarPtrGetVCQWAXIdx(v, run));
    return out;
}

// The changes of a var walked from its last one back to its first, in time
// order.
std::vector<Change> WalkBack(qwrObject* obj, int idcode, size_t limit) {
    std::vector<Change> out;
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(idcode);
    if (h == nullptr) return out;
    const unsigned n = h->qwrGetByteCount();
    if (h->qwrGotoTheLastVC() == 0) {
        do {
            qwaxXTag t{0, 0};
            unsigned char* v = nullptr;
            if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || v == nullptr) break;
            out.push_back(Change{(uint64_t{t.H} << 32) | t.L, std::vector<uint8_t>(v, v + n)});
        } while (out.size() <= limit && h->qwrGotoPrevVC() == 0);
    }
    h->qwrFree();
    std::reverse(out.begin(), out.end());
    return out;
}

// A jump to each change's time, and to the time just after it, lands on
// that change.
void ExpectJumps(qwrObject* obj, int idcode, const std::vector<Change>& want) {
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(idcode);
    ASSERT_NE(h, nullptr);
    const unsigned n = h->qwrGetByteCount();
    for (const Change& c : want) {
        for (const uint64_t at : {c.t, c.t + 1}) {
            qwaxXTag x{static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at)};
            ASSERT_EQ(h->qwrGotoXTag(&x, nullptr), 0) << at;
            qwaxXTag t{0, 0};
            unsigned char* v = nullptr;
            ASSERT_EQ(h->qwrGetXTag(&t), 0);
            ASSERT_EQ(h->qwrGetVC(&v), 0);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ((Change{(uint64_t{t.H} << 32) | t.L, std::vector<uint8_t>(v, v + n)}), c) << "jump to " << at;
        }
    }
    h->qwrFree();
}

// The string var's texts with their times.
std::vector<std::pair<uint64_t, std::string>> WalkTexts(qwrObject* obj, uint32_t idcode) {
    std::vector<std::pair<uint64_t, std::string>> out;
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(static_cast<int>(idcode));
    if (h == nullptr) return out;
    do {
        qwaxXTag t{0, 0};
        unsigned char* v = nullptr;
        if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || v == nullptr) break;
        out.emplace_back((uint64_t{t.H} << 32) | t.L, reinterpret_cast<const char*>(v));
    } while (out.size() <= 20 && h->qwrGotoNextVC() == 0);
    h->qwrFree();
    return out;
}

// Sets whose files count their times from different shifted times (the set's
// times start at .shift; each file's own shifted time in .own).
const SetForm kOwnShifts[] = {
    SetForm{.shift = 1000000, .own = {1000000, 0, 3}, .strings = true},
    SetForm{.shift = 1000000, .own = {0, 3, 999000}, .strings = true},
    SetForm{.off64 = true, .tabled = true, .shift = 1000000, .own = {3, 1000000, 0}, .strings = true},
    SetForm{.avl = true, .shift = 0x100000064ull, .own = {3, 0x100000000ull, 0}, .strings = true},
};

class KxwLoad : public ::testing::TestWithParam<SetForm> {};

TEST_P(KxwLoad, ValuesThroughEveryFileEqualWhatWasWritten) {
    KxwSet set(GetParam());
    ASSERT_EQ(set.Open(), 0);
    const uint64_t S = GetParam().shift;
    qwrRealObject* obj = set.obj;
    EXPECT_TRUE(obj->qwrIsRTD());
    EXPECT_EQ(obj->GetQwaxVCContainerType(), GetParam().avl ? VCCTNR_AVL : VCCTNR_FLEXIBLE);
    ASSERT_EQ(obj->data20->vc_qwax_count, 2u);
    // The time range spans the set.
    EXPECT_EQ((uint64_t{obj->data20->max_xtag_ptr->H} << 32) | obj->data20->max_xtag_ptr->L, 5000 + S);
    for (uint32_t id = 1; id <= kVars; ++id) ASSERT_EQ(obj->qwrAddToSignalList(static_cast<int>(id), nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    // Newest file first: the nodes of file 2, then 1, then the data file.
    EXPECT_EQ(NodeFiles(obj, 1), (std::vector<uint32_t>{0, 0, 1, 2}));
    EXPECT_EQ(NodeFiles(obj, 2), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(NodeFiles(obj, 3), (std::vector<uint32_t>{1, 2}));
    for (uint32_t id = 1; id <= kVars; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(qwrtest::WalkChanges(obj, static_cast<int>(id), 20), Want(id, S));
    }
    // Loaded again, and unloaded and loaded: the same values.
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    for (uint32_t id = 1; id <= kVars; ++id) EXPECT_EQ(qwrtest::WalkChanges(obj, static_cast<int>(id), 20), Want(id, S)) << id;
    ASSERT_EQ(obj->qwrUnloadSignals(), 0);
    for (uint32_t id = 1; id <= kVars; ++id) ASSERT_EQ(obj->qwrAddToSignalList(static_cast<int>(id), nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    for (uint32_t id = 1; id <= kVars; ++id) EXPECT_EQ(qwrtest::WalkChanges(obj, static_cast<int>(id), 20), Want(id, S)) << id;
}

// A refresh of the data file's header (as a file being written gets) keeps
// the records of the sources: a source has no split-file header on disk, its
// record holds the one made from its own header parts, and a finished
// source does not change. The time range and the values stay.
TEST_P(KxwLoad, HeaderRefreshKeepsTheSourcesRecords) {
    KxwSet set(GetParam());
    ASSERT_EQ(set.Open(), 0);
    const uint64_t S = GetParam().shift;
    qwrRealObject* obj = set.obj;
    qwrData20& d = *obj->data20;
    ASSERT_EQ(d.vc_qwax_count, 2u);
    std::vector<qwaxVCQwaxHdr> before;
    for (uint32_t i = 0; i < d.vc_qwax_count; ++i) before.push_back(d.vc_qwax[i].hdr);
    const uint32_t sessions = d.vc_qwax_session_sum;
    ASSERT_EQ(obj->ReadHeader(), 0);
    for (uint32_t i = 0; i < d.vc_qwax_count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::memcmp(&d.vc_qwax[i].hdr, &before[i], sizeof before[i]), 0);
        EXPECT_EQ(d.vc_qwax_blk_data[i].total_vc_blk_count, before[i].total_vc_blk_count);
    }
    EXPECT_EQ(d.vc_qwax_session_sum, sessions);
    EXPECT_EQ((uint64_t{d.max_xtag_ptr->H} << 32) | d.max_xtag_ptr->L, 5000 + S);
    for (uint32_t id = 1; id <= kVars; ++id) ASSERT_EQ(obj->qwrAddToSignalList(static_cast<int>(id), nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    for (uint32_t id = 1; id <= kVars; ++id) EXPECT_EQ(qwrtest::WalkChanges(obj, static_cast<int>(id), 20), Want(id, S)) << id;
}

TEST_P(KxwLoad, SignalArraysWalkEveryFileToo) {
    KxwSet set(GetParam());
    ASSERT_EQ(set.Open(), 0);
    // Out of idcode order (the sort of an x-list set puts them in order).
    int ids[] = {4, 2, 3, 1};
    ASSERT_EQ(set.obj->qwrLoadSignalArrayFullRange(4, ids), 0);
    for (uint32_t id = 1; id <= kVars; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(qwrtest::WalkChanges(set.obj, static_cast<int>(id), 20), Want(id, GetParam().shift));
    }
    // The loading roads use the signal list and arrays; every var at once
    // is refused, as is an unknown mode.
    qwaxXTag at{0, 0};
    qwrtest::CaptureStd quiet;
    EXPECT_EQ(set.obj->KXW_LoadNavDB(static_cast<qwrLoadNavDBMode>(QWR_LOAD_NAV_ALL), 0, nullptr, at), -1);
    EXPECT_EQ(set.obj->KXW_LoadNavDB(static_cast<qwrLoadNavDBMode>(3), 0, nullptr, at), -1);
}

// A var that changes in none of the files (the string var of a set without
// texts) loads by signal array, over the full range and at a time, with the
// others: it stays without changes, and the others load. The collection of
// an RTD load gives every var a container, so the var's is an empty one.
TEST_P(KxwLoad, SignalArraysTakeAVarWithoutChanges) {
    if (GetParam().strings) GTEST_SKIP() << "the string var changes in these sets";
    for (const bool fullRange : {true, false}) {
        SCOPED_TRACE(fullRange ? "full range" : "at a time");
        KxwSet set(GetParam());
        ASSERT_EQ(set.Open(), 0);
        int ids[] = {kStringVar, 1, 3};
        qwaxXTag at{0, 0};
        qwrtest::CaptureStd quiet;
        const qwaxRC rc = fullRange ? set.obj->qwrLoadSignalArrayFullRange(3, ids) : set.obj->qwrLoadSignalArray(3, ids, at);
        quiet.Stop();
        ASSERT_EQ(rc, 0) << quiet.err();
        EXPECT_EQ(qwrtest::WalkChanges(set.obj, kStringVar, 20), std::vector<Change>{});
        if (fullRange) {
            for (const uint32_t id : {1u, 3u}) EXPECT_EQ(qwrtest::WalkChanges(set.obj, static_cast<int>(id), 20), Want(id, GetParam().shift)) << id;
        }
    }
}

// A load-session range on a set: each file is walked in its own range (a
// file holding none of the range's times not at all), the runs of every
// file are read in one sweep, and inside the range the values are those a
// whole load shows, the value in force at its start included.
TEST_P(KxwLoad, SessionRangesWalkEachFileInItsOwnRange) {
    struct Range {
        uint64_t start, close;
        std::vector<uint32_t> files;  // the value-change files walked
    };
    const std::vector<Range> ranges = {
        {0, 5000, {0, 1, 2}},   // every file
        {2050, 2900, {1}},      // inside source 1 alone
        {1100, 3050, {0, 1, 2}},
        {3500, 4500, {2}},      // the newest source alone
    };
    const uint64_t S = GetParam().shift;
    for (Range r : ranges) {
        r.start += S;
        r.close += S;
        SCOPED_TRACE(std::to_string(r.start) + ".." + std::to_string(r.close));
        KxwSet set(GetParam());
        ASSERT_EQ(set.Open(), 0);
        qwrRealObject* obj = set.obj;
        qwaxXTag start{static_cast<uint32_t>(r.start >> 32), static_cast<uint32_t>(r.start)};
        qwaxXTag close{static_cast<uint32_t>(r.close >> 32), static_cast<uint32_t>(r.close)};
        ASSERT_EQ(obj->qwrSetLoadSessionRangeByTime(&start, &close), 0);
        ASSERT_TRUE(obj->IsLoadSessionRangeMode());
        ASSERT_TRUE(obj->data20->navdb);
        std::vector<uint32_t> walked;
        for (uint32_t f = 0; f <= 2; ++f) {
            const bool outside = f == 0 ? obj->data20->navdb->main_outside
                                        : obj->data20->navdb->split_sess_ranges.at(f - 1).outside;
            if (!outside) walked.push_back(f);
        }
        EXPECT_EQ(walked, r.files);
        for (uint32_t id = 1; id <= kVars; ++id) ASSERT_EQ(obj->qwrAddToSignalList(static_cast<int>(id), nullptr, nullptr), 0);
        if (GetParam().strings) {
            ASSERT_EQ(obj->qwrAddToSignalList(kStringVar, nullptr, nullptr), 0);
        }
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        if (GetParam().strings) {
            // The texts inside the range, each from its own file's strings.
            std::vector<std::pair<uint64_t, std::string>> want, got;
            for (const auto& file : kTexts)
                for (const auto& [t, text] : file)
                    if (t + S >= r.start && t + S <= r.close) want.emplace_back(t + S, text);
            for (const auto& c : WalkTexts(obj, kStringVar))
                if (c.first >= r.start && c.first <= r.close) got.push_back(c);
            EXPECT_EQ(got, want);
        }
        for (uint32_t id = 1; id <= kVars; ++id) {
            SCOPED_TRACE(id);
            const std::vector<Change> got = qwrtest::WalkChanges(obj, static_cast<int>(id), 40);
            const std::vector<Change> want = Want(id, S);
            // The changes inside the range, in order and each once.
            auto inside = [&](const std::vector<Change>& all) {
                std::vector<Change> out;
                for (const Change& c : all)
                    if (c.t >= r.start && c.t <= r.close) out.push_back(c);
                return out;
            };
            EXPECT_EQ(inside(got), inside(want));
            // The value in force at the range's start, when a whole load
            // has one there.
            auto at = [&](const std::vector<Change>& all) {
                std::vector<uint8_t> v;
                for (const Change& c : all)
                    if (c.t <= r.start) v = c.v;
                return v;
            };
            if (!at(want).empty() && walked.front() == 0) {
                EXPECT_EQ(at(got), at(want));
            }
            // Nothing of a file that was not walked.
            for (const Change& c : got) {
                const uint32_t file = c.t < 2000 + S ? 0 : c.t < 3000 + S ? 1 : 2;
                EXPECT_NE(std::find(walked.begin(), walked.end(), file), walked.end()) << c.t;
            }
        }
        // The vars are a view of the range: not marked loaded.
        EXPECT_EQ(obj->GetVarPtrByVarIdcode(1)->inf & QWR_VAR_INF_LOADED, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, KxwLoad,
                         ::testing::Values(SetForm{}, SetForm{.off64 = true}, SetForm{.tabled = true},
                                           SetForm{.avl = true}, SetForm{.off64 = true, .tabled = true, .avl = true},
                                           SetForm{.xlist = true}, SetForm{.tabled = true, .xlist = true},
                                           SetForm{.off64 = true, .tabled = true, .avl = true, .xlist = true},
                                           SetForm{.shift = 1000000}, SetForm{.avl = true, .shift = 0x100000000ull},
                                           kOwnShifts[0], kOwnShifts[1], kOwnShifts[2], kOwnShifts[3]));

// Each value-change file of a set decodes with its own shifted time: its
// runs, chain records and session list count from it, so values, times,
// walks both ways and jumps show the set's times whatever each file counts
// from. The string var reads each text from its own file's string area.
TEST(KxwLoadShift, EachFileCountsFromItsOwnShift) {
    for (const SetForm& form : kOwnShifts) {
        SCOPED_TRACE("shifts " + std::to_string(*form.own[0]) + ", " + std::to_string(*form.own[1]) + ", " +
                     std::to_string(*form.own[2]));
        const uint64_t T = form.shift;
        for (const bool arrays : {false, true}) {
            SCOPED_TRACE(arrays ? "signal array" : "signal list");
            KxwSet set(form);
            ASSERT_EQ(set.Open(), 0);
            qwrRealObject* obj = set.obj;
            qwrData20* d = obj->data20;
            auto u64 = [](const qwaxXTag& t) { return (uint64_t{t.H} << 32) | t.L; };
            EXPECT_EQ(u64(*d->min_xtag_ptr), T);
            EXPECT_EQ(u64(*d->max_xtag_ptr), 5000 + T);
            EXPECT_EQ(u64(d->vc_qwax[0].hdr.min_xtag), 2000 + T);
            EXPECT_EQ(u64(d->vc_qwax[1].hdr.max_xtag), 5000 + T);
            // The sessions of every file (which pick the chain blocks of a
            // time range) at the set's times.
            const std::vector<std::vector<std::pair<uint64_t, uint64_t>>> sessions = {
                {{T, 1000 + T}, {1000 + T, 2000 + T}}, {{2000 + T, 3000 + T}}, {{3000 + T, 4000 + T}, {4000 + T, 5000 + T}}};
            for (unsigned f = 0; f < 3; ++f) {
                std::vector<std::pair<uint64_t, uint64_t>> got;
                for (const qwrSession* x = obj->GetCoreSessionList(f); x != nullptr && got.size() < 5; x = x->next)
                    got.emplace_back(u64(x->start_xtag), u64(x->close_xtag));
                EXPECT_EQ(got, sessions[f]) << "file " << f;
            }
            if (arrays) {
                int ids[] = {5, 4, 2, 3, 1};
                ASSERT_EQ(obj->qwrLoadSignalArrayFullRange(5, ids), 0);
            } else {
                for (uint32_t id = 1; id <= kStringVar; ++id)
                    ASSERT_EQ(obj->qwrAddToSignalList(static_cast<int>(id), nullptr, nullptr), 0);
                ASSERT_EQ(obj->qwrLoadSignals(), 0);
            }
            for (uint32_t id = 1; id <= kVars; ++id) {
                SCOPED_TRACE(id);
                const std::vector<Change> want = Want(id, T);
                EXPECT_EQ(qwrtest::WalkChanges(obj, static_cast<int>(id), 20), want);
                EXPECT_EQ(WalkBack(obj, static_cast<int>(id), 20), want);
                ExpectJumps(obj, static_cast<int>(id), want);
            }
            // Each run names the file it was read from.
            EXPECT_EQ(RunFiles(obj, 1), NodeFiles(obj, 1));
            EXPECT_EQ(RunFiles(obj, 1), (std::vector<uint32_t>{0, 0, 1, 2}));
            EXPECT_EQ(RunFiles(obj, kStringVar), (std::vector<uint32_t>{0, 1, 2}));
            std::vector<std::pair<uint64_t, std::string>> texts;
            for (const auto& file : kTexts)
                for (const auto& [t, text] : file) texts.emplace_back(t + T, text);
            EXPECT_EQ(WalkTexts(obj, kStringVar), texts);
        }
    }
}

// Without the bitmaps the values themselves decide: a value repeated at a
// boundary is still kept once.
// (With the sources' values of vars 2 and 3 in their chain records, the
// repeats are found while the navigation database is read: var 2's lone
// repeat in source 2 takes the place of its record in source 1.)
TEST(KxwLoadByValue, RepeatsGoWithoutBitmaps) {
    for (const SetForm& form :
         {SetForm{}, SetForm{.inChain = true}, SetForm{.inChain = true, .avl = true},
          SetForm{.inChain = true, .xlist = true}}) {
        SCOPED_TRACE(std::string(form.inChain ? "values in chain records" : "values in blocks") +
                     (form.avl ? ", AVL" : ""));
        KxwSet set(form);
        std::remove(set.dir.file("bm_1_0").c_str());
        std::remove(set.dir.file("bm_2_0").c_str());
        ASSERT_EQ(set.Open(), 0);
        for (uint32_t id = 1; id <= kVars; ++id) ASSERT_EQ(set.obj->qwrAddToSignalList(static_cast<int>(id), nullptr, nullptr), 0);
        ASSERT_EQ(set.obj->qwrLoadSignals(), 0);
        for (uint32_t id = 1; id <= kVars; ++id) {
            SCOPED_TRACE(id);
            EXPECT_EQ(qwrtest::WalkChanges(set.obj, static_cast<int>(id), 20), Want(id));
        }
    }
}

// Damaged sets: the sources are refused with their messages (the records
// released, -1), or their damage shows when the values are loaded (-1); no
// case crashes or reads past what the files hold.
TEST(KxwDamage, RefusedWithTheirMessages) {
    using qwaxgen::hdr_flush::file_status;
    struct Row {
        const char* name;
        std::function<void(KxwSet&)> damage;  // after the set was written
        std::function<void(int, SetFile&)> tweak;
        qwaxRC create;       // KXWCreateVCQwaxDataByRTD
        const char* message;  // in the warnings of the create
        qwaxRC load;         // the load when the create succeeded
        SetForm form{};
    };
    auto truncate = [](const std::string& p, size_t n) {
        std::string bytes = qwrtest::ReadFile(p);
        bytes.resize(std::min(n, bytes.size()));
        qwrtest::WriteFile(p, bytes);
    };
    const std::vector<Row> rows = {
        {"source missing", [](KxwSet& s) { std::remove(s.paths[2].c_str()); }, {}, -1, "Unable to open vc qwax file", 0},
        {"row without a path", [](KxwSet& s) { s.Rtd({{0, 0, "wave_0_0.qwax"}, {2, 0, "wave_2_0.qwax"}}); }, {}, -1,
         "can't not find file name", 0},
        {"source cut inside its header", [&](KxwSet& s) { truncate(s.paths[1], 300); }, {}, -1,
         "Unmatched VC qwax file", 0},
        {"source empty", [&](KxwSet& s) { truncate(s.paths[1], 0); }, {}, -1, "Unmatched VC qwax file", 0},
        {"source of another byte order", {},
         [](int i, SetFile& f) {
             if (i == 1) f.file.header().set_order(qwaxgen::kReversedOrder);
         },
         -1, "Unmatched VC qwax file", 0},
        {"source still written", {},
         [](int i, SetFile& f) {
             if (i == 2) f.file.header().flush().set(file_status, 1);
         },
         -1, "is un-finished", 0},
        // Its runs could only be read with its own x-list.
        {"source with x-list times", {}, {}, -1, "x-list indexes", 0, SetForm{.sourceXList = true}},
        {"source with split files", {},
         [](int i, SetFile& f) {
             if (i == 1) f.file.header().extend_close().set(qwaxgen::hdr_xclose::number_of_vc_qwax, 1);
         },
         -1, "Pantero file", 0},
        {"source of another idcode range", {},
         [](int i, SetFile& f) {
             if (i == 2) f.file.header().flush().set(qwaxgen::hdr_flush::max_var_idcode, kMaxId + 1);
         },
         -1, "The var idcode or tree count", 0},
        {"source of another tree count", {},
         [](int i, SetFile& f) {
             if (i == 1) f.file.header().flush().set(qwaxgen::hdr_flush::tree_count, 2);
         },
         -1, "The var idcode or tree count", 0},
        {"session list past the file", {},
         [](int i, SetFile& f) {
             if (i == 1) f.file.header().close().set(qwaxgen::hdr_close::session_list_uoff, 1ull << 40);
         },
         -1, "Unable to construct data for VC QWAX files", 0},
        {"more sessions than the list holds", {},
         [](int i, SetFile& f) {
             if (i == 2) f.file.header().flush().set(qwaxgen::hdr_flush::total_session_count, 1000000);
         },
         -1, "Unable to construct data for VC QWAX files", 0},
        // Only the blocks its session list names are read.
        {"more chain blocks counted than listed", {},
         [](int i, SetFile& f) {
             if (i == 2) f.file.header().flush().set(qwaxgen::hdr_flush::total_vc_chain_blk_count, 0xFFFFFF);
         },
         0, nullptr, 0},
        {"chain log past the file", {},
         [](int i, SetFile& f) {
             if (i == 1) f.file.header().close().set(qwaxgen::hdr_close::chain_uoff, 1ull << 40);
         },
         0, nullptr, -1},
        {"source cut at its end", [&](KxwSet& s) {
             // Its chain log and the end of its session list are gone.
             truncate(s.paths[2], qwrtest::ReadFile(s.paths[2]).size() - 40);
         },
         {}, -1, "Unable to construct data for VC QWAX files", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        KxwSet set(r.form, r.tweak);
        if (r.damage) r.damage(set);
        qwrtest::CaptureStd capture;
        const qwaxRC rc = set.Open();
        capture.Stop();
        ASSERT_EQ(rc, r.create) << capture.err();
        if (r.message != nullptr) {
            EXPECT_NE(capture.err().find(r.message), std::string::npos) << capture.err();
            EXPECT_NE(capture.err().find("Unable to construct data for VC QWAX files.\n"), std::string::npos);
            EXPECT_EQ(set.obj->data20->vc_qwax_count, 0u);
            continue;
        }
        qwaxRC load = 0;
        {
            qwrtest::CaptureStd quiet;
            for (uint32_t id = 1; id <= kVars; ++id) set.obj->qwrAddToSignalList(static_cast<int>(id), nullptr, nullptr);
            load = set.obj->qwrLoadSignals();
        }
        EXPECT_EQ(load, r.load);
    }
}

}  // namespace
