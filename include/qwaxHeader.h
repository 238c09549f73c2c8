// The header region of a 2.x waveform file and the identification words of
// every kind of file the reader tells apart.
//
// A 2.x file begins with four header parts and three areas of fixed size.
// n is the header block count (fixed part byte 60, 0 in older files, at
// most 4 so that every part fits the 1,024-byte slot the reader keeps it in):
//
//   area                 file offset           size
//   fixed part           0                     n ? 256n : 192
//   close part           n ? 256n : 192        n ? 256n : 120
//   flush part           n ? 512n : 312        n ? 256n : 200
//   support information  S = n ? 768n : 512   2,048
//   loop markers         S + 2,048             256
//   dumper environment   S + 2,304             900
//   extend-close part    S + 3,204             256n (only when n != 0 and fixed byte 56 != 0)
//
// Each part is kept in a 1,024-byte slot, zero beyond the part's size, so a
// field that a smaller part does not hold reads as 0. The structures below
// are the slots: byte-exact layouts whose multi-byte fields are in host order
// once the part has been read and converted (file/header.cpp); they are
// filled from file bytes and converted field by field through
// sys/byteorder.h. Bytes the reader does not name are carried as read.
//
// Conversion of a part, by the byte-order word at file offset 8 (nothing for
// 0x01020304): 32-bit fields by the word's rule, 16-bit fields swapped, 8-byte
// offsets and the birth time reversed as one unit, reals by the double rule;
// each time tag is two 32-bit words, high word first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qwaxTypes.h"

// ---- identification -------------------------------------------------------
// Magic at file offset 4 (in the writer's order), byte-order word at 8.
constexpr uint32_t QWAX_MAGIC_20 = 0x48D93DFCu;   // 2.x family
constexpr uint32_t QWAX_MAGIC_20B = 0x48D93E1Cu;  // 2.x family, treated exactly like QWAX_MAGIC_20
constexpr uint32_t QWAX_MAGIC_1X = 0xFDE099C1u;   // 1.x format
// First four bytes (host order) of the container and descriptor files.
constexpr uint32_t QWAX_MAGIC_KXW = 0x94189400u;  // KXW index
constexpr uint32_t QWAX_MAGIC_RTD = 0x94189487u;  // RTD file
// Joined file: a reserved word 0 at offset 0, this magic at offset 4.
constexpr uint32_t QWAX_MAGIC_JOINED = 0x07151129u;
// The kind the virtual-file test reports for a virtual-file descriptor or a
// joined file (stored where a magic would be).
constexpr uint32_t QWAX_KIND_VRTL = 0x00ABFF26u;

inline bool qwaxIsMagic20(uint32_t magic) { return magic == QWAX_MAGIC_20 || magic == QWAX_MAGIC_20B; }

// ---- the header region ----------------------------------------------------
constexpr unsigned QWAX_HDR_SLOT_SIZE = 1024;
constexpr unsigned QWAX_HDR_MAX_BLK_COUNT = 4;  // the largest n whose parts fit their slots
constexpr unsigned QWAX_SUP_INFO_SIZE = 2048;
constexpr unsigned QWAX_LOOP_MARKER_SIZE = 256;
constexpr unsigned QWAX_DUMPER_ENV_SIZE = 900;
constexpr unsigned QWAX_HDR_BLK_COUNT_OFF = 60;   // n in the fixed part
constexpr unsigned QWAX_EXTEND_CLOSE_FLAG_OFF = 56;
constexpr uint32_t QWAX_DEFAULT_BLOCK_SIZE = 0x100000;

