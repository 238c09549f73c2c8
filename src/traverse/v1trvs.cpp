// Iterators of a 1.x reader object: they walk the in-core records of a var
// (load/v1store.cpp), step to the next or previous value change, read the
// time, value, sequence number and glitch count of the current one, and jump
// to a time with a search that starts from the current record. Three jump
// forms serve the three time forms of 1.x files: integer {high, low}, float
// and double.
//
// The state: the var record, the current record (null before the first
// positioning) and the element index in it (VCTrvsHdlState::v1_var, v1_rec,
// idx). Values handed out point into the records, or into static buffers
// (pattern values, 8-byte reals) that the next such call overwrites.
#include <cstring>

#include "file/qwrData.h"
#include "load/qwrRealObject.h"
#include "load/v1mem.h"
#include "qwrVCIterOne.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/pool.h"

using namespace qwrv1;

// ---- making and giving back ---------------------------------------------------------------------

namespace {

// Reuses a returned handle before asking the pool. A handle on the free list holds the pointer to
// the next one in its first bytes, so that link must be read before the handle is initialised
// again. Null when neither source gives one.
qwrVCIterOne* TakeHandle(qwrRealObject* o) {
    qwrVCIterOne* h = nullptr;
    if (o->free_hdl_list != nullptr) {
        h = static_cast<qwrVCIterOne*>(o->free_hdl_list);
        void* next = nullptr;
        std::memcpy(&next, static_cast<void*>(h), sizeof next);
        o->free_hdl_list = next;
    } else if (o->hdl_pool != nullptr) {
        h = static_cast<qwrVCIterOne*>(sysGetPool(o->hdl_pool));
    }
    return h;
}

// InitRecord comes first because a reused handle still has the list link in its first bytes. The
// iterator then stands on element 0 of the var's first record; if Head answers null it is simply
// unpositioned, which the readers check for.
qwrVCIterOne* MakeOn(qwrRealObject* o, qwrVarRec* v) {
    qwrVCIterOne* h = TakeHandle(o);
    if (!h) return nullptr;
    h->InitRecord(o, nullptr);
    VCTrvsHdlState* s = h->State();
    s->v1_var = v;
    s->v1_rec = Head(v);
    s->idx = 0;
    if (o->obj_data) ++o->obj_data->live_handles;
    return h;
}

}  // namespace

qwrVCIterOne* qwrRealObject::makeVCIterOne(int idcode) {
    if (idcode <= 0 || Gen() != qwrFileGen::V1x) return nullptr;
    qwrVarRec* v = FindVar(data, idcode);
    if (!v) return nullptr;
    qwrVCIterOne* h = MakeOn(this, v);
    // Counted only once a handle exists, so a failed call leaves the var's load_word unchanged;
    // freeVCIterOne takes the count back.
    if (h) v->load_word = static_cast<uint32_t>(v->load_word + 1);
    return h;
}

qwrVCIterOne* qwrRealObject::makeOnTheFlyVCIter(const qwrVarRec* var) {
    if (!var) {
        sysCnlAssert(__FILE__, __LINE__);
        return nullptr;
    }
    // The state keeps a non-const var pointer, hence the cast.
    return MakeOn(this, const_cast<qwrVarRec*>(var));
}

void qwrRealObject::freeVCIterOne(qwrVCIterOne* hdl) {
    if (!hdl) return;
    if (VCTrvsHdlState* s = hdl->State()) {
        // Stops at 0, since a decrement below it would wrap round. The state must be read before
        // the copy below overwrites the start of the handle.
        if (s->v1_var && static_cast<uint32_t>(s->v1_var->load_word) > 0) --s->v1_var->load_word;
    }
    if (obj_data && obj_data->live_handles > 0) --obj_data->live_handles;
    // The handle's own first bytes become the list link, so it must not be used after this call.
    // It goes to the front of the list, and the next handle made on this object is this one.
    std::memcpy(static_cast<void*>(hdl), &free_hdl_list, sizeof free_hdl_list);
    free_hdl_list = hdl;
}

// ---- walking -------------------------------------------------------------------------------------

namespace {

// A short-lived wrapper over an iterator's state. It holds a pointer, and rec() and idx() give
// references, so assigning through them moves the iterator itself; only form belongs to the Walk.
struct Walk {
    VCTrvsHdlState* s;
    TimeForm form;

