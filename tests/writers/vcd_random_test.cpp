// Random dumps through the VCD writers and back. Each seed makes a value
// change dump of its own: nested scopes of every kind (escaped, "unnamed_"
// and bracketed names among them), scalars, vectors of many widths with x
// and z, short values, integers, reals, aliases in other scopes, runs of
// bus elements, several changes of one signal at one time and times past
// 2^32. qwaxgen converts it in several forms (byte orders, compressions,
// vector forms, format 2.2, several sessions); the library writes the
// declarations with the plain writer (with and without the bracket and
// escape options), the extended writer, bit splitting and bus grouping; a
// value section follows them, every change read through a traversal handle
// and each value's text from Val2Ascii. A reader of this test's own parses the text, and a model built
// beside the dump says what each option must give: the scopes with their
// words and names, the vars with their types, widths, names and identifier
// codes (one per signal, made ones above the file's largest idcode, equal
// groups and split aliases sharing theirs) and every value change.
//
// QWR_VCD_RANDOM_SEEDS raises the number of seeds (default 12);
// QWR_VCD_RANDOM_FIRST picks the first seed.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qwax2vcd.h"
#include "qwaxTreeCB.h"
#include "qwaxgen_vcd.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "writers_test_util.h"

namespace {

// ---- the dump and its model ----------------------------------------------------

struct MScope {
    std::string type, name;
    bool hidden = false;  // only in files made from the model's trees
};

// A declared var. Aliases are separate vars with the same signal index and so the same code and
// width. msb and lsb count only when has_range is set, and msb may be the smaller of the two.
struct MVar {
    std::string kind, code, name;  // name without its range
    uint32_t width = 1;
    bool has_range = false;
    int32_t msb = 0, lsb = 0;
    size_t signal = 0;
};

struct MSignal {
    std::string code;
    uint32_t width = 1;
    bool real = false;
    std::vector<std::pair<uint64_t, std::string>> changes;  // bits (full width) or the real's text
};

// The hierarchy in declaration order: a scope opens, a var, an upscope.
struct MEvent {
    enum Kind { Scope, Var, Up } kind;
    size_t index = 0;  // into scopes or vars
};

// What DumpMaker builds and Expectation and the checks read. The events give the order of the
// hierarchy and point into scopes and vars; the vars point into signals by index, so none of these
// vectors may be reordered once filled.
struct Model {
    std::string timescale;
    std::vector<MScope> scopes;
    std::vector<MVar> vars;
    std::vector<MSignal> signals;
    std::vector<MEvent> events;
    std::string text;  // the dump
    uint64_t change_count = 0;
};

// Gives signal k a code of printable characters (33 to 126), lowest digit first. The --k makes the
// longer codes start right after the shorter ones: 0 gives "!", 93 gives "~", 94 gives "!!" and 95
// gives "\"!".
std::string DumpCode(size_t k) {
    std::string c;
    for (;;) {
        c += static_cast<char>(33 + k % 94);
        k /= 94;
        if (k == 0) return c;
        --k;
    }
}

// 17 significant digits bring a double back exactly. Dump, written text and model all pass through
// this one format, so reals are compared as text, which also lets a NaN equal a NaN.
std::string RealText(double d) {
    char t[64];
    std::snprintf(t, sizeof t, "%.17g", d);
    return t;
}

class DumpMaker {
public:
    explicit DumpMaker(uint32_t seed) : rng_(seed) {}

    // The hierarchy comes first, as MakeChanges walks the signals it declared, and Write comes
    // last because it needs both the events and the order of the changes.
    Model Make() {
        static const char* const kScales[] = {"1s", "10ms", "100us", "1ns", "10ns", "100ps", "1ps", "10fs"};
        m_.timescale = kScales[Pick(8)];
        const int tops = 1 + static_cast<int>(Pick(3));
        if (Chance(4)) Vars(1 + Pick(3));  // vars outside any scope
        for (int t = 0; t < tops; ++t) Scope(0);
        if (Chance(10)) DeepChain();
        if (Chance(3)) Vars(1 + Pick(3));  // and after the last scope
        MakeChanges();
        Write();
        return m_;
    }

private:
    // Gives 0 to n - 1, so n must be at least 1: with 0 the bound would wrap to the largest
    // number. All choices draw from the one generator, so adding or dropping a call changes the
    // rest of the dump of each seed.
    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    bool Chance(uint32_t one_in) { return Pick(one_in) == 0; }

    std::string Word() {
        static const char* const kWords[] = {"clk", "data", "u_core", "a", "q", "rst_n", "bus", "x1", "Mem", "io"};
        std::string s = kWords[Pick(10)];
        if (Chance(2)) s += "_" + std::to_string(Pick(100));
        return s;
    }

    // A name of a scope or a var: plain, escaped (with characters a plain
    // name cannot hold) or, for scopes, "unnamed_" and what follows it.
    std::string Name(bool scope) {
        const uint32_t p = Pick(10);
        if (p == 0) {
            static const char* const kOdd[] = {"+", "-", "*", "/", "$", "[", "]", ":", "(", ")", "#", ".", "\xc3\xa9", "\xff"};
            // The running number at the end keeps names apart, so that a mixed-up var or scope
            // shows in the comparison.
            return "\\" + Word() + kOdd[Pick(14)] + std::to_string(next_++);
        }
        // These names carry no running number, so the flag lets one through per dump.
        // "Method_Root2" is there to show that the skip option goes by the whole name and not by
        // its start.
        if (p == 2 && scope && !method_root_) {
            method_root_ = true;
            return Chance(2) ? "Method_Root" : "Method_Root2";
        }
        if (p == 1 && scope) {
            static const char* const kUnnamed[] = {"unnamed_", "unnamed_#", "unnamed_#1", "unnamed_#12", "unnamed_abc"};
            return kUnnamed[Pick(5)] + std::to_string(next_++);
        }
        if (p == 3 && Chance(20)) {
            // Longer than a formatted line of the writers' own buffer.
            std::string s = Word();
            while (s.size() < 8200) s += "_" + Word();
            return s + "_" + std::to_string(next_++);
        }
        return Word() + "_" + std::to_string(next_++);
    }

    // The code follows from the position, and the position decides the idcode expected later:
    // signals[k] has DumpCode(k) and idcode k + 1. A signal must therefore be made right where its
    // first var is declared.
    size_t NewSignal(uint32_t width, bool real) {
        MSignal s;
        s.code = DumpCode(m_.signals.size());
        s.width = width;
        s.real = real;
        m_.signals.push_back(s);
        return m_.signals.size() - 1;
    }

    // The code is taken from the signal here, so v.signal must be set before the call. Each var
    // also goes into declared_, which makes scalars, vectors, bus elements and aliases alike open
    // to a later alias, from whatever scope.
    void AddVar(MVar v) {
        v.code = m_.signals[v.signal].code;
        m_.vars.push_back(v);
        m_.events.push_back({MEvent::Var, m_.vars.size() - 1});
        declared_.push_back(m_.vars.size() - 1);
    }

