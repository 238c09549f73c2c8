// Random hierarchies, written by qwaxgen and read back two ways: through the
// reader object (the records of a tree walk, the full names it builds for the
// vars, the var facts by idcode and the file's counts) and through the index
// program (its document parsed as strict JSON). Each seed makes a file of one
// to three trees with deep and wide scopes of every plain and SV scope kind,
// vars of many types and widths, aliases, array, record, struct and bus
// members, names with quotes, backslashes, control characters, UTF-8 (whole
// and cut), the scope separator, and names of up to 300 characters, in every
// version form (2.0, 2.1, 2.2, 2.3, the current one) and byte order. A model
// built beside the file says what each side must give.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cgi_run.h"
#include "json_check.h"
#include "qwaxTreeCB.h"
#include "qwaxgen_composite.h"
#include "qwaxgen_fields.h"
#include "qwaxgen_file.h"
#include "qwaxgen_tree.h"
#include "qwrObject.h"
#include "qwrVarInfo.h"
#include "support/test_support.h"
#include "support/tree_records.h"

using cgitest::JsonValue;
using cgitest::MustParse;
using qwrtest::Difference;
using qwrtest::Opt;
using qwrtest::OtherRecordText;
using qwrtest::ScopeText;

namespace {

using namespace qwaxgen;

const std::string kIndexTool = std::string(QWR_TEST_BINARY_DIR) + "/qwaxLoadIndex";

std::string Hex(const Bytes& b) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += kDigits[c >> 4];
        s += kDigits[c & 15];
    }
    return s;
}

// The canonical text of one var record; the model writes the same texts
// for what it expects.
std::string VarText(const std::string& name, int32_t idcode, int32_t l, int32_t r, uint8_t type, uint8_t dir,
                    uint8_t bpb, uint16_t dt, uint8_t dummy, uint8_t cls, uint8_t vd, const Bytes& desc,
                    const char* full) {
    std::ostringstream o;
    o << "2 '" << name << "' #" << idcode << " [" << l << ":" << r << "] t=" << int{type} << " d=" << int{dir}
      << " b=" << int{bpb} << " dt=" << dt << " dummy=" << int{dummy} << " class=" << int{cls}
      << " void=" << int{vd} << " desc=" << Hex(desc) << " full=" << Opt(full);
    return o.str();
}

struct Walk {
    qwrObject* object = nullptr;
    char separator[8] = ".";
    std::vector<std::string> records;
};

char RecordWalk(qwaxTreeCBType type, void* client, void* record) {
    auto* w = static_cast<Walk*>(client);
    std::ostringstream o;
    switch (type) {
        case QWAX_TCB_BEGIN_TREE: {
            o << "0 flags=" << std::hex << static_cast<const qwaxTreeCBDataBeginTree*>(record)->flags;
            break;
        }
        case QWAX_TCB_SCOPE: {
            const auto* s = static_cast<const qwaxTreeCBDataScope*>(record);
            w->records.push_back(ScopeText(s->name ? s->name : "(null)", s->second_name, s->third_name,
                                           s->fourth_name, s->flags));
            return 1;
        }
        case QWAX_TCB_VAR: {
            const auto* v = static_cast<const qwaxTreeCBDataVar*>(record);
            Bytes desc;
            if (v->descriptor) desc.assign(v->descriptor, v->descriptor + v->len_descriptor);
            const char* full = w->object->qwrPrependCurrHierScopeToVar(v->name, w->separator);
            w->records.push_back(VarText(v->name ? v->name : "(null)", v->idcode, v->lbitnum, v->rbitnum, v->type,
                                         v->direction, v->bytes_per_bit, v->dtidcode, v->is_dummy_var,
                                         v->is_class_var, v->is_void_var, desc, full));
            return 1;
        }
        case QWAX_TCB_UPSCOPE:
            o << "3 flags=" << std::hex << static_cast<const qwaxTreeCBDataUpscope*>(record)->flags;
            break;
        default: OtherRecordText(o, type, record); break;
    }
    w->records.push_back(o.str());
    return 1;
}

// One entry of the index document.
struct Entry {
    std::vector<std::string> scope;
    std::string name;
    uint32_t index = 0;
};

