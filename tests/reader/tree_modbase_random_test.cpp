// Random module-base files read back against a model: module definitions
// (own and sub-scope names, var infos of predefined types, vectors, field
// enums, structs, unions, tagged unions, records and arrays of them, packed
// bit-vector arrays among them, every direction and field kind),
// instance scopes named by themselves or by their parent's definition,
// plain scopes between them, and module-base var records whose idcodes and
// indexes come in every width and counted form, in random var order and
// byte order, with the field-type and var streams cut into blocks at random
// places. Each file is read with the module-base callbacks off (instances
// as plain scopes, vars as leaves: the whole walk and each var list alone by
// its scope's position, the field enums as data types) and on (instances
// with their definition, enum leaves with their enum, composite
// signals with their member idcodes, each opened level by level through the
// member call, each var list alone against its definition), and its
// definitions are listed and fetched by idcode. SystemC types (C arrays,
// structs, unions, FIFOs of predefined, SC and nested types) are opened
// one level at a time by the member call and printed whole by the SystemC
// member printer. Damaged copies (bytes
// flipped in the field types and var records, streams cut short) must fail
// cleanly.
//
// QWR_TREE_MODBASE_ROUNDS sets how many seeds run (QWR_TREE_MODBASE_SEED the
// first one); QWR_TREE_MODBASE_DAMAGE_ROUNDS how many damaged copies each
// seed of the damage test reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qwaxgen_fieldtype.h"
#include "qwaxgen_mdf.h"
#include "qwrMDFScopeData.h"
#include "reader/tree_reader_util.h"
#include "support/random_dump.h"
#include "support/tree_records.h"
#include "tree/extrainf.h"

