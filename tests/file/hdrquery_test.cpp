// Header queries of an open file, the var-record lookups, the peeks at the
// file on disk and the text blocks.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_util.h"
#include "query_test_util.h"
#include "file/varstore.h"
#include "sys/qwaxoff.h"

namespace {

using namespace qwaxgen;
using filetest::Put;
using querytest::kOrders;
using querytest::Warnings;
using filetest::PutText;

// Returns the complete contents of a stream whatever its current position. The rewind also makes
// it legal to read a stream that was just written. Appending by count keeps embedded zero bytes,
// and the loop ends at the first empty read.
std::string ReadAll(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return text;
}

// The same header is encoded in every byte order and must give the same answers, so a field that
// is not converted on reading fails in at least one round. The trace names the order in the
// failure message.
TEST(HeaderQueries, AnswersOfAFinishedFileInEveryOrder) {
    for (auto [oname, order] : kOrders) {
        SCOPED_TRACE(oname);
        qwrtest::TempDir dir;
        Header20 h(2, order);
        // Prefix 2 and suffix 3 are also combined into one number: GetVersion() gives 2 * 10 + 3 =
        // 23.
        h.set_version(2, 3);
        // The checkpoint has to be high enough for the split totals below to count with their high
        // words.
        h.fixed().set(hdr_fixed::checkpoint, 60).set(hdr_fixed::file_type, 6).set(hdr_fixed::has_var_vc_count, 1);
        // The two 64-bit counts are stored as separate low and high words. All four words differ
        // (2 and 3, 4 and 5), so mixing up the halves or the two counters changes a total.
        h.flush()
            .set(hdr_flush::max_var_idcode, 1234)
            .set(hdr_flush::simulator_type, qwaxST_modelsim)
            .set(hdr_flush::dumper_type, qwaxDT_tervix_qze)
            .set(hdr_flush::design_type, 2)
            .set(hdr_flush::indpt_var_type, qwaxIV_voltage)
            .set(hdr_flush::has_seq_num, 1)
            .set(hdr_flush::thread_seq_var_id, 77)
            .set_split64(hdr_flush::bc1_vc_creation_cnt, hdr_flush::bc1_vc_creation_cnt_hi, 0x300000002ull)
            .set_split64(hdr_flush::bcn_vc_creation_cnt, hdr_flush::bcn_vc_creation_cnt_hi, 0x500000004ull);
        h.extend_close().set(hdr_xclose::ams_unify, 1);
        filetest::OpenedFile f(Put(dir, "a.qwax", h.encode()));
        qwrDisk& d = f.disk;
        EXPECT_EQ(d.GetVersion(), 23u);
        EXPECT_EQ(d.GetPrefixVersion(), 2);
        EXPECT_EQ(d.GetSuffixVersion(), 3);
        EXPECT_EQ(d.GetMagicNum(), QWAX_MAGIC_20);
        EXPECT_STREQ(d.GetQwaxName(), f.data().path);
        EXPECT_EQ(d.GetBirthTime(), 0x65A1B2C3);
        EXPECT_EQ(d.GetMaxVarIdcode(), 1234u);
        EXPECT_EQ(d.GetHdrMaxVarIdcode(), 1234u);
        EXPECT_EQ(d.GetFileType(), qwaxFT_vhdl);
        EXPECT_EQ(d.GetDesignType(), 2);
        EXPECT_EQ(d.GetIndptVarType(), qwaxIV_voltage);
        // The header holds only a flag for sequence numbers; the query turns it into their size of
        // 4 bytes.
        EXPECT_EQ(d.GetSeqNumSize(), 4);
        EXPECT_EQ(d.GetSweepCount(), 0);
        EXPECT_EQ(d.GetSimulatorType(), qwaxST_modelsim);
        EXPECT_EQ(d.GetDumperType(), qwaxDT_tervix_qze);
        EXPECT_TRUE(d.IsFileRecordVCCount());
        EXPECT_TRUE(d.IsAMSUnifyFile());
        EXPECT_FALSE(d.GetNoneDefaultSigDir());
        // These queries return a status, where 0 is success, and deliver the value through the
        // reference argument.
        int idcode = 0;
        EXPECT_EQ(d.GetThreadSequenceVarIdcode(idcode), 0);
        EXPECT_EQ(idcode, 77);
        uint64_t total = 0;
        EXPECT_EQ(d.GetTotalBC1VCCount(total), 0);
        EXPECT_EQ(total, 0x300000002ull);
        EXPECT_EQ(d.GetTotalBCNVCCount(total), 0);
        EXPECT_EQ(total, 0x500000004ull);
        // Below checkpoint 10 the totals have no high words.
        f.data().fixed_hdr.checkpoint = 9;
        // The same counter that gave 0x300000002 is now just its low word, 2. The header copy
        // changed, not the file, so the test is decided at each call.
        EXPECT_EQ(d.GetTotalBC1VCCount(total), 0);
        EXPECT_EQ(total, 2u);
        // The peeks read the same from the file on disk.
        EXPECT_EQ(d.PeekMagicNum(f.data().path), QWAX_MAGIC_20);
        // The path is passed in explicitly, so a peek is not tied to the file the object has open.
        EXPECT_EQ(d.PeekBirthTime(f.data().path), 0x65A1B2C3);
    }
}

// Works on the header copy of one open file. The steps build on each other: a field changed here
// keeps its value in the later checks unless it is set again.
TEST(HeaderQueries, DerivedAnswers) {
    qwrtest::TempDir dir;
    filetest::OpenedFile f(Put(dir, "a.qwax", MinimalFile20(2)));
    qwrDisk& d = f.disk;
    qwrData20& data = f.data();

    // Files of the "tqapp" simulator report their design type as file type.
    data.fixed_hdr.file_type = qwaxFT_spice;
    // The design type is given a file-type value here, but it has no effect until the simulator
    // type changes below.
    data.flush_hdr.design_type = qwaxFT_wfm;
    EXPECT_EQ(d.GetFileType_Const(), qwaxFT_spice);
    data.flush_hdr.simulator_type = qwaxST_tqapp;
    EXPECT_EQ(d.GetFileType(), qwaxFT_wfm);

    struct Over2G {
        uint32_t checkpoint, maxIdcode, hi;
        bool want;
    };
    // Checkpoint 53 is false even with both conditions met, so neither word is consulted there.
    // From 54 on, an idcode of 0x80000000 or a nonzero high word is enough; 0x7FFFFFFF with no
    // high word is the largest value that is still below the limit.
    for (Over2G r : {Over2G{53, 0x80000000u, 1, false}, {54, 0x80000000u, 0, true}, {54, 5, 1, true},
                     {60, 0x7FFFFFFF, 0, false}}) {
        data.fixed_hdr.checkpoint = r.checkpoint;
        data.flush_hdr.max_var_idcode = r.maxIdcode;
        data.flush_hdr.max_var_idcode_hi = r.hi;
        EXPECT_EQ(d.Over2GIdcode(), r.want) << r.checkpoint << " " << r.maxIdcode;
    }

    struct Level {
        uint32_t checkpoint;
        uint8_t n;
        bool birth, dumperVersion, envVar, abxxx, vhdl, packed, extCount;
    };
    // Each step up in checkpoint turns on one more answer and keeps the earlier ones. The
    // exception is the second row for 10: with no header block the extended VC count is gone,
    // although the checkpoint alone would allow it.
    const Level levels[] = {
        {0, 1, false, false, false, false, false, false, false}, {1, 1, false, false, false, true, false, false, false},
        {4, 1, false, false, true, true, false, false, false},   {6, 1, false, false, true, true, true, false, false},
        {8, 1, true, false, true, true, true, false, false},     {10, 1, true, false, true, true, true, false, true},
        {10, 0, true, false, true, true, true, false, false},    {12, 1, true, false, true, true, true, true, true},
        {13, 1, true, true, true, true, true, true, true},
    };
    for (const Level& l : levels) {
        SCOPED_TRACE(l.checkpoint);
        data.fixed_hdr.checkpoint = l.checkpoint;
        // The loop leaves checkpoint 13 and one header block behind, and the checks below run with
        // these values.
        data.fixed_hdr.hdr_blk_count = l.n;
        EXPECT_EQ(d.TmpFileHasBirthTime(), l.birth);
        EXPECT_EQ(d.FileHasDumperVersion(), l.dumperVersion);
        EXPECT_EQ(d.FileHasDumperEnvVar(), l.envVar);
        EXPECT_EQ(d.NavDBRecordXForABXXX(), l.abxxx);
        EXPECT_EQ(d.NavDBRecordXForVHDL(), l.vhdl);
        EXPECT_EQ(d.CorrectPackedDT(), l.packed);
        EXPECT_EQ(d.HasExtVCCount(), l.extCount);
    }

    // Signal directions: module-base files always have them.
    data.flush_hdr.has_var_dir = 0;
    data.fixed_hdr.has_extend_close = 0;
    // Set while the header still says there is no extend-close part, to show that its fields are
    // ignored until has_extend_close is set.
    data.extend_close_hdr.enable_module_base = 1;
    EXPECT_FALSE(d.GetNoneDefaultSigDir());  // no extend-close part
    data.fixed_hdr.has_extend_close = 1;
    EXPECT_TRUE(d.GetNoneDefaultSigDir());

    // Gate-level list offsets: the close part's base, else the extend-close part's.
    data.close_hdr.gate_pi_list_off = 0x100;
    data.close_hdr.gate_network_off = 0x20;
    // The network offset is counted from the start of the primary-input list, not from the base:
    // 0x7000000000 + 0x100 gives the list and another 0x20 gives the network at 0x7000000120.
    data.extend_close_hdr.gate_list_base_uoff2 = qwaxOffFromU64(0x7000000000ull, 1);
    EXPECT_EQ(d.GetPIListStartOff(), 0x7000000100ull);
    EXPECT_EQ(d.GetNetworkStartOff(), 0x7000000120ull);
    // The extend-close base stays set, so the new results, 0x5100 and 0x5120, show that a nonzero
    // close base takes precedence and the two are not added.
    data.close_hdr.gate_list_base_uoff = qwaxOffFromU64(0x5000, 1);
    EXPECT_EQ(d.GetPIListStartOff(), 0x5100u);
    EXPECT_EQ(d.GetNetworkStartOff(), 0x5120u);

    EXPECT_FALSE(d.UseNewKrdgateFormat());
    data.fixed_hdr.khrn_gate_version = 2;
    EXPECT_TRUE(d.UseNewKrdgateFormat());

    // The dynamic-tag table: only a finished file that has one.
    EXPECT_FALSE(d.HasDynaTag());
    // Two conditions have to hold, a nonzero table offset and the finished status. Setting the
    // batch status below takes the answer back although the offset remains.
    data.close_hdr.dyna_tag_uoff = qwaxOffFromU64(64, 1);
    EXPECT_TRUE(d.HasDynaTag());
    data.flush_hdr.file_status = qwaxFS_batch;
    EXPECT_FALSE(d.HasDynaTag());
    int type = 0;
    // Type 1 is the little-endian code, so this expectation holds only when the tests run on a
    // little-endian host.
    EXPECT_EQ(qwrDisk::GetMachineEndianType(type), 0);
    EXPECT_EQ(type, 1);
}

// Two open files are compared by the process id halves and the file status in their headers. Both
// directions are asked because the answer must not depend on which file is the caller.
TEST(HeaderQueries, SameSimulationProcess) {
    qwrtest::TempDir dir;
    filetest::OpenedFile a(Put(dir, "a.qwax", MinimalFile20(2)));
    filetest::OpenedFile b(Put(dir, "b.qwax", MinimalFile20(2)));
    struct Row {
        uint32_t ahi, alo, bhi, blo;
        uint8_t astatus, bstatus;
        bool want;
    };
    // Equal ids match for finished and interactive files, but one batch file is enough to refuse.
    // An id with both halves 0 counts as no id, so two such files do not match, while 0 and 7 is a
    // valid id because only one half is 0.
    const Row rows[] = {
        {1, 2, 1, 2, 0, 0, true},  {1, 2, 1, 2, 1, 0, true},  {1, 2, 1, 2, 2, 0, false},
        {1, 2, 1, 3, 0, 0, false}, {0, 0, 0, 0, 0, 0, false}, {0, 7, 0, 7, 1, 1, true},
    };
    for (const Row& r : rows) {
        a.data().fixed_hdr.sim_proc_hi = r.ahi;
        a.data().fixed_hdr.sim_proc_lo = r.alo;
        b.data().fixed_hdr.sim_proc_hi = r.bhi;
        b.data().fixed_hdr.sim_proc_lo = r.blo;
        a.data().flush_hdr.file_status = r.astatus;
        b.data().flush_hdr.file_status = r.bstatus;
        EXPECT_EQ(a.disk.IsFromSameSimulationProc(&b.disk), r.want) << r.ahi << r.alo << r.bhi << r.blo;
        EXPECT_EQ(b.disk.IsFromSameSimulationProc(&a.disk), r.want);
    }
    // A null partner is answered with false and must not be dereferenced.
    EXPECT_FALSE(a.disk.IsFromSameSimulationProc(static_cast<const qwrDisk*>(nullptr)));
}

// The queries choose their reader by the magic stored in the object, so overwriting it redirects
// them without another file.
TEST(HeaderQueries, OtherGenerationsAndUnknownMagics) {
    qwrtest::TempDir dir;
    filetest::OpenedFile f(Put(dir, "a.qwax", MinimalFile20(2)));
    qwrDisk& d = f.disk;
    d.magic = QWAX_MAGIC_1X;
    // The 1.x generation is known, so its defaults come without a warning: version 17, no idcodes,
    // no name, and -1 from UnloadVCCount().
    EXPECT_EQ(Warnings([&] {
                  EXPECT_EQ(d.GetVersion(), 17u);
                  EXPECT_EQ(d.GetMaxVarIdcode(), 0u);
                  EXPECT_EQ(d.GetQwaxName(), nullptr);
                  EXPECT_EQ(d.UnloadVCCount(), -1);
              }),
              "");
    d.magic = 0x1234;
    // An unknown magic gives neutral answers, and most of these queries also warn. The messages
    // are compared as one text, so they must appear in the order of the calls. PeekBirthTime()
    // returns 0 although the path is valid, because the object's magic decides and not the file's.
    EXPECT_EQ(Warnings([&] {
                  EXPECT_EQ(d.GetVersion(), 0u);
                  EXPECT_EQ(d.GetMaxVarIdcode(), 0u);
                  EXPECT_EQ(d.GetFileType(), qwaxFT_verilog);
                  EXPECT_EQ(d.GetIndptVarType(), qwaxIV_none);  // without a message
                  EXPECT_EQ(d.PeekBirthTime(f.data().path), 0);
              }),
              "*WARN* Magic num error in GetVersion().\n"
              "*WARN* Magic num error in GetMaxVarIdcode().\n"
              "*WARN* Magic num error in GetFileType().\n"
              "*WARN* Magic num error in PeekBirthTime().\n");
    // Put back before f goes out of scope, so that its cleanup meets the generation it was opened
    // with.
    d.magic = QWAX_MAGIC_20;
}

// Follows a record from raw storage to first use. The plain lookup sets up idcode and flags on
// first access; the _Const lookup changes nothing and finds only records that are already set up.
TEST(HeaderQueries, VarRecordsAreBoundToTheirIdcodeOnFirstAccess) {
    qwrtest::TempDir dir;
    filetest::OpenedFile f(Put(dir, "a.qwax", MinimalFile20(2)));
    qwrDisk& d = f.disk;
    std::FILE* dbg = std::tmpfile();
    f.data().dbg_file = dbg;

    // Before the storage is set up nothing is found.
    EXPECT_EQ(d.GetVarPtrByVarIdcode(1), nullptr);
    EXPECT_EQ(d.GetVarHolderPtrByVarIdcode(1), nullptr);
    // Makes room for ten records, which the bounds checks at the end rely on.
    ASSERT_EQ(f.data().var_manager.Init(10, &f.data(), nullptr), 0);

    auto* holder = reinterpret_cast<qwrFullVarHolder*>(d.GetVarHolderPtrByVarIdcode(3));
    ASSERT_NE(holder, nullptr);
    // Has to be written before the first plain lookup of idcode 3, since that lookup turns the
    // word into the flags of the record.
    holder->word = (uint64_t{5} << 12) | 0x7;
    // Still null although storage exists and the holder has content, because no plain lookup has
    // bound idcode 3 yet.
    EXPECT_EQ(d.GetVarPtrByVarIdcode_Const(3), nullptr);
    qwrVar* v = d.GetVarPtrByVarIdcode(3);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->idcode, 3);
    EXPECT_EQ(v->inf, QWR_VAR_INF_HAS_GLITCH | QWR_VAR_INF_HAS_X);
    EXPECT_EQ(v->inf2, QWR_VAR_INF2_HOLDER_FLAG);
    EXPECT_EQ(d.GetVarPtrByVarIdcode_Const(3), v);
    // The reverse lookup reads the idcode from the record, so it works only once the record is
    // bound; a null record gives -1.
    EXPECT_EQ(qwrDisk::GetVarIdcodeByVarPtr(v), 3);
    EXPECT_EQ(qwrDisk::GetVarIdcodeByVarPtr(nullptr), -1);
    // A second access does not initialise again.
    v->inf = 0;
    // If the lookup initialised the record again, the cleared flags would return. Callers can
    // therefore change inf without losing the change at the next access.
    EXPECT_EQ(d.GetVarPtrByVarIdcode(3), v);
    EXPECT_EQ(v->inf, 0u);