// The layout a var's record in the var storage keeps.
struct Layout {
    uint8_t type = 0, bpb = 0;
    int32_t l = 0, r = 0;
    Bytes desc;
};

// Makes one random file and its model.
class Generator {
public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    struct Form {
        int minor;  // 0..3, or -1: the current version
        uint32_t order;
        uint8_t file_type;
        std::string separator;
        bool links;  // the file is made for partial loads: records carry links
    };

    Form form;
    std::vector<Tree> trees;
    std::vector<std::string> expected;  // walk records
    std::vector<Entry> entries;         // index entries
    std::map<int32_t, Layout> layouts;  // by idcode (eifn vars, idcode 0, left out)
    uint32_t max_idcode = 0;
    uint32_t scope_records = 0;

    void Make() {
        static const uint32_t kOrders[] = {kHostOrder, kHalfSwapOrder, kReversedOrder};
        form.minor = static_cast<int>(Pick(5)) - 1;
        form.order = kOrders[Pick(3)];
        form.file_type = Chance(4) ? 1 : 0;
        form.separator = Chance(4) ? "/" : ".";
        form.links = Chance(3);
        const int tree_count = 1 + Pick(3);
        const int deep_tree = Pick(tree_count);
        for (int t = 0; t < tree_count; ++t) MakeTree(t == deep_tree);
    }

    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    bool Chance(uint32_t one_in) { return Pick(one_in) == 0; }

private:
    bool v20() const { return form.minor == 0; }
    bool v23() const { return form.minor < 0 || form.minor >= 3; }

    // A name: plain words mixed with characters that need escaping in JSON,
    // the separators, spaces, UTF-8 sequences and stray high bytes; now and
    // then long enough to be cut by the index program.
    std::string Name(bool allow_empty = false) {
        static const char* const kPieces[] = {
            "clk", "data", "u_core", "gen[3]", "a.b", "x/y", "\"", "\\", "\t", "\n", "\x01", "\x1f", "\x7f",
            " ", "{}", "[0]", ",", ":", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xff", "\x80", "%",
            "&", "'", "<>", "^",
        };
        if (allow_empty && !long_names_ && Chance(40)) return "";
        std::string s;
        if (long_names_ || Chance(25)) {
            const size_t length = 240 + Pick(70);
            while (s.size() < length)
                s += Chance(20) ? kPieces[Pick(std::size(kPieces))] : std::string(1, static_cast<char>('a' + Pick(26)));
            return s;
        }
        const int parts = 1 + Pick(4);
        for (int i = 0; i < parts; ++i)
            s += Chance(3) ? std::string(kPieces[Pick(std::size(kPieces))])
                           : std::string(1, static_cast<char>('a' + Pick(26))) + std::to_string(Pick(100));
        return s;
    }

    int32_t Bit() {
        switch (Pick(8)) {
            case 0: return 0;
            case 1: return static_cast<int32_t>(Pick(256));
            case 2: return static_cast<int32_t>(256 + Pick(65280));
            case 3: return -static_cast<int32_t>(1 + Pick(100000));
            case 4: return static_cast<int32_t>(65536 + Pick(1000000));
            case 5: return Chance(2) ? INT32_MAX : INT32_MIN;
            default: return static_cast<int32_t>(Pick(64));
        }
    }

    // A var's name as the reader gives it: in files of type 1 every '/'
    // becomes '^', unless the name is an escaped one (a leading backslash).
    std::string NameOfVar(const std::string& name) const {
        if (form.file_type != 1 || (!name.empty() && name[0] == '\\')) return name;
        std::string s = name;
        for (char& c : s)
            if (c == '/') c = '^';
        return s;
    }

    // The full name the reader builds for a var: the scope names, then the
    // names of the open records and structs, each followed by the separator,
    // then the var's name; none when it outgrows the reader's 64 KiB, or
    // the record and struct part its 10 KiB.
    std::optional<std::string> FullName(const std::string& name) const {
        if (scopes_.empty()) return name;
        std::string full, structs;
        for (const std::string& s : scopes_) full += s + form.separator;
        for (const std::string& s : structs_) structs += s + form.separator;
        if (structs.size() + 1 > 10240) return std::nullopt;
        full += structs + name;
        if (full.size() + 1 > 65536) return std::nullopt;
        return full;
    }

