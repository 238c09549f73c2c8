// qwaxgen property values, array element changes and recordings (see
// qwaxgen_recordings.h).
#include "qwaxgen_recordings.h"

#include <algorithm>

#include "vc_fields.h"

namespace qwaxgen {

using namespace vcfield;

namespace {

// The running time of a run and the header pieces every record has.
struct Stream {
    ByteWriter w;
    const VcContext& ctx;
    // Holds the time of the last record written, starting at the time base; each delta is taken
    // from it.
    uint64_t running;
    explicit Stream(const VcContext& c) : w(c.order), ctx(c), running(c.time_base) {
        // Delta produces plain differences only, so a context with an x-list table is rejected at
        // once.
        if (c.xtable) Fail("recording runs are written with plain delta times");
    }
    // Delta-time code of the record at t (the running time moves to t).
    uint64_t Delta(uint64_t t, int& code) {
        // Equal times are allowed and give a delta of 0. An earlier time would wrap the unsigned
        // subtraction into a huge delta.
        if (t < running) Fail("record times must not go back");
        const uint64_t d = t - running;
        running = t;
        code = NarrowCode(d);
        return d;
    }
    // Width code of a sequence number (the file's) or a delta-cycle number.
    int SeqCode(uint32_t v) const {
        // Unless the context allows short sequence numbers, code 0 is raised to 1.
        int code = NarrowCode(v);
        if (code == 0 && !ctx.short_seq) code = 1;
        return code;
    }
};

void Track(RecordedRun& r, uint64_t t) {
    // The first record has to seed r.first, or the starting value of the field could win the
    // minimum.
    if (r.count == 0) r.first = t;
    r.first = std::min(r.first, t);
    r.last = std::max(r.last, t);
    ++r.count;
}

// A u32 field of a forced code or the narrowest (at most 4 bytes).
int Code4(int forced, uint32_t v) { return forced >= 0 ? forced : std::min(NarrowCode(v), 2); }
// Code 3 writes nothing, which is how a field is left out while its code still stands in the
// header.
void Put4(ByteWriter& w, uint32_t v, int code, const char* what) {
    if (code <= 2) PutSized(w, v, CodeWidth(code), what);
}

// Header, delta time and delta-cycle number of a recording record; returns
// where the header byte lies (the caller adds its bits).
size_t RecordingHead(Stream& s, uint64_t time, uint32_t dc, int dc_code) {
    // The delta-time code goes to bits 4-5 and the delta-cycle code to bits 6-7. The low four bits
    // stay zero for the caller, who knows the widths of its own fields only later.
    int dcode = 0;
    const uint64_t d = s.Delta(time, dcode);
    const int ccode = dc_code >= 0 ? dc_code : std::min(NarrowCode(dc), 2);
    const size_t at = s.w.size();
    s.w.u8(static_cast<uint8_t>((dcode << 4) | (ccode << 6)));
    PutSized(s.w, d, CodeWidth(dcode), "delta time");
    Put4(s.w, dc, ccode, "delta cycle");
    return at;
}

void OrHeader(ByteWriter& w, size_t at, uint8_t bits) {
    // Bits can only be added, so the caller's bits must still be zero in the header byte.
    Bytes b{static_cast<uint8_t>(w.data()[at] | bits)};
    w.patch(at, b);
}

void SeqRecord(Stream& s, const MethodRecord& m) {
    const size_t at = RecordingHead(s, m.time, m.delta, m.delta_code);
    const int idc = Code4(m.id_code, m.seq_id);
    OrHeader(s.w, at, static_cast<uint8_t>(idc << 2));
    Put4(s.w, m.seq_id, idc, "method seq id");
    const int lc = Code4(-1, m.stack_level);
    // Status and the stack-level code share a byte, so only the low four bits of the status are
    // kept.
    s.w.u8(static_cast<uint8_t>((m.status << 4) | lc));
    Put4(s.w, m.stack_level, lc, "stack level");
    const int tc = Code4(m.thread_code, m.thread), fc = Code4(-1, m.full_name), cc = Code4(-1, m.file_name),
              nc = Code4(-1, m.line);
    // One byte announces the widths of the next four fields, thread in the top bits and line in
    // the lowest: codes 0, 1, 0 and 2 give 0x12. The fields must follow in that same order.
    s.w.u8(static_cast<uint8_t>((tc << 6) | (fc << 4) | (cc << 2) | nc));
    Put4(s.w, m.thread, tc, "thread id");
    Put4(s.w, m.full_name, fc, "full name");
    Put4(s.w, m.file_name, cc, "file name");
    Put4(s.w, m.line, nc, "line");
}

}  // namespace

NavOptions RecordedRun::nav() const {
    NavOptions o;
    o.count = count;
    o.start = first;
    o.close = last;
    return o;
}

RecordedRun PropRun(uint8_t code, const std::vector<PropRecord>& recs, const VcContext& ctx, bool new_form) {
    // The record head (H, delta time or x-list index, sequence number) is
    // the value records' own.
    ByteWriter w(ctx.order);
    w.u8(0).word(4);  // encoding, value size
    uint64_t running = ctx.time_base;
    RecordedRun out;
    for (const PropRecord& p : recs) {
        if (p.time < running) Fail("record times must not go back");
        int vcode = 0, ecode = 0;
        uint64_t endf = 0;
        if (new_form) {
            // A zero value gets code 3 and takes no bytes, unless the caller forces a width to
            // have it written out.
            vcode = p.value_code >= 0 ? p.value_code : (p.value == 0 ? 3 : std::min(NarrowCode(p.value), 2));
            if (p.event) {
                // For an event the end field is written as given, not relative to the time base,
                // and code 3 leaves it out.
                endf = p.end;
                ecode = p.no_end ? 3 : Code4(p.end_code, static_cast<uint32_t>(p.end));
            } else {
                // Here the end counts from the time base, not from the record's time: base 1000
                // and end 1500 give 500.
                endf = p.end - ctx.time_base;
                ecode = p.end_code >= 0 ? p.end_code : NarrowCode(endf);
            }
        } else {
            endf = p.end - ctx.time_base;
            ecode = p.end_code >= 0 ? p.end_code : NarrowCode(endf);
            // In the old form only code 27 has a value of variable width; for other codes vcode
            // stays 0 and the value is a full word.
            if (code == 27) vcode = p.value_code >= 0 ? p.value_code : (p.value == 0 ? 3 : std::min(NarrowCode(p.value), 2));
        }
        PutRecordHeadOf(w, static_cast<uint8_t>((ecode << 2) | vcode), running, p.time, p.seq, ctx);
        // The two forms order their fields differently: the new one has the value before the end,
        // the old one the end before the value.
        if (new_form) {
            Put4(w, p.value, vcode, "result index");
            if (!(p.event && ecode == 3)) PutSized(w, endf, CodeWidth(ecode), "end field");
            if (p.event) w.u8(p.event_byte);
        } else {
            PutSized(w, endf, CodeWidth(ecode), "end time");
            if (code == 27)
                Put4(w, p.value, vcode, "value");
            else
                w.word(p.value);
        }
        Track(out, p.time);
    }
    out.run = RawRun(code, w.take());
    return out;
}

RecordedRun MdaRun(uint32_t value_size, uint8_t encoding, const std::vector<MdaRecord>& recs, const VcContext& ctx) {
    Stream s(ctx);
    s.w.u8(encoding).word(value_size);
    RecordedRun out;
    for (const MdaRecord& m : recs) {
        int dcode = 0;
        const uint64_t d = s.Delta(m.time, dcode);
        // Without sequence numbers the code bits stay 0 and the field is left out below.
        const int scode = ctx.seq_nums ? s.SeqCode(m.seq) : 0;
        // Bit 0x08 announces a four-byte address instead of two. Sequence code 1, delta code 0 and
        // a wide address give 0x48.
        s.w.u8(static_cast<uint8_t>((scode << 6) | (dcode << 4) | (m.wide_addr ? 0x08 : 0)));
        PutSized(s.w, d, CodeWidth(dcode), "delta time");
        if (ctx.seq_nums) PutSized(s.w, m.seq, CodeWidth(scode), "sequence number");
        PutSized(s.w, m.addr, m.wide_addr ? 4 : 2, "address");
        // The value size stands only once, at the head of the run, so a value of another length
        // would shift all that follows it.
        if (m.value.size() != value_size) Fail("array values are value_size bytes");
        s.w.bytes(m.value);
        Track(out, m.time);
    }
    out.run = RawRun(12, s.w.take());
    return out;
}

RecordedRun MethodRun(const std::vector<MethodRecord>& recs, const VcContext& ctx) {
    Stream s(ctx);
    RecordedRun out;
    for (const MethodRecord& m : recs) {
        const size_t at = RecordingHead(s, m.time, m.delta, m.delta_code);
        const int idc = Code4(m.id_code, m.seq_id);
        OrHeader(s.w, at, static_cast<uint8_t>(idc << 2));
        Put4(s.w, m.seq_id, idc, "method seq id");
        // The status has a byte of its own here, whereas SeqRecord packs it with the stack-level
        // code.
        s.w.u8(m.status);
        Track(out, m.time);
    }
    out.run = RawRun(0x80 | 29, s.w.take());
    return out;
}

RecordedRun MethodSeqRun(const std::vector<MethodRecord>& recs, const VcContext& ctx) {
    Stream s(ctx);
    RecordedRun out;
    for (const MethodRecord& m : recs) {
        SeqRecord(s, m);
        Track(out, m.time);
    }
    out.run = RawRun(0x80 | 30, s.w.take());
    return out;
}

RecordedRun SnapshotRun(const std::vector<MethodRecord>& recs, const VcContext& ctx, int64_t count) {
    Stream s(ctx);
    // A count of zero or more replaces the real number of records, so the stored count can be made
    // to differ from what follows; a negative one means the real number.
    s.w.word(count >= 0 ? static_cast<uint32_t>(count) : static_cast<uint32_t>(recs.size()));
    bool have = false;
    uint32_t thread = 0;
    for (const MethodRecord& m : recs) {
        // Each thread's records run from the time base again.
        if (!have || m.thread != thread) s.running = ctx.time_base;
        // The flag is needed because thread starts at 0, which can also be the first record's
        // thread. Time restarts at each change of thread, so the records of one thread should
        // stand together.
        have = true;
        thread = m.thread;
        SeqRecord(s, m);
    }
    // No record is tracked, so the run adds nothing to the count or time range that Recorded sums
    // up.
    RecordedRun out;
    out.run = RawRun(0x80 | 31, s.w.take());
    return out;
}

RecordedRun ThreadRun(const std::vector<ThreadRecord>& recs, const VcContext& ctx) {
    Stream s(ctx);
    RecordedRun out;
    for (const ThreadRecord& t : recs) {
        const size_t at = RecordingHead(s, t.time, t.delta, -1);
        const int sc = Code4(t.self_code, t.self);
        // An end record has parent code 3 and no parent bytes.
        const int pc = t.end ? 3 : Code4(-1, t.parent);
        // The parent code lies above the self code, and the parent is also written first.
        OrHeader(s.w, at, static_cast<uint8_t>((pc << 2) | sc));
        if (!t.end) Put4(s.w, t.parent, pc, "parent thread");
        Put4(s.w, t.self, sc, "self thread");
        Track(out, t.time);
    }
    out.run = RawRun(0x80 | 33, s.w.take());
    return out;
}

// EventVcRun reads only the flag and the count of such a record; its times come from the records
// before it.
EventVcRecord EventRepeat(uint32_t n) {
    EventVcRecord r;
    r.is_repeat = true;
    r.repeat = n;
    return r;
}

namespace {

void PutEventId(ByteWriter& w, uint64_t id, int code) {
    if (code < 3) {
        PutSized(w, id, CodeWidth(code), "event id");
        return;
    }
    // An eight-byte id is reversed as one unit when the file's order is not the host's.
    uint8_t b[8];
    PutLE(b, id, 8);
    if (w.order() != kHostOrder) std::reverse(b, b + 8);
    w.bytes(b, 8);
}

}  // namespace

RecordedRun EventVcRun(uint8_t pattern, const std::vector<EventVcRecord>& recs, const VcContext& ctx) {
    if (pattern < 36 || pattern > 38) Fail("event runs are patterns 36, 37 and 38");
    VcContext c = ctx;
    // Event runs count from time zero, not from the context's time base, so the first delta is the
    // absolute time. Stream keeps a reference to its context, so the changed copy c has to live as
    // long as s.
    c.time_base = 0;
    Stream s(c);
    RecordedRun out;
    std::vector<uint64_t> times;
    for (const EventVcRecord& r : recs) {
        if (r.is_repeat) {
            ByteWriter& w = s.w;
            const uint32_t n = r.repeat;
            // Counts 1 to 15 fit in the low bits: 5 is written as 0x45. Zero and 16 to 255 take a
            // second byte, so 16 becomes 0x40 0x10.
            if (n >= 1 && n <= 15)
                w.u8(static_cast<uint8_t>(0x40 | n));
            else if (n <= 0xFF)
                w.u8(0x40).u8(static_cast<uint8_t>(n));
            else
                Fail("event-run repeat counts are written up to 255");
            // ExpandRepeat appends the repeated times to the list. Only the new ones are tracked,
            // and the running time moves to the last of them, so that the next record's delta
            // starts there.
            const size_t before = times.size();
            ExpandRepeat(times, n);
            for (size_t i = before; i < times.size(); ++i) Track(out, times[i]);
            s.running = times.back();
            continue;
        }
        const int ic = PickCode(r.id_code, r.id, 3, "event id");
        // Only pattern 37 has a second id; for the others these two header bits stay zero.
        const int sc = pattern == 37 ? PickCode(r.second_code, r.second, 3, "second event id") : 0;
        uint64_t running = s.running;
        PutRecordHeadOf(s.w, static_cast<uint8_t>((ic << 2) | sc), running, r.time, r.seq, c);
        s.running = running;
        PutEventId(s.w, r.id, ic);
        if (pattern == 36) s.w.u8(r.flag);
        if (pattern == 37) PutEventId(s.w, r.second, sc);
        if (pattern == 38) s.w.bytes(r.field);
        times.push_back(r.time);
        Track(out, r.time);
    }
    out.run = RawRun(pattern, s.w.take());
    return out;
}

Bytes DcRecords(DcKind kind, const std::vector<DcRecord>& recs, const VcContext& ctx) {
    ByteWriter w(ctx.order);
    uint64_t running = ctx.time_base;
    for (const DcRecord& r : recs) {
        if (r.time < running) Fail("record times must not go back");
        const uint64_t d = r.time - running;
        running = r.time;
        // As with the other codes here, a forced width from the record goes before the narrowest
        // one.
        const int dcode = PickCode(r.delta_code, d, 3, "delta time");
        const int ccode = r.dc_code >= 0 ? r.dc_code : std::min(NarrowCode(r.dc), 2);
        const int gcode = r.gid_code >= 0 ? r.gid_code : std::min(NarrowCode(r.gid), 2);
        uint8_t mid = 0;
        // A scalar can sit in the header itself: 0, 1 and 2 become 0x04, 0x08 and 0x0C, while zero
        // bits announce a value byte. Larger values would run into the delta-time bits, so they
        // need value_byte.
        if (kind == DcKind::Scalar && !r.value_byte) mid = static_cast<uint8_t>((r.scalar + 1) << 2);
        // Bit 0x08 tells that the record has only a words, without b words between them.
        if (kind == DcKind::ABBus && r.b.empty()) mid = 0x08;
        w.u8(static_cast<uint8_t>((ccode << 6) | (dcode << 4) | mid | gcode));
        // The value byte stands directly after the header, before the delta time; the values of
        // the other kinds come last.
        if (kind == DcKind::Scalar && r.value_byte) w.u8(r.scalar);
        PutSized(w, d, CodeWidth(dcode), "delta time");
        // Code 3 for the delta cycle or the group id means that no bytes are written for it.
        if (ccode < 3) PutSized(w, r.dc, CodeWidth(ccode), "delta cycle");
        if (gcode < 3) PutSized(w, r.gid, CodeWidth(gcode), "group id");
        switch (kind) {
            case DcKind::Scalar: break;
            case DcKind::String: w.cstr(r.text); break;
            case DcKind::Bus: w.bytes(r.bytes); break;
            case DcKind::ABBus:
                for (size_t i = 0; i < r.a.size(); ++i) {
                    w.word(r.a[i]);
                    // The a and b words alternate, and at() throws if b is shorter than a.
                    if (!r.b.empty()) w.word(r.b.at(i));
                }
                break;
        }
    }
    // This byte closes the list and is written even when there are no records.
    w.u8(0xC1);
    return w.take();
}

RecordedSegment Recorded(const std::vector<RecordedRun>& runs) {
    RecordedSegment out;
    RecordedRun sum;
    for (const RecordedRun& r : runs) {
        out.seg.runs.push_back(r.run);
        // A run without tracked records still goes into the segment, but it must not pull the time
        // range towards its unset times.
        if (r.count == 0) continue;
        // The first counted run seeds the start. Runs of 3 records over 100-300 and 2 over 50-200
        // give start 50, close 300 and count 5.
        if (sum.count == 0) sum.first = r.first;
        sum.first = std::min(sum.first, r.first);
        sum.last = std::max(sum.last, r.last);
        sum.count += r.count;
    }
    out.nav = sum.nav();
    return out;
}

}  // namespace qwaxgen
