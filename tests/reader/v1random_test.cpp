// Random 1.x waveforms written by qwaxgen and read back by every road the
// library has for them, compared with what the writer recorded.
//
// Each seed makes one small file: a form (common value changes of file
// types 0, 1, 6, 7 at minor versions 1 to 7, OZIX, float pairs before 1.4,
// float and double pairs), a byte order, raw blocks or blocks compressed by
// one of the methods, of a size that puts a var's chain in one block or
// across many (up to tens of thousands with high-memory log VDs and 8-byte
// segment distances), discarded blocks before the file's first, the trees
// in the main file or in the tree file, with or without sequence numbers,
// and one to four vars: scalars, buses, units of 2, 4 and 8 bytes per bit,
// or reals, each a chain of segments of ordinary records with glitches and
// repeated values, zero-one cycles, same-duration trains and clocks, at
// times near and above 2^32, now and then one var large enough to fill
// more than one chunk. The file is then loaded through the signal list
// (unloaded and loaded again), in two steps, on the fly one var at a time,
// through the read of all vars and of one var, as interactive objects and
// through a load range (then opened to all times and loaded again); every
// var is walked forward and backward, jumped into at random times (the
// value changes at the time landed on counted) and asked its first and
// last times; the min/max records of real vars are widened by their values.
//
// Vars that merge repeated values keep the earliest of a run of equal
// ordinary values (pattern records never merge); the model does the same.
//
// QWR_V1RANDOM_SEEDS raises the number of files (QWR_V1RANDOM_SEED moves
// the first seed, QWR_V1RANDOM_VERBOSE prints each file's form); a failure
// names the seed, which alone makes the file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qwaxgen_vc1x_forms.h"
#include "qwrMinMaxAnalogVal.h"
#include "support/random_dump.h"
#include "v1store_util.h"

namespace {

using namespace v1store;

// One value change as written: an integer or a real time, the value bytes
// as the reader hands them out (host order for reals), the sequence number
// (0: none).
struct Vc {
    uint64_t t = 0;
    double rt = 0;
    Bytes v;
    uint32_t seq = 0;
    bool pattern = false;  // from a pattern record
    bool merged = false;   // later repeats were merged into it: either sequence number
};

enum class Kind { Comm, Ozix, FloatOld, Float, Double };

struct Form {
    Kind kind = Kind::Comm;
    unsigned minor = 7;
    uint8_t file_type = 0;
    bool seq = false;
    bool real() const { return kind == Kind::FloatOld || kind == Kind::Float || kind == Kind::Double; }
    bool dtag() const { return kind == Kind::Double; }
};

struct VarModel {
    uint16_t bits = 1;
    std::optional<uint16_t> dt;   // data-type idcode (none: the tree's default)
    std::optional<uint8_t> bpb;   // bytes-per-bit code: units of 2, 4 or 8 bytes
    unsigned unit = 1;            // bytes of a unit, swapped by the file's order
    unsigned bytes = 1;  // value bytes handed out
    std::vector<Vc> raw;  // ascending, as written
    std::vector<Vc> vcs;  // ascending, as the reader keeps them
    uint64_t last = 0;   // log VD of the newest segment
};

// The segments of one var before they are placed, oldest first.
struct PendingSeg {
    Seg1x seg;
    OzixSeg1x ozix;
    AnalogSeg1x analog;
};

struct Design {
    Form form;
    uint32_t order = kHostOrder;
    bool compressed = false;
    uint8_t method = 2;       // of compressed blocks
    bool tree_file = false;   // trees in the tree file
    bool high_mem = false;  // log VDs above 32 bits: high-memory words, 8-byte distances
    uint32_t block = 1u << 20;
    uint32_t discard = 0;  // discarded blocks before the file's first (files of one block map)
    std::vector<VarModel> vars;
    std::vector<std::vector<PendingSeg>> segs;
    uint64_t min_t = 0, max_t = 0;
    std::string text;  // what the seed made, for failure messages
};

class Gen {
public:
    explicit Gen(uint64_t seed) : rng_(seed) {}
    uint64_t U(uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng_); }
    bool P(unsigned percent) { return U(0, 99) < percent; }
    template <class T>
    const T& Pick(const std::vector<T>& v) {
        return v[U(0, v.size() - 1)];
    }

private:
    std::mt19937_64 rng_;
};

// Value bytes of units wider than a byte are written in the file's order;
// the reader hands them out in the host's.
Rec1x MakeRec(Gen& g, uint64_t t, const VarModel& m, uint32_t order, bool seq, unsigned minor, Vc& out) {
    const unsigned bytes = m.bytes;
    Rec1x r;
    r.time = t;
    out = Vc{};
    out.t = t;
    if (g.P(m.unit > 1 ? 20 : 50)) {
        const uint8_t s = static_cast<uint8_t>(g.U(0, m.unit > 1 ? 14 : 3));
        r.small = s;
        out.v = Bytes(bytes, s);
    } else {
        for (unsigned i = 0; i < bytes; ++i) out.v.push_back(static_cast<uint8_t>(m.unit > 1 ? g.U(0, 255) : g.U(0, 3)));
        r.value = out.v;
        if (order != kHostOrder && m.unit > 1)
            for (size_t at = 0; at + m.unit <= r.value.size(); at += m.unit)
                std::reverse(r.value.begin() + static_cast<std::ptrdiff_t>(at),
                             r.value.begin() + static_cast<std::ptrdiff_t>(at + m.unit));
    }
    if (seq) {
        // Before 1.2 the field is one or two bytes.
        const uint32_t s = static_cast<uint32_t>(g.P(70) ? g.U(1, 200) : g.U(1, minor >= 2 ? 100000 : 65536));
        r.seq = s;
        out.seq = s;
    }
    return r;
}

