// A qwaxgen file of scalar vars whose value changes carry sequence numbers,
// each var's changes cut into nodes where the test says, opened and loaded
// through the public calls (the file in the byte order given, the host's by
// default); the changes written are kept per var.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/test_support.h"

namespace seqtest {

// One scalar value change as written.
struct SVC {
    uint64_t t;
    uint8_t v;
    uint32_t seq;
    bool operator==(const SVC&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const SVC& c) {
    return os << "{" << c.t << "," << int(c.v) << ",#" << c.seq << "}";
}

class SeqFile {
public:
    explicit SeqFile(uint8_t minor, bool seq = true, uint32_t order = qwaxgen::kHostOrder)
        : file_(qwaxgen::Header20(2, order)) {
        file_.header().set_version(2, minor);
        qwaxgen::VcFileOptions o;
        o.seq_nums = seq;
        o.max_idcode = 8;
        builder_ = std::make_unique<qwaxgen::VcFileBuilder>(file_, o);
    }
    ~SeqFile() {
        if (obj_ != nullptr) obj_->qwrClose();
    }
    SeqFile(const SeqFile&) = delete;
    SeqFile& operator=(const SeqFile&) = delete;

    qwaxgen::VcFileBuilder& vc() { return *builder_; }
    qwaxgen::File20& file() { return file_; }

    // One node of idcode in the open session.
    void Node(uint32_t idcode, const std::vector<SVC>& changes) {
        std::vector<qwaxgen::VcChange> c;
        for (const SVC& e : changes) c.push_back(qwaxgen::Scalar(e.t, e.v, e.seq));
        qwaxgen::VcSegment s;
        s.runs = {qwaxgen::ScalarRun(c)};
        builder_->add_node(idcode, s);
        auto& w = written_[idcode];
        w.insert(w.end(), changes.begin(), changes.end());
    }

    void Open() {
        builder_->finish();
        path_ = dir_.file("seq.qwax");
        file_.write(path_);
        obj_ = qwrObject::qwrOpen3(path_.data());
        ASSERT_NE(obj_, nullptr);
    }
    qwaxRC Load(const std::vector<int>& ids) {
        for (int id : ids)
            if (obj_->qwrAddToSignalList(id, nullptr, nullptr) != 0) return -100;
        return obj_->qwrLoadSignals();
    }

    qwrObject* obj() { return obj_; }
    const std::vector<SVC>& Written(uint32_t id) { return written_[id]; }

private:
    qwrtest::TempDir dir_;
    qwaxgen::File20 file_;
    std::unique_ptr<qwaxgen::VcFileBuilder> builder_;
    std::map<uint32_t, std::vector<SVC>> written_;
    std::string path_;
    qwrObject* obj_ = nullptr;
};

inline uint64_t U64(const qwaxXTag& t) { return (uint64_t{t.H} << 32) | t.L; }
inline qwaxXTag XT(uint64_t t) { return qwaxXTag{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)}; }

// The current time, value and sequence number of a handle.
inline SVC At(qwrVCIterOne* h) {
    qwaxXTag t{0, 0};
    unsigned char* v = nullptr;
    unsigned s = 0;
    EXPECT_EQ(h->qwrGetXTagVCSeqNum(&t, &v, &s), 0);
    return SVC{U64(t), v ? v[0] : uint8_t{0xFF}, s};
}

}  // namespace seqtest
