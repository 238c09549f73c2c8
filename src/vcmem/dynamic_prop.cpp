// Reader-made property value changes: a client gives a var result strings
// with end and begin times; the strings are interned in the reader's table of
// dynamic property strings and each flush hangs one pattern-23 block on a new
// node of the var's container. See vcmem/dynamic_vc.h.
#include <cstring>

#include "sys/memory.h"
#include "sys/pool.h"
#include "tree/extrainf.h"
#include "tree/typetables.h"
#include "vcmem/dynamic_vc.h"
#include "vcmem/vc_build_shared.h"
#include "vcmem/vc_var_access.h"

using namespace vcbuild;

namespace {

// Collects value changes that pair a string with an end and a begin time, and turns them into one
// block in the var's container. DynamicVC_GetReady_PROP takes the var and the count,
// DynamicVC_InsertOneVC_PROP fills the block, and DynamicVC_Flush_PROP hands it to the container
// and links the chain; the calls must come in that order. The block stores a 4-byte index in place
// of the string: a hash table leads from a string to its index and an array leads back. The
// pending build and both tables live in the disk's qwrDynVCState.
constexpr uint32_t kFirstIndexRoom = 256;

qwrDynVCState* StateOf(qwrDisk* disk) {
    qwrData20* d = Data20(disk);
    return d ? d->dyn_vc.get() : nullptr;
}

// A null string equals nothing, not even another null, so an element without a string can't be
// found by a lookup.
int StrEqual(const void* elem, const void* key) {
    const char* a = static_cast<const qwrDynamicPropStrElem*>(elem)->str;
    const char* b = static_cast<const qwrDynamicPropStrElem*>(key)->str;
    return a && b && std::strcmp(a, b) == 0;
}

// Multiplies by 9 and adds per character, then scatters the sum with a final multiplication; "ab"
// gives 97 * 9 + 98 = 971 before that last step. The cast to signed char makes bytes above 127
// hash alike whether plain char is signed or not.
unsigned StrHash(const void* key, const sysHashStruct*) {
    const char* s = static_cast<const qwrDynamicPropStrElem*>(key)->str;
    if (!s) return 0;
    uint32_t h = 0;
    for (; *s; ++s) h = h * 9 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*s)));
    return h * 1103515245u;
}

// The pattern-23 block of n elements of the reader's file.
qwrVCMemHdr* NewPropBlock(qwrDisk* disk, uint32_t n) {
    qwrData20* d = Data20(disk);
    qwrVCRegions* regions = disk->GetVCRegions();
    if (!d || !regions) return nullptr;
    // The file's largest time decides the width: a nonzero high word needs 8-byte times, otherwise
    // 4 bytes hold them. Insertion relies on this and refuses a time with a high word in a 4-byte
    // block.
    const bool wide = d->flush_hdr.max_xtag.H != 0;
    qwrVCRunShape shape;
    shape.pattern = QWR_PAT_DYN_PROP;
    shape.xtag_type = wide ? 1 : 0;
    shape.time_code = wide ? QWR_VCMEM_TIME_D8 : QWR_VCMEM_TIME_D4;
    shape.full_width = wide ? 8 : 4;
    shape.seq_width = disk->GetSeqNumSize() == 4 ? 4 : 0;
    // An element's value is the 4-byte index of its string, whatever the string's length.
    shape.elem_size = 4;
    return qwrVCMemNewRun(regions, QWR_VM_DYNAMIC, shape, n);
}

}  // namespace

// The strings are freed through the index array, so a string must have its slot there to be
// released. The elements belong to the pool, which goes last, after the table that refers to them.
// Pointers and counts are cleared, so a second call finds nothing to free and
// InitializeDynamicPropStrHT can start afresh.
void qwrDynVCState::ReleasePropStrings() {
    if (prop_str_arr) {
        for (uint32_t i = 0; i < prop_str_count && i < prop_str_cap; ++i) qwrFree(prop_str_arr[i]);
    }
    qwrFree(prop_str_arr);
    prop_str_arr = nullptr;
    prop_str_cap = prop_str_count = 0;
    if (prop_str_ht) {
        sysHashFree(prop_str_ht);
        qwrFree(prop_str_ht);
        prop_str_ht = nullptr;
    }
    if (prop_str_pool) sysDestroyPool(prop_str_pool);
    prop_str_pool = nullptr;
}

