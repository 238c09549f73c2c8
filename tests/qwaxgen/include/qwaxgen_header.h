// qwaxgen headers: the 2.x header region, the 1.x file header and the header
// of split value-change files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qwaxgen_fields.h"
#include "qwaxgen_part.h"

namespace qwaxgen {

inline constexpr uint32_t kMagic20 = 0x48D93DFC;
inline constexpr uint32_t kMagic20b = 0x48D93E1C;  // the second 2.x magic
inline constexpr uint32_t kMagic1x = 0xFDE099C1;
inline constexpr uint32_t kMagicVcSplit = 0x19811120;

// Sizes and offsets of the 2.x header region by header block count n.
size_t FixedPartSize(unsigned n);    // n ? 256n : 192
size_t ClosePartSize(unsigned n);    // n ? 256n : 120
size_t FlushPartSize(unsigned n);    // n ? 256n : 200
size_t ClosePartOffset(unsigned n);  // n ? 256n : 192
size_t FlushPartOffset(unsigned n);  // n ? 512n : 312
size_t SupportInfoOffset(unsigned n);     // S = n ? 768n : 512
size_t LoopMarkerOffset(unsigned n);      // S + 2,048
size_t DumperEnvOffset(unsigned n);       // S + 2,304
size_t ExtendCloseOffset(unsigned n);     // S + 3,204
size_t ExtendClosePartSize(unsigned n);   // 256n
inline constexpr size_t kSupportInfoSize = 2048;
inline constexpr size_t kLoopMarkerSize = 256;
inline constexpr size_t kDumperEnvSize = 900;
inline constexpr size_t kHeaderSlotSize = 1024;

// The header region of a 2.x file: four header parts and the three areas
// between the flush and the extend-close part. The defaults make the header
// of a minimal finished file that the reader accepts:
//   fixed: magic 0x48D93DFC, the order word, birth time 0x65A1B2C3 (low word
//     non-zero), checkpoint 68, block size and tried block size 64 KiB,
//     one-stage blocks, block configuration 0 and compression method 0 (the
//     header geometry with LZO1B), n as given, extend-close flag 1 when n != 0,
//     time unit 12 ("1ns") with scale unit "1ns", file type 0 (verilog),
//     version 5.7, pointer length 8, endian type 1 for the host order and 2
//     for the foreign ones, OEM 0, system locking, separator ".", a date and
//     a simulator text;
//   close: every offset 0 (no list, no side area);
//   flush: finished (status 0), time range {0,0}..{0,0}, every count 0,
//     no sync control, min/max delta markers 0xFFFFFFFF (none) when n >= 1;
//   extend-close: abstract counter index 0xFFFFFFFF (none), no split files;
//   support info: dumper version text "qwaxgen 1.0".
class Header20 {
public:
    explicit Header20(unsigned n = 2, uint32_t order = kHostOrder);

    // The layout follows the fixed part: n is fixed byte 60, the order word
    // fixed bytes 8-11, the extend-close flag fixed byte 56.
    unsigned n() const;
    uint32_t order() const;
    bool has_extend_close() const;  // n != 0 and fixed byte 56 != 0

    // Sets n (0..4) and fixed byte 60. The fields defaulted by the
    // constructor that do not exist for the new n are dropped, those that
    // exist only from the new n on are defaulted.
    Header20& set_n(unsigned n);
    // Sets the order word and the fixed-part endian type (1 for the host
    // order, 2 otherwise; set hdr_fixed::endian_type afterwards to differ).
    Header20& set_order(uint32_t order);

    Part& fixed() { return fixed_; }
    Part& close() { return close_; }
    Part& flush() { return flush_; }
    Part& extend_close() { return xclose_; }
    Part& support_info() { return support_; }
    Part& loop_markers() { return loop_; }
    Part& dumper_env() { return env_; }
    const Part& fixed() const { return fixed_; }
    const Part& close() const { return close_; }
    const Part& flush() const { return flush_; }
    const Part& extend_close() const { return xclose_; }

    // Conveniences over the fields.
    Header20& set_version(uint8_t major, uint8_t minor);
    Header20& set_time_range(uint32_t min_hi, uint32_t min_lo, uint32_t max_hi, uint32_t max_lo);
    Header20& set_dumper_version(std::string_view text);
    Header20& set_live(uint8_t file_status, bool sync_control);  // flush bytes 192 and 195

    size_t fixed_size() const { return FixedPartSize(n()); }
    size_t close_offset() const { return ClosePartOffset(n()); }
    size_t close_size() const { return ClosePartSize(n()); }
    size_t flush_offset() const { return FlushPartOffset(n()); }
    size_t flush_size() const { return FlushPartSize(n()); }
    size_t support_info_offset() const { return SupportInfoOffset(n()); }
    size_t extend_close_offset() const { return ExtendCloseOffset(n()); }
    // Bytes from 0 to the end of the extend-close part (or of the dumper
    // environment area when there is none): where file data may begin.
    size_t region_size() const;

    // The whole region in file form.
    Bytes encode() const;

private:
    void default_sized_fields();

    Part fixed_, close_, flush_, xclose_, support_, loop_, env_;
};

// The header of a 1.x file: 272 bytes, or the old 256-byte layout (minor
// version below 7). Defaults: magic 0xFDE099C1, the order word, birth time
// 0x65A1B2C3, version 1.7 (1.6 for the old layout), file type 0, texts,
// scale unit "1ns", finished, no trees. Its fields are those of v1_hdr
// (v1_old for the old layout).
class Header1x {
public:
    explicit Header1x(uint32_t order = kHostOrder, bool old_layout = false);

    bool old_layout() const { return old_layout_; }
    uint32_t order() const { return order_; }
    size_t size() const { return old_layout_ ? 256 : 272; }
    Part& part() { return part_; }
    const Part& part() const { return part_; }
    Bytes encode() const;

private:
    uint32_t order_;
    bool old_layout_;
    Part part_;
};

// The 4,096-byte header of a split value-change file "%s.%02u.qwaxvc". Its
// fields (vc_split) are stored unconverted; the defaults are magic
// 0x19811120, the main file's order word and birth time, finished.
class VcSplitHeader {
public:
    explicit VcSplitHeader(uint32_t main_order = kHostOrder, uint64_t birth_time = 0x65A1B2C3);
    Part& part() { return part_; }
    const Part& part() const { return part_; }
    Bytes encode() const;

private:
    Part part_;
};

}  // namespace qwaxgen
