// Computed value changes given to the reader: the build slots, their
// flushes into value-change runs, the insertion calls of the reader object
// and of the outside client's function table, the one-slot-per-var scheme,
// strings inserted on the fly and reason codes given by a client.
#include "load/computedvc.h"

#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrVar.h"
#include "file/sidetables.h"
#include "load/load_internal.h"
#include "load/qwrRealObject.h"
#include "qwrOEMFuncTbl.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_mem.h"

namespace {

// A table keeps the count it was made with in computed_slot_count, and loops over a table use that
// count, so raising this value does not change the bounds of a table that exists already.
uint32_t g_slot_count = 7;

constexpr int kPlain = 0;
constexpr int kProp = 1;
constexpr int kTrans = 2;

// Translates the kind of the insertion under way into the pattern byte of a run. The result 0
// stands for an unknown kind, and PrepareTargetComputedVCObj refuses the insertion on it.
uint8_t PatternOfKind(int kind) {
    switch (kind) {
        case kPlain: return QWR_PAT_BUS;
        case kProp: return QWR_PAT_PROP;
        case kTrans: return QWR_PAT_TRANS;
        default: return 0;
    }
}

// The three overloads put the high word first, so {1, 5} becomes 0x100000005. The widening comes
// before the shift because a 32-bit value can't be shifted by 32.
uint64_t U64(const uint32_t t[2]) { return (uint64_t{t[0]} << 32) | t[1]; }
uint64_t U64(const qwaxXTag& t) { return (uint64_t{t.H} << 32) | t.L; }
uint64_t U64(const uint2& t) { return (uint64_t{t.H} << 32) | t.L; }

uint32_t TimeSize(const qwrVCMemHdr* h) { return qwrVCMemFullTimeWidth(h); }

// Stores a time of t bytes at p: the low word, or high word then low word.
void StoreTime(unsigned char* p, uint64_t v, uint32_t t) {
    // With a width other than 8 the high word is dropped. A delta fits in the low word because
    // PrepareTargetComputedVCObj chooses 8 bytes as soon as the first time of a run has a high
    // word, and starts a new run when a later one gets it.
    if (t == 8) {
        qwrVCStore32(p, static_cast<uint32_t>(v >> 32));
        qwrVCStore32(p + 4, static_cast<uint32_t>(v));
    } else {
        qwrVCStore32(p, static_cast<uint32_t>(v));
    }
}

// The time a flushed run starts at: its base time, or for transaction runs
// (whose times are absolute) the first entry.
uint64_t RunStart(qwrVCMemHdr* b) {
    if (b->pattern_style != QWR_PAT_TRANS) return U64(b->base_xtag);
    // The 4 is the size of a transaction index. The layout needs the value size to find the times,
    // because they lie behind the values.
    const qwrVCMemLayout L = qwrVCMemComputeLayout(b, 4);
    if (!L.ok || b->vc_elem_count == 0) return 0;
    return qwrVCLoadDelta(qwrVCMemData(b) + L.xtag_off, L.time_width);
}

}  // namespace

// The division ignores the rounding of the values to 4 bytes, so the loop corrects it. With 1-byte
// values, 4-byte times and a room of 107 bytes, 107 / 5 gives 21, but 24 + 84 = 108 does not fit,
// so the result is 20. Rounding adds at most 3 bytes, so with times of 4 bytes or more one step
// down is enough.
uint32_t qwrComputedVCCapacity(int kind, uint32_t value_size, uint32_t time_size) {
    const uint64_t room = QWR_COMPUTED_BUF_BYTES - QWR_VCMEM_HDR_SIZE;
    // A property entry takes two times, its end time and its begin time.
    const uint64_t times = kind == kProp ? 2 * uint64_t{time_size} : time_size;
    const uint64_t entry = uint64_t{value_size} + times;
    if (entry == 0) return 0;
    uint64_t cap = room / entry;
    while (cap > 0 && qwrRound4(cap * value_size) + cap * times > room) --cap;
    return static_cast<uint32_t>(cap);
}

uint32_t qwrComputedSlotCount() { return g_slot_count; }

// ---- the slot table ------------------------------------------------------------------------------

qwaxRC qwrRealObject::InitializeComputedVCObj() {
    qwrObjData20* od = obj_data20;
    if (od == nullptr) return -1;
    // A repeated call keeps the table and what its slots hold.
    if (computed_vc_obj != nullptr) return 0;
    const uint32_t n = g_slot_count;
    auto* table = static_cast<ComputedVCObj*>(
        qwrCalloc(n, sizeof(ComputedVCObj), "qwrRealObject::InitializeComputedVCObj"));
    if (table == nullptr) {
        sysWarn("computed_vc_obj: memory is exhausted.\n");
        return -3;
    }
    for (uint32_t i = 0; i < n; ++i) {
        auto* buf = static_cast<qwrVCMemHdr*>(
            qwrCalloc(1, QWR_COMPUTED_BUF_BYTES, "qwrRealObject::InitializeComputedVCObj"));
        if (buf == nullptr) {
            // Slot i has no buffer yet, so the buffers before it are the ones to give back.
            for (uint32_t k = 0; k < i; ++k) qwrFree(table[k].buf);
            qwrFree(table);
            sysWarn("computed_vc_obj->bcn_comm_vc_mem: memory is exhausted.\n");
            return -3;
        }
        buf->pattern_style = QWR_PAT_BUS;
        table[i].buf = buf;
    }
    // The table is attached to the object once every buffer exists. After a failure the object
    // still has no table, and the next insertion tries again.
    computed_vc_obj = table;
    od->computed_slot_count = n;
    od->computed_next_trans = 0;
    od->computed_target = nullptr;
    return 0;
}

