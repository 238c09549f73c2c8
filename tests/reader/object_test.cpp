// The reader object itself: what its construction sets up, the frame that
// tells the file's generation, the var look-ups and the accessors, the
// diagnostics of the close.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "qwrVrtlObjectInfo.h"
#include "load/objdata.h"
#include "load/qwrRealObject.h"
#include "reader_test_util.h"
#include "sys/hash.h"
#include "sys/pool.h"
#include "file/qwrVar.h"

namespace {

using namespace readertest;

// An object of the reader class made without a file (the start of a virtual
// object), whose fields a test may set.
struct Bare : qwrRealObject {};

class ObjectTest : public ::testing::Test {
protected:
    void TearDown() override {
        CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    qwrRealObject* Open(const std::string& path) {
        std::string p = path;
        return qwrRealOf(qwrObject::qwrOpen3(p.data()));
    }
    qwrtest::TempDir dir_;
};

TEST_F(ObjectTest, ConstructionSetsUpObjectDataPoolsAndTheTraversalTable) {
    const std::string v57 = dir_.file("v57.qwax"), v22 = dir_.file("v22.qwax");
    WriteSample(v57);
    Header20 old;
    old.set_version(2, 2);
    WriteHeaderOnly(v22, old);
    qwrRealObject* a = Open(v57);
    qwrRealObject* b = Open(v22);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (qwrRealObject* o : {a, b}) {
        ASSERT_NE(o->GetObjData20(), nullptr);
        EXPECT_EQ(o->GetObjData(), nullptr);
        EXPECT_EQ(o->GetObjData20()->region, nullptr);  // opened with the first listed signal
        EXPECT_EQ(o->GetObjData20()->sig_list.nBuckets, 1024);
        EXPECT_EQ(o->GetObjData20()->sig_list.capacity, 3072);
        EXPECT_EQ(o->GetObjData20()->load_nav_mode, QWR_LOAD_NAV_SIG_LIST);
        EXPECT_NE(o->getIterOnePool(), nullptr);
        EXPECT_NE(o->var_hdl_pool, nullptr);
        EXPECT_EQ(o->mt_thread_count, 1u);
        EXPECT_EQ(o->IsVrtlObject(), 0);
        EXPECT_EQ(o->src_count, 0);
        EXPECT_EQ(o->data20->svc.reader_obj, static_cast<void*>(o));
    }
    EXPECT_EQ(a->GetVCTrvsHdlFuncTbl(), qwrObject::vc_trvs_hdl_func_tbl_v23);
    EXPECT_EQ(b->GetVCTrvsHdlFuncTbl(), qwrObject::vc_trvs_hdl_func_tbl_v2x);
    EXPECT_STREQ(a->GetVCTrvsHdlFuncTbl()[5].name, "__GotoNextVCLOD");
    EXPECT_EQ(a->qwrGetData20(), a->data20);
    EXPECT_EQ(a->GetData20(), a->data20);
    EXPECT_EQ(static_cast<uint32_t>(a->GetMagicNum()), kMagic20);
}

TEST_F(ObjectTest, AVirtualObjectStartsWithItsOwnPoolsAndNoTaskCenter) {
    {
        Bare v;
        EXPECT_NE(v.GetObjData20(), nullptr);
        EXPECT_NE(v.getIterOnePool(), nullptr);
        EXPECT_NE(v.var_hdl_pool, nullptr);
        EXPECT_EQ(v.vrtl_flag, 1);
        EXPECT_EQ(v.IsVrtlObject(), 0);  // no sources yet
        EXPECT_EQ(qwrObject::task_center_obj, nullptr);
        // A virtual object that spreads its idcodes over its sources has no
        // var behind the placeholder idcode of streamlined files.
        v.src_count = 1;
        v.vrtl_file_type = 4;
        EXPECT_EQ(v.GetVarPtrByVarIdcode(0x7FFFFFFD), nullptr);
        EXPECT_EQ(v.IsSourceFileValid(), 0);  // its source array is missing
        v.src_count = 0;
        EXPECT_EQ(v.IsSourceFileValid(), 1);
    }
}

TEST_F(ObjectTest, AnyOtherMagicIsReportedAndAnswersTheFailureValue) {
    Bare odd;
    odd.magic = 0x12345678;
    Messages messages;
    EXPECT_EQ(odd.qwrGetFileType(), qwaxFileType{});
    qwrQWAXInfo info{};
    EXPECT_EQ(odd.FillQWAXInfo(info), -1);
    EXPECT_EQ(messages.AllWarnings(), "Magic num error in qwrGetFileType().\nMaigc num error in FillQWAXInfo().\n");
    EXPECT_EQ(odd.GenOf("qwrIsInSignalList", __FILE__, __LINE__, "Magic num confused in "), qwrFileGen::Other);
    EXPECT_TRUE(messages.Warned("Magic num confused in qwrIsInSignalList().\n"));
    odd.magic = 0;  // its destructor then sees an object that never had a file
}

TEST_F(ObjectTest, AccessorsOfEndianAndPlaceholderIdcode) {
    for (uint32_t order : {kHostOrder, kHalfSwapOrder, kReversedOrder}) {
        qwrtest::TempDir d;
        const std::string path = d.file("e.qwax");
        WriteSample(path, order);
        qwrRealObject* o = Open(path);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->qwrIsDifferentEndian(), order == kHostOrder ? 0 : 1) << order;
        EXPECT_EQ(o->qwrClose(), 0);
    }
    Bare b;
    EXPECT_EQ(b.qwrIsMaxStreamlinedFakeIdcode(0x7FFFFFFD), 1);
    EXPECT_EQ(b.qwrIsMaxStreamlinedFakeIdcode(0x7FFFFFFC), 0);
}

TEST_F(ObjectTest, VarLookUpsByIdcode) {
    const std::string path = dir_.file("s.qwax");
    WriteSample(path);
    qwrRealObject* o = Open(path);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetVarPtrByVarIdcode_Const(3), nullptr);  // not bound before the first look-up
    qwrVar* var = o->GetVarPtrByVarIdcode(3);
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(var->idcode, 3);
    EXPECT_EQ(o->GetVarPtrByVarIdcode_Const(3), var);
    EXPECT_NE(o->GetVarHolderPtrByVarIdcode(3), nullptr);
    for (int bad : {-1, 14, 1 << 30}) {
        EXPECT_EQ(o->GetVarPtrByVarIdcode(bad), nullptr) << bad;
        EXPECT_EQ(o->GetVarPtrByVarIdcode_Const(bad), nullptr) << bad;
        EXPECT_EQ(o->GetVarHolderPtrByVarIdcode(bad), nullptr) << bad;
    }
}

