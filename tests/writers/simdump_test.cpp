// Dumps that real simulators write, through the whole reader: Icarus Verilog
// and GHDL simulate the designs in tests/data/shapes_tb.v and
// tests/data/shapes_tb.vhd, qwaxgen from-vcd converts each dump, and the
// library must give back what the dump holds: every var of the hierarchy
// (scope path, name, type, bit range, one idcode per identifier code), every
// value change of every signal through a traversal handle (forwards,
// backwards and by jumps), the hierarchy of qwaxLoadIndex's document, the
// times and values of qwaxLoadSignal's, and (for the dumps whose values the
// VCD writer can express) the same dump again from the VCD writer. The dump
// is read by a reader of this test's own, which shares nothing with qwaxgen
// or the library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qwaxTreeCB.h"
#include "qwaxgen_vcd.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/test_support.h"
#include "support/vc_walk.h"
#include "tools/cgi_run.h"

namespace {

const std::string kSource = QWR_SOURCE_DIR;
const std::string kClient = std::string(QWR_TEST_BINARY_DIR) + "/tests/qwr_vcd_client";
const std::string kSignalTool = std::string(QWR_TEST_BINARY_DIR) + "/qwaxLoadSignal";
const std::string kIndexTool = std::string(QWR_TEST_BINARY_DIR) + "/qwaxLoadIndex";

// ---- the dump as this test reads it ------------------------------------------

struct DumpVar {
    std::string path;  // "top.u0"
    std::string kind, code, name;
    uint32_t width = 1;
    bool has_range = false;
    int32_t msb = 0, lsb = 0;
};

struct DumpChange {
    uint64_t t = 0;
    std::string bits;  // lower case, as written
    double real = 0;
};

struct Dump {
    std::vector<DumpVar> vars;
    std::map<std::string, std::vector<DumpChange>> changes;  // by identifier code
    std::map<std::string, uint32_t> widths;
    std::set<std::string> reals;
    size_t change_count = 0;
};

// "[7:0]" or "[3]" into msb and lsb.
bool ParseRange(const std::string& r, int32_t& msb, int32_t& lsb) {
    if (r.size() < 3 || r.front() != '[' || r.back() != ']') return false;
    const std::string in = r.substr(1, r.size() - 2);
    const size_t colon = in.find(':');
    msb = std::stoi(in.substr(0, colon));
    lsb = colon == std::string::npos ? msb : std::stoi(in.substr(colon + 1));
    return true;
}

Dump ReadDump(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> toks;
    for (std::string t; in >> t;) toks.push_back(t);
    Dump d;
    std::vector<std::string> stack;
    size_t i = 0;
    auto skip_to_end = [&] {
        while (i < toks.size() && toks[i] != "$end") ++i;
        ++i;
    };
    while (i < toks.size()) {
        const std::string& t = toks[i];
        if (t == "$scope") {
            stack.push_back(toks.at(i + 2));
            skip_to_end();
        } else if (t == "$upscope") {
            stack.pop_back();
            skip_to_end();
        } else if (t == "$var") {
            DumpVar v;
            for (const std::string& s : stack) v.path += (v.path.empty() ? "" : ".") + s;
            v.kind = toks.at(i + 1);
            v.width = static_cast<uint32_t>(std::stoul(toks.at(i + 2)));
            v.code = toks.at(i + 3);
            v.name = toks.at(i + 4);
            std::string range = toks.at(i + 5) != "$end" ? toks.at(i + 5) : "";
            if (range.empty() && v.name[0] != '\\' && v.name.find('[') != std::string::npos) {
                range = v.name.substr(v.name.find('['));
                v.name.resize(v.name.find('['));
            }
            v.has_range = ParseRange(range, v.msb, v.lsb);
            d.widths[v.code] = v.width;
            if (v.kind == "real" || v.kind == "realtime") d.reals.insert(v.code);
            d.vars.push_back(v);
            skip_to_end();
        } else if (t == "$enddefinitions") {
            skip_to_end();
            break;
        } else {
            skip_to_end();
        }
    }
    uint64_t now = 0;
    while (i < toks.size()) {
        std::string t = toks[i++];
        if (t[0] == '#') {
            now = std::stoull(t.substr(1));
            continue;
        }
        if (t[0] == '$') {
            if (t == "$comment") skip_to_end();
            continue;
        }
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        DumpChange c{now, {}, 0};
        std::string code;
        if (t[0] == 'b') {
            c.bits = t.substr(1);
            code = toks.at(i++);
        } else if (t[0] == 'r') {
            c.real = std::strtod(t.c_str() + 1, nullptr);
            code = toks.at(i++);
        } else {
            c.bits = t.substr(0, 1);
            code = toks.at(i - 1).substr(1);
        }
        d.changes[code].push_back(c);
        ++d.change_count;
    }
    return d;
}

bool NineState(const std::vector<DumpChange>& changes) {
    for (const DumpChange& c : changes)
        if (c.bits.find_first_of("uwlh-") != std::string::npos) return true;
    return false;
}

// The bytes a traversal handle gives for each change: a real's 8 bytes; one
// byte per bit otherwise (0, 1, x 2, z 3; a signal with the other states of
// std_logic takes U 0, X 1, 0 2, 1 3, Z 4, W 5, L 6, H 7, - 8), short values
// extended on the left by 0, or by their first state when it is x, z or
// another of the nine.
std::vector<qwrtest::VCChange> Expected(const Dump& d, const std::string& code) {
    const std::vector<DumpChange>& changes = d.changes.at(code);
    const bool nine = NineState(changes);
    const uint32_t width = d.widths.at(code);
    std::vector<qwrtest::VCChange> out;
    for (const DumpChange& c : changes) {
        qwrtest::VCChange w{c.t, {}};
        if (d.reals.count(code)) {
            w.v.resize(8);
            std::memcpy(w.v.data(), &c.real, 8);
        } else {
            std::string bits = c.bits;
            const char fill = (bits[0] == '0' || bits[0] == '1') ? '0' : bits[0];
            if (bits.size() < width) bits.insert(0, width - bits.size(), fill);
            for (char b : bits)
                w.v.push_back(static_cast<uint8_t>(nine ? std::string("ux01zwlh-").find(b) : std::string("01xz").find(b)));
        }
        out.push_back(w);
    }
    return out;
}

// ---- the hierarchy as the library reports it --------------------------------

struct TreeVar {
    std::string path, name;
    int idcode = 0;
    int32_t lbit = 0, rbit = 0;
    unsigned type = 0;
};

struct TreeWalk {
    std::vector<std::string> stack;
    std::vector<TreeVar> vars;
};

char Collect(qwaxTreeCBType type, void* data, void* rec) {
    auto& w = *static_cast<TreeWalk*>(data);
    if (type == QWAX_TCB_SCOPE) {
        w.stack.push_back(static_cast<qwaxTreeCBDataScope*>(rec)->name);
    } else if (type == QWAX_TCB_UPSCOPE) {
        if (!w.stack.empty()) w.stack.pop_back();
    } else if (type == QWAX_TCB_VAR) {
        const auto* v = static_cast<const qwaxTreeCBDataVar*>(rec);
        TreeVar t;
        for (const std::string& s : w.stack) t.path += (t.path.empty() ? "" : ".") + s;
        t.name = v->name;
        t.idcode = v->idcode;
        t.lbit = v->lbitnum;
        t.rbit = v->rbitnum;
        t.type = v->type & 0x3f;
        w.vars.push_back(t);
    }
    return 0;
}

// The var type the file must give a var of the dump.
unsigned VarType(const DumpVar& v, bool nine) {
    if (nine) return 32;
    static const std::map<std::string, unsigned> kTypes = {
        {"event", 0}, {"integer", 1}, {"parameter", 2}, {"real", 3}, {"realtime", 3}, {"reg", 4},
        {"supply0", 5}, {"time", 7}, {"tri1", 13}, {"wire", 15}};
    return kTypes.at(v.kind);
}

// The name a var carries with its range kept: "data[7:0]", "\a+b [3:0]".
std::string NameWithRange(const DumpVar& v) {
    if (!v.has_range) return v.name;
    const std::string r = v.msb == v.lsb && v.width == 1 ? "[" + std::to_string(v.msb) + "]"
                                                         : "[" + std::to_string(v.msb) + ":" + std::to_string(v.lsb) + "]";
    return v.name + (v.name[0] == '\\' ? " " : "") + r;
}

// ---- moving a traversal handle ----------------------------------------------

// From the last change back to the first; and a jump to each time that has
// changes, and to the time after it, lands on the last change at or before
// it and counts the changes at that time.
void ExpectMoves(qwrObject* obj, int idcode, const std::vector<qwrtest::VCChange>& want) {
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(idcode);
    ASSERT_NE(h, nullptr);
    const unsigned n = h->qwrGetByteCount();
    ASSERT_EQ(h->qwrGotoTheLastVC(), 0);
    std::vector<qwrtest::VCChange> back;
    do {
        qwaxXTag t{0, 0};
        unsigned char* v = nullptr;
        if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || v == nullptr) break;
        back.insert(back.begin(), qwrtest::VCChange{(uint64_t{t.H} << 32) | t.L, std::vector<uint8_t>(v, v + n)});
    } while (back.size() <= want.size() && h->qwrGotoPrevVC() == 0);
    EXPECT_EQ(back, want) << "walked backwards";
    for (size_t k = 0; k < want.size(); ++k) {
        if (k + 1 < want.size() && want[k + 1].t == want[k].t) continue;
        size_t same = 1;
        while (same <= k && want[k - same].t == want[k].t) ++same;
        for (const uint64_t target : {want[k].t, want[k].t + 1}) {
            if (target != want[k].t && (k + 1 == want.size() || want[k + 1].t == target)) continue;
            SCOPED_TRACE("jump to " + std::to_string(target));
            qwaxXTag t{static_cast<uint32_t>(target >> 32), static_cast<uint32_t>(target)};
            int glitches = -1;
            ASSERT_EQ(h->qwrGotoXTag(&t, &glitches), 0);
            EXPECT_EQ(glitches, static_cast<int>(same));
            unsigned char* v = nullptr;
            ASSERT_EQ(h->qwrGetXTag(&t), 0);
            ASSERT_EQ(h->qwrGetVC(&v), 0);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ((qwrtest::VCChange{(uint64_t{t.H} << 32) | t.L, std::vector<uint8_t>(v, v + n)}), want[k]);
        }
    }
    h->qwrFree();
}

