// The qwaxgen command line.
#include <cstdlib>
#include <exception>

#include "qwaxgen.h"

namespace qwaxgen {

namespace {

const char kUsage[] =
    "usage: qwaxgen minimal OUT.qwax [--order WORD] [--n N]\n"
    "  writes a minimal finished 2.x file; WORD is the byte-order word\n"
    "  (0x01020304, 0x02010403 or 0x04030201; default 0x01020304), N the\n"
    "  header block count 0..4 (default 2)\n";

bool ParseUnsigned(const std::string& s, unsigned long max, unsigned long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (*end != '\0' || v > max || s[0] == '-') return false;
    out = v;
    return true;
}

int Minimal(const std::vector<std::string>& args, std::string& err) {
    std::string out;
    unsigned long order = kHostOrder, n = 2;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--order" || a == "--n") {
            if (i + 1 >= args.size()) {
                err += "qwaxgen: " + a + " needs a value\n";
                return 2;
            }
            const std::string& v = args[++i];
            bool ok = a == "--order" ? ParseUnsigned(v, 0xFFFFFFFFul, order) : ParseUnsigned(v, 4, n);
            if (!ok) {
                err += "qwaxgen: bad value for " + a + ": " + v + "\n";
                return 2;
            }
        } else if (out.empty() && !a.empty() && a[0] != '-') {
            out = a;
        } else {
            err += "qwaxgen: unexpected argument: " + a + "\n";
            return 2;
        }
    }
    if (out.empty()) {
        err += kUsage;
        return 2;
    }
    WriteBytes(out, MinimalFile20(static_cast<unsigned>(n), static_cast<uint32_t>(order)));
    return 0;
}

}  // namespace

int RunCommand(const std::vector<std::string>& args, std::string& err) {
    try {
        if (!args.empty() && args[0] == "minimal") return Minimal(args, err);
        err += kUsage;
        return 2;
    } catch (const std::exception& e) {
        err += std::string("qwaxgen: ") + e.what() + "\n";
        return 1;
    }
}

}  // namespace qwaxgen
