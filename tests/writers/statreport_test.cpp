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

#include "file/qwrData.h"
#include "load/load_internal.h"
#include "qwaxgen_file1x.h"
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
// backwards (label, close-part field) in the report's order.
TEST(StatisticsReport, PartLengthsAndBlockSums) {
    StructFile f;
    RawSizes raw;
    Sessions(f, raw);
    ASSERT_NO_FATAL_FAILURE(f.Open());
    struct stat st {};
    ASSERT_EQ(::stat(f.path().c_str(), &st), 0);
    const long F = static_cast<long>(st.st_size);
    const Part& c = f.header().close();
    // Steps from the end: (field, label index in the printed order).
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
    ASSERT_GT(len["tree list          "], 0u);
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
    EXPECT_EQ(f.obj()->data20->lock_level, 1);
}

}  // namespace