    EXPECT_FALSE(d.IsDummyQWAXVarIdcode(4));
    // The lookup binds record 4 first, and only then is the dummy flag added to it.
    d.GetVarPtrByVarIdcode(4)->inf2 |= QWR_VAR_INF2_DUMMY;
    EXPECT_TRUE(d.IsDummyQWAXVarIdcode(4));

    // Both ends of the range: -1 lies below it, and 10 is the first idcode past the ten records,
    // whose last is 9.
    EXPECT_EQ(d.GetVarPtrByVarIdcode(-1), nullptr);
    EXPECT_EQ(d.GetVarPtrByVarIdcode(10), nullptr);
    EXPECT_EQ(d.GetVarPtrByVarIdcode_Const(-5), nullptr);
    EXPECT_EQ(d.GetVarHolderPtrByVarIdcode(-2), nullptr);
    // Only the end of the message is searched for, as the debug stream also holds text from the
    // other failed lookups.
    const std::string said = ReadAll(dbg);
    EXPECT_NE(said.find(", idcode = -2\nGetVarHolderPtrByVarIdcode: NULL is returned\n"), std::string::npos) << said;
    // Detach first, then close, so that the open file never holds a closed stream.
    f.data().dbg_file = nullptr;
    std::fclose(dbg);
}

