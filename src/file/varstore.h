// Var storage: the var records (qwrVar) and holder words of one file, kept by
// idcode.
//
// A file may declare millions or billions of idcodes, and a file that is
// still being written declares no bound at all. The storage keeps memory
// proportional to the idcodes in use: a flat array, a two-level paged array
// or a three-level paged array, whose pages are taken from virtual memory,
// zero-filled, when an idcode on them is first touched. Every page is a whole
// multiple of both the element size and the system page size, so no element
// straddles two pages.
//
// A holder word says, before a var is ever loaded, whether the var has value
// changes on disk, which split value-change file holds them and (wide holders
// only) where its max-start value-change chain record lies.
//
//   bits      2-byte qwrVarHolder              8-byte qwrFullVarHolder
//   0         glitch flag (var inf bit 29)     the same
//   1         has x values (var inf bit 30)    the same
//   2         flag copied into var inf2 bit 1  the same
//   4-11      split value-change file index    the same
//   12        value changes on disk            bits 12-63: the chain record's
//                                              logical offset (on disk when
//                                              the word is above 4095)
//
// Idcodes are 64-bit here: a file still being written has 2^34 slots, and a
// finished file may use all 32 bits of its idcodes. A var record keeps the
// low 32 bits of its idcode, so records exist for idcodes below 2^32 only;
// holders for every idcode below the count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file/qwrVar.h"

class qwrDisk;
class qwrRealObject;
struct qwrData20;

// ---- holder words ------------------------------------------------------------------
struct qwrVarHolder {
    uint16_t bits;
};
struct qwrFullVarHolder {
    uint64_t word;
};
static_assert(sizeof(qwrVarHolder) == 2 && sizeof(qwrFullVarHolder) == 8, "holders are 2 and 8 bytes");

constexpr uint16_t QWR_HOLDER_GLITCH = 0x0001;      // copied into inf bit 29
constexpr uint16_t QWR_HOLDER_HAS_X = 0x0002;       // copied into inf bit 30
constexpr uint16_t QWR_HOLDER_INF2_FLAG = 0x0004;   // copied into inf2 bit 1
constexpr uint16_t QWR_HOLDER_FLAGS = 0x0007;
constexpr uint16_t QWR_HOLDER_FILE_IDX = 0x0FF0;    // split value-change file index
constexpr unsigned QWR_HOLDER_FILE_IDX_SHIFT = 4;
constexpr uint16_t QWR_HOLDER_ON_DISK = 0x1000;     // narrow holders: value changes on disk
constexpr unsigned QWR_HOLDER_LOG_UOFF_SHIFT = 12;  // wide holders: the chain record's offset

// The low 16 bits of a holder of either width (the same bytes on this
// little-endian build): the flags and the split-file index.
inline uint16_t qwrHolderLowBits(const qwrVarHolder* h) { return h->bits; }
// The split value-change file a holder's var keeps its value changes in
// (0: the data file).
inline uint8_t qwrHolderVCFileIdx(const qwrVarHolder* h) {
    return static_cast<uint8_t>((qwrHolderLowBits(h) & QWR_HOLDER_FILE_IDX) >> QWR_HOLDER_FILE_IDX_SHIFT);
}

// Store layouts (VarManager::varLayout, VarManager::holderLayout).
constexpr int QWR_VAR_LAYOUT_FLAT = 1;
constexpr int QWR_VAR_LAYOUT_TWO_LEVEL = 2;
constexpr int QWR_VAR_LAYOUT_MULTI_LEVEL = 3;

// The page unit U: 256 KiB at load; doubled, for every later array as well,
// when an array's lcm(element size, system page size) is larger.
extern uint64_t varPageUnit;

// Test hook: after n more pages are taken, every page request fails as if
// memory were exhausted; a negative n (as at load) switches it off.
void varStoreSetPageFailAfter(long n);

// One zero-filled allocation of count elements.
struct FlatArray {
    uint8_t inited = 0;
    uint64_t count = 0;
    uint32_t elemSize = 0;
    void* data = nullptr;
    uint64_t bytes = 0;  // bytes mapped

    // 0; -1 already set up or a zero count or size (consistency failure);
    // -3 when count x size exceeds 32 bits or memory is exhausted.
    int Init(uint64_t count, uint32_t elemSize);
    void* At(uint64_t i) const { return i < count && data ? static_cast<char*>(data) + i * elemSize : nullptr; }
    void Free();
};

// Pages of elements behind a page table allocated at once.
struct TwoLevelArray {
    uint64_t sysPageSize = 0;
    uint8_t inited = 0;
    uint64_t count = 0;
    uint64_t pageCount = 0;
    uint32_t elemSize = 0;
    uint64_t pageBytes = 0;
    uint64_t tableBytes = 0;
    uint64_t perPage = 0;
    uint64_t highestPage = 0;  // highest page index taken so far
    void** table = nullptr;
    // The page last reached through At: its first index, its element count
    // and its memory. Records are mostly asked for in runs on one page (a
    // walk asks for every var in idcode order), which then need neither the
    // table nor a division.
    uint64_t hotFirst = 0;
    uint64_t hotCount = 0;
    char* hotBase = nullptr;

