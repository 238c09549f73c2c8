// The environment layer: name mapping and lookups.
#include "sys/env.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "sys/messages.h"

// Looks up environment variables, either under a mapped product name or raw. MapName builds the
// mapped name; Lookup tries it through getenv before the plain name and serves both sysGetEnv and
// sysGetEnvAt, while sysGetEnvRaw scans the environment array itself.
extern char** environ;

namespace {

const char kEnvPrefix[] = "HALCO_";
const char* const kProductPrefixes[] = {"HALCO", "SC_", "LUNARET", "KELPO_", "KPV_", "ZNO"};

bool StartsWith(const char* s, const char* prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Builds the mapped form of name into out. The mapping is case-sensitive: a
// prefix is only stripped when written in capitals.
void MapName(const char* name, std::string& out) {
    const char* rest = name;
    if (StartsWith(name, kEnvPrefix)) {
        rest = name + std::strlen(kEnvPrefix);
        while (*rest == '_') ++rest;
    } else {
        for (const char* prefix : kProductPrefixes) {
            if (StartsWith(name, prefix)) {
                rest = name + std::strlen(prefix);
                while (*rest == '_') ++rest;
                // At most one prefix is removed: "SC__foo" becomes "HALCO_FOO", but "SC_ZNO_A"
                // becomes "HALCO_ZNO_A".
                break;
            }
        }
    }
    out.assign(kEnvPrefix);
    for (; *rest; ++rest) {
        char c = *rest;
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
}

const char* Lookup(const char* name) {
    if (!name) {
        QWR_CHECK(false);
        return nullptr;
    }
    std::string mapped;
    MapName(name, mapped);
    // A mapped variable that is set but empty still wins, since only null falls through to the
    // plain name.
    if (const char* v = std::getenv(mapped.c_str())) return v;
    return std::getenv(name);
}

}  // namespace

const char* sysEnvMapName(const char* name) {
    thread_local std::string buffer;
    if (!name) {
        QWR_CHECK(false);
        return nullptr;
    }
    MapName(name, buffer);
    return buffer.c_str();
}

const char* sysGetEnv(const char* name) { return Lookup(name); }

const char* sysGetEnvAt(const char* /*file*/, int /*line*/, const char* name) { return Lookup(name); }

const char* sysGetEnvRaw(const char* name) {
    if (!name) return nullptr;
    if (!environ || !environ[0]) return std::getenv(name);
    size_t len = std::strlen(name);
    for (char** e = environ; *e; ++e) {
        // The '=' test rejects longer names that merely begin with this one: "AB" must not match
        // "ABC=1".
        if (std::strncmp(*e, name, len) == 0 && (*e)[len] == '=') return *e + len + 1;
    }
    return nullptr;
}
