// Records handed to the header callbacks of a 1.x file and the lists of the
// RTD members of a KXW container.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qwaxTypes.h"

class qwrObject;

// The header of a 1.x file (272 bytes, fields as stored by the writer).
struct qwrHeaderSec {
    uint32_t birth_time;            // 0
    uint32_t magic;                 // 4
    uint32_t byte_order;            // 8: first byte 1 big-endian writer, 4 little-endian
    uint8_t major_version;          // 12
    uint8_t minor_version;          // 13
    uint8_t file_type;              // 14
    uint8_t compression_method;     // 15
    char simulation_version[32];    // 16, texts: NUL-padded, no NUL when full
    char simulation_date[28];       // 48
    char scope_separator[4];        // 76
    char scale_unit[16];            // 80
    qwaxOff first_tree_off;         // 96
    uint32_t min_xtag_h;            // 104
    uint32_t min_xtag_l;            // 108
    uint32_t max_xtag_h;            // 112
    uint32_t max_xtag_l;            // 116
    uint32_t first_2k_hdr_off;      // 120
    uint16_t max_str_base_no;       // 124
    uint8_t file_status;            // 126: 0 finished, 1 interactive, 2 batch
    uint8_t high_mem_logvd;         // 127
    float min_float_xtag;           // 128
    float max_float_xtag;           // 132
    uint32_t discard_blk_count;     // 136
    uint16_t tree_count;            // 140
    uint16_t mdf_count;             // 142
    uint32_t unique_var_count;      // 144
    int8_t sync_control;            // 148
    int8_t got_none_default_sig_dir;  // 149
    uint8_t design_type;            // 150
    uint8_t dump_seq_num;           // 151
    qwaxOff end_vc_off;             // 152
    double min_double_xtag;         // 160
    double max_double_xtag;         // 168
    uint8_t is_dtag;                // 176
    int8_t indpt_var_type;          // 177
    uint8_t sweep_count;            // 178
    uint8_t rsv179[5];
    qwaxOff aux_off;                // 184
    qwaxOff annotation_off;         // 192
    char product_release[16];       // 200
    char extra_texts[48];           // 216
    uint32_t fifo_file_size;        // 264
    uint16_t max_glitch_num;        // 268
    uint16_t max_file_size;         // 270
};
static_assert(sizeof(qwrHeaderSec) == 272, "the 1.x header is 272 bytes");
static_assert(offsetof(qwrHeaderSec, scale_unit) == 80 && offsetof(qwrHeaderSec, first_tree_off) == 96 &&
                  offsetof(qwrHeaderSec, min_float_xtag) == 128 && offsetof(qwrHeaderSec, sync_control) == 148 &&
                  offsetof(qwrHeaderSec, end_vc_off) == 152 && offsetof(qwrHeaderSec, min_double_xtag) == 160 &&
                  offsetof(qwrHeaderSec, indpt_var_type) == 177 && offsetof(qwrHeaderSec, annotation_off) == 192 &&
                  offsetof(qwrHeaderSec, product_release) == 200 && offsetof(qwrHeaderSec, fifo_file_size) == 264 &&
                  offsetof(qwrHeaderSec, max_glitch_num) == 268 && offsetof(qwrHeaderSec, max_file_size) == 270,
              "1.x header layout");

// One entry of a block map: a value-change block's file offset and its
// stored length (the last four bytes are copied, never read).
struct qwri2KSlot {
    qwaxOff diskoff;
    uint32_t cmplen;
    uint32_t rsv;
};
static_assert(sizeof(qwri2KSlot) == 16, "a block-map entry is 16 bytes");
typedef qwri2KSlot qwaxBlkMap;

// A node of a chain of block-map headers: up to 255 entries.
constexpr unsigned QWR_2K_HDR_SLOTS = 255;
struct qwri2KHdr {
    qwri2KHdr* next;          // the next node, or null
    uint16_t capacity;        // always 255
    uint16_t curr_count;      // used entries
    uint16_t ava_slot_no;     // first entry of the writer's current round
    uint16_t visit;           // 0xFFFF while the ordered chain is built
    qwri2KSlot slots[QWR_2K_HDR_SLOTS];
};

// The in-memory record of one var id of a 1.x file. The two loader words
// hold pointers, so they are pointer-sized.
struct qwrVarRec {
    uint32_t chain;           // low word of the var's last log VD in the main file; 0: none
    uint16_t bit_count;
    uint16_t dt_idcode;
    uint32_t inf;             // bits 0-7 read generation, 8-15 var type, 16-19 bytes-per-bit code,
                              // 20-23 value-change data type, 24 repeat-merge, 25 complete
    uintptr_t load_word;      // used by the value-change loaders
    uintptr_t assoc_head;     // head of the var's in-core value-change records
};
constexpr uint32_t QWR_VARREC_REPEAT_MERGE = 1u << 24;
constexpr uint32_t QWR_VARREC_COMPLETE = 1u << 25;
// Set by the pattern readers: a pattern segment met value changes already
// read (the var is not read again), and the var's value changes before the
// view window were met.
constexpr uint32_t QWR_VARREC_PATTERN_STOPPED = 1u << 26;
constexpr uint32_t QWR_VARREC_OUT_OF_WINDOW = 1u << 27;
inline unsigned qwrVarRecType(const qwrVarRec& v) { return (v.inf >> 8) & 0xFF; }
inline unsigned qwrVarRecBpb(const qwrVarRec& v) { return (v.inf >> 16) & 0xF; }
inline unsigned qwrVarRecVCDataType(const qwrVarRec& v) { return (v.inf >> 20) & 0xF; }

// The RTD files listed in a KXW container (the paths point into the parsed
// container description).
struct rtdFileListInfo {
    int count;
    char** paths;
};

// Reader objects over the RTD members of a KXW container.
struct rtdObjListInfo {
    qwrObject** objs;
    uint32_t count;
};
