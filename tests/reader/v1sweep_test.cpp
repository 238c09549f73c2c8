// The sweep statistics of 1.x files: the table read at open in both header
// layouts and byte orders, the sweep conditions a client asks for, the sweep
// vars of the tree with their conditions and summary, a table of damaged
// tables, and the header handed to a header callback by path.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData.h"
#include "qwaxTreeCB.h"
#include "qwrHeaderSec.h"
#include "qwrSideTables.h"
#include "reader_test_util.h"

namespace {

using namespace readertest;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Turns a null text into "(null)", so an absent text and an empty one give different strings, and
// no std::string is built from a null pointer.
std::string Str(const char* s) { return s ? s : "(null)"; }

// The conditions of a sweep as the object gives them; "-1" when it refuses.
std::string Conditions(qwrRealObject* o, unsigned short number) {
    // Starts at a value that no test expects, so a call that returned 0 without setting the count
    // could not pass for a sweep with no conditions.
    unsigned short count = 0xFFFF;
    qwaxMultiSweepCondition* pairs = nullptr;
    // On refusal the function returns before it looks at pairs, so nothing is read or freed on
    // that path.
    if (o->qwrRetrieveSweepConditionBySweepNum(number, count, pairs) != 0) return "-1";
    std::string s = std::to_string(count) + ":";
    // For kSweep0 this builds "2: temp=25 vdd=1.2". With a count of 0 the loop adds nothing and
    // "0:" is left, which differs from the "-1" of a refusal.
    for (unsigned k = 0; k < count; ++k) s += " " + Str(pairs[k].name) + "=" + Str(pairs[k].value);
    // The caller owns the returned array and releases it with free. The names and values inside
    // are not freed one by one, and they have already been copied into s.
    std::free(pairs);
    return s;
}

// The sweep vars a tree walk reports: name, conditions and summary.
std::vector<std::string> gVars;

// Turns a var record into a line of gVars and passes over other record kinds. It returns 1 for
// both. The texts are copied into the line, so nothing points into rec after the callback returns.
char OnVar(qwaxTreeCBType type, void*, void* rec) {
    if (type != QWAX_TCB_VAR) return 1;
    auto* v = static_cast<qwaxTreeCBDataVar*>(rec);
    std::string s = Str(v->name) + " type " + std::to_string(v->type) + " id " + std::to_string(v->idcode);
    // A var with no sweep record before it has no extra_inf and gets no brackets. A sweep var
    // whose sweep is empty still has one and prints "[0] ". That is how the tests tell the two
    // apart.
    if (auto* inf = static_cast<qwaxSweepVarInf*>(v->extra_inf)) {
        s += " [" + std::to_string(inf->count);
        for (unsigned k = 0; k < inf->count; ++k) s += " " + Str(inf->pairs[k].name) + "=" + Str(inf->pairs[k].value);
        s += "] " + Str(inf->summary);
    }
    gVars.push_back(s);
    return 1;
}

// The sweep most tests reuse; Conditions() renders it as "2: temp=25 vdd=1.2", and a summary joins
// the same pairs with commas.
const Pairs kSweep0 = {{"temp", "25"}, {"vdd", "1.2"}};

// Fixture that writes a generated file into a temporary directory, opens it and hooks OnVar to it.
// TearDown runs before the members are destroyed, so objects are closed while their directory and
// the environment setting still exist.
class V1Sweep : public ::testing::Test {
protected:
    qwrtest::ScopedEnv quiet_{"QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "1"};
    // gVars is global and outlives a test, so it is emptied before the next one. Tests that read
    // trees in a loop must also clear it on each pass.
    void SetUp() override { gVars.clear(); }
    void TearDown() override {
        CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    // A closed analog file of file type 2 with the sweep table.
    static File1x Make(uint32_t order, unsigned minor, SweepTable1x table) {
        // Minor versions below 7 use the v1_old header fields and the others use v1_hdr, so the
        // same setting needs a different field constant. The table is taken by value, which lets a
        // caller reuse its own copy in a loop.
        File1x f(order, minor);
        const bool old = minor < 7;
        f.header().part().set(old ? v1_old::file_type : v1_hdr::file_type, 2);
        f.set_sweeps(std::move(table));
        return f;
    }
    // Writes f under the test's directory and opens it. OnVar is set after the open, so gVars
    // fills when the test reads the tree. A failed open comes back as null for the test to assert
    // on.
    qwrRealObject* Open(File1x& f, const std::string& name) {
        path_ = dir_.file(name);
        f.write(path_);
        qwrRealObject* o = qwrRealObject::OpenQWAX(path_.c_str(), 0);
        if (o != nullptr) o->qwrSetTreeCBFunc(&OnVar, nullptr);
        return o;
    }
    qwrtest::TempDir dir_;
    std::string path_;
};

// Runs four files, minors 6 and 7 in both byte orders, through the same checks. The three sweeps
// are a full one, an empty one and one whose pairs each lack a text.
TEST_F(V1Sweep, TableInBothLayoutsAndOrders) {
    const SweepTable1x table{{Sweep1x{kSweep0}, Sweep1x{}, Sweep1x{{{"", "x"}, {"corner", ""}}}}, {}, {}};
    for (unsigned minor : {6u, 7u}) {
        for (uint32_t order : {kHostOrder, kReversedOrder}) {
            SCOPED_TRACE(std::to_string(minor) + " " + std::to_string(order));
            File1x f = Make(order, minor, table);
            f.header().part().set(minor < 7 ? v1_old::indpt_var_type : v1_hdr::indpt_var_type, 3);
            // The name carries minor and order, so the four files get separate paths.
            qwrRealObject* o = Open(f, "sweep" + std::to_string(minor) + "_" + std::to_string(order) + ".dump");
            ASSERT_NE(o, nullptr);
            // The header's sweep count and independent var type are the 1.x bytes.
            EXPECT_EQ(o->qwrGetSweepCount(), 3);
            EXPECT_EQ(o->GetSweepCount(), 3);
            EXPECT_EQ(o->qwrGetIndptVarType(), 3);
            EXPECT_EQ(o->GetIndptVarType(), 3);
            EXPECT_EQ(Conditions(o, 0), "2: temp=25 vdd=1.2");
            // A sweep without pairs has an entry without conditions.
            EXPECT_EQ(Conditions(o, 1), "0:");
            // A text of length 0 is absent.
            EXPECT_EQ(Conditions(o, 2), "2: (null)=x corner=(null)");
            // Sweep numbers start at 0, so 3 is the first number past a table of three.
            EXPECT_EQ(Conditions(o, 3), "-1");
            EXPECT_EQ(o->qwrClose(), 0);
        }
    }
}

// Shows that a sweep record applies to the next var alone: "w" follows one and has conditions,
// while "plain" comes right after it and has none. Sweeps 0 and 3 hold pairs, 1 and 2 are empty.
TEST_F(V1Sweep, SweepVarsCarryTheirConditions) {
    for (unsigned minor : {6u, 7u}) {
        SCOPED_TRACE(minor);
        gVars.clear();
        SweepTable1x table;
        table.sweeps = {Sweep1x{kSweep0}, Sweep1x{}, Sweep1x{}, Sweep1x{kSweep0}};
        File1x f = Make(kHostOrder, minor, table);
        Tree1x t = f.tree();
        t.scope(0, "top")
            .sweep(3)
            .var_c(5, 1, 1, {}, {}, "v")
            .sweep(0, 0x80)
            .var_c(6, 0, 0, {}, {}, "w")
            .var_c(5, 0, 0, {}, {}, "plain")
            .sweep(1)
            .var_c(5, 0, 0, {}, {}, "bare")
            .upscope();
        // The 5 counts ids 0 to 4. The four vars take ids 1 to 4, since a second argument of 0 in
        // var_c continues from the previous id.
        f.add_tree(TreeData1x{t.records(), 5, {}, {}, 0, {}, {}});
        qwrRealObject* o = Open(f, "vars" + std::to_string(minor) + ".dump");
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
        // A summary is the var's name, "::" and the pairs joined by commas. The var of sweep 3
        // also gets "__swp#3" after its name, while "w", whose sweep record was written with 0x80,
        // keeps its plain name. "bare" has an empty summary, hence the trailing space.
        const std::vector<std::string> want = {
            "v type 5 id 1 [2 temp=25 vdd=1.2] v__swp#3::temp=25,vdd=1.2",
            "w type 6 id 2 [2 temp=25 vdd=1.2] w::temp=25,vdd=1.2",
            "plain type 5 id 3",
            "bare type 5 id 4 [0] ",
        };
        EXPECT_EQ(gVars, want);
        EXPECT_EQ(o->qwrClose(), 0);
    }
}

TEST_F(V1Sweep, SweepVarsWithoutTheirSweep) {
    struct Row {
        const char* what;
        bool table;
        unsigned status;
        qwaxRC rc;
    };
    // The return code depends on whether a table was kept: 108 when it lacks the number asked for,
    // -1 when there is none.
    const Row rows[] = {
        {"sweep number not in the table", true, 0, 108},
        {"no table", false, 0, -1},
        // A file still being written keeps no table.
        {"batch file", true, 2, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        gVars.clear();
        File1x f(kHostOrder, 7);
        f.header().part().set(v1_hdr::file_type, 2).set(v1_hdr::file_status, r.status);
        if (r.table) f.set_sweeps(SweepTable1x{{Sweep1x{kSweep0}}, {}, {}});
        // "a" comes before the reference to sweep 7 and is reported. "v" comes after it, so the
        // read fails there and its record does not reach the callback.
        f.add_tree(TreeData1x{f.tree().scope(0, "top").var_c(5, 1, 1, {}, {}, "a").sweep(7).var_c(5, 0, 0, {}, {}, "v").upscope().records(),
                              3, {}, {}, 0, {}, {}});
        qwrRealObject* o = Open(f, std::string("missing_") + std::to_string(&r - rows) + ".dump");
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->qwrReadScopeVarTree(), r.rc);
        EXPECT_EQ(gVars, std::vector<std::string>{"a type 5 id 1"});
        // A failed tree read leaves the table usable: in the first row sweep 0 still gives its
        // conditions afterwards.
        EXPECT_EQ(Conditions(o, 0), r.table && r.status == 0 ? "2: temp=25 vdd=1.2" : "-1");
        EXPECT_EQ(o->qwrClose(), 0);
    }
}

// Uncut, the summary would be 3 bytes of "v::", ten pairs of 202 bytes and 9 commas, 2032 in all.
// It ends at 1023, what a buffer of 1024 bytes holds besides its NUL.
TEST_F(V1Sweep, SummaryIsCutAtItsBuffer) {
    const std::string big(200, 'n');
    Pairs pairs;
    for (int k = 0; k < 10; ++k) pairs.emplace_back(big, "1");
    File1x f = Make(kHostOrder, 7, SweepTable1x{{Sweep1x{pairs}}, {}, {}});
    f.header().part().set(v1_hdr::max_str_base_no, 1);
    f.add_tree(TreeData1x{f.tree().scope(0, "top").sweep(0).var_c(5, 1, 1, {}, {}, "v").upscope().records(), 2, {}, {}, 0, {}, {}});
    qwrRealObject* o = Open(f, "long.dump");
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
    ASSERT_EQ(gVars.size(), 1u);
    const std::string summary = gVars[0].substr(gVars[0].find("] ") + 2);
    EXPECT_EQ(summary.size(), 1023u);
    EXPECT_EQ(summary.substr(0, 3 + 200 + 2), "v::" + big + "=1");
}

// A table's data, hand-made: its bytes after the 4 unused ones and the count.
Bytes Data(uint32_t count, const Bytes& records) {
    // The count is encoded in host order, so this data fits files made with kHostOrder.
    Bytes b = {0, 0, 0, 0};
    const Bytes c = EncodeWord(count, kHostOrder);
    b.insert(b.end(), c.begin(), c.end());
    b.insert(b.end(), records.begin(), records.end());
    return b;
}

// A damaged table does not stop the file from opening. Records read before the damage still
// answer, and later numbers give "-1".
TEST_F(V1Sweep, DamagedTables) {
    struct Row {
        const char* what;
        SweepTable1x table;
        // Pairs of a sweep number and the text Conditions() must return for it.
        std::vector<std::pair<unsigned short, std::string>> answers;
        const char* message;
    };
    // One record with one pair: 0, 1 opens it, then each text has a length that counts its NUL, so
    // 2, 'a', 0 is "a".
    const Bytes one = {0, 1, 2, 'a', 0, 2, 'b', 0};
    Bytes cut = one;
    cut.insert(cut.end(), {0, 2, 2, 'c', 0});  // the second record ends inside its pairs
    // Each table gives no sweeps but raw data and, in some rows, a stored size. Size 6 covers the
    // 4 unused bytes and half of the 4-byte count. The row without NULs shows that the length
    // decides where a text ends: 3 gives "abc" and 2 gives "zz".
    const std::vector<Row> rows = {
        {"size 0", {{}, Data(1, one), 0u}, {{0, "-1"}}, "ReadSweepStatFile(): Failed to read sweep info, offset error.\n"},
        {"size past the end of the file", {{}, Data(1, one), 0x7FFFFFF0u}, {{0, "-1"}},
         "ReadSweepStatFile(): Failed to read sweep info.\n"},
        {"record cut short", {{}, Data(2, cut), {}}, {{0, "1: a=b"}, {1, "-1"}}, "corrupted"},
        {"count far above the records", {{}, Data(0xFFFFFFFFu, one), {}}, {{0, "1: a=b"}, {1, "-1"}}, "corrupted"},
        {"text without its NUL", {{}, Data(1, Bytes{0, 1, 3, 'a', 'b', 'c', 2, 'z', 'z'}), {}}, {{0, "1: abc=zz"}}, ""},
        {"size cuts the count", {{}, Data(1, one), 6u}, {{0, "-1"}}, "corrupted"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        File1x f = Make(kHostOrder, 7, r.table);
        // Must exist before Open, because the table is read, and its warnings given, during the
        // open.
        Messages m;
        qwrRealObject* o = Open(f, std::string("damaged_") + std::to_string(&r - rows.data()) + ".dump");
        ASSERT_NE(o, nullptr);
        for (const auto& [number, want] : r.answers) EXPECT_EQ(Conditions(o, number), want) << number;
        if (*r.message != 0) {
            EXPECT_TRUE(m.Warned(r.message)) << m.AllWarnings();
        }
        EXPECT_EQ(o->qwrClose(), 0);
    }
}

// Sweep 65536 becomes 0 in sixteen bits and collides with the first entry. The first one wins, so
// number 0 answers "first=0" and "again" is dropped with a warning. 65535 is the highest number
// that keeps its own entry.
TEST_F(V1Sweep, SweepNumbersWrapAtSixteenBits) {
    std::vector<Sweep1x> sweeps(65537);
    sweeps[0].pairs = {{"first", "0"}};
    sweeps[65535].pairs = {{"last", "1"}};
    sweeps[65536].pairs = {{"again", "2"}};
    File1x f = Make(kHostOrder, 7, SweepTable1x{std::move(sweeps), {}, {}});
    Messages m;
    qwrRealObject* o = Open(f, "wrap.dump");
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(m.Warned("ProbeAndCreateSweepStatElemInHT(): sweep condition(0) is duplicated. Ignored.\n"));
    EXPECT_EQ(Conditions(o, 0), "1: first=0");
    EXPECT_EQ(Conditions(o, 65535), "1: last=1");
    EXPECT_EQ(o->qwrClose(), 0);
}

TEST_F(V1Sweep, OtherObjectsHaveNoSweeps) {
    std::string path = dir_.file("wave.qwax");
    WriteSample(path);
    qwrRealObject* o = qwrRealOf(qwrObject::qwrOpen3(path.data()));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Conditions(o, 0), "-1");
    EXPECT_EQ(o->qwrGetSweepCount(), 0);
    EXPECT_EQ(o->qwrClose(), 0);
}

// ---- the header of a path -------------------------------------------------------------------

qwrHeaderSec gHeader;
int gCalls = 0;

// Copies the header out, so the test can check it after GetHeaderSec has returned. The counter
// shows whether the callback ran at all.
char Keep(qwrHeaderSec* h) {
    gHeader = *h;
    ++gCalls;
    return 1;
}

// The values differ under a byte swap: 0x12345678 read in the wrong order would be 0x78563412. The
// reversed files therefore pass only if the fields are converted before the callback sees them.
TEST_F(V1Sweep, HeaderOfAPath) {
    for (unsigned minor : {6u, 7u}) {
        for (uint32_t order : {kHostOrder, kReversedOrder}) {
            SCOPED_TRACE(std::to_string(minor) + " " + std::to_string(order));
            File1x f(order, minor);
            const bool old = minor < 7;
            f.header()
                .part()
                .set(old ? v1_old::birth_time : v1_hdr::birth_time, 0x12345678)
                .set(old ? v1_old::tree_count : v1_hdr::tree_count, 0)
                .set(old ? v1_old::unique_var_count : v1_hdr::unique_var_count, 77)
                .set(old ? v1_old::max_glitch_num : v1_hdr::max_glitch_num, 9);
            f.set_annotation("note");
            path_ = dir_.file("hdr" + std::to_string(minor) + "_" + std::to_string(order) + ".dump");
            f.write(path_);
            gCalls = 0;
            ASSERT_TRUE(qwrObject::GetHeaderSec(path_.data(), &Keep));
            ASSERT_EQ(gCalls, 1);
            EXPECT_EQ(gHeader.magic, QWAX_MAGIC_1X);
            EXPECT_EQ(gHeader.birth_time, 0x12345678u);
            EXPECT_EQ(gHeader.unique_var_count, 77u);
            EXPECT_EQ(gHeader.max_glitch_num, 9u);
            EXPECT_EQ(gHeader.minor_version, minor);
            EXPECT_NE(qwrData::Off(gHeader.annotation_off), 0u);
            // The byte-order word stays as stored.
            EXPECT_EQ(gHeader.byte_order, order);
            // Without a callback the header is only read.
            EXPECT_TRUE(qwrObject::GetHeaderSec(path_.data(), nullptr));
            EXPECT_EQ(gCalls, 1);
        }
    }
    EXPECT_FALSE(qwrObject::GetHeaderSec(dir_.file("missing.dump").data(), &Keep));
    std::string shortFile = dir_.file("short.dump");
    // A file holding just the first 100 bytes of a header is refused, as a missing file is.
    Bytes head = File1x().encode();
    head.resize(100);
    WriteBytes(shortFile, head);
    EXPECT_FALSE(qwrObject::GetHeaderSec(shortFile.data(), &Keep));
}

// ---- the callbacks a 1.x reader data keeps -----------------------------------------------------

char Exe(void*, qwrExeChunkBufComm*) { return 1; }
// These callbacks are compared by address in the test below, and their bodies play no part in it.
char Ordinary(void*, qwrVCChunkBuf_Comm*) { return 1; }
qwrAssocMem_Comm* Alloc(qwaxPatternStyle, unsigned, void*, void*) { return nullptr; }
char Pattern(qwrDCmpVarRec*, qwrAssocMem_Comm*) { return 1; }
void Return(void*, qwrAssocMem_Comm*) {}

TEST_F(V1Sweep, CallbackRegistrationsAreKept) {
    File1x f;
    qwrRealObject* o = Open(f, "callbacks.dump");
    ASSERT_NE(o, nullptr);
    // The two ints serve as distinct addresses for the client data, and their values are not used.
    int client = 0, user = 0;
    o->RegisterExeOrdinaryVCCBFunc(&Exe, &Ordinary, &client);
    o->RegisterAllocAssocMemCBFunc(&Alloc);
    o->RegisterPatternVCCBFunc(&Pattern);
    o->RegisterReturnAssocMemCBFunc(&Return, &user);
    // A reference into the open object, so the checks on it come before qwrClose.
    const qwrData& d = *o->data;
    EXPECT_EQ(d.exe_cb, &Exe);
    EXPECT_EQ(d.ordinary_vc_cb, &Ordinary);
    EXPECT_EQ(d.ordinary_vc_data, &client);
    EXPECT_EQ(d.alloc_assoc_cb, &Alloc);
    EXPECT_EQ(d.pattern_vc_cb, &Pattern);
    EXPECT_EQ(d.return_assoc_cb, &Return);
    EXPECT_EQ(d.return_assoc_data, &user);
    EXPECT_EQ(o->qwrClose(), 0);
    // A 2.x object has no 1.x reader data: nothing is kept, nothing breaks.
    std::string path = dir_.file("wave.qwax");
    WriteSample(path);
    qwrRealObject* two = qwrRealOf(qwrObject::qwrOpen3(path.data()));
    ASSERT_NE(two, nullptr);
    two->RegisterExeOrdinaryVCCBFunc(&Exe, &Ordinary, &client);
    two->RegisterReturnAssocMemCBFunc(&Return, &user);
    EXPECT_EQ(two->data, nullptr);
    EXPECT_EQ(two->qwrClose(), 0);
}

}  // namespace
