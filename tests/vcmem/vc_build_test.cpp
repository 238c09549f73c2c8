// Build buffers: how their content is cut into delta blocks (the narrowest
// delta width a time range allows), the forms of the BCN buffer, exact-mode
// buffers linked as they are, clock and toggle blocks, 64-bit times.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "build_fixture.h"

namespace {

using namespace buildtest;

// Times as a buffer keeps them in shared mode: 8 bytes, high word first.
std::vector<unsigned char> TimeArray(const std::vector<uint64_t>& times) {
    // The array is sized up front, so element i sits at byte 8 * i and the range search can index
    // it directly with a stride of 8.
    std::vector<unsigned char> out(times.size() * 8);
    for (size_t i = 0; i < times.size(); ++i) {
        // For the time 0x100000005 the first word is 1 and the second is 5. Swapping the two
        // stores would make small times look like huge ones.
        qwrVCStore32(out.data() + 8 * i, static_cast<uint32_t>(times[i] >> 32));
        qwrVCStore32(out.data() + 8 * i + 4, static_cast<uint32_t>(times[i]));
    }
    return out;
}

// Gives n evenly spaced times with both ends counted, so they span (n - 1) * step: Series(0,
// 0x100, 200) ends at 199 * 0x100 = 0xC700.
std::vector<uint64_t> Series(uint64_t first, uint64_t step, size_t n) {
    std::vector<uint64_t> t(n);
    for (size_t i = 0; i < n; ++i) t[i] = first + i * step;
    return t;
}
// Takes the first list by value so that it can be extended in place without changing the caller's.
// The order is kept as given, so callers must pass the earlier times first.
std::vector<uint64_t> Join(std::vector<uint64_t> a, const std::vector<uint64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A cut as (element count, delta width) per block.
struct Piece {
    uint32_t count;
    uint32_t width;
    // EXPECT_EQ on vectors of pieces needs this comparison, and the stream operator below lets a
    // failed one print as, for example, 40x2.
    bool operator==(const Piece& o) const { return count == o.count && width == o.width; }
};
std::ostream& operator<<(std::ostream& os, const Piece& p) { return os << p.count << "x" << p.width; }

// One table row: the times to insert and the cut expected from them. The piece counts must add up
// to the number of times, because the tests compare the whole list of pieces.
struct CutRow {
    std::string name;
    std::vector<uint64_t> times;
    std::vector<Piece> pieces;
    bool wide_xtag;  // the blocks carry 64-bit times
};

// A narrow block needs at least 33 elements whose span fits the narrow width: 2 bytes for 32-bit
// times, 4 bytes for 64-bit ones. Anything else takes the wide width, 4 or 8 bytes. The rows step
// over these limits one at a time.
std::vector<CutRow> CutRows() {
    // With steps of 0x1000, 33 times span 32 * 0x1000 = 0x20000, above 0xFFFF, so no narrow block
    // can start. In the row that grows, 200 times span 0xC700 and stay narrow, the next time at
    // 0x100000 no longer fits, and the 10 left over are too few for a narrow block.
    return {
        {"FewerThan33AreWide", Series(0, 1, 32), {{32, 4}}, false},
        {"ThirtyThreeAreNarrow", Series(0, 1, 33), {{33, 2}}, false},
        {"NoWindowFitsTwoBytes", Series(0, 0x1000, 100), {{100, 4}}, false},
        {"WideUntilANarrowWindow", Join({0, 0x20000}, Series(0x20001, 1, 40)), {{1, 4}, {41, 2}}, false},
        {"NarrowGrowsWhileItFits", Join(Series(0, 0x100, 200), Series(0x100000, 1, 10)), {{200, 2}, {10, 4}},
         false},
        {"CrossingTwoToTheThirtyTwo", Series(0xFFFFFFF0ull, 3, 40), {{40, 4}}, true},
        {"SixtyFourBitStepsNeedEightBytes", Series(0x100000000ull, 0x100000000ull, 40), {{40, 8}}, true},
        // Differences exactly at the limit of the narrow width, and one above.
        {"SpanOfFFFFIsNarrow", Join(Series(0, 1, 32), {0xFFFF}), {{33, 2}}, false},
        {"SpanOf10000IsWide", Join(Series(0, 1, 32), {0x10000}), {{33, 4}}, false},
        {"SpanOfFFFFFFFFIsNarrowIn64BitFiles", Join(Series(0x100000000ull, 1, 32), {0x1FFFFFFFFull}), {{33, 4}},
         true},
        {"SpanOf2To32IsWideIn64BitFiles", Join(Series(0x100000000ull, 1, 32), {0x200000000ull}), {{33, 8}}, true},
        {"SixtyFourBitNarrowThenWide",
         Join(Series(0x200000000ull, 0x10, 40), Series(0x700000000ull, 0x300000000ull, 5)),
         {{40, 4}, {5, 8}},
         true},
    };
}

// The fixture holds no state. It exists so that the three tests below run once for every row and
// check the same cut by different routes.
class DeltaCut : public ::testing::TestWithParam<CutRow> {};

// The range selection alone, over the buffer's time array.
TEST_P(DeltaCut, RangesAndWidths) {
    const CutRow& row = GetParam();
    const std::vector<unsigned char> xt = TimeArray(row.times);
    unsigned start = 0, remaining = static_cast<unsigned>(row.times.size());
    std::vector<Piece> got;
    // The call lowers remaining through the pointer, which is what ends this loop; it also sets
    // last to the final index of the range it chose.
    while (remaining) {
        unsigned last = 0;
        const int r = row.wide_xtag ? qwrDisk::__Search4BTagRange(start, &last, &remaining, xt.data(), 8)
                                    : qwrDisk::__Search2BTagRange(start, &last, &remaining, xt.data(), 8);
        // A result of 0 means the narrow width of the function that was called. The same 4 bytes
        // are therefore the wide width for 32-bit times and the narrow one for 64-bit times.
        const uint32_t w = row.wide_xtag ? (r == 0 ? 4 : 8) : (r == 0 ? 2 : 4);
        // The end index is inclusive, hence the + 1. For the row with times 0, 0x20000, 0x20001
        // and so on, the first pass gives start 0 and last 0, one element, and the second gives
        // start 1 and last 41, 41 elements.
        got.push_back({last - start + 1, w});
        start = last + 1;
    }
    EXPECT_EQ(got, row.pieces);
}

// The whole road: BC1 inserts, the cut, the var's blocks read back.
TEST_P(DeltaCut, ScalarBlocksReadBack) {
    const CutRow& row = GetParam();
    Reader r;
    Var var;
    ASSERT_EQ(r.disk.BC1CommVCBuf_GetReady(nullptr), 0);
    std::vector<Elem> want;
    for (size_t i = 0; i < row.times.size(); ++i) {
        // The values run 0, 3, 2, 1 and repeat, so neighbours differ and a block read back one
        // element too early or too late would not match.
        const uint8_t v = static_cast<uint8_t>((i * 7) % 4);
        ASSERT_EQ(r.disk.BC1CommVCBuf_Insert(U2(row.times[i]), 0, v), 0);
        want.push_back({row.times[i], {v}});
    }
    // The 0 links the finished blocks into the var. With 1 they are held in the build state
    // instead, as the pending-block test below shows.
    ASSERT_EQ(r.disk.BC1CommVCBuf_BuildDltVCMemBlk(var.get(), 0), 0);
    std::vector<Piece> got;
    for (qwrVCMemHdr* b : Chain(r, var.get())) {
        got.push_back({b->vc_elem_count, qwrVCMemDeltaWidth(b->format_info)});
        EXPECT_EQ(b->pattern_style, QWR_PAT_SCALAR);
        // A width of 4 occurs with both kinds of times, so the width alone does not show which
        // kind a block holds. Rows without 64-bit times therefore check the type as well.
        if (!row.wide_xtag) {
            EXPECT_EQ(b->xtag_type, 0);
        }
    }
    EXPECT_EQ(got, row.pieces);
    EXPECT_EQ(AllElems(r, var.get(), 1), want);
}

// The same times through the BCN buffer (4-byte values) and the toggle buffer.
TEST_P(DeltaCut, BusAndToggleBlocksReadBack) {
    const CutRow& row = GetParam();
    Reader r;
    Var bus(4), toggle(1);
    ASSERT_EQ(r.disk.BCNCommVCBuf_GetReady(4, nullptr), 0);
    std::vector<Elem> want_bus, want_toggle;
    for (size_t i = 0; i < row.times.size(); ++i) {
        // The index is split over the first and last byte, so that each element has its own value,
        // and the fixed 0xAB between them shows a shift inside the value.
        unsigned char v[4] = {static_cast<unsigned char>(i), 0xAB, 0, static_cast<unsigned char>(i >> 8)};
        want_bus.push_back({row.times[i], {v[0], v[1], v[2], v[3]}});
        ASSERT_EQ(r.disk.BCNCommVCBuf_Insert(U2(row.times[i]), 0, v, bus.get()), 0);
    }
    ASSERT_EQ(r.disk.BCNCommVCBuf_BuildDltVCMemBlk(bus.get(), 0), 0);
    EXPECT_EQ(AllElems(r, bus.get(), 4), want_bus);

    // This buffer takes over the shared build area, so the bus blocks must be built before this
    // point.
    ASSERT_EQ(r.disk.BC1TVCVCCBuf_GetReady(), 0);
    // Toggle inserts carry a time and no value. The value follows from the position in the buffer:
    // even positions read first_val and odd ones second_val, so both must be set before the blocks
    // are built.
    r.data->vc_build->tvc_vc_mem->first_val = 1;
    r.data->vc_build->tvc_vc_mem->second_val = 0;
    for (size_t i = 0; i < row.times.size(); ++i) {
        ASSERT_EQ(r.disk.BC1TVCVCBuf_Insert(U2(row.times[i])), 0);
        want_toggle.push_back({row.times[i], {static_cast<uint8_t>(i % 2 == 0 ? 1 : 0)}});
    }
    ASSERT_EQ(r.disk.BC1TVCVCBuf_BuildDltVCMemBlk(toggle.get()), 0);
    std::vector<Piece> got;
    for (qwrVCMemHdr* b : Chain(r, toggle.get())) got.push_back({b->vc_elem_count, qwrVCMemDeltaWidth(b->format_info)});
    EXPECT_EQ(got, row.pieces);
    // A block that starts at an odd buffer position starts with the second value.
    EXPECT_EQ(AllElems(r, toggle.get(), 1), want_toggle);
}

// The row name becomes part of the test name, so names must be unique and made of letters and
// digits, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Cuts, DeltaCut, ::testing::ValuesIn(CutRows()),
                         [](const ::testing::TestParamInfo<CutRow>& i) { return i.param.name; });

TEST(BuildBuffers, PendingBlocksStayOutOfTheVar) {
    Reader r;
    Var var;
    ASSERT_EQ(r.disk.BC1CommVCBuf_GetReady(nullptr), 0);
    const std::vector<uint64_t> t = Join({0, 0x20000}, Series(0x20001, 1, 40));
    for (uint64_t x : t) ASSERT_EQ(r.disk.BC1CommVCBuf_Insert(U2(x), 0, 1), 0);
    // The 1 keeps the finished blocks on the pending list of the build state, so the var's chain
    // must still be empty afterwards.
    ASSERT_EQ(r.disk.BC1CommVCBuf_BuildDltVCMemBlk(var.get(), 1), 0);
    EXPECT_TRUE(Chain(r, var.get()).empty());
    qwrVCBuildState& st = *r.data->vc_build;
    ASSERT_NE(st.pending_head, nullptr);
    EXPECT_EQ(st.pending_head->vc_elem_count, 1u);
    // The head's successor is the tail, so the list holds exactly two blocks: the lone time 0,
    // then the 41 times from 0x20000 on. The links are checked in both directions.
    EXPECT_EQ(st.pending_head->next_vc_mem, st.pending_tail);
    EXPECT_EQ(st.pending_tail->vc_elem_count, 41u);
    EXPECT_EQ(st.pending_tail->prev_vc_mem, st.pending_head);
}

TEST(BuildBuffers, SequenceNumbersTravelWithTheirElements) {
    Reader r;
    // Sequence numbers are switched on before the buffer is made ready, so that the buffer is
    // prepared with them in mind.
    r.seq_nums(true);
    Var var;
    ASSERT_EQ(r.disk.BC1CommVCBuf_GetReady(nullptr), 0);
    std::vector<Elem> want;
    for (uint32_t i = 0; i < 50; ++i) {
        // The numbers start at 1000 while the times end at 147, so a sequence number mixed up with
        // a time or an index would be noticed.
        ASSERT_EQ(r.disk.BC1CommVCBuf_Insert(U2(i * 3), 1000 + i, static_cast<uint8_t>(i & 1)), 0);
        want.push_back({i * 3u, {static_cast<uint8_t>(i & 1)}, 1000 + i});
    }
    ASSERT_EQ(r.disk.BC1CommVCBuf_BuildDltVCMemBlk(var.get(), 0), 0);
    EXPECT_EQ(AllElems(r, var.get(), 1), want);
}

// The X test: never the var's first value change; VHDL std-logic vars look
// for 'U' and 'X' (0 and 1), other vars for 2.
TEST(BuildBuffers, XTestSkipsTheFirstValueChange) {
    struct Row {
        const char* name;
        uint32_t flags;
        // Each inner list is one value change of a three-bit var, and its position in the outer
        // list is also its time.
        std::vector<std::vector<uint8_t>> values;
        bool has_x;
    };
    // In the second row the 2 in the first change does not count and the change at time 1 has
    // none, so it is the 2 at time 2 that sets the flag. In the fourth row the 1 in the second
    // change is enough.
    const std::vector<Row> rows = {
        {"FirstValueIsNotTested", 0, {{0, 2, 1}}, false},
        {"LaterTwoSetsIt", 0, {{0, 2, 1}, {1, 1, 0}, {1, 2, 0}}, true},
        {"NoTwoNoX", 0, {{0, 1, 3}, {1, 3, 0}}, false},
        {"VhdlZeroOrOneSetsIt", 1u << 31, {{4, 5, 6}, {4, 1, 6}}, true},
        {"VhdlTwoIsNoX", 1u << 31, {{4, 5, 6}, {2, 2, 6}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reader r;
        Var var(3, 0, row.flags);
        ASSERT_EQ(r.disk.BCNCommVCBuf_GetReady(3, nullptr), 0);
        uint64_t t = 0;
        // Each value is copied because data() must give a writable pointer while the rows
        // themselves are const.
        for (std::vector<uint8_t> v : row.values) ASSERT_EQ(r.disk.BCNCommVCBuf_Insert(U2(t++), 0, v.data(), var.get()), 0);
        // No block has been built at this point, so the flag must already have been set by the
        // inserts.
        EXPECT_EQ((var.rec.inf & QWR_VAR_INF_HAS_X) != 0, row.has_x);
    }
}

TEST(BuildBuffers, PackedValuesAreStoredTwoBitsPerBit) {
    Reader r;
    Var var(6, 0, QWR_VAR_INF_PACKED);
    var.rec.extra_inf = nullptr;
    const qwrVCVar vv = qwrVCVarOf(var.get());
    // Reading a packed var hands out one byte per bit, more than the block stores, so the memory
    // for decoded values is requested before anything is read.
    ASSERT_EQ(r.disk.GetVCMemAccess()->AllocBCNDecodedValMem(&vv), 0);
    ASSERT_EQ(r.disk.BCNCommVCBuf_GetReady(6, nullptr), 0);
    const std::vector<std::vector<uint8_t>> values = {{0, 1, 2, 3, 1, 0}, {3, 3, 2, 2, 1, 1}};
    for (size_t i = 0; i < values.size(); ++i) {
        std::vector<uint8_t> v = values[i];
        ASSERT_EQ(r.disk.BCNCommVCBuf_Insert(U2(10 * i), 0, v.data(), var.get()), 0);
    }
    ASSERT_EQ(r.disk.BCNCommVCBuf_BuildDltVCMemBlk(var.get(), 0), 0);
    std::vector<qwrVCMemHdr*> chain = Chain(r, var.get());
    ASSERT_EQ(chain.size(), 1u);
    // Two bytes per value in the block; six bytes when read.
    const qwrVCMemLayout L = qwrVCMemComputeLayout(chain[0], 2);
    // Six bits at two bits each make 12 bits, which round up to 2 bytes.
    EXPECT_EQ(L.elem_size, 2u);
    std::vector<Elem> got = AllElems(r, var.get(), 6);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].v, values[0]);
    EXPECT_EQ(got[1].v, values[1]);
}

// Packed buses of every width from 1 to 70 bits (odd widths, whole and
// partial bytes of four bits), all-X and all-Z values among them, through a
// cut into a narrow and a wide block: every value reads back as inserted.
TEST(BuildBuffers, PackedBusesOfEveryWidthReadBack) {
    for (uint32_t width = 1; width <= 70; ++width) {
        SCOPED_TRACE(width);
        // A new reader and var for each width keep the buffer and decoded memory of one width from
        // affecting the next.
        Reader r;
        Var var(width, 0, QWR_VAR_INF_PACKED);
        const qwrVCVar vv = qwrVCVarOf(var.get());
        ASSERT_EQ(r.disk.GetVCMemAccess()->AllocBCNDecodedValMem(&vv), 0);
        ASSERT_EQ(r.disk.BCNCommVCBuf_GetReady(width, nullptr), 0);
        // 40 times one apart (a narrow block), then 5 far apart (a wide one).
        const std::vector<uint64_t> times = Join(Series(0, 1, 40), Series(0x100000, 0x20000, 5));
        std::vector<Elem> want;
        for (size_t i = 0; i < times.size(); ++i) {
            std::vector<uint8_t> v(width);
            // Elements 3 and 4 hold 2 and 3 in every bit. In the others, k / 7 shifts the pattern
            // every seven bits, so it does not repeat with each group of four: for element 0, bit
            // 6 is 18 % 4 = 2 and bit 7 is (21 + 1) % 4 = 2, where it would otherwise be 1. A
            // misplaced packed byte therefore shows.
            for (uint32_t k = 0; k < width; ++k)
                v[k] = i == 3 ? 2 : i == 4 ? 3 : static_cast<uint8_t>((i * 5 + k * 3 + k / 7) % 4);
            want.push_back({times[i], v});
            ASSERT_EQ(r.disk.BCNCommVCBuf_Insert(U2(times[i]), 0, v.data(), var.get()), 0);
        }
        ASSERT_EQ(r.disk.BCNCommVCBuf_BuildDltVCMemBlk(var.get(), 0), 0);
        std::vector<Piece> got;
        for (qwrVCMemHdr* b : Chain(r, var.get())) got.push_back({b->vc_elem_count, qwrVCMemDeltaWidth(b->format_info)});
        EXPECT_EQ(got, (std::vector<Piece>{{40, 2}, {5, 4}}));
        EXPECT_EQ(AllElems(r, var.get(), width), want);
    }
}

TEST(BuildBuffers, PropertyBlocksAlwaysTakeTheWideWidth) {
    Reader r;
    char s0[] = "pass", s1[] = "fail";
    char* strs[] = {s0, s1};
    // The block stores an index into this table and not the text, so 0 reads back as "pass" and 1
    // as "fail".
    r.data->str_values = strs;
    r.data->str_count = 2;
    Var var(4, 54);
    ASSERT_EQ(r.disk.BCN_PROP_GetReady(var.get()), 0);
    qwrVCBuildState& st = *r.data->vc_build;
    // The test fills this buffer by hand through the cursors of the build state, keeping four
    // parallel arrays in step: value, end time, begin time and control byte.
    qwrVCMemHdr* b = st.bcn_comm_vc_mem;
    for (uint32_t i = 0; i < 40; ++i) {
        const uint32_t idx = i & 1;
        InsertOneValue(st.val_cur, &idx, 4);
        InsertOneXTag(st.xtag_cur, b, U2(100 + 2 * i));   // end time
        InsertOneXTag(st.xtag2_cur, b, U2(100 + 2 * i - 1));  // begin time
        *st.ctrl_cur++ = static_cast<unsigned char>(i);
        // Nothing else in the loop counts the element, so the count goes up here, after all four
        // of its parts are written.
        ++b->vc_elem_count;
    }
    ASSERT_EQ(r.disk.BCNPropVCBuf_BuildDltVCMemBlk(var.get(), 0), 0);
    std::vector<qwrVCMemHdr*> chain = Chain(r, var.get());
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0]->pattern_style, QWR_PAT_PROP);
    EXPECT_EQ(qwrVCMemDeltaWidth(chain[0]->format_info), 4u);  // 40 close times would fit 2 bytes
    qwrVCMemAccess* a = r.disk.GetVCMemAccess();
    const qwrVCVar vv = qwrVCVarOf(var.get());
    for (uint32_t i = 0; i < 40; ++i) {
        // The outputs are cleared for each element, so a call that left one unset could not pass
        // on the result of the element before.
        qwaxXTag begin{}, end{};
        char* result = nullptr;
        char* detail = nullptr;
        unsigned seq = 0;
        unsigned char ctrl = 0;
        ASSERT_EQ(a->GetPropVarValByVCMemIdx(begin, end, result, seq, ctrl, chain[0], i, detail, &vv, 0), 0);
        EXPECT_EQ(end.L, 100 + 2 * i);
        EXPECT_EQ(begin.L, 100 + 2 * i - 1);
        EXPECT_STREQ(result, i & 1 ? "fail" : "pass");
        EXPECT_EQ(ctrl, i);
    }
}