// Value changes still held in the slots are dropped here. A caller that wants to keep them runs
// FlushRemainedComputedVC first, as PrepareOEMTimeBasedSchemeObj does.
void qwrRealObject::CleanUpComputedVCObj() {
    if (computed_vc_obj != nullptr) {
        const uint32_t n = obj_data20 != nullptr ? obj_data20->computed_slot_count : 0;
        for (uint32_t i = 0; i < n; ++i) qwrFree(computed_vc_obj[i].buf);
        qwrFree(computed_vc_obj);
    }
    computed_vc_obj = nullptr;
    if (obj_data20 != nullptr) {
        obj_data20->computed_slot_count = 0;
        obj_data20->computed_target = nullptr;
    }
}

// ---- choosing and preparing a slot ---------------------------------------------------------------

qwaxRC qwrRealObject::FindTargetComputedVCObj(int idcode, unsigned short& slot_idx) {
    // Slots are tried in this order: the hinted one, one that serves the var already, the first
    // empty one, and last the fullest one after a flush. With counts 3, 0, 5 and no match slot 1
    // is taken as it is; with 3, 9, 5 slot 1 is flushed first. slot_idx is hint and result at
    // once, so a caller that keeps it skips the search next time.
    qwrObjData20* od = obj_data20;
    if (od == nullptr || computed_vc_obj == nullptr) return -1;
    const uint32_t n = od->computed_slot_count;
    ComputedVCObj* t = computed_vc_obj;
    // The hint may come from an earlier table or from before another var took the slot, so both
    // its range and the idcode are checked before it is used.
    if (slot_idx < n && t[slot_idx].idcode == idcode) {
        od->computed_target = &t[slot_idx];
        return 0;
    }
    uint32_t empty = n, fullest = n;
    // The scan does not stop at an empty slot, because a later one may still serve this var. Two
    // slots for one var would split its value changes and the order check on them.
    for (uint32_t i = 0; i < n; ++i) {
        if (t[i].idcode == idcode) {
            slot_idx = static_cast<unsigned short>(i);
            od->computed_target = &t[i];
            return 0;
        }
        const uint32_t c = t[i].buf->vc_elem_count;
        if (c == 0 && empty == n) empty = i;
        if (fullest == n || c > t[fullest].buf->vc_elem_count) fullest = i;
    }
    uint32_t pick = empty;
    if (pick == n) {
        // Reached with a table of no slots, where there is nothing to flush or take.
        if (fullest == n) return -1;
        // The slot's value changes go to their own var before the slot is
        // taken; when that fails the slot stays as it is.
        if (const qwaxRC rc = FlushComputedVC(&t[fullest]); rc != 0) return rc;
        pick = fullest;
    }
    // The idcode changes after the flush, since the flush finds the var of the old value changes
    // through it.
    t[pick].idcode = idcode;
    slot_idx = static_cast<unsigned short>(pick);
    od->computed_target = &t[pick];
    return 0;
}

