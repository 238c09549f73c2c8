// The generator of random hierarchies of composite records: var lists
// mixing plain vars with arrays, records, structs, buses, objects, SV vars
// and class methods with their return, this, argument and local vars
// (nested, with core var lists of every width), and data-type streams of
// packed structs, unions and arrays, composite structs and arrays, classes,
// partial classes, queues, associative and dynamic arrays; every stream cut
// into small blocks at random. Beside the records it keeps a model of what a
// reader must give back (the walk's records as text, each scope's var block,
// the var facts of every idcode). The tree tests compare against the model;
// the fuzz seed maker writes its files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qwaxgen_composite.h"
#include "qwaxgen_file.h"
#include "qwaxgen_scopelinks.h"
#include "qwaxgen_tree.h"

namespace compositegen {

using namespace qwaxgen;

// The names of the string area: method and class file names by index.
inline const std::vector<std::string> kFiles = {"top.sv", "pkg.sv", "cls.sv", "lib/deep.svh"};

// What a reader must report for one idcode; a test can look the idcode up in Generator::layouts
// and compare.
struct Layout {
    uint8_t type = 0, bpb = 0;
    int32_t l = 0, r = 0;
};

// Builds the file's input and the expected output in one pass: a method that adds a record to tree
// also appends the text a reader must give back for it, and the two have to be changed together.
// Draws come from one engine, so adding, removing or moving a Pick changes what is generated after
// it for a given seed. Make appends to the members without clearing them, so a generator serves
// for one call of Make.
class Generator {
public:
    explicit Generator(uint32_t seed) : rng_(seed) {
        static const uint32_t kOrders[] = {kHostOrder, kHalfSwapOrder, kReversedOrder};
        // Drawn here and not in Make, because CompositeFile builds the header from order before it
        // calls Make. It cannot be a default initializer, since rng_ is declared later and would
        // not be initialized yet.
        order = kOrders[Pick(3)];
    }

    uint32_t order = kHostOrder;
    // The items of a scope refer to vars, raw records and child scopes by index in this tree's
    // vectors, so entries may be appended but not removed or reordered.
    Tree tree;
    std::vector<std::string> walk;                   // the whole walk's records
    // Entry i belongs to tree.scopes[i]; MakeScope appends to lists, kids and tree.scopes
    // together.
    std::vector<std::vector<std::string>> lists;     // per scope record, in stream order: its var block
    std::vector<std::vector<size_t>> kids;           // per scope record: its child scopes
    std::vector<size_t> tops;                        // the tree's top scopes
    // An SV var or method whose core list is empty takes an idcode but has no entry here.
    std::map<int32_t, Layout> layouts;               // idcodes the var records and core lists fill
    std::vector<std::string> types;                  // the data-type records
    std::vector<std::string> names, type_names;      // what the default printers must show
    // The next free idcode, starting at 1 so that 0 is not given out. At the end it is one past
    // the highest idcode taken.
    uint32_t next_id = 1;

    // The records, written in the format given.
    void Make(const TreeFormat& f) {
        fmt_ = f;
        walk.push_back("0");
        const int top_count = 1 + static_cast<int>(Pick(2));
        for (int i = 0; i < top_count; ++i) tops.push_back(MakeScope(0, &tree.top));
        walk.push_back("4");
        MakeTypes();
        // Each kind gets a block limit in about half of the runs: 8 to 127 for vars, 16 to 75 for
        // scopes and 8 to 107 for data types. The expected text does not depend on the limits,
        // since a cut must not change what is read back.
        if (Chance(2)) tree.var_cuts.max_block = 8 + Pick(120);
        if (Chance(2)) tree.scope_cuts.max_block = 16 + Pick(60);
        if (Chance(2)) tree.dt_cuts.max_block = 8 + Pick(100);
    }

    // Gives 0 to n - 1. n must be at least 1: with 0 the upper bound would wrap to 0xFFFFFFFF.
    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    bool Chance(uint32_t one_in) { return Pick(one_in) == 0; }

private:
    // A name; it goes to the list of names a printer must show, when given.
    std::string Name(const char* stem, std::vector<std::string>* shown) {
        // Numbers are drawn from 0 to 999 with repeats, so two records may share a name; vars have
        // to be told apart by idcode.
        std::string n = stem + std::to_string(Pick(1000));
        if (shown) shown->push_back(n);
        return n;
    }