namespace {

using namespace qwaxgen;
using readertest::FileReader;

std::string Opt(const char* p) { return qwrtest::Opt(p); }

// Joins n idcodes with commas and no spaces: 4, 5, 9 becomes "4,5,9". With n at 0 the result is
// empty and p is not read.
std::string Ids(const int32_t* p, uint32_t n) {
    std::string out;
    for (uint32_t i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(p[i]);
    return out;
}

// A leaf as reported: an escaped name loses its closing space.
std::string LeafText(std::string name, int32_t id, int32_t l, int32_t r, int type, int dir) {
    // "\e42 " is shown as "\e42". A leaf with a range suffix, such as "\e42 [3:0]", ends in a
    // bracket, so the space inside it stays.
    if (name.size() > 1 && name[0] == '\\' && name.back() == ' ') name.pop_back();
    std::ostringstream o;
    // Both sides of the comparison use this text: Line builds it from the reader's record, the
    // model from its own types. A change of format here needs no second change, but code that cuts
    // the leading "2 " off relies on those two characters.
    o << "2 '" << name << "' #" << id << " [" << l << ":" << r << "] t" << type << " d" << dir;
    return o.str();
}

// Shared by Line and the model, so both sides give the same text: a two-element array of type 256
// on idcodes 7 and 8 reads "170 'a[0:1]' n2 [7,8] ft256 d0 k0 l0".
std::string CompositeText(const std::string& name, const std::vector<int32_t>& ids, int32_t ft, int dir, int kind,
                          int level) {
    return "170 '" + name + "' n" + std::to_string(ids.size()) + " [" + Ids(ids.data(), static_cast<uint32_t>(ids.size())) +
           "] ft" + std::to_string(ft) + " d" + std::to_string(dir) + " k" + std::to_string(kind) + " l" +
           std::to_string(level);
}

// What the callback saw; composite signals keep their facts for the
// member call.
struct Composite {
    std::string name;
    // Copied out of the record, so the list outlives the callback and can be handed back to the
    // member call later.
    std::vector<int32_t> ids;
    int32_t ft;
    int dir, kind, level;
};
// The client object of Line. Line appends and clears nothing, so each read that is compared starts
// with a fresh one.
struct Seen {
    std::vector<std::string> lines;
    std::vector<qwaxLogUOff> pos;   // the var position of every kind-1 and kind-165 scope, in order
    std::vector<uint32_t> defn;     // the definition of every kind-165 scope
    std::vector<Composite> composites;
};

// Turns one reader record into one line of the text the model builds. It returns 1 for each record
// it gets, whatever its kind.
char Line(qwaxTreeCBType type, void* client, void* record) {
    auto& s = *static_cast<Seen*>(client);
    std::ostringstream o;
    switch (type) {
        case QWAX_TCB_BEGIN_TREE:
        // The tree's begin and end leave no line, so the model's walks hold scopes, vars and
        // brackets alone.
        case QWAX_TCB_END_TREE: return 1;
        case QWAX_TCB_SCOPE: {
            const auto* r = static_cast<const qwaxTreeCBDataScope*>(record);
            o << "1 " << Opt(r->name) << " " << Opt(r->second_name) << " t"
              << ((r->flags & QWAX_SCOPE_TYPE_MASK) >> QWAX_SCOPE_TYPE_SHIFT);
            // Kept so that the scope's var list can be read again by itself. Both scope kinds add
            // to pos in walk order, which makes pos[i] belong to the model's lists[i].
            s.pos.push_back(r->var_pos);
            break;
        }
        case QWAX_TCB_MDF_SCOPE: {
            const auto* r = static_cast<const qwaxTreeCBDataScopeWithDefn*>(record);
            o << "165 " << Opt(r->name) << " " << Opt(r->second_name) << " t"
              << ((r->flags & QWAX_SCOPE_TYPE_MASK) >> QWAX_SCOPE_TYPE_SHIFT) << " d" << r->defn_idcode;
            s.pos.push_back(r->var_pos);
            s.defn.push_back(r->defn_idcode);
            break;
        }
        case QWAX_TCB_UPSCOPE: o << "3"; break;
        case QWAX_TCB_VAR: {
            const auto* r = static_cast<const qwaxTreeCBDataVar*>(record);
            // A missing name becomes the text "(null)", because building a std::string from a null
            // pointer is undefined.
            o << LeafText(r->name ? r->name : "(null)", r->idcode, r->lbitnum, r->rbitnum, r->type, r->direction);
            // Shown when set, which matches ExpandOff: there the dt part is added to enum leaves
            // and left off all others.
            if (r->dtidcode != 0) o << " dt" << r->dtidcode;
            break;
        }
        case QWAX_TCB_FIELD_VAR: {
            const auto* f = static_cast<const qwaxTreeCBDataFieldVar*>(record);
            const qwaxTreeCBDataVar* r = &f->var;
            // LeafText starts with "2 ", the kind of a plain var. substr(2) drops it so that 166
            // can stand in its place; ExpandOff makes the same cut for its expected line.
            o << "166 " << LeafText(r->name ? r->name : "(null)", r->idcode, r->lbitnum, r->rbitnum, r->type, r->direction)
                               .substr(2)
              << " dt" << r->dtidcode << " ft" << f->field_id;
            break;
        }
        case QWAX_TCB_ARRAY_BEGIN: {
            const auto* r = static_cast<const qwaxTreeCBDataArrayBegin*>(record);
            o << "13 " << Opt(r->name) << " " << r->size;
            break;
        }
        case QWAX_TCB_STRUCT_BEGIN: {
            const auto* r = static_cast<const qwaxTreeCBDataStructBegin*>(record);
            o << "24 " << Opt(r->name) << " " << r->field_count << " k" << int{r->struct_kind};
            break;
        }
        case QWAX_TCB_RECORD_BEGIN: {
            const auto* r = static_cast<const qwaxTreeCBDataRecordBegin*>(record);
            o << "15 " << Opt(r->name) << " " << r->field_count;
            break;
        }
        case QWAX_TCB_COMPOSITE_VAR: {
            const auto* r = static_cast<const qwaxTreeCBDataCompositeVar*>(record);
            // The number of members comes from the record, so the text shows both the count and
            // the ids and a mismatch in either is seen.
            std::vector<int32_t> ids(r->member_idcodes, r->member_idcodes + r->member_count);
            o << CompositeText(r->name ? r->name : "(null)", ids, r->field_id, r->direction, r->field_kind, r->level);
            // The line above shows a missing name as "(null)", but here it is stored empty, since
            // OpenAll passes this name back to the reader.
            s.composites.push_back({r->name ? r->name : "", ids, r->field_id, r->direction, r->field_kind, r->level});
            break;
        }
        // A kind without a case still leaves its number, so an unexpected record shows up as a
        // difference instead of vanishing. The closing brackets come this way too: the model
        // expects a bare "14", "16" or "25", without " record".
        default: o << static_cast<int>(type) << (record ? " record" : ""); break;
    }
    s.lines.push_back(o.str());
    return 1;
}

// Gives an enum's data-type idcode and literals in order, the text Model::DataTypes builds. Any
// other data type leaves its bare number, which makes the comparison fail if one turns up.
char DataTypeLine(qwaxTreeCBType type, void* client, void* record) {
    std::ostringstream o;
    o << static_cast<int>(type);
    if (type == QWAX_TCB_DT_ENUM) {
        const auto* e = static_cast<const qwaxTreeCBDataEnum*>(record);
        o << " dt" << e->idcode << " n" << e->literal_count;
        for (uint16_t i = 0; i < e->literal_count; ++i) o << " " << Opt(e->literals[i]);
    }
    static_cast<std::vector<std::string>*>(client)->push_back(o.str());
    return 1;
}

// Skips every record but module definitions, since the model lists the definitions alone. The text
// must stay the same as that of ModelDefns.
char DefnLine(qwaxTreeCBType type, void* client, void* record) {
    if (type != QWAX_TCB_FT_MDF_SCOPE_DEFN) return 1;
    const auto* d = static_cast<const qwaxTreeCBDataFieldMDFScope*>(record);
    std::ostringstream o;
    o << "162 #" << d->idcode << " t" << d->type << " " << Opt(d->defn_name) << " [";
    for (uint32_t i = 0; i < d->sub_scope_count; ++i) o << (i ? "," : "") << Opt(d->sub_scope_names[i]);
    o << "]";
    for (uint32_t i = 0; i < d->var_count; ++i) {
        const qwaxMDFVarInfo* v = d->var_infos[i];
        o << " " << Opt(v->name) << ":" << v->field_id << "/" << int{v->direction} << "/" << v->field_kind;
    }
    static_cast<std::vector<std::string>*>(client)->push_back(o.str());
    return 1;
}

// ---- the model ---------------------------------------------------------------------------------

// A user field type: a vector over a single-bit type, a struct-like type
// (struct, union, packed struct or union, record) or an unpacked array.
struct FieldType {
    // The kind says which fields below count: Vector uses base, l and r; Struct uses members and
    // tag_enum; Array uses dims and element; Enum uses base, enum_name and literals. id and
    // flatten hold for all four.
    enum class Kind { Vector, Struct, Array, Enum } kind = Kind::Vector;
    int32_t id = 0;
    // Within a kind the tag decides the expected text: a Struct with tag 23 is shown as a record,
    // one with tag 20 gets a "$tagged" member, and an Array with tag 15 over single bits has a bit
    // vector as its last dimension.
    uint8_t tag = 0;
    int32_t base = 0, l = 0, r = 0;
    std::vector<std::pair<int32_t, std::string>> members;
    int32_t tag_enum = 0;  // a tagged union's tag type
    // Left and right bound of each dimension, outermost first. Either bound may be the larger one,
    // and left may be negative, so sizes are taken as |left - right| + 1.
    std::vector<std::pair<int32_t, int32_t>> dims;
    int32_t element = 0;
    // How many idcodes one var of this type takes. Vectors and enums stay at 1; structs add up
    // their members, arrays multiply.
    uint32_t flatten = 1;
    std::optional<std::string> enum_name;
    std::vector<std::string> literals;
    // A packed array over a single-bit type: its last dimension is the bit
    // vector of each leaf.
    bool bits() const { return kind == Kind::Array && tag == 15 && (element == 0 || element == 1); }
    // The last dimension that has brackets.
    size_t last() const { return bits() ? dims.size() - 2 : dims.size() - 1; }
};

// offsets runs parallel to d.vars. An instance's var records carry offsets[i] plus the leaf number
// as their index, and the reader's own var_offsets are compared with it.
struct Defn {
    MdfDefn d;
    std::vector<uint32_t> offsets;  // first member index of each var
};

// A predefined type of the model: its bit range and whether a module-base
// leaf of it gets the range suffix.
struct Predef {
    // Bounds and suffix rule that ExpandOff applies to a leaf of this type.
    int32_t id, l, r;
    bool suffix;
};
// Part picks from this table, so a new entry also ends up in structs, arrays and definitions. Type
// 8 named "a" is expected as "a[31:0]", types 0 and 1 as plain "a".
constexpr Predef kPredef[] = {{0, 0, 0, false}, {1, 0, 0, false}, {8, 31, 0, true}};

// Returns null for an id that is not in the table. ExpandOff uses the result without a test, which
// holds because Part hands out nothing but ids from this table and from types.
const Predef* PredefOf(int32_t id) {
    for (const Predef& p : kPredef)
        if (p.id == id) return &p;
    return nullptr;
}

// The leaf var type of a predefined type 0, 1 or 8 by field kind.
int LeafType(int kind) {
    // The model draws kinds 0 to 5, so the default stands for kind 2 here.
    switch (kind) {
        case 0: return 4;
        case 1: return 2;
        case 3: return 32;
        case 4:
        case 5: return 33;
        default: return 15;
    }
}

// An instance's var as written: its var info and the idcodes of its leaves.
struct InstVar {
    // Index into the definition's vars; ids holds one idcode per leaf, in member order, as
    // VarRecords wrote them.
    uint32_t info;
    std::vector<int32_t> ids;
};

// Builds a random module-base tree and, in the same pass, the text the reader should report for
// it. Make must run first; FieldStream then goes on drawing from the same generator, so both the
// order of the calls and the number of draws belong to what a seed means.
class Model {
public:
    explicit Model(uint32_t seed) : rng_(seed) {}

    uint32_t order = kHostOrder;
    std::vector<FieldType> types;
    std::vector<Defn> defns;
    Tree tree;
    // The highest idcode given out so far, raised by NextId. Write puts max_id + 1 in the header.
    int32_t max_id = 0;
    std::vector<uint32_t> ft_cuts, var_cuts;
    // Expected walks: callbacks off, callbacks on; per scope (in walk
    // order) its var-list records as read alone (off / on) and, for
    // instances, its definition.
    std::vector<std::string> off, on;
    struct ScopeLists {
        std::vector<std::string> off, on;
        // 0 cannot clash with a real definition, as MakeDefns numbers them from 600 up.
        uint32_t defn = 0;  // 0: a plain scope
    };
    std::vector<ScopeLists> lists;

    // Gives 0 to n - 1. n must not be 0: n - 1 would wrap and the result could be any 32-bit
    // number. How uniform_int_distribution uses the generator is left to the library, so a seed
    // names the same file only with the same standard library.
    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    // True once in one_in draws on average; Chance(1) is true at all times.
    bool Chance(uint32_t one_in) { return Pick(one_in) == 0; }

    // The order of the steps matters. Definitions pick from the types and add up their leaves,
    // conv must be settled before a scope is made because ExpandOff reads it, and instances need
    // the definitions.
    void Make() {
        static const uint32_t kOrders[] = {kHostOrder, kHalfSwapOrder, kReversedOrder};
        order = kOrders[Pick(3)];
        MakeTypes();
        // Each enum turns conv on with a chance of three in four until one has done so. With no
        // enum among the types it stays false and nothing is drawn.
        for (const FieldType& f : types) conv = conv || (f.kind == FieldType::Kind::Enum && !Chance(4));
        MakeDefns();
        TreeBuilder b;
        const int tops = 1 + Pick(3);
        // One top scope in three is plain, the others are instances. Each call appends its lines
        // to off and on as it adds to the builder, so the expected walk follows the file's order.
        for (int i = 0; i < tops; ++i) {
            if (Chance(3)) PlainScope(b, 0);
            else Instance(b, Pick(static_cast<uint32_t>(defns.size())), std::nullopt, 0);
        }
        tree = b.build();
    }

    // Encodes the types and then the definitions. The Chance draws vary the encoding and are not
    // recorded in the model, so the expected text does not depend on them. A second call draws new
    // values and adds to ft_cuts, which is why a model is written once.
    Bytes FieldStream() {
        Bytes out;
        auto put = [&](const Bytes& b) {
            // A cut falls on one of the record's own bytes, its first included, so a block may end
            // in the middle of a record. With 40 bytes before it, a record of 10 bytes gets a cut
            // from 40 to 49.
            if (Chance(3)) ft_cuts.push_back(static_cast<uint32_t>(out.size() + Pick(static_cast<uint32_t>(b.size()))));
            out.insert(out.end(), b.begin(), b.end());
        };
        // The definitions may come before the types they use: the reader
        // computes member offsets as it meets a definition, so they follow.
        for (const FieldType& f : types) {
            switch (f.kind) {
                case FieldType::Kind::Vector:
                    put(FtVector({f.id, Chance(4)}, f.base, static_cast<uint32_t>(f.l), static_cast<uint32_t>(f.r),
                                 order));
                    break;
                case FieldType::Kind::Struct: {
                    std::vector<FtMember> m;
                    for (const auto& [id, name] : f.members) m.push_back(FtMember{id, name, Chance(5)});
                    put(FtStruct(f.tag, {f.id, Chance(4)}, f.flatten, m, order, f.tag_enum));
                    break;
                }
                case FieldType::Kind::Enum: {
                    std::vector<Bytes> values;
                    // The value of literal k is the single byte k; there are at most four
                    // literals.
                    for (size_t k = 0; k < f.literals.size(); ++k) values.push_back(Bytes{static_cast<uint8_t>(k)});
                    put(FtEnum({f.id, Chance(4)}, f.base, f.enum_name, f.literals, values, Conv::Raw, order));
                    break;
                }
                case FieldType::Kind::Array: {
                    std::vector<FtRange> r;
                    for (const auto& [left, right] : f.dims) r.push_back(FtRange{left, right});
                    put(FtUnpackedArray(f.tag, {f.id, Chance(4)}, f.element, r, order));
                    break;
                }
            }
        }
        for (const Defn& d : defns) put(FtMdfDefn(d.d, order));
        std::sort(ft_cuts.begin(), ft_cuts.end());
        ft_cuts.erase(std::unique(ft_cuts.begin(), ft_cuts.end()), ft_cuts.end());
        // A cut at 0, possible when the first record is cut at its first byte, would leave nothing
        // in front of it, so it is dropped.
        if (!ft_cuts.empty() && ft_cuts.front() == 0) ft_cuts.erase(ft_cuts.begin());
        return out;
    }

    // Null means the id is a predefined type, which callers take to be one leaf. The pointer leads
    // into types and holds only while that vector is not changed.
    const FieldType* TypeOf(int32_t id) const {
        for (const FieldType& f : types)
            if (f.id == id) return &f;
        return nullptr;
    }
    // The number of idcodes a var of this type takes; 1 for predefined types, which have no entry
    // in types.
    uint32_t FlattenOf(int32_t id) const {
        const FieldType* f = TypeOf(id);
        return f ? f->flatten : 1;
    }
    // A composite signal: a struct-like type or an array (no vectors here).
    bool IsComposite(int32_t id) const {
        // Vectors, enums and predefined types are single leaves and so not composite. Neither is a
        // packed array over single bits with one dimension, as that dimension is just the leaf's
        // bit range.
        const FieldType* f = TypeOf(id);
        if (f == nullptr || f->kind == FieldType::Kind::Vector || f->kind == FieldType::Kind::Enum) return false;
        return !(f->bits() && f->dims.size() == 1);
    }
    // Stride of array dimension `level`: the leaves under one of its indexes
    // times its span, i.e. the leaves of dimensions level.. of one element.
    uint32_t Stride(const FieldType& f, size_t level) const {
        // For dims [0:2] and [1:0] over an element of 4 leaves, level 1 gives 4 * 2 = 8 and level
        // 0 gives 8 * 3 = 24. The loop starts at last(), so the bit range of a packed bit-vector
        // array is not multiplied in.
        uint32_t h = FlattenOf(f.element);
        for (size_t i = f.last() + 1; i-- > level;) h *= static_cast<uint32_t>(std::abs(f.dims[i].first - f.dims[i].second) + 1);
        return h;
    }

    // Field enums are data types to a client without module-base callbacks
    // when the header counts field enums: each gets a dummy data-type idcode
    // after the file's own (it has none) as its first leaf is read.
    bool conv = false;
    // Field-type id to dummy data-type idcode, filled in the order the enums are first asked for.
    std::map<int32_t, int> dummy;
    // Numbers count from 1 in the order of first use. If the walk meets enum 310 before enum 300,
    // then 310 gets 1 and 300 gets 2, although 300 comes first in the stream.
    int DummyOf(int32_t ft) {
        auto it = dummy.find(ft);
        if (it == dummy.end()) it = dummy.emplace(ft, static_cast<int>(dummy.size()) + 1).first;
        return it->second;
    }
    // The data types the conversion lists: every enum in the stream's order.
    std::vector<std::string> DataTypes() {
        std::vector<std::string> out;
        if (!conv) return out;
        for (const FieldType& f : types) {
            if (f.kind != FieldType::Kind::Enum) continue;
            std::string s = "6 dt" + std::to_string(DummyOf(f.id)) + " n" + std::to_string(f.literals.size());
            for (const std::string& l : f.literals) s += " '" + l + "'";
            out.push_back(s);
        }
        return out;
    }

    // ---- callbacks off: every var as its leaves -------------------------------------------------
    // The leaves of a var, with its struct and array brackets when `on` is
    // false (callbacks off); with callbacks on only vectors, enums and
    // predefined types come here.
    void ExpandOff(int32_t ft, const std::string& name, int dir, int kind, const int32_t*& id,
                   std::vector<std::string>& out, bool on = false) {
        // id is a reference to the caller's pointer: each leaf takes one idcode and moves it on,
        // through all nested calls. The caller must supply FlattenOf(ft) idcodes.
        const FieldType* f = TypeOf(ft);
        if (f == nullptr) {
            const Predef* p = PredefOf(ft);
            const std::string n = p->suffix ? name + "[" + std::to_string(p->l) + ":" + std::to_string(p->r) + "]" : name;
            out.push_back(LeafText(n, *id++, p->l, p->r, LeafType(kind), dir));
            return;
        }
        switch (f->kind) {
            case FieldType::Kind::Vector:
                out.push_back(LeafText(name + "[" + std::to_string(f->l) + ":" + std::to_string(f->r) + "]", *id++,
                                       f->l, f->r, LeafType(kind), dir));
                return;
            case FieldType::Kind::Enum: {
                // Over 66 to 68: one bit, var type 0 (or that of its kind).
                static const int kDt[] = {33, 32, 35};
                // Kinds 0 and 2 give var type 0 for an enum leaf; the others keep their own, such
                // as 32 for kind 3. kDt is indexed by base - 66, so base 67 gives data type 32.
                const int type = kind == 0 || kind == 2 ? 0 : LeafType(kind);
                const std::string leaf = LeafText(name, *id++, 0, 0, type, dir);
                // With callbacks on the enum leaf is a field-var record with its field type;
                // otherwise it is a plain var, whose dt is the dummy number if conv is set and the
                // predefined one if not.
                if (on) out.push_back("166 " + leaf.substr(2) + " dt" + std::to_string(kDt[f->base - 66]) + " ft" +
                                      std::to_string(f->id));
                else if (conv) out.push_back(leaf + " dt" + std::to_string(DummyOf(f->id)));
                else out.push_back(leaf + " dt" + std::to_string(kDt[f->base - 66]));
                return;
            }
            case FieldType::Kind::Struct: {
                const std::string n = std::to_string(f->members.size());
                // Tags 12 and 18 both fall to kind 10. Tags 20 and 23 have their own text below
                // and do not use this value.
                const int sk = f->tag == 13 ? 15 : f->tag == 17 ? 11 : f->tag == 19 ? 16 : 10;
                if (f->tag == 20) {
                    // The tag counts as a member: a tagged union with two members is shown with 3.
                    // Its leaf comes first and takes the first idcode, in line with MakeTypes
                    // counting it before the members.
                    out.push_back("24 '" + name + "' " + std::to_string(f->members.size() + 1) + " k17");
                    ExpandOff(f->tag_enum, "$tagged", dir, kind, id, out);
                } else {
                    out.push_back(f->tag == 23 ? "15 '" + name + "' " + n
                                               : "24 '" + name + "' " + n + " k" + std::to_string(sk));
                }
                // Members are shown by their own names, without the struct's in front. on is not
                // passed down, so everything below a bracket is expanded as with callbacks off.
                for (const auto& [m, s] : f->members) ExpandOff(m, s, dir, kind, id, out);
                out.push_back(f->tag == 23 ? "16" : "25");
                return;
            }
            case FieldType::Kind::Array:
                // A single dimension over bits is one leaf with that range and has no brackets. It
                // must be caught before ArrayOff: last() would compute 1 - 2 for it and wrap.
                if (f->bits() && f->dims.size() == 1) {
                    const auto [l, r] = f->dims[0];
                    out.push_back(LeafText(name + "[" + std::to_string(l) + ":" + std::to_string(r) + "]", *id++, l, r,
                                           LeafType(kind), dir));
                    return;
                }
                ArrayOff(*f, 0, name, dir, kind, id, out);
                return;
        }
    }
    // The leaf of a packed bit-vector array's element i (name: with its
    // index).
    std::string BitsLeaf(const FieldType& f, const std::string& name, int32_t id, int dir, int kind) const {
        // dims.back() is the bit range, and name already ends in the element's index: "a[2]" with
        // a last dimension [3:0] becomes "a[2][3:0]".
        const auto [l, r] = f.dims.back();
        return LeafText(name + "[" + std::to_string(l) + ":" + std::to_string(r) + "]", id, l, r, LeafType(kind), dir);
    }
    void ArrayOff(const FieldType& f, size_t level, const std::string& name, int dir, int kind, const int32_t*& id,
                  std::vector<std::string>& out) {
        // Each dimension has its own bracket, with the outer indexes in the name. For "a" with
        // [0:1] and [2:0] the lines start "13 'a[0:1]' 2", "13 'a[0][2:0]' 3", then the elements
        // a[0][2], a[0][1], a[0][0] and "14".
        const auto [l, r] = f.dims[level];
        out.push_back("13 '" + name + "[" + std::to_string(l) + ":" + std::to_string(r) + "]' " +
                      std::to_string(std::abs(l - r) + 1));
        const int step = l <= r ? 1 : -1;
        // Runs from left to right bound in either direction. The test stands after the body, so
        // both bounds are included and a dimension with l equal to r gives one element.
        for (int32_t i = l;; i += step) {
            const std::string e = name + "[" + std::to_string(i) + "]";
            if (level < f.last()) ArrayOff(f, level + 1, e, dir, kind, id, out);
            else if (f.bits()) out.push_back(BitsLeaf(f, e, *id++, dir, kind));
            else ExpandOff(f.element, e, dir, kind, id, out);
            if (i == r) break;
        }
        out.push_back("14");
    }

    // ---- callbacks on: composite signals ----------------------------------------------------------
    // A var of the instance's var list.
    void VarOn(int32_t ft, const std::string& name, int dir, int kind, const std::vector<int32_t>& ids,
               std::vector<std::string>& out) {
        // A composite var gives one line with all its idcodes, leaving its members to Open.
        // Anything else is a single leaf, expanded with on set so that enums come out as field
        // vars.
        const int32_t* id = ids.data();
        if (!IsComposite(ft)) {
            ExpandOff(ft, name, dir, kind, id, out, true);
            return;
        }
        out.push_back(CompositeText(CompositeName(ft, name, 0), ids, ft, dir, kind, 0));
    }
    std::string CompositeName(int32_t ft, const std::string& name, size_t level) const {
        const FieldType* f = TypeOf(ft);
        if (f->kind != FieldType::Kind::Array) return name;
        // Only the range of the given level is added, as deeper dimensions show when that level is
        // opened. Struct-like types keep their name unchanged.
        return name + "[" + std::to_string(f->dims[level].first) + ":" + std::to_string(f->dims[level].second) + "]";
    }
    // What the member call gives for a composite signal (its name as
    // reported, its idcodes, its level).
    std::vector<std::string> Open(int32_t ft, const std::string& shown, const std::vector<int32_t>& ids, int dir,
                                  int kind, size_t level) {
        std::vector<std::string> out;
        const FieldType* f = TypeOf(ft);
        size_t at = 0;
        // Hands out the next n idcodes in order. The parts taken over one call add up to the
        // signal's whole list, so ids must hold as many as the type and level need.
        auto take = [&](uint32_t n) {
            std::vector<int32_t> part(ids.begin() + static_cast<long>(at), ids.begin() + static_cast<long>(at + n));
            at += n;
            return part;
        };
        // A member or element of type e named n.
        auto member = [&](int32_t e, const std::string& n) {
            // A nested composite starts at level 0 of its own type and gets as many idcodes as
            // that type has leaves.
            if (IsComposite(e)) {
                out.push_back(CompositeText(CompositeName(e, n, 0), take(FlattenOf(e)), e, dir, kind, 0));
            } else {
                // What is left here is a single leaf, so one idcode is enough for ExpandOff.
                const std::vector<int32_t> one = take(1);
                const int32_t* p = one.data();
                ExpandOff(e, n, dir, kind, p, out, true);
            }
        };
        if (f->kind == FieldType::Kind::Struct) {
            // The tag takes the first idcode, before any member, as in ExpandOff.
            if (f->tag == 20) member(f->tag_enum, "$tagged");
            for (const auto& [m, s] : f->members) member(m, s);
            return out;
        }
        // The name as reported ends in the range of the current level. Cutting at the last bracket
        // keeps earlier ones, which may be outer indexes or part of the name: "gen[3][1][2:0]"
        // leaves "gen[3][1]".
        const std::string base = shown.substr(0, shown.rfind('['));
        const auto [l, r] = f->dims[level];
        const int step = l <= r ? 1 : -1;
        for (int32_t i = l;; i += step) {
            const std::string e = base + "[" + std::to_string(i) + "]";
            // Above the last dimension each index is again a composite of the same type, one level
            // deeper. With [0:2] and [1:0] over 4 leaves, level 0 gives three composites of 8
            // idcodes, and each of them gives two elements of 4.
            if (level < f->last()) {
                out.push_back(CompositeText(CompositeName(ft, e, level + 1), take(Stride(*f, level + 1)), ft, dir,
                                            kind, static_cast<int>(level + 1)));
            } else if (f->bits()) {
                out.push_back(BitsLeaf(*f, e, take(1)[0], dir, kind));
            } else {
                member(f->element, e);
            }
            if (i == r) break;
        }
        return out;
    }

private:
    // A name; now and then an escaped one, which ends in a space.
    std::string Name(bool escaped_ok = true) {
        // Some pieces hold brackets or "$", so code that cuts names apart must search from the
        // right end. Names are not unique; results are compared by position, not looked up by
        // name.
        static const char* const kPieces[] = {"clk", "data", "u_core", "gen[3]", "x", "q_0", "$"};
        // Callers pass false for enum names, literals and the vars of plain scopes, so those have
        // no escaped form.
        if (escaped_ok && Chance(12)) return "\\e" + std::to_string(Pick(100)) + " ";
        std::string s;
        const int parts = 1 + Pick(2);
        for (int i = 0; i < parts; ++i)
            s += Chance(4) ? std::string(kPieces[Pick(std::size(kPieces))])
                           : std::string(1, static_cast<char>('a' + Pick(26))) + std::to_string(Pick(100));
        return s;
    }

    // Picks a predefined type half of the time, and whenever there are no types yet. Since it sees
    // just the types already stored, nesting cannot form a cycle and the leaf count of a part is
    // known.
    int32_t Part() {
        if (types.empty() || Chance(2)) return kPredef[Pick(std::size(kPredef))].id;
        return types[Pick(static_cast<uint32_t>(types.size()))].id;
    }

    void MakeTypes() {
        // Up to eight tries; none at all is possible, and then the file uses predefined types
        // alone.
        const int n = Pick(9);
        // Ids start between 256 and 455 and rise by 1 to 3, so the last of eight is at most 476.
        // That keeps them below the definitions, which start at 600.
        int32_t next = 256 + static_cast<int32_t>(Pick(200));
        for (int i = 0; i < n; ++i) {
            FieldType f;
            f.id = next;
            next += 1 + static_cast<int32_t>(Pick(3));
            // Cases 0, 1 and 3 are vector, struct and enum; the default takes the remaining value,
            // 2, for arrays.
            switch (Pick(4)) {
                case 3: {
                    f.kind = FieldType::Kind::Enum;
                    f.tag = 1;
                    // Must stay within 66 to 68, as ExpandOff uses base - 66 as an index into a
                    // table of three.
                    f.base = 66 + static_cast<int32_t>(Pick(3));
                    if (!Chance(4)) f.enum_name = Name(false);
                    const int n = 1 + Pick(4);
                    for (int k = 0; k < n; ++k) f.literals.push_back(Name(false));
                    break;
                }
                case 0:
                    f.kind = FieldType::Kind::Vector;
                    f.tag = 14;
                    f.base = static_cast<int32_t>(Pick(2));
                    f.l = static_cast<int32_t>(Pick(40));
                    f.r = static_cast<int32_t>(Pick(40));
                    break;
                case 1: {
                    static const uint8_t kTags[] = {12, 13, 17, 18, 19, 20, 23};
                    f.kind = FieldType::Kind::Struct;
                    // Tagged unions get an extra draw, since they also need an earlier enum and
                    // would otherwise be rare.
                    f.tag = Chance(4) ? 20 : kTags[Pick(std::size(kTags))];
                    f.flatten = 0;
                    if (f.tag == 20) {
                        // The tag is an enum of the file; one idcode of its own.
                        std::vector<int32_t> enums;
                        for (const FieldType& e : types)
                            if (e.kind == FieldType::Kind::Enum) enums.push_back(e.id);
                        // Without an enum to serve as the tag the type falls back to tag 12, and
                        // flatten stays 0 so that no idcode is counted for a tag.
                        if (enums.empty()) f.tag = 12;
                        else {
                            f.tag_enum = enums[Pick(static_cast<uint32_t>(enums.size()))];
                            f.flatten = 1;
                        }
                    }
                    const int m = 1 + Pick(4);
                    for (int k = 0; k < m; ++k) {
                        f.members.emplace_back(Part(), Name());
                        f.flatten += FlattenOf(f.members.back().first);
                    }
                    break;
                }
                default: {
                    static const uint8_t kTags[] = {11, 15, 16, 22};
                    f.kind = FieldType::Kind::Array;
                    f.tag = kTags[Pick(std::size(kTags))];
                    // Half of the packed arrays get a single-bit element here, so that the
                    // bit-vector form, which has its own rules for leaves and names, comes up
                    // often.
                    f.element = f.tag == 15 && Chance(2) ? static_cast<int32_t>(Pick(2)) : Part();
                    f.flatten = FlattenOf(f.element);
                    const int d = 1 + Pick(3);
                    for (int k = 0; k < d; ++k) {
                        // Left lies between -2 and 4 and right between 0 and 4, so a dimension has
                        // at most seven elements and may run up or down or cross zero.
                        const int32_t left = static_cast<int32_t>(Pick(5)) - (Chance(4) ? 2 : 0);
                        const int32_t right = static_cast<int32_t>(Pick(5));
                        f.dims.emplace_back(left, right);
                        // The bit vector of a packed array over single bits
                        // is one leaf.
                        if (!(f.bits() && k == d - 1)) f.flatten *= static_cast<uint32_t>(std::abs(left - right) + 1);
                    }
                    break;
                }
            }
            // Types of more than 60 leaves are dropped before they are stored, so no later type
            // can refer to them. Their id stays unused, which leaves one more gap in the
            // numbering.
            if (f.flatten > 60) continue;
            types.push_back(f);
        }
    }

    void MakeDefns() {
        // At least one definition must exist, because Make and Instance call Pick with the size of
        // defns.
        const int n = 1 + Pick(4);
        uint32_t next = 600 + Pick(70000);
        for (int i = 0; i < n; ++i) {
            Defn d;
            d.d.idcode = next;
            next += 1 + Pick(5);
            // 0 to 15, the range of the kMap table in Instance.
            d.d.scope_type = static_cast<uint8_t>(Pick(16));
            if (!Chance(5)) d.d.name = Name();
            // This flag, like the width and count codes below, varies the encoding. None of them
            // appears in the text of ModelDefns.
            d.d.wide_id = Chance(5);
            const int subs = Pick(4);
            for (int k = 0; k < subs; ++k) d.d.sub_scopes.push_back(Name());
            const int vars = Pick(6);
            uint32_t at = 0;
            for (int k = 0; k < vars; ++k) {
                MdfVarInfo v;
                v.name = Name();
                v.field_id = Part();
                v.direction = static_cast<uint8_t>(Pick(6));
                v.kind = static_cast<uint8_t>(Pick(6));
                if (Chance(5)) v.width_code = 2;
                d.d.vars.push_back(v);
                // Stored before at is raised, so it is the sum of the leaves of the vars in front:
                // vars of 1, 6 and 1 leaves get offsets 0, 1 and 7.
                d.offsets.push_back(at);
                at += FlattenOf(v.field_id);
            }
            if (Chance(6)) d.d.var_count_code = 1 + Pick(2);
            if (Chance(6)) d.d.sub_count_code = 1 + Pick(2);
            defns.push_back(d);
        }
    }

    int32_t NextId() {
        // Idcodes rise strictly, so none is given out twice. One time in three the step is between
        // 1 and 400 higher, which brings wider numbers into the var records.
        max_id += 1 + (Chance(3) ? static_cast<int32_t>(Pick(400)) : 0);
        return max_id;
    }

    // The records of one var of an instance.
    Bytes VarRecords(const Defn& d, uint32_t info, InstVar& v) {
        // Writes one record per leaf and notes each idcode in v.ids. A var at offset 6 with three
        // leaves gives indexes 6, 7 and 8; the index is what ties a record to its var in the
        // definition, whatever order the vars come in.
        Bytes out;
        const uint32_t n = FlattenOf(d.d.vars[info].field_id);
        for (uint32_t j = 0; j < n; ++j) {
            MdfVar r;
            const int32_t id = NextId();
            v.ids.push_back(id);
            r.idcode = static_cast<uint64_t>(id);
            r.index = d.offsets[info] + j;
            // The short form says "one after the previous record", so it may be used only when
            // that holds and a previous record exists. Half of the time the full form is written
            // anyway, to have both in the files.
            r.next_idcode = have_prev_ && id == prev_id_ + 1 && Chance(2);
            r.next_index = have_prev_ && r.index == prev_index_ + 1 && Chance(2);
            r.mark = Chance(8);
            r.mask2 = Chance(8);
            if (Chance(8)) r.idcode_code = 2;
            const Bytes b = EncodeMdfVar(r, order);
            out.insert(out.end(), b.begin(), b.end());
            // Carried on from var to var, so the first record of the next var in the same run can
            // use the short forms too.
            have_prev_ = true;
            prev_id_ = id;
            prev_index_ = r.index;
        }
        return out;
    }

    // The var list of an instance (or part of it): records of the var
    // infos given, in that order.
    void InstanceVars(TreeBuilder& b, const Defn& d, const std::vector<uint32_t>& infos, ScopeLists& sl) {
        // An empty list adds no run to the tree.
        if (infos.empty()) return;
        Bytes recs;
        for (uint32_t info : infos) {
            InstVar v{info, {}};
            const Bytes r = VarRecords(d, info, v);
            recs.insert(recs.end(), r.begin(), r.end());
            const MdfVarInfo& vi = d.d.vars[info];
            // A copy of the pointer for ExpandOff, which moves it; VarOn gets the whole list and
            // starts from its beginning.
            const int32_t* id = v.ids.data();
            std::vector<std::string> a, c;
            ExpandOff(vi.field_id, vi.name, vi.direction, vi.kind, id, a);
            VarOn(vi.field_id, vi.name, vi.direction, vi.kind, v.ids, c);
            // Each line goes to two places: the walk of the whole tree and the list of this scope,
            // which is read alone later.
            off.insert(off.end(), a.begin(), a.end());
            on.insert(on.end(), c.begin(), c.end());
            sl.off.insert(sl.off.end(), a.begin(), a.end());
            sl.on.insert(sl.on.end(), c.begin(), c.end());
            composite_vars.push_back({vi.field_id, vi.name, vi.direction, vi.kind, v.ids});
        }
        // All the records of the call form one run, one entry in the tree's raws. Damage offsets
        // are counted over these runs.
        b.raw(recs);
    }

public:
    struct CompositeVar {
        int32_t ft;
        std::string name;
        int dir, kind;
        std::vector<int32_t> ids;
    };
    std::vector<CompositeVar> composite_vars;

private:
    std::string ScopeLine(int kind, const std::string& name, const std::optional<std::string>& second, uint32_t t,
                          uint32_t defn) {
        // A missing second name prints as (null) without quotes, the way Opt shows a null pointer
        // in Line. The definition is part of the text for kind 165 alone.
        std::string s = std::to_string(kind) + " '" + name + "' " + (second ? "'" + *second + "'" : "(null)") + " t" +
                        std::to_string(t);
        if (kind == 165) s += " d" + std::to_string(defn);
        return s;
    }

    // di is the definition to use; sub_of, if set, is the index of the parent's definition, whose
    // sub-scope names supply this scope's name. The expected lines are pushed in the order the
    // builder gets the scope, vars and children, so neither can be moved alone.
    void Instance(TreeBuilder& b, uint32_t di, std::optional<uint32_t> sub_of, int depth) {
        const Defn& d = defns[di];
        Scope s;
        std::string name;
        if (sub_of) {
            const Defn& parent = defns[*sub_of];
            s.tag = kTagMdfScope2;
            // The scope stores an index into the parent's names instead of a name. That list must
            // not be empty; the call below for child scopes checks it.
            s.mdf_index = Pick(static_cast<uint32_t>(parent.d.sub_scopes.size()));
            name = parent.d.sub_scopes[s.mdf_index];
        } else {
            s.tag = kTagMdfScope;
            name = Name();
            s.name = name;
        }
        s.mdf_defn = d.d.idcode;
        b.scope(s);
        // With callbacks off the definition's type appears translated by this table, with
        // callbacks on it appears as it is: scope type 3 is expected as t31 on the kind-1 line and
        // as t3 on the kind-165 line.
        static const uint32_t kMap[16] = {0, 0, 0, 31, 7, 3, 2, 1, 32, 16, 23, 22, 24, 20, 21, 16};
        const std::optional<std::string> second =
            d.d.name && !d.d.name->empty() ? d.d.name : std::optional<std::string>{};
        off.push_back(ScopeLine(1, name, second, kMap[d.d.scope_type], 0));
        on.push_back(ScopeLine(165, name, second, d.d.scope_type, d.d.idcode));
        // An index and not a reference, because the child scopes add to lists and may move its
        // elements.
        const size_t me = lists.size();
        lists.push_back({{}, {}, d.d.idcode});
        // The short forms must not refer to a record of another scope, so the first var record
        // here carries its full idcode and index.
        have_prev_ = false;
        // The vars in a random order, some of them after the child scopes.
        std::vector<uint32_t> infos;
        // About one var in six is left out, so an instance does not need a record for each var of
        // its definition.
        for (uint32_t i = 0; i < d.d.vars.size(); ++i)
            if (!Chance(6)) infos.push_back(i);
        std::shuffle(infos.begin(), infos.end(), rng_);
        // In two of three cases all the vars come before the child scopes. Otherwise the split is
        // anywhere from none before to all before.
        const size_t split = Chance(3) ? Pick(static_cast<uint32_t>(infos.size() + 1)) : infos.size();
        {
            ScopeLists sl;
            InstanceVars(b, d, std::vector<uint32_t>(infos.begin(), infos.begin() + static_cast<long>(split)), sl);
            lists[me].off = sl.off;
            lists[me].on = sl.on;
        }
        int kids = 0;
        // Stops the recursion: a scope at depth 4 has no children.
        if (depth < 4) {
            kids = Pick(3);
            for (int k = 0; k < kids; ++k) {
                // If the definition has sub-scope names, two children in three take one of them.
                // The rest are split evenly between instances with their own name and plain
                // scopes.
                if (!d.d.sub_scopes.empty() && !Chance(3)) Instance(b, Pick(static_cast<uint32_t>(defns.size())), di, depth + 1);
                else if (Chance(2)) Instance(b, Pick(static_cast<uint32_t>(defns.size())), std::nullopt, depth + 1);
                else PlainScope(b, depth + 1);
            }
        }
        // The vars after the child scopes belong to this instance again.
        ScopeLists tail;
        // The child scopes have moved the previous idcode and index on, so the short forms start
        // anew here.
        have_prev_ = false;
        InstanceVars(b, d, std::vector<uint32_t>(infos.begin() + static_cast<long>(split), infos.end()), tail);
        // With child scopes in between, the tail counts for the whole walk, where InstanceVars has
        // already put it, but not for the list read alone from the scope's position, which ends at
        // the first child.
        if (kids == 0) {
            // Without a child scope between them the two runs are one var list.
            lists[me].off.insert(lists[me].off.end(), tail.off.begin(), tail.off.end());
            lists[me].on.insert(lists[me].on.end(), tail.on.begin(), tail.on.end());
        }
        b.up();
        off.push_back("3");
        on.push_back("3");
    }

    void PlainScope(TreeBuilder& b, int depth) {
        // Vars here do not come from a definition, so the lines with callbacks off and on are the
        // same. The definition number stays 0, which makes CheckSeed read the list without one.
        const std::string name = Name();
        b.scope(name);
        off.push_back(ScopeLine(1, name, std::nullopt, 0, 0));
        on.push_back(ScopeLine(1, name, std::nullopt, 0, 0));
        const size_t me = lists.size();
        lists.push_back({});
        const int vars = Pick(3);
        for (int i = 0; i < vars; ++i) {
            const std::string vn = Name(false);
            const int32_t id = NextId();
            b.var(vn, kVarWire, static_cast<uint64_t>(id));
            const std::string line = LeafText(vn, id, 0, 0, kVarWire, 0);
            off.push_back(line);
            on.push_back(line);
            lists[me].off.push_back(line);
            lists[me].on.push_back(line);
        }
        if (depth < 4 && Chance(2)) Instance(b, Pick(static_cast<uint32_t>(defns.size())), std::nullopt, depth + 1);
        b.up();
        off.push_back("3");
        on.push_back("3");
    }

    std::mt19937 rng_;
    bool have_prev_ = false;
    // This and prev_index_ describe the last var record written and mean something only while
    // have_prev_ is set.
    int32_t prev_id_ = 0;
    uint32_t prev_index_ = 0;
};

// ---- the file ----------------------------------------------------------------------------------

// Damage applied to a copy of the model's file.
struct Damage {
    // Ignored by Write if it lies past the end of the stream.
    std::optional<size_t> ft_flip;      // a stream byte of the field types (xor with `with`)
    // Counted over all runs as if they were joined: with runs of 10 and 20 bytes, offset 12 is the
    // third byte of the second run.
    std::optional<size_t> raw_flip;     // a byte of the var records (over all record runs)
    std::optional<uint64_t> var_keep;   // keep this much of the var stream
    std::optional<uint64_t> scope_keep;
    std::optional<uint32_t> ft_total;   // field-type block count in the header
    // Must not be 0, as xor with 0 would leave the byte as it was.
    uint8_t with = 0xFF;
};

// Members are destroyed in reverse order, so the reader goes before the directory that holds its
// file. Keep dir declared first.
struct ModbaseFile {
    qwrtest::TempDir dir;
    std::unique_ptr<FileReader> reader;
    qwrObject* obj() { return reader->obj(); }
};

// Takes the model by non-const reference because FieldStream draws from it and adds cuts. For a
// further file of the same seed, make a fresh model.
std::unique_ptr<ModbaseFile> Write(Model& m, uint32_t seed, const Damage& dmg = {}) {
    auto f = std::make_unique<ModbaseFile>();
    Header20 h;
    h.set_order(m.order);
    h.fixed().set(hdr_fixed::has_extend_close, 1);
    h.extend_close().set(hdr_xclose::enable_module_base, 1);
    // Set exactly when the model expects enums as data types; the dummy numbers in its lines
    // depend on it.
    if (m.conv) h.extend_close().set(hdr_xclose::field_type_enum_count, 1);
    File20 file{std::move(h)};
    // A copy, so the block cuts and the damage do not reach the model.
    Tree t = m.tree;
    // Seeded on its own and used before any damage is applied, so a damaged copy has the same
    // block limits as the clean file of that seed. When drawn, a limit lies between 16 and 215.
    std::mt19937 rng(seed);
    if (rng() % 2) t.var_cuts.max_block = 16 + rng() % 200;
    if (rng() % 3 == 0) t.scope_cuts.max_block = 16 + rng() % 200;
    if (dmg.raw_flip) {
        // Finds the run that holds the offset by taking off the length of each run before it. An
        // offset past the last run changes nothing.
        size_t at = *dmg.raw_flip;
        for (Bytes& r : t.raws) {
            if (at < r.size()) {
                r[at] ^= dmg.with;
                break;
            }
            at -= r.size();
        }
    }
    if (dmg.var_keep) t.var_keep = dmg.var_keep;
    if (dmg.scope_keep) t.scope_keep = dmg.scope_keep;
    WriteTrees(file, {t});
    FieldArea area;
    area.stream = m.FieldStream();
    if (dmg.ft_flip && *dmg.ft_flip < area.stream.size()) area.stream[*dmg.ft_flip] ^= dmg.with;
    area.cuts.assign(m.ft_cuts.begin(), m.ft_cuts.end());
    AppendFieldArea(file, area, dmg.ft_total);
    // One more than the highest idcode used.
    file.header().flush().set(hdr_flush::max_var_idcode, static_cast<uint32_t>(m.max_id + 1));
    const std::string path = f->dir.file("mb.qwax");
    file.write(path);
    f->reader = std::make_unique<FileReader>(path);
    return f;
}

// The range from which a raw_flip offset is drawn. It is 0 when no instance has vars, and the
// damage test then leaves the flip out.
size_t RawBytes(const Model& m) {
    size_t n = 0;
    for (const Bytes& r : m.tree.raws) n += r.size();
    return n;
}

// Opens every composite signal of `top` level by level through the member
// call and compares each level with the model (`check` false: only reads).
void OpenAll(qwrObject* obj, Model& m, const std::vector<Composite>& top, bool check) {
    // A stack of signals still to open. Composites found while opening one are added to it, so
    // nested types and deeper dimensions are reached without recursion.
    std::vector<Composite> work = top;
    size_t opened = 0;
    // The limit bounds the work however many composites the answers keep adding, which matters for
    // damaged files.
    while (!work.empty() && opened < 400) {
        Composite c = work.back();
        work.pop_back();
        ++opened;
        Seen s;
        std::vector<int32_t> ids = c.ids;
        // Makes data() point to one readable element. The count passed below is still that of
        // c.ids, so the reader is told 0.
        if (ids.empty()) ids.push_back(0);
        std::string name = c.name;
        const qwaxRC rc = obj->qwrGetFieldMemberByIdcode(Line, &s, ids.data(), c.ft, name.data(),
                                                         static_cast<unsigned char>(c.dir),
                                                         static_cast<qwaxFieldKindType>(c.kind),
                                                         static_cast<int>(c.ids.size()), c.level, 0, 0);
        if (check) {
            SCOPED_TRACE(CompositeText(c.name, c.ids, c.ft, c.dir, c.kind, c.level));
            ASSERT_EQ(rc, 0);
            const std::vector<std::string> want = m.Open(c.ft, c.name, c.ids, c.dir, c.kind, static_cast<size_t>(c.level));
            ASSERT_EQ(s.lines, want) << qwrtest::Difference(want, s.lines);
        }
        work.insert(work.end(), s.composites.begin(), s.composites.end());
    }
}

// The expected counterpart of DefnLine, in the order the definitions were written to the stream.
// Both must keep the same text.
std::vector<std::string> ModelDefns(const Model& m) {
    std::vector<std::string> out;
    for (const Defn& d : m.defns) {
        std::ostringstream o;
        o << "162 #" << d.d.idcode << " t" << int{d.d.scope_type} << " "
          << (d.d.name && !d.d.name->empty() ? "'" + *d.d.name + "'" : "(null)") << " [";
        for (size_t i = 0; i < d.d.sub_scopes.size(); ++i) o << (i ? "," : "") << "'" << d.d.sub_scopes[i] << "'";
        o << "]";
        for (const MdfVarInfo& v : d.d.vars)
            o << " '" << v.name << "':" << v.field_id << "/" << int{v.direction} << "/" << int{v.kind};
        out.push_back(o.str());
    }
    return out;
}

// Checks one seed in a fixed order. All reads with the module-base callbacks off come first,
// because the object is switched over halfway and not switched back.
void CheckSeed(uint32_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QWR_TREE_MODBASE_SEED=" + std::to_string(seed) +
                 " QWR_TREE_MODBASE_ROUNDS=1 runs it alone)");
    Model m(seed);
    m.Make();
    auto f = Write(m, seed);
    ASSERT_EQ(f->reader->openRC, 0);
    qwrObject* obj = f->obj();

    // Callbacks off: the whole walk, then each var list alone.
    Seen off;
    ASSERT_EQ(obj->qwrReadScopeVarTree2(Line, &off), 0);
    ASSERT_EQ(off.lines, m.off) << qwrtest::Difference(m.off, off.lines);
    // Tested before the loop, which uses the same index for the positions and the model's lists.
    ASSERT_EQ(off.pos.size(), m.lists.size());
    for (size_t i = 0; i < m.lists.size(); ++i) {
        SCOPED_TRACE("scope " + std::to_string(i) + " alone");
        Seen one;
        obj->qwrSetTreeCBFunc(Line, &one);
        qwaxLUOff pos{};
        pos.log_u = off.pos[i];
        ASSERT_EQ(obj->qwrReadVarByLogUOff(&pos), 0);
        EXPECT_EQ(one.lines, m.lists[i].off) << qwrtest::Difference(m.lists[i].off, one.lines);
        // Starts as neither 0 nor 1, so a call that returns 0 without setting it fails the
        // comparison below.
        char empty = 9;
        ASSERT_EQ(obj->qwrIsEmptyVarLogUOff(&pos, empty), 0);
        EXPECT_EQ(empty, m.lists[i].off.empty() ? 1 : 0);
    }

    // The field enums as data types.
    std::vector<std::string> dts;
    unsigned idx = 0;
    EXPECT_EQ(obj->qwrReadDataTypeDefByBlkIdx2(DataTypeLine, &dts, idx), 0);
    EXPECT_EQ(dts, m.DataTypes());

    // The definitions: listed in the order of the stream, and by idcode.
    const char saved = qwrDisk::is_qread_mode;
    qwrDisk::is_qread_mode = 1;
    std::vector<std::string> defs;
    EXPECT_EQ(obj->qwrReadFieldTypeDef(DefnLine, &defs), 0);
    qwrDisk::is_qread_mode = saved;
    EXPECT_EQ(defs, ModelDefns(m));
    for (const Defn& d : m.defns) {
        SCOPED_TRACE("definition " + std::to_string(d.d.idcode));
        qwrFieldMDFScopeData* e = nullptr;
        ASSERT_EQ(obj->qwrGetMDFScopeDataByIdcode(static_cast<int>(d.d.idcode), e, 0), 0);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->var_count, d.d.vars.size());
        EXPECT_EQ(e->sub_scope_count, d.d.sub_scopes.size());
        // Offsets rise by at least 1, so the last one equals the count minus 1 only if every var
        // before it is a single leaf. The size of the last var does not matter: 1, 1, 6 leaves
        // give offsets 0, 1, 2 and are flat, while 1, 6, 1 give 0, 1, 7 and are not. A definition
        // without vars is not flat.
        bool flat = !d.offsets.empty() && d.offsets.back() == d.offsets.size() - 1;
        EXPECT_EQ(e->all_flat, flat ? 1 : 0);
        // Bounded by both counts, because the check of var_count above does not end the test when
        // it fails.
        for (size_t i = 0; i < d.offsets.size() && i < e->var_count; ++i) {
            EXPECT_EQ(e->var_offsets[i], d.offsets[i]);
            EXPECT_EQ(Opt(e->var_infos[i]->name), "'" + d.d.vars[i].name + "'");
        }
    }

