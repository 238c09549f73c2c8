// Var storage: layouts by idcode range and file state, holder widths, pages
// taken on demand, iteration and release.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_util.h"
#include "file/varstore.h"
#include "platform/platform.h"

namespace {

constexpr uint64_t k2p30 = uint64_t{1} << 30;
constexpr uint64_t k2p31 = uint64_t{1} << 31;
constexpr uint64_t k2p32 = uint64_t{1} << 32;
constexpr uint64_t k2p34 = uint64_t{1} << 34;

// Reader data with the header bytes the storage looks at.
struct Data {
    uint8_t status = 0;         // flush byte 192
    uint8_t cmprChain = 0;      // fixed byte 253
    uint8_t chainTable = 0;     // extend-close byte 140
    bool rtd = false;           // state bit 17
};

std::unique_ptr<qwrData20> MakeData(const Data& in) {
    auto d = std::make_unique<qwrData20>();
    d->flush_hdr.file_status = in.status;
    d->fixed_hdr.beta_cmpr_xlist = in.cmprChain;
    reinterpret_cast<uint8_t*>(&d->extend_close_hdr)[140] = in.chainTable;
    if (in.rtd) d->state |= QWR_D20_STATE_RTD_KXW;
    return d;
}

std::string Captured(const std::function<void()>& fn) {
    qwrtest::CaptureStd cap;
    fn();
    cap.Stop();
    return cap.out() + cap.err();
}

TEST(VarStorage, LayoutAndHolderWidthByIdcodeRangeAndFileState) {
    struct Row {
        const char* what;
        uint64_t count;
        Data data;
        int rc;
        int varLayout, holderLayout;
        uint8_t wide;
        uint64_t storedCount;
    };
    const Row rows[] = {
        {"smallest finished file", 2, {}, 0, QWR_VAR_LAYOUT_TWO_LEVEL, QWR_VAR_LAYOUT_FLAT, 1, 2},
        {"3584 idcodes", 3584, {}, 0, QWR_VAR_LAYOUT_TWO_LEVEL, QWR_VAR_LAYOUT_FLAT, 1, 3584},
        {"2^29 idcodes: wide holders in 4 GiB", k2p30 / 2, {}, 0, QWR_VAR_LAYOUT_TWO_LEVEL, QWR_VAR_LAYOUT_FLAT, 1,
         k2p30 / 2},
        // Wide holders for 2^30 idcodes would take 8 GiB: an idcode space
        // that cannot be backed is refused.
        {"2^30 idcodes: wide holders", k2p30, {}, -3, 0, 0, 0, 0},
        {"2^30 + 1 idcodes: narrow holders", k2p30 + 1, {}, 0, QWR_VAR_LAYOUT_TWO_LEVEL, QWR_VAR_LAYOUT_FLAT, 0,
         k2p30 + 1},
        {"2^31 idcodes: narrow holders", k2p31, {}, 0, QWR_VAR_LAYOUT_TWO_LEVEL, QWR_VAR_LAYOUT_FLAT, 0, k2p31},
        {"2^31 idcodes, compressed chain log with a table: narrow", k2p31, {0, 1, 1}, 0, QWR_VAR_LAYOUT_TWO_LEVEL,
         QWR_VAR_LAYOUT_FLAT, 0, k2p31},
        {"2^31 idcodes, compressed chain log without a table", k2p31, {0, 1, 0}, -3, 0, 0, 0, 0},
        {"2^32 idcodes", k2p32, {}, -3, 0, 0, 0, 0},
        {"RTD member: narrow", 10, {0, 0, 0, true}, 0, QWR_VAR_LAYOUT_TWO_LEVEL, QWR_VAR_LAYOUT_FLAT, 0, 10},
        {"RTD member, compressed chain log: wide", 10, {0, 1, 0, true}, 0, QWR_VAR_LAYOUT_TWO_LEVEL,
         QWR_VAR_LAYOUT_FLAT, 1, 10},
        {"interactive file", 5, {1}, 0, QWR_VAR_LAYOUT_MULTI_LEVEL, QWR_VAR_LAYOUT_MULTI_LEVEL, 1, k2p34},
        {"batch file", 5, {2}, 0, QWR_VAR_LAYOUT_MULTI_LEVEL, QWR_VAR_LAYOUT_MULTI_LEVEL, 1, k2p34},
        {"batch RTD member", 5, {2, 0, 0, true}, 0, QWR_VAR_LAYOUT_MULTI_LEVEL, QWR_VAR_LAYOUT_MULTI_LEVEL, 0, k2p34},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto data = MakeData(r.data);
        VarManager vm;
        uint8_t wide = 9;
        int rc = 0;
        Captured([&] { rc = vm.Init(r.count, data.get(), &wide); });
        ASSERT_EQ(rc, r.rc);
        if (rc != 0) {
            EXPECT_FALSE(vm.inited);
            EXPECT_EQ(vm.GetHolderByIdcode(0), nullptr);
            continue;
        }
        EXPECT_EQ(vm.varLayout, r.varLayout);
        EXPECT_EQ(vm.holderLayout, r.holderLayout);
        EXPECT_EQ(wide, r.wide);
        EXPECT_EQ(vm.wideHolders, r.wide);
        EXPECT_EQ(vm.count, r.storedCount);
        // The last idcode has a holder, the count does not, nor does -1.
        EXPECT_NE(vm.GetHolderByIdcode(static_cast<int64_t>(r.storedCount - 1)), nullptr);
        EXPECT_EQ(vm.GetHolderByIdcode(static_cast<int64_t>(r.storedCount)), nullptr);
        EXPECT_EQ(vm.GetHolderByIdcode(-1), nullptr);
        // A record for the last idcode that fits a record's 32-bit idcode.
        const uint64_t lastVar = std::min(r.storedCount, k2p32) - 1;
        qwrVar* v = vm.GetVarByIdcode(static_cast<int64_t>(lastVar));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->idcode, 0);  // zero-filled, not yet bound
        if (r.storedCount > k2p32) {
            EXPECT_EQ(vm.GetVarByIdcode(static_cast<int64_t>(k2p32)), nullptr);
        }
    }
}

