// The run log and profile stack, and the per-file debug log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "sys/debuglog.h"
#include "sys/logfile.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

using qwrtest::ReadFile;
using qwrtest::RunInChild;
using qwrtest::TempDir;

// Works on streams still open for both writing and reading, such as those from tmpfile(). The
// flush pushes out pending writes, which C requires before switching to reading, and the rewind
// makes the text start at the first byte wherever the writer stopped. The stream is left at its
// end and stays open.
std::string ReadStream(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return text;
}

// ---- Run log --------------------------------------------------------------------

// The size cap is read once per process, so each case that writes the log
// runs in its own child.

TEST(RunLog, SilentWithoutStreams) {
    // No stream is set up in this child, so each writer takes its no-stream path. Only
    // sysLogMessage reports this with -1; the other three return 0, and nothing may leak to
    // standard error.
    auto r = RunInChild([] {
        printf("%d %d %d %d", sysLogWrite(0, "x %d\n", 1), sysLogMessage(4, "x\n"), sysLogWriteSecond(0, "x\n"),
               sysProfileWrite("x\n"));
    });
    EXPECT_EQ(r.out, "0 -1 0 0");
    EXPECT_EQ(r.err, "");
}

TEST(RunLog, WritersPrefixesAndRedirect) {
    auto r = RunInChild([] {
        TempDir dir;
        std::string path = dir.file("run.log");
        sysLogOpen(path.c_str());
        sysLogWrite(0, "plain %s\n", "text");
        sysLogMessage(4, "error %d\n", 1);
        sysLogMessage(7, "info\n");
        sysLogMessage(1, "other\n");
        // The redirect takes over sysLogWrite alone: "redirected" must be missing from run.log,
        // while the sysLogMessage line that follows still lands there. Passing nullptr afterwards
        // ends the redirection.
        FILE* redirect = tmpfile();
        sysLogSetRedirect(redirect);
        sysLogWrite(0, "redirected\n");
        sysLogMessage(0, "message stays in the log\n");
        sysLogSetRedirect(nullptr);
        FILE* second = tmpfile();
        FILE* profile = tmpfile();
        sysLogSetSecondStream(second);
        sysProfileSetStream(profile);
        sysLogWriteSecond(0, "second %d\n", 2);
        sysProfileWrite("profile %d\n", 3);
        // Closing comes before ReadFile so that the log's buffered text is on disk. The three
        // temporary streams are still read after this call, so closing the log must leave them
        // open.
        sysLogClose();
        printf("%s--\n%s--\n%s--\n%s", ReadFile(path).c_str(), ReadStream(redirect).c_str(), ReadStream(second).c_str(),
               ReadStream(profile).c_str());
    });
    // Kind 4 puts "\! " before the text and kind 7 puts "\i "; kinds 0 and 1 add nothing. The
    // doubled backslashes are C++ escapes for one.
    EXPECT_EQ(r.out,
              "plain text\n\\! error 1\n\\i info\nother\nmessage stays in the log\n--\n"
              "redirected\n--\nsecond 2\n--\nprofile 3\n");
}

TEST(RunLog, AFailedWriteDropsTheStream) {
    auto r = RunInChild([] {
        TempDir dir;
        std::string path = dir.file("run.log");
        qwrtest::WriteFile(dir.file("ro"), "");
        // A stream opened with "r" rejects writes, which gives a write error without needing a
        // full disk. The file has to be created first, because "r" does not create it.
        FILE* readOnly = fopen(dir.file("ro").c_str(), "r");
        sysLogOpen(path.c_str());
        sysLogSetRedirect(readOnly);
        // The failing call returns a negative value and its text is lost, not sent on to the log:
        // run.log holds only the second line.
        int failed = sysLogWrite(0, "lost\n");
        sysLogWrite(0, "to the log\n");  // the redirect is gone
        sysLogClose();
        printf("%d|%s", failed < 0, ReadFile(path).c_str());
    });
    EXPECT_EQ(r.out, "1|to the log\n");
}