// The next time after t: a glitch, a small or a large step.
uint64_t Step(Gen& g, uint64_t t, bool glitchOk) {
    const unsigned k = static_cast<unsigned>(g.U(0, 99));
    if (glitchOk && k < 12) return t;
    if (k < 80) return t + g.U(1, 300);
    if (k < 95) return t + g.U(300, 100000);
    return t + g.U(1ull << 31, 1ull << 33);
}

// Integer-time segments of one var: ordinary records, zero-one cycles,
// same-duration trains and clocks (patterns only for the common form).
void MakeIntVar(Gen& g, const Form& f, uint32_t order, VarModel& m, std::vector<PendingSeg>& segs, bool big) {
    const unsigned nseg = big ? 3 : static_cast<unsigned>(g.U(1, 5));
    uint64_t t;
    switch (g.U(0, 3)) {
        case 0: t = g.U(0, 2000); break;
        case 1: t = 0xFFFFFFFFull - g.U(0, 3000); break;
        case 2: t = (g.U(1, 40) << 32) + g.U(0, 0xFFFFFFFFull); break;
        default: t = g.U(0, 0xFFFFFFFFull); break;
    }
    bool afterPattern = false;
    for (unsigned s = 0; s < nseg; ++s) {
        PendingSeg ps;
        const bool pattern = f.kind == Kind::Comm && !big && m.unit == 1 && g.P(35);
        if (pattern) {
            // A pattern starts after the value change before it and ends
            // before the next one: its times are its own.
            if (!m.vcs.empty()) t = Step(g, t, false);
            Pattern1x p;
            const unsigned style = m.bits == 1 ? static_cast<unsigned>(g.U(1, 3)) : 2u;
            p.style = static_cast<uint8_t>(style);
            const uint32_t n = static_cast<uint32_t>(g.P(80) ? g.U(1, 12) : g.U(13, 400));
            p.n = n;
            if (style == 1) {
                std::vector<uint64_t> times;
                for (uint32_t i = 0; i < n; ++i) {
                    if (i) t = g.P(85) ? t + g.U(1, 500) : Step(g, t, false);
                    times.push_back(t);
                }
                const uint8_t first = static_cast<uint8_t>(g.U(0, 1));
                for (uint32_t i = 0; i < n; ++i)
                    m.vcs.push_back(Vc{times[i], 0, Bytes{static_cast<uint8_t>((first + i) & 1)}, 0, true});
                p.newest = static_cast<uint8_t>((first + n - 1) & 1);
                p.wide_times = times.back() > 0xFFFFFFFFull || g.P(30);
                p.times.assign(times.rbegin(), times.rend());
            } else {
                const uint64_t dur = g.P(80) ? g.U(1, 1000) : g.U(1000, 0xFFFFFFFFull);
                const uint64_t start = t;
                p.duration = dur;
                p.newest_time = start + (n - 1) * dur;
                const uint8_t first = static_cast<uint8_t>(g.U(0, 1));
                std::vector<Bytes> vals;
                for (uint32_t i = 0; i < n; ++i) {
                    Bytes v;
                    if (style == 3) {
                        v = Bytes{static_cast<uint8_t>((first + i) & 1)};
                    } else {
                        for (unsigned b = 0; b < m.bytes; ++b) v.push_back(static_cast<uint8_t>(g.U(0, 3)));
                    }
                    vals.push_back(v);
                    m.vcs.push_back(Vc{start + i * dur, 0, v, 0, true});
                }
                if (style == 3) p.newest = static_cast<uint8_t>((first + n - 1) & 1);
                else p.values.assign(vals.rbegin(), vals.rend());
                t = p.newest_time;
            }
            ps.seg.bit_size = m.bits;
            ps.seg.pattern = p;
            afterPattern = true;
        } else {
            const unsigned n = big ? static_cast<unsigned>(g.U(2000, 4000)) : static_cast<unsigned>(g.P(85) ? g.U(1, 20) : g.U(21, 300));
            std::vector<Rec1x> recs;
            for (unsigned i = 0; i < n; ++i) {
                if (!m.vcs.empty()) t = Step(g, t, !afterPattern);
                afterPattern = false;
                Vc vc;
                Rec1x rec = MakeRec(g, t, m, order, f.seq && f.kind == Kind::Comm, f.minor, vc);
                // Vars of wider units may hold reals, whose repeats merge
                // only inside a segment: a segment starts on a new value.
                for (int k = 0; k < 100 && i == 0 && m.unit > 1 && !m.vcs.empty() && vc.v == m.vcs.back().v; ++k)
                    rec = MakeRec(g, t, m, order, f.seq && f.kind == Kind::Comm, f.minor, vc);
                recs.push_back(rec);
                m.vcs.push_back(vc);
            }
            std::reverse(recs.begin(), recs.end());
            if (f.kind == Kind::Ozix) {
                ps.ozix.recs = recs;
                for (Rec1x& r : ps.ozix.recs) r.seq.reset();
            } else {
                ps.seg.bit_size = m.bits;
                ps.seg.recs = recs;
            }
        }
        segs.push_back(ps);
    }
}

