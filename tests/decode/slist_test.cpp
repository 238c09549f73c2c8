// Session lists: finished and growing files, the block directories they
// install, split value-change files, the published list, repairs and
// damaged lists.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "decode/vclists_test_util.h"
#include "file/scanbuf_test_util.h"
#include "file/scanbuf.h"

namespace {

using namespace qwaxgen;
using vcltest::ListReader;
using vcltest::Warnings;
using vcltest::X;

constexpr uint64_t kShift = 0xFFFFFFF8;  // {0, 0xFFFFFFF8}

// A record with nvc value-change and nchain chain blocks; offsets above 4 GiB
// for odd seeds, so that all eight bytes of an offset are read.
SessionRecord Rec(uint64_t start, uint64_t close, uint32_t first, uint32_t nvc, uint32_t nchain, uint8_t analog = 0,
                  uint32_t seed = 1) {
    SessionRecord r;
    r.start = start;
    r.close = close;
    r.is_analog = analog;
    r.start_vc_blk_idx = first;
    for (uint32_t i = 0; i < nvc; ++i)
        r.vc_blocks.push_back({(uint64_t{seed & 1} << 32) + 0x1000 * (first + i) + seed, 100 + i + seed, 0});
    for (uint32_t i = 0; i < nchain; ++i) r.chain_blocks.push_back({0x900000 + 0x10 * i + seed, 7 + i, 0});
    return r;
}

struct Totals {
    uint32_t vc = 0, chain = 0;
};
Totals Sum(const std::vector<SessionRecord>& recs) {
    Totals t;
    for (const SessionRecord& r : recs) {
        t.vc += static_cast<uint32_t>(r.vc_blocks.size());
        t.chain += static_cast<uint32_t>(r.chain_blocks.size());
    }
    return t;
}

// Sets the counts and the time range (stored times) of a list.
void SetListFields(Header20& h, const std::vector<SessionRecord>& recs, uint64_t size) {
    const Totals t = Sum(recs);
    h.flush().set(hdr_flush::slist_size, size & 0xFFFFFFFFu);
    if (h.has_extend_close()) h.extend_close().set(hdr_xclose::slist_size_hi, size >> 32);
    h.flush().set(hdr_flush::total_session_count, recs.size());
    h.flush().set(hdr_flush::total_vc_blk_count, t.vc);
    h.flush().set(hdr_flush::total_vc_chain_blk_count, t.chain);
    if (!recs.empty()) {
        const uint64_t lo = recs.front().start, hi = recs.back().close;
        h.set_time_range(static_cast<uint32_t>(lo >> 32), static_cast<uint32_t>(lo), static_cast<uint32_t>(hi >> 32),
                         static_cast<uint32_t>(hi));
    }
}

// A finished file holding the list (or the given bytes in its place).
std::string FinishedFile(const qwrtest::TempDir& dir, const std::string& name, Header20 h,
                         const std::vector<SessionRecord>& recs, const Bytes* raw = nullptr) {
    File20 f(std::move(h));
    const Bytes list = raw ? *raw : EncodeSessionList(recs, SessionListLayout::Of(f.header()));
    const uint64_t at = f.append(list);
    const uint64_t next = f.append(Bytes(16, 0xEE));
    f.header().close().set(hdr_close::session_list_uoff, at);
    f.header().close().set(hdr_close::chain_uoff, next);
    SetListFields(f.header(), recs, list.size());
    return filetest::Put(dir, name, f.build());
}

Header20 WithShift(Header20 h, uint64_t shift) {
    h.extend_close().set_xtag(hdr_xclose::shifted_xtag, static_cast<uint32_t>(shift >> 32),
                              static_cast<uint32_t>(shift));
    return h;
}

// The sessions and layouts of the data file's list match the records.
void ExpectList(ListReader& r, const std::vector<SessionRecord>& recs, uint64_t shift, bool analog) {
    const auto s = ListReader::Sessions(r.disk().GetCoreSessionList(0));
    ASSERT_EQ(s.size(), recs.size());
    size_t vc = 0, chain = 0;
    for (size_t j = 0; j < recs.size(); ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(X(s[j]->start_xtag), recs[j].start + shift);
        EXPECT_EQ(X(s[j]->close_xtag), recs[j].close + shift);
        EXPECT_EQ(s[j]->start_vc_blk_idx, recs[j].start_vc_blk_idx);
        EXPECT_EQ(s[j]->vc_blk_count, recs[j].vc_blocks.size());
        EXPECT_EQ(s[j]->vc_chain_blk_count, recs[j].chain_blocks.size());
        EXPECT_EQ(s[j]->close_vc_blk_idx, recs[j].start_vc_blk_idx + recs[j].vc_blocks.size() - 1);
        EXPECT_EQ(s[j]->is_analog_session, analog ? recs[j].is_analog : 0);
        EXPECT_EQ(s[j]->is_valid, 1);
        // The session's layouts continue the directory.
        for (auto [blocks, arr, k] : {std::tuple{&recs[j].vc_blocks, &r.d().vc_blk_layouts, &vc},
                                      std::tuple{&recs[j].chain_blocks, &r.d().vc_chain_blk_layouts, &chain}}) {
            for (const BlockLayout& b : *blocks) {
                ASSERT_LT(*k, arr->read_count);
                const qwaxBlkLayout& l = arr->arr[(*k)++];
                EXPECT_EQ(ListReader::Off(l), b.offset);
                EXPECT_EQ(l.cmp_len, b.length);
                EXPECT_EQ(l.session_idx, j);
            }
        }
    }
    EXPECT_EQ(r.d().vc_blk_layouts.read_count, vc);
    EXPECT_EQ(r.d().vc_chain_blk_layouts.read_count, chain);
}

// Every writer level and byte order: count widths, the analog byte, 8-byte
// offsets, and time tags with the shifted time added ({0, 0xFFFFFFF8} + 10
// is {1, 2}).
TEST(SessionList, FinishedListByWriterAndOrder) {
    struct Row {
        uint32_t order, checkpoint, block_size;
        bool analog;
        bool size_zero;  // no size word: the list ends where the next area begins
    };
    const std::vector<Row> rows = {
        {kHostOrder, 2, 0x8000, false, false},       // 2-byte counts
        {kHostOrder, 2, 0x10000, false, true},       // 1-byte counts
        {kReversedOrder, 26, 0x10000, false, false},
        {kHalfSwapOrder, 27, 0x10000, true, false},
        {kReversedOrder, 27, 0x20000, true, true},
    };
    const std::vector<SessionRecord> recs = {Rec(10, 20, 0, 2, 1, 1, 1), Rec(20, 30, 2, 0, 2, 1, 2),
                                             Rec(30, 0x100000040, 2, 3, 0, 0, 3)};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.order << std::dec << " checkpoint " << row.checkpoint
                                        << " block " << row.block_size);
        Header20 h = WithShift(Header20(2, row.order), kShift);
        h.fixed().set(hdr_fixed::checkpoint, row.checkpoint).set(hdr_fixed::block_size, row.block_size);
        qwrtest::TempDir dir;
        std::string path = FinishedFile(dir, "s.qwax", h, recs);
        if (row.size_zero) {
            // Rewrite without the size word.
            File20 f(h);
            const Bytes list = EncodeSessionList(recs, SessionListLayout::Of(h));
            const uint64_t at = f.append(list);
            f.header().close().set(hdr_close::session_list_uoff, at);
            f.header().close().set(hdr_close::chain_uoff, f.append(Bytes(4, 0)));
            SetListFields(f.header(), recs, 0);
            path = filetest::Put(dir, "s.qwax", f.build());
        }
        ListReader r(path);
        ASSERT_EQ(r.disk().ReadSList(), 0);
        ExpectList(r, recs, kShift, row.analog);
        const auto s = ListReader::Sessions(r.disk().GetSessionList());
        ASSERT_EQ(s.size(), 3u);
        EXPECT_EQ(s[0]->start_xtag.H, 1u);
        EXPECT_EQ(s[0]->start_xtag.L, 2u);
        EXPECT_EQ(r.disk().GetSessionCount(), 3u);
        EXPECT_EQ(r.disk().GetSessionList(), r.disk().GetCoreSessionList(0));
        EXPECT_EQ(r.d().vcl->session_list_is_copy, 0);
        EXPECT_EQ(r.d().vcl->max_session_count, 3u);
    }
}