// Fixed part: identity, version, block geometry, options.
struct qwaxFixedHdr {
    uint8_t rsv0[4];
    uint32_t magic;                // 4
    uint32_t byte_order;           // 8, as stored
    uint8_t rsv12[4];
    qwaxBirthTime birth_time;      // 16, creation time of the file
    uint32_t sim_proc_hi;          // 24, simulation process identifier
    uint32_t sim_proc_lo;          // 28
    uint8_t rsv32[8];
    uint32_t checkpoint;           // 40, feature level of the writer
    uint32_t block_size;           // 44, 0 reads as 1 MiB (two-stage then off)
    uint8_t double_cmp;            // 48, two-stage blocks
    uint8_t has_var_vc_count;      // 49
    uint8_t delta_cycle_mode;      // 50
    uint8_t vc_count_is_8b;        // 51
    uint32_t try_block_size;       // 52
    uint8_t has_extend_close;      // 56, meaningful when n != 0
    uint8_t rsv57[2];
    uint8_t blk_config_num;        // 59
    uint8_t hdr_blk_count;         // 60, n
    uint8_t stream_extra_inf;      // 61
    uint8_t got_attr_mask;         // 62
    uint8_t time_unit;             // 63, 1..18
    uint8_t file_type;             // 64, qwaxFileType
    uint8_t compression_method;    // 65
    uint8_t major_version;         // 66
    uint8_t minor_version;         // 67
    uint8_t pointer_length;        // 68
    uint8_t endian_type;           // 69, qwaxEndianType
    uint8_t oem_id;                // 70, qwaxOEMId
    uint8_t locking_scheme;        // 71, 0 system lock, 1 dot lock
    char scope_separator[4];       // 72, texts: NUL-terminated within their room
    char scale_unit[20];           // 76
    char simulation_date[32];      // 96
    char simulator_version[64];    // 128
    uint32_t khrn_gate_version;    // 192 (n >= 1)
    uint8_t rsv196[52];
    uint8_t is_kxw_vc;             // 248
    uint8_t short_seq_num;         // 249
    uint8_t beta_reduce;           // 250
    uint8_t beta_bc1_clk;          // 251
    uint8_t beta_xtag_encode;      // 252
    uint8_t beta_cmpr_xlist;       // 253
    uint8_t beta_nav_db_vc;        // 254
    uint8_t beta_bcn_xor_2;        // 255
    uint8_t tlist_value_is_8b;     // 256 (n >= 2)
    uint8_t rsv257[767];
};

// Close part: 64-bit offsets of the lists and side areas (0: absent). The
// fields from 120 on exist only when n >= 1.
struct qwaxCloseHdr {
    qwaxOff tree_list_uoff;          // 0
    qwaxOff session_list_uoff;       // 8
    qwaxOff chain_uoff;              // 16
    qwaxOff annotation_uoff;         // 24
    qwaxOff string_file_uoff;        // 32
    qwaxOff rlist_file_uoff;         // 40
    qwaxOff prop_stat_tbl_uoff;      // 48
    qwaxOff dyna_tag_uoff;           // 56
    qwaxOff dumper_info_uoff;        // 64
    uint8_t rsv72[4];
    uint16_t dumper_info_length;     // 76
    uint16_t sim_info_length;        // 78
    qwaxOff sim_info_uoff;           // 80
    qwaxOff vc_count_uoff;           // 88
    qwaxOff qze_file_uoff;           // 96
    qwaxOff qze_table_file_uoff;     // 104
    uint32_t annotation_length;      // 112
    uint32_t writer_mem_limit;       // 116
    qwaxOff xlist_uoff;              // 120
    qwaxOff chain_v_file_uoff;       // 128
    qwaxOff olist_file_uoff;         // 136
    qwaxOff qlist_uoff;              // 144
    qwaxOff event_tlist_uoff;        // 152
    qwaxOff field_type_layout_uoff;  // 160
    qwaxOff event_file_uoff;         // 168
    qwaxOff event_off_file_uoff;     // 176
    qwaxOff event_count;             // 184
    qwaxOff event_max_delta_uoff;    // 192
    qwaxOff stack_table_uoff;        // 200
    qwaxOff stack_blk_layout_uoff;   // 208
    qwaxOff frd_list_uoff;           // 216
    qwaxOff tlm_list_uoff;           // 224
    qwaxOff dealias_list_uoff;       // 232
    qwaxOff gate_list_base_uoff;     // 240
    uint32_t gate_pi_list_off;       // 248
    uint32_t gate_network_off;       // 252
    uint8_t vhdl_network_uoff[8];    // 256 (n >= 2), left in the writer's order: read with qwrLoadU64
    uint8_t rsv264[760];
};

