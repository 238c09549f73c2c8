// The version gate, the checks that the file on disk is still the one that
// was opened, and the small services of the reader data.
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_util.h"

namespace {

using namespace qwaxgen;
using filetest::Put;

// Runs fn with the standard streams captured and returns only the error stream's text. Capturing
// stops before the text is read. An empty result is how the tests below show that a call stayed
// silent.
std::string Warnings(const std::function<void()>& fn) {
    qwrtest::CaptureStd cap;
    fn();
    cap.Stop();
    return cap.err();
}

TEST(VersionGate, VersionsUpToThisReaderPassSilently) {
    struct Row {
        unsigned version, sub;
        unsigned char flagsIn;
        bool valid;
        std::string warning;
        unsigned char flagsOut;
    };
    // The two rows for version 58 share this text. The number reads as tens and units, so 58
    // prints as 5.8 and 61 as 6.1.
    const std::string higher = " file has higher version(5.8) than the current ";
    // Only the version decides: 57 with sub-version 99 still passes, though the forced test below
    // shows this reader as 5.7.69. Accepted rows keep their flags. Refused ones end with 4, 5 or
    // 6, depending on the kind of file the record named, and that kind also picks the wording of
    // the message.
    const Row rows[] = {
        {17, 0, 0, true, "", 0},
        {57, 69, 0, true, "", 0},
        {57, 99, QWR_VERSION_MSG_KXW, true, "", QWR_VERSION_MSG_KXW},
        {58, 69, 0, false, "*WARN* This QWAX" + higher + "QWAX Reader(5.7), so that it does not know how to read it.\n", 4},
        {58, 69, QWR_VERSION_MSG_KXW, false,
         "*WARN* This KXW" + higher + "KXW Reader(5.7), so that it does not know how to read it.\n", 5},
        {61, 69, QWR_VERSION_MSG_VRTL, false,
         "*WARN* This virtual QWAX file has higher version(6.1) than the current virtual QWAX Reader(5.7), so that it "
         "does not know how to read it.\n",
         6},
        {99, 69, QWR_VERSION_MSG_REPORTED, false, "", 4},  // already reported: silent
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.version);
        qwrVersionMsgArg arg{r.flagsIn};
        // Starts as the opposite of the expected answer, so a call that left the result unset
        // could not pass.
        bool valid = !r.valid;
        EXPECT_EQ(Warnings([&] { valid = qwrDisk::IsVersionValid(r.version, r.sub, &arg); }), r.warning);
        EXPECT_EQ(valid, r.valid);
        EXPECT_EQ(arg.flags, r.flagsOut);
        // The same record never reports twice.
        EXPECT_EQ(Warnings([&] { qwrDisk::IsVersionValid(r.version, r.sub, &arg); }), "");
    }
    // The record is optional. Without one the version is still refused and the warning still
    // printed.
    EXPECT_NE(Warnings([] { EXPECT_FALSE(qwrDisk::IsVersionValid(58, 0, nullptr)); }), "");
    EXPECT_EQ(qwrDisk::ConvertVersionToInteger(5, 7), 57u);
}

// The DISABLED_ prefix makes GoogleTest skip this body in an ordinary run, where version 58 is
// refused as the table above expects. VersionGate.ForcedWithTheSetting runs it by name with the
// setting in place.
TEST(Fresh, DISABLED_ForcedNewVersion) {
    qwrVersionMsgArg arg{0};
    std::string err = Warnings([&] { EXPECT_TRUE(qwrDisk::IsVersionValid(58, 69, &arg)); });
    EXPECT_EQ(err,
              "*WARN* force to read new file v58\n"
              "*WARN* This QWAX file is a newer version, please upgrade product to have a newer QWAX Reader.\n");
    // The first call marked the record as reported. Without this reset the next call would print
    // nothing, as the last check of this test shows with the flags left set.
    arg.flags = 0;
    err = Warnings([&] { EXPECT_TRUE(qwrDisk::IsVersionValid(63, 70, &arg)); });
    EXPECT_EQ(err,
              "*WARN* force to read new file v63\n"
              "*WARN* This QWAX file is a newer version, please upgrade product to have a newer QWAX Reader.\n"
              "*WARN* The QWAX file was generated using a newer tool version(6.3.70) than the current QWAX "
              "Reader(5.7.69).\n"
              "*WARN* You can load and use this QWAX file, but new features may not be accessible.\n"
              "*WARN* Please use the most up to date tool version when possible.\n");
    EXPECT_EQ(Warnings([&] { EXPECT_TRUE(qwrDisk::IsVersionValid(63, 70, &arg)); }), "");
}

