// More seeds of the seed maker: shapes of the newer tests that the corpus
// lacked (1.x execution traces, split sets, RTD and KXW containers,
// computed vars and QZE tables, packed data types, multi-dimensional arrays
// and string-index runs, module-base scopes, clock runs beside values in
// chain records, re-read groups, SystemC vars with TLM and FRD lists,
// dump-off ranges over sessions of short vars, strings and several changes
// at one time).
#pragma once

#include <filesystem>

namespace qwrfuzz {

// Whole files into `files`, the same behind the roads target's two bytes
// into `roads`, and the inputs of the live target into `live`.
void SeedShapes(const std::filesystem::path& files, const std::filesystem::path& roads,
                const std::filesystem::path& live);

}  // namespace qwrfuzz