// ---- qwaxLoadSignal's document ----------------------------------------------

void ExpectSignalDocument(const std::string& dir, const std::string& file, int idcode, const Dump& d,
                          const std::string& code) {
    SCOPED_TRACE("qwaxLoadSignal index " + std::to_string(idcode));
    const qwrtest::ChildResult r = cgitest::RunTool(
        kSignalTool, {{"QUERY_STRING", "filename=" + file + "&index=" + std::to_string(idcode)}, {"QWAX_DATA_ROOT", dir}});
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const cgitest::JsonValue doc = cgitest::MustParse(r.out);
    const std::vector<DumpChange>& changes = d.changes.at(code);
    ASSERT_NE(doc.Find("value_count"), nullptr) << r.out;
    EXPECT_EQ(doc.Find("value_count")->text, std::to_string(changes.size()));
    const cgitest::JsonValue* signal = doc.Find("signal");
    ASSERT_NE(signal, nullptr) << r.out;
    const cgitest::JsonValue* t = signal->Find("t");
    const cgitest::JsonValue* y = signal->Find("y");
    ASSERT_TRUE(t != nullptr && y != nullptr) << r.out;
    ASSERT_EQ(t->items.size(), changes.size()) << r.out;
    ASSERT_EQ(y->items.size(), changes.size()) << r.out;
    const bool real = d.reals.count(code) != 0;
    for (size_t k = 0; k < changes.size(); ++k) {
        EXPECT_EQ(t->items[k].text, std::to_string(changes[k].t)) << k;
        // A finite real as a number; NaN, the infinities and every value of
        // a logic or vector signal as strings.
        const double v = changes[k].real;
        const bool number = real && std::isfinite(v);
        std::string want = !real || std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf";
        if (number) {
            char text[64];
            std::snprintf(text, sizeof text, "%e", v);
            want = text;
        }
        EXPECT_EQ(y->items[k].text, want) << k;
        EXPECT_EQ(y->items[k].kind, number ? cgitest::JsonValue::Kind::number : cgitest::JsonValue::Kind::string) << k;
    }
}

