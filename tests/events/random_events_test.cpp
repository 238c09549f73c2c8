// Random event files read back through the reader object's public calls and
// compared with what the writer recorded. Each round draws from a seed: the
// byte order, the data area's form (plain record groups or compressed
// blocks, in a random order), the block configuration, the call-stack layout
// (single chunk or batch), extended idcodes, streams with dense fields of
// every form (plain bytes, strings, packed strings, no value bytes), and
// events with every width code, end parts (whose end id is an id of its own
// or lies outside the ids), sparse fields, relations and call stacks, some
// ids left unconfirmed. Every id is read in a random order, with its call
// stack and unconfirmed state, then read again; the event count area's
// maxima and counts are asked for every var.
//
// QWR_RANDOM_EVENTS_ROUNDS sets the number of rounds (default 40);
// QWR_RANDOM_EVENTS_SEED moves the first seed (a failure names its seed).
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "event_fixture.h"
#include "file/open_test_util.h"
#include "load/qwrRealObject.h"
#include "qwaxgen_sidetables.h"
#include "qwrObject.h"
#include "support/random_dump.h"

namespace {

using namespace eventtest;
using qwrtest::EnvNumber;

// Field types a stream or a sparse field may use (those of Forms() that
// decode).
const std::vector<int> kFieldTypes = {100, 101, 102, 103, 104, 105, 108, 7000};

// The narrowest width code of an unsigned value (0 one byte ... 3 eight).
int Narrowest(uint64_t v) { return v <= 0xFF ? 0 : v <= 0xFFFF ? 1 : v <= 0xFFFFFFFFull ? 2 : 3; }

// What one id names in the model.
struct IdEntry {
    enum Kind { Unconfirmed, Begin, End } kind = Unconfirmed;
    size_t event = 0;  // index into Round::events_
};

class Round {
public:
    explicit Round(uint64_t seed) : seed_(seed), rng_(seed) {
        order_ = Flip(2) ? kHostOrder : kReversedOrder;
        blocks_ = Flip(2);
        batch_ = Flip(2);
        ext_ = batch_ && Flip(3);
        static const unsigned kConfigs[] = {0, 2, 3, 7, 9};
        config_ = kConfigs[Below(5)];
    }

    uint32_t order() const { return order_; }
    // Where the event areas begin in the file (all of them lie behind it).
    uint64_t eventStart() const { return event_start_; }
    uint64_t idCount() const { return ids_.size(); }

    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": order " << std::hex << order_ << std::dec << (blocks_ ? " blocks" : " plain")
           << " config " << config_ << (batch_ ? " batch stacks" : " single stacks") << (ext_ ? " ext idcodes" : "")
           << ", " << ids_.size() << " ids";
        return os.str();
    }

    // Draws the content and writes the file; its path.
    std::string write(EventFile& f) {
        f.header().fixed().set(hdr_fixed::checkpoint, batch_ ? 68 : 16).set(hdr_fixed::blk_config_num, config_);
        if (batch_) f.header().fixed().set(hdr_fixed::has_extend_close, 1);
        if (ext_) f.header().extend_close().set(hdr_xclose::extend_idcode_mask, 1);
        drawStreams();
        drawStrings();
        f.base(streams_, strings_);
        event_start_ = f.gen().end();
        drawStacks();
        if (!stack_plan_.stacks.empty()) stack_offsets_ = WriteCallStacks(f.gen(), stack_plan_).offsets;
        drawEvents();
        writeEvents(f);
        writeCounts(f);
        if (batch_) writeSideTables(f);
        const std::string path = f.dir().file("random.qwax");
        f.gen().write(path);
        return path;
    }

    // Every id (and a few beyond them) in a random order, each checked at
    // once; then all of them again.
    void check(qwrRealObject& o) {
        EXPECT_EQ(o.qwrHasEventData(), 1);
        std::vector<int64_t> order;
        for (size_t i = 0; i < ids_.size(); ++i) order.push_back(static_cast<int64_t>(i));
        std::shuffle(order.begin(), order.end(), rng_);
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "first reads" : "read again");
            for (int64_t id : order) {
                checkId(o, id);
                if (::testing::Test::HasFailure()) return;
            }
        }
        for (int64_t absent : {static_cast<int64_t>(ids_.size()), static_cast<int64_t>(ids_.size()) + 3,
                               int64_t{-2}}) {
            SCOPED_TRACE("absent id " + std::to_string(absent));
            qwrEventDataElem* e = nullptr;
            EXPECT_NE(o.qwrGetEventDataById(absent, e), 0);
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(o.qwrIsUnconfirmedEvent(absent), 0);
        }
        checkCounts(o);
        checkSideTables(o);
    }

