// String areas: plain and compressed, split across read chunks and blocks,
// growing companions, split value-change files, lookups by index, the count
// limit and interning.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/vclists_test_util.h"
#include "file/scanbuf.h"

namespace {

using namespace qwaxgen;
using vcltest::ListReader;
using vcltest::Warnings;

// A finished file holding the strings.
std::string StringFile(const qwrtest::TempDir& dir, Header20 h, const std::vector<std::string>& strings,
                       VcFileOptions opts = VcFileOptions(), uint32_t count = 0xFFFFFFFFu) {
    File20 file(std::move(h));
    VcFileBuilder b(file, opts);
    for (const std::string& s : strings) b.add_string(s);
    b.finish();
    if (count != 0xFFFFFFFFu) file.header().flush().set(hdr_flush::str_count_str_file, count);
    return filetest::Put(dir, "s.qwax", file.build());
}

std::vector<std::string> Stored(ListReader& r, unsigned file = 0) {
    std::vector<std::string> v;
    char** arr = r.disk().GetStrVCArr(file);
    for (uint32_t i = 0; i < r.disk().GetStrVCArrSize(file); ++i) v.emplace_back(arr[i]);
    return v;
}

// Plain areas with and without the prefix; a second read does nothing;
// lookups by index inside and outside the array.
TEST(StringValues, PlainAreaAndLookupByIndex) {
    for (uint32_t checkpoint : {8u, 7u}) {
        SCOPED_TRACE(checkpoint);
        Header20 h(2, checkpoint == 8 ? kHostOrder : kReversedOrder);
        h.fixed().set(hdr_fixed::checkpoint, checkpoint);
        qwrtest::TempDir dir;
        ListReader r(StringFile(dir, h, {"ab", "c"}));
        EXPECT_EQ(r.d().flush_hdr.size_str_file, checkpoint == 8 ? 13u : 5u);
        EXPECT_TRUE(r.disk().ExistStringTypeVC());
        ASSERT_EQ(r.disk().ReadStringTypeVC(), 0);
        EXPECT_EQ(Stored(r), (std::vector<std::string>{"ab", "c"}));
        EXPECT_EQ(r.d().vcl->strings.read_pos, r.d().flush_hdr.size_str_file);
        ASSERT_EQ(r.disk().ReadStringTypeVC(), 0);
        EXPECT_EQ(r.disk().GetStrVCArrSize(0), 2u);
        EXPECT_EQ(r.disk().GetMaxStrVCLen(), 2u);
        EXPECT_EQ(r.d().str_values, r.disk().GetStrVCArr(0));
        EXPECT_EQ(r.d().str_count, 2u);

        EXPECT_EQ(Warnings([&] { EXPECT_FALSE(r.disk().DoesIdxOverStrArrSize(1, 0)); }), "");
        EXPECT_EQ(Warnings([&] { EXPECT_TRUE(r.disk().DoesIdxOverStrArrSize(2, 0)); }),
                  "*WARN* string vc idx(2) is larger than str array size(2)\n");
        EXPECT_EQ(Warnings([&] { EXPECT_TRUE(r.disk().DoesIdxOverStrArrSize(-1, 0)); }),
                  "*WARN* string vc idx(-1) is larger than str array size(2)\n");
        EXPECT_EQ(Warnings([&] { EXPECT_TRUE(r.disk().DoesIdxOverStrArrSize(0, 3)); }),
                  "*WARN* string vc idx(0) is larger than str array size(0)\n");
        EXPECT_EQ(r.disk().GetStrVCArr(3), nullptr);
    }
    qwrtest::TempDir dir;
    File20 none{Header20()};
    none.append(Bytes(4, 0));
    ListReader r(filetest::Put(dir, "n.qwax", none.build()));
    EXPECT_FALSE(r.disk().ExistStringTypeVC());
    EXPECT_EQ(r.disk().ReadStringTypeVC(), 0);
    EXPECT_EQ(r.disk().GetStrVCArrSize(0), 0u);
}

// One string fills the first read chunk exactly; the next starts a chunk and
// spans three more: each is stored whole, once, at its index.
TEST(StringValues, StringsAcrossReadChunks) {
    const std::string fill(QWR_SBUF_DATA_SIZE - 1, 'a');
    std::string wide(2 * QWR_SBUF_DATA_SIZE + 5, 'b');
    for (size_t i = 0; i < wide.size(); i += 4099) wide[i] = static_cast<char>('c' + i % 20);
    qwrtest::TempDir dir;
    ListReader r(StringFile(dir, Header20(), {fill, wide, "tail"}));
    ASSERT_EQ(r.disk().ReadStringTypeVC(), 0);
    const std::vector<std::string> got = Stored(r);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0] == fill);
    EXPECT_TRUE(got[1] == wide);
    EXPECT_EQ(got[2], "tail");
    EXPECT_EQ(r.disk().GetMaxStrVCLen(), wide.size());
}

