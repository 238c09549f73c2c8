// The reader object's calls for value changes of its own making and the
// inert multi-thread loading calls, on files opened through the public open.
#include <gtest/gtest.h>

#include <algorithm>

#include "load/mtload.h"
#include "traverse/trv_fixture.h"
#include "vcmem/dynamic_vc.h"

namespace {

using namespace trvtest;

// A 2.<minor> file with one logic var (idcode 1) of two value changes.
void OneVar(TrvFile& f) {
    // Each test calls this before f.open, so the var is already part of the file's content when
    // the reader opens it.
    f.vc().begin_session(0, 500);
    f.vc().add_node(1, {{qwaxgen::ScalarRun({qwaxgen::Scalar(0, 0), qwaxgen::Scalar(10, 1)})}});
    f.vc().end_session();
}

// The parameter is the container type handed to f.open. Each test builds its own TrvFile, so no
// reader state carries over between container types.
class DynObject : public ::testing::TestWithParam<VCCTNRType> {};

// A var the reader builds (forward, then a backward build before it) walks
// like a file var, through the public interface.
TEST_P(DynObject, AHandleWalksTheBuiltValueChanges) {
    for (uint8_t minor : {2, 3}) {
        // The cast makes the trace print a number; a uint8_t would be streamed as a character.
        SCOPED_TRACE(int(minor));
        TrvFile f(minor);
        OneVar(f);
        f.open(GetParam());
        qwrObject* obj = f.obj();
        qwrVar* var = f.obj()->GetOneDynamicVarHdl();
        ASSERT_NE(var, nullptr);
        // The width has to match the two-byte v arrays inserted below and the 2 given to the walk
        // helpers.
        var->byte_count = 2;
        std::vector<VC> want;
        ASSERT_EQ(obj->qwrDynamicVC_GetReady(var, static_cast<qwrDynamicVCCreationDir>(0), 0), 0);
        for (uint64_t i = 0; i < 120; ++i) {
            // The first 60 steps are one unit apart, then the gap grows to 70000, more than 16
            // bits can hold: i = 59 gives 1059, i = 60 gives 1060, i = 61 gives 71060 and i = 119
            // gives 4131060.
            const uint64_t t = 1000 + (i < 60 ? i : 60 + (i - 60) * 70000);
            // The pair cycles through 00, 10, 01, 11, so neighbouring value changes always differ
            // and a lost or swapped one shows up in the comparison.
            unsigned char v[2] = {static_cast<unsigned char>(i & 1), static_cast<unsigned char>((i >> 1) & 1)};
            qwaxXTag x{0, static_cast<uint32_t>(t)};
            ASSERT_EQ(obj->qwrDynamicVC_InsertOneVC(&x, 0, v), 0);
            want.push_back(VC{t, {v[0], v[1]}});
        }
        ASSERT_EQ(obj->qwrDynamicVC_Flush(0), 0);
        // Earlier value changes built backward (latest first).
        ASSERT_EQ(obj->qwrDynamicVC_GetReady(var, static_cast<qwrDynamicVCCreationDir>(1), 0), 0);
        std::vector<VC> before;
        // Ten times, 990 down to 900, all earlier than the forward build's first time of 1000. The
        // loop ends at 890, so the unsigned t never wraps.
        for (uint64_t t = 990; t >= 900; t -= 10) {
            unsigned char v[2] = {static_cast<unsigned char>((t / 10) & 1), 1};
            qwaxXTag x{0, static_cast<uint32_t>(t)};
            // The backward build goes through the longer overload, with both extra pointers null.
            ASSERT_EQ(obj->qwrDynamicVC_InsertOneVC(&x, nullptr, nullptr, 0, v), 0);
            before.push_back(VC{t, {v[0], v[1]}});
        }
        ASSERT_EQ(obj->qwrDynamicVC_Flush(0), 0);
        // The backward inserts were recorded latest first. Reversing them and putting them in
        // front gives want in rising time order: 900 to 990, then 1000 onwards, 130 entries in
        // all.
        std::reverse(before.begin(), before.end());
        want.insert(want.begin(), before.begin(), before.end());

        qwrVCIterOne* h = f.obj()->CreateVCTrvsHdlByVarPtr(var, 0);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(WalkForward(h, 2), want);
        // The same handle is walked back after the forward walk, and must yield the same entries
        // in the opposite order.
        std::vector<VC> back = WalkBackward(h, 2);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, want);
        h->qwrFree();
        // A tervix chunk is found at its start and deleted again.
        ASSERT_EQ(obj->qwrDynamicVC_GetReady(var, static_cast<qwrDynamicVCCreationDir>(0), 0), 0);
        // Later than the last built time, 4131060, so this value change lands after everything
        // already stored.
        qwaxXTag x{0, 90000000};
        unsigned char v[2] = {1, 1};
        ASSERT_EQ(obj->qwrDynamicVC_InsertOneVC(&x, 0, v), 0);
        ASSERT_EQ(obj->qwrDynamicVC_Flush(1), 0);
        // The probe answers 107 while the chunk exists and 109 once DeleteChunk has removed it.
        // The second probe uses the overload that names the var.
        EXPECT_EQ(obj->qwrDynamicVC_ProbeTervixExtraChunk(&x), 107);
        EXPECT_EQ(obj->qwrDynamicVC_DeleteChunk(&x), 0);
        EXPECT_EQ(obj->qwrDynamicVC_ProbeTervixExtraChunk(var, &x), 109);
        // Unloading gives the blocks and the container back.
        EXPECT_EQ(obj->qwrUnloadSignals(var), 0);
        // These fields must be read before FreeOneDynamicVarHdl, as var may not be touched after
        // it is given back.
        EXPECT_EQ(var->head_vc_mem_list, nullptr);
        EXPECT_EQ(var->vc_container, nullptr);
        EXPECT_EQ(f.obj()->FreeOneDynamicVarHdl(var), 0);
        EXPECT_EQ(obj->qwrGetThreadHistory(), nullptr);  // the file has no thread records
    }
}

