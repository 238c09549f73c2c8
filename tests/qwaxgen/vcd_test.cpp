// Tests of the qwaxgen front ends: the VCD reader on small texts (parsed vars
// and values, malformed dumps), from-vcd on tests/data/sample.vcd (the tree
// list and a var's records read back from the file with the plain library
// calls, the records written out by hand), and bulk on a tiny size.
#include <gtest/gtest.h>
#include <lzo/lzo1b.h>
#include <zstd.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qwaxgen.h"
#include "support/test_support.h"

using namespace qwaxgen;
using namespace std::string_literals;

namespace {

const std::string kSample = std::string(QWR_SOURCE_DIR) + "/tests/data/sample.vcd";
constexpr uint64_t kStep = 20000000;  // the sample's time step

Bytes Slice(const Bytes& b, uint64_t off, uint64_t n) {
    if (off > b.size() || n > b.size() - off) return Bytes();
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(off), b.begin() + static_cast<std::ptrdiff_t>(off + n));
}

// A value of the file back in host form.
uint64_t Read(const Bytes& b, uint64_t off, size_t width, Conv conv, uint32_t order) {
    Bytes v = Slice(b, off, width);
    if (v.size() != width) return ~0ull;
    ConvertInPlace(v.data(), conv, order);
    return GetLE(v.data(), width);
}

// One stage undone with the library's own call.
Bytes Undo(unsigned method, const Bytes& stored) {
    Bytes out(0x147000);
    if (method == kLzo1b) {
        EXPECT_EQ(lzo_init(), LZO_E_OK);
        lzo_uint len = out.size();
        EXPECT_EQ(lzo1b_decompress_safe(stored.data(), stored.size(), out.data(), &len, nullptr), LZO_E_OK);
        out.resize(len);
    } else if (method == kZstd16) {
        const size_t n = ZSTD_decompress(out.data(), out.size(), stored.data(), stored.size());
        EXPECT_FALSE(ZSTD_isError(n));
        out.resize(ZSTD_isError(n) ? 0 : n);
    } else {
        ADD_FAILURE() << "method " << method;
    }
    return out;
}

// The raw data of a block of the file: stored bytes at its layout, the
// stages of its row undone (outer method first).
Bytes BlockData(const Bytes& file, const BlockLayout& l, const BlockSpec& row) {
    Bytes stored = Slice(file, l.offset, l.length);
    EXPECT_EQ(stored.size(), l.length);
    EXPECT_FALSE(row.checksum);
    if (row.two_stage) stored = Undo(row.first_method, stored);
    return Undo(row.method, stored);
}

BlockSpec Row(const Header20& h, unsigned type) { return BlockConfigSpec(EffectiveBlockConfig(h), type, HeaderBlockInfoOf(h)); }

// n bytes of a node's values: from its block (a value-change block, or a
// chain block for a node inside its chain record) on, blocks undone and joined.
Bytes NodeBytes(const Bytes& file, const Header20& h, const std::vector<SessionRecord>& sessions, const NodeRef& node,
                size_t n) {
    const SessionRecord& s = sessions.at(node.session);
    // Blocks are numbered across sessions; a session's first value-change
    // block index is in its record, the first chain block index follows
    // from the chain blocks of the sessions before it.
    size_t first = s.start_vc_blk_idx;
    if (node.in_chain) {
        first = 0;
        for (uint32_t k = 0; k < node.session; ++k) first += sessions[k].chain_blocks.size();
    }
    const std::vector<BlockLayout>& blocks = node.in_chain ? s.chain_blocks : s.vc_blocks;
    const BlockSpec row = Row(h, node.in_chain ? kBufVcChain : kBufVc);
    Bytes data;
    for (size_t k = node.blk_idx - first; k < blocks.size() && data.size() < node.blk_off + n; ++k) {
        const Bytes raw = BlockData(file, blocks[k], row);
        data.insert(data.end(), raw.begin(), raw.end());
    }
    return Slice(data, node.blk_off, n);
}

// The parsed dump as text: the header facts, one line per var, one per signal.
std::string Describe(const VcdDump& d) {
    std::string s = "ts " + d.timescale + " " + std::to_string(d.time_unit);
    if (d.has_time) s += " time " + std::to_string(d.first_time) + ".." + std::to_string(d.last_time);
    s += " n " + std::to_string(d.change_count) + "\n";
    for (const VcdVar& v : d.vars) {
        s += VcdScopePath(d.scopes, v.scope) + " " + v.name + " " + v.kind + " " + std::to_string(v.width) + " " + v.code;
        if (v.has_range) s += " [" + std::to_string(v.msb) + ":" + std::to_string(v.lsb) + "]";
        s += " s" + std::to_string(v.signal) + "\n";
    }
    for (size_t i = 0; i < d.signals.size(); ++i) {
        const VcdSignal& g = d.signals[i];
        s += "s" + std::to_string(i) + (g.real ? " real:" : ":");
        for (const VcdChange& c : g.changes) {
            std::string v = g.real ? std::to_string(c.real) : VcdBits(c.bits, g.width);
            if (g.real) v.erase(v.find_last_not_of('0') + 1);
            s += " " + std::to_string(c.time) + "=" + v;
        }
        s += "\n";
    }
    return s;
}

const char kHead[] = "$scope module top $end\n$var wire 1 ! a $end\n$var wire 4 # v $end\n$upscope $end\n$enddefinitions $end\n";

