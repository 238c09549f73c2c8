// Self-tests of the value-change part of qwaxgen: exact bytes of records,
// chain records, session records and chain logs, computed by hand from the
// layout tables in each byte order, and the builder's placement of segments
// and chain records in blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "qwaxgen.h"
#include "qwaxgen_recordings.h"

using namespace qwaxgen;

namespace {

// Bytes from hex text ("02 05 1c"); blanks and '|' separate nothing.
Bytes H(const std::string& text) {
    Bytes b;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Slice(const Bytes& b, uint64_t off, size_t n) {
    if (off + n > b.size()) return Bytes();
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(off), b.begin() + static_cast<std::ptrdiff_t>(off + n));
}

// Undoes a stored block of a configuration row.
Bytes Undo(const BlockSpec& row, Bytes stored) {
    if (row.checksum) {
        EXPECT_EQ(XorChecksum(stored), 0);
        stored.pop_back();
    }
    if (row.two_stage) stored = Decompress(row.first_method, stored);
    return Decompress(row.method, stored);
}

const uint32_t kOrders[] = {kHostOrder, kHalfSwapOrder, kReversedOrder};

// One expected image per byte order.
struct PerOrder {
    std::string host, half, reversed;
    Bytes of(uint32_t order) const { return H(order == kHostOrder ? host : order == kHalfSwapOrder ? half : reversed); }
};

VcContext Ctx(uint32_t order) {
    VcContext ctx;
    ctx.order = order;
    return ctx;
}

}  // namespace

TEST(QwaxgenVc, ScalarRecordsByDeltaWidthAndOrder) {
    const VcSegment seg{{ScalarRun({Scalar(5, 1), Scalar(305, 0), Scalar(70305, 20), Scalar(70305 + 0x100000001ull, 2)})}};
    // H = value + 1 | delta code << 4; value 20 goes to a byte of its own.
    const PerOrder want{
        "00 | 02 05 | 11 2C01 | 20 14 70110100 | 33 01000000 01000000 | C1",
        "00 | 02 05 | 11 012C | 20 14 11700001 | 33 00010000 00010000 | C1",
        "00 | 02 05 | 11 012C | 20 14 00011170 | 33 00000001 00000001 | C1",
    };
    for (uint32_t order : kOrders) EXPECT_EQ(EncodeSegment(seg, Ctx(order)), want.of(order)) << std::hex << order;

    // Sequence numbers: two bytes unless one-byte numbers are allowed;
    // delta cycles in a delta-cycle run (pattern byte 0x80).
    VcContext seq = Ctx(kReversedOrder);
    seq.seq_nums = true;
    EXPECT_EQ(EncodeSegment({{ScalarRun({Scalar(5, 1, 7), Scalar(6, 3, 70000)})}}, seq), H("00 42 05 0007 | 84 01 00011170 | C1"));
    seq.short_seq = true;
    EXPECT_EQ(EncodeSegment({{ScalarRun({Scalar(5, 1, 7)})}}, seq), H("00 02 05 07 C1"));
    EXPECT_EQ(EncodeSegment({{ScalarRun({Scalar(5, 3, 2), Scalar(5, 1, 300)}, true)}}, Ctx(kReversedOrder)),
              H("80 04 05 02 | 42 00 012C | C1"));

    // Delta times as table indexes: index 0 costs no byte (code 3).
    DeltaTable table;
    VcContext indexed = Ctx(kHostOrder);
    indexed.xtable = &table;
    indexed.xrow = 1;
    EXPECT_EQ(EncodeSegment({{ScalarRun({Scalar(5, 1), Scalar(305, 0), Scalar(605, 1)})}}, indexed), H("00 32 | 01 01 | 02 01 | C1"));
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[1], (std::vector<uint64_t>{5, 300}));

    // Times count from the time base; two runs are joined by 0xC0.
    VcContext based = Ctx(kHostOrder);
    based.time_base = 100;
    const VcSegment two{{ScalarRun({Scalar(105, 0)}), ScalarRun({Scalar(101, 1)})}};
    EXPECT_EQ(EncodeSegment(two, based), H("00 01 05 C0 00 02 01 C1"));
    EXPECT_THROW(EncodeSegment({{ScalarRun({Scalar(99, 0)})}}, based), std::invalid_argument);
}