    // A null handle or state gives a Walk whose ok() is false; a state without an owner is usable
    // but has no time form.
    static Walk Of(qwrVCIterOne* h) {
        VCTrvsHdlState* s = h ? h->State() : nullptr;
        return Walk{s, s && s->owner ? FormOf(s->owner->data) : TimeForm::None};
    }
    bool ok() const { return s != nullptr; }
    qwrAssocMem_Comm*& rec() { return s->v1_rec; }
    uint32_t& idx() { return s->idx; }
    uint64_t now() const { return ElemTime(s->v1_rec, s->idx); }
    int cmp(uint64_t a, uint64_t b) const { return Compare(form, a, b); }

    bool Next() {
        qwrAssocMem_Comm* r = s->v1_rec;
        if (!r) return false;
        // Written as idx + 1 < count because count - 1 would wrap on an empty record.
        if (s->idx + 1 < r->count) {
            ++s->idx;
            return true;
        }
        if (r->later) {
            s->v1_rec = r->later;
            s->idx = 0;
            return true;
        }
        // No further change: the index is held on the last element, so the iterator can still be
        // read after the failed step.
        s->idx = r->count ? r->count - 1 : 0;
        return false;
    }
    bool Prev() {
        qwrAssocMem_Comm* r = s->v1_rec;
        if (!r) return false;
        if (s->idx > 0) {
            --s->idx;
            return true;
        }
        if (r->earlier) {
            s->v1_rec = r->earlier;
            // Stepping back enters the earlier record at its end. With 3 elements there the index
            // becomes 2.
            s->idx = s->v1_rec->count ? s->v1_rec->count - 1 : 0;
            return true;
        }
        // Before the first change the position is set to the very start of the var, and the step
        // is reported as failed.
        s->v1_rec = Head(s->v1_var);
        s->idx = 0;
        return false;
    }
    void ToLast(qwrAssocMem_Comm* r) {
        s->v1_rec = r;
        s->idx = r->count ? r->count - 1 : 0;
    }

    // The value changes at the current time: the iterator ends on the last
    // of them.
    unsigned Glitches() {
        const uint64_t t = now();
        unsigned n = 1 + CountEqualBefore(form, s->v1_rec, s->idx, t);
        for (;;) {
            qwrAssocMem_Comm* r = s->v1_rec;
            const uint32_t i = s->idx;
            if (i + 1 < r->count) {
                if (cmp(ElemTime(r, i + 1), t) != 0) break;
                ++s->idx;
            } else {
                // Changes of one time can run over into the next record, so the count goes on
                // there. The empty check comes before its element 0 is read.
                if (!r->later || r->later->count == 0 || cmp(ElemTime(r->later, 0), t) != 0) break;
                s->v1_rec = r->later;
                s->idx = 0;
            }
            ++n;
        }
        return n;
    }

    // The integer count: 1 on a same-duration or clock record.
    unsigned IntGlitches() { return s->v1_rec->type == 2 || s->v1_rec->type == 3 ? 1 : Glitches(); }