void qwrDisk::CleanUpDynamicPropStrHT() {
    if (qwrDynVCState* st = StateOf(this)) st->ReleasePropStrings();
}

// Makes the pool, the table and the index array together or not at all: 0 when they exist or were
// made, -3 when memory runs out, -1 without a state or when a pool is found without its table.
qwaxRC qwrDisk::InitializeDynamicPropStrHT() {
    qwrDynVCState* st = StateOf(this);
    if (!st) return -1;
    if (st->prop_str_ht) return 0;
    if (st->prop_str_pool) {
        VCB_CHECK_FAILED();
        return -1;
    }
    st->prop_str_pool = sysCreatePool("qwrDynamicPropStrElemPool", sizeof(qwrDynamicPropStrElem));
    if (!st->prop_str_pool) return -3;
    st->prop_str_ht = static_cast<sysHashStruct*>(qwrCalloc(1, sizeof(sysHashStruct), "qwrDisk::InitializeDynamicPropStrHT"));
    // The array is requested only once the table exists, so the single null test below covers the
    // failure of either allocation.
    st->prop_str_arr = st->prop_str_ht ? static_cast<char**>(qwrCalloc(kFirstIndexRoom, sizeof(char*),
                                                                      "qwrDisk::InitializeDynamicPropStrHT"))
                                       : nullptr;
    if (!st->prop_str_arr ||
        sysHashInit(st->prop_str_ht, kFirstIndexRoom, 0, 0, StrEqual, StrHash, "qwrDisk::InitializeDynamicPropStrHT",
                    nullptr) != 0) {
        qwrFree(st->prop_str_arr);
        qwrFree(st->prop_str_ht);
        st->prop_str_arr = nullptr;
        st->prop_str_ht = nullptr;
        sysDestroyPool(st->prop_str_pool);
        st->prop_str_pool = nullptr;
        return -3;
    }
    st->prop_str_cap = kFirstIndexRoom;
    st->prop_str_count = 0;
    return 0;
}

// Makes the element for a string that a lookup did not find; it doesn't look for duplicates
// itself. The index given is the present prop_str_count, so the caller must store the string in
// that slot and raise the count before the next element is made, as
// ProbeAndCreateInDynamicPropStrHT does.
qwaxRC qwrDisk::CreateDynamicPropStrElemAfterProbe(const char* str, qwrDynamicPropStrElem** out) {
    qwrDynVCState* st = StateOf(this);
    if (!st || !st->prop_str_ht || !str || !out) return -1;
    // The index array grows before a string is made that would not fit it.
    if (st->prop_str_count == st->prop_str_cap) {
        const uint32_t cap = st->prop_str_cap * 2;
        // The new slots start out null, which the check for an occupied slot in
        // ProbeAndCreateInDynamicPropStrHT needs. When the allocation fails, the old array and its
        // count still stand.
        auto* arr = static_cast<char**>(qwrCalloc(cap, sizeof(char*), "qwrDisk::InitializeDynamicPropStrHT"));
        if (!arr) return -3;
        std::memcpy(arr, st->prop_str_arr, sizeof(char*) * st->prop_str_count);
        qwrFree(st->prop_str_arr);
        st->prop_str_arr = arr;
        st->prop_str_cap = cap;
    }
    auto* e = static_cast<qwrDynamicPropStrElem*>(sysGetPool(st->prop_str_pool));
    if (!e) return -3;
    std::memset(e, 0, sizeof *e);
    const size_t len = std::strlen(str);
    e->str = static_cast<char*>(qwrMalloc(len + 1, "qwrDisk::CreateDynamicPropStrElemAfterProbe"));
    if (!e->str) {
        sysPutPool(st->prop_str_pool, e);
        return -3;
    }
    std::memcpy(e->str, str, len + 1);
    e->index = st->prop_str_count;
    // Inserted last, because StrHash reads the string and a failed allocation above must leave no
    // half-made element in the table.
    sysHashInsert(st->prop_str_ht, e);
    *out = e;
    return 0;
}

