// Navigation records of scalar vars in files whose scalar runs hold clock
// repeat records (fixed header byte 251): the record's extension carries a
// pattern code and the count of value changes its repeats imply. Whatever
// the code (39 clock-encoded, or another one), the values loaded through
// the public calls are the ones written, node after node.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using Change = qwrtest::ByteChange;
std::vector<Change> Walk(qwrObject* obj, int idcode) { return qwrtest::WalkByteChanges(obj, idcode, 99999); }

char QuietTree(qwaxTreeCBType, void*, void*) { return 0; }

struct Row {
    const char* name;
    uint8_t pattern;  // the extension's pattern code (-: no extension)
    bool extension;
};

TEST(ClockHints, ScalarNodesWithRepeatsLoadAsWritten) {
    const Row rows[] = {
        {"NoExtension", 0, false},
        {"ClockEncoded", 39, true},
        {"PlainScalar", 0, true},
    };
    for (const uint32_t order : {qwaxgen::kHostOrder, qwaxgen::kReversedOrder}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (order == qwaxgen::kHostOrder ? " host" : " reversed"));
            qwaxgen::File20 file{qwaxgen::Header20(2, order)};
            file.header().set_version(2, 3);
            file.header().fixed().set(qwaxgen::hdr_fixed::beta_bc1_clk, 1);
            // The var's one-bit width comes from the hierarchy.
            qwaxgen::TreeBuilder tree;
            tree.scope("top").var("clk", qwaxgen::kVarWire, 1).up();
            qwaxgen::WriteTrees(file, {tree.build()});
            qwaxgen::VcFileOptions o;
            o.max_idcode = 1;
            qwaxgen::VcFileBuilder vc(file, o);
            std::vector<Change> want;
            for (uint32_t s = 0; s < 2; ++s) {
                const uint64_t b = 1000 * (s + 1);
                vc.begin_session(b, b + 900);
                // Two nodes per session: a few changes then a long repeat
                // (a clock), and a node of changes alone.
                for (uint32_t k = 0; k < 2; ++k) {
                    const uint64_t t0 = b + 400 * k;
                    std::vector<qwaxgen::VcChange> c = {qwaxgen::Scalar(t0, 0), qwaxgen::Scalar(t0 + 3, 1),
                                                        qwaxgen::Scalar(t0 + 8, 0)};
                    std::vector<uint64_t> times = {t0, t0 + 3, t0 + 8};
                    uint32_t implied = 0;
                    if (k == 0) {
                        c.push_back(qwaxgen::RepeatRecord(60));
                        qwaxgen::ExpandRepeat(times, 60);
                        implied = 60 - 2;
                    } else {
                        c.push_back(qwaxgen::Scalar(t0 + 20, 3));
                        times.push_back(t0 + 20);
                    }
                    for (size_t i = 0; i < times.size(); ++i) {
                        uint8_t v = i % 2 ? 1 : 0;
                        if (k == 1 && i == 3) v = 3;
                        want.push_back({times[i], v});
                    }
                    qwaxgen::NavOptions n;
                    if (row.extension) n.extension = qwaxgen::Bc1ClockExtension(row.pattern, implied, order);
                    vc.add_node(1, {{qwaxgen::ScalarRun(c)}}, n);
                }
                vc.end_session();
            }
            vc.finish();
            qwrtest::TempDir dir;
            std::string path = dir.file("clk.qwax");
            file.write(path);
            qwrObject* obj = qwrObject::qwrOpen3(path.data());
            ASSERT_NE(obj, nullptr);
            ASSERT_EQ(obj->qwrReadScopeVarTree2(QuietTree, nullptr), 0);
            ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
            if (const qwaxRC rc = obj->qwrLoadSignals(); rc != 0) {
                ADD_FAILURE() << "load: " << rc;
            } else {
                EXPECT_EQ(Walk(obj, 1), want);
            }
            obj->qwrClose();
        }
    }
}

// Records of one node: scalar values (with their times) and repeat
// records, in file order.
struct Step {
    bool repeat;
    uint32_t n;     // repeat count
    uint64_t t;     // value: time after the node's start
    uint8_t value;
    int count_code = -1;
};
Step V(uint64_t t, uint8_t v) { return Step{false, 0, t, v}; }
Step R(uint32_t n, int code = -1) { return Step{true, n, 0, 0, code}; }

