// Iterators stand on value-change runs that decoding may replace or remove.
// Decoding cannot reach the iterators itself: the traversal layer installs
// the one operation that moves them, when it registers its first iterator
// on a var (no var has iterators before that).
#pragma once

#include "qwaxTypes.h"

struct qwrVar;
struct qwrVCMemHdr;

// Moves every iterator of var standing on run `from` to the first value
// change of run `to`: 0, or -1 after the mover's message.
using qwrMoveTrvsHdlsFn = qwaxRC (*)(qwrVar* var, qwrVCMemHdr* from, qwrVCMemHdr* to);

void qwrSetMoveTrvsHdlsHook(qwrMoveTrvsHdlsFn fn);
// The installed mover on var's iterators; 0 when none is installed.
qwaxRC qwrMoveTrvsHdls(qwrVar* var, qwrVCMemHdr* from, qwrVCMemHdr* to);