int qwrDisk::ProbeAndCreateInDynamicPropStrHT(const char* str, qwrDynamicPropStrElem** out) {
    qwrDynVCState* st = StateOf(this);
    if (!st || !st->prop_str_ht || !str || !out) return QWR_DYNVC_PROBE_NONE;
    // A stand-alone key for the lookup: StrEqual and StrHash read just its str field and don't
    // write through it, so the cast from const does no harm.
    qwrDynamicPropStrElem probe{nullptr, const_cast<char*>(str), 0};
    if (auto* e = static_cast<qwrDynamicPropStrElem*>(sysHashLookup(st->prop_str_ht, &probe))) {
        *out = e;
        return QWR_DYNVC_PROBE_TERVIX_START;  // 107: found
    }
    if (CreateDynamicPropStrElemAfterProbe(str, out) != 0) {
        sysWarn("ProbeAndCreateInDynamicPropStrHT(): Failed to create an attribute.\n");
        return QWR_DYNVC_PROBE_NONE;  // 109: not made
    }
    if (st->prop_str_arr[(*out)->index]) VCB_CHECK_FAILED();
    // The entry owns nothing of its own: the element's copy is the string.
    st->prop_str_arr[(*out)->index] = (*out)->str;
    // Raised only after the slot is filled, so GetDynamicPropStrByIdx accepts no index whose slot
    // is still empty.
    ++st->prop_str_count;
    return QWR_DYNVC_PROBE_INSIDE;  // 108: made
}

// The string stays owned by the table and lasts until ReleasePropStrings; growing the array moves
// the pointers but not the strings. On failure out is null.
qwaxRC qwrDisk::GetDynamicPropStrByIdx(unsigned idx, char*& out) {
    qwrDynVCState* st = StateOf(this);
    out = nullptr;
    if (!st || !st->prop_str_arr) {
        VCB_CHECK_FAILED();
        return -1;
    }
    // Only strings that were made have an index.
    if (idx >= st->prop_str_count) {
        VCB_CHECK_FAILED();
        return -1;
    }
    out = st->prop_str_arr[idx];
    return 0;
}

// Starts the build of exactly count elements. On success the var has a container and a block with
// room for them; -1 is returned for bad arguments and -3 when memory runs out. The failures after
// prop_var is set clear it again, so that a following insertion or flush is refused.
qwaxRC qwrDisk::DynamicVC_GetReady_PROP(qwrVar* var, unsigned count) {
    qwrDynVCState* st = StateOf(this);
    qwrData20* d = Data20(this);
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!st || !d || !t || !var) return -1;
    if (count == 0) {
        VCB_CHECK_FAILED();
        return -1;
    }
    if (st->prop_var) VCB_CHECK_FAILED();  // the new var replaces it
    // A block still here belongs to a build that was not flushed; it is freed before the new one
    // takes its place.
    if (st->prop_blk) {
        qwrVCMemFreeRun(GetVCRegions(), st->prop_blk);
        st->prop_blk = nullptr;
    }
    st->prop_var = var;
    st->prop_vc_count = count;
    // A missing extra_inf marks a var that is not yet a property var. Its type and byte count are
    // set once, together with that allocation; the byte count is 4 because the values are string
    // indexes.
    if (!var->extra_inf) {
        qwrTypeTables& types = *d->types;
        if (!types.extra_inf_vm) types.extra_inf_vm = sysVmOpen("ExtraInfVM");
        if (!types.extra_inf_vm) {
            sysWarn("Memory is exhausted: failed to allocate VM.\n");
            st->prop_var = nullptr;
            return -3;
        }
        var->extra_inf = qwrVmCalloc(types.extra_inf_vm, 1, sizeof(qwrPropVarExtraInf));
        if (!var->extra_inf) {
            sysWarn("Memory is exhausted!\n");
            sysWarn("It failed to allocate an extra_inf for a property variable.\n");
            st->prop_var = nullptr;
            return -3;
        }
        if (qwrVarTypeByte(var) != 0) VCB_CHECK_FAILED();
        var->inf = (var->inf & ~QWR_VAR_INF_TYPE) | (uint32_t{QWR_VT_PROP_FIRST} << QWR_VAR_INF_TYPE_SHIFT);
        var->byte_count = 4;
    }
    if (!t->VarHasVCCtnr(var)) {
        qwrVCRegions* regions = GetVCRegions();
        // The dynamic region must be ready before the container is made, since the block and the
        // record inserted later belong to it.
        qwrVCCtnr* c = regions && regions->InitVm(QWR_VM_DYNAMIC)
                           ? t->CreateListVCCtnr(regions, 1, 1)
                           : nullptr;
        if (!c) {
            sysWarn("Out of memory, failed to allocate a vc container.\n");
            st->prop_var = nullptr;
            st->prop_vc_count = 0;
            return -3;
        }
        qwrVarVCContainer(var) = c;
    }
    st->prop_blk = NewPropBlock(this, count);
    if (!st->prop_blk) {
        st->prop_var = nullptr;
        st->prop_vc_count = 0;
        sysWarn("DynamicVC_GetReady_PROP error.\n");
        return -3;
    }
    st->prop_blk->vc_elem_count = 0;  // raised per insertion; the arrays are laid out for the count announced
    st->prop_has_last = 0;
    st->prop_max_delta = 0;
    return 0;
}