    // Callbacks on: instances with their definitions, composite signals.
    EXPECT_EQ(obj->qwrCalledBackUsingNewMDF(), 0);
    Seen on;
    ASSERT_EQ(obj->qwrReadScopeVarTree2(Line, &on), 0);
    ASSERT_EQ(on.lines, m.on) << qwrtest::Difference(m.on, on.lines);
    OpenAll(obj, m, on.composites, true);
    ASSERT_EQ(on.pos.size(), m.lists.size());
    for (size_t i = 0; i < m.lists.size(); ++i) {
        SCOPED_TRACE("scope " + std::to_string(i) + " alone, callbacks on");
        Seen one;
        obj->qwrSetTreeCBFunc(Line, &one);
        qwaxLUOff pos{};
        pos.log_u = on.pos[i];
        // The list of an instance is read with its definition's idcode, taken from the model; a
        // plain scope has none and uses the plain call.
        if (m.lists[i].defn != 0) {
            ASSERT_EQ(obj->qwrReadVarByLogUOffWithMDF(&pos, 0, static_cast<int>(m.lists[i].defn)), 0);
        } else {
            ASSERT_EQ(obj->qwrReadVarByLogUOff(&pos), 0);
        }
        EXPECT_EQ(one.lines, m.lists[i].on) << qwrtest::Difference(m.lists[i].on, one.lines);
    }
}