    // Binary search of t in the current record: the last element at or
    // before t (index 0 when none); t takes the time reached.
    void Search(uint64_t& t) {
        qwrAssocMem_Comm* r = s->v1_rec;
        if (r->count == 0) return;
        // Signed 64-bit bounds let hi fall to -1 when all elements are after t. With 10, 20, 30
        // and t = 25 the loop ends with hi = 1, so the index is 1 and t becomes 20; with t = 5 it
        // ends at -1, giving index 0 and t = 10.
        int64_t lo = 0, hi = int64_t{r->count} - 1;
        while (lo <= hi) {
            const int64_t mid = (lo + hi) / 2;
            s->idx = static_cast<uint32_t>(mid);
            const int c = cmp(ElemTime(r, s->idx), t);
            // With equal times this stops on whichever the halving meets first; Glitches
            // afterwards moves on to the last of them.
            if (c == 0) {
                t = ElemTime(r, s->idx);
                return;
            }
            if (c < 0)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        s->idx = static_cast<uint32_t>(hi > 0 ? hi : 0);
        t = ElemTime(r, s->idx);
    }
};

// The first two values double as the dir of the next RecordJump call: after a kEarlier the new
// record has been reached from the later one, which is dir 1. The numbers must stay in step with
// that.
enum JumpRC : unsigned { kEarlier = 1, kLater = 2, kDone = 3 };

// The record-level jump of the integer search (dir: 0 first record, 1
// reached from the later record, 2 from the earlier one).
unsigned RecordJump(Walk& w, unsigned dir, uint64_t& t) {
    qwrAssocMem_Comm* r = w.rec();
    // An empty record has no times to compare, so the search keeps going the way it came, and
    // forward from the start record.
    if (r->count == 0) return dir == 1 ? kEarlier : kLater;
    const uint64_t first = ElemTime(r, 0), last = ElemTime(r, r->count - 1);
    if (t < first) {
        // Coming from the earlier record means t was past its end, so t lies in the gap between
        // the two and the last change before it is that record's last. With one record ending at
        // 40 and the next starting at 60, t = 50 gives the element at 40.
        if (dir != 2) return kEarlier;
        w.ToLast(r->earlier);
        return kDone;
    }
    if (t > last) {
        // The same gap met from the other side: the later record began after t, so this record's
        // last element holds.
        if (dir != 1) return kLater;
        w.ToLast(r);
        return kDone;
    }
    if (r->type == 2 || r->type == 3) {
        const uint32_t dur = r->type == 2 ? reinterpret_cast<const qwrAssocMemSameDuration*>(r)->duration
                                          : reinterpret_cast<const qwrAssocMemClock*>(r)->duration;
        // Elements a fixed duration apart need no search: with first 100, duration 10 and t = 127
        // the index is 27 / 10 = 2, the element at 120. The last time is taken directly, and a
        // zero duration must not reach the division.
        w.idx() = t == last || dur == 0 ? r->count - 1 : static_cast<uint32_t>((t - first) / dur);
        return kDone;
    }
    w.Search(t);
    return kDone;
}

}  // namespace

// Moves to the last change at or before target and answers how many changes share its time; 0
// means no change was reached. An unpositioned iterator starts from the first record, others from
// where they stand, which keeps short jumps short.
unsigned int qwrVCIterOne::Int64_Jump(uint2& target) {
    Walk w = Walk::Of(this);
    if (!w.ok() || !w.s->v1_var) return 0;
    if (!w.rec()) {
        w.rec() = Head(w.s->v1_var);
        w.idx() = 0;
    }
    if (!w.rec()) return 0;
    uint64_t t = (uint64_t{target.H} << 32) | target.L;
    qwrRealObject* o = w.s->owner;
    qwaxTag64 lo{}, hi{};
    // A time outside the file's range fails and leaves a positioned iterator where it was. If
    // either bound cannot be had, the check is left out.
    if (o->qwrGetMinQwaxTag64(&lo) == 0 && o->qwrGetMaxQwaxTag64(&hi) == 0) {
        if (t < ((uint64_t{lo.H} << 32) | lo.L) || t > ((uint64_t{hi.H} << 32) | hi.L)) return 0;
    }
    qwrAssocMem_Comm* head = Head(w.s->v1_var);
    const uint64_t first = ElemTime(head, 0);
    // Inside the file's range but before the var's first change, the iterator goes to that change
    // and the answer is still 0.
    if (t <= first) {
        w.rec() = head;
        w.idx() = 0;
        return t == first ? w.IntGlitches() : 0;
    }
    qwrAssocMem_Comm* tail = Last(w.s->v1_var);
    // At or after the last change there is nothing to search, so long chains are not crossed for
    // it.
    if (tail->count && t >= ElemTime(tail, tail->count - 1)) {
        w.ToLast(tail);
        return w.IntGlitches();
    }
    unsigned dir = 0;
    // A chain of n records is crossed at most once each way.
    for (uint64_t guard = 0; guard < (uint64_t{1} << 40); ++guard) {
        const unsigned rc = RecordJump(w, dir, t);
        if (rc == kDone) break;
        qwrAssocMem_Comm* nextRec = rc == kEarlier ? w.rec()->earlier : w.rec()->later;
        if (!nextRec) {
            sysWarn("unknown jump return code.\n");
            return 0;
        }
        // The result code of this record becomes the direction for the next, which is how
        // RecordJump recognises a gap between two records.
        w.rec() = nextRec;
        w.idx() = 0;
        dir = rc;
    }
    // Search replaces t by the time of the element it reached, and the caller learns it here:
    // asked for 25 among 10, 20, 30, target comes back as 20.
    target = uint2{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)};
    return w.IntGlitches();
}

