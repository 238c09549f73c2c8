// What the shared library exports. The library is built with every symbol
// hidden; QWR_API marks the classes and functions of this folder that
// clients call, and only they are visible in libqwrlib.so.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define QWR_API __attribute__((visibility("default")))
#else
#define QWR_API
#endif
