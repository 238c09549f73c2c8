// Patterns whose value is a record or a string, the reader services they
// use, unpack buffers and the out-of-memory paths of block access.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "sys/memory.h"
#include "sys/settings.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_bus_pack.h"
#include "vcmem/vc_mem.h"
#include "vcmem_fixture.h"

// Requests the heap cannot satisfy must come back as null under the
// sanitizers too.
extern "C" __attribute__((weak)) const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using namespace vcmemtest;
using qwrtest::RunInChild;
using qwrtest::ScopedEnv;

// A block with a hand-built data area.
qwrVCMemHdr* Block(qwrVCMemAccess& acc, uint8_t pattern, uint32_t n, uint8_t time_code, uint8_t width_info,
                   const Bytes& data, uint64_t base = 0, uint8_t xtag_type = 0) {
    qwrVCMemHdr* b = qwrVCMemAllocRun(&acc.Regions(), QWR_VM_VALUE_CHANGE, QWR_VCMEM_HDR_SIZE + data.v.size() + 8);
    b->vc_elem_count = n;
    b->pattern_style = pattern;
    b->format_info = time_code;
    b->width_info = width_info;
    b->xtag_type = xtag_type;
    b->base_xtag = U2(base);
    std::memcpy(qwrVCMemData(b), data.v.data(), data.v.size());
    return b;
}

struct Read {
    qwaxRC rc;
    uint64_t t;
    unsigned char* val;
    unsigned seq;
};

Read General(qwrVCMemAccess& acc, const qwrVCVar* var, qwrVCMemHdr* b, unsigned i) {
    uint2 t{};
    unsigned char* v = nullptr;
    unsigned seq = 0;
    qwaxRC rc = acc.GetXTagValSeqNumByVCMemIdx(var, &t, &v, &seq, b, i);
    return {rc, U64(t), v, seq};
}

// ---- properties ----------------------------------------------------------------------

struct PropFixture {
    FakeServices svc;
    qwrVCMemAccess acc{&svc};
    TestVar var{4};
    std::vector<std::string> strs = {"s0", "failure", "s2", "no-match", "s4", "s5", "s6", "s7", "s8", "s9",
                                     "failure@@too late", "no-match@@bad", "plain@@text", "failure only"};
    PropFixture() {
        svc.AddArray(strs);
        svc.predefined = 9;
    }
    // String indices 10, 11, 12, 13, 2; W = 4; sequence numbers.
    qwrVCMemHdr* PlainBlock() {
        Bytes d;
        for (uint32_t idx : {10u, 11u, 12u, 13u, 2u}) d.u32(idx);
        for (uint32_t k = 0; k < 5; ++k) d.u32(10 * k);        // end-time deltas
        for (uint32_t k = 0; k < 5; ++k) d.u32(500 + k);       // begin times
        for (uint32_t k = 0; k < 5; ++k) d.u32(70 + k);        // sequence numbers
        d.bytes({0x01, 0x02, 0x03, 0x04, 0x05});                 // control bytes
        return Block(acc, QWR_PAT_PROP, 5, QWR_VCMEM_TIME_D4, 0x44, d, 1000);
    }
};

TEST(VCMemProperty, FailureDetailsAndTimes) {
    PropFixture f;
    qwrVCMemHdr* b = f.PlainBlock();
    struct Want {
        const char* result;
        const char* detail;
    };
    const Want want[] = {{"failure", "too late"}, {"no-match", "bad"}, {"plain@@text", nullptr},
                         {"failure only", nullptr}, {"s2", nullptr}};
    for (unsigned i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        qwaxXTag begin{}, end{};
        char* result = nullptr;
        char* detail = reinterpret_cast<char*>(&begin);  // must be overwritten
        unsigned seq = 0;
        unsigned char ctrl = 0;
        ASSERT_EQ(f.acc.GetPropVarValByVCMemIdx(begin, end, result, seq, ctrl, b, i, detail, &f.var.v, 0), 0);
        EXPECT_STREQ(result, want[i].result);
        if (want[i].detail) EXPECT_STREQ(detail, want[i].detail);
        else EXPECT_EQ(detail, nullptr);
        EXPECT_EQ(end.H, 0u);
        EXPECT_EQ(end.L, 1000 + 10 * i);
        EXPECT_EQ(begin.L, 500 + i);
        EXPECT_EQ(seq, 70 + i);
        EXPECT_EQ(ctrl, i + 1);
    }
    // The predefined strings are those of the array, not copies.
    qwaxXTag begin{}, end{};
    char* result = nullptr;
    char* detail = nullptr;
    unsigned seq = 0;
    unsigned char ctrl = 0;
    ASSERT_EQ(f.acc.GetPropVarValByVCMemIdx(begin, end, result, seq, ctrl, b, 0, detail, &f.var.v, 0), 0);
    EXPECT_EQ(result, f.svc.arrays[0][1]);
}

