// Split var handles: member records named by a top var and a bit range,
// listed in the object's split signal list and loaded together. The list
// groups the members of one top var into one entity, so the top var's value
// changes are walked once for all of them. Loading empties the list on every
// exit, whatever the outcome.
#include <cstring>

#include "file/qwrData20.h"
#include "file/services.h"
#include "load/objdata.h"
#include "sys/messages.h"
#include "traverse/trvs_internal.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_var_access.h"

namespace {

// The count and the dynamic mark share one word, so the count has to be masked before it is used:
// a count_flag of 0x01000003 means three members of a dynamic var.
constexpr uint32_t kCountMask = 0x00FFFFFFu;
constexpr uint32_t kDynamicFlag = 1u << 24;

// One listing of a member. The node belongs to the list, the member record does not: FreeNodes
// releases nodes and leaves the records alone.
struct SplitNode {
    SplitNode* next;
    qwrPKVar* member;
};

// The leading fields up to the key are the lookup key of the hash.
struct SplitEntity {
    // Chain to the next entity of the same bucket; the loops over the buckets follow it.
    void* link;
    SplitNode* members;  // most recently listed first
    uintptr_t key;       // top idcode, or the top var record
    uint32_t count_flag; // low 24 bits: members; bit 24: members of a dynamic var
};

// Only the key and the dynamic bit go into the hash. The member count must stay out, because it
// grows while the entity sits in its bucket and a later lookup would then search another one.
unsigned EntityHash(const void* k, const sysHashStruct*) {
    const auto* e = static_cast<const SplitEntity*>(k);
    return static_cast<unsigned>((e->key >> 3) ^ e->key ^ (e->count_flag & kDynamicFlag));
}

// The dynamic bit is compared as well as the key, since an idcode and a record address can be the
// same number: idcode 4096 and a top var record at address 4096 are two entities.
int EntityEqual(const void* elem, const void* k) {
    const auto* a = static_cast<const SplitEntity*>(elem);
    const auto* b = static_cast<const SplitEntity*>(k);
    return a->key == b->key && (a->count_flag & kDynamicFlag) == (b->count_flag & kDynamicFlag);
}

// The sum is taken in 64 bits so that it can't wrap: offset 0xFFFFFFFF with size 2 would give 1 in
// 32 bits and pass. For 8 bytes, offset 6 with size 2 fits (8 <= 8), offset 7 with size 2 does
// not, and an empty range is refused.
bool RangeFits(uint32_t offset, uint32_t size, uint32_t bytes) {
    return size != 0 && uint64_t{offset} + size <= bytes;
}

void FreeNodes(SplitEntity* e) {
    for (SplitNode* n = e->members; n;) {
        // The successor is read before the node is freed.
        SplitNode* next = n->next;
        qwrFree(n);
        n = next;
    }
    e->members = nullptr;
}

}  // namespace

// ---- member records ---------------------------------------------------------------------------

qwrPKVar* qwrRealObject::qwrCreateSplitVarHdlByIdcode(int top_idcode, qwrSplitVarRange range) {
    if (IsVrtl() || Gen() != qwrFileGen::V2x || top_idcode <= 0) return nullptr;
    qwrVar* top = GetVarPtrByVarIdcode(top_idcode);
    if (!top) return nullptr;
    // A range past the top value would read past every decoded value.
    if (!RangeFits(range.offset, range.size, top->byte_count)) {
        sysWarn("The split range (offset %u, size %u) lies outside the var (idcode %d).\n", range.offset, range.size,
                top_idcode);
        return nullptr;
    }
    // The handle points at the member inside the map record and is no allocation of its own, so it
    // is given back through qwrFreeVarHdl and not with qwrFree.
    qwrVarMap* map = CreateVarIdcodeMapAfterProbe(top_idcode, range);
    return map ? &map->member : nullptr;
}

qwrPKVar* qwrRealObject::qwrCreateSplitVarHdlByDynamicVarHdl(qwrVar* top_var, qwrSplitVarRange range) {
    if (IsVrtl() || Gen() != qwrFileGen::V2x || !top_var) return nullptr;
    if (!RangeFits(range.offset, range.size, top_var->byte_count)) {
        sysWarn("The split range (offset %u, size %u) lies outside the var.\n", range.offset, range.size);
        return nullptr;
    }
    qwrVarMap* map = CreateVarHdlMapAfterProbe(top_var, range);
    return map ? &map->member : nullptr;
}

qwaxRC qwrRealObject::qwrUnloadVarHdl(qwrPKVar* member) { return qwrUnloadSignals(member); }

// The result is that of freeing the record; a failed unload does not stop it.
qwaxRC qwrRealObject::qwrFreeVarHdl(qwrPKVar* member) {
    if (Gen() != qwrFileGen::V2x || !member) return -1;
    // Its value changes go back to the regions before the record goes.
    (void)qwrUnloadSignals(member);
    return FreeOneSplitVarHdl(member);
}

qwrVCIterOne* qwrRealObject::qwrCreateVCTrvsHdlBySplitVarHdl(qwrPKVar* member) {
    if (!member) {
        QWR_CHECK(false);
        return nullptr;
    }
    return qwrCreatePackedVCTrvsHdl(member);
}

