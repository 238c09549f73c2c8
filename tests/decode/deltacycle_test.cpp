// The four readers of the delta-cycle-and-group-id form on runs written by
// qwaxgen, each handed the scan buffer at the run's first record: time,
// delta cycle, group id and value of every value change as the element
// access reads them back; width code 3 of the delta cycle. The compressed-bus
// reader of the form on record bytes written out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "decode_fixture.h"
#include "file/scanbuf.h"
#include "sys/messages.h"
#include "qwaxgen_recordings.h"

namespace {

using namespace dectest;
using qwaxgen::ByteWriter;
using qwaxgen::DcKind;
using qwaxgen::DcRecord;

struct Got {
    uint64_t t;
    uint32_t dc, gid;
    Bytes v;
};

// One node of var 5 holding the records; the reader is called at the first
// record (after the pattern byte) and the node's elements read back.
struct DcFile {
    DecodeFile f;
    std::unique_ptr<VarNodes> vn;
    qwrVar* var = nullptr;
    qwrScanBuf* sbuf = nullptr;

    DcFile(DcKind kind, const std::vector<DcRecord>& recs, uint32_t count, uint32_t order = qwaxgen::kHostOrder,
           uint64_t shift = 0)
        : f(order) {
        if (shift) {
            f.header().fixed().set(qwaxgen::hdr_fixed::has_extend_close, 1);
            f.header().extend_close().set(qwaxgen::hdr_xclose::shifted_xtag, shift);
        }
        f.vc().begin_session(shift, uint64_t{1} << 40);
        const Bytes body = qwaxgen::DcRecords(kind, recs, f.vc().context());
        qwaxgen::NavOptions o;
        o.count = count;
        o.start = recs.front().time;
        o.close = recs.back().time;
        const qwaxgen::NodeRef n = f.vc().add_node(5, {{qwaxgen::RawRun(0x80, body)}}, o);
        f.vc().end_session();
        f.open();
        var = f.var(5);
        vn = std::make_unique<VarNodes>(f.disk(), var, DecodeFile::NodeRows({n}));
        EXPECT_EQ(f.disk().GetVCScanBuf(0, &sbuf), 0);
        f.disk().SetBlkIdxBlkOff(sbuf, n.blk_idx, n.blk_off, 0);
        if (f.disk().NeedDecompressBlk(sbuf)) {
            EXPECT_EQ(f.disk().DecompressBlk(sbuf), 0);
        }
        uint8_t pattern = 0;
        EXPECT_EQ(f.disk().ReadOneByte(sbuf, &pattern), 0);
    }
    qwrDisk& disk() { return f.disk(); }
    qwrVCCNode* node() { return vn->node(0); }

    std::vector<Got> elems(size_t n) {
        std::vector<Got> out;
        qwrVCMemHdr* b = vn->block(0);
        const qwrVCVar vv = qwrVCVarOf(var);
        for (uint32_t i = 0; b && i < b->vc_elem_count; ++i) {
            uint2 t{0, 0};
            unsigned dc = 7, gid = 7;
            unsigned char* v = nullptr;
            EXPECT_EQ(disk().GetVCMemAccess()->GetXTagDCGIdValByVCMemIdx(&vv, &t, &dc, &gid, &v, b, i), 0);
            out.push_back({U64(t), dc, gid, v ? Bytes(v, v + n) : Bytes{}});
        }
        return out;
    }
};

DcRecord Rec(uint64_t t, uint32_t dc, uint32_t gid) {
    DcRecord r;
    r.time = t;
    r.dc = dc;
    r.gid = gid;
    return r;
}

TEST(DeltaCycleReaders, ScalarValues) {
    std::vector<DcRecord> recs = {Rec(110, 0, 1), Rec(110, 70000, 300), Rec(0x100000000ull + 5, 2, 0x12345678),
                                  Rec(0x100000000ull + 9, 9, 9)};
    recs[0].scalar = 1;
    recs[1].scalar = 2;
    recs[2].scalar = 3, recs[2].value_byte = true;  // a value byte after H
    recs[3].scalar = 0, recs[3].dc_code = 3;        // no delta cycle: 0, decoding goes on
    DcFile d(DcKind::Scalar, recs, 4, qwaxgen::kHostOrder, 100);
    unsigned char marker = 0;
    ASSERT_EQ(d.disk().BC1_DC_ReadVCOnDemand(d.sbuf, d.var, d.node(), marker, 0), 0);
    EXPECT_EQ(marker, 0xC1);
    const std::vector<Got> got = d.elems(1);
    ASSERT_EQ(got.size(), 4u);
    const uint32_t dcs[] = {0, 70000, 2, 0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].t, recs[i].time) << i;
        EXPECT_EQ(got[i].dc, dcs[i]) << i;
        EXPECT_EQ(got[i].gid, recs[i].gid) << i;
        EXPECT_EQ(got[i].v, Bytes{recs[i].scalar}) << i;
    }
}

