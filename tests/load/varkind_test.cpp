// Var-kind predicates by file type, the var-information record of an array
// var, the computed-var handle table, and the two switches.
#include <gtest/gtest.h>

#include "qwrVarInfo.h"
#include "traverse/trv_fixture.h"
#include "tree/extrainf.h"
#include "vcmem/dynamic_vc.h"

namespace {

using namespace trvtest;

// Writes one session over times 0 to 10 with a single var, idcode 1, whose scalar changes fall at
// 0 and 5. The session is ended before open, so the reader sees a complete node.
std::unique_ptr<TrvFile> OneVarFile(uint8_t minor) {
    auto f = std::make_unique<TrvFile>(minor);
    f->vc().begin_session(0, 10);
    f->vc().add_node(1, {{qwaxgen::ScalarRun({qwaxgen::Scalar(0, 0), qwaxgen::Scalar(5, 1)})}});
    f->vc().end_session();
    f->open(VCCTNR_FLEXIBLE);
    return f;
}

// Replaces only the type bits of inf and leaves the other flags as they were. The type is shifted
// in unmasked, so it has to fit the field.
void SetType(qwrVar* v, uint8_t type) { v->inf = (v->inf & ~QWR_VAR_INF_TYPE) | (uint32_t{type} << QWR_VAR_INF_TYPE_SHIFT); }

TEST(VarKinds, PredicatesByFileTypeAndVarType) {
    auto f = OneVarFile(3);
    qwrRealObject* o = f->obj();
    qwrVar* var = o->GetVarPtrByVarIdcode(1);
    ASSERT_NE(var, nullptr);
    struct Row {
        int file_type;
        uint8_t var_type;
        // Expected answers. prop is for the overload taking a type and prop_id for the one taking
        // an idcode; they part in the first row, where type 54 under file type 3 gives 0 by type
        // but 1 by idcode. The other kinds share one column across their overloads.
        char prop, prop_id, stream, coverage, mda, dyn_dump;
    } rows[] = {
        {3, 54, 0, 1, 0, 0, 0, 0},  {7, 54, 1, 1, 0, 0, 0, 0},  {7, 62, 1, 1, 0, 0, 0, 0},
        {7, 63, 0, 0, 0, 0, 0, 0},  {7, 49, 0, 0, 1, 0, 0, 0},  {0, 51 | 0x40, 0, 0, 0, 1, 0, 0},
        {7, 48, 0, 0, 0, 0, 1, 0},  {2, 48, 0, 0, 0, 0, 0, 0},  {7, 42, 0, 0, 0, 0, 0, 1},
        {7, 53, 0, 0, 0, 0, 0, 1},  {7, 54 | 0x80, 1, 1, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.file_type) + "/" + std::to_string(r.var_type));
        // Patching the open object's header and var in memory lets one file serve every row. Both
        // must be set before the predicates run, as the answer depends on the pair: type 48 is an
        // array var under file type 7 but not under 2.
        o->data20->fixed_hdr.file_type = static_cast<uint8_t>(r.file_type);
        SetType(var, r.var_type);
        // The cast selects the overload taking a type; the plain int 1 in the calls below selects
        // the one taking an idcode.
        const auto type = static_cast<qwaxVarType>(r.var_type);
        EXPECT_EQ(o->qwrIsItPropVar(type), r.prop);
        EXPECT_EQ(o->qwrIsItPropVar(1), r.prop_id);
        EXPECT_EQ(o->qwrIsItStreamVar(type), r.stream);
        EXPECT_EQ(o->qwrIsItStreamVar(1), r.stream);
        EXPECT_EQ(o->qwrIsItStreamVar(var), r.stream);
        EXPECT_EQ(o->qwrIsItCoverageVar(type), r.coverage);
        EXPECT_EQ(o->qwrIsItCoverageVar(1), r.coverage);
        EXPECT_EQ(o->qwrIsItCoverageVar(var), r.coverage);
        EXPECT_EQ(o->qwrIsItMdaVar(type), r.mda);
        EXPECT_EQ(o->qwrIsItDynamicDumpingVar(1), r.dyn_dump);
        EXPECT_EQ(o->qwrIsItDynamicDumpingVar(var), r.dyn_dump);
    }
    EXPECT_EQ(o->qwrIsItStreamVar(static_cast<qwrVar*>(nullptr)), 0);
    EXPECT_EQ(o->qwrIsItCoverageVar(static_cast<qwrVar*>(nullptr)), 0);
    EXPECT_EQ(o->qwrIsItPropVar(12345), 0);  // no such var
    // A file type the extended-type check refuses answers false with its message.
    o->data20->fixed_hdr.file_type = 19;
    qwrtest::CaptureStd cap;
    EXPECT_EQ(o->qwrIsItPropVar(static_cast<qwaxVarType>(54)), 0);
    EXPECT_EQ(o->qwrIsItMdaVar(static_cast<qwaxVarType>(48)), 0);
    cap.Stop();
    EXPECT_NE(cap.err().find("qwaxIsItPropVar(): Invalid File type. rc(-1), ft(19), flag(0)."), std::string::npos);
    EXPECT_NE(cap.err().find("qwaxIsItMDAVar(): Invalid file type. rc(-1), ft(19), flag(0)."), std::string::npos);
}