TEST(TreeModbaseRandom, FilesReadBackAsTheModelSays) {
    const uint64_t first = qwrtest::EnvNumber("QWR_TREE_MODBASE_SEED", 1);
    const uint64_t rounds = qwrtest::EnvNumber("QWR_TREE_MODBASE_ROUNDS", 30);
    for (uint64_t s = first; s < first + rounds; ++s) {
        CheckSeed(static_cast<uint32_t>(s));
        // Stops on ASSERT failures, which would probably repeat for other seeds; after a failed
        // EXPECT the next seeds still run.
        if (testing::Test::HasFatalFailure()) return;
    }
}

// Every call on a damaged copy: what it returns is not checked, only that
// it returns (under the sanitizers: without a bad access).
void ReadDamaged(qwrObject* obj) {
    Seen off;
    (void)obj->qwrReadScopeVarTree2(Line, &off);
    // The positions are those the damaged walk itself reported.
    for (const qwaxLogUOff& p : off.pos) {
        Seen one;
        obj->qwrSetTreeCBFunc(Line, &one);
        qwaxLUOff pos{};
        pos.log_u = p;
        (void)obj->qwrReadVarByLogUOff(&pos);
    }
    std::vector<std::string> defs;
    (void)obj->qwrReadFieldTypeDef(DefnLine, &defs);
    (void)obj->qwrCalledBackUsingNewMDF();
    Seen on;
    (void)obj->qwrReadScopeVarTree2(Line, &on);
    // Just fills the parameter: with check false OpenAll does not ask the model, so Make is not
    // needed.
    Model none(0);
    OpenAll(obj, none, on.composites, false);
    for (size_t i = 0; i < on.pos.size(); ++i) {
        Seen one;
        obj->qwrSetTreeCBFunc(Line, &one);
        qwaxLUOff pos{};
        pos.log_u = on.pos[i];
        if (i < on.defn.size()) (void)obj->qwrReadVarByLogUOffWithMDF(&pos, 0, static_cast<int>(on.defn[i]));
        (void)obj->qwrReadVarByLogUOff(&pos);
    }
}

