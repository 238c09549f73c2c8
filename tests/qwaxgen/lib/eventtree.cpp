// qwaxgen event trees.
#include "qwaxgen_eventtree.h"

#include <algorithm>
#include <stdexcept>

#include "qwaxgen_blocks.h"
#include "qwaxgen_fields.h"
#include "qwaxgen_header.h"

namespace qwaxgen {

namespace {

struct Writer {
    const TreeFormat& fmt;
    ByteWriter scope;
    ByteWriter var;
    uint32_t var_shift;
    uint32_t var_block;
    uint64_t records = 0;
    uint64_t max_idcode = 0;
    // Steps: the stream offsets where each later step begins, and the var
    // blocks of the steps before the current one.
    std::vector<size_t> scope_cuts{}, var_cuts{};
    std::vector<uint64_t> records_at{};
    uint64_t var_seg_blocks = 0;
    const std::vector<std::string>* steps_before = nullptr;

    // The position of the next var list (before any is written: after the
    // lone end byte).
    uint64_t pos() const {
        const uint64_t off = var.size() - (var_cuts.empty() ? 0 : var_cuts.back());
        return (var_seg_blocks + off / var_block) << var_shift | (off % var_block);
    }
    // A later step begins: the filler tag ends the scope stream so far, and
    // both streams start new blocks.
    void step() {
        scope.u8(64);
        const uint64_t len = var.size() - (var_cuts.empty() ? 0 : var_cuts.back());
        var_seg_blocks += (len + var_block - 1) / var_block;
        scope_cuts.push_back(scope.size());
        var_cuts.push_back(var.size());
        records_at.push_back(records);
    }
    // A var list, then the scope-stream flag and position of the record.
    void list(const std::vector<Var>& vars) {
        if (vars.empty()) {
            scope.u8(0);
            return;
        }
        const uint64_t p = pos();
        if (p > 0xFFFFFFFFu) throw std::invalid_argument("qwaxgen: event var position needs more than 32 bits");
        for (const Var& v : vars) {
            var.bytes(EncodeVar(v, fmt));
            ++records;
            if (v.idcode > max_idcode) max_idcode = v.idcode;
        }
        var.u8(kTagEndVarList);
        scope.u8(1).word(static_cast<uint32_t>(p));
    }
    void scope_rec(const EventScope& s, bool top) {
        if (!top && steps_before && std::find(steps_before->begin(), steps_before->end(), s.name) != steps_before->end())
            step();
        const bool withId = s.id.has_value();
        if (!withId && (s.type == 64 || s.type == 90 || s.type >= 253))
            throw std::invalid_argument("qwaxgen: this event scope type needs the form with an id");
        if (withId) scope.u8(90);
        scope.u8(s.type);
        scope.cstr(s.name);
        if (withId) {
            const uint64_t id = *s.id;
            int w = s.id_width;
            if (w < 0) w = id <= 0xFF ? 0 : id <= 0xFFFF ? 1 : id <= 0xFFFFFFFFu ? 2 : 3;
            scope.u8(static_cast<uint8_t>(w << 6));
            switch (w) {
                case 0: scope.u8(static_cast<uint8_t>(id)); break;
                case 1: scope.half(static_cast<uint16_t>(id)); break;
                case 2: scope.word(static_cast<uint32_t>(id)); break;
                default: scope.unit(id); break;
            }
        }
        list(s.vars);
        for (const EventScope& c : s.children) scope_rec(c, false);
        scope.u8(253);
        scope.u8(0);  // upscope without vars after it
    }
};

// Blocks of at most `size` bytes, a new one at every cut; the block count
// at the end of each segment.
std::vector<Bytes> Cut(const Bytes& b, uint32_t size, const std::vector<size_t>& cuts, std::vector<size_t>* at_end) {
    std::vector<Bytes> out;
    std::vector<size_t> ends = cuts;
    ends.push_back(b.size());
    size_t start = 0;
    for (size_t end : ends) {
        for (size_t at = start; at < end; at += size) {
            const size_t n = std::min<size_t>(size, end - at);
            out.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        at_end->push_back(out.size());
        start = end;
    }
    return out;
}

}  // namespace

EncodedEventTree EncodeEventTree(const EventTree& tree, const TreeFormat& fmt) {
    uint32_t shift = 0;
    while ((1u << shift) < fmt.var_block_size) ++shift;
    Writer w{fmt, ByteWriter(fmt.order), ByteWriter(fmt.order), shift, fmt.var_block_size};
    w.steps_before = &tree.steps_before;
    w.var.u8(kTagEndVarList);
    w.scope.u8(254);
    w.list(tree.top_vars);
    for (size_t i = 0; i < tree.scopes.size(); ++i) {
        for (size_t s : tree.steps)
            if (s == i) w.step();
        w.scope_rec(tree.scopes[i], true);
    }
    for (size_t i = 0; i < tree.filler; ++i) w.scope.u8(64);
    if (tree.end_tree) w.scope.u8(255);
    EncodedEventTree out;
    out.scope_blocks = Cut(w.scope.data(), tree.scope_block_size ? tree.scope_block_size : fmt.scope_block_size,
                           w.scope_cuts, &out.scope_blocks_at);
    out.var_blocks = Cut(w.var.data(), fmt.var_block_size, w.var_cuts, &out.var_blocks_at);
    out.var_records = w.records;
    out.var_records_at = w.records_at;
    out.var_records_at.push_back(w.records);
    out.max_var_idcode = w.max_idcode;
    return out;
}

void AppendEventTree(File20& file, const WrittenTrees& trees, const EventTree& tree) {
    const TreeFormat fmt = TreeFormat::Of(file.header());
    const EncodedEventTree enc = EncodeEventTree(tree, fmt);
    TreeListEntry e;
    e.var_count = enc.var_records;
    e.over.check = 0xFF;
    for (const Bytes& b : enc.scope_blocks) e.scope.push_back(file.append_raw_block(kBufScope, b));
    for (const Bytes& b : enc.var_blocks) e.var.push_back(file.append_raw_block(kBufVar, b));
    std::vector<TreeListEntry> entries = trees.entries;
    entries.push_back(e);
    const uint64_t list = file.append(EncodeTreeList(entries, fmt));
    Header20& h = file.header();
    h.close().set(hdr_close::tree_list_uoff, list);
    h.close().set(hdr_close::event_tlist_uoff, 8);
    h.flush().set(hdr_flush::tree_count, entries.size());
    h.flush().set(hdr_flush::total_scope_blk_count, trees.enc.scope_blocks + enc.scope_blocks.size());
    h.flush().set(hdr_flush::total_var_blk_count, trees.enc.var_blocks + enc.var_blocks.size());
    h.flush().set(hdr_flush::event_tree_enable, 1);
    // The event tree's vars count for the file's maximum var idcode (its
    // low word; the high word stays as the trees left it).
    if (enc.max_var_idcode > h.flush().get(hdr_flush::max_var_idcode))
        h.flush().set(hdr_flush::max_var_idcode, enc.max_var_idcode);
}

}  // namespace qwaxgen