    // A value of a random width: small, two-byte, three-byte or four-byte.
    uint32_t Wide() {
        // The ranges are 0 to 199, 0x100 to 0xFFFF, 0x10000 to 0x10FFFF and 0x1000000 to
        // 0x7FFFFFFF. The largest value still fits int32_t, so callers may cast the result and
        // negate it without overflow.
        switch (Pick(4)) {
            case 0: return Pick(200);
            case 1: return 0x100 + Pick(0xFF00);
            case 2: return 0x10000 + Pick(0x100000);
            default: return 0x1000000 + Pick(0x7F000000);
        }
    }

    // A core var list filling consecutive idcodes from `first`; the
    // entries' idcodes go to the layouts.
    std::vector<CoreVarEntry> CoreList(uint32_t first, uint32_t& filled) {
        static const uint8_t kTypes[] = {kVarWire, kVarReg, kVarInteger};
        std::vector<CoreVarEntry> out;
        filled = 0;
        const uint32_t n = Pick(4);
        for (uint32_t i = 0; i < n; ++i) {
            CoreVarEntry e;
            e.type = kTypes[Pick(3)];
            e.lbit = Chance(4) ? static_cast<int32_t>(Wide() & 0x3FF) : static_cast<int32_t>(Pick(40));
            e.rbit = Chance(3) ? static_cast<int32_t>(Pick(8)) : 0;
            // Overrides the value above with 0 to -3 in one case of six, so negative right bits
            // occur too.
            if (Chance(6)) e.rbit = -static_cast<int32_t>(Pick(4));
            if (e.rbit == 0 && Chance(2)) e.rbit_code = 0;  // no field: reads as 0
            e.bytes_per_bit = static_cast<uint8_t>(Pick(3));
            e.count = 1 + Pick(Chance(5) ? 300 : 4);
            out.push_back(e);
            // Each entry stands for count idcodes with the same layout. With first 10 and counts 3
            // and 2, the first entry covers 10 to 12 and the second 13 and 14, and filled ends at
            // 5.
            for (uint32_t k = 0; k < e.count; ++k)
                layouts[static_cast<int32_t>(first + filled + k)] = Layout{e.type, *e.bytes_per_bit, e.lbit, e.rbit};
            filled += e.count;
        }
        return out;
    }

    // Reserves the idcodes that CoreList has just described and returns the first. It must follow
    // CoreList(next_id, ...) with no idcode taken between, or the layouts would belong to other
    // idcodes. An empty list still takes one: with next_id at 10, filled 3 moves it to 13 and
    // filled 0 to 11.
    uint32_t TakeIds(uint32_t filled) {
        const uint32_t id = next_id;
        next_id += filled ? filled : 1;
        return id;
    }

    void Raw(std::vector<Item>* items, Bytes b) {
        tree.raws.push_back(std::move(b));
        items->push_back(Item{Item::Kind::Raw, tree.raws.size() - 1});
    }

    void PlainVar(std::vector<Item>* items, std::vector<std::string>& list) {
        Var v;
        v.name = Name("v", &names);
        static const uint8_t kTypes[] = {kVarWire, kVarReg, kVarInteger};
        v.type = kTypes[Pick(3)];
        v.idcode = next_id++;
        v.lbit = static_cast<int32_t>(Pick(16));
        v.bytes_per_bit = static_cast<uint8_t>(Pick(3));
        tree.vars.push_back(v);
        items->push_back(Item{Item::Kind::Var, tree.vars.size() - 1});
        layouts[static_cast<int32_t>(v.idcode)] = Layout{v.type, v.bytes_per_bit, v.lbit, 0};
        list.push_back("2 " + v.name + "#" + std::to_string(v.idcode));
    }

    void SV(std::vector<Item>* items, std::vector<std::string>& list) {
        SVVar sv;
        sv.tag = Chance(2) ? 25 : 26;
        sv.dtidcode = static_cast<uint16_t>(Pick(2000));
        sv.member_count = Wide();
        sv.name = Name("sv", &names);
        uint32_t filled = 0;
        sv.core = CoreList(next_id, filled);
        sv.idcode = TakeIds(filled);
        Raw(items, EncodeSVVar(sv, fmt_));
        std::ostringstream o;
        // Tag 25 must come back as record 113 and tag 26 as 114; int{} makes the stream print a
        // uint8_t as a number and not as a character.
        o << (sv.tag == 25 ? 113 : 114) << " " << sv.name << " id=" << sv.idcode << " dt=" << sv.dtidcode
          << " m=" << sv.member_count << " t=" << int{sv.tag};
        list.push_back(o.str());
    }