TEST(RunLog, SizeCapStopsLoggingForGood) {
    struct Row {
        const char* capMiB;
        int lines;
        long long expectedSize;
    };
    // The size is compared on the first line and then every 10,241 lines:
    // with a 1 MiB cap the first check sees an empty file, the second 2 MB;
    // a cap of 0 stops at the first line; a cap too large to count in bytes
    // is never reached, so the last line is written too.
    const std::vector<Row> rows = {
        {"1", 12000, 10241 * 200LL}, {"0", 5, 0}, {"10000000000000", 12000, 12000 * 200LL + 15}};
    for (const auto& row : rows) {
        auto r = RunInChild([&] {
            setenv("HALCO_MAX_LOGFILE_SIZE", row.capMiB, 1);
            TempDir dir;
            std::string path = dir.file("run.log");
            sysLogOpen(path.c_str());
            // The size is taken with stat() while the log is still open, so text left in the
            // stream's buffer would be missing from it.
            sysLogSetFlush(true);
            // 199 characters plus the newline of the format make the 200 bytes per line that the
            // expected sizes are built on.
            std::string line(199, 'x');
            int results = 0;
            // A sum of 0 is expected in every row, so lines dropped after the stop are not
            // reported as errors to the caller.
            for (int i = 0; i < row.lines; ++i) results += sysLogMessage(0, "%s\n", line.c_str());
            // These 15 bytes are the "+ 15" of the last row. In the other two rows they must not
            // appear, which shows that the stop also covers sysLogWrite, not just the function
            // that ran into the cap.
            sysLogWrite(0, "after the stop\n");
            struct stat st;
            stat(path.c_str(), &st);
            printf("%d %lld", results, static_cast<long long>(st.st_size));
            sysLogClose();
        });
        EXPECT_EQ(r.out, "0 " + std::to_string(row.expectedSize)) << row.capMiB;
    }
}

// ---- Profile stack -------------------------------------------------------------------

TEST(Profile, PushAndPopLimits) {
    // A push returns the new depth and a pop the depth before it, so a matching pair yields the
    // same number. Ten levels fit. The eleventh push and the eleventh pop each return -1, print
    // one warning and leave the depth as it was, at 10 and at 0.
    auto r = RunInChild([] {
        for (int i = 1; i <= 11; ++i) printf("%d ", sysProfilePush());
        printf("| %d |", sysProfileDepth());
        for (int i = 0; i < 11; ++i) printf(" %d", sysProfilePop("x", nullptr, 0));
        printf(" | %d", sysProfileDepth());
    });
    EXPECT_EQ(r.out, "1 2 3 4 5 6 7 8 9 10 -1 | 10 | 10 9 8 7 6 5 4 3 2 1 -1 | 0");
    EXPECT_EQ(r.err, "*WARN* too many push sysProfile\n*WARN* too many pop sysProfile\n");
}

TEST(Profile, PopReportsThroughThePrinterAndToTheProfileStream) {
    auto r = RunInChild([] {
        FILE* redirect = tmpfile();
        FILE* profile = tmpfile();
        sysLogSetRedirect(redirect);
        sysProfileSetStream(profile);
        sysProfilePush();
        // With sysLogWrite as the printer, the one-line report follows the log's redirect, while
        // the seven-line form goes to the profile stream.
        sysProfilePop("qwrLoadSignals", sysLogWrite, 0);
        sysProfilePush();
        // Without a printer the one-line report is left out, but the profile stream still gets its
        // seven lines. With 1 as the last argument, all of their figures are expected to be zero.
        sysProfilePop("quiet", nullptr, 1);
        printf("%s==\n%s", ReadStream(redirect).c_str(), ReadStream(profile).c_str());
    });
    // Elapsed time and memory differ from run to run, so they are matched as digits only; the user
    // and system times must be exactly 0.000000. regex_match has to cover the whole output, so an
    // extra line in either stream fails the test.
    std::regex expected(
        "qwrLoadSignals time [0-9]+\\.000000 0\\.000000 0\\.000000 delta [0-9]+ [0-9]+ total [1-9][0-9]* [1-9][0-9]*\n"
        "==\n"
        "qwrLoadSignals___elapsed_time_in_sec      [0-9]+\n"
        "qwrLoadSignals___user_time_in_sec         0\\.000000\n"
        "qwrLoadSignals___sys_time_in_sec          0\\.000000\n"
        "qwrLoadSignals___delta_memory_in_MB   [0-9]+\n"
        "qwrLoadSignals___vmpeak_delta_memory_in_MB   [0-9]+\n"
        "qwrLoadSignals___total_memory_in_MB   [0-9]+\n"
        "qwrLoadSignals___vmpeak_total_memory_in_MB   [0-9]+\n"
        "quiet___elapsed_time_in_sec      0\n"
        "quiet___user_time_in_sec         0\\.000000\n"
        "quiet___sys_time_in_sec          0\\.000000\n"
        "quiet___delta_memory_in_MB   0\n"
        "quiet___vmpeak_delta_memory_in_MB   0\n"
        "quiet___total_memory_in_MB   0\n"
        "quiet___vmpeak_total_memory_in_MB   0\n");
    EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
}

