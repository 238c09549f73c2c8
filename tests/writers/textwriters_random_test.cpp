// Random hierarchies through the text writers that the plain VCD random test
// does not drive: the SV writer and the VCD writer unmerged and with the
// merged scope tree (keeping records, and reading the var blocks again), the
// extended writer over a VHDL file, and the OZIX writer over an analog file.
// Each seed draws trees of scopes of many types and odd names (escaped,
// "unnamed_", very long, repeated so that scopes merge, hidden), chains
// nested past the writers' depth limit, vars of every plain var type and
// range form, struct, record, array and bus brackets. The test reads the
// written text by itself and compares every line with what a model of each
// writer gives: scope words and names, nesting, var words, sizes,
// identifier codes and names, "$sig" fields and the OZIX full names.
//
// QWR_TEXTWRITERS_RANDOM_ROUNDS raises the number of seeds (default 6);
// QWR_TEXTWRITERS_RANDOM_FIRST picks the first seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qwaxgen_composite.h"
#include "support/random_dump.h"
#include "writers_test_util.h"

namespace {

using namespace writerstest;

// ---- the hierarchy ----------------------------------------------------------------

struct GScope {
    uint8_t type = 0;
    std::string name;
    // The VCD, SV and extended writers leave out a hidden scope with everything in it. The OZIX
    // model ignores the mark and keeps the name in the path.
    bool hidden = false;
};

// A var as it goes into the file. Names and ranges are drawn separately, so a range in the name
// need not be there or cover the whole name; the models take the size from l and r.
struct GVar {
    std::string name;
    uint8_t type = 15;
    int32_t l = 0, r = 0;
    uint32_t idcode = 0;
    // Directions run from 0 to 6, where 6 has no word and is written as "unknown". The second
    // field is a code from 0 to 3 that stands for 1, 2, 4 or 8 bytes.
    uint8_t dir = 0, bpb = 0;
    uint16_t dt = 0;
};

// A bracket of a var list: a struct (tag 199, its kind), a record (194), an
// array (192) or a bus (196, with element names).
struct GBracket {
    uint8_t tag = 199;
    uint8_t kind = 10;
    // Drawn apart from the number of vars that follow, so the two may differ. The extended writer
    // prints this number as stored.
    int32_t count = 0;
    std::string name;
    std::vector<std::string> elements;
};

// One step of a tree. The index points into the list of its kind in Hier, with Begin and End both
// naming a bracket; Up does not use it. Indexes stay valid while those lists grow.
struct Ev {
    enum Kind { Scope, Var, Begin, End, Up } kind;
    size_t index = 0;
};

// The whole random hierarchy. WriteHier turns it into a file and the models turn it into expected
// lines, so both sides work from the same events.
struct Hier {
    std::vector<GScope> scopes;
    std::vector<GVar> vars;
    std::vector<GBracket> brackets;
    std::vector<std::vector<Ev>> trees;
    // The highest idcode given out. New vars take the next one, so numbering starts at 1 and has
    // no gaps.
    uint32_t max_idcode = 0;
};

// Decides var names, var types and whether buses occur. The file type is passed to WriteHier
// separately and has to match: 0 for Verilog, 6 for VHDL, 1 for analog.
enum class Flavor { Verilog, Vhdl, Analog };

// Draws a hierarchy from a seed. Everything comes from one generator in a fixed order, so an added
// or moved draw changes what each seed gives from there on.
class HierMaker {
public:
    HierMaker(uint32_t seed, Flavor f) : rng_(seed), flavor_(f) {}

    // Meant to be called once for each object, since the scopes, vars and trees gather in h_ and a
    // second call would add to them.
    Hier Make() {
        const uint32_t trees = 1 + Pick(3);
        for (uint32_t t = 0; t < trees; ++t) {
            h_.trees.emplace_back();
            // Taken anew for each tree, because growing the list of trees can move the earlier
            // ones.
            cur_ = &h_.trees.back();
            // Vars at the root of a tree, outside any scope. Depth 0 keeps Items from drawing a
            // bracket there.
            if (Chance(3)) Items(1 + Pick(3), 0);
            const uint32_t tops = 1 + Pick(3);
            for (uint32_t k = 0; k < tops; ++k) {
                Scope(0);
                if (Chance(3)) Items(1 + Pick(2), 0);
            }
            if (Chance(6)) DeepChain();
        }
        return h_;
    }

private:
    // Gives 0 to n - 1. n must not be 0, as n - 1 would wrap round to the largest number.
    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    bool Chance(uint32_t one_in) { return Pick(one_in) == 0; }

    // Adds pieces of two to four characters until the wanted size is reached, so the result is at
    // most three characters longer than asked.
    std::string LongName(size_t least) {
        std::string s = "long";
        while (s.size() < least) s += "_" + std::to_string(Pick(1000));
        return s;
    }

    // A quarter of the draws take one of four shared names, so that scopes meet again and merge.
    // The other forms mostly carry the running number, which keeps them apart.
    std::string ScopeName() {
        static const char* const kShared[] = {"top", "core", "u0", "sub"};
        switch (Pick(12)) {
            case 0:
            case 1:
            case 2: return kShared[Pick(4)];  // met again: merged
            case 3: {
                // Signs that need escaping, a two-byte UTF-8 letter and two printf directives.
                // None holds a blank: ReadLines would lose it, while the model's scope line keeps
                // it.
                static const char* const kOdd[] = {"+", "*", "$", "[1]", "(", "#", ".", "\xc3\xa9", "%s", "%n"};
                return "\\e" + std::string(kOdd[Pick(10)]) + std::to_string(next_++);
            }
            case 4: {
                static const char* const kUnnamed[] = {"unnamed_", "unnamed_#", "unnamed_#7", "unnamed_x"};
                return kUnnamed[Pick(4)] + (Chance(2) ? std::to_string(next_++) : "");
            }
            case 5:
                // One in four of these draws is long; the rest fall through to a plain name. The
                // shorter long form has 1000 to about 1100 characters, on both sides of the 1023
                // that an OZIX full name may have.
                if (Chance(4)) return LongName(Chance(2) ? 1000 + Pick(100) : 8200 + Pick(200));
                [[fallthrough]];
            default: return "s" + std::to_string(next_++);
        }
    }