// Flush part: time range, counts, file status and dump flags. 64-bit counts
// keep a low word and a high word (*_hi); the high words at 200-212 exist
// from n = 1 on, those at 256-280 from n = 2 on.
struct qwaxFlushHdr {
    qwaxXTag min_xtag;                       // 0
    qwaxXTag max_xtag;                       // 8
    qwaxXTag min_time_step_inc;              // 16
    qwaxOff dummy_top_uoff;                  // 24
    int32_t x_prop_val;                      // 32, left as stored
    uint8_t has_x_prop;                      // 36
    uint8_t enable_interface_port_dumping;   // 37
    uint8_t got_interface_scope;             // 38
    uint8_t got_modport_scope;               // 39
    uint8_t got_memory_signal;               // 40
    uint8_t rsv41[15];
    uint32_t method_seq_var_id;              // 56
    uint32_t thread_seq_var_id;              // 60
    uint8_t got_packed_var;                  // 64
    uint8_t got_dummy_var;                   // 65
    uint8_t method_recording;                // 66
    uint8_t support_vrtl_sim;                // 67
    uint8_t has_force;                       // 68
    uint8_t has_external_force;              // 69
    uint8_t got_SVA_status;                  // 70
    uint8_t no_force_filename_lineno;        // 71
    uint8_t rsv72[4];
    uint32_t max_var_vc_count;               // 76
    uint8_t got_special_dump_5;              // 80
    uint8_t rsv81;
    uint8_t dumper_type;                     // 82, qwaxDumperType
    uint8_t simulator_type;                  // 83, qwaxSimType
    uint16_t dft_attr_id;                    // 84
    uint8_t dft_attr_count;                  // 86
    uint8_t got_dynamic_data;                // 87
    uint32_t qze_var_count;                  // 88
    uint8_t indpt_var_type;                  // 92, qwaxIndptVar
    uint8_t got_bus_var;                     // 93
    uint8_t got_e_var;                       // 94
    uint8_t got_sc_var;                      // 95
    uint8_t file_xtag_type;                  // 96
    uint8_t got_stream_var;                  // 97
    uint8_t rsv98;
    uint8_t got_property_var;                // 99
    uint8_t rsv100[4];
    uint32_t slist_size;                     // 104
    uint32_t dumplmt_size;                   // 108
    uint32_t ds_vc_chain_blk_cnt;            // 112
    uint32_t dump_off_count;                 // 116
    uint32_t size_str_file;                  // 120
    uint32_t str_count_str_file;             // 124
    uint8_t got_support_info;                // 128
    uint8_t got_middle_var;                  // 129
    uint8_t got_evcd_var_val;                // 130
    uint8_t got_computed_var;                // 131
    uint32_t total_scope_blk_count;          // 132
    uint32_t total_var_blk_count;            // 136
    uint32_t total_data_type_blk_count;      // 140
    uint32_t total_vc_blk_count;             // 144
    uint32_t total_vc_chain_blk_count;       // 148
    uint32_t total_session_count;            // 152
    uint32_t tree_count;                     // 156
    uint32_t max_xtag_idx;                   // 160
    uint32_t max_var_idcode;                 // 164
    uint32_t max_dt_idcode;                  // 168
    uint32_t scope_creation_cnt;             // 172
    uint32_t var_creation_cnt;               // 176
    uint32_t bc1_vc_creation_cnt;            // 180
    uint32_t bcn_vc_creation_cnt;            // 184
    uint16_t max_str_len;                    // 188
    uint16_t max_glitch_num;                 // 190
    uint8_t file_status;                     // 192, qwaxFileStatus
    uint8_t design_type;                     // 193
    uint8_t has_var_dir;                     // 194
    uint8_t sync_control;                    // 195
    uint8_t vc_chain_is_8b;                  // 196
    uint8_t max_xtag_was_reset;              // 197
    uint8_t has_seq_num;                     // 198
    uint8_t vc_log_uoff_is_8b;               // 199
    uint32_t bc1_vc_creation_cnt_hi;         // 200
    uint32_t bcn_vc_creation_cnt_hi;         // 204
    uint32_t max_xtag_idx_hi;                // 208
    uint32_t max_var_vc_count_hi;            // 212, used when fixed byte 51 is 1
    uint32_t max_delta_var_id;               // 216
    uint32_t min_xtag_min_delta;             // 220, 0xFFFFFFFF: none
    uint32_t max_xtag_max_delta;             // 224, 0xFFFFFFFF: none
    uint8_t event_tree_enable;               // 228
    uint8_t has_power_aware_data;            // 229
    uint8_t cmpr_flags;                      // 230
    uint8_t has_call_stack;                  // 231
    uint32_t total_field_type_blk_count;     // 232
    uint8_t has_systemc_var;                 // 236
    uint8_t has_dynamic_object;              // 237
    uint8_t has_tag_union;                   // 238
    uint8_t tlm_list_in_companion;           // 239, 1: a file being written keeps its TLM list in ".tlmlist"
    uint32_t has_region;                     // 240
    uint8_t acc_data;                        // 244
    uint8_t stream_delta_stamp;              // 245
    uint8_t has_failure_detail;              // 246
    uint8_t prop_val_flag;                   // 247
    uint32_t total_event_data_blk_count;     // 248
    uint8_t need_read_unfinish_event_data;   // 252
    uint8_t scope_partial_load;              // 253
    uint8_t has_prop_stat;                   // 254
    uint8_t has_reroziv_dumping;             // 255
    uint32_t method_seq_var_id_hi;           // 256
    uint32_t thread_seq_var_id_hi;           // 260
    uint32_t qze_var_count_hi;               // 264
    uint32_t max_var_idcode_hi;              // 268
    uint32_t var_creation_cnt_hi;            // 272
    uint32_t max_delta_var_id_hi;            // 276
    uint32_t has_region_hi;                  // 280
    uint8_t has_vhdl_gate;                   // 284
    uint8_t native_eifn;                     // 285
    uint8_t cg_recording;                    // 286
    uint8_t rsv287;
    uint8_t pvhdl_secondary_var_count[8];    // 288, left in the writer's order
    uint8_t rsv296[728];
};

