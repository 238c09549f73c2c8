// The CGI programs on the files a simulator writes, in every format version
// qwaxgen writes (1.x, and 2.0 to 2.3 beside the current one) and every byte
// order: the index document must list each var written, under the path of
// the scopes written, with its name and idcode, after the facts written in
// the header; the signal document must list each value change written, its
// time as an exact integer and its value (reals as numbers, everything else
// as "nan").
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../../tools/cgi_common.h"
#include "cgi_run.h"
#include "json_check.h"
#include "qwaxgen_containers.h"
#include "qwaxgen_fields.h"
#include "qwaxgen_kinds.h"
#include "qwaxgen_file1x.h"
#include "qwaxgen_vc1x.h"
#include "qwaxgen_vc1x_forms.h"
#include "qwaxgen_vcd.h"
#include "qwaxgen_vcfile.h"
#include "qwaxgen_tree.h"
#include "support/test_support.h"

using cgitest::JsonReader;
using cgitest::JsonValue;
using cgitest::MustParse;

namespace {

const std::string kIndexTool = std::string(QWR_TEST_BINARY_DIR) + "/qwaxLoadIndex";
const std::string kSignalTool = std::string(QWR_TEST_BINARY_DIR) + "/qwaxLoadSignal";

// Runs a program with the query and the data root as its whole environment
// (plus what the sanitizer builds need).
qwrtest::ChildResult RunTool(const std::string& program, const std::string& query, const std::string& root) {
    return cgitest::RunTool(program, {{"QUERY_STRING", query}, {"QWAX_DATA_ROOT", root}});
}

// What a file was written with.
struct Facts {
    std::string version, separator, scale_unit, date, simulator;
};
struct Entry {
    std::vector<std::string> scope;  // as the document must list it
    std::string name;
    uint32_t index = 0;
};
struct Change {
    std::string t;  // the element of "t" as printed
    std::string y;  // the element of "y" as printed
    Change(uint64_t time, std::string value) : t(std::to_string(time)), y(std::move(value)) {}
    Change(std::string time, std::string value) : t(std::move(time)), y(std::move(value)) {}
};

const std::vector<std::string> kIndexKeys = {"filename",         "version",           "scope_separator",
                                             "scale_unit",       "simulation_date",   "simulator_version",
                                             "garbage",          "signals"};
const std::vector<std::string> kSignalKeys = {
    "filename",        "index",   "version",     "scope_separator", "scale_unit", "simulation_date",
    "simulator_version", "garbage", "value_count", "signal"};

void ExpectFacts(const JsonValue& doc, const std::string& name, const Facts& facts) {
    EXPECT_EQ(doc.Find("filename")->text, name);
    EXPECT_EQ(doc.Find("version")->text, facts.version);
    EXPECT_EQ(doc.Find("scope_separator")->text, facts.separator);
    EXPECT_EQ(doc.Find("scale_unit")->text, facts.scale_unit);
    EXPECT_EQ(doc.Find("simulation_date")->text, facts.date);
    EXPECT_EQ(doc.Find("simulator_version")->text, facts.simulator);
    EXPECT_EQ(doc.Find("garbage")->text, "");
}

class CgiFormats : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.file("data");
        ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    }

    // The index document of the file: facts and entries as written.
    void CheckIndex(const std::string& name, const Facts& facts, const std::vector<Entry>& entries) {
        qwrtest::ChildResult r = RunTool(kIndexTool, "filename=" + name, root_);
        ASSERT_TRUE(r.exited);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        JsonValue doc = MustParse(r.out);
        ASSERT_EQ(doc.Keys(), kIndexKeys) << r.out;
        ExpectFacts(doc, name, facts);
        const JsonValue* signals = doc.Find("signals");
        ASSERT_EQ(signals->items.size(), entries.size()) << r.out;
        for (size_t i = 0; i < entries.size(); ++i) {
            const JsonValue& e = signals->items[i];
            SCOPED_TRACE(entries[i].name);
            ASSERT_EQ(e.Keys(), (std::vector<std::string>{"scope", "name", "index"}));
            std::vector<std::string> scope;
            for (const JsonValue& s : e.Find("scope")->items) scope.push_back(s.text);
            EXPECT_EQ(scope, entries[i].scope);
            EXPECT_EQ(e.Find("name")->text, entries[i].name);
            EXPECT_EQ(e.Find("index")->kind, JsonValue::Kind::number);
            EXPECT_EQ(e.Find("index")->text, std::to_string(entries[i].index));
        }
    }

    // The signal document of one var: facts, count, times and values.
    void CheckSignal(const std::string& name, uint32_t index, const Facts& facts, const std::vector<Change>& changes) {
        SCOPED_TRACE("index " + std::to_string(index));
        qwrtest::ChildResult r = RunTool(kSignalTool, "filename=" + name + "&index=" + std::to_string(index), root_);
        ASSERT_TRUE(r.exited);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        JsonValue doc = MustParse(r.out);
        ASSERT_EQ(doc.Keys(), kSignalKeys) << r.out;
        ExpectFacts(doc, name, facts);
        EXPECT_EQ(doc.Find("index")->text, std::to_string(index));
        EXPECT_EQ(doc.Find("value_count")->kind, JsonValue::Kind::string);
        EXPECT_EQ(doc.Find("value_count")->text, std::to_string(changes.size()));
        const JsonValue* signal = doc.Find("signal");
        ASSERT_EQ(signal->Keys(), (std::vector<std::string>{"t", "y"}));
        const JsonValue* t = signal->Find("t");
        const JsonValue* y = signal->Find("y");
        ASSERT_EQ(t->items.size(), changes.size()) << r.out;
        ASSERT_EQ(y->items.size(), changes.size()) << r.out;
        for (size_t k = 0; k < changes.size(); ++k) {
            EXPECT_EQ(t->items[k].kind, JsonValue::Kind::number) << k;
            EXPECT_EQ(t->items[k].text, changes[k].t) << k;
            const bool number = changes[k].y != "nan";
            EXPECT_EQ(y->items[k].kind, number ? JsonValue::Kind::number : JsonValue::Kind::string) << k;
            EXPECT_EQ(y->items[k].text, changes[k].y) << k;
        }
    }

    qwrtest::TempDir dir_;
    std::string root_;
};