    void Method(std::vector<Item>* items, std::vector<std::string>& list) {
        MethodVar m;
        // These counts are random and need not agree with the members written below; the expected
        // text repeats them as stored.
        m.var_idcode_count = Wide();
        m.argument_count = Wide();
        m.local_count = Wide();
        m.file_index = Pick(static_cast<uint32_t>(kFiles.size()));
        m.line = Wide();
        m.dump_level = Wide();
        m.qualifier = static_cast<uint8_t>(Pick(256));
        m.method_type = static_cast<uint8_t>(Pick(4));
        m.flag1 = Chance(2);
        m.flag0 = Chance(2);
        m.name = Name("m", &names);
        uint32_t filled = 0;
        m.core = CoreList(next_id, filled);
        m.idcode = TakeIds(filled);
        Raw(items, EncodeMethodVar(m, fmt_));
        std::ostringstream o;
        // The record holds the index and the reader must give the name, so CompositeFile has to
        // write kFiles as the string area in this order.
        o << "115 " << m.name << " id=" << m.idcode << " file=" << kFiles[m.file_index] << " line=" << m.line
          << " q=" << int{m.qualifier} << " mt=" << int{m.method_type} << " lvl=" << m.dump_level
          << " cnt=" << m.var_idcode_count << " args=" << m.argument_count << " locals=" << m.local_count
          << " f=" << int{m.flag1} << int{m.flag0};
        list.push_back(o.str());
        const uint32_t members = Pick(5);
        for (uint32_t i = 0; i < members; ++i) {
            MethodMember mm;
            // Tags 205 to 208 index kKinds below: 205 must come back as 118, 206 as 117, 207 as
            // 119 and 208 as 120.
            mm.tag = static_cast<uint8_t>(205 + Pick(4));
            mm.type = Chance(2) ? kVarReg : kVarInteger;
            mm.dtidcode = static_cast<uint16_t>(Pick(2000));
            mm.name = Name("a", &names);
            if (mm.tag != 205) mm.number = Wide();
            // A 207 member carries a direction about half of the time. A member of tags 206 to 208
            // without one is expected to show dir=0.
            if (mm.tag == 207 && Chance(2)) mm.direction = static_cast<uint8_t>(Pick(4));
            mm.core = CoreList(next_id, filled);
            mm.idcode = TakeIds(filled);
            Raw(items, EncodeMethodMember(mm, fmt_));
            std::ostringstream t;
            static const int kKinds[] = {118, 117, 119, 120};
            t << kKinds[mm.tag - 205] << " " << mm.name << " id=" << mm.idcode;
            if (mm.tag == 205) {
                t << " dt=" << mm.dtidcode << " t=" << int{mm.type};
            } else {
                t << " no=" << mm.number << " dt=" << mm.dtidcode << " t=" << int{mm.type}
                  << " dir=" << int{mm.direction.value_or(0)};
            }
            list.push_back(t.str());
        }
        // Closes the method even when it has no members; the matching text is 116.
        Raw(items, EncodeTagOnly(204));
        list.push_back("116");
    }

