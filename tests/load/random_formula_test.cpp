// Random computed vars against a model written from the operator rules:
// each round writes a computed-type file of recorded vars (random widths and
// bit directions, four-valued values, times past 2^32, sometimes two changes
// at one time), middle vars and computed vars whose expressions are random
// trees of every operator the formulas have (NOT, BUF, AND, NAND, OR, NOR,
// XNOR; bit and part selections; middle and nested computed operands),
// either as the vars' own formulas or as QZE expressions (with slices,
// bus-range reads and both end codes), loads the computed vars and compares
// every computed value change with the model's walk. Expressions the
// evaluator refuses (too many items or operands, selections outside their
// var, concatenations, stray constants of every type, unsupported
// operators, strings cut short, a missing QZE entry) leave their var
// without values.
//
// The parsers get random valid strings (their items against a model of the
// parse) and damaged ones (refused or parsed as the model says, never read
// past); damaged QZE areas, offset tables and their header offsets are
// loaded too.
//
// QWR_RANDOM_FORMULA_ROUNDS (default 60; the parser tests take 3 strings a
// round, the damage and insertion tests fewer rounds) raises the number of
// rounds, and QWR_RANDOM_FORMULA_SEED moves the first seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "load/computed_file.h"
#include "load/evalops.h"
#include "load/evaluate.h"
#include "qwaxgen_qze.h"
#include "qwrEBCInfo.h"
#include "support/random_dump.h"
#include "support/vc_walk.h"
#include "sys/memory.h"

namespace {

using namespace computedtest;
using qwaxgen::QzeWriter;
using qwrtest::EnvNumber;

using Bits = std::vector<uint8_t>;

uint64_t Rounds(uint64_t fallback) { return EnvNumber("QWR_RANDOM_FORMULA_ROUNDS", fallback); }
uint64_t FirstSeed() { return EnvNumber("QWR_RANDOM_FORMULA_SEED", 1); }

// ---- four-valued logic, from the operator tables ------------------------------------------

enum LOp { kLNot, kLBuf, kLAnd, kLNand, kLOr, kLNor, kLXnor, kLOpCount };

bool Unary(int op) { return op == kLNot || op == kLBuf; }

uint8_t Not(uint8_t a) { return a == 0 ? 1 : a == 1 ? 0 : 2; }
uint8_t Apply(int op, uint8_t a, uint8_t b) {
    const bool known = a <= 1 && b <= 1;
    switch (op) {
        case kLNot: return Not(a);
        case kLBuf: return a <= 1 ? a : 2;
        case kLAnd: return a == 0 || b == 0 ? 0 : known ? 1 : 2;
        case kLNand: return Not(Apply(kLAnd, a, b));
        case kLOr: return a == 1 || b == 1 ? 1 : known ? 0 : 2;
        case kLNor: return Not(Apply(kLOr, a, b));
        case kLXnor: return known ? static_cast<uint8_t>(1 - (a ^ b)) : 2;
    }
    return 2;
}

// Codes of each operation in a var's own formula and in a QZE expression
// (empty: the QZE has no such operator).
const std::vector<uint8_t> kOwnCodes[kLOpCount] = {{1, 76}, {75}, {66, 70}, {67}, {68}, {69}, {71}};
const std::vector<uint16_t> kQzeCodes[kLOpCount] = {{20, 37}, {}, {21, 31}, {32}, {18, 22, 33}, {34}, {}};

// ---- expressions --------------------------------------------------------------------------

// An operand: the whole var, one bit of it or bits first..last.
struct Leaf {
    uint32_t id = 0;
    int sel = 0;  // 0 whole, 1 bit, 2 part
    int32_t first = 0, last = 0;
};

// A postfix token: an operand or an operator.
struct Tok {
    bool leaf = true;
    int op = 0;
    Leaf l;
};

struct VarBits {
    int32_t lbit = 0, rbit = 0;
    unsigned Width() const { return static_cast<unsigned>(std::abs(lbit - rbit) + 1); }
    bool Has(int32_t b) const { return b >= std::min(lbit, rbit) && b <= std::max(lbit, rbit); }
};

struct Middle {
    uint32_t source = 0;
    int bit = -1;
};

// What the model expects of a computed var: values, or none (refused, or an
// operand without value changes).
struct Expected {
    bool values = false;
    std::vector<VC> vcs;
};

class FormulaRound {
public:
    // damage: a QZE file whose area, offset table or their header offsets
    // are damaged; the load must only not fail or read past anything.
    FormulaRound(uint64_t seed, bool damage) : seed_(seed), rng_(seed), damage_(damage) {}

