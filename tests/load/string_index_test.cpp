// String-index runs (codes 34 and 35) of string vars loaded through the
// public calls. A var wider than 4 bytes keeps slots of its own size with the
// index at the front of each: its times and texts walk right both ways and
// answer jumps, on the whole-file road, listed on demand, by a session range,
// with navigation on demand and by signal arrays. A var narrower than 4
// bytes cannot hold an index: its load fails with a message, and nothing is
// read past the block.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "record_file.h"
#include "support/vc_walk.h"

namespace {

using namespace qwaxgen;
using namespace recordtest;
using qwrtest::TextChange;

const std::vector<std::string> kTexts = {"", "a", "idle", "READ 0x1F", "a somewhat longer text of the string area"};

// A string var (type 63) of n one-byte bits.
std::function<void(TreeBuilder&)> StringVar(int idcode, int32_t n) {
    return [=](TreeBuilder& t) {
        Var v;
        v.name = "s" + std::to_string(idcode);
        v.type = 63;
        v.idcode = static_cast<uint64_t>(idcode);
        v.lbit = n - 1;
        t.var(v);
    };
}

// An n-byte value whose front holds the index (host form) and whose other
// bytes are filler the reader keeps.
Bytes IndexValue(uint32_t index, uint32_t n) {
    Bytes v(n, 0);
    for (uint32_t k = 4; k < n; ++k) v[k] = static_cast<uint8_t>(0xA0 + k);
    std::memcpy(v.data(), &index, 4);
    return v;
}

// The loading roads of a file.
enum class Road { WholeFile, Listed, SessionRange, NavOnDemand, ArrayAtTime, ArrayFullRange };

const char* RoadName(Road r) {
    switch (r) {
        case Road::WholeFile: return "whole file";
        case Road::Listed: return "listed vars";
        case Road::SessionRange: return "session range";
        case Road::NavOnDemand: return "navigation on demand";
        case Road::ArrayAtTime: return "signal array at a time";
        default: return "signal array, full range";
    }
}

// Loads the vars by the road (the file opened anew); the load's code.
qwaxRC LoadBy(StreamFile& f, Road road, std::vector<int> ids, uint32_t sessions, uint64_t at) {
    f.Reopen(VCCTNR_FLEXIBLE);
    switch (road) {
        case Road::SessionRange:
            if (f.obj()->qwrSetLoadSessionRange(1, sessions) != 0) return -100;
            break;
        case Road::NavOnDemand:
            if (f.obj()->qwrEnableLoadNavOnDemand() != 0) return -100;
            break;
        case Road::ArrayAtTime: {
            qwaxXTag t = qwrtest::Tag(at);
            return f.obj()->qwrLoadSignalArray(static_cast<unsigned>(ids.size()), ids.data(), t);
        }
        case Road::ArrayFullRange:
            return f.obj()->qwrLoadSignalArrayFullRange(static_cast<unsigned>(ids.size()), ids.data());
        default:
            break;
    }
    return f.Load(ids);
}

void CheckTexts(qwrObject* obj, int idcode, const std::vector<TextChange>& want) {
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(idcode);
    qwrtest::CheckTextWalks(h, want);
    if (h) h->qwrFree();
}

TEST(StringIndexRuns, AVarWiderThanAnIndexWalksOnEveryRoad) {
    struct Wide {
        int idcode;
        uint32_t n;
        uint8_t encoding;
        uint8_t pattern;
    };
    const Wide vars[] = {{31, 6, 0, kPatBus34}, {32, 12, 2, kPatBus35}, {33, 5, 0, kPatBus35}};
    for (const uint8_t minor : {uint8_t{2}, uint8_t{3}}) {
        for (const uint32_t order : {kHostOrder, kReversedOrder, kHalfSwapOrder}) {
            SCOPED_TRACE("2." + std::to_string(minor) + " order " + std::to_string(order));
            StreamFile f(minor, order);
            f.Tree({}, [&](TreeBuilder& t) {
                for (const Wide& w : vars) StringVar(w.idcode, static_cast<int32_t>(w.n))(t);
            });
            for (const std::string& s : kTexts) f.vc().add_string(s);
            std::vector<std::vector<TextChange>> want(std::size(vars));
            // Two sessions; the second var's records cross a block's end.
            for (uint32_t s = 0; s < 2; ++s) {
                const uint64_t start = 100 * s + 10;
                f.vc().begin_session(start, start + 80);
                for (size_t v = 0; v < std::size(vars); ++v) {
                    const Wide& w = vars[v];
                    std::vector<VcChange> changes;
                    for (uint32_t k = 0; k < 4; ++k) {
                        const uint64_t t = start + 5 + 7 * k + (k == 2 ? 0 : v);
                        const uint32_t pick = (k + v + s) % static_cast<uint32_t>(kTexts.size());
                        changes.push_back(BusValue(t, IndexValue(pick, w.n)));
                        want[v].push_back(TextChange{t, kTexts[pick]});
                    }
                    if (v == 1) f.vc().leave_in_vc_block(3);
                    f.vc().add_node(static_cast<uint32_t>(w.idcode),
                                    VcSegment{{BusRun(w.pattern, w.n, changes, w.encoding)}});
                }
                f.vc().end_session();
            }
            f.Open(VCCTNR_FLEXIBLE);
            std::vector<int> ids;
            for (const Wide& w : vars) ids.push_back(w.idcode);
            const std::vector<Road> roads =
                minor < 3 ? std::vector<Road>{Road::WholeFile}
                          : std::vector<Road>{Road::Listed, Road::SessionRange, Road::NavOnDemand, Road::ArrayAtTime,
                                              Road::ArrayFullRange};
            for (const Road road : roads) {
                SCOPED_TRACE(RoadName(road));
                qwrtest::CaptureStd quiet;
                const qwaxRC rc = LoadBy(f, road, ids, 2, 150);
                quiet.Stop();
                ASSERT_EQ(rc, 0) << quiet.err();
                for (size_t v = 0; v < std::size(vars); ++v) {
                    SCOPED_TRACE("var " + std::to_string(vars[v].idcode));
                    CheckTexts(f.obj(), vars[v].idcode, want[v]);
                }
                // Unloaded and loaded again: the same.
                if (road == Road::Listed || road == Road::WholeFile) {
                    ASSERT_EQ(f.obj()->qwrUnloadSignals(), 0);
                    ASSERT_EQ(f.Load(ids), 0);
                    for (size_t v = 0; v < std::size(vars); ++v) CheckTexts(f.obj(), vars[v].idcode, want[v]);
                }
            }
        }
    }
}

TEST(StringIndexRuns, AVarNarrowerThanAnIndexFailsItsLoad) {
    for (const uint8_t minor : {uint8_t{2}, uint8_t{3}}) {
        for (const uint8_t pattern : {kPatBus34, kPatBus35}) {
            for (const uint32_t n : {1u, 2u, 3u}) {
                SCOPED_TRACE("2." + std::to_string(minor) + " pattern " + std::to_string(pattern) + " size " +
                             std::to_string(n));
                StreamFile f(minor);
                f.Tree({}, StringVar(30, static_cast<int32_t>(n)));
                for (const std::string& s : kTexts) f.vc().add_string(s);
                f.vc().begin_session(0, 100);
                // The run ends right at the block's end.
                const VcRun run = BusRun(pattern, n, {BusValue(10, Bytes(n, 1)), BusValue(20, Bytes(n, 2))});
                const Bytes seg = EncodeSegment(VcSegment{{run}}, f.vc().context());
                f.vc().leave_in_vc_block(seg.size());
                f.vc().add_node(30, VcSegment{{run}});
                f.vc().end_session();
                f.Open(VCCTNR_FLEXIBLE);
                const std::vector<Road> roads =
                    minor < 3 ? std::vector<Road>{Road::WholeFile}
                              : std::vector<Road>{Road::Listed, Road::SessionRange, Road::NavOnDemand,
                                                  Road::ArrayFullRange};
                for (const Road road : roads) {
                    SCOPED_TRACE(RoadName(road));
                    qwrtest::CaptureStd quiet;
                    const qwaxRC rc = LoadBy(f, road, {30}, 1, 15);
                    // Whatever a handle finds is read within the block.
                    qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(30);
                    if (h) {
                        unsigned char* v = nullptr;
                        (void)h->qwrGetVC(&v);
                        h->qwrFree();
                    }
                    quiet.Stop();
                    EXPECT_NE(rc, 0);
                    EXPECT_NE(quiet.err(), "") << "the failure has its message";
                }
            }
        }
    }
}

}  // namespace
