// The built CGI programs run as child processes, and the response object's
// guarantees (a whole document whatever happens, the library's output kept
// out of it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../../tools/cgi_common.h"
#include "cgi_run.h"
#include "json_check.h"
#include "qwaxgen_file.h"
#include "qwaxgen_kinds.h"
#include "qwaxgen_vcd.h"
#include "support/test_support.h"

using cgitest::JsonReader;
using cgitest::JsonValue;
using cgitest::MustParse;
using cgitest::RunTool;

namespace {

// Both paths join the build's binary directory with a program's name, so the tests run the built
// executables as child processes. The rows below hold pointers to these strings, and some tests
// compare those pointers to tell the two programs apart.
const std::string kIndexTool = std::string(QWR_TEST_BINARY_DIR) + "/qwaxLoadIndex";
const std::string kSignalTool = std::string(QWR_TEST_BINARY_DIR) + "/qwaxLoadSignal";
// The blank line ends the header, so the JSON document starts right at kCgiHeader.size(). Tests
// that ask for CGI output cut the document out at that offset.
const std::string kCgiHeader = "Content-Type: application/json\n\n";

TEST(CgiPrograms, RefusedQueriesGiveTheExactErrorDocuments) {
    // An absent row leaves QUERY_STRING out of the map, while an empty query sets it to "". The
    // two cases have different documents: missing against too short.
    struct Row {
        const char* what;
        const std::string* program;
        bool absent;
        std::string query;
        std::string document;
    };
    const std::string missing = "{\"error\":\"Missing Query String\"}";
    const std::string too_long = "{\"error\":\"Query string too long\"}";
    const std::string too_short = "{\"error\":\"Query String Too Short\"}";
    const std::string long_query = "filename=" + std::string(247, 'a');  // 256 characters
    // The lengths sit at the edges of what is refused: the bare prefix "filename=" is 9 characters
    // and names nothing, "filename=a&inde" is 15, and 9 + 247 makes 256.
    const std::vector<Row> rows = {
        {"index: absent", &kIndexTool, true, "", missing},
        {"index: empty", &kIndexTool, false, "", too_short},
        {"index: 9", &kIndexTool, false, "filename=", too_short},
        {"index: 256", &kIndexTool, false, long_query, too_long},
        {"signal: absent", &kSignalTool, true, "", missing},
        {"signal: 15", &kSignalTool, false, "filename=a&inde", too_short},
        {"signal: 256", &kSignalTool, false, long_query, too_long},
    };
    for (const Row& row : rows) {
        // Every row runs twice, since GATEWAY_INTERFACE decides whether the header precedes the
        // document. The document itself has to be the same in both runs.
        for (bool cgi : {false, true}) {
            std::map<std::string, std::string> env;
            if (!row.absent) env["QUERY_STRING"] = row.query;
            if (cgi) env["GATEWAY_INTERFACE"] = "CGI/1.1";
            qwrtest::ChildResult r = RunTool(*row.program, env);
            ASSERT_TRUE(r.exited) << row.what;
            EXPECT_EQ(r.status, 1) << row.what;
            // The whole of standard output is compared, so a stray byte before or after the
            // document fails the test too.
            EXPECT_EQ(r.out, (cgi ? kCgiHeader : "") + row.document) << row.what << (cgi ? " (CGI)" : "");
        }
    }
}

// Gives each test a fresh data root inside one temporary directory and a second directory outside
// that root. Run points a program at the root through QWAX_DATA_ROOT, so a file name in a query is
// relative to root_, and outside_ stands for whatever the programs must not reach.
class CgiProgramFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = base_.file("data");
        // The root has to exist before the files below are written into it. A failed ASSERT in
        // SetUp also keeps the test body from running on a half-built directory.
        ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
        // Not waveform files; the index program's names end at white space.
        qwrtest::WriteFile(root_ + "/notes\\\"1\".txt", "this is text, not a waveform file\n");
        // This name has a space where the other has a backslash. The signal program is asked for
        // this one, the index program for the other.
        qwrtest::WriteFile(root_ + "/notes \"1\".txt", "this is text, not a waveform file\n");
        qwrtest::WriteFile(outside_.file("w.qwax"), "x");
        // The link's own name lies inside the root and its target outside, so a check of the
        // name's text alone would let it through.
        ASSERT_EQ(symlink(outside_.file("w.qwax").c_str(), (root_ + "/link.qwax").c_str()), 0);
    }
    qwrtest::ChildResult Run(const std::string& program, const std::string& query, bool cgi = false) {
        std::map<std::string, std::string> env = {{"QUERY_STRING", query}, {"QWAX_DATA_ROOT", root_}};
        if (cgi) env["GATEWAY_INTERFACE"] = "CGI/1.1";
        return RunTool(program, env);
    }

    qwrtest::TempDir base_, outside_;
    std::string root_;
};

