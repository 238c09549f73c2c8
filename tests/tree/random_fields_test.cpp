// Random field-type trees, SystemC vars over them, TLM FIFO entries and FRD
// pairs, against a plain model of what the writer recorded. Each round draws
// from a seed: the byte order, whether the file carries the extend-close
// header (and the maximum field-type idcode there), 4- or 8-byte FRD entries,
// and a run of user field types, each over the predefined types or the types
// drawn before it: fields, enums and SystemC enums (over every enum base whose
// values can be printed, or over a field resting on one), vectors, packed and
// unpacked arrays of every kind, unpacked structs, records and unions
// (tagged ones too), SystemC C arrays, structs, unions, FIFOs, TLM FIFOs, SC
// base and fixed-point types. Each SystemC-typed var (signal or plain) owns
// a run of idcodes; TLM FIFO entries lie anywhere among the file's vars,
// below the FIFO's own idcode too. Asked and compared:
//  - the element size and enum value type of every type, and the maximum
//    field-type idcode;
//  - the member records of every type, as the member call reports them
//    (and the TLM FIFO's entries from a later counter on);
//  - the default printer's text of every definition and of a whole printed
//    walk with the SystemC vars expanded;
//  - the FRD pairs.
//
// The damaged rounds write the same files with bytes of the field-type stream
// changed, cut or extended, with members and bases pointing forward or back
// at the type itself, and with TLM entries past the last var; every call
// returns (success or failure), none reads outside a buffer (run under ASan)
// or hangs.
//
// QWR_RANDOM_FIELDS_ROUNDS and QWR_RANDOM_FIELDS_DAMAGED_ROUNDS raise the
// rounds; QWR_RANDOM_FIELDS_SEED runs one seed alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qwaxgen_fieldtype.h"
#include "qwaxgen_sidetables.h"
#include "reader/tree_reader_util.h"
#include "reader/treeprint.h"
#include "support/test_support.h"
#include "support/quiet_warnings.h"
#include "support/tree_records.h"
#include "sys/messages.h"

namespace {

using namespace readertest;
using qwaxgen::Bytes;
using qwaxgen::Conv;
using qwaxgen::FtMember;
using qwaxgen::FtRange;
using qwrtest::QuietWarnings;

// ---- the predefined field types, as the format lists them ---------------------------

struct BaseRow {
    // bpb is a code, not a count: 0 to 3 stand for 1, 2, 4 and 8 bytes per bit, and 255 marks a
    // type without a value size. unit is the bytes per element of the range left:right, and
    // value_type is what the reader should answer when asked for the enum value type.
    int bpb, unit, left, right, value_type;
};

// Holds for idcodes 0 to 72 only. The last return gives a row for any other number as well, so
// callers ask Predefined first. A row here feeds the element sizes, the ranges of leaf records and
// the enum value types, so one wrong number shows up in several comparisons.
BaseRow Base(int id) {
    if (id <= 5) return {0, 1, 0, 0, 2};
    switch (id) {
        case 6: return {0, 1, 63, 0, 11};
        case 7: return {0, 1, 63, 0, 15};
        case 8: return {0, 1, 31, 0, 12};
        case 9: return {0, 1, 31, 0, 16};
        case 10:
        case 11: return {0, 1, 31, 0, 2};
        case 12: return {0, 1, 15, 0, 13};
        case 13: return {0, 1, 15, 0, 17};
        case 14: return {0, 1, 7, 0, 18};
        case 15: return {0, 1, 7, 0, 14};
        case 16: return {3, 8, 0, 0, 4};
        case 17: return {2, 4, 0, 0, 0};
        case 18: return {0, 1, 63, 0, 15};
        case 19: return {2, 4, 0, 0, 19};
        case 20: return {0, 1, 0, 0, 19};
        case 21: return {3, 8, 0, 0, 19};
        case 22: return {3, 8, 0, 0, 4};
        case 23: return {3, 8, 0, 0, 7};
        case 24: return {2, 4, 0, 0, 0};
        case 25: return {2, 4, 0, 0, 8};
        case 26: return {1, 2, 0, 0, 5};
        case 27: return {1, 2, 0, 0, 9};
        case 28: return {0, 1, 0, 0, 6};
        case 29:
        case 30: return {0, 1, 0, 0, 10};
        case 31: return {2, 4, 0, 0, 19};
        case 32: return {3, 8, 0, 0, 19};
        case 33: return {2, 4, 0, 0, 19};
        case 34: return {0, -4, 0, 0, 19};
        case 40: return {2, 4, 0, 0, 19};
        case 42:
        case 43:
        case 44:
        case 62:
        case 63:
        case 72: return {255, 0, 0, 0, 19};
        case 45:
        case 50:
        case 60:
        case 61: return {0, 1, 0, 0, 2};
        case 55:
        case 56:
        case 57:
        case 64: return {3, 8, 0, 0, 19};
        case 58:
        case 59:
        case 65: return {2, 4, 0, 0, 19};
        case 66:
        case 67:
        case 68: return {0, 1, 0, 0, 3};
        case 69: return {2, 4, 0, 0, 0};
        case 70: return {3, 8, 0, 0, 7};
        case 71: return {3, 8, 0, 0, 4};
        default: break;
    }
    if ((id >= 35 && id <= 39) || id == 41) return {3, 8, 0, 0, 19};
    return {0, 1, 0, 0, 19};  // 46-49, 51-54
}

bool Predefined(int id) { return id >= 0 && id <= 72; }
// Counts both ends and works in either direction: 7:0 and 0:7 give 8, and 3:3 gives 1. The 64-bit
// parameters keep the subtraction from overflowing when the bounds are 32-bit.
int64_t Span(int64_t l, int64_t r) { return (l > r ? l - r : r - l) + 1; }
// Unit times range: type 8 gives 1 * 32 = 32 and type 16 gives 8 * 1 = 8. The result can be 0, as
// for type 42, or -4, as for type 34, so callers must not take it for a positive byte count.
int PredefinedSize(int id) { return Base(id).unit * static_cast<int>(Span(Base(id).left, Base(id).right)); }
// In a tag 15 array over one of these types the last dimension is not walked; it becomes the bit
// range of one var. DrawType and Expander::Array both test for that and must agree, or the idcodes
// drift apart.
bool SingleBit(int id) { return (id >= 0 && id <= 5) || id == 60; }

// Var type of a leaf by its field type (member kind 2 of a tree walk).
int LeafVarType(int ft, uint16_t& dt) {
    // The data type idcode stays 0 except for type 64, which gives 255, and types 66 to 71, which
    // take theirs from a short table: 69 gives kDt[3], that is 41. User types match none of the
    // tests and come out as var type 4.
    dt = 0;
    if ((ft >= 0 && ft <= 1) || (ft >= 4 && ft <= 9) || (ft >= 12 && ft <= 15)) return 15;
    if (ft == 2 || ft == 3 || ft == 60) return 4;
    if (ft == 10 || ft == 11) return 1;
    if (ft == 16 || ft == 17 || ft == 21) return 3;
    if (ft == 18) return 7;
    if (ft == 19 || ft == 65) return 63;
    if (ft == 20) return 0;
    if (ft == 61) return 20;
    if (ft == 64) {
        dt = 255;
        return 24;
    }
    if (ft >= 66 && ft <= 71) {
        static const uint16_t kDt[] = {33, 32, 35, 41, 45, 42};
        dt = kDt[ft - 66];
        return 0;
    }
    return 4;
}

// ---- the writer's model ---------------------------------------------------------------

// The flatten count of an array whose element is a user type without member
// data (a field or a packed array): the format leaves it unknown.
constexpr uint64_t kUnknown = UINT64_MAX;

// One user field type as written.
struct Ty {
    // The tag picks the branch in DrawType, Encode, Walk and DefinitionText, and with it which of
    // the fields below mean something. The fields down to wide_dim are what goes into the stream;
    // the ones after them are the answers expected from the reader.
    uint8_t tag = 0;
    int32_t id = 0;
    bool wide = false;
    int32_t base = 0;            // base or element type
    std::vector<FtRange> ranges;  // arrays
    std::vector<FtMember> members;
    int32_t tag_enum = 0;         // tag 20
    uint32_t size = 0;            // C array size, FIFO count, SC base size, SC fix word
    std::optional<uint32_t> fix_length;
    uint32_t vleft = 0, vright = 0;  // vector
    std::string name;             // field name
    uint8_t radix = 0;
    bool hidden = false;
    std::optional<std::string> enum_name;
    std::vector<std::string> literals;
    std::vector<Bytes> values;    // host images
    Conv conv = Conv::Raw;
    // Filled with the same count as flat in an undamaged round. It is a field of its own because
    // it is written to the file as stated, so a damaged round can store a false count without
    // touching the model's own.
    uint32_t flatten_written = 0;  // C array, struct, union, FIFO, unpacked structs and unions
    bool wide_dim = false;

    // What the reader keeps of it.
    bool map = false;       // has a map entry
    // For structs, records and unions it is the number of idcodes, not of bytes. It stays -1 for
    // the SystemC types other than the SystemC enum, which have no map entry.
    int64_t elem = -1;      // element size of the entry
    // EnumType and Rests follow this link from type to type until they reach a predefined one.
    // Structs and records point at 62 and unions at 63, which are predefined, so the chain ends
    // there at value type 19.
    int32_t map_base = -1;  // base of the entry
    bool member = false;    // has member data
    uint64_t flat = 1;      // flatten count of the member data (kUnknown: none)
    // Differs from flat when that is unknown: an array of 4 elements over a user field takes 4
    // idcodes, but its flat is kUnknown. Draw spaces the vars by run, while the sums in composites
    // use flat.
    uint64_t run = 1;       // the idcodes a var of the type takes
};

// What was written, and the questions about it that the reader should answer alike. Types are only
// ever appended, through Enter, so a type refers to predefined ones or to earlier ones until a
// damaged round rewires it.
struct Model {
    uint32_t order = qwaxgen::kHostOrder;
    bool extend_close = false;
    uint32_t checkpoint = 68;
    uint32_t max_field = 255;
    bool eight = false;
    std::vector<Ty> types;
    // Maps an idcode to an index in types rather than to a pointer, because types grows while it
    // is being drawn and may move. For the same reason a pointer from Find holds only until the
    // next Enter.
    std::map<int32_t, size_t> by_id;
    // SystemC vars: name, idcode, field type, signal source (empty: plain).
    struct ScVar {
        std::string name;
        int32_t idcode;
        int32_t ft;
        bool signal;
        std::string source;
    };
    std::vector<ScVar> vars;
    int32_t last_idcode = 0;
    std::map<int32_t, std::vector<int32_t>> tlm;  // the last record of each FIFO
    std::map<int32_t, int32_t> frd;               // the first FRD var of each var

