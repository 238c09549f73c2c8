// qwaxgen event data (qwaxgen_events.h).
#include "qwaxgen_events.h"

#include <stdexcept>

#include "qwaxgen_fields.h"
#include "qwaxgen_session.h"

namespace qwaxgen {

namespace {

// The narrowest width code (0: 1 byte, 1: 2, 2: 4, 3: 8) of an unsigned value.
int CodeFor(uint64_t v) {
    // The limits are inclusive: 0xFF still gets code 0, while 0x100 moves up to code 1.
    if (v <= 0xFF) return 0;
    if (v <= 0xFFFF) return 1;
    if (v <= 0xFFFFFFFFull) return 2;
    return 3;
}
// A forced code is used as given, with no check that v fits it. PutCoded then keeps just the low
// bytes, so 0x1234 forced to code 0 is written as 0x34.
int Pick(int forced, uint64_t v) { return forced == kAuto ? CodeFor(v) : forced; }

// Only the low two bits of code count, and code 3 writes the full 8 bytes. In layouts where code 3
// stands for "no value", the caller has to test for it before calling this.
void PutCoded(ByteWriter& w, int code, uint64_t v) {
    switch (code & 3) {
        case 0: w.u8(static_cast<uint8_t>(v)); break;
        case 1: w.half(static_cast<uint16_t>(v)); break;
        case 2: w.word(static_cast<uint32_t>(v)); break;
        default: w.unit(v); break;
    }
}

// Times differ from other coded values in the widest form: the high and low 32-bit halves go to
// xtag as separate arguments, so 0x100000002 is passed as 1 and 2. The narrower codes share
// PutCoded.
void PutTime(ByteWriter& w, int code, uint64_t t) {
    if ((code & 3) == 3)
        w.xtag(static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t));
    else
        PutCoded(w, code, t);
}

// Reads *r.end_id, so the caller must have checked that the end id is set.
int EndIdCode(const EventRecord& r) {
    if (r.end_id_code != kAuto) return r.end_id_code;
    const int64_t v = *r.end_id;
    // One and two bytes are used for non-negative ids only; a negative id needs at least four so
    // that its sign survives. Thus 0x8000 gets code 1, -1 gets code 2 and is written as
    // 0xFFFFFFFF, and 0x80000000, being above INT32_MAX, gets code 3.
    if (v >= 0 && v <= 0xFFFF) return v <= 0xFF ? 0 : 1;
    if (v >= INT32_MIN && v <= INT32_MAX) return 2;
    return 3;
}

// Frames written inline use fixed 4-byte file and line words after the count, not the packed width
// codes of CallStackFrameData.
void PutFrames(ByteWriter& w, const std::vector<EventFrame>& frames) {
    w.word(static_cast<uint32_t>(frames.size()));
    for (const EventFrame& f : frames) w.word(f.file).word(f.line);
}

// Unfinished records carry the frames themselves, the other forms only an offset to them. Within
// both, type 1 can have a begin and an end stack and so needs a flag byte; other types have a
// single stack and no flag byte.
void PutCallStack(ByteWriter& w, const EventRecord& r, EventForm form) {
    if (form == EventForm::Unfinished) {
        // Bit 2 announces the begin frames and bit 3 the end frames. No width codes are needed
        // here because the frame words have a fixed size.
        if (r.type == 1) {
            uint8_t flags = 0;
            if (r.frames_begin) flags |= 4;
            if (r.frames_end) flags |= 8;
            w.u8(flags);
            if (r.frames_begin) PutFrames(w, *r.frames_begin);
            if (r.frames_end) PutFrames(w, *r.frames_end);
        } else {
            // Without begin frames a zero count is still written, since the body's flag bit has
            // already promised a call-stack part.
            PutFrames(w, r.frames_begin ? *r.frames_begin : std::vector<EventFrame>{});
        }
        return;
    }
    if (r.type == 1) {
        // Bits 0-1 hold the begin width, bit 2 its presence, bit 3 the presence of the end and
        // bits 4-5 the end width. Begin 0x20 with end 0x300 gives 4 | 8 | 1 << 4 = 0x1C, followed
        // by one byte and then two.
        uint8_t flags = 0;
        const int bc = r.cs_begin ? Pick(r.cs_begin_code, *r.cs_begin) : 0;
        const int ec = r.cs_end ? Pick(r.cs_end_code, *r.cs_end) : 0;
        if (r.cs_begin) flags |= static_cast<uint8_t>(4 | bc);
        if (r.cs_end) flags |= static_cast<uint8_t>(8 | (ec << 4));
        w.u8(flags);
        if (r.cs_begin) PutCoded(w, bc, *r.cs_begin);
        if (r.cs_end) PutCoded(w, ec, *r.cs_end);
        return;
    }
    // No flag byte precedes this offset: its width code is the low two bits of the body's second
    // flag byte, which EncodeEventBody gets from the same Pick. The two calls have to stay in
    // step.
    const uint64_t off = r.cs_begin.value_or(0);
    PutCoded(w, Pick(r.cs_begin_code, off), off);
}

// Values are written in order with neither a count nor lengths. Before each run of eight comes a
// mask byte, and an empty list writes nothing at all.
void PutDense(ByteWriter& w, const EventRecord& r) {
    for (size_t i = 0; i < r.dense.size(); ++i) {
        if (i % 8 == 0) {
            uint8_t presence = 0;
            // A set bit marks a missing value, the reverse of what the variable's name suggests.
            // With three values of which the second is absent, the byte is 0x02 and two values
            // follow. Unused bits of a short last group stay 0.
            for (size_t k = i; k < r.dense.size() && k < i + 8; ++k)
                if (!r.dense[k]) presence |= static_cast<uint8_t>(1u << (k % 8));
            w.u8(presence);
        }
        if (r.dense[i]) w.bytes(*r.dense[i]);
    }
}

// Unlike the dense part, this one starts with a count, which is written even when it is zero.
void PutSparse(ByteWriter& w, const EventRecord& r) {
    w.word(static_cast<uint32_t>(r.sparse.size()));
    for (size_t i = 0; i < r.sparse.size(); ++i) {
        if (i % 8 == 0) {
            uint8_t wide = 0;
            for (size_t k = i; k < r.sparse.size() && k < i + 8; ++k)
                if (r.sparse[k].wide) wide |= static_cast<uint8_t>(1u << (k % 8));
            w.u8(wide);
        }
        const EventSparse& s = r.sparse[i];
        // The id width follows the record's wide member, the same one that set the mask bit, and
        // not the size of the idcode. An idcode above 0xFFFF needs wide set to be written whole.
        if (s.wide)
            w.word(s.idcode);
        else
            w.half(static_cast<uint16_t>(s.idcode));
        w.bytes(s.value);
    }
}

void PutRelations(ByteWriter& w, const EventRecord& r) {
    w.word(static_cast<uint32_t>(r.relations.size()));
    for (const EventRelation& rel : r.relations) {
        const int c1 = Pick(rel.first_code, rel.first);
        const int c2 = Pick(rel.second_code, rel.second);
        // Bits 6-7 hold the width of first, bits 4-5 that of second, and bit 3 tells that a name
        // follows. First 5 and second 0x1234 with a name give 0 | 0x10 | 8 = 0x18.
        uint8_t flag = static_cast<uint8_t>((c1 << 6) | (c2 << 4));
        if (rel.name) flag |= 8;
        w.u8(flag).u8(rel.type);
        PutCoded(w, c1, rel.first);
        PutCoded(w, c2, rel.second);
        if (rel.name) w.cstr(*rel.name);
    }
}

// The fields that count depend on the form: inline frames for an unfinished record, stack offsets
// for the others. A record may hold both, and the fields of the other form are then ignored.
bool HasCallStack(const EventRecord& r, EventForm form) {
    if (form == EventForm::Unfinished) return r.frames_begin.has_value() || r.frames_end.has_value();
    return r.cs_begin.has_value() || r.cs_end.has_value();
}

unsigned BlockSizeOf(const Header20& h, unsigned type) {
    return BlockConfigSpec(EffectiveBlockConfig(h), type, HeaderBlockInfoOf(h)).block_size;
}

}  // namespace

