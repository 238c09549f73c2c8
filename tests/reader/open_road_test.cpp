// The road from a path to an open reader object: the facts call, the open and
// the load of a signal each open the waveform file once and look up its
// attributes by name a bounded few times; other files (companions, the lock
// file) are their own.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "file/qwrData20.h"
#include "qwrQWAXInfo.h"
#include "reader_test_util.h"

namespace {

using namespace readertest;

// What was done to each path while a recorder lives.
class PathRecorder {
public:
    PathRecorder() {
        Current() = this;
        platSetPathObserver(&Observe);
    }
    ~PathRecorder() {
        platSetPathObserver(nullptr);
        Current() = nullptr;
    }
    PathRecorder(const PathRecorder&) = delete;
    PathRecorder& operator=(const PathRecorder&) = delete;

    // What was done to a file under either of two names (the same name
    // counts once).
    int opens(const std::string& a, const std::string& b) const { return find(opens_, a) + (a != b ? find(opens_, b) : 0); }
    int lookups(const std::string& a, const std::string& b) const {
        return find(lookups_, a) + (a != b ? find(lookups_, b) : 0);
    }
    const std::map<std::string, int>& allOpens() const { return opens_; }
    void clear() {
        opens_.clear();
        lookups_.clear();
    }

private:
    static PathRecorder*& Current() {
        static PathRecorder* current = nullptr;
        return current;
    }
    static void Observe(const char* path, bool open) {
        if (PathRecorder* r = Current()) ++(open ? r->opens_ : r->lookups_)[path];
    }
    static int find(const std::map<std::string, int>& m, const std::string& path) {
        const auto it = m.find(path);
        return it == m.end() ? 0 : it->second;
    }
    std::map<std::string, int> opens_, lookups_;
};

class OpenRoad : public ::testing::Test {
protected:
    void TearDown() override {
        CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    qwrtest::TempDir dir_;
};

std::string FullPath(const std::string& path) {
    char* full = realpath(path.c_str(), nullptr);
    EXPECT_NE(full, nullptr);
    const std::string text = full != nullptr ? full : path;
    std::free(full);
    return text;
}

// Facts, open and a load of one signal of the sample file, as the signal
// program does them: the waveform file is opened once by the facts call,
// once by the open (which opens no other file twice either) and not at all
// by the load, and none of them looks the file up by name.
TEST_F(OpenRoad, FactsOpenAndLoadOpenTheWaveformFileOncePerStep) {
    const std::string path = dir_.file("sample.qwax");
    WriteSample(path);
    const std::string full = FullPath(path);  // the name the open works on

    PathRecorder rec;
    qwrQWAXInfo info{};
    ASSERT_EQ(qwrObject::qwrGetQWAXInfo(const_cast<char*>(path.c_str()), info), 0);
    EXPECT_EQ(rec.opens(path, full), 1) << "facts";
    EXPECT_EQ(rec.lookups(path, full), 0) << "facts";

    rec.clear();
    qwrObject* obj = qwrObject::qwrOpen3(const_cast<char*>(path.c_str()));
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(rec.opens(path, full), 1) << "open";
    EXPECT_EQ(rec.lookups(path, full), 0) << "open";
    for (const auto& [name, count] : rec.allOpens()) EXPECT_EQ(count, 1) << "open of " << name;

    rec.clear();
    obj->qwrEnableLoadNavOnDemand();
    ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    EXPECT_GT(obj->qwrGetVCCount(1), 0u);
    EXPECT_EQ(rec.opens(path, full), 0) << "load";
    EXPECT_EQ(rec.lookups(path, full), 0) << "load";

    // A second open of the same file shares the object and reads the one
    // descriptor it opens.
    rec.clear();
    EXPECT_EQ(qwrObject::qwrOpen3(const_cast<char*>(path.c_str())), obj);
    EXPECT_EQ(rec.opens(path, full), 1) << "shared open";
    EXPECT_EQ(rec.lookups(path, full), 0) << "shared open";
}

// The file at the path is replaced by another waveform file while the open
// is under way (when it opens the lock file, after its one open of the
// path): the object reads the file it opened, whole, never a mix of the two.
TEST_F(OpenRoad, AFileReplacedUnderItsNameDuringTheOpenIsReadFromTheOpenedOne) {
    const std::string path = dir_.file("w.qwax");
    const std::string other = dir_.file("other.qwax");
    Header20 first, second;
    first.fixed().set_text(hdr_fixed::simulator_version, "FIRST-FILE");
    second.fixed().set_text(hdr_fixed::simulator_version, "SECOND-FILE");
    second.fixed().set(hdr_fixed::birth_time, 12345);
    WriteHeaderOnly(path, first);
    WriteHeaderOnly(other, second);

    static std::string swapFrom, swapTo;
    swapFrom = other;
    swapTo = path;
    platSetPathObserver([](const char* p, bool open) {
        const std::string name = p;
        if (open && name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0 && !swapFrom.empty()) {
            EXPECT_EQ(std::rename(swapFrom.c_str(), swapTo.c_str()), 0);
            swapFrom.clear();
        }
    });
    qwrObject* obj = qwrObject::qwrOpen3(const_cast<char*>(path.c_str()));
    platSetPathObserver(nullptr);
    EXPECT_TRUE(swapFrom.empty()) << "the open opened no lock file";
    ASSERT_NE(obj, nullptr);
    qwrRealObject* real = static_cast<qwrRealObject*>(obj);
    ASSERT_NE(real->data20, nullptr);
    EXPECT_STREQ(real->data20->fixed_hdr.simulator_version, "FIRST-FILE");
}

}  // namespace
