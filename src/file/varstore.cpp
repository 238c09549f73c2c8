// Var storage: flat, two-level and three-level arrays of var records and
// holder words, with zero-filled pages taken on demand from virtual memory.
#include "file/varstore.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "file/qwrData20.h"
#include "platform/platform.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/settings.h"

// Maps an idcode to its holder word and its var record. VarManager::Init picks a layout for each
// of the two stores and a holder width, then SetUpStore sets up the holder store before the var
// store. A lookup divides the index by the elements per page, and a paged array asks TakePages for
// the page if its slot is still null; Visit walks the pages that exist. Regions go back through
// GivePages, which must be told the size they were taken with. The page unit and the failure
// countdown are shared by all arrays, and Destroy must run before a manager can be set up anew.
uint64_t varPageUnit = 0x40000;

namespace {

constexpr uint64_t kTwoPow30 = uint64_t{1} << 30;
constexpr uint64_t kTwoPow32 = uint64_t{1} << 32;
constexpr uint64_t kTwoPow33 = uint64_t{1} << 33;
constexpr uint64_t kLiveCount = uint64_t{1} << 34;  // idcode slots of a file still being written
constexpr uint64_t kMaxTableBytes = uint64_t{8} << 30;
constexpr uint64_t kMaxFlatBytes = kTwoPow32;

// Negative means off, 0 means every request fails, and a positive value is the number of requests
// still let through. With 2, two calls of TakePages go ahead and the third and all later ones
// return null, since 0 is not counted down further.
long g_pageFailAfter = -1;

// Regions up to this size are mapped whole when taken.
constexpr uint64_t kPrefaultBytes = 16u << 20;
// Holder pages taken ahead of use at most: the largest idcode a header
// names may be damaged, or lie far beyond the vars the file holds, and must
// not make the reader write gigabytes of pages. Holders past it are taken
// when first used.
constexpr uint64_t kEagerHolderBytes = 64u << 20;

// A zero-filled read-write region of whole pages. The address space is
// reserved without a commitment of backing store, so a page costs memory
// only once it is written.
void* TakePages(uint64_t bytes) {
    if (g_pageFailAfter == 0) return nullptr;
    if (g_pageFailAfter > 0) --g_pageFailAfter;
    if (bytes == 0 || bytes > SIZE_MAX) return nullptr;
    // A page unit is taken when its first record is written and its records
    // are usually written together (a hierarchy walk makes every var's):
    // pages given back by an earlier file, or fresh ones mapped in one
    // step, cost far less than a fault per page.
    if (bytes <= kPrefaultBytes) {
        bool fresh = false;
        void* p = platVmAlloc(static_cast<size_t>(bytes), &fresh);
        if (p == nullptr) return nullptr;
        if (fresh) {
            platVmPrefault(p, static_cast<size_t>(bytes));
        } else {
            // A region that is not fresh may still hold an earlier user's records. Empty slots are
            // recognised by their zero idcode and absent pages by null pointers, so old bytes left
            // here would pass for live records or pages.
            std::memset(p, 0, static_cast<size_t>(bytes));
        }
        return p;
    }
    void* p = platVmReserve(static_cast<size_t>(bytes));
    if (p == nullptr) return nullptr;
    if (!platVmCommit(p, static_cast<size_t>(bytes))) {
        // The address range is already reserved at this point, so it has to be returned before
        // failure is reported.
        platVmRelease(p, static_cast<size_t>(bytes));
        return nullptr;
    }
    return p;
}

void GivePages(void* p, uint64_t bytes) {
    // Lets the Free methods pass table slots whose page was never taken.
    if (p == nullptr) return;
    // The same size test as in TakePages decides which release call matches. The caller must
    // therefore pass exactly the byte count it took the region with.
    if (bytes <= kPrefaultBytes) {
        platVmFree(p, static_cast<size_t>(bytes));
    } else {
        platVmRelease(p, static_cast<size_t>(bytes));
    }
}

// A page that could not be had.
void* PageFailure() {
    sysWarn("MultiLevelArray : out of memory");
    return nullptr;
}

// Adds one for a remainder instead of computing a + b - 1, which could overflow for a large a.
// CeilDiv(10, 4) is 2 + 1 = 3, and CeilDiv(8, 4) is 2.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }
uint64_t RoundUp(uint64_t a, uint64_t unit) { return CeilDiv(a, unit) * unit; }

// Page geometry: bytes = L x floor(U / L), L = lcm(element size, system page
// size); U grows (for good) until it holds L.
uint64_t PageGeometry(uint32_t elemSize, uint64_t sysPage) {
    // A multiple of both sizes ends on an element boundary and on a system page boundary. With
    // 24-byte elements and 4096-byte system pages L is 12288; 262144 / 12288 is 21, which gives
    // pages of 258048 bytes holding 10752 elements.
    const uint64_t l = std::lcm(uint64_t{elemSize}, sysPage);
    while (l > varPageUnit) varPageUnit *= 2;
    return l * (varPageUnit / l);
}

// The checks and the page geometry shared by the paged arrays: false (a
// consistency failure) for an array already set up or a zero count or size.
bool BeginPagedSetUp(uint8_t inited, uint64_t n, uint32_t size, uint64_t* sysPage, uint64_t* unitBytes,
                     uint64_t* perUnit) {
    // Tested before the outputs are written, because they point into the array's own fields: a
    // second set-up must not change the geometry of an array that already has pages.
    if (inited || n == 0 || size == 0) {
        (void)QWR_CHECK(false);
        return false;
    }
    *sysPage = platPageSize();
    *unitBytes = PageGeometry(size, *sysPage);
    *perUnit = *unitBytes / size;
    return true;
}

// Takes every page (chunk) of the indexes from..to of an array of count
// elements, perUnit to a page: 0, or -3 when one cannot be had.
template <typename Take>
int ReservePages(uint64_t from, uint64_t to, uint64_t count, uint64_t perUnit, Take take) {
    // The count is not zero for an array that is set up, so count - 1 cannot wrap.
    to = std::min(to, count - 1);
    // The test from <= to is needed because two indexes in the wrong order can still fall on the
    // same page, which would then be taken for nothing. With 32768 elements to a page, indexes
    // 40000 to 100000 take pages 1, 2 and 3.
    for (uint64_t u = from / perUnit; from <= to && u <= to / perUnit; ++u) {
        // Pages taken before the failure stay in the array and are released by its Free.
        if (take(u) == nullptr) return -3;
    }
    return 0;
}

}  // namespace