    // A run of bus elements b[i], b[i+1] ... (or downwards), now and then
    // with a gap, a repeated index or a step back, each a signal of its own.
    void BusRun() {
        const std::string base = Word() + "_b" + std::to_string(next_++);
        if (!runs_.empty() && Chance(4)) {
            // A run declared before, again under another base name: the same
            // signals in the same order.
            for (size_t k : runs_[Pick(static_cast<uint32_t>(runs_.size()))]) {
                // A copy, since AddVar appends to m_.vars and may move its elements.
                MVar v = m_.vars[k];
                v.name = base;
                AddVar(v);
            }
            return;
        }
        runs_.emplace_back();
        // The first index is 0 to 7, or now and then -4 to 3, so that runs cross zero and negative
        // indices are read back too.
        int32_t i = static_cast<int32_t>(Pick(8)) - (Chance(6) ? 4 : 0);
        const int step = Chance(2) ? 1 : -1;
        const uint32_t n = Chance(8) ? 10 + Pick(30) : 1 + Pick(6);
        for (uint32_t k = 0; k < n; ++k) {
            MVar v;
            v.kind = Chance(3) ? "reg" : "wire";
            v.name = base;
            v.has_range = true;
            v.msb = v.lsb = i;
            v.signal = NewSignal(1, false);
            AddVar(v);
            runs_.back().push_back(m_.vars.size() - 1);
            // Mostly one step on, else a gap, a repeat or a step back. Going upwards from 3 the
            // next index is 4, or 5, 3 or 2 in those cases. The bus grouping has to decide on each
            // of them in Expectation::Offer.
            i += Chance(8) ? 2 * step : Chance(12) ? 0 : Chance(10) ? -step : step;
        }
    }

    // Makes n picks, not n vars, as a bus run adds several. Of 20 values two go to aliases, two to
    // bus runs, two to reals, one to integers, five to scalars and eight to vectors. An alias pick
    // with nothing declared yet falls through to a bus run.
    void Vars(uint32_t n) {
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t p = Pick(20);
            MVar v;
            if (p < 2 && !declared_.empty()) {
                // An alias of a var declared before, under another name.
                const MVar& o = m_.vars[declared_[Pick(static_cast<uint32_t>(declared_.size()))]];
                // Copied before AddVar, whose push_back may leave o dangling. Signal, kind and
                // range stay those of the first var; an escaped name is kept as it is, any other
                // is replaced.
                v = o;
                if (v.name[0] != '\\') v.name = Name(false);
                AddVar(v);
                continue;
            }
            if (p < 4) {
                BusRun();
                continue;
            }
            v.name = Name(false);
            if (p < 6) {
                v.kind = Chance(2) ? "real" : "realtime";
                v.width = 64;
                v.signal = NewSignal(64, true);
            } else if (p < 7) {
                v.kind = "integer";
                v.width = 32;
                v.has_range = Chance(2);
                v.msb = 31;
                v.signal = NewSignal(32, false);
            } else if (p < 12) {
                static const char* const kKinds[] = {"wire", "reg", "tri", "wand", "wor", "supply0", "tri1", "trireg"};
                v.kind = kKinds[Pick(8)];
                if (Chance(3)) {
                    v.has_range = true;  // "flag[3]"
                    v.msb = v.lsb = static_cast<int32_t>(Pick(16));
                }
                v.signal = NewSignal(1, false);
            } else {
                static const uint32_t kWidths[] = {2, 3, 7, 8, 16, 31, 32, 33, 63, 64, 65, 100, 129, 257, 3000};
                static const char* const kKinds[] = {"wire", "reg", "parameter", "time", "tri", "wire"};
                v.kind = kKinds[Pick(6)];
                // The last width, 3000, is within reach of one pick in four only and then is one
                // of 15, which keeps the dumps from growing too large.
                v.width = kWidths[Pick(Chance(4) ? 15 : 14)];
                // Set before the range is worked out, because hi is derived from the width.
                if (v.kind == "time") v.width = 64;
                const uint32_t r = Pick(5);
                if (r < 3) {
                    v.has_range = true;
                    // Case 0 gives [width-1:0], case 1 shifts the low end by -4 to 4 and case 2
                    // also turns the range round. Width 8 with lo = -3 gives hi = 4, so [4:-3] in
                    // case 1 and [-3:4] in case 2.
                    const int32_t lo = r == 0 ? 0 : static_cast<int32_t>(Pick(9)) - 4;
                    const int32_t hi = lo + static_cast<int32_t>(v.width) - 1;
                    v.msb = r == 2 ? lo : hi;
                    v.lsb = r == 2 ? hi : lo;
                } else if (r == 3 && v.name[0] != '\\') {
                    // The index becomes part of the name while has_range stays false, so the var
                    // has a bracketed name and yet the bounds width - 1 and 0.
                    v.name += "[" + std::to_string(Pick(4)) + "]";  // an element of an array of vectors
                }
                v.signal = NewSignal(v.width, false);
            }
            AddVar(v);
        }
    }

    // Opens a scope, fills it with one to four parts, each a nested scope or some vars, and closes
    // it. The depth test ends the recursion: a scope at depth 4 holds vars only, which makes five
    // levels at most.
    void Scope(int depth) {
        static const char* const kTypes[] = {"module", "module", "task", "function", "begin", "fork", "generate",
                                             "interface"};
        MScope s{kTypes[Pick(8)], Name(true)};
        m_.scopes.push_back(s);
        m_.events.push_back({MEvent::Scope, m_.scopes.size() - 1});
        const uint32_t parts = 1 + Pick(4);
        for (uint32_t k = 0; k < parts; ++k) {
            if (depth < 4 && Chance(3))
                Scope(depth + 1);
            else
                Vars(1 + Pick(4));
        }
        m_.events.push_back({MEvent::Up, 0});
    }

    // Scopes nested around 512 deep, past the writer's depth limit and the
    // first capacity of the path stacks, a var now and then on the way.
    void DeepChain() {
        const uint32_t levels = 500 + Pick(30);
        for (uint32_t k = 0; k < levels; ++k) {
            m_.scopes.push_back(MScope{k % 7 == 3 ? "generate" : "begin", "d" + std::to_string(next_++)});
            m_.events.push_back({MEvent::Scope, m_.scopes.size() - 1});
            // The innermost level is sure to get a var, so there is something to be written or
            // left out at the full depth.
            if (Chance(40) || k + 1 == levels) Vars(1);
        }
        // One upscope for each level opened, or the rest of the dump would be nested in the chain.
        for (uint32_t k = 0; k < levels; ++k) m_.events.push_back({MEvent::Up, 0});
    }

