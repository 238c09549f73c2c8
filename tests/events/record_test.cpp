// Event records read back by id: a table of encodings (every width code,
// dense, sparse, string and packed fields, relations, call-stack offsets) in
// the plain and the block form and in every byte order; the block form's
// end-id lookup and its block reads.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "event_fixture.h"

namespace {

using namespace eventtest;

// Stream 1: no dense fields; 2: nine; 3: a string and a packed string.
const std::vector<std::vector<uint32_t>> kStreams = {
    {}, {100, 101, 102, 105, 100, 100, 100, 100, 101}, {103, 104}};
// Records refer to these strings by index, so the order matters: label 1 reads back as "label-a",
// string field value 3 as "text", and the packed indexes 4, 5 and 6 as "p0", "p1" and "p2". A new
// string belongs at the end.
const std::vector<std::string> kStrings = {"zero", "label-a", "label-b", "text", "p0", "p1", "p2"};

// One table entry: make builds the record for a given form and byte order, and check looks at the
// element read back. Both arguments are needed because string values are encoded differently per
// form and their index words per order.
struct Row {
    std::string what;
    std::function<EventRecord(EventForm form, uint32_t order)> make;
    std::function<void(const qwrEventDataElem& e)> check;
};

// For string indexes, which the reader must convert from the file's byte order. Opaque field
// values use Le instead and are expected back unconverted.
Bytes Word(uint32_t v, uint32_t order) { return EncodeWord(v, order); }

// A row's position becomes its event id in the test below, so rows may be added freely, but an
// explicit end id should stay clear of the row indexes.
std::vector<Row> Rows() {
    std::vector<Row> rows;
    rows.push_back({"flags 0 and 1 zero: narrowest fields, end from begin",
                    [](EventForm, uint32_t) {
                        EventRecord r;
                        // Neither an end time nor an end id is set, so the check expects the end
                        // time to equal this 5 and the end id to equal the event's own id.
                        r.begin = 5;
                        r.label = 1;
                        r.owner = 1;
                        return r;
                    },
                    [](const qwrEventDataElem& e) {
                        EXPECT_EQ(U64(e.begin_time), 5u);
                        EXPECT_EQ(U64(e.end_time), 5u);
                        EXPECT_EQ(e.end_id, e.id);
                        EXPECT_EQ(Str(e.label), "label-a");
                        EXPECT_EQ(e.owner_idcode, 1);
                        EXPECT_EQ(e.type, 0);
                        EXPECT_EQ(e.callstack, nullptr);
                        EXPECT_EQ(e.dense_values, nullptr);
                        EXPECT_EQ(e.sparse_fields, nullptr);
                        EXPECT_EQ(e.sparse_count, 0u);
                        EXPECT_EQ(e.relations, nullptr);
                    }});
    rows.push_back({"every wide code: 8-byte times and end id, 2-byte label, 4-byte owner",
                    [](EventForm, uint32_t) {
                        EventRecord r;
                        // The two halves differ (high word 1, low word 2), so a reader that swaps
                        // or drops one of them fails the check on H and L.
                        r.begin = 0x100000002ull;
                        // A code c stands for 1 << c bytes here: 3 gives the 8-byte times and end
                        // id, 1 the 2-byte label, 2 the 4-byte owner.
                        r.begin_code = 3;
                        r.end = 0x300000004ull;
                        r.end_code = 3;
                        // Needs more than 32 bits, so an end id cut to 4 bytes would come back as
                        // 0x56789ABC.
                        r.end_id = 0x123456789ABCll;
                        r.end_id_code = 3;
                        r.label = 2;
                        r.label_code = 1;
                        r.owner = 1;
                        r.owner_code = 2;
                        r.type = 7;
                        return r;
                    },
                    [](const qwrEventDataElem& e) {
                        EXPECT_EQ(e.begin_time.H, 1u);
                        EXPECT_EQ(e.begin_time.L, 2u);
                        EXPECT_EQ(U64(e.end_time), 0x300000004ull);
                        EXPECT_EQ(e.end_id, 0x123456789ABCll);
                        EXPECT_EQ(Str(e.label), "label-b");
                        EXPECT_EQ(e.type, 7);
                    }});
    rows.push_back({"4-byte end id 0xFFFFFFFF is -1, 4-byte begin 0xFFFFFFFF is not",
                    [](EventForm, uint32_t) {
                        EventRecord r;
                        // The same 32 bits as the stored end id below. Times widen without a sign,
                        // giving H 0 and L 0xFFFFFFFF, while the end id widens to -1.
                        r.begin = 0xFFFFFFFFu;
                        r.begin_code = 2;
                        r.end = 0x1234;
                        r.end_code = 1;
                        r.end_id = -1;
                        r.end_id_code = 2;
                        r.owner = 1;
                        r.owner_code = 1;
                        return r;
                    },
                    [](const qwrEventDataElem& e) {
                        EXPECT_EQ(e.begin_time.H, 0u);
                        EXPECT_EQ(e.begin_time.L, 0xFFFFFFFFu);
                        EXPECT_EQ(e.end_id, -1);
                        EXPECT_EQ(U64(e.end_time), 0x1234u);
                        // The row sets no label, which reads back as string 0.
                        EXPECT_EQ(Str(e.label), "zero");
                    }});
    rows.push_back({"nine dense fields: two presence bytes, size -4 takes nothing",
                    [](EventForm, uint32_t order) {
                        EventRecord r;
                        // Owner 2 is the stream with nine dense fields, so the dense list below
                        // must have nine entries, in the order of that stream's fields.
                        r.owner = 2;
                        r.label = 3;
                        // nullopt is a field that is absent, while the empty Bytes is a field that
                        // is present with size -4. Nine fields need nine presence bits, so the
                        // last value is found through the second presence byte.
                        r.dense = {Le({0xA1, 0xB2, 0xC3, 0xD4}), std::nullopt, Le({1, 2, 3, 4, 5, 6, 7, 8}),
                                   Bytes{}, std::nullopt, Le({9, 9, 9, 9}), std::nullopt, std::nullopt,
                                   Le({0x55, 0x66})};
                        (void)order;
                        return r;
                    },
                    [](const qwrEventDataElem& e) {
                        ASSERT_NE(e.dense_values, nullptr);
                        unsigned char* const* v = e.dense_values;
                        ASSERT_NE(v[0], nullptr);
                        // The expected bytes are the same in every byte order: the reader hands
                        // out these values without converting them.
                        EXPECT_EQ(Bytes(v[0], v[0] + 4), Le({0xA1, 0xB2, 0xC3, 0xD4})) << "kept as stored";
                        // An absent field keeps its slot as a null pointer, so an index into
                        // dense_values is the field's position in the stream.
                        EXPECT_EQ(v[1], nullptr);
                        ASSERT_NE(v[2], nullptr);
                        EXPECT_EQ(Bytes(v[2], v[2] + 8), Le({1, 2, 3, 4, 5, 6, 7, 8}));
                        EXPECT_EQ(v[3], nullptr) << "element size -4 has no value";
                        EXPECT_EQ(v[4], nullptr);
                        ASSERT_NE(v[5], nullptr);
                        EXPECT_EQ(Bytes(v[5], v[5] + 4), Le({9, 9, 9, 9}));
                        EXPECT_EQ(v[6], nullptr);
                        EXPECT_EQ(v[7], nullptr);
                        // This value is found in the right place only if the absent fields and the
                        // size -4 field before it took up no value bytes.
                        ASSERT_NE(v[8], nullptr);
                        EXPECT_EQ(Bytes(v[8], v[8] + 2), Le({0x55, 0x66}));
                    }});
    rows.push_back({"string field copied, packed string field points into the string values",
                    [](EventForm form, uint32_t order) {
                        EventRecord r;
                        r.owner = 3;
                        // The plain form stores a string in its element size.
                        r.dense = {EventStringValue(3, order, form == EventForm::Block ? 4 : 8),
                                   [&] {
                                       // The indexes 4, 6, 5 are out of order on purpose: the
                                       // check expects "p0", "p2", "p1", so a reader that sorts
                                       // them or takes consecutive strings fails.
                                       Bytes b = Word(4, order), c = Word(6, order), d = Word(5, order);
                                       b.insert(b.end(), c.begin(), c.end());
                                       b.insert(b.end(), d.begin(), d.end());
                                       return b;
                                   }()};
                        return r;
                    },
                    [](const qwrEventDataElem& e) {
                        ASSERT_NE(e.dense_values, nullptr);
                        EXPECT_STREQ(reinterpret_cast<const char*>(e.dense_values[0]), "text");
                        // A packed string value is handed out as an array of char pointers, one
                        // per stored index, where a plain string field's value is the text itself.
                        auto** p = reinterpret_cast<char**>(e.dense_values[1]);
                        ASSERT_NE(p, nullptr);
                        EXPECT_EQ(Str(p[0]), "p0");
                        EXPECT_EQ(Str(p[1]), "p2");
                        EXPECT_EQ(Str(p[2]), "p1");
                    }});
    rows.push_back({"sparse fields with 2- and 4-byte idcodes, a string among them",
                    [](EventForm form, uint32_t order) {
                        EventRecord r;
                        r.owner = 1;
                        // The second member selects the 4-byte idcode. 7000 would fit in 2 bytes
                        // too, so the width comes from this flag and not from the value. The last
                        // field carries no value, yet it counts towards sparse_count and reads
                        // back with a null value.
                        r.sparse = {{100, false, EncodeWord(77, order)},
                                    {7000, true, Le({1, 2, 3, 4})},
                                    {103, false, EventStringValue(1, order, form == EventForm::Block ? 4 : 8)},
                                    {105, false, {}}};
                        return r;
                    },
                    [](const qwrEventDataElem& e) {
                        ASSERT_EQ(e.sparse_count, 4u);
                        EXPECT_EQ(e.sparse_fields[0].field_idcode, 100);
                        EXPECT_EQ(e.sparse_fields[1].field_idcode, 7000);
                        EXPECT_EQ(Bytes(e.sparse_fields[1].value, e.sparse_fields[1].value + 4), Le({1, 2, 3, 4}));
                        EXPECT_STREQ(reinterpret_cast<const char*>(e.sparse_fields[2].value), "label-a");
                        EXPECT_EQ(e.sparse_fields[3].value, nullptr);
                    }});
    rows.push_back({"relations: an expected value and a named one",
                    [](EventForm, uint32_t) {
                        EventRecord r;
                        r.owner = 1;
                        // 70000 does not fit 16 bits and 300 does not fit 8, so a value read too
                        // narrow shows up as 4464 or 44.
                        r.relations = {{0, 5, 70000, std::nullopt}, {1, 300, 2, std::string("peer")}};
                        return r;
                    },
                    [](const qwrEventDataElem& e) {
                        ASSERT_EQ(e.relation_count, 2u);
                        EXPECT_EQ(e.relations[0].type, 0);
                        EXPECT_EQ(e.relations[0].first, 5u);
                        EXPECT_EQ(e.relations[0].second, 70000u);
                        // A relation without a name gives a null pointer, not an empty string.
                        EXPECT_EQ(e.relations[0].name, nullptr);
                        EXPECT_EQ(e.relations[1].type, 1);
                        EXPECT_EQ(e.relations[1].first, 300u);
                        EXPECT_EQ(Str(e.relations[1].name), "peer");
                    }});
    rows.push_back({"type 1: begin and end call-stack offsets",
                    [](EventForm, uint32_t) {
                        EventRecord r;
                        r.owner = 1;
                        r.type = 1;
                        r.end_id = 1000;
                        r.end = 9;
                        r.cs_begin = 0x12345;
                        r.cs_end = 0x10;
                        r.cs_end_code = 3;
                        return r;
                    },
                    [](const qwrEventDataElem& e) {
                        ASSERT_NE(e.callstack, nullptr);
                        // The comparison is exact: the terms add up to 0x3E, and a missing or
                        // extra bit fails.
                        EXPECT_EQ(e.callstack_flags, 0x4 | 0x2 | 0x8 | 0x30);
                        // The event type decides what callstack points to: a type 1 event has the
                        // struct with begin and end offsets, the type 2 event of the next row the
                        // one with a single offset. A cast to the wrong one misreads the memory.
                        const auto* cs = static_cast<const qwrEventCallStackData*>(e.callstack);
                        EXPECT_EQ(cs->begin_off.word[0], 0x12345u);
                        EXPECT_EQ(cs->end_off.word[0], 0x10u);
                        // Reading the record fills in the offsets; the frames themselves are not
                        // loaded by it.
                        EXPECT_EQ(cs->begin_frames, nullptr);
                        EXPECT_EQ(e.end_id, 1000);
                    }});
    rows.push_back({"other type: one call-stack offset",
                    [](EventForm, uint32_t) {
                        EventRecord r;
                        r.owner = 1;
                        r.type = 2;
                        r.cs_begin = 77;
                        return r;
                    },
                    [](const qwrEventDataElem& e) {
                        ASSERT_NE(e.callstack, nullptr);
                        EXPECT_EQ(e.callstack_flags, 4);
                        EXPECT_EQ(static_cast<const qwrEventCallStackDataOne*>(e.callstack)->off.word[0], 77u);
                    }});
    return rows;
}

std::string OrderName(uint32_t order) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", order);
    return b;
}

