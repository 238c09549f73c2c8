// Opening, sharing and closing reader objects: the refusals of the open with
// their messages and codes, sharing by path and birth time, a file rewritten
// between two opens, the close and the process-wide list of open objects.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "qwaxgen_containers.h"
#include "qwrOEMFuncTbl.h"
#include "qwrQWAXInfo.h"
#include "reader/qwrOpen.h"
#include "load/qwrRealObject.h"
#include "reader_test_util.h"
#include "file/qwrVar.h"

namespace {

using namespace readertest;

// Fixture for tests that touch process-wide state: the list of open objects, the task center and
// the OEM function table. A test that ends early at a failed ASSERT may leave objects open or
// hooks installed, so TearDown resets all three for the next test. The member dir_ is destroyed
// after TearDown has run, so the objects are closed before their directory object goes away.
class OpenTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The objects go first and the task center after them. On the normal path the last close
        // has already set task_center_obj to null, so the second call matters when a test stopped
        // halfway.
        CloseAll();
        qwrObject::DestroyTaskCenterObj();
        *qwrObject::qwrGetOEMFuncTbl() = {};
    }
    qwrtest::TempDir dir_;
};

// One way to make a path the open refuses, with the answers of the two checks beside it. The codes
// have a column each because they can differ: the reduced 4.4 file gives -26 inside and 0 in
// public, the KXW value-change file 0 inside and 13 in public.
struct RefusalRow {
    const char* what;
    // A maker and not a finished path, because the table is built before the directory of any row
    // exists.
    std::function<std::string(const qwrtest::TempDir&)> make;  // the path
    std::string openMessage;    // a text of the open's warnings ("%s": the path); empty: none asked for
    int openCode;               // the open's file checks
    int publicCode;             // qwrCheckQWAX
};

// What qwrGetQWAXInfo answers for the rows: the path's own codes as the open
// gives them, 13 for no waveform file, -1 for a header it cannot read or a
// compressed file, 0 where the header's facts can be read (the open refuses
// those files for other reasons).
const std::map<std::string, int> kInfoCodes = {
    {"missing", 10}, {"directory", 11}, {"empty", 12}, {"KXW container", 11}, {"text", 13},
    {"short 2.x header", -1}, {"compressed name", -1},
};

// Replaces the first "%s" and nothing after it, so a text holds the path at most once. A text
// without "%s" comes back unchanged, which lets rows with a fixed message take the same way.
std::string Subst(std::string text, const std::string& path) {
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, path);
    return text;
}