    void Run() {
        qze_ = damage_ || Chance(0.5);
        const bool glitches = Chance(0.2);
        std::string delayText;
        switch (rng_() % 8) {
            case 0: delayText = "20"; delay_ = 15; break;   // above 15 gives 15
            case 1: delayText = "-1"; delay_ = 15; break;
            case 2: delayText = "abc"; delay_ = 0; break;   // no number gives 0
            default: {
                const unsigned d[] = {0, 1, 3, 15};
                delay_ = d[rng_() % 4];
                delayText = std::to_string(delay_);
            }
        }
        setenv("QWAX_ENV_DELAY", delayText.c_str(), 1);

        // 2.2 and 2.3 files, either value-change container.
        // A byte order other than the host's reverses the numbers of own
        // formulas and the words of the QZE offset table.
        const uint32_t orders[] = {qwaxgen::kHostOrder, qwaxgen::kReversedOrder, qwaxgen::kHalfSwapOrder};
        const uint32_t order = Chance(0.7) ? orders[0] : orders[1 + Pick(2)];
        reversed_ = order != qwaxgen::kHostOrder;
        ComputedFile f(static_cast<uint8_t>(8 + rng_() % 3), static_cast<uint8_t>(Chance(0.3) ? 2 : 3), order);
        file_ = &f;
        // QZE integers follow the reader's machine endian type (1 on this
        // platform: most significant byte first), whatever the file's order.
        endian_ = 1;
        // Now and then a wide var with many changes: computed values fill
        // more than one build slot.
        const bool big = Chance(0.03);
        const unsigned nr = 2 + static_cast<unsigned>(rng_() % 4);
        for (unsigned i = 0; i < nr; ++i) {
            const uint32_t id = 10 + i;
            const VarBits b = big && i == 0 ? VarBits{static_cast<int32_t>(600 + rng_() % 400), 0} : RandomBits();
            bits_[id] = b;
            f.Recorded(id, b.lbit, b.rbit);
            values_[id] = RandomChanges(b.Width(), glitches, big && i == 0 ? 2000 + static_cast<unsigned>(rng_() % 1000) : 0);
            f.Changes(id, values_[id]);
            recorded_.push_back(id);
        }
        const unsigned nc = 1 + static_cast<unsigned>(rng_() % 5);
        for (unsigned i = 0; i < nc; ++i) AddComputed(100 + i);
        if (damage_) f.Tamper([this](qwaxgen::File20& file) { Damage(file); });
        // Without any entry the file has no QZE area: the vars fall back to
        // their own formulas, which are empty, silently.
        if (qze_ && !has_entry_)
            for (auto& [id, m] : message_) m.clear();
        f.Open(Chance(0.5) ? VCCTNR_AVL : VCCTNR_FLEXIBLE);
        qwrRealObject* o = f.obj();
        ASSERT_NE(o, nullptr);
        if (!damage_) {
            ASSERT_EQ(o->IsThereQze() != 0, qze_ && has_entry_);
        }

        std::vector<int> list(computed_.begin(), computed_.end());
        for (const auto& [id, m] : middles_)
            if (Chance(0.3)) list.push_back(static_cast<int>(id));
        for (uint32_t id : recorded_)
            if (Chance(0.3)) list.push_back(static_cast<int>(id));
        std::shuffle(list.begin(), list.end(), rng_);
        qwrtest::CaptureStd cap;
        int loaded = 0;
        if (Chance(0.5)) {
            for (int id : list) loaded |= o->qwrAddToSignalList(id, nullptr, nullptr);
            loaded |= o->qwrLoadSignals();
        } else {
            loaded = o->qwrLoadSignalArray(static_cast<unsigned>(list.size()), list.data());
        }
        if (damage_) {
            // Every computed var and its expression, the listings of both
            // tables: whatever the damage, nothing more than refusals.
            for (uint32_t id : computed_) {
                (void)f.Walk(static_cast<int>(id));
                unsigned char* bytes = nullptr;
                unsigned length = 0;
                if (o->GetQzeExprByVarIdcode(static_cast<int>(id), bytes, length) == 0) {
                    ASSERT_NE(bytes, nullptr);
                    std::vector<EBCInfo*> items(length + 2, nullptr);
                    int count = 0;
                    (void)o->ParseOneQzeExpr(0, items.data(), bytes, length, count);
                    for (EBCInfo* e : items) qwrFree(e);
                }
            }
            o->PrintAllQzeOffset();
            o->PrintAllQzeExpr();
            cap.Stop();
            f.Close();
            setenv("QWAX_ENV_DELAY", "0", 1);
            return;
        }
        cap.Stop();
        ASSERT_EQ(loaded, 0) << cap.err();
        Compare(cap.err());
        if (::testing::Test::HasFatalFailure()) return;
        if (Chance(0.3)) {
            // Unloaded computed vars are evaluated again by the next load,
            // to the same values.
            std::vector<int> ids(computed_.begin(), computed_.end());
            if (Chance(0.5)) ids.insert(ids.end(), recorded_.begin(), recorded_.end());
            qwrtest::CaptureStd again;
            const qwaxRC unloaded = o->qwrUnloadSignals(ids.data(), static_cast<unsigned>(ids.size()));
            bool gone = true;
            for (uint32_t id : computed_) gone = gone && o->GetVarPtrByVarIdcode(static_cast<int>(id))->head_vc_mem_list == nullptr;
            loaded = o->qwrLoadSignalArray(static_cast<unsigned>(list.size()), list.data());
            again.Stop();
            ASSERT_EQ(unloaded, 0) << again.err();
            ASSERT_TRUE(gone);
            ASSERT_EQ(loaded, 0) << again.err();
            Compare(again.err());
        }
        f.Close();
        setenv("QWAX_ENV_DELAY", "0", 1);
    }

private:
    void Compare(const std::string& err) {
        for (uint32_t id : computed_) {
            SCOPED_TRACE("seed " + std::to_string(seed_) + " var " + std::to_string(id) + " " + text_[id]);
            const Expected& e = expected_[id];
            const std::vector<VC> got = file_->Walk(static_cast<int>(id));
            if (e.values) {
                ASSERT_EQ(got, e.vcs) << err.substr(0, 3000);
                if (Chance(0.3)) {
                    ASSERT_NO_FATAL_FAILURE(CheckWalks(id, e.vcs));
                }
            } else {
                ASSERT_TRUE(got.empty()) << err.substr(0, 3000);
            }
            if (!message_[id].empty()) {
                EXPECT_NE(err.find(message_[id]), std::string::npos) << message_[id] << "\n" << err.substr(0, 3000);
            }
        }
    }

    // The iterator's walks both ways, glitch steps, range and jumps over a
    // computed var's values, jumps inside the file's range. A delay may put
    // the last values past the file's end, where no jump lands: those vars
    // are left out.
    void CheckWalks(uint32_t id, const std::vector<VC>& vcs) {
        std::vector<qwrtest::VCChange> all;
        for (const VC& c : vcs) all.push_back(qwrtest::VCChange{c.t, c.v});
        uint64_t end = 10;
        for (const auto& [rid, w] : values_)
            for (const VC& c : w) end = std::max(end, c.t + 10);
        if (all.back().t > end) return;
        qwrRealObject* o = file_->obj();
        qwrtest::CheckWalks([&] { return o->qwrCreateVCTrvsHdl(static_cast<int>(id)); }, all,
                            static_cast<unsigned>(all.front().v.size()), 0, end, rng_);
    }

    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    uint32_t Pick(size_t n) { return static_cast<uint32_t>(rng_() % n); }