// A node that promised more keeps what it got, at the places its count
// gives.
TEST(DeltaCycleReaders, ScalarBlockBecomesExact) {
    std::vector<DcRecord> recs = {Rec(5, 1, 2), Rec(6, 3, 4)};
    recs[1].scalar = 1;
    DcFile d(DcKind::Scalar, recs, 5);
    unsigned char marker = 0;
    ASSERT_EQ(d.disk().BC1_DC_ReadVCOnDemand(d.sbuf, d.var, d.node(), marker, 0), 0);
    const std::vector<Got> got = d.elems(1);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].t, 6u);
    EXPECT_EQ(got[1].dc, 3u);
    EXPECT_EQ(got[1].gid, 4u);
    EXPECT_EQ(got[1].v, Bytes{1});
}

TEST(DeltaCycleReaders, BusValuesInBothByteOrders) {
    for (uint32_t order : {qwaxgen::kHostOrder, qwaxgen::kReversedOrder}) {
        SCOPED_TRACE(order);
        std::vector<DcRecord> recs = {Rec(1, 5, 6), Rec(300, 0, 65535)};
        recs[0].bytes = {1, 2, 3};
        recs[1].bytes = {4, 5, 6};
        recs[1].delta_code = 3;  // an 8-byte delta
        DcFile d(DcKind::Bus, recs, 2, order);
        d.var->byte_count = 3;
        unsigned char marker = 0;
        ASSERT_EQ(d.disk().BCN_DC_ReadVCOnDemand(d.sbuf, d.var, d.node(), marker), 0);
        const std::vector<Got> got = d.elems(3);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].t, 300u);
        EXPECT_EQ(got[1].dc, 0u);
        EXPECT_EQ(got[1].gid, 65535u);
        EXPECT_EQ(got[0].v, (Bytes{1, 2, 3}));
        EXPECT_EQ(got[1].v, (Bytes{4, 5, 6}));
    }
}

TEST(DeltaCycleReaders, ABBusAndAPlaneOnly) {
    std::vector<DcRecord> recs = {Rec(10, 1, 1), Rec(20, 2, 2)};
    recs[0].a = {0xAAAA5555u, 1};
    recs[0].b = {0x0F0F0F0Fu, 0};
    recs[1].a = {0x12345678u, 0};  // only the a plane: b words 0
    DcFile d(DcKind::ABBus, recs, 2, qwaxgen::kReversedOrder);
    d.var->byte_count = 33;
    unsigned char marker = 0;
    ASSERT_EQ(d.disk().BCN_DC_AB_BUS_ReadVCOnDemand(d.sbuf, d.var, d.node(), marker), 0);
    qwrVCMemHdr* b = d.vn->block(0);
    ASSERT_EQ(b->vc_elem_count, 2u);
    const qwrVCMemLayout L = qwrVCMemComputeLayout(b, 16);
    uint32_t w[4];
    std::memcpy(w, qwrVCMemValAt(b, L, 0), 16);
    EXPECT_EQ(w[0], 0xAAAA5555u);
    EXPECT_EQ(w[1], 0x0F0F0F0Fu);
    EXPECT_EQ(w[2], 1u);
    std::memcpy(w, qwrVCMemValAt(b, L, 1), 16);
    EXPECT_EQ(w[0], 0x12345678u);
    EXPECT_EQ(w[1], 0u);
    EXPECT_EQ(w[3], 0u);
    const std::vector<Got> got = d.elems(0);
    EXPECT_EQ(got[1].t, 20u);
    EXPECT_EQ(got[1].dc, 2u);
    EXPECT_EQ(got[1].gid, 2u);
}

