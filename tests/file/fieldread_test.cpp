// Field readers: every width across block ends in the three byte orders,
// texts, bus values, width-masked numbers, sequence numbers, and the
// failures of damaged lengths and blocks.
#include <bit>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "scanbuf_test_util.h"
#include "sys/byteorder.h"
#include "sys/memory.h"
#include "sys/workbuf.h"

namespace {

using namespace qwaxgen;
using blocktest::BlockFile;
using blocktest::Install;
using blocktest::Pattern;

const uint32_t kOrders[] = {kHostOrder, kHalfSwapOrder, kReversedOrder};

// A var stream of the given bytes cut into blocks of the given sizes, in a
// file of the given byte order, with a buffer placed at its start.
struct Stream {
    BlockFile f;
    qwrScanBuf* s = nullptr;
    uint32_t blocks = 0;

    Stream(uint32_t order, const Bytes& bytes, const std::vector<size_t>& cuts) : f(Header20(2, order)) {
        const std::vector<qwaxgen::BlockLayout> layouts = f.add_stream(0, bytes, cuts);
        blocks = static_cast<uint32_t>(layouts.size());
        f.open();
        Install(f.data().var_blk_layouts, layouts);
        s = f.buffer(0, QWR_SBUF_STREAM_VAR);
        EXPECT_EQ(f.place(s, 0), 0);
    }
    qwrDisk& disk() { return f.disk(); }
};

std::string OrderName(uint32_t order) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", order);
    return buf;
}

// ---- every width ---------------------------------------------------------------

struct Item {
    enum Kind { U8, I16, I32, F32, F64, OFF, STR, BYTES } kind;
    uint64_t v = 0;
    double d = 0;
    std::string text;
    Bytes bytes;

    Item(Kind k, uint64_t value, double real = 0, std::string t = {}, Bytes b = {})
        : kind(k), v(value), d(real), text(std::move(t)), bytes(std::move(b)) {}
};

std::vector<Item> Items() {
    std::vector<Item> items;
    for (int round = 0; round < 6; ++round) {
        const uint64_t r = 0x9E3779B97F4A7C15ull * uint64_t(round + 1);
        items.push_back({Item::U8, r & 0xFF});
        items.push_back({Item::I16, (r >> 8) & 0xFFFF});
        items.push_back({Item::I32, (r >> 16) & 0xFFFFFFFF});
        items.push_back({Item::F32, 0, -1.5f * float(round + 1) + 0.25f});
        items.push_back({Item::F64, 0, 3.141592653589793 * (round - 2)});
        items.push_back({Item::OFF, r});
        items.push_back({Item::STR, 0, 0, std::string(size_t(round * 5), char('a' + round))});
        items.push_back({Item::BYTES, 0, 0, "", Pattern(size_t(round * 3 + 1), round)});
    }
    return items;
}

Bytes Encode(const std::vector<Item>& items, uint32_t order) {
    ByteWriter w(order);
    for (const Item& it : items) switch (it.kind) {
            case Item::U8: w.u8(uint8_t(it.v)); break;
            case Item::I16: w.half(uint16_t(it.v)); break;
            case Item::I32: w.word(uint32_t(it.v)); break;
            case Item::F32: w.word(std::bit_cast<uint32_t>(float(it.d))); break;
            case Item::F64: w.real(it.d); break;
            case Item::OFF: w.unit(it.v); break;
            case Item::STR: w.cstr(it.text); break;
            case Item::BYTES: w.bytes(it.bytes); break;
        }
    return w.take();
}

