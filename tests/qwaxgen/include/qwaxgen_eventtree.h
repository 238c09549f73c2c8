// qwaxgen event trees: the extra tree of files that record events, written
// as the last tree of a finished file's tree list (check byte 0xFF).
//
// Its scope stream, in the event-scope block index space:
//   254 F [pos]                 begin tree; pos: the vars before the first scope
//   each scope, depth first:
//     90 type name W id F [pos]  with an id (W >> 6: 0 u8, 1 u16, 2 u32, 3 u64)
//     type name F [pos]          without one (type 64, 90, 253-255 cannot be)
//     ... children ...
//     253 F [pos]               its upscope; pos: the parent's vars after it
//   [64 ...]                    filler bytes when asked for
//   255                         end tree
// F bits 0-1: 0 no vars, 1 a 4-byte position. Var lists live in the
// event-var stream (own index space), which starts with a lone 255 so that
// no list sits at position 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qwaxgen_file.h"
#include "qwaxgen_tree.h"

namespace qwaxgen {

struct EventScope {
    uint8_t type = 0;
    std::string name;
    std::optional<uint64_t> id;
    int id_width = -1;             // 0..3 forced, else the smallest
    std::vector<Var> vars;         // before the first child
    std::vector<EventScope> children;
};

struct EventTree {
    std::vector<Var> top_vars;     // the begin-tree record's vars
    std::vector<EventScope> scopes;
    size_t filler = 0;             // filler bytes (64) before the end tree
    bool end_tree = true;          // write the end-tree record
    uint32_t scope_block_size = 0; // 0: the buffer type's size (cuts the stream into more blocks)
    // Indexes of top scopes where a later write of a file still being
    // written begins: the scope stream before it ends with a filler tag 64
    // and its block, and the var stream's block ends there too.
    std::vector<size_t> steps;
    // Names of scopes below the top where a later step begins as well (the
    // scopes around them are still open when the earlier step ends).
    std::vector<std::string> steps_before;
};

struct EncodedEventTree {
    std::vector<Bytes> scope_blocks, var_blocks;
    uint64_t var_records = 0;
    uint64_t max_var_idcode = 0;
    // Per step (the last one ending with the tree): the scope blocks, var
    // blocks and var records written up to its end.
    std::vector<size_t> scope_blocks_at, var_blocks_at;
    std::vector<uint64_t> var_records_at;
};
EncodedEventTree EncodeEventTree(const EventTree& tree, const TreeFormat& fmt);

// Appends the event tree's blocks and a new tree list holding the written
// trees' entries and the event tree's (check byte 0xFF); sets the header's
// tree count, block totals, maximum var idcode, event_tree_enable,
// event_tlist_uoff (8, so that entry offsets are file offsets) and
// tree_list_uoff.
void AppendEventTree(File20& file, const WrittenTrees& trees, const EventTree& tree);

// The event tree of a file still being written after its first `steps`
// steps: the ".event_tree" companion's content (after the prefix: the
// stored scope and var blocks), the event part of ".tlist" listing them (by
// companion file offset), and the counts the header's block totals add.
struct LiveEventTreeParts {
    Bytes companion;
    Bytes tlist_part;
    uint32_t scope_blocks = 0, var_blocks = 0;
};
LiveEventTreeParts LiveEventTree(const Header20& header, const EventTree& tree, size_t steps);

}  // namespace qwaxgen
