// Helpers of the navigation-database and on-demand loading tests: qwaxgen
// files of value changes opened through the public interface, and the
// loaded nodes and value changes of a var read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decode/decode_fixture.h"
#include "file/qwrData20.h"
#include "load/navdb_state.h"
#include "qwaxgen.h"
#include "qwrObject.h"
#include "load/qwrRealObject.h"
#include "support/test_support.h"
#include "vcmem/vc_container.h"

namespace navtest {

using dectest::Elem;
using qwaxgen::NodeRef;

inline uint64_t navdb_U64(const qwaxXTag& x) { return (uint64_t{x.H} << 32) | x.L; }

inline qwrLoadNavDBMode Mode(int m) { return static_cast<qwrLoadNavDBMode>(m); }

// A file: the header, the value-change builder, then (open) written and
// opened through the public interface.
class NavFile {
public:
    explicit NavFile(uint32_t order = qwaxgen::kHostOrder, qwaxgen::VcFileOptions opts = {})
        : file_(qwaxgen::Header20(2, order)), opts_(std::move(opts)) {}
    ~NavFile() { Close(); }
    NavFile(const NavFile&) = delete;
    NavFile& operator=(const NavFile&) = delete;

    qwaxgen::Header20& header() { return file_.header(); }
    qwaxgen::VcFileBuilder& vc() {
        if (!vc_) vc_ = std::make_unique<qwaxgen::VcFileBuilder>(file_, opts_);
        return *vc_;
    }
    // Finishes and writes the file, then opens it.
    void Open() {
        Write();
        Reopen();
    }
    // Finishes and writes the file without opening it; patch may change
    // header fields the builder has set.
    void Write(const std::function<void(qwaxgen::Header20&)>& patch = {}) {
        vc().finish();
        if (patch) patch(header());
        path_ = dir_.file("nav.qwax");
        file_.write(path_);
    }
    void Reopen() {
        Close();
        obj_ = qwrRealOf(qwrObject::qwrOpen3(path_.data()));
        ASSERT_NE(obj_, nullptr);
    }
    void Close() {
        if (obj_) obj_->qwrClose();
        obj_ = nullptr;
    }

    qwrRealObject* obj() { return obj_; }
    qwrData20& data() { return *obj_->data20; }
    qwrVar* var(uint32_t idcode) { return obj_->GetVarPtrByVarIdcode(idcode); }
    const qwrIVCContainer* table() { return obj_->GetQwaxVCContainer(); }

    qwaxRC LoadAll() {
        qwaxXTag t{0, 0};
        return obj_->qwrLoadNavDB(Mode(0), 0, nullptr, t);
    }

    // The var's nodes in time order (none without a container).
    std::vector<qwrVCCNode*> Nodes(uint32_t idcode) {
        std::vector<qwrVCCNode*> out;
        qwrVar* v = var(idcode);
        if (!v || !v->vc_container) return out;
        table()->VisitAllNodes(
            static_cast<qwrVCCtnr*>(v->vc_container),
            [](unsigned, qwrVCCNode* n, int, void* d) {
                static_cast<std::vector<qwrVCCNode*>*>(d)->push_back(n);
                return 0;
            },
            &out);
        return out;
    }
    // Decodes every node of the var and gives its value changes in order
    // (value bytes: n of each).
    std::vector<Elem> Load(uint32_t idcode, uint32_t n = 1) {
        qwrVar* v = var(idcode);
        for (qwrVCCNode* node : Nodes(idcode)) {
            qwrVCCNode* x = node;
            EXPECT_EQ(obj_->ReadVCOnDemand(v, x, nullptr, nullptr), 0);
        }
        EXPECT_EQ(table()->LinkVCChunk(v, obj_->GetVCRegions()->file_vm_idx), 0);
        return dectest::ChainElems(*obj_, v, n);
    }

    const std::string& path() const { return path_; }

private:
    qwrtest::TempDir dir_;
    qwaxgen::File20 file_;
    qwaxgen::VcFileOptions opts_;
    std::unique_ptr<qwaxgen::VcFileBuilder> vc_;
    std::string path_;
    qwrRealObject* obj_ = nullptr;
};

// Scalar changes from t (absolute, advanced) on, n of them, recorded in out.
inline std::vector<qwaxgen::VcChange> Scalars(uint64_t& t, size_t n, uint64_t step, std::vector<Elem>& out) {
    std::vector<qwaxgen::VcChange> c;
    for (size_t i = 0; i < n; ++i) {
        t += step + (i % 3);
        const uint8_t v = static_cast<uint8_t>(i % 4);
        c.push_back(qwaxgen::Scalar(t, v));
        out.push_back(Elem{t, {v}, 0});
    }
    return c;
}

}  // namespace navtest


