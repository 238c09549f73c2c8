// A file whose value changes lie partly in a split value-change file
// ("<path>.01.qwaxvc", written by qwaxgen with sessions of its own): a view
// window and a load-session range pick the runs of each var by the sessions
// and blocks of the var's own file. Var 1 lives in the data file, eight
// sessions of 50 time units; var 2 in the split file, four sessions of 100.
// Each session holds one run of each var: changes at start + 10 and start +
// 30, values 1 then 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "file/qwrData20.h"
#include "load/load_util.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/test_support.h"

namespace loadtest {
// Printed as {time:value} when a comparison fails.
inline std::ostream& operator<<(std::ostream& os, const Change& c) { return os << "{" << c.t << ":" << int(c.v) << "}"; }
}  // namespace loadtest

namespace {

using loadtest::Change;

constexpr uint32_t kMainVar = 1, kSplitVar = 2;
// String vars (4-byte indexes into their own file's string area).
constexpr uint32_t kMainText = 3, kSplitText = 4;
constexpr uint8_t kVarTypeString = 63;
constexpr uint64_t kMainStep = 50, kSplitStep = 100, kEnd = 400;

char QuietTree(qwaxTreeCBType, void*, void*) { return 0; }

class SplitSet {
public:
    // Sessions of mainStep time units in the data file, of splitStep in the
    // split file; with texts, a string var in each file.
    explicit SplitSet(uint8_t minor, bool texts = false, uint64_t mainStep = kMainStep, uint64_t splitStep = kSplitStep) {
        qwaxgen::Header20 h(2);
        h.set_version(2, minor);
        h.extend_close().set(qwaxgen::hdr_xclose::number_of_vc_qwax, 1);
        qwaxgen::TreeBuilder t;
        t.scope("top").var("in_data_file", qwaxgen::kVarWire, kMainVar).var("in_split_file", qwaxgen::kVarWire, kSplitVar);
        if (texts) t.var("text_in_data_file", kVarTypeString, kMainText, 3, 0).var("text_in_split_file", kVarTypeString, kSplitText, 3, 0);
        t.up();
        qwaxgen::File20 main(h);
        qwaxgen::WriteTrees(main, {t.build()});
        qwaxgen::File20 scratch(h);
        qwaxgen::VcFileOptions opts;
        opts.max_idcode = texts ? kSplitText : kSplitVar;

        qwaxgen::VcFileBuilder split(scratch, opts);
        Sessions(split, kSplitVar, splitStep, texts ? kSplitText : 0);
        split.finish();
        const qwaxgen::Bytes splitImage = qwaxgen::EncodeSplitVcFile(main.header(), scratch, split);

        qwaxgen::VcFileBuilder data(main, opts);
        Sessions(data, kMainVar, mainStep, texts ? kMainText : 0);
        for (const auto& [id, e] : qwaxgen::SplitChainLogEntries(split, 1)) data.set_chain_log_entry(id, e);
        data.finish();
        path_ = dir_.file("split.qwax");
        main.write(path_);
        qwrtest::WriteFile(qwaxgen::SplitVcFileName(path_, 1), splitImage);
    }
    ~SplitSet() {
        if (obj_ != nullptr) obj_->qwrClose();
    }

    qwrRealObject* Open() {
        obj_ = qwrRealOf(qwrObject::qwrOpen3(path_.data()));
        if (obj_ != nullptr && obj_->qwrReadScopeVarTree2(QuietTree, nullptr) != 0) return nullptr;
        return obj_;
    }
    std::vector<Change> Loaded(uint32_t idcode) {
        return loadtest::LoadedScalars(*obj_, obj_->GetVarPtrByVarIdcode(static_cast<int>(idcode)));
    }

    // The changes of the runs of the sessions starting at the given times.
    static std::vector<Change> Runs(const std::vector<uint64_t>& starts) {
        std::vector<Change> out;
        for (uint64_t s : starts) {
            out.push_back(Change{s + 10, 1});
            out.push_back(Change{s + 30, 0});
        }
        return out;
    }
    static std::vector<uint64_t> Every(uint64_t step) {
        std::vector<uint64_t> out;
        for (uint64_t s = 0; s < kEnd; s += step) out.push_back(s);
        return out;
    }

private:
    // With a text var, its first session also holds a run of it: the
    // texts of Texts(idcode) at 20 and 40, indexes 0 and 1 of the file's area.
    static void Sessions(qwaxgen::VcFileBuilder& b, uint32_t idcode, uint64_t step, uint32_t textVar) {
        for (uint64_t s = 0; s < kEnd; s += step) {
            b.begin_session(s, s + step);
            b.add_node(idcode, {{qwaxgen::ScalarRun({qwaxgen::Scalar(s + 10, 1), qwaxgen::Scalar(s + 30, 0)})}});
            if (s == 0 && textVar != 0) {
                std::vector<qwaxgen::VcChange> c;
                for (const auto& [t, text] : Texts(textVar)) {
                    const uint32_t i = b.add_string(text);
                    c.push_back(qwaxgen::BusValue(t, qwaxgen::Bytes{static_cast<uint8_t>(i), 0, 0, 0}));
                }
                b.add_node(textVar, {{qwaxgen::BusRun(qwaxgen::kPatBus, 4, c)}});
            }
            b.end_session();
        }
    }

public:
    static std::vector<std::pair<uint64_t, std::string>> Texts(uint32_t textVar) {
        if (textVar == kMainText) return {{20, "kept in the data file"}, {40, "data file again"}};
        return {{20, "kept in the split file"}, {40, "split file again"}};
    }

private:

