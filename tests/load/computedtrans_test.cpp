// Transactions and array values given to the reader for computed vars:
// transactions walked at their begin times with and without delta times,
// their records (name, times, status, every attribute kind), indexes that
// keep clear of the file's own transactions, refused insertions that leave
// nothing behind, the outside client's table entries; array values landing
// in the element vars of their addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "load/computedvc.h"
#include "load/varkind.h"
#include "qwaxgen_recordings.h"
#include "qwrOEMFuncTbl.h"
#include "qwrTransInfo.h"
#include "record_file.h"
#include "decode/vc_trans.h"
#include "vcmem/vc_access.h"

namespace {

using namespace qwaxgen;
using namespace recordtest;

constexpr int kFileStream = 1;  // a stream var with transactions in the file
constexpr int kStream = 10;     // the stream var a client fills

// Splits a 64-bit time into the high and low 32-bit words of a qwaxXTag, so 2^32 + 3 becomes {1,
// 3}. Comparisons turn the pair back into one number with U64.
qwaxXTag X(uint64_t t) { return qwaxXTag{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)}; }

// What a client inserted: one transaction.
struct Inserted {
    // The end is compared only for a transaction whose status is ended; for an open one Expect
    // leaves it out.
    uint64_t begin, end;
    std::string name;
    qwaxTransStatus status;
    uint32_t i32;
    uint64_t i64;
    // Expect reads exactly three texts here and two raws below by index, so an Inserted with fewer
    // would be read past the end of its vector.
    std::vector<std::string> strs;  // three texts (kStr)
    std::vector<std::string> raws;  // two texts (kRaw)
};

// Each test runs once per container kind; the parameter reaches the reader through Open in SetUp.
class ComputedTrans : public ::testing::TestWithParam<VCCTNRType> {
protected:
    // The file's own stream gets transactions 0 and 1, at times 10 and 20, and is loaded before a
    // test inserts anything. That gives the id checks something to collide with. The strings
    // "zero" and "one" are in the file too, so the texts of Make mix strings the file has with new
    // ones.
    void SetUp() override {
        f_.Tree({kFileStream, kStream});
        VcFileBuilder& b = f_.vc();
        b.add_string("zero");
        b.add_string("one");
        b.begin_session(8, 100);
        b.add_node(kFileStream, VcSegment{{TransRun(9, {Begin(10, 0, 10, 1), Begin(20, 1, 20)})}});
        b.end_session();
        f_.Open(GetParam());
        ASSERT_EQ(f_.Load({kFileStream}), 0);
    }

    // Inserts t with all four attribute kinds; the call's result.
    qwaxRC Insert(const Inserted& t, int idcode = kStream, unsigned short* slot = nullptr) {
        // The times, the two integers and the pointer arrays below live only until this call
        // returns. Expect reads the record later, so it passes only if the reader kept copies of
        // its own.
        qwaxXTag b = X(t.begin), e = X(t.end);
        uint32_t i32 = t.i32;
        uint64_t i64 = t.i64;
        std::vector<char*> s, r;
        for (const std::string& x : t.strs) s.push_back(const_cast<char*>(x.c_str()));
        for (const std::string& x : t.raws) r.push_back(const_cast<char*>(x.c_str()));
        // An integer attribute is given by the address of its value, a text attribute by the
        // address of an array of char pointers. Expect relies on the same order of the four
        // entries.
        qwaxAttrHdlVal a[4] = {{kInt, &i32}, {kLong, &i64}, {kStr, s.data()}, {kRaw, r.data()}};
        // The slot argument is taken by reference, so a caller that passes none still needs a
        // variable for it; this one starts at 0 and is dropped afterwards.
        unsigned short local = 0;
        return f_.obj()->qwrInsertComputedTransVC(idcode, &b, &e, const_cast<char*>(t.name.c_str()), a, 4, t.status,
                                                  slot ? *slot : local);
    }

