// The 2.x header parts: field maps, conversions in the three byte orders for
// header block counts 0 to 4, the position rules of the readers, the support
// area, and the refusal of damaged headers.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_util.h"

namespace {

using namespace qwaxgen;
using filetest::Put;

// Builds 2.x files from known field values, reads the header parts back through qwrDisk and
// compares the result. Distinct fills a Header20 for one Row, encode turns it into file bytes, and
// Put stores them in a temporary directory, where a vfd descriptor opens them. The main test then
// converts the loaded slots back and compares them with the same bytes, so both directions are
// held against one source. The other tests cover part offsets, a zero block size, file positions,
// the support area and damaged files; each makes its own directory and shares no state with the
// others.
uint64_t OffValue(const qwaxOff& o) { return (uint64_t{o.word[1]} << 32) | o.word[0]; }
// As in OffValue the high half sits in word[1]: 0x1122334455667788 is held as word[0] 0x55667788
// and word[1] 0x11223344. The word is widened before the shift, since shifting a 32-bit value by
// 32 is undefined.
uint64_t BirthValue(const qwaxBirthTime& b) { return (uint64_t{b.word[1]} << 32) | b.word[0]; }

// One combination for the main test. n is the header block count, which decides how long each part
// is and which fields exist in it.
struct Row {
    uint32_t order;
    unsigned n;
    uint8_t major, minor;
};

// Pairs every order with every block count and both versions, 3 * 5 * 2 = 30 rows. Counts 3 and 4
// bring no field that 2 lacks, but the parts are longer and lie elsewhere, so offsets and zero
// tails still differ.
std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (uint32_t order : {kHostOrder, kHalfSwapOrder, kReversedOrder})
        for (unsigned n = 0; n <= 4; ++n)
            for (auto [major, minor] : {std::pair<uint8_t, uint8_t>{5, 7}, {2, 3}}) rows.push_back({order, n, major, minor});
    return rows;
}

