// The document side of the CGI programs: JSON text, numbers, the facts, the
// index program's signal entries and the signal program's two walks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../../tools/cgi_common.h"
#include "cgi_run.h"
#include "json_check.h"

using cgitest::JsonReader;
using cgitest::JsonValue;
using cgitest::MustParse;

namespace {

// Later tests judge the programs' output with this reader. If it accepted broken JSON, they would
// pass on output that a real client refuses, so its strictness is checked first.
TEST(CgiJson, TheStrictReaderRefusesWhatJsonForbids) {
    const std::vector<std::string> bad = {
        "{\"a\":\"x\ny\"}",   // raw control character in a string
        "{\"a\":\"\\x\"}",    // undefined escape
        "{\"a\":\"\\a\"}",
        "{\"a\":nan}",       // bare nan
        "{\"a\":inf}",
        "{\"a\":\"\xff\"}",  // not UTF-8
        "{\"a\":\"x\"",      // cut
        "{\"a\":1,}",
        "{\"a\":01}",
        "{\"a\":1}{",
    };
    for (const std::string& text : bad) {
        JsonValue v;
        EXPECT_FALSE(JsonReader::Parse(text, v)) << text;
    }
}

// Quotes, backslashes and control characters are escaped, while well-formed UTF-8 passes through
// unchanged. Bytes that are not valid UTF-8 are written one by one as code points, which keeps the
// document parseable whatever a file holds.
TEST(CgiJson, TextIsEscapedAndRoundTrips) {
    struct Row {
        std::string text;
        std::string escaped;
        bool utf8;  // well-formed UTF-8: decodes back to the same bytes
    };
    const std::vector<Row> rows = {
        {"plain", "plain", true},
        {"a\"b", "a\\\"b", true},
        {"\\bus[3] ", "\\\\bus[3] ", true},  // escaped Verilog name
        {"tab\there\nline\r", "tab\\there\\nline\\r", true},
        {std::string("\x01\x1f\x7f", 3), "\\u0001\\u001f\\u007f", true},
        {"\b\f", "\\b\\f", true},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"/<>&'", "/<>&'", true},
        {"\xff\xfe", "\\u00ff\\u00fe", false},                      // not UTF-8: bytes as Latin-1
        {"\xc3", "\\u00c3", false},                                  // cut sequence
        {"\xc0\xaf", "\\u00c0\\u00af", false},                       // overlong form
        {"\xed\xa0\x80", "\\u00ed\\u00a0\\u0080", false},            // surrogate
        {"\xf4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080", false},  // above U+10FFFF
    };
    for (const Row& row : rows) {
        EXPECT_EQ(qwaxcgi::JsonText(row.text), row.escaped) << row.text;
        // Each text must parse, even one made of invalid bytes. Only valid UTF-8 is compared with
        // its source: the byte 0xff is written as U+00FF and reads back as the two bytes c3 bf.
        JsonValue v = MustParse("\"" + qwaxcgi::JsonText(row.text) + "\"");
        if (row.utf8) {
            EXPECT_EQ(v.text, row.text);
        }
    }
}

TEST(CgiJson, FixedWidthTextStopsAtTheFieldEnd) {
    qwrQWAXInfo info{};
    // memcpy fills the four bytes exactly; strcpy would write its closing NUL past the field.
    std::memcpy(info.scope_separator, "/.:|", 4);  // no NUL: the whole field
    std::strcpy(info.version, "5.7");
    // This field is also filled to its end, so the reading has to stop at the array size, here 20.
    std::memset(info.scale_unit, 'u', sizeof info.scale_unit);
    EXPECT_EQ(qwaxcgi::FixedText(info.scope_separator), "/.:|");
    EXPECT_EQ(qwaxcgi::FixedText(info.version), "5.7");
    EXPECT_EQ(qwaxcgi::FixedText(info.scale_unit), std::string(20, 'u'));
}