    const Ty* Find(int32_t id) const {
        auto it = by_id.find(id);
        return it == by_id.end() ? nullptr : &types[it->second];
    }
    // Null for a predefined type, an unknown idcode, a user field and a packed array of tag 2.
    // Such a type is reported as one leaf by whatever contains it and counts as one idcode.
    const Ty* MemberOf(int32_t id) const {
        const Ty* t = Find(id);
        return t != nullptr && t->member ? t : nullptr;
    }
    // -1 means that the reader has no entry, either because the idcode is unknown or because the
    // type is a SystemC one without a map entry. It is distinct from the -4 that type 34 passes on
    // through fields and arrays.
    int64_t ElemSize(int32_t id) const {
        if (Predefined(id)) return PredefinedSize(id);
        const Ty* t = Find(id);
        return t != nullptr && t->map ? t->elem : -1;
    }
    // Follows the bases down to a predefined type and returns its value type, so a field over type
    // 26 answers 5. Unknown types and types without a map entry answer 19. The step limit ends the
    // loop even if the bases were to form a circle.
    int EnumType(int32_t id) const {
        for (int guard = 0; guard < 1000; ++guard) {
            if (Predefined(id)) return Base(id).value_type;
            const Ty* t = Find(id);
            if (t == nullptr || !t->map || t->map_base == -1) return 19;
            id = t->map_base;
        }
        return 19;
    }
    // The predefined type an idcode rests on, or -1.
    int Rests(int32_t id) const {
        // The same descent as EnumType, but it returns the idcode it ends on. Where EnumType falls
        // back to 19, the answer here is -1, so the caller can tell a missing base from a real
        // one.
        for (int guard = 0; guard < 1000; ++guard) {
            if (Predefined(id)) return id;
            const Ty* t = Find(id);
            if (t == nullptr || !t->map) return -1;
            id = t->map_base;
        }
        return -1;
    }
    // May return kUnknown as it stands. Whoever adds or multiplies counts must have filtered such
    // types out first, as the upper limits on flat in DrawType's predicates do; otherwise the sum
    // would wrap round.
    uint64_t Flat(int32_t id) const {
        const Ty* t = MemberOf(id);
        return t != nullptr ? t->flat : 1;
    }
};

// ---- drawing ----------------------------------------------------------------------------

// Enum bases whose values the printer shows as numbers or logic values, with
// the conversion of their values and whether each byte holds one bit.
struct EnumBase {
    // With bits set, each byte of a value is one bit and may only be 0 or 1. conv tells the
    // encoder how to turn the host image into the file's byte order: whole words, half words or
    // bytes as they are.
    int id;
    Conv conv;
    bool bits;
};
const EnumBase kEnumBases[] = {{0, Conv::Raw, false},  {3, Conv::Raw, false},  {14, Conv::Raw, true},
                               {15, Conv::Raw, true},  {17, Conv::Word, false}, {24, Conv::Word, false},
                               {25, Conv::Word, false}, {26, Conv::Half, false}, {27, Conv::Half, false},
                               {28, Conv::Raw, false},  {29, Conv::Raw, false}, {30, Conv::Raw, false}};

// Null when the base is not in the table, which includes the -1 that Rests returns, so the two can
// be chained without a check in between.
const EnumBase* EnumBaseOf(int id) {
    for (const EnumBase& b : kEnumBases)
        if (b.id == id) return &b;
    return nullptr;
}

std::string Word(std::mt19937_64& rng) {
    static const char* const kWords[] = {"a", "b", "x", "data", "rd", "q0", "val", "n_1", "top", "m"};
    return kWords[rng() % 10] + std::to_string(rng() % 7);
}

int32_t DrawPredefined(std::mt19937_64& rng) { return static_cast<int32_t>(rng() % 73); }

// A type for a member or element: predefined, or one drawn before (keep
// to the ones with `pred`).
template <class Pred>
int32_t DrawRef(std::mt19937_64& rng, const Model& m, Pred pred) {
    // Candidates come only from types already entered, so an undamaged round never refers forward
    // or to itself and each walk ends. With none that fit, or one time in three, a predefined type
    // is taken. The chance is drawn only if there is a candidate, so a changed predicate shifts
    // all later draws of the seed.
    std::vector<int32_t> ok;
    for (const Ty& t : m.types)
        if (pred(t)) ok.push_back(t.id);
    if (ok.empty() || rng() % 3 == 0) return DrawPredefined(rng);
    return ok[rng() % ok.size()];
}

// Each dimension gets 1 to 4 elements, and the budget left is divided by what it took, so the
// product never exceeds max_count. With 16: a first draw of 3 leaves 16 / 3 = 5, a second of 4
// leaves 1, and a third dimension can then only be 1. About half of the ranges run upwards and
// half downwards.
std::vector<FtRange> DrawRanges(std::mt19937_64& rng, int dims, int64_t max_count) {
    std::vector<FtRange> out;
    int64_t left_over = max_count;
    for (int d = 0; d < dims; ++d) {
        const int64_t n = 1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(std::max<int64_t>(1, std::min<int64_t>(4, left_over))));
        left_over = std::max<int64_t>(1, left_over / n);
        FtRange r;
        const int32_t lo = static_cast<int32_t>(rng() % 3 == 0 ? rng() % 300 : rng() % 4);
        if (rng() % 2) {
            r.left = lo;
            r.right = lo + static_cast<int32_t>(n) - 1;
        } else {
            r.left = lo + static_cast<int32_t>(n) - 1;
            r.right = lo;
        }
        out.push_back(r);
    }
    return out;
}

void Enter(Model& m, Ty t) {
    // A branch that left run at 1 gets its flat count here. Arrays set run themselves, because
    // their flat may be unknown, and that marker must not be taken for a number of idcodes.
    if (t.flat != kUnknown && t.run == 1) t.run = t.flat;
    // The index is taken before the push, when the size is still the position the new type will
    // get, and the idcode is read before the type is moved away.
    m.by_id[t.id] = m.types.size();
    m.types.push_back(std::move(t));
}

