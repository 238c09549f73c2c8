// Value and attribute-value texts, and the element access of the dumps: the
// examples of the converters, texts cut to their buffers, an element index
// past its run, and the two debugging printers.
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tree/typetables.h"
#include "vcmem/vc_mem.h"
#include "writers/vcdump.h"
#include "writers/vcdump_fixture.h"

namespace {

using namespace dumptest;

// An open file of the given file type with one 8-bit bus var loaded.
class TextFile {
public:
    // The file type has to be in the header before the file is written and opened, because the
    // converters choose their digits by it. The constructor opens the file but does not call Load;
    // a test that reads the changes does that itself through file().
    explicit TextFile(uint8_t fileType = 0) {
        f_.header().fixed().set(hdr_fixed::file_type, fileType);
        f_.Tree({MakeVar("b", 1, kVarWire, 7, 0)});
        f_.vc().begin_session(0, 1000);
        std::vector<VcChange> c;
        // Changes at 10, 15, 20 and 25. The last of the eight value bytes is k % 2, so
        // neighbouring elements differ and a wrong index shows.
        for (unsigned k = 0; k < 4; ++k) c.push_back(BusValue(10 + 5 * k, Bytes{0, 1, 0, 1, 2, 3, 0, static_cast<uint8_t>(k % 2)}));
        f_.vc().add_node(1, {{BusRun(4, 8, c)}});
        f_.vc().end_session();
        f_.Open();
    }
    qwrRealObject* obj() { return f_.obj(); }
    DumpFile& file() { return f_; }

private:
    DumpFile f_;
};

// Converts one value and returns a copy of its text. The copy matters: the converter hands back
// the one shared buffer, as the check on qwrAttrTextBuffer() shows, and the next conversion writes
// there again. The size passed is the number of bytes in data, so this does not suit the string
// types, whose size is counted in another way.
std::string Attr(qwrRealObject* o, int type, std::vector<unsigned char> data, void* extra = nullptr) {
    unsigned char* text = nullptr;
    EXPECT_EQ(o->AttrVal2Ascii(static_cast<qwaxAttrDataType>(type), static_cast<unsigned>(data.size()), data.data(),
                               static_cast<unsigned char*>(extra), &text),
              0);
    EXPECT_EQ(text, qwrAttrTextBuffer());
    return reinterpret_cast<const char*>(text);
}

// Lays the numbers out as they are in memory, in the host's byte order and without padding. For
// pointers it stores the addresses, so the texts they point to must outlive the result.
template <class T>
std::vector<unsigned char> Raw(std::initializer_list<T> v) {
    std::vector<unsigned char> out(v.size() * sizeof(T));
    std::memcpy(out.data(), std::data(v), out.size());
    return out;
}

TEST(ValueText, LogicDigitsAndStrengths) {
    // The logic values 0 to 3, the first and last letter values (10 is a, 35 is z), and 65, which
    // is past the letters and prints as the character it is.
    unsigned char bytes[] = {0, 1, 2, 3, 10, 35, 65};
    for (uint8_t fileType : {0, 1}) {
        TextFile f(fileType);
        unsigned char* text = nullptr;
        ASSERT_EQ(f.obj()->Val2Ascii(sizeof bytes, bytes, &text), 0);
        EXPECT_STREQ(reinterpret_cast<char*>(text), fileType == 0 ? "01xzazA" : "0123azA");
        for (unsigned char b = 0; b < 4; ++b) {
            // Bit 7 belongs to the strengths. Setting it shows that the value text depends on the
            // low two bits alone.
            unsigned char v = static_cast<unsigned char>(b | 0x80);
            ASSERT_EQ(f.obj()->Val2VerilogVal(&v, &text), 0);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), std::string(1, "01xz"[b]));
        }
    }
    TextFile f;
    char** s1 = nullptr;
    char** s0 = nullptr;
    // Only the value bits are set. With both strength fields 0 the call returns 0 and names both
    // strengths HIGHZ.
    unsigned char v = 1;
    EXPECT_EQ(f.obj()->Val2VerilogStr(&v, &s1, &s0), 0);
    EXPECT_STREQ(*s1, "QWAX_ST_HIGHZ");
    EXPECT_STREQ(*s0, "QWAX_ST_HIGHZ");
    // The byte holds the strength of 1 in bits 5 to 7, the strength of 0 in bits 2 to 4 and the
    // value in bits 0 and 1. Here that is 192 + 12 + 1 = 205: strength 6 is STRONG and strength 3
    // is WEAK. The result is 1 because strengths are present.
    v = static_cast<unsigned char>((6 << 5) | (3 << 2) | 1);
    EXPECT_EQ(f.obj()->Val2VerilogStr(&v, &s1, &s0), 1);
    EXPECT_STREQ(*s1, "QWAX_ST_STRONG");
    EXPECT_STREQ(*s0, "QWAX_ST_WEAK");
    // One strength is enough for the result 1: the field of strength 1 is 0 and still reads HIGHZ,
    // while the other is 7, SUPPLY.
    v = static_cast<unsigned char>(7 << 2);
    EXPECT_EQ(f.obj()->Val2VerilogStr(&v, &s1, &s0), 1);
    EXPECT_STREQ(*s1, "QWAX_ST_HIGHZ");
    EXPECT_STREQ(*s0, "QWAX_ST_SUPPLY");
}