    void AddVar(TreeBuilder& b) {
        static const uint8_t kTypes[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                         18, 19, 20, 21, 24, 27, 28, 30, 31, 32, 33, 34, 35, 36, 37, 46, 63};
        Var v;
        v.name = Name(true);
        v.direction = static_cast<uint8_t>(Pick(6));
        v.dummy = Chance(6);
        v.hidden = Chance(12);
        v.mask2_flag = Chance(8);
        v.force_dir_byte = Chance(5);
        v.force_dtidcode = Chance(5);
        v.dtidcode = Chance(3) ? static_cast<uint16_t>(1 + Pick(40)) : 0;
        if (Chance(5)) v.masks = 3;
        Layout layout;
        if (!layouts.empty() && Chance(5)) {
            // An alias: the same idcode (and so the same layout) under another name.
            auto it = layouts.begin();
            std::advance(it, Pick(static_cast<uint32_t>(layouts.size())));
            v.idcode = static_cast<uint32_t>(it->first);
            layout = it->second;
        } else {
            layout.type = kTypes[Pick(std::size(kTypes))];
            layout.bpb = static_cast<uint8_t>(Pick(4));
            layout.l = Bit();
            layout.r = Chance(2) ? 0 : Bit();
            // A value of more than 32 bits of bytes is refused as damage.
            auto bytes = [&] {
                const int64_t span = int64_t{layout.l} - int64_t{layout.r};
                return (static_cast<uint64_t>(span < 0 ? -span : span) + 1) << layout.bpb;
            };
            while (bytes() > UINT32_MAX && layout.bpb > 0) --layout.bpb;
            if (bytes() > UINT32_MAX) layout.r = 0;
            if (Chance(5)) {
                const size_t n = Chance(8) ? 4096 : 1 + Pick(40);
                for (size_t i = 0; i < n; ++i) layout.desc.push_back(static_cast<uint8_t>(Pick(256)));
            }
            v.idcode = Chance(10) ? 60000 + Pick(20000) : ++next_idcode_;
        }
        v.type = layout.type;
        v.bytes_per_bit = layout.bpb;
        v.lbit = layout.l;
        v.rbit = layout.r;
        v.descriptor = layout.desc;
        if (layout.type == 63 && Chance(3)) v.wrap = Chance(2) ? kTagClassVar : kTagVoidVar;
        const bool eifn = Chance(20);
        if (eifn) {
            Eifn e;
            e.a = Pick(300);
            if (Chance(2)) e.b = Pick(70000);
            v.eifn.push_back(e);
            if (Chance(2)) v.eifn.push_back(Eifn{});
            v.idcode = 0;
        }
        const int32_t idcode = eifn ? 0 : static_cast<int32_t>(v.idcode);
        if (!eifn) {
            layouts[idcode] = layout;
            if (v.idcode > max_idcode) max_idcode = static_cast<uint32_t>(v.idcode);
        }
        b.var(v);
        if (v.hidden) return;
        const std::string name = NameOfVar(v.name);
        const std::optional<std::string> full = FullName(name);
        expected.push_back(VarText(name, idcode, v.lbit, v.rbit, v.type, v.direction, v.bytes_per_bit,
                                   v.dtidcode, v.dummy ? 1 : 0, v.wrap == kTagClassVar ? 1 : 0,
                                   v.wrap == kTagVoidVar ? 1 : 0, v.descriptor, full ? full->c_str() : nullptr));
        Entry e;
        for (size_t i = 0; i < scopes_.size() && i < 50; ++i) e.scope.push_back(scopes_[i].substr(0, 255));
        e.name = name;
        e.index = static_cast<uint32_t>(idcode);
        entries.push_back(e);
    }