// The block directory finds the real blocks of a file: each block read
// through a value-change scan buffer holds what the writer put there.
TEST(SessionList, BlockDirectoryLeadsToTheBlocks) {
    Header20 h = WithShift(Header20(2, kReversedOrder), 1000);
    File20 file(h);
    VcFileBuilder b(file);
    const Bytes s0 = blocktest::Pattern(150000, 1), s1 = blocktest::Pattern(9000, 2);
    b.begin_session(1000, 1500);
    b.place_vc(s0);
    b.end_session();
    b.begin_session(1500, 3000);
    b.place_vc(s1);
    b.finish();
    qwrtest::TempDir dir;
    const std::string path = filetest::Put(dir, "vc.qwax", file.build());

    ListReader r(path);
    ASSERT_EQ(r.disk().ReadSList(), 0);
    const auto s = ListReader::Sessions(r.disk().GetSessionList());
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(X(s[0]->start_xtag), 1000u);
    EXPECT_EQ(X(s[1]->close_xtag), 3000u);
    EXPECT_EQ(s[0]->vc_blk_count, 3u);  // 64 KiB blocks
    EXPECT_EQ(s[1]->start_vc_blk_idx, 3u);
    EXPECT_EQ(s[0]->vc_chain_blk_count, b.session_record(0).chain_blocks.size());

    Bytes all = s0;
    all.insert(all.end(), s1.begin(), s1.end());
    qwrScanBuf* sb = nullptr;
    ASSERT_EQ(r.disk().AllocScanBuf(&sb, QWR_SBUF_TYPE_VC), 0);
    sb->stream = QWR_SBUF_STREAM_VC;
    const size_t bs = b.vc_block_size();
    const size_t offsets[] = {0, bs, 2 * bs, s0.size()};
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        r.disk().SetBlkIdxBlkOff(sb, i, 0, 0);
        ASSERT_EQ(r.disk().DecompressBlk(sb), 0);
        const size_t end = i < 2 ? offsets[i + 1] : (i == 2 ? s0.size() : all.size());
        EXPECT_EQ(Bytes(sb->begin, sb->dcmp_end), Bytes(all.begin() + offsets[i], all.begin() + end));
        EXPECT_EQ(r.disk().GetSessionIdxBySBuf(sb), i < 3 ? 0u : 1u);
    }
    qwrDisk::FreeScanBuf(&sb);
}

