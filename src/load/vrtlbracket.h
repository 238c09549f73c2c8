// A call on a source of a virtual object inside the bracket that lets the
// source work as part of the object (VrtlResetSrcObjBfrReadQWAX before,
// VrtlRestoreSrcObjAfterReadQWAX after). Once the bracket is taken it is
// always restored: a failed preparation is returned at once, a failed
// restore before a failure of the call.
#pragma once

#include <cstdint>

#include "load/qwrRealObject.h"
#include "load/vrtlstate.h"

namespace qwrvrtl {

// Reset mode of the bracket: the source's tree callback is cleared.
constexpr uint8_t kResetSilent = 1;

// call(source) on source i inside the bracket.
template <class Call>
qwaxRC Bracketed(qwrRealObject* v, unsigned i, Call call) {
    vrtlModSrcObjDataBuf buf;
    qwaxRC rc = v->VrtlResetSrcObjBfrReadQWAX(i, buf, kResetSilent);
    if (rc != 0) return rc;
    const qwaxRC done = call(v->sources[i]);
    rc = v->VrtlRestoreSrcObjAfterReadQWAX(i, buf);
    return rc != 0 ? rc : done;
}

// call(source) on every source from index `first` on, in order, each inside
// its bracket; the first failure ends the walk and is returned, else 0.
// Sources already served keep what the call did to them.
template <class Call>
qwaxRC BracketedOnEverySource(qwrRealObject* v, unsigned first, Call call) {
    for (unsigned i = first; i < v->src_count; ++i)
        if (const qwaxRC rc = Bracketed(v, i, call); rc != 0) return rc;
    return 0;
}

}  // namespace qwrvrtl
