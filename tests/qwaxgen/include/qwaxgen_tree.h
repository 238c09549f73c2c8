// qwaxgen trees: the hierarchy of a 2.x file (trees of scopes and vars, data
// types) as a model, its encoding into the scope, var and data-type block
// streams, the tree list, and the header counts that go with them.
//
// Streams and blocks:
//  - Each tree has its own three streams (scope, var, data type); a stream is
//    cut into blocks of its buffer type's block size (var = type 0, scope =
//    type 1, data type = type 2), the last block of a tree's stream shorter.
//    Blocks of the trees follow each other in one index space per stream:
//    tree 1's first scope block has the index after tree 0's last one.
//    Blocks never hold bytes of two trees.
//  - A logical position (`qwaxLogUOff`) of stream offset o is
//    (index of the block holding o) << log2(block size) | (o - that block's
//    start): nothing added. Blocks may be cut shorter than the block size
//    (StreamCuts, Var::cut_at, Scope::cut_at); positions then still use the
//    block-size shift, so a short block leaves a gap in the position space.
//  - Position 0 means "no vars", so the first var list of the file never
//    starts at var-stream position 0: when it would, the tree's var stream
//    starts with a lone end byte 255 (counted in stream offsets and cuts).
//  - A 4-byte position is written as a word of the file's order whatever the
//    endian type (type 2 only changes which in-memory word the reader puts
//    it in); an 8-byte position as one 8-byte unit (all eight bytes reversed
//    for both foreign orders), like the offsets of tree-list entries.
//
// The scope stream of one tree, depth first:
//   254 F [pos] [link]                 begin tree; pos: the vars before the first top scope
//   tag names F [pos] [link]           each scope; pos: its vars before its first child
//     ... children ...
//   up_tag F [pos] [two links]         its upscope; pos: the parent's vars after it
//   255 [two links]                    end tree (links only in files that carry them)
// Every var list in the var stream is its records then the end byte 255; an
// empty list is not written (its position is none) unless asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qwaxgen_blocks.h"
#include "qwaxgen_bytes.h"
#include "qwaxgen_file.h"
#include "qwaxgen_header.h"

namespace qwaxgen {

// Scope types (the scope record's tag) and var types used most.
inline constexpr uint8_t kScopeModule = 0;       // vcd_module
inline constexpr uint8_t kScopeTask = 1;         // vcd_task
inline constexpr uint8_t kScopeSvLast = 69;      // 63..69: SV scopes
inline constexpr uint8_t kTagMdfScope = 250;     // module-base scope with its own name
inline constexpr uint8_t kTagMdfScope2 = 251;    // module-base scope named by its parent definition
inline constexpr uint8_t kTagUpscope = 252;
inline constexpr uint8_t kTagUpscope2 = 253;
inline constexpr uint8_t kTagBeginTree = 254;
inline constexpr uint8_t kTagEndTree = 255;
inline constexpr uint8_t kTagEndVarList = 255;
inline constexpr uint8_t kTagClassVar = 211;
inline constexpr uint8_t kTagVoidVar = 212;

inline constexpr uint8_t kVarEvent = 0;
inline constexpr uint8_t kVarInteger = 1;
inline constexpr uint8_t kVarParameter = 2;
inline constexpr uint8_t kVarReal = 3;
inline constexpr uint8_t kVarReg = 4;
inline constexpr uint8_t kVarWire = 15;
inline constexpr uint8_t kVarMiddle = 0x40;      // type byte bit 6
inline constexpr uint8_t kVarComputed = 0x80;    // type byte bit 7

// Scope flag-byte bits 4-7 (Scope::flags, Tree::begin_flags, Scope::up_flags).
inline constexpr uint8_t kScopeMemoryVars = 0x10;
inline constexpr uint8_t kScopeCaseInsensitive = 0x20;
inline constexpr uint8_t kScopeHidden = 0x40;
inline constexpr uint8_t kScopePropertyVars = 0x80;

// What of a header changes how tree records and the tree list are written.
struct TreeFormat {
    uint32_t order = kHostOrder;
    uint8_t endian_type = 1;          // fixed byte 69 (does not change any byte written here)
    unsigned version = 57;            // major * 10 + minor: 20 has no third scope name
    uint8_t file_type = 0;            // fixed byte 64: types 8-13 and 15-17 are computed files
    bool extend_idcode_mask = false;  // checkpoint above 51 and extend-close byte 136: idcode code 0x00 = 8 bytes
    bool stream_extra_inf = false;    // fixed byte 61 is 1: stream vars carry their extra information
    bool got_attr_mask = false;       // fixed byte 62 is 1: attributes carry mask, meta information, radix
    bool tlist_value_is_8b = false;   // n >= 2 and fixed byte 256 is 1: 8-byte var counts in the tree list
    bool end_tree_links = false;      // flush scope_partial_load != 0 and method_recording 0: end tree has two links
    // Writes every 8-byte position and tree-list block offset with its two
    // 32-bit halves exchanged first (for trying the other reading of
    // `qwaxOff` words in endian-type-2 files). Never set by Of().
    bool swap_off_halves = false;
    uint32_t var_block_size = 0x10000;    // buffer type 0
    uint32_t scope_block_size = 0x10000;  // buffer type 1
    uint32_t dt_block_size = 0x10000;     // buffer type 2