TEST_F(CgiProgramFiles, NamesOutsideTheRootAreRefusedBeforeAnyOpen) {
    const std::string refused = "{\"error\":\"File not found\"}";
    // The requests leave the root in different ways: through a link, through "..", and by an
    // absolute path. Others name no file at all: a wrong prefix, the root directory itself, and an
    // empty name in a query long enough not to be refused for its length.
    const std::vector<std::pair<const std::string*, std::string>> requests = {
        {&kIndexTool, "filename=link.qwax"},
        {&kIndexTool, "filename=../data/../x"},
        {&kIndexTool, "filename=" + outside_.file("w.qwax")},
        {&kIndexTool, "file=notes.txt"},  // wrong prefix: nothing named
        {&kIndexTool, "filename=."},
        {&kSignalTool, "filename=link.qwax&index=1"},
        {&kSignalTool, "filename=/etc/passwd&index=1"},
        {&kSignalTool, "filename=&index=1234567"},
    };
    for (const auto& [program, query] : requests) {
        qwrtest::ChildResult r = Run(*program, query);
        ASSERT_TRUE(r.exited) << query;
        EXPECT_EQ(r.status, 1) << query;
        EXPECT_EQ(r.out, refused) << query;
        // The test takes a library function's name on standard error as the sign that it was
        // called. The document alone could not show this, because a refusal after the open might
        // read the same.
        EXPECT_EQ(r.err.find("qwrGetQWAXInfo"), std::string::npos) << "the library was called for " << query;
        EXPECT_EQ(r.err.find("qwrOpen3"), std::string::npos) << "the library was called for " << query;
    }
}

TEST_F(CgiProgramFiles, AFileThatFailsToOpenGivesACompleteDocument) {
    qwrtest::ChildResult index = Run(kIndexTool, "filename=notes\\\"1\".txt", /*cgi=*/true);
    ASSERT_TRUE(index.exited);
    // An exit status keeps the low eight bits, so -6 arrives as 256 - 6 = 250.
    EXPECT_EQ(index.status, 250);  // -6
    // This has to be an ASSERT: substr below throws when the output is shorter than the header.
    ASSERT_EQ(index.out.compare(0, kCgiHeader.size(), kCgiHeader), 0) << index.out;
    JsonValue doc = MustParse(index.out.substr(kCgiHeader.size()));
    // Keys are compared in document order. "error" comes last and there is no "signals" member,
    // since the file never opened.
    ASSERT_EQ(doc.Keys(), (std::vector<std::string>{"filename", "version", "scope_separator", "scale_unit",
                                                   "simulation_date", "simulator_version", "garbage", "error"}));
    // The parsed text must equal the raw name, which shows that the backslash and the quotes were
    // escaped on the way out.
    EXPECT_EQ(doc.Find("filename")->text, "notes\\\"1\".txt");
    EXPECT_EQ(doc.Find("version")->text, "");
    EXPECT_EQ(doc.Find("error")->text, qwaxcgi::kOpenFailedMessage);

    // 99999999999 does not fit in 32 bits. Cut down to 32 bits it would become 1215752191, a
    // plausible index, so the test expects -1 instead.
    qwrtest::ChildResult signal = Run(kSignalTool, "filename=notes \"1\".txt&index=99999999999");
    ASSERT_TRUE(signal.exited);
    EXPECT_EQ(signal.status, 250);
    JsonValue sdoc = MustParse(signal.out);
    ASSERT_EQ(sdoc.Keys(), (std::vector<std::string>{"filename", "index", "version", "scope_separator",
                                                    "scale_unit", "simulation_date", "simulator_version", "garbage",
                                                    "error"}));
    EXPECT_EQ(sdoc.Find("index")->kind, JsonValue::Kind::number);
    EXPECT_EQ(sdoc.Find("index")->text, "-1");  // out of range names no var
}