TEST(CgiJson, FactsPrintInOrderEscapedAndBounded) {
    qwrQWAXInfo info{};
    std::strcpy(info.version, "5.7");
    // Full fields of characters that need escaping grow in the output: four backslashes become
    // eight. A limit on the escaped text in place of the source would cut them.
    std::memcpy(info.scope_separator, "\\\\\\\\", 4);   // four backslashes, no NUL
    std::memset(info.scale_unit, '"', sizeof info.scale_unit);
    std::strcpy(info.sim_date, "Mon\nJan");
    std::memset(info.sim_version, 'v', sizeof info.sim_version);  // runs into min_xtag without a NUL
    // These bytes are the letter A, so reading past the end of sim_version would add visible
    // letters to the 64 expected ones.
    info.min_xtag = {0x41414141u, 0x41414141u};
    qwaxcgi::StringSink sink;
    // WriteFacts ends with a comma and writes no braces, because its caller goes on with more
    // members. The test supplies the braces and a last member to get a document that parses.
    sink.Put("{");
    qwaxcgi::WriteFacts(sink, info);
    sink.Put("\"end\":0}");
    JsonValue doc = MustParse(sink.text);
    // Comparing the key list pins the order as well as the names.
    EXPECT_EQ(doc.Keys(), (std::vector<std::string>{"version", "scope_separator", "scale_unit", "simulation_date",
                                                   "simulator_version", "end"}));
    EXPECT_EQ(doc.Find("version")->text, "5.7");
    EXPECT_EQ(doc.Find("scope_separator")->text, "\\\\\\\\");
    EXPECT_EQ(doc.Find("scale_unit")->text, std::string(20, '"'));
    EXPECT_EQ(doc.Find("simulation_date")->text, "Mon\nJan");
    EXPECT_EQ(doc.Find("simulator_version")->text, std::string(64, 'v'));

    qwaxcgi::StringSink empty;
    // Facts that hold no text keep their keys, so a client finds the same members for each file.
    qwaxcgi::WriteFacts(empty, qwrQWAXInfo{});
    EXPECT_EQ(empty.text,
              "\"version\":\"\",\"scope_separator\":\"\",\"scale_unit\":\"\",\"simulation_date\":\"\","
              "\"simulator_version\":\"\",");
}

// A time is the high word times 2^32 plus the low word, printed in full. Thus 1 and 0 give
// 4294967296, and the largest pair gives 2^64 - 1.
TEST(CgiJson, TimesAreExactIntegers) {
    EXPECT_EQ(qwaxcgi::FormatTime(0, 0), "0");
    EXPECT_EQ(qwaxcgi::FormatTime(0, 40), "40");
    EXPECT_EQ(qwaxcgi::FormatTime(0, 123456789), "123456789");  // "%e" would give 1.234568e+08
    EXPECT_EQ(qwaxcgi::FormatTime(1, 0), "4294967296");
    EXPECT_EQ(qwaxcgi::FormatTime(0, 0xFFFFFFFFu), "4294967295");
    EXPECT_EQ(qwaxcgi::FormatTime(0xFFFFFFFFu, 0xFFFFFFFFu), "18446744073709551615");
}

// The real times of an analog 1.x file: each the shortest JSON number that
// reads back as the same float or double, so that distinct times stay
// distinct.
TEST(CgiJson, RealTimesReadBackExactly) {
    // Copies the bytes of a float or double to the start of a tag, as real times are stored. A
    // float covers four bytes and the rest stays zero, so the reader must know the form to pick
    // the width.
    auto tag_of = [](auto time) {
        qwaxXTag tag{0, 0};
        std::memcpy(&tag, &time, sizeof time);
        return tag;
    };
    using qwaxcgi::TimeForm;
    const double a = 1.0000001e-9, b = 1.0000002e-9;  // "%e" prints both as 1.000000e-09
    struct Row {
        qwaxXTag tag;
        TimeForm form;
        std::string text;
    };
    // 16777217 is 2^24 + 1, which a float cannot hold, so the tag already contains 16777216 and
    // that is what prints. Infinity and NaN have no JSON number and become strings. The integer
    // row gives 2^32 + 5.
    const std::vector<Row> rows = {
        {tag_of(0.5), TimeForm::double64, "0.5"},
        {tag_of(a), TimeForm::double64, "1.0000001e-09"},
        {tag_of(b), TimeForm::double64, "1.0000002e-09"},
        {tag_of(-2.0), TimeForm::double64, "-2"},
        {tag_of(0.1f), TimeForm::float32, "0.1"},
        {tag_of(16777217.0f), TimeForm::float32, "16777216"},
        {tag_of(std::numeric_limits<double>::infinity()), TimeForm::double64, "\"inf\""},
        {tag_of(std::numeric_limits<float>::quiet_NaN()), TimeForm::float32, "\"nan\""},
        {qwaxXTag{1, 5}, TimeForm::integer, "4294967301"},
    };
    for (const Row& row : rows) {
        const std::string text = qwaxcgi::FormatTimeTag(row.tag, row.form);
        EXPECT_EQ(text, row.text);
        JsonValue v = MustParse(text);
        // The quoted forms were compared as text above and have no number to read back.
        if (v.kind != JsonValue::Kind::number) continue;
        if (row.form == TimeForm::double64) {
            double back = std::strtod(text.c_str(), nullptr), written;
            std::memcpy(&written, &row.tag, sizeof written);
            EXPECT_EQ(back, written) << text;
        } else if (row.form == TimeForm::float32) {
            // The text is the shortest that identifies a float, so it must be read back as one.
            // Read as a double, 0.1 would differ from the stored float.
            float back = std::strtof(text.c_str(), nullptr), written;
            std::memcpy(&written, &row.tag, sizeof written);
            EXPECT_EQ(back, written) << text;
        }
    }
}