TEST(VCMemProperty, GeneralAccessorGivesTheRecordInTheAskedForm) {
    PropFixture f;
    qwrVCMemHdr* b = f.PlainBlock();
    Read r = General(f.acc, &f.var.v, b, 4);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.t, 1040u);  // the end time
    EXPECT_EQ(r.seq, 74u);
    auto* rec = reinterpret_cast<qwrPropVarValue*>(r.val);
    EXPECT_STREQ(rec->result, "s2");
    EXPECT_EQ(rec->begin_xtag.L, 504u);
    EXPECT_EQ(f.svc.control_calls, 0);

    // Failure details in the file, or the client's request, select the new form.
    f.svc.failure_detail = true;
    r = General(f.acc, &f.var.v, b, 2);
    ASSERT_EQ(r.rc, 0);
    auto* rec2 = reinterpret_cast<qwrPropVarValue2*>(r.val);
    EXPECT_STREQ(rec2->result, "plain@@text");
    EXPECT_EQ(f.svc.control_calls, 1);
    EXPECT_EQ(f.svc.last_ctrl, 3);
    EXPECT_EQ(rec2->state, 3);

    // A failing element is reported as a failure, not as a value.
    f.svc.arrays[0].resize(11);  // index 11 and above are beyond the array now
    testing::internal::CaptureStderr();
    EXPECT_EQ(General(f.acc, &f.var.v, b, 1).rc, -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Internal error of the currently executed program."), std::string::npos) << err;
}

TEST(VCMemProperty, DynamicWideTimesAndRefusals) {
    FakeServices svc;
    qwrVCMemAccess acc(&svc);
    TestVar var(4);
    std::string a = "first", c = "second";
    svc.dyn_strs = {a.data(), c.data()};
    svc.has_dyn_table = true;
    Bytes d;
    d.u32(1).u32(0);                                         // indices into the reader-made table
    d.hl(5).hl((uint64_t{1} << 32) | 7);                     // end-time deltas, 8 bytes
    d.hl(3).hl((uint64_t{2} << 32) | 9);                     // begin times
    d.bytes({9, 8});                                         // control bytes (no sequence numbers)
    qwrVCMemHdr* b = Block(acc, QWR_PAT_DYN_PROP, 2, QWR_VCMEM_TIME_D8, 0x08, d, 0xFFFFFFFFu, 1);
    qwaxXTag begin{}, end{};
    char* result = nullptr;
    char* detail = nullptr;
    unsigned seq = 5;
    unsigned char ctrl = 0;
    ASSERT_EQ(acc.GetPropVarValByVCMemIdx(begin, end, result, seq, ctrl, b, 1, detail, &var.v, 1), 0);
    EXPECT_STREQ(result, "first");
    EXPECT_EQ(end.H, 2u);  // 0xFFFFFFFF + (1 << 32 | 7), with the carry
    EXPECT_EQ(end.L, 6u);
    EXPECT_EQ(begin.H, 2u);
    EXPECT_EQ(begin.L, 9u);
    EXPECT_EQ(seq, 0u);
    EXPECT_EQ(ctrl, 8);

    testing::internal::CaptureStderr();
    // The plain form refuses a dynamic block, and the other way round.
    EXPECT_EQ(acc.GetPropVarValByVCMemIdx(begin, end, result, seq, ctrl, b, 0, detail, &var.v, 0), -1);
    b->pattern_style = QWR_PAT_PROP;
    EXPECT_EQ(acc.GetPropVarValByVCMemIdx(begin, end, result, seq, ctrl, b, 0, detail, &var.v, 1), -1);
    // No string array for a plain block.
    EXPECT_EQ(acc.GetPropVarValByVCMemIdx(begin, end, result, seq, ctrl, b, 0, detail, &var.v, 0), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("The data stored in the QWAX file is not correct."), std::string::npos) << err;
}