protected:
    bool Flip(unsigned n) { return Below(n) == 0; }
    uint64_t Below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
    // A value of random magnitude.
    uint64_t Value() {
        switch (Below(4)) {
            case 0: return Below(0x100);
            case 1: return Below(0x10000);
            case 2: return Below(0x100000000ull);
            default: return rng_();
        }
    }
    // A width code for v: the narrowest or a wider one (up to max).
    int CodeFor(uint64_t v, int max = 3) {
        const int low = Narrowest(v);
        return Flip(2) ? low : low + static_cast<int>(Below(static_cast<uint64_t>(max - low) + 1));
    }
    Bytes RandomBytes(size_t n) {
        Bytes b(n);
        for (auto& c : b) c = static_cast<uint8_t>(rng_());
        return b;
    }
    std::string Name() {
        std::string s;
        for (size_t n = 1 + Below(12); n > 0; --n) s.push_back(static_cast<char>('a' + Below(26)));
        return s;
    }

    void drawStreams() {
        for (size_t n = 1 + Below(4); n > 0; --n) {
            std::vector<uint32_t> fields;
            for (size_t k = Flip(4) ? 0 : Below(12); k > 0; --k) fields.push_back(kFieldTypes[Below(kFieldTypes.size())]);
            streams_.push_back(fields);
        }
    }
    void drawStrings() {
        // More than 256 strings now and then, so that labels take two bytes.
        const size_t n = Flip(4) ? 300 + Below(50) : 2 + Below(20);
        for (size_t i = 0; i < n; ++i) strings_.push_back("s" + std::to_string(i) + "-" + Name());
    }
    void drawStacks() {
        if (Flip(4)) return;
        for (size_t n = 1 + Below(6); n > 0; --n) stack_plan_.names.push_back(Name() + ".c");
        for (size_t n = 1 + Below(6); n > 0; --n) {
            std::vector<EventFrame> frames;
            for (size_t k = 1 + Below(Flip(8) ? 300 : 6); k > 0; --k)
                frames.push_back({static_cast<uint32_t>(Below(stack_plan_.names.size())), static_cast<uint32_t>(Value())});
            // Index and line widths: the narrowest, or a wider one.
            std::vector<int> indexCodes, lineCodes;
            for (const EventFrame& f : frames) {
                indexCodes.push_back(CodeFor(f.file, 2));
                lineCodes.push_back(CodeFor(f.line, 2));
            }
            stack_plan_.stacks.push_back(CallStackFrameData(frames, order_, indexCodes, lineCodes));
            stack_frames_.push_back(frames);
        }
        // The batch layout may bring the names in several triples.
        if (Flip(2)) {
            for (size_t left = stack_plan_.names.size(); left > 0;) {
                const size_t n = Flip(4) ? 0 : 1 + Below(left);
                stack_plan_.name_chunks.push_back(n);
                left -= n;
            }
        }
    }

    // A value of a field type as this round's form stores it.
    Bytes FieldValue(int type, bool shortStrings) {
        const qwrEventFieldForm form = Forms().at(type);
        if (form.elem_size == -4) return Bytes{};
        if (form.is_string && form.is_packed) {
            Bytes b;
            for (int k = 0; k < form.elem_size / 4; ++k) {
                const Bytes w = EncodeWord(static_cast<uint32_t>(Below(strings_.size())), order_);
                b.insert(b.end(), w.begin(), w.end());
            }
            return b;
        }
        if (form.is_string)
            return EventStringValue(static_cast<uint32_t>(Below(strings_.size())), order_,
                                    shortStrings ? 4 : static_cast<size_t>(form.elem_size));
        return RandomBytes(static_cast<size_t>(form.elem_size));
    }

    // An event of the given form (the block form stores a string field in
    // 4 bytes; an unfinished record carries frames and has no end part).
    EventRecord DrawEvent(int64_t id, EventForm form) {
        EventRecord r;
        r.id = id;
        r.begin = Value();
        r.begin_code = CodeFor(r.begin);
        r.label = static_cast<uint32_t>(Below(strings_.size()));
        r.label_code = CodeFor(r.label, 2);
        const size_t stream = Below(streams_.size());
        r.owner = stream + 1;
        if (ext_ && Flip(3)) {
            r.owner |= uint64_t{Below(0x10000)} << 32;  // high half ignored
            r.owner_code = 0;
        } else {
            r.owner_code = ext_ ? 1 + static_cast<int>(Below(2)) : CodeFor(r.owner, 2);
        }
        r.type = static_cast<uint8_t>(Flip(3) ? 1 : Below(5));
        for (uint32_t type : streams_[stream])
            r.dense.push_back(Flip(4) ? std::nullopt : std::optional<Bytes>(FieldValue(static_cast<int>(type), form == EventForm::Block)));
        for (size_t n = Flip(2) ? 0 : Below(10); n > 0; --n) {
            EventSparse s;
            s.idcode = static_cast<uint32_t>(kFieldTypes[Below(kFieldTypes.size())]);
            s.wide = Flip(2);
            s.value = FieldValue(static_cast<int>(s.idcode), form == EventForm::Block);
            r.sparse.push_back(s);
        }
        if (form == EventForm::Unfinished && !stack_frames_.empty() && Flip(2)) {
            // Frames of a drawn stack, or none at all.
            auto frames = [&] {
                return Flip(5) ? std::vector<EventFrame>{} : stack_frames_[Below(stack_frames_.size())];
            };
            const bool begin = r.type != 1 || !Flip(3);
            if (begin) r.frames_begin = frames();
            if (r.type == 1 && (!begin || Flip(2))) r.frames_end = frames();
        } else if (form != EventForm::Unfinished && !stack_offsets_.empty() && Flip(2)) {
            const bool begin = r.type != 1 || !Flip(3);
            const bool end = r.type == 1 && (!begin || Flip(2));
            if (begin) {
                r.cs_begin = stack_offsets_[Below(stack_offsets_.size())];
                r.cs_begin_code = CodeFor(*r.cs_begin);
            }
            if (end) {
                r.cs_end = stack_offsets_[Below(stack_offsets_.size())];
                r.cs_end_code = CodeFor(*r.cs_end);
            }
        }
        for (size_t n = Flip(2) ? 0 : Below(4); n > 0; --n) {
            EventRelation rel;
            rel.type = static_cast<uint8_t>(Below(3));
            rel.first = static_cast<uint32_t>(Value());
            rel.second = static_cast<uint32_t>(Value());
            rel.first_code = CodeFor(rel.first, 2);
            rel.second_code = CodeFor(rel.second, 2);
            if (Flip(2)) rel.name = Name();
            r.relations.push_back(rel);
        }
        r.relation_part = r.relations.empty() && Flip(4);
        return r;
    }

    // Ids in a random order: each event takes one, an event whose end id
    // is an id of its own takes a second; some ids stay unconfirmed.
    void drawEvents() {
        const size_t n = 1 + Below(Flip(10) ? 400 : 40);
        std::vector<int64_t> slots(n);
        for (size_t i = 0; i < n; ++i) slots[i] = static_cast<int64_t>(i);
        std::shuffle(slots.begin(), slots.end(), rng_);
        ids_.assign(n, IdEntry{});
        for (size_t p = 0; p < n;) {
            if (Flip(10)) {
                ++p;  // unconfirmed
                continue;
            }
            const int64_t id = slots[p++];
            EventRecord r = DrawEvent(id, blocks_ ? EventForm::Block : EventForm::Plain);
            ids_[static_cast<size_t>(id)] = {IdEntry::Begin, events_.size()};
            if (p < n && Flip(3)) {
                const int64_t end = slots[p++];
                r.end_id = end;
                ids_[static_cast<size_t>(end)] = {IdEntry::End, events_.size()};
            } else if (Flip(3)) {
                // An end id no lookup names: beyond the ids, or negative.
                r.end_id = Flip(2) ? static_cast<int64_t>(n + 1 + Below(1000)) : -1 - static_cast<int64_t>(Below(3));
            }
            if (r.end_id) {
                r.end = Value();
                r.end_code = CodeFor(r.end);
                const int64_t e = *r.end_id;
                const int low = e >= 0 && e <= 0xFF ? 0 : e >= 0 && e <= 0xFFFF ? 1 : e >= INT32_MIN && e <= INT32_MAX ? 2 : 3;
                r.end_id_code = low == 3 || Flip(2) ? low : 3;
            }
            events_.push_back(r);
        }
    }

    void writeEvents(EventFile& f) {
        std::vector<size_t> stored(events_.size());
        for (size_t i = 0; i < stored.size(); ++i) stored[i] = i;
        std::shuffle(stored.begin(), stored.end(), rng_);
        std::vector<int64_t> position(events_.size(), -1);
        if (!blocks_) {
            std::vector<EventRecord> recs;
            for (size_t i : stored) recs.push_back(events_[i]);
            const std::vector<int64_t> pos = f.plain(recs);
            for (size_t k = 0; k < stored.size(); ++k) position[stored[k]] = pos[k];
        } else {
            std::vector<std::vector<EventRecord>> blocks;
            for (size_t k = 0; k < stored.size(); ++k) {
                if (blocks.empty() || Flip(6)) blocks.emplace_back();
                blocks.back().push_back(events_[stored[k]]);
                position[stored[k]] = static_cast<int64_t>(blocks.size() - 1);
            }
            if (blocks.empty()) blocks.emplace_back();
            f.blocks(blocks);
        }
        std::vector<int64_t> entries(ids_.size(), -1);
        for (size_t id = 0; id < ids_.size(); ++id)
            if (ids_[id].kind != IdEntry::Unconfirmed) entries[id] = position[ids_[id].event];
        f.offsets(entries, Flip(2) ? 0 : 1 + Below(ids_.size()), Flip(2));
    }

    void writeCounts(EventFile& f) {
        std::vector<EventStreamCount> streams;
        std::vector<EventVarCount> vars;
        for (size_t s = 0; s < streams_.size(); ++s) {
            if (Flip(3)) continue;
            EventStreamCount c;
            c.idcode = s + 1;
            c.count = Value();
            c.max_delta = Flip(5) ? -static_cast<int64_t>(Below(1000)) - 1 : static_cast<int64_t>(Value() >> 1);
            c.id_code = ext_ ? 1 + static_cast<int>(Below(2)) : CodeFor(c.idcode, 2);
            c.count_code = CodeFor(c.count);
            c.delta_code = c.max_delta < 0 ? 3 : CodeFor(static_cast<uint64_t>(c.max_delta));
            streams.push_back(c);
            stream_counts_[static_cast<int>(c.idcode)] = {c.count, c.max_delta};
        }
        EventVarCount w;
        w.idcode = f.wire();
        w.count = Value();
        w.count_code = CodeFor(w.count);
        w.id_code = ext_ ? 1 : kAuto;
        vars.push_back(w);
        var_counts_[static_cast<int>(w.idcode)] = w.count;
        count_table_ = true;
        EventCountOptions o;
        o.ext_idcode = ext_;
        f.counts(MakeEventCountArea(streams, vars, order_, o));
    }

    // Stream delta times of some streams (a stream listed twice keeps its
    // last record) and reason codes of some vars with the description
    // pairs, all naming string values.
    void writeSideTables(EventFile& f) {
        std::vector<StreamDeltaRecord> deltas;
        for (size_t n = Below(6); n > 0; --n) {
            StreamDeltaRecord r;
            r.idcode = 1 + Below(streams_.size());
            r.hi = static_cast<uint32_t>(Flip(2) ? 0 : Value());
            r.lo = static_cast<uint32_t>(Value());
            r.filler_before = Flip(4);
            deltas.push_back(r);
            deltas_[static_cast<int>(r.idcode)] = {r.hi, r.lo};
        }
        if (!deltas.empty())
            f.header().extend_close().set(hdr_xclose::ext_off0, f.gen().append(EncodeStreamDelta(deltas, order_, ext_)));
        if (Flip(3)) return;
        for (size_t n = Below(4); n > 0; --n)
            reason_pairs_.push_back({static_cast<uint32_t>(Below(strings_.size())), static_cast<uint32_t>(Below(strings_.size()))});
        std::vector<ReasonRecord> records;
        for (uint64_t idcode = 1; idcode <= f.wire(); ++idcode) {
            if (Flip(2)) continue;
            ReasonRecord r;
            r.idcode = idcode;
            for (size_t n = 1 + Below(9); n > 0; --n)
                r.codes.push_back(Flip(4) ? -1 : static_cast<int32_t>(Below(strings_.size())));
            records.push_back(r);
            reasons_[static_cast<int>(idcode)] = r.codes;
        }
        reason_vars_ = static_cast<int>(f.wire());
        f.header().extend_close().set(hdr_xclose::reason_code_uoff,
                                      f.gen().append(EncodeReasonArea(reason_pairs_, records, order_, ext_)));
    }

    void checkSideTables(qwrRealObject& o) {
        for (int idcode = 1; idcode <= reason_vars_; ++idcode) {
            SCOPED_TRACE("reason codes of " + std::to_string(idcode));
            int count = -5;
            char** codes = nullptr;
            char** descs = nullptr;
            unsigned* indexes = nullptr;
            const qwaxRC rc = o.qwrGetReasonCodeByIdcode(idcode, count, codes, descs, 0, &indexes);
            const auto it = reasons_.find(idcode);
            if (it == reasons_.end()) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(count, 0);
                continue;
            }
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(count, static_cast<int>(it->second.size()));
            for (int i = 0; i < count; ++i) {
                const int32_t want = it->second[static_cast<size_t>(i)];
                EXPECT_EQ(static_cast<int32_t>(indexes[i]), want) << i;
                EXPECT_EQ(Str(codes[i]), want < 0 ? "<null>" : strings_[static_cast<size_t>(want)]) << i;
            }
        }
        if (reason_vars_ != 0) {
            int count = -5;
            char** codes = nullptr;
            char** descs = nullptr;
            ASSERT_EQ(o.qwrGetReasonCodesDescription(count, codes, descs), 0);
            ASSERT_EQ(count, static_cast<int>(reason_pairs_.size()));
            for (int i = 0; i < count; ++i) {
                EXPECT_EQ(Str(codes[i]), strings_[reason_pairs_[static_cast<size_t>(i)].first]) << i;
                EXPECT_EQ(Str(descs[i]), strings_[reason_pairs_[static_cast<size_t>(i)].second]) << i;
            }
        }
        qwrtest::CaptureStd capture;
        const qwaxRC rc = o.qwrPrintStreamMaxDeltaTime();
        capture.Stop();
        EXPECT_EQ(rc, 0);
        std::string want;
        size_t lines = 0;
        for (const auto& [idcode, t] : deltas_) {
            const std::string line = "Stream id : " + std::to_string(idcode) + ", max delta time(H, L) : (" +
                                     std::to_string(static_cast<int>(t.first)) + ", " +
                                     std::to_string(static_cast<int>(t.second)) + ")\n";
            EXPECT_NE(capture.err().find(line), std::string::npos) << line << capture.err();
            ++lines;
        }
        EXPECT_EQ(static_cast<size_t>(std::count(capture.err().begin(), capture.err().end(), '\n')), lines)
            << capture.err();
    }

    // ---- checks ----------------------------------------------------------------------------

    const char* StringAt(const Bytes& stored, size_t at = 0) const {
        uint32_t idx = 0;
        std::memcpy(&idx, stored.data() + at, 4);
        if (order_ != kHostOrder) idx = __builtin_bswap32(idx);
        return strings_.at(idx).c_str();
    }

    void ExpectValue(int type, const unsigned char* got, const Bytes& stored) const {
        const qwrEventFieldForm form = Forms().at(type);
        if (form.elem_size == -4) {
            EXPECT_EQ(got, nullptr);
            return;
        }
        ASSERT_NE(got, nullptr);
        if (form.is_string && form.is_packed) {
            auto* const* ptrs = reinterpret_cast<const char* const*>(got);
            for (int k = 0; k < form.elem_size / 4; ++k)
                EXPECT_STREQ(ptrs[k], StringAt(stored, 4 * static_cast<size_t>(k))) << "packed " << k;
        } else if (form.is_string) {
            EXPECT_STREQ(reinterpret_cast<const char*>(got), StringAt(stored));
        } else {
            EXPECT_EQ(Bytes(got, got + stored.size()), stored);
        }
    }

    // A record as stored, or as an unfinished record of the list (end
    // unknown, frames in the record).
    void ExpectRecord(const qwrEventDataElem& e, const EventRecord& r, bool unfinished = false) const {
        EXPECT_EQ(e.id, r.id);
        EXPECT_EQ(e.end_id, r.end_id.value_or(unfinished ? QWR_EVENT_END_UNKNOWN : r.id));
        const uint64_t begin = r.begin_code == 2 ? (r.begin & 0xFFFFFFFFu) : r.begin;
        EXPECT_EQ(U64(e.begin_time), begin);
        EXPECT_EQ(U64(e.end_time), r.end_id ? r.end : begin);
        EXPECT_STREQ(e.label, strings_[r.label].c_str());
        EXPECT_EQ(e.owner_idcode, static_cast<int32_t>(static_cast<uint32_t>(r.owner)));
        EXPECT_EQ(e.type, r.type);
        const std::vector<uint32_t>& fields = streams_.at(static_cast<uint32_t>(r.owner) - 1);
        if (fields.empty()) {
            EXPECT_EQ(e.dense_values, nullptr);
        } else {
            ASSERT_NE(e.dense_values, nullptr);
            for (size_t i = 0; i < fields.size(); ++i) {
                SCOPED_TRACE("dense " + std::to_string(i));
                if (!r.dense[i])
                    EXPECT_EQ(e.dense_values[i], nullptr);
                else
                    ExpectValue(static_cast<int>(fields[i]), e.dense_values[i], *r.dense[i]);
            }
        }
        ASSERT_EQ(e.sparse_count, r.sparse.size());
        if (r.sparse.empty()) {
            EXPECT_EQ(e.sparse_fields, nullptr);
        }
        for (size_t i = 0; i < r.sparse.size(); ++i) {
            SCOPED_TRACE("sparse " + std::to_string(i));
            EXPECT_EQ(e.sparse_fields[i].field_idcode, static_cast<int32_t>(r.sparse[i].idcode));
            ExpectValue(static_cast<int>(r.sparse[i].idcode), e.sparse_fields[i].value, r.sparse[i].value);
        }
        const bool relPart = r.relation_part || !r.relations.empty();
        ASSERT_EQ(e.relation_count, r.relations.size());
        if (!relPart) {
            EXPECT_EQ(e.relations, nullptr);
        }
        for (size_t i = 0; i < r.relations.size(); ++i) {
            SCOPED_TRACE("relation " + std::to_string(i));
            const qwrEventRelation& g = e.relations[i];
            EXPECT_EQ(g.type, r.relations[i].type);
            EXPECT_EQ(g.first, r.relations[i].first);
            EXPECT_EQ(g.second, r.relations[i].second);
            EXPECT_EQ(Str(g.name), r.relations[i].name.value_or("<null>"));
        }
        const bool cs = unfinished ? (r.frames_begin || r.frames_end) : (r.cs_begin || r.cs_end);
        if (!cs) {
            EXPECT_EQ(e.callstack, nullptr);
        } else {
            ASSERT_NE(e.callstack, nullptr);
            if (r.type == 1) {
                uint8_t flags = 0;
                if (unfinished) {
                    flags = static_cast<uint8_t>((r.frames_begin ? 4 : 0) | (r.frames_end ? 8 : 0));
                } else {
                    if (r.cs_begin) flags |= static_cast<uint8_t>(4 | r.cs_begin_code);
                    if (r.cs_end) flags |= static_cast<uint8_t>(8 | (r.cs_end_code << 4));
                }
                EXPECT_EQ(e.callstack_flags, flags);
            } else {
                EXPECT_EQ(e.callstack_flags, 4);
            }
        }
    }

    // The frames the stack at logical offset `off` holds.
    const std::vector<EventFrame>& StackAt(uint64_t off) const {
        const auto it = std::find(stack_offsets_.begin(), stack_offsets_.end(), off);
        return stack_frames_.at(static_cast<size_t>(it - stack_offsets_.begin()));
    }

    void ExpectStack(qwrRealObject& o, int64_t id, const EventRecord& r, bool byEnd, bool unfinished = false) {
        qwaxEventCallStack* frames = nullptr;
        unsigned count = 0;
        const qwaxRC rc = o.qwrGetCallStackByEventIdcode(id, frames, count);
        if (unfinished ? !(r.frames_begin || r.frames_end) : !(r.cs_begin || r.cs_end)) {
            EXPECT_EQ(rc, -1) << "no call-stack part";
            return;
        }
        ASSERT_EQ(rc, 0);
        std::optional<std::vector<EventFrame>> want;
        if (unfinished) {
            want = r.type == 1 && byEnd ? r.frames_end : r.frames_begin;
        } else {
            const std::optional<uint64_t> off = r.type == 1 && byEnd ? r.cs_end : r.cs_begin;
            if (off) want = StackAt(*off);
        }
        if (!want) {
            EXPECT_EQ(frames, nullptr);
            EXPECT_EQ(count, 0u);
            return;
        }
        const std::vector<EventFrame>& f = *want;
        ASSERT_EQ(count, f.size());
        if (!f.empty()) {
            ASSERT_NE(frames, nullptr);
        }
        for (size_t k = 0; k < f.size(); ++k) {
            EXPECT_STREQ(frames[k].file_name, stack_plan_.names[f[k].file].c_str()) << "frame " << k;
            EXPECT_EQ(frames[k].line_no, f[k].line) << "frame " << k;
        }
    }

    void checkId(qwrRealObject& o, int64_t id) {
        const IdEntry& x = ids_[static_cast<size_t>(id)];
        SCOPED_TRACE("id " + std::to_string(id));
        qwrEventDataElem* e = nullptr;
        const qwaxRC rc = o.qwrGetEventDataById(id, e);
        if (x.kind == IdEntry::Unconfirmed) {
            EXPECT_EQ(rc, -30);
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(o.qwrIsUnconfirmedEvent(id), 1);
            qwaxEventCallStack* frames = nullptr;
            unsigned count = 0;
            EXPECT_EQ(o.qwrGetCallStackByEventIdcode(id, frames, count), -30);
            return;
        }
        ASSERT_EQ(rc, 0);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(o.qwrIsUnconfirmedEvent(id), 0);
        const EventRecord& r = events_[x.event];
        ExpectRecord(*e, r);
        ExpectStack(o, id, r, x.kind == IdEntry::End);
        // The record stays the one handed out.
        qwrEventDataElem* again = nullptr;
        ASSERT_EQ(o.qwrGetEventDataById(id, again), 0);
        EXPECT_EQ(again, e);
    }

    void checkCounts(qwrRealObject& o) {
        int64_t most = most_delta_;
        for (const auto& [idcode, c] : stream_counts_) most = std::max(most, c.second);
        long long delta = -7;
        ASSERT_EQ(o.qwrGetEventStreamMaxDeltaId(delta), 0);
        EXPECT_EQ(delta, most);
        for (int s = 1; s <= static_cast<int>(streams_.size()); ++s) {
            SCOPED_TRACE("stream " + std::to_string(s));
            const auto it = stream_counts_.find(s);
            long long d = -7;
            uint64_t n = 7;
            qwrtest::CaptureStd quiet;  // a miss prints its message
            const qwaxRC rd = o.qwrGetEventStreamMaxDeltaIdByVarIdcode(s, d);
            const qwaxRC rn = o.qwrGetEventVariableVCCountByVarIdcode(s, n);
            quiet.Stop();
            if (!count_table_) {
                // No count area with entries read yet: no table, every answer 0.
                EXPECT_EQ(rd, 0);
                EXPECT_EQ(d, 0);
                EXPECT_EQ(rn, 0);
                EXPECT_EQ(n, 0u);
                continue;
            }
            if (it == stream_counts_.end()) {
                EXPECT_EQ(rd, -1);
                EXPECT_EQ(rn, -1);
                continue;
            }
            ASSERT_EQ(rd, 0);
            EXPECT_EQ(d, it->second.second);
            ASSERT_EQ(rn, 0);
            EXPECT_EQ(n, it->second.first);
        }
        for (const auto& [idcode, count] : var_counts_) {
            uint64_t n = 7;
            ASSERT_EQ(o.qwrGetEventVariableVCCountByVarIdcode(idcode, n), 0);
            EXPECT_EQ(n, count);
        }
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    uint64_t event_start_ = 0;
    uint32_t order_ = kHostOrder;
    bool blocks_ = false, batch_ = false, ext_ = false;
    unsigned config_ = 0;
    std::vector<std::vector<uint32_t>> streams_;
    std::vector<std::string> strings_;
    CallStackSpec stack_plan_;
    std::vector<std::vector<EventFrame>> stack_frames_;
    std::vector<uint64_t> stack_offsets_;
    std::vector<EventRecord> events_;
    std::vector<IdEntry> ids_;
    std::map<int, std::pair<uint64_t, int64_t>> stream_counts_;  // idcode -> {count, max delta}
    std::map<int, uint64_t> var_counts_;
    int64_t most_delta_ = 0;  // the largest delta id ever written
    bool count_table_ = false;  // a count area with entries was written
    std::map<int, std::pair<uint32_t, uint32_t>> deltas_;  // stream idcode -> {high, low}
    std::vector<std::pair<uint32_t, uint32_t>> reason_pairs_;
    std::map<int, std::vector<int32_t>> reasons_;
    int reason_vars_ = 0;  // idcodes 1 .. reason_vars_ asked for their codes
};