    VarBits RandomBits() {
        const int32_t w = Chance(0.35) ? 1 : static_cast<int32_t>(2 + rng_() % 8);
        const int32_t base = Chance(0.7) ? 0 : static_cast<int32_t>(rng_() % 4);
        if (Chance(0.3)) return VarBits{base, base + w - 1};
        return VarBits{base + w - 1, base};
    }

    // count: that many changes, 0 a random number (sometimes none).
    std::vector<VC> RandomChanges(unsigned width, bool glitches, unsigned count) {
        std::vector<VC> out;
        if (count == 0 && Chance(0.04)) return out;
        const unsigned n = count != 0 ? count : 1 + static_cast<unsigned>(rng_() % 30);
        uint64_t t = Chance(0.2) ? (uint64_t{1} << 32) - 1 - rng_() % 60 : rng_() % 20;
        for (unsigned i = 0; i < n; ++i) {
            Bits v(width);
            for (auto& b : v) b = static_cast<uint8_t>(Chance(0.75) ? rng_() % 2 : 2 + rng_() % 2);
            out.push_back(VC{t, v});
            t += glitches && Chance(0.15) ? 0 : 1 + rng_() % 6;
        }
        return out;
    }

    // A selection of a var of bits b: mostly inside and along the var's
    // direction, sometimes outside or against it.
    void RandomSelection(Leaf& l, const VarBits& b) {
        l.sel = Chance(0.5) ? 1 : 2;
        const int32_t lo = std::min(b.lbit, b.rbit), hi = std::max(b.lbit, b.rbit);
        auto bit = [&] { return lo + static_cast<int32_t>(rng_() % static_cast<uint32_t>(hi - lo + 1)); };
        int32_t a = bit(), c = l.sel == 1 ? a : bit();
        // Along the var: the first bit on the left bit's side.
        if ((b.lbit >= b.rbit) != (a >= c)) std::swap(a, c);
        if (Chance(0.04)) {
            if (a != c && Chance(0.5)) std::swap(a, c);  // against the var's direction
            else a = hi + 1 + static_cast<int32_t>(rng_() % 3);  // outside
            if (l.sel == 1) c = a;
        }
        l.first = a;
        l.last = c;
    }

    Leaf RandomLeaf(uint32_t self) {
        Leaf l;
        const double r = std::uniform_real_distribution<double>(0, 1)(rng_);
        std::vector<uint32_t> earlier;
        for (uint32_t c : computed_)
            if (c < self) earlier.push_back(c);
        if (r < 0.15 && !earlier.empty()) {
            l.id = earlier[Pick(earlier.size())];
            if (Chance(0.2)) RandomSelection(l, bits_[l.id]);
            return l;
        }
        if (r < 0.35 && next_middle_ < 100) {
            // A new middle var: for a recorded or earlier computed var (or
            // one bit of it), or for a middle var (one bit at most along a
            // chain).
            Middle m;
            const double s = std::uniform_real_distribution<double>(0, 1)(rng_);
            if (s < 0.2 && !middles_.empty()) {
                auto it = middles_.begin();
                std::advance(it, Pick(middles_.size()));
                m.source = it->first;
            } else {
                m.source = s < 0.4 && !earlier.empty() ? earlier[Pick(earlier.size())] : recorded_[Pick(recorded_.size())];
                const VarBits& b = bits_[m.source];
                if (Chance(0.5)) m.bit = std::min(b.lbit, b.rbit) + static_cast<int>(rng_() % b.Width());
            }
            const uint32_t id = next_middle_++;
            middles_[id] = m;
            file_->Middle(id, m.source, m.bit);
            l.id = id;
            return l;
        }
        l.id = recorded_[Pick(recorded_.size())];
        if (Chance(0.4)) RandomSelection(l, bits_[l.id]);
        return l;
    }

    int RandomOp(bool unary) {
        for (;;) {
            const int op = unary ? (Chance(0.5) ? kLNot : kLBuf) : kLAnd + static_cast<int>(rng_() % 5);
            if (!qze_ || !kQzeCodes[op].empty()) return op;
        }
    }

    void Tree(uint32_t self, int depth, std::vector<Tok>& out, unsigned& leaves, unsigned maxLeaves) {
        if (depth == 0 || leaves + 1 >= maxLeaves || Chance(0.3)) {
            out.push_back(Tok{true, 0, RandomLeaf(self)});
            ++leaves;
            return;
        }
        if (Chance(0.25)) {
            Tree(self, depth - 1, out, leaves, maxLeaves);
            out.push_back(Tok{false, RandomOp(true), {}});
            return;
        }
        Tree(self, depth - 1, out, leaves, maxLeaves);
        Tree(self, depth - 1, out, leaves, maxLeaves);
        out.push_back(Tok{false, RandomOp(false), {}});
    }

    std::vector<Tok> RandomExpression(uint32_t self) {
        std::vector<Tok> t;
        unsigned leaves = 0;
        const double r = std::uniform_real_distribution<double>(0, 1)(rng_);
        if (r < 0.05) {
            // Many operands in a row, up to the bound of 12 and one past it
            // (a table of 12 operands is 16 MiB: seldom).
            const unsigned wide[] = {8, 9, 13, 13, 13, 13, 13, 13, 13, 12};
            const unsigned n = wide[Pick(Chance(0.1) ? 10 : 9)];
            t.push_back(Tok{true, 0, RandomLeaf(self)});
            for (unsigned i = 1; i < n; ++i) {
                t.push_back(Tok{true, 0, RandomLeaf(self)});
                t.push_back(Tok{false, RandomOp(false), {}});
            }
        } else if (r < 0.09) {
            // A long unary chain around the item bound.
            Tree(self, 2, t, leaves, 3);
            const unsigned want = 96 + Pick(8);
            while (t.size() < want) t.push_back(Tok{false, kLNot, {}});
        } else {
            Tree(self, 1 + static_cast<int>(rng_() % 4), t, leaves, 7);
        }
        return t;
    }

