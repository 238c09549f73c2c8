// The reader object: the implementation of the interface qwrObject.
//
// It keeps the interface's slots 1..838 in their order (every one an
// override) and appends its own slots 839..1035, which only the library
// calls. The slot list is qwrObjectSlots.def.
#pragma once

#include "file/qwrDisk.h"
#include "qwrObject.h"

// qwrDisk has no virtual functions, so qwrObject stays the primary base at
// offset 0 and the appended slots extend the same table. qwrDisk sits at a
// non-zero offset: convert between the two only with static_cast.
class qwrRealObject : public qwrDisk, public qwrObject {
public:
    // Slot 0.
    ~qwrRealObject() override;

    // Slots 1 to 1035.
#define QWR_SLOT(slot, scope, ret, name, params, fail) QWR_REAL_SLOT_##scope(ret, name, params)
#define QWR_SLOT_FIXED(slot, scope, ret, name, params, value) QWR_REAL_SLOT_##scope(ret, name, params)
#define QWR_SLOT_BUILT(slot, scope, ret, name, params, fail) QWR_REAL_SLOT_##scope(ret, name, params)
#define QWR_REAL_SLOT_PUB(ret, name, params) ret name params override;
#define QWR_REAL_SLOT_OWN(ret, name, params) virtual ret name params;
#include "qwrObjectSlots.def"
#undef QWR_SLOT
#undef QWR_SLOT_FIXED
#undef QWR_SLOT_BUILT
#undef QWR_REAL_SLOT_PUB
#undef QWR_REAL_SLOT_OWN

protected:
    // An object without a file: the start of a virtual reader object.
    qwrRealObject();
};
