// A small value change dump: two scopes, a clock, a 4-state vector, a
// 2-state vector, a real, an integer and an alias, with times past 2^32.
// The seed maker turns it into waveform files of every kind; the truncation
// sweep cuts one of them.
#pragma once

namespace qwrfuzz {

inline constexpr char kSmallDump[] = R"($date today $end
$version fuzz seeds $end
$timescale 1ns $end
$scope module top $end
$var wire 1 ! clk $end
$var reg 4 " st [3:0] $end
$scope module u $end
$var wire 8 # d [7:0] $end
$var real 64 $ v $end
$var integer 32 % n $end
$var wire 1 ! clk_in $end
$upscope $end
$upscope $end
$enddefinitions $end
#0
$dumpvars
0!
bx "
b0 #
r0 $
b0 %
$end
#5
1!
b1010 "
#10
0!
bz1 "
b11111111 #
r1.5 $
b101 %
#15
1!
#20
0!
b0 "
r-2.25e3 $
#4294967300
1!
b10 #
)";

}  // namespace qwrfuzz