// A growing ".slist": the re-read after the header grew appends exactly the
// new records and their layouts; the sessions in memory are not parsed again.
TEST(SessionList, GrowingCompanionAppendsTheNewRecords) {
    Header20 h(2, kHalfSwapOrder);
    h.set_live(1, false);
    const std::vector<SessionRecord> recs = {Rec(0, 10, 0, 2, 1, 0, 1), Rec(10, 20, 2, 1, 1, 0, 2),
                                             Rec(20, 30, 3, 4, 0, 0, 3), Rec(30, 45, 7, 1, 2, 1, 4)};
    const SessionListLayout layout = SessionListLayout::Of(h);
    const std::vector<SessionRecord> first(recs.begin(), recs.begin() + 2);
    // The live size word counts the birth-time prefix.
    SetListFields(h, first, 8 + EncodeSessionList(first, layout).size());
    qwrtest::TempDir dir;
    const std::string path = filetest::Put(dir, "live.qwax", File20(h).build());
    WriteCompanion(path, kSListSuffix, h, EncodeSessionList(first, layout));

    ListReader r(path);
    ASSERT_EQ(r.disk().ReadSList(), 0);
    ExpectList(r, first, 0, true);
    const qwrSession* kept = r.disk().GetCoreSessionList(0);

    // The writer adds two sessions; the header re-read of a synchronisation
    // shows them. The first record is changed on disk: it is not read again.
    std::vector<SessionRecord> disk_recs = recs;
    disk_recs[0].start = 5;
    const Bytes grown = EncodeSessionList(disk_recs, layout);
    WriteCompanion(path, kSListSuffix, h, grown);
    const Totals t = Sum(recs);
    r.d().flush_hdr.total_session_count = 4;
    r.d().flush_hdr.slist_size = static_cast<uint32_t>(8 + grown.size());
    r.d().flush_hdr.total_vc_blk_count = t.vc;
    r.d().flush_hdr.total_vc_chain_blk_count = t.chain;
    ASSERT_EQ(r.disk().ReadSList(), 0);
    ExpectList(r, recs, 0, true);
    EXPECT_EQ(r.disk().GetCoreSessionList(0), kept);
    EXPECT_EQ(r.d().vcl->max_session_count, 4u);
    EXPECT_EQ(r.disk().GetSessionCount(), 4u);

    // Nothing new: nothing changes.
    ASSERT_EQ(r.disk().ReadSList(), 0);
    EXPECT_EQ(r.disk().GetCoreSessionCount(0), 4u);
    EXPECT_EQ(r.d().vc_blk_layouts.read_count, t.vc);
}