TEST(AttrText, EveryConversion) {
    TextFile f;
    qwrRealObject* o = f.obj();
    const char* ab = "ab";
    const char* c = "c";
    const char* red = "RED";
    const char* green = "GREEN";
    char* names[] = {const_cast<char*>(red), const_cast<char*>(green)};
    unsigned char m0[] = {0, 1, 0, 1}, m1[] = {1, 1, 0, 0};
    void* values[] = {m0, m1};
    // Two members of four bytes each. The same record serves both enum types: type 12 uses the
    // names by index, type 15 compares a value with the members' bytes.
    qwrAttrElem_ExtraInf_Enum en{2, 4, 0, names, values};

    struct Row {
        int type;
        std::vector<unsigned char> data;
        const char* want;
        void* extra = nullptr;
    };
    // The enum rows show both lookups. Type 12 takes 2-byte indexes: 1 gives "GREEN(1)", and 5,
    // past the two members, gives "?(5)". Type 15 matches bytes: 1100 equals m1 and prints with
    // its name, while 01z1 matches no member and prints as digits alone. The empty character value
    // must give an empty text, not what the row before left in the buffer.
    const std::vector<Row> rows = {
        {0, {1}, "Unknown type not supported yet"},
        {1, {1}, "User defined type not supported yet"},
        {2, {0, 1, 2, 3, 9}, "01xz?"},
        {17, {1, 0}, "10"},
        {3, {0, 1, 5}, "FT?"},
        {14, {1}, "T"},
        {4, {'a', 10}, "'a','\\10'"},
        {4, {}, ""},
        {6, Raw<int32_t>({-1, 2}), "-1, 2"},
        {13, Raw<int32_t>({7}), "7"},
        {7, Raw<int64_t>({-5, 7}), "-5, 7"},
        {7, Raw<int64_t>({std::numeric_limits<int64_t>::min()}), "-9223372036854775808"},
        {8, Raw<uint32_t>({4000000000u, 1}), "4000000000, 1"},
        {16, Raw<uint32_t>({3}), "3"},
        {9, Raw<uint64_t>({std::numeric_limits<uint64_t>::max()}), "18446744073709551615"},
        {10, Raw<float>({1.5f, -2.0f}), "1.500000, -2.000000"},
        {11, Raw<double>({0.1, 3.0}), "0.1, 3"},
        {12, Raw<uint16_t>({1, 0}), "GREEN(1), RED(0)", &en},
        {12, Raw<uint16_t>({5}), "?(5)", &en},
        {15, {1, 1, 0, 0}, "GREEN(1100)", &en},
        {15, {0, 1, 3, 1}, "01z1", &en},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(Attr(o, r.type, r.data, r.extra), r.want);
    }
    // String values are text pointers (4 bytes of the size per text); a raw
    // string's size counts the texts.
    {
        // On a 64-bit host these two pointers take 16 bytes, yet the size given for type 5 is 8,
        // at 4 per text, and for type 39 it is 2. Passing p.size() would announce more texts than
        // there are.
        std::vector<unsigned char> p = Raw<const char*>({ab, c});
        unsigned char* text = nullptr;
        ASSERT_EQ(o->AttrVal2Ascii(static_cast<qwaxAttrDataType>(5), 8, p.data(), nullptr, &text), 0);
        EXPECT_STREQ(reinterpret_cast<char*>(text), "\"ab\",\"c\",");
        ASSERT_EQ(o->AttrVal2Ascii(static_cast<qwaxAttrDataType>(39), 2, p.data(), nullptr, &text), 0);
        EXPECT_STREQ(reinterpret_cast<char*>(text), "\"ab\",\"c\",");
        // SV strings are kept as 4-byte string indexes: never read as
        // pointers (the file has no string values: empty texts).
        const std::vector<unsigned char> idx = Raw<uint32_t>({0, 7});
        ASSERT_EQ(o->AttrVal2Ascii(static_cast<qwaxAttrDataType>(34), 8, const_cast<unsigned char*>(idx.data()), nullptr,
                                   &text),
                  0);
        EXPECT_STREQ(reinterpret_cast<char*>(text), "\"\",\"\",");
        // Fills the shared buffer with a known text again, so that the two calls after it can be
        // seen to write nothing.
        ASSERT_EQ(o->AttrVal2Ascii(static_cast<qwaxAttrDataType>(39), 2, p.data(), nullptr, &text), 0);
        // A type past the table writes nothing: the buffer keeps its text.
        ASSERT_EQ(o->AttrVal2Ascii(static_cast<qwaxAttrDataType>(40), 2, p.data(), nullptr, &text), 0);
        EXPECT_STREQ(reinterpret_cast<char*>(text), "\"ab\",\"c\",");
        // An SV enum whose size is not the members' size: the warning, nothing written.
        qwrtest::CaptureStd cap;
        // The size given is 2 while the members have 4 bytes. The call still returns 0, so a
        // caller learns of the mismatch only from the warning and must not take the buffer for a
        // new text.
        ASSERT_EQ(o->AttrVal2Ascii(static_cast<qwaxAttrDataType>(15), 2, p.data(), reinterpret_cast<unsigned char*>(&en),
                                   &text),
                  0);
        cap.Stop();
        EXPECT_NE(cap.err().find("Extra information's value length not match byte_count in AttrVal2Ascii_SV_Enum().\n"),
                  std::string::npos);
        EXPECT_STREQ(reinterpret_cast<char*>(text), "\"ab\",\"c\",");
    }
    unsigned char* text = nullptr;
    // A handle with no definition is answered by a text, not by an error code. The value pointer
    // is null here, so the handle has to be checked before the value is read.
    EXPECT_EQ(o->qwrAttrVal2Ascii(static_cast<qwaxDataType>(4321), nullptr, text), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "Invalid attribute handle");
}

