// The statistics of a file written by qwaxgen: the value-change block
// statistics by digital and analog session (compressed lengths as qwaxgen
// placed the blocks, decompressed ones as its raw blocks), the delta-time
// count and the format-5.0 analysis, the var-kind counts with their ranking,
// and the report with its part lengths and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "file/qwrData.h"
#include "file/qwrData20.h"
#include "sys/qwaxoff.h"
#include "load/load_internal.h"
#include "qwaxgen_composite.h"
#include "qwaxgen_file1x.h"
#include "qwaxgen_qze.h"
#include "qwaxgen_sidetables.h"
#include "writers/statdump.h"
#include "writers/struct_fixture.h"
#include "writers/vcdump_fixture.h"

namespace {

using namespace qwaxgen;
using dumptest::Fmt;
using structtest::Err;
using structtest::StructFile;

// Raw (decompressed) block sizes by (buffer kind, block index).
using RawSizes = std::map<std::pair<unsigned, uint32_t>, uint64_t>;

void Sessions(StructFile& f, RawSizes& raw) {
    f.vc().set_raw_block_hook([&raw](unsigned type, uint32_t idx, Bytes& b) { raw[{type, idx}] = b.size(); });
    f.Trees({{1, 2, 3}});
    f.vc().begin_session(0, 100000);
    std::vector<VcChange> many;
    for (unsigned k = 0; k < 40000; ++k) many.push_back(Scalar(1 + 2 * k, static_cast<uint8_t>(k % 4)));
    f.vc().add_node(1, {{ScalarRun(many)}});
    f.vc().add_node(2, {{ScalarRun({Scalar(5, 1)})}});
    f.vc().end_session();
    f.vc().begin_session(100000, 200000, 1);  // analog
    f.vc().add_node(3, {{ScalarRun({Scalar(100001, 0), Scalar(100003, 1)})}});
    f.vc().end_session();
    f.vc().begin_session(200000, 300000);
    f.vc().add_node(1, {{ScalarRun({Scalar(200001, 0)})}});
    f.vc().end_session();
}

float Share(uint64_t n, long size) { return static_cast<float>(n) * 100.0f / static_cast<float>(size); }
float Ratio(uint64_t raw, uint64_t cmp) { return cmp ? static_cast<float>(raw) / static_cast<float>(cmp) : 0.0f; }

// The six lines from qwaxgen's sessions.
std::string BlockLines(VcFileBuilder& vc, const RawSizes& raw, long size, bool detail) {
    uint64_t c[2][2] = {}, r[2][2] = {};  // [vc, chain][digital, analog]
    uint64_t chain = 0;
    for (uint32_t n = 0; n < vc.session_count(); ++n) {
        const SessionRecord& s = vc.session_record(n);
        const int a = s.is_analog ? 1 : 0;
        for (size_t k = 0; k < s.vc_blocks.size(); ++k) {
            c[0][a] += s.vc_blocks[k].length;
            r[0][a] += raw.at({kBufVc, static_cast<uint32_t>(s.start_vc_blk_idx + k)});
        }
        for (size_t k = 0; k < s.chain_blocks.size(); ++k) {
            c[1][a] += s.chain_blocks[k].length;
            r[1][a] += raw.at({kBufVcChain, static_cast<uint32_t>(chain + k)});
        }
        chain += s.chain_blocks.size();
    }
    const char* names[6] = {"total vc", "digital vc", "analog vc", "total vc chain", "digital vc chain",
                            "analog vc chain"};
    std::string out;
    for (int i = 0; i < 6; ++i) {
        const int kind = i < 3 ? 0 : 1, which = i % 3;
        const uint64_t cmp = which == 0 ? c[kind][0] + c[kind][1] : c[kind][which - 1];
        const uint64_t rw = which == 0 ? r[kind][0] + r[kind][1] : r[kind][which - 1];
        std::string label = std::string(names[i]) + (detail ? " size" : " cmpr");
        label.resize(23, ' ');
        out += detail ? Fmt("%s: %llu (%2.2f%%) / %llu (%.2fX)\n", label.c_str(), static_cast<unsigned long long>(cmp),
                            Share(cmp, size), static_cast<unsigned long long>(rw), Ratio(rw, cmp))
                      : Fmt("%s: %llu (%2.2f%%)\n", label.c_str(), static_cast<unsigned long long>(cmp),
                            Share(cmp, size));
    }
    return out;
}

TEST(BlockStatistics, DigitalAndAnalogSessions) {
    StructFile f;
    RawSizes raw;
    Sessions(f, raw);
    ASSERT_NO_FATAL_FAILURE(f.Open());
    ASSERT_GT(f.vc().session_record(0).vc_blocks.size(), 1u);
    for (const char detail : {0, 1}) {
        for (const long size : {1000000L, 5L * 1024 * 1024 * 1024}) {
            SCOPED_TRACE(Fmt("detail %d size %ld", detail, size));
            qwaxRC rc = 1;
            EXPECT_EQ(Err([&] { rc = f.obj()->DumpBlockStatistics(detail, size, 0); }),
                      BlockLines(f.vc(), raw, size, detail));
            EXPECT_EQ(rc, 0);
        }
    }
    // All sessions digital: the analog lines show 0 and 0.00.
    StructFile g;
    RawSizes graw;
    g.vc().set_raw_block_hook([&graw](unsigned type, uint32_t idx, Bytes& b) { graw[{type, idx}] = b.size(); });
    g.Trees({{1}});
    g.vc().begin_session(0, 10);
    g.vc().add_node(1, {{ScalarRun({Scalar(3, 1)})}});
    g.vc().end_session();
    ASSERT_NO_FATAL_FAILURE(g.Open());
    const std::string got = Err([&] { g.obj()->DumpBlockStatistics(1, 1000, 0); });
    EXPECT_EQ(got, BlockLines(g.vc(), graw, 1000, true));
    EXPECT_NE(got.find("analog vc size         : 0 (0.00%) / 0 (0.00X)\n"), std::string::npos) << got;
    // A file index with no split file behind it: -1, the lines still printed.
    const std::string none = Err([&] { EXPECT_EQ(g.obj()->DumpBlockStatistics(0, 1000, 3), -1); });
    EXPECT_EQ(none.rfind("total vc cmpr          : 0 (0.00%)\n", 0), 0u) << none;
    EXPECT_EQ(std::count(none.begin(), none.end(), '\n'), 6);
}

// Every compression form the configurations make (each method, two
// stages, checksum bytes) and blocks of several sizes: the stored lengths
// are the layouts' (checksum byte included) and the decompressed ones the
// raw blocks qwaxgen compressed; the analysis advises from the
// value-change blocks' own size.
TEST(BlockStatistics, EveryCompressionFormAndBlockSize) {
    struct Case {
        const char* name;
        uint8_t config, method, double_cmp;
        uint32_t block_size;
        int vc_kb;  // the value-change blocks' size in K
    } cases[] = {
        // Configuration 7: the value-change blocks by the header's method
        // and size.
        {"lzo1b 64K", 7, 0, 0, 0x10000, 64},         {"lzo1x 32K", 7, 1, 0, 0x8000, 32},
        {"zlib 16K", 7, 2, 0, 0x4000, 16},           {"zstd3 1M", 7, 3, 0, 0x100000, 1024},
        {"zstd4 128K", 7, 4, 0, 0x20000, 128},       {"zstd5 256K", 7, 5, 0, 0x40000, 256},
        {"zlib over lzo1b from the header", 7, 2, 1, 0x10000, 64},
        // Rows of the table: two stages, checksum bytes.
        {"lzo twice, checksum", 9, 0, 0, 0x10000, 64},
        {"zlib over lzo, checksum", 10, 0, 0, 0x10000, 64},
        {"zstd twice, checksum", 20, 0, 0, 0x10000, 64},
        {"zstd over zlib, 1M", 32, 0, 0, 0x10000, 1024},
        {"zstd5 over zlib, 1M", 33, 0, 0, 0x10000, 1024},
        // No configuration: the buffer keeps its whole data area as its
        // size (0x147000 bytes), and the advice names that.
        {"header only", 0, 0, 0, 0x10000, 0x147000 >> 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VcFileOptions o;
        o.xtag_encode = true;
        StructFile f(kHostOrder, o);
        f.header().set_version(5, 7);
        f.header().fixed().set(hdr_fixed::blk_config_num, c.config);
        f.header().fixed().set(hdr_fixed::compression_method, c.method);
        f.header().fixed().set(hdr_fixed::double_cmp, c.double_cmp);
        f.header().fixed().set(hdr_fixed::block_size, c.block_size);
        RawSizes raw;
        Sessions(f, raw);
        ASSERT_NO_FATAL_FAILURE(f.Open());
        if (c.vc_kb <= 64) {
            ASSERT_GT(f.vc().session_record(0).vc_blocks.size(), 1u);
        }
        struct stat st {};
        ASSERT_EQ(::stat(f.path().c_str(), &st), 0);
        const long F = static_cast<long>(st.st_size);
        for (const char detail : {0, 1}) {
            qwaxRC rc = 1;
            EXPECT_EQ(Err([&] { rc = f.obj()->DumpBlockStatistics(detail, F, 0); }), BlockLines(f.vc(), raw, F, detail));
            EXPECT_EQ(rc, 0);
        }
        uint64_t cmp = 0, rawsum = 0;
        for (uint32_t n = 0; n < f.vc().session_count(); ++n) {
            const SessionRecord& s = f.vc().session_record(n);
            for (size_t k = 0; k < s.vc_blocks.size(); ++k) {
                cmp += s.vc_blocks[k].length;
                rawsum += raw.at({kBufVc, static_cast<uint32_t>(s.start_vc_blk_idx + k)});
            }
        }
        const std::string advice = Err([&] { AdviseVCBlkSize(c.vc_kb, Share(cmp, F), Ratio(rawsum, cmp)); });
        qwrDisk::qwrSetIsQreadMode(0);
        EXPECT_EQ(Err([&] { EXPECT_EQ(f.obj()->AnalysisQWAXV5Dot0(), 0); }), advice);
    }
}

// No session, one, and many (analog every third) in each byte order: the
// figures follow the blocks qwaxgen wrote; a file without value changes
// prints zeros (no share of an empty count, no ratio of none).
TEST(BlockStatistics, SessionCountsInEveryByteOrder) {
    for (const uint32_t order : {kHostOrder, 0x04030201u, 0x02010403u}) {
        for (const uint32_t sessions : {0u, 1u, 300u}) {
            SCOPED_TRACE(Fmt("order %08x sessions %u", order, sessions));
            StructFile f(order);
            RawSizes raw;
            f.vc().set_raw_block_hook([&raw](unsigned type, uint32_t idx, Bytes& b) { raw[{type, idx}] = b.size(); });
            f.Trees({{1, 2}});
            for (uint32_t s = 0; s < sessions; ++s) {
                const uint64_t t0 = 100 * uint64_t{s};
                f.vc().begin_session(t0, t0 + 100, s % 3 == 2 ? 1 : 0);
                f.vc().add_node(1 + s % 2, {{ScalarRun({Scalar(t0 + 1, 1), Scalar(t0 + 7, 0)})}});
                f.vc().end_session();
            }
            ASSERT_NO_FATAL_FAILURE(f.Open());
            ASSERT_EQ(f.obj()->qwrGetSessionCount(), sessions);
            for (const char detail : {0, 1}) {
                qwaxRC rc = 1;
                const std::string got = Err([&] { rc = f.obj()->DumpBlockStatistics(detail, 4096, 0); });
                EXPECT_EQ(got, BlockLines(f.vc(), raw, 4096, detail));
                EXPECT_EQ(rc, 0);
                if (sessions == 0) {
                    EXPECT_EQ(got.substr(0, got.find('\n') + 1),
                              detail ? "total vc size          : 0 (0.00%) / 0 (0.00X)\n" : "total vc cmpr          : 0 (0.00%)\n");
                }
            }
        }
    }
}

// Block offsets past 4 GiB (moved there in the layouts, the file being
// small): the compressed figures need no read and come out as before; with
// decompression the first block past the file's end fails the sums, and
// the six lines still print what was summed.
TEST(BlockStatistics, OffsetsPastFourGiB) {
    StructFile f;
    RawSizes raw;
    Sessions(f, raw);
    ASSERT_NO_FATAL_FAILURE(f.Open());
    qwrData20& d = *f.obj()->data20;
    const std::string plain = BlockLines(f.vc(), raw, 1000000, false);
    for (qwrData20::BlkLayoutArr* a : {&d.vc_blk_layouts, &d.vc_chain_blk_layouts})
        for (uint32_t j = 0; j < a->read_count; ++j) {
            const uint64_t at = qwaxOffToU64(a->arr[j].blk_uoff, d.machine_endian_type);
            a->arr[j].blk_uoff = qwaxOffFromU64(at + (uint64_t{5} << 30), d.machine_endian_type);
        }
    qwaxRC rc = 1;
    EXPECT_EQ(Err([&] { rc = f.obj()->DumpBlockStatistics(0, 1000000, 0); }), plain);
    EXPECT_EQ(rc, 0);
    std::string detail;
    {
        buildtest::WarnLog log;
        detail = Err([&] { rc = f.obj()->DumpBlockStatistics(1, 1000000, 0); });
    }
    EXPECT_NE(rc, 0);
    EXPECT_EQ(std::count(detail.begin(), detail.end(), '\n'), 6) << detail;
    EXPECT_EQ(detail.rfind("total vc size          : ", 0), 0u) << detail;
}

TEST(BlockStatistics, DeltaTimeCountAndTheFiveDotZeroAnalysis) {
    VcFileOptions o;
    o.xtag_encode = true;
    StructFile f(kHostOrder, o);
    f.header().set_version(5, 7);
    f.Trees({{1, 2}});
    f.vc().begin_session(0, 1000);
    f.vc().add_node(1, {{ScalarRun({Scalar(3, 1), Scalar(10, 0), Scalar(700, 1)})}});
    f.vc().end_session();
    f.vc().begin_session(1000, 5000);
    f.vc().add_node(1, {{ScalarRun({Scalar(1001, 1), Scalar(4000, 0)})}});
    f.vc().end_session();
    ASSERT_NO_FATAL_FAILURE(f.Open());
    uint64_t deltas = 0;
    for (const auto& row : f.vc().delta_table().rows) deltas += row.size();
    ASSERT_GT(deltas, 0u);
    EXPECT_EQ(f.obj()->TotalDeltaXTagCount(), deltas);
    EXPECT_EQ(f.obj()->data20->lock_level, 1);
    // Without the quick-read flag: straight to the advice.
    struct stat st {};
    ASSERT_EQ(::stat(f.path().c_str(), &st), 0);
    uint64_t cmp = 0, rawsum = 0;
    {
        long v[12] = {};
        ASSERT_EQ(f.obj()->CalculateVCAndVCChainBlkSz(1, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
                                                      v[10], v[11], 0),
                  0);
        cmp = static_cast<uint64_t>(v[0]);
        rawsum = static_cast<uint64_t>(v[1]);
    }
    uint64_t want_cmp = 0;
    for (uint32_t n = 0; n < f.vc().session_count(); ++n)
        for (const BlockLayout& b : f.vc().session_record(n).vc_blocks) want_cmp += b.length;
    EXPECT_EQ(cmp, want_cmp);
    qwrScanBuf* sbuf = nullptr;
    ASSERT_EQ(f.obj()->GetVCScanBuf(0, &sbuf), 0);
    const std::string advice = Err([&] {
        AdviseVCBlkSize(static_cast<int>(sbuf->blk_size >> 10), Share(cmp, static_cast<long>(st.st_size)),
                        Ratio(rawsum, cmp));
    });
    qwrDisk::qwrSetIsQreadMode(0);
    qwaxRC rc = 1;
    EXPECT_EQ(Err([&] { rc = f.obj()->AnalysisQWAXV5Dot0(); }), advice);
    EXPECT_EQ(rc, 0);
    // With it: the ratio of value changes to delta times (5 / deltas) is
    // below 1000, so the three lines come first.
    qwrDisk::qwrSetIsQreadMode(1);
    uint64_t bc1 = 0, bcn = 0;
    ASSERT_EQ(f.obj()->qwrGetTotalBC1VCCount(bc1), 0);
    ASSERT_EQ(f.obj()->qwrGetTotalBCNVCCount(bcn), 0);
    const std::string lines =
        Fmt("The total vc count is %llu, the total delta xtag count is %llu.\n",
            static_cast<unsigned long long>(bc1 + bcn), static_cast<unsigned long long>(deltas)) +
        Fmt("The average vc delta time repeat ratio is %2.2f.\n", static_cast<double>(bc1 + bcn) / deltas) +
        "It's better set \"setenv RIZ_BETA_XTAG_ENCODE 0\" to disable xtag encode.\n\n";
    EXPECT_EQ(Err([&] { rc = f.obj()->AnalysisQWAXV5Dot0(); }), lines + advice);
    EXPECT_EQ(rc, 0);
    qwrDisk::qwrSetIsQreadMode(0);
}

TEST(BlockStatistics, OlderFormatsAreRefused) {
    StructFile f;
    f.Trees({{1}});
    f.vc().begin_session(0, 10);
    f.vc().end_session();
    ASSERT_NO_FATAL_FAILURE(f.Open());
    uint64_t n = 1;
    EXPECT_EQ(Err([&] { n = f.obj()->TotalDeltaXTagCount(); }),
              "*WARN* TotalDeltaXTagCount() does only work for QWAX version 5.0 or higher.\n");
    EXPECT_EQ(n, 0u);
    qwaxRC rc = 0;
    EXPECT_EQ(Err([&] { rc = f.obj()->AnalysisQWAXV5Dot0(); }),
              "*WARN* AnalysisQWAXV5Dot0() does only work for QWAX version 5.0 or higher.\n");
    EXPECT_EQ(rc, -1);
}

// A 1.x file has no sessions: the delta-time count says so on standard
// error, the analysis refuses, the block sums fail with six lines of zeros.
TEST(BlockStatistics, OneXFilesHaveNoSessions) {
    qwrtest::TempDir dir;
    qwaxgen::File1x old(kHostOrder, 3);
    old.add_tree(qwaxgen::TreeData1x{old.tree().scope(0, "a").var_a(15, 1, 1, {}, {}, "w").upscope().records(), 1, {},
                                     {}, 0, {}, {}});
    const std::string path = dir.file("old.dump");
    old.write(path);
    qwrRealObject* o = qwrRealOf(qwrObject::qwrOpen3(const_cast<char*>(path.c_str())));
    ASSERT_NE(o, nullptr);
    uint64_t n = 1;
    EXPECT_EQ(Err([&] { n = o->TotalDeltaXTagCount(); }),
              "The version of this qwax is before v2.0, so it has no session list.\n");
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(Err([&] { EXPECT_EQ(o->AnalysisQWAXV5Dot0(), -1); }),
              "*WARN* AnalysisQWAXV5Dot0() does only work for QWAX version 5.0 or higher.\n");
    std::string zeros;
    for (const char* label : {"total vc cmpr          ", "digital vc cmpr        ", "analog vc cmpr         ",
                              "total vc chain cmpr    ", "digital vc chain cmpr  ", "analog vc chain cmpr   "})
        zeros += std::string(label) + ": 0 (0.00%)\n";
    EXPECT_EQ(Err([&] { EXPECT_EQ(o->DumpBlockStatistics(0, 1000, 0), -1); }), zeros);
    o->qwrClose();
}

// ---- var kinds -----------------------------------------------------------------------------------

TEST(VarKindStatistics, CountsWithoutAndWithDetail) {
    StructFile f;
    f.Trees({{1, 2, 3}});
    f.vc().begin_session(0, 1000);
    f.vc().add_node(1, {{ScalarRun({Scalar(3, 1), Scalar(10, 0), Scalar(700, 1)})}});
    f.vc().add_node(2, {{ScalarRun({Scalar(5, 1)})}});
    f.vc().end_session();
    // Two objects whose classes the file does not describe (size 0); the
    // list's second word holds the object count the report prints.
    const Bytes objects = EncodeObjectRecords({{2, 4, 600}, {3, 5, 601}}, kHostOrder, false);
    f.header().close().set(hdr_close::olist_file_uoff,
                           f.file().append(ByteWriter(kHostOrder)
                                               .word(static_cast<uint32_t>(objects.size()))
                                               .word(2)
                                               .bytes(objects)
                                               .take()));
    ASSERT_NO_FATAL_FAILURE(f.Open());
    qwrRealObject* o = f.obj();
    const double maxid = static_cast<int>(o->GetHdrMaxVarIdcode());
    std::string out;
    uint64_t n = 7;
    // No method records: 0 and 0.00.
    EXPECT_EQ(Err([&] { n = o->LoadMethodVarValue(0, 1000); }, &out), "");
    EXPECT_EQ(out, "method var count   : 0 (0.00%)\n");
    EXPECT_EQ(n, 0u);
    // The single-var kinds always print 1; detail 2 is no detail.
    EXPECT_EQ(Err([&] { n = o->LoadThreadMaxDeltaVarValue(2, 1000); }, &out), "");
    EXPECT_EQ(out, Fmt("max delta var count: 1 (%2.2f%%)\n", 100.0 / maxid));
    EXPECT_EQ(n, 0u);
    // Objects: only what idcode 0 added is taken off (nothing here), so
    // no count of 4294967295.
    EXPECT_EQ(Err([&] { n = o->LoadObjectVarValue(0, 1000); }, &out), "");
    EXPECT_EQ(out, "object var count   : 0 (0.00%)\n");
    EXPECT_EQ(qwrload::ListedCount(o->GetObjData20()), 0u) << "the list is left empty";
    // The ranking: var 1 (3 changes) then var 2 (1); the third place empty.
    ::setenv("STAT_TOP_VC_VAR", "3", 1);
    o->qwrResetSignalList();
    ASSERT_EQ(o->qwrAddToSignalList(1, nullptr, nullptr), 0);
    ASSERT_EQ(o->qwrAddToSignalList(2, nullptr, nullptr), 0);
    ASSERT_EQ(o->qwrAddToSignalList(3, nullptr, nullptr), 0);
    EXPECT_EQ(Err([&] { n = o->_DumpDetail(const_cast<char*>("test"), 1000000); }, &out), "");
    EXPECT_EQ(n, 4u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m, std::regex(" / navdb fsz: ([0-9]+) \\(([0-9.]+)%\\)(.*)", std::regex::extended)))
        << out;
    const uint64_t read = std::stoull(m[1]);
    EXPECT_GT(read, 0u) << "the navigation database was read";
    EXPECT_EQ(m[2].str(), Fmt("%2.2f", read * 100.0 / 1000000));
    EXPECT_EQ(m[3].str(), " / non-emp var cnt: 2 (66.67%) / ave vc cnt: 2.00\n"
                          "\t1, idcode(1) vc cnt: 3\n"
                          "\t2, idcode(2) vc cnt: 1\n"
                          "\t3, idcode(0) vc cnt: 0\n");
    // A negative number: the line break, no ranking.
    ::setenv("STAT_TOP_VC_VAR", "-1", 1);
    EXPECT_EQ(Err([&] { o->_DumpDetail(const_cast<char*>("test"), 1000000); }, &out), "");
    EXPECT_EQ(out.substr(out.find(" / non-emp")), " / non-emp var cnt: 2 (66.67%) / ave vc cnt: 2.00\n");
    ::unsetenv("STAT_TOP_VC_VAR");
    o->qwrUnloadSignals();
    o->qwrResetSignalList();
    // The report's object count is the list's second word.
    const std::string rep = Err([&] { o->DumpStatistics(0); });
    EXPECT_NE(rep.find("object creation cnt: 2\n"), std::string::npos) << rep;
}

// ---- the report -------------------------------------------------------------------------------------

TEST(StatisticsReport, Refusals) {
    StructFile f;
    f.Trees({{1}});
    f.vc().begin_session(0, 10);
    f.vc().end_session();
    ASSERT_NO_FATAL_FAILURE(f.Open());
    qwrRealObject* o = f.obj();
    o->mt_thread_count = 2;
    EXPECT_EQ(Err([&] { EXPECT_EQ(o->DumpStatistics(0), -1); }),
              "*WARN* Please do \"setenv QWR_MT_THREAD_COUNT 1\" before using -stat\n");
    o->mt_thread_count = 1;
    const char* path = o->data20->path;
    o->data20->path = "/nonexistent/qwr/stat.qwax";
    EXPECT_EQ(Err([&] { EXPECT_EQ(o->DumpStatistics(0), -1); }),
              "*WARN* Error number: 2, reason: No such file or directory.\n");
    o->data20->path = path;
    // A 1.x file.
    qwrtest::TempDir dir;
    qwaxgen::File1x old(kHostOrder, 3);
    old.add_tree(qwaxgen::TreeData1x{old.tree().scope(0, "a").var_a(15, 1, 1, {}, {}, "w").upscope().records(), 1, {},
                                     {}, 0, {}, {}});
    const std::string p1 = dir.file("old.dump");
    old.write(p1);
    qwrRealObject* o1 = qwrRealOf(qwrObject::qwrOpen3(const_cast<char*>(p1.c_str())));
    ASSERT_NE(o1, nullptr);
    EXPECT_EQ(Err([&] { EXPECT_EQ(o1->DumpStatistics(1), -1); }),
              "*WARN* DumpStatistics() only works for QWAX version 4.0 or later.\n");
    o1->qwrClose();
}

// The part lines from qwaxgen's close part, taken from the end of the file
// (of size F) backwards (label, close-part field) in the report's order:
// each part runs to the start of the part after it, as 64-bit figures (a
// damaged offset wraps).
std::map<std::string, uint64_t> PartLengths(const Part& c, long F) {
    // Steps from the end: (field, label in the printed order).
    const std::pair<const Field*, const char*> steps[] = {
        {&hdr_close::chain_uoff, "chain file         "},
        {&hdr_close::dealias_list_uoff, "dealias table file "},
        {&hdr_close::tlm_list_uoff, "tlm file           "},
        {&hdr_close::frd_list_uoff, "fdr file           "},
        {&hdr_close::stack_blk_layout_uoff, "event cs data file "},
        {&hdr_close::stack_table_uoff, "event cs list file "},
        {&hdr_close::field_type_layout_uoff, "field file         "},
        {&hdr_close::event_max_delta_uoff, "delta vcc file     "},
        {&hdr_close::event_off_file_uoff, "event data logu    "},
        {&hdr_close::event_file_uoff, "event data file    "},
        {&hdr_close::event_tlist_uoff, "event tree file    "},
        {&hdr_close::qlist_uoff, "qlist file         "},
        {&hdr_close::chain_v_file_uoff, "chain.v file       "},
        {&hdr_close::olist_file_uoff, "olist file         "},
        {&hdr_close::qze_table_file_uoff, "qze table          "},
        {&hdr_close::qze_file_uoff, "qze file           "},
        {&hdr_close::xlist_uoff, "delta xtag list    "},
        {&hdr_close::dyna_tag_uoff, "dyna tag           "},
        {&hdr_close::dumper_info_uoff, "dump info          "},
        {&hdr_close::sim_info_uoff, "sim info           "},
        {&hdr_close::vc_count_uoff, "vc count           "},
        {&hdr_close::prop_stat_tbl_uoff, "prop stat tbl      "},
        {&hdr_close::string_file_uoff, "string list        "},
        {&hdr_close::rlist_file_uoff, "redundant list     "},
        {&hdr_close::session_list_uoff, "session list       "},
        {&hdr_close::tree_list_uoff, "tree list          "},
    };
    std::map<std::string, uint64_t> len;
    uint64_t rest = static_cast<uint64_t>(F);
    for (const auto& [field, label] : steps) {
        const uint64_t at = c.get(*field);
        const uint64_t n = at ? rest - at : 0;
        len[label] = n;
        rest -= n;
    }
    return len;
}

TEST(StatisticsReport, PartLengthsAndBlockSums) {
    StructFile f;
    RawSizes raw;
    Sessions(f, raw);
    ASSERT_NO_FATAL_FAILURE(f.Open());
    struct stat st {};
    ASSERT_EQ(::stat(f.path().c_str(), &st), 0);
    const long F = static_cast<long>(st.st_size);
    const Part& c = f.header().close();
    const std::map<std::string, uint64_t> len = PartLengths(c, F);
    ASSERT_GT(len.at("tree list          "), 0u);
    std::string report;
    qwaxRC rc = 1;
    report = Err([&] { rc = f.obj()->DumpStatistics(0); });
    EXPECT_EQ(rc, 0);
    for (const auto& [label, n] : len)
        EXPECT_NE(report.find(label + Fmt(": %llu (%2.2f%%)\n", static_cast<unsigned long long>(n), Share(n, F))),
                  std::string::npos)
            << label << "\n"
            << report;
    for (const char* zero : {"polist file        : 0 (0.00%)\n", "pilist file        : 0 (0.00%)\n",
                             "krdgate net file   : 0 (0.00%)\n", "p2s file           : 0 (0.00%)\n"})
        EXPECT_NE(report.find(zero), std::string::npos) << zero;
    EXPECT_EQ(report.rfind("---------- QWAX Statistics Begin --------------\n", 0), 0u);
    EXPECT_NE(report.find(Fmt("file size          : %llu\n", static_cast<unsigned long long>(F))), std::string::npos);
    EXPECT_NE(report.find("object creation cnt: 0\n"), std::string::npos) << report;
    EXPECT_NE(report.find(BlockLines(f.vc(), raw, F, false)), std::string::npos);
    // The hierarchy blocks as qwaxgen placed them.
    uint64_t scope = 0, var = 0, dt = 0;
    for (const TreeListEntry& e : f.written().entries) {
        for (const BlockLayout& b : e.scope) scope += b.length;
        for (const BlockLayout& b : e.var) var += b.length;
        for (const BlockLayout& b : e.dt) dt += b.length;
    }
    EXPECT_NE(report.find(Fmt("scope cmpr             : %llu (%2.2f%%)\n", static_cast<unsigned long long>(scope),
                              Share(scope, F))),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(Fmt("var cmpr               : %llu (%2.2f%%)\n", static_cast<unsigned long long>(var),
                              Share(var, F))),
              std::string::npos);
    EXPECT_NE(report.find(Fmt("datatype cmpr          : %llu (%2.2f%%)\n", static_cast<unsigned long long>(dt),
                              Share(dt, F))),
              std::string::npos);
    EXPECT_EQ(report.substr(report.size() - 48), "---------- QWAX Statistics End ----------------\n");
    EXPECT_EQ(f.obj()->data20->lock_level, 1);
    // Detail: the decompressed sizes and the var-kind section.
    std::string out;
    report = Err([&] { rc = f.obj()->DumpStatistics(1); }, &out);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(report.find(BlockLines(f.vc(), raw, F, true)), std::string::npos) << report;
    EXPECT_NE(report.find("extra options      : STAT_VC_FSIZE / STAT_TOP_VC_VAR\n"), std::string::npos);
    EXPECT_NE(out.find("method var count   : 0 (0.00%)"), std::string::npos) << out;
    EXPECT_NE(out.find("object var count   : 0 (0.00%)"), std::string::npos) << "no object list: " << out;
    EXPECT_EQ(f.obj()->data20->lock_level, 1);
}

// Offsets of parts the open does not read, damaged to lie past 2^63: each
// part's length is the wrapped 64-bit difference to the part after it (the
// report's own figures, no signed overflow), and the report is written.
TEST(StatisticsReport, DamagedPartOffsetsWrapTheirLengths) {
    const struct {
        const Field* field;
        const char* label;
        uint64_t at;
    } rows[] = {
        {&hdr_close::event_max_delta_uoff, "delta vcc file     ", uint64_t{1} << 63},
        {&hdr_close::qze_file_uoff, "qze file           ", uint64_t{1} << 63},
        {&hdr_close::stack_table_uoff, "event cs list file ", (uint64_t{1} << 63) + 100},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        StructFile f;
        RawSizes raw;
        Sessions(f, raw);
        f.header().close().set(*r.field, r.at);
        ASSERT_NO_FATAL_FAILURE(f.Open());
        struct stat st {};
        ASSERT_EQ(::stat(f.path().c_str(), &st), 0);
        qwaxRC rc = 1;
        const std::string report = Err([&] { rc = f.obj()->DumpStatistics(0); });
        EXPECT_EQ(rc, 0);
        const uint64_t n = PartLengths(f.header().close(), static_cast<long>(st.st_size)).at(r.label);
        ASSERT_GT(n, uint64_t{1} << 62);
        EXPECT_NE(report.find(std::string(r.label) + Fmt(": %llu (", static_cast<unsigned long long>(n))), std::string::npos)
            << report;
        EXPECT_EQ(report.substr(report.size() - 48), "---------- QWAX Statistics End ----------------\n");
    }
}

// ---- the report of a file with every part --------------------------------------------------

// The variants of the file with every part.
struct FullCase {
    const char* name;
    uint32_t order;
    bool gates_in_close;  // gate lists at close 240 and a p2s part; else the gate lists alone at extend-close 40
    bool xlist_length_agrees;  // the x-list's stored length patched to the part's length (else the data size)
    bool grown;                // after the open the file grows by a hole of 5 GiB (the chain log spans it)
};

constexpr uint64_t kHole = uint64_t{5} << 30;
constexpr uint32_t kPoList = 100, kPiList = 50;

const Bytes& Opaque(size_t n) {
    static std::map<size_t, Bytes> made;
    auto [it, fresh] = made.try_emplace(n, Bytes(n));
    if (fresh)
        for (size_t k = 0; k < n; ++k) it->second[k] = static_cast<uint8_t>(0xA0 + k % 16);
    return it->second;
}

// Two trees, a digital and an analog session, and every side part: real
// tables where the report or the open reads them (x-list, dynamic tags,
// dumper and simulation texts, object list, the lists loaded on first
// use), bytes of known length elsewhere. The method-sequence, thread-
// sequence and max-delta vars are vars 1, 2 and 4.
void BuildFull(StructFile& f, RawSizes& raw, const FullCase& c) {
    Header20& h = f.header();
    h.set_version(5, 7);
    f.Trees({{1, 2, 3}, {4, 5}});
    h.close().set(hdr_close::writer_mem_limit, 4096).set(hdr_close::event_count, 9);
    h.flush()
        .set(hdr_flush::max_xtag_idx, 77)
        .set(hdr_flush::max_xtag_idx_hi, 2)
        .set(hdr_flush::bc1_vc_creation_cnt, 0x10)
        .set(hdr_flush::bc1_vc_creation_cnt_hi, 1)
        .set(hdr_flush::bcn_vc_creation_cnt, 0x20)
        .set(hdr_flush::method_seq_var_id, 1)
        .set(hdr_flush::thread_seq_var_id, 2)
        .set(hdr_flush::max_delta_var_id, 4);
    VcFileBuilder& vc = f.vc();
    vc.set_raw_block_hook([&raw](unsigned type, uint32_t idx, Bytes& b) { raw[{type, idx}] = b.size(); });
    vc.begin_session(0, 1000);
    vc.add_node(1, {{ScalarRun({Scalar(3, 1), Scalar(10, 0), Scalar(700, 1)})}});
    vc.add_node(2, {{ScalarRun({Scalar(5, 1)})}});
    vc.end_session();
    vc.begin_session(1000, 5000, 1);
    vc.add_node(4, {{ScalarRun({Scalar(1001, 1), Scalar(4000, 0)})}});
    vc.end_session();
    vc.add_string("str");
    vc.set_redundant({{900, 901}});

    const uint32_t o = c.order;
    const BlockSpec row = BlockConfigSpec(EffectiveBlockConfig(h), kBufSide, HeaderBlockInfoOf(h));
    PropStatRecord prop;
    prop.idcode = 3;
    prop.success = 1;
    vc.add_side_part(SidePart::PropStat, SizePrefixed(EncodePropStatData({prop}, o, false, false), o, XListSizeForm::Word));
    const std::string sim = "simulation text", dumper = "dumper text!";
    vc.add_side_part(SidePart::SimInfo, Bytes(sim.begin(), sim.end()));
    vc.add_side_part(SidePart::DumpInfo, Bytes(dumper.begin(), dumper.end()));
    h.close().set(hdr_close::sim_info_length, sim.size()).set(hdr_close::dumper_info_length, dumper.size());
    vc.add_side_part(SidePart::DynaTag, EncodeDynaTagArea(1, 1, {{0, 2}}, Bytes(vc.max_idcode() + 1, 4), row, o));
    vc.set_qze({{3, QzeWriter(static_cast<int>(h.fixed().get(hdr_fixed::endian_type))).signal(1).end().bytes()}});
    const Bytes objects = EncodeObjectRecords({{2, 4, 600}, {3, 5, 601}}, o, false);
    vc.add_side_part(SidePart::OList,
                     ByteWriter(o).word(static_cast<uint32_t>(objects.size())).word(2).bytes(objects).take());
    ChainVRecord cv;
    cv.idcode = 3, cv.var_type = 5, cv.left = 7, cv.bytes_per_bit = 1;
    vc.add_side_part(SidePart::ChainV, EncodeAppendList(EncodeChainVRecords({cv}, o, false), o));
    vc.add_side_part(SidePart::QList,
                     EncodeQueueList(EncodeQueueListData(std::vector<QueueEntry>{{5, 600, {1}, {}}}, std::nullopt, o, false), o));
    vc.add_side_part(SidePart::EventTree, Opaque(33));
    vc.add_side_part(SidePart::EventData, Opaque(45));
    vc.add_side_part(SidePart::EventLogu, Opaque(16));
    vc.add_side_part(SidePart::DeltaVcc, Opaque(24));
    vc.add_side_part(SidePart::FieldFile, Opaque(28));
    vc.add_side_part(SidePart::EventCsList, Opaque(36));
    vc.add_side_part(SidePart::EventCsData, Opaque(40));
    const bool eight = h.fixed().get(hdr_fixed::tlist_value_is_8b) == 1;
    vc.add_side_part(SidePart::Fdr, EncodeSideBlocks({EncodeFrdEntries({{3, 4}}, o, eight)}, row, o));
    vc.add_side_part(SidePart::Tlm, EncodeSideBlocks({EncodeTlmRecord({40, {41}, false}, o, false)}, row, o));
    vc.add_side_part(SidePart::Dealias, Opaque(52));
    if (c.gates_in_close) vc.add_side_part(SidePart::GateLists, Opaque(300));
    vc.add_side_part(SidePart::P2s, Opaque(c.gates_in_close ? 44 : 300));
    h.close().set(hdr_close::gate_pi_list_off, kPoList).set(hdr_close::gate_network_off, kPiList);
    f.Finish();
    if (c.xlist_length_agrees) {
        const SidePartPlace& x = vc.side_part(SidePart::XList);
        f.file().patch(x.offset, EncodeWord(static_cast<uint32_t>(x.length), o));
    }
}

// The report the file of BuildFull must give, line for line, from
// qwaxgen's placement: every part reaches up to the next one.
std::string FullReport(StructFile& f, const RawSizes& raw, const FullCase& c, bool detail,
                       const uint64_t (&kinds)[9]) {
    VcFileBuilder& vc = f.vc();
    const Header20& h = f.header();
    // The chain log ends the file.
    const uint64_t grown = c.grown ? kHole : 0;
    const long F =
        static_cast<long>(vc.side_part(SidePart::ChainLog).offset + vc.side_part(SidePart::ChainLog).length + grown);
    auto len = [&](SidePart p) { return vc.side_part(p).length; };
    std::string out;
    // The x-list's stored length is its data size unless patched; what the
    // stored length leaves over goes to the parts before it, down to the
    // first one not checked against the file (the value-change counts).
    const uint64_t lx = len(SidePart::XList);
    const uint64_t stored = c.xlist_length_agrees ? lx : lx - 4;
    const uint64_t d = lx - stored;
    if (d != 0) {
        out += Fmt("*WARN* delta_xtag_list_len (%lld) != verify (%lld)\n", static_cast<long long>(lx),
                   static_cast<long long>(stored));
        out += Fmt("*WARN* dynatag_tab_len (%lld) != verify (%lld)\n", static_cast<long long>(len(SidePart::DynaTag) + d),
                   static_cast<long long>(len(SidePart::DynaTag)));
        out += Fmt("*WARN* dump_info_len (%lld) != verify (%u)\n", static_cast<long long>(len(SidePart::DumpInfo) + d),
                   static_cast<unsigned>(len(SidePart::DumpInfo)));
        out += Fmt("*WARN* sim_info_len (%lld) != verify (%u)\n", static_cast<long long>(len(SidePart::SimInfo) + d),
                   static_cast<unsigned>(len(SidePart::SimInfo)));
    }
    const uint64_t bc1 = (uint64_t{1} << 32) | 0x10, bcn = 0x20;
    const uint64_t maxid = h.flush().get(hdr_flush::max_var_idcode);
    out += "---------- QWAX Statistics Begin --------------\n"
           "qwax version       : 5.7\n"
           "file status        : finished\n"
           "writer memory limit: 4096\n"
           "minimum xtag       : (0 0)\n"
           "maximum xtag       : (0 5000)\n";
    out += Fmt("max xtag idx       : %llu\n", (2ull << 32) | 77);
    out += Fmt("scope creation cnt : %u\n", static_cast<unsigned>(h.flush().get(hdr_flush::scope_creation_cnt)));
    out += Fmt("var creation cnt   : %llu\n",
               static_cast<unsigned long long>(h.flush().get(hdr_flush::var_creation_cnt)));
    out += Fmt("max var idcode     : %llu\n", static_cast<unsigned long long>(maxid));
    out += Fmt("max dt idcode      : %u\n", static_cast<unsigned>(h.flush().get(hdr_flush::max_dt_idcode)));
    out += "session count      : 2\n";
    out += Fmt("bc1 vc creation cnt: %llu\n", static_cast<unsigned long long>(bc1));
    out += Fmt("bcn vc creation cnt: %llu\n", static_cast<unsigned long long>(bcn));
    out += "event creation cnt : 9\n"
           "object creation cnt: 2\n";
    out += Fmt("blk config num     : %d\n", static_cast<int>(h.fixed().get(hdr_fixed::blk_config_num)));
    out += "-----------------------------------------------\n";
    out += Fmt("file size          : %llu\n", static_cast<unsigned long long>(F));
    out += Fmt("vc#/var#           : %2.2f\n", static_cast<float>(bc1 + bcn) / static_cast<float>(maxid));
    out += Fmt("header             : %d (%2.2f%%)\n", 512, static_cast<float>(512.0 * 100.0 / static_cast<double>(F)));
    out += "annotation info    : 0 (0.00%)\n";
    const uint64_t tree_list = vc.side_part(SidePart::SessionList).offset - h.close().get(hdr_close::tree_list_uoff);
    const uint64_t gates = len(c.gates_in_close ? SidePart::GateLists : SidePart::P2s);
    const std::pair<const char*, uint64_t> parts[] = {
        {"tree list          ", tree_list},
        {"session list       ", len(SidePart::SessionList)},
        {"redundant list     ", len(SidePart::RedundantList)},
        {"string list        ", len(SidePart::StringList)},
        {"prop stat tbl      ", len(SidePart::PropStat)},
        {"vc count           ", len(SidePart::VcCount) + d},
        {"sim info           ", len(SidePart::SimInfo)},
        {"dump info          ", len(SidePart::DumpInfo)},
        {"dyna tag           ", len(SidePart::DynaTag)},
        {"delta xtag list    ", stored},
        {"qze file           ", len(SidePart::QzeFile)},
        {"qze table          ", len(SidePart::QzeTable)},
        {"olist file         ", len(SidePart::OList)},
        {"chain.v file       ", len(SidePart::ChainV)},
        {"qlist file         ", len(SidePart::QList)},
        {"event tree file    ", len(SidePart::EventTree)},
        {"event data file    ", len(SidePart::EventData)},
        {"event data logu    ", len(SidePart::EventLogu)},
        {"delta vcc file     ", len(SidePart::DeltaVcc)},
        {"field file         ", len(SidePart::FieldFile)},
        {"event cs list file ", len(SidePart::EventCsList)},
        {"event cs data file ", len(SidePart::EventCsData)},
        {"fdr file           ", len(SidePart::Fdr)},
        {"tlm file           ", len(SidePart::Tlm)},
        {"dealias table file ", len(SidePart::Dealias)},
        {"polist file        ", c.gates_in_close ? kPoList : 0},
        {"pilist file        ", kPiList},
        {"krdgate net file   ", gates - kPoList - kPiList},
        {"p2s file           ", c.gates_in_close ? len(SidePart::P2s) : kPoList},
        {"chain file         ", len(SidePart::ChainLog) + grown},
        {"sup info           ", 2048},
        {"env var info       ", 900},
        {"loop marker info   ", 256},
    };
    for (const auto& [label, n] : parts)
        out += Fmt("%s: %llu (%2.2f%%)\n", label, static_cast<unsigned long long>(n), Share(n, F));
    out += "-----------------------------------------------\n";
    out += BlockLines(vc, raw, F, detail);
    // The hierarchy blocks as placed and as raw blocks.
    uint64_t cmp[3] = {}, rw[3] = {};
    for (const TreeListEntry& e : f.written().entries) {
        for (const BlockLayout& b : e.scope) cmp[0] += b.length;
        for (const BlockLayout& b : e.var) cmp[1] += b.length;
        for (const BlockLayout& b : e.dt) cmp[2] += b.length;
    }
    for (const EncodedTree& t : f.written().enc.trees) {
        for (const Bytes& b : t.scope.blocks) rw[0] += b.size();
        for (const Bytes& b : t.var.blocks) rw[1] += b.size();
        for (const Bytes& b : t.dt.blocks) rw[2] += b.size();
    }
    const char* names[5] = {"scope", "var", "datatype", "event data", "field"};
    for (int k = 0; k < 5; ++k) {
        const uint64_t n = k < 3 ? cmp[k] : 0, r = k < 3 ? rw[k] : 0;
        std::string label = std::string(names[k]) + (detail ? " size" : " cmpr");
        label.resize(23, ' ');
        out += detail ? Fmt("%s: %llu (%2.2f%%) / %llu (%.2fX)\n", label.c_str(), static_cast<unsigned long long>(n),
                            Share(n, F), static_cast<unsigned long long>(r), Ratio(r, n))
                      : Fmt("%s: %llu (%2.2f%%)\n", label.c_str(), static_cast<unsigned long long>(n), Share(n, F));
    }
    out += "-----------------------------------------------\n";
    if (detail) {
        out += "-----------------------------------------------\n";
        double T = 0;
        for (uint64_t k : kinds) T += static_cast<double>(k);
        const char* labels[9] = {"method vc count    ", "this vc count      ", "return vc count    ",
                                 "parameter vc count ", "local vc count     ", "method seq vc count",
                                 "thread seq vc count", "max delta vc count ", "object vc count    "};
        for (int k = 0; k < 9; ++k)
            out += Fmt("%s: %llu (%2.2f%%)\n", labels[k], static_cast<unsigned long long>(kinds[k]),
                       T != 0 ? static_cast<double>(kinds[k]) * 100.0 / T : 0.0);
        out += "extra options      : STAT_VC_FSIZE / STAT_TOP_VC_VAR\n";
    }
    out += "---------- QWAX Statistics End ----------------\n";
    return out;
}

const FullCase kFullCases[] = {
    {"host order, gate lists at close 240", kHostOrder, true, false, false},
    {"reversed order, gate lists at extend-close 40", kReversedOrder, false, false, false},
    {"stored x-list length agrees", kHostOrder, true, true, false},
    {"grown past 4 GiB", kHostOrder, true, false, true},
};

TEST(StatisticsReport, EveryPartLineForLine) {
    for (const FullCase& c : kFullCases) {
        SCOPED_TRACE(c.name);
        VcFileOptions opts;
        opts.file_order = true;
        opts.xtag_encode = true;
        opts.vc_counts = VcCountForm::Word;
        StructFile f(c.order, opts);
        RawSizes raw;
        BuildFull(f, raw, c);
        ASSERT_NO_FATAL_FAILURE(f.Write());
        struct stat st {};
        ASSERT_EQ(::stat(f.path().c_str(), &st), 0);
        const SidePartPlace& chain = f.vc().side_part(SidePart::ChainLog);
        ASSERT_EQ(static_cast<uint64_t>(st.st_size), chain.offset + chain.length);
        // The open refuses files of 2 GiB and more; one that grows past
        // 4 GiB after it (a hole: no disk taken) is measured whole.
        ASSERT_NO_FATAL_FAILURE(f.OpenWritten());
        if (c.grown) {
            ASSERT_EQ(::truncate(f.path().c_str(), st.st_size + static_cast<off_t>(kHole)), 0);
            ASSERT_EQ(::stat(f.path().c_str(), &st), 0);
            EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{64} << 20);
        }
        qwrRealObject* o = f.obj();
        qwaxRC rc = 1;
        const uint64_t none[9] = {};
        EXPECT_EQ(Err([&] { rc = o->DumpStatistics(0); }), FullReport(f, raw, c, false, none));
        EXPECT_EQ(rc, 0);
        // Detail: the var kinds count the method-sequence var (1), the
        // thread-sequence var (2) and the max-delta var (4) as qwaxgen wrote
        // their value changes; no method records; the two objects, of classes
        // the file does not describe, one var each (4 and 5).
        const uint64_t kinds[9] = {0, 0, 0, 0, 0, 3, 1, 2, 2};
        std::string out;
        EXPECT_EQ(Err([&] { rc = o->DumpStatistics(1); }, &out), FullReport(f, raw, c, true, kinds));
        EXPECT_EQ(rc, 0);
        EXPECT_NE(out.find("method seq var cnt : 1 ("), std::string::npos) << out;
        EXPECT_NE(out.find("object var count   : 2 ("), std::string::npos) << out;
        EXPECT_EQ(o->data20->lock_level, 1);
        f.Close();
    }
}