TEST(VarStorage, CallsBeforeSetUpAndSecondSetUp) {
    VarManager vm;
    EXPECT_EQ(vm.GetHolderByIdcode(0), nullptr);
    EXPECT_EQ(vm.GetVarByIdcode(0), nullptr);
    EXPECT_EQ(vm.GetLoadedVarByIdcode(0), nullptr);
    EXPECT_EQ(vm.ForEachVar(nullptr, nullptr), 0);
    EXPECT_EQ(vm.Init(2, nullptr, nullptr), -1);

    auto data = MakeData({});
    ASSERT_EQ(vm.Init(100, data.get(), nullptr), 0);
    uint8_t wide = 9;
    EXPECT_EQ(vm.Init(50, data.get(), &wide), 0);  // a smaller count is accepted
    EXPECT_EQ(wide, 1);
    EXPECT_EQ(vm.Init(200, data.get(), &wide), 0);  // a larger one is not taken
    EXPECT_EQ(vm.count, 100u);
    EXPECT_EQ(vm.GetHolderByIdcode(150), nullptr);

    // Release twice, then set up again.
    EXPECT_EQ(vm.FreeStores(), 0);
    EXPECT_EQ(vm.FreeStores(), 0);
    vm.Destroy();
    vm.Destroy();
    EXPECT_EQ(vm.GetHolderByIdcode(0), nullptr);
    ASSERT_EQ(vm.Init(300, data.get(), nullptr), 0);
    EXPECT_NE(vm.GetHolderByIdcode(299), nullptr);
}

