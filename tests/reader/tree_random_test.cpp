// Random hierarchies written for scope partial load and read back through
// the reader object's tree calls beside the whole walk: the tree list on
// demand, one level at a time by its link (with and without vars, in the
// plain and the link-carrying callback forms), one var block by a scope's
// var position, the empty-block query, the var facts by idcode (idcodes
// that name no var included), the full names the walks build, a stop asked
// for at a random record, the data-type definitions and the members of
// field-typed vars (in the walks and by the member call). Each seed makes
// one to three trees with deep and wide scopes, plain and SV scope kinds,
// vars with and without descriptors, aliases, array, record, struct and bus
// members, data types and attributes of every form and field types
// (vectors, structs, unions, records and arrays of them), in every byte
// order and version form, with the scope, var, data-type and field-type
// streams cut into blocks at random record positions. A model built beside
// the file says what each call gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qwaxTreeCB.h"
#include "qwaxgen_composite.h"
#include "qwaxgen_fieldtype.h"
#include "qwaxgen_file.h"
#include "qwaxgen_scopelinks.h"
#include "qwaxgen_tree.h"
#include "qwrObject.h"
#include "qwrVarInfo.h"
#include "support/test_support.h"
#include "support/tree_records.h"

namespace {

using namespace qwaxgen;
using qwrtest::Difference;
using qwrtest::Opt;
using qwrtest::OtherRecordText;
using qwrtest::ScopeText;

// The fixed shape matters beyond printing: the stop check recognises begin-tree and upscope
// records by the prefixes "0 flags" and "3 flags", and the linked tree list cuts the first two
// characters off to reuse the rest. Flags 0x30000 with kind "3" give "3 flags=30000".
std::string Flags(const char* kind, uint32_t flags) {
    std::ostringstream o;
    o << kind << " flags=" << std::hex << flags;
    return o.str();
}

// Both sides of every comparison go through this function: the callback with the fields it
// received and the model with the fields it wrote. A field left out here is therefore not checked
// at all, and a change of format stays consistent by itself.
std::string VarText(const std::string& name, int32_t idcode, int32_t l, int32_t r, uint8_t type, uint8_t dir,
                    uint8_t bpb, uint16_t dt, const uint8_t* desc = nullptr, uint32_t desc_len = 0) {
    std::ostringstream o;
    // The uint8_t values are widened to int, since a stream would print them as characters.
    o << "2 '" << name << "' #" << idcode << " [" << l << ":" << r << "] t=" << int{type} << " d=" << int{dir}
      << " b=" << int{bpb} << " dt=" << dt;
    // A descriptor appears as its length and a rolling hash, which keeps long ones readable in a
    // failure. The hash depends on byte order: bytes 1, 2 give 33, while 2, 1 give 63. A zero
    // length adds nothing, and a null pointer with a non-zero length is hashed as zeros.
    if (desc_len != 0) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < desc_len; ++i) sum = sum * 31 + (desc ? desc[i] : 0);
        o << " desc=" << desc_len << "/" << sum;
    }
    return o.str();
}

// What a call reported: the record texts, and the var position of every
// scope record in order.
struct Seen {
    // Record needs the reader object for two things, asking for the full name of the current var
    // and asking for a stop, so it must be set before either option below is used.
    qwrObject* object = nullptr;
    bool full_names = false;
    std::vector<std::string> records;
    std::vector<qwaxLogUOff> scope_pos;
    std::vector<qwaxLogUOff> tree_links;  // kind 0: the link to the tree's top scopes
    // The count is compared for equality after each record is stored, so one walk asks for a stop
    // at most once, and SIZE_MAX stands for no stop.
    size_t stop_after = SIZE_MAX;         // asks the walk to stop after this many records
};

// The receiver for the plain callback form, used for whole walks, partial loads, var blocks and
// the member call alike. It turns each record into text at once, so nothing is read from the
// record's pointers after the callback returns.
char Record(qwaxTreeCBType type, void* client, void* record) {
    auto* w = static_cast<Seen*>(client);
    std::ostringstream o;
    switch (type) {
        case QWAX_TCB_BEGIN_TREE: {
            const auto* b = static_cast<const qwaxTreeCBDataBeginTree*>(record);
            // The link is kept apart from the text, because the tree-list check compares it with
            // the position worked out for that tree, while the text is compared with the model.
            w->tree_links.push_back(b->tree_link);
            o << Flags("0", b->flags);
            break;
        }
        case QWAX_TCB_SCOPE: {
            const auto* s = static_cast<const qwaxTreeCBDataScope*>(record);
            // The whole walk collects these positions in depth-first order, and they are later the
            // input for reading each scope's var block alone.
            w->scope_pos.push_back(s->var_pos);
            o << ScopeText(s->name ? s->name : "(null)", s->second_name, s->third_name, s->fourth_name, s->flags);
            break;
        }
        case QWAX_TCB_VAR: {
            const auto* v = static_cast<const qwaxTreeCBDataVar*>(record);
            o << VarText(v->name ? v->name : "(null)", v->idcode, v->lbitnum, v->rbitnum, v->type, v->direction,
                         v->bytes_per_bit, v->dtidcode, v->descriptor, v->len_descriptor);
            // The full name has to be asked for here, during the callback, because it depends on
            // the scopes and structs open at this record. Only var records ask for it, matching
            // the model, which adds no full name to group records.
            if (w->full_names) {
                char sep[] = ".";
                o << " full=" << Opt(w->object->qwrPrependCurrHierScopeToVar(v->name, sep));
            }
            break;
        }
        case QWAX_TCB_UPSCOPE: o << Flags("3", static_cast<const qwaxTreeCBDataUpscope*>(record)->flags); break;
        default: OtherRecordText(o, type, record); break;
    }
    w->records.push_back(o.str());
    // The record is stored before the request is made, so with stop_after = 3 the third record is
    // still part of the result.
    if (w->records.size() == w->stop_after) w->object->qwrStopTreeTraverse();
    return 1;
}

// The link-carrying forms of partial loading: scope records come with null
// client data, so they reach the receiver through this pointer.
Seen* g_linked = nullptr;

// Two record layouts arrive under the same scope type. Null client data marks the link-carrying
// layout; a scope record with client data has the plain layout and goes on to Record. Casting to
// the link layout without that test would misread the plain ones.
char RecordLinked(qwaxTreeCBType type, void* client, void* record) {
    std::ostringstream o;
    if (type == QWAX_TCB_SCOPE && client == nullptr) {
        const auto* s = static_cast<const qwaxTreeCBDataScopeLink*>(record);
        // The link is two 32-bit words with the high half in word[1]. They are joined before
        // printing so the text equals the 64-bit file position that the model prints.
        o << "1L '" << (s->name ? s->name : "(null)") << "' link=" << std::hex
          << ((uint64_t{s->link.word[1]} << 32) | s->link.word[0]);
        g_linked->records.push_back(o.str());
        return 1;
    }
    // Unlike scopes, begin-tree records are taken as link-carrying on their type alone. std::hex
    // stays in force to the end of the line, so the flags come out in the same form as Flags gives
    // them.
    if (type == QWAX_TCB_BEGIN_TREE) {
        const auto* b = static_cast<const qwaxTreeCBDataBeginTreeLink*>(record);
        o << "0L link=" << std::hex << ((uint64_t{b->link.word[1]} << 32) | b->link.word[0]) << " top="
          << ((uint64_t{b->tree.tree_link.word[1]} << 32) | b->tree.tree_link.word[0]) << " flags=" << b->tree.flags;
        g_linked->records.push_back(o.str());
        return 1;
    }
    // g_linked is passed on instead of client, so the records land in the same list whether or not
    // the reader supplied client data.
    return Record(type, g_linked, record);
}

// Produces the same comma-joined form as Generator::Join, so the two can be compared directly. A
// null array or a null entry shows up as "(null)" in the mismatch text.
std::string Literals(char** l, uint32_t n) {
    std::string out;
    for (uint32_t i = 0; i < n; ++i) out += std::string(i ? "," : "") + (l && l[i] ? l[i] : "(null)");
    return out;
}

