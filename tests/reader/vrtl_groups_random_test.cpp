// Same-name groups of stitch and streamlined objects drawn from a seed, read
// through the object against a model of what the sources hold. Each round
// writes two or three source files (for a streamlined object, every third
// round, value-change files whose vars are named after the vars of a header
// file, which the open groups by name), one after the other in time with gaps between them
// (their order in the descriptor drawn), each of one or two sessions, that
// declare vars of some of the round's names: scalars, one-bit clocks (three
// edges and clock-repeat records among ordinary value changes, their chain
// records carrying the clock extension, read expanded or clock-encoded),
// buses and reals. A var's first value in a later source repeats the value
// its name held at the end of the source before now and then. The client
// groups the same-name vars through the stitch-table call (pairs in a drawn
// order and orientation), loads them (one member of each group listed, or
// every member; again after an unload) and walks every member's idcode: the
// group's value changes source after source, a later source's first one
// passed over where it repeats the value before it. Forward and backward
// walks, glitch steps, the time range, jumps around every change and into
// the gaps, and the loaded count are compared; a streamlined object's groups
// are those its names make, and its placeholder handle holds one value
// change at the object's start.
//
// A second test draws re-read dumps: one file whose names (clocks mostly,
// with the chain-record clock extension, expanded or clock-encoded; scalars,
// buses, reals) are each dumped by two or three vars in turn, a later one
// starting with the value the name holds now and then, at the time of the
// change before it or later. The client names the pairs; loading the
// masters alone or every var, with navigation on demand or not, and again
// after an unload, gives each master its slaves' changes, a repeat at the
// same time and value left out (kept by reals and clock-encoded blocks).
//
// QWR_VRTL_GROUPS_ROUNDS sets how many seeds run (default 30; the re-read
// test a third of them, the damaged one a sixth),
// QWR_VRTL_GROUPS_SEED the first one (a failure names its seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "file/qwrData20.h"
#include "reader/vrtl_test_util.h"
#include "support/random_dump.h"
#include "support/vc_walk.h"

namespace {

using namespace vrtltest;
using Change = qwrtest::VCChange;

enum Kind { kScalar, kClock, kBus, kReal, kKinds };
const char* const kKindNames[] = {"scalar", "clock", "bus", "real"};
const char* const kAnnotation = "design SL=5eed1234 rest";

// A name of the round: its kind and width (bytes a value takes).
struct Sig {
    Kind kind = kScalar;
    unsigned width = 1;
};

// A var of one source: its name, its records per session, the value changes
// its clock-repeat records imply beyond the two they store (per session),
// and every value change as the reader hands them out.
struct SrcVar {
    int sig = 0;
    std::vector<std::vector<qwaxgen::VcChange>> records;
    std::vector<uint32_t> implied;
    std::vector<Change> all;
};

struct Source {
    std::vector<std::pair<uint64_t, uint64_t>> sessions;
    std::vector<SrcVar> vars;  // idcode = index + 1
    uint8_t minor = 3;
    uint32_t order = qwaxgen::kHostOrder;
    bool encoded = false;  // clocks read clock-encoded
    std::string path;
    std::vector<qwaxgen::BlockLayout> blocks;  // its chain and value-change blocks as written
    uint64_t from() const { return sessions.front().first; }
    uint64_t to() const { return sessions.back().second; }
};

class Round {
public:
    // streamlined: the sources are value-change files of a streamlined
    // object, whose vars are named after the vars of a header file.
    Round(uint64_t seed, const qwrtest::TempDir& dir, bool streamlined)
        : seed_(seed), rng_(seed), dir_(dir), streamlined_(streamlined) {
        draw();
    }
    // A re-read dump instead: one file whose names are each dumped by two or
    // three vars in turn (master first).
    struct Reread {};
    Round(uint64_t seed, const qwrtest::TempDir& dir, Reread) : seed_(seed), rng_(seed), dir_(dir) { draw_reread(); }

    uint64_t pick(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
    std::mt19937_64& rng() { return rng_; }
    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << (!group_of_.empty() ? " re-read:" : streamlined_ ? " streamlined:" : " stitch:");
        for (size_t s = 0; s < sources_.size(); ++s) {
            const Source& src = sources_[s];
            os << " [source " << s << " 2." << int(src.minor) << (src.encoded ? " clock-encoded" : " expanded")
               << (src.order == qwaxgen::kHostOrder ? " host" : " reversed") << " " << src.from() << ".." << src.to()
               << ":";
            for (size_t i = 0; i < src.vars.size(); ++i) {
                os << " n" << src.vars[i].sig;
                if (!group_of_.empty()) os << "." << group_of_[i].second;
                os << "/" << src.vars[i].all.size();
            }
            os << "]";
        }
        os << " names";
        for (const Sig& s : sigs_) os << " " << kKindNames[s.kind] << "/" << s.width;
        return os.str();
    }
    const std::vector<Source>& sources() const { return sources_; }
    const std::vector<Sig>& sigs() const { return sigs_; }
    const std::vector<size_t>& listed_order() const { return desc_; }

