// The in-core value-change store of a 1.x reader object: the default
// callbacks the 1.x value-change readers hand their results to, the five
// builders that turn a chunk into an ordinary record, the merge of a
// repeated value at a chunk boundary, linking records into a var's chain,
// record memory (a region per object and a free list of records given back)
// and the "last stop" from which a growing file is read further.
//
// Record memory comes from the object's region "ValueChangeArena"; records
// are never freed one by one. A record that cannot be had fails the read
// pass (the object data's store_rc), its values are not silently lost.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "decode/v1forms.h"
#include "file/qwrData.h"
#include "load/qwrRealObject.h"
#include "load/v1mem.h"
#include "qwrMinMaxAnalogVal.h"
#include "sys/memory.h"
#include "sys/messages.h"

using namespace qwrv1;

namespace {

constexpr const char* kArenaName = "ValueChangeArena";

// Rounds up to a multiple of 4: 13 becomes 16, and 16 stays 16. Sizes that are already multiples
// cost nothing.
size_t Round4(size_t n) { return (n + 3) & ~size_t{3}; }

// The void pointer must have been made from a qwrObject*, since it is cast straight back to that
// type; FinishStops casts its object accordingly before it calls the callback. A null pointer
// gives null, which the callbacks test for.
qwrRealObject* ObjOf(void* user) { return user ? qwrRealOf(static_cast<qwrObject*>(user)) : nullptr; }

// The first failure of a pass wins: a later one does not overwrite a code already in store_rc. In
// this store -3 stands for memory that could not be had and -1 for data that does not fit.
void NoteStoreFailure(qwrRealObject* o, int rc) {
    if (o && o->obj_data && o->obj_data->store_rc == 0) o->obj_data->store_rc = rc;
}

// The region of the object's records, made on first need.
_vmalloc_s* Arena(qwrRealObject* o) {
    qwrObjData* od = o ? o->obj_data : nullptr;
    if (!od) return nullptr;
    // If the region cannot be opened, vc_region stays null, so the next call tries again.
    if (!od->vc_region) od->vc_region = sysVmOpen(kArenaName);
    return od->vc_region;
}

// Element access of a chunk by its type: time at 0, the sequence number
// after the time, the value after time_width bytes.
struct ChunkView {
    // The view owns nothing and checks no index: the chunk must outlive it and i must be below the
    // count. An empty chunk has no latest element.
    qwrVCChunkBuf_Comm* c;
    unsigned base() const { return c->type & 0x7Fu; }
    // The index is widened to 64 bits first, so index times stride cannot wrap at 32 bits.
    unsigned char* elem(uint32_t i) const { return qwrVCChunkElems(c) + uint64_t{i} * c->stride; }
    // Time as a 64-bit word of the chunk's form.
    uint64_t time(uint32_t i) const { return qwrV1ChunkTimeWord(elem(i), base()); }
    uint32_t seq(uint32_t i) const {
        if (!(c->type & QWR_VC_CHUNK_SEQ)) return 0;
        uint32_t s;
        // A float time takes 4 bytes and the other forms 8, which sets where the sequence number
        // starts. It is copied bytewise, so the address needs no alignment.
        std::memcpy(&s, elem(i) + (base() == QWR_VC_CHUNK_FLOAT ? 4 : 8), 4);
        return s;
    }
    const unsigned char* value(uint32_t i) const { return elem(i) + c->time_width; }
    // The element latest in time.
    uint32_t latest() const { return (c->flags & QWR_VC_CHUNK_ASCENDING) ? c->count - 1 : 0; }
};

// Writes time t of the store form of kind into an element.
bool PutTime(unsigned char* e, uint8_t kind, uint64_t t) {
    // The top bit only says that a sequence number follows, so it is masked off: kinds 2 and 0x82
    // write the same time bytes. The sequence number itself is left to the caller.
    switch (kind & 0x7F) {
        case 1: {
            // Kind 1 has room for the low word only. A time such as 0x100000005 is refused rather
            // than cut to 5.
            if (t >> 32) return false;
            const uint32_t l = static_cast<uint32_t>(t);
            std::memcpy(e, &l, 4);
            return true;
        }
        case 2: case 3: {
            // High word first, the order in which ElemTime puts the two words together again.
            const uint32_t w[2] = {static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)};
            std::memcpy(e, w, 8);
            return true;
        }
        case 4: {
            // For float times the 64-bit word carries the float's bit pattern in its low half.
            const uint32_t b = static_cast<uint32_t>(t);
            std::memcpy(e, &b, 4);
            return true;
        }
        case 8:
            std::memcpy(e, &t, 8);
            return true;
        default:
            return false;
    }
}

// Dup merges when the value bytes of both changes are the same; NoXZ merges when each byte of both
// values is 0 or 1, without comparing one value with the other.
enum class Rule { Dup, NoXZ };

// The record that will follow a new record of dvar in time: a forward chunk
// goes after the tail (dvar->next), so the record after the tail; a backward
// one after the anchor, or in front of the var's head.
qwrAssocMem_Comm* FollowingRecord(const qwrDCmpVarRec* dvar, bool ascending) {
    // These choices must agree with LinkForward and LinkBackward, or a merge would change the time
    // of a record that does not end up next to the new one. A forward chunk with no tail yet falls
    // through to the backward case, just as LinkForward does.
    if (ascending && dvar->next) return reinterpret_cast<qwrAssocMem_Comm*>(dvar->next)->later;
    return dvar->anchor ? dvar->anchor->later : Head(dvar->var);
}