TEST(BuildBuffers, CoverageAndTransactionFormsCutWithTheirValueSizes) {
    Reader r;
    Var var(16);
    ASSERT_EQ(r.disk.BCN_COVERAGE_GetReady(), 0);
    // The quarter steps are exact in binary, so the doubles can be compared for equality after the
    // round trip.
    for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(r.disk.BCN_COVERAGE_LOD_Insert(U2(5 * i), 0.25 * i, i + 7, 0, var.get()), 0);
    ASSERT_EQ(r.disk.BCNCommVCBuf_BuildDltVCMemBlk(var.get(), 0), 0);
    std::vector<Elem> got = AllElems(r, var.get(), 16);
    ASSERT_EQ(got.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        double g;
        uint32_t hit;
        // The double takes bytes 0 to 7 of the 16-byte value and the count bytes 8 to 11. They are
        // copied out because a byte vector cannot be read directly as these types.
        std::memcpy(&g, got[i].v.data(), 8);
        std::memcpy(&hit, got[i].v.data() + 8, 4);
        EXPECT_EQ(got[i].t, 5u * i);
        EXPECT_EQ(g, 0.25 * i);
        EXPECT_EQ(hit, i + 7);
    }

    // Transaction blocks cut in session-range mode keep deltas.
    Var trans(4, 0);
    // The mode is set before the transaction buffer is made ready. The coverage blocks have been
    // read by then, so the shared area can be reused.
    r.disk.SetLoadSessionRangeMode(true);
    ASSERT_EQ(r.disk.BCN_TRANS_GetReady(), 0);
    qwrVCBuildState& st = *r.data->vc_build;
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t word = 0x100 + i;
        InsertOneValue(st.val_cur, &word, 4);
        InsertOneXTag(st.xtag_cur, st.bcn_comm_vc_mem, U2(1000 + i));
        ++st.bcn_comm_vc_mem->vc_elem_count;
    }
    // Coverage and transaction buffers are both cut by the BCN build call; what differs is how
    // they are made ready and filled.
    ASSERT_EQ(r.disk.BCNCommVCBuf_BuildDltVCMemBlk(trans.get(), 0), 0);
    std::vector<qwrVCMemHdr*> chain = Chain(r, trans.get());
    ASSERT_EQ(chain.size(), 1u);
    for (uint32_t i = 0; i < 3; ++i) {
        uint2 t{};
        unsigned char* v = nullptr;
        unsigned seq = 0;
        ASSERT_EQ(r.disk.GetVCMemAccess()->GetTransVarValByVCMemIdx(&t, &v, &seq, chain[0], i), 0);
        EXPECT_EQ(U64(t), 1000u + i);
        EXPECT_EQ(qwrVCLoad32(v), 0x100u + i);
    }
}