// ---- Per-file debug log -----------------------------------------------------------

// Runs fn in a child whose log directory is dir.
qwrtest::ChildResult InLogDir(const TempDir& dir, const std::function<void()>& fn) {
    // The variables are set inside the child, before fn creates a log, so the test process keeps
    // its own environment. The files outlive the child because dir belongs to the caller, who
    // reads them afterwards.
    return RunInChild([&] {
        setenv("KELPO_AU_DIR", dir.path().c_str(), 1);
        setenv("NO_DUMP_LOGDIR", "1", 1);
        fn();
    });
}

// The number the next debug log of a child forked now will take: the counter
// is process-wide and children inherit it.
int NextLogNumber() {
    // A level-0 log takes a number but creates no file. If the probe gets 5, the first log in the
    // next child gets 6. Call this just before the fork: any log created in between in this
    // process uses up the number. Numbers taken in a child do not come back to the parent.
    qwrDebugLog probe("", false, 0);
    return probe.LogNumber() + 1;
}

// The number is padded to five digits: 7 gives qwax.00007.log.
std::string LogName(int number) {
    char name[32];
    snprintf(name, sizeof name, "qwax.%05d.log", number);
    return name;
}

const std::string kRule = std::string(87, '#') + "\n";

// dataFile must be the name passed to the log's constructor, since the header repeats it.
std::string Header(int number, const std::string& dataFile) {
    return kRule + "# " + LogName(number) + " : log primitive debug message of QWAX Reader\n" +
           "# This is for R&D to analyze when there are issues happening when QWAX reading\n" +
           "# The corresponding QWAX file is " + dataFile + "\n" + kRule;
}

// The closing part of a log in which no gate information was recorded. It follows the last printed
// line directly, so a test can append it to the expected text.
const std::string kEmptySummary = "[QWAXGate Info] start\nTotal khnr_compute_count = 0\n[QWAXGate Info] end\n";

TEST(DebugLog, NumberedFilesWithHeaderAndLevelGatedLines) {
    TempDir dir;
    int n = NextLogNumber();
    auto r = InLogDir(dir, [] {
        qwrDebugLog off("a.qwax", false, 0);
        qwrDebugLog one("b.qwax", false, 1);
        qwrDebugLog two("c.qwax", true, 2);
        off.Print(1, "T", "never\n");
        one.Print(1, "READSCOPE", "count %d%%\n", 5);
        one.Print(2, "READSCOPE", "too detailed\n");
        // Percent signs in the tag, and in text that arrives through "%s", must come out
        // unchanged: neither may be used as a format a second time. The true in this log's
        // constructor makes the line appear on standard output as well.
        two.Print(2, "tag%d", "%s", "percent kept %s\n");
        printf("%d %d %d %d %d|", off.LogNumber(), one.LogNumber(), two.LogNumber(), off.IsOpen(), one.IsOpen());
    });
    EXPECT_EQ(r.status, 0);
    // Each log takes the next number, even one without a file, and its
    // header names its own file.
    EXPECT_EQ(r.out, "[tag%d]percent kept %s\n" + std::to_string(n) + " " + std::to_string(n + 1) + " " +
                         std::to_string(n + 2) + " 0 1|");  // echo of the level-2 log first
    EXPECT_FALSE(std::filesystem::exists(dir.file(LogName(n))));
    EXPECT_EQ(ReadFile(dir.file(LogName(n + 1))), Header(n + 1, "b.qwax") + "[READSCOPE]count 5%\n" + kEmptySummary);
    EXPECT_EQ(ReadFile(dir.file(LogName(n + 2))), Header(n + 2, "c.qwax") + "[tag%d]percent kept %s\n" + kEmptySummary);
}