    static std::string Text(const std::vector<Tok>& toks) {
        static const char* names[] = {"not", "buf", "and", "nand", "or", "nor", "xnor"};
        std::string s;
        for (const Tok& t : toks) {
            if (!t.leaf) {
                s += std::string(names[t.op]) + " ";
                continue;
            }
            s += std::to_string(t.l.id);
            if (t.l.sel) s += "[" + std::to_string(t.l.first) + ":" + std::to_string(t.l.last) + "]";
            s += " ";
        }
        return s;
    }

    // ---- bytes ----

    Bytes OwnBytes(const std::vector<Tok>& toks, std::string* refused) {
        Formula f(reversed_);
        unsigned raw = 0, peak = 0;
        for (const Tok& t : toks) {
            if (t.leaf) {
                f.var(t.l.id);
                if (t.l.sel == 1) f.num(static_cast<uint32_t>(t.l.first)).op(72);
                if (t.l.sel == 2) f.num(static_cast<uint32_t>(t.l.first)).num(static_cast<uint32_t>(t.l.last)).op(73);
                peak = std::max(peak, raw + 1 + static_cast<unsigned>(t.l.sel));
                ++raw;
            } else {
                const auto& codes = kOwnCodes[t.op];
                f.op(codes[Pick(codes.size())]);
                peak = std::max(peak, ++raw);
            }
        }
        if (peak > 100) *refused = "more than 100 items";
        Bytes b = f.bytes();
        if (refused->empty() && Chance(0.1)) {
            switch (rng_() % 5) {
                case 0: b.push_back(74); *refused = "analyzer won't produce aggrgate operator"; break;
                case 1: {
                    const uint8_t bad[] = {0x50, 2, 65, 77, 0x7F, 0};
                    const uint8_t c = bad[Pick(6)];
                    b.push_back(c);
                    char m[64];
                    std::snprintf(m, sizeof m, "unsupport operator %x!!", c);
                    *refused = m;
                    break;
                }
                case 2: b.insert(b.begin(), {0x80, 5}); *refused = "invalid operand"; break;
                case 3: b.insert(b.begin(), 72); *refused = "selection without its operands"; break;
                case 4:
                    // An operand cut short (counted first when the items are full).
                    b.push_back(0x83);
                    b.push_back(1);
                    *refused = raw >= 100 ? "more than 100 items" : "invalid operand";
                    break;
            }
        }
        return b;
    }

    Bytes QzeBytes(const std::vector<Tok>& toks, std::string* refused) {
        QzeWriter w(endian_);
        for (const Tok& t : toks) {
            if (t.leaf) {
                w.signal(t.l.id);
                if (t.l.sel) w.const_int(t.l.first).const_int(t.l.last).op(78);
            } else {
                const auto& codes = kQzeCodes[t.op];
                w.op(codes[Pick(codes.size())]);
            }
            if (Chance(0.05)) w.op(76);  // a slice leaves the items as they are
        }
        if (toks.size() > 100) *refused = "more than 100 items";
        if (refused->empty() && Chance(0.12)) {
            switch (rng_() % 4) {
                case 0: {
                    // A concatenation has no operation.
                    QzeWriter c(endian_);
                    c.signal(recorded_[0]).signal(recorded_[1]).const_int(2).op(48).end();
                    *refused = "Invalid item type(3)";
                    return c.bytes();
                }
                case 1:
                    // Constants other than integers leave an empty item.
                    switch (rng_() % 8) {
                        case 0: w.const_uint(static_cast<uint32_t>(rng_())); break;
                        case 1: w.const_float(1.25f); break;
                        case 2: w.const_byte(0x84, static_cast<uint8_t>(rng_())); break;
                        case 3: w.const_byte(0xA4, static_cast<uint8_t>(rng_())); break;
                        case 4: w.const64(0x8C, rng_()); break;
                        case 5: w.const64(0xAC, rng_()); break;
                        case 6: w.const64(0x94, rng_()); break;
                        default: w.const_logic(Bytes(rng_() % 6, 1)); break;
                    }
                    *refused = "Failed to evaluate var";
                    break;
                case 2: {
                    const uint16_t bad[] = {52, 23, 16, 300, 78 + 1, 198};
                    w.op(bad[Pick(6)]);
                    *refused = "ProcessOneQzeOperator(): Unsupported";
                    break;
                }
                case 3: {
                    w.end();
                    Bytes b = w.bytes();
                    b.resize(b.size() - 1 - Pick(std::min<size_t>(b.size() - 1, 3)));
                    *refused = "Parsing error";
                    return b;
                }
            }
        }
        Chance(0.5) ? w.end() : w.op(1);
        return w.bytes();
    }

    // ---- damage ----

    void Damage(qwaxgen::File20& file) {
        using qwaxgen::hdr_close::chain_uoff, qwaxgen::hdr_close::qze_file_uoff, qwaxgen::hdr_close::qze_table_file_uoff;
        qwaxgen::Part& c = file.header().close();
        const uint64_t expr = c.get(qze_file_uoff), table = c.get(qze_table_file_uoff), chain = c.get(chain_uoff);
        if (expr == 0 || table < expr || chain < table) return;
        const uint32_t order = file.order();
        const uint64_t entries = (chain - table) / 8;
        auto nearOrFar = [&](uint64_t at) -> uint64_t {
            switch (rng_() % 5) {
                case 0: return at + 1 + rng_() % 16;
                case 1: return at > 16 ? at - 1 - rng_() % 16 : 0;
                case 2: return uint64_t{1} << (32 + rng_() % 31);
                case 3: return rng_() % (chain + 64);
                default: return chain + rng_() % 4096;
            }
        };
        for (unsigned k = 1 + static_cast<unsigned>(rng_() % 3); k > 0; --k) {
            switch (rng_() % 7) {
                case 0:
                case 1:
                    // Bytes of the expressions or the table.
                    if (chain > expr) file.patch(expr + rng_() % (chain - expr), {static_cast<uint8_t>(rng_())});
                    break;
                case 2:
                    // An entry's start: out of order, past the area, far away.
                    if (entries > 0) {
                        const uint32_t v = rng_() % 3 == 0 ? 0xFFFFFFFFu - static_cast<uint32_t>(rng_() % 4)
                                                          : static_cast<uint32_t>(rng_() % (table - expr + 80000));
                        file.patch(table + 8 * (rng_() % entries) + 4, qwaxgen::EncodeWord(v, order));
                    }
                    break;
                case 3:
                    // An entry's idcode: another var's, or one nobody has.
                    if (entries > 0) {
                        const uint32_t v = rng_() % 2 ? 100 + static_cast<uint32_t>(rng_() % 5) : static_cast<uint32_t>(rng_());
                        file.patch(table + 8 * (rng_() % entries), qwaxgen::EncodeWord(v, order));
                    }
                    break;
                case 4: c.set(qze_table_file_uoff, nearOrFar(table)); break;
                case 5: c.set(qze_file_uoff, nearOrFar(expr)); break;
                default:
                    // The table ends where the chain area begins.
                    if (rng_() % 4 == 0) c.set(chain_uoff, nearOrFar(chain));
                    break;
            }
        }
    }