// The merge of E (the value change of the new record latest in time) into
// S, the record that will follow the new one: S's first element takes E's
// time. Kinds of S the rule handles: int forms 1-3 (seq: 0x81-0x83), float
// forms 4 (seq: 0x84).
bool TryMerge(qwrRealObject* o, const qwrDCmpVarRec* dvar, bool ascending, Rule rule, bool floatForm, bool seqForm,
              uint64_t t, const unsigned char* value, unsigned n, const char* who) {
    // On success S starts earlier and the caller leaves E out. With E at time 90 and S starting at
    // 100 with the same value, S then starts at 90 and no element is stored for 90. S keeps its
    // own value and sequence number, as only its time bytes are written.
    const qwrVarRec* var = dvar->var;
    qwrAssocMem_Comm* s = FollowingRecord(dvar, ascending);
    // Pattern records compute their times from a start and a duration, or hold no values, so only
    // an ordinary record with at least one element can take over E's time.
    if (!s || s->type != 0 || s->count == 0) return false;
    const unsigned vk = qwrVarRecVCDataType(*var);
    // Vars of data types 5 and 6, the real values, are left unmerged.
    if (vk == 5 || vk == 6) return false;
    const uint8_t k = s->kind;
    // The new chunk and S must share the time form and agree on having sequence numbers, because
    // E's time is written in S's layout. For an integer chunk without sequence numbers, S may be
    // of kind 1, 2 or 3.
    const bool handled = floatForm ? k == (seqForm ? 0x84 : 0x04)
                                   : (seqForm ? (k >= 0x81 && k <= 0x83) : (k >= 1 && k <= 3));
    if (!handled) {
        sysWarn("%s(): program error.\n", who);
        return false;
    }
    unsigned char* first = qwrAssocMemElems(s);
    const unsigned char* sv = first + qwrAssocMemPrefix(k);
    if (rule == Rule::Dup) {
        if (std::memcmp(sv, value, n) != 0) return false;
    } else {
        for (unsigned i = 0; i < n; ++i)
            if (sv[i] > 1 || value[i] > 1) return false;
    }
    // S of kind 1 cannot hold a time of 2^32 or more. Refusing the merge keeps E in the new
    // record, where nothing is lost.
    if ((k & 0x7F) == 1 && (t >> 32) != 0) {
        sysWarn("vc->H must be 0 when xtag type is int32 in __LastStop_Int64Bits_TryToOverwriteDupVC().\n");
        return false;
    }
    (void)o;
    return PutTime(first, k, t);
}

// Links a record into the chain of its var: backward after the anchor (or
// as the new head), forward after the record's tail (qwrDCmpVarRec::next).
void LinkBackward(qwrDCmpVarRec* d, qwrAssocMem_Comm* r) {
    // Each new record goes directly after the anchor, in front of those linked earlier in the
    // pass, so chunks must arrive from late to early. With anchor A, a chunk of times 200 to 300
    // gives A, C; the next one, of times 100 to 199, gives A, B, C.
    if (qwrAssocMem_Comm* a = d->anchor) {
        r->earlier = a;
        r->later = a->later;
        if (a->later) a->later->earlier = r;
        a->later = r;
        return;
    }
    // Without an anchor the same rule applies at the front of the chain: the new record becomes
    // the head and the old head follows it.
    qwrAssocMem_Comm* head = Head(d->var);
    r->earlier = nullptr;
    r->later = head;
    if (head) head->earlier = r;
    SetHead(d->var, r);
}

// Forward chunks arrive from early to late, so each goes after the record linked last. The first
// record of a var with neither tail nor anchor becomes the head through LinkBackward; from then on
// the tail is known.
void LinkForward(qwrDCmpVarRec* d, qwrAssocMem_Comm* r) {
    auto* tail = reinterpret_cast<qwrAssocMem_Comm*>(d->next);
    if (!tail) {
        LinkBackward(d, r);
    } else {
        r->earlier = tail;
        r->later = tail->later;
        if (tail->later) tail->later->earlier = r;
        tail->later = r;
    }
    // The next field serves here as the tail of the chain and really holds a record address. It
    // has to be cast back to qwrAssocMem_Comm before use, as FollowingRecord and the top of this
    // function do.
    d->next = reinterpret_cast<qwrDCmpVarRec*>(r);
}

