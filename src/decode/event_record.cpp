// Event records: decoding a record body in its three layouts, field values,
// the dense fields of an event stream and the release of what a record owns.
#include <cstring>

#include "decode/event_internal.h"
#include "file/qwrVar.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "tree/extrainf.h"
#include "tree/fieldtypes.h"

namespace {

// Turns the bytes of one event record body into a qwrEventDataElem and later releases what that
// element owns. qwrEventDecodeBody reads the fixed header and the scalar fields, then calls the
// dense, sparse, call-stack and relation readers in the order of the form. Both value readers ask
// the field_form callback of the event state for a field's size and kind and let CloneFieldValue
// make the value. All parts share one cursor, so each reader must take exactly its own bytes.
// Labels, frame file names and packed string elements point into string tables of the reader data,
// and a record must not outlive those.
constexpr const char kOom[] = "Memory has been exhausted.\n";
constexpr const char kCloneOom[] = "CloneFieldValue(): memory has been exhausted.\n";

// The dense value array of a record is allocated with one word in front of
// its slots that holds the slot count, so that the array is released (or
// found too small, when an unfinished event is read again with another
// owner) without asking the owner stream again.
unsigned char** NewDenseArr(uint32_t n) {
    // The sum is made in size_t, so a large n does not wrap at 32 bits. For n = 3 the block has
    // four words: word 0 holds 3 and the slots begin at word 1. The slots must start null, because
    // ReadDense takes a slot that is not null for a value already held.
    auto* block = static_cast<uintptr_t*>(qwrCalloc(size_t{n} + 1, sizeof(uintptr_t), "qwrEventDenseValues"));
    if (block == nullptr) return nullptr;
    block[0] = n;
    return reinterpret_cast<unsigned char**>(block + 1);
}
uint32_t DenseCount(unsigned char** arr) {
    return arr ? static_cast<uint32_t>(reinterpret_cast<uintptr_t*>(arr)[-1]) : 0;
}
// Takes only arrays made by NewDenseArr: the count is read from the word in front of the slots,
// and that word is the start of the allocation to release.
void FreeDenseArr(unsigned char** arr) {
    if (arr == nullptr) return;
    const uint32_t n = DenseCount(arr);
    // One release per value is enough: a single string and raw bytes are one block each, and a
    // packed string array is one block of pointers whose strings belong to the string table.
    for (uint32_t i = 0; i < n; ++i) qwrFree(arr[i]);
    qwrFree(reinterpret_cast<uintptr_t*>(arr) - 1);
}

void FreeSparse(qwrEventSparseField* arr, uint32_t n) {
    if (arr == nullptr) return;
    for (uint32_t i = 0; i < n; ++i) qwrFree(arr[i].value);
    qwrFree(arr);
}

// Also used on an array that was filled only in part, so names not yet read must be null.
void FreeRelations(qwrEventRelation* arr, uint32_t n) {
    if (arr == nullptr) return;
    for (uint32_t i = 0; i < n; ++i) qwrFree(arr[i].name);
    qwrFree(arr);
}

// A time by its width code: 1, 2 or 4 bytes (the low word), or 8 bytes as
// two words, high first.
uint2 ReadTime(qwrCursor& cur, unsigned code) {
    switch (code & 3u) {
        case 0: return uint2{0, cur.u8()};
        case 1: return uint2{0, cur.u16()};
        case 2: return uint2{0, cur.u32()};
        default: return cur.pair();
    }
}

// An end id: 1 and 2 bytes zero-extended, 4 bytes sign-extended, 8 bytes.
int64_t ReadEndId(qwrCursor& cur, unsigned code) {
    switch (code & 3u) {
        case 0: return cur.u8();
        case 1: return cur.u16();
        // The 4-byte form can carry a negative id: FF FF FF FE as a value becomes -2, while the
        // 2-byte value FFFE stays 65534.
        case 2: return static_cast<int32_t>(cur.u32());
        default: return cur.i64();
    }
}

// Frames of an unfinished event: count, then {file index, line} pairs. The
// array is reused when the count is the stored one, else a new one replaces
// it once it is filled. A stack without frames still gets an array (of one
// unused slot): a null array means frames not decoded yet, which the call-
// stack lookup would then decode from an offset this record does not have.
qwaxRC ReadFrames(qwrEventDataState& ev, qwrCursor& cur, qwaxEventCallStack*& frames, uint32_t& count) {
    const uint32_t n = cur.u32();
    // Each frame takes eight bytes, so a count the body cannot hold is refused before anything is
    // allocated. The product is made in 64 bits: a count of 0x20000000 would give 0 in 32 bits and
    // pass.
    if (!cur.ok() || uint64_t{n} * 8 > cur.remaining()) {
        cur.fail();
        return -1;
    }
    qwaxEventCallStack* arr = frames;
    if (n != count || frames == nullptr) {
        arr = static_cast<qwaxEventCallStack*>(qwrCalloc(n ? n : 1, sizeof(qwaxEventCallStack), "qwrEventCallStack"));
        if (arr == nullptr) {
            sysWarn(kOom);
            return -3;
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t idx = cur.u32();
        const uint32_t line = cur.u32();
        if (idx >= ev.cs_str_count) {
            // Only a new array is released here; one that is being refilled still belongs to the
            // record.
            if (arr != frames) qwrFree(arr);
            return -1;
        }
        // The frame borrows the file name from cs_str, so releasing frames never releases names.
        arr[i] = qwaxEventCallStack{ev.cs_str[idx], line};
    }
    if (arr != frames) {
        qwrFree(frames);
        frames = arr;
        count = n;
    }
    return 0;
}

// The call-stack part. Offsets (plain and block form) or frames (unfinished).
qwaxRC ReadCallStackPart(qwrDisk& disk, qwrCursor& cur, qwrEventDataElem& rec, uint8_t f1, bool frames) {
    qwrData20& d = *disk.data20;
    qwrEventDataState& ev = *d.events;
    // Frames name their files by index into cs_str, so they cannot be decoded before that table is
    // there.
    if (frames && ev.cs_str == nullptr) return -1;
    const int endian = d.machine_endian_type;
    // The record of the type's form, made when missing.
    if (rec.callstack == nullptr) {
        // The zero-filled record gives ReadFrames null arrays with counts of 0 to start from, and
        // DestroyEventCallStackData can release it even when decoding stops before the frames.
        rec.callstack = qwrCalloc(1, rec.type == 1 ? sizeof(qwrEventCallStackData) : sizeof(qwrEventCallStackDataOne),
                                  "qwrEventCallStackData");
        if (rec.callstack == nullptr) {
            sysWarn(kOom);
            return -3;
        }
    }
    if (rec.type == 1) {
        auto* cs = static_cast<qwrEventCallStackData*>(rec.callstack);
        // Bits 2 and 3 tell whether the begin and the end stack are present; bits 1-0 and 5-4 are
        // the width codes of their offsets. For example 0x2D has both, with begin code 1 and end
        // code 2. In the unfinished form the width bits are not used.
        const uint8_t flags = cur.u8();
        rec.callstack_flags = flags;
        if (frames) {
            qwaxRC rc = 0;
            if (flags & 4) rc = ReadFrames(ev, cur, cs->begin_frames, cs->begin_count);
            if (rc == 0 && (flags & 8)) rc = ReadFrames(ev, cur, cs->end_frames, cs->end_count);
            return rc;
        }
        if (flags & 4) cs->begin_off = qwrEventLogUOff(cur.uintCode(flags & 3u), endian);
        if (flags & 8) cs->end_off = qwrEventLogUOff(cur.uintCode((flags >> 4) & 3u), endian);
        return cur.ok() ? 0 : -1;
    }
    auto* cs = static_cast<qwrEventCallStackDataOne*>(rec.callstack);
    // This form has no flag byte of its own in the body: the presence bit is set here, and the
    // width code of the offset comes from the low bits of f1.
    rec.callstack_flags |= 4;
    if (frames) return ReadFrames(ev, cur, cs->frames, cs->count);
    cs->off = qwrEventLogUOff(cur.uintCode(f1 & 3u), endian);
    return cur.ok() ? 0 : -1;
}

// The relation part: a new array replaces the record's once it is filled
// (an array of the same count is refilled in place).
qwaxRC ReadRelations(qwrCursor& cur, qwrEventDataElem& rec) {
    const uint32_t n = cur.u32();
    // Each relation takes at least four bytes.
    if (!cur.ok() || uint64_t{n} * 4 > cur.remaining()) {
        cur.fail();
        return -1;
    }
    qwrEventRelation* arr = rec.relations;
    if (n != rec.relation_count || arr == nullptr) {
        // A count of 0 gives a null array, which then replaces and releases any relations the
        // record had.
        arr = n ? static_cast<qwrEventRelation*>(qwrCalloc(n, sizeof(qwrEventRelation), "qwrEventRelation")) : nullptr;
        if (n && arr == nullptr) {
            sysWarn(kOom);
            return -3;
        }
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            // The old names are released and set to null before the refill, so a failure halfway
            // leaves null entries and not pointers to released memory.
            qwrFree(arr[i].name);
            arr[i].name = nullptr;
        }
    }
    qwaxRC rc = 0;
    for (uint32_t i = 0; i < n && rc == 0; ++i) {
        const uint8_t r = cur.u8();
        arr[i].type = cur.u8();
        // Bits 7-6 and 5-4 of r are the width codes of first and second, and bit 3 says that a
        // name follows. For example 0x18 means code 0 for first, code 1 for second, and a name.
        // Code 3 is refused for both.
        const unsigned c1 = (r >> 6) & 3u, c2 = (r >> 4) & 3u;
        if (c1 == 3 || c2 == 3) {
            rc = -1;
            break;
        }
        arr[i].first = static_cast<uint32_t>(cur.uintCode(c1));
        arr[i].second = static_cast<uint32_t>(cur.uintCode(c2));
        if (r & 8) {
            size_t len = 0;
            const char* name = cur.cstr(&len);
            if (!cur.ok()) break;
            arr[i].name = static_cast<char*>(qwrMalloc(len + 1, "qwrEventRelationName"));
            if (arr[i].name == nullptr) {
                sysWarn(kOom);
                rc = -3;
                break;
            }
            // The length from cstr leaves out the terminating zero, hence the extra byte in the
            // allocation and the copy.
            std::memcpy(arr[i].name, name, len + 1);
        }
    }
    // A failed cursor read leaves the loop with rc still 0; it becomes -1 here, before the array
    // can replace the record's.
    if (rc == 0 && !cur.ok()) rc = -1;
    if (arr != rec.relations) {
        if (rc != 0) {
            // The record keeps its previous relations when a new array could not be filled. An
            // array refilled in place stays with the record even on failure, its count unchanged.
            FreeRelations(arr, n);
            return rc;
        }
        FreeRelations(rec.relations, rec.relation_count);
        rec.relations = arr;
    }
    rec.relation_count = n;
    return rc;
}

// The field form comes through a callback of the event state, and without one each field with a
// value fails with -1. qwrEventFieldFormFromTypes has the parameters this call needs.
qwaxRC FieldForm(qwrDisk& disk, int idcode, qwrEventFieldForm& form) {
    qwrEventDataState& ev = *disk.data20->events;
    return ev.field_form ? ev.field_form(&disk, idcode, &form) : -1;
}

// The dense values: a presence byte before fields 0, 8, 16 ...; a set bit
// means no value. Values already held are kept and their bytes skipped.
qwaxRC ReadDense(qwrDisk& disk, qwrCursor& cur, qwrEventDataElem& rec, int owner, bool fromMemory) {
    int* fields = nullptr;
    unsigned n = 0;
    qwaxRC rc = disk.GetStreamDenseFieldArrByStreamId(owner, fields, n);
    // fields is borrowed from the owner stream and must not be released here. A failure means the
    // number of dense fields is unknown, so the rest of the body cannot be located either.
    if (rc != 0) return rc;
    // A different count means the held values belong to another field list, so they are dropped
    // and not matched to the new fields by position.
    if (rec.dense_values && DenseCount(rec.dense_values) != n) {
        FreeDenseArr(rec.dense_values);
        rec.dense_values = nullptr;
    }
    // A stream without dense fields has no presence byte, so the cursor must not move.
    if (n == 0) return 0;
    if (rec.dense_values == nullptr) {
        rec.dense_values = NewDenseArr(n);
        if (rec.dense_values == nullptr) {
            sysWarn(kOom);
            return -3;
        }
    }
    uint8_t presence = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (i % 8 == 0) presence = cur.u8();
        if (!cur.ok()) return -1;
        // With a presence byte of 0x05, fields 0 and 2 have no bytes in the body and are passed
        // over, while fields 1 and 3 to 7 are read.
        if (presence & (1u << (i % 8))) continue;
        qwrEventFieldForm form;
        if (FieldForm(disk, fields[i], form) != 0) return -1;
        if (rec.dense_values[i] != nullptr) {
            if (form.elem_size == -4) continue;
            // The held value stays, but its bytes must still be passed or the next field would be
            // read from the wrong place. elem_size is what CloneFieldValue consumes with
            // fromMemory set.
            if (form.elem_size <= 0 || !cur.skip(static_cast<size_t>(form.elem_size))) return -1;
            continue;
        }
        unsigned used = 0;
        rc = disk.CloneFieldValue(rec.dense_values[i], cur, form.elem_size, used, form.is_string, form.is_packed,
                                  fromMemory ? 1 : 0);
        if (rc != 0) return rc;
    }
    return 0;
}

// The sparse fields: a count, then per entry (a width byte before entries
// 0, 8, 16 ...: bit set, a 4-byte idcode, else 2 bytes) the field-type
// idcode and its value. The new array replaces the record's.
qwaxRC ReadSparse(qwrDisk& disk, qwrCursor& cur, qwrEventDataElem& rec, bool fromMemory) {
    const uint32_t n = cur.u32();
    // Each entry takes at least its 2-byte idcode.
    if (!cur.ok() || uint64_t{n} * 2 > cur.remaining()) {
        cur.fail();
        return -1;
    }
    qwrEventSparseField* arr = nullptr;
    if (n != 0) {
        arr = static_cast<qwrEventSparseField*>(qwrCalloc(n, sizeof(qwrEventSparseField), "qwrEventSparseField"));
        if (arr == nullptr) {
            sysWarn("GetEventDataById(): memory has been exhausted.\n");
            return -3;
        }
    }
    qwaxRC rc = 0;
    uint8_t wide = 0;
    for (uint32_t i = 0; i < n && rc == 0; ++i) {
        if (i % 8 == 0) wide = cur.u8();
        // With a width byte of 0x02, entry 0 has a 2-byte idcode and entry 1 a 4-byte one. Entries
        // 8 to 15 use the next width byte.
        const int idcode = (wide & (1u << (i % 8))) ? static_cast<int32_t>(cur.u32()) : cur.u16();
        if (!cur.ok()) {
            rc = -1;
            break;
        }
        arr[i].field_idcode = idcode;
        qwrEventFieldForm form;
        if (FieldForm(disk, idcode, form) != 0) {
            rc = -1;
            break;
        }
        unsigned used = 0;
        rc = disk.CloneFieldValue(arr[i].value, cur, form.elem_size, used, form.is_string, form.is_packed,
                                  fromMemory ? 1 : 0);
    }
    if (rc != 0) {
        // Releases the values read so far; entries not reached hold null. The record still has its
        // old sparse fields, which are replaced only after the last entry was read.
        FreeSparse(arr, n);
        return rc;
    }
    FreeSparse(rec.sparse_fields, rec.sparse_count);
    rec.sparse_fields = arr;
    rec.sparse_count = n;
    return 0;
}

}  // namespace

// Answers from the field types of the file: predefined idcodes get their size from a fixed lookup,
// others from the definitions read. Only a size of -1 counts as a failure here, so -4 reaches
// CloneFieldValue, which handles it. out is written only on success.
qwaxRC qwrEventFieldFormFromTypes(qwrDisk* disk, int field_idcode, qwrEventFieldForm* out) {
    if (disk == nullptr || out == nullptr || disk->data20 == nullptr) return -1;
    const qwrData20& d = *disk->data20;
    // Field types are read (silently) on first need, and again when the
    // file has more field-type blocks than were read.
    const qwrFieldTables& ft = *d.ftypes;
    if ((ft.map_table == nullptr || ft.walk_blk_idx < d.flush_hdr.total_field_type_blk_count) &&
        disk->ReadFieldTypeDefSilently() != 0)
        return -1;
    const int size = qwrIsPredefinedFieldType(field_idcode) ? qwrFieldPredefinedSize(field_idcode)
                                                            : disk->GetFieldElementSizeByIdcode(field_idcode);
    char isString = 0, isPacked = 0;
    if (size == -1 || disk->IsBaseTypeString(field_idcode, isString) != 0 ||
        disk->IsBasePackedArray(field_idcode, isPacked) != 0)
        return -1;
    out->elem_size = size;
    out->is_string = isString;
    out->is_packed = isPacked;
    return 0;
}

qwaxRC qwrEventDecodeBody(qwrDisk& disk, qwrCursor& cur, qwrEventDataElem& rec, qwrEventForm form) {
    qwrData20& d = *disk.data20;
    // f0 holds the width codes of begin time (bits 7-6), end time (5-4) and end id (3-2), then the
    // end flag (bit 1) and the call-stack flag (bit 0). For example 0x5E means a 2-byte begin
    // time, a 2-byte end time, an 8-byte end id and no call stack.
    const uint8_t f0 = cur.u8();
    // f1 holds the label width code (bits 7-6), the relation flag (bit 5), the owner width code
    // (3-2) and, for a single call-stack offset, its width code (1-0).
    const uint8_t f1 = cur.u8();
    const uint2 begin = ReadTime(cur, f0 >> 6);
    const bool hasEnd = (f0 & 2) != 0;
    // Without the end flag the body has no end time and no end id, and the event ends when it
    // begins.
    uint2 end = begin;
    int64_t endId = 0;
    if (hasEnd) {
        end = ReadTime(cur, (f0 >> 4) & 3u);
        endId = ReadEndId(cur, (f0 >> 2) & 3u);
    }
    const unsigned labelCode = (f1 >> 6) & 3u;
    const unsigned ownerCode = (f1 >> 2) & 3u;
    if (labelCode == 3 || ownerCode == 3) return -1;
    const uint64_t label = cur.uintCode(labelCode);
    // With extended idcodes, code 0 means eight bytes, of which only the low 32 bits are kept
    // below.
    const uint64_t owner = (ownerCode == 0 && disk.HasExtendIdcodeMask()) ? cur.u64() : cur.uintCode(ownerCode);
    const uint8_t type = cur.u8();
    // The header is checked in full before the record is changed, so a damaged header leaves a
    // record that is read again as it was.
    if (!cur.ok()) return -1;
    char** strings = disk.GetStrVCArr(0u);
    if (strings == nullptr || label >= disk.GetStrVCArrSize(0u)) return -1;

    // An unfinished event read again as another kind keeps no call stack of
    // the other form.
    if (rec.callstack != nullptr && (rec.type == 1) != (type == 1)) disk.DestroyEventCallStackData(&rec);
    rec.begin_time = begin;
    rec.end_time = end;
    // An event without a stored end id ends with itself and gets its own id; an unfinished one may
    // still get an end, so it is marked unknown.
    rec.end_id = hasEnd ? endId : (form == qwrEventForm::Unfinished ? QWR_EVENT_END_UNKNOWN : rec.id);
    rec.label = strings[label];
    // The type may change only after a call stack of the other form is gone, because
    // DestroyEventCallStackData chooses the layout by rec.type.
    rec.type = type;
    const int ownerStored = static_cast<int32_t>(static_cast<uint32_t>(owner));
    rec.owner_idcode = ownerStored + qwrEventVarIdcodeOffset(d);
    if (hasEnd && form != qwrEventForm::Plain) {
        const qwaxRC rc = qwrEventAddEndId(disk, *d.events, rec.id, endId);
        if (rc != 0) return rc;
    }

    const bool hasCallStack = (f0 & 1) != 0;
    const bool hasRelations = (f1 & 0x20) != 0;
    qwaxRC rc = 0;
    switch (form) {
        case qwrEventForm::Plain:
            // The dense fields are looked up by the idcode as stored in the body, without the
            // offset that is added to owner_idcode.
            rc = ReadDense(disk, cur, rec, ownerStored, true);
            if (rc == 0) rc = ReadSparse(disk, cur, rec, true);
            if (rc == 0 && hasCallStack) rc = ReadCallStackPart(disk, cur, rec, f1, false);
            if (rc == 0 && hasRelations) rc = ReadRelations(cur, rec);
            break;
        case qwrEventForm::Block:
            if (hasCallStack) rc = ReadCallStackPart(disk, cur, rec, f1, false);
            if (rc == 0) rc = ReadDense(disk, cur, rec, ownerStored, false);
            if (rc == 0) rc = ReadSparse(disk, cur, rec, false);
            if (rc == 0 && hasRelations) rc = ReadRelations(cur, rec);
            break;
        case qwrEventForm::Unfinished:
            if (hasCallStack) rc = ReadCallStackPart(disk, cur, rec, f1, true);
            if (rc == 0 && hasRelations) rc = ReadRelations(cur, rec);
            if (rc == 0) rc = ReadDense(disk, cur, rec, ownerStored, true);
            if (rc == 0) rc = ReadSparse(disk, cur, rec, true);
            break;
    }
    // Some paths return 0 without testing the cursor, such as a type 1 frame part whose flag byte
    // announces no stack. On failure the record may be partly updated, but its arrays and counts
    // still agree, so it can be released.
    if (rc == 0 && !cur.ok()) rc = -1;
    return rc;
}

qwaxRC qwrDisk::CloneFieldValue(unsigned char*& out, qwrCursor& src, int elemSize, unsigned& consumed, char& isString,
                                char& isPacked, char fromMemory) {
    // out is overwritten without being released, so the caller must pass a slot that holds no
    // value.
    out = nullptr;
    consumed = 0;
    // Succeeds without taking a byte and leaves out null.
    if (elemSize == -4) return 0;
    if (elemSize <= 0) return -1;
    const size_t size = static_cast<size_t>(elemSize);
    if (isString) {
        char** strings = GetStrVCArr(0u);
        const uint32_t count = GetStrVCArrSize(0u);
        if (strings == nullptr) return -1;
        const size_t start = src.pos();
        if (isPacked) {
            const size_t n = size / 4;
            // With fromMemory the field fills its whole size, otherwise just its whole indexes. A
            // size of 10 gives two strings, taking 10 bytes with fromMemory and 8 without.
            const size_t take = fromMemory ? size : n * 4;
            if (!src.has(take)) {
                src.fail();
                return -1;
            }
            // A size below 4 holds no index but still gets one null slot, so that out is not null
            // on success.
            auto** ptrs = static_cast<char**>(qwrCalloc(n ? n : 1, sizeof(char*), "CloneFieldValue"));
            if (ptrs == nullptr) {
                sysWarn(kCloneOom);
                return -3;
            }
            for (size_t k = 0; k < n; ++k) {
                const uint32_t idx = src.u32();
                if (idx >= count) {
                    sysWarn("string vc idx(%d) is larger than str array size(%d)\n", static_cast<int>(idx),
                            static_cast<int>(count));
                    qwrFree(ptrs);
                    return -1;
                }
                // The strings are not copied; the array holds pointers into the string table, and
                // releasing the value releases the array alone.
                ptrs[k] = strings[idx];
            }
            // Moves past bytes behind the last index, two of them in the 10-byte case with
            // fromMemory.
            src.seek(start + take);
            out = reinterpret_cast<unsigned char*>(ptrs);
            consumed = static_cast<unsigned>(take);
            return 0;
        }
        // A 16-byte string field with fromMemory has its index in the first 4 bytes and 12 more to
        // pass; without it only the index is stored.
        const size_t take = fromMemory ? size : 4;
        if (!src.has(take < 4 ? 4 : take)) {
            src.fail();
            return -1;
        }
        const uint32_t idx = src.u32();
        if (idx >= count) {
            sysWarn("string vc idx(%d) is larger than str array size(%d)\n", static_cast<int>(idx),
                    static_cast<int>(count));
            return -1;
        }
        // Unlike the packed case, a single string is copied and the record owns it.
        const size_t len = std::strlen(strings[idx]);
        auto* copy = static_cast<unsigned char*>(qwrMalloc(len + 1, "CloneFieldValue"));
        if (copy == nullptr) {
            sysWarn(kCloneOom);
            return -3;
        }
        std::memcpy(copy, strings[idx], len + 1);
        src.seek(start + take);
        out = copy;
        consumed = static_cast<unsigned>(take);
        return 0;
    }
    // The bytes are checked before the allocation, so a size larger than the rest of the body
    // takes no memory.
    if (!src.has(size)) {
        src.fail();
        return -1;
    }
    auto* value = static_cast<unsigned char*>(qwrMalloc(size, "CloneFieldValue"));
    if (value == nullptr) {
        sysWarn(kCloneOom);
        return -3;
    }
    src.bytes(value, size);
    out = value;
    consumed = static_cast<unsigned>(size);
    return 0;
}

qwaxRC qwrDisk::GetStreamDenseFieldArrByStreamId(int streamIdcode, int*& arr, unsigned& count) {
    arr = nullptr;
    count = 0;
    if (!qwaxIsMagic20(magic) || data20 == nullptr || data20->flush_hdr.event_tree_enable == 0) return -1;
    // Owner 0 is no error: the event has no stream and so no dense fields.
    if (streamIdcode == 0) return 0;
    const qwrEventStreamExtraInf* x = qwrVarEventStreamExtraInf(GetVarPtrByVarIdcode_Const(streamIdcode));
    if (x == nullptr) return -1;
    // The array stays with the extra info of the stream var; callers only read it.
    arr = x->dense_field_arr;
    count = x->dense_field_count;
    return 0;
}

// rec.type must still be the type the call-stack record was made for, since it decides which frame
// arrays are released. The pointer is set to null, so a second call does nothing and
// ReadCallStackPart makes a new record when needed.
void qwrDisk::DestroyEventCallStackData(qwrEventDataElem* rec) {
    if (rec == nullptr || rec->callstack == nullptr) return;
    if (rec->type == 1) {
        auto* cs = static_cast<qwrEventCallStackData*>(rec->callstack);
        qwrFree(cs->begin_frames);
        qwrFree(cs->end_frames);
    } else {
        qwrFree(static_cast<qwrEventCallStackDataOne*>(rec->callstack)->frames);
    }
    qwrFree(rec->callstack);
    rec->callstack = nullptr;
}

// With withCallStack 0 the call-stack record stays attached and the caller remains responsible for
// it. Pointers and counts are cleared together, so the arrays can be filled again or the call
// repeated.
void qwrDisk::FreeEventDataElem(qwrEventDataElem& rec, char withCallStack) {
    FreeDenseArr(rec.dense_values);
    rec.dense_values = nullptr;
    FreeSparse(rec.sparse_fields, rec.sparse_count);
    rec.sparse_fields = nullptr;
    rec.sparse_count = 0;
    if (withCallStack) DestroyEventCallStackData(&rec);
    FreeRelations(rec.relations, rec.relation_count);
    rec.relations = nullptr;
    rec.relation_count = 0;
}

void qwrEventDropRecord(qwrDisk& disk, qwrEventDataState& ev, qwrEventDataElem* rec) {
    if (rec == nullptr) return;
    disk.FreeEventDataElem(*rec, 1);
    // The pool gets the element last, because its fields are needed to find and release what it
    // owns; rec must not be used afterwards.
    sysPutPool(ev.elem_pool, rec);
}