// Three byte orders times two forms give six files, each holding the same rows, so a row's check
// must hold whatever the form or order.
TEST(EventRecords, EveryEncodingReadsBackByIdInBothFormsAndEveryOrder) {
    const std::vector<Row> rows = Rows();
    for (uint32_t order : {kHostOrder, kHalfSwapOrder, kReversedOrder}) {
        for (EventForm form : {EventForm::Plain, EventForm::Block}) {
            SCOPED_TRACE(OrderName(order) + (form == EventForm::Plain ? " plain" : " block"));
            EventFile f(order);
            // Compressed blocks with checksums in one of the orders.
            if (order == kReversedOrder) f.header().fixed().set(hdr_fixed::blk_config_num, 9);
            f.base(kStreams, kStrings);
            std::vector<EventRecord> recs;
            for (size_t i = 0; i < rows.size(); ++i) {
                recs.push_back(rows[i].make(form, order));
                // The id has to equal the row index, because the entries below are filled by
                // position and the lookups go by that index.
                recs.back().id = static_cast<int64_t>(i);
            }
            // One entry per event id. In the plain form it is the position that plain() returned
            // for the record, in the block form the index of the block holding it.
            std::vector<int64_t> entries;
            if (form == EventForm::Plain) {
                entries = f.plain(recs);
            } else {
                // With nine rows half is 4: block 0 takes ids 0 to 3, block 1 takes ids 4 to 8,
                // and the entries become 0,0,0,0,1,1,1,1,1.
                const size_t half = recs.size() / 2;
                f.blocks({std::vector<EventRecord>(recs.begin(), recs.begin() + static_cast<long>(half)),
                          std::vector<EventRecord>(recs.begin() + static_cast<long>(half), recs.end())});
                for (size_t i = 0; i < recs.size(); ++i) entries.push_back(i < half ? 0 : 1);
            }
            f.offsets(entries, 3);
            ASSERT_EQ(f.open(), 0);
            for (size_t i = 0; i < rows.size(); ++i) {
                SCOPED_TRACE(rows[i].what);
                // Reset for each row, so a lookup that returns 0 without setting the pointer is
                // caught instead of passing on the previous row's element.
                qwrEventDataElem* e = nullptr;
                ASSERT_EQ(f.disk().GetEventDataById(static_cast<int64_t>(i), e), 0);
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(e->id, static_cast<int64_t>(i));
                rows[i].check(*e);
            }
        }
    }
}

