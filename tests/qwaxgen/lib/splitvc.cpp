// qwaxgen split value-change files: the blocks and sessions of a builder
// moved into a file of their own beside the main file.
#include <algorithm>
#include <stdexcept>

#include "qwaxgen_session.h"
#include "qwaxgen_splitlive.h"
#include "qwaxgen_vcfile.h"

namespace qwaxgen {

namespace {

// Block offsets in the split file are counted from the end of this header. They hold only while
// the encoded VcSplitHeader is exactly this long, since the blocks are appended right behind it.
constexpr uint64_t kSplitHeaderSize = 4096;

// The split file; with live_list given its session list goes there.
Bytes EncodeSplit(const Header20& main, const File20& scratch, VcFileBuilder& builder, Bytes* live_list) {
    // The time range further down reads records.front() and records.back(), so at least one
    // session must exist.
    if (builder.session_count() == 0) throw std::logic_error("qwaxgen: a split file needs a session");
    const Bytes image = scratch.build();
    // The blocks lie end to end from the first session's first block on.
    uint64_t first = UINT64_MAX, last = 0;
    // Finds the byte span in scratch that covers the value-change and chain blocks. If the
    // sessions hold no block, first stays at UINT64_MAX and last at 0, so the check after the loop
    // throws.
    for (uint32_t i = 0; i < builder.session_count(); ++i) {
        const SessionRecord& r = builder.session_record(i);
        for (const auto* list : {&r.vc_blocks, &r.chain_blocks})
            for (const BlockLayout& b : *list) {
                first = std::min(first, b.offset);
                last = std::max(last, b.offset + b.length);
            }
    }
    if (first > last || last > image.size()) throw std::logic_error("qwaxgen: the builder's blocks are not in scratch");
    // Encoded here with its fields still unset, to take up the room in front of the blocks. The
    // offsets and sizes are known only later, when the header is encoded again over these bytes.
    VcSplitHeader v(main.order(), main.fixed().get(hdr_fixed::birth_time));
    Bytes out = v.encode();
    out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(first), image.begin() + static_cast<std::ptrdiff_t>(last));
    const uint64_t shift = builder.shifted_time();
    std::vector<SessionRecord> records;
    uint32_t vcBlocks = 0, chainBlocks = 0;
    // Works on copies, so the builder's own records keep their scratch offsets and unshifted
    // times.
    for (uint32_t i = 0; i < builder.session_count(); ++i) {
        SessionRecord r = builder.session_record(i);
        r.start += shift;
        r.close += shift;
        // Moves offsets from scratch to the split file: with first = 8192, a block at 8704 lands
        // at 8704 - 8192 + 4096 = 4608.
        for (auto* list : {&r.vc_blocks, &r.chain_blocks})
            for (BlockLayout& b : *list) b.offset = b.offset - first + kSplitHeaderSize;
        vcBlocks += static_cast<uint32_t>(r.vc_blocks.size());
        chainBlocks += static_cast<uint32_t>(r.chain_blocks.size());
        records.push_back(std::move(r));
    }
    const Bytes list = EncodeSessionList(records, SessionListLayout::OfSplit(main));
    uint64_t listOff = 0, listSize = list.size();
    // In the live form the list leaves this file: its offset stays 0 and its size is that of the
    // whole companion image, not of the bare list.
    if (live_list != nullptr) {
        *live_list = CompanionImage(main, list);
        listSize = live_list->size();
    } else {
        listOff = out.size();
        out.insert(out.end(), list.begin(), list.end());
    }
    // The builder's string area (plain form only), as the scratch file holds
    // it, behind the session list.
    const Header20& sh = scratch.header();
    const uint32_t strCount = static_cast<uint32_t>(sh.flush().get(hdr_flush::str_count_str_file));
    uint64_t strOff = 0, strSize = 0;
    if (strCount != 0) {
        if ((sh.flush().get(hdr_flush::cmpr_flags) & 3) != 0)
            throw std::logic_error("qwaxgen: a split file's string area is written plainly only");
        strSize = sh.flush().get(hdr_flush::size_str_file);
        // The size is held in two 32-bit halves: a high half of 1 and a low half of 0x10 give
        // 0x100000010.
        if (sh.has_extend_close()) strSize |= sh.extend_close().get(hdr_xclose::size_str_file_hi) << 32;
        const uint64_t at = sh.close().get(hdr_close::string_file_uoff);
        if (at + strSize > image.size()) throw std::logic_error("qwaxgen: the builder's string area is not in scratch");
        strOff = out.size();
        out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(at),
                   image.begin() + static_cast<std::ptrdiff_t>(at + strSize));
    }
    uint64_t mainShift = 0;
    if (main.has_extend_close()) mainShift = main.extend_close().get(hdr_xclose::shifted_xtag);
    // Takes the main file's time shift off again, stopping at 0: start 100 with shift 30 gives 70,
    // start 20 gives 0. The range comes from the first and last record, so sessions must be in
    // time order.
    const uint64_t lo = records.front().start - std::min(records.front().start, mainShift);
    const uint64_t hi = records.back().close - std::min(records.back().close, mainShift);
    v.part()
        .set(vc_split::session_list_off, listOff)
        .set(vc_split::total_session_count, records.size())
        .set(vc_split::total_vc_blk_count, vcBlocks)
        .set(vc_split::total_vc_chain_blk_count, chainBlocks)
        .set(vc_split::slist_size, listSize)
        .set(vc_split::start_off_str_file, strOff)
        .set(vc_split::size_str_file, static_cast<uint32_t>(strSize))
        .set(vc_split::size_str_file_hi, static_cast<uint32_t>(strSize >> 32))
        .set(vc_split::str_count_str_file, strCount)
        .set_xtag(vc_split::min_xtag, static_cast<uint32_t>(lo >> 32), static_cast<uint32_t>(lo))
        .set_xtag(vc_split::max_xtag, static_cast<uint32_t>(hi >> 32), static_cast<uint32_t>(hi));
    // Overwrites the placeholder header in place, so both encodings must have the same length.
    const Bytes head = v.encode();
    std::copy(head.begin(), head.end(), out.begin());
    return out;
}

}  // namespace

Bytes EncodeSplitVcFile(const Header20& main, const File20& scratch, VcFileBuilder& builder) {
    return EncodeSplit(main, scratch, builder, nullptr);
}

// Fills slist with the companion image that holds the session list; the returned split file then
// has no list of its own.
Bytes EncodeLiveSplitVcFile(const Header20& main, const File20& scratch, VcFileBuilder& builder, Bytes& slist) {
    return EncodeSplit(main, scratch, builder, &slist);
}

// Pairs each kept entry with its index in the chain log, because skipping the unused ones would
// otherwise lose the id.
std::vector<std::pair<uint32_t, ChainLogEntry>> SplitChainLogEntries(const VcFileBuilder& builder, uint8_t index) {
    std::vector<std::pair<uint32_t, ChainLogEntry>> out;
    const std::vector<ChainLogEntry> log = builder.chain_log();
    for (uint32_t id = 0; id < log.size(); ++id) {
        // Offset 0 marks an id that has no chain entry.
        if (log[id].offset == 0) continue;
        ChainLogEntry e = log[id];
        e.split = index;
        out.emplace_back(id, e);
    }
    return out;
}

}  // namespace qwaxgen
