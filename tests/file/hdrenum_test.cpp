// Names of the header enumerations and the queries that read them.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_util.h"

namespace {

using namespace qwaxgen;
using filetest::Put;

// Printers that share one signature are called through a function pointer, so a single table
// covers them all. The value is a plain int, which lets a row pass numbers outside the
// enumeration, such as -1, and pin down the fallback text.
TEST(HeaderEnums, EveryPrinterNamesEveryValue) {
    struct Row {
        // The fallback differs by printer: some give a fixed word such as "unknown", others put
        // the number in the text, as in "illegal (6)" or "unknown(7)". PowerTypeToStr has both a
        // gap and a value past it: 5 is "unknown" but 6 is "no_power" again.
        const char* (*printer)(int);
        int value;
        const char* text;
    };
    const Row rows[] = {
        {qwrDisk::FileTypeToStr, 0, "verilog"},          {qwrDisk::FileTypeToStr, 1, "ozix_or_mentor"},
        {qwrDisk::FileTypeToStr, 7, "verilog_and_vhdl"}, {qwrDisk::FileTypeToStr, 13, "ikos_verilog_and_vhdl"},
        {qwrDisk::FileTypeToStr, 14, "verilog_quorbit"}, {qwrDisk::FileTypeToStr, 15, "unknown"},
        {qwrDisk::FileTypeToStr, 18, "user_defined_db"}, {qwrDisk::FileTypeToStr, 19, "unknown"},
        {qwrDisk::FileTypeToStr, -1, "unknown"},         {qwrDisk::EndianToStr, 1, "little"},
        {qwrDisk::EndianToStr, 2, "big"},                {qwrDisk::EndianToStr, 0, "unknown"},
        {qwrDisk::OEMIdToStr, 0, "HALCO"},               {qwrDisk::OEMIdToStr, 1, "CODESIGN"},
        {qwrDisk::OEMIdToStr, 100, "SPIRATECH"},         {qwrDisk::OEMIdToStr, 2, "UNKNOWN"},
        {qwrDisk::FileStatusToStr, 0, "finished"},       {qwrDisk::FileStatusToStr, 1, "interactive"},
        {qwrDisk::FileStatusToStr, 2, "batch"},          {qwrDisk::FileStatusToStr, 3, "unknown"},
        {qwrDisk::SimTypeToStr, 0, "unknown"},           {qwrDisk::SimTypeToStr, 3, "qsm_mx"},
        {qwrDisk::SimTypeToStr, 5, "tqapp"},             {qwrDisk::SimTypeToStr, 6, "illegal"},
        {qwrDisk::DumperTypeToStr, 0, "unspecified"},    {qwrDisk::DumperTypeToStr, 3, "sva_transaction_evaluator"},
        {qwrDisk::DumperTypeToStr, 5, "tervix_replay"},  {qwrDisk::DumperTypeToStr, 6, "illegal (6)"},
        {qwrDisk::DumperTypeToStr, 7, "aliascom_ibm"},   {qwrDisk::DumperTypeToStr, 10, "tandrelix_fv_de"},
        {qwrDisk::DumperTypeToStr, 11, "illegal (11)"},  {qwrDisk::PowerTypeToStr, 0, "no_power"},
        {qwrDisk::PowerTypeToStr, 3, "qsm_ppi_with_postfix"}, {qwrDisk::PowerTypeToStr, 5, "unknown"},
        {qwrDisk::PowerTypeToStr, 6, "no_power"},        {qwrDisk::UFETagToStr, 1, "has_ufe"},
        {qwrDisk::UFETagToStr, 2, "mix_ufe"},            {qwrDisk::UFETagToStr, 3, "no_ufe"},
        {qwrDisk::QSMTagToStr, 1, "has_qsm_naming"},     {qwrDisk::QSMTagToStr, 2, "mix_qsm_naming"},
        {qwrDisk::QSMTagToStr, 0, "no_qsm_naming"},      {qwrDisk::DesignTagToStr, 1, "digital"},
        {qwrDisk::DesignTagToStr, 3, "analog_mix_opt"},  {qwrDisk::DesignTagToStr, 4, "no_tag"},
        {qwrDisk::IndptVarToStr, 0, "none(0)"},          {qwrDisk::IndptVarToStr, 2, "freq_domain(2)"},
        {qwrDisk::IndptVarToStr, 6, "parameter(6)"},     {qwrDisk::IndptVarToStr, 7, "unknown(7)"},
    };
    // Each text is compared before the next printer call, which matters because a later call may
    // overwrite it.
    for (const Row& r : rows) EXPECT_STREQ(r.printer(r.value), r.text) << r.value;
    EXPECT_STREQ(qwrDisk::FileXTagTypeToStr(0), "uint64(0)");
    EXPECT_STREQ(qwrDisk::FileXTagTypeToStr(1), "unknown(1)");
    EXPECT_STREQ(qwrDisk::FileXTagTypeToStr(2), "double(2)");
    EXPECT_STREQ(qwrDisk::FileXTagTypeToStr(3), "float(3)");
    EXPECT_STREQ(qwrDisk::FileXTagTypeToStr(200), "unexpected(200)");
    // One buffer per printer: the next call replaces the text.
    const char* first = qwrDisk::DumperTypeToStr(1);
    // Compares addresses, not texts. The pointer obtained for 1 now reads as the name of 9, so a
    // caller that needs two names at once has to copy the first.
    EXPECT_EQ(qwrDisk::DumperTypeToStr(9), first);
    EXPECT_STREQ(first, "tandrelix_fv");

    // Two ranges count as computed, 8 to 13 and 15 to 17. Thus 13 and 15 are true while 14 between
    // them is false, and so are 7 and 18 just outside.
    for (int t = 0; t < 20; ++t) EXPECT_EQ(qwrDisk::IsItComputedFileType(t), (t >= 8 && t <= 13) || (t >= 15 && t <= 17)) << t;
}

// The queries are checked by changing the header copy in memory after the file is open, so one
// file serves for all values. A new answer after each change shows that the query reads the field
// at call time.
TEST(HeaderEnums, QueriesOfAnOpenFile) {
    qwrtest::TempDir dir;
    const std::string path = Put(dir, "e.qwax", MinimalFile20(2, kHalfSwapOrder));
    filetest::OpenedFile f(path);
    qwrDisk& disk = f.disk;
    // Collects the messages that GetXTagType() writes to the debug stream, which are a separate
    // channel from the *WARN* lines captured further down.
    std::FILE* dbg = std::tmpfile();
    f.data().dbg_file = dbg;

    struct XTagRow {
        uint8_t encoding;
        qwaxXTagType type;
    };
    // Encodings 0, 2 and 3 are answered silently. Both 1 and 9 fall back to uint64 but with
    // different messages, so the order of the rows fixes the order of the lines in the log.
    for (XTagRow r : {XTagRow{0, qwaxXT_uint64}, {2, qwaxXT_double}, {3, qwaxXT_float}, {1, qwaxXT_uint64}, {9, qwaxXT_uint64}}) {
        f.data().flush_hdr.file_xtag_type = r.encoding;
        EXPECT_EQ(disk.GetXTagType(), r.type) << int(r.encoding);
    }
    // The stream was only written so far; C requires a repositioning call before reading from it,
    // and the text has to be read from its start.
    std::rewind(dbg);
    char text[512] = {};
    const size_t len = std::fread(text, 1, sizeof text - 1, dbg);
    EXPECT_EQ(std::string(text, len),
              "GetXTagType(): unknown file xtag type.\nGetXTagType(): the QWAX file might have no VC.\n"
              "GetXTagType(): unexpected file_xtag_type(9).\n");
    // The stream is detached before it is closed, or a later message would go to a closed FILE.
    f.data().dbg_file = nullptr;
    std::fclose(dbg);

    // The units fall by a factor of ten per step, with exponent 3 - unit: 1 gives 10^2 s, 12 gives
    // 10^-9 s and 18 gives 10^-15 s. The values 0 and 19 just outside the range give an empty
    // text.
    for (auto [unit, text] : std::vector<std::pair<uint8_t, std::string>>{{0, ""}, {1, "100s"}, {12, "1ns"}, {18, "1fs"}, {19, ""}}) {
        f.data().fixed_hdr.time_unit = unit;
        EXPECT_EQ(std::string(disk.GetTimeUnit()), text) << int(unit);
    }
    EXPECT_FALSE(disk.IsDeltaCycleMode());
    f.data().fixed_hdr.delta_cycle_mode = 1;
    EXPECT_TRUE(disk.IsDeltaCycleMode());

    // Pairs every dump type with the flag that must answer for it, as a pointer to member, so that
    // the loop can set the flag by row.
    const std::pair<qwaxDumpType, uint8_t qwaxFlushHdr::*> dumps[] = {
        {qwaxDump_e_var, &qwaxFlushHdr::got_e_var},
        {qwaxDump_sc_var, &qwaxFlushHdr::got_sc_var},
        {qwaxDump_stream_var, &qwaxFlushHdr::got_stream_var},
        {qwaxDump_property_var, &qwaxFlushHdr::got_property_var},
        {qwaxDump_bus_var, &qwaxFlushHdr::got_bus_var},
        {qwaxDump_special_5, &qwaxFlushHdr::got_special_dump_5}};
    // Only one flag is set at a time and it is cleared again before the next row. A query that
    // looked at a neighbour's flag would therefore fail.
    for (auto [type, field] : dumps) {
        EXPECT_FALSE(disk.qwrHasSpecialDumping(type));
        f.data().flush_hdr.*field = 1;
        EXPECT_TRUE(disk.qwrHasSpecialDumping(type));
        f.data().flush_hdr.*field = 0;
    }
    qwrtest::CaptureStd cap;
    EXPECT_FALSE(disk.qwrHasSpecialDumping(static_cast<qwaxDumpType>(6)));
    // Readers of other generations.
    disk.magic = QWAX_MAGIC_1X;
    // For a 1.x reader only GetXTagType() warns; the other two return their defaults silently.
    // Under the unknown magic below, all three warn.
    EXPECT_EQ(disk.GetXTagType(), qwaxXT_uint64);
    EXPECT_STREQ(disk.GetTimeUnit(), "");
    EXPECT_FALSE(disk.IsDeltaCycleMode());
    disk.magic = 0x1234;
    EXPECT_EQ(disk.GetXTagType(), qwaxXT_uint64);
    EXPECT_STREQ(disk.GetTimeUnit(), "");
    EXPECT_FALSE(disk.IsDeltaCycleMode());
    cap.Stop();
    // The whole capture is compared, so the calls above must keep their order, beginning with the
    // unknown dump type 6.
    EXPECT_EQ(cap.err(),
              "*WARN* qwrHasSpecialDumping: Unknown dump type(6).\n"
              "*WARN* GetXTagType() should not be called for QWAX 1.x.\n"
              "*WARN* Mage num confused in GetXTagType(), file error.\n"
              "*WARN* Magic num confused in GetTimeUnit(), file error.\n"
              "*WARN* Maigc num confused in IsDeltaCycleMode(), file error.\n");
    // Restores the real generation before f goes out of scope, so that nothing run at its end sees
    // the magic 0x1234.
    disk.magic = QWAX_MAGIC_20;
}

// The static form takes its byte order from the named file, which is why a real file is written
// first and a text file is used for the failing case.
TEST(HeaderEnums, OffsetTexts) {
    qwrtest::TempDir dir;
    const std::string path = Put(dir, "o.qwax", MinimalFile20(1));
    // An offset above 4 GiB is shown whole.
    const qwaxOff off{{0x00000010, 0x00000002}};
    // The second word is the high one: 2 * 4294967296 + 16 = 8589934608. The pair is printed high
    // word first.
    EXPECT_STREQ(qwrDisk::QwaxOffToStr(path.c_str(), off, nullptr), "(2 16) or (8589934608)");
    const std::string text = Put(dir, "t.txt", Bytes{'x', 'y', 'z', 'w', 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_STREQ(qwrDisk::QwaxOffToStr(text.c_str(), off, nullptr), "unknown endian(0)!");
    const qwaxLogUOff pos{{7, 1}};
    // The endian type decides which word is high. With 1 it is the second, 1 * 4294967296 + 7;
    // with 2 it is the first, 7 * 4294967296 + 1. Any other type gives an error text instead of a
    // number.
    EXPECT_STREQ(qwrDisk::QwaxLogUOffToStr(1, pos), "(1 7) or (4294967303)");
    EXPECT_STREQ(qwrDisk::QwaxLogUOffToStr(2, pos), "(7 1) or (30064771073)");
    EXPECT_STREQ(qwrDisk::QwaxLogUOffToStr(3, pos), "unknown endian(3)!");

    filetest::OpenedFile f(path);
    // The member form needs no path and prints only the decimal value, without the pair of words.
    EXPECT_STREQ(f.disk.QwaxOffToStr(qwaxOff{{12345, 0}}), "12345");

    qwrtest::CaptureStd cap;
    // Type 1 swaps the two words for printing and type 2 keeps them as passed. Type 0 prints no
    // birth time, only the warning.
    qwrDisk::__PrintBirthTime(1, 10, 20);
    qwrDisk::__PrintBirthTime(2, 10, 20);
    qwrDisk::__PrintBirthTime(0, 10, 20);
    cap.Stop();
    EXPECT_EQ(cap.err(),
              "birth time         : (20 10)\nbirth time         : (10 20)\n"
              "*WARN* machine_endian_type confused in __PrintBirthTime(), file error.\n");
}

}  // namespace