TEST(FieldReaders, EveryWidthAcrossBlockEndsInEachOrder) {
    const std::vector<Item> items = Items();
    const std::vector<std::vector<size_t>> cutSets = {{1}, {2, 3}, {3, 5, 7}, {7, 11, 13, 1}, {4096}};
    for (uint32_t order : kOrders) {
        for (const auto& cuts : cutSets) {
            SCOPED_TRACE(OrderName(order) + " cuts from " + std::to_string(cuts[0]));
            const Bytes bytes = Encode(items, order);
            Stream st(order, bytes, cuts);
            qwrDisk& disk = st.disk();
            qwrScanBuf* s = st.s;
            for (size_t i = 0; i < items.size(); ++i) {
                const Item& it = items[i];
                SCOPED_TRACE(i);
                switch (it.kind) {
                    case Item::U8: {
                        uint8_t v = 0;
                        ASSERT_EQ(disk.ReadOneByte(s, &v), 0);
                        EXPECT_EQ(v, it.v);
                        break;
                    }
                    case Item::I16: {
                        int16_t v = 0;
                        ASSERT_EQ(disk.ReadShort(s, &v), 0);
                        EXPECT_EQ(uint16_t(v), it.v);
                        break;
                    }
                    case Item::I32: {
                        int32_t v = 0;
                        ASSERT_EQ(disk.ReadInt(s, &v), 0);
                        EXPECT_EQ(uint32_t(v), it.v);
                        break;
                    }
                    case Item::F32: {
                        float v = 0;
                        ASSERT_EQ(disk.ReadFloat(s, &v), 0);
                        EXPECT_EQ(v, float(it.d));
                        break;
                    }
                    case Item::F64: {
                        double v = 0;
                        ASSERT_EQ(disk.ReadDouble(s, &v), 0);
                        EXPECT_EQ(v, it.d);
                        break;
                    }
                    case Item::OFF: {
                        qwaxOff v{};
                        ASSERT_EQ(disk.ReadQwaxOff(s, &v), 0);
                        EXPECT_EQ(v.word[0], uint32_t(it.v));
                        EXPECT_EQ(v.word[1], uint32_t(it.v >> 32));
                        break;
                    }
                    case Item::STR: {
                        char text[64];
                        ASSERT_EQ(disk.ReadString(s, text, sizeof text), 0);
                        EXPECT_EQ(std::string(text), it.text);
                        break;
                    }
                    case Item::BYTES: {
                        Bytes got(it.bytes.size());
                        ASSERT_EQ(disk.ReadManyBytes(s, uint32_t(got.size()), got.data()), 0);
                        EXPECT_EQ(got, it.bytes);
                        break;
                    }
                }
            }
            EXPECT_EQ(s->cursor, s->dcmp_end);
            EXPECT_EQ(s->dcmp_blk_idx, st.blocks - 1);
            // The stream is used up: the next read fails with the lookup's
            // messages, and stays failed without another message.
            qwrtest::CaptureStd cap;
            uint8_t b = 0x5A;
            EXPECT_EQ(disk.ReadOneByte(s, &b), -1);
            EXPECT_EQ(b, 0x5A);
            int32_t w = 7;
            EXPECT_EQ(disk.ReadInt(s, &w), -1);
            EXPECT_EQ(w, 0);
            cap.Stop();
            EXPECT_EQ(cap.err(), "*WARN* blk_idx:" + std::to_string(st.blocks) +
                                     ", read_var_blk_layout_count:" + std::to_string(st.blocks) +
                                     ".\n*WARN* GetBlkLayoutByScanBuf fail, blk_idx >= read_var_blk_layout_count.\n");
        }
    }
}

TEST(FieldReaders, StraddlingAndExactEnds) {
    // Block 0: two bytes and the first half of an int; block 1: its second
    // half and an int that ends the block; block 2: one byte.
    ByteWriter w(kReversedOrder);
    w.u8(1).u8(2).word(0xA1B2C3D4).word(0x01020304).u8(9);
    Stream st(kReversedOrder, w.take(), {4, 6, 1});
    qwrDisk& disk = st.disk();
    qwrScanBuf* s = st.s;
    uint8_t b = 0;
    ASSERT_EQ(disk.ReadOneByte(s, &b), 0);
    ASSERT_EQ(disk.ReadOneByte(s, &b), 0);
    int32_t v = 0;
    ASSERT_EQ(disk.ReadInt(s, &v), 0);
    EXPECT_EQ(uint32_t(v), 0xA1B2C3D4u);
    EXPECT_EQ(s->dcmp_blk_idx, 1u);
    EXPECT_EQ(s->cursor - s->begin, 2);
    ASSERT_EQ(disk.ReadInt(s, &v), 0);
    EXPECT_EQ(v, 0x01020304);
    EXPECT_EQ(s->dcmp_blk_idx, 1u);  // ends exactly at the block end: no move yet
    EXPECT_EQ(s->cursor, s->dcmp_end);
    ASSERT_EQ(disk.ReadOneByte(s, &b), 0);
    EXPECT_EQ(b, 9);
    EXPECT_EQ(s->dcmp_blk_idx, 2u);
    EXPECT_EQ(disk.ReadBytesAcross(s, nullptr, 0), 0);
    EXPECT_EQ(disk.ReadBytesAcross(nullptr, &b, 1), -1);
}

