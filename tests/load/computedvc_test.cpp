// Computed value changes given to the reader: build slots shared by more
// vars than they number, times across 2^32, full slots, refused and failed
// flushes, run order, the outside client's hooks and insertion table, the
// one-slot-per-var scheme, properties, strings, reason codes and the
// value-request question.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "decode/vclists.h"
#include "file/sidetables.h"
#include "load/computed_file.h"
#include "load/computedvc.h"
#include "qwrOEMFuncTbl.h"
#include "qwrVarInfo.h"
#include "sys/memory.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_var_access.h"

namespace {

using namespace computedtest;

// A computed-type file with n computed 4-bit vars (idcodes 1..n) and one
// recorded var (idcode 100).
std::unique_ptr<ComputedFile> ComputedVars(unsigned n, uint8_t fileType = 8) {
    // Idcode 100 is taken by the recorded var that the formulas name, so n has to stay below 100.
    // The file comes back already opened with its hierarchy read, ready for insertions.
    auto f = std::make_unique<ComputedFile>(fileType);
    for (unsigned i = 1; i <= n; ++i) f->Computed(i, Formula().var(100).bytes(), 3, 0);
    f->Recorded(100, 3, 0);
    f->Changes(100, {{5, {0, 1, 0, 1}}});
    f->Open();
    return f;
}

// Takes two bits of the seed for each bit value, lowest first: Value(100, 4) gives {0, 1, 2, 1},
// as 100 is 01 10 01 00 in binary. At most 32 bits can be asked for, because the shift must stay
// below 64.
std::vector<uint8_t> Value(uint64_t seed, unsigned bits) {
    std::vector<uint8_t> v(bits);
    for (unsigned b = 0; b < bits; ++b) v[b] = static_cast<uint8_t>((seed >> (2 * b)) & 3);
    return v;
}

// The vector is taken by value so that its data can be handed over as a writable pointer without
// touching the caller's copy.
qwaxRC Insert(qwrRealObject* o, int idcode, uint64_t t, std::vector<uint8_t> v) {
    qwaxXTag x = X(t);
    return o->qwrInsertComputedVC(idcode, &x, v.data());
}

// Counts the runs linked to the var. Changes still waiting in a build slot do not show here until
// they are flushed, which several tests use to tell the two states apart.
size_t Runs(qwrRealObject* o, int idcode) {
    size_t n = 0;
    for (qwrVCMemHdr* b = o->GetVarPtrByVarIdcode(idcode)->head_vc_mem_list; b; b = b->next_vc_mem) ++n;
    return n;
}

TEST(ComputedVC, CapacityFollowsTheRealHeader) {
    // 1 MiB less the header, values rounded up to 4 bytes.
    EXPECT_EQ(qwrComputedVCCapacity(0, 1, 4), (QWR_COMPUTED_BUF_BYTES - QWR_VCMEM_HDR_SIZE) / 5);
    // A 1-byte value with a 4-byte time takes five bytes, and 209704 x 5 = 1048520, which leaves
    // 56 bytes of the 1 MiB for the header.
    EXPECT_EQ(qwrComputedVCCapacity(0, 1, 4), 209704u);
    for (uint32_t v : {1u, 2u, 3u, 7u, 64u, 1000u}) {
        for (uint32_t t : {4u, 8u}) {
            for (int kind : {0, 1, 2}) {
                const uint64_t c = qwrComputedVCCapacity(kind, kind == 0 ? v : 4, t);
                // Kind 1 stores two times per change, so its changes need twice the room for
                // times.
                const uint64_t times = kind == 1 ? 2 * t : t;
                const uint64_t vs = kind == 0 ? v : 4;
                EXPECT_LE(((c * vs + 3) & ~uint64_t{3}) + c * times, QWR_COMPUTED_BUF_BYTES - QWR_VCMEM_HDR_SIZE);
                // The check above shows that c changes fit; this one shows that c + 1 would not,
                // so the capacity is the largest possible and not just a low estimate.
                EXPECT_GT((((c + 1) * vs + 3) & ~uint64_t{3}) + (c + 1) * times,
                          QWR_COMPUTED_BUF_BYTES - QWR_VCMEM_HDR_SIZE);
            }
        }
    }
    // A value as large as the whole buffer leaves no room for even one change, and the result must
    // be 0 rather than wrap around.
    EXPECT_EQ(qwrComputedVCCapacity(0, QWR_COMPUTED_BUF_BYTES, 4), 0u);
}

// Eight vars take turns over seven slots; some cross 2^32. Every walk equals
// what was inserted for its var.
TEST(ComputedVC, InterleavedVarsOverSevenSlotsAcross32Bits) {
    auto f = ComputedVars(8);
    qwrRealObject* o = f->obj();
    ASSERT_EQ(qwrComputedSlotCount(), 7u) << "the one-slot-per-var scheme runs only in a child process";
    std::map<int, std::vector<VC>> want;
    // A fixed start value makes the generated sequence the same in every run, so a failure can be
    // repeated.
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (unsigned round = 0; round < 400; ++round) {
        for (int id = 1; id <= 8; ++id) {
            if ((round + static_cast<unsigned>(id)) % 3 == 0) continue;  // uneven fill
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            // The step of 10 per round is larger than the highest id, 8, so the times of a var
            // rise from round to round. Var 5 in round 2 gets 1000 + 20 + 5 = 1025.
            uint64_t t = 1000 + uint64_t{round} * 10 + static_cast<uint64_t>(id);
            if (id >= 6 && round >= 200) t += uint64_t{1} << 32;  // vars 6-8 cross 2^32
            // The low bits of such a generator repeat quickly, so the value is taken from higher
            // ones.
            const auto v = Value(seed >> 7, 4);
            ASSERT_EQ(Insert(o, id, t, v), 0) << id << " " << round;
            want[id].push_back(VC{t, v});
        }
    }
    ASSERT_EQ(o->FlushRemainedComputedVC(), 0);
    for (int id = 1; id <= 8; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(f->Walk(id), want[id]);
        EXPECT_EQ(o->qwrHasBeenComputed(id), 1);
    }
    // Evictions made many runs; a var that crossed 2^32 has 8-byte times after.
    EXPECT_GT(Runs(o, 1), 1u);
    const qwrVCMemHdr* tail = o->GetVarPtrByVarIdcode(7)->tail_vc_mem_list;
    EXPECT_EQ(tail->xtag_type, 1);
    // The low four bits of width_info give the bytes per stored time.
    EXPECT_EQ(tail->width_info & 0x0F, 8);
    const qwrVCMemHdr* head = o->GetVarPtrByVarIdcode(7)->head_vc_mem_list;
    // The first run was built before the jump, so it must have kept its narrow times and a base
    // below 2^32.
    EXPECT_EQ(head->xtag_type, 0);
    EXPECT_EQ(head->base_xtag.H, 0u);
}

// The eighth var takes the fullest slot (the first of equals); a var keeps
// its slot after a flush and finds it by the hint.
TEST(ComputedVC, EvictionTakesTheFullestSlotAndHintsFindSlots) {
    auto f = ComputedVars(8);
    qwrRealObject* o = f->obj();
    // Entry 0 stays unused, so that the array can be indexed by idcode.
    unsigned short hint[9] = {};
    qwaxXTag t = X(10);
    std::vector<uint8_t> v = {1, 0, 1, 0};
    for (int id = 1; id <= 7; ++id)
        for (int k = 0; k < (id == 3 || id == 5 ? 4 : 2); ++k) ASSERT_EQ(o->qwrInsertComputedVC(id, &t, v.data(), hint[id]), 0);
    // Free slots are handed out in order, so var 1 gets slot 0 and var 7 gets slot 6, and the
    // insertion writes the slot it used back into the hint.
    for (int id = 1; id <= 7; ++id) EXPECT_EQ(hint[id], id - 1);
    ASSERT_EQ(o->qwrInsertComputedVC(8, &t, v.data(), hint[8]), 0);
    EXPECT_EQ(hint[8], 2) << "var 3's slot: the first of the two fullest";
    // Vars 3 and 5 both hold four changes. Only the slot taken over is flushed, so var 5 still has
    // no run.
    EXPECT_EQ(Runs(o, 3), 1u);
    EXPECT_EQ(Runs(o, 5), 0u);
    // A stale hint is not trusted: var 3 gets a slot by the scan.
    unsigned short stale = 2;
    qwaxXTag t2 = X(20);
    ASSERT_EQ(o->qwrInsertComputedVC(3, &t2, v.data(), stale), 0);
    EXPECT_NE(stale, 2);
    // A hint past the table is not used.
    unsigned short far = 60000;
    ASSERT_EQ(o->qwrInsertComputedVC(1, &t2, v.data(), far), 0);
    // Var 1 still owns slot 0, so the scan finds it there and corrects the hint.
    EXPECT_EQ(far, 0);
    ASSERT_EQ(o->FlushRemainedComputedVC(), 0);
    // Four changes were flushed by the eviction and one was added later through another slot.
    EXPECT_EQ(f->Walk(3).size(), 5u);
    EXPECT_EQ(f->Walk(8).size(), 1u);
}

// A 1-byte var fills a slot to its last byte (ASan sees any write past it);
// the next value change starts a new run.
TEST(ComputedVC, AFullSlotFlushesToTheByte) {
    auto f = std::make_unique<ComputedFile>(8);
    f->Computed(1, Formula().var(2).bytes());
    f->Recorded(2);
    f->Open();
    qwrRealObject* o = f->obj();
    const uint32_t cap = qwrComputedVCCapacity(0, 1, 4);
    std::vector<VC> want;
    // The loop inserts one change more than the slot holds. The last time is 7 + 209704 x 3 =
    // 629119, far below 2^32, so only the full slot can start a new run here.
    for (uint32_t i = 0; i <= cap; ++i) {
        const uint8_t b = static_cast<uint8_t>(i % 4);
        ASSERT_EQ(Insert(o, 1, 7 + uint64_t{i} * 3, {b}), 0);
        want.push_back(VC{7 + uint64_t{i} * 3, {b}});
    }
    // The extra change is still in the slot, so just the full run is linked; the second appears
    // with the flush below.
    EXPECT_EQ(Runs(o, 1), 1u);
    EXPECT_EQ(o->GetVarPtrByVarIdcode(1)->head_vc_mem_list->vc_elem_count, cap);
    ASSERT_EQ(o->FlushRemainedComputedVC(), 0);
    EXPECT_EQ(Runs(o, 1), 2u);
    EXPECT_EQ(f->Walk(1), want);
    EXPECT_EQ(o->qwrGetVCCount(1), cap + 1);
}

// Refusals: an earlier time than the slot's last, an unknown var, a var
// wider than a build buffer. Nothing is kept from a refused insertion.
TEST(ComputedVC, RefusedInsertionsKeepTheSlot) {
    auto f = ComputedVars(2);
    qwrRealObject* o = f->obj();
    ASSERT_EQ(Insert(o, 1, 100, {1, 1, 1, 1}), 0);
    ASSERT_EQ(Insert(o, 1, 200, {0, 0, 0, 0}), 0);
    qwrtest::CaptureStd cap;
    // The slot's last time is 200, so 150 would break the rising order within the run.
    EXPECT_EQ(Insert(o, 1, 150, {2, 2, 2, 2}), -1);
    EXPECT_EQ(Insert(o, 1, uint64_t{1} << 32, {3, 3, 3, 3}), 0) << "later and wider: a new run";
    // The last accepted time is now 2^32, so 300 is an earlier time even though it would fit the
    // narrow form.
    EXPECT_EQ(Insert(o, 1, 300, {2, 2, 2, 2}), -1) << "a 32-bit time after a 64-bit one";
    EXPECT_EQ(Insert(o, 999, 300, {2, 2, 2, 2}), -1);
    EXPECT_EQ(Insert(o, -1, 300, {2, 2, 2, 2}), -1);
    EXPECT_EQ(o->qwrInsertComputedVC(1, nullptr, nullptr), -1);
    cap.Stop();
    EXPECT_NE(cap.err().find("qwrInsertComputedVC: failed to locate the variable.\n"), std::string::npos);
    ASSERT_EQ(o->FlushRemainedComputedVC(), 0);
    EXPECT_EQ(f->Walk(1), (std::vector<VC>{{100, {1, 1, 1, 1}}, {200, {0, 0, 0, 0}}, {uint64_t{1} << 32, {3, 3, 3, 3}}}));

    qwrVar* wide = o->GetVarPtrByVarIdcode(2);
    const uint32_t saved = wide->byte_count;
    // Widening the var by hand makes its capacity 0 without a file that has such a var. The value
    // buffer has the same size, so it covers the claimed width, and the real width is put back
    // before the var is used again.
    wide->byte_count = QWR_COMPUTED_BUF_BYTES;
    std::vector<uint8_t> big(QWR_COMPUTED_BUF_BYTES, 1);
    qwaxXTag t = X(5);
    qwrtest::CaptureStd cap2;
    EXPECT_EQ(o->qwrInsertComputedVC(2, &t, big.data()), -1);
    cap2.Stop();
    wide->byte_count = saved;
}

// Flushed runs join the var's chain in start-time order: at the tail when
// they start at or after it, else before the first run starting at or
// after them.
TEST(ComputedVC, RunsAreLinkedInStartTimeOrder) {
    auto f = ComputedVars(1);
    qwrRealObject* o = f->obj();
    // Flushing after each list of times makes every list a run of its own.
    auto run = [&](std::vector<uint64_t> times) {
        for (uint64_t t : times) ASSERT_EQ(Insert(o, 1, t, Value(t, 4)), 0);
        ASSERT_EQ(o->FlushRemainedComputedVC(), 0);
    };
    run({100, 110});
    run({300, 310});
    run({300, 305});  // equal start: behind the run of 300
    run({50, 60});    // before every run
    run({200});       // between
    std::vector<uint64_t> starts;
    for (qwrVCMemHdr* b = o->GetVarPtrByVarIdcode(1)->head_vc_mem_list; b; b = b->next_vc_mem) {
        starts.push_back((uint64_t{b->base_xtag.H} << 32) | b->base_xtag.L);
        if (b->next_vc_mem) {
            // The links are checked in both directions, since a run put in the middle has to
            // update both of its neighbours.
            EXPECT_EQ(b->next_vc_mem->prev_vc_mem, b);
        }
    }
    EXPECT_EQ(starts, (std::vector<uint64_t>{50, 100, 200, 300, 300}));
    EXPECT_EQ(o->GetVarPtrByVarIdcode(1)->tail_vc_mem_list->vc_elem_count, 2u);
    // The two 4-byte values take the first 8 bytes of the data and the times follow, so the second
    // time is at offset 8 + 4. It is stored as the distance from the base: 305 - 300 = 5.
    EXPECT_EQ(qwrVCLoad32(qwrVCMemData(o->GetVarPtrByVarIdcode(1)->tail_vc_mem_list) + 8 + 4), 5u)
        << "the last run is the one of 300 and 305";
}

// An eviction or a full-slot flush that cannot get memory ends the
// insertion with -3 and leaves every slot as it was; nothing is lost once
// memory is back.
TEST(ComputedVC, FailedFlushesLoseNothing) {
    auto f = ComputedVars(8);
    qwrRealObject* o = f->obj();
    std::map<int, std::vector<VC>> want;
    // One change per var fills all seven slots, so the insertion for var 8 cannot go on without an
    // eviction.
    for (int id = 1; id <= 7; ++id) {
        ASSERT_EQ(Insert(o, id, 10, Value(id, 4)), 0);
        want[id].push_back(VC{10, Value(id, 4)});
    }
    // By default a failed allocation ends the process; this turns that off so that the error code
    // can be seen. It is turned on again once the failures are done.
    sysSetExitOnMallocFail(0);
    int failures = 0;
    // Each pass lets the failure come one allocation later, until the insertion gets through. A
    // flush that needs several allocations is thus broken at each of them in turn.
    for (long after = 0; after < 3; ++after) {
        sysSetAllocFailAfter(after);
        qwrtest::CaptureStd cap;
        const qwaxRC rc = Insert(o, 8, 20, Value(8, 4));
        cap.Stop();
        sysSetAllocFailAfter(-1);
        if (rc == 0) {
            // The change is expected just once, however many tries failed before, so a refused try
            // that left something behind would show in the walk.
            want[8].push_back(VC{20, Value(8, 4)});
            break;
        }
        EXPECT_EQ(rc, -3) << after;
        ++failures;
    }
    EXPECT_GE(failures, 1);
    sysSetExitOnMallocFail(1);
    ASSERT_EQ(want[8].size(), 1u) << "the eviction succeeds once memory is back";
    ASSERT_EQ(o->FlushRemainedComputedVC(), 0);
    for (int id = 1; id <= 8; ++id) EXPECT_EQ(f->Walk(id), want[id]) << id;

    // A failed full-slot flush keeps the slot full; the next try goes on.
    auto g = std::make_unique<ComputedFile>(8);
    g->Computed(1, Formula().var(2).bytes());
    g->Recorded(2);
    g->Open();
    qwrRealObject* p = g->obj();
    const uint32_t cap = qwrComputedVCCapacity(0, 1, 4);
    // Exactly cap insertions fill the slot without flushing it; the next one is the first that
    // needs memory for a run.
    for (uint32_t i = 0; i < cap; ++i) ASSERT_EQ(Insert(p, 1, i, {static_cast<uint8_t>(i & 1)}), 0);
    sysSetExitOnMallocFail(0);
    sysSetAllocFailAfter(0);
    qwrtest::CaptureStd quiet;
    EXPECT_EQ(Insert(p, 1, cap, {1}), -3);
    quiet.Stop();
    sysSetAllocFailAfter(-1);
    sysSetExitOnMallocFail(1);
    // Nothing was linked, so the full content must still be in the slot for the retry to flush.
    EXPECT_EQ(Runs(p, 1), 0u);
    ASSERT_EQ(Insert(p, 1, cap, {1}), 0);
    ASSERT_EQ(p->FlushRemainedComputedVC(), 0);
    const auto walked = g->Walk(1);
    // The total of cap + 1 shows that the failed try neither lost the full slot nor entered its
    // change twice.
    ASSERT_EQ(walked.size(), cap + 1u);
    EXPECT_EQ(walked.back(), (VC{cap, {1}}));
}

// ---- the outside client -------------------------------------------------------------------------

struct Client {
    std::vector<int> added;
    int loads = 0;
    bool use_scheme = false;
    std::vector<std::pair<void*, int>> handles;  // handle, idcode
};
// The hooks are plain function pointers without room for a context, so they reach the test's
// client through this pointer. It is set only while an OEMHooks test runs.
Client* gClient = nullptr;

// Gives each idcode its own handle, for example 0x1030 for var 3. The values are never followed as
// pointers here; they only have to be distinct.
void* HandleOf(int idcode) { return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + idcode * 16)); }

