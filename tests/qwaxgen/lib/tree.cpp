// qwaxgen trees: var and scope records, link fields, the tree builder and
// the stream encoder.
#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "qwaxgen_tree.h"

namespace qwaxgen {

namespace {

// Shared failure path of the encoder: bad input ends in std::invalid_argument rather than in a
// malformed stream.
[[noreturn]] void Bad(const std::string& what) { throw std::invalid_argument("qwaxgen tree: " + what); }

// Gives the shift that turns a block number into a position: 4096 gives 12. Size 0 is rejected
// too, because 1u << 0 is already 1.
uint32_t Log2(uint32_t size) {
    uint32_t s = 0;
    while ((1u << s) < size) ++s;
    if ((1u << s) != size) Bad("block size " + std::to_string(size) + " is not a power of two");
    return s;
}

// Exchanges the 32-bit halves and leaves the bytes within them alone: 0x0000000100000002 becomes
// 0x0000000200000001.
uint64_t SwapHalves(uint64_t v) { return v << 32 | v >> 32; }

// Bit numbers: 0 none, 1 u8, 2 u16, 3 int32.
int BitCode(int32_t v) {
    // Zero takes no bytes at all. Negative numbers fall through to code 3, as the narrower forms
    // are unsigned: 300 gives 2, -1 gives 3.
    if (v == 0) return 0;
    if (v > 0 && v <= 0xFF) return 1;
    if (v > 0 && v <= 0xFFFF) return 2;
    return 3;
}

// Writes exactly the width that the code names. A caller may force a code that is narrower than
// the value, and then the upper bits are dropped.
void PutBit(ByteWriter& w, int code, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    switch (code) {
        case 0: return;
        case 1: w.u8(static_cast<uint8_t>(u)); return;
        case 2: w.half(static_cast<uint16_t>(u)); return;
        case 3: w.word(u); return;
        default: Bad("bit-number width code " + std::to_string(code));
    }
}

// Returns the width already placed in bits 4 and 5 of a mask byte. Code 0x00 means one byte in
// plain form but eight bytes in extended form, so an extended idcode of 5 takes the two-byte code
// 0x10.
int IdcodeCode(uint64_t id, bool extended) {
    if (!extended && id <= 0xFF) return 0x00;
    if (id <= 0xFFFF) return 0x10;
    if (id <= 0xFFFFFFFFull) return 0x20;
    if (extended) return 0x00;
    Bad("idcode " + std::to_string(id) + " needs the extended idcode mask");
}

void PutIdcode(ByteWriter& w, int code, uint64_t id, bool extended) {
    switch (code) {
        case 0x00:
            if (extended) w.unit(id);
            else w.u8(static_cast<uint8_t>(id));
            return;
        case 0x10: w.half(static_cast<uint16_t>(id)); return;
        case 0x20: w.word(static_cast<uint32_t>(id)); return;
        default: Bad("idcode width code " + std::to_string(code));
    }
}

// eifn fields: 0 u8, 1 u16, 2 u32, 3 absent.
int EifnCode(const std::optional<uint32_t>& v) {
    // An absent field has a code of its own, so a present 0 still takes one byte and stays
    // distinct from it.
    if (!v) return 3;
    if (*v <= 0xFF) return 0;
    if (*v <= 0xFFFF) return 1;
    return 2;
}

void PutEifnField(ByteWriter& w, int code, const std::optional<uint32_t>& v) {
    if (code == 0) w.u8(static_cast<uint8_t>(*v));
    else if (code == 1) w.half(static_cast<uint16_t>(*v));
    else if (code == 2) w.word(*v);
}

// The lead byte holds the width of a in bits 0-1, c in bits 2-3 and b in bits 6-7; the values
// follow in the order a, c, b. With all three absent the record is the single byte 0xCF.
void PutEifn(ByteWriter& w, const Eifn& e) {
    const int a = EifnCode(e.a), c = EifnCode(e.c), b = EifnCode(e.b);
    w.u8(static_cast<uint8_t>(a | c << 2 | b << 6));
    PutEifnField(w, a, e.a);
    PutEifnField(w, c, e.c);
    PutEifnField(w, b, e.b);
}

// The result is the base-2 logarithm of the byte count. Callers add it to LinkForm::Byte1, which
// relies on the four byte forms being consecutive in the enum.
int WidthOf(uint64_t v) {
    if (v <= 0xFF) return 0;
    if (v <= 0xFFFF) return 1;
    if (v <= 0xFFFFFFFFull) return 2;
    return 3;
}

// Gives -1 for forms that carry no value bytes, and callers test for that before they write a
// value.
int FormCode(LinkForm f) {
    switch (f) {
        case LinkForm::Byte1: return 0;
        case LinkForm::Byte2: return 1;
        case LinkForm::Byte4: return 2;
        case LinkForm::Byte8: return 3;
        default: return -1;
    }
}

void PutWidth(ByteWriter& w, int code, uint64_t v) {
    switch (code) {
        case 0: w.u8(static_cast<uint8_t>(v)); return;
        case 1: w.half(static_cast<uint16_t>(v)); return;
        case 2: w.word(static_cast<uint32_t>(v)); return;
        default: w.unit(v); return;
    }
}

// Groups of var-list items of a scope: [0] before the first child scope,
// [k] after the k-th child scope.
std::vector<std::vector<Item>> Groups(const std::vector<Item>& items) {
    // Starts with one group, so index 0 exists even for an empty scope. Var A, a scope, var B
    // gives [[A], [B]]. Raw scope-stream items neither join a group nor start one.
    std::vector<std::vector<Item>> g(1);
    for (const Item& it : items) {
        if (it.kind == Item::Kind::Scope) g.emplace_back();
        else if (it.kind == Item::Kind::Var || it.kind == Item::Kind::Raw) g.back().push_back(it);
    }
    return g;
}

// Cuts a stream into blocks: at most `max` bytes each, and a new block at
// every cut offset.
void CutStream(EncodedStream& s, uint32_t block_size, const StreamCuts& cuts, const std::vector<uint64_t>& more,
               uint32_t first_block) {
    s.first_block = first_block;
    s.shift = Log2(block_size);
    // A max_block of 0 means no extra limit. Capping at block_size keeps the offset within a block
    // below the shift, which pos() needs to join it with the block number.
    const uint64_t max = cuts.max_block ? std::min<uint64_t>(cuts.max_block, block_size) : block_size;
    std::set<uint64_t> at(cuts.at.begin(), cuts.at.end());
    at.insert(more.begin(), more.end());
    for (uint64_t start = 0; start < s.raw.size();) {
        uint64_t end = std::min<uint64_t>(start + max, s.raw.size());
        // Looks strictly past start, so each round advances; cuts at 0 or beyond the end change
        // nothing. Ten bytes with a maximum of 4 and a cut at 6 give blocks starting at 0, 4 and
        // 6.
        auto it = at.upper_bound(start);
        if (it != at.end() && *it < end) end = *it;
        s.starts.push_back(start);
        s.blocks.emplace_back(s.raw.begin() + static_cast<std::ptrdiff_t>(start),
                              s.raw.begin() + static_cast<std::ptrdiff_t>(end));
        start = end;
    }
}

// Drops the stream's bytes from `keep` on, with the blocks that held them.
void KeepStream(EncodedStream& s, const std::optional<uint64_t>& keep) {
    if (!keep || *keep >= s.raw.size()) return;
    s.raw.resize(static_cast<size_t>(*keep));
    // With starts 0, 4, 6 and keep 5, the block at 6 goes and the one at 4 shrinks to a single
    // byte. Keep 0 leaves no blocks.
    while (!s.starts.empty() && s.starts.back() >= *keep) {
        s.starts.pop_back();
        s.blocks.pop_back();
    }
    if (!s.blocks.empty()) s.blocks.back().resize(static_cast<size_t>(*keep - s.starts.back()));
}

// Encodes one tree in two passes. The var pass notes where each list begins in lists_; the scope
// pass takes those entries in the same order through position(). Both walks must therefore visit
// owners alike: tree begin, then for each scope its own record, its children and its upscope
// record. A change to one walk needs the same change in the other.
class TreeEncoder {
public:
    TreeEncoder(const Tree& t, const TreeFormat& f, EncodedTree& out, EncodedTrees& all)
        : t_(t), f_(f), out_(out), all_(all) {}