// Values, unlike real times, are printed with six decimals and may lose digits. Even the smallest
// denormal keeps its exponent, and the non-finite values turn into strings to keep the JSON valid.
TEST(CgiJson, RealsAreNumbersOrStrings) {
    EXPECT_EQ(qwaxcgi::FormatReal(1.5), "1.500000e+00");
    EXPECT_EQ(qwaxcgi::FormatReal(-0.25), "-2.500000e-01");
    EXPECT_EQ(qwaxcgi::FormatReal(0.0), "0.000000e+00");
    EXPECT_EQ(qwaxcgi::FormatReal(1e300), "1.000000e+300");
    EXPECT_EQ(qwaxcgi::FormatReal(std::numeric_limits<double>::quiet_NaN()), "\"nan\"");
    EXPECT_EQ(qwaxcgi::FormatReal(std::numeric_limits<double>::infinity()), "\"inf\"");
    EXPECT_EQ(qwaxcgi::FormatReal(-std::numeric_limits<double>::infinity()), "\"-inf\"");
    EXPECT_EQ(qwaxcgi::FormatReal(std::numeric_limits<double>::denorm_min()), "4.940656e-324");
}

// ---- The index program's entries ------------------------------------------

struct TreeFeed {
    // The sink is declared before the writer because members are built in order and the writer is
    // constructed from it.
    qwaxcgi::StringSink sink;
    qwaxcgi::IndexTreeWriter writer{sink};
    std::vector<std::string> names;  // keeps the texts alive like the reader's buffers

    // Feeds one scope record and returns the writer's answer: 1 when the record was used, 0 when
    // its kind is ignored.
    char Scope(const std::string& name) {
        qwaxTreeCBDataScope rec{};
        names.push_back(name);
        rec.name = names.back().data();
        return writer.OnRecord(QWAX_TCB_SCOPE, &rec);
    }
    // The copied name ends with this call, so an entry can only come out right if the writer uses
    // the text before it returns.
    char Var(const std::string& name, int32_t idcode) {
        qwaxTreeCBDataVar rec{};
        std::string copy = name;
        rec.name = copy.data();
        rec.idcode = idcode;
        return writer.OnRecord(QWAX_TCB_VAR, &rec);
    }
    char Up() {
        qwaxTreeCBDataUpscope rec{};
        return writer.OnRecord(QWAX_TCB_UPSCOPE, &rec);
    }
    // The array the entries make, parsed.
    JsonValue Signals() { return MustParse("[" + sink.text + "]"); }
};

// Gives the scope path of one entry, outermost scope first. The entry must have a scope member,
// since the result of Find is used without a test.
std::vector<std::string> ScopeNames(const JsonValue& entry) {
    std::vector<std::string> names;
    for (const JsonValue& item : entry.Find("scope")->items) names.push_back(item.text);
    return names;
}