// a/b plane records of a 4-bit var from time base 0: pattern 5, encoding 0,
// size 4, then {H, delta, a word, b word} per value and the end marker.
struct Ab {
    uint64_t time;
    uint32_t a, b;
};
Bytes AbRecords(const std::vector<Ab>& values, uint32_t order) {
    ByteWriter w(order);
    w.u8(kPatAB).u8(0).word(4);
    uint64_t prev = 0;
    for (const Ab& v : values) {
        const uint64_t d = v.time - prev;
        prev = v.time;
        if (d < 0x100) w.u8(0x00).u8(static_cast<uint8_t>(d));
        else if (d < 0x10000) w.u8(0x10).half(static_cast<uint16_t>(d));
        else if (d >> 32 == 0) w.u8(0x20).word(static_cast<uint32_t>(d));
        else w.u8(0x30).word(static_cast<uint32_t>(d >> 32)).word(static_cast<uint32_t>(d));
        w.word(v.a).word(v.b);
    }
    w.u8(0xC1);
    return w.take();
}

// The changes of the sample's "\flags+ovf": x0z1, 1010, xxxx ($dumpoff),
// 0011 ($dumpon "b11"), zzzz.
const std::vector<Ab> kFlags = {
    {0, 0x9, 0xA}, {40 * kStep, 0xA, 0}, {120 * kStep, 0xF, 0xF}, {160 * kStep, 0x3, 0}, {230 * kStep, 0, 0xF}};
constexpr size_t kFlagsSignal = 7;

}  // namespace

TEST(QwaxgenVcd, ParsesDeclarationsAndValues) {
    struct Row {
        const char* what;
        std::string text;
        std::string want;
    };
    const std::vector<Row> rows = {
        {"scalars and vectors, extension by 0, x and z",
         "$timescale 10 ps $end\n"s + kHead + "#0\n0!\nb1 #\n#5\nX!\nbZ01 #\n#7\nz!\nbx #\nb1x #\n",
         "ts 10ps 14 time 0..7 n 7\ntop a wire 1 ! s0\ntop v wire 4 # s1\n"
         "s0: 0=0 5=x 7=z\ns1: 0=0001 5=zz01 7=xxxx 7=001x\n"},
        {"names: escaped, attached and separate ranges, one index, array element, alias",
         "$scope module m $end\n$scope task t $end\n$var wire 4 ( \\a[1]+b [3:0] $end\n$var reg 8 ) d[7:0] $end\n"
         "$var reg 8 * e [0:7] $end\n$var wire 1 + f[2] $end\n$var wire 8 , mem[3] $end\n$upscope $end\n"
         "$var wire 4 ( alias $end\n$upscope $end\n$enddefinitions $end\n#1\nb1 (\n",
         "ts  12 time 1..1 n 1\nm.t \\a[1]+b wire 4 ( [3:0] s0\nm.t d reg 8 ) [7:0] s1\nm.t e reg 8 * [0:7] s2\n"
         "m.t f wire 1 + [2:2] s3\nm.t mem[3] wire 8 , s4\nm alias wire 4 ( s0\ns0: 1=0001\ns1:\ns2:\ns3:\ns4:\n"},
        {"reals, and a parameter with real values",
         "$timescale 1s $end\n$var real 64 r t $end\n$var parameter 64 p k $end\n$enddefinitions $end\n"
         "#2\nr1.5 r\nR-2e3 r\nr+0.25 p\n",
         "ts 1s 3 time 2..2 n 3\n t real 64 r s0\n k parameter 64 p s1\ns0 real: 2=1.5 2=-2000.\ns1 real: 2=0.25\n"},
        {"dump blocks, comments, skipped keywords, values before the first time, 64-bit times",
         "$date today $end\n$version v 1 $end\n$attrbegin misc 0 x $end\n$timescale 100fs $end\n"s + kHead +
             "$comment hello $end\n1!\n#4294967296\n$dumpvars\nb1010 #\n$end\n$dumpoff\nx!\nbx #\n$end\n"
             "#18446744073709551615\n$dumpon\n1!\n$end\n$dumpall\nb0 #\n$end\n",
         "ts 100fs 16 time 4294967296..18446744073709551615 n 6\ntop a wire 1 ! s0\ntop v wire 4 # s1\n"
         "s0: 0=1 4294967296=x 18446744073709551615=1\ns1: 4294967296=1010 4294967296=xxxx 18446744073709551615=0000\n"},
        {"the nine states of std_logic, either case, a short value extended by its first state",
         kHead + "#0\nU!\nbuW #\n#1\nh!\nb-LzX #\n#2\nl!\nbH1 #\n#3\n-!\nb0w #\n"s,
         "ts  12 time 0..3 n 8\ntop a wire 1 ! s0\ntop v wire 4 # s1\n"
         "s0: 0=u 1=h 2=l 3=-\ns1: 0=uuuw 1=-lzx 2=hhh1 3=000w\n"},
        {"scope types and a scope opened twice",
         "$scope module a $end\n$scope fork f $end\n$upscope $end\n$var wire 1 ! x $end\n$upscope $end\n"
         "$scope module a $end\n$var wire 1 \" y $end\n$upscope $end\n$enddefinitions $end\n",
         "ts  12 n 0\na x wire 1 ! s0\na y wire 1 \" s1\ns0:\ns1:\n"},
    };
    for (const Row& r : rows) {
        VcdDump d;
        std::string err;
        ASSERT_TRUE(ParseVcd(r.text, d, err)) << r.what << ": " << err;
        EXPECT_EQ(Describe(d), r.want) << r.what;
        EXPECT_NO_THROW(ConvertVcd(d, FromVcdOptions()).file.build()) << r.what;
        if (std::string(r.what).find("dump blocks") == 0) {
            EXPECT_EQ(d.date, "today");
            EXPECT_EQ(d.version, "v 1");
        }
    }
}