// On success the slot has room for one more entry with this kind, value size and time width. The
// kind is read from computed_kind, so the caller sets that before the call. The entry itself is
// written later by the InsertOne... methods.
qwaxRC qwrRealObject::PrepareTargetComputedVCObj(ComputedVCObj* obj, qwaxXTag* time, unsigned int value_size) {
    qwrObjData20* od = obj_data20;
    if (od == nullptr || obj == nullptr || obj->buf == nullptr || time == nullptr) return -1;
    qwrVCMemHdr* h = obj->buf;
    const int kind = od->computed_kind;
    const uint8_t pattern = PatternOfKind(kind);
    if (pattern == 0) {
        sysWarn("PrepareTargetComputedVCObj(): Invalid computed var type(%u).\n", static_cast<unsigned>(kind));
        h->pattern_style = QWR_PAT_BUS;
        return -1;
    }
    const bool wide = time->H != 0;
    // The order check applies while the slot holds entries. After a time of 100 another 100 is
    // accepted and 99 is refused. Once the slot is flushed an earlier time is accepted again and
    // starts a run of its own, which InsertComputedVCMem puts at its place in the chain.
    if (h->vc_elem_count != 0) {
        // Entries are deltas from the slot's first time: an earlier time
        // has no entry.
        if (U64(*time) < obj->last_time) {
            sysWarn("The computed value change of var(%d) at time (%u, %u) is earlier than the last one; refused.\n",
                    obj->idcode, time->H, time->L);
            return -1;
        }
        // A wider time, another kind of value or a full slot starts a new run.
        const bool refit = (wide && h->xtag_type == 0) || h->pattern_style != pattern || obj->value_size != value_size;
        // The flush leaves the count at 0, which leads into the new layout below. If it fails, the
        // slot keeps its old layout and content and the new value change is not taken.
        if (refit || h->vc_elem_count >= obj->capacity) {
            if (const qwaxRC rc = FlushComputedVC(obj); rc != 0) return rc;
        }
    }
    // This is a second test and not an else, because the flush above may just have emptied the
    // slot. The layout changes only here, while no entry depends on it.
    if (h->vc_elem_count == 0) {
        const uint32_t ts = wide ? 8 : 4;
        const uint32_t cap = qwrComputedVCCapacity(kind, value_size, ts);
        if (cap == 0) {
            sysWarn("A value of %u bytes does not fit a computed value-change buffer.\n", value_size);
            return -1;
        }
        // xtag_type, the time code and the low four bits of width_info all express the same time
        // width and have to agree: RunOfSlot copies the first two into the new run and takes the
        // width for its copies from the header. The other bits of format_info and width_info are
        // kept.
        h->xtag_type = wide ? 1 : 0;
        h->format_info = static_cast<uint8_t>((h->format_info & ~QWR_VCMEM_TIME_CODE_MASK) |
                                              (wide ? QWR_VCMEM_TIME_D8 : QWR_VCMEM_TIME_D4));
        h->width_info = static_cast<uint8_t>((h->width_info & 0xF0) | ts);
        h->pattern_style = pattern;
        // Transaction times are stored whole, so a run reads the same with
        // and without delta times.
        h->base_xtag = kind == kTrans ? uint2{0, 0} : uint2{time->H, time->L};
        // Capacity and value size are stored with the layout because later steps find the begin
        // times through the capacity and detect a changed value size by comparison.
        obj->capacity = cap;
        obj->value_size = value_size;
        obj->val_start = obj->val_cur = qwrVCMemData(h);
        // The times start behind the room for cap values, not behind the values present, so both
        // arrays can grow without moving. With a capacity of 10 and 1-byte values they start at
        // offset 12.
        obj->time_start = obj->time_cur = obj->val_start + qwrRound4(uint64_t{cap} * value_size);
    }
    return 0;
}

// ---- writing into the slot under way --------------------------------------------------------------

qwaxRC qwrRealObject::InsertOneValueToTarget() {
    // The value and its size come from the object's scratch fields, which the insertion sets just
    // before and clears afterwards. A null value is refused before the slot is touched.
    qwrObjData20* od = obj_data20;
    ComputedVCObj* t = od != nullptr ? od->computed_target : nullptr;
    if (t == nullptr || od->computed_value == nullptr) return -1;
    InsertOneValue(t->val_cur, od->computed_value, od->computed_value_size);
    return 0;
}

// The time is stored relative to the run's base: with a base of 1000 a time of 1250 is stored as
// 250. Transaction runs have a base of 0, so the same subtraction stores their times whole.
// last_time keeps the full 1250, because the order check compares full times.
qwaxRC qwrRealObject::InsertOneTimeToTarget() {
    qwrObjData20* od = obj_data20;
    ComputedVCObj* t = od != nullptr ? od->computed_target : nullptr;
    if (t == nullptr) return -1;
    const uint32_t ts = TimeSize(t->buf);
    const uint64_t v = U64(od->computed_time);
    StoreTime(t->time_cur, v - U64(t->buf->base_xtag), ts);
    t->time_cur += ts;
    t->last_time = v;
    return 0;
}

// A property's end time goes where a plain value change has its time, so the run is ordered by end
// times.
qwaxRC qwrRealObject::InsertOneEndTimeToTarget() { return InsertOneTimeToTarget(); }

// The begin time is stored whole because it can lie before the run's base, which is the end time
// of the first entry, and a delta could then not express it.
qwaxRC qwrRealObject::InsertOneBeginTimeToTarget() {
    qwrObjData20* od = obj_data20;
    ComputedVCObj* t = od != nullptr ? od->computed_target : nullptr;
    if (t == nullptr) return -1;
    const uint32_t ts = TimeSize(t->buf);
    // There is no cursor for begin times; the place follows from the capacity and the count. With
    // a capacity of 100, 3 entries held and 4-byte times it is (100 + 3) * 4 = 412 bytes behind
    // time_start. The call therefore has to come before the count is raised.
    unsigned char* at = t->time_start + (uint64_t{t->capacity} + t->buf->vc_elem_count) * ts;
    StoreTime(at, U64(od->computed_begin), ts);
    return 0;
}

// The count goes up last, so an entry belongs to the run once both its value and its time are
// written.
qwaxRC qwrRealObject::InsertOneBCNCommVCToTarget() {
    qwrObjData20* od = obj_data20;
    ComputedVCObj* t = od != nullptr ? od->computed_target : nullptr;
    if (t == nullptr) return -1;
    if (const qwaxRC rc = InsertOneValueToTarget(); rc != 0) return rc;
    if (const qwaxRC rc = InsertOneTimeToTarget(); rc != 0) return rc;
    ++t->buf->vc_elem_count;
    return 0;
}

