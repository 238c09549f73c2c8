// qwaxgen value-change files: VcFileBuilder lays the value changes of many
// vars into a File20, session by session, and writes every table the reader
// needs to find them.
//
// Per session the builder keeps two logical byte streams: the value-change
// stream (var segments, buffer type 3) and the chain stream (chain records,
// buffer type 4). Each is cut into blocks of its buffer type's block size
// (the last block of a session shorter); a session's streams start at the
// next free block index, so a logical offset is block index x block size +
// offset in block. Segments and chain records may straddle block ends. The
// chain stream of the first session begins with one zero byte, so that no
// record lies at chain log offset 0 (which means "no value changes").
//
// finish() appends, after whatever the file holds already: per session its
// value-change blocks then its chain blocks (compressed by the header's
// block configuration), then the session list, the max-start chain log, the
// value-change count table, the string area, the redundant block list and
// the x-list that apply; it sets the header fields that locate and count
// them (close offsets, flush counts and sizes, extend-close high words and
// flags; the flush time range is stored relative to the shifted time). With live set, the session list, chain log, counts, strings,
// redundant list and x-list go to companion images instead (companions(),
// write_companions()); the blocks stay in the file. Header fields may be
// changed after finish() to damage or vary the file.
//
// With file_order set, finish() lays its own tables and the side parts
// given by add_side_part in the order the parts of a finished file follow
// one another (SidePart's order, the chain log last), each one reaching up
// to the next; side_part() tells where each went. Without it the tables go
// in the order above and the given side parts after them, in call order.
//
// Header bits the builder leaves to the caller: the file status of a live
// file (Header20::set_live), fixed byte 251 (scalar runs read with clock
// repeats), fixed byte 254 (session index in navigation records),
// extend-close byte 90 (bus repeat records allowed) and the split
// value-change files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qwaxgen_chain.h"
#include "qwaxgen_file.h"
#include "qwaxgen_session.h"
#include "qwaxgen_vc.h"

namespace qwaxgen {

enum class VcCountForm : uint8_t { None, Word, Packed };

struct VcFileOptions {
    bool seq_nums = false;     // flush byte 198: the file records sequence numbers
    bool short_seq = false;    // fixed byte 249: one-byte sequence numbers allowed
    bool xtag_encode = false;  // fixed byte 252: delta times as x-list indexes (needs n >= 1)
    bool live = false;         // tables in companion images
    ChainLogForm chain_log = ChainLogForm::Plain;  // compressed forms set fixed byte 253 (and extend-close byte 140)
    bool chain_log_8b = false;                     // flush byte 196: 8-byte chain log offsets
    size_t chain_log_per_block = 0;                // entries per compressed block (0: a side-data block's worth)
    VcCountForm vc_counts = VcCountForm::None;     // fixed bytes 49 and 51
    size_t vc_count_groups_per_block = 0;          // packed form: groups of four per block (0: one block)
    bool compress_side_data = false;               // flush byte 230 bit 0: string area and x-list compressed
    size_t side_piece = 0;                         // raw bytes per side-data block (0: the row's block size)
    StringValueForm strings = StringValueForm::Inline;
    bool real_xor_per_chunk = true;
    int old_chains = -1;                  // 1: 2.0-2.2 chain records; -1: by the header's version (below 2.3)
    bool off8_high_word_first = false;    // word order of 8-byte logical offsets
    std::optional<uint64_t> time_base;    // running-time start of every run (default: the shifted time tag)
    std::optional<uint32_t> max_idcode;   // default: the largest of the header's and the idcodes used
    bool set_time_range = true;           // flush min/max time from the first and last session
    // end_session() appends the session's blocks to the file at once and
    // drops its streams (the file's layout is the same as without it, when
    // nothing else is appended between sessions): a file of many sessions
    // is never held uncompressed. Its chain records can no longer be redirected.
    bool stream_sessions = false;
    bool file_order = false;  // side parts in the order of a finished file (see above)
};

// The side parts of a finished file behind the value-change blocks, in the
// order they lie in it. P2s starts at extend-close 40 (a file without close
// 240 keeps its gate lists there), GateLists at close 240.
enum class SidePart : uint8_t {
    SessionList, RedundantList, StringList, PropStat, VcCount, SimInfo, DumpInfo, DynaTag, XList, QzeFile,
    QzeTable, OList, ChainV, QList, EventTree, EventData, EventLogu, DeltaVcc, FieldFile, EventCsList,
    EventCsData, Fdr, Tlm, Dealias, P2s, GateLists, ChainLog,
};
inline constexpr size_t kSidePartCount = static_cast<size_t>(SidePart::ChainLog) + 1;
// Where a side part went: its offset and length (0 and 0: absent).
struct SidePartPlace {
    uint64_t offset = 0, length = 0;
};

// Per-node choices of the chain record (-1 codes: the narrowest).
struct NavOptions {
    std::optional<uint32_t> count;              // VC count written (default: the segment's)
    std::optional<uint64_t> start, close;       // absolute times written (default: the segment's)
    std::optional<uint64_t> max_delta;
    std::optional<uint64_t> delta;              // delta log offset written (default: to the var's previous record)
    bool got_x = false, got_z = false, nav_flag = false;
    Bytes extension;                            // NavDB: flag bit 7; NavDB-with-VC: VC byte bit 6
    int delta_code = -1, vc_off_code = -1, max_delta_code = -1, count_code = -1, start_code = -1, close_code = -1;
};

// Where a node's record and values went.
struct NodeRef {
    uint32_t idcode = 0;
    uint32_t session = 0;
    bool in_chain = false;     // the values lie in the chain block (NavDB-with-VC)
    bool old_form = false;     // a 2.0-2.2 chain record
    uint64_t vc_off = 0;       // logical offset of the values (value-change or chain stream)
    uint64_t chain_off = 0;    // logical offset of the chain record
    uint64_t delta = 0;        // its delta log offset
    size_t delta_width = 0;    // bytes of its delta field
    uint32_t count = 0;
    uint64_t start = 0, close = 0;  // absolute
    // Value-change block index and offset of vc_off (chain block for in_chain).
    uint32_t blk_idx = 0, blk_off = 0;
};

class VcFileBuilder;

// A split value-change file "%s.%02u.qwaxvc" of a main file of header
// main: the sessions that `builder` laid into `scratch` (a File20 of the main
// file's block configuration that holds nothing else; the builder must have
// finished). Its value-change and chain blocks move behind the split file's
// 4,096-byte header, its own session list (absolute times, 2-byte counts)
// follows them, and the header counts them; its time range is that of its
// sessions, stored relative to the main file's shifted time. The vars of the
// file keep their value changes here only: their newest chain records go
// into the main file's chain log with the file's index (SplitChainLogEntries).
Bytes EncodeSplitVcFile(const Header20& main, const File20& scratch, VcFileBuilder& builder);
// The main file's chain log entries of the vars of split file `index`.
std::vector<std::pair<uint32_t, ChainLogEntry>> SplitChainLogEntries(const VcFileBuilder& builder, uint8_t index);

class VcFileBuilder {
public:
    explicit VcFileBuilder(File20& file, VcFileOptions opts = VcFileOptions());