TEST(CgiIndexTree, EntriesListScopePathNameAndIdcode) {
    TreeFeed feed;
    EXPECT_EQ(feed.Var("early", 1), 1);  // before any scope: empty scope array
    EXPECT_EQ(feed.Scope("top"), 1);
    EXPECT_EQ(feed.Scope("cpu"), 1);
    EXPECT_EQ(feed.Var("x", 12), 1);
    EXPECT_EQ(feed.Up(), 1);
    // The idcode -2 prints as 2^32 - 2 = 4294967294.
    EXPECT_EQ(feed.Var("y", -2), 1);  // idcode printed unsigned
    EXPECT_EQ(feed.Up(), 1);
    // Two scopes were opened and this is the third step up. A depth that went to -1 would spoil
    // the entry that follows.
    EXPECT_EQ(feed.Up(), 1);  // upscope at depth 0 stays at 0
    EXPECT_EQ(feed.Var("z", 0), 1);
    // Commas stand between entries and not after the last one, so the caller only has to add the
    // brackets.
    EXPECT_EQ(feed.sink.text,
              "{\"scope\":[],\"name\":\"early\",\"index\":1},"
              "{\"scope\":[\"top\",\"cpu\"],\"name\":\"x\",\"index\":12},"
              "{\"scope\":[\"top\"],\"name\":\"y\",\"index\":4294967294},"
              "{\"scope\":[],\"name\":\"z\",\"index\":0}");
    MustParse("[" + feed.sink.text + "]");
}

TEST(CgiIndexTree, OtherKindsAreIgnored) {
    TreeFeed feed;
    qwaxTreeCBDataBeginTree begin{};
    qwaxTreeCBDataEndTree end{};
    EXPECT_EQ(feed.writer.OnRecord(QWAX_TCB_BEGIN_TREE, &begin), 0);
    EXPECT_EQ(feed.writer.OnRecord(QWAX_TCB_END_TREE, &end), 0);
    // Kinds without a use here may come with a null record, so the writer must decide by kind
    // before it looks at the data.
    EXPECT_EQ(feed.writer.OnRecord(QWAX_TCB_END_ALL_TREE, nullptr), 0);
    EXPECT_EQ(feed.writer.OnRecord(QWAX_TCB_ARRAY_END, nullptr), 0);
    EXPECT_EQ(feed.writer.OnRecord(QWAX_TCB_STREAMLINED_VAR, nullptr), 0);
    EXPECT_EQ(feed.sink.text, "");
}