TEST(VersionGate, ForcedWithTheSetting) {
    EXPECT_FRESH_PASSES(filetest::RunFresh("Fresh.DISABLED_ForcedNewVersion", {{"QWR_ENV_FORCE_TO_READ_NEW_FILE", "1"}}));
}

// The overwritten callback's calls.
std::vector<std::string> gCallbacks;
// The callback receives nothing but the path, so its calls are gathered in a global. Each path is
// copied into a string, so the record does not depend on how long the caller's buffer lives.
void OnOverwritten(char* path) { gCallbacks.emplace_back(path); }

// Works on its own copy of the bytes and overwrites the birth time at offset 16 in this machine's
// byte order. The offset is the same for every image passed in, so even 64 bytes of 'x' can carry
// a matching birth time.
Bytes WithBirth(Bytes b, uint64_t birth) {
    PatchBytes(b, 16, EncodeUnit(birth, kHostOrder));
    return b;
}

TEST(FileValidity, WhatBecameOfTheFileOnDisk) {
    // Must equal the birth time MinimalFile20 writes. If the two drifted apart, the rows "of the
    // same birth time" would turn into plain birth time mismatches and expect the wrong message.
    constexpr uint64_t kBirth = 0x65A1B2C3;  // qwaxgen's default
    struct Row {
        const char* name;
        std::function<void(const std::string&)> change;  // done to the path after the open
        bool warningsOff;
        bool valid;
        std::string message;  // after "This QWAX (<path>) "
    };
    // A different birth time, zero included, reads as another file. With an equal one the format
    // is looked at, which separates the 1.x and non-QWAX messages. Identical bytes written again
    // pass. Switching warnings off silences the overwritten messages but not the one for a deleted
    // file, and the result is still invalid.
    const Row rows[] = {
        {"untouched", [](const std::string&) {}, false, true, ""},
        {"rewritten alike", [](const std::string& p) { WriteBytes(p, MinimalFile20(1)); }, false, true, ""},
        {"deleted", [](const std::string& p) { unlink(p.c_str()); }, false, false, "does not exist any more.\n"},
        {"deleted, warnings off", [](const std::string& p) { unlink(p.c_str()); }, true, false,
         "does not exist any more.\n"},
        {"rewritten by a new run", [](const std::string& p) { WriteBytes(p, WithBirth(MinimalFile20(1), kBirth + 1)); },
         false, false, "has been overwritten by another one.\n"},
        {"rewritten by a new run, warnings off",
         [](const std::string& p) { WriteBytes(p, WithBirth(MinimalFile20(1), kBirth + 1)); }, true, false, ""},
        {"rewritten with a zero birth time", [](const std::string& p) { WriteBytes(p, WithBirth(MinimalFile20(1), 0)); },
         false, false, "has been overwritten by another one.\n"},
        {"rewritten shorter than a header", [](const std::string& p) { WriteBytes(p, Bytes{1, 2, 3}); }, false, false,
         "has been overwritten by another one.\n"},
        {"replaced by a 1.x file of the same birth time",
         [](const std::string& p) { WriteBytes(p, WithBirth(MinimalFile1x(), kBirth)); }, false, false,
         "has been overwritten by an old format QWAX file, please check it.\n"},
        {"replaced by another file of the same birth time",
         [](const std::string& p) { WriteBytes(p, WithBirth(Bytes(64, 'x'), kBirth)); }, false, false,
         "has been overwritten by a non-QWAX file, please check it.\n"},
        {"replaced by another file, warnings off",
         [](const std::string& p) { WriteBytes(p, WithBirth(Bytes(64, 'x'), kBirth)); }, true, false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new directory for each row, so a file deleted or replaced by one row cannot affect the
        // next.
        qwrtest::TempDir dir;
        const std::string path = Put(dir, "v.qwax", MinimalFile20(1));
        filetest::OpenedFile f(path);
        f.disk.overwrittenCB = OnOverwritten;
        f.disk.SetFileOverwrittenWarningFlag(r.warningsOff);
        // The list is global and would otherwise still hold the previous row's call.
        gCallbacks.clear();
        // Has to follow the open, since the check compares the path's present content with what
        // was read when the file was opened.
        r.change(path);
        bool valid = !r.valid;
        const std::string err = Warnings([&] { valid = f.disk.IsFileValid_Disk(); });
        EXPECT_EQ(valid, r.valid);
        // An empty message stands for no output at all, not for the bare prefix.
        EXPECT_EQ(err, r.message.empty() ? "" : "*WARN* This QWAX (" + path + ") " + r.message);
        // The callback runs once for each invalid row, even with warnings off, and receives the
        // path that was opened.
        EXPECT_EQ(gCallbacks, r.valid ? std::vector<std::string>{} : std::vector<std::string>{path});
        EXPECT_EQ(f.disk.CheckFileValidFlag(), r.valid);
        // The first failed check is the only one that reports.
        EXPECT_EQ(Warnings([&] { EXPECT_EQ(f.disk.IsFileValid_Disk(), r.valid); }), "");
        EXPECT_EQ(gCallbacks.size(), r.valid ? 0u : 1u);
        // A deleted file ends in the same state as an overwritten one; there is no separate value
        // for it here.
        EXPECT_EQ(f.data().validity, r.valid ? QWR_D20_VALID : QWR_D20_OVERWRITTEN);
    }
}

TEST(FileValidity, DeltaCycleFilesAreRefused) {
    qwrtest::TempDir dir;
    Header20 h(1);
    // The file on disk stays untouched. The refusal comes from this header field alone, through
    // the data check and not the disk check.
    h.fixed().set(hdr_fixed::delta_cycle_mode, 1);
    const std::string path = Put(dir, "d.qwax", h.encode());
    filetest::OpenedFile f(path);
    EXPECT_EQ(Warnings([&] { EXPECT_FALSE(f.disk.IsFileValid_Data20()); }),
              "*WARN* This QWAX (" + path + ") is ovra_esl_dump QWAX, product didn't support it, please check it.\n");
}

TEST(FileValidity, ContainedFilesAreNotChecked) {
    qwrtest::TempDir dir;
    const std::string path = Put(dir, "c.qwax", MinimalFile20(1));
    filetest::OpenedFile f(path);
    // With the path gone, the disk check would fail as in the "deleted" row above. A true result
    // can therefore only come from the container being set.
    unlink(path.c_str());
    f.disk.container = LRUFile::OpenPLRUObj();  // any container: the file lives in it
    EXPECT_TRUE(f.disk.IsFileValid_Disk());
    // Cleared before f goes out of scope, so that its teardown finds the disk without a container,
    // as it was opened.
    f.disk.container = nullptr;
}

TEST(Fresh, DISABLED_NoBirthTimeCheck) {
    qwrtest::TempDir dir;
    const std::string path = Put(dir, "c.qwax", MinimalFile20(1));
    filetest::OpenedFile f(path);
    // Birth time 1 differs from the one read at the open, which without the setting makes the file
    // count as overwritten.
    WriteBytes(path, WithBirth(MinimalFile20(1), 1));
    EXPECT_TRUE(f.disk.IsFileValid_Disk());
}

TEST(FileValidity, BirthTimeCheckCanBeSwitchedOff) {
    EXPECT_FRESH_PASSES(filetest::RunFresh("Fresh.DISABLED_NoBirthTimeCheck", {{"QWR_NO_CHECK_BIRTH_TIME", "1"}}));
}

// A header whose pointer-length byte is none the birth time knows: the
// birth time reads 0 on every road, and nothing ends the process, even when
// failed consistency checks are fatal.
void DamagedPointerLengthsGiveNoBirthTime() {
    // Lengths 4 and 8 are left out on purpose, as this list holds only unusable values, up to the
    // largest a byte can hold.
    for (unsigned length : {0u, 1u, 2u, 3u, 5u, 7u, 9u, 16u, 255u}) {
        SCOPED_TRACE(length);
        qwrtest::TempDir dir;
        Header20 h(1);
        h.fixed().set(hdr_fixed::pointer_length, length);
        const std::string path = Put(dir, "p.qwax", h.encode());
        filetest::OpenedFile f(path);
        // Asks both the opened reader and a fresh look at the path, since the two must agree on 0
        // for the disk check to pass.
        EXPECT_EQ(f.disk.GetBirthTime(), 0);
        EXPECT_EQ(f.disk.PeekBirthTime(path.c_str()), 0);
        // The file on disk is the one opened.
        EXPECT_TRUE(f.disk.IsFileValid_Disk());
    }
}

TEST(Fresh, DISABLED_DamagedPointerLength) { DamagedPointerLengthsGiveNoBirthTime(); }

TEST(FileValidity, DamagedPointerLengthEndsNothing) {
    // Runs once in this process without the setting, then again through RunFresh with failed
    // checks made fatal.
    DamagedPointerLengthsGiveNoBirthTime();
    EXPECT_FRESH_PASSES(filetest::RunFresh("Fresh.DISABLED_DamagedPointerLength", {{"FORCE_DASSERT", "1"}}));
}

TEST(FileValidity, FlagsAndSizeOfOtherReaders) {
    qwrtest::TempDir dir;
    const std::string path = Put(dir, "s.qwax", MinimalFile20(1));
    filetest::OpenedFile f(path);
    EXPECT_TRUE(f.disk.IsFileSizeChanged());  // the first call records the size
    EXPECT_FALSE(f.disk.IsFileSizeChanged());
    // The image made with 2 must differ in length from the one made with 1, because only the size
    // is compared.
    WriteBytes(path, MinimalFile20(2));
    EXPECT_TRUE(f.disk.IsFileSizeChanged());
    // A missing file counts as one change. That state is then remembered like a size, so the
    // second call after the deletion reports nothing new.
    unlink(path.c_str());
    EXPECT_TRUE(f.disk.IsFileSizeChanged());
    EXPECT_FALSE(f.disk.IsFileSizeChanged());

    f.data().validity = QWR_D20_CORRUPTED;
    EXPECT_FALSE(f.disk.CheckFileValidFlag());
    // Shared mode overrides the stored state: the flag check passes although validity still says
    // corrupted.
    f.disk.sharedMode = 1;
    EXPECT_TRUE(f.disk.CheckFileValidFlag());
    f.disk.sharedMode = 0;
    f.disk.magic = 0x1234;
    // Validity is still corrupted here, so the false result alone would prove little. The warning
    // shows that the magic number was examined.
    EXPECT_EQ(Warnings([&] { EXPECT_FALSE(f.disk.CheckFileValidFlag()); }),
              "*WARN* Magic num error in CheckFileValidFlag().\n");
    EXPECT_FALSE(f.disk.IsFileValid_Disk());
    // Put back before f is torn down.
    f.disk.magic = QWAX_MAGIC_20;
}

TEST(ReaderServices, AbstractCounterVirtualOperationReasonCodes) {
    qwrtest::TempDir dir;
    Header20 h(1);
    h.extend_close().set(hdr_xclose::abstract_counter_idx, 1);
    const std::string path = Put(dir, "r.qwax", h.encode());
    filetest::OpenedFile f(path);
    qwrDisk& disk = f.disk;

    // Starts as a non-null dummy that is never dereferenced, so the null check below proves that a
    // failing call clears the output.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(disk.GetAbstractCounterStr(&text), -1);  // no string values read
    EXPECT_EQ(text, nullptr);
    char a[] = "a", counter[] = "counter";
    // The header's counter index is 1, which picks the second entry, "counter". With a count of 1
    // only index 0 is in range and the lookup fails.
    char* strings[] = {a, counter};
    f.data().str_values = strings;
    f.data().str_count = 2;
    EXPECT_EQ(disk.GetAbstractCounterStr(&text), 0);
    EXPECT_STREQ(text, "counter");
    f.data().str_count = 1;  // index beyond the strings
    EXPECT_EQ(disk.GetAbstractCounterStr(&text), -1);
    // Restored so that the next failure can come only from the nonzero checkpoint.
    f.data().str_count = 2;
    f.data().fixed_hdr.checkpoint = 42;
    EXPECT_EQ(disk.GetAbstractCounterStr(&text), -1);
    // The strings are locals destroyed before f, so the reader data must not keep pointing at
    // them.
    f.data().str_values = nullptr;

    qwrData20 master;
    // A separate master shows where the flag lives: setting it changes the master's state and
    // leaves this reader's own state alone.
    f.data().master = &master;
    EXPECT_FALSE(disk.GetIsVrtlOperation());
    disk.SetIsVrtlOperation(true);
    EXPECT_TRUE(master.state & QWR_D20_STATE_VRTL_OPERATION);
    EXPECT_FALSE(f.data().state & QWR_D20_STATE_VRTL_OPERATION);
    EXPECT_TRUE(disk.GetIsVrtlOperation());
    // Shared mode makes the getter answer false although the flag was set just before and has not
    // been cleared.
    disk.sharedMode = 1;
    EXPECT_FALSE(disk.GetIsVrtlOperation());
    disk.sharedMode = 0;
    disk.SetIsVrtlOperation(false);
    EXPECT_FALSE(disk.GetIsVrtlOperation());
    // The local master is destroyed before f, so the data is pointed at itself again first.
    f.data().master = &f.data();

    EXPECT_EQ(disk.GetReasonCodeDescriptionCount(), 0u);
    // A count alone is not enough: the getter reports 0 until reason_codes_read is set, and then
    // the stored 5.
    f.data().reason_code_desc_count = 5;
    EXPECT_EQ(disk.GetReasonCodeDescriptionCount(), 0u);  // not read yet
    f.data().reason_codes_read = 1;
    EXPECT_EQ(disk.GetReasonCodeDescriptionCount(), 5u);
}

}  // namespace