// Draws one type after the ones in `m`.
Ty DrawType(std::mt19937_64& rng, const Model& m, int32_t id) {
    // Tags 3, 4 and 8 are listed more than once, so SystemC arrays, structs and FIFOs come up more
    // often than the rest. The size in bytes serves as the number of entries because each entry is
    // one byte.
    static const uint8_t kTags[] = {0, 1, 10, 14, 2, 11, 15, 16, 22, 12, 17, 18, 23, 13, 19, 20, 3, 4, 5, 8, 9, 6, 7,
                                    3, 4, 8, 4, 3};
    Ty t;
    t.id = id;
    t.wide = rng() % 4 == 0;
    t.tag = kTags[rng() % sizeof kTags];
    // A type with a size (a map entry) for bases of fields and arrays.
    auto sized = [&](const Ty& o) { return o.map && o.elem >= 0 && o.elem < 4096; };
    // Members of non-SystemC composites: no TLM FIFO (its entries are not
    // the composite's idcodes) and no type without idcodes.
    auto plain_member = [&](const Ty& o) { return o.tag != 9 && o.flat > 0 && o.flat < 64; };
    // Each branch fills both halves of the type: the fields to write and what the reader should
    // make of them. Only types already in m may be consulted, since t is not entered yet and a
    // lookup of its own idcode finds nothing.
    switch (t.tag) {
        case 0: {
            t.base = DrawRef(rng, m, sized);
            t.name = Word(rng);
            t.radix = static_cast<uint8_t>(rng() % 6);
            t.hidden = rng() % 2;
            // A field has a map entry but no member data. That makes it a leaf inside arrays and
            // composites, and a member call on a var of the type is expected to fail.
            t.map = true;
            t.elem = m.ElemSize(t.base);
            t.map_base = t.base;
            break;
        }
        case 1:
        case 10: {
            // Over an enum base, or over a field resting on one.
            std::vector<int32_t> fields;
            // The fields kept here rest on a base from the enum table and have a positive size,
            // since that size becomes the length of each value below.
            for (const Ty& o : m.types)
                if (o.tag == 0 && EnumBaseOf(m.Rests(o.id)) != nullptr && o.elem > 0) fields.push_back(o.id);
            const EnumBase& eb = kEnumBases[rng() % (sizeof kEnumBases / sizeof kEnumBases[0])];
            t.base = !fields.empty() && rng() % 3 == 0 ? fields[rng() % fields.size()] : eb.id;
            // Can be dereferenced without a check: the base is either an entry of the table itself
            // or a field that passed the same lookup just above.
            const EnumBase& b = *EnumBaseOf(m.Rests(t.base));
            if (rng() % 2) t.enum_name = Word(rng);
            const size_t n = rng() % 4;
            const int64_t size = m.ElemSize(t.base);
            for (size_t i = 0; i < n; ++i) {
                t.literals.push_back("L" + std::to_string(i) + Word(rng));
                Bytes v(static_cast<size_t>(size));
                // Keeps the values printable. Bases with bits set get 0 or 1 in each byte, bases 0
                // and 3 get 0 to 3, which print as one of 0, 1, x and z, and the others take any
                // byte. A value is as long as its base is large: 8 bytes for base 14, 4 for 17 and
                // 2 for 26.
                for (auto& byte : v) byte = static_cast<uint8_t>(b.bits ? rng() % 2 : (b.id <= 3 ? rng() % 4 : rng()));
                t.values.push_back(v);
            }
            t.conv = b.conv;
            t.map = true;
            t.elem = size;
            t.map_base = t.base;
            t.member = true;
            // An enum counts as its base; a field base has no count.
            t.flat = t.tag == 10 || Predefined(t.base) ? 1 : kUnknown;
            // Set in both cases. When flat is kUnknown, Enter leaves run alone, so a var of the
            // type still takes one idcode.
            t.run = 1;
            break;
        }
        case 14: {
            t.base = rng() % 2 ? static_cast<int32_t>(rng() % 6) : DrawPredefined(rng);
            // One time in three the bound may go up to 69999, more than 16 bits can hold. The
            // element size stays 1 whatever the bounds are.
            t.vleft = static_cast<uint32_t>(rng() % 3 == 0 ? rng() % 70000 : rng() % 16);
            t.vright = static_cast<uint32_t>(rng() % 4);
            t.map = true;
            t.elem = 1;
            t.map_base = t.base;
            t.member = true;
            t.flat = 1;
            break;
        }
        case 2:
        case 11:
        case 15:
        case 16:
        case 22: {
            // Half of the tag 15 arrays are given a single-bit base on purpose, since the case
            // where the last dimension becomes a bit range would otherwise be rare.
            if (t.tag == 15 && rng() % 2) t.base = rng() % 2 ? 60 : static_cast<int32_t>(rng() % 6);
            else t.base = DrawRef(rng, m, [&](const Ty& o) { return sized(o) && plain_member(o); });
            const int dims = 1 + static_cast<int>(rng() % 3);
            t.ranges = DrawRanges(rng, dims, 16);
            t.wide_dim = t.tag == 2 && rng() % 2;
            // A zero-byte element (-4) keeps the array at zero bytes.
            int64_t elem = m.ElemSize(t.base);
            if (elem != -4)
                for (const FtRange& r : t.ranges) elem *= Span(r.left, r.right);
            t.map = true;
            t.elem = elem;
            t.map_base = t.base;
            // Tag 2 stops with its size. It has no member data, so it counts as one idcode however
            // many elements it has, and a member call on it fails.
            if (t.tag != 2) {
                t.member = true;
                // For single-bit elements the last dimension is left out of the count: [7:0][3:0]
                // over type 0 takes 8 idcodes, not 32, and [7:0] alone takes 1. Over a user type,
                // or with any other tag, all dimensions count.
                const bool bitvec = t.tag == 15 && Predefined(t.base) && SingleBit(t.base);
                uint64_t f = m.Flat(t.base);
                for (size_t d = 0; d < t.ranges.size(); ++d)
                    if (!(bitvec && d + 1 == t.ranges.size())) f *= static_cast<uint64_t>(Span(t.ranges[d].left, t.ranges[d].right));
                t.run = f;
                // A user element without member data, such as a field or a tag 2 array, makes the
                // count unknown, although run still holds the real number. The limits on flat then
                // keep the array out of later composites.
                t.flat = !Predefined(t.base) && m.MemberOf(t.base) == nullptr ? kUnknown : f;
            }
            break;
        }
        case 12:
        case 17:
        case 18:
        case 23:
        case 13:
        case 19:
        case 20: {
            const size_t n = 1 + rng() % 4;
            uint64_t sum = 0;
            for (size_t i = 0; i < n; ++i) {
                FtMember mb;
                mb.idcode = DrawRef(rng, m, plain_member);
                mb.name = Word(rng);
                mb.wide = rng() % 4 == 0;
                // Members take consecutive idcode runs in unions as well as in structs, so the
                // counts are added up and not compared for the largest.
                sum += m.Flat(mb.idcode);
                t.members.push_back(mb);
            }
            if (t.tag == 20) {
                std::vector<int32_t> enums;
                // Only plain enums over a predefined type qualify. Over a user field the expansion
                // of the tag would fail, and with it that of the whole union.
                for (const Ty& o : m.types)
                    if (o.tag == 1 && Predefined(o.base)) enums.push_back(o.id);
                t.tag_enum = !enums.empty() && rng() % 2 ? enums[rng() % enums.size()] : static_cast<int32_t>(rng() % 6);
                // The tag is a var of its own ahead of the members, so a tagged union of two
                // predefined members counts 3.
                sum += 1;
            }
            t.flatten_written = static_cast<uint32_t>(sum);
            t.map = true;
            t.elem = sum;
            t.map_base = (t.tag == 13 || t.tag == 19 || t.tag == 20) ? 63 : 62;
            t.member = true;
            t.flat = sum;
            break;
        }
        case 3: {
            t.base = DrawRef(rng, m, [](const Ty& o) { return o.flat > 0 && o.flat < 32; });
            t.size = 1 + static_cast<uint32_t>(rng() % 5);
            // Size times the element's count: 5 elements of a type that takes 4 idcodes give 20.
            // The limit of 31 on the element keeps nested SystemC types from growing without end.
            // No map entry is made here, so the reader should answer -1 for the element size.
            t.flatten_written = static_cast<uint32_t>(t.size * m.Flat(t.base));
            t.member = true;
            t.flat = t.flatten_written;
            break;
        }
        case 4:
        case 5: {
            const size_t n = 1 + rng() % 4;
            uint64_t sum = 0;
            for (size_t i = 0; i < n; ++i) {
                FtMember mb;
                mb.idcode = DrawRef(rng, m, [](const Ty& o) { return o.flat > 0 && o.flat < 32; });
                mb.name = Word(rng);
                mb.wide = rng() % 4 == 0;
                sum += m.Flat(mb.idcode);
                t.members.push_back(mb);
            }
            t.flatten_written = static_cast<uint32_t>(sum);
            t.member = true;
            t.flat = sum;
            break;
        }
        case 8: {
            t.base = DrawRef(rng, m, [](const Ty& o) { return o.flat > 0 && o.flat < 16; });
            t.size = static_cast<uint32_t>(rng() % 4);
            // Three idcodes come before the data: the FIFO's own and its two waiting flags. With 2
            // elements of a type that takes 4, the count is 3 + 2 * 4 = 11. A size of 0 is drawn
            // too and leaves just the three.
            t.flatten_written = static_cast<uint32_t>(3 + t.size * m.Flat(t.base));
            t.member = true;
            t.flat = t.flatten_written;
            break;
        }
        case 9: {
            t.base = DrawRef(rng, m, [](const Ty& o) { return o.flat > 0 && o.flat < 16; });
            t.member = true;
            // The data entries are not counted, because their idcodes come from the TLM list and
            // lie elsewhere among the vars. plain_member keeps this tag out of arrays and of the
            // composites that are not SystemC ones.
            t.flat = 3;
            break;
        }
        case 6:
        case 7: {
            t.base = DrawPredefined(rng);
            t.size = static_cast<uint32_t>(rng() % 3 == 0 ? rng() % 100000 : 1 + rng() % 64);
            // About a third of the fixed-point types are written without a length. The printer is
            // then expected to show 0.
            if (t.tag == 7 && rng() % 3) t.fix_length = static_cast<uint32_t>(rng() % 40);
            t.member = true;
            t.flat = 1;
            break;
        }
        default: break;
    }
    return t;
}

// Uses the written half of the type only, so Damage can change those fields and encode again. The
// default branch takes the structs, records and unions, SystemC ones included; for tags other than
// 20 the tag enum passed along is still 0.
Bytes Encode(const Ty& t, uint32_t order) {
    const qwaxgen::FtHead h{t.id, t.wide};
    switch (t.tag) {
        case 0: return qwaxgen::FtField(h, t.base, t.name, t.radix, t.hidden, order);
        case 1:
        case 10: return qwaxgen::FtEnum(h, t.base, t.enum_name, t.literals, t.values, t.conv, order, t.tag);
        case 14: return qwaxgen::FtVector(h, t.base, t.vleft, t.vright, order);
        case 2: return qwaxgen::FtPackedArray(h, t.base, t.ranges, order, t.wide_dim);
        case 11:
        case 15:
        case 16:
        case 22: return qwaxgen::FtUnpackedArray(t.tag, h, t.base, t.ranges, order);
        case 3: return qwaxgen::FtCArray(h, t.base, t.size, t.flatten_written, order);
        case 6: return qwaxgen::FtScBase(h, t.base, t.size, order);
        case 7: return qwaxgen::FtScFix(h, t.base, t.size, t.fix_length, order);
        case 8: return qwaxgen::FtFifo(h, t.base, t.size, t.flatten_written, order);
        case 9: return qwaxgen::FtTlmFifo(h, t.base, order);
        default: return qwaxgen::FtStruct(t.tag, h, t.flatten_written, t.members, order, t.tag_enum);
    }
}

// ---- the member records a member call reports -------------------------------------------

// A record as text. A kind-2 record inside a SystemC bracket is a SystemC
// member record; elsewhere it is a var record.
struct Ev {
    // The text is what gets compared with the reader's records. The other fields are filled by the
    // Expander for the Printer, which needs the numbers and not the text; Rec sets only kind and
    // text.
    std::string text;
    // Printer facts of a kind-2 record.
    int kind = 0;
    bool sc = false;
    std::string name;
    int32_t idcode = 0, left = 0, right = 0, ft = 0;
    int bpb = 0;
};

// Used for the reader's records as well as for the model's, so a change in the layout applies to
// both sides. Each side adds its own ending: Rec appends the type it was given, where the Expander
// writes a fixed t40.
std::string SCText(const std::string& name, int32_t id, int32_t l, int32_t r, int32_t ft, int bpb) {
    return "sc " + name + "#" + std::to_string(id) + " [" + std::to_string(l) + ":" + std::to_string(r) + "] ft" +
           std::to_string(ft) + " b" + std::to_string(bpb);
}
std::string VarText(const std::string& name, int32_t id, int32_t l, int32_t r, int type, int bpb, int dt, int isvoid) {
    return "v " + name + "#" + std::to_string(id) + " [" + std::to_string(l) + ":" + std::to_string(r) + "] t" +
           std::to_string(type) + " b" + std::to_string(bpb) + " dt" + std::to_string(dt) + (isvoid ? " void" : "");
}

// These codes, and the matching ends below, are listed again in kSC and in the Printer's tables. A
// new SystemC bracket has to go into all of them, or Rec would read its members as the wrong
// record type.
bool IsSCBegin(int kind) { return kind == 101 || kind == 105 || kind == 146 || kind == 148 || kind == 152; }
bool IsSCEnd(int kind) { return kind == 103 || kind == 107 || kind == 147 || kind == 149 || kind == 153; }

struct Seen2 {
    std::vector<Ev> evs;
    std::vector<bool> stack;  // true: a SystemC bracket
};

// Turns each callback into text. A kind-2 record says nothing about its own layout, so the
// innermost open bracket decides the cast: SystemC member record or var record. A plain struct
// therefore pushes false even inside a SystemC bracket. Names are copied at once into the text.
char Rec(qwaxTreeCBType type, void* client, void* record) {
    auto& s = *static_cast<Seen2*>(client);
    const int k = static_cast<int>(type);
    Ev e;
    e.kind = k;
    if (IsSCBegin(k)) {
        s.stack.push_back(true);
        e.text = std::to_string(k);
    } else if (IsSCEnd(k)) {
        // An end without a begin is tolerated instead of popping an empty stack.
        if (!s.stack.empty()) s.stack.pop_back();
        e.text = std::to_string(k);
    } else if (k == QWAX_TCB_VAR) {
        // With no bracket open at all the record is a var record; an enum or a vector walked on
        // its own comes this way.
        if (!s.stack.empty() && s.stack.back()) {
            const auto* r = static_cast<const qwrSCMemberRecord*>(record);
            e.text = SCText(S(r->name), r->idcode, r->lbitnum, r->rbitnum, r->field_id, r->bytes_per_bit) + " t" +
                     std::to_string(r->type);
        } else {
            const auto* r = static_cast<const qwaxTreeCBDataVar*>(record);
            e.text = VarText(S(r->name), r->idcode, r->lbitnum, r->rbitnum, r->type, r->bytes_per_bit, r->dtidcode,
                             r->is_void_var) + " d" + std::to_string(r->direction);
        }
    } else if (k == QWAX_TCB_ARRAY_BEGIN) {
        const auto* r = static_cast<const qwaxTreeCBDataArrayBegin*>(record);
        s.stack.push_back(false);
        e.text = "13 " + S(r->name) + " " + std::to_string(r->size);
    } else if (k == QWAX_TCB_STRUCT_BEGIN) {
        const auto* r = static_cast<const qwaxTreeCBDataStructBegin*>(record);
        s.stack.push_back(false);
        e.text = "24 " + S(r->name) + " " + std::to_string(r->field_count) + " k" + std::to_string(r->struct_kind);
    } else if (k == QWAX_TCB_RECORD_BEGIN) {
        const auto* r = static_cast<const qwaxTreeCBDataRecordBegin*>(record);
        s.stack.push_back(false);
        e.text = "15 " + S(r->name) + " " + std::to_string(r->field_count);
    } else if (k == QWAX_TCB_ARRAY_END || k == QWAX_TCB_STRUCT_END || k == QWAX_TCB_RECORD_END) {
        if (!s.stack.empty()) s.stack.pop_back();
        e.text = std::to_string(k);
    } else {
        e.text = "other " + std::to_string(k);
    }
    s.evs.push_back(e);
    return 1;
}