// The text goes into the string table and the slot gets its index as the value. The string is
// created first, so a failure there leaves the slot unchanged.
qwaxRC qwrRealObject::InsertOneBCNPropVCToTarget() {
    qwrObjData20* od = obj_data20;
    ComputedVCObj* t = od != nullptr ? od->computed_target : nullptr;
    if (t == nullptr || od->computed_text == nullptr) return -1;
    unsigned index = 0;
    if (const qwaxRC rc = qwrDisk::CreateOneStringInStrHT(const_cast<char*>(od->computed_text), index); rc != 0) {
        sysWarn("InsertOneBCNPropVCToTarget(): Failed to create a string.\n");
        return rc;
    }
    const uint32_t word = index;
    od->computed_value = reinterpret_cast<const unsigned char*>(&word);
    od->computed_value_size = 4;
    const qwaxRC rc = InsertOneValueToTarget();
    // The pointer leads to a local variable and must not outlive this call, so it is cleared on
    // success and on failure.
    od->computed_value = nullptr;
    if (rc != 0) return rc;
    (void)InsertOneBeginTimeToTarget();
    (void)InsertOneEndTimeToTarget();
    // Raised after the begin time is stored, because the old count gives that time its place.
    ++t->buf->vc_elem_count;
    return 0;
}

// ---- flushing ----------------------------------------------------------------------------------------

qwaxRC qwrRealObject::FlushComputedVC(ComputedVCObj* obj) {
    if (obj == nullptr || obj->buf == nullptr) return -1;
    // An empty slot is a success, whatever its pattern.
    if (obj->buf->vc_elem_count == 0) return 0;
    // The pattern in the header decides, not computed_kind: the slot may have been filled by an
    // earlier insertion of another kind than the one under way.
    switch (obj->buf->pattern_style) {
        case QWR_PAT_BUS: return FlushComputedVC_BCNComm(obj);
        case QWR_PAT_PROP: return FlushComputedVC_BCNProp(obj, obj->capacity);
        case QWR_PAT_TRANS: return FlushComputedVC_BCNTrans(obj);
        default: return -1;
    }
}

namespace {

// One run from a slot's content, its arrays at the places the run's layout
// gives them; null after the message when memory is exhausted.
qwrVCMemHdr* RunOfSlot(qwrVCRegions* regions, const ComputedVCObj* obj, bool beginTimes) {
    // The run is made for the n entries held, not for the slot's capacity, so its arrays lie
    // closer together than in the slot and are copied one by one. For 3 entries in a slot of
    // capacity 200 with 4-byte times, the begin times are read 800 bytes behind time_start, while
    // the run has them at the place its own layout gives.
    const qwrVCMemHdr* h = obj->buf;
    const uint32_t n = h->vc_elem_count;
    const uint32_t ts = qwrVCMemFullTimeWidth(h);
    qwrVCRunShape shape;
    shape.pattern = h->pattern_style;
    shape.xtag_type = h->xtag_type;
    shape.time_code = static_cast<uint8_t>(h->format_info & QWR_VCMEM_TIME_CODE_MASK);
    shape.full_width = static_cast<uint8_t>(ts);
    shape.elem_size = obj->value_size;
    qwrVCMemHdr* b = regions != nullptr ? qwrVCMemNewRun(regions, QWR_VM_VALUE_CHANGE, shape, n) : nullptr;
    if (b == nullptr) {
        sysWarn("FlushComputedVC_BCNComm(): Memory is exhausted.\n");
        return nullptr;
    }
    // The stored times are deltas from this base, so it has to go along with them unchanged.
    b->base_xtag = h->base_xtag;
    const qwrVCMemLayout L = qwrVCMemComputeLayout(b, obj->value_size);
    unsigned char* d = qwrVCMemData(b);
    std::memcpy(d + L.val_off, obj->val_start, uint64_t{n} * obj->value_size);
    std::memcpy(d + L.xtag_off, obj->time_start, uint64_t{n} * ts);
    if (beginTimes) std::memcpy(d + L.xtag2_off, obj->time_start + uint64_t{obj->capacity} * ts, uint64_t{n} * ts);
    return b;
}

}  // namespace

// Turns the slot's content into a run and links it into the var's chain. The slot is emptied last,
// so after a failure at an earlier step its value changes are still there for another attempt. The
// run is freed here while it is not linked; once linked it belongs to the chain.
qwaxRC qwrRealObject::FlushComputedVC_BCNComm(ComputedVCObj* obj) {
    if (obj == nullptr || obj->buf == nullptr) return -1;
    qwrVCRegions* regions = qwrDisk::GetVCRegions();
    if (regions == nullptr || regions->InitVm(QWR_VM_VALUE_CHANGE) == nullptr) return -3;
    const bool prop = obj->buf->pattern_style == QWR_PAT_PROP;
    qwrVCMemHdr* b = RunOfSlot(regions, obj, prop);
    if (b == nullptr) return -3;
    qwrVar* var = qwrDisk::GetVarPtrByVarIdcode(obj->idcode);
    if (var == nullptr) {
        qwrVCMemFreeRun(regions, b);
        sysWarn("var_ptr can't be NULL in FlushComputedVC().\n");
        return -1;
    }
    if (const qwaxRC rc = InsertComputedVCMem(var, b); rc != 0) {
        qwrVCMemFreeRun(regions, b);
        return rc;
    }
    // The idcode stays, so the var finds its slot again at its next insertion. last_time stays
    // too, but it is not looked at while the count is 0.
    obj->buf->vc_elem_count = 0;
    obj->buf->base_xtag = uint2{0, 0};
    obj->val_cur = obj->val_start;
    obj->time_cur = obj->time_start;
    return 0;
}

