// qwaxgen value changes: record encoders by pattern.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "qwaxgen_vc.h"
#include "vc_fields.h"

namespace qwaxgen {

namespace {

using namespace vcfield;

// The delta time (or its table index) of a record; sets the header code.
Bytes DeltaField(uint64_t delta, int forced, const VcContext& ctx, int& code) {
    ByteWriter w(ctx.order);
    if (ctx.xtable) {
        // The lookup adds a delta that the row does not have yet. Encoding therefore builds the
        // table, and the order of the records fixes the indexes.
        const uint32_t idx = ctx.xtable->index_of(ctx.xrow, delta);
        // Index 0 takes code 3 and no bytes. Other indexes use 1, 2 or 4 bytes, so the automatic
        // code stops at 2.
        code = forced >= 0 ? forced : idx == 0 ? 3 : std::min(NarrowCode(idx), 2);
        CheckCode(code, 3, "a delta index");
        if (code == 3) {
            // Code 3 stores nothing, so any other index would be lost.
            if (idx != 0) Fail("delta index code 3 stands for index 0 only");
            return Bytes();
        }
        PutSized(w, idx, CodeWidth(code), "delta index");
        return w.take();
    }
    // Without a table code 3 means an eight-byte delta, not a missing one.
    code = forced >= 0 ? forced : NarrowCode(delta);
    CheckCode(code, 3, "a delta time");
    PutSized(w, delta, CodeWidth(code), "delta time");
    return w.take();
}

// The sequence number or delta cycle of a record; sets the header code.
Bytes SeqField(const VcRun& run, const VcChange& c, const VcContext& ctx, int& code) {
    ByteWriter w(ctx.order);
    const bool present = run.delta_cycle || ctx.seq_nums;
    if (!present) {
        // The header has room for the code even when the run stores no number. The code is then 0
        // unless forced, and no bytes follow.
        code = c.seq_code >= 0 ? c.seq_code : 0;
        CheckCode(code, 3, "a sequence number");
        return Bytes();
    }
    if (c.seq_code >= 0) {
        code = c.seq_code;
    } else if (run.delta_cycle) {
        code = std::min(NarrowCode(c.seq), 2);
    } else {
        // One byte is allowed only with short_seq: number 5 gets code 0 with it and code 1, two
        // bytes, without it.
        code = c.seq < 0x100 && ctx.short_seq ? 0 : c.seq < 0x10000 ? 1 : 2;
    }
    CheckCode(code, 3, "a sequence number");
    // Forced code 3 leaves the number out, whatever its value.
    if (code < 3) PutSized(w, c.seq, CodeWidth(code), run.delta_cycle ? "delta cycle" : "sequence number");
    return w.take();
}

uint64_t DeltaFrom(uint64_t running, uint64_t time) {
    // Equal times are accepted and give delta 0; an earlier time would wrap in the unsigned
    // subtraction.
    if (time < running) Fail("value change times must not go back within a run");
    return time - running;
}

// A record's head: H (low bits and the two width codes), the bytes that
// precede the time (the scalar value byte), the delta time and the sequence
// number or delta cycle. The running time moves to the record's time.
void PutRecordHead(ByteWriter& w, uint8_t low, const Bytes& pre, uint64_t& running, const VcRun& run, const VcChange& c,
                   const VcContext& ctx) {
    int dcode = 0, scode = 0;
    // Both fields are encoded before anything is written, because the header byte in front of them
    // needs their codes.
    const Bytes delta = DeltaField(DeltaFrom(running, c.time), c.delta_code, ctx, dcode);
    const Bytes seq = SeqField(run, c, ctx, scode);
    // The low four bits belong to the caller, bits 4-5 hold the delta code and bits 6-7 the
    // sequence code. A delta of 300 adds 0x10.
    w.u8(static_cast<uint8_t>(low | (dcode << 4) | (scode << 6))).bytes(pre).bytes(delta).bytes(seq);
    // Moved last, since the delta above is measured from the old running time.
    running = c.time;
}

// Gives repeat + 1 times. Begin 10, first delta 5, period 20 and repeat 3 yield 10, 15, 35 and 55.
void ExpandClock(std::vector<uint64_t>& times, const ClockRecord& c) {
    uint64_t t = c.begin;
    times.push_back(t);
    for (uint32_t i = 1; i <= c.repeat; ++i) {
        t += i == 1 ? c.first_delta : c.period;
        times.push_back(t);
    }
}

// Header and count bytes of a clock-repeat record.
void EncodeRepeat(ByteWriter& w, const VcChange& c, bool scalar) {
    const uint32_t n = c.repeat;
    int code = c.count_code >= 0 ? c.count_code : n <= 0xFF ? 0 : n <= 0xFFFF ? 1 : 2;
    CheckCode(code, 3, "a repeat count");
    // The low nibble stays 0 here and is filled in only by the short form below.
    uint8_t h = static_cast<uint8_t>(0x40 | (code << 4));
    if (code == 0) {
        // The nibble holds n (bus runs) or n + 1 (scalar runs); 0 means a
        // count byte follows.
        const uint32_t nibble = scalar ? n + 1 : n;
        // A scalar repeat of 14 fits as nibble 15, while 15 needs the count byte. In a bus run 15
        // still fits, but a count of 0 needs the byte.
        if (nibble >= 1 && nibble <= 15) {
            w.u8(static_cast<uint8_t>(h | nibble));
            return;
        }
        // Reached with a forced code 0; the automatic choice moves to two bytes above 255.
        if (n > 0xFF) Fail("repeat count does not fit one byte");
        w.u8(h).u8(static_cast<uint8_t>(n));
        return;
    }
    w.u8(h);
    if (code == 1) PutSized(w, n, 2, "repeat count");
    if (code == 2) w.word(n);
}

// ---- values -----------------------------------------------------------------

struct Prev {
    // The last value of the run as a reader would know it, against which difference forms are
    // encoded. It is unset until the first value, which is therefore stored in full. PutPlanes
    // uses a and b, PutMemory uses bytes.
    bool have = false;
    std::vector<uint32_t> a, b;
    Bytes bytes;
};

// The patterns whose values are stored as XOR with the previous value of the run.
bool IsDiffForm(uint8_t p) { return p == kPatABDiff || p == kPatCDDiff || p == kPatABMemDiff; }

uint32_t Words(uint8_t p, uint32_t n) {
    // 32 bits take one word and 33 take two. Size 0 still takes one word in the a/b forms but none
    // in the others.
    if (p == kPatAB || p == kPatABDiff) return n ? ((n - 1) >> 5) + 1 : 1;
    if (p == kPatCD || p == kPatCDDiff) return (n + 31) >> 5;
    return (n >> 5) + ((n & 31) ? 1 : 0);  // second forms
}

// The encoders index the planes up to this number without further checks, so the length has to
// match exactly.
void CheckWords(const std::vector<uint32_t>& v, uint32_t w, const char* plane) {
    if (v.size() != w) Fail(std::string("plane ") + plane + " needs " + std::to_string(w) + " words");
}

// a/b and c/d buses of the first form, with or without differences.
void PutPlanes(ByteWriter& w, uint8_t p, uint32_t n, const VcChange& c, Prev& prev) {
    const uint32_t nw = Words(p, n);
    CheckWords(c.a, nw, "a");
    if (!c.first_plane_only) CheckWords(c.b, nw, "b");
    // The first value of a run has nothing to differ from and goes out unchanged.
    const bool diff = IsDiffForm(p) && prev.have;
    const bool cd = p == kPatCD || p == kPatCDDiff;
    for (uint32_t i = 0; i < nw; ++i) {
        // A plane of 0b1100 after 0b1010 is stored as 0b0110; the same XOR on the reader's side
        // restores it.
        const uint32_t a = diff ? c.a[i] ^ prev.a[i] : c.a[i];
        if (c.first_plane_only) {
            w.word(a);
            continue;
        }
        const uint32_t b = diff ? c.b[i] ^ prev.b[i] : c.b[i];
        // The c/d forms store the second plane's word ahead of the first plane's, word by word.
        if (cd)
            w.word(b).word(a);
        else
            w.word(a).word(b);
    }
    // The value as decoded: a first-plane-only value keeps the previous
    // second plane in a difference form, else its second plane is 0.
    std::vector<uint32_t> b = c.b;
    if (c.first_plane_only) b = diff ? prev.b : std::vector<uint32_t>(nw, 0);
    prev.have = true;
    // The full planes are kept, not the XOR results, because the next difference is taken against
    // the decoded value.
    prev.a = c.a;
    prev.b = std::move(b);
}

void PutMemory(ByteWriter& w, uint8_t p, uint32_t n, const VcChange& c, Prev& prev) {
    // Bytes per plane, rounded up: 12 bits take two bytes in each plane.
    const size_t q = (n + 7) >> 3;
    // With the first plane only, the caller may pass one plane or both; the second is then
    // ignored.
    if (c.bytes.size() != (c.first_plane_only ? q : 2 * q) && c.bytes.size() != 2 * q)
        Fail("memory value needs " + std::to_string(2 * q) + " bytes (a plane then b plane)");
    const bool diff = IsDiffForm(p) && prev.have;
    // The complete decoded value is built first, as it serves both as the source of the bytes and
    // as the base for the next difference.
    Bytes full(2 * q, 0);
    std::copy(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(q), full.begin());
    if (c.first_plane_only) {
        // A missing second plane is carried over from the previous value in the difference form
        // and stays 0 otherwise.
        if (IsDiffForm(p) && prev.have)
            std::copy(prev.bytes.begin() + static_cast<std::ptrdiff_t>(q), prev.bytes.end(),
                      full.begin() + static_cast<std::ptrdiff_t>(q));
    } else {
        std::copy(c.bytes.begin() + static_cast<std::ptrdiff_t>(q), c.bytes.end(), full.begin() + static_cast<std::ptrdiff_t>(q));
    }
    const size_t stored = c.first_plane_only ? q : 2 * q;
    // The loop covers the planes that are stored, while prev receives both.
    for (size_t i = 0; i < stored; ++i) w.u8(static_cast<uint8_t>(diff ? full[i] ^ prev.bytes[i] : full[i]));
    prev.have = true;
    prev.bytes = full;
}

// Second forms (20, 21): W word pairs, then the remainder unit of each plane.
void PutSecondForm(ByteWriter& w, uint8_t p, uint32_t n, const VcChange& c) {
    // Splits the size into full words and remaining bits; the last word of each plane holds the
    // remainder in its low bits.
    const uint32_t whole = n >> 5, r = n & 31;
    const uint32_t nw = Words(p, n);
    CheckWords(c.a, nw, "a");
    if (!c.first_plane_only) CheckWords(c.b, nw, "b");
    const bool swap = p == kPatCD2;
    // Writes unit i of both planes side by side, in the order the pattern asks for, or that of the
    // first plane alone.
    auto pair = [&](uint32_t i, size_t width) {
        auto put = [&](uint32_t v) {
            if (width == 4) w.word(v);
            if (width == 2) w.half(static_cast<uint16_t>(v));
            if (width == 1) w.u8(static_cast<uint8_t>(v));
        };
        if (c.first_plane_only) {
            put(c.a[i]);
        } else if (swap) {
            put(c.b[i]);
            put(c.a[i]);
        } else {
            put(c.a[i]);
            put(c.b[i]);
        }
    };
    for (uint32_t i = 0; i < whole; ++i) pair(i, 4);
    // For sizes divisible by 32 the planes have no word at index whole, so the call below must not
    // run.
    if (r == 0) return;
    // The remainder takes the smallest unit that holds it. Size 40 has one word pair and then one
    // byte per plane; size 52 has a remainder of 20 bits and takes another full word per plane.
    pair(whole, r <= 8 ? 1 : r <= 16 ? 2 : 4);
}

void CheckBytes(const VcChange& c, size_t n, const char* what) {
    if (c.bytes.size() != n) Fail(std::string(what) + " value needs " + std::to_string(n) + " bytes");
}

// The value of one record, by pattern (or NV style).
void PutValue(ByteWriter& w, uint8_t p, const VcRun& run, const VcChange& c, Prev& prev, const VcContext& ctx) {
    const uint32_t n = run.size;
    switch (p) {
        case kPatBus:
        case kPatBus34:
        case kPatBus35:
            CheckBytes(c, n, "n-byte");
            // Raw units are taken as already in file form; other values have their multi-byte
            // units put into the file's order first.
            w.bytes(run.raw_value_units ? c.bytes : ValueUnits(c.bytes, run.encoding, ctx.order));
            return;
        case kPatVhdl:
            CheckBytes(c, n, "VHDL bus");
            w.bytes(c.bytes);
            return;
        case kPatAB:
        case kPatABDiff:
        case kPatCD:
        case kPatCDDiff:
            PutPlanes(w, p, n, c, prev);
            return;
        case kPatABMem:
        case kPatABMemDiff:
            PutMemory(w, p, n, c, prev);
            return;
        case kPatCmpr1:
        case kPatCmpr2:
        case kPatCmpr4: {
            // 8, 4 or 2 elements to a byte, packed as given.
            const unsigned shift = p == kPatCmpr1 ? 3 : p == kPatCmpr2 ? 2 : 1;
            // With eight elements to a byte, 9 elements take 2 bytes. Size 0 is handled apart
            // because n - 1 would wrap.
            CheckBytes(c, n ? ((n - 1) >> shift) + 1 : 0, "compressed bus");
            w.bytes(c.bytes);
            return;
        }
        case kPatAB2:
        case kPatCD2:
            PutSecondForm(w, p, n, c);
            return;
        case kPatString:
            // The context selects whether the text itself or its index is stored; the run looks
            // the same in both cases.
            if (ctx.strings == StringValueForm::Inline)
                w.cstr(c.text);
            else
                w.word(c.str_index);
            return;
        default:
            // EncodeRun sends every pattern without a branch of its own to the bus encoder, so an
            // unsupported code ends up here.
            Fail("no value encoder for pattern " + std::to_string(p));
    }
}

// ---- runs ---------------------------------------------------------------------

void PutPrefix(ByteWriter& w, const VcRun& run) {
    // NV runs carry a style byte first. Their encoding and size follow regardless of what
    // PatternHasPrefix says.
    if (run.pattern == kPatNV) w.u8(run.style);
    if (run.pattern == kPatNV || PatternHasPrefix(run.pattern)) w.u8(run.encoding).word(run.size);
}

void EncodeScalarRun(ByteWriter& w, const VcRun& run, const VcContext& ctx) {
    uint64_t running = ctx.time_base;
    std::vector<uint64_t> times;
    for (const VcChange& c : run.changes) {
        if (c.kind == VcChange::Kind::Raw) {
            // Raw bytes are not interpreted: they move neither the running time nor the list of
            // times, so the next delta counts from the last encoded change.
            w.bytes(c.raw);
            continue;
        }
        if (c.kind == VcChange::Kind::Repeat) {
            EncodeRepeat(w, c, true);
            // The record stores just a count. The times it stands for are worked out here so that
            // the next delta starts at the last repeated change.
            ExpandRepeat(times, c.repeat);
            running = times.back();
            continue;
        }
        if (c.bytes.size() != 1) Fail("a scalar value is one byte");
        const uint8_t v = c.bytes[0];
        // Values up to 14 fit in the header as value + 1: 3 becomes nibble 4. A value of 20 leaves
        // the nibble 0 and follows as a byte of its own.
        const uint8_t nibble = v <= 14 ? static_cast<uint8_t>(v + 1) : 0;
        PutRecordHead(w, nibble, nibble ? Bytes() : Bytes{v}, running, run, c, ctx);
        // Kept because a later repeat record derives its intervals from the last three times.
        times.push_back(c.time);
    }
}

// Bus-style records: H (bit 3 first plane only), delta, sequence number, value.
void EncodeBusRun(ByteWriter& w, const VcRun& run, const VcContext& ctx) {
    uint64_t running = ctx.time_base;
    std::vector<uint64_t> times;
    // Lives for the whole run, so a difference may reach back across repeat and raw records to the
    // last value encoded here.
    Prev prev;
    for (const VcChange& c : run.changes) {
        if (c.kind == VcChange::Kind::Raw) {
            w.bytes(c.raw);
            continue;
        }
        if (c.kind == VcChange::Kind::Repeat) {
            // This encoder also handles strings, for which a repeat is refused before anything of
            // it is written.
            if (run.pattern == kPatString) Fail("string runs have no repeat records");
            EncodeRepeat(w, c, false);
            ExpandRepeat(times, c.repeat);
            running = times.back();
            continue;
        }
        // Bit 3 tells the reader that the second plane is absent, which PutValue then leaves out
        // as well.
        PutRecordHead(w, c.first_plane_only ? 0x08 : 0, Bytes(), running, run, c, ctx);
        PutValue(w, run.pattern, run, c, prev, ctx);
        times.push_back(c.time);
    }
}

// NV records: H, delta, sequence number, special flag F, value when F is 0 or 2.
void EncodeNvRun(ByteWriter& w, const VcRun& run, const VcContext& ctx) {
    uint64_t running = ctx.time_base;
    Prev prev;
    for (const VcChange& c : run.changes) {
        if (c.kind == VcChange::Kind::Raw) {
            w.bytes(c.raw);
            continue;
        }
        // Repeats are refused here, so no list of times is needed and the running time is enough.
        if (c.kind == VcChange::Kind::Repeat) Fail("NV runs have no repeat records");
        PutRecordHead(w, c.first_plane_only ? 0x08 : 0, Bytes(), running, run, c, ctx);
        w.u8(c.flag);
        // The layout comes from the style, not from the run's pattern, which is the NV code
        // itself. With other flags the record ends after the flag.
        if (c.flag == 0 || c.flag == 2) PutValue(w, run.style, run, c, prev, ctx);
    }
}

// Real runs: chunks of at most 16,384 value changes, each a column of record
// headers (with delta and sequence number), a column of high words (XOR
// chained) and a column of low words.
void EncodeRealRun(ByteWriter& w, const VcRun& run, const VcContext& ctx) {
    constexpr size_t kChunk = 0x4000;
    // The running time and the last high word are set up outside the chunk loop, since deltas
    // continue from one chunk to the next.
    uint64_t running = ctx.time_base;
    uint32_t prev_hi = 0;
    for (size_t at = 0; at < run.changes.size(); at += kChunk) {
        // 20000 changes make a chunk of 16384 and one of 3616; each chunk completes its three
        // columns before the next begins.
        const size_t end = std::min(run.changes.size(), at + kChunk);
        for (size_t i = at; i < end; ++i) {
            const VcChange& c = run.changes[i];
            if (c.kind == VcChange::Kind::Raw) {
                w.bytes(c.raw);
                continue;
            }
            if (c.kind == VcChange::Kind::Repeat) Fail("real runs have no repeat records");
            PutRecordHead(w, 0, Bytes(), running, run, c, ctx);
        }
        auto bits = [](double d) {
            uint64_t u;
            // Copies the bit pattern, so the halves below are those of the stored double and not
            // of a converted number.
            std::memcpy(&u, &d, 8);
            return u;
        };
        for (size_t i = at; i < end; ++i) {
            const uint32_t hi = static_cast<uint32_t>(bits(run.changes[i].real) >> 32);
            // The XOR chain starts at the first change of the run and, if the context asks for it,
            // again at the start of each chunk.
            const bool first = i == 0 || (ctx.real_xor_per_chunk && i == at);
            w.word(first ? hi : hi ^ prev_hi);
            // The plain word is kept, not the XOR result, so each link refers to its direct
            // neighbour.
            prev_hi = hi;
        }
        for (size_t i = at; i < end; ++i) w.word(static_cast<uint32_t>(bits(run.changes[i].real)));
    }
}

// Two bytes are the narrowest clock field, so even a small value gets code 1: 70000 gets code 2.
int DefaultClockCode(uint64_t v, int lowest) {
    const int code = v < 0x10000 ? 1 : v <= 0xFFFFFFFFu ? 2 : 3;
    return std::max(code, lowest);
}

void PutClockField(ByteWriter& w, uint64_t v, int code, bool period) {
    // begin and first delta: 0 none, 1 u16, 2 u32, 3 8 bytes; period: 0 u16,
    // 1 u32, 2 8 bytes, 3 none.
    const int width_code = period ? (code == 3 ? -1 : code + 1) : (code == 0 ? -1 : code);
    // A begin or first delta may be left out only when it is 0; a period may be left out whatever
    // its value.
    if (width_code < 0) {
        if (v != 0 && !period) Fail("a clock field without bytes must be 0");
        return;
    }
    PutSized(w, v, CodeWidth(width_code), "clock field");
}

void EncodeClockRun(ByteWriter& w, const VcRun& run, const VcContext& ctx) {
    for (const ClockRecord& c : run.clocks) {
        // Begins are stored relative to the time base, and the subtraction below would wrap for an
        // earlier one.
        if (c.begin < ctx.time_base) Fail("a clock record begins before the time base");
        const uint64_t begin = c.begin - ctx.time_base;
        // A begin equal to the time base takes code 0 and no bytes.
        const int bc = c.begin_code >= 0 ? c.begin_code : begin == 0 ? 0 : DefaultClockCode(begin, 1);
        // The first delta gets a field by default even when it is 0; leaving it out takes a forced
        // code 0.
        const int fc = c.first_code >= 0 ? c.first_code : DefaultClockCode(c.first_delta, 1);
        // Period codes lie one below those of the other fields: a period of 70000 has clock code 2
        // and is stored under code 1 as 32 bits.
        const int pc = c.period_code >= 0 ? c.period_code : DefaultClockCode(c.period, 1) - 1;
        const int rc = c.count_code >= 0 ? c.count_code : c.repeat <= 0xFFFF ? 0 : 1;
        // The codes share one header byte, so a code out of range would spill into its neighbour's
        // bits.
        CheckCode(bc, 3, "a clock begin");
        CheckCode(fc, 3, "a clock first delta");
        CheckCode(pc, 3, "a clock period");
        CheckCode(rc, 1, "a clock repeat count");
        const uint8_t h = static_cast<uint8_t>((bc << 6) | (fc << 4) | (pc << 2) | (rc << 1));
        // An eight-byte begin with all other codes 0 would give 0xC0, the byte that EncodeSegment
        // puts between runs.
        if (h == 0xC0 || h == 0xC1) Fail("these clock codes make an end marker");
        w.u8(h);
        PutClockField(w, begin, bc, false);
        PutClockField(w, c.first_delta, fc, false);
        PutClockField(w, c.period, pc, true);
        // A forced code 0 with a count above 65535 makes PutSized fail instead of shortening the
        // count.
        PutSized(w, c.repeat, rc ? 4 : 2, "clock repeat count");
        w.u8(c.pattern);
    }
    // The legacy block follows all ordinary clock records, its last time split into a high and a
    // low word.
    if (run.legacy_clock) {
        const LegacyClock& l = *run.legacy_clock;
        w.u8(l.first).u8(l.second).word(l.count).word(l.period);
        w.word(static_cast<uint32_t>(l.last >> 32)).word(static_cast<uint32_t>(l.last));
    }
}

// Toggle runs of the whole-file road: first value, second value, u32 count,
// then the deltas, a width byte (2 bits per delta, first in bits 0-1) before
// every four of them.
void EncodeToggleRun(ByteWriter& w, const VcRun& run, const VcContext& ctx) {
    auto value = [&](size_t i) -> uint8_t {
        // A missing change or an empty value counts as 0, so runs with fewer than two changes
        // still get both value bytes.
        return i < run.changes.size() && !run.changes[i].bytes.empty() ? run.changes[i].bytes[0] : 0;
    };
    // Values are taken from the first two changes alone; the later ones contribute just their
    // times.
    w.u8(value(0)).u8(value(1)).word(static_cast<uint32_t>(run.changes.size()));
    uint64_t running = ctx.time_base;
    for (size_t g = 0; g < run.changes.size(); g += 4) {
        const size_t end = std::min(run.changes.size(), g + 4);
        uint8_t codes = 0;
        // The deltas of a group go to a separate writer because the code byte in front of them is
        // complete only after all four are seen.
        ByteWriter body(ctx.order);
        for (size_t i = g; i < end; ++i) {
            const VcChange& c = run.changes[i];
            const uint64_t d = DeltaFrom(running, c.time);
            const int code = c.delta_code >= 0 ? c.delta_code : NarrowCode(d);
            CheckCode(code, 3, "a toggle delta");
            // Deltas 5 and 300 have codes 0 and 1, which makes the code byte 0x04.
            codes |= static_cast<uint8_t>(code << (2 * (i - g)));
            PutSized(body, d, CodeWidth(code), "toggle delta");
            running = c.time;
        }
        w.u8(codes).bytes(body.data());
    }
}

}  // namespace

// The codes for which PutPrefix writes an encoding byte and a size word before the records.
bool PatternHasPrefix(uint8_t code) {
    switch (code) {
        case 4: case 5: case 6: case 7: case 10: case 11: case 12: case 13: case 14: case 16:
        case 17: case 18: case 19: case 20: case 21: case 22: case 24: case 25: case 26: case 27:
        case 34: case 35:
            return true;
        default:
            return false;
    }
}

// Finds the delta in its row or appends it. Entries are not moved or removed here, so an index
// already written into a record keeps its meaning.
uint32_t DeltaTable::index_of(uint32_t row, uint64_t delta) {
    // Grows the table up to the requested row; rows in between are created empty.
    if (rows.size() <= row) rows.resize(row + 1);
    auto& r = rows[row];
    auto it = std::find(r.begin(), r.end(), delta);
    if (it != r.end()) return static_cast<uint32_t>(it - r.begin());
    r.push_back(delta);
    return static_cast<uint32_t>(r.size() - 1);
}

namespace {

// Shared start of the value constructors below; the fields they do not set keep their defaults.
VcChange At(uint64_t time, uint32_t seq) {
    VcChange c;
    c.time = time;
    c.seq = seq;
    return c;
}

}  // namespace

VcChange Scalar(uint64_t time, uint8_t value, uint32_t seq) {
    VcChange c = At(time, seq);
    c.bytes = {value};
    return c;
}

VcChange BusValue(uint64_t time, Bytes value, uint32_t seq) {
    VcChange c = At(time, seq);
    c.bytes = std::move(value);
    return c;
}

// The plane lengths are not checked here, as the size belongs to the run. They are checked when
// the run is encoded.
VcChange PlaneValue(uint64_t time, std::vector<uint32_t> a, std::vector<uint32_t> b, uint32_t seq) {
    VcChange c = At(time, seq);
    c.a = std::move(a);
    c.b = std::move(b);
    return c;
}

VcChange FirstPlaneValue(uint64_t time, std::vector<uint32_t> a, uint32_t seq) {
    // The second plane stays empty; the flag set next makes the encoders skip its length check and
    // its words.
    VcChange c = PlaneValue(time, std::move(a), {}, seq);
    c.first_plane_only = true;
    return c;
}

VcChange RealValue(uint64_t time, double value, uint32_t seq) {
    VcChange c = At(time, seq);
    c.real = value;
    return c;
}

VcChange TextValue(uint64_t time, std::string text, uint32_t seq) {
    VcChange c = At(time, seq);
    c.text = std::move(text);
    return c;
}

VcChange StringIndexValue(uint64_t time, uint32_t index, uint32_t seq) {
    VcChange c = At(time, seq);
    c.str_index = index;
    return c;
}

// The record has no time of its own. Its times follow from the changes before it, through
// ExpandRepeat.
VcChange RepeatRecord(uint32_t n, int count_code) {
    VcChange c;
    c.kind = VcChange::Kind::Repeat;
    c.repeat = n;
    c.count_code = count_code;
    return c;
}

// The bytes are copied into the run as they are, and Summarize counts no times for them.
VcChange RawRecord(Bytes raw) {
    VcChange c;
    c.kind = VcChange::Kind::Raw;
    c.raw = std::move(raw);
    return c;
}

namespace {

// Fills the fields common to all runs; clocks and the NV style are added by the callers.
VcRun MakeRun(uint8_t pattern, uint32_t size, std::vector<VcChange> changes, uint8_t encoding, bool delta_cycle) {
    VcRun r;
    r.pattern = pattern;
    r.size = size;
    r.encoding = encoding;
    r.delta_cycle = delta_cycle;
    r.changes = std::move(changes);
    return r;
}

}  // namespace

VcRun ScalarRun(std::vector<VcChange> changes, bool delta_cycle) {
    return MakeRun(kPatScalar, 1, std::move(changes), 0, delta_cycle);
}

VcRun ClockRun(std::vector<ClockRecord> clocks) {
    // A clock run has no changes: its records live in a list of their own, read by EncodeClockRun
    // and Summarize.
    VcRun r = MakeRun(kPatClock, 1, {}, 0, false);
    r.clocks = std::move(clocks);
    return r;
}

VcRun BusRun(uint8_t pattern, uint32_t size, std::vector<VcChange> changes, uint8_t encoding, bool delta_cycle) {
    return MakeRun(pattern, size, std::move(changes), encoding, delta_cycle);
}

VcRun RealRun(std::vector<VcChange> changes, bool delta_cycle) {
    return MakeRun(kPatReal, 8, std::move(changes), 3, delta_cycle);
}

VcRun StringRun(std::vector<VcChange> changes) { return MakeRun(kPatString, 4, std::move(changes), 0, false); }

VcRun NvRun(uint8_t style, uint32_t size, std::vector<VcChange> changes, uint8_t encoding) {
    VcRun r = MakeRun(kPatNV, size, std::move(changes), encoding, false);
    r.style = style;
    return r;
}

// Splits the byte the way EncodeRun joins it again: 0x85 becomes pattern 5 with delta cycles.
VcRun RawRun(uint8_t pattern_byte, Bytes body) {
    VcRun r;
    r.pattern = static_cast<uint8_t>(pattern_byte & 0x7F);
    r.delta_cycle = (pattern_byte & 0x80) != 0;
    r.body = std::move(body);
    return r;
}

Bytes ValueUnits(const Bytes& value, uint8_t encoding, uint32_t order) {
    Bytes out = value;
    // Bytes are left alone when the file has the native order, for encoding 0 and for encodings
    // above 3.
    if (!IsForeignOrder(order) || encoding == 0 || encoding > 3) return out;
    const size_t unit = size_t{1} << encoding;
    // Encodings 1, 2 and 3 reverse units of 2, 4 and 8 bytes. Bytes after the last complete unit
    // stay as they are.
    for (size_t at = 0; at + unit <= out.size(); at += unit) std::reverse(out.begin() + static_cast<std::ptrdiff_t>(at),
                                                                         out.begin() + static_cast<std::ptrdiff_t>(at + unit));
    return out;
}

// Three sources in order of precedence: a ready body, a record callback, then the encoder for the
// pattern. The first two get no prefix from here, so they have to supply whatever follows the
// pattern byte.
void EncodeRun(ByteWriter& w, const VcRun& run, const VcContext& ctx) {
    // Bit 7 carries the delta-cycle flag, which leaves seven bits for the pattern.
    w.u8(static_cast<uint8_t>((run.pattern & 0x7F) | (run.delta_cycle ? 0x80 : 0)));
    if (run.body) {
        w.bytes(*run.body);
        return;
    }
    if (run.records) {
        run.records(w, ctx);
        return;
    }
    PutPrefix(w, run);
    switch (run.pattern) {
        case kPatScalar: EncodeScalarRun(w, run, ctx); return;
        case kPatToggle: EncodeToggleRun(w, run, ctx); return;
        case kPatClock: EncodeClockRun(w, run, ctx); return;
        case kPatReal: EncodeRealRun(w, run, ctx); return;
        case kPatNV: EncodeNvRun(w, run, ctx); return;
        default: EncodeBusRun(w, run, ctx); return;
    }
}

Bytes EncodeSegment(const VcSegment& seg, const VcContext& ctx) {
    ByteWriter w(ctx.order);
    for (size_t i = 0; i < seg.runs.size(); ++i) {
        // The separator stands between runs, so neither the first run has one before it nor the
        // last one after it.
        if (i) w.u8(0xC0);
        EncodeRun(w, seg.runs[i], ctx);
    }
    // The end marker is optional; without it the segment simply stops after its last run.
    if (seg.end_marker) w.u8(0xC1);
    return w.take();
}

// Wraps the arguments in a temporary run and change so that callers outside this unit get the same
// head encoding. The running time is moved to the given time.
void PutRecordHeadOf(ByteWriter& w, uint8_t low, uint64_t& running, uint64_t time, uint32_t seq, const VcContext& ctx,
                     int delta_code, int seq_code) {
    VcRun run;
    VcChange c;
    c.time = time;
    c.seq = seq;
    c.delta_code = delta_code;
    c.seq_code = seq_code;
    PutRecordHead(w, low, Bytes(), running, run, c, ctx);
}

// Times of a repeat record of count n after the run's times so far.
void ExpandRepeat(std::vector<uint64_t>& times, uint32_t n) {
    // Two intervals have to be measured, which takes three times.
    if (times.size() < 3) Fail("a repeat record needs three earlier value changes in its run");
    const uint64_t t1 = times[times.size() - 1], t2 = times[times.size() - 2], t3 = times[times.size() - 3];
    // The last two intervals are repeated in turn, the older one first. After 0, 10 and 15 a count
    // of 3 adds 25, 30 and 40.
    const uint64_t d1 = t2 - t3, d2 = t1 - t2;
    uint64_t t = t1;
    for (uint32_t i = 1; i <= n; ++i) {
        t += (i % 2) ? d1 : d2;
        times.push_back(t);
    }
}

// An empty summary reports 0 for both ends, which cannot be told from a change at time 0.
uint64_t SegmentSummary::first() const { return times.empty() ? 0 : times.front(); }
uint64_t SegmentSummary::last() const { return times.empty() ? 0 : times.back(); }

uint64_t SegmentSummary::max_delta() const {
    uint64_t m = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        // The times of several runs are joined, and a run may start before the previous one ended,
        // so the difference is taken in either direction.
        const uint64_t d = times[i] >= times[i - 1] ? times[i] - times[i - 1] : times[i - 1] - times[i];
        m = std::max(m, d);
    }
    return m;
}

