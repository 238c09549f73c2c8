// qwaxgen 1.x files: the header (Header1x, both layouts), chains of block-map
// headers ("2K headers", 4,096 bytes from minor version 7 on, 2,048 bytes
// before), opaque value-change blocks, and trees of records in tree blocks,
// in the main file or in a separate tree file.
//
// Layouts written here, field by field:
//   block-map header (minor >= 7): next offset (8, Unit), avaSlotNo (Half),
//     curr_count (Half), 4 unused bytes, 255 entries of {diskoff (8, Unit),
//     cmplen (Word), 4 unused bytes}.
//   block-map header (minor < 7): next offset (Word), avaSlotNo (Half),
//     curr_count (Half), 255 entries of {diskoff (Word), cmplen (Word)}.
//   tree: next tree offset (8 bytes Unit from minor 7 on, else Word; 0 for
//     the last tree), tree blocks [size (Word)][compressed bytes], the end
//     marker (Word: 0x80000000 | n), n chain words (Word), and n high-memory
//     words (Word) when the header's high-memory flag is set.
//   tree records: opcode byte, then the fields of the record kind, integers
//     in the file's order, strings ending with a 0 byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qwaxgen_bytes.h"
#include "qwaxgen_header.h"

namespace qwaxgen {

// The records of one tree of a 1.x file of a given minor version.
class Tree1x {
public:
    // endian: the writer's endian type as the header's byte 8 tells it
    // (1 big, 4 little); it places the short idcode forms of formats A and B.
    Tree1x(uint32_t order, unsigned minor, uint8_t endian);

    // A scope of type 0..57 (opcode type + 192); from minor 6 on with a
    // definition name.
    Tree1x& scope(uint8_t type, std::string_view name, std::string_view defn = "");
    Tree1x& upscope();
    // Format A (minor 0-3): id_bytes 0 means previous + 1 (idcode unused).
    // Bits: absent (nullopt), a byte (< 256) or a short.
    Tree1x& var_a(uint8_t type, unsigned id_bytes, uint32_t idcode, std::optional<uint16_t> left,
                  std::optional<uint16_t> right, std::string_view name);
    // Format B (minor 4, 5): id_code 0 previous + 1, 1 byte, 2 short,
    // 3 three placed bytes (minor 4) or the 4-byte field (minor 5), 4 int (minor 4).
    // dt: the data-type idcode and bytes-per-bit code (flag bit 7); dir (minor 5, flag bit 6).
    Tree1x& var_b(uint8_t type, unsigned id_code, uint32_t idcode, std::optional<uint16_t> left,
                  std::optional<uint16_t> right, std::string_view name,
                  std::optional<std::pair<uint16_t, uint8_t>> dt = std::nullopt, std::optional<uint8_t> dir = std::nullopt);
    // The 4-byte idcode field of minor 5 written as given (its defective form).
    Tree1x& var_b15_raw_idcode(uint8_t type, const uint8_t (&field)[4], std::string_view name);
    // Format C (minor 6 and up): id_code 0 previous + 1, 1 byte, 2 short, 3 int.
    Tree1x& var_c(uint8_t type, unsigned id_code, uint32_t idcode, std::optional<uint16_t> left,
                  std::optional<uint16_t> right, std::string_view name, std::optional<uint16_t> dt = std::nullopt,
                  std::optional<uint8_t> dir_bpb = std::nullopt);
    // The prefix of a sweep var (file type 2, minor 6 and up): opcode 81, the
    // sweep idcode (Half) and a flag byte; the var_c that follows writes the
    // real var type in its place of the opcode.
    Tree1x& sweep(uint16_t sweep_idcode, uint8_t flag = 0);
    // Data-type records (minor 4 and up).
    Tree1x& enum_type(uint16_t idcode, const std::vector<std::string>& literals);
    // Bounds: width code 0 byte, 1 short, 2 int, 3 absent.
    Tree1x& int_type(uint16_t idcode, unsigned left_code, int32_t left, unsigned right_code, int32_t right);
    Tree1x& float_type(uint16_t idcode, double lo, double hi);
    Tree1x& physical(uint16_t idcode, double lo, double hi, std::string_view base_unit);
    Tree1x& physical_unit(double multiple, std::string_view name);
    Tree1x& int_hnl(uint16_t idcode);
    Tree1x& array_begin(std::string_view name, int32_t size);
    Tree1x& record_begin(std::string_view name, int32_t fields);
    Tree1x& bus_begin(std::string_view name);
    Tree1x& bus_element(std::string_view name);
    // Records without payload (133, 161, 163, 166, 167-191, invalid opcodes).
    Tree1x& op(uint8_t opcode);
    Tree1x& bytes(const Bytes& b);