// The handle written back through hdl is what the client later passes to the insertion table, so
// it must match what HandleOf gives in OnLoad.
void OnAdded(int, void*, int idcode, qwrVarInfo* info, void** hdl) {
    gClient->added.push_back(idcode);
    EXPECT_NE(info, nullptr);
    *hdl = HandleOf(idcode);
}

void OnLoad(int) {
    ++gClient->loads;
    qwrToOEMFuncTbl* to = qwrObject::qwrPrepareToOEMFuncTbl();
    if (gClient->use_scheme) {
        // The scheme has to be asked for before the first insertion of this load.
        EXPECT_EQ(to->enable_time_based_insert_vc(), 0);
    }
    // Values go in step by step over all vars instead of var by var, so neighbouring insertions
    // are for different vars. Var 3 in step 2 gets time 100 + 20 + 3 = 123.
    for (int k = 0; k < 50; ++k) {
        for (int id : gClient->added) {
            qwaxXTag t = X(100 + uint64_t(k) * 10 + uint64_t(id));
            std::vector<uint8_t> v = Value(uint64_t(k) * 31 + uint64_t(id), 4);
            EXPECT_EQ(to->insert_computed_vc(HandleOf(id), &t, v.data()), 0);
        }
    }
}

// Repeats the times and values of OnLoad; the two formulas have to be changed together.
std::vector<VC> ClientValues(int id) {
    std::vector<VC> out;
    for (int k = 0; k < 50; ++k) out.push_back(VC{100 + uint64_t(k) * 10 + uint64_t(id), Value(uint64_t(k) * 31 + uint64_t(id), 4)});
    return out;
}