TEST(QwaxgenVcd, RefusesMalformedDumps) {
    const std::string deep = [] {
        std::string s;
        for (size_t i = 0; i <= kVcdMaxDepth; ++i) s += "$scope module m $end\n";
        return s;
    }();
    struct Row {
        std::string text;
        const char* error;
    };
    const std::vector<Row> rows = {
        {"$var wire 1 ! a $end\n", "line 1: the dump ends before $enddefinitions"},
        {kHead + "#0\n1?\n"s, "line 7: unknown identifier code '?'"},
        {"$upscope $end\n", "$upscope without an open scope"},
        {"$scope module m $end\n$enddefinitions $end\n", "scope 'm' is not closed"},
        {"$var wire 1 ! a\n", "the dump ends inside $var"},
        {"$var wire 1 ! $end\n", "needs a kind, a size, a code and a name"},
        {"$var wire 0 ! a $end\n", "bad var size '0'"},
        {"$var wire 1x ! a $end\n", "bad var size '1x'"},
        {"$var wire 65537 ! a $end\n", "above 65536"},
        {"$var wire 8 ! a [3:0] $end\n", "bit range [3:0] does not match size 8"},
        {"$var wire 8 ! a [7:x] $end\n", "bad bit range '[7:x]'"},
        {"$var wire 1 ! a\x01 $end\n", "control character in var name"},
        {"$var wire 1 ! a\0b $end\n"s, "control character in var name"},
        {"$scope module $end\n", "$scope without a name"},
        {"$var wire 1 ! a $end\n$var wire 4 ! b $end\n", "code '!' declared with sizes 1 and 4"},
        {"$var real 64 ! a $end\n$var wire 64 ! b $end\n", "declared both as a real and as a binary var"},
        {"$timescale 3 ns $end\n", "bad $timescale '3 ns'"},
        {"$timescale 1 hs $end\n", "bad $timescale"},
        {"foo\n", "unexpected 'foo' in the declarations"},
        {deep, "scopes nested deeper than 1000"},
        {kHead + "b101 #\nb10101 #\n"s, "value of 5 bits for '#' of size 4"},
        {kHead + "b102 #\n"s, "bad value character '2'"},
        {kHead + "b #\n"s, "empty vector value"},
        {kHead + "b1\n"s, "the dump ends inside a vector value change"},
        {kHead + "1\n"s, "value change '1' has no identifier code"},
        {kHead + "#5\n#3\n"s, "time 3 is before 5"},
        {kHead + "#18446744073709551616\n"s, "bad time"},
        {kHead + "#\n"s, "bad time '#'"},
        {kHead + "r1.5 !\n1!\n"s, "line 7: the signal '!' has both binary and real values"},
        {kHead + "1!\nr1.5 !\n"s, "the signal '!' has both binary and real values"},
        {"$var real 64 ! r $end\n$enddefinitions $end\n1!\n", "binary value for the real signal '!'"},
        {kHead + "rx !\n"s, "bad real value 'rx'"},
        {kHead + "$var wire 1 $ c $end\n"s, "unexpected '$var' after $enddefinitions"},
        {kHead + "$dumpvars\n1!\n"s, "the dump ends inside $dumpvars"},
        {kHead + "$dumpvars\n#1\n"s, "#time inside $dumpvars"},
        {kHead + "$end\n"s, "$end without a block to close"},
    };
    for (const Row& r : rows) {
        VcdDump d;
        std::string err;
        EXPECT_FALSE(ParseVcd(r.text, d, err)) << r.text;
        EXPECT_NE(err.find(r.error), std::string::npos) << r.text << "\n  got: " << err;
    }
}

TEST(QwaxgenVcd, DamagedSamplesNeverCrash) {
    const std::string sample = qwrtest::ReadFile(kSample);
    ASSERT_GT(sample.size(), 1000u);
    std::vector<std::string> texts;
    for (size_t n = 0; n < sample.size(); n += 97) texts.push_back(sample.substr(0, n));
    uint64_t seed = 12345;
    const std::string pick = "$#bBrxz01 \n[]:\\!(%-\x01";
    for (int i = 0; i < 200; ++i) {
        std::string t = sample;
        for (int k = 0; k < 3; ++k) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            t[(seed >> 20) % t.size()] = pick[(seed >> 50) % pick.size()];
        }
        texts.push_back(std::move(t));
    }
    size_t parsed = 0;
    for (const std::string& t : texts) {
        VcdDump d;
        std::string err;
        if (!ParseVcd(t, d, err)) {
            EXPECT_EQ(err.rfind("line ", 0), 0u) << err;
            continue;
        }
        ++parsed;
        EXPECT_NO_THROW(ConvertVcd(d, FromVcdOptions()).file.build());
    }
    EXPECT_GT(parsed, 10u);
}