// A file still being written whose events arrive in steps: at each step the
// writer raises the event count, stores some events (appending plain record
// groups or new blocks to the event companion and filling their offset
// entries) and rewrites the unfinished-events list (events begun but not
// stored, with their frames; now and then stored events too, which the
// reader must skip), changing the mark. After each step the reader polls the
// header, reads the unfinished events and checks every counted id: the
// stored record, the placeholder of an unfinished event, or an unconfirmed
// id.
class LiveRound : public Round {
public:
    // The live file keeps the fixture's block configuration and idcodes.
    // A damaged round damages one companion after each step's write and
    // only asks that every call fails or answers.
    explicit LiveRound(uint64_t seed, bool damaged = false) : Round(seed), damaged_(damaged) { ext_ = false; }

    std::string liveTrace() const { return trace() + ", " + std::to_string(steps_) + " steps"; }

    void run() {
        drawStreams();
        drawStrings();
        LiveEvents live(streams_, strings_, order_);
        Header20 h = live.header();
        drawStacks();
        if (!stack_plan_.stacks.empty()) {
            const LiveCallStacks cs = MakeLiveCallStacks(h, stack_plan_);
            WriteBytes(live.path() + ".call_stack", cs.call_stack);
            WriteBytes(live.path() + ".call_stack_data", cs.call_stack_data);
            stack_offsets_ = cs.offsets;
            h.flush().set(hdr_flush::has_call_stack, 1);
        }
        drawEvents();
        drawSteps();
        SCOPED_TRACE(liveTrace());
        qwrRealObject* o = nullptr;
        std::vector<std::vector<EventRecord>> blocks;
        std::vector<size_t> stored;  // events in the order they were stored
        std::vector<int64_t> position(events_.size(), -1);
        for (size_t k = 0; k < steps_; ++k) {
            SCOPED_TRACE("step " + std::to_string(k) + ", " + std::to_string(counts_[k]) + " ids");
            // The events stored by this step.
            std::vector<size_t> now;
            for (size_t e = 0; e < events_.size(); ++e)
                if (store_[e] == k) now.push_back(e);
            std::shuffle(now.begin(), now.end(), rng_);
            for (size_t e : now) {
                stored.push_back(e);
                if (blocks_) {
                    if (blocks.empty() || e == now.front() || Flip(4)) blocks.emplace_back();
                    blocks.back().push_back(events_[e]);
                    position[e] = static_cast<int64_t>(blocks.size() - 1);
                }
            }
            Bytes area;
            if (blocks_) {
                area = MakeBlockEventArea(blocks, h);
            } else {
                std::vector<EventRecord> recs;
                for (size_t e : stored) recs.push_back(events_[e]);
                const PlainEventArea a = MakePlainEventArea(recs, order_);
                area = a.bytes;
                for (size_t i = 0; i < stored.size(); ++i) position[stored[i]] = a.positions[i];
            }
            std::vector<int64_t> entries(counts_[k], -1);
            for (size_t id = 0; id < entries.size(); ++id)
                if (ids_[id].kind != IdEntry::Unconfirmed && store_[ids_[id].event] <= k)
                    entries[id] = position[ids_[id].event];
            std::vector<EventRecord> list;
            for (size_t e = 0; e < events_.size(); ++e) {
                if (begun_[e] <= k && (k < store_[e] || Flip(3))) {
                    list.push_back(unfinished_[e]);
                    listed_[e] = true;
                }
            }
            std::shuffle(list.begin(), list.end(), rng_);
            h.close().set(hdr_close::event_count, counts_[k]);
            h.flush().set(hdr_flush::total_event_data_blk_count, blocks_ ? blocks.size() : 0);
            h.flush().set(hdr_flush::need_read_unfinish_event_data, k + 1);
            WriteCompanion(live.path(), ".event_vc_data", h, area);
            WriteCompanion(live.path(), ".event_data_off", h, EventOffsetEntries(entries, order_));
            WriteCompanion(live.path(), ".unfinish_event_data", h, MakeUnfinishedEventList(list, order_));
            WriteCompanion(live.path(), ".vcc_delta", h, liveCounts());
            opentest::RewriteHeader(live.path(), h);
            if (damaged_) damage(live.path());
            if (o == nullptr) {
                std::string path = live.path();
                o = qwrRealOf(qwrObject::qwrOpen3(path.data()));
                ASSERT_NE(o, nullptr);
                ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
                o->data20->events->field_form = TestForm;
            } else {
                char finished = 9;
                ASSERT_EQ(o->qwrSyncHeader(finished), 0);
                EXPECT_EQ(finished, 0);
                (void)o->qwrSync(finished);  // reads the count area again
            }
            if (damaged_) {
                readAll(*o, k);
                continue;
            }
            // The reader reads the offset entries again when the event count
            // has grown: an entry that changes under the same count (an
            // event stored, no new one begun) is seen with the next growth.
            if (counts_[k] > held_) {
                held_ = counts_[k];
                seen_ = k;
            }
            ASSERT_EQ(o->qwrReadUnfinishEventData(), 0);
            checkStep(*o, k);
            checkCounts(*o);
            if (::testing::Test::HasFailure()) break;
        }
        if (o != nullptr) o->qwrClose();
    }

private:
    // Per step the event count; per event the step that stores it (steps_:
    // never) and the step from which the unfinished list holds it.
    void drawSteps() {
        steps_ = 2 + Below(4);
        const size_t n = ids_.size();
        counts_.clear();
        for (size_t k = 0; k + 1 < steps_; ++k) counts_.push_back(Below(n + 1));
        std::sort(counts_.begin(), counts_.end());
        counts_.push_back(n);
        auto visible = [&](size_t id) {
            size_t k = 0;
            while (counts_[k] <= id) ++k;
            return k;
        };
        for (size_t e = 0; e < events_.size(); ++e) {
            const size_t from = visible(static_cast<size_t>(events_[e].id));
            store_.push_back(from + Below(steps_ - from + 1));
            begun_.push_back(Flip(2) ? steps_ : from + Below(store_.back() - from + 1));
            EventRecord u = DrawEvent(events_[e].id, EventForm::Unfinished);
            unfinished_.push_back(u);
        }
        listed_.assign(events_.size(), false);
    }