class OEMHooks : public ::testing::Test {
protected:
    void SetUp() override {
        gClient = &client_;
        // The function table belongs to the process, not to an object, so TearDown empties it
        // again to keep these hooks out of other tests.
        qwrOEMFuncTbl* tbl = qwrObject::qwrGetOEMFuncTbl();
        tbl->signal_added_hook = &OnAdded;
        tbl->load_hook = &OnLoad;
    }
    void TearDown() override {
        *qwrObject::qwrGetOEMFuncTbl() = {};
        gClient = nullptr;
    }
    Client client_;
};

TEST_F(OEMHooks, ClientValuesComeInThroughTheLoad) {
    auto f = ComputedVars(3, 11);
    qwrRealObject* o = f->obj();
    for (int id : {1, 2, 3, 100}) ASSERT_EQ(o->qwrAddToSignalList(id, nullptr, nullptr), 0);
    EXPECT_EQ(client_.added, (std::vector<int>{1, 2, 3})) << "only computed vars go to the client";
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    EXPECT_EQ(client_.loads, 1);
    for (int id : {1, 2, 3}) EXPECT_EQ(f->Walk(id), ClientValues(id)) << id;
    // The recorded var was in the same load and must still get its values from the file.
    EXPECT_EQ(f->Walk(100), f->Written(100));
}

