// Helpers of the computed-var tests: a qwaxgen file of a chosen file type
// with recorded logic vars (their value changes written), computed vars with
// their own formulas and middle vars, opened through the public open with
// its hierarchy read; walks of a var through an iterator.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decode/decode_fixture.h"
#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwaxgen_tree.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/test_support.h"

namespace computedtest {

using namespace qwaxgen;

inline char Quiet(qwaxTreeCBType, void*, void*) { return 0; }

inline uint64_t U64(const qwaxXTag& t) { return (uint64_t{t.H} << 32) | t.L; }
inline qwaxXTag X(uint64_t t) { return qwaxXTag{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)}; }

// One value change: its time and its value, one byte per bit (0, 1, 2 X, 3 Z).
struct VC {
    uint64_t t;
    std::vector<uint8_t> v;
    bool operator==(const VC& o) const { return t == o.t && v == o.v; }
};
inline std::ostream& operator<<(std::ostream& os, const VC& e) {
    os << "{" << e.t << ":";
    for (uint8_t b : e.v) os << int(b);
    return os << "}";
}

// Formula bytes of a var's own formula: operand entries (bit 7 set, the low
// two bits the width code) and operator bytes, in postfix order; numbers in
// little-endian order, or most significant byte first (reversed) for a file
// whose byte order is not the host's.
class Formula {
public:
    explicit Formula(bool reversed = false) : reversed_(reversed) {}
    Formula& var(uint32_t idcode) {
        const int n = idcode < 0x100 ? 1 : idcode < 0x10000 ? 2 : 4;
        b_.push_back(static_cast<uint8_t>(0x80 | (n == 4 ? 3 : n)));
        for (int i = 0; i < n; ++i) b_.push_back(static_cast<uint8_t>(idcode >> (8 * (reversed_ ? n - 1 - i : i))));
        return *this;
    }
    Formula& num(uint32_t n) { return var(n); }
    Formula& op(uint8_t code) {
        b_.push_back(code);
        return *this;
    }
    Formula& raw(Bytes b) {
        b_.insert(b_.end(), b.begin(), b.end());
        return *this;
    }
    const Bytes& bytes() const { return b_; }

private:
    bool reversed_;
    Bytes b_;
};

// Operator codes of own formulas.
constexpr uint8_t kNot = 1, kAnd = 66, kNand = 67, kOr = 68, kNor = 69, kXnor = 71, kBit = 72, kPart = 73, kBuf = 75;

class ComputedFile {
public:
    // order: the file's byte order (middle vars' formulas follow it).
    explicit ComputedFile(uint8_t fileType, uint8_t minor = 3, uint32_t order = kHostOrder)
        : file_(Header20(2, order)), reversed_(order != kHostOrder) {
        file_.header().set_version(2, minor);
        file_.header().fixed().set(hdr_fixed::file_type, fileType);
    }
    ~ComputedFile() { Close(); }
    ComputedFile(const ComputedFile&) = delete;
    ComputedFile& operator=(const ComputedFile&) = delete;

    // A recorded var of bits lbit..rbit (rbit 0: lbit + 1 bits, left first).
    void Recorded(uint32_t idcode, int32_t lbit = 0, int32_t rbit = 0) {
        Var v;
        v.name = "r" + std::to_string(idcode);
        v.type = kVarWire;
        v.idcode = idcode;
        v.lbit = lbit;
        v.rbit = rbit;
        vars_.push_back(v);
        bits_[idcode] = static_cast<uint32_t>((lbit > rbit ? lbit - rbit : rbit - lbit) + 1);
    }
    // A computed var of the width given with its own formula.
    void Computed(uint32_t idcode, const Bytes& formula, int32_t lbit = 0, int32_t rbit = 0) {
        Var v;
        v.name = "c" + std::to_string(idcode);
        v.type = kVarWire | kVarComputed;
        v.idcode = idcode;
        v.lbit = lbit;
        v.rbit = rbit;
        v.computed_descriptor = formula;
        vars_.push_back(v);
        bits_[idcode] = static_cast<uint32_t>((lbit > rbit ? lbit - rbit : rbit - lbit) + 1);
    }
    // A middle var standing for source (or one bit of it).
    void Middle(uint32_t idcode, uint32_t source, int bit = -1) {
        Var v;
        v.name = "m" + std::to_string(idcode);
        v.type = kVarWire | kVarMiddle;
        v.idcode = idcode;
        Formula f(reversed_);
        f.var(source);
        if (bit >= 0) f.num(static_cast<uint32_t>(bit));
        v.computed_descriptor = f.bytes();
        vars_.push_back(v);
        bits_[idcode] = 1;
    }
    // A plain var of another type (property vars and the like).
    void Plain(uint32_t idcode, uint8_t type) {
        Var v;
        v.name = "p" + std::to_string(idcode);
        v.type = type;
        v.idcode = idcode;
        vars_.push_back(v);
        bits_[idcode] = 1;
    }
    // A QZE expression of a computed var (QzeWriter bytes); a file with one
    // takes every computed var's expression from its QZE area.
    void Qze(int32_t idcode, Bytes expr) { qze_.emplace_back(idcode, std::move(expr)); }
    int Endian() { return static_cast<int>(file_.header().fixed().get(hdr_fixed::endian_type)); }
    // Changes laid over the finished file before it is written (damage).
    void Tamper(std::function<void(File20&)> fn) { tamper_ = std::move(fn); }
    // The value changes of a recorded var (values of its width).
    void Changes(uint32_t idcode, std::vector<VC> vcs) { changes_[idcode] = std::move(vcs); }