TEST(BuildBuffers, CapacityAndFormErrors) {
    Reader r;
    Var var(2);
    WarnLog log;
    // A value too large for the build area.
    EXPECT_EQ(r.disk.BCNCommVCBuf_GetReady(0xFFFFFFF0u, nullptr), -1);
    EXPECT_TRUE(log.has("The value changes stored in the QWAX file may not be correct."));
    // Raw strings need a node.
    EXPECT_EQ(r.disk.RawStringCommon_GetReady(nullptr), -1);
    // A value wider than the buffer was made ready for.
    ASSERT_EQ(r.disk.BCNCommVCBuf_GetReady(1, nullptr), 0);
    unsigned char v[2] = {1, 0};
    // The buffer was made ready for one byte per value and the var needs two, so the insert is
    // refused.
    EXPECT_EQ(r.disk.BCNCommVCBuf_Insert(U2(1), 0, v, var.get()), -1);
    // Preparing another buffer takes the shared area: the BCN buffer is gone.
    ASSERT_EQ(r.disk.BC1CommVCBuf_GetReady(nullptr), 0);
    // This var has the width of the BCN buffer prepared above, so the refusal that follows comes
    // from the buffer being gone and not from a width mismatch. The BC1 buffer still accepts
    // inserts after it.
    Var one(1);
    EXPECT_EQ(r.disk.BCNCommVCBuf_Insert(U2(1), 0, v, one.get()), -1);
    EXPECT_EQ(r.disk.BC1CommVCBuf_Insert(U2(1), 0, 1), 0);
}