// A header with a distinct value in every kind of field that exists for n.
Header20 Distinct(const Row& r) {
    Header20 h(r.n, r.order);
    h.set_version(r.major, r.minor);
    Part& f = h.fixed();
    // The wider values differ from byte to byte, so a wrong swap or an exchanged half shows: the
    // birth time with its halves exchanged would read 0x5566778811223344. block_size must not be 0
    // here, because the reader replaces 0 and clears double_cmp, and the conversion back would no
    // longer match the file.
    f.set(hdr_fixed::birth_time, 0x1122334455667788ull)
        .set(hdr_fixed::sim_proc_hi, 0xA1B2C3D4)
        .set(hdr_fixed::sim_proc_lo, 0x0BADF00D)
        .set(hdr_fixed::checkpoint, 0x00010044)
        .set(hdr_fixed::block_size, 0x40000)
        .set(hdr_fixed::try_block_size, 0x20000)
        .set(hdr_fixed::double_cmp, 1)
        .set(hdr_fixed::vc_count_is_8b, 1)
        .set(hdr_fixed::blk_config_num, 3)
        .set(hdr_fixed::time_unit, 14)
        .set(hdr_fixed::file_type, 7)
        .set(hdr_fixed::compression_method, 2)
        .set(hdr_fixed::oem_id, 100)
        .set_text(hdr_fixed::scale_unit, "10ps")
        .set_text(hdr_fixed::simulator_version, "sim 9.1");
    // Each guard has its counterpart in the expectations of the test, which want 0 when n is too
    // small. A field added here needs the same n1 or n2 condition there.
    if (r.n >= 1) f.set(hdr_fixed::khrn_gate_version, 0x00020001).set(hdr_fixed::beta_bcn_xor_2, 1);
    if (r.n >= 2) f.set(hdr_fixed::tlist_value_is_8b, 1);
    if (r.n == 0) f.set(hdr_fixed::has_extend_close, 1);  // never read without n

    Part& c = h.close();
    // tree_list_uoff is just wider than 32 bits, with word[1] 1 and word[0] 0x23456789, so losing
    // the high word would be noticed.
    c.set(hdr_close::tree_list_uoff, 0x0000000123456789ull)
        .set(hdr_close::session_list_uoff, 0x1000)
        .set(hdr_close::dumper_info_uoff, 0x8877665544332211ull)
        .set(hdr_close::dumper_info_length, 0x1234)
        .set(hdr_close::sim_info_length, 0x5678)
        .set(hdr_close::qze_table_file_uoff, 0x0102030405060708ull)
        .set(hdr_close::annotation_length, 0x9ABCDEF0)
        .set(hdr_close::writer_mem_limit, 7);
    if (r.n >= 1) {
        // The low word of xlist_uoff is 0. A reader that dropped the high word would give 0, the
        // value that is right only for n = 0.
        c.set(hdr_close::xlist_uoff, 0x200000000ull)
            .set(hdr_close::event_count, 0x00000005000000A0ull)
            .set(hdr_close::gate_list_base_uoff, 0xFEDCBA9876543210ull)
            .set(hdr_close::gate_pi_list_off, 0x11223344)
            .set(hdr_close::gate_network_off, 0x55667788);
    }

    Part& fl = h.flush();
    // The high word comes first: 1 and 0x80000001 are expected back as H 1 and L 0x80000001. The
    // two halves differ, so exchanging them would show.
    fl.set_xtag(hdr_flush::min_xtag, 1, 0x80000001)
        .set_xtag(hdr_flush::max_xtag, 2, 3)
        .set_xtag(hdr_flush::min_time_step_inc, 0, 5)
        .set(hdr_flush::dummy_top_uoff, 0x0102030405060708ull)
        .set(hdr_flush::x_prop_val, 0x11223344)
        .set(hdr_flush::method_seq_var_id, 0xCAFEBABE)
        .set(hdr_flush::max_var_vc_count, 0x01020304)
        .set(hdr_flush::dumper_type, 3)
        .set(hdr_flush::simulator_type, 5)
        .set(hdr_flush::dft_attr_id, 0xBEEF)
        .set(hdr_flush::qze_var_count, 0x0A0B0C0D)
        .set(hdr_flush::file_xtag_type, 2)
        .set(hdr_flush::slist_size, 0x00FF00FF)
        .set(hdr_flush::tree_count, 0x00000102)
        .set(hdr_flush::max_var_idcode, 0x7FFFFFFF)
        .set(hdr_flush::bcn_vc_creation_cnt, 0x89ABCDEF)
        .set(hdr_flush::max_str_len, 0x1234)
        .set(hdr_flush::max_glitch_num, 0x8001)
        .set(hdr_flush::file_status, 2)
        .set(hdr_flush::vc_log_uoff_is_8b, 1);
    if (r.n >= 1) {
        fl.set(hdr_flush::bcn_vc_creation_cnt_hi, 0x00000010)
            .set(hdr_flush::max_var_vc_count_hi, 0x00000003)
            .set(hdr_flush::min_xtag_min_delta, 0x01000002)
            .set(hdr_flush::total_field_type_blk_count, 0x12345678)
            .set(hdr_flush::has_region, 0x11112222)
            .set(hdr_flush::total_event_data_blk_count, 0x00030004)
            .set(hdr_flush::has_prop_stat, 1);
    }
    if (r.n >= 2) {
        // raw puts eight single bytes at offset 288 of the flush part, and they are expected back
        // unchanged in every byte order. The offset lies past the 256 bytes the part has for n = 1
        // and fits only from n = 2 on, where it has at least 512.
        fl.set(hdr_flush::method_seq_var_id_hi, 0x00000001)
            .set(hdr_flush::max_delta_var_id_hi, 0x00000009)
            .set(hdr_flush::has_region_hi, 0x33334444)
            .raw(288, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    }

    if (r.n >= 1) {
        // Reached only with n >= 1, because a header with block count 0 has no extend-close part
        // to fill.
        Part& x = h.extend_close();
        x.set(hdr_xclose::ext_off0, 0x0000000A0000000Bull)
            .set(hdr_xclose::reason_code_uoff, 0x0000000700000000ull)
            .set(hdr_xclose::reason_code_size, 0x00010203)
            .set(hdr_xclose::streamlined_header, 1)
            .set(hdr_xclose::enable_module_base, 1)
            .set(hdr_xclose::qwax_power_type, 3)
            .set_xtag(hdr_xclose::shifted_xtag, 0, 10)
            .set_double(hdr_xclose::w_real_x, 1.5)
            .set_double(hdr_xclose::w_real_z, -2.25e-7)
            .set(hdr_xclose::rosync_idcode, 0x00ABCDEF)
            .set(hdr_xclose::relay_point_uoff, 0x1122334455ull)
            .set(hdr_xclose::number_of_vc_qwax, 2)
            .set(hdr_xclose::merged_file_off, 0xAABBCCDD)
            .set(hdr_xclose::headerless_ref_uoff, 0x9000)
            .set(hdr_xclose::slist_size_hi, 0x00000004)
            .set(hdr_xclose::ext_word192, 0x0F0E0D0C);
        if (r.n >= 2) x.set(hdr_xclose::ext_word256, 0x76543210);
    }
    // Set outside the guards, since the support area is there for every block count, 0 included.
    h.support_info().set(sup_info::half_132, 0x4321).set_text(sup_info::dumper_version, "qwaxgen 1.0");
    return h;
}

TEST(HeaderParts, EveryFieldKindForEveryOrderAndBlockCount) {
    qwrtest::TempDir dir;
    for (const Row& r : Rows()) {
        SCOPED_TRACE(testing::Message() << std::hex << "order 0x" << r.order << std::dec << " n " << r.n << " version "
                                        << int(r.major) << "." << int(r.minor));
        // The encoded bytes serve twice: as the file the readers open, and as the reference for
        // the conversion back at the end of the loop.
        const Header20 h = Distinct(r);
        const Bytes file = h.encode();
        const std::string path = Put(dir, "h.qwax", file);
        const int fd = vfdOpen(path.c_str(), O_RDONLY, 0, nullptr);
        ASSERT_GE(fd, 0);
        qwaxFixedHdr fixed;
        qwaxCloseHdr close;
        qwaxFlushHdr flush;
        qwaxExtendCloseHdr xclose;
        // ReadHdrParts gets the order but not n, so it has to take the block count from the fixed
        // part before it can locate the others. The support reader below is told n by its caller.
        ASSERT_EQ(qwrDisk::ReadHdrParts(fd, r.order, &fixed, &close, &flush, &xclose), 0);
        qwaxSupInfo sup;
        ASSERT_EQ(qwrDisk::ReadSupportInfoArea(fd, r.order, r.n, &sup), 0);
        vfdClose(fd);
        // Fields that need a larger count must read as 0, not as bytes of the next part. With n =
        // 0 the close part ends at 312 and the flush part begins right there.
        const bool n1 = r.n >= 1, n2 = r.n >= 2;

        EXPECT_EQ(fixed.magic, QWAX_MAGIC_20);
        EXPECT_EQ(fixed.byte_order, r.order);
        EXPECT_EQ(BirthValue(fixed.birth_time), 0x1122334455667788ull);
        EXPECT_EQ(fixed.sim_proc_hi, 0xA1B2C3D4u);
        EXPECT_EQ(fixed.sim_proc_lo, 0x0BADF00Du);
        EXPECT_EQ(fixed.checkpoint, 0x00010044u);
        EXPECT_EQ(fixed.block_size, 0x40000u);
        EXPECT_EQ(fixed.try_block_size, 0x20000u);
        EXPECT_EQ(fixed.double_cmp, 1);
        EXPECT_EQ(fixed.vc_count_is_8b, 1);
        EXPECT_EQ(fixed.blk_config_num, 3);
        EXPECT_EQ(fixed.hdr_blk_count, r.n);
        EXPECT_EQ(fixed.time_unit, 14);
        EXPECT_EQ(fixed.file_type, 7);
        EXPECT_EQ(fixed.compression_method, 2);
        EXPECT_EQ(fixed.major_version, r.major);
        EXPECT_EQ(fixed.minor_version, r.minor);
        // Distinct sets neither this field nor the scope separator, so both checks show what
        // Header20 fills in by itself. The value is 1 for the host order and 2 for either of the
        // swapped ones.
        EXPECT_EQ(fixed.endian_type, r.order == kHostOrder ? 1 : 2);
        EXPECT_EQ(fixed.oem_id, 100);
        EXPECT_STREQ(fixed.scope_separator, ".");
        EXPECT_STREQ(fixed.scale_unit, "10ps");
        EXPECT_STREQ(fixed.simulator_version, "sim 9.1");
        EXPECT_EQ(fixed.khrn_gate_version, n1 ? 0x00020001u : 0u);
        EXPECT_EQ(fixed.beta_bcn_xor_2, n1 ? 1 : 0);
        EXPECT_EQ(fixed.tlist_value_is_8b, n2 ? 1 : 0);

        EXPECT_EQ(OffValue(close.tree_list_uoff), 0x0000000123456789ull);
        EXPECT_EQ(OffValue(close.session_list_uoff), 0x1000u);
        EXPECT_EQ(OffValue(close.dumper_info_uoff), 0x8877665544332211ull);
        EXPECT_EQ(close.dumper_info_length, 0x1234);
        EXPECT_EQ(close.sim_info_length, 0x5678);
        EXPECT_EQ(OffValue(close.qze_table_file_uoff), 0x0102030405060708ull);
        EXPECT_EQ(close.annotation_length, 0x9ABCDEF0u);
        EXPECT_EQ(close.writer_mem_limit, 7u);
        EXPECT_EQ(OffValue(close.xlist_uoff), n1 ? 0x200000000ull : 0u);
        EXPECT_EQ(OffValue(close.event_count), n1 ? 0x00000005000000A0ull : 0u);
        EXPECT_EQ(OffValue(close.gate_list_base_uoff), n1 ? 0xFEDCBA9876543210ull : 0u);
        EXPECT_EQ(close.gate_pi_list_off, n1 ? 0x11223344u : 0u);
        EXPECT_EQ(close.gate_network_off, n1 ? 0x55667788u : 0u);

        EXPECT_EQ(flush.min_xtag.H, 1u);
        EXPECT_EQ(flush.min_xtag.L, 0x80000001u);
        EXPECT_EQ(flush.max_xtag.H, 2u);
        EXPECT_EQ(flush.max_xtag.L, 3u);
        EXPECT_EQ(flush.min_time_step_inc.L, 5u);
        EXPECT_EQ(OffValue(flush.dummy_top_uoff), 0x0102030405060708ull);
        // Left in the writer's order: the host image of 0x11223344 as stored.
        EXPECT_EQ(flush.x_prop_val, 0x11223344);
        EXPECT_EQ(flush.method_seq_var_id, 0xCAFEBABEu);
        EXPECT_EQ(flush.max_var_vc_count, 0x01020304u);
        EXPECT_EQ(flush.dumper_type, 3);
        EXPECT_EQ(flush.simulator_type, 5);
        EXPECT_EQ(flush.dft_attr_id, 0xBEEF);
        EXPECT_EQ(flush.qze_var_count, 0x0A0B0C0Du);
        EXPECT_EQ(flush.file_xtag_type, 2);
        EXPECT_EQ(flush.slist_size, 0x00FF00FFu);
        EXPECT_EQ(flush.tree_count, 0x102u);
        EXPECT_EQ(flush.max_var_idcode, 0x7FFFFFFFu);
        EXPECT_EQ(flush.bcn_vc_creation_cnt, 0x89ABCDEFu);
        EXPECT_EQ(flush.max_str_len, 0x1234);
        EXPECT_EQ(flush.max_glitch_num, 0x8001);
        EXPECT_EQ(flush.file_status, 2);
        EXPECT_EQ(flush.vc_log_uoff_is_8b, 1);
        EXPECT_EQ(flush.min_xtag_min_delta, n1 ? 0x01000002u : 0u);
        // Distinct leaves this one alone too: the writer's own filling is all ones from n = 1 on.
        EXPECT_EQ(flush.max_xtag_max_delta, n1 ? 0xFFFFFFFFu : 0u);
        EXPECT_EQ(flush.bcn_vc_creation_cnt_hi, n1 ? 0x10u : 0u);
        EXPECT_EQ(flush.max_var_vc_count_hi, n1 ? 3u : 0u);
        EXPECT_EQ(flush.total_field_type_blk_count, n1 ? 0x12345678u : 0u);
        EXPECT_EQ(flush.has_region, n1 ? 0x11112222u : 0u);
        EXPECT_EQ(flush.total_event_data_blk_count, n1 ? 0x00030004u : 0u);
        EXPECT_EQ(flush.has_prop_stat, n1 ? 1 : 0);
        EXPECT_EQ(flush.method_seq_var_id_hi, n2 ? 1u : 0u);
        EXPECT_EQ(flush.max_delta_var_id_hi, n2 ? 9u : 0u);
        EXPECT_EQ(flush.has_region_hi, n2 ? 0x33334444u : 0u);
        // Compared as bytes, because no order applies to them. For n below 2 the same eight bytes
        // of the slot must be zero.
        const uint8_t pvhdl[8] = {1, 2, 3, 4, 5, 6, 7, 8}, none[8] = {};
        EXPECT_EQ(std::memcmp(flush.pvhdl_secondary_var_count, n2 ? pvhdl : none, 8), 0);

        if (n1) {
            EXPECT_EQ(OffValue(xclose.ext_off0), 0x0000000A0000000Bull);
            EXPECT_EQ(OffValue(xclose.reason_code_uoff), 0x0000000700000000ull);
            EXPECT_EQ(xclose.reason_code_size, 0x00010203u);
            EXPECT_EQ(xclose.streamlined_header, 1);
            EXPECT_EQ(xclose.enable_module_base, 1);
            EXPECT_EQ(xclose.qwax_power_type, 3);
            EXPECT_EQ(xclose.shifted_xtag.H, 0u);
            EXPECT_EQ(xclose.shifted_xtag.L, 10u);
            // The exact comparison is intended: 1.5 has an exact binary form and -2.25e-7 has not,
            // but all eight bytes must survive the swap either way.
            EXPECT_EQ(xclose.w_real_x, 1.5);
            EXPECT_EQ(xclose.w_real_z, -2.25e-7);
            EXPECT_EQ(xclose.rosync_idcode, 0x00ABCDEFu);
            // Another value that is not set by Distinct, again all ones by default.
            EXPECT_EQ(xclose.abstract_counter_idx, 0xFFFFFFFFu);
            EXPECT_EQ(OffValue(xclose.relay_point_uoff), 0x1122334455ull);
            EXPECT_EQ(xclose.number_of_vc_qwax, 2);
            // The expected value is copied from offset 152 of the part in the encoded bytes. It
            // therefore follows whatever the writer stored for this order, where the literal
            // 0xAABBCCDD would not.
            uint32_t stored;
            std::memcpy(&stored, &file[qwrDisk::GetExtendCloseHdrOff(r.n) + 152], 4);
            EXPECT_EQ(xclose.merged_file_off, stored);  // left as stored
            EXPECT_EQ(OffValue(xclose.headerless_ref_uoff), 0x9000u);
            EXPECT_EQ(xclose.slist_size_hi, 4u);
            EXPECT_EQ(xclose.ext_word192, 0x0F0E0D0Cu);
            EXPECT_EQ(xclose.ext_word256, n2 ? 0x76543210u : 0u);
        } else {
            // n = 0: no extend-close part, even with fixed byte 56 set.
            const qwaxExtendCloseHdr zero{};
            // The whole slot is compared, so a stray write anywhere in it shows.
            EXPECT_EQ(std::memcmp(&xclose, &zero, sizeof zero), 0);
        }
        EXPECT_EQ(sup.sup_half132, 0x4321);
        EXPECT_STREQ(sup.dumper_version, "qwaxgen 1.0");

        // Converting each part back gives the file's own bytes: nothing is
        // converted twice, missed or converted beyond the part.
        auto backIsFile = [&](auto slot, size_t off, size_t size, auto swap) {
            // slot is a copy, so converting it does not disturb the headers read above. The check
            // relies on the conversion undoing itself: applied a second time, it must give the
            // stored bytes again.
            swap(&slot);
            EXPECT_EQ(std::memcmp(&slot, &file[off], size), 0) << "part at " << off;
            const uint8_t* rest = reinterpret_cast<const uint8_t*>(&slot) + size;
            // For n = 0 the close part has 120 bytes, and everything from byte 120 to the end of
            // the slot must be zero. The assertion returns from the lambda only, so the other
            // parts are still compared after a failure.
            for (size_t i = 0; i < QWAX_HDR_SLOT_SIZE - size; ++i) ASSERT_EQ(rest[i], 0) << "slot byte " << size + i;
        };
        const unsigned n = r.n;
        backIsFile(fixed, 0, qwrDisk::GetFixedHdrSize(n), [&](qwaxFixedHdr* s) { qwrDisk::SwapFixedHdr(r.order, s); });
        backIsFile(close, qwrDisk::GetCloseHdrOff(n), qwrDisk::GetCloseHdrSize(n),
                   [&](qwaxCloseHdr* s) { qwrDisk::SwapCloseHdr(r.order, s, n); });
        backIsFile(flush, qwrDisk::GetFlushHdrOff(n), qwrDisk::GetFlushHdrSize(n),
                   [&](qwaxFlushHdr* s) { qwrDisk::SwapFlushHdr(r.order, s, n); });
        // With n = 0 the file holds no such part to compare with; its slot has been checked for
        // zeros already.
        if (n1)
            backIsFile(xclose, qwrDisk::GetExtendCloseHdrOff(n), qwrDisk::GetExtendCloseHdrSize(n),
                       [&](qwaxExtendCloseHdr* s) { qwrDisk::SwapExtendCloseHdr(r.order, s); });
    }
}

// From n = 1 on the three leading parts take n * 256 bytes each and follow one another, so the
// support area starts at 3 * 256 * n, which is 1536 for n = 2. For n = 0 the parts have 192, 120
// and 200 bytes and end at 512. The extend-close part begins 3204 bytes after the start of the
// support area in every row: 1536 + 3204 = 4740.
TEST(HeaderParts, RegionLayoutByBlockCount) {
    struct Layout {
        unsigned n, fixed, closeOff, close, flushOff, flush, sup, xclose;
    };
    const Layout rows[] = {{0, 192, 192, 120, 312, 200, 512, 3716},   {1, 256, 256, 256, 512, 256, 768, 3972},
                           {2, 512, 512, 512, 1024, 512, 1536, 4740}, {3, 768, 768, 768, 1536, 768, 2304, 5508},
                           {4, 1024, 1024, 1024, 2048, 1024, 3072, 6276}};
    for (const Layout& l : rows) {
        SCOPED_TRACE(l.n);
        EXPECT_EQ(qwrDisk::GetFixedHdrSize(l.n), l.fixed);
        EXPECT_EQ(qwrDisk::GetCloseHdrOff(l.n), l.closeOff);
        EXPECT_EQ(qwrDisk::GetCloseHdrSize(l.n), l.close);
        EXPECT_EQ(qwrDisk::GetFlushHdrOff(l.n), l.flushOff);
        EXPECT_EQ(qwrDisk::GetFlushHdrSize(l.n), l.flush);
        EXPECT_EQ(qwrDisk::GetSupportInfoOff(l.n), l.sup);
        // The loop marker and the dumper environment values keep a fixed distance from the support
        // area, so they move with it as n grows.
        EXPECT_EQ(qwrDisk::GetLoopMarkerOff(l.n), l.sup + 2048);
        EXPECT_EQ(qwrDisk::GetDumperEnvVarValOff(l.n), l.sup + 2304);
        EXPECT_EQ(qwrDisk::GetExtendCloseHdrOff(l.n), l.xclose);
        // Agrees with the test writer's reading of the layout.
        EXPECT_EQ(qwrDisk::GetExtendCloseHdrOff(l.n), ExtendCloseOffset(l.n));
        EXPECT_EQ(qwrDisk::GetFlushHdrOff(l.n), FlushPartOffset(l.n));
    }
}

TEST(HeaderParts, BlockSizeZeroReadsAsOneMiBOneStage) {
    qwrtest::TempDir dir;
    Header20 h(1, kReversedOrder);
    // double_cmp is written as 1 on purpose: the 0 expected below can then come only from the
    // reader, which clears it together with replacing the zero block size by 0x100000.
    h.fixed().set(hdr_fixed::block_size, 0).set(hdr_fixed::double_cmp, 1);
    const std::string path = Put(dir, "b.qwax", h.encode());
    const int fd = vfdOpen(path.c_str(), O_RDONLY, 0, nullptr);
    qwaxFixedHdr fixed;
    ASSERT_EQ(qwrDisk::ReadFixedHdr(fd, kReversedOrder, &fixed), 0);
    EXPECT_EQ(fixed.block_size, 0x100000u);
    EXPECT_EQ(fixed.double_cmp, 0);
    vfdClose(fd);
}

TEST(HeaderParts, ReadersKeepOrRestoreThePosition) {
    qwrtest::TempDir dir;
    const std::string path = Put(dir, "p.qwax", MinimalFile20(2));
    const int fd = vfdOpen(path.c_str(), O_RDONLY, 0, nullptr);
    qwaxFixedHdr fixed;
    qwaxCloseHdr close;
    qwaxFlushHdr flush;
    qwaxExtendCloseHdr xclose;
    // From the start, the fixed reader leaves the position behind the part;
    // from elsewhere it puts the position back.
    ASSERT_EQ(vfdLseek(fd, 0, SEEK_SET), 0);
    ASSERT_EQ(qwrDisk::ReadFixedHdr(fd, kHostOrder, &fixed), 0);
    // 512 is the length of the fixed part for the block count 2 of this file, and also the offset
    // where the close part begins.
    EXPECT_EQ(vfdLseek(fd, 0, SEEK_CUR), 512);
    // Position 100 is inside the fixed part, so the reader has to go to offset 0 by itself to read
    // the part whole.
    ASSERT_EQ(vfdLseek(fd, 100, SEEK_SET), 100);
    ASSERT_EQ(qwrDisk::ReadFixedHdr(fd, kHostOrder, &fixed), 0);
    EXPECT_EQ(vfdLseek(fd, 0, SEEK_CUR), 100);
    // These readers start from position 100 and must find their parts at 512, 1024 and 4740. One
    // position check after the last call covers them, since a reader that puts back what it was
    // given would keep an earlier shift visible.
    ASSERT_EQ(qwrDisk::ReadCloseHdr(fd, kHostOrder, &close, 2), 0);
    ASSERT_EQ(qwrDisk::ReadFlushHdr(fd, kHostOrder, &flush, 2), 0);
    ASSERT_EQ(qwrDisk::ReadExtendCloseHdr(fd, kHostOrder, &xclose, 2, 1), 0);
    EXPECT_EQ(vfdLseek(fd, 0, SEEK_CUR), 100);
    // A zero flag leaves the slot untouched.
    std::memset(&xclose, 0xAB, sizeof xclose);
    // An absent part is no error, so the call returns 0. The slot keeps what it held, here the
    // 0xAB pattern, so a caller that wants zeros has to clear it first.
    ASSERT_EQ(qwrDisk::ReadExtendCloseHdr(fd, kHostOrder, &xclose, 2, 0), 0);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&xclose)[100], 0xAB);
    vfdClose(fd);
}

