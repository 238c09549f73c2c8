// The redundant block list of finished and growing files, and damaged lists.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "decode/vclists_test_util.h"

namespace {

using namespace qwaxgen;
using vcltest::ListReader;
using vcltest::Warnings;

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

Ranges Read(ListReader& r) {
    Ranges v;
    uint32_t n = 0;
    for (const qwrRedundantBlk* b = r.disk().GetRedundantBlkList(); b != nullptr; b = b->next, ++n)
        v.emplace_back(b->first, b->last);
    EXPECT_EQ(n, r.d().vcl->rlist_count);
    return v;
}

// A finished file with the list bytes at the close part's offset.
std::string Finished(const qwrtest::TempDir& dir, const std::string& name, uint32_t order, const Bytes& list) {
    File20 f(Header20(2, order));
    f.header().close().set(hdr_close::rlist_file_uoff, f.append(list));
    f.header().flush().set(hdr_flush::dumplmt_size, list.size());
    return filetest::Put(dir, name, f.build());
}

// FF, 2, (3, 5), (9, 9) in every byte order, finished and growing.
TEST(RedundantList, TwoRangesInFileOrder) {
    const Ranges ranges = {{3, 5}, {9, 9}};
    for (uint32_t order : {kHostOrder, kHalfSwapOrder, kReversedOrder}) {
        SCOPED_TRACE(order);
        qwrtest::TempDir dir;
        const Bytes list = EncodeRedundantList(ranges, order);
        ListReader fin(Finished(dir, "f.qwax", order, list));
        ASSERT_EQ(fin.disk().ReadRList(), 0);
        EXPECT_EQ(Read(fin), ranges);

        Header20 h(2, order);
        h.set_live(1, false);
        h.flush().set(hdr_flush::dumplmt_size, list.size());
        const std::string path = filetest::Put(dir, "l.qwax", File20(h).build());
        WriteCompanion(path, kRListSuffix, h, list);
        ListReader live(path);
        ASSERT_EQ(live.disk().ReadRList(), 0);
        EXPECT_EQ(Read(live), ranges);
        // The writer replaces the list: the new one replaces the old.
        WriteCompanion(path, kRListSuffix, h, EncodeRedundantList({{1, 2}}, order));
        ASSERT_EQ(live.disk().ReadRList(), 0);
        EXPECT_EQ(Read(live), (Ranges{{1, 2}}));
    }
}

// The list in memory after reads of changed files: a header without a list
// keeps it, a bad marker or a truncated list fails and keeps it, a count of
// 0 empties it.
TEST(RedundantList, FailuresKeepTheListRead) {
    const Ranges ranges = {{3, 5}, {9, 9}};
    struct Row {
        const char* name;
        Bytes list;
        bool no_list;     // flush word 108 = 0
        qwaxRC rc;
        bool invalid;     // the reader data is marked unusable
        Ranges after;
    };
    Bytes truncated = EncodeRedundantList({{1, 1}, {2, 2}, {4, 4}}, kHostOrder);
    truncated.resize(truncated.size() - 3);
    const std::vector<Row> rows = {
        {"no list", {}, true, 0, false, ranges},
        {"bad marker", EncodeRedundantList({{1, 1}}, kHostOrder, std::nullopt, 0xFE), false, -1, true, ranges},
        {"truncated", truncated, false, -1, false, ranges},
        {"count beyond the file", EncodeRedundantList({{1, 1}}, kHostOrder, 0xFFFFFFFFu), false, -1, false, ranges},
        {"marker only", Bytes{0xFF}, false, -1, false, ranges},
        {"count 0", EncodeRedundantList({}, kHostOrder), false, 0, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qwrtest::TempDir dir;
        const std::string path = Finished(dir, "f.qwax", kHostOrder, EncodeRedundantList(ranges, kHostOrder));
        ListReader r(path);
        ASSERT_EQ(r.disk().ReadRList(), 0);
        // The file changes on disk; the header in memory says where the list is.
        File20 f{Header20()};
        const uint64_t at = f.append(row.list.empty() ? Bytes{0} : row.list);
        r.d().close_hdr.rlist_file_uoff = qwaxOffFromU64(at, QWR_ENDIAN_LITTLE);
        r.d().flush_hdr.dumplmt_size = row.no_list ? 0 : 1;
        filetest::Put(dir, "f.qwax", f.build());
        Warnings([&] { EXPECT_EQ(r.disk().ReadRList(), row.rc); });
        EXPECT_EQ(Read(r), row.after);
        EXPECT_EQ(r.d().validity, row.invalid ? QWR_D20_CORRUPTED : QWR_D20_VALID);
    }
}

// Every cut of a list fails cleanly.
TEST(RedundantList, EveryTruncation) {
    const Bytes list = EncodeRedundantList({{3, 5}, {9, 9}, {12, 20}}, kReversedOrder);
    for (size_t n = 1; n < list.size(); ++n) {
        qwrtest::TempDir dir;
        ListReader r(Finished(dir, "t.qwax", kReversedOrder, Bytes(list.begin(), list.begin() + n)));
        Warnings([&] { EXPECT_EQ(r.disk().ReadRList(), -1) << n; });
        EXPECT_EQ(r.disk().GetRedundantBlkList(), nullptr);
    }
}

}  // namespace