// The shared flow of the builders. kinds: the chunk kinds the builder stores.
qwrAssocMem_Comm* Build(qwrRealObject* o, qwrVCChunkBuf_Comm* c, bool (*kindOk)(uint8_t), bool tryNoXZ,
                        bool tryDup, bool floatForm, bool seqForm, const char* ruleWho, const char* allocMsg) {
    // The order matters: the merge comes first because it decides how many elements the record
    // needs, then the memory is taken, then the elements are copied. The record comes back
    // unlinked; the callback puts it into the chain.
    if (!o || !c || !c->var || !c->var->var) return nullptr;
    qwrDCmpVarRec* d = c->var;
    const unsigned n = ByteCount(d->var);
    const ChunkView v{c};
    uint32_t count = c->count;
    // An empty chunk must leave here, because the latest element of an ascending chunk is count -
    // 1, which would wrap.
    if (count == 0) return nullptr;
    const bool ascending = (c->flags & QWR_VC_CHUNK_ASCENDING) != 0;
    // E, the element stored last, may merge into the record after it.
    const uint32_t e = v.latest();
    // NoXZ is tried before Dup, and Dup only if NoXZ did not merge, so at most one element is
    // taken off. c->count stays as it was, since the copy loop still needs the full length to find
    // its place in a backward chunk.
    if ((tryNoXZ && TryMerge(o, d, ascending, Rule::NoXZ, floatForm, seqForm, v.time(e), v.value(e), n, ruleWho)) ||
        (tryDup && TryMerge(o, d, ascending, Rule::Dup, floatForm, seqForm, v.time(e), v.value(e), n, ruleWho)))
        --count;
    // A chunk whose single change was merged needs no record. The null returned here is not a
    // failure, and store_rc is left alone.
    if (count == 0) return nullptr;
    const uint8_t kind = c->kind;
    const unsigned prefix = qwrAssocMemPrefix(kind);
    // An element is the prefix (time and, where present, sequence number) plus the value bytes,
    // rounded up to 4. A prefix of 8 with 5 value bytes takes 16. A kind without a known prefix is
    // counted as if it had 4, so that the size stays defined.
    const size_t elem = (size_t{prefix ? prefix : 4} + n + 3) & ~size_t{3};
    const size_t head = qwrAssocMemHeadSize(0);
    const size_t size = Round4(head + size_t{count} * elem);
    _vmalloc_s* arena = Arena(o);
    auto* r = arena ? static_cast<qwrAssocMem_Comm*>(sysVmAlloc(arena, size)) : nullptr;
    // The caller cannot tell this null from that of a fully merged chunk, so the failure has to be
    // noted in store_rc.
    if (!r) {
        sysWarn("%s", allocMsg);
        NoteStoreFailure(o, -3);
        return nullptr;
    }
    // Clearing the whole block also sets both links to null and the padding after each value to
    // zero.
    std::memset(r, 0, size);
    r->type = 0;
    r->kind = kind;
    r->elem_size = static_cast<uint32_t>(elem);
    r->count = count;
    if (!kindOk(kind) || prefix == 0) return r;  // elements of a kind not stored stay zero
    unsigned char* out = qwrAssocMemElems(r);
    // Elements in ascending time; a backward chunk is read from its end.
    // The merged element E is the last of them and is left out.
    for (uint32_t j = 0; j < count; ++j) {
        // With 3 elements and the latest one merged, count is 2. A forward chunk is read at 0 and
        // 1, leaving out 2; a backward one at 2 and 1, leaving out 0. Counting back from the
        // reduced count instead would drop the oldest element and store the merged one.
        const uint32_t i = ascending ? j : c->count - 1 - j;
        unsigned char* dst = out + size_t{j} * elem;
        // PutTime writes nothing for a kind 1 time with a high word, and its answer is not looked
        // at here, so the time is cut to its low word first.
        PutTime(dst, kind, (kind & 0x7F) == 1 ? (v.time(i) & 0xFFFFFFFFu) : v.time(i));
        if (kind & 0x80) {
            const uint32_t s = v.seq(i);
            // The sequence number fills the last 4 bytes of the prefix whatever the width of the
            // time, so this one offset serves both integer and float kinds.
            std::memcpy(dst + prefix - 4, &s, 4);
        }
        std::memcpy(dst + prefix, v.value(i), n);
    }
    return r;
}

// A chunk's kind is gathered by OR over its elements, so a mix of kinds 1 and 2 gives 3. The same
// holds for the kinds with a sequence number, which add 0x80.
bool IntKinds(uint8_t k) { return k >= 1 && k <= 3; }
bool IntSeqKinds(uint8_t k) { return k >= 0x81 && k <= 0x83; }
bool FloatKind(uint8_t k) { return k == 4; }
bool FloatSeqKind(uint8_t k) { return k == 0x84; }
bool DoubleKind(uint8_t k) { return k == 8; }

// The mode sits in bits 4 to 7 of the flags and must equal 1 exactly: flags of 0x10 turn it on,
// 0x30 do not.
bool NoXZMode(qwrRealObject* o) { return o->data && ((o->data->flags >> 4) & 0xFu) == 1; }

}  // namespace

// ---- value changes at the last stop ------------------------------------------------------------------

struct qwrV1StopPending {
    // There is one entry for each var met at its last stop. The list hangs on the object data and
    // lives until FinishStops or DropStops empties it.
    qwrV1StopPending* next;
    // Copied from the var's first chunk, then kept up to date so that it can serve as the head of
    // the joined chunk. All chunks of an entry must share its stride and type.
    qwrVCChunkBuf_Comm head;   // count: the elements collected
    // Heap memory owned by the entry and released by FreePending.
    unsigned char* elems;      // newest first
    // Size of elems in bytes, not in elements.
    size_t cap;
};