    // The count area of this step: some streams with counts and largest
    // delta ids (an entry read before and not listed now stays as it was;
    // the file's largest delta id never falls).
    Bytes liveCounts() {
        std::vector<EventStreamCount> streams;
        for (size_t s = 0; s < streams_.size(); ++s) {
            if (Flip(2)) continue;
            EventStreamCount c;
            c.idcode = s + 1;
            c.count = Value();
            c.max_delta = Flip(5) ? -static_cast<int64_t>(Below(1000)) - 1 : static_cast<int64_t>(Value() >> 1);
            c.delta_code = c.max_delta < 0 ? 3 : kAuto;
            streams.push_back(c);
            stream_counts_[static_cast<int>(c.idcode)] = {c.count, c.max_delta};
            most_delta_ = std::max(most_delta_, c.max_delta);
        }
        if (!streams.empty()) count_table_ = true;
        return MakeEventCountArea(streams, {}, order_);
    }

    // Bytes of one event companion (behind its birth time) flipped, or the
    // companion cut.
    void damage(const std::string& path) {
        static const char* const kNames[] = {".unfinish_event_data", ".event_vc_data", ".event_data_off",
                                             ".call_stack", ".call_stack_data"};
        const std::string name = path + kNames[Below(5)];
        std::string bytes = qwrtest::ReadFile(name);
        if (bytes.size() <= 8) return;
        const auto at = [&] { return 8 + Below(bytes.size() - 8); };
        if (Flip(3)) {
            bytes.resize(at());
        } else {
            for (size_t n = 1 + Below(6); n > 0; --n) bytes[at()] ^= static_cast<char>(1u << Below(8));
        }
        qwrtest::WriteFile(name, bytes);
    }