    const Bytes& records() const { return w_.data(); }

private:
    void bits(uint8_t* flag, std::optional<uint16_t> left, std::optional<uint16_t> right, ByteWriter& tail) const;
    ByteWriter w_;
    unsigned minor_;
    uint8_t endian_;
};

// One tree as stored: its records, cut into blocks, and its var ids.
struct TreeData1x {
    Bytes records;
    uint32_t n = 0;                    // var ids owned (end marker)
    std::vector<uint32_t> chain;       // n chain words (missing: 0)
    std::vector<uint32_t> high_mem;    // n high-memory words (with the header flag)
    size_t block_size = 0;             // bytes of records per block; 0: one block
    std::optional<uint32_t> end_marker;  // written instead of 0x80000000 | n
    std::vector<Bytes> raw_blocks;     // when set: these stored blocks instead (sizes written as given)
};

// The sweep statistics table of a 1.x file, at the header's aux_off: size
// (Word), then the data: 4 unused bytes, the sweep count (Word), and per
// sweep 1 unused byte, its pair count (u8) and per pair two texts, each a
// length (u8) and its bytes. Texts are written with their NUL; an empty text
// is written as length 0 (absent).
struct Sweep1x {
    std::vector<std::pair<std::string, std::string>> pairs;
};
struct SweepTable1x {
    std::vector<Sweep1x> sweeps;
    std::optional<Bytes> raw;           // the data written as given instead
    std::optional<uint32_t> size;       // written instead of the data's size
};

// A block-map header: its entries {diskoff, cmplen} and avaSlotNo.
struct BlkMap1x {
    std::vector<std::pair<uint64_t, int32_t>> entries;
    uint16_t ava_slot_no = 0;
    std::optional<uint16_t> curr_count;  // written instead of the entry count
};

class File1x {
public:
    explicit File1x(uint32_t order = kHostOrder, unsigned minor = 7);

    Header1x& header() { return header_; }
    unsigned minor() const { return minor_; }
    uint32_t order() const { return header_.order(); }
    uint8_t endian() const;
    Tree1x tree() const { return Tree1x(order(), minor_, endian()); }

    File1x& add_tree(TreeData1x t);
    File1x& add_blk_map(BlkMap1x m);
    // Opaque value-change bytes placed after the header; returns their offset.
    uint64_t add_vc_bytes(const Bytes& b);
    File1x& set_annotation(std::string_view text);
    // The sweep statistics table (placed after the annotation); the header's
    // sweep count becomes the number of sweeps (at most 255) unless it is set.
    File1x& set_sweeps(SweepTable1x table);
    // The data of a sweep table as set_sweeps writes it (without the size).
    static Bytes EncodeSweeps(uint32_t order, const std::vector<Sweep1x>& sweeps);
    // Trees in the tree file (first tree offset 0) instead of the main file.
    File1x& trees_in_tree_file(bool on) {
        tree_file_ = on;
        return *this;
    }
    // The next-offset of the last block-map header (0: the chain ends) and
    // of the last tree, for chains that loop or leave the file.
    File1x& last_blk_map_next(uint64_t off) {
        last_map_next_ = off;
        return *this;
    }
    File1x& last_tree_next(uint64_t off) {
        last_tree_next_ = off;
        return *this;
    }
    // Compression method of the tree blocks (the header's byte 15).
    File1x& method(uint8_t m);

    // The main file (header fields for the offsets are set here) and the tree file.
    Bytes encode();
    Bytes tree_file() const { return tree_bytes_; }
    // The tree file's name for the main file's path, by version.
    std::string tree_file_name(const std::string& path) const;
    // Writes the main file and, when trees are in the tree file, the tree file.
    void write(const std::string& path);

    // Offsets of the areas after encode().
    uint64_t first_blk_map_off() const { return first_map_off_; }
    uint64_t first_tree_off() const { return first_tree_off_; }

private:
    Bytes EncodeTrees(uint64_t base) const;
    Header1x header_;
    unsigned minor_;
    std::vector<TreeData1x> trees_;
    std::vector<BlkMap1x> maps_;
    Bytes vc_;
    std::string annotation_;
    std::optional<SweepTable1x> sweeps_;
    bool tree_file_ = false;
    uint64_t last_map_next_ = 0;
    uint64_t last_tree_next_ = 0;
    uint8_t method_ = 2;
    Bytes tree_bytes_;
    uint64_t first_map_off_ = 0;
    uint64_t first_tree_off_ = 0;
};

}  // namespace qwaxgen