qwaxRC qwrDisk::DynamicVC_InsertOneVC_PROP(const qwaxXTag* end, const qwaxXTag* begin, unsigned seqNum,
                                           const unsigned char* str) {
    qwrDynVCState* st = StateOf(this);
    if (!st || !st->prop_var || !st->prop_blk || !end || !begin || !str) {
        VCB_CHECK_FAILED();
        return -1;
    }
    qwrVCMemHdr* b = st->prop_blk;
    // The block holds exactly the count announced: more is refused.
    if (b->vc_elem_count >= st->prop_vc_count) {
        sysWarn("More property value changes than announced (%u).\n", st->prop_vc_count);
        return -1;
    }
    const uint32_t W = qwrVCMemFullTimeWidth(b);
    if (W == 4 && (end->H != 0 || begin->H != 0)) {
        sysWarn("The time (%u, %u) does not fit the 32-bit times of this file.\n", end->H, end->L);
        return -1;
    }
    if (!st->prop_str_ht) {
        if (st->prop_str_pool) {
            VCB_CHECK_FAILED();
            return -1;
        }
        if (InitializeDynamicPropStrHT() != 0) {
            sysWarn("InitializeDynamicPropStrHT failed.\n");
            return -1;
        }
    }
    qwrDynamicPropStrElem* e = nullptr;
    if (ProbeAndCreateInDynamicPropStrHT(reinterpret_cast<const char*>(str), &e) == QWR_DYNVC_PROBE_NONE) {
        sysWarn("Failed to create a dynamic property string.\n");
        return -1;
    }
    const uint64_t t = (uint64_t{end->H} << 32) | end->L;
    if (st->prop_has_last) {
        // The distance is taken as an absolute value, so falling times don't wrap around: end
        // times 100, 130, 90 give steps of 30 and 40 and a maximum of 40.
        const uint64_t d = t > st->prop_last_xtag ? t - st->prop_last_xtag : st->prop_last_xtag - t;
        if (d > st->prop_max_delta) st->prop_max_delta = d;
    }
    st->prop_has_last = 1;
    st->prop_last_xtag = t;
    // Lay the element out where a block of the announced count keeps it.
    const uint32_t i = b->vc_elem_count;
    // The offsets of the arrays depend on vc_elem_count, so the announced count is put in for this
    // one computation and taken out again before the check that may return.
    b->vc_elem_count = st->prop_vc_count;
    const qwrVCMemLayout L = qwrVCMemComputeLayout(b, 4);
    b->vc_elem_count = i;
    if (!L.ok) {
        VCB_CHECK_FAILED();
        return -1;
    }
    unsigned char* data = qwrVCMemData(b);
    qwrVCStore32(data + L.val_off + uint64_t{i} * 4, e->index);
    auto put = [&](uint64_t off, const qwaxXTag* x) {
        unsigned char* p = data + off + uint64_t{i} * W;
        if (W == 8) {
            // The high word comes first in an 8-byte time.
            qwrVCStore32(p, x->H);
            qwrVCStore32(p + 4, x->L);
        } else {
            qwrVCStore32(p, x->L);
        }
    };
    put(L.xtag_off, end);
    put(L.xtag2_off, begin);
    if (L.seq_width) qwrVCStore32(data + L.seq_off + uint64_t{i} * L.seq_width, seqNum);
    data[L.ctrl_off + i] = 0;
    // Raised last, so an insertion that was refused leaves the count as it was and the slot is
    // used by the next one.
    b->vc_elem_count = i + 1;
    return 0;
}

