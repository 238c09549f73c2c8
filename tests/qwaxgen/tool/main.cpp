// qwaxgen: writes qwax files for tests (see qwaxgen.h for the subcommands).
#include <cstdio>
#include <string>
#include <vector>

#include "qwaxgen.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string err;
    int rc = qwaxgen::RunCommand(args, err);
    if (!err.empty()) std::fputs(err.c_str(), stderr);
    return rc;
}