// Real-time pairs: times in halves, values in quarters, both exact in a
// float; glitches at one time.
void MakeRealVar(Gen& g, const Form& f, VarModel& m, std::vector<PendingSeg>& segs) {
    const unsigned nseg = static_cast<unsigned>(g.U(1, 4));
    uint64_t k = g.U(0, 100);
    for (unsigned s = 0; s < nseg; ++s) {
        PendingSeg ps;
        ps.analog.old_format = f.kind == Kind::FloatOld;
        ps.analog.dtag = f.dtag();
        const unsigned n = static_cast<unsigned>(g.P(85) ? g.U(1, 15) : g.U(16, 200));
        std::vector<AnalogPair1x> pairs;
        for (unsigned i = 0; i < n; ++i) {
            if (!m.vcs.empty()) k += g.P(10) ? 0 : g.U(1, 40);
            const double t = static_cast<double>(k) / 2;
            const double v = (static_cast<double>(g.U(0, 4000)) - 2000) / 4;
            pairs.push_back({v, t});
            Vc vc;
            vc.rt = t;
            if (f.dtag()) {
                vc.v.resize(8);
                std::memcpy(vc.v.data(), &v, 8);
            } else {
                const float fv = static_cast<float>(v);
                vc.v.resize(4);
                std::memcpy(vc.v.data(), &fv, 4);
            }
            m.vcs.push_back(vc);
        }
        ps.analog.pairs.assign(pairs.rbegin(), pairs.rend());
        segs.push_back(ps);
    }
}

// Vars that merge repeated values (every var of file types other than 1 and
// 2 here): an ordinary value change whose value is that of the ordinary
// value change before it is merged into it; the earlier time stays, the
// sequence number may be either one. Pattern records never merge.
std::vector<Vc> Merge(const std::vector<Vc>& raw, bool repeatMerge) {
    std::vector<Vc> out;
    for (const Vc& vc : raw) {
        if (repeatMerge && !out.empty() && !vc.pattern && !out.back().pattern && vc.v == out.back().v) {
            out.back().merged = true;
            continue;
        }
        out.push_back(vc);
    }
    return out;
}

