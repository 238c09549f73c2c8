// The environment layer: every lookup tries the product-prefix mapped name
// first, then the name as written.
#pragma once

const char* sysGetEnv(const char* name);
const char* sysGetEnvAt(const char* file, int line, const char* name);