TEST(VCMemProperty, FailureAndNoMatchLookup) {
    FakeServices svc;
    qwrVCMemAccess acc(&svc);
    // Neither at c-8 nor at c-6: the scan from c down takes the first match
    // from the top.
    svc.AddArray({"failure", "x", "no-match", "x", "x", "failure", "x", "x", "x", "x", "no-match", "x"});
    unsigned fi = 0, ni = 0;
    EXPECT_EQ(acc.__FindFailureAndNoMatchHashIndex(fi, ni, 11, nullptr, 0), 0);
    EXPECT_EQ(fi, 5u);
    EXPECT_EQ(ni, 10u);
    // A count beyond the array only finds what the array holds.
    EXPECT_EQ(acc.__FindFailureAndNoMatchHashIndex(fi, ni, 40, nullptr, 0), 0);
    EXPECT_EQ(fi, 5u);
    EXPECT_EQ(ni, 10u);
    svc.AddArray({"failure", "a", "b", "c", "d", "e", "f", "g", "h", "i"});
    EXPECT_EQ(acc.__FindFailureAndNoMatchHashIndex(fi, ni, 9, nullptr, 1), -1);  // no "no-match"
    EXPECT_EQ(acc.__FindFailureAndNoMatchHashIndex(fi, ni, 8, nullptr, 1), -1);  // count below 9
}

// ---- transactions ----------------------------------------------------------------------

TEST(VCMemTransaction, FullWidthAndDeltaTimes) {
    FakeServices svc;
    qwrVCMemAccess acc(&svc);
    // Full-width 8-byte times, sequence numbers.
    Bytes d;
    d.u32(41).u32(42).u32(43);
    d.hl(5).hl((uint64_t{1} << 32) | 2).hl(9);
    d.u32(1).u32(2).u32(3);
    qwrVCMemHdr* b = Block(acc, QWR_PAT_TRANS, 3, QWR_VCMEM_TIME_D8, 0x48, d, 0, 1);
    for (unsigned i = 0; i < 3; ++i) {
        Read r = General(acc, nullptr, b, i);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(qwrVCLoad32(r.val), 41 + i);
        EXPECT_EQ(r.seq, i + 1);
    }
    EXPECT_EQ(General(acc, nullptr, b, 1).t, (uint64_t{1} << 32) | 2);
    // 4-byte full-width times: the low word.
    Bytes d4;
    d4.u32(7).u32(0x12345678);
    qwrVCMemHdr* b4 = Block(acc, QWR_PAT_TRANS, 1, QWR_VCMEM_TIME_D4, 0x04, d4);
    EXPECT_EQ(General(acc, nullptr, b4, 0).t, 0x12345678u);

    // Session-range blocks hold 2-byte deltas from the base; the sequence
    // numbers start at the next 4-aligned offset.
    svc.session_range = true;
    Bytes dd;
    dd.u32(51).u32(52).u32(53);
    dd.u16(0).u16(3).u16(0xFFFF).u16(0);
    dd.u32(8).u32(9).u32(10);
    qwrVCMemHdr* bd = Block(acc, QWR_PAT_TRANS, 3, QWR_VCMEM_TIME_D2, 0x44, dd, 0xFFFFFFFFu);
    Read r = General(acc, nullptr, bd, 2);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.t, 0xFFFFFFFFull + 0xFFFF);
    EXPECT_EQ(qwrVCLoad32(r.val), 53u);
    EXPECT_EQ(r.seq, 10u);

    // The delta-cycle accessor gives the element word itself.
    uint2 t{};
    unsigned char* v = nullptr;
    ASSERT_EQ(acc.GetXTagDCGIdValByVCMemIdx(nullptr, &t, nullptr, nullptr, &v, bd, 1), 0);
    EXPECT_EQ(qwrVCLoad32(v), 52u);
    EXPECT_EQ(U64(t), 0xFFFFFFFFull + 3);

    testing::internal::CaptureStderr();
    bd->pattern_style = QWR_PAT_BUS;
    EXPECT_EQ(acc.GetTransVarValByVCMemIdx(&t, &v, nullptr, bd, 0), -1);
    svc.session_range = false;
    EXPECT_EQ(acc.GetTransVarValByVCMemIdx(&t, &v, nullptr, bd, 0), -1);
    b4->width_info = 0x02;  // no such full width
    EXPECT_EQ(acc.GetTransVarValByVCMemIdx(&t, &v, nullptr, b4, 0), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("The data stored in the QWAX file is not correct."), std::string::npos);
    EXPECT_NE(err.find("The value changes stored in the QWAX file may not be correct."), std::string::npos);
}

