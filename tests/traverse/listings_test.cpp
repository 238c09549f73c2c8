// Node listings on standard output, packed bus values of a 40-bit a/b bus,
// and the reader-thread handles (kept by the object, freed at its close: no
// leak under ASan).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/qwrVar.h"
#include "load/qwrRealObject.h"
#include "seq_file.h"
#include "trv_fixture.h"
#include "support/test_support.h"

namespace {

using seqtest::SeqFile;

// Var 1 over two sessions (two nodes); var 5 a 40-bit a/b bus (pattern 5).
void Build(SeqFile& f) {
    // Node triples are time, value, sequence number. Var 1's first node runs from 100 to 150,
    // which gives the listing its largest delta of 50. The bus takes its planes as 32-bit words,
    // low word first: the first value has bits 0 to 31 in 0x12345678 and bits 32 to 39 in 0x9A. In
    // the second, b = 0xF with a = 0 makes bits 0 to 3 z, and bit 32 is 1.
    f.vc().begin_session(100, 200);
    f.Node(1, {{100, 0, 0}, {150, 1, 0}});
    f.vc().add_node(5, qwaxgen::VcSegment{{qwaxgen::BusRun(qwaxgen::kPatAB, 40,
                                                           {qwaxgen::PlaneValue(110, {0x12345678, 0x9A}, {0, 0}),
                                                            qwaxgen::PlaneValue(120, {0, 0x1}, {0xF, 0})})}});
    f.vc().end_session();
    f.vc().begin_session(300, 400);
    // A single value change, so this node's start and close are both 300 and its largest delta is
    // 0.
    f.Node(1, {{300, 0, 0}});
    f.vc().end_session();
}

// Splits at newlines. A final newline adds no empty entry, so "a\nb\n" gives two lines, and empty
// text gives none; the line counts asserted below rely on this. An empty line in the middle is
// kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t p = 0;
    while (p < text.size()) {
        size_t e = text.find('\n', p);
        // A last line without a newline still counts: e becomes the text's size, and p = e + 1
        // then ends the loop.
        if (e == std::string::npos) e = text.size();
        out.push_back(text.substr(p, e - p));
        p = e + 1;
    }
    return out;
}

TEST(Listings, EveryNodeOfALoadedNavigationDatabase) {
    SeqFile f(3, false);
    Build(f);
    f.Open();
    ASSERT_EQ(f.Load({1}), 0);
    qwrObject* obj = f.obj();
    qwrtest::CaptureStd cap;
    // The return codes are kept and checked after Stop(), because gtest prints its failures to
    // standard output, where they would mix with the captured listing.
    const qwaxRC a = obj->qwrListAllNavDB(1);
    const qwaxRC b = obj->qwrListAllDeltaTimes(1);
    const qwaxRC c = obj->qwrListAllNavDB(7);  // no such var
    const qwaxRC d = obj->qwrListAllDeltaTimes(99999);
    cap.Stop();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, -1);
    EXPECT_EQ(d, -1);
    const std::vector<std::string> lines = Lines(cap.out());
    // Two nodes from each of the two accepted calls; the two refused calls add nothing to standard
    // output.
    ASSERT_EQ(lines.size(), 4u) << cap.out();
    // rfind with position 0 is a starts-with test. It leaves the block index after the prefix
    // open, since that depends on the layout of the written file.
    EXPECT_EQ(lines[0].rfind("0: start(0 100),close(0 150), blk_idx:", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("1: start(0 300),close(0 300), blk_idx:", 0), 0u) << lines[1];
    // Times print as high and low word: 150 - 100 = 50 within the first node. The gap of 150
    // between the two nodes belongs to neither.
    EXPECT_EQ(lines[2], "0: (0, 50)");
    EXPECT_EQ(lines[3], "1: (0, 0)");
    EXPECT_NE(cap.err().find("Failed to find its var ptr by this idcode (7)."), std::string::npos) << cap.err();
    EXPECT_NE(cap.err().find("Cannot find its var ptr by this idcode(99999)."), std::string::npos);
}