    // Uses the bounds of v, so they must be drawn before the name.
    std::string VarName(const GVar& v) {
        const std::string base = "v" + std::to_string(next_++);
        if (flavor_ == Flavor::Analog) {
            // Names with a quantity and parentheses, bare "di^dt" and "dm^dt", and an unclosed
            // parenthesis that the OZIX writer refuses. The long form of 900 characters and more
            // passes or fails the 1023 limit depending on the path in front of it.
            switch (Pick(8)) {
                case 0: return "v(" + base + ")";
                case 1: return "di^dt(" + base + ")";
                case 2: return Chance(2) ? "dm^dt" : "di^dt";
                case 3: return "i(" + base + ",x)";
                case 4: return "bad(" + base;
                case 5: return LongName(900 + Pick(200));
                default: return base;
            }
        }
        switch (Pick(10)) {
            // An escaped name with a directive in it. A one-bit var may get its index behind a
            // blank, as in "\v3+%d [2]"; ReadLines and NoBlanks both take that blank out.
            case 0: return "\\" + base + "+%d" + (v.l == v.r && Chance(2) ? " [" + std::to_string(v.l) + "]" : "");
            case 1: return base + "[" + std::to_string(v.l) + "]";
            case 2: return base + "[" + std::to_string(Pick(4)) + "][" + std::to_string(v.l) + ":" + std::to_string(v.r) + "]";
            case 3:
                if (Chance(3)) return LongName(8200 + Pick(300));
                [[fallthrough]];
            default: return base;
        }
    }

    // Repeated entries raise the chance of a type. In the analog table, type 15 has no OZIX kind,
    // so such a var appears only if its name starts with "di^dt" or "dm^dt".
    uint8_t VarType() {
        if (flavor_ == Flavor::Analog) {
            static const uint8_t kTypes[] = {0, 0, 15, 73, 100, 105, 109, 112, 118, 118};
            return kTypes[Pick(10)];
        }
        // Every plain type with a word, the silent one, unknown ones, the
        // VHDL signal and variable and the further VHDL kinds.
        static const uint8_t kTypes[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                         18, 19, 20, 21, 24, 32, 33, 34, 35, 36, 37, 42, 22, 23, 15, 15, 4,  32};
        // The entries are single bytes, so sizeof gives their number and the table can grow
        // without a change here.
        return kTypes[Pick(sizeof kTypes)];
    }

    // Draws one var and adds it to the current tree. The order inside matters: range, then idcode,
    // then the name, which is built from the range.
    void Var() {
        GVar v;
        v.type = VarType();
        switch (Pick(8)) {
            // A single bit at an index from -5 to 34; with equal bounds the size is 1 even when
            // the index is negative.
            case 0: v.l = v.r = static_cast<int32_t>(Pick(40)) - 5; break;
            case 1: v.l = 7; v.r = 0; break;
            case 2: v.l = 0; v.r = static_cast<int32_t>(Pick(70)); break;
            // Bounds around zero in either direction: l = 4 with a draw of 2 gives r = -6 and a
            // size of 11, while l = -4 with 0 gives r = 4 and a size of 9.
            case 3: v.l = static_cast<int32_t>(Pick(9)) - 4; v.r = -v.l - static_cast<int32_t>(Pick(3)); break;
            case 4:
                if (Chance(4)) {  // wider than any var may be, or just at the edge
                    // The bounds 0x1FFFFF and 0 make 0x200000 bits, the largest size still
                    // written. With 0x200000 and 0 it is one bit more, and the models expect no
                    // line.
                    v.l = 0x1FFFFF + static_cast<int32_t>(Pick(2));
                    v.r = 0;
                    break;
                }
                [[fallthrough]];
            default: break;
        }
        // Type 3 gets the 8-byte code every time; the other types take any of the four codes.
        v.bpb = static_cast<uint8_t>(v.type == 3 ? 3 : Pick(4));
        v.dir = static_cast<uint8_t>(Pick(7));
        // Data types of no further record (some carry extra information).
        static const uint16_t kDts[] = {41, 41, 255, 0, 8, 40, 600, 601};
        v.dt = kDts[Pick(8)];
        // One in twelve vars, once there is an earlier one, reuses an idcode, possibly from
        // another tree or with another size. max_idcode does not move then.
        if (!h_.vars.empty() && Chance(12)) {
            v.idcode = h_.vars[Pick(static_cast<uint32_t>(h_.vars.size()))].idcode;  // an alias
        } else {
            v.idcode = ++h_.max_idcode;
        }
        v.name = VarName(v);
        h_.vars.push_back(v);
        cur_->push_back({Ev::Var, h_.vars.size() - 1});
    }

    // Draws a bracket with up to two vars between its events. Brackets hold neither scopes nor
    // other brackets.
    void Bracket() {
        GBracket b;
        // Buses only in analog files, where the OZIX writer lists them.
        static const uint8_t kTags[] = {199, 199, 194, 192, 196};
        // Pick(4) stops before the last entry, so the order of the table matters: 196 has to stay
        // at the end.
        b.tag = kTags[Pick(flavor_ == Flavor::Analog ? 5 : 4)];
        static const uint8_t kKinds[] = {10, 11, 12, 15, 16, 1};
        // WriteHier stores the kind for tag 199 alone. Kinds 12 and 1 are the ones for which the
        // SV model adds no "sv_" prefix.
        b.kind = kKinds[Pick(6)];
        b.count = static_cast<int32_t>(Pick(5));
        b.name = Chance(10) ? LongName(1100) : "b" + std::to_string(next_++);
        // A bus has a Begin event and no End: WriteHier writes its elements and closing tag at
        // once. The models therefore must not wait for an end.
        if (b.tag == 196) {
            for (uint32_t k = 0, n = 1 + Pick(3); k < n; ++k) b.elements.push_back(b.name + "[" + std::to_string(k) + "]");
            h_.brackets.push_back(b);
            cur_->push_back({Ev::Begin, h_.brackets.size() - 1});
            return;
        }
        h_.brackets.push_back(b);
        const size_t at = h_.brackets.size() - 1;
        cur_->push_back({Ev::Begin, at});
        for (uint32_t k = 0, n = Pick(3); k < n; ++k) Var();
        cur_->push_back({Ev::End, at});
    }

    // Draws n vars or brackets. A bracket appears only when the caller passes a depth above 0,
    // which means inside a scope.
    void Items(uint32_t n, int depth) {
        for (uint32_t k = 0; k < n; ++k) {
            if (depth > 0 && Chance(5))
                Bracket();
            else
                Var();
        }
    }

    // Draws a scope with one to four parts, each a nested scope or a few items. Recursion stops at
    // depth 4, so these scopes nest at most five deep; greater depths come from DeepChain.
    void Scope(int depth) {
        GScope s;
        static const uint8_t kTypes[] = {0, 0, 1, 2, 3, 4, 5, 7, 8, 16, 17, 18, 19, 20, 22, 24, 31, 6, 12, 0};
        s.type = kTypes[Pick(20)];
        s.name = ScopeName();
        s.hidden = Chance(9);
        h_.scopes.push_back(s);
        // The event is stored before the parts are drawn, while the new scope is still the last in
        // the list. Nested scopes are added behind it.
        cur_->push_back({Ev::Scope, h_.scopes.size() - 1});
        for (uint32_t k = 0, parts = 1 + Pick(4); k < parts; ++k) {
            if (depth < 4 && Chance(3))
                Scope(depth + 1);
            else
                Items(1 + Pick(3), depth + 1);
        }
        cur_->push_back({Ev::Up, 0});
    }