TEST(QwaxgenVcd, SampleTreeAndRecordsReadBack) {
    qwrtest::TempDir dir;
    const std::string out = dir.file("sample.qwax");
    std::string err;
    ASSERT_EQ(RunCommand({"from-vcd", kSample, out}, err), 0) << err;
    const Bytes file = ReadBytes(out);

    // The same conversion through the library reports where things went.
    VcdDump dump;
    ASSERT_TRUE(ParseVcd(qwrtest::ReadFile(kSample), dump, err)) << err;
    const VcdConversion conv = ConvertVcd(dump, FromVcdOptions());
    ASSERT_EQ(conv.file.build(), file);
    const Header20& h = conv.file.header();
    const uint32_t order = kHostOrder;
    EXPECT_EQ(file[63], 14);  // "10ps"
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[76])), "10ps");
    EXPECT_EQ(dump.change_count, 493u);  // the value lines of the sample

    // The tree list: one tree; its scope and var blocks undone and joined.
    const uint64_t tl = Read(file, h.close_offset(), 8, Conv::Unit, order);
    ASSERT_LT(tl, file.size());
    EXPECT_EQ(file[tl], 0xF0);
    EXPECT_EQ(Read(file, tl + 1, 4, Conv::Word, order), 14u);
    uint64_t at = tl + 5;
    Bytes streams[3];
    const unsigned types[3] = {kBufScope, kBufVar, kBufDataType};
    for (int s = 0; s < 3; ++s) {
        const uint64_t n = Read(file, at, 4, Conv::Word, order);
        at += 4;
        ASSERT_LE(n, 4u);
        for (uint64_t k = 0; k < n; ++k, at += 12) {
            BlockLayout l;
            l.offset = Read(file, at, 8, Conv::Unit, order);
            l.length = static_cast<uint32_t>(Read(file, at + 8, 4, Conv::Word, order));
            const Bytes raw = BlockData(file, l, Row(h, types[s]));
            streams[s].insert(streams[s].end(), raw.begin(), raw.end());
        }
    }
    ASSERT_EQ(conv.sessions.size(), 1u);
    EXPECT_EQ(at, conv.sessions[0].vc_blocks.at(0).offset);  // the value-change blocks follow
    const EncodedTree& t = conv.trees.enc.trees.at(0);

    // Scopes in order with their types; every var record in order.
    struct ScopeWant {
        uint8_t tag;
        std::string name;
    };
    const std::vector<ScopeWant> scopes = {{0, "top"}, {0, "cpu"}, {1, "fetch"}, {2, "alu"}, {3, "loop"}, {0, "mem"}, {4, "par"}};
    std::vector<ScopeWant> got_scopes;
    for (const RecordAt& r : t.scope_at)
        if (r.tag < 100) got_scopes.push_back({r.tag, std::string(reinterpret_cast<const char*>(&streams[0].at(r.offset + 1)))});
    ASSERT_EQ(got_scopes.size(), scopes.size());
    for (size_t i = 0; i < scopes.size(); ++i) {
        EXPECT_EQ(got_scopes[i].tag, scopes[i].tag) << i;
        EXPECT_EQ(got_scopes[i].name, scopes[i].name) << i;
    }
    struct VarWant {
        std::string name;
        uint8_t type;
        uint32_t idcode;
        int32_t lbit, rbit;
        uint8_t bytes_per_bit;
    };
    const std::vector<VarWant> vars = {
        {"clk", kVarWire, 1, 0, 0, 0},      {"rst_n", kVarReg, 2, 0, 0, 0},      {"data", kVarWire, 3, 7, 0, 0},
        {"pc", kVarReg, 4, 15, 0, 0},        {"acc", kVarWire, 5, 39, 0, 0},       {"count", kVarInteger, 6, 31, 0, 0},
        {"ir", kVarReg, 7, 71, 0, 0},        {"\\flags+ovf", kVarWire, 8, 3, 0, 0}, {"clk_in", kVarWire, 1, 0, 0, 0},
        {"done", kVarReg, 9, 0, 0, 0},       {"temp", kVarReal, 10, 0, 0, 3},     {"bank", kVarWire, 11, 2, 2, 0},
        {"wake", kVarEvent, 12, 0, 0, 0},    {"line", kVarWire, 13, 129, 0, 0},
    };
    ASSERT_EQ(t.var_at.size(), vars.size());
    const TreeFormat fmt = TreeFormat::Of(h);
    for (size_t i = 0; i < vars.size(); ++i) {
        const VarWant& w = vars[i];
        const uint64_t off = t.var_at[i].offset;
        EXPECT_EQ(streams[1].at(off), w.type) << w.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&streams[1].at(off + 1))), w.name);
        Var v;
        v.name = w.name;
        v.type = w.type;
        v.idcode = w.idcode;
        v.lbit = w.lbit;
        v.rbit = w.rbit;
        v.bytes_per_bit = w.bytes_per_bit;
        EXPECT_EQ(Slice(streams[1], off, EncodeVar(v, fmt).size()), EncodeVar(v, fmt)) << w.name;
    }

    // One session; "\flags+ovf" has one node in the value-change blocks,
    // written by hand here from its five values.
    ASSERT_EQ(conv.nodes[kFlagsSignal].size(), 1u);
    const NodeRef& node = conv.nodes[kFlagsSignal][0];
    EXPECT_FALSE(node.in_chain);
    EXPECT_EQ(node.count, 5u);
    EXPECT_EQ(node.close, 230 * kStep);
    const Bytes want = AbRecords(kFlags, order);
    EXPECT_EQ(NodeBytes(file, h, conv.sessions, node, want.size()), want);
    // Its chain record notes X and Z values (flag byte bits 4 and 5).
    const Bytes chain = BlockData(file, conv.sessions[0].chain_blocks.at(0), Row(h, kBufVcChain));
    EXPECT_EQ(chain.at(node.chain_off + 1) & 0x30, 0x30);
    // Patterns: the real; the 72-bit ir, 2-state, as n bytes; pc, x after
    // $dumpoff, in a/b planes.
    EXPECT_EQ(conv.signal_patterns[9], kPatReal);
    EXPECT_EQ(conv.signal_patterns[6], kPatBus);
    EXPECT_EQ(conv.signal_patterns[3], kPatAB);
}

