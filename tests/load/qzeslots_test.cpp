// The QZE calls of the reader object on a computed-type file: the presence
// test, an expression's bytes, the offset dump and the expression dump.
#include <gtest/gtest.h>

#include <string>

#include "file/open_test_util.h"
#include "load/qwrRealObject.h"
#include "qwaxgen_gate.h"
#include "qwaxgen_qze.h"
#include "qwrObject.h"
#include "support/test_support.h"

namespace {

using namespace opentest;
using namespace qwaxgen;

// Writes a small file with two expressions and reads them back through the opened object. The
// expression area and its table are appended first and their offsets entered in the header; only
// then is the file written and opened. The encoded strings also serve as the expected bytes and
// lengths.
TEST(QzeSlots, PublicCallsOverTheTable) {
    qwrtest::TempDir dir;
    File20 f{Header20(2, kHostOrder)};
    Header20& h = f.header();
    h.fixed().set(hdr_fixed::file_type, 9);
    Sessions sessions;
    AddSession(f, sessions, 100, 500);
    PutSessionList(f, sessions);
    // The expressions must be encoded in the order the header declares, since the parser decodes
    // them by the file's type.
    const int endian = static_cast<int>(h.fixed().get(hdr_fixed::endian_type));
    const Bytes e5 = QzeWriter(endian).signal(1).signal(2).op(21).end().bytes();
    const Bytes e6 = QzeWriter(endian).signal(3).end().bytes();
    const auto [area, table] = EncodeQzeArea({{5, e5}, {6, e6}}, h.order());
    h.close().set(hdr_close::qze_file_uoff, f.append(area));
    const uint64_t at = f.append(table);
    // The chain offset is the first byte after the table.
    h.close().set(hdr_close::qze_table_file_uoff, at).set(hdr_close::chain_uoff, at + table.size());
    h.flush().set(hdr_flush::qze_var_count, 2);
    std::string path = dir.file("qze.qwax");
    f.write(path);

    qwrRealObject* o = qwrRealOf(qwrObject::qwrOpen3(path.data()));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->IsThereQze(), 1);
    unsigned char* bytes = nullptr;
    unsigned n = 0;
    // Var 6 is the second entry, so its start offset is not zero: it is 12, the size of the first
    // expression (4 + 4 + 2 + 2).
    ASSERT_EQ(o->GetQzeExprByVarIdcode(6, bytes, n), 0);
    EXPECT_EQ(Bytes(bytes, bytes + n), e6);

    qwrtest::CaptureStd cap;
    o->PrintAllQzeOffset();
    o->PrintAllQzeExpr();
    cap.Stop();
    const std::string& err = cap.err();
    EXPECT_NE(err.find("qze_var_count = 2\nvar_idcode = 5, qze_start_off = 0, len = " + std::to_string(e5.size()) + "\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("<----------- Begin of QZE expr table ----------->\n\nqze_var_count = 2\n"), std::string::npos) << err;
    // The line break right after the offset ties this check to the expression dump; the offset
    // dump goes on with a len field there.
    EXPECT_NE(err.find("var_idcode = 6, qze_start_off = " + std::to_string(e5.size()) + "\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("expr failed"), std::string::npos) << err;
    EXPECT_NE(err.find("\n<-----------  End of QZE expr table  ----------->\n"), std::string::npos) << err;
    o->qwrClose();
}

}  // namespace
