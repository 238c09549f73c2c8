// Fuzz target "open": arbitrary bytes as a file, opened through
// qwrObject::qwrOpen3; every tree is walked with a callback that reads every
// field of every record, then the data-type definitions; the object is
// closed.
#include <cstddef>
#include <cstdint>

#include "fuzz_common.h"
#include "qwrObject.h"
#include "tree_touch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qwrObject* obj = qwrfuzz::OpenInput(data, size);
    if (!obj) return 0;
    qwrfuzz::TreeTouch touch;
    qwrfuzz::WalkEverything(obj, touch);
    obj->qwrClose();
    return 0;
}
