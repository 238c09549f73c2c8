// The value of a method sequence or snapshot value change (qwrVCIterOne::
// qwrGetVC on a method sequence var): where the method call stood when its
// status changed. The two names point into the file's string values and
// belong to the library.
#pragma once

#include <cstdint>

struct qwrMethodSeqValue {
    char* full_hier_name;    // the method's full hierarchical name
    char* curr_file_name;    // the source file
    uint32_t curr_line_no;   // the line in it
    uint32_t method_seq_id;  // the method call
    uint32_t thread_id;      // the thread that runs it
    uint32_t stack_level;    // its depth in the thread's call stack
    uint8_t status;          // 0 none, 1 before method, 2 begin, 3 end, 4 after method, 5 resume
};

static_assert(sizeof(void*) != 8 || sizeof(qwrMethodSeqValue) == 40, "x86-64: two pointers, four words, the status");