TEST(QwaxgenVc, ClockAndRepeatRecords) {
    // Begin 10 and first delta 5 as 2-byte fields (code 1), period code 0
    // (2 bytes), repeat count 3 in 2 bytes, P = 0: H = 0x50.
    ClockRecord small{10, 5, 5, 3, 0};
    // Begin in 4 bytes, an 8-byte first delta, period and count in 4 bytes:
    // H = 2 << 6 | 3 << 4 | 1 << 2 | 1 << 1 = 0xB6.
    ClockRecord big{0x12345, 0x100000000ull, 70000, 70000, 5};
    const VcSegment seg{{ClockRun({small, big})}};
    const PerOrder want{
        "03 | 50 0A00 0500 0500 0300 00 | B6 45230100 01000000 00000000 70110100 70110100 05 | C1",
        "03 | 50 000A 0005 0005 0003 00 | B6 23450001 00010000 00000000 11700001 11700001 05 | C1",
        "03 | 50 000A 0005 0005 0003 00 | B6 00012345 00000001 00000000 00011170 00011170 05 | C1",
    };
    for (uint32_t order : kOrders) EXPECT_EQ(EncodeSegment(seg, Ctx(order)), want.of(order)) << std::hex << order;
    const SegmentSummary clock = Summarize(seg);
    EXPECT_EQ(clock.count(), 4u + 70001u);
    EXPECT_EQ(clock.times[3], 25u);
    EXPECT_EQ(clock.times[5], 0x12345u + 0x100000000ull);

    // Scalar repeat: nibble = n + 1. Times 10, 15, 30 then four repeated
    // changes at 35, 50, 55, 70; the next record's delta counts from 70.
    const VcSegment scalar{{ScalarRun({Scalar(10, 1), Scalar(15, 0), Scalar(30, 1), RepeatRecord(4), Scalar(80, 0)})}};
    EXPECT_EQ(EncodeSegment(scalar, Ctx(kHostOrder)), H("00 | 02 0A | 01 05 | 02 0F | 45 | 01 0A | C1"));
    EXPECT_EQ(Summarize(scalar).times, (std::vector<uint64_t>{10, 15, 30, 35, 50, 55, 70, 80}));

    // Bus repeat: nibble = n; 0 and counts above 15 take a byte, above 255 a
    // 16-bit count (code 1).
    const auto bus = [](VcChange rep) {
        return VcSegment{{BusRun(kPatBus, 1, {BusValue(10, {7}), BusValue(15, {8}), BusValue(30, {7}), rep})}};
    };
    EXPECT_EQ(EncodeSegment(bus(RepeatRecord(3)), Ctx(kHostOrder)), H("04 00 01000000 | 00 0A 07 | 00 05 08 | 00 0F 07 | 43 | C1"));
    EXPECT_EQ(Slice(EncodeSegment(bus(RepeatRecord(0)), Ctx(kHostOrder)), 15, 3), H("40 00 C1"));
    EXPECT_EQ(EncodeSegment(bus(RepeatRecord(300)), Ctx(kReversedOrder)), H("04 00 00000001 | 00 0A 07 | 00 05 08 | 00 0F 07 | 50 012C | C1"));
    EXPECT_EQ(EncodeSegment({{ScalarRun({Scalar(1, 0), Scalar(2, 1), Scalar(3, 0), RepeatRecord(0)})}}, Ctx(kHostOrder)).at(7), 0x41);
}

TEST(QwaxgenVc, PlaneBusRecords) {
    // a/b bus of 40 bits: two word pairs (a then b); with header bit 3 the a
    // words only.
    const VcSegment ab{{BusRun(kPatAB, 40, {PlaneValue(16, {0x12345678, 0xAB}, {0, 1}), FirstPlaneValue(20, {0xCAFEBABE, 1})})}};
    const PerOrder want{
        "05 00 28000000 | 00 10 78563412 00000000 AB000000 01000000 | 08 04 BEBAFECA 01000000 | C1",
        "05 00 00280000 | 00 10 56781234 00000000 00AB0000 00010000 | 08 04 BABECAFE 00010000 | C1",
        "05 00 00000028 | 00 10 12345678 00000000 000000AB 00000001 | 08 04 CAFEBABE 00000001 | C1",
    };
    for (uint32_t order : kOrders) EXPECT_EQ(EncodeSegment(ab, Ctx(order)), want.of(order)) << std::hex << order;

    // Difference form: later values XOR the previous one (first plane only:
    // the first plane); c/d buses store the second word of each pair first.
    VcSegment diff = ab;
    diff.runs[0].pattern = kPatABDiff;
    EXPECT_EQ(EncodeSegment(diff, Ctx(kReversedOrder)),
              H("18 00 00000028 | 00 10 12345678 00000000 000000AB 00000001 | 08 04 D8CAECC6 000000AA | C1"));
    const VcSegment cd{{BusRun(kPatCD, 32, {PlaneValue(1, {0x11}, {0x22})})}};
    EXPECT_EQ(EncodeSegment(cd, Ctx(kReversedOrder)), H("0A 00 00000020 | 00 01 00000022 00000011 | C1"));

    // Second form, 40 bits: one word pair, then one byte of each plane.
    const VcSegment ab2{{BusRun(kPatAB2, 40, {PlaneValue(2, {0x01020304, 0x05}, {0x0A0B0C0D, 0x0E})})}};
    EXPECT_EQ(EncodeSegment(ab2, Ctx(kReversedOrder)), H("14 00 00000028 | 00 02 01020304 0A0B0C0D 05 0E | C1"));
    EXPECT_THROW(EncodeSegment({{BusRun(kPatAB, 40, {PlaneValue(1, {1}, {2})})}}, Ctx(kHostOrder)), std::invalid_argument);
}

