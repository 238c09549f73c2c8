// Packed members of a virtual object: the member's bits are cut in each
// source from that source's top var, and one handle walks them over the
// sources. Each walk is compared with a brute force over the virtual
// object's own walk of the top var.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load/qwrRealObject.h"
#include "reader/reader_test_util.h"
#include "reader/vrtl_test_util.h"
#include "traverse/packed_fixture.h"

namespace {

using namespace packedtest;

// A dump of one 6-bit wire d (idcode 1) changing at the times given, over
// [from, to].
std::string BusDump(const std::vector<std::pair<uint64_t, std::string>>& changes, uint64_t from, uint64_t to) {
    std::string t = "$timescale 1ns $end\n$scope module top $end\n$var wire 6 d d $end\n$var wire 1 k clk $end\n"
                    "$upscope $end\n$enddefinitions $end\n";
    t += "#" + std::to_string(from) + "\n0k\n";
    for (const auto& [time, bits] : changes) t += "#" + std::to_string(time) + "\nb" + bits + " d\n";
    t += "#" + std::to_string(to) + "\n1k\n";
    return t;
}

// A source whose header says it holds packed vars (the AVL container).
void WritePackedSource(const std::string& path, const std::string& dump) {
    qwaxgen::VcdDump d;
    std::string err;
    ASSERT_TRUE(qwaxgen::ParseVcd(dump, d, err)) << err;
    qwaxgen::FromVcdOptions opts;
    opts.vectors = qwaxgen::VectorForm::Bytes;
    qwaxgen::VcdConversion conv = qwaxgen::ConvertVcd(d, opts);
    conv.file.header().flush().set(qwaxgen::hdr_flush::got_packed_var, 1);
    conv.file.write(path);
}

std::vector<TopVC> TopWalk(qwrRealObject* v, int idcode) {
    std::vector<TopVC> out;
    qwrVCIterOne* h = v->qwrCreateVCTrvsHdl(idcode);
    for (const MemberVC& m : Walk(h, 6)) out.push_back({m.t, m.v});
    if (h) h->qwrFree();
    return out;
}

class PackedVrtl : public ::testing::Test {
protected:
    void TearDown() override {
        readertest::CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    qwrRealObject* Open(const std::string& name, const std::string& type, const std::vector<std::string>& srcs) {
        std::string p = vrtltest::WriteDescriptor(dir_, name, type, srcs);
        return qwrRealOf(qwrObject::qwrOpen3(p.data()));
    }
    std::string Source(const std::string& name, const std::string& dump) {
        const std::string path = dir_.file(name);
        WritePackedSource(path, dump);
        return path;
    }
    qwrtest::TempDir dir_;
};

// Every member range of a switch object (two touching sources), a stitch
// object (two sources with a gap) and a split object (the second source's
// var) walks as the brute force says; the handle's member records go with
// the handle.
TEST_F(PackedVrtl, MembersWalkOverTheSources) {
    const std::string a = Source("a.qwax", BusDump({{0, "000000"}, {10, "100110"}, {20, "101110"}, {30, "001111"}}, 0, 50));
    const std::string b = Source("b.qwax", BusDump({{50, "001111"}, {60, "011111"}, {70, "011100"}}, 50, 100));
    const std::string c = Source("c.qwax", BusDump({{200, "111100"}, {230, "110000"}, {260, "110001"}}, 200, 300));
    struct Obj {
        const char* type;
        std::vector<std::string> srcs;
        int top;
        unsigned sources;  // the member lives in this many
    } objs[] = {{"switch", {a, b}, 1, 2}, {"stitch", {a, c}, 1, 2}, {"split", {a, c}, 3, 1}};
    struct Range {
        uint32_t off, size;
    } ranges[] = {{0, 1}, {1, 2}, {2, 3}, {4, 2}, {0, 6}};
    for (const Obj& ob : objs) {
        SCOPED_TRACE(ob.type);
        qwrRealObject* v = Open(std::string(ob.type) + ".vf", ob.type, ob.srcs);
        ASSERT_NE(v, nullptr);
        const bool stitch = std::string(ob.type) == "stitch";
        if (stitch) {
            ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 3, 0, 0), 0);
        }
        int ids[] = {ob.top, 3};
        ASSERT_EQ(v->qwrLoadSignalArray(stitch ? 2 : 1, ids), 0);
        const std::vector<TopVC> top = TopWalk(v, ob.top);
        ASSERT_GE(top.size(), 3u);
        for (const Range& r : ranges) {
            SCOPED_TRACE(::testing::Message() << r.off << " " << r.size);
            qwrVCIterOne* h = v->qwrCreatePackedVCTrvsHdl(ob.top, r.size, r.off, r.size);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(Walk(h, r.size), Brute(top, r.off, r.size));
            ASSERT_NE(v->obj_data20->pk_owned, nullptr);
            const qwrPKVar* m = v->obj_data20->pk_owned;
            ASSERT_EQ(m->src_count, ob.sources);
            EXPECT_EQ(m->src_members[0].var.ref_count, 1u);
            h->qwrFree();
            EXPECT_EQ(v->obj_data20->pk_owned, nullptr);
        }
        // Members given as records: both split in each source at once.
        qwrPKVar m1{}, m2{};
        for (qwrPKVar* m : {&m1, &m2}) {
            qwrVarResetRealRange(&m->var);
            m->var.top_idcode = ob.top;
            m->var.byte_count = 2;
            m->size = 2;
        }
        m2.offset = 3;
        qwrPKVar* both[] = {&m1, &m2};
        ASSERT_EQ(v->qwrPackedVC_SplitVC(both, 2, nullptr), 0);
        for (qwrPKVar* m : both) {
            qwrVCIterOne* h = v->qwrCreatePackedVCTrvsHdl(m);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(Walk(h, 2), Brute(top, m->offset, 2));
            h->qwrFree();
            for (unsigned i = 0; i < m->src_count; ++i)
                static_cast<qwrRealObject*>(m->src_objs[i])->qwrUnloadSignals(&m->src_members[i]);
            qwrFree(m->src_members);
            qwrFree(m->src_objs);
        }
        EXPECT_EQ(v->qwrClose(), 0);
    }
}