TEST_F(OEMHooks, NonComputedFilesAskNothing) {
    // The vars are computed as before and only the file type differs, so it is the type that keeps
    // the hooks from being called.
    auto f = ComputedVars(2, 3);
    ASSERT_EQ(f->obj()->qwrAddToSignalList(1, nullptr, nullptr), 0);
    ASSERT_EQ(f->obj()->qwrLoadSignals(), 0);
    EXPECT_TRUE(client_.added.empty());
    EXPECT_EQ(client_.loads, 0);
}

TEST_F(OEMHooks, TheInsertionTableRefusesWithoutObjectOrHandle) {
    qwrToOEMFuncTbl* to = qwrObject::qwrPrepareToOEMFuncTbl();
    ASSERT_NE(to->insert_computed_vc, nullptr);
    ASSERT_NE(to->insert_computed_prop_vc, nullptr);
    ASSERT_NE(to->enable_time_based_insert_vc, nullptr);
    // The pointer is process-wide, so the earlier object is put back as soon as the refused calls
    // are done.
    qwrObject* saved = qwrObject::oem_active_obj;
    qwrObject::oem_active_obj = nullptr;
    qwaxXTag t = X(1);
    unsigned char v[4] = {};
    char text[] = "x";
    qwrtest::CaptureStd cap;
    EXPECT_EQ(to->insert_computed_vc(HandleOf(1), &t, v), -1);
    EXPECT_EQ(to->insert_computed_prop_vc(HandleOf(1), &t, &t, text), -1);
    EXPECT_EQ(to->enable_time_based_insert_vc(), -1);
    cap.Stop();
    qwrObject::oem_active_obj = saved;
    EXPECT_NE(cap.err().find("InsertOEMComputedVC: Failed to get OEM Active Object.\n"), std::string::npos);
    EXPECT_NE(cap.err().find("InsertOEMComputedPropVC: failed to get OEM Active Object.\n"), std::string::npos);
    EXPECT_NE(cap.err().find("EnableOEMTimeBasedInsertVCScheme: failed to enable time based insert scheme.\n"),
              std::string::npos);

    auto f = ComputedVars(1, 11);
    ASSERT_EQ(f->obj()->qwrAddToSignalList(1, nullptr, nullptr), 0);
    // HandleOf starts at 0x1010 for var 1, so 0x77 can match no registered handle. An object is
    // active by now, and the messages name the missing var instead.
    void* unknown = reinterpret_cast<void*>(0x77);
    qwrtest::CaptureStd cap2;
    EXPECT_EQ(to->insert_computed_vc(unknown, &t, v), -1);
    EXPECT_EQ(to->insert_computed_prop_vc(unknown, &t, &t, text), -1);
    cap2.Stop();
    EXPECT_NE(cap2.err().find("InsertOEMComputedVC: failed to locate the variable.\n"), std::string::npos);
    EXPECT_NE(cap2.err().find("oem_var_hdl = 0x77.\n"), std::string::npos);
    EXPECT_NE(cap2.err().find("InsertOEMComputedPropVC: failed to locate the variable.\n"), std::string::npos);
}

