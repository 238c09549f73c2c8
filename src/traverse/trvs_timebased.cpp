// The time-based iterator: the value changes of several vars walked as one
// stream in (time, sequence number) order. Each listed var has an iterator of
// its own (a member); a heap holds at most one entry per member, the member's
// next value change, and each step takes the earliest entry and looks one
// value change ahead on its member.
#include <cstring>
#include <new>

#include "qwrTransInfo.h"
#include "sys/memory.h"
#include "sys/pool.h"
#include "traverse/trvs_internal.h"
#include "vcmem/offset_heaps.h"

// One entry of the heap: a member's value change. positioned: the member
// already stands on it (else on the value change before it).
struct qwrTBHeapEntry {
    qwaxXTag xtag;
    // Compared by signed difference, not by size, so only sequence numbers less than 2^31 apart
    // order reliably.
    uint32_t seq;
    uint8_t positioned;
    // Borrowed: the member belongs to the handle's members array, so an entry must not outlive it.
    qwrVCIterOne* member;
};

namespace {

constexpr const char* kTag = "qwrRealObject::qwrCreateTimeBasedVCTrvsHdl";

// Earliest first: time (high word, then low word, unsigned), then the
// sequence numbers by the sign of their 32-bit difference.
int CompareEntries(const void* a, const void* b) {
    const auto* x = static_cast<const qwrTBHeapEntry*>(a);
    const auto* y = static_cast<const qwrTBHeapEntry*>(b);
    if (x->xtag.H != y->xtag.H) return x->xtag.H < y->xtag.H ? -1 : 1;
    if (x->xtag.L != y->xtag.L) return x->xtag.L < y->xtag.L ? -1 : 1;
    // The signed difference keeps the order across a wrap of the counter: 0xFFFFFFFF against 1
    // gives -2, so 0xFFFFFFFF comes first, though it is the larger unsigned number. Entries equal
    // in time and number compare as 0, which leaves their order to the heap.
    const int32_t d = static_cast<int32_t>(x->seq - y->seq);
    return d > 0 ? 1 : d < 0 ? -1 : 0;
}

// Time and sequence number of the member's current value change: 0, or the
// failure of the read.
qwaxRC ReadKey(qwrVCIterOne* m, qwaxXTag& xtag, uint32_t& seq) {
    seq = 0;
    // A stream var is ordered by the begin time of its transaction, not by the time of the value
    // change. qwrTimeBasedVCIterOne::qwrGetXTag reports the same time, so what a client reads
    // agrees with the order of the walk.
    if (m->qwrIsItStreamVar()) {
        qwrTransInfo* info = nullptr;
        if (m->qwrGetTransInfo(info) != 0 || info == nullptr) return -1;
        xtag = qwaxXTag{info->begin_xtag.H, info->begin_xtag.L};
        unsigned s = 0;
        const qwaxRC rc = m->qwrGetSeqNum(&s);
        seq = s;
        return rc;
    }
    unsigned char* value = nullptr;
    unsigned s = 0;
    // The value is read only because the call delivers all three together; the heap key needs just
    // the time and the number.
    const qwaxRC rc = m->qwrGetXTagVCSeqNum(&xtag, &value, &s);
    seq = s;
    return rc;
}

// The heap is built by placement new in qwrMalloc memory, so it must go back through DeleteHeap,
// not through delete. One slot per member is enough, since a member has at most one entry at a
// time.
qwrHeap* NewHeap(uint32_t count) {
    void* mem = qwrMalloc(sizeof(qwrHeap), kTag);
    if (mem == nullptr) return nullptr;
    auto* h = new (mem) qwrHeap(count, sizeof(qwrTBHeapEntry), CompareEntries);
    // The constructor cannot return a failure, so it is asked for here; a heap that failed is
    // destroyed and its memory given back before null is returned.
    if (!h->IsValid()) {
        h->~qwrHeap();
        qwrFree(mem);
        return nullptr;
    }
    return h;
}

void DeleteHeap(qwrHeap* h) {
    if (h == nullptr) return;
    h->~qwrHeap();
    qwrFree(h);
}

// Gives back the first n members and the array.
void FreeMembers(qwrVCIterOne** members, unsigned n) {
    // Passing n lets a partly filled array be given back while the handle is still being made. A
    // null array is accepted.
    if (members == nullptr) return;
    for (unsigned i = 0; i < n; ++i)
        if (members[i] != nullptr) members[i]->qwrFree();
    // Inside this free function the name means the global memory release; the call in the loop
    // above is the iterator's own method of the same name.
    qwrFree(members);
}

// Puts every member with value changes in memory on its first value change
// of the walk (the last one at or before the final minimum, the first of
// several at that time) and enters it into the heap.
void InsertFirstEntries(qwrRealObject* owner, TBVCTrvsHdlState* s) {
    const uint2 t = trvFinalMin(owner);
    for (unsigned i = 0; i < s->member_count; ++i) {
        qwrVCIterOne* m = s->members[i];
        // A member left out here or by a later continue stays in the members array and is freed
        // with the handle; it just has no entry, so the walk never visits it.
        if (!m->qwrHasIncoreVC()) continue;
        // Each member jumps with its own copy, so t stays unchanged for the comparisons below and
        // for the next member.
        uint2 target = t;
        m->qwrGotoXTag(&target, nullptr);
        uint2 x{0, 0};
        // The result of the jump is not looked at; whether the member stands on a readable value
        // change is decided here.
        if (m->qwrGetXTag(&x) != 0) continue;
        if (trvAboveFinalMax(owner, x)) continue;
        if (trvCmp(x, t) == 0) {
            // Back to the first value change at t.
            while (m->qwrGotoPrevVC() == 0) {
                uint2 p{0, 0};
                if (m->qwrGetXTag(&p) != 0 || trvCmp(p, t) != 0) {
                    // One step too far back: return to the first value change at t. With changes
                    // at 5, 10, 10 and t = 10, a member on the second 10 goes to the first 10,
                    // then to 5, and comes forward again to the first 10.
                    m->qwrGotoNextVC();
                    break;
                }
            }
        }
        qwrTBHeapEntry e{};
        if (ReadKey(m, e.xtag, e.seq) != 0) continue;
        // The member already stands on this value change, so qwrGotoNextVC must not move it when
        // it takes the entry; otherwise the first change would be skipped.
        e.positioned = 1;
        e.member = m;
        s->heap->InsertElem(&e);
    }
}

}  // namespace