    bool streamlined() const { return streamlined_; }
    // A re-read dump: member m of var i's name (0: the master).
    int member(size_t i) const { return group_of_[i].second; }
    // What loading the master of name g gives: its changes, then each
    // slave's, a slave's first one left out where it repeats the time and
    // value before it (a real var keeps it, and so does a clock-encoded
    // block).
    std::vector<Change> merged(int g) const {
        std::vector<Change> out;
        const Source& src = sources_[0];
        for (int m = 0; m < 3; ++m)
            for (size_t i = 0; i < src.vars.size(); ++i) {
                if (group_of_[i] != std::make_pair(g, m)) continue;
                const std::vector<Change>& c = src.vars[i].all;
                const Kind kind = sigs_[static_cast<size_t>(g)].kind;
                const bool keeps = kind == kReal || (kind == kClock && src.encoded);
                for (size_t j = 0; j < c.size(); ++j) {
                    if (j == 0 && !keeps && !out.empty() && out.back() == c[0]) continue;
                    out.push_back(c[j]);
                }
            }
        return out;
    }
    // The name of the vars of name g in the sources.
    std::string name(int g) const { return (streamlined_ ? "N" + std::to_string(g + 1) : "n" + std::to_string(g)); }

    // Writes every source and the descriptor; returns its path.
    std::string write() {
        std::vector<std::string> paths;
        if (streamlined_) {
            // The header: var g + 1 of each name, one value change at the
            // start (its values are the value-change files').
            std::string t = "$timescale 1ns $end\n$scope module top $end\n";
            for (size_t g = 0; g < sigs_.size(); ++g) {
                const Sig& s = sigs_[g];
                const std::string decl = s.kind == kBus ? "reg " + std::to_string(s.width) : s.kind == kReal ? "real 64" : "wire 1";
                t += "$var " + decl + " h" + std::to_string(g) + " n" + std::to_string(g) + " $end\n";
            }
            t += "$upscope $end\n$enddefinitions $end\n#" + std::to_string(fmin()) + "\n";
            for (size_t g = 0; g < sigs_.size(); ++g)
                t += (sigs_[g].kind == kBus ? "b0 " : sigs_[g].kind == kReal ? "r0 " : "0") + std::string("h") +
                     std::to_string(g) + "\n";
            paths.push_back(dir_.file("g" + std::to_string(seed_) + "_head.qwax"));
            WriteSource(paths.back(), t, SourcePlan{kAnnotation, true, false});
        }
        for (size_t k : desc_) {
            Source& s = sources_[k];
            s.path = dir_.file("g" + std::to_string(seed_) + "_" + std::to_string(k) + ".qwax");
            write_source(s);
            paths.push_back(s.path);
        }
        return WriteDescriptor(dir_, "g" + std::to_string(seed_) + ".vf", streamlined_ ? "streamlined" : "stitch", paths);
    }

    // The virtual idcode of var i of source k (sources numbered in the
    // descriptor's order, each after the vars of those before it; the
    // header of a streamlined object holds none).
    int idcode(size_t k, size_t i) const {
        int base = 0;
        for (size_t d : desc_) {
            if (d == k) break;
            base += static_cast<int>(sources_[d].vars.size());
        }
        return base + static_cast<int>(i) + 1;
    }
    // Members of name g: (source, var index) in time order.
    std::vector<std::pair<size_t, size_t>> members(int g) const {
        std::vector<std::pair<size_t, size_t>> out;
        for (size_t k = 0; k < sources_.size(); ++k)
            for (size_t i = 0; i < sources_[k].vars.size(); ++i)
                if (sources_[k].vars[i].sig == g) out.emplace_back(k, i);
        return out;
    }
    // What a handle on any member of name g walks: the members' changes in
    // time order, a later member's first one left out where it repeats the
    // value before it.
    std::vector<Change> expected(int g) const {
        std::vector<Change> out;
        for (const auto& [k, i] : members(g)) {
            const std::vector<Change>& c = sources_[k].vars[i].all;
            for (size_t j = 0; j < c.size(); ++j) {
                if (j == 0 && !out.empty() && out.back().v == c[0].v) continue;
                out.push_back(c[j]);
            }
        }
        return out;
    }
    uint64_t fmin() const { return sources_.front().from(); }
    uint64_t fmax() const { return sources_.back().to(); }

private:
    std::vector<uint8_t> value(const Sig& s) {
        if (s.kind == kReal) {
            const double d = static_cast<double>(static_cast<int64_t>(pick(2001)) - 1000) / 8.0;
            std::vector<uint8_t> b(sizeof d);
            std::memcpy(b.data(), &d, sizeof d);
            return b;
        }
        std::vector<uint8_t> b(s.width);
        for (uint8_t& x : b) x = static_cast<uint8_t>(pick(6) == 0 ? 2 + pick(2) : pick(2));
        return b;
    }
    qwaxgen::VcChange record(const Sig& s, uint64_t t, const std::vector<uint8_t>& v) {
        if (s.kind == kReal) {
            double d = 0;
            std::memcpy(&d, v.data(), sizeof d);
            return qwaxgen::RealValue(t, d);
        }
        if (s.kind == kBus) return qwaxgen::BusValue(t, qwaxgen::Bytes(v.begin(), v.end()));
        return qwaxgen::Scalar(t, v[0]);
    }