// Each row makes one file and asks four entry points about it: the open, the internal check, the
// public check and the call for the facts. Several rows pass the checks with 0 and are refused by
// the open alone, so a code of 0 is no promise that an object can be made.
TEST_F(OpenTest, EveryRefusalGivesItsMessageCodeAndNoObject) {
    // Turns an edit of a default header into a maker for a row. The edit is captured by value,
    // since the maker runs long after this call has returned.
    auto header = [](auto edit) {
        return [edit](const qwrtest::TempDir& d) {
            Header20 h;
            edit(h);
            const std::string path = d.file("f.qwax");
            WriteHeaderOnly(path, h);
            return path;
        };
    };
    const std::vector<RefusalRow> rows = {
        {"missing", [](const qwrtest::TempDir& d) { return d.file("none.qwax"); }, "File (%s) does not exist.\n", 10,
         10},
        {"directory",
         [](const qwrtest::TempDir& d) {
             const std::string p = d.file("sub");
             mkdir(p.c_str(), 0755);
             return p;
         },
         "File (%s) is a directory.\n", 11, 11},
        {"empty",
         [](const qwrtest::TempDir& d) {
             const std::string p = d.file("empty.qwax");
             qwrtest::WriteFile(p, std::string());
             return p;
         },
         "File (%s) is empty.\n", 12, 12},
        {"too large for a 32-bit file status",
         [](const qwrtest::TempDir& d) {
             // A waveform header at the start of a sparse file of 2 GiB.
             const std::string p = d.file("huge.qwax");
             qwrtest::WriteFile(p, MinimalFile20());
             // The new length is 2,147,483,648 bytes, one more than a signed 32-bit number holds.
             // The start of the file stays a valid header, so the size alone is the ground for the
             // refusal. The shift is done in off_t because a plain int would overflow at 1 << 31.
             EXPECT_EQ(truncate(p.c_str(), off_t{1} << 31), 0);
             return p;
         },
         "This file (%s) is too large to be opened.\n", -1, -1},
        {"KXW container",
         [](const qwrtest::TempDir& d) {
             // A directory whose index names an RTD file.
             const std::string p = d.file("run.kxw");
             mkdir(p.c_str(), 0755);
             qwaxgen::WriteBytes(p + "/a.rtd", qwaxgen::Container(QWAX_MAGIC_RTD, 4096, {{qwaxgen::RtdText(1, 1, 1, {{0, 0, "a.qwax"}})}}));
             // The path is a directory, and its code is 11 as in the plain directory row. The
             // message is what tells the two apart: the open must have recognized the index
             // inside. The a.qwax named by the RTD text is not created here.
             qwaxgen::WriteBytes(p + "/index.kxw", qwaxgen::Container(QWAX_MAGIC_KXW, 4096, {{qwaxgen::KxwIndexText("split", {"a.rtd"})}}));
             return p;
         },
         "Can't open KXW file on 32-bit machine or with 32-bit release.\n", 11, 11},
        {"text",
         [](const qwrtest::TempDir& d) {
             const std::string p = d.file("notes.txt");
             qwrtest::WriteFile(p, std::string("this is not a waveform file at all\n"));
             return p;
         },
         "Failed to open file (%s), it is not a QWAX file.\n", 13, 13},
        {"short 2.x header",
         [](const qwrtest::TempDir& d) {
             const std::string p = d.file("short.qwax");
             Bytes b = MinimalFile20();
             // The first 100 bytes stay as they were, so the file still starts like a 2.x file but
             // ends inside its header. The checks answer 13, while the call for the facts answers
             // -1 for the same file.
             b.resize(100);
             qwrtest::WriteFile(p, b);
             return p;
         },
         "Failed to open file (%s), it is not a QWAX file.\n", 13, 13},
        {"version 5.8", header([](Header20& h) { h.set_version(5, 8); }),
         "This QWAX file has higher version(5.8) than the current QWAX Reader(5.7), so that it does not know how to "
         "read it.\n",
         -26, -26},
        {"reduced 4.4 without its byte", header([](Header20& h) {
             h.set_version(4, 4);
             // Version 4.4 is below the reader's 5.7, so the version limit does not refuse this
             // file. The refusal comes from the zero in beta_reduce together with that version.
             h.fixed().set(hdr_fixed::beta_reduce, 0);
         }),
         "This RIZ_BETA_REDUCE QWAX (v4.4) is not an up-to-dated format one, please re-generate it with latest "
         "version tool.\n",
         -26, 0},
        {"compressed name",
         [](const qwrtest::TempDir& d) {
             const std::string p = d.file("f.qwax.gz");
             // The content is a plain, uncompressed file. Nothing but the .gz at the end of its
             // name can lead to this refusal.
             qwrtest::WriteFile(p, MinimalFile20());
             return p;
         },
         "Compressed QWAX can only be opened on LINUX or LINUXAMD64 platform.\n", 13, 13},
        {"KXW value-change file",
         [](const qwrtest::TempDir& d) {
             const std::string p = d.file("kxw.qwax");
             // The internal check accepts this file with 0, so the open has to refuse it at a
             // later step and with a message that names KXW.
             qwrtest::WriteFile(p, MinimalKxwVcFile());
             return p;
         },
         "Failed to open file (%s) dumped by KXW, it is not a QWAX file.\n", 0, 13},
        {"method recording", header([](Header20& h) { h.flush().set(hdr_flush::method_recording, 1); }),
         "This file %s is method recording enabled. \nClose the file now.\n", 0, 0},
        {"region var without a record", header([](Header20& h) { h.flush().set(hdr_flush::has_region, 1000); }),
         "This QWAX file is invalid.\n", 0, 0},
        {"streamlined descriptor without annotations",
         [](const qwrtest::TempDir& d) {
             const std::string src = d.file("src.qwax");
             qwrtest::WriteFile(src, MinimalFile20());
             const std::string p = d.file("v.vf");
             // The same readable source is listed twice, so no missing file can be the cause. Both
             // checks answer 0, and the refusal appears only when the open works on the sources.
             qwrtest::WriteFile(p, VirtualFileDescriptor("streamlined", {src, src}));
             return p;
         },
         "Please check streamlined header file and vc file were dumped from the same design or contact CAE for "
         "help.\n",
         0, 0},
    };
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.what);
        // A new directory for each row, because the rows built with header() all write the name
        // f.qwax.
        qwrtest::TempDir d;
        // Not const: the calls below take a char*, so data() must give a writable buffer.
        std::string path = row.make(d);
        Messages messages;
        EXPECT_EQ(qwrObject::qwrOpen3(path.data()), nullptr);
        if (!row.openMessage.empty()) {
            EXPECT_TRUE(messages.Warned(Subst(row.openMessage, path))) << messages.AllWarnings();
        }
        // A refused open must leave nothing behind: no entry in the list of open objects and no
        // task center that was made for the attempt.
        EXPECT_TRUE(OpenObjects().empty());
        EXPECT_EQ(qwrObject::task_center_obj, nullptr);

        int magic = 0;
        unsigned version = 0;
        // Only the returned code is compared. The magic and the version are outputs the call
        // requires, and their values are not looked at.
        EXPECT_EQ(qwrRealObject::myvCheckQWAX(path.c_str(), magic, version, nullptr, nullptr), row.openCode);
        // Drops what the open and the internal check have warned about, so the text looked for at
        // the end of the pass can come only from the public check or the call for the facts.
        messages.Clear();
        EXPECT_EQ(qwrObject::qwrCheckQWAX(path.data()), row.publicCode);
        qwrQWAXInfo info{};
        const auto code = kInfoCodes.find(row.what);
        // A row that is not in kInfoCodes expects 0. The version 5.8 file is one: the open refuses
        // it with -26, yet its header can be read and its facts are given.
        EXPECT_EQ(qwrObject::qwrGetQWAXInfo(path.data(), info), code == kInfoCodes.end() ? 0 : code->second);
        // Holds for the missing file alone. This text begins with a space, unlike the open's own
        // message, so the two can be told apart.
        if (row.publicCode == 10) {
            EXPECT_TRUE(messages.Warned(Subst(" File (%s) does not exist.\n", path)));
        }
    }
}