Design MakeDesign(uint64_t seed) {
    Gen g(seed);
    Design d;
    static const std::vector<unsigned> kCommMinors{1, 3, 4, 5, 6, 7, 7, 7};
    switch (g.U(0, 9)) {
        case 0: d.form.kind = Kind::Ozix; d.form.minor = 3; d.form.file_type = 1; break;
        case 1: d.form.kind = Kind::FloatOld; d.form.minor = 3; d.form.file_type = 2; break;
        case 2: d.form.kind = Kind::Float; d.form.minor = 7; d.form.file_type = 2; break;
        case 3: d.form.kind = Kind::Double; d.form.minor = 7; d.form.file_type = 2; break;
        default: {
            d.form.kind = Kind::Comm;
            d.form.minor = g.Pick(kCommMinors);
            // Below 1.4 type 1 is the OZIX form and types 6 and 7 are not
            // known yet.
            const std::vector<uint8_t> types = d.form.minor >= 4 ? std::vector<uint8_t>{0, 1, 6, 7} : std::vector<uint8_t>{0};
            d.form.file_type = g.Pick(types);
            d.form.seq = g.P(30);
        }
    }
    d.order = g.P(50) ? kHostOrder : kReversedOrder;
    d.compressed = g.P(50);
    d.method = static_cast<uint8_t>(g.U(0, 4));
    d.tree_file = g.P(15) && d.form.minor >= 3;  // tree files from 1.3 on
    d.high_mem = g.P(12);
    if (g.P(15)) d.discard = static_cast<uint32_t>(d.high_mem ? g.U(1, 1u << 24) : g.U(1, 3800));
    const unsigned nvars = static_cast<unsigned>(g.U(1, 4));
    const bool big = d.form.kind == Kind::Comm && g.P(d.high_mem ? 50 : 8);
    d.vars.resize(nvars);
    d.segs.resize(nvars);
    for (unsigned i = 0; i < nvars; ++i) {
        VarModel& m = d.vars[i];
        if (d.form.real()) {
            m.bytes = d.form.dtag() ? 8 : 4;
            MakeRealVar(g, d.form, m, d.segs[i]);
        } else {
            const bool bigVar = big && i == 0;
            m.bits = bigVar ? 64 : static_cast<uint16_t>(g.P(60) ? 1 : g.U(2, 70));
            m.bytes = m.bits;
            // Units of 2, 4 and 8 bytes per bit (from 1.6 on): a 16-bit
            // vector, a 32-bit integer, a double real.
            if (!bigVar && d.form.kind == Kind::Comm && d.form.minor >= 6 && g.P(20)) {
                switch (g.U(0, 2)) {
                    case 0: m.bits = static_cast<uint16_t>(g.U(1, 5)); m.dt = 0; m.bpb = 1; m.unit = 2; break;
                    case 1: m.bits = 1; m.dt = 2; m.bpb = 2; m.unit = 4; break;
                    default: m.bits = 1; m.dt = 10; m.bpb = 3; m.unit = 8; break;
                }
                m.bytes = m.bits * m.unit;
            }
            MakeIntVar(g, d.form, d.order, m, d.segs[i], bigVar);
        }
        m.raw = m.vcs;
        m.vcs = Merge(m.raw, d.form.file_type != 1 && d.form.file_type != 2);
    }
    // Block sizes from a few bytes (every segment split over blocks) to one
    // block for the whole file.
    static const std::vector<uint32_t> kBlocks{16, 37, 64, 256, 4096, 1u << 20, 1u << 20};
    d.block = d.high_mem && big ? 16 : g.Pick(kBlocks);
    if (d.high_mem)
        for (auto& segs : d.segs)
            for (PendingSeg& ps : segs) ps.seg.big_distance = ps.ozix.big_distance = ps.analog.big_distance = true;
    std::ostringstream os;
    os << "seed " << seed << ": kind " << static_cast<int>(d.form.kind) << " minor " << d.form.minor << " type "
       << int{d.form.file_type} << (d.form.seq ? " seq" : "") << (d.order == kHostOrder ? " host" : " reversed")
       << (d.compressed ? " compressed " + std::to_string(d.method) : std::string(" raw"))
       << (d.tree_file ? " tree-file" : "") << (d.high_mem ? " high-mem" : "") << " block " << d.block
       << " vars";
    for (const VarModel& m : d.vars) os << " " << m.bits << "b" << (m.unit > 1 ? "x" + std::to_string(m.unit) : "") << "/" << m.vcs.size();
    for (size_t i = 0; i < d.segs.size(); ++i) {
        os << "\n  var " << i + 1 << ":";
        for (const PendingSeg& ps : d.segs[i]) {
            if (ps.seg.pattern) os << " pattern" << int{ps.seg.pattern->style} << "x" << ps.seg.pattern->n;
            else os << " recs" << (ps.seg.recs.size() + ps.ozix.recs.size() + ps.analog.pairs.size());
        }
    }
    d.text = os.str();
    return d;
}

// Places the segments in the value-change stream, the vars' segments
// interleaved in a random order; each var chained oldest to newest.
size_t Place(const Design& d, VcData1x& vc, std::vector<uint64_t>& last, uint64_t seed) {
    Gen g(seed ^ 0x5EED5EEDull);
    std::vector<size_t> next(d.vars.size(), 0);
    last.assign(d.vars.size(), 0);
    size_t left = 0;
    for (const auto& s : d.segs) left += s.size();
    while (left) {
        size_t v = g.U(0, d.vars.size() - 1);
        while (next[v] == d.segs[v].size()) v = (v + 1) % d.vars.size();
        const PendingSeg& ps = d.segs[v][next[v]++];
        switch (d.form.kind) {
            case Kind::Comm: last[v] = vc.add(ps.seg, last[v]); break;
            case Kind::Ozix: last[v] = AddOzixSeg1x(vc, d.order, ps.ozix, last[v]); break;
            default: last[v] = AddAnalogSeg1x(vc, d.order, ps.analog, last[v]); break;
        }
        --left;
    }
    return vc.block_count();
}