TEST(VarStorage, TwoLevelPagesAreTakenOnlyWhereIdcodesAreTouched) {
    auto data = MakeData({});
    VarManager vm;
    const uint64_t count = 20000;
    ASSERT_EQ(vm.Init(count, data.get(), nullptr), 0);
    const TwoLevelArray& a = vm.varTwoLevel;
    // Pages are whole multiples of both the record and the system page.
    EXPECT_EQ(a.pageBytes % sizeof(qwrVar), 0u);
    EXPECT_EQ(a.pageBytes % platPageSize(), 0u);
    EXPECT_EQ(a.perPage, a.pageBytes / sizeof(qwrVar));
    ASSERT_GE(a.pageCount, 3u);
    EXPECT_EQ(a.pageCount, (count + a.perPage - 1) / a.perPage);
    // The last page holds only the system pages its records need.
    const uint64_t rest = count % a.perPage;
    EXPECT_EQ(a.PageBytesOf(a.pageCount - 1),
              rest ? (rest * sizeof(qwrVar) + platPageSize() - 1) / platPageSize() * platPageSize() : a.pageBytes);

    for (uint64_t p = 0; p < a.pageCount; ++p) EXPECT_EQ(a.table[p], nullptr);
    // Peeking never takes a page, not even idcode 0's.
    EXPECT_EQ(vm.GetLoadedVarByIdcode(0), nullptr);
    EXPECT_EQ(vm.GetLoadedVarByIdcode(static_cast<int64_t>(count - 1)), nullptr);
    EXPECT_EQ(a.table[0], nullptr);

    qwrVar* last = vm.GetVarByIdcode(static_cast<int64_t>(count - 1));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(a.highestPage, a.pageCount - 1);
    for (uint64_t p = 0; p + 1 < a.pageCount; ++p) EXPECT_EQ(a.table[p], nullptr) << p;
    // The record is writable to its last byte, and zero-filled.
    std::vector<uint8_t> zeros(sizeof(qwrVar), 0);
    EXPECT_EQ(std::memcmp(last, zeros.data(), sizeof(qwrVar)), 0);
    std::memset(last, 0xA5, sizeof(qwrVar));

    // A record on a present page is "loaded" only once it stands for its idcode.
    EXPECT_EQ(vm.GetLoadedVarByIdcode(static_cast<int64_t>(count - 2)), nullptr);
    // Idcode 0's record reads as initialised as soon as its page exists.
    qwrVar* zero = vm.GetVarByIdcode(0);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(vm.GetLoadedVarByIdcode(0), zero);
    EXPECT_EQ(vm.GetLoadedVarByIdcode(1), nullptr);
    vm.GetVarByIdcode(1)->idcode = 1;
    EXPECT_EQ(vm.GetLoadedVarByIdcode(1), vm.GetVarByIdcode(1));
}