TEST_F(OpenTest, AnUnreadableFileIsRefusedWithSixteen) {
    // Permission bits do not stop the super-user from reading, so the open would succeed there and
    // the expectations below would fail.
    if (geteuid() == 0) GTEST_SKIP() << "every file is readable to the super-user";
    std::string path = dir_.file("locked.qwax");
    WriteSample(path);
    // Mode 0 takes the read right from the owner too. The file can still be found through its
    // directory, so the answer is 16 (not readable) and not 10 (missing).
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    Messages messages;
    EXPECT_EQ(qwrObject::qwrOpen3(path.data()), nullptr);
    EXPECT_TRUE(messages.Warned("File (" + path + ") is not readable.\n"));
    EXPECT_EQ(qwrObject::qwrCheckQWAX(path.data()), 16);
    EXPECT_EQ(qwrObject::qwrCheckFile(path.data()), 16);
}

// The three codes of this check are 10 for missing, 11 for a directory and 0 for a plain file. A
// null path counts as missing. The check gives a code and no warning, unlike the open, which
// reports the same cases with a message.
TEST_F(OpenTest, CheckFileTellsMissingDirectoryAndPlainFileApartSilently) {
    std::string file = dir_.file("f.qwax"), missing = dir_.file("none"), folder = dir_.path();
    WriteSample(file);
    Messages messages;
    EXPECT_EQ(qwrObject::qwrCheckFile(missing.data()), 10);
    EXPECT_EQ(qwrObject::qwrCheckFile(folder.data()), 11);
    EXPECT_EQ(qwrObject::qwrCheckFile(file.data()), 0);
    EXPECT_EQ(qwrObject::qwrCheckFile(nullptr), 10);
    EXPECT_TRUE(messages.warnings.empty());
    int magic = 0;
    EXPECT_TRUE(qwrObject::IsQWAX_RetMagicNum(file.data(), &magic));
    // The call hands the magic out through an int, so it is cast back before it is compared with
    // the unsigned constant.
    EXPECT_EQ(static_cast<uint32_t>(magic), kMagic20);
    EXPECT_EQ(qwrObject::qwrOpen3(nullptr), nullptr);
}