// Two flag bytes come first because they hold the widths and presence bits of what follows. All
// codes are therefore settled before the first byte is written, and the fields below must use
// those same codes.
Bytes EncodeEventBody(const EventRecord& r, EventForm form, uint32_t order, bool ext_idcode) {
    ByteWriter w(order);
    const bool hasEnd = r.end_id.has_value();
    const bool cs = HasCallStack(r, form);
    // relation_part makes the relation part appear even with no relations, in which case it
    // consists of a zero count.
    const bool rel = r.relation_part || !r.relations.empty();
    const int bc = Pick(r.begin_code, r.begin);
    const int ec = hasEnd ? Pick(r.end_code, r.end) : 0;
    const int ic = hasEnd ? EndIdCode(r) : 0;
    const int lc = Pick(r.label_code, r.label);
    int oc = Pick(r.owner_code, r.owner);
    const int csc = (r.type != 1 && form != EventForm::Unfinished && r.cs_begin) ? Pick(r.cs_begin_code, *r.cs_begin) : 0;
    // From the top: two bits each for the widths of begin, end and end id, then bit 1 for "has an
    // end" and bit 0 for "has a call stack". Begin 0x1234, end 0x12345 and end id 7 without a
    // stack give 0x40 | 0x20 | 0 | 2 = 0x62.
    uint8_t f0 = static_cast<uint8_t>((bc << 6) | (ec << 4) | (ic << 2));
    if (hasEnd) f0 |= 2;
    if (cs) f0 |= 1;
    // Bits 6-7 hold the label width, bit 5 the relation flag, bits 2-3 the owner width and bits
    // 0-1 the width of a single call-stack offset. Label 0x100, owner 0x10000 and some relations
    // give 0x40 | 0x08 | 0x20 = 0x68.
    uint8_t f1 = static_cast<uint8_t>((lc << 6) | (oc << 2) | csc);
    if (rel) f1 |= 0x20;
    w.u8(f0).u8(f1);
    PutTime(w, bc, r.begin);
    if (hasEnd) {
        PutTime(w, ec, r.end);
        // The cast keeps the two's complement bits, and PutCoded cuts them to the width chosen by
        // EndIdCode.
        PutCoded(w, ic, static_cast<uint64_t>(*r.end_id));
    }
    PutCoded(w, lc, r.label);
    // With ext_idcode, code 0 means an 8-byte owner, so an owner of 5 takes eight bytes. Codes 1
    // to 3 keep their usual widths.
    if (oc == 0 && ext_idcode)
        w.unit(r.owner);
    else
        PutCoded(w, oc, r.owner);
    w.u8(r.type);
    // The forms hold the same parts in different orders: the call stack comes after the attributes
    // in Plain and before them in Block, while Unfinished puts both call stack and relations
    // first.
    switch (form) {
        case EventForm::Plain:
            PutDense(w, r);
            PutSparse(w, r);
            if (cs) PutCallStack(w, r, form);
            if (rel) PutRelations(w, r);
            break;
        case EventForm::Block:
            if (cs) PutCallStack(w, r, form);
            PutDense(w, r);
            PutSparse(w, r);
            if (rel) PutRelations(w, r);
            break;
        case EventForm::Unfinished:
            if (cs) PutCallStack(w, r, form);
            if (rel) PutRelations(w, r);
            PutDense(w, r);
            PutSparse(w, r);
            break;
    }
    return w.take();
}