// For calls where only the return counts. It looks at neither pointer, so the client data may be
// null.
char Quiet(qwaxTreeCBType, void*, void*) { return 1; }

// The model of the member walk of one type at a running idcode.
struct Expander {
    // Predicts the records of one member call. Members opens a type, Walk goes through it, and
    // SCMember and Leaf add the records; a failure sets failed, and the loops above stop at their
    // next check. Use a new one for each call, since evs and failed are not reset.
    const Model& m;
    int32_t max_idcode;
    std::vector<Ev> evs;
    bool failed = false;
    size_t fail_at = 0;  // the records before the first failure

    void Fail() {
        // Keeps the place of the first failure only. AsReported needs the point where the two
        // lists may begin to differ, and a later failure must not move it.
        if (!failed) fail_at = evs.size();
        failed = true;
    }

    void Leaf(const std::string& name, int32_t id, int32_t ft, bool has_range, int32_t l, int32_t r) {
        int bpb = 0;
        // Without a range of its own, a leaf takes the range and bytes-per-bit code of its
        // predefined type: type 8 gives [31:0] with code 0, type 16 gives [0:0] with code 3. A
        // user type gives [0:0] and code 0. A given range is kept, and the code is then 0 whatever
        // the type is.
        if (!has_range) {
            l = r = 0;
            if (Predefined(ft)) {
                l = Base(ft).left;
                r = Base(ft).right;
                bpb = Base(ft).bpb;
            }
        }
        uint16_t dt = 0;
        const int type = LeafVarType(ft, dt);
        Ev e;
        e.kind = 2;
        e.name = name;
        // An escaped name loses its closing space.
        if (e.name.size() > 1 && e.name[0] == '\\' && e.name.back() == ' ') e.name.pop_back();
        e.idcode = id;
        e.left = l;
        e.right = r;
        e.bpb = bpb;
        e.text = VarText(e.name, id, l, r, type, bpb, dt, ft == 65) + " d0";
        evs.push_back(e);
    }
    bool SCMember(const std::string& name, int32_t id, int32_t ft) {
        // The last var of the tree has the highest idcode, so anything above it has no var to
        // report. TLM entries are the usual way to get there. False tells the caller to stop at
        // once, as the reader does.
        if (id < 0 || id > max_idcode) {
            Fail();
            return false;
        }
        int32_t l = 0, r = 0;
        int bpb = 0;
        if (Predefined(ft)) {
            l = Base(ft).left;
            r = Base(ft).right;
            bpb = Base(ft).bpb;
            // A type without a value size gives its member no var.
            if (bpb > 3) {
                Fail();
                return false;
            }
        } else if (const Ty* t = m.MemberOf(ft); t != nullptr && (t->tag == 3 || t->tag == 6 || t->tag == 7)) {
            // A C array, SC base or fixed-point type shows its size as a range from 0, so size 5
            // gives [4:0]. Other user types, and those without member data, stay at [0:0].
            l = static_cast<int32_t>(t->size) - 1;
        }
        Ev e;
        e.kind = 2;
        e.sc = true;
        e.name = name;
        e.idcode = id;
        e.left = l;
        e.right = r;
        e.ft = ft;
        e.bpb = bpb;
        e.text = SCText(name, id, l, r, ft, bpb) + " t40";
        evs.push_back(e);
        return true;
    }
    void Bracket(std::string text) {
        Ev e;
        e.text = std::move(text);
        // The kind is the number the text starts with: "24 v40 3 k10" gives 24. Bracket texts must
        // therefore begin with their code.
        e.kind = std::atoi(e.text.c_str());
        evs.push_back(e);
    }
    static std::string Dotted(const std::string& parent, const std::string& word) {
        return parent.empty() ? word : parent + "." + word;
    }

    // False when the type has no member data (nothing reported).
    bool Members(int32_t id, int32_t ft, const std::string& name, unsigned& counter) {
        // Returns false only when there is nothing to expand, and the caller then reports a leaf
        // or fails. A walk that breaks off still returns true, so failed must be looked at
        // separately.
        const Ty* t = m.MemberOf(ft);
        if (t == nullptr) return false;
        static const std::map<int, std::pair<int, int>> kSC = {
            {3, {146, 147}}, {4, {101, 103}}, {5, {105, 107}}, {8, {148, 149}}, {9, {152, 153}}};
        const auto sc = kSC.find(t->tag);
        if (sc != kSC.end()) Bracket(std::to_string(sc->second.first));
        Walk(id, *t, name, counter);
        // Emitted even after a failure, because the reader closes its SystemC brackets in that
        // case too. The ends of plain arrays and structs are left out instead.
        if (sc != kSC.end()) Bracket(std::to_string(sc->second.second));
        return true;
    }

    // The idcode comes by value, so the caller moves on by the type's flat count and not by what
    // the walk consumed. The name is the full path so far; SystemC members are appended to it with
    // a dot, while members of plain structs use their bare name.
    void Walk(int32_t id, const Ty& t, const std::string& name, unsigned& counter) {
        switch (t.tag) {
            case 1:
                // A user base is expanded as a type of its own: a field has
                // no members, so the expansion fails.
                if (Predefined(t.base)) Leaf(name, id, t.base, false, 0, 0);
                else if (!Members(id, t.base, name, counter)) Fail();
                return;
            case 3:
                // Idcodes rise while the indexes fall: with 3 elements from idcode 40 over a
                // predefined type, the records are v[2]#40, v[1]#41 and v[0]#42. An empty name
                // stays empty and gets no index.
                for (uint32_t i = 0; i < t.size && !failed; ++i) {
                    if (!SCMember(name.empty() ? "" : name + "[" + std::to_string(t.size - 1 - i) + "]", id, t.base)) return;
                    id += static_cast<int32_t>(m.Flat(t.base));
                }
                return;
            case 4:
            case 5:
                // A SystemC member that is itself a composite is not opened here. One record is
                // reported for it and its whole run is skipped; the Printer opens it later with a
                // member walk of its own.
                for (const FtMember& mb : t.members) {
                    if (!SCMember(Dotted(name, mb.name), id, mb.idcode)) return;
                    id += static_cast<int32_t>(m.Flat(mb.idcode));
                }
                return;
            case 8: {
                // The FIFO's own idcode is not reported. The two flags follow at +1 and +2, and
                // the data starts at +3 and moves on by the count of the element type.
                if (!SCMember(Dotted(name, "waiting_for_read"), id + 1, 31)) return;
                if (!SCMember(Dotted(name, "waiting_for_write"), id + 2, 31)) return;
                int32_t at = id + 3;
                for (uint32_t i = 0; i < t.size; ++i) {
                    if (!SCMember(Dotted(name, "data[" + std::to_string(i) + "]"), at, t.base)) return;
                    at += static_cast<int32_t>(m.Flat(t.base));
                }
                return;
            }
            case 9: {
                // The entries hang on the FIFO's idcode, not on its type, so two vars of one type
                // have lists of their own. A FIFO that is not in the list fails, while one with an
                // empty list reports its three fixed members.
                auto it = m.tlm.find(id);
                if (it == m.tlm.end()) {
                    Fail();
                    return;
                }
                uint32_t from = 0;
                // The counter says how much the caller already has. 0 asks for the fixed members
                // and all entries; 1 leaves out the fixed members, and each step further one more
                // entry, so 3 starts at data[2]. A start past the end reports nothing and is no
                // failure.
                if (counter == 0) {
                    if (!SCMember(Dotted(name, "size"), id + 1, 24) ||
                        !SCMember(Dotted(name, "waiting_for_read"), id + 2, 31) ||
                        !SCMember(Dotted(name, "waiting_for_write"), id + 3, 31))
                        return;
                } else {
                    from = counter - 1;
                }
                for (uint32_t e = from; e < it->second.size(); ++e)
                    if (!SCMember(Dotted(name, "data[" + std::to_string(e) + "]"), it->second[e], t.base)) return;
                // One more than the number of entries: handed back in a later call, it starts just
                // past the last entry seen.
                counter = static_cast<unsigned>(it->second.size() + 1);
                return;
            }
            // These have member data but no members. The call succeeds and reports no member
            // records, unlike a user field, for which it fails.
            case 6:
            case 7:
            case 10: return;
            case 11:
            case 15:
            case 16:
            case 22: Array(t, name, 0, id, counter); return;
            case 14: Leaf(name, id, t.base, true, static_cast<int32_t>(t.vleft), static_cast<int32_t>(t.vright)); return;
            default: {
                // The struct kind by tag: 17 gives 11, 13 gives 15, 19 gives 16 and 20 gives 17,
                // with 10 for tags 12 and 18. Tag 23 is a record and has begin and end codes of
                // its own without a kind.
                const int kind = t.tag == 13 ? 15 : t.tag == 17 ? 11 : t.tag == 19 ? 16 : t.tag == 20 ? 17 : 10;
                const size_t count = t.members.size() + (t.tag == 20 ? 1 : 0);
                Bracket(t.tag == 23 ? "15 " + name + " " + std::to_string(count)
                                    : "24 " + name + " " + std::to_string(count) + " k" + std::to_string(kind));
                if (t.tag == 20) {
                    // If the tag type is an enum, Members turns it into a leaf of the enum's base
                    // type under the name $tagged. A predefined tag type has no member data and is
                    // reported as a leaf directly.
                    if (!Members(id, t.tag_enum, "$tagged", counter)) Leaf("$tagged", id, t.tag_enum, false, 0, 0);
                    id += 1;
                }
                for (const FtMember& mb : t.members) {
                    if (failed) return;
                    // Nested types are opened in place, with the member's bare name. The idcode
                    // moves on by the flat count whether the member was opened or reported as a
                    // leaf, so predefined types and fields move it by 1.
                    if (!Members(id, mb.idcode, mb.name, counter)) Leaf(mb.name, id, mb.idcode, false, 0, 0);
                    id += static_cast<int32_t>(m.Flat(mb.idcode));
                }
                if (!failed) Bracket(t.tag == 23 ? "16" : "25");
                return;
            }
        }
    }