TEST(TreeModbaseRandom, DamagedCopiesFailCleanly) {
    const uint64_t first = qwrtest::EnvNumber("QWR_TREE_MODBASE_SEED", 1);
    const uint64_t seeds = qwrtest::EnvNumber("QWR_TREE_MODBASE_ROUNDS", 8);
    const uint64_t rounds = qwrtest::EnvNumber("QWR_TREE_MODBASE_DAMAGE_ROUNDS", 8);
    for (uint64_t s = first; s < first + seeds; ++s) {
        Model m(static_cast<uint32_t>(s));
        m.Make();
        // This model and each copy below run the same draws, Make and then FieldStream, so the
        // size found here is also that of the copy's stream and an offset below it hits a real
        // byte.
        const size_t ft = m.FieldStream().size();
        m.ft_cuts.clear();
        const size_t raw = RawBytes(m);
        // One generator runs through all rounds of a seed, so a single round can be repeated only
        // by running the ones before it.
        std::mt19937 rng(static_cast<uint32_t>(s) * 7919u);
        for (uint64_t r = 0; r < rounds; ++r) {
            // Made anew for each round, since Write uses up draws and adds cuts. The same seed
            // gives the same file each time, and rounds differ by their damage alone.
            Model copy(static_cast<uint32_t>(s));
            copy.Make();
            Damage d;
            // 1 to 255, so a flip always changes the byte.
            d.with = static_cast<uint8_t>(1 + rng() % 255);
            switch (rng() % 5) {
                case 0: if (ft) d.ft_flip = rng() % ft; break;
                case 1: if (raw) d.raw_flip = rng() % raw; break;
                case 2: d.var_keep = rng() % (raw + 8); break;
                case 3: d.scope_keep = rng() % 64; break;
                default:
                    if (ft) d.ft_flip = rng() % ft;
                    if (raw) d.raw_flip = rng() % raw;
                    break;
            }
            SCOPED_TRACE("seed " + std::to_string(s) + " round " + std::to_string(r));
            // Holds back what the reader prints about the damage.
            qwrtest::CaptureStd quiet;
            auto f = Write(copy, static_cast<uint32_t>(s), d);
            // A file that no longer opens is an accepted result, with nothing left to read.
            if (f->reader->openRC == 0) ReadDamaged(f->obj());
            quiet.Stop();
        }
    }
}

