// Random packed data types against a plain model of their layout. Each round
// draws from a seed: a format version, byte order and compression method; a
// set of packed types (structs and unions nesting each other, packed arrays
// of one to three dimensions with ascending, descending and negative bounds
// whose elements are predefined types, sized enumerations, structs, unions or
// other arrays; members of signed, unsigned, time and mapped predefined
// types and of enumerations); 1-3 vars of such types whose values (2- or
// 4-state, one byte a bit or a/b planes) change over 1-3 sessions, several
// times at one time now and then, with has-VC bitmaps on some vars and
// sequence numbers in some files (a member change carries its top change's).
//
// The file is read back and compared with the model:
//  - the walk of each var's type (every record, both callbacks), the walk
//    of one level only, and a client stopping at a random member;
//  - the size and var type of every type;
//  - the values of members at the ranges the walk reports, as handles by
//    position and split var handles, walked both ways, stepped by time and
//    jumped into, against the bits cut from the values written; loaded whole,
//    around a time or by a session range;
//  - the has-VC bitmaps against the values.
// Two such files are also read as the sources of a split virtual object:
// the walks by virtual data-type idcode and members by position.
// A third test damages the data-type records of such files (cut, flipped
// bytes, counts past the data) and reads them: every call answers, nothing
// is read past its buffer.
//
// QWR_RANDOM_PACKED_ROUNDS raises the number of rounds,
// QWR_RANDOM_PACKED_SEED moves the first seed (a failure names its seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qwaxgen_chain.h"
#include "qwaxgen_composite.h"
#include "qwaxgen_tree.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/vc_walk.h"
#include "reader/vrtl_test_util.h"
#include "traverse/packed_fixture.h"
#include "tree/typetables.h"

namespace {

using namespace recordtest;
using qwrtest::CheckWalks, qwrtest::CutBits, qwrtest::EnvNumber, qwrtest::VCChange;

constexpr uint16_t kFirstType = 600;
constexpr uint32_t kMaxBits = 192;  // widest var of a round

// ---- the model of the types ----------------------------------------------------------------------

// The unit size of a predefined data type (the attribute data-type table),
// which a packed walk takes as its width in bits; 0 past the table.
uint32_t UnitSize(uint16_t dt) {
    switch (dt) {
    case 7: case 9: case 11: case 30: return 8;
    case 5: case 6: case 8: case 10: case 13: case 16: case 31: case 33: case 34: case 37: case 38: return 4;
    case 12: return 2;
    default: return dt <= 38 ? 1 : 0;
    }
}

struct TypeDef {
    uint8_t tag = 10;  // 10 struct, 12 union, 11 array, 8 sized enumeration, 0 enumeration without a size
    uint32_t total = 0;
    std::vector<qwaxgen::PackedField> fields;
    std::vector<std::pair<int32_t, int32_t>> dims;
    uint16_t elem = 0;
    uint32_t enum_bits = 0;
};

uint64_t Len(int32_t l, int32_t r) { return static_cast<uint64_t>(std::llabs(int64_t{l} - r)) + 1; }

// A member record as the walk reports it.
struct Member {
    int kind;
    std::string name;
    int64_t left, right;
    uint16_t dt;
    int type;
};

// What a walk reports: every record of the all-records callback as a line,
// the member records in order; the member callback answers false at member
// number stop_at.
struct Seen {
    std::vector<std::string> lines;
    std::vector<Member> members;
    int stop_at = -1;
    int count = 0;
};

std::string LineOf(int kind, const std::string* name, int64_t l, int64_t r, int dt, int type, bool begin) {
    std::string s = std::to_string(kind);
    if (name == nullptr) return s;
    s += " " + *name + " " + std::to_string(l) + " " + std::to_string(r);
    if (!begin) s += " " + std::to_string(dt) + " " + std::to_string(type);
    return s;
}

class TypeModel {
public:
    std::map<uint16_t, TypeDef> types;
    int shift = 0;  // added to the user data-type idcodes a walk reports (a virtual object's numbering)

    bool packed(uint16_t dt) const {
        auto it = types.find(dt);
        return it != types.end() && (it->second.tag == 10 || it->second.tag == 11 || it->second.tag == 12);
    }
    const TypeDef* def(uint16_t dt) const {
        auto it = types.find(dt);
        return it == types.end() ? nullptr : &it->second;
    }

    int VarType(uint16_t dt) const {
        if (dt < 512) {
            if (dt == 15) return 22;
            if (dt >= 22 && dt <= 25) return 1;
            if (dt == 32) return 7;
            return 4;
        }
        const TypeDef* d = def(dt);
        if (d == nullptr) return 255;
        if (!packed(dt)) return 22;
        if (d->tag == 11 && d->dims.size() == 1 && d->elem < 512) return 4;
        return 21;
    }

    uint64_t Bits(uint16_t dt) const {
        if (dt < 512) return UnitSize(dt);
        const TypeDef* d = def(dt);
        if (d == nullptr) return 0;
        if (d->tag == 8) return d->enum_bits;
        if (d->tag == 0) return 0;
        if (d->tag != 11) return d->total;
        uint64_t b = Bits(d->elem);
        for (auto [l, r] : d->dims) b *= Len(l, r);
        return b;
    }

    // The walk of the type at pos, as the walk's rules lay it out.
    struct Pos {
        std::optional<std::string> name;
        uint32_t idx = 0;
        int64_t base = 0;
        uint16_t dt = 0;
        bool no_descent = false;
    };
    int Walk(const Pos& p, Seen& s) const {
        if (p.dt < 512 || !packed(p.dt)) return -1;
        const TypeDef& d = *def(p.dt);
        return d.tag == 11 ? WalkArray(p, d, s) : WalkStruct(p, d, s);
    }

private:
    // Reports one member; false when the client stops.
    bool Report(Seen& s, int kind, const std::string& name, int64_t l, int64_t r, uint16_t dt, int type) const {
        if (dt >= 512) dt = static_cast<uint16_t>(dt + shift);
        s.lines.push_back(LineOf(kind, &name, l, r, dt, type, false));
        s.members.push_back(Member{kind, name, l, r, dt, type});
        return s.count++ != s.stop_at;
    }

    std::string Bounds(const TypeDef& a, size_t i) const {
        return "[" + std::to_string(a.dims[i].first) + ":" + std::to_string(a.dims[i].second) + "]";
    }

