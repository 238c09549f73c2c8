// qwaxgen bulk: large 2.x files for benchmarks, made of N signals and about
// M value changes, deterministic from a seed.
//
// Signals, by index i (the first seven take the kinds in order, the others a
// kind drawn from the seed): clocks (clock runs, pattern 3, one clock record
// per node, 10%), random 1-bit toggles (scalar runs, rare X and Z, 40%), 8-bit buses
// (n-byte runs, one byte per bit, 12%), 32-bit and 64-bit buses (a/b plane
// runs, rare X bits, 15% and 10%), 1024-bit buses (a/b plane runs, 2%) and
// reals (a random walk in real runs, 11%). Each signal i gets a share c_i of
// the M value changes by its kind's weight (clocks 4, toggles 2, 1024-bit
// buses 1/4, the others 1) and changes on average every T / c_i time units
// over the time span T (clocks exactly every T / c_i), so the total is about
// M. The tree is one top scope "bulk" with sub-scopes "g0", "g1", ... of 64
// signals each; signal i has idcode i + 1 and the name "<kind>_<i>".
// A wide tree (BulkOptions::scope_vars, scope_depth, scope_fanout) puts
// scope_vars signals in each leaf scope "g<k>" and hangs leaf k below
// scope_depth - 1 levels of scopes "s<digit>": scope_fanout leaves share a
// parent, whose path is the digits of k / scope_fanout in base
// scope_fanout, most significant first, the outermost level taking what is
// left (bulk.s0.s2.s1.g<k>), as a gate-level netlist nests its cells.
//
// The span is cut into S sessions of equal length; in each, every signal
// with value changes there gets a node of at most 65,536 value changes
// (clocks 2^20), or more nodes for more changes. The values of a session are made,
// encoded and handed to the builder signal by signal, and the builder appends
// each session's blocks when it ends (VcFileOptions::stream_sessions), so
// memory holds one session's uncompressed value changes at a time; with the
// file spilled (File20::spill_to, as the bulk command does) the file itself
// is never in memory either. What stays in memory: the tree while it is
// written (a few hundred bytes per signal), the per-signal state, and the
// builder's per-idcode chain log and counts. 3 x 10^7 value changes of 10^4
// signals take about 25 MB and ten seconds.
//
// For benchmarks the same waveform can also be written as a value change
// dump (BulkOptions::vcd): the same scopes ("bulk", "g0" ...), names,
// widths and value changes, so that another format's converter reads the
// very waveform the file holds ($timescale 1ns; vars are wire, reg or real
// as in the tree; identifier codes "!", "\"" ... in base 94 by signal; bus
// values in binary, the leftmost bit first, x and z bits as the planes say;
// reals with 17 significant digits). It is written session by session, the
// session's value changes sorted by time, then by signal. keep_nodes keeps
// every node's NodeRef in the summary (block indices of the values).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "qwaxgen_file.h"
#include "qwaxgen_session.h"
#include "qwaxgen_vcd.h"
#include "qwaxgen_vcfile.h"

namespace qwaxgen {

enum class BulkKind : uint8_t { Clock, Toggle, Bus8, Bus32, Bus64, Bus1024, Real };
inline constexpr size_t kBulkKinds = 7;

struct BulkOptions {
    BlockOptions blocks;
    uint64_t signals = 100;
    uint64_t changes = 100000;
    uint64_t seed = 1;
    uint32_t sessions = 0;      // 0: one per million value changes (at least one)
    uint64_t start_time = 0;    // time of the first session's start
    uint64_t span = 0;          // time span; 0: 16 x the largest share, at least 1,000
    std::ostream* vcd = nullptr;  // also write the waveform as a value change dump
    bool keep_nodes = false;      // fill BulkSummary::nodes
    uint32_t scope_vars = 64;     // signals per leaf scope (1 ..)
    uint32_t scope_depth = 1;     // levels of scopes below "bulk", the leaf scope's included (1 .. 64)
    uint32_t scope_fanout = 4;    // child scopes per intermediate scope (2 ..)
};

struct BulkSummary {
    std::vector<BulkKind> kinds;       // per signal
    std::vector<NodeRef> first_nodes;  // per signal, its first node (idcode 0: none)
    std::vector<NodeRef> nodes;        // every node in the order written (keep_nodes)
    std::vector<SessionRecord> sessions;  // as written, with their block layouts
    std::array<uint64_t, kBulkKinds> changes_by_kind{};
    uint64_t changes = 0;
    uint64_t start_time = 0, end_time = 0;
};

// The header of a bulk file (MakeHeader of the block options).
Header20 BulkHeader(const BulkOptions& opts);
// The scope names of signal i's leaf scope below "bulk", outermost first.
std::vector<std::string> BulkScopePath(const BulkOptions& opts, uint64_t i);
// The identifier code of signal i in the dump: base 94 over '!' .. '~'.
std::string BulkVcdCode(uint64_t i);
// Writes the tree and the value changes into file (made with BulkHeader,
// spilled or not). Throws std::invalid_argument for bad options.
BulkSummary WriteBulk(File20& file, const BulkOptions& opts);

}  // namespace qwaxgen
