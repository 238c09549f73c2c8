// Helpers of the drawing tests: a value change dump converted by qwaxgen
// from-vcd into a 2.3 file, opened through the public open, its hierarchy
// read and every signal loaded; the dump's changes kept per signal in the
// bytes the library hands out (one byte per bit: 0, 1, 2 x, 3 z; nine-state
// signals in the nine-state encoding).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "qwaxTreeCB.h"
#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "file/qwrVar.h"
#include "load/qwrRealObject.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace drawtest {

using Change = qwrtest::VCChange;

inline std::vector<Change> DumpChanges(const qwaxgen::VcdSignal& s) {
    const bool nine = qwaxgen::NineState(s);
    std::vector<Change> out;
    for (const qwaxgen::VcdChange& c : s.changes) {
        Change w{c.time, {}};
        for (char b : qwaxgen::VcdBits(c.bits, s.width)) {
            const size_t four = std::string("01xz").find(b);
            w.v.push_back(nine ? qwaxgen::NineStateCode(b) : static_cast<uint8_t>(four));
        }
        out.push_back(std::move(w));
    }
    return out;
}

inline char IgnoreTree(qwaxTreeCBType, void*, void*) { return 0; }

// A dump as an open 2.3 reader object with every signal loaded (load == true)
// or only listed (navigation nodes built on the first load of an iterator).
class DrawFile {
public:
    // log_flags: the marks the chain log records for each var (0x01 unknown
    // values, 0x04 glitches).
    explicit DrawFile(const std::string& vcd, uint64_t session_changes = 0, bool load = true, uint8_t log_flags = 0) {
        std::string err;
        ok_ = qwaxgen::ParseVcd(vcd, dump_, err);
        EXPECT_TRUE(ok_) << err;
        if (!ok_) return;
        qwaxgen::FromVcdOptions o;
        o.session_changes = session_changes;
        o.chain_log_flags = log_flags;
        conv_ = qwaxgen::ConvertVcd(dump_, o);
        path_ = dir_.file("draw.qwax");
        conv_.file.write(path_);
        obj_ = qwrRealOf(qwrObject::qwrOpen3(path_.data()));
        ok_ = obj_ != nullptr;
        EXPECT_TRUE(ok_);
        if (!ok_) return;
        // The chain log read before any var record is bound: each record
        // then takes its var's marks from it.
        if (log_flags != 0) (void)obj_->qwrHasGlitch();
        obj_->qwrSetTreeCBFunc(IgnoreTree, nullptr);
        EXPECT_EQ(obj_->qwrReadScopeVarTree(), 0);
        for (uint32_t id : conv_.signal_idcodes) {
            EXPECT_EQ(obj_->qwrAddToSignalList(static_cast<int>(id), nullptr, nullptr), 0);
        }
        if (load) {
            EXPECT_EQ(obj_->qwrLoadSignals(), 0);
        }
    }
    ~DrawFile() {
        if (obj_) obj_->qwrClose();
    }
    DrawFile(const DrawFile&) = delete;
    DrawFile& operator=(const DrawFile&) = delete;

    bool ok() const { return ok_; }
    qwrRealObject* obj() { return obj_; }
    size_t count() const { return dump_.signals.size(); }
    int idcode(size_t i) const { return static_cast<int>(conv_.signal_idcodes[i]); }
    std::vector<Change> changes(size_t i) const { return DumpChanges(dump_.signals[i]); }
    const std::vector<qwaxgen::NodeRef>& nodes(size_t i) const { return conv_.nodes[i]; }
    const qwaxgen::VcdDump& dump() const { return dump_; }

private:
    qwrtest::TempDir dir_;
    qwaxgen::VcdDump dump_;
    qwaxgen::VcdConversion conv_;
    std::string path_;
    qwrRealObject* obj_ = nullptr;
    bool ok_ = false;
};