// ---- strings, records ---------------------------------------------------------------

TEST(VCMemStrings, IndexReferenceRawAndStringVars) {
    FakeServices svc;
    qwrVCMemAccess acc(&svc);
    svc.AddArray({"zero"});
    svc.file_idx = svc.AddArray({"a", "bb", "ccc"});  // the block's file is the second one
    TestVar var(4);
    Bytes d;
    d.u32(2).u32(0).u32(7).u32(10).u32(20).u32(30);
    qwrVCMemHdr* b = Block(acc, QWR_PAT_STRING_IDX, 3, QWR_VCMEM_TIME_D4, 0x04, d);
    Read r = General(acc, &var.v, b, 0);
    ASSERT_EQ(r.rc, 0);
    EXPECT_STREQ(reinterpret_cast<char*>(r.val), "ccc");
    EXPECT_EQ(r.t, 10u);
    b->pattern_style = QWR_PAT_STRING_REF;
    r = General(acc, &var.v, b, 1);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(reinterpret_cast<char**>(r.val), &svc.arrays[1][0]);
    testing::internal::CaptureStderr();
    EXPECT_EQ(General(acc, &var.v, b, 2).rc, -1);  // index 7 is beyond the array
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("string vc idx(7) is larger than str array size(3)\n"), std::string::npos) << err;

    // Raw strings keep the string pointer itself, at full width.
    char text[] = "raw text";
    Bytes dr;
    dr.ptr(text).u32(4);
    qwrVCMemHdr* br = Block(acc, QWR_PAT_RAW_STRING, 1, QWR_VCMEM_TIME_D4, 0x04, dr);
    r = General(acc, &var.v, br, 0);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(reinterpret_cast<char*>(r.val), text);
    EXPECT_EQ(r.t, 4u);

    // A string var stored in a bus block: the delta-cycle accessor gives the string.
    TestVar svar(4, QWR_VAR_TYPE_STRING_IDX << 8);
    Bytes ds;
    ds.u32(1).u32(3);
    qwrVCMemHdr* bs = Block(acc, QWR_PAT_BUS, 1, QWR_VCMEM_TIME_D4, 0x04, ds);
    uint2 t{};
    unsigned char* v = nullptr;
    ASSERT_EQ(acc.GetXTagDCGIdValByVCMemIdx(&svar.v, &t, nullptr, nullptr, &v, bs, 0), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(v), "bb");
    qwrVCStore32(qwrVCMemData(bs), 3);
    testing::internal::CaptureStderr();
    EXPECT_EQ(acc.GetXTagDCGIdValByVCMemIdx(&svar.v, &t, nullptr, nullptr, &v, bs, 0), -1);
    err = testing::internal::GetCapturedStderr();
    svc.arrays.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(General(acc, &var.v, b, 0).rc, -1);  // no string array at all
    testing::internal::GetCapturedStderr();
}

