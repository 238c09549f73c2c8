// The analog range of a 2.x var filled from its loaded value changes: bus
// runs of 4-byte values read as floats, of 8-byte values as doubles; an
// infinite value counts as 0, a NaN changes nothing; a var whose first run
// is no bus gives nothing; the range query fills a record that is still
// empty (minimum above maximum) and leaves a filled one alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "qwrMinMaxAnalogVal.h"
#include "trv_fixture.h"

namespace {

using namespace trvtest;
using qwaxgen::VcChange;

template <typename T>
Bytes Raw(T x) {
    Bytes b(sizeof x);
    std::memcpy(b.data(), &x, sizeof x);
    return b;
}

TEST(AnalogRange, FilledFromLoadedBusRuns) {
    TrvFile f(2);
    Written flt, dbl, bit;
    flt.idcode = 2;
    flt.bytes = 4;
    dbl.idcode = 3;
    dbl.bytes = 8;
    bit.idcode = 1;
    bit.bytes = 1;
    const float fv[] = {1.5f, std::numeric_limits<float>::infinity(), -2.0f};
    const double dv[] = {std::numeric_limits<double>::quiet_NaN(), 7.25, -0.5, 3.0};
    for (int k = 0; k < 2; ++k) {
        f.vc().begin_session(100 + 1000 * k, 1100 + 1000 * k);
        std::vector<VcChange> cf, cd, cb;
        for (int i = 0; i < 3; ++i) cf.push_back(qwaxgen::BusValue(100 + 1000 * k + i, Raw(fv[i] * (k + 1))));
        for (int i = 0; i < 2; ++i) cd.push_back(qwaxgen::BusValue(100 + 1000 * k + i, Raw(dv[2 * k + i])));
        cb.push_back(qwaxgen::Scalar(100 + 1000 * k, 1));
        flt.nodes.push_back(f.vc().add_node(2, {{qwaxgen::BusRun(4, 4, cf)}}));
        dbl.nodes.push_back(f.vc().add_node(3, {{qwaxgen::BusRun(4, 8, cd)}}));
        bit.nodes.push_back(f.vc().add_node(1, {{qwaxgen::ScalarRun(cb)}}));
        f.vc().end_session();
    }
    f.open(VCCTNR_FLEXIBLE);
    for (const Written* w : {&flt, &dbl, &bit}) f.load_whole(*w);
    qwrRealObject* o = f.obj();

    // Floats 1.5, inf, -2 and 3, inf, -4: inf counts as 0.
    qwrMinMaxAnalogValRec r{10.0, 0.0};
    qwrVar* v = f.var(flt);
    v->min_max_rec = &r;
    EXPECT_EQ(o->qwrGetMinMaxAnalogValRec(2), &r);
    EXPECT_EQ(r.min_val, -4.0);
    EXPECT_EQ(r.max_val, 3.0);
    // A filled record is left as it is by the query; the operation widens it.
    r = qwrMinMaxAnalogValRec{-1.0, 1.0};
    EXPECT_EQ(o->qwrGetMinMaxAnalogValRec(2), &r);
    EXPECT_EQ(r.min_val, -1.0);
    o->forceToGetMinMaxAnalogVal(v, nullptr);
    EXPECT_EQ(r.min_val, -4.0);
    EXPECT_EQ(r.max_val, 3.0);
    v->min_max_rec = nullptr;

    // Doubles: the NaN changes nothing.
    qwrMinMaxAnalogValRec d{456789123.0, -456789123.0};
    qwrVar* dvar = f.var(dbl);
    dvar->min_max_rec = &d;
    o->forceToGetMinMaxAnalogVal(dvar, &d);
    EXPECT_EQ(d.min_val, -0.5);
    EXPECT_EQ(d.max_val, 7.25);
    dvar->min_max_rec = nullptr;

    // A var of scalar runs: nothing.
    qwrMinMaxAnalogValRec b{10.0, 0.0};
    qwrVar* bvar = f.var(bit);
    bvar->min_max_rec = &b;
    o->forceToGetMinMaxAnalogVal(bvar, &b);
    EXPECT_EQ(b.min_val, 10.0);
    EXPECT_EQ(b.max_val, 0.0);
    bvar->min_max_rec = nullptr;
    o->forceToGetMinMaxAnalogVal(nullptr, nullptr);
}

}  // namespace