    // Two values in two of three cases; otherwise about a quarter of the characters are x or z.
    // The result has the full width, which is the form the model keeps.
    std::string Bits(uint32_t width) {
        std::string b(width, '0');
        const bool four = Chance(3);
        for (char& c : b) c = four && Chance(4) ? "xz"[Pick(2)] : "01"[Pick(2)];
        return b;
    }

    // Changes at rising times, some past 2^32 and near the largest time;
    // a few signals change two or three times at one time.
    void MakeChanges() {
        uint64_t now = Pick(3);
        const uint32_t steps = 3 + Pick(12);
        for (uint32_t st = 0; st < steps; ++st) {
            for (size_t s = 0; s < m_.signals.size(); ++s) {
                // In the first round a signal is passed over once in 15 times, so nearly all have
                // a first value; in later rounds about one in three changes.
                if (st != 0 ? !Chance(3) : Chance(15)) continue;  // a few signals never change
                const uint32_t times = Chance(10) ? 2 + Pick(2) : 1;
                for (uint32_t k = 0; k < times; ++k) Change(s, now);
            }
            const uint32_t j = Pick(12);
            // The jump close to the largest time is made after the last round but one, so a single
            // round uses it. The addition that follows that last round may wrap, but no change is
            // stamped with its result.
            if (st + 2 == steps && Chance(6))
                now = UINT64_MAX - Pick(2);  // the last time at or next to the largest one
            else
                now += j == 0 ? (uint64_t{1} << 32) + Pick(3) : j == 1 && st + 2 == steps ? (uint64_t{1} << 62) : 1 + Pick(50);
        }
    }

    // Records the change twice: in the signal's own list, which the checks compare, and in order_,
    // from which Write restores the order across signals. Calls must come with times that never
    // fall.
    void Change(size_t s, uint64_t now) {
        MSignal& g = m_.signals[s];
        if (g.real) {
            static const double kReals[] = {0.0, -0.5, 1e-300, 123456789.125, -1.7976931348623157e308, 2.5e10, 1.0 / 3,
                                            4.9e-324, HUGE_VAL, -HUGE_VAL, NAN};
            g.changes.push_back({now, RealText(Chance(2) ? kReals[Pick(11)] : std::ldexp(Pick(1000) - 500.0, -static_cast<int>(Pick(20))))});
        } else {
            g.changes.push_back({now, Bits(g.width)});
        }
        order_.push_back(s);
        ++m_.change_count;
    }

    // The value as the dump writes it: now and then shortened on the left
    // where the shorter text extends to the same bits.
    std::string Shortened(const std::string& bits) {
        // The cut leaves at least one character, and the short form is used only if VcdBits
        // extends it to the same bits. "0001" may become "01", but "1101" cut to "101" would
        // extend to "0101" and is written in full.
        const std::string s = bits.substr(Pick(static_cast<uint32_t>(bits.size())));
        return qwaxgen::VcdBits(s, static_cast<uint32_t>(bits.size())) == bits ? s : bits;
    }

    void Write() {
        std::string& d = m_.text;
        d = "$date today $end\n$version random dump $end\n$timescale " + m_.timescale + " $end\n";
        for (const MEvent& e : m_.events) {
            if (e.kind == MEvent::Scope) {
                d += "$scope " + m_.scopes[e.index].type + " " + m_.scopes[e.index].name + " $end\n";
            } else if (e.kind == MEvent::Up) {
                d += "$upscope $end\n";
            } else {
                const MVar& v = m_.vars[e.index];
                d += "$var " + v.kind + " " + std::to_string(v.width) + " " + v.code + " " + v.name;
                // A single bit is written as "[3]", a vector as "[7:0]", with a blank between name
                // and range. The reader of this test joins the two again.
                if (v.has_range)
                    d += " [" + std::to_string(v.msb) + (v.msb == v.lsb && v.width == 1 ? "" : ":" + std::to_string(v.lsb)) + "]";
                d += " $end\n";
            }
        }
        d += "$enddefinitions $end\n";
        // One cursor per signal: order_ names just the signal, and its next change not yet written
        // is the one meant.
        std::vector<size_t> at(m_.signals.size(), 0);
        bool first = true;
        uint64_t now = 0;
        for (size_t s : order_) {
            const auto& [t, value] = m_.signals[s].changes[at[s]++];
            // The flag is needed because now starts at 0: a dump whose first change is at time 0
            // would otherwise lack its "#0" line.
            if (first || t != now) {
                d += "#" + std::to_string(t) + "\n";
                first = false;
                now = t;
            }
            const MSignal& g = m_.signals[s];
            if (g.real)
                d += "r" + value + " " + g.code + "\n";
            else if (g.width == 1)
                d += value + g.code + "\n";
            else
                d += "b" + (Chance(2) ? Shortened(value) : value) + " " + g.code + "\n";
        }
    }

    std::mt19937 rng_;
    Model m_;
    std::vector<size_t> declared_;
    std::vector<std::vector<size_t>> runs_;  // the vars of each run of bus elements
    std::vector<size_t> order_;  // the signal of each change, in dump order
    // Appended to made names and counted up, so scopes, vars and bus bases share one series of
    // numbers.
    int next_ = 0;
    bool method_root_ = false;  // one scope of the dump is named "Method_Root" or "Method_Root2"
};

// ---- the written text as this test reads it -------------------------------------

struct OutVar {
    std::string path;  // "module:top/begin:b1"
    std::string kind, code, key;  // key: the name and range tokens joined
    uint32_t width = 0;
    // Compares all fields, the path and code included, so a var in the wrong scope or with a wrong
    // code counts as a mismatch.
    bool operator==(const OutVar&) const = default;
};

// Lets PrintToString show a var in readable form in the failure message of CheckOptions.
std::ostream& operator<<(std::ostream& o, const OutVar& v) {
    return o << v.path << " " << v.kind << " " << v.width << " '" << v.code << "' " << v.key;
}

// The changes are kept by identifier code and not by var, since aliases share a code. An empty
// error means the declarations had the expected shape.
struct OutDump {
    std::string timescale;
    std::vector<OutVar> vars;
    std::map<std::string, std::vector<std::pair<uint64_t, std::string>>> changes;
    std::string error;
};

