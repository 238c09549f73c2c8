// qwaxgen 1.x files: tree records, tree blocks, block-map chains, the main
// file and the tree file (layouts in qwaxgen_file1x.h).
#include "qwaxgen_file1x.h"

#include <stdexcept>

#include "qwaxgen_blocks.h"
#include "qwaxgen_fields.h"

namespace qwaxgen {

// ---- tree records ------------------------------------------------------------

Tree1x::Tree1x(uint32_t order, unsigned minor, uint8_t endian) : w_(order), minor_(minor), endian_(endian) {}

// Types 0 to 57 become the bytes 192 to 249, just below the 250 that upscope writes. The
// definition string exists from minor 6 on; for lower minors defn is dropped.
Tree1x& Tree1x::scope(uint8_t type, std::string_view name, std::string_view defn) {
    if (type > 57) throw std::invalid_argument("scope type above 57");
    w_.u8(static_cast<uint8_t>(type + 192)).cstr(name);
    if (minor_ >= 6) w_.cstr(defn);
    return *this;
}

Tree1x& Tree1x::upscope() {
    w_.u8(250);
    return *this;
}

// Bit fields: width codes in flag bits 2-3 (left) and 0-1 (right), values
// appended to tail (a byte below 256, else a short).
void Tree1x::bits(uint8_t* flag, std::optional<uint16_t> left, std::optional<uint16_t> right, ByteWriter& tail) const {
    // An absent value leaves its code at 0 and adds no bytes. Left 7 with right 300 sets 1 << 2
    // and 2 << 0, so the flag gains 0x06 and the tail gets one byte, then one short.
    auto one = [&](std::optional<uint16_t> v, unsigned shift) {
        if (!v) return;
        if (*v < 256) {
            *flag |= static_cast<uint8_t>(1u << shift);
            tail.u8(static_cast<uint8_t>(*v));
        } else {
            *flag |= static_cast<uint8_t>(2u << shift);
            tail.half(*v);
        }
    };
    // The tail has no labels, so left must be written before right.
    one(left, 2);
    one(right, 0);
}

namespace {

// k low-order bytes of the idcode, in the order the writer's machine keeps
// them in memory once the word is brought to its own order.
Bytes PlacedBytes(uint32_t idcode, unsigned k, uint8_t endian) {
    Bytes out;
    for (unsigned i = 0; i < k; ++i) {
        // For idcode 0x1234 and k = 2, endian 1 gives 12 34 and another value gives 34 12.
        const unsigned byte = endian == 1 ? k - 1 - i : i;  // big-endian: most significant first
        // Positions past the 32-bit idcode become zero; shifting by 32 or more would be undefined.
        out.push_back(byte < 4 ? static_cast<uint8_t>(idcode >> (8 * byte)) : 0);
    }
    return out;
}

}  // namespace

Tree1x& Tree1x::var_a(uint8_t type, unsigned id_bytes, uint32_t idcode, std::optional<uint16_t> left,
                      std::optional<uint16_t> right, std::string_view name) {
    // The flag keeps three bits of id_bytes while the tail receives that many bytes in full, so
    // the two agree only for 0 to 7.
    uint8_t flag = static_cast<uint8_t>((id_bytes & 7) << 4);
    ByteWriter tail(w_.order());
    if (id_bytes > 0) tail.bytes(PlacedBytes(idcode, id_bytes, endian_));
    bits(&flag, left, right, tail);
    // The flag precedes the tail in the record but is complete only after bits() has run, hence
    // the separate tail writer.
    w_.u8(type).u8(flag).bytes(tail.data()).cstr(name);
    return *this;
}

Tree1x& Tree1x::var_b(uint8_t type, unsigned id_code, uint32_t idcode, std::optional<uint16_t> left,
                      std::optional<uint16_t> right, std::string_view name, std::optional<std::pair<uint16_t, uint8_t>> dt,
                      std::optional<uint8_t> dir) {
    // In minor 5 bit 0x40 marks the direction byte, which leaves two bits for the id code. Other
    // minors use that bit as the third bit of the code.
    uint8_t flag = static_cast<uint8_t>(((minor_ == 5 ? id_code & 3 : id_code & 7)) << 4);
    ByteWriter tail(w_.order());
    if (dt) {
        flag |= 0x80;
        tail.half(dt->first).u8(dt->second);
    }
    // Outside minor 5 a given dir is ignored, since its flag bit belongs to the id code there.
    if (dir && minor_ == 5) {
        flag |= 0x40;
        tail.u8(*dir);
    }
    switch (id_code) {
        case 0: break;
        case 1: tail.u8(static_cast<uint8_t>(idcode)); break;
        case 2: tail.half(static_cast<uint16_t>(idcode)); break;
        case 3:
            // Code 3 stands for a full word in minor 5, but for three bytes in machine order in
            // the other minors.
            if (minor_ == 5) {
                tail.word(idcode);
            } else {
                tail.bytes(PlacedBytes(idcode, 3, endian_));
            }
            break;
        default: tail.word(idcode); break;
    }
    bits(&flag, left, right, tail);
    w_.u8(type).u8(flag).bytes(tail.data()).cstr(name);
    return *this;
}

Tree1x& Tree1x::var_b15_raw_idcode(uint8_t type, const uint8_t (&field)[4], std::string_view name) {
    // Flag 0x30 is id code 3 with no bounds and no data type, the four-byte form of var_b in minor
    // 5. The field is copied as given, so the caller decides its byte order.
    w_.u8(type).u8(0x30).bytes(field, 4).cstr(name);
    return *this;
}

Tree1x& Tree1x::var_c(uint8_t type, unsigned id_code, uint32_t idcode, std::optional<uint16_t> left,
                      std::optional<uint16_t> right, std::string_view name, std::optional<uint16_t> dt,
                      std::optional<uint8_t> dir_bpb) {
    uint8_t flag = static_cast<uint8_t>((id_code & 3) << 4);
    ByteWriter tail(w_.order());
    if (dt) {
        flag |= 0x80;
        tail.half(*dt);
    }
    if (dir_bpb) {
        flag |= 0x40;
        tail.u8(*dir_bpb);
    }
    // Switches on the masked code, so the bytes written match the flag even for an id_code above
    // 3.
    switch (id_code & 3) {
        case 0: break;
        case 1: tail.u8(static_cast<uint8_t>(idcode)); break;
        case 2: tail.half(static_cast<uint16_t>(idcode)); break;
        default: tail.word(idcode); break;
    }
    bits(&flag, left, right, tail);
    // The name stands before the flag here, while var_a and var_b put it last.
    w_.u8(type).cstr(name).u8(flag).bytes(tail.data());
    return *this;
}

Tree1x& Tree1x::sweep(uint16_t sweep_idcode, uint8_t flag) {
    w_.u8(81).half(sweep_idcode).u8(flag);
    return *this;
}

Tree1x& Tree1x::enum_type(uint16_t idcode, const std::vector<std::string>& literals) {
    // The count is stored in 16 bits, so a list must not exceed 65535 literals.
    w_.u8(128).word(idcode).half(static_cast<uint16_t>(literals.size()));
    for (const std::string& l : literals) w_.cstr(l);
    return *this;
}

Tree1x& Tree1x::int_type(uint16_t idcode, unsigned left_code, int32_t left, unsigned right_code, int32_t right) {
    // One word carries the idcode in its low 16 bits, the right code in bits 20-21 and the left
    // code in bits 22-23. Idcode 5 with left code 1 and right code 2 gives 0x00600005.
    w_.u8(129).word(idcode | ((left_code & 3) << 22) | ((right_code & 3) << 20));
    // Codes 0, 1 and 2 write one, two and four bytes. Code 3 matches no case and writes nothing.
    auto bound = [&](unsigned code, int32_t v) {
        if (code == 0) w_.u8(static_cast<uint8_t>(v));
        if (code == 1) w_.half(static_cast<uint16_t>(v));
        if (code == 2) w_.word(static_cast<uint32_t>(v));
    };
    bound(left_code, left);
    bound(right_code, right);
    return *this;
}

Tree1x& Tree1x::float_type(uint16_t idcode, double lo, double hi) {
    w_.u8(130).word(idcode).real(lo).real(hi);
    return *this;
}

Tree1x& Tree1x::physical(uint16_t idcode, double lo, double hi, std::string_view base_unit) {
    w_.u8(131).word(idcode).real(lo).real(hi).cstr(base_unit);
    return *this;
}

Tree1x& Tree1x::physical_unit(double multiple, std::string_view name) {
    w_.u8(132).real(multiple).cstr(name);
    return *this;
}

Tree1x& Tree1x::int_hnl(uint16_t idcode) {
    w_.u8(134).word(idcode);
    return *this;
}

Tree1x& Tree1x::array_begin(std::string_view name, int32_t size) {
    w_.u8(160).cstr(name).word(static_cast<uint32_t>(size));
    return *this;
}

Tree1x& Tree1x::record_begin(std::string_view name, int32_t fields) {
    w_.u8(162).cstr(name).word(static_cast<uint32_t>(fields));
    return *this;
}

Tree1x& Tree1x::bus_begin(std::string_view name) {
    w_.u8(164).cstr(name);
    return *this;
}

Tree1x& Tree1x::bus_element(std::string_view name) {
    w_.u8(165).cstr(name);
    return *this;
}

Tree1x& Tree1x::op(uint8_t opcode) {
    w_.u8(opcode);
    return *this;
}

// Appends the bytes as they are, with no check that they form a record.
Tree1x& Tree1x::bytes(const Bytes& b) {
    w_.bytes(b);
    return *this;
}

// ---- the file ----------------------------------------------------------------------

namespace {

constexpr unsigned kSlots = 255;

// The old layout applies below minor 7; callers name both variants of a field and this selects
// one.
const Field& Pick(bool old, const Field& o, const Field& n) { return old ? o : n; }

}  // namespace

File1x::File1x(uint32_t order, unsigned minor) : header_(order, minor < 7), minor_(minor) {
    header_.part().set(Pick(minor < 7, v1_old::minor_version, v1_hdr::minor_version), minor);
    // Goes through method() so that method_ and the header field agree from the start.
    method(2);
}

uint8_t File1x::endian() const {
    // The first byte of the order word as stored.
    return static_cast<uint8_t>(header_.order() & 0xFF);
}

// EncodeTrees compresses with method_ while the header announces the field, so both are changed
// together.
File1x& File1x::method(uint8_t m) {
    method_ = m;
    header_.part().set(Pick(minor_ < 7, v1_old::compression_method, v1_hdr::compression_method), m);
    return *this;
}

File1x& File1x::add_tree(TreeData1x t) {
    trees_.push_back(std::move(t));
    return *this;
}

File1x& File1x::add_blk_map(BlkMap1x m) {
    maps_.push_back(std::move(m));
    return *this;
}

uint64_t File1x::add_vc_bytes(const Bytes& b) {
    // The result is an absolute file offset. It holds because encode() puts vc_ directly behind
    // the header.
    const uint64_t at = header_.size() + vc_.size();
    vc_.insert(vc_.end(), b.begin(), b.end());
    return at;
}

File1x& File1x::set_annotation(std::string_view text) {
    annotation_ = std::string(text);
    return *this;
}

File1x& File1x::set_sweeps(SweepTable1x table) {
    sweeps_ = std::move(table);
    return *this;
}

Bytes File1x::EncodeSweeps(uint32_t order, const std::vector<Sweep1x>& sweeps) {
    ByteWriter w(order);
    w.zeros(4).word(static_cast<uint32_t>(sweeps.size()));
    auto text = [&w](const std::string& t) {
        // The length byte is one more than the text size: "clk" gives 4. An empty text is a lone 0
        // byte with no string after it.
        if (t.empty()) {
            w.u8(0);
        } else {
            w.u8(static_cast<uint8_t>(t.size() + 1)).cstr(t);
        }
    };
    for (const Sweep1x& s : sweeps) {
        w.u8(0).u8(static_cast<uint8_t>(s.pairs.size()));
        for (const auto& p : s.pairs) {
            text(p.first);
            text(p.second);
        }
    }
    return w.take();
}

std::string File1x::tree_file_name(const std::string& path) const {
    // Minor 3 replaces the extension, so "a.b" gives "a.tree"; other minors give "a.btree".
    // Without a dot both append "tree".
    if (minor_ != 3) return path + "tree";
    const size_t dot = path.rfind('.');
    return (dot == std::string::npos ? path : path.substr(0, dot + 1)) + "tree";
}

// The trees from offset base on (base 0: the tree file).
Bytes File1x::EncodeTrees(uint64_t base) const {
    const bool old = minor_ < 7;
    const uint32_t order = header_.order();
    // Read from the header, so the field must be set before encode() for the high_mem words to
    // appear.
    const bool highMem = header_.part().get(Pick(old, v1_old::high_mem_logvd, v1_hdr::high_mem_logvd)) != 0;
    ByteWriter w(order);
    for (size_t i = 0; i < trees_.size(); ++i) {
        const TreeData1x& t = trees_[i];
        // Remembers where the link to the next tree sits. It is written as 0 first and patched
        // below, once the length of this tree is known.
        const size_t at = w.size();
        if (old) {
            w.word(0);
        } else {
            w.unit(0);
        }
        // Raw blocks are written verbatim, without a length word or compression, and take the
        // place of the records.
        if (!t.raw_blocks.empty()) {
            for (const Bytes& b : t.raw_blocks) w.bytes(b);
        } else {
            // A block_size of 0 puts all records into one block. Ten bytes with block_size 4 make
            // blocks of 4, 4 and 2 bytes, each compressed on its own.
            const size_t step = t.block_size == 0 ? (t.records.empty() ? 1 : t.records.size()) : t.block_size;
            for (size_t off = 0; off < t.records.size(); off += step) {
                const size_t n = std::min(step, t.records.size() - off);
                const Bytes piece(t.records.begin() + static_cast<long>(off), t.records.begin() + static_cast<long>(off + n));
                const Bytes packed = Compress(method_, piece);
                w.word(static_cast<uint32_t>(packed.size())).bytes(packed);
            }
        }
        // By default the top bit is set over the count, so n = 3 gives 0x80000003, distinct from
        // any block length below 0x80000000.
        w.word(t.end_marker ? *t.end_marker : 0x80000000u | t.n);
        // Exactly n words are written: a short chain is filled with zeros and entries beyond n are
        // left out.
        for (uint32_t k = 0; k < t.n; ++k) w.word(k < t.chain.size() ? t.chain[k] : 0);
        if (highMem)
            for (uint32_t k = 0; k < t.n; ++k) w.word(k < t.high_mem.size() ? t.high_mem[k] : 0);
        // The next tree starts where this one ends, counted from base. The last tree takes
        // last_tree_next_ instead.
        const uint64_t next = i + 1 < trees_.size() ? base + w.size() : last_tree_next_;
        if (old) {
            w.patch_word(at, static_cast<uint32_t>(next));
        } else {
            w.patch_unit(at, next);
        }
    }
    return w.take();
}

Bytes File1x::encode() {
    const bool old = minor_ < 7;
    const uint32_t order = header_.order();
    Part& h = header_.part();
    ByteWriter body(order);
    body.bytes(vc_);
    // Tracks the absolute offset of the end of body, so it must advance with each part added
    // below.
    uint64_t at = header_.size() + body.size();
    // Block-map headers.
    first_map_off_ = maps_.empty() ? 0 : at;
    for (size_t i = 0; i < maps_.size(); ++i) {
        const BlkMap1x& m = maps_[i];
        // Must equal the bytes written below: 8 + 255 * 8 = 2048 in the old layout, 16 + 255 * 16
        // = 4096 in the new one.
        const uint64_t hdrSize = old ? 2048 : 4096;
        const uint64_t next = i + 1 < maps_.size() ? at + hdrSize : last_map_next_;
        // A preset curr_count is stored even if it differs from the number of entries.
        const uint16_t count = m.curr_count ? *m.curr_count : static_cast<uint16_t>(m.entries.size());
        ByteWriter w(order);
        if (old) {
            w.word(static_cast<uint32_t>(next)).half(m.ava_slot_no).half(count);
            for (size_t k = 0; k < kSlots; ++k) {
                // Unused slots are zero, and entries past the 255th are not written.
                const auto e = k < m.entries.size() ? m.entries[k] : std::pair<uint64_t, int32_t>{0, 0};
                w.word(static_cast<uint32_t>(e.first)).word(static_cast<uint32_t>(e.second));
            }
        } else {
            w.unit(next).half(m.ava_slot_no).half(count).zeros(4);
            for (size_t k = 0; k < kSlots; ++k) {
                const auto e = k < m.entries.size() ? m.entries[k] : std::pair<uint64_t, int32_t>{0, 0};
                w.unit(e.first).word(static_cast<uint32_t>(e.second)).zeros(4);
            }
        }
        body.bytes(w.data());
        at += hdrSize;
    }
    const Field& firstMap = Pick(old, v1_old::first_2k_hdr_off, v1_hdr::first_2k_hdr_off);
    // A value set by the caller survives only when there are no maps.
    if (!maps_.empty() || !h.is_set(firstMap)) h.set(firstMap, first_map_off_);
    // Annotation.
    if (!annotation_.empty()) {
        h.set(Pick(old, v1_old::annotation_off, v1_hdr::annotation_off), at);
        body.bytes(annotation_.data(), annotation_.size()).u8(0);
        at += annotation_.size() + 1;
    }
    // Sweep statistics.
    if (sweeps_) {
        const Bytes data = sweeps_->raw ? *sweeps_->raw : EncodeSweeps(order, sweeps_->sweeps);
        h.set(Pick(old, v1_old::aux_off, v1_hdr::aux_off), at);
        const Field& sweepCount = Pick(old, v1_old::sweep_count, v1_hdr::sweep_count);
        // Counts the sweeps list even when raw bytes replace its encoding, and stops at 255. A
        // count set by the caller is kept.
        if (!h.is_set(sweepCount)) h.set(sweepCount, std::min<size_t>(sweeps_->sweeps.size(), 255));
        ByteWriter w(order);
        w.word(sweeps_->size ? *sweeps_->size : static_cast<uint32_t>(data.size())).bytes(data);
        body.bytes(w.data());
        at += w.size();
    }
    // Trees.
    const Field& treeCount = Pick(old, v1_old::tree_count, v1_hdr::tree_count);
    // A preset count of 0 is treated like an unset one and replaced.
    if (!h.is_set(treeCount) || h.get(treeCount) == 0) h.set(treeCount, trees_.size());
    // In a separate tree file links count from 0. The bytes wait in tree_bytes_ until write()
    // stores them.
    if (tree_file_) {
        first_tree_off_ = 0;
        tree_bytes_ = EncodeTrees(0);
    } else {
        first_tree_off_ = trees_.empty() ? 0 : at;
        // The links are absolute, so at must be the true end of body here. It is not advanced
        // afterwards, so the trees have to stay the last part.
        body.bytes(EncodeTrees(at));
        tree_bytes_.clear();
    }
    if (!h.is_set(Pick(old, v1_old::first_tree_off, v1_hdr::first_tree_off)))
        h.set(Pick(old, v1_old::first_tree_off, v1_hdr::first_tree_off), first_tree_off_);
    // The header is encoded last because the steps above fill in its offsets and counts.
    Bytes out = header_.encode();
    out.insert(out.end(), body.data().begin(), body.data().end());
    return out;
}

void File1x::write(const std::string& path) {
    // encode() has to run first, as it also produces the tree_bytes_ used on the next line.
    WriteBytes(path, encode());
    if (tree_file_) WriteBytes(tree_file_name(path), tree_bytes_);
}

}  // namespace qwaxgen
