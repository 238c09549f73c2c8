// What the loading tests compare: the (time, value) pairs of a var's loaded
// scalar runs, read through the file's element access (load_elems_test.cpp,
// which alone sees the value-change memory headers).
#pragma once

#include <cstdint>
#include <vector>

class qwrDisk;
struct qwrVar;

namespace loadtest {

struct Change {
    uint64_t t = 0;
    uint8_t v = 0;
    bool operator==(const Change&) const = default;
};

std::vector<Change> LoadedScalars(qwrDisk& disk, qwrVar* var);

}  // namespace loadtest