    // The record of a transaction against what was inserted.
    void Expect(uint32_t id, const Inserted& t) {
        SCOPED_TRACE("id " + std::to_string(id));
        qwrTransInfo* info = nullptr;
        ASSERT_EQ(f_.obj()->qwrGetTransInfo(id, info), 0);
        EXPECT_EQ(U64(info->begin_xtag), t.begin);
        EXPECT_EQ(info->status, t.status);
        if (t.status == qwaxTransEnded) {
            EXPECT_EQ(U64(info->end_xtag), t.end);
        }
        EXPECT_STREQ(info->label, t.name.c_str());
        // An assertion rather than an expectation, because the lines below index entries 0 to 3 of
        // the attribute arrays.
        ASSERT_EQ(info->attr_count, 4);
        EXPECT_EQ(info->attr_handles[0], kInt);
        EXPECT_EQ(std::memcmp(info->attr_values[0], &t.i32, 4), 0);
        EXPECT_EQ(std::memcmp(info->attr_values[1], &t.i64, 8), 0);
        // The stored value of a text attribute is itself a block of char pointers. Copying the
        // block out with memcpy avoids any assumption about its alignment.
        char* s[3];
        std::memcpy(s, info->attr_values[2], sizeof s);
        for (int k = 0; k < 3; ++k) EXPECT_STREQ(s[k], t.strs[k].c_str());
        char* r[2];
        std::memcpy(r, info->attr_values[3], sizeof r);
        for (int k = 0; k < 2; ++k) EXPECT_STREQ(r[k], t.raws[k].c_str());
        // The owner is compared with kStream, so Expect suits only transactions inserted into that
        // var, although Insert accepts another idcode.
        int owner = 0;
        EXPECT_EQ(f_.obj()->qwrFindTransOwner(id, owner), 0);
        EXPECT_EQ(owner, kStream);
    }

    StreamFile f_{3};
};

// Builds a transaction whose fields all follow from begin and k, so a mixed-up record shows at
// once. Make(60, 1) runs from 60 to 65, is named "t1", is open because k is odd, and holds 7,
// 0x0102030405060709, the texts "zero", "s1", "one" and the raws "r1" and "". The bytes of the
// 64-bit number differ from one another, so a swapped order would be noticed.
Inserted Make(uint64_t begin, int k) {
    const std::string n = std::to_string(k);
    return Inserted{begin,
                    begin + 5,
                    "t" + n,
                    k % 2 ? qwaxTransOpen : qwaxTransEnded,
                    static_cast<uint32_t>(k * 7),
                    0x0102030405060708ull + static_cast<uint64_t>(k),
                    {"zero", "s" + n, "one"},
                    {"r" + n, ""}};
}

// Transactions across 2^32 walk at their begin times, whether the run's
// times are read whole or as deltas from its base, and keep every field;
// their indexes keep clear of the file's own transactions.
TEST_P(ComputedTrans, WalkAtBeginTimesWithEveryField) {
    qwrRealObject* o = f_.obj();
    std::vector<Inserted> want;
    const uint64_t big = uint64_t{1} << 32;
    // Two begins of 5 show that equal times are accepted. The step from 2^32 - 1 to 2^32 + 3
    // crosses the 32-bit limit by a small distance, and the last time lies more than 2^32 beyond
    // that.
    for (uint64_t t : {uint64_t{5}, uint64_t{5}, uint64_t{70}, big - 1, big + 3, 3 * big + 9}) {
        want.push_back(Make(t, static_cast<int>(want.size())));
        ASSERT_EQ(Insert(want.back()), 0);
    }
    // Values still in a build slot are not yet in the var's runs, so the walk has to come after
    // the flush.
    ASSERT_EQ(o->FlushRemainedComputedVC(), 0);
    const auto walked = f_.Walk(kStream);
    ASSERT_EQ(walked.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(walked[i].first, want[i].begin) << i;
        EXPECT_GE(walked[i].second, 2u) << "ids 0 and 1 are the file's";
        if (i) {
            // Ids must rise in insertion order, also for the two transactions that share begin
            // time 5.
            EXPECT_GT(walked[i].second, walked[i - 1].second);
        }
        Expect(walked[i].second, want[i]);
    }
    // The file's own transactions are untouched.
    EXPECT_EQ(f_.Walk(kFileStream), (std::vector<std::pair<uint64_t, uint32_t>>{{10, 0}, {20, 1}}));

    // Every run also reads right with delta times.
    qwrVCMemAccess* acc = o->GetVCMemAccess();
    // The index runs on across the runs and is not reset for each block, so it pairs every stored
    // change with its insertion. The check after the loops then proves that the runs hold neither
    // more nor fewer changes than were inserted.
    size_t i = 0;
    for (qwrVCMemHdr* b = o->GetVarPtrByVarIdcode(kStream)->head_vc_mem_list; b; b = b->next_vc_mem) {
        for (unsigned k = 0; k < b->vc_elem_count; ++k, ++i) {
            uint2 a{}, d{};
            unsigned char* va = nullptr;
            unsigned char* vd = nullptr;
            unsigned seq = 0;
            ASSERT_EQ(acc->GetTransVarValByVCMemIdx(&a, &va, &seq, b, k), 0);
            ASSERT_EQ(acc->GetTransVarValByVCMemIdxWithDltTag(&d, &vd, &seq, b, k), 0);
            EXPECT_EQ(U64(a), want[i].begin);
            EXPECT_EQ(U64(d), want[i].begin);
            // Both ways of reading must end at the same stored value, not merely at equal bytes.
            EXPECT_EQ(va, vd);
        }
    }
    EXPECT_EQ(i, want.size());
    EXPECT_GE(o->GetVarPtrByVarIdcode(kStream)->tail_vc_mem_list->xtag_type, 1) << "the times past 2^32 are whole";
}

// A refused insertion leaves no transaction and no value change behind.
TEST_P(ComputedTrans, RefusedInsertionsLeaveNothing) {
    qwrRealObject* o = f_.obj();
    // One good transaction at 50 comes first, because the "earlier begin" case at 40 needs a later
    // one to be refused against.
    ASSERT_EQ(Insert(Make(50, 0)), 0);
    // This is the id the next accepted transaction would get. Looking it up after each refusal
    // shows that no half-built record was entered, and the unchanged counter shows that no id was
    // used up.
    const uint32_t next = o->obj_data20->computed_next_trans;
    qwaxXTag b = X(60), e = X(61);
    uint32_t v = 1;
    char name[] = "n";
    // The null stands between two good texts, so checking just the first entry of the array would
    // not find it.
    char* noText[3] = {name, nullptr, name};
    struct Case {
        const char* what;
        int idcode;
        qwaxAttrHdlVal attr;
        uint64_t begin;
    } cases[] = {
        {"unknown attribute", kStream, {kNone, &v}, 60},
        {"null value", kStream, {kInt, nullptr}, 60},
        {"null text", kStream, {kStr, noText}, 60},
        {"earlier begin", kStream, {kInt, &v}, 40},
        {"not a stream var", 90, {kInt, &v}, 60},
        {"unknown var", 4242, {kInt, &v}, 60},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        b = X(c.begin);
        EXPECT_EQ(o->qwrInsertComputedTransVC(c.idcode, &b, &e, name, &c.attr, 1, qwaxTransEnded), -1);
        EXPECT_EQ(o->GetTransById(next), nullptr);
        EXPECT_EQ(o->obj_data20->computed_next_trans, next);
    }
    // Attributes without their array.
    b = X(60);
    // A count of 2 with no array must be refused before the attributes are read.
    EXPECT_EQ(o->qwrInsertComputedTransVC(kStream, &b, &e, name, nullptr, 2, qwaxTransEnded), -1);
    EXPECT_EQ(o->GetTransById(next), nullptr);
    ASSERT_EQ(o->FlushRemainedComputedVC(), 0);
    ASSERT_EQ(f_.Walk(kStream).size(), 1u);
    Expect(f_.Walk(kStream)[0].second, Make(50, 0));
}

// Transactions a slot still holds leave the table when the slot's content
// is discarded; flushed ones leave it with the var's unload.
TEST_P(ComputedTrans, DiscardedAndUnloadedTransactionsLeaveTheTable) {
    qwrRealObject* o = f_.obj();
    ASSERT_EQ(Insert(Make(50, 0)), 0);
    // The counter already points past the inserted transaction, so its id is one less.
    const uint32_t id = o->obj_data20->computed_next_trans - 1;
    ASSERT_NE(o->GetTransById(id), nullptr);
    // The transaction enters the table at insertion, while its value change still waits in the
    // slot. Discarding must therefore undo both, and the flush that follows must find nothing to
    // link.
    qwrDiscardComputedVC(o, kStream);
    EXPECT_EQ(o->GetTransById(id), nullptr);
    ASSERT_EQ(o->FlushRemainedComputedVC(), 0);
    EXPECT_TRUE(f_.Walk(kStream).empty());

    ASSERT_EQ(Insert(Make(60, 1)), 0);
    const uint32_t id2 = o->obj_data20->computed_next_trans - 1;
    // Here the flush comes first, so the change belongs to a run of the var and it is the unload
    // that has to remove the table entry.
    ASSERT_EQ(o->FlushRemainedComputedVC(), 0);
    ASSERT_EQ(f_.Walk(kStream).size(), 1u);
    ASSERT_EQ(o->qwrUnloadSignals(kStream), 0);
    EXPECT_EQ(o->GetTransById(id2), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Containers, ComputedTrans, ::testing::Values(VCCTNR_AVL, VCCTNR_FLEXIBLE));

// ---- the outside client's table ------------------------------------------------------------------

class ClientTable : public ::testing::Test {
protected:
    // The active object is a static pointer shared by the whole process. It is cleared before and
    // after a test, so that no test starts with, or leaves behind, a pointer to an object that is
    // gone.
    void SetUp() override { qwrObject::oem_active_obj = nullptr; }
    void TearDown() override { qwrObject::oem_active_obj = nullptr; }
};

TEST_F(ClientTable, TransactionAndArrayEntriesReachTheActiveObject) {
    qwrToOEMFuncTbl* to = qwrObject::qwrPrepareToOEMFuncTbl();
    ASSERT_NE(to->insert_computed_trans_vc, nullptr);
    ASSERT_NE(to->insert_computed_mda_vc, nullptr);
    qwaxXTag t = X(30);
    unsigned char v[4] = {1, 1, 1, 1};
    char name[] = "client";
    // The handles point at nothing; they are matched by value, so any two distinct numbers will
    // do.
    void* hdl = reinterpret_cast<void*>(uintptr_t{0x5150});
    {
        qwrtest::CaptureStd cap;
        EXPECT_EQ(to->insert_computed_trans_vc(hdl, &t, &t, name, nullptr, 0, qwaxTransEnded), -1);
        EXPECT_EQ(to->insert_computed_mda_vc(hdl, &t, 0, v), -1);
        cap.Stop();
        EXPECT_NE(cap.err().find("InsertOEMComputedTransVC: failed to get OEM Active Object.\n"), std::string::npos);
        EXPECT_NE(cap.err().find("InsertOEMComputedMDAVC: failed to get OEM Active Object.\n"), std::string::npos);
    }
    StreamFile f(3);
    f.Tree({kStream}, [](TreeBuilder& tb) {
        Var a;
        a.name = "arr";
        a.type = 48;
        a.idcode = 20;
        a.lbit = 3;
        a.extra = ExtraMda({{1, 0}}, 0, Bytes{0x07});
        tb.var(a);
    });
    f.Open(VCCTNR_AVL);
    qwrRealObject* o = f.obj();
    // With an object active but no handle registered, the same calls must now fail one step later,
    // at the search for the var.
    qwrObject::oem_active_obj = o;
    {
        qwrtest::CaptureStd cap;
        EXPECT_EQ(to->insert_computed_trans_vc(hdl, &t, &t, name, nullptr, 0, qwaxTransEnded), -1);
        EXPECT_EQ(to->insert_computed_mda_vc(hdl, &t, 0, v), -1);
        cap.Stop();
        EXPECT_NE(cap.err().find("InsertOEMComputedTransVC(): failed to locate the var.\n"), std::string::npos);
        EXPECT_NE(cap.err().find("InsertOEMComputedMDAVC: failed to locate the variable.\n"), std::string::npos);
        EXPECT_NE(cap.err().find("oem_var_hdl = "), std::string::npos);
    }
    void* arrHdl = reinterpret_cast<void*>(uintptr_t{0x5151});
    // The hash and pool that hold the handles have to be set up before the first handle is added.
    ASSERT_EQ(o->InitializeComputedVarHashAndPool(), 0);
    ASSERT_EQ(qwrload::AddComputedVarHandle(o->obj_data20, hdl, kStream), 0);
    ASSERT_EQ(qwrload::AddComputedVarHandle(o->obj_data20, arrHdl, 20), 0);
    ASSERT_EQ(to->insert_computed_trans_vc(hdl, &t, &t, name, nullptr, 0, qwaxTransEnded), 0);
    ASSERT_EQ(to->insert_computed_mda_vc(arrHdl, &t, 1, v), 0);
    ASSERT_EQ(o->FlushRemainedComputedVC(), 0);
    const auto walked = f.Walk(kStream);
    ASSERT_EQ(walked.size(), 1u);
    EXPECT_EQ(walked[0].first, 30u);
    qwrTransInfo* info = nullptr;
    ASSERT_EQ(o->qwrGetTransInfo(walked[0].second, info), 0);
    EXPECT_STREQ(info->label, "client");
    EXPECT_EQ(info->attr_count, 0);
    qwrVar* elem = nullptr;
    // Address 1 is one of the two elements of the range 1 to 0, and a run at its tail shows that
    // the value reached the element's own var.
    ASSERT_EQ(o->qwrGetDynamicVarByMdaAddr(20, 1, elem), 0);
    ASSERT_NE(elem, nullptr);
    EXPECT_NE(elem->tail_vc_mem_list, nullptr);
}

// ---- array values ---------------------------------------------------------------------------------

using Walked = std::vector<std::pair<uint64_t, Bytes>>;

// Walks by var pointer instead of idcode, since an element var is found through its array and
// address. A null var or a refused handle gives an empty list, and the bytes of each value are
// copied before the iterator moves on.
Walked WalkVar(qwrRealObject* obj, qwrVar* var) {
    Walked out;
    qwrVCIterOne* h = var ? obj->CreateVCTrvsHdlByVarPtr(var, 0) : nullptr;
    if (!h) return out;
    do {
        qwaxXTag t{0, 0};
        unsigned char* v = nullptr;
        if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || !v) break;
        out.emplace_back(U64(t), Bytes(v, v + var->byte_count));
    } while (out.size() < 1000 && h->qwrGotoNextVC() == 0);
    h->qwrFree();
    return out;
}

// Values at addresses and for every element land in the element vars, as
// the array's own runs do.
TEST(ComputedArray, ValuesLandInTheElementVarsOfTheirAddresses) {
    StreamFile f(3);
    f.Tree({}, [](TreeBuilder& tb) {
        Var a;
        a.name = "arr";
        a.type = 48;
        a.idcode = 20;
        a.lbit = 3;
        // The ranges 1 to 0 and 0 to 2 give 2 x 3 = 6 elements, so addresses 0 to 5 exist and 5 is
        // the last.
        a.extra = ExtraMda({{1, 0}, {0, 2}}, 0, Bytes{0x07});
        tb.var(a);
    });
    f.Open(VCCTNR_FLEXIBLE);
    qwrRealObject* o = f.obj();
    auto put = [&](uint64_t t, int addr, uint8_t b) {
        qwaxXTag x = X(t);
        // Four equal bytes, one for each of the bits 3 to 0 of an element.
        Bytes v(4, b);
        return o->qwrInsertComputedMDAVC(20, &x, addr, v.data());
    };
    ASSERT_EQ(put(10, 0, 1), 0);
    ASSERT_EQ(put(12, 5, 2), 0);
    ASSERT_EQ(put(15, 0x7FFFFFFF, 9), 0);  // every element
    ASSERT_EQ(put(20, 3, 3), 0);
    auto elem = [&](int addr) {
        qwrVar* v = nullptr;
        EXPECT_EQ(o->qwrGetDynamicVarByMdaAddr(20, addr, v), 0);
        return v;
    };
    const uint64_t m = U64(o->data20->flush_hdr.min_xtag);
    const Bytes init(4, 7);
    // No flush is called before these walks. Each element starts with its initial value at the
    // file's minimum time, then shows its own changes and the shared one at 15. For element 3 the
    // shared value comes before its own change at 20.
    EXPECT_EQ(WalkVar(o, elem(0)), (Walked{{m, init}, {10, Bytes(4, 1)}, {15, Bytes(4, 9)}}));
    EXPECT_EQ(WalkVar(o, elem(5)), (Walked{{m, init}, {12, Bytes(4, 2)}, {15, Bytes(4, 9)}}));
    EXPECT_EQ(WalkVar(o, elem(3)), (Walked{{m, init}, {15, Bytes(4, 9)}, {20, Bytes(4, 3)}}));

    qwaxXTag x = X(30);
    unsigned char v[4] = {};
    qwrtest::CaptureStd cap;
    // The three refusals are a var that is no array, an idcode without a var, and a missing value.
    EXPECT_EQ(o->qwrInsertComputedMDAVC(90, &x, 0, v), -1);
    EXPECT_EQ(o->qwrInsertComputedMDAVC(4242, &x, 0, v), -1);
    EXPECT_EQ(o->qwrInsertComputedMDAVC(20, &x, 0, nullptr), -1);
    cap.Stop();
    EXPECT_NE(cap.err().find("qwrInsertComputedMDAVC(): idcode(90) var is not an MDA variable. Return.\n"),
              std::string::npos);
    EXPECT_NE(cap.err().find("qwrInsertComputedMDAVC: failed to locate the variable.\n"), std::string::npos);
}

}  // namespace