TEST(VarStorage, LiveFileKeepsTwoToTheThirtyFourSparseSlots) {
    auto data = MakeData({1});
    VarManager vm;
    ASSERT_EQ(vm.Init(7, data.get(), nullptr), 0);
    const MultiLevelArray& h = vm.holderMultiLevel;
    const MultiLevelArray& v = vm.varMultiLevel;
    EXPECT_EQ(h.count, k2p34);
    // Directory pages hold pointers of this build's width.
    EXPECT_EQ(h.dirPageBytes, h.perDir * sizeof(void*));
    EXPECT_EQ(h.perChunk, h.chunkBytes / 8);

    // Far-apart idcodes take one chunk each and nothing in between.
    const std::vector<int64_t> idcodes = {0, 5, static_cast<int64_t>(h.perChunk) * 1000 + 3,
                                          static_cast<int64_t>(k2p32) - 1, static_cast<int64_t>(k2p34) - 1};
    for (int64_t id : idcodes) {
        auto* holder = reinterpret_cast<qwrFullVarHolder*>(vm.GetHolderByIdcode(id));
        ASSERT_NE(holder, nullptr) << id;
        EXPECT_EQ(holder->word, 0u);
        holder->word = (static_cast<uint64_t>(id) + 1) << 12;
    }
    for (int64_t id : idcodes)
        EXPECT_EQ(vm.GetLogUOffByIdcode(id), id + 1) << id;
    size_t dirs = 0, chunks = 0;
    for (uint64_t d = 0; d < h.dirCount; ++d) {
        if (h.top[d] == nullptr) continue;
        ++dirs;
        for (uint64_t s = 0; s < h.perDir; ++s) chunks += h.top[d][s] != nullptr;
    }
    EXPECT_EQ(chunks, 4u);  // 0 and 5 share one
    EXPECT_EQ(h.highestChunk, (k2p34 - 1) / h.perChunk);
    EXPECT_LE(dirs, 4u);

    // Records exist for idcodes below 2^32 only.
    EXPECT_NE(vm.GetVarByIdcode(static_cast<int64_t>(k2p32) - 1), nullptr);
    EXPECT_EQ(vm.GetVarByIdcode(static_cast<int64_t>(k2p32)), nullptr);
    EXPECT_EQ(v.count, k2p34);
}

TEST(VarStorage, ReservingHolderPagesOfALiveFile) {
    auto data = MakeData({2});
    VarManager vm;
    ASSERT_EQ(vm.Init(2, data.get(), nullptr), 0);
    const MultiLevelArray& h = vm.holderMultiLevel;
    const int64_t upTo = static_cast<int64_t>(h.perChunk) * 2 + 1;
    EXPECT_EQ(vm.ReserveHolders(upTo), 0);
    EXPECT_EQ(vm.lastReservedIdcode, upTo);
    ASSERT_NE(h.top[0], nullptr);
    for (int c = 0; c < 3; ++c) EXPECT_NE(h.top[0][c], nullptr) << c;
    EXPECT_EQ(h.top[0][3], nullptr);
    EXPECT_EQ(vm.ReserveHolders(-1), -1);
    EXPECT_EQ(vm.ReserveHolders(static_cast<int64_t>(k2p34)), -1);

    // A header naming the largest idcode of all (damaged, or a writer whose
    // idcodes lie far apart) takes no more than 64 MiB of holder pages
    // ahead of use; the holders past them are taken when first used.
    {
        auto live = MakeData({2});
        VarManager big;
        ASSERT_EQ(big.Init(2, live.get(), nullptr), 0);
        const MultiLevelArray& b = big.holderMultiLevel;
        EXPECT_EQ(big.ReserveHolders(static_cast<int64_t>(k2p34) - 1), 0);
        EXPECT_EQ(big.lastReservedIdcode, static_cast<int64_t>(k2p34) - 1);
        uint64_t taken = 0;
        for (uint64_t d = 0; d < b.dirCount; ++d)
            for (uint64_t c = 0; b.top[d] != nullptr && c < b.perDir; ++c) taken += b.top[d][c] != nullptr;
        EXPECT_GT(taken, 0u);
        EXPECT_LE(taken * b.chunkBytes, (uint64_t{64} << 20) + b.chunkBytes);
        EXPECT_NE(big.GetHolderByIdcode(static_cast<int64_t>(k2p34) - 1), nullptr);
        EXPECT_EQ(big.ReserveHolders(static_cast<int64_t>(k2p34) - 1), 0);
    }

    // A flat holder store has nothing to reserve.
    auto done = MakeData({});
    VarManager flat;
    ASSERT_EQ(flat.Init(10, done.get(), nullptr), 0);
    EXPECT_EQ(flat.ReserveHolders(9), 0);
}