    // One call per dimension. The idcode is a reference shared by all levels, so it runs on from
    // one row to the next with no arithmetic on the indexes. A tag 15 array over type 0 with
    // [1:0][7:0] gives: begin v[1:0] of 2, v[1] with range [7:0] at the first idcode, v[0] with
    // the same range at the next, end.
    void Array(const Ty& t, const std::string& name, size_t level, int32_t& id, unsigned& counter) {
        const size_t k = t.ranges.size();
        const bool bitvec = t.tag == 15 && Predefined(t.base) && SingleBit(t.base);
        // For single-bit elements the walk stops one dimension early, since the last one is the
        // range of the leaves. With a single dimension there is no array to open, and the branch
        // below reports one var with the range in its name as well.
        const size_t last = bitvec && k > 1 ? k - 2 : k - 1;
        const FtRange& d = t.ranges[level];
        const std::string bracket = name + "[" + std::to_string(d.left) + ":" + std::to_string(d.right) + "]";
        if (bitvec && k == 1) {
            Leaf(bracket, id, t.base, true, d.left, d.right);
            id += 1;
            return;
        }
        const int64_t n = Span(d.left, d.right);
        Bracket("13 " + bracket + " " + std::to_string(n));
        // Indexes follow the declared direction, so [3:0] is reported from 3 down. The 64-bit
        // index can step past the last element even at the limit of 32 bits.
        const int step = d.left <= d.right ? 1 : -1;
        int64_t index = d.left;
        for (int64_t i = 0; i < n && !failed; ++i, index += step) {
            const std::string nm = name + "[" + std::to_string(index) + "]";
            if (level == last) {
                // An element without member data is a leaf and takes one idcode, be it predefined,
                // a field or a tag 2 array. The others are opened under their indexed name and
                // move the idcode by their count.
                if (m.MemberOf(t.base) == nullptr) {
                    if (bitvec) Leaf(nm, id, t.base, true, t.ranges[k - 1].left, t.ranges[k - 1].right);
                    else Leaf(nm, id, t.base, false, 0, 0);
                    id += 1;
                } else {
                    Members(id, t.base, nm, counter);
                    id += static_cast<int32_t>(m.Flat(t.base));
                }
            } else {
                Array(t, nm, level + 1, id, counter);
            }
        }
        if (!failed) Bracket("14");
    }
};

std::vector<std::string> Texts(const std::vector<Ev>& evs) {
    std::vector<std::string> out;
    for (const Ev& e : evs) out.push_back(e.text);
    return out;
}

// The records a member call reported, for comparison with the model: after
// a failure the expansion stops, every SystemC bracket still gets its end
// and whether the other open brackets get theirs is left open (dropped).
std::vector<std::string> AsReported(const std::vector<Ev>& seen, const Expander& x) {
    std::vector<std::string> out;
    for (size_t i = 0; i < seen.size(); ++i) {
        const int k = seen[i].kind;
        // Up to fail_at both lists must match entirely. From there on just the plain ends are
        // dropped; any other surplus record still shows up as a difference.
        if (x.failed && i >= x.fail_at && (k == QWAX_TCB_ARRAY_END || k == QWAX_TCB_STRUCT_END || k == QWAX_TCB_RECORD_END))
            continue;
        out.push_back(seen[i].text);
    }
    return out;
}

// ---- the printer's texts --------------------------------------------------------------

using qwrtest::Fmt;

// The var type names a member line can show: a bytes-per-bit code (0 to 3,
// or 255 for none) read as a var type.
const char* VarTypeName(int t) {
    static const char* const kNames[] = {"vcd_event", "vcd_integer", "vcd_parameter", "vcd_real"};
    if (t >= 0 && t <= 3) return kNames[t];
    if (t == 255) return "string";
    return "?";
}
const char* BpbName(int b) {
    static const char* const kNames[] = {"1B", "2B", "4B", "8B"};
    return b >= 0 && b <= 3 ? kNames[b] : "XB";
}

// The SystemC member printer's text of a member walk, following every
// SystemC member into its own type as the printer does.
struct Printer {
    const Model& m;
    int32_t max_idcode;
    int depth = 0;
    // The types being expanded right now, outermost first. A type that turns up inside itself is
    // shown as a member but not opened again.
    std::vector<int32_t> expanding;
    std::string out;

    void Tabs() { out.append(static_cast<size_t>(depth), '\t'); }

    // ExpandAllSCVar of a var (or a member) of type ft.
    void Expand(int32_t ft, int32_t id, const std::string& name) {
        for (int32_t e : expanding)
            if (e == ft) return;
        expanding.push_back(ft);
        // A new walk for each member, with the counter at 0 so that a nested TLM FIFO lists all
        // its entries. If the walk fails, the records before the failure and the closing brackets
        // are printed all the same.
        Expander x{m, max_idcode, {}, false};
        unsigned counter = 0;
        if (x.Members(id, ft, name, counter)) Print(x.evs);
        expanding.pop_back();
    }
    void Print(const std::vector<Ev>& evs) {
        static const std::map<int, const char*> kBegin = {{101, "=====  Struct Var member ====\n"},
                                                         {105, "=====  Union Var member ====\n"},
                                                         {146, "=====  Array Var member ====\n"},
                                                         {148, "=====  FIFO Var member ====\n"},
                                                         {152, "=====  TLM FIFO Var member ====\n"}};
        static const std::map<int, const char*> kEnd = {{103, "=====  End  struct  ====\n"},
                                                       {107, "=====  End union  ====\n"},
                                                       {147, "=====  End array  ====\n"},
                                                       {149, "=====  End FIFO  ====\n"},
                                                       {153, "=====  End TLM FIFO  ====\n"}};
        for (const Ev& e : evs) {
            if (auto b = kBegin.find(e.kind); b != kBegin.end()) {
                // The depth goes up before the heading and comes down after the end line, so both
                // stand at the same indentation as the members between them. Plain array and
                // struct brackets are in neither table and leave no text.
                ++depth;
                Tabs();
                out += b->second;
            } else if (auto en = kEnd.find(e.kind); en != kEnd.end()) {
                Tabs();
                out += en->second;
                if (depth > 0) --depth;
            } else if (e.kind == 2 && e.sc) {
                Tabs();
                out += Fmt("Var: sc_plain %s l:%d r:%d QWAX_VD_IMPLICIT %u %s 0", e.name.c_str(), e.left, e.right,
                           static_cast<unsigned>(e.idcode), BpbName(e.bpb));
                // Completes the member line begun just above, which has no line break yet. The
                // member's own type is then expanded below it, one level deeper.
                out += Fmt("\tfield_Id: %d\n", e.ft);
                Expand(e.ft, e.idcode, e.name);
            } else if (e.kind == 2) {
                // A var record read as a SystemC member record: its
                // bytes-per-bit code stands where the var type is.
                Tabs();
                // Adds neither a field id nor a line break, so whatever is printed next continues
                // on the same line. The comparison is exact, so the missing break matters.
                out += Fmt("Var: %s %s l:%d r:%d QWAX_VD_IMPLICIT %u 1B 0", VarTypeName(e.bpb), e.name.c_str(), e.left,
                           e.right, static_cast<unsigned>(e.idcode));
            }
        }
    }
};

// No bounds check: the radix must be 0 to 6, and DrawType draws 0 to 5.
const char* Radix(int r) {
    static const char* const kNames[] = {"QWAX_ATTR_RADIX_NONE",     "QWAX_ATTR_RADIX_BIN", "QWAX_ATTR_RADIX_DEC",
                                         "QWAX_ATTR_RADIX_UNSIGNED", "QWAX_ATTR_RADIX_OCT", "QWAX_ATTR_RADIX_HEX",
                                         "QWAX_ATTR_RADIX_STRING"};
    return kNames[r];
}

// The printed value of an enum literal (the value types the drawn bases give).
std::string EnumValue(int vt, const Bytes& v) {
    // Puts together up to n bytes, lowest first, and stops early if the value is shorter. The
    // casts at the call sites then give the number its width and sign: FF FF read as type 5 prints
    // -1 and as type 9 prints 65535.
    auto le = [&](size_t n) {
        uint64_t x = 0;
        for (size_t i = 0; i < n && i < v.size(); ++i) x |= uint64_t{v[i]} << (8 * i);
        return x;
    };
    switch (vt) {
        case 0: return std::to_string(static_cast<int32_t>(le(4)));
        case 2: return std::string(1, v[0] < 4 ? "01xz"[v[0]] : '?');
        case 5: return std::to_string(static_cast<int16_t>(le(2)));
        case 6: return std::to_string(static_cast<int8_t>(le(1)));
        case 8: return std::to_string(static_cast<uint32_t>(le(4)));
        case 9: return std::to_string(static_cast<uint16_t>(le(2)));
        case 10: return std::to_string(static_cast<uint8_t>(le(1)));
        case 14:
        case 18: {
            // Each byte is one bit, the first being the lowest: 1, 0, 1 and then zeros gives 1 + 4
            // = 5. For type 14 a set last byte is the sign and takes off 2 to the power of the
            // length, so eight ones give 255 - 256 = -1; type 18 prints them as 255.
            int64_t x = 0;
            for (size_t i = 0; i < v.size(); ++i) x += int64_t{v[i]} << i;
            if (vt == 14 && !v.empty() && v.back() != 0) x -= int64_t{v.back()} << v.size();
            return vt == 14 ? std::to_string(static_cast<int8_t>(x)) : std::to_string(static_cast<uint8_t>(x));
        }
        default: return "?";
    }
}

// The member lines shared by structs, records and unions. The idcodes are those written in the
// definition; nested types are not opened here. A tagged union's enum is not among them and is
// printed on a line of its own.
std::string Members(const Ty& t) {
    std::string out = Fmt("\t idcode           = %u\n\t member_count     = %u\n", static_cast<unsigned>(t.id),
                          static_cast<unsigned>(t.members.size()));
    for (size_t i = 0; i < t.members.size(); ++i)
        out += Fmt("\t member_name[%d]       = %s\n\t member_dt[%d]        = %u\n", static_cast<int>(i),
                   t.members[i].name.c_str(), static_cast<int>(i), static_cast<unsigned>(t.members[i].idcode));
    return out;
}

