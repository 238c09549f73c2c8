// The VCD and OZIX text outputs of both generations, and the scope path kept
// while a 1.x hierarchy is read.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "file/qwrData.h"
#include "reader_test_util.h"

namespace {

using namespace readertest;

// Fixture that opens a reader of either generation in a temporary directory. TearDown closes the
// objects and then destroys the task center; it runs before the members are destroyed, so the
// readers let go of their files while the directory still exists.
class TextOut : public ::testing::Test {
protected:
    void TearDown() override {
        CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    qwrRealObject* Open1x() {
        const std::string path = dir_.file("v1.dump");
        File1x f;
        f.write(path);
        return qwrRealObject::OpenQWAX(path.c_str(), 0);
    }
    // The path is a non-const string because qwrOpen3 takes a mutable char pointer.
    qwrRealObject* Open2x() {
        std::string path = dir_.file("v2.qwax");
        WriteHeaderOnly(path, Header20(2));
        return static_cast<qwrRealObject*>(qwrObject::qwrOpen3(path.data()));
    }
    qwrtest::ScopedEnv quiet_{"QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "1"};
    qwrtest::TempDir dir_;
};

TEST_F(TextOut, ExactFillFlushesFirstAndLongTextsAreWrittenWhole) {
    for (bool v1 : {true, false}) {
        SCOPED_TRACE(v1);
        qwrRealObject* o = v1 ? Open1x() : Open2x();
        ASSERT_NE(o, nullptr);
        const std::string vcd = dir_.file("out.vcd");
        const std::string ozix = dir_.file("out.ozix");
        // Append flag 0 has to start the file over: the second round reuses out.vcd, and the reads
        // below expect that round's text alone.
        ASSERT_EQ(o->OpenVcd(const_cast<char*>(vcd.c_str()), 0), 0);
        ASSERT_EQ(o->OpenOzix(const_cast<char*>(ozix.c_str())), 0);
        std::string a = "a";
        o->WriteCharsToVcdBuf(a.data());
        EXPECT_EQ(o->IsVcdBufEmpty(), 0);
        // A text that would fill the buffer to its end flushes what is pending first.
        std::string fill(0x200000 - 1, 'f');
        // With the "a" already pending this makes 1 + 2,097,151 = 2,097,152 characters. Only "a"
        // is on disk afterwards; the fill stays pending until CloseVcd.
        o->WriteCharsToVcdBuf(fill.data());
        EXPECT_EQ(qwrtest::ReadFile(vcd), "a");
        // A text longer than the buffer reaches the file whole.
        std::string big(0x300000, 'b');
        o->WriteCharsToOzixBuf(a.data());
        o->WriteCharsToOzixBuf(big.data());
        // Read before the close: 1 + 3,145,728 characters are already on disk, so the pending "a"
        // went out ahead of the long text.
        EXPECT_EQ(qwrtest::ReadFile(ozix).size(), 1u + big.size());
        // Formatted lines of 8,191 and 8,192 characters.
        const std::string l1(8191, 'x'), l2(8192, 'y');
        // With the terminating null these two lines take 8,192 and 8,193 bytes, one on each side
        // of a power of two.
        o->ReformatCharsToOzixBuf("%s", l1.c_str());
        o->ReformatCharsToOzixBuf("%s", l2.c_str());
        o->CloseVcd();
        o->CloseOzix();
        EXPECT_EQ(qwrtest::ReadFile(vcd), "a" + fill);
        EXPECT_EQ(qwrtest::ReadFile(ozix), "a" + big + l1 + l2);
        // A closed output takes nothing and closing again does nothing.
        o->WriteCharsToVcdBuf(a.data());
        o->CloseVcd();
        EXPECT_EQ(o->qwrClose(), 0);
    }
}

TEST_F(TextOut, AppendOpensAnExistingFileAtItsEnd) {
    for (bool v1 : {true, false}) {
        SCOPED_TRACE(v1);
        qwrRealObject* o = v1 ? Open1x() : Open2x();
        ASSERT_NE(o, nullptr);
        const std::string missing = dir_.file("missing.vcd");
        Messages m;
        // Append does not create a missing file. Both rounds use the same name, so a file created
        // by the first would make this open succeed in the second.
        EXPECT_EQ(o->OpenVcd(const_cast<char*>(missing.c_str()), 1), -1);
        EXPECT_TRUE(m.Warned("OpenVcd(): failed to open " + missing + ".\n"));
        const std::string vcd = dir_.file(v1 ? "one.vcd" : "two.vcd");
        qwrtest::WriteFile(vcd, std::string("head\n"));
        ASSERT_EQ(o->OpenVcd(const_cast<char*>(vcd.c_str()), 1), 0);
        std::string tail = "tail\n";
        o->WriteCharsToVcdBuf(tail.data());
        o->CloseVcd();
        EXPECT_EQ(qwrtest::ReadFile(vcd), "head\ntail\n");
        EXPECT_EQ(o->qwrClose(), 0);
    }
}

TEST_F(TextOut, StandardOutput) {
    File1x f;
    const std::string path = dir_.file("v1.dump");
    f.write(path);
    // A null path selects standard output, which the close then shuts. That happens in a child
    // process so that the test program keeps its own output. Exit status 3 means the setup failed,
    // 4 that descriptor 1 could still be written.
    const qwrtest::ChildResult r = qwrtest::RunInChild([&] {
        qwrRealObject* o = qwrRealObject::OpenQWAX(path.c_str(), 0);
        if (o == nullptr || o->OpenVcd(nullptr, 0) != 0) _exit(3);
        std::string text = "$date now $end\n";
        o->WriteCharsToVcdBuf(text.data());
        o->CloseVcd();
        // Standard output is closed with the output.
        _exit(::write(1, "x", 1) < 0 ? 0 : 4);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "$date now $end\n");
}

// The names of the open scopes while a 1.x tree of version 1.3 is read.
std::vector<std::string> gPaths;
// Runs inside the walk, where the scope path is current. The record is cast only after the type
// check, since other kinds carry other structures.
char PathCB(qwaxTreeCBType type, void* client, void* rec) {
    if (type != QWAX_TCB_VAR) return 1;
    auto* o = static_cast<qwrRealObject*>(client);
    char* full = o->qwrDisk::qwrPrependCurrHierScopeToVar(static_cast<qwaxTreeCBDataVar*>(rec)->name, const_cast<char*>("."));
    // The path is copied into a string at once, and a null one is spelled out because appending a
    // null pointer to a string is undefined.
    gPaths.push_back(std::to_string(o->GetScopeLevel()) + " " + (full ? full : "(null)"));
    return 1;
}

// The var v is seen inside a and b, giving "2 a.b.v"; the first upscope leaves only a open, so w
// gives "1 a.w"; the last one returns the level to 0.
TEST_F(TextOut, ScopePathOfAnOldTree) {
    File1x f(kHostOrder, 3);
    f.header().part().set(v1_old::unique_var_count, 10);
    f.add_tree(TreeData1x{f.tree().scope(0, "a").scope(0, "b").var_a(0, 0, 0, {}, {}, "v").upscope().var_a(0, 0, 0, {}, {}, "w").upscope().records(),
                          3, {}, {}, 0, {}, {}});
    const std::string path = dir_.file("old.dump");
    f.write(path);
    qwrRealObject* o = qwrRealObject::OpenQWAX(path.c_str(), 0);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->qwrSetIsSaveCurrHier(1), 0);
    EXPECT_EQ(o->qwrGetIsSaveCurrHier(), 1);
    o->qwrSetTreeCBFunc(&PathCB, o);
    gPaths.clear();
    ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
    EXPECT_EQ(gPaths, (std::vector<std::string>{"2 a.b.v", "1 a.w"}));
    EXPECT_EQ(o->GetScopeLevel(), 0);
    // Popping at level 0 stays at 0.
    o->PopScopeLevel();
    EXPECT_EQ(o->GetScopeLevel(), 0);
}

}  // namespace