// Numbers without a plain decimal form and bytes without a picture: the
// texts of the C formats (a negative zero keeps its sign, a float is widened
// without changing its class), control and high bytes as decimal escapes.
TEST(AttrText, SpecialNumbersAndControlBytes) {
    TextFile f;
    qwrRealObject* o = f.obj();
    const float finf = std::numeric_limits<float>::infinity();
    const double dinf = std::numeric_limits<double>::infinity();
    struct Row {
        int type;
        std::vector<unsigned char> data;
        const char* want;
    };
    // Types 31, 30, 35 and 32 print in the same forms as 10, 11, 4 and 2. Floats have six
    // decimals, so 1e-7 becomes 0.000000; doubles have up to 16 significant digits without
    // trailing zeros, which gives 4.940656458412465e-324 for 5e-324. Characters 32 to 126 print as
    // they are, the quote and the backslash too, and others as decimal escapes. Three bytes hold
    // no whole 4-byte number, so the last row is empty.
    const std::vector<Row> rows = {
        {10, Raw<float>({finf, -finf, -0.0f, std::numeric_limits<float>::quiet_NaN()}),
         "inf, -inf, -0.000000, nan"},
        {31, Raw<float>({-std::numeric_limits<float>::quiet_NaN(), 1e-7f}), "-nan, 0.000000"},
        {11, Raw<double>({dinf, -dinf, -0.0, std::numeric_limits<double>::quiet_NaN()}), "inf, -inf, -0, nan"},
        {30, Raw<double>({1e300, 5e-324, -123456789.125}), "1e+300, 4.940656458412465e-324, -123456789.125"},
        {4, {0, 9, 31, 32, 39, 92, 126, 127, 255}, "'\\0','\\9','\\31',' ',''','\\','~','\\127','\\255'"},
        {35, {200}, "'\\200'"},
        {6, Raw<int32_t>({std::numeric_limits<int32_t>::min(), 0}), "-2147483648, 0"},
        {7, Raw<int64_t>({0, std::numeric_limits<int64_t>::max()}), "0, 9223372036854775807"},
        {9, Raw<uint64_t>({0, 10}), "0, 10"},
        {3, {2, 255, 1, 0}, "??TF"},
        {32, {3, 2, 1, 0}, "zx10"},
        {6, {1, 2, 3}, ""},  // less than one number
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.type << " " << r.want);
        EXPECT_EQ(Attr(o, r.type, r.data), r.want);
    }
    // A string's bytes go out as they are, control bytes too.
    const char* ctl = "a\tb\x01\x7f\xff\"q";
    // Size 4 stands for one text. The quote inside it is not escaped, so the printed form cannot
    // always be split back into its strings.
    std::vector<unsigned char> p = Raw<const char*>({ctl});
    unsigned char* text = nullptr;
    ASSERT_EQ(o->AttrVal2Ascii(static_cast<qwaxAttrDataType>(5), 4, p.data(), nullptr, &text), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), std::string("\"") + ctl + "\",");
}