TEST(VarStorage, HolderWords) {
    auto data = MakeData({});
    VarManager wide;
    ASSERT_EQ(wide.Init(10, data.get(), nullptr), 0);
    ASSERT_EQ(wide.wideHolders, 1);
    auto* w = reinterpret_cast<qwrFullVarHolder*>(wide.GetHolderByIdcode(3));
    w->word = 4096;
    EXPECT_TRUE(wide.VarHasVCOnDisk(3));
    EXPECT_EQ(wide.GetLogUOffByIdcode(3), 1);
    w->word = 4095;
    EXPECT_FALSE(wide.VarHasVCOnDisk(3));
    EXPECT_EQ(wide.GetVCFileIdxByIdcode(3), 0xFF);
    w->word = (uint64_t{0x123456789} << 12) | (0x2A << 4) | 0x5;
    EXPECT_EQ(wide.GetHolderLogUOff(wide.GetHolderByIdcode(3)), 0x123456789);
    EXPECT_EQ(wide.GetVCFileIdxByIdcode(3), 0x2A);

    VarManager narrow;
    auto rtd = MakeData({0, 0, 0, true});
    ASSERT_EQ(narrow.Init(10, rtd.get(), nullptr), 0);
    ASSERT_EQ(narrow.wideHolders, 0);
    qwrVarHolder* h = narrow.GetHolderByIdcode(9);
    EXPECT_FALSE(narrow.VarHasVCOnDisk(9));
    h->bits = 0x0FF4;  // every flag and index bit but the on-disk bit
    EXPECT_FALSE(narrow.VarHasVCOnDisk(9));
    EXPECT_EQ(narrow.GetVCFileIdxByIdcode(9), 0xFF);
    h->bits = 0x0070;
    const qwrFullVarHolder full{(uint64_t{77} << 12) | 0x7};
    narrow.MarkHolderOnDisk(9, &full);
    EXPECT_EQ(h->bits, 0x1073);  // bits 0 and 1 copied, bit 2 not, on disk
    EXPECT_TRUE(narrow.VarHasVCOnDisk(9));
    EXPECT_EQ(narrow.GetVCFileIdxByIdcode(9), 7);
    // Narrow holders have no chain offset.
    EXPECT_EQ(narrow.GetLogUOffByIdcode(9), 0);
    // Outside the storage.
    EXPECT_FALSE(narrow.VarHasVCOnDisk(10));
    EXPECT_EQ(narrow.GetVCFileIdxByIdcode(-1), 0);
}

TEST(VarStorage, IterationVisitsIdcodeZeroFirstThenBoundRecordsInOrder) {
    struct Row {
        const char* what;
        Data data;
        uint64_t count;
    };
    const Row rows[] = {{"two-level", {}, 3584}, {"three-level", {1}, 5}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto data = MakeData(r.data);
        VarManager vm;
        ASSERT_EQ(vm.Init(r.count, data.get(), nullptr), 0);
        const int64_t far = r.data.status ? 5000000 : 3583;
        for (int64_t id : {far, int64_t{7}, int64_t{1}, int64_t{2000}}) vm.GetVarByIdcode(id)->idcode = static_cast<int32_t>(id);
        // A touched record that was never bound is not visited.
        vm.GetVarByIdcode(8);
        static std::vector<int32_t>* seen;
        std::vector<int32_t> order;
        seen = &order;
        EXPECT_EQ(vm.ForEachVar([](qwrVar* v, qwrDisk*) { seen->push_back(v->idcode); }, nullptr), 0);
        EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 7, 2000, static_cast<int32_t>(far)}));

        // Unloading: a referenced var gives 33 unless the counts are cleared.
        vm.GetVarByIdcode(7)->ref_count = 2;
        vm.GetVarByIdcode(0)->ref_count = 5;  // idcode 0's answer is not counted
        static std::set<int32_t>* unloaded;
        std::set<int32_t> done;
        unloaded = &done;
        auto unload = [](qwrRealObject*, qwrVar* v) {
            if (v->ref_count != 0) return 33;
            unloaded->insert(v->idcode);
            return 0;
        };
        EXPECT_EQ(vm.UnloadAllVarVC(0, nullptr, unload), 33);
        EXPECT_EQ(done, (std::set<int32_t>{1, 2000, static_cast<int32_t>(far)}));
        done.clear();
        EXPECT_EQ(vm.UnloadAllVarVC(1, nullptr, unload), 0);
        EXPECT_EQ(done, (std::set<int32_t>{0, 1, 7, 2000, static_cast<int32_t>(far)}));
        EXPECT_EQ(vm.GetVarByIdcode(7)->ref_count, 0u);
    }
}