    // Members between begin and end records (arrays, records, structs, buses).
    void AddGroup(TreeBuilder& b, const TreeFormat& fmt, int level) {
        const std::string name = Name(true);
        const int32_t count = static_cast<int32_t>(Pick(5000));
        switch (Pick(4)) {
            case 0: {
                static const uint8_t kTags[] = {192, 201, 214};
                const uint8_t tag = kTags[Pick(3)];
                b.raw(EncodeArrayBegin(tag, count, name, fmt));
                expected.push_back("13 '" + name + "' " + std::to_string(static_cast<uint32_t>(count)) + " " +
                                   (tag == 201 ? "1" : "0") + " " + (tag == 214 ? "1" : "0"));
                Members(b, fmt, level);
                b.raw(EncodeTagOnly(Chance(2) ? 193 : 215));
                expected.push_back("14");
                break;
            }
            case 1: {
                const uint8_t tag = Chance(2) ? 194 : 202;
                b.raw(EncodeRecordBegin(tag, count, name, fmt));
                expected.push_back("15 '" + name + "' " + std::to_string(static_cast<uint32_t>(count)) + " " +
                                   (tag == 202 ? "1" : "0"));
                structs_.push_back(name);
                Members(b, fmt, level);
                structs_.pop_back();
                b.raw(EncodeTagOnly(195));
                expected.push_back("16");
                break;
            }
            case 2: {
                static const uint8_t kKinds[] = {0, 1, 10, 11, 12, 13, 15, 16, 17};
                const uint8_t tag = Chance(2) ? 199 : 203;
                const uint8_t kind = kKinds[Pick(std::size(kKinds))];
                b.raw(EncodeStructBegin(tag, kind, count, name, fmt));
                expected.push_back("24 '" + name + "' " + std::to_string(static_cast<uint32_t>(count)) + " " +
                                   std::to_string(kind) + " " + (tag == 203 ? "1" : "0"));
                structs_.push_back(name);
                Members(b, fmt, level);
                structs_.pop_back();
                b.raw(EncodeTagOnly(200));
                expected.push_back("25");
                break;
            }
            default: {
                b.raw(EncodeNamed(196, name));
                expected.push_back("17 '" + name + "'");
                const int n = 1 + Pick(4);
                for (int i = 0; i < n; ++i) {
                    const std::string element = FullName(Name()).value_or("e");
                    b.raw(EncodeNamed(197, element));
                    expected.push_back("18 '" + element + "'");
                    AddVar(b);
                }
                b.raw(EncodeTagOnly(198));
                expected.push_back("19");
                break;
            }
        }
    }

    // Records and structs nested 30 to 45 deep with long names: their part
    // of a full name outgrows its 10 KiB.
    void DeepGroups(TreeBuilder& b, const TreeFormat& fmt) {
        const int levels = 30 + Pick(16);
        long_names_ = true;
        std::vector<bool> records;
        for (int i = 0; i < levels; ++i) {
            const std::string name = Name();
            records.push_back(Chance(2));
            if (records.back()) {
                b.raw(EncodeRecordBegin(194, 1, name, fmt));
                expected.push_back("15 '" + name + "' 1 0");
            } else {
                b.raw(EncodeStructBegin(199, 10, 1, name, fmt));
                expected.push_back("24 '" + name + "' 1 10 0");
            }
            structs_.push_back(name);
            if (Chance(4)) AddVar(b);
        }
        long_names_ = false;
        AddVar(b);
        for (int i = levels - 1; i >= 0; --i) {
            const bool record = records[static_cast<size_t>(i)];
            structs_.pop_back();
            b.raw(EncodeTagOnly(record ? 195 : 200));
            expected.push_back(record ? "16" : "25");
            if (Chance(4)) AddVar(b);
        }
    }

    void Members(TreeBuilder& b, const TreeFormat& fmt, int level) {
        const int n = Pick(4);
        for (int i = 0; i < n; ++i) {
            if (level < 3 && Chance(4))
                AddGroup(b, fmt, level + 1);
            else
                AddVar(b);
        }
    }

    // The second name of a scope of type 33 or 34 as the reader gives it:
    // an escaped name (from a backslash to the first space after it) loses
    // the spaces that end it when a '/' follows them, and the name ends at
    // those spaces when at most one character follows them.
    static std::string Unescaped(const std::string& s) {
        std::string r;
        size_t p = 0, i = 0;
        bool escaped = false;
        while (i < s.size()) {
            if (!escaped || s[i] != ' ') {
                if (s[i] == '\\') escaped = true;
                ++i;
                continue;
            }
            escaped = false;
            const size_t m = i;
            size_t e = i;
            while (e < s.size() && s[e] == ' ') ++e;
            if (e + 1 >= s.size()) return r + s.substr(p, m - p);
            if (s[e] == '/') {
                r += s.substr(p, m - p);
                p = e;
            }
            i = e;
        }
        return r + s.substr(p);
    }

