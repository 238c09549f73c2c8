// A stitch object over a finished file and a file still being written: the
// writer, a separate process holding the lock byte, adds vars to the live
// source, and the object's refresh numbers them after every idcode it knew.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/open_test_util.h"
#include "load/qwrRealObject.h"
#include "qwrObject.h"
#include "reader_test_util.h"
#include "vrtl_test_util.h"

namespace {

using namespace opentest;

TEST(VrtlGrowth, VarsAddedToALiveSourceAreNumberedAfterEverythingKnown) {
    qwrtest::TempDir dir;
    const std::string a = dir.file("a.qwax");
    vrtltest::WriteSource(a, vrtltest::Dump("top", 100, 0, 100));
    // The live source: 50 vars over 200..300.
    const std::string live = dir.file("live.qwax");
    File20 file{LiveHeader()};
    Sessions sessions;
    file.header().set_time_range(0, 200, 0, 300);
    file.header().flush().set(hdr_flush::tree_count, 1).set(hdr_flush::max_var_idcode, 50);
    AddSession(file, sessions, 200, 300);
    WriteLiveFile(live, file, sessions);

    std::string desc = vrtltest::WriteDescriptor(dir, "v.vf", "stitch", {a, live});
    qwrRealObject* v = qwrRealOf(qwrObject::qwrOpen3(desc.data()));
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->src_count, 2);
    EXPECT_EQ(v->qwrGetMaxVarIdcode(), 150);

    // The writer adds 10 vars (a second tree) while it holds the lock.
    File20 grown = file;
    grown.header().flush().set(hdr_flush::tree_count, 2).set(hdr_flush::max_var_idcode, 60);
    {
        qwrtest::Writer w(LockFileName(live), 200, [&] { GrowLiveFile(live, grown, sessions); });
        EXPECT_EQ(w.Finish(), 0);
    }
    char finished = 9;
    EXPECT_EQ(v->qwrSync(finished), 0);
    EXPECT_EQ(v->qwrGetMaxVarIdcode(), 160);
    struct Row {
        int vrtl;
        int source;  // -1: refused
        int real;
    };
    for (const Row& r : std::vector<Row>{{1, 0, 1}, {100, 0, 100}, {101, 1, 1}, {150, 1, 50}, {151, 1, 51},
                                         {160, 1, 60}, {161, -1, 0}}) {
        SCOPED_TRACE(r.vrtl);
        int real = 0;
        qwrRealObject* s = v->GetRealObjAndVarIdcodeByVirtualVarIdcode(r.vrtl, real);
        if (r.source < 0) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_EQ(s, v->sources[r.source]);
        EXPECT_EQ(real, r.real);
    }
    readertest::CloseAll();
    qwrObject::DestroyTaskCenterObj();
}

}  // namespace
