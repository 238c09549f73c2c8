// Formed buses: a reader-made var whose value is the concatenation of the
// values of member signals, given as idcodes in bus order. The members are
// walked backwards in time with a max-heap of their current value changes;
// the bus gets one value change at every time at which any member changes,
// each carrying the values of all members from that time on. The whole bus
// is formed at once, or (load on drawing) only around a time for the buses
// of the visible form-bus list.
//
// Each member contributes len bytes (2 on extended-VCD files, else 1) at
// member index x len, masked with 255 (or 7 on plain files of type 0); the
// placeholder idcode 0x7FFFFFFD fills its slot with mask AND 4.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "file/qwrData20.h"
#include "load/formbus_sig.h"
#include "load/objdata.h"
#include "load/qwrRealObject.h"
#include "qwrVCIterOne.h"
#include "reader/libstatics.h"
#include "sys/messages.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_heaps.h"
#include "vcmem/vc_var_access.h"

// Builds the value changes of a formed bus and keeps the list of buses that are formed while
// drawing. Both the whole-bus form and the form around a time fill a Walk with one handle, one
// value slot and one heap element per real member, then run DynamicVC_GetReady, GroupWalk and
// DynamicVC_Flush in that order. GroupWalk gathers the members that change at one time, and
// ApplyGroup writes the bus value for that time and steps those members back. With load on
// drawing, the bus is marked and listed first, because the form around a time looks up its member
// idcodes in that list. The QWR_VAR_INF_LOADED bit tells later calls whether existing bus value
// changes may be kept.
struct qwrFormBusElem : HeapXTag64Elem {};


namespace {

// As an int this is 2147483645, which is positive and so passes the negative test in MemberVar;
// callers compare against it before they look up a var.
constexpr int kPlaceholder = 0x7FFFFFFD;
// As an int32_t this is -2147483647, so a marked bus has a negative idcode and MemberVar answers
// null for it.
constexpr uint32_t kFormBusMark = 0x80000001u;
constexpr uint32_t kVarTypePlaceholderBus = 20;

// With the high word on top, two times compare as plain integers: high 1 and low 2 give
// 4294967298, later than high 0 with any low word.
uint64_t T64(const HeapXTag64Elem& e) { return (uint64_t{e.xtag_h} << 32) | e.xtag_l; }

// The var record of a member: switch sources share one hierarchy, whose
// records source 0 holds; every other object finds its own (a virtual one
// in the member's source).
qwrVar* MemberVar(qwrRealObject* o, int idcode) {
    // Negative idcodes, the form-bus mark among them, name no member and end here, before any
    // source is asked.
    if (idcode < 0) return nullptr;
    if (o->IsVrtl() && o->vrtl_file_type == 1)
        return o->sources != nullptr && o->src_count != 0 ? o->sources[0]->GetVarPtrByVarIdcode(idcode) : nullptr;
    return o->GetVarPtrByVarIdcode(idcode);
}

// Only the bus pointer is hashed, and BusEqual compares only that, so a probe element with just
// its bus set finds the entry.
unsigned BusHash(const void* k, const sysHashStruct*) {
    const auto* e = static_cast<const qwrVisibleFormBusSig*>(k);
    const auto v = reinterpret_cast<uintptr_t>(e->bus);
    return static_cast<unsigned>((v >> 4) ^ (v >> 13));
}
int BusEqual(const void* elem, const void* k) {
    return static_cast<const qwrVisibleFormBusSig*>(elem)->bus == static_cast<const qwrVisibleFormBusSig*>(k)->bus;
}

// The state of one walk over the members.
struct Walk {
    qwrRealObject* obj = nullptr;
    qwrVar* bus = nullptr;
    unsigned n = 0;
    unsigned len = 1;
    unsigned mask = 255;
    std::vector<unsigned char> value;    // the bus value (n x len)
    std::vector<unsigned char> cur;      // each member's current value (n x len)
    std::vector<unsigned char> pending;  // pending values (n x len)
    // Names the members whose slots in pending are filled; ApplyGroup copies just these and clears
    // the list after each group.
    std::vector<unsigned> pending_idx;
    // Indexed by member; the entry stays null for a placeholder, which has no value changes to
    // walk.
    std::vector<qwrVCIterOne*> hdls;
    // Owned by the walk and deleted in the destructor. A Walk must be passed by reference, since a
    // copy would delete the heap and free the handles a second time.
    HeapXTag64* heap = nullptr;
    // When false, the destructor leaves the member handles unfreed; the heap is deleted either
    // way.
    bool free_through_owner = true;
    bool inserted = false;     // a bus value change was inserted
    uint64_t last_insert = 0;  // at this time

    ~Walk() {
        for (qwrVCIterOne* h : hdls)
            if (h && free_through_owner) h->qwrFree();
        delete heap;
    }

