// Vars that a VCD conversion makes: vectors split into one 1-bit var per bit
// (option 0x100), and runs of 1-bit bus elements grouped into one vector var
// (option 0x400). Both take idcodes above the file's largest one.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/pool.h"
#include "writers/vcd_internal.h"

// A bus group: its base name, its members and its VCD idcode once written.
struct IdcodeArrElem {
    IdcodeArrElem* link;
    char* base;
    const char* word;     // borrowed
    int32_t vcd_idcode;   // -1 until written
    int32_t* members;     // made when the group is written
    int32_t first;
    int32_t last;
    uint8_t written;
};

namespace {

using namespace qwrvcd;

// A split vector: its idcode and the first of its new idcodes.
struct BusElem {
    BusElem* link;
    int32_t idcode;
    int32_t first;
};

// Longest bracket index text taken as an index.
constexpr size_t kMaxIndexText = 11;

uint64_t MemberCount(const IdcodeArrElem* g) {
    const int64_t d = static_cast<int64_t>(g->first) - g->last;
    return static_cast<uint64_t>(d < 0 ? -d : d) + 1;
}

int GroupEq(const void* elem, const void* key) {
    const auto* a = static_cast<const IdcodeArrElem*>(elem);
    const auto* b = static_cast<const IdcodeArrElem*>(key);
    const uint64_t n = MemberCount(a);
    return n == MemberCount(b) && a->members != nullptr && b->members != nullptr &&
           std::memcmp(a->members, b->members, n * sizeof(int32_t)) == 0;
}

unsigned GroupHash(const void* key, const sysHashStruct*) {
    const auto* g = static_cast<const IdcodeArrElem*>(key);
    const uint64_t n = MemberCount(g);
    unsigned sum = 0;
    for (uint64_t i = 0; g->members != nullptr && i < n && i < 10; ++i) sum += static_cast<unsigned>(g->members[i]);
    return sum;
}

int SplitEq(const void* elem, const void* key) {
    return static_cast<const BusElem*>(elem)->idcode == static_cast<const BusElem*>(key)->idcode;
}
unsigned SplitHash(const void* key, const sysHashStruct*) {
    return static_cast<unsigned>(static_cast<const BusElem*>(key)->idcode);
}

// The decimal index of the bracket text [open + 1, close): false when it is
// longer than an index can be or out of range.
bool IndexOf(const char* open, const char* close, int32_t& out) {
    const size_t n = static_cast<size_t>(close - open - 1);
    if (n > kMaxIndexText) return false;
    char text[kMaxIndexText + 1];
    std::memcpy(text, open + 1, n);
    text[n] = '\0';
    const long long v = std::strtoll(text, nullptr, 10);
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

char* CopyText(const char* text, size_t n, const char* tag) {
    char* c = static_cast<char*>(qwrMalloc(n + 1, tag));
    if (c != nullptr) {
        std::memcpy(c, text, n);
        c[n] = '\0';
    }
    return c;
}

void FreeGroup(qwax2vcdArgRec* r, IdcodeArrElem* g) {
    qwrFree(g->base);
    qwrFree(g->members);
    g->base = nullptr;
    g->members = nullptr;
    if (r->pending_bus == g) r->pending_bus = nullptr;
    sysPutPool(r->bus_pool, g);
}

// Creates a pool and its hash table of 2,048 buckets on first use; -3 with
// the warning when either cannot be made (nothing is kept then).
qwaxRC TablesReady(sysPool*& pool, sysHashStruct*& table, const char* pool_name, int elem_size, sysHashEqFn eq,
                   sysHashFn hash, const char* name) {
    if (pool != nullptr) return 0;
    pool = sysCreatePool(pool_name, elem_size);
    if (pool != nullptr) table = sysHashCreate(2048, 0, eq, hash, name);
    if (pool == nullptr || table == nullptr) {
        sysWarn("%s: Memory resources are exhausted.\n", name);
        if (pool != nullptr) sysDestroyPool(pool);
        pool = nullptr;
        table = nullptr;
        return -3;
    }
    return 0;
}

qwaxRC GetIdcodeArrReady(qwax2vcdArgRec* r) {
    return TablesReady(r->bus_pool, r->bus_ht, "IdcodeArrayPool", sizeof(IdcodeArrElem), GroupEq, GroupHash,
                       "_GetIdcodeArrReady");
}

qwaxRC GetBusHSReady(qwax2vcdArgRec* r) {
    return TablesReady(r->bit_base_pool, r->bit_base_ht, "BusElemPool", sizeof(BusElem), SplitEq, SplitHash,
                       "_GetBusHSReady");
}

// Starts a pending group with the var (its name has a "[" at open and a
// "]" at close).
qwaxRC AllocateHTElem(qwax2vcdArgRec* r, const qwaxTreeCBDataVar* var, const char* open, const char* close,
                      const char* word) {
    int32_t index = 0;
    (void)IndexOf(open, close, index);
    auto* g = static_cast<IdcodeArrElem*>(sysGetPool(r->bus_pool));
    char* base = g != nullptr ? CopyText(var->name, static_cast<size_t>(open - var->name), "_AllocateHTElem") : nullptr;
    if (base != nullptr && r->bus_members == nullptr)
        r->bus_members = static_cast<int32_t*>(qwrCalloc(QWAX2VCD_BUS_MEMBERS, sizeof(int32_t), "_AllocateHTElem"));
    if (base == nullptr || r->bus_members == nullptr) {
        qwrFree(base);
        if (g != nullptr) sysPutPool(r->bus_pool, g);
        sysWarn("_AllocateHTElem(): Memory resources are exhausted.\n");
        return -3;
    }
    *g = IdcodeArrElem{nullptr, base, word, -1, nullptr, index, index, 0};
    r->bus_members[0] = var->idcode;
    r->pending_bus = g;
    return 0;
}

// Writes one group: 0 as a new var; -1 when not written, or written as an
// alias of an equal group met before (which becomes the pending group).
int WriteBusSignal(qwrRealObject* o, qwax2vcdArgRec* r, IdcodeArrElem* g) {
    if (g == nullptr || g->written || r->bus_members == nullptr) return -1;
    const uint64_t n = MemberCount(g);
    qwrFree(g->members);
    g->members = static_cast<int32_t*>(qwrMalloc(n * sizeof(int32_t), "__WriteBusSignal"));
    if (g->members == nullptr) sysError("__WriteBusSignal(): memory has been exhausted. \n");
    std::memcpy(g->members, r->bus_members, n * sizeof(int32_t));
    auto* found = static_cast<IdcodeArrElem*>(sysHashLookup(r->bus_ht, g));
    int32_t id = 0;
    if (found != nullptr) {
        id = found->vcd_idcode;
    } else if (r->max_idcode >= INT32_MAX || r->max_idcode < 0) {
        sysWarn("No idcode is left for the bus %s; it is not dumped into vcd.\n", g->base);
        FreeGroup(r, g);
        return -1;
    } else {
        id = ++r->max_idcode;
    }
    char text[kIdRoom];
    QwaxIdcodeToVcdIdcode(id, text);
    const unsigned count = static_cast<unsigned>(n);
    if (g->first == g->last) {
        o->qwrDisk::ReformatCharsToVcdBuf("$var %s %u %s %s [%d] $end\n", g->word, count, text, g->base, g->first);
    } else if (r->flags & QWAX2VCD_KEEP_BRACKET_NAME) {
        o->qwrDisk::ReformatCharsToVcdBuf("$var %s %u %s  %s [%d:%d] $end\n", g->word, count, text, g->base, g->first,
                                          g->last);
    } else {
        o->qwrDisk::ReformatCharsToVcdBuf("$var %s %u %s %s [%d:%d] $end\n", g->word, count, text, g->base, g->first,
                                          g->last);
    }
    if (found == nullptr) {
        g->vcd_idcode = id;
        sysHashInsert(r->bus_ht, g);
        return 0;
    }
    FreeGroup(r, g);
    r->pending_bus = found;
    return -1;
}

// Writes the pending group when it is not written yet.
void WritePending(qwrRealObject* o, qwax2vcdArgRec* r) {
    IdcodeArrElem* g = r->pending_bus;
    if (g != nullptr && !g->written && WriteBusSignal(o, r, g) == 0) g->written = 1;
}

}  // namespace

namespace qwrvcd {

bool IsBusElementVar(const qwaxTreeCBDataVar* var) {
    if (var == nullptr || var->name == nullptr || var->lbitnum != var->rbitnum) return false;
    const char* name = var->name;
    const size_t n = std::strlen(name);
    if (name[0] == '\\') {
        const char* blank = std::strchr(name, ' ');
        if (blank == nullptr || blank[1] != '[') return false;
        const char* open = std::strrchr(blank + 1, '[');
        const char* close = std::strchr(open, ']');
        if (close == nullptr || close != name + n - 1) return false;
        return std::memchr(open, ':', static_cast<size_t>(close - open)) == nullptr;
    }
    const char* open = std::strrchr(name, '[');
    if (open == nullptr) return false;
    const char* close = std::strchr(open, ']');
    if (close == nullptr || close != name + n - 1) return false;
    for (const char* p = open + 1; p < close; ++p)
        if (!((*p >= '0' && *p <= '9') || *p == '-' || *p == '+')) return false;
    return true;
}

void FlushPendingBusSignal(qwrRealObject* o) {
    qwax2vcdArgRec* r = Current();
    if (r == nullptr || !(r->flags & QWAX2VCD_GROUP_BUS) || r->bus_ht == nullptr) return;
    WritePending(o, r);
}

int WriteVarInVcdFmt(qwrRealObject* o, qwaxTreeCBDataVar* var, const char* word) {
    qwax2vcdArgRec* r = Current();
    if (r == nullptr || var == nullptr || var->name == nullptr) return 4;
    const char* open = std::strrchr(var->name, '[');
    if (open == nullptr) {
        sysWarn("WriteVarInVcdFmt(): The signal is not bus element. \n");
        return 4;
    }
    const char* close = std::strchr(open, ']');
    int32_t index = 0;
    if (close == nullptr || !IndexOf(open, close, index)) {
        // No index this grouping can hold: the var stands by itself.
        FlushPendingBusSignal(o);
        return 1;
    }
    if (r->bus_ht == nullptr) {
        if (GetIdcodeArrReady(r) != 0) return 5;
        return AllocateHTElem(r, var, open, close, word) == 0 ? 2 : 3;
    }
    const size_t base_len = static_cast<size_t>(open - var->name);
    IdcodeArrElem* g = r->pending_bus;
    if (g == nullptr || g->written || std::strlen(g->base) != base_len ||
        std::memcmp(g->base, var->name, base_len) != 0) {
        WritePending(o, r);
        return AllocateHTElem(r, var, open, close, word) == 0 ? 2 : 3;
    }
    const uint64_t count = MemberCount(g);
    const int64_t step = static_cast<int64_t>(index) - g->last;
    // The next index in the group's direction grows it, the last one again
    // is absorbed; an index that turns back would shrink the range the
    // members are counted by and lose the members in between, so it starts
    // a group of its own.
    const int64_t dir = g->first == g->last ? 0 : (g->last > g->first ? 1 : -1);
    const bool adjacent = step == 0 || (dir == 0 ? (step == 1 || step == -1) : step == dir);
    if (count < QWAX2VCD_BUS_MEMBERS && r->bus_members != nullptr && adjacent) {
        r->bus_members[count] = var->idcode;
        g->last = index;
        return 2;
    }
    // Not adjacent, or the member table is full: the group ends here.
    WritePending(o, r);
    return AllocateHTElem(r, var, open, close, word) == 0 ? 2 : 3;
}

int GetSplitBaseIdcode(int idcode, int count) {
    qwax2vcdArgRec* r = Current();
    if (r == nullptr || count < 1 || GetBusHSReady(r) != 0) return -1;
    BusElem key{nullptr, idcode, 0};
    if (auto* e = static_cast<BusElem*>(sysHashLookup(r->bit_base_ht, &key))) return e->first;
    if (r->max_idcode < 0 || r->max_idcode > INT32_MAX - count) {
        sysWarn("No idcodes are left for the %d bits of the var of idcode %d.\n", count, idcode);
        return -1;
    }
    auto* e = static_cast<BusElem*>(sysGetPool(r->bit_base_pool));
    if (e == nullptr) return -1;
    *e = BusElem{nullptr, idcode, r->max_idcode + 1};
    sysHashInsert(r->bit_base_ht, e);
    r->max_idcode += count;
    return e->first;
}

void WriteSplitVarInVcdFmt(qwrRealObject* o, qwaxTreeCBDataVar* var, const char* word) {
    qwax2vcdArgRec* r = Current();
    if (r == nullptr || var == nullptr || var->name == nullptr) return;
    const uint64_t size = BitSize(var);
    const int first = GetSplitBaseIdcode(var->idcode, static_cast<int>(size));
    if (first < 0) return;
    const char* name = var->name;
    if (name[0] == '\\' && !(r->flags & QWAX2VCD_KEEP_ESCAPE)) ++name;
    const char* open = std::strrchr(name, '[');
    const int len = static_cast<int>(open != nullptr ? open - name : static_cast<ptrdiff_t>(std::strlen(name)));
    for (uint64_t i = 0; i < size; ++i) {
        char text[kIdRoom];
        QwaxIdcodeToVcdIdcode(first + static_cast<int>(i), text);
        const int64_t bit = var->lbitnum <= var->rbitnum ? static_cast<int64_t>(var->lbitnum) + static_cast<int64_t>(i)
                                                         : static_cast<int64_t>(var->lbitnum) - static_cast<int64_t>(i);
        o->qwrDisk::ReformatCharsToVcdBuf("$var %s 1 %s %.*s[%lld] $end\n", word, text, len, name,
                                          static_cast<long long>(bit));
    }
}

void ReleaseBusTables(qwax2vcdArgRec* r) {
    if (r->bus_ht != nullptr) {
        for (int b = 0; b < r->bus_ht->nBuckets; ++b)
            for (auto* g = static_cast<IdcodeArrElem*>(r->bus_ht->buckets[b]); g != nullptr; g = g->link) {
                qwrFree(g->base);
                qwrFree(g->members);
            }
        sysHashDestroy(r->bus_ht);
    }
    if (r->pending_bus != nullptr && !r->pending_bus->written) {
        qwrFree(r->pending_bus->base);
        qwrFree(r->pending_bus->members);
    }
    if (r->bus_pool != nullptr) sysDestroyPool(r->bus_pool);
    r->bus_ht = nullptr;
    r->bus_pool = nullptr;
    r->pending_bus = nullptr;
    if (r->bit_base_ht != nullptr) sysHashDestroy(r->bit_base_ht);
    if (r->bit_base_pool != nullptr) sysDestroyPool(r->bit_base_pool);
    r->bit_base_ht = nullptr;
    r->bit_base_pool = nullptr;
}

}  // namespace qwrvcd