qwaxRC qwrDisk::DynamicVC_Flush_PROP() {
    qwrDynVCState* st = StateOf(this);
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVCRegions* regions = GetVCRegions();
    if (!st || !st->prop_var || !t || !regions) {
        VCB_CHECK_FAILED();
        return -1;
    }
    qwrVar* var = st->prop_var;
    // Var and block are detached before anything can fail, so whatever this call returns, no build
    // is pending and the block is either freed or in the container.
    st->prop_var = nullptr;
    qwrVCMemHdr* b = st->prop_blk;
    st->prop_blk = nullptr;
    if (!b) return -1;
    const uint32_t n = b->vc_elem_count;
    if (n != st->prop_vc_count) VCB_CHECK_FAILED();
    if (n == 0) {
        qwrVCMemFreeRun(regions, b);
        return 0;
    }
    if (n != st->prop_vc_count) {
        // Fewer than announced: a block of the count inserted, arrays moved.
        qwrVCMemHdr* c = NewPropBlock(this, n);
        if (!c) {
            qwrVCMemFreeRun(regions, b);
            return -3;
        }
        // The elements were written at the offsets for the announced count, so the source layout
        // must be computed with it; the block is freed below and needs no correct count
        // afterwards.
        b->vc_elem_count = st->prop_vc_count;
        const qwrVCMemLayout S = qwrVCMemComputeLayout(b, 4), D = qwrVCMemComputeLayout(c, 4);
        unsigned char* s = qwrVCMemData(b);
        unsigned char* dd = qwrVCMemData(c);
        const uint32_t W = S.time_width;
        std::memcpy(dd + D.val_off, s + S.val_off, uint64_t{n} * 4);
        std::memcpy(dd + D.xtag_off, s + S.xtag_off, uint64_t{n} * W);
        std::memcpy(dd + D.xtag2_off, s + S.xtag2_off, uint64_t{n} * W);
        if (S.seq_width) std::memcpy(dd + D.seq_off, s + S.seq_off, uint64_t{n} * S.seq_width);
        std::memcpy(dd + D.ctrl_off, s + S.ctrl_off, n);
        qwrVCMemFreeRun(regions, b);
        b = c;
    }
    const qwrVCMemLayout L = qwrVCMemComputeLayout(b, 4);
    const unsigned char* data = qwrVCMemData(b);
    uint2 first{0, 0}, last{0, 0};
    // The record's start and close are the end times of the first and the last element; the begin
    // times don't enter the record.
    qwrVCMemReadXTag(b, data + L.xtag_off, L.time_width, 0, &first);
    qwrVCMemReadXTag(b, data + L.xtag_off, L.time_width, n - 1, &last);
    // The index comes from a counter kept for the disk, so property blocks of different vars get
    // different numbers too.
    b->blk_idx = ++st->node_count;
    qwrVCCTNRNodeUnion r;
    std::memset(&r, 0, sizeof r);
    r.flag = QWR_NAV_BLK_VC << QWR_NAV_BLK_TYPE_SHIFT;
    r.blk_idx = b->blk_idx;
    if (GetQwaxVCContainerType() == VCCTNR_FLEXIBLE) {
        // The flexible container keeps such a record as a list node that points to its block.
        r.flag |= QWR_FLEX_TYPED | (QWR_SLOT_LIST << QWR_FLEX_KIND_SHIFT);
        qwrVCCSetRecPtr(&r, b);
    }
    t->SetVCCount(&r, n);
    t->SetStartXTag(&r, first.H, first.L);
    t->SetCloseXTag(&r, last.H, last.L);
    t->SetMaxDeltaXTag(&r, static_cast<uint32_t>(st->prop_max_delta >> 32), static_cast<uint32_t>(st->prop_max_delta));
    auto* ctnr = static_cast<qwrVCCtnr*>(qwrVarVCContainer(var));
    const int rc = ctnr ? t->InsertVCChunk(ctnr, &r, b, QWR_VM_DYNAMIC) : -1;
    if (rc != 0) {
        // A block the container refuses is not kept.
        sysWarn("The property value changes built for the var could not be inserted (%d).\n", rc);
        qwrVCMemFreeRun(regions, b);
        return -1;
    }
    const int lrc = t->LinkVCChunk(var, QWR_VM_DYNAMIC);
    // A link result of 1 counts as success, as in Relink of dynamic_vc.cpp. After a failed link
    // the block is not freed, because a node of the container already refers to it.
    return lrc == 0 || lrc == 1 ? 0 : -1;
}
