// A random waveform that a writer publishes session by session, for the
// tests that read a file while it is being written: the plan drawn from a
// seed (vars, sessions, the road the file is read by) and the file image of
// its first sessions, live or finished. Header-only, over qwaxgen.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "file/open_test_util.h"
#include "qwaxgen.h"
#include "support/vc_walk.h"

namespace qwrtest {

enum class Road { OnDemand, OnDemandXList, Whole22 };

// The whole waveform as the writer will have written it at the end: per
// session its time span and each var's changes.
struct Plan {
    Road road = Road::OnDemand;
    uint64_t shift = 0;
    bool small_blocks = false;  // 16 KiB blocks: a heavy session's runs cross blocks
    uint8_t method = 0;         // compression method of the blocks
    uint32_t vars = 0;
    std::vector<uint32_t> widths;                             // [idcode] value bytes: 1 a scalar, more a bus
    std::vector<std::pair<uint64_t, uint64_t>> spans;         // [session] first, last time
    std::vector<std::vector<std::vector<VCChange>>> changes;  // [session][idcode]
    std::vector<unsigned> steps;                              // sessions published by each live step

    static Plan Draw(std::mt19937_64& rng) {
        auto pick = [&](uint64_t n) { return rng() % n; };
        Plan p;
        p.road = static_cast<Road>(pick(3));
        static const uint64_t shifts[] = {0, 0, 0xFFFFF000u, uint64_t{5} << 32};
        p.shift = shifts[pick(4)];
        // The whole-file scalar reader of a 2.2 file counts its times from 0
        // whatever the header's shifted time: no shift on that road.
        if (p.road == Road::Whole22) p.shift = 0;
        p.small_blocks = pick(2) == 0;
        p.method = static_cast<uint8_t>(pick(6));
        p.vars = 1 + static_cast<uint32_t>(pick(5));
        p.widths.assign(p.vars + 1, 1);
        for (uint32_t id = 1; id <= p.vars; ++id)
            if (pick(3) == 0) p.widths[id] = 2 + static_cast<uint32_t>(pick(8));
        std::vector<unsigned> first(p.vars + 1);  // the session of a var's first change
        const unsigned sessions = 1 + static_cast<unsigned>(pick(6));
        for (uint32_t id = 1; id <= p.vars; ++id)
            first[id] = pick(3) == 0 ? static_cast<unsigned>(pick(sessions + 1)) : 0;
        uint64_t base = p.shift;
        for (unsigned s = 0; s < sessions; ++s) {
            const uint64_t span = 50 + pick(3000);
            p.spans.emplace_back(base, base + span - 1);
            p.changes.emplace_back(p.vars + 1);
            for (uint32_t id = 1; id <= p.vars; ++id) {
                if (s < first[id]) continue;
                size_t n = s == first[id] ? 1 + pick(20) : pick(21);
                if (pick(8) == 0) n = 500 + pick(2500);
                std::vector<uint64_t> times;
                for (size_t i = 0; i < n; ++i) times.push_back(base + pick(span));
                std::sort(times.begin(), times.end());
                for (uint64_t t : times) {
                    const unsigned repeat = pick(8) == 0 ? 2 + static_cast<unsigned>(pick(2)) : 1;
                    for (unsigned r = 0; r < repeat; ++r) {
                        std::vector<uint8_t> v(p.widths[id]);
                        for (uint8_t& b : v) b = static_cast<uint8_t>(pick(4));
                        p.changes[s][id].push_back(VCChange{t, v});
                    }
                }
            }
            base += span + pick(2) * pick(100000);
        }
        // The live steps: the first publishes at least one session; later
        // ones none or a few; the finish publishes the rest.
        unsigned published = 1 + static_cast<unsigned>(pick(sessions));
        p.steps.push_back(published);
        while (published < sessions && pick(5) != 0) {
            published += static_cast<unsigned>(pick(std::min<uint64_t>(3, sessions - published + 1)));
            p.steps.push_back(published);
        }
        return p;
    }

    // The changes of a var over the first `sessions` sessions.
    std::vector<VCChange> Written(uint32_t id, unsigned sessions) const {
        std::vector<VCChange> out;
        for (unsigned s = 0; s < sessions; ++s) out.insert(out.end(), changes[s][id].begin(), changes[s][id].end());
        return out;
    }
};

// The file with the plan's first sessions, live (tables in the companions)
// or finished.
struct Image {
    qwaxgen::File20 file;
    qwaxgen::VcFileBuilder vc;
    bool live;

    static qwaxgen::Header20 Head(const Plan& p, bool live) {
        qwaxgen::Header20 h = opentest::LiveHeader();
        h.extend_close().set_xtag(qwaxgen::hdr_xclose::shifted_xtag, static_cast<uint32_t>(p.shift >> 32),
                                  static_cast<uint32_t>(p.shift));
        if (!live) h.set_live(0, true);
        if (p.road == Road::Whole22) h.set_version(2, 2);
        if (p.small_blocks) h.fixed().set(qwaxgen::hdr_fixed::block_size, 0x4000);
        h.fixed().set(qwaxgen::hdr_fixed::compression_method, p.method);
        return h;
    }
    static qwaxgen::VcFileOptions Options(const Plan& p, bool live) {
        qwaxgen::VcFileOptions o;
        o.live = live;
        o.max_idcode = p.vars;
        o.xtag_encode = p.road == Road::OnDemandXList;
        return o;
    }
    Image(const Plan& p, unsigned sessions, bool isLive)
        : file(Head(p, isLive)), vc(file, Options(p, isLive)), live(isLive) {
        for (unsigned s = 0; s < sessions; ++s) {
            vc.begin_session(p.spans[s].first, p.spans[s].second);
            for (uint32_t id = 1; id <= p.vars; ++id) {
                if (p.changes[s][id].empty()) continue;
                std::vector<qwaxgen::VcChange> run;
                const bool bus = p.widths[id] > 1;
                for (const VCChange& c : p.changes[s][id])
                    run.push_back(bus ? qwaxgen::BusValue(c.t, c.v) : qwaxgen::Scalar(c.t, c.v[0]));
                vc.add_node(id, {{bus ? qwaxgen::BusRun(4, p.widths[id], run) : qwaxgen::ScalarRun(run)}});
            }
            vc.end_session();
        }
        vc.finish();
    }
    // The writer's side: the data file over the old one, the companions of
    // a live file, and at the first step the empty tree list and the lock.
    void Write(const std::string& path, bool first) const {
        if (first) qwaxgen::WriteBytes(path, file.build());
        else opentest::WriteOver(path, file.build());
        if (live) vc.write_companions(path);
        if (live && first) opentest::WriteEmptyLiveTrees(path, file.header());
        if (first) qwaxgen::WriteLockFile(path);
    }
};

}  // namespace qwrtest