    // Second names of module instances (scope types 33 and 34) with escaped names.
    std::string EscapedSecond() {
        static const char* const kNames[] = {"\\top  /sub", "\\a /b", "\\a x", "\\a ", "plain/name", "\\a  b/c",
                                             "\\a /\\b  /c d", "x/\\y z /w", "\\a\\b /c "};
        return kNames[Pick(std::size(kNames))];
    }

    void OpenScope(TreeBuilder& b) {
        Scope s;
        const bool sv = Chance(8);
        if (sv) {
            s.tag = static_cast<uint8_t>(63 + Pick(7));
        } else {
            static const uint8_t kExtra[] = {81, 91, 92, 93, 94, 95, 96, 97, 98, 99, 33, 34};
            s.tag = Chance(4) ? kExtra[Pick(std::size(kExtra))] : static_cast<uint8_t>(Pick(63));
            if (s.tag == 35) s.tag = 36;  // a VX scope hides what it holds
        }
        s.name = Name(true);
        const char* second = nullptr;
        const char* third = nullptr;
        const char* fourth = nullptr;
        std::string second_text, third_text, fourth_text;
        uint32_t flags = static_cast<uint32_t>(s.tag) << 16;
        if (sv) {
            if (s.tag == 68 && Chance(2)) {
                s.second = Name();
                second_text = s.second;
                second = second_text.c_str();
            }
        } else {
            if (Chance(2)) {
                s.second = (s.tag == 33 || s.tag == 34) && Chance(2) ? EscapedSecond() : Name();
                second_text = s.tag == 33 || s.tag == 34 ? Unescaped(s.second) : s.second;
                second = second_text.c_str();
            }
            if (!v20() && Chance(2)) {
                s.third = Name();
                third_text = s.third;
                third = third_text.c_str();
            }
            if (v23() && Chance(4)) {
                s.fourth = Name();
                fourth_text = *s.fourth;
                fourth = fourth_text.c_str();
            }
            s.flags = static_cast<uint8_t>(Pick(16) << 4);
            flags |= static_cast<uint32_t>(s.flags >> 4) << 24;
        }
        s.up_tag = Chance(2) ? kTagUpscope : kTagUpscope2;
        s.up_flags = static_cast<uint8_t>((Chance(3) ? 0x10 : 0) | (Chance(3) ? 0x80 : 0));
        if (form.links) {
            // A whole walk reads past the links without following them.
            if (Chance(3)) s.link = Link{Pick(1000), Chance(2) ? LinkForm::FlagZero : LinkForm::Auto};
            if (Chance(3)) s.up_links = TwoLinks{Chance(4), Link{Pick(100)}, Link{Pick(70000)}};
        }
        if (Chance(6)) s.pos = PosForm::Eight;
        if (Chance(6)) s.up_pos = PosForm::Eight;
        b.scope(s);
        ++scope_records;
        expected.push_back(ScopeText(s.name, second, third, fourth, flags));
        scopes_.push_back(s.name);
        up_flags_.push_back((s.up_flags & 0x10 ? 0x10000u : 0u) | (s.up_flags & 0x80 ? 0x20000u : 0u));
    }

    void CloseScope(TreeBuilder& b) {
        b.up();
        std::ostringstream o;
        o << "3 flags=" << std::hex << up_flags_.back();
        expected.push_back(o.str());
        scopes_.pop_back();
        up_flags_.pop_back();
    }

    // Vars and groups of the current scope (or of the tree's top).
    void Items(TreeBuilder& b, const TreeFormat& fmt) {
        const int n = Chance(40) ? 150 + Pick(100) : Pick(5);
        for (int i = 0; i < n; ++i) {
            if (Chance(6))
                AddGroup(b, fmt, 0);
            else
                AddVar(b);
        }
    }