    // A bracket (array, record, struct, bus or object) around a few items.
    void Bracket(std::vector<Item>* items, std::vector<std::string>& list, int depth) {
        const std::string name = Name("c", &names);
        std::ostringstream o;
        uint8_t end = 0;
        std::string end_text;
        bool bus = false;
        switch (Pick(5)) {
            case 0: {
                static const uint8_t kTags[] = {192, 201, 214};
                const uint8_t tag = kTags[Pick(3)];
                // One in eight sizes is negated, and the text shows the size as unsigned: -5 is
                // expected as 4294967291.
                const int32_t size = static_cast<int32_t>(Wide()) * (Chance(8) ? -1 : 1);
                Raw(items, EncodeArrayBegin(tag, size, name, fmt_));
                o << "13 " << name << " size=" << static_cast<uint32_t>(size) << " p=" << int{tag == 201}
                  << " k=" << int{tag == 214};
                // Tag 214 has its own end tag 215, while 192 and 201 share 193; the expected end
                // text is 14 for all three.
                end = tag == 214 ? 215 : 193;
                end_text = "14";
                break;
            }
            case 1: {
                const uint8_t tag = Chance(2) ? 194 : 202;
                const int32_t n = static_cast<int32_t>(Wide());
                Raw(items, EncodeRecordBegin(tag, n, name, fmt_));
                o << "15 " << name << " n=" << n << " p=" << int{tag == 202};
                end = 195;
                end_text = "16";
                break;
            }
            case 2: {
                const uint8_t tag = Chance(2) ? 199 : 203;
                const uint8_t kind = static_cast<uint8_t>(Pick(20));
                const int32_t n = static_cast<int32_t>(Wide());
                Raw(items, EncodeStructBegin(tag, kind, n, name, fmt_));
                o << "24 " << name << " n=" << n << " kind=" << int{kind} << " p=" << int{tag == 203};
                end = 200;
                end_text = "25";
                break;
            }
            case 3: {
                Raw(items, EncodeNamed(196, name));
                o << "17 " << name;
                end = 198;
                end_text = "19";
                bus = true;
                break;
            }
            default: {
                ObjectBegin ob;
                ob.idcode = TakeIds(0);
                ob.field_count = Wide();
                ob.name = name;
                Raw(items, EncodeObjectBegin(ob, fmt_));
                o << "150 " << name << " id=" << ob.idcode << " n=" << ob.field_count;
                layouts[static_cast<int32_t>(ob.idcode)] = Layout{63, 2, 0, 0};
                end = 210;
                end_text = "151";
                break;
            }
        }
        list.push_back(o.str());
        const uint32_t n = Pick(4);
        for (uint32_t i = 0; i < n; ++i) {
            // Tests bus first, so other brackets spend no draw here. About half of a bus's items
            // are elements named after it, such as c12[0]; the rest are ordinary entries.
            if (bus && Chance(2)) {
                const std::string e = name + "[" + std::to_string(i) + "]";
                Raw(items, EncodeNamed(197, e));
                list.push_back("18 " + e);
            } else {
                Entry(items, list, depth + 1);
            }
        }
        Raw(items, EncodeTagOnly(end));
        list.push_back(end_text);
    }

    void Entry(std::vector<Item>* items, std::vector<std::string>& list, int depth) {
        // Brackets and methods are possible while depth is below 3, so at most three brackets nest
        // and the recursion ends: at depth 3 the draw is cut to plain and SV vars. Plain vars hold
        // two of the cases and so come up twice as often as SV vars.
        switch (Pick(depth < 3 ? 5 : 3)) {
            case 0: PlainVar(items, list); break;
            case 1: SV(items, list); break;
            case 2: PlainVar(items, list); break;
            case 3: Bracket(items, list, depth); break;
            default: Method(items, list); break;
        }
    }

    // Returns the scope's index (its place in stream order).
    size_t MakeScope(int depth, std::vector<Item>* parent) {
        Scope s;
        s.name = Name("s", &names);
        // The scope is stored before its contents exist so that its index precedes those of its
        // children. Its items are gathered in a local vector and moved in by index at the end,
        // because a recursive call grows tree.scopes and would invalidate a reference into it.
        tree.scopes.push_back(s);
        const size_t index = tree.scopes.size() - 1;
        parent->push_back(Item{Item::Kind::Scope, index});
        walk.push_back("1 " + s.name);
        const size_t list_index = lists.size();
        lists.emplace_back();
        kids.emplace_back();
        std::vector<Item> items;
        std::vector<std::string> list;
        const uint32_t n = Pick(7);
        for (uint32_t i = 0; i < n; ++i) Entry(&items, list, 0);
        walk.insert(walk.end(), list.begin(), list.end());
        lists[list_index] = list;
        if (depth < 3) {
            // Depth runs from 0 to 3, so a hierarchy has at most four levels: up to two children
            // under a top scope and up to one under the deeper ones. The local kids hides the
            // member, hence this->kids.
            const uint32_t kids = Pick(depth == 0 ? 3 : 2);
            for (uint32_t k = 0; k < kids; ++k) {
                const size_t kid = MakeScope(depth + 1, &items);
                this->kids[list_index].push_back(kid);
            }
        }
        tree.scopes[index].items = std::move(items);
        walk.push_back("3");
        return index;
    }