void varStoreSetPageFailAfter(long n) { g_pageFailAfter = n < 0 ? -1 : n; }

// ---- FlatArray --------------------------------------------------------------------------

int FlatArray::Init(uint64_t n, uint32_t size) {
    if (inited || n == 0 || size == 0) {
        (void)QWR_CHECK(false);
        return -1;
    }
    // The count comes from the header: an array whose bytes do not fit 32
    // bits cannot be backed and is refused rather than cut short.
    if (n > kMaxFlatBytes / size) {
        sysWarn("Out of memory\n");
        return -3;
    }
    const uint64_t want = RoundUp(n * size, platPageSize());
    // Unlike the paged arrays, the whole region is taken here, so At has no page to fetch later.
    // The fields are filled in only after this succeeds, and a failed Init leaves the array as it
    // was.
    data = TakePages(want);
    if (data == nullptr) {
        sysWarn("Out of memory\n");
        return -3;
    }
    bytes = want;
    count = n;
    elemSize = size;
    inited = 1;
    return 0;
}

void FlatArray::Free() {
    if (!inited) return;
    GivePages(data, bytes);
    data = nullptr;
    bytes = 0;
    inited = 0;
}

// ---- TwoLevelArray --------------------------------------------------------------------

int TwoLevelArray::Init(uint64_t n, uint32_t size) {
    if (!BeginPagedSetUp(inited, n, size, &sysPageSize, &pageBytes, &perPage)) return -1;
    elemSize = size;
    count = n;
    pageCount = CeilDiv(n, perPage);
    tableBytes = pageCount * sizeof(void*);
    // With 8-byte pointers the limit is 2^30 pages.
    if (pageCount > kMaxTableBytes / sizeof(void*)) {
        sysWarn("Unexpect size setting in TwoLevelArray\n");
        return -1;
    }
    // The zeroed table is what marks every page as not yet taken.
    table = static_cast<void**>(qwrCalloc(pageCount, sizeof(void*), "TwoLevelArray::Init"));
    if (table == nullptr) {
        sysWarn("Out of memory\n");
        return -3;
    }
    highestPage = 0;
    inited = 1;
    return 0;
}