// A finished file whose text blocks lie in the file: the close part gives
// the length and the offset of a 4-byte word followed by the text.
TEST(HeaderQueries, TextBlocksOfAFinishedFile) {
    // Covers both texts in every byte order, then the cases of a missing and an overlong block.
    for (auto [oname, order] : kOrders) {
        SCOPED_TRACE(oname);
        qwrtest::TempDir dir;
        File20 file(Header20(1, order));
        const std::string sim = "simulated with care", dump = "dumper -opts";
        // A word of four equal bytes, then the text.
        auto wordThenText = [](uint8_t word, const std::string& text) {
            // Fills the whole block with the word's byte and lays the text over it from byte 4, so
            // 19 characters make a block of 23 bytes. Four equal bytes read the same in any byte
            // order, which keeps the word itself out of the conversion.
            Bytes bytes(4 + text.size(), word);
            std::copy(text.begin(), text.end(), bytes.begin() + 4);
            return bytes;
        };
        const uint64_t simAt = file.append(wordThenText(0, sim));
        const uint64_t dumpAt = file.append(wordThenText(9, dump));
        // The offsets are known only after the blocks are appended, and the header has to receive
        // them before build() encodes it.
        file.header().close().set(hdr_close::sim_info_uoff, simAt).set(hdr_close::sim_info_length, sim.size());
        file.header().close().set(hdr_close::dumper_info_uoff, dumpAt).set(hdr_close::dumper_info_length, dump.size());
        filetest::OpenedFile f(Put(dir, "t.qwax", file.build()));
        uint16_t len = 0;
        ASSERT_EQ(f.disk.GetSimulationInfoLen(len), 0);
        ASSERT_EQ(len, sim.size());
        // One byte more than the reported length, for the terminator. The fill of 'x' makes sure
        // that the zero at the end comes from the query and not from the buffer.
        std::vector<char> buf(len + 1, 'x');
        ASSERT_EQ(f.disk.GetSimulationInfo(buf.data()), 0);
        EXPECT_EQ(std::string(buf.data()), sim);
        ASSERT_EQ(f.disk.GetDumperInfoLen(len), 0);
        buf.assign(len + 1, 'x');
        ASSERT_EQ(f.disk.GetDumperInfo(buf.data()), 0);
        EXPECT_EQ(std::string(buf.data()), dump);

        // Without an offset there is no text; a length beyond the file's end
        // is a short read.
        f.data().close_hdr.dumper_info_uoff = qwaxOff{{0, 0}};
        // The length field still holds 12 here. An offset of 0 overrides it, so the reported
        // length is 0.
        ASSERT_EQ(f.disk.GetDumperInfoLen(len), 0);
        EXPECT_EQ(len, 0);
        // One byte is enough when there is no text: the query succeeds and writes just the
        // terminator.
        char empty = 'x';
        EXPECT_EQ(f.disk.GetDumperInfo(&empty), 0);
        EXPECT_EQ(empty, '\0');
        // The value still fits the 16-bit length, and the buffer below is large enough for it, so
        // the failure can come only from reading past the end of the file.
        f.data().close_hdr.sim_info_length = 60000;
        buf.assign(60001, 'x');
        EXPECT_EQ(f.disk.GetSimulationInfo(buf.data()), -1);
    }
}