TEST(VCMemRecords, MultiDimensionalArrayAndEvent) {
    FakeServices svc;
    qwrVCMemAccess acc(&svc);
    TestVar var(2);
    Bytes d;
    d.u32(7).bytes({0xAA, 0xBB}).u32(9).bytes({0xCC, 0xDD}).u32(1).u32(2);
    qwrVCMemHdr* b = Block(acc, QWR_PAT_MDA, 2, QWR_VCMEM_TIME_D4, 0x04, d);
    Read r0 = General(acc, &var.v, b, 0);
    auto* rec0 = reinterpret_cast<qwrMDAValue*>(r0.val);
    EXPECT_EQ(rec0->addr, 7u);
    EXPECT_EQ(rec0->val, qwrVCMemData(b) + 4);
    unsigned char* drawn = nullptr;
    acc._Draw_GetVC(&var.v, &drawn, b, 1);
    auto* drec = reinterpret_cast<qwrMDAValue*>(drawn);
    EXPECT_NE(drec, rec0);  // drawing has a record of its own
    EXPECT_EQ(drec->addr, 9u);
    EXPECT_EQ(rec0->addr, 7u);
    EXPECT_EQ(drec->val[1], 0xDD);

    TestVar evar(9);
    Bytes de;
    de.u32(11).u32(12).u8(0xFE).zeros(3).u32(5);
    qwrVCMemHdr* be = Block(acc, QWR_PAT_EVENT, 1, QWR_VCMEM_TIME_D4, 0x04, de);
    Read r = General(acc, &evar.v, be, 0);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.t, 5u);
    auto* ev = reinterpret_cast<const qwrEventValue*>(r.val);
    EXPECT_EQ(ev, &acc.EventValue());
    EXPECT_EQ(ev->word[0], 11u);
    EXPECT_EQ(ev->word[1], 12u);
    EXPECT_EQ(ev->word[2], 0xFEu);
}

TEST(VCMemRecords, IndexValues) {
    FakeServices svc;
    qwrVCMemAccess acc(&svc);
    svc.AddArray({"s0", "s1", "s2"});
    uint32_t field_idcode = 77;
    TestVar var(8 + 12);
    var.extra = &field_idcode;
    svc.field_type = 5;  // copied as it is
    Bytes d;
    d.u32(1).u32(2).bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).u32(0);
    qwrVCMemHdr* b = Block(acc, QWR_PAT_INDEX, 1, QWR_VCMEM_TIME_D4, 0x04, d);
    Read r = General(acc, &var.v, b, 0);
    ASSERT_EQ(r.rc, 0);
    auto* rec = reinterpret_cast<const qwrIndexValue*>(r.val);
    EXPECT_EQ(rec->word[0], 1u);
    EXPECT_EQ(rec->word[1], 2u);
    EXPECT_EQ(std::vector<uint8_t>(rec->val, rec->val + 12), std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(acc.IndexValBufCapacity(), 1024u);

    // A string field packed as an array: the indices are in the file's byte
    // order and become full-width string pointers.
    svc.field_type = 19;
    svc.base_packed = true;
    svc.order = 0x04030201;
    Bytes ds;
    ds.u32(0).u32(0);
    uint32_t i2 = __builtin_bswap32(2), i0 = __builtin_bswap32(0), i1 = __builtin_bswap32(1);
    ds.u32(i2).u32(i0).u32(i1).u32(0);
    qwrVCMemHdr* bs = Block(acc, QWR_PAT_INDEX, 1, QWR_VCMEM_TIME_D4, 0x04, ds);
    r = General(acc, &var.v, bs, 0);
    ASSERT_EQ(r.rc, 0);
    rec = reinterpret_cast<const qwrIndexValue*>(r.val);
    char* ptrs[3];
    std::memcpy(ptrs, rec->val, sizeof ptrs);
    EXPECT_STREQ(ptrs[0], "s2");
    EXPECT_STREQ(ptrs[1], "s0");
    EXPECT_STREQ(ptrs[2], "s1");
    EXPECT_EQ(svc.read_string_calls, 1);

    // One string index: the string with its terminating zero.
    svc.base_packed = false;
    r = General(acc, &var.v, bs, 0);
    ASSERT_EQ(r.rc, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(reinterpret_cast<const qwrIndexValue*>(r.val)->val), "s2");

    // An index beyond the string array is refused, not followed.
    qwrVCStore32(qwrVCMemData(bs) + 8, __builtin_bswap32(3));
    testing::internal::CaptureStderr();
    EXPECT_EQ(General(acc, &var.v, bs, 0).rc, -1);
    // Without extra information, or with an unknown field, or a wrong field type.
    svc.field_type = -1;
    EXPECT_EQ(General(acc, &var.v, b, 0).rc, -1);
    svc.field_type = 35;
    EXPECT_EQ(General(acc, &var.v, b, 0).rc, -1);
    var.extra = nullptr;
    EXPECT_EQ(General(acc, &var.v, b, 0).rc, -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("string vc idx(3) is larger than str array size(3)"), std::string::npos) << err;

    // A value larger than the buffer replaces it by one of exactly that size.
    std::vector<uint8_t> big(3000, 0x5A);
    ASSERT_EQ(acc.__CopyIndexVal(big.data(), 3000, 0, false, 0), 0);
    EXPECT_EQ(acc.IndexValBufCapacity(), 3000u);
    EXPECT_EQ(acc.IndexValue().val[2999], 0x5A);
    ASSERT_EQ(acc.__CopyIndexVal(big.data(), 0, 0, false, 0), 0);  // nothing copied
    EXPECT_EQ(acc.IndexValBufCapacity(), 3000u);
}