TEST_P(DynObject, DeltaAndPropertyValuesThroughTheInterface) {
    TrvFile f(2);
    OneVar(f);
    f.open(GetParam());
    qwrObject* obj = f.obj();
    qwrVar* var = f.obj()->GetOneDynamicVarHdl();
    ASSERT_NE(var, nullptr);
    var->byte_count = 1;
    ASSERT_EQ(obj->qwrDynamicVC_GetReady_Delta(var, 0), 0);
    unsigned char a = 1, b = 0;
    qwaxXTag t1{0, 20}, t2{0, 30};
    EXPECT_EQ(obj->qwrDynamicVC_InsertOneVC_Delta(&t1, 0, &a, 1, 1), 0);
    // Same tag and same value as the insert before it. The call still returns 0, so only the walk
    // below, with two entries from three inserts, shows the drop.
    EXPECT_EQ(obj->qwrDynamicVC_InsertOneVC_Delta(&t1, 1, &a, 1, 1), 0);  // the same value: dropped
    EXPECT_EQ(obj->qwrDynamicVC_InsertOneVC_Delta(&t2, 0, &b, 1, 1), 0);
    EXPECT_EQ(obj->qwrDynamicVC_Flush_Delta(), 0);
    qwrVCIterOne* h = f.obj()->CreateVCTrvsHdlByVarPtr(var, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WalkForward(h, 1), (std::vector<VC>{{20, {1}}, {30, {0}}}));
    h->qwrFree();

    qwrVar* prop = f.obj()->GetOneDynamicVarHdl();
    ASSERT_NE(prop, nullptr);
    ASSERT_EQ(obj->qwrDynamicVC_GetReady_PROP(prop, 2), 0);
    // Each value has an earlier b tag and a later e tag, 80 to 100 and 120 to 130, so the two
    // spans do not overlap and are inserted in time order.
    qwaxXTag e1{0, 100}, b1{0, 80}, e2{0, 130}, b2{0, 120};
    // The cast removes const from a string literal, so the callee must not write through this
    // pointer.
    EXPECT_EQ(obj->qwrDynamicVC_InsertOneVC_PROP(&e1, &b1, 0, (unsigned char*)"pass"), 0);
    EXPECT_EQ(obj->qwrDynamicVC_InsertOneVC_PROP(&e2, &b2, 0, (unsigned char*)"pass"), 0);
    EXPECT_EQ(obj->qwrDynamicVC_Flush_PROP(), 0);
    // The first flush ended the build, so a second one has nothing to finish and reports -1.
    EXPECT_EQ(obj->qwrDynamicVC_Flush_PROP(), -1);
    ASSERT_NE(prop->head_vc_mem_list, nullptr);
    EXPECT_EQ(prop->head_vc_mem_list->vc_elem_count, 2u);
    // Both elements carry "pass", and the string is counted once although two elements use it.
    EXPECT_EQ(f.obj()->GetDynVCState()->prop_str_count, 1u);
}