    // Reads the member's current value change into e: 0, or the read's code.
    qwaxRC Read(HeapXTag64Elem& e) {
        qwaxXTag t{0, 0};
        unsigned char* v = nullptr;
        unsigned seq = 0;
        const qwaxRC rc = e.hdl->qwrGetXTagVCSeqNum(&t, &v, &seq);
        if (rc != 0) return rc;
        if (!v) return -1;
        e.xtag_h = t.H;
        e.xtag_l = t.L;
        e.seq_num = seq;
        // A member value may be narrower than its slot: the rest stays 0.
        const VCTrvsHdlState* st = e.hdl->State();
        // Takes the smaller of the member's width and the slot. With len 2, a one-byte member
        // gives have = 1 and its second byte becomes 0; a wider member gives only its first len
        // bytes.
        const unsigned have = st && st->var && st->var->byte_count < len ? st->var->byte_count : len;
        // The product is taken in 64 bits so that a large member count cannot wrap the offset.
        unsigned char* slot = cur.data() + uint64_t{e.member_idx} * len;
        for (unsigned k = 0; k < len; ++k) slot[k] = k < have ? static_cast<unsigned char>(v[k] & mask) : 0;
        // The element points into cur and holds no copy, so the next Read of the same member
        // changes what this pointer shows. This works because a member has one element in play at
        // a time.
        e.val = slot;
        return 0;
    }
    // Copies the member's slot from cur into the bus value; it has to run before the handle is
    // read again, as Read overwrites that slot.
    void Put(const HeapXTag64Elem& e) { std::memcpy(value.data() + uint64_t{e.member_idx} * len, e.val, len); }
    // Takes out the latest element: the last one moves to the root and sinks to its place. An
    // empty heap answers false and leaves out untouched.
    bool Pop(HeapXTag64Elem& out) {
        if (heap->count == 0) return false;
        out = heap->elem_arr[0];
        heap->elem_arr[0] = heap->elem_arr[--heap->count];
        heap->SiftDownRootElem();
        return true;
    }
    // The time of the value change before the member's current one (the
    // handle is put back): 1 with *t, 0 none, or a negative code.
    int PrevTime(const HeapXTag64Elem& e, uint64_t* t) {
        // When there is no earlier value change the handle is taken not to have moved, so no step
        // forward follows.
        if (e.hdl->qwrGotoPrevVC() != 0) return 0;
        qwaxXTag x{0, 0};
        const qwaxRC rc = e.hdl->qwrGetXTag(&x);
        // The step forward stands first in the condition so that the handle is put back even when
        // reading the time failed.
        if (e.hdl->qwrGotoNextVC() != 0 || rc != 0) return -1;
        *t = (uint64_t{x.H} << 32) | x.L;
        return 1;
    }
};

}  // namespace

// ---- settings and markers -----------------------------------------------------------------------

qwaxRC qwrRealObject::GetInitSettingOfFormBus(unsigned int& len, char& flag, unsigned int& mask) {
    const bool evcd = qwrIsEvcd() != 0;
    len = evcd ? 2 : 1;
    // flag is handed on to DynamicVC_GetReady as the choice of packing; the forming code clears it
    // when a member can carry the value 4.
    flag = evcd ? 0 : 1;
    mask = (evcd || static_cast<int>(qwrGetFileType()) != 0) ? 255 : 7;
    return 0;
}

// Overwrites the var's idcode with the mark, so the bus can no longer be found by an idcode of its
// own, only by its pointer. qwrDynamicVC_FormBusByXTag tests the mark to decide that old value
// changes must go.
qwaxRC qwrRealObject::MarkAsFormBusSignal(qwrVar* var) {
    if (!var) {
        qwrDBGPrintf("SetVarIdcode: var_ptr is NULL\n");
        return -1;
    }
    var->idcode = static_cast<int32_t>(kFormBusMark);
    return 0;
}

bool qwrRealObject::IsItFormBusSignal(qwrVar* var) {
    return var && static_cast<uint32_t>(var->idcode) == kFormBusMark;
}

// Placeholders count as read, so a list of nothing else answers true; a member without a var
// record counts as not read.
bool qwrRealObject::HaveAllVCsOfSignalsBeenRead(int* idcodes, unsigned int n) {
    if (!idcodes) return false;
    for (unsigned i = 0; i < n; ++i) {
        if (idcodes[i] == kPlaceholder) continue;
        qwrVar* v = MemberVar(this, idcodes[i]);
        if (!v || !(v->inf & QWR_VAR_INF_LOADED)) return false;
    }
    return true;
}

// ---- the whole-bus walk ---------------------------------------------------------------------------

