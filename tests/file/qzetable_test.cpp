// The QZE area of a finished computed-type file: the offset table read at
// open, expressions fetched once and kept, the dump, and areas that do not
// fit each other or the file.
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "file/gatetables.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "open_test_util.h"
#include "qwaxgen_gate.h"
#include "support/test_support.h"

namespace {

using namespace opentest;
using namespace qwaxgen;

Bytes Filled(size_t n, uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

struct Area {
    Bytes expr, table;
    uint64_t chain_gap = 0;  // bytes between the table and the chain area
    bool present = true;
};

// A finished file of type 8 holding the area (change: alters it first).
std::string WriteQzeFile(qwrtest::TempDir& dir, const std::string& name, uint32_t order,
                         const std::function<void(Area&)>& change = {}) {
    File20 f{Header20(2, order)};
    Header20& h = f.header();
    h.fixed().set(hdr_fixed::file_type, 8);
    Sessions sessions;
    AddSession(f, sessions, 100, 500);
    PutSessionList(f, sessions);
    Area a;
    // Var 5 twice: the first entry stays.
    std::tie(a.expr, a.table) = EncodeQzeArea({{5, Filled(3, 0x10)}, {7, Filled(10, 0x20)}, {5, Filled(4, 0x30)}, {9, Filled(6, 0x40)}}, order);
    if (change) change(a);
    if (a.present) {
        h.close().set(hdr_close::qze_file_uoff, f.append(a.expr));
        const uint64_t table = f.append(a.table);
        h.close().set(hdr_close::qze_table_file_uoff, table);
        h.close().set(hdr_close::chain_uoff, table + a.table.size() + a.chain_gap);
    }
    const std::string path = dir.file(name);
    f.write(path);
    return path;
}

std::string Err(const std::function<void()>& f) {
    qwrtest::CaptureStd cap;
    f();
    cap.Stop();
    return cap.err();
}

TEST(QzeTable, OffsetTableAndExpressions) {
    qwrtest::TempDir dir;
    for (uint32_t order : {kHostOrder, kReversedOrder}) {
        SCOPED_TRACE(order);
        const std::string path = WriteQzeFile(dir, "qze.qwax", order);
        qwrtest::CaptureStd cap;
        auto disk = Open(path);
        cap.Stop();
        ASSERT_EQ(disk->openRC, 0);
        EXPECT_NE(cap.err().find("ProbeAndCreateQzeOffsetInHT(): var(5) has a duplicate offset(13). Ignored.\n"),
                  std::string::npos)
            << cap.err();
        qwrDisk& k = *disk;
        EXPECT_EQ(k.IsThereQze(), 1);
        EXPECT_EQ(k.CalcQzeExprFileSize(), 23);

        int start = 0;
        unsigned len = 0;
        ASSERT_EQ(k.GetVarQzeOffset(5, start, len), 107);
        EXPECT_EQ(start, 0);
        EXPECT_EQ(len, 3u);
        ASSERT_EQ(k.GetVarQzeOffset(9, start, len), 107);
        EXPECT_EQ(start, 17);
        EXPECT_EQ(len, 6u);  // up to the end of the expression area
        EXPECT_EQ(k.GetVarQzeOffset(8, start, len), 108);
        EXPECT_EQ(start, 0x7FFFFFFF);
        EXPECT_EQ(len, 0xFFFFFFFFu);

        unsigned char* bytes = nullptr;
        unsigned n = 0;
        ASSERT_EQ(k.GetQzeExprByVarIdcode(7, bytes, n), 0);
        ASSERT_EQ(n, 10u);
        EXPECT_EQ(Bytes(bytes, bytes + n), Filled(10, 0x20));
        unsigned char* again = nullptr;
        ASSERT_EQ(k.GetQzeExprByVarIdcode(7, again, n), 0);
        EXPECT_EQ(again, bytes);  // kept, not read again
        ASSERT_EQ(k.GetQzeExprByVarIdcode(9, bytes, n), 0);
        EXPECT_EQ(Bytes(bytes, bytes + n), Filled(6, 0x40));
        const std::string miss = Err([&] { EXPECT_EQ(k.GetQzeExprByVarIdcode(8, bytes, n), -1); });
        EXPECT_EQ(bytes, nullptr);
        EXPECT_NE(miss.find("ReadOneQzeExprFromFile(): Failed to get offset of var(8).\n"), std::string::npos);
        EXPECT_NE(miss.find("GetQzeExprByVarIdcode(): Fail to get var(8) expr.\n"), std::string::npos);

        const std::string dump = Err([&] { k.PrintAllQzeOffset(); });
        EXPECT_EQ(dump,
                  "<---------- Begin of QZE offset table ---------->\n\nqze_var_count = 4\n"
                  "var_idcode = 5, qze_start_off = 0, len = 3\nvar_idcode = 7, qze_start_off = 3, len = 10\n"
                  "var_idcode = 9, qze_start_off = 17, len = 6\n\n<----------  End of QZE offset table  ---------->\n\n");
    }
}

TEST(QzeTable, FilesWithoutATable) {
    qwrtest::TempDir dir;
    {
        auto disk = Open(WriteQzeFile(dir, "none.qwax", kHostOrder, [](Area& a) { a.present = false; }));
        ASSERT_EQ(disk->openRC, 0);
        EXPECT_EQ(disk->IsThereQze(), 0);
        EXPECT_FALSE(disk->data20->qze.offsets.Exists());
        EXPECT_EQ(Err([&] { disk->PrintAllQzeOffset(); }), "This QWAX file has no QZE offset table!\n");
    }
    {
        // A table of no bytes: nothing is entered, every fetch fails.
        auto disk = Open(WriteQzeFile(dir, "empty.qwax", kHostOrder, [](Area& a) { a.table.clear(); }));
        ASSERT_EQ(disk->openRC, 0);
        EXPECT_EQ(disk->IsThereQze(), 1);
        EXPECT_EQ(disk->data20->qze.count, 0u);
        unsigned char* bytes = nullptr;
        unsigned n = 0;
        qwrtest::CaptureStd cap;
        EXPECT_EQ(disk->GetQzeExprByVarIdcode(5, bytes, n), -1);
    }
}

// Areas that do not fit: the open goes on without a usable table, or the
// one fetch fails; nothing is read outside an area or past the file.
TEST(QzeTable, DamagedAreas) {
    qwrtest::TempDir dir;
    struct Case {
        const char* name;
        std::function<void(Area&)> damage;
        int fetch_id;
        bool table_read;
    };
    const Case cases[] = {
        {"chain area before the table", [](Area& a) { a.chain_gap = static_cast<uint64_t>(-40); }, 5, false},
        {"chain area past the file", [](Area& a) { a.chain_gap = 1 << 20; }, 5, false},
        {"start past the next start",
         [](Area& a) {
             a.table[12] = 0x7F;  // entry 1 starts far behind entry 2
         },
         7, true},
        {"start past the area",
         [](Area& a) {
             a.table[28] = 0x40;  // entry 3 (var 9) starts past the area's end
         },
         9, true},
        {"expression longer than 65,535 bytes",
         [](Area& a) { std::tie(a.expr, a.table) = EncodeQzeArea({{5, Bytes(70000, 1)}}, kHostOrder); }, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto disk = Open(WriteQzeFile(dir, "damaged.qwax", kHostOrder, c.damage));
        ASSERT_EQ(disk->openRC, 0);
        EXPECT_EQ(disk->data20->qze.offsets.Count() != 0, c.table_read);
        unsigned char* bytes = nullptr;
        unsigned n = 0;
        qwrtest::CaptureStd cap;
        EXPECT_EQ(disk->GetQzeExprByVarIdcode(c.fetch_id, bytes, n), -1);
        EXPECT_EQ(bytes, nullptr);
        // A failed fetch leaves nothing behind.
        EXPECT_EQ(disk->data20->qze.exprs.Count(), 0);
    }
}

}  // namespace
