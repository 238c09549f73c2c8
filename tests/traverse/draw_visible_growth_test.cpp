// Visible signals on a file still being written: a writer in another process
// adds a session; after the poll the navigation database is read again (on
// either value-change container), the loaded-block flags grow with the file
// and the new block is decoded once for every visible var.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "file/open_test_util.h"
#include "file/qwrData20.h"
#include "file/scanbuf.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "sys/settings.h"
#include "support/forked_writer.h"
#include "support/vc_walk.h"
#include "vcmem/vc_container.h"

namespace {

using qwrtest::VCChange;

constexpr uint64_t kSession = 1000;  // time span of a session
constexpr size_t kPerNode = 20;      // changes of each var per session

// The live file with its first `sessions` sessions: vars 1 and 2 change in
// every session, both runs in the session's one value-change block.
struct Image {
    qwaxgen::File20 file{opentest::LiveHeader()};
    qwaxgen::VcFileBuilder vc{file, Options()};
    std::vector<std::vector<VCChange>> want{3};  // per idcode (0 unused)

    static qwaxgen::VcFileOptions Options() {
        qwaxgen::VcFileOptions o;
        o.live = true;
        return o;
    }
    explicit Image(unsigned sessions) {
        for (unsigned s = 0; s < sessions; ++s) {
            const uint64_t base = s * kSession;
            vc.begin_session(base, base + kSession - 1);
            for (uint32_t id : {1u, 2u}) {
                std::vector<qwaxgen::VcChange> run;
                for (size_t i = 0; i < kPerNode; ++i) {
                    const uint64_t t = base + 10 + i * (7 + id);
                    const uint8_t v = static_cast<uint8_t>((i + id + s) % 4);
                    run.push_back(qwaxgen::Scalar(t, v));
                    want[id].push_back(VCChange{t, {v}});
                }
                vc.add_node(id, {{qwaxgen::ScalarRun(run)}});
            }
            vc.end_session();
        }
        vc.finish();
    }
    // The data file and every companion (the writer's side).
    void Write(const std::string& path, bool first) const {
        if (first) qwaxgen::WriteBytes(path, file.build());
        else opentest::WriteOver(path, file.build());
        vc.write_companions(path);
        qwaxgen::WriteLiveTreeList(path, file.header(), {});
        if (first) qwaxgen::WriteLockFile(path);
    }
};

uint32_t Loaded(qwrRealObject* o, int idcode) {
    const qwrIVCContainer* t = o->GetQwaxVCContainer();
    qwrVar* v = o->GetVarPtrByVarIdcode(idcode);
    uint32_t n = 0;
    if (v == nullptr || v->vc_container == nullptr) return 0;
    for (qwrVCCNode* x = t->GetCtnrFirstNode(static_cast<qwrVCCtnr*>(v->vc_container)); x; x = t->GetNextNode(x))
        n += t->IsNodeLoaded(x) ? 1 : 0;
    return n;
}

class VisibleSignalsGrowing : public ::testing::TestWithParam<VCCTNRType> {};

TEST_P(VisibleSignalsGrowing, ANewSessionIsDecodedOnceForEveryVisibleVar) {
    qwrtest::TempDir dir;
    const std::string path = dir.file("live.qwax");
    const Image one(1), two(2);
    one.Write(path, true);
    qwrRealObject* o = qwrRealOf(qwrObject::qwrOpen3(const_cast<char*>(path.c_str())));
    ASSERT_NE(o, nullptr);
    {
        const qwrSingleton* s = qwrSingleton::GetInstance();
        o->data20->svc.vc_container = GetParam() == VCCTNR_AVL ? s->avlVCContainer : s->flexVCContainer;
        o->data20->svc.vc_container_type = GetParam();
    }
    ASSERT_EQ(o->qwrEnableLoadOnDrawing(), 0);
    ASSERT_EQ(o->qwrIsLoadOnDrawingEnabled(), 1);
    ASSERT_EQ(o->qwrAddToVisibleSignalList(1), 0);
    ASSERT_EQ(o->qwrAddToVisibleSignalList(2), 0);
    int ids[2] = {1, 2};
    qwaxXTag at{0, 0};
    ASSERT_EQ(o->qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(1), 2, ids, at), 0);
    const auto dcmp = [&] { return o->data20->blk_dcmp_by_stream[QWR_SBUF_STREAM_VC]; };
    uint64_t before = dcmp();
    EXPECT_EQ(qwrtest::WalkChanges(o, 1, 1000), one.want[1]);
    EXPECT_EQ(Loaded(o, 2), 1u) << "var 2 decoded with var 1";
    EXPECT_EQ(qwrtest::WalkChanges(o, 2, 1000), one.want[2]);
    EXPECT_EQ(dcmp() - before, 1u);
    const uint32_t len = o->GetObjData20()->vc_blk_loaded_len;
    // A handle left on var 1's last change goes on into the new session.
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    qwaxXTag last{0, static_cast<uint32_t>(one.want[1].back().t)};
    ASSERT_EQ(h->qwrGotoXTag(&last, nullptr), 0);
    EXPECT_EQ(h->qwrGotoNextVC(), -1);

    // The writer adds the second session while it holds the lock.
    {
        qwrtest::Writer w(qwaxgen::LockFileName(path), 100, [&] { two.Write(path, false); });
        EXPECT_EQ(w.Finish(), 0);
    }
    char finished = 9;
    ASSERT_EQ(o->qwrSync(finished), 0);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(o->qwrUnSetNavDBHasBeenLoadedOnce(), 0);
    ASSERT_EQ(o->qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(1), 2, ids, at), 0);
    before = dcmp();
    ASSERT_EQ(h->qwrGotoNextVC(), 0);
    qwaxXTag t{0, 0};
    ASSERT_EQ(h->qwrGetXTag(&t), 0);
    EXPECT_EQ(t.L, two.want[1][kPerNode].t);
    h->qwrFree();
    EXPECT_EQ(qwrtest::WalkChanges(o, 1, 1000), two.want[1]);
    EXPECT_GT(o->GetObjData20()->vc_blk_loaded_len, len) << "the flags grew with the file";
    EXPECT_EQ(Loaded(o, 2), 2u) << "var 2's new node decoded with var 1's";
    EXPECT_EQ(qwrtest::WalkChanges(o, 2, 1000), two.want[2]);
    EXPECT_EQ(dcmp() - before, 1u) << "one decompression for the new block";
    o->qwrClose();
    qwrObject::DestroyTaskCenterObj();
}

INSTANTIATE_TEST_SUITE_P(Containers, VisibleSignalsGrowing, ::testing::Values(VCCTNR_FLEXIBLE, VCCTNR_AVL),
                         [](const auto& info) { return std::string(info.param == VCCTNR_AVL ? "avl" : "flexible"); });

}  // namespace