namespace {

// Appends a flagged chunk's elements (newest first) to its var's collection.
bool Collect(qwrRealObject* o, qwrVCChunkBuf_Comm* c) {
    // The callback has checked the object data and the chunk's count before it comes here, so
    // neither is tested again.
    qwrObjData* od = o->obj_data;
    qwrV1StopPending* p = od->stop_pending;
    while (p && p->head.var != c->var) p = p->next;
    if (!p) {
        // The zeroed entry has no elements and a cap of 0, so its first chunk goes through the
        // growth step below.
        p = static_cast<qwrV1StopPending*>(qwrCalloc(1, sizeof *p, "qwrObject::DFT_OrdinaryVCCBFunc"));
        if (!p) {
            NoteStoreFailure(o, -3);
            return false;
        }
        // The copy keeps the var, stride, type and last-stop flag. Count and kind restart at 0
        // because they are added up at the end of this function, for the first chunk too.
        p->head = *c;
        p->head.count = 0;
        p->head.kind = 0;
        // Elements are collected newest first, so the joined chunk must not claim ascending order,
        // or the callback would trim the wrong end.
        p->head.flags &= static_cast<uint8_t>(~QWR_VC_CHUNK_ASCENDING);
        p->next = od->stop_pending;
        od->stop_pending = p;
    }
    // Elements are copied as raw bytes, so a chunk with another layout could not be told apart
    // later. It fails the pass with -1.
    if (p->head.stride != c->stride || p->head.type != c->type) {
        NoteStoreFailure(o, -1);
        return false;
    }
    const size_t used = size_t{p->head.count} * c->stride, add = size_t{c->count} * c->stride;
    if (used + add > p->cap) {
        // Doubling keeps the number of copies low when many small chunks arrive. With a cap of
        // 100, 96 bytes used and 8 to add, the new cap is 200; a large chunk gets just what it
        // needs.
        const size_t cap = std::max(used + add, 2 * p->cap);
        auto* m = static_cast<unsigned char*>(qwrRealloc(p->elems, cap, "qwrObject::DFT_OrdinaryVCCBFunc"));
        if (!m) {
            NoteStoreFailure(o, -3);
            return false;
        }
        p->elems = m;
        p->cap = cap;
    }
    unsigned char* dst = p->elems + used;
    // An ascending chunk is turned round element by element; a backward one already has its newest
    // element first and is copied whole.
    if (c->flags & QWR_VC_CHUNK_ASCENDING) {
        for (uint32_t i = c->count; i-- > 0;) {
            std::memcpy(dst, qwrVCChunkElems(c) + uint64_t{i} * c->stride, c->stride);
            dst += c->stride;
        }
    } else {
        std::memcpy(dst, qwrVCChunkElems(c), add);
    }
    p->head.count += c->count;
    p->head.kind |= c->kind;
    return true;
}

// The caller must have taken the entry off the list first, as its next link goes with it.
void FreePending(qwrV1StopPending* p) {
    qwrFree(p->elems);
    qwrFree(p);
}

}  // namespace

namespace qwrv1 {

void FinishStops(qwrRealObject* o) {
    qwrObjData* od = o ? o->obj_data : nullptr;
    if (!od) return;
    const uint8_t was = od->in_pass;
    // With in_pass cleared, the callback stores the joined chunk. Were it still set, the chunk
    // would be collected again and this loop would keep finding new entries. The old value is put
    // back at the end.
    od->in_pass = 0;
    while (qwrV1StopPending* p = od->stop_pending) {
        // The entry leaves the list before its chunk is handed on, so the list is consistent
        // whatever the callback does.
        od->stop_pending = p->next;
        // One chunk of every value change at the last-stop time, newest
        // first: the stored ones are its oldest.
        const size_t bytes = QWR_VC_CHUNK_HEAD + size_t{p->head.count} * p->head.stride;
        // Head and elements are put into one block because the callback expects the elements right
        // behind the head. If the block cannot be had, this var's changes are dropped and the
        // failure noted, and the loop goes on with the other vars.
        auto* mem = static_cast<unsigned char*>(qwrMalloc(bytes, "qwrObject::DFT_OrdinaryVCCBFunc"));
        if (!mem) {
            NoteStoreFailure(o, -3);
        } else if (p->head.count) {
            auto* c = reinterpret_cast<qwrVCChunkBuf_Comm*>(mem);
            std::memcpy(c, &p->head, sizeof p->head);
            std::memcpy(qwrVCChunkElems(c), p->elems, size_t{p->head.count} * p->head.stride);
            // The chunk still carries the last-stop flag, so the callback takes off the changes
            // stored by earlier reads before it builds a record.
            qwrObject::DFT_OrdinaryVCCBFunc(static_cast<qwrObject*>(o), c);
        }
        qwrFree(mem);
        FreePending(p);
    }
    od->in_pass = was;
}

void DropStops(qwrRealObject* o) {
    qwrObjData* od = o ? o->obj_data : nullptr;
    if (!od) return;
    // Only the collected copies are freed; no record is built and the vars' chains are not
    // touched.
    while (qwrV1StopPending* p = od->stop_pending) {
        od->stop_pending = p->next;
        FreePending(p);
    }
}

}  // namespace qwrv1

// ---- record memory ---------------------------------------------------------------------------------

unsigned int qwrRealObject::CalculateAssocMemSize(qwrAssocMem_Comm* rec) const {
    // Uses the same formula as the allocation, so type, count and elem_size must still be as they
    // were set there. A clock record has no elements and is just its head; an unknown type gives
    // 0.
    if (!rec) {
        sysCnlAssert(__FILE__, __LINE__);
        return 0;
    }
    switch (rec->type) {
        case 0: case 1: case 2:
            return static_cast<unsigned>(Round4(qwrAssocMemHeadSize(rec->type) + uint64_t{rec->count} * rec->elem_size));
        case 3:
            return static_cast<unsigned>(qwrAssocMemHeadSize(3));
        default:
            return 0;
    }
}