    // ---- the model ----

    // The var and bits an operand reads after middle vars are resolved;
    // false when it reaches a computed var the model refuses.
    struct Resolved {
        uint32_t id;
        int sel;
        int32_t first, last;
    };
    Resolved Resolve(const Leaf& l) {
        Resolved r{l.id, l.sel, l.first, l.last};
        while (middles_.count(r.id)) {
            const Middle& m = middles_[r.id];
            r.id = m.source;
            if (m.bit >= 0) {
                r.sel = 1;
                r.first = r.last = m.bit;
            }
        }
        return r;
    }

    void AddComputed(uint32_t id) {
        const std::vector<Tok> toks = RandomExpression(id);
        text_[id] = Text(toks);
        // The var's width: mostly the expression's (its last operand's).
        unsigned w = 1;
        for (auto it = toks.rbegin(); it != toks.rend(); ++it)
            if (it->leaf) {
                const Resolved r = Resolve(it->l);
                w = r.sel ? static_cast<unsigned>(std::abs(r.first - r.last) + 1) : bits_[r.id].Width();
                break;
            }
        const VarBits vb = Chance(0.75) ? VarBits{static_cast<int32_t>(w - 1), 0} : RandomBits();
        bits_[id] = vb;
        std::string refused;
        const Bytes bytes = qze_ ? QzeBytes(toks, &refused) : OwnBytes(toks, &refused);
        bool noEntry = qze_ && Chance(0.04);
        if (noEntry) refused = "Failed to get offset of var(" + std::to_string(id) + ")";
        if (!noEntry && qze_) has_entry_ = true;
        file_->Computed(id, qze_ ? Bytes{} : bytes, vb.lbit, vb.rbit);
        if (qze_ && !noEntry) file_->Qze(static_cast<int32_t>(id), bytes);
        computed_.push_back(id);
        if (!refused.empty()) {
            expected_[id] = Expected{};
            message_[id] = refused;
            return;
        }
        expected_[id] = Model(id, toks);
    }