    void readAll(qwrRealObject& o, size_t k) {
        qwrtest::CaptureStd quiet;
        (void)o.qwrReadUnfinishEventData();
        for (int64_t id = -1; id <= static_cast<int64_t>(counts_[k]) + 1; ++id) {
            qwrEventDataElem* e = nullptr;
            const qwaxRC rc = o.qwrGetEventDataById(id, e);
            EXPECT_EQ(rc == 0, e != nullptr) << "id " << id;
            qwaxEventCallStack* frames = nullptr;
            unsigned count = 0;
            if (o.qwrGetCallStackByEventIdcode(id, frames, count) == 0) {
                for (unsigned i = 0; i < count; ++i) (void)frames[i].line_no;
            }
            (void)o.qwrIsUnconfirmedEvent(id);
            (void)o.qwrDumpOneEventData(id);
        }
    }

    void checkStep(qwrRealObject& o, size_t k) {
        std::vector<int64_t> order;
        for (size_t i = 0; i < counts_[k]; ++i) order.push_back(static_cast<int64_t>(i));
        std::shuffle(order.begin(), order.end(), rng_);
        for (int64_t id : order) {
            SCOPED_TRACE("id " + std::to_string(id));
            const IdEntry& x = ids_[static_cast<size_t>(id)];
            qwrEventDataElem* e = nullptr;
            const qwaxRC rc = o.qwrGetEventDataById(id, e);
            const bool stored = x.kind != IdEntry::Unconfirmed && seen_ != kNever && store_[x.event] <= seen_;
            const bool begun = x.kind == IdEntry::Begin && listed_[x.event];
            EXPECT_EQ(o.qwrIsUnconfirmedEvent(id), stored ? 0 : 1);
            if (stored) {
                ASSERT_EQ(rc, 0);
                ASSERT_NE(e, nullptr);
                ExpectRecord(*e, events_[x.event]);
                ExpectStack(o, id, events_[x.event], x.kind == IdEntry::End);
            } else if (begun) {
                ASSERT_EQ(rc, 0) << "the placeholder";
                ASSERT_NE(e, nullptr);
                ExpectRecord(*e, unfinished_[x.event], true);
                ExpectStack(o, id, unfinished_[x.event], false, true);
            } else {
                EXPECT_EQ(rc, -30);
                EXPECT_EQ(e, nullptr);
            }
            if (::testing::Test::HasFailure()) return;
        }
        for (int64_t absent : {static_cast<int64_t>(counts_[k]), static_cast<int64_t>(counts_[k]) + 3}) {
            qwrEventDataElem* e = nullptr;
            EXPECT_NE(o.qwrGetEventDataById(absent, e), 0) << "absent id " << absent;
        }
    }

