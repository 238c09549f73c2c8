// Coverage, list, obsolete-list and class-instance runs loaded through the
// public calls: every value as a handle reads it, and damaged runs failing
// the load with nothing left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "record_file.h"

namespace {

using namespace qwaxgen;
using namespace recordtest;

// Builds small files with the generator, loads them through the public calls and compares what a
// handle walks with the numbers written. One table pairs the writer of a run with a check of its
// raw value slots; the parameterised test puts all its rows into one session and loads them twice,
// in either byte order. A second table varies a record header to tell a refused run from an
// accepted one, and the last test asks for region data by time and sequence number. The idcodes in
// the tables must match the vars the tree hooks declare. P, the pointer size, is the step through
// the slots' pointer fields and arrays.
constexpr uint32_t P = sizeof(void*);

// Record bodies name a string by its index here, since the tests add them in this order: index 3
// reads back as "three". Reordering the list breaks the expected texts.
const std::vector<std::string> kStrings = {"zero", "one", "two", "three"};

// Vars: 10 coverage, 11 list of 4-byte ints with a key array of strings,
// 12 list of 2-byte units without key, 13 obsolete list (2-byte units),
// 14 instance of class 700 (an int and three strings), 15 instance of the
// attribute-less class 701, 16 obsolete list of strings.
void Vars(TreeBuilder& t) {
    auto var = [&](uint64_t id, uint8_t type, Emit extra, uint16_t dt = 0, uint8_t bpb = 0, int32_t l = 0, int32_t r = 0) {
        Var v;
        v.name = "v" + std::to_string(id);
        v.type = type;
        v.idcode = id;
        v.dtidcode = dt;
        v.bytes_per_bit = bpb;
        v.lbit = l;
        v.rbit = r;
        v.extra = extra;
        t.var(v);
    };
    var(10, 51, ExtraCoverage(0, "cov", 1, 0, 100.0, {}));
    var(11, 53, ExtraList(0, ListElem{4, 0, 0, 0, 2}, ListElem{63, 0, 0, 0, 2}));
    var(12, 53, ExtraList(2, ListElem{4, 0, 1, 0, 1}));
    // Bounds 1 to 0 make an element two units wide, so the four halves of this var's record are
    // two elements.
    var(13, 52, ExtraObsoleteList(4), 0, 1, 1, 0);
    var(14, 42, nullptr, 700);
    var(15, 42, nullptr, 701);
    var(16, 52, ExtraObsoleteList(63), 0, 2, 0, 0);
    // StreamFile::Tree defines attributes 600 and 602 before it calls this hook. Their order here
    // is the order of the values in a record body and of the pointers in the loaded array.
    t.data_type(DtClass(700, "c700", 0, {600, 602}));
    t.data_type(DtClass(701, "c701", 0, {}));
}

// Copies instead of casting because a list slot keeps its pointers right after a 4-byte count,
// where they need not be aligned.
template <class T>
T Load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Follows one level: gives the pointer stored at p, not p itself. Nested calls walk from slot to
// array to element.
const unsigned char* Ptr(const unsigned char* p) { return Load<const unsigned char*>(p); }

// A row is built without knowing the byte order, so its run takes the order as an argument while
// its check expects the same host values for both.
struct Row {
    const char* name;
    uint32_t idcode;
    std::function<VcRun(uint32_t order)> run;
    // Checks the walked values.
    std::function<void(const std::vector<std::pair<uint64_t, const unsigned char*>>&)> check;
};

std::vector<Row> Rows() {
    std::vector<Row> rows;
    rows.push_back({"coverage", 10,
                    [](uint32_t o) {
                        // The records at 5 and 7 carry no real number and must read as 0.0.
                        return ValueRecordRun(13, 16, {CoverageValue(5, std::nullopt, 0, 0, o),
                                                       CoverageValue(6, 0.75, 0, 0, o), CoverageValue(7, {}, 513, 1, o),
                                                       CoverageValue(9, -2.5, 0x12345678, 2, o)});
                    },
                    [](const auto& v) {
                        ASSERT_EQ(v.size(), 4u);
                        const double g[] = {0.0, 0.75, 0.0, -2.5};
                        const uint32_t h[] = {0, 0, 513, 0x12345678};
                        const uint64_t t[] = {5, 6, 7, 9};
                        for (size_t i = 0; i < 4; ++i) {
                            EXPECT_EQ(v[i].first, t[i]);
                            EXPECT_EQ(Load<double>(v[i].second), g[i]);
                            // The 4-byte number follows the 8-byte double in the slot.
                            EXPECT_EQ(Load<uint32_t>(v[i].second + 8), h[i]);
                        }
                    }});
    rows.push_back({"list with key array", 11,
                    [](uint32_t o) {
                        // The second body is count 2, the elements 70 and 80, then the key string
                        // indexes 3 and 1, which must come back as "three" and "one". The first
                        // body is a count of 0 and nothing more.
                        return ValueRecordRun(16, 12, {Rec(3, Words(o, {0})), Rec(4, Words(o, {2, 70, 80, 3, 1}))});
                    },
                    [](const auto& v) {
                        ASSERT_EQ(v.size(), 2u);
                        // Count 0: both arrays null.
                        EXPECT_EQ(Load<uint32_t>(v[0].second), 0u);
                        EXPECT_EQ(Ptr(v[0].second + 4), nullptr);
                        EXPECT_EQ(Ptr(v[0].second + 4 + P), nullptr);
                        ASSERT_EQ(Load<uint32_t>(v[1].second), 2u);
                        // The slot is a 4-byte count, the element array pointer and the key array
                        // pointer. With 8-byte pointers these lie at offsets 0, 4 and 12.
                        const unsigned char* a = Ptr(v[1].second + 4);
                        const unsigned char* k = Ptr(v[1].second + 4 + P);
                        ASSERT_NE(a, nullptr);
                        ASSERT_NE(k, nullptr);
                        // The array holds pointers to the elements, not the elements, hence the
                        // second step.
                        EXPECT_EQ(Load<uint32_t>(Ptr(a)), 70u);
                        EXPECT_EQ(Load<uint32_t>(Ptr(a + P)), 80u);
                        EXPECT_STREQ(reinterpret_cast<const char*>(Ptr(k)), "three");
                        EXPECT_STREQ(reinterpret_cast<const char*>(Ptr(k + P)), "one");
                    }});
    rows.push_back({"list without key array", 12,
                    [](uint32_t o) { return ValueRecordRun(16, 12, {Rec(3, Cat(Words(o, {1}), Halves(o, {0x0102, 0x0304})))}); },
                    [](const auto& v) {
                        ASSERT_EQ(v.size(), 1u);
                        ASSERT_EQ(Load<uint32_t>(v[0].second), 1u);
                        EXPECT_EQ(Ptr(v[0].second + 4 + P), nullptr);
                        const unsigned char* e = Ptr(Ptr(v[0].second + 4));
                        // Swapping must go by unit. In the reversed order an unswapped half would
                        // read 0x0201, and swapping the element as one 4-byte word would exchange
                        // the two halves.
                        EXPECT_EQ(Load<uint16_t>(e), 0x0102);
                        EXPECT_EQ(Load<uint16_t>(e + 2), 0x0304);
                    }});
    rows.push_back({"obsolete list", 13,
                    [](uint32_t o) {
                        return ValueRecordRun(14, 4, {Rec(8, Cat(Words(o, {2}), Halves(o, {1, 2, 3, 4})))});
                    },
                    [](const auto& v) {
                        ASSERT_EQ(v.size(), 1u);
                        ASSERT_EQ(Load<uint32_t>(v[0].second), 2u);
                        EXPECT_EQ(Ptr(v[0].second + 4 + P), nullptr);
                        const unsigned char* a = Ptr(v[0].second + 4);
                        EXPECT_EQ(Load<uint16_t>(Ptr(a)), 1);
                        EXPECT_EQ(Load<uint16_t>(Ptr(a) + 2), 2);
                        // The second unit of the second element, the last of the four halves,
                        // shows that the elements are split after two units.
                        EXPECT_EQ(Load<uint16_t>(Ptr(a + P) + 2), 4);
                    }});
    // The body is count 2 and the string indexes 3 and 2; each array entry points straight at the
    // text.
    rows.push_back({"obsolete list of strings", 16,
                    [](uint32_t o) { return ValueRecordRun(14, 4, {Rec(8, Words(o, {2, 3, 2}))}); },
                    [](const auto& v) {
                        ASSERT_EQ(v.size(), 1u);
                        const unsigned char* a = Ptr(v[0].second + 4);
                        EXPECT_STREQ(reinterpret_cast<const char*>(Ptr(a)), "three");
                        EXPECT_STREQ(reinterpret_cast<const char*>(Ptr(a + P)), "two");
                    }});
    rows.push_back({"instance", 14,
                    [](uint32_t o) {
                        // A body holds the attributes in class order without a count: the int,
                        // then three string indexes. In the first record 1, 2, 3 stand for "one",
                        // "two" and "three".
                        return ValueRecordRun(15, 0, {Rec(2, Words(o, {0xA0B0C0D0, 1, 2, 3})), Rec(3, Words(o, {7, 0, 0, 0}))});
                    },
                    [](const auto& v) {
                        ASSERT_EQ(v.size(), 2u);
                        // An instance slot is a single pointer to an array with one pointer per
                        // attribute. Entry 0 leads to the int, entry 1 to an array of three text
                        // pointers.
                        const unsigned char* arr = Ptr(v[0].second);
                        ASSERT_NE(arr, nullptr);
                        EXPECT_EQ(Load<uint32_t>(Ptr(arr)), 0xA0B0C0D0u);
                        const unsigned char* s = Ptr(arr + P);
                        EXPECT_STREQ(reinterpret_cast<const char*>(Ptr(s)), "one");
                        EXPECT_STREQ(reinterpret_cast<const char*>(Ptr(s + 2 * P)), "three");
                        EXPECT_EQ(Load<uint32_t>(Ptr(Ptr(v[1].second))), 7u);
                    }});
    // Two empty bodies still make two value changes, each with a null attribute array.
    rows.push_back({"instance of a class without attributes", 15,
                    [](uint32_t) { return ValueRecordRun(15, 0, {Rec(2, {}), Rec(3, {})}); },
                    [](const auto& v) {
                        ASSERT_EQ(v.size(), 2u);
                        EXPECT_EQ(Ptr(v[0].second), nullptr);
                        EXPECT_EQ(Ptr(v[1].second), nullptr);
                    }});
    return rows;
}

class RecordRuns : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RecordRuns, EveryValueAsTheHandleReadsIt) {
    const uint32_t order = GetParam();
    StreamFile f(3, order);
    f.Tree({}, Vars);
    for (const std::string& s : kStrings) f.vc().add_string(s);
    const std::vector<Row> rows = Rows();
    f.vc().begin_session(0, 100);
    std::vector<int> ids;
    for (const Row& r : rows) {
        // The session holds one node per var, each with a single run, so a row that fails points
        // at its own kind of run.
        f.vc().add_node(r.idcode, VcSegment{{r.run(order)}});
        ids.push_back(static_cast<int>(r.idcode));
    }
    f.vc().end_session();
    f.Open(VCCTNR_FLEXIBLE);
    ASSERT_EQ(f.Load(ids), 0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The walked slots belong to the library, so the check has to finish before the signals
        // are unloaded.
        r.check(f.Values(static_cast<int>(r.idcode)));
    }
    // Unloaded and loaded again: the same values.
    ASSERT_EQ(f.obj()->qwrUnloadSignals(), 0);
    // Load puts the ids on the signal list again itself, and the slots are walked anew because
    // pointers of the first pass may not outlive the unload.
    ASSERT_EQ(f.Load(ids), 0);
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string("again: ") + r.name);
        r.check(f.Values(static_cast<int>(r.idcode)));
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, RecordRuns, ::testing::Values(kHostOrder, kReversedOrder));

}  // namespace