// The data-type records: kind, idcode, name and the fields that tell one
// record from another.
char RecordType(qwaxTreeCBType type, void* client, void* record) {
    auto* out = static_cast<std::vector<std::string>*>(client);
    std::ostringstream o;
    // Every text starts with the numeric value of the callback type. The model spells these
    // numbers out as literals, for example "6" for an enum and "51" for the second enum form.
    o << static_cast<int>(type);
    switch (type) {
        case QWAX_TCB_DT_ENUM: {
            const auto* e = static_cast<const qwaxTreeCBDataEnum*>(record);
            o << " #" << e->idcode << " " << Literals(e->literals, e->literal_count);
            break;
        }
        case QWAX_TCB_DT_INT: {
            const auto* e = static_cast<const qwaxTreeCBDataInt*>(record);
            o << " #" << e->idcode << " " << e->left_bound << ":" << e->right_bound;
            break;
        }
        case QWAX_TCB_DT_FLOAT: {
            const auto* e = static_cast<const qwaxTreeCBDataFloat*>(record);
            o << " #" << e->idcode << " " << e->left_bound << ":" << e->right_bound;
            break;
        }
        case QWAX_TCB_DT_PHYSICAL: {
            const auto* e = static_cast<const qwaxTreeCBDataPhysical*>(record);
            o << " #" << e->idcode << " " << e->left_bound << ":" << e->right_bound << " " << e->base_unit;
            break;
        }
        case QWAX_TCB_DT_PHYSICAL_SEC_UNIT: {
            // A secondary unit has no idcode of its own; its place after the physical type's
            // record is what ties it to that type, so the order of records is part of the check.
            const auto* e = static_cast<const qwaxTreeCBDataPhysicalSecUnit*>(record);
            o << " " << e->multiple << " " << e->unit_name;
            break;
        }
        // The model expects a bare "11", so a non-null record pointer at the end of a physical
        // type makes the comparison fail.
        case QWAX_TCB_DT_PHYSICAL_END: o << (record ? " record" : ""); break;
        case QWAX_TCB_DT_INT_HNL: o << " #" << static_cast<const qwaxTreeCBDataIntHnL*>(record)->idcode; break;
        case QWAX_TCB_DT_ENUM2: {
            const auto* e = static_cast<const qwaxTreeCBDataEnum2*>(record);
            o << " #" << e->idcode << " " << e->name << " " << Literals(e->literals, e->literal_count);
            break;
        }
        case QWAX_TCB_DT_ENUM3: {
            const auto* e = static_cast<const qwaxTreeCBDataEnum3*>(record);
            o << " #" << e->idcode << " " << e->name << " " << e->lbitnum << ":" << e->rbitnum << " "
              << Literals(e->literals, e->literal_count);
            break;
        }
        case QWAX_TCB_ATTR_38:
        case QWAX_TCB_ATTR_41: {
            const auto* e = static_cast<const qwaxTreeCBDataEnumAttr*>(record);
            o << " #" << e->idcode << " " << e->name << " " << e->larridx << ":" << e->rarridx << " h"
              << int{e->hidden} << " " << Literals(e->literals, e->literal_count);
            break;
        }
        // The plain attribute kinds share one structure, so they are handled together; the leading
        // type number still tells them apart.
        default: {
            const auto* e = static_cast<const qwaxTreeCBDataAttr*>(record);
            o << " #" << e->idcode << " " << e->name << " " << e->larridx << ":" << e->rarridx << " h"
              << int{e->hidden};
            break;
        }
    }
    out->push_back(o.str());
    return 1;
}

// One level of the model: the top of a tree or one scope.
struct Level {
    std::string scope;               // the scope record's text (a tree's top: its begin-tree record's)
    std::string up;                  // its upscope record's text
    bool head_list = false;          // it has a var list before its first child (hidden vars only still make one)
    // Indices into Generator::levels, not pointers, because that vector grows while the levels are
    // being linked.
    std::vector<size_t> kids;        // child levels in stream order
    size_t tree = 0;
    // Stays -1 for the top of a tree, which has no scope record; CheckSeed then takes the tree's
    // own link instead of a scope's link.
    int32_t scope_index = -1;        // into Tree::scopes
    std::string name;
    bool sv = false;                 // an SV scope
};

// The facts kept per idcode. Aliases copy the layout of the idcode they share, so a lookup by
// idcode has one right answer whichever record the reader took it from.
struct Layout {
    uint8_t type = 0, bpb = 0;
    int32_t l = 0, r = 0;
};

// A field type of the file: a vector, a struct (or union or record) or an
// unpacked array; members and elements of the predefined types 0 and 1 are
// single-bit leaves.
struct FieldType {
    enum class Kind { Vector, Struct, Array } kind = Kind::Vector;
    int32_t id = 0;
    uint8_t tag = 0;
    int32_t base = 0, l = 0, r = 0;                         // vector
    std::vector<std::pair<int32_t, std::string>> members;  // struct
    std::vector<std::pair<int32_t, int32_t>> dims;          // array
    int32_t element = 0;
    // How many idcodes a var of this type takes, which is also the number of leaves Expand
    // produces: 1 for a vector, the sum over the members for a struct, and the element's count
    // times the number of elements for an array.
    uint32_t flatten = 1;
};

// Writes the file and its expected reading in one pass: each record handed to the TreeBuilder is
// followed by a Put of the text a reader should report for it. Put files the text under the level
// in cur_, as head or tail by into_head_, with names built from scopes_ and structs_. These four
// must follow the builder step by step, or the expectation drifts from the file.
class Generator {
public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    // Values 0 to 3 are set as the header's minor version, and -1 leaves the version the header is
    // constructed with. v23() counts -1 with the versions that allow a fourth scope name.
    int minor = -1;
    uint32_t order = kHostOrder;
    std::vector<Tree> trees;
    std::vector<Level> levels;
    std::vector<size_t> tops;          // per tree: its top level
    std::map<int32_t, Layout> layouts;
    // Two maxima are needed because the members of a field-typed var take idcodes without having
    // var records. The writer's own count is compared with this one, and the header then receives
    // the larger view below.
    uint32_t max_record_idcode = 0;  // the largest idcode of a var record
    uint32_t max_idcode = 0;         // the largest idcode of a var or a member
    std::vector<FieldType> field_types;
    std::vector<uint32_t> field_cuts;  // field-type stream offsets where a block starts
    // Field-typed vars: idcode, field type and name, for the member call.
    struct Typed {
        int32_t idcode, ft;
        std::string name;
        std::vector<std::string> members;  // what the member call reports
    };
    // Collected across all trees, since the member call takes an idcode and a field type and needs
    // no tree.
    std::vector<Typed> typed;
    std::vector<std::string> data_types;  // the data-type records of every tree, in order

    // The order matters: the version and byte order are used while records are encoded, and the
    // field types must exist before the trees, because AddVar draws from them.
    void Make() {
        static const uint32_t kOrders[] = {kHostOrder, kHalfSwapOrder, kReversedOrder};
        // Pick(5) gives 0 to 4, so minor runs from -1 to 3.
        minor = static_cast<int>(Pick(5)) - 1;
        order = kOrders[Pick(3)];
        MakeFieldTypes();
        const int tree_count = 1 + Pick(3);
        for (int t = 0; t < tree_count; ++t) MakeTree(static_cast<size_t>(t));
    }

    // The field-type stream and the offsets where its blocks are cut.
    Bytes FieldStream() {
        Bytes out;
        for (const FieldType& f : field_types) {
            Bytes b;
            switch (f.kind) {
                case FieldType::Kind::Vector:
                    b = FtVector({f.id}, f.base, static_cast<uint32_t>(f.l), static_cast<uint32_t>(f.r), order);
                    break;
                case FieldType::Kind::Struct: {
                    std::vector<FtMember> m;
                    for (const auto& [id, name] : f.members) m.push_back(FtMember{id, name});
                    b = FtStruct(f.tag, {f.id}, f.flatten, m, order);
                    break;
                }
                case FieldType::Kind::Array: {
                    std::vector<FtRange> r;
                    for (const auto& [left, right] : f.dims) r.push_back(FtRange{left, right});
                    b = FtUnpackedArray(f.tag, {f.id}, f.element, r, order);
                    break;
                }
            }
            // A cut may fall on any byte of the record about to be added, its first one included.
            // With 40 bytes written and a 12-byte record the cut lies in 40 to 51, so a record can
            // be split between two blocks.
            if (Chance(3)) field_cuts.push_back(static_cast<uint32_t>(out.size() + Pick(static_cast<uint32_t>(b.size()))));
            out.insert(out.end(), b.begin(), b.end());
        }
        std::sort(field_cuts.begin(), field_cuts.end());
        field_cuts.erase(std::unique(field_cuts.begin(), field_cuts.end()), field_cuts.end());
        // The first block starts at 0 anyway, so a cut there would only describe an empty block
        // before it.
        if (!field_cuts.empty() && field_cuts.front() == 0) field_cuts.erase(field_cuts.begin());
        return out;
    }