    // Scopes nested past the writers' depth limit, now and then a var or a
    // bracket on the way.
    void DeepChain() {
        // From 505 to 524 levels. All of them are opened first and closed together at the end, so
        // the chain is one straight path.
        const uint32_t levels = 505 + Pick(20);
        for (uint32_t k = 0; k < levels; ++k) {
            h_.scopes.push_back(GScope{3, "d" + std::to_string(k), false});
            cur_->push_back({Ev::Scope, h_.scopes.size() - 1});
            // The innermost level gets items every time, so that there is something to drop or
            // write at the very bottom.
            if (Chance(30) || k + 1 == levels) Items(1 + Pick(2), 1);
        }
        for (uint32_t k = 0; k < levels; ++k) cur_->push_back({Ev::Up, 0});
    }

    std::mt19937 rng_;
    Flavor flavor_;
    Hier h_;
    std::vector<Ev>* cur_ = nullptr;
    // Runs on over all trees of the hierarchy, so names built from it do not repeat.
    int next_ = 0;
};

// The file of the hierarchy, written by qwaxgen.
std::string WriteHier(const qwrtest::TempDir& dir, const Hier& h, uint8_t file_type,
                      const std::vector<qwaxgen::DataType>& data_types = {}) {
    qwaxgen::Header20 header;
    header.fixed().set(qwaxgen::hdr_fixed::file_type, file_type);
    // Worked out after the file type is set. The raw bracket records are encoded with it, so they
    // follow the same header as the file around them.
    const qwaxgen::TreeFormat fmt = qwaxgen::TreeFormat::Of(header);
    std::vector<qwaxgen::Tree> trees;
    for (const std::vector<Ev>& evs : h.trees) {
        qwaxgen::TreeBuilder t;
        for (const Ev& e : evs) {
            switch (e.kind) {
                case Ev::Scope: {
                    const GScope& s = h.scopes[e.index];
                    qwaxgen::Scope q;
                    q.tag = s.type;
                    q.name = s.name;
                    if (s.hidden) q.flags = qwaxgen::kScopeHidden;
                    t.scope(q);
                    break;
                }
                case Ev::Up: t.up(); break;
                case Ev::Var: {
                    const GVar& v = h.vars[e.index];
                    qwaxgen::Var q;
                    q.name = v.name;
                    q.type = v.type;
                    q.lbit = v.l;
                    q.rbit = v.r;
                    q.idcode = v.idcode;
                    q.direction = v.dir;
                    q.bytes_per_bit = v.bpb;
                    q.dtidcode = v.dt;
                    // Set for every var, because the models print or test the data type number as
                    // drawn, including 0.
                    q.force_dtidcode = true;
                    t.var(q);
                    break;
                }
                case Ev::Begin: {
                    const GBracket& b = h.brackets[e.index];
                    // The four bracket tags are written as raw records. For a bus the elements
                    // (197) and the closing tag (198) follow immediately, in place of an End
                    // event.
                    if (b.tag == 199) {
                        t.raw(qwaxgen::EncodeStructBegin(199, b.kind, b.count, b.name, fmt));
                    } else if (b.tag == 194) {
                        t.raw(qwaxgen::EncodeRecordBegin(194, b.count, b.name, fmt));
                    } else if (b.tag == 192) {
                        t.raw(qwaxgen::EncodeArrayBegin(192, b.count, b.name, fmt));
                    } else {
                        t.raw(qwaxgen::EncodeNamed(196, b.name));
                        for (const std::string& el : b.elements) t.raw(qwaxgen::EncodeNamed(197, el));
                        t.raw(qwaxgen::EncodeTagOnly(198));
                    }
                    break;
                }
                case Ev::End: {
                    const uint8_t tag = h.brackets[e.index].tag;
                    // The closing tag is the opening one plus 1: 199 gives 200, 194 gives 195 and
                    // 192 gives 193.
                    t.raw(qwaxgen::EncodeTagOnly(tag == 199 ? 200 : tag == 194 ? 195 : 193));
                    break;
                }
            }
        }
        trees.push_back(t.build());
    }
    // The data types go into the first tree only, so each is expected once. Make draws at least
    // one tree, so there is a front.
    for (const qwaxgen::DataType& d : data_types) trees.front().data_types.push_back(d);
    return WriteFile(dir, trees, header);
}

// ---- the written text as this test reads it ---------------------------------------

std::string Joined(const std::vector<std::string>& toks, size_t from, size_t to) {
    // Joins the words from "from" up to, but not including, "to"; an empty range gives an empty
    // string.
    std::string s;
    for (size_t k = from; k < to; ++k) s += toks[k];
    return s;
}

// The declaration lines of a VCD text, one string each: "S word name",
// "V word size id name" ("VC" after a "$comment"), "U", "G ..." for a
// "$sig" line, and every other section's words joined by blanks. A name's
// words are joined without blanks. The header sections are left out.
std::vector<std::string> ReadLines(const std::string& text, std::string& error) {
    // The text is split at white space, so line breaks and indentation are not compared here, only
    // the words and their order.
    std::istringstream in(text);
    std::vector<std::string> toks;
    for (std::string t; in >> t;) toks.push_back(t);
    std::vector<std::string> out;
    int depth = 0;
    for (size_t i = 0; i < toks.size();) {
        bool comment = false;
        // The comment and the var inside it are read as one section that ends at the next "$end";
        // the flag then marks the line as "VC".
        if (toks[i] == "$comment" && i + 1 < toks.size() && toks[i + 1] == "$var") {
            comment = true;
            ++i;
        }
        // A section reaches to its first "$end". Without one the rest cannot be divided, so
        // reading stops with an error.
        size_t e = i;
        while (e < toks.size() && toks[e] != "$end") ++e;
        if (e == toks.size()) {
            error = "no $end after " + toks[i];
            return out;
        }
        const std::string& t = toks[i];
        if (t == "$scope") {
            // A short line sets the error and reading goes on. Callers check the error before they
            // compare any lines.
            if (e < i + 3) error = "a short scope line";
            out.push_back("S " + toks[i + 1] + " " + Joined(toks, i + 2, e));
            ++depth;
        } else if (t == "$upscope") {
            if (--depth < 0) error = "an upscope at the top";
            out.push_back("U");
        } else if (t == "$var") {
            if (e < i + 5) error = "a short var line";
            out.push_back(std::string(comment ? "VC " : "V ") + toks[i + 1] + " " + toks[i + 2] + " " + toks[i + 3] + " " +
                          Joined(toks, i + 4, e));
        } else if (t == "$sig") {
            // Six words stand between "$sig" and the name: var word, size, code, data type, bytes
            // and direction.
            if (e < i + 8) error = "a short sig line";
            std::string s = "G";
            for (size_t k = i + 1; k < i + 7; ++k) s += " " + toks[k];
            out.push_back(s + " " + Joined(toks, i + 7, e));
        } else if (t == "$date" || t == "$version" || t == "$timescale") {
        } else if (t == "$enddefinitions") {
            // The definitions must end the text, and each scope must have been closed before them.
            if (e + 1 != toks.size()) error = "text after the definitions";
            if (depth != 0) error = "scopes left open";
            break;
        } else {
            std::string s = t;
            for (size_t k = i + 1; k < e; ++k) s += " " + toks[k];
            out.push_back(s);
        }
        i = e + 1;
        // Reached only by sections other than "$enddefinitions", which leaves the loop above.
        // Running out of words here means that the closing section is absent.
        if (i == toks.size()) error = "no $enddefinitions";
    }
    return out;
}

// ---- what the VCD and SV writers give ----------------------------------------------

std::string NoBlanks(const std::string& s) {
    // Brings a name to the form ReadLines gives, which joins its words: "data [3:0]" on one side
    // and "data[3:0]" on the other become equal.
    std::string o;
    for (char c : s)
        if (c != ' ') o += c;
    return o;
}

// Counts both bounds, so 7 and 0 give 8, and 0 and 69 give 70. The subtraction is done in 64 bits,
// where the difference of two 32-bit numbers cannot overflow.
uint64_t Size(const GVar& v) { return static_cast<uint64_t>(v.l > v.r ? int64_t{v.l} - v.r : int64_t{v.r} - v.l) + 1; }

const char* VcdScopeWord(unsigned t) {
    // Plain VCD has few scope words, so several types share one. Types 8 and 12 of the random
    // table reach the default word.
    switch (t) {
        case 0: case 5: case 6: case 16: case 19: case 20: case 21: case 31: case 32: case 33: case 34: return "module";
        case 1: case 17: return "task";
        case 2: case 18: return "function";
        case 3: case 7: case 22: case 23: case 24: return "begin";
        case 4: return "fork";
        default: return "unknown_scope_type";
    }
}

std::string VcdScopeLine(unsigned type, const std::string& name, bool from_struct, uint32_t flags) {
    const std::string w = std::string("S ") + VcdScopeWord(type) + " ";
    // The order of these tests matters. With the flag set a leading backslash stays; without it
    // the backslash goes, except for brackets, which is how "\sv_b3" keeps its own.
    if (name[0] == '\\' && (flags & QWAX2VCD_KEEP_ESCAPE)) return w + name;
    if (name[0] == '\\' && !from_struct) return w + name.substr(1);
    // The first nine characters are replaced by "unnamed_$": "unnamed_#7" gives "unnamed_$7", and
    // "unnamed_x" as well as plain "unnamed_" give "unnamed_$".
    if (name.compare(0, 8, "unnamed_") == 0) return w + "unnamed_$" + (name.size() > 9 ? name.substr(9) : "");
    return w + name;
}

// The var line of a var (none: empty).
std::string VcdVarLine(const GVar& v, uint32_t flags) {
    static const char* const kWords[] = {"event", "integer", "parameter", "real", "reg", "supply0", "supply1", "time",
                                         "tri", "triand", "trior", "trireg", "tri0", "tri1", "wand", "wire", "wor"};
    uint64_t size = Size(v);
    // The limit is checked on the stored range, before the type can change the size below. An
    // empty result stands for a var that is left out.
    if (size > 0x200000) return "";
    std::string word;
    bool comment = false;
    const unsigned t = v.type;
    if (t <= 16) {
        word = kWords[t];
        // An integer stored with equal bounds gets its size from the byte code: 1 gives 16, 2
        // gives 32 and 3 gives 64. With code 0 it stays at 1 bit.
        if (t == 1 && v.l == v.r && v.bpb > 0) size = uint64_t{8} << v.bpb;
        if (t == 3) size = 64;
    } else if (t == 17 || t == 36 || t == 18 || t == 37) {
        word = t == 17 || t == 36 ? "memory" : "memory_range";
        comment = true;
    } else if (t == 19) {
        word = "port";
    } else if (t == 20 || t == 21) {
        word = "reg";
    } else if (t == 24) {
        word = v.dt == 255 ? "wreal" : "unknown_var_type";
    } else if (t == 32 || t == 33) {
        // No data-type marks in these files: only the VHDL integer.
        if (v.dt == 41 && v.bpb == 2) {
            // Both conditions are needed: data type 41 with 4 bytes gives an integer of 32 bits,
            // whatever the range says. Other signals and variables become wires with the size of
            // their range.
            word = "integer";
            size = 32;
        } else {
            word = "wire";
        }
    } else if (t == 42) {
        // Type 42 is dropped without a line, whereas the types below still get one with the word
        // for unknown types.
        return "";
    } else {
        word = "unknown_var_type";
    }
    // Drops the backslash unless the flag keeps it; a blank before an index goes later, in
    // NoBlanks.
    const std::string name = v.name[0] == '\\' && !(flags & QWAX2VCD_KEEP_ESCAPE) ? v.name.substr(1) : v.name;
    return std::string(comment ? "VC " : "V ") + word + " " + std::to_string(size) + " " + Id(static_cast<int>(v.idcode)) +
           " " + NoBlanks(name);
}

// How a writer lays out the scopes: as walked, merged with kept records, or merged with the var
// blocks read again. The test picks the flags, the walk and the model call by it.
enum class Layout { Nested, MergedRecords, MergedBlocks };

// What the VCD writer (sv false) or the SV writer gives for the hierarchy.
class VcdModel {
public:
    // Keeps a reference to the hierarchy, which must outlive the model. The flags are the naming
    // ones; merging is chosen by calling Nested or Merged.
    VcdModel(const Hier& h, bool sv, uint32_t flags) : h_(h), sv_(sv), flags_(flags) {}