// ---- 2.x files from value change dumps -------------------------------------------------------

// A VHDL simulator's dump: std_logic and std_logic_vector signals with the
// nine states, an integer, a real, a design 60 levels deep with a scope name
// of 300 characters, and times above 2^32.
std::string VhdlDump() {
    std::string v =
        "$date Tue Dec 15 10:00:00 2026 $end\n"
        "$version VHDL simulator 3.0 $end\n"
        "$timescale 1 fs $end\n"
        "$scope module tb $end\n"
        "$var wire 1 ! clk $end\n"
        "$scope module dut $end\n"
        "$var wire 4 \" state [3:0] $end\n"
        "$var integer 32 # count $end\n"
        "$var real 64 $ volt $end\n"
        "$var wire 1 % rst $end\n"
        "$upscope $end\n";
    for (int i = 0; i < 60; ++i)
        v += "$scope module " + (i == 3 ? std::string(300, 'L') : "lvl" + std::to_string(i)) + " $end\n";
    v += "$var wire 1 & deep $end\n";
    for (int i = 0; i < 60; ++i) v += "$upscope $end\n";
    v += "$var wire 1 ' after $end\n"
         "$upscope $end\n"
         "$enddefinitions $end\n"
         "#0\n$dumpvars\nU!\nbUUUU \"\nb0 #\nr0 $\n1%\n0&\n0'\n$end\n"
         "#1000\n1!\nbXZ01 \"\nb101 #\nr-1.25e-3 $\n"
         "#2000\n0!\nbWLH- \"\nr3.5e10 $\nH%\n1&\n"
         "#5000000000\n1!\nb1111 \"\nb11111111111111111111111111111111 #\nr2.5 $\n1'\n"
         "#5000000001\n0!\nL%\n";
    return v;
}

// What the documents of a converted dump must hold.
void ExpectedOfDump(const qwaxgen::VcdDump& dump, const qwaxgen::VcdConversion& conv, std::vector<Entry>& entries,
                    std::map<uint32_t, std::vector<Change>>& changes) {
    for (const qwaxgen::VcdVar& var : dump.vars) {
        Entry e;
        for (size_t s = var.scope; s != qwaxgen::kVcdTop; s = dump.scopes[s].parent)
            e.scope.insert(e.scope.begin(), dump.scopes[s].name.substr(0, 255));
        if (e.scope.size() > 50) e.scope.resize(50);
        e.name = var.name;
        e.index = conv.signal_idcodes[var.signal];
        entries.push_back(e);
    }
    for (size_t s = 0; s < dump.signals.size(); ++s) {
        std::vector<Change>& list = changes[conv.signal_idcodes[s]];
        for (const qwaxgen::VcdChange& c : dump.signals[s].changes) {
            std::string y = "nan";
            if (dump.signals[s].real) {
                char text[64];
                std::snprintf(text, sizeof text, "%e", c.real);
                y = text;
            }
            list.push_back({c.time, y});
        }
    }
}