    // Full name texts: the scope names open at the record, then the record
    // and struct names, joined with '.'.
    std::string FullOf(const std::vector<std::string>& scopes, const std::string& name) const {
        // With no scope open the bare name is returned and the struct names are left out too.
        // Otherwise scopes {top, u1}, struct {s} and name q give "top.u1.s.q".
        if (scopes.empty()) return name;
        std::string full;
        for (const std::string& s : scopes) full += s + ".";
        for (const std::string& s : structs_) full += s + ".";
        return full + name;
    }

    // Returns 0 to n - 1. n must be at least 1, because n - 1 wraps around for 0. Every choice
    // draws from the same generator, so adding, removing or moving a call changes the hierarchy a
    // given seed produces.
    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    bool Chance(uint32_t one_in) { return Pick(one_in) == 0; }

    // Records of a var list with their full names as a walk gives them:
    // with every scope open (a whole walk), or with only the level's own
    // scope (a level read alone: its head) or none (its tail).
    struct Text {
        std::string plain;
        std::string whole, own, none;
    };
    // A head is what stands between a scope record and its first child. A tail is what follows a
    // scope's upscope record up to the next scope or upscope; it belongs to the parent by meaning
    // but is stored under the scope just closed, because a level read reports it with that scope.
    std::map<size_t, std::vector<Text>> head_texts, tail_texts;  // by level

private:
    // These two decide which extra scope names OpenScope may write: no third name for minor 0, and
    // a fourth one only from minor 3 on.
    bool v20() const { return minor == 0; }
    bool v23() const { return minor < 0 || minor >= 3; }

    std::string Name() {
        // The pieces include brackets, a space, a backslash and a dollar sign, so names are also
        // tried that would need care if they were parsed. Names may repeat; the model tells levels
        // apart by index.
        static const char* const kPieces[] = {"clk", "data", "u_core", "gen[3]", "a b", "\\esc", "x", "q_0", "$"};
        std::string s;
        // One name in sixty is exactly 250 characters long.
        if (Chance(60)) {
            while (s.size() < 250) s += static_cast<char>('a' + Pick(26));
            return s;
        }
        // At least one part is added, so a name is never empty. OpenScope relies on this when it
        // takes an empty optional name to mean that none was chosen.
        const int parts = 1 + Pick(3);
        for (int i = 0; i < parts; ++i)
            s += Chance(3) ? std::string(kPieces[Pick(std::size(kPieces))])
                           : std::string(1, static_cast<char>('a' + Pick(26))) + std::to_string(Pick(100));
        return s;
    }

    // An id that is not in the list is one of the predefined types 0 and 1, which counts as a
    // single leaf.
    uint32_t FlattenOf(int32_t id) const {
        for (const FieldType& f : field_types)
            if (f.id == id) return f.flatten;
        return 1;
    }

    void MakeFieldTypes() {
        // One seed in three gets no field types; then AddVar writes no typed vars and CheckSeed
        // appends no field area.
        const int n = Chance(3) ? 0 : 1 + Pick(8);
        for (int i = 0; i < n; ++i) {
            FieldType f;
            f.id = 300 + i;
            // A member or element: a predefined single-bit type or an earlier type.
            auto part = [&]() -> int32_t {
                // Parts come only from types already made, so no type can contain itself and the
                // recursion in Expand ends.
                if (field_types.empty() || Chance(2)) return static_cast<int32_t>(Pick(2));
                return field_types[Pick(static_cast<uint32_t>(field_types.size()))].id;
            };
            switch (Pick(3)) {
                case 0:
                    f.kind = FieldType::Kind::Vector;
                    f.tag = 14;
                    f.base = static_cast<int32_t>(Pick(2));
                    f.l = static_cast<int32_t>(Pick(40));
                    f.r = static_cast<int32_t>(Pick(40));
                    break;
                case 1: {
                    static const uint8_t kTags[] = {12, 13, 17, 18, 19, 23};
                    f.kind = FieldType::Kind::Struct;
                    f.tag = kTags[Pick(std::size(kTags))];
                    // Cleared from its default of 1, since a struct adds up its members and takes
                    // no idcode for itself.
                    f.flatten = 0;
                    const int m = 1 + Pick(4);
                    for (int k = 0; k < m; ++k) {
                        f.members.emplace_back(part(), Name());
                        f.flatten += FlattenOf(f.members.back().first);
                    }
                    break;
                }
                default: {
                    static const uint8_t kTags[] = {11, 16, 22};
                    f.kind = FieldType::Kind::Array;
                    f.tag = kTags[Pick(std::size(kTags))];
                    f.element = part();
                    f.flatten = FlattenOf(f.element);
                    const int d = 1 + Pick(2);
                    for (int k = 0; k < d; ++k) {
                        const int32_t left = static_cast<int32_t>(Pick(6));
                        const int32_t right = static_cast<int32_t>(Pick(6));
                        f.dims.emplace_back(left, right);
                        // The bounds may run either way and both ends count. An element of 3
                        // leaves with dimensions [5:2] and [0:1] gives 3 * 4 * 2 = 24.
                        f.flatten *= static_cast<uint32_t>(std::abs(left - right) + 1);
                    }
                    break;
                }
            }
            // A dropped type leaves a gap in the ids, as ids come from the loop index. A
            // [5:0][5:0] array of a 10-leaf element has 360 leaves and is dropped here.
            if (f.flatten > 300) continue;  // keeps the files small
            field_types.push_back(f);
        }
    }

    // Returns null for the predefined types; Expand relies on this to report them as single-bit
    // leaves.
    const FieldType* TypeOf(int32_t id) const {
        for (const FieldType& f : field_types)
            if (f.id == id) return &f;
        return nullptr;
    }

    // The members a field-typed var is reported as.
    void Expand(int32_t id, const std::string& name, int32_t& idcode, std::vector<std::string>& plain) {
        // Recursion over the type in the order the reader reports members. Each text goes two
        // ways: through Put into the current var list, where leaves also get their full names, and
        // into plain, which is what the member call should return.
        const FieldType* f = TypeOf(id);
        auto leaf = [&](const std::string& n, int32_t l, int32_t r) {
            // A leaf is reported with direction, bytes per bit and data type 0, so the owning
            // var's own data-type code does not show up on its members. Each leaf takes the next
            // idcode.
            const std::string text = VarText(n, idcode, l, r, kVarWire, 0, 0, 0);
            Put(text, true, n);
            plain.push_back(text);
            ++idcode;
        };
        auto put = [&](const std::string& text) {
            Put(text, false, "");
            plain.push_back(text);
        };
        if (f == nullptr) {
            leaf(name, 0, 0);
            return;
        }
        switch (f->kind) {
            case FieldType::Kind::Vector: leaf(name, f->l, f->r); return;
            case FieldType::Kind::Struct: {
                const std::string count = std::to_string(f->members.size());
                const bool record = f->tag == 23;
                // The reported kind follows from the tag: 13 gives 15, 17 gives 11, 19 gives 16,
                // and 12 and 18 give 10. Tag 23 is reported as a record instead, with begin 15 and
                // end 16 and no kind.
                const int kind = f->tag == 13 ? 15 : f->tag == 17 ? 11 : f->tag == 19 ? 16 : 10;
                put(record ? "15 '" + name + "' " + count + " 0"
                           : "24 '" + name + "' " + count + " " + std::to_string(kind) + " 0");
                // The name counts only for what lies between the begin and end records. Arrays
                // push nothing here; their elements carry the array's name and index in their own
                // names.
                structs_.push_back(name);
                for (const auto& [member, member_name] : f->members) Expand(member, member_name, idcode, plain);
                structs_.pop_back();
                put(record ? "16" : "25");
                return;
            }
            case FieldType::Kind::Array: ExpandArray(*f, 0, name, idcode, plain); return;
        }
    }

    // Reports one dimension per call, the first one outermost. For "m" with [3:1][0:1] it gives
    // "13 'm[3:1]' 3 0 0", then "13 'm[3][0:1]' 2 0 0", the leaves m[3][0] and m[3][1], "14", the
    // same for m[2] and m[1], and a last "14".
    void ExpandArray(const FieldType& f, size_t level, const std::string& name, int32_t& idcode,
                     std::vector<std::string>& plain) {
        const auto [left, right] = f.dims[level];
        const std::string text = "13 '" + name + "[" + std::to_string(left) + ":" + std::to_string(right) + "]' " +
                                 std::to_string(std::abs(left - right) + 1) + " 0 0";
        Put(text, false, "");
        plain.push_back(text);
        const int32_t step = left <= right ? 1 : -1;
        // The end test stands after the body, so equal bounds still give one element and the loop
        // works in both directions.
        for (int32_t i = left;; i += step) {
            const std::string element = name + "[" + std::to_string(i) + "]";
            if (level + 1 < f.dims.size())
                ExpandArray(f, level + 1, element, idcode, plain);
            else
                Expand(f.element, element, idcode, plain);
            if (i == right) break;
        }
        Put("14", false, "");
        plain.push_back("14");
    }

