// Helpers of the hierarchy-reader tests: a 2.x file with trees written by
// qwaxgen, opened into a qwrDisk by hand the way the open sequence leaves it
// (header parts, block configuration and geometry, buffer pool, var-name
// conversion, tree list), and a tree callback that records what it gets.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "file/file_test_util.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "qwaxTreeCB.h"
#include "qwaxgen.h"
#include "qwaxgen_tree.h"
#include "support/test_support.h"
#include "sys/compress.h"
#include "sys/workbuf.h"
#include "file/qwrVar.h"
#include "tree/treedata.h"
#include "tree/typetables.h"

namespace treetest {

using qwaxgen::Bytes;

// One record as the callback saw it, with the fields the tests compare.
struct Rec {
    int kind = 0;
    std::string name, second, third, fourth;
    uint32_t flags = 0;
    uint32_t pos0 = 0, pos1 = 0;  // var_pos words
    int32_t idcode = 0, lbit = 0, rbit = 0;
    uint16_t dt = 0;
    uint8_t dir = 0, type = 0, bpb = 0, dummy = 0, cls = 0, vd = 0;
    std::vector<uint8_t> descriptor;
    std::string full;  // the full name built by the reader (save flag on)
    void* pointer = nullptr;

    // A short text of the key fields: "kind name" and what the kind carries.
    std::string str() const {
        std::ostringstream o;
        o << kind;
        switch (kind) {
            case QWAX_TCB_SCOPE: o << " " << name; break;
            case QWAX_TCB_VAR:
                o << " " << name << "#" << idcode;
                if (lbit || rbit) o << "[" << lbit << ":" << rbit << "]";
                break;
            case QWAX_TCB_SIM_DATE:
            case QWAX_TCB_SIM_VERSION:
            case QWAX_TCB_SCALE_UNIT: o << " " << name; break;
            default: break;
        }
        return o.str();
    }
};

// The recording callback's state (the client data).
struct Recorder {
    std::vector<Rec> recs;
    qwrDisk* disk = nullptr;       // set: full names are built for var records
    const char* separator = ".";
    int stop_after = -1;           // set the stop request after this many records
    std::vector<std::string> strs() const {
        std::vector<std::string> out;
        for (const Rec& r : recs) out.push_back(r.str());
        return out;
    }
};

inline std::string S(const char* p) { return p ? p : ""; }

// The recording callback: copies the record's fields (records are valid only
// during the call) and returns 0, which the reader does not use.
inline char RecordCB(qwaxTreeCBType type, void* client, void* record) {
    auto* r = static_cast<Recorder*>(client);
    Rec e;
    e.kind = type;
    e.pointer = record;
    switch (type) {
        case QWAX_TCB_BEGIN_TREE: {
            const auto* b = static_cast<const qwaxTreeCBDataBeginTree*>(record);
            e.pos0 = b->var_pos.word[0];
            e.pos1 = b->var_pos.word[1];
            e.flags = b->flags;
            break;
        }
        case QWAX_TCB_SCOPE: {
            const auto* c = static_cast<const qwaxTreeCBDataScope*>(record);
            e.name = S(c->name);
            e.second = S(c->second_name);
            e.third = S(c->third_name);
            e.fourth = S(c->fourth_name);
            e.flags = c->flags;
            e.pos0 = c->var_pos.word[0];
            e.pos1 = c->var_pos.word[1];
            break;
        }
        case QWAX_TCB_UPSCOPE: {
            const auto* u = static_cast<const qwaxTreeCBDataUpscope*>(record);
            e.flags = u->flags;
            e.pos0 = u->var_pos.word[0];
            e.pos1 = u->var_pos.word[1];
            break;
        }
        case QWAX_TCB_END_TREE: e.pointer = static_cast<const qwaxTreeCBDataEndTree*>(record)->reader_obj; break;
        case QWAX_TCB_VAR: {
            const auto* v = static_cast<const qwaxTreeCBDataVar*>(record);
            e.name = S(v->name);
            e.idcode = v->idcode;
            e.lbit = v->lbitnum;
            e.rbit = v->rbitnum;
            e.dt = v->dtidcode;
            e.dir = v->direction;
            e.type = v->type;
            e.bpb = v->bytes_per_bit;
            e.dummy = v->is_dummy_var;
            e.cls = v->is_class_var;
            e.vd = v->is_void_var;
            if (v->len_descriptor) e.descriptor.assign(v->descriptor, v->descriptor + v->len_descriptor);
            if (r->disk) {
                char* full = r->disk->qwrPrependCurrHierScopeToVar(v->name, r->separator);
                e.full = S(full);
            }
            break;
        }
        case QWAX_TCB_SIM_DATE:
        case QWAX_TCB_SIM_VERSION:
        case QWAX_TCB_SCALE_UNIT: e.name = S(static_cast<const char*>(record)); break;
        default: break;
    }
    r->recs.push_back(e);
    if (r->stop_after >= 0 && static_cast<int>(r->recs.size()) == r->stop_after && r->disk)
        r->disk->data20->tree->stop_request = 1;
    return 0;
}

// Joins texts for a readable failure message.
inline std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : " | ") + x;
    return s;
}

