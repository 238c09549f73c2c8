// qwrMinMaxAnalogValRec: a client's record of the smallest and largest value
// of an analog (real-valued) signal, widened by the loaders as they read the
// signal's values. A record starts with min_val above max_val (456789123.0
// and -456789123.0) so that the first value sets both.
#pragma once

struct qwrMinMaxAnalogValRec {
    double min_val;
    double max_val;
};