// Extend-close part: later options (present only when n != 0 and fixed byte
// 56 is set).
struct qwaxExtendCloseHdr {
    qwaxOff ext_off0;                  // 0
    qwaxOff ext_off8;                  // 8
    qwaxOff reason_code_uoff;          // 16
    uint32_t reason_code_size;         // 24
    uint8_t streamlined_header;        // 28
    uint8_t streamlined_vc_file;       // 29
    uint8_t ams_unify;                 // 30
    uint8_t rsv31[9];
    qwaxOff gate_list_base_uoff2;      // 40
    uint8_t enable_module_base;        // 48
    uint8_t shifted_xtag_edited;       // 49
    uint8_t qwax_power_type;           // 50, qwaxPowerType
    uint8_t qwax_ufe_tag;              // 51, qwaxUFETag
    uint8_t rsv52[4];
    qwaxXTag shifted_xtag;             // 56
    double w_real_x;                   // 64
    double w_real_z;                   // 72
    qwaxOff ext_off80;                 // 80
    uint8_t has_reread_dumping;        // 88
    uint8_t qwax_qsm_tag;              // 89, qwaxQSMTag
    uint8_t enable_bcn_pattern;        // 90
    uint8_t enable_bcn_mem_enlarge;    // 91
    uint32_t rosync_idcode;            // 92
    uint32_t field_type_enum_count;    // 96
    uint32_t max_field_idcode;         // 100
    uint8_t qwax_force_tag;            // 104
    uint8_t qwax_has_relay_point;      // 105
    uint8_t qwax_a2a_tag;              // 106
    uint8_t qwax_d2d_tag;              // 107
    uint8_t rsv108[4];
    uint32_t abstract_counter_idx;     // 112, 0xFFFFFFFF: none
    uint8_t rsv116[4];
    qwaxOff relay_point_uoff;          // 120
    uint8_t relay_last_session[4];     // 128, left in the writer's order: the last session with relay points
    uint8_t qwax_vx_scope;             // 132
    uint8_t qwax_design_tag;           // 133, qwaxDesignTag
    uint8_t number_of_vc_qwax;         // 134, split value-change files
    uint8_t has_power_signal;          // 135
    uint8_t extend_idcode_mask;        // 136
    uint8_t xlist_size_is_8b;          // 137, checkpoint 59 and up: the x-list size prefix is 8 bytes
    uint8_t has_rtl_seq;               // 138
    uint8_t gate_by_parallel_expand;   // 139
    uint8_t chain_blk_table;           // 140, the compressed chain log carries a block table
    uint8_t rsv141[3];
    qwaxOff ext_off144;                // 144
    uint32_t merged_file_off;          // 152, left as stored
    uint8_t rsv156[4];
    qwaxOff headerless_ref_uoff;       // 160
    uint8_t tmp_size_is_8b;            // 168
    uint8_t remain_same_case_VHDL;     // 169
    uint8_t event_tree_scope_flag;     // 170
    uint8_t rsv171;
    uint32_t slist_size_hi;            // 172
    uint32_t size_str_file_hi;         // 176
    uint32_t gate_network_off2;        // 180
    uint32_t gate_pi_list_off2;        // 184
    uint32_t reason_code_count;        // 188
    uint32_t ext_word192;              // 192
    uint8_t qwax_thru_net_ie;          // 196
    uint8_t is_glitch_default_off;     // 197
    uint8_t rsv198[58];
    uint32_t ext_word256;              // 256 (n >= 2)
    uint8_t rsv260[764];
};