namespace {

// Applies the group: passes over its elements, one bus value change per
// pass, then the pending values. 0, or a negative code.
qwaxRC ApplyGroup(Walk& w, std::vector<HeapXTag64Elem>& group, std::vector<HeapXTag64Elem>& deferred,
                  uint64_t group_time, bool& finished) {
    // Elements held back while the group was gathered return to the heap first, so they come out
    // again at this same time, after this group has been applied.
    for (const HeapXTag64Elem& d : deferred)
        if (const qwaxRC rc = w.heap->InsertOneElem(d); rc != 0) return rc;
    deferred.clear();
    // Each pass writes one bus value change. If a member has changes with sequence numbers 1 and 0
    // at time 10, the first pass writes the value of 1, the member stays in the group, and the
    // second pass writes the value of 0.
    while (!group.empty()) {
        std::vector<HeapXTag64Elem> stayed;
        uint32_t maxseq = 0;
        bool first_same = true;
        for (HeapXTag64Elem e : group) {
            // Must precede the step back: Read below refills the slot that e.val points to, and
            // the value at the group time would be lost.
            w.Put(e);
            // The bus value change takes the highest sequence number among the members of this
            // pass.
            if (e.seq_num > maxseq) maxseq = e.seq_num;
            if (e.hdl->qwrGotoPrevVC() != 0) {
                // This member has no value before this point, so no complete bus value exists
                // earlier. If the members' first changes are at 0 and 5, the walk ends with the
                // group at 5 and the bus begins there.
                finished = true;
                continue;
            }
            if (const qwaxRC rc = w.Read(e); rc != 0) return rc;
            const bool same = T64(e) == group_time;
            // A member now at an earlier time goes back to the heap. So does the first one still
            // at the group time with a nonzero sequence number; others at that time stay for
            // another pass.
            if (!same || (first_same && e.seq_num != 0)) {
                if (same) first_same = false;
                // Holds for the times before the group time.
                w.pending_idx.push_back(e.member_idx);
                // Kept aside and not put into value yet, because the insert below still needs the
                // bus value as it stands at the group time.
                std::memcpy(w.pending.data() + uint64_t{e.member_idx} * w.len, e.val, w.len);
                if (const qwaxRC rc = w.heap->InsertOneElem(e); rc != 0) return rc;
            } else {
                first_same = false;
                stayed.push_back(e);
                w.bus->inf |= QWR_VAR_INF_HAS_GLITCH;
            }
        }
        const qwaxXTag t{static_cast<uint32_t>(group_time >> 32), static_cast<uint32_t>(group_time)};
        if (const qwaxRC rc = w.obj->DynamicVC_InsertOneVC(&t, nullptr, nullptr, maxseq, w.value.data(), 1, 0, 0);
            rc != 0)
            return rc;
        // Two bus value changes at one time: the bus has a glitch there.
        if (w.inserted && w.last_insert == group_time) w.bus->inf |= QWR_VAR_INF_HAS_GLITCH;
        w.inserted = true;
        w.last_insert = group_time;
        group.swap(stayed);
    }
    for (unsigned idx : w.pending_idx)
        std::memcpy(w.value.data() + uint64_t{idx} * w.len, w.pending.data() + uint64_t{idx} * w.len, w.len);
    w.pending_idx.clear();
    return 0;
}

// The group walk from the latest time down. limit: at most this many groups
// (0: no limit); until: a re-form stops at or before this time. 0, or a
// negative code.
qwaxRC GroupWalk(Walk& w, bool fresh, uint64_t until, unsigned limit, bool around) {
    std::vector<HeapXTag64Elem> group, deferred;
    // Starts at the highest time there is, so the first element popped opens a group.
    uint64_t group_time = ~uint64_t{0};
    bool glitch = false, finished = false;
    unsigned groups = 0;
    HeapXTag64Elem e{};
    while (!finished && w.Pop(e)) {
        const uint64_t et = T64(e);
        if (et < group_time) {
            if (!group.empty()) {
                // The element belongs to an earlier group, but a member of the current one may
                // have a change in between. With A at 10 in the group and B popped at 5, A may
                // step back to 8 and must come out before B.
                if (const qwaxRC rc = w.heap->InsertOneElem(e); rc != 0) return rc;
                if (const qwaxRC rc = ApplyGroup(w, group, deferred, group_time, finished); rc != 0) return rc;
                glitch = false;
                continue;
            }
            // Tested only when no group is open, so stopping here leaves nothing half applied.
            // With until = 40 and changes at 60, 50 and 40, the groups 60 and 50 are formed and 40
            // is left alone.
            if ((!fresh && et <= until) || (limit && groups == limit)) break;
            ++groups;
            group_time = et;
            group.push_back(e);
            uint64_t pt = 0;
            if (e.seq_num != 0) {
                // For the element that opens a group, the walk around a time asks
                // DetectFormBusElemGlitch, which counts a failed read as no glitch; the whole-bus
                // walk uses PrevTime and ends with -1 on such a failure.
                const int p = around ? (e.hdl->DetectFormBusElemGlitch(nullptr) ? 1 : 0) : w.PrevTime(e, &pt);
                if (p < 0) return -1;
                if (around ? p == 1 : (p == 1 && pt == group_time)) glitch = true;
            }
        } else if (et == group_time) {
            // Sequence number 0 joins the group without a look at the change before it.
            if (e.seq_num == 0) {
                group.push_back(e);
            } else if (group.empty()) {
                group.push_back(e);
                if (const qwaxRC rc = ApplyGroup(w, group, deferred, group_time, finished); rc != 0) return rc;
                glitch = false;
                continue;
            } else {
                uint64_t pt = 0;
                const int p = w.PrevTime(e, &pt);
                if (p < 0) return -1;
                if (p == 0) continue;  // dropped from the walk
                if (pt != group_time) {
                    group.push_back(e);
                } else if (glitch) {
                    // A group takes one member with two changes at its time. If A and B both have
                    // two at time 10, A joins and B waits here until ApplyGroup puts it back into
                    // the heap.
                    deferred.push_back(e);
                } else {
                    group.push_back(e);
                    glitch = true;
                }
            }
        } else {
            // The heap lost its order: a damaged member run. The form fails;
            // the caller releases what the walk holds.
            sysWarn("Error happened in the heap.\n");
            return -1;
        }
        // With the heap empty no earlier element will come along to close the group, so it is
        // closed here. ApplyGroup may refill the heap, and then the loop goes on.
        if (w.heap->count == 0 && !group.empty()) {
            if (const qwaxRC rc = ApplyGroup(w, group, deferred, group_time, finished); rc != 0) return rc;
            glitch = false;
        }
    }
    // Reached with an open group when the last element popped left the loop body by the continue
    // above, past the check at its end.
    if (!finished && !group.empty() && w.heap->count == 0)
        if (const qwaxRC rc = ApplyGroup(w, group, deferred, group_time, finished); rc != 0) return rc;
    return 0;
}

// Sets up the walk's arrays: 0, -3.
qwaxRC Prepare(Walk& w, qwrRealObject* obj, qwrVar* bus, unsigned n) {
    w.obj = obj;
    w.bus = bus;
    w.n = n;
    char flag = 0;
    obj->GetInitSettingOfFormBus(w.len, flag, w.mask);
    try {
        // The zero fill matters for value and cur, because a slot starts out as 0 until a member
        // or a placeholder writes it.
        w.value.assign(uint64_t{n} * w.len, 0);
        w.cur.assign(uint64_t{n} * w.len, 0);
        w.pending.assign(uint64_t{n} * w.len, 0);
        w.hdls.assign(n, nullptr);
        // Room for n is enough, since a member is in the heap, in the group or held back, but in
        // one of them at a time.
        w.heap = new HeapXTag64(n);
    } catch (...) {
        sysWarn("Failed to allocate memory.\n");
        return -1;
    }
    if (!w.heap->IsValid()) return -3;
    return 0;
}

}  // namespace