    void MakeTypes() {
        // Ids 1 to 7 can be referred to from the start although no record here defines them; new
        // types are numbered from 900.
        std::vector<uint16_t> known = {1, 2, 3, 4, 5, 6, 7};
        uint16_t id = 900;
        // A type's own id joins known at the end of its round, so a reference drawn here leads to
        // an earlier type and there are no cycles.
        auto any = [&] { return known[Pick(static_cast<uint32_t>(known.size()))]; };
        // Array elements are types of a small size (no arrays, nor structs
        // that may hold them), so an array's size stays within 32 bits.
        std::vector<uint16_t> small = known;
        bool grows = false;
        auto text = [&](const auto&... parts) {
            std::ostringstream o;
            (o << ... << parts);
            types.push_back(o.str());
        };
        const uint32_t n = Pick(10);
        for (uint32_t i = 0; i < n; ++i) {
            const uint16_t me = id++;
            grows = false;
            switch (Pick(8)) {
                case 0: {
                    PackedStruct p;
                    p.tag = Chance(2) ? 10 : 12;
                    p.id = me;
                    p.total_size = Wide();
                    p.name = Name("ps", &type_names);
                    const uint32_t fields = Pick(7);
                    std::string dts, offs;
                    for (uint32_t f = 0; f < fields; ++f) {
                        PackedField pf;
                        pf.dtidcode = any();
                        pf.offset = Wide();
                        if (Chance(5)) {
                            pf.offset_code = 3;
                            pf.offset = 0;
                        }
                        pf.name = Name("f", nullptr);
                        p.fields.push_back(pf);
                        dts += (f ? "," : "") + std::to_string(pf.dtidcode);
                        offs += (f ? "," : "") + std::to_string(pf.offset);
                    }
                    tree.data_types.push_back(DtPackedStruct(p));
                    text(p.tag == 10 ? 54 : 56, " ", me, " ", p.name, " size=", p.total_size, " [", dts, "] [", offs,
                         "]");
                    break;
                }
                case 1: {
                    PackedArray p;
                    p.id = me;
                    p.total_size = Wide();
                    p.elem = any();
                    const uint32_t dims = Pick(5);
                    std::string ls, rs;
                    for (uint32_t d = 0; d < dims; ++d) {
                        PackedDim pd;
                        pd.left = static_cast<int32_t>(Wide()) * (Chance(6) ? -1 : 1);
                        pd.right = static_cast<int32_t>(Pick(70000));
                        if (Chance(6)) {
                            pd.right_code = 3;
                            pd.right = 0;
                        }
                        p.dims.push_back(pd);
                        ls += (d ? "," : "") + std::to_string(pd.left);
                        rs += (d ? "," : "") + std::to_string(pd.right);
                    }
                    tree.data_types.push_back(DtPackedArray(p));
                    text(55, " ", me, " size=", p.total_size, " elem=", p.elem, " [", ls, "] [", rs, "]");
                    break;
                }
                case 2: {
                    static const uint8_t kKinds[] = {10, 11, 15, 16};
                    const uint8_t kind = kKinds[Pick(4)];
                    const std::string name = Name("st", &type_names);
                    std::vector<std::pair<uint16_t, std::string>> fields;
                    const uint32_t count = Pick(6);
                    for (uint32_t f = 0; f < count; ++f) fields.emplace_back(any(), Name("b", &type_names));
                    // A struct stays out of small when the type of one of its fields is not in it.
                    // If 900 is an array and 901 a struct with a field of type 900, neither can be
                    // the element of a later DtArray.
                    for (const auto& f : fields)
                        grows = grows || std::find(small.begin(), small.end(), f.first) == small.end();
                    tree.data_types.push_back(DtStruct(me, kind, name, fields));
                    text(101, " ", me, " ", name, " kind=", int{kind}, " n=", count);
                    for (const auto& [dt, fname] : fields) text(102, " ", fname, ":", dt);
                    text(103);
                    break;
                }
                case 3: {
                    const uint8_t packing = static_cast<uint8_t>(Pick(2));
                    const uint16_t elem = small[Pick(static_cast<uint32_t>(small.size()))];
                    // Set whatever the element is, so no array of this kind has another one as its
                    // direct element.
                    grows = true;
                    std::vector<DtRange> dims;
                    std::string rs;
                    const uint32_t count = 1 + Pick(4);
                    for (uint32_t d = 0; d < count; ++d) {
                        DtRange r;
                        r.left = static_cast<int32_t>(Pick(300));
                        // The type's size (elements times element size) stays within 32 bits.
                        r.right = count == 1 ? static_cast<int32_t>(Wide() & 0xFFFFF) : static_cast<int32_t>(Pick(40));
                        if (Chance(5)) r.right = -r.right;
                        if (Chance(6)) {
                            r.left_code = 0;
                            r.left = 0;
                        }
                        dims.push_back(r);
                        rs += (d ? "," : "") + std::to_string(r.left) + ":" + std::to_string(r.right);
                    }
                    tree.data_types.push_back(DtArray(me, packing, elem, dims));
                    text(104, " ", me, " elem=", elem, " p=", int{packing}, " [", rs, "]");
                    break;
                }
                case 4: {
                    Class2 c;
                    c.tag = Chance(2) ? 16 : 18;
                    c.id = me;
                    if (Chance(2)) c.super = any();
                    c.file_index = Pick(static_cast<uint32_t>(kFiles.size()));
                    c.line = Wide();
                    c.name = Name("cls", &type_names);
                    c.path = "pkg::" + c.name;
                    const uint32_t count = Pick(5);
                    for (uint32_t m = 0; m < count; ++m) {
                        Class2Member cm;
                        cm.dtidcode = any();
                        cm.qualifier = static_cast<uint8_t>(Pick(256));
                        cm.name = Name("m", &type_names);
                        c.members.push_back(cm);
                    }
                    // In about one of three classes a partial record with the same id comes first,
                    // so the reader must give record 96 and then the full class.
                    if (Chance(3)) {
                        tree.data_types.push_back(DtPartialClass2(me));
                        text(96, " ", me);
                    }
                    for (const Class2Member& cm : c.members)
                        grows = grows || std::find(small.begin(), small.end(), cm.dtidcode) == small.end();
                    grows = grows || (c.super && std::find(small.begin(), small.end(), *c.super) == small.end());
                    tree.data_types.push_back(DtClass2(c));
                    text(c.tag == 16 ? 97 : 98, " ", me, " ", c.name, " ", c.path, " ", kFiles[c.file_index], ":",
                         c.line, " n=", count, " super=", c.super.value_or(0));
                    for (const Class2Member& cm : c.members) text(99, " ", cm.name, ":", cm.dtidcode, " q=", int{cm.qualifier});
                    text(100);
                    break;
                }
                case 5: {
                    const uint16_t elem = any();
                    // A queue joins small whatever its element type, since grows stays false; the
                    // same holds for the associative and dynamic arrays below.
                    tree.data_types.push_back(DtQueue(me, elem));
                    text(108, " ", me, " elem=", elem, " max=0");
                    break;
                }
                case 6: {
                    const uint16_t index = any(), value = any();
                    tree.data_types.push_back(DtAssocArray(me, index, value));
                    text(109, " ", me, " ", index, "->", value, " max=0");
                    break;
                }
                default: {
                    const uint16_t elem = any();
                    tree.data_types.push_back(DtDynamicArray(me, elem));
                    text(110, " ", me, " elem=", elem, " max=0");
                    break;
                }
            }
            known.push_back(me);
            if (!grows) small.push_back(me);
        }
    }

