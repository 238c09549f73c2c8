// Random files of multi-dimensional array vars, string vars and compressed
// bus vars against a plain model of what the writer recorded. Each round
// draws from a seed: the format version (2.2: the whole-file road; 2.3: on
// demand), the byte order, sequence numbers, the container kind, 1-4
// sessions (times that may pass 2^32) and the vars:
//  - arrays of 1-3 dimensions (either direction), element values of 1-16
//    bytes in units of 1, 2, 4 or 8 bytes, an initial value, and changes of
//    a few elements (dense) or of many (sparse), 2- and 4-byte addresses,
//    changes of every element;
//  - string vars of 4-12 bytes whose runs (codes 34 and 35) hold indexes
//    into the string area;
//  - compressed buses (codes 18 and 19) of 1-40 elements;
// an array's records in nodes of one or two runs, the others' in nodes of
// one run (with repeat records in files without sequence numbers), some
// pushed across a block's end. The file is loaded by each road its version has (listed vars,
// a second load after an unload, every session by a session range,
// navigation on demand, a full-range signal array) and read through the
// traverse handles: the walks both ways and jumps around every change, of
// every element var of an array (the default one too) and of the other
// vars; the addresses that have element vars.
//
// QWR_RANDOM_ARRAYS_ROUNDS raises the number of rounds,
// QWR_RANDOM_ARRAYS_DAMAGE_ROUNDS those of the damaged variants,
// QWR_RANDOM_ARRAYS_SEED moves the first seed (a failure names its seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qwaxgen_recordings.h"
#include "record_file.h"
#include "support/random_dump.h"
#include "support/vc_walk.h"

