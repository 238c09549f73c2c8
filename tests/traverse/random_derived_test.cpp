// Random waveforms against a plain model of the signals the reader builds
// from others. Each round makes a small dump from a seed (one-bit members,
// 2- and 4-state buses, several changes of a signal at one time, times that
// may start near or past 2^32), writes it with qwaxgen in a format version,
// byte order, compression method and session cut drawn from the seed, opens
// it over the AVL or the flexible value-change container, loads it and
// builds from it:
//  - a formed bus over a random choice of the one-bit signals (random order,
//    sometimes a placeholder member);
//  - bit ranges of the buses, as split var handles loaded through the split
//    signal list and as packed member handles by position;
//  - bit ranges of the formed bus (split var handles of a dynamic var).
// A second kind of round writes a computed-type file of recorded vars and
// computed vars whose formulas are bitwise operations of two of them.
// Every one is walked forward and backward, counted per time and jumped
// into, and compared with a model made from what the writer recorded.
//
// QWR_RANDOM_DERIVED_ROUNDS raises the number of rounds,
// QWR_RANDOM_DERIVED_SEED moves the first seed (a failure names its seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "file/qwrVar.h"
#include "load/computed_file.h"
#include "sys/settings.h"
#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using Change = qwrtest::VCChange;

constexpr int kPlaceholder = 0x7FFFFFFD;

using qwrtest::CheckWalks, qwrtest::EnvNumber, qwrtest::Tag, qwrtest::Time;
using qwrtest::Closer;

// A random dump: 2-6 one-bit signals, then 1-3 buses (some 2-state, some
// with x and z bits), 0-40 times, each signal changing at a time with some
// chance, sometimes two or three times at once.
std::string MakeDump(std::mt19937_64& rng, unsigned& scalars) {
    auto pick = [&](uint64_t n) { return static_cast<uint64_t>(rng() % n); };
    scalars = 2 + static_cast<unsigned>(pick(5));
    const unsigned nsig = scalars + 1 + static_cast<unsigned>(pick(3));
    std::vector<unsigned> widths(nsig, 1);
    std::vector<bool> two_state(nsig, false);
    std::string text = "$timescale 1ns $end\n$scope module top $end\n";
    for (unsigned i = 0; i < nsig; ++i) {
        const std::string code = "s" + std::to_string(i);
        if (i < scalars) {
            text += "$var wire 1 " + code + " w" + code + " $end\n";
            continue;
        }
        widths[i] = pick(6) == 0 ? 33 + static_cast<unsigned>(pick(60)) : 2 + static_cast<unsigned>(pick(20));
        two_state[i] = pick(2) == 0;
        text += "$var reg " + std::to_string(widths[i]) + " " + code + " b" + code + " $end\n";
    }
    text += "$upscope $end\n$enddefinitions $end\n";
    auto value = [&](unsigned i) {
        const std::string code = "s" + std::to_string(i);
        if (i < scalars) return std::string(1, "01xz"[pick(6) < 5 ? pick(2) : 2 + pick(2)]) + code;
        std::string b = "b";
        for (unsigned k = 0; k < widths[i]; ++k) b += (two_state[i] || pick(6) != 0) ? "01"[pick(2)] : "xz"[pick(2)];
        return b + " " + code;
    };
    static const uint64_t bases[] = {0, 7, (uint64_t{1} << 32) - 200, (uint64_t{1} << 32) + 5};
    uint64_t t = bases[pick(4)];
    const unsigned ntimes = static_cast<unsigned>(pick(41));
    const unsigned chance = 1 + static_cast<unsigned>(pick(3));  // of 4
    for (unsigned k = 0; k < ntimes; ++k) {
        text += "#" + std::to_string(t) + "\n";
        for (unsigned i = 0; i < nsig; ++i) {
            if (pick(4) >= chance) continue;
            const unsigned repeat = pick(5) == 0 ? 2 + static_cast<unsigned>(pick(2)) : 1;
            for (unsigned r = 0; r < repeat; ++r) text += value(i) + "\n";
        }
        t += pick(10) == 0 ? 70000 + pick(100000) : 1 + pick(30);
    }
    if (pick(2) == 0 || ntimes == 0) text += "#" + std::to_string(t + pick(50)) + "\n";
    return text;
}