// A file still being written keeps its texts in companion files: a word, the
// text and a trailing word behind the birth-time prefix (from checkpoint 8).
TEST(HeaderQueries, TextBlocksOfAFileBeingWritten) {
    struct Row {
        uint32_t checkpoint;
        bool prefix;
    };
    // One checkpoint on each side of 8, with the companion written to match: 68 expects the prefix
    // and 7 must not skip one.
    for (Row r : {Row{68, true}, Row{7, false}}) {
        SCOPED_TRACE(r.checkpoint);
        qwrtest::TempDir dir;
        Header20 h(2);
        h.fixed().set(hdr_fixed::checkpoint, r.checkpoint);
        h.set_live(1, false);
        const std::string path = Put(dir, "live.qwax", h.encode());
        const std::string text = "still running";
        // Four bytes, the text, four more bytes.
        Bytes data(4 + text.size() + 4);
        // The leading bytes 1 to 4 and trailing bytes 5 to 8 do not occur in the text, so a start
        // or length that is off by even one byte spoils the comparison.
        for (size_t i = 0; i < 4; ++i) {
            data[i] = static_cast<uint8_t>(1 + i);
            data[4 + text.size() + i] = static_cast<uint8_t>(5 + i);
        }
        std::copy(text.begin(), text.end(), data.begin() + 4);
        WriteCompanion(path, ".sinf", h, data, r.prefix);
        filetest::OpenedFile f(path);
        uint16_t len = 0;
        ASSERT_EQ(f.disk.GetSimulationInfoLen(len), 0);
        // No length is set in the header here, so the 13 characters follow from the size of the
        // companion: 21 bytes of data without the two 4-byte words.
        ASSERT_EQ(len, text.size());
        std::vector<char> buf(len + 1, 'x');
        ASSERT_EQ(f.disk.GetSimulationInfo(buf.data()), 0);
        EXPECT_EQ(std::string(buf.data()), text);
        // The companion stays open for the next call.
        EXPECT_GE(f.data().svc.tmp_fd[QWAX_TMP_SINF], 0);
        // No ".dumpinf" yet: no text.
        ASSERT_EQ(f.disk.GetDumperInfoLen(len), 0);
        // A companion that does not exist is not an error; the call succeeds with length 0.
        EXPECT_EQ(len, 0);
    }
}