// A header whose simulator text tells where the file lies.
void WriteMarkedFile(const std::string& path, const std::string& mark) {
    qwaxgen::Header20 h;
    h.fixed().set_text(qwaxgen::hdr_fixed::simulator_version, mark);
    qwaxgen::File20(h).write(path);
}

// While a thread swaps a folder of the requested path with a symbolic link to
// a folder outside the root, no request answers from the outside file.
TEST_F(CgiProgramFiles, AFolderSwappedForALinkDuringRequestsLeadsNowhere) {
    ASSERT_EQ(mkdir((root_ + "/d").c_str(), 0755), 0);
    // The outside folder holds a w.qwax as well, so "d/w.qwax" resolves to a readable file
    // whichever way the swap stands. Only the mark tells the two apart.
    ASSERT_EQ(mkdir(outside_.file("d").c_str(), 0755), 0);
    WriteMarkedFile(root_ + "/d/w.qwax", "INSIDE-FILE");
    WriteMarkedFile(outside_.file("d/w.qwax"), "OUTSIDE-FILE");
    ASSERT_EQ(symlink(outside_.file("d").c_str(), (root_ + "/alt").c_str()), 0);
    // The requests run the programs' own steps in one child process (a
    // program per request is too slow under the sanitizers): the name is
    // checked and confined, then the facts are read and the file opened.
    // The folder is swapped by a thread of that child, started after the
    // fork, so that no thread of the test runner is copied into it midway.
    qwrtest::ChildResult r = qwrtest::RunInChild([&] {
        // Shared by the request loop and the swapper thread, hence atomic.
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            // RENAME_EXCHANGE swaps the two names in one step, so "d" exists at every moment,
            // either as the real folder or as the link. Two plain renames would leave gaps in
            // which a request fails merely because the name is missing.
            const std::string d = root_ + "/d", alt = root_ + "/alt";
            while (!stop.load()) renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE);
        });
        // Run is not used here, so the child sets the root itself before the first call of
        // DataFilePath.
        setenv("QWAX_DATA_ROOT", root_.c_str(), 1);
        // At least 200 requests, and on until one answered from the inside
        // file: on a busy machine the swapper can win many checks in a row.
        int inside = 0, outside = 0;
        for (int i = 0; i < 200 || (inside == 0 && i < 20000); ++i) {
            std::vector<char> path;
            // A refusal is a proper answer while "d" is the link. It still counts towards the 200
            // requests but adds to neither total.
            if (!qwaxcgi::DataFilePath("d/w.qwax", path)) continue;
            // Cleared for each request, so that a call that fills in nothing leaves an empty text
            // and not the mark of the request before.
            qwrQWAXInfo info{};
            qwrObject::qwrGetQWAXInfo(path.data(), info);
            // strnlen keeps the read inside the array even if the text fills it without a
            // terminating zero.
            const std::string sim(info.sim_version, strnlen(info.sim_version, sizeof info.sim_version));
            inside += sim == "INSIDE-FILE";
            outside += sim == "OUTSIDE-FILE";
            // A null result is accepted, as the swap can make an open fail. An opened object is
            // closed at once, or thousands of rounds would pile up open ones.
            if (qwrObject* object = qwrObject::qwrOpen3(path.data())) object->qwrClose();
        }
        // The flag must be set before the join, or the join would wait for ever. The join must
        // come before the lambda ends, because destroying a joinable std::thread ends the process.
        stop = true;
        swapper.join();
        // The child counts in its own copy of memory, so the totals travel to the parent as text
        // on standard output.
        std::printf("%d %d\n", inside, outside);
    });
    ASSERT_TRUE(r.exited);
    int inside = -1, outside = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %d", &inside, &outside), 2) << r.out;
    EXPECT_EQ(outside, 0);
    // Without this check the test would also pass if every request were refused and no file were
    // ever read.
    EXPECT_GT(inside, 0);
}