// ---- split value-change files -------------------------------------------------------------------

// The main file's sessions, then one split value-change file of two sessions
// (blocks of 300 raw bytes each): the report gives the split file its own
// block statistics behind the main file's.
TEST(StatisticsReport, SplitFilesGetTheirOwnBlockStatistics) {
    StructFile f;
    f.header().extend_close().set(hdr_xclose::number_of_vc_qwax, 1);
    RawSizes raw;
    Sessions(f, raw);
    ASSERT_NO_FATAL_FAILURE(f.Write());
    const Header20& h = f.header();
    // The split file: its header, per session two value-change blocks and a
    // chain block, its session list.
    VcSplitHeader v(h.order());
    Bytes image = v.encode();
    auto append = [&image](const Bytes& b) {
        const uint64_t at = image.size();
        image.insert(image.end(), b.begin(), b.end());
        return at;
    };
    const unsigned config = EffectiveBlockConfig(h);
    const HeaderBlockInfo info = HeaderBlockInfoOf(h);
    std::vector<SessionRecord> sessions(2);
    uint64_t vc_cmp = 0, chain_cmp = 0;
    for (uint32_t s = 0; s < 2; ++s) {
        SessionRecord& r = sessions[s];
        r.start = 10 + 100 * s;
        r.close = 100 + 100 * s;
        r.start_vc_blk_idx = 2 * s;
        auto block = [&](unsigned type, uint8_t fill) {
            const Bytes stored = MakeBlock(config, type, Bytes(300, fill), info);
            return BlockLayout{append(stored), static_cast<uint32_t>(stored.size()), s};
        };
        for (uint32_t k = 0; k < 2; ++k) {
            r.vc_blocks.push_back(block(kBufVc, static_cast<uint8_t>(2 * s + k)));
            vc_cmp += r.vc_blocks.back().length;
        }
        r.chain_blocks.push_back(block(kBufVcChain, static_cast<uint8_t>(0x80 + s)));
        chain_cmp += r.chain_blocks.back().length;
    }
    const Bytes list = EncodeSessionList(sessions, SessionListLayout::OfSplit(h));
    v.part().set(vc_split::session_list_off, append(list));
    v.part()
        .set(vc_split::total_session_count, 2)
        .set(vc_split::total_vc_blk_count, 4)
        .set(vc_split::total_vc_chain_blk_count, 2)
        .set(vc_split::slist_size, list.size());
    v.part().set_xtag(vc_split::min_xtag, 0, 10).set_xtag(vc_split::max_xtag, 0, 200);
    const Bytes head = v.encode();
    std::copy(head.begin(), head.end(), image.begin());
    WriteBytes(SplitVcFileName(f.path(), 1), image);
    ASSERT_NO_FATAL_FAILURE(f.OpenWritten());
    struct stat st {};
    ASSERT_EQ(::stat(f.path().c_str(), &st), 0);
    const long F = static_cast<long>(st.st_size);
    for (const char detail : {0, 1}) {
        SCOPED_TRACE(Fmt("detail %d", detail));
        // All digital: the analog lines are 0.
        const uint64_t lines[6][2] = {{vc_cmp, 1200}, {vc_cmp, 1200}, {0, 0}, {chain_cmp, 600}, {chain_cmp, 600}, {0, 0}};
        const char* names[6] = {"total vc", "digital vc", "analog vc", "total vc chain", "digital vc chain",
                                "analog vc chain"};
        std::string split;
        for (int i = 0; i < 6; ++i) {
            std::string label = std::string(names[i]) + (detail ? " size" : " cmpr");
            label.resize(23, ' ');
            split += detail ? Fmt("%s: %llu (%2.2f%%) / %llu (%.2fX)\n", label.c_str(),
                                  static_cast<unsigned long long>(lines[i][0]), Share(lines[i][0], F),
                                  static_cast<unsigned long long>(lines[i][1]), Ratio(lines[i][1], lines[i][0]))
                          : Fmt("%s: %llu (%2.2f%%)\n", label.c_str(), static_cast<unsigned long long>(lines[i][0]),
                                Share(lines[i][0], F));
        }
        const std::string dash = "-----------------------------------------------\n";
        qwaxRC rc = 1;
        const std::string report = Err([&] { rc = f.obj()->DumpStatistics(detail); });
        EXPECT_EQ(rc, 0);
        // The main file's lines, the hierarchy sums, then the split file's.
        const size_t main_at = report.find(BlockLines(f.vc(), raw, F, detail));
        ASSERT_NE(main_at, std::string::npos) << report;
        const size_t field_at = report.find(detail ? "field size" : "field cmpr", main_at);
        ASSERT_NE(field_at, std::string::npos);
        const size_t after = report.find('\n', field_at) + 1;
        EXPECT_EQ(report.substr(after, dash.size() + split.size() + dash.size()), dash + split + dash) << report;
        // Index 1 alone gives the same lines.
        EXPECT_EQ(Err([&] { EXPECT_EQ(f.obj()->DumpBlockStatistics(detail, F, 1), 0); }), split);
    }
}

