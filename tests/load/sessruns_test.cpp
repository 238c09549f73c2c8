// A var with several runs in one session. Var 1 has two runs in session 1
// (both in value-change block 0), two runs in session 2 that lie in two
// value-change blocks (a long run of var 2 between them fills a block), and
// one run in session 3. A load with a load-session range must give every
// run of the sessions it covers, as the plain listed load and the writer do.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "load/load_util.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwrObject.h"
#include "support/test_support.h"

namespace loadtest {
inline std::ostream& operator<<(std::ostream& os, const Change& c) { return os << "{" << c.t << ":" << int(c.v) << "}"; }
}  // namespace loadtest

namespace {

using loadtest::Change;

constexpr uint32_t kVar = 1, kFiller = 2;
constexpr uint64_t kFillerChanges = 40000;

char QuietTree(qwaxTreeCBType, void*, void*) { return 0; }

class RunsFile {
public:
    RunsFile() {
        qwaxgen::Header20 h(2);
        h.set_version(2, 3);
        qwaxgen::TreeBuilder t;
        t.scope("top").var("several_runs", qwaxgen::kVarWire, kVar).var("filler", qwaxgen::kVarWire, kFiller).up();
        qwaxgen::File20 file(h);
        qwaxgen::WriteTrees(file, {t.build()});
        qwaxgen::VcFileBuilder b(file, {});
        auto run = [&](uint64_t a, uint64_t c) {
            written_.push_back(Change{a, 1});
            written_.push_back(Change{c, 0});
            return b.add_node(kVar, {{qwaxgen::ScalarRun({qwaxgen::Scalar(a, 1), qwaxgen::Scalar(c, 0)})}});
        };
        b.begin_session(0, 100);
        nodes_.push_back(run(10, 20));
        nodes_.push_back(run(30, 40));
        b.end_session();
        b.begin_session(100, kSecondEnd);
        nodes_.push_back(run(110, 120));
        std::vector<qwaxgen::VcChange> fill;
        for (uint64_t i = 0; i < kFillerChanges; ++i) fill.push_back(qwaxgen::Scalar(200 + i, static_cast<uint8_t>(i & 1)));
        b.add_node(kFiller, {{qwaxgen::ScalarRun(fill)}});
        nodes_.push_back(run(kSecondEnd - 20, kSecondEnd - 10));
        b.end_session();
        b.begin_session(kSecondEnd, kSecondEnd + 100);
        nodes_.push_back(run(kSecondEnd + 10, kSecondEnd + 20));
        b.end_session();
        b.finish();
        path_ = dir_.file("sessruns.qwax");
        file.write(path_);
    }
    ~RunsFile() {
        if (obj_ != nullptr) obj_->qwrClose();
    }
    RunsFile(const RunsFile&) = delete;
    RunsFile& operator=(const RunsFile&) = delete;

    // Opened, var 1 listed; a range of sessions when first != 0; loaded.
    std::vector<Change> Load(uint32_t first, uint32_t last) {
        if (obj_ != nullptr) obj_->qwrClose();
        obj_ = qwrRealOf(qwrObject::qwrOpen3(path_.data()));
        EXPECT_NE(obj_, nullptr);
        if (obj_ == nullptr) return {};
        EXPECT_EQ(obj_->qwrReadScopeVarTree2(QuietTree, nullptr), 0);
        if (first != 0) {
            EXPECT_EQ(obj_->qwrSetLoadSessionRange(first, last), 0);
        }
        EXPECT_EQ(obj_->qwrAddToSignalList(kVar, nullptr, nullptr), 0);
        EXPECT_EQ(obj_->qwrLoadSignals(), 0);
        return loadtest::LoadedScalars(*obj_, obj_->GetVarPtrByVarIdcode(static_cast<int>(kVar)));
    }

    static constexpr uint64_t kSecondEnd = 50000;
    const std::vector<Change>& written() const { return written_; }
    const std::vector<qwaxgen::NodeRef>& nodes() const { return nodes_; }

private:
    qwrtest::TempDir dir_;
    std::string path_;
    qwrRealObject* obj_ = nullptr;
    std::vector<Change> written_;
    std::vector<qwaxgen::NodeRef> nodes_;
};

// The written changes from run `from` through run `to` (two per run).
std::vector<Change> Slice(const std::vector<Change>& all, size_t from, size_t to) {
    return std::vector<Change>(all.begin() + static_cast<std::ptrdiff_t>(2 * from),
                               all.begin() + static_cast<std::ptrdiff_t>(2 * to + 2));
}

TEST(SessionRangeRuns, EveryRunOfAVarInASessionIsLoaded) {
    RunsFile f;
    const auto& n = f.nodes();
    ASSERT_EQ(n.size(), 5u);
    // The layout the cases rely on: two runs in one block, two in two blocks
    // of one session.
    ASSERT_FALSE(n[0].in_chain || n[1].in_chain || n[2].in_chain || n[3].in_chain);
    ASSERT_EQ(n[0].blk_idx, n[1].blk_idx);
    ASSERT_EQ(n[0].session, n[1].session);
    ASSERT_EQ(n[2].session, n[3].session);
    ASSERT_NE(n[2].blk_idx, n[3].blk_idx);

    const std::vector<Change>& all = f.written();
    EXPECT_EQ(f.Load(0, 0), all);
    struct Row {
        uint32_t first, last;
        size_t fromRun, toRun;  // the runs expected: those of the range and the one before it
    } rows[] = {{1, 3, 0, 4}, {1, 1, 0, 1}, {2, 2, 1, 3}, {2, 3, 1, 4}, {3, 3, 3, 4}};
    for (const Row& r : rows) {
        SCOPED_TRACE("sessions " + std::to_string(r.first) + ".." + std::to_string(r.last));
        EXPECT_EQ(f.Load(r.first, r.last), Slice(all, r.fromRun, r.toRun));
    }
}

}  // namespace