    void run() {
        // Var lists first, in the order their owners appear in the scope stream.
        {
            ByteWriter var(f_.order);
            var_ = &var;
            // Writes the top-level vars that come before the first scope; var_level() then adds
            // the groups behind each child scope.
            list(Groups(t_.top)[0], t_.begin_empty_list);
            var_level(t_.top);
            out_.var.raw = var.take();
        }
        // Must come before the scope pass, because position() asks for var positions and those
        // depend on the block boundaries. Numbering goes on from the blocks of earlier trees.
        CutStream(out_.var, f_.var_block_size, t_.var_cuts, var_cuts_, all_.var_blocks);
        for (RecordAt& r : out_.var_at) r.pos = out_.var.pos(r.offset);

        if (!t_.no_scope_stream) {
            ByteWriter sc(f_.order);
            sc_ = &sc;
            next_list_ = 0;
            begin_tree();
            scope_level(t_.top);
            end_tree();
            out_.scope.raw = sc.take();
        }
        CutStream(out_.scope, f_.scope_block_size, t_.scope_cuts, scope_cuts_, all_.scope_blocks);
        for (RecordAt& r : out_.scope_at) r.pos = out_.scope.pos(r.offset);

        // Truncation comes last, so positions already written into scope records or kept in var_at
        // still describe the full streams, even where they point into the dropped part.
        KeepStream(out_.var, t_.var_keep);
        KeepStream(out_.scope, t_.scope_keep);

        ByteWriter dt(f_.order);
        for (const DataType& d : t_.data_types) {
            out_.dt_at.push_back({0, dt.size(), 0});
            if (d.emit) d.emit(dt, f_);
            // The emitter is a free callback, so the tag is read back from the first byte it
            // wrote. An entry that wrote nothing keeps tag 0.
            if (out_.dt_at.back().offset < dt.size()) out_.dt_at.back().tag = dt.data()[out_.dt_at.back().offset];
            all_.max_dt_idcode = std::max<uint32_t>(all_.max_dt_idcode, d.idcode);
        }
        out_.dt.raw = dt.take();
        CutStream(out_.dt, f_.dt_block_size, t_.dt_cuts, {}, all_.dt_blocks);
        for (RecordAt& r : out_.dt_at) r.pos = out_.dt.pos(r.offset);

        // The totals grow only now, because during the run they serve as the first block numbers
        // of this tree. Blocks dropped by the truncation are not counted.
        all_.scope_blocks += static_cast<uint32_t>(out_.scope.blocks.size());
        all_.var_blocks += static_cast<uint32_t>(out_.var.blocks.size());
        all_.dt_blocks += static_cast<uint32_t>(out_.dt.blocks.size());
        all_.scope_records += out_.scope_records;
        all_.var_records += out_.var_records;
    }

private:
    // ---- var stream ---------------------------------------------------------
    void var_level(const std::vector<Item>& items) {
        // Visits the scopes depth first: a scope's leading vars, its children, then the vars of
        // the parent that follow it. Those last ones belong to the scope's upscope record.
        const auto groups = Groups(items);
        size_t k = 0;
        for (const Item& it : items) {
            if (it.kind != Item::Kind::Scope) continue;
            const Scope& s = t_.scopes.at(it.index);
            list(Groups(s.items)[0], s.empty_list);
            var_level(s.items);
            // Groups() opens one group per child scope and this loop counts the same children, so
            // the index stays in range.
            list(groups[++k], s.up_empty_list);
        }
    }

