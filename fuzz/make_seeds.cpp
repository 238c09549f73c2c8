// The seed maker of the fuzz corpora: writes, with the test writer qwaxgen,
//   OUT/files  waveform files for the facts, open and load targets: a small
//              dump in every byte order and compression method, every block
//              configuration, both vector forms, several sessions, value
//              changes kept in chain records; the sample dump; the smallest
//              2.x and 1.x files; the shapes of the random round trips:
//              clock runs with repeat counts of every width and delta
//              cycles, every value pattern (with special flags, nine
//              states), transaction streams with relations and attributes,
//              deep hierarchies with data types and field types, in the
//              host, half-swap and reversed byte orders; the shapes of the
//              newer random tests: property, coverage, list and instance
//              values, method, sequence and thread runs, event, relation
//              and index runs, events with every part, every side table
//              with each primary gate layout, composite hierarchies;
//   OUT/block  inputs of the block target: two stored blocks of every block
//              configuration for a var buffer and a value-change buffer, with
//              a program of field reads covering every reader;
//   OUT/query  inputs of the query target;
//   OUT/live   inputs of the live target: files still being written, with
//              their lock and companion files, and the writer's next step;
//              finished round-trip shapes written anew as another;
//   OUT/roads  inputs of the roads target: two bytes (the roads, a
//              parameter) before a file: the files above, a file with event
//              streams, events and call stacks, and files with side tables
//              and gate lists, and the round-trip shapes.
// fuzz/make-seeds runs it and replaces the corpora in the repository.
//
// Usage: fuzz_make_seeds OUT SAMPLE.vcd
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "qwaxgen.h"
#include "qwaxgen_composite.h"
#include "qwaxgen_events.h"
#include "qwaxgen_fieldtype.h"
#include "qwaxgen_gate.h"
#include "qwaxgen_ninestate.h"
#include "qwaxgen_recordings.h"
#include "qwaxgen_records.h"
#include "qwaxgen_scopelinks.h"
#include "qwaxgen_sidetables.h"
#include "qwaxgen_vc1x.h"
#include "live_members.h"
#include "support/composite_generator.h"
#include "seed_files.h"
#include "small_dump.h"

namespace {

using qwaxgen::Bytes;


void Save(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

void Convert(const std::filesystem::path& dir, const std::string& name, const qwaxgen::VcdDump& dump,
             const qwaxgen::FromVcdOptions& o) {
    qwaxgen::VcdConversion c = qwaxgen::ConvertVcd(dump, o);
    Save(dir / (name + ".qwax"), c.file.build());
}

// Eight scalars toggling at every time, enough value changes for more than
// 16 blocks of 16 KiB: a load of all of them plans enough blocks for the
// read-ahead workers, and the repeating records keep the file small.
std::string ManyBlocksDump() {
    std::string text = "$timescale 1ns $end\n$scope module top $end\n";
    for (char c = 'a'; c < 'i'; ++c) text += std::string("$var wire 1 ") + c + " s" + c + " $end\n";
    text += "$upscope $end\n$enddefinitions $end\n";
    for (unsigned t = 0; t < 24000; ++t) {
        text += "#" + std::to_string(t * 5) + "\n";
        for (char c = 'a'; c < 'i'; ++c) text += std::string(1, "01"[(t + c) & 1]) + c + "\n";
    }
    return text;
}

// Many vars over many sessions of small blocks: a load of every var walks
// many chain blocks (the build of every var's navigation at once).
std::string ManyChainsDump() {
    std::string text = "$timescale 1ns $end\n$scope module top $end\n";
    auto code = [](unsigned i) { return "v" + std::to_string(i); };
    for (unsigned i = 0; i < 160; ++i)
        text += "$var wire " + std::string(i % 3 ? "1 " : "6 ") + code(i) + " s" + std::to_string(i) + " $end\n";
    text += "$upscope $end\n$enddefinitions $end\n";
    for (unsigned t = 0; t < 48; ++t) {
        text += "#" + std::to_string(t * 10) + "\n";
        for (unsigned i = t % 2; i < 160; i += 2)
            text += (i % 3 ? std::string(1, "01"[(t + i) & 1]) : "b" + std::string(6, "01"[(t + i) & 1]) + " ") +
                    code(i) + "\n";
    }
    return text;
}

// A 1.x file of one tree with vars 1..n, each with the chain of value-change
// segments that ends at its entry of last (a log offset, 0 for none).
qwaxgen::Bytes File1xOf(const qwaxgen::VcData1x& vc, const std::vector<uint64_t>& last, uint8_t status) {
    using namespace qwaxgen;
    File1x f(kHostOrder, 7);
    f.header().part()
        .set(v1_hdr::unique_var_count, static_cast<uint32_t>(last.size() + 1))
        .set(v1_hdr::file_status, status)
        .set(v1_hdr::min_xtag, uint64_t{0})
        .set(v1_hdr::max_xtag, uint64_t{100000});
    Tree1x t = f.tree();
    t.scope(0, "top");
    std::vector<uint32_t> chain{0};
    for (size_t i = 0; i < last.size(); ++i) {
        t.var_c(2, 1, static_cast<uint32_t>(i + 1), std::nullopt, std::nullopt, "v" + std::to_string(i + 1));
        chain.push_back(static_cast<uint32_t>(last[i]));
    }
    t.upscope();
    f.add_tree(TreeData1x{t.records(), static_cast<uint32_t>(last.size() + 1), chain, {}, 0, {}, {}});
    vc.place(f, false);
    return f.encode();
}

qwaxgen::Rec1x Rec(uint64_t t, uint8_t v) {
    qwaxgen::Rec1x r;
    r.time = t;
    r.small = v;
    return r;
}

// Two versions of one file as the load target's growing road takes them:
// the first, the second, the length of the first (4 bytes, little-endian)
// and the mark "GROW".
qwaxgen::Bytes Grown(const qwaxgen::Bytes& first, const qwaxgen::Bytes& second) {
    qwaxgen::Bytes b = first;
    b.insert(b.end(), second.begin(), second.end());
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(first.size() >> (8 * i)));
    for (char c : {'G', 'R', 'O', 'W'}) b.push_back(static_cast<uint8_t>(c));
    return b;
}

// 1.x files with value changes: two vars (segments chained over blocks of
// 64 bytes, a clock pattern), and a pair of versions of one var's chain,
// the second holding one more segment.
void Files1x(const std::filesystem::path& dir) {
    using namespace qwaxgen;
    VcData1x vc(kHostOrder, 7, 64);
    Seg1x a1;
    a1.recs = {Rec(300, 1), Rec(20, 0), Rec(10, 1)};
    const uint64_t p1 = vc.add(a1);
    Seg1x clk;
    Pattern1x p;
    p.style = 3;
    p.newest = 0;
    p.n = 4;
    p.newest_time = 130;
    p.duration = 10;
    clk.pattern = p;
    const uint64_t p2 = vc.add(clk);
    Seg1x a2;
    a2.recs = {Rec(70000, 0), Rec(500, 1), Rec(400, 0)};
    const uint64_t p3 = vc.add(a2, p1);
    Save(dir / "v1x-values.qwax", File1xOf(vc, {p3, p2}, 0));

    VcData1x grow(kHostOrder, 7, 64);
    Seg1x g1;
    g1.recs = {Rec(30, 1), Rec(30, 0), Rec(20, 1), Rec(10, 0)};
    const uint64_t q1 = grow.add(g1);
    Seg1x g2;
    g2.recs = {Rec(50, 1), Rec(30, 0), Rec(30, 1)};
    const uint64_t q2 = grow.add(g2, q1);
    Save(dir / "v1x-grow.qwax", Grown(File1xOf(grow, {q1}, 0), File1xOf(grow, {q2}, 0)));
}

void Files(const std::filesystem::path& dir, const std::string& sample_text) {
    qwaxgen::VcdDump dump, sample;
    std::string error;
    if (!qwaxgen::ParseVcd(qwrfuzz::kSmallDump, dump, error) || !qwaxgen::ParseVcd(sample_text, sample, error)) {
        std::fprintf(stderr, "dump: %s\n", error.c_str());
        std::exit(1);
    }
    const uint32_t orders[] = {qwaxgen::kHostOrder, qwaxgen::kHalfSwapOrder, qwaxgen::kReversedOrder};
    for (uint32_t order : orders) {
        for (unsigned method = 0; method <= 5; ++method) {
            qwaxgen::FromVcdOptions o;
            o.blocks.order = order;
            o.blocks.method = method;
            Convert(dir, "order" + Hex(order) + "-method" + std::to_string(method), dump, o);
        }
        qwaxgen::FromVcdOptions o;
        o.blocks.order = order;
        o.session_changes = 4;
        o.inline_max = 2;
        Convert(dir, "order" + Hex(order) + "-sessions", dump, o);
        Save(dir / ("minimal20-order" + Hex(order) + ".qwax"), qwaxgen::MinimalFile20(2, order));
        Save(dir / ("minimal1x-order" + Hex(order) + ".qwax"), qwaxgen::MinimalFile1x(order));
    }
    for (unsigned config = 1; config < 34; ++config) {
        qwaxgen::FromVcdOptions o;
        o.blocks.config = config;
        o.blocks.method = config % 6;
        o.blocks.block_size = 0x4000u << (config % 7);
        Convert(dir, "config" + std::to_string(config), dump, o);
    }
    for (auto form : {qwaxgen::VectorForm::Planes, qwaxgen::VectorForm::Bytes}) {
        qwaxgen::FromVcdOptions o;
        o.vectors = form;
        o.inline_max = 14;
        Convert(dir, form == qwaxgen::VectorForm::Planes ? "planes-inline" : "bytes-inline", dump, o);
    }
    qwaxgen::FromVcdOptions o;
    o.session_changes = 16;
    Convert(dir, "sample", sample, o);
    o.blocks.order = qwaxgen::kReversedOrder;
    o.blocks.method = 3;
    Convert(dir, "sample-reversed-zstd", sample, o);
    Save(dir / "minimal1x-old.qwax", qwaxgen::MinimalFile1x(qwaxgen::kHostOrder, true));

    qwaxgen::VcdDump many;
    if (!qwaxgen::ParseVcd(ManyBlocksDump(), many, error)) {
        std::fprintf(stderr, "dump: %s\n", error.c_str());
        std::exit(1);
    }
    qwaxgen::FromVcdOptions m;
    m.blocks.block_size = 0x4000;
    m.session_changes = 6000;
    Convert(dir, "many-blocks", many, m);

    // The whole-file road of the 2.0-2.2 formats: the small dump in several
    // sessions (once more with its vectors in a/b planes, which that road
    // reads too), and the many blocks.
    for (uint8_t minor : {0, 1, 2}) {
        qwaxgen::FromVcdOptions v;
        v.version = std::make_pair(uint8_t{2}, minor);
        v.session_changes = 4;
        Convert(dir, "v2" + std::to_string(minor) + "-sessions", dump, v);
        if (minor == 2) {
            v.vectors = qwaxgen::VectorForm::Planes;
            Convert(dir, "v22-planes-sessions", dump, v);
        }
    }
    m.version = std::make_pair(uint8_t{2}, uint8_t{2});
    Convert(dir, "v22-many-blocks", many, m);

    qwaxgen::VcdDump chains;
    if (!qwaxgen::ParseVcd(ManyChainsDump(), chains, error)) {
        std::fprintf(stderr, "dump: %s\n", error.c_str());
        std::exit(1);
    }
    qwaxgen::FromVcdOptions c;
    c.blocks.block_size = 0x4000;
    c.session_changes = 400;
    c.inline_max = 2;
    Convert(dir, "many-chains", chains, c);

    // A file read, then read on after it was written anew with more
    // sessions (the first version: the dump before its last time; the second: all of it).
    const std::string small = qwrfuzz::kSmallDump;
    qwaxgen::VcdDump part;
    if (!qwaxgen::ParseVcd(small.substr(0, small.find("#4294967300")), part, error)) {
        std::fprintf(stderr, "dump: %s\n", error.c_str());
        std::exit(1);
    }
    qwaxgen::FromVcdOptions g;
    g.session_changes = 4;
    Save(dir / "grow.qwax", Grown(qwaxgen::ConvertVcd(part, g).file.build(), qwaxgen::ConvertVcd(dump, g).file.build()));

    Files1x(dir);
}

// ---- files still being written (the live target) --------------------------------------------

// A 2.x file still being written, as its writer leaves it after `sessions`
// sessions: var 1 (a scalar) and var 2 (a 4-bit vector) change in every
// session; the tree list, session list and the other tables in companion
// images with the birth-time prefix. Not live: the same file finished, its
// blocks where the live file has them and the tables behind them.
struct LiveImage {
    qwaxgen::File20 file;
    std::vector<std::pair<std::string, Bytes>> companions;  // suffix, bytes