File1x MakeFile(Design& d, uint64_t seed) {
    // The stream's length first (in blocks of 4,096 bytes), then the block size
    // raised so that the file keeps to 4,000 blocks.
    {
        VcData1x probe(d.order, d.form.minor, 4096);
        std::vector<uint64_t> last;
        const size_t bytes = Place(d, probe, last, seed) * 4096;
        while (bytes / d.block > (d.high_mem ? 60000u : 4000u)) d.block *= 4;
    }
    VcData1x vc(d.order, d.form.minor, d.block);
    std::vector<uint64_t> last;
    // Discarded blocks number the file's blocks after them; a file of one
    // block map only (its entries then are in file order).
    if (Place(d, vc, last, seed) > 255) d.discard = 0;
    for (size_t i = 0; i < d.vars.size(); ++i) d.vars[i].last = last[i] + (uint64_t{d.discard} << 20);
    d.min_t = ~0ull;
    d.max_t = 0;
    for (const VarModel& m : d.vars) {
        d.min_t = std::min(d.min_t, m.vcs.front().t);
        d.max_t = std::max(d.max_t, m.vcs.back().t);
    }
    File1x f(d.order, d.form.minor);
    auto& p = f.header().part();
    const uint32_t n = static_cast<uint32_t>(d.vars.size() + 1);
    if (d.form.minor >= 7) {
        p.set(v1_hdr::unique_var_count, n).set(v1_hdr::file_type, d.form.file_type);
        p.set(v1_hdr::dump_seq_num, d.form.seq ? 1 : 0).set(v1_hdr::is_dtag, d.form.dtag() ? 1 : 0);
        p.set(v1_hdr::discard_blk_count, d.discard);
        p.set(v1_hdr::min_xtag, d.min_t).set(v1_hdr::max_xtag, d.max_t).set(v1_hdr::high_mem_logvd, d.high_mem);
    } else {
        p.set(v1_old::unique_var_count, n).set(v1_old::file_type, d.form.file_type);
        p.set(v1_old::dump_seq_num, d.form.seq ? 1 : 0).set(v1_old::is_dtag, d.form.dtag() ? 1 : 0);
        p.set(v1_old::discard_blk_count, d.discard);
        p.set(v1_old::min_xtag, d.min_t).set(v1_old::max_xtag, d.max_t).set(v1_old::high_mem_logvd, d.high_mem);
    }
    Tree1x t = f.tree();
    t.scope(0, "top");
    std::vector<uint32_t> chain{0}, high{0};
    for (size_t i = 0; i < d.vars.size(); ++i) {
        const uint32_t id = static_cast<uint32_t>(i + 1);
        const std::string name = "v" + std::to_string(id);
        const uint16_t b = d.vars[i].bits;
        const std::optional<uint16_t> left = b > 1 ? std::optional<uint16_t>(b - 1) : std::nullopt;
        const std::optional<uint16_t> right = b > 1 ? std::optional<uint16_t>(0) : std::nullopt;
        if (d.form.real() && d.form.minor >= 4)
            t.var_c(2, 1, id, std::nullopt, std::nullopt, name, 10, d.form.dtag() ? 3 : 2);
        else if (d.form.minor >= 6)
            t.var_c(2, 1, id, left, right, name, d.vars[i].dt, d.vars[i].bpb);
        else if (d.form.minor >= 4)  // files of other than Verilog name data types
            t.var_b(2, 1, id, left, right, name,
                    d.form.file_type != 0 ? std::optional<std::pair<uint16_t, uint8_t>>({0, 0}) : std::nullopt);
        else  // in an OZIX file only vars of type 0 have a byte per bit
            t.var_a(d.form.kind == Kind::Ozix ? 0 : 2, 1, id, left, right, name);
        chain.push_back(static_cast<uint32_t>(d.vars[i].last));
        high.push_back(static_cast<uint32_t>(d.vars[i].last >> 32));
    }
    t.upscope();
    if (!d.high_mem) high.clear();
    f.add_tree(TreeData1x{t.records(), n, chain, high, 0, {}, {}});
    if (d.compressed) f.method(d.method);
    f.trees_in_tree_file(d.tree_file);
    vc.place(f, d.compressed, d.method);
    return f;
}

// ---- what a handle shows -----------------------------------------------------------------------------