// A virtual object whose idcodes 101.. map to idcodes 1.. of its one source.
struct MappingVirtual : qwrRealObject {
    qwrRealObject* GetRealObjAndVarIdcodeByVirtualVarIdcode(int vrtl_idcode, int& real_idcode) override {
        ++asked;
        if (vrtl_idcode <= 100) return nullptr;
        real_idcode = vrtl_idcode - 100;
        return sources[0];
    }
    int asked = 0;
};

TEST_F(ObjectTest, VirtualObjectsTellTheirSourcesAndAskThemForVars) {
    const std::string path = dir_.file("s.qwax");
    WriteSample(path);
    qwrRealObject* src = Open(path);
    ASSERT_NE(src, nullptr);
    struct Row {
        int type;
        bool mapped;  // split, stitch and streamlined objects map; switch objects read their own
    };
    for (Row row : {Row{1, false}, Row{2, true}, Row{3, true}, Row{4, true}}) {
        SCOPED_TRACE(row.type);
        MappingVirtual v;
        qwrRealObject* list[] = {src};
        v.sources = list;
        v.src_count = 1;
        v.vrtl_file_type = row.type;
        if (!row.mapped) {
            // A switch object has no file of its own: nothing to find.
            EXPECT_EQ(v.GetVarPtrByVarIdcode(103), nullptr);
            EXPECT_EQ(v.asked, 0);
        } else {
            qwrVar* var = v.GetVarPtrByVarIdcode(103);
            ASSERT_NE(var, nullptr);
            EXPECT_EQ(var, src->GetVarPtrByVarIdcode(3));
            EXPECT_EQ(v.GetVarPtrByVarIdcode_Const(103), var);
            EXPECT_EQ(v.GetVarHolderPtrByVarIdcode(103), src->GetVarHolderPtrByVarIdcode(3));
            // An idcode of no source, and the placeholder idcode, which is
            // never mapped by the plain look-up.
            const int before = v.asked;
            EXPECT_EQ(v.GetVarPtrByVarIdcode(7), nullptr);
            EXPECT_EQ(v.GetVarHolderPtrByVarIdcode(7), nullptr);
            EXPECT_EQ(v.GetVarPtrByVarIdcode(0x7FFFFFFD), nullptr);
            EXPECT_EQ(v.asked, before + 2);
        }
        qwrVrtlObjectInfo info{};
        ASSERT_EQ(v.qwrGetVrtlObjectInfo(info), 0);
        EXPECT_EQ(static_cast<int>(info.type), row.type);
        EXPECT_EQ(info.src_objs, list);
        EXPECT_EQ(info.src_count, 1);
        v.sources = nullptr;
        v.src_count = 0;
    }
    // An ordinary object is no virtual object: the record stays as it was.
    qwrVrtlObjectInfo untouched{};
    untouched.src_count = 9;
    EXPECT_EQ(src->qwrGetVrtlObjectInfo(untouched), -1);
    EXPECT_EQ(untouched.src_count, 9);
    EXPECT_EQ(src->qwrClose(), 0);
}

