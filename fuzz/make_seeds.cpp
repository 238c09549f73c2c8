// The seed maker of the fuzz corpora: writes, with the test writer qwaxgen,
//   OUT/files  waveform files for the facts, open and load targets: a small
//              dump in every byte order and compression method, every block
//              configuration, both vector forms, several sessions, value
//              changes kept in chain records; the sample dump; the smallest
//              2.x and 1.x files;
//   OUT/block  inputs of the block target: two stored blocks of every block
//              configuration for a var buffer and a value-change buffer, with
//              a program of field reads covering every reader;
//   OUT/query  inputs of the query target.
// fuzz/make-seeds runs it and replaces the corpora in the repository.
//
// Usage: fuzz_make_seeds OUT SAMPLE.vcd
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qwaxgen.h"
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUT SAMPLE.vcd\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    const std::string sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* sub : {"files", "block", "query"}) std::filesystem::create_directories(out / sub);
    Files(out / "files", sample);
    Blocks(out / "block");
    Queries(out / "query");
    return 0;
}