    bool damaged_ = false;
    static constexpr size_t kNever = SIZE_MAX;
    size_t steps_ = 0;
    size_t held_ = 0, seen_ = kNever;  // the count and the step of the reader's last read of the entries
    std::vector<size_t> counts_, store_, begun_;
    std::vector<bool> listed_;  // the unfinished list has held the event
    std::vector<EventRecord> unfinished_;
};

class RandomEvents : public ::testing::Test {
protected:
    void TearDown() override {
        qwrObject::purgeAllWrap();
        qwrObject::DestroyTaskCenterObj();
    }
};

TEST_F(RandomEvents, FinishedFilesReadBackAsWritten) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_EVENTS_ROUNDS", 40);
    const uint64_t first = EnvNumber("QWR_RANDOM_EVENTS_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round round(seed);
        EventFile f(round.order());
        std::string path = round.write(f);
        SCOPED_TRACE(round.trace());
        qwrObject* obj = qwrObject::qwrOpen3(path.data());
        ASSERT_NE(obj, nullptr);
        qwrRealObject* o = qwrRealOf(obj);
        ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
        o->data20->events->field_form = TestForm;
        round.check(*o);
        obj->qwrClose();
        if (HasFailure()) return;  // the first failing seed is enough
    }
}

TEST_F(RandomEvents, LiveFilesFollowTheWriter) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_LIVE_EVENTS_ROUNDS", 20);
    const uint64_t first = EnvNumber("QWR_RANDOM_EVENTS_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        LiveRound round(seed);
        round.run();
        if (HasFailure()) return;
    }
}