Bytes EncodePlainEventGroup(const EventRecord& r, uint32_t order, bool ext_idcode) {
    const Bytes body = EncodeEventBody(r, EventForm::Plain, order, ext_idcode);
    ByteWriter w(order);
    // The length counts the body alone, without the id and the length word in front of it.
    w.unit(static_cast<uint64_t>(r.id)).word(static_cast<uint32_t>(body.size())).bytes(body);
    return w.take();
}

// No length is stored here, so where the next group starts follows only from decoding this body.
Bytes EncodeShortEventGroup(const EventRecord& r, uint32_t order, bool ext_idcode) {
    ByteWriter w(order);
    w.unit(static_cast<uint64_t>(r.id)).bytes(EncodeEventBody(r, EventForm::Block, order, ext_idcode));
    return w.take();
}

// Framed just like a plain group, but the body uses the Unfinished form with its inline frames.
Bytes EncodeUnfinishedEntry(const EventRecord& r, uint32_t order, bool ext_idcode) {
    const Bytes body = EncodeEventBody(r, EventForm::Unfinished, order, ext_idcode);
    ByteWriter w(order);
    w.unit(static_cast<uint64_t>(r.id)).word(static_cast<uint32_t>(body.size())).bytes(body);
    return w.take();
}

Bytes EventStringValue(uint32_t index, uint32_t order, size_t size) {
    Bytes b = EncodeWord(index, order);
    // Only ever pads with zero bytes: a size below that of the encoded word leaves the word whole.
    if (b.size() < size) b.resize(size, 0);
    return b;
}