// Both programs on a dump converted into every 2.x version qwaxgen writes:
// 2.3 and the current version 5.7 in each of the three byte orders, 2.0 to
// 2.2 in one order each.
class CgiDumps : public CgiFormats {
protected:
    void CheckEveryForm(const std::string& kind, const std::string& text) {
        qwaxgen::VcdDump dump;
        std::string error;
        ASSERT_TRUE(qwaxgen::ParseVcd(text, dump, error)) << error;
        using qwaxgen::kHalfSwapOrder;
        using qwaxgen::kHostOrder;
        using qwaxgen::kReversedOrder;
        const std::vector<std::pair<int, std::vector<uint32_t>>> forms = {
            {0, {kHostOrder}},
            {1, {kHalfSwapOrder}},
            {2, {kReversedOrder}},
            {3, {kHostOrder, kHalfSwapOrder, kReversedOrder}},
            {-1, {kHostOrder, kHalfSwapOrder, kReversedOrder}},  // -1: the current version, 5.7
        };
        for (const auto& [minor, orders] : forms) {
            for (uint32_t order : orders) {
                qwaxgen::FromVcdOptions o;
                o.blocks.order = order;
                if (minor >= 0) o.version = std::make_pair(uint8_t{2}, static_cast<uint8_t>(minor));
                const std::string name = kind + "_" + (minor >= 0 ? "2" + std::to_string(minor) : "57") + "_" +
                                         std::to_string(order & 0xFF) + ".qwax";
                SCOPED_TRACE(name);
                qwaxgen::VcdConversion conv = qwaxgen::ConvertVcd(dump, o);
                conv.file.write(root_ + "/" + name);

                Facts facts{minor >= 0 ? "2." + std::to_string(minor) : "5.7", ".", dump.timescale,
                            dump.date.substr(0, 31), "qwaxgen test writer"};
                std::vector<Entry> entries;
                std::map<uint32_t, std::vector<Change>> changes;
                ExpectedOfDump(dump, conv, entries, changes);
                CheckIndex(name, facts, entries);
                for (const auto& [idcode, list] : changes) CheckSignal(name, idcode, facts, list);
                // An idcode the file does not have: no value changes, no error.
                if (minor < 0) CheckSignal(name, static_cast<uint32_t>(dump.signals.size() + 1), facts, {});
            }
        }
    }
};

// Verilog signals: scalars, buses with X and Z of up to 130 bits, an
// integer, a real, an event, escaped and indexed names, an alias, scopes of
// five kinds, times above 2^32.
TEST_F(CgiDumps, AVerilogDumpInEveryVersionAndByteOrder) {
    CheckEveryForm("verilog", qwrtest::ReadFile(std::string(QWR_SOURCE_DIR) + "/tests/data/sample.vcd"));
}

// VHDL signals: nine-state scalars and vectors, an integer, a real, a design
// 60 levels deep with a name of 300 characters.
TEST_F(CgiDumps, AVhdlDumpInEveryVersionAndByteOrder) { CheckEveryForm("vhdl", VhdlDump()); }

// Var kinds a dump does not carry, in a 2.x file of the current version and
// of 2.3, in two byte orders: a string var (its texts are no numbers), a
// 4-byte real (printed widened to double), under VHDL scope kinds
// (architecture, for generate, process).
TEST_F(CgiFormats, StringAndShortRealVarsOfTwoXFiles) {
    using namespace qwaxgen;
    auto float_bytes = [](float f) {
        Bytes b(4);
        std::memcpy(b.data(), &f, 4);
        return b;
    };

    for (int minor : {3, -1}) {
        for (uint32_t order : {kHostOrder, kReversedOrder}) {
            const std::string name = "kinds" + std::to_string(minor + 1) + (order == kHostOrder ? "h" : "r") + ".qwax";
            SCOPED_TRACE(name);
            File20 file{Header20(2, order)};
            if (minor >= 0) file.header().set_version(2, static_cast<uint8_t>(minor));
            TreeBuilder t;
            t.scope("work.tb(behav)", 16).scope("gen(3)", 22).scope("p_main", 20);
            t.var("msg", 63, 1);
            Var level;
            level.name = "level";
            level.type = kVarReal;
            level.idcode = 2;
            level.bytes_per_bit = 2;
            t.var(level);
            t.up().up().up();
            WriteTrees(file, {t.build()});
            VcFileOptions o;
            o.max_idcode = 2;
            VcFileBuilder vc(file, o);
            vc.begin_session(0, 0x100000010ull);
            vc.add_node(1, VcSegment{{StringRun({TextValue(0, "idle"), TextValue(7, ""),
                                                 TextValue(0x100000000ull, "READ \"x\"")})}});
            vc.add_node(2, VcSegment{{BusRun(kPatBus, 4,
                                             {BusValue(3, float_bytes(0.25f)), BusValue(9, float_bytes(-1.5e6f)),
                                              BusValue(0x100000010ull, float_bytes(0.0f))},
                                             2)}});
            vc.end_session();
            vc.finish();
            file.write(root_ + "/" + name);

            const Facts facts{minor >= 0 ? "2.3" : "5.7", ".", "1ns", "Mon Jan  1 00:00:00 2024",
                              "qwaxgen test writer"};
            const std::vector<std::string> path = {"work.tb(behav)", "gen(3)", "p_main"};
            CheckIndex(name, facts, {{path, "msg", 1}, {path, "level", 2}});
            CheckSignal(name, 1, facts, {{0, "nan"}, {7, "nan"}, {0x100000000ull, "nan"}});
            CheckSignal(name, 2, facts,
                        {{3, "2.500000e-01"}, {9, "-1.500000e+06"}, {0x100000010ull, "0.000000e+00"}});
        }
    }
}