// Companion files, a virtual-file descriptor's sources and a writer's lock:
// each hostile kind gives a whole error document, without waiting for ever.
TEST_F(CgiProgramFiles, HostileFilesInsideTheRootGiveErrorDocuments) {
    WriteMarkedFile(outside_.file("out.qwax"), "OUTSIDE-FILE");
    // Opening a FIFO for reading blocks until a writer comes, and none does here. /dev/zero is the
    // opposite trap: it opens at once and never reaches an end.
    ASSERT_EQ(mkfifo(outside_.file("fifo").c_str(), 0600), 0);
    const std::vector<std::pair<std::string, std::string>> descriptors = {
        {"out.vf", outside_.file("out.qwax")}, {"fifo.vf", outside_.file("fifo")}, {"zero.vf", "/dev/zero"}};
    for (const auto& [name, source] : descriptors) {
        // The descriptor itself is an ordinary file inside the root, so its name passes the check.
        // What lies outside is the source it lists, which is met only when the descriptor is
        // followed.
        qwrtest::WriteFile(root_ + "/" + name, qwaxgen::VirtualFileDescriptor("switch", {source}));
        for (const std::string* program : {&kIndexTool, &kSignalTool}) {
            const std::string query = "filename=" + name + (program == &kSignalTool ? "&index=1" : "");
            qwrtest::ChildResult r = Run(*program, query);
            ASSERT_TRUE(r.exited) << name;
            JsonValue doc = MustParse(r.out);
            // The exit status is left open here. What counts is that the document parses, carries
            // an error and shows nothing of the outside file.
            EXPECT_NE(doc.Find("error"), nullptr) << name << ": " << r.out;
            EXPECT_EQ(r.out.find("OUTSIDE-FILE"), std::string::npos) << name;
        }
    }
}

// The sample dump turned into a waveform file, of the current format and of
// each of the 2.0, 2.1 and 2.2 formats: every signal the index lists answers
// exactly the change times the dump holds for it, reals with their values,
// times past 2^32 included.
TEST_F(CgiProgramFiles, SignalsOfASampleFileAnswerTheDumpsChanges) {
    const std::string vcd = qwrtest::ReadFile(std::string(QWR_SOURCE_DIR) + "/tests/data/sample.vcd");
    qwaxgen::VcdDump dump;
    std::string error;
    ASSERT_TRUE(qwaxgen::ParseVcd(vcd, dump, error)) << error;
    // -1 leaves the version option unset, which gives the current format. 0, 1 and 2 select 2.0,
    // 2.1 and 2.2, with names such as "sample21.qwax".
    for (int minor : {-1, 0, 1, 2}) {
        qwaxgen::FromVcdOptions o;
        std::string name = "sample.qwax";
        if (minor >= 0) {
            o.version = std::make_pair(uint8_t{2}, static_cast<uint8_t>(minor));
            name = "sample2" + std::to_string(minor) + ".qwax";
        }
        SCOPED_TRACE(name);
        ASSERT_TRUE(qwaxgen::FromVcd(std::string(QWR_SOURCE_DIR) + "/tests/data/sample.vcd", root_ + "/" + name, o,
                                     error))
            << error;

        qwrtest::ChildResult index = Run(kIndexTool, "filename=" + name);
        ASSERT_TRUE(index.exited);
        ASSERT_EQ(index.status, 0) << index.err;
        JsonValue idoc = MustParse(index.out);
        const JsonValue* signals = idoc.Find("signals");
        ASSERT_NE(signals, nullptr);
        ASSERT_EQ(signals->items.size(), dump.vars.size());
        bool pastHighWord = false, sawReal = false;
        for (size_t v = 0; v < dump.vars.size(); ++v) {
            // Vars refer to signals by position, so vars that share a signal are checked against
            // the same list of changes.
            const qwaxgen::VcdSignal& sig = dump.signals[dump.vars[v].signal];
            // The id is taken from the index program's answer and passed to the signal program, as
            // a client would do. This relies on the index listing the vars in the dump's order.
            const std::string id = signals->items[v].Find("index")->text;
            SCOPED_TRACE(dump.vars[v].name + " index " + id);
            qwrtest::ChildResult r = Run(kSignalTool, "filename=" + name + "&index=" + id);
            ASSERT_TRUE(r.exited);
            ASSERT_EQ(r.status, 0) << r.err;
            JsonValue doc = MustParse(r.out);
            ASSERT_EQ(doc.Find("error"), nullptr) << r.out;
            const JsonValue* values = doc.Find("signal");
            ASSERT_NE(values, nullptr);
            const JsonValue* t = values->Find("t");
            const JsonValue* y = values->Find("y");
            ASSERT_TRUE(t && y);
            ASSERT_EQ(doc.Find("value_count")->text, std::to_string(sig.changes.size()));
            // The sizes are asserted before the loop, which uses k on both arrays and on the
            // dump's changes.
            ASSERT_EQ(t->items.size(), sig.changes.size());
            ASSERT_EQ(y->items.size(), sig.changes.size());
            for (size_t k = 0; k < sig.changes.size(); ++k) {
                EXPECT_EQ(t->items[k].kind, JsonValue::Kind::number);
                EXPECT_EQ(t->items[k].text, std::to_string(sig.changes[k].time)) << k;
                // True from 4294967296 on, the first time that needs more than 32 bits.
                pastHighWord |= sig.changes[k].time > 0xFFFFFFFFull;
                if (sig.real) {
                    char text[64];
                    // "%e" prints six digits after the point, so 2.5 is expected as
                    // "2.500000e+00". For signals that are not real, the times and the array sizes
                    // are checked but not the values.
                    std::snprintf(text, sizeof text, "%e", sig.changes[k].real);
                    EXPECT_EQ(y->items[k].text, text) << k;
                    sawReal = true;
                }
            }
        }
        // These two keep the test honest about its data: if the sample lost its late times or its
        // real signal, the loops above would pass without testing them.
        EXPECT_TRUE(pastHighWord);
        EXPECT_TRUE(sawReal);
    }
}