    LiveImage(unsigned sessions, uint8_t status, bool sync, uint32_t order = qwaxgen::kHostOrder,
              unsigned splits = 0, bool live = true)
        : file(qwaxgen::Header20(2, order)) {
        using namespace qwaxgen;
        Header20& h = file.header();
        h.set_live(status, sync);
        if (splits != 0) h.extend_close().set(hdr_xclose::number_of_vc_qwax, splits);
        TreeBuilder t;
        t.scope("top").var("clk", kVarWire, 1).var("data", kVarWire, 2, 3, 0).up();
        TreeWriteOptions o;
        o.live = true;  // the tree list of a finished file follows its value changes
        const WrittenTrees w = WriteTrees(file, {t.build()}, o);
        VcFileOptions vo;
        vo.live = live;
        VcFileBuilder b(file, vo);
        for (unsigned s = 0; s < sessions; ++s) {
            const uint64_t base = s * 100;
            b.begin_session(base, base + 99);
            std::vector<VcChange> clk, data;
            for (unsigned i = 0; i < 6; ++i) {
                clk.push_back(Scalar(base + 10 + i * 15, static_cast<uint8_t>((i + s) & 1)));
                data.push_back(BusValue(base + 12 + i * 15, Bytes{static_cast<uint8_t>((i * 3 + s) & 15)}));
            }
            b.add_node(1, {{ScalarRun(clk)}});
            b.add_node(2, {{BusRun(0, 4, data)}});
            b.end_session();
        }
        b.finish();
        if (!live) {
            h.close().set(hdr_close::tree_list_uoff, file.append(w.tree_list));
            return;
        }
        companions = b.companions();
        companions.emplace_back(".tlist", LiveTreeListFile(file.header(), w.tree_list));
        bool chain = false;
        for (const auto& c : companions) chain = chain || c.first == kChainSuffix;
        if (!chain) companions.emplace_back(kChainSuffix, CompanionImage(file.header(), Bytes{}));
    }