// Live rounds with one event companion damaged after each step.
TEST_F(RandomEvents, DamagedLiveFilesFailCleanly) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_LIVE_EVENT_DAMAGE_ROUNDS", 20);
    const uint64_t first = EnvNumber("QWR_RANDOM_EVENTS_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        LiveRound round(seed, true);
        round.run();
        if (HasFailure()) return;
    }
}

// Damaged variants of the random files: bytes of the event areas flipped,
// words there replaced by large counts, or the file cut inside them. Every
// id, its call stack and its dump must fail or answer; nothing may crash,
// hang or read past a buffer (run under ASan).
TEST_F(RandomEvents, DamagedFilesFailCleanly) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_EVENT_DAMAGE_ROUNDS", 40);
    const uint64_t first = EnvNumber("QWR_RANDOM_EVENTS_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round round(seed);
        EventFile f(round.order());
        std::string path = round.write(f);
        SCOPED_TRACE(round.trace());
        std::mt19937_64 rng(seed * 7919 + 1);
        std::string bytes = qwrtest::ReadFile(path);
        const uint64_t from = round.eventStart();
        ASSERT_LT(from, bytes.size());
        auto at = [&] { return from + rng() % (bytes.size() - from); };
        std::string what;
        switch (rng() % 3) {
            case 0:
                what = "flipped bytes";
                for (uint64_t n = 1 + rng() % 8; n > 0; --n) bytes[at()] ^= static_cast<char>(1u << (rng() % 8));
                break;
            case 1: {
                what = "large words";
                static const uint32_t kWords[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x00200001u, 0x10000000u, 0xFFFFu};
                for (uint64_t n = 1 + rng() % 3; n > 0; --n) {
                    const uint64_t p = at();
                    const uint32_t w = kWords[rng() % 5];
                    for (uint64_t k = 0; k < 4 && p + k < bytes.size(); ++k) bytes[p + k] = static_cast<char>(w >> (8 * k));
                }
                break;
            }
            default:
                what = "cut";
                bytes.resize(at());
                break;
        }
        SCOPED_TRACE(what);
        qwrtest::WriteFile(path, bytes);
        qwrtest::CaptureStd quiet;
        qwrObject* obj = qwrObject::qwrOpen3(path.data());
        if (obj == nullptr) continue;
        qwrRealObject* o = qwrRealOf(obj);
        if (o->qwrReadScopeVarTree() == 0 && o->data20 != nullptr && o->data20->events) {
            o->data20->events->field_form = TestForm;
            for (int64_t id = -1; id <= static_cast<int64_t>(round.idCount()) + 1; ++id) {
                qwrEventDataElem* e = nullptr;
                const qwaxRC rc = o->qwrGetEventDataById(id, e);
                EXPECT_EQ(rc == 0, e != nullptr) << "id " << id;
                qwaxEventCallStack* frames = nullptr;
                unsigned count = 0;
                if (o->qwrGetCallStackByEventIdcode(id, frames, count) == 0) {
                    for (unsigned k = 0; k < count; ++k) (void)frames[k].line_no;
                }
                (void)o->qwrIsUnconfirmedEvent(id);
                (void)o->qwrDumpOneEventData(id);
            }
            long long delta = 0;
            (void)o->qwrGetEventStreamMaxDeltaId(delta);
        }
        obj->qwrClose();
        quiet.Stop();
        if (HasFailure()) return;
    }
}

}  // namespace