// Compressed areas cut into small blocks: strings that cross blocks are
// joined; a read that starts behind some blocks passes them over.
TEST(StringValues, CompressedAreaAcrossBlocks) {
    const std::vector<std::string> strings = {"alpha", "beta", "a string of some length", "d", ""};
    for (unsigned config : {0u, 9u}) {
        SCOPED_TRACE(config);
        Header20 h(2, kHalfSwapOrder);
        h.fixed().set(hdr_fixed::blk_config_num, config);
        VcFileOptions o;
        o.compress_side_data = true;
        o.side_piece = 4;
        qwrtest::TempDir dir;
        const std::string path = StringFile(dir, h, strings, o);
        ListReader r(path);
        ASSERT_EQ(r.disk().ReadStringTypeVC(), 0);
        EXPECT_EQ(Stored(r), strings);

        // A reader that has consumed "alpha" and "beta" already (8 + 11 bytes).
        ListReader late(path);
        late.d().vcl->strings.read_pos = 19;
        late.d().flush_hdr.str_count_str_file = 3;
        ASSERT_EQ(late.disk().ReadCompressedStrFileVC(), 0);
        EXPECT_EQ(Stored(late), (std::vector<std::string>{"a string of some length", "d", ""}));
    }
}

// Every damaged byte of a compressed area reads or fails cleanly.
TEST(StringValues, DamagedCompressedArea) {
    Header20 h;
    h.fixed().set(hdr_fixed::blk_config_num, 9);  // checksums
    VcFileOptions o;
    o.compress_side_data = true;
    o.side_piece = 6;
    qwrtest::TempDir dir;
    const std::string path = StringFile(dir, h, {"one", "two", "three"}, o);
    const std::string image = qwrtest::ReadFile(path);
    ListReader probe(path);
    const uint64_t at = qwaxOffToU64(probe.d().close_hdr.string_file_uoff, QWR_ENDIAN_LITTLE);
    for (size_t i = at + 8; i < image.size(); ++i) {
        std::string b = image;
        b[i] = static_cast<char>(b[i] ^ 0x5A);
        const std::string p = filetest::PutText(dir, "x.qwax", b);
        ListReader r(p);
        qwaxRC rc = 0;
        Warnings([&] { rc = r.disk().ReadStringTypeVC(); });
        EXPECT_TRUE(rc == 0 || rc == -1) << i;
        EXPECT_LE(r.disk().GetStrVCArrSize(0), 3u);
    }
}

// An area with more strings than the header counts: the extra one is
// refused; later reads neither store it nor store the others twice.
TEST(StringValues, CountLimitAndResume) {
    qwrtest::TempDir dir;
    ListReader r(StringFile(dir, Header20(), {"x", "yy", "zzz"}, VcFileOptions(), 2));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Warnings([&] { EXPECT_EQ(r.disk().ReadStringTypeVC(), -1); }),
                  "*WARN* curr_idx_str_vc_arr can't > string count_str_file in BuildOneString().\n");
        EXPECT_EQ(Stored(r), (std::vector<std::string>{"x", "yy"}));
    }
    r.d().flush_hdr.str_count_str_file = 3;
    ASSERT_EQ(r.disk().ReadStringTypeVC(), 0);
    EXPECT_EQ(Stored(r), (std::vector<std::string>{"x", "yy", "zzz"}));
}

