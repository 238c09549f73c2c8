// Calls of the reader object that hand the work to its file, made through
// the interface: the scope-only tree walk, unloading one var, block checks,
// offsets and companion-file sizes, the error number, the OZIX naming
// switch, the unpack-to-new-buffer mode, region statistics and the working
// set of multi-thread loading.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "file/opendata.h"
#include "file/qwrData20.h"
#include "load/objdata.h"
#include "reader_test_util.h"
#include "sys/memory.h"
#include "sys/qwaxoff.h"
#include "vcmem/vc_access.h"

namespace {

using namespace readertest;

struct TreeCount {
    int scopes = 0, vars = 0;
};

char CountRecords(qwaxTreeCBType type, void* data, void*) {
    auto* c = static_cast<TreeCount*>(data);
    if (type == 1) ++c->scopes;
    if (type == 2) ++c->vars;
    return 0;
}

class FileCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("sample.qwax");
        WriteSample(path_);
        obj_ = qwrRealOf(qwrObject::qwrOpen3(path_.data()));
        ASSERT_NE(obj_, nullptr);
    }
    void TearDown() override {
        if (obj_ != nullptr) obj_->qwrClose();
    }
    qwrObject* Obj() { return obj_; }

    qwrtest::TempDir dir_;
    std::string path_;
    qwrRealObject* obj_ = nullptr;
};

TEST_F(FileCallsTest, TheScopeOnlyWalkReportsNoVar) {
    TreeCount scopesOnly, whole;
    Obj()->RegisterTreeCBFunc(&CountRecords, &scopesOnly);
    ASSERT_EQ(Obj()->ReadTreeWithoutCBVar(), 0);
    Obj()->RegisterTreeCBFunc(&CountRecords, &whole);
    ASSERT_EQ(Obj()->ReadTree(), 0);
    EXPECT_GT(scopesOnly.scopes, 3);
    EXPECT_EQ(scopesOnly.scopes, whole.scopes);
    EXPECT_EQ(scopesOnly.vars, 0);
    EXPECT_GT(whole.vars, 5);
    EXPECT_STREQ(Obj()->GetQwaxName(), path_.c_str());
}

TEST_F(FileCallsTest, UnloadingOneVarLeavesTheOthersLoaded) {
    TreeCount c;
    Obj()->RegisterTreeCBFunc(&CountRecords, &c);
    ASSERT_EQ(Obj()->ReadTree(), 0);
    for (int id : {1, 2}) ASSERT_EQ(Obj()->qwrAddToSignalList(id, nullptr, nullptr), 0);
    ASSERT_EQ(Obj()->qwrLoadSignals(), 0);
    const unsigned one = Obj()->qwrGetVCCount(1), two = Obj()->qwrGetVCCount(2);
    ASSERT_GT(one, 1u);
    ASSERT_GT(two, 1u);
    EXPECT_EQ(Obj()->UnloadIncoreVarVCList(1), 0);
    EXPECT_EQ(Obj()->qwrGetVCCount(1), 0u);
    EXPECT_EQ(Obj()->qwrGetVCCount(2), two);
    EXPECT_EQ(Obj()->UnloadIncoreVarVCList(obj_->GetVarPtrByVarIdcode(2)), 0);
    EXPECT_EQ(Obj()->qwrGetVCCount(2), 0u);
    // Loading again reads them back whole.
    ASSERT_EQ(Obj()->qwrLoadSignals(), 0);
    EXPECT_EQ(Obj()->qwrGetVCCount(1), one);
}