TEST(QwaxgenVc, RealChunks) {
    // Headers with deltas first, then the high words (XOR chained), then the
    // low words. 1.0 + 2^-52 has low word 1; -2.5 has high word 0xC0040000.
    const double one = std::nextafter(1.0, 2.0);
    const VcSegment seg{{RealRun({RealValue(3, one), RealValue(7, -2.5)})}};
    const PerOrder want{
        "20 | 00 03 | 00 04 | 0000F03F 0000F4FF | 01000000 00000000 | C1",
        "20 | 00 03 | 00 04 | 00003FF0 0000FFF4 | 00010000 00000000 | C1",
        "20 | 00 03 | 00 04 | 3FF00000 FFF40000 | 00000001 00000000 | C1",
    };
    for (uint32_t order : kOrders) EXPECT_EQ(EncodeSegment(seg, Ctx(order)), want.of(order)) << std::hex << order;

    // 16,385 values make two chunks; the second chunk's first high word is
    // stored as it is (the chain starts again), or XORed when one chain runs
    // over the whole run.
    std::vector<VcChange> values;
    for (uint64_t t = 1; t <= 0x4001; ++t) values.push_back(RealValue(t, 1.0));
    const VcSegment big{{RealRun(values)}};
    const size_t chunk2 = 1 + 0x4000 * 2 + 0x4000 * 8;
    Bytes b = EncodeSegment(big, Ctx(kHostOrder));
    ASSERT_EQ(b.size(), chunk2 + 2 + 8 + 1);
    EXPECT_EQ(Slice(b, chunk2, 6), H("00 01 0000F03F"));
    EXPECT_EQ(Slice(b, 1 + 0x4000 * 2, 8), H("0000F03F 00000000"));
    VcContext one_chain = Ctx(kHostOrder);
    one_chain.real_xor_per_chunk = false;
    EXPECT_EQ(Slice(EncodeSegment(big, one_chain), chunk2, 6), H("00 01 00000000"));
}

TEST(QwaxgenVc, StringNvAndByteValues) {
    // Raw strings inline (NUL-terminated) or as string-area indexes.
    EXPECT_EQ(EncodeSegment({{StringRun({TextValue(2, "ab")})}}, Ctx(kReversedOrder)), H("16 00 00000004 | 00 02 616200 | C1"));
    VcContext area = Ctx(kReversedOrder);
    area.strings = StringValueForm::AreaIndex;
    EXPECT_EQ(EncodeSegment({{StringRun({StringIndexValue(2, 0x01020304)})}}, area), H("16 00 00000004 | 00 02 01020304 | C1"));

    // NV: style byte, prefix, records {H, delta, flag, value when the flag is 0 or 2}.
    VcChange none;
    none.time = 9;
    none.flag = 1;
    const VcSegment nv{{NvRun(kPatBus, 2, {BusValue(4, {0x34, 0x12}), none}, 1)}};
    EXPECT_EQ(EncodeSegment(nv, Ctx(kReversedOrder)), H("28 04 01 00000002 | 00 04 00 1234 | 00 05 01 | C1"));

    // NV style 24: values XOR the last value stored before them; a change
    // without value (flag 1) is passed over.
    VcChange skip = none;
    skip.time = 5;
    const VcSegment nv24{{NvRun(kPatABDiff, 32, {PlaneValue(4, {0x0F}, {0}), skip, PlaneValue(6, {0x05}, {0})})}};
    EXPECT_EQ(EncodeSegment(nv24, Ctx(kReversedOrder)),
              H("28 18 00 00000020 | 00 04 00 0000000F 00000000 | 00 01 01 | 00 01 00 0000000A 00000000 | C1"));

    // Memories: a bytes then b bytes (difference form: XOR, first plane only
    // XORs the a bytes); compressed buses: the packed bytes as given.
    VcSegment mem{{BusRun(kPatABMemDiff, 12, {BusValue(1, H("01020304")), BusValue(2, H("0506"))})}};
    mem.runs[0].changes[1].first_plane_only = true;
    EXPECT_EQ(EncodeSegment(mem, Ctx(kHostOrder)), H("1A 00 0C000000 | 00 01 01020304 | 08 01 0404 | C1"));
    EXPECT_EQ(EncodeSegment({{BusRun(kPatCmpr2, 9, {BusValue(1, H("AABBCC"))})}}, Ctx(kHostOrder)),
              H("12 00 09000000 | 00 01 AABBCC | C1"));
    EXPECT_THROW(EncodeSegment({{BusRun(kPatCmpr4, 9, {BusValue(1, H("AABBCC"))})}}, Ctx(kHostOrder)), std::invalid_argument);

    // n-byte values: each unit of the encoding reversed in a foreign order.
    const Bytes v = H("0102030405060708");
    EXPECT_EQ(ValueUnits(v, 3, kHalfSwapOrder), H("0807060504030201"));
    EXPECT_EQ(ValueUnits(v, 2, kReversedOrder), H("0403020108070605"));
    EXPECT_EQ(ValueUnits(v, 1, kReversedOrder), H("0201040306050807"));
    EXPECT_EQ(ValueUnits(v, 3, kHostOrder), v);
}