// A signal of a virtual file (two switch sources, one after the other, the
// second starting with the value the first ended with): the count and the
// arrays hold what a walk over the sources meets, the repeat at the seam
// passed over.
TEST_F(CgiProgramFiles, ASignalOfAVirtualFileAnswersItsWalkOverTheSources) {
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"a.qwax", "#0\n0!\n#20\n1!\n#50\n0!\n"}, {"b.qwax", "#50\n0!\n#70\n1!\n#100\n0!\n"}};
    std::vector<std::string> paths;
    for (const auto& [name, changes] : sources) {
        const std::string vcd = "$timescale 1ns $end\n$scope module top $end\n$var wire 1 ! s $end\n$upscope $end\n"
                                "$enddefinitions $end\n" + changes;
        qwaxgen::VcdDump dump;
        std::string error;
        ASSERT_TRUE(qwaxgen::ParseVcd(vcd, dump, error)) << error;
        // The order of paths becomes the order of the sources in the descriptor, so a.qwax must
        // come first for the times to rise.
        paths.push_back(root_ + "/" + name);
        qwaxgen::ConvertVcd(dump, qwaxgen::FromVcdOptions{}).file.write(paths.back());
    }
    qwrtest::WriteFile(root_ + "/v.vf", qwaxgen::VirtualFileDescriptor("switch", paths));
    qwrtest::ChildResult r = Run(kSignalTool, "filename=v.vf&index=1");
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.status, 0) << r.err;
    JsonValue doc = MustParse(r.out);
    ASSERT_EQ(doc.Find("error"), nullptr) << r.out;
    // The sources hold three changes each. The value 0 at time 50 ends the first and starts the
    // second, so it counts once: 3 + 3 - 1 = 5.
    EXPECT_EQ(doc.Find("value_count")->text, "5");
    const JsonValue* t = doc.Find("signal")->Find("t");
    ASSERT_NE(t, nullptr);
    std::vector<std::string> times;
    for (const JsonValue& item : t->items) times.push_back(item.text);
    EXPECT_EQ(times, (std::vector<std::string>{"0", "20", "50", "70", "100"}));
}