    int WalkStruct(const Pos& p, const TypeDef& d, Seen& s) const {
        const size_t n = d.fields.size();
        const bool whole = n >= 2 && d.fields[0].offset == 0;
        const int kind = whole ? 89 : 87;
        s.lines.push_back("24");
        int64_t prevLeft = p.base - 1;
        uint64_t prevOff = d.total;
        for (const qwaxgen::PackedField& f : d.fields) {
            int64_t right = p.base, left = p.base + int64_t{d.total} - 1;
            if (!whole) {
                right = prevLeft + 1;
                left = right + static_cast<int64_t>(prevOff - f.offset) - 1;
                prevOff = f.offset;
                prevLeft = left;
            }
            const int vt = VarType(f.dtidcode);
            std::string shown = f.name;
            const TypeDef* fd = def(f.dtidcode);
            if (fd != nullptr && fd->tag == 11) {
                const size_t dims = vt == 21 ? std::min<size_t>(1, fd->dims.size()) : fd->dims.size();
                for (size_t k = 0; k < dims; ++k) shown += Bounds(*fd, k);
            }
            if (!Report(s, kind, shown, left, right, f.dtidcode, vt)) return 0;
            if (!p.no_descent && vt == 21) (void)Walk(Pos{shown, 0, right, f.dtidcode, false}, s);
        }
        s.lines.push_back("25");
        return 0;
    }

    int WalkArray(const Pos& p, const TypeDef& a, Seen& s) const {
        if (p.idx == a.dims.size()) {
            Pos e = p;
            e.dt = a.elem;
            return Walk(e, s);
        }
        if (p.idx > a.dims.size()) return -1;  // a dimension the array does not have
        const auto [lb, rb] = a.dims[p.idx];
        const int64_t step = lb < rb ? 1 : -1;
        uint64_t width = Bits(a.elem);
        for (size_t k = p.idx + 1; k < a.dims.size(); ++k) width *= Len(a.dims[k].first, a.dims[k].second);
        if (width == 0) return -1;
        const size_t remaining = a.dims.size() - p.idx;
        int vt = VarType(a.elem);
        if (vt == 4)
            vt = remaining <= 2 ? 4 : 21;
        else if (remaining != 1)
            vt = 21;
        if (!p.name) return -1;
        std::string baseName = *p.name;
        for (size_t i = baseName.size(); i-- > 0;) {
            if (baseName[i] == '.') break;
            if (baseName[i] == '[') {
                baseName.resize(i);
                break;
            }
        }
        s.lines.push_back(LineOf(13, &*p.name, lb, rb, 0, 0, true));
        const std::string next = p.idx + 1 < a.dims.size() ? Bounds(a, p.idx + 1) : std::string();
        const uint16_t dt = vt == 22 ? a.elem : p.dt;
        for (uint64_t k = 0; k < Len(lb, rb); ++k) {
            const int64_t i = lb + static_cast<int64_t>(k) * step;
            const std::string name = baseName + "[" + std::to_string(i) + "]" + next;
            const int64_t right = static_cast<int64_t>(k * width) + p.base;
            const int64_t left = right + static_cast<int64_t>(width) - 1;
            if (!Report(s, 88, name, left, right, dt, vt)) return 0;
            if (p.no_descent || vt == 4) continue;
            if (p.idx + 1 < a.dims.size())
                (void)Walk(Pos{name, p.idx + 1, right, p.dt, false}, s);
            else if (vt == 21)
                (void)Walk(Pos{std::nullopt, p.idx + 1, right, a.elem, false}, s);
        }
        s.lines.push_back("14");
        return 0;
    }
};

// The reader's walk of a type, recorded as the model records it.
char AllCB(qwaxTreeCBType kind, void* data, void* rec) {
    auto* s = static_cast<Seen*>(data);
    if (rec == nullptr) {
        s->lines.push_back(std::to_string(static_cast<int>(kind)));
        return 1;
    }
    const auto* v = static_cast<const qwaxTreeCBDataVar*>(rec);
    const std::string name = v->name ? v->name : "<null>";
    s->lines.push_back(LineOf(kind, &name, v->lbitnum, v->rbitnum, v->dtidcode, static_cast<int>(v->type),
                              kind == QWAX_TCB_ARRAY_BEGIN));
    return 1;
}
char MemberCB(qwaxTreeCBType kind, void* data, void* rec) {
    auto* s = static_cast<Seen*>(data);
    const auto* v = static_cast<const qwaxTreeCBDataVar*>(rec);
    s->members.push_back(Member{kind, v->name ? v->name : "<null>", v->lbitnum, v->rbitnum, v->dtidcode,
                                static_cast<int>(v->type)});
    return s->count++ != s->stop_at ? 1 : 0;
}

// The (time, sequence number) pairs a new handle walks forward.
std::vector<std::pair<uint64_t, uint32_t>> SeqWalk(qwrVCIterOne* h) {
    std::vector<std::pair<uint64_t, uint32_t>> out;
    do {
        qwaxXTag t{0, 0};
        unsigned char* v = nullptr;
        unsigned seq = 0;
        if (h->qwrGetXTagVCSeqNum(&t, &v, &seq) != 0) break;
        out.emplace_back(qwrtest::Time(t), seq);
    } while (out.size() < 100000 && h->qwrGotoNextVC() == 0);
    return out;
}

// Damaged walks: records counted (the all-records callback), members kept
// up to stop_at, from where the member callback stops every level.
char Count(qwaxTreeCBType, void* data, void*) {
    ++static_cast<Seen*>(data)->count;
    return 1;
}
char StopAfter(qwaxTreeCBType kind, void* data, void* rec) {
    auto* s = static_cast<Seen*>(data);
    const auto* v = static_cast<const qwaxTreeCBDataVar*>(rec);
    if (static_cast<int>(s->members.size()) >= s->stop_at) return 0;
    s->members.push_back(Member{kind, v->name ? v->name : "<null>", v->lbitnum, v->rbitnum, v->dtidcode,
                                static_cast<int>(v->type)});
    return 1;
}

// The packed records as a client lists them, every array element read.
char Touch(qwaxTreeCBType kind, void* data, void* rec) {
    uint64_t& sum = *static_cast<uint64_t*>(data);
    if (rec == nullptr) return 1;
    if (kind == QWAX_TCB_DT_PACKED_STRUCT || kind == QWAX_TCB_DT_PACKED_UNION) {
        const auto* p = static_cast<const qwaxTreeCBDataPackedStruct*>(rec);
        for (uint32_t i = 0; i < p->field_count; ++i) sum += p->field_offset[i] + p->field_dtidcode[i];
        if (p->name) sum += std::string(p->name).size();
    } else if (kind == QWAX_TCB_DT_PACKED_ARRAY) {
        const auto* p = static_cast<const qwaxTreeCBDataPackedArray*>(rec);
        for (uint32_t i = 0; i < p->dim; ++i) sum += static_cast<uint32_t>(p->left_idx[i] ^ p->right_idx[i]);
    }
    return 1;
}

bool operator==(const Member& a, const Member& b) {
    return a.kind == b.kind && a.name == b.name && a.left == b.left && a.right == b.right && a.dt == b.dt &&
           a.type == b.type;
}
std::ostream& operator<<(std::ostream& os, const Member& m) {
    return os << m.kind << " " << m.name << " " << m.left << " " << m.right << " " << m.dt << " " << m.type;
}

// ---- drawing the types ----------------------------------------------------------------------------

// Predefined member types: 1-bit logic kinds, 8-bit int64, 4-bit int32,
// a 2-bit enum, vcd_integer (signed and unsigned), time, a mapped type.
constexpr uint16_t kPredefined[] = {17, 18, 19, 2, 3, 7, 6, 12, 22, 23, 24, 25, 32, 15, 26, 29};

class TypeDrawer {
public:
    TypeDrawer(std::mt19937_64& rng, TypeModel& m) : rng_(rng), m_(m) {}