TEST(HeaderParts, SupportAreaForEveryBlockCountAndOrder) {
    qwrtest::TempDir dir;
    for (uint32_t order : {kHostOrder, kHalfSwapOrder, kReversedOrder}) {
        for (unsigned n = 0; n <= 4; ++n) {
            SCOPED_TRACE(testing::Message() << std::hex << order << std::dec << " n " << n);
            Header20 h(n, order);
            // A version text that fills its room: the reader ends it inside.
            h.support_info().set(sup_info::half_132, 0x0102).set_text(sup_info::dumper_version,
                                                                      std::string(128, 'v'));
            const std::string path = Put(dir, "s.qwax", h.encode());
            const int fd = vfdOpen(path.c_str(), O_RDONLY, 0, nullptr);
            qwaxSupInfo sup;
            // n has to match the file, because the area moves with it: it starts at 512 for n = 0
            // and at 3072 for n = 4.
            ASSERT_EQ(qwrDisk::ReadSupportInfoArea(fd, order, n, &sup), 0);
            EXPECT_EQ(sup.sup_half132, 0x0102);
            // The last of the 128 bytes gives way to the terminating zero, which leaves 127
            // letters.
            EXPECT_EQ(std::string(sup.dumper_version), std::string(127, 'v'));
            vfdClose(fd);
        }
    }
}