// ---- the split signal list ------------------------------------------------------------------------

qwaxRC qwrRealObject::CreateSplitVarHash() {
    qwrObjData20* od = obj_data20;
    if (!od) return -1;
    // An existing list is kept with its contents, so members can be added over several calls
    // before one load.
    if (od->split_list) return 0;
    od->split_entity_pool = sysCreatePool("split_var_entity_pool", sizeof(SplitEntity));
    od->split_list = od->split_entity_pool ? sysHashCreate(1024, 0, EntityEqual, EntityHash, __FILE__) : nullptr;
    if (!od->split_list) {
        // List and pool exist together or not at all: the pool is dropped when the hash can't be
        // made, and the next call starts from nothing.
        if (od->split_entity_pool) sysDestroyPool(od->split_entity_pool);
        od->split_entity_pool = nullptr;
        sysWarn("CreateSplitVarHash(); Memory has been exhausted.\n");
        return -3;
    }
    return 0;
}

qwaxRC qwrRealObject::InsertSplitVarHdl(qwrPKVar* member) {
    qwrObjData20* od = obj_data20;
    if (!od || !od->split_list || !member) return -1;
    SplitEntity probe{};
    const bool dyn = (member->flags & QWR_PKVAR_DYNAMIC_TOP) != 0;
    // A dynamic member is grouped by the address of its top var record, any other by its top
    // idcode.
    probe.key = dyn ? reinterpret_cast<uintptr_t>(member->top_var)
                    : static_cast<uintptr_t>(static_cast<uint32_t>(member->var.top_idcode));
    probe.count_flag = dyn ? kDynamicFlag : 0;
    auto* node = static_cast<SplitNode*>(qwrMalloc(sizeof(SplitNode), "qwrRealObject::InsertSplitVarHdl"));
    if (!node) return -1;
    // The node keeps the pointer, not a copy, so the member record has to stay alive until the
    // list is loaded or emptied. A member listed twice gets two nodes and counts twice.
    node->member = member;
    auto* e = static_cast<SplitEntity*>(sysHashLookup(od->split_list, &probe));
    if (e) {
        // A full count must not be raised: 0x00FFFFFF + 1 carries into bit 24 and would turn the
        // entity into one of a dynamic var.
        if ((e->count_flag & kCountMask) == kCountMask) {
            qwrFree(node);
            return -1;
        }
        node->next = e->members;
        e->members = node;
        ++e->count_flag;
        return 0;
    }
    e = static_cast<SplitEntity*>(sysGetPool(od->split_entity_pool));
    if (!e) {
        qwrFree(node);
        return -1;
    }
    *e = probe;
    e->link = nullptr;
    node->next = nullptr;
    e->members = node;
    // The probe brought a count of zero, so this sets the count to one and leaves the dynamic bit
    // as it is: 0x01000000 becomes 0x01000001.
    e->count_flag |= 1;
    sysHashInsert(od->split_list, e);
    return 0;
}

qwaxRC qwrRealObject::qwrAddToSplitSignalList(qwrPKVar* member) {
    if (!member) return -1;
    if (IsVrtl() || Gen() != qwrFileGen::V2x) return -1;
    if (const qwaxRC rc = CreateSplitVarHash(); rc != 0) return rc;
    return InsertSplitVarHdl(member);
}

// Turns the entity's node list into the array the split functions take. The nodes are gone on
// return, in success and failure alike, while the entity itself is left to the caller.
qwaxRC qwrRealObject::SplitOneEntity(void* entity_v, qwaxXTag* time) {
    auto* e = static_cast<SplitEntity*>(entity_v);
    if (!e) return -1;
    const uint32_t n = e->count_flag & kCountMask;
    auto** arr = n ? static_cast<qwrPKVar**>(qwrMalloc(sizeof(qwrPKVar*) * n, "qwrRealObject::SplitOneEntity"))
                   : nullptr;
    if (!arr) {
        FreeNodes(e);
        return -1;
    }
    uint32_t k = 0;
    for (SplitNode* node = e->members; node && k < n; node = node->next) arr[k++] = node->member;
    FreeNodes(e);
    // The first member can decide for all of them, because the dynamic bit is part of the key they
    // were grouped by.
    const qwaxRC rc = (arr[0]->flags & QWR_PKVAR_DYNAMIC_TOP) ? PackedVC_SplitDynamicVC(arr, static_cast<int>(k), time)
                                                              : qwrPackedVC_SplitVC(arr, static_cast<int>(k), time);
    qwrFree(arr);
    return rc;
}

// Drops the list without loading it. The nodes are freed one by one as they come from qwrMalloc;
// the entities go with their pool, which is therefore destroyed last, after the walk has read
// their links.
void qwrRealObject::CleanUpSplitVarEntity() {
    qwrObjData20* od = obj_data20;
    if (!od) return;
    if (od->split_list) {
        sysHashStruct* h = od->split_list;
        for (int b = 0; b < h->nBuckets; ++b) {
            for (void* p = h->buckets[b]; p;) {
                auto* e = static_cast<SplitEntity*>(p);
                p = e->link;
                FreeNodes(e);
            }
        }
        sysHashDestroy(h);
        od->split_list = nullptr;
    }
    if (od->split_entity_pool) sysDestroyPool(od->split_entity_pool);
    od->split_entity_pool = nullptr;
}

