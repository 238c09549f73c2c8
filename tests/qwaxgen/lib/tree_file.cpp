// qwaxgen trees in a file: the tree list, the blocks of every tree, the
// header counts, the live ".tlist" companion and the dummy top name.
#include <stdexcept>

#include "qwaxgen_tree.h"

namespace qwaxgen {

namespace {

// Writes a block count, then an offset and a length for each block. An override replaces the
// number alone: three blocks with count 5 give the word 5 followed by three entries.
void PutEntries(ByteWriter& w, const std::vector<BlockLayout>& blocks, const std::optional<uint32_t>& count,
                const TreeFormat& fmt) {
    w.word(count ? *count : static_cast<uint32_t>(blocks.size()));
    for (const BlockLayout& b : blocks) {
        // Swapping exchanges the two 32-bit halves, so 0x0000000100000002 is written as
        // 0x0000000200000001.
        w.unit(fmt.swap_off_halves ? (b.offset << 32 | b.offset >> 32) : b.offset);
        w.word(b.length);
    }
}

void PutVarCount(ByteWriter& w, uint64_t n, const TreeFormat& fmt) {
    if (fmt.tlist_value_is_8b) {
        w.unit(n);
    } else {
        // The check must come before the cast, which would drop the high bits and turn 0x100000001
        // into 1.
        if (n > 0xFFFFFFFFull) throw std::invalid_argument("qwaxgen tree: a 4-byte tree-list var count cannot hold the count");
        w.word(static_cast<uint32_t>(n));
    }
}

// Without the high field the whole value goes to lo and hi is left untouched.
void Set64(Part& p, const Field& lo, const Field& hi, uint64_t v, bool with_hi) {
    if (with_hi) p.set_split64(lo, hi, v);
    else p.set(lo, v);
}

}  // namespace

// The trees follow each other with no count in front; WriteTrees puts their number in the header.
// An empty list gives no bytes.
Bytes EncodeTreeList(const std::vector<TreeListEntry>& entries, const TreeFormat& fmt) {
    ByteWriter w(fmt.order);
    for (const TreeListEntry& e : entries) {
        w.u8(e.over.check ? *e.over.check : 0xF0);
        PutVarCount(w, e.over.var_count ? *e.over.var_count : e.var_count, fmt);
        PutEntries(w, e.scope, e.over.scope_blocks, fmt);
        PutEntries(w, e.var, e.over.var_blocks, fmt);
        PutEntries(w, e.dt, e.over.dt_blocks, fmt);
    }
    return w.take();
}

// Marker 0 is the whole part. Other markers are followed by the var count and two block tables;
// there is no data-type table here.
Bytes EncodeEventTreeListPart(uint8_t marker, uint64_t var_count, const std::vector<BlockLayout>& scope,
                              const std::vector<BlockLayout>& var, const TreeFormat& fmt) {
    ByteWriter w(fmt.order);
    w.u8(marker);
    if (marker == 0) return w.take();
    PutVarCount(w, var_count, fmt);
    PutEntries(w, scope, std::nullopt, fmt);
    PutEntries(w, var, std::nullopt, fmt);
    return w.take();
}

// The blocks have to be appended before the list is encoded, because the list stores the offsets
// that appending returns.
WrittenTrees WriteTrees(File20& file, const std::vector<Tree>& trees, const TreeWriteOptions& opt) {
    const TreeFormat fmt = TreeFormat::Of(file.header());
    WrittenTrees out;
    out.enc = EncodeTrees(trees, fmt);
    for (size_t i = 0; i < trees.size(); ++i) {
        const EncodedTree& t = out.enc.trees[i];
        TreeListEntry e;
        e.var_count = t.var_records;
        // The overrides travel with the entry, so EncodeTreeList applies them after the real
        // blocks are placed.
        e.over = trees[i].tlist;
        for (const Bytes& b : t.scope.blocks) e.scope.push_back(file.append_raw_block(kBufScope, b));
        for (const Bytes& b : t.var.blocks) e.var.push_back(file.append_raw_block(kBufVar, b));
        for (const Bytes& b : t.dt.blocks) e.dt.push_back(file.append_raw_block(kBufDataType, b));
        out.entries.push_back(std::move(e));
    }
    out.tree_list = EncodeTreeList(out.entries, fmt);
    // A live list is handed back in the result instead of being appended, so it has no offset in
    // this file.
    if (!opt.live) out.tree_list_off = file.append(out.tree_list);
    if (!opt.fill_header) return out;

    Header20& h = file.header();
    // The high halves of the two 64-bit numbers are filled from n() 2 upward.
    const bool hi = h.n() >= 2;
    Part& fl = h.flush();
    // These totals are the encoder's own and are not summed from the list entries.
    fl.set(hdr_flush::total_scope_blk_count, out.enc.scope_blocks);
    fl.set(hdr_flush::total_var_blk_count, out.enc.var_blocks);
    fl.set(hdr_flush::total_data_type_blk_count, out.enc.dt_blocks);
    fl.set(hdr_flush::tree_count, trees.size());
    Set64(fl, hdr_flush::max_var_idcode, hdr_flush::max_var_idcode_hi, out.enc.max_var_idcode, hi);
    fl.set(hdr_flush::max_dt_idcode, out.enc.max_dt_idcode);
    fl.set(hdr_flush::scope_creation_cnt, out.enc.scope_records);
    Set64(fl, hdr_flush::var_creation_cnt, hdr_flush::var_creation_cnt_hi, out.enc.var_records, hi);
    if (!opt.live) h.close().set(hdr_close::tree_list_uoff, out.tree_list_off);
    return out;
}

// Builds the companion in memory: prefix, tree list, event part.
Bytes LiveTreeListFile(const Header20& header, const Bytes& tree_list, const Bytes& event_part) {
    Bytes out = CompanionPrefix(header);
    out.insert(out.end(), tree_list.begin(), tree_list.end());
    out.insert(out.end(), event_part.begin(), event_part.end());
    return out;
}

// The prefix is not added here; WriteCompanion receives the header together with the joined data.
void WriteLiveTreeList(const std::string& path, const Header20& header, const Bytes& tree_list, const Bytes& event_part) {
    Bytes data = tree_list;
    data.insert(data.end(), event_part.begin(), event_part.end());
    WriteCompanion(path, ".tlist", header, data);
}

// The name is stored as a length word and its bytes, so "top" takes the word 3 and three bytes.
// The offset goes into the flush part and back to the caller.
uint64_t AppendDummyTopName(File20& file, std::string_view name) {
    ByteWriter w(file.order());
    w.word(static_cast<uint32_t>(name.size()));
    w.bytes(name.data(), name.size());
    const uint64_t off = file.append(w.data());
    file.header().flush().set(hdr_flush::dummy_top_uoff, off);
    return off;
}

}  // namespace qwaxgen