// The begin times are found through the capacity, so a value that differs from the slot's own is
// refused.
qwaxRC qwrRealObject::FlushComputedVC_BCNProp(ComputedVCObj* obj, unsigned int capacity) {
    if (obj == nullptr || capacity != obj->capacity) return -1;
    return FlushComputedVC_BCNComm(obj);
}

// No separate handling is needed: the base of 0 that marks absolute times is copied with the run.
qwaxRC qwrRealObject::FlushComputedVC_BCNTrans(ComputedVCObj* obj) { return FlushComputedVC_BCNComm(obj); }

// A failing slot does not stop the others. The first failure code is returned, and the failed slot
// keeps its content. An object without a table has nothing to flush and gives 0.
qwaxRC qwrRealObject::FlushRemainedComputedVC() {
    qwrObjData20* od = obj_data20;
    if (od == nullptr || computed_vc_obj == nullptr) return 0;
    qwaxRC first = 0;
    for (uint32_t i = 0; i < od->computed_slot_count; ++i) {
        if (computed_vc_obj[i].buf->vc_elem_count == 0) continue;
        const qwaxRC rc = FlushComputedVC(&computed_vc_obj[i]);
        if (rc != 0 && first == 0) first = rc;
    }
    return first;
}

void qwrRealObject::qwrFlushEvaluatedVC() {
    if (Gen() != qwrFileGen::V2x) return;
    (void)FlushRemainedComputedVC();
}

// On 0 the chain has taken the block; on any other result the block is not linked and the caller
// still has to free it. With runs starting at 100 and 200, a block that starts at 250 is appended
// and one that starts at 150 goes between them.
qwaxRC qwrRealObject::InsertComputedVCMem(qwrVar* var, qwrVCMemHdr* block) {
    const qwrIVCContainer* t = qwrDisk::GetQwaxVCContainer();
    if (t == nullptr || var == nullptr || block == nullptr) return -1;
    qwrVCMemHdr* head = t->GetVarHeadVCMemHdr(var);
    if (head == nullptr) {
        t->SetPrevVCMemHdr(block, nullptr);
        t->SetNextVCMemHdr(block, nullptr);
        t->SetVarHeadVCMemHdr(var, block);
        t->SetVarTailVCMemHdr(var, block);
        return 0;
    }
    const uint64_t start = RunStart(block);
    // The tail is tried first, so value changes given in time order are appended without a walk
    // through the chain. A block that starts at the same time as the tail goes behind it.
    qwrVCMemHdr* tail = t->GetVarTailVCMemHdr(var);
    if (tail == nullptr || start >= RunStart(tail)) {
        if (tail == nullptr) return -1;
        t->SetPrevVCMemHdr(block, tail);
        t->SetNextVCMemHdr(block, nullptr);
        t->SetNextVCMemHdr(tail, block);
        t->SetVarTailVCMemHdr(var, block);
        return 0;
    }
    qwrVCMemHdr* at = head;
    while (at != nullptr && RunStart(at) < start) at = t->GetNextVCMemHdr(at);
    if (at == nullptr) return -1;  // not reached: the tail starts after the block
    qwrVCMemHdr* prev = t->GetPrevVCMemHdr(at);
    t->SetPrevVCMemHdr(block, prev);
    t->SetNextVCMemHdr(block, at);
    t->SetPrevVCMemHdr(at, block);
    // Without a predecessor the block lands before the old head, so the var's head has to move to
    // it.
    if (prev != nullptr)
        t->SetNextVCMemHdr(prev, block);
    else
        t->SetVarHeadVCMemHdr(var, block);
    return 0;
}

// ---- insertion calls ---------------------------------------------------------------------------------

namespace {

// Makes the object's slot table when it has none and finds the var of an
// insertion: the var, or null with the failure code in rc (-1 after
// "<who>: failed to locate the variable.\n" for an unknown idcode).
qwrVar* InsertionVar(qwrRealObject* o, int idcode, const char* who, qwaxRC& rc) {
    rc = 0;
    // The table is made at the first insertion, and again at the next one after
    // CleanUpComputedVCObj has removed it. Objects that get no insertions spend no memory on
    // buffers.
    if (o->computed_vc_obj == nullptr && (rc = o->InitializeComputedVCObj()) != 0) return nullptr;
    qwrVar* var = idcode < 0 ? nullptr : o->GetVarPtrByVarIdcode(idcode);
    if (var == nullptr) {
        sysWarn("%s: failed to locate the variable.\n", who);
        rc = -1;
    }
    return var;
}

}  // namespace