// Value bytes by class: 0-9 digits (2 and 3 as x and z on Verilog files),
// 10-35 the letters, the rest as they are; nine-state values of a VHDL
// file are their digits.
TEST(ValueText, AsciiOfEveryByteClass) {
    struct Row {
        uint8_t file_type;
        std::vector<unsigned char> bytes;
        std::string want;
    };
    // The rows sit on the edges of the classes: 9 and 10, 35 and 36. 35 is the last letter, z, and
    // 36 is already the character $. Values 2 and 3 become x and z only in the rows of file type
    // 0; types 1 and 2 keep the digits.
    const std::vector<Row> rows = {
        {0, {}, ""},
        {0, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, "987654zx10"},
        {1, {0, 1, 2, 3, 4, 5, 6, 7, 8}, "012345678"},
        {2, {2, 3}, "23"},
        {0, {10, 11, 34, 35, 36, 47, 126, 127}, "abyz$/~\x7f"},
        {1, {200, 255, 36}, "\xc8\xff$"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << int(r.file_type) << " " << r.want);
        TextFile f(r.file_type);
        std::vector<unsigned char> bytes = r.bytes;
        // The pointer starts at something that is not a text, so the call has to set it even for
        // the row with no bytes.
        unsigned char* text = reinterpret_cast<unsigned char*>(&f);
        ASSERT_EQ(f.obj()->Val2Ascii(static_cast<unsigned>(bytes.size()), bytes.data(), &text), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), r.want);
    }
}

