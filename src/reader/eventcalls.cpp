// The reader object's event calls: events and their call stacks by id,
// unconfirmed events, the stream maxima of delta ids and value-change
// counts, unfinished events of a file still being written, and the object
// list's begin ids (decode/event_*.cpp keeps the tables).
//
// A split virtual file holds its events in consecutive ranges of virtual
// ids, one range per source in source order, each as long as the source's
// event count; the local id is the virtual id minus the ranges before.
#include "file/opendata.h"
#include "file/qwrData20.h"
#include "file/sidetables.h"
#include "load/qwrRealObject.h"
#include "qwrEventData.h"
#include "sys/qwaxoff.h"
#include "sys/settings.h"

namespace {

enum Mode { kSplit = 2 };

constexpr int64_t kNoEvent = QWR_EVENT_END_UNKNOWN;

uint64_t EventCount(const qwrRealObject* o) {
    const qwrData20* d = o->data20;
    return d != nullptr ? qwaxOffToU64(d->close_hdr.event_count, d->machine_endian_type) : 0;
}

// The source of virtual event id of a split file and the id in it; null
// when no range holds it.
qwrRealObject* SourceOfEvent(qwrRealObject* v, int64_t id, int64_t& local) {
    if (id < 0) return nullptr;
    uint64_t bound = 0;
    for (uint16_t i = 0; v->sources != nullptr && i < v->src_count; ++i) {
        qwrRealObject* s = v->sources[i];
        const uint64_t before = bound;
        bound += s != nullptr && s->Gen() == qwrFileGen::V2x ? EventCount(s) : 0;
        if (static_cast<uint64_t>(id) < bound) {
            local = static_cast<int64_t>(static_cast<uint64_t>(id) - before);
            return s;
        }
    }
    return nullptr;
}

// The source and real idcode a split file maps idcode to.
qwrRealObject* SourceOfIdcode(qwrRealObject* v, int idcode, int& real) {
    return v->vrtl_file_type == kSplit ? v->GetRealObjAndVarIdcodeByVirtualVarIdcode(idcode, real) : nullptr;
}

}  // namespace

qwaxRC qwrRealObject::qwrGetEventDataById(long long id, qwrEventDataElem*& elem) {
    elem = nullptr;
    if (IsVrtl()) {
        int64_t local = 0;
        qwrRealObject* s = vrtl_file_type == kSplit ? SourceOfEvent(this, id, local) : nullptr;
        return s != nullptr ? s->qwrGetEventDataById(local, elem) : -1;
    }
    if (Gen() != qwrFileGen::V2x || id == -1) return -1;
    return GetEventDataById(id, elem);
}

qwaxRC qwrRealObject::qwrGetCallStackByEventIdcode(long long id, qwaxEventCallStack*& frames, unsigned int& count) {
    if (IsVrtl()) {
        int64_t local = 0;
        qwrRealObject* s = vrtl_file_type == kSplit ? SourceOfEvent(this, id, local) : nullptr;
        return s != nullptr ? s->qwrGetCallStackByEventIdcode(local, frames, count) : -1;
    }
    if (Gen() != qwrFileGen::V2x) return -1;
    if (id == kNoEvent) {
        count = 0;
        frames = nullptr;
        return 0;
    }
    return GetEventCallStackByEventId(id, frames, count);
}

qwaxRC qwrRealObject::qwrDestroyCallStackDataByEventIdcode(long long id) {
    if (IsVrtl()) {
        int64_t local = 0;
        qwrRealObject* s = vrtl_file_type == kSplit ? SourceOfEvent(this, id, local) : nullptr;
        return s != nullptr ? s->qwrDestroyCallStackDataByEventIdcode(local) : -1;
    }
    if (Gen() != qwrFileGen::V2x) return -1;
    if (!qwrSingleton::GetInstance()->destroyEventCallStack) return 0;
    qwrEventDataElem* e = nullptr;
    const qwaxRC rc = GetEventDataById(id, e);
    if (rc != 0) return rc;
    if (e != nullptr) DestroyEventCallStackData(e);
    return 0;
}