    // olderOpen: through qwrOpen instead of qwrOpen3.
    void Open(VCCTNRType kind = VCCTNR_AVL, bool olderOpen = false) {
        TreeBuilder t;
        t.scope("top");
        for (const Var& v : vars_) t.var(v);
        t.up();
        WriteTrees(file_, {t.build()});
        uint64_t last = 10;
        for (const auto& [id, vcs] : changes_)
            for (const VC& c : vcs) last = std::max(last, c.t + 10);
        vc_ = std::make_unique<VcFileBuilder>(file_);
        vc_->begin_session(0, last);
        for (const auto& [id, vcs] : changes_) {
            if (vcs.empty()) continue;
            std::vector<VcChange> c;
            const uint32_t bits = bits_[id];
            for (const VC& e : vcs) c.push_back(bits == 1 ? Scalar(e.t, e.v[0]) : BusValue(e.t, Bytes(e.v.begin(), e.v.end())));
            VcSegment s;
            s.runs = {bits == 1 ? ScalarRun(c) : BusRun(4, bits, c)};
            s.end_marker = true;
            vc_->add_node(id, s);
        }
        vc_->end_session();
        if (!qze_.empty()) vc_->set_qze(qze_);
        vc_->finish();
        if (tamper_) tamper_(file_);
        path_ = dir_.file("computed.qwax");
        file_.write(path_);
        obj_ = qwrRealOf(olderOpen ? qwrObject::qwrOpen(path_.data(), nullptr, nullptr, qwrOpenOption{}, nullptr)
                                   : qwrObject::qwrOpen3(path_.data()));
        ASSERT_NE(obj_, nullptr);
        dectest::InstallVcLists(*obj_, *vc_, kind);
        ASSERT_EQ(obj_->qwrReadScopeVarTree2(Quiet, nullptr), 0);
    }
    void Close() {
        if (obj_) obj_->qwrClose();
        obj_ = nullptr;
    }

    qwrRealObject* obj() { return obj_; }
    uint32_t Bits(uint32_t idcode) { return bits_[idcode]; }
    const std::vector<VC>& Written(uint32_t idcode) { return changes_[idcode]; }

    // The value changes an iterator walks (at most max), each value of the
    // var's byte count.
    std::vector<VC> Walk(int idcode, size_t max = 3000000) {
        std::vector<VC> out;
        qwrVar* var = obj_->GetVarPtrByVarIdcode(idcode);
        qwrVCIterOne* h = obj_->qwrCreateVCTrvsHdl(idcode);
        if (!h || !var) return out;
        if (h->qwrHasIncoreVC()) {
            do {
                qwaxXTag t{0, 0};
                unsigned char* v = nullptr;
                if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || !v) break;
                out.push_back(VC{U64(t), std::vector<uint8_t>(v, v + var->byte_count)});
            } while (out.size() < max && h->qwrGotoNextVC() == 0);
        }
        h->qwrFree();
        return out;
    }

private:
    qwrtest::TempDir dir_;
    File20 file_;
    bool reversed_;
    std::vector<Var> vars_;
    std::map<uint32_t, uint32_t> bits_;
    std::map<uint32_t, std::vector<VC>> changes_;
    std::vector<std::pair<int32_t, Bytes>> qze_;
    std::unique_ptr<VcFileBuilder> vc_;
    std::function<void(File20&)> tamper_;
    std::string path_;
    qwrRealObject* obj_ = nullptr;
};

}  // namespace computedtest