// A file with trees and, once opened, its reader.
class TreeFile {
public:
    explicit TreeFile(qwaxgen::Header20 h = qwaxgen::Header20()) : file_(std::move(h)) {}
    ~TreeFile() { close(); }
    TreeFile(const TreeFile&) = delete;
    TreeFile& operator=(const TreeFile&) = delete;

    qwaxgen::File20& gen() { return file_; }
    qwaxgen::Header20& header() { return file_.header(); }

    // Appends the trees' blocks and the tree list and fills the header.
    qwaxgen::WrittenTrees add(const std::vector<qwaxgen::Tree>& trees, const qwaxgen::TreeWriteOptions& o = {}) {
        written_ = qwaxgen::WriteTrees(file_, trees, o);
        return written_;
    }
    const qwaxgen::WrittenTrees& written() const { return written_; }

    // Writes the file and opens it; the result of the tree-list read.
    qwaxRC open(bool readTList = true) {
        path_ = dir_.file("trees.qwax");
        file_.write(path_);
        return reopen(readTList);
    }
    qwaxRC reopen(bool readTList = true) {
        close();
        opened_ = std::make_unique<filetest::OpenedFile>(path_);
        qwrData20& d = data();
        d.fixed_hdr.blk_config_num = static_cast<uint8_t>(qwaxgen::EffectiveBlockConfig(file_.header()));
        disk().SetBlkGeometryByHdr();
        d.dynamic_buf_pool = new qwrBufferPool();
        d.svc.reader_obj = &reader_obj_;
        d.state = (d.state & ~0xFu) | (d.flush_hdr.file_status & 0xFu);
        disk().IsConvertVarName();
        return readTList ? disk().ReadTList() : 0;
    }
    void close() {
        if (!opened_) return;
        qwrData20& d = data();
        d.tree->Release();
        disk().CleanUpBlkLayouts();
        qwCmpObj_Destroy(d.cmp_obj);
        d.cmp_obj = nullptr;
        delete d.dynamic_buf_pool;
        d.dynamic_buf_pool = nullptr;
        opened_.reset();
    }

    qwrDisk& disk() { return opened_->disk; }
    qwrData20& data() { return opened_->data(); }
    const std::string& path() const { return path_; }
    const qwrtest::TempDir& dir() const { return dir_; }
    void* reader_obj() { return &reader_obj_; }

    // Registers the recorder and runs a walk (ReadTree by default).
    qwaxRC walk(Recorder& r, bool whole = true) {
        disk().SetTreeCBFunc(RecordCB, &r);
        return whole ? disk().ReadTree() : disk().ReadScopeVarTree(0);
    }

private:
    qwrtest::TempDir dir_;
    qwaxgen::File20 file_;
    qwaxgen::WrittenTrees written_;
    std::string path_;
    std::unique_ptr<filetest::OpenedFile> opened_;
    int reader_obj_ = 0;  // stands for the reader object in end-tree records
};

// A tree of one scope "top" holding the given vars.
inline qwaxgen::Tree OneScope(const std::vector<qwaxgen::Var>& vars, uint8_t type = qwaxgen::kScopeModule) {
    qwaxgen::TreeBuilder t;
    t.scope("top", type);
    for (const qwaxgen::Var& v : vars) t.var(v);
    t.up();
    return t.build();
}

inline qwaxgen::Var V(std::string name, uint8_t type, uint64_t idcode, int32_t l = 0, int32_t r = 0) {
    qwaxgen::Var v;
    v.name = std::move(name);
    v.type = type;
    v.idcode = idcode;
    v.lbit = l;
    v.rbit = r;
    return v;
}

inline Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}

}  // namespace treetest