char qwrRealObject::qwrIsUnconfirmedEvent(long long id) {
    if (IsVrtl()) {
        int64_t local = 0;
        qwrRealObject* s = vrtl_file_type == kSplit ? SourceOfEvent(this, id, local) : nullptr;
        return s != nullptr ? s->qwrIsUnconfirmedEvent(local) : 0;
    }
    if (Gen() != qwrFileGen::V2x || !qwrHasEventData()) return 0;
    int64_t pos = 0;
    return GetEventDataLogUOffById(id, pos) == -30 ? 1 : 0;
}

qwaxRC qwrRealObject::qwrGetEventStreamMaxDeltaIdByVarIdcode(int idcode, long long& max_delta_id) {
    if (IsVrtl()) {
        int real = 0;
        qwrRealObject* s = SourceOfIdcode(this, idcode, real);
        return s != nullptr ? s->qwrGetEventStreamMaxDeltaIdByVarIdcode(real, max_delta_id) : -1;
    }
    if (Gen() != qwrFileGen::V2x) return -1;
    int64_t v = 0;
    const qwaxRC rc = GetEventStreamMaxDeltaIdByVarIdcode(idcode, v);
    max_delta_id = v;
    return rc;
}

qwaxRC qwrRealObject::qwrGetEventVariableVCCountByVarIdcode(int idcode, uint64_t& count) {
    if (IsVrtl()) {
        int real = 0;
        qwrRealObject* s = SourceOfIdcode(this, idcode, real);
        return s != nullptr ? s->qwrGetEventVariableVCCountByVarIdcode(real, count) : -1;
    }
    if (Gen() != qwrFileGen::V2x) return -1;
    return GetEventVarVCCountdByVarIdcode(idcode, count);
}

qwaxRC qwrRealObject::qwrGetEventStreamMaxDeltaId(long long& max_delta_id) {
    if (IsVrtl()) {
        if (vrtl_file_type != kSplit) return -1;
        long long best = 0;
        bool have = false;
        for (uint16_t i = 0; sources != nullptr && i < src_count; ++i) {
            long long v = 0;
            if (sources[i] == nullptr || sources[i]->qwrGetEventStreamMaxDeltaId(v) != 0) continue;
            if (!have || v > best) best = v;
            have = true;
        }
        max_delta_id = best;
        return 0;
    }
    if (Gen() != qwrFileGen::V2x) return -1;
    int64_t v = 0;
    const qwaxRC rc = GetEventStreamMaxDeltaId(v);
    max_delta_id = v;
    return rc;
}

qwaxRC qwrRealObject::qwrReadUnfinishEventData() {
    if (Gen() == qwrFileGen::V1x) return 0;
    qwrSyncControlGuard lock(this);
    return ReadUnfinishEventData();
}

qwaxRC qwrRealObject::qwrGetBeginIdAndDTIdByObjIdcode(int obj_idcode, unsigned int& begin_id, unsigned short& dt_id) {
    if (IsVrtl()) {
        // A split file of method recordings: source 0 answers.
        qwrRealObject* s0 = sources != nullptr ? sources[0] : nullptr;
        if (vrtl_file_type != kSplit || s0 == nullptr || !qwrIsMethodRecording()) return -1;
        return s0->qwrGetBeginIdAndDTIdByObjIdcode(obj_idcode, begin_id, dt_id);
    }
    if (Gen() != qwrFileGen::V2x || data20 == nullptr || !data20->side.obj_vars.Exists()) return -1;
    const qwrObjectVarElem* e = ProbeObjectVarElemInHT(obj_idcode);
    if (e == nullptr) return -1;
    begin_id = static_cast<unsigned>(e->begin_idcode);
    dt_id = e->class_dt_idcode;
    return 0;
}
