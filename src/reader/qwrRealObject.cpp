// Bodies of the reader object's slots that are generated from the slot list.
//
// A QWR_SLOT row gets a body that reports the operation through qwrNotBuilt
// and answers the operation's failure value; a QWR_SLOT_FIXED row gets its
// constant answer. QWR_SLOT_BUILT rows have hand-written bodies in the files
// of the subsystems that do the work.
#include "load/qwrRealObject.h"

#include "sys/qwrNotBuilt.h"

// The generated bodies do not read their parameters.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

#define QWR_SLOT(slot, scope, ret, name, params, fail) \
    auto qwrRealObject::name params -> ret {           \
        qwrNotBuilt(#name);                            \
        return fail;                                   \
    }
#define QWR_SLOT_FIXED(slot, scope, ret, name, params, value) \
    auto qwrRealObject::name params -> ret {                  \
        return value;                                         \
    }
#define QWR_SLOT_BUILT(slot, scope, ret, name, params, fail)
#include "qwrObjectSlots.def"
#undef QWR_SLOT
#undef QWR_SLOT_FIXED
#undef QWR_SLOT_BUILT

#pragma GCC diagnostic pop