// ---- var kinds from method records --------------------------------------------------------

struct MethodCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> records;  // first idcode, idcode count
    uint32_t listed;
};

// Vars 1 to 50 (the largest idcode) under "top", and method records of a
// class scope naming runs of them.
void MethodFile(StructFile& f, const std::vector<std::pair<uint32_t, uint32_t>>& records) {
    f.vc().add_string("cls.sv");  // the methods' file name
    f.MadeTree([&](TreeBuilder& t) {
        t.scope("top");
        for (uint32_t id = 1; id <= 50; ++id) t.var("v" + std::to_string(id), kVarWire, id);
        t.up();
        t.scope("cls");
        for (const auto& [first, count] : records) {
            MethodVar m;
            m.idcode = first;
            m.var_idcode_count = count;
            m.name = "run" + std::to_string(first);
            CoreVarEntry core;
            core.type = 29;
            m.core = {core};
            t.raw(EncodeMethodVar(m, TreeFormat::Of(f.header())));
            t.raw(EncodeTagOnly(204));
        }
        t.up();
    });
}

TEST(VarKindStatistics, MethodRecordsNameRunsOfIdcodes) {
    const MethodCase cases[] = {
        {"5 idcodes from 40", {{40, 5}}, 5},
        {"a second record repeating 44 adds its others", {{40, 5}, {44, 3}}, 7},
        {"a count of 2^31-1 ends at the largest idcode", {{48, 0x7FFFFFFFu}}, 3},
        {"a count of 0 adds nothing", {{40, 0}}, 0},
    };
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.name);
        StructFile f;
        MethodFile(f, c.records);
        f.vc().begin_session(0, 1000);
        f.vc().add_node(1, {{ScalarRun({Scalar(3, 1)})}});
        f.vc().end_session();
        ASSERT_NO_FATAL_FAILURE(f.Open());
        ASSERT_EQ(f.obj()->GetHdrMaxVarIdcode(), 50u);
        std::string out;
        uint64_t n = 9;
        EXPECT_EQ(Err([&] { n = f.obj()->LoadMethodVarValue(0, 1000); }, &out), "");
        EXPECT_EQ(out, Fmt("method var count   : %u (%2.2f%%)\n", c.listed, c.listed * 100.0 / 50));
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(qwrload::ListedCount(f.obj()->GetObjData20()), 0u) << "the list is left empty";
    }
}