    // One node of var v in session s from time t on (first: the value it
    // starts with, or empty); t moves to its last change.
    void draw_node(SrcVar& v, size_t s, uint64_t& t, std::vector<uint8_t> first) {
        const Sig& sig = sigs_[static_cast<size_t>(v.sig)];
        std::vector<qwaxgen::VcChange>& rec = v.records[s];
        std::vector<uint64_t> times;
        std::vector<std::vector<uint8_t>> vals;
        auto plain = [&](uint64_t at, std::vector<uint8_t> val) {
            // No two equal values one after the other inside a source.
            for (int k = 0; k < 8 && !vals.empty() && vals.back() == val; ++k) val = value(sig);
            if (!vals.empty() && vals.back() == val) return;
            rec.push_back(record(sig, at, val));
            times.push_back(at);
            vals.push_back(std::move(val));
        };
        if (!v.all.empty()) {  // a later session goes on from the var's last value
            times.push_back(v.all.back().t);
            vals.push_back(v.all.back().v);
        }
        const size_t had = times.size();
        if (sig.kind != kClock) {
            const size_t n = 1 + pick(8);
            for (size_t k = 0; k < n; ++k) {
                plain(t, k == 0 && !first.empty() ? first : value(sig));
                // (A repeat that is passed over is counted among the changes
                // of its time: no other change shares a node's first time.)
                t += pick(6) == 0 && k > 0 ? 0 : 1 + pick(30);
            }
        } else {
            // Three edges, then repeats of them broken by ordinary changes.
            std::vector<uint8_t> lo = first.empty() ? std::vector<uint8_t>{static_cast<uint8_t>(pick(2))} : first;
            std::vector<uint8_t> hi{static_cast<uint8_t>(lo[0] == 1 ? 0 : 1)};
            const uint64_t a = 1 + pick(20), b = pick(6) == 0 ? a : 1 + pick(20);
            plain(t, lo);
            plain(t + a, hi);
            plain(t + a + b, lo);
            for (size_t k = 1 + pick(4); k > 0; --k) {
                if (pick(3) != 0 && times.size() - had >= 3) {
                    const uint64_t r = pick(10);
                    const uint32_t n = static_cast<uint32_t>(r == 0 ? pick(3) : r == 1 ? 200 + pick(3000) : 3 + pick(40));
                    int code = -1;
                    if (n > 0 && pick(5) == 0) code = 1 + static_cast<int>(pick(2));
                    rec.push_back(qwaxgen::RepeatRecord(n, code));
                    const size_t z = times.size();
                    const uint64_t t1 = times[z - 1], t2 = times[z - 2], t3 = times[z - 3];
                    const std::vector<uint8_t> v1 = vals[z - 1], v2 = vals[z - 2];
                    uint64_t at = t1;
                    for (uint32_t i = 1; i <= n; ++i) {
                        at += (i % 2) ? t2 - t3 : t1 - t2;
                        times.push_back(at);
                        vals.push_back(i % 2 ? v2 : v1);
                    }
                    if (n > 2) v.implied[s] += n - 2;
                } else {
                    for (size_t j = 1 + pick(2); j > 0; --j) {
                        std::vector<uint8_t> val{static_cast<uint8_t>(pick(4))};
                        plain(times.back() + 1 + pick(30), val);
                    }
                }
            }
            t = times.back();
        }
        for (size_t k = had; k < times.size(); ++k) v.all.push_back(Change{times[k], vals[k]});
        if (!v.all.empty()) t = std::max(t, v.all.back().t);
    }