// Array runs: encoding and value size, then {H (bit 3: 4-byte address),
// delta, [sequence number], address, value}; the node counts every record.
TEST(QwaxgenVc, ArrayRecords) {
    auto rec = [](uint64_t t, uint32_t seq, uint32_t addr, bool wide, Bytes v) {
        MdaRecord r;
        r.time = t;
        r.seq = seq;
        r.addr = addr;
        r.wide_addr = wide;
        r.value = std::move(v);
        return r;
    };
    const RecordedRun run = MdaRun(2, 0, {rec(3, 0, 0x0102, false, H("AABB")), rec(0x1000, 0, 0x80000000u, true, H("CCDD"))},
                                   Ctx(kReversedOrder));
    EXPECT_EQ(EncodeSegment({{run.run}}, Ctx(kReversedOrder)), H("0C 00 00000002 | 00 03 0102 AABB | 18 0FFD 80000000 CCDD | C1"));
    EXPECT_EQ(run.count, 2u);
    EXPECT_EQ(run.first, 3u);
    EXPECT_EQ(run.last, 0x1000u);
    VcContext seq = Ctx(kHostOrder);
    seq.seq_nums = true;
    const RecordedRun s = MdaRun(1, 2, {rec(1, 5, 7, false, H("EE"))}, seq);
    EXPECT_EQ(EncodeSegment({{s.run}}, seq), H("0C 02 01000000 | 40 01 0500 0700 EE | C1"));
    EXPECT_THROW(MdaRun(2, 0, {rec(1, 0, 0, false, H("EE"))}, seq), std::invalid_argument);
}

TEST(QwaxgenVc, ChainRecords) {
    NavRecord r;
    r.delta = 0x30;
    r.vc_off = 0x10005;
    r.max_delta = 10;
    r.count = 3;
    r.start = 5;
    r.close = 25;
    r.got_x = true;
    // Mask: VC log offset code 2; flag byte: got X.
    EXPECT_EQ(EncodeNavRecord(r, kHostOrder), H("08 10 | 30 | 05000100 | 0A | 03 | 05 | 19"));
    EXPECT_EQ(EncodeNavRecord(r, kReversedOrder), H("08 10 | 30 | 00010005 | 0A | 03 | 05 | 19"));
    r.vc_off = 0x100000002ull;
    r.close = 0x100000000ull;
    r.extension = Bc1ClockExtension(39, 7, kReversedOrder);
    EXPECT_EQ(EncodeNavRecord(r, kReversedOrder), H("0C 9C | 30 | 0000000100000002 | 0A | 03 | 05 | 00000001 00000000 | 27 00000007"));
    // The extension is placed as given; 8-byte offsets may put the high word first.
    EXPECT_EQ(EncodeNavRecord(r, kHostOrder, true), H("0C 9C | 30 | 0100000002000000 | 0A | 03 | 05 | 01000000 00000000 | 27 00000007"));

    // NavDB-with-VC: count in the VC byte, the records follow the delta.
    NavVcRecord v;
    v.delta = 0x1234;
    v.count = 2;
    v.records = H("00 02 05 01 01 C1");
    EXPECT_EQ(EncodeNavVcRecord(v, kReversedOrder), H("C1 02 1234 00 02 05 01 01 C1"));
    // Count 0: an event at an 8-byte lone time, or a value (c/d halves exchanged).
    NavVcRecord e;
    e.lone_time = 0x200000001ull;
    EXPECT_EQ(EncodeNavVcRecord(e, kReversedOrder), H("C4 00 00 | 00000002 00000001"));
    e.lone_time = 7;
    e.has_value = true;
    e.value_pattern = kPatCD;
    e.value = H("0102030405060708");
    EXPECT_EQ(EncodeNavVcRecord(e, kHostOrder), H("C0 30 00 | 07000000 | 08000000 0A 0506070801020304"));

    // 2.0-2.2 chain record: mask, delta, VC log offset.
    EXPECT_EQ(EncodeOldChainRecord({0x100, 0x1000000}, kReversedOrder), H("09 0100 01000000"));
}

TEST(QwaxgenVc, SessionRecordByOrder) {
    SessionRecord s;
    s.start = 0x100000002ull;
    s.close = 0x300000004ull;
    s.start_vc_blk_idx = 5;
    s.vc_blocks = {{0x1122334455ull, 0x99, 0}};
    s.chain_blocks = {{0x2000, 0x10, 0}, {0x3000, 0x20, 0}};
    const PerOrder want{
        "0F 01000000 02000000 03000000 04000000 00 05000000 | 0100 5544332211000000 99000000 | "
        "0200 0020000000000000 10000000 0030000000000000 20000000",
        "0F 00010000 00020000 00030000 00040000 00 00050000 | 0001 0000001122334455 00990000 | "
        "0002 0000000000002000 00100000 0000000000003000 00200000",
        "0F 00000001 00000002 00000003 00000004 00 00000005 | 0001 0000001122334455 00000099 | "
        "0002 0000000000002000 00000010 0000000000003000 00000020",
    };
    for (uint32_t order : kOrders) {
        Header20 h(2, order);
        EXPECT_EQ(EncodeSessionRecord(s, SessionListLayout::Of(h)), want.of(order)) << std::hex << order;
    }
    // Checkpoint 2 with 64 KiB blocks: no analog byte and 1-byte counts; with
    // 32 KiB blocks 2-byte counts.
    Header20 old(2, kHostOrder);
    old.fixed().set(hdr_fixed::checkpoint, 2);
    EXPECT_EQ(EncodeSessionRecord(s, SessionListLayout::Of(old)).size(), 21u + 2 + 36);
    old.fixed().set(hdr_fixed::block_size, 0x8000);
    EXPECT_EQ(EncodeSessionRecord(s, SessionListLayout::Of(old)).size(), 21u + 4 + 36);
    EXPECT_EQ(EncodeSessionRecord(s, SessionListLayout::OfSplit(old)).size(), 21u + 4 + 36);
}

