// The value-change count table of a virtual object: loading and freeing it
// over the sources, one idcode's count and a run of them, the largest count
// and the block-class totals, each by the object's mode (switch: the same
// var in every source, split: the one source of the idcode, stitch: the
// same-name idcodes of the group), and the failures a source passes on.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwaxgen_chain.h"
#include "vrtl_test_util.h"

namespace {

using namespace vrtltest;

// Base of a source's counts: var idcode i records base + i value changes,
// and the source's block-class totals are 10 * base and 20 * base + 5.
constexpr uint64_t kNoTable = 0;

class VrtlVCCount : public VrtlFixture<> {
protected:
    // A source of `vars` vars of scope "top" over [from, to] whose header
    // area holds a count table from `base` (kNoTable: none).
    std::string CountedSource(const std::string& name, unsigned vars, uint64_t from, uint64_t to, uint64_t base) {
        return CountedDump(name, Dump("top", vars, from, to), base);
    }
    // The same for a dump of its own, with the plan's annotation and
    // streamlined roles.
    std::string CountedDump(const std::string& name, const std::string& dump, uint64_t base,
                            const SourcePlan& plan = {}) {
        using namespace qwaxgen;
        const std::string path = dir_.file(name);
        VcdDump d;
        std::string err;
        EXPECT_TRUE(ParseVcd(dump, d, err)) << err;
        VcdConversion conv = ConvertVcd(d, {});
        File20& f = conv.file;
        if (!plan.annotation.empty()) {
            const uint64_t off = f.append(Bytes(plan.annotation.begin(), plan.annotation.end()));
            f.header().close().set(hdr_close::annotation_uoff, off).set(hdr_close::annotation_length,
                                                                         plan.annotation.size());
        }
        if (plan.sl_header || plan.sl_vc) {
            f.header().extend_close().set(hdr_xclose::streamlined_header, plan.sl_header ? 1 : 0);
            f.header().extend_close().set(hdr_xclose::streamlined_vc_file, plan.sl_vc ? 1 : 0);
        }
        f.header().flush().set(hdr_flush::bc1_vc_creation_cnt, 10 * base);
        f.header().flush().set(hdr_flush::bcn_vc_creation_cnt, 20 * base + 5);
        if (base != kNoTable) {
            const uint64_t max = f.header().flush().get(hdr_flush::max_var_idcode);
            std::vector<uint64_t> counts(max + 1, 0);
            for (uint64_t i = 1; i <= max; ++i) counts[i] = base + i;
            const uint64_t at = f.append(EncodeVcCounts4(counts, f.header().order()));
            f.header().fixed().set(hdr_fixed::has_var_vc_count, 1).set(hdr_fixed::vc_count_is_8b, 0);
            f.header().close().set(hdr_close::vc_count_uoff, at);
            f.header().flush().set(hdr_flush::max_var_vc_count, base + max);
        }
        f.write(path);
        return path;
    }
    qwrtest::TempDir dir_;
};

// What one object answers; -1 in `count`: the call fails with -1 and
// answers 0.
struct Want {
    int idcode;
    int64_t count;
};

void ExpectCounts(qwrRealObject* v, const std::vector<Want>& wants) {
    for (const Want& w : wants) {
        SCOPED_TRACE(w.idcode);
        uint64_t c = 77;
        if (w.count < 0) {
            EXPECT_EQ(v->qwrGetVCCountFromFileHeader(w.idcode, c), -1);
            EXPECT_EQ(c, 0u);
        } else {
            EXPECT_EQ(v->qwrGetVCCountFromFileHeader(w.idcode, c), 0);
            EXPECT_EQ(c, static_cast<uint64_t>(w.count));
        }
    }
}

// Sources a (vars 1, 2 over [0, 50], base 100), b (the same vars over
// [50, 100], base 200) and c (vars 1..3 over [200, 300], base 300).
TEST_F(VrtlVCCount, EachModeCombinesItsSourcesTables) {
    const std::string a = CountedSource("a.qwax", 2, 0, 50, 100);
    const std::string b = CountedSource("b.qwax", 2, 50, 100, 200);
    const std::string c = CountedSource("c.qwax", 3, 200, 300, 300);
    struct Row {
        const char* mode;
        std::vector<std::string> sources;
        std::vector<Want> wants;
        std::vector<uint64_t> list;  // the counts of idcodes 1..list.size()
        uint64_t max, bc1, bcn;
    };
    const Row rows[] = {
        // The same var in both sources: the counts add up.
        {"switch", {a, b}, {{1, 302}, {2, 304}, {3, -1}, {0, 0}, {-1, -1}}, {302, 304}, 304, 3000, 6010},
        // Idcodes 1, 2 in a; 3..5 are c's 1..3.
        {"split",
         {a, c},
         {{1, 101}, {2, 102}, {3, 301}, {5, 303}, {6, -1}, {-1, -1}},
         {101, 102, 301, 302, 303},
         303,
         4000,
         8010},
        // a's 1 and c's 1 (idcode 3) stitched: either idcode counts both.
        {"stitch",
         {a, c},
         {{1, 402}, {3, 402}, {2, 102}, {4, 302}, {6, -1}, {-1, -1}},
         {402, 102, 402, 302, 303},
         405,
         4000,
         8010},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        qwrRealObject* v = Open(WriteDescriptor(dir_, std::string(r.mode) + ".vf", r.mode, r.sources));
        ASSERT_NE(v, nullptr);
        if (std::string(r.mode) == "stitch") {
            ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 3, 0, 0), 0);
        }
        Warnings w;
        EXPECT_EQ(v->qwrIsFileRecordVCCount(), 1);
        ASSERT_EQ(v->qwrLoadVCCount(), 0);
        ExpectCounts(v, r.wants);

