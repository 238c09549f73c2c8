// qwaxgen field catalogues: the byte layouts of the qwax header areas,
// written out field by field (offset inside the area, width, conversion).
//
// 2.x header region, by header block count n (fixed byte 60, 0..4):
//   fixed part        at 0                 n ? 256n : 192 bytes
//   close part        at n ? 256n : 192    n ? 256n : 120
//   flush part        at n ? 512n : 312    n ? 256n : 200
//   support info      at S = n ? 768n : 512, 2,048 bytes
//   loop markers      at S + 2,048, 256 bytes
//   dumper env values at S + 2,304, 900 bytes
//   extend-close part at S + 3,204, 256n bytes (only when n != 0 and fixed byte 56 != 0)
// A field that lies beyond its part's size for the chosen n does not exist in
// such a file; the part refuses to encode it.
#pragma once

#include "qwaxgen_part.h"

namespace qwaxgen {

#define QWAXGEN_FIELD(name, off, width, conv) inline constexpr Field name{#name, off, width, Conv::conv};

// ---- 2.x fixed part -------------------------------------------------------
namespace hdr_fixed {
QWAXGEN_FIELD(magic, 4, 4, Word)
QWAXGEN_FIELD(byte_order, 8, 4, Raw)
QWAXGEN_FIELD(birth_time, 16, 8, Unit)
QWAXGEN_FIELD(sim_proc_hi, 24, 4, Word)
QWAXGEN_FIELD(sim_proc_lo, 28, 4, Word)
QWAXGEN_FIELD(checkpoint, 40, 4, Word)
QWAXGEN_FIELD(block_size, 44, 4, Word)
QWAXGEN_FIELD(double_cmp, 48, 1, Raw)
QWAXGEN_FIELD(has_var_vc_count, 49, 1, Raw)
QWAXGEN_FIELD(delta_cycle_mode, 50, 1, Raw)
QWAXGEN_FIELD(vc_count_is_8b, 51, 1, Raw)
QWAXGEN_FIELD(try_block_size, 52, 4, Word)
QWAXGEN_FIELD(has_extend_close, 56, 1, Raw)
QWAXGEN_FIELD(blk_config_num, 59, 1, Raw)
QWAXGEN_FIELD(hdr_blk_count, 60, 1, Raw)
QWAXGEN_FIELD(stream_extra_inf, 61, 1, Raw)
QWAXGEN_FIELD(got_attr_mask, 62, 1, Raw)
QWAXGEN_FIELD(time_unit, 63, 1, Raw)
QWAXGEN_FIELD(file_type, 64, 1, Raw)
QWAXGEN_FIELD(compression_method, 65, 1, Raw)
QWAXGEN_FIELD(major_version, 66, 1, Raw)
QWAXGEN_FIELD(minor_version, 67, 1, Raw)
QWAXGEN_FIELD(pointer_length, 68, 1, Raw)
QWAXGEN_FIELD(endian_type, 69, 1, Raw)
QWAXGEN_FIELD(oem_id, 70, 1, Raw)
QWAXGEN_FIELD(locking_scheme, 71, 1, Raw)
QWAXGEN_FIELD(scope_separator, 72, 4, Raw)     // text
QWAXGEN_FIELD(scale_unit, 76, 20, Raw)         // text
QWAXGEN_FIELD(simulation_date, 96, 32, Raw)    // text
QWAXGEN_FIELD(simulator_version, 128, 64, Raw) // text
QWAXGEN_FIELD(khrn_gate_version, 192, 4, Word)  // n >= 1
QWAXGEN_FIELD(is_kxw_vc, 248, 1, Raw)
QWAXGEN_FIELD(short_seq_num, 249, 1, Raw)
QWAXGEN_FIELD(beta_reduce, 250, 1, Raw)
QWAXGEN_FIELD(beta_bc1_clk, 251, 1, Raw)
QWAXGEN_FIELD(beta_xtag_encode, 252, 1, Raw)
QWAXGEN_FIELD(beta_cmpr_xlist, 253, 1, Raw)
QWAXGEN_FIELD(beta_nav_db_vc, 254, 1, Raw)
QWAXGEN_FIELD(beta_bcn_xor_2, 255, 1, Raw)
QWAXGEN_FIELD(tlist_value_is_8b, 256, 1, Raw)   // n >= 2
}  // namespace hdr_fixed

// ---- 2.x close part (8-byte offsets are units; 0 means absent) ------------
namespace hdr_close {
QWAXGEN_FIELD(tree_list_uoff, 0, 8, Unit)
QWAXGEN_FIELD(session_list_uoff, 8, 8, Unit)
QWAXGEN_FIELD(chain_uoff, 16, 8, Unit)
QWAXGEN_FIELD(annotation_uoff, 24, 8, Unit)
QWAXGEN_FIELD(string_file_uoff, 32, 8, Unit)
QWAXGEN_FIELD(rlist_file_uoff, 40, 8, Unit)
QWAXGEN_FIELD(prop_stat_tbl_uoff, 48, 8, Unit)
QWAXGEN_FIELD(dyna_tag_uoff, 56, 8, Unit)
QWAXGEN_FIELD(dumper_info_uoff, 64, 8, Unit)
QWAXGEN_FIELD(dumper_info_length, 76, 2, Half)
QWAXGEN_FIELD(sim_info_length, 78, 2, Half)
QWAXGEN_FIELD(sim_info_uoff, 80, 8, Unit)
QWAXGEN_FIELD(vc_count_uoff, 88, 8, Unit)
QWAXGEN_FIELD(qze_file_uoff, 96, 8, Unit)
QWAXGEN_FIELD(qze_table_file_uoff, 104, 8, Unit)
QWAXGEN_FIELD(annotation_length, 112, 4, Word)
QWAXGEN_FIELD(writer_mem_limit, 116, 4, Word)
// From here on only when n >= 1.
QWAXGEN_FIELD(xlist_uoff, 120, 8, Unit)
QWAXGEN_FIELD(chain_v_file_uoff, 128, 8, Unit)
QWAXGEN_FIELD(olist_file_uoff, 136, 8, Unit)
QWAXGEN_FIELD(qlist_uoff, 144, 8, Unit)
QWAXGEN_FIELD(event_tlist_uoff, 152, 8, Unit)
QWAXGEN_FIELD(field_type_layout_uoff, 160, 8, Unit)
QWAXGEN_FIELD(event_file_uoff, 168, 8, Unit)
QWAXGEN_FIELD(event_off_file_uoff, 176, 8, Unit)
QWAXGEN_FIELD(event_count, 184, 8, Unit)
QWAXGEN_FIELD(event_max_delta_uoff, 192, 8, Unit)
QWAXGEN_FIELD(stack_table_uoff, 200, 8, Unit)
QWAXGEN_FIELD(stack_blk_layout_uoff, 208, 8, Unit)
QWAXGEN_FIELD(frd_list_uoff, 216, 8, Unit)
QWAXGEN_FIELD(tlm_list_uoff, 224, 8, Unit)
QWAXGEN_FIELD(dealias_list_uoff, 232, 8, Unit)
QWAXGEN_FIELD(gate_list_base_uoff, 240, 8, Unit)
QWAXGEN_FIELD(gate_pi_list_off, 248, 4, Word)
QWAXGEN_FIELD(gate_network_off, 252, 4, Word)
// Only when n >= 2: the VHDL gate network, an 8-byte offset in the file's order.
QWAXGEN_FIELD(vhdl_network_uoff, 256, 8, Unit)
}  // namespace hdr_close

// ---- 2.x flush part -------------------------------------------------------
// 64-bit counts: a low word here, the high word in a *_hi field (200-212 from
// n = 1 on, 256-280 from n = 2 on).
namespace hdr_flush {
QWAXGEN_FIELD(min_xtag, 0, 8, XTag)
QWAXGEN_FIELD(max_xtag, 8, 8, XTag)
QWAXGEN_FIELD(min_time_step_inc, 16, 8, XTag)
QWAXGEN_FIELD(dummy_top_uoff, 24, 8, Unit)
QWAXGEN_FIELD(x_prop_val, 32, 4, Raw)  // left as stored by the reader
QWAXGEN_FIELD(has_x_prop, 36, 1, Raw)
QWAXGEN_FIELD(enable_interface_port_dumping, 37, 1, Raw)
QWAXGEN_FIELD(got_interface_scope, 38, 1, Raw)
QWAXGEN_FIELD(got_modport_scope, 39, 1, Raw)
QWAXGEN_FIELD(got_memory_signal, 40, 1, Raw)
QWAXGEN_FIELD(method_seq_var_id, 56, 4, Word)
QWAXGEN_FIELD(thread_seq_var_id, 60, 4, Word)
QWAXGEN_FIELD(got_packed_var, 64, 1, Raw)
QWAXGEN_FIELD(got_dummy_var, 65, 1, Raw)
QWAXGEN_FIELD(method_recording, 66, 1, Raw)
QWAXGEN_FIELD(support_vrtl_sim, 67, 1, Raw)
QWAXGEN_FIELD(has_force, 68, 1, Raw)
QWAXGEN_FIELD(has_external_force, 69, 1, Raw)
QWAXGEN_FIELD(got_SVA_status, 70, 1, Raw)
QWAXGEN_FIELD(no_force_filename_lineno, 71, 1, Raw)
QWAXGEN_FIELD(max_var_vc_count, 76, 4, Word)
QWAXGEN_FIELD(got_special_dump_5, 80, 1, Raw)
QWAXGEN_FIELD(dumper_type, 82, 1, Raw)
QWAXGEN_FIELD(simulator_type, 83, 1, Raw)
QWAXGEN_FIELD(dft_attr_id, 84, 2, Half)
QWAXGEN_FIELD(dft_attr_count, 86, 1, Raw)
QWAXGEN_FIELD(got_dynamic_data, 87, 1, Raw)
QWAXGEN_FIELD(qze_var_count, 88, 4, Word)
QWAXGEN_FIELD(indpt_var_type, 92, 1, Raw)
QWAXGEN_FIELD(got_bus_var, 93, 1, Raw)
QWAXGEN_FIELD(got_e_var, 94, 1, Raw)
QWAXGEN_FIELD(got_sc_var, 95, 1, Raw)
QWAXGEN_FIELD(file_xtag_type, 96, 1, Raw)
QWAXGEN_FIELD(got_stream_var, 97, 1, Raw)
QWAXGEN_FIELD(loop_marker_count, 98, 1, Raw)  // used entries of the loop-marker area
QWAXGEN_FIELD(got_property_var, 99, 1, Raw)
QWAXGEN_FIELD(slist_size, 104, 4, Word)
QWAXGEN_FIELD(dumplmt_size, 108, 4, Word)
QWAXGEN_FIELD(ds_vc_chain_blk_cnt, 112, 4, Word)
QWAXGEN_FIELD(dump_off_count, 116, 4, Word)
QWAXGEN_FIELD(size_str_file, 120, 4, Word)
QWAXGEN_FIELD(str_count_str_file, 124, 4, Word)
QWAXGEN_FIELD(got_support_info, 128, 1, Raw)
QWAXGEN_FIELD(got_middle_var, 129, 1, Raw)
QWAXGEN_FIELD(got_evcd_var_val, 130, 1, Raw)
QWAXGEN_FIELD(got_computed_var, 131, 1, Raw)
QWAXGEN_FIELD(total_scope_blk_count, 132, 4, Word)
QWAXGEN_FIELD(total_var_blk_count, 136, 4, Word)
QWAXGEN_FIELD(total_data_type_blk_count, 140, 4, Word)
QWAXGEN_FIELD(total_vc_blk_count, 144, 4, Word)
QWAXGEN_FIELD(total_vc_chain_blk_count, 148, 4, Word)
QWAXGEN_FIELD(total_session_count, 152, 4, Word)
QWAXGEN_FIELD(tree_count, 156, 4, Word)
QWAXGEN_FIELD(max_xtag_idx, 160, 4, Word)
QWAXGEN_FIELD(max_var_idcode, 164, 4, Word)
QWAXGEN_FIELD(max_dt_idcode, 168, 4, Word)
QWAXGEN_FIELD(scope_creation_cnt, 172, 4, Word)
QWAXGEN_FIELD(var_creation_cnt, 176, 4, Word)
QWAXGEN_FIELD(bc1_vc_creation_cnt, 180, 4, Word)
QWAXGEN_FIELD(bcn_vc_creation_cnt, 184, 4, Word)
QWAXGEN_FIELD(max_str_len, 188, 2, Half)
QWAXGEN_FIELD(max_glitch_num, 190, 2, Half)
QWAXGEN_FIELD(file_status, 192, 1, Raw)
QWAXGEN_FIELD(design_type, 193, 1, Raw)
QWAXGEN_FIELD(has_var_dir, 194, 1, Raw)
QWAXGEN_FIELD(sync_control, 195, 1, Raw)
QWAXGEN_FIELD(vc_chain_is_8b, 196, 1, Raw)
QWAXGEN_FIELD(max_xtag_was_reset, 197, 1, Raw)
QWAXGEN_FIELD(has_seq_num, 198, 1, Raw)
QWAXGEN_FIELD(vc_log_uoff_is_8b, 199, 1, Raw)
// From here on only when n >= 1.
QWAXGEN_FIELD(bc1_vc_creation_cnt_hi, 200, 4, Word)
QWAXGEN_FIELD(bcn_vc_creation_cnt_hi, 204, 4, Word)
QWAXGEN_FIELD(max_xtag_idx_hi, 208, 4, Word)
QWAXGEN_FIELD(max_var_vc_count_hi, 212, 4, Word)  // used when fixed byte 51 is 1
QWAXGEN_FIELD(max_delta_var_id, 216, 4, Word)
QWAXGEN_FIELD(min_xtag_min_delta, 220, 4, Word)  // 0xFFFFFFFF: none
QWAXGEN_FIELD(max_xtag_max_delta, 224, 4, Word)  // 0xFFFFFFFF: none
QWAXGEN_FIELD(event_tree_enable, 228, 1, Raw)
QWAXGEN_FIELD(has_power_aware_data, 229, 1, Raw)
QWAXGEN_FIELD(cmpr_flags, 230, 1, Raw)
QWAXGEN_FIELD(has_call_stack, 231, 1, Raw)
QWAXGEN_FIELD(total_field_type_blk_count, 232, 4, Word)
QWAXGEN_FIELD(has_systemc_var, 236, 1, Raw)
QWAXGEN_FIELD(has_dynamic_object, 237, 1, Raw)
QWAXGEN_FIELD(has_tag_union, 238, 1, Raw)
QWAXGEN_FIELD(tlm_list_in_companion, 239, 1, Raw)  // 1: the TLM list of a file being written is in ".tlmlist"
QWAXGEN_FIELD(has_region, 240, 4, Word)
QWAXGEN_FIELD(acc_data, 244, 1, Raw)
QWAXGEN_FIELD(stream_delta_stamp, 245, 1, Raw)
QWAXGEN_FIELD(has_failure_detail, 246, 1, Raw)
QWAXGEN_FIELD(prop_val_flag, 247, 1, Raw)
QWAXGEN_FIELD(total_event_data_blk_count, 248, 4, Word)
QWAXGEN_FIELD(need_read_unfinish_event_data, 252, 1, Raw)
QWAXGEN_FIELD(scope_partial_load, 253, 1, Raw)
QWAXGEN_FIELD(has_prop_stat, 254, 1, Raw)
QWAXGEN_FIELD(has_reroziv_dumping, 255, 1, Raw)
// From here on only when n >= 2.
QWAXGEN_FIELD(method_seq_var_id_hi, 256, 4, Word)
QWAXGEN_FIELD(thread_seq_var_id_hi, 260, 4, Word)
QWAXGEN_FIELD(qze_var_count_hi, 264, 4, Word)
QWAXGEN_FIELD(max_var_idcode_hi, 268, 4, Word)
QWAXGEN_FIELD(var_creation_cnt_hi, 272, 4, Word)
QWAXGEN_FIELD(max_delta_var_id_hi, 276, 4, Word)
QWAXGEN_FIELD(has_region_hi, 280, 4, Word)
QWAXGEN_FIELD(has_vhdl_gate, 284, 1, Raw)
QWAXGEN_FIELD(native_eifn, 285, 1, Raw)
QWAXGEN_FIELD(cg_recording, 286, 1, Raw)
QWAXGEN_FIELD(pvhdl_secondary_var_count, 288, 8, Raw)  // left as stored by the reader
}  // namespace hdr_flush

// ---- 2.x extend-close part (256n bytes) ------------------------------------
namespace hdr_xclose {
QWAXGEN_FIELD(ext_off0, 0, 8, Unit)
QWAXGEN_FIELD(ext_off8, 8, 8, Unit)
QWAXGEN_FIELD(reason_code_uoff, 16, 8, Unit)
QWAXGEN_FIELD(reason_code_size, 24, 4, Word)
QWAXGEN_FIELD(streamlined_header, 28, 1, Raw)
QWAXGEN_FIELD(streamlined_vc_file, 29, 1, Raw)
QWAXGEN_FIELD(ams_unify, 30, 1, Raw)
QWAXGEN_FIELD(plus_arg_first, 32, 4, Word)   // string index (checkpoint >= 30)
QWAXGEN_FIELD(plus_arg_count, 36, 4, Word)
QWAXGEN_FIELD(gate_list_base_uoff2, 40, 8, Unit)
QWAXGEN_FIELD(enable_module_base, 48, 1, Raw)
QWAXGEN_FIELD(shifted_xtag_edited, 49, 1, Raw)
QWAXGEN_FIELD(qwax_power_type, 50, 1, Raw)
QWAXGEN_FIELD(qwax_ufe_tag, 51, 1, Raw)
QWAXGEN_FIELD(sim_dir_path_idx, 52, 4, Word)  // string index, 0xFFFFFFFF: none (checkpoint >= 37)
QWAXGEN_FIELD(shifted_xtag, 56, 8, XTag)
QWAXGEN_FIELD(w_real_x, 64, 8, Double)
QWAXGEN_FIELD(w_real_z, 72, 8, Double)
QWAXGEN_FIELD(ext_off80, 80, 8, Unit)
QWAXGEN_FIELD(has_reread_dumping, 88, 1, Raw)
QWAXGEN_FIELD(qwax_qsm_tag, 89, 1, Raw)
QWAXGEN_FIELD(enable_bcn_pattern, 90, 1, Raw)
QWAXGEN_FIELD(enable_bcn_mem_enlarge, 91, 1, Raw)
QWAXGEN_FIELD(rosync_idcode, 92, 4, Word)
QWAXGEN_FIELD(field_type_enum_count, 96, 4, Word)
QWAXGEN_FIELD(max_field_idcode, 100, 4, Word)
QWAXGEN_FIELD(qwax_force_tag, 104, 1, Raw)
QWAXGEN_FIELD(qwax_has_relay_point, 105, 1, Raw)
QWAXGEN_FIELD(qwax_a2a_tag, 106, 1, Raw)
QWAXGEN_FIELD(qwax_d2d_tag, 107, 1, Raw)
QWAXGEN_FIELD(msv_path_idx, 108, 4, Word)  // string index, 0xFFFFFFFF: none (checkpoint >= 42)
QWAXGEN_FIELD(abstract_counter_idx, 112, 4, Word)  // 0xFFFFFFFF: none
QWAXGEN_FIELD(relay_point_uoff, 120, 8, Unit)
QWAXGEN_FIELD(qwax_vx_scope, 132, 1, Raw)
QWAXGEN_FIELD(qwax_design_tag, 133, 1, Raw)
QWAXGEN_FIELD(number_of_vc_qwax, 134, 1, Raw)
QWAXGEN_FIELD(has_power_signal, 135, 1, Raw)
QWAXGEN_FIELD(extend_idcode_mask, 136, 1, Raw)
QWAXGEN_FIELD(ext_byte137, 137, 1, Raw)  // 1: the x-list size prefix is 8 bytes (checkpoint >= 59)
QWAXGEN_FIELD(has_rtl_seq, 138, 1, Raw)
QWAXGEN_FIELD(gate_by_parallel_expand, 139, 1, Raw)
QWAXGEN_FIELD(chain_blk_table, 140, 1, Raw)  // the compressed chain log carries a block table
QWAXGEN_FIELD(ext_off144, 144, 8, Unit)
QWAXGEN_FIELD(merged_file_off, 152, 4, Raw)  // left as stored by the reader
QWAXGEN_FIELD(headerless_ref_uoff, 160, 8, Unit)
QWAXGEN_FIELD(tmp_size_is_8b, 168, 1, Raw)
QWAXGEN_FIELD(remain_same_case_VHDL, 169, 1, Raw)
QWAXGEN_FIELD(event_tree_scope_flag, 170, 1, Raw)
QWAXGEN_FIELD(slist_size_hi, 172, 4, Word)
QWAXGEN_FIELD(size_str_file_hi, 176, 4, Word)
QWAXGEN_FIELD(gate_network_off2, 180, 4, Word)
QWAXGEN_FIELD(gate_pi_list_off2, 184, 4, Word)
QWAXGEN_FIELD(reason_code_count, 188, 4, Word)
QWAXGEN_FIELD(ext_word192, 192, 4, Word)
QWAXGEN_FIELD(qwax_thru_net_ie, 196, 1, Raw)
QWAXGEN_FIELD(is_glitch_default_off, 197, 1, Raw)
QWAXGEN_FIELD(ext_word256, 256, 4, Word)  // n >= 2
}  // namespace hdr_xclose

// ---- support information (2,048 bytes at S) --------------------------------
namespace sup_info {
QWAXGEN_FIELD(half_132, 132, 2, Half)
QWAXGEN_FIELD(dumper_version, 1920, 128, Raw)  // text, NUL-terminated
}  // namespace sup_info

// ---- loop markers (256 bytes at S + 2,048) and dumper environment (900 at S + 2,304)
namespace loop_area {
// Entry i (0..63): a 32-bit var idcode in the file's order.
constexpr Field Entry(unsigned i) { return Field{"loop_marker", 4 * i, 4, Conv::Word}; }
}  // namespace loop_area
namespace dumper_env {
QWAXGEN_FIELD(text, 0, 900, Raw)  // "NAME=value,NAME=value": no NUL needed when it fills the area
}  // namespace dumper_env

// ---- split value-change file header (4,096 bytes, used as read) ------------
// Nothing here is converted: the reader takes every field as stored, and the
// byte-order word must equal the main file's word as stored.
namespace vc_split {
QWAXGEN_FIELD(magic, 4, 4, Raw)  // 0x19811120
QWAXGEN_FIELD(byte_order, 8, 4, Raw)
QWAXGEN_FIELD(birth_time, 16, 8, Raw)
QWAXGEN_FIELD(start_off_str_file, 1024, 8, Raw)
QWAXGEN_FIELD(session_list_off, 1032, 8, Raw)
QWAXGEN_FIELD(chain_off, 1040, 8, Raw)
QWAXGEN_FIELD(writer_mem_limit, 1048, 4, Raw)
QWAXGEN_FIELD(min_xtag, 2048, 8, XTagRaw)
QWAXGEN_FIELD(max_xtag, 2056, 8, XTagRaw)
QWAXGEN_FIELD(bc1xxx_vc_creation_count, 2064, 8, Raw)  // low word, high word
QWAXGEN_FIELD(bcnxxx_vc_creation_count, 2072, 8, Raw)
QWAXGEN_FIELD(max_var_vc_count, 2080, 8, Raw)
QWAXGEN_FIELD(size_str_file, 2088, 4, Raw)
QWAXGEN_FIELD(str_count_str_file, 2092, 4, Raw)
QWAXGEN_FIELD(total_vc_blk_count, 2096, 4, Raw)
QWAXGEN_FIELD(total_vc_chain_blk_count, 2100, 4, Raw)
QWAXGEN_FIELD(total_session_count, 2104, 4, Raw)
QWAXGEN_FIELD(max_str_len, 2108, 4, Raw)
QWAXGEN_FIELD(slist_size, 2112, 4, Raw)
QWAXGEN_FIELD(file_status, 2120, 1, Raw)
QWAXGEN_FIELD(max_vc_chain_log_uoff_is_8b, 2121, 1, Raw)
QWAXGEN_FIELD(max_vc_log_uoff_is_8b, 2122, 1, Raw)
QWAXGEN_FIELD(prop_val_flag, 2123, 1, Raw)
QWAXGEN_FIELD(cmpr_flags, 2124, 1, Raw)
QWAXGEN_FIELD(slist_size_hi, 2128, 4, Raw)
QWAXGEN_FIELD(size_str_file_hi, 2132, 4, Raw)
QWAXGEN_FIELD(dump_off_count, 2136, 4, Raw)
}  // namespace vc_split

// ---- 1.x header, 272-byte layout (minor version 7 and up) -------------------
// Words are converted as words, 16-bit fields as halves, the 8-byte offsets
// and the two double-precision times reversed as units.
namespace v1_hdr {
QWAXGEN_FIELD(birth_time, 0, 4, Word)
QWAXGEN_FIELD(magic, 4, 4, Word)
QWAXGEN_FIELD(byte_order, 8, 4, Raw)  // first byte: 1 big-endian writer, 4 little-endian
QWAXGEN_FIELD(major_version, 12, 1, Raw)
QWAXGEN_FIELD(minor_version, 13, 1, Raw)
QWAXGEN_FIELD(file_type, 14, 1, Raw)
QWAXGEN_FIELD(compression_method, 15, 1, Raw)
QWAXGEN_FIELD(simulation_version, 16, 32, Raw)  // text
QWAXGEN_FIELD(simulation_date, 48, 28, Raw)     // text
QWAXGEN_FIELD(scope_separator, 76, 4, Raw)      // text
QWAXGEN_FIELD(scale_unit, 80, 16, Raw)          // text
QWAXGEN_FIELD(first_tree_off, 96, 8, Unit)
QWAXGEN_FIELD(min_xtag, 104, 8, XTag)
QWAXGEN_FIELD(max_xtag, 112, 8, XTag)
QWAXGEN_FIELD(first_2k_hdr_off, 120, 4, Word)
QWAXGEN_FIELD(max_str_base_no, 124, 2, Half)
QWAXGEN_FIELD(file_status, 126, 1, Raw)
QWAXGEN_FIELD(high_mem_logvd, 127, 1, Raw)
QWAXGEN_FIELD(min_float_xtag, 128, 4, Word)  // float bits
QWAXGEN_FIELD(max_float_xtag, 132, 4, Word)
QWAXGEN_FIELD(discard_blk_count, 136, 4, Word)
QWAXGEN_FIELD(tree_count, 140, 2, Half)
QWAXGEN_FIELD(mdf_count, 142, 2, Half)
QWAXGEN_FIELD(unique_var_count, 144, 4, Word)
QWAXGEN_FIELD(sync_control, 148, 1, Raw)
QWAXGEN_FIELD(got_none_default_sig_dir, 149, 1, Raw)
QWAXGEN_FIELD(design_type, 150, 1, Raw)
QWAXGEN_FIELD(dump_seq_num, 151, 1, Raw)
QWAXGEN_FIELD(end_vc_off, 152, 8, Unit)
QWAXGEN_FIELD(min_double_xtag, 160, 8, Unit)
QWAXGEN_FIELD(max_double_xtag, 168, 8, Unit)
QWAXGEN_FIELD(is_dtag, 176, 1, Raw)
QWAXGEN_FIELD(indpt_var_type, 177, 1, Raw)
QWAXGEN_FIELD(sweep_count, 178, 1, Raw)
QWAXGEN_FIELD(aux_off, 184, 8, Unit)
QWAXGEN_FIELD(annotation_off, 192, 8, Unit)
QWAXGEN_FIELD(product_release_version, 200, 16, Raw)  // text
QWAXGEN_FIELD(extra_text1, 216, 16, Raw)
QWAXGEN_FIELD(extra_text2, 232, 16, Raw)
QWAXGEN_FIELD(extra_text3, 248, 16, Raw)
QWAXGEN_FIELD(fifo_file_size, 264, 4, Word)
QWAXGEN_FIELD(max_glitch_num, 268, 2, Half)
QWAXGEN_FIELD(max_file_size, 270, 2, Half)
}  // namespace v1_hdr

// ---- 1.x header, old 256-byte layout (minor version below 7) ----------------
// Offsets are 4-byte words here; the reader widens them to 8 bytes.
namespace v1_old {
QWAXGEN_FIELD(birth_time, 0, 4, Word)
QWAXGEN_FIELD(magic, 4, 4, Word)
QWAXGEN_FIELD(byte_order, 8, 4, Raw)
QWAXGEN_FIELD(major_version, 12, 1, Raw)
QWAXGEN_FIELD(minor_version, 13, 1, Raw)
QWAXGEN_FIELD(file_type, 14, 1, Raw)
QWAXGEN_FIELD(compression_method, 15, 1, Raw)
QWAXGEN_FIELD(simulation_version, 16, 32, Raw)
QWAXGEN_FIELD(simulation_date, 48, 28, Raw)
QWAXGEN_FIELD(scope_separator, 76, 4, Raw)
QWAXGEN_FIELD(scale_unit, 80, 16, Raw)
QWAXGEN_FIELD(first_tree_off, 96, 4, Word)
QWAXGEN_FIELD(min_xtag, 100, 8, XTag)
QWAXGEN_FIELD(max_xtag, 108, 8, XTag)
QWAXGEN_FIELD(first_2k_hdr_off, 116, 4, Word)
QWAXGEN_FIELD(max_str_base_no, 120, 2, Half)
QWAXGEN_FIELD(file_status, 122, 1, Raw)
QWAXGEN_FIELD(high_mem_logvd, 123, 1, Raw)
QWAXGEN_FIELD(min_float_xtag, 124, 4, Word)
QWAXGEN_FIELD(max_float_xtag, 128, 4, Word)
QWAXGEN_FIELD(discard_blk_count, 132, 4, Word)
QWAXGEN_FIELD(tree_count, 136, 2, Half)
QWAXGEN_FIELD(mdf_count, 138, 2, Half)
QWAXGEN_FIELD(unique_var_count, 140, 4, Word)
QWAXGEN_FIELD(sync_control, 144, 1, Raw)
QWAXGEN_FIELD(got_none_default_sig_dir, 145, 1, Raw)
QWAXGEN_FIELD(design_type, 146, 1, Raw)
QWAXGEN_FIELD(dump_seq_num, 147, 1, Raw)
QWAXGEN_FIELD(end_vc_off, 148, 4, Word)
QWAXGEN_FIELD(min_double_xtag, 152, 8, Unit)
QWAXGEN_FIELD(max_double_xtag, 160, 8, Unit)
QWAXGEN_FIELD(is_dtag, 168, 1, Raw)
QWAXGEN_FIELD(indpt_var_type, 169, 1, Raw)
QWAXGEN_FIELD(sweep_count, 170, 1, Raw)
QWAXGEN_FIELD(aux_off, 176, 4, Word)
QWAXGEN_FIELD(annotation_off, 180, 4, Word)
QWAXGEN_FIELD(product_release_version, 184, 16, Raw)
QWAXGEN_FIELD(extra_text1, 200, 16, Raw)
QWAXGEN_FIELD(extra_text2, 216, 16, Raw)
QWAXGEN_FIELD(extra_text3, 232, 16, Raw)
QWAXGEN_FIELD(fifo_file_size, 248, 4, Word)
QWAXGEN_FIELD(max_glitch_num, 252, 2, Half)
QWAXGEN_FIELD(max_file_size, 254, 2, Half)
}  // namespace v1_old

#undef QWAXGEN_FIELD

}  // namespace qwaxgen