// Files that hold other files, as the server's data root confines them: a
// joined file (a split listing and its two sources inside it) answers as
// its sources do side by side; its listing is read through a temporary
// copy outside the root.
TEST_F(CgiFormats, AJoinedFileAnswersItsSources) {
    std::vector<qwaxgen::JoinedMember> members;
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"a.qwax", "$var wire 1 ! s $end\n$upscope $end\n$enddefinitions $end\n#0\n0!\n#20\n1!\n#50\n0!\n"},
        {"b.qwax", "$var wire 1 ! t $end\n$var wire 1 \" s $end\n$upscope $end\n$enddefinitions $end\n"
                   "#0\n0!\n1\"\n#30\n1!\n#6000000000\n0\"\n"}};
    for (const auto& [name, body] : sources) {
        qwaxgen::VcdDump dump;
        std::string error;
        ASSERT_TRUE(qwaxgen::ParseVcd("$timescale 1ns $end\n$scope module top $end\n" + body, dump, error)) << error;
        members.push_back({name, qwaxgen::ConvertVcd(dump, qwaxgen::FromVcdOptions{}).file.build()});
    }
    qwaxgen::JoinedSpec plan;
    plan.listing = qwaxgen::VirtualFileDescriptor("split", {"a.qwax", "b.qwax"});
    plan.members = members;
    qwaxgen::WriteBytes(root_ + "/j.qwaxj", qwaxgen::JoinedFileImage(plan));

    const Facts facts{"5.7", ".", "1ns", "Mon Jan  1 00:00:00 2024", "qwaxgen test writer"};
    CheckIndex("j.qwaxj", facts, {{{"top"}, "s", 1}, {{"top"}, "t", 2}, {{"top"}, "s", 3}});
    CheckSignal("j.qwaxj", 1, facts, {{0, "nan"}, {20, "nan"}, {50, "nan"}});
    CheckSignal("j.qwaxj", 2, facts, {{0, "nan"}, {30, "nan"}});
    CheckSignal("j.qwaxj", 3, facts, {{0, "nan"}, {6000000000ull, "nan"}});
}

// A file still being written: its tree list, session list and chains in
// the companions beside it, its lock file present. The documents hold what
// the writer has published so far, both sessions of a var, and a var with no
// value changes yet.
TEST_F(CgiFormats, AFileStillBeingWrittenAnswersWhatItHolds) {
    using namespace qwaxgen;
    for (uint32_t order : {kHostOrder, kReversedOrder}) {
        const std::string name = std::string("live") + (order == kHostOrder ? "h" : "r") + ".qwax";
        SCOPED_TRACE(name);
        Header20 h(2, order);
        h.set_live(2, true);
        File20 file{h};
        TreeBuilder t;
        t.scope("top").var("a", kVarWire, 1).var("b", kVarWire, 2, 3, 0).up();
        TreeWriteOptions live_trees;
        live_trees.live = true;
        const WrittenTrees written = WriteTrees(file, {t.build()}, live_trees);
        VcFileOptions o;
        o.live = true;
        o.max_idcode = 2;
        VcFileBuilder vc(file, o);
        vc.begin_session(0, 99);
        vc.add_node(1, {{ScalarRun({Scalar(10, 1), Scalar(20, 0), Scalar(30, 3)})}});
        vc.end_session();
        vc.begin_session(100, 0x1000000C7ull);
        vc.add_node(1, {{ScalarRun({Scalar(110, 1), Scalar(0x100000000ull, 2)})}});
        vc.end_session();
        vc.finish();
        const std::string path = root_ + "/" + name;
        file.write(path);
        vc.write_companions(path);
        WriteLiveTreeList(path, file.header(), EncodeTreeList(written.entries, TreeFormat::Of(file.header())));
        WriteLockFile(path);

        const Facts facts{"5.7", ".", "1ns", "Mon Jan  1 00:00:00 2024", "qwaxgen test writer"};
        CheckIndex(name, facts, {{{"top"}, "a", 1}, {{"top"}, "b", 2}});
        CheckSignal(name, 1, facts,
                    {{10, "nan"}, {20, "nan"}, {30, "nan"}, {110, "nan"}, {0x100000000ull, "nan"}});
        CheckSignal(name, 2, facts, {});
    }
}