uint64_t TwoLevelArray::ElemsOnPage(uint64_t p) const {
    if (p + 1 < pageCount) return perPage;
    // A remainder of 0 means that the last page is full. With 32768 elements to a page, 70000
    // elements leave 4464 on page 2, while 65536 elements fill page 1 completely.
    const uint64_t rest = count % perPage;
    return rest ? rest : perPage;
}

uint64_t TwoLevelArray::PageBytesOf(uint64_t p) const {
    if (p + 1 < pageCount || count % perPage == 0) return pageBytes;
    // Free calls this again to learn the size to give back, so the result may depend only on
    // fields that stay fixed after Init. For 4464 elements of 8 bytes it is 35712, rounded up to
    // 36864 with 4096-byte system pages.
    return RoundUp((count % perPage) * elemSize, sysPageSize);
}

void* TwoLevelArray::Page(uint64_t p) {
    if (table[p] == nullptr) {
        // On failure the slot stays null, so a later access tries again.
        table[p] = TakePages(PageBytesOf(p));
        if (table[p] == nullptr) return PageFailure();
        highestPage = std::max(highestPage, p);
    }
    return table[p];
}

void* TwoLevelArray::AtOtherPage(uint64_t i) {
    // At does no range check of its own beyond the remembered page, so an index outside the array,
    // or any index before Init, ends up here.
    if (!inited || i >= count) return nullptr;
    const uint64_t p = i / perPage;
    void* page = Page(p);
    if (page == nullptr) {
        sysWarn("Out of memory\n");
        return nullptr;
    }
    // Remembers this page for the inline path in At. There, an index below hotFirst wraps to a
    // huge unsigned value and fails the comparison, so one test covers both ends. The count must
    // come from ElemsOnPage and not be perPage, or At would hand out elements beyond the end of
    // the array on a short last page.
    hotFirst = p * perPage;
    hotCount = ElemsOnPage(p);
    hotBase = static_cast<char*>(page);
    return static_cast<char*>(page) + (i % perPage) * elemSize;
}

void* TwoLevelArray::Peek(uint64_t i) const {
    if (!inited || i >= count) return nullptr;
    // Neither takes a page nor moves the remembered one, which lets const lookups use it.
    void* page = table[i / perPage];
    return page ? static_cast<char*>(page) + (i % perPage) * elemSize : nullptr;
}

int TwoLevelArray::Reserve(uint64_t from, uint64_t to) {
    if (!inited) return -1;
    return ReservePages(from, to, count, perPage, [this](uint64_t p) { return Page(p); });
}

void TwoLevelArray::Free() {
    if (!inited) return;
    // Pages above highestPage were never taken and need no look. The value is 0 both for no page
    // and for page 0 only; the null test in GivePages covers the first case.
    for (uint64_t p = 0; p <= highestPage && p < pageCount; ++p) {
        GivePages(table[p], PageBytesOf(p));
        table[p] = nullptr;
    }
    qwrFree(table);
    table = nullptr;
    highestPage = 0;
    // At looks only at these fields and not at inited. A count of 0 sends every index to
    // AtOtherPage, which then returns null instead of a pointer into released memory.
    hotFirst = hotCount = 0;
    hotBase = nullptr;
    inited = 0;
}

// ---- MultiLevelArray ------------------------------------------------------------------

int MultiLevelArray::Init(uint64_t n, uint32_t size) {
    if (!BeginPagedSetUp(inited, n, size, &sysPageSize, &chunkBytes, &perChunk)) return -1;
    elemSize = size;
    count = n;
    chunkCount = CeilDiv(n, perChunk);
    // A directory page holds U / 8 chunk pointers.
    perDir = varPageUnit / 8;
    dirPageBytes = perDir * sizeof(void*);
    dirCount = CeilDiv(chunkCount, perDir);
    topBytes = dirCount * sizeof(void*);
    top = static_cast<void***>(qwrCalloc(dirCount, sizeof(void*), "MultiLevelArray::Init"));
    if (top == nullptr) {
        sysWarn("Out of memory\n");
        return -3;
    }
    highestChunk = 0;
    inited = 1;
    return 0;
}