    void draw() {
        sigs_.resize(2 + pick(4));
        for (Sig& s : sigs_) {
            s.kind = static_cast<Kind>(pick(kKinds));
            s.width = s.kind == kBus ? 2 + static_cast<unsigned>(pick(12)) : s.kind == kReal ? 8 : 1;
        }
        static const uint64_t bases[] = {0, 7, (uint64_t{1} << 32) - 300};
        uint64_t start = bases[pick(3)];
        sources_.resize(2 + pick(2));
        std::vector<std::vector<uint8_t>> last(sigs_.size());  // the value each name ends with so far
        for (Source& src : sources_) {
            src.minor = static_cast<uint8_t>(3 + pick(2));
            src.order = pick(2) == 0 ? qwaxgen::kHostOrder : qwaxgen::kReversedOrder;
            src.encoded = pick(2) == 0;
            // Its names, each at most once, in a drawn order; one at least.
            std::vector<int> names;
            for (size_t g = 0; g < sigs_.size(); ++g)
                if (pick(4) != 0) names.push_back(static_cast<int>(g));
            if (names.empty()) names.push_back(static_cast<int>(pick(sigs_.size())));
            std::shuffle(names.begin(), names.end(), rng_);
            const size_t ns = 1 + pick(2);
            for (int g : names) {
                SrcVar v;
                v.sig = g;
                v.records.assign(ns, {});
                v.implied.assign(ns, 0);
                src.vars.push_back(v);
            }
            for (size_t s = 0; s < ns; ++s) {
                uint64_t close = start;
                for (SrcVar& v : src.vars) {
                    // A node in the first session always; later ones now and then.
                    if (s > 0 && pick(3) == 0) continue;
                    uint64_t t = start + pick(20);
                    std::vector<uint8_t> first;
                    const std::vector<uint8_t>& held = last[static_cast<size_t>(v.sig)];
                    if (s == 0 && !held.empty() && pick(2) == 0) first = held;
                    draw_node(v, s, t, first);
                    close = std::max(close, t);
                }
                close += 1 + pick(20);
                src.sessions.emplace_back(start, close);
                start = close;
            }
            for (const SrcVar& v : src.vars) last[static_cast<size_t>(v.sig)] = v.all.back().v;
            start += 1 + pick(pick(4) == 0 ? 100000 : 100);  // the gap before the next source
        }
        desc_.resize(sources_.size());
        for (size_t k = 0; k < desc_.size(); ++k) desc_[k] = k;
        std::shuffle(desc_.begin(), desc_.end(), rng_);
    }

    // One file; each name has two or three members, each dumping the name
    // over a run of sessions after the one before. A member's first value
    // repeats the value the name holds now and then: at the time of the last
    // change before it (the member before changing at the close of its last
    // session, which the next session starts at) or later.
    void draw_reread() {
        sigs_.resize(1 + pick(3));
        for (Sig& s : sigs_) {
            s.kind = static_cast<Kind>(pick(3) == 0 ? pick(kKinds) : uint64_t{kClock});
            s.width = s.kind == kBus ? 2 + static_cast<unsigned>(pick(12)) : s.kind == kReal ? 8 : 1;
        }
        static const uint64_t bases[] = {0, 7, (uint64_t{1} << 32) - 300};
        uint64_t start = bases[pick(3)];
        sources_.resize(1);
        Source& src = sources_[0];
        src.minor = static_cast<uint8_t>(3 + pick(2));
        src.order = pick(2) == 0 ? qwaxgen::kHostOrder : qwaxgen::kReversedOrder;
        src.encoded = pick(2) == 0;
        // Per name: its members' var indexes and the session each starts in.
        std::vector<std::vector<size_t>> at(sigs_.size());
        size_t ns = 1;
        for (size_t g = 0; g < sigs_.size(); ++g) {
            const size_t members = 2 + pick(2);
            size_t from = 0;
            for (size_t m = 0; m < members; ++m) {
                at[g].push_back(from);
                from += 1 + pick(2);
            }
            ns = std::max(ns, from);
            for (size_t m = 0; m < members; ++m) {
                SrcVar v;
                v.sig = static_cast<int>(g);
                v.records.assign(ns, {});
                v.implied.assign(ns, 0);
                group_of_.push_back({static_cast<int>(g), static_cast<int>(m)});
                src.vars.push_back(v);
            }
        }
        for (SrcVar& v : src.vars) v.records.resize(ns), v.implied.resize(ns);
        // The var of member m of name g, and the member owning session s.
        auto var_of = [&](size_t g, size_t m) -> SrcVar& {
            for (size_t i = 0; i < src.vars.size(); ++i)
                if (group_of_[i] == std::make_pair(static_cast<int>(g), static_cast<int>(m))) return src.vars[i];
            return src.vars[0];
        };
        auto owner = [&](size_t g, size_t s) {
            size_t m = 0;
            while (m + 1 < at[g].size() && at[g][m + 1] <= s) ++m;
            return m;
        };
        std::vector<std::vector<uint8_t>> carried(sigs_.size());  // a repeat at the session's start
        for (size_t s = 0; s < ns; ++s) {
            uint64_t close = start;
            for (size_t g = 0; g < sigs_.size(); ++g) {
                const size_t m = owner(g, s);
                SrcVar& v = var_of(g, m);
                uint64_t t = start + (carried[g].empty() ? pick(20) : 0);
                std::vector<uint8_t> first = carried[g];
                if (first.empty() && m > 0 && at[g][m] == s && pick(2) == 0) first = var_of(g, m - 1).all.back().v;
                draw_node(v, s, t, first);
                close = std::max(close, t);
                carried[g].clear();
            }
            close += 1 + pick(20);
            // Hand-overs at the next session: the member before changes at
            // the close now and then, and the next one starts with that value.
            for (size_t g = 0; g < sigs_.size() && s + 1 < ns; ++g) {
                const size_t m = owner(g, s);
                if (owner(g, s + 1) == m || pick(2) != 0) continue;
                SrcVar& v = var_of(g, m);
                std::vector<uint8_t> val = value(sigs_[g]);
                for (int k = 0; k < 8 && val == v.all.back().v; ++k) val = value(sigs_[g]);
                if (val == v.all.back().v) continue;
                v.records[s].push_back(record(sigs_[g], close, val));
                v.all.push_back(Change{close, val});
                carried[g] = val;
            }
            src.sessions.emplace_back(start, close);
            start = close;
        }
        desc_ = {0};
    }

