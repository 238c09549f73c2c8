// The header dump: every field of the four header parts of a 2.x file,
// printed to standard error (with the reader-only block in qread mode).
#include <fcntl.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/messages.h"

namespace {

// Prints the headers of the 2.x file at a path to standard error. The dump reads the four header
// parts into reader data of its own, closes the file, and sets up a temporary qwrDisk that borrows
// this data so that member printers can work on it. The checkpoint number and the presence of the
// extended close header then decide which fields are printed by value and which as unknown or
// false. Offsets and the dumper version are fetched through the path again, since the descriptor
// is closed by then. The borrowed data must be detached from the temporary object before the
// function ends.
const char* boolText(bool v) { return v ? "TRUE" : "FALSE"; }

// The second word is the high half: words 5 and 1 give 4294967301.
uint64_t offValue(const qwaxOff& off) { return (uint64_t{off.word[1]} << 32) | off.word[0]; }

// A text field ended within its room.
std::string text(const char* field, size_t room) { return std::string(field, strnlen(field, room)); }

// "(H L) or (time unit)": the tag converted by the scale unit, whose leading
// digits and '.' are the multiplier and the rest the unit.
void printXTag(FILE* e, const char* label, const qwaxXTag& tag, const std::string& scale) {
    // Splits the scale after its leading digits and points. With scale 10ps and tag (0 25) the
    // multiplier is 10 and the unit ps, so the line ends in (0 25) or (250ps).
    size_t i = 0;
    bool real = false;
    while (i < scale.size() && ((scale[i] >= '0' && scale[i] <= '9') || scale[i] == '.')) {
        // A point in the multiplier selects the floating form, since the integer form would cut
        // the fraction: 25 at 0.1ns prints as 2.500000ns.
        if (scale[i] == '.') real = true;
        ++i;
    }
    double mult = 1;
    std::string suffix = "1ns";
    if (i < scale.size()) {
        // A scale that starts with its unit, such as ns, has no digits to convert and keeps the
        // multiplier 1.
        if (i > 0) mult = std::strtod(scale.substr(0, i).c_str(), nullptr);
        suffix = scale.substr(i);
    } else {
        // Without a unit the multiplier isn't applied either, so the value is whole and the
        // integer form will do even if the scale held a point.
        real = false;
    }
    // The product is a double, so tags above 2^53 may lose their lowest digits here. The H and L
    // words printed beside it remain exact.
    const double value = static_cast<double>((uint64_t{tag.H} << 32) | tag.L) * mult;
    if (real) {
        std::fprintf(e, "%s: (%u %u) or (%lf%s)\n", label, tag.H, tag.L, value, suffix.c_str());
    } else {
        std::fprintf(e, "%s: (%u %u) or (%lld%s)\n", label, tag.H, tag.L, static_cast<long long>(value),
                     suffix.c_str());
    }
}

void printDelta(FILE* e, const char* label, uint32_t delta) {
    std::fprintf(e, "%s: ", label);
    // All bits set means that no delta was recorded; 0 is a real delta and prints as (0).
    if (delta == 0xFFFFFFFFu) {
        std::fprintf(e, "none\n");
    } else {
        std::fprintf(e, "(%u)\n", delta);
    }
}

}  // namespace