// ---- making and giving back ----------------------------------------------------------------------

qwrTimeBasedVCIterOne* qwrRealObject::qwrCreateTimeBasedVCTrvsHdl(unsigned int count, int* const idcodes) {
    if (Gen() == qwrFileGen::V1x) {
        sysWarn("qwrCreateTimeBasedVCTrvsHdl() is not supported for QWAX file in v1.x format.\n");
        return nullptr;
    }
    if (idcodes == nullptr) {
        sysWarn("sig_arr is null.\n");
        return nullptr;
    }
    // A count of 0 still allocates one slot, so null means only a failed allocation. Such a handle
    // is created without members and has no current value change.
    auto** members =
        static_cast<qwrVCIterOne**>(qwrCalloc(count == 0 ? 1 : count, sizeof(qwrVCIterOne*), kTag));
    if (members == nullptr) {
        TRV_CHECK();
        return nullptr;
    }
    // The first var decides the kind and all others must match it. This way a handle answers
    // either the transaction calls or the value calls for its whole walk, never a mix that changes
    // with the current member.
    char stream = 0;
    for (unsigned i = 0; i < count; ++i) {
        qwrVCIterOne* m = qwrCreateVCTrvsHdl(idcodes[i]);
        if (m == nullptr) {
            // Slot i is not filled yet, so only the i members before it go back. In the mixed-kind
            // case below the new member is already stored, hence i + 1.
            FreeMembers(members, i);
            return nullptr;
        }
        members[i] = m;
        const char st = m->qwrIsItStreamVar();
        if (i == 0) {
            stream = st;
        } else if (st != stream) {
            sysWarn("qwrCreateTimeBasedVCTrvsHdl() can't create mix signal type in one time-base vc_trvs_hdl.\n");
            FreeMembers(members, i + 1);
            return nullptr;
        }
    }

    qwrTimeBasedVCIterOne* hdl = nullptr;
    if (tb_hdl_list != nullptr) {
        hdl = static_cast<qwrTimeBasedVCIterOne*>(tb_hdl_list);
        void* next = nullptr;
        // A freed handle carries the link to the next free one in its first bytes, written by
        // FreeTimeBasedVCTrvsHdl. It is copied as bytes because no pointer object of that type is
        // declared there.
        std::memcpy(&next, static_cast<void*>(hdl), sizeof next);
        tb_hdl_list = next;
    } else {
        // The pool is made on first use and kept in the object for later handles; freed handles
        // are reused from the list before the pool is asked again.
        if (tb_hdl_pool == nullptr) {
            tb_hdl_pool = sysCreatePool("tb_vc_trvs_obj_pool", static_cast<int>(sizeof(qwrTimeBasedVCIterOne)));
            if (tb_hdl_pool == nullptr) {
                sysWarn("qwrCreateTimeBasedVCTrvsHdl() : Memory resources are exhausted.\n");
                FreeMembers(members, count);
                return nullptr;
            }
        }
        hdl = static_cast<qwrTimeBasedVCIterOne*>(sysGetPool(tb_hdl_pool));
        if (hdl == nullptr) {
            FreeMembers(members, count);
            return nullptr;
        }
    }

    qwrHeap* heap = NewHeap(count == 0 ? 1 : count);
    if (heap == nullptr) {
        sysWarn("Memory allocation failed in qwrCreateTimeBasedVCTrvsHdl().\n");
        FreeMembers(members, count);
        // InitRecord has not run, so the handle's state is unset or left from an earlier use and
        // must not reach FreeTimeBasedVCTrvsHdl. The members are freed directly and the handle is
        // linked into the free list by hand.
        std::memcpy(static_cast<void*>(hdl), &tb_hdl_list, sizeof tb_hdl_list);
        tb_hdl_list = hdl;
        return nullptr;
    }
    // From here the handle owns the members and the heap, so a later failure gives everything back
    // through FreeTimeBasedVCTrvsHdl.
    hdl->InitRecord(this, members, count, heap);
    TBVCTrvsHdlState* s = hdl->State();
    InsertFirstEntries(this, s);
    // No member has a value change in range: the handle is still returned, but current stays null,
    // so moves and reads on it fail or give their defaults.
    if (heap->count == 0) return hdl;
    s->current = static_cast<qwrTBHeapEntry*>(qwrCalloc(1, sizeof(qwrTBHeapEntry), kTag));
    if (s->current == nullptr) {
        FreeTimeBasedVCTrvsHdl(hdl);
        return nullptr;
    }
    // Takes the earliest entry at once, so the client can read the first value change without
    // moving first.
    hdl->qwrGotoNextVC();
    return hdl;
}