TEST(DebugLog, LongTextAndTagAreCut) {
    TempDir dir;
    int n = NextLogNumber();
    auto r = InLogDir(dir, [] {
        qwrDebugLog log("d.qwax", false, 1);
        std::string tag(100, 't');
        std::string text(3000, 'x');
        log.Print(1, tag.c_str(), "%s", text.c_str());
    });
    // The opening bracket and 62 letters make 63 characters, so the cut removes the closing
    // bracket along with the rest of the tag. The text is cut to 2,047 characters. No newline is
    // added, so the summary starts on the same line.
    std::string expectedLine = "[" + std::string(62, 't') + std::string(2047, 'x');
    EXPECT_EQ(ReadFile(dir.file(LogName(n))), Header(n, "d.qwax") + expectedLine + kEmptySummary);
}

TEST(DebugLog, UncreatableFileIsReportedOnce) {
    TempDir dir;
    int n = NextLogNumber();
    std::filesystem::create_directory(dir.file(LogName(n)));  // a directory where the file should go
    auto r = InLogDir(dir, [] {
        qwrDebugLog log("e.qwax", false, 1);
        // Printing to a log that failed to open must add neither output nor a second warning; the
        // comparison of r.err below would show both.
        log.Print(1, "T", "lost\n");
        printf("%d", log.IsOpen());
    });
    EXPECT_EQ(r.out, "0");
    EXPECT_EQ(r.err, "*WARN* Failed to open debug file(" + dir.file(LogName(n)) + ").\n");
}

// The log directory is the shared temporary directory unless KELPO_AU_DIR
// names another: a name placed there beforehand must neither send the error
// log or a debug log into some other file nor stall the writer.
TEST(LogFiles, ANamePlacedInTheLogDirectoryIsNotWrittenThrough) {
    enum Placed { kLink, kHardLink, kFifo };
    struct Row {
        const char* what;
        bool errorLog;  // else the debug log
        Placed placed;
    };
    const std::vector<Row> rows = {
        {"error log as a link", true, kLink},          {"error log as a second name", true, kHardLink},
        {"error log as a FIFO", true, kFifo},          {"debug log as a link", false, kLink},
        {"debug log as a second name", false, kHardLink}, {"debug log as a FIFO", false, kFifo},
    };
    for (const Row& row : rows) {
        TempDir dir, elsewhere;
        const std::string victim = elsewhere.file("victim");
        qwrtest::WriteFile(victim, "keep me");
        // Taken anew for each row, because every probe moves this process's counter on. The name
        // must be known before the fork so that the link or FIFO is already waiting when the log
        // is opened.
        const int n = NextLogNumber();
        const std::string name = dir.file(row.errorLog ? "qwax.log" : LogName(n));
        const int made = row.placed == kLink       ? symlink(victim.c_str(), name.c_str())
                         : row.placed == kHardLink ? link(victim.c_str(), name.c_str())
                                                   : mkfifo(name.c_str(), 0600);
        ASSERT_EQ(made, 0) << row.what;
        auto r = InLogDir(dir, [&] {
            // Opening a FIFO for writing normally blocks until a reader appears, and there is none
            // here. The default action of the alarm signal kills the child, so r.exited becomes
            // false and the test fails instead of hanging.
            alarm(10);  // a writer stalled on the FIFO ends here
            unsetenv("BT_ROOT");
            if (row.errorLog) {
                ReportReaderError(-1, "dbg", "damaged", "scan.cpp", 1);
            } else {
                qwrDebugLog log("f.qwax", false, 1);
                log.Print(1, "T", "text\n");
            }
            printf("returned");
        });
        EXPECT_TRUE(r.exited) << row.what << ": signal " << r.signal;
        EXPECT_EQ(r.out, "returned") << row.what;
        EXPECT_EQ(ReadFile(victim), "keep me") << row.what;
        // The reader error still reaches standard error when its log file is refused, with no word
        // about the file. The debug log instead reports that it could not be opened.
        EXPECT_EQ(r.err, row.errorLog ? std::string("*WARN* damaged\n")
                                      : "*WARN* Failed to open debug file(" + name + ").\n")
            << row.what;
    }
}