TEST_F(ObjectTest, TheSignalListIsReleasedWithTheObjectData) {
    const std::string path = dir_.file("s.qwax");
    WriteSample(path);
    qwrRealObject* o = Open(path);
    ASSERT_NE(o, nullptr);
    qwrObjData20* od = o->GetObjData20();
    qwrVar* var = o->GetVarPtrByVarIdcode(2);
    ASSERT_NE(var, nullptr);
    ASSERT_EQ(o->qwrAddToSignalList(2, nullptr, nullptr), 0);
    EXPECT_EQ(od->sig_list.count, 1);
    EXPECT_NE(od->region, nullptr);
    var->ref_count = 3;
    o->ClearUpAVLVM();
    EXPECT_EQ(var->ref_count, 0u);
    EXPECT_EQ(o->qwrClose(), 0);
}

TEST_F(ObjectTest, MemoryDiagnostics) {
    Bare b;
    qwrtest::CaptureStd capture;
    b.CheckMem();
    capture.Stop();
    EXPECT_EQ(capture.out(),
              "\n\tqwrObject usedPages=0\n\tqwrObject usedBytes=0\n\tqwrObject usedBlocks=0\n\tqwrObject freeBlocks=0\n\n");

    // The container report of a close.
    const std::string v57 = dir_.file("v57.qwax"), v22 = dir_.file("v22.qwax");
    WriteSample(v57);
    Header20 old;
    old.set_version(2, 2);
    WriteHeaderOnly(v22, old);
    qwrtest::ScopedEnv env("QWR_ENV_PRINT_AVL_MEMORY_USAGE", "1");
    Messages messages;
    qwrRealObject* a = Open(v57);
    qwrRealObject* c = Open(v22);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(c, nullptr);
    qwrtest::CaptureStd report;
    EXPECT_EQ(a->qwrClose(), 0);
    EXPECT_EQ(c->qwrClose(), 0);
    report.Stop();
    EXPECT_EQ(report.out(), "[AVL tree memory usage]\n" + std::string(23, '-') + "\n   Total   : 0 bytes\n");
    EXPECT_TRUE(messages.Warned("QWAX version before 2.3 does not support AVL tree.\nQWR_ENV_PRINT_AVL_MEMORY_USAGE "
                                "ignored.\n."));
}

}  // namespace
