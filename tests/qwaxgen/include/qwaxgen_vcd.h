// qwaxgen from VCD: a reader of value change dumps (IEEE 1364 VCD text) and
// their conversion into a 2.x qwax file: the scopes and vars into a tree, the
// value changes into sessions of value-change blocks with their chain records.
//
// The reader takes:
//  - declarations: $date, $version, $comment, $timescale ("1ns", "10 ps",
//    ...), $scope TYPE NAME $end and $upscope $end (nested), $var KIND SIZE
//    CODE REFERENCE [RANGE] $end, $enddefinitions $end; other $keywords of
//    the declaration section are skipped up to their $end;
//  - references: plain names, names with a bit range either attached
//    ("data[7:0]") or as a token of their own ("data [7:0]"), a single index
//    ("flag[3]") on 1-bit vars, escaped identifiers ("\a+b", kept with their
//    backslash; a range follows them as a token of its own);
//  - several $var lines with one identifier code: aliases of one signal (the
//    same width, all binary or all real);
//  - the simulation section: #TIME (64-bit, never decreasing), scalar changes
//    ("1!", "x#"), vectors ("b10xz CODE", shorter values extended on the left
//    by 0, or by their first character when that is another state), the
//    nine states of std_logic (U, W, L, H and - besides 0, 1, X and Z; see
//    qwaxgen_ninestate.h), reals ("r1.5e3
//    CODE"), $dumpvars / $dumpall / $dumpon / $dumpoff ... $end blocks (their
//    values are value changes like any other) and $comment ... $end.
// Anything else is an error with the line number; the reader never reads
// past its text and refuses widths above kVcdMaxWidth and scopes nested
// deeper than kVcdMaxDepth, so a damaged or hostile dump costs at most
// memory in proportion to its size.
//
// Conversion (ConvertVcd):
//  - $timescale sets the fixed header's time unit (1 "100s" .. 18 "1fs") and
//    its scale-unit text ("10ps"); without one the header keeps "1ns";
//  - scopes become scope records (module 0, task 1, function 2, begin 3,
//    fork 4, generate 7, interface 31, anything else module); a scope opened
//    again under the same parent with the same type and name is the same
//    scope; vars keep their declaration order among the child scopes;
//  - every signal (identifier code) gets one idcode, from 1 in the order of
//    first declaration; every $var becomes a var record with that idcode;
//  - var types: event 0, integer 1, parameter 2, real / realtime / shortreal
//    3, reg 4, supply0 5, supply1 6, time 7, tri 8, triand 9, trior 10,
//    trireg 11, tri0 12, tri1 13, wand 14, wire 15, wor 16, port 19, the
//    SystemVerilog kinds (logic, bit, int, ...) reg, anything else wire;
//  - bit ranges: the declared range, else SIZE-1:0, a 1-bit var 0:0; a
//    signal with real values has range 0:0 and bytes-per-bit code 3 (8
//    bytes), whatever its kind;
//  - values: 1-bit signals in scalar runs (0, 1, 2 = X, 3 = Z); vectors in
//    a/b plane runs (pattern 5: a/b = 00 "0", 10 "1", 01 "z", 11 "x", bit 0
//    of the first word the rightmost bit) when they have x or z values and in
//    n-byte runs (pattern 4, encoding 0, one byte per bit, the leftmost bit
//    first) when they are 2-state or the file is of format 2.0-2.2
//    (VectorForm chooses otherwise); reals in
//    real runs (pattern 32), or in files of format 2.0-2.2 (whose chain
//    records count no value changes) as n-byte runs of one 8-byte unit
//    (pattern 4, encoding 3, size 8, the double reversed whole in a foreign
//    byte order); nine-state signals as qwaxgen_ninestate.h says;
//  - sessions: the dump's times are cut into consecutive sessions of about
//    session_changes value changes each (a session starts at the time of a
//    value change); session k runs from its start to the start of session
//    k + 1, the last one to the dump's last #time. Each signal with value
//    changes in a session gets one node there: in the value-change blocks,
//    or in its chain record when it has at most inline_max changes. Nodes
//    note X and Z values (got_x, got_z).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qwaxgen_blocks.h"
#include "qwaxgen_file.h"
#include "qwaxgen_header.h"
#include "qwaxgen_session.h"
#include "qwaxgen_tree.h"
#include "qwaxgen_vcfile.h"

namespace qwaxgen {

inline constexpr uint32_t kVcdMaxWidth = 1u << 16;
inline constexpr size_t kVcdMaxDepth = 1000;

inline constexpr size_t kVcdTop = SIZE_MAX;  // the scope index of the top level

// A $scope as declared: its type and name, its parent (an index into
// VcdDump::scopes, kVcdTop at the top level) and the number of $var lines
// before it, so that scopes without vars keep their place.
struct VcdScope {
    std::string type;  // "module", "task", ...
    std::string name;
    size_t parent = kVcdTop;
    size_t vars_before = 0;
};

struct VcdVar {
    size_t scope = kVcdTop;       // index into VcdDump::scopes
    std::string kind;             // "wire", "reg", ...
    uint32_t width = 1;
    std::string code;             // the identifier code
    std::string name;             // without its range
    bool has_range = false;
    int32_t msb = 0, lsb = 0;
    size_t signal = 0;            // index into VcdDump::signals
};

// One value change: bits (the value's characters as written, each '0', '1',
// 'x' or 'z', or for std_logic 'u', 'w', 'l', 'h' or '-', the leftmost bit
// first; VcdBits extends them to the signal's width) or a real.
struct VcdChange {
    uint64_t time = 0;
    std::string bits;
    double real = 0;
};

struct VcdSignal {
    std::string code;
    uint32_t width = 1;
    bool real = false;
    std::vector<VcdChange> changes;  // in dump order

