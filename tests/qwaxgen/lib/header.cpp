// qwaxgen headers: 2.x header region, 1.x header, split value-change header.
#include <cstring>
#include <stdexcept>

#include "qwaxgen_header.h"

namespace qwaxgen {

// The sizes and offsets form one packed map of the header region for a block count n. With n zero
// the parts are 192, 120 and 200 bytes, so they start at 0, 192 and 312 and the support info at
// 512. Otherwise each part takes 256 * n bytes: n of 2 puts the close part at 512, the flush part
// at 1024 and the support info at 1536. A size changed here needs the literals in the later
// offsets changed with it.
size_t FixedPartSize(unsigned n) { return n ? 256u * n : 192u; }
size_t ClosePartSize(unsigned n) { return n ? 256u * n : 120u; }
size_t FlushPartSize(unsigned n) { return n ? 256u * n : 200u; }
size_t ClosePartOffset(unsigned n) { return FixedPartSize(n); }
size_t FlushPartOffset(unsigned n) { return n ? 512u * n : 312u; }
size_t SupportInfoOffset(unsigned n) { return n ? 768u * n : 512u; }
size_t LoopMarkerOffset(unsigned n) { return SupportInfoOffset(n) + kSupportInfoSize; }
size_t DumperEnvOffset(unsigned n) { return LoopMarkerOffset(n) + kLoopMarkerSize; }
size_t ExtendCloseOffset(unsigned n) { return DumperEnvOffset(n) + kDumperEnvSize; }
// Gives 0 for n of zero, so there is no extend-close part in that layout.
size_t ExtendClosePartSize(unsigned n) { return 256u * n; }

namespace {

constexpr uint64_t kDefaultBirthTime = 0x65A1B2C3;

// The type is relative to the host: 1 when the header is written in the host's own order, 2 for
// any other order.
uint8_t DefaultEndianType(uint32_t order) { return order == kHostOrder ? 1 : 2; }

}  // namespace

// The parts are created at their slot capacity whatever n is, so set_n can change the layout
// later. The size for the current n is applied only in encode.
Header20::Header20(unsigned n, uint32_t order)
    : fixed_("fixed", kHeaderSlotSize),
      close_("close", kHeaderSlotSize),
      flush_("flush", kHeaderSlotSize),
      xclose_("extend_close", kHeaderSlotSize),
      support_("support_info", kSupportInfoSize),
      loop_("loop_markers", kLoopMarkerSize),
      env_("dumper_env", kDumperEnvSize) {
    using namespace hdr_fixed;
    fixed_.set(magic, kMagic20)
        .set(birth_time, kDefaultBirthTime)
        .set(checkpoint, 68)
        .set(block_size, 0x10000)
        .set(try_block_size, 0x10000)
        .set(double_cmp, 0)
        .set(blk_config_num, 0)
        .set(compression_method, 0)
        .set(time_unit, 12)
        .set(file_type, 0)
        .set(major_version, 5)
        .set(minor_version, 7)
        .set(pointer_length, 8)
        .set(oem_id, 0)
        .set(locking_scheme, 0)
        .set_text(scope_separator, ".")
        .set_text(scale_unit, "1ns")
        .set_text(simulation_date, "Mon Jan  1 00:00:00 2024")
        .set_text(simulator_version, "qwaxgen test writer");
    set_order(order);
    flush_.set(hdr_flush::file_status, 0).set(hdr_flush::sync_control, 0);
    // These two fields are filled for each n, but they reach the output only when
    // has_extend_close() holds.
    xclose_.set(hdr_xclose::abstract_counter_idx, 0xFFFFFFFFu).set(hdr_xclose::number_of_vc_qwax, 0);
    set_dumper_version("qwaxgen 1.0");
    set_n(n);
}

// Block count and byte order are read back from the fixed part, so the layout that encode uses
// follows the values written into the header.
unsigned Header20::n() const { return static_cast<unsigned>(fixed_.get(hdr_fixed::hdr_blk_count)); }
uint32_t Header20::order() const { return static_cast<uint32_t>(fixed_.get(hdr_fixed::byte_order)); }

// The n test comes first because the part has size zero in the n = 0 layout, whatever the flag
// field holds.
bool Header20::has_extend_close() const { return n() != 0 && fixed_.get(hdr_fixed::has_extend_close) != 0; }

Header20& Header20::set_n(unsigned n) {
    if (n > 4) throw std::invalid_argument("qwaxgen: header block count above 4 does not fit the header slots");
    fixed_.set(hdr_fixed::hdr_blk_count, n);
    // This resets the extend-close flag and the two delta fields to the defaults for n, so a
    // caller's own values for them must be set after set_n.
    default_sized_fields();
    return *this;
}

void Header20::default_sized_fields() {
    const unsigned n = this->n();
    fixed_.set(hdr_fixed::has_extend_close, n ? 1 : 0);
    if (n >= 1) {
        flush_.set(hdr_flush::min_xtag_min_delta, 0xFFFFFFFFu).set(hdr_flush::max_xtag_max_delta, 0xFFFFFFFFu);
    } else {
        // The fields are removed, not set to zero, because Part::encode checks each recorded field
        // against the encoded size. One kept from a larger layout could make it throw at n = 0,
        // where the flush part is only 200 bytes.
        flush_.unset(hdr_flush::min_xtag_min_delta).unset(hdr_flush::max_xtag_max_delta);
    }
}

Header20& Header20::set_order(uint32_t order) {
    // Both fields are written together so that the endian type keeps matching the byte order.
    fixed_.set(hdr_fixed::byte_order, order).set(hdr_fixed::endian_type, DefaultEndianType(order));
    return *this;
}

Header20& Header20::set_version(uint8_t major, uint8_t minor) {
    fixed_.set(hdr_fixed::major_version, major).set(hdr_fixed::minor_version, minor);
    return *this;
}

Header20& Header20::set_time_range(uint32_t min_hi, uint32_t min_lo, uint32_t max_hi, uint32_t max_lo) {
    flush_.set_xtag(hdr_flush::min_xtag, min_hi, min_lo).set_xtag(hdr_flush::max_xtag, max_hi, max_lo);
    return *this;
}

Header20& Header20::set_dumper_version(std::string_view text) {
    support_.set_text(sup_info::dumper_version, text);
    return *this;
}

Header20& Header20::set_live(uint8_t file_status, bool sync_control) {
    flush_.set(hdr_flush::file_status, file_status).set(hdr_flush::sync_control, sync_control ? 1 : 0);
    return *this;
}

size_t Header20::region_size() const {
    const unsigned n = this->n();
    // Without the extend-close part the region ends exactly where that part would have started.
    return has_extend_close() ? ExtendCloseOffset(n) + ExtendClosePartSize(n) : ExtendCloseOffset(n);
}

// Each part is cut to its size for the current n and copied to its offset. Part::encode throws if
// a field that was set does not fit that size, so a field valid for a large n can fail after set_n
// lowers it.
Bytes Header20::encode() const {
    const unsigned n = this->n();
    const uint32_t order = this->order();
    Bytes out(region_size(), 0);
    auto place = [&out](size_t off, const Bytes& b) {
        // An empty buffer may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!b.empty()) std::memcpy(out.data() + off, b.data(), b.size());
    };
    place(0, fixed_.encode(order, FixedPartSize(n)));
    place(ClosePartOffset(n), close_.encode(order, ClosePartSize(n)));
    place(FlushPartOffset(n), flush_.encode(order, FlushPartSize(n)));
    place(SupportInfoOffset(n), support_.encode(order, kSupportInfoSize));
    place(LoopMarkerOffset(n), loop_.encode(order, kLoopMarkerSize));
    place(DumperEnvOffset(n), env_.encode(order, kDumperEnvSize));
    if (has_extend_close()) place(ExtendCloseOffset(n), xclose_.encode(order, ExtendClosePartSize(n)));
    return out;
}

// The flag selects size and minor version together: 256 bytes and 6 for the old layout, 272 bytes
// and 7 for the other.
Header1x::Header1x(uint32_t order, bool old_layout)
    : order_(order), old_layout_(old_layout), part_(old_layout ? "v1_old" : "v1", old_layout ? 256 : 272) {
    // The first 96 bytes are the same in both layouts.
    using namespace v1_hdr;
    part_.set(birth_time, kDefaultBirthTime)
        .set(magic, kMagic1x)
        .set(byte_order, order)
        .set(major_version, 1)
        .set(minor_version, old_layout ? 6 : 7)
        .set(file_type, 0)
        .set(compression_method, 0)
        .set_text(simulation_version, "qwaxgen test writer")
        .set_text(simulation_date, "Mon Jan  1 00:00:00 2024")
        .set_text(scope_separator, ".")
        .set_text(scale_unit, "1ns");
    if (old_layout) {
        // File status and tree count come from the field table of the chosen layout, unlike the
        // shared fields above.
        part_.set(v1_old::file_status, 0).set(v1_old::tree_count, 0);
    } else {
        part_.set(v1_hdr::file_status, 0).set(v1_hdr::tree_count, 0);
    }
}

Bytes Header1x::encode() const { return part_.encode(order_, size()); }

// The order given here is only recorded as a field value; it does not affect how encode() lays out
// the bytes.
VcSplitHeader::VcSplitHeader(uint32_t main_order, uint64_t birth_time) : part_("vc_split", 4096) {
    part_.set(vc_split::magic, kMagicVcSplit)
        .set(vc_split::byte_order, main_order)
        .set(vc_split::birth_time, birth_time)
        .set(vc_split::file_status, 0);
}

// Nothing in this header is converted, so the order passed is irrelevant.
Bytes VcSplitHeader::encode() const { return part_.encode(kHostOrder, 4096); }

}  // namespace qwaxgen