// A full shared BC1 buffer holds 65,536 elements.
TEST(BuildBuffers, BC1BufferHoldsSixtyFiveThousandFiveHundredThirtySix) {
    Reader r;
    ASSERT_EQ(r.disk.BC1CommVCBuf_GetReady(nullptr), 0);
    for (uint32_t i = 0; i < QWR_BC1_BUF_CAPACITY; ++i) ASSERT_EQ(r.disk.BC1CommVCBuf_Insert(U2(i), 0, 0), 0);
    EXPECT_TRUE(r.disk.BC1CommVCBuf_IsFull());
    WarnLog log;
    // The time 0x100000 is later than the last one stored, 65,535, so it is the full buffer that
    // causes the refusal and not the order of times.
    EXPECT_EQ(r.disk.BC1CommVCBuf_Insert(U2(1u << 20), 0, 0), -1);
    // Resetting empties the buffer without making it ready again, and the count must return to 0.
    EXPECT_EQ(r.disk.BC1CommVCBuf_Reset(), 0);
    EXPECT_EQ(r.disk.BC1CommVCBuf_GetVCElemCount(), 0u);
}

TEST(ExactMode, BufferIsLinkedCompactedToItsCount) {
    Reader r;
    r.seq_nums(true);
    r.disk.SetLoadSessionRangeMode(true);
    // The arguments are the reader, the first and last time, and the element count from which the
    // buffer gets its size.
    NodeOf n(r, 10, 40, 8);  // room for 8, 3 used
    Var var;
    ASSERT_NE(n.node, nullptr);
    ASSERT_EQ(r.disk.BC1CommVCBuf_GetReady(n.node), 0);
    EXPECT_EQ(r.data->vc_build->bc1_comm_vc_mem->xtag_type, 0);
    const std::vector<Elem> want = {{10, {1}, 5}, {20, {0}, 6}, {40, {3}, 7}};
    for (const Elem& e : want) ASSERT_EQ(r.disk.BC1CommVCBuf_Insert(U2(e.t), e.seq, e.v[0]), 0);
    // The pointer is taken before linking so that the chain can be compared with it: in exact mode
    // the buffer itself becomes the var's block, not a copy cut from it.
    qwrVCMemHdr* buf = r.data->vc_build->bc1_comm_vc_mem;
    ASSERT_EQ(r.disk.BC1CommVCBuf_InsertVCMemBlk(var.get()), 0);
    ASSERT_EQ(Chain(r, var.get()), std::vector<qwrVCMemHdr*>{buf});
    EXPECT_EQ(AllElems(r, var.get(), 1), want);
    // The linked buffer takes no more inserts.
    EXPECT_EQ(r.disk.BC1CommVCBuf_Insert(U2(50), 0, 1), -1);
}

