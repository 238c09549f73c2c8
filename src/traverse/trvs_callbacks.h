// What value-change building calls on the iterators open on a var whose
// runs it rebuilds or removes (dynamic vars, formed buses, node deletion).
#pragma once

#include "qwaxTypes.h"

struct qwrVar;
struct qwrVCCNode;
struct qwrVCMemHdr;

// Saves each registered iterator's time (0 when it has none) before the
// var's runs are rebuilt.
void SaveVarTrvsHdlXTags(qwrVar* var);
// Puts each registered iterator back on the last value change at or before
// its saved time, after the runs were rebuilt.
void RepositionVarTrvsHdls(qwrVar* var);
// True when a registered iterator of the var stands in the node's run.
bool IsAnyVarTrvsHdlOnVCNode(qwrVar* var, qwrVCCNode* node);
// Before the node's run is removed: iterators on it step back one value
// change (or, on the var's first run, to the next run); the var's first run
// moves on when it is that run. ctnr_kind: 0 AVL, 1 flexible. 0, or -1
// after its message.
qwaxRC TrvsHdlOnTrgtVcNodeGotoPrev(qwrVar* var, qwrVCCNode* node, int ctnr_kind);
// Iterators on the node's run go to the first value change of new_run.
qwaxRC TrvsHdlOnTrgtVcNodeGotoNewNode(qwrVar* var, qwrVCCNode* node, qwrVCMemHdr* new_run);
// Iterators on run `from` go to the first value change of run `to` (the
// mover decoding calls through its hook). 0, or -1 after its message.
qwaxRC MoveVarTrvsHdls(qwrVar* var, qwrVCMemHdr* from, qwrVCMemHdr* to);