    std::mt19937 rng_;
    TreeFormat fmt_;
};

// The file of the generator's tree (or of the tree given), written for
// scope partial load: its header, trees and string area. `at`, when given,
// is set to where the links of each level lead.
inline Bytes CompositeFile(Generator& g, const Tree* tree = nullptr, PartialLoadTargets* at = nullptr) {
    Header20 h(2, g.order);
    // The flags are set before TreeFormat::Of(h) is taken, because both the generator and the
    // linking step get their format from the header.
    h.fixed().set(hdr_fixed::checkpoint, 68);
    h.fixed().set(hdr_fixed::has_extend_close, 1);
    h.flush().set(hdr_flush::scope_partial_load, 1);
    // A given tree skips Make, but g still supplies the byte order and next_id, so g must be a
    // generator that has already made the idcodes used in that tree.
    if (tree == nullptr) g.Make(TreeFormat::Of(h));
    // A copy, so the linking step works on trees and g.tree stays as generated.
    std::vector<Tree> trees{tree ? *tree : g.tree};
    const PartialLoadTargets links = LinkForPartialLoad(trees, TreeFormat::Of(h));
    if (at) *at = links;
    // The link offset goes into h before the file is constructed from it; later header changes go
    // through file.header().
    h.extend_close().set(hdr_xclose::ext_off8, links.first_tree_link);
    File20 file(h);
    WriteTrees(file, trees);
    file.header().flush().set(hdr_flush::max_var_idcode, g.next_id);
    AppendStringArea(file, kFiles);
    return file.build();
}

}  // namespace compositegen