// The one bit of a one-bit var is the var itself, on a virtual object as on
// a plain one: a handle by position and a handle on a member record walk
// the var's own changes (the split leaves such a var alone, so a handle on
// the sources' member records would walk nothing).
TEST_F(PackedVrtl, TheOneBitOfAOneBitVarIsTheVar) {
    const std::string a = Source("a.qwax", BusDump({{0, "000000"}, {10, "100110"}}, 0, 50));
    const std::string b = Source("b.qwax", BusDump({{50, "001111"}, {60, "011111"}}, 50, 100));
    const std::string c = Source("c.qwax", BusDump({{200, "111100"}}, 200, 300));
    struct Obj {
        const char* type;
        std::vector<std::string> srcs;
        int clk;
    } objs[] = {{"switch", {a, b}, 2}, {"split", {a, c}, 4}};
    for (const Obj& ob : objs) {
        SCOPED_TRACE(ob.type);
        qwrRealObject* v = Open(std::string(ob.type) + ".vf", ob.type, ob.srcs);
        ASSERT_NE(v, nullptr);
        int ids[] = {ob.clk};
        ASSERT_EQ(v->qwrLoadSignalArray(1, ids), 0);
        std::vector<MemberVC> top;
        {
            qwrVCIterOne* h = v->qwrCreateVCTrvsHdl(ob.clk);
            top = Walk(h, 1);
            if (h) h->qwrFree();
        }
        ASSERT_GE(top.size(), 2u);
        qwrVCIterOne* h = v->qwrCreatePackedVCTrvsHdl(ob.clk, 1, 0, 1);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(Walk(h, 1), top) << "by position";
        h->qwrFree();
        EXPECT_EQ(v->obj_data20->pk_owned, nullptr);
        // A member given as a record.
        qwrPKVar m{};
        qwrVarResetRealRange(&m.var);
        m.var.top_idcode = ob.clk;
        m.var.byte_count = 1;
        m.size = 1;
        qwrPKVar* one[] = {&m};
        ASSERT_EQ(v->qwrPackedVC_SplitVC(one, 1, nullptr), 0);
        h = v->qwrCreatePackedVCTrvsHdl(&m);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(Walk(h, 1), top) << "member record";
        h->qwrFree();
        for (unsigned i = 0; i < m.src_count; ++i)
            static_cast<qwrRealObject*>(m.src_objs[i])->qwrUnloadSignals(&m.src_members[i]);
        qwrFree(m.src_members);
        qwrFree(m.src_objs);
        EXPECT_EQ(v->qwrClose(), 0);
    }
}

}  // namespace