// The default printer's text of one definition.
std::string DefinitionText(const Model& m, const Ty& t) {
    // The texts are compared character by character, including the blanks at the end of some
    // headings and the uneven column widths. They mirror the printer's output and must not be
    // tidied up on their own.
    const std::string idb = Fmt("\t idcode           = %u\n\t base type idcode = %u\n", static_cast<unsigned>(t.id),
                                static_cast<unsigned>(t.base));
    switch (t.tag) {
        case 0:
            return "\t ------     Field type    ------\n" +
                   Fmt("\t idcode           = %u\n\t name             = %s\n\t base type idcode = %u\n",
                       static_cast<unsigned>(t.id), t.name.c_str(), static_cast<unsigned>(t.base)) +
                   Fmt("\t hidden           = %u\n\t radix            = %s\n", t.hidden ? 1u : 0u, Radix(t.radix)) +
                   "\t ------ End of field type ------\n\n";
        case 1:
        case 10: {
            std::string out = "\t -------   Enum data type    ------\n" +
                              Fmt("\t idcode           = %d\n\t base type idcode = %u\n", t.id,
                                  static_cast<unsigned>(t.base));
            out += t.enum_name ? Fmt("\t name             = %s\n", t.enum_name->c_str())
                               : std::string("\t name             = NULL\n");
            out += Fmt("\t literal count    = %u\n", static_cast<unsigned>(t.literals.size()));
            for (size_t i = 0; i < t.literals.size(); ++i) {
                out += Fmt("\t literal[%d]       = %s\n", static_cast<int>(i), t.literals[i].c_str());
                // The value type comes from the enum's base, through a field if there is one, so
                // an enum over a field over type 25 prints unsigned numbers.
                out += Fmt("\t value[%d]        = %s\n", static_cast<int>(i),
                           EnumValue(m.EnumType(t.base), t.values[i]).c_str());
            }
            return out + "\t ------- End of Enum data type ------\n\n";
        }
        case 2:
        case 11:
        case 15:
        case 16:
        case 22: {
            std::string out = t.tag == 15   ? "\t -------- ARRAY data type(PACK) -------        \n"
                              : t.tag == 22 ? "\t -------- ARRAY data type(VHDL) -------        \n"
                                            : "\t -------- ARRAY data type -------        \n";
            out += Fmt("\t idcode               = %d\n\t base type idcode     = %d\n\t dimention            = %d\n", t.id,
                       t.base, static_cast<int>(t.ranges.size()));
            for (size_t i = 0; i < t.ranges.size(); ++i)
                out += Fmt("\t Array[%d]:       lbit = %d, rbit = %d\n", static_cast<int>(i), t.ranges[i].left,
                           t.ranges[i].right);
            return out + "\t --------  END of ARRAY  --------\n\n";
        }
        case 3:
            return "\t ------     C Array type    ------\n" + idb +
                   Fmt("\t array size       = %u\n\t lbit             = %u\n\t rbit             = 0\n", t.size,
                       t.size - 1) +
                   "\t ------ End of C Array type ------\n\n";
        case 4:
        case 12:
        case 18: return "\t ------   Struct type    ------\n" + Members(t) + "\t ------ End of Struct type ------\n\n";
        case 17:
            return "\t ------   Struct type(PACK)    ------\n" + Members(t) + "\t ------ End of Struct type ------\n\n";
        case 23: return "\t ------   Record type    ------\n" + Members(t) + "\t ------ End of Record type ------\n\n";
        case 5:
        case 13:
        case 19: return "\t ------   Union type    ------\n" + Members(t) + "\t ------ End of Union type ------\n\n";
        case 20:
            return "\t ------   Tagged Union type    ------\n" + Members(t) +
                   Fmt("\t enum_field_id    = %u\n", static_cast<unsigned>(t.tag_enum)) +
                   "\t ------ End of Union type ------\n\n";
        case 6:
            return "\t ------     SC Base type    ------\n" + idb + Fmt("\t size             = %u\n", t.size) +
                   "\t ------ End of SC Base type ------\n\n";
        case 7:
            return "\t ------     Fix type    ------\n" + idb +
                   Fmt("\t word             = %u\n\t length           = %u\n", t.size, t.fix_length.value_or(0)) +
                   "\t ------ End of Fix type ------\n\n";
        case 8:
            return "\t ------     FIFO type    ------\n" + idb + Fmt("\t max elem count   = %u\n", t.size) +
                   "\t ------ End of FIFO type ------\n\n";
        case 9: return "\t ------  TLM FIFO type    ------\n" + idb + "\t ------ End of TLM FIFO type ------\n\n";
        case 14:
            return "\t -------- VECTOR data type -------        \n" +
                   Fmt("\t idcode               = %d\n\t base type idcode     = %d\n\t lbit                 = %d\n"
                       "\t rbit                 = %d\n",
                       t.id, t.base, static_cast<int>(t.vleft), static_cast<int>(t.vright)) +
                   "\t --------  END of VECTOR  --------\n\n";
        default: return "";
    }
}

// ---- one round ------------------------------------------------------------------------

struct Round {
    // Everything one seed decides about a file. The model holds the expected answers, and the rest
    // is what goes into the file. The two agree when Draw returns; Damage then breaks that on
    // purpose.
    Model m;
    qwaxgen::Bytes stream;
    std::vector<size_t> cuts;
    std::vector<qwaxgen::TlmRecord> tlm_records;
    std::vector<std::pair<uint32_t, uint32_t>> frd_pairs;
};

// The order of the draws is part of the test: the seed reproduces a round only as long as no draw
// is added, removed or moved. That goes for the helpers called from here as well.
Round Draw(std::mt19937_64& rng) {
    Round r;
    Model& m = r.m;
    static const uint32_t kOrders[] = {qwaxgen::kHostOrder, qwaxgen::kReversedOrder, qwaxgen::kHalfSwapOrder};
    m.order = kOrders[rng() % 3];
    m.extend_close = rng() % 2;
    // Half of the files get a checkpoint from 40 to 69 and half one from 0 to 39. The maximum
    // field idcode is expected back only from 40 on and only with the extend-close header;
    // otherwise the answer is 255.
    m.checkpoint = rng() % 2 ? 40 + static_cast<uint32_t>(rng() % 30) : static_cast<uint32_t>(rng() % 40);
    m.max_field = 256 + static_cast<uint32_t>(rng() % 5000);
    m.eight = rng() % 2;

    int32_t id = 256 + static_cast<int32_t>(rng() % 40);
    if (rng() % 5 == 0) id = 70000 + static_cast<int32_t>(rng() % 1000);  // 4-byte own idcodes
    const size_t n = 3 + rng() % 14;
    for (size_t i = 0; i < n; ++i) {
        Enter(m, DrawType(rng, m, id));
        // Steps of 1 to 3 leave gaps between the idcodes, so a lookup that treats them as
        // consecutive shows up.
        id += 1 + static_cast<int32_t>(rng() % 3);
    }
    for (const Ty& t : m.types) {
        const Bytes b = Encode(t, m.order);
        // An end mark before the last block is skipped (in the last one it
        // ends the stream): each inner one ends its block.
        if (!r.stream.empty() && rng() % 4 == 0) {
            // The low seven bits are random, because the high mark alone has to be recognised. The
            // cut right after it makes the mark the last byte of its block.
            r.stream.push_back(qwaxgen::kFtEndMark | static_cast<uint8_t>(rng() % 128));
            r.cuts.push_back(r.stream.size());
        } else if (!r.stream.empty() && rng() % 4 == 0) {
            // Moves the cut 0 to 3 bytes back from the start of the next type, so a definition can
            // be split between two blocks and the reader must join the pieces.
            r.cuts.push_back(r.stream.size() - rng() % std::min<size_t>(r.stream.size(), 4));
        }
        r.stream.insert(r.stream.end(), b.begin(), b.end());
    }
    // Leaves the cuts in rising order, distinct and above 0, so each one closes a block that holds
    // at least one byte.
    std::sort(r.cuts.begin(), r.cuts.end());
    r.cuts.erase(std::unique(r.cuts.begin(), r.cuts.end()), r.cuts.end());
    r.cuts.erase(std::remove(r.cuts.begin(), r.cuts.end(), size_t{0}), r.cuts.end());

    // Idcodes: TLM entries among 1..39, then one run per SystemC var, then
    // the last var.
    int32_t next = 40;
    for (const Ty& t : m.types) {
        const size_t vars = rng() % 3 == 0 ? 2 : 1;
        for (size_t v = 0; v < vars; ++v) {
            Model::ScVar sv;
            sv.name = "v" + std::to_string(next);
            sv.idcode = next;
            sv.ft = t.id;
            sv.signal = rng() % 2;
            sv.source = sv.signal ? Word(rng) : "";
            m.vars.push_back(sv);
            // Moves past the idcodes the var uses and 4 to 6 more. The margin also covers a TLM
            // FIFO, whose fixed members reach idcode + 3. The cap at 4096 bounds how far a single
            // type can push the later vars.
            next += static_cast<int32_t>(std::min<uint64_t>(t.member ? t.run : 1, 4096)) + 4 + static_cast<int32_t>(rng() % 3);
            // Only a place is reserved here, since the entries may lie anywhere up to the last
            // idcode, which is not known yet. One FIFO in five is left out and has to fail when it
            // is expanded.
            if (t.tag == 9 && rng() % 5 != 0) m.tlm[sv.idcode] = {};
        }
    }
    // TLM entries below the first var, or anywhere up to the last var.
    m.last_idcode = next + 600;
    for (auto& [fifo, members] : m.tlm) {
        members.resize(rng() % 5);
        for (int32_t& e : members)
            e = 1 + static_cast<int32_t>(rng() % 2 ? rng() % 39 : rng() % static_cast<uint64_t>(m.last_idcode));
    }
    // The TLM records: every FIFO, some listed twice (the last one holds).
    for (const auto& [fifo, members] : m.tlm) {
        if (rng() % 4 == 0) {
            qwaxgen::TlmRecord old;
            old.fifo = static_cast<uint64_t>(fifo);
            for (size_t i = 0; i < rng() % 6; ++i) old.members.push_back(1 + rng() % 39);
            r.tlm_records.push_back(old);
        }
        qwaxgen::TlmRecord rec;
        rec.fifo = static_cast<uint64_t>(fifo);
        for (int32_t e : members) rec.members.push_back(static_cast<uint64_t>(e));
        rec.filler_before = rng() % 4 == 0;
        r.tlm_records.push_back(rec);
    }
    // The shuffle may put the older record of a FIFO after the newer one, so which of the two
    // holds is not settled until here. The model is therefore filled again from the records in
    // their final order.
    std::shuffle(r.tlm_records.begin(), r.tlm_records.end(), rng);
    // A FIFO listed twice keeps the members of its last record.
    for (const qwaxgen::TlmRecord& rec : r.tlm_records) {
        std::vector<int32_t> members;
        for (uint64_t e : rec.members) members.push_back(static_cast<int32_t>(e));
        m.tlm[static_cast<int32_t>(rec.fifo)] = members;
    }
    // FRD pairs: duplicates keep their first FRD var.
    const size_t pairs = rng() % 12;
    for (size_t i = 0; i < pairs; ++i) {
        // A third of the var idcodes cover all 32 bits, so some are negative once they are read as
        // int32_t. The rest lie below 200, where duplicates are likely.
        const uint32_t var = rng() % 3 == 0 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() % 200);
        // Stays within 0 to 0x7FFFFFFE, so an FRD var can never be mistaken for the -1 that means
        // none.
        const uint32_t frd = static_cast<uint32_t>(rng() % 0x7FFFFFFF);
        r.frd_pairs.push_back({var, frd});
        // emplace does nothing if the key is there, which is how the first pair of a var wins.
        m.frd.emplace(static_cast<int32_t>(var), static_cast<int32_t>(frd));
    }
    return r;
}