qwrAssocMem_Comm* qwrObject::DFT_AllocAssocMemCBFunc(qwaxPatternStyle style, unsigned count, void* user_data,
                                                    void* arg) {
    uint32_t elem = 0;
    // Kind 2, a time as a pair of words, is the default; only style 1 with width code 0 changes it
    // to kind 1.
    uint8_t kind = 2;
    switch (static_cast<int>(style)) {
        case 1:
            if (!arg) return nullptr;
            // For style 1, arg points to a width code: 0 gives elements of 4 bytes holding the low
            // word alone, 4 gives elements of 8 bytes holding both words.
            switch (*static_cast<uint32_t*>(arg)) {
                case 0: elem = 4; kind = 1; break;
                case 4: elem = 8; kind = 2; break;
                default:
                    // An unknown width fails the read instead of ending the process.
                    sysWarn("xtag type is unknown.\n");
                    NoteStoreFailure(ObjOf(user_data), -1);
                    return nullptr;
            }
            break;
        case 2:
            if (!arg) return nullptr;
            // For style 2, arg points to the byte count of one value. An element is the value
            // alone, since its time is computed from its index; 5 bytes take 8.
            elem = static_cast<uint32_t>(Round4(*static_cast<unsigned*>(arg)));
            break;
        case 3:
            break;
        default:
            sysCnlAssert(__FILE__, __LINE__);
            return nullptr;
    }
    // The file data is needed as well as the object data, because the fill pointers are written
    // there at the end.
    qwrRealObject* o = ObjOf(user_data);
    if (!o || !o->obj_data || !o->data) {
        sysCnlAssert(__FILE__, __LINE__);
        return nullptr;
    }
    const uint8_t type = static_cast<uint8_t>(style);
    const size_t head = qwrAssocMemHeadSize(type);
    // Computed in 64 bits so that a huge count is caught rather than wrapped: 0x40000000 elements
    // of 4 bytes are already 2^32 bytes before the head is added, and are refused.
    const uint64_t need64 = type == 3 ? head : Round4(head + uint64_t{count} * elem);
    if (need64 > 0xFFFFFFFFu) {
        sysWarn("Memory resources are exhausted.\n");
        NoteStoreFailure(o, -3);
        return nullptr;
    }
    const size_t need = static_cast<size_t>(need64);
    qwrObjData* od = o->obj_data;
    // First fit on the free list (the size is kept in the later link).
    qwrAssocMem_Comm* r = nullptr;
    // Walking by the address of each link lets the first record and a later one be taken out in
    // the same way. Free records are chained through earlier.
    for (qwrAssocMem_Comm **link = &od->free_assoc; *link; link = &(*link)->earlier) {
        // A larger block is taken whole and not split.
        if (reinterpret_cast<uintptr_t>((*link)->later) >= need) {
            r = *link;
            *link = r->earlier;
            break;
        }
    }
    if (!r) {
        _vmalloc_s* arena = Arena(o);
        r = arena ? static_cast<qwrAssocMem_Comm*>(sysVmAlloc(arena, need)) : nullptr;
        if (!r) {
            sysWarn("Memory resources are exhausted.\n");
            NoteStoreFailure(o, -3);
            return nullptr;
        }
    }
    // On a reused record these still hold the free list's link and the block size, so they must be
    // cleared before the record can join a chain.
    r->earlier = r->later = nullptr;
    r->type = type;
    r->kind = kind;
    r->spare = 0;
    r->elem_size = elem;
    // Only the common head is set. The element bytes, and the start and duration of types 2 and 3,
    // are not written here, and a reused block still has old contents in them.
    r->count = count;
    qwrData& d = *o->data;
    d.fill_rec = r;
    // The cursor starts at the last element, not the first: with 3 elements of 8 bytes it is 16
    // bytes past the head. The test for a count of 0 keeps count - 1 from wrapping. fill_end is
    // one past the bytes asked for.
    d.fill_cur = reinterpret_cast<unsigned char*>(r) + head + (count ? size_t{count - 1} * elem : 0);
    d.fill_end = reinterpret_cast<unsigned char*>(r) + need;
    return r;
}

void qwrObject::DFT_ReturnAssocMemCBFunc(void* user_data, qwrAssocMem_Comm* record) {
    qwrRealObject* o = ObjOf(user_data);
    if (!o || !record || !o->obj_data) {
        sysCnlAssert(__FILE__, __LINE__);
        return;
    }
    // Both links are overwritten, so the record must not be in a var's chain any more. The size
    // goes into later, where the first-fit search reads it, and the record becomes the front of
    // the free list.
    record->later = reinterpret_cast<qwrAssocMem_Comm*>(uintptr_t{o->CalculateAssocMemSize(record)});
    record->earlier = o->obj_data->free_assoc;
    o->obj_data->free_assoc = record;
}

char qwrObject::DFT_PatternVCCBFunc(qwrDCmpVarRec* dvar, qwrAssocMem_Comm* record) {
    if (!dvar || !dvar->var || !record) {
        sysCnlAssert(__FILE__, __LINE__);
        return 1;
    }
    // A pattern of no value change holds nothing to walk.
    if (record->count == 0) return 1;
    // Patterns are placed by the backward rule, so they too must arrive from late to early.
    LinkBackward(dvar, record);
    return 1;
}