TEST(QwaxgenVc, ChainLogInItsThreeForms) {
    const std::vector<ChainLogEntry> entries = {{0x12345, 1, 0}, {0, 0, 0}, {0x10, 4, 0}};
    ChainLogLayout layout;  // 4-byte offsets and the flag byte: 5 bytes an entry
    const PerOrder want{
        "45230100 01 | 00000000 00 | 10000000 04",
        "23450001 01 | 00000000 00 | 00100000 04",
        "00012345 01 | 00000000 00 | 00000010 04",
    };
    for (uint32_t order : kOrders) EXPECT_EQ(EncodeChainLogEntries(entries, layout, order), want.of(order)) << std::hex << order;
    ChainLogLayout wide{true, true, true};
    EXPECT_EQ(wide.entry_size(), 10u);
    EXPECT_EQ(Slice(EncodeChainLogEntries(entries, wide, kHalfSwapOrder), 0, 10), H("0000000000012345 01 00"));

    // Compressed: {u32 length, block} per two entries, side-data row of
    // configuration 9 (two stages, checksum).
    Header20 hdr(2, kReversedOrder);
    const BlockSpec row = BlockConfigSpec(9, kBufSide, HeaderBlockInfoOf(hdr));
    const Bytes plain = EncodeChainLogEntries(entries, layout, kReversedOrder);
    const Bytes packed = EncodeChainLog(entries, layout, kReversedOrder, ChainLogForm::Compressed, row, 2);
    size_t at = 0;
    Bytes joined;
    for (int block = 0; block < 2; ++block) {
        const uint32_t len = static_cast<uint32_t>(GetLE(packed.data() + at, 4));
        const uint32_t len_be = (len >> 24) | ((len >> 8) & 0xFF00) | ((len << 8) & 0xFF0000) | (len << 24);
        const Bytes out = Undo(row, Slice(packed, at + 4, len_be));
        EXPECT_EQ(out.size(), block == 0 ? 10u : 5u);
        joined.insert(joined.end(), out.begin(), out.end());
        at += 4 + len_be;
    }
    EXPECT_EQ(at, packed.size());
    EXPECT_EQ(joined, plain);

    // With a block table: 8-byte table position, blocks {L, bytes}, table
    // {N, bytes per full block, N lengths}, all little-endian unconverted.
    const Bytes tab = EncodeChainLog(entries, layout, kReversedOrder, ChainLogForm::CompressedTable, row, 2);
    const uint64_t table_at = GetLE(tab.data(), 8);
    ASSERT_EQ(table_at + 16, tab.size());
    EXPECT_EQ(GetLE(tab.data() + table_at, 4), 2u);
    EXPECT_EQ(GetLE(tab.data() + table_at + 4, 4), 10u);
    const uint32_t l0 = static_cast<uint32_t>(GetLE(tab.data() + 8, 4));
    EXPECT_EQ(GetLE(tab.data() + table_at + 8, 4), l0);
    EXPECT_EQ(Undo(row, Slice(tab, 12, l0)), Slice(plain, 0, 10));
    const uint32_t l1 = static_cast<uint32_t>(GetLE(tab.data() + 12 + l0, 4));
    EXPECT_EQ(GetLE(tab.data() + table_at + 12, 4), l1);
    EXPECT_EQ(Undo(row, Slice(tab, 16 + l0, l1)), Slice(plain, 10, 5));
}

TEST(QwaxgenVc, CountTablesAndSideLists) {
    // 4-byte counts behind the leading word; packed groups: a control byte
    // of 2-bit widths, lowest first (0xE4: 1, 2, 4, 8 bytes).
    const std::vector<uint64_t> counts = {1, 0x100, 0x10000, 0x100000000ull, 2};
    EXPECT_EQ(EncodeVcCountGroups(counts, kReversedOrder), H("E4 01 0100 00010000 0000000100000000 | 00 02"));
    const BlockSpec row = VcCountBlockSpec(kZlib, false);
    const Bytes packed = EncodeVcCountsPacked(counts, kHostOrder, row);
    EXPECT_EQ(Slice(packed, 0, 4), H("05000000"));
    EXPECT_EQ(Undo(row, Slice(packed, 8, GetLE(packed.data() + 4, 4))), EncodeVcCountGroups(counts, kHostOrder));
    EXPECT_EQ(EncodeVcCounts4({3, 4}, kReversedOrder), H("00000002 00000003 00000004"));
    EXPECT_EQ(EncodeVcCountsLive({3}, kReversedOrder, true), H("00000001 0000000000000003"));

    EXPECT_EQ(EncodeRedundantList({{3, 5}, {9, 9}}, kReversedOrder), H("FF 00000002 00000003 00000005 00000009 00000009"));
    const std::vector<XListRow> rows = {{0, {}}, {0, {1, 0x100, 0x10000, 5, 0x10000}}};
    EXPECT_EQ(EncodeXListData(rows, kReversedOrder),
              H("FE 00000000 | FE 00000005 04 | 24 01 0100 00010000 05 | 02 00010000"));
    EXPECT_EQ(Slice(EncodeXList(H("AA"), kReversedOrder, XListSizeForm::ZeroThenUnit), 0, 13),
              H("00000000 0000000000000001 AA"));
    const Bytes area = EncodeStringArea({"ab", "c"}, H("0102030405060708"), kHostOrder);
    EXPECT_EQ(area, H("0102030405060708 616200 6300"));
    EXPECT_EQ(StringAreaSize({"ab", "c"}, 8), 13u);
}