void* MultiLevelArray::Chunk(uint64_t c) {
    // A reference to the slot in the top array, so the assignment below stores the new directory
    // page there. With 32768 elements to a chunk and 32768 chunks to a directory, index 2^32 is
    // chunk 131072, found in directory 4, slot 0.
    void**& dir = top[c / perDir];
    if (dir == nullptr) {
        dir = static_cast<void**>(TakePages(dirPageBytes));
        if (dir == nullptr) return PageFailure();
    }
    void*& chunk = dir[c % perDir];
    if (chunk == nullptr) {
        // Chunks are all full size, the last one included. If this fails, the directory page just
        // taken stays in place for the next attempt.
        chunk = TakePages(chunkBytes);
        if (chunk == nullptr) return PageFailure();
        highestChunk = std::max(highestChunk, c);
    }
    return chunk;
}

void* MultiLevelArray::At(uint64_t i) {
    if (!inited || i >= count) return nullptr;
    void* chunk = Chunk(i / perChunk);
    if (chunk == nullptr) {
        sysWarn("Out of memory\n");
        return nullptr;
    }
    return static_cast<char*>(chunk) + (i % perChunk) * elemSize;
}

void* MultiLevelArray::Peek(uint64_t i) const {
    if (!inited || i >= count) return nullptr;
    const uint64_t c = i / perChunk;
    void** dir = top[c / perDir];
    void* chunk = dir ? dir[c % perDir] : nullptr;
    return chunk ? static_cast<char*>(chunk) + (i % perChunk) * elemSize : nullptr;
}

int MultiLevelArray::Reserve(uint64_t from, uint64_t to) {
    if (!inited) return -1;
    return ReservePages(from, to, count, perChunk, [this](uint64_t c) { return Chunk(c); });
}

void MultiLevelArray::Free() {
    if (!inited) return;
    // Runs over all directories and does not stop at highestChunk: a directory page may exist
    // although taking its first chunk failed, and it must still be given back.
    for (uint64_t d = 0; d < dirCount; ++d) {
        void** dir = top[d];
        if (dir == nullptr) continue;
        // The chunks have to go before the directory page, since their only pointers are stored in
        // it.
        for (uint64_t s = 0; s < perDir && d * perDir + s <= highestChunk; ++s) GivePages(dir[s], chunkBytes);
        GivePages(dir, dirPageBytes);
        top[d] = nullptr;
    }
    qwrFree(top);
    top = nullptr;
    highestChunk = 0;
    inited = 0;
}

// ---- VarManager -----------------------------------------------------------------------

int VarManager::SetUpStore(int layout, uint64_t n, uint32_t elemSize, bool holders) {
    int rc = -1;
    switch (layout) {
        case QWR_VAR_LAYOUT_FLAT: rc = (holders ? holderFlat : varFlat).Init(n, elemSize); break;
        case QWR_VAR_LAYOUT_TWO_LEVEL: rc = (holders ? holderTwoLevel : varTwoLevel).Init(n, elemSize); break;
        case QWR_VAR_LAYOUT_MULTI_LEVEL: rc = (holders ? holderMultiLevel : varMultiLevel).Init(n, elemSize); break;
        default: break;
    }
    // Reports every failure, running out of memory included, as well as an unknown layout.
    if (rc != 0) (void)QWR_CHECK(false);
    return rc;
}

