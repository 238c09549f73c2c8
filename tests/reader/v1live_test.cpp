// A 1.x file still being written: its temporary files, the sync chain words,
// the ranges of uncompressed value changes, the remained block, and the
// refresh against a writer process that holds the lock file's byte.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/open_test_util.h"
#include "file/qwrData.h"
#include "reader_test_util.h"

namespace {

using namespace readertest;

Bytes Words(const std::vector<uint32_t>& w) {
    Bytes b(w.size() * 4);
    std::memcpy(b.data(), w.data(), b.size());
    return b;
}

class V1Live : public ::testing::Test {
protected:
    void TearDown() override {
        CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    // An interactive file with trees of 10, 15 and 5 ids, its lock file, its
    // temporary file and its temporary chain file (host order).
    void Write(const Bytes& tmp, const Bytes& tmpChain, const Bytes& vcTail = {}) {
        path_ = dir_.file("live.dump");
        file_ = File1x();
        Part& p = file_.header().part();
        p.set(v1_hdr::file_status, 1).set(v1_hdr::sync_control, 1).set(v1_hdr::mdf_count, 3);
        p.set(v1_hdr::unique_var_count, 30);
        if (!vcTail.empty()) p.set(v1_hdr::end_vc_off, file_.add_vc_bytes(vcTail));
        for (uint32_t n : {10u, 15u, 5u})
            file_.add_tree(TreeData1x{file_.tree().scope(0, "t").upscope().records(), n, {}, {}, 0, {}, {}});
        file_.write(path_);
        WriteBytes(path_ + "lck", Bytes{0});
        WriteBytes(path_ + "tmp", tmp);
        WriteBytes(path_ + "tmpchain", tmpChain);
    }
    qwrRealObject* OpenAndRead() {
        qwrRealObject* o = qwrRealObject::OpenQWAX(path_.c_str(), 0);
        if (o != nullptr) {
            EXPECT_EQ(o->qwrReadScopeVarTree(), 0);
        }
        return o;
    }
    qwrtest::ScopedEnv quiet_{"QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "1"};
    qwrtest::TempDir dir_;
    std::string path_;
    File1x file_;
};

TEST_F(V1Live, SyncWordsAndRanges) {
    // The temporary file: two ranges, one longer than the decompression buffer.
    const uint32_t bigBody = 0x147000 + 100;
    Bytes tmp = Words({8});           // position 1: a range of no records
    tmp.resize(tmp.size() + 4, 0);    // padding
    const uint32_t bigPos = static_cast<uint32_t>(tmp.size()) + 1;
    Bytes len = Words({bigBody + 4});
    tmp.insert(tmp.end(), len.begin(), len.end());
    for (uint32_t i = 0; i < bigBody; ++i) tmp.push_back(static_cast<uint8_t>(i * 7));
    const Bytes lenFour = Words({4});
    const uint32_t emptyPos = static_cast<uint32_t>(tmp.size()) + 1;
    tmp.insert(tmp.end(), lenFour.begin(), lenFour.end());
    // Sync words of the first tree only (the writer has not written the others).
    std::vector<uint32_t> first(10, 0);
    first[3] = bigPos;
    Write(tmp, Words(first));
    qwrRealObject* o = OpenAndRead();
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(o->IsTmpFileValid());
    o->ReadSyncVarChainArea();
    qwrVarRec* v = o->LocateVarId_ByVarIdcode(3);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(o->LocateSyncVarId_ByVarId(v), nullptr);
    EXPECT_EQ(*o->LocateSyncVarId_ByVarId(v), bigPos);
    EXPECT_EQ(o->VarHadValueOnDisk(v), 1);
    // The second and third trees' words stay zero, silently.
    EXPECT_EQ(*o->LocateSyncVarId_ByVarId(o->LocateVarId_ByVarIdcode(12)), 0u);
    EXPECT_EQ(*o->LocateSyncVarId_ByVarId(o->LocateVarId_ByVarIdcode(27)), 0u);
    // A range longer than the buffer comes in two pieces.
    uint2 vd{0, bigPos};
    ASSERT_EQ(o->ReadSyncVarRange(&vd), 1);
    ASSERT_EQ(o->ReadVCBlk_ByRange(), 1);
    EXPECT_EQ(o->data->tree_end - o->data->tree_cur, 0x147000);
    EXPECT_EQ(o->data->tree_cur[1], 7);
    ASSERT_EQ(o->ReadVCBlk_ByRange(), 1);
    EXPECT_EQ(o->data->tree_end - o->data->tree_cur, 100);
    EXPECT_EQ(o->data->tree_cur[0], static_cast<uint8_t>(0x147000 * 7));
    EXPECT_EQ(o->ReadVCBlk_ByRange(), 0);
    // A low word of 0 and a range of length 4 find nothing.
    uint2 none{5, 0};
    EXPECT_EQ(o->ReadSyncVarRange(&none), 0);
    uint2 empty{0, emptyPos};
    EXPECT_EQ(o->ReadSyncVarRange(&empty), 0);
}

TEST_F(V1Live, RemainedBlockIsReadOnce) {
    Bytes tail;
    for (int i = 0; i < 64; ++i) tail.push_back(static_cast<uint8_t>(0x40 + i));
    Write(Bytes{}, Words(std::vector<uint32_t>(30, 0)), tail);
    qwrRealObject* o = OpenAndRead();
    ASSERT_NE(o, nullptr);
    int size = 0;
    ASSERT_EQ(o->ReadRemainedVC(0, 5, size), 1);
    const int held = size;
    EXPECT_GE(held, 64);
    EXPECT_EQ(o->data->tree_cur[0], 0x45);
    // The file changes under the held block: the second read keeps the held bytes.
    Bytes all = ReadBytes(path_);
    all[272 + 6] = 0xEE;
    WriteBytes(path_ + ".new", all);
    ASSERT_EQ(::rename((path_ + ".new").c_str(), path_.c_str()), 0);
    ASSERT_EQ(o->ReadRemainedVC(0, 6, size), 1);
    EXPECT_EQ(size, held);
    EXPECT_EQ(o->data->tree_cur[0], 0x46);
    Messages m;
    EXPECT_EQ(o->ReadRemainedVC(0, held, size), 0);
    EXPECT_TRUE(m.Warned("is over the size"));
    // An offset before the block (a log VD whose offset field is 0) is refused.
    EXPECT_EQ(o->ReadRemainedVC(0, -1, size), 0);
}

TEST_F(V1Live, RefreshFollowsTheWriter) {
    Write(Bytes{}, Words(std::vector<uint32_t>(30, 0)));
    qwrRealObject* o = OpenAndRead();
    ASSERT_NE(o, nullptr);
    // An interactive file's update count starts at 0: the first refresh reads;
    // with nothing changed since, the next has nothing to read.
    EXPECT_EQ(o->Refresh(), 1);
    EXPECT_EQ(o->Refresh(), 0);
    // The writer holds the lock byte while it rewrites the header with a new
    // update count and more trees; the refresh waits for it.
    Part& p = file_.header().part();
    p.set(v1_hdr::mdf_count, 4).set_xtag(v1_hdr::max_xtag, 0, 999).set(v1_hdr::unique_var_count, 32);
    file_.add_tree(TreeData1x{file_.tree().scope(0, "u").upscope().records(), 2, {}, {}, 0, {}, {}});
    p.set(v1_hdr::tree_count, 4);
    const Bytes grown = file_.encode();
    const auto start = std::chrono::steady_clock::now();
    {
        opentest::Writer w(path_ + "lck", 1200, [&] { WriteBytes(path_, grown); });
        EXPECT_EQ(o->Refresh(), 1);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
        EXPECT_EQ(w.Finish(), 0);
    }
    EXPECT_EQ(o->data->hdr.max_xtag_l, 999u);
    EXPECT_EQ(o->data->hdr.tree_count, 4);
    EXPECT_NE(o->LocateVarId_ByVarIdcode(31), nullptr);
    // The public facts follow the refreshed header.
    qwaxTag64 max{};
    EXPECT_EQ(o->qwrGetMaxQwaxTag64(&max), 0);
    EXPECT_EQ(max.L, 999u);
    EXPECT_EQ(o->qwrGetTreeCount(), 4u);
    EXPECT_EQ(o->qwrGetMaxVarIdcode(), 32);
    EXPECT_EQ(static_cast<int>(o->qwrGetFileStatus()), 1);
    // A smaller tree count: overwritten.
    p.set(v1_hdr::mdf_count, 5).set(v1_hdr::tree_count, 2);
    WriteBytes(path_, file_.encode());
    Messages m;
    EXPECT_EQ(o->Refresh(), 0);
    EXPECT_TRUE(m.Warned("This QWAX file has been overwritten.\n"));
    EXPECT_FALSE(o->CheckFileValidFlag());
}

TEST_F(V1Live, SynchronousControlTurnedOnByARefresh) {
    // A file read with the synchronous control off whose rewritten header
    // turns it on: the bracket that took no lock releases none.
    path_ = dir_.file("sync.dump");
    File1x f;
    f.header().part().set(v1_hdr::mdf_count, 1);
    f.write(path_);
    WriteBytes(path_ + "lck", Bytes{0});
    qwrRealObject* o = qwrRealObject::OpenQWAX(path_.c_str(), 0);
    ASSERT_NE(o, nullptr);
    f.header().part().set(v1_hdr::mdf_count, 2).set(v1_hdr::sync_control, 1).set(v1_hdr::file_status, 2);
    WriteBytes(path_, f.encode());
    EXPECT_EQ(o->Refresh(), 1);
    EXPECT_EQ(o->data->lock_level, 1);
    EXPECT_GE(o->data->lock_fd, 0);
    f.header().part().set(v1_hdr::mdf_count, 3);
    WriteBytes(path_, f.encode());
    EXPECT_EQ(o->Refresh(), 1);
    EXPECT_EQ(o->data->lock_level, 1);
}

TEST_F(V1Live, RefreshCounterClearsStampsAfter255) {
    Write(Bytes{}, Words(std::vector<uint32_t>(30, 0)));
    qwrRealObject* o = OpenAndRead();
    ASSERT_NE(o, nullptr);
    qwrVarRec* v = o->LocateVarId_ByVarIdcode(2);
    ASSERT_NE(v, nullptr);
    v->inf |= 0x7;
    o->data->refresh_count = 255;
    Part& p = file_.header().part();
    p.set(v1_hdr::mdf_count, 9);
    WriteBytes(path_, file_.encode());
    EXPECT_EQ(o->Refresh(), 1);
    EXPECT_EQ(v->inf & 0xFF, 0u);
    EXPECT_EQ(o->data->refresh_count, 1);
}

}  // namespace