// The model of one signal: its changes in order.
struct Model : qwrtest::ChangeLookup<std::vector<Change>> {
    bool glitch_from(uint64_t t) const {
        for (size_t k = 1; k < all.size(); ++k)
            if (all[k].t >= t && all[k].t == all[k - 1].t) return true;
        return false;
    }
};

// The bus formed over one-bit members (null: a placeholder, value 4): from
// the latest first change of the members on, a change at every time any
// member changes. A member that changes k times at one time makes k bus
// changes there; the members' changes at one time line up from the last:
// the bus's last change at a time holds every member's last value, the one
// before it each member's value before its last (or its first at that time
// when it has no more), and so on.
Model FormBus(const std::vector<const Model*>& members) {
    Model out;
    uint64_t from = 0;
    std::vector<uint64_t> times;
    for (const Model* m : members) {
        if (m == nullptr) continue;
        if (m->all.empty()) return out;
        from = std::max(from, m->all.front().t);
        for (const Change& c : m->all) times.push_back(c.t);
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    for (uint64_t t : times) {
        if (t < from) continue;
        int most = 1;
        for (const Model* m : members)
            if (m != nullptr) most = std::max(most, m->count_at(t));
        for (int j = most - 1; j >= 0; --j) {
            std::vector<uint8_t> v;
            for (const Model* m : members) {
                if (m == nullptr) {
                    v.push_back(4);
                    continue;
                }
                const int64_t last = m->floor(t);
                const int here = m->count_at(t);
                const int64_t k = here == 0 ? last : last - std::min<int64_t>(j, here - 1);
                v.push_back(m->all[static_cast<size_t>(k)].v[0]);
            }
            out.all.push_back(Change{t, std::move(v)});
        }
    }
    return out;
}

class Round {
public:
    explicit Round(uint64_t seed) : seed_(seed), rng_(seed) {
        const std::string text = MakeDump(rng_, scalars_);
        std::string err;
        parsed_ = qwaxgen::ParseVcd(text, dump_, err);
        EXPECT_TRUE(parsed_) << err << "\n" << text;
        form_ = qwrtest::DumpForm::Draw(rng_, 30);
        avl_ = form_.old() || rng_() % 2 == 0;
        for (const qwaxgen::VcdSignal& s : dump_.signals) {
            Model m;
            for (const qwaxgen::VcdChange& c : s.changes) m.all.push_back(Change{c.time, qwrtest::DumpValueBytes(s, c)});
            models_.push_back(std::move(m));
        }
    }
    bool parsed() const { return parsed_; }
    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": " << form_ << (avl_ ? " avl" : " flexible");
        return os.str();
    }

    void write() {
        conv_ = std::make_unique<qwaxgen::VcdConversion>(qwaxgen::ConvertVcd(dump_, form_.options()));
        path_ = dir_.file("derived.qwax");
        conv_->file.write(path_);
        std::tie(fmin_, fmax_) = qwrtest::ConvertedSpan(*conv_, dump_);
    }

    void run() {
        // The container kind is chosen when a file is opened: from format 2.3
        // on the flexible one unless switched off.
        qwrSingleton* settings = qwrSingleton::GetInstance();
        const unsigned char flexible = settings->enableFlexibleVCContainer;
        settings->enableFlexibleVCContainer = avl_ ? 0 : 1;
        Closer c{qwrObject::qwrOpen3(path_.data())};
        settings->enableFlexibleVCContainer = flexible;
        ASSERT_NE(c.obj, nullptr);
        qwrObject* o = c.obj;
        for (uint32_t id : conv_->signal_idcodes) ASSERT_EQ(o->qwrAddToSignalList(static_cast<int>(id), nullptr, nullptr), 0);
        ASSERT_EQ(o->qwrLoadSignals(), 0);
        formed_bus(o);
        // Packed members are cut only over the AVL container (the flexible
        // one refuses them).
        if (avl_) bus_ranges(o);
    }

private:
    int id(size_t i) const { return static_cast<int>(conv_->signal_idcodes[i]); }

    // A bus over 1-6 of the one-bit signals, in a random order, sometimes
    // with a placeholder; then bit ranges of it.
    void formed_bus(qwrObject* o) {
        const unsigned n = 1 + static_cast<unsigned>(rng_() % std::min(6u, scalars_ + 1));
        std::vector<int> ids;
        std::vector<const Model*> members;
        std::vector<size_t> order(scalars_);
        for (size_t i = 0; i < scalars_; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng_);
        for (unsigned k = 0; k < n; ++k) {
            if (k >= scalars_ || rng_() % 8 == 0) {
                ids.push_back(kPlaceholder);
                members.push_back(nullptr);
            } else {
                ids.push_back(id(order[k]));
                members.push_back(&models_[order[k]]);
            }
        }
        std::ostringstream what;
        what << "formed bus over";
        for (int x : ids) what << " " << x;
        SCOPED_TRACE(what.str());
        const Model want = FormBus(members);
        qwrVar* bus = o->qwrCreateDynamicVarHdl(n);
        ASSERT_NE(bus, nullptr);
        const bool silent = std::any_of(members.begin(), members.end(), [](const Model* m) { return m && m->all.empty(); });
        const qwaxRC rc = o->qwrDynamicVC_FormBus(bus, ids.data(), n);
        if (silent) {
            // A member without value changes cannot be positioned.
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(o->qwrFreeVarHdl(bus), 0);
            return;
        }
        ASSERT_EQ(rc, 0);
        const bool placeholder = std::find(ids.begin(), ids.end(), kPlaceholder) != ids.end();
        const bool real = std::any_of(ids.begin(), ids.end(), [](int x) { return x != kPlaceholder; });
        if (placeholder && real) {
            EXPECT_EQ(qwrVarTypeByte(bus), 20);
        }
        bool glitch = false;
        uint64_t from = 0;
        for (const Model* m : members)
            if (m != nullptr && !m->all.empty()) from = std::max(from, m->all.front().t);
        for (const Model* m : members) glitch = glitch || (m != nullptr && m->glitch_from(from));
        if (!want.all.empty()) {
            EXPECT_EQ((bus->inf & QWR_VAR_INF_HAS_GLITCH) != 0, glitch) << "glitch mark of the bus";
            qwrtest::CheckWalks([&] { return o->qwrCreateVCTrvsHdlByDynamicVar(bus); }, want.all, n, fmin_, fmax_, rng_);
            // Bit ranges of the bus.
            if (n >= 2) {
                std::vector<std::pair<qwrPKVar*, Model>> parts;
                for (int k = 0; k < 2; ++k) {
                    const uint32_t off = static_cast<uint32_t>(rng_() % n);
                    const uint32_t size = 1 + static_cast<uint32_t>(rng_() % (n - off));
                    if (off == 0 && size == n) continue;
                    qwrPKVar* m = o->qwrCreateSplitVarHdlByDynamicVarHdl(bus, qwrSplitVarRange{off, size});
                    ASSERT_NE(m, nullptr);
                    if (std::any_of(parts.begin(), parts.end(), [m](const auto& p) { return p.first == m; })) continue;
                    parts.emplace_back(m, Model{{qwrtest::CutBits(want.all, off, size)}});
                    ASSERT_EQ(o->qwrAddToSplitSignalList(m), 0);
                }
                ASSERT_EQ(o->qwrLoadSplitSignals(), 0);
                for (auto& [m, pm] : parts) {
                    SCOPED_TRACE("range " + std::to_string(pm.all.front().v.size()) + " of the formed bus");
                    qwrtest::CheckWalks([&] { return o->qwrCreateVCTrvsHdlBySplitVarHdl(m); }, pm.all,
                               static_cast<unsigned>(pm.all.front().v.size()), fmin_, fmax_, rng_);
                    EXPECT_EQ(o->qwrFreeVarHdl(m), 0);
                }
            }
        }
        o->qwrUnloadVarHdl(bus);
        EXPECT_EQ(o->qwrFreeVarHdl(bus), 0);
    }

    // Bit ranges of each bus: split var handles through the split signal
    // list, and packed member handles by position.
    void bus_ranges(qwrObject* o) {
        struct Part {
            qwrPKVar* m;
            size_t sig;
            uint32_t off, size;
        };
        std::vector<Part> parts;
        for (size_t i = scalars_; i < models_.size(); ++i) {
            if (models_[i].all.empty()) continue;
            const uint32_t w = dump_.signals[i].width;
            for (int k = 0; k < 2; ++k) {
                const uint32_t off = static_cast<uint32_t>(rng_() % w);
                const uint32_t size = 1 + static_cast<uint32_t>(rng_() % (w - off));
                qwrPKVar* m = o->qwrCreateSplitVarHdlByIdcode(id(i), qwrSplitVarRange{off, size});
                ASSERT_NE(m, nullptr);
                if (std::any_of(parts.begin(), parts.end(), [m](const Part& p) { return p.m == m; })) continue;
                parts.push_back(Part{m, i, off, size});
                ASSERT_EQ(o->qwrAddToSplitSignalList(m), 0);
            }
        }
        ASSERT_EQ(o->qwrLoadSplitSignals(), 0);
        for (const Part& p : parts) {
            SCOPED_TRACE("range " + std::to_string(p.off) + "+" + std::to_string(p.size) + " of idcode " +
                         std::to_string(id(p.sig)));
            const Model want{{qwrtest::CutBits(models_[p.sig].all, p.off, p.size)}};
            if (!want.all.empty()) {
                qwrtest::CheckWalks([&] { return o->qwrCreateVCTrvsHdlBySplitVarHdl(p.m); }, want.all, p.size, fmin_, fmax_, rng_);
                SCOPED_TRACE("packed member by position");
                qwrtest::CheckWalks([&] { return o->qwrCreatePackedVCTrvsHdl(id(p.sig), p.size, p.off, p.size); }, want.all, p.size,
                           fmin_, fmax_, rng_);
            }
            EXPECT_EQ(o->qwrFreeVarHdl(p.m), 0);
        }
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    unsigned scalars_ = 0;
    qwaxgen::VcdDump dump_;
    bool parsed_ = false;
    qwrtest::DumpForm form_;
    bool avl_ = true;
    std::vector<Model> models_;
    qwrtest::TempDir dir_;
    std::unique_ptr<qwaxgen::VcdConversion> conv_;
    std::string path_;
    uint64_t fmin_ = 0, fmax_ = 0;
};

// A small dump of one 8-bit bus written in the format version given, opened
// over the container kind given and loaded.
struct SmallBus {
    qwrtest::TempDir dir;
    qwaxgen::VcdDump dump;
    Model model;
    qwrObject* obj = nullptr;

    static constexpr const char* kHead =
        "$timescale 1ns $end\n$scope module top $end\n$var reg 8 a bus $end\n$upscope $end\n$enddefinitions $end\n";

    SmallBus(uint8_t minor, bool avl)
        : SmallBus(minor, avl, "#10\nb00000001 a\n#20\nb00010001 a\n#30\nb00010011 a\n#40\nb10010011 a\n#50\n", 0, 0) {}
    // The changes given after the bus's declaration; session_changes and
    // inline_max as in qwaxgen's conversion options.
    SmallBus(uint8_t minor, bool avl, const char* changes, uint64_t session_changes, unsigned inline_max) {
        const std::string text = std::string(kHead) + changes;
        std::string err;
        EXPECT_TRUE(qwaxgen::ParseVcd(text, dump, err)) << err;
        for (const qwaxgen::VcdChange& c : dump.signals[0].changes)
            model.all.push_back(Change{c.time, qwrtest::DumpValueBytes(dump.signals[0], c)});
        qwaxgen::FromVcdOptions o;
        o.version = std::make_pair(uint8_t{2}, minor);
        o.session_changes = session_changes;
        o.inline_max = inline_max;
        qwaxgen::VcdConversion conv = qwaxgen::ConvertVcd(dump, o);
        std::string path = dir.file("small.qwax");
        conv.file.write(path);
        qwrSingleton* settings = qwrSingleton::GetInstance();
        const unsigned char flexible = settings->enableFlexibleVCContainer;
        settings->enableFlexibleVCContainer = avl ? 0 : 1;
        obj = qwrObject::qwrOpen3(path.data());
        settings->enableFlexibleVCContainer = flexible;
        if (obj == nullptr) return;
        EXPECT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
        EXPECT_EQ(obj->qwrLoadSignals(), 0);
    }
    ~SmallBus() {
        if (obj != nullptr) obj->qwrClose();
    }
};

std::vector<Change> WalkAll(qwrVCIterOne* h, unsigned n) {
    std::vector<Change> out = qwrtest::WalkOn(h, n, 20);
    if (h != nullptr) h->qwrFree();
    return out;
}

struct BitRange {
    uint32_t off, size;
};

// The bit ranges of var 1 of the bus, each split off and loaded, then walked
// through its split handle and through a handle by position, against the
// ranges cut from the bus's model.
void CheckRanges(SmallBus& b, const std::vector<BitRange>& ranges) {
    std::vector<qwrPKVar*> members;
    for (const BitRange& r : ranges) {
        qwrPKVar* m = b.obj->qwrCreateSplitVarHdlByIdcode(1, qwrSplitVarRange{r.off, r.size});
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(b.obj->qwrAddToSplitSignalList(m), 0);
        members.push_back(m);
    }
    ASSERT_EQ(b.obj->qwrLoadSplitSignals(), 0);
    for (size_t k = 0; k < members.size(); ++k) {
        const BitRange& r = ranges[k];
        SCOPED_TRACE(std::to_string(r.off) + "+" + std::to_string(r.size));
        const Model want{{qwrtest::CutBits(b.model.all, r.off, r.size)}};
        EXPECT_EQ(WalkAll(b.obj->qwrCreateVCTrvsHdlBySplitVarHdl(members[k]), r.size), want.all);
        EXPECT_EQ(WalkAll(b.obj->qwrCreatePackedVCTrvsHdl(1, r.size, r.off, r.size), r.size), want.all);
        EXPECT_EQ(b.obj->qwrFreeVarHdl(members[k]), 0);
    }
}

// A var of a 2.0-2.2 file is read as one whole-file chain of blocks, without
// a container. Its bit ranges were left without value changes (the members'
// nodes are copied from the top var's container, and there is none), while
// the split load and the position handle reported success; they are now cut
// block by block from the chain.
TEST(RandomDerivedCases, RangesOfAVarReadAsAWholeFileChain) {
    for (uint8_t minor : {0, 1, 2}) {
        SCOPED_TRACE("2." + std::to_string(minor));
        SmallBus b(minor, true);
        ASSERT_NE(b.obj, nullptr);
        CheckRanges(b, {{0, 1}, {3, 2}, {6, 2}, {0, 8}});
    }
}

// From format 2.3 on a chain record may hold a var's value changes itself
// (a session with few of them); its node's block index counts chain blocks,
// and a node of another session, whose changes lie in a value-change block,
// may carry the same index: the var has two nodes of one block index, told
// apart by their offsets. A member's tree copy kept only the first node of
// each block index, and a member block went into that first node: the other
// session's member changes were lost. The member's tree was also kept in
// block order while its top var's is in session order: the member walked
// the node of value-change block 0 (third session) before that of chain
// block 1 (second session).
TEST(RandomDerivedCases, RangesOfAVarWithTwoNodesOfOneBlockIndex) {
    // Sessions of two changes or more: the first, second and last (two
    // changes each) are held in their chain records (each session's records
    // in a chain block of its own), the third (three changes at one time)
    // in value-change block 0.
    SmallBus b(3, true,
               "#10\nb00000001 a\n#20\nb00010001 a\n#25\nb00110001 a\n#27\nb00110000 a\n"
               "#30\nb00010011 a\nb01010011 a\nb11010111 a\n#40\nb10010011 a\n#45\nb10010001 a\n#50\n",
               2, 2);
    ASSERT_NE(b.obj, nullptr);
    CheckRanges(b, {{0, 1}, {3, 2}, {6, 2}, {7, 1}, {0, 8}});
}

// From format 2.3 on a var's last time is the close of its container's last
// node. Over the AVL container (chosen for files with packed vars, gate-level
// files or when the flexible one is switched off) the lookup asked the
// flexible container's own slot, which the AVL edition does not have:
// qwrGetMaxXTag failed for every loaded var.
TEST(RandomDerivedCases, LastTimeOverTheAvlContainer) {
    for (bool avl : {true, false}) {
        SCOPED_TRACE(avl ? "avl" : "flexible");
        SmallBus b(3, avl);
        ASSERT_NE(b.obj, nullptr);
        qwrVCIterOne* h = b.obj->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        qwaxXTag lo{0, 0}, hi{0, 0};
        EXPECT_EQ(h->qwrGetMinXTag(&lo), 0);
        EXPECT_EQ(h->qwrGetMaxXTag(&hi), 0);
        EXPECT_EQ(Time(lo), 10u);
        EXPECT_EQ(Time(hi), 40u);
        h->qwrFree();
    }
}

// Four-valued logic of the formulas, written out plainly.
uint8_t And4(uint8_t a, uint8_t b) { return a == 0 || b == 0 ? 0 : (a == 1 && b == 1 ? 1 : 2); }
uint8_t Or4(uint8_t a, uint8_t b) { return a == 1 || b == 1 ? 1 : (a == 0 && b == 0 ? 0 : 2); }
uint8_t Not4(uint8_t a) { return a == 0 ? 1 : (a == 1 ? 0 : 2); }
uint8_t Xor4(uint8_t a, uint8_t b) { return a <= 1 && b <= 1 ? static_cast<uint8_t>(a ^ b) : 2; }

// Recorded vars 10.. of random widths and changes, computed vars 100.. each
// a bitwise operation of two recorded vars of one width (or NOT of one); the
// model evaluates each at every time an operand changes (operands read as X
// before their first change) and keeps a change where the result differs;
// an operand without any change gives a result without any.
void ComputedRound(uint64_t seed) {
    using computedtest::ComputedFile;
    using computedtest::Formula;
    using computedtest::VC;
    std::mt19937_64 rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<uint64_t>(rng() % n); };
    ComputedFile f(static_cast<uint8_t>(8 + pick(3)));
    const unsigned nrec = 2 + static_cast<unsigned>(pick(4));
    std::vector<unsigned> widths(nrec);
    std::vector<std::vector<VC>> written(nrec);
    const uint64_t base = pick(3) == 0 ? (uint64_t{1} << 32) - 150 : pick(20);
    for (unsigned i = 0; i < nrec; ++i) {
        widths[i] = pick(2) == 0 ? 1 : 1 + static_cast<unsigned>(pick(5));
        const uint32_t id = 10 + i;
        f.Recorded(id, static_cast<int32_t>(widths[i] - 1), 0);
        uint64_t t = base + pick(10);
        const unsigned n = static_cast<unsigned>(pick(50));
        for (unsigned k = 0; k < n; ++k) {
            std::vector<uint8_t> v(widths[i]);
            for (auto& b : v) b = static_cast<uint8_t>(pick(8) < 6 ? pick(2) : 2 + pick(2));
            written[i].push_back(VC{t, v});
            t += 1 + pick(pick(4) == 0 ? 40 : 4);
        }
        f.Changes(id, written[i]);
    }
    struct Comp {
        uint32_t id;
        unsigned a, b, op;  // op 0 AND, 1 OR, 2 NAND, 3 NOR, 4 XNOR, 5 NOT of a
        unsigned width;
    };
    std::vector<Comp> comps;
    const unsigned ncomp = 1 + static_cast<unsigned>(pick(10));
    for (unsigned k = 0; k < ncomp; ++k) {
        Comp c{100 + k, static_cast<unsigned>(pick(nrec)), 0, static_cast<unsigned>(pick(6)), 0};
        std::vector<unsigned> same;
        for (unsigned j = 0; j < nrec; ++j)
            if (widths[j] == widths[c.a]) same.push_back(j);
        c.b = c.op == 5 ? c.a : same[pick(same.size())];
        c.width = widths[c.a];
        static const uint8_t codes[] = {computedtest::kAnd, computedtest::kOr, computedtest::kNand, computedtest::kNor,
                                        computedtest::kXnor};
        Formula fm;
        fm.var(10 + c.a);
        if (c.op == 5) {
            fm.op(computedtest::kNot);
        } else {
            fm.var(10 + c.b).op(codes[c.op]);
        }
        f.Computed(c.id, fm.bytes(), static_cast<int32_t>(c.width - 1), 0);
        comps.push_back(c);
    }
    std::ostringstream what;
    what << "computed seed " << seed << ":";
    for (const Comp& c : comps) what << " " << c.id << "=op" << c.op << "(" << 10 + c.a << "," << 10 + c.b << ")";
    SCOPED_TRACE(what.str());
    f.Open();
    qwrRealObject* o = f.obj();
    ASSERT_NE(o, nullptr);
    for (const Comp& c : comps) ASSERT_EQ(o->qwrAddToSignalList(static_cast<int>(c.id), nullptr, nullptr), 0);
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    // The file's one session: from 0 to 10 past the last change.
    uint64_t hi = 10;
    for (const auto& w : written)
        for (const VC& c : w) hi = std::max(hi, c.t + 10);
    for (const Comp& c : comps) {
        SCOPED_TRACE("computed var " + std::to_string(c.id));
        auto value = [&](unsigned i, uint64_t t) {
            std::vector<uint8_t> v(widths[i], 2);
            for (const VC& e : written[i])
                if (e.t <= t) v = e.v;
            return v;
        };
        std::vector<uint64_t> times;
        for (unsigned i : {c.a, c.b})
            for (const VC& e : written[i]) times.push_back(e.t);
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
        Model want;
        for (uint64_t t : times) {
            const std::vector<uint8_t> a = value(c.a, t), b = value(c.b, t);
            std::vector<uint8_t> r(c.width);
            for (unsigned k = 0; k < c.width; ++k) {
                switch (c.op) {
                case 0: r[k] = And4(a[k], b[k]); break;
                case 1: r[k] = Or4(a[k], b[k]); break;
                case 2: r[k] = Not4(And4(a[k], b[k])); break;
                case 3: r[k] = Not4(Or4(a[k], b[k])); break;
                case 4: r[k] = Not4(Xor4(a[k], b[k])); break;
                default: r[k] = Not4(a[k]); break;
                }
            }
            if (want.all.empty() || want.all.back().v != r) want.all.push_back(Change{t, r});
        }
        // An operand without value changes leaves the result without any.
        if (written[c.a].empty() || written[c.b].empty()) want.all.clear();
        if (want.all.empty()) {
            EXPECT_TRUE(f.Walk(static_cast<int>(c.id)).empty());
            continue;
        }
        qwrtest::CheckWalks([&] { return o->qwrCreateVCTrvsHdl(static_cast<int>(c.id)); }, want.all, c.width, 0, hi, rng);
    }
}

TEST(RandomDerived, ComputedVarsWalkAsTheirFormulas) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_DERIVED_ROUNDS", 30);
    const uint64_t first = EnvNumber("QWR_RANDOM_DERIVED_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        ComputedRound(seed);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(RandomDerived, BuiltSignalsWalkAsTheirModels) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_DERIVED_ROUNDS", 30);
    const uint64_t first = EnvNumber("QWR_RANDOM_DERIVED_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round r(seed);
        if (!r.parsed()) continue;
        SCOPED_TRACE(r.trace());
        r.write();
        r.run();
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
