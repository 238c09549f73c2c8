// The release of the reader data (each step may run twice, one file's close
// leaves other open files alone) and the unloading of a var's value changes
// through a container table.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "vcmem/vc_unload.h"
#include "open_test_util.h"
#include "query_test_util.h"
#include "support/test_support.h"
#include "file/qwrVar.h"
#include "vcmem/vc_mem.h"

namespace {

using namespace opentest;
using namespace qwaxgen;

TEST(OpenCleanUp, OpenAndCloseTwiceAndEveryStepTwice) {
    qwrtest::TempDir dir;
    Header20 h = LiveHeader();
    h.extend_close().set(hdr_xclose::number_of_vc_qwax, 1);
    const std::string path = dir.file("c.qwax");
    File20(h).write(path);
    WriteLiveCompanions(path, h);
    WriteBytes(SplitVcFileName(path, 1), VcSplitHeader().encode());
    qwrtest::WriteFile(SplitVcFileName(path, 1) + ".chain", "");
    qwrtest::WriteFile(SplitVcFileName(path, 1) + ".slist", "");
    const int fdsBefore = FdCount();
    for (int round = 0; round < 2; ++round) {
        auto disk = Open(path);
        ASSERT_EQ(disk->openRC, 0);
        disk->GetDrawVCBuf();
        disk->CleanUpScanBuf();
        disk->CleanUpScanBuf();
        disk->CleanUpFileDescriptor();
        disk->CleanUpFileDescriptor();
        disk->DestroyVCQwaxData();
        disk->DestroyVCQwaxData();
        disk->CleanUpSharedData();
        disk->CleanUpSharedData();
        disk->CleanUpValueChangeVM();
        disk->DestroyData20();
        EXPECT_EQ(disk->data20, nullptr);
        disk->DestroyData20();
        disk.reset();
        EXPECT_EQ(FdCount(), fdsBefore);
    }
    // Still live: nothing was removed.
    EXPECT_TRUE(Exists(path + ".chain"));
}

TEST(OpenCleanUp, ClosingOneFileLeavesAnotherOpenOneWhole) {
    qwrtest::TempDir dir;
    Header20 h = LiveHeader();
    const std::string path = dir.file("two.qwax");
    File20(h).write(path);
    WriteLiveCompanions(path, h);
    auto first = Open(path);
    auto second = Open(path);
    ASSERT_EQ(first->openRC, 0);
    ASSERT_EQ(second->openRC, 0);
    first.reset();
    qwrData20& d = *second->data20;
    EXPECT_EQ(second->ReadHeader(), 0);
    EXPECT_EQ(d.flush_hdr.file_status, 2u);
    EXPECT_GE(d.svc.tmp_fd[QWAX_TMP_CHAIN], 0);
    {
        qwrSyncControlGuard guard(second.get());
        EXPECT_FALSE(LockFreeForOthers(LockFileName(path)));
    }
    EXPECT_EQ(second->SynchronizeHeader(), 0);
    EXPECT_NE(d.cmp_obj, nullptr);
}

// ---- unloading ---------------------------------------------------------------------------------

// A container for the unloaders: a list of nodes, each its own navigation
// record.
struct FakeNode {
    qwrVCMemHdr* blk = nullptr;
    FakeNode* next = nullptr;
    uint32_t kind = 3;
    uint32_t end_flag = 0;
    uint32_t vc_count = 1;
    qwaxXTag start{0, 0}, close{0, 0};
    bool deleted = false;
};
struct FakeCtnr {
    FakeNode* first = nullptr;
    bool destroyed = false;
    bool cleared = false;
};

struct FakeTable {
    bool (*VarHasVCCtnr)(qwrVar*);
    qwrVCMemHdr* (*GetVarHeadVCMemHdr)(qwrVar*);
    qwrVCMemHdr* (*GetVarTailVCMemHdr)(qwrVar*);
    void (*SetVarHeadVCMemHdr)(qwrVar*, qwrVCMemHdr*);
    void (*SetVarTailVCMemHdr)(qwrVar*, qwrVCMemHdr*);
    uint32_t (*GetVCCount)(FakeNode*);
    FakeNode* (*GetCtnrFirstSlot)(FakeCtnr*);
    FakeNode* (*GetNextNode)(FakeNode*);
    qwrVCMemHdr* (*GetNodeVCMemHdr)(FakeNode*);
    FakeNode* (*GetNodeRecord)(FakeNode*);
    qwaxXTag (*GetNodeStartXTag)(FakeNode*);
    bool (*GetNodeLastVCRemoved)(FakeNode*);
    uint32_t (*GetNodeKind)(FakeNode*);
    void (*SetNodeVCMemHdr)(FakeNode*, qwrVCMemHdr*);
    void (*SetNodeCloseXTag)(FakeNode*, uint32_t, uint32_t);
    void (*SetNodeLastVCRemoved)(FakeNode*, uint32_t);
    qwrVCMemHdr* (*GetNextVCMemHdr)(qwrVCMemHdr*);
    FakeNode* (*GetVCMemHdrNode)(qwrVCMemHdr*);
    void (*IncNodeVCCount)(FakeNode*);
    void (*DeleteNode)(FakeCtnr*, FakeNode*);
    void (*DestroyVCCtnr)(FakeCtnr*);
    void (*ClearCtnrVCMemHdrs)(FakeCtnr*);
};

const FakeTable kFake = {
    [](qwrVar* v) { return v->vc_container != nullptr; },
    [](qwrVar* v) { return v->head_vc_mem_list; },
    [](qwrVar* v) { return v->tail_vc_mem_list; },
    [](qwrVar* v, qwrVCMemHdr* b) { v->head_vc_mem_list = b; },
    [](qwrVar* v, qwrVCMemHdr* b) { v->tail_vc_mem_list = b; },
    [](FakeNode* n) { return n->vc_count; },
    [](FakeCtnr* c) { return c->first; },
    [](FakeNode* n) { return n->next; },
    [](FakeNode* n) { return n->blk; },
    [](FakeNode* n) { return n; },
    [](FakeNode* n) { return n->start; },
    [](FakeNode* n) { return n->end_flag != 0; },
    [](FakeNode* n) { return n->kind; },
    [](FakeNode* n, qwrVCMemHdr* b) { n->blk = b; },
    [](FakeNode* n, uint32_t h, uint32_t l) { n->close = qwaxXTag{h, l}; },
    [](FakeNode* n, uint32_t f) { n->end_flag = f; },
    [](qwrVCMemHdr* b) { return b->next_vc_mem; },
    [](qwrVCMemHdr* b) { return static_cast<FakeNode*>(b->owner_node); },
    [](FakeNode* n) { ++n->vc_count; },
    [](FakeCtnr*, FakeNode* n) { n->deleted = true; },
    [](FakeCtnr* c) { c->destroyed = true; },
    [](FakeCtnr* c) {
        c->cleared = true;
        for (FakeNode* n = c->first; n != nullptr; n = n->next) n->blk = nullptr;
    },
};

// An opened file whose reader data the unloading works on, with regions for
// the blocks.
struct UnloadFixture {
    qwrtest::TempDir dir;
    std::unique_ptr<qwrDisk> disk;
    qwrVCRegions regions;
    std::vector<FakeNode> nodes;
    FakeCtnr ctnr;
    qwrVar var{};