    Expected Model(uint32_t id, const std::vector<Tok>& toks) {
        struct Operand {
            const std::vector<VC>* src;
            unsigned offset, width;
            size_t next = 0;
            Bits cur;
        };
        std::vector<Operand> ops;
        bool nested = false;  // a computed operand refused or without values
        bool outside = false;
        for (const Tok& t : toks) {
            if (!t.leaf) continue;
            const Resolved r = Resolve(t.l);
            const VarBits& b = bits_[r.id];
            Operand o{nullptr, 0, b.Width(), 0, {}};
            if (r.sel) {
                const bool down = b.lbit >= b.rbit;
                const bool along = down ? r.first >= r.last : r.first <= r.last;
                if (!b.Has(r.first) || !b.Has(r.last) || !along) outside = true;
                o.offset = static_cast<unsigned>(std::abs(r.first - b.lbit));
                o.width = static_cast<unsigned>(std::abs(r.first - r.last) + 1);
            }
            if (expected_.count(r.id)) {
                if (!expected_[r.id].values) nested = true;
                o.src = &expected_[r.id].vcs;
            } else {
                o.src = &values_[r.id];
            }
            ops.push_back(o);
        }
        if (nested) return Expected{};
        if (outside) {
            message_[id] = "are outside var(";
            return Expected{};
        }
        if (ops.size() > 12) {
            message_[id] = "more than the 12 a table is built for";
            return Expected{};
        }
        for (const Operand& o : ops)
            if (o.src->empty()) return Expected{};
        const unsigned W = ops.back().width;
        const unsigned varWidth = bits_[id].Width();
        Expected e;
        e.values = true;
        for (Operand& o : ops) o.cur.assign(o.width, 2);
        Bits prev(W, 5);
        std::vector<uint8_t> stack;
        for (;;) {
            bool any = false;
            uint64_t t = 0;
            for (const Operand& o : ops)
                if (o.next < o.src->size() && (!any || (*o.src)[o.next].t < t)) {
                    t = (*o.src)[o.next].t;
                    any = true;
                }
            if (!any) break;
            for (Operand& o : ops)
                if (o.next < o.src->size() && (*o.src)[o.next].t == t) {
                    const Bits& v = (*o.src)[o.next].v;
                    o.cur.assign(v.begin() + o.offset, v.begin() + o.offset + o.width);
                    ++o.next;
                }
            Bits res(W);
            for (unsigned i = 0; i < W; ++i) {
                stack.clear();
                size_t k = 0;
                for (const Tok& tok : toks) {
                    if (tok.leaf) {
                        const Operand& o = ops[k++];
                        stack.push_back(i < o.width ? o.cur[i] : 2);  // bits an operand lacks read as X
                    } else if (Unary(tok.op)) {
                        stack.back() = Apply(tok.op, stack.back(), 0);
                    } else {
                        const uint8_t b = stack.back();
                        stack.pop_back();
                        stack.back() = Apply(tok.op, stack.back(), b);
                    }
                }
                res[i] = stack.back();
            }
            if (res != prev) {
                Bits out(varWidth, 2);
                std::copy_n(res.begin(), std::min(W, varWidth), out.begin());
                e.vcs.push_back(VC{t + delay_, out});
                prev = res;
            }
        }
        return e;
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    bool damage_ = false;
    bool reversed_ = false;
    bool qze_ = false;
    bool has_entry_ = false;
    int endian_ = 1;
    uint32_t delay_ = 0;
    uint32_t next_middle_ = 40;
    ComputedFile* file_ = nullptr;
    std::map<uint32_t, VarBits> bits_;
    std::map<uint32_t, std::vector<VC>> values_;
    std::map<uint32_t, Middle> middles_;
    std::map<uint32_t, Expected> expected_;
    std::map<uint32_t, std::string> message_, text_;
    std::vector<uint32_t> recorded_, computed_;
};

// ---- the QZE parser ------------------------------------------------------------------------

// An item as the parse leaves it in the caller's array.
struct PItem {
    bool present = false;
    uint32_t kind = 0, value = 0, extra1 = 0, extra2 = 0;
    bool operator==(const PItem& o) const {
        return present == o.present && (!present || (kind == o.kind && value == o.value && extra1 == o.extra1 &&
                                                     extra2 == o.extra2));
    }
};

struct PResult {
    int rc = 0;
    int count = 0;
    std::vector<PItem> items;
};

// The parse of a QZE string read from its byte layout: items in postfix
// order, constants other than integers leaving an empty slot, slices
// dropped, bus-range reads folding their three operands, an end operator
// whose string must end one byte after its first byte. print: the listing,
// which builds nothing and so refuses only what the layout refuses.
PResult ModelQze(const Bytes& b, size_t length, bool big, bool print) {
    PResult r;
    r.items.assign(length + 2, PItem{});
    auto u32 = [&](size_t p) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t{b[p + i]} << (big ? 24 - 8 * i : 8 * i);
        return v;
    };
    auto fail = [&] {
        r.rc = -1;
        return r;
    };
    size_t pos = 0;
    int index = 0;
    for (;;) {
        if (pos >= length) return fail();
        const unsigned cls = b[pos] >> 6;
        if (cls <= 1) {
            if (length - pos < 4) return fail();
            if (!print) r.items[index] = PItem{true, 1, u32(pos), 0, 0};
            pos += 4;
            ++index;
            continue;
        }
        if (cls == 2) {
            const uint8_t type = b[pos];
            size_t size = 0;
            switch (type) {
                case 0x84: case 0xA4: size = 1; break;
                case 0x80: case 0x88: case 0x90: case 0xA8: size = 4; break;
                case 0x8C: case 0x94: case 0xAC: size = 8; break;
                default: return fail();
            }
            if (length - pos - 1 < size) return fail();
            if (type == 0x80) {
                const uint32_t n = u32(pos + 1);
                if (length - pos - 5 < n) return fail();
                size += n;
            }
            if (type == 0xA8 && !print) r.items[index] = PItem{true, 3, u32(pos + 1), 0, 0};
            pos += 1 + size;
            ++index;
            continue;
        }
        if (length - pos < 2) return fail();
        const uint32_t code = (big ? (uint32_t{b[pos]} << 8 | b[pos + 1]) : (uint32_t{b[pos + 1]} << 8 | b[pos])) & 0x3FFF;
        if (code == 0 || code == 1) {
            if (!print) r.items[index] = PItem{true, 0, code, 0, 0};
            if (pos + 2 != length) return fail();
            r.count = index;
            return r;
        }
        pos += 2;
        if (print) {
            ++index;
            continue;
        }
        switch (code) {
            case 18: case 22: case 33: case 20: case 37: case 21: case 31: case 32: case 34: case 48:
                r.items[index++] = PItem{true, 0, code, 0, 0};
                break;
            case 76: break;
            case 78: {
                const int at = index - 3;
                if (at < 0 || !r.items[at].present || !r.items[at + 1].present || !r.items[at + 2].present) return fail();
                r.items[at].kind = 2;
                r.items[at].extra1 = r.items[at + 1].value;
                r.items[at].extra2 = r.items[at + 2].value;
                r.items[at + 1] = r.items[at + 2] = PItem{};
                index = at + 1;
                break;
            }
            default: return fail();
        }
    }
}

// A random QZE string: signals, constants of every type, operators the
// parser builds, slices, bus-range reads, concatenations, unsupported and
// unnamed codes, then an end operator; damaged half of the time.
Bytes RandomQze(std::mt19937_64& rng, int endian) {
    QzeWriter w(endian);
    const unsigned n = static_cast<unsigned>(rng() % 12);
    const uint16_t ops[] = {18, 22, 33, 20, 37, 21, 31, 32, 34, 48, 76, 78, 78, 52, 16, 198, 199, 0x3FFF};
    for (unsigned i = 0; i < n; ++i) {
        switch (rng() % 6) {
            case 0: case 1: w.signal(static_cast<uint32_t>(rng() % 2 ? rng() % 200 : rng() & 0x3FFFFFFF)); break;
            case 2: w.const_int(static_cast<int32_t>(rng() % 2 ? rng() % 16 : rng())); break;
            case 3:
                switch (rng() % 8) {
                    case 0: w.const_uint(static_cast<uint32_t>(rng())); break;
                    case 1: w.const_float(0.5f); break;
                    case 2: w.const_byte(0x84, static_cast<uint8_t>(rng())); break;
                    case 3: w.const_byte(0xA4, static_cast<uint8_t>(rng())); break;
                    case 4: w.const64(0x8C, rng()); break;
                    case 5: w.const64(0xAC, rng()); break;
                    case 6: w.const64(0x94, rng()); break;
                    default: w.const_logic(Bytes(rng() % 5, 2)); break;
                }
                break;
            default: w.op(ops[rng() % (sizeof ops / sizeof ops[0])]); break;
        }
    }
    rng() % 2 ? w.end() : w.op(1);
    Bytes b = w.bytes();
    if (rng() % 2) {
        switch (rng() % 5) {
            case 0: b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            case 1: b.resize(rng() % b.size()); break;
            case 2: for (unsigned k = 1 + rng() % 4; k > 0; --k) b.push_back(static_cast<uint8_t>(rng())); break;
            case 3: b.insert(b.begin() + static_cast<long>(rng() % (b.size() + 1)), static_cast<uint8_t>(rng())); break;
            default: for (auto& x : b) x = static_cast<uint8_t>(rng()); break;
        }
    }
    return b;
}

// Random QZE strings in both machine endian types, built and printed: the
// result, the item count and every slot of the caller's array are those the
// byte layout gives.
TEST(RandomFormula, QzeParserAgainstTheByteLayout) {
    ComputedFile f(8);
    f.Recorded(10);
    f.Changes(10, {VC{1, {1}}});
    f.Open();
    qwrRealObject* o = f.obj();
    const uint64_t rounds = Rounds(60) * 3, first = FirstSeed();
    std::mt19937_64 rng(first * 7919);
    unsigned parsed = 0;
    for (uint64_t round = 0; round < rounds; ++round) {
        const int endian = rng() % 4 == 0 ? 2 : 1;
        o->data20->machine_endian_type = static_cast<uint8_t>(endian);
        Bytes b = RandomQze(rng, endian);
        // The length given may also differ from the bytes there.
        size_t length = b.size();
        if (rng() % 8 == 0 && length > 0) length -= 1 + rng() % length;
        const char print = rng() % 4 == 0 ? 1 : 0;
        std::vector<unsigned char> copy(b.begin(), b.begin() + static_cast<long>(length));
        copy.reserve(1);  // an empty string still has an address
        std::vector<EBCInfo*> items(length + 2, nullptr);
        int count = -7;
        qwrtest::CaptureStd cap;
        const qwaxRC rc = o->ParseOneQzeExpr(print, print ? nullptr : items.data(), copy.data(),
                                             static_cast<unsigned>(length), count);
        cap.Stop();
        const PResult want = ModelQze(b, length, endian == 1, print != 0);
        SCOPED_TRACE("round " + std::to_string(round) + " length " + std::to_string(length));
        ASSERT_EQ(rc, want.rc) << cap.err();
        if (print) {
            ASSERT_GE(cap.err().size(), 50u);
            EXPECT_EQ(cap.err().substr(cap.err().size() - 50), "=================================================\n");
        }
        if (rc == 0 && !print) {
            ++parsed;
            ASSERT_EQ(count, want.count);
            for (size_t i = 0; i < items.size(); ++i) {
                PItem got;
                if (items[i] != nullptr)
                    got = PItem{true, items[i]->kind, items[i]->value, items[i]->extra1, items[i]->extra2};
                ASSERT_EQ(got, want.items[i]) << "slot " << i;
            }
        }
        if (rc != 0 && !print) {
            EXPECT_FALSE(cap.err().empty()) << "a refusal says why";
        }
        for (EBCInfo* e : items) qwrFree(e);
    }
    EXPECT_GT(parsed, rounds / 20) << "the strings mostly parse";
}

// ---- a var's own formula ----------------------------------------------------------------------

struct FItem {
    int kind, idcode, left, right;
    evalOpFn op;
    bool operator==(const FItem& o) const {
        return kind == o.kind && idcode == o.idcode && op == o.op &&
               (kind != QWR_EVAL_SELECTION || (left == o.left && right == o.right));
    }
};

// The parse of a var's own formula from its byte layout. A selection folds
// the plain operands before it (the reader refuses anything else there).
int ModelOwn(const Bytes& b, bool reverse, std::vector<FItem>& items, int* lastOp) {
    items.clear();
    *lastOp = -1;
    for (size_t pos = 0; pos < b.size();) {
        const uint8_t c = b[pos];
        if (c & 0x80) {
            const unsigned w = (c & 3) == 1 ? 1 : (c & 3) == 2 ? 2 : (c & 3) == 3 ? 4 : 0;
            if (w == 0 || b.size() - pos - 1 < w || items.size() >= 100) return -1;
            uint32_t x = 0;
            for (unsigned i = 0; i < w; ++i) x = reverse ? (x << 8 | b[pos + 1 + i]) : (x | uint32_t{b[pos + 1 + i]} << (8 * i));
            items.push_back(FItem{QWR_EVAL_VAR, static_cast<int>(x), 0, 0, nullptr});
            pos += 1 + w;
            continue;
        }
        ++pos;
        if (c == 72 || c == 73) {
            const size_t take = c == 72 ? 2 : 3;
            if (items.size() < take) return -1;
            for (size_t k = items.size() - take; k < items.size(); ++k)
                if (items[k].kind != QWR_EVAL_VAR) return -1;
            FItem& s = items[items.size() - take];
            s.kind = QWR_EVAL_SELECTION;
            s.left = items[items.size() - take + 1].idcode;
            s.right = items.back().idcode;
            items.resize(items.size() - take + 1);
            continue;
        }
        evalOpFn op = nullptr;
        switch (c) {
            case 1: case 76: op = evalOpNot; break;
            case 75: op = evalOpBuf; break;
            case 66: case 70: op = evalOpAnd; break;
            case 67: op = evalOpNand; break;
            case 68: op = evalOpOr; break;
            case 69: op = evalOpNor; break;
            case 71: op = evalOpXnor; break;
            default: return -1;
        }
        if (items.size() >= 100) return -1;
        *lastOp = static_cast<int>(items.size());
        items.push_back(FItem{QWR_EVAL_OPERATOR, c, 0, 0, op});
    }
    return 0;
}

TEST(RandomFormula, OwnFormulaParserAgainstTheByteLayout) {
    const uint64_t rounds = Rounds(60) * 3, first = FirstSeed();
    std::mt19937_64 rng(first * 104729);
    const uint8_t codes[] = {1, 76, 75, 66, 70, 67, 68, 69, 71, 72, 73, 72, 73, 74, 0x50, 0, 77};
    unsigned parsed = 0;
    for (uint64_t round = 0; round < rounds; ++round) {
        Bytes b;
        const unsigned n = static_cast<unsigned>(rng() % (rng() % 16 == 0 ? 120 : 14));
        for (unsigned i = 0; i < n; ++i) {
            if (rng() % 2) {
                const unsigned wc = rng() % 16 == 0 ? 0 : 1 + rng() % 3;
                b.push_back(static_cast<uint8_t>(0x80 | (rng() % 32) << 2 | wc));
                for (unsigned k = 0; k < (wc == 3 ? 4u : wc); ++k) b.push_back(static_cast<uint8_t>(rng()));
            } else {
                b.push_back(codes[rng() % sizeof codes]);
            }
        }
        if (rng() % 4 == 0 && !b.empty()) b.resize(rng() % b.size());  // cut short
        b.reserve(1);  // an empty formula still has an address
        const bool reverse = rng() % 2 != 0;
        std::vector<qwrEvalItem> items(QWR_EVAL_MAX_ITEMS);
        int count = -1, lastOp = -2;
        qwrtest::CaptureStd cap;
        const int rc = evalParseFormula(b.data(), static_cast<unsigned>(b.size()), reverse, items.data(), &count, &lastOp);
        cap.Stop();
        std::vector<FItem> want;
        int wantLast = -1;
        const int wantRc = ModelOwn(b, reverse, want, &wantLast);
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(rc, wantRc) << cap.err() << testing::PrintToString(b);
        if (rc != 0) {
            EXPECT_FALSE(cap.err().empty());
            continue;
        }
        ++parsed;
        ASSERT_EQ(count, static_cast<int>(want.size()));
        EXPECT_EQ(lastOp, wantLast);
        for (int k = 0; k < count; ++k) {
            const qwrEvalItem& e = items[static_cast<size_t>(k)];
            ASSERT_EQ((FItem{e.kind, e.idcode, e.left, e.right, e.op}), want[static_cast<size_t>(k)]) << "item " << k;
        }
    }
    EXPECT_GT(parsed, rounds / 20);
}

TEST(RandomFormula, ComputedVarsFollowTheirExpressions) {
    const uint64_t rounds = Rounds(60), first = FirstSeed();
    for (uint64_t s = first; s < first + rounds; ++s) {
        FormulaRound r(s, false);
        r.Run();
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(RandomFormula, DamagedQzeAreasAreRefusedSafely) {
    const uint64_t rounds = Rounds(60) / 2, first = FirstSeed();
    for (uint64_t s = first; s < first + rounds; ++s) {
        FormulaRound r(s * 31 + 7, true);
        r.Run();
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// ---- value changes inserted by a client -------------------------------------------------------

// Random value changes inserted into computed vars of random widths, the
// vars taking turns over the seven build slots (evictions), with equal
// times, jumps past 2^32 and far beyond, slot hints that are right, stale
// or out of range, flushes in between: each var walks exactly what was
// inserted for it.
TEST(RandomFormula, InsertedValuesWalkAsInserted) {
    const uint64_t rounds = Rounds(60) / 4 + 1, first = FirstSeed();
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed * 2654435761u);
        ComputedFile f(static_cast<uint8_t>(8 + rng() % 3));
        const unsigned n = 1 + static_cast<unsigned>(rng() % 12);
        std::map<int, unsigned> width;
        for (unsigned i = 1; i <= n; ++i) {
            // Mostly narrow; now and then wide enough to fill a slot soon.
            const unsigned w = rng() % 10 == 0 ? 2000 + static_cast<unsigned>(rng() % 2000) : 1 + static_cast<unsigned>(rng() % 40);
            width[static_cast<int>(i)] = w;
            f.Computed(i, {}, static_cast<int32_t>(w - 1), 0);
        }
        f.Recorded(100);
        f.Open();
        qwrRealObject* o = f.obj();
        std::map<int, std::vector<VC>> want;
        std::map<int, uint64_t> now;
        std::map<int, unsigned short> hint;
        for (unsigned i = 1; i <= n; ++i) now[static_cast<int>(i)] = rng() % 100;
        const unsigned inserts = 200 + static_cast<unsigned>(rng() % 3000);
        for (unsigned k = 0; k < inserts; ++k) {
            const int id = 1 + static_cast<int>(rng() % n);
            uint64_t& t = now[id];
            switch (rng() % 20) {
                case 0: {
                    // To just below the next multiple of 2^32.
                    const uint64_t next = ((t >> 32) + 1) * (uint64_t{1} << 32) - 1 - rng() % 3;
                    t = std::max(t, next);
                    break;
                }
                case 1: t += uint64_t{1} << (33 + rng() % 20); break;                          // far on
                case 2: case 3: break;                                                          // the same time
                default: t += 1 + rng() % 50; break;
            }
            Bits v(width[id]);
            for (auto& b : v) b = static_cast<uint8_t>(rng() % 4);
            qwaxXTag x = X(t);
            qwaxRC rc;
            if (rng() % 2) {
                unsigned short& h = hint[id];
                if (rng() % 10 == 0) h = static_cast<unsigned short>(rng() % 2 ? rng() % 7 : 1000 + rng() % 60000);
                rc = o->qwrInsertComputedVC(id, &x, v.data(), h);
            } else {
                rc = o->qwrInsertComputedVC(id, &x, v.data());
            }
            ASSERT_EQ(rc, 0) << "insert " << k << " var " << id << " at " << t;
            want[id].push_back(VC{t, v});
            if (rng() % 500 == 0) {
                ASSERT_EQ(o->FlushRemainedComputedVC(), 0);
            }
        }
        ASSERT_EQ(o->FlushRemainedComputedVC(), 0);
        for (unsigned i = 1; i <= n; ++i) {
            const int id = static_cast<int>(i);
            ASSERT_EQ(f.Walk(id), want[id]) << "var " << id << " of " << width[id] << " bits";
            if (want[id].empty()) continue;
            // Backward too, and step by step over equal times (the values
            // lie past the file's end: no jumps).
            std::vector<qwrtest::VCChange> all;
            for (const VC& c : want[id]) all.push_back(qwrtest::VCChange{c.t, c.v});
            for (int pass = 0; pass < 2; ++pass) {
                qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(id);
                ASSERT_NE(h, nullptr);
                if (pass == 0) {
                    qwrtest::CheckBothWays(h, width[id], all);
                } else {
                    qwrtest::CheckGlitchSteps(h, width[id], all);
                }
                h->qwrFree();
                ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "var " << id;
            }
        }
    }
}

}  // namespace