    std::vector<std::string> Nested() {
        std::vector<std::string> out;
        for (const std::vector<Ev>& evs : h_.trees) {
            // skip counts the open levels inside a part that is left out. Openings there add 1 and
            // closings take 1 away, so output resumes at the matching end: a hidden scope with one
            // child runs 1, 2, 1, 0 and writes no "U".
            int depth = 0, skip = 0;
            for (const Ev& e : evs) {
                switch (e.kind) {
                    case Ev::Scope: {
                        const GScope& s = h_.scopes[e.index];
                        // A scope at the depth limit is treated like a hidden one: it goes with
                        // all its contents, and its siblings one level up are still written.
                        if (skip > 0 || s.hidden || depth >= QWAX2VCD_MAX_DEPTH) {
                            ++skip;
                            break;
                        }
                        out.push_back(VcdScopeLine(s.type, s.name, false, flags_));
                        ++depth;
                        break;
                    }
                    case Ev::Up:
                        if (skip > 0) {
                            --skip;
                        } else if (depth > 0) {
                            --depth;
                            out.push_back("U");
                        }
                        break;
                    case Ev::Var:
                        if (skip == 0) Push(out, VcdVarLine(h_.vars[e.index], flags_));
                        break;
                    case Ev::Begin: {
                        std::string line;
                        // Arrays and buses give no scope line and take no level. Begin and End ask
                        // the same question, otherwise the depth would drift.
                        if (!BracketLine(h_.brackets[e.index], line)) break;
                        // A bracket counts as a scope level here, so the depth limit applies to it
                        // as well.
                        if (skip > 0 || depth >= QWAX2VCD_MAX_DEPTH) {
                            ++skip;
                            break;
                        }
                        out.push_back(line);
                        ++depth;
                        break;
                    }
                    case Ev::End: {
                        std::string line;
                        if (!BracketLine(h_.brackets[e.index], line)) break;
                        if (skip > 0) {
                            --skip;
                        } else if (depth > 0) {
                            --depth;
                            out.push_back("U");
                        }
                        break;
                    }
                }
            }
            // Closes what a tree left open, so that the next one starts at the top again. Balanced
            // events leave nothing to do.
            for (; depth > 0; --depth) out.push_back("U");
        }
        return out;
    }