    qwrtest::TempDir dir_;
    std::string path_;
    qwrRealObject* obj_ = nullptr;
};

qwaxXTag T(uint64_t t) { return qwaxXTag{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)}; }

TEST(SplitFileRanges, EveryRoadWithoutARangeLoadsBothFilesWhole) {
    for (uint8_t minor : {2, 3}) {
        SCOPED_TRACE(static_cast<int>(minor));
        SplitSet set(minor);
        qwrRealObject* obj = set.Open();
        ASSERT_NE(obj, nullptr);
        ASSERT_EQ(obj->data20->vc_qwax_count, 1u);
        ASSERT_EQ(obj->qwrAddToSignalList(kMainVar, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrAddToSignalList(kSplitVar, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        EXPECT_EQ(set.Loaded(kMainVar), SplitSet::Runs(SplitSet::Every(kMainStep)));
        EXPECT_EQ(set.Loaded(kSplitVar), SplitSet::Runs(SplitSet::Every(kSplitStep)));
    }
}

// Each row sets a range, loads both vars and expects, per var, the runs of
// the sessions of its own file that the range covers and the one run just
// before them.
TEST(SplitFileRanges, EachFileMapsTheRangeOntoItsOwnSessions) {
    enum class Kind { Window, SessionsByTime, SignalBasedByTime, SessionsByIndex };
    struct Row {
        const char* name;
        uint8_t minor;
        Kind kind;
        uint64_t a, b;
        std::vector<uint64_t> mainRuns, splitRuns;
        uint64_t mainStep = kMainStep, splitStep = kSplitStep;
    } rows[] = {
        // Window [210, 290]: data-file blocks 4-5 (sessions 200, 250) and
        // block 3 before them; split-file block 2 (session 200) and block 1.
        {"window, whole-file loader", 2, Kind::Window, 210, 290, {150, 200, 250}, {100, 200}},
        // A window inside one split session but across two data sessions.
        {"narrow window", 2, Kind::Window, 120, 180, {50, 100, 150}, {0, 100}},
        // Times [210, 290]: data-file sessions from the one closing at or
        // after 210 through the first starting after 290 (chain blocks 4-6)
        // and the run before; split-file sessions 200 and 300 and the run
        // before.
        {"session range by time", 3, Kind::SessionsByTime, 210, 290, {150, 200, 250, 300}, {100, 200, 300}},
        {"session range by time from the start", 3, Kind::SessionsByTime, 0, 40, {0, 50}, {0, 100}},
        // On a signal-based file the range ends with the last session that
        // starts at or before its close.
        {"signal-based session range by time", 3, Kind::SignalBasedByTime, 210, 290, {150, 200, 250}, {100, 200}},
        // Sessions 2-3 of each file's own list, and the run before.
        {"session range by index", 3, Kind::SessionsByIndex, 2, 3, {0, 50, 100}, {0, 100, 200}},
        {"session range by index beyond the split file", 3, Kind::SessionsByIndex, 4, 8, {100, 150, 200, 250, 300, 350},
         {200, 300}},
        // A data file of fewer sessions than the split file (whose list the
        // set publishes): a range through the set's last session reaches the
        // data file's last session too.
        {"session range by index beyond the data file", 3, Kind::SessionsByIndex, 2, 8, {0, 100, 200, 300},
         {0, 50, 100, 150, 200, 250, 300, 350}, 100, 50},
        {"session range by index up to the data file's end", 3, Kind::SessionsByIndex, 3, 4, {100, 200, 300},
         {50, 100, 150}, 100, 50},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SplitSet set(row.minor, false, row.mainStep, row.splitStep);
        qwrRealObject* obj = set.Open();
        ASSERT_NE(obj, nullptr);
        qwaxXTag a = T(row.a), b = T(row.b);
        switch (row.kind) {
            case Kind::Window: ASSERT_EQ(obj->qwrSetViewWindow(&a, &b), 0); break;
            case Kind::SessionsByTime: ASSERT_EQ(obj->qwrSetLoadSessionRangeByTime(&a, &b), 0); break;
            case Kind::SignalBasedByTime:
                obj->data20->flush_hdr.max_xtag_was_reset = 1;  // the signal-based byte
                ASSERT_EQ(obj->qwrIsSignalBased(), 1);
                ASSERT_EQ(obj->qwrSetLoadSessionRangeByTime(&a, &b), 0);
                break;
            case Kind::SessionsByIndex:
                ASSERT_EQ(obj->qwrSetLoadSessionRange(static_cast<unsigned>(row.a), static_cast<unsigned>(row.b)), 0);
                break;
        }
        ASSERT_EQ(obj->qwrAddToSignalList(kMainVar, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrAddToSignalList(kSplitVar, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        EXPECT_EQ(set.Loaded(kMainVar), SplitSet::Runs(row.mainRuns));
        EXPECT_EQ(set.Loaded(kSplitVar), SplitSet::Runs(row.splitRuns));
    }
}

// A split file of more sessions than the data file: the data file's
// blocks still follow the data file's own sessions (the set's longest list
// numbers the split file's blocks, not the data file's).
TEST(SplitFileRanges, ADataFileOfFewerSessionsKeepsItsOwnWindowBlocks) {
    struct Row {
        uint64_t a, b;
        std::vector<uint64_t> mainRuns, splitRuns;
    } rows[] = {
        // Data-file session 200 and the run before it; split-file sessions
        // 200 and 250 and the run before them.
        {210, 290, {100, 200}, {150, 200, 250}},
        // Data-file sessions 0 to 200; split-file sessions 50 to 200.
        {60, 240, {0, 100, 200}, {0, 50, 100, 150, 200}},
        // A close on a session's close brings the next session's block.
        {210, 300, {100, 200, 300}, {150, 200, 250, 300}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.a << "-" << row.b);
        SplitSet set(2, false, 100, 50);
        qwrRealObject* obj = set.Open();
        ASSERT_NE(obj, nullptr);
        ASSERT_GT(obj->qwrDisk::GetCoreSessionCount(1), obj->qwrDisk::GetCoreSessionCount(0));
        qwaxXTag a = T(row.a), b = T(row.b);
        ASSERT_EQ(obj->qwrSetViewWindow(&a, &b), 0);
        ASSERT_EQ(obj->qwrAddToSignalList(kMainVar, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrAddToSignalList(kSplitVar, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        EXPECT_EQ(set.Loaded(kMainVar), SplitSet::Runs(row.mainRuns));
        EXPECT_EQ(set.Loaded(kSplitVar), SplitSet::Runs(row.splitRuns));
    }
}

// Deleting the window forgets the split file's blocks too: a load then
// reads both files whole.
TEST(SplitFileRanges, DeletingTheWindowFreesEveryFile) {
    SplitSet set(2);
    qwrRealObject* obj = set.Open();
    ASSERT_NE(obj, nullptr);
    qwaxXTag a = T(210), b = T(290);
    ASSERT_EQ(obj->qwrSetViewWindow(&a, &b), 0);
    EXPECT_EQ(obj->data20->vc_qwax[0].vw_first_blk, 2u);
    EXPECT_EQ(obj->data20->vc_qwax[0].vw_last_blk, 2u);
    ASSERT_EQ(obj->qwrDeleteViewWindow(), 0);
    EXPECT_EQ(obj->data20->vc_qwax[0].vw_first_blk, 0u);
    EXPECT_EQ(obj->data20->vc_qwax[0].vw_last_blk, 0xFFFFFFFFu);
    ASSERT_EQ(obj->qwrAddToSignalList(kSplitVar, nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    EXPECT_EQ(set.Loaded(kSplitVar), SplitSet::Runs(SplitSet::Every(kSplitStep)));
}

// String vars read their texts from the string area of their own file (both
// files number their strings from 0), through the signal list and through a
// view window.
TEST(SplitFileStrings, EachVarReadsItsOwnFilesTexts) {
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "view window" : "whole load");
        SplitSet set(3, true);
        qwrRealObject* obj = set.Open();
        ASSERT_NE(obj, nullptr);
        if (window) {
            qwaxXTag a = T(10), b = T(90);
            ASSERT_EQ(obj->qwrSetViewWindow(&a, &b), 0);
        }
        ASSERT_EQ(obj->qwrAddToSignalList(kMainText, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrAddToSignalList(kSplitText, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        for (const uint32_t id : {kMainText, kSplitText}) {
            std::vector<std::pair<uint64_t, std::string>> got;
            qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(static_cast<int>(id));
            ASSERT_NE(h, nullptr);
            do {
                qwaxXTag t{0, 0};
                unsigned char* v = nullptr;
                if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || v == nullptr) break;
                got.emplace_back((uint64_t{t.H} << 32) | t.L, reinterpret_cast<const char*>(v));
            } while (got.size() < 5 && h->qwrGotoNextVC() == 0);
            h->qwrFree();
            EXPECT_EQ(got, SplitSet::Texts(id)) << id;
        }
    }
}

}  // namespace
