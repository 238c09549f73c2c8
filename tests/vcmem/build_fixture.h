// Helpers of the build-buffer, linking and whole-file reader tests: a reader
// object with just the 2.x reader data these parts use (header facts, the
// container table, the value-change memory), a var record, the var's chain
// read back element by element, and decompressed value-change blocks placed
// straight into the reader's scan buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "qwaxgen_vc.h"
#include "sys/messages.h"
#include "sys/settings.h"
#include "file/qwrVar.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_build.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_mem.h"
#include "vcmem/vc_var_access.h"

namespace buildtest {

inline uint64_t U64(const uint2& t) { return (uint64_t{t.H} << 32) | t.L; }
inline uint2 U2(uint64_t v) { return uint2{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

inline const qwrIVCContainer* Table(VCCTNRType kind) {
    qwrSingleton* s = qwrSingleton::GetInstance();
    return kind == VCCTNR_AVL ? s->avlVCContainer : s->flexVCContainer;
}

// A 2.x reader object whose reader data holds what the build buffers, the
// linking and the whole-file reader read.
struct Reader {
    qwrDisk disk;
    std::unique_ptr<qwrData20> data = std::make_unique<qwrData20>();

    explicit Reader(VCCTNRType kind = VCCTNR_FLEXIBLE, uint32_t order = 0x01020304) {
        disk.magic = QWAX_MAGIC_20;
        disk.byteOrder = order;
        disk.data20 = data.get();
        data->svc.vc_container = Table(kind);
        data->svc.vc_container_type = static_cast<uint8_t>(kind);
        data->flush_hdr.max_glitch_num = 2;
        // No header is read: the file's own last time lies past every time
        // these readers are given (a repetition is never cut short by it).
        data->own_max_xtag = qwaxXTag{0xFFFFFFFFu, 0xFFFFFFFFu};
    }
    ~Reader() {
        data.reset();
        disk.data20 = nullptr;
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    const qwrIVCContainer* table() { return disk.GetQwaxVCContainer(); }
    void seq_nums(bool on) { data->flush_hdr.has_seq_num = on ? 1 : 0; }
    void max_time(uint64_t t) { data->flush_hdr.max_xtag = qwaxXTag{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)}; }
    void glitch_num(uint16_t n) { data->flush_hdr.max_glitch_num = n; }
    void rtd(bool on) {
        if (on)
            data->state |= QWR_D20_STATE_RTD_KXW;
        else
            data->state &= ~QWR_D20_STATE_RTD_KXW;
    }
    // The repeat records of bus runs are enabled by the extend-close header.
    void enable_bus_repeat() {
        data->fixed_hdr.has_extend_close = 1;
        data->extend_close_hdr.enable_bcn_pattern = 1;
    }

    // Places raw as the decompressed content of value-change block blk (of
    // the chain stream when chain is set), as DecompressBlk leaves it.
    qwrScanBuf* hold(uint32_t blk, const qwaxgen::Bytes& raw, bool chain = false) {
        qwrScanBuf* s = nullptr;
        EXPECT_EQ(disk.GetVCScanBuf(chain ? 1 : 0, &s), 0);
        if (!s) return nullptr;
        EXPECT_LE(raw.size(), QWR_SBUF_DATA_SIZE);
        s->begin = s->data_area();
        s->end = s->begin + QWR_SBUF_DATA_SIZE;
        if (!raw.empty()) std::memcpy(s->begin, raw.data(), raw.size());
        s->dcmp_end = s->begin + raw.size();
        s->cursor = s->begin;
        s->is_dcmp = 1;
        s->dcmp_blk_idx = blk;
        s->dcmp_vc_qwax_idx = 0;
        s->blk_idx = blk;
        s->blk_off = 0;
        s->vc_qwax_idx = 0;
        s->read_rc = 0;
        return s;
    }

    // Reads the run of var at offset off of block blk.
    qwaxRC read(qwrVar* var, uint32_t blk, uint32_t off = 0, uint64_t start = 0, uint64_t close = 0,
                uint32_t count = 0) {
        const qwaxXTag s{static_cast<uint32_t>(start >> 32), static_cast<uint32_t>(start)};
        const qwaxXTag c{static_cast<uint32_t>(close >> 32), static_cast<uint32_t>(close)};
        return disk.ReadVCByBlkIdxBlkOff(var, blk, off, 0, count, s, c, 0);
    }
};

// A var record.
struct Var {
    qwrVar rec{};
    explicit Var(uint32_t byte_count = 1, uint32_t type = 0, uint32_t flags = 0) {
        rec.byte_count = byte_count;
        rec.inf = flags | (type << QWR_VAR_INF_TYPE_SHIFT);
        rec.idcode = 7;
    }
    qwrVar* get() { return &rec; }
};

// One element as the accessor reads it.
struct Elem {
    uint64_t t;
    std::vector<uint8_t> v;
    uint32_t seq = 0;
    bool operator==(const Elem& o) const { return t == o.t && v == o.v && seq == o.seq; }
};
inline std::ostream& operator<<(std::ostream& os, const Elem& e) {
    os << "{t=" << e.t << " v=";
    for (uint8_t b : e.v) os << int(b) << ",";
    return os << " seq=" << e.seq << "}";
}

// The var's blocks, head to tail.
inline std::vector<qwrVCMemHdr*> Chain(Reader& r, qwrVar* var) {
    std::vector<qwrVCMemHdr*> out;
    const qwrIVCContainer* t = r.table();
    for (qwrVCMemHdr* b = t->GetVarHeadVCMemHdr(var); b && out.size() < 1000000; b = t->GetNextVCMemHdrRaw(b))
        out.push_back(b);
    return out;
}

// The real elements of a block (values of n bytes).
inline std::vector<Elem> Elems(Reader& r, qwrVar* var, qwrVCMemHdr* b, uint32_t n) {
    std::vector<Elem> out;
    qwrVCMemAccess* a = r.disk.GetVCMemAccess();
    const qwrVCVar vv = qwrVCVarOf(var);
    const uint32_t first = qwrVCMemHdr::GetFirstRealIdx(b);
    for (uint32_t i = first; i < first + qwrVCMemHdr::GetRealCount(b); ++i) {
        uint2 t{0, 0};
        unsigned char* v = nullptr;
        unsigned seq = 0;
        EXPECT_EQ(a->GetXTagValSeqNumByVCMemIdx(&vv, &t, &v, &seq, b, i), 0) << "element " << i;
        Elem e{U64(t), v ? std::vector<uint8_t>(v, v + n) : std::vector<uint8_t>{}, seq};
        out.push_back(e);
    }
    return out;
}

// Every real element of the var's chain.
inline std::vector<Elem> AllElems(Reader& r, qwrVar* var, uint32_t n) {
    std::vector<Elem> out;
    for (qwrVCMemHdr* b : Chain(r, var)) {
        std::vector<Elem> e = Elems(r, var, b, n);
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

// Collects the warnings printed while it lives.
class WarnLog {
public:
    WarnLog() {
        old_ = sysWarnHook;
        log_ = &text_;
        sysWarnHook = &Collect;
    }
    ~WarnLog() {
        sysWarnHook = old_;
        log_ = nullptr;
    }
    const std::string& text() const { return text_; }
    bool has(const std::string& s) const { return text_.find(s) != std::string::npos; }

private:
    static int Collect(const char* fmt, va_list ap) {
        char buf[2048];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        if (log_) *log_ += buf;
        return 0;
    }
    static inline std::string* log_ = nullptr;
    sysPrintHookFn old_;
    std::string text_;
};

// A block of one-bit values at the given times (4-byte deltas, 8-byte when a
// time needs it) from the reader's value-change region, stamped with a file
// block index.
inline qwrVCMemHdr* ScalarBlock(Reader& r, const std::vector<uint64_t>& times, const std::vector<uint8_t>& values,
                                uint32_t blk_idx, bool chain = false) {
    qwrVCRunShape shape;
    shape.pattern = QWR_PAT_SCALAR;
    bool wide = false;
    for (uint64_t t : times) wide = wide || (t >> 32) != 0;
    shape.xtag_type = wide ? 1 : 0;
    shape.time_code = wide ? QWR_VCMEM_TIME_D8 : QWR_VCMEM_TIME_D4;
    shape.full_width = wide ? 8 : 4;
    shape.format_bits = chain ? QWR_VCMEM_FROM_CHAIN : 0;
    shape.elem_size = 1;
    qwrVCRegions* regions = r.disk.GetVCRegions();
    qwrVCMemHdr* b = qwrVCMemNewRun(regions, regions->file_vm_idx, shape, static_cast<uint32_t>(times.size()));
    if (!b) return nullptr;
    b->blk_idx = blk_idx;
    if (times.empty()) return b;
    b->base_xtag = U2(times[0]);
    const qwrVCMemLayout L = qwrVCMemComputeLayout(b, 1);
    for (uint32_t i = 0; i < times.size(); ++i) {
        qwrVCMemWriteXTag(b, qwrVCMemXTagArea(b, L), L.time_width, i, U2(times[i]));
        qwrVCMemValAt(b, L, i)[0] = i < values.size() ? values[i] : static_cast<uint8_t>(i & 1);
    }
    return b;
}

// A container of the var with one navigation node of the given times and
// count; destroyed (its nodes, not the blocks) with the object.
struct NodeOf {
    qwrVCCtnr* ctnr = nullptr;
    qwrVCCNode* node = nullptr;
    const qwrIVCContainer* t;
    NodeOf(Reader& r, uint64_t start, uint64_t close, uint32_t count) : t(r.table()) {
        ctnr = t->CreateVCCtnr(r.disk.GetVCRegions(), 1, 0);
        qwrVCCTNRNodeUnion rec{};
        rec.flag = QWR_NAV_BLK_VC << QWR_NAV_BLK_TYPE_SHIFT;
        rec.vc_count = count;
        rec.start_xtag = {static_cast<uint32_t>(start >> 32), static_cast<uint32_t>(start)};
        rec.close_xtag = {static_cast<uint32_t>(close >> 32), static_cast<uint32_t>(close)};
        rec.blk_idx = 3;
        EXPECT_EQ(t->InsertNode(ctnr, &rec, nullptr, 0, 0), 0);
        t->CompactCtnr(ctnr);
        node = t->GetCtnrFirstNode(ctnr);
    }
    ~NodeOf() { t->DestroyVCCtnr(ctnr); }
    NodeOf(const NodeOf&) = delete;
    NodeOf& operator=(const NodeOf&) = delete;
};

// A run as qwaxgen writes it, times counted from 0.
inline qwaxgen::Bytes Encode(const qwaxgen::VcSegment& seg, uint32_t order = 0x01020304, bool seq = false) {
    qwaxgen::VcContext ctx;
    ctx.order = order;
    ctx.time_base = 0;
    ctx.seq_nums = seq;
    return qwaxgen::EncodeSegment(seg, ctx);
}

}  // namespace buildtest
