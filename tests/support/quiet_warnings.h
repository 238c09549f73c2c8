// Silences the library's warnings for a scope (a test that provokes them on
// purpose). Header-only: only tests that link the library include it.
#pragma once

#include <cstdarg>

#include "sys/messages.h"

namespace qwrtest {

class QuietWarnings {
public:
    QuietWarnings() : old_(sysWarnHook) { sysWarnHook = &Drop; }
    ~QuietWarnings() { sysWarnHook = old_; }
    QuietWarnings(const QuietWarnings&) = delete;
    QuietWarnings& operator=(const QuietWarnings&) = delete;

private:
    static int Drop(const char*, va_list) { return 0; }
    sysPrintHookFn old_;
};

}  // namespace qwrtest