TEST(QwaxgenVc, BuilderPlacesSegmentsAndChains) {
    for (uint32_t order : {kHostOrder, kReversedOrder}) {
        Header20 h(2, order);
        h.fixed().set(hdr_fixed::has_extend_close, 1);
        h.extend_close().set(hdr_xclose::shifted_xtag, 1000);
        File20 file(h);
        VcFileOptions opts;
        opts.vc_counts = VcCountForm::Word;
        VcFileBuilder b(file, opts);
        ASSERT_EQ(b.vc_block_size(), 0x10000u);

        // Session 0: a scalar var long enough to straddle a block end, and a
        // short var inline in its chain record. Session 1: the first var again.
        b.begin_session(1000, 2000);
        std::vector<VcChange> many;
        for (uint64_t i = 0; i < 40000; ++i) many.push_back(Scalar(1001 + i, static_cast<uint8_t>(i & 1)));
        const VcSegment long_seg{{ScalarRun(many)}};
        const NodeRef a0 = b.add_node(3, long_seg);
        const VcSegment short_seg{{ScalarRun({Scalar(1010, 1), Scalar(1020, 0)})}};
        const NodeRef c0 = b.add_chain_node(5, short_seg);
        b.end_session();
        b.begin_session(2000, 3000);
        const VcSegment later{{ScalarRun({Scalar(2500, 1)})}};
        NavOptions wide_delta;
        wide_delta.delta_code = 2;  // room to point forward
        const NodeRef a1 = b.add_node(3, later, wide_delta);
        const NodeRef a2 = b.add_node(3, later);
        b.redirect_chain(a1, a2);  // a cycle: a2 -> a1 -> a2
        b.finish();

        EXPECT_EQ(a0.chain_off, 1u);  // after the leading zero byte
        EXPECT_EQ(a0.count, 40000u);
        EXPECT_EQ(a1.blk_idx, 2u);  // session 0 used blocks 0 and 1
        EXPECT_EQ(a1.delta, a1.chain_off - a0.chain_off);

        const Bytes image = file.build();
        const BlockSpec vc_row = BlockConfigSpec(0, kBufVc, HeaderBlockInfoOf(file.header()));
        auto stream = [&](const std::vector<BlockLayout>& blocks) {
            Bytes s;
            for (const BlockLayout& l : blocks) {
                const Bytes raw = Undo(vc_row, Slice(image, l.offset, l.length));
                s.insert(s.end(), raw.begin(), raw.end());
            }
            return s;
        };
        const SessionRecord& s0 = b.session_record(0);
        const SessionRecord& s1 = b.session_record(1);
        ASSERT_EQ(s0.vc_blocks.size(), 2u);
        EXPECT_EQ(s1.start_vc_blk_idx, 2u);
        EXPECT_EQ(s0.start, 0u);  // relative to the shifted time
        const Bytes vc0 = stream(s0.vc_blocks);
        EXPECT_EQ(Slice(vc0, a0.vc_off, 80002), EncodeSegment(long_seg, b.context()));

        // Chain records: the long node's NavDB record, then the inline node.
        const Bytes ch0 = stream(s0.chain_blocks);
        NavRecord want;
        want.vc_off = a0.vc_off;
        want.count = 40000;
        want.start = 1;
        want.close = 40000;
        want.max_delta = 1;
        const Bytes rec = EncodeNavRecord(want, order);
        EXPECT_EQ(Slice(ch0, a0.chain_off, rec.size()), rec);
        VcContext ctx = b.context();
        EXPECT_EQ(Slice(ch0, c0.vc_off, 6), EncodeSegment(short_seg, ctx));
        EXPECT_EQ(ch0[c0.chain_off], 0xC0);
        EXPECT_EQ(ch0[c0.chain_off + 1], 0x02);

        // a1's delta now points forward at a2 (32-bit wrap); a2's back at a1.
        const Bytes ch1 = stream(s1.chain_blocks);
        const uint64_t at = a1.chain_off - b.chain_block_size();  // session 0 used one chain block
        EXPECT_EQ(Slice(ch1, at + 2, 4), EncodeWord(static_cast<uint32_t>(a1.chain_off - a2.chain_off), order));
        EXPECT_EQ(a2.delta, a2.chain_off - a1.chain_off);

        EXPECT_EQ(b.chain_log()[3].offset, a2.chain_off);
        EXPECT_EQ(b.chain_log()[5].offset, c0.chain_off);
        EXPECT_EQ(b.vc_counts(), (std::vector<uint64_t>{0, 0, 0, 40002, 0, 2}));
        EXPECT_EQ(file.header().flush().get(hdr_flush::total_session_count), 2u);
        EXPECT_EQ(file.header().flush().get(hdr_flush::total_vc_blk_count), 3u);
        EXPECT_EQ(file.header().flush().get(hdr_flush::max_var_idcode), 5u);
        const uint64_t log_at = file.header().close().get(hdr_close::chain_uoff);
        EXPECT_EQ(Slice(image, log_at, 30), EncodeChainLogEntries(b.chain_log(), ChainLogLayout(), order));
        const uint64_t slist_at = file.header().close().get(hdr_close::session_list_uoff);
        EXPECT_EQ(Slice(image, slist_at, file.header().flush().get(hdr_flush::slist_size)),
                  EncodeSessionList({s0, s1}, SessionListLayout::Of(file.header())));
    }
}