PlainEventArea MakePlainEventArea(const std::vector<EventRecord>& records, uint32_t order, bool ext_idcode) {
    PlainEventArea a;
    for (const EventRecord& r : records) {
        // Taken before the group is appended, so each position is where its record starts, counted
        // from the start of the area and not of the file.
        a.positions.push_back(static_cast<int64_t>(a.bytes.size()));
        const Bytes g = EncodePlainEventGroup(r, order, ext_idcode);
        a.bytes.insert(a.bytes.end(), g.begin(), g.end());
    }
    return a;
}

Bytes MakeBlockEventArea(const std::vector<std::vector<EventRecord>>& blocks, const Header20& h, bool ext_idcode) {
    ByteWriter w(h.order());
    for (const auto& recs : blocks) {
        // Each inner list becomes one block of its own, whatever its size; nothing is split or
        // merged here. An empty list still yields a block.
        Bytes raw;
        for (const EventRecord& r : recs) {
            const Bytes g = EncodeShortEventGroup(r, h.order(), ext_idcode);
            raw.insert(raw.end(), g.begin(), g.end());
        }
        const Bytes stored = MakeBlock(EffectiveBlockConfig(h), kBufEventData, raw, HeaderBlockInfoOf(h));
        w.word(static_cast<uint32_t>(stored.size())).bytes(stored);
    }
    return w.take();
}

Bytes EventOffsetEntries(const std::vector<int64_t>& entries, uint32_t order) {
    ByteWriter w(order);
    // Negative entries keep their bit pattern, so -1 becomes eight 0xFF bytes.
    for (int64_t e : entries) w.unit(static_cast<uint64_t>(e));
    return w.take();
}

Bytes MakeEventOffsetStream(const std::vector<int64_t>& entries, const Header20& h, size_t per_block) {
    const Bytes all = EventOffsetEntries(entries, h.order());
    // per_block counts entries of 8 bytes, and 0 puts all of them into one block. Five entries
    // with per_block 2 make 40 bytes and a step of 16, hence raw blocks of 16, 16 and 8 bytes.
    const size_t step = per_block ? per_block * 8 : (all.empty() ? 1 : all.size());
    ByteWriter w(h.order());
    for (size_t at = 0; at < all.size(); at += step) {
        const size_t n = std::min(step, all.size() - at);
        const Bytes raw(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + n));
        const Bytes stored = MakeBlock(EffectiveBlockConfig(h), kBufSide, raw, HeaderBlockInfoOf(h));
        w.word(static_cast<uint32_t>(stored.size())).bytes(stored);
    }
    // A zero length ends the stream. With no entries this word is all there is.
    w.word(0);
    return w.take();
}