// A growing ".str" companion: a string the writer has not ended yet is read
// when it is complete; nothing is stored twice.
TEST(StringValues, GrowingCompanion) {
    Header20 h(2, kReversedOrder);
    h.set_live(1, false);
    h.flush().set(hdr_flush::size_str_file, 8 + 7).set(hdr_flush::str_count_str_file, 4);
    qwrtest::TempDir dir;
    const std::string path = filetest::Put(dir, "l.qwax", File20(h).build());
    WriteCompanion(path, kStrSuffix, h, Bytes{'x', 0, 'y', 0, 'z', 'z', '!'});
    ListReader r(path);
    ASSERT_EQ(r.disk().ReadStringTypeVC(), 0);
    EXPECT_EQ(Stored(r), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(r.d().vcl->strings.read_pos, 12u);

    WriteCompanion(path, kStrSuffix, h, Bytes{'x', 0, 'y', 0, 'z', 'z', '!', 0, 'w', 0});
    r.d().flush_hdr.size_str_file = 8 + 10;
    ASSERT_EQ(r.disk().ReadStringTypeVC(), 0);
    EXPECT_EQ(Stored(r), (std::vector<std::string>{"x", "y", "zz!", "w"}));
    EXPECT_EQ(r.d().vcl->strings.read_pos, 18u);

    // A companion of another file is refused.
    Header20 other = h;
    other.fixed().set(hdr_fixed::birth_time, 99);
    WriteCompanion(path, kStrSuffix, other, Bytes{'x', 0, 'y', 0, 'z', 'z', '!', 0, 'w', 0, 'v', 0});
    r.d().flush_hdr.size_str_file = 8 + 12;
    EXPECT_NE(Warnings([&] { EXPECT_EQ(r.disk().ReadStringTypeVC(), -1); }), "");
    EXPECT_EQ(r.disk().GetStrVCArrSize(0), 4u);
}

// A split value-change file's own area (its prefix skipped too), read before
// the data file's.
TEST(StringValues, SplitFileArea) {
    Header20 h;
    h.extend_close().set(hdr_xclose::number_of_vc_qwax, 1);
    qwrtest::TempDir dir;
    const std::string path = StringFile(dir, h, {"main"});
    VcSplitHeader sh;
    const Bytes area = EncodeStringArea({"s0", "s1"}, CompanionPrefixOf(h), kHostOrder);
    sh.part()
        .set(vc_split::start_off_str_file, 4096)
        .set(vc_split::size_str_file, area.size())
        .set(vc_split::str_count_str_file, 2);
    Bytes image = sh.encode();
    image.insert(image.end(), area.begin(), area.end());
    WriteBytes(SplitVcFileName(path, 1), image);

    ListReader r(path, 1);
    EXPECT_TRUE(r.disk().ExistStringTypeVC());
    ASSERT_EQ(r.disk().ReadStringTypeVC(), 0);
    EXPECT_EQ(Stored(r, 1), (std::vector<std::string>{"s0", "s1"}));
    EXPECT_EQ(Stored(r, 0), (std::vector<std::string>{"main"}));
    EXPECT_FALSE(r.disk().DoesIdxOverStrArrSize(1, 1));
    EXPECT_EQ(Warnings([&] { EXPECT_TRUE(r.disk().DoesIdxOverStrArrSize(2, 1)); }),
              "*WARN* string vc idx(2) is larger than str array size(2)\n");
}

// Interning: a text gets one index however often it is interned, the file's
// own strings included.
TEST(StringValues, Interning) {
    qwrtest::TempDir dir;
    ListReader r(StringFile(dir, Header20(), {"on", "off", "on"}));
    ASSERT_EQ(r.disk().ReadStringTypeVC(), 0);
    unsigned idx = 0;
    char off[] = "off", on[] = "on", q[] = "q";
    ASSERT_EQ(r.disk().CreateOneStringInStrHT(off, idx), 0);
    EXPECT_EQ(idx, 1u);
    ASSERT_EQ(r.disk().CreateOneStringInStrHT(on, idx), 0);
    EXPECT_EQ(idx, 0u);
    ASSERT_EQ(r.disk().CreateOneStringInStrHT(q, idx), 0);
    EXPECT_EQ(idx, 3u);
    ASSERT_EQ(r.disk().CreateOneStringInStrHT(q, idx), 0);
    EXPECT_EQ(idx, 3u);
    EXPECT_EQ(Stored(r), (std::vector<std::string>{"on", "off", "on", "q"}));
    EXPECT_EQ(r.d().flush_hdr.str_count_str_file, 4u);
    // Many new texts: the array and the hash grow.
    for (int i = 0; i < 5000; ++i) {
        std::string t = "t" + std::to_string(i);
        ASSERT_EQ(r.disk().CreateOneStringInStrHT(t.data(), idx), 0);
        EXPECT_EQ(idx, 4u + i);
    }
    std::string again = "t4321";
    ASSERT_EQ(r.disk().CreateOneStringInStrHT(again.data(), idx), 0);
    EXPECT_EQ(idx, 4u + 4321);
}

}  // namespace