// ---- NV blocks --------------------------------------------------------------------------

TEST(VCMemNV, FlagsAndStyles) {
    FakeServices svc;
    qwrVCMemAccess acc(&svc);
    // Style 4, packed: 5 bits in 2 bytes.
    TestVar var(5, kPacked, 4u << 5);
    svc.nv_size = 2;
    Bytes d;
    d.bytes({0, 1, 2}).pad4();                           // flags
    d.bytes({0xE1, 0x01, 0, 0, 0xFF, 0x03}).pad4();      // values (element 1 has none)
    d.u16(0).u16(5).u16(9).u16(0);                       // times
    d.u32(4).u32(5).u32(6);                              // sequence numbers
    qwrVCMemHdr* b = Block(acc, QWR_PAT_NV, 3, QWR_VCMEM_TIME_D2, 0x44, d, 100);
    Read r = General(acc, &var.v, b, 0);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(std::vector<uint8_t>(r.val, r.val + 5), std::vector<uint8_t>({1, 0, 2, 3, 1}));
    EXPECT_EQ(r.t, 100u);
    EXPECT_EQ(r.seq, 4u);
    r = General(acc, &var.v, b, 1);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.val, nullptr);  // flag 1: no value at this change
    EXPECT_EQ(r.t, 105u);
    EXPECT_EQ(qwrVCMemLastNVFlag(), 1);
    r = General(acc, &var.v, b, 2);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(std::vector<uint8_t>(r.val, r.val + 5), std::vector<uint8_t>({3, 3, 3, 3, 3}));
    EXPECT_EQ(qwrVCMemLastNVFlag(), 2);
    qwrVCMemData(b)[0] = 3;  // flags above 2 do not exist
    unsigned char* v = nullptr;
    EXPECT_EQ(acc.GetSpecialFlagPatternValByVCMemIdx(&var.v, &v, b, 0), -1);

    // Style 5: a/b planes; styles without a value form leave the value alone.
    TestVar pvar(3, 0, 5u << 5);
    svc.nv_size = 8;
    Bytes dp;
    dp.u8(0).pad4().u32(5).u32(4).u32(3);
    qwrVCMemHdr* bp = Block(acc, QWR_PAT_NV, 1, QWR_VCMEM_TIME_D4, 0x04, dp);
    ASSERT_EQ(acc.GetSpecialFlagPatternValByVCMemIdx(&pvar.v, &v, bp, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(v, v + 3), std::vector<uint8_t>({2, 0, 1}));
    // A slot smaller than the var's value needs is not read.
    TestVar wide(40, 0, 5u << 5);
    testing::internal::CaptureStderr();
    EXPECT_EQ(acc.GetSpecialFlagPatternValByVCMemIdx(&wide.v, &v, bp, 0), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("The data stored in the QWAX file is not correct."),
              std::string::npos);
    TestVar ovar(3, 0, 13u << 5);
    unsigned char* untouched = reinterpret_cast<unsigned char*>(&dp);
    v = untouched;
    ASSERT_EQ(acc.GetSpecialFlagPatternValByVCMemIdx(&ovar.v, &v, bp, 0), 0);
    EXPECT_EQ(v, untouched);

    // Style 34: a string index.
    svc.AddArray({"x", "y"});
    TestVar svar(4, 0, 34u << 5);
    svc.nv_size = 4;
    Bytes dstr;
    dstr.u8(2).pad4().u32(1).u32(0);
    qwrVCMemHdr* bstr = Block(acc, QWR_PAT_NV, 1, QWR_VCMEM_TIME_D4, 0x04, dstr);
    ASSERT_EQ(acc.GetSpecialFlagPatternValByVCMemIdx(&svar.v, &v, bstr, 0), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(v), "y");
}