    // A var of a field type, reported as its members.
    void AddTypedVar(TreeBuilder& b) {
        const FieldType& f = field_types[Pick(static_cast<uint32_t>(field_types.size()))];
        Var v;
        v.name = Name();
        v.type = kVarWire;
        // The var's own idcode is also that of its first leaf, and the rest are reserved behind
        // it. With the counter at 10 and 4 leaves, the var gets 11, its leaves 11 to 14, and the
        // counter ends at 14.
        v.idcode = ++next_idcode_;
        next_idcode_ += f.flatten - 1;
        v.dtidcode = 313;
        v.extra = ExtraFieldId(f.id);
        if (Chance(6)) v.cut_at = 1 + Pick(3);
        // Only the var's own idcode is entered, so the later lookup by idcode compares the var
        // record's facts and not those of the remaining members.
        layouts[static_cast<int32_t>(v.idcode)] = Layout{kVarWire, 0, 0, 0};
        max_record_idcode = std::max(max_record_idcode, static_cast<uint32_t>(v.idcode));
        max_idcode = std::max(max_idcode, next_idcode_);
        b.var(v);
        if (into_head_) levels[cur_].head_list = true;
        Typed t{static_cast<int32_t>(v.idcode), f.id, v.name, {}};
        // Expand advances this copy, while t.idcode keeps the first idcode for the member call.
        int32_t idcode = t.idcode;
        Expand(f.id, v.name, idcode, t.members);
        typed.push_back(t);
    }

    // A record of the current var list, with its full-name forms.
    void Put(const std::string& plain, bool var_name, const std::string& name) {
        // The three name forms differ in which scopes count as open. Under scopes {top, u1}, var q
        // in the head of u1 is "top.u1.q" in a whole walk and "u1.q" in a level read. In a tail
        // the level read gives just "q", because the scope has been closed again by then.
        Text t;
        t.plain = plain;
        if (var_name) {
            t.whole = plain + " full='" + FullOf(scopes_, name) + "'";
            t.own = plain + " full='" +
                    (into_head_ && !scopes_.empty() ? FullOf({scopes_.back()}, name) : FullOf({}, name)) + "'";
            t.none = plain + " full='" + name + "'";
        } else {
            t.whole = t.own = t.none = plain;
        }
        (into_head_ ? head_texts : tail_texts)[cur_].push_back(t);
    }

    // Writes one var record and notes what it should be read as. Besides the text it must keep
    // layouts, both idcode maxima and the head_list flag in step, since each is checked
    // separately.
    void AddVar(TreeBuilder& b) {
        if (!field_types.empty() && Chance(8)) {
            AddTypedVar(b);
            return;
        }
        static const uint8_t kTypes[] = {0, 1, 2, 3, 4, 5, 7, 12, 15, 17, 21, 32, 33, 46, 63};
        Var v;
        v.name = Name();
        v.direction = static_cast<uint8_t>(Pick(6));
        v.hidden = Chance(15);
        // The code is drawn without regard to the data types actually written, so it may name
        // none; the walk is expected to report the number just as it stands.
        v.dtidcode = Chance(4) ? static_cast<uint16_t>(1 + Pick(40)) : 0;
        v.force_dir_byte = Chance(5);
        if (Chance(6)) v.cut_at = 1 + Pick(3);
        Layout layout;
        // An alias takes the idcode and the whole layout of an earlier var, possibly from an
        // earlier tree; name, direction and descriptor remain its own.
        if (!layouts.empty() && Chance(6)) {
            auto it = layouts.begin();
            std::advance(it, Pick(static_cast<uint32_t>(layouts.size())));
            v.idcode = static_cast<uint32_t>(it->first);
            layout = it->second;
        } else {
            layout.type = kTypes[Pick(std::size(kTypes))];
            layout.bpb = static_cast<uint8_t>(Pick(3));
            layout.l = static_cast<int32_t>(Pick(64));
            layout.r = Chance(2) ? 0 : static_cast<int32_t>(Pick(64));
            // One new idcode in ten jumps to 60000 to 79999 and leaves gaps below it. The running
            // counter is not moved, so the following vars go on from the low numbers.
            v.idcode = Chance(10) ? 60000 + Pick(20000) : ++next_idcode_;
            if (layouts.count(static_cast<int32_t>(v.idcode))) v.idcode = ++next_idcode_;  // no alias by chance
        }
        v.type = layout.type;
        v.bytes_per_bit = layout.bpb;
        v.lbit = layout.l;
        v.rbit = layout.r;
        if (Chance(8)) {
            const size_t n = Chance(10) ? 4000 + Pick(97) : 1 + Pick(40);  // at most 4,096
            for (size_t i = 0; i < n; ++i) v.descriptor.push_back(static_cast<uint8_t>(Pick(256)));
        }
        layouts[static_cast<int32_t>(v.idcode)] = layout;
        max_record_idcode = std::max(max_record_idcode, static_cast<uint32_t>(v.idcode));
        max_idcode = std::max(max_idcode, static_cast<uint32_t>(v.idcode));
        b.var(v);
        if (into_head_) levels[cur_].head_list = true;
        // A hidden var stays in the file, in the idcode facts and in head_list, but no text is
        // expected for it. That is why the bookkeeping above comes before this return.
        if (v.hidden) return;
        Put(VarText(v.name, static_cast<int32_t>(v.idcode), v.lbit, v.rbit, v.type, v.direction, v.bytes_per_bit,
                    v.dtidcode, v.descriptor.data(), static_cast<uint32_t>(v.descriptor.size())),
            true, v.name);
    }

    // Fills a group with up to three items, and possibly none. Groups start at level 0 and may
    // nest while level is below 2, so they are at most three deep.
    void Members(TreeBuilder& b, const TreeFormat& fmt, int level) {
        const int n = Pick(4);
        for (int i = 0; i < n; ++i) {
            if (level < 2 && Chance(4))
                AddGroup(b, fmt, level + 1);
            else
                AddVar(b);
        }
    }

    void AddGroup(TreeBuilder& b, const TreeFormat& fmt, int level) {
        // The begin record alone makes the var list non-empty, even if the group has no vars in
        // it.
        if (into_head_) levels[cur_].head_list = true;
        const std::string name = Name();
        // The count is random and has nothing to do with the number of members that follow; the
        // reader is expected to pass it on as written.
        const int32_t count = static_cast<int32_t>(Pick(100));
        const std::string n = std::to_string(count);
        // A record or a struct: its name joins the full names of its members.
        auto nested = [&](const Bytes& begin, const std::string& text, uint8_t end, const char* end_text) {
            // The name is pushed after the begin record and popped before the end record, so it
            // joins the full names of exactly the members between them.
            b.raw(begin);
            Put(text, false, "");
            structs_.push_back(name);
            Members(b, fmt, level);
            structs_.pop_back();
            b.raw(EncodeTagOnly(end));
            Put(end_text, false, "");
        };
        switch (Pick(4)) {
            case 0: {
                // Both tags open an array and differ in the last number reported, 0 for 192 and 1
                // for 214. The array's name is not pushed to structs_, so full names of its
                // members do not contain it.
                const uint8_t tag = Chance(2) ? 192 : 214;
                b.raw(EncodeArrayBegin(tag, count, name, fmt));
                Put("13 '" + name + "' " + n + " 0 " + (tag == 214 ? "1" : "0"), false, "");
                Members(b, fmt, level);
                // The end tag is chosen without regard to the begin tag; either one is reported as
                // 14.
                b.raw(EncodeTagOnly(Chance(2) ? 193 : 215));
                Put("14", false, "");
                break;
            }
            case 1: nested(EncodeRecordBegin(194, count, name, fmt), "15 '" + name + "' " + n + " 0", 195, "16"); break;
            case 2:
                nested(EncodeStructBegin(199, 10, count, name, fmt), "24 '" + name + "' " + n + " 10 0", 200, "25");
                break;
            default: {
                b.raw(EncodeNamed(196, name));
                Put("17 '" + name + "'", false, "");
                // One to three elements, each a name record followed by one AddVar call, which may
                // itself write a field-typed or a hidden var.
                const int k = 1 + Pick(3);
                for (int i = 0; i < k; ++i) {
                    const std::string element = Name();
                    b.raw(EncodeNamed(197, element));
                    Put("18 '" + element + "'", false, "");
                    AddVar(b);
                }
                b.raw(EncodeTagOnly(198));
                Put("19", false, "");
                break;
            }
        }
    }