int VarManager::Init(uint64_t n, qwrData20* data, uint8_t* wide) {
    if (inited) {
        // A repeated call changes nothing. A larger count is reported, but the stores keep their
        // size and the call still returns 0.
        if (n > count) (void)QWR_CHECK(n <= count);
        if (wide) *wide = wideHolders;
        return 0;
    }
    if (data == nullptr) {
        (void)QWR_CHECK(data != nullptr);
        return -1;
    }
    const bool live = data->flush_hdr.file_status != 0;
    int vars, holders;
    if (live) {
        // The passed count is ignored for a file still being written. With this many slots only
        // directories and chunks that are touched cost memory, hence three levels for both stores.
        n = kLiveCount;
        vars = holders = QWR_VAR_LAYOUT_MULTI_LEVEL;
    } else {
        vars = n <= kTwoPow33 ? QWR_VAR_LAYOUT_TWO_LEVEL : QWR_VAR_LAYOUT_MULTI_LEVEL;
        holders = QWR_VAR_LAYOUT_FLAT;
    }

    // Chains can be read on demand when the chain log is uncompressed or
    // carries a block table.
    const bool onDemand = data->fixed_hdr.beta_cmpr_xlist == 0 || data->extend_close_hdr.chain_blk_table != 0;
    bool narrow = false;
    if (onDemand) {
        const qwrSingleton* s = qwrSingleton::GetInstance();
        const bool enable = s && s->forceEnableOnDemandMaxVCChain;
        const bool disable = s && s->forceDisableOnDemandMaxVCChain;
        // Narrow holders have no room for the chain offset, so they are considered only when
        // chains can be read on demand. A live file has n = 2^34 here, and !live is what keeps the
        // size test from choosing narrow for it. The state bit wins over both settings and over
        // live. A finished file of 2^30 + 1 idcodes gets 2-byte holders, about 2 GiB, where 8-byte
        // ones would exceed the flat store's 4 GiB.
        narrow = ((n > kTwoPow30 || enable) && !disable && !live) || (data->state & QWR_D20_STATE_RTD_KXW);
    }
    const uint32_t holderSize = narrow ? sizeof(qwrVarHolder) : sizeof(qwrFullVarHolder);

    int rc = SetUpStore(holders, n, holderSize, true);
    if (rc == 0) rc = SetUpStore(vars, n, sizeof(qwrVar), false);
    if (rc != 0) {
        // When the var store fails, the holder store is already set up. Free does nothing on
        // stores that are not, so all three layouts can be called, and the manager stays
        // uninitialised.
        holderFlat.Free();
        holderTwoLevel.Free();
        holderMultiLevel.Free();
        return rc;
    }
    wideHolders = narrow ? 0 : 1;
    varLayout = vars;
    holderLayout = holders;
    count = n;
    lastReservedIdcode = 0;
    inited = 1;
    if (wide) *wide = wideHolders;
    return 0;
}

void* VarManager::HolderAt(uint64_t i) {
    switch (holderLayout) {
        case QWR_VAR_LAYOUT_FLAT: return holderFlat.At(i);
        case QWR_VAR_LAYOUT_TWO_LEVEL: return holderTwoLevel.At(i);
        case QWR_VAR_LAYOUT_MULTI_LEVEL: return holderMultiLevel.At(i);
        default: return nullptr;
    }
}

int VarManager::ReserveHolders(int64_t idcode) {
    if (!inited || idcode < 0 || static_cast<uint64_t>(idcode) >= count) {
        (void)QWR_CHECK(false);
        return -1;
    }
    int rc = 0;
    // Starts at the last recorded idcode, so its page is visited again; a page that exists is
    // simply found.
    const uint64_t from = static_cast<uint64_t>(std::max<int64_t>(lastReservedIdcode, 0));
    auto reserve = [&](auto& store) {
        // Caps the index by holder size: with 8-byte holders nothing beyond index 8388608 is taken
        // ahead. Once the recorded idcode lies past the cap, from exceeds to and the call takes
        // nothing.
        const uint64_t to = std::min(static_cast<uint64_t>(idcode), kEagerHolderBytes / store.elemSize);
        return from <= to ? store.Reserve(from, to) : 0;
    };
    // A flat holder store matches neither test, as all its memory was taken by Init; only the
    // idcode is recorded.
    if (holderLayout == QWR_VAR_LAYOUT_TWO_LEVEL) rc = reserve(holderTwoLevel);
    if (holderLayout == QWR_VAR_LAYOUT_MULTI_LEVEL) rc = reserve(holderMultiLevel);
    if (rc != 0) {
        (void)QWR_CHECK(false);
        return rc;
    }
    // Stores the idcode as given, not the capped index, and also when it is lower than the one
    // before.
    lastReservedIdcode = idcode;
    return 0;
}

qwrVarHolder* VarManager::GetHolderByIdcode(int64_t idcode) {
    if (!inited || idcode < 0 || static_cast<uint64_t>(idcode) >= count) return nullptr;
    return static_cast<qwrVarHolder*>(HolderAt(static_cast<uint64_t>(idcode)));
}

qwrVar* VarManager::GetVarByIdcode(int64_t idcode) {
    // The negative test must come before the cast, which would turn -1 into a huge index.
    if (!inited || idcode < 0 || static_cast<uint64_t>(idcode) >= std::min(count, kTwoPow32)) return nullptr;
    const uint64_t i = static_cast<uint64_t>(idcode);
    switch (varLayout) {
        case QWR_VAR_LAYOUT_FLAT: return static_cast<qwrVar*>(varFlat.At(i));
        case QWR_VAR_LAYOUT_TWO_LEVEL: return static_cast<qwrVar*>(varTwoLevel.At(i));
        case QWR_VAR_LAYOUT_MULTI_LEVEL: return static_cast<qwrVar*>(varMultiLevel.At(i));
        default: return nullptr;
    }
}

qwrVar* VarManager::GetLoadedVarByIdcode(int64_t idcode) const {
    if (!inited || idcode < 0 || static_cast<uint64_t>(idcode) >= std::min(count, kTwoPow32)) return nullptr;
    const uint64_t i = static_cast<uint64_t>(idcode);
    const qwrVar* var = nullptr;
    switch (varLayout) {
        // The flat store has no absent pages, so At serves here where the paged stores need Peek.
        case QWR_VAR_LAYOUT_FLAT: var = static_cast<const qwrVar*>(varFlat.At(i)); break;
        case QWR_VAR_LAYOUT_TWO_LEVEL: var = static_cast<const qwrVar*>(varTwoLevel.Peek(i)); break;
        case QWR_VAR_LAYOUT_MULTI_LEVEL: var = static_cast<const qwrVar*>(varMultiLevel.Peek(i)); break;
        default: break;
    }
    // An unused slot is zero-filled, so its idcode 0 does not match: looking up idcode 7 before
    // its record is written gives null. Comparing as unsigned 32-bit values keeps idcodes from
    // 2^31 upward working whatever the sign of the field.
    if (var == nullptr || static_cast<uint32_t>(var->idcode) != static_cast<uint32_t>(i)) return nullptr;
    return const_cast<qwrVar*>(var);
}

int64_t VarManager::GetHolderLogUOff(const qwrVarHolder* holder) const {
    if (holder == nullptr || !wideHolders) {
        (void)QWR_CHECK(false);
        return 0;
    }
    // The cast relies on wideHolders, because only then are there 8 bytes behind the pointer. The
    // word 0x5013 gives offset 5; its low bits 0x013 are both value flags and file index 1.
    return static_cast<int64_t>(reinterpret_cast<const qwrFullVarHolder*>(holder)->word >> QWR_HOLDER_LOG_UOFF_SHIFT);
}

int64_t VarManager::GetLogUOffByIdcode(int64_t idcode) {
    const qwrVarHolder* holder = GetHolderByIdcode(idcode);
    if (holder == nullptr) {
        (void)QWR_CHECK(false);
        return 0;
    }
    return GetHolderLogUOff(holder);
}

bool VarManager::HolderHasVCOnDisk(const qwrVarHolder* holder) const {
    if (holder == nullptr) return false;
    // Above 0xFFF means a nonzero offset. The word 0x0FF3 has file index 255 and two flags but no
    // changes on disk, while 0x1000 has offset 1.
    if (wideHolders) return reinterpret_cast<const qwrFullVarHolder*>(holder)->word > 0xFFF;
    return (holder->bits & QWR_HOLDER_ON_DISK) != 0;
}

bool VarManager::VarHasVCOnDisk(int64_t idcode) {
    // The lookup may take the holder's page. An idcode never written then has a zero holder and
    // gives false without a report; only a null holder is a consistency failure.
    const qwrVarHolder* holder = GetHolderByIdcode(idcode);
    if (holder == nullptr) {
        (void)QWR_CHECK(false);
        return false;
    }
    return HolderHasVCOnDisk(holder);
}