    void list(const std::vector<Item>& items, bool force) {
        if (items.empty() && !force) {
            // An empty list still gets an entry, or position() would give later owners the wrong
            // list. With force set, a lone end tag is written instead, so the owner has a real
            // position to point at.
            lists_.push_back(std::nullopt);
            return;
        }
        ByteWriter& w = *var_;
        // Position 0 means "no vars": the file's first list must not start there.
        if (w.size() == 0 && all_.var_blocks == 0) w.u8(kTagEndVarList);
        lists_.push_back(w.size());
        for (const Item& it : items) {
            if (it.kind == Item::Kind::Raw) {
                w.bytes(t_.raws.at(it.index));
                continue;
            }
            const Var& v = t_.vars.at(it.index);
            const uint64_t at = w.size();
            // The cut is relative to the record: one that starts at 100 with cut_at 3 is split at
            // stream offset 103, across two blocks.
            if (v.cut_at) var_cuts_.push_back(at + *v.cut_at);
            w.bytes(EncodeVar(v, f_));
            // The tag noted is the first byte of the record, which is the wrap byte when the var
            // has one and its type otherwise.
            out_.var_at.push_back({w.data()[at], at, 0});
            ++out_.var_records;
            all_.max_var_idcode = std::max(all_.max_var_idcode, v.idcode);
        }
        w.u8(kTagEndVarList);
    }

