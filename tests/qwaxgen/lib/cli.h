// qwaxgen command line: argument splitting shared by the subcommands, and the
// subcommands other than "minimal".
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qwaxgen::cli {

// A number in decimal, hex (0x) or octal (0) notation, at most max.
bool ParseUnsigned(const std::string& s, uint64_t max, uint64_t& out);

struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // "--name" -> value
};
// Splits args[1..] into positional arguments and "--name value" pairs whose
// names are in `names`; anything else is a usage error (message in err).
bool SplitArgs(const std::vector<std::string>& args, const std::set<std::string>& names, Args& out, std::string& err);
// The value of option `name` as a number (unchanged when not given); false
// with a message for a bad value.
bool NumberArg(const Args& a, const std::string& name, uint64_t max, uint64_t& out, std::string& err);

int FromVcdCommand(const std::vector<std::string>& args, std::string& err);
int BulkCommand(const std::vector<std::string>& args, std::string& err);

}  // namespace qwaxgen::cli