TEST(QwaxgenVcd, SessionsOrdersAndInlineNodes) {
    qwrtest::TempDir dir;
    const std::string out = dir.file("s.qwax");
    std::string err;
    ASSERT_EQ(RunCommand({"from-vcd", kSample, out, "--session-changes", "100", "--order", "0x04030201", "--method", "3",
                          "--inline", "3", "--vectors", "planes"},
                         err),
              0)
        << err;
    const Bytes file = ReadBytes(out);
    VcdDump dump;
    ASSERT_TRUE(ParseVcd(qwrtest::ReadFile(kSample), dump, err));
    FromVcdOptions o;
    o.session_changes = 100;
    o.blocks.order = kReversedOrder;
    o.blocks.method = 3;
    o.inline_max = 3;
    o.vectors = VectorForm::Planes;
    const VcdConversion conv = ConvertVcd(dump, o);
    ASSERT_EQ(conv.file.build(), file);
    const Header20& h = conv.file.header();
    EXPECT_EQ(file[59], 7);  // configuration 7: value-change blocks of the header's method
    EXPECT_EQ(file[65], 3);
    EXPECT_EQ(Read(file, 8, 4, Conv::Raw, kHostOrder), kReversedOrder);

    // Consecutive sessions over the whole dump; every value change in one node.
    ASSERT_GE(conv.sessions.size(), 5u);
    EXPECT_EQ(conv.session_times.front().first, 0u);
    EXPECT_EQ(conv.session_times.back().second, 251 * kStep);
    for (size_t k = 0; k + 1 < conv.session_times.size(); ++k)
        EXPECT_EQ(conv.session_times[k].second, conv.session_times[k + 1].first);
    EXPECT_EQ(h.flush().get(hdr_flush::total_session_count), conv.sessions.size());
    for (size_t i = 0; i < dump.signals.size(); ++i) {
        uint64_t n = 0;
        for (const NodeRef& r : conv.nodes[i]) n += r.count;
        EXPECT_EQ(n, dump.signals[i].changes.size()) << i;
        EXPECT_NE(conv.signal_patterns[i], kPatBus) << i;
    }

    // The last value of "\flags+ovf" (above 2^32) alone in a chain record of
    // its session; the clock's first node in the value-change blocks.
    const NodeRef& last = conv.nodes[kFlagsSignal].back();
    ASSERT_TRUE(last.in_chain);
    ASSERT_EQ(last.count, 1u);
    const Bytes want = AbRecords({kFlags.back()}, kReversedOrder);
    EXPECT_EQ(NodeBytes(file, h, conv.sessions, last, want.size()), want);

    const NodeRef& clk = conv.nodes[0].front();
    ASSERT_FALSE(clk.in_chain);
    // Pattern 0; value 0 at 0 (H = 0 + 1, one-byte delta 0); value 1 after
    // one step (H = 1 + 1 | code 2 << 4, a 4-byte delta).
    ByteWriter w(kReversedOrder);
    w.u8(0).u8(0x01).u8(0).u8(0x22).word(kStep);
    EXPECT_EQ(NodeBytes(file, h, conv.sessions, clk, w.size()), w.data());
}

TEST(QwaxgenVcd, MergedScopesAndFilesWithoutChanges) {
    const std::string text =
        "$scope module a $end\n$var wire 1 ! x $end\n$scope begin e $end\n$upscope $end\n$upscope $end\n"
        "$scope module a $end\n$var wire 1 \" y $end\n$upscope $end\n$enddefinitions $end\n#10\n#20\n";
    VcdDump d;
    std::string err;
    ASSERT_TRUE(ParseVcd(text, d, err)) << err;
    const VcdConversion conv = ConvertVcd(d, FromVcdOptions());
    const EncodedTree& t = conv.trees.enc.trees.at(0);
    EXPECT_EQ(t.scope_records, 2u);  // a (both times) and the empty e
    ASSERT_EQ(t.var_at.size(), 2u);
    EXPECT_EQ(t.var.raw.at(t.var_at[0].offset + 1), 'x');
    EXPECT_EQ(t.var.raw.at(t.var_at[1].offset + 1), 'y');
    EXPECT_TRUE(conv.sessions.empty());
    EXPECT_EQ(conv.file.header().flush().get(hdr_flush::min_xtag), 10u);
    EXPECT_EQ(conv.file.header().flush().get(hdr_flush::max_xtag), 20u);
}

TEST(QwaxgenVcd, RangesKeptInNames) {
    const std::string text =
        "$scope module a $end\n$var wire 8 ! data [7:0] $end\n$var wire 1 \" flag [3] $end\n"
        "$var wire 4 # \\a+b [3:0] $end\n$var wire 1 $ plain $end\n$upscope $end\n$enddefinitions $end\n";
    VcdDump d;
    std::string err;
    ASSERT_TRUE(ParseVcd(text, d, err)) << err;
    for (bool keep : {false, true}) {
        FromVcdOptions o;
        o.range_in_name = keep;
        const VcdConversion conv = ConvertVcd(d, o);
        const EncodedTree& t = conv.trees.enc.trees.at(0);
        ASSERT_EQ(t.var_at.size(), 4u);
        const std::string raw(t.var.raw.begin(), t.var.raw.end());
        for (const char* name : {"data[7:0]", "flag[3]", "\\a+b [3:0]"})
            EXPECT_EQ(raw.find(name) != std::string::npos, keep) << name;
        EXPECT_NE(raw.find("plain"), std::string::npos);
    }
    // The command's switch.
    qwrtest::TempDir dir;
    const std::string in = dir.file("in.vcd");
    qwrtest::WriteFile(in, text);
    std::string cmd_err;
    EXPECT_EQ(RunCommand({"from-vcd", in, dir.file("o.qwax"), "--range-in-name"}, cmd_err), 0) << cmd_err;
}