// Block form: one decode yields every record of the block; an end id is
// found without a read; a repeat reads nothing.
TEST(EventRecords, BlockDecodeFillsTheTableAndEndIdsNeedNoRead) {
    EventFile f;
    f.base({{}}, {"l"});
    // Times follow from the id, begin at id * 10 and end 5 later, so event 4 runs from 40 to 45.
    // Without an end the event ends at its own id.
    auto rec = [](int64_t id, std::optional<int64_t> end) {
        EventRecord r;
        r.id = id;
        r.owner = 1;
        r.end_id = end;
        r.begin = static_cast<uint64_t>(id) * 10;
        r.end = static_cast<uint64_t>(id) * 10 + 5;
        return r;
    };
    f.blocks({{rec(0, 6), rec(1, std::nullopt), rec(2, std::nullopt)}, {rec(3, std::nullopt), rec(4, 5)}});
    // Seven entries for five records: an end id gets the block of the event it ends, so 5 leads to
    // block 1 and 6 to block 0.
    f.offsets({0, 0, 0, 1, 1, 1, 0});  // 5 and 6: end ids of events 4 and 0
    ASSERT_EQ(f.open(), 0);
    qwrEventDataElem* e = nullptr;
    ASSERT_EQ(f.disk().GetEventDataById(1, e), 0);
    EXPECT_EQ(f.blockReads(), 1u);
    // The other records of block 0 came with it.
    for (int64_t id : {0, 2}) {
        ASSERT_EQ(f.disk().GetEventDataById(id, e), 0);
        EXPECT_EQ(e->id, id);
    }
    // Id 6 ends event 0, whose block is decoded: no read.
    ASSERT_EQ(f.disk().GetEventDataById(6, e), 0);
    EXPECT_EQ(e->id, 0);
    // Still the one read of the first lookup, which covers the lookups of 0, 2 and 6 together.
    EXPECT_EQ(f.blockReads(), 1u);
    ASSERT_EQ(f.disk().GetEventDataById(3, e), 0);
    EXPECT_EQ(e->id, 3);
    // Event 3 lies in block 1, which costs the second and last read of the test.
    EXPECT_EQ(f.blockReads(), 2u);
    ASSERT_EQ(f.disk().GetEventDataById(5, e), 0);
    // Asked for 5, the reader returns the event that ends there, so the id in the element differs
    // from the id asked.
    EXPECT_EQ(e->id, 4);
    EXPECT_EQ(U64(e->end_time), 45u);
    EXPECT_EQ(f.blockReads(), 2u);
    ASSERT_EQ(f.disk().GetEventDataById(4, e), 0);
    EXPECT_EQ(f.blockReads(), 2u);
}