    static TreeFormat Of(const Header20& h);
    bool computed_file_type() const;
};

// Writes extra bytes of a record in a given format (var extra information,
// data-type records, raw hooks).
using Emit = std::function<void(ByteWriter&, const TreeFormat&)>;
Emit RawEmit(Bytes b);

// Width codes chosen by value unless forced.
inline constexpr int kAuto = -1;

// An eifn record: a, c, b each with its smallest width (nullopt: absent,
// width code 3; b then reads as -1).
struct Eifn {
    std::optional<uint32_t> a, b, c;
};

// One plain var record.
struct Var {
    std::string name;
    uint8_t type = kVarWire;   // type byte (bits 0-5 var type, bit 6 middle_, bit 7 computed_)
    uint8_t wrap = 0;          // 0: the type byte is the tag; 211 class var or 212 void var: that tag, then the type byte
    int32_t lbit = 0, rbit = 0;
    uint64_t idcode = 0;       // an 8-byte field only with the extended idcode mask
    uint8_t direction = 0;     // 0 implicit .. 5 linkage
    uint8_t bytes_per_bit = 0; // 0..3
    uint16_t dtidcode = 0;
    bool dummy = false;        // mask 2 bit 0
    bool hidden = false;       // mask 2 bit 2
    bool mask2_flag = false;   // mask 2 bit 7
    Bytes descriptor;          // mask 2 bit 1: u16 length + bytes
    // u32 length + bytes before the name; written exactly when the type byte
    // has bit 6 or 7 and the file is a computed file (empty: length 0).
    Bytes computed_descriptor;
    std::vector<Eifn> eifn;    // 1 or 2 records: mask 3 without idcode field (read as idcode 0)
    // Event-tree var records: mask 2 bit 3 and the id after the data-type
    // idcode, of 1, 2 or 4 unsigned bytes or an 8-byte integer (mask 2 bits
    // 6-7: code 0..3; kAuto: the smallest that holds it). Not with mask2_flag.
    std::optional<uint64_t> event_id;
    int event_id_code = kAuto;

    // Forcing (kAuto: by value). Bit-number codes: 0 none, 1 u8, 2 u16, 3 int32.
    int lbit_code = kAuto, rbit_code = kAuto;
    // Idcode width code of the last mask: 0x00 u8 (8 bytes with the extended
    // mask), 0x10 u16, 0x20 u32.
    int idcode_code = kAuto;
    int masks = kAuto;         // 1, 2 or 3 masks; more than needed are written empty
    bool force_dir_byte = false;
    bool force_dtidcode = false;