void qwrRealObject::FreeTimeBasedVCTrvsHdl(qwrTimeBasedVCIterOne* hdl) {
    if (hdl == nullptr) return;
    // The state must be released before the handle is linked into the free list, because the link
    // overwrites the start of the object.
    if (TBVCTrvsHdlState* s = hdl->State()) {
        FreeMembers(s->members, s->member_count);
        DeleteHeap(s->heap);
        qwrFree(s->current);
    }
    std::memcpy(static_cast<void*>(hdl), &tb_hdl_list, sizeof tb_hdl_list);
    tb_hdl_list = hdl;
}

void qwrTimeBasedVCIterOne::InitRecord(qwrRealObject* owner, qwrVCIterOne** members, unsigned int count,
                                       qwrHeap* heap) {
    // Memory from the pool or the free list may hold old contents. Clearing it also leaves current
    // null, which CurrentMember takes as no current value change.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    // The state lies inside the handle itself, so a bytewise copy of a handle would still point at
    // the state of the first one.
    m_state = &m_st;
    m_st.owner = owner;
    m_st.members = members;
    m_st.member_count = count;
    m_st.heap = heap;
}

void qwrTimeBasedVCIterOne::qwrFree() {
    if (m_state == nullptr || m_state->owner == nullptr) return;
    m_state->owner->FreeTimeBasedVCTrvsHdl(this);
}

qwrVCIterOne* qwrTimeBasedVCIterOne::CurrentMember() const {
    // Null when the handle has no entry at all. The reading calls below go through this, so each
    // must handle a null member.
    return m_state != nullptr && m_state->current != nullptr ? m_state->current->member : nullptr;
}