        std::vector<uint64_t> list(r.list.size() + 1, 99);
        ASSERT_EQ(v->qwrGetVCCountListFromFileHeader(1, static_cast<int>(r.list.size()), list.data()), 0);
        EXPECT_EQ(std::vector<uint64_t>(list.begin(), list.end() - 1), r.list);
        EXPECT_EQ(list.back(), 99u) << "nothing past the last idcode";
        list.assign(list.size(), 99);
        EXPECT_EQ(v->qwrGetVCCountListFromFileHeader(2, 1, list.data()), -1);
        EXPECT_EQ(v->qwrGetVCCountListFromFileHeader(-1, 1, list.data()), -1);
        EXPECT_EQ(list, std::vector<uint64_t>(list.size(), 99)) << "nothing written";
        EXPECT_EQ(v->qwrGetVCCountListFromFileHeader(1, 2, nullptr), -1);
        // A run past the last idcode stops there.
        const int last = static_cast<int>(r.list.size());
        EXPECT_EQ(v->qwrGetVCCountListFromFileHeader(last, last + 1, list.data()), -1);
        EXPECT_EQ(list[0], r.list.back());

        uint64_t n = 7;
        ASSERT_EQ(v->qwrGetMaxVCCount(n), 0);
        EXPECT_EQ(n, r.max);
        ASSERT_EQ(v->qwrGetTotalBC1VCCount(n), 0);
        EXPECT_EQ(n, r.bc1);
        ASSERT_EQ(v->qwrGetTotalBCNVCCount(n), 0);
        EXPECT_EQ(n, r.bcn);

        // Freed in every source: the counts are gone again.
        EXPECT_EQ(v->qwrUnloadVCCount(), 0);
        for (uint16_t i = 0; i < v->src_count; ++i) EXPECT_EQ(v->sources[i]->data20->svc.vc_count_loaded, 0) << i;
        ExpectCounts(v, {{1, -1}});
        EXPECT_EQ(w.count("doesn't support virtual file"), 0u) << w.text();
        readertest::CloseAll();
    }
}