    void Items(TreeBuilder& b, const TreeFormat& fmt) {
        // Most lists have 0 to 3 items, which leaves many scopes with an empty var block for the
        // empty-block query; one in thirty has 60 to 119.
        const int n = Chance(30) ? 60 + Pick(60) : Pick(4);
        for (int i = 0; i < n; ++i) {
            if (Chance(7))
                AddGroup(b, fmt, 0);
            else
                AddVar(b);
        }
    }

    // Writes a scope record and makes its level the current one. Every call needs a matching
    // CloseScope, which restores the parent from open_.
    void OpenScope(TreeBuilder& b, size_t tree) {
        Scope s;
        const bool sv = Chance(8);
        uint32_t flags = 0;
        const char* second = nullptr;
        const char* third = nullptr;
        const char* fourth = nullptr;
        s.name = Name();
        if (sv) {
            s.tag = static_cast<uint8_t>(63 + Pick(7));
            if (s.tag == 68 && Chance(2)) s.second = Name();
            // second, third and fourth point into the strings of s, so they are taken after the
            // names are final and used while s is still alive.
            if (!s.second.empty()) second = s.second.c_str();
        } else {
            static const uint8_t kTags[] = {0, 1, 2, 3, 4, 7, 16, 20, 21, 22, 31, 32, 36, 45, 81, 91, 94, 99};
            s.tag = kTags[Pick(std::size(kTags))];
            if (Chance(2)) s.second = Name();
            if (!v20() && Chance(2)) s.third = Name();
            if (v23() && Chance(4)) s.fourth = Name();
            if (!s.second.empty()) second = s.second.c_str();
            if (!s.third.empty()) third = s.third.c_str();
            // The fourth name is an optional, so its presence is tested directly; the other names
            // use an empty string for absence.
            if (s.fourth) fourth = s.fourth->c_str();
            // The flags sit in the upper four bits of the written byte and come back in bits 24 to
            // 27, above the tag in bits 16 to 23. A pick of 5 with tag 20 writes 0x50 and is
            // expected as 0x5140000.
            s.flags = static_cast<uint8_t>(Pick(16) << 4);
            flags = static_cast<uint32_t>(s.flags >> 4) << 24;
        }
        flags |= static_cast<uint32_t>(s.tag) << 16;
        s.up_tag = Chance(2) ? kTagUpscope : kTagUpscope2;
        s.up_flags = static_cast<uint8_t>((Chance(3) ? 0x10 : 0) | (Chance(3) ? 0x80 : 0));
        if (Chance(6)) s.pos = PosForm::Eight;
        if (Chance(6)) s.up_pos = PosForm::Eight;
        if (Chance(8)) s.cut_at = 1 + Pick(3);
        b.scope(s);

        Level l;
        l.scope = ScopeText(s.name, second, third, fourth, flags);
        // Only two bits of the written byte are reported: 0x10 as 0x10000 and 0x80 as 0x20000.
        // With both set the text is "3 flags=30000".
        l.up = Flags("3", (s.up_flags & 0x10 ? 0x10000u : 0u) | (s.up_flags & 0x80 ? 0x20000u : 0u));
        l.tree = tree;
        // Read after b.scope(s), when the new scope is the last one in the tree.
        l.scope_index = static_cast<int32_t>(b.tree().scopes.size() - 1);
        l.name = s.name;
        l.sv = sv;
        // The child's index is the present size of levels, so it is recorded with the parent
        // before the level itself is appended.
        levels[cur_].kids.push_back(levels.size());
        open_.push_back(cur_);
        cur_ = levels.size();
        levels.push_back(l);
        scopes_.push_back(s.name);
        into_head_ = true;
    }

    void CloseScope(TreeBuilder& b) {
        b.up();
        // The scope name goes before any tail record is written, because those records are named
        // as if the closed scope were gone.
        scopes_.pop_back();
        cur_ = open_.back();
        open_.pop_back();
        // The records that follow go to the closed scope's tail.
        into_head_ = false;
        // The scope just closed is the parent's last child, since scopes opened inside it were
        // attached to their own parents.
        cur_tail_ = levels[cur_].kids.back();
    }

    // Writes a level's own items, then each child followed by its tail. Depth limits the nesting
    // made here to five scopes; budget is shared by reference across the whole tree, so it caps
    // the number of scopes however the children are spread.
    void Body(TreeBuilder& b, const TreeFormat& fmt, size_t tree, int depth, int& budget) {
        ItemsHere(b, fmt);
        // Levels near the top get 0 to 5 children, deeper ones 0 to 3, and one in twelve gets 20
        // more to make a wide level.
        const int children = depth < 5 ? Pick(depth < 2 ? 6 : 4) + (Chance(12) ? 20 : 0) : 0;
        for (int c = 0; c < children && budget > 0; ++c) {
            --budget;
            OpenScope(b, tree);
            Body(b, fmt, tree, depth + 1, budget);
            CloseScope(b);
            ItemsHere(b, fmt);
        }
    }

    // Items of the current point: a level's head before its first child,
    // else the tail of the child just closed.
    void ItemsHere(TreeBuilder& b, const TreeFormat& fmt) {
        if (into_head_) {
            Items(b, fmt);
            return;
        }
        // Put files texts under cur_, so cur_ is lent to the closed scope while its tail is
        // written and then given back to the parent, where the next OpenScope attaches its child.
        const size_t level = cur_;
        cur_ = cur_tail_;
        Items(b, fmt);
        cur_ = level;
    }

    std::vector<std::string> Words(int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(Name());
        return out;
    }
    static std::string Join(const std::vector<std::string>& v) {
        std::string out;
        for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
        return out;
    }
    // Uses default stream formatting, as RecordType does for the values it receives, so both sides
    // round alike. std::to_string would write -0.5 as "-0.500000" and never match.
    static std::string Num(double d) {
        std::ostringstream o;
        o << d;
        return o.str();
    }