// Support information: 2,048 bytes of writer facts behind the flush part.
struct qwaxSupInfo {
    uint8_t rsv0[132];
    uint16_t sup_half132;        // 132, converted as a 16-bit field
    uint8_t rsv134[1786];
    char dumper_version[128];    // 1920, NUL-terminated
};

static_assert(sizeof(qwaxFixedHdr) == QWAX_HDR_SLOT_SIZE && sizeof(qwaxCloseHdr) == QWAX_HDR_SLOT_SIZE &&
                  sizeof(qwaxFlushHdr) == QWAX_HDR_SLOT_SIZE && sizeof(qwaxExtendCloseHdr) == QWAX_HDR_SLOT_SIZE,
              "every header part is kept in a 1,024-byte slot");
static_assert(sizeof(qwaxSupInfo) == QWAX_SUP_INFO_SIZE, "the support information is 2,048 bytes");
static_assert(offsetof(qwaxFixedHdr, magic) == 4 && offsetof(qwaxFixedHdr, byte_order) == 8 &&
              offsetof(qwaxFixedHdr, birth_time) == 16 && offsetof(qwaxFixedHdr, sim_proc_lo) == 28 &&
              offsetof(qwaxFixedHdr, checkpoint) == 40 && offsetof(qwaxFixedHdr, try_block_size) == 52 &&
              offsetof(qwaxFixedHdr, has_extend_close) == 56 && offsetof(qwaxFixedHdr, blk_config_num) == 59 &&
              offsetof(qwaxFixedHdr, hdr_blk_count) == QWAX_HDR_BLK_COUNT_OFF &&
              offsetof(qwaxFixedHdr, locking_scheme) == 71 && offsetof(qwaxFixedHdr, scope_separator) == 72 &&
              offsetof(qwaxFixedHdr, scale_unit) == 76 && offsetof(qwaxFixedHdr, simulation_date) == 96 &&
              offsetof(qwaxFixedHdr, simulator_version) == 128 && offsetof(qwaxFixedHdr, khrn_gate_version) == 192 &&
              offsetof(qwaxFixedHdr, is_kxw_vc) == 248 && offsetof(qwaxFixedHdr, tlist_value_is_8b) == 256,
              "fixed part layout");
static_assert(offsetof(qwaxCloseHdr, dumper_info_uoff) == 64 && offsetof(qwaxCloseHdr, dumper_info_length) == 76 &&
              offsetof(qwaxCloseHdr, sim_info_uoff) == 80 && offsetof(qwaxCloseHdr, annotation_length) == 112 &&
              offsetof(qwaxCloseHdr, xlist_uoff) == 120 && offsetof(qwaxCloseHdr, event_count) == 184 &&
              offsetof(qwaxCloseHdr, gate_list_base_uoff) == 240 && offsetof(qwaxCloseHdr, gate_network_off) == 252 &&
              offsetof(qwaxCloseHdr, vhdl_network_uoff) == 256,
              "close part layout");
