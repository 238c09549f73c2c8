// The element reader of the loading tests (no tests of its own).
#include "decode/decode_fixture.h"
#include "load/load_util.h"

namespace loadtest {

std::vector<Change> LoadedScalars(qwrDisk& disk, qwrVar* var) {
    std::vector<Change> out;
    if (var == nullptr) return out;
    for (const buildtest::Elem& e : dectest::ChainElems(disk, var)) out.push_back(Change{e.t, e.v.empty() ? uint8_t{0} : e.v[0]});
    return out;
}

}  // namespace loadtest