// Splits the text at blanks and line ends and reads it in two passes over the tokens: commands up
// to $enddefinitions, then values. It shares no parser with the library; just the extension of
// short values comes from qwaxgen.
OutDump ReadOut(const std::string& text) {
    OutDump d;
    std::istringstream in(text);
    std::vector<std::string> toks;
    for (std::string t; in >> t;) toks.push_back(t);
    std::vector<std::string> stack;
    size_t i = 0;
    // Gives the index of the next "$end", or the number of tokens if there is none, which the loop
    // below takes as an unfinished command.
    auto end_of = [&](size_t from) {
        size_t e = from;
        while (e < toks.size() && toks[e] != "$end") ++e;
        return e;
    };
    while (i < toks.size()) {
        const std::string& t = toks[i];
        const size_t e = end_of(i);
        if (e >= toks.size()) {
            d.error = "no $end after " + t;
            return d;
        }
        if (t == "$scope") {
            // Exactly a type and a name must stand between "$scope" and "$end"; a name with a
            // blank in it would make one word more and is reported here.
            if (e != i + 3) d.error = "a scope line of " + std::to_string(e - i - 1) + " words";
            stack.push_back(toks.at(i + 1) + ":" + toks.at(i + 2));
        } else if (t == "$upscope") {
            if (stack.empty()) d.error = "an upscope at the top";
            else stack.pop_back();
        } else if (t == "$var") {
            OutVar v;
            for (const std::string& s : stack) v.path += (v.path.empty() ? "" : "/") + s;
            v.kind = toks.at(i + 1);
            v.width = static_cast<uint32_t>(std::stoul(toks.at(i + 2)));
            v.code = toks.at(i + 3);
            // A range may stand as a word of its own, so "data_3 [7:0]" and "data_3[7:0]" both
            // give the key "data_3[7:0]". NoBlanks brings the expected names to the same form.
            for (size_t k = i + 4; k < e; ++k) v.key += toks[k];
            d.vars.push_back(v);
        } else if (t == "$timescale") {
            for (size_t k = i + 1; k < e; ++k) d.timescale += toks[k];
        } else if (t == "$enddefinitions") {
            // Steps past the "$end" as well, so i is at the first token of the value section.
            i = e + 1;
            break;
        }
        i = e + 1;
    }
    if (!stack.empty()) d.error = "scopes left open";
    std::map<std::string, uint32_t> widths;
    for (const OutVar& v : d.vars) widths[v.code] = v.width;
    uint64_t now = 0;
    while (i < toks.size()) {
        const std::string t = toks[i++];
        if (t[0] == '#') {
            // Read as 64 bits, as the dumps hold times up to the largest 64-bit number.
            now = std::stoull(t.substr(1));
        } else if (t[0] == 'b' || t[0] == 'r') {
            // Vectors and reals have their code in the next token, while a scalar is one token
            // such as "1!". Scalar values are 0, 1, x or z, so the first letter tells the forms
            // apart.
            const std::string code = toks.at(i++);
            // Both kinds are brought to the model's form: a real is parsed and printed again by
            // RealText, and a vector is extended to its declared width, so a shortened value
            // equals the full one.
            d.changes[code].push_back({now, t[0] == 'r' ? RealText(std::strtod(t.c_str() + 1, nullptr))
                                                          : qwaxgen::VcdBits(t.substr(1), widths[code])});
        } else {
            d.changes[t.substr(1)].push_back({now, t.substr(0, 1)});
        }
    }
    return d;
}

// ---- what each option must give --------------------------------------------------

enum class Mode { Plain, Extended };

struct Option {
    const char* what;
    Mode mode;
    uint32_t flags;
};

const Option kOptions[] = {
    {"plain", Mode::Plain, 0},
    {"plain, bracket names kept", Mode::Plain, QWAX2VCD_KEEP_BRACKET_NAME},
    {"plain, escapes kept, scope names for warnings", Mode::Plain, QWAX2VCD_KEEP_ESCAPE | QWAX2VCD_SCOPE_IN_WARNINGS},
    {"plain, generate scopes folded", Mode::Plain, QWAX2VCD_FOLD_GENERATE},
    {"plain, generate scopes folded, Method_Root left out", Mode::Plain,
     QWAX2VCD_FOLD_GENERATE | QWAX2VCD_SKIP_METHOD_ROOT | QWAX2VCD_KEEP_BRACKET_NAME},
    {"extended, escapes and bracket names kept", Mode::Extended, QWAX2VCD_KEEP_ESCAPE | QWAX2VCD_KEEP_BRACKET_NAME},
    {"bits split", Mode::Plain, QWAX2VCD_SPLIT_BITS},
    {"bits split, escapes kept", Mode::Plain, QWAX2VCD_SPLIT_BITS | QWAX2VCD_KEEP_ESCAPE},
    {"bus elements grouped", Mode::Plain, QWAX2VCD_GROUP_BUS},
    {"bus elements grouped, bracket names kept", Mode::Plain, QWAX2VCD_GROUP_BUS | QWAX2VCD_KEEP_BRACKET_NAME},
    {"bits split and bus elements grouped", Mode::Plain, QWAX2VCD_SPLIT_BITS | QWAX2VCD_GROUP_BUS},
    {"extended, bus elements grouped", Mode::Extended, QWAX2VCD_GROUP_BUS},
    {"extended, bits split", Mode::Extended, QWAX2VCD_SPLIT_BITS},
};

// A "realtime" var comes back as "real", as the file has one type for both; TreesOf maps them to
// the same number too.
std::string VarWord(const std::string& kind) {
    if (kind == "realtime") return "real";
    return kind;
}

// The name the file keeps: with its range, an escaped name with a blank
// before it.
std::string RecordName(const MVar& v) {
    // Gives "data_3[7:0]" for a plain name and "\\a+3 [7:0]" for an escaped one. Equal bounds are
    // written once, as in "flag[3]", and a var without a range keeps its bare name.
    if (!v.has_range) return v.name;
    return v.name + (v.name[0] == '\\' ? " " : "") + "[" + std::to_string(v.msb) +
           (v.msb == v.lsb ? "" : ":" + std::to_string(v.lsb)) + "]";
}

std::string NoBlanks(std::string s) {
    std::string o;
    for (char c : s)
        if (c != ' ') o += c;
    return o;
}

std::string Unescaped(const std::string& name, uint32_t flags) {
    return name[0] == '\\' && !(flags & QWAX2VCD_KEEP_ESCAPE) ? name.substr(1) : name;
}

// A run of elements being joined, or one already written. first and last are the indices in order
// of declaration, so last may be the smaller; members holds the idcodes in the same order and is
// filled when the group is written.
struct BusGroup {
    std::string base, word;
    int32_t first = 0, last = 0;
    std::vector<int> members;
    int id = -1;
    bool written = false;
};

class Expectation {
public:
    // Keeps references, so the model and the option must outlive the object. max_ starts at the
    // file's largest idcode and grows with each made code, so an object is good for one call of
    // Vars.
    Expectation(const Model& m, const Option& o, int max_idcode) : m_(m), o_(o), max_(max_idcode) {}