    // ---- scope stream -------------------------------------------------------
    void mark(uint8_t tag, std::optional<uint32_t> cut = std::nullopt) {
        const uint64_t at = sc_->size();
        out_.scope_at.push_back({tag, at, 0});
        if (cut) scope_cuts_.push_back(at + *cut);
        sc_->u8(tag);
    }

    // Resolves a var position: its flag-byte code and the value.
    std::pair<int, uint64_t> position(PosForm form, const std::optional<uint64_t>& value) {
        // Takes an entry even when an explicit value overrides it; otherwise the owners after this
        // one would be out of step.
        const std::optional<uint64_t> off = lists_.at(next_list_++);
        uint64_t v = value ? *value : off ? out_.var.pos(*off) : 0;
        // Auto writes nothing when there is neither a list nor a value, four bytes up to
        // 0xFFFFFFFF, and eight from 0x100000000 on.
        if (form == PosForm::Auto) form = (off || value) ? (v > 0xFFFFFFFFull ? PosForm::Eight : PosForm::Four) : PosForm::None;
        switch (form) {
            case PosForm::None: return {0, v};
            case PosForm::Four:
                if (v > 0xFFFFFFFFull) Bad("a 4-byte var position cannot hold " + std::to_string(v));
                return {1, v};
            default: return {2, v};
        }
    }

    // The code must be the one stored in the flag byte, as it alone says how many bytes follow.
    // The halves are swapped in the eight-byte form only.
    void put_position(const std::pair<int, uint64_t>& p) {
        if (p.first == 1) sc_->word(static_cast<uint32_t>(p.second));
        else if (p.first == 2) sc_->unit(f_.swap_off_halves ? SwapHalves(p.second) : p.second);
    }

    // Value 0x04 announces link bytes behind the position. Value 0x0C states a zero link in the
    // flags alone, so put_link() must write nothing for it.
    static uint8_t LinkBits(const std::optional<Link>& l) {
        if (!l) return 0;
        return l->form == LinkForm::FlagZero ? 0x0C : 0x04;
    }

    void put_link(const std::optional<Link>& l) {
        if (l && l->form != LinkForm::FlagZero) sc_->bytes(EncodeScopeLink(*l, f_));
    }

    void begin_tree() {
        mark(kTagBeginTree);
        const auto p = position(t_.begin_pos, t_.begin_pos_value);
        // The caller controls the upper four bits only; the position code and link bits are
        // computed, so they match the bytes that follow.
        sc_->u8(static_cast<uint8_t>((t_.begin_flags & 0xF0) | p.first | LinkBits(t_.begin_link)));
        put_position(p);
        put_link(t_.begin_link);
    }

    void end_tree() {
        mark(kTagEndTree);
        if (t_.end_links) {
            sc_->bytes(EncodeTwoLinks(*t_.end_links, f_));
        } else if (f_.end_tree_links) {
            // A format that expects links here gets a pair even when the tree sets none. These two
            // forms fit in the lead byte, so it costs one byte.
            TwoLinks zero;
            zero.first.form = LinkForm::LeadZero;
            zero.second.form = LinkForm::Inline;
            sc_->bytes(EncodeTwoLinks(zero, f_));
        }
        sc_->bytes(t_.scope_tail);
    }

    // Vars and raw var bytes are passed over here, since the var pass has already written them.
    // Raw scope bytes are copied as they are and take no entry from lists_.
    void scope_level(const std::vector<Item>& items) {
        for (const Item& it : items) {
            if (it.kind == Item::Kind::ScopeRaw) {
                sc_->bytes(t_.raws.at(it.index));
                continue;
            }
            if (it.kind != Item::Kind::Scope) continue;
            const Scope& s = t_.scopes.at(it.index);
            scope_record(s);
            scope_level(s.items);
            // The upscope record follows the children and points at the parent's vars behind this
            // scope, the list that var_level() stored after its recursive call.
            mark(s.up_tag);
            const auto p = position(s.up_pos, s.up_pos_value);
            sc_->u8(static_cast<uint8_t>((s.up_flags & 0xF0) | p.first | (s.up_links ? 0x04 : 0)));
            put_position(p);
            if (s.up_links) sc_->bytes(EncodeTwoLinks(*s.up_links, f_));
        }
    }