    // The members of this state: the data file, every companion and (with
    // the lock protocol) an empty lock file.
    void Put(Bytes& in, qwrfuzz::LiveWrite how, bool lock) const {
        qwrfuzz::EncodeLiveMember(in, 0, how, file.build());
        for (const auto& [suffix, bytes] : companions) {
            const int name = qwrfuzz::LiveNameIndex(suffix);
            if (name >= 0) qwrfuzz::EncodeLiveMember(in, name, how, bytes);
        }
        if (lock) qwrfuzz::EncodeLiveMember(in, qwrfuzz::LiveNameIndex(".lock"), how, Bytes{});
    }
};

// A 1.x file being written under the lock protocol: its lock file, its
// temporary file (sync words and one range) and its temporary chain file;
// then the writer's next flush (a refresh reads on only when the flush count
// moved), finishing the file when `finish`.
Bytes Live1x(uint8_t status, bool finish) {
    using namespace qwaxgen;
    VcData1x vc(kHostOrder, 7, 64);
    Seg1x a;
    a.recs = {Rec(300, 1), Rec(20, 0), Rec(10, 1)};
    const uint64_t p = vc.add(a);
    File1x f(kHostOrder, 7);
    f.header().part()
        .set(v1_hdr::unique_var_count, uint32_t{3})
        .set(v1_hdr::file_status, status)
        .set(v1_hdr::sync_control, uint8_t{1})
        .set(v1_hdr::mdf_count, uint32_t{1})
        .set(v1_hdr::min_xtag, uint64_t{0})
        .set(v1_hdr::max_xtag, uint64_t{1000});
    Tree1x t = f.tree();
    t.scope(0, "top");
    t.var_c(2, 1, 1, std::nullopt, std::nullopt, "v1");
    t.var_c(2, 1, 2, std::nullopt, std::nullopt, "v2");
    t.upscope();
    f.add_tree(TreeData1x{t.records(), 3, {0, static_cast<uint32_t>(p), 0}, {}, 0, {}, {}});
    vc.place(f, false);
    auto words = [](std::initializer_list<uint32_t> w) {
        Bytes b;
        for (uint32_t x : w)
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
        return b;
    };
    Bytes in;
    qwrfuzz::EncodeLiveMember(in, 0, qwrfuzz::LiveWrite::File, f.encode());
    qwrfuzz::EncodeLiveMember(in, qwrfuzz::LiveNameIndex("lck"), qwrfuzz::LiveWrite::File, Bytes{0});
    qwrfuzz::EncodeLiveMember(in, qwrfuzz::LiveNameIndex("tmp"), qwrfuzz::LiveWrite::File, words({8, 0, 4}));
    qwrfuzz::EncodeLiveMember(in, qwrfuzz::LiveNameIndex("tmpchain"), qwrfuzz::LiveWrite::File, words({0, 1, 0}));
    f.header().part().set(v1_hdr::mdf_count, uint32_t{2}).set(v1_hdr::max_xtag, uint64_t{2000});
    if (finish) f.header().part().set(v1_hdr::file_status, uint8_t{0});
    qwrfuzz::EncodeLiveMember(in, 0, qwrfuzz::LiveWrite::Over, f.encode());
    return in;
}

// Inputs of the live target: files still being written with their lock and
// companion files, in the shapes a writer leaves them, and what it does
// next (adds a session, finishes, removes its lock file, is replaced).
void LiveFiles(const std::filesystem::path& dir) {
    using qwrfuzz::LiveWrite;
    const LiveImage one(1, 2, true), two(2, 2, true);
    {
        Bytes in;  // a session added while the reader reads
        one.Put(in, LiveWrite::File, true);
        two.Put(in, LiveWrite::Over, false);
        Save(dir / "grows", in);
    }
    {
        Bytes in;  // the writer finishes: tables move into the file
        one.Put(in, LiveWrite::File, true);
        qwrfuzz::EncodeLiveMember(in, 0, LiveWrite::Anew,
                                  LiveImage(2, 0, false, qwaxgen::kHostOrder, 0, false).file.build());
        Save(dir / "finishes", in);
    }
    {
        Bytes in;  // the lock file and a companion go while the file is open
        two.Put(in, LiveWrite::File, true);
        qwrfuzz::EncodeLiveMember(in, qwrfuzz::LiveNameIndex(".lock"), LiveWrite::Anew, Bytes{});
        qwrfuzz::EncodeLiveMember(in, qwrfuzz::LiveNameIndex(".slist"), LiveWrite::Anew, Bytes{});
        Save(dir / "lock-removed", in);
    }
    {
        Bytes in;  // replaced by another run (another birth time)
        one.Put(in, LiveWrite::File, true);
        LiveImage next(1, 2, true);
        next.file.header().fixed().set(qwaxgen::hdr_fixed::birth_time, 0x65A10000);
        next.Put(in, LiveWrite::Anew, false);
        Save(dir / "overwritten", in);
    }
    {
        Bytes in;  // written without the lock protocol: no lock file
        LiveImage(2, 1, false).Put(in, LiveWrite::File, false);
        Save(dir / "no-sync-control", in);
    }
    {
        Bytes in;  // the lock file missing under the lock protocol; a companion that is a folder
        two.Put(in, LiveWrite::File, false);
        qwrfuzz::EncodeLiveMember(in, qwrfuzz::LiveNameIndex(".str"), LiveWrite::Folder, Bytes{});
        Save(dir / "lock-missing", in);
    }
    {
        Bytes in;  // reversed byte order, grows
        LiveImage(1, 2, true, qwaxgen::kReversedOrder).Put(in, LiveWrite::File, true);
        LiveImage(3, 2, true, qwaxgen::kReversedOrder).Put(in, LiveWrite::Over, false);
        Save(dir / "reversed-grows", in);
    }
    {
        Bytes in;  // two split value-change files, each with its lock file and companions
        const LiveImage main(1, 2, true, qwaxgen::kHostOrder, 2);
        main.Put(in, LiveWrite::File, true);
        const qwaxgen::Header20& h = main.file.header();
        for (const char* split : {".01.qwaxvc", ".02.qwaxvc"}) {
            const std::string name = split;
            qwaxgen::VcSplitHeader v(h.order());
            const Bytes slist = qwaxgen::CompanionImage(h, Bytes{});
            v.part().set(qwaxgen::vc_split::slist_size, slist.size());
            qwrfuzz::EncodeLiveMember(in, qwrfuzz::LiveNameIndex(name), LiveWrite::File, v.encode());
            qwrfuzz::EncodeLiveMember(in, qwrfuzz::LiveNameIndex(name + ".lock"), LiveWrite::File, Bytes{});
            qwrfuzz::EncodeLiveMember(in, qwrfuzz::LiveNameIndex(name + ".slist"), LiveWrite::File, slist);
            qwrfuzz::EncodeLiveMember(in, qwrfuzz::LiveNameIndex(name + ".chain"), LiveWrite::File,
                                      qwaxgen::CompanionImage(h, Bytes{}));
        }
        Save(dir / "split-files", in);
    }
    Save(dir / "v1x-live", Live1x(1, false));
    Save(dir / "v1x-interactive", Live1x(2, true));
}

// Raw block contents for the field readers: texts, numbers of every width,
// bus words.
Bytes Raw(size_t n, uint32_t seed) {
    Bytes b;
    const char* texts[] = {"top", "clk", "a.b.c", ""};
    uint32_t x = seed * 2654435761u + 7;
    while (b.size() < n) {
        x = x * 1103515245u + 12345u;
        switch (x >> 30) {
            case 0: {
                const char* t = texts[(x >> 8) & 3];
                b.insert(b.end(), t, t + std::char_traits<char>::length(t) + 1);
                break;
            }
            case 1: b.push_back(static_cast<uint8_t>(x >> 12)); break;
            case 2:
                for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
                break;
            default: b.insert(b.end(), (x >> 4) & 15, static_cast<uint8_t>(x >> 16)); break;
        }
    }
    b.resize(n);
    return b;
}

void Blocks(const std::filesystem::path& dir) {
    for (unsigned config = 0; config < 34; ++config) {
        for (unsigned type : {0u, 3u}) {
            qwaxgen::HeaderBlockInfo hdr;  // 64 KiB, header method below, one stage
            hdr.compression_method = static_cast<uint8_t>(config == 0 ? type % 6 : 0);
            const Bytes first = qwaxgen::MakeBlock(config, type, Raw(300 + config * 7, config * 8 + type), hdr);
            const Bytes second = qwaxgen::MakeBlock(config, type, Raw(120, config * 8 + type + 1), hdr);
            Bytes in = {static_cast<uint8_t>(config), static_cast<uint8_t>(type), hdr.compression_method,
                        2 /* 64 KiB */, 20 /* steps */, static_cast<uint8_t>(first.size()),
                        static_cast<uint8_t>(first.size() >> 8)};
            for (uint8_t op = 0; op < 20; ++op) {
                in.push_back(static_cast<uint8_t>((op + config) % 20));
                in.push_back(static_cast<uint8_t>(config * 13 + op * 5));
            }
            in.insert(in.end(), first.begin(), first.end());
            in.insert(in.end(), second.begin(), second.end());
            Save(dir / ("config" + std::to_string(config) + "-type" + std::to_string(type)), in);
        }
    }
}

void Queries(const std::filesystem::path& dir) {
    const std::vector<std::string> queries = {
        "filename=sample.qwax",
        "filename=sample.qwax&index=12",
        "filename=input.qwax&index=1",
        "filename=../../etc/passwd&index=-1",
        "filename=/etc/passwd",
        "filename=  input.qwax  rest",
        "filename=a b&index= +2147483647&x=1",
        "filename=input.qwax&index=2147483648",
        "filename=input.qwax&index=-2147483648",
        "filename=./input.qwax/..&index=0x10",
        "filename=\xc3\xa9\xff\"\\&index=3",
        "index=1&filename=input.qwax",
        "filename=",
        std::string(300, 'a'),
        "filename=" + std::string(246, 'b'),
    };
    for (size_t i = 0; i < queries.size(); ++i)
        Save(dir / ("query" + std::to_string(i)), Bytes(queries[i].begin(), queries[i].end()));
}


// ---- shapes of the random round-trip tests -----------------------------------------------------

// Records of a clock node: three edges from t (low, high after a, low after
// b), then the items: a repeat count (with its count code, -1 by value) or
// a plain value change 1-20 units after the last. Returns the records and
// the number of value changes the repeats imply past the first two.
struct ClockNode {
    std::vector<qwaxgen::VcChange> recs;
    uint32_t implied = 0;
    uint64_t last = 0;
};
struct ClockItem {
    uint32_t repeat = 0;  // 0: a plain change
    int code = -1;
    uint8_t value = 0;
};
ClockNode DrawClock(uint64_t t, uint64_t a, uint64_t b, bool bus, unsigned width, const std::vector<ClockItem>& items) {
    ClockNode n;
    auto value = [&](uint8_t v) {
        return bus ? qwaxgen::Bytes(width, v) : qwaxgen::Bytes{v};
    };
    std::vector<uint64_t> times = {t, t + a, t + a + b};
    const uint8_t edges[] = {0, 1, 0};
    for (size_t i = 0; i < 3; ++i)
        n.recs.push_back(bus ? qwaxgen::BusValue(times[i], value(edges[i])) : qwaxgen::Scalar(times[i], edges[i]));
    for (const ClockItem& it : items) {
        if (it.repeat != 0) {
            n.recs.push_back(qwaxgen::RepeatRecord(it.repeat, it.code));
            const size_t k = times.size();
            const uint64_t t1 = times[k - 1], t2 = times[k - 2], t3 = times[k - 3];
            uint64_t at = t1;
            for (uint32_t i = 1; i <= it.repeat; ++i) times.push_back(at += (i % 2) ? t2 - t3 : t1 - t2);
            if (it.repeat > 2) n.implied += it.repeat - 2;
        } else {
            const uint64_t at = times.back() + 1 + (it.value * 7u) % 20;
            n.recs.push_back(bus ? qwaxgen::BusValue(at, value(it.value)) : qwaxgen::Scalar(at, it.value));
            times.push_back(at);
        }
    }
    n.last = times.back();
    return n;
}

// Clock runs and delta cycles: a scalar clock and a 5-bit bus clock whose
// repeat counts take every width (in the nibble, the byte after a zero
// nibble, two and four bytes), broken by X and Z changes; from 2.3 on a
// run of clock records before the scalar's, delta-cycle scalar, bus and
// real runs, a shifted time tag and (encoded) the clock-encoded navigation
// record. Two sessions, times past 2^32 in the second.
Bytes ClocksFile(uint8_t minor, uint32_t order, bool encoded, uint32_t block_size, uint32_t long_count = 70) {
    using namespace qwaxgen;
    const bool old = minor < 3;
    File20 file{Header20(2, order)};
    file.header().set_version(2, minor);
    file.header().fixed().set(hdr_fixed::beta_bc1_clk, 1);
    file.header().fixed().set(hdr_fixed::block_size, block_size);
    file.header().fixed().set(hdr_fixed::has_extend_close, 1);
    file.header().extend_close().set(hdr_xclose::enable_bcn_pattern, 1);
    const uint64_t bases[] = {7, (uint64_t{1} << 32) - 300};
    if (!old) file.header().extend_close().set(hdr_xclose::shifted_xtag, uint64_t{5});
    TreeBuilder tree;
    tree.scope("top");
    tree.var("clk", kVarWire, 1);
    tree.var("bclk", kVarReg, 2, 4, 0);
    if (!old) {
        tree.var("dc", kVarWire, 3);
        tree.var("bdc", kVarReg, 4, 2, 0);
        tree.var("rdc", kVarReal, 5, 63, 0);
    }
    tree.up();
    WriteTrees(file, {tree.build()});
    VcFileOptions o;
    o.max_idcode = old ? 2 : 5;
    VcFileBuilder b(file, o);
    for (size_t s = 0; s < 2; ++s) {
        const uint64_t start = bases[s];
        uint64_t close = start;
        // The scalar clock: counts in the nibble (5), after a zero nibble
        // (200), in two bytes by code (300) and four bytes (long_count once).
        std::vector<ClockItem> items = {{5, -1, 0}, {0, -1, 2}, {0, -1, 1}, {200, -1, 0}, {0, -1, 3},
                                        {0, -1, 0}, {0, -1, 1}, {300, 1, 0}, {0, -1, 0}, {0, -1, 1},
                                        {0, -1, 0}, {s == 0 ? long_count : 20u, 2, 0}};
        uint64_t t = start + 3;
        VcSegment seg;
        if (!old && s == 0) {
            ClockRecord c1;
            c1.begin = t;
            c1.first_delta = 3;
            c1.period = 5;
            c1.repeat = 9;
            c1.pattern = 6;
            ClockRecord c2 = c1;
            c2.begin = t + 3 + 8 * 5 + 4;
            c2.first_delta = (uint64_t{1} << 32) + 1;
            c2.period = 2;
            c2.repeat = 300;
            c2.pattern = 1;
            c2.period_code = 1;
            c2.count_code = 1;
            seg.runs.push_back(ClockRun({c1, c2}));
            t = c2.begin + c2.first_delta + 299 * 2 + 3;
        }
        ClockNode clk = DrawClock(t, 4, 6, false, 1, items);
        seg.runs.push_back(ScalarRun(clk.recs));
        NavOptions nav;
        if (!old) nav.extension = Bc1ClockExtension(encoded ? 39 : 0, encoded ? clk.implied : 0, order);
        close = std::max(close, clk.last);
        // The bus clock: counts in the nibble and two bytes.
        ClockNode bclk = DrawClock(start + 1, 2, 2, true, 5, {{3, -1, 0}, {0, -1, 1}, {0, -1, 0}, {0, -1, 1},
                                                              {900, -1, 0}, {0, -1, 3}, {0, -1, 0}, {0, -1, 1},
                                                              {14, 1, 0}});
        close = std::max(close, bclk.last);
        std::vector<std::pair<uint32_t, VcSegment>> nodes;
        if (!old) {
            // Delta cycles: one to three changes at a time, cycles rising.
            std::vector<VcChange> sc, bc, rc;
            uint64_t at = start + 2;
            uint32_t dc = s == 0 ? 0 : 69000;
            for (unsigned k = 0; k < 6; ++k) {
                for (unsigned j = 0; j <= k % 3; ++j, dc += 1 + j * 2) {
                    sc.push_back(Scalar(at, static_cast<uint8_t>((k + j) % 4), dc));
                    bc.push_back(BusValue(at, Bytes{static_cast<uint8_t>(k), static_cast<uint8_t>(j), 1}, dc));
                    rc.push_back(RealValue(at, 0.5 * k - j, dc));
                }
                at += k == 2 ? 70000 : 3;
            }
            close = std::max(close, at);
            nodes.emplace_back(3, VcSegment{{ScalarRun(sc, true)}});
            nodes.emplace_back(4, VcSegment{{BusRun(kPatBus, 3, bc, 0, true)}});
            nodes.emplace_back(5, VcSegment{{RealRun(rc, true)}});
        }
        b.begin_session(start, close + 1);
        b.add_node(1, seg, nav);
        b.add_node(2, VcSegment{{BusRun(kPatBus, 5, bclk.recs)}});
        for (auto& [id, sg] : nodes) b.add_node(id, sg);
        b.end_session();
    }
    b.finish();
    return file.build();
}

// Planes of n bits as bytes, bit j of the value in bit j % 8 of byte j / 8.
Bytes PlaneBytesOf(uint32_t n, const std::vector<uint32_t>& p) {
    Bytes out((n + 7) / 8, 0);
    for (uint32_t j = 0; j < n; ++j)
        if ((p[j / 32] >> (j % 32)) & 1) out[j / 8] = static_cast<uint8_t>(out[j / 8] | 1u << (j % 8));
    return out;
}

// Every value pattern: scalars of four and of nine states (with repeats and
// a clock run after them from 2.3 on), VHDL buses, a/b and c/d buses of both
// forms and their difference forms, a/b memories, compressed buses of 2 and
// 4 bits per element, n-byte buses of each unit encoding, string indexes and
// entries, reals, raw strings, and value changes with special flags (pattern
// 40) in every style; widths across word ends, X and Z bits, values kept in
// chain records; two sessions. seq: sequence numbers (then no repeats),
// x-list delta times and a compressed string area.
Bytes PatternsFile(uint8_t minor, uint32_t order, unsigned method, bool seq) {
    using namespace qwaxgen;
    const bool old = minor < 3;
    BlockOptions bo;
    bo.order = order;
    bo.method = method;
    File20 file{MakeHeader(bo)};
    file.header().set_version(2, minor);
    if (!seq) {
        file.header().fixed().set(hdr_fixed::beta_bc1_clk, 1);
        file.header().extend_close().set(hdr_xclose::enable_bcn_pattern, 1);
    }
    struct Plan {
        uint8_t pattern, style;
        uint32_t n;
        uint8_t encoding;
        bool nine;
    };
    std::vector<Plan> plans = {
        {0, 0, 1, 0, false},  {0, 0, 1, 0, true},   {6, 0, 9, 0, true},    {5, 0, 33, 0, false},
        {24, 0, 65, 0, false}, {20, 0, 7, 0, false}, {10, 0, 32, 0, false}, {25, 0, 31, 0, false},
        {21, 0, 64, 0, false}, {11, 0, 9, 0, false}, {26, 0, 63, 0, false}, {18, 0, 9, 0, false},
        {19, 0, 5, 0, false},  {4, 0, 3, 0, false},  {4, 0, 4, 2, false},   {4, 0, 8, 3, false},
        {4, 0, 6, 1, false},   {34, 0, 4, 2, false}, {35, 0, 4, 2, false},  {22, 0, 0, 0, false},
        {40, 4, 5, 0, false},  {40, 34, 4, 2, false}, {40, 35, 4, 2, false}, {40, 5, 33, 0, false},
        {40, 24, 8, 0, false}, {40, 10, 40, 0, false}, {40, 25, 7, 0, false}, {40, 11, 9, 0, false},
        {40, 26, 17, 0, false}};
    if (!old) plans.push_back({32, 0, 8, 0, false});
    TreeBuilder tree;
    tree.scope("top");
    for (size_t i = 0; i < plans.size(); ++i) {
        const Plan& p = plans[i];
        const std::string name = "v" + std::to_string(i + 1);
        const uint8_t f = p.pattern == 40 ? p.style : p.pattern;
        if (f == 32) tree.var(name, kVarReal, i + 1, 63, 0);
        else if (p.nine) tree.var(name, kVarVhdlSignal, i + 1, static_cast<int32_t>(p.n) - 1, 0);
        else if (f == 0) tree.var(name, kVarWire, i + 1);
        else tree.var(name, kVarReg, i + 1, static_cast<int32_t>(std::max<uint32_t>(p.n, 1)) - 1, 0);
    }
    tree.up();
    WriteTrees(file, {tree.build()});
    VcFileOptions o;
    o.max_idcode = static_cast<uint32_t>(plans.size());
    o.seq_nums = seq;
    o.xtag_encode = seq && !old;
    o.compress_side_data = seq;
    VcFileBuilder vc(file, o);
    const std::vector<std::string> texts = {"", "idle", std::string(40, 'q'), "\x01\xff"};
    for (const std::string& s : texts) vc.add_string(s);
    uint32_t x = 0x9e3779b9u + order + minor;
    auto next = [&]() { return x = x * 1664525u + 1013904223u; };
    uint64_t start = minor == 4 ? (uint64_t{1} << 32) - 30 : 100;
    for (unsigned s = 0; s < 2; ++s) {
        const uint64_t close = start + 120;
        vc.begin_session(start, close);
        for (size_t i = 0; i < plans.size(); ++i) {
            const Plan& p = plans[i];
            const uint8_t f = p.pattern == 40 ? p.style : p.pattern;
            const unsigned count = (i + s) % 5 == 0 ? 2 : 5 + (i % 4);
            std::vector<VcChange> changes;
            for (unsigned k = 0; k < count; ++k) {
                const uint64_t t = start + 1 + k * 11 + (k == 3 ? 0 : i % 3);
                VcChange c;
                if (f == 0) {
                    c = Scalar(t, static_cast<uint8_t>(p.nine ? (next() >> 7) % 9 : (next() >> 7) % 4));
                } else if (f == 6) {
                    Bytes v(p.n);
                    for (uint8_t& e : v) e = static_cast<uint8_t>((next() >> 9) % 9);
                    c = BusValue(t, v);
                } else if (f == 18 || f == 19) {
                    const uint32_t per = f == 18 ? 4 : 2;
                    Bytes v((p.n - 1) / per + 1);
                    for (uint8_t& e : v) e = static_cast<uint8_t>(next() >> 11);
                    c = BusValue(t, v);
                } else if (f == 34 || f == 35) {
                    const uint32_t idx = k % texts.size();
                    c = BusValue(t, Bytes{static_cast<uint8_t>(idx), 0, 0, 0});
                } else if (f == 4) {
                    Bytes v(p.n);
                    for (uint8_t& e : v) e = static_cast<uint8_t>(next() >> 13);
                    c = BusValue(t, v);
                } else if (f == 32) {
                    c = RealValue(t, k == 2 ? -0.0 : k == 4 ? 1e300 : 1.5 * k);
                } else if (f == 22) {
                    c = TextValue(t, k == 1 ? std::string() : texts[k % texts.size()] + "z");
                } else {
                    const uint32_t w = (p.n + 31) / 32;
                    const uint32_t top = p.n % 32 ? (1u << (p.n % 32)) - 1 : 0xFFFFFFFFu;
                    std::vector<uint32_t> a(w), bp(w, 0);
                    for (uint32_t j = 0; j < w; ++j) {
                        const uint32_t mask = j + 1 < w ? 0xFFFFFFFFu : top;
                        a[j] = next() & mask;
                        if (k % 2) bp[j] = next() & next() & mask;
                    }
                    if (f == 11 || f == 26) {
                        Bytes bytes = PlaneBytesOf(p.n, a);
                        const Bytes bb = PlaneBytesOf(p.n, bp);
                        bytes.insert(bytes.end(), bb.begin(), bb.end());
                        c = BusValue(t, bytes);
                    } else {
                        c = k == 4 && f != 24 && f != 25 ? FirstPlaneValue(t, a) : PlaneValue(t, a, bp);
                    }
                }
                if (p.pattern == 40) {
                    c.time = t;
                    c.flag = k == 1 ? 1 : k == 3 ? 2 : 0;
                }
                if (seq) c.seq = k == 2 ? 70000 + k : k * 3;
                changes.push_back(std::move(c));
                if (!seq && k == 2 && (f == 0 || f == 4 || f == 6) && p.pattern != 40)
                    changes.push_back(RepeatRecord(2 + (i % 3)));
            }
            // Repeat records lay their times after the records before them.
            if (!seq && (f == 0 || f == 4 || f == 6) && p.pattern != 40) {
                std::vector<uint64_t> times;
                for (size_t k = 0; k < changes.size(); ++k) {
                    if (changes[k].kind == VcChange::Kind::Repeat) {
                        ExpandRepeat(times, changes[k].repeat);
                        continue;
                    }
                    if (!times.empty() && changes[k].time <= times.back()) changes[k].time = times.back() + 1;
                    times.push_back(changes[k].time);
                }
            }
            VcSegment seg;
            switch (p.pattern) {
                case kPatScalar: seg.runs.push_back(ScalarRun(std::move(changes))); break;
                case kPatReal: seg.runs.push_back(RealRun(std::move(changes))); break;
                case kPatString: seg.runs.push_back(StringRun(std::move(changes))); break;
                case kPatNV: seg.runs.push_back(NvRun(p.style, p.n, std::move(changes), p.encoding)); break;
                default: seg.runs.push_back(BusRun(p.pattern, p.n, std::move(changes), p.encoding)); break;
            }
            if (p.pattern == kPatScalar && !old && !seq && i == 0) {
                ClockRecord c;
                c.begin = start + 80;
                c.first_delta = 2;
                c.period = 3;
                c.repeat = 7;
                c.pattern = 5;
                seg.runs.push_back(ClockRun({c}));
            }
            if (count == 2 && !old && p.pattern != kPatReal) vc.add_chain_node(static_cast<uint32_t>(i + 1), seg);
            else vc.add_node(static_cast<uint32_t>(i + 1), seg);
        }
        vc.end_session();
        start = close + 1 + s * 1000;
    }
    vc.finish();
    return file.build();
}

// Transaction streams: attribute definitions of every value form, two
// stream vars over three sessions, runs of both patterns with begins (some
// placed before their record, some far), ends (as a sum and not), special
// attributes, relations and labels, a record pushed across a block end.
Bytes TransactionsFile(uint8_t minor, uint32_t order, bool seq) {
    using namespace qwaxgen;
    File20 file{Header20(2, order)};
    file.header().set_version(2, minor);
    TreeBuilder t;
    auto attr = [&](uint8_t tag, uint16_t id, int32_t l, int32_t r) {
        AttrFields a;
        a.id = id;
        a.name = "a" + std::to_string(id);
        a.larridx = l;
        a.rarridx = r;
        t.data_type(DtAttr(tag, a));
    };
    attr(56, 600, 0, 0);   // int32
    attr(57, 601, 0, 0);   // int64
    attr(55, 602, 0, 2);   // three string indexes
    attr(67, 603, 0, 1);   // two texts
    attr(101, 604, 0, 7);  // four bytes whose bounds name eight units
    t.scope("top");
    for (uint32_t id = 1; id <= 2; ++id) {
        Var v;
        v.name = "s" + std::to_string(id);
        v.type = 49;
        v.idcode = id;
        v.extra = ExtraStream(0, {});
        t.var(v);
    }
    t.var("w", kVarWire, 90);
    t.up();
    WriteTrees(file, {t.build()});
    VcFileOptions o;
    o.seq_nums = seq;
    VcFileBuilder b(file, o);
    for (const char* s : {"zero", "read", "write", "child", "label-a", "label-b", "rel"}) b.add_string(s);
    const uint32_t aorder = order == kHostOrder ? kHostOrder : kReversedOrder;
    auto attrs = [&](unsigned k) {
        std::vector<TransAttr> out;
        if (k & 1) out.push_back({600, ByteWriter(aorder).word(0x80000000u + k).take()});
        if (k & 2) out.push_back({601, ByteWriter(aorder).unit(uint64_t{1} << ((20 + k) % 64)).take()});
        if (k & 4) out.push_back({602, ByteWriter(order).word(k % 7).word(1).word(6).take()});
        if (k & 8) out.push_back({603, ByteWriter().cstr(k & 16 ? "" : "ab").cstr("qq").take()});
        if (k & 16) out.push_back({604, ByteWriter(aorder).word(0x01020304u + k).take()});
        return out;
    };
    const uint64_t base = minor == 3 ? (uint64_t{1} << 32) - 1500 : 1000;
    uint32_t next = 1;
    for (uint32_t s = 0; s < 3; ++s) {
        const uint64_t start = base + 1000 * s, close = start + 900;
        b.begin_session(start, close);
        for (uint32_t v = 1; v <= 2; ++v) {
            if (s == 1 && v == 2) {
                // Push the node's records across a block end.
                const uint64_t off = b.place_vc(Bytes(1, 0)) + 1;
                const uint64_t bs = b.vc_block_size();
                const uint64_t room = bs - off % bs;
                if (room > 9) b.place_vc(Bytes(room - 9, 0));
            }
            VcSegment seg;
            uint64_t at = start + 5 + v;
            for (unsigned r = 0; r < 2; ++r) {
                std::vector<TransRecord> recs;
                const uint32_t id = next, id2 = next + 1;
                next += r == 1 ? 70000 : 2;
                TransRecord b1 = Begin(at, id, at - (s + r) % 3, id % 8, attrs(id + v));
                b1.far_offset = r == 1;
                recs.push_back(b1);
                recs.push_back(Begin(at + 4, id2, at + 2, 0, attrs(31)));
                recs.push_back(Relation(at + 5, id2, 6, id));
                recs.push_back(Label(at + 6, id, 5));
                TransRecord sp = Special(at + 7, id2, attrs(7 + r));
                sp.wide_count = r == 0;
                recs.push_back(sp);
                TransRecord e = End(at + 9, id, at + 30, attrs(2));
                e.end_as_sum = r == 0;
                recs.push_back(e);
                if (s == 2) recs.push_back(End(at + 11, id2, at + 11));
                for (size_t k = 0; k < recs.size(); ++k) recs[k].seq = static_cast<uint32_t>(k * 9000 + s);
                seg.runs.push_back(TransRun(r == 0 ? 9 : 28, std::move(recs)));
                at += 40;
            }
            b.add_node(v, seg);
        }
        b.end_session();
    }
    b.finish();
    return file.build();
}

// A deep hierarchy for the scope partial load: nested module, task and SV
// scopes (hidden and case-insensitive among them) eight deep, vars of many
// types with data types, descriptors, aliases and bytes per bit, a var of a
// field type (a struct of a vector and an array of structs) with its
// members, data types of every form and a second tree.
Bytes HierarchyFile(int minor, uint32_t order) {
    using namespace qwaxgen;
    Header20 h(2, order);
    if (minor >= 0) h.set_version(2, static_cast<uint8_t>(minor));
    h.fixed().set(hdr_fixed::has_extend_close, 1);
    h.flush().set(hdr_flush::scope_partial_load, 1);
    std::vector<Tree> trees;
    uint32_t idcode = 0;
    {
        TreeBuilder t;
        t.data_type(DtEnum(1, {"idle", "busy", "done"}));
        t.data_type(DtIntRange(2, -50000, 99));
        t.data_type(DtFloatRange(3, -0.5, 12.25));
        t.data_type(DtPhysical(4, 0, 1e6, "fs"));
        t.data_type(DtPhysicalUnit(1000, "ps"));
        t.data_type(DtPhysicalUnit(1e6, "ns"));
        t.data_type(DtPhysicalEnd());
        t.data_type(DtIntHnL(5));
        t.data_type(DtEnum2(6, "e2", 1, 1, {"a", "b"}, {Bytes{0}, Bytes{3}}));
        t.data_type(DtEnum3(7, "e3", 3, 0, 2, {"x", "y"}, {Bytes(4, 1), Bytes(4, 2)}));
        t.data_type(DtAttr(55, AttrFields{8, "at", 0, 2, 1, 0, {}}));
        t.data_type(DtAttr(104, AttrFields{9, "wide", 3, 0, 0, 0, {}}));
        t.data_type(DtEnumAttr(62, AttrFields{10, "ea", 1, 0, 0, 0, {}}, 1, 1, {"p", "q"}, {Bytes{1}, Bytes{1}}));
        static const uint8_t kinds[] = {kScopeModule, kScopeTask, 63, 2, 68, 3, 91, 65};
        static const uint8_t types[] = {0, 1, 2, 3, 4, 5, 7, 12, 15, 17, 21, 32, 33, 46, 63};
        for (unsigned d = 0; d < 8; ++d) {
            Scope s;
            s.name = "l" + std::to_string(d);
            s.tag = kinds[d];
            if (s.tag < 63)
                s.flags = d == 3 ? kScopeHidden : d == 5 ? kScopeCaseInsensitive : d == 6 ? kScopeMemoryVars : 0;
            if (d == 1 || d == 4) s.second = "def" + std::to_string(d);
            if (d == 5 && minor >= 3) s.fourth = "lib";
            s.up_tag = d % 2 ? kTagUpscope : kTagUpscope2;
            t.scope(s);
            for (unsigned k = 0; k < 2; ++k) {
                Var v;
                v.name = "v" + std::to_string(d) + "_" + std::to_string(k);
                v.type = types[(d * 2 + k) % std::size(types)];
                v.idcode = (d == 6 && k == 1) ? 3 : ++idcode;  // an alias of var 3
                v.direction = static_cast<uint8_t>((d + k) % 6);
                v.bytes_per_bit = static_cast<uint8_t>(k == 1 ? d % 3 : 0);
                v.lbit = static_cast<int32_t>(d * 5);
                v.rbit = k == 0 ? 0 : 3;
                v.dtidcode = static_cast<uint16_t>(k == 0 ? 1 + d % 10 : 0);
                v.hidden = d == 2 && k == 1;
                v.force_dir_byte = d == 4;
                if (d == 5 && k == 0) v.descriptor = Bytes{1, 2, 3, 250};
                if (d == 1 && k == 1) v.cut_at = 2;
                if (d == 6 && k == 1) v.type = types[(4 * 2) % std::size(types)], v.lbit = 20, v.rbit = 0;
                t.var(v);
            }
            if (d == 4) {
                Var f;
                f.name = "typed";
                f.type = kVarWire;
                f.idcode = ++idcode;
                f.dtidcode = 313;
                f.extra = ExtraFieldId(302);
                t.var(f);
                idcode += 1 + 2 * 3 * 2 - 1;  // its members take the idcodes after it
            }
        }
        for (unsigned d = 0; d < 8; ++d) t.up();
        t.scope("wide");
        for (unsigned k = 0; k < 12; ++k) t.scope("w" + std::to_string(k)).var("x", kVarWire, ++idcode).up();
        t.up();
        trees.push_back(t.build());
    }
    {
        TreeBuilder t;
        ++idcode;
        t.scope("second", 67).var("y", kVarReg, idcode, 7, 0).var("z", kVarWire, 60000 + idcode).up();
        trees.push_back(t.build());
    }
    const TreeFormat fmt = TreeFormat::Of(h);
    const PartialLoadTargets at = LinkForPartialLoad(trees, fmt);
    h.extend_close().set(hdr_xclose::ext_off8, at.first_tree_link);
    File20 file(h);
    WrittenTrees written = WriteTrees(file, trees);
    file.header().flush().set(hdr_flush::max_var_idcode,
                              std::max<uint64_t>(60000 + idcode, written.enc.max_var_idcode));
    // Field types: 300 a vector [7:0], 301 a struct of two bits, 302 a
    // struct of the vector and an unpacked array [2:0][0:1] of 301.
    FieldArea area;
    const Bytes a = FtVector({300}, 0, 7, 0, order);
    const Bytes b = FtStruct(12, {301}, 2, {FtMember{0, "lo"}, FtMember{1, "hi"}}, order);
    const Bytes c = FtUnpackedArray(11, {303}, 301, {FtRange{2, 0}, FtRange{0, 1}}, order);
    const Bytes d = FtStruct(13, {302}, 1 + 12, {FtMember{300, "vec"}, FtMember{303, "arr"}}, order);
    for (const Bytes* p : {&a, &b, &c, &d}) {
        if (p == &c) area.cuts.push_back(area.stream.size() + 3);
        area.stream.insert(area.stream.end(), p->begin(), p->end());
    }
    AppendFieldArea(file, area);
    return file.build();
}

// The files of the round-trip shapes, in the host, half-swap and reversed
// byte orders, in dir and (behind every road, the parameter varied) in roads.
void RoundTripShapes(const std::filesystem::path& dir, const std::filesystem::path& roads) {
    uint8_t param = 0;
    auto Put = [&](const std::filesystem::path& path, const Bytes& file) {
        Save(path, file);
        Bytes in{0xFF, param};
        in.insert(in.end(), file.begin(), file.end());
        Save(roads / path.filename(), in);
        param = static_cast<uint8_t>(param + 53);
    };
    const uint32_t orders[] = {qwaxgen::kHostOrder, qwaxgen::kHalfSwapOrder, qwaxgen::kReversedOrder};
    for (size_t k = 0; k < 3; ++k) {
        const uint32_t order = orders[k];
        const std::string o = "-order" + Hex(order);
        Put(dir / ("clocks-23" + o + ".qwax"), ClocksFile(3, order, k != 1, 0x4000, k == 0 ? 66000 : 70));
        const auto minor = static_cast<uint8_t>(3 + k % 2), trans_minor = static_cast<uint8_t>(2 + k % 2);
        Put(dir / ("patterns-2" + std::to_string(minor) + o + ".qwax"),
            PatternsFile(minor, order, static_cast<unsigned>(k * 2), false));
        Put(dir / ("transactions-2" + std::to_string(trans_minor) + o + ".qwax"),
            TransactionsFile(trans_minor, order, k == 2));
        Put(dir / ("hierarchy" + o + ".qwax"), HierarchyFile(static_cast<int>(k) + 2, order));
    }
    Put(dir / "clocks-24-expanded.qwax", ClocksFile(4, qwaxgen::kHostOrder, false, 0x4000));
    Put(dir / "clocks-22.qwax", ClocksFile(2, qwaxgen::kReversedOrder, false, 0x4000));
    Put(dir / "patterns-22.qwax", PatternsFile(2, qwaxgen::kHostOrder, 0, false));
    Put(dir / "patterns-23-seq.qwax", PatternsFile(3, qwaxgen::kReversedOrder, 1, true));
    Put(dir / "hierarchy-old.qwax", HierarchyFile(-1, qwaxgen::kHostOrder));
}


// Finished files of the round-trip shapes as the live target's data file,
// then written anew as another of their kind (a file replaced while read).
void LiveRoundTrips(const std::filesystem::path& dir) {
    using qwrfuzz::LiveWrite;
    const std::pair<std::string, std::pair<Bytes, Bytes>> pairs[] = {
        {"clocks",
         {ClocksFile(3, qwaxgen::kHostOrder, true, 0x4000), ClocksFile(3, qwaxgen::kHostOrder, false, 0x4000)}},
        {"transactions", {TransactionsFile(3, qwaxgen::kReversedOrder, false),
                          TransactionsFile(3, qwaxgen::kReversedOrder, true)}},
        {"patterns", {PatternsFile(2, qwaxgen::kHalfSwapOrder, 0, false), PatternsFile(3, qwaxgen::kHalfSwapOrder, 0, true)}},
    };
    for (const auto& [name, files] : pairs) {
        Bytes in;
        qwrfuzz::EncodeLiveMember(in, 0, LiveWrite::File, files.first);
        qwrfuzz::EncodeLiveMember(in, 0, LiveWrite::Anew, files.second);
        Save(dir / ("replaced-" + name), in);
    }
}

}  // namespace