    // A packed type of 2..kMaxBits bits (0 when none was drawn).
    uint16_t Top() {
        for (int tries = 0; tries < 20; ++tries) {
            const uint16_t t = Draw(0, rng_() % 3 == 0 ? 11 : (rng_() % 4 == 0 ? 12 : 10));
            const uint64_t b = t ? m_.Bits(t) : 0;
            if (b >= 1 && b <= kMaxBits) return t;
        }
        return 0;
    }

private:
    uint64_t pick(uint64_t n) { return rng_() % n; }

    uint16_t Add(TypeDef d) {
        const uint16_t id = next_++;
        m_.types[id] = std::move(d);
        return id;
    }

    // A member or element type and its width (0: none fits).
    uint16_t Inner(int depth, uint64_t room, bool element, uint64_t& bits) {
        for (int tries = 0; tries < 8; ++tries) {
            const uint64_t r = pick(10);
            uint16_t t = 0;
            if (depth >= 3 || r < 4) {
                t = kPredefined[pick(sizeof kPredefined / sizeof kPredefined[0])];
                bits = element ? UnitSize(t) : 1 + pick(std::min<uint64_t>(room, 9));
                if (bits == 0 || bits > room) continue;
                return t;
            }
            if (r == 4) {
                // An enumeration: sized (its bit range), or, as a member only, without a size.
                TypeDef e;
                if (element || pick(2) == 0) {
                    e.tag = 8;
                    e.enum_bits = 1 + static_cast<uint32_t>(pick(4));
                } else {
                    e.tag = 0;
                }
                bits = e.tag == 8 ? e.enum_bits : 1 + pick(std::min<uint64_t>(room, 6));
                if (bits > room) continue;
                return Add(e);
            }
            const uint8_t tag = r <= 6 ? 10 : r == 7 ? 12 : 11;
            if (tag == 11 && element && pick(3) != 0) continue;  // arrays of arrays now and then
            t = Draw(depth + 1, tag, room);
            bits = t ? m_.Bits(t) : 0;
            if (t != 0 && bits >= 1 && bits <= room) return t;
        }
        return 0;
    }

    uint16_t Draw(int depth, uint8_t tag, uint64_t room = kMaxBits) {
        TypeDef d;
        d.tag = tag;
        if (tag == 11) {
            const size_t k = 1 + (pick(4) == 0 ? 1 + pick(2) : 0);
            uint64_t len = 1;
            for (size_t i = 0; i < k; ++i) {
                const int32_t n = 1 + static_cast<int32_t>(pick(i == 0 ? 5 : 3));
                const int32_t from = static_cast<int32_t>(pick(10)) - 3;
                d.dims.push_back(pick(2) == 0 ? std::make_pair(from + n - 1, from) : std::make_pair(from, from + n - 1));
                len *= static_cast<uint64_t>(n);
            }
            if (len > room) return 0;
            uint64_t eb = 0;
            d.elem = Inner(depth, room / len, true, eb);
            if (d.elem == 0) return 0;
            return Add(d);
        }
        const bool uni = tag == 12 ? pick(5) != 0 : pick(12) == 0;  // a tag-10 union now and then
        const size_t n = uni ? 2 + pick(2) : 1 + pick(4);
        std::vector<std::pair<uint16_t, uint64_t>> f;
        uint64_t used = 0;
        for (size_t i = 0; i < n; ++i) {
            uint64_t b = 0;
            const uint64_t left = uni ? room : room - used;
            if (left == 0) break;
            const uint16_t t = Inner(depth, left, false, b);
            if (t == 0) continue;
            f.emplace_back(t, b);
            used = uni ? std::max(used, b) : used + b;
        }
        if (f.empty()) return 0;
        d.total = static_cast<uint32_t>(used);
        uint64_t below = used;
        for (size_t i = 0; i < f.size(); ++i) {
            qwaxgen::PackedField pf;
            pf.dtidcode = f[i].first;
            pf.name = std::string(1, static_cast<char>('a' + i)) + std::to_string(pick(3));
            below -= uni ? 0 : f[i].second;
            pf.offset = uni ? 0 : static_cast<uint32_t>(below);
            d.fields.push_back(pf);
        }
        return Add(d);
    }