// Follows the count of one shared object: 1 after the first open, 2 after the second, 1 after the
// first close, and gone after the last. The task center follows the list: it appears with the
// first object and goes with the last one.
TEST_F(OpenTest, TheSamePathIsSharedAndTheLastCloseDeletesTheObject) {
    std::string path = dir_.file("s.qwax");
    WriteSample(path);
    EXPECT_EQ(qwrObject::task_center_obj, nullptr);
    qwrObject* first = qwrObject::qwrOpen3(path.data());
    ASSERT_NE(first, nullptr);
    EXPECT_NE(qwrObject::task_center_obj, nullptr);
    // Another spelling of the same file names the same object.
    std::string other = dir_.path() + "/./s.qwax";
    qwrObject* second = qwrObject::qwrOpen3(other.data());
    EXPECT_EQ(second, first);
    qwrRealObject* real = qwrRealOf(first);
    EXPECT_EQ(real->ref_count, 2);
    EXPECT_EQ(OpenObjects(), std::vector<qwrRealObject*>{real});

    EXPECT_EQ(second->qwrClose(), 0);
    EXPECT_EQ(OpenObjects(), std::vector<qwrRealObject*>{real});
    // The object may still be read here because one reference is left. After the next close it is
    // deleted, and first, second and real, which point to the same object, must not be used again.
    EXPECT_EQ(real->ref_count, 1);
    EXPECT_NE(qwrObject::task_center_obj, nullptr);
    EXPECT_EQ(first->qwrClose(), 0);
    EXPECT_TRUE(OpenObjects().empty());
    EXPECT_EQ(qwrObject::task_center_obj, nullptr);

    // A new open after the last close makes a new object and task center.
    qwrObject* again = qwrObject::qwrOpen3(path.data());
    ASSERT_NE(again, nullptr);
    EXPECT_NE(qwrObject::task_center_obj, nullptr);
    EXPECT_EQ(again->qwrClose(), 0);
}

TEST_F(OpenTest, AFullPathLongerThanAKilobyteOpensAndIsShared) {
    // Six folders of 200 characters: the full path passes 1,200 characters,
    // well inside what the system allows. The caller names the file from
    // inside the last folder; the open makes the name absolute.
    std::string folder = dir_.path();
    // Each pass adds a slash and 200 characters, so six passes give 1,206 on top of the temporary
    // directory's own path. The folders are made one by one because mkdir does not create missing
    // parents.
    for (int i = 0; i < 6; ++i) {
        folder += "/" + std::string(200, static_cast<char>('a' + i));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    const std::string full = folder + "/long.qwax";
    ASSERT_GT(full.size(), 1200u);
    WriteSample(full);
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    // The working directory belongs to the whole process. It is needed for the three opens by
    // relative name and is set back before the first ASSERT on their results, so that a failure
    // there cannot leave later tests in this folder.
    ASSERT_EQ(chdir(folder.c_str()), 0);
    std::string name = "long.qwax", dotted = "./long.qwax";
    Messages messages;
    qwrObject* first = qwrObject::qwrOpen3(name.data());
    qwrObject* second = qwrObject::qwrOpen3(dotted.data());
    qwrObject* own = qwrObject::qwrOpenNonSharedObj(name.data());
    ASSERT_EQ(chdir(saved), 0);
    ASSERT_NE(first, nullptr) << messages.AllWarnings();
    // The stored path is the absolute one, although the caller gave only the file name. This is
    // why "long.qwax" and "./long.qwax" lead to the same object.
    EXPECT_EQ(std::string(qwrRealOf(first)->data20->path), full);
    EXPECT_EQ(second, first);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, first);
    // The pointers second and first are equal, so that object is closed twice, once for each open
    // that counted.
    for (qwrObject* o : {own, second, first}) EXPECT_EQ(o->qwrClose(), 0);
    EXPECT_TRUE(OpenObjects().empty());
}

