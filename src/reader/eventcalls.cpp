// The reader object's event calls: events and their call stacks by id,
// unconfirmed events, the stream maxima of delta ids and value-change
// counts, unfinished events of a file still being written, and the object
// list's begin ids (decode/event_*.cpp keeps the tables).
//
// A split virtual file holds its events in consecutive ranges of virtual
// ids, one range per source in source order, each as long as the source's
// event count; the local id is the virtual id minus the ranges before.
#include <cstdio>
#include <cstring>

#include "decode/events.h"
#include "file/opendata.h"
#include "file/qwrData20.h"
#include "file/sidetables.h"
#include "load/qwrRealObject.h"
#include "qwrEventData.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/qwaxoff.h"
#include "tree/fieldtypes.h"
#include "tree/treedata.h"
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
    // A failure without a message leaves the caller's answer as it was.
    int64_t v = max_delta_id;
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

// ---- new event-tree data ------------------------------------------------------------------------

char qwrRealObject::qwrEventTreeHasNewData() {
    if (IsVrtl()) {
        if (vrtl_file_type != kSplit) return 0;
        for (uint16_t i = 0; sources != nullptr && i < src_count; ++i)
            if (sources[i] != nullptr && sources[i]->qwrEventTreeHasNewData()) return 1;
        return 0;
    }
    // A synchronisation marks the event tree of a growing file as grown.
    if (Gen() != qwrFileGen::V2x || data20 == nullptr || !data20->tree) return 0;
    return data20->tree->event_tree_grew != 0 ? 1 : 0;
}

// ---- dense fields of a stream ------------------------------------------------------------------

qwaxRC qwrRealObject::qwrGetStreamDenseFieldArrByStreamId(int stream_id, int*& fields, unsigned int& count) {
    if (IsVrtl()) {
        int real = 0;
        qwrRealObject* s = SourceOfIdcode(this, stream_id, real);
        return s != nullptr ? s->qwrGetStreamDenseFieldArrByStreamId(real, fields, count) : -1;
    }
    if (Gen() != qwrFileGen::V2x || !qwrHasEventTree()) return -1;
    return GetStreamDenseFieldArrByStreamId(stream_id, fields, count);
}

// ---- unfinished events of a file being written -------------------------------------------------

namespace {

// Where the unfinished-event area lies: 0 when the file has none.
uint64_t UnfinishedArea(const qwrRealObject* o) {
    const qwrData20* d = o->data20;
    if (d == nullptr || d->fixed_hdr.checkpoint < 48 || d->fixed_hdr.has_extend_close == 0) return 0;
    return qwaxOffToU64(d->extend_close_hdr.ext_off144, d->machine_endian_type);
}

// The area exists and its owner set is built (now, when needed).
bool HasUnfinishedEvents(qwrRealObject* o) {
    if (o->Gen() != qwrFileGen::V2x || UnfinishedArea(o) == 0) return false;
    return o->event_owners_built != 0 || o->BuildEventOwnerHashByReadingFile() == 0;
}

}  // namespace

char qwrRealObject::qwrDoesFileHasUnfinishedEventData() {
    if (IsVrtl()) {
        qwrRealObject* s0 = sources != nullptr ? sources[0] : nullptr;
        return s0 != nullptr ? s0->qwrDoesFileHasUnfinishedEventData() : 0;
    }
    return HasUnfinishedEvents(this) ? 1 : 0;
}

char qwrRealObject::qwrDoesStreamHasUnfinishedEventData(int stream_idcode) {
    if (IsVrtl()) {
        qwrRealObject* s0 = sources != nullptr ? sources[0] : nullptr;
        return s0 != nullptr ? s0->qwrDoesStreamHasUnfinishedEventData(stream_idcode) : 0;
    }
    return HasUnfinishedEvents(this) && IsElemInEventOwnerHash(stream_idcode) ? 1 : 0;
}