// Element i of runs of several forms with sequence numbers, at times on both
// sides of 2^32: its time, number and value bytes as written.
TEST(ElementAccess, TimeNumberAndValueOfEachForm) {
    constexpr uint64_t kHigh = uint64_t{1} << 32;
    VcFileOptions opts;
    opts.seq_nums = true;
    DumpFile f(kHostOrder, opts);
    f.Tree({MakeVar("s", 1, kVarWire), MakeVar("b", 2, kVarWire, 4, 0), MakeVar("r", 3, kVarReal, 63, 0, 3),
            MakeVar("t", 4, 63)});
    // The first time is just below 2^32. The second is 2 later, so its low word wraps to 0 and its
    // high word becomes 1; a sum made in 32 bits would lose that carry.
    const uint64_t times[] = {kHigh - 2, kHigh, kHigh + 7};
    // The last two numbers need all 32 bits, so a number kept in a narrower or signed field would
    // come back changed.
    const uint32_t seqs[] = {3, 0xFFFFFFF0u, 0xFFFFFFFFu};
    // A negative zero, an infinity and a NaN have bit patterns that ordinary comparison cannot
    // check: -0.0 equals 0.0, and a NaN does not equal itself.
    const double reals[] = {-0.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    const std::string texts[] = {"a\tb", "\x01\x1f\x7f", "end\n"};
    const std::vector<uint8_t> buses[] = {{0, 1, 2, 3, 1}, {3, 3, 3, 3, 3}, {1, 0, 0, 0, 2}};
    f.vc().begin_session(kHigh - 2, kHigh + 7);
    std::vector<VcChange> s, b, r, t;
    for (unsigned k = 0; k < 3; ++k) {
        s.push_back(Scalar(times[k], static_cast<uint8_t>(k + 1), seqs[k]));
        b.push_back(BusValue(times[k], buses[k], seqs[k]));
        r.push_back(RealValue(times[k], reals[k], seqs[k]));
        t.push_back(TextValue(times[k], texts[k], seqs[k]));
    }
    f.vc().add_node(1, {{ScalarRun(s)}});
    f.vc().add_node(2, {{BusRun(4, 5, b)}});
    f.vc().add_node(3, {{RealRun(r)}});
    f.vc().add_node(4, {{StringRun(t)}});
    f.vc().end_session();
    f.Open();
    qwrRealObject* o = f.obj();
    ASSERT_EQ(f.Load({1, 2, 3, 4}), 0);
    for (int id = 1; id <= 4; ++id) {
        SCOPED_TRACE(id);
        qwrVar* var = f.var(id);
        ASSERT_NE(var, nullptr);
        qwrVCMemHdr* run = var->head_vc_mem_list;
        ASSERT_NE(run, nullptr);
        // All three changes of a var must lie in its first run, because the index used below
        // counts within one run.
        ASSERT_EQ(run->vc_elem_count, 3u);
        for (unsigned k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            // The outputs are reset for each element, so a result left from the element before
            // cannot pass for a new one.
            uint2 x{0, 0};
            unsigned char* v = nullptr;
            unsigned seq = 0;
            unsigned i = k;
            ASSERT_EQ(o->DumpVCMem(&x, &v, &seq, run, i, var, nullptr), 0);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ((uint64_t{x.H} << 32) | x.L, times[k]);
            EXPECT_EQ(seq, seqs[k]);
            // How many bytes v holds depends on the form: one for the scalar, five for the bus,
            // eight for the real, and for the string as many as come before its closing zero.
            switch (id) {
                case 1: EXPECT_EQ(v[0], k + 1); break;
                case 2: EXPECT_EQ(std::vector<uint8_t>(v, v + 5), buses[k]); break;
                // The bytes are compared, not the numbers, so that the sign of the zero and the
                // NaN are checked as well.
                case 3: EXPECT_EQ(std::memcmp(v, &reals[k], 8), 0); break;
                default: EXPECT_EQ(std::string(reinterpret_cast<char*>(v)), texts[k]); break;
            }
        }
    }
}

// Values larger than the buffers give their first characters, never a
// write past a buffer (the sanitizer build watches).
TEST(ValueText, TextsAreCutToTheirBuffers) {
    TextFile f;
    qwrRealObject* o = f.obj();
    const size_t two_mib = size_t{2} << 20;
    // One byte more than 2 MiB, while the text stops at 2 MiB - 1 characters, which leaves room in
    // 2 MiB for the closing zero. The attribute text is cut in the same way to its own buffer.
    std::vector<unsigned char> big(two_mib + 1, 1);  // a 2^21-bit value
    unsigned char* text = nullptr;
    ASSERT_EQ(o->Val2Ascii(static_cast<unsigned>(big.size()), big.data(), &text), 0);
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(text)), two_mib - 1);
    ASSERT_EQ(o->AttrVal2Ascii(static_cast<qwaxAttrDataType>(2), static_cast<unsigned>(big.size()), big.data(), nullptr,
                               &text),
              0);
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(text)), qwrAttrTextBytes - 1);
    // The full text would be 7 x 2 MiB = 14 MiB. The check asks only for a length below the
    // buffer's size, because a cut between whole 7-character pieces need not fill the buffer to
    // the end.
    std::vector<unsigned char> chars(two_mib, 200);  // each "'\200'," (7 characters)
    ASSERT_EQ(o->AttrVal2Ascii(static_cast<qwaxAttrDataType>(4), static_cast<unsigned>(chars.size()), chars.data(),
                               nullptr, &text),
              0);
    EXPECT_LT(std::strlen(reinterpret_cast<char*>(text)), qwrAttrTextBytes);
    // An SV enum of 2,000 bits: the member's name and the first 1,023 logic characters.
    std::vector<unsigned char> wide(2000, 1);
    char* names[] = {const_cast<char*>("WIDE")};
    // The single member points at the value's own bytes, so the comparison succeeds and the name
    // is printed in front of the cut digits.
    void* values[] = {wide.data()};
    qwrAttrElem_ExtraInf_Enum en{1, 2000, 0, names, values};
    ASSERT_EQ(o->AttrVal2Ascii(static_cast<qwaxAttrDataType>(15), 2000, wide.data(), reinterpret_cast<unsigned char*>(&en),
                               &text),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), "WIDE(" + std::string(1023, '1') + ")");
}