    void write_source(Source& src) {
        qwaxgen::File20 file{qwaxgen::Header20(2, src.order)};
        file.header().set_version(2, src.minor);
        if (!group_of_.empty()) {
            file.header().fixed().set(qwaxgen::hdr_fixed::has_extend_close, 1);
            file.header().extend_close().set(qwaxgen::hdr_xclose::has_reread_dumping, 1);
        }
        file.header().fixed().set(qwaxgen::hdr_fixed::beta_bc1_clk, 1);
        file.header().fixed().set(qwaxgen::hdr_fixed::block_size, 0x4000);
        qwaxgen::TreeBuilder tree;
        tree.scope("top");
        for (size_t i = 0; i < src.vars.size(); ++i) {
            const Sig& s = sigs_[static_cast<size_t>(src.vars[i].sig)];
            const std::string name = this->name(src.vars[i].sig);
            if (s.kind == kBus) tree.var(name, qwaxgen::kVarReg, i + 1, static_cast<int32_t>(s.width) - 1, 0);
            else if (s.kind == kReal) tree.var(name, qwaxgen::kVarReal, i + 1, 63, 0);
            else tree.var(name, qwaxgen::kVarWire, i + 1);
        }
        tree.up();
        qwaxgen::WriteTrees(file, {tree.build()});
        qwaxgen::VcFileOptions o;
        o.max_idcode = static_cast<uint32_t>(src.vars.size());
        qwaxgen::VcFileBuilder b(file, o);
        for (size_t s = 0; s < src.sessions.size(); ++s) {
            b.begin_session(src.sessions[s].first, src.sessions[s].second);
            for (size_t i = 0; i < src.vars.size(); ++i) {
                const SrcVar& v = src.vars[i];
                if (v.records[s].empty()) continue;
                const Sig& sig = sigs_[static_cast<size_t>(v.sig)];
                qwaxgen::VcSegment seg;
                seg.runs.push_back(sig.kind == kBus    ? qwaxgen::BusRun(qwaxgen::kPatBus, sig.width, v.records[s])
                                   : sig.kind == kReal ? qwaxgen::RealRun(v.records[s])
                                                       : qwaxgen::ScalarRun(v.records[s]));
                qwaxgen::NavOptions nav;
                if (sig.kind == kClock)
                    nav.extension = qwaxgen::Bc1ClockExtension(src.encoded ? 39 : 0, src.encoded ? v.implied[s] : 0,
                                                               src.order);
                b.add_node(static_cast<uint32_t>(i + 1), seg, nav);
            }
            b.end_session();
        }
        b.finish();
        src.blocks.clear();
        for (uint32_t k = 0; k < b.session_count(); ++k) {
            const qwaxgen::SessionRecord& rec = b.session_record(k);
            src.blocks.insert(src.blocks.end(), rec.chain_blocks.begin(), rec.chain_blocks.end());
            src.blocks.insert(src.blocks.end(), rec.vc_blocks.begin(), rec.vc_blocks.end());
        }
        if (streamlined_) ApplyPlan(file, SourcePlan{kAnnotation, false, true});
        file.write(src.path);
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    const qwrtest::TempDir& dir_;
    bool streamlined_ = false;
    std::vector<std::pair<int, int>> group_of_;  // re-read dump: per var, its name and member
    std::vector<Sig> sigs_;
    std::vector<Source> sources_;  // in time order
    std::vector<size_t> desc_;     // the descriptor's order of the sources
};

class VrtlGroupsRandom : public VrtlFixture<> {
protected:
    qwrtest::TempDir dir_;
};

// Every iterator operation on a handle of idcode id against the group's
// changes; jumps land inside [lo, hi], the span of the group's sources.
void CheckMember(qwrRealObject* v, int id, const std::vector<Change>& all, uint64_t lo, uint64_t hi, Round& r) {
    SCOPED_TRACE("idcode " + std::to_string(id));
    ASSERT_FALSE(all.empty());
    const unsigned n = static_cast<unsigned>(all.front().v.size());
    EXPECT_EQ(qwrtest::WalkChanges(v, id, all.size() + 2), all) << "walk of a new handle";
    qwrObject* client = v;
    EXPECT_EQ(client->qwrGetVCCount(id), all.size()) << "loaded count";
    for (int pass = 0; pass < 4; ++pass) {
        qwrVCIterOne* h = v->qwrCreateVCTrvsHdl(id);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->qwrGetByteCount(), n);
        if (pass == 0) qwrtest::CheckBothWays(h, n, all);
        if (pass == 1) qwrtest::CheckGlitchSteps(h, n, all);
        if (pass == 2) {
            // The close of the last source's last run from format 2.3 on.
            qwaxXTag a{0, 0}, b{0, 0};
            ASSERT_EQ(h->qwrGetMinXTag(&a), 0);
            ASSERT_EQ(h->qwrGetMaxXTag(&b), 0);
            EXPECT_EQ(qwrtest::Time(a), all.front().t);
            EXPECT_GE(qwrtest::Time(b), all.back().t);
            EXPECT_LE(qwrtest::Time(b), hi);
        }
        if (pass == 3) {
            std::vector<uint64_t> xs = {lo, hi};
            qwrtest::AddTargetsAround(xs, all, r.rng());
            for (const Source& s : r.sources()) xs.push_back(s.to() + 1), xs.push_back(s.from());
            xs.erase(std::remove_if(xs.begin(), xs.end(), [&](uint64_t x) { return x < lo || x > hi; }), xs.end());
            std::shuffle(xs.begin(), xs.end(), r.rng());
            if (xs.size() > 400) xs.resize(400);  // a long clock: a sample of its edges
            qwrtest::CheckJumps(h, n, all, xs, qwrtest::JumpRules::In(lo, hi));
        }
        h->qwrFree();
        if (::testing::Test::HasFatalFailure()) return;
    }
}

void RunRound(uint64_t seed, const qwrtest::TempDir& dir) {
    Round r(seed, dir, seed % 3 == 0);
    SCOPED_TRACE(r.trace());
    const std::string desc = r.write();
    Warnings quiet;
    qwrRealObject* v = qwrRealOf(qwrObject::qwrOpen3(const_cast<char*>(desc.c_str())));
    ASSERT_NE(v, nullptr) << quiet.text();
    const size_t head = r.streamlined() ? 1 : 0;
    ASSERT_EQ(v->src_count, r.sources().size() + head);
    for (size_t d = 0; d < r.sources().size(); ++d)
        v->sources[d + head]->data20->file_settings.force_clk_memory_reduction =
            r.sources()[r.listed_order()[d]].encoded ? 1 : 0;
    // The groups: each member paired with one grouped before it (the open
    // of a streamlined object groups them by their names).
    std::vector<std::vector<int>> groups(r.sigs().size());
    for (size_t g = 0; g < r.sigs().size(); ++g) {
        for (const auto& [k, i] : r.members(static_cast<int>(g))) groups[g].push_back(r.idcode(k, i));
        if (r.streamlined()) {
            for (int id : groups[g]) {
                int* list = nullptr;
                ASSERT_EQ(v->GetIdcodeArrFromVrtlStitchTableByIdcode(id, list), 0);
                std::vector<int> got;
                for (size_t k = 0; k <= groups[g].size() && (got.empty() || got.back() != -1); ++k) got.push_back(list[k]);
                std::vector<int> want = groups[g];
                std::sort(got.begin(), got.end() - 1);
                std::sort(want.begin(), want.end());
                want.push_back(-1);
                EXPECT_EQ(got, want) << "the group of " << id;
            }
            continue;
        }
        std::vector<int> ids = groups[g];
        std::shuffle(ids.begin(), ids.end(), r.rng());
        for (size_t m = 1; m < ids.size(); ++m) {
            int a = ids[r.pick(m)], b = ids[m];
            if (r.pick(2) == 0) std::swap(a, b);
            ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(a, b, 0, 0), 0) << a << ", " << b;
        }
    }
    qwrObject* client = v;
    const bool every = r.pick(2) == 0;
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(std::string(load == 0 ? "first load" : "after an unload") + (every ? ", every member" : ""));
        for (const std::vector<int>& ids : groups) {
            if (ids.empty()) continue;
            if (every)
                for (int id : ids) ASSERT_EQ(client->qwrAddToSignalList(id, nullptr, nullptr), 0);
            else
                ASSERT_EQ(client->qwrAddToSignalList(ids[r.pick(ids.size())], nullptr, nullptr), 0);
        }
        ASSERT_EQ(client->qwrLoadSignals(), 0) << quiet.text();
        for (size_t g = 0; g < groups.size(); ++g) {
            if (groups[g].empty()) continue;
            SCOPED_TRACE("name n" + std::to_string(g));
            const std::vector<Change> all = r.expected(static_cast<int>(g));
            const auto m = r.members(static_cast<int>(g));
            const uint64_t lo = r.sources()[m.front().first].from(), hi = r.sources()[m.back().first].to();
            for (int id : groups[g]) {
                CheckMember(v, id, all, lo, hi, r);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
        if (load == 0) {
            ASSERT_EQ(client->qwrUnloadSignals(), 0);
        }
    }
    EXPECT_EQ(quiet.count("overlapping"), 0u) << quiet.text();
    if (r.streamlined()) {
        // The placeholder handle: one value change at the object's start.
        qwrVCIterOne* h = v->qwrCreateMaxStreamlinedFakeVCTrvsHdl();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(v->qwrCreateMaxStreamlinedFakeVCTrvsHdl(), h);
        EXPECT_EQ(qwrtest::WalkOn(h, 1, 4), (std::vector<Change>{{r.fmin(), {4}}}));
    } else {
        EXPECT_EQ(v->qwrCreateMaxStreamlinedFakeVCTrvsHdl(), nullptr);
    }
    readertest::CloseAll();
}

// A re-read dump whose one-bit vars are clocks with the chain-record clock
// extension: the client names every master/slave pair, and loading (the
// masters listed, or every var; navigation on demand or not; again after
// an unload) gives each master its slaves' value changes too.
void RunReread(uint64_t seed, const qwrtest::TempDir& dir) {
    Round r(seed, dir, Round::Reread{});
    SCOPED_TRACE(r.trace());
    (void)r.write();
    const Source& src = r.sources()[0];
    const uint64_t lo = src.from(), hi = src.to();
    for (int road = 0; road < 4; ++road) {
        const bool every = road & 1, on_demand = road & 2;
        SCOPED_TRACE(std::string(every ? "every var" : "the masters") + (on_demand ? ", navigation on demand" : ""));
        Warnings quiet;
        std::string p = src.path;
        qwrRealObject* obj = qwrRealOf(qwrObject::qwrOpen3(p.data()));
        ASSERT_NE(obj, nullptr) << quiet.text();
        obj->data20->file_settings.force_clk_memory_reduction = src.encoded ? 1 : 0;
        qwrObject* client = obj;
        ASSERT_EQ(client->qwrReadScopeVarTree(), 0);
        std::vector<size_t> masters, order(src.vars.size());
        for (size_t i = 0; i < src.vars.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), r.rng());
        for (size_t i : order) {
            if (r.member(i) != 0) continue;
            masters.push_back(i);
            for (size_t j : order)
                if (r.member(j) != 0 && src.vars[j].sig == src.vars[i].sig) {
                    ASSERT_EQ(client->qwrAddRereadSameNameVarByVarIdcode(static_cast<int>(i + 1), static_cast<int>(j + 1), 1), 0);
                }
        }
        if (on_demand) {
            ASSERT_EQ(client->qwrEnableLoadNavOnDemand(), 0);
        }
        for (int load = 0; load < 2; ++load) {
            SCOPED_TRACE(load == 0 ? "first load" : "after an unload");
            for (size_t i = 0; i < src.vars.size(); ++i)
                if (every || r.member(i) == 0) {
                    ASSERT_EQ(client->qwrAddToSignalList(static_cast<int>(i + 1), nullptr, nullptr), 0);
                }
            ASSERT_EQ(client->qwrLoadSignals(), 0) << quiet.text();
            for (size_t i = 0; i < src.vars.size(); ++i) {
                if (!every && r.member(i) != 0) continue;
                SCOPED_TRACE("name n" + std::to_string(src.vars[i].sig) + " member " + std::to_string(r.member(i)));
                CheckMember(obj, static_cast<int>(i + 1), r.member(i) == 0 ? r.merged(src.vars[i].sig) : src.vars[i].all,
                            lo, hi, r);
                if (::testing::Test::HasFatalFailure()) return;
            }
            if (load == 0) {
                ASSERT_EQ(client->qwrUnloadSignals(), 0);
            }
        }
        readertest::CloseAll();
    }
}