char qwrObject::DFT_OrdinaryVCCBFunc(void* user_data, qwrVCChunkBuf_Comm* chunk) {
    qwrRealObject* o = ObjOf(user_data);
    if (!o || !chunk || !chunk->var || !chunk->var->var) return 0;
    if (chunk->count == 0) {
        sysCnlAssert(__FILE__, __LINE__);
        return 1;
    }
    if (!o->obj_data) return 0;
    // The region is tested before any merge or collecting starts, so a failure to open it is
    // answered with 0 and leaves the chain unchanged.
    if (!Arena(o)) {
        sysWarn("qwrObject::DFT_OrdinaryVCCBFunc(): failed to allocate vc_arena.\n");
        NoteStoreFailure(o, -3);
        return 0;
    }
    qwrDCmpVarRec* d = chunk->var;
    // During a pass the changes at the last-stop time may come in several chunks, and the trimming
    // below is right only when it sees them all. They are gathered here and come back as one chunk
    // from FinishStops.
    if (d->anchor && (chunk->flags & QWR_VC_CHUNK_AT_LAST_STOP) && o->obj_data->in_pass)
        return Collect(o, chunk) ? 1 : 0;
    if (d->anchor && (chunk->flags & QWR_VC_CHUNK_AT_LAST_STOP)) {
        // Value changes at the last-stop time: the earliest k of them are
        // stored already.
        const uint32_t n = chunk->count, k = d->stop_count;
        // Without file data both states count as 1, so the var is not marked complete.
        const unsigned status = o->data ? o->data->FileStatus() : 1;
        const unsigned prev = o->data ? o->data->PrevStatus() : 1;
        // With fewer changes than are stored there is nothing new to add.
        if (n < k) return 0;
        if (n == k) {
            // Nothing new at the last stop; the var is marked complete only if both the current
            // and the previous state are 0.
            if (status == 0 && prev == 0) d->var->inf |= QWR_VARREC_COMPLETE;
            return 0;
        }
        // With 5 changes and 2 stored, a forward chunk moves elements 2, 3 and 4 to the front; the
        // ranges overlap, hence memmove. A backward chunk has its oldest changes at the end, so
        // lowering the count to 3 is enough.
        if (chunk->flags & QWR_VC_CHUNK_ASCENDING) {
            // Forward: the k earliest are the first k elements.
            std::memmove(qwrVCChunkElems(chunk), qwrVCChunkElems(chunk) + uint64_t{k} * chunk->stride,
                         uint64_t{n - k} * chunk->stride);
        }
        chunk->count = n - k;
        if (status == 0) d->var->inf |= QWR_VARREC_COMPLETE;
    }
    qwrAssocMem_Comm* r = nullptr;
    // The whole type is compared, with its sequence bit, so each layout reaches its own builder. A
    // type not listed is passed over and answered with 1.
    switch (chunk->type) {
        case QWR_VC_CHUNK_INT:
            r = o->Build_Int64Bits_AssocMem(static_cast<qwrVCChunkBuf_CommInt64Bits*>(chunk));
            break;
        case QWR_VC_CHUNK_INT | QWR_VC_CHUNK_SEQ:
            r = o->Build_Int64SeqNumBits_AssocMem(static_cast<qwrVCChunkBuf_CommInt64SeqNumBits*>(chunk));
            break;
        case QWR_VC_CHUNK_FLOAT:
            r = o->Build_FloatBits_AssocMem(static_cast<qwrVCChunkBuf_CommFloatBits*>(chunk));
            break;
        case QWR_VC_CHUNK_FLOAT | QWR_VC_CHUNK_SEQ:
            r = o->Build_FloatSeqNumBits_AssocMem(static_cast<qwrVCChunkBuf_CommFloatSeqNumBits*>(chunk));
            break;
        case QWR_VC_CHUNK_DOUBLE:
            r = o->Build_DoubleBits_AssocMem(static_cast<qwrVCChunkBuf_CommDoubleBits*>(chunk));
            break;
        default:
            return 1;
    }
    // No record means that the chunk was merged whole or that the builder gave up. The answer is 1
    // in both cases; lack of memory shows in store_rc.
    if (!r) return 1;
    if (chunk->flags & QWR_VC_CHUNK_ASCENDING)
        LinkForward(d, r);
    else
        LinkBackward(d, r);
    return 1;
}

// ---- the builders ----------------------------------------------------------------------------------

qwrAssocMem_Comm* qwrRealObject::Build_Int64Bits_AssocMem(qwrVCChunkBuf_CommInt64Bits* chunk) {
    if (!chunk) return nullptr;
    const bool noxz = NoXZMode(this);
    // The mode that allows the NoXZ rule also turns on Dup; outside it, Dup is tried only when the
    // chunk asks for it.
    const bool dup = noxz || (chunk->flags & QWR_VC_CHUNK_REPEAT_MERGE);
    return Build(this, chunk, IntKinds, noxz, dup, false, false, "__LastStop_Int64Bits_TryToOverwriteDupVC",
                 "Memory resources are exhausted(Build_Int64Bits_AssocMem).\n");
}

qwrAssocMem_Comm* qwrRealObject::Build_Int64SeqNumBits_AssocMem(qwrVCChunkBuf_CommInt64SeqNumBits* chunk) {
    if (!chunk) return nullptr;
    const bool noxz = NoXZMode(this);
    const bool dup = noxz || (chunk->flags & QWR_VC_CHUNK_REPEAT_MERGE);
    // Differs from the plain integer builder in the kinds: the chunk and the record it may merge
    // into must both carry sequence numbers (0x81 to 0x83).
    return Build(this, chunk, IntSeqKinds, noxz, dup, false, true, "__LastStop_Int64SeqNumBits_TryToOverwriteDupVC",
                 "Memory resources are exhausted(Build_Int64Bits_AssocMem).\n");
}

qwrAssocMem_Comm* qwrRealObject::Build_FloatBits_AssocMem(qwrVCChunkBuf_CommFloatBits* chunk) {
    if (!chunk) return nullptr;
    // Float times try Dup whatever the chunk's flags say, and do not use NoXZ.
    return Build(this, chunk, FloatKind, false, true, true, false, "__LastStop_FloatBits_TryToOverwriteDupVC",
                 "Memory resources are exhausted(Build_Float_AssocMem).\n");
}

qwrAssocMem_Comm* qwrRealObject::Build_FloatSeqNumBits_AssocMem(qwrVCChunkBuf_CommFloatSeqNumBits* chunk) {
    if (!chunk) return nullptr;
    return Build(this, chunk, FloatSeqKind, false, true, true, true, "__LastStop_FloatBits_TryToOverwriteDupVC",
                 "Memory resources are exhausted(Build_Float_AssocMem).\n");
}