// ---- texts ---------------------------------------------------------------------

TEST(FieldReaders, TextsGrowTheirBufferOrRespectTheCapacity) {
    const std::string forty(40, 'x');
    ByteWriter w(kHostOrder);
    w.cstr(forty).cstr("tail").word(77).cstr("0123456789abcdef").cstr("z");
    Stream st(kHostOrder, w.take(), {9});
    qwrDisk& disk = st.disk();
    qwrScanBuf* s = st.s;
    qwrBufferPool pool;
    st.f.data().dynamic_buf_pool = &pool;

    qwrBufferRec rec{static_cast<char*>(sysMalloc(16)), 16};
    ASSERT_EQ(disk.ReadString(s, &rec), 0);
    EXPECT_EQ(rec.len, 64u);  // enlarged twice
    EXPECT_EQ(std::string(rec.data), forty);
    char exact[5];
    ASSERT_EQ(disk.ReadString(s, exact, sizeof exact), 0);  // "tail" and its NUL fit exactly
    EXPECT_STREQ(exact, "tail");
    int32_t n = 0;
    ASSERT_EQ(disk.ReadInt(s, &n), 0);
    EXPECT_EQ(n, 77);
    // A text longer than the caller's array: a failure, and the buffer's
    // position is lost until it is placed again.
    char small[16];
    std::memset(small, 'q', sizeof small);
    EXPECT_EQ(disk.ReadString(s, small, sizeof small), -1);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(small[15], 'q');
    EXPECT_EQ(disk.ReadString(s, &rec), -1);
    EXPECT_EQ(rec.data[0], 0);
    // Refused arguments.
    EXPECT_EQ(disk.ReadString(s, static_cast<char*>(nullptr), 4), -1);
    EXPECT_EQ(disk.ReadString(s, small, 0), -1);
    EXPECT_EQ(disk.ReadString(s, static_cast<qwrBufferRec*>(nullptr)), -1);
    // Placed again, it reads.
    ASSERT_EQ(st.f.place(s, 0), 0);
    ASSERT_EQ(disk.ReadString(s, &rec), 0);
    EXPECT_EQ(std::string(rec.data), forty);
    // Without a pool to grow from, a text larger than the record fails.
    st.f.data().dynamic_buf_pool = nullptr;
    qwrBufferRec tiny{static_cast<char*>(sysMalloc(4)), 4};
    ASSERT_EQ(st.f.place(s, 0), 0);
    EXPECT_EQ(disk.ReadString(s, &tiny), -1);
    sysFree(tiny.data);
    sysFree(rec.data);
}

// ---- bus values ----------------------------------------------------------------

enum Form { kAB, kCD, kAB2, kCD2, kMem };

struct BusValue {
    Bytes file;      // in the file's order
    Bytes expected;  // what the reader gives, host order
};