// Four opens of one path give three objects. The objects a and b are private, c is made because
// neither of them may be shared, and d finds c.
TEST_F(OpenTest, NonSharedObjectsAreNeverFoundByLaterOpens) {
    std::string path = dir_.file("n.qwax");
    WriteSample(path);
    qwrObject* a = qwrObject::qwrOpenNonSharedObj(path.data());
    qwrObject* b = qwrObject::qwrOpenNonSharedObj(path.data());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    qwrObject* c = qwrObject::qwrOpen3(path.data());
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    qwrObject* d = qwrObject::qwrOpen3(path.data());
    EXPECT_EQ(d, c);
    EXPECT_EQ(OpenObjects().size(), 3u);
    // Here d and c are the same pointer and take two closes, while b and a take one each.
    for (qwrObject* o : {d, c, b, a}) EXPECT_EQ(o->qwrClose(), 0);
    EXPECT_TRUE(OpenObjects().empty());
}

TEST_F(OpenTest, AFileRewrittenBetweenTwoOpensGivesANewObject) {
    std::string path = dir_.file("r.qwax");
    WriteSample(path);
    qwrObject* before = qwrObject::qwrOpen3(path.data());
    ASSERT_NE(before, nullptr);

    // The writer runs again: same path, another birth time.
    FromVcdOptions opts;
    std::string err;
    const Bytes raw = ReadBytes(SampleVcd());
    VcdDump dump;
    ASSERT_TRUE(ParseVcd(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()), dump, err)) << err;
    VcdConversion conv = ConvertVcd(dump, opts);
    // The content comes from the same sample dump as before, and the birth time is set anew. Path
    // and birth time together decide on sharing, so this field is what must keep the next open
    // from returning the old object.
    conv.file.header().fixed().set(hdr_fixed::birth_time, 0x65A1B2C3ull + 3600);
    const std::string fresh = dir_.file("fresh.qwax");
    conv.file.write(fresh);
    // The new file is written under another name and then moved over the old one. On POSIX the
    // name changes over in one step, and a descriptor still open on the old file keeps its old
    // contents.
    ASSERT_EQ(rename(fresh.c_str(), path.c_str()), 0);

    Messages messages;
    qwrObject* after = qwrObject::qwrOpen3(path.data());
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    // The newest object stands first in the list. The extra parentheses keep the preprocessor from
    // splitting the macro's arguments at the comma inside the braces.
    EXPECT_EQ(OpenObjects(), (std::vector<qwrRealObject*>{qwrRealOf(after), qwrRealOf(before)}));
    EXPECT_EQ(qwrRealOf(before)->ref_count, 1);
    EXPECT_EQ(qwrRealOf(after)->ref_count, 1);
    EXPECT_TRUE(after->IsFileValid());
    // The old object stays open with its own count, but its path now leads to another file. The
    // check reports that with a false result and a warning.
    EXPECT_FALSE(before->IsFileValid());
    EXPECT_TRUE(messages.Warned("This QWAX (" + std::string(qwrRealOf(before)->data20->path) +
                                ") has been overwritten by another one.\n"));
    // Another open now shares the new object only.
    EXPECT_EQ(qwrObject::qwrOpen3(path.data()), after);
    // Two closes, because the open just above raised the count of this object from 1 to 2. The old
    // object was never shared and takes one.
    EXPECT_EQ(after->qwrClose(), 0);
    EXPECT_EQ(after->qwrClose(), 0);
    EXPECT_EQ(before->qwrClose(), 0);
    EXPECT_TRUE(OpenObjects().empty());
}

TEST_F(OpenTest, AnObjectFoundInvalidIsNotSharedAgain) {
    std::string path = dir_.file("v.qwax");
    WriteSample(path);
    qwrObject* first = qwrObject::qwrOpen3(path.data());
    ASSERT_NE(first, nullptr);
    // Marked overwritten (say, after a check the birth time missed): the next
    // open stops at it and makes a new object.
    qwrRealOf(first)->data20->validity = QWR_D20_OVERWRITTEN;
    qwrObject* second = qwrObject::qwrOpen3(path.data());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    second->qwrClose();
    first->qwrClose();
}

// A close first looks for the object in the list and answers -1 when it is not there. The object
// here lives on the stack, so a close that deleted it anyway would be undefined behavior.
TEST_F(OpenTest, CloseOfAnObjectNotInTheListChangesNothing) {
    struct Bare : qwrRealObject {};
    Bare bare;
    EXPECT_EQ(bare.qwrClose(), -1);
    EXPECT_TRUE(OpenObjects().empty());
}