// ---- walking ---------------------------------------------------------------------------------------

qwaxRC qwrTimeBasedVCIterOne::qwrGotoNextVC() {
    // With A at 10 and 30 and B at 20, the heap starts as A10, B20. The first step takes A10,
    // enters A30 and moves A back to 10; the second takes B20, after which B has no more; the
    // third takes A30 and moves A onto it.
    TBVCTrvsHdlState* s = m_state;
    // At the end of the walk current is left as it was, so the last value change can still be read
    // after a failed step.
    if (s == nullptr || s->heap == nullptr || s->heap->count == 0 || s->current == nullptr) return -1;
    qwrTBHeapEntry e{};
    if (s->heap->RemoveMinElem(&e) != 0) return -1;
    s->current->xtag = e.xtag;
    s->current->seq = e.seq;
    s->current->member = e.member;
    qwrVCIterOne* m = e.member;
    // An entry made by looking ahead left its member one value change short, so the member is
    // moved onto it now.
    if (!e.positioned) m->qwrGotoNextVC();
    // Look one value change ahead; the member leaves the walk after its last.
    if (m->qwrGotoNextVC() != 0) return 0;
    qwrTBHeapEntry next{};
    if (ReadKey(m, next.xtag, next.seq) != 0) {
        if (m->qwrIsItStreamVar()) TRV_CHECK();
        // The next value change has no readable key, so the member gets no new entry and leaves
        // the walk. It still goes back, because the value change just taken is the one to be read.
        m->qwrGotoPrevVC();
        return 0;
    }
    // Matches the step back below: when this entry is taken, the member will stand one value
    // change before it.
    next.positioned = 0;
    next.member = m;
    s->heap->InsertElem(&next);
    // The reading calls ask the member, not the copied key in current, so the member must stand on
    // the current value change when this returns.
    m->qwrGotoPrevVC();
    return 0;
}

// ---- reading the current value change ----------------------------------------------------------------

qwaxRC qwrTimeBasedVCIterOne::qwrGetVarIdcode(int* idcode) {
    if (idcode == nullptr) return -1;
    *idcode = -1;
    qwrVCIterOne* m = CurrentMember();
    if (m == nullptr || m->State() == nullptr || m->State()->var == nullptr) return -1;
    *idcode = m->State()->var->idcode;
    return 0;
}

qwaxRC qwrTimeBasedVCIterOne::qwrGetXTag(void* xtag) {
    if (xtag == nullptr) return -1;
    qwrVCIterOne* m = CurrentMember();
    if (m == nullptr) {
        // Without a current value change the client still gets a defined time, 0:0, along with the
        // failure.
        std::memset(xtag, 0, sizeof(qwaxXTag));
        return -1;
    }
    if (m->qwrIsItStreamVar()) {
        qwrTransInfo* info = nullptr;
        const qwaxRC rc = m->qwrGetTransInfo(info);
        const qwaxXTag t = rc == 0 && info != nullptr ? qwaxXTag{info->begin_xtag.H, info->begin_xtag.L} : qwaxXTag{0, 0};
        std::memcpy(xtag, &t, sizeof t);
        return rc;
    }
    return m->qwrGetXTag(xtag);
}

qwaxRC qwrTimeBasedVCIterOne::qwrGetVC(unsigned char** value) {
    if (value == nullptr) return -1;
    *value = nullptr;
    qwrVCIterOne* m = CurrentMember();
    // The value of a stream var is a transaction id, which is served by the transaction calls
    // instead.
    if (m == nullptr || m->qwrIsItStreamVar()) return -1;
    return m->qwrGetVC(value);
}

qwaxRC qwrTimeBasedVCIterOne::qwrGetSeqNum(unsigned int* seq_num) {
    if (seq_num == nullptr) return -1;
    *seq_num = 0;
    qwrVCIterOne* m = CurrentMember();
    return m != nullptr ? m->qwrGetSeqNum(seq_num) : -1;
}