void PutLE32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// The value of `bits` bits of planes a (and b when four-state) written as the
// form stores it, and the bytes the reader must give.
BusValue MakeBus(Form form, uint32_t bits, bool four, uint32_t order, uint32_t seed) {
    BusValue out;
    ByteWriter w(order);
    auto a = [&](uint32_t g) { return 0x10203040u * (g + 1) ^ seed; };
    auto b = [&](uint32_t g) { return 0xA0B0C0D0u ^ (g * 0x01010101u) ^ (seed << 3); };
    if (form == kMem) {
        const uint32_t n = (bits + 7) / 8;
        const Bytes pa = Pattern(n, seed), pb = Pattern(n, seed + 100);
        w.bytes(pa);
        out.expected = pa;
        if (four) {
            w.bytes(pb);
            out.expected.insert(out.expected.end(), pb.begin(), pb.end());
        }
        out.file = w.take();
        return out;
    }
    uint32_t groups = (bits + 31) / 32, tail = 0;
    if (form == kAB2 || form == kCD2) {
        groups = bits / 32;
        tail = ((bits % 32) + 7) / 8;
        if (tail >= 3) {
            groups += 1;
            tail = 0;
        }
    }
    const bool reversed = form == kCD || form == kCD2;
    for (uint32_t g = 0; g < groups; ++g) {
        if (four && reversed) w.word(b(g)).word(a(g));
        else if (four) w.word(a(g)).word(b(g));
        else w.word(a(g));
        PutLE32(out.expected, a(g));
        if (four) PutLE32(out.expected, b(g));
    }
    const uint32_t ta = a(99) & 0xFFFF, tb = b(99) & 0xFFFF;
    auto tailPut = [&](uint32_t v) { tail == 1 ? (void)w.u8(uint8_t(v)) : (void)w.half(uint16_t(v)); };
    if (tail) {
        if (four && reversed) {
            tailPut(tb);
            tailPut(ta);
        } else {
            tailPut(ta);
            if (four) tailPut(tb);
        }
        const uint32_t tails[2] = {ta, tb};
        for (unsigned k = 0; k < (four ? 2u : 1u); ++k) {
            out.expected.push_back(uint8_t(tails[k]));
            if (tail == 2) out.expected.push_back(uint8_t(tails[k] >> 8));
        }
    }
    out.file = w.take();
    return out;
}

TEST(FieldReaders, BusValuesByFormWidthAndPlanes) {
    using Reader = qwaxRC (qwrDisk::*)(qwrScanBuf*, uint32_t, void*, int, size_t);
    const struct {
        Form form;
        Reader read;
        int sizeForm;
        const char* name;
    } forms[] = {{kAB, &qwrDisk::ReadABBus, 0, "AB"},     {kCD, &qwrDisk::ReadCDBus, 0, "CD"},
                 {kAB2, &qwrDisk::ReadABBus2, 1, "AB2"},  {kCD2, &qwrDisk::ReadCDBus2, 1, "CD2"},
                 {kMem, &qwrDisk::ReadABMem, 2, "Mem"}};
    for (uint32_t order : kOrders)
        for (const auto& form : forms)
            for (uint32_t bits : {8u, 16u, 17u, 32u, 40u, 64u})
                for (bool four : {false, true}) {
                    SCOPED_TRACE(OrderName(order) + " " + form.name + " " + std::to_string(bits) +
                                 (four ? " four-state" : " two-state"));
                    // A pad byte, two values, each straddling block ends (3-byte blocks).
                    const BusValue v1 = MakeBus(form.form, bits, four, order, 1);
                    const BusValue v2 = MakeBus(form.form, bits, four, order, 2);
                    Bytes file = {0xEE};
                    file.insert(file.end(), v1.file.begin(), v1.file.end());
                    file.insert(file.end(), v2.file.begin(), v2.file.end());
                    file.push_back(0x77);
                    Stream st(order, file, {3});
                    qwrDisk& disk = st.disk();
                    const int planes = four ? 1 : 0;
                    const size_t need = qwrDisk::QwrBusValueBytes(bits, planes, form.sizeForm);
                    ASSERT_EQ(need, v1.expected.size());
                    uint8_t pad = 0;
                    ASSERT_EQ(disk.ReadOneByte(st.s, &pad), 0);
                    Bytes out(need + 4, 0xCC);
                    // Too small an output: refused, nothing read.
                    EXPECT_EQ((disk.*form.read)(st.s, bits, out.data(), planes, need - 1), -1);
                    EXPECT_EQ(out[0], need > 1 ? 0 : 0xCC);  // nothing written into no room
                    ASSERT_EQ((disk.*form.read)(st.s, bits, out.data(), planes, out.size()), 0);
                    EXPECT_EQ(Bytes(out.begin(), out.begin() + need), v1.expected);
                    EXPECT_EQ(out[need], 0xCC);
                    ASSERT_EQ((disk.*form.read)(st.s, bits, out.data(), planes, need), 0);
                    EXPECT_EQ(Bytes(out.begin(), out.begin() + need), v2.expected);
                    ASSERT_EQ(disk.ReadOneByte(st.s, &pad), 0);
                    EXPECT_EQ(pad, 0x77);
                    // At the end of the stream: a failure, the first output byte 0.
                    qwrtest::CaptureStd cap;
                    out[0] = 0xCC;
                    EXPECT_EQ((disk.*form.read)(st.s, bits, out.data(), planes, need), -1);
                    cap.Stop();
                    EXPECT_EQ(out[0], 0);
                }
    // The sizes of the forms.
    EXPECT_EQ(qwrDisk::QwrBusValueBytes(40, 1, 0), 16u);
    EXPECT_EQ(qwrDisk::QwrBusValueBytes(40, 1, 1), 10u);
    EXPECT_EQ(qwrDisk::QwrBusValueBytes(17, 0, 1), 4u);
    EXPECT_EQ(qwrDisk::QwrBusValueBytes(16, 0, 1), 2u);
    EXPECT_EQ(qwrDisk::QwrBusValueBytes(8, 0, 1), 1u);
    EXPECT_EQ(qwrDisk::QwrBusValueBytes(0, 1, 0), 0u);
    EXPECT_EQ(qwrDisk::QwrBusValueBytes(0xFFFFFFFFu, 1, 0), size_t{0x100000000ull} / 32 * 8);
}

