// The side tables of a file still being written: read from their companion
// files at open, then again at a synchronisation after a writer (a separate
// process holding the lock) grew them. Append-only lists take only the new
// records, the property table follows its stamp, the FRD list its size, TLM
// FIFOs grow their arrays, reason codes go on from the kept position, and
// stream delta times are read again only when flush byte 245 moves.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/opendata.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/qwrVar.h"
#include "file/sidetables.h"
#include "open_test_util.h"
#include "qwaxgen_sidetables.h"
#include "qwrSideTables.h"
#include "support/test_support.h"

namespace {

using namespace opentest;
using namespace qwaxgen;

std::vector<uint64_t> Range(uint64_t first, size_t n) {
    std::vector<uint64_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = first + i;
    return v;
}

// What the writer has written so far.
struct Content {
    std::vector<ObjectRecord> objects;
    std::vector<ChainVRecord> chainv;
    std::vector<PropStatRecord> props;
    uint32_t prop_stamp = 1;
    std::vector<std::pair<uint32_t, uint32_t>> frd;
    std::vector<TlmRecord> tlm;
    std::vector<StreamDeltaRecord> deltas;
    uint8_t delta_stamp = 1;
    std::vector<ReasonRecord> reasons;
};

struct LiveTables {
    qwrtest::TempDir dir;
    std::string path = dir.file("live.qwax");
    File20 file{LiveHeader()};
    Sessions sessions;

    LiveTables() {
        Header20& h = file.header();
        h.fixed().set(hdr_fixed::has_extend_close, 1);
        h.set_time_range(0, 0, 0, 100);
        h.flush().set(hdr_flush::tree_count, 1).set(hdr_flush::max_var_idcode, 300);
        // Offsets of 0 mean no list even while the file is written.
        h.close().set(hdr_close::olist_file_uoff, 1).set(hdr_close::chain_v_file_uoff, 1);
        h.flush()
            .set(hdr_flush::has_prop_stat, 1)
            .set(hdr_flush::has_force, 1)
            .set(hdr_flush::tlm_list_in_companion, 1);
        AddSession(file, sessions, 0, 100);
    }