TEST(ExactMode, BusBufferOfANodeAndItsCapacity) {
    Reader r;
    r.disk.SetLoadSessionRangeMode(true);
    NodeOf n(r, 0, 9, 2);
    Var var(3);
    ASSERT_EQ(r.disk.BCNCommVCBuf_GetReady(3, n.node), 0);
    unsigned char a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    ASSERT_EQ(r.disk.BCNCommVCBuf_Insert(U2(0), 0, a, var.get()), 0);
    // The second insert fills the node's count of 2, so the limit is reached exactly before the
    // refused third one.
    ASSERT_EQ(r.disk.BCNCommVCBuf_Insert(U2(9), 0, b, var.get()), 0);
    WarnLog log;
    EXPECT_EQ(r.disk.BCNCommVCBuf_Insert(U2(10), 0, b, var.get()), -1);  // beyond the node's count
    // The refused insert must leave the buffer as it was, so it can still be linked with its two
    // elements.
    ASSERT_EQ(r.disk.BCNCommVCBuf_InsertVCMemBlk(var.get()), 0);
    EXPECT_EQ(AllElems(r, var.get(), 3), (std::vector<Elem>{{0, {1, 2, 3}}, {9, {4, 5, 6}}}));
}

// A node whose times need 64 bits gets a 64-bit buffer even when the file's
// maximum time does not; a 32-bit buffer refuses such a time.
TEST(ExactMode, NodeTimesChooseTheTimeWidth) {
    Reader r;
    r.disk.SetLoadSessionRangeMode(true);
    Var var;
    {
        NodeOf n(r, 0x100000000ull, 0x100000010ull, 2);
        ASSERT_EQ(r.disk.BC1CommVCBuf_GetReady(n.node), 0);
        // Type 1 stands for 64-bit times and type 0 for 32-bit ones. The node's first time,
        // 0x100000000, is already too large for 32 bits.
        EXPECT_EQ(r.data->vc_build->bc1_comm_vc_mem->xtag_type, 1);
        ASSERT_EQ(r.disk.BC1CommVCBuf_Insert(U2(0x100000000ull), 0, 1), 0);
        ASSERT_EQ(r.disk.BC1CommVCBuf_Insert(U2(0x100000010ull), 0, 0), 0);
        ASSERT_EQ(r.disk.BC1CommVCBuf_InsertVCMemBlk(var.get()), 0);
        EXPECT_EQ(AllElems(r, var.get(), 1), (std::vector<Elem>{{0x100000000ull, {1}}, {0x100000010ull, {0}}}));
    }
    NodeOf small(r, 0, 10, 2);
    ASSERT_EQ(r.disk.BC1CommVCBuf_GetReady(small.node), 0);
    EXPECT_EQ(r.data->vc_build->bc1_comm_vc_mem->xtag_type, 0);
    WarnLog log;
    // This is the smallest time that does not fit in 32 bits. It must be refused, because keeping
    // the low word alone would turn it into time 0.
    EXPECT_EQ(r.disk.BC1CommVCBuf_Insert(U2(0x100000000ull), 0, 1), -1);
}

