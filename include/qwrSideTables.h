// Records through which clients read the side tables of a waveform file:
// property statistics, queue members, associative-array pairs and the
// dynamic tags. Arrays handed out stay owned by the library.
#pragma once

#include <cstdint>

// One (index, value) pair of an associative-array var.
struct qwaxIndexValue {
    uint32_t index;
    uint32_t value;
};

// The statistics of one property var.
struct qwrPropVarStatInfo {
    uint32_t successCount;
    uint32_t failureCount;
    uint32_t vacuousCount;
    uint32_t incompleteCount;
    uint32_t onCount;
    uint32_t offCount;
    uint32_t killCount;
    uint32_t beginTimeH;
    uint32_t beginTimeL;
    uint32_t endTimeH;
    uint32_t endTimeL;
};
static_assert(sizeof(qwrPropVarStatInfo) == 44, "eleven 32-bit words");

// The member idcodes of a queue var.
struct qwrQueueRec {
    unsigned count;
    int* idcodes;
};

// The (index, value) pairs of an associative-array var.
struct qwrAssocArrayRec {
    unsigned count;
    qwaxIndexValue* pairs;
};

// A dynamic tag: its number (a file defines at most two, 0 and 1).
enum qwaxDynamicTag : int {};

// One condition of a sweep of a 1.x file: a name and its value (either may
// be null). The texts belong to the library and live for the process.
struct qwaxMultiSweepCondition {
    const char* name;
    const char* value;
};

// The extra information a sweep var of a 1.x file carries in its var
// record (qwaxTreeCBDataVar::extra_inf) during the tree callback: its
// sweep's conditions and the summary "<var>[__swp#<sweep>]::<name>=<value>,...",
// at most 1,023 characters. Valid only during the callback.
struct qwaxSweepVarInf {
    uint16_t count;
    qwaxMultiSweepCondition* pairs;
    const char* summary;
};
