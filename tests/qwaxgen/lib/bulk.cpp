// qwaxgen bulk: generated files of many signals and value changes.
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>

#include "qwaxgen_bulk.h"

namespace qwaxgen {

namespace {

// splitmix64: the same numbers on every platform.
struct Rng {
    // The whole state is this one word, so the starting value alone settles the sequence, and a
    // copied Rng repeats the same numbers.
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The remainder lies in 0 .. n - 1. For n == 0 the result is 0 and no number is drawn, so the
    // sequence does not move.
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
    uint32_t word() { return static_cast<uint32_t>(next() >> 32); }
};

// Value changes of one signal per node at most (clocks: per clock node), so
// that no node's values are large in memory or in the reader.
constexpr size_t kNodeChanges = 0x10000;
// A clock node stores one record however many changes it stands for, so its limit can be higher
// than that of nodes that store each value.
constexpr uint64_t kClockNodeChanges = 0x100000;
// Used when no session count is given, rounding up: 2500000 changes make 3 sessions.
constexpr uint64_t kChangesPerSession = 1000000;
// Later than any session end, which is at most 2^63, so NextNode finds nothing to write for such a
// signal.
constexpr uint64_t kNever = UINT64_MAX;

// Indexed by the numeric value of BulkKind, like kWeight, so both must keep the order of the
// enumerators.
const char* const kPrefix[kBulkKinds] = {"clk", "tgl", "b8", "b32", "b64", "b1k", "real"};
const uint64_t kWeight[kBulkKinds] = {16, 8, 4, 4, 4, 1, 4};  // in quarters

// The first kBulkKinds signals take one kind each, so a file with at least that many signals has
// them all. A later kind depends on the seed and the index only, not on the number of signals.
BulkKind KindOf(uint64_t i, uint64_t seed) {
    if (i < kBulkKinds) return static_cast<BulkKind>(i);
    Rng r{seed ^ (i * 0xD1B54A32D192ED03ull)};
    // The limits below are cumulative percentages: p < 50 after p < 10 gives toggles 40 in 100,
    // and reals get the last 11.
    const uint64_t p = r.below(100);
    if (p < 10) return BulkKind::Clock;
    if (p < 50) return BulkKind::Toggle;
    if (p < 62) return BulkKind::Bus8;
    if (p < 77) return BulkKind::Bus32;
    if (p < 87) return BulkKind::Bus64;
    if (p < 89) return BulkKind::Bus1024;
    return BulkKind::Real;
}

// Clocks, toggles and reals all give 1, so callers that must tell reals apart test the kind first.
uint32_t Width(BulkKind k) {
    switch (k) {
        case BulkKind::Bus8: return 8;
        case BulkKind::Bus32: return 32;
        case BulkKind::Bus64: return 64;
        case BulkKind::Bus1024: return 1024;
        default: return 1;
    }
}

struct Signal {
    BulkKind kind = BulkKind::Toggle;
    // Each signal has a generator of its own, so the numbers it draws do not depend on the order
    // in which signals are visited.
    Rng rng{0};
    uint64_t next = kNever;  // time of its next value change
    uint64_t step = 1;       // clock half period, or mean distance of changes
    // Toggles also use 2 for x and 3 for z.
    uint8_t value = 0;       // scalar value (clock: the value at `next`)
    double real = 0;