    // Writes the data file and every companion for the content.
    void Write(const Content& c, bool first) {
        Header20& h = file.header();
        const uint32_t o = h.order();
        h.flush().set(hdr_flush::stream_delta_stamp, c.delta_stamp);
        Bytes tlm;
        for (const TlmRecord& r : c.tlm) {
            const Bytes b = EncodeTlmRecord(r, o, false);
            tlm.insert(tlm.end(), b.begin(), b.end());
        }
        const Bytes reason = EncodeReasonArea({{1, 2}}, c.reasons, o, false, false);
        const Bytes reasonImage = CompanionImage(h, reason);
        h.extend_close().set(hdr_xclose::reason_code_size, reasonImage.size());
        if (first)
            WriteLiveFile(path, file, sessions);
        else
            GrowLiveFile(path, file, sessions);
        WriteEmptyLiveTrees(path, h);
        WriteCompanion(path, ".olist", h, EncodeObjectRecords(c.objects, o, false));
        WriteCompanion(path, ".chain.v", h, EncodeChainVRecords(c.chainv, o, false));
        WriteCompanion(path, ".prop_stat", h,
                       EncodePropStatCompanion(EncodePropStatData(c.props, o, false, false), c.prop_stamp, o,
                                               XListSizeForm::Word));
        WriteCompanion(path, ".frdlist", h, EncodeFrdEntries(c.frd, o, false));
        WriteCompanion(path, ".tlmlist", h, tlm);
        WriteCompanion(path, ".stream_delta", h, EncodeStreamDelta(c.deltas, o, false));
        WriteBytes(CompanionFileName(path, ".reason_code"), reasonImage);
    }
};

TEST(SideTablesLive, SecondSynchronisationTakesWhatTheWriterAdded) {
    LiveTables f;
    Content c;
    c.objects = {{10, 11, 600}};
    c.chainv = {{100, 5, 3, 0, 0, 1, false}};
    PropStatRecord p;
    p.idcode = 5, p.success = 1;
    c.props = {p};
    c.frd = {{3, 4}};
    c.tlm = {{40, Range(1000, 10), false}};
    c.deltas = {{60, 0, 5, false}};
    c.reasons = {{7, {1, 2}}};
    f.Write(c, true);

    auto disk = Open(f.path);
    ASSERT_EQ(disk->openRC, 0);
    qwrDisk& k = *disk;
    qwrSideTables& t = k.data20->side;
    {
        qwrSyncControlGuard lock(&k);
        ASSERT_EQ(k.ReadChainV(nullptr), 0);
    }
    ASSERT_NE(k.ProbeObjectVarElemInHT(10), nullptr);
    ASSERT_NE(k.GetVarPtrByVarIdcode(100), nullptr);
    EXPECT_EQ(k.GetVarPtrByVarIdcode(100)->lbitnum, 3);
    qwrPropVarStatInfo info{};
    ASSERT_EQ(k.GetPropVarStatInfo(5, info), 107);
    EXPECT_EQ(info.successCount, 1u);
    EXPECT_EQ(k.GetFDRIdcodeByVarId(3), 4);
    ASSERT_NE(k.GetTLMElem(40), nullptr);
    EXPECT_EQ(k.GetTLMElem(40)->count, 10u);
    EXPECT_EQ(k.GetTLMElem(40)->capacity, 50u);
    ASSERT_NE(k.GetStreamDeltaTimeElem(60), nullptr);
    EXPECT_EQ(k.GetStreamDeltaTimeElem(60)->L, 5u);
    ASSERT_NE(k.GetReasonCodeElem(7), nullptr);
    const uint64_t keptReasonPos = t.reason_read_pos;
    EXPECT_GT(keptReasonPos, 8u);

    // The writer adds to every table; the stream delta stamp stays, so the
    // changed delta list is not read.
    c.objects.push_back({12, 13, 602});
    c.chainv.push_back({200, 5, 1, 0, 0, 2, false});
    c.props[0].success = 9;
    c.prop_stamp = 2;
    c.frd.push_back({7, 8});
    c.tlm.push_back({40, Range(2000, 120), false});
    c.deltas = {{60, 0, 77, false}};
    c.reasons.push_back({8, {3}});
    f.file.header().flush().set(hdr_flush::tree_count, 2);
    {
        Writer w(LockFileName(f.path), 100, [&] { f.Write(c, false); });
        char a = 0, b = 0, d = 0, e = 0;
        k.Synchronize(&a, &b, &d, &e);
        EXPECT_EQ(a, 1);
        EXPECT_EQ(w.Finish(), 0);
    }
    {
        qwrSyncControlGuard lock(&k);
        ASSERT_EQ(k.ReadChainV(nullptr), 0);
    }
    EXPECT_EQ(t.obj_vars.Count(), 2);
    ASSERT_NE(k.ProbeObjectVarElemInHT(12), nullptr);
    EXPECT_EQ(k.ProbeObjectVarElemInHT(12)->begin_idcode, 13);
    ASSERT_NE(k.GetVarPtrByVarIdcode(201), nullptr);
    EXPECT_EQ(k.GetVarPtrByVarIdcode(201)->lbitnum, 1);
    // The property table's stamp grew: the entry is overwritten.
    ASSERT_EQ(k.GetPropVarStatInfo(5, info), 107);
    EXPECT_EQ(info.successCount, 9u);
    EXPECT_EQ(t.prop_stat_stamp, 2u);
    EXPECT_EQ(k.GetFDRIdcodeByVarId(7), 8);
    EXPECT_EQ(k.GetFDRIdcodeByVarId(3), 4);
    // FIFO 40 grew from 10 to 120 entries: twice 50 is too small.
    const qwaxTLMFIFOData* fifo = k.GetTLMElem(40);
    ASSERT_NE(fifo, nullptr);
    EXPECT_EQ(fifo->count, 120u);
    EXPECT_EQ(fifo->capacity, 120u);
    EXPECT_EQ(fifo->members[119], 2119);
    // Flush byte 245 did not move: the old delta time stays.
    EXPECT_EQ(k.GetStreamDeltaTimeElem(60)->L, 5u);
    // Reason codes went on from the kept position.
    ASSERT_NE(k.GetReasonCodeElem(8), nullptr);
    EXPECT_EQ(k.GetReasonCodeElem(8)->codes[0], 3);
    EXPECT_GT(t.reason_read_pos, keptReasonPos);
}


// Synchronisations that should read nothing new, and a reason-code
// companion that holds its description table and the field after it but no
// record yet: the reader waits for the records instead of reading past the
// bytes written.
TEST(SideTablesLive, TablesTheWriterHasNotGrownYet) {
    LiveTables f;
    Content c;
    PropStatRecord p;
    p.idcode = 5, p.success = 1;
    c.props = {p};
    c.deltas = {{60, 0, 5, false}};
    f.Write(c, true);

    auto disk = Open(f.path);
    ASSERT_EQ(disk->openRC, 0);
    qwrDisk& k = *disk;
    qwrSideTables& t = k.data20->side;
    EXPECT_EQ(k.GetReasonCodeDescriptionCount(), 1u);
    EXPECT_EQ(k.GetReasonCodeElem(7), nullptr);
    // Description count, one pair and the 4-byte field, behind the birth time.
    EXPECT_EQ(t.reason_read_pos, 8u + 4 + 8 + 4);

    struct Step {
        const char* name;
        uint32_t prop_stamp;
        uint32_t success;           // written now
        uint32_t success_read;      // answered after the synchronisation
        uint8_t delta_stamp;
        uint32_t delta;             // written now
        uint32_t delta_read;
        std::vector<ReasonRecord> reasons;
    };
    const Step steps[] = {
        // Unchanged stamps: neither table is read again.
        {"same stamps", 1, 9, 1, 1, 77, 5, {}},
        // The first reason record arrives; the stream delta stamp moves.
        {"first reason record", 1, 9, 1, 2, 78, 78, {{7, {1, 2}}}},
        // A property stamp of 0 always reads.
        {"property stamp 0", 0, 6, 6, 2, 79, 78, {{7, {1, 2}}, {8, {3}}}},
    };
    uint32_t trees = 1;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        c.prop_stamp = s.prop_stamp;
        c.props[0].success = s.success;
        c.delta_stamp = s.delta_stamp;
        c.deltas[0].lo = s.delta;
        c.reasons = s.reasons;
        f.file.header().flush().set(hdr_flush::tree_count, ++trees);
        {
            Writer w(LockFileName(f.path), 100, [&] { f.Write(c, false); });
            char a = 0, b = 0, d = 0, e = 0;
            k.Synchronize(&a, &b, &d, &e);
            EXPECT_EQ(w.Finish(), 0);
        }
        EXPECT_NE(k.data20->validity, QWR_D20_OVERWRITTEN);
        qwrPropVarStatInfo info{};
        ASSERT_EQ(k.GetPropVarStatInfo(5, info), 107);
        EXPECT_EQ(info.successCount, s.success_read);
        ASSERT_NE(k.GetStreamDeltaTimeElem(60), nullptr);
        EXPECT_EQ(k.GetStreamDeltaTimeElem(60)->L, s.delta_read);
        for (const ReasonRecord& r : s.reasons) {
            const qwaxReasonCodeElem* e = k.GetReasonCodeElem(static_cast<int>(r.idcode));
            ASSERT_NE(e, nullptr) << r.idcode;
            ASSERT_EQ(e->count, r.codes.size());
            EXPECT_EQ(e->codes[0], r.codes[0]);
        }
    }
}

}  // namespace