    void Body(TreeBuilder& b, const TreeFormat& fmt, int depth, int& budget) {
        Items(b, fmt);
        const int children = depth < 6 ? Pick(depth < 2 ? 6 : 4) : 0;
        for (int c = 0; c < children && budget > 0; ++c) {
            --budget;
            OpenScope(b);
            Body(b, fmt, depth + 1, budget);
            CloseScope(b);
            Items(b, fmt);
        }
    }

    void MakeTree(bool deep) {
        Header20 h(2, form.order);
        const TreeFormat fmt = TreeFormat::Of(h);
        TreeBuilder b;
        Tree& t = b.tree();
        t.begin_flags = static_cast<uint8_t>((Chance(3) ? 0x10 : 0) | (Chance(3) ? 0x80 : 0));
        if (Chance(3)) t.begin_pos = PosForm::Eight;
        if (form.links && Chance(2)) t.begin_link = Link{Pick(5000)};
        static const uint32_t kCuts[] = {0, 0, 509, 2048};
        t.scope_cuts.max_block = kCuts[Pick(4)];
        t.var_cuts.max_block = kCuts[Pick(4)];
        std::ostringstream o;
        o << "0 flags=" << std::hex
          << ((t.begin_flags & 0x10 ? 0x10000u : 0u) | (t.begin_flags & 0x80 ? 0x20000u : 0u));
        expected.push_back(o.str());
        int budget = 40 + Pick(60);
        Body(b, fmt, 0, budget);
        if (deep) {
            // One chain of nested scopes, deeper than the index lists.
            // Past 512 levels with long names, a full name no longer fits
            // its 64 KiB.
            const int levels = Chance(4) ? 520 + Pick(100) : 20 + Pick(50);
            long_names_ = levels > 512 && Chance(2);
            for (int i = 0; i < levels; ++i) {
                OpenScope(b);
                if (Chance(8)) Items(b, fmt);
            }
            long_names_ = false;
            Items(b, fmt);
            if (Chance(3)) DeepGroups(b, fmt);
            for (int i = 0; i < levels; ++i) CloseScope(b);
            Items(b, fmt);
        }
        expected.push_back("4");
        trees.push_back(b.build());
    }

    std::mt19937 rng_;
    uint32_t next_idcode_ = 0;
    std::vector<std::string> scopes_, structs_;
    std::vector<uint32_t> up_flags_;
    bool long_names_ = false;
};