TEST(ElementAccess, AnIndexPastTheRunIsRefused) {
    TextFile f;
    qwrRealObject* o = f.obj();
    ASSERT_EQ(f.file().Load({1}), 0);
    qwrVar* var = f.file().var(1);
    ASSERT_NE(var, nullptr);
    qwrVCMemHdr* run = var->head_vc_mem_list;
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(run->vc_elem_count, 4u);
    // The outputs start with values that are not the answer, so the checks show that the call
    // wrote them.
    uint2 t{9, 9};
    unsigned char* v = nullptr;
    unsigned seq = 77;
    // Index 3 is the last valid one of the four: its time is 10 + 5 * 3 = 25 and its last value
    // byte is 3 % 2 = 1.
    unsigned i = 3;
    ASSERT_EQ(o->DumpVCMem(&t, &v, &seq, run, i, var, nullptr), 0);
    EXPECT_EQ((uint64_t{t.H} << 32) | t.L, 25u);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[7], 1);
    // The first refused index is the element count itself. 0xFFFFFFFF would be -1 if taken as
    // signed, and adding 1 to it gives 0, so a check made in either way would let it through. On
    // refusal the value pointer stays null and the sequence number is set to 0.
    for (unsigned bad : {4u, 5u, 0xFFFFFFFFu}) {
        v = nullptr;
        seq = 77;
        i = bad;
        EXPECT_EQ(o->DumpVCMem(&t, &v, &seq, run, i, var, nullptr), -1) << bad;
        EXPECT_EQ(v, nullptr);
        EXPECT_EQ(seq, 0u);
        unsigned dc = 5;
        EXPECT_EQ(o->DumpVCMemWithDeltaCycle(&t, &v, &seq, &dc, run, i, var, nullptr), -1);
        EXPECT_EQ(v, nullptr);
    }
    // The property and coverage accessors refuse another pattern's run.
    qwrtest::CaptureStd cap;
    uint2 b{0, 0}, e{0, 0};
    char* result = nullptr;
    char* detail = nullptr;
    unsigned char status = 0;
    // Index 0 is valid for this run, so the two refusals come from the run's pattern style and not
    // from the index. Each accessor prints its own message and returns -1.
    i = 0;
    EXPECT_EQ(o->DumpPropVCMem(&b, &e, &result, &seq, status, run, i, detail, var), -1);
    double grade = 0;
    unsigned hit = 0;
    EXPECT_EQ(o->DumpCoverageVCMem(&t, &grade, &hit, &seq, run, i), -1);
    cap.Stop();
    EXPECT_NE(cap.err().find("Pattern style must be QWAX_PATTERN_STYLE_BCN_PROP in DumpPropVCMem().\n"), std::string::npos);
    EXPECT_NE(cap.err().find("Pattern_style must be QWAX_PATTERN_STYLE_BCN_COVERAGE in DumpCoverageVCMem().\n"),
              std::string::npos);

    // The disk part's printer of one element: time, base and delta.
    qwrtest::CaptureStd cap2;
    // Element 2 has the time 20, and its delta is 20 less the run's base time. Index 4 adds no
    // line, while a null var and a null run each add their message, so the expected text is one
    // element line followed by the two messages.
    o->PrintValInVCMem(var, run, 2);
    o->PrintValInVCMem(var, run, 4);  // past the run: nothing
    o->PrintValInVCMem(nullptr, run, 0);
    o->PrintValInVCMem(var, nullptr, 0);
    cap2.Stop();
    const uint64_t base = (uint64_t{run->base_xtag.H} << 32) | run->base_xtag.L;
    EXPECT_EQ(cap2.err(), Fmt("xtag: (0 20) -> abs_time:(%u %u), dlt_tag:(0 %u)\n", run->base_xtag.H, run->base_xtag.L,
                              static_cast<unsigned>(20 - base)) +
                              "var_ptr is NULL. Return!\nvc_mem is NULL. Return!\n");
}

