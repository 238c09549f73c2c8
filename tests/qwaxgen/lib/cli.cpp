// qwaxgen command line: the from-vcd and bulk subcommands.
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "cli.h"
#include "qwaxgen_bulk.h"
#include "qwaxgen_vcd.h"

namespace qwaxgen::cli {

// Turns the words after from-vcd and bulk into option structs and runs the conversion or
// generation they ask for. SplitArgs sorts the words into positionals and a name/value map,
// NumberArg reads one number out of that map through ParseUnsigned, and BlockArgs uses NumberArg
// for the block options that both commands share. A number that was not given leaves its variable
// alone, so variables hold their defaults before the call. The commands append messages to err
// instead of printing, and return 0 for success, 2 for a usage error and 1 when the work itself
// fails.
bool ParseUnsigned(const std::string& s, uint64_t max, uint64_t& out) {
    // strtoull would accept a sign or a leading space, and would turn "-1" into 2^64-1, which
    // passes when max is UINT64_MAX.
    if (s.empty() || s[0] == '-' || s[0] == '+' || s[0] == ' ') return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like an error.
    errno = 0;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    // A stop before the end means trailing junk: "12k" stops at k, and "08" is octal and stops at
    // 8. out keeps its old value on failure.
    if (*end != '\0' || errno != 0 || v > max) return false;
    out = v;
    return true;
}

bool SplitArgs(const std::vector<std::string>& args, const std::set<std::string>& names, Args& out, std::string& err) {
    // args[0] is the subcommand name, so the scan starts behind it.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (names.count(a)) {
            if (i + 1 >= args.size()) {
                err += "qwaxgen: " + a + " needs a value\n";
                return false;
            }
            // The next word is the value whatever it looks like, even another option name. A
            // repeated option keeps its last value.
            out.values[a] = args[++i];
        } else if (!a.empty() && a[0] != '-') {
            out.positional.push_back(a);
        } else {
            err += "qwaxgen: unexpected argument: " + a + "\n";
            return false;
        }
    }
    return true;
}

bool NumberArg(const Args& a, const std::string& name, uint64_t max, uint64_t& out, std::string& err) {
    auto it = a.values.find(name);
    if (it == a.values.end()) return true;
    if (ParseUnsigned(it->second, max, out)) return true;
    err += "qwaxgen: bad value for " + name + ": " + it->second + "\n";
    return false;
}

namespace {

const std::set<std::string> kBlockNames = {"--order", "--config", "--method", "--block-size"};

bool BlockArgs(const Args& a, BlockOptions& o, std::string& err) {
    // NumberArg writes 64-bit values, so the options pass through wide locals seeded with the
    // current settings. o is changed only after the checks have passed, and the limits given below
    // make the later narrowing casts lossless.
    uint64_t order = o.order, method = o.method, size = o.block_size, config = 0;
    if (!NumberArg(a, "--order", 0xFFFFFFFFu, order, err) || !NumberArg(a, "--method", 5, method, err) ||
        !NumberArg(a, "--block-size", 0x100000, size, err) || !NumberArg(a, "--config", 33, config, err))
        return false;
    if (order != kHostOrder && order != kHalfSwapOrder && order != kReversedOrder) {
        err += "qwaxgen: --order must be 0x01020304, 0x02010403 or 0x04030201\n";
        return false;
    }
    // size & (size - 1) clears the lowest set bit, so only a power of two gives 0: 0x4000 & 0x3FFF
    // is 0, but 0x6000 & 0x5FFF is 0x4000. Zero would pass that test and is caught by the lower
    // bound; NumberArg has already applied the upper one.
    if (size < 0x4000 || (size & (size - 1))) {
        err += "qwaxgen: --block-size must be a power of two from 16384 to 1048576\n";
        return false;
    }
    o.order = static_cast<uint32_t>(order);
    o.method = static_cast<unsigned>(method);
    o.block_size = static_cast<uint32_t>(size);
    // Stored only when given, so that a missing --config stays distinct from an explicit
    // configuration 0.
    if (a.values.count("--config")) o.config = static_cast<unsigned>(config);
    return true;
}

std::set<std::string> With(std::set<std::string> names) {
    names.insert(kBlockNames.begin(), kBlockNames.end());
    return names;
}

}  // namespace