TEST_F(OpenTest, ASearchSuffixOpensTheNewerFileBesideTheNamedOne) {
    std::string path = dir_.file("w.qwax");
    WriteSample(path);
    // The suffix is added to the whole name, giving w.qwax.v50. The file holds only a header,
    // which is enough for the open to accept it.
    WriteHeaderOnly(path + ".v50", Header20());
    {
        qwrtest::ScopedEnv env("SearchNewQWAXFileUnderSameDir", "");
        qwrObject* obj = qwrObject::qwrOpen3(path.data());
        ASSERT_NE(obj, nullptr);
        const std::string opened = qwrRealOf(obj)->data20->path;
        // The last 11 characters are compared, the length of "/w.qwax.v50". The leading slash
        // makes sure that the whole file name matches, whatever the directory is called.
        EXPECT_EQ(opened.substr(opened.size() - 11), "/w.qwax.v50");
        obj->qwrClose();
    }
    {
        qwrtest::ScopedEnv env("SearchNewQWAXFileUnderSameDir");
        // The .v50 file still lies beside the named one, so the environment is the one thing that
        // differs from the first block.
        qwrObject* obj = qwrObject::qwrOpen3(path.data());
        ASSERT_NE(obj, nullptr);
        const std::string opened = qwrRealOf(obj)->data20->path;
        EXPECT_EQ(opened.substr(opened.size() - 7), "/w.qwax");
        obj->qwrClose();
    }
}

TEST_F(OpenTest, MethodRecordingFilesOpenWhenTheSwitchIsSet) {
    Header20 h;
    h.flush().set(hdr_flush::method_recording, 1);
    std::string path = dir_.file("m.qwax");
    WriteHeaderOnly(path, h);
    // Must be in place before the open. The table of refusals uses the same header setting, and
    // there the open gives no object.
    qwrtest::ScopedEnv env("ORVEL_SVTB_DELTA_BETA", "");
    qwrObject* obj = qwrObject::qwrOpen3(path.data());
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->qwrIsMethodRecording(), 1);
    obj->qwrClose();
}

TEST_F(OpenTest, TheRegionVarBecomesAFiveBitWire) {
    Header20 h;
    // The has_region field holds an idcode and not a mere yes or no. The 7 lies within the maximum
    // of 10, whereas the table of refusals uses 1000 to get a refusal.
    h.flush().set(hdr_flush::max_var_idcode, 10).set(hdr_flush::has_region, 7);
    std::string path = dir_.file("region.qwax");
    WriteHeaderOnly(path, h);
    Messages messages;
    qwrObject* obj = qwrObject::qwrOpen3(path.data());
    ASSERT_NE(obj, nullptr) << messages.AllWarnings();
    EXPECT_EQ(obj->GetRegionIdcode(), 7);
    // The file has a header and no var definitions, so var 7 must have been made by the open
    // itself.
    qwrVar* var = obj->GetVarPtrByVarIdcode(7);
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(var->lbitnum, 4);
    EXPECT_EQ(var->rbitnum, 0);
    // Bits 4 down to 0 are five bits, and five bytes mean one byte for each bit.
    EXPECT_EQ(var->byte_count, 5u);
    EXPECT_EQ(qwrVarTypeByte(var), 15);
    EXPECT_EQ(var->inf & QWR_VAR_INF_BYTES_PER_BIT, 0u);
    obj->qwrClose();
}

