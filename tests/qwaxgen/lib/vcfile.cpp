// qwaxgen value-change files: the builder of value-change blocks, chain
// blocks and the tables that locate them.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "qwaxgen_gate.h"
#include "qwaxgen_vcfile.h"
#include "vc_fields.h"

namespace qwaxgen {

using namespace vcfield;

namespace {

// Builds the value-change part of a file: sessions of encoded changes, chain records that link an
// idcode's nodes backwards, and the tables that lead a reader to them. Between begin_session() and
// end_session() the add methods append to two byte streams of the open session, and newest_ and
// counts_ remember the last chain offset and the number of changes per idcode. Ended sessions are
// cut into blocks, at once or in finish(), which then writes the tables from the collected state
// and sets the header fields. Calls out of order throw std::logic_error through Misuse().
[[noreturn]] void Misuse(const std::string& what) { throw std::logic_error("qwaxgen: " + what); }

// The result follows the header as it is at the call. The constructor takes the block sizes from
// it and append_blocks() asks again, so the header's block configuration has to stay the same from
// construction on.
BlockSpec RowOf(const Header20& h, unsigned type) {
    return BlockConfigSpec(EffectiveBlockConfig(h), type, HeaderBlockInfoOf(h));
}

}  // namespace

VcFileBuilder::VcFileBuilder(File20& file, VcFileOptions opts) : file_(file), opts_(std::move(opts)) {
    Header20& h = file_.header();
    if (h.has_extend_close()) shift_ = h.extend_close().get(hdr_xclose::shifted_xtag);
    // Without an explicit time base, changes are encoded relative to the shifted time.
    base_ = opts_.time_base.value_or(shift_);
    vc_bs_ = RowOf(h, kBufVc).block_size;
    chain_bs_ = RowOf(h, kBufVcChain).block_size;
    // Major and minor are folded into one number, so 2.3 becomes 23.
    const uint64_t version = h.fixed().get(hdr_fixed::major_version) * 10 + h.fixed().get(hdr_fixed::minor_version);
    // A negative option leaves the choice to the version: below 23 the old chain records are used.
    // Zero or above decides it regardless of version.
    old_ = opts_.old_chains >= 0 ? opts_.old_chains != 0 : version < 23;
    h.flush().set(hdr_flush::has_seq_num, opts_.seq_nums ? 1 : 0);
    // Bytes 249 and 252 exist from a header block count of 1 on.
    if (opts_.short_seq || h.n() >= 1) h.fixed().set(hdr_fixed::short_seq_num, opts_.short_seq ? 1 : 0);
    if (opts_.xtag_encode || h.n() >= 1) h.fixed().set(hdr_fixed::beta_xtag_encode, opts_.xtag_encode ? 1 : 0);
}

VcContext VcFileBuilder::context() const {
    VcContext ctx;
    ctx.order = file_.order();
    ctx.time_base = base_;
    ctx.seq_nums = opts_.seq_nums;
    ctx.short_seq = opts_.short_seq;
    // The context points at the builder's own table and must not outlive the builder.
    ctx.xtable = opts_.xtag_encode ? &xtable_ : nullptr;
    // The row is the index of the newest session, so a segment has to be encoded while its own
    // session is the last one.
    ctx.xrow = sessions_.empty() ? 0 : static_cast<uint32_t>(sessions_.size() - 1);
    ctx.strings = opts_.strings;
    ctx.real_xor_per_chunk = opts_.real_xor_per_chunk;
    return ctx;
}

uint32_t VcFileBuilder::begin_session(uint64_t start, uint64_t close, uint8_t is_analog) {
    if (finished_) Misuse("the builder has finished");
    if (open_) Misuse("a session is open");
    Session s;
    s.start = start;
    s.close = close;
    s.rec.is_analog = is_analog;
    // The totals are brought up to date by end_session(), so this is the first free block number.
    // That works only with one session open at a time.
    s.vc_first = vc_blocks_;
    s.chain_first = chain_blocks_;
    if (sessions_.empty()) s.chain.push_back(0);  // no record at chain log offset 0
    sessions_.push_back(std::move(s));
    open_ = true;
    if (opts_.xtag_encode && xtable_.rows.size() < sessions_.size()) xtable_.rows.resize(sessions_.size());
    return static_cast<uint32_t>(sessions_.size() - 1);
}

void VcFileBuilder::end_session() {
    Session& s = open_session();
    // Rounds up to whole blocks: 5000 bytes in blocks of 4096 take 2. The next session therefore
    // starts on a new block and does not share this session's last one.
    vc_blocks_ += static_cast<uint32_t>((s.vc.size() + vc_bs_ - 1) / vc_bs_);
    chain_blocks_ += static_cast<uint32_t>((s.chain.size() + chain_bs_ - 1) / chain_bs_);
    s.rec.start_vc_blk_idx = s.vc_first;
    open_ = false;
    if (opts_.stream_sessions) append_session_blocks(static_cast<uint32_t>(sessions_.size() - 1));
}

void VcFileBuilder::append_session_blocks(uint32_t index) {
    Session& s = sessions_[index];
    // The layouts are filled anew from the blocks appended below, which replaces whatever the
    // record held through session_record().
    s.rec.vc_blocks.clear();
    s.rec.chain_blocks.clear();
    append_blocks(kBufVc, s.vc, s.vc_first, vc_bs_, index, s.rec.vc_blocks);
    append_blocks(kBufVcChain, s.chain, s.chain_first, chain_bs_, index, s.rec.chain_blocks);
    // finish() needs the stream lengths for the end offsets after the bytes themselves are gone.
    s.vc_len = s.vc.size();
    s.chain_len = s.chain.size();
    // Swapping with a temporary gives the memory back, where clear() may keep the capacity; with
    // streamed sessions this bounds what the builder holds.
    Bytes().swap(s.vc);
    Bytes().swap(s.chain);
    // Keeps finish() from writing the blocks a second time and makes redirect_chain() refuse the
    // session.
    s.appended = true;
}

VcFileBuilder::Session& VcFileBuilder::open_session() {
    if (!open_) Misuse("no session is open");
    return sessions_.back();
}

SessionRecord& VcFileBuilder::session_record(uint32_t index) {
    if (index >= sessions_.size()) Misuse("no such session");
    // The caller may edit the record until finish() copies it into the session list. start, close,
    // start_vc_blk_idx and the block layouts are set by the builder and replace such edits.
    return sessions_[index].rec;
}

uint64_t VcFileBuilder::place_vc(const Bytes& data) {
    Session& s = open_session();
    // The offset is taken before the insert, so it is where the data begins. Nothing is aligned
    // here, so data may run across a block boundary.
    const uint64_t off = vc_base(s) + s.vc.size();
    s.vc.insert(s.vc.end(), data.begin(), data.end());
    return off;
}

void VcFileBuilder::leave_in_vc_block(uint64_t left) {
    // One zero byte goes in first, and off is the position after it.
    const uint64_t off = place_vc(Bytes(1, 0)) + 1;
    // With blocks of 4096, off 100 and left 10, room is 3996 and 3986 zeros follow, so the next
    // data starts at 4086 with 10 bytes to the boundary. If off sits exactly on a boundary, room
    // is a whole block.
    const uint64_t room = vc_bs_ - off % vc_bs_;
    if (room > left) place_vc(Bytes(room - left, 0));
}

uint64_t VcFileBuilder::next_chain_delta(uint32_t idcode) const {
    if (!open_) Misuse("no session is open");
    const Session& s = sessions_.back();
    const uint64_t off = chain_base(s) + s.chain.size();
    auto it = newest_.find(idcode);
    // Zero stands for no earlier record of this idcode. Otherwise it is the distance back: a
    // record due at 100 after one at 40 gets 60. It has to be asked before place_chain(), which
    // makes the new record the newest.
    return it == newest_.end() ? 0 : off - it->second;
}

NodeRef VcFileBuilder::place_chain(uint32_t idcode, const Bytes& record, uint64_t delta,
                                   size_t delta_width, uint32_t count) {
    Session& s = open_session();
    NodeRef ref;
    ref.idcode = idcode;
    ref.session = static_cast<uint32_t>(sessions_.size() - 1);
    ref.old_form = old_;
    // Must be read before the insert below, as it is the stream's end that becomes the record's
    // start.
    ref.chain_off = chain_base(s) + s.chain.size();
    ref.delta = delta;
    ref.delta_width = delta_width;
    ref.count = count;
    s.chain.insert(s.chain.end(), record.begin(), record.end());
    // The next record of this idcode points back here, and chain_log() gives the last such offset
    // as the entry point.
    newest_[idcode] = ref.chain_off;
    counts_[idcode] += count;
    // Widens the chain log and the count table so that they reach this idcode.
    max_used_ = std::max(max_used_, idcode);
    return ref;
}

NodeRef VcFileBuilder::add_dump_switches(const std::vector<std::pair<uint64_t, uint8_t>>& switches,
                                         std::optional<uint32_t> count) {
    std::vector<VcChange> c;
    uint32_t stops = 0;
    for (const auto& [time, value] : switches) {
        c.push_back(Scalar(time, value));
        // The header's dump-off count is the number of switches with value 1, unless the caller
        // gives another.
        if (value == 1) ++stops;
    }
    file_.header().flush().set(hdr_flush::dump_off_count, count.value_or(stops));
    VcSegment seg;
    seg.runs = {ScalarRun(c)};
    // The switches are stored as an ordinary scalar node under idcode 0.
    return add_node(0, seg);
}

NodeRef VcFileBuilder::add_node(uint32_t idcode, const VcSegment& seg, const NavOptions& o) {
    // The changes are encoded and placed before the chain record is built, because the record
    // stores their offset.
    const Bytes data = EncodeSegment(seg, context());
    const SegmentSummary sum = Summarize(seg);
    const uint64_t vc_off = place_vc(data);
    // Each value given in the options wins over the one computed from the segment, here and for
    // the count and the times.
    const uint64_t delta = o.delta.value_or(next_chain_delta(idcode));
    const uint32_t count = o.count.value_or(sum.count());
    const uint64_t start = o.start.value_or(sum.first()), close = o.close.value_or(sum.last());
    Bytes record;
    int dcode = 0;
    if (old_) {
        OldChainRecord r;
        r.delta = delta;
        r.vc_off = vc_off;
        r.delta_code = o.delta_code;
        r.vc_off_code = o.vc_off_code;
        record = EncodeOldChainRecord(r, file_.order(), opts_.off8_high_word_first);
        // The low two bits of the record's first byte tell which width the encoder chose for the
        // delta. The NodeRef keeps it for redirect_chain().
        dcode = record[0] & 3;
    } else {
        // The record stores times relative to the shifted time, and an earlier time would wrap in
        // the unsigned subtraction below.
        if (start < shift_ || close < shift_) Misuse("node times before the shifted time");
        NavRecord r;
        r.delta = delta;
        r.vc_off = vc_off;
        r.max_delta = o.max_delta.value_or(sum.max_delta());
        r.count = count;
        r.start = start - shift_;
        r.close = close - shift_;
        r.got_x = o.got_x;
        r.got_z = o.got_z;
        r.nav_flag = o.nav_flag;
        r.extension = o.extension;
        r.delta_code = o.delta_code;
        r.vc_off_code = o.vc_off_code;
        r.max_delta_code = o.max_delta_code;
        r.count_code = o.count_code;
        r.start_code = o.start_code;
        r.close_code = o.close_code;
        record = EncodeNavRecord(r, file_.order(), opts_.off8_high_word_first);
        dcode = record[0] & 3;
    }
    NodeRef ref = place_chain(idcode, record, delta, CodeWidth(dcode), count);
    ref.vc_off = vc_off;
    ref.start = start;
    ref.close = close;
    // With blocks of 4096, offset 5000 is block 1 at byte 904.
    ref.blk_idx = static_cast<uint32_t>(vc_off / vc_bs_);
    ref.blk_off = static_cast<uint32_t>(vc_off % vc_bs_);
    return ref;
}

NodeRef VcFileBuilder::add_chain_node(uint32_t idcode, const VcSegment& seg, const NavOptions& o) {
    if (old_) Misuse("2.0-2.2 chain records carry no value changes");
    const SegmentSummary sum = Summarize(seg);
    NavVcRecord r;
    r.delta = o.delta.value_or(next_chain_delta(idcode));
    r.count = static_cast<uint8_t>(o.count.value_or(sum.count()));
    // The range is checked for a count taken from the segment; one given in the options goes in as
    // a uint8_t.
    if (!o.count && (sum.count() < 1 || sum.count() > 14)) Misuse("a chain record carries 1 to 14 value changes");
    r.got_x = o.got_x;
    r.got_z = o.got_z;
    r.nav_flag = o.nav_flag;
    r.delta_code = o.delta_code;
    r.extension = o.extension;
    // The encoded changes travel inside the chain record, so nothing is added to the value-change
    // stream.
    r.records = EncodeSegment(seg, context());
    const Bytes record = EncodeNavVcRecord(r, file_.order());
    NodeRef ref = place_chain(idcode, record, r.delta, CodeWidth(record[0] & 3), r.count);
    ref.in_chain = true;
    // The changes are the tail of the record: with 30 bytes at offset 100, of which 20 are
    // changes, they begin at 110.
    ref.vc_off = ref.chain_off + (record.size() - r.records.size());
    ref.start = sum.first();
    ref.close = sum.last();
    // These offsets lie in the chain stream, so its block size applies and not that of the
    // value-change blocks.
    ref.blk_idx = static_cast<uint32_t>(ref.vc_off / chain_bs_);
    ref.blk_off = static_cast<uint32_t>(ref.vc_off % chain_bs_);
    return ref;
}

NodeRef VcFileBuilder::add_event_node(uint32_t idcode, uint64_t time, std::optional<std::pair<uint8_t, Bytes>> value,
                                      const NavOptions& o) {
    if (old_) Misuse("2.0-2.2 chain records carry no value changes");
    NavVcRecord r;
    r.delta = o.delta.value_or(next_chain_delta(idcode));
    // The record itself says 0 changes and carries a lone time instead, yet place_chain() is told
    // 1, so the event still counts in the idcode's total.
    r.count = 0;
    r.got_x = o.got_x;
    r.got_z = o.got_z;
    r.nav_flag = o.nav_flag;
    r.delta_code = o.delta_code;
    r.lone_time = time;
    if (value) {
        r.has_value = true;
        r.value_pattern = value->first;
        r.value = value->second;
    }
    const Bytes record = EncodeNavVcRecord(r, file_.order());
    NodeRef ref = place_chain(idcode, record, r.delta, CodeWidth(record[0] & 3), 1);
    ref.in_chain = true;
    ref.start = ref.close = time;
    return ref;
}

NodeRef VcFileBuilder::add_raw_chain_record(uint32_t idcode, const Bytes& record, uint32_t count) {
    const uint64_t delta = next_chain_delta(idcode);
    // The bytes are taken as they come. A delta width of 0 records that the field's size is not
    // known, and redirect_chain() refuses such a node. The delta in the NodeRef is the distance
    // computed here, not one read from the record.
    return place_chain(idcode, record, delta, 0, count);
}

// Rewrites the delta of a record already placed so that it leads to another node. With streamed
// sessions this has to happen before end_session(), which writes the chain bytes out.
void VcFileBuilder::redirect_chain(const NodeRef& from, const NodeRef& to) {
    if (finished_) Misuse("the builder has finished");
    if (from.session >= sessions_.size()) Misuse("no such session");
    Session& s = sessions_[from.session];
    if (s.appended) Misuse("the session's chain blocks are in the file already");
    const size_t w = from.delta_width;
    const uint64_t v = from.chain_off - to.chain_off;  // wraps when `to` lies later
    // Pointing forward relies on the reader's subtraction wrapping too, which takes a full 4 or 8
    // byte field. From 100 to 300 the delta is -200, stored in 4 bytes as 0xFFFFFF38.
    if (w == 0 || (to.chain_off > from.chain_off && w != 4 && w != 8))
        Misuse("a delta field of 4 or 8 bytes is needed to point forward");
    ByteWriter f(file_.order());
    if (w == 8)
        f.bytes(EncodeLogOff8(v, file_.order(), opts_.off8_high_word_first));
    else
        PutSized(f, w == 4 ? (v & 0xFFFFFFFFu) : v, w, "redirected delta");
    // chain_off counts through the sessions, so the session's base is taken off to index its own
    // stream. Old and new records hold the delta at different places.
    const size_t at = static_cast<size_t>(from.chain_off - chain_base(s)) + (from.old_form ? kOldChainDeltaAt : kNavDeltaAt);
    if (at + w > s.chain.size()) Misuse("the record is not in its session's chain stream");
    // Overwrites in place with the same width, so the record's length and the offsets after it do
    // not change.
    std::copy(f.data().begin(), f.data().end(), s.chain.begin() + static_cast<std::ptrdiff_t>(at));
}

void VcFileBuilder::set_chain_log_entry(uint32_t idcode, const ChainLogEntry& e) {
    // Replaces the whole entry, offset and flags, that chain_log() would otherwise build.
    log_overrides_[idcode] = e;
    max_used_ = std::max(max_used_, idcode);
}

// Unlike the other setters this does not raise max_used_, so flags for an idcode above the maximum
// have no effect.
void VcFileBuilder::set_chain_log_flags(uint32_t idcode, uint8_t flags) { log_flags_[idcode] = flags; }

void VcFileBuilder::set_vc_count(uint32_t idcode, uint64_t count) {
    count_overrides_[idcode] = count;
    max_used_ = std::max(max_used_, idcode);
}

// The hook sees each block's raw bytes before they are encoded. It has to be set before the first
// blocks are written, which with streamed sessions is at end_session().
void VcFileBuilder::set_raw_block_hook(std::function<void(unsigned, uint32_t, Bytes&)> hook) { hook_ = std::move(hook); }

uint32_t VcFileBuilder::add_string(const std::string& text) {
    strings_.push_back(text);
    // The index is the string's position in the order of the calls.
    return static_cast<uint32_t>(strings_.size() - 1);
}

void VcFileBuilder::set_redundant(std::vector<std::pair<uint32_t, uint32_t>> ranges, std::optional<uint32_t> count) {
    has_rlist_ = true;
    rlist_ = std::move(ranges);
    rlist_count_ = count;
}

uint32_t VcFileBuilder::max_idcode() const {
    const uint32_t hdr = static_cast<uint32_t>(file_.header().flush().get(hdr_flush::max_var_idcode));
    // A maximum given in the options wins even when it is below an idcode in use; the tables then
    // leave out the idcodes above it.
    return opts_.max_idcode.value_or(std::max(hdr, max_used_));
}

std::vector<ChainLogEntry> VcFileBuilder::chain_log() const {
    // One slot for each idcode from 0 to the maximum, widened first so that adding 1 cannot wrap
    // in 32 bits. Idcodes without records keep a default entry.
    std::vector<ChainLogEntry> log(size_t{max_idcode()} + 1);
    for (const auto& [id, off] : newest_)
        if (id < log.size()) log[id].offset = off;
    for (const auto& [id, f] : log_flags_)
        if (id < log.size()) log[id].flags = f;
    // Overrides come last because they replace what the two loops above have set.
    for (const auto& [id, e] : log_overrides_)
        if (id < log.size()) log[id] = e;
    return log;
}

std::vector<uint64_t> VcFileBuilder::vc_counts() const {
    std::vector<uint64_t> counts(size_t{max_idcode()} + 1, 0);
    for (const auto& [id, n] : counts_)
        if (id < counts.size()) counts[id] = n;
    // An override replaces the collected count and is not added to it.
    for (const auto& [id, n] : count_overrides_)
        if (id < counts.size()) counts[id] = n;
    return counts;
}

void VcFileBuilder::append_blocks(unsigned type, const Bytes& stream, uint32_t first, uint32_t size, uint32_t session,
                                  std::vector<BlockLayout>& out) {
    const BlockSpec row = RowOf(file_.header(), type);
    uint32_t index = first;
    // raw is a copy, so the hook may change it without touching the stream.
    for (Bytes raw : CutBlocks(stream, size)) {
        if (hook_) hook_(type, index, raw);
        out.push_back(file_.append_block(EncodeBlock(row, raw), session));
        ++index;
    }
}

void VcFileBuilder::set_size(const Field& lo, const Field& hi, uint64_t v) {
    Header20& h = file_.header();
    // 0x100000010 is stored as 0x10 here and 1 in the high field, which exists only in the
    // extend-close part.
    h.flush().set(lo, v & 0xFFFFFFFFu);
    if (h.has_extend_close())
        h.extend_close().set(hi, v >> 32);
    else if (v >> 32)
        Misuse("a size above 32 bits needs an extend-close part");
}

// The header field that holds a side part's offset.
static const Field& SidePartField(SidePart part) {
    // Indexed by the value of SidePart, so the order must match the enum, and a new part needs its
    // field at the same place. The p2s entry belongs to the extend-close part, which
    // place_side_part() handles separately.
    static const Field* const kFields[kSidePartCount] = {
        &hdr_close::session_list_uoff, &hdr_close::rlist_file_uoff,        &hdr_close::string_file_uoff,
        &hdr_close::prop_stat_tbl_uoff, &hdr_close::vc_count_uoff,         &hdr_close::sim_info_uoff,
        &hdr_close::dumper_info_uoff,  &hdr_close::dyna_tag_uoff,          &hdr_close::xlist_uoff,
        &hdr_close::qze_file_uoff,     &hdr_close::qze_table_file_uoff,    &hdr_close::olist_file_uoff,
        &hdr_close::chain_v_file_uoff, &hdr_close::qlist_uoff,             &hdr_close::event_tlist_uoff,
        &hdr_close::event_file_uoff,   &hdr_close::event_off_file_uoff,    &hdr_close::event_max_delta_uoff,
        &hdr_close::field_type_layout_uoff, &hdr_close::stack_table_uoff,  &hdr_close::stack_blk_layout_uoff,
        &hdr_close::frd_list_uoff,     &hdr_close::tlm_list_uoff,          &hdr_close::dealias_list_uoff,
        &hdr_xclose::gate_list_base_uoff2, &hdr_close::gate_list_base_uoff, &hdr_close::chain_uoff,
    };
    return *kFields[static_cast<size_t>(part)];
}

void VcFileBuilder::add_side_part(SidePart part, Bytes data) {
    if (finished_) Misuse("the builder has finished");
    // Held until finish(), which appends it after the blocks and sets its header offset.
    side_parts_.emplace_back(part, std::move(data));
}

void VcFileBuilder::place_side_part(SidePart part, const Bytes& data) {
    SidePartPlace& at = places_[static_cast<size_t>(part)];
    // An offset of 0 means not placed yet, which relies on appended data never starting at 0.
    if (at.offset != 0) Misuse("a side part placed twice");
    at.offset = file_.append(data);
    at.length = data.size();
    Header20& h = file_.header();
    if (part == SidePart::P2s) {
        if (!h.has_extend_close()) Misuse("a p2s part needs an extend-close part");
        h.extend_close().set(SidePartField(part), at.offset);
    } else {
        h.close().set(SidePartField(part), at.offset);
    }
}

// A table: a companion image in a live file, else a side part (held back
// for the file's order, or appended at once).
void VcFileBuilder::put_table(const char* suffix, const Bytes& data, SidePart part) {
    if (opts_.live)
        companions_.emplace_back(suffix, CompanionImage(file_.header(), data));
    else if (opts_.file_order)
        side_parts_.emplace_back(part, data);
    else
        place_side_part(part, data);
}

void VcFileBuilder::finish() {
    if (finished_) Misuse("the builder has finished");
    // A session left open is closed as by end_session(), so its blocks are counted in the totals
    // below.
    if (open_) end_session();
    Header20& h = file_.header();
    const uint32_t order = file_.order();
    const BlockSpec side = RowOf(h, kBufSide);
    const size_t prefix = CompanionPrefixOf(h).size();

    // Blocks and the session list.
    std::vector<SessionRecord> records;
    uint64_t vc_end = 0, chain_end = 0;
    for (uint32_t i = 0; i < sessions_.size(); ++i) {
        Session& s = sessions_[i];
        // Subtracting the smaller of the two stops at 0 instead of wrapping: with a shifted time
        // of 80, a start of 120 gives 40 and a start of 50 gives 0.
        s.rec.start = s.start - std::min(s.start, shift_);
        s.rec.close = s.close - std::min(s.close, shift_);
        // Comes before the record is copied, because this fills in its block layouts. Sessions
        // streamed out earlier already have theirs.
        if (!s.appended) append_session_blocks(i);
        vc_end = std::max(vc_end, vc_base(s) + s.vc_len);
        chain_end = std::max(chain_end, chain_base(s) + s.chain_len);
        records.push_back(s.rec);
    }
    h.flush().set(hdr_flush::total_session_count, sessions_.size());
    h.flush().set(hdr_flush::total_vc_blk_count, vc_blocks_);
    h.flush().set(hdr_flush::total_vc_chain_blk_count, chain_blocks_);
    if (!sessions_.empty()) {
        const Bytes list = EncodeSessionList(records, SessionListLayout::Of(h));
        put_table(kSListSuffix, list, SidePart::SessionList);
        // In a live file the list is a companion image, and its size includes the companion
        // prefix.
        set_size(hdr_flush::slist_size, hdr_xclose::slist_size_hi, list.size() + (opts_.live ? prefix : 0));
        if (opts_.set_time_range) {
            // Stored relative to the shifted time, which the reader adds.
            const uint64_t lo = records.front().start, hi = records.back().close;
            h.set_time_range(static_cast<uint32_t>(lo >> 32), static_cast<uint32_t>(lo), static_cast<uint32_t>(hi >> 32),
                             static_cast<uint32_t>(hi));
        }
    }
    // One offset past 32 bits in either stream sets the flag for 8-byte offsets.
    if ((vc_end >> 32) || (chain_end >> 32)) h.flush().set(hdr_flush::vc_log_uoff_is_8b, 1);

    // The QZE area and its table end where the chain log begins.
    if (!qze_.empty() && !opts_.live) {
        std::vector<QzeEntry> entries;
        for (const auto& [id, expr] : qze_) entries.push_back(QzeEntry{id, expr});
        const auto [area, table] = EncodeQzeArea(entries, order);
        // The null suffix is never used as a file name, because this branch is skipped for live
        // files and only those make companions.
        put_table(nullptr, area, SidePart::QzeFile);
        put_table(nullptr, table, SidePart::QzeTable);
        h.flush().set(hdr_flush::qze_var_count, entries.size());
    }

    // Max-start chain log.
    const uint64_t version = h.fixed().get(hdr_fixed::major_version) * 10 + h.fixed().get(hdr_fixed::minor_version);
    ChainLogLayout layout;
    layout.off8 = opts_.chain_log_8b;
    // Entries carry flags from version 2.3 on.
    layout.flags = version > 22;
    layout.split = h.has_extend_close() && h.extend_close().get(hdr_xclose::number_of_vc_qwax) != 0;
    const std::vector<ChainLogEntry> log = chain_log();
    // A live file gets the plain form whatever the options ask for.
    const ChainLogForm form = opts_.live ? ChainLogForm::Plain : opts_.chain_log;
    put_table(kChainSuffix, EncodeChainLog(log, layout, order, form, side, opts_.chain_log_per_block),
              SidePart::ChainLog);
    h.flush().set(hdr_flush::vc_chain_is_8b, layout.off8 ? 1 : 0);
    // The field is written when the form needs it or the header is long enough to hold it; a plain
    // log in a shorter header leaves it alone.
    if (form != ChainLogForm::Plain || h.n() >= 1) h.fixed().set(hdr_fixed::beta_cmpr_xlist, form == ChainLogForm::Plain ? 0 : 1);
    if (form == ChainLogForm::CompressedTable) {
        if (!h.has_extend_close()) Misuse("a chain log with a block table needs an extend-close part");
        h.extend_close().set(hdr_xclose::chain_blk_table, 1);
    }

    // Value-change counts.
    if (opts_.vc_counts != VcCountForm::None) {
        const bool packed = opts_.vc_counts == VcCountForm::Packed;
        const std::vector<uint64_t> counts = vc_counts();
        h.fixed().set(hdr_fixed::has_var_vc_count, 1).set(hdr_fixed::vc_count_is_8b, packed ? 1 : 0);
        Bytes data;
        if (opts_.live) {
            data = EncodeVcCountsLive(counts, order, packed);
        } else if (packed) {
            const BlockSpec row = VcCountBlockSpec(static_cast<uint8_t>(h.fixed().get(hdr_fixed::compression_method)),
                                                   h.fixed().get(hdr_fixed::double_cmp) != 0);
            data = EncodeVcCountsPacked(counts, order, row, opts_.vc_count_groups_per_block);
        } else {
            data = EncodeVcCounts4(counts, order);
        }
        put_table(kVccSuffix, data, SidePart::VcCount);
        // The largest count goes into the header, low 32 bits first; the high half follows only
        // for packed counts in a header with room for it.
        const uint64_t most = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
        h.flush().set(hdr_flush::max_var_vc_count, most & 0xFFFFFFFFu);
        if (packed && h.n() >= 1) h.flush().set(hdr_flush::max_var_vc_count_hi, most >> 32);
    }

    const bool compress = opts_.compress_side_data && !opts_.live;
    if (compress) h.flush().set(hdr_flush::cmpr_flags, 1);
    // A piece size of 0 in the options means the block size of side data.
    const size_t piece = opts_.side_piece ? opts_.side_piece : side.block_size;

    // String area.
    if (!strings_.empty()) {
        const Bytes area = opts_.live ? EncodeStrings(strings_)
                                      : EncodeStringArea(strings_, CompanionPrefixOf(h), order, compress ? &side : nullptr, piece);
        put_table(kStrSuffix, area, SidePart::StringList);
        set_size(hdr_flush::size_str_file, hdr_xclose::size_str_file_hi, StringAreaSize(strings_, prefix));
        h.flush().set(hdr_flush::str_count_str_file, strings_.size());
    }

    // Redundant block list.
    if (has_rlist_) {
        const Bytes list = EncodeRedundantList(rlist_, order, rlist_count_);
        put_table(kRListSuffix, list, SidePart::RedundantList);
        h.flush().set(hdr_flush::dumplmt_size, list.size());
    }

    // X-list.
    if (opts_.xtag_encode) {
        // One row per session, so a session without elements still has an empty row and the
        // indexes agree with those in context().
        std::vector<XListRow> rows(sessions_.size());
        for (size_t i = 0; i < rows.size() && i < xtable_.rows.size(); ++i) rows[i].elements = xtable_.rows[i];
        const Bytes data = EncodeXListData(rows, order);
        if (opts_.live) {
            put_table(kXListSuffix, data, SidePart::XList);
        } else {
            if (h.n() < 1) Misuse("an x-list needs a header block count of 1 or more");
            put_table(kXListSuffix, EncodeXList(data, order, XListSizeFormOf(h), compress ? &side : nullptr, piece),
                      SidePart::XList);
        }
    }

    // The side parts given, and the tables held back for the file's order.
    if (opts_.file_order)
        std::stable_sort(side_parts_.begin(), side_parts_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    // Without file order, the given parts follow the tables already written, in the order they
    // were added. With it, the stable sort puts both kinds in SidePart order. A part that was
    // already written throws here.
    for (const auto& [part, data] : side_parts_) place_side_part(part, data);
    side_parts_.clear();

    // max_idcode() reads this same field, so the value stored agrees with the size of the tables
    // written above.
    h.flush().set(hdr_flush::max_var_idcode, max_idcode());
    finished_ = true;
}

void VcFileBuilder::write_companions(const std::string& path) const {
    // The images are made by finish() for a live file; otherwise the list is empty and nothing is
    // written.
    for (const auto& [suffix, image] : companions_) WriteBytes(CompanionFileName(path, suffix), image);
}

}  // namespace qwaxgen