// Picks the slot, prepares it and then writes one entry. The value must have as many bytes as the
// var's byte_count, since that many are taken from it. slot_idx goes in as a hint and comes back
// as the slot used.
qwaxRC qwrRealObject::qwrInsertComputedVC(int idcode, qwaxXTag* time, unsigned char* value,
                                          unsigned short& slot_idx) {
    if (Gen() != qwrFileGen::V2x || obj_data20 == nullptr || time == nullptr || value == nullptr) return -1;
    qwaxRC why = 0;
    qwrVar* var = InsertionVar(this, idcode, "qwrInsertComputedVC", why);
    if (var == nullptr) return why;
    if (const qwaxRC rc = FindTargetComputedVCObj(idcode, slot_idx); rc != 0) return rc;
    qwrObjData20* od = obj_data20;
    // Set before the preparation, which derives the run's pattern and capacity from it.
    od->computed_kind = kPlain;
    if (const qwaxRC rc = PrepareTargetComputedVCObj(od->computed_target, time, var->byte_count); rc != 0) return rc;
    od->computed_value = value;
    od->computed_value_size = var->byte_count;
    od->computed_time[0] = time->H;
    od->computed_time[1] = time->L;
    const qwaxRC rc = InsertOneBCNCommVCToTarget();
    od->computed_value = nullptr;
    return rc;
}

// For callers that keep no hint. The search starts from slot 0 and the slot found is not handed
// back, so a var held elsewhere is looked up by a scan at each call.
qwaxRC qwrRealObject::qwrInsertComputedVC(int idcode, qwaxXTag* time, unsigned char* value) {
    unsigned short slot = 0;
    return qwrInsertComputedVC(idcode, time, value, slot);
}

qwaxRC qwrRealObject::qwrInsertComputedPropVC(int idcode, qwaxXTag* begin_time, qwaxXTag* end_time, char* value,
                                              unsigned short& slot_idx) {
    if (Gen() != qwrFileGen::V2x || obj_data20 == nullptr || begin_time == nullptr || end_time == nullptr ||
        value == nullptr)
        return -1;
    qwaxRC why = 0;
    qwrVar* var = InsertionVar(this, idcode, "qwrInsertComputedPropVC", why);
    if (var == nullptr) return why;
    // A property's value is stored as a 4-byte string index and not as the var's own bytes, so a
    // var of another type is turned away before a slot is chosen for it.
    if (!qwrDisk::IsItPropVar(qwrVarTypeByte(var))) {
        sysWarn("qwrInsertComputedPropVC(): idcode(%llu) var is not a property var. Return.\n",
                static_cast<unsigned long long>(idcode));
        return -1;
    }
    if (const qwaxRC rc = qwrDisk::InitializeStrHT(); rc != 0) return rc;
    if (const qwaxRC rc = FindTargetComputedVCObj(idcode, slot_idx); rc != 0) return rc;
    qwrObjData20* od = obj_data20;
    od->computed_kind = kProp;
    // The end time decides the order check, the time width and the base of the run; the 4 is the
    // size of the string index.
    if (const qwaxRC rc = PrepareTargetComputedVCObj(od->computed_target, end_time, 4); rc != 0) return rc;
    // The strings are read before the new one is created, the same order as in
    // qwrInsertOneStringOnTheFly.
    if (const qwaxRC rc = qwrDisk::ReadStringTypeVC(); rc != 0) {
        sysWarn("qwrInsertComputedPropVC(): Failed to read strings.\n");
        return rc;
    }
    od->computed_text = value;
    od->computed_time[0] = end_time->H;
    od->computed_time[1] = end_time->L;
    od->computed_begin[0] = begin_time->H;
    od->computed_begin[1] = begin_time->L;
    const qwaxRC rc = InsertOneBCNPropVCToTarget();
    od->computed_text = nullptr;
    return rc;
}

qwaxRC qwrRealObject::qwrInsertComputedPropVC(int idcode, qwaxXTag* begin_time, qwaxXTag* end_time, char* value) {
    unsigned short slot = 0;
    return qwrInsertComputedPropVC(idcode, begin_time, end_time, value, slot);
}

// ---- the one-slot-per-var scheme ------------------------------------------------------------------

qwaxRC qwrRealObject::qwrEnableOEMTimeBasedComputedVCScheme() {
    qwrObjData20* od = obj_data20;
    if (Gen() != qwrFileGen::V2x || od == nullptr) return -1;
    // The flag is set before the call because PrepareOEMTimeBasedSchemeObj tests it. Later calls
    // change nothing, and the outcome of the resizing does not affect the result.
    if (od->computed_time_based == 0) {
        od->computed_time_based = 1;
        (void)PrepareOEMTimeBasedSchemeObj();
    }
    return 0;
}

