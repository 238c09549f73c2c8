// Helpers of the tests of the header queries, the count table and the
// per-file services.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "support/test_support.h"
#include "qwaxgen.h"

namespace querytest {

// What fn wrote to standard error.
inline std::string Warnings(const std::function<void()>& fn) {
    qwrtest::CaptureStd cap;
    fn();
    cap.Stop();
    return cap.err();
}

// The three byte orders, named.
inline constexpr std::pair<const char*, uint32_t> kOrders[] = {
    {"host", qwaxgen::kHostOrder}, {"half", qwaxgen::kHalfSwapOrder}, {"reversed", qwaxgen::kReversedOrder}};

}  // namespace querytest