Bytes MakeEventCountArea(const std::vector<EventStreamCount>& streams, const std::vector<EventVarCount>& vars,
                         uint32_t order, const EventCountOptions& opt) {
    // The data part is built in its own writer because its size has to be written in front of it.
    ByteWriter d(order);
    d.word(opt.begin_code);
    for (const EventStreamCount& s : streams) {
        const int ic = Pick(s.id_code, s.idcode);
        const int cc = Pick(s.count_code, s.count);
        // A negative max_delta takes the 8-byte form, which keeps its sign bits; other values take
        // the narrowest width.
        const int dc = s.delta_code != kAuto ? s.delta_code : (s.max_delta < 0 ? 3 : CodeFor(static_cast<uint64_t>(s.max_delta)));
        // Id width in bits 0-1, count width in bits 2-3, delta width in bits 4-5. Idcode 300,
        // count 5 and delta 70000 give 1 | 0 | 0x20 = 0x21.
        d.u8(static_cast<uint8_t>(ic | (cc << 2) | (dc << 4)));
        // Id code 3 stands for an entry without values: the code byte is all that is written, yet
        // the entry still counts in the default stream count.
        if (ic == 3) continue;
        if (ic == 0 && opt.ext_idcode)
            d.unit(s.idcode);
        else
            PutCoded(d, ic, s.idcode);
        PutCoded(d, cc, s.count);
        PutCoded(d, dc, static_cast<uint64_t>(s.max_delta));
    }
    d.word(opt.stream_end);
    for (size_t i = 0; i < vars.size(); i += 2) {
        // Two bits of id width below two bits of count width, so that a pair of vars can share one
        // byte.
        auto nibble = [&](const EventVarCount& v) {
            return static_cast<uint8_t>(Pick(v.id_code, v.idcode) | (Pick(v.count_code, v.count) << 2));
        };
        auto body = [&](const EventVarCount& v) {
            const int ic = Pick(v.id_code, v.idcode);
            if (ic == 3) return;
            if (ic == 0 && opt.ext_idcode)
                d.unit(v.idcode);
            else
                PutCoded(d, ic, v.idcode);
            PutCoded(d, Pick(v.count_code, v.count), v.count);
        };
        if (i + 1 == vars.size()) {
            // A last var without a partner has its codes in the low half, where a pair keeps its
            // second var. A zero high half is also valid for a pair, so only the var count tells
            // the two apart.
            d.u8(nibble(vars[i]));
            body(vars[i]);
        } else {
            // The first var of a pair is in the high half. Idcode 0x200 with count 3 gives 1,
            // idcode 4 with count 0x1000 gives 4, and the byte is 0x14; the values then follow in
            // var order.
            d.u8(static_cast<uint8_t>((nibble(vars[i]) << 4) | nibble(vars[i + 1])));
            body(vars[i]);
            body(vars[i + 1]);
        }
    }
    d.word(opt.end_code);
    const Bytes data = d.take();
    ByteWriter w(order);
    // The size spans the data from the begin code to the end code, leaving out itself and the two
    // counts. An override changes the number written, not the data.
    const uint64_t size = opt.size.value_or(data.size());
    // A zero word in the place of the 4-byte size announces the 8-byte one after it.
    if (opt.size_64)
        w.word(0).unit(size);
    else
        w.word(static_cast<uint32_t>(size));
    w.word(opt.stream_count.value_or(static_cast<uint32_t>(streams.size())));
    w.word(opt.var_count.value_or(static_cast<uint32_t>(vars.size())));
    w.bytes(data);
    return w.take();
}

Bytes MakeUnfinishedEventList(const std::vector<EventRecord>& records, uint32_t order, bool ext_idcode) {
    ByteWriter w(order);
    for (const EventRecord& r : records) w.bytes(EncodeUnfinishedEntry(r, order, ext_idcode));
    // All ones in the place of the next entry's id ends the list, so an entry with id -1 could not
    // be told from the end.
    w.unit(~uint64_t{0});
    return w.take();
}

Bytes CallStackStringChunk(const std::vector<std::string>& names, uint32_t order, bool empty_chunk) {
    ByteWriter w(order);
    // An empty chunk is a lone zero word. That differs from a chunk with no names, which has
    // length 8 and count 0.
    if (empty_chunk) {
        w.word(0);
        return w.take();
    }
    ByteWriter s(order);
    for (const std::string& n : names) s.cstr(n);
    // The 8 covers the length word itself and the count word.
    w.word(static_cast<uint32_t>(8 + s.size())).word(static_cast<uint32_t>(names.size())).bytes(s.data());
    return w.take();
}