// Damaged headers: every reader refuses what it cannot read whole, and a
// header block count above 4 (parts that would not fit their slots).
TEST(HeaderParts, DamagedHeadersAreRefused) {
    qwrtest::TempDir dir;
    const Bytes whole = MinimalFile20(2);  // region: fixed 512, close 512..1024, flush ..1536, ext 4740..5252
    // One way to damage the valid file, with the readers that must still succeed. Parts that lie
    // wholly before the cut stay readable.
    struct Case {
        const char* what;
        size_t cut;          // file length kept (0: whole)
        int n;               // fixed byte 60 written (-1: as is)
        bool fixedOk, closeOk, flushOk, xcloseOk, supOk;
    };
    // A length of 300 would hold the 192-byte fixed part of block count 0, but not the 512 bytes
    // that count 2 asks for. A length of 4800 leaves 60 bytes of the extend-close part. Counts 5
    // and 255 keep the full length, so only the count itself can cause the refusal.
    const Case cases[] = {
        {"shorter than the small fixed part", 100, -1, false, false, false, false, false},
        {"cut inside the enlarged fixed part", 300, -1, false, false, false, false, false},
        {"cut inside the close part", 800, -1, true, false, false, false, false},
        {"cut inside the flush part", 1300, -1, true, true, false, false, false},
        {"cut inside the support area", 2000, -1, true, true, true, false, false},
        {"cut inside the extend-close part", 4800, -1, true, true, true, false, true},
        {"block count 5", 0, 5, false, false, false, false, false},
        {"block count 255", 0, 255, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = whole;
        if (c.cut) b.resize(c.cut);
        // The count is a single byte, so it can be patched in the encoded file without regard to
        // byte order.
        if (c.n >= 0) b[60] = static_cast<uint8_t>(c.n);
        const std::string path = Put(dir, "d.qwax", b);
        const int fd = vfdOpen(path.c_str(), O_RDONLY, 0, nullptr);
        ASSERT_GE(fd, 0);
        // The readers after the fixed one take n from their caller. The patched count must be
        // handed to them too, or they would be tried with the valid 2.
        const unsigned n = c.n >= 0 ? static_cast<unsigned>(c.n) : 2;
        qwaxFixedHdr fixed;
        qwaxCloseHdr close;
        qwaxFlushHdr flush;
        qwaxExtendCloseHdr xclose;
        qwaxSupInfo sup;
        EXPECT_EQ(qwrDisk::ReadFixedHdr(fd, kHostOrder, &fixed) == 0, c.fixedOk);
        if (!c.fixedOk) {
            EXPECT_EQ(fixed.magic, 0u) << "a refused part leaves a zeroed slot";
        }
        EXPECT_EQ(qwrDisk::ReadCloseHdr(fd, kHostOrder, &close, n) == 0, c.closeOk);
        EXPECT_EQ(qwrDisk::ReadFlushHdr(fd, kHostOrder, &flush, n) == 0, c.flushOk);
        // The flag has to be 1: with 0 the reader returns success without reading, and the refusal
        // would not be seen.
        const bool xcloseRead = qwrDisk::ReadExtendCloseHdr(fd, kHostOrder, &xclose, n, 1) == 0;
        EXPECT_EQ(xcloseRead, c.xcloseOk || (c.cut == 0 && c.n < 0));
        EXPECT_EQ(qwrDisk::ReadSupportInfoArea(fd, kHostOrder, n, &sup) == 0, c.supOk);
        // Reading the parts together fails when any one of them does, even for length 4800, where
        // only the last is incomplete.
        EXPECT_NE(qwrDisk::ReadHdrParts(fd, kHostOrder, &fixed, &close, &flush, &xclose), 0);
        vfdClose(fd);

        // Identification never takes such a file for one the reader opens.
        if (!c.fixedOk) {
            EXPECT_FALSE(qwrDisk::IsQWAX(path.c_str(), nullptr, nullptr));
        }
        // The version needs the fixed part alone. 5.7 gives 5 * 10 + 7 = 57 although later parts
        // are cut off, and 0 reports a refused fixed part.
        EXPECT_EQ(qwrDisk::GetQwaxVersion(path.c_str(), nullptr), c.fixedOk ? 57u : 0u);
        // The streamlined flag is kept in the extend-close part, which is cut off or refused in
        // every case of this table.
        EXPECT_FALSE(qwrDisk::IsStreamlineHeader(path.c_str()));
    }
}

}  // namespace