struct Seen {
    uint64_t t = 0;
    double rt = 0;
    Bytes v;
    uint32_t seq = 0;
    bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{" << s.t << "/" << s.rt << ":";
    for (unsigned char b : s.v) *os << int{b} << ".";
    *os << " #" << s.seq << "}";
}

Seen Expect(const Vc& vc, bool seq) { return Seen{vc.t, vc.rt, vc.v, seq ? vc.seq : 0}; }

class Reader {
public:
    Reader(const Design& d, qwrVCIterOne* h) : d_(d), h_(h) {}
    bool Here(Seen& s) {
        unsigned char x[8] = {};
        unsigned char* v = nullptr;
        if (h_->qwrGetXTag(x) != 0 || h_->qwrGetVC(&v) != 0 || v == nullptr) return false;
        s = Seen{};
        s.t = 0;
        if (d_.form.dtag()) {
            std::memcpy(&s.rt, x, 8);
        } else if (d_.form.real()) {
            float f;
            std::memcpy(&f, x, 4);
            s.rt = f;
        } else {
            uint32_t w[2];
            std::memcpy(w, x, 8);
            s.t = (uint64_t{w[0]} << 32) | w[1];
        }
        return true;
    }
    bool HereFull(Seen& s, unsigned bytes) {
        unsigned char* v = nullptr;
        if (!Here(s) || h_->qwrGetVC(&v) != 0) return false;
        s.v.assign(v, v + bytes);
        if (d_.form.seq) {
            unsigned seq = 0;
            if (h_->qwrGetSeqNum(&seq) == 0) s.seq = seq;
        }
        return true;
    }

private:
    const Design& d_;
    qwrVCIterOne* h_;
};

// The expected landing of a jump to target (the index, or -1 for none).
struct Landing {
    long idx = -1;
    int glitches = 0;
};
template <class T, class Get>
Landing Land(const std::vector<Vc>& vcs, T target, Get time) {
    Landing l;
    long i = -1;
    for (size_t k = 0; k < vcs.size() && time(vcs[k]) <= target; ++k) i = static_cast<long>(k);
    if (i < 0) return l;
    l.idx = i;
    for (long k = i; k >= 0 && time(vcs[static_cast<size_t>(k)]) == time(vcs[static_cast<size_t>(i)]); --k) ++l.glitches;
    return l;
}

// Walks, jumps and first/last times of one var against its model.
void CheckVar(qwrRealObject* o, const Design& d, int id, uint64_t seed) {
    const VarModel& m = d.vars[static_cast<size_t>(id - 1)];
    const bool seq = d.form.seq;
    SCOPED_TRACE(::testing::Message() << "var " << id);
    std::vector<Seen> want;
    for (const Vc& vc : m.vcs) want.push_back(Expect(vc, seq));
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(id);
    ASSERT_NE(h, nullptr);
    Reader r(d, h);
    std::vector<Seen> fwd, back;
    Seen s;
    for (size_t guard = 0; guard <= want.size() + 2 && r.HereFull(s, m.bytes); ++guard) {
        fwd.push_back(s);
        if (h->qwrGotoNextVC() != 0) break;
    }
    EXPECT_EQ(fwd.size(), want.size()) << "value changes walked forward";
    auto seqAny = [&](std::vector<Seen>& w, const std::vector<Seen>& got) {
        for (size_t i = 0; i < w.size() && i < got.size(); ++i)
            if (m.vcs[i].merged) w[i].seq = got[i].seq;
    };
    seqAny(want, fwd);
    EXPECT_TRUE(fwd == want) << ::testing::PrintToString(fwd).substr(0, 2000) << "\nwant "
                             << ::testing::PrintToString(want).substr(0, 2000);
    for (size_t guard = 0; guard <= want.size() + 2 && r.HereFull(s, m.bytes); ++guard) {
        back.push_back(s);
        if (h->qwrGotoPrevVC() != 0) break;
    }
    std::reverse(back.begin(), back.end());
    EXPECT_TRUE(back == want) << "walked backward";

    // First and last times.
    unsigned char x[8] = {};
    ASSERT_EQ(h->qwrGetMinXTag(x), 0);
    if (d.form.dtag()) {
        double t;
        std::memcpy(&t, x, 8);
        EXPECT_EQ(t, m.vcs.front().rt);
    } else if (d.form.real()) {
        float t;
        std::memcpy(&t, x, 4);
        EXPECT_EQ(t, m.vcs.front().rt);
    } else {
        uint32_t w[2];
        std::memcpy(w, x, 8);
        EXPECT_EQ((uint64_t{w[0]} << 32) | w[1], m.vcs.front().t) << "first time";
    }
    std::memset(x, 0, 8);
    ASSERT_EQ(h->qwrGetMaxXTag(x), 0);
    if (d.form.dtag()) {
        double t;
        std::memcpy(&t, x, 8);
        EXPECT_EQ(t, m.vcs.back().rt);
    } else if (d.form.real()) {
        float t;
        std::memcpy(&t, x, 4);
        EXPECT_EQ(t, m.vcs.back().rt);
    } else {
        uint32_t w[2];
        std::memcpy(w, x, 8);
        EXPECT_EQ((uint64_t{w[0]} << 32) | w[1], m.vcs.back().t) << "last time";
    }

    // Jumps: to times written, next to them, between them and outside.
    Gen g(seed * 31 + static_cast<uint64_t>(id));
    for (int j = 0; j < 24; ++j) {
        const Vc& at = m.vcs[g.U(0, m.vcs.size() - 1)];
        if (d.form.real()) {
            double target = at.rt;
            switch (g.U(0, 4)) {
                case 0: target += 0.25; break;
                case 1: target -= 0.25; break;
                case 2: target = m.vcs.front().rt - 1; break;
                case 3: target = m.vcs.back().rt + 1; break;
                default: break;
            }
            const Landing l = Land(m.vcs, target, [](const Vc& v) { return v.rt; });
            int glitches = -7;
            qwaxRC rc;
            if (d.form.dtag()) {
                rc = h->qwrGotoXTag(&target, &glitches);
            } else {
                float f = static_cast<float>(target);
                rc = h->qwrGotoXTag(&f, &glitches);
            }
            SCOPED_TRACE(::testing::Message() << "jump to " << target);
            if (l.idx < 0) {
                EXPECT_EQ(rc, -1);
                continue;
            }
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(glitches, l.glitches);
            ASSERT_TRUE(r.HereFull(s, m.bytes));
            EXPECT_EQ(s, want[static_cast<size_t>(l.idx)]);
        } else {
            uint64_t target = at.t;
            switch (g.U(0, 6)) {
                case 0: target += 1; break;
                case 1: target -= target ? 1 : 0; break;
                case 2: target = d.min_t; break;
                case 3: target = d.max_t; break;
                case 4: target = g.U(d.min_t, d.max_t); break;
                case 5: target = g.P(50) && d.min_t ? d.min_t - 1 : d.max_t + 1; break;
                default: break;
            }
            Landing l = Land(m.vcs, target, [](const Vc& v) { return v.t; });
            // Outside the file's times nothing is found.
            if (target < d.min_t || target > d.max_t) l = Landing{};
            uint32_t tag[2] = {static_cast<uint32_t>(target >> 32), static_cast<uint32_t>(target)};
            int glitches = -7;
            const qwaxRC rc = h->qwrGotoXTag(tag, &glitches);
            SCOPED_TRACE(::testing::Message() << "jump to " << target);
            if (l.idx < 0) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(glitches, 0);
                continue;
            }
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(glitches, l.glitches);
            ASSERT_TRUE(r.HereFull(s, m.bytes));
            EXPECT_EQ(s, want[static_cast<size_t>(l.idx)]);
            int again = -7;
            EXPECT_EQ(h->qwrGetGlitchNum(&again), 0);
            EXPECT_EQ(again, l.glitches) << "glitches at the time landed on";
            // The next step passes every glitch at the time landed on.
            if (static_cast<size_t>(l.idx) + 1 < want.size()) {
                ASSERT_EQ(h->qwrGotoNextVC(), 0);
                ASSERT_TRUE(r.HereFull(s, m.bytes));
                EXPECT_EQ(s, want[static_cast<size_t>(l.idx) + 1]);
            }
        }
    }
    h->qwrFree();
}