// Where a whole-bus form on a stitch or streamlined object starts: the
// latest last time of the sources the members' same-name lists live in.
static qwaxRC StitchFormStart(qwrRealObject* o, int* idcodes, unsigned n, uint64_t& start) {
    start = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (idcodes[i] == kPlaceholder) continue;
        int* list = nullptr;
        if (const qwaxRC rc = o->GetIdcodeArrFromVrtlStitchTableByIdcode(idcodes[i], list); rc != 0) return rc;
        // A list ends at -1; the bound of src_count + 1 entries stops the loop if that end mark
        // does not come.
        for (unsigned k = 0; list != nullptr && k <= o->src_count && list[k] != -1; ++k) {
            qwrRealObject* src = nullptr;
            unsigned short index = 0;
            int real = 0;
            if (const qwaxRC rc = o->GetRealObjInfoByVirtualVarIdcode(list[k], src, index, real); rc != 0) return rc;
            qwaxTag64 m{0, 0};
            // Sources whose last times are 100 and 250 give a start of 250; a source without a
            // last time fails the whole form.
            if (src == nullptr || src->qwrGetMaxQwaxTag64(&m) != 0) return -1;
            start = std::max(start, (uint64_t{m.H} << 32) | m.L);
        }
    }
    return 0;
}

// wide only decides whether the QWR_VAR_INF_DT_35_38 bit of the members is passed on to the bus;
// the times are handled in 64 bits either way.
static qwaxRC FormWholeBus(qwrRealObject* o, qwrVar* bus, int* idcodes, unsigned n, bool wide) {
    if (!bus || !idcodes || n == 0) return -1;
    const qwrIVCContainer* t = o->GetQwaxVCContainer();
    if (!t) return -1;
    Walk w;
    w.free_through_owner = qwrFreeFormBusMember != 0;
    if (const qwaxRC rc = Prepare(w, o, bus, n); rc != 0) return rc;
    // The walk's value buffer is exactly n x len bytes, so the bus must be as wide: 8 members on
    // an extended-VCD file need 16 bytes.
    if (uint64_t{bus->byte_count} != uint64_t{n} * w.len) {
        sysWarn("The formed bus of %u bytes cannot hold %u members.\n", bus->byte_count, n);
        return -1;
    }
    unsigned len = 0, mask = 0;
    char flag = 1;
    o->GetInitSettingOfFormBus(len, flag, mask);
    qwaxTag64 last{0, 0};
    if (o->qwrGetMaxQwaxTag64(&last) != 0) return -1;
    uint64_t start = (uint64_t{last.H} << 32) | last.L;
    if (o->IsVrtl() && (o->vrtl_file_type == 3 || o->vrtl_file_type == 4)) {
        if (const qwaxRC rc = StitchFormStart(o, idcodes, n, start); rc != 0) return rc;
    }
    bool fresh = true;
    uint64_t until = 0;
    // A bus that already has value changes is only extended. If its last one is at 100 and the
    // start is 150, the walk runs from 150 down and stops at 100; if both are equal there is
    // nothing to add.
    if (t->GetVarHeadVCMemHdr(bus) != nullptr) {
        qwrVCIterOne* h = o->qwrCreateVCTrvsHdlByDynamicVar(bus);
        qwaxXTag x{0, 0};
        const bool ok = h && h->qwrGotoTheLastVC() == 0 && h->qwrGetXTag(&x) == 0;
        // Freed before the result is tested, so the failing return does not leave the handle
        // behind.
        if (h) h->qwrFree();
        if (!ok) return -1;
        const uint64_t bt = (uint64_t{x.H} << 32) | x.L;
        if (bt == start) return 0;
        if (bt > start) {
            sysWarn("Network disk lag is found.\n");
            sysWarn("To show correct signal values, please turn off \"Waveform->Auto Update\" from the menu and reload "
                    "the QWAX file.\n");
            // Forming again down to time 0 would put a second set beside the
            // value changes already formed: refused.
            return -1;
        }
        fresh = false;
        until = bt;
    }
    bool placeholder = false, stdlogic = false;
    for (unsigned i = 0; i < n; ++i) {
        if (idcodes[i] == kPlaceholder) {
            // Value 4 does not fit the two-bit packing of the builder.
            placeholder = true;
            flag = 0;
            // Both masks, 7 and 255, give 4 here. The member never enters the heap, so its slot
            // keeps this value through the whole walk.
            std::memset(w.value.data() + uint64_t{i} * w.len, static_cast<int>(w.mask & 4), w.len);
            continue;
        }
        qwrVar* mv = MemberVar(o, idcodes[i]);
        qwrVCIterOne* h = mv ? o->qwrCreateVCTrvsHdl(idcodes[i]) : nullptr;
        // Returning is enough here: the destructor of the walk deals with the handles made for the
        // members before this one.
        if (!h) return -1;
        w.hdls[i] = h;
        // A member that is itself a bus with placeholders can hold the value 4, so it rules out
        // the packing as well.
        if (qwrVarTypeByte(mv) == kVarTypePlaceholderBus) flag = 0;
        if (mv->inf & QWR_VAR_INF_DT_35_38) stdlogic = true;
        qwaxXTag at{static_cast<uint32_t>(start >> 32), static_cast<uint32_t>(start)};
        // A member whose source ends before the walk's start (stitched
        // sources end at different times) stands on its last value change.
        if (h->qwrGotoXTag(&at, nullptr) != 0) h->qwrGotoTheLastVC();
        HeapXTag64Elem e{};
        e.member_idx = i;
        e.hdl = h;
        if (const qwaxRC rc = w.Read(e); rc != 0) return rc;
        // Fills the bus value with each member's value at the start, because a group later
        // rewrites only the slots of the members that change.
        w.Put(e);
        if (const qwaxRC rc = w.heap->InsertOneElem(e); rc != 0) return rc;
    }
    // The new type is what lets a later bus recognise this one as a member with placeholders and
    // clear flag for it.
    if (placeholder) bus->inf = (bus->inf & ~QWR_VAR_INF_TYPE) | (kVarTypePlaceholderBus << QWR_VAR_INF_TYPE_SHIFT);
    if (!wide && stdlogic) bus->inf |= QWR_VAR_INF_DT_35_38;
    if (const qwaxRC rc = o->DynamicVC_GetReady(bus, 1, flag, 0, 0); rc != 0) return rc;
    qwaxRC rc = GroupWalk(w, fresh, until, 0, false);
    // Only a complete walk is flushed; after a failure the cursor is set back to the beginning and
    // the walk's code is returned.
    if (rc == 0) rc = o->DynamicVC_Flush(0);
    else o->DynamicVC_PointToBeginCursor();
    return rc;
}