SegmentSummary Summarize(const VcSegment& seg) {
    SegmentSummary s;
    for (const VcRun& run : seg.runs) {
        // A ready-made body is not decoded, so its changes are missing from the summary.
        if (run.body) continue;
        // A callback's output is not examined either; its times are those listed in record_times.
        if (run.records) {
            s.times.insert(s.times.end(), run.record_times.begin(), run.record_times.end());
            continue;
        }
        // Collected per run, because a repeat record may look back only at changes of its own run.
        std::vector<uint64_t> times;
        for (const ClockRecord& c : run.clocks) ExpandClock(times, c);
        if (run.legacy_clock && run.legacy_clock->count) {
            const LegacyClock& l = *run.legacy_clock;
            // The legacy record stores its last time, so the others are counted back from it:
            // count 3, last 100 and period 10 give 80, 90 and 100.
            for (uint32_t i = 0; i < l.count; ++i) times.push_back(l.last - uint64_t{l.count - 1 - i} * l.period);
        }
        for (const VcChange& c : run.changes) {
            // Raw records match neither case and add no times, as in the encoders.
            if (c.kind == VcChange::Kind::Value) times.push_back(c.time);
            if (c.kind == VcChange::Kind::Repeat) ExpandRepeat(times, c.repeat);
        }
        s.times.insert(s.times.end(), times.begin(), times.end());
    }
    return s;
}

}  // namespace qwaxgen
