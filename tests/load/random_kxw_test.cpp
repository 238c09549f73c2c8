// Random string vars kept in split value-change files and in the sources of
// RTD sets, and random KXW containers, read back through the library and
// compared with what the writer was given.
//
// Split sets: each round draws from its seed the format version, byte order,
// block compression, shifted time, 1-3 split files and vars of four kinds,
// each kept in the data file or in one split file: scalars, string vars
// whose 4-byte values index their file's string area, string-index runs
// (codes 34 and 35, the index at the front of a wider value) and raw
// strings (the text in the record). Every file has its own string area
// (each numbers its strings from 0; the same texts at other indexes, so a
// text read from another file's area shows); the data file's area is
// compressed now and then. The set is stored as plain files, with its split
// files merged into the data file (random placement, odd gaps) and as a
// joined file (members and filler members in a random order), and loaded by
// the roads of its version: listed vars, an unload and a second load, a
// session range over every session, navigation on demand and a signal array
// over the full range. Each var walks both ways and answers jumps.
//
// RTD sets: a data file and 1-3 further sources of the same vars (scalars
// and string vars, each file with its own string area and shifted time), a
// boundary bitmap per source, and the RTD container naming the sources in a
// random column of a random number of entries, its text cut into chunks at
// random places. Loaded by listed vars, again after an unload, by a signal
// array and by navigation on demand.
//
// KXW containers: a directory holding "index.kxw" that lists RTD files and
// filler members in a random order; the container calls recognise it, list
// exactly its RTD members in order, and refuse its open.
//
// Damaged variants (a split file or source missing or cut, bytes flipped in
// headers, areas and chunks, counts and offsets made large, merged members
// cut or flipped, a joined file's member left out) are opened and read on
// every road: each call fails or answers, within bounds.
//
// QWR_RANDOM_KXW_ROUNDS raises the number of rounds, QWR_RANDOM_KXW_SEED
// moves the first seed (a failure names its seed).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "file/containers.h"
#include "file/qwrDisk.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwaxgen_containers.h"
#include "qwaxgen_kinds.h"
#include "qwrHeaderSec.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "reader/qwrOpen.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using namespace qwaxgen;
using qwrtest::EnvNumber, qwrtest::Tag, qwrtest::TextChange, qwrtest::VCChange;

constexpr uint8_t kVarTypeString = 63;

enum class Kind { Scalar, IndexBus, IndexRun, RawText };

const char* KindName(Kind k) {
    switch (k) {
    case Kind::Scalar: return "scalar";
    case Kind::IndexBus: return "4-byte string index";
    case Kind::IndexRun: return "string-index run";
    case Kind::RawText: return "raw strings";
    }
    return "";
}

// One var of a round: its kind, where it lives and what it holds.
struct TextVar {
    Kind kind = Kind::Scalar;
    uint32_t bytes = 1;       // value bytes (index runs: 5-12)
    uint8_t pattern = kPatBus;
    uint8_t encoding = 0;
    unsigned file = 0;        // split sets: 0 the data file, i split file i
    std::vector<VCChange> scalars;
    std::vector<TextChange> texts;
};

// A text of 0-40 bytes (now and then a few hundred), no NUL.
std::string RandomText(std::mt19937_64& rng) {
    const size_t n = rng() % 12 == 0 ? 200 + rng() % 400 : rng() % 41;
    std::string s(n, 'a');
    for (char& c : s) c = static_cast<char>(rng() % 3 == 0 ? 1 + rng() % 255 : 'a' + rng() % 26);
    return s;
}

// The string area of one file: distinct texts, each at its index; texts of
// the set's pool come back at other indexes in other files.
struct Area {
    std::vector<std::string> texts;
    static Area Draw(const std::vector<std::string>& pool, std::mt19937_64& rng) {
        Area a;
        std::vector<std::string> p = pool;
        std::shuffle(p.begin(), p.end(), rng);
        const size_t n = 1 + rng() % p.size();
        std::set<std::string> seen;
        for (size_t i = 0; i < n; ++i)
            if (seen.insert(p[i]).second) a.texts.push_back(p[i]);
        return a;
    }
};

std::vector<std::string> TextPool(std::mt19937_64& rng) {
    std::vector<std::string> pool;
    const size_t n = 2 + rng() % 12;
    for (size_t i = 0; i < n; ++i) pool.push_back(RandomText(rng));
    return pool;
}

// A var's record in the tree.
Var TreeVar(const TextVar& v, uint32_t idcode) {
    Var r;
    r.name = std::string(v.kind == Kind::Scalar ? "w" : "s") + std::to_string(idcode);
    r.idcode = idcode;
    if (v.kind == Kind::Scalar) {
        r.type = kVarWire;
    } else {
        r.type = kVarTypeString;
        r.lbit = static_cast<int32_t>(v.bytes - 1);
    }
    return r;
}

// The value bytes of a string index: the index (host form) at the front,
// filler after it.
Bytes IndexBytes(uint32_t index, uint32_t n) {
    Bytes b(n, 0);
    for (uint32_t k = 4; k < n; ++k) b[k] = static_cast<uint8_t>(0xB0 + k);
    std::memcpy(b.data(), &index, 4);
    return b;
}

TextVar DrawVar(std::mt19937_64& rng) {
    TextVar v;
    v.kind = static_cast<Kind>(rng() % 4);
    switch (v.kind) {
    case Kind::Scalar: v.bytes = 1; break;
    case Kind::IndexBus: v.bytes = 4; v.pattern = kPatBus; break;
    case Kind::IndexRun:
        v.bytes = 5 + static_cast<uint32_t>(rng() % 8);
        v.pattern = rng() % 2 ? kPatBus34 : kPatBus35;
        v.encoding = rng() % 2 ? 0 : 2;
        break;
    case Kind::RawText: v.bytes = 4; v.pattern = kPatString; break;
    }
    return v;
}

// The changes of var v in one session [s, c) of a file whose area is `area`:
// appended to v's model; the run written, or an empty run.
std::vector<VcChange> DrawChanges(TextVar& v, uint64_t s, uint64_t c, const Area& area, std::mt19937_64& rng,
                                  std::vector<std::pair<uint64_t, std::string>>* texts = nullptr) {
    std::vector<VcChange> out;
    uint64_t at = s;
    const unsigned n = 1 + static_cast<unsigned>(rng() % (rng() % 4 == 0 ? 30 : 6));
    for (unsigned k = 0; k < n; ++k) {
        if (k > 0 || rng() % 2 == 0) at += rng() % 8 == 0 ? 0 : 1 + rng() % std::max<uint64_t>(1, (c - s) / n);
        if (at >= c) break;
        switch (v.kind) {
        case Kind::Scalar: {
            const uint8_t x = static_cast<uint8_t>(rng() % 6 < 4 ? rng() % 2 : 2 + rng() % 2);
            v.scalars.push_back(VCChange{at, {x}});
            out.push_back(Scalar(at, x));
            break;
        }
        case Kind::IndexBus:
        case Kind::IndexRun: {
            const uint32_t i = static_cast<uint32_t>(rng() % area.texts.size());
            v.texts.push_back(TextChange{at, area.texts[i]});
            out.push_back(BusValue(at, IndexBytes(i, v.bytes)));
            break;
        }
        case Kind::RawText: {
            const std::string t = rng() % 2 ? area.texts[rng() % area.texts.size()] : RandomText(rng);
            v.texts.push_back(TextChange{at, t});
            out.push_back(TextValue(at, t));
            break;
        }
        }
        if (texts != nullptr && v.kind != Kind::Scalar) texts->emplace_back(at, v.texts.back().s);
    }
    return out;
}