qwaxRC qwrRealObject::LoadSplitSignals(qwaxXTag* time) {
    qwrObjData20* od = obj_data20;
    if (!od || !od->split_list) return 0;
    sysHashStruct* h = od->split_list;
    qwaxRC result = 0;
    // Every entity is split (until the first failure) and given back; the
    // list is empty afterwards on every road, so no pooled entity stays
    // behind in it.
    for (int b = 0; b < h->nBuckets; ++b) {
        for (void* p = h->buckets[b]; p;) {
            auto* e = static_cast<SplitEntity*>(p);
            // The link is read first, since the entity goes back to the pool at the end of this
            // pass.
            p = e->link;
            if (result == 0) {
                const qwaxRC rc = SplitOneEntity(e, time);
                // Results 0 and 131 let the walk go on. Another result is kept as the outcome, and
                // the entities after it are released unsplit.
                if (rc != 0 && rc != 131) result = rc;
            } else {
                FreeNodes(e);
            }
            sysPutPool(od->split_entity_pool, e);
        }
        h->buckets[b] = nullptr;
    }
    // The buckets were cleared by hand, so the hash's own counters are reset with them; the list
    // and its pool stay for the next round of adding.
    h->count = 0;
    h->slot = 0;
    return result;
}

qwaxRC qwrRealObject::qwrLoadSplitSignals() {
    if (IsVrtl() || Gen() != qwrFileGen::V2x) return 0;
    return LoadSplitSignals(nullptr);
}

// Lists the given members and loads at once. Members listed earlier with qwrAddToSplitSignalList
// are still in the same list, so they are loaded too, or dropped too when an insertion fails.
qwaxRC qwrRealObject::qwrLoadSplitSignalArray(unsigned int count, qwrPKVar** const members, qwaxXTag& time) {
    if (!members) return -1;
    if (count >= 0x80000000u) {
        sysWarn("qwrLoadSplitSignalArray: can't support loading signal array which has over 2G signals.\n");
        return -1;
    }
    if (IsVrtl() || Gen() != qwrFileGen::V2x) return 0;
    if (const qwaxRC rc = CreateSplitVarHash(); rc != 0) return rc;
    for (unsigned int i = 0; i < count; ++i) {
        if (const qwaxRC rc = InsertSplitVarHdl(members[i]); rc != 0) {
            // The list is emptied: what was listed so far is not loaded.
            CleanUpSplitVarEntity();
            return rc;
        }
    }
    // The load works on a copy, so the caller's time is left unchanged.
    qwaxXTag at = time;
    return LoadSplitSignals(&at);
}

// ---- members of a dynamic var ------------------------------------------------------------------

qwaxRC qwrRealObject::PackedVC_SplitDynamicVC(qwrPKVar** members, int count, qwaxXTag*) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!members || count <= 0 || !members[0] || !t) return -1;
    qwrVar* top = members[0]->top_var;
    if (!top) {
        sysWarn("Get Top Var handle Error.\n");
        return -1;
    }
    // Without value changes, or with a top var of byte_count 1, there is nothing to cut, which
    // counts as success.
    if (t->GetVarHeadVCMemHdr(top) == nullptr || top->byte_count == 1) return 0;
    if (!qwrInitVm(qwaxVM_dynamic)) return -3;
    for (int k = 0; k < count; ++k) {
        qwrPKVar* m = members[k];
        if (!m) return -1;
        if (m->top_var != top || !RangeFits(m->offset, m->size, top->byte_count)) {
            sysWarn("The member (offset %u, size %u) lies outside its top var.\n", m->offset, m->size);
            return -1;
        }
    }
    return GeneratePackedMembersVCFromDynamicVar(top, members, count);
}

qwaxRC qwrRealObject::GeneratePackedMembersVCFromDynamicVar(qwrVar* top, qwrPKVar** members, int count) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!t || !top || !members || count <= 0) return -1;
    const qwrVCMemHdr* tail = t->GetVarTailVCMemHdr(top);
    // The walk stops at the tail run and does not ask for a successor beyond it. A run with a real
    // count of zero is skipped.
    for (qwrVCMemHdr* b = t->GetVarHeadVCMemHdr(top); b; b = b == tail ? nullptr : t->GetNextVCMemHdr(b)) {
        if (qwrVCMemHdr::GetRealCount(b) == 0) continue;
        unsigned char* decoded = nullptr;
        // A run is decoded once and then cut for each member in turn, which is what the grouping
        // by top var saves. A failure returns at once, and nothing here takes back what was
        // already generated.
        if (const qwaxRC rc = DecompressPackedVCMem(top, b, 0, decoded); rc != 0) return rc;
        for (int k = 0; k < count; ++k) {
            const qwaxRC rc = GenerateOneVCMemPackedMember(members[k], top, b, decoded);
            if (rc != 0) return rc;
        }
    }
    return 0;
}