// Varies the number of header blocks, including none, together with the byte order, since the
// support information must be found and converted in each of these layouts.
TEST(HeaderQueries, SupportInformationAndDumperVersion) {
    struct Row {
        unsigned n;
        uint32_t order;
    };
    for (Row r : {Row{0, kHostOrder}, Row{1, kReversedOrder}, Row{2, kHalfSwapOrder}}) {
        SCOPED_TRACE(r.n);
        qwrtest::TempDir dir;
        Header20 h(r.n, r.order);
        h.set_dumper_version("writer 4.2");
        // The two bytes differ, so a missed swap would read 0xEFBE and fail.
        h.support_info().set(sup_info::half_132, 0xBEEF);
        const std::string path = Put(dir, "s.qwax", h.encode());
        filetest::OpenedFile f(path);
        qwaxSupInfo info;
        ASSERT_EQ(f.disk.GetSupportInfo(&info), 0);
        EXPECT_EQ(info.sup_half132, 0xBEEF);
        EXPECT_STREQ(info.dumper_version, "writer 4.2");
        EXPECT_STREQ(f.disk.GetDumperVersion(), "writer 4.2");

        // The static form works from a path without an open file object and writes into a buffer
        // of the caller.
        char out[128] = {};
        ASSERT_EQ(qwrDisk::GetDumperVersion(path.c_str(), out, nullptr), 0);
        EXPECT_STREQ(out, "writer 4.2");
        // A virtual file answers by its first source that is not one.
        PutText(dir, "inner.vf", VirtualFileDescriptor("split", {"s.qwax"}));
        const std::string vf = PutText(dir, "outer.vf", VirtualFileDescriptor("split", {"inner.vf", "s.qwax"}));
        // Cleared because the expected text is the same as before; a call that wrote nothing would
        // otherwise pass on the old contents.
        std::memset(out, 0, sizeof out);
        ASSERT_EQ(qwrDisk::GetDumperVersion(vf.c_str(), out, nullptr), 0);
        EXPECT_STREQ(out, "writer 4.2");
    }
    qwrtest::TempDir dir;
    char out[128];
    // A missing file is reported through the return value, not through an empty text.
    EXPECT_EQ(qwrDisk::GetDumperVersion(dir.file("missing").c_str(), out, nullptr), -1);
    // An empty version text is no version.
    Header20 h(2);
    h.set_dumper_version("");
    filetest::OpenedFile f(Put(dir, "e.qwax", h.encode()));
    // Callers have to check for null here, since an empty version is not returned as an empty
    // string.
    EXPECT_EQ(f.disk.GetDumperVersion(), nullptr);
}