    // The merged tree: top scopes of one name are one scope whatever tree
    // they are in, scopes of one name under one parent one scope; each
    // scope's vars and brackets in the order met, then its children.
    std::vector<std::string> Merged(bool records) {
        nodes_.clear();
        std::vector<size_t> roots;
        for (const std::vector<Ev>& evs : h_.trees) {
            // Each tree gets its own nameless root, which holds the vars outside scopes. The roots
            // are kept in file order for the output.
            nodes_.push_back(Node{});
            roots.push_back(nodes_.size() - 1);
            std::vector<size_t> cursor{nodes_.size() - 1};  // cursor[d]: the node open at depth d
            int skip = 0, in_brackets = 0;
            for (const Ev& e : evs) {
                switch (e.kind) {
                    case Ev::Scope: {
                        const GScope& s = h_.scopes[e.index];
                        const int depth = static_cast<int>(cursor.size()) - 1;
                        if (skip > 0 || s.hidden || depth >= QWAX2VCD_MAX_DEPTH) {
                            ++skip;
                            break;
                        }
                        size_t found = SIZE_MAX;
                        // Top scopes are looked up under the roots of all trees so far. A "top" in
                        // tree 2 thus joins the one from tree 1 and is written in tree 1's place.
                        if (depth == 0) {
                            for (size_t r : roots)
                                for (size_t c : nodes_[r].children)
                                    if (found == SIZE_MAX && nodes_[c].name == s.name) found = c;
                        } else {
                            for (size_t c : nodes_[cursor.back()].children)
                                if (found == SIZE_MAX && nodes_[c].name == s.name) found = c;
                        }
                        if (found == SIZE_MAX) {
                            // The first scope of a name fixes the type; a later one of the same
                            // name adds its contents, and its own type is not used.
                            nodes_.push_back(Node{s.name, s.type, {}, {}});
                            found = nodes_.size() - 1;
                            nodes_[cursor.back()].children.push_back(found);
                        }
                        // Scopes are tracked by index, because adding nodes can move the whole
                        // list.
                        cursor.push_back(found);
                        break;
                    }
                    case Ev::Up:
                        if (skip > 0) {
                            --skip;
                        } else if (cursor.size() > 1) {
                            cursor.pop_back();
                        }
                        break;
                    case Ev::Var:
                        // A var without a line is stored as an empty string, and Write filters it
                        // out.
                        if (skip == 0) nodes_[cursor.back()].items.push_back(VcdVarLine(h_.vars[e.index], flags_));
                        break;
                    case Ev::Begin: {
                        std::string line;
                        if (!BracketLine(h_.brackets[e.index], line)) break;
                        // Kept records meet the depth limit in the walk; a
                        // var block read again is written from depth 0.
                        if (skip > 0 || (records && cursor.size() - 1 >= QWAX2VCD_MAX_DEPTH)) {
                            ++skip;
                            break;
                        }
                        nodes_[cursor.back()].items.push_back(line);
                        ++in_brackets;
                        break;
                    }
                    case Ev::End: {
                        std::string line;
                        if (!BracketLine(h_.brackets[e.index], line)) break;
                        if (skip > 0) {
                            --skip;
                            break;
                        }
                        // The end of a bracket is stored as an item too, so the bracket closes
                        // before the node's child scopes are written.
                        nodes_[cursor.back()].items.push_back("U");
                        --in_brackets;
                        break;
                    }
                }
            }
        }
        std::vector<std::string> out;
        for (size_t r : roots) Write(r, out);
        return out;
    }

private:
    // A scope of the merged tree. The items are finished lines in the order met, including those
    // of brackets; the children are indexes into nodes_.
    struct Node {
        std::string name;  // empty: a tree root
        uint8_t type = 0;
        std::vector<std::string> items;
        std::vector<size_t> children;
    };

    static void Push(std::vector<std::string>& out, const std::string& line) {
        if (!line.empty()) out.push_back(line);
    }

    // The scope line of a bracket; false when the writer leaves it alone.
    bool BracketLine(const GBracket& b, std::string& line) const {
        if (b.tag == 192 || b.tag == 196) return false;
        // The SV writer marks records, and structs of kinds 10, 11, 15 and 16, with "\sv_" before
        // the name. Other structs keep their name as it is.
        const bool sv_bracket = sv_ && (b.tag == 194 || b.kind == 10 || b.kind == 11 || b.kind == 15 || b.kind == 16);
        // Type 4 makes every such bracket a "fork" scope, in both writers.
        line = VcdScopeLine(4, sv_bracket ? "\\sv_" + b.name : b.name, true, flags_);
        return true;
    }

    // Writes a node, its items and then its children, each with their own subtree. A child scope
    // that came between two vars in the file is thus moved behind both.
    void Write(size_t n, std::vector<std::string>& out) const {
        const Node& node = nodes_[n];
        // A tree root has no name: its items and children come out without a scope around them.
        const bool named = n != SIZE_MAX && !node.name.empty();
        if (named) out.push_back(VcdScopeLine(node.type, node.name, false, flags_));
        for (const std::string& it : node.items) Push(out, it);
        for (size_t c : node.children) Write(c, out);
        if (named) out.push_back("U");
    }