// Files of format 2.0-2.2 hold a real's values as n-byte values of one
// 8-byte unit (pattern 4, encoding 3, size 8): their chain records count no
// value changes, and the real pattern's columns need that count. A 4-state
// vector there is n-byte values too (encoding 0, one byte per bit). The
// nodes' records written out by hand for each version and byte order; from
// 2.3 on the real pattern and the a/b planes stay.
TEST(QwaxgenVcd, OldFormatsHoldRealsAndVectorsAsNByteValues) {
    const std::string text =
        "$scope module a $end\n$var real 64 ! r $end\n$var wire 3 \" x $end\n$upscope $end\n$enddefinitions $end\n"
        "#0\nr1.5 !\nbx1z \"\n#300\nr-2.25e3 !\n#70000\nr0 !\n";
    VcdDump d;
    std::string err;
    ASSERT_TRUE(ParseVcd(text, d, err)) << err;
    // The double's bytes in file form: reversed whole in a foreign order.
    auto value = [](double x, uint32_t order) {
        Bytes v(sizeof x);
        std::memcpy(v.data(), &x, sizeof x);
        if (order != kHostOrder) std::reverse(v.begin(), v.end());
        return v;
    };
    for (uint8_t minor : {0, 1, 2, 3}) {
        for (uint32_t order : {kHostOrder, kHalfSwapOrder, kReversedOrder}) {
            SCOPED_TRACE("2." + std::to_string(minor) + " order " + std::to_string(order));
            FromVcdOptions o;
            o.version = std::make_pair(uint8_t{2}, minor);
            o.blocks.order = order;
            const VcdConversion conv = ConvertVcd(d, o);
            const Bytes file = conv.file.build();
            const Header20& h = conv.file.header();
            ASSERT_EQ(conv.nodes.at(0).size(), 1u);
            ASSERT_EQ(conv.nodes.at(1).size(), 1u);
            const NodeRef& real = conv.nodes[0][0];
            const NodeRef& vec = conv.nodes[1][0];
            EXPECT_EQ(real.count, 3u);
            if (minor == 3) {
                EXPECT_EQ(conv.signal_patterns[0], kPatReal);
                EXPECT_EQ(conv.signal_patterns[1], kPatAB);
                EXPECT_EQ(NodeBytes(file, h, conv.sessions, real, 1), Bytes{kPatReal});
                EXPECT_EQ(NodeBytes(file, h, conv.sessions, vec, 1), Bytes{kPatAB});
                continue;
            }
            EXPECT_EQ(conv.signal_patterns[0], kPatBus);
            EXPECT_EQ(conv.signal_patterns[1], kPatBus);
            // Pattern 4, encoding 3, size 8; H with the delta's width code
            // (1, 2, 4 bytes), the delta, the value; the end marker.
            ByteWriter w(order);
            w.u8(4).u8(3).word(8);
            w.u8(0x00).u8(0).bytes(value(1.5, order));
            w.u8(0x10).half(300).bytes(value(-2250, order));
            w.u8(0x20).word(70000 - 300).bytes(value(0, order));
            w.u8(0xC1);
            EXPECT_EQ(NodeBytes(file, h, conv.sessions, real, w.size()), w.data());
            // Pattern 4, encoding 0, size 3; one record: x 1 z as 2 1 3.
            ByteWriter b(order);
            b.u8(4).u8(0).word(3).u8(0x00).u8(0).u8(2).u8(1).u8(3).u8(0xC1);
            EXPECT_EQ(NodeBytes(file, h, conv.sessions, vec, b.size()), b.data());
        }
    }
}

// A dump of every kind of value: changes before the first #time and in
// $dumpvars, 1-bit and vector signals with and without x and z, a
// nine-state vector, a real, an alias, a signal that never changes, times
// that repeat across many value changes; wide (1024-bit) values make the
// text long.
std::string StreamDump(unsigned steps, unsigned wide_bits) {
    std::ostringstream t;
    t << "$date today $end\n$timescale 10ps $end\n$scope module top $end\n"
      << "$var wire 1 ! clk $end\n$var reg 8 \" bus [7:0] $end\n$var reg 4 # xz $end\n"
      << "$var real 64 $ r $end\n$var wire 3 % nine $end\n$var wire " << wide_bits << " & wide $end\n"
      << "$scope module sub $end\n$var wire 1 ! clk_alias $end\n$var wire 1 ' idle $end\n$upscope $end\n"
      << "$upscope $end\n$enddefinitions $end\n$dumpvars\n0!\nb0 \"\nbx #\nr0 $\nb000 %\n$end\n";
    std::mt19937 rng(11);
    for (unsigned k = 1; k <= steps; ++k) {
        t << '#' << 5 * k << '\n' << (k % 2) << "!\n";
        if (k % 3 == 0) t << 'b' << std::bitset<8>(rng() & 0xFF).to_string() << " \"\n";
        if (k % 4 == 0) t << 'b' << "01xz"[rng() % 4] << "01xz"[rng() % 4] << "1 #\n";
        if (k % 5 == 0) t << 'r' << (k * 0.25) << " $\n";
        if (k % 7 == 0) t << 'b' << "01uwlh-"[rng() % 7] << "1 %\n";
        if (k % 2 == 0) {
            std::string v(wide_bits, '0');
            for (char& c : v) c = "01"[rng() & 1];
            t << 'b' << v << " &\n";
        }
        if (k % 50 == 0) t << "$comment a note $end\n";
    }
    t << '#' << 5 * steps + 3 << '\n';
    return t.str();
}