// The area: an 8-byte count of stream ids, then one mask byte per four ids,
// whose 2-bit fields (bits 7-6 first) give each id's width: 0 one byte, 1
// two, 2 four, 3 eight (the low 32 bits kept).
qwaxRC qwrRealObject::BuildEventOwnerHashByReadingFile() {
    qwrData20* d = Gen() == qwrFileGen::V2x ? data20 : nullptr;
    if (d == nullptr || d->file_error_code != 0 || d->flush_hdr.file_status != 0) return -1;
    const uint64_t area = UnfinishedArea(this);
    if (area == 0) return -1;
    if (CreateEventOwnerHash() != 0) return -1;
    const int fd = d->data_fd;
    qwrSyncControlGuard lock(this);
    // A set left half made by a failed read does not count as built: the
    // next question reads the area again.
    event_owners_built = 0;
    const int64_t size = qwrFdSize(fd);
    uint8_t raw[8];
    if (size < 8 || area > static_cast<uint64_t>(size) - 8 ||
        vfdLseek(fd, static_cast<int64_t>(area), SEEK_SET) != static_cast<int64_t>(area) ||
        !vfdReadExact(fd, raw, sizeof raw))
        return -1;
    const uint32_t order = d->fixed_hdr.byte_order;
    uint64_t count = 0;
    std::memcpy(&count, raw, sizeof count);
    if (order != QWR_ORDER_HOST) count = __builtin_bswap64(count);
    if (count == 0) {
        event_owners_built = 1;
        return 0;
    }
    // Each id takes at least one byte and every four a mask byte: a count
    // that the rest of the file cannot hold is damage.
    const uint64_t left = static_cast<uint64_t>(size) - area - 8;
    if (count > left || count + (count + 3) / 4 > left) return -1;
    uint64_t done = 0;
    while (done < count) {
        uint8_t mask = 0;
        if (!vfdReadExact(fd, &mask, 1)) return -1;
        for (int shift = 6; shift >= 0 && done < count; shift -= 2, ++done) {
            const auto code = static_cast<uint8_t>(mask & (3u << shift));
            unsigned id = 0;
            if (ReadEventStreamIdByMask(code, id, fd, 0, static_cast<uint8_t>(1u << shift),
                                        static_cast<uint8_t>(2u << shift), static_cast<uint8_t>(3u << shift)) != 0 ||
                InsertEventOwnerHash(static_cast<int>(id)) != 0)
                return -1;
        }
    }
    event_owners_built = 1;
    return 0;
}

qwaxRC qwrRealObject::ReadEventStreamIdByMask(unsigned char code, unsigned int& id, int fd, unsigned char c1,
                                              unsigned char c2, unsigned char c4, unsigned char c8) {
    const uint32_t order = data20 != nullptr ? data20->fixed_hdr.byte_order : QWR_ORDER_HOST;
    uint8_t raw[8];
    if (code == c1) {
        if (!vfdReadExact(fd, raw, 1)) return -1;
        id = raw[0];
    } else if (code == c2) {
        unsigned short v = 0;
        if (!vfdReadExact(fd, &v, sizeof v)) return -1;
        ByteSwap_Short(order, &v);
        id = v;
    } else if (code == c4) {
        unsigned v = 0;
        if (!vfdReadExact(fd, &v, sizeof v)) return -1;
        ByteSwap_Int(order, &v);
        id = v;
    } else if (code == c8) {
        uint64_t v = 0;
        if (!vfdReadExact(fd, &v, sizeof v)) return -1;
        if (order != QWR_ORDER_HOST) v = __builtin_bswap64(v);
        id = static_cast<unsigned>(v);
    } else {
        return -1;
    }
    return 0;
}

// ---- stream delta times ------------------------------------------------------------------------