// A real var declared as 64 bits of one byte takes the value size of a
// double when it is loaded. A master loaded alone then no longer had the
// value size of its slaves, which a load leaves as declared, and loaded
// again after an unload it lost their value changes. The dump of this seed
// holds a real master with a slave, the masters listed alone.
TEST_F(VrtlGroupsRandom, ARealMasterLoadedAgainKeepsItsSlaves) { RunReread(6, dir_); }

TEST_F(VrtlGroupsRandom, RereadMastersOfClocksHoldTheirSlavesChanges) {
    const uint64_t first = qwrtest::EnvNumber("QWR_VRTL_GROUPS_SEED", 1);
    // (Each round loads its file on four roads, twice.)
    const uint64_t rounds = qwrtest::EnvNumber("QWR_VRTL_GROUPS_ROUNDS", 30) / 3 + 1;
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        RunReread(seed, dir_);
        if (HasFailure()) return;
    }
}

// Every var of obj (idcodes 1..count) walked and jumped without a model;
// returns the vars whose handles name a value size past any of the round
// (8 bytes of a real, 13 of a bus), which are not walked.
std::string WalkAll(qwrObject* obj, int count, uint64_t lo, uint64_t hi) {
    std::string wrong;
    for (int id = 1; id <= count; ++id) {
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
        if (h == nullptr) continue;
        const unsigned n = h->qwrGetByteCount();
        if (n > 13) {
            wrong += "idcode " + std::to_string(id) + ": value size " + std::to_string(n) + "\n";
            h->qwrFree();
            continue;
        }
        (void)qwrtest::WalkOn(h, n, 100000);
        if (h->qwrGotoTheLastVC() == 0)
            for (int k = 0; k < 100000 && h->qwrGotoPrevVC() == 0; ++k) {
            }
        for (uint64_t x : {lo, (lo + hi) / 2, hi}) {
            qwaxXTag t = qwrtest::Tag(x);
            int g = 0;
            if (h->qwrGotoXTag(&t, &g) == 0) (void)qwrtest::WalkOn(h, n, 100);
        }
        h->qwrFree();
    }
    return wrong;
}

