// Every loading road answers as the full-range load of the same file, for
// the shapes a var's chain takes: one node, a node in every session, no
// node at all, a chain over several chain blocks, sessions that skip the
// var, values carried in chain records (several chain blocks of them), the
// file's last idcode and idcodes that share another's chain; with navigation
// on demand and without, listed all at once or a few at a time, and jumps to
// times inside, between and after a var's nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "navdb_test_util.h"
#include "qwrVCIterOne.h"

namespace {

using namespace navtest;

using Answer = std::pair<uint64_t, std::string>;

constexpr uint32_t kLast = 10;  // the file's largest idcode
constexpr uint32_t kInline = 9;  // runs kept in chain records over several chain blocks

struct Shapes {
    std::map<uint32_t, std::vector<Elem>> want;  // by idcode, as written
    std::vector<NodeRef> inline_refs;            // kInline's records
};

// Sessions [0, 1000), [1000, 300000), [300000, 2^32 + 5000).
// A 2.2 file (old) keeps no values in chain records: those runs go into
// value-change blocks; each of its sessions keeps its chain records in one
// chain block and a var's run of a session in one record, so its long
// chains are one run each.
void Build(NavFile& f, Shapes& s, bool old = false) {
    if (old) f.header().set_version(2, 2);
    uint64_t t;
    auto& w = s.want;
    for (uint32_t id = 1; id <= kLast; ++id) w[id];
    f.vc().begin_session(0, 1000);
    t = 10, f.vc().add_node(2, {{qwaxgen::ScalarRun(Scalars(t, 8, 9, w[2]))}});
    t = 20, f.vc().add_node(5, {{qwaxgen::ScalarRun(Scalars(t, 6, 11, w[5]))}});
    t = 30, f.vc().add_node(6, {{qwaxgen::ScalarRun(Scalars(t, 5, 13, w[6]))}});
    t = 40, f.vc().add_node(kLast, {{qwaxgen::ScalarRun(Scalars(t, 4, 17, w[kLast]))}});
    f.vc().end_session();
    f.vc().begin_session(1000, 300000);
    t = 1100, f.vc().add_node(1, {{qwaxgen::ScalarRun(Scalars(t, 12, 5, w[1]))}});
    t = 1000, f.vc().add_node(2, {{qwaxgen::ScalarRun(Scalars(t, 8, 9, w[2]))}});
    // Many small nodes: the var's chain runs over several chain blocks.
    t = 1000;
    for (int i = 0; i < (old ? 1 : 16000); ++i) {
        f.vc().add_node(4, {{qwaxgen::ScalarRun(Scalars(t, old ? 200 : 1, 15, w[4]))}});
    }
    t = 2000;
    const qwaxgen::VcSegment six{{qwaxgen::ScalarRun(Scalars(t, 6, 3, w[6]))}};
    old ? f.vc().add_node(6, six) : f.vc().add_chain_node(6, six);
    // Runs of 1 to 14 changes in chain records, between ones in value-change
    // blocks: some records are cut by a chain block's end.
    t = 1000;
    for (int i = 0; i < (old ? 1 : 6000); ++i) {
        const size_t n = old ? 300 : 1 + static_cast<size_t>(i * 5) % 14;
        const qwaxgen::VcSegment seg{{qwaxgen::ScalarRun(Scalars(t, n, 1, w[kInline]))}};
        s.inline_refs.push_back(i % 4 == 3 || old ? f.vc().add_node(kInline, seg) : f.vc().add_chain_node(kInline, seg));
    }
    f.vc().end_session();
    f.vc().begin_session(300000, 0x100000000ull + 5000);
    t = 300000, f.vc().add_node(2, {{qwaxgen::ScalarRun(Scalars(t, 8, 9, w[2]))}});
    t = 0xFFFFFF00ull, f.vc().add_node(5, {{qwaxgen::ScalarRun(Scalars(t, 10, 0x40, w[5]))}});
    t = 300010, f.vc().add_node(6, {{qwaxgen::ScalarRun(Scalars(t, 5, 13, w[6]))}});
    t = 0x100000000ull, f.vc().add_node(kLast, {{qwaxgen::ScalarRun(Scalars(t, 4, 17, w[kLast]))}});
    f.vc().end_session();
    // Aliases: idcodes 7 and 8 name the chains of 2 and 6.
    const std::vector<qwaxgen::ChainLogEntry> log = f.vc().chain_log();
    for (const auto& [alias, of] : {std::pair<uint32_t, uint32_t>{7, 2}, {8, 6}}) {
        f.vc().set_chain_log_entry(alias, log[of]);
        f.vc().set_vc_count(alias, w[of].size());
        w[alias] = w[of];
    }
}

std::vector<Answer> Walked(qwrObject* obj, int idcode) {
    std::vector<Answer> out;
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(idcode);
    if (!h) return out;
    for (size_t guard = 0; guard < 100000; ++guard) {
        qwaxXTag t{0, 0};
        h->qwrGetXTag(&t);
        unsigned char* vc = nullptr;
        h->qwrGetVC(&vc);
        out.emplace_back(navdb_U64(t), vc ? std::string(1, static_cast<char>(*vc)) : std::string());
        if (h->qwrGotoNextVC() != 0) break;
    }
    h->qwrFree();
    return out;
}

// The value a jump to x lands on: rc, time and value.
struct Landing {
    qwaxRC rc = -99;
    uint64_t t = 0;
    int value = -1;
    bool operator==(const Landing&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Landing& l) {
    return os << "{rc " << l.rc << ", t " << l.t << ", v " << l.value << "}";
}
Landing JumpTo(qwrObject* obj, int idcode, uint64_t x) {
    Landing l;
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(idcode);
    if (!h) return l;
    qwaxXTag at{static_cast<uint32_t>(x >> 32), static_cast<uint32_t>(x)};
    l.rc = h->qwrGotoXTag(&at, nullptr);
    qwaxXTag t{0, 0};
    h->qwrGetXTag(&t);
    l.t = navdb_U64(t);
    unsigned char* vc = nullptr;
    h->qwrGetVC(&vc);
    l.value = vc ? *vc : -1;
    h->qwrFree();
    return l;
}

// Times to jump to for a var: before its first change, inside and between
// its nodes, at its last change and after it.
std::vector<uint64_t> Jumps(const std::vector<Elem>& w) {
    if (w.empty()) return {0, 500, 0x100000000ull};
    std::vector<uint64_t> x = {0, w.front().t, w.front().t + 1, w[w.size() / 2].t, w[w.size() / 2].t + 1,
                               w.back().t, w.back().t + 1, 0x100000000ull + 4999};
    for (size_t i = 1; i < w.size(); ++i)
        if (w[i].t - w[i - 1].t > 100) x.push_back(w[i - 1].t + (w[i].t - w[i - 1].t) / 2);  // a gap between nodes
    return x;
}

// The change a jump to x lands on, by the written values.
int WrittenAt(const std::vector<Elem>& w, uint64_t x, uint64_t& at) {
    int v = -1;
    for (const Elem& e : w)
        if (e.t <= x) v = e.v.at(0), at = e.t;
    return v;
}

struct Reference {
    std::map<uint32_t, std::vector<Answer>> walked;
    std::map<std::pair<uint32_t, uint64_t>, Landing> jumps;
};

void Record(qwrObject* obj, const Shapes& s, Reference& r) {
    for (const auto& [id, w] : s.want) {
        r.walked[id] = Walked(obj, static_cast<int>(id));
        for (uint64_t x : Jumps(w)) r.jumps[{id, x}] = JumpTo(obj, static_cast<int>(id), x);
    }
}

void ExpectSame(qwrObject* obj, const Shapes& s, const Reference& r, const std::vector<uint32_t>& ids) {
    for (uint32_t id : ids) {
        SCOPED_TRACE(id);
        const std::vector<Elem>& w = s.want.at(id);
        EXPECT_EQ(obj->qwrGetVCCount(static_cast<int>(id)), w.size());
        EXPECT_EQ(Walked(obj, static_cast<int>(id)), r.walked.at(id));
        for (uint64_t x : Jumps(w)) EXPECT_EQ(JumpTo(obj, static_cast<int>(id), x), r.jumps.at({id, x})) << x;
    }
}

// Parameter: the file's chain log holds 8-byte offsets (the 64-bit walk).
class NavShapes : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() {
        for (int wide : {0, 1}) {
            qwaxgen::VcFileOptions o;
            o.chain_log_8b = wide != 0;
            files_[wide] = new NavFile(qwaxgen::kHostOrder, o);
            shapes_[wide] = new Shapes;
            Build(*files_[wide], *shapes_[wide]);
            files_[wide]->Write();
        }
    }
    static void TearDownTestSuite() {
        for (int wide : {0, 1}) {
            delete files_[wide];
            delete shapes_[wide];
            files_[wide] = nullptr;
            shapes_[wide] = nullptr;
        }
    }
    void SetUp() override {
        ASSERT_GE(OpenRaw()->data20->flush_hdr.total_vc_chain_blk_count, 3u);
        ASSERT_EQ(obj_->qwrLoadSignalArrayFullRange(static_cast<unsigned>(all_.size()), all_.data()), 0);
        Record(obj_, shapes(), ref_);
        Close();
    }
    void TearDown() override { Close(); }
    NavFile& file() { return *files_[GetParam() ? 1 : 0]; }
    const Shapes& shapes() { return *shapes_[GetParam() ? 1 : 0]; }
    qwrRealObject* OpenRaw() {
        Close();
        std::string path = file().path();
        obj_ = qwrRealOf(qwrObject::qwrOpen3(path.data()));
        EXPECT_NE(obj_, nullptr);
        return obj_;
    }
    void Close() {
        if (obj_) obj_->qwrClose();
        obj_ = nullptr;
    }