TEST(FieldReaders, CompactFormsOfFortyBitsAsDescribed) {
    // Four-state 40 bits, reversed form: the file holds b0 a0 b1 a1 with
    // one-byte tails; the output is a0 b0 a1 b1 (10 bytes). Two-state: the
    // same 5 bytes from either compact reader.
    ByteWriter w(kHostOrder);
    w.word(0xBBBB0000).word(0xAAAA0000).u8(0xB1).u8(0xA1);
    w.word(0x12345678).u8(0x9A);
    w.word(0x12345678).u8(0x9A);
    Stream st(kHostOrder, w.take(), {5});
    uint8_t out[10];
    ASSERT_EQ(st.disk().ReadCDBus2(st.s, 40, out, 1, sizeof out), 0);
    const uint8_t four[10] = {0x00, 0x00, 0xAA, 0xAA, 0x00, 0x00, 0xBB, 0xBB, 0xA1, 0xB1};
    EXPECT_EQ(std::memcmp(out, four, 10), 0);
    const uint8_t two[5] = {0x78, 0x56, 0x34, 0x12, 0x9A};
    ASSERT_EQ(st.disk().ReadCDBus2(st.s, 40, out, 0, 5), 0);
    EXPECT_EQ(std::memcmp(out, two, 5), 0);
    ASSERT_EQ(st.disk().ReadABBus2(st.s, 40, out, 0, 5), 0);
    EXPECT_EQ(std::memcmp(out, two, 5), 0);
}

// ---- width-masked values ---------------------------------------------------