    const VcFileOptions& options() const { return opts_; }
    uint64_t shifted_time() const { return shift_; }
    uint32_t vc_block_size() const { return vc_bs_; }
    uint32_t chain_block_size() const { return chain_bs_; }
    bool old_chains() const { return old_; }
    // The encoding context of the open session (its x-list row).
    VcContext context() const;
    const DeltaTable& delta_table() const { return xtable_; }

    // Sessions: times absolute. begin_session returns the session index.
    uint32_t begin_session(uint64_t start, uint64_t close, uint8_t is_analog = 0);
    void end_session();
    // The record of an ended session as finish() writes it; its block
    // layouts are filled by finish(). Change its marker or counts to damage it.
    SessionRecord& session_record(uint32_t index);
    size_t session_count() const { return sessions_.size(); }

    // A node in the value-change blocks with its chain record.
    NodeRef add_node(uint32_t idcode, const VcSegment& seg, const NavOptions& opts = NavOptions());
    // A node whose values lie in its chain record (1-14 value changes).
    NodeRef add_chain_node(uint32_t idcode, const VcSegment& seg, const NavOptions& opts = NavOptions());
    // A chain record without value changes: an event at `time`, or with a
    // value (pattern, bytes as stored) a one-value node.
    NodeRef add_event_node(uint32_t idcode, uint64_t time, std::optional<std::pair<uint8_t, Bytes>> value = std::nullopt,
                           const NavOptions& opts = NavOptions());

    // The dump switches of the run: value changes of the var of idcode 0
    // (1 dumping stops, 0 it starts again) as one node in the open session,
    // and the flush header's dump-off count (default: the number of stops).
    NodeRef add_dump_switches(const std::vector<std::pair<uint64_t, uint8_t>>& switches,
                              std::optional<uint32_t> count = std::nullopt);

    // Lower level: raw bytes into the open session's value-change stream
    // (returns their logical offset); a chain record made by the caller
    // (delta: next_chain_delta) counted as `count` value changes of the var.
    uint64_t place_vc(const Bytes& data);
    // Filler bytes (one at least) so that `left` bytes remain in the current
    // value-change block when more than that remained after the first: the
    // next node's records then go on across the block's end.
    void leave_in_vc_block(uint64_t left);
    uint64_t next_chain_delta(uint32_t idcode) const;
    NodeRef add_raw_chain_record(uint32_t idcode, const Bytes& record, uint32_t count = 0);