// What a JSON reader gets back from the index program for a name: the
// well-formed UTF-8 sequences as they are, every other byte of 0x80 and up
// read as the Latin-1 character of that code.
std::string Latin1Fixed(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
        const unsigned char c = at(i);
        size_t n = 0;
        if (c >= 0xC2 && c <= 0xF4) {
            n = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            unsigned cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
            if (i + n > text.size()) {
                n = 0;
            } else {
                for (size_t k = 1; k < n && n; ++k) {
                    if ((at(i + k) & 0xC0) != 0x80) n = 0;
                    else cp = cp << 6 | (at(i + k) & 0x3F);
                }
                const unsigned least = n == 3 ? 0x800 : n == 4 ? 0x10000 : 0x80;
                if (n && (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) n = 0;
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (n) {
            out.append(text, i, n);
            i += n;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
            ++i;
        }
    }
    return out;
}

void CheckSeed(uint32_t seed, const std::string& root) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator g(seed);
    g.Make();

    Header20 h(2, g.form.order);
    if (g.form.minor >= 0) h.set_version(2, static_cast<uint8_t>(g.form.minor));
    h.fixed().set(hdr_fixed::file_type, g.form.file_type);
    h.fixed().set_text(hdr_fixed::scope_separator, g.form.separator);
    if (g.form.links) h.flush().set(hdr_flush::scope_partial_load, 1);
    File20 file(h);
    WrittenTrees written = WriteTrees(file, g.trees);
    ASSERT_EQ(written.enc.max_var_idcode, g.max_idcode);
    const std::string name = "r" + std::to_string(seed) + ".qwax";
    const std::string path = root + "/" + name;
    file.write(path);

    // The walk, the full names, the var facts and the counts.
    std::vector<char> p(path.begin(), path.end());
    p.push_back('\0');
    qwrObject* object = qwrObject::qwrOpen3(p.data());
    ASSERT_NE(object, nullptr);
    Walk walk;
    walk.object = object;
    ASSERT_NE(object->qwrGetScopeSeparator(), nullptr);
    EXPECT_EQ(std::string(object->qwrGetScopeSeparator()), g.form.separator);
    std::snprintf(walk.separator, sizeof walk.separator, "%s", g.form.separator.c_str());
    object->qwrSetIsSaveCurrHier(1);
    EXPECT_EQ(object->qwrReadScopeVarTree2(&RecordWalk, &walk), 0);
    EXPECT_TRUE(walk.records == g.expected) << Difference(g.expected, walk.records);
    // A second walk of the same object (the vars are filled already) gives
    // the same records.
    Walk again = walk;
    again.records.clear();
    EXPECT_EQ(object->qwrReadScopeVarTree2(&RecordWalk, &again), 0);
    EXPECT_TRUE(again.records == g.expected) << "second walk: " << Difference(g.expected, again.records);
    EXPECT_EQ(static_cast<uint32_t>(object->qwrGetMaxVarIdcode()), g.max_idcode);
    EXPECT_EQ(object->qwrGetScopeCreationCount(), g.scope_records);
    for (const auto& [idcode, layout] : g.layouts) {
        SCOPED_TRACE("idcode " + std::to_string(idcode));
        qwrVarInfo* info = nullptr;
        ASSERT_EQ(object->qwrGetVarInfoByVarIdcode(idcode, info), 0);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->var_type, layout.type);
        EXPECT_EQ(info->bytes_per_bit, layout.bpb);
        EXPECT_EQ(info->lbitnum, static_cast<int16_t>(layout.l));
        EXPECT_EQ(info->rbitnum, static_cast<int16_t>(layout.r));
        const uint64_t span = static_cast<uint64_t>(std::llabs(int64_t{layout.l} - int64_t{layout.r})) + 1;
        EXPECT_EQ(info->byte_count, static_cast<uint32_t>(span << layout.bpb));
        ASSERT_EQ(info->len_descriptor, layout.desc.size());
        if (!layout.desc.empty()) {
            const auto* d = reinterpret_cast<const uint8_t*>(info->descriptor);
            EXPECT_EQ(Bytes(d, d + layout.desc.size()), layout.desc);
        }
    }
    object->qwrClose();

    // The index document.
    qwrtest::ChildResult r =
        cgitest::RunTool(kIndexTool, {{"QUERY_STRING", "filename=" + name}, {"QWAX_DATA_ROOT", root}});
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.status, 0) << r.err;
    JsonValue doc = MustParse(r.out);
    const JsonValue* signals = doc.Find("signals");
    ASSERT_NE(signals, nullptr);
    EXPECT_EQ(doc.Find("scope_separator")->text, g.form.separator);
    ASSERT_EQ(signals->items.size(), g.entries.size());
    for (size_t i = 0; i < g.entries.size(); ++i) {
        const JsonValue& e = signals->items[i];
        SCOPED_TRACE("entry " + std::to_string(i));
        std::vector<std::string> scope;
        for (const JsonValue& s : e.Find("scope")->items) scope.push_back(s.text);
        ASSERT_EQ(scope.size(), g.entries[i].scope.size());
        for (size_t k = 0; k < scope.size(); ++k) EXPECT_EQ(scope[k], Latin1Fixed(g.entries[i].scope[k])) << k;
        EXPECT_EQ(e.Find("name")->text, Latin1Fixed(g.entries[i].name));
        EXPECT_EQ(e.Find("index")->text, std::to_string(g.entries[i].index));
    }
}

}  // namespace

// Every seed in one test: a failure names its seed (QWR_INDEX_SEED=n runs
// that one alone, QWR_INDEX_SEEDS=n that many from 1).
TEST(IndexRandom, RandomHierarchiesReadAsWritten) {
    qwrtest::TempDir dir;
    const std::string root = dir.file("data");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    const qwrtest::Seeds seeds = qwrtest::SeedsFromEnv("QWR_INDEX_SEED", "QWR_INDEX_SEEDS", 12);
    for (uint32_t seed = seeds.first; seed < seeds.first + seeds.count; ++seed) {
        CheckSeed(seed, root);
        if (HasFatalFailure()) return;
    }
}
