// Whole files written by qwaxgen, opened through the open sequence, every
// node of every var decoded on its own: the (time, value) lists equal what
// was written, in the three byte orders, with both container editions, with
// and without sequence numbers, delta-time tables and a shifted time tag.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decode_fixture.h"

namespace {

using namespace dectest;
using qwaxgen::ClockRecord;
using qwaxgen::NodeRef;
using qwaxgen::VcChange;
using qwaxgen::VcRun;
using qwaxgen::VcSegment;

ClockRecord Clock(uint64_t begin, uint64_t first_delta, uint64_t period, uint32_t repeat, uint8_t pattern) {
    ClockRecord c;
    c.begin = begin;
    c.first_delta = first_delta;
    c.period = period;
    c.repeat = repeat;
    c.pattern = pattern;
    return c;
}

struct Written {
    std::vector<NodeRef> nodes;
    std::vector<Elem> elems;
};

// Scalar changes from t (absolute) on: n changes with deltas of every width
// (some zero), values 0-3 and some that need a value byte.
std::vector<VcChange> RandomScalars(std::mt19937& rng, uint64_t& t, size_t n, bool seq, std::vector<Elem>& out) {
    std::vector<VcChange> c;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t kind = rng() % 10;
        const uint64_t d = kind == 0 ? 0 : kind < 5 ? rng() % 200 : kind < 8 ? 300 + rng() % 60000 : 70000 + rng() % 5000000;
        t += (i == 0 && d == 0) ? 1 : d;
        const uint8_t v = (rng() % 7 == 0) ? static_cast<uint8_t>(15 + rng() % 200) : static_cast<uint8_t>(rng() % 4);
        const uint32_t s = seq ? static_cast<uint32_t>(rng() % 3 == 0 ? rng() % 200 : rng() % 100000) : 0;
        c.push_back(qwaxgen::Scalar(t, v, s));
        out.push_back(Elem{t, {v}, s});
    }
    return c;
}

struct FileCase {
    const char* name;
    bool seq;
    bool xtag_encode;
    uint64_t shift;
    bool clk_repeats = false;  // scalar runs read with clock patterns, with repeat records
};

// Appends the n value changes of a repeat record that continues the last
// three of out: values alternate the last two, times step by the last two
// intervals in turn.
void ExpandRepeatInto(std::vector<Elem>& out, uint32_t n) {
    const size_t c = out.size();
    const uint64_t d1 = out[c - 2].t - out[c - 3].t, d2 = out[c - 1].t - out[c - 2].t;
    const std::vector<uint8_t> older = out[c - 2].v, last = out[c - 1].v;
    uint64_t t = out[c - 1].t;
    for (uint32_t i = 1; i <= n; ++i) {
        t += (i % 2) ? d1 : d2;
        out.push_back(Elem{t, (i % 2) ? older : last, 0});
    }
}

// Scalar changes from t on with repeat records between them (no sequence
// numbers: a repeat record exists only in such runs), short intervals.
std::vector<VcChange> ScalarsWithRepeats(std::mt19937& rng, uint64_t& t, std::vector<Elem>& out) {
    std::vector<VcChange> c;
    auto plain = [&](size_t n) {
        for (size_t i = 0; i < n; ++i) {
            t += 1 + rng() % 40;
            const uint8_t v = static_cast<uint8_t>(rng() % 4);
            c.push_back(qwaxgen::Scalar(t, v));
            out.push_back(Elem{t, {v}, 0});
        }
    };
    for (uint32_t n : {1u, 2u, 5u, 300u, 2000u}) {
        plain(3);
        c.push_back(qwaxgen::RepeatRecord(n));
        ExpandRepeatInto(out, n);
        t = out.back().t;
    }
    // Back-to-back repeats, then records timed from the repetition's end.
    c.push_back(qwaxgen::RepeatRecord(4));
    ExpandRepeatInto(out, 4);
    t = out.back().t;
    plain(2);
    return c;
}

class WholeFile : public ::testing::TestWithParam<std::tuple<uint32_t, FileCase, VCCTNRType>> {};