// A companion that a lagging network file system shows shorter than the
// header says: the reader waits, then gives up with its messages and marks
// the file unusable; later reads refuse.
TEST(SessionList, LaggingCompanionFailsAfterTheWait) {
    Header20 h(2, kHostOrder);
    h.set_live(2, false);
    const std::vector<SessionRecord> recs = {Rec(0, 10, 0, 1, 1), Rec(10, 20, 1, 1, 1), Rec(20, 30, 2, 1, 1)};
    const SessionListLayout layout = SessionListLayout::Of(h);
    const uint64_t full = 8 + EncodeSessionList(recs, layout).size();
    SetListFields(h, recs, full);
    qwrtest::TempDir dir;
    const std::string path = filetest::Put(dir, "live.qwax", File20(h).build());
    const std::vector<SessionRecord> two(recs.begin(), recs.begin() + 2);
    const uint64_t shown = 8 + EncodeSessionList(two, layout).size();
    WriteCompanion(path, kSListSuffix, h, EncodeSessionList(two, layout));

    {
        qwrtest::ScopedEnv dump("QWR_ENV_DUMP_NFS_MSG", "1");
        ListReader r(path);
        const std::string said = Warnings([&] { EXPECT_EQ(r.disk().ReadSList(), -1); });
        EXPECT_NE(said.find("*WARN* NFS delay detected! slist_file_size :" + std::string(81, ' ') +
                            std::to_string(shown) + ", slist_file_size_in_hdr : " + std::to_string(full) + ".\n"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("Try to wait and reread : 15.\n"), std::string::npos);
        EXPECT_NE(said.find("NFS delay is too serious. QWAX reader cannot read the up-to-date data.\n"),
                  std::string::npos);
        EXPECT_NE(said.find("Failed to read this QWAX file(" + path + ") anymore! Actual slist file size : " +
                            std::to_string(shown) + ", slist file size seen by QWAX reader : " +
                            std::to_string(full) + ".\n"),
                  std::string::npos);
        EXPECT_NE(said.find("cksum slist expected but not found.\n*WARN* total_session_count = 3\n"
                            "*WARN* current traversed session index: 2\n"),
                  std::string::npos)
            << said;
        EXPECT_EQ(r.d().validity, QWR_D20_CORRUPTED);
        EXPECT_EQ(r.disk().GetCoreSessionCount(0), 2u);  // the records read stay
        EXPECT_EQ(Warnings([&] { EXPECT_EQ(r.disk().ReadSList(), -1); }), "");
    }

    // The companion has the header's length but a damaged record.
    Bytes damaged = EncodeSessionList(recs, layout);
    damaged[EncodeSessionList(two, layout).size()] = 0x0E;
    WriteCompanion(path, kSListSuffix, h, damaged);
    ListReader r(path);
    const std::string said = Warnings([&] { EXPECT_EQ(r.disk().ReadSList(), -1); });
    EXPECT_NE(said.find("NFS error was recoverd but there are other errors.\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("NFS delay detected"), std::string::npos);
}

// A damaged list of a file that was overwritten by another run meanwhile.
TEST(SessionList, OverwrittenFileIsReportedAsSuch) {
    Header20 h(2, kHostOrder);
    const std::vector<SessionRecord> recs = {Rec(0, 10, 0, 1, 1)};
    qwrtest::TempDir dir;
    const std::string path = FinishedFile(dir, "o.qwax", h, recs);
    ListReader r(path);
    // The new run's file: another birth time, other bytes where the list was.
    Header20 other = h;
    other.fixed().set(hdr_fixed::birth_time, 0x1234);
    Bytes garbage = EncodeSessionList(recs, SessionListLayout::Of(h));
    garbage[0] = 0;
    FinishedFile(dir, "o.qwax", other, recs, &garbage);
    const std::string said = Warnings([&] { EXPECT_EQ(r.disk().ReadSList(), -1); });
    EXPECT_EQ(said, "*WARN* The current read QWAX file(" + path + ") was overwritten" + std::string(73, ' ') +
                        "by another one, the application should stop" + std::string(105, ' ') +
                        "accessing the overwritten qwax file.\n");
    EXPECT_EQ(r.d().validity, QWR_D20_OVERWRITTEN);
}

// Damaged finished lists: each fails with -1 and its messages, or is read
// within its bytes; none reads outside the list or allocates from a count.
TEST(SessionList, DamagedFinishedLists) {
    const std::vector<SessionRecord> recs = {Rec(0, 10, 0, 2, 1), Rec(10, 20, 2, 1, 2), Rec(20, 30, 3, 2, 0)};
    const Bytes list = EncodeSessionList(recs, SessionListLayout::Of(Header20()));
    const size_t second = EncodeSessionList({recs[0]}, SessionListLayout::Of(Header20())).size();
    struct Row {
        const char* name;
        std::function<void(Header20&, Bytes&)> damage;
        qwaxRC rc;
        uint32_t sessions;  // sessions in memory afterwards
    };
    const std::vector<Row> rows = {
        {"bad marker", [&](Header20&, Bytes& b) { b[second] = 0x0E; }, -1, 1},
        {"block count past the list", [&](Header20&, Bytes& b) { b[second + 23] = 0x7F; }, -1, 1},
        {"list cut short", [](Header20&, Bytes& b) { b.resize(b.size() - 5); }, -1, 2},
        {"more sessions counted",
         [](Header20& h, Bytes&) { h.flush().set(hdr_flush::total_session_count, 9); }, -1, 3},
        {"size word of all ones",
         [](Header20& h, Bytes&) { h.flush().set(hdr_flush::slist_size, 0xFFFFFFFFu); }, -1, 0},
        {"size beyond the file",
         [](Header20& h, Bytes&) { h.extend_close().set(hdr_xclose::slist_size_hi, 0x7FFF); }, 0, 3},
        {"absurd block totals",
         [](Header20& h, Bytes&) {
             h.flush().set(hdr_flush::total_vc_blk_count, 0xFFFFFFFFu).set(hdr_flush::total_vc_chain_blk_count,
                                                                            0xFFFFFFF0u);
         },
         0, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Header20 h;
        Bytes bytes = list;
        qwrtest::TempDir dir;
        File20 f(h);
        const uint64_t at = f.append(bytes);
        f.header().close().set(hdr_close::session_list_uoff, at);
        SetListFields(f.header(), recs, bytes.size());
        row.damage(f.header(), bytes);
        File20 g(f.header());
        g.append(bytes);
        const std::string path = filetest::Put(dir, "d.qwax", g.build());
        ListReader r(path);
        const std::string said = Warnings([&] { EXPECT_EQ(r.disk().ReadSList(), row.rc); });
        EXPECT_EQ(r.disk().GetCoreSessionCount(0), row.sessions);
        if (row.rc != 0 && row.sessions != 0) {
            EXPECT_NE(said.find("cksum slist expected but not found.\n"), std::string::npos) << said;
            EXPECT_EQ(r.d().validity, QWR_D20_CORRUPTED);
        }
        // Never more room than the list can fill.
        EXPECT_LE(r.d().vc_blk_layouts.cap, list.size() / 12 + 1);
    }
}

// Every single-byte damage of a list either reads or fails cleanly.
TEST(SessionList, EveryFlippedByte) {
    const std::vector<SessionRecord> recs = {Rec(0, 10, 0, 2, 1), Rec(10, 20, 2, 1, 2)};
    Header20 h(2, kReversedOrder);
    const Bytes list = EncodeSessionList(recs, SessionListLayout::Of(h));
    qwrtest::TempDir dir;
    for (size_t i = 0; i < list.size(); ++i) {
        for (uint8_t mask : {uint8_t{0xFF}, uint8_t{0x80}}) {
            Bytes b = list;
            b[i] ^= mask;
            const std::string path = FinishedFile(dir, "f.qwax", h, recs, &b);
            ListReader r(path);
            qwaxRC rc = 0;
            Warnings([&] { rc = r.disk().ReadSList(); });
            EXPECT_TRUE(rc == 0 || rc == -1) << i;
            if (rc == 0) {
                EXPECT_EQ(r.disk().GetCoreSessionCount(0), 2u) << i;
            }
        }
    }
}

// A recovered file: from the first damaged record on, the header's count is
// made up by placeholders; a later read adds placeholders only.
TEST(SessionList, RecoveredFileGetsPlaceholders) {
    Header20 h(2, kHostOrder);
    h.fixed().set_text(hdr_fixed::simulator_version, "sim 3.1 (qwaxrecover) build");
    std::vector<SessionRecord> recs;
    for (uint32_t j = 0; j < 5; ++j) recs.push_back(Rec(10 * j, 10 * j + 10, j, 1, 1, 0, j + 1));
    Bytes list = EncodeSessionList(recs, SessionListLayout::Of(h));
    list[2 * EncodeSessionList({recs[0]}, SessionListLayout::Of(h)).size()] = 0x00;
    qwrtest::TempDir dir;
    ListReader r(FinishedFile(dir, "r.qwax", h, recs, &list));
    ASSERT_EQ(r.disk().ReadSList(), 0);
    auto s = ListReader::Sessions(r.disk().GetSessionList());
    ASSERT_EQ(s.size(), 5u);
    for (size_t j = 0; j < 5; ++j) EXPECT_EQ(s[j]->is_valid, j < 2 ? 1 : 0) << j;
    EXPECT_EQ(r.d().vc_blk_layouts.read_count, 2u);

    r.d().flush_hdr.total_session_count = 6;
    ASSERT_EQ(r.disk().ReadSList(), 0);
    s = ListReader::Sessions(r.disk().GetSessionList());
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[5]->is_valid, 0);
    EXPECT_EQ(r.d().vc_blk_layouts.read_count, 2u);
}

// A recovered file whose header counts more sessions than its list's bytes
// could hold, even as records without blocks: a damaged count, refused as a
// damaged list, not made up by billions of placeholders.
TEST(SessionList, RecoveredFileWithACountItsListCannotHoldFails) {
    Header20 h(2, kHostOrder);
    h.fixed().set_text(hdr_fixed::simulator_version, "sim 3.1 (qwaxrecover) build");
    std::vector<SessionRecord> recs;
    for (uint32_t j = 0; j < 3; ++j) recs.push_back(Rec(10 * j, 10 * j + 10, j, 1, 1, 0, j + 1));
    Bytes list = EncodeSessionList(recs, SessionListLayout::Of(h));
    list[EncodeSessionList({recs[0]}, SessionListLayout::Of(h)).size()] = 0x00;  // the second record damaged
    qwrtest::TempDir dir;
    for (uint32_t total : {0xFFFFFFFFu, 1000u}) {
        SCOPED_TRACE(total);
        ListReader r(FinishedFile(dir, "c" + std::to_string(total) + ".qwax", h, recs, &list));
        r.d().flush_hdr.total_session_count = total;
        const std::string said = Warnings([&] { EXPECT_EQ(r.disk().ReadSList(), -1); });
        EXPECT_NE(said.find("cksum slist expected but not found.\n"), std::string::npos) << said;
        EXPECT_LE(ListReader::Sessions(r.disk().GetSessionList()).size(), 1u);
    }
}

// A recovered file whose header gives its list a length far past the end of
// the file: the count is weighed against the list's bytes the file holds, so
// a damaged length cannot make up a count of placeholders either. A count
// those bytes could hold still gets its placeholders.
TEST(SessionList, RecoveredFileWithAListLongerThanItsFileFails) {
    Header20 h(2, kHostOrder);
    h.fixed().set_text(hdr_fixed::simulator_version, "sim 3.1 (qwaxrecover) build");
    std::vector<SessionRecord> recs;
    for (uint32_t j = 0; j < 3; ++j) recs.push_back(Rec(10 * j, 10 * j + 10, j, 1, 1, 0, j + 1));
    Bytes list = EncodeSessionList(recs, SessionListLayout::Of(h));
    list[EncodeSessionList({recs[0]}, SessionListLayout::Of(h)).size()] = 0x00;  // the second record damaged
    qwrtest::TempDir dir;
    const struct {
        uint32_t total;
        size_t sessions;  // 0: the read fails
    } cases[] = {{4, 4}, {100000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        ListReader r(FinishedFile(dir, "l" + std::to_string(c.total) + ".qwax", h, recs, &list));
        r.d().flush_hdr.slist_size = 0xFFFFFF00u;  // about 4 GB: room for 165 million records
        r.d().flush_hdr.total_session_count = c.total;
        qwaxRC rc = 0;
        const std::string said = Warnings([&] { rc = r.disk().ReadSList(); });
        const auto s = ListReader::Sessions(r.disk().GetSessionList());
        if (c.sessions != 0) {
            EXPECT_EQ(rc, 0) << said;
            ASSERT_EQ(s.size(), c.sessions);
            for (size_t j = 0; j < s.size(); ++j) EXPECT_EQ(s[j]->is_valid, j < 1 ? 1 : 0) << j;
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_NE(said.find("cksum slist expected but not found.\n"), std::string::npos) << said;
            EXPECT_LE(s.size(), 1u);
        }
    }
}

// More layouts than the header's totals: the excess is reported and not
// stored; the read goes on.
TEST(SessionList, LayoutsBeyondTheTotals) {
    const std::vector<SessionRecord> recs = {Rec(0, 10, 0, 3, 2)};
    Header20 h;
    qwrtest::TempDir dir;
    File20 f(h);
    const uint64_t at = f.append(EncodeSessionList(recs, SessionListLayout::Of(h)));
    f.header().close().set(hdr_close::session_list_uoff, at);
    SetListFields(f.header(), recs, EncodeSessionList(recs, SessionListLayout::Of(h)).size());
    f.header().flush().set(hdr_flush::total_vc_blk_count, 2).set(hdr_flush::total_vc_chain_blk_count, 1);
    ListReader r(filetest::Put(dir, "t.qwax", f.build()));
    const std::string said = Warnings([&] { EXPECT_EQ(r.disk().ReadSList(), 0); });
    EXPECT_NE(said.find("The data stored in the QWAX file is not correct. \n"), std::string::npos);
    EXPECT_NE(said.find("Slist error: read_vc_chain_blk_layout > total_vc_chain_blk_count.\n"), std::string::npos);
    EXPECT_EQ(r.d().vc_blk_layouts.read_count, 2u);
    EXPECT_EQ(r.d().vc_chain_blk_layouts.read_count, 1u);
}

// Block indexes and the first start time are repaired; the messages come
// only with QWAX_ENV_DBG.
TEST(SessionList, RepairsOfTheList) {
    std::vector<SessionRecord> recs = {Rec(10, 20, 4, 2, 0), Rec(20, 30, 7, 3, 0), Rec(30, 40, 5, 1, 0)};
    Header20 h;
    qwrtest::TempDir dir;
    File20 f(h);
    const Bytes list = EncodeSessionList(recs, SessionListLayout::Of(h));
    f.header().close().set(hdr_close::session_list_uoff, f.append(list));
    SetListFields(f.header(), recs, list.size());
    f.header().set_time_range(0, 8, 0, 40);  // the first session should start at 8
    f.header().flush().set(hdr_flush::total_vc_blk_count, 9);
    const std::string path = filetest::Put(dir, "c.qwax", f.build());
    for (bool dbg : {false, true}) {
        SCOPED_TRACE(dbg);
        std::unique_ptr<qwrtest::ScopedEnv> env;
        if (dbg) env = std::make_unique<qwrtest::ScopedEnv>("QWAX_ENV_DBG", "1");
        ListReader r(path);
        const std::string said = Warnings([&] { EXPECT_EQ(r.disk().ReadSList(), 0); });
        const auto s = ListReader::Sessions(r.disk().GetSessionList());
        ASSERT_EQ(s.size(), 3u);
        EXPECT_EQ(X(s[0]->start_xtag), 8u);
        EXPECT_EQ(s[0]->start_vc_blk_idx, 0u);
        EXPECT_EQ(s[0]->close_vc_blk_idx, 1u);
        EXPECT_EQ(s[1]->start_vc_blk_idx, 2u);
        EXPECT_EQ(s[1]->close_vc_blk_idx, 4u);
        EXPECT_EQ(s[2]->start_vc_blk_idx, 5u);
        if (!dbg) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(said,
                      "*WARN* start_vc_blk_idx of the first session is not zero.\n*WARN* Correct it to be zero.\n"
                      "*WARN* start_xtag of the first session is not the same as min xtag in QWAX.\n"
                      "*WARN* correct it to be the same as the one in qwax.\n"
                      "*WARN* start_vc_blk_idx of the session is wrong, correct it.\n"
                      "*WARN* Data in session is not consistent(total_vc_blk_count).\n"
                      "*WARN* wrong: 9, correct: 6.\n");
        }
    }
}

// A split value-change file: its header and list at offset 4096 (2-byte
// counts, absolute times).
void WriteSplit(const std::string& path, unsigned i, const Header20& main, const std::vector<SessionRecord>& recs,
                uint64_t min) {
    VcSplitHeader sh(main.order());
    const Bytes list = EncodeSessionList(recs, SessionListLayout::OfSplit(main));
    const Totals t = Sum(recs);
    sh.part()
        .set(vc_split::session_list_off, 4096)
        .set(vc_split::chain_off, 4096 + list.size())
        .set(vc_split::slist_size, list.size())
        .set(vc_split::total_session_count, recs.size())
        .set(vc_split::total_vc_blk_count, t.vc)
        .set(vc_split::total_vc_chain_blk_count, t.chain)
        .set_xtag(vc_split::min_xtag, static_cast<uint32_t>(min >> 32), static_cast<uint32_t>(min));
    Bytes image = sh.encode();
    image.insert(image.end(), list.begin(), list.end());
    WriteBytes(SplitVcFileName(path, i), image);
}

// With split files the published list is built from the list with the most
// sessions, clipped to the file's time range and filled up to its ends.
TEST(SessionList, SplitFilesAndThePublishedList) {
    Header20 h(2, kReversedOrder);
    h.extend_close().set(hdr_xclose::number_of_vc_qwax, 2);
    const std::vector<SessionRecord> main = {Rec(10, 20, 0, 1, 1), Rec(20, 30, 1, 1, 0)};
    qwrtest::TempDir dir;
    std::string path;
    {
        // The time range 0 .. 35.
        File20 f(h);
        const Bytes list = EncodeSessionList(main, SessionListLayout::Of(h));
        f.header().close().set(hdr_close::session_list_uoff, f.append(list));
        SetListFields(f.header(), main, list.size());
        f.header().set_time_range(0, 0, 0, 35);
        f.header().flush().set(hdr_flush::ds_vc_chain_blk_cnt, 1);  // no start-time repair of the main list
        path = filetest::Put(dir, "m.qwax", f.build());
    }
    const std::vector<SessionRecord> split1 = {Rec(5, 15, 0, 2, 1, 0, 3), Rec(15, 25, 2, 1, 1, 0, 4),
                                               Rec(25, 40, 3, 1, 0, 0, 5)};
    WriteSplit(path, 1, h, split1, 5);
    WriteSplit(path, 2, h, {}, 0);

    ListReader r(path, 2);
    ASSERT_EQ(r.disk().ReadSList(), 0);
    const auto pub = ListReader::Sessions(r.disk().GetSessionList());
    std::vector<std::pair<uint64_t, uint64_t>> got;
    for (const qwrSession* s : pub) got.emplace_back(X(s->start_xtag), X(s->close_xtag));
    EXPECT_EQ(got, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 5}, {5, 15}, {15, 25}, {25, 35}}));
    EXPECT_EQ(r.disk().GetSessionCount(), 4u);
    EXPECT_EQ(r.d().vcl->session_list_is_copy, 1);
    EXPECT_EQ(r.d().vcl->ref_core_session_list, 1);
    EXPECT_EQ(r.disk().GetCoreSessionCount(0), 2u);
    EXPECT_EQ(r.disk().GetCoreSessionCount(1), 3u);
    EXPECT_EQ(r.disk().GetCoreSessionCount(2), 0u);
    // The split file's layouts are its own.
    const qwrData20::VCQwaxBlkData& rec = r.d().vc_qwax_blk_data[0];
    ASSERT_EQ(rec.vc_blk_layouts.read_count, 4u);
    EXPECT_EQ(ListReader::Off(rec.vc_blk_layouts.arr[3]), split1[2].vc_blocks[0].offset);
    EXPECT_EQ(rec.vc_blk_layouts.arr[3].session_idx, 2u);
    EXPECT_EQ(rec.vc_chain_blk_layouts.read_count, 2u);
    EXPECT_EQ(r.d().vc_blk_layouts.read_count, 2u);

    // A damaged split list fails the read.
    const std::string image = qwrtest::ReadFile(SplitVcFileName(path, 1));
    Bytes bad(image.begin(), image.end());
    bad[4096] = 0x0E;
    WriteBytes(SplitVcFileName(path, 1), bad);
    ListReader r2(path, 2);
    EXPECT_EQ(Warnings([&] { EXPECT_EQ(r2.disk().ReadSList(), -1); }), "*WARN* QWAX_CKSUM_SESSION_LIST unmatched.");
}