// In detail the kind's line goes on with the load and the ranking of the
// busiest listed vars (STAT_TOP_VC_VAR of them; empty places give idcode 0),
// and the kind's own line break leaves an empty line after a ranking.
TEST(VarKindStatistics, MethodVarsRankedInDetail) {
    StructFile f;
    MethodFile(f, {{40, 5}});
    f.vc().begin_session(0, 1000);
    f.vc().add_node(40, {{ScalarRun({Scalar(3, 1), Scalar(10, 0), Scalar(700, 1)})}});
    f.vc().add_node(42, {{ScalarRun({Scalar(5, 1)})}});
    f.vc().add_node(45, {{ScalarRun({Scalar(6, 1)})}});  // not a method var
    f.vc().end_session();
    ASSERT_NO_FATAL_FAILURE(f.Open());
    const struct {
        const char* top;
        const char* tail;
    } rows[] = {
        {"3", "\n\t1, idcode(40) vc cnt: 3\n\t2, idcode(42) vc cnt: 1\n\t3, idcode(0) vc cnt: 0\n\n"},
        {"-1", "\n\n"},
        {nullptr, "\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.top ? r.top : "unset");
        if (r.top)
            ::setenv("STAT_TOP_VC_VAR", r.top, 1);
        else
            ::unsetenv("STAT_TOP_VC_VAR");
        std::string out;
        uint64_t n = 0;
        EXPECT_EQ(Err([&] { n = f.obj()->LoadMethodVarValue(1, 1000000); }, &out), "");
        EXPECT_EQ(n, 4u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(out, m,
                                     std::regex("method var count   : 5 \\(10\\.00%\\) / navdb fsz: ([0-9]+) "
                                                "\\(([0-9.]+)%\\) / non-emp var cnt: 2 \\(40\\.00%\\) / ave vc cnt: "
                                                "2\\.00(.*)",
                                                std::regex::extended)))
            << out;
        if (&r == &rows[0]) {
            EXPECT_GT(std::stoull(m[1]), 0u) << "the first load reads the file";
        }
        EXPECT_EQ(m[3].str(), r.tail);
    }
    ::unsetenv("STAT_TOP_VC_VAR");
    // STAT_VC_FSIZE: the value changes are loaded too, and the read counter
    // takes their blocks besides what the navigation database needs (which
    // the loads before may have left cached).
    std::string navdb, full;
    Err([&] { f.obj()->LoadMethodVarValue(1, 1000000); }, &navdb);
    {
        qwrtest::ScopedEnv env("STAT_VC_FSIZE", "1");
        Err([&] { f.obj()->LoadMethodVarValue(1, 1000000); }, &full);
    }
    const std::regex read(".* / navdb(\\+vc)? fsz: ([0-9]+) .*\n", std::regex::extended);
    std::smatch a, b;
    ASSERT_TRUE(std::regex_match(navdb, a, read)) << navdb;
    ASSERT_TRUE(std::regex_match(full, b, read)) << full;
    EXPECT_EQ(a[1].str(), "");
    EXPECT_EQ(b[1].str(), "+vc");
    EXPECT_GT(std::stoull(b[2]), std::stoull(a[2])) << full;
    for (const std::string* t : {&navdb, &full})
        EXPECT_NE(t->find(" / non-emp var cnt: 2 ("), std::string::npos) << *t;
}

// ---- the format-5.0 analysis at a ratio of 1000 -------------------------------------------------

// The delta-time lines come only below a ratio of value changes to delta
// times of 1000: at exactly 1000 the analysis is the advice alone.
TEST(BlockStatistics, DeltaTimeLinesOnlyBelowARatioOf1000) {
    struct Row {
        int64_t off;  // value changes: 1000 x the delta times + off
        bool lines;
    };
    for (const Row& r : {Row{0, false}, Row{-1, true}, Row{1, false}}) {
        SCOPED_TRACE(r.off);
        VcFileOptions o;
        o.xtag_encode = true;
        StructFile f(kHostOrder, o);
        f.header().set_version(5, 7);
        f.Trees({{1}});
        f.vc().begin_session(0, 1000);
        f.vc().add_node(1, {{ScalarRun({Scalar(3, 1), Scalar(10, 0), Scalar(700, 1)})}});
        f.vc().end_session();
        f.Finish();
        uint64_t deltas = 0;
        for (const auto& row : f.vc().delta_table().rows) deltas += row.size();
        ASSERT_GT(deltas, 0u);
        const uint64_t vcs = 1000 * deltas + r.off;
        // Split between the two counts.
        const uint64_t bc1 = vcs - 7, bcn = 7;
        f.header().flush().set(hdr_flush::bc1_vc_creation_cnt, bc1).set(hdr_flush::bcn_vc_creation_cnt, bcn);
        ASSERT_NO_FATAL_FAILURE(f.Open());
        qwrDisk::qwrSetIsQreadMode(0);
        const std::string advice = Err([&] { EXPECT_EQ(f.obj()->AnalysisQWAXV5Dot0(), 0); });
        qwrDisk::qwrSetIsQreadMode(1);
        const std::string got = Err([&] { EXPECT_EQ(f.obj()->AnalysisQWAXV5Dot0(), 0); });
        qwrDisk::qwrSetIsQreadMode(0);
        const uint64_t all = bc1 + bcn;
        const std::string lines =
            Fmt("The total vc count is %llu, the total delta xtag count is %llu.\n",
                static_cast<unsigned long long>(all), static_cast<unsigned long long>(deltas)) +
            Fmt("The average vc delta time repeat ratio is %2.2f.\n", static_cast<double>(all) / deltas) +
            "It's better set \"setenv RIZ_BETA_XTAG_ENCODE 0\" to disable xtag encode.\n\n";
        EXPECT_EQ(got, (r.lines ? lines : std::string()) + advice);
    }
}

}  // namespace