// Both container editions over navigation nodes none of which is decoded
// yet: every node is listed, the flexible edition counting from 0 and the
// AVL edition from 1, by idcode and by var alike.
TEST(Listings, BothEditionsListEveryNodeDecodedOrNot) {
    for (VCCTNRType kind : {VCCTNR_FLEXIBLE, VCCTNR_AVL}) {
        SCOPED_TRACE(kind == VCCTNR_AVL ? "avl" : "flex");
        trvtest::TrvFile f(3);
        trvtest::Written w;
        w.idcode = 1;
        const std::vector<std::vector<uint64_t>> nodes = {{100, 130}, {200}, {300, 301, 390}};
        // One session per node, each holding that node's times. The close times below are the
        // nodes' last changes (130, 200, 390), not these session ends (150, 250, 400).
        const uint64_t bounds[][2] = {{100, 150}, {150, 250}, {250, 400}};
        for (size_t k = 0; k < nodes.size(); ++k) {
            f.vc().begin_session(bounds[k][0], bounds[k][1]);
            std::vector<qwaxgen::VcChange> c;
            for (uint64_t t : nodes[k]) c.push_back(qwaxgen::Scalar(t, 1));
            w.nodes.push_back(f.vc().add_node(1, {{qwaxgen::ScalarRun(c)}}));
            f.vc().end_session();
        }
        f.open(kind);
        dectest::VarNodes& vn = f.load_nodes(w);
        // Precondition of the test: if loading had already decoded the node, the listings would no
        // longer show that undecoded nodes are listed too.
        ASSERT_FALSE(vn.t->IsNodeLoaded(vn.node(0)));
        const unsigned i0 = kind == VCCTNR_AVL ? 1 : 0;
        std::vector<std::string> want;
        // Whole lines this time, with the block index taken from the written node. For the third
        // node the flexible edition expects "2: start(0 300),close(0 390), blk_idx:" and its
        // index, the AVL edition the same behind "3: ".
        for (size_t k = 0; k < nodes.size(); ++k)
            want.push_back(std::to_string(i0 + k) + ": start(0 " + std::to_string(nodes[k].front()) + "),close(0 " +
                           std::to_string(nodes[k].back()) + "), blk_idx:" + std::to_string(w.nodes[k].blk_idx));
        qwrtest::CaptureStd cap;
        EXPECT_EQ(f.obj()->qwrListAllNavDB(1), 0);
        EXPECT_EQ(f.obj()->qwrListAllDeltaTimes(f.obj()->GetVarPtrByVarIdcode(1)), 0);
        cap.Stop();
        std::vector<std::string> lines = Lines(cap.out());
        // Three node lines followed by three delta lines, so lines[3 + k] is the delta line of
        // node k.
        ASSERT_EQ(lines.size(), 6u) << cap.out();
        // The largest deltas are those the nodes were given: only their numbering here.
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(lines[k], want[k]);
            EXPECT_EQ(lines[3 + k].rfind(std::to_string(i0 + k) + ": (", 0), 0u) << lines[3 + k];
        }
    }
}

// A var without navigation database (loaded whole on an older file) and a negative
// idcode: warnings with the idcode, -1, nothing on standard output.
TEST(Listings, RefusedIdcodes) {
    // The two listings word their warnings differently, down to the space before the parenthesis,
    // so each row carries both texts, newline included.
    struct Row {
        uint8_t minor;
        int idcode;
        const char* nav;
        const char* deltas;
    };
    for (const Row& r : {Row{2, 1, "The navigation database of this variable (1) has not been loaded.\n",
                             "The navigation database of this variable(1) has not been loaded.\n"},
                         Row{3, -5, "Failed to find its var ptr by this idcode (-5).\n",
                             "Cannot find its var ptr by this idcode(-5).\n"}}) {
        SCOPED_TRACE(testing::Message() << int(r.minor) << "/" << r.idcode);
        SeqFile f(r.minor, false);
        Build(f);
        f.vc().begin_session(500, 600);
        f.Node(2, {{500, 1, 0}});
        f.vc().end_session();
        f.Open();
        // Var 1 is loaded in both rows. The first is therefore refused although its var is loaded,
        // and the second because no var has the idcode -5.
        ASSERT_EQ(f.Load({1}), 0);
        qwrtest::CaptureStd cap;
        EXPECT_EQ(f.obj()->qwrListAllNavDB(r.idcode), -1);
        EXPECT_EQ(f.obj()->qwrListAllDeltaTimes(r.idcode), -1);
        cap.Stop();
        EXPECT_EQ(cap.out(), "");
        EXPECT_NE(cap.err().find(r.nav), std::string::npos) << cap.err();
        EXPECT_NE(cap.err().find(r.deltas), std::string::npos) << cap.err();
    }
}