    std::mt19937_64& rng_;
    TypeModel& m_;
    uint16_t next_ = kFirstType;
};

// A record's bytes cut at a random place or with 1-3 bytes flipped; the
// records after it are read from where the damaged one ends.
qwaxgen::DataType Mangled(qwaxgen::DataType d, std::mt19937_64& rng, std::string& what) {
    const bool cut = rng() % 2 == 0;
    const uint64_t r1 = rng(), r2 = rng();
    what += cut ? " cut " : " flipped ";
    what += std::to_string(d.idcode);
    return {d.idcode, [d, cut, r1, r2](ByteWriter& w, const qwaxgen::TreeFormat& f) {
                ByteWriter mine(w.order());
                d.emit(mine, f);
                qwaxgen::Bytes b = mine.take();
                if (cut) {
                    b.resize(1 + r1 % (b.size() - 1));  // the tag stays
                } else {
                    uint64_t x = r1;
                    for (uint64_t n = 1 + r2 % 3; n > 0; --n, x = x * 6364136223846793005ull + 1442695040888963407ull)
                        b[(x >> 33) % b.size()] ^= static_cast<uint8_t>(1 + (x >> 8) % 255);
                }
                w.bytes(b);
            }};
}

// Values a damaged count, offset or bound takes.
uint32_t Past(std::mt19937_64& rng, uint32_t near) {
    static const uint32_t far[] = {255, 65535, 65536, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    return rng() % 2 == 0 ? near + 1 + static_cast<uint32_t>(rng() % 3) : far[rng() % 6];
}

// The data-type records of the model, in a random order. With damage, some
// packed records are damaged (what names them).
std::vector<qwaxgen::DataType> Records(const TypeModel& m, std::mt19937_64& rng, bool damage = false,
                                       std::string* what = nullptr) {
    std::vector<qwaxgen::DataType> out;
    // One record is damaged: 0 its bytes, 1 its count, 2 its offsets, bounds or total, 3 its types.
    const uint16_t victim = static_cast<uint16_t>(kFirstType + (m.types.empty() ? 0 : rng() % m.types.size()));
    const int kind = damage ? static_cast<int>(rng() % 4) : -1;
    for (const auto& [id, d] : m.types) {
        const int harm = id == victim ? kind + 1 : -1;  // 2 count, 3 offsets, 4 types
        if (harm >= 2 && harm <= 4) *what += " " + std::to_string(harm) + "@" + std::to_string(id);
        if (d.tag == 11) {
            qwaxgen::PackedArray a;
            a.id = id;
            a.elem = d.elem;
            a.total_size = static_cast<uint32_t>(m.Bits(id));
            for (auto [l, r] : d.dims) {
                qwaxgen::PackedDim pd;
                pd.left = l;
                pd.right = r;
                a.dims.push_back(pd);
            }
            if (harm == 2) a.count = Past(rng, static_cast<uint32_t>(a.dims.size()));
            if (harm == 3) {
                qwaxgen::PackedDim& pd = a.dims[rng() % a.dims.size()];
                (rng() % 2 ? pd.left : pd.right) = static_cast<int32_t>(Past(rng, 0));
            }
            if (harm == 4) a.elem = rng() % 2 ? id : static_cast<uint16_t>(rng());
            out.push_back(qwaxgen::DtPackedArray(a));
        } else if (d.tag == 10 || d.tag == 12) {
            qwaxgen::PackedStruct s;
            s.tag = d.tag;
            s.id = id;
            s.total_size = d.total;
            s.name = "t" + std::to_string(id);
            s.fields = d.fields;
            if (harm == 2) s.count = Past(rng, static_cast<uint32_t>(s.fields.size()));
            if (harm == 3) {
                if (rng() % 3 == 0) s.total_size = Past(rng, s.total_size);
                else s.fields[rng() % s.fields.size()].offset = Past(rng, s.total_size);
            }
            if (harm == 4) s.fields[rng() % s.fields.size()].dtidcode = rng() % 2 ? id : static_cast<uint16_t>(rng());
            out.push_back(qwaxgen::DtPackedStruct(s));
        } else if (d.tag == 8) {
            const int32_t l = static_cast<int32_t>(d.enum_bits) - 1;
            std::vector<qwaxgen::Bytes> values = {qwaxgen::Bytes(d.enum_bits, '0'), qwaxgen::Bytes(d.enum_bits, '1')};
            out.push_back(qwaxgen::DtEnum3(id, "e" + std::to_string(id), l, 0, 2, {"LO", "HI"}, values));
        } else {
            out.push_back(qwaxgen::DtEnum(id, {"IDLE", "BUSY", "DONE"}));
        }
    }
    std::shuffle(out.begin(), out.end(), rng);
    if (kind == 0)
        for (qwaxgen::DataType& d : out)
            if (d.idcode == victim) d = Mangled(std::move(d), rng, *what);
    return out;
}

// ---- drawing the values ---------------------------------------------------------------------------

struct VarPlan {
    int idcode = 0;
    uint16_t dt = 0;
    uint32_t bits = 0;
    bool four_state = false;
    bool planes = false;   // a/b planes instead of one byte a bit
    bool bitmaps = false;  // has-VC bitmaps on every node
    std::vector<std::vector<VCChange>> nodes;  // per session (may be empty)
    std::vector<std::vector<uint32_t>> seqs;   // the sequence number of each change (files that record them)
    std::vector<VcChange> written(size_t s) const;
    std::vector<VCChange> all() const {
        std::vector<VCChange> out;
        for (const auto& n : nodes) out.insert(out.end(), n.begin(), n.end());
        return out;
    }
    std::vector<uint32_t> all_seqs() const {
        std::vector<uint32_t> out;
        for (const auto& n : seqs) out.insert(out.end(), n.begin(), n.end());
        return out;
    }
};

// One byte a bit (position 0 the highest bit) as a/b plane words: bit j of
// the value is position bits - 1 - j; 2 (x) sets both planes, 3 (z) b only.
void ToPlanes(const std::vector<uint8_t>& v, std::vector<uint32_t>& a, std::vector<uint32_t>& b) {
    const uint32_t n = static_cast<uint32_t>(v.size());
    a.assign((n + 31) / 32, 0);
    b.assign((n + 31) / 32, 0);
    for (uint32_t j = 0; j < n; ++j) {
        const uint8_t c = v[n - 1 - j];
        const uint32_t av = c == 1 || c == 2, bv = c >= 2;
        a[j / 32] |= av << (j % 32);
        b[j / 32] |= bv << (j % 32);
    }
}

std::vector<VcChange> VarPlan::written(size_t s) const {
    std::vector<VcChange> out;
    for (size_t i = 0; i < nodes[s].size(); ++i) {
        const VCChange& c = nodes[s][i];
        if (planes) {
            std::vector<uint32_t> a, b;
            ToPlanes(c.v, a, b);
            out.push_back(PlaneValue(c.t, a, b, seqs[s][i]));
        } else {
            out.push_back(BusValue(c.t, c.v, seqs[s][i]));
        }
    }
    return out;
}

// ---- one round ------------------------------------------------------------------------------------

class Round {
public:
    explicit Round(uint64_t seed) : seed_(seed), rng_(seed) {
        static const uint32_t orders[] = {kHostOrder, kReversedOrder, kHalfSwapOrder};
        minor_ = static_cast<uint8_t>(rng_() % 5);
        order_ = orders[rng_() % 3];
        method_ = static_cast<unsigned>(rng_() % 6);
        load_ = static_cast<int>(rng_() % 3);
        opts_.seq_nums = rng_() % 3 == 0;
        if (minor_ < 3 && load_ == 1) load_ = 0;  // no load on demand before 2.3
        TypeDrawer draw(rng_, model_);
        const int nvars = 1 + static_cast<int>(rng_() % 3);
        for (int i = 0; i < nvars; ++i) {
            const uint16_t t = draw.Top();
            if (t == 0) continue;
            VarPlan v;
            v.idcode = static_cast<int>(vars_.size()) + 1;
            v.dt = t;
            v.bits = static_cast<uint32_t>(model_.Bits(t));
            v.four_state = rng_() % 2 == 0;
            v.planes = rng_() % 3 == 0;
            v.bitmaps = !v.planes && v.bits >= 2 && minor_ >= 3 && rng_() % 3 == 0;  // has-VC data is a bus's
            vars_.push_back(v);
        }
        DrawValues();
    }

    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": 2." << int(minor_) << " order " << std::hex << order_ << std::dec << " method "
           << method_ << " load " << load_ << " seq " << opts_.seq_nums << " sessions " << sessions_.size();
        for (const VarPlan& v : vars_)
            os << " | var " << v.idcode << " dt " << v.dt << " bits " << v.bits << (v.four_state ? " 4-state" : "")
               << (v.planes ? " planes" : "") << (v.bitmaps ? " bitmaps" : "");
        return os.str();
    }

    bool empty() const { return vars_.empty(); }
    size_t var_count() const { return vars_.size(); }
    const std::string& damage() const { return damage_; }

    // Reads a file with damaged type records: the types as a client lists
    // them, each type's walk (the client stopping after many members), the
    // type helpers, and members at the ranges the walks report. Every call
    // answers; what it answers is not checked.
    void ReadDamaged(const std::string& path) {
        qwrtest::CaptureStd quiet;
        qwrtest::Closer<qwrObject> c{qwrObject::qwrOpen3(const_cast<char*>(path.c_str()))};
        auto* o = qwrRealOf(c.obj);
        if (o == nullptr) return;
        (void)o->qwrReadScopeVarTree2(Quiet, nullptr);
        unsigned blk = 0;
        uint64_t sum = 0;
        (void)o->qwrReadDataTypeDefByBlkIdx2(Touch, &sum, blk);
        std::vector<uint16_t> dts;
        for (uint16_t dt = kFirstType; dt < kFirstType + model_.types.size() + 2; ++dt) dts.push_back(dt);
        std::map<int, std::vector<Member>> ranges;
        for (uint16_t dt : dts) {
            qwaxVarType t{};
            (void)o->__GetVarTypeSize(dt, t);
            qwrPackedArrayElem* a = nullptr;
            (void)o->__isVarTypePackedArray(dt, a);
            for (uint8_t level : {0, 1}) {
                Seen seen;
                seen.stop_at = 5000;
                char name[] = "v[3:0]";
                qwaxTrvsPackedDT pos{name, 0, 0, nullptr, dt, level};
                (void)o->qwrDatatypeTrvs(&pos, &seen, StopAfter, Count, 0);
                for (const VarPlan& v : vars_)
                    if (v.dt == dt && level == 0) ranges[v.idcode] = seen.members;
            }
        }
        std::vector<int> ids;
        for (const VarPlan& v : vars_) ids.push_back(v.idcode);
        for (int id : ids) (void)o->qwrAddToSignalList(id, nullptr, nullptr);
        if (o->qwrLoadSignals() != 0) return;
        for (const VarPlan& v : vars_) {
            size_t n = 0;
            for (const Member& m : ranges[v.idcode]) {
                if (m.right < 0 || m.left < m.right || m.left >= static_cast<int64_t>(v.bits) || ++n > 4) continue;
                const auto off = static_cast<uint32_t>(m.right), size = static_cast<uint32_t>(m.left - m.right + 1);
                qwrVCIterOne* h = o->qwrCreatePackedVCTrvsHdl(v.idcode, size, off, size);
                if (h == nullptr) continue;
                (void)qwrtest::Forward(h, size, 200);
                h->qwrFree();
            }
        }
    }
    uint8_t minor() const { return minor_; }
    VcFileOptions options() const { return opts_; }
    uint32_t order() const { return order_; }

    // Writes the file into f (not yet opened).
    void Write(StreamFile& f, bool damage = false) {
        f.header().fixed().set(qwaxgen::hdr_fixed::compression_method, static_cast<uint8_t>(method_));
        f.header().flush().set(qwaxgen::hdr_flush::got_packed_var, 1);  // as a writer of packed vars marks it
        std::vector<qwaxgen::DataType> recs = Records(model_, rng_, damage, &damage_);
        f.Tree({}, [&](TreeBuilder& t) {
            for (qwaxgen::DataType& d : recs) t.data_type(d);
            for (const VarPlan& v : vars_) {
                Var var;
                var.name = "v" + std::to_string(v.idcode);
                var.idcode = static_cast<uint64_t>(v.idcode);
                var.lbit = static_cast<int32_t>(v.bits) - 1;
                var.dtidcode = v.dt;
                t.var(var);
            }
        });
        for (size_t s = 0; s < sessions_.size(); ++s) {
            f.vc().begin_session(sessions_[s].first, sessions_[s].second);
            for (const VarPlan& v : vars_) {
                if (v.nodes[s].empty()) continue;
                NavOptions o;
                if (v.bitmaps) {
                    std::vector<qwaxgen::Bytes> vals;
                    for (const VCChange& c : v.nodes[s]) vals.push_back(c.v);
                    const qwaxgen::Bytes* before = nullptr;
                    qwaxgen::Bytes last;
                    for (size_t p = s; p-- > 0;)
                        if (!v.nodes[p].empty()) {
                            last = v.nodes[p].back().v;
                            before = &last;
                            break;
                        }
                    const std::vector<uint32_t> zero((v.bits + 31) / 32, 0);
                    o.extension = SpeedUpExtension(5, v.bits, false, PlaneValue(sessions_[s].first, zero, zero),
                                                   SpeedUpBits(v.bits, vals, before), f.order());
                }
                f.vc().add_node(static_cast<uint32_t>(v.idcode),
                                {{BusRun(v.planes ? kPatAB : kPatBus, v.bits, v.written(s))}}, o);
            }
            f.vc().end_session();
        }
    }

    void Check(StreamFile& f) {
        qwrRealObject* o = f.obj();
        // The types first: the walk reads them.
        for (const VarPlan& v : vars_) ASSERT_NO_FATAL_FAILURE(CheckWalk(o, v));
        CheckTypeHelpers(o);
        if (!Load(f)) return;
        for (const VarPlan& v : vars_) {
            SCOPED_TRACE("var " + std::to_string(v.idcode));
            const std::vector<VCChange> all = v.all();
            if (all.empty()) continue;
            // The top var as its own handle reads it.
            qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(v.idcode);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(qwrtest::Forward(h, v.bits, all.size() + 2), all) << "top var";
            h->qwrFree();
            ASSERT_NO_FATAL_FAILURE(CheckMembers(o, v, all));
        }
    }

    // The vars as a virtual object of split sources shows them: the walk of
    // each var's type by its virtual data-type idcode (the idcodes it reports
    // in the same numbering) and members by position, against the model.
    // vars: the virtual idcode and data-type idcode of each var, in order.
    void CheckVirtual(qwrRealObject* o, const std::vector<std::pair<int, uint16_t>>& vars) {
        ASSERT_EQ(vars.size(), vars_.size());
        for (size_t i = 0; i < vars_.size(); ++i) {
            const VarPlan& v = vars_[i];
            const auto [vid, vdt] = vars[i];
            SCOPED_TRACE("var " + std::to_string(v.idcode) + " as " + std::to_string(vid) + " of type " +
                         std::to_string(vdt));
            ASSERT_GE(vdt, 512);
            model_.shift = vdt - v.dt;
            const std::string name = TopName(v);
            Seen want, seen;
            ASSERT_EQ(model_.Walk(TypeModel::Pos{name, 0, 0, v.dt, false}, want), 0);
            qwaxTrvsPackedDT pos{const_cast<char*>(name.c_str()), 0, 0, nullptr, vdt, 0};
            qwrtest::CaptureStd quiet;
            const qwaxRC rc = o->qwrDatatypeTrvs(&pos, &seen, MemberCB, AllCB, 0);
            quiet.Stop();
            model_.shift = 0;
            EXPECT_EQ(rc, 0) << quiet.err();
            EXPECT_EQ(seen.lines, want.lines);
        }
        std::vector<int> ids;
        for (const auto& [vid, vdt] : vars) ids.push_back(vid);
        {
            qwrtest::CaptureStd quiet;
            for (int id : ids) ASSERT_EQ(o->qwrAddToSignalList(id, nullptr, nullptr), 0);
            const qwaxRC rc = o->qwrLoadSignals();
            quiet.Stop();
            ASSERT_EQ(rc, 0) << quiet.err();
        }
        const uint64_t lo = sessions_.front().first, hi = sessions_.back().second;
        for (size_t i = 0; i < vars_.size(); ++i) {
            const VarPlan& v = vars_[i];
            const std::vector<VCChange> all = v.all();
            Seen at0;
            (void)model_.Walk(TypeModel::Pos{TopName(v), 0, 0, v.dt, false}, at0);
            std::vector<std::pair<uint32_t, uint32_t>> ranges = {{0, v.bits}};
            for (const Member& m : at0.members)
                if (m.right >= 0 && m.left >= m.right && m.left < static_cast<int64_t>(v.bits))
                    ranges.emplace_back(static_cast<uint32_t>(m.right), static_cast<uint32_t>(m.left - m.right + 1));
            std::shuffle(ranges.begin(), ranges.end(), rng_);
            if (ranges.size() > 4) ranges.resize(4);
            for (auto [off, size] : ranges) {
                SCOPED_TRACE("virtual member " + std::to_string(off) + "+" + std::to_string(size) + " of " +
                             std::to_string(vars[i].first));
                CheckWalks([&] { return o->qwrCreatePackedVCTrvsHdl(vars[i].first, size, off, size); },
                                 v.bits == 1 ? all : CutBits(all, off, size), size, lo, hi, rng_);
            }
        }
    }

    // A fresh object's has-VC bitmaps against the values.
    void CheckBitmaps(StreamFile& f) {
        qwaxXTag zero{0, 0};
        ASSERT_EQ(f.obj()->qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(0), 0, nullptr, zero), 0);
        for (const VarPlan& v : vars_) {
            if (!v.bitmaps) continue;
            qwrtest::CaptureStd cap;
            const qwaxRC rc = f.obj()->VerifySpeedUpHasVCValue(v.idcode);
            cap.Stop();
            EXPECT_EQ(rc, 0) << "var " << v.idcode;
            EXPECT_EQ(cap.err(), "") << "var " << v.idcode;
        }
    }
    bool any_bitmaps() const {
        return std::any_of(vars_.begin(), vars_.end(), [](const VarPlan& v) { return v.bitmaps; });
    }

private:
    void DrawValues() {
        static const uint64_t bases[] = {0, 7, (uint64_t{1} << 32) - 150, (uint64_t{1} << 32) + 5};
        const size_t ns = 1 + rng_() % 3;
        uint64_t t = bases[rng_() % 4];
        std::vector<std::vector<uint8_t>> cur;
        for (const VarPlan& v : vars_) cur.emplace_back(v.bits, 0);
        for (VarPlan& v : vars_) {
            v.nodes.resize(ns);
            v.seqs.resize(ns);
        }
        uint32_t seq = static_cast<uint32_t>(rng_() % 100);
        for (size_t s = 0; s < ns; ++s) {
            const uint64_t start = t;
            for (size_t i = 0; i < vars_.size(); ++i) {
                VarPlan& v = vars_[i];
                uint64_t at = start + 1 + rng_() % 5;
                const size_t count = (s == 0 ? 1 : 0) + rng_() % 10;
                for (size_t k = 0; k < count; ++k) {
                    Mutate(v, cur[i]);
                    v.nodes[s].push_back(VCChange{at, cur[i]});
                    v.seqs[s].push_back(opts_.seq_nums ? static_cast<uint32_t>(seq += 1 + rng_() % 3) : 0);
                    if (rng_() % 6 != 0) at += 1 + rng_() % 20;  // else a second change at this time
                }
                t = std::max(t, at);
            }
            t += 1 + rng_() % 10;
            sessions_.emplace_back(start, t);
        }
    }

