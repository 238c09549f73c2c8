// The qwaxgen command line.
#include <exception>

#include "cli.h"
#include "qwaxgen.h"
#include "qwaxgen_tree.h"

namespace qwaxgen {

namespace {

// Picks the subcommand named by args[0] and turns its outcome into an exit code: 0 for success, 2
// for a usage error, 1 for a failure. Minimal and Live are carried out here, while from-vcd and
// bulk are handed to the cli functions. Messages and the usage text are appended to err, so the
// caller decides where they are shown. Exceptions thrown by the file-building code are caught in
// RunCommand, which lets the subcommands write files without handling such errors themselves.
const char kUsage[] =
    "usage: qwaxgen minimal OUT.qwax [--order WORD] [--n N]\n"
    "  writes a minimal finished 2.x file; WORD is the byte-order word\n"
    "  (0x01020304, 0x02010403 or 0x04030201; default 0x01020304), N the\n"
    "  header block count 0..4 (default 2)\n"
    "usage: qwaxgen live OUT.qwax\n"
    "  writes a 2.x file still being written under the lock protocol: no trees\n"
    "  and no sessions yet, its \".chain\", \".tlist\" and \".slist\" companions\n"
    "  and its lock file\n"
    "usage: qwaxgen from-vcd IN.vcd OUT.qwax [BLOCK OPTIONS] [--vectors auto|planes|bytes]\n"
    "                [--session-changes N] [--inline N] [--range-in-name]\n"
    "  converts a value change dump: vectors in a/b planes when they have x or z\n"
    "  values and as one byte per bit otherwise (auto), or always one way; a new\n"
    "  session after every N value changes (default: one session); nodes of at\n"
    "  most N (0..14, default 0) value changes inside their chain records;\n"
    "  --range-in-name keeps a var's declared range in its name (\"data[7:0]\")\n"
    "usage: qwaxgen bulk OUT.qwax --signals N --changes M [BLOCK OPTIONS] [--seed S]\n"
    "                [--sessions K] [--start-time T] [--span T] [--vcd OUT.vcd]\n"
    "                [--scope-vars V] [--scope-depth D] [--scope-fanout F]\n"
    "  writes N generated signals (clocks, toggles, 8-, 32-, 64-, 1024-bit buses,\n"
    "  reals) with about M value changes over the time span from the start time,\n"
    "  in K sessions (default: one per million value changes), the same file for\n"
    "  the same seed; --vcd also writes the same waveform as a value change dump;\n"
    "  V signals per leaf scope (default 64), leaf scopes D levels below the top\n"
    "  (default 1) under intermediate scopes of F children (default 4)\n"
    "BLOCK OPTIONS: [--order WORD] [--method K] [--config C] [--block-size S]\n"
    "  K: compression method 0..5 (LZO1B, LZO1X-1, zlib, zstd 16, zstd 8, zstd\n"
    "  adaptive), C: block configuration 0..33, S: the header's block size (a\n"
    "  power of two 16384..1048576, default 65536); without --config, method 0\n"
    "  keeps configuration 0 and methods 1..5 take configuration 7 (value-change\n"
    "  blocks of method K and size S)\n";

int Minimal(const std::vector<std::string>& args, std::string& err) {
    cli::Args a;
    // These starting values are the defaults, since NumberArg leaves them alone when the option is
    // missing. Its limits, 32 bits for the order and 4 for n, make the casts below lossless.
    uint64_t order = kHostOrder, n = 2;
    if (!cli::SplitArgs(args, {"--order", "--n"}, a, err) || !cli::NumberArg(a, "--order", 0xFFFFFFFFu, order, err) ||
        !cli::NumberArg(a, "--n", 4, n, err))
        return 2;
    if (a.positional.size() != 1) {
        err += kUsage;
        return 2;
    }
    WriteBytes(a.positional[0], MinimalFile20(static_cast<unsigned>(n), static_cast<uint32_t>(order)));
    return 0;
}

int Live(const std::vector<std::string>& args, std::string& err) {
    // There are no options here: the arguments are exactly the subcommand name and the output
    // path.
    if (args.size() != 2) {
        err += kUsage;
        return 2;
    }
    const std::string& path = args[1];
    // One header object serves the data file, the companions and the tree list, so they are
    // written from the same settings.
    Header20 h;
    h.set_live(2, true);
    File20(h).write(path);
    // These two companions get no payload. The tree list is written separately because it has an
    // encoding of its own even for zero trees, in the format derived from h.
    for (const char* suffix : {".chain", ".slist"}) WriteCompanion(path, suffix, h, Bytes{});
    WriteLiveTreeList(path, h, EncodeTreeList({}, TreeFormat::Of(h)));
    WriteLockFile(path);
    return 0;
}

}  // namespace

int RunCommand(const std::vector<std::string>& args, std::string& err) {
    try {
        // The emptiness test comes first because args[0] does not exist when no words were given.
        // Such a call falls through to the usage text, as does an unknown subcommand.
        if (!args.empty() && args[0] == "minimal") return Minimal(args, err);
        if (!args.empty() && args[0] == "live") return Live(args, err);
        if (!args.empty() && args[0] == "from-vcd") return cli::FromVcdCommand(args, err);
        if (!args.empty() && args[0] == "bulk") return cli::BulkCommand(args, err);
        err += kUsage;
        return 2;
    } catch (const std::exception& e) {
        // Covers exceptions derived from std::exception, such as the invalid_argument thrown by
        // the composite encoders. Whatever was written to disk before the throw is not removed
        // here.
        err += std::string("qwaxgen: ") + e.what() + "\n";
        return 1;
    }
}

}  // namespace qwaxgen