// A file whose value changes lie partly in a split value-change file beside
// it ("<name>.01.qwaxvc"), in 2.2 (read whole through the chains), 2.3 and
// the current version: each var answers the changes of its own file.
TEST_F(CgiFormats, SplitValueChangeFilesAnswerTheirVars) {
    using namespace qwaxgen;
    for (int minor : {2, 3, -1}) {
        const std::string name = "splitvc" + std::to_string(minor + 1) + ".qwax";
        SCOPED_TRACE(name);
        Header20 h(2);
        if (minor >= 0) h.set_version(2, static_cast<uint8_t>(minor));
        h.extend_close().set(hdr_xclose::number_of_vc_qwax, 1);
        TreeBuilder t;
        t.scope("top").var("in_data_file", kVarWire, 1).var("in_split_file", kVarWire, 2).up();
        File20 main(h);
        WriteTrees(main, {t.build()});
        VcFileOptions o;
        o.max_idcode = 2;
        // Sessions of 100 in the split file, of 50 in the data file; one
        // run of each var per session, at start + 10 and start + 30.
        std::map<uint32_t, std::vector<Change>> want;
        auto sessions = [&](VcFileBuilder& b, uint32_t idcode, uint64_t step) {
            for (uint64_t s = 0; s < 400; s += step) {
                b.begin_session(s, s + step);
                b.add_node(idcode, {{ScalarRun({Scalar(s + 10, 1), Scalar(s + 30, 0)})}});
                b.end_session();
                want[idcode].insert(want[idcode].end(), {{s + 10, "nan"}, {s + 30, "nan"}});
            }
        };
        File20 scratch(h);
        VcFileBuilder split(scratch, o);
        sessions(split, 2, 100);
        split.finish();
        const Bytes split_image = EncodeSplitVcFile(main.header(), scratch, split);
        VcFileBuilder data(main, o);
        sessions(data, 1, 50);
        for (const auto& [idcode, entry] : SplitChainLogEntries(split, 1)) data.set_chain_log_entry(idcode, entry);
        data.finish();
        main.write(root_ + "/" + name);
        qwrtest::WriteFile(SplitVcFileName(root_ + "/" + name, 1), split_image);

        const Facts facts{minor >= 0 ? "2." + std::to_string(minor) : "5.7", ".", "1ns", "Mon Jan  1 00:00:00 2024",
                          "qwaxgen test writer"};
        CheckIndex(name, facts, {{{"top"}, "in_data_file", 1}, {{"top"}, "in_split_file", 2}});
        CheckSignal(name, 1, facts, want[1]);
        CheckSignal(name, 2, facts, want[2]);
    }
}

// ---- 1.x files ---------------------------------------------------------------------------------