// ---- the roads target ----------------------------------------------------

// A file of two event streams (no dense fields) and a wire, one session,
// four events with call stacks (a begin and end stack, a begin stack, none).
Bytes EventsFile(uint32_t order) {
    using namespace qwaxgen;
    Header20 h;
    h.set_order(order);
    File20 f(h);
    f.header().fixed().set(hdr_fixed::checkpoint, 68);
    TreeBuilder t;
    t.scope("top");
    for (uint64_t id = 1; id <= 2; ++id) {
        Var v;
        v.name = "s" + std::to_string(id);
        v.type = 38;
        v.idcode = id;
        v.dtidcode = 302;
        v.extra = ExtraEventStream({}, {});
        t.var(v);
    }
    t.var("w", kVarWire, 3);
    t.up();
    WriteTrees(f, {t.build()});
    VcFileBuilder b(f);
    b.begin_session(0, 100);
    b.end_session();
    b.add_string("l");
    b.finish();
    f.header().flush().set(hdr_flush::event_tree_enable, 1);
    CallStackSpec plan;
    plan.names = {"a.c", "b.c", "c.c"};
    plan.stacks = {CallStackFrameData({{0, 10}, {2, 20000}, {1, 3}}, order), CallStackFrameData({{1, 7}, {0, 8}}, order),
                   CallStackFrameData({{1, 1}}, order)};
    const WrittenCallStacks cs = WriteCallStacks(f, plan);
    EventRecord e0, e1, e2, e3;
    e0.id = 0, e0.owner = 1, e0.type = 1, e0.end_id = 4, e0.begin = 10, e0.end = 20;
    e0.cs_begin = cs.offsets[0], e0.cs_end = cs.offsets[1];
    e1.id = 1, e1.owner = 1, e1.type = 2, e1.begin = 30, e1.cs_begin = cs.offsets[0];
    e2.id = 2, e2.owner = 2, e2.begin = 40;
    e3.id = 3, e3.owner = 2, e3.type = 1, e3.end_id = 5, e3.begin = 50, e3.end = 60, e3.cs_begin = cs.offsets[2];
    const bool ext = TreeFormat::Of(f.header()).extend_idcode_mask;
    const PlainEventArea a = MakePlainEventArea({e0, e1, e2, e3}, order, ext);
    f.header().close().set(hdr_close::event_file_uoff, f.append(a.bytes));
    f.header().flush().set(hdr_flush::total_event_data_blk_count, 0);
    const std::vector<int64_t> entries = {a.positions[0], a.positions[1], a.positions[2], a.positions[3], a.positions[0],
                                          a.positions[3]};
    f.header().close().set(hdr_close::event_off_file_uoff, f.append(MakeEventOffsetStream(entries, f.header())));
    f.header().close().set(hdr_close::event_count, entries.size());
    return f.build();
}