// Chosen by qwrDynamicVC_FormBus when the high word of the file's last time is 0; otherwise the
// 64-bit form below is taken.
qwaxRC qwrRealObject::__XTag32_FormBus(qwrVar* bus, int* idcodes, unsigned int n) {
    return FormWholeBus(this, bus, idcodes, n, false);
}

qwaxRC qwrRealObject::__XTag64_FormBus(qwrVar* bus, int* idcodes, unsigned int n) {
    return FormWholeBus(this, bus, idcodes, n, true);
}

qwaxRC qwrRealObject::qwrDynamicVC_FormBus(qwrVar* bus, int* idcodes, unsigned int count) {
    if (!bus || !idcodes || count == 0) return 0;
    // A bus made of placeholders alone has no member that changes, so nothing is formed and the
    // answer is 0.
    bool any = false;
    for (unsigned i = 0; i < count && !any; ++i) any = idcodes[i] != kPlaceholder;
    if (!any) return 0;
    // A virtual object forms the bus from its members' handles, which walk
    // the sources the members live in.
    if (Gen() != qwrFileGen::V2x) return -1;
    if (qwrIsLoadOnDrawingEnabled()) {
        // The order counts: the bus must be marked and listed before the form, which answers -1
        // for a bus missing from the list.
        qwaxRC rc = MarkAsFormBusSignal(bus);
        if (rc == 0) rc = qwrAddToVisibleFormBusSignalList(bus, idcodes, count);
        qwaxXTag at = data20 ? data20->draw_start_xtag : qwaxXTag{0, 0};
        if (rc == 0) rc = VisibleFormBusSig_FormByXTag(bus, &at);
        return rc;
    }
    const qwrIVCContainer* t = GetQwaxVCContainer();
    // Value changes without the loaded bit may come from a form around a time. Left in place, the
    // whole-bus form would take them for its earlier part and add only what lies after them.
    if (t && t->GetVarHeadVCMemHdr(bus) != nullptr && !(bus->inf & QWR_VAR_INF_LOADED)) qwrUnloadSignals(bus);
    bus->inf |= QWR_VAR_INF_LOADED;
    qwaxTag64 last{0, 0};
    if (qwrGetMaxQwaxTag64(&last) != 0) return -1;
    return last.H != 0 ? __XTag64_FormBus(bus, idcodes, count) : __XTag32_FormBus(bus, idcodes, count);
}

