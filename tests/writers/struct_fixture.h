// A 2.x file written by qwaxgen for the structure dumps and the statistics:
// trees of plain vars, value-change sessions, opened through the public open
// with the value-change lists qwaxgen placed; and the capture of what a call
// prints.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decode/decode_fixture.h"
#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwaxgen_tree.h"
#include "qwrObject.h"
#include "support/test_support.h"

namespace structtest {

using namespace qwaxgen;

class StructFile {
public:
    explicit StructFile(uint32_t order = kHostOrder, VcFileOptions o = {}) : file_(Header20(2, order)), opts_(o) {
        file_.header().set_version(2, 3);
    }
    ~StructFile() { Close(); }

    Header20& header() { return file_.header(); }
    // Trees of the vars given (idcode, name) under "top", one tree per list.
    void Trees(const std::vector<std::vector<uint32_t>>& trees, const TreeWriteOptions& opt = {}) {
        std::vector<Tree> built;
        for (const auto& ids : trees) {
            TreeBuilder t;
            t.scope("top");
            for (uint32_t id : ids) t.var("v" + std::to_string(id), kVarWire, id);
            t.up();
            built.push_back(t.build());
        }
        written_ = WriteTrees(file_, built, opt);
    }
    // One tree made by the caller.
    void MadeTree(const std::function<void(TreeBuilder&)>& make) {
        TreeBuilder t;
        make(t);
        written_ = WriteTrees(file_, {t.build()});
    }
    const WrittenTrees& written() const { return written_; }
    VcFileBuilder& vc() {
        if (!vc_) vc_ = std::make_unique<VcFileBuilder>(file_, opts_);
        return *vc_;
    }
    // Ends the value-change part (the session list and chain log are
    // placed); parts appended after it lie behind them.
    void Finish() {
        if (!finished_) vc().finish();
        finished_ = true;
    }
    void Write() {
        Finish();
        path_ = dir_.file("struct.qwax");
        file_.write(path_);
    }
    void Open() {
        Write();
        OpenWritten();
    }
    void OpenWritten() {
        obj_ = qwrRealOf(qwrObject::qwrOpen3(path_.data()));
        ASSERT_NE(obj_, nullptr);
        ASSERT_NE(obj_->data20, nullptr);
        dectest::InstallVcLists(*obj_, vc(), VCCTNR_FLEXIBLE);
    }
    void Close() {
        if (obj_) obj_->qwrClose();
        obj_ = nullptr;
    }
    qwrRealObject* obj() { return obj_; }
    const std::string& path() const { return path_; }
    File20& file() { return file_; }

private:
    qwrtest::TempDir dir_;
    File20 file_;
    VcFileOptions opts_;
    WrittenTrees written_;
    std::unique_ptr<VcFileBuilder> vc_;
    std::string path_;
    qwrRealObject* obj_ = nullptr;
    bool finished_ = false;
};

// What f prints on standard error (standard output into *out).
inline std::string Err(const std::function<void()>& f, std::string* out = nullptr) {
    qwrtest::CaptureStd cap;
    f();
    cap.Stop();
    if (out != nullptr) *out = cap.out();
    return cap.err();
}

}  // namespace structtest