// A 1.x file of one tree, of the minor versions 7, 6 (older header), 5 and 3
// (older var records), in both byte orders: top (module) > cpu (task) with a
// 1-bit var and an 8-bit bus, and (from 1.4 on) a 32-bit integer, a real, a
// var of a user integer type and one of a user float type, and a var without
// value changes beside cpu; value changes in up to two segments per var,
// times above 2^32.
TEST_F(CgiFormats, OneXFilesAnswerWhatWasWritten) {
    using namespace qwaxgen;
    auto host = [](auto value) {
        Bytes b(sizeof value);
        std::memcpy(b.data(), &value, sizeof value);
        return b;
    };
    for (unsigned minor : {7u, 6u, 5u, 3u}) {
        for (uint32_t order : {kHostOrder, kReversedOrder}) {
            const std::string name = "old1" + std::to_string(minor) + (order == kHostOrder ? "h" : "r") + ".dump";
            SCOPED_TRACE(name);
            // Values are in the file's order: a foreign file holds them reversed.
            auto in_file = [&](Bytes b) {
                if (order != kHostOrder) std::reverse(b.begin(), b.end());
                return b;
            };
            VcData1x vc(order, minor, 64);
            auto rec = [](uint64_t t, uint8_t small) {
                Rec1x r;
                r.time = t;
                r.small = small;
                return r;
            };
            auto bytes_rec = [](uint64_t t, Bytes v) {
                Rec1x r;
                r.time = t;
                r.value = std::move(v);
                return r;
            };
            // Var 1: one bit, 0 1 x z over two segments.
            Seg1x a1, a2;
            a1.recs = {rec(20, 1), rec(0, 0)};
            a2.recs = {rec(0x100000005ull, 3), rec(30, 2)};
            const uint64_t v1 = vc.add(a2, vc.add(a1));
            // Var 2: eight bits, one byte per bit.
            Seg1x b1;
            b1.bit_size = 8;
            b1.recs = {bytes_rec(15, {1, 1, 1, 1, 0, 0, 0, 0}), bytes_rec(5, {2, 2, 2, 2, 3, 3, 3, 3})};
            const uint64_t v2 = vc.add(b1);
            // Var 3: a 32-bit integer, var 4: a real.
            Seg1x c1;
            c1.recs = {bytes_rec(40, in_file(host(int32_t{-7}))), bytes_rec(10, in_file(host(int32_t{9})))};
            const uint64_t v3 = vc.add(c1);
            Seg1x d1;
            d1.recs = {bytes_rec(0x200000000ull, in_file(host(-0.125))), bytes_rec(25, in_file(host(3.5e10)))};
            const uint64_t v4 = vc.add(d1);
            // Var 6: a user integer type, 4 bytes; var 7: a user float type, 8 bytes.
            Seg1x e1;
            e1.recs = {bytes_rec(12, in_file(host(int32_t{3})))};
            const uint64_t v6 = vc.add(e1);
            Seg1x g1;
            g1.recs = {bytes_rec(14, in_file(host(0.5)))};
            const uint64_t v7 = vc.add(g1);

            File1x f(order, minor);
            auto& p = f.header().part();
            if (minor >= 7) {
                p.set(v1_hdr::unique_var_count, 8).set(v1_hdr::max_xtag, 0x300000000ull);
            } else {
                p.set(v1_old::unique_var_count, 8).set(v1_old::max_xtag, 0x300000000ull);
            }
            Tree1x t = f.tree();
            // The var record forms: C from 1.6 on, B in 1.4 and 1.5 (a data
            // type only with its flag), A before (no data type: no reals).
            auto var = [&](uint32_t idcode, std::optional<uint16_t> left, std::optional<uint16_t> right,
                           const std::string& var_name, std::optional<uint16_t> dt, std::optional<uint8_t> bpb) {
                if (minor >= 6) {
                    t.var_c(2, 1, idcode, left, right, var_name, dt, bpb);
                } else if (minor >= 4) {
                    std::optional<std::pair<uint16_t, uint8_t>> type;
                    if (dt) type = std::make_pair(*dt, bpb.value_or(0));
                    t.var_b(2, 1, idcode, left, right, var_name, type);
                } else {
                    t.var_a(2, 1, idcode, left, right, var_name);
                }
            };
            const bool reals = minor >= 4;
            if (reals) t.int_type(512, 2, 0, 2, 1000).float_type(513, -10.0, 10.0);
            t.scope(0, "top").scope(1, "cpu");
            var(1, std::nullopt, std::nullopt, "clk", std::nullopt, std::nullopt);
            var(2, uint16_t{7}, uint16_t{0}, "data", std::nullopt, std::nullopt);
            t.upscope();
            if (reals) {
                var(3, std::nullopt, std::nullopt, "count", uint16_t{2}, uint8_t{2});
                var(4, std::nullopt, std::nullopt, "temp", uint16_t{10}, uint8_t{3});
                var(6, std::nullopt, std::nullopt, "level", uint16_t{512}, uint8_t{2});
                var(7, std::nullopt, std::nullopt, "ratio", uint16_t{513}, uint8_t{3});
            }
            var(5, std::nullopt, std::nullopt, "idle", std::nullopt, std::nullopt);
            t.upscope();
            f.add_tree(TreeData1x{t.records(),
                                  8,
                                  {0, static_cast<uint32_t>(v1), static_cast<uint32_t>(v2), static_cast<uint32_t>(v3),
                                   static_cast<uint32_t>(v4), 0, static_cast<uint32_t>(v6), static_cast<uint32_t>(v7)},
                                  {},
                                  0,
                                  {},
                                  {}});
            vc.place(f, false);
            f.write(root_ + "/" + name);

            const Facts facts{"1." + std::to_string(minor), ".", "1ns", "Mon Jan  1 00:00:00 2024",
                              "qwaxgen test writer"};
            std::vector<Entry> entries = {{{"top", "cpu"}, "clk", 1}, {{"top", "cpu"}, "data", 2}};
            if (reals)
                entries.insert(entries.end(), {{{"top"}, "count", 3},
                                               {{"top"}, "temp", 4},
                                               {{"top"}, "level", 6},
                                               {{"top"}, "ratio", 7}});
            entries.push_back({{"top"}, "idle", 5});
            CheckIndex(name, facts, entries);
            CheckSignal(name, 1, facts, {{0, "nan"}, {20, "nan"}, {30, "nan"}, {0x100000005ull, "nan"}});
            CheckSignal(name, 2, facts, {{5, "nan"}, {15, "nan"}});
            if (reals) {
                CheckSignal(name, 3, facts, {{10, "nan"}, {40, "nan"}});  // an integer, no real
                CheckSignal(name, 4, facts, {{25, "3.500000e+10"}, {0x200000000ull, "-1.250000e-01"}});
                CheckSignal(name, 6, facts, {{12, "nan"}});  // of an integer type, no real
                CheckSignal(name, 7, facts, {{14, "5.000000e-01"}});
            }
            CheckSignal(name, 5, facts, {});
            CheckSignal(name, 99, facts, {});  // no such var: no value changes, no error
        }
    }
}