// Damaged files: what the programs cannot read ends the document with an
// "error" member; they never answer fewer signals or fewer value changes as
// if that were all the file holds.
TEST_F(CgiProgramFiles, ATreeCutShortEndsTheIndexWithAnError) {
    qwaxgen::TreeBuilder b;
    using qwaxgen::kVarWire;
    // Two vars in "top" and two in "sub" make the four signals that the counts below refer to. The
    // two up() calls close both scopes.
    b.scope("top").var("clk", kVarWire, 1).var("data", kVarWire, 2, 7, 0);
    b.scope("sub").var("q", kVarWire, 3).var("r", kVarWire, 4).up().up();
    qwaxgen::Tree whole = b.build();
    qwaxgen::Tree cut = whole;
    cut.var_keep = 6;  // the var stream ends inside the first records
    // Both files go through the same steps and differ only in var_keep. The whole one is the
    // control: its four signals show that the error for the other comes from the cut.
    for (const auto& [name, tree] : {std::pair<std::string, qwaxgen::Tree>{"whole.qwax", whole}, {"cut.qwax", cut}}) {
        qwaxgen::File20 file{qwaxgen::Header20()};
        qwaxgen::WriteTrees(file, {tree});
        file.write(root_ + "/" + name);
    }
    qwrtest::ChildResult good = Run(kIndexTool, "filename=whole.qwax");
    ASSERT_TRUE(good.exited);
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(MustParse(good.out).Find("signals")->items.size(), 4u);

    qwrtest::ChildResult r = Run(kIndexTool, "filename=cut.qwax");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 250) << r.out;
    JsonValue doc = MustParse(r.out);
    ASSERT_EQ(doc.Keys(), (std::vector<std::string>{"filename", "version", "scope_separator", "scale_unit",
                                                   "simulation_date", "simulator_version", "garbage", "signals",
                                                   "error"}));
    // The signals read before the cut may stay in the document, but the list must be short and the
    // error must say so.
    EXPECT_LT(doc.Find("signals")->items.size(), 4u);
    EXPECT_EQ(doc.Find("error")->text, qwaxcgi::kTreeFailedMessage);
}