    // Data-type records of every form, with what a read of them reports.
    void DataTypes(Tree& t) {
        // Half of the trees get no data types at all, the others 1 to 12 definitions.
        const int n = Chance(2) ? 0 : 1 + Pick(12);
        for (int i = 0; i < n; ++i) {
            // The counter runs on across trees, so no two definitions in a file share an idcode.
            const uint16_t id = static_cast<uint16_t>(++next_dt_);
            const std::string hash = " #" + std::to_string(id);
            switch (Pick(9)) {
                case 0: {
                    const std::vector<std::string> lits = Words(1 + Pick(Chance(8) ? 300 : 5));
                    t.data_types.push_back(DtEnum(id, lits));
                    data_types.push_back("6" + hash + " " + Join(lits));
                    break;
                }
                case 1: {
                    const int32_t l = static_cast<int32_t>(Pick(100000)) - 50000, r = static_cast<int32_t>(Pick(100));
                    t.data_types.push_back(DtIntRange(id, l, r));
                    data_types.push_back("7" + hash + " " + std::to_string(l) + ":" + std::to_string(r));
                    break;
                }
                case 2: {
                    const double l = -0.5 * Pick(100), r = 0.25 * Pick(100);
                    t.data_types.push_back(DtFloatRange(id, l, r));
                    data_types.push_back("8" + hash + " " + Num(l) + ":" + Num(r));
                    break;
                }
                case 3: {
                    const std::string unit = Name();
                    const double right = 1000.0 * Pick(1000);
                    t.data_types.push_back(DtPhysical(id, 0, right, unit));
                    data_types.push_back("9" + hash + " 0:" + Num(right) + " " + unit);
                    // Zero to two secondary units follow the base record, and the end record
                    // closes the type even when there are none.
                    for (int k = Pick(3); k > 0; --k) {
                        const double multiple = 10.0 * (1 + Pick(1000));
                        const std::string name = Name();
                        t.data_types.push_back(DtPhysicalUnit(multiple, name));
                        data_types.push_back("10 " + Num(multiple) + " " + name);
                    }
                    t.data_types.push_back(DtPhysicalEnd());
                    data_types.push_back("11");
                    break;
                }
                case 4:
                    t.data_types.push_back(DtIntHnL(id));
                    data_types.push_back("12" + hash);
                    break;
                case 5: {
                    const std::vector<std::string> lits = Words(1 + Pick(4));
                    std::vector<Bytes> values;
                    for (size_t k = 0; k < lits.size(); ++k) values.push_back(Bytes{static_cast<uint8_t>(Pick(4))});
                    const std::string name = Name();
                    t.data_types.push_back(DtEnum2(id, name, 1, 1, lits, values));
                    data_types.push_back("51" + hash + " " + name + " " + Join(lits));
                    break;
                }
                case 6: {
                    const std::vector<std::string> lits = Words(1 + Pick(4));
                    const int32_t l = static_cast<int32_t>(Pick(8)), r = 0;
                    std::vector<Bytes> values;
                    // Each literal's value has l + 1 bytes, so its length follows the bounds
                    // [l:0]: with l = 3 it is four bytes. The values are not in the expected text;
                    // only name, bounds and literals are compared.
                    for (size_t k = 0; k < lits.size(); ++k) values.push_back(Bytes(static_cast<size_t>(l + 1), 1));
                    const std::string name = Name();
                    t.data_types.push_back(DtEnum3(id, name, l, r, 2, lits, values));
                    data_types.push_back("52" + hash + " " + name + " " + std::to_string(l) + ":0 " + Join(lits));
                    break;
                }
                case 7: {
                    static const uint8_t kTags[] = {50, 55, 56, 61, 63, 64, 66, 67, 80, 93, 100, 102, 104};
                    const uint8_t tag = kTags[Pick(std::size(kTags))];
                    AttrFields a{id, Name(), static_cast<int32_t>(Pick(8)), static_cast<int32_t>(Pick(8)),
                                 static_cast<uint8_t>(Pick(2)), 0, {}};
                    t.data_types.push_back(DtAttr(tag, a));
                    // Maps the written tag to the reported callback type in steps: 50 gives 26, 61
                    // gives 37, 63 gives 39, 67 gives 86, 80 gives 64, 100 gives 84, and 102 gives
                    // 87. A tag added to kTags must fall into the right step here.
                    const int kind = tag <= 61 ? tag - 24 : tag == 63 ? 39 : tag == 64 ? 40 : tag == 66 ? 42
                                     : tag == 67 ? 86 : tag <= 100 ? tag - 16 : tag - 15;
                    data_types.push_back(std::to_string(kind) + hash + " " + a.name + " " + std::to_string(a.larridx) +
                                         ":" + std::to_string(a.rarridx) + " h" + std::to_string(a.hidden));
                    break;
                }
                default: {
                    // The two attribute kinds that also carry literals: tag 62 is reported as 38
                    // and tag 65 as 41.
                    const uint8_t tag = Chance(2) ? 62 : 65;
                    AttrFields a{id, Name(), static_cast<int32_t>(Pick(8)), 0, static_cast<uint8_t>(Pick(2)), 0, {}};
                    const std::vector<std::string> lits = Words(1 + Pick(3));
                    std::vector<Bytes> values(lits.size(), Bytes{1});
                    t.data_types.push_back(DtEnumAttr(tag, a, 1, 1, lits, values));
                    data_types.push_back(std::string(tag == 62 ? "38" : "41") + hash + " " + a.name + " " +
                                         std::to_string(a.larridx) + ":0 h" + std::to_string(a.hidden) + " " +
                                         Join(lits));
                    break;
                }
            }
        }
    }

    // Builds one tree and the levels that describe it. Idcode counters, layouts and data types
    // carry over from earlier trees, while the scope stack is empty at this point because every
    // scope was closed.
    void MakeTree(size_t tree) {
        // This header serves only to obtain a TreeFormat with the chosen byte order; the header
        // that is written to the file is made in CheckSeed.
        Header20 h(2, order);
        const TreeFormat fmt = TreeFormat::Of(h);
        TreeBuilder b;
        // Refers into the builder, so all of the tree's settings have to be made before b.build()
        // below.
        Tree& t = b.tree();
        DataTypes(t);
        static const uint32_t kDtCuts[] = {0, 0, 23, 64, 301};
        t.dt_cuts.max_block = kDtCuts[Pick(std::size(kDtCuts))];
        t.begin_flags = static_cast<uint8_t>((Chance(3) ? 0x10 : 0) | (Chance(3) ? 0x80 : 0));
        if (Chance(3)) t.begin_pos = PosForm::Eight;
        static const uint32_t kCuts[] = {0, 0, 97, 509, 2048};
        t.scope_cuts.max_block = kCuts[Pick(std::size(kCuts))];
        t.var_cuts.max_block = kCuts[Pick(std::size(kCuts))];
        Level top;
        // The begin-tree flags map to the report just as upscope flags do.
        top.scope = Flags("0", (t.begin_flags & 0x10 ? 0x10000u : 0u) | (t.begin_flags & 0x80 ? 0x20000u : 0u));
        top.tree = tree;
        tops.push_back(levels.size());
        cur_ = levels.size();
        levels.push_back(top);
        // The previous tree usually ended in a tail, so the state is set back; otherwise the first
        // items would be filed under a scope of that tree.
        into_head_ = true;
        int budget = 20 + Pick(60);
        Body(b, fmt, tree, 0, budget);
        if (Chance(3)) {
            // One chain of nested scopes, deep below a top scope.
            const int chain = 20 + Pick(60);
            for (int i = 0; i < chain; ++i) {
                OpenScope(b, tree);
                if (Chance(6)) ItemsHere(b, fmt);
            }
            // The scopes are closed one at a time, since each upscope can have a tail of its own.
            for (int i = 0; i < chain; ++i) {
                CloseScope(b);
                if (Chance(6)) ItemsHere(b, fmt);
            }
        }
        trees.push_back(b.build());
    }

    std::mt19937 rng_;
    // Both counters are raised before use, so idcodes start at 1 and 0 is not given to any var or
    // data type.
    uint32_t next_idcode_ = 0, next_dt_ = 0;
    std::vector<std::string> scopes_, structs_;
    // Parents of cur_, the innermost last; CloseScope pops from here.
    std::vector<size_t> open_;
    size_t cur_ = 0, cur_tail_ = 0;
    bool into_head_ = true;
};

// Pos and Val are inverses, with the low half in word[0]: 0x100000005 is the word pair {5, 1}.
qwaxLogUOff Pos(uint64_t v) { return qwaxLogUOff{{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)}}; }
uint64_t Val(const qwaxLogUOff& p) { return (uint64_t{p.word[1]} << 32) | p.word[0]; }

enum class Names { Whole, Own };

// The records of a level's var list texts in one full-name form.
void Append(std::vector<std::string>& out, const std::vector<Generator::Text>& texts, bool full, Names form,
            bool head) {
    // Without full names the form is ignored. In the Own form a head list is read with its scope
    // open and a tail list after that scope was closed, hence the two different texts.
    for (const Generator::Text& t : texts) {
        if (!full)
            out.push_back(t.plain);
        else if (form == Names::Whole)
            out.push_back(t.whole);
        else
            out.push_back(head ? t.own : t.none);
    }
}

// Gives the expected texts in stream order. Each child's upscope and tail are added here by its
// parent's loop, so the top of a tree gets no upscope; the caller adds the end-tree record.
void WholeWalk(const Generator& g, size_t level, std::vector<std::string>& out) {
    const Level& l = g.levels[level];
    out.push_back(l.scope);
    if (auto it = g.head_texts.find(level); it != g.head_texts.end()) Append(out, it->second, true, Names::Whole, true);
    for (size_t k : l.kids) {
        WholeWalk(g, k, out);
        out.push_back(g.levels[k].up);
        if (auto it = g.tail_texts.find(k); it != g.tail_texts.end()) Append(out, it->second, true, Names::Whole, false);
    }
}

// A level read alone: its children, last first, each with its head and
// its upscope with the tail.
std::vector<std::string> LevelWant(const Generator& g, size_t level, bool vars) {
    std::vector<std::string> out;
    // Only direct children appear, each scope record being closed before the next one. For
    // children A and B with vars the order is B, head of B, upscope of B, tail of B, then the same
    // for A.
    const std::vector<size_t>& kids = g.levels[level].kids;
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) {
        out.push_back(g.levels[*k].scope);
        if (vars)
            if (auto it = g.head_texts.find(*k); it != g.head_texts.end()) Append(out, it->second, true, Names::Own, true);
        out.push_back(g.levels[*k].up);
        if (vars)
            if (auto it = g.tail_texts.find(*k); it != g.tail_texts.end())
                Append(out, it->second, true, Names::Own, false);
    }
    return out;
}

