// The var records of a streamlined file (tree/varcomposite.cpp): a var's
// idcode list and where the var is reported.
#pragma once

#include "file/qwrDisk.h"
#include "qwaxTreeCB.h"

// Counts the var (its idcode follows the previous one of the list) and looks
// its idcode list up: a list whose first element stands for the whole var
// gives the var that element's idcode (*list stays null); a list per bit is
// handed back in *list, ordered like the var's range. *listed: the var has
// an entry. 0, or -1 for an entry without a list.
qwaxRC qwrStreamlinedLookup(qwrDisk* disk, qwaxTreeCBDataVar& rec, qwaxStreamlinedVarIdcodeList** list,
                            bool* listed);

// Where a var of a streamlined file goes: a listed var flushes the queued
// records of its struct or array; a var without a list is reported only
// inside a struct or array, under the placeholder idcode, and is queued
// while the records are. *done: nothing more to report for it.
qwaxRC qwrStreamlinedPlace(qwrDisk* disk, qwaxTreeCBDataVar& rec, bool listed, bool* done);

// The members of a field-typed var in a streamlined file (tree/ftexpand.cpp)
// follow the same rules. A struct or array of members opens (the first one
// open starts queueing) and closes: true when the close is to be reported
// (false: nothing of the composite was listed and its queue is dropped).
void qwrStreamlinedOpen(qwrDisk* disk, bool array);
bool qwrStreamlinedClose(qwrDisk* disk, bool array);
// A leaf member: looked up by its own idcode, which the next var follows;
// then placed as a var (*list: the leaf's per-bit list; *done: nothing more
// to report). 0, or -1 for an entry without a list.
qwaxRC qwrStreamlinedLeaf(qwrDisk* disk, qwaxTreeCBDataVar& rec, qwaxStreamlinedVarIdcodeList** list, bool* done);