    std::vector<OutVar> Vars() {
        const bool fold = o_.mode != Mode::Extended && (o_.flags & QWAX2VCD_FOLD_GENERATE);
        const bool skip_method_root = o_.mode != Mode::Extended && (o_.flags & QWAX2VCD_SKIP_METHOD_ROOT);
        std::vector<std::string> stack;
        std::vector<bool> folded;  // per open scope: folded into the prefix
        // Counts the open scopes from Method_Root downwards, so that the matching upscopes are
        // used up here and never reach the stack of written scopes. skipped works in the same way.
        int method_root = 0;
        int skipped = 0;  // hidden subtrees, and those past the plain writer's depth limit
        for (const MEvent& e : m_.events) {
            if (e.kind == MEvent::Scope) {
                const MScope& sc = m_.scopes[e.index];
                if (skip_method_root && (method_root > 0 || sc.name == "Method_Root")) {
                    ++method_root;
                    continue;
                }
                // The depth is taken from folded, which has an entry for folded generate scopes
                // too, so they use up depth although no scope line is written for them. The
                // extended writer has no such limit here.
                if (skipped > 0 || sc.hidden || (o_.mode == Mode::Plain && folded.size() >= QWAX2VCD_MAX_DEPTH)) {
                    ++skipped;
                    continue;
                }
                // A pending bus group belongs to the scope its elements were declared in, so it is
                // written while stack still ends there.
                Flush(stack);
                if (fold && sc.type == "generate") {
                    prefix_ = prefix_.empty() ? sc.name : prefix_ + "." + sc.name;
                    folded.push_back(true);
                    continue;
                }
                // The names of folded scopes go into the first real scope below them and are then
                // cleared, so names inside it do not repeat them: module m in generate g becomes
                // "g.m". Its upscope does not bring the prefix back, so later vars of g stand
                // without it.
                stack.push_back(ScopeText(MScope{sc.type, Prefixed(sc.name), false}));
                folded.push_back(false);
                if (fold) prefix_.clear();
            } else if (e.kind == MEvent::Up) {
                if (method_root > 0) {
                    --method_root;
                    continue;
                }
                if (skipped > 0) {
                    --skipped;
                    continue;
                }
                // Again before the stack changes, so that the group gets the path of the scope
                // being closed.
                Flush(stack);
                if (folded.back()) {
                    // Takes off the innermost folded name: "g1.g2" becomes "g1", and a prefix
                    // without a "." becomes empty.
                    const size_t dot = prefix_.rfind('.');
                    prefix_.resize(dot == std::string::npos ? 0 : dot);
                } else {
                    stack.pop_back();
                }
                folded.pop_back();
            } else if (method_root == 0 && skipped == 0) {
                Var(m_.vars[e.index], stack);
            }
        }
        Flush(stack);  // vars outside any scope end the walk
        return out_;
    }

private:
    std::string ScopeText(const MScope& s) const {
        static const std::map<std::string, std::string> kPlain = {{"module", "module"}, {"task", "task"},
                                                                  {"function", "function"}, {"begin", "begin"},
                                                                  {"fork", "fork"}, {"generate", "begin"},
                                                                  {"interface", "module"}};
        std::string word = kPlain.at(s.type);
        // The extended writer gives the name untouched, with its backslash and any "unnamed_"
        // start, and differs in the word for interfaces; a generate scope is a "begin" in both.
        if (o_.mode == Mode::Extended) {
            if (s.type == "interface") word = "unknown_scope_type";
            return word + ":" + s.name;
        }
        std::string name = s.name;
        // A name that begins with "unnamed_" gets a "$" in place of the character after it:
        // "unnamed_#17" becomes "unnamed_$17", "unnamed_abc5" becomes "unnamed_$bc5" and
        // "unnamed_7" is left as "unnamed_$". An escaped name loses at most its backslash.
        if (name[0] == '\\' && !(o_.flags & QWAX2VCD_KEEP_ESCAPE))
            name = name.substr(1);
        else if (name[0] != '\\' && name.rfind("unnamed_", 0) == 0)
            name = "unnamed_$" + (name.size() > 9 ? name.substr(9) : "");
        return word + ":" + name;
    }

    // A name below folded generate scopes: their names and a "." before it.
    std::string Prefixed(const std::string& name) const { return prefix_.empty() ? name : prefix_ + "." + name; }

    static std::string Path(const std::vector<std::string>& stack) {
        std::string p;
        for (const std::string& s : stack) p += (p.empty() ? "" : "/") + s;
        return p;
    }

    // Adds the lines expected for one var: one per bit when split, none yet when it joins a bus
    // group, otherwise one. The idcode is the signal's position plus one, as in TreesOf.
    void Var(const MVar& v, const std::vector<std::string>& stack) {
        const int idcode = static_cast<int>(v.signal) + 1;
        const MSignal& g = m_.signals[v.signal];
        const std::string word = VarWord(v.kind);
        const std::string name = Prefixed(RecordName(v));
        // Without a range a vector counts as [width-1:0] and a scalar as [0:0]. Reals have the
        // bounds 0 and 0 and the size 64, whatever else is set.
        const int32_t l = g.real ? 0 : v.has_range ? v.msb : static_cast<int32_t>(v.width) - 1;
        const int32_t r = g.real ? 0 : v.has_range ? v.lsb : 0;
        const uint32_t size = g.real ? 64 : v.width;
        // A vector that is split returns before the grouping below, so with both options on it
        // does not end a pending group. Elements before and after it can still be joined, and
        // their line follows the bits.
        if ((o_.flags & QWAX2VCD_SPLIT_BITS) && size > 1 && !g.real) {
            // The first split of an idcode reserves one code per bit; an alias finds the entry and
            // reuses them. With max_ at 20 a vector of 4 bits gets 21 to 24 and max_ becomes 24.
            auto [at, fresh] = split_base_.emplace(idcode, max_ + 1);
            if (fresh) max_ += static_cast<int>(size);
            // Cuts at the last "[", also where it belongs to the name itself: "mem_5[2]" of width
            // 8 without a range gives mem_5[7] down to mem_5[0]. With no bracket the name stays
            // whole.
            std::string base = name.substr(0, name.rfind('['));
            base = Unescaped(base, o_.flags);
            for (uint32_t i = 0; i < size; ++i) {
                // Walks from the left bound to the right one in either direction, so [4:-3] counts
                // down and [-3:4] counts up.
                const int32_t bit = l <= r ? l + static_cast<int32_t>(i) : l - static_cast<int32_t>(i);
                out_.push_back({Path(stack), word, writerstest::Id(at->second + static_cast<int>(i)),
                                NoBlanks(base) + "[" + std::to_string(bit) + "]", 1});
            }
            return;
        }
        if (o_.flags & QWAX2VCD_GROUP_BUS) {
            if (IsBusElement(name, l, r)) {
                Offer(name, word, idcode, stack);
                return;
            }
            // A var that is no bus element ends the run, and the group's line must stand before
            // its own.
            Flush(stack);
        }
        out_.push_back({Path(stack), word, writerstest::Id(idcode), NoBlanks(Unescaped(name, o_.flags)), size});
    }