    explicit UnloadFixture(size_t nodeCount) : nodes(nodeCount) {
        const std::string path = dir.file("u.qwax");
        Header20 h;
        h.flush().set(hdr_flush::max_var_idcode, 7);
        File20(h).write(path);
        disk = Open(path);
        for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].next = &nodes[i + 1];
        ctnr.first = nodes.empty() ? nullptr : &nodes[0];
        var.idcode = 5;
        var.inf = QWR_VAR_INF_LOADED | QWR_VAR_INF_LOADED_BY_SESSION | QWR_VAR_INF_HAS_X;
    }
    qwrVCMemHdr* Block(FakeNode* owner, uint8_t flags = 0) {
        qwrVCMemHdr* b = qwrVCMemAllocRun(&regions, QWR_VM_VALUE_CHANGE, QWR_VCMEM_HDR_SIZE + 16);
        b->owner_node = owner;
        b->format_info = flags;
        if (owner != nullptr) owner->blk = b;
        if (var.tail_vc_mem_list != nullptr) var.tail_vc_mem_list->next_vc_mem = b;
        if (var.head_vc_mem_list == nullptr) var.head_vc_mem_list = b;
        var.tail_vc_mem_list = b;
        return b;
    }
    int Run() { return qwrVarUnloader<FakeTable>{disk.get(), &kFake, &regions}.Run(&var); }
};

