// A 1.x file that grows while it is read: a writer process holds the lock
// byte while it appends value changes; each load after a refresh reads the
// vars on from their last stored value change, with nothing lost or doubled
// at the seam, also when the last stored time holds several value changes
// that the new data continues.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/forked_writer.h"
#include "v1store_util.h"

namespace {

using namespace v1store;

Rec1x R(uint64_t t, uint8_t small) {
    Rec1x r;
    r.time = t;
    r.small = small;
    return r;
}

std::vector<Seen> Want(const std::vector<std::pair<uint64_t, uint8_t>>& tv) {
    std::vector<Seen> w;
    for (auto& [t, v] : tv) w.push_back({t, {v}});
    return w;
}

class V1Growth : public ::testing::Test {
protected:
    qwrtest::ScopedEnv quiet_{"QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "1"};
    void TearDown() override {
        CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    // The file as the writer has it once the first `seen` of these segments
    // (each chained to the one before) are written: var 1's chain word at
    // the newest of them. The writer appends, so the bytes of later
    // segments may already stand where no chain word reaches them.
    Bytes Encode(const std::vector<Seg1x>& segs, size_t seen, uint16_t mdf, uint8_t status, uint32_t block) {
        VcData1x vc(kHostOrder, 7, block);
        uint64_t at = 0, last = 0;
        for (size_t i = 0; i < segs.size(); ++i) {
            at = vc.add(segs[i], at);
            if (i + 1 == seen) last = at;
        }
        FileSpec fs;
        fs.status = status;
        fs.sync_control = 1;
        fs.mdf_count = mdf;
        File1x f = MakeFile(fs, {{1, last}}, &vc);
        return f.encode();
    }
    qwrtest::TempDir dir_;
};

// Rows: the block size (one block, or several: the bucket read), the seam.
TEST_F(V1Growth, ReadsOnAcrossTheSeam) {
    for (uint32_t block : {0x1000u, 8u}) {
        SCOPED_TRACE(block);
        const std::string path = dir_.file("grow" + std::to_string(block) + ".dump");
        // Stored first: 10:0 20:1 30:0 30:1 (two value changes at 30).
        Seg1x a;
        a.recs = {R(30, 1), R(30, 0), R(20, 1), R(10, 0)};
        // Then the writer continues time 30 with two more value changes and
        // adds 50, in a new segment; at last it adds 70 and finishes.
        Seg1x b;
        b.recs = {R(50, 1), R(30, 0), R(30, 1)};
        Seg1x c;
        c.recs = {R(70, 0)};
        const std::vector<Seg1x> segs{a, b, c};
        // A live file's chain words stand in its temporary file.
        WriteBytes(path, Encode(segs, 1, 1, 1, block));
        WriteBytes(path + "lck", Bytes{0});
        WriteBytes(path + "tmp", Encode(segs, 1, 1, 1, block));
        WriteBytes(path + "tmpchain", Bytes(8, 0));
        qwrRealObject* o = qwrRealObject::OpenQWAX(path.c_str(), 0);
        ASSERT_NE(o, nullptr);
        o->qwrSetTreeCBFunc(&Quiet, nullptr);
        ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
        ASSERT_EQ(o->qwrAddToSignalList(1, nullptr, nullptr), 0);
        ASSERT_EQ(o->qwrLoadSignals(), 0);
        EXPECT_EQ(WalkAll(o, 1, 1), Want({{10, 0}, {20, 1}, {30, 0}, {30, 1}}));
        // Nothing new: nothing read again.
        ASSERT_EQ(o->qwrLoadSignals(), 0);
        EXPECT_EQ(WalkAll(o, 1, 1).size(), 4u);
        // The second segment, written while the writer holds the lock byte.
        const Bytes grown = Encode(segs, 2, 2, 1, block);
        {
            qwrtest::Writer w(path + "lck", 300, [&] {
                WriteBytes(path + "tmp", grown);
                WriteBytes(path, grown);
            });
            ASSERT_EQ(o->qwrLoadSignals(), 0);
            EXPECT_EQ(w.Finish(), 0);
        }
        EXPECT_EQ(WalkAll(o, 1, 1), Want({{10, 0}, {20, 1}, {30, 0}, {30, 1}, {30, 1}, {30, 0}, {50, 1}}));
        // The writer finishes the file with the last segment.
        WriteBytes(path, Encode(segs, 3, 3, 0, block));
        ASSERT_EQ(o->qwrLoadSignals(), 0);
        EXPECT_EQ(WalkAll(o, 1, 1),
                  Want({{10, 0}, {20, 1}, {30, 0}, {30, 1}, {30, 1}, {30, 0}, {50, 1}, {70, 0}}));
        ASSERT_EQ(o->qwrLoadSignals(), 0);
        EXPECT_EQ(WalkAll(o, 1, 1).size(), 8u);
        CloseAll();
    }
}

// A live file whose synchronous control is off is not read at all.
TEST_F(V1Growth, SynchronousControlOffReadsNothing) {
    const std::string path = dir_.file("off.dump");
    Seg1x a;
    a.recs = {R(30, 1), R(10, 0)};
    VcData1x vc(kHostOrder, 7);
    const uint64_t at = vc.add(a);
    FileSpec fs;
    fs.status = 1;
    fs.sync_control = 0;
    fs.mdf_count = 1;
    File1x f = MakeFile(fs, {{1, at}}, &vc);
    f.write(path);
    WriteBytes(path + "lck", Bytes{0});
    WriteBytes(path + "tmp", Bytes{});
    WriteBytes(path + "tmpchain", Bytes(8, 0));
    qwrRealObject* o = qwrRealObject::OpenQWAX(path.c_str(), 0);
    if (o == nullptr) GTEST_SKIP() << "the open refuses such a file";
    o->qwrSetTreeCBFunc(&Quiet, nullptr);
    o->qwrReadScopeVarTree();
    ASSERT_EQ(o->qwrAddToSignalList(1, nullptr, nullptr), 0);
    EXPECT_EQ(o->qwrLoadSignals(), 0);
    EXPECT_TRUE(WalkAll(o, 1, 1).empty());
}

}  // namespace