INSTANTIATE_TEST_SUITE_P(Containers, DynObject, ::testing::Values(VCCTNR_FLEXIBLE, VCCTNR_AVL),
                         [](const ::testing::TestParamInfo<VCCTNRType>& i) {
                             // Test names within a suite must be unique, and everything but
                             // VCCTNR_AVL becomes "Flex"; a third container type would need its
                             // own name here.
                             return std::string(i.param == VCCTNR_AVL ? "Avl" : "Flex");
                         });

// Multi-thread loading stays off: no child objects, every call answers
// for the object itself.
TEST(MultiThreadLoading, StaysSingleThreaded) {
    TrvFile f(3);
    OneVar(f);
    f.open(VCCTNR_FLEXIBLE);
    qwrObject* obj = f.obj();
    // A writable array, because a string literal does not convert to a plain char pointer.
    char path[] = "unused";
    EXPECT_EQ(obj->CreateMTReaderObj(path, nullptr, 0), 0);
    EXPECT_FALSE(obj->qwrIsEnableMT());
    EXPECT_TRUE(obj->qwrIsMainThread());
    // Only idcode 1 is in the file; negative, zero and absent idcodes must give the object itself
    // too.
    for (int idcode : {-1, 0, 1, 2, 1000}) EXPECT_EQ(obj->GetMTBasedObjByIdcode(idcode), obj) << idcode;
    EXPECT_FALSE(obj->qwrMTHasAnyVarInAllSignalList());
    // The signal list is empty up to here. Adding idcode 1 turns the "has any" answer to true, and
    // ResetSignalListMT below turns it back to false.
    EXPECT_EQ(obj->ArrangeAndAddToSignalList(1, nullptr, nullptr), 0);
    EXPECT_TRUE(obj->IsInSignalListMT(1));
    EXPECT_FALSE(obj->IsInSignalListMT(-1));
    EXPECT_TRUE(obj->qwrMTHasAnyVarInAllSignalList());
    EXPECT_EQ(obj->ArrangeSignalToThreadArray(1), 0);
    // An idcode the file does not have is refused with -1, whereas idcode 1 gives 0.
    EXPECT_EQ(obj->ArrangeSignalToThreadArray(999999), -1);
    EXPECT_EQ(obj->qwrLoadSignalsJoin(), 0);
    EXPECT_EQ(obj->ReadAndCopySharedData(), 0);
    EXPECT_EQ(obj->ResetSignalListMT(0), 0);
    EXPECT_FALSE(obj->qwrMTHasAnyVarInAllSignalList());
    obj->DestroyThreadObj();
}

TEST(MultiThreadLoading, ThreadCountSetting) {
    // Values outside 1 to 32, and text that is no number, fall back to one thread with a message;
    // 32 is the highest value accepted.
    struct Row {
        const char* value;
        int count;
        bool message;
    } rows[] = {{"0", 1, true}, {"33", 1, true}, {"-1", 1, true}, {"x", 1, true}, {"32", 32, false}, {"4", 4, false}};
    for (const Row& r : rows) {
        // The variable is set inside the child process, so one row's setting cannot reach the next
        // row or other tests.
        auto res = qwrtest::RunInChild([&] {
            setenv("QWR_THREADPOOL_THREAD_COUNT", r.value, 1);
            std::printf("count=%d\n", qwrThreadPoolThreadCount());
        });
        EXPECT_TRUE(res.exited) << r.value;
        EXPECT_NE(res.out.find("count=" + std::to_string(r.count)), std::string::npos) << r.value << res.out;
        // Comparing the search result with r.message checks both ways: the message must appear for
        // rejected values and must be absent for accepted ones.
        EXPECT_EQ(res.out.find("User specified thread count was out of range (1~32), reset thread count to 1") !=
                      std::string::npos,
                  r.message)
            << r.value << res.out;
    }
}

}  // namespace