// The small dump with side tables (property statistics, dynamic tags,
// object list, queues and associative arrays, source lines, TLM FIFOs,
// reason codes, an x-list) and gate lists (dealias pairs, secondary and
// primary gate elements, P2S kinds) added, the vars' idcodes 1-9 among them.
Bytes SideTablesFile(const qwaxgen::VcdDump& dump, uint32_t order) {
    using namespace qwaxgen;
    FromVcdOptions o;
    o.blocks.order = order;
    VcdConversion c = ConvertVcd(dump, o);
    File20& f = c.file;
    Header20& h = f.header();
    h.fixed().set(hdr_fixed::has_extend_close, 1).set(hdr_fixed::beta_xtag_encode, 1).set(hdr_fixed::khrn_gate_version, 2);
    h.flush().set(hdr_flush::got_SVA_status, 1).set(hdr_flush::acc_data, 0x01 | 0x02 | 0x04 | 0x08 | 0x20);
    const BlockSpec row = BlockConfigSpec(EffectiveBlockConfig(h), kBufSide, HeaderBlockInfoOf(h));
    std::vector<PropStatRecord> props(2);
    props[0].idcode = 1, props[0].success = 1, props[0].failure = 2, props[0].on = 7, props[0].end_lo = 200;
    props[1].idcode = 2, props[1].success = 5, props[1].begin_lo = 4;
    h.close().set(hdr_close::prop_stat_tbl_uoff,
                  f.append(SizePrefixed(EncodePropStatData(props, order, false, true), order, XListSizeForm::Word)));
    h.close().set(hdr_close::dyna_tag_uoff,
                  f.append(EncodeDynaTagArea(2, 1, {{0, 3}, {0, 5}}, Bytes{0x08, 0x28, 0x00, 0x20}, row, order, 2)));
    h.close().set(hdr_close::olist_file_uoff,
                  f.append(EncodeAppendList(EncodeObjectRecords({{1, 2, 600}, {3, 4, 601}}, order, false), order)));
    QueueEntry q1{1, 600, {2, 3}, {}};
    QueueEntry q2{4, 600, {}, {}};
    AssocEntry a1{2, 601, {{1, 2}, {300, 4}}, {}};
    h.close().set(hdr_close::qlist_uoff,
                  f.append(EncodeQueueList(EncodeQueueListData(std::vector<QueueEntry>{q1, q2}, std::vector<AssocEntry>{a1},
                                                               order, false),
                                           order)));
    const bool eight = h.fixed().get(hdr_fixed::tlist_value_is_8b) == 1;
    h.close().set(hdr_close::frd_list_uoff, f.append(EncodeSideBlocks({EncodeFrdEntries({{3, 4}, {3, 9}}, order, eight)}, row, order)));
    h.extend_close().set(hdr_xclose::reason_code_uoff,
                         f.append(EncodeReasonArea({{1, 2}, {3, 4}}, {{1, {3, -1, 300}}, {2, {5}}}, order, false)));
    h.close().set(hdr_close::xlist_uoff,
                  f.append(EncodeXList(EncodeXListData({{0, {1, 0x100, 5}}, {0, {0x100000005ull, 9}}}, order), order,
                                       XListSizeFormOf(h))));
    const Bytes dealias = EncodeDealiasList({EncodeDealiasPairs({{5, 1}, {6, 2}}, order, false)}, 2, row, order);
    h.close().set(hdr_close::dealias_list_uoff, f.append(dealias));
    const Bytes secondary =
        EncodeSideBlocks({EncodeGateElems({{1, 1, 2, kGateNoCg}, {2, 3, 4, 5}}, order, false)}, row, order);
    h.close().set(hdr_close::gate_list_base_uoff, f.append(secondary));
    h.close().set(hdr_close::gate_pi_list_off, secondary.size());
    f.append(EncodeSideBlocks({EncodeGateElems({{3, 1, 2, kGateNoCg}, {4, 4, 5, 6}}, order, false)}, row, order));
    h.extend_close().set(hdr_xclose::gate_list_base_uoff2,
                         f.append(EncodeSideBlocks({EncodeP2SElems({{3, false}, {4, true}}, order, false)}, row, order)));
    TlmRecord fifo{1, {2, 3}, false};
    h.close().set(hdr_close::tlm_list_uoff, f.append(EncodeSideBlocks({EncodeTlmRecord(fifo, order, false)}, row, order)));
    return f.build();
}