namespace {

using namespace qwaxgen;
using namespace recordtest;
using qwrtest::EnvNumber, qwrtest::TextChange, qwrtest::VCChange;

const std::vector<std::string> kTexts = {"", "a", "idle", "busy", "READ 0x1F", "WRITE 0x2E", "a longer text for the area"};

constexpr uint32_t kEvery = 0x80000000u;
constexpr uint32_t kEveryCall = 0x7FFFFFFFu;

struct ArrayVar {
    int id = 0;
    std::vector<std::pair<int32_t, int32_t>> dims;
    uint8_t bpb = 0;  // unit of 2^bpb bytes
    uint32_t n = 1;   // value bytes
    Bytes init;       // one unit
    uint32_t space = 1;
    // The model: the default element's changes and each element var's.
    std::vector<VCChange> core;
    std::map<uint32_t, std::vector<VCChange>> elems;
    // The sequence numbers of those changes.
    std::vector<uint32_t> core_seq;
    std::map<uint32_t, std::vector<uint32_t>> elem_seq;
};

struct TextVar {
    int id = 0;
    uint32_t n = 4;
    std::vector<TextChange> want;
};

struct CmprVar {
    int id = 0;
    uint32_t n = 1;  // elements
    std::vector<VCChange> want;
};

Bytes RandomBytes(std::mt19937_64& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// The changes a repeat record of count n adds after a run's last three
// (want's last three): the last two values in turn, the second-last first,
// at the last two intervals in turn.
template <class C>
void ExpandRepeatInto(std::vector<C>& want, uint32_t n) {
    const size_t k = want.size();
    const C a = want[k - 2], b = want[k - 1];
    const uint64_t d1 = a.t - want[k - 3].t, d2 = b.t - a.t;
    uint64_t last = b.t;
    for (uint32_t i = 1; i <= n; ++i) {
        last += i % 2 ? d1 : d2;
        C c = i % 2 ? a : b;
        c.t = last;
        want.push_back(c);
    }
}

class ArrayRound {
public:
    explicit ArrayRound(uint64_t seed) : seed_(seed), rng_(seed) {
        static const uint32_t orders[] = {kHostOrder, kReversedOrder, kHalfSwapOrder};
        minor_ = rng_() % 3 == 0 ? 2 : 3;
        order_ = orders[rng_() % 3];
        kind_ = rng_() % 2 == 0 ? VCCTNR_FLEXIBLE : VCCTNR_AVL;
        opts_.seq_nums = rng_() % 3 == 0;
        nsessions_ = 1 + static_cast<uint32_t>(rng_() % 4);
        static const uint64_t bases[] = {0, 1000, (uint64_t{1} << 32) - 2500, (uint64_t{1} << 32) + 7};
        base_ = bases[rng_() % 4];
        int id = 20;
        for (size_t k = 1 + rng_() % 2; k > 0; --k) arrays_.push_back(draw_array(id++));
        id = 40;
        for (size_t k = rng_() % 3; k > 0; --k) {
            static const uint32_t sizes[] = {4, 5, 6, 8, 12};
            TextVar v;
            v.id = id++;
            v.n = sizes[rng_() % 5];
            texts_.push_back(v);
        }
        id = 60;
        for (size_t k = rng_() % 3; k > 0; --k) {
            CmprVar v;
            v.id = id++;
            v.n = 1 + static_cast<uint32_t>(rng_() % (rng_() % 2 ? 9 : 40));
            cmprs_.push_back(v);
        }
    }

    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": 2." << int(minor_) << " order " << std::hex << order_ << std::dec << " container "
           << int(kind_) << " seq " << opts_.seq_nums << " sessions " << nsessions_ << " base " << base_;
        for (const ArrayVar& a : arrays_) {
            os << " array " << a.id << " n " << a.n << " unit " << (1u << a.bpb) << " dims";
            for (const auto& d : a.dims) os << " [" << d.first << ":" << d.second << "]";
        }
        for (const TextVar& t : texts_) os << " text " << t.id << " n " << t.n;
        for (const CmprVar& c : cmprs_) os << " cmpr " << c.id << " n " << c.n;
        return os.str();
    }
    uint8_t minor() const { return minor_; }
    // A time in the last session.
    uint64_t late_time() const { return base_ + 1000 * (nsessions_ - 1) + 450; }
    uint32_t order() const { return order_; }
    uint32_t sessions() const { return nsessions_; }
    VcFileOptions options() const { return opts_; }
    VCCTNRType kind() const { return kind_; }
    std::vector<int> ids() const {
        std::vector<int> v;
        for (const ArrayVar& a : arrays_) v.push_back(a.id);
        for (const TextVar& t : texts_) v.push_back(t.id);
        for (const CmprVar& c : cmprs_) v.push_back(c.id);
        return v;
    }

    void build(StreamFile& f) {
        f.Tree({}, [&](TreeBuilder& t) {
            for (const ArrayVar& a : arrays_) {
                Var v;
                v.name = "arr" + std::to_string(a.id);
                v.type = 48;
                v.idcode = static_cast<uint64_t>(a.id);
                v.lbit = static_cast<int32_t>(a.n >> a.bpb) - 1;
                v.bytes_per_bit = a.bpb;
                v.extra = ExtraMda(a.dims, 0, a.init);
                t.var(v);
            }
            for (const TextVar& x : texts_) {
                Var v;
                v.name = "str" + std::to_string(x.id);
                v.type = 63;
                v.idcode = static_cast<uint64_t>(x.id);
                v.lbit = static_cast<int32_t>(x.n) - 1;
                t.var(v);
            }
            for (const CmprVar& c : cmprs_) {
                Var v;
                v.name = "bus" + std::to_string(c.id);
                v.type = kVarReg;
                v.idcode = static_cast<uint64_t>(c.id);
                v.lbit = static_cast<int32_t>(c.n) - 1;
                t.var(v);
            }
        });
        // Bus runs of files without sequence numbers may hold repeat records.
        repeats_ = !opts_.seq_nums && rng_() % 2 == 0;
        if (repeats_) f.header().extend_close().set(hdr_xclose::enable_bcn_pattern, 1);
        VcFileBuilder& b = f.vc();
        for (const std::string& s : kTexts) b.add_string(s);
        const uint64_t m = base_;  // the file's minimum time: the first session's start
        for (ArrayVar& a : arrays_) {
            a.core.push_back(VCChange{m, full_init(a)});
            a.core_seq.push_back(0);
        }
        for (uint32_t s = 0; s < nsessions_; ++s) {
            const uint64_t start = base_ + 1000 * s, close = start + 900;
            b.begin_session(start, close);
            for (ArrayVar& a : arrays_) {
                if (rng_() % 4 == 0) continue;
                cross(b);
                uint64_t t = start + 1 + rng_() % 40;
                std::vector<MdaRecord> recs = draw_array_run(a, t, close, b.context());
                const RecordedRun run = MdaRun(a.n, a.bpb, recs, b.context());
                if (rng_() % 4 == 0) {
                    // Two runs in the node.
                    uint64_t t2 = t + 1;
                    if (t2 < close - 2) {
                        std::vector<MdaRecord> more = draw_array_run(a, t2, close, b.context());
                        const RecordedRun run2 = MdaRun(a.n, a.bpb, more, b.context());
                        const RecordedSegment seg = Recorded({run, run2});
                        b.add_node(static_cast<uint32_t>(a.id), seg.seg, seg.nav);
                        continue;
                    }
                }
                b.add_node(static_cast<uint32_t>(a.id), VcSegment{{run.run}}, run.nav());
            }
            for (TextVar& x : texts_) {
                if (rng_() % 4 == 0) continue;
                cross(b);
                VcSegment seg;
                uint64_t t = start + 1 + rng_() % 40;
                {  // one run a node: a bus run prepares the node's block anew
                    std::vector<VcChange> changes;
                    const size_t first = x.want.size();
                    for (size_t k = 1 + rng_() % 12; k > 0 && t < close; --k) {
                        if (repeat_here(x.want.size() - first, t, close)) {
                            const uint32_t n = 1 + static_cast<uint32_t>(rng_() % 6);
                            changes.push_back(RepeatRecord(n));
                            ExpandRepeatInto(x.want, n);
                            t = x.want.back().t + 1 + rng_() % 30;
                            continue;
                        }
                        const uint32_t pick = static_cast<uint32_t>(rng_() % kTexts.size());
                        Bytes v = RandomBytes(rng_, x.n);
                        std::memcpy(v.data(), &pick, 4);
                        VcChange c = BusValue(t, v, static_cast<uint32_t>(rng_() % 70000));
                        changes.push_back(c);
                        x.want.push_back(TextChange{t, kTexts[pick]});
                        t += rng_() % 6 == 0 ? 0 : 1 + rng_() % 30;
                    }
                    seg.runs.push_back(BusRun(rng_() % 2 ? kPatBus34 : kPatBus35, x.n, changes,
                                              static_cast<uint8_t>(rng_() % 4)));
                }
                if (!seg.runs.empty()) b.add_node(static_cast<uint32_t>(x.id), seg);
            }
            for (CmprVar& c : cmprs_) {
                if (rng_() % 4 == 0) continue;
                cross(b);
                VcSegment seg;
                uint64_t t = start + 1 + rng_() % 40;
                {  // one run a node: a bus run prepares the node's block anew
                    const uint8_t pattern = rng_() % 2 ? kPatCmpr2 : kPatCmpr4;
                    const uint32_t m = pattern == kPatCmpr2 ? ((c.n - 1) >> 2) + 1 : ((c.n - 1) >> 1) + 1;
                    std::vector<VcChange> changes;
                    const size_t first = c.want.size();
                    for (size_t k = 1 + rng_() % 12; k > 0 && t < close; --k) {
                        if (repeat_here(c.want.size() - first, t, close)) {
                            const uint32_t n = 1 + static_cast<uint32_t>(rng_() % 6);
                            changes.push_back(RepeatRecord(n));
                            ExpandRepeatInto(c.want, n);
                            t = c.want.back().t + 1 + rng_() % 30;
                            continue;
                        }
                        Bytes packed = RandomBytes(rng_, m);
                        // The bits past the last element are 0.
                        Bytes elems(c.n);
                        for (uint32_t i = 0; i < c.n; ++i)
                            elems[i] = pattern == kPatCmpr2 ? (packed[i / 4] >> (2 * (i % 4))) & 3
                                                            : (packed[i / 2] >> (4 * (i % 2))) & 15;
                        packed.assign(m, 0);
                        for (uint32_t i = 0; i < c.n; ++i)
                            packed[pattern == kPatCmpr2 ? i / 4 : i / 2] |= static_cast<uint8_t>(
                                elems[i] << (pattern == kPatCmpr2 ? 2 * (i % 4) : 4 * (i % 2)));
                        changes.push_back(BusValue(t, packed, static_cast<uint32_t>(rng_() % 70000)));
                        c.want.push_back(VCChange{t, elems});
                        t += rng_() % 6 == 0 ? 0 : 1 + rng_() % 30;
                    }
                    seg.runs.push_back(BusRun(pattern, c.n, changes));
                }
                if (!seg.runs.empty()) b.add_node(static_cast<uint32_t>(c.id), seg);
            }
            b.end_session();
        }
    }

    // Every answer of a loaded file against the model. The road of runs
    // read whole (older files, session ranges) does not read array runs, and
    // a load at one time reads some of them: arrays then only need to answer.
    void check(StreamFile& f, bool arrays) {
        if (!arrays) touch_arrays(f);
        for (ArrayVar& a : arrays_) {
            if (!arrays) break;
            SCOPED_TRACE("array " + std::to_string(a.id));
            for (const auto& [addr, want] : a.elems) {
                SCOPED_TRACE("element " + std::to_string(addr));
                qwrVar* v = nullptr;
                ASSERT_EQ(f.obj()->qwrGetDynamicVarByMdaAddr(a.id, static_cast<int>(addr), v), 0);
                ASSERT_NE(v, nullptr);
                check_bytes(f.obj()->CreateVCTrvsHdlByVarPtr(v, 0), a.n, want);
                check_seqs(f.obj()->CreateVCTrvsHdlByVarPtr(v, 0), a.elem_seq.at(addr));
            }
            // An address without an element var: the default element (which
            // holds the initial value once a run of the array was read).
            for (uint32_t addr = 0; a.core.size() > 1 || !a.elems.empty(); ++addr) {
                if (addr >= a.space || addr >= 64) break;
                if (a.elems.count(addr)) continue;
                SCOPED_TRACE("default element at " + std::to_string(addr));
                qwrVar* v = nullptr;
                ASSERT_EQ(f.obj()->qwrGetDynamicVarByMdaAddr(a.id, static_cast<int>(addr), v), 0);
                ASSERT_NE(v, nullptr);
                check_bytes(f.obj()->CreateVCTrvsHdlByVarPtr(v, 0), a.n, a.core);
                break;
            }
            if (!a.elems.empty()) {
                unsigned count = 0;
                int* addrs = nullptr;
                ASSERT_EQ(f.obj()->qwrGetEffectiveMdaAddrArray(a.id, 0, count, addrs), 0);
                ASSERT_EQ(count, a.elems.size());
                std::set<int> got(addrs, addrs + count), want;
                for (const auto& e : a.elems) want.insert(static_cast<int>(e.first));
                EXPECT_EQ(got, want);
            }
        }
        for (const TextVar& x : texts_) {
            SCOPED_TRACE("string var " + std::to_string(x.id));
            if (x.want.empty()) continue;
            qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(x.id);
            qwrtest::CheckTextWalks(h, x.want);
            if (h) h->qwrFree();
        }
        for (const CmprVar& c : cmprs_) {
            SCOPED_TRACE("compressed bus " + std::to_string(c.id));
            if (c.want.empty()) continue;
            check_bytes(f.obj()->qwrCreateVCTrvsHdl(c.id), c.n, c.want);
        }
    }

    // Reads whatever the handles give (a damaged file): nothing is checked
    // but that it is read within what the reader made.
    void touch(StreamFile& f) {
        auto walk = [&](qwrVCIterOne* h) { Walk(h); };
        touch_arrays(f);
        for (const TextVar& x : texts_) walk(f.obj()->qwrCreateVCTrvsHdl(x.id));
        for (const CmprVar& c : cmprs_) walk(f.obj()->qwrCreateVCTrvsHdl(c.id));
    }

    void touch_arrays(StreamFile& f) {
        for (const ArrayVar& a : arrays_) {
            for (uint32_t addr : {0u, 1u, a.space - 1}) {
                qwrVar* v = nullptr;
                if (f.obj()->qwrGetDynamicVarByMdaAddr(a.id, static_cast<int>(addr), v) == 0 && v)
                    Walk(f.obj()->CreateVCTrvsHdlByVarPtr(v, 0));
            }
            unsigned count = 0;
            int* addrs = nullptr;
            (void)f.obj()->qwrGetEffectiveMdaAddrArray(a.id, 0, count, addrs);
        }
    }

private:
    // Reads whatever a handle gives and frees it.
    void Walk(qwrVCIterOne* h) {
        if (!h) return;
        for (int k = 0; k < 400; ++k) {
            qwaxXTag t{0, 0};
            unsigned char* v = nullptr;
            (void)h->qwrGetXTag(&t);
            (void)h->qwrGetVC(&v);
            if (h->qwrGotoNextVC() != 0) break;
        }
        qwaxXTag t = qwrtest::Tag(base_ + 500);
        int g = 0;
        (void)h->qwrGotoXTag(&t, &g);
        (void)h->qwrGotoPrevVC();
        h->qwrFree();
    }

    ArrayVar draw_array(int id) {
        ArrayVar a;
        a.id = id;
        a.space = 1;
        for (size_t d = 1 + rng_() % 3; d > 0; --d) {
            const int32_t lo = static_cast<int32_t>(rng_() % 4), size = 1 + static_cast<int32_t>(rng_() % 5);
            a.dims.push_back(rng_() % 2 ? std::make_pair(lo, lo + size - 1) : std::make_pair(lo + size - 1, lo));
            a.space *= static_cast<uint32_t>(size);
        }
        // Sometimes a large space (4-byte addresses above 0xFFFF).
        if (rng_() % 4 == 0) {
            a.dims.push_back({0, 40000});
            a.space *= 40001;
        }
        a.bpb = static_cast<uint8_t>(rng_() % 4);
        const uint32_t unit = 1u << a.bpb;
        a.n = unit * (1 + static_cast<uint32_t>(rng_() % (unit >= 8 ? 2 : 16 / unit)));
        a.init = RandomBytes(rng_, unit);
        return a;
    }

    Bytes full_init(const ArrayVar& a) const {
        const uint32_t unit = 1u << a.bpb;
        Bytes v(a.n);
        for (uint32_t k = 0; k < a.n; ++k) v[k] = a.init[k % unit];
        return v;
    }

    // Records of one run of array a from time t on (moved past them), in
    // the model too.
    std::vector<MdaRecord> draw_array_run(ArrayVar& a, uint64_t& t, uint64_t close, const VcContext&) {
        std::vector<MdaRecord> recs;
        // Dense: a few addresses changing often; sparse: any address.
        const bool dense = rng_() % 2 == 0;
        std::vector<uint32_t> few;
        for (int k = 0; k < 3; ++k) few.push_back(static_cast<uint32_t>(rng_() % a.space));
        for (size_t k = 1 + rng_() % 14; k > 0 && t < close; --k) {
            MdaRecord r;
            r.time = t;
            r.seq = static_cast<uint32_t>(rng_() % 70000);
            const unsigned what = static_cast<unsigned>(rng_() % 12);
            if (what == 0) r.addr = kEvery;
            else if (what == 1) r.addr = kEveryCall;
            else r.addr = dense ? few[rng_() % few.size()] : static_cast<uint32_t>(rng_() % a.space);
            r.wide_addr = r.addr > 0xFFFF || rng_() % 5 == 0;
            r.value = RandomBytes(rng_, a.n);
            const VCChange c{t, r.value};
            // Every element by the call's address: sequence number 0.
            const uint32_t seq = !opts_.seq_nums || r.addr == kEveryCall ? 0 : r.seq;
            if (r.addr == kEvery || r.addr == kEveryCall) {
                for (auto& e : a.elems) e.second.push_back(c);
                for (auto& e : a.elem_seq) e.second.push_back(seq);
                a.core.push_back(c);
                a.core_seq.push_back(seq);
            } else {
                auto it = a.elems.find(r.addr);
                if (it == a.elems.end()) {
                    it = a.elems.emplace(r.addr, a.core).first;
                    a.elem_seq[r.addr] = a.core_seq;
                }
                it->second.push_back(c);
                a.elem_seq[r.addr].push_back(seq);
            }
            recs.push_back(std::move(r));
            // Sometimes several changes at one time.
            t += rng_() % 6 == 0 ? 0 : 1 + rng_() % 25;
        }
        return recs;
    }

    // A repeat record next, in a run that has three changes so far (files
    // without sequence numbers).
    bool repeat_here(size_t in_run, uint64_t t, uint64_t close) {
        return repeats_ && in_run >= 3 && t + 200 < close && rng_() % 4 == 0;
    }

    // Some nodes go on across a block's end.
    void cross(VcFileBuilder& b) {
        if (rng_() % 4 == 0) b.leave_in_vc_block(1 + rng_() % 24);
    }

    // The sequence numbers of a walk forward.
    void check_seqs(qwrVCIterOne* h, const std::vector<uint32_t>& want) {
        ASSERT_NE(h, nullptr);
        std::vector<uint32_t> got;
        do {
            qwaxXTag t{0, 0};
            unsigned char* v = nullptr;
            unsigned seq = 0;
            if (h->qwrGetXTagVCSeqNum(&t, &v, &seq) != 0) break;
            got.push_back(seq);
        } while (got.size() <= want.size() && h->qwrGotoNextVC() == 0);
        EXPECT_EQ(got, want) << "sequence numbers";
        h->qwrFree();
    }

    void check_bytes(qwrVCIterOne* h, unsigned n, const std::vector<VCChange>& want) {
        ASSERT_NE(h, nullptr);
        const size_t cap = want.size() + 2;
        EXPECT_EQ(qwrtest::Forward(h, n, cap), want) << "forward";
        EXPECT_EQ(h->qwrGotoNextVC(), -1);
        EXPECT_EQ(qwrtest::Backward(h, n, cap), want) << "backward";
        EXPECT_EQ(h->qwrGotoPrevVC(), -1);
        std::vector<uint64_t> xs;
        qwrtest::AddTargetsAround(xs, want, rng_);
        xs.erase(std::remove_if(xs.begin(), xs.end(), [&](uint64_t x) { return x < want.front().t; }), xs.end());
        std::shuffle(xs.begin(), xs.end(), rng_);
        qwrtest::CheckJumps(h, n, want, xs, qwrtest::JumpRules{});
        h->qwrFree();
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    uint8_t minor_ = 3;
    uint32_t order_ = kHostOrder;
    VCCTNRType kind_ = VCCTNR_FLEXIBLE;
    VcFileOptions opts_;
    uint32_t nsessions_ = 1;
    uint64_t base_ = 0;
    bool repeats_ = false;
    std::vector<ArrayVar> arrays_;
    std::vector<TextVar> texts_;
    std::vector<CmprVar> cmprs_;
};

TEST(RandomArrays, ArraysStringsAndCompressedBusesOnEveryRoad) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_ARRAYS_ROUNDS", 30);
    const uint64_t first = EnvNumber("QWR_RANDOM_ARRAYS_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        ArrayRound round(seed);
        SCOPED_TRACE(round.trace());
        StreamFile f(round.minor(), round.order(), round.options());
        round.build(f);
        f.Open(round.kind());
        const std::vector<int> ids = round.ids();
        {
            SCOPED_TRACE(round.minor() < 3 ? "whole file" : "listed vars");
            LoadQuietly(f, ids);
            round.check(f, round.minor() >= 3);
        }
        ASSERT_EQ(f.obj()->qwrUnloadSignals(), 0);
        {
            SCOPED_TRACE("after an unload");
            LoadQuietly(f, ids);
            round.check(f, round.minor() >= 3);
        }
        if (round.minor() >= 3) {
            {
                SCOPED_TRACE("session range");
                f.Reopen(round.kind());
                ASSERT_EQ(f.obj()->qwrSetLoadSessionRange(1, round.sessions()), 0);
                LoadQuietly(f, ids);
                round.check(f, false);
            }
            {
                SCOPED_TRACE("navigation on demand");
                f.Reopen(round.kind());
                ASSERT_EQ(f.obj()->qwrEnableLoadNavOnDemand(), 0);
                LoadQuietly(f, ids);
                round.check(f, true);
            }
            {
                // The nodes at a time of the last session first; the walks
                // read the others. An array's element vars have no nodes of
                // their own: they hold what the loaded nodes of the array
                // gave, so only the other vars are compared.
                SCOPED_TRACE("signal array at a time");
                f.Reopen(round.kind());
                std::vector<int> arr = ids;
                qwaxXTag t = qwrtest::Tag(round.late_time());
                qwrtest::CaptureStd quiet;
                const qwaxRC rc = f.obj()->qwrLoadSignalArray(static_cast<unsigned>(arr.size()), arr.data(), t);
                quiet.Stop();
                ASSERT_EQ(rc, 0) << quiet.err();
                round.check(f, false);
            }
            {
                SCOPED_TRACE("full-range signal array");
                f.Reopen(round.kind());
                std::vector<int> arr = ids;
                qwrtest::CaptureStd quiet;
                const qwaxRC rc =
                    f.obj()->qwrLoadSignalArrayFullRange(static_cast<unsigned>(arr.size()), arr.data());
                quiet.Stop();
                ASSERT_EQ(rc, 0) << quiet.err();
                round.check(f, true);
            }
        }
        if (HasFailure()) return;  // the first failing seed is enough
    }
}

// Damaged variants of the random files: bytes of a value-change block
// flipped, or the file cut inside one. Whatever the load answers, the walks
// read only what the reader made (run under ASan).
TEST(RandomArrays, DamagedValueBlocksNeverReadOutOfBounds) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_ARRAYS_DAMAGE_ROUNDS", 6);
    const uint64_t first = EnvNumber("QWR_RANDOM_ARRAYS_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        ArrayRound round(seed);
        SCOPED_TRACE(round.trace());
        StreamFile f(round.minor(), round.order(), round.options());
        round.build(f);
        f.Open(round.kind());
        f.Close();
        const std::string image = qwrtest::ReadFile(f.path());
        std::vector<BlockLayout> blocks;
        for (uint32_t s = 0; s < f.vc().session_count(); ++s) {
            const auto& b = f.vc().session_record(s).vc_blocks;
            blocks.insert(blocks.end(), b.begin(), b.end());
        }
        if (blocks.empty()) continue;  // a round that wrote no node
        std::mt19937_64 rng(seed * 7919);
        for (int variant = 0; variant < 12; ++variant) {
            std::string bytes = image;
            const BlockLayout& b = blocks[rng() % blocks.size()];
            const std::string what = qwrtest::DamageInsideBlock(bytes, b, rng, variant % 4 == 3);
            SCOPED_TRACE(what);
            qwrtest::WriteFile(f.path(), bytes);
            qwrtest::CaptureStd quiet;
            if (f.TryReopen(variant % 2 ? VCCTNR_AVL : VCCTNR_FLEXIBLE)) {
                if (variant % 3 == 1) (void)f.obj()->qwrEnableLoadNavOnDemand();
                if (variant % 3 == 2) (void)f.obj()->qwrSetLoadSessionRange(1, round.sessions());
                (void)f.Load(round.ids());
                round.touch(f);
                (void)f.obj()->qwrUnloadSignals();
                (void)f.Load(round.ids());
                round.touch(f);
                f.Close();
            }
            quiet.Stop();
        }
        if (HasFailure()) return;
    }
}

}  // namespace