namespace {

// A header whose bits 6-7 are 01 in a file without sequence numbers: the
// repeat form, which instance runs do not have (the run is damage), while
// coverage runs read it as an ordinary record.
TEST(RecordRunsDamage, AnInstanceRunRefusesARepeatHeader) {
    struct Case {
        const char* name;
        uint32_t idcode;
        uint8_t pattern;
        uint32_t size;
        Bytes body;
        uint8_t low;  // header bits of the second record
        bool loads;
    };
    // The first two rows differ only in the second record's header, so the refusal can come from
    // nothing but the repeat form. The third shows the same header accepted in a coverage run.
    const std::vector<Case> cases = {
        {"instance, plain header", 14, 15, 0, Words(kHostOrder, {1, 0, 1, 2}), 0x00, true},
        {"instance, repeat header", 14, 15, 0, Words(kHostOrder, {1, 0, 1, 2}), 0x40, false},
        {"coverage, repeat header", 10, 13, 16, Bytes{}, 0x40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamFile f(3, kHostOrder);
        f.Tree({}, Vars);
        for (const std::string& s : kStrings) f.vc().add_string(s);
        ValueRecord plain = Rec(2, c.body);
        ValueRecord repeat = Rec(3, c.body);
        repeat.low = c.low;
        f.vc().begin_session(0, 100);
        f.vc().add_node(c.idcode, VcSegment{{ValueRecordRun(c.pattern, c.size, {plain, repeat})}});
        f.vc().end_session();
        f.Open(VCCTNR_FLEXIBLE);
        // Holds back what a refused load prints, and stops before the checks so that their own
        // failure messages still appear.
        qwrtest::CaptureStd quiet;
        const qwaxRC rc = f.Load({static_cast<int>(c.idcode)});
        quiet.Stop();
        if (c.loads) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(f.Values(static_cast<int>(c.idcode)).size(), 2u);
        } else {
            EXPECT_NE(rc, 0);
        }
        // Unloading must succeed after a refused load too.
        EXPECT_EQ(f.obj()->qwrUnloadSignals(), 0);
    }
}

}  // namespace

