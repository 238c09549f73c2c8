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