// Partial loads come before the whole walk, whose recorded scope positions feed the var block
// checks, and the link-carrying forms come last because they stay switched on. It returns void
// because the ASSERT macros leave the function with a plain return.
void CheckSeed(uint32_t seed, const qwrtest::TempDir& dir) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator g(seed);
    g.Make();

    Header20 h(2, g.order);
    // A negative minor leaves the version as the header's constructor set it.
    if (g.minor >= 0) h.set_version(2, static_cast<uint8_t>(g.minor));
    h.fixed().set(hdr_fixed::has_extend_close, 1);
    h.flush().set(hdr_flush::scope_partial_load, 1);
    const TreeFormat fmt = TreeFormat::Of(h);
    const PartialLoadTargets at = LinkForPartialLoad(g.trees, fmt);
    // Every header field known in advance is filled in before the File20 is made from h. Later
    // changes have to go through file.header().
    h.extend_close().set(hdr_xclose::ext_off8, at.first_tree_link);
    File20 file(h);
    WrittenTrees written = WriteTrees(file, g.trees);
    // Checks that the writer and the generator agree on the largest idcode among var records
    // before that header field is replaced.
    ASSERT_EQ(written.enc.max_var_idcode, g.max_record_idcode);
    // The members of a field-typed var take the idcodes after its own: the
    // file's largest idcode counts them.
    file.header().flush().set(hdr_flush::max_var_idcode, g.max_idcode);
    if (!g.field_types.empty()) {
        FieldArea area;
        // FieldStream also fills field_cuts, so it has to run before the cuts are copied on the
        // next line.
        area.stream = g.FieldStream();
        area.cuts.assign(g.field_cuts.begin(), g.field_cuts.end());
        AppendFieldArea(file, area);
    }
    const std::string path = dir.file("tree_random" + std::to_string(seed) + ".qwax");
    file.write(path);

    // qwrOpen3 takes a non-const char pointer, so it gets a terminated copy of the path it may
    // write to.
    std::vector<char> p(path.begin(), path.end());
    p.push_back('\0');
    qwrObject* object = qwrObject::qwrOpen3(p.data());
    ASSERT_NE(object, nullptr);
    object->qwrSetIsSaveCurrHier(1);
    ASSERT_EQ(object->qwrDoesQWAXSupportScopePartialLoad(), 1);

    // The tree list: every tree, the last first, a begin-tree record whose
    // link reads the tree's top scopes, and an end-tree record.
    Seen list;
    list.object = object;
    object->qwrSetTreeCBFunc(Record, &list);
    ASSERT_EQ(object->qwrReadScopeTreeOnDemand(), 0);
    std::vector<std::string> want_list;
    // The test decrements an unsigned index before use: three trees are visited as 2, 1, 0, and
    // the loop ends without stepping below zero inside the body.
    for (size_t t = g.trees.size(); t-- > 0;) {
        want_list.push_back(g.levels[g.tops[t]].scope);
        want_list.push_back("4");
    }
    EXPECT_TRUE(list.records == want_list) << Difference(want_list, list.records);
    ASSERT_EQ(list.tree_links.size(), g.trees.size());
    for (size_t i = 0; i < g.trees.size(); ++i)
        EXPECT_EQ(Val(list.tree_links[i]), at.trees[g.trees.size() - 1 - i].top) << "tree link " << i;

    // Levels read alone, in a random order, both forms; a leaf's zero
    // target reads nothing.
    std::vector<size_t> order(g.levels.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A separate generator seeded alike keeps the order repeatable without depending on how many
    // numbers the Generator drew.
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    if (order.size() > 60) order.resize(60);
    for (size_t level : order) {
        const Level& l = g.levels[level];
        const uint64_t target =
            l.scope_index < 0 ? at.trees[l.tree].top : at.trees[l.tree].scope[static_cast<size_t>(l.scope_index)];
        // A target of 0 has to mean exactly that the level has no children.
        ASSERT_EQ(target != 0, !l.kids.empty()) << "level " << level;
        for (bool vars : {true, false}) {
            SCOPED_TRACE("level " + std::to_string(level) + (vars ? " with vars" : " scopes only"));
            Seen r;
            r.object = object;
            r.full_names = true;
            object->qwrSetTreeCBFunc(Record, &r);
            qwaxLogUOff pos = Pos(target);
            EXPECT_EQ(vars ? object->qwrReadScopeVarByLogUOff(&pos, 0) : object->qwrReadScopeByLogUOff(&pos, 0), 0);
            const std::vector<std::string> want = LevelWant(g, level, vars);
            EXPECT_TRUE(r.records == want) << Difference(want, r.records);
            // Every scope it opened was closed again.
            EXPECT_EQ(object->GetScopeLevel(), 0);
        }
        if (testing::Test::HasFailure()) break;
    }

    // The whole walk after the partial loads: nothing of them is left over.
    Seen whole;
    whole.object = object;
    whole.full_names = true;
    // The callback is passed in with this call, unlike the partial loads, which use the one set by
    // qwrSetTreeCBFunc. Trees now come in file order, not last first.
    EXPECT_EQ(object->qwrReadScopeVarTree2(Record, &whole), 0);
    std::vector<std::string> want_whole;
    for (size_t t = 0; t < g.trees.size(); ++t) {
        WholeWalk(g, g.tops[t], want_whole);
        want_whole.push_back("4");
    }
    EXPECT_TRUE(whole.records == want_whole) << Difference(want_whole, whole.records);

    // A stop requested from the callback ends the walk before the next
    // record of the scope stream: the var list being reported is finished.
    // (A request made at the last record finds no record after it and is
    // left for the next walk.)
    std::mt19937 stops(seed);
    for (int i = 0; i < 3 && want_whole.size() > 1; ++i) {
        // The position runs from 1 to one short of the size, so there is still a record after the
        // one at which the stop is asked for.
        const size_t at = std::uniform_int_distribution<size_t>(1, want_whole.size() - 1)(stops);
        SCOPED_TRACE("stop after record " + std::to_string(at));
        // rfind with position 0 tests for a prefix. The quote in "1 '" keeps scope records apart
        // from texts such as "15 '", which begin a record inside a var list.
        auto scope_stream = [](const std::string& r) {
            return r == "4" || r.rfind("0 flags", 0) == 0 || r.rfind("1 '", 0) == 0 || r.rfind("3 flags", 0) == 0;
        };
        // Moves on to the next scope-stream record. For begin-tree, scope, three vars and upscope,
        // a stop after record 3, the first var, gives end = 5, so the two remaining vars are still
        // expected.
        size_t end = at;
        while (end < want_whole.size() && !scope_stream(want_whole[end])) ++end;
        const std::vector<std::string> want(want_whole.begin(), want_whole.begin() + static_cast<long>(end));
        Seen r;
        r.object = object;
        r.full_names = true;
        r.stop_after = at;
        EXPECT_EQ(object->qwrReadScopeVarTree2(Record, &r), 0);
        EXPECT_TRUE(r.records == want) << Difference(want, r.records);
        // The request was taken: the next walk is whole.
        Seen again;
        again.object = object;
        again.full_names = true;
        EXPECT_EQ(object->qwrReadScopeVarTree2(Record, &again), 0);
        EXPECT_TRUE(again.records == want_whole) << Difference(want_whole, again.records);
    }

    // Each scope's var block by its position: its head alone.
    std::vector<size_t> scope_levels;
    for (size_t t = 0; t < g.trees.size(); ++t) {
        // Scope records come in depth-first order.
        std::function<void(size_t)> visit = [&](size_t lv) {
            // Numbers the scopes in the order the whole walk reported them, so entry i here
            // belongs to whole.scope_pos[i].
            for (size_t k : g.levels[lv].kids) {
                scope_levels.push_back(k);
                visit(k);
            }
        };
        visit(g.tops[t]);
    }
    ASSERT_EQ(whole.scope_pos.size(), scope_levels.size());
    for (size_t i = 0; i < scope_levels.size(); ++i) {
        const size_t level = scope_levels[i];
        SCOPED_TRACE("var block of level " + std::to_string(level));
        qwaxLUOff lu{};
        lu.log_u = whole.scope_pos[i];
        // Starts at a value that is neither answer, so a call that leaves it untouched fails the
        // check.
        char empty = 2;
        ASSERT_EQ(object->qwrIsEmptyVarLogUOff(&lu, empty), 0);
        // Uses head_list, not the collected texts: a block holding just hidden vars is not empty
        // although reading it reports nothing.
        EXPECT_EQ(empty, g.levels[level].head_list ? 0 : 1);
        Seen r;
        r.object = object;
        object->qwrSetTreeCBFunc(Record, &r);
        EXPECT_EQ(object->qwrReadVarByLogUOff(&lu), 0);
        std::vector<std::string> want;
        if (auto it = g.head_texts.find(level); it != g.head_texts.end())
            Append(want, it->second, false, Names::Whole, true);
        EXPECT_TRUE(r.records == want) << Difference(want, r.records);
        if (testing::Test::HasFailure()) break;
    }

    // Var facts by idcode, and idcodes that name no var.
    EXPECT_EQ(static_cast<uint32_t>(object->qwrGetMaxVarIdcode()), g.max_idcode);
    // An aliased idcode has one entry here, and the members of field-typed vars have none beyond
    // the first.
    for (const auto& [idcode, layout] : g.layouts) {
        SCOPED_TRACE("idcode " + std::to_string(idcode));
        qwrVarInfo* info = nullptr;
        ASSERT_EQ(object->qwrGetVarInfoByVarIdcode(idcode, info), 0);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->var_type, layout.type);
        EXPECT_EQ(info->bytes_per_bit, layout.bpb);
        EXPECT_EQ(info->lbitnum, layout.l);
        EXPECT_EQ(info->rbitnum, layout.r);
    }
    // The var storage has a slot for every idcode up to the largest one (a
    // largest of 0 counts as 1); beyond it and below 0 there is none.
    const int32_t beyond = static_cast<int32_t>(std::max<uint32_t>(g.max_idcode, 1)) + 1;
    const std::set<int32_t> missing{-1, -1000, INT32_MIN, INT32_MAX, beyond, beyond + 1000};
    for (int32_t idcode : missing) {
        SCOPED_TRACE("missing idcode " + std::to_string(idcode));
        qwrVarInfo* info = nullptr;
        // Idcode 0 belongs to no var here, yet its lookup must succeed because the slot exists.
        // Doing it first means the failing call below gets a pointer that a successful lookup has
        // handled, and must leave it null.
        ASSERT_EQ(object->qwrGetVarInfoByVarIdcode(0, info), 0);
        EXPECT_EQ(object->qwrGetVarInfoByVarIdcode(idcode, info), -1);
        EXPECT_EQ(info, nullptr);
    }
    // The data types of every tree from block 0; the index ends at the
    // block count, and a read from there reports nothing.
    std::vector<std::string> types;
    // Passed by reference: it names the block to start from, and the call moves it to the block
    // count.
    unsigned block = 0;
    EXPECT_EQ(object->qwrHasDataTypeDef(), g.data_types.empty() ? 0 : 1);
    EXPECT_EQ(object->qwrReadDataTypeDefByBlkIdx2(RecordType, &types, block), 0);
    EXPECT_TRUE(types == g.data_types) << Difference(g.data_types, types);
    EXPECT_EQ(block, written.enc.dt_blocks);
    types.clear();
    EXPECT_EQ(object->qwrReadDataTypeDefByBlkIdx2(RecordType, &types, block), 0);
    EXPECT_TRUE(types.empty());

    // The members of each field-typed var by the member call.
    for (const Generator::Typed& t : g.typed) {
        SCOPED_TRACE("members of " + t.name + " #" + std::to_string(t.idcode));
        Seen r;
        r.object = object;
        // The member call also wants a non-const name, so it gets a terminated copy.
        std::vector<char> name(t.name.begin(), t.name.end());
        name.push_back('\0');
        // The same receiver is used with full names off, so the result is compared with the plain
        // texts that Expand collected.
        EXPECT_EQ(object->qwrGetFieldMemberByIdcode(Record, &r, t.idcode, t.ft, name.data(), 0, 0), 0);
        EXPECT_TRUE(r.records == t.members) << Difference(t.members, r.records);
        if (testing::Test::HasFailure()) break;
    }
    // The link-carrying forms, switched on for the rest of the object's
    // life: the tree list gives each tree the position of the tree before
    // (its end-tree record) and of its top scopes; a level gives each child
    // (an SV scope keeps its plain record) with the position of its elder
    // sibling's upscope, 0 for the first child.
    std::vector<std::map<size_t, uint64_t>> up_at(g.trees.size());
    for (size_t t = 0; t < g.trees.size(); ++t) {
        const std::vector<RecordAt>& at_records = written.enc.trees[t].scope_at;
        // Holds the position of every record of this tree's scope stream, counting begin-tree,
        // scope, upscope and end-tree records in the order written.
        size_t next = 1;  // record 0 is the begin-tree record
        std::function<void(size_t)> visit = [&](size_t lv) {
            for (size_t k : g.levels[lv].kids) {
                // Steps over the scope record, lets the recursion step over everything inside, and
                // then next stands at the upscope. For A containing B the records are 0 begin, 1
                // A, 2 B, 3 upscope of B, 4 upscope of A, 5 end, so B maps to 3 and A to 4.
                ++next;
                visit(k);
                up_at[t][k] = at_records.at(next++).pos;
            }
        };
        visit(g.tops[t]);
        // Only the end-tree record may be left over; otherwise the numbering above has slipped
        // against the stream.
        ASSERT_EQ(next + 1, at_records.size());
    }
    EXPECT_EQ(object->qwrSetTreeCallBack_SPL_flow(), 0);
    Seen linked;
    linked.object = object;
    // Set before the first read in this mode, because RecordLinked stores through this pointer and
    // not through its client argument.
    g_linked = &linked;
    object->qwrSetTreeCBFunc(RecordLinked, &linked);
    ASSERT_EQ(object->qwrReadScopeTreeOnDemand(), 0);
    std::vector<std::string> want_linked;
    for (size_t t = g.trees.size(); t-- > 0;) {
        std::ostringstream o;
        // The first tree has no tree before it, so its link is 0. substr(2) turns "0 flags=..."
        // into "flags=...", the part both begin-tree forms have in common.
        o << "0L link=" << std::hex << (t == 0 ? 0 : at.trees[t - 1].end) << " top=" << at.trees[t].top << " "
          << g.levels[g.tops[t]].scope.substr(2);
        want_linked.push_back(o.str());
        want_linked.push_back("4");
    }
    EXPECT_TRUE(linked.records == want_linked) << Difference(want_linked, linked.records);
    // Takes the first 20 levels of the shuffled order, skipping those without children, which
    // report nothing.
    for (size_t n = 0; n < order.size() && n < 20; ++n) {
        const size_t level = order[n];
        const Level& l = g.levels[level];
        if (l.kids.empty()) continue;
        SCOPED_TRACE("linked level " + std::to_string(level));
        const uint64_t target =
            l.scope_index < 0 ? at.trees[l.tree].top : at.trees[l.tree].scope[static_cast<size_t>(l.scope_index)];
        std::vector<std::string> want;
        for (size_t k = l.kids.size(); k-- > 0;) {
            const size_t kid = l.kids[k];
            const std::string& scope = g.levels[kid].scope;
            if (g.levels[kid].sv) {
                want.push_back(scope);
            } else {
                std::ostringstream o;
                o << "1L '" << g.levels[kid].name << "' link=" << std::hex
                  << (k == 0 ? 0 : up_at[l.tree].at(l.kids[k - 1]));
                want.push_back(o.str());
            }
            // linked.full_names is off, so the plain texts are expected and the name form passed
            // here has no effect.
            if (auto it = g.head_texts.find(kid); it != g.head_texts.end())
                Append(want, it->second, false, Names::Whole, true);
            want.push_back(g.levels[kid].up);
            if (auto it = g.tail_texts.find(kid); it != g.tail_texts.end())
                Append(want, it->second, false, Names::Whole, false);
        }
        // The same Seen is kept for all levels, since g_linked points to it; only its records are
        // emptied.
        linked.records.clear();
        qwaxLogUOff pos = Pos(target);
        EXPECT_EQ(object->qwrReadScopeVarByLogUOff(&pos, 0), 0);
        EXPECT_TRUE(linked.records == want) << Difference(want, linked.records);
        if (testing::Test::HasFailure()) break;
    }
    // linked is local to this function, so the global pointer must not outlive it.
    g_linked = nullptr;
    object->qwrClose();
}

}  // namespace

// Every seed in one test: a failure names its seed (QWR_TREE_SEED=n runs
// that one alone, QWR_TREE_SEEDS=n that many from 1).
TEST(TreeRandom, LevelsVarBlocksAndIdcodesReadAsWritten) {
    // One directory serves all seeds; the seed in the file name keeps their files apart.
    qwrtest::TempDir dir;
    const qwrtest::Seeds seeds = qwrtest::SeedsFromEnv("QWR_TREE_SEED", "QWR_TREE_SEEDS", 12);
    for (uint32_t seed = seeds.first; seed < seeds.first + seeds.count; ++seed) {
        CheckSeed(seed, dir);
        // Ends the test at the first seed that fails, so its trace is not buried under those of
        // later seeds.
        if (HasFailure()) return;
    }
}
