// Helpers of the value-change dump tests: a qwaxgen file of format 2.3 with
// a hierarchy of plain vars, opened through the public open, its hierarchy
// read and its vars loaded through the signal list; a dump's standard error
// captured as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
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
#include "vcmem/vc_container.h"

namespace dumptest {

using namespace qwaxgen;

inline char Quiet(qwaxTreeCBType, void*, void*) { return 0; }

using qwrtest::Fmt;

class DumpFile {
public:
    explicit DumpFile(uint32_t order = kHostOrder, VcFileOptions o = {}, uint8_t minor = 3)
        : file_(Header20(2, order)), opts_(o) {
        file_.header().set_version(2, minor);
    }
    ~DumpFile() { Close(); }
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;

    Header20& header() { return file_.header(); }

    // The vars, under one scope "top" (more by the hook).
    void Tree(const std::vector<Var>& vars, const std::function<void(TreeBuilder&)>& more = {}) {
        TreeBuilder t;
        if (more) more(t);
        t.scope("top");
        for (const Var& v : vars) t.var(v);
        t.up();
        WriteTrees(file_, {t.build()});
    }

    VcFileBuilder& vc() {
        if (!vc_) vc_ = std::make_unique<VcFileBuilder>(file_, opts_);
        return *vc_;
    }

    void Open(VCCTNRType kind = VCCTNR_FLEXIBLE) {
        vc().finish();
        path_ = dir_.file("dump.qwax");
        file_.write(path_);
        Reopen(kind);
    }
    // A new object over the file written (a file changed in between too).
    void Reopen(VCCTNRType kind = VCCTNR_FLEXIBLE) {
        Close();
        obj_ = qwrRealOf(qwrObject::qwrOpen3(path_.data()));
        ASSERT_NE(obj_, nullptr);
        dectest::InstallVcLists(*obj_, vc(), kind);
        ASSERT_EQ(obj_->qwrReadScopeVarTree2(Quiet, nullptr), 0);
    }
    void Close() {
        if (obj_) obj_->qwrClose();
        obj_ = nullptr;
    }

    qwaxRC Load(const std::vector<int>& ids) {
        for (int id : ids)
            if (obj_->qwrAddToSignalList(id, nullptr, nullptr) != 0) return -100;
        return obj_->qwrLoadSignals();
    }

    // Standard error of a list dump.
    std::string Dump(int idcode, char detail, char flag = 0, qwaxRC* rc = nullptr) {
        qwrtest::CaptureStd cap;
        const qwaxRC r = obj_->DumpVarVCMemList(idcode, detail, flag);
        cap.Stop();
        if (rc) *rc = r;
        return cap.err();
    }

    qwrRealObject* obj() { return obj_; }
    const std::string& path() const { return path_; }
    qwrVar* var(int idcode) { return obj_->GetVarPtrByVarIdcode(idcode); }

private:
    qwrtest::TempDir dir_;
    File20 file_;
    VcFileOptions opts_;
    std::unique_ptr<VcFileBuilder> vc_;
    std::string path_;
    qwrRealObject* obj_ = nullptr;
};

inline Var MakeVar(const char* name, uint32_t idcode, uint8_t type, int32_t lbit = 0, int32_t rbit = 0,
                   uint8_t bpb = 0) {
    Var v;
    v.name = name;
    v.idcode = idcode;
    v.type = type;
    v.lbit = lbit;
    v.rbit = rbit;
    v.bytes_per_bit = bpb;
    return v;
}

}  // namespace dumptest