qwaxgen::Tree TreeOf(const Model& m) {
    qwaxgen::TreeBuilder t;
    t.scope("top");
    for (const Model::ScVar& v : m.vars) {
        qwaxgen::Var var;
        var.name = v.name;
        var.type = v.signal ? 39 : 40;
        var.idcode = static_cast<uint64_t>(v.idcode);
        var.extra = v.signal ? qwaxgen::ExtraScSignal(v.ft, v.source) : qwaxgen::ExtraScPlain(v.ft);
        t.var(var);
    }
    // Declares the highest idcode of the file. The Expander takes it as its limit, so SystemC
    // members up to it have an idcode the reader accepts, even where the tree has no var.
    t.var("last", qwaxgen::kVarWire, static_cast<uint64_t>(m.last_idcode));
    t.up();
    return t.build();
}

// Splits raw entries into one or more side blocks.
std::vector<Bytes> Blocks(std::mt19937_64& rng, const Bytes& all, size_t unit) {
    std::vector<Bytes> out;
    size_t at = 0;
    while (at < all.size()) {
        // Works in whole entries, so no entry is split between two blocks; unit must be the size
        // of one entry. The last block takes what is left.
        size_t n = unit * (1 + rng() % 4);
        n = std::min(n, all.size() - at);
        out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at), all.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    return out;
}

std::string WriteFile(std::mt19937_64& rng, const qwrtest::TempDir& dir, const Round& r, const Bytes& stream,
                      const std::vector<size_t>& cuts, const std::string& name) {
    const Model& m = r.m;
    // The header fields are set first, because the block settings further down are derived from
    // them. The trees and the field area go in next, then the side lists, whose offsets are known
    // only once they are appended. The file is written out last, with all offsets in the header.
    qwaxgen::File20 file{qwaxgen::Header20(2, m.order)};
    qwaxgen::Header20& h = file.header();
    h.fixed().set(qwaxgen::hdr_fixed::has_extend_close, m.extend_close ? 1 : 0);
    h.fixed().set(qwaxgen::hdr_fixed::checkpoint, m.checkpoint);
    h.fixed().set(qwaxgen::hdr_fixed::tlist_value_is_8b, m.eight ? 1 : 0);
    // Set even in files that do not carry the extend-close header. The reader must then ignore it
    // and answer 255.
    h.extend_close().set(qwaxgen::hdr_xclose::max_field_idcode, m.max_field);
    qwaxgen::WriteTrees(file, {TreeOf(m)});
    qwaxgen::FieldArea area;
    area.stream = stream;
    area.cuts = cuts;
    qwaxgen::AppendFieldArea(file, area);
    const qwaxgen::BlockSpec row = qwaxgen::BlockConfigSpec(qwaxgen::EffectiveBlockConfig(h), qwaxgen::kBufSide,
                                                            qwaxgen::HeaderBlockInfoOf(h));
    if (!r.tlm_records.empty()) {
        std::vector<Bytes> blocks;
        Bytes cur;
        for (const qwaxgen::TlmRecord& rec : r.tlm_records) {
            const Bytes e = qwaxgen::EncodeTlmRecord(rec, m.order, false);
            cur.insert(cur.end(), e.begin(), e.end());
            // Blocks end only between records, after about every second one, so the list is read
            // from several blocks as well as from one.
            if (rng() % 2) {
                blocks.push_back(cur);
                cur.clear();
            }
        }
        if (!cur.empty()) blocks.push_back(cur);
        const uint64_t at = file.append(qwaxgen::EncodeSideBlocks(blocks, row, m.order));
        h.close().set(qwaxgen::hdr_close::tlm_list_uoff, at);
    }
    if (!r.frd_pairs.empty()) {
        // An entry is two values, so it takes 16 bytes with 8-byte values and 8 bytes with 4-byte
        // ones. The unit passed to Blocks must follow the same flag as the encoder. Without pairs
        // the offset in the header is not set at all.
        const Bytes all = qwaxgen::EncodeFrdEntries(r.frd_pairs, m.order, m.eight);
        const uint64_t at = file.append(qwaxgen::EncodeSideBlocks(Blocks(rng, all, m.eight ? 16 : 8), row, m.order));
        h.close().set(qwaxgen::hdr_close::frd_list_uoff, at);
    }
    const std::string path = dir.file(name);
    file.write(path);
    return path;
}

// The printed walk of the whole tree with the SystemC vars expanded.
std::string PrintedWalk(const Model& m) {
    std::string out = "Begin Tree: \nScope: vcd_module top NULL  \n";
    for (const Model::ScVar& v : m.vars) {
        const Ty* t = m.Find(v.ft);
        // At the top level only a C array shows a range, size 5 giving l:4. For SC base and
        // fixed-point types the size shows only when they are members, in SCMember.
        const int32_t l = t != nullptr && t->tag == 3 ? static_cast<int32_t>(t->size) - 1 : 0;
        out += Fmt("Var: %s %s l:%d r:0 implicit %u 1B 0\n", v.signal ? "sc_signal" : "sc_plain", v.name.c_str(), l,
                   static_cast<unsigned>(v.idcode));
        out += Fmt("\tfield_Id: %d\n", v.ft);
        if (v.signal) out += Fmt("\tsource_name : %s\n", v.source.c_str());
        // Each var gets its own printer, so the indentation and the list of open types start
        // afresh.
        Printer p{m, m.last_idcode, 0, {}, {}};
        p.Expand(v.ft, v.idcode, v.name);
        out += p.out;
    }
    out += Fmt("Var: vcd_wire last l:0 r:0 implicit %u 1B 0\n", static_cast<unsigned>(m.last_idcode));
    return out + "Upscope:  \nEnd Tree:\nEnd All Tree:\n";
}

// Text after the last line break counts as a line, but a closing line break adds no empty one:
// "a\nb" and "a\nb\n" both give two lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// For the failure trace. A struct with members 3 and 8 reads " 256:tag12{3,8}" and an array over
// type 0 reads " 257:tag11(0)". A field shows no base.
std::string Describe(const Model& m) {
    std::string out = Fmt("order %08x types:", m.order);
    for (const Ty& t : m.types) {
        out += Fmt(" %d:tag%d", t.id, t.tag);
        if (t.tag != 0 && t.members.empty()) out += Fmt("(%d)", t.base);
        for (size_t i = 0; i < t.members.size(); ++i) out += Fmt("%s%d", i ? "," : "{", t.members[i].idcode);
        if (!t.members.empty()) out += "}";
    }
    return out;
}

TEST(RandomFields, MembersSizesAndPrintedTextAgainstTheWritersModel) {
    const qwrtest::Seeds seeds = qwrtest::SeedsFromEnv("QWR_RANDOM_FIELDS_SEED", "QWR_RANDOM_FIELDS_ROUNDS", 40);
    qwrtest::TempDir dir;
    QuietWarnings quiet;  // types without TLM data say so
    for (uint32_t seed = seeds.first; seed < seeds.first + seeds.count; ++seed) {
        // One generator serves the drawing, the splitting into blocks and the counters tried
        // later, so a seed run alone repeats the round to the last byte.
        std::mt19937_64 rng(seed);
        const Round r = Draw(rng);
        const Model& m = r.m;
        SCOPED_TRACE(testing::Message() << "seed " << seed << " " << Describe(m));
        const std::string path = WriteFile(rng, dir, r, r.stream, r.cuts, "f" + std::to_string(seed) + ".qwax");
        FileReader reader(path);
        ASSERT_EQ(reader.openRC, 0);
        qwrObject* o = reader.obj();

        // Every definition through the default printer, in the stream's order.
        std::string want_defs;
        for (const Ty& t : m.types) want_defs += DefinitionText(m, t);
        const std::string defs = Captured([&] { EXPECT_EQ(o->qwrReadFieldTypeDef(qwrObject::DftTreeCBFunc, o), 0); });
        // Compared as whole strings, with the first operand kept out of the message; a failure
        // then prints only the difference by lines and not two long texts.
        EXPECT_TRUE(defs == want_defs) << qwrtest::Difference(Lines(want_defs), Lines(defs));

        EXPECT_EQ(o->qwrGetMaxFieldTypeIdcode(), m.extend_close && m.checkpoint >= 40 ? m.max_field : 255u);
        for (const Ty& t : m.types) {
            EXPECT_EQ(o->qwrGetFieldElementSizeByIdcode(t.id), t.map ? t.elem : -1) << t.id;
            EXPECT_EQ(static_cast<int>(o->qwrGetEnumTypeByIdcode(t.id)), m.EnumType(t.id)) << t.id;
        }

        // The member records of every type, at the idcode of its first var.
        for (const Model::ScVar& v : m.vars) {
            Expander x{m, m.last_idcode, {}, false};
            // The model and the reader each advance a counter of their own, so that the two can be
            // compared once the call is done.
            unsigned want_counter = 0;
            const bool has = x.Members(v.idcode, v.ft, v.name, want_counter);
            Seen2 seen;
            unsigned counter = 0;
            // A copy, because the call takes the name as a writable pointer and the model's must
            // stay as it is.
            std::string name = v.name;
            const qwaxRC rc = o->qwrGetFieldMemberByIdcode(Rec, &seen, v.idcode, v.ft, name.data(), counter, 0, 0);
            // -1 stands for two cases: the type has no member data, or the walk broke off. The
            // records seen up to then are compared in both.
            EXPECT_EQ(rc, !has || x.failed ? -1 : 0) << v.name << " ft " << v.ft;
            EXPECT_EQ(AsReported(seen.evs, x), Texts(x.evs)) << v.name << " ft " << v.ft;
            const Ty* t = m.Find(v.ft);
            if (t == nullptr || t->tag != 9 || x.failed) continue;
            EXPECT_EQ(counter, want_counter) << v.name;
            // From a later entry on.
            const unsigned from = 1 + static_cast<unsigned>(rng() % (want_counter + 1));
            Expander later{m, m.last_idcode, {}, false};
            unsigned c = from;
            later.Members(v.idcode, v.ft, v.name, c);
            Seen2 seen2;
            unsigned got = from;
            EXPECT_EQ(o->qwrGetFieldMemberByIdcode(Rec, &seen2, v.idcode, v.ft, name.data(), got, 0, 0), 0);
            EXPECT_EQ(AsReported(seen2.evs, later), Texts(later.evs)) << v.name << " from " << from;
            // A start past the end must come back down to the final counter as well, since it
            // depends on the list alone.
            EXPECT_EQ(got, want_counter);
        }

        // FRD pairs and vars without one.
        for (const auto& [var, frd] : m.frd) {
            EXPECT_EQ(o->qwrIdcodeHasFRD(var), 1) << var;
            EXPECT_EQ(o->qwrGetFDRIdcodeByVarId(var), frd) << var;
        }
        // 201 lies just above the small idcodes of the pairs and 0x7FFFFFFF is the largest. Any of
        // the three may still have been drawn, hence the test against the model first.
        for (int32_t var : {0, 201, 0x7FFFFFFF})
            if (m.frd.count(var) == 0) {
                EXPECT_EQ(o->qwrIdcodeHasFRD(var), 0) << var;
                EXPECT_EQ(o->qwrGetFDRIdcodeByVarId(var), -1) << var;
            }

        // A printed walk with every SystemC var expanded.
        o->qwrSetExpandAllVar();
        o->qwrSetTreeCBFunc(qwrObject::DftTreeCBFunc, o);
        const std::string walk = Captured([&] { EXPECT_EQ(o->qwrReadTree(), 0); });
        const std::string want_walk = PrintedWalk(m);
        EXPECT_TRUE(walk == want_walk) << qwrtest::Difference(Lines(want_walk), Lines(walk));
        // Stops at the first failing seed, so the report is about one round.
        if (HasFailure()) break;
    }
}