VcRun RunOf(const TextVar& v, std::vector<VcChange> c) {
    switch (v.kind) {
    case Kind::Scalar: return ScalarRun(std::move(c));
    case Kind::RawText: return StringRun(std::move(c));
    default: return BusRun(v.pattern, v.bytes, std::move(c), v.encoding);
    }
}

// A var of a loaded object against its model: walks both ways and jumps
// (to, around and between its changes, and outside the range [from, to]).
void CheckVar(qwrObject* obj, int id, const TextVar& v, uint64_t from, uint64_t to) {
    SCOPED_TRACE(std::string("var ") + std::to_string(id) + " (" + KindName(v.kind) + ", " + std::to_string(v.bytes) +
                 " bytes, pattern " + std::to_string(v.pattern) + ", file " + std::to_string(v.file) + ")");
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
    ASSERT_NE(h, nullptr);
    struct Free {
        qwrVCIterOne* h;
        ~Free() { h->qwrFree(); }
    } freeing{h};
    if (v.kind == Kind::Scalar ? v.scalars.empty() : v.texts.empty()) {
        qwaxXTag t = Tag(0);
        int g = -5;
        (void)h->qwrGotoXTag(&t, &g);
        EXPECT_EQ(h->qwrGotoNextVC(), -1);
        return;
    }
    if (v.kind == Kind::Scalar) {
        qwrtest::CheckBothWays(h, 1, v.scalars);
        std::vector<uint64_t> xs = {from, to, to + 1, to + 100000};
        if (from > 0) xs.push_back(from - 1);
        std::mt19937_64 rng(id);
        qwrtest::AddTargetsAround(xs, v.scalars, rng);
        qwrtest::CheckJumps(h, 1, v.scalars, xs, qwrtest::JumpRules::In(from, to).counts(std::nullopt, std::nullopt));
    } else {
        qwrtest::CheckTextWalks(h, v.texts);
    }
    // After the walks every change is loaded and counted.
    EXPECT_EQ(obj->qwrGetVCCount(id), v.kind == Kind::Scalar ? v.scalars.size() : v.texts.size()) << "value-change count";
}

// Under a load range [a, b]: the changes a var walks inside the range are
// those of its model inside it, in order and each once.
void CheckVarInside(qwrObject* obj, int id, const TextVar& v, uint64_t a, uint64_t b) {
    SCOPED_TRACE(std::string("var ") + std::to_string(id) + " (" + KindName(v.kind) + ") inside " + std::to_string(a) +
                 ".." + std::to_string(b));
    std::vector<TextChange> got, want;
    const size_t cap = (v.kind == Kind::Scalar ? v.scalars.size() : v.texts.size()) + 3;
    if (qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id)) {
        qwaxXTag t{0, 0};
        unsigned char* x = nullptr;
        if (h->qwrGetXTag(&t) == 0 && h->qwrGetVC(&x) == 0 && x != nullptr) {
            do {
                if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&x) != 0 || x == nullptr) break;
                const uint64_t at = qwrtest::Time(t);
                if (at >= a && at <= b)
                    got.push_back(TextChange{at, v.kind == Kind::Scalar ? std::string(1, static_cast<char>(x[0]))
                                                                        : std::string(reinterpret_cast<const char*>(x))});
            } while (got.size() <= cap && h->qwrGotoNextVC() == 0);
        }
        h->qwrFree();
    }
    if (v.kind == Kind::Scalar) {
        for (const VCChange& c : v.scalars)
            if (c.t >= a && c.t <= b) want.push_back(TextChange{c.t, std::string(1, static_cast<char>(c.v[0]))});
    } else {
        for (const TextChange& c : v.texts)
            if (c.t >= a && c.t <= b) want.push_back(c);
    }
    // A range that begins in a source leaves the file before it unread:
    // the source's first value, a repeat of the value before the boundary
    // that a whole load hides, then stands for the value in force there.
    if (got.size() == want.size() + 1) {
        std::string inForce;
        bool any = false;
        auto note = [&](uint64_t t, const std::string& x) {
            if (t < got.front().t) inForce = x, any = true;
        };
        if (v.kind == Kind::Scalar)
            for (const VCChange& c : v.scalars) note(c.t, std::string(1, static_cast<char>(c.v[0])));
        else
            for (const TextChange& c : v.texts) note(c.t, c.s);
        if (any && inForce == got.front().s) got.erase(got.begin());
    }
    EXPECT_EQ(got, want);
}

// ---- split sets ---------------------------------------------------------------------------------------

enum class Road { List, Reload, SessionRange, NavOnDemand, ArrayFullRange, TimeRange };
const char* RoadName(Road r) {
    switch (r) {
    case Road::List: return "listed vars";
    case Road::Reload: return "unload and reload";
    case Road::SessionRange: return "session range";
    case Road::NavOnDemand: return "navigation on demand";
    case Road::ArrayFullRange: return "signal array, full range";
    case Road::TimeRange: return "session range by time";
    }
    return "";
}

// Loads the vars of an open object by the road; the load's code.
qwaxRC LoadBy(qwrObject* obj, Road road, size_t nvars, unsigned sessions) {
    std::vector<int> ids;
    for (size_t i = 1; i <= nvars; ++i) ids.push_back(static_cast<int>(i));
    auto listed = [&]() -> qwaxRC {
        for (int id : ids)
            if (obj->qwrAddToSignalList(id, nullptr, nullptr) != 0) return -100;
        return obj->qwrLoadSignals();
    };
    switch (road) {
    case Road::List: return listed();
    case Road::Reload: {
        const qwaxRC rc = listed();
        if (rc != 0) return rc;
        // A few steps of each var first (a string var's value is a text:
        // its byte count says nothing of the text's length).
        for (int id : ids)
            if (qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id)) {
                for (int k = 0; k < 3 && h->qwrGotoNextVC() == 0; ++k) {
                }
                h->qwrFree();
            }
        if (obj->qwrUnloadSignals() != 0) return -101;
        return listed();
    }
    case Road::SessionRange:
        if (obj->qwrSetLoadSessionRange(1, sessions) != 0) return -102;
        return listed();
    case Road::NavOnDemand:
        if (obj->qwrEnableLoadNavOnDemand() != 0) return -103;
        return listed();
    case Road::ArrayFullRange: return obj->qwrLoadSignalArrayFullRange(static_cast<unsigned>(ids.size()), ids.data());
    case Road::TimeRange: return listed();  // the range set by the caller
    }
    return -1;
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