// Under a load range [b, e]: what is kept is a part of what was written
// (times and values, in order), holds every value change the reader keeps
// inside the range, and gives the value in force at b.
void CheckRange(qwrRealObject* o, const Design& d, int id, uint64_t b, uint64_t e) {
    const VarModel& m = d.vars[static_cast<size_t>(id - 1)];
    SCOPED_TRACE(::testing::Message() << "var " << id << " in range " << b << ".." << e);
    std::vector<Seen> got;
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(id);
    ASSERT_NE(h, nullptr);
    Reader r(d, h);
    Seen s;
    for (size_t guard = 0; guard <= m.raw.size() + 2 && r.HereFull(s, m.bytes); ++guard) {
        got.push_back(s);
        if (h->qwrGotoNextVC() != 0) break;
    }
    h->qwrFree();
    auto same = [](const Seen& x, const Vc& y) { return x.t == y.t && x.v == y.v; };
    size_t k = 0;
    for (size_t i = 0; i < m.raw.size() && k < got.size(); ++i)
        if (same(got[k], m.raw[i])) ++k;
    EXPECT_EQ(k, got.size()) << "value changes that were not written: " << ::testing::PrintToString(got).substr(0, 1500);
    for (const Vc& vc : m.vcs) {
        if (vc.t < b || vc.t > e) continue;
        EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const Seen& x) { return same(x, vc); }))
            << "value change at " << vc.t << " missing";
    }
    const Vc* before = nullptr;
    for (const Vc& vc : m.vcs)
        if (vc.t < b) before = &vc;
    if (before) {
        const Seen* kept = nullptr;
        for (const Seen& x : got)
            if (x.t < b) kept = &x;
        ASSERT_NE(kept, nullptr) << "no value at the start";
        EXPECT_EQ(kept->v, before->v) << "the value at the start";
    }
}