// Damaged chain and value-change blocks of a source of each round from seed
// first on (stitch, streamlined and re-read rounds): the object opens or
// not, takes its pairs, loads (navigation on demand or not, again after an
// unload) and walks every var, failing or reading, never past a buffer (run
// under ASan). With sizes_checked no handle names a value size past those
// of the round.
void LoadDamagedRounds(uint64_t first, uint64_t rounds, const qwrtest::TempDir& dir, bool sizes_checked) {
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        for (const bool reread : {false, true}) {
            Round r = reread ? Round(seed, dir, Round::Reread{}) : Round(seed, dir, seed % 3 == 0);
            SCOPED_TRACE(r.trace());
            const std::string desc = r.write();
            std::mt19937_64 rng(seed * 7919 + (reread ? 1 : 0));
            for (int variant = 0; variant < 6; ++variant) {
                const Source& src = r.sources()[rng() % r.sources().size()];
                if (src.blocks.empty()) continue;
                const std::string image = qwrtest::ReadFile(src.path);
                std::string bytes = image;
                const std::string what = qwrtest::DamageInsideBlock(bytes, src.blocks[rng() % src.blocks.size()], rng,
                                                                    variant % 4 == 3);
                SCOPED_TRACE(src.path + ":" + what);
                qwrtest::WriteFile(src.path, bytes);
                std::string wrong;
                {
                    Warnings quiet;
                    qwrtest::CaptureStd said;
                    std::string p = reread ? src.path : desc;
                    qwrRealObject* v = qwrRealOf(qwrObject::qwrOpen3(p.data()));
                    qwrObject* client = v;
                    int count = 0;
                    if (v != nullptr && reread) {
                        (void)client->qwrReadScopeVarTree();
                        count = static_cast<int>(src.vars.size());
                        for (size_t i = 0; i < src.vars.size(); ++i)
                            for (size_t j = 0; j < src.vars.size(); ++j)
                                if (r.member(i) == 0 && r.member(j) != 0 && src.vars[i].sig == src.vars[j].sig)
                                    (void)client->qwrAddRereadSameNameVarByVarIdcode(static_cast<int>(i + 1),
                                                                                     static_cast<int>(j + 1), 1);
                    } else if (v != nullptr) {
                        for (const Source& s : r.sources()) count += static_cast<int>(s.vars.size());
                        for (size_t g = 0; g < r.sigs().size() && !r.streamlined(); ++g) {
                            const auto m = r.members(static_cast<int>(g));
                            for (size_t k = 1; k < m.size(); ++k)
                                (void)v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(
                                    r.idcode(m[0].first, m[0].second), r.idcode(m[k].first, m[k].second), 0, 0);
                        }
                    }
                    if (v != nullptr && variant % 2 == 1) (void)client->qwrEnableLoadNavOnDemand();
                    for (int load = 0; v != nullptr && load < 2; ++load) {
                        for (int id = 1; id <= count; ++id) (void)client->qwrAddToSignalList(id, nullptr, nullptr);
                        (void)client->qwrLoadSignals();
                        wrong += WalkAll(client, count, r.fmin(), r.fmax());
                        (void)client->qwrUnloadSignals();
                    }
                    readertest::CloseAll();
                }
                if (sizes_checked) {
                    EXPECT_EQ(wrong, "");
                }
                qwrtest::WriteFile(src.path, image);
            }
        }
    }
}

TEST_F(VrtlGroupsRandom, DamagedSourcesLoadWithoutHarm) {
    LoadDamagedRounds(qwrtest::EnvNumber("QWR_VRTL_GROUPS_SEED", 1), qwrtest::EnvNumber("QWR_VRTL_GROUPS_ROUNDS", 30) / 6 + 1,
                      dir_, false);
}

// A node whose run named a damaged value size and could not be read left
// that size to its var when it was decoded on demand: handles then gave its
// values as that many bytes, far past the buffers they point at. The damage
// of this seed holds such a run.
TEST_F(VrtlGroupsRandom, ANodeThatCannotBeReadLeavesTheValueSize) { LoadDamagedRounds(33, 1, dir_, true); }

TEST_F(VrtlGroupsRandom, GroupsWalkTheirSourcesChangesInTimeOrder) {
    const uint64_t first = qwrtest::EnvNumber("QWR_VRTL_GROUPS_SEED", 1);
    const uint64_t rounds = qwrtest::EnvNumber("QWR_VRTL_GROUPS_ROUNDS", 30);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        RunRound(seed, dir_);
        if (HasFailure()) return;
    }
}

}  // namespace