namespace {

// A file whose only tree holds one var that never changes and whose one
// session has no value-change blocks: the report runs to its end, the
// block sums and value-change counts are 0, and every var-kind count is the
// file's real count.
TEST(StatisticsReport, AFileWithoutValueChanges) {
    StructFile f;
    f.Trees({{1}});
    f.vc().begin_session(0, 10);
    f.vc().end_session();
    ASSERT_NO_FATAL_FAILURE(f.Open());
    qwrRealObject* o = f.obj();
    o->mt_thread_count = 1;
    for (char detail : {0, 1}) {
        std::string out;
        const std::string err = Err([&] { EXPECT_EQ(o->DumpStatistics(detail), 0); }, &out);
        EXPECT_EQ(err.rfind("---------- QWAX Statistics Begin --------------\n", 0), 0u) << err;
        const std::string end = "---------- QWAX Statistics End ----------------\n";
        ASSERT_GE(err.size(), end.size()) << err;
        EXPECT_EQ(err.substr(err.size() - end.size()), end) << err;
        EXPECT_NE(err.find("session count      : 1\n"), std::string::npos) << err;
        EXPECT_NE(err.find("bc1 vc creation cnt: 0\n"), std::string::npos) << err;
        EXPECT_NE(err.find("bcn vc creation cnt: 0\n"), std::string::npos) << err;
        if (detail == 0) {
            EXPECT_EQ(out, "") << out;
            continue;
        }
        for (const char* line : {"method vc count    : 0 (", "this vc count      : 0 (", "object vc count    : 0 ("})
            EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
        // The var-kind lines: no method or object vars; the single-var kinds
        // count one each and hold no value changes.
        EXPECT_EQ(out.rfind("method var count   : 0 (0.00%) / navdb fsz: 0 (0.00%) / non-emp var cnt: 0 (0.00%)", 0),
                  0u)
            << out;
        EXPECT_NE(out.find("object var count   : 0 (0.00%)"), std::string::npos) << out;
        EXPECT_NE(out.find(" / vc cnt 0\n"), std::string::npos) << out;
    }
}

}  // namespace