// ---- forming around a time --------------------------------------------------------------------------

qwaxRC qwrRealObject::FindMinNextXTagOfTargetAndPrepareUpdateArray(int* idcodes, unsigned int n, qwaxXTag* time,
                                                                    uint2& next_time, qwrFormBusElem*& elems,
                                                                    qwrVCIterOne**& hdls) {
    elems = nullptr;
    hdls = nullptr;
    if (!idcodes || !time || n == 0) return -1;
    // Both arrays pass to the caller, which frees them also when a later step fails; only a failed
    // allocation frees them here and leaves both null.
    elems = static_cast<qwrFormBusElem*>(qwrCalloc(n, sizeof(qwrFormBusElem), "FindMinNextXTagOfTarget"));
    hdls = static_cast<qwrVCIterOne**>(qwrCalloc(n, sizeof(qwrVCIterOne*), "FindMinNextXTagOfTarget"));
    if (!elems || !hdls) {
        qwrFree(elems);
        qwrFree(hdls);
        elems = nullptr;
        hdls = nullptr;
        sysWarn("Fail to allocate memory in FindMinNextXTagOfTargetAndPrepareUpdateArray().\n");
        return -3;
    }
    const uint64_t at = (uint64_t{time->H} << 32) | time->L;
    uint64_t next = ~uint64_t{0};
    // While this is off, VisibleFormBusSig_FormByXTag returns 0 without forming, so moving member
    // handles cannot start another form through it.
    DisableFormBusOnDrawing();
    qwaxRC rc = 0;
    for (unsigned i = 0; i < n && rc == 0; ++i) {
        elems[i].member_idx = i;
        if (idcodes[i] == kPlaceholder) continue;
        qwrVCIterOne* h = MemberVar(this, idcodes[i]) ? qwrCreateVCTrvsHdl(idcodes[i]) : nullptr;
        if (!h) {
            rc = -1;
            // Breaks and does not return, so that EnableFormBusOnDrawing below still runs.
            break;
        }
        hdls[i] = h;
        elems[i].hdl = h;
        qwaxXTag x = *time;
        h->qwrGotoXTag(&x, nullptr);
        if (h->qwrGotoNextVC() == 0 && h->qwrGetXTag(&x) == 0) {
            const uint64_t t = (uint64_t{x.H} << 32) | x.L;
            // Further changes at the given time itself do not count. For time 100 and members
            // whose next changes are at 130 and 115, next becomes 115.
            if (t > at && t < next) next = t;
        }
    }
    EnableFormBusOnDrawing();
    // If no member changes after the given time, that time itself is used.
    next_time = next == ~uint64_t{0} ? uint2{time->H, time->L}
                                     : uint2{static_cast<uint32_t>(next >> 32), static_cast<uint32_t>(next)};
    return rc;
}