TEST(DebugLog, GateInformationAndSummary) {
    TempDir dir;
    int n = NextLogNumber();
    auto r = InLogDir(dir, [] {
        qwrDebugLog log("g.qwax", false, 1);
        log.FlushGateInfo();  // nothing collected: nothing recorded
        log.gateLog = 1;
        log.poList = {3, 1};
        log.piList = {7, 8, 9};
        // With gateLog at 1 the flush writes the [GATE] line at once. It also empties both lists,
        // so the next gate starts from nothing.
        log.FlushGateInfo();
        printf("%zu %zu|", log.poList.size(), log.piList.size());
        log.gateLog = 0;
        log.poList = {5};
        log.FlushGateInfo();  // recorded but not written
        log.poList = {3, 1};
        log.piList = {4};
        // The summary shows the number of PIs per PO list. (3,1,) ends with 1, from {4}; it would
        // be 3 if the first entry had stayed and 4 if the two had been merged. (5,) shows 0
        // because its PI list was empty.
        log.FlushGateInfo();  // replaces the entry of the same PO list
        // Larger than 4,294,967,295, so a count cut to 32 bits on its way to the summary would
        // show.
        log.computeCount = 12345678901ull;
    });
    EXPECT_EQ(r.out, "0 0|");
    EXPECT_EQ(ReadFile(dir.file(LogName(n))),
              Header(n, "g.qwax") + "[GATE]PO {3,1,}, PI {7,8,9,}\n" +
                  "[QWAXGate Info] start\n(3,1,) : 1\n(5,) : 0\nTotal khnr_compute_count = 12345678901\n"
                  "[QWAXGate Info] end\n");
}

TEST(DebugLog, SummaryIncludesTheAccountingTableWhenOn) {
    TempDir dir;
    int n = NextLogNumber();
    InLogDir(dir, [] {
        qwrSetMemoryAccounting(true);
        // The block is freed before the log exists, yet the table still lists tagA with 16, so the
        // figure is not lowered by a free.
        qwrFree(qwrMalloc(16, "tagA"));
        qwrDebugLog log("h.qwax", false, 1);
    });
    EXPECT_EQ(ReadFile(dir.file(LogName(n))),
              Header(n, "h.qwax") + "[Global memory Usage start]\n- tagA : 16\n[Memory Usage end]\n" + kEmptySummary);
}

TEST(DebugLog, PIArrayCopies) {
    qwrDebugLog log("p.qwax", false, 0);
    // Deliberately wrong starting values, never dereferenced: they prove that the call on an empty
    // list really sets the pointer to null and the count to 0, and still returns 0 for success.
    int* array = reinterpret_cast<int*>(1);
    int count = -1;
    EXPECT_EQ(log.GetPIArray(nullptr, &count), -1);
    EXPECT_EQ(log.GetPIArray(&array, nullptr), -1);
    EXPECT_EQ(log.GetPIArray(&array, &count), 0);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(count, 0);

    log.piList = {11, -2, 33};
    // The assertions on the result and the count guard the indexing below, which would otherwise
    // read through a null or short array.
    ASSERT_EQ(log.GetPIArray(&array, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(array[0], 11);
    EXPECT_EQ(array[1], -2);
    EXPECT_EQ(array[2], 33);
    EXPECT_EQ(log.piList.size(), 3u);  // the list is kept
    // The array is a separate allocation that the caller owns and must release with qwrFree.
    qwrFree(array);
}

}  // namespace
