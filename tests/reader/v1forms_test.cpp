// The value changes of OZIX and analog 1.x files written by qwaxgen: float and
// double pairs in both byte orders through raw and compressed blocks (times
// and values as written, the min/max keeper), OZIX value widths, the
// block-bucket twins of every form, the float stop rule, and damaged
// segments.
#include <bit>
#include <functional>

#include "qwaxgen_vc1x_forms.h"
#include "qwrMinMaxAnalogVal.h"
#include "v1vc_test_util.h"

namespace {

using namespace v1vctest;
using V1Forms = V1VCFixture;

// The var's bytes-per-bit code and value type (5 float, 6 double).
void Shape(qwrVarRec* v, unsigned bpb, unsigned type) {
    v->inf = (v->inf & ~0xFF0000u) | (bpb << 16) | (type << 20);
}

double Real(const Bytes& b, bool dtag) {
    if (dtag) {
        double x;
        std::memcpy(&x, b.data(), 8);
        return x;
    }
    float f;
    std::memcpy(&f, b.data(), 4);
    return f;
}

struct AnalogForm {
    const char* name;
    unsigned minor;
    bool old_format;
    bool dtag;
};
const AnalogForm kAnalogForms[] = {
    {"float pairs before 1.4", 3, true, false},
    {"float pairs", 7, false, false},
    {"double pairs", 7, false, true},
};

// Two chained segments of pairs: every value change comes out newest first,
// time and value as written, in a chunk of the file's time form; before
// version 14 the var becomes one float; real values widen the var's range.
TEST_F(V1Forms, AnalogPairsAsWritten) {
    for (const AnalogForm& form : kAnalogForms) {
        for (bool compressed : {false, true}) {
            for (uint32_t order : {kHostOrder, kReversedOrder}) {
                SCOPED_TRACE(std::string(form.name) + " " + std::to_string(compressed) + " " + std::to_string(order));
                rec_ = Recorder{};
                VcData1x vc(order, form.minor, 16);
                vc.add_raw(Bytes(3, 0xEE));
                AnalogSeg1x older;
                older.old_format = form.old_format;
                older.dtag = form.dtag;
                older.pairs = {{2.5, 1.25}, {0.75, 0.5}};
                const uint64_t a = AddAnalogSeg1x(vc, order, older);
                AnalogSeg1x newer = older;
                newer.pairs = {{-1.0, 100.5}, {4.0, 3.75}, {1.5, 2.0}};
                const uint64_t b = AddAnalogSeg1x(vc, order, newer, a);
                FileForm ff;
                ff.file_type = 2;
                ff.dtag = form.dtag;
                File1x f = Make(order, form.minor, vc, b, compressed, form.old_format ? 8 : 1, ff);
                qwrRealObject* o = Open(f);
                ASSERT_NE(o, nullptr);
                qwrDCmpVarRec r = Var(o);
                ASSERT_NE(r.var, nullptr);
                Shape(r.var, form.old_format ? 0 : (form.dtag ? 3 : 2), form.dtag ? 6 : 5);
                qwrMinMaxAnalogValRec mm{456789123.0, -456789123.0};
                r.minmax = &mm;
                ASSERT_EQ(o->ReadQwaxVC_ByFileType(&r), 0);
                ASSERT_EQ(rec_.chunks.size(), 1u);
                EXPECT_EQ(rec_.chunk_types[0], form.dtag ? QWR_VC_CHUNK_DOUBLE : QWR_VC_CHUNK_FLOAT);
                const double times[] = {100.5, 3.75, 2.0, 1.25, 0.5};
                const double values[] = {-1.0, 4.0, 1.5, 2.5, 0.75};
                ASSERT_EQ(rec_.chunks[0].size(), 5u);
                for (size_t i = 0; i < 5; ++i) {
                    EXPECT_EQ(rec_.chunks[0][i].rt, times[i]) << i;
                    EXPECT_EQ(Real(rec_.chunks[0][i].v, form.dtag), values[i]) << i;
                }
                EXPECT_EQ(mm.min_val, -1.0);
                EXPECT_EQ(mm.max_val, 4.0);
                if (form.old_format) {
                    EXPECT_EQ(r.var->bit_count, 1u);
                    EXPECT_EQ(qwrVarRecBpb(*r.var), 2u);
                }
                CloseAll();
            }
        }
    }
}

// OZIX files before version 14: bit 2 of each segment header sets the
// var's width (4 or 1 bytes per bit); the values are swapped per unit;
// records carry no sequence number. A width change hands the chunk on at
// the old width and starts a new one.
TEST_F(V1Forms, OzixValueWidths) {
    for (uint32_t order : {kHostOrder, kReversedOrder}) {
        SCOPED_TRACE(order);
        rec_ = Recorder{};
        VcData1x vc(order, 3, 16);
        OzixSeg1x older;  // 1 byte per bit
        older.recs = {R(40, 3), R(30, 0)};
        older.recs[1].small.reset();
        older.recs[1].value = {1, 0};
        const uint64_t a = AddOzixSeg1x(vc, order, older);
        OzixSeg1x newer;  // 4 bytes per bit
        newer.wide_values = true;
        newer.recs = {R(0x12345, 2), R(50, 0)};
        newer.recs[1].small.reset();
        newer.recs[1].value = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        const uint64_t b = AddOzixSeg1x(vc, order, newer, a);
        FileForm ff;
        ff.file_type = 1;
        ff.seq = true;  // the header asks for them; OZIX records have none
        File1x f = Make(order, 3, vc, b, true, 2, ff);
        qwrRealObject* o = Open(f);
        ASSERT_NE(o, nullptr);
        qwrDCmpVarRec r = Var(o);
        ASSERT_EQ(o->ReadQwaxVC_ByFileType(&r), 0);
        ASSERT_EQ(rec_.chunks.size(), 2u);
        ASSERT_EQ(rec_.chunks[0].size(), 2u);
        EXPECT_EQ(rec_.chunks[0][0].t, 0x12345u);
        EXPECT_EQ(rec_.chunks[0][0].v, Bytes(8, 2));
        EXPECT_EQ(rec_.chunks[0][1].t, 50u);
        const Bytes wide = order == kHostOrder ? Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}
                                               : Bytes{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
        EXPECT_EQ(rec_.chunks[0][1].v, wide);
        EXPECT_EQ(rec_.chunks[0][1].seq, 0u);
        ASSERT_EQ(rec_.chunks[1].size(), 2u);
        EXPECT_EQ(rec_.chunks[1][0].t, 40u);
        EXPECT_EQ(rec_.chunks[1][0].v, (Bytes{3, 3}));
        EXPECT_EQ(rec_.chunks[1][1].t, 30u);
        EXPECT_EQ(rec_.chunks[1][1].v, (Bytes{1, 0}));
        EXPECT_EQ(qwrVarRecBpb(*r.var), 0u);
        CloseAll();
    }
}

// One form of the block-bucket tests: the file and two segments (the newer
// with one value change, the older with two) in blocks of their own.
struct BucketForm {
    const char* name;
    unsigned minor;
    uint8_t file_type;
    bool dtag;
    std::function<uint64_t(VcData1x&, bool newer, uint64_t prev)> add;
    unsigned bpb, type;
};

// Each block-bucket twin reads one segment, files the var under the block of
// the segment before and, at the chain's start, finishes it.
TEST_F(V1Forms, BlockBucketTwinsReadOneSegment) {
    auto analog = [](bool old, bool dtag) {
        return [old, dtag](VcData1x& vc, bool newer, uint64_t prev) {
            AnalogSeg1x s;
            s.old_format = old;
            s.dtag = dtag;
            s.pairs = newer ? std::vector<AnalogPair1x>{{7.0, 90.0}} : std::vector<AnalogPair1x>{{1.0, 20.0}, {2.0, 10.0}};
            return AddAnalogSeg1x(vc, kHostOrder, s, prev);
        };
    };
    const BucketForm forms[] = {
        {"common", 7, 0, false,
         [](VcData1x& vc, bool newer, uint64_t prev) {
             Seg1x s;
             s.recs = newer ? std::vector<Rec1x>{R(90, 1)} : std::vector<Rec1x>{R(20, 0), R(10, 1)};
             return vc.add(s, prev);
         },
         0, 1},
        {"OZIX", 3, 1, false,
         [](VcData1x& vc, bool newer, uint64_t prev) {
             OzixSeg1x s;
             s.recs = newer ? std::vector<Rec1x>{R(90, 1)} : std::vector<Rec1x>{R(20, 0), R(10, 1)};
             return AddOzixSeg1x(vc, kHostOrder, s, prev);
         },
         0, 1},
        {"float pairs before 1.4", 3, 2, false, analog(true, false), 0, 5},
        {"float pairs", 7, 2, false, analog(false, false), 2, 5},
        {"double pairs", 7, 2, true, analog(false, true), 3, 6},
    };
    for (const BucketForm& form : forms) {
        SCOPED_TRACE(form.name);
        rec_ = Recorder{};
        VcData1x vc(kHostOrder, form.minor, 16);
        const uint64_t a = form.add(vc, false, 0);
        vc.add_raw(Bytes(40, 0));
        const uint64_t b = form.add(vc, true, a);
        FileForm ff;
        ff.file_type = form.file_type;
        ff.dtag = form.dtag;
        File1x f = Make(kHostOrder, form.minor, vc, b, false, 1, ff);
        qwrRealObject* o = Open(f);
        ASSERT_NE(o, nullptr);
        qwrDCmpVarRec r = Var(o);
        Shape(r.var, form.bpb, form.type);
        r.blk_idx = static_cast<uint32_t>((b - 1) >> 20);
        r.blk_off = static_cast<uint32_t>((b - 1) & 0xFFFFF);
        ASSERT_EQ(o->ReadQwaxVC_ByFileTypeAndBlockBucket(&r), 0);
        ASSERT_EQ(rec_.chunks.size(), 1u);
        ASSERT_EQ(rec_.chunks[0].size(), 1u);
        EXPECT_EQ(r.blk_idx, static_cast<uint32_t>((a - 1) >> 20));
        EXPECT_EQ(r.blk_off, static_cast<uint32_t>((a - 1) & 0xFFFFF));
        EXPECT_EQ(o->data->dcmp_var_blk_bkt_arr[r.blk_idx], &r);
        ASSERT_EQ(o->ReadQwaxVC_ByFileTypeAndBlockBucket(&r), 0);
        ASSERT_EQ(rec_.chunks.size(), 2u);
        EXPECT_EQ(rec_.chunks[1].size(), 2u);
        EXPECT_EQ(r.blk_off, 0xFFFFFFFFu) << "the chain has ended";
        CloseAll();
    }
}

// The stop rule of real times: value changes before the last stop time end
// the read; at the stop time they go on in a marked chunk of their own when
// the header's direction field is set, else they end it too.
TEST_F(V1Forms, RealTimesStopAtTheLastStop) {
    for (bool dtag : {false, true}) {
        for (bool goOn : {false, true}) {
            SCOPED_TRACE(std::to_string(dtag) + " " + std::to_string(goOn));
            rec_ = Recorder{};
            VcData1x vc(kHostOrder, 7);
            AnalogSeg1x s;
            s.dtag = dtag;
            s.pairs = {{1.0, 3.75}, {2.0, 1.25}, {3.0, 0.5}};
            const uint64_t at = AddAnalogSeg1x(vc, kHostOrder, s);
            FileForm ff;
            ff.file_type = 2;
            ff.dtag = dtag;
            File1x f = Make(kHostOrder, 7, vc, at, false, 1, ff);
            qwrRealObject* o = Open(f);
            ASSERT_NE(o, nullptr);
            qwrDCmpVarRec r = Var(o);
            Shape(r.var, dtag ? 3 : 2, dtag ? 6 : 5);
            qwrAssocMem_Comm anchor{};
            r.anchor = &anchor;
            if (dtag) {
                const uint64_t bits = std::bit_cast<uint64_t>(1.25);
                r.last_stop = {static_cast<uint32_t>(bits >> 32), static_cast<uint32_t>(bits)};
            } else {
                r.last_stop = {0, std::bit_cast<uint32_t>(1.25f)};
            }
            o->data->flags = (o->data->flags & ~QWR_D1_SIG_DIR_MASK) | (goOn ? 1u : 0u);
            ASSERT_EQ(o->ReadQwaxVC_ByFileType(&r), 0);
            ASSERT_EQ(rec_.chunks.size(), goOn ? 2u : 1u);
            ASSERT_EQ(rec_.chunks[0].size(), 1u);
            EXPECT_EQ(rec_.chunks[0][0].rt, 3.75);
            if (goOn) {
                ASSERT_EQ(rec_.chunks[1].size(), 1u);
                EXPECT_EQ(rec_.chunks[1][0].rt, 1.25);
                EXPECT_TRUE(rec_.chunk_flags[1] & QWR_VC_CHUNK_AT_LAST_STOP);
            }
            CloseAll();
        }
    }
}

// Damaged analog segments fail with their messages and never hang; a
// bit-size mismatch only warns in a chain read but fails a block-bucket read.
TEST_F(V1Forms, DamagedAnalogSegmentsFail) {
    struct Case {
        const char* name;
        unsigned minor;
        bool dtag;
        unsigned bpb;
        std::function<uint64_t(VcData1x&)> make;
        bool bucket;
        const char* warning;
    };
    const Case cases[] = {
        {"count width 3 before 1.4", 3, false, 0, [](VcData1x& vc) { return vc.add_raw({0x0F, 0x01}); }, false,
         "Invalid QWAX_MASK_PLANIC_VC_NUM.\n"},
        {"count width 3", 7, false, 2, [](VcData1x& vc) { return vc.add_raw({0xC3, 0x01}); }, false,
         "ReadQwaxVC_FTag_NewFmt(): invalid numVC mask.\n"},
        {"count width 3, double", 7, true, 3, [](VcData1x& vc) { return vc.add_raw({0xC3, 0x01}); }, true,
         "ReadQwaxVC_DTag_NewFmt_ByBlockBucket(): invalid numVC mask.\n"},
        {"count past the data", 7, false, 2,
         [](VcData1x& vc) {
             AnalogSeg1x s;
             s.count = 100000;
             s.pairs = {{1.0, 2.0}};
             return AddAnalogSeg1x(vc, kHostOrder, s);
         },
         false, ""},
        {"double pairs for a float var", 7, true, 2,
         [](VcData1x& vc) {
             AnalogSeg1x s;
             s.dtag = true;
             s.pairs = {{1.0, 2.0}};
             return AddAnalogSeg1x(vc, kHostOrder, s);
         },
         false, "narrower than the stored 8 bytes"},
        {"bit size in a bucket read", 7, false, 2,
         [](VcData1x& vc) {
             AnalogSeg1x s;
             s.bit_size = 3;
             s.pairs = {{1.0, 2.0}};
             return AddAnalogSeg1x(vc, kHostOrder, s);
         },
         true, "Unmatch bitSize(1 vs 3).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec_ = Recorder{};
        VcData1x vc(kHostOrder, c.minor);
        const uint64_t at = c.make(vc);
        FileForm ff;
        ff.file_type = 2;
        ff.dtag = c.dtag;
        File1x f = Make(kHostOrder, c.minor, vc, at, false, 1, ff);
        qwrRealObject* o = Open(f);
        ASSERT_NE(o, nullptr);
        qwrDCmpVarRec r = Var(o);
        Shape(r.var, c.bpb, c.dtag ? 6 : 5);
        Messages m;
        if (c.bucket) {
            r.blk_idx = static_cast<uint32_t>((at - 1) >> 20);
            r.blk_off = static_cast<uint32_t>((at - 1) & 0xFFFFF);
            EXPECT_EQ(o->ReadQwaxVC_ByFileTypeAndBlockBucket(&r), -1);
            EXPECT_EQ(r.blk_off, 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(o->ReadQwaxVC_ByFileType(&r), -1);
        }
        EXPECT_TRUE(m.Warned(c.warning)) << m.AllWarnings();
        CloseAll();
    }
    // The same mismatch in a chain read warns and goes on.
    rec_ = Recorder{};
    VcData1x vc(kHostOrder, 7);
    AnalogSeg1x s;
    s.bit_size = 3;
    s.pairs = {{1.0, 2.0}};
    const uint64_t at = AddAnalogSeg1x(vc, kHostOrder, s);
    FileForm ff;
    ff.file_type = 2;
    File1x f = Make(kHostOrder, 7, vc, at, false, 1, ff);
    qwrRealObject* o = Open(f);
    ASSERT_NE(o, nullptr);
    qwrDCmpVarRec r = Var(o);
    Shape(r.var, 2, 5);
    Messages m;
    EXPECT_EQ(o->ReadQwaxVC_ByFileType(&r), 0);
    EXPECT_TRUE(m.Warned("Unmatch bitSize.\n"));
    ASSERT_EQ(rec_.chunks.size(), 1u);
    EXPECT_EQ(rec_.chunks[0].size(), 1u);
}

}  // namespace
