// The one identification of a file from its first bytes, and the descriptor
// layer's single open of a path.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/identify.h"
#include "file/vfd.h"
#include "platform/platform.h"
#include "qwaxgen.h"
#include "qwaxgen_kinds.h"
#include "support/test_support.h"

namespace {

using namespace qwaxgen;

// Writes one file per kind, opens it through the descriptor layer and checks what qwrIdentifyFd
// makes of its first bytes. The difference in platOpenCount shows that the path was opened once,
// and a final seek shows that identification left the position at 0. Text turns the generated byte
// arrays into strings, so that built files and literal texts fit into one table.
std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(Identify, EveryKindFromTheFirstBytesWithOneOpen) {
    qwrtest::TempDir dir;
    struct Row {
        const char* name;
        std::string bytes;
        qwrFileKind kind;
        bool is20, is1x;
    };
    const std::vector<Row> rows = {
        {"host.qwax", Text(MinimalFile20(2, kHostOrder)), qwrFileKind::V20, true, false},
        {"half.qwax", Text(MinimalFile20(2, kHalfSwapOrder)), qwrFileKind::V20, true, false},
        {"reversed.qwax", Text(MinimalFile20(2, kReversedOrder)), qwrFileKind::V20, true, false},
        {"old.qwax", Text(Header1x(kReversedOrder).encode()), qwrFileKind::V1x, false, true},
        {"joined.qwax", Text(JoinedFileHead()), qwrFileKind::Joined, false, false},
        {"index.kxw", Text(KxwIndexHead()), qwrFileKind::Kxw, false, false},
        {"file.rtd", Text(RtdHead()), qwrFileKind::Rtd, false, false},
        {"text.txt", "plain text, long enough", qwrFileKind::None, false, false},
        {"short", "ab", qwrFileKind::None, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.file(row.name);
        qwrtest::WriteFile(path, row.bytes);
        // Taken after the file is written, so the difference counts only what vfdOpen does.
        const int64_t before = platOpenCount();
        const int fd = vfdOpen(path.c_str(), O_RDONLY, 0, nullptr);
        // The descriptor layer opens the path once, whatever the file is.
        EXPECT_EQ(platOpenCount() - before, 1);
        ASSERT_GE(fd, 0);
        qwrFileIdent id;
        // The result tells whether four bytes could be read, not whether the kind is known: the
        // plain text gives true with kind None, the two-byte file gives false, also with None.
        EXPECT_EQ(qwrIdentifyFd(fd, &id), row.bytes.size() >= 4);
        EXPECT_EQ(id.kind, row.kind);
        EXPECT_EQ(id.Is20(), row.is20);
        EXPECT_EQ(id.Is1x(), row.is1x);
        // The position is left alone.
        EXPECT_EQ(vfdLseek(fd, 0, SEEK_CUR), 0);
        vfdClose(fd);
    }
}

}  // namespace