TEST_F(CgiProgramFiles, AFileOneByteShortNeverAnswersTooFewValues) {
    const std::string vcd = std::string(QWR_SOURCE_DIR) + "/tests/data/sample.vcd";
    qwaxgen::VcdDump dump;
    std::string error;
    ASSERT_TRUE(qwaxgen::ParseVcd(qwrtest::ReadFile(vcd), dump, error)) << error;
    ASSERT_TRUE(qwaxgen::FromVcd(vcd, root_ + "/short.qwax", {}, error)) << error;
    std::string bytes = qwrtest::ReadFile(root_ + "/short.qwax");
    // Dropping the last byte leaves the start of the file as it was, so whether a given signal is
    // hit depends on where its data lies. The loop therefore accepts either outcome per signal,
    // but nothing in between.
    bytes.pop_back();
    qwrtest::WriteFile(root_ + "/short.qwax", bytes);
    size_t failed = 0;
    // Signal indexes start at 1 while the dump's list starts at 0, hence i + 1 in the query.
    for (size_t i = 0; i < dump.signals.size(); ++i) {
        SCOPED_TRACE(i + 1);
        qwrtest::ChildResult r = Run(kSignalTool, "filename=short.qwax&index=" + std::to_string(i + 1));
        ASSERT_TRUE(r.exited);
        JsonValue doc = MustParse(r.out);
        // Either the document ends with an error and the status is 250, or the count equals the
        // dump's. A smaller count without an error is the failure this test looks for.
        if (const JsonValue* e = doc.Find("error")) {
            EXPECT_EQ(r.status, 250);
            EXPECT_EQ(doc.Keys().back(), "error");
            EXPECT_TRUE(e->text == qwaxcgi::kLoadFailedMessage || e->text == qwaxcgi::kOpenFailedMessage) << e->text;
            ++failed;
            continue;
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(doc.Find("value_count")->text, std::to_string(dump.signals[i].changes.size())) << r.out;
    }
    // If no signal failed, the loop would have shown nothing about damaged files.
    EXPECT_GT(failed, 0u) << "the missing byte is part of what a load reads";
}

// ---- The response object, inside child processes ----------------------------

TEST(CgiResponse, LibraryOutputDuringTheOpenBecomesGarbageAndNothingElseLeaks) {
    qwrtest::ChildResult r = qwrtest::RunInChild([] {
        qwaxcgi::CgiResponse response(false);
        // The test writes the brace and later the "n" member. The "garbage" member between them,
        // with its comma, comes from the response object.
        response.Put("{");
        std::printf("facts call says hello\n");  // the library's standard output outside the open
        response.BeginGarbage();
        // The quote, backslash, newline, tab and control byte 1 would each break a JSON string if
        // copied raw. The parsed text below must give them back unchanged.
        std::printf("*INFO* opening \"w.qwax\"\\\n\t");
        std::fputs("raw\x01", stdout);
        response.EndGarbage();
        std::printf("walk text\n");
        response.Put("\"n\":1}");
        std::exit(response.Finish(0));
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    JsonValue doc = MustParse(r.out);
    ASSERT_EQ(doc.Keys(), (std::vector<std::string>{"garbage", "n"}));
    EXPECT_EQ(doc.Find("garbage")->text, "*INFO* opening \"w.qwax\"\\\n\traw\x01");
    // Text printed before BeginGarbage or after EndGarbage is sent to standard error: kept for
    // whoever reads the log, but out of the document.
    EXPECT_NE(r.err.find("facts call says hello\n"), std::string::npos);
    EXPECT_NE(r.err.find("walk text\n"), std::string::npos);
}

TEST(CgiResponse, AnEarlyEndStillCompletesTheDocument) {
    struct Row {
        const char* what;
        int stage;  // where the "library" ends the process
        std::vector<std::string> keys;
    };
    const std::vector<Row> rows = {
        {"during the open", 0, {"filename", "garbage", "error"}},
        {"during the tree walk", 1, {"filename", "garbage", "signals", "error"}},
        {"during the value walk", 2, {"filename", "garbage", "signal", "error"}},
    };
    for (const Row& row : rows) {
        qwrtest::ChildResult r = qwrtest::RunInChild([&] {
            // std::exit does not destroy local objects, so the document cannot be completed by
            // this object's destructor. The completion has to happen as part of the process's
            // exit.
            qwaxcgi::CgiResponse response(true);
            response.Put("{\"filename\":\"f\",");
            response.BeginGarbage();
            std::printf("opening...\n");
            // Ends the process while the garbage text is still being gathered. The member must
            // still be closed and hold what was printed so far.
            if (row.stage == 0) std::exit(12);
            response.EndGarbage();
            if (row.stage == 1) {
                response.Put("\"signals\":[");
                // The closer is the text that ends whatever Put has left open. Here an early end
                // gives "signals":[{...}], and then the error member, which is why the closer
                // carries a comma.
                response.SetCloser("],");
                response.Put("{\"scope\":[],\"name\":\"a\",\"index\":1}");
                std::exit(12);
            }
            response.Put("\"signal\": {\"t\":[");
            // Two levels are open at this point, the array "t" and the object "signal", so the
            // closer needs both brackets: {"t":[0,1]}, before the error.
            response.SetCloser("]},");
            response.Put("0,1");
            std::exit(12);
        });
        ASSERT_TRUE(r.exited) << row.what;
        // The status given to exit has to survive the completion of the document.
        EXPECT_EQ(r.status, 12) << row.what;
        ASSERT_EQ(r.out.compare(0, kCgiHeader.size(), kCgiHeader), 0) << row.what;
        JsonValue doc = MustParse(r.out.substr(kCgiHeader.size()));
        ASSERT_EQ(doc.Keys(), row.keys) << row.what;
        EXPECT_EQ(doc.Find("garbage")->text, "opening...\n") << row.what;
        EXPECT_EQ(doc.Find("error")->text, qwaxcgi::kEndedEarlyMessage) << row.what;
    }
}

}  // namespace