TEST(OpenUnload, TheFrameChecksTheFileTheVarAndItsUsers) {
    UnloadFixture f(0);
    ASSERT_EQ(f.disk->openRC, 0);
    std::string err = querytest::Warnings([&] { EXPECT_EQ(f.disk->UnloadIncoreVarVCList(int64_t{-1}), -1); });
    EXPECT_NE(err.find("File error in UnloadIncoreVarVCList(): var_idcode > 0.\n"), std::string::npos);
    qwrDisk bare;
    err = querytest::Warnings([&] { EXPECT_EQ(bare.UnloadIncoreVarVCList(&f.var), -1); });
    EXPECT_NE(err.find("Magic num confused in UnloadIncoreVarVCList().\n"), std::string::npos);
    EXPECT_EQ(f.disk->UnloadIncoreVarVCList(static_cast<qwrVar*>(nullptr)), 0);
    f.var.ref_count = 1;
    EXPECT_EQ(f.disk->UnloadIncoreVarVCList(&f.var), 33);
    f.var.ref_count = 0;
    // Nothing loaded: nothing changes, not even the marks.
    EXPECT_EQ(f.disk->UnloadIncoreVarVCList(&f.var), 0);
    EXPECT_EQ(f.var.inf & QWR_VAR_INF_LOADED, QWR_VAR_INF_LOADED);
    EXPECT_EQ(f.Run(), 0);
    EXPECT_EQ(f.var.inf & QWR_VAR_INF_LOADED, QWR_VAR_INF_LOADED);
}

TEST(OpenUnload, FlexibleContainerFreesItsBlocksByKind) {
    UnloadFixture f(6);
    ASSERT_EQ(f.disk->openRC, 0);
    qwrData20& d = *f.disk->data20;
    d.svc.vc_container_type = 1;
    d.svc.nav_db_loaded_once = 1;
    f.var.vc_container = &f.ctnr;
    std::vector<FakeNode>& n = f.nodes;
    f.Block(&n[0]);                                      // kind 3: freed
    n[0].end_flag = 1;
    n[1].start = {0, 77};
    f.Block(&n[1]);                                      // kind 3, no value change: kept
    n[1].vc_count = 0;
    f.Block(&n[2], QWR_VCMEM_KEPT_BY_CONTAINER);         // kept by the container
    n[3].kind = 4;                                       // kind 4: freed and detached
    f.Block(&n[3]);
    n[4].kind = 7;                                       // deleted, no block
    n[5].kind = 6;
    f.Block(&n[5]);                                      // kind 6: freed
    const qwrVCMemHdr* kept1 = n[1].blk;
    const qwrVCMemHdr* kept2 = n[2].blk;
    EXPECT_EQ(f.Run(), 0);
    EXPECT_EQ(n[0].blk, nullptr);
    EXPECT_EQ(n[0].end_flag, 0u);
    EXPECT_EQ(n[0].close.L, 77u);
    // Version 5.7, load-once off: the container goes.
    EXPECT_TRUE(f.ctnr.destroyed);
    EXPECT_EQ(f.var.vc_container, nullptr);
    EXPECT_EQ(d.svc.nav_db_loaded_once, 0u);
    EXPECT_NE(kept1, nullptr);
    EXPECT_NE(kept2, nullptr);
    EXPECT_EQ(n[3].blk, nullptr);
    EXPECT_EQ(n[5].blk, nullptr);
    EXPECT_EQ(f.var.head_vc_mem_list, nullptr);
    EXPECT_EQ(f.var.tail_vc_mem_list, nullptr);
    EXPECT_EQ(f.var.inf & (QWR_VAR_INF_LOADED | QWR_VAR_INF_LOADED_BY_SESSION), 0u);
    EXPECT_EQ(f.var.inf & QWR_VAR_INF_HAS_X, QWR_VAR_INF_HAS_X);
}

TEST(OpenUnload, ContainerIsKeptOrLeftByLoadModeAndVersion) {
    struct Row {
        const char* name;
        unsigned version;
        uint8_t loadOnce;
        uint8_t sessionRange;
        bool destroyed, cleared;
    };
    for (const Row& row : std::vector<Row>{{"load once", 57, 1, 0, false, true},
                                           {"load every time", 57, 0, 0, true, false},
                                           {"session range", 57, 0, 1, false, false},
                                           {"before 2.3", 22, 0, 0, false, false}}) {
        SCOPED_TRACE(row.name);
        UnloadFixture f(1);
        qwrData20& d = *f.disk->data20;
        d.version = row.version;
        d.svc.load_nav_db_only_once = row.loadOnce;
        d.load_session_range = row.sessionRange;
        d.svc.vc_container_type = 1;
        f.var.vc_container = &f.ctnr;
        f.Block(&f.nodes[0]);
        EXPECT_EQ(f.Run(), 0);
        EXPECT_EQ(f.ctnr.destroyed, row.destroyed);
        EXPECT_EQ(f.ctnr.cleared, row.cleared);
        EXPECT_EQ(f.var.vc_container == nullptr, row.destroyed);
        EXPECT_EQ(f.var.head_vc_mem_list, nullptr);
    }
}