    // Gives 1 .. 2 * step - 1, with mean step: for step 5, 1 to 9. It is never 0, so the times of
    // a signal strictly increase; step must be at least 1.
    uint64_t advance() { return 1 + rng.below(2 * step - 1); }
};

// Opens and closes scopes so that the open ones below "bulk" become `to`
// (the path of the next leaf scope; empty: close all).
template <class Open, class Close>
void MoveScopes(std::vector<std::string>& open, const std::vector<std::string>& to, Open&& doOpen, Close&& doClose) {
    // The common outer part stays open: going from {s0, s1, g5} to {s0, s1, g6} closes g5 and
    // opens g6 only.
    size_t same = 0;
    while (same < open.size() && same < to.size() && open[same] == to[same]) ++same;
    // Closing comes first and runs from the innermost scope outwards, because doClose takes no
    // name and acts on whichever scope is current.
    while (open.size() > same) {
        doClose();
        open.pop_back();
    }
    for (size_t k = same; k < to.size(); ++k) {
        doOpen(to[k]);
        open.push_back(to[k]);
    }
}

Tree BulkTree(const BulkOptions& opts, const std::vector<Signal>& sigs) {
    TreeBuilder b;
    b.scope("bulk");
    std::vector<std::string> open;
    auto doOpen = [&](const std::string& n) { b.scope(n); };
    auto doClose = [&] { b.up(); };
    for (size_t i = 0; i < sigs.size(); ++i) {
        // Signals with the same i / scope_vars share a leaf scope, so the path can change only at
        // these indexes. scope_vars must not be 0 here; WriteBulk checks that before calling.
        if (i % opts.scope_vars == 0) MoveScopes(open, BulkScopePath(opts, i), doOpen, doClose);
        const BulkKind k = sigs[i].kind;
        Var v;
        v.name = std::string(kPrefix[static_cast<size_t>(k)]) + "_" + std::to_string(i);
        // Must agree with the i + 1 that WriteBulk passes to add_node, or the value changes would
        // belong to another variable.
        v.idcode = i + 1;
        if (k == BulkKind::Real) {
            v.type = kVarReal;
            v.bytes_per_bit = 3;
        } else {
            v.type = k == BulkKind::Bus8 || k == BulkKind::Bus1024 ? kVarReg : kVarWire;
            v.lbit = static_cast<int32_t>(Width(k) - 1);
        }
        b.var(std::move(v));
    }
    // The empty path closes everything below "bulk"; the up() after it closes "bulk" itself.
    MoveScopes(open, {}, doOpen, doClose);
    b.up();
    return b.build();
}

// One node's worth of value changes of a signal before `end` (none when it
// has no change there); returns the number of value changes.
uint64_t NextNode(Signal& s, uint64_t end, VcSegment& seg, NavOptions& nav) {
    // The caller reuses seg and nav for every node, so both are reset before anything can return.
    seg.runs.clear();
    nav = NavOptions();
    // `end` is exclusive: a change exactly at `end` stays pending in s.next and goes into the
    // following session.
    if (s.next >= end) return 0;
    if (s.kind == BulkKind::Clock) {
        // Counts the changes at next, next + step, ... below end: with next 10, step 5 and end 21
        // it is (21 - 1 - 10) / 5 + 1 = 3, at 10, 15 and 20. The test above keeps the subtraction
        // from wrapping.
        const uint64_t k = std::min(kClockNodeChanges, (end - 1 - s.next) / s.step + 1);
        ClockRecord r;
        r.begin = s.next;
        r.first_delta = r.period = s.step;
        // Counts the changes after the first, so a single change has repeat 0.
        r.repeat = static_cast<uint32_t>(k - 1);
        r.pattern = s.value;  // bit 0: the value at the first change
        seg.runs.push_back(ClockRun({r}));
        // After an odd number of changes the next one has the opposite value; this keeps `value`
        // the value at `next`.
        s.value = static_cast<uint8_t>(s.value ^ (k & 1));
        s.next += k * s.step;
        return k;
    }
    std::vector<VcChange> values;
    // Only the plane kinds in the default case use this: 1, 2 or 32 words. It is 0 for the others.
    const uint32_t words = Width(s.kind) / 32;
    // The step to the next change also runs after the last value that fits, so s.next is already
    // the first change of the following node. Value draws and time draws share one generator, so
    // reordering them changes the generated file.
    for (; s.next < end && values.size() < kNodeChanges; s.next += s.advance()) {
        const uint64_t t = s.next;
        switch (s.kind) {
            case BulkKind::Toggle: {
                const uint64_t roll = s.rng.below(512);
                // One change in 512 goes to x and one in 512 to z. Otherwise 1 becomes 0 and
                // everything else, x and z included, becomes 1.
                s.value = roll == 0 ? 2 : roll == 1 ? 3 : s.value == 1 ? 0 : 1;
                nav.got_x = nav.got_x || s.value == 2;
                nav.got_z = nav.got_z || s.value == 3;
                values.push_back(Scalar(t, s.value));
                break;
            }
            case BulkKind::Bus8: {
                const uint64_t r = s.rng.next();
                Bytes v(8);
                // One byte per bit. Element 0 is the leftmost digit in the dump and comes from bit
                // 0 of r.
                for (size_t i = 0; i < 8; ++i) v[i] = static_cast<uint8_t>((r >> i) & 1);
                values.push_back(BusValue(t, std::move(v)));
                break;
            }
            case BulkKind::Real:
                // A random walk in steps of -1000/64 to 1000/64. The cast to signed must come
                // before the subtraction, or draws below 1000 would wrap.
                s.real += static_cast<double>(static_cast<int64_t>(s.rng.below(2001)) - 1000) / 64.0;
                values.push_back(RealValue(t, s.real));
                break;
            default: {  // a/b planes; one value in 64 with some x and z bits
                std::vector<uint32_t> a(words), b(words, 0);
                const bool unknown = s.rng.below(64) == 0;
                for (uint32_t w = 0; w < words; ++w) {
                    a[w] = s.rng.word();
                    // ANDing two random words sets each bit with a chance of one in four, so about
                    // a quarter of the bits of such a value are x or z.
                    if (unknown) b[w] = s.rng.word() & s.rng.word();
                    // A set b bit means x where a is 1 and z where a is 0, the same code that
                    // VcdPlaneText prints.
                    nav.got_x = nav.got_x || (a[w] & b[w]) != 0;
                    nav.got_z = nav.got_z || (~a[w] & b[w]) != 0;
                }
                values.push_back(PlaneValue(t, std::move(a), std::move(b)));
                break;
            }
        }
    }
    // Taken before the vector is moved into a run below.
    const uint64_t n = values.size();
    if (s.kind == BulkKind::Toggle) seg.runs.push_back(ScalarRun(std::move(values)));
    else if (s.kind == BulkKind::Real) seg.runs.push_back(RealRun(std::move(values)));
    else if (s.kind == BulkKind::Bus8) seg.runs.push_back(BusRun(kPatBus, 8, std::move(values)));
    else seg.runs.push_back(BusRun(kPatAB, Width(s.kind), std::move(values)));
    return n;
}


// ---- the same waveform as a value change dump --------------------------------

// One value change of a session as a line of the dump.
struct VcdEvent {
    uint64_t time;
    // The index from 0, not the idcode; it orders the events of equal time.
    uint64_t signal;
    std::string text;  // the value with its identifier code, no newline
};

std::string VcdScalarText(uint8_t v) { return std::string(1, "01xz"[v & 3]); }

// Bit k (0: the rightmost) of an a/b plane value: 00 "0", 10 "1", 01 "z", 11 "x".
std::string VcdPlaneText(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, uint32_t width) {
    std::string t = "b";
    for (uint32_t k = width; k-- > 0;) {
        // The a bit is the high bit of the table index: a = 1, b = 0 gives 2, which is "1".
        const unsigned ab = ((a[k / 32] >> (k % 32)) & 1u) << 1 | ((b[k / 32] >> (k % 32)) & 1u);
        t += "0z1x"[ab];
    }
    return t;
}

// Walks the signals with the same scope paths and names as BulkTree, so that both outputs describe
// one hierarchy; a change to either must be made in both.
void WriteVcdHeader(std::ostream& out, const BulkOptions& opts, const std::vector<Signal>& sigs) {
    out << "$date bulk $end\n$version qwaxgen bulk $end\n$timescale 1ns $end\n$scope module bulk $end\n";
    std::vector<std::string> open;
    auto doOpen = [&](const std::string& n) { out << "$scope module " << n << " $end\n"; };
    auto doClose = [&] { out << "$upscope $end\n"; };
    for (size_t i = 0; i < sigs.size(); ++i) {
        if (i % opts.scope_vars == 0) MoveScopes(open, BulkScopePath(opts, i), doOpen, doClose);
        const BulkKind k = sigs[i].kind;
        const std::string name = std::string(kPrefix[static_cast<size_t>(k)]) + "_" + std::to_string(i);
        const std::string code = BulkVcdCode(i);
        if (k == BulkKind::Real) out << "$var real 64 " << code << " " << name << " $end\n";
        else if (Width(k) == 1) out << "$var wire 1 " << code << " " << name << " $end\n";
        else
            out << "$var " << (k == BulkKind::Bus8 || k == BulkKind::Bus1024 ? "reg" : "wire") << " " << Width(k) << " "
                << code << " " << name << " [" << Width(k) - 1 << ":0] $end\n";
    }
    MoveScopes(open, {}, doOpen, doClose);
    out << "$upscope $end\n$enddefinitions $end\n";
}

// The value changes of one node as dump lines.
void AddVcdEvents(uint64_t signal, const VcSegment& seg, uint32_t width, std::vector<VcdEvent>& out) {
    const std::string code = BulkVcdCode(signal);
    for (const VcRun& run : seg.runs) {
        // A record stands for repeat + 1 changes, and the value flips with j: pattern 1 and repeat
        // 2 give 1, 0, 1.
        for (const ClockRecord& r : run.clocks)
            for (uint64_t j = 0; j <= r.repeat; ++j)
                out.push_back({r.begin + j * r.period, signal, VcdScalarText(static_cast<uint8_t>((r.pattern ^ j) & 1)) + code});
        for (const VcChange& c : run.changes) {
            std::string t;
            // Width 0 is how WriteBulk marks a real, since Width() gives 1 for it.
            if (width == 0) {
                char buf[40];
                // 17 significant digits are enough to read back the same double.
                std::snprintf(buf, sizeof buf, "r%.17g ", c.real);
                t = buf;
            } else if (width == 1) {
                // A scalar value is joined directly to its code, while vector and real values need
                // a space between.
                t = VcdScalarText(c.bytes.at(0));
            } else if (!c.a.empty()) {
                t = VcdPlaneText(c.a, c.b, width) + " ";
            } else {
                t = "b";
                for (uint8_t bit : c.bytes) t += "01xz"[bit & 3];
                t += " ";
            }
            out.push_back({c.time, signal, t + code});
        }
    }
}

// Events arrive signal by signal and must be put in time order. Sorting one session at a time is
// enough, because sessions follow each other without overlap, and it limits the events held in
// memory.
void WriteVcdSession(std::ostream& out, std::vector<VcdEvent>& events, uint64_t& last_time, bool& any_time) {
    std::stable_sort(events.begin(), events.end(), [](const VcdEvent& x, const VcdEvent& y) {
        return x.time != y.time ? x.time < y.time : x.signal < y.signal;
    });
    for (const VcdEvent& e : events) {
        // A time line is written only when the time changes. any_time is needed because a first
        // event at time 0 would equal the initial last_time. Both carry over from session to
        // session.
        if (!any_time || e.time != last_time) out << '#' << e.time << '\n';
        any_time = true;
        last_time = e.time;
        out << e.text << '\n';
    }
    events.clear();
}

}  // namespace

std::vector<std::string> BulkScopePath(const BulkOptions& opts, uint64_t i) {
    // The lower limits here and below keep the divisions valid for callers that have not checked
    // their options.
    const uint64_t leaf = i / std::max<uint32_t>(1, opts.scope_vars);
    const uint64_t fanout = std::max<uint32_t>(2, opts.scope_fanout);
    std::vector<std::string> path(std::max<uint32_t>(1, opts.scope_depth));
    // The parent of leaf k is scope k / F; its path the digits of k / F,
    // the outermost taking what is left (no two scopes share a path).
    uint64_t rest = leaf / fanout;
    // With depth 3, fanout 4 and leaf 22, rest starts at 5: path[1] is "s1" (5 % 4), path[0] is
    // "s1" (5 / 4), and the leaf is "g22". With depth 1 the loop does not run.
    for (size_t k = path.size() - 1; k-- > 0;) {
        path[k] = "s" + std::to_string(k == 0 ? rest : rest % fanout);
        rest /= fanout;
    }
    path.back() = "g" + std::to_string(leaf);
    return path;
}

// Digits in base 94, lowest first, from the printable characters "!" to "~": 0 gives "!", 93 gives
// "~", and 94 is the first with two characters. The do loop gives index 0 its one character.
std::string BulkVcdCode(uint64_t i) {
    std::string code;
    do {
        code += static_cast<char>('!' + i % 94);
        i /= 94;
    } while (i);
    return code;
}

Header20 BulkHeader(const BulkOptions& opts) { return MakeHeader(opts.blocks); }

BulkSummary WriteBulk(File20& file, const BulkOptions& opts) {
    // The upper limit also keeps the largest idcode, which equals the signal count, within 32
    // bits.
    if (opts.signals == 0 || opts.signals > 0x7FFFFFFE) throw std::invalid_argument("qwaxgen: signals must be 1 .. 2^31 - 2");
    if (opts.scope_vars == 0 || opts.scope_depth == 0 || opts.scope_depth > 64 || opts.scope_fanout < 2)
        throw std::invalid_argument("qwaxgen: scope vars >= 1, scope depth 1 .. 64, scope fanout >= 2");
    const uint64_t n = opts.signals;
    BulkSummary sum;
    std::vector<Signal> sigs(n);
    uint64_t total_weight = 0;
    for (uint64_t i = 0; i < n; ++i) {
        sigs[i].kind = KindOf(i, opts.seed);
        // Adding i gives every signal of a file a different starting state.
        sigs[i].rng = Rng{opts.seed * 0x9E3779B97F4A7C15ull + i};
        total_weight += kWeight[static_cast<size_t>(sigs[i].kind)];
        sum.kinds.push_back(sigs[i].kind);
    }
    // Shares of the value changes and the span that gives every share room.
    std::vector<uint64_t> share(n);
    uint64_t largest = 0;
    for (uint64_t i = 0; i < n; ++i) {
        // The product is taken in 128 bits, since a large change count times a weight can pass 64
        // bits.
        const unsigned __int128 s = static_cast<unsigned __int128>(opts.changes) * kWeight[static_cast<size_t>(sigs[i].kind)];
        // Rounded down. With one signal of each kind the weights add up to 41, so 41000 changes
        // give the clock 16000 and the 1024-bit bus 1000.
        share[i] = static_cast<uint64_t>(s / total_weight);
        largest = std::max(largest, share[i]);
    }
    // Gives the busiest signal about 16 time units per change: a largest share of 16000 makes a
    // span of 256000. Where the product would overflow, the maximum is taken and the check below
    // rejects it.
    const uint64_t span = opts.span ? opts.span : std::max<uint64_t>(1000, largest > UINT64_MAX / 16 ? UINT64_MAX : largest * 16);
    // With both at most 2^62, the end is at most 2^63 and a change time plus its next distance
    // still fits 64 bits.
    if (span > (1ull << 62) || opts.start_time > (1ull << 62))
        throw std::invalid_argument("qwaxgen: start time and span must each stay below 2^62");
    sum.start_time = opts.start_time;
    sum.end_time = opts.start_time + span;
    for (uint64_t i = 0; i < n; ++i) {
        Signal& s = sigs[i];
        // Its `next` stays kNever, so the signal is in the tree but gets no nodes.
        if (share[i] == 0) continue;  // no value changes
        // A span of 256000 and a share of 16000 give a step of 16. If the share exceeds the span
        // the step stays 1 and fewer changes result; the summary counts those really written.
        s.step = std::max<uint64_t>(1, span / share[i]);
        s.next = opts.start_time + s.rng.below(s.step);
        s.value = static_cast<uint8_t>(s.rng.below(2));
    }

    WriteTrees(file, {BulkTree(opts, sigs)});
    std::vector<VcdEvent> events;
    uint64_t vcd_time = 0;
    bool vcd_any_time = false;
    if (opts.vcd) WriteVcdHeader(*opts.vcd, opts, sigs);
    VcFileOptions vo;
    vo.stream_sessions = true;
    VcFileBuilder b(file, vo);
    uint64_t sessions = opts.sessions ? opts.sessions : std::max<uint64_t>(1, (opts.changes + kChangesPerSession - 1) / kChangesPerSession);
    // With more sessions than time units, some would start and end at the same time.
    sessions = std::min(sessions, span);
    sum.first_nodes.resize(n);
    VcSegment seg;
    NavOptions nav;
    for (uint64_t k = 0; k < sessions; ++k) {
        // Both limits come from the whole span, so rounding does not add up and each session
        // starts where the last ended: a span of 10 in 3 sessions is cut at 3, 6 and 10.
        const uint64_t from = opts.start_time + static_cast<uint64_t>(static_cast<unsigned __int128>(span) * k / sessions);
        const uint64_t to = opts.start_time + static_cast<uint64_t>(static_cast<unsigned __int128>(span) * (k + 1) / sessions);
        b.begin_session(from, to);
        for (uint64_t i = 0; i < n; ++i) {
            // A signal may need several nodes in a session; a count of 0 means that it has no more
            // changes before `to`.
            while (const uint64_t count = NextNode(sigs[i], to, seg, nav)) {
                const NodeRef ref = b.add_node(static_cast<uint32_t>(i + 1), seg, nav);
                // Idcodes start at 1, so 0 marks a signal without a node so far.
                if (sum.first_nodes[i].idcode == 0) sum.first_nodes[i] = ref;
                if (opts.keep_nodes) sum.nodes.push_back(ref);
                if (opts.vcd) AddVcdEvents(i, seg, sigs[i].kind == BulkKind::Real ? 0 : Width(sigs[i].kind), events);
                sum.changes += count;
                sum.changes_by_kind[static_cast<size_t>(sigs[i].kind)] += count;
            }
        }
        b.end_session();
        if (opts.vcd) WriteVcdSession(*opts.vcd, events, vcd_time, vcd_any_time);
    }
    b.finish();
    for (uint32_t k = 0; k < b.session_count(); ++k) sum.sessions.push_back(b.session_record(k));
    return sum;
}

}  // namespace qwaxgen
