// KXW and RTD containers: the chunked container read line by line, the KXW
// index parser, the RTD parsers and recognisers, the directory form, and the
// basic file check.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/containers.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "file_test_util.h"
#include "qwaxgen_containers.h"
#include "qwaxgen_kinds.h"

namespace {

using namespace qwaxgen;
using filetest::Put;
using filetest::PutText;

// Every line of a container until the reader stops, and whether the last
// read failed on damage (rather than at the end marker).
struct Lines {
    // A nonzero value ends the read at once, so `lines` stays empty and `failed` stays false
    // whatever the reason for the refusal.
    int openRC = 0;
    std::vector<std::string> lines;
    // Copied from the handle when the loop stops. The text of a damaged file read so far is kept
    // in `lines` beside it.
    bool failed = false;
};

// Opens the container for the given magic, then collects lines until the reader returns a negative
// value. `size` is both the length of the buffer and the limit told to the reader, so a test can
// pass a small one to provoke an overlong line.
Lines ReadAllLines(const std::string& path, uint32_t magic, int size = QWR_KXW_LINE_BYTES) {
    Lines out;
    KXWFileHandle* h = nullptr;
    out.openRC = qwrDisk::KXWOpenFileAndInitHdl(path.c_str(), h, magic);
    if (out.openRC != 0) return out;
    std::vector<char> line(static_cast<size_t>(size));
    while (qwrDisk::ReadLineFromKXWFileHandle(h, line.data(), size) >= 0) out.lines.emplace_back(line.data());
    // Taken before the extra read below and before the handle is destroyed, so it tells how the
    // loop itself ended.
    out.failed = h->failed;
    // Once failed (or ended), a handle keeps answering -1.
    EXPECT_EQ(qwrDisk::ReadLineFromKXWFileHandle(h, line.data(), size), -1);
    qwrDisk::DestoryKXWFileHandle(h);
    return out;
}

// Each row gives one container image with the open result, the lines, the damage flag and the
// exact warning. Opening already decodes the first chunk: damage there makes the open return -1,
// while damage in a later chunk lets the open succeed and shows up only after the earlier lines
// were delivered.
TEST(KxwContainer, ChunksLimitsAndDamage) {
    struct Row {
        const char* name;
        Bytes image;
        int openRC;
        std::vector<std::string> lines;
        bool failed;
        const char* warning;
    };
    // Cut every 7 bytes this gives "alpha\n\n", "beta\nga" and "mma". Lines are not joined across
    // chunks, so "gamma" comes back as "ga" and "mma".
    const std::string text = "alpha\n\nbeta\ngamma";
    // Cut every 4 bytes: "one\n" is intact and "two\n" carries the bad sum, so the reader delivers
    // "one" and then fails.
    std::vector<ContainerChunk> badSum = ChunksOf("one\ntwo\n", 4);
    badSum[1].bad_checksum = true;
    // As long as the 64-byte buffer its row declares: equality is refused too, and only after
    // decompression, as the warning speaks of the decompressed length.
    ContainerChunk exactB{std::string(64, 'x')};
    ContainerChunk longLen{"x"};
    // Overrides the recorded length with one more than the buffer's 64 bytes. This is refused with
    // a different warning from the one for a text that decompresses too long.
    longLen.length = 65;
    ContainerChunk negLen{"x"};
    // The smallest negative number when read as a signed 32-bit length. It is refused without a
    // warning, unlike 65.
    negLen.length = 0x80000000u;
    ContainerChunk garbage;
    // These bytes stand in the chunk in place of compressed text, so decompression is what fails.
    garbage.stored = Bytes{1, 2, 3};
    const std::vector<Row> rows = {
        // Empty lines give empty texts; a chunk's end ends its last line.
        {"lines across chunk ends", Container(QWAX_MAGIC_KXW, 64, ChunksOf(text, 7)), 0,
         {"alpha", "", "beta", "ga", "mma"}, false, ""},
        {"buffer of 1 MiB", Container(QWAX_MAGIC_KXW, 0x100000, {{"a\nb\n"}}), 0, {"a", "b"}, false, ""},
        {"buffer above 1 MiB", Container(QWAX_MAGIC_KXW, 0x100001, {{"a\n"}}), -1, {}, false,
         "*WARN* KXWOpenFileAndInitHdl: input buffer size(1048577) should not exceed 1M, file might be tainted\n"},
        {"buffer of 0 bytes", Container(QWAX_MAGIC_KXW, 0, {{"a\n"}}), -1, {}, false, ""},
        {"end marker first", Container(QWAX_MAGIC_KXW, 64, {}), -1, {}, false, ""},
        {"no end marker", Container(QWAX_MAGIC_KXW, 64, {{"a\n"}}, false), 0, {"a"}, true, ""},
        {"other magic", Container(QWAX_MAGIC_RTD, 64, {{"a\n"}}), -1, {}, false, ""},
        {"bad checksum in the second chunk", Container(QWAX_MAGIC_KXW, 64, badSum), 0, {"one"}, true,
         "*WARN* DcmpRTDFIle: Check Sum failed"},
        {"text of exactly B bytes", Container(QWAX_MAGIC_KXW, 64, {exactB}), -1, {}, false,
         "*WARN* DcmpRTDFIle: decmp data length is larger than buffer.\n"},
        {"length above B", Container(QWAX_MAGIC_KXW, 64, {longLen}), -1, {}, false,
         "*WARN* DcmpRTDFIle: data length is larger than buffer.\n"},
        {"negative length", Container(QWAX_MAGIC_KXW, 64, {negLen}), -1, {}, false, ""},
        {"not zlib data", Container(QWAX_MAGIC_KXW, 64, {garbage}), -1, {}, false, ""},
        {"short head", Bytes{0x00, 0x94, 0x18, 0x94, 0x40}, -1, {}, false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        qwrtest::TempDir dir;
        const std::string path = Put(dir, "c.kxw", r.image);
        qwrtest::CaptureStd cap;
        const Lines got = ReadAllLines(path, QWAX_MAGIC_KXW);
        cap.Stop();
        EXPECT_EQ(got.openRC, r.openRC);
        EXPECT_EQ(got.lines, r.lines);
        EXPECT_EQ(got.failed, r.failed);
        // The whole text is compared, so the repeated read after a failure and the destruction of
        // the handle must print nothing more.
        EXPECT_EQ(cap.err(), r.warning);
    }
}

TEST(KxwContainer, LineTooLongForTheBufferFailsForGood) {
    qwrtest::TempDir dir;
    // "short" fits the 8-byte buffer. "0123456789\n" counts 11 bytes with its newline and does
    // not. "after" would fit again but is never delivered, because the failure stays with the
    // handle.
    const std::string path = Put(dir, "c.kxw", Container(QWAX_MAGIC_KXW, 256, {{"short\n0123456789\nafter\n"}}));
    qwrtest::CaptureStd cap;
    const Lines got = ReadAllLines(path, QWAX_MAGIC_KXW, 8);
    cap.Stop();
    EXPECT_EQ(got.lines, (std::vector<std::string>{"short"}));
    EXPECT_TRUE(got.failed);
    EXPECT_EQ(cap.err(), "*WARN* size of read string(11) is larger than input buffer size(8).\n");
}

// The return value counts the bytes consumed, newline included, while the stored line leaves the
// newline out. So "ab\n" gives 3 and an empty line gives 1, which keeps it apart from the -1 at
// the end of the text.
TEST(KxwContainer, ReadLineFromBuf) {
    char line[8] = "prev";
    const char* next = nullptr;
    EXPECT_EQ(qwrDisk::ReadLineFromBuf("ab\ncd", line, 8, &next), 3);
    EXPECT_STREQ(line, "ab");
    EXPECT_STREQ(next, "cd");
    // The same pointer serves as input and output, which is how a caller walks through a text line
    // by line.
    EXPECT_EQ(qwrDisk::ReadLineFromBuf(next, line, 8, &next), 2);
    EXPECT_STREQ(line, "cd");
    // An empty line is empty, a one-character last line is kept.
    EXPECT_EQ(qwrDisk::ReadLineFromBuf("\nx", line, 8, &next), 1);
    // The buffer still held "cd", so an empty result proves that the call wrote the terminator.
    EXPECT_STREQ(line, "");
    EXPECT_EQ(qwrDisk::ReadLineFromBuf("x", line, 8, nullptr), 1);
    EXPECT_STREQ(line, "x");
    EXPECT_EQ(qwrDisk::ReadLineFromBuf("", line, 8, nullptr), -1);
    EXPECT_EQ(qwrDisk::ReadLineFromBuf(nullptr, line, 8, nullptr), -1);
    // Seven characters and the NUL fit eight bytes; eight do not.
    EXPECT_EQ(qwrDisk::ReadLineFromBuf("1234567\n", line, 8, nullptr), 8);
    qwrtest::CaptureStd cap;
    // The count is 8 here as well, but all eight are characters to store. Above, the eighth was
    // the newline, which needs no room.
    EXPECT_EQ(qwrDisk::ReadLineFromBuf("12345678", line, 8, nullptr), -1);
    cap.Stop();
    EXPECT_EQ(cap.err(), "*WARN* size of read string(8) is larger than input buffer size(8).\n");
}

// Each accepted index is parsed twice, by the KXW parser and by the general descriptor parser, and
// both must agree on mode and source count. The rows fix the modes as 1 for switch, 2 for split
// and 3 for stitch.
TEST(KxwIndex, ParsesSourcesAndRefusesWhatBreaksTheLineOrder) {
    qwrtest::TempDir dir;
    Put(dir, "a.qwax", Bytes{1});
    Put(dir, "b.qwax", Bytes{1});
    struct Row {
        const char* name;
        std::string text;
        int rc;
        int mode;
        std::vector<std::string> sources;
        std::string warning;
    };
    const std::string a = dir.file("a.qwax"), b = dir.file("b.qwax");
    // Holds the full path, so each row must store its index under the name i.kxw.
    const std::string notValid = "*WARN* File " + dir.file("i.kxw") + " is not valid KXW file.\n";
    // Skips File2. The parser warns about the index but still takes the file, as the second
    // source.
    std::string gap = KxwIndexText("split", {a});
    gap += "File3 = " + b + "\n";
    std::string twoWords = KxwIndexText("stitch", {}) + "File1 = " + a + " extra\n";
    std::string emptyLine = KxwIndexText("switch", {a}) + "\nFile2 = " + b + "\n";
    // The first row names b.qwax without a folder and expects the full path, so relative names are
    // resolved beside the index. In the "wrong first line" row, 26 is the length of the
    // replacement line with its newline, and the generated text must begin with a line equally
    // long. Type names are case-sensitive: "Split" is refused.
    const std::vector<Row> rows = {
        {"split of two", KxwIndexText("split", {a, "b.qwax"}), 0, 2, {a, b}, ""},
        {"any comment line", KxwIndexText("switch", {a}, 3, "whatever at all"), 0, 1, {a}, ""},
        {"File1 then File3", gap, 0, 2, {a, b}, "*WARN* File index incorrect.\n"},
        {"a name with a space keeps its first word", twoWords, 0, 3, {a}, ""},
        // The empty line ends the list (it is no File line), it does not
        // repeat the line before it.
        {"empty line ends the list", emptyLine, 0, 1, {a}, ""},
        {"wrong first line", "@QWAX rc file Version 2.0\n" + KxwIndexText("split", {a}).substr(26), -1, 0, {},
         notValid},
        {"unknown type", KxwIndexText("Split", {a}), -1, 0, {},
         "*WARN* Fail to open virtual file " + dir.file("i.kxw") + ": Incorrect type string.\n" + notValid},
        {"no source", KxwIndexText("split", {}), -1, 0, {}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Two lines per chunk: a chunk's end ends a line, so the cuts fall
        // between lines.
        std::vector<ContainerChunk> chunks;
        for (size_t at = 0, n = 0; at < r.text.size(); ++n) {
            size_t end = r.text.find('\n', at);
            end = end == std::string::npos ? r.text.size() : end + 1;
            if (n % 2 == 0) chunks.emplace_back();
            chunks.back().text += r.text.substr(at, end - at);
            at = end;
        }
        const std::string path = Put(dir, "i.kxw", Container(QWAX_MAGIC_KXW, 4096, chunks));
        kxwFileInfo info{};
        int version = 0;
        qwrtest::CaptureStd cap;
        EXPECT_EQ(qwrDisk::ParseKXWFileImpl(path.c_str(), info, &version), r.rc);
        cap.Stop();
        EXPECT_EQ(cap.err(), r.warning);
        if (r.rc != 0) continue;
        EXPECT_EQ(info.mode, r.mode);
        std::vector<std::string> got(info.src_paths, info.src_paths + info.src_count);
        EXPECT_EQ(got, r.sources);
        // The descriptor parse takes a KXW index by its magic.
        qwaxVrtlFileInfo pub{};
        // Runs outside the capture: a warning repeated here, as for the gap in the indexes, is not
        // compared.
        ASSERT_EQ(qwrDisk::ParseVrtlFile(path.c_str(), pub), 0);
        EXPECT_EQ(pub.mode, r.mode);
        EXPECT_EQ(pub.src_count, static_cast<int>(r.sources.size()));
        EXPECT_EQ(pub.scope_lists, nullptr);
    }
}

// The same folder passes through three states: an empty index, an index naming an RTD file, and an
// index naming only itself. The steps depend on this order, as each overwrites index.kxw.
TEST(KxwIndex, DirectoryFormAndRecognition) {
    qwrtest::TempDir dir;
    const std::string runDir = dir.file("run");
    ASSERT_EQ(mkdir(runDir.c_str(), 0755), 0);
    // An empty index is not found.
    PutText(dir, "run/index.kxw", "");
    EXPECT_EQ(qwrDisk::KXWFindFile(runDir.c_str()), nullptr);
    const std::string rtd =
        Put(dir, "run/a.rtd", Container(QWAX_MAGIC_RTD, 4096, {{RtdText(1, 2, 1, {{0, 0, "w0.qwax"}, {1, 0, "w1.qwax"}})}}));
    Put(dir, "run/index.kxw", Container(QWAX_MAGIC_KXW, 4096, {{KxwIndexText("split", {"a.rtd"})}}));
    EXPECT_STREQ(qwrDisk::KXWFindFile(runDir.c_str()), (runDir + "/index.kxw").c_str());
    EXPECT_TRUE(qwrDisk::IsRTDFile(rtd.c_str()));
    // Given the folder, not the index. Recognition has to find index.kxw inside it and then look
    // at the sources that index lists.
    EXPECT_TRUE(qwrDisk::IsKXWFile(runDir.c_str()));
    // An index whose sources hold no RTD file is no KXW file.
    Put(dir, "run/index.kxw", Container(QWAX_MAGIC_KXW, 4096, {{KxwIndexText("split", {"index.kxw"})}}));
    EXPECT_FALSE(qwrDisk::IsKXWFile(runDir.c_str()));
}

// Each text goes through two readers. The full parser refuses the file on any bad row, while the
// representative lookup needs only a usable head and first name, so some rows expect -1 from one
// and a name from the other.
TEST(RtdFile, ParsesTablesAndRefusesDamage) {
    struct Row {
        const char* name;
        std::string text;
        int rc;
        const char* represent;  // null: none
        bool wrongFormat;
    };
    // 4294967297 is 2^32 + 1 and would become a plausible 1 if cut to 32 bits. The product of the
    // two millions is 10^12, too large for a 32-bit count although each factor fits. A table row
    // has five tokens, so the one with four is refused, yet its a.qwax still serves as
    // representative.
    const std::vector<Row> rows = {
        {"two rows of two", RtdText(3, 2, 2, {{0, 0, "a.qwax"}, {0, 1, "b"}, {1, 1, "c"}}), 0, "a.qwax", false},
        {"single line", "Version 1\n", -1, nullptr, true},
        {"row with four tokens", "Version 1\n1 1 0\n0 0 a.qwax 0\n", -1, "a.qwax", true},
        {"row index beyond the count", RtdText(1, 1, 1, {{0, 0, "a"}, {1, 0, "b"}}), -1, "a", true},
        {"entry index negative", RtdText(1, 1, 1, {{0, -1, "a"}}), -1, "a", true},
        {"not a version line", "Release 1\n1 1 0\n0 0 a 0 0\n", -1, nullptr, true},
        {"counts beyond 32 bits", "Version 1\n4294967297 1 0\n0 0 a 0 0\n", -1, nullptr, true},
        {"counts whose product is huge", "Version 1\n1000000 1000000 0\n0 0 a 0 0\n", -1, nullptr, true},
        {"zero files", "Version 1\n0 1 0\n", -1, nullptr, true},
        {"only one count", "Version 1\n5\n0 0 a 0 0\n", -1, nullptr, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        qwrtest::TempDir dir;
        const std::string path = Put(dir, "r.rtd", Container(QWAX_MAGIC_RTD, 4096, ChunksOf(r.text, 4096)));
        qwrtest::CaptureStd cap;
        qwrRTDStruct* rtd = nullptr;
        EXPECT_EQ(qwrDisk::OpenAndParseRTDFile(path.c_str(), rtd), r.rc);
        cap.Stop();
        const std::string wrong = "*WARN* Wrong format on RTD file: " + path + ".";
        // Only the presence of this message is compared, so other output beside it does not fail
        // the row.
        EXPECT_EQ(cap.err().find(wrong) != std::string::npos, r.wrongFormat) << cap.err();
        if (r.rc == 0) {
            ASSERT_NE(rtd, nullptr);
            EXPECT_EQ(rtd->version, 3);
            EXPECT_EQ(rtd->file_count, 2);
            EXPECT_EQ(rtd->entries_per_file, 2);
            EXPECT_STREQ(rtd->table[0][0].path, "a.qwax");
            EXPECT_STREQ(rtd->table[0][1].path, "b");
            // No row of the text fills file 1, entry 0. Such a hole is accepted and keeps a null
            // path.
            EXPECT_EQ(rtd->table[1][0].path, nullptr);
            EXPECT_STREQ(rtd->table[1][1].path, "c");
            EXPECT_EQ(qwrDisk::CloseAndFreeRTDStruct(rtd), 0);
        } else {
            // A refused file leaves the caller's pointer null, so there is nothing to free.
            EXPECT_EQ(rtd, nullptr);
        }
        qwrtest::CaptureStd quiet;
        // Returns the name as written in the file, without a folder. The caller frees it with
        // `sysFree`.
        char* rep = qwrDisk::GetRepresentQWAXFromRTDFile(path.c_str());
        quiet.Stop();
        if (r.represent == nullptr) {
            EXPECT_EQ(rep, nullptr);
        } else {
            ASSERT_NE(rep, nullptr);
            EXPECT_STREQ(rep, r.represent);
        }
        sysFree(rep);
    }
    EXPECT_EQ(qwrDisk::CloseAndFreeRTDStruct(nullptr), -1);
}

TEST(RtdFile, StandsForItsRepresentativeFile) {
    qwrtest::TempDir dir;
    const std::string wave = Put(dir, "w.qwax", MinimalFile20(1));
    const std::string rtd = Put(dir, "r.rtd", Container(QWAX_MAGIC_RTD, 4096, {{RtdText(1, 1, 1, {{0, 0, "w.qwax"}})}}));
    // The descriptor layer opens the waveform file an RTD file names.
    const int fd = vfdOpen(rtd.c_str(), O_RDONLY, 0, nullptr);
    ASSERT_GE(fd, 0);
    uint8_t magic[4];
    // Reads four bytes from offset 4 and compares them with the same bytes of the waveform file,
    // to show that the descriptor reads that file and not the RTD container.
    ASSERT_TRUE(vfdPreadExact(fd, magic, 4, 4));
    vfdClose(fd);
    const Bytes expect = MinimalFile20(1);
    EXPECT_EQ(Bytes(magic, magic + 4), Bytes(expect.begin() + 4, expect.begin() + 8));
}

TEST(FileBasicCheck, CodesByKind) {
    qwrtest::TempDir dir;
    const std::string empty = PutText(dir, "empty", "");
    const std::string full = PutText(dir, "full", "x");
    const std::string locked = PutText(dir, "locked", "x");
    chmod(locked.c_str(), 0);
    // A privileged user can read the file even with mode 0, so its row is added only when access
    // is really denied.
    const bool root = access(locked.c_str(), R_OK) == 0;
    struct Row {
        std::string path;
        int rc;
        std::string warning;
    };
    std::vector<Row> rows = {
        {dir.file("missing"), 10, "*WARN* File (" + dir.file("missing") + ") does not exist.\n"},
        {dir.path(), 11, "*WARN* File (" + dir.path() + ") is a directory.\n"},
        {empty, 12, "*WARN* File (" + empty + ") is empty.\n"},
        {full, 0, ""},
    };
    if (!root) rows.push_back({locked, 16, "*WARN* File (" + locked + ") is not readable.\n"});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        qwrtest::CaptureStd cap;
        // The second argument switches the warning: both calls return the same code, but only the
        // first prints, so the captured text holds the message once.
        EXPECT_EQ(qwrDisk::FileBasicCheck(r.path.c_str(), 1), r.rc);
        EXPECT_EQ(qwrDisk::FileBasicCheck(r.path.c_str(), 0), r.rc);
        cap.Stop();
        EXPECT_EQ(cap.err(), r.warning);
    }
    EXPECT_EQ(qwrDisk::FileBasicCheck(nullptr, 1), -1);
}

}  // namespace