Bytes CallStackLayoutChunk(const std::vector<CallStackBlockEntry>& blocks, uint32_t order) {
    ByteWriter e(order);
    // Offset width in the low two bits, length width above it; blocks share code bytes in pairs.
    auto code = [](const CallStackBlockEntry& b) {
        return static_cast<uint8_t>(Pick(b.offset_code, b.offset) | (Pick(b.length_code, b.length) << 2));
    };
    auto put = [&](const CallStackBlockEntry& b) {
        PutCoded(e, Pick(b.offset_code, b.offset), b.offset);
        const int lc = Pick(b.length_code, b.length);
        // Length code 3 means that no length is stored. For the offset, code 3 is an ordinary
        // 8-byte value.
        if (lc != 3) PutCoded(e, lc, b.length);
    };
    for (size_t j = 0; j < blocks.size(); j += 2) {
        if (j + 1 == blocks.size()) {
            e.u8(code(blocks[j]));
            put(blocks[j]);
        } else {
            // The first block of a pair takes the high half, while a lone last block uses the low
            // half. Offset 8 with length 0x100 gives 4, offset 0x108 with length 0x20 gives 1, and
            // the byte is 0x41.
            e.u8(static_cast<uint8_t>((code(blocks[j]) << 4) | code(blocks[j + 1])));
            put(blocks[j]);
            put(blocks[j + 1]);
        }
    }
    ByteWriter w(order);
    w.word(static_cast<uint32_t>(8 + e.size())).word(static_cast<uint32_t>(blocks.size())).bytes(e.data());
    return w.take();
}

Bytes CallStackFrameData(const std::vector<EventFrame>& frames, uint32_t order, const std::vector<int>& index_codes,
                         const std::vector<int>& line_codes) {
    ByteWriter w(order);
    w.word(static_cast<uint32_t>(frames.size()));
    // Runs twice, writing all file indices before all lines, each in groups of four behind one
    // byte of width codes.
    auto run = [&](bool lines, const std::vector<int>& forced) {
        for (size_t i = 0; i < frames.size(); i += 4) {
            uint8_t mask = 0;
            int codes[4] = {0, 0, 0, 0};
            for (size_t k = i; k < frames.size() && k < i + 4; ++k) {
                const uint64_t v = lines ? frames[k].line : frames[k].file;
                // The forced list may be shorter than the frames; the rest are chosen
                // automatically. The automatic choice stops at 2 because code 3 writes no value
                // here.
                codes[k - i] = k < forced.size() && forced[k] != kAuto ? forced[k] : std::min(CodeFor(v), 2);
                // The first frame of a group is in the lowest two bits: values 5, 300 and 70000
                // give 0 | 1 << 2 | 2 << 4 = 0x24.
                mask |= static_cast<uint8_t>(codes[k - i] << (2 * (k - i)));
            }
            w.u8(mask);
            for (size_t k = i; k < frames.size() && k < i + 4; ++k)
                if (codes[k - i] != 3) PutCoded(w, codes[k - i], lines ? frames[k].line : frames[k].file);
        }
    };
    run(false, index_codes);
    run(true, line_codes);
    return w.take();
}

namespace {

// The stacks laid into a logical stream of buffer-type-0 blocks.
struct FrameBlocks {
    std::vector<Bytes> stored;
    // One entry per stack: its start in the joined raw stream, not in the stored blocks.
    std::vector<uint64_t> offsets;
};
FrameBlocks LayFrames(const Header20& h, const std::vector<Bytes>& stacks) {
    const unsigned bs = BlockSizeOf(h, kBufVar);
    Bytes stream;
    FrameBlocks out;
    for (const Bytes& s : stacks) {
        out.offsets.push_back(stream.size());
        stream.insert(stream.end(), s.begin(), s.end());
    }
    // Cuts fall at fixed sizes, so a stack may run across two blocks. With blocks of 100 bytes,
    // stacks of 60 and 70 bytes start at 0 and 60, and the raw blocks are 100 and 30 bytes long.
    for (size_t at = 0; at < stream.size(); at += bs) {
        const size_t n = std::min<size_t>(bs, stream.size() - at);
        const Bytes raw(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n));
        out.stored.push_back(MakeBlock(EffectiveBlockConfig(h), kBufVar, raw, HeaderBlockInfoOf(h)));
    }
    return out;
}

// The triples of the batch layout: names by chunk, every block in the first
// triple's layout chunk.
Bytes Triples(const CallStackSpec& plan, uint32_t order, const std::vector<CallStackBlockEntry>& entries) {
    // Each entry is the number of names in one chunk, and their sum must not exceed the number of
    // names. An empty list means one chunk with all of them.
    std::vector<size_t> chunks = plan.name_chunks;
    if (chunks.empty()) chunks.push_back(plan.names.size());
    ByteWriter w(order);
    size_t at = 0;
    for (size_t c = 0; c < chunks.size(); ++c) {
        const std::vector<std::string> names(plan.names.begin() + static_cast<long>(at),
                                             plan.names.begin() + static_cast<long>(at + chunks[c]));
        at += chunks[c];
        w.bytes(CallStackStringChunk(names, order));
        // Later triples have a zero word where the first has its layout chunk.
        w.bytes(c == 0 ? CallStackLayoutChunk(entries, order) : EncodeWord(0, order));
        w.word(c + 1 == chunks.size() ? 0x7FFFFFFFu : 1u);
    }
    return w.take();
}

}  // namespace

