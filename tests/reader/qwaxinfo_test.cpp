// A file's facts without a reader object (qwrGetQWAXInfo) and from an open
// object (FillQWAXInfo): every field of the record, in each byte order, for
// 2.x and 1.x headers and for virtual-file descriptors.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qwrQWAXInfo.h"
#include "load/qwrRealObject.h"
#include "reader_test_util.h"

namespace {

using namespace readertest;

// The tests write the same facts in each of these byte orders and expect one and the same record,
// so a field that is not swapped back shows up as a wrong number.
const uint32_t kOrders[] = {kHostOrder, kHalfSwapOrder, kReversedOrder};

// A field that is filled to its full width has no NUL, so the length is limited by the width.
// Without the limit the read would run on into the next field.
std::string Text(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// Every field of the record as one comparable line.
std::string Describe(const qwrQWAXInfo& i) {
    // One text for the whole record makes a failed comparison show all facts at once. The tests
    // rely on the signed type of max_var_idcode: 0x80000005 appears as -2147483643.
    return "type " + std::to_string(i.file_type) + " status " + std::to_string(i.file_status) + " version " +
           Text(i.version, 4) + " sep " + Text(i.scope_separator, 4) + " unit " + Text(i.scale_unit, 20) + " date " +
           Text(i.sim_date, 32) + " sim " + Text(i.sim_version, 64) + " min " + std::to_string(i.min_xtag.H) + ":" +
           std::to_string(i.min_xtag.L) + " max " + std::to_string(i.max_xtag.H) + ":" + std::to_string(i.max_xtag.L) +
           " idcode " + std::to_string(i.max_var_idcode) + " vars " + std::to_string(i.var_count) + " trees " +
           std::to_string(i.tree_count) + " glitches " + std::to_string(i.max_glitch_num) + " v2x " +
           std::to_string(i.is_v2x);
}

int Facts(const std::string& path, qwrQWAXInfo& info) {
    // The record is filled with 0xAB first, so a field that the call forgets to write shows as
    // rubbish and does not pass for a zero.
    std::memset(&info, 0xAB, sizeof info);
    std::string p = path;
    return qwrObject::qwrGetQWAXInfo(p.data(), info);
}

const std::string kFullUnit = "abcdefghijklmnopqrst";  // fills its 20 bytes: no NUL
// Fills the 64 bytes of the simulator version without leaving room for a NUL.
const std::string kFullSim(64, 's');

Header20 FactsHeader(uint32_t order) {
    Header20 h(2, order);
    h.fixed().set(hdr_fixed::file_type, 3).set_text(hdr_fixed::scope_separator, "/").set_text(hdr_fixed::scale_unit, kFullUnit)
        .set_text(hdr_fixed::simulation_date, "Tue Feb  6 12:00:00 2024").set_text(hdr_fixed::simulator_version, kFullSim);
    // The low word 0x80000002 has its top bit set and must come out as 2147483650, so reading it
    // as a signed number would be noticed.
    h.set_version(5, 6).set_time_range(1, 0x80000002u, 3, 4);
    h.flush()
        .set(hdr_flush::file_status, 2)
        .set(hdr_flush::max_var_idcode, 0x80000005u)
        .set(hdr_flush::var_creation_cnt, 55)
        .set(hdr_flush::tree_count, 3)
        .set(hdr_flush::max_glitch_num, 0x1234);
    return h;
}

// The same expected text holds for the three byte orders. The glitch number 0x1234 must read 4660
// in each, and since its two low bytes differ, a wrong swap gives another number.
TEST(FileFacts, EveryFieldOfA2xHeaderInEachByteOrder) {
    const std::string expected = "type 3 status 2 version 5.6 sep / unit " + kFullUnit +
                                 " date Tue Feb  6 12:00:00 2024 sim " + kFullSim +
                                 " min 1:2147483650 max 3:4 idcode -2147483643 vars 55 trees 3 glitches 4660 v2x 1";
    for (uint32_t order : kOrders) {
        SCOPED_TRACE(order);
        qwrtest::TempDir dir;
        const std::string path = dir.file("f.qwax");
        WriteHeaderOnly(path, FactsHeader(order));
        qwrQWAXInfo info;
        ASSERT_EQ(Facts(path, info), 0);
        EXPECT_EQ(Describe(info), expected);
        // The texts are copied with their fixed widths, padding included.
        EXPECT_EQ(info.version[3], 0);
        // The length 4 is given to the constructor because a plain literal would end at the first
        // NUL. The record was filled with 0xAB before, so the three zeros must come from the call.
        EXPECT_EQ(std::string(info.scope_separator, 4), std::string("/\0\0\0", 4));
    }
}

TEST(FileFacts, EveryFieldOfA1xHeaderInBothLayoutsAndOrders) {
    for (bool old : {false, true}) {
        for (uint32_t order : kOrders) {
            SCOPED_TRACE(std::string(old ? "256" : "272") + " bytes, order " + std::to_string(order));
            Header1x h(order, old);
            Part& p = h.part();
            // The two layouts keep these fields under separate sets of constants. The values are
            // the same, so one expected text serves both, apart from the version: 1.6 for the
            // 256-byte header and 1.7 for the 272-byte one.
            if (old) {
                p.set(v1_old::file_type, 2).set(v1_old::file_status, 1).set(v1_old::tree_count, 5)
                    .set(v1_old::unique_var_count, 99).set(v1_old::max_glitch_num, 6)
                    .set_xtag(v1_old::min_xtag, 7, 8).set_xtag(v1_old::max_xtag, 9, 10);
            } else {
                p.set(v1_hdr::file_type, 2).set(v1_hdr::file_status, 1).set(v1_hdr::tree_count, 5)
                    .set(v1_hdr::unique_var_count, 99).set(v1_hdr::max_glitch_num, 6)
                    .set_xtag(v1_hdr::min_xtag, 7, 8).set_xtag(v1_hdr::max_xtag, 9, 10);
            }
            // The v1_hdr constant is used for both layouts here, and the expected text asks for
            // "10ps" in either case.
            p.set_text(v1_hdr::scale_unit, "10ps");
            qwrtest::TempDir dir;
            const std::string path = dir.file("old.qwax");
            qwrtest::WriteFile(path, h.encode());
            qwrQWAXInfo info;
            ASSERT_EQ(Facts(path, info), 0);
            // A 1.x header fills the record differently: the unique var count 99 appears as the
            // largest idcode, the var count is 0 and is_v2x is 0.
            EXPECT_EQ(Describe(info), std::string("type 2 status 1 version 1.") + (old ? "6" : "7") +
                                          " sep . unit 10ps date Mon Jan  1 00:00:00 2024 sim qwaxgen test writer"
                                          " min 7:8 max 9:10 idcode 99 vars 0 trees 5 glitches 6 v2x 0");
            // 1.x texts are NUL-ended within the record's fields.
            EXPECT_EQ(info.scale_unit[4], 0);
            // The text "qwaxgen test writer" has 19 characters, so its NUL is at index 19, just as
            // "10ps" ends at index 4.
            EXPECT_EQ(info.sim_version[19], 0);
        }
    }
}

// Separates two answers: 13 for a file long enough to be judged and found to be no waveform file,
// and -1 where the reader cannot get through the identification or the header.
TEST(FileFacts, FilesThatAreNoWaveformOrCannotBeRead) {
    qwrtest::TempDir dir;
    struct Row {
        const char* what;
        std::string name;
        Bytes bytes;
        int rc;
    };
    Bytes tooManyParts = MinimalFile20();
    tooManyParts[60] = 5;  // more header blocks than the header slots hold
    Bytes shortHeader = MinimalFile20();
    shortHeader.resize(300);
    const std::string text = "a plain text file, long enough to have a magic\n";
    const std::vector<Row> rows = {
        {"text", "t.txt", Bytes(text.begin(), text.end()), 13},
        {"shorter than the identification", "s.bin", Bytes{'a', 'b', 'c'}, -1},
        {"header block count above 4", "n5.qwax", tooManyParts, -1},
        {"header cut short", "cut.qwax", shortHeader, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = dir.file(row.name);
        qwrtest::WriteFile(path, row.bytes);
        qwrQWAXInfo info;
        EXPECT_EQ(Facts(path, info), row.rc);
        // With 13 the record comes back all zero, although Facts had filled it with 0xAB. For -1
        // the test makes no demand on the record's contents.
        if (row.rc == 13) {
            const qwrQWAXInfo zero{};
            EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
        }
    }
    qwrQWAXInfo info;
    EXPECT_EQ(Facts(dir.file("missing.qwax"), info), 10);
    EXPECT_EQ(Facts(dir.path(), info), 11);
    qwrtest::WriteFile(dir.file("empty.qwax"), std::string());
    EXPECT_EQ(Facts(dir.file("empty.qwax"), info), 12);
    // A null path gives -1 here and not the 10 of a missing file.
    EXPECT_EQ(qwrObject::qwrGetQWAXInfo(nullptr, info), -1);

    // A version whose text has more than four characters fails the call.
    Header20 h;
    // The text would be "10.10", five characters for a field of four. The call fails and does not
    // cut it to a wrong version.
    h.set_version(10, 10);
    WriteHeaderOnly(dir.file("v.qwax"), h);
    EXPECT_EQ(Facts(dir.file("v.qwax"), info), -1);

    // A compressed file is refused with its message.
    const std::string gz = dir.file("c.qwax.gz");
    qwrtest::WriteFile(gz, MinimalFile20());
    Messages messages;
    EXPECT_EQ(Facts(gz, info), -1);
    // The full text of the warnings is compared, so a second message would fail the test as well.
    EXPECT_EQ(messages.AllWarnings(), "Compressed QWAX can only be opened on LINUX or LINUXAMD64 platform.\n");
}

// A header-only file whose facts differ in the time range and the scale unit.
std::string RangeFile(const qwrtest::TempDir& dir, const std::string& name, uint32_t min, uint32_t max,
                      const std::string& unit) {
    Header20 h;
    // The high words stay 0, so the tests that use these files can compare the low words alone.
    h.set_time_range(0, min, 0, max);
    h.fixed().set_text(hdr_fixed::scale_unit, unit);
    const std::string path = dir.file(name);
    WriteHeaderOnly(path, h);
    return path;
}

TEST(FileFacts, VirtualFileDescriptorsMergeTheirSources) {
    qwrtest::TempDir dir;
    const std::string a = RangeFile(dir, "a.qwax", 100, 200, "1ns");
    const std::string b = RangeFile(dir, "b.qwax", 50, 150, "10ps");
    const std::string c = RangeFile(dir, "c.qwax", 120, 300, "1us");
    struct Row {
        const char* type;
        std::vector<std::string> sources;
        std::string range;  // "min max unit"
    };
    // The sources cover 100 to 200, 50 to 150 and 120 to 300. The switch row takes the smallest
    // start and the largest end, 50 and 200, with the first source's unit. The streamlined row
    // gives 50 to 300 but with b's unit, 10ps. The split row gives 100 to 200, the first source's
    // own range, even though b starts at 50.
    const std::vector<Row> rows = {
        {"switch", {a, b}, "50 200 1ns"},
        {"stitch", {a, b, c}, "50 300 1ns"},
        {"streamlined", {a, b, c}, "50 300 10ps"},
        {"split", {a, b}, "100 200 1ns"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        const std::string vf = dir.file(std::string(row.type) + ".vf");
        qwrtest::WriteFile(vf, VirtualFileDescriptor(row.type, row.sources));
        qwrQWAXInfo info;
        ASSERT_EQ(Facts(vf, info), 0);
        EXPECT_EQ(std::to_string(info.min_xtag.L) + " " + std::to_string(info.max_xtag.L) + " " +
                      Text(info.scale_unit, 20),
                  row.range);
        EXPECT_EQ(info.is_v2x, 1);
    }
}

TEST(FileFacts, ADescriptorThatCannotBeResolvedFailsWithoutRecursingForever) {
    qwrtest::TempDir dir;
    const std::string a = RangeFile(dir, "a.qwax", 1, 2, "1ns");
    const std::string text = dir.file("t.txt");
    qwrtest::WriteFile(text, std::string("a plain text file, long enough to have a magic\n"));
    // A descriptor that names itself, one whose second source is no waveform
    // file, and one whose first source is missing.
    const std::string self = dir.file("self.vf");
    // Resolving this source leads back to the descriptor itself. The call has to notice that and
    // answer 13, or it would recurse until the stack is used up.
    qwrtest::WriteFile(self, VirtualFileDescriptor("switch", {self}));
    const std::string bad = dir.file("bad.vf");
    // The first source is good. One bad source is enough to fail the whole descriptor.
    qwrtest::WriteFile(bad, VirtualFileDescriptor("switch", {a, text}));
    const std::string missing = dir.file("missing.vf");
    qwrtest::WriteFile(missing, VirtualFileDescriptor("switch", {dir.file("none.qwax"), a}));
    const std::string broken = dir.file("broken.vf");
    // This text has the opening line and a header section but names no sources, and it is answered
    // like a file that is no waveform file.
    qwrtest::WriteFile(broken, std::string("@QWAX rc file Version 1.0\n[VRTL_FILE_HEADER]\nVersion = 1\n"));
    qwrQWAXInfo info;
    EXPECT_EQ(Facts(self, info), 13);
    EXPECT_EQ(Facts(bad, info), 13);
    EXPECT_EQ(Facts(missing, info), 10) << "the missing source's own code";
    EXPECT_EQ(Facts(broken, info), 13);
}

// A descriptor inside the data root whose source lies outside it (named
// relative or absolute), is a FIFO outside it, or is /dev/zero: with the root
// set, no outside fact appears and nothing waits; without it, a FIFO and a
// device are still refused at once. A missing outside source answers as an
// existing one does under the root: nothing tells what lies outside.
TEST(FileFacts, ADescriptorNamingSourcesOutsideTheRootFindsNothing) {
    // Both directories must have the same parent, since the first row reaches the outside file by
    // "../" and the directory's last name.
    qwrtest::TempDir root, outside;
    const std::string inside = RangeFile(root, "in.qwax", 1, 2, "1ns");
    const std::string out = RangeFile(outside, "out.qwax", 777, 888, "1ps");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. A call
    // that opened it like a plain file would hang the test.
    ASSERT_EQ(mkfifo(outside.file("fifo.qwax").c_str(), 0600), 0);
    const std::string outsideName = outside.path().substr(outside.path().rfind('/') + 1);
    struct Row {
        std::string source;
        int unconfined;  // the answer without a root
    };
    const std::vector<Row> rows = {
        {"../" + outsideName + "/out.qwax", 0},
        {out, 0},
        {outside.file("fifo.qwax"), -1},
        {"/dev/zero", -1},
        {outside.file("missing.qwax"), 10},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        const std::string vf = root.file("d" + std::to_string(n++) + ".vf");
        qwrtest::WriteFile(vf, VirtualFileDescriptor("switch", {row.source}));
        qwrQWAXInfo info;
        // Runs without a root first. The start of 777 shows that the outside file can really be
        // reached by this name, so the -1 further down is due to the root and not to a wrong path.
        EXPECT_EQ(Facts(vf, info), row.unconfined);
        if (row.unconfined == 0) {
            EXPECT_EQ(info.min_xtag.L, 777u);
        }
        ASSERT_EQ(qwrObject::qwrSetDataRoot(root.path().c_str()), 0);
        // With the root set, the five rows get the same -1. The missing file gave 10 before, and
        // that difference must vanish, because it would tell whether an outside path exists.
        EXPECT_EQ(Facts(vf, info), -1);
        EXPECT_NE(info.min_xtag.L, 777u);
        // A file inside the root still answers.
        EXPECT_EQ(Facts(inside, info), 0);
        // A null root lifts the limit. It applies to the whole process, so it has to be undone
        // before the next row makes its first call and before other tests run.
        ASSERT_EQ(qwrObject::qwrSetDataRoot(nullptr), 0);
    }
}

TEST(FileFacts, AnOpenObjectFillsTheSameFactsExceptTheGenerationFlag) {
    for (uint32_t order : kOrders) {
        SCOPED_TRACE(order);
        qwrtest::TempDir dir;
        std::string path = dir.file("sample.qwax");
        WriteSample(path, order);
        qwrQWAXInfo fromFile;
        ASSERT_EQ(Facts(path, fromFile), 0);
        // The largest time has a high word of 1: 4,294,967,296 + 725,032,704 = 5,020,000,000. A
        // reader that lost the high word would not pass.
        EXPECT_EQ(Describe(fromFile),
                  "type 0 status 0 version 5.7 sep . unit 10ps date Mon Jan 1 00:00:00 2024 sim qwaxgen test writer"
                  " min 0:0 max 1:725032704 idcode 13 vars 14 trees 1 glitches 0 v2x 1");
        qwrObject* obj = qwrObject::qwrOpen3(path.data());
        ASSERT_NE(obj, nullptr);
        qwrQWAXInfo fromObject{};
        // A marker that no file gives. It must survive the call, which shows that an open object
        // leaves is_v2x to its caller. It is then set to 1 so that the two descriptions can be
        // compared as a whole.
        fromObject.is_v2x = 7;  // not written
        ASSERT_EQ(qwrRealOf(obj)->FillQWAXInfo(fromObject), 0);
        EXPECT_EQ(fromObject.is_v2x, 7);
        fromObject.is_v2x = 1;
        EXPECT_EQ(Describe(fromObject), Describe(fromFile));
        obj->qwrClose();
    }
}

}  // namespace