// The plain form: a group found by the end id of the event it holds.
TEST(EventRecords, PlainGroupMayEndTheEventAsked) {
    EventFile f;
    f.base({{}}, {"l"});
    EventRecord a;
    a.id = 0;
    a.owner = 1;
    a.end_id = 1;
    a.end = 20;
    const std::vector<int64_t> pos = f.plain({a});
    // Ids 0 and 1 share one position, so the group found for id 1 holds a record whose own id is 0
    // and matches through its end id.
    f.offsets({pos[0], pos[0]});
    ASSERT_EQ(f.open(), 0);
    qwrEventDataElem* e = nullptr;
    ASSERT_EQ(f.disk().GetEventDataById(1, e), 0);
    EXPECT_EQ(e->id, 0);
    qwrEventDataElem* again = nullptr;
    ASSERT_EQ(f.disk().GetEventDataById(0, again), 0);
    EXPECT_EQ(again, e) << "one record for the event";
}

// With extended idcodes an owner of width code 0 takes 8 bytes (the low 32
// bits count), in records and in the count area.
TEST(EventRecords, ExtendedIdcodes) {
    for (EventForm form : {EventForm::Plain, EventForm::Block}) {
        EventFile f;
        // Set before any record is encoded, since the owner's width depends on it; the assertion
        // on ext() confirms that the fixture has taken it up.
        f.header().extend_close().set(hdr_xclose::extend_idcode_mask, 1);
        ASSERT_TRUE(f.ext());
        f.base(kStreams, kStrings);
        EventRecord r;
        r.owner = 0x500000002ull;  // low 32 bits: stream 2
        r.owner_code = 0;
        r.label = 2;
        // Stream 2 has nine dense fields, so nine entries are needed even though just the first
        // has a value.
        r.dense = std::vector<std::optional<Bytes>>(9, std::nullopt);
        r.dense[0] = Le({1, 2, 3, 4});
        if (form == EventForm::Plain) {
            f.offsets(f.plain({r}));
        } else {
            f.blocks({{r}});
            f.offsets({0});
        }
        EventCountOptions o;
        // The count area is encoded apart from the records and has to be told about the wide
        // idcodes itself, in agreement with the header bit.
        o.ext_idcode = true;
        // The idcode 0x700000001 has the low half 1, so its maximum delta of 9 is found under
        // idcode 1 below. The second list gives idcode 2 the count 5.
        f.counts(MakeEventCountArea({{0x700000001ull, 4, 9, 0}}, {{2, 5, 0}}, f.order(), o));
        ASSERT_EQ(f.open(), 0);
        qwrEventDataElem* e = nullptr;
        ASSERT_EQ(f.disk().GetEventDataById(0, e), 0);
        EXPECT_EQ(e->owner_idcode, 2);
        EXPECT_EQ(Str(e->label), "label-b");
        EXPECT_EQ(Bytes(e->dense_values[0], e->dense_values[0] + 4), Le({1, 2, 3, 4}));
        int64_t delta = 0;
        uint64_t count = 0;
        ASSERT_EQ(f.disk().GetEventStreamMaxDeltaIdByVarIdcode(1, delta), 0);
        EXPECT_EQ(delta, 9);
        ASSERT_EQ(f.disk().GetEventVarVCCountdByVarIdcode(2, count), 0);
        EXPECT_EQ(count, 5u);
    }
}

