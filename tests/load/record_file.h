// Helpers of the tests of record runs (transactions, coverage, lists,
// class instances): a qwaxgen file with a hierarchy of such vars and their
// attribute and class definitions, opened through the public open with its
// hierarchy read, loaded through the signal list and walked by handles.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decode/decode_fixture.h"
#include "file/qwrData20.h"
#include "qwaxgen.h"
#include "qwaxgen_composite.h"
#include "qwaxgen_records.h"
#include "qwaxgen_tree.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "load/qwrRealObject.h"
#include "support/test_support.h"
#include "vcmem/vc_container.h"

namespace recordtest {

using namespace qwaxgen;

// Attribute definitions of the files: (tag, handle, left, right).
constexpr uint16_t kInt = 600;    // int32
constexpr uint16_t kLong = 601;   // int64
constexpr uint16_t kStr = 602;    // three string indexes
constexpr uint16_t kRaw = 603;    // two texts
constexpr uint16_t kWide = 604;   // four bytes whose bounds name eight units
constexpr uint16_t kNone = 777;   // no definition

inline char Quiet(qwaxTreeCBType, void*, void*) { return 0; }

// Record bodies: words and halves in a byte order, joined; a record at a time.
inline Bytes Words(uint32_t order, std::vector<uint32_t> v) {
    ByteWriter w(order);
    for (uint32_t x : v) w.word(x);
    return w.take();
}
inline Bytes Halves(uint32_t order, std::vector<uint16_t> v) {
    ByteWriter w(order);
    for (uint16_t x : v) w.half(x);
    return w.take();
}
inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline ValueRecord Rec(uint64_t time, Bytes body) {
    ValueRecord r;
    r.time = time;
    r.body = std::move(body);
    return r;
}


inline uint64_t U64(const qwaxXTag& t) { return (uint64_t{t.H} << 32) | t.L; }
inline uint64_t U64(const uint2& t) { return (uint64_t{t.H} << 32) | t.L; }

class StreamFile {
public:
    explicit StreamFile(uint8_t minor = 3, uint32_t order = kHostOrder, VcFileOptions o = {})
        : file_(Header20(2, order)), opts_(o) {
        file_.header().set_version(2, minor);
    }
    ~StreamFile() { Close(); }
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    uint32_t order() const { return file_.header().order(); }
    Header20& header() { return file_.header(); }

    // Stream vars of the idcodes given and one wire var (idcode 90); more
    // vars and data types by the hook.
    void Tree(const std::vector<uint32_t>& streams, const std::function<void(TreeBuilder&)>& more = {}) {
        TreeBuilder t;
        // The attribute definitions come first: class records name them.
        auto attr = [&](uint8_t tag, uint16_t id, int32_t l, int32_t r) {
            AttrFields a;
            a.id = id;
            a.name = "a" + std::to_string(id);
            a.larridx = l;
            a.rarridx = r;
            t.data_type(DtAttr(tag, a));
        };
        attr(56, kInt, 0, 0);
        attr(57, kLong, 0, 0);
        attr(55, kStr, 0, 2);
        attr(67, kRaw, 0, 1);
        attr(101, kWide, 0, 7);
        t.scope("top");
        if (more) more(t);
        for (uint32_t id : streams) {
            Var v;
            v.name = "s" + std::to_string(id);
            v.type = 49;
            v.idcode = id;
            v.extra = ExtraStream(0, {});
            t.var(v);
        }
        t.var("w", kVarWire, 90);
        t.up();
        WriteTrees(file_, {t.build()});
    }

    VcFileBuilder& vc() {
        if (!vc_) vc_ = std::make_unique<VcFileBuilder>(file_, opts_);
        return *vc_;
    }