// qwaxLoadIndex's document: every var in hierarchy order, with its scope
// path, its name and its idcode.
void ExpectIndexDocument(const std::string& dir, const std::string& file, const std::vector<TreeVar>& vars) {
    const qwrtest::ChildResult r =
        cgitest::RunTool(kIndexTool, {{"QUERY_STRING", "filename=" + file}, {"QWAX_DATA_ROOT", dir}});
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const cgitest::JsonValue doc = cgitest::MustParse(r.out);
    const cgitest::JsonValue* signals = doc.Find("signals");
    ASSERT_NE(signals, nullptr) << r.out;
    ASSERT_EQ(signals->items.size(), vars.size()) << r.out;
    for (size_t k = 0; k < vars.size(); ++k) {
        const cgitest::JsonValue& s = signals->items[k];
        ASSERT_TRUE(s.Find("scope") && s.Find("name") && s.Find("index")) << r.out;
        std::string path;
        for (const cgitest::JsonValue& name : s.Find("scope")->items) path += (path.empty() ? "" : ".") + name.text;
        EXPECT_EQ(path, vars[k].path) << k;
        EXPECT_EQ(s.Find("name")->text, vars[k].name) << k;
        EXPECT_EQ(s.Find("index")->text, std::to_string(vars[k].idcode)) << k;
    }
}

// ---- the whole path -----------------------------------------------------------

int Shell(const std::string& dir, const std::string& command) {
    const std::string line = "cd '" + dir + "' && " + command + " >cmd.out 2>&1";
    return std::system(line.c_str());
}

// The forms a converted dump is written in: the byte order, the block
// compression, vectors in a/b planes or as bytes, a format version whose
// chain records count no changes (reals then in n-byte runs).
struct Form {
    const char* what;
    uint32_t order;
    unsigned method;
    qwaxgen::VectorForm vectors;
    std::optional<std::pair<uint8_t, uint8_t>> version;
    uint64_t session_changes = 0;  // 0: the dump in three sessions
    unsigned inline_max = 2;       // 0 for format 2.2
};
const Form kForms[] = {
    {"host order, LZO1B, planes for 4-state vectors", qwaxgen::kHostOrder, 0, qwaxgen::VectorForm::Auto, {}},
    {"reversed order, zlib, every vector in planes", qwaxgen::kReversedOrder, 2, qwaxgen::VectorForm::Planes, {}},
    {"half-swapped order, zstd, every vector as bytes", qwaxgen::kHalfSwapOrder, 4, qwaxgen::VectorForm::Bytes, {}},
    {"format 2.2, reversed order, LZO1X", qwaxgen::kReversedOrder, 1, qwaxgen::VectorForm::Auto,
     std::make_pair(uint8_t{2}, uint8_t{2}), 0, 0},
    {"a session per change, runs of up to 14 changes in chain records", qwaxgen::kHostOrder, 5,
     qwaxgen::VectorForm::Auto, {}, 1, 14},
};

void ExpectFormReadBack(const qwrtest::TempDir& dir, const std::string& vcd_path, const Form& form, bool documents,
                        bool through_vcd_writer) {
    const Dump d = ReadDump(qwrtest::ReadFile(vcd_path));
    ASSERT_FALSE(d.vars.empty());
    qwaxgen::FromVcdOptions o;
    o.range_in_name = true;
    o.session_changes = form.session_changes != 0 ? form.session_changes : d.change_count / 3 + 1;
    o.inline_max = form.inline_max;
    o.blocks.order = form.order;
    o.blocks.method = form.method;
    o.vectors = form.vectors;
    o.version = form.version;
    std::string err;
    ASSERT_TRUE(qwaxgen::FromVcd(vcd_path, dir.file("sim.qwax"), o, err)) << err;

    qwrObject* obj = qwrObject::qwrOpen3(dir.file("sim.qwax").data());
    ASSERT_NE(obj, nullptr);
    TreeWalk walk;
    obj->qwrSetTreeCBFunc(Collect, &walk);
    ASSERT_EQ(obj->qwrReadScopeVarTree(), 0);

    // The hierarchy: every var of the dump once, in its order, and one idcode
    // per identifier code.
    ASSERT_EQ(walk.vars.size(), d.vars.size());
    std::map<std::string, int> idcode_of;
    std::set<int> idcodes;
    for (size_t k = 0; k < d.vars.size(); ++k) {
        const DumpVar& v = d.vars[k];
        const TreeVar& t = walk.vars[k];
        SCOPED_TRACE(v.path + "." + v.name);
        EXPECT_EQ(t.path, v.path);
        EXPECT_EQ(t.name, NameWithRange(v));
        const bool real = d.reals.count(v.code) != 0;
        EXPECT_EQ(t.type, VarType(v, !real && NineState(d.changes.at(v.code))));
        const int32_t msb = real ? 0 : v.has_range ? v.msb : static_cast<int32_t>(v.width) - 1;
        const int32_t lsb = real ? 0 : v.has_range ? v.lsb : 0;
        EXPECT_EQ(t.lbit, msb);
        EXPECT_EQ(t.rbit, lsb);
        auto [at, fresh] = idcode_of.emplace(v.code, t.idcode);
        if (fresh)
            EXPECT_TRUE(idcodes.insert(t.idcode).second) << "idcode " << t.idcode << " of another signal";
        else
            EXPECT_EQ(t.idcode, at->second) << "an alias of the var before with its code";
    }

    // Every signal's value changes through a traversal handle.
    for (const auto& [code, idcode] : idcode_of) ASSERT_EQ(obj->qwrAddToSignalList(idcode, nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    for (const auto& [code, idcode] : idcode_of) {
        SCOPED_TRACE("code '" + code + "'");
        const std::vector<qwrtest::VCChange> want = Expected(d, code);
        EXPECT_EQ(qwrtest::WalkChanges(obj, idcode, want.size()), want);
        ExpectMoves(obj, idcode, want);
    }
    obj->qwrClose();

    // The index document, and the signal document of every signal (of the
    // first form only: the programs read through the same library, and each
    // of them starts once per signal).
    if (documents) {
        ExpectIndexDocument(dir.path(), "sim.qwax", walk.vars);
        for (const auto& [code, idcode] : idcode_of) ExpectSignalDocument(dir.path(), "sim.qwax", idcode, d, code);
    }

    if (through_vcd_writer) {
        ASSERT_EQ(Shell(dir.path(), "'" + kClient + "' sim.qwax out.vcd"), 0) << qwrtest::ReadFile(dir.file("cmd.out"));
        EXPECT_EQ(Shell(dir.path(), "python3 '" + kSource + "/tests/writers/vcd_compare.py' '" + vcd_path + "' out.vcd"), 0)
            << qwrtest::ReadFile(dir.file("cmd.out"));
    }
}

// Converts the dump in each form (several sessions, short runs in the chain
// records where the form has them) and checks everything the library gives
// back against it.
void ExpectDumpReadBack(const qwrtest::TempDir& dir, const std::string& vcd_path, bool through_vcd_writer) {
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.what);
        ExpectFormReadBack(dir, vcd_path, form, &form == &kForms[0], through_vcd_writer);
    }
}