TEST(ClockAndToggleBlocks, FromTheBC1Buffer) {
    Reader r;
    Var var;
    ASSERT_EQ(r.disk.BC1CommVCBuf_GetReady(nullptr), 0);
    qwrVCMemHdr* b = r.data->vc_build->bc1_comm_vc_mem;
    // These two values alternate by position, so the 0 given with each insert below plays no part
    // in what the blocks read back.
    b->first_val = 1;
    b->second_val = 0;
    for (uint64_t t : {0x0FFFFFFF0ull, 0x100000000ull, 0x100000010ull}) ASSERT_EQ(r.disk.BC1CommVCBuf_Insert(U2(t), 0, 0), 0);
    // The period is the distance between neighbouring value changes, 0x10, and not a full 1-0-1
    // cycle. The second time, 0xFFFFFFF0 + 0x10 = 0x100000000, needs a carry into the high word.
    const uint2 period{0, 0x10}, first = U2(0x0FFFFFFF0ull);
    ASSERT_EQ(r.disk.BC1CommVCBuf_BuildCLKMemBlk(var.get(), &period, &first), 0);
    // The buffer is still intact after the clock block is built, so a toggle block can be made
    // from the same three times. The order of the two calls is the order of the blocks in the
    // chain.
    ASSERT_EQ(r.disk.BC1CommVCBuf_BuildTVCMemBlk(var.get()), 0);
    std::vector<qwrVCMemHdr*> chain = Chain(r, var.get());
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0]->pattern_style, QWR_PAT_CLOCK);
    EXPECT_EQ(chain[1]->pattern_style, QWR_PAT_TOGGLE);
    EXPECT_EQ(chain[1]->xtag_type, 1);
    const std::vector<Elem> want = {{0x0FFFFFFF0ull, {1}}, {0x100000000ull, {0}}, {0x100000010ull, {1}}};
    EXPECT_EQ(Elems(r, var.get(), chain[0], 1), want);
    EXPECT_EQ(Elems(r, var.get(), chain[1], 1), want);
    // The last scalar value: the count is odd.
    EXPECT_EQ((var.rec.inf >> 16) & 0xFF, 1u);
}

