// The environment layer. The library is configured by environment variables
// only; every lookup tries the product-prefix mapped name first (see
// sysEnvMapName), then the name as written.
#pragma once

// The value of a variable under the mapping, or null when neither the mapped
// nor the plain name is set. A null name is a programming error (consistency
// check) and gives null.
const char* sysGetEnv(const char* name);
// The same lookup; file and line identify the call site.
const char* sysGetEnvAt(const char* file, int line, const char* name);

// The mapped name: a leading "HALCO_" and the underscores after it removed,
// else the first of the product prefixes "HALCO", "SC_", "LUNARET", "KELPO_",
// "KPV_", "ZNO" and the underscores after it; then "HALCO_" put in front and
// the letters a-z upper-cased. The result lives in a buffer of this layer (one
// per thread) that stays valid until the next call of sysEnvMapName; the
// lookups above never touch it.
const char* sysEnvMapName(const char* name);

// The value of a variable read straight from the process environment without
// any mapping: the first "name=" entry of the environment array, or the C
// runtime's getenv when the array is missing or empty; null when unset.
const char* sysGetEnvRaw(const char* name);