TEST(QwaxgenVc, LiveFileTablesGoToCompanions) {
    Header20 h(2, kReversedOrder);
    File20 file(h);
    VcFileOptions opts;
    opts.live = true;
    opts.vc_counts = VcCountForm::Packed;
    VcFileBuilder b(file, opts);
    b.begin_session(0, 100);
    b.add_node(1, {{ScalarRun({Scalar(7, 1)})}});
    b.add_string("x");
    b.set_redundant({{0, 0}});
    b.finish();

    const Bytes prefix = EncodeUnit(0x65A1B2C3, kReversedOrder);
    std::vector<std::string> suffixes;
    for (const auto& [suffix, image] : b.companions()) {
        suffixes.push_back(suffix);
        EXPECT_EQ(Slice(image, 0, 8), prefix) << suffix;
    }
    EXPECT_EQ(suffixes, (std::vector<std::string>{".slist", ".chain", ".vcc", ".str", ".rlist"}));
    EXPECT_EQ(b.companions()[1].second, Cat({prefix, H("00000000 00 | 00000001 00")}));
    EXPECT_EQ(b.companions()[2].second, Cat({prefix, H("00000002 0000000000000000 0000000000000001")}));
    EXPECT_EQ(file.header().flush().get(hdr_flush::slist_size), b.companions()[0].second.size());
    EXPECT_EQ(file.header().close().get(hdr_close::session_list_uoff), 0u);
    EXPECT_EQ(file.header().flush().get(hdr_flush::size_str_file), 10u);
}

TEST(QwaxgenVc, OldFilesChainWithoutNavigationRecords) {
    // A 2.2 file with the smallest header: chain records {mask, delta, VC log
    // offset} and 4-byte chain log entries without the flag byte.
    Header20 h(0, kHostOrder);
    h.set_version(2, 2);
    File20 file(h);
    VcFileBuilder b(file);
    ASSERT_TRUE(b.old_chains());
    b.begin_session(0, 50);
    const NodeRef first = b.add_node(2, {{ScalarRun({Scalar(7, 1)})}});
    const NodeRef second = b.add_node(2, {{ScalarRun({Scalar(9, 0)})}});
    b.finish();
    EXPECT_EQ(second.delta, second.chain_off - first.chain_off);
    const Bytes image = file.build();
    const SessionRecord& s = b.session_record(0);
    ASSERT_EQ(s.chain_blocks.size(), 1u);
    const BlockSpec row = BlockConfigSpec(0, kBufVcChain, HeaderBlockInfoOf(file.header()));
    const Bytes chain = Undo(row, Slice(image, s.chain_blocks[0].offset, s.chain_blocks[0].length));
    EXPECT_EQ(chain, H("00 | 00 00 00 | 00 03 04"));  // second: delta 3, VC log offset 4
    const uint64_t log_at = file.header().close().get(hdr_close::chain_uoff);
    EXPECT_EQ(Slice(image, log_at, 12), H("00000000 00000000 04000000"));
}

TEST(QwaxgenVc, FinishedFileWithEveryTable) {
    Header20 h(2, kHalfSwapOrder);
    h.fixed().set(hdr_fixed::blk_config_num, 9);  // side data: two stages and checksums
    File20 file(h);
    VcFileOptions opts;
    opts.xtag_encode = true;
    opts.chain_log = ChainLogForm::CompressedTable;
    opts.vc_counts = VcCountForm::Packed;
    opts.compress_side_data = true;
    opts.strings = StringValueForm::AreaIndex;
    VcFileBuilder b(file, opts);
    b.begin_session(0, 100);
    const uint32_t s0 = b.add_string("on");
    b.add_node(1, {{StringRun({StringIndexValue(4, s0), StringIndexValue(9, b.add_string("off"))})}});
    b.end_session();
    b.begin_session(100, 200);
    b.add_node(1, {{ScalarRun({Scalar(130, 1), Scalar(160, 0)})}});
    b.set_redundant({{0, 0}});
    b.finish();
    EXPECT_EQ(b.delta_table().rows, (std::vector<std::vector<uint64_t>>{{4, 5}, {130, 30}}));

    const Header20& hdr = file.header();
    const Bytes image = file.build();
    const BlockSpec side = BlockConfigSpec(9, kBufSide, HeaderBlockInfoOf(hdr));
    // Strings: 8 bytes, then {length, block} ... 0.
    const uint64_t str_at = hdr.close().get(hdr_close::string_file_uoff);
    const uint32_t len = static_cast<uint32_t>(GetLE(Slice(image, str_at + 8, 4).data(), 4));
    const uint32_t len_host = ((len & 0xFF00FF00u) >> 8) | ((len & 0x00FF00FFu) << 8);
    EXPECT_EQ(Undo(side, Slice(image, str_at + 12, len_host)), H("6F6E00 6F666600"));
    EXPECT_EQ(Slice(image, str_at + 12 + len_host, 4), H("00000000"));
    EXPECT_EQ(hdr.flush().get(hdr_flush::size_str_file), 15u);
    EXPECT_EQ(hdr.flush().get(hdr_flush::cmpr_flags), 1u);
    EXPECT_EQ(hdr.fixed().get(hdr_fixed::beta_cmpr_xlist), 1u);
    EXPECT_EQ(hdr.extend_close().get(hdr_xclose::chain_blk_table), 1u);
    EXPECT_EQ(hdr.fixed().get(hdr_fixed::vc_count_is_8b), 1u);
    EXPECT_NE(hdr.close().get(hdr_close::xlist_uoff), 0u);
    EXPECT_NE(hdr.close().get(hdr_close::rlist_file_uoff), 0u);
    EXPECT_NE(hdr.close().get(hdr_close::vc_count_uoff), 0u);
    // X-list: u32 size of the plain sections, then their block stream.
    const uint64_t x_at = hdr.close().get(hdr_close::xlist_uoff);
    const Bytes data = EncodeXListData({{0, {4, 5}}, {0, {130, 30}}}, kHalfSwapOrder);
    EXPECT_EQ(Slice(image, x_at, 4), EncodeWord(static_cast<uint32_t>(data.size()), kHalfSwapOrder));
}