WrittenCallStacks WriteCallStacks(File20& file, const CallStackSpec& plan) {
    Header20& h = file.header();
    const uint32_t order = h.order();
    const FrameBlocks fb = LayFrames(h, plan.stacks);
    WrittenCallStacks out;
    out.offsets = fb.offsets;
    // The blocks are appended first because the layout entries below need their final file
    // offsets.
    for (const Bytes& b : fb.stored) out.block_offsets.push_back(file.append(b));
    const bool batch = h.fixed().get(hdr_fixed::checkpoint) > 16;
    std::vector<CallStackBlockEntry> entries;
    if (batch) {
        // Offsets relative to the frame-data base: (first block) - 8.
        const uint64_t base = out.block_offsets.empty() ? file.end() : out.block_offsets.front();
        // The first block always gets offset 8: blocks at 1000 and 1600 give 8 and 608.
        for (size_t i = 0; i < fb.stored.size(); ++i)
            entries.push_back({out.block_offsets[i] - base + 8, static_cast<uint32_t>(fb.stored[i].size())});
        const Bytes triples = Triples(plan, order, entries);
        ByteWriter area(order);
        area.word(static_cast<uint32_t>(triples.size())).bytes(triples);
        h.close().set(hdr_close::stack_table_uoff, file.append(area.take()));
        h.close().set(hdr_close::stack_blk_layout_uoff, base);
    } else {
        const Bytes strings = CallStackStringChunk(plan.names, order);
        // The layout chunk's size is known before its entries' values: the
        // base is the area plus both chunks, - 8.
        std::vector<CallStackBlockEntry> sized;
        // Fixed width codes 3 and 2 make the chunk's size independent of the offsets, which are
        // still 0 here. With automatic widths, filling them in later could change the size and so
        // the base.
        for (size_t i = 0; i < fb.stored.size(); ++i)
            sized.push_back({0, static_cast<uint32_t>(fb.stored[i].size()), 3, 2});
        const size_t layoutSize = CallStackLayoutChunk(sized, order).size();
        // Nothing may be appended between this call and the append below, or the base would no
        // longer match the place of the chunks.
        const uint64_t area = file.end();
        const uint64_t base = area + strings.size() + layoutSize - 8;
        // The blocks lie before the area, so the difference is negative and wraps: a block at 1000
        // with base 1500 gives 0xFFFFFFFFFFFFFE0C. The 8-byte width stores it in full.
        for (size_t i = 0; i < fb.stored.size(); ++i) sized[i].offset = out.block_offsets[i] - base;
        ByteWriter w(order);
        w.bytes(strings).bytes(CallStackLayoutChunk(sized, order));
        h.close().set(hdr_close::stack_table_uoff, file.append(w.take()));
    }
    h.flush().set(hdr_flush::event_tree_enable, 1).set(hdr_flush::has_call_stack, 1);
    return out;
}

LiveCallStacks MakeLiveCallStacks(const Header20& h, const CallStackSpec& plan) {
    const uint32_t order = h.order();
    const FrameBlocks fb = LayFrames(h, plan.stacks);
    LiveCallStacks out;
    out.offsets = fb.offsets;
    Bytes data = CompanionPrefix(h);
    std::vector<CallStackBlockEntry> entries;
    for (const Bytes& b : fb.stored) {
        // The offset is read before the block is added and includes the companion prefix, so it
        // counts from the start of call_stack_data.
        entries.push_back({data.size(), static_cast<uint32_t>(b.size())});
        data.insert(data.end(), b.begin(), b.end());
    }
    out.call_stack_data = data;
    out.call_stack = CompanionPrefix(h);
    const Bytes triples = Triples(plan, order, entries);
    out.call_stack.insert(out.call_stack.end(), triples.begin(), triples.end());
    return out;
}

}  // namespace qwaxgen