TEST(ElementAccess, BytesInBinary) {
    const unsigned char bytes[] = {0xA5, 0x0F, 0x80, 0x01, 0xFF, 0x3C};
    struct Row {
        unsigned n;
        const char* want;
    };
    // A row holds five bytes and its label gives the full range of the row, so four bytes and five
    // bytes have the same label. The sixth byte opens the row (0005~0009). Each byte prints from
    // its highest bit with a dash between the halves: 0xA5 is 1010-0101.
    const Row rows[] = {
        {4, "(0000~0004) 1010-0101 0000-1111 1000-0000 0000-0001 \n"},
        {5, "(0000~0004) 1010-0101 0000-1111 1000-0000 0000-0001 1111-1111 \n"},
        {6, "(0000~0004) 1010-0101 0000-1111 1000-0000 0000-0001 1111-1111 \n(0005~0009) 0011-1100 \n"},
    };
    for (const Row& r : rows) {
        qwrtest::CaptureStd cap;
        qwrDisk::DumpMemInBinary(bytes, r.n);
        // This printer writes to stdout, unlike the dumps above, which go to stderr. The flush
        // moves text still held in the C library's buffer into the capture before it stops.
        std::fflush(stdout);
        cap.Stop();
        EXPECT_EQ(cap.out(), r.want) << r.n;
    }
}

}  // namespace
