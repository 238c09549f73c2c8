// The truncation sweep: prefixes of one small multi-block file (header,
// trees, several sessions of value-change and chain blocks) are read as
// files of their own: a sample of them in the test suite, every one of them
// when QWR_SWEEP_WHOLE is set (fuzz/run). Each one reads its facts, opens,
// walks every record and closes without a crash (the sanitizer build checks
// the memory), and either is refused (a refusal code, or a warning saying why
// the open failed) or shows a part of what the whole file shows: the records
// it walks are the first records of the whole file's walk, and a walk that
// stops early says so with a failure code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../fuzz/small_dump.h"
#include "../reader/reader_test_util.h"
#include "qwaxTreeCB.h"
#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrQWAXInfo.h"
#include "support/test_support.h"

namespace {

using qwaxgen::Bytes;


// Every record of a walk as a line of text: its kind and, for scopes and
// vars, the name and idcode.
char Describe(qwaxTreeCBType kind, void* client, void* record) {
    auto* lines = static_cast<std::vector<std::string>*>(client);
    std::string line = std::to_string(static_cast<int>(kind));
    if (kind == QWAX_TCB_SCOPE && record) line += " " + std::string(static_cast<qwaxTreeCBDataScope*>(record)->name);
    if (kind == QWAX_TCB_VAR && record) {
        const auto* v = static_cast<qwaxTreeCBDataVar*>(record);
        line += " " + std::string(v->name) + " " + std::to_string(v->idcode);
    }
    lines->push_back(line);
    return 0;
}

struct Outcome {
    int check = 0;                    // qwrCheckQWAX
    bool opened = false;
    std::vector<std::string> warnings;
    int walk = 0;                     // qwrReadTree
    std::vector<std::string> records;
};

Outcome ReadPrefix(const std::string& path, const Bytes& whole, size_t length) {
    qwrtest::WriteFile(path, std::string(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length)));
    Outcome o;
    readertest::Messages messages;
    qwrQWAXInfo info{};
    qwrObject::qwrGetQWAXInfo(const_cast<char*>(path.c_str()), info);
    o.check = qwrObject::qwrCheckQWAX(const_cast<char*>(path.c_str()));
    messages.Clear();
    qwrObject* obj = qwrObject::qwrOpen3(const_cast<char*>(path.c_str()));
    o.opened = obj != nullptr;
    if (obj) {
        obj->qwrSetTreeCBFunc(&Describe, &o.records);
        o.walk = obj->qwrReadTree();
        // Loading, where this build has it: the vars of the walk, then close.
        for (int idcode = 1; idcode <= 4; ++idcode) obj->qwrAddToSignalList(idcode, nullptr, nullptr);
        obj->qwrLoadSignals();
        EXPECT_EQ(obj->qwrClose(), 0);
    }
    o.warnings = messages.warnings;
    return o;
}

// The prefix lengths the sweep reads: every length below size when
// QWR_SWEEP_WHOLE is set (fuzz/run sets it), else a sample of about 400 that
// every run of the test suite reads alike: a stride through the file whose
// offset inside the stride moves on with each step, so that cuts fall at
// every position of a block's bytes, and the last bytes of the file.
std::vector<size_t> SweepLengths(size_t size) {
    std::vector<size_t> lengths;
    if (std::getenv("QWR_SWEEP_WHOLE") != nullptr) {
        for (size_t length = 0; length < size; ++length) lengths.push_back(length);
        return lengths;
    }
    constexpr size_t kSample = 400;
    const size_t stride = std::max<size_t>(1, size / kSample);
    for (size_t base = 0, k = 0; base < size; base += stride, ++k) lengths.push_back(base + (k * 7) % stride);
    for (size_t back = 1; back <= 16 && back <= size; ++back) lengths.push_back(size - back);
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    while (!lengths.empty() && lengths.back() >= size) lengths.pop_back();
    return lengths;
}