TEST_P(WholeFile, EveryNodeDecodesToWhatWasWritten) {
    const uint32_t order = std::get<0>(GetParam());
    const FileCase fc = std::get<1>(GetParam());
    const VCCTNRType kind = std::get<2>(GetParam());
    qwaxgen::VcFileOptions o;
    o.seq_nums = fc.seq;
    o.short_seq = fc.seq;
    o.xtag_encode = fc.xtag_encode;
    DecodeFile f(order, o);
    f.header().extend_close().set_xtag(qwaxgen::hdr_xclose::shifted_xtag, static_cast<uint32_t>(fc.shift >> 32),
                                       static_cast<uint32_t>(fc.shift));
    if (fc.clk_repeats) f.header().fixed().set(qwaxgen::hdr_fixed::beta_bc1_clk, 1);
    std::mt19937 rng(7 + order);
    Written w1, w2, w3, w4;
    uint64_t t1 = fc.shift + 3, t2 = fc.shift + 0xFFFFFF00ull, t3 = fc.shift + 1;

    // Session 0: a long scalar node per var, and a var with 64-bit times.
    f.vc().begin_session(fc.shift, fc.shift + 0x200000000ull);
    w1.nodes.push_back(f.vc().add_node(1, {{qwaxgen::ScalarRun(RandomScalars(rng, t1, 3000, fc.seq, w1.elems))}}));
    w2.nodes.push_back(f.vc().add_node(2, {{qwaxgen::ScalarRun(RandomScalars(rng, t2, 400, fc.seq, w2.elems))}}));
    // A value-cycle var: delta cycles in place of sequence numbers.
    {
        std::vector<VcChange> c;
        for (uint32_t i = 0; i < 50; ++i) {
            t3 += i % 3 ? 4 : 0;
            const uint32_t dc = (i * 37) % 70000;
            c.push_back(qwaxgen::Scalar(t3, static_cast<uint8_t>(i % 2), dc));
            w3.elems.push_back(Elem{t3, {static_cast<uint8_t>(i % 2)}, dc});
        }
        w3.nodes.push_back(f.vc().add_node(3, {{qwaxgen::ScalarRun(c, true)}}));
    }
    // Repeat records: a node of 32-bit times, and one whose repetitions carry
    // over 0xFFFFFFFF.
    uint64_t t4 = fc.shift + 9, t5 = fc.shift + 0xFFFFFF00ull;
    if (fc.clk_repeats) {
        w4.nodes.push_back(f.vc().add_node(4, {{qwaxgen::ScalarRun(ScalarsWithRepeats(rng, t4, w4.elems))}}));
        std::vector<Elem> e5;
        w4.nodes.push_back(f.vc().add_node(4, {{qwaxgen::ScalarRun(ScalarsWithRepeats(rng, t5, e5))}}));
        w4.elems.insert(w4.elems.end(), e5.begin(), e5.end());
    }
    f.vc().end_session();

    // Session 1: a clock run followed by a scalar run in one node, then a
    // node whose values lie in its chain record.
    f.vc().begin_session(fc.shift + 0x200000000ull, fc.shift + 0x300000000ull);
    t1 = fc.shift + 0x200000010ull;
    {
        const ClockRecord c = Clock(t1, 7, 10, 99, 1);
        for (uint32_t i = 0; i <= 99; ++i)
            w1.elems.push_back(Elem{t1 + (i ? 7 + 10ull * (i - 1) : 0), {static_cast<uint8_t>((i + 1) % 2)}, 0});
        uint64_t t = t1 + 7 + 10ull * 98 + 5;
        std::vector<Elem> more;
        std::vector<VcChange> after = RandomScalars(rng, t, 30, fc.seq, more);
        w1.elems.insert(w1.elems.end(), more.begin(), more.end());
        w1.nodes.push_back(f.vc().add_node(1, {{qwaxgen::ClockRun({c}), qwaxgen::ScalarRun(after)}}));
        t1 = t;
    }
    {
        std::vector<Elem> more;
        std::vector<VcChange> in_chain = RandomScalars(rng, t1, 6, fc.seq, more);
        w1.elems.insert(w1.elems.end(), more.begin(), more.end());
        w1.nodes.push_back(f.vc().add_chain_node(1, {{qwaxgen::ScalarRun(in_chain)}}));
    }
    f.vc().end_session();
    f.open(kind);

    for (auto [idcode, w] : {std::pair<uint32_t, Written*>{1, &w1}, {2, &w2}, {3, &w3}, {4, &w4}}) {
        SCOPED_TRACE(idcode);
        if (w->nodes.empty()) continue;
        qwrVar* var = f.var(idcode);
        ASSERT_NE(var, nullptr);
        VarNodes vn(f.disk(), var, DecodeFile::NodeRows(w->nodes));
        ASSERT_EQ(vn.read_all(), 0);
        std::vector<Elem> want = w->elems;
        if (!fc.seq && idcode != 3)
            for (Elem& e : want) e.seq = 0;
        {
            std::vector<Elem> got = ChainElems(f.disk(), var);
            size_t k = 0;
            while (k < got.size() && k < want.size() && got[k] == want[k]) ++k;
            EXPECT_EQ(got.size(), want.size());
            if (k < got.size() && k < want.size()) ADD_FAILURE() << "first difference at " << k << ": " << got[k] << " vs " << want[k];
        }
        // Each node's block holds exactly its value changes and is loaded.
        for (size_t i = 0; i < w->nodes.size(); ++i) {
            EXPECT_EQ(vn.block(i)->vc_elem_count, w->nodes[i].count);
            EXPECT_TRUE(vn.t->IsNodeLoaded(vn.node(i)) || kind == VCCTNR_AVL);
            EXPECT_EQ(vn.block(i)->xtag_type, (w->nodes[i].close >> 32) ? 1 : 0);
        }
        if (idcode == 4) {
            // The second node starts below 2^32 and its repetitions end above.
            EXPECT_EQ(vn.block(0)->xtag_type, 0);
            EXPECT_LT(w->nodes[1].start, 0x100000000ull);
            EXPECT_GT(w->nodes[1].close, 0x100000000ull);
        }
        // A second read of a loaded node reads nothing.
        EXPECT_EQ(vn.read(0), 0);
        EXPECT_EQ(ChainElems(f.disk(), var), want);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Decode, WholeFile,
    ::testing::Combine(::testing::Values(qwaxgen::kHostOrder, qwaxgen::kHalfSwapOrder, qwaxgen::kReversedOrder),
                       ::testing::Values(FileCase{"Plain", false, false, 0},
                                         FileCase{"SeqNumsTablesShifted", true, true, 0x1000000000ull},
                                         FileCase{"ClockPatternsRepeats", false, true, 0, true}),
                       ::testing::Values(VCCTNR_FLEXIBLE, VCCTNR_AVL)),
    [](const ::testing::TestParamInfo<std::tuple<uint32_t, FileCase, VCCTNRType>>& i) {
        const uint32_t o = std::get<0>(i.param);
        return std::string(o == qwaxgen::kHostOrder ? "Host" : o == qwaxgen::kHalfSwapOrder ? "HalfSwap" : "Reversed") +
               std::get<1>(i.param).name + (std::get<2>(i.param) == VCCTNR_AVL ? "Avl" : "Flex");
    });

// ---- damaged blocks of a file ------------------------------------------------------------------

// The block configurations of the test: the header's own row (stored
// blocks) and the first compressed row with a checksum.
std::vector<unsigned> DamageConfigs() {
    std::vector<unsigned> out = {0};
    const qwaxgen::HeaderBlockInfo hdr;
    for (unsigned c = 1; c < 34; ++c) {
        const qwaxgen::BlockSpec s = qwaxgen::BlockConfigSpec(c, 3, hdr);
        if (s.method != 0 && s.checksum) {
            out.push_back(c);
            break;
        }
    }
    return out;
}

// Every node of every var of a file whose value-change blocks were changed
// on disk (a flipped byte anywhere in a block, its checksum byte included)
// or read shorter than stored: each node decodes or fails, a failed node
// keeps nothing, and no node holds more than its count (under the
// sanitizers: nothing is read or written out of bounds). The undamaged file
// decodes fully.
TEST(DamagedFile, FlippedAndShortenedBlocks) {
    for (unsigned config : DamageConfigs()) {
        int failed_nodes = 0;
        // variant -1: undamaged; 0..: a damage of the list below.
        for (int variant = -1; variant < 12; ++variant) {
            SCOPED_TRACE("config " + std::to_string(config) + " variant " + std::to_string(variant));
            DecodeFile f(qwaxgen::kReversedOrder);
            f.header().fixed().set(qwaxgen::hdr_fixed::blk_config_num, config);
            std::mt19937 rng(11);
            std::vector<Elem> sink;
            std::vector<NodeRef> n1, n2;
            f.vc().begin_session(0, 0x10000000);
            uint64_t t1 = 1, t2 = 5;
            for (int i = 0; i < 3; ++i)
                n1.push_back(f.vc().add_node(1, {{qwaxgen::ScalarRun(RandomScalars(rng, t1, 400, false, sink))}}));
            const ClockRecord c = Clock(t2, 3, 8, 50, 4);
            t2 += 3 + 8 * 49 + 1;
            n2.push_back(f.vc().add_node(2, {{qwaxgen::ClockRun({c}), qwaxgen::ScalarRun(RandomScalars(rng, t2, 200, false, sink))}}));
            f.vc().end_session();
            // The damage: variants 0-9 flip one byte at spread positions of
            // the blocks (the first byte, the last one, the middle ones);
            // 10 and 11 shorten every block's stored length.
            std::vector<qwaxgen::BlockLayout> blocks;
            f.open(VCCTNR_FLEXIBLE, [&](const std::string& path) {
                blocks = f.vc().session_record(0).vc_blocks;
                if (variant < 0 || variant >= 10) return;
                std::string bytes = qwrtest::ReadFile(path);
                for (const qwaxgen::BlockLayout& b : blocks) {
                    const uint64_t at = b.offset + (variant == 9 ? b.length - 1 : uint64_t{b.length} * variant / 9);
                    ASSERT_LT(at, bytes.size());
                    bytes[at] = static_cast<char>(bytes[at] ^ (0x5A + variant));
                }
                qwrtest::WriteFile(path, bytes);
            });
            if (variant >= 10) {
                for (qwaxgen::BlockLayout& b : blocks) b.length = variant == 10 ? b.length / 2 : b.length - 1;
                blocktest::Install(f.disk().data20->vc_blk_layouts, blocks);
            }
            buildtest::WarnLog log;
            for (auto [idcode, nodes] : {std::pair<uint32_t, std::vector<NodeRef>*>{1, &n1}, {2, &n2}}) {
                qwrVar* var = f.var(idcode);
                ASSERT_NE(var, nullptr);
                VarNodes vn(f.disk(), var, DecodeFile::NodeRows(*nodes));
                for (size_t i = 0; i < nodes->size(); ++i) {
                    const qwaxRC rc = vn.read(i);
                    const qwrVCMemHdr* b = vn.block(i);
                    ASSERT_NE(b, nullptr);
                    EXPECT_LE(b->vc_elem_count, (*nodes)[i].count);
                    if (variant < 0) {
                        EXPECT_EQ(rc, 0) << log.text();
                        EXPECT_EQ(b->vc_elem_count, (*nodes)[i].count);
                    } else if (rc != 0) {
                        EXPECT_EQ(b->vc_elem_count, 0u);
                        ++failed_nodes;
                    }
                }
            }
        }
        // Stored blocks decode some damage into other values; a checksum
        // refuses every damaged block.
        EXPECT_GT(failed_nodes, 0);
        if (config != 0) {
            EXPECT_EQ(failed_nodes, 12 * 4);
        }
    }
}

}  // namespace
