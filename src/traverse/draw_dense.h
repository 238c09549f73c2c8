// The dense blocks of drawing: stretches of time in which a var's value
// changes lie closer than one pixel, kept per traverse handle as a list in
// time order (built from navigation nodes by traverse/draw_dense.cpp).
#pragma once

#include <cstdint>

#include "qwaxTypes.h"
#include "qwrObjectTypes.h"

// One stretch of time whose value changes lie closer than one pixel.
struct qwrDenseBlk {
    qwaxXTag start_xtag;
    qwaxXTag close_xtag;
    int start_pixel;
    int close_pixel;
    qwrDenseBlk* next;  // next block of the list, or next free block
};

// The dense blocks of one var (or of one var over the sources of a virtual
// object) inside the draw window, in time order.
struct qwrDenseBlkList {
    qwrRealObject* owner;          // window, pool and pixel mapping
    qwrVar* var;
    qwrRealObject** src_objs;      // per source (lists over sources), else null
    qwrVar** src_vars;
    uint32_t src_count;            // 0 for a single-var list
    qwrDenseBlk* head;
    qwrDenseBlk* tail;
    qwrDenseBlk* cursor;           // block the drawing step is at (moves forward only)
    uint32_t count;
    uint8_t open;                  // while building: the tail may still be extended
    uint8_t ok;                    // 0 once a block could not be had

    // The node walk: 0, or -1 when no block was made or one could not be had.
    qwaxRC __BuildDenseBlkList(char only_loaded);
    void Append(const qwaxXTag& start, const qwaxXTag& close);
    void ExtendCurrBlk(const qwaxXTag& close);
    // 1 when x lies in the cursor's block; the cursor moves past blocks that
    // close before x.
    char IsXTagInCurrBlk(const qwaxXTag* x);
};


struct qwrObjData20;
namespace qwrdraw {
// Frees the drawing state of an object's data (block pools, the loaded-flag
// arrays of the visible signals); called when the object data goes.
void FreeObjState(qwrObjData20* od);
}  // namespace qwrdraw