    static bool IsBusElement(const std::string& name, int32_t l, int32_t r) {
        // Plain scalars and reals have equal bounds as well, so this only rules out vectors; the
        // form of the name decides the rest.
        if (l != r) return false;
        if (name[0] == '\\') {
            // "\a+b [3]": a blank, then the index up to the last character.
            const size_t blank = name.find(' ');
            if (blank == std::string::npos || blank + 1 >= name.size() || name[blank + 1] != '[') return false;
            // Searched from the end, as the escaped name itself may hold brackets. RecordName puts
            // a blank before the range only, so an escaped name without one has already been
            // turned down.
            const size_t p = name.rfind('[');
            const size_t close = name.find(']', p);
            return close == name.size() - 1 && name.find(':', p) == std::string::npos;
        }
        const size_t p = name.rfind('[');
        if (p == std::string::npos || name.back() != ']' || name.find(']', p) != name.size() - 1) return false;
        // Only digits and signs may stand in the brackets, so a ":" turns the name down.
        for (size_t k = p + 1; k + 1 < name.size(); ++k)
            if (!std::isdigit(static_cast<unsigned char>(name[k])) && name[k] != '-' && name[k] != '+') return false;
        return true;
    }

    // Takes an element that IsBusElement has accepted, so a "[" is sure to be found. It starts a
    // group, extends the pending one or replaces it. The base of an escaped name keeps its last
    // blank until Write removes it.
    void Offer(const std::string& name, const std::string& word, int idcode, const std::vector<std::string>& stack) {
        const size_t p = name.rfind('[');
        const std::string base = name.substr(0, p);
        const int32_t index = std::atoi(name.c_str() + p + 1);
        if (!pending_ || base != pending_->base || pending_->written) {
            if (pending_ && !pending_->written) Write(stack);
            Start(base, word, index, idcode);
            return;
        }
        // The number of elements so far is also the slot of the next: from 4 down to 2 makes
        // three, so the new idcode goes to members_[3]. It is stored before the step is judged; if
        // last does not move, the slot is overwritten or ignored, and a repeated index adds no
        // member.
        const size_t count = static_cast<size_t>(std::abs(pending_->first - pending_->last)) + 1;
        if (members_.size() <= count) members_.resize(count + 1);
        members_[count] = idcode;
        // The next index in the group's direction grows it and the last
        // index again is absorbed; a gap or a step back starts a new group.
        const int32_t step = index - pending_->last;
        // A group of one element has no direction yet and takes a step either way; the second
        // index then fixes it. After 3 and 4 only 5 extends the group, while 6 or 3 starts a new
        // one.
        const int32_t dir = pending_->first == pending_->last ? 0 : pending_->last > pending_->first ? 1 : -1;
        if (step == 0 || (dir == 0 ? std::abs(step) == 1 : step == dir)) {
            pending_->last = index;
        } else {
            Write(stack);
            Start(base, word, index, idcode);
        }
    }

    // The word is that of the first element, so a run that mixes "reg" and "wire" is expected
    // under the kind it began with.
    void Start(const std::string& base, const std::string& word, int32_t index, int idcode) {
        pending_ = BusGroup{base, word, index, index, {}, -1, false};
        members_.assign(1, idcode);
    }

    // The written group stays in pending_ with its flag set, which stops a second line for it here
    // and makes the next element start afresh in Offer.
    void Flush(const std::vector<std::string>& stack) {
        if ((o_.flags & QWAX2VCD_GROUP_BUS) && pending_ && !pending_->written) Write(stack);
    }

    void Write(const std::vector<std::string>& stack) {
        BusGroup& g = *pending_;
        const size_t count = static_cast<size_t>(std::abs(g.first - g.last)) + 1;
        // Copies just the counted elements, leaving out the extra slot that Offer may have filled
        // with a repeated or refused one.
        g.members.assign(members_.begin(), members_.begin() + static_cast<std::ptrdiff_t>(count));
        int id = -1;
        // A group with the same signals in the same order gets the code of the earlier one, even
        // under another base name, which is what the repeated runs of BusRun are for.
        for (const BusGroup& w : groups_)
            if (w.members == g.members) id = w.id;
        const bool fresh = id < 0;
        // A group gets a made code even if it has one element, so a lone "b[3]" is not written
        // under its own idcode.
        if (fresh) id = ++max_;
        const std::string range = "[" + std::to_string(g.first) + (g.first == g.last ? "" : ":" + std::to_string(g.last)) + "]";
        out_.push_back({Path(stack), g.word, writerstest::Id(id), NoBlanks(g.base) + range, static_cast<uint32_t>(count)});
        g.written = true;
        g.id = id;
        if (fresh) groups_.push_back(g);
    }

    const Model& m_;
    const Option& o_;
    int max_;
    std::vector<OutVar> out_;
    std::string prefix_;  // names of the folded generate scopes open
    // From an idcode to the made code of its first bit; the other bits follow on.
    std::map<int, int> split_base_;
    std::optional<BusGroup> pending_;
    std::vector<int> members_;
    std::vector<BusGroup> groups_;
};

// ---- one conversion ----------------------------------------------------------------

// The writer of a conversion, and the saved scope path (the names of the
// reader's path stack up to its scope level) at every var it is given.
struct PathWatch {
    qwrObject* obj = nullptr;
    qwaxTreeCBFunc writer = nullptr;
    std::vector<std::string> paths;
};
// The client pointer goes on to the writer, so the watch has to reach the callback through a
// global. That allows one conversion at a time.
PathWatch* g_watch = nullptr;

// Stands in front of the real writer: notes the path at each var, then passes the record on
// unchanged and returns the writer's answer, so the written text is not affected.
char WatchPaths(qwaxTreeCBType type, void* client, void* record) {
    if (type == QWAX_TCB_VAR && g_watch != nullptr) {
        const int level = g_watch->obj->GetScopeLevel();
        char** arr = g_watch->obj->qwrGetScopePathArr();
        std::string path;
        // Reads the entries up to the scope level only. A missing one becomes "(null)", which
        // shows up as a wrong path instead of ending the test.
        for (int k = 0; k < level; ++k)
            path += (k == 0 ? "" : "/") + std::string(arr != nullptr && arr[k] != nullptr ? arr[k] : "(null)");
        g_watch->paths.push_back(path);
    }
    return g_watch != nullptr ? g_watch->writer(type, client, record) : 1;
}

// The scope path of every var of the dump, in declaration order.
std::vector<std::string> VarPaths(const Model& m) {
    // Uses the names as declared and takes no notice of hidden, folded or skipped scopes: the
    // reader's path is expected to be the same under each option.
    std::vector<std::string> stack, out;
    for (const MEvent& e : m.events) {
        if (e.kind == MEvent::Scope) {
            stack.push_back(m.scopes[e.index].name);
        } else if (e.kind == MEvent::Up) {
            stack.pop_back();
        } else {
            std::string p;
            for (const std::string& s : stack) p += (p.empty() ? "" : "/") + s;
            out.push_back(p);
        }
    }
    return out;
}