// Raises the slot count to the number of vars in computed_var_hs so that each can have its own
// slot. 40 vars raise 7 to 40, 5 vars leave it at 7, and 5000 vars give 1024. With 1 MiB per slot
// that limit keeps the buffers of one table to 1 GiB.
qwaxRC qwrRealObject::PrepareOEMTimeBasedSchemeObj() {
    qwrObjData20* od = obj_data20;
    if (od == nullptr || od->computed_var_hs == nullptr) return -1;
    uint32_t n = static_cast<uint32_t>(od->computed_var_hs->count);
    if (n > QWR_COMPUTED_MAX_SLOTS) n = QWR_COMPUTED_MAX_SLOTS;
    if (n > g_slot_count && od->computed_time_based == 1) {
        // What the old table holds goes to its vars before the table goes.
        if (const qwaxRC rc = FlushRemainedComputedVC(); rc != 0) return rc;
        // A table has a fixed size, so a larger one has to replace it. It is not made here: the
        // next insertion finds no table and makes one with the raised count.
        CleanUpComputedVCObj();
        g_slot_count = n;
    }
    return 0;
}

// ---- asking the client ----------------------------------------------------------------------------

qwaxRC qwrRealObject::qwrAskVC(char& wanted) {
    // Without file data the type counts as 0, which lies in neither range, so the answer is not
    // wanted.
    const int ft = data20 != nullptr ? data20->fixed_hdr.file_type : 0;
    if (Gen() == qwrFileGen::V2x && ((ft >= 8 && ft <= 13) || (ft >= 15 && ft <= 17))) {
        // Without a hook wanted keeps the value the caller gave it, unlike the other file types
        // below, where it becomes 0.
        if (oem_func_tbl.value_request_hook == nullptr) return 0;
        return oem_func_tbl.value_request_hook(oem_client_id, &wanted);
    }
    wanted = 0;
    return 0;
}

// ---- strings and reason codes ---------------------------------------------------------------------

qwaxRC qwrRealObject::qwrInsertOneStringOnTheFly(char* text, unsigned int& index) {
    if (text == nullptr || Gen() != qwrFileGen::V2x) return -1;
    if (const qwaxRC rc = qwrDisk::InitializeStrHT(); rc != 0) return rc;
    if (const qwaxRC rc = qwrDisk::ReadStringTypeVC(); rc != 0) {
        sysWarn("qwrInsertOneStringOnTheFly(): Failed to read strings.\n");
        return rc;
    }
    if (const qwaxRC rc = qwrDisk::CreateOneStringInStrHT(text, index); rc != 0) {
        sysWarn("qwrInsertOneStringOnTheFly(): Failed to create a string.\n");
        return rc;
    }
    return 0;
}

// Appends a pair of string indexes to a growing array. Equal pairs are not looked for, so a
// repeated call adds a second entry.
qwaxRC qwrRealObject::qwrInsertReasonCodeDescription(unsigned int code_str_idx, unsigned int desc_str_idx) {
    if (Gen() != qwrFileGen::V2x || data20 == nullptr) return -1;
    if (qwrDisk::DoesFileHasReasonCode()) return -1;
    qwrSideTables& t = data20->side;
    if (t.reason_desc == nullptr || t.reason_desc_count >= t.reason_desc_cap) {
        // Capacity counts pairs, not words: 128 pairs take 256 words, and a full table doubles to
        // 256 pairs.
        const uint32_t cap = t.reason_desc == nullptr ? 128 : 2 * t.reason_desc_cap;
        // Stops the growth when doubling wraps around or goes past the limit; from 0x40000000
        // pairs it would reach 0x80000000 and is refused.
        if (cap <= t.reason_desc_cap || cap > 0x7FFFFFFFu) return -1;
        auto* grown = static_cast<uint32_t*>(
            qwrCalloc(2 * uint64_t{cap}, sizeof(uint32_t), "qwrRealObject::qwrInsertReasonCodeDescription"));
        if (grown == nullptr) {
            sysWarn("Failed to allocate memory in qwrInsetReasonCodeDescription().\n");
            return -1;
        }
        if (t.reason_desc != nullptr) std::memcpy(grown, t.reason_desc, 2 * uint64_t{t.reason_desc_count} * 4);
        qwrFree(t.reason_desc);
        t.reason_desc = grown;
        t.reason_desc_cap = cap;
    }
    // Pair k occupies the words 2k and 2k + 1, so the third pair, added at a count of 2, goes to
    // words 4 and 5.
    t.reason_desc[2 * uint64_t{t.reason_desc_count}] = code_str_idx;
    t.reason_desc[2 * uint64_t{t.reason_desc_count} + 1] = desc_str_idx;
    ++t.reason_desc_count;
    data20->reason_code_desc_count = t.reason_desc_count;
    return 0;
}