TEST(DeltaCycleReaders, Strings) {
    std::vector<DcRecord> recs = {Rec(3, 1, 2), Rec(4, 256, 3)};
    recs[0].text = "first";
    recs[1].text = std::string(300, 'x');
    DcFile d(DcKind::String, recs, 2);
    unsigned char marker = 0;
    ASSERT_EQ(d.disk().RAW_STRING_DC_ReadVCOnDemand(d.sbuf, d.var, d.node(), marker), 0);
    qwrVCMemHdr* b = d.vn->block(0);
    EXPECT_EQ(b->pattern_style, QWR_PAT_RAW_STRING);
    const qwrVCVar vv = qwrVCVarOf(d.var);
    uint2 t{0, 0};
    unsigned dc = 0, gid = 0;
    unsigned char* v = nullptr;
    ASSERT_EQ(d.disk().GetVCMemAccess()->GetXTagDCGIdValByVCMemIdx(&vv, &t, &dc, &gid, &v, b, 1), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v)), recs[1].text);
    EXPECT_EQ(dc, 256u);
    EXPECT_EQ(gid, 3u);
}

// In the common-buffer mode the string reader fills the build buffer for
// the node's count and hands it to the var as a string block; the buffer
// has no room for delta cycles and group ids, which are dropped.
TEST(DeltaCycleReaders, StringsInTheCommonBufferMode) {
    std::vector<DcRecord> recs = {Rec(3, 1, 2), Rec(4, 256, 3)};
    recs[0].text = "first";
    recs[1].text = std::string(300, 'x');
    DcFile d(DcKind::String, recs, 2);
    d.disk().SetLoadSessionRangeMode(true);
    unsigned char marker = 0;
    {
        qwrVCCommonBufferMode mode(&d.disk());
        ASSERT_EQ(d.disk().RAW_STRING_DC_ReadVCOnDemand(d.sbuf, d.var, d.node(), marker), 0);
    }
    d.disk().SetLoadSessionRangeMode(false);
    EXPECT_EQ(marker, 0xC1);
    // The var's runs: the node's empty one and the string block handed over.
    qwrVCMemHdr* b = nullptr;
    for (qwrVCMemHdr* m = d.var->head_vc_mem_list; m; m = m->next_vc_mem)
        if (m->vc_elem_count) {
            EXPECT_EQ(b, nullptr) << "one block";
            b = m;
        }
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->pattern_style, QWR_PAT_RAW_STRING);
    ASSERT_EQ(b->vc_elem_count, 2u);
    const qwrVCVar vv = qwrVCVarOf(d.var);
    for (uint32_t i = 0; i < 2; ++i) {
        uint2 t{0, 0};
        unsigned dc = 7, gid = 7;
        unsigned char* v = nullptr;
        ASSERT_EQ(d.disk().GetVCMemAccess()->GetXTagDCGIdValByVCMemIdx(&vv, &t, &dc, &gid, &v, b, i), 0);
        EXPECT_EQ(U64(t), recs[i].time) << i;
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(v)), recs[i].text) << i;
    }
}