TEST(EventRecords, DenseFieldsOfStreams) {
    EventFile f;
    f.base(kStreams, kStrings);
    f.offsets({});
    ASSERT_EQ(f.open(), 0);
    int* arr = nullptr;
    // Starts at a wrong value, like count further down, so that the result is known to have been
    // written by the call.
    unsigned n = 7;
    ASSERT_EQ(f.disk().GetStreamDenseFieldArrByStreamId(2, arr, n), 0);
    ASSERT_EQ(n, 9u);
    EXPECT_EQ(arr[0], 100);
    EXPECT_EQ(arr[8], 101);
    // Stream 0 succeeds with an empty result. arr still points at stream 2's fields here, so the
    // call must clear it.
    ASSERT_EQ(f.disk().GetStreamDenseFieldArrByStreamId(0, arr, n), 0);
    EXPECT_EQ(arr, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(f.disk().GetStreamDenseFieldArrByStreamId(static_cast<int>(f.wire()), arr, n), -1)
        << "a wire is not an event stream";
    unsigned count = 9;
    EXPECT_EQ(f.disk().GetDynaDataElemCountByDTIdcode(600, count), 0);
    EXPECT_EQ(count, 0u);
}

}  // namespace

namespace {

using namespace eventtest;

// A plain record body of exactly 2 MiB is read; one byte more is refused.
TEST(EventRecords, PlainBodyOfTheLargestLength) {
    // 0 gives the longest body accepted, 1 the shortest one refused.
    for (uint32_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        EventFile f;
        f.base({{}}, {"l"});
        EventRecord r;
        r.owner = 1;
        r.relations = {{1, 1, 2, std::string("x")}};
        // Measured with a one-character name. The 12 bytes taken off do not count towards the body
        // length that the limit applies to.
        const size_t body = EncodePlainEventGroup(r, f.order()).size() - 12;
        // Pads the body to the limit. Were body 60, the name would get 2097093 characters, 2097092
        // more than before, and the body would be 2097152 bytes, plus extra.
        r.relations[0].name = std::string(1 + 0x200000 - body + extra, 'x');
        // Holds only while each added character adds one byte. If the encoding gains padding or a
        // length field that grows, this stops the test before it checks the wrong boundary.
        ASSERT_EQ(EncodePlainEventGroup(r, f.order()).size() - 12, 0x200000u + extra);
        f.offsets(f.plain({r}));
        ASSERT_EQ(f.open(), 0);
        qwrEventDataElem* e = nullptr;
        if (extra != 0) {
            EXPECT_EQ(f.disk().GetEventDataById(0, e), -1);
            continue;
        }
        ASSERT_EQ(f.disk().GetEventDataById(0, e), 0);
        ASSERT_EQ(e->relation_count, 1u);
        // Extra is 0 on this path, so the length is the one computed above without it; a name cut
        // short anywhere fails.
        EXPECT_EQ(std::string(e->relations[0].name).size(), 1 + 0x200000 - body);
    }
}

}  // namespace