    void scope_record(const Scope& s) {
        ByteWriter& w = *sc_;
        mark(s.tag, s.cut_at);
        ++out_.scope_records;
        if (s.tag == kTagMdfScope || s.tag == kTagMdfScope2) {
            // Bit 0x40 selects a four-byte mdf_defn, and bits 0x10 and 0x20 a wider mdf_index. For
            // kTagMdfScope2, mdf_defn 70000 with mdf_index 300 gives 0x50. A given mdf_b is used
            // unchanged and decides the widths written below, even if a value does not fit.
            uint8_t b = s.mdf_b ? *s.mdf_b : static_cast<uint8_t>(s.mdf_defn > 0xFFFF ? 0x40 : 0);
            if (!s.mdf_b && s.tag == kTagMdfScope2) b |= static_cast<uint8_t>(s.mdf_index <= 0xFF ? 0 : s.mdf_index <= 0xFFFF ? 0x10 : 0x20);
            if (s.tag == kTagMdfScope) w.cstr(s.name);
            w.u8(b);
            if (b & 0x40) w.word(s.mdf_defn);
            else w.half(static_cast<uint16_t>(s.mdf_defn));
            if (s.tag == kTagMdfScope2) {
                if ((b & 0x30) == 0x10) w.half(static_cast<uint16_t>(s.mdf_index));
                else if ((b & 0x30) == 0x20) w.word(s.mdf_index);
                else w.u8(static_cast<uint8_t>(s.mdf_index));
            }
        } else if (s.tag >= 63 && s.tag <= kScopeSvLast) {
            // This tag range has no second or third string, apart from tag 68, which carries a
            // second one.
            w.cstr(s.name);
            if (s.tag == 68) w.cstr(s.second);
        } else {
            w.cstr(s.name);
            w.cstr(s.second);
            // Version 20 stands for major 2, minor 0, whose records have two strings instead of
            // three.
            if (f_.version != 20) w.cstr(s.third);
            if (s.fourth) {
                // This byte announces the optional fourth string; without one, the flag byte comes
                // next.
                w.u8(0x0F);
                w.cstr(*s.fourth);
            }
        }
        const auto p = position(s.pos, s.pos_value);
        w.u8(static_cast<uint8_t>((s.flags & 0xF0) | p.first | LinkBits(s.link)));
        put_position(p);
        put_link(s.link);
    }