class SplitTextRound {
public:
    explicit SplitTextRound(uint64_t seed) : seed_(seed), rng_(seed) { make(); }

    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": 2." << int(minor_) << " order " << std::hex << order_ << std::dec << " method "
           << method_ << " shift " << shift_ << ", " << splits_ << " split files, " << vars_.size() << " vars"
           << (compressed_area_ ? ", compressed data-file area" : "");
        return os.str();
    }
    const std::vector<TextVar>& vars() const { return vars_; }
    unsigned splits() const { return splits_; }
    std::mt19937_64& rng() { return rng_; }
    const qwrtest::TempDir& dir() const { return dir_; }
    const std::string& path() const { return path_; }
    const Bytes& main_image() const { return main_image_; }
    const Bytes& merged_image() const { return merged_image_; }
    const std::vector<Bytes>& split_images() const { return split_images_; }

    std::vector<Road> roads() const {
        if (minor_ < 3) return {Road::List, Road::Reload};
        return {Road::List, Road::Reload, Road::SessionRange, Road::NavOnDemand, Road::ArrayFullRange, Road::TimeRange};
    }
    uint64_t from() const { return from_; }
    uint64_t to() const { return to_; }
    unsigned sessions() const { return sessions_; }

    void check_all(qwrObject* obj) const {
        for (size_t i = 0; i < vars_.size(); ++i) CheckVar(obj, static_cast<int>(i + 1), vars_[i], from_, to_);
    }

    // A joined file of the members given and filler members of odd sizes,
    // in a random order, listing `source`.
    std::string write_joined(const std::string& name, const std::string& source, std::vector<JoinedMember> members) {
        const unsigned fillers = static_cast<unsigned>(rng_() % 6);
        for (unsigned k = 0; k < fillers; ++k)
            members.push_back({"filler" + std::to_string(k) + ".bin", Bytes(1 + rng_() % 61, static_cast<uint8_t>(k))});
        std::shuffle(members.begin(), members.end(), rng_);
        JoinedSpec plan;
        plan.listing = VirtualFileDescriptor("switch", {source});
        plan.members = std::move(members);
        plan.table_first = rng_() % 2 == 0;
        const std::string p = dir_.file(name);
        qwrtest::WriteFile(p, JoinedFileImage(plan));
        return p;
    }

private:
    uint64_t pick(uint64_t n) { return rng_() % n; }

    void make() {
        static const uint32_t orders[] = {kHostOrder, kReversedOrder, kHalfSwapOrder};
        minor_ = static_cast<uint8_t>(pick(5));
        order_ = orders[pick(3)];
        method_ = static_cast<unsigned>(pick(6));
        static const uint64_t shifts[] = {0, 0, 5, (uint64_t{1} << 32) - 100};
        shift_ = minor_ < 3 ? 0 : shifts[pick(4)];
        splits_ = 1 + static_cast<unsigned>(pick(3));
        compressed_area_ = pick(3) == 0;
        static const uint64_t bases[] = {0, 7, (uint64_t{1} << 32) - 200};
        from_ = shift_ + bases[pick(3)];
        to_ = from_ + 20 + pick(pick(4) == 0 ? 100000 : 400);
        const uint64_t from = from_, to = to_;
        std::vector<std::vector<std::pair<uint64_t, uint64_t>>> sessions(splits_ + 1);
        for (auto& s : sessions) {
            std::vector<uint64_t> cuts{from, to};
            for (unsigned k = static_cast<unsigned>(pick(4)); k > 0; --k) cuts.push_back(from + 1 + pick(to - from - 1));
            std::sort(cuts.begin(), cuts.end());
            cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
            for (size_t k = 0; k + 1 < cuts.size(); ++k) s.emplace_back(cuts[k], cuts[k + 1]);
        }
        sessions_ = 0;
        for (const auto& s : sessions) sessions_ = std::max<unsigned>(sessions_, static_cast<unsigned>(s.size()));
        const std::vector<std::string> pool = TextPool(rng_);
        std::vector<Area> areas;
        for (unsigned f = 0; f <= splits_; ++f) areas.push_back(Area::Draw(pool, rng_));
        const unsigned nvars = 1 + static_cast<unsigned>(pick(8));
        for (unsigned i = 0; i < nvars; ++i) {
            TextVar v = DrawVar(rng_);
            v.file = static_cast<unsigned>(pick(splits_ + 1));
            vars_.push_back(v);
        }
        // Every split file holds a string var.
        for (unsigned f = 1; f <= splits_; ++f)
            if (std::none_of(vars_.begin(), vars_.end(), [&](const TextVar& v) { return v.file == f && v.kind != Kind::Scalar; })) {
                TextVar v = DrawVar(rng_);
                if (v.kind == Kind::Scalar) v.kind = Kind::IndexBus, v.bytes = 4, v.pattern = kPatBus;
                v.file = f;
                vars_.push_back(v);
            }

        BlockOptions bo;
        bo.order = order_;
        bo.method = method_;
        bo.block_size = 0x4000;
        Header20 h = MakeHeader(bo);
        h.set_version(2, minor_);
        h.extend_close().set(hdr_xclose::number_of_vc_qwax, splits_).set(hdr_xclose::shifted_xtag, shift_);
        TreeBuilder t;
        t.scope("top");
        for (size_t i = 0; i < vars_.size(); ++i) t.var(TreeVar(vars_[i], static_cast<uint32_t>(i + 1)));
        t.up();
        VcFileOptions opts;
        opts.max_idcode = static_cast<uint32_t>(vars_.size());
        const unsigned inlineMax = minor_ < 3 ? 0 : static_cast<unsigned>(pick(6));
        auto fill = [&](VcFileBuilder& b, unsigned f) {
            for (const std::string& s : areas[f].texts) b.add_string(s);
            for (const auto& [s, c] : sessions[f]) {
                b.begin_session(s, c);
                for (size_t i = 0; i < vars_.size(); ++i) {
                    TextVar& v = vars_[i];
                    if (v.file != f || pick(5) == 0) continue;
                    std::vector<VcChange> written = DrawChanges(v, s, c, areas[f], rng_);
                    if (written.empty()) continue;
                    const size_t count = written.size();
                    VcSegment seg;
                    seg.runs.push_back(RunOf(v, std::move(written)));
                    if (count <= inlineMax && v.kind != Kind::RawText) b.add_chain_node(static_cast<uint32_t>(i + 1), seg);
                    else b.add_node(static_cast<uint32_t>(i + 1), seg);
                }
                b.end_session();
            }
        };
        std::vector<std::pair<uint32_t, ChainLogEntry>> entries;
        for (Bytes& image : qwrtest::BuildSplitFiles(h, opts, splits_, fill, entries)) split_images_.push_back(std::move(image));
        VcFileOptions mainOpts = opts;
        mainOpts.compress_side_data = compressed_area_;
        for (bool merged : {false, true}) {
            // The data file twice from one draw: the same stream of choices.
            std::mt19937_64 keep = rng_;
            std::vector<TextVar> keepVars = vars_;
            File20 main(h);
            WriteTrees(main, {t.build()});
            VcFileBuilder data(main, mainOpts);
            fill(data, 0);
            for (const auto& [id, e] : entries) data.set_chain_log_entry(id, e);
            data.finish();
            main.header().set_time_range(static_cast<uint32_t>((from - shift_) >> 32), static_cast<uint32_t>(from - shift_),
                                         static_cast<uint32_t>((to - shift_) >> 32), static_cast<uint32_t>(to - shift_));
            if (merged) {
                main.header().extend_close().set(hdr_xclose::merged_file_off, main.end());
                merged_image_ = main.build();
                MergedPlacement place;
                for (size_t i = 0; i < split_images_.size(); ++i) place.order.push_back(i);
                std::shuffle(place.order.begin(), place.order.end(), rng_);
                for (size_t i = 0; i < split_images_.size(); ++i)
                    place.gaps.push_back(static_cast<uint32_t>(pick(4) == 0 ? 0 : pick(37)));
                AppendMergedRegion(merged_image_, split_images_, {}, place);
            } else {
                main_image_ = main.build();
                rng_ = keep;
                vars_ = keepVars;
            }
        }
        path_ = dir_.file("set.qwax");
        qwrtest::WriteFile(path_, main_image_);
        for (unsigned f = 1; f <= splits_; ++f) qwrtest::WriteFile(SplitVcFileName(path_, f), split_images_[f - 1]);
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    uint8_t minor_ = 3;
    uint32_t order_ = kHostOrder;
    unsigned method_ = 0;
    uint64_t shift_ = 0, from_ = 0, to_ = 0;
    unsigned splits_ = 1;
    unsigned sessions_ = 1;
    bool compressed_area_ = false;
    std::vector<TextVar> vars_;
    qwrtest::TempDir dir_;
    std::string path_;
    Bytes main_image_, merged_image_;
    std::vector<Bytes> split_images_;
};

