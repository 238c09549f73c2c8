/*
 * Checks the rc file reader and the writer of virtual file descriptors, which produces files in
 * the same format. Reader tests write a text into a temporary folder, parse it into a model of
 * sections and keys, and look values up through the fallback from longer to shorter section names
 * and then to "*". Further tests cover macro expansion, value splitting, the special line forms of
 * the library section and input that cannot be read. Writer tests compare the exact bytes written,
 * read them back with the same reader, and check that a failed write leaves the folder as it was.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "sys/rcfile.h"

namespace {

using Text = std::optional<std::string>;

// rc texts written into a temporary folder and parsed.
class RcFileTest : public ::testing::Test {
protected:
    // Goes through a real file, since the reader takes a path. Calls that use the same name write
    // to the same file in the test's folder.
    std::unique_ptr<rcFile> Parse(const std::string& text, const std::string& name = "test.rc") {
        qwrtest::WriteFile(dir_.file(name), text);
        return std::make_unique<rcFile>(dir_.file(name).c_str());
    }
    // Keeps a key that is not found (nullopt) apart from a key with an empty value (""). The two
    // null arguments ask for the unsplit text only.
    static Text Value(rcFile& rc, const char* section, const char* key) {
        const char* v = rc.GetValue(section, key, nullptr, nullptr);
        return v != nullptr ? Text(v) : std::nullopt;
    }
    static std::vector<std::string> Values(rcFile& rc, const char* section, const char* key) {
        // Starts at 99 so that the check for 0 proves the lookup itself resets the count when it
        // finds nothing.
        unsigned count = 99;
        char** values = nullptr;
        std::vector<std::string> out;
        if (rc.GetValue(section, key, &count, &values) == nullptr) {
            EXPECT_EQ(count, 0u);
            return out;
        }
        for (unsigned i = 0; i < count; ++i) out.emplace_back(values[i]);
        // A null pointer follows the counted values, so the array can also be walked without the
        // count.
        EXPECT_EQ(values[count], nullptr);
        return out;
    }
    // Returns the names in the order the model holds them, which the redefinition test depends on.
    // A section that does not exist gives an empty list.
    static std::vector<std::string> Keys(rcFile& rc, const char* section) {
        unsigned count = 0;
        char** keys = nullptr;
        std::vector<std::string> out;
        if (!rc.GetRcData().GetSectionKeys(section, &count, &keys)) return out;
        for (unsigned i = 0; i < count; ++i) out.emplace_back(keys[i]);
        return out;
    }
    // Used to show that the writer leaves no extra file behind. The order is whatever readdir
    // gives, so a caller expecting several names would have to sort them; the present ones expect
    // a single name.
    std::vector<std::string> FilesInDir() const {
        std::vector<std::string> names;
        DIR* d = opendir(dir_.path().c_str());
        while (dirent* e = d ? readdir(d) : nullptr) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        if (d) closedir(d);
        return names;
    }
    qwrtest::TempDir dir_;
};

TEST_F(RcFileTest, OnlyTheMarkerOnTheFirstLineMakesAnRcFile) {
    // The words before "rc file Version" and the number after it may differ from the usual first
    // line.
    auto a = Parse("x rc file Version 2\n[S]\nk = v\n");
    EXPECT_TRUE(a->IsRcFile());
    EXPECT_EQ(Value(*a, "S", "k"), Text("v"));

    // The blank line pushes the marker to the second line, so the rest is not parsed at all and
    // even the section S is absent.
    auto b = Parse("\n@QWAX rc file Version 1.0\n[S]\nk = v\n");
    EXPECT_FALSE(b->IsRcFile());
    EXPECT_EQ(b->GetRcData().FindSection("S"), nullptr);
    EXPECT_EQ(Value(*b, "S", "k"), std::nullopt);

    auto empty = Parse("");
    EXPECT_FALSE(empty->IsRcFile());

    qwrtest::CaptureStd cap;
    // A failed open still leaves a usable object: lookups on it find nothing.
    rcFile missing(dir_.file("missing.rc").c_str());
    cap.Stop();
    EXPECT_FALSE(missing.IsRcFile());
    EXPECT_EQ(Value(missing, nullptr, "k"), std::nullopt);
    EXPECT_EQ(cap.err(), "*WARN* Open " + dir_.file("missing.rc") +
                             " for read error: No such file or directory\n");
}

// Only a regular file is read: a directory or a FIFO given as an rc file
// is refused at once (never waited on) with the open warning, and its model
// stays empty.
TEST_F(RcFileTest, PathsThatAreNoFileToReadWarnAndGiveAnEmptyModel) {
    const std::string folder = dir_.file("folder.rc");
    const std::string fifo = dir_.file("fifo.rc");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Row {
        std::string path;
        const char* error;
    };
    // These are the system's texts for EISDIR and EINVAL.
    const std::vector<Row> rows = {{folder, "Is a directory"}, {fifo, "Invalid argument"}};
    for (const Row& row : rows) {
        // Opening a FIFO for reading can block until a writer appears. In a child process the
        // alarm ends only the child, and the test reports the signal instead of hanging.
        auto r = qwrtest::RunInChild([&] {
            alarm(10);  // a reader waiting for a writer ends here
            rcFile rc(row.path.c_str());
            std::printf("%d %d", rc.IsRcFile(), rc.GetValue(nullptr, "k", nullptr, nullptr) == nullptr);
        });
        EXPECT_TRUE(r.exited) << row.path << ": signal " << r.signal;
        EXPECT_EQ(r.out, "0 1") << row.path;
        EXPECT_EQ(r.err, "*WARN* Open " + row.path + " for read error: " + row.error + "\n");
    }
}

TEST_F(RcFileTest, KeyLines) {
    // In the file itself the cont line ends in one backslash, which joins it to the next line with
    // nothing between, and the cont2 line ends in two, which keep a line break in the value. The
    // last line has no line end at all.
    auto rc = Parse(
        "@QWAX rc file Version 1.0\n"
        "top = 1\n"
        "[S]\n"
        "Name1 = a b\n"
        "my key = v\n"
        "abc\n"
        "t1 = v \n"
        "t2 = v  \n"
        "cont = one \\\n"
        "two\n"
        "cont2 = one\\\\\n"
        "two\n"
        "crlf = w\r\n"
        "   spaced\t=\t  x = y\n"
        " = nokey\n"
        "empty =\n"
        "  # x\n"
        "  //n\n"
        "last = end");
    ASSERT_TRUE(rc->IsRcFile());
    struct Row {
        const char* key;
        Text value;
    };
    const std::vector<Row> rows = {
        {"Name1", "a b"},
        {"name1", "a b"},  // names compare without regard to case
        {"my", "v"},
        {"abc", std::nullopt},  // a bare key has no value: not found
        {"t1", "v"},            // one trailing blank is dropped...
        {"t2", "v "},           // ...only one
        {"cont", "one two"},
        {"cont2", "one\ntwo"},
        {"crlf", "w"},
        {"spaced", "x = y"},
        {"empty", ""},
        {"last", "end"},
        {"top", "1"},  // before any header: section "*", searched last
        {"missing", std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(Value(*rc, "S", r.key), r.value) << r.key;
    // A comment mark counts only in the first column, so the indented lines become the keys "#"
    // and "//n". The line with nothing before its equals sign leaves no key, and top is missing
    // because it belongs to "*".
    EXPECT_EQ(Keys(*rc, "S"), (std::vector<std::string>{"Name1", "my", "abc", "t1", "t2", "cont", "cont2",
                                                        "crlf", "spaced", "empty", "#", "//n", "last"}));
}

TEST_F(RcFileTest, CommentsAndNotes) {
    auto rc = Parse(
        "@QWAX rc file Version 1.0\n"
        "[S]\n"
        "# hash\n"
        "! bang\n"
        "; semi\n"
        "// the note / rest\n"
        "# comments keep the note\n"
        "a = 1\n"
        "b = 2\n"
        "// dropped by the header\n"
        "[T]\n"
        "c = 3\n");
    EXPECT_EQ(Keys(*rc, "S"), (std::vector<std::string>{"a", "b"}));
    // Lines starting with // are not stored as comments; they are held back as the note for the
    // next key. Stored comments keep their line end.
    EXPECT_EQ(rc->GetRcData().Comments(),
              (std::vector<std::string>{"# hash\n", "! bang\n", "; semi\n", "# comments keep the note\n"}));
    const rcData::Entry* a = rc->GetRcData().FindKey("S", "a", false);
    ASSERT_NE(a, nullptr);
    // The note runs from the // to the next slash with its blanks kept, so "/ rest" is cut off.
    EXPECT_EQ(a->note, Text(" the note "));
    // The first key after a note uses it up, so b gets none. The header of T threw away the second
    // note before c was read.
    EXPECT_EQ(rc->GetRcData().FindKey("S", "b", false)->note, std::nullopt);
    EXPECT_EQ(rc->GetRcData().FindKey("T", "c", false)->note, std::nullopt);
}

TEST_F(RcFileTest, RedefinitionMovesAKeyToTheEnd) {
    auto rc = Parse(
        "@QWAX rc file Version 1.0\n"
        "[R]\n"
        "k1 = a\n"
        "k2 = b\n"
        "k3 = x\n"
        "k1 = c\n"   // a new value: k1 moves behind k3
        "k3 =\n"     // an empty value: k3 keeps its place
        "k2\n");     // a bare key: k2 loses its value
    // The order starts as k1, k2, k3. The new value moves k1 to the end, giving k2, k3, k1, and
    // the last two lines change values without moving anything.
    EXPECT_EQ(Keys(*rc, "R"), (std::vector<std::string>{"k2", "k3", "k1"}));
    EXPECT_EQ(Value(*rc, "R", "k1"), Text("c"));
    EXPECT_EQ(Value(*rc, "R", "k3"), Text(""));
    // An empty value is found as text but splits into no values, while the bare key k2 below is
    // not found at all.
    EXPECT_EQ(Values(*rc, "R", "k3"), std::vector<std::string>{});
    EXPECT_EQ(Value(*rc, "R", "k2"), std::nullopt);
}

TEST_F(RcFileTest, SectionLookupFallsBackToShorterNamesThenStar) {
    auto rc = Parse(
        "@QWAX rc file Version 1.0\n"
        "k = star\n"
        "only_star = s\n"
        "[a]\n"
        "k = a\n"
        "[a.b]\n"
        "k = ab\n"
        "[a.b.c]\n"
        "k = abc\n"
        "bare\n"
        "[x.y]\n"
        "other = 1\n");
    struct Row {
        const char* section;
        const char* key;
        Text value;
    };
    // Each miss drops the last part of the section name: a.z.c tries a.z, then finds k in a.
    // Section x.y exists but lacks k, so the search still goes on to "*". A null section name
    // gives the value from "*" as well.
    const std::vector<Row> rows = {
        {"a.b.c", "k", "abc"}, {"a.b", "k", "ab"},         {"a.b.z", "k", "ab"},
        {"a.z.c", "k", "a"},   {"A.B.C", "k", "abc"},      {"q", "k", "star"},
        {nullptr, "k", "star"}, {"a.b.c", "only_star", "s"}, {"a.b.c", "bare", std::nullopt},
        {"x.y", "k", "star"},  {"a.b.c", "none", std::nullopt},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Value(*rc, r.section, r.key), r.value) << (r.section ? r.section : "(null)") << " " << r.key;
    }
}

TEST_F(RcFileTest, MacrosAndEnvironment) {
    // The environment wins over macros, so M1 to M4 are cleared for the duration of the test; a
    // stray M1 from outside would replace m1 in the expected values.
    qwrtest::ScopedEnv home("QWRTEST_RC_HOME", "/env/home");
    qwrtest::ScopedEnv unset("QWRTEST_RC_UNSET");
    qwrtest::ScopedEnv m1("M1");
    qwrtest::ScopedEnv m2("M2");
    qwrtest::ScopedEnv m3("M3");
    qwrtest::ScopedEnv m4("M4");
    // A macro's value is expanded using only the macros above it: M2 becomes m1/x, while M3 stands
    // before M4 and keeps the text $M4.
    auto rc = Parse(
        "@QWAX rc file Version 1.0\n"
        "[RC_MACRO]\n"
        "QWRTEST_RC_HOME = /macro/home\n"
        "M1 = m1\n"
        "M2 = $M1/x\n"
        "M3 = $M4\n"  // a later macro is not seen
        "M4 = late\n"
        "[V]\n"
        "env = $QWRTEST_RC_HOME/w\n"
        "braced = ${M1}tail\n"
        "chain = $M2\n"
        "later = $M3\n"
        "open = ${M1\n"
        "unset = $QWRTEST_RC_UNSET and ${QWRTEST_RC_UNSET}\n"
        "lone = a$ ${} $-\n"
        "two = $M1$M4\n");
    struct Row {
        const char* key;
        const char* value;
    };
    // A reference without a value stays exactly as written, braces included. An unclosed brace,
    // empty braces or a dollar sign with no name after it is plain text.
    const std::vector<Row> rows = {
        {"env", "/env/home/w"},  // the environment wins over a macro
        {"braced", "m1tail"},
        {"chain", "m1/x"},
        {"later", "$M4"},  // inserted text is not scanned again
        {"open", "${M1"},
        {"unset", "$QWRTEST_RC_UNSET and ${QWRTEST_RC_UNSET}"},
        {"lone", "a$ ${} $-"},
        {"two", "m1late"},
    };
    for (const Row& r : rows) EXPECT_EQ(Value(*rc, "V", r.key), Text(r.value)) << r.key;
}

// Each macro below refers to the one before it twice, so 48 short lines
// would double 64 bytes up to 2^53. Substitution adds at most 16 MiB to one
// value and to the macro table; a reference beyond that stays as written and
// everything within it still expands.
TEST_F(RcFileTest, MacroSubstitutionStopsAtItsCeiling) {
    constexpr size_t kCeiling = size_t{16} << 20;
    std::string text = "@QWAX rc file Version 1.0\n[RC_MACRO]\nSMALL = /s\nM0 = " + std::string(64, 'x') + "\n";
    // M1 becomes two copies of M0, 128 bytes, and each further macro would double that: 64 << i
    // bytes for macro number i.
    for (int i = 1; i < 48; ++i) {
        const std::string prev = "$M" + std::to_string(i - 1);
        text += "M" + std::to_string(i) + " = " + prev + prev + "\n";
    }
    // The line itself stays small, 2000 references of 4 characters each, but would expand to 2000
    // times 8 MiB.
    std::string many;
    for (int i = 0; i < 2000; ++i) many += "$M17";
    text += "[V]\nsmall = $SMALL/x\nhalf = $M17\nbomb = $M47\nmany = " + many + "\n";
    qwrtest::WriteFile(dir_.file("bomb.rc"), text);
    const std::string path = dir_.file("bomb.rc");

    auto r = qwrtest::RunInChild([&] {
#if !defined(__SANITIZE_ADDRESS__)
        // Keeps a runaway expansion from taking the machine's memory.
        const rlimit limit{rlim_t{2} << 30, rlim_t{2} << 30};
        // The limit binds only the child process. It is left out under the address sanitizer,
        // which reserves far more address space than this for its own bookkeeping.
        setrlimit(RLIMIT_AS, &limit);
#endif
        rcFile rc(path.c_str());
        auto length = [&](const char* key) {
            const char* v = rc.GetValue("V", key, nullptr, nullptr);
            return v != nullptr ? std::strlen(v) : size_t{0};
        };
        const char* v = rc.GetValue("V", "small", nullptr, nullptr);
        const std::string small = v != nullptr ? v : "(null)";
        const size_t half = length("half");
        const size_t bomb = length("bomb");
        std::printf("%s %zu %zu ", small.c_str(), half, bomb);
        v = rc.GetValue("V", "many", nullptr, nullptr);
        const std::string value = v != nullptr ? v : "";
        // Sends back a short summary in place of the 16 MiB value: its length, whether the first
        // character other than x stands exactly at the ceiling, and the 8 characters found there.
        std::printf("%zu %d %s", value.size(), value.find_first_not_of('x') == kCeiling,
                    value.substr(kCeiling, 8).c_str());
    });
    ASSERT_TRUE(r.exited) << "signal " << r.signal << " " << r.err;
    EXPECT_EQ(r.status, 0);
    std::istringstream out(r.out);
    std::string small, rest;
    size_t half = 0, bomb = 0, manyLength = 0;
    int xsUpToCeiling = 0;
    // The child prints its fields separated by blanks, and they are read here in the same order as
    // they were printed.
    out >> small >> half >> bomb >> manyLength >> xsUpToCeiling >> rest;
    EXPECT_EQ(small, "/s/x");
    // M1 to M17 add 128 bytes up to 8 MiB, together 16 MiB less 128 bytes. The next doubling would
    // need another 16 MiB and no longer fits.
    EXPECT_EQ(half, size_t{8} << 20);  // 64 << 17: M1 to M17 fit the macro table
    // How long the text of the last macro comes out is left open; it must only be present and
    // within the ceiling.
    EXPECT_GT(bomb, 0u);
    EXPECT_LE(bomb, kCeiling);
    // Two 8 MiB references fill the ceiling of the value; the other 1,998
    // stay as written.
    EXPECT_EQ(manyLength, kCeiling + 1998 * 4);
    EXPECT_EQ(xsUpToCeiling, 1);
    EXPECT_EQ(rest, "$M17$M17");
}

TEST_F(RcFileTest, ValueSplitting) {
    auto rc = Parse(
        "@QWAX rc file Version 1.0\n"
        "[V]\n"
        "list = x, \"a b\",c\n"
        "escaped = \"say \\\"hi\\\" now\"\n"
        "outside = a\\\"b\n"
        "emptyq = \"\"\n"
        "joined = pre\"mid dle\"post\n"
        "runs =  ,, a ,\tb ,\n"
        "unclosed = \"a b\n"
        "empty =\n");
    struct Row {
        const char* key;
        std::vector<std::string> values;
    };
    // Commas and blanks separate values, and a run of them counts as one separator. Quotes hold
    // blanks together and join with the text they touch, so pre"mid dle"post is one value. A pair
    // of empty quotes still makes one empty value, and an unclosed quote runs to the end of the
    // line.
    const std::vector<Row> rows = {
        {"list", {"x", "a b", "c"}},
        {"escaped", {"say \"hi\" now"}},
        {"outside", {"a\"b"}},
        {"emptyq", {""}},
        {"joined", {"premid dlepost"}},
        {"runs", {"a", "b"}},
        {"unclosed", {"a b"}},
        {"empty", {}},
    };
    for (const Row& r : rows) EXPECT_EQ(Values(*rc, "V", r.key), r.values) << r.key;
    // The text itself is returned unsplit.
    EXPECT_EQ(Value(*rc, "V", "list"), Text("x, \"a b\",c"));
}

TEST_F(RcFileTest, LibrarySection) {
    // In this section a name and its path may stand on a line without an equals sign, and words
    // such as INCLUDE or DEFINE act as commands. The [Other] section at the end shows that the
    // same form means something else elsewhere.
    auto rc = Parse(
        "@QWAX rc file Version 1.0\n"
        "[VHDL_libraries]\n"
        "work /path/work\n"
        "INCLUDE = a\n"
        "INCLUDE = a\n"
        "others = b\n"
        "others = b\n"
        "UNINCLUDE = u\n"
        "UNINCLUDE = u\n"
        "DEFINE lib2 /p2 ignored\n"
        "DEFINE lonely\n"
        "UNDEFINE = lib2\n"
        "[Other]\n"
        "a b\n");
    rcData& model = rc->GetRcData();
    // The section is stored under the name Library. FindSection does not translate the name used
    // in the file, but GetValue below still accepts it.
    EXPECT_EQ(model.FindSection("VHDL_libraries"), nullptr);
    EXPECT_NE(model.FindSection("library"), nullptr);
    // DEFINE lonely has no path and adds no key. The command entries are in the model too, but
    // they are not listed among the section's keys.
    EXPECT_EQ(Keys(*rc, "Library"), (std::vector<std::string>{"work", "lib2"}));
    EXPECT_EQ(Keys(*rc, "LIBRARY"), (std::vector<std::string>{"work", "lib2"}));
    EXPECT_EQ(Value(*rc, "Library", "work"), Text("/path/work"));
    EXPECT_EQ(Value(*rc, "VHDL_libraries", "work"), Text("/path/work"));
    // UNDEFINE empties the value but keeps the key, which is why lib2 is still listed above.
    EXPECT_EQ(Value(*rc, "Library", "lib2"), Text(""));  // undefined again

    struct Command {
        const char* command;  // null: none
        const char* value;
    };
    // The second INCLUDE = a and the second UNINCLUDE = u are dropped as repeats. Both others
    // lines are kept and carry the word INCLUDE, so eight command lines, counting UNDEFINE, do not
    // all get an entry.
    const std::vector<Command> commands = {
        {"INCLUDE", "a"}, {"INCLUDE", "b"}, {"INCLUDE", "b"}, {"UNINCLUDE", "u"}, {"UNDEFINE", "lib2"},
    };
    for (size_t i = 0; i < commands.size(); ++i) {
        const std::string name = "lib_command_seq_" + std::to_string(i);
        const rcData::Entry* e = model.FindKey("Library", name.c_str(), false);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_STREQ(e->command, commands[i].command) << name;
        EXPECT_EQ(e->value, Text(commands[i].value)) << name;
    }
    // Entries are numbered from 0 without gaps, so the dropped repeats used up no number.
    EXPECT_EQ(model.FindKey("Library", "lib_command_seq_5", false), nullptr);
    // Outside the library section "a b" is a bare key.
    EXPECT_EQ(Keys(*rc, "Other"), std::vector<std::string>{"a"});
    EXPECT_EQ(Value(*rc, "Other", "a"), std::nullopt);
}

// An INCLUDE repeats an earlier command entry with the same command word
// and value, whichever line made it; an entry whose value was assigned again
// under its own name has lost its word and repeats nothing.
TEST_F(RcFileTest, LibraryCommandRepeatsAreFoundByWordAndValue) {
    auto rc = Parse(
        "@QWAX rc file Version 1.0\n"
        "[Library]\n"
        "others = a\n"
        "INCLUDE = a\n"  // repeats the others line
        "INCLUDE\n"
        "INCLUDE\n"  // repeats: no value either
        "INCLUDE = c\n"
        "[library]\n"  // the same section, read as plain keys
        "LIB_COMMAND_SEQ_2 = d\n"
        "[Library]\n"
        "INCLUDE = c\n"
        "INCLUDE = d\n");
    struct Command {
        const char* command;  // null: none
        Text value;
    };
    // Entry 2 began as INCLUDE with value c; the plain key line gave it the value d and took away
    // its word. The later INCLUDE = c therefore finds nothing to repeat and becomes entry 3, and
    // INCLUDE = d does not match entry 2 and becomes entry 4.
    const std::vector<Command> commands = {
        {"INCLUDE", "a"}, {"INCLUDE", std::nullopt}, {nullptr, "d"}, {"INCLUDE", "c"}, {"INCLUDE", "d"},
    };
    rcData& model = rc->GetRcData();
    for (size_t i = 0; i < commands.size(); ++i) {
        const std::string name = "lib_command_seq_" + std::to_string(i);
        const rcData::Entry* e = model.FindKey("Library", name.c_str(), false);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_STREQ(e->command, commands[i].command) << name;
        EXPECT_EQ(e->value, commands[i].value) << name;
    }
    EXPECT_EQ(model.FindKey("Library", "lib_command_seq_5", false), nullptr);
}

TEST_F(RcFileTest, HeaderWithoutClosingBracketOpensTheSection) {
    qwrtest::CaptureStd cap;
    auto rc = Parse("@QWAX rc file Version 1.0\n[Broken\nk = v\n");
    cap.Stop();
    EXPECT_EQ(cap.err(),
              "*WARN* There is no pair [] found. Section must describe in []. [Broken will view as a key\n");
    EXPECT_EQ(Value(*rc, "Broken", "k"), Text("v"));
    // Only k is listed: the header line opens the section Broken and adds no key of its own.
    EXPECT_EQ(Keys(*rc, "Broken"), std::vector<std::string>{"k"});
}

TEST_F(RcFileTest, OddBytes) {
    // A NUL byte ends the text of its line; a byte 255 ends the file.
    std::string text = "@QWAX rc file Version 1.0\n[S]\na = 1";
    // The byte is appended as a single character because a NUL inside the literal would end the
    // text when it is turned into a std::string.
    text += '\0';
    text += "junk\nb = 2\n";
    text += '\xff';
    text += "c = 3\n";
    auto rc = Parse(text);
    EXPECT_EQ(Value(*rc, "S", "a"), Text("1"));
    EXPECT_EQ(Value(*rc, "S", "b"), Text("2"));
    EXPECT_EQ(Value(*rc, "S", "c"), std::nullopt);
    // A section name longer than any fixed work buffer is found.
    const std::string longName(2000, 's');
    auto big = Parse("@QWAX rc file Version 1.0\n[" + longName + "]\nk = v\n", "long.rc");
    // The section looked up does not exist, so the fallback has to cut ".sub" off the name and
    // then match all 2000 characters.
    EXPECT_EQ(Value(*big, (longName + ".sub").c_str(), "k"), Text("v"));
}

TEST_F(RcFileTest, VirtualFileVersion) {
    struct Row {
        const char* text;
        bool ok;
        int version;
    };
    // The value has to be one whole number within the range of int. The lowest int is written as
    // -2147483647 - 1 because 2147483648 alone does not fit an int.
    const std::vector<Row> rows = {
        {"[VRTL_FILE_HEADER]\nVersion = 3\n", true, 3},
        {"[VRTL_FILE_HEADER]\nVersion = 3 4\n", false, -7},
        {"[VRTL_FILE_HEADER]\nVersion = abc\n", false, -7},  // not a number
        {"[VRTL_FILE_HEADER]\nVersion =\n", false, -7},
        {"[OTHER]\nVersion = 3\n", false, -7},
        {"Version = 5\n", true, 5},  // keys of "*" serve every section
        {"[VRTL_FILE_HEADER]\nVersion = 2147483647\n", true, 2147483647},
        {"[VRTL_FILE_HEADER]\nVersion = -2147483648\n", true, -2147483647 - 1},
        {"[VRTL_FILE_HEADER]\nVersion = 4294967297\n", false, -7},  // would wrap round to 1
        {"[VRTL_FILE_HEADER]\nVersion = -2147483649\n", false, -7},
    };
    for (const Row& r : rows) {
        auto rc = Parse(std::string("@QWAX rc file Version 1.0\n") + r.text);
        qwrVrtlFileInfo info{};
        // The -7 stands for an untouched field: a refused version must return false and leave the
        // caller's number alone.
        info.version = -7;
        EXPECT_EQ(rc->GetVrtlFileVersion(&info), r.ok) << r.text;
        EXPECT_EQ(info.version, r.version) << r.text;
    }
}

// ---------------------------------------------------------------------------
// The descriptor writer

class VrtlWriterTest : public RcFileTest {
protected:
    // The pointers lead into the strings of v, so v must outlive them and must not be changed
    // while they are in use.
    std::vector<char*> Strings(std::vector<std::string>& v) {
        std::vector<char*> out;
        for (auto& s : v) out.push_back(s.data());
        return out;
    }
};

TEST_F(VrtlWriterTest, WritesTheDescriptorAndReadsBack) {
    std::vector<std::string> srcs = {"/w/a.qwax", "/w/b.qwax"};
    std::vector<char*> srcPtrs = Strings(srcs);
    std::string scope = "top.sub";
    // A null scope means that the source has no prescope. The first file therefore gets no line in
    // the prescope section, and the second keeps its number as File2.
    std::vector<char*> scopes = {nullptr, scope.data()};
    std::string sep = ".";
    // The two 2s are the mode, which comes out as "split", and the number of sources.
    qwaxVrtlFileInfo info{0, nullptr, 2, 2, srcPtrs.data(), scopes.data(), sep.data()};

    const std::string path = dir_.file("out.vf");
    // The mask is fixed so that the check for mode 0644 does not depend on the caller's setting.
    // It belongs to the whole process, so it is put back right after the write.
    const mode_t old = umask(022);
    EXPECT_EQ(qwaxWriteVrtlFile(path.c_str(), &info), 0);
    umask(old);
    EXPECT_EQ(qwrtest::ReadFile(path),
              "@QWAX rc file Version 1.0\n"
              "[VRTL_FILE_HEADER]\n"
              "# !! DON'T EDIT [VRTL_FILE_HEADER] SESSION !!\n"
              "Version = 1\n"
              "[VRTL_FILE_SOURCE]\n"
              "FileType = split\n"
              "File1 = /w/a.qwax\n"
              "File2 = /w/b.qwax\n"
              "[VRTL_FILE_ADD_PRESCOPE]\n"
              "ScopeSeparator = .\n"
              "File2 = top.sub\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A single name shows that no helper file is left in the folder after a successful write.
    EXPECT_EQ(FilesInDir(), std::vector<std::string>{"out.vf"});

    rcFile rc(path.c_str());
    ASSERT_TRUE(rc.IsRcFile());
    qwrVrtlFileInfo version{};
    EXPECT_TRUE(rc.GetVrtlFileVersion(&version));
    EXPECT_EQ(version.version, 1);
    EXPECT_EQ(Value(rc, "VRTL_FILE_SOURCE", "FileType"), Text("split"));
    EXPECT_EQ(Value(rc, "VRTL_FILE_SOURCE", "File2"), Text("/w/b.qwax"));
    EXPECT_EQ(Keys(rc, "VRTL_FILE_ADD_PRESCOPE"), (std::vector<std::string>{"ScopeSeparator", "File2"}));

    // Modes and a listing without prescopes.
    const char* words[] = {"switch", "split", "stitch", "streamlined"};
    for (int mode = 1; mode <= 4; ++mode) {
        // Modes count from 1, so mode 3 is words[2], "stitch". Null scopes leave out the prescope
        // section altogether.
        qwaxVrtlFileInfo plain{0, nullptr, mode, 1, srcPtrs.data(), nullptr, nullptr};
        // The file already exists from the write above, so each pass overwrites it and would
        // otherwise warn.
        qwrtest::ScopedEnv quiet("QWAX_DISABLE_OVERWRITTEN_WARNING", "1");
        ASSERT_EQ(qwaxWriteVrtlFile(path.c_str(), &plain), 0);
        rcFile back(path.c_str());
        EXPECT_EQ(Value(back, "VRTL_FILE_SOURCE", "FileType"), Text(words[mode - 1]));
        EXPECT_EQ(back.GetRcData().FindSection("VRTL_FILE_ADD_PRESCOPE"), nullptr);
    }
}

TEST_F(VrtlWriterTest, PathsAreWrittenAsTheyAre) {
    std::vector<std::string> srcs = {"/w/my file.qwax", "/w/$QWRTEST_VF_DIR/c.qwax"};
    std::vector<char*> srcPtrs = Strings(srcs);
    qwaxVrtlFileInfo info{0, nullptr, 1, 2, srcPtrs.data(), nullptr, nullptr};
    const std::string path = dir_.file("spaces.vf");
    ASSERT_EQ(qwaxWriteVrtlFile(path.c_str(), &info), 0);
    // Set only after the write, so the directory name "sub" seen below comes from expansion during
    // reading; the file itself holds the dollar reference.
    qwrtest::ScopedEnv env("QWRTEST_VF_DIR", "sub");
    rcFile rc(path.c_str());
    // The path is written without quotes, so splitting breaks it at its blank. A caller who wants
    // the path whole has to take the unsplit text.
    EXPECT_EQ(Values(rc, "VRTL_FILE_SOURCE", "File1"), (std::vector<std::string>{"/w/my", "file.qwax"}));
    EXPECT_EQ(Value(rc, "VRTL_FILE_SOURCE", "File2"), Text("/w/sub/c.qwax"));
}

TEST_F(VrtlWriterTest, OverwritingWarnsUnlessSwitchedOff) {
    std::vector<std::string> srcs = {"/w/a.qwax"};
    std::vector<char*> srcPtrs = Strings(srcs);
    qwaxVrtlFileInfo info{0, nullptr, 1, 1, srcPtrs.data(), nullptr, nullptr};
    const std::string path = dir_.file("o.vf");
    // Both variables are cleared so that a setting from outside cannot hold back the warning
    // expected from the second write.
    qwrtest::ScopedEnv clear1("QWAX_DISABLE_OVERWRITTEN_WARNING");
    qwrtest::ScopedEnv clear2("HALCO_QWAX_DISABLE_OVERWRITTEN_WARNING");
    {
        qwrtest::CaptureStd cap;
        EXPECT_EQ(qwaxWriteVrtlFile(path.c_str(), &info), 0);
        cap.Stop();
        EXPECT_EQ(cap.err(), "");
    }
    {
        qwrtest::CaptureStd cap;
        EXPECT_EQ(qwaxWriteVrtlFile(path.c_str(), &info), 0);
        cap.Stop();
        EXPECT_EQ(cap.err(), "*HALCO WARN* Overwrite existing file " + path + ".\n");
    }
    {
        // Being set is enough: an empty value switches the warning off too.
        qwrtest::ScopedEnv off("QWAX_DISABLE_OVERWRITTEN_WARNING", "");
        qwrtest::CaptureStd cap;
        EXPECT_EQ(qwaxWriteVrtlFile(path.c_str(), &info), 0);
        cap.Stop();
        EXPECT_EQ(cap.err(), "");
    }
    EXPECT_EQ(FilesInDir(), std::vector<std::string>{"o.vf"});
}

TEST_F(VrtlWriterTest, FailuresLeaveTheEarlierFileWhole) {
    const std::string path = dir_.file("keep.vf");
    qwrtest::WriteFile(path, "earlier contents\n");
    // Switches off the overwrite warning, so that the captured text can be compared with the
    // failure message alone.
    qwrtest::ScopedEnv quiet("QWAX_DISABLE_OVERWRITTEN_WARNING", "1");
    std::vector<std::string> srcs = {"/w/a.qwax"};
    std::vector<char*> srcPtrs = Strings(srcs);
    std::vector<char*> withNull = {srcPtrs[0], nullptr};

    struct Row {
        const char* what;
        qwaxVrtlFileInfo info;
        std::string path;
        const char* warning;
    };
    // Modes 0 and 7 lie outside the accepted range 1 to 4. The null source comes second in its
    // list, so a valid first source does not save the write.
    const std::vector<Row> rows = {
        {"mode", {0, nullptr, 7, 1, srcPtrs.data(), nullptr, nullptr}, path, "Wrong virutal file type.\n"},
        {"mode 0", {0, nullptr, 0, 1, srcPtrs.data(), nullptr, nullptr}, path, "Wrong virutal file type.\n"},
        {"null source", {0, nullptr, 1, 2, withNull.data(), nullptr, nullptr}, path,
         "Incorrect source file name.\n"},
        {"no source array", {0, nullptr, 1, 1, nullptr, nullptr, nullptr}, path, "Incorrect source file name.\n"},
        {"missing folder", {0, nullptr, 1, 1, srcPtrs.data(), nullptr, nullptr}, dir_.file("none/x.vf"),
         nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        qwrtest::CaptureStd cap;
        EXPECT_EQ(qwaxWriteVrtlFile(r.path.c_str(), &r.info), -1);
        cap.Stop();
        // A row without a warning text expects the message that is built from its own path.
        const std::string want =
            r.warning ? std::string(r.warning) : "Cannot write to file " + r.path + ".\n";
        EXPECT_EQ(cap.err(), "*HALCO WARN* " + want);
        // The earlier contents must survive each failure, so a writer that emptied the target
        // before checking its input would fail here. The folder listing also rules out a
        // half-written helper file.
        EXPECT_EQ(qwrtest::ReadFile(path), "earlier contents\n");
        EXPECT_EQ(FilesInDir(), std::vector<std::string>{"keep.vf"});
    }
    qwrtest::CaptureStd cap;
    // The info of the first row only serves as a non-null argument. A null path or a null info
    // gives -1, and the output is captured without being compared.
    EXPECT_EQ(qwaxWriteVrtlFile(nullptr, &rows[0].info), -1);
    EXPECT_EQ(qwaxWriteVrtlFile(path.c_str(), nullptr), -1);
}

}  // namespace