// Damage drawn on a round: bytes of the stream changed, cut or extended,
// block lengths past their blocks, members and bases leading back to their
// own type, huge counts, TLM entries past the last var.
std::string Damage(std::mt19937_64& rng, Round& r, qwaxgen::FieldArea& area) {
    // Works on a copy of the stream for the first four kinds and leaves the model as drawn. The
    // others change the types or the TLM records in the round itself, so the model no longer
    // predicts the reader and must not be compared afterwards.
    Model& m = r.m;
    area.stream = r.stream;
    area.cuts = r.cuts;
    switch (rng() % 7) {
        case 0: {
            // Changes 1 to 4 bytes. Each is combined with a value other than 0, so a single hit
            // always alters its byte.
            const size_t n = 1 + rng() % 4;
            for (size_t i = 0; i < n && !area.stream.empty(); ++i)
                area.stream[rng() % area.stream.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
            return "bytes changed";
        }
        case 1:
            area.stream.resize(rng() % (area.stream.size() + 1));
            // Cuts at or past the new end would point outside the shortened stream, so they go.
            // The stream may be left empty.
            area.cuts.erase(std::remove_if(area.cuts.begin(), area.cuts.end(),
                                           [&](size_t c) { return c >= area.stream.size(); }),
                            area.cuts.end());
            area.end_mark = rng() % 2;
            return "stream cut";
        case 2:
            for (size_t i = rng() % 64; i > 0; --i) area.stream.push_back(static_cast<uint8_t>(rng()));
            area.end_mark = rng() % 2;
            return "bytes added";
        case 3: {
            const size_t blocks = area.cuts.size() + 1;
            // There is one more block than there are cuts. One block gets a false length, either
            // any 32-bit number or one below 64, which may be too short or too long; the others
            // keep their real one.
            area.length_override.assign(blocks, std::nullopt);
            area.length_override[rng() % blocks] = rng() % 2 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() % 64);
            return "block length changed";
        }
        case 4:
        case 5: {
            // Members, elements and bases pointing at the type itself or at a
            // later one, or huge counts and ranges.
            const bool huge = rng() % 2;
            // About half of the types are changed. Either all changes of a round are huge numbers
            // or all are rewired idcodes. A target may be the type itself, which makes the
            // smallest circle, or any type of the round, before or after it.
            for (Ty& t : m.types) {
                if (rng() % 2) continue;
                const int32_t target = rng() % 2 ? t.id : m.types[rng() % m.types.size()].id;
                if (huge) {
                    t.size = rng() % 2 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng() % 100000);
                    t.flatten_written = rng() % 2 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
                    // The far bound goes to either end of the 32-bit range, so the width of one
                    // dimension is near 2 to the power of 31 or more, and the product of several
                    // exceeds what 32 bits hold.
                    for (FtRange& g : t.ranges) g.right = rng() % 2 ? 0x7FFFFFFF : -0x7FFFFFFF;
                    t.vleft = 0xFFFFFFFFu;
                } else if (!t.members.empty()) {
                    t.members[rng() % t.members.size()].idcode = target;
                } else {
                    t.base = target;
                }
                if (t.tag == 20 && rng() % 2) t.tag_enum = target;
            }
            area.stream.clear();
            for (const Ty& t : m.types) {
                const Bytes b = Encode(t, m.order);
                area.stream.insert(area.stream.end(), b.begin(), b.end());
            }
            // The cuts were positions in the old stream. After the types are encoded again they
            // mean nothing, so the whole stream goes into one block.
            area.cuts.clear();
            return huge ? "huge counts" : "types leading back";
        }
        default:
            for (qwaxgen::TlmRecord& rec : r.tlm_records) {
                // Between 1 and 1000 past the last idcode, which is just beyond the reader's vars,
                // and half of the time the largest int as well.
                rec.members.push_back(static_cast<uint64_t>(m.last_idcode) + 1 + rng() % 1000);
                if (rng() % 2) rec.members.push_back(0x7FFFFFFF);
            }
            // Without a TLM FIFO there would be nothing to damage. Each var then gets a record
            // under its own idcode, whatever its type is.
            if (r.tlm_records.empty()) {
                for (const Model::ScVar& v : m.vars)
                    r.tlm_records.push_back({static_cast<uint64_t>(v.idcode), {0x7FFFFFFE, static_cast<uint64_t>(m.last_idcode) + 5}, false});
            }
            return "TLM entries past the last var";
    }
}

TEST(RandomFields, DamagedTypesAndListsFailWithoutReadingOutside) {
    const qwrtest::Seeds seeds =
        qwrtest::SeedsFromEnv("QWR_RANDOM_FIELDS_SEED", "QWR_RANDOM_FIELDS_DAMAGED_ROUNDS", 40);
    qwrtest::TempDir dir;
    QuietWarnings quiet;
    for (uint32_t seed = seeds.first; seed < seeds.first + seeds.count; ++seed) {
        // Scaled and shifted so that a seed does not draw the same round here as in the test
        // above.
        std::mt19937_64 rng(seed * 7919u + 13u);
        Round r = Draw(rng);
        qwaxgen::FieldArea area;
        const std::string what = Damage(rng, r, area);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " " << what << " " << Describe(r.m));
        const Model& m = r.m;
        // The area as damaged: cut into blocks, the lengths as drawn.
        qwaxgen::File20 file{qwaxgen::Header20(2, m.order)};
        {
            const std::string path = dir.file("d" + std::to_string(seed) + ".qwax");
            qwaxgen::Header20& h = file.header();
            h.fixed().set(qwaxgen::hdr_fixed::tlist_value_is_8b, m.eight ? 1 : 0);
            qwaxgen::WriteTrees(file, {TreeOf(m)});
            qwaxgen::AppendFieldArea(file, area);
            const qwaxgen::BlockSpec row = qwaxgen::BlockConfigSpec(qwaxgen::EffectiveBlockConfig(h),
                                                                    qwaxgen::kBufSide, qwaxgen::HeaderBlockInfoOf(h));
            if (!r.tlm_records.empty()) {
                std::vector<Bytes> blocks;
                for (const qwaxgen::TlmRecord& rec : r.tlm_records)
                    blocks.push_back(qwaxgen::EncodeTlmRecord(rec, m.order, false));
                h.close().set(qwaxgen::hdr_close::tlm_list_uoff, file.append(qwaxgen::EncodeSideBlocks(blocks, row, m.order)));
            }
            // Fewer header fields are set than in WriteFile, and the FRD list is left out; the
            // damage concerns the types and the TLM list.
            file.write(path);
            FileReader reader(path);
            // Refusing the file when it is opened is a valid outcome, and the seed is then done.
            if (reader.openRC != 0) continue;
            qwrObject* o = reader.obj();
            int records = 0;
            (void)Captured([&] {
                (void)o->qwrReadFieldTypeDef(Count, &records);
                (void)o->qwrReadFieldTypeDef(qwrObject::DftTreeCBFunc, o);
            });
            // The edges of the idcode ranges: negative, first and last predefined, the two numbers
            // around the start of the drawn user types, and the largest int. The idcodes of the
            // round follow. Results are dropped on purpose; the calls only have to return.
            std::vector<int32_t> ids = {-1, 0, 72, 73, 255, 256, 0x7FFFFFFF};
            for (const Ty& t : m.types) ids.push_back(t.id);
            for (int32_t id : ids) {
                (void)o->qwrGetFieldElementSizeByIdcode(id);
                (void)o->qwrGetEnumTypeByIdcode(id);
            }
            (void)o->qwrGetMaxFieldTypeIdcode();
            for (const Model::ScVar& v : m.vars) {
                std::string name = v.name;
                unsigned counter = 0;
                (void)o->qwrGetFieldMemberByIdcode(Quiet, nullptr, v.idcode, v.ft, name.data(), counter, 0, 0);
                // Set again because the first call may have moved it. Starting from 1 to 4 skips
                // the fixed members of a TLM FIFO and goes straight to its entries.
                counter = 1 + static_cast<unsigned>(rng() % 4);
                (void)o->qwrGetFieldMemberByIdcode(Quiet, nullptr, v.idcode, v.ft, name.data(), counter, 0, 0);
            }
            o->qwrSetExpandAllVar();
            o->qwrSetTreeCBFunc(qwrObject::DftTreeCBFunc, o);
            (void)Captured([&] { (void)o->qwrReadTree(); });
            // Every heading of the member printer found its end: a member
            // line afterwards has no indentation.
            const std::string again = Captured([&] {
                // The printer's indentation outlives a walk, so a bracket left open by a damaged
                // type would put tabs in front of this line. The expected text starts with none.
                qwrSCMemberRecord rec{const_cast<char*>("probe"), 1, 0, 0, 0, 40, 0};
                (void)AllSCVarCBFunc(QWAX_TCB_VAR, nullptr, &rec);
            });
            EXPECT_EQ(again, "Var: sc_plain probe l:0 r:0 QWAX_VD_IMPLICIT 1 1B 0\tfield_Id: 0\n");
        }
    }
}

}  // namespace