char QuietTree(qwaxTreeCBType, void*, void*) { return 0; }

// The file at path opened and its tree read (a string var is known as one
// from its record in the tree).
qwrObject* OpenPath(const std::string& path) {
    std::string p = path;
    qwrObject* obj = qwrObject::qwrOpen3(p.data());
    if (obj != nullptr && obj->qwrReadScopeVarTree2(QuietTree, nullptr) != 0) {
        obj->qwrClose();
        return nullptr;
    }
    return obj;
}

void SplitRounds(uint64_t first, uint64_t rounds) {
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        SplitTextRound r(seed);
        SCOPED_TRACE(r.trace());
        const std::string merged = r.dir().file("merged.qwax");
        qwrtest::WriteFile(merged, r.merged_image());
        std::vector<JoinedMember> members = {{BaseName(r.path()), r.main_image()}};
        for (unsigned i = 1; i <= r.splits(); ++i)
            members.push_back({BaseName(SplitVcFileName(r.path(), i)), r.split_images()[i - 1]});
        const std::string joined = r.write_joined("set.qwaxj", BaseName(r.path()), members);
        const std::pair<const char*, std::string> forms[] = {
            {"plain files", r.path()}, {"merged split files", merged}, {"joined file", joined}};
        for (const auto& [form, path] : forms) {
            SCOPED_TRACE(form);
            for (Road road : r.roads()) {
                SCOPED_TRACE(RoadName(road));
                qwrtest::Closer<qwrObject> c{OpenPath(path)};
                ASSERT_NE(c.obj, nullptr);
                uint64_t a = 0, b = 0;
                if (road == Road::TimeRange) {
                    // A part of the span, each file mapping it onto its own sessions.
                    a = r.from() + r.rng()() % (r.to() - r.from());
                    b = a + r.rng()() % (r.to() - a + 1);
                    qwaxXTag ta = Tag(a), tb = Tag(b);
                    ASSERT_EQ(c.obj->qwrSetLoadSessionRangeByTime(&ta, &tb), 0);
                }
                qwrtest::CaptureStd quiet;
                const qwaxRC rc = LoadBy(c.obj, road, r.vars().size(), r.sessions());
                quiet.Stop();
                ASSERT_EQ(rc, 0) << quiet.err();
                if (road == Road::TimeRange) {
                    for (size_t i = 0; i < r.vars().size(); ++i) CheckVarInside(c.obj, static_cast<int>(i + 1), r.vars()[i], a, b);
                } else {
                    r.check_all(c.obj);
                }
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

TEST(RandomKxw, StringVarsInSplitFilesWalkOnEveryRoad) {
    SplitRounds(EnvNumber("QWR_RANDOM_KXW_SEED", 1), EnvNumber("QWR_RANDOM_KXW_ROUNDS", 12));
}

// ---- RTD sets -----------------------------------------------------------------------------------------

// Whole lines of text in chunks of 1-3 lines (the end of a chunk ends a
// line); the longest chunk's length through longest.
std::vector<ContainerChunk> LineChunks(const std::string& text, std::mt19937_64& rng, size_t& longest) {
    std::vector<ContainerChunk> chunks;
    size_t at = 0;
    longest = 0;
    while (at < text.size()) {
        size_t end = at;
        for (uint64_t k = 1 + rng() % 3; k > 0 && end < text.size(); --k) end = text.find('\n', end) + 1;
        chunks.push_back({text.substr(at, end - at)});
        longest = std::max(longest, end - at);
        at = end;
    }
    return chunks;
}

// A random RTD set: the data file and 1-3 further sources
// "wave_<i>_0.qwax", each a 2.x file of its own with the same vars and
// string area of its own, its sessions after those of the file before it;
// a boundary bitmap "bm_<i>_0" per source naming the vars whose first value
// there repeats their value before it (the text, for a string var), and the
// RTD container naming the sources in one column of its table.
class RtdTextRound {
public:
    explicit RtdTextRound(uint64_t seed) : seed_(seed), rng_(seed) { make(); }

    std::string trace() const {
        std::ostringstream os;
        os << "RTD seed " << seed_ << ": 2." << int(minor_) << " order " << std::hex << order_ << std::dec << " method "
           << method_ << ", " << files_ << " files, column " << column_ << " of " << entries_ << ", " << vars_.size()
           << " vars";
        return os.str();
    }
    const std::vector<TextVar>& vars() const { return vars_; }
    const std::vector<std::string>& paths() const { return paths_; }
    const std::string& rtd() const { return rtd_; }
    int column() const { return column_; }
    const qwrtest::TempDir& dir() const { return dir_; }
    uint64_t from() const { return from_; }
    uint64_t to() const { return to_; }

    // The data file opened in RTD mode, its tree read and the sources added.
    qwrRealObject* open() const {
        qwrOpen2ImplArg options;
        options.bits = QWR_OPEN_FLAG;
        std::string p = paths_[0];
        qwrRealObject* obj =
            qwrRealObject::qwrOpen2_impl(p.data(), nullptr, nullptr, qwrOpenOption{}, nullptr, 1, nullptr, options, 0);
        if (obj == nullptr) return nullptr;
        qwrRTDStruct* parsed = nullptr;
        if (obj->qwrReadScopeVarTree2(QuietTree, nullptr) != 0 || qwrDisk::OpenAndParseRTDFile(rtd_.c_str(), parsed) != 0 ||
            obj->KXWCreateVCQwaxDataByRTD(column_, parsed, rtd_.c_str()) != 0) {
            if (parsed != nullptr) qwrDisk::CloseAndFreeRTDStruct(parsed);
            obj->qwrClose();
            return nullptr;
        }
        qwrDisk::CloseAndFreeRTDStruct(parsed);
        return obj;
    }
    void check_all(qwrObject* obj) const {
        for (size_t i = 0; i < vars_.size(); ++i) CheckVar(obj, static_cast<int>(i + 1), vars_[i], from_, to_);
    }

private:
    uint64_t pick(uint64_t n) { return rng_() % n; }

    // The value a var's change stands for, as the model compares them.
    static std::string Shown(const TextVar& v, size_t k) {
        if (v.kind == Kind::Scalar) return std::string(1, static_cast<char>(v.scalars[k].v[0]));
        return v.texts[k].s;
    }

    void make() {
        static const uint32_t orders[] = {kHostOrder, kReversedOrder, kHalfSwapOrder};
        minor_ = static_cast<uint8_t>(3 + pick(2));
        order_ = orders[pick(3)];
        method_ = static_cast<unsigned>(pick(6));
        files_ = 2 + static_cast<unsigned>(pick(3));
        entries_ = 1 + static_cast<int>(pick(3));
        column_ = static_cast<int>(pick(static_cast<uint64_t>(entries_)));
        static const uint64_t bases[] = {0, 7, (uint64_t{1} << 32) - 300, uint64_t{3} << 40};
        uint64_t t = bases[pick(4)];
        from_ = t;
        std::vector<std::vector<std::pair<uint64_t, uint64_t>>> sessions(files_);
        for (auto& s : sessions) {
            for (unsigned k = 1 + static_cast<unsigned>(pick(3)); k > 0; --k) {
                const uint64_t len = pick(10) == 0 ? 70000 + pick(100000) : 2 + pick(150);
                s.emplace_back(t, t + len);
                t += len;
            }
        }
        to_ = t;
        const std::vector<std::string> pool = TextPool(rng_);
        std::vector<Area> areas;
        for (unsigned f = 0; f < files_; ++f) areas.push_back(Area::Draw(pool, rng_));
        const unsigned nvars = 1 + static_cast<unsigned>(pick(6));
        for (unsigned i = 0; i < nvars; ++i) vars_.push_back(DrawVar(rng_));

        // The runs: per var, per file, per session (empty: none).
        std::vector<std::vector<std::vector<std::vector<VcChange>>>> runs(nvars);
        std::vector<std::vector<uint32_t>> repeats(files_);
        for (unsigned i = 0; i < nvars; ++i) {
            TextVar& v = vars_[i];
            runs[i].resize(files_);
            bool have = false;
            std::string last;
            for (unsigned f = 0; f < files_; ++f) {
                bool first = true;
                for (const auto& [s, c] : sessions[f]) {
                    const size_t before = v.kind == Kind::Scalar ? v.scalars.size() : v.texts.size();
                    std::vector<VcChange> run;
                    if (pick(3) != 0) run = DrawChanges(v, s, c, areas[f], rng_);
                    if (!run.empty() && first && f > 0 && have && pick(2) == 0) {
                        // Now and then the first value repeats the one before.
                        repeat_front(v, before, run, last, areas[f]);
                    }
                    if (!run.empty() && !first && Shown(v, before) == last) {
                        // A later run of a file starts with another value:
                        // after a run that only repeated the boundary value
                        // the loader would take it for the boundary's again,
                        // and a session-range load in RTD mode hides a value
                        // repeated where any two runs meet (left as it is).
                        other_front(v, before, run, last, areas[f]);
                    }
                    if (run.empty()) {
                        runs[i][f].emplace_back();
                        continue;
                    }
                    const size_t after = v.kind == Kind::Scalar ? v.scalars.size() : v.texts.size();
                    const bool repeat = first && f > 0 && have && Shown(v, before) == last;
                    if (repeat) {
                        repeats[f].push_back(i + 1);
                        if (v.kind == Kind::Scalar) v.scalars.erase(v.scalars.begin() + static_cast<std::ptrdiff_t>(before));
                        else v.texts.erase(v.texts.begin() + static_cast<std::ptrdiff_t>(before));
                    }
                    first = false;
                    have = true;
                    last = Shown(v, after - 1 - (repeat ? 1 : 0));
                    runs[i][f].push_back(std::move(run));
                }
            }
        }

        BlockOptions bo;
        bo.order = order_;
        bo.method = method_;
        bo.block_size = 0x4000;
        TreeBuilder tree;
        tree.scope("top");
        for (size_t i = 0; i < vars_.size(); ++i) tree.var(TreeVar(vars_[i], static_cast<uint32_t>(i + 1)));
        tree.up();
        for (unsigned f = 0; f < files_; ++f) {
            Header20 h = MakeHeader(bo);
            h.set_version(2, minor_);
            // Each file counts its times from a shifted time of its own.
            const uint64_t shifts[] = {0, from_, from_ > 3 ? from_ - 3 : 0};
            h.extend_close().set(hdr_xclose::shifted_xtag, shifts[pick(3)]);
            File20 file(h);
            WriteTrees(file, {tree.build()});
            VcFileOptions opts;
            opts.max_idcode = nvars;
            VcFileBuilder b(file, opts);
            for (const std::string& s : areas[f].texts) b.add_string(s);
            for (size_t k = 0; k < sessions[f].size(); ++k) {
                b.begin_session(sessions[f][k].first, sessions[f][k].second);
                for (unsigned i = 0; i < nvars; ++i) {
                    const std::vector<VcChange>& run = runs[i][f][k];
                    if (run.empty()) continue;
                    VcSegment seg;
                    seg.runs.push_back(RunOf(vars_[i], run));
                    if (run.size() <= 14 && vars_[i].kind != Kind::RawText && pick(3) == 0) b.add_chain_node(i + 1, seg);
                    else b.add_node(i + 1, seg);
                }
                b.end_session();
            }
            b.finish();
            paths_.push_back(dir_.file("wave_" + std::to_string(f) + "_0.qwax"));
            file.write(paths_.back());
            if (f > 0) qwrtest::WriteFile(dir_.file("bm_" + std::to_string(f) + "_0"), BoundaryBitmap(nvars, repeats[f]));
        }
        // The table: the sources in column c, other names in the other
        // columns, the rows in a random order.
        std::vector<RtdRow> rows;
        for (unsigned f = 0; f < files_; ++f)
            for (int e = 0; e < entries_; ++e)
                rows.push_back({static_cast<int>(f), e,
                                e == column_ ? "wave_" + std::to_string(f) + "_0.qwax"
                                             : "other_" + std::to_string(f) + "_" + std::to_string(e) + ".qwax"});
        std::shuffle(rows.begin() + 1, rows.end(), rng_);
        size_t longest = 0;
        const std::vector<ContainerChunk> chunks =
            LineChunks(RtdText(1, static_cast<int>(files_), entries_, rows), rng_, longest);
        rtd_ = dir_.file("set.rtd");
        qwrtest::WriteFile(rtd_, Container(QWAX_MAGIC_RTD, static_cast<uint32_t>(longest + 64 + pick(4096)), chunks));
    }

    // Makes the first change of the run (model index k) repeat `last`.
    void repeat_front(TextVar& v, size_t k, std::vector<VcChange>& run, const std::string& last, const Area& area) {
        switch (v.kind) {
        case Kind::Scalar:
            v.scalars[k].v[0] = static_cast<uint8_t>(last[0]);
            run.front() = Scalar(run.front().time, static_cast<uint8_t>(last[0]));
            break;
        case Kind::RawText:
            v.texts[k].s = last;
            run.front() = TextValue(run.front().time, last);
            break;
        default: {
            const auto it = std::find(area.texts.begin(), area.texts.end(), last);
            if (it == area.texts.end()) return;  // this file has no such text
            v.texts[k].s = last;
            run.front() = BusValue(run.front().time, IndexBytes(static_cast<uint32_t>(it - area.texts.begin()), v.bytes));
        }
        }
    }
    // Makes the first change of the run (model index k) differ from `last`.
    void other_front(TextVar& v, size_t k, std::vector<VcChange>& run, const std::string& last, const Area& area) {
        switch (v.kind) {
        case Kind::Scalar: {
            const uint8_t x = static_cast<uint8_t>((static_cast<uint8_t>(last[0]) + 1) % 4);
            v.scalars[k].v[0] = x;
            run.front() = Scalar(run.front().time, x);
            break;
        }
        case Kind::RawText:
            v.texts[k].s = last + "'";
            run.front() = TextValue(run.front().time, v.texts[k].s);
            break;
        default:
            for (size_t i = 0; i < area.texts.size(); ++i)
                if (area.texts[i] != last) {
                    v.texts[k].s = area.texts[i];
                    run.front() = BusValue(run.front().time, IndexBytes(static_cast<uint32_t>(i), v.bytes));
                    return;
                }
            // An area of one text: the run goes.
            run.clear();
            v.texts.erase(v.texts.begin() + static_cast<std::ptrdiff_t>(k), v.texts.end());
        }
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    uint8_t minor_ = 3;
    uint32_t order_ = kHostOrder;
    unsigned method_ = 0;
    unsigned files_ = 2;
    int entries_ = 1, column_ = 0;
    uint64_t from_ = 0, to_ = 0;
    std::vector<TextVar> vars_;
    qwrtest::TempDir dir_;
    std::vector<std::string> paths_;
    std::string rtd_;
};

enum class RtdRoad { List, Reload, Array, NavOnDemand, TimeRange };
const char* RtdRoadName(RtdRoad r) {
    switch (r) {
    case RtdRoad::List: return "listed vars";
    case RtdRoad::Reload: return "unload and reload";
    case RtdRoad::Array: return "signal array, full range";
    case RtdRoad::NavOnDemand: return "navigation on demand";
    case RtdRoad::TimeRange: return "session range by time";
    }
    return "";
}

void RtdRounds(uint64_t first, uint64_t rounds) {
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        RtdTextRound r(seed);
        SCOPED_TRACE(r.trace());
        for (RtdRoad road : {RtdRoad::List, RtdRoad::Reload, RtdRoad::Array, RtdRoad::NavOnDemand, RtdRoad::TimeRange}) {
            SCOPED_TRACE(RtdRoadName(road));
            qwrtest::Closer<qwrRealObject> c{r.open()};
            ASSERT_NE(c.obj, nullptr);
            const size_t n = r.vars().size();
            std::mt19937_64 rng(seed);
            uint64_t a = 0, b = 0;
            if (road == RtdRoad::TimeRange) {
                a = r.from() + rng() % (r.to() - r.from());
                b = a + rng() % (r.to() - a + 1);
                qwaxXTag ta = Tag(a), tb = Tag(b);
                ASSERT_EQ(c.obj->qwrSetLoadSessionRangeByTime(&ta, &tb), 0);
            }
            qwrtest::CaptureStd quiet;
            qwaxRC rc = 0;
            switch (road) {
            case RtdRoad::Array: {
                std::vector<int> ids;
                for (size_t i = 1; i <= n; ++i) ids.push_back(static_cast<int>(i));
                std::shuffle(ids.begin(), ids.end(), std::mt19937_64(seed));
                rc = c.obj->qwrLoadSignalArrayFullRange(static_cast<unsigned>(ids.size()), ids.data());
                break;
            }
            case RtdRoad::NavOnDemand:
                rc = LoadBy(c.obj, Road::NavOnDemand, n, 1);
                break;
            case RtdRoad::Reload:
                rc = LoadBy(c.obj, Road::Reload, n, 1);
                break;
            case RtdRoad::List:
            case RtdRoad::TimeRange:
                rc = LoadBy(c.obj, Road::List, n, 1);
                break;
            }
            quiet.Stop();
            ASSERT_EQ(rc, 0) << quiet.err();
            if (road == RtdRoad::TimeRange) {
                for (size_t i = 0; i < n; ++i) CheckVarInside(c.obj, static_cast<int>(i + 1), r.vars()[i], a, b);
            } else {
                r.check_all(c.obj);
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(RandomKxw, StringVarsOfRtdSetsWalkEveryFileOnce) {
    RtdRounds(EnvNumber("QWR_RANDOM_KXW_SEED", 1), EnvNumber("QWR_RANDOM_KXW_ROUNDS", 12));
}

// ---- KXW containers -----------------------------------------------------------------------------------

std::string RealPath(const std::string& p) {
    char* r = realpath(p.c_str(), nullptr);
    if (r == nullptr) return "<" + p + ">";
    std::string out = r;
    free(r);
    return out;
}

// A directory "run" holding "index.kxw" that lists 1-8 members in a random
// order, named from the directory or by full path: RTD files (their text in
// chunks of whole lines), RTD files that name no waveform file (a single
// line), waveform files, another KXW index and a text file. The container
// calls find exactly its RTD members, in order.
void KxwContainerRounds(uint64_t first, uint64_t rounds) {
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        std::mt19937_64 rng(seed);
        auto pick = [&](uint64_t n) { return rng() % n; };
        qwrtest::TempDir dir;
        const std::string run = dir.file("run");
        ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
        qwrtest::WriteFile(dir.file("run/w.qwax"), MinimalFile20(2));
        const unsigned n = 1 + static_cast<unsigned>(pick(8));
        std::vector<std::string> sources, want;
        std::ostringstream what;
        for (unsigned k = 0; k < n; ++k) {
            const unsigned kind = static_cast<unsigned>(pick(5));
            std::string name = "m" + std::to_string(k);
            size_t longest = 0;
            switch (kind) {
            case 0: {  // an RTD file
                name += ".rtd";
                std::vector<RtdRow> rows;
                const int files = 1 + static_cast<int>(pick(4));
                for (int f = 0; f < files; ++f) rows.push_back({f, 0, f == 0 ? "w.qwax" : "w" + std::to_string(f) + ".qwax"});
                const auto chunks = LineChunks(RtdText(1, files, 1, rows), rng, longest);
                qwrtest::WriteFile(dir.file("run/" + name),
                                   Container(QWAX_MAGIC_RTD, static_cast<uint32_t>(longest + 64 + pick(2048)), chunks));
                break;
            }
            case 1:  // an RTD file of one line: no waveform file named
                name += ".rtd";
                qwrtest::WriteFile(dir.file("run/" + name), Container(QWAX_MAGIC_RTD, 256, {{"Version 1\n"}}));
                break;
            case 2:
                name += ".qwax";
                qwrtest::WriteFile(dir.file("run/" + name), MinimalFile20(2));
                break;
            case 3:
                name += ".kxw";
                qwrtest::WriteFile(dir.file("run/" + name), Container(QWAX_MAGIC_KXW, 4096, {{KxwIndexText("split", {"w.qwax"})}}));
                break;
            default:
                name += ".txt";
                qwrtest::WriteFile(dir.file("run/" + name), std::string("Version 1\n1 1 0\n0 0 w.qwax 0 0\n"));
                break;
            }
            what << " " << name;
            const std::string full = dir.file("run/" + name);
            sources.push_back(pick(2) == 0 ? name : full);
            if (kind == 0) want.push_back(RealPath(full));
        }
        static const char* const types[] = {"switch", "split", "stitch", "streamlined"};
        size_t longest = 0;
        const std::string text = KxwIndexText(types[pick(4)], sources, 1 + static_cast<int>(pick(3)), "# run " + std::to_string(seed));
        const auto chunks = LineChunks(text, rng, longest);
        qwrtest::WriteFile(dir.file("run/index.kxw"),
                           Container(QWAX_MAGIC_KXW, static_cast<uint32_t>(longest + 64 + pick(4096)), chunks));
        SCOPED_TRACE("seed " + std::to_string(seed) + ":" + what.str());

        std::string p = run;
        qwrtest::CaptureStd quiet;
        const char isKxw = qwrObject::qwrIsKXWFile(p.data());
        rtdFileListInfo* list = qwrObject::qwrKXWFileExtractRTDListInfo(p.data());
        std::vector<std::string> got;
        if (list != nullptr)
            for (int i = 0; i < list->count; ++i) got.push_back(RealPath(list->paths[i]));
        qwrObject::qwrDestoryRTDListInfo(list);
        // The index file itself is no container.
        std::string index = dir.file("run/index.kxw");
        const char indexIsKxw = qwrObject::qwrIsKXWFile(index.data());
        // Each member paired with the first as a reader object: when they
        // all open, one object per member after the first (none without a
        // container).
        rtdObjListInfo* objs = qwrObject::qwrKXWFileCreateRtdObjs(p.data());
        if (objs != nullptr) {
            EXPECT_EQ(objs->count, n - 1);
            for (uint32_t i = 0; i < objs->count; ++i) EXPECT_NE(objs->objs[i], nullptr);
        }
        qwrObject::qwrDestroyRtdObjListInfo(objs);
        qwrRealObject* opened = qwrObject::qwrKXWOpen(p.data(), nullptr, nullptr, qwrOpenOption{}, nullptr, 0, nullptr, 0);
        quiet.Stop();
        EXPECT_EQ(isKxw, want.empty() ? 0 : 1);
        EXPECT_EQ(got, want);
        EXPECT_EQ(list != nullptr, !want.empty());
        EXPECT_EQ(indexIsKxw, 0);
        if (want.empty()) {
            EXPECT_EQ(objs, nullptr);
        }
        EXPECT_EQ(opened, nullptr);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(RandomKxw, ContainerCallsListExactlyTheRtdMembers) {
    KxwContainerRounds(EnvNumber("QWR_RANDOM_KXW_SEED", 1), EnvNumber("QWR_RANDOM_KXW_ROUNDS", 12) * 4);
}

// ---- damaged sets -------------------------------------------------------------------------------------

std::string ReadAll(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

void Put32(std::string& b, size_t at, uint32_t v) {
    if (at + 4 <= b.size()) std::memcpy(&b[at], &v, 4);
}

// Damages one file of a set, drawing from rng: the file goes, is cut, has
// 1-4 bytes flipped (near its end now and then, where a split file keeps its
// string area), or has a count, size or offset word of a split-file header
// (`split` true) made large. Returns what was done.
std::string DamageFile(const std::string& path, bool split, std::mt19937_64& rng) {
    std::string b = ReadAll(path);
    const unsigned kind = static_cast<unsigned>(rng() % (split ? 4 : 3));
    std::string what;
    switch (kind) {
    case 0:
        std::remove(path.c_str());
        return "removed";
    case 1: {
        const size_t at = b.empty() ? 0 : rng() % b.size();
        b.resize(at);
        what = "cut at " + std::to_string(at);
        break;
    }
    case 2:
        for (int n = 1 + static_cast<int>(rng() % 4); n > 0 && !b.empty(); --n) {
            const size_t tail = std::min<size_t>(b.size(), 256);
            const size_t at = rng() % 2 ? b.size() - 1 - rng() % tail : rng() % b.size();
            const uint8_t mask = static_cast<uint8_t>(1 + rng() % 255);
            b[at] = static_cast<char>(b[at] ^ mask);
            what += " flip " + std::to_string(at) + "^" + std::to_string(mask);
        }
        break;
    default: {
        static const size_t fields[] = {1024, 1028, 1032, 1040, 2088, 2092, 2096, 2100, 2104, 2108, 2112, 2124, 2128, 2132, 2136};
        const size_t at = fields[rng() % std::size(fields)];
        const uint32_t values[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x10000000u, static_cast<uint32_t>(b.size()),
                                   static_cast<uint32_t>(b.size() + 1), 1u + static_cast<uint32_t>(rng() % 64), 0u};
        const uint32_t v = values[rng() % std::size(values)];
        Put32(b, at, v);
        what = "word at " + std::to_string(at) + " := " + std::to_string(v);
    }
    }
    qwrtest::WriteFile(path, b);
    return what;
}

// Reads every var of an object that may hold damage: walks both ways and
// jumps, each bounded, each text read through.
void ReadWhatever(qwrObject* obj, size_t nvars, uint64_t to) {
    for (size_t i = 1; i <= nvars; ++i) {
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(static_cast<int>(i));
        if (h == nullptr) continue;
        const bool text = h->qwrGetByteCount() != 1;
        auto touch = [&] {
            qwaxXTag t{0, 0};
            unsigned char* v = nullptr;
            (void)h->qwrGetXTag(&t);
            if (h->qwrGetVC(&v) == 0 && v != nullptr && text) (void)std::strlen(reinterpret_cast<const char*>(v));
        };
        touch();
        for (int k = 0; k < 200 && h->qwrGotoNextVC() == 0; ++k) touch();
        for (int k = 0; k < 200 && h->qwrGotoPrevVC() == 0; ++k) touch();
        for (uint64_t x : {uint64_t{0}, to / 2, to, to + 1}) {
            qwaxXTag t = Tag(x);
            int g = 0;
            if (h->qwrGotoXTag(&t, &g) == 0) touch();
        }
        h->qwrFree();
    }
}

TEST(RandomKxw, DamagedSplitSetsOfStringsFailWithinBounds) {
    const uint64_t first = EnvNumber("QWR_RANDOM_KXW_SEED", 1);
    for (uint64_t seed = first; seed < first + EnvNumber("QWR_RANDOM_KXW_ROUNDS", 12); ++seed) {
        SplitTextRound r(seed);
        std::mt19937_64& rng = r.rng();
        for (int variant = 0; variant < 3; ++variant) {
            // A split file damaged (now and then the data file instead).
            const unsigned f = static_cast<unsigned>(rng() % (r.splits() + 1));
            const std::string path = f == 0 ? r.path() : SplitVcFileName(r.path(), f);
            const std::string keep = ReadAll(path);
            const std::string what = DamageFile(path, f != 0, rng);
            SCOPED_TRACE(r.trace() + ": file " + std::to_string(f) + " " + what);
            for (Road road : r.roads()) {
                qwrtest::CaptureStd quiet;
                qwrtest::Closer<qwrObject> c{OpenPath(r.path())};
                if (c.obj == nullptr) break;
                (void)LoadBy(c.obj, road, r.vars().size(), r.sessions());
                ReadWhatever(c.obj, r.vars().size(), 1ull << 33);
            }
            qwrtest::WriteFile(path, keep);
        }
        // The split files merged into the data file, the members' bytes
        // (behind the data file's own) cut or flipped; and a joined file
        // with a split file's member left out or its bytes flipped.
        std::string merged(r.merged_image().begin(), r.merged_image().end());
        const size_t half = merged.size() / 2;
        std::string what;
        if (rng() % 3 == 0) {
            const size_t at = half + rng() % (merged.size() - half);
            merged.resize(at);
            what = "merged set cut at " + std::to_string(at);
        } else {
            for (int n = 1 + static_cast<int>(rng() % 8); n > 0; --n) merged[half + rng() % (merged.size() - half)] ^= static_cast<char>(1 + rng() % 255);
            what = "merged members flipped";
        }
        const std::string mergedPath = r.dir().file("damaged_merged.qwax");
        qwrtest::WriteFile(mergedPath, merged);
        std::vector<JoinedMember> members = {{BaseName(r.path()), r.main_image()}};
        const unsigned left = 1 + static_cast<unsigned>(rng() % r.splits());
        const bool leaveOut = rng() % 2 == 0;
        for (unsigned i = 1; i <= r.splits(); ++i) {
            if (leaveOut && i == left) continue;
            Bytes b = r.split_images()[i - 1];
            if (!leaveOut && i == left)
                for (int n = 1 + static_cast<int>(rng() % 8); n > 0; --n) b[rng() % b.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
            members.push_back({BaseName(SplitVcFileName(r.path(), i)), b});
        }
        const std::string joined = r.write_joined("damaged.qwaxj", BaseName(r.path()), members);
        what += std::string(", joined file with split file ") + std::to_string(left) + (leaveOut ? " left out" : " flipped");
        SCOPED_TRACE(r.trace() + ": " + what);
        for (const std::string& path : {mergedPath, joined})
            for (Road road : r.roads()) {
                qwrtest::CaptureStd quiet;
                qwrtest::Closer<qwrObject> c{OpenPath(path)};
                if (c.obj == nullptr) break;
                (void)LoadBy(c.obj, road, r.vars().size(), r.sessions());
                ReadWhatever(c.obj, r.vars().size(), 1ull << 33);
            }
    }
}

TEST(RandomKxw, DamagedRtdSetsFailWithinBounds) {
    const uint64_t first = EnvNumber("QWR_RANDOM_KXW_SEED", 1);
    for (uint64_t seed = first; seed < first + EnvNumber("QWR_RANDOM_KXW_ROUNDS", 12); ++seed) {
        RtdTextRound r(seed);
        std::mt19937_64 rng(seed * 7919);
        for (int variant = 0; variant < 3; ++variant) {
            // A source, its bitmap, the data file or the RTD container.
            const size_t files = r.paths().size();
            const size_t pickFile = rng() % (files + 3);
            std::string path;
            if (pickFile < files) path = r.paths()[pickFile];
            else if (pickFile == files) path = r.rtd();
            else path = r.dir().file("bm_" + std::to_string(1 + rng() % (files - 1)) + "_0");
            const std::string keep = ReadAll(path);
            const std::string what = DamageFile(path, false, rng);
            SCOPED_TRACE(r.trace() + ": " + path.substr(path.rfind('/') + 1) + " " + what);
            for (Road road : {Road::List, Road::Reload, Road::NavOnDemand, Road::ArrayFullRange}) {
                qwrtest::CaptureStd quiet;
                qwrtest::Closer<qwrRealObject> c{r.open()};
                if (c.obj == nullptr) break;
                (void)LoadBy(c.obj, road, r.vars().size(), 1);
                ReadWhatever(c.obj, r.vars().size(), uint64_t{1} << 42);
            }
            qwrtest::WriteFile(path, keep);
        }
    }
}

// A value repeated at the boundary of two files of an RTD set is kept once
// on every road, for a string var too: the repeat is the same text, whatever
// index each file's own area gives it, and the same index naming another
// text is no repeat. A session-range load links the files' runs one after
// the other and looked for the repeat in the raw value bytes, which for a
// string run it passed over: the text showed twice.
TEST(RtdBoundary, ARepeatedTextIsKeptOnceOnEveryRoad) {
    // Var 1 in the data file [0, 21) and in one source [21, 48); the areas
    // of the two files hold the same texts in other orders.
    const std::vector<std::string> areas[2] = {{"zero", "one", "two"}, {"two", "zero", "one"}};
    struct Row {
        const char* name;
        std::vector<std::pair<uint64_t, std::string>> main, source;
        bool repeat;  // the source's first text repeats the data file's last
    };
    const Row rows[] = {
        {"the same text at another index", {{1, "one"}, {11, "zero"}}, {{21, "zero"}, {21, "one"}, {26, "zero"}}, true},
        {"the same text, later changes apart", {{1, "one"}, {11, "zero"}}, {{21, "zero"}, {22, "one"}, {26, "zero"}}, true},
        {"the same index, another text", {{1, "one"}, {11, "zero"}}, {{21, "two"}, {22, "one"}}, false},
    };
    struct Form {
        const char* name;
        uint8_t pattern;
        uint32_t bytes;
    };
    const Form forms[] = {{"string-index run", kPatBus34, 5}, {"4-byte string index", kPatBus, 4}, {"raw strings", kPatString, 4}};
    for (const Row& row : rows)
        for (const Form& form : forms)
            for (const bool mainInChain : {false, true})
                for (const int road : {0, 1, 2}) {  // whole load, range over everything, range from 13
                    SCOPED_TRACE(std::string(row.name) + ", " + form.name + (mainInChain ? ", data file's run in its chain" : "") +
                                 ", road " + std::to_string(road));
                    qwrtest::TempDir dir;
                    TreeBuilder tree;
                    tree.scope("top").var("s1", kVarTypeString, 1, static_cast<int32_t>(form.bytes - 1), 0).var("w2", kVarWire, 2).up();
                    const std::pair<uint64_t, uint64_t> spans[] = {{0, 21}, {21, 48}};
                    for (unsigned f = 0; f < 2; ++f) {
                        File20 file{Header20(2)};
                        WriteTrees(file, {tree.build()});
                        VcFileOptions opts;
                        opts.max_idcode = 2;
                        VcFileBuilder b(file, opts);
                        for (const std::string& text : areas[f]) b.add_string(text);
                        b.begin_session(spans[f].first, spans[f].second);
                        std::vector<VcChange> c;
                        for (const auto& [x, text] : f == 0 ? row.main : row.source) {
                            const auto at = std::find(areas[f].begin(), areas[f].end(), text) - areas[f].begin();
                            c.push_back(form.pattern == kPatString ? TextValue(x, text)
                                                                   : BusValue(x, IndexBytes(static_cast<uint32_t>(at), form.bytes)));
                        }
                        const VcSegment seg{{form.pattern == kPatString ? StringRun(c) : BusRun(form.pattern, form.bytes, c)}};
                        if (f == 0 && mainInChain && form.pattern != kPatString) b.add_chain_node(1, seg);
                        else b.add_node(1, seg);
                        b.add_node(2, VcSegment{{ScalarRun({Scalar(spans[f].first + 1, 1)})}});
                        b.end_session();
                        b.finish();
                        file.write(dir.file("wave_" + std::to_string(f) + "_0.qwax"));
                    }
                    qwrtest::WriteFile(dir.file("bm_1_0"), BoundaryBitmap(2, row.repeat ? std::vector<uint32_t>{1} : std::vector<uint32_t>{}));
                    const std::string rtd = dir.file("set.rtd");
                    qwrtest::WriteFile(rtd, Container(QWAX_MAGIC_RTD, 4096, {{RtdText(1, 2, 1, {{0, 0, "wave_0_0.qwax"}, {1, 0, "wave_1_0.qwax"}})}}));
                    qwrOpen2ImplArg options;
                    options.bits = QWR_OPEN_FLAG;
                    std::string p = dir.file("wave_0_0.qwax");
                    qwrtest::Closer<qwrRealObject> c{
                        qwrRealObject::qwrOpen2_impl(p.data(), nullptr, nullptr, qwrOpenOption{}, nullptr, 1, nullptr, options, 0)};
                    ASSERT_NE(c.obj, nullptr);
                    ASSERT_EQ(c.obj->qwrReadScopeVarTree2(QuietTree, nullptr), 0);
                    qwrRTDStruct* parsed = nullptr;
                    ASSERT_EQ(qwrDisk::OpenAndParseRTDFile(rtd.c_str(), parsed), 0);
                    const qwaxRC added = c.obj->KXWCreateVCQwaxDataByRTD(0, parsed, rtd.c_str());
                    qwrDisk::CloseAndFreeRTDStruct(parsed);
                    ASSERT_EQ(added, 0);
                    if (road != 0) {
                        qwaxXTag a = Tag(road == 1 ? 0 : 13), b = Tag(48);
                        ASSERT_EQ(c.obj->qwrSetLoadSessionRangeByTime(&a, &b), 0);
                    }
                    ASSERT_EQ(c.obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
                    ASSERT_EQ(c.obj->qwrLoadSignals(), 0);
                    std::vector<TextChange> want;
                    for (const auto& [x, text] : row.main) want.push_back({x, text});
                    for (size_t k = row.repeat ? 1 : 0; k < row.source.size(); ++k) want.push_back({row.source[k].first, row.source[k].second});
                    qwrVCIterOne* h = c.obj->qwrCreateVCTrvsHdl(1);
                    ASSERT_NE(h, nullptr);
                    EXPECT_EQ(qwrtest::ForwardText(h, want.size() + 2), want);
                    h->qwrFree();
                }
}

}  // namespace