// ---- SystemC members ----------------------------------------------------------------------------

// SystemC types: C arrays, structs and unions of other types, FIFOs, SC
// base and fixed-point types. Their members are other vars, reported as
// SystemC member records, one level at a time.
struct SCType {
    int32_t id = 0;
    uint8_t tag = 0;               // 3, 4, 5, 6, 7, 8
    int32_t base = 0;              // element (3, 8) or base (6, 7)
    uint32_t size = 0;             // array size, maximum count, SC size or word length
    std::vector<std::pair<int32_t, std::string>> members;
    // Idcodes a var of this type takes; SC base and fixed-point types stay at 1.
    uint32_t flatten = 1;
};

// Var records are read as SystemC member records, which carry a field type. The brackets leave
// their bare number, as Expand expects, and a record that came with one would show as a
// difference.
char SCLine(qwaxTreeCBType type, void* client, void* record) {
    std::ostringstream o;
    o << static_cast<int>(type);
    if (type == QWAX_TCB_VAR) {
        const auto* r = static_cast<const qwrSCMemberRecord*>(record);
        o << " " << Opt(r->name) << " #" << r->idcode << " [" << r->lbitnum << ":" << r->rbitnum << "] ft" << r->field_id
          << " t" << int{r->type} << " b" << int{r->bytes_per_bit};
    } else if (record != nullptr) {
        o << " record";
    }
    static_cast<std::vector<std::string>*>(client)->push_back(o.str());
    return 1;
}