// Pattern segments of 1.x files of each file type with integer times (0, 1,
// 6, 7): a zero-one cycle of 32-bit times followed by an ordinary record, a
// zero-one cycle of 64-bit times, a clock and a same-duration train of a
// 4-bit bus. Each var answers every value change its pattern describes.
TEST_F(CgiFormats, OneXPatternSegmentsAnswerEveryValueChange) {
    using namespace qwaxgen;
    for (uint8_t type : {0, 1, 6, 7}) {
        const std::string name = "pattern" + std::to_string(type) + ".dump";
        SCOPED_TRACE(name);
        VcData1x vc(kHostOrder, 7, 64);
        Seg1x cycle;
        cycle.pattern = Pattern1x{};
        cycle.pattern->style = 1;
        cycle.pattern->newest = 1;
        cycle.pattern->n = 5;  // two code bytes
        cycle.pattern->times = {70000, 700, 600, 9, 3};
        Seg1x after;
        Rec1x r;
        r.time = 80000;
        r.small = 2;
        after.recs = {r};
        const uint64_t v1 = vc.add(after, vc.add(cycle));
        Seg1x wide;
        wide.pattern = Pattern1x{};
        wide.pattern->style = 1;
        wide.pattern->newest = 0;
        wide.pattern->wide_times = true;
        wide.pattern->n = 3;
        wide.pattern->times = {0x300000010ull, 0x300000000ull, 0x200000005ull};
        const uint64_t v2 = vc.add(wide);
        Seg1x clock;
        clock.pattern = Pattern1x{};
        clock.pattern->style = 3;
        clock.pattern->newest = 1;
        clock.pattern->n = 4;
        clock.pattern->newest_time = 100;
        clock.pattern->duration = 10;
        const uint64_t v3 = vc.add(clock);
        Seg1x train;
        train.bit_size = 4;
        train.pattern = Pattern1x{};
        train.pattern->style = 2;
        train.pattern->n = 3;
        train.pattern->duration = 40;
        train.pattern->newest_time = 1080;
        train.pattern->values = {{1, 1, 1, 1}, {2, 2, 3, 3}, {0, 1, 0, 1}};  // newest first
        const uint64_t v4 = vc.add(train);

        File1x f(kHostOrder, 7);
        f.header().part().set(v1_hdr::unique_var_count, 5).set(v1_hdr::max_xtag, 0x400000000ull).set(v1_hdr::file_type,
                                                                                                    type);
        Tree1x t = f.tree();
        t.scope(0, "top");
        t.var_c(2, 1, 1, std::nullopt, std::nullopt, "cycle");
        t.var_c(2, 1, 2, std::nullopt, std::nullopt, "wide_cycle");
        t.var_c(2, 1, 3, std::nullopt, std::nullopt, "clk");
        t.var_c(2, 1, 4, uint16_t{3}, uint16_t{0}, "train");
        t.upscope();
        f.add_tree(TreeData1x{t.records(),
                              5,
                              {0, static_cast<uint32_t>(v1), static_cast<uint32_t>(v2), static_cast<uint32_t>(v3),
                               static_cast<uint32_t>(v4)},
                              {},
                              0,
                              {},
                              {}});
        vc.place(f, false);
        f.write(root_ + "/" + name);

        const Facts facts{"1.7", ".", "1ns", "Mon Jan  1 00:00:00 2024", "qwaxgen test writer"};
        const std::vector<std::string> top = {"top"};
        CheckIndex(name, facts, {{top, "cycle", 1}, {top, "wide_cycle", 2}, {top, "clk", 3}, {top, "train", 4}});
        CheckSignal(name, 1, facts,
                    {{3, "nan"}, {9, "nan"}, {600, "nan"}, {700, "nan"}, {70000, "nan"}, {80000, "nan"}});
        CheckSignal(name, 2, facts, {{0x200000005ull, "nan"}, {0x300000000ull, "nan"}, {0x300000010ull, "nan"}});
        CheckSignal(name, 3, facts, {{70, "nan"}, {80, "nan"}, {90, "nan"}, {100, "nan"}});
        CheckSignal(name, 4, facts, {{1000, "nan"}, {1040, "nan"}, {1080, "nan"}});
    }
}