qwaxRC qwrRealObject::qwrPrintStreamMaxDeltaTime() {
    if (IsVrtl() || Gen() != qwrFileGen::V2x || data20 == nullptr || !data20->side.stream_delta.Exists()) return 0;
    if (const qwaxRC rc = ReadStreamMaxDeltaTime(); rc != 0) return rc;
    data20->side.stream_delta.ForEach([](const qwaxStreamDeltaTimeElem& e) {
        std::fprintf(stderr, "Stream id : %d, max delta time(H, L) : (%d, %d)\n", e.idcode, static_cast<int>(e.H),
                     static_cast<int>(e.L));
    });
    return 0;
}

// ---- event dumps -------------------------------------------------------------------------------

namespace {

const char* Shown(const char* text) { return text != nullptr ? text : "(null)"; }

// One field value: its size, then the text, the tag mark, or the value as a
// number (2, 4, 8 bytes) and its bytes from the last to the first.
void PrintFieldValue(int size, const unsigned char* v, bool isString, bool isPacked) {
    std::printf("\tvalue size:%-5d \tval: ", size);
    if (size == -4) {
        std::printf("This is Tag \n");
        return;
    }
    if (v == nullptr) {
        std::printf("NULL \n");
        return;
    }
    if (isString) {
        if (isPacked) {
            // An array of size / 4 text pointers.
            for (int k = 0; k < size / 4; ++k) {
                const char* text = nullptr;
                std::memcpy(&text, v + k * sizeof text, sizeof text);
                std::printf("%s ", Shown(text));
            }
            std::printf("\n");
        } else {
            std::printf("%s\n", reinterpret_cast<const char*>(v));
        }
        return;
    }
    if (size == 2) {
        int16_t n = 0;
        std::memcpy(&n, v, sizeof n);
        std::printf("(%d) or (", n);
    } else if (size == 4) {
        int32_t n = 0;
        std::memcpy(&n, v, sizeof n);
        std::printf("(%d) or (", n);
    } else if (size == 8) {
        double n = 0;
        std::memcpy(&n, v, sizeof n);
        std::printf("(%f) or (", n);
    } else {
        std::printf("(");
    }
    for (int k = size - 1; k >= 0; --k) std::printf("%d", v[k]);
    std::printf(")\n");
}

}  // namespace