    static NavFile* files_[2];
    static Shapes* shapes_[2];
    std::vector<int> all_ = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Reference ref_;
    qwrRealObject* obj_ = nullptr;
};
NavFile* NavShapes::files_[2] = {};
Shapes* NavShapes::shapes_[2] = {};
INSTANTIATE_TEST_SUITE_P(ChainLogWidths, NavShapes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Wide" : "Narrow"; });

// The full-range load holds what was written; every jump lands on the
// change written at or before its time.
TEST_P(NavShapes, FullRangeLoadHoldsWhatWasWritten) {
    const uint32_t chainBlk = file().vc().chain_block_size();
    EXPECT_LT(shapes().inline_refs.front().chain_off / chainBlk + 1, shapes().inline_refs.back().chain_off / chainBlk);
    EXPECT_LT(shapes().want.at(kInline).back().t, 300000u);
    OpenRaw();
    ASSERT_EQ(obj_->qwrLoadSignalArrayFullRange(static_cast<unsigned>(all_.size()), all_.data()), 0);
    for (const auto& [id, w] : shapes().want) {
        SCOPED_TRACE(id);
        EXPECT_EQ(dectest::ChainElems(*obj_, obj_->GetVarPtrByVarIdcode(id)), w);
        for (uint64_t x : Jumps(w)) {
            uint64_t at = 0;
            const int v = WrittenAt(w, x, at);
            if (v < 0) continue;
            const Landing l = ref_.jumps.at({id, x});
            EXPECT_EQ(l.rc, 0) << x;
            EXPECT_EQ(l.t, at) << x;
            EXPECT_EQ(l.value, v) << x;
        }
    }
}

// The listed-signal road, navigation on demand on and off, all vars at
// once or a few and then more; then all again after the navigation
// databases were freed.
TEST_P(NavShapes, ListedLoadsAnswerAsTheFullRangeLoad) {
    struct Case {
        const char* name;
        bool on_demand;
        std::vector<std::vector<uint32_t>> rounds;
    };
    const Case cases[] = {
        {"every var", false, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}},
        {"every var, navigation on demand", true, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}},
        {"a few, then more", false, {{2, 5}, {1, 4, 10}, {3, 6, 7, 8, 9}}},
        {"a few, then more, navigation on demand", true, {{2, 5}, {1, 4, 10}, {3, 6, 7, 8, 9}}},
        {"the last idcode first, navigation on demand", true, {{10}, {4}, {9}, {6, 2}}},
        {"aliases before their chains' owners", false, {{7, 8}, {2}, {6}}},
        {"aliases before their chains' owners, navigation on demand", true, {{7, 8}, {2}, {6}}},
        {"aliases after their chains' owners, navigation on demand", true, {{2, 6}, {7, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenRaw();
        if (c.on_demand) {
            ASSERT_EQ(obj_->qwrEnableLoadNavOnDemand(), 0);
        }
        std::vector<uint32_t> loaded;
        for (const std::vector<uint32_t>& round : c.rounds) {
            for (uint32_t id : round) ASSERT_EQ(obj_->qwrAddToSignalList(static_cast<int>(id), nullptr, nullptr), 0);
            ASSERT_EQ(obj_->qwrLoadSignals(), 0);
            loaded.insert(loaded.end(), round.begin(), round.end());
            ExpectSame(obj_, shapes(), ref_, loaded);
        }
        // Unloaded, the navigation databases freed, and loaded again.
        ASSERT_EQ(obj_->qwrUnloadSignals(), 0);
        ASSERT_EQ(obj_->qwrFreeNavDB(), 0);
        ASSERT_EQ(obj_->qwrLoadSignals(), 0);
        ExpectSame(obj_, shapes(), ref_, loaded);
        Close();
    }
}

// A signal array at one time, then jumps: inside a node, in a gap between
// a var's nodes and after its last change, with navigation on demand and
// without; a later array at another time adds to what was loaded.
TEST_P(NavShapes, ArraysAtATimeAnswerAsTheFullRangeLoad) {
    const uint64_t times[] = {0, 25, 1100, 150000, 299999, 300001, 0xFFFFFF50ull, 0x100000000ull + 4999};
    for (bool on_demand : {false, true}) {
        for (uint64_t x : times) {
            SCOPED_TRACE(std::to_string(on_demand) + " at " + std::to_string(x));
            OpenRaw();
            if (on_demand) {
                ASSERT_EQ(obj_->qwrEnableLoadNavOnDemand(), 0);
            }
            qwaxXTag at{static_cast<uint32_t>(x >> 32), static_cast<uint32_t>(x)};
            ASSERT_EQ(obj_->qwrLoadSignalArray(static_cast<unsigned>(all_.size()), all_.data(), at), 0);
            for (uint32_t id = 1; id <= kLast; ++id) {
                if (ref_.jumps.count({id, x})) {
                    EXPECT_EQ(JumpTo(obj_, static_cast<int>(id), x), ref_.jumps.at({id, x})) << id;
                }
            }
            for (uint32_t id = 1; id <= kLast; ++id) {
                uint64_t when = 0;
                const int v = WrittenAt(shapes().want.at(id), x, when);
                if (v < 0) continue;
                const Landing l = JumpTo(obj_, static_cast<int>(id), x);
                EXPECT_EQ(l.t, when) << id;
                EXPECT_EQ(l.value, v) << id;
            }
            ASSERT_EQ(obj_->qwrLoadSignalArrayFullRange(static_cast<unsigned>(all_.size()), all_.data()), 0);
            ExpectSame(obj_, shapes(), ref_, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
            Close();
        }
    }
}

}  // namespace

namespace {

// A view window or a partial navigation range bounds what the listed-signal
// road decodes: jumps to times in it (its ends, its middle, a var's gap
// inside it) land as in the full-range load, with navigation on demand and
// without.
TEST_P(NavShapes, ListedLoadsInAViewWindowAnswerAsTheFullRangeLoad) {
    const std::pair<uint64_t, uint64_t> windows[] = {
        {500, 1500}, {1000, 2000}, {150000, 150500}, {299990, 300100}, {0xFFFFFF00ull, 0x100000010ull}};
    for (bool partial : {false, true}) {
        for (bool on_demand : {false, true}) {
            for (const auto& [b, e] : windows) {
                SCOPED_TRACE(std::string(partial ? "partial range" : "view window") + (on_demand ? ", on demand " : " ") +
                             std::to_string(b) + ".." + std::to_string(e));
                OpenRaw();
                if (on_demand) {
                    ASSERT_EQ(obj_->qwrEnableLoadNavOnDemand(), 0);
                }
                qwaxXTag wb{static_cast<uint32_t>(b >> 32), static_cast<uint32_t>(b)};
                qwaxXTag we{static_cast<uint32_t>(e >> 32), static_cast<uint32_t>(e)};
                if (partial) {
                    ASSERT_EQ(obj_->qwrSetPartialNavDBRange(&wb, &we), 0);
                } else {
                    ASSERT_EQ(obj_->qwrSetViewWindow(&wb, &we), 0);
                }
                for (int id : all_) ASSERT_EQ(obj_->qwrAddToSignalList(id, nullptr, nullptr), 0);
                ASSERT_EQ(obj_->qwrLoadSignals(), 0);
                for (uint32_t id = 1; id <= kLast; ++id) {
                    SCOPED_TRACE(id);
                    const std::vector<Elem>& w = shapes().want.at(id);
                    std::vector<uint64_t> xs = {b, b + (e - b) / 2, e};
                    for (const Elem& el : w)
                        if (el.t >= b && el.t <= e) xs.push_back(el.t);
                    for (uint64_t x : xs) {
                        uint64_t at = 0;
                        const int v = WrittenAt(w, x, at);
                        if (v < 0) continue;
                        // The value carried into a view window shows at its begin.
                        const Landing l = JumpTo(obj_, static_cast<int>(id), x);
                        EXPECT_EQ(l.t, partial ? at : std::max(at, b)) << x;
                        EXPECT_EQ(l.value, v) << x;
                    }
                }
                Close();
            }
        }
    }
}

}  // namespace

namespace {

// Session-based loading of a 2.2 file of the same shapes: a jump into any
// time loads the sessions it needs, and the walk on from there and back to
// the start gives exactly what was written, crossing the sessions a var
// skips and those it has no change in.
TEST(NavShapesBySession, JumpsAndWalksGiveWhatWasWritten) {
    NavFile f;
    Shapes s;
    Build(f, s, true);
    f.Write();
    f.Reopen();
    ASSERT_EQ(f.data().flush_hdr.total_vc_chain_blk_count, 3u) << "a chain block a session";
    using Change = std::pair<uint64_t, int>;
    for (const auto& [id, w] : s.want) {
        if (w.empty()) continue;
        std::vector<Change> all;
        for (const Elem& e : w) all.emplace_back(e.t, e.v.at(0));
        for (uint64_t x : Jumps(w)) {
            uint64_t at = 0;
            if (WrittenAt(w, x, at) < 0) continue;
            SCOPED_TRACE("var " + std::to_string(id) + " at " + std::to_string(x));
            f.Reopen();
            ASSERT_EQ(f.obj()->qwrEnableLoadOnDemand(), 0);
            int ids[] = {static_cast<int>(id)};
            qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(ids[0]);
            ASSERT_NE(h, nullptr);
            auto here = [&] {
                qwaxXTag t{0, 0};
                unsigned char* v = nullptr;
                h->qwrGetXTag(&t);
                h->qwrGetVC(&v);
                return Change{navdb_U64(t), v ? *v : -1};
            };
            qwaxXTag t{static_cast<uint32_t>(x >> 32), static_cast<uint32_t>(x)};
            ASSERT_EQ(h->qwrGotoXTag(&t, 1, ids), 0);
            size_t k = 0;
            while (k + 1 < all.size() && all[k + 1].first <= x) ++k;
            EXPECT_EQ(here(), all[k]);
            std::vector<Change> forward{here()};
            while (forward.size() <= all.size() && h->qwrGotoNextVC(1, ids) == 0) forward.push_back(here());
            EXPECT_EQ(forward, std::vector<Change>(all.begin() + static_cast<std::ptrdiff_t>(k), all.end()));
            std::vector<Change> back{here()};
            while (back.size() <= all.size() && h->qwrGotoPrevVC(1, ids) == 0) back.insert(back.begin(), here());
            EXPECT_EQ(back, all);
            h->qwrFree();
        }
    }
}

}  // namespace