// With the file's order, the builder's tables and the given side parts lie
// one after the other in SidePart order whatever order they came in, the
// chain log last; each offset is in its header field. Without it, the
// builder's own order is kept and given parts follow in call order.
TEST(QwaxgenVc, SidePartsInTheFileOrder) {
    for (const bool ordered : {true, false}) {
        SCOPED_TRACE(ordered ? "file order" : "builder order");
        File20 file(Header20(2, kHostOrder));
        VcFileOptions opts;
        opts.xtag_encode = true;
        opts.vc_counts = VcCountForm::Word;
        opts.file_order = ordered;
        VcFileBuilder b(file, opts);
        b.begin_session(0, 100);
        b.add_node(1, {{ScalarRun({Scalar(4, 1), Scalar(9, 0)})}});
        b.end_session();
        b.add_string("s");
        b.set_redundant({{0, 0}});
        // Given out of order, of distinct lengths.
        const std::vector<std::pair<SidePart, size_t>> given = {
            {SidePart::P2s, 3}, {SidePart::Dealias, 5}, {SidePart::OList, 7}, {SidePart::SimInfo, 11},
            {SidePart::GateLists, 13}, {SidePart::PropStat, 17}, {SidePart::EventTree, 19}};
        for (const auto& [part, n] : given) b.add_side_part(part, Bytes(n, static_cast<uint8_t>(n)));
        b.finish();
        const Header20& h = file.header();
        EXPECT_EQ(b.side_part(SidePart::P2s).offset, h.extend_close().get(hdr_xclose::gate_list_base_uoff2));
        EXPECT_EQ(b.side_part(SidePart::GateLists).offset, h.close().get(hdr_close::gate_list_base_uoff));
        EXPECT_EQ(b.side_part(SidePart::ChainLog).offset, h.close().get(hdr_close::chain_uoff));
        EXPECT_EQ(b.side_part(SidePart::XList).offset, h.close().get(hdr_close::xlist_uoff));
        EXPECT_EQ(b.side_part(SidePart::SimInfo).offset, h.close().get(hdr_close::sim_info_uoff));
        EXPECT_EQ(b.side_part(SidePart::EventData).offset, 0u);
        for (const auto& [part, n] : given) EXPECT_EQ(b.side_part(part).length, n);
        const Bytes image = file.build();
        EXPECT_EQ(Slice(image, b.side_part(SidePart::OList).offset, 7), Bytes(7, 7));
        // Present parts by offset.
        std::vector<std::pair<uint64_t, size_t>> placed;  // offset, part
        for (size_t k = 0; k < kSidePartCount; ++k)
            if (b.side_part(static_cast<SidePart>(k)).length != 0)
                placed.emplace_back(b.side_part(static_cast<SidePart>(k)).offset, k);
        std::sort(placed.begin(), placed.end());
        ASSERT_EQ(placed.size(), given.size() + 6);
        const SidePartPlace& chain = b.side_part(SidePart::ChainLog);
        if (ordered) {
            for (size_t k = 0; k + 1 < placed.size(); ++k) {
                EXPECT_LT(placed[k].second, placed[k + 1].second) << k;
                const SidePartPlace& at = b.side_part(static_cast<SidePart>(placed[k].second));
                EXPECT_EQ(at.offset + at.length, placed[k + 1].first) << k;
            }
            EXPECT_EQ(chain.offset + chain.length, image.size());
        } else {
            EXPECT_LT(chain.offset, b.side_part(SidePart::VcCount).offset);
            EXPECT_LT(b.side_part(SidePart::XList).offset, b.side_part(SidePart::P2s).offset);
            EXPECT_LT(b.side_part(SidePart::P2s).offset, b.side_part(SidePart::EventTree).offset);
        }
    }
}

TEST(QwaxgenVc, SpeedUpBitsMarkTheChangedPositions) {
    // 10 positions: position 0 is the last bit of byte 1, position 9 the
    // first bit of byte 0.
    const std::vector<Bytes> values = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                       {1, 0, 0, 0, 0, 0, 0, 0, 0, 3}};
    EXPECT_EQ(SpeedUpBits(10, values), (Bytes{0x80, 0x40}));
    const Bytes before = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(SpeedUpBits(10, values, &before), (Bytes{0xC0, 0x40}));
    EXPECT_EQ(SpeedUpBits(10, {values[0]}), (Bytes{0, 0}));
}
