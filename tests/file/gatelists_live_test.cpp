// The gate lists of a file still being written: read from ".alias",
// ".podat", ".p2s" and ".pidat" at open and again at every synchronisation
// after a writer (a separate process holding the lock) grew them. The
// appended lists are taken from where the last whole block or record ended,
// so a block the writer has not finished, or a read that failed, is read
// again later.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/gatetables.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "open_test_util.h"
#include "qwaxgen_gate.h"
#include "qwaxgen_sidetables.h"
#include "support/test_support.h"

namespace {

using namespace opentest;
using namespace qwaxgen;

unsigned ChecksumConfig() {
    const HeaderBlockInfo info;
    for (unsigned c = 1; c < 34; ++c)
        if (BlockConfigSpec(c, kBufSide, info).checksum) return c;
    return 0;
}

struct LiveGate {
    qwrtest::TempDir dir;
    std::string path = dir.file("live.qwax");
    File20 file{LiveHeader()};
    Sessions sessions;

    LiveGate() {
        Header20& h = file.header();
        h.fixed().set(hdr_fixed::has_extend_close, 1).set(hdr_fixed::blk_config_num, ChecksumConfig());
        h.set_time_range(0, 0, 0, 100);
        h.flush().set(hdr_flush::max_var_idcode, 300).set(hdr_flush::acc_data, 0x2F);
        AddSession(file, sessions, 0, 100);
    }
    BlockSpec Row() const {
        const Header20& h = file.header();
        return BlockConfigSpec(EffectiveBlockConfig(h), kBufSide, HeaderBlockInfoOf(h));
    }
    uint32_t Order() const { return file.header().order(); }
    void Companions(const Bytes& alias, const Bytes& po, const Bytes& p2s, const Bytes& pi) {
        const Header20& h = file.header();
        WriteCompanion(path, ".alias", h, alias);
        WriteCompanion(path, ".podat", h, po);
        WriteCompanion(path, ".p2s", h, p2s);
        WriteCompanion(path, ".pidat", h, pi);
    }
};

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(GateListsLive, SecondSynchronisationTakesWhatTheWriterAdded) {
    LiveGate f;
    const uint32_t o = f.Order();
    const BlockSpec row = f.Row();
    const Bytes po1 = EncodeOpenSideStream({EncodeGateElems({{20, 1, 2, 3}}, o, false)}, row, o);
    const Bytes po2 = EncodeOpenSideStream({EncodeGateElems({{21, 4, 5, 6}, {20, 7, 8, 9}}, o, false)}, row, o);
    const Bytes p2s1 = EncodeOpenSideStream({EncodeP2SElems({{30, true}}, o, false)}, row, o);
    const Bytes p2s2 = EncodeOpenSideStream({EncodeP2SElems({{31, false}}, o, false)}, row, o);
    const Bytes pi = EncodeBatchRecords({{40, 1, 2, 3}, {41, 4, 5, 6}, {42, 7, 8, kGateNoCg}}, o);
    auto alias = [&](std::vector<DealiasPair> pairs) {
        return EncodeDealiasList({EncodeDealiasPairs(pairs, o, false)}, static_cast<uint32_t>(pairs.size()), row, o);
    };
    // The writer is in the middle of the second ".podat" block and of the
    // second ".pidat" record.
    WriteLiveFile(f.path, f.file, f.sessions);
    f.Companions(alias({{10, 1}}), Cat(po1, Bytes(po2.begin(), po2.begin() + 6)), p2s1, Bytes(pi.begin(), pi.begin() + 24));

    auto disk = Open(f.path);
    ASSERT_EQ(disk->openRC, 0);
    qwrDisk& k = *disk;
    qwrGateTables& g = k.data20->gate;
    EXPECT_EQ(k.GetMasterVarIdcode(10), 1);
    EXPECT_EQ(k.GetMasterVarIdcode(11), 11);
    EXPECT_TRUE(k.IsSecondaryVar(20));
    EXPECT_FALSE(k.IsSecondaryVar(21));
    EXPECT_EQ(g.po_pos, po1.size());
    EXPECT_TRUE(k.IsRTLSeqVar(30));
    int id = 0;
    ASSERT_EQ(k.GetVarIdcodeByEicgfn(1, 3, 2, &id), 0);
    EXPECT_EQ(id, 40);
    EXPECT_EQ(g.pi_pos, 16u);

    // The writer finishes both and adds more; the dealias list is read
    // whole again (slave 10 now has another master).
    {
        Writer w(LockFileName(f.path), 100, [&] {
            GrowLiveFile(f.path, f.file, f.sessions);
            f.Companions(alias({{10, 3}, {11, 2}}), Cat(po1, po2), Cat(p2s1, p2s2), pi);
        });
        char a = 0, b = 0, c = 0, d = 0;
        k.Synchronize(&a, &b, &c, &d);
        EXPECT_EQ(w.Finish(), 0);
    }
    EXPECT_EQ(k.GetMasterVarIdcode(10), 3);
    EXPECT_EQ(k.GetMasterVarIdcode(11), 2);
    uint32_t ei = 0, cg = 0, fn = 0;
    ASSERT_EQ(k.GetEicgfnByVarIdcode(20, &ei, &cg, &fn), 0);
    EXPECT_EQ(ei, 7u);
    ASSERT_EQ(k.GetEicgfnByVarIdcode(21, &ei, &cg, &fn), 0);
    EXPECT_EQ(fn, 5u);
    EXPECT_EQ(g.po_pos, po1.size() + po2.size());
    EXPECT_TRUE(k.IsP2SVar(31));
    EXPECT_TRUE(k.IsRTLSeqVar(30));
    ASSERT_EQ(k.GetVarIdcodeByEicgfn(4, 6, 5, &id), 0);
    EXPECT_EQ(id, 41);
    ASSERT_EQ(k.GetVarIdcodeByEicgfn(7, kGateNoCg, 8, &id), 0);
    EXPECT_EQ(id, 42);
    EXPECT_EQ(g.pi_pos, 48u);
}

TEST(GateListsLive, FailedReadIsTriedAgain) {
    LiveGate f;
    const uint32_t o = f.Order();
    const BlockSpec row = f.Row();
    const Bytes good = EncodeOpenSideStream({EncodeGateElems({{20, 1, 2, 3}}, o, false)}, row, o);
    Bytes bad = good;
    bad[6] ^= 0x5A;  // the block's checksum fails
    WriteLiveFile(f.path, f.file, f.sessions);
    f.Companions({}, {}, {}, {});
    auto disk = Open(f.path);
    ASSERT_EQ(disk->openRC, 0);
    qwrDisk& k = *disk;
    // A block that fails leaves the list's position where it was.
    WriteCompanion(f.path, ".podat", f.file.header(), bad);
    {
        qwrtest::CaptureStd cap;
        qwrSyncControlGuard lock(&k);
        EXPECT_EQ(k.ReadKrdgatePoList(), -1);
    }
    EXPECT_EQ(k.data20->gate.po_pos, 0u);
    EXPECT_FALSE(k.IsSecondaryVar(20));
    WriteCompanion(f.path, ".podat", f.file.header(), good);
    {
        qwrSyncControlGuard lock(&k);
        EXPECT_EQ(k.ReadKrdgatePoList(), 0);
    }
    EXPECT_TRUE(k.IsSecondaryVar(20));
    EXPECT_EQ(k.data20->gate.po_pos, good.size());
}

}  // namespace
