// Printers, hooks, run mode and consistency checks, process exit, the log
// directory and the error reporter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "sys/logfile.h"
#include "sys/messages.h"

namespace {

using qwrtest::CaptureStd;
using qwrtest::RunInChild;
using qwrtest::ScopedEnv;
using qwrtest::TempDir;

// Puts the printer state back as the library starts.
struct PrinterStateGuard {
    // Runs when the test's scope ends, also after an early return, so no hook or suppression flag
    // leaks into the next test of the same process. It does not touch the recording variables
    // below; a test that reads those clears them first.
    ~PrinterStateGuard() {
        sysInfoSuppressed = 0;
        sysWarnSuppressed = 0;
        sysInfoHook = nullptr;
        sysWarnHook = nullptr;
        sysErrorHook = nullptr;
        sysBusyOnHook = nullptr;
        sysBusyOffHook = nullptr;
        sysUserAbortHook = nullptr;
    }
};

// Shared by the tests that install RecordingHook. The text accumulates over calls, which lets a
// test check the order of messages as well as their content.
std::string g_hookText;
int g_hookCalls = 0;
// The result 42 is a marker: a printer that returns it has passed on its hook's result. Text
// beyond 255 characters would be cut by the buffer.
int RecordingHook(const char* fmt, va_list ap) {
    char buf[256];
    vsnprintf(buf, sizeof buf, fmt, ap);
    g_hookText += buf;
    ++g_hookCalls;
    return 42;
}

TEST(Printers, WriteToTheirStreamsWithPrefixes) {
    PrinterStateGuard guard;
    CaptureStd cap;
    sysMsg("msg %d\n", 1);
    sysInfo("info %s\n", "two");
    sysWarn("warn %u\n", 3u);
    qwaxWarn("shared %d\n", 4);
    cap.Stop();
    EXPECT_EQ(cap.out(), "msg 1\ninfo two\n");
    EXPECT_EQ(cap.err(), "*WARN* warn 3\n*HALCO WARN* shared 4\n");
}

// A hold keeps every printer of its thread quiet and counts what they were
// asked to show; nested holds count into the outer one; another thread
// prints as usual meanwhile; after the hold the thread prints again.
TEST(Printers, AHoldCountsAndHidesTheMessagesOfItsThreadOnly) {
    PrinterStateGuard guard;
    // With the hook installed, any warning that gets past the hold shows up in g_hookText, not
    // only on the captured stream.
    sysWarnHook = &RecordingHook;
    g_hookText.clear();
    g_hookCalls = 0;
    CaptureStd cap;
    unsigned long inner = 0, outer = 0;
    {
        const sysMessageHold hold;
        // Held() belongs to the calling thread and starts at 0 when its outermost hold begins.
        EXPECT_EQ(sysMessageHold::Held(), 0u);
        sysMsg("msg\n");
        sysInfo("info\n");
        // A held warning returns 0, not the hook's 42, so the hook was not called.
        EXPECT_EQ(sysWarn("warn\n"), 0);
        qwaxWarn("shared\n");
        {
            const sysMessageHold nested;
            // These two calls reach the printers indirectly. Four messages were counted before
            // them and they add two, so the nested hold already reads 4 + 2 = 6.
            ReportReaderError(1, "dbg", "user", __FILE__, __LINE__);
            sysCnlAssert(__FILE__, __LINE__);
            inner = sysMessageHold::Held();
        }
        // Another thread is not held.
        std::thread other([] { sysWarn("other thread\n"); });
        // Joined while the outer hold is still active, which proves that the other thread printed
        // during it. The join also orders that thread's write to g_hookText before the reads and
        // writes made here.
        other.join();
        outer = sysMessageHold::Held();
    }
    // The count is gone once the outermost hold ends, whereas the end of the nested one left it at
    // 6.
    EXPECT_EQ(sysMessageHold::Held(), 0u);
    sysWarn("after\n");
    cap.Stop();
    EXPECT_EQ(inner, 6u);
    EXPECT_EQ(outer, 6u);
    EXPECT_EQ(cap.out(), "");
    EXPECT_EQ(cap.err(), "");
    // A hook receives the message without the "*WARN* " prefix, which belongs to the default write
    // only.
    EXPECT_EQ(g_hookText, "other thread\nafter\n");
    EXPECT_EQ(g_hookCalls, 2);
}

TEST(Printers, QwaxWarnCutsAt1023Characters) {
    std::string longText(3000, 'x');
    CaptureStd cap;
    qwaxWarn("%s", longText.c_str());
    cap.Stop();
    // The limit applies to the formatted message alone. The 13 characters of the prefix come on
    // top, so 1036 characters are written in all.
    EXPECT_EQ(cap.err(), "*HALCO WARN* " + std::string(1023, 'x'));
}

TEST(Printers, SuppressedPrintersNeitherPrintNorCallHooks) {
    PrinterStateGuard guard;
    g_hookCalls = 0;
    sysWarnHook = RecordingHook;
    sysInfoHook = RecordingHook;
    // Suppression is tested with hooks installed because it must take precedence over them: the
    // call returns 0 and the hook count stays at 0.
    sysWarnSuppressed = 1;
    sysInfoSuppressed = 1;
    CaptureStd cap;
    EXPECT_EQ(sysWarn("hidden\n"), 0);
    EXPECT_EQ(sysInfo("hidden\n"), 0);
    cap.Stop();
    EXPECT_EQ(g_hookCalls, 0);
    EXPECT_EQ(cap.out(), "");
    EXPECT_EQ(cap.err(), "");
}

TEST(Printers, HooksReplaceTheWriteAndRemovingThemRestoresIt) {
    PrinterStateGuard guard;
    g_hookText.clear();
    g_hookCalls = 0;
    sysWarnHook = RecordingHook;
    sysInfoHook = RecordingHook;
    {
        // The inner scope ends this capture before the second one below begins.
        CaptureStd cap;
        EXPECT_EQ(sysWarn("w%d-%s\n", 7, "a"), 42);
        EXPECT_EQ(sysInfo("i%d\n", 8), 42);
        cap.Stop();
        EXPECT_EQ(cap.out(), "");
        EXPECT_EQ(cap.err(), "");
    }
    EXPECT_EQ(g_hookText, "w7-a\ni8\n");
    EXPECT_EQ(g_hookCalls, 2);

    sysWarnHook = nullptr;
    sysInfoHook = nullptr;
    CaptureStd cap;
    sysWarn("back\n");
    sysInfo("again\n");
    cap.Stop();
    EXPECT_EQ(cap.err(), "*WARN* back\n");
    EXPECT_EQ(cap.out(), "again\n");
}

// Keeps a copy of the text, so the check does not depend on how long the pointer given to the hook
// stays valid.
std::string g_busyText;
void BusyOnHook(const char* text) { g_busyText = text; }
int AbortHook() { return 1; }

TEST(Printers, BusyReportingIsSilentWithoutHooks) {
    PrinterStateGuard guard;
    CaptureStd cap;
    sysBusyOn("loading %d\n", 5);
    sysBusyOff();
    EXPECT_EQ(sysBusyGetUserAbort(), 0);
    cap.Stop();
    EXPECT_EQ(cap.out() + cap.err(), "");

    sysBusyOnHook = BusyOnHook;
    sysUserAbortHook = AbortHook;
    // Unlike the printer hooks, which take a format and its arguments, this hook gets finished
    // text: "%d%%" with 50 arrives as "50%".
    sysBusyOn("loading %d%%", 50);
    EXPECT_EQ(g_busyText, "loading 50%");
    EXPECT_EQ(sysBusyGetUserAbort(), 1);
}

// ---- Fatal errors ------------------------------------------------------------

void ErrorHookWritesToStdout(const char* fmt, va_list ap) {
    // Writes to stdout on purpose: an empty stderr then shows that the hook replaced the default
    // "*ERROR* " output instead of adding to it.
    fputs("hook:", stdout);
    vfprintf(stdout, fmt, ap);
}

TEST(FatalError, WritesTextAndExitsWithCodeOne) {
    auto r = RunInChild([] { sysError("broken %s at %d%%\n", "disk", 90); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "*ERROR* broken disk at 90%\n");
}

TEST(FatalError, FormattedTextIsWrittenAsTextAndCutAt511) {
    // The message itself contains conversion sequences. If the formatted text were used as a
    // format a second time, %d, %s and %n would read arguments that do not exist.
    auto r = RunInChild([] { sysError("%s", "100%d %s %n"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "*ERROR* 100%d %s %n");

    std::string longText(2000, 'y');
    r = RunInChild([&] { sysError("%s", longText.c_str()); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "*ERROR* " + std::string(511, 'y'));
}

TEST(FatalError, HookGetsFormatAndArgumentsAndProcessStillEnds) {
    // The hook returns normally here, and the exit with code 1 must still follow: a hook can
    // replace the output of a fatal error but not prevent the end of the process.
    auto r = RunInChild([] {
        sysErrorHook = ErrorHookWritesToStdout;
        sysError("code %d\n", 5);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "hook:code 5\n");
    EXPECT_EQ(r.err, "");
}

TEST(FatalError, ExitStatusCodeOverridesTheCode) {
    // One override replaces both the 1 of a fatal error and the 3 passed to sysExit.
    ScopedEnv code("EXIT_STATUS_CODE", "7");
    auto r = RunInChild([] { sysError("x\n"); });
    EXPECT_EQ(r.status, 7);
    r = RunInChild([] { sysExit(3); });
    EXPECT_EQ(r.status, 7);
}

// Only a value that reads as an exit status replaces the code: an empty or
// non-numeric value, or one the system would cut to 0, must not end a fatal
// error with success.
TEST(FatalError, ExitStatusCodeThatIsNoStatusLeavesTheCode) {
    struct Row {
        const char* value;
        int status;
    };
    // Accepted values lie in 0 to 255; leading blanks and trailing text are tolerated, so "9x"
    // gives 9. An exit status keeps only the low 8 bits, so 256 and -256 would both become 0. Each
    // refused value leaves the 1 of sysError.
    const std::vector<Row> rows = {
        {"0", 0},   {"255", 255}, {" 42", 42}, {"9x", 9}, {"", 1}, {"abc", 1},
        {"256", 1}, {"-256", 1},  {"-1", 1},   {"99999999999999999999", 1},
    };
    for (const Row& row : rows) {
        ScopedEnv code("EXIT_STATUS_CODE", row.value);
        auto r = RunInChild([] { sysError("x\n"); });
        EXPECT_TRUE(r.exited) << row.value;
        EXPECT_EQ(r.status, row.status) << "\"" << row.value << "\"";
    }
}

TEST(Exit, EndsWithTheCodeAndNoProfileWarning) {
    ScopedEnv code("EXIT_STATUS_CODE");
    auto r = RunInChild([] {
        printf("pending output");  // flushed by the orderly exit
        sysExit(4);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "pending output");
    // Nothing was left on the profile stack: the exit report has nothing to
    // pop and must not warn.
    EXPECT_EQ(r.err, "");
}

TEST(Exit, ReportsAnOpenProfileRecordAsAu) {
    ScopedEnv code("EXIT_STATUS_CODE");
    TempDir dir;
    std::string logPath = dir.file("run.log");
    auto r = RunInChild([&] {
        // The log has to be open before the exit, since the record pushed here and never popped is
        // reported there by the exit handling.
        sysLogOpen(logPath.c_str());
        sysLogSetFlush(true);
        sysProfilePush();
        sysExit(0);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string log = qwrtest::ReadFile(logPath);
    // rfind with position 0 can match only at the start, so this tests that the log begins with
    // the text.
    EXPECT_EQ(log.rfind("au time ", 0), 0u) << log;
}

TEST(Exit, HandlersRunOnce) {
    auto r = RunInChild([] {
        // Two records are needed to tell one run from two: the first run pops one and leaves depth
        // 1, and a second effective run would leave 0.
        sysProfilePush();
        sysProfilePush();
        sysRunExitHandlers();
        sysRunExitHandlers();
        printf("%d", sysProfileDepth());
    });
    EXPECT_EQ(r.out, "1");
}

// ---- Run mode and consistency checks ------------------------------------------

struct RunModeRow {
    // The first three flags describe the environment of the child, the last three what the library
    // must decide from it.
    const char* name;
    bool forceDassert;
    bool forceLogDassert;
    bool developerTree;
    bool customer;
    bool checksOn;
    bool fatal;
};

TEST(RunMode, DecidesCustomerModeChecksAndFatality) {
    // The developer tree alone decides customer mode. Either variable or the tree turns the checks
    // on, and FORCE_LOG_DASSERT makes them non-fatal even when FORCE_DASSERT or the tree would
    // make them fatal.
    const std::vector<RunModeRow> rows = {
        {"plain", false, false, false, true, false, false},
        {"force", true, false, false, true, true, true},
        {"force-log", false, true, false, true, true, false},
        {"both", true, true, false, true, true, false},
        {"developer", false, false, true, false, true, true},
        {"developer-log", false, true, true, false, true, false},
    };
    TempDir tree;
    // The run mode looks for this directory below BT_ROOT; its presence is what marks a developer
    // tree.
    std::filesystem::create_directories(tree.path() + "/access/src/base/sm");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto r = RunInChild([&] {
            // The values are deliberately "" here and "0" below: being set is what counts, not the
            // content.
            if (row.forceDassert) setenv("FORCE_DASSERT", "", 1); else unsetenv("FORCE_DASSERT");
            if (row.forceLogDassert) setenv("FORCE_LOG_DASSERT", "0", 1); else unsetenv("FORCE_LOG_DASSERT");
            if (row.developerTree) setenv("BT_ROOT", tree.path().c_str(), 1); else unsetenv("BT_ROOT");
            unsetenv("EXIT_STATUS_CODE");
            FILE* log = tmpfile();
            // Sends the log to a file the child can rewind and read back after the failed
            // assertion.
            sysLogSetRedirect(log);
            int evaluated = 0;
            // The comma expression counts evaluations. With checks off the macro yields true
            // without evaluating its argument, so evaluated stays 0; an argument must therefore
            // have no side effect the program relies on.
            bool passed = QWR_CHECK((++evaluated, true));
            printf("customer=%d checks=%d evaluated=%d passed=%d|", sysIsCustomerMode(), sysChecksOn(), evaluated,
                   passed);
            // Left out for fatal rows, where it would end the child before the assertion with the
            // known file and line is reached.
            if (!row.fatal) printf("failed=%d|", QWR_CHECK(false));
            fflush(stdout);
            sysCnlAssert("site.cpp", 12);
            printf("returned|");
            rewind(log);
            char line[256] = {};
            while (fgets(line, sizeof line, log)) printf("log:%s", line);
        });
        std::string expectOut = "customer=" + std::to_string(row.customer) + " checks=" + std::to_string(row.checksOn) +
                                " evaluated=" + std::to_string(row.checksOn) + " passed=1|";
        if (row.fatal) {
            EXPECT_EQ(r.status, 1);
            // The missing "returned|" shows that a fatal assertion does not come back to its
            // caller.
            EXPECT_EQ(r.out, expectOut);
            EXPECT_EQ(r.err, "*ERROR* Assertion failed, file site.cpp, line 12\n");
        } else {
            EXPECT_EQ(r.status, 0);
            // A failed check yields false only where checks are evaluated.
            expectOut += "failed=" + std::to_string(!row.checksOn) + "|returned|";
            // Only the beginning is compared, because the log lines follow it; the line of the
            // explicit assertion is searched for separately.
            EXPECT_EQ(r.out.substr(0, expectOut.size()), expectOut);
            EXPECT_NE(r.out.find("log:sysCnlAssert(site.cpp 12)\n"), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(RunMode, BtRootWithoutDeveloperTreeStaysCustomer) {
    // BT_ROOT names an existing but empty directory, so the variable alone is not enough for
    // developer mode.
    TempDir tree;
    auto r = RunInChild([&] {
        setenv("BT_ROOT", tree.path().c_str(), 1);
        printf("%d", sysIsCustomerMode());
    });
    EXPECT_EQ(r.out, "1");
}

TEST(Assertions, FailWithoutFileAndSharedLayerFailure) {
    ScopedEnv code("EXIT_STATUS_CODE");
    // Without a file name the line number is dropped as well: the 3 appears nowhere in the
    // message.
    auto r = RunInChild([] { sysAssertFail(nullptr, 3); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "*ERROR* Assertion failed\n");

    // The shared layer ends with its own status 3 and writes no "*ERROR* " prefix, unlike the
    // assertion above.
    r = RunInChild([] { qwaxAssertFail("byteswap.cpp", 77); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Assertion failed, file byteswap.cpp, line 77\n");
}

// ---- Log directory --------------------------------------------------------------

struct LogDirCase {
    std::string out;
    // What remains of stderr from the '|' on; "|1" means that both calls returned the same
    // pointer.
    std::string err;
    std::string dir;
};

// Decides the log directory in a fresh child with the given KELPO_AU_DIR.
LogDirCase DecideLogDir(const char* auDir, const std::string& tmp, bool noDump = false) {
    auto r = RunInChild([&] {
        if (auDir) setenv("KELPO_AU_DIR", auDir, 1); else unsetenv("KELPO_AU_DIR");
        unsetenv("HALCO_AU_DIR");
        // The separator is added so that the tests can see it removed from the result.
        setenv("TMPDIR", (tmp + "/").c_str(), 1);
        if (noDump) setenv("NO_DUMP_LOGDIR", "1", 1); else unsetenv("NO_DUMP_LOGDIR");
        const char* first = sysGetLogDir();
        const char* second = sysGetLogDir();
        // The directory goes out on stderr, which leaves stdout to the library's announcement.
        // Anything the library wrote to stderr earlier would end up in dir and fail the
        // comparison.
        fprintf(stderr, "%s|%d", first, first == second);
    });
    LogDirCase c;
    c.out = r.out;
    std::string err = r.err;
    c.dir = err.substr(0, err.find('|'));
    c.err = err.substr(err.find('|'));
    return c;
}

TEST(LogDir, UsesAWritableKelpoAuDirOnceAndAnnouncesIt) {
    TempDir tmp, au;
    auto c = DecideLogDir(au.path().c_str(), tmp.path());
    EXPECT_EQ(c.dir, au.path());
    EXPECT_EQ(c.out, "logDir = " + au.path() + "\n");  // once, though asked twice
    EXPECT_EQ(c.err, "|1");
}

TEST(LogDir, FallsBackToTheTemporaryDirectory) {
    TempDir tmp, au;
    std::string readOnly = au.file("ro");
    // The directory exists but has no write permission. The fallback is silent in this case, with
    // no error line before the announcement.
    mkdir(readOnly.c_str(), 0555);
    std::string blocker = au.file("plainfile");
    qwrtest::WriteFile(blocker, "x");

    auto c = DecideLogDir(nullptr, tmp.path());
    EXPECT_EQ(c.dir, tmp.path());  // trailing separator of TMPDIR removed
    EXPECT_EQ(c.out, "logDir = " + tmp.path() + "\n");

    c = DecideLogDir(readOnly.c_str(), tmp.path());
    EXPECT_EQ(c.dir, tmp.path());
    EXPECT_EQ(c.out, "logDir = " + tmp.path() + "\n");

    // A path below a plain file cannot be created, so here the failure is reported first and then
    // the fallback is announced.
    std::string underFile = blocker + "/logs";
    c = DecideLogDir(underFile.c_str(), tmp.path());
    EXPECT_EQ(c.dir, tmp.path());
    EXPECT_EQ(c.out, "Error creating log directory: " + underFile + "\nlogDir = " + tmp.path() + "\n");
}

TEST(LogDir, CreatesAMissingDirectoryWithItsParentsAfterNormalising) {
    TempDir tmp, au;
    // Normalising collapses the double slash, drops "." and lets ".." cancel "b", which leaves
    // "/a/c" below the temporary directory. Neither "a" nor "c" exists beforehand.
    std::string given = au.path() + "//a/./b/../c";
    auto c = DecideLogDir(given.c_str(), tmp.path());
    EXPECT_EQ(c.dir, au.path() + "/a/c");
    struct stat st;
    EXPECT_EQ(stat((au.path() + "/a/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(LogDir, NoDumpLogDirSilencesTheAnnouncement) {
    TempDir tmp, au;
    auto c = DecideLogDir(au.path().c_str(), tmp.path(), true);
    EXPECT_EQ(c.dir, au.path());
    EXPECT_EQ(c.out, "");
}

// ---- Error reporter ---------------------------------------------------------------

TEST(ErrorReporter, CustomerModeWarnsAndWritesTheLogOnlyWhenAsked) {
    TempDir au;
    auto r = RunInChild([&] {
        setenv("KELPO_AU_DIR", au.path().c_str(), 1);
        setenv("NO_DUMP_LOGDIR", "1", 1);
        unsetenv("BT_ROOT");
        // With code 0 the user sees the warning but no log file appears, and the debug text is not
        // shown; the calls with -1 below do write the log.
        ReportReaderError(0, "dbg", "The file is damaged.", "reader.cpp", 10);
    });
    EXPECT_EQ(r.err, "*WARN* The file is damaged.\n");
    EXPECT_FALSE(std::filesystem::exists(au.file("qwax.log")));

    r = RunInChild([&] {
        setenv("KELPO_AU_DIR", au.path().c_str(), 1);
        setenv("NO_DUMP_LOGDIR", "1", 1);
        unsetenv("BT_ROOT");
        ReportReaderError(-1, "dbg", "first", "reader.cpp", 10);
        ReportReaderError(-1, "dbg", "second", "reader.cpp", 11);
    });
    EXPECT_EQ(r.err, "*WARN* first\n*WARN* second\n");
    // The whole content is compared: after two errors the text is there once, not appended a
    // second time.
    EXPECT_EQ(qwrtest::ReadFile(au.file("qwax.log")), "stack trace not available");
}

TEST(ErrorReporter, DeveloperModeAddsTheDebugMessageAndLocation) {
    TempDir au, tree;
    std::filesystem::create_directories(tree.path() + "/access/src/base/sm");
    auto r = RunInChild([&] {
        setenv("KELPO_AU_DIR", au.path().c_str(), 1);
        setenv("NO_DUMP_LOGDIR", "1", 1);
        setenv("BT_ROOT", tree.path().c_str(), 1);
        // Code 0 again, but in developer mode the log is written all the same.
        ReportReaderError(0, "block 7 bad", "user text", "scan.cpp", 99);
    });
    EXPECT_EQ(r.err,
              "*WARN* user text\n*WARN* dbg message : block 7 bad\n*WARN* Error happens at the line 99 of file scan.cpp.\n");
    EXPECT_EQ(qwrtest::ReadFile(au.file("qwax.log")), "stack trace not available");
}

TEST(StrError, KnownAndUnknownNumbers) {
    EXPECT_STREQ(sysStrError(ENOENT), "No such file or directory");
    // Numbers beyond either end of the known range give a fixed text without the number, never a
    // null pointer.
    EXPECT_STREQ(sysStrError(123456), "unknown error");
    EXPECT_STREQ(sysStrError(-1), "unknown error");
}

}  // namespace