TEST_F(OpenTest, TheReadOnlySyncVarIsNamedByTheHeaderAndLoadedWithEveryLoad) {
    const std::string dump =
        "$timescale 1ns $end\n$scope module top $end\n$var wire 1 a s0 $end\n$var wire 1 b s1 $end\n"
        "$upscope $end\n$enddefinitions $end\n#0\n0a\n0b\n#10\n1a\n1b\n";
    VcdDump d;
    std::string err;
    ASSERT_TRUE(ParseVcd(dump, d, err)) << err;
    // The sync var is named in the first pass. In the second pass the idcode is 0, which stands
    // for no such var, so the load must not add anything by itself.
    for (uint32_t rosync : {2u, 0u}) {
        SCOPED_TRACE(rosync);
        VcdConversion conv = ConvertVcd(d, FromVcdOptions{});
        conv.file.header().fixed().set(hdr_fixed::has_extend_close, 1);
        // The idcode lies in the extended close part of the header, and the flag set above says
        // that this part is present. The two are set together.
        conv.file.header().extend_close().set(hdr_xclose::rosync_idcode, rosync);
        const std::string path = dir_.file("rosync" + std::to_string(rosync) + ".qwax");
        conv.file.write(path);
        Messages messages;
        qwrRealObject* obj = qwrRealOf(qwrObject::qwrOpen3(const_cast<char*>(path.c_str())));
        ASSERT_NE(obj, nullptr) << messages.AllWarnings();
        EXPECT_EQ(obj->GetRoSyncIdcode(), static_cast<int>(rosync));
        EXPECT_EQ(obj->GetVarCreationCount(), obj->data20->flush_hdr.var_creation_cnt);
        // Every load takes the read-only sync var with it.
        EXPECT_EQ(obj->qwrIsInSignalList(2), 0);
        // Only var 1 is asked for. Var 2 was not in the list before the load, so finding it there
        // afterwards shows that the load added it.
        EXPECT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
        EXPECT_EQ(obj->qwrLoadSignals(), 0);
        EXPECT_EQ(obj->qwrIsInSignalList(2), rosync != 0 ? 1 : 0);
        obj->qwrClose();
    }
}

// ---- the outside client's hooks ------------------------------------------------------------

struct HookLog {
    std::vector<std::string> events;
    qwrOEMOverrideRec override_rec{};
    bool give_override = false;
};
// The hooks are plain functions without a context argument, so they reach the log of the running
// test through this pointer. They use it without a null test: a test sets it before installing a
// hook and clears it after its last close.
HookLog* gHooks = nullptr;

// The id written here is the client's name for the object. The reader keeps it in oem_client_id
// and passes it to the other hooks, which is why 42 turns up in their entries.
void OnOpen(char* path, qwrQWAXInfo* info, int* id) {
    *id = 42;
    gHooks->events.push_back(std::string("open ") + path + " type " + std::to_string(info->file_type));
}
void OnClose(int id, int count) {
    gHooks->events.push_back("close " + std::to_string(id) + " " + std::to_string(count));
}
void OnActive(int id) { gHooks->events.push_back("active " + std::to_string(id)); }
// Leaving *rec alone means there is no override, and the header's own values stay.
void OnOverride(int id, qwrOEMOverrideRec** rec) {
    gHooks->events.push_back("override " + std::to_string(id));
    if (gHooks->give_override) *rec = &gHooks->override_rec;
}