    const Tree& t_;
    const TreeFormat& f_;
    EncodedTree& out_;
    EncodedTrees& all_;
    ByteWriter* var_ = nullptr;
    ByteWriter* sc_ = nullptr;
    std::vector<std::optional<uint64_t>> lists_;  // var-list offsets in owner order
    // Index of the lists_ entry that the next position() call takes.
    size_t next_list_ = 0;
    // Stream offsets of cuts asked for by single records, merged with the tree's own cuts in
    // CutStream().
    std::vector<uint64_t> var_cuts_, scope_cuts_;
};

}  // namespace

// ---- format ----------------------------------------------------------------

TreeFormat TreeFormat::Of(const Header20& h) {
    TreeFormat f;
    f.order = h.order();
    f.endian_type = static_cast<uint8_t>(h.fixed().get(hdr_fixed::endian_type));
    // Folds both numbers into one: major 5, minor 3 becomes 53.
    f.version = static_cast<unsigned>(h.fixed().get(hdr_fixed::major_version) * 10 + h.fixed().get(hdr_fixed::minor_version));
    f.file_type = static_cast<uint8_t>(h.fixed().get(hdr_fixed::file_type));
    // The mask is read only if the header has the extended close part and the checkpoint is above
    // 51; otherwise idcodes take the plain form.
    f.extend_idcode_mask = h.has_extend_close() && h.fixed().get(hdr_fixed::checkpoint) > 51 &&
                           h.extend_close().get(hdr_xclose::extend_idcode_mask) != 0;
    f.stream_extra_inf = h.fixed().get(hdr_fixed::stream_extra_inf) == 1;
    f.got_attr_mask = h.fixed().get(hdr_fixed::got_attr_mask) == 1;
    // The test on h.n() comes first, so the field is not consulted for headers that fail it.
    f.tlist_value_is_8b = h.n() >= 2 && h.fixed().get(hdr_fixed::tlist_value_is_8b) == 1;
    f.end_tree_links = h.n() >= 1 && h.flush().get(hdr_flush::scope_partial_load) != 0 &&
                       h.flush().get(hdr_flush::method_recording) == 0;
    // Block sizes follow from the header's own block configuration, so the streams are cut to the
    // sizes that the header implies.
    const unsigned config = EffectiveBlockConfig(h);
    const HeaderBlockInfo info = HeaderBlockInfoOf(h);
    f.var_block_size = BlockConfigSpec(config, kBufVar, info).block_size;
    f.scope_block_size = BlockConfigSpec(config, kBufScope, info).block_size;
    f.dt_block_size = BlockConfigSpec(config, kBufDataType, info).block_size;
    return f;
}

bool TreeFormat::computed_file_type() const {
    // File type 14 lies between the two ranges and is left out on purpose of the test, so vars
    // there get no computed descriptor.
    return (file_type >= 8 && file_type <= 13) || (file_type >= 15 && file_type <= 17);
}

Emit RawEmit(Bytes b) {
    // The bytes move into the closure, so the emitter owns them and may outlive the caller's
    // buffer.
    return [b = std::move(b)](ByteWriter& w, const TreeFormat&) { w.bytes(b); };
}

// ---- records ---------------------------------------------------------------

Bytes EncodeVar(const Var& v, const TreeFormat& fmt) {
    // Builds the record as optional wrap byte, type, name, one to three mask bytes, then the
    // fields they announce. In each mask, bits 4-5 hold the idcode width, or 0x30 when another
    // mask follows. Left bit 7, right bit 0 and idcode 300 in plain form give one mask, 0x11;
    // setting hidden turns that into 0x31 and 0x14.
    ByteWriter w(fmt.order);
    if (v.eifn.size() > 2) Bad("a var has at most two eifn records");
    if (!v.eifn.empty() && v.idcode != 0) Bad("a var with eifn records has no idcode field (it reads as 0)");
    // The eifn count has room only in the third mask, and a third mask cannot come without the
    // second. A masks value of 2 or 3 forces the longer form even when no field needs it.
    const bool need3 = !v.eifn.empty() || v.masks == 3;
    const bool need2 = need3 || v.masks == 2 || v.dummy || v.hidden || v.mask2_flag || !v.descriptor.empty() ||
                       v.event_id.has_value();
    if (v.event_id && v.mask2_flag) Bad("mask 2 bit 7 is an event id width bit when bit 3 is set");
    int ecode = 0;
    if (v.event_id) {
        const uint64_t e = *v.event_id;
        // The width code goes into bits 6-7 of the second mask, which is why mask2_flag, also bit
        // 7, cannot be combined with an event id.
        ecode = v.event_id_code != kAuto ? v.event_id_code : e <= 0xFF ? 0 : e <= 0xFFFF ? 1 : e <= 0xFFFFFFFFu ? 2 : 3;
        if (ecode < 0 || ecode > 3) Bad("event id width code out of 0..3");
    }
    // Asking for a single mask fails rather than silently dropping the fields that need a second
    // one.
    if (v.masks == 1 && need2) Bad("var " + v.name + " needs more than one mask");
    if (v.descriptor.size() > 0xFFFF) Bad("a mask-2 descriptor has a 16-bit length");

    const int lcode = v.lbit_code == kAuto ? BitCode(v.lbit) : v.lbit_code;
    const int rcode = v.rbit_code == kAuto ? BitCode(v.rbit) : v.rbit_code;
    if (lcode < 0 || lcode > 3 || rcode < 0 || rcode > 3) Bad("bit-number width code out of 0..3");
    const int idc = v.idcode_code == kAuto ? IdcodeCode(v.idcode, fmt.extend_idcode_mask) : v.idcode_code;
    if (idc != 0x00 && idc != 0x10 && idc != 0x20) Bad("idcode width code must be 0x00, 0x10 or 0x20");
    const bool dir = v.force_dir_byte || v.direction != 0 || v.bytes_per_bit != 0;
    const bool dt = v.force_dtidcode || v.dtidcode != 0;

    if (v.wrap != 0) w.u8(v.wrap);
    w.u8(v.type);
    // Types with either of the top two bits set carry a descriptor with a 32-bit length, but only
    // in the computed file types.
    if ((v.type & 0xC0) != 0 && fmt.computed_file_type()) {
        w.word(static_cast<uint32_t>(v.computed_descriptor.size()));
        w.bytes(v.computed_descriptor);
    }
    w.cstr(v.name);
    w.u8(static_cast<uint8_t>(lcode | rcode << 2 | (need2 ? 0x30 : idc) | (dir ? 0x40 : 0) | (dt ? 0x80 : 0)));
    if (need2) {
        w.u8(static_cast<uint8_t>((v.dummy ? 0x01 : 0) | (v.descriptor.empty() ? 0 : 0x02) | (v.hidden ? 0x04 : 0) |
                                  (need3 ? 0x30 : idc) | (v.mask2_flag ? 0x80 : 0) |
                                  (v.event_id ? 0x08 | ecode << 6 : 0)));
        if (!v.descriptor.empty()) {
            w.half(static_cast<uint16_t>(v.descriptor.size()));
            w.bytes(v.descriptor);
        }
    }
    if (need3) {
        // The top bits tell what stands in the idcode's place: 0x40 an idcode, 0x80 one eifn
        // record, 0xC0 two.
        const uint8_t which = v.eifn.empty() ? 0x40 : v.eifn.size() == 1 ? 0x80 : 0xC0;
        w.u8(static_cast<uint8_t>(which | (v.eifn.empty() ? idc : 0)));
    }
    PutBit(w, lcode, v.lbit);
    PutBit(w, rcode, v.rbit);
    for (const Eifn& e : v.eifn) PutEifn(w, e);
    if (v.eifn.empty()) PutIdcode(w, idc, v.idcode, fmt.extend_idcode_mask);
    // Packs two values into one byte: direction 2 with bytes_per_bit 1 gives 0x21.
    if (dir) w.u8(static_cast<uint8_t>((v.bytes_per_bit & 0x0F) | v.direction << 4));
    if (dt) w.half(v.dtidcode);
    if (v.event_id) {
        const uint64_t e = *v.event_id;
        if (ecode == 0) w.u8(static_cast<uint8_t>(e));
        else if (ecode == 1) w.half(static_cast<uint16_t>(e));
        else if (ecode == 2) w.word(static_cast<uint32_t>(e));
        else w.unit(e);
    }
    // Extra bytes go last, behind the fields that the masks describe.
    if (v.extra) v.extra(w, fmt);
    return w.take();
}

Bytes EncodeScopeLink(const Link& l, const TreeFormat& fmt) {
    ByteWriter w(fmt.order);
    LinkForm form = l.form;
    if (form == LinkForm::FlagZero) return Bytes();
    // Picks the shortest form: 0 becomes the byte 0x80, 5 becomes 0x45, and 300 becomes width code
    // 1 followed by two bytes.
    if (form == LinkForm::Auto)
        form = l.value == 0 ? LinkForm::LeadZero : l.value <= 0x3F ? LinkForm::Inline : LinkForm(int(LinkForm::Byte1) + WidthOf(l.value));
    if (form == LinkForm::LeadZero) return w.u8(0x80).take();
    if (form == LinkForm::Inline) {
        if (l.value > 0x3F) Bad("an inline scope link holds at most 63");
        return w.u8(static_cast<uint8_t>(0x40 | l.value)).take();
    }
    const int code = FormCode(form);
    w.u8(static_cast<uint8_t>(code));
    PutWidth(w, code, l.value);
    return w.take();
}

// The fixed eight-byte form keeps the record's length independent of the distance. The subtraction
// is unsigned, so to must not lie behind from in the stream.
Link LinkBack(uint64_t from, uint64_t to) { return Link{from - to, LinkForm::Byte8}; }

Bytes EncodeTwoLinks(const TwoLinks& l, const TreeFormat& fmt) {
    ByteWriter w(fmt.order);
    // No pair yields 0xFF otherwise: a zero first link leaves the low two bits clear, and any
    // other first form leaves bit 7 clear.
    if (l.none) return w.u8(0xFF).take();
    LinkForm first = l.first.form, second = l.second.form;
    if (first == LinkForm::Auto) first = l.first.value == 0 ? LinkForm::LeadZero : LinkForm(int(LinkForm::Byte1) + WidthOf(l.first.value));
    if (second == LinkForm::Auto)
        second = l.second.value <= 0x0F ? LinkForm::Inline : LinkForm(int(LinkForm::Byte1) + WidthOf(l.second.value));
    // Bit 7 marks a zero first link, or else bits 0-1 hold its width. Bit 6 marks a second link
    // inline in bits 2-5, or else bits 2-3 hold its width. Links 300 and 5 give 0x55, followed by
    // 300 in two bytes.
    uint8_t lead = 0;
    if (first == LinkForm::LeadZero) lead |= 0x80;
    else if (FormCode(first) >= 0) lead |= static_cast<uint8_t>(FormCode(first));
    else Bad("the first of two links is a lead-zero or a 1/2/4/8-byte value");
    if (second == LinkForm::Inline) {
        if (l.second.value > 0x0F) Bad("an inline second link holds at most 15");
        lead |= static_cast<uint8_t>(0x40 | l.second.value << 2);
    } else if (FormCode(second) >= 0) {
        lead |= static_cast<uint8_t>(FormCode(second) << 2);
    } else {
        Bad("the second of two links is inline or a 1/2/4/8-byte value");
    }
    w.u8(lead);
    if (FormCode(first) >= 0) PutWidth(w, FormCode(first), l.first.value);
    if (FormCode(second) >= 0) PutWidth(w, FormCode(second), l.second.value);
    return w.take();
}

// ---- builder ---------------------------------------------------------------

std::vector<Item>& TreeBuilder::items() { return open_.empty() ? tree_.top : tree_.scopes[open_.back()].items; }

TreeBuilder& TreeBuilder::scope(std::string name, uint8_t type) {
    Scope s;
    s.tag = type;
    s.name = std::move(name);
    return scope(std::move(s));
}

TreeBuilder& TreeBuilder::scope(Scope s) {
    // Children come only through later builder calls, so items brought along in s are dropped;
    // their indices would not belong to this tree.
    s.items.clear();
    // The item stores the index the scope is about to get. It must be added before open_ changes,
    // or the scope would become its own child.
    items().push_back({Item::Kind::Scope, tree_.scopes.size()});
    open_.push_back(tree_.scopes.size());
    tree_.scopes.push_back(std::move(s));
    return *this;
}

TreeBuilder& TreeBuilder::up() {
    if (open_.empty()) throw std::logic_error("qwaxgen tree: up() at the top of the tree");
    // Only the nesting changes here. The upscope record's tag, flags and links are fields of the
    // scope itself, so set them through current() before this call.
    open_.pop_back();
    return *this;
}

TreeBuilder& TreeBuilder::var(std::string name, uint8_t type, uint64_t idcode, int32_t lbit, int32_t rbit) {
    Var v;
    v.name = std::move(name);
    v.type = type;
    v.idcode = idcode;
    v.lbit = lbit;
    v.rbit = rbit;
    return var(std::move(v));
}

TreeBuilder& TreeBuilder::var(Var v) {
    items().push_back({Item::Kind::Var, tree_.vars.size()});
    tree_.vars.push_back(std::move(v));
    return *this;
}

TreeBuilder& TreeBuilder::raw(Bytes b) {
    // Shares the raws table with raw_scope(); the item kind alone decides which stream receives
    // the bytes.
    items().push_back({Item::Kind::Raw, tree_.raws.size()});
    tree_.raws.push_back(std::move(b));
    return *this;
}

TreeBuilder& TreeBuilder::raw_scope(Bytes b) {
    items().push_back({Item::Kind::ScopeRaw, tree_.raws.size()});
    tree_.raws.push_back(std::move(b));
    return *this;
}

TreeBuilder& TreeBuilder::data_type(DataType d) {
    // Data types form a stream of their own, so the open scope plays no part and they are encoded
    // in the order added.
    tree_.data_types.push_back(std::move(d));
    return *this;
}

Scope& TreeBuilder::current() {
    if (open_.empty()) throw std::logic_error("qwaxgen tree: no scope is open");
    // Refers to the stored scope, so changes made through it reach the encoded tree.
    return tree_.scopes[open_.back()];
}

Var& TreeBuilder::last_var() {
    if (tree_.vars.empty()) throw std::logic_error("qwaxgen tree: no var yet");
    return tree_.vars.back();
}

// ---- streams ---------------------------------------------------------------

uint64_t EncodedStream::pos(uint64_t offset) const {
    if (starts.empty() || offset >= raw.size()) Bad("offset " + std::to_string(offset) + " is not in the stream");
    // Finds the last block that starts at or before offset. The first start is 0, so the
    // subtraction cannot go below zero. With first_block 2, shift 12 and starts 0, 4, 6, offset 5
    // lies in block 3 at byte 1, position 0x3001.
    const size_t k = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
    return (static_cast<uint64_t>(first_block) + k) << shift | (offset - starts[k]);
}

EncodedTrees EncodeTrees(const std::vector<Tree>& trees, const TreeFormat& fmt) {
    EncodedTrees all;
    // Sized before the loop, so the reference handed to each encoder stays valid. The trees run in
    // order and share the totals in all, which makes block numbers continue from one tree to the
    // next.
    all.trees.resize(trees.size());
    for (size_t i = 0; i < trees.size(); ++i) TreeEncoder(trees[i], fmt, all.trees[i], all).run();
    return all;
}

}  // namespace qwaxgen