// A streamlined object: a header var's value changes lie in the
// value-change files, and its count is theirs together; the largest count
// and the totals add up over every source.
TEST_F(VrtlVCCount, StreamlinedCountsAddUpOverTheValueChangeFiles) {
    const std::string ann = "design SL=abcd1234 rest";
    const std::string head = CountedDump("head.qwax", ListDump({{}}, 0, 0), 900, SourcePlan{ann, true, false});
    auto vcFile = [&](const std::string& name, uint64_t from, uint64_t to, uint64_t base) {
        const std::string t = std::to_string(from), e = std::to_string(to);
        return CountedDump(name,
                           "$timescale 1ns $end\n$scope module top $end\n$var wire 1 a N1 $end\n$var wire 1 b N2 "
                           "$end\n$upscope $end\n$enddefinitions $end\n#" +
                               t + "\n0a\n0b\n#" + e + "\n1a\n1b\n",
                           base, SourcePlan{ann, false, true});
    };
    const std::string vc1 = vcFile("vc1.qwax", 0, 100, 100);
    const std::string vc2 = vcFile("vc2.qwax", 100, 200, 200);
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "streamlined", {head, vc1, vc2}));
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->src_count, 3);
    // N1 of vc1 is idcode 1, N1 of vc2 idcode 3: one signal.
    int* list = nullptr;
    ASSERT_EQ(v->GetIdcodeArrFromVrtlStitchTableByIdcode(3, list), 0);
    ASSERT_EQ(list[0], 1);
    ASSERT_EQ(list[1], 3);
    ASSERT_EQ(list[2], -1);
    Warnings w;
    EXPECT_EQ(v->qwrIsFileRecordVCCount(), 1);
    ASSERT_EQ(v->qwrLoadVCCount(), 0);
    ExpectCounts(v, {{1, 101 + 201}, {3, 101 + 201}, {2, 102 + 202}, {-1, -1}});
    uint64_t n = 0;
    ASSERT_EQ(v->qwrGetMaxVCCount(n), 0);
    const uint64_t headMax = v->sources[0]->data20->flush_hdr.max_var_vc_count;
    EXPECT_EQ(n, headMax + 102 + 202);
    ASSERT_EQ(v->qwrGetTotalBC1VCCount(n), 0);
    EXPECT_EQ(n, 9000u + 1000 + 2000);
    EXPECT_EQ(v->qwrUnloadVCCount(), 0);
}

// A source without a count table: the object does not record counts, and
// each call that needs the table returns the source's failure while the
// other sources still load and free theirs.
TEST_F(VrtlVCCount, ASourceWithoutATableFailsTheCalls) {
    const std::string a = CountedSource("a.qwax", 2, 0, 50, 100);
    const std::string d = CountedSource("d.qwax", 2, 50, 100, kNoTable);
    for (const char* mode : {"switch", "split"}) {
        SCOPED_TRACE(mode);
        // The table-less source first: a later source is still loaded.
        qwrRealObject* v = Open(WriteDescriptor(dir_, std::string(mode) + ".vf", mode, {d, a}));
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->src_count, 2);
        qwrRealObject* withTable = nullptr;
        for (uint16_t i = 0; i < v->src_count; ++i)
            if (v->sources[i]->qwrIsFileRecordVCCount()) withTable = v->sources[i];
        ASSERT_NE(withTable, nullptr);
        Warnings w;
        EXPECT_EQ(v->qwrIsFileRecordVCCount(), 0);
        EXPECT_EQ(v->qwrLoadVCCount(), -1);
        EXPECT_EQ(withTable->data20->svc.vc_count_loaded, 1) << "every source is asked";
        uint64_t n = 7;
        EXPECT_EQ(v->qwrGetMaxVCCount(n), -1);
        EXPECT_EQ(n, 0u);
        // The totals come from the flush part, which every source has.
        ASSERT_EQ(v->qwrGetTotalBC1VCCount(n), 0);
        EXPECT_EQ(n, 1000u);
        if (std::string(mode) == "switch") {
            ExpectCounts(v, {{1, -1}, {2, -1}});
        } else {
            // Split: the source with the table answers for its own idcodes.
            const bool aFirst = v->sources[0] == withTable;
            ExpectCounts(v, {{aFirst ? 1 : 3, 101}, {aFirst ? 3 : 1, -1}});
        }
        EXPECT_EQ(v->qwrUnloadVCCount(), 0);
        EXPECT_EQ(withTable->data20->svc.vc_count_loaded, 0);
        readertest::CloseAll();
    }
}

}  // namespace