    // Changes a few positions, a run of them, or the whole value.
    void Mutate(const VarPlan& v, std::vector<uint8_t>& x) {
        auto bit = [&] {
            return static_cast<uint8_t>(v.four_state && rng_() % 5 == 0 ? 2 + rng_() % 2 : rng_() % 2);
        };
        switch (rng_() % 4) {
        case 0:
            for (uint8_t& b : x) b = bit();
            break;
        case 1: {
            const uint32_t from = static_cast<uint32_t>(rng_() % v.bits);
            const uint32_t n = 1 + static_cast<uint32_t>(rng_() % (v.bits - from));
            for (uint32_t p = from; p < from + n; ++p) x[p] = bit();
            break;
        }
        default:
            for (int n = 1 + static_cast<int>(rng_() % 3); n > 0; --n) x[rng_() % v.bits] = bit();
        }
    }

    std::string TopName(const VarPlan& v) const {
        std::string n = "v" + std::to_string(v.idcode);
        const TypeDef* d = model_.def(v.dt);
        if (d->tag == 11) n += "[" + std::to_string(d->dims[0].first) + ":" + std::to_string(d->dims[0].second) + "]";
        return n;
    }

    // The whole walk, one level, and a client stopping at a random member;
    // from a random base.
    void CheckWalk(qwrRealObject* o, const VarPlan& v) {
        const std::string name = TopName(v);
        const int64_t base = rng_() % 3 == 0 ? static_cast<int64_t>(rng_() % 50) : 0;
        Seen whole;
        ASSERT_EQ(model_.Walk(TypeModel::Pos{name, 0, base, v.dt, false}, whole), 0);
        for (int pass = 0; pass < 3; ++pass) {
            SCOPED_TRACE("walk of " + std::to_string(v.dt) + " pass " + std::to_string(pass));
            Seen want, seen;
            const bool level = pass == 1;
            if (pass == 2) want.stop_at = seen.stop_at = static_cast<int>(rng_() % whole.members.size());
            ASSERT_EQ(model_.Walk(TypeModel::Pos{name, 0, base, v.dt, level}, want), 0);
            qwaxTrvsPackedDT pos{const_cast<char*>(name.c_str()), 0, static_cast<int32_t>(base), nullptr, v.dt,
                                 static_cast<uint8_t>(level)};
            qwrtest::CaptureStd quiet;
            const qwaxRC rc = o->qwrDatatypeTrvs(&pos, &seen, MemberCB, AllCB, 0);
            quiet.Stop();
            EXPECT_EQ(rc, 0) << quiet.err();
            EXPECT_NE(pos.definition, nullptr);
            EXPECT_EQ(seen.lines, want.lines);
            EXPECT_EQ(seen.members, want.members);
        }
        if (base == 0) walked_[v.idcode] = whole.members;
        else {
            Seen at0;
            (void)model_.Walk(TypeModel::Pos{name, 0, 0, v.dt, false}, at0);
            walked_[v.idcode] = at0.members;
        }
    }