// The count must equal the var's byte_count, which gives one code per byte of its value. A later
// call for the same var overwrites the codes and leaves the texts as they are.
qwaxRC qwrRealObject::qwrInsertReasonCodeByIdcode(int idcode, int count, unsigned int* codes) {
    if (Gen() != qwrFileGen::V2x || codes == nullptr || idcode < 0) return -1;
    qwrVar* var = qwrDisk::GetVarPtrByVarIdcode(idcode);
    if (var == nullptr || count <= 0 || static_cast<uint32_t>(count) != var->byte_count) return -1;
    qwaxReasonCodeElem* e = qwrDisk::CreateOneReasonCodeElem(idcode);
    if (e == nullptr) return -1;
    if (e->codes == nullptr) {
        e->codes = static_cast<int*>(qwrCalloc(static_cast<size_t>(count), sizeof(int),
                                               "qwrRealObject::qwrInsertReasonCodeByIdcode"));
        e->texts = static_cast<char**>(qwrCalloc(static_cast<size_t>(count), sizeof(char*),
                                                  "qwrRealObject::qwrInsertReasonCodeByIdcode"));
        // Both arrays exist or neither does. That lets the test on codes alone tell whether the
        // element has been set up, and a later call can try again after a failure.
        if (e->codes == nullptr || e->texts == nullptr) {
            qwrFree(e->codes);
            qwrFree(e->texts);
            e->codes = nullptr;
            e->texts = nullptr;
            e->count = 0;
            sysWarn("Failed to allocate memory.\n");
            return -3;
        }
        e->count = static_cast<uint32_t>(count);
    } else if (e->count != static_cast<uint32_t>(count)) {
        return -1;
    }
    for (int i = 0; i < count; ++i) e->codes[i] = static_cast<int>(codes[i]);
    return 0;
}

// ---- the outside client's insertion functions -------------------------------------------------------

namespace {

qwrRealObject* ActiveObject() {
    return qwrObject::oem_active_obj != nullptr ? qwrRealOf(qwrObject::oem_active_obj) : nullptr;
}

}  // namespace

// slot receives a pointer and not a copy. qwrWithOEMVar passes what it points to by reference, so
// the slot index an insertion chooses is written back there.
qwaxRC qwrLocateOEMVar(void* hdl, const char* noObject, const char* noVar, qwrRealObject*& obj, int& idcode,
                       unsigned short*& slot) {
    obj = ActiveObject();
    if (obj == nullptr) {
        sysWarn("%s", noObject);
        return -1;
    }
    if (const qwaxRC rc = obj->GetVarIdcodeVCObjIdxByOEMVarHdl(hdl, idcode, slot); rc != 0) {
        sysWarn("%s", noVar);
        sysWarn("oem_var_hdl = %p.\n", hdl);
        return rc;
    }
    return 0;
}

// The insertion runs inside the callback once the object and the var are known; otherwise the
// failure code of locating them is returned.
qwaxRC qwrToOEMInsertComputedVC(void* oem_var_hdl, qwaxXTag* time, unsigned char* value) {
    return qwrWithOEMVar(oem_var_hdl, "InsertOEMComputedVC: Failed to get OEM Active Object.\n",
                         "InsertOEMComputedVC: failed to locate the variable.\n",
                         [&](qwrRealObject* obj, int idcode, unsigned short& slot) {
                             return obj->qwrInsertComputedVC(idcode, time, value, slot);
                         });
}

qwaxRC qwrToOEMInsertComputedPropVC(void* oem_var_hdl, qwaxXTag* begin_time, qwaxXTag* end_time, char* value) {
    return qwrWithOEMVar(oem_var_hdl, "InsertOEMComputedPropVC: failed to get OEM Active Object.\n",
                         "InsertOEMComputedPropVC: failed to locate the variable.\n",
                         [&](qwrRealObject* obj, int idcode, unsigned short& slot) {
                             return obj->qwrInsertComputedPropVC(idcode, begin_time, end_time, value, slot);
                         });
}

qwaxRC qwrToOEMEnableTimeBasedInsertVCScheme() {
    qwrRealObject* obj = ActiveObject();
    if (obj == nullptr) {
        sysWarn("EnableOEMTimeBasedInsertVCScheme: failed to enable time based insert scheme.\n");
        return -1;
    }
    return obj->qwrEnableOEMTimeBasedComputedVCScheme();
}

// Empties the slot without making a run. Runs of this var that are in its chain already are not
// touched, and the slot keeps its idcode.
void qwrDiscardComputedVC(qwrRealObject* obj, int idcode) {
    if (obj == nullptr || obj->obj_data20 == nullptr || obj->computed_vc_obj == nullptr) return;
    for (uint32_t i = 0; i < obj->obj_data20->computed_slot_count; ++i) {
        ComputedVCObj& s = obj->computed_vc_obj[i];
        if (s.idcode != idcode) continue;
        // Transactions a slot still holds leave the transaction table.
        if (s.buf->pattern_style == QWR_PAT_TRANS)
            for (uint32_t k = 0; k < s.buf->vc_elem_count; ++k)
                (void)obj->FreeTransElem(obj->GetTransById(qwrVCLoad32(s.val_start + uint64_t{k} * 4)));
        // The same reset as after a flush. Capacity and value size may be left as they are,
        // because PrepareTargetComputedVCObj makes a new layout when the count is 0.
        s.buf->vc_elem_count = 0;
        s.buf->base_xtag = uint2{0, 0};
        s.val_cur = s.val_start;
        s.time_cur = s.time_start;
    }
}
