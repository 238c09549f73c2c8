// The public facts of one var, as qwrObject::qwrGetVarInfoByVarIdcode hands
// them out: one record per process that the next call overwrites.
#pragma once

#include <cstddef>
#include <cstdint>

// The multi-dimensional-array facts of a var (null in qwrVarInfo for every
// other var).
struct qwrVarInfoMda {
    uint16_t dim;                   // dimension count
    uint16_t packed_arr_begin_pos;  // first packed dimension
    int32_t* left_idx_arr;          // dim left indexes
    int32_t* right_idx_arr;         // dim right indexes
    uint8_t* init_val_a_bit;        // the initial value of one bit
};

struct qwrVarInfo {
    uint8_t var_type;          // the var type byte (qwaxVarType in bits 0-5, bit 6 middle, bit 7 computed)
    uint8_t bytes_per_bit;     // qwaxBytesPerBit code
    int16_t lbitnum;           // left bit, low 16 bits
    int16_t rbitnum;           // right bit, low 16 bits
    uint32_t byte_count;       // bytes of one value
    uint32_t len_descriptor;   // descriptor length; 0 none
    char* descriptor;          // the var's own descriptor bytes (its formula for computed and middle vars)
    qwrVarInfoMda* mda;        // the array facts of a multi-dimensional-array var, or null
};

static_assert(offsetof(qwrVarInfo, byte_count) == 8, "var facts: the two bit numbers are 16 bits each");
static_assert(sizeof(void*) != 8 || sizeof(qwrVarInfo) == 32, "64-bit var facts: pointers full width");