class SCModel {
public:
    explicit SCModel(uint32_t seed) : rng_(seed) {}
    uint32_t order = kHostOrder;
    std::vector<SCType> types;

    // Public because the test also draws idcodes and names from it after Make, which ties those to
    // the seed as well.
    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

    void Make() {
        static const uint32_t kOrders[] = {kHostOrder, kHalfSwapOrder, kReversedOrder};
        order = kOrders[Pick(3)];
        const int n = 1 + Pick(10);
        int32_t next = 256 + static_cast<int32_t>(Pick(300));
        for (int i = 0; i < n; ++i) {
            SCType t;
            t.id = next;
            next += 1 + static_cast<int32_t>(Pick(3));
            static const uint8_t kTags[] = {3, 4, 5, 6, 7, 8};
            t.tag = kTags[Pick(std::size(kTags))];
            switch (t.tag) {
                case 3:
                    t.base = Part();
                    t.size = 1 + Pick(5);
                    // An array of 5 over a type of 6 leaves takes 30 idcodes.
                    t.flatten = t.size * FlattenOf(t.base);
                    break;
                case 4:
                case 5: {
                    t.flatten = 0;
                    const int m = 1 + Pick(4);
                    for (int k = 0; k < m; ++k) {
                        t.members.emplace_back(Part(), "m" + std::to_string(Pick(100)));
                        t.flatten += FlattenOf(t.members.back().first);
                    }
                    break;
                }
                case 6:
                case 7:
                    t.base = 8;
                    t.size = 1 + Pick(64);
                    break;
                default:
                    t.base = Part();
                    t.size = Pick(4);
                    // Three idcodes come before the data: Expand reports members at id + 1 and id
                    // + 2 and the first element at id + 3. A FIFO of two single-leaf elements
                    // takes 5.
                    t.flatten = 3 + t.size * FlattenOf(t.base);
                    break;
            }
            // The limit keeps a var of any type within the 200 vars of the test. The first try has
            // at most 6 leaves, so it is kept and types is never empty.
            if (t.flatten > 80) continue;
            types.push_back(t);
        }
    }