    const Hier& h_;
    bool sv_;
    uint32_t flags_;
    std::vector<Node> nodes_;
};

uint32_t Rounds() { return static_cast<uint32_t>(qwrtest::EnvNumber("QWR_TEXTWRITERS_RANDOM_ROUNDS", 6)); }
uint32_t First() { return static_cast<uint32_t>(qwrtest::EnvNumber("QWR_TEXTWRITERS_RANDOM_FIRST", 1)); }

// The first line where two line lists part, with a few lines around it.
std::string FirstDifference(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    size_t k = 0;
    while (k < got.size() && k < want.size() && got[k] == want[k]) ++k;
    // Both lists ended together without a difference, and the empty string tells the caller that
    // they are equal. If one list is merely shorter, its end counts as the difference.
    if (k == got.size() && k == want.size()) return "";
    auto shown = [](const std::vector<std::string>& v, size_t k) {
        std::string s;
        // Shows up to three lines before the difference, the line itself and two after it. Long
        // lines are cut at 120 characters, since names here can run to thousands.
        for (size_t i = k >= 3 ? k - 3 : 0; i < v.size() && i < k + 3; ++i)
            s += (i == k ? "  > " : "    ") + (v[i].size() > 120 ? v[i].substr(0, 120) + "..." : v[i]) + "\n";
        return s;
    };
    return "line " + std::to_string(k) + " of " + std::to_string(got.size()) + " written, " +
           std::to_string(want.size()) + " expected\n  written:\n" + shown(got, k) + "  expected:\n" + shown(want, k);
}

class TextWritersRandom : public ::testing::Test {
protected:
    void TearDown() override { qwrObject::DestroyTaskCenterObj(); }
    qwrtest::ScopedEnv quiet_{"QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "1"};
};

// The VCD and SV writers, nested and merged, keeping records and reading
// the var blocks again: every line as the model says.
TEST_F(TextWritersRandom, VcdAndSvWritersNestedAndMerged) {
    struct Row {
        const char* what;
        bool sv;
        Layout layout;
    };
    const Row rows[] = {
        {"VCD writer", false, Layout::Nested},
        {"SV writer", true, Layout::Nested},
        {"VCD writer, merged records", false, Layout::MergedRecords},
        {"SV writer, merged records", true, Layout::MergedRecords},
        {"VCD writer, merged var blocks", false, Layout::MergedBlocks},
        {"SV writer, merged var blocks", true, Layout::MergedBlocks},
    };
    for (uint32_t seed = First(); seed < First() + Rounds(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Hier h = HierMaker(seed, Flavor::Verilog).Make();
        qwrtest::TempDir dir;
        // The file is written once and converted six times, so a difference between rows comes
        // from the writer or the layout and not from the input.
        const std::string path = WriteHier(dir, h, 0);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            // The two low bits of the seed choose the flags, so four seeds in a row cover every
            // combination: seed 1 keeps escapes, 2 keeps bracket names, 3 does both and 4 neither.
            // The model looks at the escape flag only.
            const uint32_t flags = (seed & 1 ? QWAX2VCD_KEEP_ESCAPE : 0) | (seed & 2 ? QWAX2VCD_KEEP_BRACKET_NAME : 0);
            Conversion c;
            c.writer = row.sv ? &qwrObject::WriteTreeInSVFmt : &qwrObject::WriteTreeInVcdFmt;
            c.rec.flags = flags | (row.layout == Layout::MergedRecords ? QWAX2VCD_MERGED | QWAX2VCD_MERGE_RECORDS
                                   : row.layout == Layout::MergedBlocks ? QWAX2VCD_MERGED
                                                                        : 0);
            // For merged var blocks the walk delivers scopes only, and the writer reads the vars
            // itself. The other two layouts need the vars from the walk.
            c.walk = row.layout == Layout::MergedBlocks ? Walk::ScopesOnly : Walk::ScopesAndVars;
            Messages m;
            const std::string text = c.Run(dir, path);
            std::string error;
            const std::vector<std::string> got = ReadLines(text, error);
            // Checked before the lines, as a broken structure would make the first difference
            // misleading. Warnings and the end of the text are cut to keep the message readable.
            ASSERT_EQ(error, "") << "warnings:\n" << m.all.substr(0, 2000) << "\ntext ends:\n" << text.substr(text.size() > 600 ? text.size() - 600 : 0);
            VcdModel model(h, row.sv, flags);
            // The model gets its layout from the method called and not from the merge flags, so
            // the row has to pick the same one for both sides.
            const std::vector<std::string> want = row.layout == Layout::Nested ? model.Nested() : model.Merged(row.layout == Layout::MergedRecords);
            ASSERT_EQ(FirstDifference(got, want), "") << "warnings:\n" << m.all.substr(0, 2000);
        }
    }
}

}  // namespace

namespace {

// ---- what the extended writer gives for a VHDL file -------------------------------

const char* ExtScopeWord(unsigned t) {
    // Types 16 to 19 get VHDL words here. Types 5, 6, 20 and 31, which are modules in plain VCD,
    // have no word in this writer.
    switch (t) {
        case 0: return "module";
        case 1: return "task";
        case 2: return "function";
        case 3: case 7: case 22: case 23: case 24: return "begin";
        case 4: return "fork";
        case 16: return "vhdl_architecture";
        case 17: return "vhdl_procedure";
        case 18: return "vhdl_function";
        case 19: return "vhdl_record";
        default: return "unknown_scope_type";
    }
}

const char* ExtVarWord(const GVar& v) {
    static const char* const kWords[] = {"event", "integer", "parameter", "real", "reg", "supply0", "supply1", "time",
                                         "tri", "triand", "trior", "trireg", "tri0", "tri1", "wand", "wire", "wor"};
    if (v.type <= 16) return kWords[v.type];
    switch (v.type) {
        case 17: case 36: return "memory";
        case 18: case 37: return "memory_depth";
        case 24: return v.dt == 255 ? "wreal" : "unknown";
        case 32: return "signal";
        case 33: return "variable";
        case 34: return "constant";
        case 35: return "file";
        // No word means no line at all. This differs from the plain VCD model, which writes such
        // types with a word for unknown ones; here type 24 alone can get "unknown".
        default: return nullptr;
    }
}

// A format may use just the first number; printf ignores arguments left over, so the caller passes
// 0 for the second.
std::string Printed(const char* format, double a, double b) {
    char t[128];
    std::snprintf(t, sizeof t, format, a, b);
    return t;
}

// The data types of the file and their lines.
struct DataTypes {
    // The records go into the file and the lines into the expected text. Both lists are filled in
    // the same order.
    std::vector<qwaxgen::DataType> records;
    std::vector<std::string> lines;
};

DataTypes DrawDataTypes(uint32_t seed) {
    // A generator of its own, so these draws do not disturb the hierarchy made from the same seed.
    std::mt19937 rng(seed);
    DataTypes d;
    std::vector<std::string> literals;
    for (uint32_t k = 0, n = rng() % 10; k < n; ++k) literals.push_back("lit" + std::to_string(k));
    d.records.push_back(qwaxgen::DtEnum(600, literals));
    // Joined with blanks although the writer breaks the list into lines; ReadLines joins the words
    // in the same way.
    std::string e = "$enum 600 " + std::to_string(literals.size());
    for (const std::string& l : literals) e += " " + l;
    d.lines.push_back(e);
    // The upper bound is any 32-bit value and may lie below the lower one. The writer is expected
    // to print both as stored.
    const int32_t lo = static_cast<int32_t>(rng() % 100) - 50, hi = static_cast<int32_t>(rng());
    d.records.push_back(qwaxgen::DtIntRange(601, lo, hi));
    d.lines.push_back("$int 601 " + std::to_string(lo) + " " + std::to_string(hi));
    const double fl = -1.5 * (rng() % 7), fh = 1e10 / (1 + rng() % 9);
    d.records.push_back(qwaxgen::DtFloatRange(602, fl, fh));
    d.lines.push_back("$float 602 " + Printed("%e %e", fl, fh));
    // A physical type spans several records: its begin, a secondary unit and an end. They must
    // stay in this order and together.
    d.records.push_back(qwaxgen::DtPhysical(603, 0, 1e15, "fs"));
    d.lines.push_back("$physicalbegin 603 " + Printed("%e %e", 0, 1e15) + " fs");
    d.records.push_back(qwaxgen::DtPhysicalUnit(1000, "ps"));
    d.lines.push_back("$physicalsecunit " + Printed("%e", 1000, 0) + " ps");
    d.records.push_back(qwaxgen::DtPhysicalEnd());
    d.lines.push_back("$physicalend");
    return d;
}

std::vector<std::string> ExtLines(const Hier& h, const std::vector<std::string>& data_type_lines) {
    static const char* const kDirs[] = {"implicit", "input", "output", "inout", "buffer", "linkage"};
    static const unsigned kWidths[] = {1, 2, 4, 8};
    std::vector<std::string> out = data_type_lines;
    for (const std::vector<Ev>& evs : h.trees) {
        // Just hidden scopes are skipped. There is no depth limit in this model, so a deep chain
        // is expected in full.
        int skip = 0;
        for (const Ev& e : evs) {
            switch (e.kind) {
                case Ev::Scope: {
                    const GScope& s = h.scopes[e.index];
                    if (skip > 0 || s.hidden)
                        ++skip;
                    else
                        out.push_back(std::string("S ") + ExtScopeWord(s.type) + " " + s.name);
                    break;
                }
                case Ev::Up:
                    if (skip > 0)
                        --skip;
                    else
                        out.push_back("U");
                    break;
                case Ev::Var: {
                    const GVar& v = h.vars[e.index];
                    const char* word = ExtVarWord(v);
                    // Vars in hidden scopes, of a type without a word or above 0x200000 bits give
                    // no line.
                    if (skip > 0 || word == nullptr || Size(v) > 0x200000) break;
                    // The name is cut at its first bracket and then loses its blanks, so "\v3+%d
                    // [2]" gives "\v3+%d" with the backslash kept. Without a bracket the whole
                    // name is used.
                    out.push_back("G " + std::string(word) + " " + std::to_string(Size(v)) + " " +
                                  Id(static_cast<int>(v.idcode)) + " " + std::to_string(v.dt) + " " +
                                  std::to_string(v.bpb < 4 ? kWidths[v.bpb] : 0) + " " + (v.dir < 6 ? kDirs[v.dir] : "unknown") +
                                  " " + NoBlanks(v.name.substr(0, v.name.find('['))));
                    break;
                }
                case Ev::Begin: {
                    const GBracket& b = h.brackets[e.index];
                    // Struct brackets get no line here, but the vars inside them are still
                    // written. Begin and End use the same test, so record and array lines stay
                    // paired.
                    if (skip > 0 || (b.tag != 194 && b.tag != 192)) break;
                    out.push_back((b.tag == 194 ? "$recordbegin " : "$arraybegin ") + b.name + " " + std::to_string(b.count));
                    break;
                }
                case Ev::End: {
                    const GBracket& b = h.brackets[e.index];
                    if (skip > 0 || (b.tag != 194 && b.tag != 192)) break;
                    out.push_back(b.tag == 194 ? "$recordend" : "$arrayend");
                    break;
                }
            }
        }
    }
    return out;
}

// The extended writer over a VHDL file: the data types, the scopes with
// their VHDL words and every signal's "$sig" line.
TEST_F(TextWritersRandom, ExtendedWriterOfVhdlFiles) {
    for (uint32_t seed = First(); seed < First() + Rounds(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Hier h = HierMaker(seed, Flavor::Vhdl).Make();
        const DataTypes dts = DrawDataTypes(seed);
        qwrtest::TempDir dir;
        // File type 6 makes the writer give "$sig" lines. The records passed along are the ones
        // whose lines ExtLines puts first.
        const std::string path = WriteHier(dir, h, 6, dts.records);
        Conversion c;
        c.writer = &qwrObject::WriteTreeInVcdExtFmt;
        c.data_types = true;
        Messages m;
        const std::string text = c.Run(dir, path);
        std::string error;
        const std::vector<std::string> got = ReadLines(text, error);
        ASSERT_EQ(error, "") << "warnings:\n" << m.all.substr(0, 2000);
        ASSERT_EQ(FirstDifference(got, ExtLines(h, dts.lines)), "") << "warnings:\n" << m.all.substr(0, 2000);
    }
}

// ---- what the OZIX writer gives for an analog file --------------------------------

const char* OzixKind(unsigned t) {
    // The kind letter for an analog var type; a null pointer means that the var is refused.
    switch (t) {
        case 0: return "l";
        case 73: return "I";
        case 100: return "di/dt";
        case 105: return "i";
        case 109: return "m";
        case 112: return "Pc";
        case 118: return "v";
        default: return nullptr;
    }
}

std::string OzixText(const Hier& h) {
    std::string out;
    for (const std::vector<Ev>& evs : h.trees) {
        // The names of the open scopes. Hidden ones are included and no depth limit applies; the
        // list starts empty for each tree.
        std::vector<std::string> path;
        for (const Ev& e : evs) {
            if (e.kind == Ev::Scope) {
                path.push_back(h.scopes[e.index].name);
            } else if (e.kind == Ev::Up) {
                path.pop_back();
            } else if (e.kind == Ev::Begin && h.brackets[e.index].tag == 196) {
                const GBracket& b = h.brackets[e.index];
                out += ".big " + b.name;
                for (const std::string& el : b.elements) out += " " + el;
                out += "\n";
            } else if (e.kind == Ev::Var) {
                const GVar& v = h.vars[e.index];
                if (Size(v) > 0x200000) continue;
                const std::string& n = v.name;
                // The start of the name goes before the type: a var called "di^dt" gets its kind
                // from that even if its type has none.
                const bool di = n.compare(0, 5, "di^dt") == 0, dm = n.compare(0, 5, "dm^dt") == 0;
                const char* kind = di ? "di/dt" : dm ? "dm/dt" : OzixKind(v.type);
                const size_t open = n.find('(');
                // An opening parenthesis without a closing one anywhere in the name makes it
                // invalid, and no line is written.
                if (open != std::string::npos && n.find(')') == std::string::npos) continue;
                std::string scopes;
                for (const std::string& s : path) scopes += s + ".";
                // The path goes behind the opening parenthesis if there is one: "v(v3)" in top and
                // sub becomes "v(top.sub.v3)", while "v3" becomes "top.sub.v3".
                std::string full = open != std::string::npos ? n.substr(0, open + 1) + scopes + n.substr(open + 1) : scopes + n;
                // The limit counts the path too, so a name that passes in a shallow scope can be
                // refused in a deeper one.
                if (full.size() > 1023) continue;  // longer than a full name may be
                // Replaces the caret, the third character of the var's own name. With a
                // parenthesis the path comes later, so it is at 2; without one it is at the length
                // of the path plus 2.
                if (di || dm) full[(open != std::string::npos ? 0 : scopes.size()) + 2] = '/';
                if (kind == nullptr) continue;
                out += ".index " + full + " " + std::to_string(v.idcode) + " " + kind + "\n";
            }
        }
    }
    return out;
}

// The OZIX writer over an analog file: every signal's full name, idcode and
// kind, the bus lines, and nothing for what it refuses.
TEST_F(TextWritersRandom, OzixWriterOfAnalogFiles) {
    for (uint32_t seed = First(); seed < First() + Rounds(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Hier h = HierMaker(seed, Flavor::Analog).Make();
        qwrtest::TempDir dir;
        const std::string path = WriteHier(dir, h, 1);
        Conversion c;
        c.writer = &qwrObject::WriteTreeInOzixOutFmt;
        c.ozix = true;
        Messages m;
        const std::string text = c.Run(dir, path);
        std::vector<std::string> got, want;
        // Split into lines and not into words, so blanks inside a line and the line breaks are
        // compared here.
        std::istringstream a(text), b(OzixText(h));
        for (std::string l; std::getline(a, l);) got.push_back(l);
        for (std::string l; std::getline(b, l);) want.push_back(l);
        ASSERT_EQ(FirstDifference(got, want), "") << "warnings:\n" << m.all.substr(0, 2000);
    }
}

}  // namespace

namespace {

// Names longer than the writers' output buffers (2 MiB for VCD text, 1 MiB
// for OZIX text) and than an OZIX full name, with characters a format would
// take for directives, in every writer: each is written whole, in its place,
// or refused with its warning.
TEST_F(TextWritersRandom, NamesLongerThanTheOutputBuffers) {
    // Six characters and 0x200011 more, so that this name alone is larger than 2 MiB. The bracket
    // name below does the same for 1 MiB.
    const std::string scope = "\\s%s%n" + std::string(0x200000 + 17, 'S');
    // At 1103 characters it fits the buffers but not an OZIX full name.
    const std::string var = "v%d" + std::string(1100, 'V');
    const std::string brk = "b%s" + std::string(0x100000 + 9, 'B');
    Hier h;
    h.scopes.push_back(GScope{0, scope, false});
    h.vars.push_back(GVar{var, 15, 0, 0, 1, 0, 0, 0});
    h.vars.push_back(GVar{"w", 0, 0, 0, 2, 0, 0, 0});
    h.brackets.push_back(GBracket{199, 11, 1, brk, {}});
    h.brackets.push_back(GBracket{194, 0, 2, brk, {}});
    h.brackets.push_back(GBracket{196, 0, 0, brk, {brk + "[0]"}});
    // Written by hand in place of a draw. The bus, bracket 2, has no End event, as WriteHier
    // closes it itself.
    h.trees.push_back({{Ev::Scope, 0}, {Ev::Var, 0}, {Ev::Begin, 0}, {Ev::Var, 1}, {Ev::End, 0},
                       {Ev::Begin, 1}, {Ev::End, 1}, {Ev::Begin, 2}, {Ev::Up, 0}});
    h.max_idcode = 2;
    qwrtest::TempDir dir;
    const std::string verilog = WriteHier(dir, h, 0);
    // Covers the three layouts once each, the middle one with the SV writer. No naming flags are
    // set, so the scope's backslash is dropped and the model gets 0 for its flags.
    const std::pair<uint32_t, bool> rows[] = {
        {0u, false}, {QWAX2VCD_MERGED | QWAX2VCD_MERGE_RECORDS, true}, {QWAX2VCD_MERGED, false}};
    for (const auto& [flags, sv] : rows) {
        {
            SCOPED_TRACE(std::to_string(flags) + (sv ? " SV" : " VCD"));
            const std::string& path = verilog;
            Conversion c;
            c.writer = sv ? &qwrObject::WriteTreeInSVFmt : &qwrObject::WriteTreeInVcdFmt;
            c.rec.flags = flags;
            c.walk = flags == QWAX2VCD_MERGED ? Walk::ScopesOnly : Walk::ScopesAndVars;
            std::string error;
            const std::vector<std::string> got = ReadLines(c.Run(dir, path), error);
            ASSERT_EQ(error, "");
            VcdModel model(h, sv, 0);
            // Compared inside EXPECT_TRUE so that a failure does not print names of several
            // megabytes.
            EXPECT_TRUE(got == (flags == 0 ? model.Nested() : model.Merged(flags != QWAX2VCD_MERGED)));
        }
    }
    {
        const std::string path = WriteHier(dir, h, 6);
        Conversion c;
        c.writer = &qwrObject::WriteTreeInVcdExtFmt;
        std::string error;
        const std::vector<std::string> got = ReadLines(c.Run(dir, path), error);
        ASSERT_EQ(error, "");
        // Neither the file nor the conversion has data types here, hence the empty list.
        EXPECT_TRUE(got == ExtLines(h, {}));
    }
    {
        const std::string path = WriteHier(dir, h, 1);
        Conversion c;
        c.writer = &qwrObject::WriteTreeInOzixOutFmt;
        c.ozix = true;
        Messages m;
        const std::string text = c.Run(dir, path);
        // Both vars are refused, even the short "w", because the scope name in their path is
        // longer than the limit; the bus line is what remains. A failure reports just the sizes.
        EXPECT_TRUE(text == OzixText(h)) << text.size() << " " << OzixText(h).size();
        EXPECT_TRUE(m.Warned("too long")) << m.all.substr(0, 300);
    }
}

}  // namespace