// One slot per computed var once the client asks for it; values already
// buffered are flushed before the table is rebuilt. The slot count is
// process-wide: the test runs in a child.
TEST_F(OEMHooks, OneSlotPerComputedVarKeepsPendingValues) {
    // Test assertions made in the child would not count in the parent, so each check ends the
    // child with its own code. A code of 14 means wrong values for var 4, and 34 a wrong number of
    // its runs.
    auto r = qwrtest::RunInChild([&] {
        auto f = ComputedVars(10, 11);
        qwrRealObject* o = f->obj();
        for (int id = 1; id <= 10; ++id)
            if (o->qwrAddToSignalList(id, nullptr, nullptr) != 0) _exit(2);
        // This change waits in a slot of the old table when the client asks for the new scheme
        // during the load.
        if (Insert(o, 4, 1, {3, 3, 3, 3}) != 0) _exit(3);  // pending before the scheme
        client_.use_scheme = true;
        if (o->qwrLoadSignals() != 0) _exit(4);
        if (qwrComputedSlotCount() != 10 || o->obj_data20->computed_slot_count != 10) _exit(5);
        for (int id = 1; id <= 10; ++id) {
            std::vector<VC> want = ClientValues(id);
            if (id == 4) want.insert(want.begin(), VC{1, {3, 3, 3, 3}});
            if (f->Walk(id) != want) _exit(10 + id);
            // Without evictions a var's values form a single run. Var 4 has two, because its early
            // change was flushed on its own before the table was rebuilt.
            if (Runs(o, id) != (id == 4 ? 2u : 1u)) _exit(30 + id);
        }
        _exit(0);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
}

// ---- properties, strings, reason codes, the value-request question ----------------------------------

TEST(ComputedVC, PropertyValuesKeepBothTimesAndTheirStrings) {
    ComputedFile f(7);
    f.Recorded(1);
    f.Recorded(2);
    f.Open();
    qwrRealObject* o = f.obj();
    // Var 1 becomes a property var (type 54).
    qwrVar* prop = o->GetVarPtrByVarIdcode(1);
    // Only the type bits are replaced, so the other flags of the var stay. Var 2 keeps its type
    // and serves as the refused case below.
    prop->inf = (prop->inf & ~QWR_VAR_INF_TYPE) | (uint32_t{54} << QWR_VAR_INF_TYPE_SHIFT);
    char a[] = "first", b[] = "second";
    // The third pair lies past 2^32, so both of its times must survive in the wide form.
    qwaxXTag b1 = X(5), e1 = X(9), b2 = X(12), e2 = X(20), b3 = X(uint64_t{1} << 33), e3 = X((uint64_t{1} << 33) + 4);
    ASSERT_EQ(o->qwrInsertComputedPropVC(1, &b1, &e1, a), 0);
    ASSERT_EQ(o->qwrInsertComputedPropVC(1, &b2, &e2, b), 0);
    ASSERT_EQ(o->qwrInsertComputedPropVC(1, &b3, &e3, a), 0);
    qwrtest::CaptureStd cap;
    EXPECT_EQ(o->qwrInsertComputedPropVC(2, &b1, &e1, a), -1);
    cap.Stop();
    EXPECT_NE(cap.err().find("qwrInsertComputedPropVC(): idcode(2) var is not a property var. Return.\n"),
              std::string::npos);
    ASSERT_EQ(o->FlushRemainedComputedVC(), 0);
    struct Got {
        uint64_t begin, end;
        std::string text;
        bool operator==(const Got& g) const { return begin == g.begin && end == g.end && text == g.text; }
    };
    std::vector<Got> got;
    qwrVar* var = o->GetVarPtrByVarIdcode(1);
    const qwrVCVar vv = qwrVCVarOf(var);
    for (qwrVCMemHdr* blk = var->head_vc_mem_list; blk; blk = blk->next_vc_mem) {
        EXPECT_EQ(blk->pattern_style, QWR_PAT_PROP);
        for (unsigned i = 0; i < blk->vc_elem_count; ++i) {
            qwaxXTag begin{}, end{};
            char* text = nullptr;
            char* detail = nullptr;
            unsigned seq = 0;
            unsigned char ctrl = 0;
            ASSERT_EQ(o->GetVCMemAccess()->GetPropVarValByVCMemIdx(begin, end, text, seq, ctrl, blk, i, detail, &vv, 0), 0);
            // A missing text becomes an empty string, so a failed lookup shows up as a difference
            // instead of a crash.
            got.push_back(Got{U64(begin), U64(end), text ? text : ""});
        }
    }
    EXPECT_EQ(got, (std::vector<Got>{{5, 9, "first"}, {12, 20, "second"}, {uint64_t{1} << 33, (uint64_t{1} << 33) + 4, "first"}}));
    unsigned idx = 0;
    char again[] = "second";
    ASSERT_EQ(o->qwrInsertOneStringOnTheFly(again, idx), 0);
    // "first" and "second" took indexes 0 and 1, and the second use of "first" added nothing, so a
    // new string must get 2.
    EXPECT_EQ(idx, 1u) << "an interned string keeps its index";
    char fresh[] = "third";
    ASSERT_EQ(o->qwrInsertOneStringOnTheFly(fresh, idx), 0);
    EXPECT_EQ(idx, 2u);
    EXPECT_EQ(o->qwrInsertOneStringOnTheFly(nullptr, idx), -1);
}

TEST(ComputedVC, ReasonCodesOfAClient) {
    ComputedFile f(8);
    // Bits 2 to 0 make three value bytes, and a reason code is needed for each of them.
    f.Recorded(1, 2, 0);
    f.Open();
    qwrRealObject* o = f.obj();
    unsigned codes[3] = {4, 5, 6};
    EXPECT_EQ(o->qwrInsertReasonCodeByIdcode(1, 2, codes), -1) << "count other than the byte count";
    EXPECT_EQ(o->GetReasonCodeElem(1), nullptr);
    EXPECT_EQ(o->qwrInsertReasonCodeByIdcode(1, 3, nullptr), -1);
    EXPECT_EQ(o->qwrInsertReasonCodeByIdcode(77, 3, codes), -1);
    ASSERT_EQ(o->qwrInsertReasonCodeByIdcode(1, 3, codes), 0);
    unsigned other[3] = {7, 8, 9};
    // A second set for the same var replaces the first instead of being added to it.
    ASSERT_EQ(o->qwrInsertReasonCodeByIdcode(1, 3, other), 0);
    const qwaxReasonCodeElem* e = o->GetReasonCodeElem(1);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->count, 3u);
    EXPECT_EQ(std::vector<int>(e->codes, e->codes + 3), (std::vector<int>{7, 8, 9}));

    // With 129 entries the table has outgrown 128 and is expected to have room for 256. Reading
    // back every pair shows that earlier entries survive the growth; code and description lie side
    // by side at 2 * i and 2 * i + 1.
    for (unsigned i = 0; i < 129; ++i) ASSERT_EQ(o->qwrInsertReasonCodeDescription(i, 1000 + i), 0);
    const qwrSideTables& t = o->data20->side;
    EXPECT_EQ(t.reason_desc_count, 129u);
    EXPECT_EQ(t.reason_desc_cap, 256u);
    for (unsigned i = 0; i < 129; ++i) {
        EXPECT_EQ(t.reason_desc[2 * i], i);
        EXPECT_EQ(t.reason_desc[2 * i + 1], 1000 + i);
    }
}

TEST(ComputedVC, TheValueRequestQuestionByFileType) {
    // Static, because a lambda turned into a plain function pointer cannot capture a local
    // counter.
    static int asked = 0;
    qwrOEMFuncTbl* tbl = qwrObject::qwrGetOEMFuncTbl();
    tbl->value_request_hook = [](int, char* wanted) -> qwaxRC {
        ++asked;
        *wanted = 1;
        // A result that is neither success nor the usual -1 shows that the hook's own code is
        // passed on.
        return 7;
    };
    struct Row {
        uint8_t ft;
        qwaxRC rc;
        char wanted;
    } rows[] = {{8, 7, 1}, {13, 7, 1}, {14, 0, 0}, {15, 7, 1}, {17, 7, 1}, {3, 0, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.ft));
        ComputedFile f(r.ft);
        f.Recorded(1);
        f.Open();
        // Starting from 9 shows that the call writes 0 itself for the types that do not ask.
        char wanted = 9;
        EXPECT_EQ(f.obj()->qwrAskVC(wanted), r.rc);
        EXPECT_EQ(wanted, r.wanted);
    }
    // Types 8, 13, 15 and 17 reach the hook once each; 14 and 3 must not call it at all.
    EXPECT_EQ(asked, 4);
    *tbl = {};
    ComputedFile f(8);
    f.Recorded(1);
    f.Open();
    char wanted = 9;
    EXPECT_EQ(f.obj()->qwrAskVC(wanted), 0) << "no hook";
}

}  // namespace