    bool four_state() const;  // some value has an x or z bit
};

// The bits of a value extended to width bits: on the left by 0, or by the
// value's first character when that is neither 0 nor 1 (values are never
// wider than their signal).
std::string VcdBits(const std::string& bits, uint32_t width);
// "top.cpu.alu": the names of a scope and its parents (empty at the top).
std::string VcdScopePath(const std::vector<VcdScope>& scopes, size_t scope);

struct VcdDump {
    std::string date, version;   // texts as written, blanks joined
    std::string timescale;       // "1ns" (number and unit, empty: none given)
    uint8_t time_unit = 12;      // fixed-header time unit of the timescale
    std::vector<VcdVar> vars;    // in declaration order
    std::vector<VcdScope> scopes;      // in declaration order
    std::vector<VcdSignal> signals;
    bool has_time = false;       // a #time was seen
    uint64_t first_time = 0, last_time = 0;  // first and last #time
    uint64_t change_count = 0;
};

// Reads a dump. On failure returns false with a message "line N: ...".
bool ParseVcd(std::string_view text, VcdDump& out, std::string& error);

// ---- writing options shared by from-vcd and bulk -------------------------------

struct BlockOptions {
    uint32_t order = kHostOrder;
    std::optional<unsigned> config;  // fixed byte 59 (0..33)
    unsigned method = 0;             // fixed byte 65 (0..5)
    uint32_t block_size = 0x10000;   // fixed offsets 44 and 52: a power of two, 16 KiB .. 1 MiB
};

// A header with the options: the byte order and its endian type; with a
// configuration given, bytes 59 and 65 as given (configuration 0 with a
// method other than 0 then reads as that row, as the file's rule says);
// without one, method 0 keeps configuration 0 (every block one LZO1B stage
// of the header's block size) and methods 1-5 take configuration 7, whose
// value-change blocks use the header's method and block size in one stage.
// Throws std::invalid_argument for values out of range.
Header20 MakeHeader(const BlockOptions& o);

// ---- conversion ---------------------------------------------------------------

enum class VectorForm : uint8_t {
    Auto,    // a/b planes for 4-state signals (from format 2.3 on), n-byte values otherwise
    Planes,  // every vector in a/b planes
    Bytes,   // every vector as n bytes (x and z as 2 and 3)
};

struct FromVcdOptions {
    BlockOptions blocks;
    VectorForm vectors = VectorForm::Auto;
    uint64_t session_changes = 0;  // value changes per session; 0: one session
    unsigned inline_max = 0;       // 0..14
    // Format version {major, minor} written in place of the header's (2.2
    // and below: 2.0-2.2 chain records, inline_max must then be 0).
    std::optional<std::pair<uint8_t, uint8_t>> version;
    // Var names keep their declared range or index: "data[7:0]", "flag[3]",
    // an escaped name with a blank before it ("\\a+b [3:0]").
    bool range_in_name = false;
    // Each var's chain-log entry records what its value changes hold, as a
    // writer marks them, for the marks chosen here: 0x01 an unknown state in
    // some value, 0x04 two value changes at one time.
    uint8_t chain_log_flags = 0;
    // The value-change count table of the header area and, for the packed
    // form, groups of four counts per block (0: one block).
    VcCountForm vc_counts = VcCountForm::None;
    size_t vc_count_groups_per_block = 0;
    // The flush header's totals of value changes of one-bit vars and of
    // the others.
    bool vc_totals = false;
    // 2.3 and later: the chain record of every run of an a/b-plane bus
    // carries a packed speed-up value (an extended value-change chain): the
    // run's first value and the bits that change in the run; 0 none, 1 the
    // first plane stored, 2 both planes stored packed.
    int speed_up = 0;
    // Sessions (indexes from 0) whose chain blocks the redundant block list
    // names, one range per session; a session without runs names none.
    std::vector<uint32_t> redundant_sessions;
    // The file records sequence numbers: the value changes of all signals
    // are numbered from 1 in the order of time, then signal, then dump order
    // (VcdConversion::seqs gives each change's number).
    bool seq_nums = false;
};

struct VcdConversion {
    File20 file;
    std::vector<uint32_t> signal_idcodes;     // per VcdDump::signals
    std::vector<uint8_t> signal_patterns;     // the pattern code of each signal's runs
    WrittenTrees trees;
    std::vector<std::vector<NodeRef>> nodes;  // per signal, oldest first
    std::vector<SessionRecord> sessions;      // as written, with their block layouts
    std::vector<std::pair<uint64_t, uint64_t>> session_times;  // absolute start, close
    std::vector<std::vector<uint32_t>> seqs;  // per signal and change: its sequence number (with seq_nums)
};

// Converts a dump. Throws std::invalid_argument for bad options.
VcdConversion ConvertVcd(const VcdDump& dump, const FromVcdOptions& opts);

// Reads in, converts and writes out. On failure returns false with a message.
bool FromVcd(const std::string& in, const std::string& out, const FromVcdOptions& opts, std::string& error);

}  // namespace qwaxgen