// Icarus Verilog: ports of one net in several scopes, a parameterised leaf
// twice, time, realtime, a string in a 48-bit reg with range [48:1], a
// 200-bit bus, an event, escaped names, a $dumpoff stretch (every vector
// and bit x, every real NaN) and $dumpon, a time scale of 10 ns.
TEST(SimulatorDump, IcarusVerilog) {
    qwrtest::TempDir dir;
    ASSERT_EQ(Shell(dir.path(), "iverilog -o tb.vvp '" + kSource + "/tests/data/shapes_tb.v' && vvp -n tb.vvp"), 0)
        << qwrtest::ReadFile(dir.file("cmd.out"));
    ExpectDumpReadBack(dir, dir.file("shapes.vcd"), true);
}

// The shapes the other dumps lack, as other simulators write them: one
// identifier code for the vars of a net in several scopes (aliases, one of
// them under another name), parameters, time, realtime, integer, tri1 and
// supply0 vars, a signal that changes twice and
// three times within one time step, a $dumpall block, upper-case states,
// short vector values extended by x and z, infinite reals, the first time
// above 0 and a time scale of 100 ps.
TEST(SimulatorDump, AliasesParametersAndGlitches) {
    qwrtest::TempDir dir;
    const std::string vcd = dir.file("shapes.vcd");
    qwrtest::WriteFile(vcd,
                       "$date today $end\n$version other simulator $end\n$timescale 100ps $end\n"
                       "$scope module top $end\n"
                       "$var wire 1 ! clk $end\n$var wire 8 \" data [7:0] $end\n$var parameter 16 # DEPTH [15:0] $end\n"
                       "$var reg 1 $ pulse $end\n$var real 64 % gain $end\n$var time 64 ' now $end\n"
                       "$var realtime 64 ( rnow $end\n$var integer 32 ) n $end\n$var tri1 1 * pu $end\n"
                       "$var supply0 1 + gnd $end\n"
                       "$scope module child $end\n$var wire 1 ! ck $end\n$var wire 8 \" din [7:0] $end\n"
                       "$var parameter 32 & MODE [31:0] $end\n"
                       "$scope task run $end\n$var wire 8 \" data [7:0] $end\n$upscope $end\n"
                       "$upscope $end\n$upscope $end\n$enddefinitions $end\n"
                       "#10\n$dumpvars\n0!\nbX \"\nb10000 #\nZ$\nr0.5 %\nb11 &\nb1010 '\nr1e-9 (\nbx )\n1*\n0+\n$end\n"
                       "#15\n1!\n0$\n1$\nbz1 \"\n"
                       "#20\n0!\n1$\n0$\n1$\nr-0.5 %\nr0.25 %\n"
                       "#25\n$dumpall\n1!\nb1x \"\nb10000 #\n1$\nr0.25 %\nb11 &\n$end\n"
                       "#30\nb10100101 \"\n0!\nb11110 '\nr3e-9 (\nb11111111111111111111111111111110 )\nz*\n"
                       "rinf %\n#31\nr-inf %\n");
    ExpectDumpReadBack(dir, vcd, true);
}

// GHDL: std_logic scalars and a 96-bit vector in all nine states, integers
// at the ends of their range, reals, an unsigned, a block scope, times in
// femtoseconds. The VCD writer has no form for nine-state values, so only
// the reader's own paths are compared. GHDL is a Debian package (ghdl) that
// .ci/run installs; set QWR_NO_GHDL=1 to skip the test on a machine without it.
TEST(SimulatorDump, Ghdl) {
    if (std::getenv("QWR_NO_GHDL") != nullptr) GTEST_SKIP() << "QWR_NO_GHDL is set";
    qwrtest::TempDir dir;
    ASSERT_EQ(Shell(dir.path(), "ghdl -a --std=08 '" + kSource +
                                    "/tests/data/shapes_tb.vhd' && ghdl -e --std=08 shapes_vhd_tb && "
                                    "ghdl -r --std=08 shapes_vhd_tb --vcd=shapes.vcd"),
              0)
        << qwrtest::ReadFile(dir.file("cmd.out"));
    ExpectDumpReadBack(dir, dir.file("shapes.vcd"), false);
}

}  // namespace