// The declarations by the option's writer, then the value section of every
// signal, each value's text from Val2Ascii.
std::string Convert(const qwrtest::TempDir& dir, const std::string& file, const Option& o, bool values,
                    int& max_idcode, std::vector<std::string>& var_paths) {
    qwrObject* obj = qwrObject::qwrOpen3(const_cast<char*>(file.c_str()));
    EXPECT_NE(obj, nullptr);
    // The ASSERT macros need a function that returns nothing, so the failure is noted by EXPECT
    // and the function leaves by hand.
    if (obj == nullptr) return "";
    PathWatch watch;
    watch.obj = obj;
    watch.writer = o.mode == Mode::Extended ? &qwrObject::WriteTreeInVcdExtFmt : &qwrObject::WriteTreeInVcdFmt;
    // Points at a local, so it must be set before RunOn and cleared before the function ends.
    g_watch = &watch;
    writerstest::Conversion c;
    c.rec.flags = o.flags;
    c.writer = &WatchPaths;
    c.before = [](qwrObject* ob) { ob->qwrSetIsSaveCurrHier(1); };
    max_idcode = obj->qwrGetMaxVarIdcode();
    const std::string out = dir.file("out.vcd");
    std::string text = c.RunOn(obj, out);
    g_watch = nullptr;
    var_paths = watch.paths;
    if (values) {
        std::string section;
        struct Change {
            uint64_t t;
            std::string line;
        };
        std::vector<Change> changes;
        // All signals are put on the list before the one load, and the handles are made after it.
        for (int id = 1; id <= max_idcode; ++id) EXPECT_EQ(obj->qwrAddToSignalList(id, nullptr, nullptr), 0);
        EXPECT_EQ(obj->qwrLoadSignals(), 0);
        for (int id = 1; id <= max_idcode; ++id) {
            qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
            EXPECT_NE(h, nullptr) << id;
            if (h == nullptr) continue;
            const unsigned bytes = h->qwrGetByteCount();
            // Reals are told by their eight bytes per bit, and their value is a double in raw
            // bytes, copied by memcpy as v need not be aligned for one.
            const bool real = h->qwrGetBytesPerBit() == QWAX_BYTES_PER_BIT_8B;
            const unsigned count = obj->qwrGetVCCount(id);
            for (unsigned k = 0; k < count; ++k) {
                qwaxXTag t{0, 0};
                unsigned char* v = nullptr;
                // A failed read ends this signal's loop without a message of its own; the changes
                // it lacks then fail the comparison in CheckOptions.
                if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || v == nullptr) break;
                std::string line;
                if (real) {
                    double d = 0;
                    std::memcpy(&d, v, sizeof d);
                    line = "r" + RealText(d) + " " + writerstest::Id(id);
                } else {
                    unsigned char* ascii = nullptr;
                    EXPECT_EQ(obj->Val2Ascii(bytes, v, &ascii), 0);
                    const std::string bits = ascii ? reinterpret_cast<const char*>(ascii) : "?";
                    // A single bit is written with its code directly behind it, a vector with a
                    // "b" before and a blank between, which are the forms ReadOut tells apart.
                    line = bytes == 1 ? bits + writerstest::Id(id) : "b" + bits + " " + writerstest::Id(id);
                }
                // The two 32-bit halves make one time: H = 1 and L = 5 give 4294967301.
                changes.push_back({(uint64_t{t.H} << 32) | t.L, line + "\n"});
                // Moves on only while changes remain, so stepping past the last one is never asked
                // for.
                if (k + 1 < count && h->qwrGotoNextVC() != 0) break;
            }
            h->qwrFree();
        }
        // The changes were gathered signal by signal, and the section needs them by time. The sort
        // must be stable, or several changes of one signal at one time could swap places.
        std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.t < b.t; });
        for (size_t k = 0; k < changes.size(); ++k) {
            if (k == 0 || changes[k].t != changes[k - 1].t) section += "#" + std::to_string(changes[k].t) + "\n";
            section += changes[k].line;
        }
        text += section;
    }
    obj->qwrClose();
    return text;
}

struct Form {
    const char* what;
    uint32_t order;
    unsigned method;
    qwaxgen::VectorForm vectors;
    std::optional<std::pair<uint8_t, uint8_t>> version;
    unsigned inline_max;
};

// CheckSeed takes seed modulo the number of entries, so four seeds in a row use each form once.
const Form kForms[] = {
    {"host order, LZO1B", qwaxgen::kHostOrder, 0, qwaxgen::VectorForm::Auto, {}, 2},
    {"reversed order, zlib, planes", qwaxgen::kReversedOrder, 2, qwaxgen::VectorForm::Planes, {}, 14},
    {"half-swapped order, zstd, bytes", qwaxgen::kHalfSwapOrder, 4, qwaxgen::VectorForm::Bytes, {}, 0},
    {"format 2.2, LZO1X", qwaxgen::kReversedOrder, 1, qwaxgen::VectorForm::Auto, std::make_pair(uint8_t{2}, uint8_t{2}), 0},
};

void CheckOptions(const qwrtest::TempDir& dir, const std::string& file, const Model& m, bool with_values);

void CheckSeed(uint32_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    DumpMaker maker(seed);
    const Model m = maker.Make();
    qwrtest::TempDir dir;
    const std::string vcd = dir.file("in.vcd");
    qwrtest::WriteFile(vcd, m.text);
    const Form& form = kForms[seed % std::size(kForms)];
    SCOPED_TRACE(form.what);
    qwaxgen::FromVcdOptions fo;
    // The names in the file then carry their ranges, which is the form RecordName expects.
    fo.range_in_name = true;
    fo.blocks.order = form.order;
    fo.blocks.method = form.method;
    fo.vectors = form.vectors;
    fo.version = form.version;
    fo.inline_max = form.inline_max;
    // Divides the changes by 1 to 4 depending on the seed: 100 changes with seed 6 give 100 / 3 +
    // 1 = 34. The added 1 keeps the value above zero when there are few changes or none.
    fo.session_changes = m.change_count / (1 + seed % 4) + 1;
    std::string err;
    const std::string file = dir.file("in.qwax");
    ASSERT_TRUE(qwaxgen::FromVcd(vcd, file, fo, err)) << err << "\n" << m.text;
    CheckOptions(dir, file, m, true);
}