    // 0; -1 already set up, zero count or size, or a page table above 8 GiB;
    // -3 when the table cannot be allocated.
    int Init(uint64_t count, uint32_t elemSize);
    // The element, taking its page when absent; null for an index outside
    // the array or when the page cannot be had.
    void* At(uint64_t i) {
        const uint64_t k = i - hotFirst;
        return k < hotCount ? hotBase + k * elemSize : AtOtherPage(i);
    }
    // The element only when its page exists.
    void* Peek(uint64_t i) const;
    // Takes every absent page of the indexes from..to: 0 or -3.
    int Reserve(uint64_t from, uint64_t to);
    // Bytes of page p (the last page holds only the system pages it needs).
    uint64_t PageBytesOf(uint64_t p) const;
    // Elements of page p that belong to the array.
    uint64_t ElemsOnPage(uint64_t p) const;
    void Free();

private:
    void* Page(uint64_t p);
    void* AtOtherPage(uint64_t i);
};

// Chunks of elements, directory pages of chunk pointers and a top array of
// directory pointers.
struct MultiLevelArray {
    uint64_t sysPageSize = 0;
    uint8_t inited = 0;
    uint64_t count = 0;
    uint32_t elemSize = 0;
    uint64_t chunkBytes = 0;
    uint64_t perChunk = 0;
    uint64_t chunkCount = 0;
    uint64_t dirPageBytes = 0;
    uint64_t perDir = 0;  // chunk pointers per directory page
    uint64_t dirCount = 0;
    uint64_t topBytes = 0;
    uint64_t highestChunk = 0;  // highest chunk index taken so far
    void*** top = nullptr;

    int Init(uint64_t count, uint32_t elemSize);
    void* At(uint64_t i);
    void* Peek(uint64_t i) const;
    // Takes every absent directory page and chunk of the indexes from..to.
    int Reserve(uint64_t from, uint64_t to);
    void Free();

private:
    void* Chunk(uint64_t c);
};

// Called for every stored var record.
typedef void (*qwrVarVisitFn)(qwrVar* var, qwrDisk* disk);
// Unloads the value changes of one var record for VarManager::UnloadAllVarVC:
// the reader object's unloader of in-core value changes (0, 33 while the var
// is still referenced, or another failure).
typedef int (*qwrVarUnloadFn)(qwrRealObject* obj, qwrVar* var);

class VarManager {
public:
    VarManager() = default;
    ~VarManager() { Destroy(); }
    VarManager(const VarManager&) = delete;
    VarManager& operator=(const VarManager&) = delete;

    uint8_t inited = 0;
    uint8_t wideHolders = 0;  // 1: 8-byte holders; 0: 2-byte holders
    uint64_t count = 0;       // idcode slots: valid idcodes are 0 .. count - 1
    int varLayout = 0;
    int holderLayout = 0;
    FlatArray varFlat, holderFlat;
    TwoLevelArray varTwoLevel, holderTwoLevel;
    MultiLevelArray varMultiLevel, holderMultiLevel;
    int64_t lastReservedIdcode = 0;

    // Chooses the layouts and the holder width for count idcodes (the
    // header's maximum var idcode + 1) of the file of the reader data and
    // sets both stores up; the width goes to *wide (1 wide, 0 narrow) when
    // wide is not null. 0, -1 or -3.
    int Init(uint64_t count, qwrData20* data, uint8_t* wide);
    // Takes the holder pages of idcodes lastReservedIdcode .. idcode of a
    // paged holder store (no more than 64 MiB of holders ahead of use: the
    // rest are taken when first used) and records idcode: 0, -1 for an
    // idcode outside the storage, -3 when memory runs out.
    int ReserveHolders(int64_t idcode);
    // The idcode's holder (a qwrFullVarHolder when holders are wide), taking
    // its page; null before Init, for an idcode outside 0 .. count - 1 or when
    // the page cannot be had.
    qwrVarHolder* GetHolderByIdcode(int64_t idcode);
    // The idcode's record slot, taking its page; null as above and for an
    // idcode of 2^32 or more.
    qwrVar* GetVarByIdcode(int64_t idcode);
    // The record only when its page exists and it stands for the idcode
    // (idcode 0: whenever its page exists); never takes a page.
    qwrVar* GetLoadedVarByIdcode(int64_t idcode) const;
    // The chain record's logical offset of a wide holder; narrow holders or
    // a missing holder: consistency failure, 0.
    int64_t GetHolderLogUOff(const qwrVarHolder* holder) const;
    int64_t GetLogUOffByIdcode(int64_t idcode);
    bool HolderHasVCOnDisk(const qwrVarHolder* holder) const;
    // A missing holder: consistency failure, false / 0.
    bool VarHasVCOnDisk(int64_t idcode);
    uint8_t GetVCFileIdxByIdcode(int64_t idcode);
    // Narrow holders: copies flag bits 0 and 1 of the full word into the
    // idcode's holder and marks it on disk.
    void MarkHolderOnDisk(int64_t idcode, const qwrFullVarHolder* full);
    // Visits every stored record: idcode 0's first whenever its page exists,
    // then, in index order, every record whose idcode field is not 0. 0; -1
    // when the chosen store is not set up or does not hold var records; a
    // manager never set up gives a consistency report and 0.
    int ForEachVar(qwrVarVisitFn fn, qwrDisk* disk);
    // For every stored record (clear set: its reference count first set to
    // 0) calls the unloader; 33 when any call but idcode 0's gave 33, else 0
    // (-1 as for ForEachVar).
    int UnloadAllVarVC(char clear, qwrRealObject* obj, qwrVarUnloadFn unload);
    // Releases the pages of both stores (each store is marked not set up).
    int FreeStores();
    // FreeStores, then everything is reset as allocated.
    void Destroy();

private:
    typedef int (*VisitFn)(qwrVar* var, void* ctx);
    int Visit(VisitFn fn, void* ctx, int* referenced);
    void* HolderAt(uint64_t i);
    int SetUpStore(int layout, uint64_t n, uint32_t elemSize, bool holders);
};