    // Writes the types in order, so a type comes after those it uses. It draws nothing, so
    // repeated calls give the same bytes.
    Bytes Stream() const {
        Bytes out;
        for (const SCType& t : types) {
            Bytes b;
            switch (t.tag) {
                case 3: b = FtCArray({t.id}, t.base, t.size, t.flatten, order); break;
                case 4:
                case 5: {
                    std::vector<FtMember> m;
                    for (const auto& [id, name] : t.members) m.push_back(FtMember{id, name});
                    b = FtStruct(t.tag, {t.id}, t.flatten, m, order);
                    break;
                }
                case 6: b = FtScBase({t.id}, t.base, t.size, order); break;
                case 7: b = FtScFix({t.id}, t.base, t.size, std::nullopt, order); break;
                default: b = FtFifo({t.id}, t.base, t.size, t.flatten, order); break;
            }
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }

    const SCType* TypeOf(int32_t id) const {
        for (const SCType& t : types)
            if (t.id == id) return &t;
        return nullptr;
    }
    uint32_t FlattenOf(int32_t id) const {
        const SCType* t = TypeOf(id);
        return t ? t->flatten : 1;
    }

    // The member record of a member of type e.
    std::string Member(const std::string& name, int32_t id, int32_t e) const {
        int32_t l = 0, r = 0, b = 0;
        switch (e) {
            case 0: break;
            case 8: l = 31; break;
            case 16: b = 3; break;
            case 31: b = 2; break;
            default: {
                const SCType* t = TypeOf(e);
                // Arrays, SC base and fixed-point types show [size - 1:0], so an array of 5 gives
                // [4:0]. Structs, unions and FIFOs stay at [0:0].
                if (t->tag == 3 || t->tag == 6 || t->tag == 7) l = static_cast<int32_t>(t->size) - 1;
                break;
            }
        }
        std::ostringstream o;
        o << "2 '" << name << "' #" << id << " [" << l << ":" << r << "] ft" << e << " t40 b" << b;
        return o.str();
    }

    // What the member call reports for a var of type t at idcode `id`.
    std::vector<std::string> Expand(const SCType& t, int32_t id, const std::string& name) const {
        // Gives one level: a member that is itself an array or struct appears as a single line,
        // and the next idcode skips all of its leaves.
        std::vector<std::string> out;
        // For a var without a name the member's name stands alone, with no dot in front.
        auto dotted = [&](const std::string& m) { return name.empty() ? m : name + "." + m; };
        switch (t.tag) {
            case 3:
                out.push_back("146");
                for (uint32_t i = 0; i < t.size; ++i) {
                    // Indexes count down while idcodes go up: "v" of size 3 at idcode 10 over a
                    // type of 2 leaves gives v[2] #10, v[1] #12 and v[0] #14. Without a name the
                    // elements have none either.
                    out.push_back(Member(name.empty() ? "" : name + "[" + std::to_string(t.size - 1 - i) + "]", id, t.base));
                    id += static_cast<int32_t>(FlattenOf(t.base));
                }
                out.push_back("147");
                break;
            case 4:
            case 5:
                out.push_back(t.tag == 4 ? "101" : "105");
                for (const auto& [m, n] : t.members) {
                    out.push_back(Member(dotted(n), id, m));
                    id += static_cast<int32_t>(FlattenOf(m));
                }
                out.push_back(t.tag == 4 ? "103" : "107");
                break;
            case 8: {
                out.push_back("148");
                // No member is reported at id itself; the two flags follow it. Unlike an array,
                // the data elements are numbered upward.
                out.push_back(Member(dotted("waiting_for_read"), id + 1, 31));
                out.push_back(Member(dotted("waiting_for_write"), id + 2, 31));
                int32_t at = id + 3;
                for (uint32_t i = 0; i < t.size; ++i) {
                    out.push_back(Member(dotted("data[" + std::to_string(i) + "]"), at, t.base));
                    at += static_cast<int32_t>(FlattenOf(t.base));
                }
                out.push_back("149");
                break;
            }
            default: break;  // SC base and fixed point: no members
        }
        return out;
    }

    // What the SystemC member printer writes for a var of type ft at
    // idcode `id`: each member's line, and below it the members of its own
    // type, one tab deeper.
    std::string Print(int32_t ft, int32_t id, const std::string& name, int depth) const {
        const SCType* t = TypeOf(ft);
        // Predefined, SC base and fixed-point types have no members, so nothing is printed below
        // them. This also ends the recursion.
        if (t == nullptr || t->tag == 6 || t->tag == 7) return "";
        static const std::map<int, std::pair<const char*, const char*>> kTexts = {
            {3, {"=====  Array Var member ====\n", "=====  End array  ====\n"}},
            {4, {"=====  Struct Var member ====\n", "=====  End  struct  ====\n"}},
            {5, {"=====  Union Var member ====\n", "=====  End union  ====\n"}},
            {8, {"=====  FIFO Var member ====\n", "=====  End FIFO  ====\n"}}};
        ++depth;
        const std::string tabs(static_cast<size_t>(depth), '\t');
        std::string out = tabs + kTexts.at(t->tag).first;
        auto member = [&](const std::string& n, int32_t at, int32_t e) {
            const std::string line = Member(n, at, e);  // "2 'n' #at [l:r] fte t40 bB"
            // The range is cut out of Member's text. The search starts at the last " #", behind
            // the name, because the name may hold brackets itself, as in "p256[2]".
            const size_t open = line.find('[', line.rfind(" #")), colon = line.find(':', open),
                         close = line.find(']', open);
            // The text ends in the bytes-per-bit code, one digit from 0 to 3, which picks the
            // unit: type 16 has 3 and prints "8B".
            const int b = line.back() - '0';
            static const char* const kBytes[] = {"1B", "2B", "4B", "8B"};
            out += tabs + "Var: sc_plain " + n + " l:" + line.substr(open + 1, colon - open - 1) +
                   " r:" + line.substr(colon + 1, close - colon - 1) + " QWAX_VD_IMPLICIT " + std::to_string(at) +
                   " " + kBytes[b] + " 0\tfield_Id: " + std::to_string(e) + "\n";
            // The member's own members follow right after its line. depth was raised above, so
            // they stand one tab deeper.
            out += Print(e, at, n, depth);
        };
        auto dotted = [&](const std::string& m) { return name.empty() ? m : name + "." + m; };
        switch (t->tag) {
            case 3:
                for (uint32_t i = 0; i < t->size; ++i) {
                    member(name.empty() ? "" : name + "[" + std::to_string(t->size - 1 - i) + "]", id, t->base);
                    id += static_cast<int32_t>(FlattenOf(t->base));
                }
                break;
            case 4:
            case 5:
                for (const auto& [m, n] : t->members) {
                    member(dotted(n), id, m);
                    id += static_cast<int32_t>(FlattenOf(m));
                }
                break;
            default: {
                member(dotted("waiting_for_read"), id + 1, 31);
                member(dotted("waiting_for_write"), id + 2, 31);
                int32_t at = id + 3;
                for (uint32_t i = 0; i < t->size; ++i) {
                    member(dotted("data[" + std::to_string(i) + "]"), at, t->base);
                    at += static_cast<int32_t>(FlattenOf(t->base));
                }
                break;
            }
        }
        return out + tabs + kTexts.at(t->tag).second;
    }

private:
    int32_t Part() {
        static const int32_t kPre[] = {0, 8, 16};
        // These three must have their own case in Member, which otherwise takes an id for one of
        // the model's types.
        if (types.empty() || Pick(2) == 0) return kPre[Pick(3)];
        return types[Pick(static_cast<uint32_t>(types.size()))].id;
    }
    std::mt19937 rng_;
};

TEST(TreeModbaseRandom, SystemCMembersAsTheModelSays) {
    const uint64_t first = qwrtest::EnvNumber("QWR_TREE_MODBASE_SEED", 1);
    const uint64_t rounds = qwrtest::EnvNumber("QWR_TREE_MODBASE_ROUNDS", 16);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        SCModel m(static_cast<uint32_t>(seed));
        m.Make();
        // Vars 1 to 200 for the members to stand for.
        TreeBuilder b;
        b.scope("top");
        // Idcodes 1 to 200 all exist, so a member's idcode can be resolved as long as it stays in
        // that range.
        for (int i = 1; i <= 200; ++i) b.var("s" + std::to_string(i), kVarWire, static_cast<uint64_t>(i));
        b.up();
        qwrtest::TempDir dir;
        Header20 h;
        h.set_order(m.order);
        File20 file{std::move(h)};
        WriteTrees(file, {b.build()});
        FieldArea area;
        area.stream = m.Stream();
        AppendFieldArea(file, area);
        const std::string path = dir.file("sc.qwax");
        file.write(path);
        FileReader reader(path);
        ASSERT_EQ(reader.openRC, 0);
        qwrObject* obj = reader.obj();
        Seen walk;
        ASSERT_EQ(obj->qwrReadScopeVarTree2(Line, &walk), 0);
        // The member call works on the types as read: the walk met no
        // field-typed var, so they are read here.
        std::vector<std::string> defs;
        ASSERT_EQ(obj->qwrReadFieldTypeDef(DefnLine, &defs), 0);
        for (const SCType& t : m.types) {
            const uint32_t span = t.flatten + 3;
            // Keeps the whole var within 1 to 200: a type of 5 leaves has a span of 8 and starts
            // between 1 and 192. flatten is at most 80, so the argument of Pick stays positive.
            const int32_t id = 1 + static_cast<int32_t>(m.Pick(200 - span));
            // One var in five has no name, for the rules that leave out the dot or the element
            // names.
            std::string name = m.Pick(5) == 0 ? "" : "v" + std::to_string(t.id);
            SCOPED_TRACE("type " + std::to_string(t.id) + " tag " + std::to_string(t.tag) + " at " + std::to_string(id));
            std::vector<std::string> got;
            ASSERT_EQ(obj->qwrGetFieldMemberByIdcode(SCLine, &got, id, t.id, name.data(), 0, 0), 0);
            const std::vector<std::string> want = m.Expand(t, id, name);
            EXPECT_EQ(got, want) << qwrtest::Difference(want, got);
        }
        // The SystemC member printer, every level of a var of each type.
        obj->qwrSetExpandAllVar();
        for (const SCType& t : m.types) {
            // A type has at most 80 leaves, so starting at up to 100 still ends at 179 or below.
            const int32_t id = 1 + static_cast<int32_t>(m.Pick(100));
            std::string name = "p" + std::to_string(t.id);
            SCOPED_TRACE("printed type " + std::to_string(t.id) + " at " + std::to_string(id));
            // The printer gets the field type through extra_inf. sc is a local and must outlive
            // the call that uses rec.
            qwrSCVarExtraInf sc{0, nullptr, t.id};
            qwaxTreeCBDataVar rec{};
            rec.name = name.data();
            rec.type = QWR_VT_SC_PLAIN;
            rec.idcode = id;
            rec.extra_inf = &sc;
            qwrtest::CaptureStd err;
            reader.ExpandAllSCVar(&rec, 0);
            err.Stop();
            // Print raises the depth before it writes, so a start at 0 gives the first level one
            // tab, and a type without members is expected to print nothing.
            EXPECT_EQ(err.err(), m.Print(t.id, id, name, 0));
        }
    }
}

// Damaged SystemC types (a byte of the stream flipped, the stream cut
// short): reading them and opening every type at any idcode returns.
TEST(TreeModbaseRandom, DamagedSystemCTypesFailCleanly) {
    const uint64_t first = qwrtest::EnvNumber("QWR_TREE_MODBASE_SEED", 1);
    const uint64_t seeds = qwrtest::EnvNumber("QWR_TREE_MODBASE_ROUNDS", 8);
    const uint64_t rounds = qwrtest::EnvNumber("QWR_TREE_MODBASE_DAMAGE_ROUNDS", 8);
    for (uint64_t seed = first; seed < first + seeds; ++seed) {
        SCModel m(static_cast<uint32_t>(seed));
        m.Make();
        const Bytes clean = m.Stream();
        // One generator for all rounds of the seed, so a round depends on the ones before it.
        std::mt19937 rng(static_cast<uint32_t>(seed) * 104729u);
        for (uint64_t r = 0; r < rounds; ++r) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(r));
            // A fresh copy for each round, so damage does not add up.
            Bytes stream = clean;
            // A third of the rounds shorten the stream to anything from 0 bytes to its full
            // length; the others change one byte with a non-zero xor. The remainder by the size is
            // valid because the model has at least one type.
            if (rng() % 3 == 0) stream.resize(rng() % (stream.size() + 1));
            else stream[rng() % stream.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
            TreeBuilder b;
            b.scope("top");
            // Just 40 vars, so that the larger types and the idcodes tried below run past the last
            // one.
            for (int i = 1; i <= 40; ++i) b.var("s" + std::to_string(i), kVarWire, static_cast<uint64_t>(i));
            b.up();
            qwrtest::TempDir dir;
            Header20 h;
            h.set_order(m.order);
            File20 file{std::move(h)};
            WriteTrees(file, {b.build()});
            FieldArea area;
            area.stream = stream;
            AppendFieldArea(file, area);
            const std::string path = dir.file("scd.qwax");
            file.write(path);
            qwrtest::CaptureStd quiet;
            FileReader reader(path);
            if (reader.openRC == 0) {
                qwrObject* obj = reader.obj();
                Seen walk;
                (void)obj->qwrReadScopeVarTree2(Line, &walk);
                std::vector<std::string> defs;
                (void)obj->qwrReadFieldTypeDef(DefnLine, &defs);
                // Goes by the types as the model made them, whether or not the damaged stream
                // still holds them. The id after each is tried as well; as ids rise by 1 to 3, it
                // may belong to the next type or to none.
                for (const SCType& t : m.types) {
                    // The first idcode, a random one, and the ones around the end: 40 is the last
                    // var, 41 has none.
                    for (int32_t id : {1, static_cast<int32_t>(1 + rng() % 40), 39, 40, 41}) {
                        std::vector<std::string> got;
                        std::string name = "v";
                        (void)obj->qwrGetFieldMemberByIdcode(SCLine, &got, id, t.id, name.data(), 0, 0);
                        (void)obj->qwrGetFieldMemberByIdcode(SCLine, &got, id, t.id + 1, name.data(), 0, 0);
                    }
                }
            }
            quiet.Stop();
        }
    }
}

}  // namespace