namespace {

// The real-time jump (float or double times by the walk's form).
unsigned RealJump(Walk& w, uint64_t t) {
    if (!w.ok() || !w.s->v1_var) return 0;
    if (!w.rec()) {
        w.rec() = Head(w.s->v1_var);
        w.idx() = 0;
    }
    if (!w.rec()) return 0;
    // Forward.
    for (;;) {
        qwrAssocMem_Comm* r = w.rec();
        const uint64_t last = r->count ? ElemTime(r, r->count - 1) : 0;
        const int c = w.cmp(last, t);
        if (c == 0) {
            w.ToLast(r);
            return w.Glitches();
        }
        if (c > 0) break;
        // t is after the var's last change, which therefore holds.
        if (!r->later) {
            w.ToLast(r);
            return w.Glitches();
        }
        // The index is not reset while records change; it is stale until ToLast, an assignment or
        // Search sets it at the end of the jump.
        w.rec() = r->later;
    }
    // Backward.
    for (;;) {
        qwrAssocMem_Comm* r = w.rec();
        const int c = w.cmp(ElemTime(r, 0), t);
        if (c == 0) {
            w.idx() = 0;
            return w.Glitches();
        }
        if (c < 0) break;
        // t is before the first change: the iterator is left on that change and 0 tells the caller
        // that nothing had happened yet.
        if (!r->earlier) {
            w.rec() = Head(w.s->v1_var);
            w.idx() = 0;
            return 0;
        }
        w.rec() = r->earlier;
    }
    // Search overwrites its argument, so it gets a copy; the check below still needs the time
    // asked for.
    uint64_t x = t;
    w.Search(x);
    if (w.cmp(ElemTime(w.rec(), w.idx()), t) > 0 && w.idx() > 0) --w.idx();
    return w.Glitches();
}

}  // namespace

unsigned int qwrVCIterOne::Float_Jump(float& target) {
    Walk w = Walk::Of(this);
    // The argument's type fixes the form, whatever form the file data gave, as the time bits must
    // be compared as floats.
    w.form = TimeForm::Float;
    const unsigned n = RealJump(w, FloatBits(target));
    // Written back even when the count is 0: a target before the first change returns as the time
    // of that change.
    if (w.ok() && w.rec()) target = AsFloat(w.now());
    return n;
}

unsigned int qwrVCIterOne::Double_Jump(double& target) {
    Walk w = Walk::Of(this);
    w.form = TimeForm::Double;
    const unsigned n = RealJump(w, DoubleBits(target));
    if (w.ok() && w.rec()) target = AsDouble(w.now());
    return n;
}

// ---- the operations behind the table -------------------------------------------------------------

char qwrVCIterOne::Increment() {
    // The char answer is 1 for a step made and 0 for none; the _Data methods below turn it into
    // the 0 and -1 of a return code.
    Walk w = Walk::Of(this);
    return w.ok() && w.Next() ? 1 : 0;
}

char qwrVCIterOne::Decrement() {
    Walk w = Walk::Of(this);
    return w.ok() && w.Prev() ? 1 : 0;
}

qwaxRC qwrVCIterOne::GotoNextVC_Data() { return Increment() ? 0 : -1; }
qwaxRC qwrVCIterOne::GotoPrevVC_Data() { return Decrement() ? 0 : -1; }

namespace {

// Writes time t of form f: 8 bytes {high, low} or a double, 4 for a float.
void PutXTag(TimeForm f, uint64_t t, void* out) {
    if (f == TimeForm::Float) {
        const uint32_t b = static_cast<uint32_t>(t);
        std::memcpy(out, &b, 4);
    } else if (f == TimeForm::Double) {
        std::memcpy(out, &t, 8);
    } else {
        const uint32_t w[2] = {static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)};
        std::memcpy(out, w, 8);
    }
}

void PutNone(TimeForm f, void* out) {
    // The mark for no time is all ones in the size of the form, so a float caller's four bytes are
    // not overrun.
    if (f == TimeForm::Float) {
        const uint32_t b = 0xFFFFFFFFu;
        std::memcpy(out, &b, 4);
    } else {
        const uint32_t w[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
        std::memcpy(out, w, 8);
    }
}

}  // namespace

qwaxRC qwrVCIterOne::GetXTag_Data(void* xtag) {
    Walk w = Walk::Of(this);
    if (!w.ok() || !xtag) return -1;
    if (w.form == TimeForm::None) {
        sysWarn("File type error in GetXTag_Data()\n");
        return -1;
    }
    // Covers an iterator not yet positioned and one on an empty record, where index 0 is already
    // past the end.
    if (!w.rec() || w.idx() >= w.rec()->count) {
        PutNone(w.form, xtag);
        return -1;
    }
    PutXTag(w.form, w.now(), xtag);
    return 0;
}