uint8_t VarManager::GetVCFileIdxByIdcode(int64_t idcode) {
    const qwrVarHolder* holder = GetHolderByIdcode(idcode);
    if (holder == nullptr) {
        (void)QWR_CHECK(false);
        return 0;
    }
    // Works for both widths, since the index sits in the low 16 bits of either. A narrow holder
    // 0x1013 gives 0x010 >> 4 = 1.
    return static_cast<uint8_t>((qwrHolderLowBits(holder) & QWR_HOLDER_FILE_IDX) >> QWR_HOLDER_FILE_IDX_SHIFT);
}

void VarManager::MarkHolderOnDisk(int64_t idcode, const qwrFullVarHolder* full) {
    qwrVarHolder* holder = GetHolderByIdcode(idcode);
    if (holder == nullptr || full == nullptr || wideHolders) {
        (void)QWR_CHECK(false);
        return;
    }
    // Only adds bits, so a file index already in the holder survives, and the index in the full
    // word is not copied. Holder 0x0010 with the full word 0x7003 becomes 0x1013.
    holder->bits = static_cast<uint16_t>(holder->bits | (full->word & (QWR_HOLDER_GLITCH | QWR_HOLDER_HAS_X)) |
                                         QWR_HOLDER_ON_DISK);
}

// ---- iteration --------------------------------------------------------------------------

// Visits idcode 0's record (whenever its page exists) and then every record
// whose idcode field is not 0. *referenced is set when a visit other than
// idcode 0's gave 33. 0, or -1 when the chosen store is not set up or does not
// hold var records.
int VarManager::Visit(VisitFn fn, void* ctx, int* referenced) {
    *referenced = 0;
    if (!inited) {
        (void)QWR_CHECK(false);
        return 0;
    }
    bool ready = false;
    uint32_t elemSize = 0;
    switch (varLayout) {
        case QWR_VAR_LAYOUT_FLAT: ready = varFlat.inited; elemSize = varFlat.elemSize; break;
        case QWR_VAR_LAYOUT_TWO_LEVEL: ready = varTwoLevel.inited; elemSize = varTwoLevel.elemSize; break;
        case QWR_VAR_LAYOUT_MULTI_LEVEL: ready = varMultiLevel.inited; elemSize = varMultiLevel.elemSize; break;
        default: break;
    }
    // The pages are about to be walked as qwrVar arrays, so the stride must match. After
    // FreeStores the store is no longer set up and the walk ends here with -1.
    if (!ready || elemSize != sizeof(qwrVar)) {
        (void)QWR_CHECK(false);
        return -1;
    }

    // run[0] is idcode 0's record when first is set.
    auto visitRun = [&](qwrVar* run, uint64_t n, bool first) {
        uint64_t k = 0;
        // The record of idcode 0 cannot be told from an empty slot, so it is visited without the
        // test below, and its result is dropped.
        if (first && n > 0) {
            (void)fn(&run[0], ctx);
            k = 1;
        }
        for (; k < n; ++k) {
            if (run[k].idcode == 0) continue;
            // Results other than 33 are ignored and no result stops the walk.
            if (fn(&run[k], ctx) == 33) *referenced = 1;
        }
    };
    if (varLayout == QWR_VAR_LAYOUT_FLAT) {
        visitRun(static_cast<qwrVar*>(varFlat.data), varFlat.count, true);
    } else if (varLayout == QWR_VAR_LAYOUT_TWO_LEVEL) {
        const TwoLevelArray& a = varTwoLevel;
        for (uint64_t p = 0; p <= a.highestPage && p < a.pageCount; ++p) {
            // The last page may be mapped only as far as its own elements need, so the run length
            // has to come from ElemsOnPage; perPage could read past the mapping.
            if (a.table[p] != nullptr) visitRun(static_cast<qwrVar*>(a.table[p]), a.ElemsOnPage(p), p == 0);
        }
    } else {
        const MultiLevelArray& a = varMultiLevel;
        for (uint64_t d = 0; d < a.dirCount && d * a.perDir <= a.highestChunk; ++d) {
            void** dir = a.top[d];
            if (dir == nullptr) continue;
            for (uint64_t s = 0; s < a.perDir && d * a.perDir + s <= a.highestChunk; ++s) {
                // Chunks are mapped in full, so perChunk is a valid length for the last one too.
                // Slots beyond the count are never handed out, stay zero and are skipped.
                if (dir[s] != nullptr) visitRun(static_cast<qwrVar*>(dir[s]), a.perChunk, d == 0 && s == 0);
            }
        }
    }
    return 0;
}

