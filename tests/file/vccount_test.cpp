// The value-change count table in its three stored forms, damaged tables,
// and the companion files of a file still being written.
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_util.h"
#include "query_test_util.h"
#include "sys/qwaxoff.h"

namespace {

using namespace qwaxgen;
using filetest::Put;
using querytest::kOrders;
using querytest::Warnings;

// A finished file whose count table holds `table` (the stored bytes, from
// the leading word on) and whose header declares maxIdcode.
std::string CountFile(const qwrtest::TempDir& dir, const std::string& name, uint32_t order, bool packed,
                      const Bytes& table, uint32_t maxIdcode, uint8_t method = 0, bool twoStage = false) {
    // The file's compression settings and the bytes in `table` are independent here, so a caller
    // can declare a method the table was not encoded with, or a maxIdcode the table does not
    // cover. The damaged-table rows rely on that.
    File20 file(Header20(2, order));
    Header20& h = file.header();
    h.fixed()
        .set(hdr_fixed::has_var_vc_count, 1)
        .set(hdr_fixed::vc_count_is_8b, packed ? 1 : 0)
        .set(hdr_fixed::compression_method, method)
        .set(hdr_fixed::double_cmp, twoStage ? 1 : 0);
    h.flush().set(hdr_flush::max_var_idcode, maxIdcode);
    // The table's offset is known only once it has been appended, so the close header is filled in
    // afterwards. `h` refers to the header inside `file`, so this late change still reaches
    // build().
    const uint64_t at = file.append(table);
    h.close().set(hdr_close::vc_count_uoff, at);
    return Put(dir, name, file.build());
}

std::vector<uint64_t> TableOf(qwrDisk& d, uint32_t maxIdcode) {
    // 0xDEAD fills the buffer so that an entry the call leaves unwritten differs from the expected
    // count instead of passing as a zero. The size is computed in 64 bits because maxIdcode + 1
    // would wrap to 0 for 0xFFFFFFFF.
    std::vector<uint64_t> out(uint64_t{maxIdcode} + 1, 0xDEAD);
    EXPECT_EQ(d.GetVCCountListFromFileHeader(0, maxIdcode, out.data()), 0);
    return out;
}

TEST(VCCountTable, FourByteCountsAreWidened) {
    // 0xFFFFFFFF and 0x80000000 have the top bit set, so widening them with a sign would give a
    // huge 64-bit value. 0x01020304 has four different bytes, so a wrong byte order cannot go
    // unnoticed.
    const std::vector<uint64_t> counts = {0, 1, 2, 0xFFFFFFFF, 0x80000000, 5, 6, 0x01020304, 8, 9};
    for (auto [oname, order] : kOrders) {
        SCOPED_TRACE(oname);
        qwrtest::TempDir dir;
        filetest::OpenedFile f(CountFile(dir, "c.qwax", order, false, EncodeVcCounts4(counts, order), 9));
        ASSERT_EQ(f.disk.LoadVCCount(), 0);
        EXPECT_EQ(TableOf(f.disk, 9), counts);
        // The length counts entries, not the highest idcode: idcodes 0 to 9 make 10.
        EXPECT_EQ(f.data().svc.vc_count_len, 10u);
    }
}

TEST(VCCountTable, PackedCountsByControlByte) {
    // Widths 1, 2, 4 and 8 bytes for the first group: control byte 0xE4.
    std::vector<uint64_t> counts = {5, 300, 70000, (uint64_t{1} << 40) + 7};
    // Each count takes two bits of the control byte, the first count in the lowest bits, and the
    // code is the power of two of its width. Here 5, 300, 70000 and 2^40 + 7 give codes 0, 1, 2
    // and 3, so 0 + (1 << 2) + (2 << 4) + (3 << 6) = 0xE4.
    ASSERT_EQ(EncodeVcCountGroups(counts, kHostOrder)[0], 0xE4);
    // With these the table has 41 counts: ten full groups of four and one count left over. The
    // cubes also mix widths, from 0 in one byte over 977 in two to 122125 (i = 5) in four.
    for (uint64_t i = 0; i < 37; ++i) counts.push_back(i * i * i * 977);  // an unfinished last group
    const uint32_t maxIdcode = static_cast<uint32_t>(counts.size() - 1);

    struct Row {
        const char* what;
        uint8_t method;
        bool twoStage;
        // 0 puts the whole table into one block. Other values split it: 41 counts make 11 groups,
        // so three groups per block give blocks of 3, 3, 3 and 2 groups, and the reader has to
        // carry on across block ends.
        size_t groupsPerBlock;
    };
    const Row rows[] = {
        {"LZO1B, one block", 0, false, 0},  {"LZO1X, a group per block", 1, false, 1},
        {"zlib, three groups per block", 2, false, 3}, {"zstd", 3, false, 2},
        {"two-stage zlib", 2, true, 4},
    };
    for (const Row& r : rows) {
        for (auto [oname, order] : kOrders) {
            SCOPED_TRACE(std::string(r.what) + ", " + oname);
            qwrtest::TempDir dir;
            // Order, method and stage count go both into the encoding and into the header below.
            // The two must agree, since the header is where the reader learns how the blocks were
            // made.
            const Bytes table = EncodeVcCountsPacked(counts, order, VcCountBlockSpec(r.method, r.twoStage), r.groupsPerBlock);
            filetest::OpenedFile f(CountFile(dir, "p.qwax", order, true, table, maxIdcode, r.method, r.twoStage));
            ASSERT_EQ(f.disk.LoadVCCount(), 0);
            EXPECT_EQ(TableOf(f.disk, maxIdcode), counts);
            EXPECT_EQ(f.data().svc.vcc_cmp, nullptr);  // the decompression object lives for the read only
        }
    }
}

TEST(VCCountTable, Queries) {
    qwrtest::TempDir dir;
    const std::vector<uint64_t> counts = {10, 11, 12, 13};
    filetest::OpenedFile f(CountFile(dir, "q.qwax", kHostOrder, false, EncodeVcCounts4(counts, kHostOrder), 3));
    qwrDisk& d = f.disk;
    // 99 is a value no count in this table has, so the check after the failed query shows that a
    // failure sets the result to 0 and does not leave it alone.
    uint64_t c = 99;
    EXPECT_EQ(Warnings([&] { EXPECT_EQ(d.GetVCCountFromFileHeader(1, c), -1); }),
              "*WARN* You should call API LoadVCCount() first.\n");
    EXPECT_EQ(c, 0u);
    ASSERT_EQ(d.LoadVCCount(), 0);
    EXPECT_EQ(d.GetVCCountFromFileHeader(3, c), 0);
    EXPECT_EQ(c, 13u);
    c = 99;
    // The idcode 4 is one past the highest, 3. Both ends of the range are refused, here and with
    // -1 below.
    EXPECT_EQ(d.GetVCCountFromFileHeader(4, c), -1);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(d.GetVCCountFromFileHeader(-1, c), -1);

    uint64_t one[1] = {0};
    // Both bounds of the range are included, so 2 to 2 yields one count and a buffer of one
    // element is enough.
    EXPECT_EQ(d.GetVCCountListFromFileHeader(2, 2, one), 0);
    EXPECT_EQ(one[0], 12u);
    uint64_t two[2];
    // Three ranges are refused as a whole: one starting below 0, one ending past the last idcode,
    // and one whose bounds are reversed. `two` stays uninitialized because nothing reads it
    // afterwards.
    EXPECT_EQ(d.GetVCCountListFromFileHeader(-1, 0, two), -1);
    EXPECT_EQ(d.GetVCCountListFromFileHeader(3, 4, two), -1);
    EXPECT_EQ(d.GetVCCountListFromFileHeader(2, 1, two), -1);

    // Loading again replaces the table.
    ASSERT_EQ(d.LoadVCCount(), 0);
    EXPECT_EQ(d.GetVCCountFromFileHeader(0, c), 0);
    EXPECT_EQ(c, 10u);
    EXPECT_EQ(d.UnloadVCCount(), 0);
    EXPECT_EQ(f.data().svc.vc_count, nullptr);
    EXPECT_EQ(Warnings([&] { EXPECT_EQ(d.GetVCCountFromFileHeader(0, c), -1); }),
              "*WARN* You should call API LoadVCCount() first.\n");

    // The maximum count, with its high word in the 8-byte form.
    f.data().flush_hdr.max_var_vc_count = 7;
    f.data().flush_hdr.max_var_vc_count_hi = 1;
    EXPECT_EQ(d.GetMaxVCCount(c), 0);
    EXPECT_EQ(c, 7u);
    f.data().fixed_hdr.vc_count_is_8b = 1;
    EXPECT_EQ(d.GetMaxVCCount(c), 0);
    EXPECT_EQ(c, 0x100000007ull);
    // A file that keeps no counts.
    f.data().fixed_hdr.has_var_vc_count = 0;
    // With the flag cleared, both the maximum and the load fail, although the file on disk still
    // holds a table.
    EXPECT_EQ(d.GetMaxVCCount(c), -1);
    EXPECT_EQ(d.LoadVCCount(), -1);
}

// Damaged tables fail the load with nothing kept, and the header's maximum
// idcode never sizes an allocation by itself.
TEST(VCCountTable, DamagedTables) {
    // Eight counts cover idcodes 0 to 7. Rows that pass 7 as the highest idcode are therefore
    // consistent in that respect and fail for the reason they name, while the first row passes 8
    // to be one count short.
    const std::vector<uint64_t> counts = {1, 2, 3, 4, 5, 6, 7, 8};
    const BlockSpec zlib = VcCountBlockSpec(2, false);
    struct Row {
        const char* what;
        // A function and not a path, because the temporary directory is created anew for each row
        // in the loop below. The lambdas capture `counts` and `zlib` by reference, and both
        // outlive the rows.
        std::function<std::string(const qwrtest::TempDir&)> make;
        std::string warning;  // "" : none expected
    };
    const Row rows[] = {
        {"4-byte counts shorter than the header says",
         [&](const qwrtest::TempDir& d) { return CountFile(d, "a", kHostOrder, false, EncodeVcCounts4(counts, kHostOrder), 8); },
         ""},
        {"4-byte counts of an implausible idcode space",
         [&](const qwrtest::TempDir& d) {
             // This idcode space would need 4294967295 entries, about 32 GiB at 8 bytes each,
             // while the stored table is 32 bytes long. The load has to notice the mismatch before
             // it reserves memory.
             return CountFile(d, "b", kHostOrder, false, EncodeVcCounts4(counts, kHostOrder), 0xFFFFFFFE);
         },
         ""},
        {"table offset beyond the file",
         [&](const qwrtest::TempDir& d) {
             File20 file(Header20(2));
             file.header().fixed().set(hdr_fixed::has_var_vc_count, 1);
             file.header().flush().set(hdr_flush::max_var_idcode, 3);
             // No table is appended at all, so the offset points far past a file that holds little
             // more than its header.
             file.header().close().set(hdr_close::vc_count_uoff, 1 << 30);
             return Put(d, "c", file.build());
         },
         ""},
        {"packed counts of an implausible idcode space",
         [&](const qwrtest::TempDir& d) {
             return CountFile(d, "d", kReversedOrder, true, EncodeVcCountsPacked(counts, kReversedOrder, zlib), 0xFFFFFFFE, 2);
         },
         ""},
        {"packed block longer than the work buffer",
         [&](const qwrtest::TempDir& d) {
             ByteWriter w(kHostOrder);
             // The first word is the number of counts, the second the stored size of the first
             // block. 0x200001 is one byte more than 2 MiB, and no block bytes follow, so the size
             // itself must be refused.
             w.word(8).word(0x200001);
             return CountFile(d, "e", kHostOrder, true, w.take(), 7, 2);
         },
         ""},
        {"packed block that does not decompress",
         [&](const qwrtest::TempDir& d) {
             Bytes t = EncodeVcCountsPacked(counts, kHostOrder, zlib);
             // The first ten bytes stay intact: the two leading words and two bytes of the block.
             // The reader thus accepts the count and the block size and fails in the
             // decompression, which is the warning expected below.
             for (size_t i = 10; i < t.size(); ++i) t[i] ^= 0x5A;
             return CountFile(d, "f", kHostOrder, true, t, 7, 2);
         },
         "*WARN* Failed to decompress one block.\n"},
        {"packed group cut by the end of its block",
         [&](const qwrtest::TempDir& d) {
             // The control byte 0xFF asks for 4 * 8 = 32 bytes of counts, but five follow. The
             // block itself is compressed correctly, so decompression succeeds and the group
             // reader has to catch the shortage.
             const Bytes raw = {0xFF, 1, 2, 3, 4, 5};  // four 8-byte counts announced
             const Bytes stored = EncodeBlock(zlib, raw);
             ByteWriter w(kHostOrder);
             w.word(4).word(static_cast<uint32_t>(stored.size())).bytes(stored);
             return CountFile(d, "g", kHostOrder, true, w.take(), 3, 2);
         },
         ""},
        {"packed counts with an unknown method",
         [&](const qwrtest::TempDir& d) {
             // The block is valid zlib data; the header alone declares method 9, which is outside
             // the methods 0 to 3 used in the packed test.
             return CountFile(d, "h", kHostOrder, true, EncodeVcCountsPacked(counts, kHostOrder, zlib), 7, 9);
         },
         "*WARN* Failed to decompress one block.\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        qwrtest::TempDir dir;
        filetest::OpenedFile f(r.make(dir));
        const std::string said = Warnings([&] { EXPECT_EQ(f.disk.LoadVCCount(), -1); });
        if (!r.warning.empty()) {
            EXPECT_EQ(said, r.warning);
        }
        EXPECT_EQ(f.data().svc.vc_count, nullptr);
        EXPECT_FALSE(f.data().svc.vc_count_loaded);
    }
}

TEST(VCCountTable, BlockDecompressionIntoASmallBuffer) {
    qwrtest::TempDir dir;
    // Every count needs four bytes, so a group is one control byte and 16 bytes of counts. The 64
    // counts make 16 groups, 272 bytes once decompressed, which exceeds the 64-byte buffer below.
    const std::vector<uint64_t> counts(64, 0x12345678);
    const Bytes table = EncodeVcCountsPacked(counts, kHostOrder, VcCountBlockSpec(2, false));
    filetest::OpenedFile f(CountFile(dir, "s.qwax", kHostOrder, true, table, 63, 2));
    const int fd = f.data().data_fd;
    // The added 4 skips the leading word with the number of counts, so the position is that of the
    // first block's size word.
    const int64_t at = qwaxOffToOffT(f.data().close_hdr.vc_count_uoff, 1) + 4;
    char buf[64];
    uint32_t len = 7;
    // The block is read from the descriptor's current position. The failed call may have moved it,
    // so the seek is repeated before the second attempt.
    ASSERT_EQ(vfdLseek(fd, at, SEEK_SET), at);
    EXPECT_EQ(Warnings([&] { EXPECT_EQ(f.disk.DecompressOneVCCountBlk(buf, sizeof buf, &len), -1); }),
              "*WARN* The decompressed vc count block size larger than buffer.\n");
    EXPECT_EQ(len, 0u);
    std::vector<char> big(0x200000);
    ASSERT_EQ(vfdLseek(fd, at, SEEK_SET), at);
    ASSERT_EQ(f.disk.DecompressOneVCCountBlk(big.data(), static_cast<uint32_t>(big.size()), &len), 0);
    EXPECT_EQ(len, 16u * (1 + 4 * 4));
    // 0xAA is 10 10 10 10 in bits: width code 2, four bytes, for all four counts. The cast is
    // needed because plain char may be signed and would then compare as a negative number.
    EXPECT_EQ(static_cast<uint8_t>(big[0]), 0xAA);
}

// ---- files still being written -----------------------------------------------------

Header20 LiveHeader(uint32_t order, uint32_t checkpoint, bool eight, uint32_t maxIdcode) {
    Header20 h(2, order);
    h.fixed()
        .set(hdr_fixed::checkpoint, checkpoint)
        .set(hdr_fixed::has_var_vc_count, 1)
        .set(hdr_fixed::vc_count_is_8b, eight ? 1 : 0);
    h.flush().set(hdr_flush::max_var_idcode, maxIdcode);
    // The first argument becomes the file status: 2 marks the file as still being written, and
    // OpeningByType passes 0 to turn the same header into that of a finished file.
    h.set_live(2, false);
    return h;
}

TEST(VCCountTable, CompanionFileOfAFileBeingWritten) {
    struct Row {
        const char* what;
        uint32_t order, checkpoint;
        bool eight;
        std::vector<uint64_t> stored;  // counts the companion holds
        uint32_t maxIdcode;
    };
    const Row rows[] = {
        {"8-byte counts, reversed order", kReversedOrder, 68, true, {1, 0x100000002ull, 3, 4}, 3},
        {"4-byte counts, half order", kHalfSwapOrder, 68, false, {7, 0xFFFFFFFF, 9}, 2},
        {"fewer counts than idcodes", kHostOrder, 68, true, {5, 6}, 5},
        {"no birth-time prefix below checkpoint 8", kReversedOrder, 7, false, {1, 2, 3}, 2},
        {"only the birth time", kHostOrder, 68, true, {}, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        qwrtest::TempDir dir;
        const Header20 h = LiveHeader(r.order, r.checkpoint, r.eight, r.maxIdcode);
        const std::string path = Put(dir, "live.qwax", h.encode());
        // From checkpoint 8 on, the companion starts with the birth time of its main file. The row
        // with checkpoint 7 is written without it, so its counts begin at the first byte.
        const bool prefix = r.checkpoint >= 8;
        WriteCompanion(path, ".vcc", h, r.stored.empty() ? Bytes{} : EncodeVcCountsLive(r.stored, r.order, r.eight),
                       prefix);
        filetest::OpenedFile f(path);
        ASSERT_EQ(f.disk.LoadVCCount(), 0);
        // Idcodes the companion has no count for yet read as 0. With {5, 6} stored and a highest
        // idcode of 5, the expected list is {5, 6, 0, 0, 0, 0}.
        std::vector<uint64_t> want = r.stored;
        want.resize(r.maxIdcode + 1, 0);
        EXPECT_EQ(TableOf(f.disk, r.maxIdcode), want);
        // The table length may not exceed what the companion stored, yet the query above succeeds
        // up to maxIdcode. The zeros for missing idcodes are therefore not counted as loaded
        // entries.
        EXPECT_LE(f.data().svc.vc_count_len, r.stored.size());
    }
}

TEST(VCCountTable, CompanionOfAnotherFileIsRefused) {
    qwrtest::TempDir dir;
    Header20 h = LiveHeader(kHostOrder, 68, true, 1);
    const std::string path = Put(dir, "live.qwax", h.encode());
    // `other` differs from `h` in the birth time alone, so the refusal can come from nothing but
    // the prefix of the companion.
    Header20 other = h;
    other.fixed().set(hdr_fixed::birth_time, 0x65A1B2C4);
    WriteCompanion(path, ".vcc", other, EncodeVcCountsLive({1, 2}, kHostOrder, true));
    filetest::OpenedFile f(path);
    EXPECT_EQ(Warnings([&] { EXPECT_EQ(f.disk.LoadVCCount(), -1); }),
              "*WARN* Birth time checking error.\n*WARN* " + path + ".vcc have been overwritten.\n");
    // The mismatch does more than fail the load: it marks the open file itself as overwritten. The
    // missing companion further down must not do that, and leaves the file valid.
    EXPECT_EQ(f.data().validity, QWR_D20_OVERWRITTEN);
    EXPECT_FALSE(f.data().svc.vc_count_loaded);

    // A companion the writer has not created yet counts nothing.
    qwrtest::TempDir dir2;
    const std::string path2 = Put(dir2, "live.qwax", h.encode());
    filetest::OpenedFile g(path2);
    ASSERT_EQ(g.disk.LoadVCCount(), 0);
    EXPECT_EQ(TableOf(g.disk, 1), (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(g.data().validity, QWR_D20_VALID);
}

TEST(CompanionFiles, OpeningByType) {
    qwrtest::TempDir dir;
    Header20 h = LiveHeader(kHostOrder, 68, false, 1);
    const std::string path = Put(dir, "live.qwax", h.encode());
    WriteCompanion(path, ".chain", h, Bytes{1, 2, 3});
    filetest::OpenedFile f(path);
    qwrDisk& d = f.disk;
    EXPECT_STREQ(qwaxTemporalFileSuffix(QWAX_TMP_RELAY_POINT), ".relay_point");
    EXPECT_EQ(qwaxTemporalFileSuffix(9), nullptr);
    EXPECT_EQ(qwaxTemporalFileSuffix(35), nullptr);

    ASSERT_EQ(d.OpenXXXTmpFile(QWAX_TMP_CHAIN, 0), 0);
    // Descriptors are kept in a slot per type. The second open returns 0 again and must find the
    // slot filled, because a new descriptor would leak the first one.
    const int fd = f.data().svc.tmp_fd[QWAX_TMP_CHAIN];
    EXPECT_GE(fd, 0);
    EXPECT_EQ(d.OpenXXXTmpFile(QWAX_TMP_CHAIN, 0), 0);
    EXPECT_EQ(f.data().svc.tmp_fd[QWAX_TMP_CHAIN], fd);
    // These numbers are refused with -1, which is different from the 10 returned for a valid type
    // whose file cannot be opened. The second argument is checked too: 1 is refused below even
    // though the chain companion is already open.
    for (int type : {0, 9, 27, 33, 35, -1}) EXPECT_EQ(d.OpenXXXTmpFile(type, 0), -1) << type;
    EXPECT_EQ(d.OpenXXXTmpFile(QWAX_TMP_CHAIN, 1), -1);

    // Not created yet: retried while the file is being written, then 10.
    const std::string said = Warnings([&] { EXPECT_EQ(d.OpenXXXTmpFile(QWAX_TMP_VCC, 0), 10); });
    EXPECT_EQ(said, "*WARN* Failed to open the file(" + path + ".vcc).\n*WARN* Failure reason: No such file or directory.\n");
    EXPECT_EQ(f.data().svc.tmp_fd[QWAX_TMP_VCC], -1);

    // The writer finishes meanwhile: the retry stops at once.
    qwrtest::TempDir dir3;
    const std::string path3 = Put(dir3, "live.qwax", h.encode());
    // `g` has to be opened before the finished header is written over the path, so that its copy
    // in memory still says the file is live when the retry begins.
    filetest::OpenedFile g(path3);
    Header20 done = h;
    done.set_live(0, false);
    Put(dir3, "live.qwax", done.encode());
    EXPECT_EQ(Warnings([&] { EXPECT_EQ(g.disk.OpenXXXTmpFile(QWAX_TMP_STR, 0), 10); }), "");
    // Status 0 in memory shows that the retry read the header again from disk; nothing else in
    // this test changes that field of `g`.
    EXPECT_EQ(g.data().flush_hdr.file_status, 0);

    // A finished file is not retried.
    qwrtest::TempDir dir2;
    filetest::OpenedFile fin(Put(dir2, "done.qwax", MinimalFile20(2)));
    EXPECT_EQ(Warnings([&] { EXPECT_EQ(fin.disk.OpenXXXTmpFile(QWAX_TMP_SLIST, 0), 10); }), "");
}

}  // namespace