int FromVcdCommand(const std::vector<std::string>& args, std::string& err) {
    Args a;
    // --range-in-name is a switch: it stands without a value.
    std::vector<std::string> rest;
    bool range_in_name = false;
    // The switch is taken out before SplitArgs, which would treat a known name as taking the next
    // word. The subcommand name stays at rest[0], where SplitArgs expects to skip it.
    for (const std::string& x : args) {
        if (x == "--range-in-name") {
            range_in_name = true;
        } else {
            rest.push_back(x);
        }
    }
    if (!SplitArgs(rest, With({"--vectors", "--session-changes", "--inline"}), a, err)) return 2;
    if (a.positional.size() != 2) {
        err += "qwaxgen: from-vcd needs IN.vcd and OUT.qwax\n";
        return 2;
    }
    FromVcdOptions o;
    uint64_t inline_max = 0;
    if (!BlockArgs(a, o.blocks, err) || !NumberArg(a, "--session-changes", UINT64_MAX, o.session_changes, err) ||
        !NumberArg(a, "--inline", 14, inline_max, err))
        return 2;
    o.inline_max = static_cast<unsigned>(inline_max);
    o.range_in_name = range_in_name;
    if (auto it = a.values.find("--vectors"); it != a.values.end()) {
        if (it->second == "auto") o.vectors = VectorForm::Auto;
        else if (it->second == "planes") o.vectors = VectorForm::Planes;
        else if (it->second == "bytes") o.vectors = VectorForm::Bytes;
        else {
            err += "qwaxgen: --vectors must be auto, planes or bytes\n";
            return 2;
        }
    }
    std::string error;
    if (!FromVcd(a.positional[0], a.positional[1], o, error)) {
        err += "qwaxgen: " + error + "\n";
        return 1;
    }
    return 0;
}

int BulkCommand(const std::vector<std::string>& args, std::string& err) {
    Args a;
    if (!SplitArgs(args, With({"--signals", "--changes", "--seed", "--sessions", "--start-time", "--span", "--vcd", "--scope-vars",
                                     "--scope-depth", "--scope-fanout"}), a, err))
        return 2;
    // Presence is checked in the map, because NumberArg reports success for a missing option.
    if (a.positional.size() != 1 || !a.values.count("--signals") || !a.values.count("--changes")) {
        err += "qwaxgen: bulk needs OUT.qwax, --signals N and --changes M\n";
        return 2;
    }
    BulkOptions o;
    uint64_t sessions = 0;
    if (!BlockArgs(a, o.blocks, err) || !NumberArg(a, "--signals", 0x7FFFFFFE, o.signals, err) ||
        !NumberArg(a, "--changes", UINT64_MAX, o.changes, err) || !NumberArg(a, "--seed", UINT64_MAX, o.seed, err) ||
        !NumberArg(a, "--sessions", 0xFFFFFFFFu, sessions, err) ||
        !NumberArg(a, "--start-time", UINT64_MAX, o.start_time, err) || !NumberArg(a, "--span", UINT64_MAX, o.span, err))
        return 2;
    o.sessions = static_cast<uint32_t>(sessions);
    // Same pattern as in BlockArgs: defaults go into wide locals, are checked there, and are then
    // narrowed.
    uint64_t svars = o.scope_vars, sdepth = o.scope_depth, sfan = o.scope_fanout;
    if (!NumberArg(a, "--scope-vars", 0xFFFFFFFFu, svars, err) || !NumberArg(a, "--scope-depth", 64, sdepth, err) ||
        !NumberArg(a, "--scope-fanout", 0xFFFFFFFFu, sfan, err))
        return 2;
    if (svars == 0 || sdepth == 0 || sfan < 2) {
        err += "qwaxgen: --scope-vars and --scope-depth must be at least 1, --scope-fanout at least 2\n";
        return 2;
    }
    o.scope_vars = static_cast<uint32_t>(svars);
    o.scope_depth = static_cast<uint32_t>(sdepth);
    o.scope_fanout = static_cast<uint32_t>(sfan);
    // NumberArg enforces only an upper limit, so zero has to be refused separately.
    if (o.signals == 0) {
        err += "qwaxgen: --signals must be at least 1\n";
        return 2;
    }
    // Declared outside the if because o.vcd keeps its address until after WriteBulk.
    std::ofstream vcd;
    if (auto it = a.values.find("--vcd"); it != a.values.end()) {
        vcd.open(it->second, std::ios::binary | std::ios::trunc);
        if (!vcd) {
            err += "qwaxgen: cannot write " + it->second + "\n";
            return 1;
        }
        o.vcd = &vcd;
    }
    File20 file(BulkHeader(o));
    // The output path is set before WriteBulk produces data, and the spill is closed after it. An
    // exception from these steps reaches RunCommand, which turns it into exit code 1.
    file.spill_to(a.positional[0]);
    WriteBulk(file, o);
    file.close_spill();
    // The stream buffers, so a full disk may show only at the flush. A stream that failed during
    // an earlier write stays failed, so that is reported here too.
    if (o.vcd && !vcd.flush()) {
        err += "qwaxgen: cannot write " + a.values["--vcd"] + "\n";
        return 1;
    }
    return 0;
}

}  // namespace qwaxgen::cli