Bytes Prefixed(uint8_t mask, uint8_t param, const Bytes& file) {
    Bytes out{mask, param};
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

// Every file of files/ once with every road (the parameter varied), then
// the files above with every road and each road alone.
void RoadsSeeds(const std::filesystem::path& dir, const std::filesystem::path& files) {
    std::vector<std::filesystem::path> paths;
    for (const auto& e : std::filesystem::directory_iterator(files)) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    uint8_t param = 0;
    for (const auto& p : paths) {
        std::ifstream in(p, std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Save(dir / p.filename(), Prefixed(0xFF, param, file));
        param = static_cast<uint8_t>(param + 37);
    }
    qwaxgen::VcdDump dump;
    std::string error;
    if (!qwaxgen::ParseVcd(qwrfuzz::kSmallDump, dump, error)) std::exit(1);
    const std::pair<std::string, Bytes> extra[] = {
        {"events-host", EventsFile(qwaxgen::kHostOrder)},
        {"events-reversed", EventsFile(qwaxgen::kReversedOrder)},
        {"sidetables-host", SideTablesFile(dump, qwaxgen::kHostOrder)},
        {"sidetables-reversed", SideTablesFile(dump, qwaxgen::kReversedOrder)},
    };
    for (const auto& [name, file] : extra) {
        Save(dir / (name + "-all.qwax"), Prefixed(0xFF, 0x91, file));
        for (unsigned bit = 0; bit < 8; ++bit)
            Save(dir / (name + "-road" + std::to_string(bit) + ".qwax"), Prefixed(static_cast<uint8_t>(1u << bit), 0x43, file));
    }
}

// ---- shapes of the newer random tests --------------------------------------

namespace {

using qwaxgen::Bytes;

// Record bodies of words in a byte order, joined.
Bytes WordsOf(uint32_t order, std::initializer_list<uint32_t> v) {
    qwaxgen::ByteWriter w(order);
    for (uint32_t x : v) w.word(x);
    return w.take();
}

qwaxgen::ValueRecord BodyRecord(uint64_t time, Bytes body, uint32_t seq) {
    qwaxgen::ValueRecord r;
    r.time = time;
    r.body = std::move(body);
    r.seq = seq;
    return r;
}

// Property, coverage, list and class-instance vars over `sessions` sessions
// from `base` on (times may pass 2^32): property runs of codes 7 and 27 (in
// the new form with control events), coverage values with and without a
// grade, lists of string-keyed elements and of unit pairs, class instances
// of an int and three string indexes; a node now and then pushed across a
// block end, some vars with two nodes in a session.
Bytes PropsFile(uint8_t minor, uint32_t order, bool new_form, bool seq, uint32_t sessions, uint64_t base) {
    using namespace qwaxgen;
    File20 file{Header20(2, order)};
    file.header().set_version(2, minor);
    if (new_form) {
        file.header().fixed().set(hdr_fixed::checkpoint, 22);
        file.header().flush().set(hdr_flush::got_SVA_status, 1);
    }
    constexpr uint16_t kInt = 600, kStr = 602, kClass = 700;
    TreeBuilder t;
    t.data_type(DtAttr(56, AttrFields{kInt, "ai", 0, 0, 0, 0, {}}));
    t.data_type(DtAttr(55, AttrFields{kStr, "as", 0, 2, 0, 0, {}}));
    t.scope("top");
    auto var = [&](uint32_t id, uint8_t type, Emit extra, uint16_t dt = 0, uint8_t bpb = 0, int32_t l = 0) {
        Var v;
        v.name = "v" + std::to_string(id);
        v.type = type;
        v.idcode = id;
        v.dtidcode = dt;
        v.bytes_per_bit = bpb;
        v.lbit = l;
        v.extra = std::move(extra);
        t.var(v);
    };
    var(20, 54, ExtraProperty("clk", "a |-> b", {"x"}));
    var(21, 51, ExtraCoverage(0, "cov", 1, 0, 100.0, {}));
    var(22, 53, ExtraList(0, ListElem{4, 0, 0, 0, 2}, ListElem{63, 0, 0, 0, 2}));
    var(23, 53, ExtraList(2, ListElem{4, 0, 1, 0, 1}));
    var(24, 52, ExtraObsoleteList(4), 0, 1, 1);
    var(25, 42, nullptr, kClass);
    t.data_type(DtClass(kClass, "c700", 0, {kInt, kStr}));
    t.up();
    WriteTrees(file, {t.build()});
    VcFileOptions o;
    o.seq_nums = seq;
    o.short_seq = seq && order == kHalfSwapOrder;
    VcFileBuilder b(file, o);
    for (const char* s : {"success", "failure", "on", "off", "kill", "src", "vacuous"}) b.add_string(s);
    std::mt19937_64 rng(order ^ (base << 3) ^ sessions);
    const uint32_t results[] = {0, 1, 5, 6};
    auto sq = [&] { return seq ? static_cast<uint32_t>(rng() % 70000) : 0u; };
    auto node = [&](uint32_t v, uint64_t start, uint64_t close) {
        uint64_t tm = start + 1 + rng() % 40;
        auto step = [&] {
            if (rng() % 5 != 0) tm = std::min(close - 1, tm + 1 + rng() % 60);
        };
        if (v == 20) {
            const uint8_t code = rng() % 2 ? 7 : 27;
            std::vector<PropRecord> recs;
            for (size_t n = 2 + rng() % 4; n > 0; --n) {
                PropRecord p;
                p.time = tm;
                p.seq = sq();
                p.end = tm - std::min<uint64_t>(tm - start, rng() % 80);
                if (close < (uint64_t{1} << 32)) p.end = std::min<uint64_t>(p.end, 0xFFFFFFFFu);
                if (new_form && n % 3 == 0) {
                    p.event = true;
                    p.value = 2 + static_cast<uint32_t>(rng() % 3);
                    p.end = rng() % 7;
                    p.no_end = n % 2 == 0;
                    p.event_byte = static_cast<uint8_t>(rng() % 0x40);
                } else {
                    p.value = results[rng() % 4];
                    if (n % 4 == 1) p.end_code = 3;
                    if (code == 27 && n % 2) p.value_code = 2;
                }
                recs.push_back(p);
                step();
            }
            const RecordedSegment seg = Recorded({PropRun(code, recs, b.context(), new_form)});
            b.add_node(v, seg.seg, seg.nav);
            return;
        }
        std::vector<ValueRecord> recs;
        for (size_t n = 2 + rng() % 4; n > 0; --n) {
            switch (v) {
                case 21: {
                    const int code = static_cast<int>(n % 3);
                    const uint32_t hit = code == 0 ? 0 : code == 1 ? 0x1234 : 0x89abcdefu;
                    recs.push_back(CoverageValue(tm, n % 2 ? std::optional<double>(-12.5 + static_cast<double>(n)) : std::nullopt,
                                                 hit, code, order, sq()));
                    break;
                }
                case 22: {
                    const uint32_t k = static_cast<uint32_t>(n % 4);
                    ByteWriter w(order);
                    w.word(k);
                    ByteWriter units(order == kHostOrder ? kHostOrder : kReversedOrder);
                    for (uint32_t e = 0; e < k; ++e) units.word(static_cast<uint32_t>(rng()));
                    w.bytes(units.take());
                    for (uint32_t e = 0; e < k; ++e) w.word(e % 7);
                    recs.push_back(BodyRecord(tm, w.take(), sq()));
                    break;
                }
                case 23:
                case 24: {
                    const uint32_t k = static_cast<uint32_t>(n % 4);
                    ByteWriter w(order);
                    w.word(k);
                    for (uint32_t e = 0; e < k; ++e) w.half(static_cast<uint16_t>(rng())).half(static_cast<uint16_t>(rng()));
                    recs.push_back(BodyRecord(tm, w.take(), sq()));
                    break;
                }
                default: {
                    const uint32_t io = order == kHostOrder ? kHostOrder : kReversedOrder;
                    Bytes body = WordsOf(io, {static_cast<uint32_t>(rng())});
                    const Bytes s = WordsOf(order, {static_cast<uint32_t>(n % 7), 1, 6});
                    body.insert(body.end(), s.begin(), s.end());
                    recs.push_back(BodyRecord(tm, body, sq()));
                    break;
                }
            }
            step();
        }
        VcSegment seg;
        switch (v) {
            case 21: seg.runs.push_back(ValueRecordRun(13, 16, std::move(recs))); break;
            case 22:
            case 23: seg.runs.push_back(ValueRecordRun(16, 12, std::move(recs))); break;
            case 24: seg.runs.push_back(ValueRecordRun(14, 4, std::move(recs))); break;
            default: seg.runs.push_back(ValueRecordRun(15, 0, std::move(recs))); break;
        }
        b.add_node(v, seg);
    };
    for (uint32_t s = 0; s < sessions; ++s) {
        const uint64_t start = base + 1000 * s, close = start + 900;
        b.begin_session(start, close);
        for (uint32_t v = 20; v <= 25; ++v) {
            if (rng() % 4 == 0) b.leave_in_vc_block(1 + rng() % 24);
            if ((v + s) % 3 == 0) {
                const uint64_t mid = start + 300 + rng() % 300;
                node(v, start, mid);
                node(v, mid, close);
            } else {
                node(v, start, close);
            }
        }
        b.end_session();
    }
    b.finish();
    return file.build();
}

// A 4.2 file of a class method var with its call records, a method
// sequence var (a snapshot before its records now and then) and a thread
// var, over `sessions` sessions from `base` on; ids of every width, delta
// cycles, stack levels and lines past 16 bits, thread ends of earlier
// begins, nodes pushed across block ends.
Bytes MethodsFile(uint32_t order, bool seq, uint32_t sessions, uint64_t base) {
    using namespace qwaxgen;
    constexpr uint32_t kMethod = 5, kSeq = 6, kThread = 8;
    const uint32_t ids[] = {1, 2, 3, 4, 300, 70000, 0x12345678u};
    File20 file{Header20(2, order)};
    file.header().set_version(4, 2);
    file.header().flush().set(hdr_flush::method_seq_var_id, kSeq);
    file.header().flush().set(hdr_flush::thread_seq_var_id, kThread);
    TreeBuilder t;
    t.scope("top");
    t.var("q", kVarWire, kSeq);
    t.var("t", kVarWire, kThread);
    MethodVar m;
    m.idcode = kMethod;
    m.var_idcode_count = 1;
    m.name = "run";
    CoreVarEntry core;
    core.type = 29;
    m.core = {core};
    t.scope("cls");
    t.raw(EncodeMethodVar(m, TreeFormat::Of(file.header())));
    t.raw(EncodeTagOnly(204));
    t.up();
    t.up();
    WriteTrees(file, {t.build()});
    VcFileOptions o;
    o.seq_nums = seq;
    VcFileBuilder b(file, o);
    const std::vector<std::string> names = {"top.a", "top.b.run", "pkg::f", "t.sv", "u.sv"};
    for (const std::string& s : names) b.add_string(s);
    std::mt19937_64 rng(order + base + sessions);
    auto delta = [&] {
        const unsigned k = static_cast<unsigned>(rng() % 4);
        return k == 0 ? static_cast<uint32_t>(rng() % 300) : k == 1 ? static_cast<uint32_t>(rng() % 100000) : 0u;
    };
    auto step = [&](uint64_t tm, uint64_t close) { return std::min(close, tm + (rng() % 3 == 0 ? 0 : rng() % 40)); };
    auto seq_record = [&](uint64_t tm, uint32_t thread) {
        MethodRecord r;
        r.time = tm;
        r.delta = delta();
        r.seq_id = ids[rng() % 7];
        r.status = static_cast<uint8_t>(rng() % 6);
        // One draw at a time: the seeds must not depend on the order in which
        // a compiler evaluates the operands.
        const uint64_t deep = rng() % 4;
        r.stack_level = static_cast<uint32_t>(rng() % (deep == 0 ? 70000 : 5));
        r.thread = thread;
        r.full_name = static_cast<uint32_t>(rng() % names.size());
        r.file_name = static_cast<uint32_t>(rng() % names.size());
        const uint64_t far = rng() % 4;
        r.line = static_cast<uint32_t>(rng() % (far == 0 ? 1000000 : 300));
        return r;
    };
    std::vector<uint32_t> begun;
    for (uint32_t s = 0; s < sessions; ++s) {
        const uint64_t start = base + 1000 * s, close = start + 900;
        b.begin_session(start, close);
        const VcContext ctx = b.context();
        {
            if (s % 2 == 0) b.leave_in_vc_block(1 + rng() % 24);
            std::vector<MethodRecord> recs;
            uint64_t tm = start + rng() % 20;
            static const uint8_t statuses[] = {2, 2, 3, 3, 0, 1, 4, 5};
            for (size_t n = 3 + rng() % 6; n > 0; --n) {
                MethodRecord r;
                r.time = tm;
                r.delta = delta();
                r.seq_id = ids[rng() % 4];
                r.status = statuses[rng() % 8];
                recs.push_back(r);
                tm = step(tm, close);
            }
            const RecordedRun run = MethodRun(recs, ctx);
            b.add_node(kMethod, {{run.run}}, run.nav());
        }
        {
            std::vector<RecordedRun> runs;
            if (s != 1) {
                std::vector<MethodRecord> snap;
                for (uint32_t thread : {ids[1], ids[5]}) {
                    uint64_t tm = std::max(ctx.time_base, start - std::min<uint64_t>(start, rng() % 50));
                    for (size_t n = 1 + rng() % 3; n > 0; --n) {
                        snap.push_back(seq_record(tm, thread));
                        tm = step(tm, close);
                    }
                }
                runs.push_back(SnapshotRun(snap, ctx));
            }
            std::vector<MethodRecord> recs;
            uint64_t tm = start + rng() % 20;
            for (size_t n = 2 + rng() % 6; n > 0; --n) {
                recs.push_back(seq_record(tm, ids[rng() % 7]));
                tm = step(tm, close);
            }
            runs.push_back(MethodSeqRun(recs, ctx));
            const RecordedSegment rs = Recorded(runs);
            b.add_node(kSeq, rs.seg, rs.nav);
        }
        {
            if (s % 2 == 1) b.leave_in_vc_block(1 + rng() % 24);
            std::vector<ThreadRecord> recs;
            uint64_t tm = start + rng() % 20;
            for (size_t n = 2 + rng() % 6; n > 0; --n) {
                ThreadRecord r;
                r.time = tm;
                r.delta = delta();
                if (n % 3 == 0 && !begun.empty()) {
                    r.end = true;
                    r.self = begun[rng() % begun.size()];
                } else {
                    r.self = static_cast<uint32_t>(rng() % (n % 2 ? 5000000 : 4100));
                    r.parent = begun.empty() ? 0 : begun[rng() % begun.size()];
                    begun.push_back(r.self);
                }
                recs.push_back(r);
                tm = step(tm, close);
            }
            const RecordedRun run = ThreadRun(recs, ctx);
            b.add_node(kThread, {{run.run}}, run.nav());
        }
        b.end_session();
    }
    b.finish();
    return file.build();
}

// Event, relation and index runs (a 4-byte and a 0-byte field) over
// `sessions` sessions, records of known events and of unknown ones (some
// ids of 8 bytes), and the event data of the known ids.
Bytes EventRunsFile(uint32_t order, bool seq, uint32_t sessions, uint32_t events) {
    using namespace qwaxgen;
    constexpr uint32_t kStream = 1, kEvent = 2, kRelation = 3, kIndex4 = 4, kIndex0 = 5;
    File20 file{Header20(2, order)};
    file.header().fixed().set(hdr_fixed::has_extend_close, 1);
    file.header().extend_close().set(hdr_xclose::enable_bcn_pattern, 1);
    TreeBuilder t;
    t.scope("top");
    auto var = [&](const char* name, uint32_t id, uint16_t dt, Emit extra) {
        Var v;
        v.name = name;
        v.type = 38;
        v.idcode = id;
        v.dtidcode = dt;
        v.extra = std::move(extra);
        t.var(v);
    };
    var("s", kStream, 302, ExtraEventStream({}, {}));
    var("e", kEvent, 302, ExtraEventStream({}, {}));
    var("r", kRelation, 303, ExtraEventRelation(1, "rel"));
    var("i4", kIndex4, 304, ExtraEventIndex(900, true));
    var("i0", kIndex0, 304, ExtraEventIndex(901, true));
    t.up();
    WriteTrees(file, {t.build()});
    // The indexed fields: 4 bytes and none.
    FieldArea area;
    area.stream = FtField({900}, 17, "f4", 0, false, order);
    const Bytes none = FtField({901}, 34, "f0", 0, false, order);
    area.stream.insert(area.stream.end(), none.begin(), none.end());
    AppendFieldArea(file, area);
    file.header().flush().set(hdr_flush::event_tree_enable, 1);
    VcFileOptions o;
    o.seq_nums = seq;
    VcFileBuilder b(file, o);
    std::mt19937_64 rng(order * 7 + sessions + events);
    auto id = [&]() -> uint64_t {
        switch (rng() % 6) {
            case 0: return events + 1 + rng() % 300;
            case 1: return (uint64_t{1} << 32) + rng() % 5;
            default: return rng() % events;
        }
    };
    for (uint32_t s = 0; s < sessions; ++s) {
        const uint64_t start = 1000 * s, close = start + 900;
        b.begin_session(start, close);
        for (uint32_t v : {kEvent, kRelation, kIndex4, kIndex0}) {
            const uint8_t pattern = v == kEvent ? 36 : v == kRelation ? 37 : 38;
            std::vector<EventVcRecord> recs;
            uint64_t tm = start + rng() % 20;
            for (size_t n = 2 + rng() % 6; n > 0; --n) {
                EventVcRecord r;
                r.time = tm;
                r.seq = static_cast<uint32_t>(rng() % 70000);
                r.id = id();
                if (n % 4 == 0) r.id_code = 3;
                if (pattern == 36) r.flag = static_cast<uint8_t>(rng());
                if (pattern == 37) {
                    r.second = id();
                    if (n % 3 == 0) r.second_code = 3;
                }
                if (v == kIndex4) r.field = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), 0x5A, 1};
                recs.push_back(r);
                tm = std::min(close, tm + rng() % 30);
            }
            if ((v + s) % 3 == 0) b.leave_in_vc_block(1 + rng() % 16);
            const RecordedRun run = EventVcRun(pattern, recs, b.context());
            b.add_node(v, {{run.run}}, run.nav());
        }
        b.end_session();
    }
    b.add_string("label");
    b.finish();
    std::vector<EventRecord> recs;
    for (uint32_t i = 0; i < events; ++i) {
        EventRecord r;
        r.id = i;
        r.begin = 1 + i;
        r.owner = kStream;
        recs.push_back(r);
    }
    const bool ext = TreeFormat::Of(file.header()).extend_idcode_mask;
    const PlainEventArea a = MakePlainEventArea(recs, order, ext);
    Header20& h = file.header();
    h.close().set(hdr_close::event_file_uoff, file.append(a.bytes));
    h.flush().set(hdr_flush::total_event_data_blk_count, 0);
    std::vector<int64_t> entries(a.positions.begin(), a.positions.end());
    h.close().set(hdr_close::event_off_file_uoff, file.append(MakeEventOffsetStream(entries, h)));
    h.close().set(hdr_close::event_count, entries.size());
    return file.build();
}

// Event streams with dense fields (plain bytes, strings, packed strings,
// none), events with every width code, end parts (an end id of its own, one
// beyond the ids and a negative one), sparse fields, relations and call
// stacks (batch layout, names in several triples), an unconfirmed id, the
// event count area, stream delta times and reason codes; the event data
// plain or in blocks, idcodes extended or not.
Bytes RichEventsFile(uint32_t order, bool blocks, bool ext, unsigned config) {
    using namespace qwaxgen;
    File20 file{Header20(2, order)};
    Header20& h = file.header();
    h.fixed().set(hdr_fixed::checkpoint, 68).set(hdr_fixed::blk_config_num, config).set(hdr_fixed::has_extend_close, 1);
    if (ext) h.extend_close().set(hdr_xclose::extend_idcode_mask, 1);
    // Dense fields of built-in types (4 bytes, a string, none, 2 bytes, 8
    // bytes, a string of the other kind) and of a packed array of three
    // strings defined in the field-type area.
    constexpr uint32_t kPacked = 900;
    const std::vector<std::vector<uint32_t>> streams = {{17, 19, kPacked, 34}, {26, 16, 31, 17}, {}};
    TreeBuilder t;
    t.scope("top");
    for (size_t i = 0; i < streams.size(); ++i) {
        Var v;
        v.name = "s" + std::to_string(i + 1);
        v.type = 38;
        v.idcode = i + 1;
        v.dtidcode = 302;
        v.extra = ExtraEventStream(streams[i], std::vector<bool>(streams[i].size(), false));
        t.var(v);
    }
    const uint64_t wire = streams.size() + 1;
    t.var("w", kVarWire, wire);
    t.up();
    WriteTrees(file, {t.build()});
    FieldArea area;
    area.stream = FtPackedArray({static_cast<int32_t>(kPacked)}, 19, {FtRange{2, 0}}, order);
    AppendFieldArea(file, area);
    VcFileBuilder b(file);
    b.begin_session(0, 100);
    b.end_session();
    for (int i = 0; i < 12; ++i) b.add_string("s" + std::to_string(i));
    b.finish();
    h.flush().set(hdr_flush::event_tree_enable, 1);
    CallStackSpec plan;
    plan.names = {"a.c", "b.c", "c.c", "d.c"};
    plan.name_chunks = {1, 0, 3};
    plan.stacks = {CallStackFrameData({{0, 10}, {2, 70000}, {1, 3}}, order, {0, 1, 2}, {0, 2, 1}),
                   CallStackFrameData({{3, 7}, {0, 8}}, order), CallStackFrameData({{1, 0x12345678}}, order)};
    const WrittenCallStacks cs = WriteCallStacks(file, plan);
    auto str = [&](uint32_t i) { return EventStringValue(i, order, 4); };
    std::vector<EventRecord> ev(5);
    ev[0].id = 0, ev[0].owner = 1, ev[0].type = 1, ev[0].end_id = 5, ev[0].begin = 10, ev[0].end = 0x123456789ull;
    ev[0].end_code = 3, ev[0].label = 3, ev[0].cs_begin = cs.offsets[0], ev[0].cs_end = cs.offsets[1];
    ev[0].dense = {Bytes{1, 2, 3, 4}, str(2), WordsOf(order, {1, 2, 3}), Bytes{}};
    ev[0].sparse = {{26, false, Bytes{9, 9}}, {17, true, Bytes{1, 0, 0, 0}}};
    ev[1].id = 1, ev[1].owner = 2, ev[1].type = 2, ev[1].begin = 300, ev[1].begin_code = 2, ev[1].label = 11;
    ev[1].label_code = 1, ev[1].cs_begin = cs.offsets[2], ev[1].cs_begin_code = 3;
    ev[1].dense = {std::nullopt, Bytes(8, 7), str(4), Bytes{1, 2, 3, 4}};
    ev[1].relations = {{0, 1, 2, std::string("rel"), kAuto, kAuto}, {2, 70000, 0x12345678, std::nullopt, 2, 2}};
    ev[2].id = 2, ev[2].owner = 3, ev[2].begin = 40, ev[2].end_id = 900, ev[2].end = 41, ev[2].end_id_code = 3;
    ev[2].relation_part = true;
    ev[3].id = 3, ev[3].owner = 1, ev[3].type = 1, ev[3].begin = 50, ev[3].end_id = -1, ev[3].end = 60;
    ev[3].dense = {Bytes{0, 0, 0, 1}, std::nullopt, std::nullopt, Bytes{}};
    ev[3].sparse = {{kPacked, false, WordsOf(order, {5, 6, 7})}, {34, true, Bytes{}}};
    ev[4].id = 6, ev[4].owner = 2, ev[4].begin = 70, ev[4].cs_begin = cs.offsets[0];
    ev[4].dense = {Bytes{1, 2}, Bytes(8, 1), str(1), std::nullopt};
    if (ext) ev[4].owner |= uint64_t{0x77} << 32, ev[4].owner_code = 0;
    std::vector<int64_t> pos(ev.size());
    if (!blocks) {
        const PlainEventArea a = MakePlainEventArea(ev, order, ext);
        h.close().set(hdr_close::event_file_uoff, file.append(a.bytes));
        h.flush().set(hdr_flush::total_event_data_blk_count, 0);
        pos.assign(a.positions.begin(), a.positions.end());
    } else {
        const std::vector<std::vector<EventRecord>> bl = {{ev[0], ev[1]}, {ev[2]}, {ev[3], ev[4]}};
        h.close().set(hdr_close::event_file_uoff, file.append(MakeBlockEventArea(bl, h, ext)));
        h.flush().set(hdr_flush::total_event_data_blk_count, bl.size());
        pos = {0, 0, 1, 2, 2};
    }
    // Ids 0-6: 4 unconfirmed, 5 the end of event 0.
    const std::vector<int64_t> entries = {pos[0], pos[1], pos[2], pos[3], -1, pos[0], pos[4]};
    h.close().set(hdr_close::event_off_file_uoff, file.append(MakeEventOffsetStream(entries, h, blocks ? 3 : 0)));
    h.close().set(hdr_close::event_count, entries.size());
    h.flush().set(hdr_flush::cmpr_flags, blocks ? 4 : 0);
    EventCountOptions co;
    co.ext_idcode = ext;
    co.size_64 = blocks;
    h.close().set(hdr_close::event_max_delta_uoff,
                  file.append(MakeEventCountArea({{1, 3, 70, kAuto, kAuto, kAuto}, {2, 0x1234567890ull, -5, kAuto, kAuto, 3}},
                                                 {{wire, 9, ext ? 1 : kAuto, kAuto}}, order, co)));
    h.extend_close().set(hdr_xclose::ext_off0, file.append(EncodeStreamDelta({{1, 0, 5, false}, {2, 7, 0xFFFFFFF0u, true}, {1, 0, 6, false}},
                                                                          order, ext)));
    h.extend_close().set(hdr_xclose::reason_code_uoff,
                         file.append(EncodeReasonArea({{1, 2}, {3, 11}}, {{1, {3, -1, 0}}, {wire, {5, 5, 5, 5, 5, 5, 5, 5, 11}}},
                                                      order, ext)));
    return file.build();
}

// The gate lists in each primary layout (mapping, ei groups, batch
// records), with extended idcodes and 8-byte FRD entries, idcodes past 16
// bits, duplicates, a dealias pair count below the longest block, a TLM
// FIFO listed again after a filler, and the property sizes in 8-byte form.
Bytes GateLayoutsFile(uint32_t order, int layout, bool extended, unsigned config) {
    using namespace qwaxgen;
    File20 f{Header20(2, order)};
    Header20& h = f.header();
    const bool eight = layout != 1;
    h.fixed().set(hdr_fixed::has_extend_close, 1).set(hdr_fixed::blk_config_num, config);
    h.fixed().set(hdr_fixed::tlist_value_is_8b, eight ? 1 : 0).set(hdr_fixed::khrn_gate_version, layout == 0 ? 2 : 1);
    h.flush().set(hdr_flush::got_SVA_status, 1);
    h.extend_close().set(hdr_xclose::extend_idcode_mask, extended ? 1 : 0).set(hdr_xclose::tmp_size_is_8b, 1);
    VcFileBuilder b(f);
    b.begin_session(100, 500);
    b.end_session();
    b.begin_session(500, 900);
    b.end_session();
    b.finish();
    const BlockSpec row = BlockConfigSpec(EffectiveBlockConfig(h), kBufSide, HeaderBlockInfoOf(h));
    std::vector<PropStatRecord> props(3);
    props[0].idcode = 70000, props[0].success = 0x10000, props[0].on = 3, props[0].kill = 1, props[0].end_hi = 2;
    props[1].idcode = 7, props[1].failure = 9, props[1].wide_idcode = true, props[1].begin_hi = 1;
    props[2].idcode = 7, props[2].vacuous = 1, props[2].incomplete = 300;
    h.close().set(hdr_close::prop_stat_tbl_uoff,
                  f.append(SizePrefixed(EncodePropStatData(props, order, extended, true), order, XListSizeForm::ZeroThenUnit)));
    QueueEntry q1{70000, 512, {2, 0x10000, 3}, {}};
    AssocEntry a1{3, 511, {{1, 2}, {0xFFFFFFFFu, 4}}, {}};
    AssocEntry a2{3, 600, {}, {}};
    h.close().set(hdr_close::qlist_uoff,
                  f.append(EncodeQueueList(EncodeQueueListData(std::vector<QueueEntry>{q1}, std::vector<AssocEntry>{a1, a2},
                                                               order, extended),
                                           order)));
    h.close().set(hdr_close::olist_file_uoff,
                  f.append(EncodeAppendList(EncodeObjectRecords({{70000, 2, 600}, {3, 70001, 0xFFFF}, {3, 4, 1}}, order, extended),
                                            order)));
    h.close().set(hdr_close::frd_list_uoff,
                  f.append(EncodeSideBlocks({EncodeFrdEntries({{3, 4}, {70000, 9}}, order, eight), EncodeFrdEntries({{3, 5}}, order, eight)},
                                            row, order)));
    Bytes tlm;
    for (const TlmRecord& r : {TlmRecord{1, {2, 70000}, false}, TlmRecord{300, {}, true}, TlmRecord{1, {5}, true}}) {
        const Bytes e = EncodeTlmRecord(r, order, extended);
        tlm.insert(tlm.end(), e.begin(), e.end());
    }
    h.close().set(hdr_close::tlm_list_uoff, f.append(EncodeSideBlocks({tlm}, row, order)));
    h.close().set(hdr_close::dyna_tag_uoff,
                  f.append(EncodeDynaTagArea(2, 3, {{2, 7}, {-1, 0}}, Bytes{0x80, 0, 0x80, 0xFF, 0, 0, 0, 1, 0x80}, row, order, 4)));
    const std::vector<std::vector<DealiasPair>> pairs = {{{5, 1}, {6, 2}, {7, 3}}, {{70000, 1}}};
    h.close().set(hdr_close::dealias_list_uoff,
                  f.append(EncodeDealiasList({EncodeDealiasPairs(pairs[0], order, extended), EncodeDealiasPairs(pairs[1], order, extended)},
                                             2, row, order)));
    const std::vector<GateElem> sec = {{1, 1, 2, kGateNoCg}, {70000, 3, 0x10000, 5}, {1, 4, 4, 4}};
    const std::vector<GateElem> prim = {{3, 1, 2, kGateNoCg}, {4, 1, 2, kGateNoCg}, {70000, 0xFFFE, 5, 6}};
    Bytes primary;
    if (layout == 1) {
        primary = EncodeEiGroups({{1, {EncodeGroupMembers({prim[0], prim[1]}, order, extended)}},
                                  {0xFFFE, {EncodeGroupMembers({prim[2]}, order, extended), EncodeGroupMembers({prim[0]}, order, extended)}}},
                                 row, order);
    } else if (layout == 2) {
        primary = EncodeBatchRecords(prim, order);
    } else {
        primary = EncodeSideBlocks({EncodeGateElems({prim[0]}, order, extended), EncodeGateElems({prim[1], prim[2]}, order, extended)},
                                   row, order);
    }
    const Bytes p2s = EncodeSideBlocks({EncodeP2SElems({{3, false}, {70000, true}, {3, true}}, order, extended)}, row, order);
    if (layout != 2) {
        const Bytes secondary = EncodeSideBlocks({EncodeGateElems(sec, order, extended)}, row, order);
        h.close().set(hdr_close::gate_list_base_uoff, f.append(secondary));
        h.close().set(hdr_close::gate_pi_list_off, secondary.size());
        f.append(primary);
        h.extend_close().set(hdr_xclose::gate_list_base_uoff2, f.append(p2s));
    } else {
        h.extend_close().set(hdr_xclose::gate_list_base_uoff2, f.append(p2s));
        h.close().set(hdr_close::gate_pi_list_off, p2s.size());
        f.append(primary);
        h.close().set(hdr_close::gate_network_off, primary.size());
    }
    h.flush().set(hdr_flush::acc_data, 0x01 | 0x02 | 0x08 | 0x20 | (layout == 2 ? 0x10 : 0) | (layout != 2 ? 0x04 : 0));
    return f.build();
}

// The shapes above in several byte orders: as files of the whole-file
// targets and behind every road.
void NewerShapes(const std::filesystem::path& dir, const std::filesystem::path& roads) {
    uint8_t param = 0x17;
    auto Put = [&](const std::string& name, const Bytes& file) {
        Save(dir / name, file);
        Bytes in{0xFF, param};
        in.insert(in.end(), file.begin(), file.end());
        Save(roads / name, in);
        param = static_cast<uint8_t>(param + 61);
    };
    using qwaxgen::kHalfSwapOrder, qwaxgen::kHostOrder, qwaxgen::kReversedOrder;
    Put("props-23-order01020304.qwax", PropsFile(3, kHostOrder, true, false, 2, 1000));
    Put("props-22-order04030201.qwax", PropsFile(2, kReversedOrder, false, true, 3, (uint64_t{1} << 32) - 1500));
    Put("props-23-order02010403.qwax", PropsFile(3, kHalfSwapOrder, true, true, 1, (uint64_t{1} << 32) + 7));
    Put("methods-order01020304.qwax", MethodsFile(kHostOrder, false, 3, 1000));
    Put("methods-order04030201.qwax", MethodsFile(kReversedOrder, true, 2, (uint64_t{1} << 32) - 2500));
    Put("methods-order02010403.qwax", MethodsFile(kHalfSwapOrder, true, 1, 0));
    Put("event-runs-order01020304.qwax", EventRunsFile(kHostOrder, true, 2, 6));
    Put("event-runs-order02010403.qwax", EventRunsFile(kHalfSwapOrder, false, 3, 12));
    Put("events-rich-plain-order01020304.qwax", RichEventsFile(kHostOrder, false, false, 0));
    Put("events-rich-blocks-order04030201.qwax", RichEventsFile(kReversedOrder, true, true, 7));
    Put("events-rich-blocks-order01020304.qwax", RichEventsFile(kHostOrder, true, false, 9));
    Put("gates-mapping-order04030201.qwax", GateLayoutsFile(kReversedOrder, 0, true, 3));
    Put("gates-groups-order02010403.qwax", GateLayoutsFile(kHalfSwapOrder, 1, false, 17));
    Put("gates-batch-order01020304.qwax", GateLayoutsFile(kHostOrder, 2, true, 1));
    // Composite and SV var records with data types, from the random
    // generator of the tree tests: the first small file of each byte order.
    std::vector<uint32_t> orders_left = {kHostOrder, kHalfSwapOrder, kReversedOrder};
    for (uint32_t seed = 1; seed < 200 && !orders_left.empty(); ++seed) {
        compositegen::Generator g(seed);
        const auto left = std::find(orders_left.begin(), orders_left.end(), g.order);
        if (left == orders_left.end()) continue;
        const Bytes file = compositegen::CompositeFile(g);
        if (file.size() > 8192) continue;
        orders_left.erase(left);
        Put("composite-order" + Hex(g.order) + ".qwax", file);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUT SAMPLE.vcd\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    const std::string sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* sub : {"files", "block", "query", "live", "roads"}) std::filesystem::create_directories(out / sub);
    Files(out / "files", sample);
    Blocks(out / "block");
    Queries(out / "query");
    LiveFiles(out / "live");
    LiveRoundTrips(out / "live");
    RoadsSeeds(out / "roads", out / "files");
    RoundTripShapes(out / "files", out / "roads");
    NewerShapes(out / "files", out / "roads");
    qwrfuzz::SeedShapes(out / "files", out / "roads", out / "live");
    return 0;
}