    void CheckTypeHelpers(qwrRealObject* o) {
        std::vector<uint16_t> ids;
        for (const auto& [id, d] : model_.types) ids.push_back(id);
        ids.push_back(static_cast<uint16_t>(kFirstType + model_.types.size() + 3));  // not a type
        for (uint16_t p : kPredefined) ids.push_back(p);
        for (uint16_t dt : ids) {
            SCOPED_TRACE("type " + std::to_string(dt));
            qwaxVarType t{};
            const uint64_t bits = model_.Bits(dt);
            EXPECT_EQ(o->__GetVarTypeSize(dt, t), bits <= UINT32_MAX ? bits : 0);
            EXPECT_EQ(static_cast<int>(t), model_.VarType(dt));
            qwrPackedArrayElem* a = nullptr;
            const TypeDef* d = model_.def(dt);
            const bool arr = dt >= 512 && d != nullptr && d->tag == 11;
            EXPECT_EQ(o->__isVarTypePackedArray(dt, a), arr);
            if (arr && a != nullptr) {
                EXPECT_EQ(a->dim, d->dims.size());
                EXPECT_EQ(a->elem_dt_idcode, d->elem);
            }
        }
    }

    bool Load(StreamFile& f) {
        qwrRealObject* o = f.obj();
        std::vector<int> ids;
        for (const VarPlan& v : vars_) ids.push_back(v.idcode);
        qwrtest::CaptureStd quiet;
        qwaxRC rc = 0;
        if (load_ == 0) {
            rc = f.Load(ids);
        } else if (load_ == 1) {
            const auto& [s0, s1] = sessions_[rng_() % sessions_.size()];
            qwaxXTag at = qwrtest::Tag(s0 + rng_() % (s1 - s0 + 1));
            rc = o->qwrLoadSignalArray(static_cast<unsigned>(ids.size()), ids.data(), at);
        } else {
            rc = o->qwrSetLoadSessionRange(1, static_cast<unsigned>(sessions_.size()));
            if (rc == 0) rc = f.Load(ids);
        }
        quiet.Stop();
        EXPECT_EQ(rc, 0) << quiet.err() << quiet.out();
        return rc == 0;
    }