TEST(QwaxgenVcd, StreamedConversionMatchesTheWholeDump) {
    // from-vcd reads the dump twice and converts one session at a time; its
    // file must be the one ConvertVcd makes of the dump parsed whole. The
    // long dump (about 20 MB) is longer than the text kept mapped.
    struct Case {
        const char* what;
        unsigned steps, wide;
        std::vector<std::string> args;
        uint64_t session_changes;
        unsigned inline_max;
        VectorForm vectors;
    };
    const std::vector<Case> cases = {
        {"one session", 400, 40, {}, 0, 0, VectorForm::Auto},
        {"sessions of 37 changes, inline 3", 400, 40, {"--session-changes", "37", "--inline", "3"}, 37, 3,
         VectorForm::Auto},
        {"sessions of 1 change, planes", 120, 40, {"--session-changes", "1", "--vectors", "planes"}, 1, 0,
         VectorForm::Planes},
        {"bytes", 200, 40, {"--session-changes", "50", "--vectors", "bytes"}, 50, 0, VectorForm::Bytes},
        {"long dump", 40000, 1024, {"--session-changes", "5000", "--method", "4"}, 5000, 0, VectorForm::Auto},
    };
    qwrtest::TempDir dir;
    for (const Case& c : cases) {
        const std::string text = StreamDump(c.steps, c.wide);
        const std::string in = dir.file("in.vcd"), out = dir.file("out.qwax");
        qwrtest::WriteFile(in, text);
        std::vector<std::string> args = {"from-vcd", in, out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string err;
        ASSERT_EQ(RunCommand(args, err), 0) << c.what << ": " << err;

        VcdDump dump;
        ASSERT_TRUE(ParseVcd(text, dump, err)) << c.what << ": " << err;
        FromVcdOptions o;
        o.session_changes = c.session_changes;
        o.inline_max = c.inline_max;
        o.vectors = c.vectors;
        if (std::string(c.what) == "long dump") o.blocks.method = 4;
        const VcdConversion conv = ConvertVcd(dump, o);
        EXPECT_EQ(ReadBytes(out), conv.file.build()) << c.what;
        EXPECT_GE(conv.sessions.size(), c.session_changes ? 3u : 1u) << c.what;
    }

    // Dumps without value changes, or without a #time.
    for (const std::string& text : {std::string("$var wire 1 ! a $end\n$enddefinitions $end\n#10\n#20\n"),
                                    std::string("$var wire 1 ! a $end\n$enddefinitions $end\n"),
                                    std::string("$var wire 1 ! a $end\n$enddefinitions $end\n1!\n0!\n")}) {
        const std::string in = dir.file("small.vcd"), out = dir.file("small.qwax");
        qwrtest::WriteFile(in, text);
        std::string err;
        ASSERT_EQ(RunCommand({"from-vcd", in, out, "--session-changes", "1"}, err), 0) << text << err;
        VcdDump dump;
        ASSERT_TRUE(ParseVcd(text, dump, err)) << err;
        FromVcdOptions o;
        o.session_changes = 1;
        EXPECT_EQ(ReadBytes(out), ConvertVcd(dump, o).file.build()) << text;
    }
}

TEST(QwaxgenVcd, CommandErrors) {
    qwrtest::TempDir dir;
    const std::string bad = dir.file("bad.vcd");
    qwrtest::WriteFile(bad, std::string("$var wire 1 ! a $end\n$enddefinitions $end\n#1\nb2 !\n"));
    struct Row {
        std::vector<std::string> args;
        int rc;
        const char* message;
    };
    const std::vector<Row> rows = {
        {{"from-vcd", bad, dir.file("o")}, 1, "bad.vcd: line 4: bad value character '2'"},
        {{"from-vcd", dir.file("missing.vcd"), dir.file("o")}, 1, "missing.vcd"},
        {{"from-vcd", kSample}, 2, "needs IN.vcd and OUT.qwax"},
        {{"from-vcd", kSample, dir.file("o"), "--method", "6"}, 2, "bad value for --method: 6"},
        {{"from-vcd", kSample, dir.file("o"), "--block-size", "5000"}, 2, "--block-size must be a power of two"},
        {{"from-vcd", kSample, dir.file("o"), "--order", "0x11223344"}, 2, "--order must be"},
        {{"from-vcd", kSample, dir.file("o"), "--vectors", "wide"}, 2, "--vectors must be"},
        {{"from-vcd", kSample, dir.file("o"), "--config", "34"}, 2, "bad value for --config: 34"},
        {{"from-vcd", kSample, dir.file("o"), "--inline", "15"}, 2, "bad value for --inline"},
        {{"from-vcd", kSample, dir.file("o"), "--bogus", "1"}, 2, "unexpected argument: --bogus"},
        {{"bulk", dir.file("o"), "--signals", "3"}, 2, "bulk needs OUT.qwax, --signals N and --changes M"},
        {{"bulk", dir.file("o"), "--signals", "0", "--changes", "5"}, 2, "--signals must be at least 1"},
        {{"bulk", dir.file("o"), "--signals", "2", "--changes", "5", "--span", "0x8000000000000000"}, 1, "below 2^62"},
        {{"bulk", dir.file("no/such/dir/o"), "--signals", "2", "--changes", "5"}, 1, "cannot create"},
    };
    for (const Row& r : rows) {
        std::string err;
        EXPECT_EQ(RunCommand(r.args, err), r.rc) << r.args[0] << " " << err;
        EXPECT_NE(err.find(r.message), std::string::npos) << err;
    }
}

TEST(QwaxgenBulk, DeterministicStreamedAndSpilled) {
    BulkOptions o;
    o.signals = 20;
    o.changes = 5000;
    o.seed = 7;
    o.sessions = 3;
    o.blocks.method = 3;
    File20 mem(BulkHeader(o));
    const BulkSummary sum = WriteBulk(mem, o);
    const Bytes image = mem.build();

    // The command spills the same bytes; another seed makes another file.
    qwrtest::TempDir dir;
    std::string err;
    ASSERT_EQ(RunCommand({"bulk", dir.file("a.qwax"), "--signals", "20", "--changes", "5000", "--seed", "7", "--sessions",
                          "3", "--method", "3"},
                         err),
              0)
        << err;
    EXPECT_EQ(ReadBytes(dir.file("a.qwax")), image);
    BulkOptions other = o;
    other.seed = 8;
    File20 mem2(BulkHeader(other));
    WriteBulk(mem2, other);
    EXPECT_NE(mem2.build(), image);

    // About the value changes asked for, every kind, three sessions.
    EXPECT_GT(sum.changes, 4000u);
    EXPECT_LT(sum.changes, 6000u);
    EXPECT_EQ(sum.sessions.size(), 3u);
    const Header20& h = mem.header();
    EXPECT_EQ(h.flush().get(hdr_flush::total_session_count), 3u);
    for (size_t k = 0; k < kBulkKinds; ++k) {
        EXPECT_EQ(sum.kinds[k], static_cast<BulkKind>(k));
        EXPECT_GT(sum.changes_by_kind[k], 0u) << k;
    }

    // Each kind's first node starts with its pattern (and prefix).
    const Bytes heads[kBulkKinds] = {{kPatClock}, {kPatScalar}, {kPatBus, 0, 8, 0, 0, 0}, {kPatAB, 0, 32, 0, 0, 0},
                                     {kPatAB, 0, 64, 0, 0, 0}, {kPatAB, 0, 0, 4, 0, 0}, {kPatReal}};
    for (size_t k = 0; k < kBulkKinds; ++k) {
        const NodeRef& n = sum.first_nodes[k];
        ASSERT_EQ(n.idcode, k + 1);
        EXPECT_GT(n.count, 0u);
        EXPECT_EQ(NodeBytes(image, h, sum.sessions, n, heads[k].size()), heads[k]) << k;
    }
}

TEST(QwaxgenBulk, StreamedSessionsKeepTheLayout) {
    // The same value changes with the blocks appended at each session's end
    // and at finish(): the same file.
    auto make = [](bool stream) {
        File20 file(Header20(2, kHalfSwapOrder));
        VcFileOptions o;
        o.stream_sessions = stream;
        o.vc_counts = VcCountForm::Word;
        VcFileBuilder b(file, o);
        for (uint64_t s = 0; s < 3; ++s) {
            b.begin_session(s * 100000, s * 100000 + 100000);
            std::vector<VcChange> many;
            for (uint64_t i = 0; i < 40000; ++i) many.push_back(Scalar(s * 100000 + i, static_cast<uint8_t>(i & 1)));
            b.add_node(1, {{ScalarRun(many)}});
            b.add_chain_node(2, {{ScalarRun({Scalar(s * 100000 + 5, 1)})}});
            b.end_session();
        }
        b.finish();
        return file.build();
    };
    const Bytes whole = make(false);
    EXPECT_EQ(make(true), whole);

    // A chain record of a session already in the file cannot be redirected.
    File20 file;
    VcFileOptions o;
    o.stream_sessions = true;
    VcFileBuilder b(file, o);
    b.begin_session(0, 10);
    NavOptions wide;
    wide.delta_code = 2;
    const NodeRef a = b.add_node(1, {{ScalarRun({Scalar(1, 1)})}}, wide);
    const NodeRef c = b.add_node(1, {{ScalarRun({Scalar(2, 0)})}});
    b.end_session();
    EXPECT_THROW(b.redirect_chain(a, c), std::logic_error);
}

TEST(QwaxgenBulk, DumpOfTheSameWaveform) {
    // The dump holds the file's signals (names, widths, reals) and, signal by
    // signal, as many value changes as the file's nodes, in time order.
    BulkOptions o;
    o.signals = 40;
    o.changes = 20000;
    o.seed = 3;
    o.sessions = 2;
    o.keep_nodes = true;
    std::ostringstream vcd;
    o.vcd = &vcd;
    File20 mem(BulkHeader(o));
    const BulkSummary sum = WriteBulk(mem, o);

    VcdDump dump;
    std::string error;
    ASSERT_TRUE(ParseVcd(vcd.str(), dump, error)) << error;
    ASSERT_EQ(dump.signals.size(), 40u);
    EXPECT_EQ(dump.change_count, sum.changes);
    std::vector<uint64_t> counts(40);
    for (const NodeRef& n : sum.nodes) counts.at(n.idcode - 1) += n.count;
    const uint32_t widths[kBulkKinds] = {1, 1, 8, 32, 64, 1024, 64};  // reals: "$var real 64"
    for (size_t i = 0; i < 40; ++i) {
        const VcdSignal& s = dump.signals[i];
        EXPECT_EQ(s.code, BulkVcdCode(i));
        EXPECT_EQ(s.changes.size(), counts[i]) << i;
        EXPECT_EQ(s.real, sum.kinds[i] == BulkKind::Real) << i;
        EXPECT_EQ(s.width, widths[static_cast<size_t>(sum.kinds[i])]) << i;
        for (size_t k = 1; k < s.changes.size(); ++k) ASSERT_LT(s.changes[k - 1].time, s.changes[k].time) << i;
    }
    // Clocks alternate; the 32-bit bus has some x or z bits (one value in 64).
    const VcdSignal& clk = dump.signals[0];
    for (size_t k = 1; k < clk.changes.size(); ++k) ASSERT_NE(clk.changes[k].bits, clk.changes[k - 1].bits);
    EXPECT_TRUE(dump.signals[3].four_state());
    EXPECT_EQ(dump.vars[5].name, "b1k_5");
    EXPECT_EQ(VcdScopePath(dump.scopes, dump.vars[5].scope), "bulk.g0");
}

TEST(QwaxgenBulk, WideTreeNestsLeafScopesByDigits) {
    // Two signals per leaf scope, leaf scopes three levels below "bulk"
    // under scopes of three children: the dump's scope of each signal is the
    // path BulkScopePath names, and the file's tree the same shape.
    BulkOptions o;
    o.signals = 40;
    o.changes = 2000;
    o.sessions = 1;
    o.scope_vars = 2;
    o.scope_depth = 3;
    o.scope_fanout = 3;
    EXPECT_EQ(BulkScopePath(o, 0), (std::vector<std::string>{"s0", "s0", "g0"}));
    EXPECT_EQ(BulkScopePath(o, 15), (std::vector<std::string>{"s0", "s2", "g7"}));
    EXPECT_EQ(BulkScopePath(o, 39), (std::vector<std::string>{"s2", "s0", "g19"}));
    std::ostringstream vcd;
    o.vcd = &vcd;
    File20 mem(BulkHeader(o));
    WriteBulk(mem, o);
    VcdDump dump;
    std::string error;
    ASSERT_TRUE(ParseVcd(vcd.str(), dump, error)) << error;
    ASSERT_EQ(dump.vars.size(), 40u);
    for (size_t i = 0; i < 40; ++i) {
        std::string want = "bulk";
        for (const std::string& s : BulkScopePath(o, i)) want += "." + s;
        EXPECT_EQ(VcdScopePath(dump.scopes, dump.vars[i].scope), want) << i;
    }
    // 20 leaf scopes, their 7 parents (three leaves each), 3 scopes above
    // those and the top scope.
    EXPECT_EQ(dump.scopes.size(), 1u + 20u + 3u + 7u);
    o.scope_fanout = 1;
    o.vcd = nullptr;
    File20 bad(BulkHeader(o));
    EXPECT_THROW(WriteBulk(bad, o), std::invalid_argument);
}