TEST_F(FileCallsTest, BlocksOffsetsAndCompanionSizes) {
    const qwrData20& d = *obj_->data20;
    ASSERT_GT(d.scope_blk_layouts.read_count, 0u);
    EXPECT_EQ(Obj()->IsBlkOk(&d.scope_blk_layouts.arr[0]), 1);
    {
        qwrtest::CaptureStd cap;
        EXPECT_EQ(Obj()->IsBlkOk(nullptr), 0);
    }

    // Sizes as a companion file stores them: a 4-byte size, or 0 and an
    // 8-byte one.
    const std::string sizes = dir_.file("sizes");
    const uint32_t shortSize = 0x1234, zero = 0;
    const uint64_t longSize = 0x123456789ull;
    std::string bytes(reinterpret_cast<const char*>(&shortSize), 4);
    bytes.append(reinterpret_cast<const char*>(&zero), 4).append(reinterpret_cast<const char*>(&longSize), 8);
    qwrtest::WriteFile(sizes, bytes);
    const int fd = ::open(sizes.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Obj()->Get64bTmpFileSizeFromFile(fd), shortSize);
    EXPECT_EQ(Obj()->LseekToQwaxOff(fd, qwaxOffFromU64(4, d.machine_endian_type)), 0);
    EXPECT_EQ(Obj()->Get64bTmpFileSizeFromFile(fd), longSize);
    ::close(fd);
    EXPECT_EQ(Obj()->Get64bTmpFileSizeFromHdr(1, 2), 0x100000002ull);

    qwaxOff c{};
    Obj()->QwaxOffAMinusBIsC(qwaxOffFromU64(0x500, d.machine_endian_type), qwaxOffFromU64(0x180, d.machine_endian_type), c);
    EXPECT_EQ(qwaxOffToU64(c, d.machine_endian_type), 0x380u);
}

TEST_F(FileCallsTest, ErrorNumberIsTheFilesReadStop) {
    EXPECT_EQ(static_cast<int>(Obj()->GetErrNum()), 0);
    obj_->data20->file_error_code = QWR_FEC_LOCK_TIMEOUT;
    EXPECT_EQ(static_cast<int>(Obj()->GetErrNum()), QWR_FEC_LOCK_TIMEOUT);
    obj_->data20->file_error_code = 0;
}

TEST_F(FileCallsTest, SwitchesOfTheObject) {
    // The OZIX writer's naming switch: a 2.x file clears it, a 1.x file
    // refuses.
    EXPECT_EQ(obj_->data20->ozix_may_rename_vars, 1);
    EXPECT_EQ(Obj()->qwrNoChangeOzixVarName(), 0);
    EXPECT_EQ(obj_->data20->ozix_may_rename_vars, 0);
    const std::string old = dir_.file("old.qwax");
    qwrtest::WriteFile(old, MinimalFile1x());
    std::string p = old;
    qwrObject* v1 = qwrObject::qwrOpen3(p.data());
    ASSERT_NE(v1, nullptr);
    EXPECT_EQ(v1->qwrNoChangeOzixVarName(), -1);
    v1->qwrClose();

    // Unpacking buses into new buffers, on and off again.
    qwrVCMemAccess* access = obj_->GetVCMemAccess();
    ASSERT_NE(access, nullptr);
    EXPECT_FALSE(access->GetDecompressBusToNewBuf());
    Obj()->qwrSetDecompressBusToNewBuf(1);
    EXPECT_TRUE(access->GetDecompressBusToNewBuf());
    Obj()->qwrSetDecompressBusToNewBuf(0);
    EXPECT_FALSE(access->GetDecompressBusToNewBuf());

    // Region statistics: the record is cleared; regions keep none, so once
    // a load has made the value-change region the call fails.
    _vmstat_s stat;
    std::memset(&stat, 0xFF, sizeof stat);
    (void)Obj()->qwrGetMemoryUsageOfQWAXReaderVm(&stat);
    EXPECT_EQ(stat.n_busy, 0u);
    EXPECT_EQ(stat.extent, 0u);
    ASSERT_EQ(Obj()->qwrAddToSignalList(1, nullptr, nullptr), 0);
    ASSERT_EQ(Obj()->qwrLoadSignals(), 0);
    EXPECT_EQ(Obj()->qwrGetMemoryUsageOfQWAXReaderVm(&stat), -1);

    // Handing out a load clears the task center's all-done flag.
    ASSERT_NE(qwrObject::task_center_obj, nullptr);
    qwrObject::task_center_obj->byte_1 = 1;
    EXPECT_EQ(obj_->AddRealObject2WorkingSet(), 0);
    EXPECT_EQ(qwrObject::task_center_obj->byte_1, 0);
}

}  // namespace