TEST(BuildBuffers, CopyFromABlockIntoTheBusBuffer) {
    Reader r;
    Var var(2);
    ASSERT_EQ(r.disk.BCNCommVCBuf_GetReady(2, nullptr), 0);
    // The last time has the same low word as the first, so a copy that lost the high word would
    // read 5 there.
    const std::vector<Elem> want = {{5, {1, 2}}, {9, {3, 4}}, {0x100000005ull, {5, 6}}};
    for (Elem e : want) ASSERT_EQ(r.disk.BCNCommVCBuf_Insert(U2(e.t), 0, e.v.data(), var.get()), 0);
    ASSERT_EQ(r.disk.BCNCommVCBuf_BuildDltVCMemBlk(var.get(), 0), 0);
    std::vector<qwrVCMemHdr*> src = Chain(r, var.get());
    ASSERT_EQ(src.size(), 1u);

    Var copy(2);
    // The source is now a finished block in the first var's chain, so the shared buffer can be
    // prepared again to receive the copy.
    ASSERT_EQ(r.disk.BCNCommVCBuf_GetReady(2, nullptr), 0);
    qwrVCBuildState& st = *r.data->vc_build;
    unsigned char *unused1 = nullptr, *unused2 = nullptr;
    // The copy writes at the buffer's current cursors and must also raise its element count, since
    // the test does not touch it before building.
    ASSERT_EQ(r.disk.CopyVCFromOneBCNCommVCMemToAnother(var.get(), 2, st.val_cur, st.xtag_cur, unused1, unused2,
                                                        st.seq_num_cur, src[0], st.bcn_comm_vc_mem),
              0);
    // The build goes to the second var, so the comparison reads copied data and not the source
    // block.
    ASSERT_EQ(r.disk.BCNCommVCBuf_BuildDltVCMemBlk(copy.get(), 0), 0);
    EXPECT_EQ(AllElems(r, copy.get(), 2), want);
}

}  // namespace