TEST(OpenUnload, AvlContainerWalksTheBlocks) {
    UnloadFixture f(3);
    qwrData20& d = *f.disk->data20;
    d.svc.vc_container_type = 0;
    d.svc.load_nav_db_only_once = 1;
    f.var.vc_container = &f.ctnr;
    std::vector<FakeNode>& n = f.nodes;
    f.Block(&n[0], QWR_VCMEM_NODE_GOES_WITH_BLOCK);  // node deleted with its block
    n[0].end_flag = 1;
    n[1].start = {0, 9};
    f.Block(&n[1]);                                  // no value change: kept
    n[1].vc_count = 0;
    f.Block(&n[2]);                                  // detached and freed
    EXPECT_EQ(f.Run(), 0);
    EXPECT_TRUE(n[0].deleted);
    EXPECT_EQ(n[0].vc_count, 2u);
    EXPECT_EQ(n[0].close.L, 9u);
    EXPECT_EQ(n[0].end_flag, 0u);
    EXPECT_FALSE(n[1].deleted);
    EXPECT_EQ(n[2].blk, nullptr);
    EXPECT_TRUE(f.ctnr.cleared);
    EXPECT_FALSE(f.ctnr.destroyed);

    // A block whose node should go with it but has none is refused.
    UnloadFixture g(0);
    g.disk->data20->svc.vc_container_type = 0;
    g.var.vc_container = &g.ctnr;
    g.Block(nullptr, QWR_VCMEM_NODE_GOES_WITH_BLOCK);
    EXPECT_EQ(g.Run(), -1);
}

TEST(OpenUnload, WithoutContainerOrBoundToNoIdcodeEveryBlockGoes) {
    UnloadFixture f(0);
    f.Block(nullptr);
    f.Block(nullptr);
    EXPECT_EQ(f.Run(), 0);
    EXPECT_EQ(f.var.head_vc_mem_list, nullptr);

    UnloadFixture g(1);
    g.var.inf2 |= QWR_VAR_INF2_NO_IDCODE;
    g.var.vc_container = &g.ctnr;
    g.disk->data20->svc.vc_container_type = 1;
    g.Block(&g.nodes[0]);
    g.Block(nullptr);
    EXPECT_EQ(g.Run(), 0);
    EXPECT_EQ(g.var.head_vc_mem_list, nullptr);
}

TEST(OpenUnload, PurgeAndInvalidateClearTheMarks) {
    UnloadFixture f(0);
    qwrData20& d = *f.disk->data20;
    // The var storage is the tree-list reader's to set up.
    if (!d.var_manager.inited) {
        ASSERT_EQ(d.var_manager.Init(8, &d, nullptr), 0);
    }
    qwrVar* v = f.disk->GetVarPtrByVarIdcode(3);
    ASSERT_NE(v, nullptr);
    qwrVCMemHdr marker{};
    v->head_vc_mem_list = v->tail_vc_mem_list = &marker;
    v->inf |= QWR_VAR_INF_LOADED | QWR_VAR_INF_LOADED_BY_SESSION;
    EXPECT_EQ(f.disk->PurgeIncoreVarVCList(), 0);
    EXPECT_EQ(v->head_vc_mem_list, nullptr);
    EXPECT_EQ(v->inf & QWR_VAR_INF_LOADED_BY_SESSION, 0u);
    EXPECT_EQ(v->inf & QWR_VAR_INF_LOADED, QWR_VAR_INF_LOADED);  // purge leaves bit 27
    EXPECT_EQ(f.disk->InvalidateAllVarVCWhenVWIsChanged(), 0);
    EXPECT_EQ(v->inf & QWR_VAR_INF_LOADED, 0u);

    qwrDisk bare;
    const std::string err = querytest::Warnings([&] { EXPECT_EQ(bare.PurgeIncoreVarVCList(), -1); });
    EXPECT_NE(err.find("File error in PurgeIncoreVarVCList().\n"), std::string::npos);
}

}  // namespace
