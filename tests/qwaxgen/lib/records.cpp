// qwaxgen record runs: transactions, coverage, lists and class instances.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "qwaxgen_records.h"
#include "vc_fields.h"

namespace qwaxgen {

namespace {

using namespace vcfield;

// A forced code of 0 or more wins, even one wider than the value needs. Otherwise the narrowest
// code is used, capped at 2.
int SmallCode(int forced, uint64_t v) { return forced >= 0 ? forced : std::min(NarrowCode(v), 2); }
// Codes 2 and 3 both mean four bytes here, so a forced code of 3 still writes a 32-bit field while
// the mask shows 3.
size_t SmallWidth(int code) { return code >= 2 ? 4 : CodeWidth(code); }

// Offset T stored for a time: |t - T| = time.
uint64_t OffsetFor(uint64_t t, uint64_t time, bool far) { return (time <= t && !far) ? t - time : t + time; }

// The stored bytes go out as given, with no length of their own, so the caller must supply them
// already in their encoded form.
void PutAttrs(ByteWriter& w, const std::vector<TransAttr>& attrs) {
    for (const TransAttr& a : attrs) w.half(a.handle).bytes(a.stored);
}

// The narrow form has a single byte, so callers must ask for the wide one above 255 attributes.
// The same choice has to show in the mask byte written before.
void PutCount(ByteWriter& w, size_t n, bool wide) {
    if (wide)
        w.half(static_cast<uint16_t>(n));
    else
        PutSized(w, n, 1, "an attribute count");
}

// Writes what follows the record head: a kind byte (0 begin, 1 end, 2 special, 4 relation, 6
// label), then the fields. Pattern 9 mostly uses a zero byte and fixed-width fields, while the
// other pattern packs width codes into a mask byte and sizes each field by them. Raw records
// bypass all of this.
void EncodeTrans(ByteWriter& w, uint8_t pattern, const TransRecord& r) {
    const bool p9 = pattern == 9;
    auto id_field = [&](uint32_t v, int& code) {
        code = SmallCode(r.id_code, v);
        return v;
    };
    switch (r.kind) {
        case TransRecord::Kind::Raw:
            w.bytes(r.raw);
            return;
        case TransRecord::Kind::Begin: {
            w.u8(0);
            if (p9) {
                w.u8(0).word(r.id).xtag(static_cast<uint32_t>(r.at >> 32), static_cast<uint32_t>(r.at)).word(r.label);
                w.half(static_cast<uint16_t>(r.attrs.size()));
            } else {
                int ic = 0;
                id_field(r.id, ic);
                // The begin time is stored relative to the record's own time. With r.time 100, an
                // r.at of 90 gives T = 10 and an r.at of 130 gives T = 230, as |100 - 230| = 130.
                // With far_offset set, 90 is stored as 190, which decodes to the same time.
                const uint64_t T = OffsetFor(r.time, r.at, r.far_offset);
                const int tc = r.time_code >= 0 ? r.time_code : NarrowCode(T);
                const int lc = SmallCode(r.small_code, r.label);
                // More than 255 attributes force the two-byte count; wide_count asks for it on
                // shorter lists too.
                const bool wide = r.wide_count || r.attrs.size() > 0xFF;
                // Bits 7-6 hold the id code, 5-4 the time code, 3-2 the label code, and bit 1 the
                // wide count. Id 5, T 300, label 0 and a short attribute list give 0x10, so T
                // takes two bytes and the id and label one each.
                w.u8(static_cast<uint8_t>((ic << 6) | (tc << 4) | (lc << 2) | (wide ? 2 : 0)));
                PutSized(w, r.id, SmallWidth(ic), "an id");
                PutSized(w, T, CodeWidth(tc), "a time offset");
                PutSized(w, r.label, SmallWidth(lc), "a label");
                PutCount(w, r.attrs.size(), wide);
            }
            PutAttrs(w, r.attrs);
            return;
        }
        case TransRecord::Kind::End:
        case TransRecord::Kind::Special: {
            const bool end = r.kind == TransRecord::Kind::End;
            w.u8(end ? 1 : 2);
            if (p9) {
                w.u8(0).word(r.id);
                // Only an end record carries a time; a special record goes straight from the id to
                // its attribute count.
                if (end) w.xtag(static_cast<uint32_t>(r.at >> 32), static_cast<uint32_t>(r.at));
                w.half(static_cast<uint16_t>(r.attrs.size()));
            } else {
                int ic = 0;
                id_field(r.id, ic);
                const bool wide = r.wide_count || r.attrs.size() > 0xFF;
                uint8_t m = static_cast<uint8_t>(ic << 6);
                uint64_t T = 0;
                int tc = 0;
                if (end) {
                    // The sum form stores at - time, so it is used only when that difference is
                    // not negative; otherwise the unsigned subtraction would wrap. For time 200
                    // and at 230 it stores 30 in one byte, where the plain form stores 430 in two.
                    const bool sum = r.end_as_sum && r.at >= r.time;
                    T = sum ? r.at - r.time : OffsetFor(r.time, r.at, r.far_offset);
                    tc = r.time_code >= 0 ? r.time_code : NarrowCode(T);
                    // Bit 3 marks the sum form, so the wide-count flag of an end record sits in
                    // bit 2.
                    m |= static_cast<uint8_t>((tc << 4) | (sum ? 0x08 : 0) | (wide ? 0x04 : 0));
                } else {
                    // A special record has no time code and keeps its wide-count flag in bit 1, as
                    // a begin record does.
                    m |= wide ? 0x02 : 0;
                }
                w.u8(m);
                PutSized(w, r.id, SmallWidth(ic), "an id");
                if (end) PutSized(w, T, CodeWidth(tc), "a time offset");
                PutCount(w, r.attrs.size(), wide);
            }
            PutAttrs(w, r.attrs);
            return;
        }
        case TransRecord::Kind::Relation: {
            w.u8(4);
            if (p9) {
                w.u8(0).word(r.rel_handle).word(r.id).word(r.related);
            } else {
                // For a relation, id_code forces the width of the handle, not of the owner id. The
                // owner and related ids take their narrowest width.
                const int hc = SmallCode(r.id_code, r.rel_handle);
                const int oc = SmallCode(-1, r.id), rc = SmallCode(-1, r.related);
                w.u8(static_cast<uint8_t>((hc << 6) | (oc << 4) | (rc << 2)));
                PutSized(w, r.rel_handle, SmallWidth(hc), "a relation handle");
                PutSized(w, r.id, SmallWidth(oc), "an owner id");
                PutSized(w, r.related, SmallWidth(rc), "a related id");
            }
            return;
        }
        // Label records have one encoding, with a mask byte, whichever pattern the run has.
        case TransRecord::Kind::Label: {
            w.u8(6);
            const int ic = SmallCode(r.id_code, r.id), lc = SmallCode(r.small_code, r.label);
            w.u8(static_cast<uint8_t>((ic << 6) | (lc << 2)));
            PutSized(w, r.id, SmallWidth(ic), "an id");
            PutSized(w, r.label, SmallWidth(lc), "a label");
            return;
        }
    }
}

}  // namespace

// The other builders start from this one and then change the kind, so a field set here reaches
// them too.
TransRecord Begin(uint64_t time, uint32_t id, uint64_t at, uint32_t label, std::vector<TransAttr> attrs) {
    TransRecord r;
    r.kind = TransRecord::Kind::Begin;
    r.time = time;
    r.id = id;
    r.at = at;
    r.label = label;
    r.attrs = std::move(attrs);
    return r;
}
TransRecord End(uint64_t time, uint32_t id, uint64_t at, std::vector<TransAttr> attrs) {
    TransRecord r = Begin(time, id, at, 0, std::move(attrs));
    r.kind = TransRecord::Kind::End;
    return r;
}
// The at time stays 0 because the encoder does not write one for this kind.
TransRecord Special(uint64_t time, uint32_t id, std::vector<TransAttr> attrs) {
    TransRecord r = Begin(time, id, 0, 0, std::move(attrs));
    r.kind = TransRecord::Kind::Special;
    return r;
}
// The owner goes into r.id, which is where both the encoder and TransModel::apply look for it.
TransRecord Relation(uint64_t time, uint32_t owner, uint32_t handle, uint32_t related) {
    TransRecord r = Begin(time, owner, 0);
    r.kind = TransRecord::Kind::Relation;
    r.rel_handle = handle;
    r.related = related;
    return r;
}
TransRecord Label(uint64_t time, uint32_t id, uint32_t label) {
    TransRecord r = Begin(time, id, 0, label);
    r.kind = TransRecord::Kind::Label;
    return r;
}

// Only begin records add to record_times; the other kinds are written into the run without being
// listed there.
VcRun TransRun(uint8_t pattern, std::vector<TransRecord> records) {
    if (pattern != 9 && pattern != 28) Fail("transaction runs are of pattern 9 or 28");
    VcRun run;
    run.pattern = pattern;
    for (const TransRecord& r : records)
        if (r.kind == TransRecord::Kind::Begin) run.record_times.push_back(r.time);
    // The records are captured by value because the callback runs after this function has
    // returned. Encoding has to wait for the context, which supplies the starting time and the
    // byte order.
    run.records = [pattern, records](ByteWriter& w, const VcContext& ctx) {
        uint64_t running = ctx.time_base;
        for (const TransRecord& r : records) {
            PutRecordHeadOf(w, 0, running, r.time, r.seq, ctx);
            EncodeTrans(w, pattern, r);
        }
    };
    return run;
}

// Does the same as TransRun but writes its own record head, which carries a delta cycle and a
// group id next to the delta time.
VcRun TransDCRun(uint8_t pattern, std::vector<TransRecord> records) {
    if (pattern != 9 && pattern != 28) Fail("transaction runs are of pattern 9 or 28");
    VcRun run;
    run.pattern = pattern;
    for (const TransRecord& r : records)
        if (r.kind == TransRecord::Kind::Begin) run.record_times.push_back(r.time);
    run.records = [pattern, records](ByteWriter& w, const VcContext& ctx) {
        uint64_t running = ctx.time_base;
        for (const TransRecord& r : records) {
            // Equal times are allowed and give a delta of 0. An earlier time would make the
            // unsigned difference wrap.
            if (r.time < running) Fail("value change times must not go back within a run");
            const uint64_t delta = r.time - running;
            const int tc = NarrowCode(delta);
            // A derived code stops at 2, so code 3, which leaves the field out, can come only from
            // a forced dc_code. The group code works the same way.
            const int dc = r.dc_code >= 0 ? r.dc_code : std::min(NarrowCode(r.seq), 2);
            const int gc = r.group_code >= 0 ? r.group_code : std::min(NarrowCode(r.group), 2);
            // Bits 7-6 hold the delta cycle code, 5-4 the time code and 1-0 the group code. A
            // delta of 300 with cycle 0 and group 0 gives 0x10, then two bytes of time and one
            // byte for each of the others.
            w.u8(static_cast<uint8_t>((dc << 6) | (tc << 4) | gc));
            ByteWriter f(ctx.order);
            PutSized(f, delta, CodeWidth(tc), "delta time");
            if (dc < 3) PutSized(f, r.seq, CodeWidth(dc), "delta cycle");
            if (gc < 3) PutSized(f, r.group, CodeWidth(gc), "group id");
            w.bytes(f.take());
            // The next delta counts from this record, not from the time base.
            running = r.time;
            EncodeTrans(w, pattern, r);
        }
    };
    return run;
}

// Replays the records in stream order to build the expected state. Repeated calls add to the same
// maps and lists, so the order of calls matters when streams share transaction ids.
void TransModel::apply(uint32_t idcode, const std::vector<TransRecord>& records) {
    for (const TransRecord& r : records) {
        auto it = trans.find(r.id);
        switch (r.kind) {
            case TransRecord::Kind::Begin: {
                Trans t;
                t.begin = r.at;
                t.label = r.label;
                t.attrs = r.attrs;
                t.owner = idcode;
                // A second begin with the same id replaces the transaction, yet begins and owned_
                // keep an entry for both.
                trans[r.id] = t;
                begins.emplace_back(r.at, r.id);
                owned_.push_back({idcode, {r.at, r.id}});
                break;
            }
            case TransRecord::Kind::End:
            case TransRecord::Kind::Special:
                // An end or special record for an id not begun so far has no effect.
                if (it == trans.end()) break;
                // Attributes are added before the ended flag is set, so those of the first end
                // record count and those of later records do not. A later end record still moves
                // the end time.
                if (!it->second.ended) it->second.attrs.insert(it->second.attrs.end(), r.attrs.begin(), r.attrs.end());
                if (r.kind == TransRecord::Kind::End) {
                    it->second.end = r.at;
                    it->second.ended = true;
                }
                break;
            case TransRecord::Kind::Relation:
                // The relation is kept on the owner only; the related id need not be known.
                if (it != trans.end()) it->second.relations.emplace_back(r.rel_handle, r.related);
                break;
            case TransRecord::Kind::Label:
                if (it != trans.end()) it->second.label = r.label;
                break;
            case TransRecord::Kind::Raw:
                break;
        }
    }
}

std::vector<uint32_t> TransModel::walk_order(uint32_t idcode) const {
    std::vector<std::pair<uint64_t, uint32_t>> v;
    for (const auto& o : owned_)
        if (o.first == idcode) v.push_back(o.second);
    // The stable sort keeps transactions with the same begin time in the order they were applied.
    // Begins (50, id 1), (20, id 2), (50, id 3) give 2, 1, 3.
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<uint32_t> out;
    for (const auto& e : v) out.push_back(e.second);
    return out;
}

// Sorts the same entries by the same key as walk_order, so element i here is the begin time of
// element i there.
std::vector<uint64_t> TransModel::walk_times(uint32_t idcode) const {
    std::vector<uint64_t> out;
    for (const auto& o : owned_)
        if (o.first == idcode) out.push_back(o.second.first);
    std::stable_sort(out.begin(), out.end());
    return out;
}

// Builds the body and the low flag bits together, since the flags tell which parts are present:
// bit 1 the grade, bits 3-2 the hit code. A grade with hit code 1 sets 0x06.
ValueRecord CoverageValue(uint64_t time, std::optional<double> grade, uint32_t hit, int hit_code, uint32_t order,
                          uint32_t seq) {
    ValueRecord r;
    r.time = time;
    r.seq = seq;
    ByteWriter w(order);
    if (grade) {
        r.low |= 0x02;
        w.real(*grade);
    }
    if (hit_code < 0 || hit_code > 3) Fail("hit count code out of range");
    r.low |= static_cast<uint8_t>(hit_code << 2);
    // Codes 0 and 3 write no count, so for them the hit argument leaves no trace in the body.
    if (hit_code == 1) w.half(static_cast<uint16_t>(hit));
    if (hit_code == 2) w.word(hit);
    r.body = w.take();
    return r;
}

VcRun ValueRecordRun(uint8_t pattern, uint32_t size, std::vector<ValueRecord> records) {
    VcRun run;
    run.pattern = pattern;
    for (const ValueRecord& r : records) run.record_times.push_back(r.time);
    run.records = [pattern, size, records](ByteWriter& w, const VcContext& ctx) {
        // Pattern 15 has no run prefix; its records start at once. Other patterns get a zero byte
        // and the value size first.
        if (pattern != 15) w.u8(0).word(size);
        uint64_t running = ctx.time_base;
        for (const ValueRecord& r : records) {
            // The flags in r.low go into the head, so they must match the body that follows.
            PutRecordHeadOf(w, r.low, running, r.time, r.seq, ctx);
            w.bytes(r.body);
        }
    };
    return run;
}

}  // namespace qwaxgen