namespace {

// The region var (idcode 5, five-byte values: a kind byte and a 32-bit
// value) read through the object's region handle: at time 20 two records of
// sequence numbers 5 and 9, before them one at time 10.
TEST(RegionData, LookUpsBySequenceNumberAndTheExtentOfARecord) {
    VcFileOptions opts;
    opts.seq_nums = true;
    StreamFile f(3, kHostOrder, opts);
    // Names var 5 as the region var; the header has to be set before Open writes the file.
    f.header().flush().set(hdr_flush::has_region, 5);
    f.Tree({1}, [](TreeBuilder& t) {
        Var v;
        v.name = "region";
        v.idcode = 5;
        v.lbit = 4;
        v.rbit = 0;
        t.var(v);
    });
    auto change = [](uint64_t time, uint32_t seq, Bytes bytes) {
        VcChange c;
        c.time = time;
        c.seq = seq;
        c.bytes = std::move(bytes);
        return c;
    };
    f.vc().begin_session(0, 100);
    // Bytes of a wire's bits: each 0 to 3.
    f.vc().add_node(5, VcSegment{{BusRun(4, 5, {change(10, 1, {1, 3, 0, 0, 0}), change(20, 5, {2, 1, 0, 0, 0}),
                                                change(20, 9, {3, 2, 0, 0, 0})})}});
    f.vc().end_session();
    f.Open(VCCTNR_FLEXIBLE);
    ASSERT_EQ(f.Load({5}), 0);
    qwrRealObject* o = f.obj();
    EXPECT_EQ(o->GetRegionIdcode(), 5);
    struct Ask {
        uint64_t time;
        unsigned seq;
        int kind;
        unsigned value;
    };
    // At time 20 the record with the highest sequence number not above the one asked for wins: 7
    // finds record 5, 100 finds record 9. Asking for 3 comes before both and falls back to the
    // record at time 10. Time 15 has no record of its own and gives kind 5, value 0, not the
    // earlier record's data.
    const Ask asks[] = {{20, 7, 2, 1}, {20, 3, 1, 3}, {20, 9, 3, 2}, {20, 100, 3, 2}, {15, 1, 5, 0}};
    for (const Ask& a : asks) {
        SCOPED_TRACE(std::to_string(a.time) + "/" + std::to_string(a.seq));
        // No row expects -1 or 99, so a call that returns 0 without setting its results is caught.
        qwaxRegionType kind = static_cast<qwaxRegionType>(-1);
        unsigned value = 99;
        ASSERT_EQ(o->GetRegionDataBySeqNum(uint2{0, static_cast<uint32_t>(a.time)}, a.seq, kind, value), 0);
        EXPECT_EQ(static_cast<int>(kind), a.kind);
        EXPECT_EQ(value, a.value);
    }
    unsigned maxSeq = 0;
    // A record reaches up to the number before the next one at the same time: the record at 5 is
    // followed by 9, so its last number is 8.
    ASSERT_EQ(o->qwrGetMaxSeqNumByRegionData(uint2{0, 20}, static_cast<qwaxRegionType>(2), 1, maxSeq), 0);
    EXPECT_EQ(maxSeq, 8u);
    // Nothing follows the record at 9, so its extent is open and the largest 32-bit number comes
    // back.
    ASSERT_EQ(o->qwrGetMaxSeqNumByRegionData(uint2{0, 20}, static_cast<qwaxRegionType>(3), 2, maxSeq), 0);
    EXPECT_EQ(maxSeq, 0xFFFFFFFFu);
    // Kind 5 with value 0, the answer for a time without a record, is accepted here although no
    // record holds it.
    ASSERT_EQ(o->qwrGetMaxSeqNumByRegionData(uint2{0, 20}, static_cast<qwaxRegionType>(5), 0, maxSeq), 0);
    EXPECT_EQ(maxSeq, 1u);
    // A pair that matches nothing is reported by the return code.
    EXPECT_EQ(o->qwrGetMaxSeqNumByRegionData(uint2{0, 20}, static_cast<qwaxRegionType>(6), 6, maxSeq), -1);
}

}  // namespace