    // Members at the ranges the walk reports (and the whole var), by
    // position and as split var handles.
    void CheckMembers(qwrRealObject* o, const VarPlan& v, const std::vector<VCChange>& all) {
        std::vector<std::pair<uint32_t, uint32_t>> ranges = {{0, v.bits}};
        for (const Member& m : walked_[v.idcode]) {
            if (m.right < 0 || m.left < m.right || m.left >= static_cast<int64_t>(v.bits)) continue;
            ranges.emplace_back(static_cast<uint32_t>(m.right), static_cast<uint32_t>(m.left - m.right + 1));
        }
        std::sort(ranges.begin(), ranges.end());
        ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
        std::shuffle(ranges.begin(), ranges.end(), rng_);
        if (ranges.size() > 6) ranges.resize(6);
        const uint64_t lo = sessions_.front().first, hi = sessions_.back().second;
        std::vector<std::pair<qwrPKVar*, std::pair<uint32_t, uint32_t>>> split;
        const bool by_time = rng_() % 2 == 0;  // split members loaded around a time, else through the list
        // The one bit of a one-bit var is the var itself: its handle walks
        // the var's own changes.
        auto cut = [&](uint32_t off, uint32_t size) { return v.bits == 1 ? all : CutBits(all, off, size); };
        // The (time, sequence number) of each of those changes: a member
        // change carries its top change's.
        const std::vector<uint32_t> seqs = v.all_seqs();
        auto cut_seqs = [&](uint32_t off, uint32_t size) {
            std::vector<std::pair<uint64_t, uint32_t>> out;
            const std::vector<uint8_t>* last = nullptr;
            for (size_t i = 0; i < all.size(); ++i) {
                const std::vector<uint8_t> bits(all[i].v.begin() + off, all[i].v.begin() + off + size);
                if (v.bits != 1 && last != nullptr &&
                    std::equal(bits.begin(), bits.end(), last->begin() + off))
                    continue;
                last = &all[i].v;
                out.emplace_back(all[i].t, seqs[i]);
            }
            return out;
        };
        for (auto [off, size] : ranges) {
            SCOPED_TRACE("member " + std::to_string(off) + "+" + std::to_string(size));
            const std::vector<VCChange> want = cut(off, size);
            CheckWalks([&] { return o->qwrCreatePackedVCTrvsHdl(v.idcode, size, off, size); }, want, size, lo, hi,
                             rng_);
            if (opts_.seq_nums) {
                qwrVCIterOne* h = o->qwrCreatePackedVCTrvsHdl(v.idcode, size, off, size);
                ASSERT_NE(h, nullptr);
                EXPECT_EQ(SeqWalk(h), cut_seqs(off, size)) << "sequence numbers";
                h->qwrFree();
            }
            if (rng_() % 2 == 0) {
                qwrPKVar* m = o->qwrCreateSplitVarHdlByIdcode(v.idcode, qwrSplitVarRange{off, size});
                ASSERT_NE(m, nullptr);
                if (!by_time) {
                    ASSERT_EQ(o->qwrAddToSplitSignalList(m), 0);
                }
                split.push_back({m, {off, size}});
            }
        }
        if (split.empty()) return;
        {
            qwrtest::CaptureStd quiet;
            qwaxRC rc = 0;
            if (!by_time) {
                rc = o->qwrLoadSplitSignals();
            } else {
                std::vector<qwrPKVar*> arr;
                for (auto& [m, r] : split) arr.push_back(m);
                qwaxXTag at = qwrtest::Tag(lo + rng_() % (hi - lo + 1));
                rc = o->qwrLoadSplitSignalArray(static_cast<unsigned>(arr.size()), arr.data(), at);
            }
            quiet.Stop();
            ASSERT_EQ(rc, 0) << quiet.err();
        }
        for (auto& [m, r] : split) {
            SCOPED_TRACE("split member " + std::to_string(r.first) + "+" + std::to_string(r.second));
            CheckWalks([&] { return o->qwrCreateVCTrvsHdlBySplitVarHdl(m); }, cut(r.first, r.second),
                             r.second, lo, hi, rng_);
            EXPECT_EQ(o->qwrFreeVarHdl(m), 0);
        }
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    uint8_t minor_ = 3;
    uint32_t order_ = kHostOrder;
    unsigned method_ = 0;
    int load_ = 0;  // 0 whole, 1 around a time, 2 by a session range
    VcFileOptions opts_;
    TypeModel model_;
    std::vector<VarPlan> vars_;
    std::vector<std::pair<uint64_t, uint64_t>> sessions_;
    std::map<int, std::vector<Member>> walked_;  // per var: the member records of its walk from 0
    std::string damage_;                         // what was damaged
};

TEST(RandomPacked, TypesWalksAndMembersMatchTheModel) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_PACKED_ROUNDS", 40);
    const uint64_t first = EnvNumber("QWR_RANDOM_PACKED_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round r(seed);
        SCOPED_TRACE(r.trace());
        if (r.empty()) continue;
        {
            StreamFile f(r.minor(), r.order(), r.options());
            r.Write(f);
            {
                qwrtest::CaptureStd quiet;  // older versions are announced
                f.Open(VCCTNR_AVL);
            }
            ASSERT_NE(f.obj(), nullptr);
            ASSERT_NO_FATAL_FAILURE(r.Check(f));
            if (r.any_bitmaps()) {
                {
                    qwrtest::CaptureStd quiet;
                    f.Reopen(VCCTNR_AVL);
                }
                ASSERT_NO_FATAL_FAILURE(r.CheckBitmaps(f));
            }
        }
        if (::testing::Test::HasFailure()) break;
    }
}