TEST(PackedBus, PatternByteCountAndUnpacking) {
    SeqFile f(2, false);
    Build(f);
    f.Open();
    qwrRealObject* obj = qwrRealOf(f.obj());
    qwrVar* var = obj->GetVarPtrByVarIdcode(5);
    ASSERT_NE(var, nullptr);
    // The unpacked value takes one byte per bit, so a 40-bit bus needs 40. It is set before the
    // load, and the copies below read 40 bytes through the handle's pointer.
    var->byte_count = 40;
    ASSERT_EQ(f.Load({5}), 0);
    qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(5);
    ASSERT_NE(h, nullptr);
    qwaxPatternStyle p{};
    ASSERT_EQ(h->qwrGetCompressPattern(p), 0);
    EXPECT_EQ(static_cast<int>(p), 5);
    // 40 bits round up to two 32-bit words per plane, and there are two planes: 2 * 2 * 4 = 16
    // bytes.
    EXPECT_EQ(h->qwrGetCompressByteCount(), 16u);
    EXPECT_EQ(h->qwrIsCompressedBus(), 1);
    // Each value the handle gives equals the unpacking of its packed bytes.
    int values = 0;
    do {
        unsigned char* v = nullptr;
        unsigned char* packed = nullptr;
        ASSERT_EQ(h->qwrGetVC(&v), 0);
        // Copied before the next calls on the handle, so the comparison does not depend on how
        // long the handle's pointer keeps its contents.
        const std::vector<unsigned char> want(v, v + 40);
        ASSERT_EQ(h->qwrGetVCWithoutDecompress(&packed), 0);
        ASSERT_NE(packed, nullptr);
        // 0xEE is not a value any bit unpacks to, so a byte the unpacking leaves out shows up as a
        // difference.
        std::vector<unsigned char> out(40, 0xEE);
        unsigned char* o = out.data();
        EXPECT_EQ(h->qwrGetVCByCompressValue(&o, packed, p, 40), 0);
        EXPECT_EQ(out, want);
        ++values;
    } while (h->qwrGotoNextVC() == 0);
    EXPECT_EQ(values, 2);
    unsigned char packed[16] = {};
    // Without a destination the call is refused with -1; the source has the full packed size, so
    // the null pointer is what is being tested.
    EXPECT_EQ(h->qwrGetVCByCompressValue(nullptr, packed, p, 40), -1);
    h->qwrFree();
    // A one-byte var has no packed pattern.
    qwrVCIterOne* g = f.obj()->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->qwrGetCompressPattern(p), -1);
    g->qwrFree();
}