qwaxRC qwrRealObject::qwrDynamicVC_FormBusByXTag(qwrVar* bus, int* idcodes, unsigned int n, void* time) {
    if (!bus || !idcodes || n == 0 || !time) return -1;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!t) return -1;
    if (t->GetVarHeadVCMemHdr(bus) != nullptr) {
        // A marked bus holds only the part around an earlier time, so it is dropped and formed
        // again around the new one.
        if (qwrIsLoadOnDrawingEnabled() && IsItFormBusSignal(bus)) {
            qwrUnloadSignals(bus);
        } else {
            // Outside that case, existing value changes are kept if the members have all been
            // read; otherwise they are unloaded and formed anew.
            const bool all = HaveAllVCsOfSignalsBeenRead(idcodes, n);
            if (all) {
                bus->inf |= QWR_VAR_INF_LOADED;
                return 0;
            }
            bus->inf &= ~QWR_VAR_INF_LOADED;
            qwrUnloadSignals(bus);
        }
    }
    bus->inf &= ~QWR_VAR_INF_LOADED;
    // time points to two 32-bit words, the high one first, as VisibleFormBusSig_FormByXTag lays
    // them out.
    qwaxXTag at{static_cast<const uint32_t*>(time)[0], static_cast<const uint32_t*>(time)[1]};
    uint2 next{0, 0};
    qwrFormBusElem* elems = nullptr;
    qwrVCIterOne** hdls = nullptr;
    Walk w;
    qwaxRC rc = Prepare(w, this, bus, n);
    if (rc == 0 && uint64_t{bus->byte_count} != uint64_t{n} * w.len) rc = -1;
    if (rc == 0) rc = FindMinNextXTagOfTargetAndPrepareUpdateArray(idcodes, n, &at, next, elems, hdls);
    // Done even after a failure, so that the walk's destructor releases the handles made so far.
    // hdls is set only if Prepare succeeded, so w.hdls has its n entries.
    if (hdls)
        for (unsigned i = 0; i < n; ++i) w.hdls[i] = hdls[i];
    char flag = 1;
    if (rc == 0) {
        unsigned len = 0, mask = 0;
        GetInitSettingOfFormBus(len, flag, mask);
        for (unsigned i = 0; i < n && rc == 0; ++i) {
            if (idcodes[i] == kPlaceholder) {
                flag = 0;
                std::memset(w.value.data() + uint64_t{i} * w.len, static_cast<int>(w.mask & 4), w.len);
                continue;
            }
            // The walk starts at the next change after the asked time, not at the time itself, so
            // the bus also gets the change that ends the value shown there.
            qwaxXTag x{next.H, next.L};
            DisableFormBusOnDrawing();
            w.hdls[i]->qwrGotoXTag(&x, nullptr);
            EnableFormBusOnDrawing();
            HeapXTag64Elem e{};
            e.member_idx = i;
            e.hdl = w.hdls[i];
            rc = w.Read(e);
            if (rc == 0) {
                w.Put(e);
                rc = w.heap->InsertOneElem(e);
            }
        }
    }
    if (rc == 0) rc = DynamicVC_GetReady(bus, 1, flag, 0, 0);
    if (rc == 0) {
        DisableFormBusOnDrawing();
        // Three groups at most: for changes at 80, 95, 115 and 130 and a time of 100, the walk
        // starts at 115 and forms 115, 95 and 80.
        rc = GroupWalk(w, true, 0, 3, true);
        EnableFormBusOnDrawing();
        rc = rc == 0 ? DynamicVC_Flush(0) : (DynamicVC_PointToBeginCursor(), rc);
    }
    // Member handles always go back through their owner here.
    w.free_through_owner = true;
    qwrFree(elems);
    qwrFree(hdls);
    if (rc == 0 && HaveAllVCsOfSignalsBeenRead(idcodes, n)) bus->inf |= QWR_VAR_INF_LOADED;
    return rc;
}

// Tells whether the value change before the current one lies at the same time, taking the handle's
// own time when xtag is null. The handle is stepped forward again afterwards; a failed read or no
// earlier change answers false.
bool qwrVCIterOne::DetectFormBusElemGlitch(qwaxXTag* xtag) {
    qwaxXTag cur{0, 0};
    if (!xtag) {
        if (qwrGetXTag(&cur) != 0) return false;
        xtag = &cur;
    }
    if (qwrGotoPrevVC() != 0) return false;
    qwaxXTag x{0, 0};
    const bool same = qwrGetXTag(&x) == 0 && x.H == xtag->H && x.L == xtag->L;
    qwrGotoNextVC();
    return same;
}

// ---- the visible form-bus list ----------------------------------------------------------------------

qwaxRC qwrRealObject::InitVisibleFormBusSignalList() {
    qwrObjData20* od = obj_data20;
    if (!od) return -1;
    // Calling again is harmless: a table that exists means the pool exists too, since a failure
    // below leaves neither.
    if (od->formbus_list) return 0;
    od->formbus_pool = sysCreatePool("visible_form_bus_sig_pool", sizeof(qwrVisibleFormBusSig));
    od->formbus_list = od->formbus_pool ? sysHashCreate(1024, 0, BusEqual, BusHash, __FILE__) : nullptr;
    if (!od->formbus_list) {
        if (od->formbus_pool) sysDestroyPool(od->formbus_pool);
        od->formbus_pool = nullptr;
        qwrDBGPrintf("Failed to initialize form bus sig pool!\n");
        return -3;
    }
    return 0;
}

// Run before anything is allocated, so a list with an unknown idcode is refused with -29 and
// leaves no trace.
bool qwrRealObject::AreFormBusSigElemValid(int* const idcodes, unsigned int n) {
    for (unsigned i = 0; i < n; ++i) {
        if (idcodes[i] == kPlaceholder) continue;
        if (MemberVar(this, idcodes[i]) == nullptr) {
            qwrDBGPrintf("Invalid idcode(%d) in form bus var\n", idcodes[i]);
            return false;
        }
    }
    return true;
}