// Before format 2.3 the idcode forms answer false.
TEST(VarKinds, IdcodeFormsNeedFormat23) {
    auto f = OneVarFile(2);
    qwrVar* var = f->obj()->GetVarPtrByVarIdcode(1);
    SetType(var, 49);
    EXPECT_EQ(f->obj()->qwrIsItStreamVar(1), 0);
    // The overload taking the var itself has no such version limit: the same var that answers 0 by
    // idcode answers 1 here.
    EXPECT_EQ(f->obj()->qwrIsItStreamVar(var), 1);
    EXPECT_EQ(f->obj()->qwrFreeNavDB(), -1);
}

TEST(VarKinds, VarInformationOfAnArrayVar) {
    auto f = OneVarFile(3);
    qwrRealObject* o = f->obj();
    o->data20->fixed_hdr.file_type = 7;
    qwrVar* var = o->GetVarPtrByVarIdcode(1);
    int32_t left[2] = {7, 3}, right[2] = {0, 0};
    qwrMdaVarExtraInf mda{};
    mda.dim = 2;
    mda.packed_arr_begin_pos = 1;
    mda.left_idx_arr = left;
    mda.right_idx_arr = right;
    SetType(var, 48);
    var->byte_count = 4;
    var->lbitnum = 3;
    var->rbitnum = 0;
    // The array record and its index arrays live on this test's stack, so the var's own pointer is
    // kept and put back at the end, before the file object is destroyed.
    void* old = var->extra_inf;
    var->extra_inf = &mda;
    qwrVarInfo* info = nullptr;
    ASSERT_EQ(o->qwrGetVarInfoByVarIdcode(1, info), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->var_type, 48);
    EXPECT_EQ(info->byte_count, 4u);
    EXPECT_EQ(info->lbitnum, 3);
    ASSERT_NE(info->mda, nullptr);
    EXPECT_EQ(info->mda->dim, 2);
    EXPECT_EQ(info->mda->packed_arr_begin_pos, 1);
    // Compares addresses, not elements: the returned record refers to the caller's index array
    // instead of a copy.
    EXPECT_EQ(info->mda->left_idx_arr, left);
    // A plain var has no array record.
    SetType(var, 0);
    // extra_inf still points at the array record here, so it is the var type that decides whether
    // mda is filled in. The earlier non-null mda must also be cleared.
    ASSERT_EQ(o->qwrGetVarInfoByVarIdcode(1, info), 0);
    EXPECT_EQ(info->mda, nullptr);
    var->extra_inf = old;
}

TEST(VarKinds, HandlesAndSwitches) {
    auto f = OneVarFile(3);
    qwrRealObject* o = f->obj();
    // idcode and idx start out non-zero and non-null so that the resets made by a failed lookup
    // can be seen.
    int idcode = 5;
    unsigned short* idx = reinterpret_cast<unsigned short*>(&idcode);
    int marker = 0;
    // With no table set up yet the lookup fails and zeroes idcode; with an empty table, below, it
    // fails as well and nulls idx.
    EXPECT_EQ(o->GetVarIdcodeByOEMVarHdl(&marker, idcode), -1);
    EXPECT_EQ(idcode, 0);
    ASSERT_EQ(o->InitializeComputedVarHashAndPool(), 0);
    EXPECT_EQ(o->GetVarIdcodeVCObjIdxByOEMVarHdl(&marker, idcode, idx), -1);
    EXPECT_EQ(idx, nullptr);
    o->CleanUpComputedVarHashAndPool();
    ASSERT_EQ(o->InitializeComputedVarHashAndPool(), 0);  // freed with the object data

    EXPECT_EQ(o->qwrIdcodeHasFRD(1), 0);
    EXPECT_EQ(o->qwrGetFDRIdcodeByVarId(1), -1);
    int x = 0;
    EXPECT_EQ(o->qwrGetVHDLIntegerXValue(x), -1);

    // Bus compression off: reader-made values are never packed.
    EXPECT_EQ(o->qwrDisableBusCompress(), 0);
    qwrVar* dv = o->GetOneDynamicVarHdl();
    ASSERT_NE(dv, nullptr);
    // The size is set before the var is made ready, and the packed flag is tested only afterwards.
    dv->byte_count = 8;
    ASSERT_EQ(o->qwrDynamicVC_GetReady(dv, static_cast<qwrDynamicVCCreationDir>(0), 1), 0);
    EXPECT_FALSE(dv->inf & QWR_VAR_INF_PACKED);

    // Freeing the navigation databases unloads every var.
    int ids[] = {1};
    qwaxXTag t{0, 0};
    // Loading first gives the release something to drop. The var record outlives it and can still
    // be looked up by idcode; only its container is gone.
    ASSERT_EQ(o->qwrLoadSignalArray(1, ids, t), 0);
    EXPECT_EQ(o->qwrFreeNavDB(), 0);
    EXPECT_EQ(o->GetVarPtrByVarIdcode(1)->vc_container, nullptr);
}

}  // namespace