static_assert(offsetof(qwaxFlushHdr, dummy_top_uoff) == 24 && offsetof(qwaxFlushHdr, x_prop_val) == 32 &&
              offsetof(qwaxFlushHdr, method_seq_var_id) == 56 && offsetof(qwaxFlushHdr, max_var_vc_count) == 76 &&
              offsetof(qwaxFlushHdr, dumper_type) == 82 && offsetof(qwaxFlushHdr, dft_attr_id) == 84 &&
              offsetof(qwaxFlushHdr, qze_var_count) == 88 && offsetof(qwaxFlushHdr, file_xtag_type) == 96 &&
              offsetof(qwaxFlushHdr, got_property_var) == 99 && offsetof(qwaxFlushHdr, slist_size) == 104 &&
              offsetof(qwaxFlushHdr, total_scope_blk_count) == 132 && offsetof(qwaxFlushHdr, tree_count) == 156 &&
              offsetof(qwaxFlushHdr, max_str_len) == 188 && offsetof(qwaxFlushHdr, file_status) == 192 &&
              offsetof(qwaxFlushHdr, bc1_vc_creation_cnt_hi) == 200 && offsetof(qwaxFlushHdr, event_tree_enable) == 228 &&
              offsetof(qwaxFlushHdr, total_field_type_blk_count) == 232 &&
              offsetof(qwaxFlushHdr, tlm_list_in_companion) == 239 && offsetof(qwaxFlushHdr, has_region) == 240 &&
              offsetof(qwaxFlushHdr, total_event_data_blk_count) == 248 &&
              offsetof(qwaxFlushHdr, method_seq_var_id_hi) == 256 && offsetof(qwaxFlushHdr, has_region_hi) == 280 &&
              offsetof(qwaxFlushHdr, has_vhdl_gate) == 284 && offsetof(qwaxFlushHdr, pvhdl_secondary_var_count) == 288,
              "flush part layout");
static_assert(offsetof(qwaxExtendCloseHdr, reason_code_size) == 24 &&
              offsetof(qwaxExtendCloseHdr, streamlined_header) == 28 &&
              offsetof(qwaxExtendCloseHdr, gate_list_base_uoff2) == 40 &&
              offsetof(qwaxExtendCloseHdr, enable_module_base) == 48 && offsetof(qwaxExtendCloseHdr, shifted_xtag) == 56 &&
              offsetof(qwaxExtendCloseHdr, w_real_x) == 64 && offsetof(qwaxExtendCloseHdr, ext_off80) == 80 &&
              offsetof(qwaxExtendCloseHdr, rosync_idcode) == 92 && offsetof(qwaxExtendCloseHdr, qwax_force_tag) == 104 &&
              offsetof(qwaxExtendCloseHdr, abstract_counter_idx) == 112 &&
              offsetof(qwaxExtendCloseHdr, relay_point_uoff) == 120 &&
              offsetof(qwaxExtendCloseHdr, relay_last_session) == 128 && offsetof(qwaxExtendCloseHdr, qwax_vx_scope) == 132 &&
              offsetof(qwaxExtendCloseHdr, has_rtl_seq) == 138 && offsetof(qwaxExtendCloseHdr, chain_blk_table) == 140 &&
              offsetof(qwaxExtendCloseHdr, ext_off144) == 144 &&
              offsetof(qwaxExtendCloseHdr, merged_file_off) == 152 &&
              offsetof(qwaxExtendCloseHdr, headerless_ref_uoff) == 160 &&
              offsetof(qwaxExtendCloseHdr, slist_size_hi) == 172 && offsetof(qwaxExtendCloseHdr, ext_word192) == 192 &&
              offsetof(qwaxExtendCloseHdr, is_glitch_default_off) == 197 &&
              offsetof(qwaxExtendCloseHdr, ext_word256) == 256,
              "extend-close part layout");
static_assert(offsetof(qwaxSupInfo, sup_half132) == 132 && offsetof(qwaxSupInfo, dumper_version) == 1920,
              "support information layout");