TEST(VCMemAccess, CompressedValuesAndSearchBlocks) {
    FakeServices svc;
    qwrVCMemAccess acc(&svc);
    TestVar var(40);
    Bytes d;
    d.u32(1).u32(2).u32(3).u32(4).u32(0);
    qwrVCMemHdr* b = Block(acc, QWR_PAT_AB_BUS, 1, QWR_VCMEM_TIME_D4, 0x04, d);
    unsigned char* v = nullptr;
    ASSERT_EQ(acc.GetCompressedValByVCMemIdx(&var.v, &v, b, 0), 0);
    EXPECT_EQ(v, qwrVCMemData(b));
    b->pattern_style = QWR_PAT_BUS;
    testing::internal::CaptureStderr();
    EXPECT_EQ(acc.GetCompressedValByVCMemIdx(&var.v, &v, b, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "*WARN* GetCompressedValByVCMemIdx(): doesn't support pattern style: 4.\n");
    b->pattern_style = QWR_PAT_SEARCH;  // belongs to the block decoders
    EXPECT_EQ(General(acc, &var.v, b, 0).rc, -1);
}

// ---- unpack buffers ------------------------------------------------------------------------

TEST(VCMemUnpack, DecodedValueBufferIsTheVarsOwn) {
    FakeServices svc;
    qwrVCMemAccess acc(&svc);
    TestVar var(3);
    Bytes d;
    d.u32(5).u32(4).u32(1).u32(6).u32(0).u32(1);
    qwrVCMemHdr* b = Block(acc, QWR_PAT_AB_BUS, 2, QWR_VCMEM_TIME_D4, 0x04, d);
    Read r0 = General(acc, &var.v, b, 0);
    ASSERT_NE(var.extra, nullptr);
    EXPECT_EQ(r0.val, static_cast<qwrVarDecodedInf*>(var.extra)->decoded_val);
    Read r1 = General(acc, &var.v, b, 1);
    EXPECT_EQ(r1.val, r0.val);  // the next read of the var overwrites it
    EXPECT_EQ(std::vector<uint8_t>(r1.val, r1.val + 3), std::vector<uint8_t>({3, 3, 1}));
    // The extra information of SystemC and power vars is the wider record.
    TestVar sc(3, 0, 0, QWR_VAR_KIND_SC_SIGNAL);
    ASSERT_EQ(acc.AllocBCNDecodedValMem(&sc.v), 0);
    EXPECT_NE(static_cast<qwrVarDecodedInfWide*>(sc.extra)->decoded_val, nullptr);
    EXPECT_EQ(acc.AllocBCNDecodedValMem(&sc.v), 0);  // kept
    testing::internal::CaptureStderr();
    EXPECT_EQ(acc.AllocBCNDecodedValMem(nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "*WARN* var_ptr is NULL in AllocBCNDecodedValMem().\n");
}

// The settings are read once per process: each case runs this program anew
// (only the probe below) with the variable as given.
std::string ProbeWith(const char* value) {
    auto r = RunInChild([&] {
        if (value) setenv("QWR_ENV_DECOMPRESS_BUS_TO_NEW_BUF", value, 1);
        else unsetenv("QWR_ENV_DECOMPRESS_BUS_TO_NEW_BUF");
        setenv("QWR_VCMEM_SETTINGS_PROBE", "1", 1);
        execl("/proc/self/exe", "probe", "--gtest_filter=VCMemUnpack.SettingsProbe", static_cast<char*>(nullptr));
        _exit(127);
    });
    size_t at = r.out.find("PROBE[");
    if (at == std::string::npos) return "no probe: " + r.out + r.err;
    return r.out.substr(at, r.out.find(']', at) + 1 - at) + r.err;
}

TEST(VCMemUnpack, SettingsProbe) {
    if (!getenv("QWR_VCMEM_SETTINGS_PROBE")) GTEST_SKIP() << "run by NewBufferModeFollowsTheSetting";
    qwrVCMemAccess acc(nullptr);
    std::string modes = std::to_string(acc.GetDecompressBusToNewBuf());
    fputs("|", stderr);
    for (char c : {1, 0, 1}) {
        acc.SetDecompressBusToNewBuf(c);
        modes += std::to_string(acc.GetDecompressBusToNewBuf());
    }
    printf("PROBE[%s]", modes.c_str());
    fflush(stdout);
}

TEST(VCMemUnpack, NewBufferModeFollowsTheSetting) {
    // Unset: each call decides, without messages.
    EXPECT_EQ(ProbeWith(nullptr), "PROBE[0101]|");
    // "1": on from the start (the settings say so once), and it stays on.
    EXPECT_EQ(ProbeWith("1"), "PROBE[1111]*WARN* Bus decompression to new buf enabled.\n|");
    // Anything else: off whatever the call asks.
    EXPECT_EQ(ProbeWith("yes"), "PROBE[0000]|");
}

TEST(VCMemUnpack, NewBuffersKeepEveryValue) {
    for (char use_malloc : {0, 1}) {
        FakeServices svc;
        qwrVCMemAccess acc(&svc);
        acc.qwrSetDecompressNewBufUsingMallocFlag(use_malloc);
        auto st = qwrSingleton::GetInstance();
        ASSERT_NE(st, nullptr);
        if (st->decompressBusToNewBufUnset) {
            acc.SetDecompressBusToNewBuf(1);
        }
        if (!acc.GetDecompressBusToNewBuf()) GTEST_SKIP() << "the environment forbids the new-buffer mode";
        TestVar var(5, kPacked);
        Bytes d;
        d.bytes({0xE1, 0x01, 0xFF, 0x03}).u32(0).u32(1);
        qwrVCMemHdr* b = Block(acc, QWR_PAT_BUS, 2, QWR_VCMEM_TIME_D4, 0x04, d);
        Read r0 = General(acc, &var.v, b, 0);
        Read r1 = General(acc, &var.v, b, 1);
        ASSERT_NE(r0.val, r1.val);
        EXPECT_EQ(std::vector<uint8_t>(r0.val, r0.val + 5), std::vector<uint8_t>({1, 0, 2, 3, 1}));
        EXPECT_EQ(std::vector<uint8_t>(r1.val, r1.val + 5), std::vector<uint8_t>({3, 3, 3, 3, 3}));
        EXPECT_NE(acc.Regions().Get(QWR_VM_ON_THE_FLY), nullptr);
        // Malloc'd buffers are released with the object (the leak checker
        // would see them otherwise).
    }
}

// ---- out of memory ---------------------------------------------------------------------------

TEST(VCMemOutOfMemory, FailuresComeBackToTheCaller) {
    auto r = RunInChild([] {
        sysSetExitOnMallocFail(0);
        FakeServices svc;
        qwrVCMemAccess acc(&svc);
        qwrVCRunShape shape;
        shape.time_code = QWR_VCMEM_TIME_D4;
        TestVar var(3);
        sysSetAllocFailAfter(0);
        bool no_run = qwrVCMemNewRun(&acc.Regions(), 0, shape, 4) == nullptr;
        qwaxRC decoded = acc.AllocBCNDecodedValMem(&var.v);
        bool no_buf = acc.GetBusDecompressBuf(&var.v) == nullptr;
        qwaxRC index = acc.__GetMemoryForIndexVCBuf(10);
        sysSetAllocFailAfter(1);  // the region opens, its first block fails
        qwaxRC decoded2 = acc.AllocBCNDecodedValMem(&var.v);
        sysSetAllocFailAfter(-1);
        printf("%d %d %d %d %d", no_run, decoded, no_buf, index, decoded2);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1 -3 1 -3 -3");
    EXPECT_NE(r.err.find("*WARN* Failed to allocate memory because of insufficient memory. \n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("*WARN* Memory is exhausted.\nIt failed to allocate an extra_inf for a bcn variable.\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