// No sessions anywhere: an empty list without split files, one session over
// the whole time range with them.
TEST(SessionList, NoSessions) {
    qwrtest::TempDir dir;
    Header20 h;
    h.set_time_range(0, 3, 0, 90);
    const std::string plain = FinishedFile(dir, "p.qwax", h, {});
    {
        ListReader r(plain);
        ASSERT_EQ(r.disk().ReadSList(), 0);
        EXPECT_EQ(r.disk().GetSessionList(), nullptr);
        EXPECT_EQ(r.disk().GetSessionCount(), 0u);
    }
    h.extend_close().set(hdr_xclose::number_of_vc_qwax, 2);
    File20 f(h);
    f.append(Bytes(4, 0));
    const std::string path = filetest::Put(dir, "s.qwax", f.build());
    WriteSplit(path, 1, h, {}, 0);
    WriteSplit(path, 2, h, {}, 0);
    ListReader r(path, 2);
    ASSERT_EQ(r.disk().ReadSList(), 0);
    const auto s = ListReader::Sessions(r.disk().GetSessionList());
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(X(s[0]->start_xtag), 3u);
    EXPECT_EQ(X(s[0]->close_xtag), 90u);
    EXPECT_EQ(s[0]->vc_blk_count, 0u);
}

}  // namespace