TEST(FieldReaders, WidthMaskedNumbers) {
    enum : uint32_t { M1 = 0x10, M2 = 0x20, M4 = 0x30, M8 = 0x40 };
    for (uint32_t order : kOrders) {
        SCOPED_TRACE(OrderName(order));
        ByteWriter w(order);
        w.u8(0x12).u8(0x34);                   // the two-byte mask on raw bytes 0x12 0x34
        w.u8(0xFE);                            // one byte
        w.word(0xCAFEF00D);                    // four bytes
        w.word(0x00000001).word(0x80000002);   // two words, high first
        w.u8(0xFF).half(0xFFFF).word(0xFFFFFFFB);
        w.u8(0x80).half(0x8001);
        Stream st(order, w.take(), {3});
        qwrDisk& disk = st.disk();
        qwrScanBuf* s = st.s;
        qwaxXTag t{9, 9};
        ASSERT_EQ(disk.ReadQwaxXtagByMask(s, &t, M2, M1, M2, M4, 0), 0);
        EXPECT_EQ(t.H, 0u);
        EXPECT_EQ(t.L, order == kHostOrder ? 0x3412u : 0x1234u);
        ASSERT_EQ(disk.ReadQwaxXtagByMask(s, &t, M1, M1, M2, M4, 0), 0);
        EXPECT_EQ(t.H, 0u);
        EXPECT_EQ(t.L, 0xFEu);
        uint2 u{9, 9};
        ASSERT_EQ(disk.ReadUint2XtagByMask(s, &u, M4, M1, M2, M4, 0), 0);
        EXPECT_EQ(u.H, 0u);
        EXPECT_EQ(u.L, 0xCAFEF00Du);
        ASSERT_EQ(disk.ReadQwaxXtagByMask(s, &t, M8, M1, M2, M4, 0), 0);
        EXPECT_EQ(t.H, 1u);
        EXPECT_EQ(t.L, 0x80000002u);
        int32_t i = 0;
        ASSERT_EQ(disk.ReadIntByMask(s, &i, M1, M1, M2, 0), 0);
        EXPECT_EQ(i, 255);  // zero-extended
        ASSERT_EQ(disk.ReadIntByMask(s, &i, M2, M1, M2, 0), 0);
        EXPECT_EQ(i, 65535);
        ASSERT_EQ(disk.ReadIntByMask(s, &i, M4, M1, M2, 0), 0);
        EXPECT_EQ(i, -5);
        int16_t h = 0;
        ASSERT_EQ(disk.ReadShortByMask(s, &h, M1, M1, 0), 0);
        EXPECT_EQ(h, 0x80);
        ASSERT_EQ(disk.ReadShortByMask(s, &h, M2, M1, 0), 0);
        EXPECT_EQ(uint16_t(h), 0x8001);
        // Past the end: failures with the whole output cleared.
        qwrtest::CaptureStd cap;
        t = {5, 5};
        EXPECT_EQ(disk.ReadQwaxXtagByMask(s, &t, M8, M1, M2, M4, 0), -1);
        EXPECT_EQ(t.H, 0u);
        EXPECT_EQ(t.L, 0u);
        i = 5;
        EXPECT_EQ(disk.ReadIntByMask(s, &i, M1, M1, M2, 0), -1);
        EXPECT_EQ(i, 0);
        h = 5;
        EXPECT_EQ(disk.ReadShortByMask(s, &h, M1, M1, 0), -1);
        EXPECT_EQ(h, 0);
        cap.Stop();
    }
}