// Reads element 0 of the var's first record, whatever the iterator's position, and does not move
// it.
qwaxRC qwrVCIterOne::GetMinXTag_Data(void* xtag) {
    Walk w = Walk::Of(this);
    if (!w.ok() || !xtag) return -1;
    qwrAssocMem_Comm* head = Head(w.s->v1_var);
    if (!head || head->count == 0) {
        PutNone(TimeForm::Int, xtag);
        return -1;
    }
    if (w.form == TimeForm::None) {
        sysWarn("qwrGetMinXTag(): unknown file type.\n");
        return -1;
    }
    PutXTag(w.form, ElemTime(head, 0), xtag);
    return 0;
}

qwaxRC qwrVCIterOne::GetMaxXTag_Data(void* xtag) {
    Walk w = Walk::Of(this);
    if (!w.ok() || !xtag) return -1;
    qwrAssocMem_Comm* tail = Last(w.s->v1_var);
    if (!tail || tail->count == 0) {
        PutNone(TimeForm::Int, xtag);
        return -1;
    }
    // A file without a known form is written in the integer layout here, while the minimum refuses
    // it.
    PutXTag(w.form == TimeForm::None ? TimeForm::Int : w.form, ElemTime(tail, tail->count - 1), xtag);
    return 0;
}

qwaxRC qwrVCIterOne::GetVC_Data(unsigned char** value) {
    Walk w = Walk::Of(this);
    if (!value) return -1;
    *value = nullptr;
    if (!w.ok() || !w.rec() || w.idx() >= w.rec()->count) return -1;
    qwrAssocMem_Comm* r = w.rec();
    // One pair of buffers serves all iterators, so a pattern value from one is replaced when
    // another reads its own; copy the value to keep it.
    static unsigned char bit;
    alignas(8) static unsigned char real[8];
    switch (r->type) {
        case 0: {
            unsigned char* v = OrdValue(r, w.idx());
            if (!v) return -1;
            // The 8-byte value is copied into an aligned buffer, so the caller can read it as a
            // double wherever it lies in the record.
            if ((r->kind & 0x7F) == 8 && ByteCount(w.s->v1_var) == 8) {
                std::memcpy(real, v, 8);
                v = real;
            }
            *value = v;
            return 0;
        }
        case 1:
            // Values alternate from the initial one, so the index's lowest bit decides: initial 1
            // at index 3 gives 1 ^ 1 = 0.
            bit = static_cast<unsigned char>((reinterpret_cast<qwrAssocMemZeroOne*>(r)->initial ^ (w.idx() & 1u)) & 1u);
            *value = &bit;
            return 0;
        case 2:
            *value = OrdValue(r, w.idx());
            return *value ? 0 : -1;
        case 3:
            bit = static_cast<unsigned char>((reinterpret_cast<qwrAssocMemClock*>(r)->initial ^ (w.idx() & 1u)) & 1u);
            *value = &bit;
            return 0;
        default:
            return -1;
    }
}

qwaxRC qwrVCIterOne::GetSeqNum_Data(unsigned int* seq_num) {
    if (!seq_num) return -1;
    *seq_num = 0;
    Walk w = Walk::Of(this);
    if (!w.ok() || !w.rec() || w.idx() >= w.rec()->count) return -1;
    qwrAssocMem_Comm* r = w.rec();
    // Only records of type 0 are read for a number; for the others the call fails with *seq_num at
    // 0.
    if (r->type != 0) return -1;
    const unsigned char* e = qwrAssocMemElems(r) + uint64_t{w.idx()} * r->elem_size;
    // The kind fixes how far into the element the number lies. It is copied bytewise because the
    // element's address need not be aligned for a 4-byte read.
    switch (r->kind) {
        case 0x81: case 0x84:
            std::memcpy(seq_num, e + 4, 4);
            return 0;
        case 0x82: case 0x83:
            std::memcpy(seq_num, e + 8, 4);
            return 0;
        case 4: case 8:
            sysWarn("xtag_type error in GetSeqNum_Data()\n");
            return -1;
        default:
            return -1;
    }
}