qwaxRC qwrRealObject::qwrDumpOneEventData(long long id) {
    // Only a file with sessions has events to show; a virtual object keeps
    // none of its own.
    if (IsVrtl() || Gen() != qwrFileGen::V2x || data20 == nullptr || GetSessionCount() == 0) return 0;
    qwrEventDataElem* e = nullptr;
    qwaxRC rc = qwrGetEventDataById(id, e);
    if (rc == -30) {
        std::printf("**********  Event Id(%llu) is not confirmed  **********\n", static_cast<unsigned long long>(id));
        return -30;
    }
    if (rc != 0) return rc;
    if (e == nullptr) return -1;
    if (e->end_id == kNoEvent)
        std::printf("**********  Event Id(%llu)  End event Id(%s) Label:%s   **********\n",
                    static_cast<unsigned long long>(e->id), "no end event id", Shown(e->label));
    else
        std::printf("**********  Event Id(%llu)  End event Id(%llu) Label:%s   **********\n",
                    static_cast<unsigned long long>(e->id), static_cast<unsigned long long>(e->end_id),
                    Shown(e->label));
    std::printf("begin_time(%u, %u)      end_time(%u, %u)\n", e->begin_time.H, e->begin_time.L, e->end_time.H,
                e->end_time.L);
    std::printf("owner id:(%u)  type(%u)\n", static_cast<unsigned>(e->owner_idcode), static_cast<unsigned>(e->type));
    if (e->end_id == kNoEvent) {
        int64_t pos = 0;
        if (GetEventDataLogUOffById(id, pos) == -30) {
            std::printf("This is interactive un-finished transaction\n");
            if (e->dense_values == nullptr) return 0;
        }
    }
    if (e->dense_values != nullptr) {
        int* fields = nullptr;
        unsigned n = 0;
        if ((rc = qwrGetStreamDenseFieldArrByStreamId(e->owner_idcode, fields, n)) != 0) return rc;
        for (unsigned i = 0; i < n; ++i) {
            char isString = 0, isPacked = 0;
            if ((rc = IsBaseTypeString(fields[i], isString)) != 0) return rc;
            if ((rc = IsBasePackedArray(fields[i], isPacked)) != 0) return rc;
            std::printf("dense field #%-6d - \tid:%-8d", static_cast<int>(i), fields[i]);
            // The element size as the record was decoded with it.
            const int size = qwrIsPredefinedFieldType(fields[i]) ? qwrFieldPredefinedSize(fields[i])
                                                                 : GetFieldElementSizeByIdcode(fields[i]);
            PrintFieldValue(size, e->dense_values[i], isString != 0, isPacked != 0);
        }
    }
    if (e->sparse_count != 0) {
        const qwrEventDataState* ev = data20->events.get();
        if (ev == nullptr || ev->field_form == nullptr) return -1;
        for (uint32_t i = 0; i < e->sparse_count; ++i) {
            const qwrEventSparseField& f = e->sparse_fields[i];
            char isString = 0;
            if ((rc = IsBaseTypeString(f.field_idcode, isString)) != 0) return rc;
            qwrEventFieldForm form;
            if (ev->field_form(this, f.field_idcode, &form) != 0) form = qwrEventFieldForm{-1, 0, 0};
            std::printf("sparse field #%-5d - \tid:%-8d", static_cast<int>(i), f.field_idcode);
            PrintFieldValue(form.elem_size, f.value, isString != 0, form.is_packed != 0);
        }
    }
    if (e->callstack != nullptr) {
        qwaxEventCallStack* frames = nullptr;
        unsigned count = 0;
        if ((rc = qwrGetCallStackByEventIdcode(id, frames, count)) != 0) return rc;
        std::printf("The event (id = %lld) call stack array size: %u\n", static_cast<long long>(id), count);
        for (unsigned k = 0; frames != nullptr && k < count; ++k)
            std::printf("The array idx: %d, file name: %s, line num: %d.\n", static_cast<int>(k),
                        Shown(frames[k].file_name), static_cast<int>(frames[k].line_no));
        std::printf("\n");
    }
    if (e->relation_count != 0 && e->relations != nullptr) {
        std::printf("  ----  Relation  ----\n");
        for (uint32_t k = 0; k < e->relation_count; ++k) {
            const qwrEventRelation& r = e->relations[k];
            if (r.type == 0)
                std::printf("relation %d(Expected value) : (%d, %d)\n", static_cast<int>(k + 1),
                            static_cast<int>(r.first), static_cast<int>(r.second));
            else if (r.type == 1 && r.name != nullptr)
                std::printf("relation %d(%s) : (%d, %d)\n", static_cast<int>(k + 1), r.name,
                            static_cast<int>(r.first), static_cast<int>(r.second));
        }
        std::printf("\n");
    }
    return rc;
}

qwaxRC qwrRealObject::qwrDumpAllEventData() {
    if (IsVrtl() && vrtl_file_type == kSplit) {
        for (uint16_t i = 0; sources != nullptr && i < src_count; ++i) {
            if (sources[i] == nullptr || !sources[i]->qwrHasEventData()) continue;
            if (const qwaxRC rc = sources[i]->qwrDumpAllEventData(); rc != 0) return rc;
        }
    }
    if (IsVrtl()) return 0;
    // A file without sessions shows no event (as the dump of each id says):
    // the header's count is not walked then, which on a damaged header could
    // run for billions of ids that show nothing.
    if (Gen() != qwrFileGen::V2x || data20 == nullptr || GetSessionCount() == 0) return 0;
    // The count comes from the header: an id whose record cannot be read
    // ends the dump (a count past the stored events marks a damaged file).
    const uint64_t count = EventCount(this);
    for (uint64_t id = 0; id < count; ++id) {
        const qwaxRC rc = qwrDumpOneEventData(static_cast<long long>(id));
        if (rc != 0 && rc != -30) return rc;
    }
    return 0;
}
