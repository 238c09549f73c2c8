// What the drawing files share: the dense blocks and their lists, the draw
// window's facts, and the mapping helpers that work on a reader object
// without going through its virtual slots. Internal to src/traverse/.
#pragma once

#include <cstdint>

#include "traverse/draw_dense.h"
#include "traverse/trvs_internal.h"

namespace qwrdraw {

inline uint64_t U(const qwaxXTag& t) { return trvU64(t); }
inline qwaxXTag X(uint64_t v) { return qwaxXTag{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

// The reader data that holds the window (null on a 1.x or virtual object).
inline qwrData20* Data(const qwrRealObject* o) { return o ? o->data20 : nullptr; }

// Time one pixel stands for, worked out afresh from the window and the
// compressed ranges.
uint2 UnitPerPixel(const qwrData20* d);
// The largest gap between value changes of var inside the window, from its
// navigation nodes: -1 (max = {-1, -1}) without reader data or container.
qwaxRC MaxDeltaTime(const qwrRealObject* o, qwrVar* var, uint2& max, char only_loaded);
// The dense test of one var of a plain object.
bool IsDense(const qwrRealObject* o, qwrVar* var, char only_loaded);
// A node that is passed over by the window walks: not in memory when only
// loaded nodes count, or a computed block still without values.
bool SkipNode(const qwrIVCContainer* t, qwrVCCNode* node, char only_loaded);

// Makes a list record (from the owner's list pool) for var; null when none
// can be had. Sources are copied.
qwrDenseBlkList* NewList(qwrRealObject* owner, qwrVar* var, qwrRealObject** src_objs, qwrVar** src_vars,
                         uint32_t src_count);
// Recycles the list's blocks and gives the record back.
void FreeList(qwrDenseBlkList* list);

}  // namespace qwrdraw
