// The 1.x value-change test fixture: a one-var 1.x file written by qwaxgen
// and the recording callbacks the readers hand chunks and pattern records
// to.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData.h"
#include "qwaxgen_vc1x.h"
#include "qwrLegacyVC.h"
#include "reader_test_util.h"

namespace v1vctest {

using namespace readertest;

// One value change decoded from a chunk. Integer chunks fill t, and seq when the chunk carries
// one; float and double chunks fill rt and leave t at 0, so a test must compare the field that
// matches the chunk type.
struct Vc {
    uint64_t t;       // integer times
    uint32_t seq;
    Bytes v;
    double rt = 0;    // float and double times
};

// What the callbacks received.
struct Recorder {
    // chunks, chunk_types and chunk_flags run in parallel: OnChunk appends one entry to each per
    // call, so index i describes the same chunk in all three.
    std::vector<std::vector<Vc>> chunks;
    std::vector<uint8_t> chunk_types;
    std::vector<uint8_t> chunk_flags;
    std::vector<std::vector<unsigned char>> records;  // pattern records as filled
    // The reader holds raw pointers into these buffers. Growing the outer vector moves the inner
    // ones but not their heap memory, so earlier records stay valid as long as no entry is removed
    // or resized.
    std::vector<std::vector<unsigned char>> store;    // the records given out
    // Set by OpenPath; OnAlloc writes the fill pointers through it.
    qwrDisk* disk = nullptr;
};
// OnPattern gets no user pointer, so it finds the recorder here. The return is a reference to the
// pointer so that the fixture can set and clear it.
inline Recorder*& CurrentRecorder() {
    static Recorder* r = nullptr;
    return r;
}

inline char OnChunk(void* user, qwrVCChunkBuf_Comm* c) {
    auto* r = static_cast<Recorder*>(user);
    const unsigned n = qwrDisk::CalculateByteCount(c->var->var);
    std::vector<Vc> out;
    for (uint32_t i = 0; i < c->count; ++i) {
        // Each element is time_width bytes of time followed by n value bytes. The index is widened
        // first so that the product with stride cannot wrap at 32 bits.
        const unsigned char* e = qwrVCChunkElems(c) + uint64_t{i} * c->stride;
        Vc vc{0, 0, Bytes(e + c->time_width, e + c->time_width + n)};
        if (c->type == QWR_VC_CHUNK_FLOAT) {
            float f;
            std::memcpy(&f, e, 4);
            vc.rt = f;
        } else if (c->type == QWR_VC_CHUNK_DOUBLE) {
            std::memcpy(&vc.rt, e, 8);
        } else {
            uint32_t h, l;
            std::memcpy(&h, e, 4);
            std::memcpy(&l, e + 4, 4);
            // The high word comes first: h = 1 and l = 5 give 0x100000005.
            vc.t = (uint64_t{h} << 32) | l;
            if (c->type & QWR_VC_CHUNK_SEQ) std::memcpy(&vc.seq, e + 8, 4);
        }
        out.push_back(vc);
    }
    r->chunks.push_back(out);
    r->chunk_types.push_back(c->type);
    r->chunk_flags.push_back(c->flags);
    return 1;
}

inline qwrAssocMem_Comm* OnAlloc(qwaxPatternStyle style, unsigned count, void* user, void* arg) {
    auto* r = static_cast<Recorder*>(user);
    uint32_t elem = 0;
    // arg is read according to style: here a value of 4 gives 8-byte elements and anything else
    // 4-byte ones.
    if (style == 1) elem = *static_cast<uint32_t*>(arg) == 4 ? 8 : 4;
    // Rounds the size up to a multiple of 4: 5 becomes 8, 8 stays 8. Other styles keep elem 0 and
    // get a head without elements.
    if (style == 2) elem = (*static_cast<unsigned*>(arg) + 3) & ~3u;
    const size_t head = qwrAssocMemHeadSize(static_cast<uint8_t>(style));
    r->store.emplace_back(head + size_t{count} * elem + 8, 0);
    auto* rec = reinterpret_cast<qwrAssocMem_Comm*>(r->store.back().data());
    rec->type = static_cast<uint8_t>(style);
    rec->elem_size = elem;
    rec->count = count;
    qwrData& d = *r->disk->data;
    d.fill_rec = rec;
    // The cursor starts on the last element, not the first: 3 elements of 8 bytes put it at offset
    // 16 and fill_end at 24. The test for a zero count keeps count - 1 from wrapping.
    d.fill_cur = qwrAssocMemElems(rec) + (count ? size_t{count - 1} * elem : 0);
    d.fill_end = qwrAssocMemElems(rec) + size_t{count} * elem;
    return rec;
}

inline char OnPattern(qwrDCmpVarRec*, qwrAssocMem_Comm* rec) {
    const auto* p = reinterpret_cast<const unsigned char*>(rec);
    // Copies the head and elements but not the 8 spare bytes OnAlloc adds, so tests compare only
    // the record proper.
    CurrentRecorder()->records.emplace_back(p, p + qwrAssocMemHeadSize(rec->type) + size_t{rec->count} * rec->elem_size);
    return 1;
}

inline char Quiet(qwaxTreeCBType, void*, void*) { return 0; }

// The shape of the file Make writes.
struct FileForm {
    uint8_t file_type = 0;
    bool dtag = false;
    bool seq = false;
    // Any nonzero value also makes Make set sync_control.
    uint8_t file_status = 0;  // 1: a live (interactive) file with sync control
};

class V1VCFixture : public ::testing::Test {
protected:
    qwrtest::ScopedEnv quiet_{"QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "1"};
    Recorder rec_;
    void SetUp() override { CurrentRecorder() = &rec_; }
    // Objects are closed while the recorder and its store still exist; the global pointer is
    // cleared last so that it never outlives the fixture.
    void TearDown() override {
        CloseAll();
        qwrObject::DestroyTaskCenterObj();
        CurrentRecorder() = nullptr;
    }

    // A file of one tree whose var 1 has bits bits and its last log VD at
    // last; the value-change data placed raw or compressed.
    File1x Make(uint32_t order, unsigned minor, const VcData1x& vc, uint64_t last, bool compressed, uint16_t bits = 1,
                bool seq = false) {
        FileForm form;
        form.seq = seq;
        return Make(order, minor, vc, last, compressed, bits, form);
    }
    File1x Make(uint32_t order, unsigned minor, const VcData1x& vc, uint64_t last, bool compressed, uint16_t bits,
                const FileForm& form) {
        File1x f(order, minor);
        auto& p = f.header().part();
        // The header fields are addressed through a different set of names from minor 7 on.
        if (minor >= 7) {
            p.set(v1_hdr::unique_var_count, 2).set(v1_hdr::file_type, form.file_type);
            p.set(v1_hdr::dump_seq_num, form.seq ? 1 : 0).set(v1_hdr::is_dtag, form.dtag ? 1 : 0);
            if (form.file_status) p.set(v1_hdr::file_status, form.file_status).set(v1_hdr::sync_control, 1);
        } else {
            p.set(v1_old::unique_var_count, 2).set(v1_old::file_type, form.file_type);
            p.set(v1_old::dump_seq_num, form.seq ? 1 : 0).set(v1_old::is_dtag, form.dtag ? 1 : 0);
            if (form.file_status) p.set(v1_old::file_status, form.file_status).set(v1_old::sync_control, 1);
        }
        Tree1x t = f.tree();
        // A one-bit var is written without a range; 8 bits give [7:0].
        const std::optional<uint16_t> left = bits > 1 ? std::optional<uint16_t>(bits - 1) : std::nullopt;
        const std::optional<uint16_t> right = bits > 1 ? std::optional<uint16_t>(0) : std::nullopt;
        t.scope(0, "top");
        if (minor >= 6)
            t.var_c(2, 1, 1, left, right, "v");
        else
            t.var_a(2, 1, 1, left, right, "v");
        t.upscope();
        // The high time word is written as 0, so last must fit in 32 bits.
        f.add_tree(TreeData1x{t.records(), 2, {0, static_cast<uint32_t>(last)}, {}, 0, {}, {}});
        vc.place(f, compressed);
        return f;
    }

    qwrRealObject* Open(File1x& f) {
        path_ = dir_.file("wave.dump");
        f.write(path_);
        return OpenPath();
    }
    // Separate from Open so that a test can change the file at path_ before opening it. Returns
    // null when the open fails.
    qwrRealObject* OpenPath() {
        qwrRealObject* o = qwrRealObject::OpenQWAX(path_.c_str(), 0);
        if (!o) return nullptr;
        o->qwrSetTreeCBFunc(&Quiet, nullptr);
        // EXPECT rather than ASSERT, because ASSERT macros need a function returning void.
        EXPECT_EQ(o->qwrReadScopeVarTree(), 0);
        rec_.disk = o;
        o->RegisterExeOrdinaryVCCBFunc(nullptr, &OnChunk, &rec_);
        o->RegisterAllocAssocMemCBFunc(&OnAlloc);
        o->RegisterPatternVCCBFunc(&OnPattern);
        return o;
    }

    qwrDCmpVarRec Var(qwrRealObject* o) {
        qwrDCmpVarRec r{};
        r.var = o->LocateVarId_ByVarIdcode(1);
        return r;
    }

    qwrtest::TempDir dir_;
    std::string path_;
};

inline Rec1x R(uint64_t t, uint8_t small) {
    Rec1x r;
    r.time = t;
    r.small = small;
    return r;
}

}  // namespace v1vctest