// Needs no open file of its own: everything comes from the path, or from the container when one is
// given. A null path or a file that can't be opened ends the dump without a message.
void qwrDisk::DumpFixedCloseFlushHdr(const char* path, IJoinedFile* container) {
    if (path == nullptr) return;
    // Checked only for a plain path. The name is tested first, so IsCompressedQwax is asked only
    // about files for which a decompressor name was found.
    if (container == nullptr && GetDecompressorName(path) != nullptr && IsCompressedQwax(path)) {
        sysWarn("Compressed QWAX can only be opened on LINUX or LINUXAMD64 platform.\n");
        return;
    }
    const int fd = vfdOpen(path, O_RDONLY, 0, container);
    if (fd < 0) return;
    // A reader data of its own, so the name printers of the open file serve
    // the dump as well.
    auto data = std::make_unique<qwrData20>();
    qwrData20& d = *data;
    uint8_t rawOrder[4] = {};
    vfdPreadExact(fd, rawOrder, sizeof rawOrder, 8);
    // The byte order must be known before the header parts can be decoded, so its four bytes are
    // read on their own and taken in host order.
    const uint32_t order = qwrLoadU32(rawOrder, QWR_ORDER_HOST);
    ReadHdrParts(fd, order, &d.fixed_hdr, &d.close_hdr, &d.flush_hdr, &d.extend_close_hdr);
    // Nothing below uses the descriptor; calls that need the file again get the path and the
    // container.
    vfdClose(fd);
    // This data stands alone, so it is its own master.
    d.master = &d;
    qwrDisk view;
    view.magic = d.fixed_hdr.magic;
    view.byteOrder = order;
    // Only lent to view: the unique_ptr above remains the owner, and the end of the function takes
    // the pointer back.
    view.data20 = &d;

    const qwaxFixedHdr& x = d.fixed_hdr;
    const qwaxCloseHdr& c = d.close_hdr;
    const qwaxFlushHdr& f = d.flush_hdr;
    const qwaxExtendCloseHdr& ec = d.extend_close_hdr;
    const unsigned n = x.hdr_blk_count;
    const unsigned C = x.checkpoint;
    // The extended close header counts as present only if the file has header blocks and says so
    // itself.
    const bool ext = n != 0 && x.has_extend_close != 0;
    // For flags kept in the extended header: when that header is absent the answer is FALSE,
    // whatever the field holds.
    auto extBool = [&](uint8_t v) { return boolText(ext && v != 0); };
    const bool qread = is_qread_mode != 0;
    FILE* e = stderr;

    std::fprintf(e, qread ? "---------- QWAX v2.x headers: begin ----------\n" : "---------- QWAX v2.x info ----------\n");
    char version[16];
    std::snprintf(version, sizeof version, "%u.%u", x.major_version, x.minor_version);
    std::fprintf(e, "qwax version             : %s\n", version);
    std::fprintf(e, "file status              : %s\n", FileStatusToStr(f.file_status));
    std::fprintf(e, "file type                : %s\n", FileTypeToStr(x.file_type));
    std::fprintf(e, "file checkpoint          : %u\n", C);
    std::fprintf(e, "design type              : %s\n", FileTypeToStr(f.design_type));
    std::fprintf(e, "pointer length           : %u\n", x.pointer_length);
    std::fprintf(e, "endian type              : %s\n", EndianToStr(x.endian_type));
    // Kept as a string because both xtag lines below need it for their conversion.
    const std::string scale = text(x.scale_unit, sizeof x.scale_unit);
    std::fprintf(e, "scope separator          : %s\n", text(x.scope_separator, sizeof x.scope_separator).c_str());
    std::fprintf(e, "scale unit               : %s\n", scale.c_str());
    std::fprintf(e, "simulation date          : %s\n", text(x.simulation_date, sizeof x.simulation_date).c_str());
    std::fprintf(e, "simulator version        : %s\n", text(x.simulator_version, sizeof x.simulator_version).c_str());
    std::fprintf(e, "simulator type           : %s\n", SimTypeToStr(f.simulator_type));
    // The line appears from checkpoint 13 on and is left out for older files.
    if (C > 12) {
        char dumper[129] = {};
        // Two things are needed, a successful lookup and a text that isn't empty; otherwise the
        // version is shown as unspecified.
        const bool has = GetDumperVersion(path, dumper, container) == 0 && dumper[0] != '\0';
        std::fprintf(e, "dumper version           : %s\n", has ? dumper : "unspecified");
    }
    std::fprintf(e, "dumper type              : %s\n", DumperTypeToStr(f.dumper_type));
    std::fprintf(e, "writer memory limit      : %u\n", c.writer_mem_limit);
    printXTag(e, "minimum xtag             ", f.min_xtag, scale);
    // Deltas are printed only for files with method recording, here and after the maximum tag.
    if (f.method_recording == 1) printDelta(e, "min xtag min delta       ", f.min_xtag_min_delta);
    printXTag(e, "maximum xtag             ", f.max_xtag, scale);
    if (f.method_recording == 1) printDelta(e, "max xtag max delta       ", f.max_xtag_max_delta);
    // Decides whether the separate high halves of the counters are used. With high 1 and low 5, a
    // file at checkpoint 10 that has header blocks prints 4294967301, an older one just 5.
    const bool wide = n >= 1 && C >= 10;
    if (wide) {
        std::fprintf(e, "max xtag idx             : %" PRIu64 "\n", (uint64_t{f.max_xtag_idx_hi} << 32) | f.max_xtag_idx);
    } else {
        std::fprintf(e, "max xtag idx             : %u\n", f.max_xtag_idx);
    }
    std::fprintf(e, "max xtag was reset       : %u\n", f.max_xtag_was_reset);
    std::fprintf(e, "tree count               : %u\n", f.tree_count);
    std::fprintf(e, "scope creation cnt       : %u\n", f.scope_creation_cnt);
    std::fprintf(e, "var creation cnt         : %llu\n", static_cast<unsigned long long>(f.var_creation_cnt));
    std::fprintf(e, "max var idcode           : %llu\n", static_cast<unsigned long long>(f.max_var_idcode));
    std::fprintf(e, "max dt idcode            : %u\n", f.max_dt_idcode);
    std::fprintf(e, "session count            : %u\n", f.total_session_count);
    if (wide) {
        std::fprintf(e, "bc1 vc creation cnt      : %" PRIu64 "\n",
                     (uint64_t{f.bc1_vc_creation_cnt_hi} << 32) | f.bc1_vc_creation_cnt);
        std::fprintf(e, "bcn vc creation cnt      : %" PRIu64 "\n",
                     (uint64_t{f.bcn_vc_creation_cnt_hi} << 32) | f.bcn_vc_creation_cnt);
    } else {
        std::fprintf(e, "bc1 vc creation cnt      : %u\n", f.bc1_vc_creation_cnt);
        std::fprintf(e, "bcn vc creation cnt      : %u\n", f.bcn_vc_creation_cnt);
    }
    // Resolves the stored limit with the default-off flag, which counts as 0 when the extended
    // header is absent. In the result 0 stands for no limit and 1 for no glitches allowed; other
    // numbers are printed as they are.
    const uint16_t glitch = GetGlitchNum(view.magic, f.max_glitch_num, ext ? ec.is_glitch_default_off : 0, C);
    if (glitch == 0) {
        std::fprintf(e, "allowed max glitch number: infinite\n");
    } else if (glitch == 1) {
        std::fprintf(e, "allowed max glitch number: Not allow glitch.\n");
    } else {
        std::fprintf(e, "allowed max glitch number: %u\n", glitch);
    }
    std::fprintf(e, "has var dir              : %u\n", f.has_var_dir);
    std::fprintf(e, "synchronous control      : %u\n", f.sync_control);
    std::fprintf(e, "has sequence number      : %u\n", f.has_seq_num);
    std::fprintf(e, "str_count_str_file       : %u\n", f.str_count_str_file);
    std::fprintf(e, "got_evcd_var_val         : %u\n", f.got_evcd_var_val);
    std::fprintf(e, "dumplmt_size             : (%u)\n", f.dumplmt_size);
    std::fprintf(e, "dump_off_count           : (%u)\n", f.dump_off_count);
    std::fprintf(e, "has_dynamic_tag          :%s", c.dyna_tag_uoff.word[0] != 0 ? " 1\n" : " 0\n");
    // Below checkpoint 14 the field isn't read, so the dump says Unknown instead of claiming
    // FALSE.
    if (C >= 14) {
        std::fprintf(e, "has_power_aware_data     : %s\n", boolText(f.has_power_aware_data != 0));
    } else {
        std::fprintf(e, "has_power_aware_data     : Unknown\n");
    }
    std::fprintf(e, "has_systemc_var          : %u\n", f.has_systemc_var);
    std::fprintf(e, "has_dynamic_object       : %u\n", f.has_dynamic_object);
    std::fprintf(e, "has_tag_union            : %u\n", f.has_tag_union);
    // The information is split over two fields, and either one being nonzero is enough.
    std::fprintf(e, "has_region               : %u\n", (f.has_region != 0 || f.has_region_hi != 0) ? 1u : 0u);
    std::fprintf(e, "has_force                : %u\n", f.has_force);
    // Neither branch ends the line; the value printed after them finishes it. In the expanded case
    // it is announced as the original value, next to a has_gate of 0.
    if (ext && ec.gate_by_parallel_expand) {
        std::fprintf(e, "has_gate                 : 0 (by parallelWaveExpand), the original value is ");
    } else {
        std::fprintf(e, "has_gate                 : ");
    }
    // The mask covers the bits 0x02, 0x04, 0x08 and 0x20. A value of 0x40 alone prints 0, while
    // 0x22 prints 1.
    std::fprintf(e, "%u\n", (f.acc_data & 0x2E) ? 1u : 0u);
    if (C >= 69) {
        std::fprintf(e, "native_eifn              : %d\n", f.native_eifn ? 1 : 0);
        std::fprintf(e, "cg_recording             : %d\n", f.cg_recording ? 1 : 0);
    }
    std::fprintf(e, "has_vhdl_gate           : %d\n", f.has_vhdl_gate);
    std::fprintf(e, "pvhdl_secondary_var_count           : %" PRIu64 "\n",
                 qwrLoadU64(f.pvhdl_secondary_var_count, order));
    // The details of forcing mean something only when has_force is exactly 1.
    if (f.has_force == 1) {
        std::fprintf(e, "has_external_force       : %u\n", f.has_external_force);
        // The header stores the negative, so the value is turned round: a stored 0 prints as 1.
        std::fprintf(e, "has_force_filename_lineno: %u\n", f.no_force_filename_lineno == 0 ? 1u : 0u);
    }
    // From checkpoint 62 on the type is shown whatever it is. From 33 to 61 a zero can't be told
    // from a type that wasn't recorded, so it prints Unknown: type 0 is Unknown at checkpoint 40
    // but named at 62.
    const bool powerKnown = C >= 62 || (C >= 33 && ec.qwax_power_type != 0);
    if (powerKnown) {
        std::fprintf(e, "qwax_power_type          : %s\n", PowerTypeToStr(ec.qwax_power_type));
    } else {
        std::fprintf(e, "qwax_power_type          : Unknown\n");
    }
    std::fprintf(e, "qwax_ufe_tag             : %s\n", C >= 36 ? UFETagToStr(ec.qwax_ufe_tag) : "Unknown");
    std::fprintf(e, "qwax_qsm_tag             : %s\n", C >= 39 ? QSMTagToStr(ec.qwax_qsm_tag) : "Unknown");
    // In this group Unknown means that the checkpoint is too old for the field, while FALSE may
    // also mean that the extended header is absent. At checkpoint 43 the a2a tag is Unknown; at 44
    // without that header it is FALSE.
    std::fprintf(e, "qwax_force_tag           : %s\n", C >= 41 ? extBool(ec.qwax_force_tag) : "Unknown");
    std::fprintf(e, "qwax_a2a_tag             : %s\n", C >= 44 ? extBool(ec.qwax_a2a_tag) : "Unknown");
    std::fprintf(e, "qwax_d2d_tag             : %s\n", C >= 44 ? extBool(ec.qwax_d2d_tag) : "Unknown");
    std::fprintf(e, "qwax_has_relay_point     : %s\n", C >= 45 ? extBool(ec.qwax_has_relay_point) : "Unknown");
    std::fprintf(e, "qwax_vx_scope            : %s\n", C >= 46 ? extBool(ec.qwax_vx_scope) : "Unknown");
    std::fprintf(e, "qwax_design_tag          : %s\n", C >= 47 ? DesignTagToStr(ec.qwax_design_tag) : "Unknown");
    if (C >= 47) {
        std::fprintf(e, "number_of_vc_qwax        : %u \n", ec.number_of_vc_qwax);
        // Lists numbers only, counted from 1 and padded to two digits, so a count of 2 gives 01
        // and 02. A count of 0 adds no lines.
        for (unsigned i = 1; i <= ec.number_of_vc_qwax; ++i) std::fprintf(e, "[vc qwax %02u]\n", i);
    }
    // Unlike its neighbours, this flag reads FALSE and not Unknown for files below its checkpoint.
    std::fprintf(e, "enable module base       : %s\n", C >= 32 ? extBool(ec.enable_module_base) : "FALSE");
    // Printed only when there is a reference; its absence leaves no line at all.
    if (C >= 57 && ec.headerless_ref_uoff.word[0] != 0)
        std::fprintf(e, "headerless qwax ref uoff : %s\n", QwaxOffToStr(path, ec.headerless_ref_uoff, container));
    std::fprintf(e, "remain_same_case_VHDL    : %s\n", C >= 63 ? extBool(ec.remain_same_case_VHDL) : "Unknown");
    if (C >= 67) {
        std::fprintf(e, "qwax_thru_net_ie         : %s\n", extBool(ec.qwax_thru_net_ie));
    } else {
        std::fprintf(e, "qwax_thru_net            : Unknown\n");
    }
    std::fprintf(e, "has_upf                  : %s\n",
                 C >= 33 ? GetHasUPFString(view.magic, static_cast<qwaxPowerType>(ec.qwax_power_type), C) : "Unknown");

    if (qread) {
        std::fprintf(e, "\n---------- Below is qread-only info --------\n\n");
        std::fprintf(e, "magic number       : %u\n", x.magic);
        __PrintBirthTime(d.machine_endian_type, x.birth_time.word[0], x.birth_time.word[1]);
        std::fprintf(e, "simulation proc    : (%u %d)\n", x.sim_proc_hi, static_cast<int>(x.sim_proc_lo));
        std::fprintf(e, "compression method : %u\n", x.compression_method);
        std::fprintf(e, "blk config num     : %u\n", x.blk_config_num);
        std::fprintf(e, "annotation length  : %u\n", c.annotation_length);
        std::fprintf(e, "oem_id(tagged qwax): %s\n", OEMIdToStr(x.oem_id));
        std::fprintf(e, "got_attr_mask      : %u\n", x.got_attr_mask);
        std::fprintf(e, "min time step inc  : (%u %u)\n", f.min_time_step_inc.H, f.min_time_step_inc.L);
        // Hands over the path and container with each offset, because the file was closed after
        // the headers were read. Labels carry their own padding to keep the columns aligned.
        auto off = [&](const char* label, const qwaxOff& o) {
            std::fprintf(e, "%s: %s\n", label, QwaxOffToStr(path, o, container));
        };
        off("annotation uoff    ", c.annotation_uoff);
        off("tree list uoff     ", c.tree_list_uoff);
        off("session list uoff  ", c.session_list_uoff);
        off("rlist file uoff    ", c.rlist_file_uoff);
        off("string file uoff   ", c.string_file_uoff);
        off("prop stat tbl uoff ", c.prop_stat_tbl_uoff);
        off("vc count uoff      ", c.vc_count_uoff);
        off("sim info uoff      ", c.sim_info_uoff);
        std::fprintf(e, "sim info length    : %u\n", c.sim_info_length);
        off("dumper info uoff   ", c.dumper_info_uoff);
        off("dyna tag uoff      ", c.dyna_tag_uoff);
        // The xlist offset is shown only where the tag encoding is in use, and the beta fields are
        // relied on only in files with header blocks, as in the beta group further down.
        if (n >= 1 && x.beta_xtag_encode == 1) off("xlist uoff         ", c.xlist_uoff);
        off("qze file uoff      ", c.qze_file_uoff);
        off("qze table file uoff", c.qze_table_file_uoff);
        off("chain uoff         ", c.chain_uoff);
        // These offsets and the event offsets below belong to optional features, so they are
        // printed only when the matching flag is 1.
        if (f.method_recording == 1) {
            off("chain_v file uoff  ", c.chain_v_file_uoff);
            off("olist file uoff    ", c.olist_file_uoff);
        }
        if (f.event_tree_enable == 1) {
            off("event file uoff    ", c.event_file_uoff);
            off("event off file uoff", c.event_off_file_uoff);
        }
        if (ec.qwax_has_relay_point == 1) off("relay point uoff   ", ec.relay_point_uoff);
        std::fprintf(e, "file_xtag_type     : %s\n", FileXTagTypeToStr(f.file_xtag_type));
        std::fprintf(e, "ds_vc_chain_blk_cnt: (%u)\n", f.ds_vc_chain_blk_cnt);
        // Kept as a table so that all these flags share one format. To add a flag, add its name
        // and value here; names longer than 19 characters would push the colon out of line.
        const struct {
            const char* name;
            uint8_t value;
        } flags[] = {{"got_e_var", f.got_e_var},           {"got_sc_var", f.got_sc_var},
                     {"got_property_var", f.got_property_var}, {"got_SVA_status", f.got_SVA_status},
                     {"got_stream_var", f.got_stream_var},   {"got_dynamic_data", f.got_dynamic_data},
                     {"got_bus_var", f.got_bus_var},         {"got_computed_var", f.got_computed_var},
                     {"got_middle_var", f.got_middle_var},   {"got_packed_var", f.got_packed_var},
                     {"got_dummy_var", f.got_dummy_var},     {"got_support_info", f.got_support_info}};
        for (const auto& flag : flags) std::fprintf(e, "%-19s: %u\n", flag.name, flag.value);
        std::fprintf(e, "scope blk cnt      : %u\n", f.total_scope_blk_count);
        std::fprintf(e, "var blk cnt        : %u\n", f.total_var_blk_count);
        std::fprintf(e, "data type blk cnt  : %u\n", f.total_data_type_blk_count);
        std::fprintf(e, "vc blk cnt         : %u\n", f.total_vc_blk_count);
        std::fprintf(e, "vc chain blk cnt   : %u\n", f.total_vc_chain_blk_count);
        std::fprintf(e, "event blk cnt      : %u\n", f.total_event_data_blk_count);
        std::fprintf(e, "field blk cnt      : %u\n", f.total_field_type_blk_count);
        std::fprintf(e, "max string length  : %u\n", f.max_str_len);
        std::fprintf(e, "vc_log_uoff is 8B  : %u\n", f.vc_log_uoff_is_8b);
        std::fprintf(e, "vc_chain is 8B     : %u\n", f.vc_chain_is_8b);
        // Only 1 to 18 have names. Anything else is reported as unknown with its number, and
        // GetTimeUnit isn't called for it.
        if (x.time_unit == 0 || x.time_unit > 18) {
            std::fprintf(e, "time unit          : unknown(%u)\n", x.time_unit);
        } else {
            std::fprintf(e, "time unit          : %s(%u)\n", view.GetTimeUnit(), x.time_unit);
        }
        std::fprintf(e, "size_str_file      : %u\n", f.size_str_file);
        std::fprintf(e, "qze_var_count      : %llu\n", static_cast<unsigned long long>(f.qze_var_count));
        std::fprintf(e, "indpt_var_type     : %s\n", IndptVarToStr(f.indpt_var_type));
        std::fprintf(e, "block_size         : %d\n", static_cast<int>(x.block_size));
        std::fprintf(e, "try_block_size     : %d\n", static_cast<int>(x.try_block_size));
        std::fprintf(e, "double_cmp         : %s\n", boolText(x.double_cmp != 0));
        std::fprintf(e, "has_var_vc_count   : %s\n", boolText(x.has_var_vc_count != 0));
        // A file without header blocks gets none of the beta lines, rather than a row of zeros
        // that would look like recorded values.
        if (n >= 1) {
            std::fprintf(e, "beta_reduce        : %u\n", x.beta_reduce);
            std::fprintf(e, "beta_bc1_clk       : %u\n", x.beta_bc1_clk);
            std::fprintf(e, "beta_xtag_encode   : %u\n", x.beta_xtag_encode);
            std::fprintf(e, "beta_cmpr_xlist    : %u\n", x.beta_cmpr_xlist);
            std::fprintf(e, "beta_nav_db_vc     : %u\n", x.beta_nav_db_vc);
            std::fprintf(e, "beta_bcn_xor_2     : %u\n", x.beta_bcn_xor_2);
        }
        std::fprintf(e, "method_recording   : %s\n", boolText(f.method_recording != 0));
        std::fprintf(e, "event_tree_enable  : %s\n", boolText(f.event_tree_enable != 0));
        if (f.method_recording == 1) {
            std::fprintf(e, "method_seq_var_id  : %llu\n", static_cast<unsigned long long>(f.method_seq_var_id));
            std::fprintf(e, "thread_seq_var_id  : %llu\n", static_cast<unsigned long long>(f.thread_seq_var_id));
            std::fprintf(e, "max_delta_var_id   : %llu\n", static_cast<unsigned long long>(f.max_delta_var_id));
        }
        std::fprintf(e, "support_vrtl_sim   : %s\n", boolText(f.support_vrtl_sim != 0));
        // The count is stored in the same two-word form as an offset, so it is joined by offValue
        // and printed as a plain number.
        if (f.event_tree_enable == 1) std::fprintf(e, "event count        : %" PRIu64 "\n", offValue(c.event_count));
        std::fprintf(e, "has qwax-acc data  : %u\n", f.acc_data);
        std::fprintf(e, "need read un-finish event data : %u\n", f.need_read_unfinish_event_data);
        std::fprintf(e, "scope partial load : %u\n", f.scope_partial_load);
        std::fprintf(e, "has x prop         : %u\n", f.has_x_prop);
        // The value has a meaning only when x propagation is on, so it follows the flag and is
        // left out otherwise.
        if (f.has_x_prop == 1) std::fprintf(e, "x prop val         : %d\n", f.x_prop_val);
        std::fprintf(e, "streamlined header mode        : %s\n", extBool(ec.streamlined_header));
        if (C >= 28) std::fprintf(e, "streamlined vc file mode        : %s\n", extBool(ec.streamlined_vc_file));
        if (C >= 26) {
            std::fprintf(e, "has_reroziv_dumping      : %s\n", boolText(f.has_reroziv_dumping != 0));
        } else {
            std::fprintf(e, "has_reroziv_dumping      : Unknown\n");
        }
        if (C >= 27) {
            std::fprintf(e, "enable interface port dumping  : %u\n", f.enable_interface_port_dumping);
            std::fprintf(e, "got_interface_scope: %u\n", f.got_interface_scope);
            std::fprintf(e, "got_modport_scope  : %u\n", f.got_modport_scope);
            std::fprintf(e, "got_memory_signal  : %u\n", f.got_memory_signal);
        }
        if (C >= 28) std::fprintf(e, "ams unify dumping  : %s\n", extBool(ec.ams_unify));
        // There is no neutral value for a missing tag, so a lacking extended header gives Unknown
        // here, unlike the flags, which fall back to FALSE. The pair of real values below follows
        // the same rule from checkpoint 35.
        if (ext && C >= 34) {
            std::fprintf(e, "shifted xtag       : (%u %u)\n", ec.shifted_xtag.H, ec.shifted_xtag.L);
        } else {
            std::fprintf(e, "shifted xtag       : Unknown\n");
        }
        if (ext && C >= 35) {
            std::fprintf(e, "w_real_x/z         : %f / %f\n", ec.w_real_x, ec.w_real_z);
        } else {
            std::fprintf(e, "w_real_x/z         :Unknown\n");
        }
        if (C >= 39) {
            std::fprintf(e, "enable_bcn_pattern  : %s\n", extBool(ec.enable_bcn_pattern));
            std::fprintf(e, "enable_bcn_mem_enlarge  : %s\n", extBool(ec.enable_bcn_mem_enlarge));
        }
        if (C >= 40) {
            // Without the extended header both counts are shown as 0.
            std::fprintf(e, "field_type_enum_count  : %u\n", ext ? ec.field_type_enum_count : 0);
            std::fprintf(e, "max_field_idcode       : %u\n", ext ? ec.max_field_idcode : 0);
        }
        // All bits set marks the absence of a counter, so index 0 is a valid counter and gives
        // TRUE.
        if (C >= 43) std::fprintf(e, "has_abstract_counter  : %s\n", boolText(ec.abstract_counter_idx != 0xFFFFFFFFu));
        if (C >= 50) {
            std::fprintf(e, "has_power_signal  : %s\n", extBool(ec.has_power_signal));
        } else {
            std::fprintf(e, "has_power_signal  : Unknown\n");
        }
        // Bit 0x40 of acc_data is also the one FileHasRTLSeq consults from checkpoint 51 on, which
        // is why older files get no line.
        if (C >= 51) std::fprintf(e, "has_seq_signal  : %s\n", boolText((f.acc_data & 0x40) != 0));
        if (C >= 38) std::fprintf(e, "has_reread_dumping : %s\n", extBool(ec.has_reread_dumping));
        if (C >= 68) {
            std::fprintf(e, "is_glitch_default_off : %s\n", extBool(ec.is_glitch_default_off));
            // The number as stored in the header, while the allowed maximum printed earlier is the
            // one GetGlitchNum made of it. Comparing the two shows the effect of the default-off
            // flag.
            std::fprintf(e, "real max glitch number: %u\n", f.max_glitch_num);
        }
        std::fprintf(e, "---------- QWAX v2.x headers: end ----------\n\n");
    } else {
        std::fprintf(e, "\n");
    }
    // The temporary object is destroyed before the unique_ptr, as it was declared later. Clearing
    // its pointer and magic first leaves the unique_ptr as the sole owner, so the reader data
    // isn't released twice. An early return added above must do the same.
    view.data20 = nullptr;
    view.magic = 0;
}