// Unsigned fields by width code, written by the test writer in each order and
// read back across every block end; a field that runs past the stream's end
// fails with 0 and leaves the buffer failed.
TEST(FieldReaders, UnsignedFieldsByWidthCodeAcrossBlocksAndAtTheEnd) {
    struct Field {
        unsigned code;
        uint64_t value;
    };
    const std::vector<Field> fields = {
        {0, 0xA5},
        {1, 0xBEEF},
        {2, 0xDEADBEEF},
        {3, 0x0123456789ABCDEFull},
        {3, 0xFFFFFFFF00000001ull},
        {2, 0x80000000},
        {1, 0x8000},
        {0, 0x00},
    };
    const std::vector<std::vector<size_t>> cutSets = {{1}, {3, 5}, {7}, {4096}};
    for (uint32_t order : kOrders) {
        for (const auto& cuts : cutSets) {
            SCOPED_TRACE(OrderName(order) + " cuts from " + std::to_string(cuts[0]));
            ByteWriter w(order);
            for (const Field& f : fields) {
                switch (f.code) {
                    case 0: w.u8(uint8_t(f.value)); break;
                    case 1: w.half(uint16_t(f.value)); break;
                    case 2: w.word(uint32_t(f.value)); break;
                    default: w.unit(f.value); break;
                }
            }
            w.u8(0x11).u8(0x22).u8(0x33);  // three bytes: too few for a field of four or eight
            Stream st(order, w.take(), cuts);
            qwrDisk& disk = st.disk();
            qwrScanBuf* s = st.s;
            for (size_t i = 0; i < fields.size(); ++i) {
                SCOPED_TRACE(i);
                const size_t width = qwrWidthOfCode(fields[i].code);
                if (i % 2 == 0) {
                    uint64_t v = 0;
                    ASSERT_EQ(disk.ReadUnsigned(s, width, &v), 0);
                    EXPECT_EQ(v, fields[i].value);
                } else {
                    uint32_t v = 0;  // the low bits of a wider field
                    ASSERT_EQ(disk.ReadUnsigned(s, width, &v), 0);
                    EXPECT_EQ(v, uint32_t(fields[i].value));
                }
            }
            // A width the helper does not know reads nothing.
            uint64_t v = 7;
            EXPECT_EQ(disk.ReadUnsigned(s, 3, &v), -1);
            EXPECT_EQ(v, 0u);
            uint16_t h = 0;
            ASSERT_EQ(disk.ReadUnsigned(s, 1, &h), 0);
            EXPECT_EQ(h, 0x11);
            // Two bytes left: a four-byte field fails, and so does everything after.
            qwrtest::CaptureStd cap;
            v = 7;
            EXPECT_EQ(disk.ReadUnsigned(s, 4, &v), -1);
            EXPECT_EQ(v, 0u);
            uint32_t w32 = 7;
            EXPECT_EQ(disk.ReadUnsigned(s, 1, &w32), -1);
            EXPECT_EQ(w32, 0u);
            cap.Stop();
        }
    }
}

TEST(FieldReaders, SequenceNumbers) {
    ByteWriter w(kReversedOrder);
    w.u8(0xF1).half(0xBEEF).word(0x01234567);
    Stream st(kReversedOrder, w.take(), {2});
    qwrDisk& disk = st.disk();
    qwrScanBuf* s = st.s;
    uint32_t seq = 99;
    ASSERT_EQ(disk.ReadSeqNumFromSBuf(s, 0xC0, 0, &seq), 0);  // no sequence numbers: nothing read
    EXPECT_EQ(seq, 0u);

    // One-byte numbers only when the file says so (fixed byte 249).
    qwrtest::CaptureStd cap;
    seq = 99;
    EXPECT_EQ(disk.ReadSeqNumFromSBuf(s, 0x05, 1, &seq), -1);
    cap.Stop();
    EXPECT_EQ(seq, 99u);
    EXPECT_NE(cap.err().find("The value changes stored in the QWAX file may not be correct.\n"), std::string::npos);
    st.f.data().fixed_hdr.short_seq_num = 1;
    ASSERT_EQ(disk.ReadSeqNumFromSBuf(s, 0x05, 1, &seq), 0);
    EXPECT_EQ(seq, 0xF1u);
    ASSERT_EQ(disk.ReadSeqNumFromSBuf(s, 0x45, 1, &seq), 0);
    EXPECT_EQ(seq, 0xBEEFu);  // zero-extended
    ASSERT_EQ(disk.ReadSeqNumFromSBuf(s, 0x85, 1, &seq), 0);
    EXPECT_EQ(seq, 0x01234567u);
    qwrtest::CaptureStd cap2;
    seq = 42;
    EXPECT_EQ(disk.ReadSeqNumFromSBuf(s, 0xC5, 1, &seq), -1);
    cap2.Stop();
    EXPECT_EQ(seq, 42u);
    EXPECT_NE(cap2.err().find("If the error still exists, contact your local Kestrava support for help.\n"),
              std::string::npos);
    EXPECT_EQ(s->read_rc, 0);  // nothing was read: the buffer reads on
}

// ---- damaged lengths and blocks ----------------------------------------------