// Separates the two sources of the birth time: the peek opens the path anew at each call, while
// GetBirthTime() answers from the header loaded at opening.
TEST(HeaderQueries, PeeksSeeTheFileOnDiskNotTheHeaderCopy) {
    for (auto [oname, order] : kOrders) {
        SCOPED_TRACE(oname);
        qwrtest::TempDir dir;
        Header20 h(2, order);
        const std::string path = Put(dir, "p.qwax", h.encode());
        filetest::OpenedFile f(path);
        EXPECT_EQ(f.disk.PeekBirthTime(path.c_str()), f.disk.GetBirthTime());
        // The writer replaces the file.
        h.fixed().set(hdr_fixed::birth_time, 0x65A1B2C4);
        Put(dir, "p.qwax", h.encode());
        // After the rewrite the two answers differ by one, C4 on disk against C3 in memory. A
        // caller can use such a difference to notice that the file was replaced.
        EXPECT_EQ(f.disk.PeekBirthTime(path.c_str()), 0x65A1B2C4);
        EXPECT_EQ(f.disk.GetBirthTime(), 0x65A1B2C3);
        // Peeks at a missing file return 0, so 0 has to be treated as no answer.
        EXPECT_EQ(f.disk.PeekMagicNum(dir.file("none").c_str()), 0u);
        EXPECT_EQ(f.disk.PeekBirthTime(dir.file("none").c_str()), 0);
    }
    // An object with a valid magic but no data behind it. The peek has to notice this and return 0
    // with a warning instead of following a null pointer.
    qwrDisk bare;
    bare.magic = QWAX_MAGIC_20;
    EXPECT_EQ(Warnings([&] { EXPECT_EQ(bare.PeekMagicNum("x"), 0u); }),
              "*WARN* qwrData and qwrData20 are all NULL, file error in PeekMagicNum().\n");
}

}  // namespace