    void Open(VCCTNRType kind) {
        Write();
        Reopen(kind);
    }
    // Writes the file without opening it (a damaged file is opened by the
    // test itself); returns its path.
    const std::string& Write() {
        vc().finish();
        path_ = dir_.file("trans.qwax");
        file_.write(path_);
        return path_;
    }
    void Reopen(VCCTNRType kind) {
        Close();
        obj_ = qwrRealOf(qwrObject::qwrOpen3(path_.data()));
        ASSERT_NE(obj_, nullptr);
        dectest::InstallVcLists(*obj_, vc(), kind);
        ASSERT_EQ(obj_->qwrReadScopeVarTree2(Quiet, nullptr), 0);
        // The attribute and class definitions, as a client reads them.
        unsigned blk = 0;
        ASSERT_EQ(obj_->qwrReadDataTypeDefByBlkIdx2(Quiet, nullptr, blk), 0);
    }
    // Reopen for a file that may be damaged: false when the open or the
    // hierarchy read fails (the object is closed then).
    bool TryReopen(VCCTNRType kind) {
        Close();
        obj_ = qwrRealOf(qwrObject::qwrOpen3(path_.data()));
        if (!obj_) return false;
        dectest::InstallVcLists(*obj_, vc(), kind);
        unsigned blk = 0;
        if (obj_->qwrReadScopeVarTree2(Quiet, nullptr) != 0 ||
            obj_->qwrReadDataTypeDefByBlkIdx2(Quiet, nullptr, blk) != 0) {
            Close();
            return false;
        }
        return true;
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

    // The (time, id) pairs a handle walks.
    std::vector<std::pair<uint64_t, uint32_t>> Walk(int idcode) {
        std::vector<std::pair<uint64_t, uint32_t>> out;
        qwrVCIterOne* h = obj_->qwrCreateVCTrvsHdl(idcode);
        if (!h) return out;
        do {
            qwaxXTag t{0, 0};
            unsigned char* v = nullptr;
            if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || !v) break;
            uint32_t id = 0;
            std::memcpy(&id, v, 4);
            out.emplace_back(U64(t), id);
        } while (out.size() < 100000 && h->qwrGotoNextVC() == 0);
        h->qwrFree();
        return out;
    }

    // The (time, value slot) pairs a handle walks; the slots stay the
    // library's while the var is loaded.
    std::vector<std::pair<uint64_t, const unsigned char*>> Values(int idcode) {
        std::vector<std::pair<uint64_t, const unsigned char*>> out;
        qwrVCIterOne* h = obj_->qwrCreateVCTrvsHdl(idcode);
        if (!h) return out;
        do {
            qwaxXTag t{0, 0};
            unsigned char* v = nullptr;
            if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || !v) break;
            out.emplace_back(U64(t), v);
        } while (out.size() < 100000 && h->qwrGotoNextVC() == 0);
        h->qwrFree();
        return out;
    }

    size_t Nodes(int idcode) {
        qwrVar* v = obj_->GetVarPtrByVarIdcode(idcode);
        const qwrIVCContainer* t = obj_->GetQwaxVCContainer();
        if (!v || !v->vc_container) return 0;
        size_t n = 0;
        t->VisitAllNodes(
            static_cast<qwrVCCtnr*>(v->vc_container), [](unsigned, qwrVCCNode*, int, void* d) {
                ++*static_cast<size_t*>(d);
                return 0;
            },
            &n);
        return n;
    }

    qwrRealObject* obj() { return obj_; }
    const std::string& path() const { return path_; }

private:
    qwrtest::TempDir dir_;
    File20 file_;
    VcFileOptions opts_;
    std::unique_ptr<VcFileBuilder> vc_;
    std::string path_;
    qwrRealObject* obj_ = nullptr;
};

// Loads the vars with the messages held back; a failure shows them.
inline void LoadQuietly(StreamFile& f, const std::vector<int>& ids) {
    qwrtest::CaptureStd quiet;
    const qwaxRC rc = f.Load(ids);
    quiet.Stop();
    ASSERT_EQ(rc, 0) << quiet.err() << quiet.out();
}

}  // namespace recordtest