// A bus formed whole from one-bit members (load on drawing off): the new
// dynamic var (bus) and its value changes, n bytes each.
inline std::vector<Change> FormWholeBus(qwrRealObject* o, int* ids, unsigned n, qwrVar*& bus) {
    bus = o->qwrCreateDynamicVarHdl(static_cast<int>(n));
    if (bus == nullptr || o->qwrDynamicVC_FormBus(bus, ids, n) != 0) return {};
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdlByDynamicVar(bus);
    std::vector<Change> out = qwrtest::WalkOn(h, n, 100000);
    if (h != nullptr) h->qwrFree();
    return out;
}

inline qwaxXTag XT(uint64_t t) { return qwaxXTag{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)}; }
inline uint64_t U64(const qwaxXTag& t) { return (uint64_t{t.H} << 32) | t.L; }

// Everything one drawing step hands out.
struct Out {
    int rc = 0, np = 0, count = 0;
    char glitch = 0, has_x = 0, is_dense = 0;
    uint64_t npx = 0, vcx = 0;
    std::vector<uint8_t> value, list;
    bool operator==(const Out&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Out& o) {
    return os << "{rc " << o.rc << " np " << o.np << " n " << o.count << " g " << int(o.glitch) << " x "
              << int(o.has_x) << " d " << int(o.is_dense) << " npx " << o.npx << " vcx " << o.vcx << " v"
              << ::testing::PrintToString(o.value) << " l" << ::testing::PrintToString(o.list) << "}";
}

// One row as the plain steps (nonblk false) or the non-blocking twins hand
// it out: the jump, then, when it succeeded, every step up to the first that
// does not return 0. With skipped, the steps whose record says they passed
// over value changes not in memory are counted.
inline std::vector<Out> Row(qwrRealObject* o, int idcode, bool nonblk, char dense, unsigned* skipped = nullptr) {
    std::vector<Out> out;
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(idcode);
    if (h == nullptr) return out;
    const unsigned bytes = h->qwrGetByteCount();
    const bool one_bit = h->qwrGetBitSize() == 1 && bytes == 1;
    qwrNonBlkTrvsInfo info{{0, 0}, {0, 0}, 0};
    Out j;
    unsigned char* value = nullptr;
    char has_next = 0;
    qwaxXTag npx{0, 0}, vcx{0, 0};
    j.rc = nonblk ? h->qwrDraw_JumpToStartXTagNonBlk(&value, &j.np, &npx, &has_next, &info, dense, &vcx)
                  : h->qwrDraw_JumpToStartXTag(&value, &j.np, &npx, &has_next, dense, &vcx);
    j.npx = U64(npx);
    j.vcx = U64(vcx);
    if (value) j.value.assign(value, value + bytes);
    j.count = has_next;
    out.push_back(j);
    if (skipped && (info.flags & 1u)) ++*skipped;
    for (int guard = 0; j.rc == 0 && guard < 100000; ++guard) {
        Out s;
        unsigned char* xv = nullptr;
        value = nullptr;
        s.rc = nonblk ? h->qwrDraw_NextNonBlk(&s.glitch, &s.has_x, &s.np, &npx, &s.count, &value, &xv, &info, dense,
                                              &s.is_dense, &vcx)
                      : h->qwrDraw_Next(&s.glitch, &s.has_x, &s.np, &npx, &s.count, &value, &xv, dense, &s.is_dense,
                                        &vcx);
        if (skipped && (info.flags & 1u)) ++*skipped;
        s.npx = U64(npx);
        s.vcx = U64(vcx);
        if (value) s.value.assign(value, value + bytes);
        // The distinct values seen: at most ten and the end zero.
        if (one_bit && xv && !s.is_dense)
            for (int k = 0; k < 11 && (xv[k] != 0 || k < s.count); ++k) s.list.push_back(xv[k]);
        out.push_back(s);
        if (s.rc != 0) break;
    }
    h->qwrFree();
    return out;
}

}  // namespace drawtest
