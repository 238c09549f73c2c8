// The gate lists of a gate-level file as qwaxgen writes them: dealias pairs,
// secondary, P2S and primary lists in every primary layout (mapping, ei
// groups, batch records in the finished file), the lookups over them both
// ways, the defer rule, the dumps, and damaged lists.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/gatetables.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "load/qwrRealObject.h"
#include "qwrObject.h"
#include "open_test_util.h"
#include "qwaxgen_gate.h"
#include "qwaxgen_sidetables.h"
#include "qwaxgen_vcfile.h"
#include "support/test_support.h"

namespace {

using namespace opentest;
using namespace qwaxgen;

// Writes small gate-level files into a temporary folder, opens them with the reader and checks its
// answers. WriteGateFile fills the header, takes encoded lists from DefaultLists, lets a test's
// callback change lists or header, then appends the lists and records their places. The header's
// block configuration must be set before the lists are encoded, because the block format is
// derived from it. Most tests then query the opened qwrDisk, one goes through the reader object,
// and the dumps are checked by capturing stderr. Encoders take a var as (idcode, ei, fn, cg),
// while lookups give back (ei, cg, fn), so the last two numbers swap places between fixture and
// expectation.
BlockSpec SideRow(const Header20& h) { return BlockConfigSpec(EffectiveBlockConfig(h), kBufSide, HeaderBlockInfoOf(h)); }

// Tries configurations 1 to 33 and returns the first whose side-buffer format has, or lacks, a
// checksum as asked. If none fits, the failure is recorded but does not stop the test, which goes
// on with configuration 0.
unsigned ConfigWithChecksum(bool checksum) {
    const HeaderBlockInfo info;
    for (unsigned c = 1; c < 34; ++c)
        if (BlockConfigSpec(c, kBufSide, info).checksum == checksum) return c;
    ADD_FAILURE() << "no configuration";
    return 0;
}

// How the primary list is stored. Mapping uses blocks of gate elements, Groups puts member blocks
// under each ei, and BatchClosed uses plain 16-byte records. WriteGateFile turns the choice into
// khrn_gate_version (2 for Mapping, else 1) and, for BatchClosed, the extra 0x10 bit in acc_data.
enum class PiLayout { Mapping, Groups, BatchClosed };

// Gate flags: dealias, primary, secondary, the KRD-gate bit, P2S.
constexpr uint8_t kGateFlags = 0x01 | 0x02 | 0x04 | 0x08 | 0x20;

// The lists of the finished test file (tests change them before the build).
struct Lists {
    // Already encoded bytes, ready to append. An empty dealias, secondary or p2s list leaves its
    // start offset in the header unset; primary is appended even when empty.
    Bytes dealias, secondary, p2s, primary;
};

// Encodes the same vars for each layout: 20 to 22 are secondary, 30 to 32 P2S or SEQ, and those
// from 40 up primary. Duplicates are put in on purpose, so that the tests can tell which entry
// wins in each list.
Lists DefaultLists(const Header20& h, PiLayout layout) {
    const uint32_t o = h.order();
    const BlockSpec row = SideRow(h);
    Lists l;
    // A slave listed twice keeps its first master; the second block starts
    // with a mask byte of its own.
    l.dealias = EncodeDealiasList({EncodeDealiasPairs({{10, 1}, {11, 2}, {10, 5}}, o, false),
                                   EncodeDealiasPairs({{70000, 300}}, o, false)},
                                  3, row, o);
    // Var 20 twice: its last triple stays. 21 and 22 share a triple.
    l.secondary = EncodeSideBlocks({EncodeGateElems({{20, 1, 2, kGateNoCg}, {21, 300, 70000, 5}}, o, false),
                                    EncodeGateElems({{20, 7, 8, 9}, {22, 300, 70000, 5}}, o, false)},
                                   row, o);
    // The flag true marks a SEQ var. Var 31 is listed first as SEQ and then as P2S, to check that
    // the second entry does not change its kind.
    l.p2s = EncodeSideBlocks({EncodeP2SElems({{30, false}, {31, true}, {32, false}, {31, false}}, o, false)}, row, o);
    switch (layout) {
        case PiLayout::Mapping:
            // A triple listed twice keeps its first var; P2S var 30 takes its triple.
            l.primary = EncodeSideBlocks({EncodeGateElems({{40, 1, 2, kGateNoCg}, {41, 4, 5, 6}}, o, false),
                                          EncodeGateElems({{42, 1, 2, kGateNoCg}, {30, 11, 12, 13}}, o, false)},
                                         row, o);
            break;
        case PiLayout::Groups:
            // Group 5 over two blocks ((fn, cg) of 53 repeats 50's: the
            // later var stays); group 70000 in one.
            l.primary = EncodeEiGroups(
                {{5, {EncodeGroupMembers({{50, 0, 1, 2}, {51, 0, 3, kGateNoCg}}, o, false),
                      EncodeGroupMembers({{53, 0, 1, 2}}, o, false)}},
                 {70000, {EncodeGroupMembers({{52, 0, 7, 8}}, o, false)}}},
                row, o);
            break;
        case PiLayout::BatchClosed:
            // The same four elements in the same order as in the Mapping layout, so both must give
            // the same winners. At 16 bytes a record this makes 64 bytes.
            l.primary = EncodeBatchRecords({{40, 1, 2, kGateNoCg}, {41, 4, 5, 6}, {42, 1, 2, kGateNoCg}, {30, 11, 12, 13}}, o);
            break;
    }
    return l;
}

// A finished gate-level file (n = 2, two sessions).
std::string WriteGateFile(qwrtest::TempDir& dir, const std::string& name, uint32_t order, unsigned config,
                          PiLayout layout, const std::function<void(Lists&, Header20&)>& change = {}) {
    File20 f{Header20(2, order)};
    // A reference into f, so header fields set after the lists are appended still reach the file
    // when f.write runs.
    Header20& h = f.header();
    // The place of the P2S list is kept in the extended close header, so the file has to announce
    // that it has one.
    h.fixed().set(hdr_fixed::has_extend_close, 1).set(hdr_fixed::blk_config_num, config);
    h.fixed().set(hdr_fixed::khrn_gate_version, layout == PiLayout::Mapping ? 2 : 1);
    h.flush().set(hdr_flush::acc_data, kGateFlags | (layout == PiLayout::BatchClosed ? 0x10 : 0));
    // Lies above the largest idcode used, 70000. It is also a factor of the divisor in the average
    // change count: 80000 x 2 sessions = 160000.
    h.flush().set(hdr_flush::max_var_idcode, 80000);
    // 2^32 + 7 one-bit changes and 3 multi-bit ones.
    h.flush().set(hdr_flush::bc1_vc_creation_cnt, 7).set(hdr_flush::bc1_vc_creation_cnt_hi, 1);
    h.flush().set(hdr_flush::bcn_vc_creation_cnt, 3);
    Sessions sessions;
    AddSession(f, sessions, 100, 500);
    AddSession(f, sessions, 600, 900);
    PutSessionList(f, sessions);
    // Must come after blk_config_num is set: the block format of the lists is read back from this
    // header.
    Lists l = DefaultLists(h, layout);
    // Runs before anything is appended, so the offsets and sizes below describe the changed lists.
    // Header fields set by the callback stay unless they are among the offsets written below.
    if (change) change(l, h);
    if (!l.dealias.empty()) h.close().set(hdr_close::dealias_list_uoff, f.append(l.dealias));
    if (!l.secondary.empty()) h.close().set(hdr_close::gate_list_base_uoff, f.append(l.secondary));
    // Holds the length of the secondary list, not a position in the file: the primary list is
    // found that many bytes after gate_list_base_uoff. Nothing may therefore be appended between
    // the two lists.
    h.close().set(hdr_close::gate_pi_list_off, l.secondary.size());
    // For batch records the header also needs the byte length of the list, 64 for the four default
    // records.
    if (layout == PiLayout::BatchClosed) h.close().set(hdr_close::gate_network_off, l.primary.size());
    f.append(l.primary);
    if (!l.p2s.empty()) h.extend_close().set(hdr_xclose::gate_list_base_uoff2, f.append(l.p2s));
    const std::string path = dir.file(name);
    f.write(path);
    return path;
}

// The members stand in the order of the lookups' out parameters, ei, cg, fn. Swapping the last two
// here would make every expected triple wrong.
struct Triple {
    uint32_t ei, cg, fn;
    bool operator==(const Triple&) const = default;
};
// Lets a failed EXPECT_EQ print the three numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Triple& t) { return os << "(" << t.ei << ", " << t.cg << ", " << t.fn << ")"; }

// Calls a lookup with three out parameters and returns them as one value, so that it can be
// compared in a single expectation. The return code goes to rc, which is overwritten on each call.
template <class F>
Triple Ask(F f, qwaxRC* rc) {
    // Starts from 99, which no expected triple contains, so a lookup that leaves a field unwritten
    // shows up. Without it, the (0, 0, 0) expected for var 32 could pass by accident.
    Triple t{99, 99, 99};
    *rc = f(&t.ei, &t.cg, &t.fn);
    return t;
}

// Returns what f wrote to stderr, where the dumps go. Capturing is stopped before the text is
// read.
std::string Err(const std::function<void()>& f) {
    qwrtest::CaptureStd cap;
    f();
    cap.Stop();
    return cap.err();
}

// Pairs each byte order with one checksum setting, so two runs cover both values of each, though
// not the four combinations.
const struct {
    const char* name;
    uint32_t order;
    bool checksum;
} kOrders[] = {{"host", kHostOrder, false}, {"reversed-checksum", kReversedOrder, true}};

TEST(GateLists, MappingLayoutLookupsBothWays) {
    qwrtest::TempDir dir;
    for (const auto& c : kOrders) {
        SCOPED_TRACE(c.name);
        const std::string path =
            WriteGateFile(dir, std::string(c.name) + ".qwax", c.order, ConfigWithChecksum(c.checksum), PiLayout::Mapping);
        auto disk = Open(path);
        ASSERT_EQ(disk->openRC, 0);
        qwrDisk& k = *disk;
        EXPECT_TRUE(k.FileHasKRDGate());
        // (2^32 + 10) / (80000 x 2 sessions), not the low words' 10 / 160000.
        EXPECT_EQ(k.data20->gate.avg_var_vc_count, 26843u);

        // Dealias.
        EXPECT_EQ(k.GetMasterVarIdcode(10), 1);
        EXPECT_EQ(k.GetMasterVarIdcode(11), 2);
        EXPECT_EQ(k.GetMasterVarIdcode(70000), 300);
        // Var 99 is in no dealias pair, so it counts as its own master.
        EXPECT_EQ(k.GetMasterVarIdcode(99), 99);
        // Var 1 is only a master, never a slave. The odd start value shows that a negative answer
        // leaves the out parameter alone.
        int master = -7;
        EXPECT_FALSE(k.IsSlaveVar(1, &master));
        EXPECT_EQ(master, -7);

        // Secondary: the last triple of var 20 stays; a missing cg is -1.
        qwaxRC rc = 0;
        EXPECT_EQ(Ask([&](auto... a) { return k.GetEicgfnByVarIdcode(20, a...); }, &rc), (Triple{7, 9, 8}));
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(Ask([&](auto... a) { return k.GetEicgfnByVarIdcode(21, a...); }, &rc), (Triple{300, 5, 70000}));
        // Var 30 is on the P2S list only, so the secondary lookup must refuse it even though it
        // has a triple.
        Ask([&](auto... a) { return k.GetEicgfnByVarIdcode(30, a...); }, &rc);
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(k.IsSecondaryVar(22));
        EXPECT_FALSE(k.IsSecondaryVar(40));
        int id = 0;
        // Vars 21 and 22 share this triple, and the reverse lookup gives 21, which is both the
        // first listed and the smaller.
        ASSERT_TRUE(k.IsSecondaryVarAccordingEicgfn(300, 5, 70000, &id));
        EXPECT_EQ(id, 21);
        // This was var 20's first triple. Its later entry (7, 9, 8) replaced it, so the reverse
        // lookup must not find the old one either.
        EXPECT_FALSE(k.IsSecondaryVarAccordingEicgfn(1, kGateNoCg, 2, &id));

        // P2S and SEQ: 31 stays SEQ though listed again as P2S; 30 took the
        // primary list's triple, 32 keeps (0, 0, 0).
        EXPECT_TRUE(k.IsP2SVar(30));
        EXPECT_FALSE(k.IsRTLSeqVar(30));
        EXPECT_TRUE(k.IsRTLSeqVar(31));
        EXPECT_FALSE(k.IsP2SVar(31));
        EXPECT_TRUE(k.IsRTLComputeVar(32));
        EXPECT_FALSE(k.IsRTLComputeVar(20));
        EXPECT_EQ(Ask([&](auto... a) { return k.GetEicgfnByP2SVarIdcode(30, a...); }, &rc), (Triple{11, 13, 12}));
        EXPECT_EQ(Ask([&](auto... a) { return k.GetEicgfnByP2SVarIdcode(32, a...); }, &rc), (Triple{0, 0, 0}));

        // Computed: secondary first, then P2S; primary: P2S first.
        EXPECT_EQ(Ask([&](auto... a) { return k.GetComputedVarEicgfnByIdcode(20, a...); }, &rc), (Triple{7, 9, 8}));
        EXPECT_EQ(Ask([&](auto... a) { return k.GetComputedVarEicgfnByIdcode(30, a...); }, &rc), (Triple{11, 13, 12}));
        EXPECT_EQ(Ask([&](auto... a) { return k.GetPrimaryVarEicgfnByIdcode(40, a...); }, &rc), (Triple{1, kGateNoCg, 2}));
        EXPECT_EQ(Ask([&](auto... a) { return k.GetPrimaryVarEicgfnByIdcode(30, a...); }, &rc), (Triple{11, 13, 12}));
        Ask([&](auto... a) { return k.GetPrimaryVarEicgfnByIdcode(42, a...); }, &rc);
        EXPECT_EQ(rc, -1);  // its triple kept var 40

        // Triple to var.
        ASSERT_EQ(k.GetVarIdcodeByEicgfn(1, kGateNoCg, 2, &id), 0);
        EXPECT_EQ(id, 40);
        ASSERT_EQ(k.GetVarIdcodeByEicgfn(4, 6, 5, &id), 0);
        EXPECT_EQ(id, 41);
        // The triple of var 41 with cg and fn swapped: a lookup that mixed up the two would find
        // it.
        EXPECT_EQ(k.GetVarIdcodeByEicgfn(4, 5, 6, &id), -1);

        // Primary vars are known once the dump has listed them.
        EXPECT_FALSE(k.IsPrimaryVar(40));
        // The dump is what fills in the primary vars, so the check for var 40 is made once before
        // it and once after; moving either check changes its answer.
        const std::string dump = Err([&] { EXPECT_EQ(k.DumpKrdgateVarIdcodeAndEifn(), 0); });
        EXPECT_TRUE(k.IsPrimaryVar(40));
        // Var 42 lost its triple to var 40, so the dump does not list it and it never becomes
        // known as primary.
        EXPECT_FALSE(k.IsPrimaryVar(42));
        EXPECT_NE(dump.find("The primary signal list:\nei = "), std::string::npos) << dump;
        // A missing cg is printed as an unsigned number, hence 4294967295 rather than -1.
        EXPECT_NE(dump.find("ei = 1, fn = 2, cn = 4294967295, var_idcode = 40\n"), std::string::npos) << dump;
        // Four elements were written but three count: 40, 41 and 30. Var 42 repeats the triple of
        // 40.
        EXPECT_NE(dump.find("Total primary signal count: 3\n\nThe secondary signal list:\n"), std::string::npos) << dump;
        EXPECT_NE(dump.find("Var_idcode = 20, ei = 7, fn = 8, cn = 9\n"), std::string::npos) << dump;
        // Var 20 was written twice and counts once, giving 20, 21 and 22.
        EXPECT_NE(dump.find("Total secondary signal count: 3\n\n"), std::string::npos) << dump;
        // The file has no chain log to tell the vars on disk: no defer table.
        EXPECT_EQ(dump.substr(dump.size() - 23), "The defer signal list:\n") << dump;

        // Four pairs were written, but the second one for slave 10 is dropped, so three remain, in
        // rising order of slave.
        EXPECT_EQ(Err([&] { k.DumpDealiasTable(); }),
                  "Dump dealias table:\nslave idcode = 10, master idcode = 1\nslave idcode = 11, master idcode = 2\n"
                  "slave idcode = 70000, master idcode = 300\nTotal dealias element count: 3\n");
        EXPECT_EQ(Err([&] { k.DumpKrdGateP2SVarIdcode(); }),
                  "Dump P2S var idcode:\nP2S signal: idcode = 30, ei = 11, cg = 13, fn = 12\n"
                  "SEQ signal: idcode = 31, ei = 0, cg = 0, fn = 0\nP2S signal: idcode = 32, ei = 0, cg = 0, fn = 0\n"
                  "Total P2S/Seq element count: 3\n");
        // Without ei groups nothing is counted as unused.
        const std::string unused = Err([&] { k.DumpUnusedPrimaryVarList(); });
        // Var 41 gets its line although the total below stays 0, so the line and the count are
        // checked apart.
        EXPECT_NE(unused.find("Primary signal (idcode = 41) is not used by secondary variables.\n"), std::string::npos);
        EXPECT_NE(unused.find("Total 0 unused primary variables.\n"), std::string::npos);
    }
}

// The kind predicates and the kind code through the reader object.
TEST(GateLists, TheReaderObjectGivesEachVarItsComputedKind) {
    qwrtest::TempDir dir;
    const std::string path = WriteGateFile(dir, "kinds.qwax", kHostOrder, ConfigWithChecksum(false), PiLayout::Mapping);
    // qwrOpen3 takes a non-const char pointer, hence the cast.
    qwrRealObject* o = qwrRealOf(qwrObject::qwrOpen3(const_cast<char*>(path.c_str())));
    ASSERT_NE(o, nullptr);
    struct Row {
        int idcode;
        int kind;  // 0 primary, 1 secondary, 3 RTL computed, 4 RTL sequential
        bool computed;
    };
    // Covers both kinds of secondary entry, a triple of its own and a shared one, and var 99,
    // which is on no list and is reported as primary just like var 40.
    const Row rows[] = {{20, 1, true}, {22, 1, true}, {30, 3, true}, {32, 3, true}, {31, 4, true}, {40, 0, false},
                        {99, 0, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.idcode);
        // Starts from a value that is no expected kind, so that kind 0 for vars 40 and 99 proves
        // the call wrote it.
        qwrSignalType kind = static_cast<qwrSignalType>(-1);
        ASSERT_EQ(o->qwrGetVarComputeType(r.idcode, &kind), 0);
        EXPECT_EQ(static_cast<int>(kind), r.kind);
        EXPECT_EQ(o->qwrDoesVarHaveComputedVC(r.idcode) != 0, r.computed);
        EXPECT_FALSE(o->qwrIsDeferVar(r.idcode));
    }
    // A null out pointer gives -9, which differs from the -1 of a var that is not found. The calls
    // below do this with one null among three pointers.
    EXPECT_EQ(o->qwrGetVarComputeType(20, nullptr), -9);
    unsigned ei = 0, cg = 0, fn = 0;
    EXPECT_EQ(o->qwrGetComputedVarEicgfnByIdcode(20, &ei, nullptr, &fn), -9);
    ASSERT_EQ(o->qwrGetComputedVarEicgfnByIdcode(20, &ei, &cg, &fn), 0);
    EXPECT_EQ((Triple{ei, cg, fn}), (Triple{7, 9, 8}));
    EXPECT_EQ(o->qwrGetPrimaryVarEicgfnByIdcode(40, nullptr, &cg, &fn), -9);
    ASSERT_EQ(o->qwrGetPrimaryVarEicgfnByIdcode(40, &ei, &cg, &fn), 0);
    EXPECT_EQ((Triple{ei, cg, fn}), (Triple{1, kGateNoCg, 2}));
    EXPECT_EQ(Err([&] { EXPECT_EQ(o->qwrDumpDealiasTable(), 0); }),
              "Dump dealias table:\nslave idcode = 10, master idcode = 1\nslave idcode = 11, master idcode = 2\n"
              "slave idcode = 70000, master idcode = 300\nTotal dealias element count: 3\n");
    // No region var: the region look-ups have no handle.
    qwaxRegionType type = static_cast<qwaxRegionType>(0);
    unsigned value = 0, maxSeq = 0;
    EXPECT_EQ(o->GetRegionDataBySeqNum(uint2{0, 100}, 1, type, value), -1);
    EXPECT_EQ(o->qwrGetMaxSeqNumByRegionData(uint2{0, 100}, type, 0, maxSeq), -1);
    o->qwrClose();
}

TEST(GateLists, GroupedPrimaryListLoadsGroupsOnDemand) {
    qwrtest::TempDir dir;
    for (const auto& c : kOrders) {
        SCOPED_TRACE(c.name);
        const std::string path =
            WriteGateFile(dir, std::string(c.name) + ".qwax", c.order, ConfigWithChecksum(c.checksum), PiLayout::Groups);
        auto disk = Open(path);
        ASSERT_EQ(disk->openRC, 0);
        qwrDisk& k = *disk;
        qwrGateTables& g = k.data20->gate;
        // Counts groups, not blocks: group 5 is spread over two blocks and still counts once.
        ASSERT_EQ(g.ei.Count(), 2);
        EXPECT_FALSE(g.primary.Exists());
        // Must run before the first lookup. Opening only notes the groups, and their members stay
        // null until a lookup needs them.
        g.ei.ForEach([](const qwrEiGroupElem& e) { EXPECT_EQ(e.members, nullptr); });

        int id = 0;
        // Vars 50 and 53 share fn 1 and cg 2 in group 5, and the later one wins. In the Mapping
        // layout the first var of a repeated triple wins instead.
        ASSERT_EQ(k.GetVarIdcodeByEicgfn(5, 2, 1, &id), 0);
        EXPECT_EQ(id, 53);
        ASSERT_EQ(k.GetVarIdcodeByEicgfn(5, kGateNoCg, 3, &id), 0);
        EXPECT_EQ(id, 51);
        EXPECT_EQ(k.GetVarIdcodeByEicgfn(6, 2, 1, &id), -1);
        qwaxRC rc = 0;
        // Asks by idcode, with no ei to choose a group, and must reach group 70000, which no
        // lookup has touched so far. The members carry ei 0 in the file; the 70000 comes from the
        // group.
        EXPECT_EQ(Ask([&](auto... a) { return k.GetPrimaryVarEicgfnByIdcode(52, a...); }, &rc), (Triple{70000, 8, 7}));
        EXPECT_EQ(rc, 0);

        // Triggered flags: none before they are enabled.
        k.SetPrimaryVarAsTriggeredByVarIdcode(53);
        // The flag set just before was dropped, since state checking was not yet enabled. It has
        // to be set again afterwards to count.
        EXPECT_EQ(k.IsTriggeredPrimaryVar(53), 0);
        ASSERT_EQ(k.EnablePrimaryVarStateChecking(), 0);
        k.SetPrimaryVarAsTriggeredByVarIdcode(53);
        // This idcode and 90000 lie on either side of the range that ends at 80000. Neither may
        // disturb the flag of var 53 or the total below.
        k.SetPrimaryVarAsTriggeredByVarIdcode(-1);
        k.SetPrimaryVarAsTriggeredByVarIdcode(90000);
        EXPECT_EQ(k.IsTriggeredPrimaryVar(53), 1);
        const std::string unused = Err([&] { EXPECT_EQ(k.DumpUnusedPrimaryVarList(), 0); });
        EXPECT_EQ(unused.find("(idcode = 53)"), std::string::npos) << unused;
        EXPECT_NE(unused.find("Primary signal (idcode = 51) is not used by secondary variables.\n"), std::string::npos);
        // Group 5 keeps 51 and 53, and group 70000 keeps 52. With 53 triggered, 51 and 52 are
        // left, which makes 2.
        EXPECT_NE(unused.find("Total 2 unused primary variables.\n"), std::string::npos) << unused;

        const std::string dump = Err([&] { k.DumpKrdgateVarIdcodeAndEifn(); });
        EXPECT_NE(dump.find("ei = 70000, fn = 7, cn = 8, var_idcode = 52\n"), std::string::npos) << dump;
        EXPECT_NE(dump.find("Total primary signal count: 3\n\n"), std::string::npos) << dump;
        EXPECT_TRUE(k.IsPrimaryVar(52));
    }
}

TEST(GateLists, BatchPrimaryListInsideTheFinishedFile) {
    qwrtest::TempDir dir;
    const std::string path = WriteGateFile(dir, "batch.qwax", kReversedOrder, 1, PiLayout::BatchClosed);
    auto disk = Open(path);
    ASSERT_EQ(disk->openRC, 0);
    qwrDisk& k = *disk;
    int id = 0;
    ASSERT_EQ(k.GetVarIdcodeByEicgfn(1, kGateNoCg, 2, &id), 0);
    EXPECT_EQ(id, 40);  // the first var of the triple
    qwaxRC rc = 0;
    // The primary list hands its triple to a P2S var in this layout too.
    EXPECT_EQ(Ask([&](auto... a) { return k.GetEicgfnByP2SVarIdcode(30, a...); }, &rc), (Triple{11, 13, 12}));
    // Four records of 16 bytes: the reader counts the bytes it has taken, including the record
    // whose triple was a repeat.
    EXPECT_EQ(k.data20->gate.pi_closed_read, 64u);
    // Read once: a second read takes nothing.
    {
        // The list is read directly here, outside the open sequence, so the test takes the control
        // lock itself.
        qwrSyncControlGuard lock(&k);
        EXPECT_EQ(k.ReadKrdgatePiList(), 0);
    }
    // Three distinct triples from four records. A list taken in again would show in the byte
    // count, not here, since repeated triples are dropped.
    EXPECT_EQ(k.data20->gate.primary.Count(), 3);
}

TEST(GateLists, NoListsMeanNegativeAnswers) {
    qwrtest::TempDir dir;
    const std::string path = WriteGateFile(dir, "none.qwax", kHostOrder, 1, PiLayout::Mapping, [](Lists& l, Header20& h) {
        // With each list empty no start offset is set, and the appended primary list has no bytes.
        l = Lists{};
        h.flush().set(hdr_flush::acc_data, 0);
    });
    auto disk = Open(path);
    ASSERT_EQ(disk->openRC, 0);
    qwrDisk& k = *disk;
    EXPECT_FALSE(k.FileHasKRDGate());
    EXPECT_EQ(k.GetMasterVarIdcode(10), 10);
    EXPECT_FALSE(k.IsSecondaryVar(20));
    EXPECT_FALSE(k.IsRTLComputeVar(30));
    EXPECT_FALSE(k.IsPrimaryVar(40));
    int id = 0;
    EXPECT_EQ(k.GetVarIdcodeByEicgfn(1, 2, 3, &id), -1);
    // Without a secondary list the defer list is the single value -1.
    EXPECT_TRUE(k.IsDeferVar(-1));
    EXPECT_FALSE(k.IsDeferVar(0));
    EXPECT_EQ(Err([&] { k.DumpDealiasTable(); }), "Dump dealias table:\n");
    // The header still holds the 2^32 + 10 changes, so the 0 comes from the cleared gate flags and
    // lists, not from missing counts.
    EXPECT_EQ(k.data20->gate.avg_var_vc_count, 0u);
}

// A triple keeps a defer var (its smallest idcode) only when every
// secondary var of the triple has value changes on disk.
TEST(GateLists, DeferVarsNeedValueChangesOnDiskForTheWholeTriple) {
    qwrtest::TempDir dir;
    // Built by hand rather than by WriteGateFile, because the defer rule needs vars with real
    // value changes on disk.
    File20 f{Header20(2, kHostOrder)};
    Header20& h = f.header();
    h.fixed().set(hdr_fixed::has_extend_close, 1).set(hdr_fixed::khrn_gate_version, 2);
    // Primary, secondary and the KRD-gate bit only; this file has neither dealias nor P2S lists.
    h.flush().set(hdr_flush::acc_data, 0x04 | 0x02 | 0x08);
    VcFileBuilder b(f);
    b.begin_session(10, 100);
    // Var 62 is left out on purpose: it is the secondary var without changes that spoils triple B.
    for (uint32_t id : {60u, 61u, 63u, 64u}) {
        VcSegment s;
        // The first arguments run from 20 + 60 = 80 to 30 + 64 = 94, inside the session from 10 to
        // 100.
        s.runs = {ScalarRun({Scalar(20 + id, 1), Scalar(30 + id, 0)})};
        s.end_marker = true;
        b.add_node(id, s);
    }
    b.end_session();
    b.finish();
    const uint32_t o = h.order();
    // Triple A: 61 and 60, both on disk (60 is the defer var); triple B: 63
    // on disk, 62 not (no defer var); triple C: 64 alone.
    const Bytes po = EncodeSideBlocks(
        {EncodeGateElems({{61, 1, 1, 1}, {62, 2, 2, 2}, {60, 1, 1, 1}, {63, 2, 2, 2}, {64, 3, 3, kGateNoCg}}, o, false)},
        SideRow(h), o);
    h.close().set(hdr_close::gate_list_base_uoff, f.append(po));
    // The primary list starts po.size() bytes after the secondary one, so it is appended straight
    // after it.
    h.close().set(hdr_close::gate_pi_list_off, po.size());
    f.append(EncodeSideBlocks({EncodeGateElems({{70, 1, 1, 1}}, o, false)}, SideRow(h), o));
    const std::string path = dir.file("defer.qwax");
    f.write(path);

    auto disk = Open(path);
    ASSERT_EQ(disk->openRC, 0);
    qwrDisk& k = *disk;
    // Var 60 is chosen although 61 comes first in the list: the smallest idcode counts, not the
    // order.
    EXPECT_TRUE(k.IsDeferVar(60));
    EXPECT_FALSE(k.IsDeferVar(61));
    EXPECT_FALSE(k.IsDeferVar(62));
    // Var 63 has changes of its own, but 62 shares its triple and has none, so the triple gets no
    // defer var.
    EXPECT_FALSE(k.IsDeferVar(63));
    EXPECT_TRUE(k.IsDeferVar(64));
    EXPECT_EQ(k.data20->gate.defer_list_count, 2u);
    // The secondary vars are marked in the var storage.
    ASSERT_NE(k.GetVarPtrByVarIdcode(62), nullptr);
    // Var 62 has no changes on disk and is marked all the same: the mark follows the secondary
    // list, not the stored changes.
    EXPECT_NE(k.GetVarPtrByVarIdcode(62)->inf2 & QWR_VAR_INF2_HOLDER_FLAG, 0u);
    const std::string dump = Err([&] { k.DumpKrdgateVarIdcodeAndEifn(); });
    EXPECT_NE(dump.find("The defer signal list:\nVar_idcode = 60, ei = 1, fn = 1, cg = 1\n"
                        "Var_idcode = 64, ei = 3, fn = 3, cg = 4294967295\nTotal defer signal count: 2\n\n"),
              std::string::npos)
        << dump;
}

// ---- damaged lists ----------------------------------------------------------------------------

TEST(GateLists, DamagedListsFailTheirRead) {
    // Each case damages one list or one header field of an otherwise normal file and expects the
    // open itself to fail.
    qwrtest::TempDir dir;
    struct Case {
        const char* name;
        PiLayout layout;
        std::function<void(Lists&, Header20&)> damage;
        // Text that must appear on stderr; when empty, only the failed open is checked.
        std::string warning;
    };
    const Case cases[] = {
        {"secondary block cut short", PiLayout::Mapping,
         [](Lists& l, Header20&) { l.secondary.resize(l.secondary.size() - 8); }, ""},
        {"secondary element past its block", PiLayout::Mapping,
         [](Lists& l, Header20& h) {
             // Drops the last byte of the element before it is wrapped in a block. The block
             // itself is well formed, so the failure has to come from reading the element, not
             // from unpacking.
             Bytes e = EncodeGateElems({{20, 1, 70000, 2}}, h.order(), false);
             e.pop_back();
             l.secondary = EncodeSideBlocks({e}, SideRow(h), h.order());
         },
         ""},
        {"dealias idcode code 3", PiLayout::Mapping,
         [](Lists& l, Header20& h) {
             // The block is encoded normally and only its contents are wrong, so the element
             // reader has to reject the code in the first byte.
             l.dealias = EncodeDealiasList({Bytes{0x03, 1, 2}}, 1, SideRow(h), h.order());
         },
         ""},
        {"group block length negative", PiLayout::Groups,
         [](Lists& l, Header20& h) {
             // A group's ei followed by a block length with the top bit set, which is negative as
             // a signed 32-bit number. That case has a message of its own.
             ByteWriter w(h.order());
             w.word(5).word(0x80000000u);
             l.primary = w.take();
         },
         "Blk compressed length can not be negative number.\n"},
        {"group block past the file", PiLayout::Groups,
         [](Lists& l, Header20& h) {
             // The largest lengths that are still positive pass the sign check, so this one must
             // be caught by comparing it with the file's size.
             ByteWriter w(h.order());
             w.word(5).word(0x7FFFFFF0u);
             l.primary = w.take();
         },
         ""},
        {"batch list larger than the file", PiLayout::BatchClosed,
         [](Lists&, Header20& h) { h.extend_close().set(hdr_xclose::gate_network_off2, 1); }, ""},
    };
    // The cases share one file name, so each pass overwrites the file of the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteGateFile(dir, "damaged.qwax", kHostOrder, 1, c.layout, c.damage);
        qwrtest::CaptureStd cap;
        auto disk = Open(path);
        cap.Stop();
        // Any non-zero code will do; the test does not tie a kind of damage to a certain value.
        EXPECT_NE(disk->openRC, 0);
        if (!c.warning.empty()) {
            EXPECT_NE(cap.err().find(c.warning), std::string::npos) << cap.err();
        }
    }
}

