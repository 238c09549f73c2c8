// Provisional environment layer; the full implementation replaces this file.
#include "sys/env.h"

#include <cstdlib>

const char* sysGetEnv(const char* name) { return std::getenv(name); }
const char* sysGetEnvAt(const char*, int, const char* name) { return std::getenv(name); }