class V1Random : public ::testing::Test {
protected:
    qwrtest::ScopedEnv quiet_{"QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "1"};
    void TearDown() override {
        CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    qwrtest::TempDir dir_;
};

qwrRealObject* OpenPath(const std::string& path) {
    qwrRealObject* o = qwrRealObject::OpenQWAX(path.c_str(), 0);
    if (!o) return nullptr;
    o->qwrSetTreeCBFunc(&Quiet, nullptr);
    EXPECT_EQ(o->qwrReadScopeVarTree(), 0);
    return o;
}

}  // namespace

TEST_F(V1Random, LoadedEqualsWrittenByEveryRoad) {
    const uint64_t first = qwrtest::EnvNumber("QWR_V1RANDOM_SEED", 1), count = qwrtest::EnvNumber("QWR_V1RANDOM_SEEDS", 40);
    const std::string path = dir_.file("random.dump");
    for (uint64_t seed = first; seed < first + count; ++seed) {
        Design d = MakeDesign(seed);
        File1x f = MakeFile(d, seed);
        SCOPED_TRACE(d.text + (d.discard ? " discard " + std::to_string(d.discard) : std::string()));
        if (std::getenv("QWR_V1RANDOM_VERBOSE")) std::printf("%s discard %u\n", d.text.c_str(), d.discard);
        f.write(path);
        const int n = static_cast<int>(d.vars.size());
        auto all = [&](qwrRealObject* o) {
            for (int id = 1; id <= n; ++id) CheckVar(o, d, id, seed);
        };
        // The signal list; then unloaded and loaded again.
        {
            SCOPED_TRACE("signal list");
            qwrRealObject* o = OpenPath(path);
            ASSERT_NE(o, nullptr);
            // Real vars widen an empty min/max record by their values.
            std::vector<qwrMinMaxAnalogValRec> mm(static_cast<size_t>(n), qwrMinMaxAnalogValRec{1e300, -1e300});
            for (int id = 1; id <= n; ++id)
                ASSERT_EQ(o->qwrAddToSignalList(id, d.form.real() ? &mm[static_cast<size_t>(id - 1)] : nullptr, nullptr), 0);
            ASSERT_EQ(o->qwrLoadSignals(), 0);
            all(o);
            if (d.form.real()) {
                for (int id = 1; id <= n; ++id) {
                    double lo = 1e300, hi = -1e300;
                    for (const auto& vc : d.vars[static_cast<size_t>(id - 1)].raw) {
                        double x;
                        if (d.form.dtag()) {
                            std::memcpy(&x, vc.v.data(), 8);
                        } else {
                            float f;
                            std::memcpy(&f, vc.v.data(), 4);
                            x = f;
                        }
                        lo = std::min(lo, x);
                        hi = std::max(hi, x);
                    }
                    EXPECT_EQ(mm[static_cast<size_t>(id - 1)].min_val, lo) << "var " << id;
                    EXPECT_EQ(mm[static_cast<size_t>(id - 1)].max_val, hi) << "var " << id;
                }
            }
            EXPECT_EQ(o->qwrUnloadSignals(), 0);
            for (int id = 1; id <= n; ++id) EXPECT_EQ(o->qwrUnloadSignals(id), 0);
            ASSERT_EQ(o->qwrLoadSignals(), 0);
            all(o);
            CloseAll();
        }
        {
            // The first vars loaded, then the others listed and loaded too.
            SCOPED_TRACE("in two steps");
            qwrRealObject* o = OpenPath(path);
            ASSERT_NE(o, nullptr);
            const int split = static_cast<int>(seed % static_cast<uint64_t>(n)) + 1;
            for (int id = 1; id <= split; ++id) ASSERT_EQ(o->qwrAddToSignalList(id, nullptr, nullptr), 0);
            ASSERT_EQ(o->qwrLoadSignals(), 0);
            for (int id = split + 1; id <= n; ++id) ASSERT_EQ(o->qwrAddToSignalList(id, nullptr, nullptr), 0);
            ASSERT_EQ(o->qwrLoadSignals(), 0);
            all(o);
            CloseAll();
        }
        {
            // The read behind on-the-fly handles, one var by itself.
            SCOPED_TRACE("on the fly");
            qwrRealObject* o = OpenPath(path);
            ASSERT_NE(o, nullptr);
            ASSERT_EQ(o->qwrAddToSignalList(1, nullptr, nullptr), 0);
            for (int id = n; id >= 1; --id) ASSERT_EQ(o->readOnlyOneVar(o->LocateVarId_ByVarIdcode(id)), 1);
            all(o);
            CloseAll();
        }
        {
            SCOPED_TRACE("all vars");
            qwrRealObject* o = OpenPath(path);
            ASSERT_NE(o, nullptr);
            ASSERT_EQ(o->ReadAllVC(), 0);
            all(o);
            CloseAll();
        }
        {
            SCOPED_TRACE("one var at a time");
            qwrRealObject* o = OpenPath(path);
            ASSERT_NE(o, nullptr);
            for (int id = n; id >= 1; --id) {
                ASSERT_EQ(o->ReadOneVarVC(o->LocateVarId_ByVarIdcode(id)), 0);
                CheckVar(o, d, id, seed);
            }
            CloseAll();
        }
        {
            SCOPED_TRACE("interactive");
            qwrRealObject* o = OpenPath(path);
            ASSERT_NE(o, nullptr);
            for (int id = 1; id <= n; ++id) ASSERT_EQ(o->addInterObj(o->LocateVarId_ByVarIdcode(id), nullptr), 1);
            ASSERT_EQ(o->readInterObj(), 1);
            all(o);
            CloseAll();
        }
        if (!d.form.real()) {
            SCOPED_TRACE("load range");
            Gen g(seed * 7 + 3);
            uint64_t b = g.U(d.min_t, d.max_t), e = g.U(d.min_t, d.max_t);
            if (b > e) std::swap(b, e);
            qwrRealObject* o = OpenPath(path);
            ASSERT_NE(o, nullptr);
            qwaxTag64 tb{static_cast<uint32_t>(b >> 32), static_cast<uint32_t>(b)};
            qwaxTag64 te{static_cast<uint32_t>(e >> 32), static_cast<uint32_t>(e)};
            ASSERT_EQ(o->qwrSetQwaxTag64LoadRange(&tb, &te), 0);
            for (int id = 1; id <= n; ++id) ASSERT_EQ(o->qwrAddToSignalList(id, nullptr, nullptr), 0);
            ASSERT_EQ(o->qwrLoadSignals(), 0);
            for (int id = 1; id <= n; ++id) CheckRange(o, d, id, b, e);
            // Unloaded, the range opened to all times and loaded again: whole.
            EXPECT_EQ(o->qwrUnloadSignals(), 0);
            for (int id = 1; id <= n; ++id) EXPECT_EQ(o->qwrUnloadSignals(id), 0);
            qwaxTag64 lo{0, 0}, hi{0xFFFFFFFFu, 0xFFFFFFFFu};
            ASSERT_EQ(o->qwrSetQwaxTag64LoadRange(&lo, &hi), 0);
            ASSERT_EQ(o->qwrLoadSignals(), 0);
            all(o);
            CloseAll();
        }
        if (HasFailure()) return;
    }
}