// A group whose blocks cannot be decompressed is not taken as loaded.
TEST(GateLists, FailedGroupLoadIsNotKept) {
    qwrtest::TempDir dir;
    // Needs a configuration with a checksum, or the changed byte could go unnoticed and the group
    // would load.
    const std::string path = WriteGateFile(dir, "group.qwax", kHostOrder, ConfigWithChecksum(true), PiLayout::Groups,
                                           [](Lists& l, Header20& h) {
                                               // Lays out the group by hand: the ei, the block
                                               // stream, then a closing word. The byte is changed
                                               // while the stream stands alone, so index 6 counts
                                               // from the start of the stream and not from the ei.
                                               Bytes blocks = EncodeSideStream({EncodeGroupMembers({{50, 0, 1, 2}}, h.order(), false)},
                                                                               SideRow(h), h.order(), 0xFF00);
                                               blocks[6] ^= 0x5A;  // breaks the block's checksum
                                               ByteWriter w(h.order());
                                               w.word(5).bytes(blocks).word(0xFFFF);
                                               l.primary = w.take();
                                           });
    auto disk = Open(path);
    // The open succeeds despite the broken block, since a group's members are unpacked only when a
    // lookup asks for them.
    ASSERT_EQ(disk->openRC, 0);
    qwrDisk& k = *disk;
    int id = 0;
    qwrtest::CaptureStd cap;
    EXPECT_EQ(k.GetVarIdcodeByEicgfn(5, 2, 1, &id), -1);
    qwaxRC rc = 0;
    // Looks for the same var by idcode, so the other path into the group must also fail and not
    // take the first attempt as a loaded, empty group.
    Ask([&](auto... a) { return k.GetPrimaryVarEicgfnByIdcode(50, a...); }, &rc);
    cap.Stop();
    EXPECT_EQ(rc, -1);
    EXPECT_NE(cap.err().find("Failed to loading one ei hash: ei = 5\n"), std::string::npos) << cap.err();
    // Members that are still null mark the group as not loaded, so a failed attempt leaves no
    // half-filled table behind.
    k.data20->gate.ei.ForEach([](const qwrEiGroupElem& e) { EXPECT_EQ(e.members, nullptr); });
}

}  // namespace