class TruncationSweep : public ::testing::Test {
protected:
    void SetUp() override {
        qwaxgen::VcdDump dump;
        std::string error;
        ASSERT_TRUE(qwaxgen::ParseVcd(qwrfuzz::kSmallDump, dump, error)) << error;
        qwaxgen::FromVcdOptions opts;
        opts.session_changes = 3;  // several sessions, each with its blocks
        opts.blocks.method = 2;
        qwaxgen::VcdConversion c = qwaxgen::ConvertVcd(dump, opts);
        ASSERT_GE(c.sessions.size(), 3u);
        header_ = c.file.header();
        whole_ = c.file.build();
        path_ = dir_.file("sweep.qwax");
    }
    void TearDown() override { readertest::CloseAll(); }

    qwrtest::TempDir dir_;
    qwaxgen::Header20 header_;
    Bytes whole_;
    std::string path_;
};

TEST_F(TruncationSweep, EveryPrefixIsRefusedOrShowsAPartOfTheWhole) {
    const Outcome full = ReadPrefix(path_, whole_, whole_.size());
    ASSERT_EQ(full.check, 0);
    ASSERT_TRUE(full.opened);
    ASSERT_EQ(full.walk, 0);
    ASSERT_GT(full.records.size(), 8u);

    for (size_t length : SweepLengths(whole_.size())) {
        SCOPED_TRACE("prefix of " + std::to_string(length) + " of " + std::to_string(whole_.size()) + " bytes");
        const Outcome o = ReadPrefix(path_, whole_, length);
        if (!o.opened) {
            EXPECT_TRUE(o.check != 0 || !o.warnings.empty()) << "refused without a code or a message";
            continue;
        }
        ASSERT_LE(o.records.size(), full.records.size());
        EXPECT_TRUE(std::equal(o.records.begin(), o.records.end(), full.records.begin()))
            << "the walk shows records the whole file does not have";
        if (o.records.size() < full.records.size()) {
            EXPECT_NE(o.walk, 0) << "a walk that stopped early said 0";
        }
    }
}

// Cuts at each boundary of the header's parts (fixed, close, flush, support
// information, extend-close, the end of the header region) and one byte to
// either side. A file cut inside its fixed part is refused by the file check
// (empty: 12, any other cut: 13, not a waveform file); one cut later inside
// the header region passes the check, which reads the fixed part alone, and
// the open refuses it saying that the header cannot be read. A cut at or
// after the region's end leaves the header whole.
TEST_F(TruncationSweep, CutsAtHeaderPartBoundaries) {
    const std::vector<std::pair<const char*, size_t>> bounds = {
        {"fixed part", header_.fixed_size()},
        {"close part", header_.close_offset()},
        {"end of close part", header_.close_offset() + header_.close_size()},
        {"flush part", header_.flush_offset()},
        {"end of flush part", header_.flush_offset() + header_.flush_size()},
        {"support information", header_.support_info_offset()},
        {"extend-close part", header_.extend_close_offset()},
        {"end of header region", header_.region_size()},
    };
    for (const auto& [what, at] : bounds) {
        for (size_t length : {at - 1, at, at + 1}) {
            SCOPED_TRACE(std::string(what) + ", cut at " + std::to_string(length));
            ASSERT_LT(length, whole_.size());
            const Outcome o = ReadPrefix(path_, whole_, length);
            if (length < header_.fixed_size()) {
                EXPECT_EQ(o.check, length == 0 ? 12 : 13);
                EXPECT_FALSE(o.opened);
            } else if (length < header_.region_size()) {
                EXPECT_EQ(o.check, 0);
                EXPECT_FALSE(o.opened);
                std::string all;
                for (const std::string& w : o.warnings) all += w;
                EXPECT_NE(all.find("Failed to read the header of this QWAX file("), std::string::npos) << all;
            } else {
                EXPECT_EQ(o.check, 0);
            }
        }
    }
}

}  // namespace