// Damaged type records (cut, flipped, counts past the data, offsets and
// bounds far out, a type naming itself or nothing) read under every call
// that reads them.
TEST(RandomPacked, DamagedTypeRecordsAreReadSafely) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_PACKED_ROUNDS", 40);
    const uint64_t first = EnvNumber("QWR_RANDOM_PACKED_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round r(seed);
        if (r.empty()) continue;
        StreamFile f(r.minor(), r.order(), r.options());
        r.Write(f, true);
        SCOPED_TRACE(r.trace() + " damaged:" + r.damage());
        const std::string path = f.Write();
        ASSERT_NO_FATAL_FAILURE(r.ReadDamaged(path));
        if (::testing::Test::HasFailure()) break;
    }
}

// The var records of a tree walk: (idcode, data-type idcode) of each var
// named v<n>, in walk order.
char CollectVars(qwaxTreeCBType kind, void* data, void* rec) {
    if (kind == QWAX_TCB_VAR && rec != nullptr) {
        const auto* v = static_cast<const qwaxTreeCBDataVar*>(rec);
        if (v->name != nullptr && v->name[0] == 'v')
            static_cast<std::vector<std::pair<int, uint16_t>>*>(data)->emplace_back(v->idcode, v->dtidcode);
    }
    return 1;
}

// Two random files as the sources of a split virtual object: each var's
// type walked by its virtual data-type idcode, and members by position.
TEST(RandomPacked, SplitVirtualFileWalksAndMembers) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_PACKED_ROUNDS", 40) / 4 + 1;
    const uint64_t first = EnvNumber("QWR_RANDOM_PACKED_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round a(seed), b(seed + 1000003);
        SCOPED_TRACE("first source " + a.trace());
        SCOPED_TRACE("second source " + b.trace());
        if (a.empty() || b.empty()) continue;
        StreamFile fa(a.minor(), a.order(), a.options()), fb(b.minor(), b.order(), b.options());
        a.Write(fa);
        b.Write(fb);
        qwrtest::TempDir dir;
        const std::string desc = vrtltest::WriteDescriptor(dir, "split.vf", "split", {fa.Write(), fb.Write()});
        qwrtest::Closer<qwrObject> c{nullptr};
        {
            qwrtest::CaptureStd quiet;
            c.obj = qwrObject::qwrOpen3(const_cast<char*>(desc.c_str()));
        }
        qwrRealObject* v = qwrRealOf(c.obj);
        ASSERT_NE(v, nullptr);
        std::vector<std::pair<int, uint16_t>> vars;
        ASSERT_EQ(v->qwrReadScopeVarTree2(CollectVars, &vars), 0);
        ASSERT_EQ(vars.size(), a.var_count() + b.var_count());
        const std::vector<std::pair<int, uint16_t>> va(vars.begin(), vars.begin() + static_cast<long>(a.var_count()));
        const std::vector<std::pair<int, uint16_t>> vb(vars.begin() + static_cast<long>(a.var_count()), vars.end());
        ASSERT_NO_FATAL_FAILURE(a.CheckVirtual(v, va));
        ASSERT_NO_FATAL_FAILURE(b.CheckVirtual(v, vb));
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