qwrAssocMem_Comm* qwrRealObject::Build_DoubleBits_AssocMem(qwrVCChunkBuf_CommDoubleBits* chunk) {
    if (!chunk) return nullptr;
    if (chunk->count == 0) {
        sysWarn("vc chunk buffer->comm.num_vc can't <= 0 in Build_DoubleBits_AssocMem()\n");
        return nullptr;
    }
    // The kind must be exactly the double one; a chunk with any other bit set gives no record.
    if (chunk->kind != QWR_VC_KIND_DOUBLE) {
        sysWarn("xtag type error in Build_DoubleBits_AssocMem().\n");
        return nullptr;
    }
    // Both merge rules are off, so every change of the chunk gets an element of its own.
    return Build(this, chunk, DoubleKind, false, false, false, false, "",
                 "Memory resources are exhausted(Build_Double_AssocMem).\n");
}

// ---- the last stop ---------------------------------------------------------------------------------

qwrDCmpVarRec* qwrRealObject::FigureOutLastStopVC(qwrVarRec* var, qwrDCmpVarRec* stop, qwaxFileType type) {
    if (!var || !stop) return nullptr;
    stop->var = var;
    stop->anchor = Last(var);
    stop->stop_count = 0;
    // A var without records is no failure: the stop comes back with a null anchor and a count of
    // 0. last_stop is not set in that case, so test the anchor before using it.
    if (!stop->anchor) return stop;
    TimeForm form;
    switch (static_cast<unsigned>(type)) {
        case 0: case 1: case 6: case 7:
            form = TimeForm::Int;
            break;
        case 2:
            form = data && data->hdr.is_dtag ? TimeForm::Double : TimeForm::Float;
            break;
        default:
            // Times of other file types are not known: the read fails.
            sysWarn("FigureOutLastStopVC(): control flow should not reach here.\n");
            // Clearing the anchor keeps the callback from treating the half-filled stop as a real
            // one.
            stop->anchor = nullptr;
            return nullptr;
    }
    qwrAssocMem_Comm* r = stop->anchor;
    if (r->count == 0) {
        stop->anchor = nullptr;
        return nullptr;
    }
    uint32_t i = r->count - 1;
    const uint64_t last = ElemTime(r, i);
    stop->last_stop = qwrLastStopXTag{static_cast<uint32_t>(last >> 32), static_cast<uint32_t>(last)};
    // Counts the last element itself and those before it at the same time, across records. For
    // stored times 10, 20, 20, 20 it is 3, the number the callback later takes off the changes
    // read again at time 20.
    stop->stop_count = 1 + CountEqualBefore(form, r, i, last);
    return stop;
}

qwrDCmpVarRec* qwrRealObject::assignStopVC(qwrVarRec* var, qwrMinMaxAnalogValRec* minmax, qwaxFileType type) {
    if (!obj_data) return nullptr;
    // One stop record is shared by the whole object, so each call overwrites the result of the one
    // before.
    qwrDCmpVarRec* stop = &obj_data->stop_vc;
    if (!FigureOutLastStopVC(var, stop, type)) return nullptr;
    stop->minmax = minmax;
    // The tail starts at the anchor, so the first forward record goes right behind what is stored.
    // With no anchor it is null and LinkForward starts at the head.
    stop->next = reinterpret_cast<qwrDCmpVarRec*>(stop->anchor);
    return stop;
}

// ---- shared helpers ---------------------------------------------------------------------------------