TEST_F(OpenTest, TheOutsideClientHearsOfEveryOpenAndClose) {
    HookLog log;
    gHooks = &log;
    qwrOEMFuncTbl* tbl = qwrObject::qwrGetOEMFuncTbl();
    tbl->open_hook = &OnOpen;
    tbl->close_hook = &OnClose;
    tbl->active_obj_hook = &OnActive;
    tbl->header_override_hook = &OnOverride;

    std::string path = dir_.file("h.qwax");
    WriteSample(path);
    qwrObject* a = qwrObject::qwrOpen3(path.data());
    ASSERT_NE(a, nullptr);
    qwrObject* b = qwrObject::qwrOpen3(path.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(qwrRealOf(a)->oem_client_id, 42);
    // The close hook gets the count that is left, so this close logs "close 42 1" and the next one
    // "close 42 0".
    b->qwrClose();
    a->qwrClose();
    // Both opens report the file (the facts' file type is the object's) and
    // ask for an override; each close reports the count left.
    const std::vector<std::string> expected = {
        "open " + path + " type 0", "active 42", "override 42", "open " + path + " type 0",
        "active 42",                "override 42", "close 42 1", "close 42 0",
    };
    EXPECT_EQ(log.events, expected);
    gHooks = nullptr;
}

TEST_F(OpenTest, AHeaderOverrideReplacesTimesAndCutsTexts) {
    HookLog log;
    gHooks = &log;
    log.give_override = true;
    // The four numbers are the high and low words of the smallest and then the largest time. The
    // texts are longer than their fields on purpose: the separator keeps 3 characters and the
    // scale unit 19, each with a final NUL in fields of 4 and 20 bytes.
    log.override_rec = {1, 2, 3, 4, "::::/", "a_scale_unit_longer_than_19", nullptr, "sim"};
    qwrObject::qwrGetOEMFuncTbl()->header_override_hook = &OnOverride;
    std::string path = dir_.file("o.qwax");
    WriteSample(path);
    qwrObject* obj = qwrObject::qwrOpen3(path.data());
    ASSERT_NE(obj, nullptr);
    const qwrData20* d = qwrRealOf(obj)->data20;
    EXPECT_EQ(d->flush_hdr.min_xtag.H, 1u);
    EXPECT_EQ(d->flush_hdr.min_xtag.L, 2u);
    EXPECT_EQ(d->flush_hdr.max_xtag.H, 3u);
    EXPECT_EQ(d->flush_hdr.max_xtag.L, 4u);
    EXPECT_STREQ(d->fixed_hdr.scope_separator, ":::");
    EXPECT_STREQ(d->fixed_hdr.scale_unit, "a_scale_unit_longer");
    EXPECT_STREQ(d->fixed_hdr.simulation_date, "Mon Jan 1 00:00:00 2024");  // a null text keeps the header's
    EXPECT_STREQ(d->fixed_hdr.simulator_version, "sim");

    // The public re-read takes the times only.
    log.override_rec = {9, 9, 9, 9, "#", "u", "d", "v"};
    // Fetches the record again through the hook. The times change to 9, while the separator stays
    // ":::" and does not become "#".
    qwrObject::qwrReadOEMOverrideData(obj);
    EXPECT_EQ(d->flush_hdr.min_xtag.H, 9u);
    EXPECT_STREQ(d->fixed_hdr.scope_separator, ":::");
    // No expectation is tied to the null object; the test is that the call returns.
    qwrObject::qwrReadOEMOverrideData(nullptr);
    obj->qwrClose();
    gHooks = nullptr;
}

TEST_F(OpenTest, PurgeRemovesEveryObjectWhateverItsCount) {
    std::string p1 = dir_.file("p1.qwax"), p2 = dir_.file("p2.qwax");
    WriteSample(p1);
    WriteSample(p2);
    // The pointers are not kept, since the purge below deletes the objects and no close may
    // follow. Two opens of p1 and one of p2 make two objects with counts 2 and 1.
    ASSERT_NE(qwrObject::qwrOpen3(p1.data()), nullptr);
    ASSERT_NE(qwrObject::qwrOpen3(p1.data()), nullptr);
    ASSERT_NE(qwrObject::qwrOpen3(p2.data()), nullptr);
    qwrtest::CaptureStd capture;
    qwrObject::PrintObjList();
    capture.Stop();
    // New objects are put at the front of the list, so p2 has index 0 and p1 has index 1.
    const std::string f1 = std::string(qwrRealOf(OpenObjects()[1])->data20->path);
    EXPECT_NE(capture.err().find("file = " + f1 + " ref_count = 2\n"), std::string::npos) << capture.err();
    qwrObject::purgeAllWrap();
    EXPECT_TRUE(OpenObjects().empty());
}

TEST_F(OpenTest, RemoveAllRelatedFileDeletesTheFileAndItsCompanionsOnly) {
    std::string path = dir_.file("c.qwax"), text = dir_.file("t.txt");
    WriteSample(path);
    // The first five suffixes are companions that must go with the file. The sixth, .keep, has the
    // same stem but is not on the list, and shows that the removal does not take whatever starts
    // with the path.
    for (const char* s : {".lock", ".tlist", ".slist", ".chain", ".str", ".keep"}) qwrtest::WriteFile(path + s, "x");
    qwrtest::WriteFile(text, std::string("plain text, not a waveform\n"));
    Messages messages;
    // The call looks at the content before it deletes. A file that is no waveform file stays where
    // it is and is named in a warning.
    qwrObject::removeAllRelatedFile(text.data());
    EXPECT_EQ(access(text.c_str(), F_OK), 0);
    EXPECT_TRUE(messages.Warned("removeAllRelatedFile: " + text + " is not an QWAX file.\n"));
    qwrObject::removeAllRelatedFile(path.data());
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    for (const char* s : {".lock", ".tlist", ".slist", ".chain", ".str"}) EXPECT_NE(access((path + s).c_str(), F_OK), 0) << s;
    EXPECT_EQ(access((path + ".keep").c_str(), F_OK), 0);
}

}  // namespace
