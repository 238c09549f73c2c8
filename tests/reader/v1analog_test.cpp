// Analog 1.x files (type 2) with float or double times end to end: pairs
// written by qwaxgen over several blocks, the vars declared real in the
// tree, listed and loaded through the public calls and walked by handles of
// the file's time form both ways, equal to what was written; a second load
// reads nothing; the listed min/max record widened by the values.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qwaxgen_vc1x_forms.h"
#include "qwrMinMaxAnalogVal.h"
#include "v1store_util.h"

namespace {

using namespace v1store;

struct Pair {
    double t;
    double v;
    bool operator==(const Pair&) const = default;
};
void PrintTo(const Pair& p, std::ostream* os) { *os << "(" << p.t << ": " << p.v << ")"; }

struct Form {
    const char* name;
    unsigned minor;
    bool old_format;  // before version 1.4
    bool dtag;        // double pairs
};

// One tree with vars 1 and 2, real (float or double values); their chains at
// last1 and last2.
File1x AnalogFile(const Form& form, uint32_t order, const VcData1x& vc, uint64_t last1, uint64_t last2,
                  bool compressed) {
    File1x f(order, form.minor);
    auto& p = f.header().part();
    if (form.minor >= 7) {
        p.set(v1_hdr::unique_var_count, 3).set(v1_hdr::file_type, 2).set(v1_hdr::is_dtag, form.dtag ? 1 : 0);
    } else {
        p.set(v1_old::unique_var_count, 3).set(v1_old::file_type, 2).set(v1_old::is_dtag, form.dtag ? 1 : 0);
    }
    Tree1x t = f.tree();
    t.scope(0, "top");
    for (uint32_t id = 1; id <= 2; ++id) {
        const std::string name = "a" + std::to_string(id);
        if (form.minor < 4)
            t.var_a(2, 1, id, std::nullopt, std::nullopt, name);
        else  // data type 10 with 4 or 8 bytes per bit: a float or a double
            t.var_c(2, 1, id, std::nullopt, std::nullopt, name, 10, form.dtag ? 3 : 2);
    }
    t.upscope();
    f.add_tree(TreeData1x{t.records(), 3, {0, static_cast<uint32_t>(last1), static_cast<uint32_t>(last2)}, {}, 0, {}, {}});
    vc.place(f, compressed);
    return f;
}

// Every value change of the var through a handle, forward; then the same
// walked back from the last, in ascending order.
std::vector<Pair> Walk(qwrRealObject* o, int idcode, bool dtag, bool back) {
    std::vector<Pair> out;
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(idcode);
    if (!h) return out;
    auto read = [&] {
        unsigned char x[8] = {};
        unsigned char* v = nullptr;
        if (h->qwrGetXTag(x) != 0 || h->qwrGetVC(&v) != 0 || v == nullptr) return false;
        Pair p{};
        if (dtag) {
            std::memcpy(&p.t, x, 8);
            std::memcpy(&p.v, v, 8);
        } else {
            float t, f;
            std::memcpy(&t, x, 4);
            std::memcpy(&f, v, 4);
            p.t = t;
            p.v = f;
        }
        out.push_back(p);
        return true;
    };
    for (int guard = 0; guard < 100000 && read() && h->qwrGotoNextVC() == 0; ++guard) {
    }
    if (back) {
        const size_t n = out.size();
        out.clear();
        for (int guard = 0; guard < 100000 && read(); ++guard)
            if (h->qwrGotoPrevVC() != 0) break;
        std::reverse(out.begin(), out.end());
        EXPECT_EQ(out.size(), n);
    }
    h->qwrFree();
    return out;
}

class V1Analog : public ::testing::Test {
protected:
    qwrtest::ScopedEnv quiet_{"QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "1"};
    void TearDown() override {
        CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    qwrtest::TempDir dir_;
};

const Form kForms[] = {
    {"float pairs before 1.4", 3, true, false},
    {"float pairs", 7, false, false},
    {"double pairs", 7, false, true},
};

// Var 1: two chained segments across blocks of 16 bytes (read block by
// block) or in one block (each chain read whole), var 2 one segment in
// between; both byte orders, raw and compressed blocks.
TEST_F(V1Analog, LoadedEqualsWritten) {
    for (const Form& form : kForms) {
        for (uint32_t order : {kHostOrder, kReversedOrder}) {
            for (bool compressed : {false, true}) {
                for (uint32_t block : {16u, 1u << 20}) {
                    SCOPED_TRACE(::testing::Message() << form.name << " order " << std::hex << order << std::dec
                                                      << (compressed ? " compressed" : " raw") << " block " << block);
                    VcData1x vc(order, form.minor, block);
                    AnalogSeg1x older;
                    older.old_format = form.old_format;
                    older.dtag = form.dtag;
                    older.pairs = {{2.5, 1.25}, {0.75, 0.5}};
                    const uint64_t a = AddAnalogSeg1x(vc, order, older);
                    AnalogSeg1x other = older;
                    other.pairs = {{-8.0, 40.0}, {16.0, 3.0}};
                    const uint64_t b = AddAnalogSeg1x(vc, order, other);
                    AnalogSeg1x newer = older;
                    newer.pairs = {{-1.0, 100.5}, {4.0, 3.75}, {1.5, 2.0}};
                    const uint64_t c = AddAnalogSeg1x(vc, order, newer, a);
                    ASSERT_EQ(vc.block_count() >= 3, block == 16u);
                    File1x f = AnalogFile(form, order, vc, c, b, compressed);
                    qwrRealObject* o = OpenFile(f, dir_.file("analog.dump"));
                    ASSERT_NE(o, nullptr);
                    qwrMinMaxAnalogValRec mm{456789123.0, -456789123.0};
                    ASSERT_EQ(o->qwrAddToSignalList(1, &mm, nullptr), 0);
                    ASSERT_EQ(o->qwrAddToSignalList(2, nullptr, nullptr), 0);
                    ASSERT_EQ(o->qwrLoadSignals(), 0);
                    const std::vector<Pair> want1 = {{0.5, 0.75}, {1.25, 2.5}, {2.0, 1.5}, {3.75, 4.0}, {100.5, -1.0}};
                    const std::vector<Pair> want2 = {{3.0, 16.0}, {40.0, -8.0}};
                    EXPECT_EQ(Walk(o, 1, form.dtag, false), want1);
                    EXPECT_EQ(Walk(o, 1, form.dtag, true), want1);
                    EXPECT_EQ(Walk(o, 2, form.dtag, false), want2);
                    EXPECT_EQ(mm.min_val, -1.0);
                    EXPECT_EQ(mm.max_val, 4.0);
                    EXPECT_EQ(o->qwrGetMinMaxAnalogValRec(1), &mm);
                    // Read once: a second load adds nothing.
                    ASSERT_EQ(o->qwrLoadSignals(), 0);
                    EXPECT_EQ(Walk(o, 1, form.dtag, false), want1);
                    CloseAll();
                }
            }
        }
    }
}

// A load range over real times: its bounds are times in the file's unit;
// the pairs inside it and the newest before its start are kept, and only
// the kept values widen the min/max record.
TEST_F(V1Analog, ALoadRangeKeepsItsTimesAndTheValueAtItsStart) {
    struct Row {
        uint32_t begin, end;
        std::vector<Pair> want;
        double min, max;
    } rows[] = {
        {1, 3, {{0.5, 0.75}, {1.25, 2.5}, {2.0, 1.5}}, 0.75, 2.5},
        {0, 1, {{0.5, 0.75}}, 0.75, 0.75},
        {200, 300, {{100.5, -1.0}}, -1.0, -1.0},
    };
    for (const Form& form : kForms) {
        for (uint32_t block : {16u, 1u << 20}) {
            for (const Row& r : rows) {
                SCOPED_TRACE(::testing::Message() << form.name << " block " << block << " range " << r.begin << ".."
                                                  << r.end);
                VcData1x vc(kHostOrder, form.minor, block);
                AnalogSeg1x older;
                older.old_format = form.old_format;
                older.dtag = form.dtag;
                older.pairs = {{2.5, 1.25}, {0.75, 0.5}};
                const uint64_t a = AddAnalogSeg1x(vc, kHostOrder, older);
                AnalogSeg1x newer = older;
                newer.pairs = {{-1.0, 100.5}, {4.0, 3.75}, {1.5, 2.0}};
                const uint64_t c = AddAnalogSeg1x(vc, kHostOrder, newer, a);
                File1x f = AnalogFile(form, kHostOrder, vc, c, 0, false);
                qwrRealObject* o = OpenFile(f, dir_.file("analog.dump"));
                ASSERT_NE(o, nullptr);
                qwaxTag64 b{0, r.begin}, e{0, r.end};
                ASSERT_EQ(o->qwrSetQwaxTag64LoadRange(&b, &e), 0);
                qwrMinMaxAnalogValRec mm{456789123.0, -456789123.0};
                ASSERT_EQ(o->qwrAddToSignalList(1, &mm, nullptr), 0);
                ASSERT_EQ(o->qwrLoadSignals(), 0);
                EXPECT_EQ(Walk(o, 1, form.dtag, false), r.want);
                EXPECT_EQ(mm.min_val, r.min);
                EXPECT_EQ(mm.max_val, r.max);
                CloseAll();
            }
        }
    }
}

}  // namespace