// The file of the model's hierarchy made as qwaxgen trees: now and then a
// scope marked hidden, and a new tree at some top-level scopes.
std::vector<qwaxgen::Tree> TreesOf(const Model& m, std::mt19937& rng) {
    // A kind or scope type missing from these tables makes at() throw, so a new one in DumpMaker
    // needs an entry here, and a new scope type one in ScopeText as well.
    static const std::map<std::string, uint8_t> kVarTypes = {
        {"event", 0}, {"integer", 1}, {"parameter", 2}, {"real", 3}, {"realtime", 3}, {"reg", 4},
        {"supply0", 5}, {"supply1", 6}, {"time", 7}, {"tri", 8}, {"trireg", 11}, {"tri1", 13},
        {"wand", 14}, {"wire", 15}, {"wor", 16}};
    static const std::map<std::string, uint8_t> kScopeTypes = {{"module", 0}, {"task", 1}, {"function", 2},
                                                               {"begin", 3}, {"fork", 4}, {"generate", 7},
                                                               {"interface", 31}};
    std::vector<qwaxgen::Tree> trees;
    qwaxgen::TreeBuilder t;
    bool used = false;
    size_t depth = 0;
    for (const MEvent& e : m.events) {
        if (e.kind == MEvent::Scope) {
            // A tree is closed only between top-level scopes and once it holds something, so no
            // scope is cut in two and no empty tree is made on the way.
            if (depth == 0 && used && rng() % 3 == 0) {
                trees.push_back(t.build());
                t = qwaxgen::TreeBuilder();
            }
            const MScope& sc = m.scopes[e.index];
            qwaxgen::Scope q;
            q.tag = kScopeTypes.at(sc.type);
            q.name = sc.name;
            if (sc.hidden) q.flags = qwaxgen::kScopeHidden;
            t.scope(q);
            ++depth;
        } else if (e.kind == MEvent::Up) {
            t.up();
            --depth;
        } else {
            const MVar& v = m.vars[e.index];
            const MSignal& g = m.signals[v.signal];
            qwaxgen::Var q;
            q.name = RecordName(v);
            q.type = kVarTypes.at(v.kind);
            // The same rule as in Expectation::Var, so aliases share an idcode and the largest one
            // equals the number of signals.
            q.idcode = v.signal + 1;
            if (g.real) {
                q.bytes_per_bit = 3;
            } else {
                q.lbit = v.has_range ? v.msb : static_cast<int32_t>(v.width) - 1;
                q.rbit = v.has_range ? v.lsb : 0;
            }
            t.var(q);
        }
        used = true;
    }
    // The loop stores a tree only when the next one begins, so the last is added here.
    trees.push_back(t.build());
    return trees;
}

void CheckTreeSeed(uint32_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    DumpMaker maker(seed);
    Model m = maker.Make();
    std::mt19937 rng(seed);
    // Marked before TreesOf runs, as the file and the expectation must see the same hidden scopes.
    for (MScope& s : m.scopes) s.hidden = rng() % 8 == 0;
    // TreesOf does not pass on the model's timescale, so the expected one is set to what the
    // written file is to show.
    m.timescale = "1ns";
    qwrtest::TempDir dir;
    const std::string file = writerstest::WriteFile(dir, TreesOf(m, rng));
    CheckOptions(dir, file, m, false);
}

void CheckOptions(const qwrtest::TempDir& dir, const std::string& file, const Model& m, bool with_values) {
    for (const Option& o : kOptions) {
        SCOPED_TRACE(o.what);
        // The value section uses the file's own idcodes, while splitting and grouping declare made
        // ones, so under those options the declarations alone are compared.
        const bool values = with_values && !(o.flags & (QWAX2VCD_SPLIT_BITS | QWAX2VCD_GROUP_BUS));
        int max_idcode = 0;
        writerstest::Messages messages;
        std::vector<std::string> paths;
        const std::string text = Convert(dir, file, o, values, max_idcode, paths);
        // Made codes start above this number; if it were off, the expected codes would be wrong as
        // well, so the check stops here.
        ASSERT_EQ(max_idcode, static_cast<int>(m.signals.size()));
        EXPECT_EQ(paths, VarPaths(m)) << "the saved scope path at each var";
        const OutDump out = ReadOut(text);
        ASSERT_EQ(out.error, "") << text;
        EXPECT_EQ(out.timescale, m.timescale);
        Expectation e(m, o, max_idcode);
        const std::vector<OutVar> want = e.Vars();
        // Finds the first line that differs and reports that one alone, as a missing or extra line
        // would shift the rest.
        size_t k = 0;
        while (k < want.size() && k < out.vars.size() && out.vars[k] == want[k]) ++k;
        if (k < want.size() || k < out.vars.size()) {
            ADD_FAILURE() << "var line " << k << " of " << out.vars.size() << " written, " << want.size()
                          << " expected\n  written:  "
                          << (k < out.vars.size() ? ::testing::PrintToString(out.vars[k]) : "(none)")
                          << "\n  expected: " << (k < want.size() ? ::testing::PrintToString(want[k]) : "(none)")
                          << "\n---- the dump\n" << m.text << "\n---- written\n" << text;
            return;
        }
        if (!values) {
            // HasFailure covers the whole test so far, so the first option with any failure ends
            // the loop.
            if (::testing::Test::HasFailure()) return;
            continue;
        }
        for (const MSignal& g : m.signals) {
            // The position of g in the vector, plus one, is its idcode.
            const std::string id = writerstest::Id(static_cast<int>(&g - m.signals.data()) + 1);
            auto it = out.changes.find(id);
            // A signal that never changed has no entry in the map and is compared as an empty
            // list.
            const std::vector<std::pair<uint64_t, std::string>> got =
                it == out.changes.end() ? std::vector<std::pair<uint64_t, std::string>>{} : it->second;
            EXPECT_EQ(got, g.changes) << "signal " << g.code << " written as " << id;
        }
        if (::testing::Test::HasFailure()) return;
    }
}

uint32_t EnvNumber(const char* name, uint32_t fallback) {
    return static_cast<uint32_t>(qwrtest::EnvNumber(name, fallback));
}

TEST(VcdRandomRoundTrip, DeclarationsAndValuesOfRandomDumps) {
    const uint32_t first = EnvNumber("QWR_VCD_RANDOM_FIRST", 1);
    const uint32_t count = EnvNumber("QWR_VCD_RANDOM_SEEDS", 12);
    for (uint32_t seed = first; seed < first + count; ++seed) {
        CheckSeed(seed);
        // A failed ASSERT leaves CheckSeed only, so the loop has to ask. The trace names the seed,
        // which can be run alone with QWR_VCD_RANDOM_FIRST set to it and QWR_VCD_RANDOM_SEEDS set
        // to 1.
        if (::testing::Test::HasFailure()) break;
    }
}

// The same hierarchies written as trees of their own, with hidden scopes
// and several trees: the declarations of every option.
TEST(VcdRandomRoundTrip, DeclarationsOfRandomTreesWithHiddenScopes) {
    // The same variables as in the test above, so one setting picks the same hierarchies for both.
    const uint32_t first = EnvNumber("QWR_VCD_RANDOM_FIRST", 1);
    const uint32_t count = EnvNumber("QWR_VCD_RANDOM_SEEDS", 12);
    for (uint32_t seed = first; seed < first + count; ++seed) {
        CheckTreeSeed(seed);
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace

