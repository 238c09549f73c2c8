// Event data: the in-memory record of one event (transaction) of a 2.x file
// and the records it owns.
//
// Events are named by a signed 64-bit id from 0 to the file's event count
// - 1. The reader keeps every record it has read in a table of the reader
// data and lends callers pointers to them; a pointer stays valid until the
// record is replaced (a placeholder of an event not yet stored is replaced
// by the stored record, a block of records read again replaces its records)
// or the reader object is closed. Pointers are full machine pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qwaxTypes.h"

// One call-stack frame: the source file name (a string of the reader's
// call-stack string table; null when the file index was outside it) and the
// line number.
struct qwaxEventCallStack {
    const char* file_name;
    uint32_t line_no;
};

// The call stacks of an event of type 1: one for its begin and one for its
// end. Frames are null until decoded (on request, from the logical offset).
struct qwrEventCallStackData {
    qwaxEventCallStack* begin_frames;
    qwaxEventCallStack* end_frames;
    qwaxLogUOff begin_off;
    qwaxLogUOff end_off;
    uint32_t begin_count;
    uint32_t end_count;
};

// The call stack of an event of any other type (the record's callstack
// pointer then points at this form).
struct qwrEventCallStackDataOne {
    qwaxEventCallStack* frames;
    qwaxLogUOff off;
    uint32_t count;
};

// A sparse field: its field-type idcode and its value (as a dense value
// slot: null when the field type stores no value bytes).
struct qwrEventSparseField {
    int32_t field_idcode;
    unsigned char* value;
};

// A relation of an event: type 0 an expected value, 1 a named relation.
struct qwrEventRelation {
    int32_t type;
    char* name;      // null when absent; owned by the event record
    uint32_t first;
    uint32_t second;
};

// Marks an event whose end is not known yet.
constexpr int64_t QWR_EVENT_END_UNKNOWN = INT64_MAX;

// One event.
//
// dense_values has one slot per dense field of the owner stream (null for
// a field without value; the array is null when the stream has none). A
// slot holds the value bytes as stored; for a string field a private copy of
// the string; for a packed string array an array of element size / 4
// pointers into the string value array (borrowed). The label is borrowed
// from the string value array as well.
struct qwrEventDataElem {
    qwrEventDataElem* link;       // chain of the reader's record table
    int64_t id;
    int64_t end_id;               // QWR_EVENT_END_UNKNOWN: not ended yet
    const char* label;
    // qwrEventCallStackData for type 1, qwrEventCallStackDataOne otherwise;
    // null without a call-stack part.
    void* callstack;
    unsigned char** dense_values;
    qwrEventSparseField* sparse_fields;
    uint32_t sparse_count;
    int32_t owner_idcode;         // the owner event stream (plus the var idcode offset of a virtual source)
    uint2 begin_time;
    uint2 end_time;
    uint8_t type;
    // Type 1: the call-stack flag byte as stored (4 begin stack, 8 end
    // stack); other types: 4 when the record has a call stack.
    uint8_t callstack_flags;
    uint32_t relation_count;
    qwrEventRelation* relations;
};

static_assert(sizeof(void*) != 8 || (sizeof(qwaxEventCallStack) == 16 && sizeof(qwrEventCallStackData) == 40 &&
                                     sizeof(qwrEventSparseField) == 16 && sizeof(qwrEventRelation) == 24 &&
                                     offsetof(qwrEventDataElem, owner_idcode) == 60 &&
                                     offsetof(qwrEventDataElem, relations) == 88 &&
                                     sizeof(qwrEventDataElem) == 96),
              "event records: fields in order, pointers full width");