TEST(FieldReaders, DamagedLengthsAndBlocksFailWithoutReadingPast) {
    // Three blocks of 100 bytes; a length field claims 1000.
    const Bytes stream = Pattern(300, 3);
    Stream st(kHostOrder, stream, {100});
    qwrDisk& disk = st.disk();
    qwrScanBuf* s = st.s;
    Bytes out(1000, 0xCC);
    qwrtest::CaptureStd cap;
    EXPECT_EQ(disk.ReadManyBytes(s, 1000, out.data()), -1);
    cap.Stop();
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 300), stream);  // what was there was taken
    EXPECT_EQ(out[300], 0);                                   // the byte being read is cleared
    EXPECT_EQ(out[301], 0xCC);                                // the rest is left alone
    EXPECT_EQ(out[999], 0xCC);
    EXPECT_NE(cap.err().find("blk_idx:3, read_var_blk_layout_count:3.\n"), std::string::npos);
    // Sticky: later reads fail at once, without another message.
    qwrtest::CaptureStd quiet;
    double d = 1;
    EXPECT_EQ(disk.ReadDouble(s, &d), -1);
    EXPECT_EQ(d, 0.0);
    quiet.Stop();
    EXPECT_EQ(quiet.err(), "");
    EXPECT_EQ(s->cursor, s->dcmp_end);
    // Placed again, it reads.
    ASSERT_EQ(st.f.place(s, 2, 99), 0);
    uint8_t b = 0;
    ASSERT_EQ(disk.ReadOneByte(s, &b), 0);
    EXPECT_EQ(b, stream[299]);

    // A bus value wider than the rest of the stream (a damaged width): a
    // failure, its first byte 0, what the stream held taken, and the rest
    // of the output not written (it may be far larger than the file).
    for (const auto read : {&qwrDisk::ReadABMem, &qwrDisk::ReadABBus}) {
        Stream wide(kHostOrder, stream, {100});
        const size_t need = qwrDisk::QwrBusValueBytes(40000, 1, read == &qwrDisk::ReadABMem ? 2 : 0);
        ASSERT_GT(need, 1000u);
        Bytes value(need, 0xCC);
        qwrtest::CaptureStd cap2;
        EXPECT_EQ((wide.disk().*read)(wide.s, 40000, value.data(), 1, need), -1);
        cap2.Stop();
        EXPECT_EQ(value[0], 0);
        EXPECT_EQ(Bytes(value.begin() + 1, value.begin() + 300), Bytes(stream.begin() + 1, stream.end()));
        EXPECT_EQ(Bytes(value.begin() + 300, value.end()), Bytes(need - 300, 0xCC));
    }

    // A value running into a truncated block fails with its message.
    BlockFile f;
    const qwaxgen::BlockLayout good = f.add(0, Pattern(10, 1));
    Bytes broken = MakeBlock(0, 0, Pattern(10, 2), f.hdr_info());
    broken.pop_back();
    const qwaxgen::BlockLayout bad = f.gen().append_block(broken);
    f.open();
    Install(f.data().var_blk_layouts, {good, bad});
    qwrScanBuf* v = f.buffer(0, QWR_SBUF_STREAM_VAR);
    ASSERT_EQ(f.place(v, 0, 8), 0);
    int32_t i = 3;
    qwrtest::CaptureStd cap3;
    EXPECT_EQ(f.disk().ReadInt(v, &i), -1);
    cap3.Stop();
    EXPECT_EQ(i, 0);
    EXPECT_NE(cap3.err().find("Failed to decompress a block, blk_layout = (" + std::to_string(bad.offset) + ", " +
                              std::to_string(bad.length) + ").\n"),
              std::string::npos);
    // A buffer whose pointers were broken from outside reads nothing.
    ASSERT_EQ(f.place(v, 0), 0);
    v->cursor = v->dcmp_end + 1;
    EXPECT_EQ(f.disk().ReadInt(v, &i), -1);
    EXPECT_EQ(v->cursor, v->dcmp_end);
}

}  // namespace