qwaxRC qwrTimeBasedVCIterOne::qwrGetVarIdcodeXTagVCSeqNum(int* idcode, qwaxXTag* xtag, unsigned char** value,
                                                          unsigned int* seq_num) {
    if (idcode == nullptr || xtag == nullptr || value == nullptr || seq_num == nullptr) return -1;
    qwrVCIterOne* m = CurrentMember();
    if (m == nullptr || m->qwrIsItStreamVar()) return -1;
    const qwaxRC a = qwrGetVarIdcode(idcode);
    const qwaxRC b = m->qwrGetXTagVCSeqNum(xtag, value, seq_num);
    // Both reads are made whatever the first returns, so on -1 some of the outputs may already be
    // set.
    return a == 0 && b == 0 ? 0 : -1;
}

qwaxRC qwrTimeBasedVCIterOne::qwrGetTransInfo(qwrTransInfo*& info) {
    qwrVCIterOne* m = CurrentMember();
    // On this refusal info is left untouched, so the caller must check the result before using it.
    if (m == nullptr || !m->qwrIsItStreamVar()) return -1;
    return m->qwrGetTransInfo(info);
}

qwaxRC qwrTimeBasedVCIterOne::qwrGetGlitchNum(int* glitch_num) {
    if (glitch_num == nullptr) return -1;
    qwrVCIterOne* m = CurrentMember();
    if (m == nullptr) {
        *glitch_num = -1;
        return -1;
    }
    return m->qwrGetGlitchNum(glitch_num);
}

unsigned int qwrTimeBasedVCIterOne::qwrGetBitSize() {
    qwrVCIterOne* m = CurrentMember();
    return m != nullptr ? m->qwrGetBitSize() : 0;
}

unsigned int qwrTimeBasedVCIterOne::qwrGetByteCount() {
    qwrVCIterOne* m = CurrentMember();
    return m != nullptr ? m->qwrGetByteCount() : 0;
}

qwaxBytesPerBit qwrTimeBasedVCIterOne::qwrGetBytesPerBit() {
    qwrVCIterOne* m = CurrentMember();
    return m != nullptr ? m->qwrGetBytesPerBit() : static_cast<qwaxBytesPerBit>(0);
}

qwaxVarType qwrTimeBasedVCIterOne::qwrGetVarType() {
    qwrVCIterOne* m = CurrentMember();
    return m != nullptr ? m->qwrGetVarType() : static_cast<qwaxVarType>(64);
}

char qwrTimeBasedVCIterOne::qwrIsItPropVar() const {
    qwrVCIterOne* m = CurrentMember();
    return m != nullptr ? m->qwrIsItPropVar() : 0;
}

char qwrTimeBasedVCIterOne::qwrIsItStreamVar() const {
    qwrVCIterOne* m = CurrentMember();
    return m != nullptr ? m->qwrIsItStreamVar() : 0;
}

qwaxRC qwrTimeBasedVCIterOne::qwrGetTransVal(unsigned int& id, char*& label, qwaxXTag& begin, qwaxXTag& end,
                                             qwaxTransStatus& status, unsigned short& attr_count,
                                             unsigned short*& attr_handles, unsigned char**& attr_values,
                                             unsigned int& seq_num, unsigned int& w0, unsigned int& w1,
                                             unsigned int& w2, unsigned int& w3) {
    qwrVCIterOne* m = CurrentMember();
    // Nothing is written to the outputs on this refusal, unlike in qwrVCIterOne::qwrGetTransVal,
    // which sets defaults before it can fail.
    if (m == nullptr || !m->qwrIsItStreamVar()) return -1;
    return m->qwrGetTransVal(id, label, begin, end, status, attr_count, attr_handles, attr_values, seq_num, w0, w1,
                             w2, w3);
}

qwaxRC qwrTimeBasedVCIterOne::qwrGetTransVal(unsigned int& id, char*& label, qwaxXTag& begin, qwaxXTag& end,
                                             qwaxTransStatus& status, unsigned short& attr_count,
                                             unsigned short*& attr_handles, unsigned char**& attr_values,
                                             unsigned int& seq_num) {
    qwrVCIterOne* m = CurrentMember();
    if (m == nullptr || !m->qwrIsItStreamVar()) return -1;
    return m->qwrGetTransVal(id, label, begin, end, status, attr_count, attr_handles, attr_values, seq_num);
}