// 60 scopes are opened but only the first 50 names are kept, while the depth still counts to 60.
// After 55 steps up it is 5, and the entry lists s0 to s4. Had the count stopped at 50, those
// steps would have reached 0 and the path would be empty.
TEST(CgiIndexTree, DeepNestingKeepsFiftyLevelsAndCountsAll) {
    TreeFeed feed;
    for (int i = 0; i < 60; ++i) feed.Scope("s" + std::to_string(i));
    feed.Var("deep", 7);
    for (int i = 0; i < 55; ++i) feed.Up();  // back to depth 5
    feed.Var("shallow", 8);
    JsonValue signals = feed.Signals();
    ASSERT_EQ(signals.items.size(), 2u);
    std::vector<std::string> deep = ScopeNames(signals.items[0]);
    ASSERT_EQ(deep.size(), 50u);
    EXPECT_EQ(deep.front(), "s0");
    EXPECT_EQ(deep.back(), "s49");
    EXPECT_EQ(ScopeNames(signals.items[1]), (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4"}));
}

TEST(CgiIndexTree, LongNamesAreCutAndHostileNamesEscaped) {
    TreeFeed feed;
    std::string long_name(300, 'n');
    // Index 254 is the 255th character. Marking it shows that the cut comes right after it and not
    // one earlier.
    long_name[254] = 'E';  // last character kept
    feed.Scope(long_name);
    feed.Scope("a\"b\\c\n");
    feed.Var("\\bus[3] \"quoted\"", 3);
    // The byte 0xff alone is not UTF-8 and 0x01 is a control character, so both are escaped and
    // the entry still parses.
    feed.Var(std::string("bad\xff\x01"), 4);
    JsonValue signals = feed.Signals();
    ASSERT_EQ(signals.items.size(), 2u);
    std::vector<std::string> path = ScopeNames(signals.items[0]);
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path[0], long_name.substr(0, 255));
    EXPECT_EQ(path[1], "a\"b\\c\n");
    EXPECT_EQ(signals.items[0].Find("name")->text, "\\bus[3] \"quoted\"");
    EXPECT_EQ(signals.items[0].Keys(), (std::vector<std::string>{"scope", "name", "index"}));
    EXPECT_EQ(signals.items[1].Find("name")->text, "bad\xc3\xbf\x01");  // 0xff shown as U+00FF
}

// ---- The signal program's walks -------------------------------------------

// A traverse handle over a list of value changes, with the methods the walks
// call.
struct FakeHandle {
    // A test fills times or values, whichever its walk reads, and the two lists share the position
    // in at.
    std::vector<qwaxXTag> times;
    std::vector<std::vector<unsigned char>> values;
    qwaxBytesPerBit bpb = QWAX_BYTES_PER_BIT_1B;
    std::size_t at = 0;
    bool null_value = false;

    // Fails when there is no value change at the position, which is how an empty handle looks from
    // the start.
    qwaxRC qwrGetXTag(void* out) {
        if (at >= times.size()) return -1;
        std::memcpy(out, &times[at], sizeof(qwaxXTag));
        return 0;
    }
    qwaxRC qwrGetVC(unsigned char** out) {
        *out = null_value ? nullptr : values[at].data();
        return 0;
    }
    qwaxRC qwrGotoNextVC() {
        // Writing the test as at + 1 also covers empty lists, where 1 >= 0 fails at once. The
        // position does not move on failure, so the last value can still be read.
        if (at + 1 >= std::max(times.size(), values.size())) return -1;  // stays on the last one
        ++at;
        return 0;
    }
    qwaxBytesPerBit qwrGetBytesPerBit() { return bpb; }
    int qwrGetDataTypeIdcode() { return dt; }
    int dt = 0;
};

// Gives the bytes of a value as they lie in memory, the form in which a value change holds a
// float, double or integer.
template <class T>
std::vector<unsigned char> Bytes(T value) {
    std::vector<unsigned char> b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}

TEST(CgiSignalWalk, TimesJoinedByCommasAsIntegers) {
    FakeHandle h;
    for (uint32_t t : {0u, 10u, 20u, 30u, 40u}) h.times.push_back({0, t});
    qwaxcgi::StringSink out;
    qwaxcgi::WriteTimes(out, &h, [] { return 5u; });
    EXPECT_EQ(out.text, "0,10,20,30,40");

    FakeHandle big;
    // The second time is earlier than the first, and the output keeps the handle's order: the walk
    // does not sort.
    big.times = {{1, 0}, {0, 123456789}};
    qwaxcgi::StringSink out2;
    qwaxcgi::WriteTimes(out2, &big, [] { return 2u; });
    EXPECT_EQ(out2.text, "4294967296,123456789");
}

TEST(CgiSignalWalk, TheCountBoundsTheWalkAndIsAskedAgainEachTime) {
    FakeHandle h;
    h.times = {{0, 1}, {0, 2}, {0, 3}};
    qwaxcgi::StringSink out;
    unsigned asked = 0;
    // The count is asked before each item. The first two answers are 3, so 1 and 2 are written;
    // the third answer is 1, which is not above the index 2, and the walk ends.
    qwaxcgi::WriteTimes(out, &h, [&] { return ++asked <= 2 ? 3u : 1u; });  // shrinks after two answers
    EXPECT_EQ(out.text, "1,2");
    EXPECT_EQ(asked, 3u);

    qwaxcgi::StringSink past;
    FakeHandle one;
    one.times = {{0, 9}};
    // A count larger than the number of changes repeats the last one, so the array keeps the
    // length that was promised.
    qwaxcgi::WriteTimes(past, &one, [] { return 3u; });  // a step past the last stays on it
    EXPECT_EQ(past.text, "9,9,9");

    qwaxcgi::StringSink none;
    // A null handle writes nothing even with a count of 4. The cast gives the template its handle
    // type, which a bare nullptr cannot.
    qwaxcgi::WriteTimes(none, static_cast<FakeHandle*>(nullptr), [] { return 4u; });
    qwaxcgi::WriteValues(none, static_cast<FakeHandle*>(nullptr), [] { return 4u; });
    qwaxcgi::WriteTimes(none, &h, [] { return 0u; });
    EXPECT_EQ(none.text, "");
}

// User data types (from 512 on) are reals unless a data-type record of the
// hierarchy names them another kind.
TEST(CgiSignalWalk, UserDataTypesByTheirRecords) {
    qwaxcgi::UserDataTypes users;
    struct Record {
        int type;
        uint16_t idcode;
        char taken;
    };
    // taken is the expected answer of OnRecord. A float record is taken but leaves its type a
    // real, a scope record is not taken, and idcode 41 is taken although it lies below the user
    // range.
    const std::vector<Record> records = {
        {QWAX_TCB_DT_INT, 512, 1},     {QWAX_TCB_DT_ENUM, 513, 1},   {QWAX_TCB_DT_PHYSICAL, 514, 1},
        {QWAX_TCB_DT_INT_HNL, 515, 1}, {QWAX_TCB_DT_ENUM2, 516, 1},  {QWAX_TCB_DT_ENUM3, 517, 1},
        {QWAX_TCB_DT_FLOAT, 518, 1},   {QWAX_TCB_SCOPE, 519, 0},     {QWAX_TCB_DT_INT, 41, 1},
    };
    for (const Record& r : records) {
        unsigned char record[64] = {};
        // The idcode goes to the start of a zeroed buffer, which is where OnRecord reads it for
        // each of these kinds.
        std::memcpy(record, &r.idcode, sizeof r.idcode);
        EXPECT_EQ(users.OnRecord(r.type, record), r.taken) << r.idcode;
    }
    // The kind alone decides the answer, so a null record of a data-type kind still counts as
    // taken.
    EXPECT_EQ(users.OnRecord(QWAX_TCB_DT_INT, nullptr), 1);
    // Integer, enum and physical types are not reals in either width once their records are known.
    // Without the records the same idcodes count as reals, so the hierarchy has to be read before
    // the values are written.
    for (int dt : {512, 513, 514, 515, 516, 517}) {
        EXPECT_FALSE(qwaxcgi::ValuesAreReals(dt, QWAX_BYTES_PER_BIT_4B, &users)) << dt;
        EXPECT_FALSE(qwaxcgi::ValuesAreReals(dt, QWAX_BYTES_PER_BIT_8B, &users)) << dt;
        EXPECT_TRUE(qwaxcgi::ValuesAreReals(dt, QWAX_BYTES_PER_BIT_8B)) << dt;  // nothing known
    }
    // 518 was named a float, 519 came with a scope record and 600 had no record, so all three stay
    // reals.
    for (int dt : {518, 519, 600}) EXPECT_TRUE(qwaxcgi::ValuesAreReals(dt, QWAX_BYTES_PER_BIT_8B, &users)) << dt;
    // A predefined idcode keeps its own rule.
    EXPECT_TRUE(qwaxcgi::ValuesAreReals(10, QWAX_BYTES_PER_BIT_8B, &users));
    // 41 keeps its predefined meaning although a record named it: four bytes are an integer here,
    // and the table of values below shows eight bytes of the same type as a double.
    EXPECT_FALSE(qwaxcgi::ValuesAreReals(41, QWAX_BYTES_PER_BIT_4B, &users));
    // With one byte per bit a value is logic, so even a user type is no real.
    EXPECT_FALSE(qwaxcgi::ValuesAreReals(512, QWAX_BYTES_PER_BIT_1B));
}

// The count of a var whose file keeps none: the value changes a walk finds.
TEST(CgiSignalWalk, CountByWalkCountsEveryValueChange) {
    EXPECT_EQ(qwaxcgi::CountByWalk(static_cast<FakeHandle*>(nullptr)), 0u);
    FakeHandle none;  // on no value change
    EXPECT_EQ(qwaxcgi::CountByWalk(&none), 0u);
    FakeHandle one;
    one.times = {{0, 7}};
    EXPECT_EQ(qwaxcgi::CountByWalk(&one), 1u);
    FakeHandle h;
    h.times = {{0, 1}, {0, 1}, {1, 0}};  // two at one time count twice
    EXPECT_EQ(qwaxcgi::CountByWalk(&h), 3u);
    // The walk leaves the handle on the last value change and does not go back, so a caller that
    // wants to write the values afterwards must position it again.
    EXPECT_EQ(h.at, 2u);
}

TEST(CgiSignalWalk, ValuesByBytesPerBit) {
    struct Row {
        const char* what;
        qwaxBytesPerBit bpb;
        std::vector<std::vector<unsigned char>> values;
        std::string expected;
        // Most rows leave this at 0, where the width alone decides between real and not.
        int dt = 0;  // data-type idcode
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A value that is no real prints as the string nan, one for each change, so values and times
    // stay equal in number. Width and type decide together: type 2 is an integer in 4 and in 8
    // bytes, type 41 only in 4, and type 45 is one in 8.
    const std::vector<Row> rows = {
        {"1-bit logic", QWAX_BYTES_PER_BIT_1B, {{0}, {1}, {2}}, "\"nan\",\"nan\",\"nan\""},
        {"two bytes per bit", QWAX_BYTES_PER_BIT_2B, {{0, 1}}, "\"nan\""},
        {"double", QWAX_BYTES_PER_BIT_8B, {Bytes(1.5), Bytes(-2e-3)}, "1.500000e+00,-2.000000e-03"},
        {"float widened", QWAX_BYTES_PER_BIT_4B, {Bytes(0.25f), Bytes(3.0f)}, "2.500000e-01,3.000000e+00"},
        {"non-finite double", QWAX_BYTES_PER_BIT_8B, {Bytes(nan), Bytes(inf), Bytes(-inf)},
         "\"nan\",\"inf\",\"-inf\""},
        {"non-finite float", QWAX_BYTES_PER_BIT_4B, {Bytes(std::numeric_limits<float>::quiet_NaN())}, "\"nan\""},
        // Integers in 4 or 8 bytes are no reals: their bits never print as one.
        {"VHDL integer", QWAX_BYTES_PER_BIT_4B, {Bytes(int32_t{9}), Bytes(int32_t{-7})}, "\"nan\",\"nan\"", 41},
        {"32-bit integer", QWAX_BYTES_PER_BIT_4B, {Bytes(int32_t{1})}, "\"nan\"", 2},
        {"SV int", QWAX_BYTES_PER_BIT_4B, {Bytes(int32_t{1})}, "\"nan\"", 35},
        {"64-bit integer", QWAX_BYTES_PER_BIT_8B, {Bytes(int64_t{1})}, "\"nan\"", 2},
        {"8-byte integer of type 45", QWAX_BYTES_PER_BIT_8B, {Bytes(int64_t{1})}, "\"nan\"", 45},
        {"float of type 42", QWAX_BYTES_PER_BIT_4B, {Bytes(0.5f)}, "5.000000e-01", 42},
        {"float of type 10", QWAX_BYTES_PER_BIT_4B, {Bytes(0.5f)}, "5.000000e-01", 10},
        {"double of type 41", QWAX_BYTES_PER_BIT_8B, {Bytes(0.5)}, "5.000000e-01", 41},
        {"double of a user type", QWAX_BYTES_PER_BIT_8B, {Bytes(0.5)}, "5.000000e-01", 600},
    };
    for (const Row& row : rows) {
        FakeHandle h;
        h.bpb = row.bpb;
        h.dt = row.dt;
        h.values = row.values;
        qwaxcgi::StringSink out;
        // The count comes from the row, so the walk asks for exactly the values that exist.
        unsigned n = static_cast<unsigned>(row.values.size());
        qwaxcgi::WriteValues(out, &h, [n] { return n; });
        EXPECT_EQ(out.text, row.expected) << row.what;
        // The joined values must form a valid array, which also catches a stray comma.
        MustParse("[" + out.text + "]");
    }

    // With 8 bytes per bit the walk would read a double through the pointer. A null pointer must
    // give the string nan instead, and the element still takes its place in the array.
    FakeHandle unreadable;  // a value pointer the library did not set
    unreadable.bpb = QWAX_BYTES_PER_BIT_8B;
    unreadable.values = {{}};
    unreadable.null_value = true;
    qwaxcgi::StringSink out;
    qwaxcgi::WriteValues(out, &unreadable, [] { return 1u; });
    EXPECT_EQ(out.text, "\"nan\"");
}

}  // namespace
