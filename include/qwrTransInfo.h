// The public facts of one transaction of a stream var, as
// qwrObject::qwrGetTransInfo hands them out: one record per process that the
// next call overwrites. The arrays point into the reader's own record of the
// transaction and stay valid until the stream var is unloaded or the object
// is closed.
#pragma once

#include <cstdint>

#include "qwaxTypes.h"

enum qwaxTransStatus : int {
    qwaxTransOpen = 1,   // begun, not ended
    qwaxTransEnded = 2,  // its end record was read
};

struct qwrTransInfo {
    uint32_t trans_id;
    uint16_t attr_count;
    uint16_t relation_count;
    uint8_t status;                 // qwaxTransStatus
    const char* label;              // "" when the transaction has none
    uint2 begin_xtag;
    uint2 end_xtag;                 // the file's largest time while the transaction is open
    uint16_t* attr_handles;         // attr_count handles
    unsigned char** attr_values;    // attr_count values in host order (see below)
    uint32_t* relation_handles;     // relation_count string indexes of the relations' names
    uint32_t* related_trans_ids;    // relation_count ids
};

// An attribute value by the data type of the attribute's definition: type 5
// (string) an array of size/4 pointers to texts of the file's string values;
// type 39 (raw string) an array of `size` pointers to texts; any other type
// `size` bytes, each unit of the type's width in host order.

// One attribute of a transaction a client inserts (qwrInsertComputedTransVC):
// the attribute's handle (its definition's data-type idcode) and its value,
// by the definition's data type: type 5 (string) an array of size/4 texts,
// type 39 (raw string) an array of `size` texts, any other type `size` bytes
// in host order. The reader keeps its own copies.
struct qwaxAttrHdlVal {
    uint16_t handle;
    void* value;
};

// The colour of a transaction (qwrObject::qwrGetTransactionColor).
struct qwaxRGB {
    int32_t red;
    int32_t green;
    int32_t blue;
};
static_assert(sizeof(qwaxRGB) == 12, "qwaxRGB is three 32-bit integers");