    // Damage: make `from`'s delta point at `to`'s record (a later record
    // makes a cycle); the delta field keeps its width (4 or 8 bytes to point forward).
    void redirect_chain(const NodeRef& from, const NodeRef& to);
    // Chain log entry of an idcode written in place of the computed one.
    void set_chain_log_entry(uint32_t idcode, const ChainLogEntry& e);
    void set_chain_log_flags(uint32_t idcode, uint8_t flags);
    // Value-change count of an idcode written in place of the computed one.
    void set_vc_count(uint32_t idcode, uint64_t count);
    // Raw bytes of every block pass through the hook before compression.
    void set_raw_block_hook(std::function<void(unsigned type, uint32_t block_index, Bytes& raw)> hook);

    // String area: returns the string's index.
    uint32_t add_string(const std::string& text);
    // The QZE area of a computed-type file (idcode, expression bytes of
    // QzeWriter), written with its offset table just before the chain log.
    void set_qze(std::vector<std::pair<int32_t, Bytes>> entries) { qze_ = std::move(entries); }
    // Redundant block list (count: written in place of the range count).
    void set_redundant(std::vector<std::pair<uint32_t, uint32_t>> ranges, std::optional<uint32_t> count = std::nullopt);

    // The chain log entries and counts as finish() writes them.
    std::vector<ChainLogEntry> chain_log() const;
    std::vector<uint64_t> vc_counts() const;
    uint32_t max_idcode() const;

    // A side part of the finished file (bytes as stored), placed by
    // finish(); its offset goes to the part's header field.
    void add_side_part(SidePart part, Bytes data);
    const SidePartPlace& side_part(SidePart part) const { return places_[static_cast<size_t>(part)]; }

    void finish();
    // Companion images (suffix, bytes with the birth-time prefix) of a live file.
    const std::vector<std::pair<std::string, Bytes>>& companions() const { return companions_; }
    void write_companions(const std::string& path) const;

private:
    struct Session {
        SessionRecord rec;
        uint64_t start = 0, close = 0;
        uint32_t vc_first = 0, chain_first = 0;
        Bytes vc, chain;
        bool appended = false;            // blocks in the file, streams dropped
        uint64_t vc_len = 0, chain_len = 0;  // stream sizes once appended
    };

    Session& open_session();
    uint64_t chain_base(const Session& s) const { return uint64_t{s.chain_first} * chain_bs_; }
    uint64_t vc_base(const Session& s) const { return uint64_t{s.vc_first} * vc_bs_; }
    NodeRef place_chain(uint32_t idcode, const Bytes& record, uint64_t delta, size_t delta_width, uint32_t count);
    void append_session_blocks(uint32_t index);
    void append_blocks(unsigned type, const Bytes& stream, uint32_t first, uint32_t size, uint32_t session,
                       std::vector<BlockLayout>& out);
    void put_table(const char* suffix, const Bytes& data, SidePart part);
    void place_side_part(SidePart part, const Bytes& data);
    void set_size(const Field& lo, const Field& hi, uint64_t v);

    File20& file_;
    VcFileOptions opts_;
    uint64_t shift_ = 0, base_ = 0;
    uint32_t vc_bs_ = 0, chain_bs_ = 0;
    bool old_ = false;
    bool open_ = false, finished_ = false;
    std::vector<Session> sessions_;
    uint32_t vc_blocks_ = 0, chain_blocks_ = 0;
    std::map<uint32_t, uint64_t> newest_;  // idcode -> chain log offset of its newest record
    std::map<uint32_t, uint64_t> counts_;
    std::map<uint32_t, ChainLogEntry> log_overrides_;
    std::map<uint32_t, uint8_t> log_flags_;
    std::map<uint32_t, uint64_t> count_overrides_;
    uint32_t max_used_ = 0;
    std::vector<std::pair<int32_t, Bytes>> qze_;
    mutable DeltaTable xtable_;  // grows while segments are encoded
    std::vector<std::string> strings_;
    bool has_rlist_ = false;
    std::vector<std::pair<uint32_t, uint32_t>> rlist_;
    std::optional<uint32_t> rlist_count_;
    std::function<void(unsigned, uint32_t, Bytes&)> hook_;
    std::vector<std::pair<std::string, Bytes>> companions_;
    std::vector<std::pair<SidePart, Bytes>> side_parts_;  // given, or held back for the file's order
    SidePartPlace places_[kSidePartCount];
};

}  // namespace qwaxgen