namespace qwrv1 {

// Walks the chain from the head, so the cost grows with the number of records. An empty chain
// gives null.
qwrAssocMem_Comm* Last(const qwrVarRec* v) {
    qwrAssocMem_Comm* r = Head(v);
    while (r && r->later) r = r->later;
    return r;
}

qwrVarRec* FindVar(const qwrData* d, int idcode) {
    if (!d || idcode <= 0) return nullptr;
    // Each tree covers a range of ids, and the var sits at the id's distance from the first: in a
    // tree of ids 101 to 200, idcode 150 is vars[49]. Trees without vars are passed over.
    const uint32_t c = static_cast<uint32_t>(idcode);
    for (const qwriTreeRec* t = d->tree_head; t != nullptr; t = t->next)
        if (t->vars && c >= t->first_id && c <= t->last_id) return &t->vars[c - t->first_id];
    return nullptr;
}

uint32_t CountEqualBefore(TimeForm f, const qwrAssocMem_Comm* r, uint32_t i, uint64_t t) {
    uint32_t n = 0;
    for (;;) {
        // At the front of a record the walk goes on at the end of the earlier one; i is set to its
        // count and lowered just below. From element 0 at time 20, with earlier times 10, 20, 20,
        // the result is 2. An empty earlier record ends the count.
        if (i == 0) {
            r = r->earlier;
            if (!r || r->count == 0) return n;
            i = r->count;
        }
        --i;
        if (!Equal(f, ElemTime(r, i), t)) return n;
        ++n;
    }
}

// A null file or an unknown type gives None, which Compare treats like integer times.
TimeForm FormOf(const qwrData* d) {
    if (!d) return TimeForm::None;
    switch (d->hdr.file_type) {
        case 0: case 1: case 6: case 7: return TimeForm::Int;
        case 2: return d->hdr.is_dtag ? TimeForm::Double : TimeForm::Float;
        default: return TimeForm::None;
    }
}

uint64_t ElemTime(const qwrAssocMem_Comm* r, uint32_t i) {
    // The index is not checked against the count; the caller must keep it in range. A null record
    // gives 0, which is also a possible time.
    if (!r) return 0;
    switch (r->type) {
        case 2: {
            auto* s = reinterpret_cast<const qwrAssocMemSameDuration*>(r);
            // Start plus index times duration, in 64 bits: start 100, duration 10 and index 3 give
            // 130. No element is read, so this works for a clock record, which has none.
            return ((uint64_t{s->start_h} << 32) | s->start_l) + uint64_t{i} * s->duration;
        }
        case 3: {
            auto* s = reinterpret_cast<const qwrAssocMemClock*>(r);
            return ((uint64_t{s->start_h} << 32) | s->start_l) + uint64_t{i} * s->duration;
        }
        case 0: case 1: {
            const unsigned char* e = qwrAssocMemElems(const_cast<qwrAssocMem_Comm*>(r)) + uint64_t{i} * r->elem_size;
            switch (r->kind & 0x7F) {
                case 1: case 4: {
                    uint32_t l;
                    std::memcpy(&l, e, 4);
                    // The high half is 0 here, both for a low-word integer time and for a float's
                    // bits.
                    return l;
                }
                case 2: case 3: {
                    uint32_t w[2];
                    std::memcpy(w, e, 8);
                    return (uint64_t{w[0]} << 32) | w[1];
                }
                case 8: {
                    uint64_t b;
                    std::memcpy(&b, e, 8);
                    return b;
                }
                default:
                    return 0;
            }
        }
        default:
            return 0;
    }
}

unsigned char* OrdValue(const qwrAssocMem_Comm* r, uint32_t i) {
    if (!r || i >= r->count) return nullptr;
    auto* e = qwrAssocMemElems(const_cast<qwrAssocMem_Comm*>(r)) + uint64_t{i} * r->elem_size;
    // Same-duration elements are the value alone, with no time in front, so no prefix is added.
    if (r->type == 2) return e;
    // Zero-one cycle and clock records store no value bytes to point to.
    if (r->type != 0) return nullptr;
    const unsigned p = qwrAssocMemPrefix(r->kind);
    return p ? e + p : nullptr;
}

unsigned ByteCount(const qwrVarRec* v) {
    if (!v) return 0;
    const unsigned b = qwrVarRecBpb(*v);
    // The code is a shift: 8 bits with code 2 take 8 x 4 = 32 bytes. Codes above 3 give 0.
    return b <= 3 ? unsigned{v->bit_count} << b : 0;
}

uint64_t FloatBits(float x) {
    // Copies the bits without converting the number: 1.0f gives 0x3F800000, with a high half of 0.
    // AsFloat is the way back and looks at the low half only.
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}
uint64_t DoubleBits(double x) {
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return b;
}
float AsFloat(uint64_t bits) {
    const uint32_t b = static_cast<uint32_t>(bits);
    float x;
    std::memcpy(&x, &b, 4);
    return x;
}
double AsDouble(uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, 8);
    return x;
}

int Compare(TimeForm f, uint64_t a, uint64_t b) {
    switch (f) {
        case TimeForm::Float: {
            const int32_t ia = static_cast<int32_t>(static_cast<uint32_t>(a));
            const int32_t ib = static_cast<int32_t>(static_cast<uint32_t>(b));
            // Subtracted in 64 bits, as the difference of two 32-bit words may not fit in 32.
            const int64_t diff = int64_t{ia} - ib;
            if (diff >= -1 && diff <= 1) return 0;
            const float x = AsFloat(a), y = AsFloat(b);
            // Zeros of opposite sign are far apart as words but compare equal here. A NaN is
            // neither less nor greater, so it also ends as 0.
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case TimeForm::Double: {
            const int64_t ia = static_cast<int64_t>(a), ib = static_cast<int64_t>(b);
            // The difference of two signed words, without overflow.
            const bool near = (ia >= ib ? static_cast<uint64_t>(ia) - static_cast<uint64_t>(ib)
                                        : static_cast<uint64_t>(ib) - static_cast<uint64_t>(ia)) <= 1;
            if (near) return 0;
            const double x = AsDouble(a), y = AsDouble(b);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        default:
            // Integer times compare as whole unsigned words, which gives time order because the
            // high word is on top.
            return a < b ? -1 : (a > b ? 1 : 0);
    }
}

namespace {
int WaveEqual(const void* elem, const void* key) {
    // Only var takes part in the comparison, so a look-up key needs no other field.
    return static_cast<const qwrDCmpVarRec*>(elem)->var == static_cast<const qwrDCmpVarRec*>(key)->var;
}
unsigned WaveHash(const void* key, const sysHashStruct*) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(static_cast<const qwrDCmpVarRec*>(key)->var);
    // The low four address bits are dropped because alignment leaves little variation in them; the
    // multiplication spreads the rest before the result is cut to unsigned.
    return static_cast<unsigned>((p >> 4) * 2654435761u);
}
}  // namespace

int InitWaveTable(sysHashStruct* table) {
    // Elements are chained through their own table_link, so an object can be in only one such
    // table at a time.
    return sysHashInit(table, 1024, 3, offsetof(qwrDCmpVarRec, table_link), WaveEqual, WaveHash,
                       "qwrRealObject::CreateObjData", nullptr);
}

qwrDCmpVarRec* FindWave(const sysHashStruct* table, const qwrVarRec* var) {
    if (!table || !table->buckets || !var) return nullptr;
    // A temporary element with nothing but var set is enough, since the hash and the comparison
    // read no more.
    qwrDCmpVarRec key{};
    key.var = const_cast<qwrVarRec*>(var);
    return static_cast<qwrDCmpVarRec*>(sysHashFind(table, &key));
}

}  // namespace qwrv1