// Elements of a two-level array are where the page table says, whatever the
// order they are asked for in (the array keeps the page it reached last):
// in index order, backwards, between pages, at the last page's end; indexes
// at or past the end give null right after the last page was reached; after
// a release nothing is handed out, and a second set-up hands out its own
// pages only.
TEST(VarStorage, TwoLevelElementsInAnyOrderAndAfterARelease) {
    TwoLevelArray a;
    const uint32_t size = sizeof(qwrVar);
    const uint64_t count = 20000;
    ASSERT_EQ(a.Init(count, size), 0);
    const uint64_t per = a.perPage;
    ASSERT_GE(a.pageCount, 3u);
    ASSERT_NE(count % per, 0u);  // a last page only partly used
    auto where = [&](uint64_t i) { return static_cast<char*>(a.table[i / per]) + (i % per) * size; };

    std::vector<uint64_t> forward(count), backward(count);
    for (uint64_t i = 0; i < count; ++i) forward[i] = i, backward[i] = count - 1 - i;
    const std::vector<std::vector<uint64_t>> orders = {
        forward,
        backward,
        {0, per, 1, per + 1, per - 1, 2 * per, count - 1, per - 1, 0, count - count % per, count - 1},
    };
    for (const auto& order : orders) {
        for (const uint64_t i : order) {
            void* p = a.At(i);
            ASSERT_NE(p, nullptr) << i;
            ASSERT_EQ(p, where(i)) << i;
        }
    }
    ASSERT_NE(a.At(count - 1), nullptr);
    EXPECT_EQ(a.At(count), nullptr);
    EXPECT_EQ(a.At(count + 1), nullptr);
    EXPECT_EQ(a.At(UINT64_MAX), nullptr);
    ASSERT_NE(a.At(per), nullptr);
    EXPECT_EQ(a.At(per - 1), where(per - 1));
    EXPECT_EQ(a.Peek(per + 2), where(per + 2));

    a.Free();
    EXPECT_EQ(a.At(0), nullptr);
    EXPECT_EQ(a.At(per), nullptr);
    ASSERT_EQ(a.Init(10, size), 0);
    EXPECT_EQ(a.At(10), nullptr);
    void* p = a.At(5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, static_cast<char*>(a.table[0]) + 5 * size);
    a.Free();
}

TEST(VarStorage, PagesThatCannotBeHad) {
    auto data = MakeData({1});
    VarManager vm;
    ASSERT_EQ(vm.Init(2, data.get(), nullptr), 0);
    varStoreSetPageFailAfter(0);
    qwrVar* v = reinterpret_cast<qwrVar*>(1);
    const std::string said = Captured([&] { v = vm.GetVarByIdcode(3); });
    varStoreSetPageFailAfter(-1);
    EXPECT_EQ(v, nullptr);
    EXPECT_NE(said.find("MultiLevelArray : out of memory"), std::string::npos) << said;
    EXPECT_NE(said.find("Out of memory\n"), std::string::npos) << said;
    // The storage goes on with what it has.
    EXPECT_NE(vm.GetVarByIdcode(3), nullptr);

    // A chunk fails after its directory page was taken; reserving reports -3.
    varStoreSetPageFailAfter(1);
    int rc = 0;
    Captured([&] { rc = vm.ReserveHolders(100000); });
    varStoreSetPageFailAfter(-1);
    EXPECT_EQ(rc, -3);

    // A flat store whose pages cannot be had refuses the set-up.
    auto done = MakeData({});
    VarManager flat;
    varStoreSetPageFailAfter(0);
    Captured([&] { rc = flat.Init(10, done.get(), nullptr); });
    varStoreSetPageFailAfter(-1);
    EXPECT_EQ(rc, -3);
    EXPECT_FALSE(flat.inited);
    EXPECT_EQ(flat.Init(10, done.get(), nullptr), 0);
}