// Analog 1.x files (type 2) keep real times, floats or doubles: each time is
// printed as the shortest number that reads back as the time written.
TEST_F(CgiFormats, AnalogOneXFilesAnswerTheirRealTimes) {
    using namespace qwaxgen;
    struct Form {
        const char* name;
        unsigned minor;
        bool dtag;
    };
    for (const Form& form : {Form{"float13", 3, false}, Form{"float17", 7, false}, Form{"double17", 7, true}}) {
        for (uint32_t order : {kHostOrder, kReversedOrder}) {
            const std::string name = std::string(form.name) + (order == kHostOrder ? "h" : "r") + ".dump";
            SCOPED_TRACE(name);
            VcData1x vc(order, form.minor, 64);
            AnalogSeg1x older;
            older.old_format = form.minor < 4;
            older.dtag = form.dtag;
            older.pairs = {{2.5, 1.25}, {0.75, 0.5}};  // {value, time}, newest first
            AnalogSeg1x newer = older;
            newer.pairs = {{-1.0, 1e6}, {4.0, 3.75}};
            const uint64_t last = AddAnalogSeg1x(vc, order, newer, AddAnalogSeg1x(vc, order, older));

            File1x f(order, form.minor);
            auto& p = f.header().part();
            if (form.minor >= 7) {
                p.set(v1_hdr::unique_var_count, 2).set(v1_hdr::file_type, 2).set(v1_hdr::is_dtag, form.dtag ? 1 : 0);
            } else {
                p.set(v1_old::unique_var_count, 2).set(v1_old::file_type, 2).set(v1_old::is_dtag, form.dtag ? 1 : 0);
            }
            Tree1x t = f.tree();
            t.scope(0, "top");
            if (form.minor < 4)
                t.var_a(2, 1, 1, std::nullopt, std::nullopt, "vout");
            else  // data type 10 with 4 or 8 bytes per bit: a float or a double
                t.var_c(2, 1, 1, std::nullopt, std::nullopt, "vout", uint16_t{10}, uint8_t(form.dtag ? 3 : 2));
            t.upscope();
            f.add_tree(TreeData1x{t.records(), 2, {0, static_cast<uint32_t>(last)}, {}, 0, {}, {}});
            vc.place(f, false);
            f.write(root_ + "/" + name);

            const Facts facts{"1." + std::to_string(form.minor), ".", "1ns", "Mon Jan  1 00:00:00 2024",
                              "qwaxgen test writer"};
            CheckIndex(name, facts, {{{"top"}, "vout", 1}});
            CheckSignal(name, 1, facts,
                        {{"0.5", "7.500000e-01"}, {"1.25", "2.500000e+00"}, {"3.75", "4.000000e+00"},
                         {"1e+06", "-1.000000e+00"}});
        }
    }
}

// A 1.x file whose tree lies in a tree file beside it (inside the data root).
TEST_F(CgiFormats, AOneXTreeInATreeFileIsListed) {
    for (unsigned minor : {7u, 3u}) {
        qwaxgen::File1x f(qwaxgen::kHostOrder, minor);
        f.header().part().set(minor >= 7 ? qwaxgen::v1_hdr::unique_var_count : qwaxgen::v1_old::unique_var_count, 3);
        qwaxgen::Tree1x t = f.tree();
        t.scope(0, "top").scope(2, "f");
        if (minor >= 6) {
            t.var_c(2, 1, 1, std::nullopt, std::nullopt, "a").upscope().var_c(2, 1, 2, uint16_t{3}, uint16_t{0}, "b");
        } else {
            t.var_a(2, 1, 1, std::nullopt, std::nullopt, "a").upscope().var_a(2, 1, 2, uint16_t{3}, uint16_t{0}, "b");
        }
        t.upscope();
        f.add_tree(qwaxgen::TreeData1x{t.records(), 3, {0, 0, 0}, {}, 0, {}, {}});
        f.trees_in_tree_file(true);
        const std::string name = "split1" + std::to_string(minor) + ".dump";
        f.write(root_ + "/" + name);
        ASSERT_TRUE(qwrtest::ReadFile(f.tree_file_name(root_ + "/" + name)).size() > 0);
        CheckIndex(name, {"1." + std::to_string(minor), ".", "1ns", "Mon Jan  1 00:00:00 2024", "qwaxgen test writer"},
                   {{{"top", "f"}, "a", 1}, {{"top"}, "b", 2}});
    }
}

// A 1.x file that has no tree yet has an empty hierarchy, which is no error.
TEST_F(CgiFormats, AOneXFileWithoutATreeHasNoSignals) {
    qwaxgen::File1x f(qwaxgen::kHostOrder, 7);
    f.write(root_ + "/empty.dump");
    const Facts facts{"1.7", ".", "1ns", "Mon Jan  1 00:00:00 2024", "qwaxgen test writer"};
    CheckIndex("empty.dump", facts, {});
    CheckSignal("empty.dump", 1, facts, {});
}


}  // namespace