int VarManager::ForEachVar(qwrVarVisitFn fn, qwrDisk* disk) {
    struct Ctx {
        qwrVarVisitFn fn;
        qwrDisk* disk;
    } ctx{fn, disk};
    int referenced;
    // The callback takes no captures, as Visit expects a plain function pointer; its arguments
    // travel through ctx, which lives on this stack frame until the walk returns. It always
    // returns 0, so referenced stays 0.
    return Visit(
        [](qwrVar* var, void* c) {
            auto* x = static_cast<Ctx*>(c);
            if (x->fn) x->fn(var, x->disk);
            return 0;
        },
        &ctx, &referenced);
}

int VarManager::UnloadAllVarVC(char clear, qwrRealObject* obj, qwrVarUnloadFn unload) {
    struct Ctx {
        char clear;
        qwrRealObject* obj;
        qwrVarUnloadFn unload;
    } ctx{clear, obj, unload};
    int referenced;
    const int rc = Visit(
        [](qwrVar* var, void* c) {
            auto* x = static_cast<Ctx*>(c);
            // Cleared before the unloader runs, so that it sees a count of 0. With a null unloader
            // the walk does nothing but this.
            if (x->clear) var->ref_count = 0;
            return x->unload ? x->unload(x->obj, var) : 0;
        },
        &ctx, &referenced);
    // A failed walk takes precedence over 33. For a manager never set up, Visit returns 0 with
    // referenced cleared, so the result is 0.
    if (rc != 0) return rc;
    return referenced ? 33 : 0;
}

int VarManager::FreeStores() {
    if (!inited) {
        (void)QWR_CHECK(false);
        return 0;
    }
    int rc = 0;
    // The manager's own inited, count and layouts are left as they are. Lookups then give null
    // because the stores are empty, and Init would return at once without setting up anything
    // until Destroy has run.
    switch (holderLayout) {
        case QWR_VAR_LAYOUT_FLAT: holderFlat.Free(); break;
        case QWR_VAR_LAYOUT_TWO_LEVEL: holderTwoLevel.Free(); break;
        case QWR_VAR_LAYOUT_MULTI_LEVEL: holderMultiLevel.Free(); break;
        default: (void)QWR_CHECK(false); rc = -1; break;
    }
    switch (varLayout) {
        case QWR_VAR_LAYOUT_FLAT: varFlat.Free(); break;
        case QWR_VAR_LAYOUT_TWO_LEVEL: varTwoLevel.Free(); break;
        case QWR_VAR_LAYOUT_MULTI_LEVEL: varMultiLevel.Free(); break;
        default: (void)QWR_CHECK(false); rc = -1; break;
    }
    return rc;
}

void VarManager::Destroy() {
    if (inited) FreeStores();
    // Free returns at once for a store that is not set up, so calling it for all six after
    // FreeStores releases nothing twice.
    varFlat.Free();
    holderFlat.Free();
    varTwoLevel.Free();
    holderTwoLevel.Free();
    varMultiLevel.Free();
    holderMultiLevel.Free();
    // The arrays have no destructor, so overwriting one before its Free would lose its pages. The
    // assignment also clears the geometry and counts that Free leaves behind.
    varFlat = FlatArray();
    holderFlat = FlatArray();
    varTwoLevel = TwoLevelArray();
    holderTwoLevel = TwoLevelArray();
    varMultiLevel = MultiLevelArray();
    holderMultiLevel = MultiLevelArray();
    inited = 0;
    wideHolders = 0;
    count = 0;
    varLayout = holderLayout = 0;
    lastReservedIdcode = 0;
}