TEST(Fresh, DISABLED_PageUnitGrowsForLargeElements) {
    EXPECT_EQ(varPageUnit, 0x40000u);
    TwoLevelArray a;
    ASSERT_EQ(a.Init(10, 0x50000), 0);  // lcm with the system page: 0x50000 > U
    EXPECT_EQ(varPageUnit, 0x80000u);
    EXPECT_EQ(a.pageBytes, 0x50000u);
    EXPECT_EQ(a.perPage, 1u);
    ASSERT_NE(a.At(9), nullptr);
    a.Free();
    // The larger unit stays for later arrays.
    MultiLevelArray m;
    ASSERT_EQ(m.Init(10, 8), 0);
    EXPECT_EQ(m.chunkBytes, 0x80000u);
    EXPECT_EQ(m.perDir, 0x80000u / 8);
    m.Free();
}

TEST(VarStorage, PageUnitGrowsForLargeElements) {
    EXPECT_FRESH_PASSES(filetest::RunFresh("Fresh.DISABLED_PageUnitGrowsForLargeElements", {}));
}

// Holder width under the on-demand switches (read once per process); huge
// -1: more than 2^30 idcodes are refused (wide holders would not fit).
void ExpectWidths(uint8_t small, int huge) {
    auto data = MakeData({});
    VarManager a, b;
    ASSERT_EQ(a.Init(100, data.get(), nullptr), 0);
    EXPECT_EQ(a.wideHolders, small);
    const int rc = b.Init(k2p30 + 1, data.get(), nullptr);
    if (huge < 0) {
        EXPECT_EQ(rc, -3);
    } else {
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(b.wideHolders, huge);
    }
    // A compressed chain log without a table always keeps wide holders.
    auto cmpr = MakeData({0, 1, 0});
    VarManager c;
    ASSERT_EQ(c.Init(100, cmpr.get(), nullptr), 0);
    EXPECT_EQ(c.wideHolders, 1);
    // Files being written keep wide holders.
    auto live = MakeData({1});
    VarManager d;
    ASSERT_EQ(d.Init(100, live.get(), nullptr), 0);
    EXPECT_EQ(d.wideHolders, 1);
}
TEST(Fresh, DISABLED_OnDemandEnabled) { ExpectWidths(0, 0); }
TEST(Fresh, DISABLED_OnDemandDisabled) { ExpectWidths(1, -1); }
TEST(Fresh, DISABLED_OnDemandBoth) { ExpectWidths(1, 0); }

TEST(VarStorage, OnDemandChainSwitches) {
    EXPECT_FRESH_PASSES(filetest::RunFresh("Fresh.DISABLED_OnDemandEnabled",
                                           {{"QWR_ENV_FORCE_ENABLE_ON_DEMAND_MAXVCCHAIN", "1"}}));
    EXPECT_FRESH_PASSES(filetest::RunFresh("Fresh.DISABLED_OnDemandDisabled",
                                           {{"QWR_ENV_FORCE_DISABLE_ON_DEMAND_MAXVCCHAIN", "1"}}));
    EXPECT_FRESH_PASSES(filetest::RunFresh("Fresh.DISABLED_OnDemandBoth",
                                           {{"QWR_ENV_FORCE_ENABLE_ON_DEMAND_MAXVCCHAIN", "1"},
                                            {"QWR_ENV_FORCE_DISABLE_ON_DEMAND_MAXVCCHAIN", "1"}}));
}

}  // namespace