// Runs of repeat records as simulators write them: counts odd and even,
// in the header's nibble, in a byte, in 2 and 4 bytes; a repeat straight
// after another (it continues the alternation the first one left), repeats
// of 1 and 2, values after a repeat, X and Z among the alternating values.
// The expanding road and the clock-encoded one (which stores only each
// repeat's last two value changes and computes the others on demand) hand
// out the same value changes: walked forwards, backwards, and reached by a
// jump to every time.
TEST(ClockHints, RepeatSequencesReadAlikeOnBothRoads) {
    struct Seq {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Seq> seqs = {
        {"odd count", {V(0, 0), V(5, 1), V(20, 0), R(5)}},
        {"repeat after repeat", {V(0, 1), V(4, 0), V(10, 1), R(4), R(3)}},
        {"odd repeat after odd repeat", {V(0, 1), V(4, 0), V(10, 1), R(5), R(7)}},
        {"repeats of 1 and 2", {V(0, 0), V(3, 1), V(9, 0), R(1), V(40, 1), R(2), V(80, 0), V(81, 1), V(90, 0), R(0)}},
        {"values after a repeat, then another", {V(0, 0), V(2, 1), V(5, 0), R(9), V(100, 1), V(101, 0), V(110, 1), R(6)}},
        {"X and Z alternating", {V(0, 1), V(7, 2), V(9, 3), R(11)}},
        {"count in a byte, 2 and 4 bytes", {V(0, 0), V(1, 1), V(3, 0), R(200), R(300, 1), R(33, 2), R(2, 0)}},
    };
    for (const uint32_t order : {qwaxgen::kHostOrder, qwaxgen::kReversedOrder}) {
        for (const Seq& seq : seqs) {
            for (const bool encoded : {false, true}) {
                SCOPED_TRACE(std::string(seq.name) + (encoded ? " clock-encoded" : " expanded") +
                             (order == qwaxgen::kHostOrder ? " host" : " reversed"));
                qwaxgen::File20 file{qwaxgen::Header20(2, order)};
                file.header().set_version(2, 3);
                file.header().fixed().set(qwaxgen::hdr_fixed::beta_bc1_clk, 1);
                qwaxgen::TreeBuilder tree;
                tree.scope("top").var("clk", qwaxgen::kVarWire, 1).up();
                qwaxgen::WriteTrees(file, {tree.build()});
                qwaxgen::VcFileOptions o;
                o.max_idcode = 1;
                qwaxgen::VcFileBuilder vc(file, o);
                const uint64_t b = 1000;
                std::vector<qwaxgen::VcChange> c;
                std::vector<uint64_t> times;
                std::vector<uint8_t> values;
                uint32_t implied = 0;
                for (const Step& st : seq.steps) {
                    if (!st.repeat) {
                        c.push_back(qwaxgen::Scalar(b + st.t, st.value));
                        times.push_back(b + st.t);
                        values.push_back(st.value);
                        continue;
                    }
                    c.push_back(qwaxgen::RepeatRecord(st.n, st.count_code));
                    const uint8_t v2 = values[values.size() - 2], v1 = values.back();
                    qwaxgen::ExpandRepeat(times, st.n);
                    for (uint32_t i = 1; i <= st.n; ++i) values.push_back(i % 2 ? v2 : v1);
                    if (st.n > 2) implied += st.n - 2;
                }
                std::vector<Change> want;
                for (size_t i = 0; i < times.size(); ++i) want.push_back({times[i], values[i]});
                vc.begin_session(b, times.back() + 10);
                qwaxgen::NavOptions n;
                n.extension = qwaxgen::Bc1ClockExtension(encoded ? 39 : 0, encoded ? implied : 0, order);
                vc.add_node(1, {{qwaxgen::ScalarRun(c)}}, n);
                vc.end_session();
                vc.finish();
                qwrtest::TempDir dir;
                std::string path = dir.file("clk.qwax");
                file.write(path);
                qwrObject* obj = qwrObject::qwrOpen3(path.data());
                ASSERT_NE(obj, nullptr);
                ASSERT_EQ(obj->qwrReadScopeVarTree2(QuietTree, nullptr), 0);
                // Clock-encoded blocks are made under the clock memory
                // reduction setting (QWR_FORCE_CLK_MEMORY_REDUCTION).
                qwrRealOf(obj)->data20->file_settings.force_clk_memory_reduction = encoded ? 1 : 0;
                ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
                if (const qwaxRC rc = obj->qwrLoadSignals(); rc != 0) {
                    ADD_FAILURE() << "load: " << rc;
                    obj->qwrClose();
                    continue;
                }
                EXPECT_EQ(Walk(obj, 1), want);
                qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(1);
                ASSERT_NE(h, nullptr);
                // The road taken: a clock-encoded block (39), or the values one by one.
                qwaxPatternStyle style{};
                ASSERT_EQ(h->qwrGetFirstVCPatternStyle(style), 0);
                EXPECT_EQ(static_cast<int>(style) == 39, encoded) << static_cast<int>(style);
                // Backwards from the last.
                std::vector<Change> back;
                if (h->qwrGotoTheLastVC() == 0) {
                    do {
                        qwaxXTag t{0, 0};
                        unsigned char* v = nullptr;
                        if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || !v) break;
                        back.push_back({(uint64_t{t.H} << 32) | t.L, v[0]});
                    } while (back.size() <= want.size() && h->qwrGotoPrevVC() == 0);
                }
                EXPECT_EQ(back, std::vector<Change>(want.rbegin(), want.rend()));
                // A jump to every time lands on its value change.
                for (size_t i = 0; i < want.size(); ++i) {
                    if (i + 1 < want.size() && want[i + 1].t == want[i].t) continue;
                    qwaxXTag t{static_cast<uint32_t>(want[i].t >> 32), static_cast<uint32_t>(want[i].t)};
                    int glitches = 0;
                    ASSERT_EQ(h->qwrGotoXTag(&t, &glitches), 0) << i;
                    qwaxXTag got{0, 0};
                    unsigned char* v = nullptr;
                    ASSERT_EQ(h->qwrGetXTag(&got), 0);
                    ASSERT_EQ(h->qwrGetVC(&v), 0);
                    ASSERT_NE(v, nullptr);
                    EXPECT_EQ(((uint64_t{got.H} << 32) | got.L), want[i].t) << i;
                    EXPECT_EQ(v[0], want[i].v) << i;
                }
                h->qwrFree();
                obj->qwrClose();
            }
        }
    }
}

}  // namespace