// Width code 3 of the delta cycle (or group id) is refused by the bus,
// a/b-bus and string readers; a string run cut short leaves its block empty.
TEST(DeltaCycleReaders, WidthCodeThreeAndCutRunsFail) {
    struct Case {
        const char* name;
        DcKind kind;
        std::function<qwaxRC(DcFile&, unsigned char&)> read;
    };
    const Case cases[] = {
        {"bus", DcKind::Bus,
         [](DcFile& d, unsigned char& m) { return d.disk().BCN_DC_ReadVCOnDemand(d.sbuf, d.var, d.node(), m); }},
        {"ab", DcKind::ABBus,
         [](DcFile& d, unsigned char& m) { return d.disk().BCN_DC_AB_BUS_ReadVCOnDemand(d.sbuf, d.var, d.node(), m); }},
        {"string", DcKind::String,
         [](DcFile& d, unsigned char& m) { return d.disk().RAW_STRING_DC_ReadVCOnDemand(d.sbuf, d.var, d.node(), m); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DcRecord> recs = {Rec(1, 1, 1), Rec(2, 2, 2)};
        for (DcRecord& r : recs) {
            r.bytes = {9};
            r.a = {1};
            r.b = {0};
            r.text = "t";
        }
        // H 0xC2: not an end marker (0xC0, 0xC1), so bits 6-7 give code 3.
        recs[1].dc_code = 3;
        recs[1].gid = 70000;
        DcFile d(c.kind, recs, 2);
        d.var->byte_count = 1;
        unsigned char marker = 0;
        EXPECT_EQ(c.read(d, marker), -1);
        if (c.kind == DcKind::String) {
            EXPECT_EQ(d.vn->block(0)->vc_elem_count, 0u) << "no freed copy listed";
        }
    }
}

// ---- compressed buses of the form, on hand-written records ----------------------------------------

struct CmprWant {
    uint64_t t;
    uint32_t dc, gid;
    Bytes v;  // the packed bytes as stored
};

// The code a scan-buffer read gives when the held block ends before it.
qwaxRC CutReadCode(const Bytes& held, uint32_t n) {
    Unit u;
    qwrScanBuf* s = u.r.hold(5, held);
    unsigned char buf[16] = {};
    return n ? u.disk().ReadManyBytes(s, n, buf) : u.disk().ReadVCMaskFromSBuf(s, buf);
}

// Patterns 17 (eight elements to a byte, read after its consistency report),
// 18 and 19 with their stored sizes; every width of the delta time, the delta
// cycle and the group id; both end markers with the glitch flag; width code 3
// of either number; an unknown code; runs cut short fail with the read's code.
TEST(DeltaCycleReaders, CompressedBusRecords) {
    ASSERT_NE(CutReadCode({0xA1, 0xA2}, 5), 0);
    ASSERT_NE(CutReadCode({}, 0), 0);
    const Bytes cut_value = ByteWriter().u8(0x00).u8(1).u8(2).u8(3).u8(0xA1).u8(0xA2).take();
    const Bytes cut_marker = ByteWriter().u8(0x00).u8(1).u8(2).u8(3).u8(0x1B).take();
    struct Row {
        const char* name;
        uint8_t code;
        uint32_t n;       // the var's byte count (elements)
        Bytes raw;        // the records, from the first header on
        uint32_t count;   // the node's value-change count
        uint64_t close;   // the node's close time (past 2^32: 64-bit times)
        bool glitches;    // the show-glitch window covers every time
        qwaxRC rc;
        uint8_t marker;
        uint32_t m;       // stored bytes per value
        std::vector<CmprWant> want;
        bool has_glitch = false;
        const char* message = nullptr;
    };
    const std::vector<Row> rows = {
        {"Pattern17OneByteFields", QWR_PAT_CMPR_NOVAL, 9,
         ByteWriter().u8(0x00).u8(5).u8(3).u8(4).u8(0xAB).u8(0x01).u8(0xC1).take(), 1, 100, false, 0, 0xC1, 2,
         {{5, 3, 4, {0xAB, 0x01}}}},
        {"Pattern18TwoByteFields", QWR_PAT_CMPR_2BIT, 9,
         ByteWriter().u8(0x51).half(300).half(65535).half(513).u8(1).u8(2).u8(3)
             .u8(0x51).half(2).half(1).half(0x8000).u8(4).u8(5).u8(6).u8(0xC0).take(),
         2, 1000, false, 0, 0xC0, 3, {{300, 65535, 513, {1, 2, 3}}, {302, 1, 0x8000, {4, 5, 6}}}},
        {"Pattern19FourByteFieldsAndAGlitch", QWR_PAT_CMPR_VHDL, 9,
         ByteWriter().u8(0xA2).word(0x12345).word(0x89ABCDEF).word(0x12345678).u8(1).u8(2).u8(3).u8(4).u8(5)
             .u8(0x00).u8(0).u8(1).u8(2).u8(6).u8(7).u8(8).u8(9).u8(10).u8(0xC1).take(),
         2, 0x20000, true, 0, 0xC1, 5,
         {{0x12345, 0x89ABCDEF, 0x12345678, {1, 2, 3, 4, 5}}, {0x12345, 1, 2, {6, 7, 8, 9, 10}}}, true},
        {"SameTimesOutsideTheGlitchWindow", QWR_PAT_CMPR_2BIT, 4,
         ByteWriter().u8(0x00).u8(7).u8(0).u8(0).u8(0x1B).u8(0x00).u8(0).u8(0).u8(0).u8(0xE4).u8(0xC0).take(), 2,
         100, false, 0, 0xC0, 1, {{7, 0, 0, {0x1B}}, {7, 0, 0, {0xE4}}}},
        // Eight-byte deltas, high word first: carried into 64-bit times, only
        // the low word added to 32-bit ones.
        {"EightByteDeltaIn64BitTimes", QWR_PAT_CMPR_2BIT, 4,
         ByteWriter().u8(0x30).word(1).word(7).u8(9).u8(10).u8(0x1B).u8(0x00).u8(1).u8(0).u8(0).u8(0x2C).u8(0xC1).take(),
         2, 0x200000000ull, false, 0, 0xC1, 1, {{0x100000007ull, 9, 10, {0x1B}}, {0x100000008ull, 0, 0, {0x2C}}}},
        {"EightByteDeltaIn32BitTimes", QWR_PAT_CMPR_2BIT, 4,
         ByteWriter().u8(0x30).word(1).word(7).u8(9).u8(10).u8(0x1B).u8(0xC1).take(), 1, 100, false, 0, 0xC1, 1,
         {{7, 9, 10, {0x1B}}}},
        {"OnlyTheEndMarker", QWR_PAT_CMPR_VHDL, 3, {0xC1}, 1, 100, false, 0, 0xC1, 2, {}},
        {"DeltaCycleWidthCode3", QWR_PAT_CMPR_2BIT, 4, ByteWriter().u8(0xC2).u8(1).u8(1).u8(1).u8(0xC1).take(), 1,
         100, false, -1, 0, 1, {}, false, "VC mask error in BCN_DC_CMPR_BUS_ReadVCOnDemand().\n"},
        {"GroupIdWidthCode3", QWR_PAT_CMPR_2BIT, 4, ByteWriter().u8(0x03).u8(1).u8(1).u8(1).u8(0xC1).take(), 1, 100,
         false, -1, 0, 1, {}, false, "VC mask error in BCN_DC_CMPR_BUS_ReadVCOnDemand().\n"},
        {"ValueCutShort", QWR_PAT_CMPR_VHDL, 9, cut_value, 1, 100, false, CutReadCode({0xA1, 0xA2}, 5), 0, 5, {}},
        {"EndMarkerCutOff", QWR_PAT_CMPR_2BIT, 4, cut_marker, 1, 100, false, CutReadCode({}, 0), 0, 1,
         {{1, 2, 3, {0x1B}}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Unit u;
        // The window covers every time, or none of the row's.
        u.disk().SetShowGlitchStartXTag(1, r.glitches ? qwaxXTag{0, 0} : qwaxXTag{3, 0});
        u.disk().SetShowGlitchEndXTag(1, r.glitches ? qwaxXTag{~0u, ~0u} : qwaxXTag{3, 0});
        u.var.rec.byte_count = r.n;
        buildtest::WarnLog log;
        qwrScanBuf* sbuf = u.r.hold(5, r.raw);
        ASSERT_NE(sbuf, nullptr);
        VarNodes vn(u.disk(), u.var.get(), {NodeSpec{r.count, 0, r.close, 5, 0}});
        unsigned char marker = 0;
        EXPECT_EQ(u.disk().BCN_DC_CMPR_BUS_ReadVCOnDemand(sbuf, u.var.get(), vn.node(0), marker, r.code), r.rc);
        EXPECT_EQ(marker, r.marker);
        if (r.message) {
            // The regenerate advice; the debug text is shown outside customer mode.
            EXPECT_TRUE(log.has("The QWAX file may need to be regenerated for a correct value change.")) << log.text();
            if (!sysIsCustomerMode()) {
                EXPECT_TRUE(log.has(r.message)) << log.text();
            }
        }
        EXPECT_EQ((u.var.rec.inf & QWR_VAR_INF_HAS_GLITCH) != 0, r.has_glitch);
        qwrVCMemHdr* b = vn.block(0);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->pattern_style, r.code);
        ASSERT_EQ(b->vc_elem_count, r.want.size());
        const qwrVCMemLayout L = qwrVCMemComputeLayout(b, r.m);
        ASSERT_TRUE(L.ok);
        const qwrVCVar vv = qwrVCVarOf(u.var.get());
        for (uint32_t i = 0; i < b->vc_elem_count; ++i) {
            const CmprWant& w = r.want[i];
            uint2 t{0, 0};
            unsigned dc = 7, gid = 7;
            unsigned char* v = nullptr;
            EXPECT_EQ(u.disk().GetVCMemAccess()->GetXTagDCGIdValByVCMemIdx(&vv, &t, &dc, &gid, &v, b, i), 0) << i;
            EXPECT_EQ(U64(t), w.t) << i;
            EXPECT_EQ(dc, w.dc) << i;
            EXPECT_EQ(gid, w.gid) << i;
            const unsigned char* at = qwrVCMemValAt(b, L, i);
            EXPECT_EQ(Bytes(at, at + r.m), w.v) << i;
        }
    }
}

// A code other than 17, 18 and 19, or a bus of no elements, makes no block.
TEST(DeltaCycleReaders, CompressedBusRefusesOtherCodes) {
    for (const auto& [code, n] : std::vector<std::pair<uint8_t, uint32_t>>{{QWR_PAT_BUS, 9}, {16, 9}, {20, 9},
                                                                           {QWR_PAT_CMPR_2BIT, 0}}) {
        SCOPED_TRACE(static_cast<int>(code));
        Unit u;
        u.var.rec.byte_count = n;
        buildtest::WarnLog log;
        qwrScanBuf* sbuf = u.r.hold(5, {0x00, 1, 1, 1, 0x1B, 0xC1});
        VarNodes vn(u.disk(), u.var.get(), {NodeSpec{1, 0, 100, 5, 0}});
        unsigned char marker = 0;
        EXPECT_EQ(u.disk().BCN_DC_CMPR_BUS_ReadVCOnDemand(sbuf, u.var.get(), vn.node(0), marker, code), -1);
        EXPECT_EQ(marker, 0);
        EXPECT_EQ(vn.block(0)->vc_elem_count, 0u);
        EXPECT_EQ(u.disk().GetVCDecodeState()->bcn_vc_mem, nullptr);
    }
}

// CopyValToVCMem copies values, times and sequence numbers to the cursors
// of the bus-style run being filled, moving neither; a copy that would
// leave the run, or no run, gives -1.
TEST(DeltaCycleReaders, CopyValToVCMemStaysInsideTheRun) {
    std::vector<DcRecord> recs = {Rec(1, 0, 0), Rec(2, 0, 0), Rec(3, 0, 0)};
    for (DcRecord& r : recs) r.bytes = {1, 2, 3};
    DcFile d(DcKind::Bus, recs, 3);
    d.var->byte_count = 3;
    unsigned char* vals = nullptr;
    unsigned char* times = nullptr;
    unsigned char* seqs = nullptr;
    EXPECT_EQ(d.disk().CopyValToVCMem(vals, 3, times, 0, seqs, 0, 0), -1) << "no run being filled";
    ASSERT_EQ(d.disk().BCNLOD_GetReady(d.var, d.node(), 3, 0, 0), 0);
    qwrVCDecodeState* st = d.disk().GetVCDecodeState();
    ASSERT_NE(st->bcn_vc_mem, nullptr);
    const bool wide = st->bcn_vc_mem->xtag_type != 0;
    unsigned char* const val_at = st->val_cur;
    unsigned char* const xtag_at = st->xtag_cur;
    std::vector<unsigned char> v = {0xA1, 0xA2, 0xA3, 0xB1, 0xB2, 0xB3};
    std::vector<unsigned char> t(16);
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<unsigned char>(0x40 + i);
    vals = v.data();
    times = t.data();
    ASSERT_EQ(d.disk().CopyValToVCMem(vals, 3, times, wide, seqs, 0, 2), 0);
    EXPECT_EQ(st->val_cur, val_at);
    EXPECT_EQ(st->xtag_cur, xtag_at);
    EXPECT_EQ(vals, v.data());
    EXPECT_EQ(std::memcmp(val_at, v.data(), 6), 0);
    EXPECT_EQ(std::memcmp(xtag_at, t.data(), wide ? 16 : 8), 0);
    // Four values do not fit a run laid out for three.
    std::vector<unsigned char> big(12, 0xEE), bigt(32, 0);
    vals = big.data();
    times = bigt.data();
    EXPECT_EQ(d.disk().CopyValToVCMem(vals, 3, times, wide, seqs, 0, 4), -1);
    EXPECT_EQ(std::memcmp(val_at, v.data(), 6), 0) << "nothing copied";
}

}  // namespace