// Packed buses of odd widths, narrower and wider than a machine word, in each
// packed form: the pattern, the packed size, and every value the handle
// gives equal to the unpacking of its packed bytes, on files loaded whole and
// decoded while walking.
TEST(PackedBus, EveryFormAtOddWidths) {
    // The packed sizes follow from the form. Patterns 5 and 10 hold two planes of whole 32-bit
    // words: 70 bits take 3 words, 2 * 3 * 4 = 24 bytes. Pattern 6 holds two elements a byte: 9
    // take 5 bytes. Pattern 11 holds two planes of whole bytes: 13 bits take 2 * 2 = 4.
    struct Row {
        uint8_t pattern;
        uint32_t bits;
        unsigned packed;
    };
    auto words = [](uint32_t bits) { return (bits + 31) / 32; };
    for (const Row& r : {Row{5, 33, 16}, Row{5, 70, 24}, Row{6, 9, 5}, Row{6, 65, 33}, Row{10, 37, 16}, Row{10, 70, 24},
                         Row{11, 13, 4}, Row{11, 65, 18}}) {
        for (uint8_t minor : {uint8_t{2}, uint8_t{3}}) {
            SCOPED_TRACE(testing::Message() << "pattern " << int(r.pattern) << ", " << r.bits << " bits, 2." << int(minor));
            SeqFile f(minor, false);
            // The written values and, one byte per bit, what they read as:
            // plane bit i (an (a, b) pair: 00 0, 10 1, 11 x, 01 z) is output
            // byte bits-1-i; nibble elements keep their order.
            std::vector<qwaxgen::VcChange> c;
            std::vector<std::vector<unsigned char>> logic;
            // Indexed by b * 2 + a, which swaps the last two codes: b alone is index 2 and reads
            // as 3 (z), both bits set is index 3 and reads as 2 (x).
            const uint8_t code[4] = {0, 1, 3, 2};
            for (unsigned k = 0; k < 3; ++k) {
                const uint64_t t = 110 + 10 * k;
                std::vector<unsigned char> l(r.bits);
                if (r.pattern == 6) {
                    qwaxgen::Bytes v(r.bits);
                    // Elements run through 0 to 8 and shift by one with each value, so
                    // neighbouring values differ at every position. Input and expected output are
                    // the same bytes, as this form keeps its order.
                    for (uint32_t j = 0; j < r.bits; ++j) v[j] = l[j] = static_cast<uint8_t>((j + k) % 9);
                    c.push_back(qwaxgen::BusValue(t, v));
                } else if (r.pattern == 11) {
                    // Plane a fills the first q bytes and plane b the next q. At 13 bits q is 2,
                    // and the three spare bits of each plane's last byte may be set in the input;
                    // the expected value leaves them out.
                    const uint32_t q = (r.bits + 7) / 8;
                    qwaxgen::Bytes v(2 * q);
                    for (uint32_t j = 0; j < 2 * q; ++j) v[j] = static_cast<uint8_t>(0x5A ^ (j * 37 + k));
                    for (uint32_t i = 0; i < r.bits; ++i) {
                        const unsigned a = (v[i / 8] >> (i % 8)) & 1, b = (v[q + i / 8] >> (i % 8)) & 1;
                        l[r.bits - 1 - i] = code[b * 2 + a];
                    }
                    c.push_back(qwaxgen::BusValue(t, v));
                } else {
                    std::vector<uint32_t> a(words(r.bits)), b(words(r.bits));
                    for (size_t j = 0; j < a.size(); ++j) {
                        // The unsigned product wraps modulo 2^32, which is well defined and gives
                        // each word a mixed bit pattern.
                        a[j] = 0x9E3779B9u * static_cast<uint32_t>(j + 1 + k);
                        // The first value has an empty b plane and so holds just 0 and 1; the
                        // later two also bring in x and z.
                        b[j] = k == 0 ? 0 : 0x0F0F00F0u >> j;
                    }
                    for (uint32_t i = 0; i < r.bits; ++i)
                        l[r.bits - 1 - i] = code[((b[i / 32] >> (i % 32)) & 1) * 2 + ((a[i / 32] >> (i % 32)) & 1)];
                    c.push_back(qwaxgen::PlaneValue(t, a, b));
                }
                logic.push_back(l);
            }
            f.vc().begin_session(100, 200);
            f.vc().add_node(5, qwaxgen::VcSegment{{qwaxgen::BusRun(r.pattern, r.bits, c)}});
            f.vc().end_session();
            f.Open();
            qwrRealObject* obj = qwrRealOf(f.obj());
            qwrVar* var = obj->GetVarPtrByVarIdcode(5);
            ASSERT_NE(var, nullptr);
            // Must match the bus width before the load, as the walk below reads r.bits bytes from
            // each value.
            var->byte_count = r.bits;
            ASSERT_EQ(f.Load({5}), 0);
            qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(5);
            ASSERT_NE(h, nullptr);
            qwaxPatternStyle p{};
            ASSERT_EQ(h->qwrGetCompressPattern(p), 0);
            EXPECT_EQ(static_cast<int>(p), r.pattern);
            EXPECT_EQ(h->qwrGetCompressByteCount(), r.packed);
            unsigned values = 0;
            do {
                unsigned char* v = nullptr;
                unsigned char* packed = nullptr;
                ASSERT_EQ(h->qwrGetVC(&v), 0);
                ASSERT_NE(v, nullptr);
                const std::vector<unsigned char> want(v, v + r.bits);
                // Guards the index should the walk give more than the three written values; the
                // count after the loop then reports the surplus.
                if (values < logic.size()) {
                    EXPECT_EQ(want, logic[values]) << "value " << values;
                }
                ASSERT_EQ(h->qwrGetVCWithoutDecompress(&packed), 0);
                ASSERT_NE(packed, nullptr);
                std::vector<unsigned char> out(r.bits, 0xEE);
                unsigned char* o = out.data();
                EXPECT_EQ(h->qwrGetVCByCompressValue(&o, packed, p, r.bits), 0);
                EXPECT_EQ(out, want) << "value " << values;
                ++values;
            } while (values < 10 && h->qwrGotoNextVC() == 0);
            EXPECT_EQ(values, 3u);
            h->qwrFree();
        }
    }
}

TEST(ReaderThreadHandles, AreRefusedOrKeptUntilTheObjectCloses) {
    SeqFile f(3, false);
    Build(f);
    f.Open();
    qwrObject* obj = f.obj();
    qwrtest::CaptureStd cap;
    // Setting up reader threads is refused on this object, yet the handles further down are still
    // created without it.
    EXPECT_EQ(obj->qwrInitTrvsMT(), -1);
    EXPECT_EQ(obj->qwrCreateVCTrvsHdl_R(99999, 0), nullptr);
    cap.Stop();
    EXPECT_EQ(cap.err().find("qwrVCTrvsHdl_R did not support"), std::string::npos) << "no message on a 2.x object";
    EXPECT_NE(cap.err().find("Invalid idcode(99999) to create qwrVCTrvsHdl_R"), std::string::npos);
    qwrVar* var = qwrRealOf(obj)->GetVarPtrByVarIdcode(1);
    ASSERT_NE(var, nullptr);
    // Taken as a baseline because the count need not be zero before the first handle.
    const uint32_t before = var->ref_count;
    // Each handle adds one reference to the var. The pointers are dropped on purpose: the object
    // owns these handles, so the test does not call qwrFree on them, and the count stays at 20
    // above the baseline while the object is open.
    for (int k = 0; k < 20; ++k) EXPECT_NE(obj->qwrCreateVCTrvsHdl_R(1, 0), nullptr);
    EXPECT_EQ(var->ref_count, before + 20);
}

}  // namespace
