// More seeds of the seed maker (see seed_files.h), written with qwaxgen from
// the byte layouts. Each file is small (a few KB) and comes in more than
// one byte order where its kind has them.
#include "seed_files.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "live_members.h"
#include "qwaxgen.h"
#include "qwaxgen_composite.h"
#include "qwaxgen_containers.h"
#include "qwaxgen_fieldtype.h"
#include "qwaxgen_kinds.h"
#include "qwaxgen_mdf.h"
#include "qwaxgen_qze.h"
#include "qwaxgen_recordings.h"
#include "qwaxgen_records.h"
#include "qwaxgen_sidetables.h"
#include "qwaxgen_session.h"
#include "qwaxgen_splitlive.h"
#include "qwaxgen_vc1x_forms.h"

namespace qwrfuzz {
namespace {

using namespace qwaxgen;

void Save(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ---- clocks beside values in chain records -----------------------------------------------------

// Scalar clocks whose nodes alternate between runs with repeats, whose
// navigation records carry the clock extension (clock-encoded, 39, or
// not), and a few values kept in the chain record itself; repeat counts in
// the nibble, a byte and two bytes, an X after a repeat. Two sessions, the
// second past 2^32.
Bytes ChainClocksFile(uint32_t order, uint8_t minor, bool encoded) {
    File20 file{Header20(2, order)};
    file.header().set_version(2, minor);
    file.header().fixed().set(hdr_fixed::beta_bc1_clk, 1);
    TreeBuilder tree;
    tree.scope("top");
    tree.var("clk", kVarWire, 1);
    tree.var("clk2", kVarWire, 2);
    tree.up();
    WriteTrees(file, {tree.build()});
    VcFileOptions o;
    o.max_idcode = 2;
    VcFileBuilder b(file, o);
    const uint64_t bases[] = {10, (uint64_t{1} << 32) + 5};
    for (unsigned s = 0; s < 2; ++s) {
        const uint64_t start = bases[s];
        b.begin_session(start, start + 1900);
        // Three edges, a repeat and (x) an X after it.
        auto clock = [&](uint32_t id, uint64_t t0, uint32_t repeat, int code, bool x) {
            std::vector<VcChange> c = {Scalar(t0, 0), Scalar(t0 + 3, 1), Scalar(t0 + 8, 0), RepeatRecord(repeat, code)};
            std::vector<uint64_t> times = {t0, t0 + 3, t0 + 8};
            ExpandRepeat(times, repeat);
            if (x) c.push_back(Scalar(times.back() + 2, 2));
            NavOptions n;
            n.extension = Bc1ClockExtension(encoded ? 39 : 0, repeat > 2 ? repeat - 2 : 0, order);
            b.add_node(id, {{ScalarRun(c)}}, n);
        };
        // Values in the chain record: up to 14.
        auto inline_values = [&](uint32_t id, uint64_t t0, unsigned count) {
            std::vector<VcChange> c;
            for (unsigned k = 0; k < count; ++k) c.push_back(Scalar(t0 + 2 * k, static_cast<uint8_t>((k + s) % 4)));
            b.add_chain_node(id, {{ScalarRun(c)}});
        };
        inline_values(1, start + 1, 3);
        clock(1, start + 20, 9, -1, s == 1);
        inline_values(1, start + 300, 14);
        clock(1, start + 400, 200, 0, false);
        clock(1, start + 1100, 300 + 100 * s, 1, true);
        clock(2, start + 2, 4, -1, true);
        inline_values(2, start + 100, 1);
        clock(2, start + 200, 60, -1, false);
        b.end_session();
    }
    b.finish();
    return file.build();
}

// ---- dump-off ranges, many sessions, strings, changes at one time ----------------------------

// Short vars (scalars, a 3-bit n-byte bus), a string var and a real over
// `sessions` sessions, with sequence numbers: several value changes at one
// time (numbered up), texts of a few lengths (the empty one too), the
// dumping stopped and started again (the switches of idcode 0) in the first
// session, across the middle sessions and stopped for good in the last;
// from 2.3 on, some nodes kept in their chain records.
Bytes SessionsFile(uint32_t order, uint8_t minor, unsigned sessions, uint64_t base) {
    File20 file{Header20(2, order)};
    file.header().set_version(2, minor);
    TreeBuilder tree;
    tree.scope("top");
    tree.var("a", kVarWire, 1);
    tree.var("b", kVarWire, 2);
    tree.var("v", kVarReg, 3, 2, 0);
    Var text;
    text.name = "t";
    text.type = 63;
    text.idcode = 4;
    tree.var(text);
    tree.scope("sub");
    tree.var("c", kVarWire, 5);
    tree.var("r", kVarReal, 6);
    tree.last_var().bytes_per_bit = 3;
    tree.up();
    tree.up();
    WriteTrees(file, {tree.build()});
    VcFileOptions o;
    o.seq_nums = true;
    o.max_idcode = 6;
    VcFileBuilder b(file, o);
    const char* const texts[] = {"", "a", "go", "stop", "a longer text"};
    uint32_t seq = 1;
    const uint64_t span = 40;
    for (unsigned k = 0; k < sessions; ++k) {
        const uint64_t t0 = base + k * span;
        b.begin_session(t0, t0 + span - 1);
        // Two or three changes at one time, then single ones.
        std::vector<VcChange> a = {Scalar(t0, k % 2, seq), Scalar(t0, 1 - k % 2, seq + 1)};
        if (k % 3 == 0) a.push_back(Scalar(t0, 2, seq + 2));
        a.push_back(Scalar(t0 + 7, static_cast<uint8_t>(k % 4), seq + 3));
        std::vector<VcChange> c = {Scalar(t0 + 1, 0, seq + 4), Scalar(t0 + 9, 1, seq + 5), Scalar(t0 + 9, 3, seq + 6)};
        std::vector<VcChange> v = {BusValue(t0 + 2, {static_cast<uint8_t>(k & 1), 1, 0}, seq + 7),
                                   BusValue(t0 + 2, {0, static_cast<uint8_t>(k % 4), 1}, seq + 8)};
        std::vector<VcChange> t = {TextValue(t0 + 3, texts[k % 5], seq + 9), TextValue(t0 + 3, texts[(k + 2) % 5], seq + 10)};
        // A real: in its own runs from 2.3 on, before that as n-byte values
        // of one 8-byte unit (the double's bytes in host form).
        const double real = k * 0.5 - 3;
        Bytes unit(sizeof real);
        std::memcpy(unit.data(), &real, sizeof real);
        const VcRun r = minor >= 3 ? RealRun({RealValue(t0 + 5, real, seq + 11)})
                                   : BusRun(4, sizeof real, {BusValue(t0 + 5, unit, seq + 11)}, 3);
        seq += 12;
        b.add_node(1, {{ScalarRun(a)}});
        if (minor >= 3 && k % 2) b.add_chain_node(5, {{ScalarRun(c)}});
        else b.add_node(5, {{ScalarRun(c)}});
        if (k % 4 != 3) b.add_node(3, {{BusRun(4, 3, v)}});
        b.add_node(4, {{StringRun(t)}});
        if (k % 2 == 0) b.add_node(6, {{r}});
        if (k % 5 == 1) b.add_node(2, {{ScalarRun({Scalar(t0 + 4, 1, seq), Scalar(t0 + 4, 0, seq + 1)})}});
        seq += 2;
        // The dump switches: a stop and a start in the first session, a stop
        // in the middle one that the session after it ends, a stop for good
        // in the last; the header counts every stop.
        const uint32_t stops = sessions > 2 ? 3 : 2;
        if (k == 0) b.add_dump_switches({{t0 + 4, 1}, {t0 + 6, 0}, {t0 + 10, 1}, {t0 + 10, 0}}, stops);
        else if (k == sessions / 2) b.add_dump_switches({{t0 + 20, 1}, {t0 + 25, 1}}, stops);
        else if (k == sessions / 2 + 1) b.add_dump_switches({{t0 + 8, 0}}, stops);
        else if (k + 1 == sessions) b.add_dump_switches({{t0 + 30, 1}}, stops);
        b.end_session();
    }
    b.finish();
    return file.build();
}

// ---- re-read groups ----------------------------------------------------------------------------

// A dump in which vars of one name are dumped again: each group's master
// holds the first span of time and each later member takes over with the
// value held; a/b buses (speed-up values in their chain records from 2.3 on)
// and scalars, a real, a plain var; several sessions, one named in the
// redundant block list; the re-read flag set.
Bytes RereadFile(uint32_t order, uint8_t minor, int speed_up, unsigned method) {
    std::string text = "$timescale 1ns $end\n$scope module top $end\n";
    struct V {
        const char* decl;
        const char* name;
        unsigned width;
    };
    const V vars[] = {{"reg 12", "g", 12}, {"wire 1", "c", 1}, {"reg 12", "g", 12}, {"real 64", "r", 64},
                      {"wire 1", "c", 1},  {"reg 12", "g", 12}, {"reg 5", "p", 5},   {"real 64", "r", 64}};
    const size_t n = std::size(vars);
    for (size_t i = 0; i < n; ++i)
        text += std::string("$var ") + vars[i].decl + " v" + std::to_string(i) + " " + vars[i].name + " $end\n";
    text += "$upscope $end\n$enddefinitions $end\n";
    // Owner of each name by time step: the first member, then the next.
    auto owner = [&](size_t i, unsigned k) {
        size_t first = n, rank = 0, count = 0;
        for (size_t j = 0; j < n; ++j)
            if (std::string(vars[j].name) == vars[i].name) {
                if (first == n) first = j;
                if (j < i) ++rank;
                ++count;
            }
        return count == 1 || rank == std::min<size_t>(k / 8, count - 1);
    };
    uint32_t x = 0x2545f491u ^ order;
    std::vector<std::string> held(n);
    const uint64_t base = minor >= 3 ? (uint64_t{1} << 32) - 40 : 3;
    for (unsigned k = 0; k < 24; ++k) {
        std::string lines;
        for (size_t i = 0; i < n; ++i) {
            if (!owner(i, k)) continue;
            x = x * 1664525u + 1013904223u;
            if (k % 8 != 0 && (x >> 28) % 3 == 0) continue;
            const std::string code = "v" + std::to_string(i);
            std::string v;
            if (vars[i].width == 1) v = std::string(1, "01xz"[(x >> 20) % 4]) + code;
            else if (vars[i].width == 64) v = "r" + std::to_string(static_cast<int>((x >> 16) % 200) - 100) + ".5 " + code;
            else {
                v = "b";
                for (unsigned b = 0; b < vars[i].width; ++b) v += "01x0z1"[(x >> (b % 24)) % 6];
                v += " " + code;
            }
            // A member taking over starts with the value its name holds.
            if (k % 8 == 0 && k > 0) {
                for (size_t j = 0; j < i; ++j)
                    if (std::string(vars[j].name) == vars[i].name && !held[j].empty())
                        v = held[j].substr(0, held[j].size() - ("v" + std::to_string(j)).size()) + code;
            }
            if (v == held[i]) continue;
            held[i] = v;
            lines += v + "\n";
        }
        if (!lines.empty()) text += "#" + std::to_string(base + k * 7 + (k >= 13 ? 70000 : 0)) + "\n" + lines;
    }
    text += "#" + std::to_string(base + 24 * 7 + 70001) + "\n";
    VcdDump dump;
    std::string err;
    if (!ParseVcd(text, dump, err)) {
        std::fprintf(stderr, "re-read seed: %s\n", err.c_str());
        std::exit(1);
    }
    FromVcdOptions o;
    o.blocks.order = order;
    o.blocks.method = method;
    o.version = std::make_pair(uint8_t{2}, minor);
    o.session_changes = 14;
    o.speed_up = minor >= 3 ? speed_up : 0;
    o.redundant_sessions = {1};
    VcdConversion c = ConvertVcd(dump, o);
    c.file.header().fixed().set(hdr_fixed::has_extend_close, 1);
    c.file.header().extend_close().set(hdr_xclose::has_reread_dumping, 1);
    return c.file.build();
}

// ---- SystemC vars with field types, TLM and FRD lists ------------------------------------------

// SystemC vars of a C array, a FIFO, a struct (of a bit and the C array), a
// TLM FIFO and a fixed-point base, their field types, the TLM list naming
// the TLM FIFO's data vars and an FRD list; value changes of some members.
Bytes SystemCFile(uint32_t order) {
    File20 file{Header20(2, order)};
    file.header().set_version(2, 3);
    file.header().flush().set(hdr_flush::has_systemc_var, 1);
    TreeBuilder t;
    t.scope("top");
    struct Sc {
        const char* name;
        int32_t idcode, ft;
    };
    const Sc scs[] = {{"m", 20, 310}, {"q", 30, 311}, {"st", 40, 312}, {"t", 50, 320}, {"fx", 70, 313}};
    for (const Sc& sc : scs) {
        Var v;
        v.name = sc.name;
        v.type = 40;
        v.idcode = sc.idcode;
        v.extra = ExtraScPlain(sc.ft);
        t.var(v);
    }
    t.var("last", kVarWire, 110);
    t.up();
    WriteTrees(file, {t.build()});
    VcFileOptions o;
    o.max_idcode = 110;
    VcFileBuilder b(file, o);
    b.begin_session(5, 400);
    for (uint32_t id : {20u, 21u, 31u, 41u, 60u, 110u}) {
        std::vector<VcChange> ch;
        for (uint64_t k = 0; k < 6; ++k) ch.push_back(Scalar(5 + k * (3 + id % 7), static_cast<uint8_t>((k + id) % 4)));
        b.add_node(id, {{ScalarRun(ch)}});
    }
    b.end_session();
    b.finish();
    FieldArea area;
    for (const Bytes& r : {FtCArray({310}, 0, 4, 4, order), FtFifo({311}, 0, 2, 5, order),
                           FtStruct(4, {312}, 2, {{0, "p"}, {310, "arr"}}, order), FtTlmFifo({320}, 0, order),
                           FtScFix({313}, 0, 16, 8, order), FtScBase({314}, 0, 12, order)}) {
        area.stream.insert(area.stream.end(), r.begin(), r.end());
    }
    AppendFieldArea(file, area);
    Header20& h = file.header();
    const BlockSpec row = BlockConfigSpec(EffectiveBlockConfig(h), kBufSide, HeaderBlockInfoOf(h));
    const TlmRecord fifo{50, {60, 61}, false};
    const TlmRecord empty{30, {}, true};
    h.close().set(hdr_close::tlm_list_uoff,
                  file.append(EncodeSideBlocks({EncodeTlmRecord(fifo, order, false), EncodeTlmRecord(empty, order, false)},
                                               row, order)));
    const bool eight = h.fixed().get(hdr_fixed::tlist_value_is_8b) == 1;
    h.close().set(hdr_close::frd_list_uoff,
                  file.append(EncodeSideBlocks({EncodeFrdEntries({{20, 21}, {110, 60}}, order, eight)}, row, order)));
    return file.build();
}


// ---- 1.x files with an execution trace --------------------------------------------------------

Rec1x Small(uint64_t t, uint8_t v) {
    Rec1x r;
    r.time = t;
    r.small = v;
    return r;
}

ExeRec1x Exe(uint64_t t, uint32_t seq, uint8_t type, std::optional<uint32_t> line, std::string file,
             std::string scope, std::string arg) {
    ExeRec1x r;
    r.time = t;
    r.seq = seq;
    r.type = type;
    r.line = line;
    r.file = std::move(file);
    r.scope = std::move(scope);
    r.arg = std::move(arg);
    return r;
}

// Two vars with value changes and the trace's chain in the slot of id 0:
// three segments (several events of one time, a record without its line,
// times past 2^16 and 2^32 in the newest), values in blocks of 64 bytes.
Bytes ExeTraceFile(uint32_t order, unsigned minor, bool compressed) {
    VcData1x vc(order, minor, 64);
    ExeSeg1x s1;
    s1.recs = {Exe(20, 2, 1, 12, "top.v", "top", ""), Exe(20, 1, 0, 10, "top.v", "top.u1", "a=1"),
               Exe(5, 1, 2, 3, "lib.v", "top", "")};
    const uint64_t e1 = AddExeSeg1x(vc, order, minor, s1);
    Seg1x v1;
    v1.recs = {Small(300, 1), Small(40, 0), Small(20, 1)};
    const uint64_t p1 = vc.add(v1);
    ExeSeg1x s2;
    s2.recs = {Exe(70000, 1, 3, std::nullopt, "top.v", "top.u2", "x"), Exe(400, 3, 1, 70000, "top.v", "top", ""),
               Exe(400, 2, 0, 200, "sub.v", "top.u2", "b=0")};
    const uint64_t e2 = AddExeSeg1x(vc, order, minor, s2, e1);
    Seg1x v2;
    v2.bit_size = 4;
    Rec1x w;
    w.time = 50;
    w.value = Bytes{1, 0, 3, 2};
    Rec1x w2 = w;
    w2.time = 90000;
    w2.value = Bytes{0, 1, 1, 0};
    v2.recs = {w2, w};
    const uint64_t p2 = vc.add(v2);
    ExeSeg1x s3;
    s3.recs = {Exe((uint64_t{1} << 32) + 9, 1, 2, 5, "end.v", "top", "")};
    const uint64_t e3 = AddExeSeg1x(vc, order, minor, s3, e2);

    File1x f(order, minor);
    auto& p = f.header().part();
    if (minor >= 7) {
        p.set(v1_hdr::unique_var_count, 3).set(v1_hdr::max_str_base_no, 3);
        p.set(v1_hdr::min_xtag, uint64_t{0}).set(v1_hdr::max_xtag, (uint64_t{1} << 32) + 100);
    } else {
        p.set(v1_old::unique_var_count, 3).set(v1_old::max_str_base_no, 3);
    }
    Tree1x t = f.tree();
    t.scope(0, "top");
    if (minor >= 6) {
        t.var_c(2, 1, 1, std::nullopt, std::nullopt, "a");
        t.var_c(2, 1, 2, 3, 0, "b");
    } else {
        t.var_a(2, 1, 1, std::nullopt, std::nullopt, "a");
        t.var_a(2, 1, 2, 3, 0, "b");
    }
    t.upscope();
    f.add_tree(TreeData1x{t.records(), 3,
                          {static_cast<uint32_t>(e3), static_cast<uint32_t>(p1), static_cast<uint32_t>(p2)},
                          {}, 0, {}, {}});
    vc.place(f, compressed);
    return f.encode();
}

// ---- split sets ---------------------------------------------------------------------------------

// A main file and its split value-change files: a scalar and a 70-bit bus
// in the main file, an 8-bit bus in the first split file, a real (and in a
// set of two a 3-bit bus) in the last; each file with its own sessions over
// the set's span.
struct SplitSet {
    Bytes main;                // the data file (with the merged region when merged)
    std::vector<Bytes> splits; // the split files (none when merged)
    std::vector<std::pair<std::string, Bytes>> companions;          // of a live main file
    std::vector<std::vector<std::pair<std::string, Bytes>>> split_companions;  // of each live split file
};

SplitSet MakeSplitSet(uint8_t minor, uint32_t order, unsigned nsplit, bool merged, bool live, unsigned method) {
    BlockOptions bo;
    bo.order = order;
    bo.method = method;
    bo.block_size = 0x4000;
    Header20 h = MakeHeader(bo);
    h.set_version(2, minor);
    if (live) h.set_live(2, true);
    h.extend_close().set(hdr_xclose::number_of_vc_qwax, nsplit);
    struct V {
        uint32_t id;
        unsigned file;
        int kind;  // 0 scalar, 1 bus, 2 real
        uint32_t bits;
    };
    std::vector<V> vars = {{1, 0, 0, 1}, {2, 0, 1, 70}, {3, 1, 1, 8}, {4, nsplit, 2, 64}};
    if (nsplit > 1) vars.push_back({5, nsplit, 1, 3});
    TreeBuilder t;
    t.scope("top");
    for (const V& v : vars) {
        Var r;
        r.name = "v" + std::to_string(v.id);
        r.idcode = v.id;
        if (v.kind == 0) r.type = kVarWire;
        else if (v.kind == 2) r.type = kVarReal, r.bytes_per_bit = 3;
        else r.type = kVarReg, r.lbit = static_cast<int32_t>(v.bits - 1);
        t.var(std::move(r));
    }
    t.up();
    File20 main(h);
    TreeWriteOptions to;
    to.live = live;
    const WrittenTrees trees = WriteTrees(main, {t.build()}, to);
    VcFileOptions opts;
    opts.max_idcode = static_cast<uint32_t>(vars.size());
    opts.live = live;
    const uint64_t spans[3][4] = {{0, 300, 700, 1000}, {0, 450, 1000, 1000}, {100, 600, 1000, 1000}};
    auto fill = [&](VcFileBuilder& b, unsigned f) {
        const uint64_t* cut = spans[f % 3];
        for (int s = 0; s < 3 && cut[s] < cut[s + 1]; ++s) {
            b.begin_session(cut[s], cut[s + 1]);
            for (const V& v : vars) {
                if (v.file != f) continue;
                std::vector<VcChange> c;
                for (uint64_t k = 0, at = cut[s] + 1 + v.id; k < 5 && at < cut[s + 1]; ++k, at += 17 * v.id + 3) {
                    if (v.kind == 0) c.push_back(Scalar(at, static_cast<uint8_t>((k + v.id) % 4)));
                    else if (v.kind == 2 && minor >= 3) c.push_back(RealValue(at, 0.5 * static_cast<double>(k) - 1.25));
                    else if (v.kind == 2) {
                        // Files before 2.3 keep a real as an 8-byte value in one unit.
                        const double d = 0.5 * static_cast<double>(k) - 1.25;
                        Bytes raw(sizeof d);
                        std::memcpy(raw.data(), &d, sizeof d);
                        c.push_back(BusValue(at, raw));
                    }
                    else {
                        Bytes val(v.bits);
                        for (uint32_t i = 0; i < v.bits; ++i) val[i] = static_cast<uint8_t>((i * 7 + k * 3 + s) % 4);
                        c.push_back(BusValue(at, val));
                    }
                }
                if (c.empty()) continue;
                VcSegment seg;
                seg.runs.push_back(v.kind == 0                  ? ScalarRun(c)
                                   : v.kind == 2 && minor >= 3 ? RealRun(c)
                                   : v.kind == 2               ? BusRun(kPatBus, 8, c, 3)
                                                               : BusRun(kPatBus, v.bits, c));
                // Short nodes of the main file in their chain records (from 2.3 on).
                if (minor >= 3 && f == 0 && c.size() <= 3) b.add_chain_node(v.id, seg);
                else b.add_node(v.id, seg);
            }
            b.end_session();
        }
    };
    SplitSet out;
    std::vector<std::pair<uint32_t, ChainLogEntry>> entries;
    for (unsigned f = 1; f <= nsplit; ++f) {
        File20 scratch(h);
        VcFileOptions so = opts;
        so.live = false;
        VcFileBuilder b(scratch, so);
        fill(b, f);
        b.finish();
        if (live) {
            Bytes slist;
            out.splits.push_back(EncodeLiveSplitVcFile(main.header(), scratch, b, slist));
            out.split_companions.push_back({{".slist", slist}, {".chain", CompanionImage(main.header(), Bytes{})}});
        } else {
            out.splits.push_back(EncodeSplitVcFile(main.header(), scratch, b));
        }
        for (const auto& e : SplitChainLogEntries(b, static_cast<uint8_t>(f))) entries.push_back(e);
    }
    VcFileBuilder data(main, opts);
    fill(data, 0);
    for (const auto& [id, e] : entries) data.set_chain_log_entry(id, e);
    data.finish();
    main.header().set_time_range(0, 0, 0, 1000);
    if (live) {
        out.companions = data.companions();
        out.companions.emplace_back(".tlist", LiveTreeListFile(main.header(), trees.tree_list));
        bool chain = false;
        for (const auto& c : out.companions) chain = chain || c.first == kChainSuffix;
        if (!chain) out.companions.emplace_back(kChainSuffix, CompanionImage(main.header(), Bytes{}));
    }
    if (merged) {
        main.header().extend_close().set(hdr_xclose::merged_file_off, main.end());
        out.main = main.build();
        AppendMergedRegion(out.main, out.splits);
        out.splits.clear();
    } else {
        out.main = main.build();
    }
    return out;
}

// The live target's members of a finished split set (and its containers).
void PutSet(Bytes& in, const SplitSet& set, LiveWrite how, bool lock) {
    EncodeLiveMember(in, 0, how, set.main);
    for (const auto& [suffix, bytes] : set.companions) {
        const int name = LiveNameIndex(suffix);
        if (name >= 0) EncodeLiveMember(in, name, how, bytes);
    }
    if (lock) EncodeLiveMember(in, LiveNameIndex(".lock"), how, Bytes{});
    for (size_t i = 0; i < set.splits.size(); ++i) {
        const std::string split = i == 0 ? ".01.qwaxvc" : ".02.qwaxvc";
        EncodeLiveMember(in, LiveNameIndex(split), how, set.splits[i]);
        if (i < set.split_companions.size())
            for (const auto& [suffix, bytes] : set.split_companions[i])
                EncodeLiveMember(in, LiveNameIndex(split + suffix), how, bytes);
        if (lock) EncodeLiveMember(in, LiveNameIndex(split + ".lock"), how, Bytes{});
    }
}

// A small finished 2.3 file of one bus var whose values differ by `salt`,
// over [from, from + 500).
Bytes SmallFile(uint32_t order, uint64_t from, uint8_t salt) {
    File20 f{Header20(2, order)};
    f.header().set_version(2, 3);
    TreeBuilder t;
    t.scope("top").var("clk", kVarWire, 1).var("d", kVarReg, 2, 7, 0).up();
    WriteTrees(f, {t.build()});
    VcFileBuilder b(f);
    b.begin_session(from, from + 500);
    std::vector<VcChange> clk, d;
    for (uint64_t k = 0; k < 8; ++k) {
        clk.push_back(Scalar(from + 5 + 40 * k, static_cast<uint8_t>(k & 1)));
        Bytes v(8);
        for (size_t i = 0; i < 8; ++i) v[i] = static_cast<uint8_t>(((k + salt) >> (i % 3)) & 1);
        d.push_back(BusValue(from + 7 + 45 * k, v));
    }
    b.add_node(1, {{ScalarRun(clk)}});
    b.add_node(2, {{BusRun(kPatBus, 8, d)}});
    b.end_session();
    b.finish();
    return f.build();
}

// ---- computed vars ------------------------------------------------------------------------------

// Own-formula bytes: operands (0x81 + one byte, 0x82 + two bytes,
// little-endian) and operator codes in postfix order.
Bytes Operand(uint32_t id) {
    if (id < 0x100) return Bytes{0x81, static_cast<uint8_t>(id)};
    return Bytes{0x82, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A computed file of type file_type: recorded vars 10, 11 (scalars) and 12
// ([3:0]); computed vars with their own formulas (AND, NOT, bit select,
// part select, a var wider than 255) and middle vars, or (qze) every computed
// var's expression in the QZE area with its offset table.
Bytes ComputedVarsFile(uint8_t file_type, uint32_t order, bool qze) {
    File20 file{Header20(2, order)};
    file.header().set_version(2, 3);
    file.header().fixed().set(hdr_fixed::file_type, file_type);
    TreeBuilder t;
    t.scope("top");
    auto var = [&](uint32_t id, uint8_t type, int32_t l, Bytes formula, const char* prefix) {
        Var v;
        v.name = prefix + std::to_string(id);
        v.type = type;
        v.idcode = id;
        v.lbit = l;
        v.computed_descriptor = std::move(formula);
        t.var(v);
    };
    var(10, kVarWire, 0, {}, "r");
    var(11, kVarWire, 0, {}, "r");
    var(12, kVarWire, 3, {}, "r");
    var(300, kVarWire, 0, {}, "r");
    const uint8_t c = kVarWire | kVarComputed, m = kVarWire | kVarMiddle;
    var(20, c, 0, qze ? Bytes{} : Cat({Operand(10), Operand(11), Bytes{66}}), "c");            // AND
    var(21, c, 0, qze ? Bytes{} : Cat({Operand(10), Bytes{1}}), "c");                           // NOT
    var(22, c, 0, qze ? Bytes{} : Cat({Operand(12), Operand(2), Bytes{72}}), "c");              // bit 2
    var(23, c, 2, qze ? Bytes{} : Cat({Operand(12), Operand(3), Operand(1), Bytes{73}}), "c");  // [3:1]
    var(24, c, 0, qze ? Bytes{} : Cat({Operand(300), Operand(21), Bytes{68}}), "c");            // OR
    var(30, m, 0, Operand(10), "m");
    var(31, m, 0, Cat({Operand(12), Operand(1)}), "m");
    t.up();
    WriteTrees(file, {t.build()});
    VcFileBuilder b(file);
    b.begin_session(0, 400);
    for (uint32_t id : {10u, 11u, 300u}) {
        std::vector<VcChange> ch;
        for (uint64_t k = 0; k < 6; ++k) ch.push_back(Scalar(5 + k * (id % 7 + 9), static_cast<uint8_t>((k + id) % 4)));
        b.add_node(id, {{ScalarRun(ch)}});
    }
    std::vector<VcChange> bus;
    for (uint64_t k = 0; k < 5; ++k)
        bus.push_back(BusValue(8 + 31 * k, Bytes{static_cast<uint8_t>(k & 1), static_cast<uint8_t>(k % 4),
                                                 static_cast<uint8_t>((k >> 1) & 1), 1}));
    b.add_node(12, {{BusRun(kPatBus, 4, bus)}});
    b.end_session();
    if (qze) {
        const int e = order == kHostOrder ? 0 : 1;
        b.set_qze({{20, QzeWriter(e).signal(10).signal(11).op(31).end().bytes()},
                   {21, QzeWriter(e).signal(10).signal(11).op(18).op(20).end().bytes()},
                   {22, QzeWriter(e).signal(12).const_int(3).const_int(1).op(78).op(37).end().bytes()},
                   {23, QzeWriter(e).signal(10).signal(12).op(32).signal(11).op(34).end().bytes()},
                   {24, QzeWriter(e).signal(300).const_uint(2).op(20).end().bytes()}});
    }
    b.finish();
    return file.build();
}

// ---- packed data types --------------------------------------------------------------------------

PackedField Field(uint16_t dt, uint32_t offset, const char* name) {
    PackedField f;
    f.dtidcode = dt;
    f.offset = offset;
    f.name = name;
    return f;
}

// Top vars of packed types (a struct holding an array of structs and a
// union, a two-dimension array of bits, an ascending array of 64-bit
// words) with value changes in two sessions, one node pushed across a
// block end.
Bytes PackedTypesFile(uint32_t order, uint8_t minor, uint64_t base) {
    File20 file{Header20(2, order)};
    file.header().set_version(2, minor);
    TreeBuilder t;
    auto strct = [&](uint16_t id, uint32_t total, std::vector<PackedField> fields, uint8_t tag = 10) {
        PackedStruct p;
        p.tag = tag;
        p.id = id;
        p.total_size = total;
        p.name = "t" + std::to_string(id);
        p.fields = std::move(fields);
        t.data_type(DtPackedStruct(p));
    };
    auto array = [&](uint16_t id, uint16_t elem, std::vector<std::pair<int32_t, int32_t>> dims) {
        PackedArray p;
        p.id = id;
        p.elem = elem;
        for (auto [l, r] : dims) {
            PackedDim d;
            d.left = l;
            d.right = r;
            p.dims.push_back(d);
        }
        t.data_type(DtPackedArray(p));
    };
    strct(600, 32, {Field(18, 24, "a"), Field(602, 8, "b"), Field(604, 0, "u")});
    array(602, 603, {{1, 0}});
    strct(603, 8, {Field(18, 4, "x"), Field(18, 0, "y")});
    strct(604, 8, {Field(18, 0, "p"), Field(18, 0, "q")}, 12);
    array(605, 17, {{1, 0}, {3, 0}});
    array(606, 7, {{0, 1}});
    t.scope("top");
    struct Top {
        uint32_t id, bits;
        uint16_t dt;
    };
    const Top tops[] = {{1, 32, 600}, {2, 8, 605}, {3, 16, 606}, {4, 72, 0}};
    for (const Top& p : tops) {
        Var v;
        v.name = "p" + std::to_string(p.id);
        v.idcode = p.id;
        v.lbit = static_cast<int32_t>(p.bits - 1);
        v.dtidcode = p.dt;
        t.var(v);
    }
    t.up();
    WriteTrees(file, {t.build()});
    VcFileBuilder b(file);
    uint32_t x = order;
    for (int s = 0; s < 2; ++s) {
        const uint64_t start = base + 500 * static_cast<uint64_t>(s);
        b.begin_session(start, start + 499);
        for (const Top& p : tops) {
            Bytes v(p.bits, 0);
            std::vector<VcChange> ch;
            for (uint64_t k = 0; k < 12; ++k) {
                x = x * 1103515245u + 12345u;
                v[(x >> 8) % p.bits] = static_cast<uint8_t>((x >> 20) % 4);
                if (k % 3 == 2) v[(x >> 12) % (p.bits / 2)] ^= 1;
                ch.push_back(BusValue(start + 3 + k * (7 + p.id), v));
            }
            if (p.id == 3) b.leave_in_vc_block(5);
            b.add_node(p.id, {{BusRun(kPatBus, p.bits, ch)}});
        }
        b.end_session();
    }
    b.finish();
    return file.build();
}

// ---- multi-dimensional arrays and string-index runs ---------------------------------------------

// Array vars of two and three dimensions (element units of 1 and 4 bytes,
// 2- and 4-byte addresses, changes of every element), string vars whose
// runs (34, 35) hold indexes into the string area, and compressed buses
// (18, 19); bus runs with repeat records when the file has no sequence
// numbers.
Bytes ArraysFile(uint8_t minor, uint32_t order, bool seq, uint64_t base) {
    File20 file{Header20(2, order)};
    file.header().set_version(2, minor);
    const bool repeats = !seq;
    if (repeats) file.header().extend_close().set(hdr_xclose::enable_bcn_pattern, 1);
    struct Arr {
        uint32_t id;
        std::vector<std::pair<int32_t, int32_t>> dims;
        uint8_t bpb;
        uint32_t n, space;
    };
    const Arr arrays[] = {{20, {{0, 2}, {3, 0}}, 0, 3, 12}, {21, {{1, 0}, {0, 1}, {4, 2}}, 2, 8, 12},
                          {22, {{0, 40000}}, 1, 2, 40001}};
    TreeBuilder t;
    t.scope("top");
    for (const Arr& a : arrays) {
        Var v;
        v.name = "arr" + std::to_string(a.id);
        v.type = 48;
        v.idcode = a.id;
        v.lbit = static_cast<int32_t>(a.n >> a.bpb) - 1;
        v.bytes_per_bit = a.bpb;
        v.extra = ExtraMda(a.dims, 0, Bytes(size_t{1} << a.bpb, 0x5A));
        t.var(v);
    }
    for (uint32_t id : {40u, 41u}) {
        Var v;
        v.name = "str" + std::to_string(id);
        v.type = 63;
        v.idcode = id;
        v.lbit = id == 40 ? 3 : 7;
        t.var(v);
    }
    for (uint32_t id : {60u, 61u}) {
        Var v;
        v.name = "bus" + std::to_string(id);
        v.type = kVarReg;
        v.idcode = id;
        v.lbit = id == 60 ? 8 : 30;
        t.var(v);
    }
    t.up();
    WriteTrees(file, {t.build()});
    VcFileOptions o;
    o.seq_nums = seq;
    VcFileBuilder b(file, o);
    const char* texts[] = {"", "a", "idle", "busy", "READ 0x1F", "a longer text for the area"};
    for (const char* s : texts) b.add_string(s);
    uint32_t x = order ^ static_cast<uint32_t>(base);
    auto rnd = [&] {
        x = x * 1103515245u + 12345u;
        return x >> 8;
    };
    for (uint32_t s = 0; s < 2; ++s) {
        const uint64_t start = base + 1000 * s, close = start + 900;
        b.begin_session(start, close);
        for (const Arr& a : arrays) {
            std::vector<MdaRecord> recs;
            uint64_t tm = start + 1 + rnd() % 20;
            for (int k = 0; k < 8; ++k) {
                MdaRecord r;
                r.time = tm;
                r.seq = seq ? rnd() % 70000 : 0;
                r.addr = k == 3 ? 0x80000000u : k == 6 ? 0x7FFFFFFFu : rnd() % a.space;
                r.wide_addr = r.addr > 0xFFFF || k == 5;
                r.value.resize(a.n);
                for (auto& byte : r.value) byte = static_cast<uint8_t>(rnd());
                recs.push_back(r);
                tm += k % 4 == 1 ? 0 : 1 + rnd() % 25;
            }
            const RecordedRun run = MdaRun(a.n, a.bpb, recs, b.context());
            if (a.id == 21) b.leave_in_vc_block(7);
            b.add_node(a.id, VcSegment{{run.run}}, run.nav());
        }
        for (uint32_t id : {40u, 41u}) {
            const uint32_t n = id == 40 ? 4 : 8;
            std::vector<VcChange> ch;
            uint64_t tm = start + 2;
            for (uint32_t k = 0; k < 7; ++k) {
                if (repeats && k == 4) {
                    ch.push_back(RepeatRecord(3));
                    tm += 200;
                    continue;
                }
                Bytes v(n, 0);
                const uint32_t pick = rnd() % 6;
                for (int i = 0; i < 4; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(pick >> (8 * i));
                ch.push_back(BusValue(tm, v, seq ? rnd() % 70000 : 0));
                tm += 1 + rnd() % 30;
            }
            b.add_node(id, {{BusRun(id == 40 ? kPatBus34 : kPatBus35, n, ch, static_cast<uint8_t>(s + (id == 41)))}});
        }
        for (uint32_t id : {60u, 61u}) {
            const uint32_t elems = id == 60 ? 9 : 31;
            const uint8_t pattern = id == 60 ? kPatCmpr2 : kPatCmpr4;
            const uint32_t bytes = pattern == kPatCmpr2 ? ((elems - 1) >> 2) + 1 : ((elems - 1) >> 1) + 1;
            std::vector<VcChange> ch;
            uint64_t tm = start + 4;
            for (uint32_t k = 0; k < 6; ++k) {
                Bytes v(bytes);
                for (auto& byte : v) byte = static_cast<uint8_t>(rnd());
                ch.push_back(BusValue(tm, v, seq ? rnd() % 70000 : 0));
                tm += 1 + rnd() % 40;
            }
            b.add_node(id, {{BusRun(pattern, elems, ch)}});
        }
        b.end_session();
    }
    b.finish();
    return file.build();
}

// ---- module-base scopes -------------------------------------------------------------------------

// A module-base file: two module definitions (one with a sub-scope) in the
// field-type stream beside a struct, an unpacked array, an enum and a
// physical type; module-base scopes whose vars (plain, members of a struct
// and of an array) take value changes; a plain scope after them.
Bytes ModuleBaseFile(uint32_t order) {
    Header20 h(2, order);
    h.set_version(2, 3);
    h.fixed().set(hdr_fixed::has_extend_close, 1);
    h.extend_close().set(hdr_xclose::enable_module_base, 1);
    h.extend_close().set(hdr_xclose::field_type_enum_count, 1);
    File20 file{std::move(h)};
    MdfDefn cell;
    cell.idcode = 400;
    cell.scope_type = 0;
    cell.name = "cell";
    cell.sub_scopes = {"u_sub"};
    cell.vars = {{"clk", 0, 1, 0}, {"bus", 300, 2, 0}, {"mem", 301, 0, 0}};
    MdfDefn leaf;
    leaf.idcode = 401;
    leaf.scope_type = 6;
    leaf.name = "leaf";
    leaf.vars = {{"d", 8, 1, 2}, {"e", 302, 0, 2}};
    const Bytes types = Cat({FtStruct(12, {300}, 0, {{0, "lo"}, {0, "hi"}}, order),
                             FtUnpackedArray(11, {301}, 0, {{1, 0}, {0, 2}}, order),
                             FtEnum({302}, 66, std::string("lvl"), {"lo", "hi"}, {Bytes{0}, Bytes{1}}, Conv::Raw, order),
                             FtPhysical({303}, 24, 0, 1000, {1, 1000}, {"fs", "ps"}, order), FtMdfDefn(cell, order),
                             FtMdfDefn(leaf, order)});
    auto mdf = [&](std::initializer_list<MdfVar> vars) {
        Bytes out;
        for (const MdfVar& v : vars) {
            const Bytes b = EncodeMdfVar(v, order);
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    };
    TreeBuilder t;
    Scope top;
    top.tag = kTagMdfScope;
    top.name = "u_top";
    top.mdf_defn = 400;
    t.scope(top);
    t.raw(mdf({{1, 0}, {2, 1}, {3, 0, false, true}, {4, 0, false, true}, {5, 0, true, true}, {6, 0, true, true},
               {7, 0, true, true}, {8, 0, true, true}, {9, 0, true, true}}));
    Scope sub;
    sub.tag = kTagMdfScope2;
    sub.mdf_defn = 401;
    sub.mdf_index = 0;
    t.scope(sub);
    t.raw(mdf({{10, 0}, {11, 1}}));
    t.up().up();
    t.scope("plain").var("last", kVarWire, 12).up();
    WriteTrees(file, {t.build()});
    FieldArea area;
    area.stream = types;
    area.cuts = {types.size() / 2};
    AppendFieldArea(file, area);
    VcFileBuilder b(file);
    b.begin_session(0, 600);
    for (uint32_t id = 1; id <= 12; ++id) {
        std::vector<VcChange> ch;
        for (uint64_t k = 0; k < 4; ++k) ch.push_back(Scalar(3 + id + k * 37, static_cast<uint8_t>((k + id) % 4)));
        b.add_node(id, {{ScalarRun(ch)}});
    }
    b.end_session();
    b.finish();
    return file.build();
}

}  // namespace

// ---- analog 1.x files ---------------------------------------------------------------------------

// An analog 1.x file (type 2): real times, floats or doubles (dtag), the
// older segment form before minor 4. Two vars: a real one over three
// segments (times rising by fractions, a jump past 2^32, values of both
// signs), and one of the VHDL integer type whose 4-byte values are no
// reals (from minor 4, where a var names its data type: a 4-byte VHDL
// integer in a file of float pairs, an 8-byte integer in one of doubles).
Bytes AnalogFile1x(uint32_t order, unsigned minor, bool dtag) {
    VcData1x vc(order, minor, 128);
    uint64_t last[2] = {0, 0};
    for (unsigned var = 0; var < 2; ++var) {
        double time = 0.5;
        for (unsigned seg = 0; seg < 3; ++seg) {
            AnalogSeg1x s;
            s.old_format = minor < 4;
            s.dtag = dtag;
            for (unsigned i = 0; i < 12; ++i) {
                time += seg == 2 && i == 6 ? 5e9 : 0.25 + 0.125 * i;
                s.pairs.insert(s.pairs.begin(), AnalogPair1x{var == 0 ? (i % 3) * -1.5 + seg : double(i * 7 + seg), time});
            }
            last[var] = AddAnalogSeg1x(vc, order, s, last[var]);
        }
    }
    File1x f(order, minor);
    auto& p = f.header().part();
    if (minor >= 7)
        p.set(v1_hdr::unique_var_count, 3).set(v1_hdr::file_type, 2).set(v1_hdr::is_dtag, dtag ? 1 : 0);
    else
        p.set(v1_old::unique_var_count, 3).set(v1_old::file_type, 2).set(v1_old::is_dtag, dtag ? 1 : 0);
    Tree1x t = f.tree();
    t.scope(0, "top");
    const uint8_t code = dtag ? 3 : 2;
    if (minor < 4) {
        t.var_a(2, 1, 1, std::nullopt, std::nullopt, "vout");
        t.var_a(2, 1, 2, std::nullopt, std::nullopt, "iout");
    } else {
        t.var_c(2, 1, 1, std::nullopt, std::nullopt, "vout", uint16_t{10}, code);
        t.var_c(2, 1, 2, std::nullopt, std::nullopt, "iout", static_cast<uint16_t>(dtag ? 45 : 41), code);
    }
    t.upscope();
    f.add_tree(TreeData1x{t.records(), 3, {0, static_cast<uint32_t>(last[0]), static_cast<uint32_t>(last[1])}, {}, 0, {}, {}});
    vc.place(f, false);
    return f.encode();
}

void SeedShapes(const std::filesystem::path& files, const std::filesystem::path& roads,
                const std::filesystem::path& live) {
    uint8_t param = 0x29;
    auto Put = [&](const std::string& name, const Bytes& file) {
        Save(files / name, file);
        Bytes in{0xFF, param};
        in.insert(in.end(), file.begin(), file.end());
        Save(roads / name, in);
        param = static_cast<uint8_t>(param + 47);
    };
    // 1.x execution traces: minor 7 in both orders (compressed blocks in
    // one), minors 3 and 1 (narrower sequence numbers).
    Put("v1x-exe-7-order01020304.qwax", ExeTraceFile(kHostOrder, 7, false));
    Put("v1x-exe-7-order04030201.qwax", ExeTraceFile(kReversedOrder, 7, true));
    Put("v1x-exe-3.qwax", ExeTraceFile(kHostOrder, 3, false));
    Put("v1x-exe-1-order04030201.qwax", ExeTraceFile(kReversedOrder, 1, false));
    // Split sets whose split files are members of the data file.
    Put("split-merged-23-order01020304.qwax", MakeSplitSet(3, kHostOrder, 2, true, false, 0).main);
    Put("split-merged-22-order04030201.qwax", MakeSplitSet(2, kReversedOrder, 1, true, false, 2).main);
    Put("split-merged-23-order02010403.qwax", MakeSplitSet(3, kHalfSwapOrder, 1, true, false, 1).main);
    // Computed vars: own formulas (types 7 and 8), QZE expressions.
    Put("computed-7.qwax", ComputedVarsFile(7, kHostOrder, false));
    Put("computed-8.qwax", ComputedVarsFile(8, kHostOrder, false));
    Put("computed-qze-order01020304.qwax", ComputedVarsFile(8, kHostOrder, true));
    Put("computed-qze-order04030201.qwax", ComputedVarsFile(8, kReversedOrder, true));
    // Packed data types.
    Put("packed-order01020304.qwax", PackedTypesFile(kHostOrder, 3, 10));
    Put("packed-order04030201.qwax", PackedTypesFile(kReversedOrder, 2, (uint64_t{1} << 32) - 600));
    Put("packed-order02010403.qwax", PackedTypesFile(kHalfSwapOrder, 4, 0));
    // Multi-dimensional arrays, string-index runs, compressed buses.
    Put("arrays-23-order01020304.qwax", ArraysFile(3, kHostOrder, false, 1000));
    Put("arrays-22-order04030201.qwax", ArraysFile(2, kReversedOrder, true, (uint64_t{1} << 32) - 1500));
    Put("arrays-23-order02010403.qwax", ArraysFile(3, kHalfSwapOrder, true, 0));
    // Module-base scopes.
    Put("module-base-order01020304.qwax", ModuleBaseFile(kHostOrder));
    Put("module-base-order04030201.qwax", ModuleBaseFile(kReversedOrder));
    // Clock runs with the clock extension (clock-encoded and not) beside
    // values kept in chain records.
    Put("chain-clocks-23-encoded-order01020304.qwax", ChainClocksFile(kHostOrder, 3, true));
    Put("chain-clocks-24-expanded-order04030201.qwax", ChainClocksFile(kReversedOrder, 4, false));
    Put("chain-clocks-23-encoded-order02010403.qwax", ChainClocksFile(kHalfSwapOrder, 3, true));
    // Re-read groups of one name: speed-up values of both kinds, a session
    // in the redundant block list; a 2.2 file without speed-up values.
    Put("reread-23-order01020304.qwax", RereadFile(kHostOrder, 3, 1, 0));
    Put("reread-24-order04030201.qwax", RereadFile(kReversedOrder, 4, 2, 1));
    Put("reread-22-order02010403.qwax", RereadFile(kHalfSwapOrder, 2, 0, 0));
    // SystemC vars with field types, TLM and FRD lists.
    Put("systemc-order01020304.qwax", SystemCFile(kHostOrder));
    Put("systemc-order04030201.qwax", SystemCFile(kReversedOrder));
    // Dump-off ranges over sessions of short vars, strings and a real,
    // several changes at one time: a few sessions and many, before and past
    // 2^32, in the three byte orders.
    Put("sessions-dumpoff-23-order01020304.qwax", SessionsFile(kHostOrder, 3, 4, 100));
    Put("sessions-dumpoff-22-order04030201.qwax", SessionsFile(kReversedOrder, 2, 5, (uint64_t{1} << 32) - 90));
    Put("sessions-many-23-order02010403.qwax", SessionsFile(kHalfSwapOrder, 3, 24, 0));
    Put("sessions-many-24-order04030201.qwax", SessionsFile(kReversedOrder, 4, 20, (uint64_t{1} << 32) - 400));
    // Analog 1.x files: float times in the older segment form and the newer
    // one, double times, in both byte orders.
    Put("v1x-analog-float-3-order01020304.qwax", AnalogFile1x(kHostOrder, 3, false));
    Put("v1x-analog-float-7-order04030201.qwax", AnalogFile1x(kReversedOrder, 7, false));
    Put("v1x-analog-double-7-order01020304.qwax", AnalogFile1x(kHostOrder, 7, true));
    Put("v1x-analog-double-7-order04030201.qwax", AnalogFile1x(kReversedOrder, 7, true));

    // The live target: split sets as separate files (finished, and being
    // written with their companions), an RTD file and a KXW index in the
    // data file's place.
    {
        Bytes in;  // dump-off ranges over a few sessions; the file then written again with more
        EncodeLiveMember(in, 0, LiveWrite::File, SessionsFile(kHostOrder, 3, 3, 100));
        EncodeLiveMember(in, 0, LiveWrite::Anew, SessionsFile(kHostOrder, 3, 9, 100));
        Save(live / "sessions-dumpoff-more", in);
    }
    {
        Bytes in;  // a finished set of two split files; the second then cut short
        const SplitSet set = MakeSplitSet(3, kHostOrder, 2, false, false, 0);
        PutSet(in, set, LiveWrite::File, false);
        Bytes cut = set.splits[1];
        cut.resize(cut.size() / 2);
        EncodeLiveMember(in, LiveNameIndex(".02.qwaxvc"), LiveWrite::Anew, cut);
        Save(live / "split-set-finished", in);
    }
    {
        Bytes in;  // a set being written (companions, lock files), then finished
        PutSet(in, MakeSplitSet(3, kReversedOrder, 2, false, true, 0), LiveWrite::File, true);
        PutSet(in, MakeSplitSet(3, kReversedOrder, 2, false, false, 0), LiveWrite::Anew, false);
        Save(live / "split-set-live", in);
    }
    {
        Bytes in;  // a 2.2 set of one split file being written
        PutSet(in, MakeSplitSet(2, kHostOrder, 1, false, true, 2), LiveWrite::File, true);
        Save(live / "split-set-live-22", in);
    }
    {
        Bytes in;  // an RTD file naming the waveform file beside it; then another run
        const Bytes rtd = Container(kMagicRtd, 4096,
                                    {{RtdText(1, 2, 1, {{0, 0, "w.qwax.01.qwaxvc"}, {1, 0, "w.qwax.02.qwaxvc"}})}});
        EncodeLiveMember(in, 0, LiveWrite::File, rtd);
        EncodeLiveMember(in, LiveNameIndex(".01.qwaxvc"), LiveWrite::File, SmallFile(kHostOrder, 0, 1));
        EncodeLiveMember(in, LiveNameIndex(".02.qwaxvc"), LiveWrite::File, SmallFile(kHostOrder, 500, 2));
        EncodeLiveMember(in, LiveNameIndex(".01.qwaxvc"), LiveWrite::Anew, SmallFile(kHostOrder, 0, 3));
        Save(live / "rtd-file", in);
    }
    {
        Bytes in;  // a finished re-read file, written anew as a file of clocks
        EncodeLiveMember(in, 0, LiveWrite::File, RereadFile(kHostOrder, 3, 2, 0));
        EncodeLiveMember(in, 0, LiveWrite::Anew, ChainClocksFile(kHostOrder, 3, true));
        Save(live / "reread-then-clocks", in);
    }
    for (const char* kind : {"split", "stitch", "switch"}) {
        Bytes in;  // a KXW index of two sources beside it
        const uint32_t order = std::string(kind) == "stitch" ? kReversedOrder : kHostOrder;
        const Bytes kxw = Container(kMagicKxwIndex, 256, ChunksOf(KxwIndexText(kind, {"w.qwax.01.qwaxvc", "w.qwax.02.qwaxvc"}), 40));
        EncodeLiveMember(in, 0, LiveWrite::File, kxw);
        EncodeLiveMember(in, LiveNameIndex(".01.qwaxvc"), LiveWrite::File, SmallFile(order, 0, 1));
        EncodeLiveMember(in, LiveNameIndex(".02.qwaxvc"), LiveWrite::File, SmallFile(order, 500, 2));
        Save(live / (std::string("kxw-") + kind), in);
    }
}

}  // namespace qwrfuzz