// Counts by jumping to the iterator's own current time, so it moves the iterator to the last
// change of that time. Read the value first if the change it stands on matters.
qwaxRC qwrVCIterOne::GetGlitchNum_Data(int* glitch_num) {
    Walk w = Walk::Of(this);
    if (glitch_num) *glitch_num = 0;
    if (!w.ok() || !w.rec() || w.idx() >= w.rec()->count) return -1;
    // The count at the current time, in the file's time form.
    unsigned n;
    switch (w.form) {
        case TimeForm::Int: {
            const uint64_t t = w.now();
            // The jump writes the time reached into its argument, so it works on a local copy.
            uint2 x{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)};
            n = Int64_Jump(x);
            break;
        }
        case TimeForm::Float: {
            float f = AsFloat(w.now());
            n = Float_Jump(f);
            break;
        }
        case TimeForm::Double: {
            double x = AsDouble(w.now());
            n = Double_Jump(x);
            break;
        }
        default:
            return -1;
    }
    if (glitch_num) *glitch_num = static_cast<int>(n);
    return 0;
}

// Takes eight bytes as {high, low}. The time reached is not passed back, so the caller reads it
// with GetXTag_Data. A -1 does not mean the iterator stayed: a time before the first change leaves
// it on that change.
qwaxRC qwrVCIterOne::GotoHLTag_Data(void* xtag, int* glitch_num) {
    if (!xtag) return -1;
    uint32_t wds[2];
    std::memcpy(wds, xtag, 8);
    uint2 t{wds[0], wds[1]};
    const unsigned n = Int64_Jump(t);
    if (glitch_num) *glitch_num = static_cast<int>(n);
    return n > 0 ? 0 : -1;
}

qwaxRC qwrVCIterOne::GotoFTag_Data(void* xtag, int* glitch_num) {
    if (!xtag) return -1;
    float t;
    // Only four bytes are read, unlike the other two forms, so xtag may point to a plain float.
    std::memcpy(&t, xtag, 4);
    const unsigned n = Float_Jump(t);
    if (glitch_num) *glitch_num = static_cast<int>(n);
    return n > 0 ? 0 : -1;
}

qwaxRC qwrVCIterOne::GotoDTag_Data(void* xtag, int* glitch_num) {
    if (!xtag) return -1;
    double t;
    std::memcpy(&t, xtag, 8);
    const unsigned n = Double_Jump(t);
    if (glitch_num) *glitch_num = static_cast<int>(n);
    return n > 0 ? 0 : -1;
}

char qwrVCIterOne::extractInfo(uint2* xtag, unsigned int* seq_num) {
    Walk w = Walk::Of(this);
    if (seq_num) *seq_num = 0;
    if (!w.ok() || !w.rec() || w.idx() >= w.rec()->count) return 0;
    if (xtag) {
        // The element's time is split into two words without regard to the file's form, so for a
        // float file the low word carries the float's bits. The iterator does not move.
        const uint64_t t = w.now();
        *xtag = uint2{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)};
    }
    return 1;
}

// ---- the table entries ---------------------------------------------------------------------------

qwaxRC qwrVCIterOne::__GotoXTagV1X(qwrVCIterOne* h, void* xtag, int* g) { return h->GotoHLTag_Data(xtag, g); }
// The entries take the handle as an ordinary argument and pass on the method's return code. The
// handle must not be null, since it is dereferenced here, before the checks in the methods.
qwaxRC qwrVCIterOne::__GotoDTagV1X(qwrVCIterOne* h, void* xtag, int* g) { return h->GotoDTag_Data(xtag, g); }
qwaxRC qwrVCIterOne::__GotoFTagV1X(qwrVCIterOne* h, void* xtag, int* g) { return h->GotoFTag_Data(xtag, g); }
qwaxRC qwrVCIterOne::__GetXTagV1X(qwrVCIterOne* h, void* xtag) { return h->GetXTag_Data(xtag); }
qwaxRC qwrVCIterOne::__GetGlitchNumV1X(qwrVCIterOne* h, int* g) { return h->GetGlitchNum_Data(g); }
qwaxRC qwrVCIterOne::__GetVCV1X(qwrVCIterOne* h, unsigned char** value) { return h->GetVC_Data(value); }
qwaxRC qwrVCIterOne::__GotoPrevVCV1X(qwrVCIterOne* h) { return h->GotoPrevVC_Data(); }
qwaxRC qwrVCIterOne::__GotoNextVCV1X(qwrVCIterOne* h) { return h->GotoNextVC_Data(); }
