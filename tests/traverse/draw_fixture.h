// Helpers of the drawing tests: a value change dump converted by qwaxgen
// from-vcd into a 2.3 file, opened through the public open, its hierarchy
// read and every signal loaded; the dump's changes kept per signal in the
// bytes the library hands out (one byte per bit: 0, 1, 2 x, 3 z; nine-state
// signals in the nine-state encoding).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace drawtest