    Emit extra;                // the type's extra information, after the record
    std::optional<uint32_t> cut_at;  // a block ends this many bytes into the record (after the tag: 1)
};

// A link field (scope partial load). Value forms of the lead byte L:
enum class LinkForm : uint8_t {
    Auto,       // the shortest: LeadZero for 0, Inline up to 63 (second link: 15), else the smallest width
    FlagZero,   // scope links only: flag bits 2 and 3, no link field at all
    LeadZero,   // first/scope link: L bit 7 (value 0)
    Inline,     // scope link: L = 0x40 | v (v <= 63); second link: L bit 6, v in bits 2-5 (v <= 15)
    Byte1, Byte2, Byte4, Byte8,  // width code 0..3, the value after the lead byte
};
struct Link {
    uint64_t value = 0;
    LinkForm form = LinkForm::Auto;
};
// A link read at scope-stream position `from` that leads to position `to`:
// the reader takes the new link as (the current link) - value, so the value
// is from - to, modulo 2^64 (a link forward wraps). Always the 8-byte form,
// so that a second encoding with the real values keeps every record where
// the first one (with any 8-byte link) put it.
Link LinkBack(uint64_t from, uint64_t to);

// The two-link field of upscope and end-tree records.
struct TwoLinks {
    bool none = false;  // lead byte 0xFF: no links (partial load switched off)
    Link first, second;
};

// An item of a scope (or of the tree's top): a var, a child scope, raw bytes
// in the current var list, or raw bytes in the scope stream at this point.
struct Item {
    enum class Kind : uint8_t { Var, Scope, Raw, ScopeRaw };
    Kind kind;
    size_t index;  // into Tree::vars, Tree::scopes or Tree::raws (both raw kinds)
};

// PosForm: how a var position is written in a scope-stream record.
enum class PosForm : uint8_t {
    Auto,   // none for an empty list, else 4 bytes (8 when the position needs more than 32 bits)
    None,   // flag code 0
    Four,   // flag code 1
    Eight,  // flag code 2: an 8-byte unit
};

struct Scope {
    uint8_t tag = kScopeModule;  // scope type 0-62, 81, 91-99; SV 63-69; 250, 251 module-base
    std::string name, second, third;
    std::optional<std::string> fourth;  // written behind the escape flag byte 0x0F
    uint8_t flags = 0;                  // flag-byte bits 4-7
    std::vector<Item> items;            // vars and child scopes in order
    bool empty_list = false;            // write an empty var list (just 255) and point at it
    PosForm pos = PosForm::Auto;
    std::optional<uint64_t> pos_value;  // written in place of the real position
    std::optional<Link> link;           // flag bit 2 and the link field
    // Module-base records: definition idcode (u32 when B bit 6, else u16),
    // parent sub-scope index (tag 251, width by B bits 4-5). B is derived
    // from the values unless given.
    uint32_t mdf_defn = 0;
    uint32_t mdf_index = 0;
    std::optional<uint8_t> mdf_b;
    // Its upscope record.
    uint8_t up_tag = kTagUpscope;
    uint8_t up_flags = 0;               // bits 4 and 7 count
    bool up_empty_list = false;
    PosForm up_pos = PosForm::Auto;
    std::optional<uint64_t> up_pos_value;
    std::optional<TwoLinks> up_links;   // flag bit 2 and the two-link field
    std::optional<uint32_t> cut_at;     // a block ends this many bytes into the scope record
};

// Cutting one stream of a tree into blocks.
struct StreamCuts {
    uint32_t max_block = 0;      // 0: the buffer type's block size (never more)
    std::vector<uint64_t> at;    // stream offsets where a new block starts
};

// Values written in a tree's tree-list entry in place of the real ones.
struct TreeListOverride {
    std::optional<uint8_t> check;        // 0xF0 normally
    std::optional<uint64_t> var_count;   // the count of plain var records normally
    std::optional<uint32_t> scope_blocks, var_blocks, dt_blocks;  // block counts (entries stay as they are)
};

// A data-type record of the data-type stream.
struct DataType {
    uint16_t idcode = 0;  // counts for max_dt_idcode (0: none)
    Emit emit;
};

struct Tree {
    std::vector<Scope> scopes;
    std::vector<Var> vars;
    std::vector<Bytes> raws;
    std::vector<Item> top;           // top-level items: vars before/between top scopes, top scopes
    std::vector<DataType> data_types;

    bool no_scope_stream = false;    // the tree has no scope blocks at all
    uint8_t begin_flags = 0;         // flag-byte bits 4 and 7 count
    bool begin_empty_list = false;
    PosForm begin_pos = PosForm::Auto;
    std::optional<uint64_t> begin_pos_value;
    std::optional<Link> begin_link;
    // Written after the end-tree tag when given (whatever the format says);
    // when not given, files that carry end-tree links get both links 0 (0xC0).
    std::optional<TwoLinks> end_links;
    Bytes scope_tail;                   // raw bytes after the end-tree record
    // Damage: keep only this many bytes of the stream, after every position
    // was computed (records then point past the data, a list loses its end).
    std::optional<uint64_t> scope_keep, var_keep;

    StreamCuts scope_cuts, var_cuts, dt_cuts;
    TreeListOverride tlist;
};

// Builds a Tree with a current-scope cursor:
//   TreeBuilder t; t.scope("top").var("clk", kVarWire, 1).scope("sub").var(...).up().up();
class TreeBuilder {
public:
    // Opens a scope in the current scope (or at the top) and enters it.
    TreeBuilder& scope(std::string name, uint8_t type = kScopeModule);
    TreeBuilder& scope(Scope s);  // s.items is ignored
    // Leaves the current scope (std::logic_error at the top).
    TreeBuilder& up();
    TreeBuilder& var(std::string name, uint8_t type, uint64_t idcode, int32_t lbit = 0, int32_t rbit = 0);
    TreeBuilder& var(Var v);
    // Raw bytes in the current var list (other records, damage).
    TreeBuilder& raw(Bytes b);
    // Raw bytes in the scope stream at this point (other records, damage).
    TreeBuilder& raw_scope(Bytes b);
    TreeBuilder& data_type(DataType d);