qwaxRC qwrRealObject::AddOneVisibleFormBusSignal(qwrVar* bus, int* const idcodes, unsigned int n) {
    qwrObjData20* od = obj_data20;
    if (!od || !od->formbus_list) return -1;
    qwrVisibleFormBusSig probe{nullptr, bus, nullptr, 0};
    // A bus already listed keeps its first member list and the new idcodes are ignored; the list
    // must be reset before other members can be given.
    if (sysHashLookup(od->formbus_list, &probe)) return 0;
    auto* e = static_cast<qwrVisibleFormBusSig*>(sysGetPool(od->formbus_pool));
    int* copy = static_cast<int*>(qwrMalloc(sizeof(int) * n, "qwrRealObject::AddOneVisibleFormBusSignal"));
    if (!e || !copy) {
        if (e) sysPutPool(od->formbus_pool, e);
        qwrFree(copy);
        sysWarn("Failed to allocate memory to form the bus signal.\n");
        return -3;
    }
    // The entry owns this copy, so the caller may release its array;
    // qwrResetVisibleFormBusSignalList frees the copy.
    std::memcpy(copy, idcodes, sizeof(int) * n);
    *e = qwrVisibleFormBusSig{nullptr, bus, copy, n};
    sysHashLookup(od->formbus_list, &probe);
    sysHashInsert(od->formbus_list, e);
    return 0;
}

qwaxRC qwrRealObject::AddToVisibleFormBusSignalList(qwrVar* bus, int* const idcodes, unsigned int n) {
    if (!AreFormBusSigElemValid(idcodes, n)) return -29;
    if (const qwaxRC rc = InitVisibleFormBusSignalList(); rc != 0) return rc;
    return AddOneVisibleFormBusSignal(bus, idcodes, n);
}

qwaxRC qwrRealObject::qwrAddToVisibleFormBusSignalList(qwrVar* bus, int* const idcodes, unsigned int n) {
    if (!bus || !idcodes || n == 0) return 0;
    return AddToVisibleFormBusSignalList(bus, idcodes, n);
}

// The entry returned still belongs to the list and its idcodes are gone after a reset, so it must
// not be kept across one.
qwrVisibleFormBusSig* qwrRealObject::GetVisibleFormBusSigByVarPtr(qwrVar* var) {
    qwrObjData20* od = obj_data20;
    if (!od || !od->formbus_list || !var) return nullptr;
    qwrVisibleFormBusSig probe{nullptr, var, nullptr, 0};
    return static_cast<qwrVisibleFormBusSig*>(sysHashFind(od->formbus_list, &probe));
}

// Empties the list but keeps the table and the pool, so buses can be added again without a new
// set-up.
qwaxRC qwrRealObject::qwrResetVisibleFormBusSignalList() {
    qwrObjData20* od = obj_data20;
    if (!od || !od->formbus_list) return 0;
    sysHashStruct* h = od->formbus_list;
    for (int b = 0; b < h->nBuckets; ++b) {
        for (void* p = h->buckets[b]; p;) {
            auto* e = static_cast<qwrVisibleFormBusSig*>(p);
            // The link is read before the element goes back to the pool, after which its contents
            // can no longer be relied on.
            p = e->link;
            qwrFree(e->idcodes);
            sysPutPool(od->formbus_pool, e);
        }
        h->buckets[b] = nullptr;
    }
    // The elements were unchained by hand, so the table's own counters have to be cleared to
    // match.
    h->count = 0;
    h->slot = 0;
    return 0;
}

void qwrRealObject::CleanUpVisibleFormBusSig() {
    qwrObjData20* od = obj_data20;
    if (!od) return;
    // Must come first: the idcode copies are allocations of their own, reached only through the
    // elements that go away with the table and the pool.
    qwrResetVisibleFormBusSignalList();
    if (od->formbus_list) sysHashDestroy(od->formbus_list);
    od->formbus_list = nullptr;
    if (od->formbus_pool) sysDestroyPool(od->formbus_pool);
    od->formbus_pool = nullptr;
}

qwaxRC qwrRealObject::VisibleFormBusSig_FormByXTag(qwrVar* bus, qwaxXTag* time) {
    if (!time) return -1;
    // Tested before the lookup, so a call made while members are being moved answers 0 even for a
    // bus that is not listed.
    if (IsFormBusOnDrawingDisabled()) return 0;
    qwrVisibleFormBusSig* e = GetVisibleFormBusSigByVarPtr(bus);
    if (!e) return -1;
    uint32_t at[2] = {time->H, time->L};
    return qwrDynamicVC_FormBusByXTag(bus, e->idcodes, e->n, at);
}

qwaxRC qwrVCIterOne::VisibleFormBusSig_FormByXTag(qwaxXTag* xtag) {
    VCTrvsHdlState* s = State();
    if (!s || !s->owner) return -1;
    return s->owner->VisibleFormBusSig_FormByXTag(s->var, xtag);
}

qwaxRC qwrVCIterOne::VisibleFormBusSig_FormByCurrXTag() {
    qwaxXTag x{0, 0};
    if (const qwaxRC rc = qwrGetXTag(&x); rc != 0) return rc;
    return VisibleFormBusSig_FormByXTag(&x);
}