    Scope& current();  // std::logic_error at the top
    Var& last_var();
    Tree& tree() { return tree_; }
    const Tree& tree() const { return tree_; }
    Tree build() const { return tree_; }

private:
    std::vector<Item>& items();
    Tree tree_;
    std::vector<size_t> open_;
};

// Where a record landed.
struct RecordAt {
    uint8_t tag;
    uint64_t offset;  // in the tree's stream
    uint64_t pos;     // logical position
};

struct EncodedStream {
    Bytes raw;                        // the whole stream of the tree
    std::vector<uint64_t> starts;     // stream offset of each block
    std::vector<Bytes> blocks;        // the raw (uncompressed) blocks
    uint32_t first_block = 0;         // index of the first block in the stream's index space
    uint32_t shift = 16;              // log2 of the buffer type's block size
    uint64_t pos(uint64_t offset) const;  // logical position of a stream offset
};

struct EncodedTree {
    EncodedStream scope, var, dt;
    uint64_t var_records = 0;          // plain var records (the tree list's var count)
    uint64_t scope_records = 0;        // scope records (not begin, upscope, end)
    std::vector<RecordAt> scope_at;    // every scope-stream record, in order
    std::vector<RecordAt> var_at;      // every plain var record, in order
    std::vector<RecordAt> dt_at;       // every data-type record, in order
};

struct EncodedTrees {
    std::vector<EncodedTree> trees;
    uint32_t scope_blocks = 0, var_blocks = 0, dt_blocks = 0;
    uint64_t scope_records = 0, var_records = 0;
    uint64_t max_var_idcode = 0;
    uint32_t max_dt_idcode = 0;
};

// Encodes the trees' streams and cuts them into blocks (nothing compressed).
// Throws std::invalid_argument for values a record cannot hold.
EncodedTrees EncodeTrees(const std::vector<Tree>& trees, const TreeFormat& fmt);

// One tree-list entry; counts are written from the vectors unless overridden.
struct TreeListEntry {
    uint64_t var_count = 0;
    std::vector<BlockLayout> scope, var, dt;
    TreeListOverride over;
};
// The tree list: per tree check byte, var count (4 or 8 bytes), then the
// scope, var and data-type block counts each followed by its 12-byte entries.
Bytes EncodeTreeList(const std::vector<TreeListEntry>& entries, const TreeFormat& fmt);
// The event-tree part of a live ".tlist": marker byte (0: none yet, no more
// bytes), var count, scope count and entries, var count and entries.
Bytes EncodeEventTreeListPart(uint8_t marker, uint64_t var_count = 0, const std::vector<BlockLayout>& scope = {},
                              const std::vector<BlockLayout>& var = {}, const TreeFormat& fmt = TreeFormat());

struct TreeWriteOptions {
    bool live = false;         // the tree list is not appended and tree_list_uoff is left alone
    bool fill_header = true;   // set the counts and the tree-list offset in the header
};

struct WrittenTrees {
    EncodedTrees enc;
    std::vector<TreeListEntry> entries;  // with the layouts of the appended blocks
    Bytes tree_list;
    uint64_t tree_list_off = 0;          // 0 when live
};

// Encodes the trees by the file's header, appends every tree's scope, var
// and data-type blocks (made by the header's block configuration) and the
// tree list, and fills the header: flush total_scope_blk_count,
// total_var_blk_count, total_data_type_blk_count, tree_count,
// max_var_idcode, max_dt_idcode, scope_creation_cnt, var_creation_cnt (the
// *_hi words when n >= 2), close tree_list_uoff.
WrittenTrees WriteTrees(File20& file, const std::vector<Tree>& trees, const TreeWriteOptions& opt = {});

// The live tree list: path + ".tlist" holding the birth-time prefix, the
// tree list and the event-tree part (when given).
Bytes LiveTreeListFile(const Header20& header, const Bytes& tree_list, const Bytes& event_part = {});
void WriteLiveTreeList(const std::string& path, const Header20& header, const Bytes& tree_list,
                       const Bytes& event_part = {});

// Appends the dummy top scope's name (u32 length, then the bytes) and sets
// flush dummy_top_uoff to it; returns its offset.
uint64_t AppendDummyTopName(File20& file, std::string_view name);

// Single records, for exact-byte tests and hand-made streams.
Bytes EncodeVar(const Var& v, const TreeFormat& fmt);
Bytes EncodeScopeLink(const Link& l, const TreeFormat& fmt);
Bytes EncodeTwoLinks(const TwoLinks& l, const TreeFormat& fmt);

// ---- var extra information, by var type ------------------------------------
struct ListElem {
    uint8_t type = 0;
    uint16_t dtidcode = 0;
    int32_t lbit = 0, rbit = 0;
    uint8_t bytes_per_bit = 0;
};
Emit ExtraProperty(std::string clk, std::string text, std::vector<std::string> assoc);        // 54-62
Emit ExtraMda(std::vector<std::pair<int32_t, int32_t>> dims, uint16_t packed_begin, Bytes init_bit);  // 48
// 49: written only when the format has stream extra information; the mask
// gets bit 7 when a stream type is given.
Emit ExtraStream(uint8_t mask, std::vector<std::string> names, std::optional<uint8_t> stream_type = {});
Emit ExtraCoverage(uint8_t type, std::string text, int32_t weight, int32_t at_least, double goal,
                   std::vector<std::string> assoc);  // 51; at_least written only for types other than 0, 1, 2
Emit ExtraObsoleteList(uint8_t elem_type);           // 52
Emit ExtraList(uint8_t list_kind, ListElem elem, std::optional<ListElem> key = {});  // 53
Emit ExtraExpr(std::vector<std::string> names);      // 43
Emit ExtraScSignal(int32_t field_id, std::string source);  // 39
Emit ExtraScPlain(int32_t field_id);                 // 40
// 41: power_type width code 0 u8, 1 u16, 2 u32 (mask bits 6-7); a real type
// sets mask bits 4-5 to 3 and follows as one byte.
Emit ExtraPower(int32_t power_type, int width_code = 0, std::optional<uint8_t> real_type = {});
// 38 by data type 302, 303, 304 (records of the event-tree var stream).
Emit ExtraEventStream(std::vector<uint32_t> values, std::vector<bool> wide, int count_code = kAuto);
Emit ExtraEventRelation(uint8_t r, std::string name);
Emit ExtraEventIndex(uint32_t index, bool wide, std::optional<std::string> name = {});
Emit ExtraFieldId(int32_t field_type_idcode);        // after the rest for data type 313

// ---- data-type records -----------------------------------------------------
DataType DtEnum(uint16_t id, std::vector<std::string> literals, bool xprop = false);    // tag 0 or 22
DataType DtIntRange(uint16_t id, int32_t left, int32_t right);                          // 1
DataType DtFloatRange(uint16_t id, double left, double right);                          // 2
DataType DtPhysical(uint16_t id, double left, double right, std::string base_unit);     // 3
DataType DtPhysicalUnit(double multiple, std::string unit);                             // 4
DataType DtPhysicalEnd();                                                               // 5
DataType DtIntHnL(uint16_t id);                                                         // 6
// Tag 7: values are host images of value_len bytes; with value type 0 the
// first four bytes of each are a word of the file's order.
DataType DtEnum2(uint16_t id, std::string name, uint8_t value_type, int32_t value_len,
                 std::vector<std::string> literals, std::vector<Bytes> values);
// Tag 8: the value length is abs(left - right) + 1 unless given; values as stored.
DataType DtEnum3(uint16_t id, std::string name, int32_t left, int32_t right, uint8_t value_type,
                 std::vector<std::string> literals, std::vector<Bytes> values, std::optional<int32_t> value_len = {});
struct AttrFields {
    uint16_t id = 0;
    std::string name;
    int32_t larridx = 0, rarridx = 0;
    uint8_t hidden = 0;
    uint16_t meta_info = 0;            // written only with the attribute mask
    std::optional<uint8_t> radix;      // mask bit 0 and the radix byte (only with the attribute mask)
};
DataType DtAttr(uint8_t tag, AttrFields a);  // 50-61, 63, 64, 66, 67, 80-104
// 62, 65: the attribute, then u16 count, int32 value length, u8 value type,
// the literals, the values (value type 0: first four bytes a word).
DataType DtEnumAttr(uint8_t tag, AttrFields a, uint8_t value_type, int32_t value_len,
                    std::vector<std::string> literals, std::vector<Bytes> values);
DataType DtRaw(Bytes b, uint16_t idcode = 0);

}  // namespace qwaxgen
