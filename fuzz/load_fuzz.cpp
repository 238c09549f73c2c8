// Fuzz target "load": arbitrary bytes as a file, opened through
// qwrObject::qwrOpen3; every var found by a full tree walk is put on the
// signal list, the list is loaded, and for each var a traversal handle steps
// to its last value change and back to its first, reading each time and
// value on the way. Steps are bounded so that a large but sound file cannot
// make one input run for long.
#include <cstddef>
#include <cstdint>

#include "fuzz_common.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "tree_touch.h"

namespace {

constexpr size_t kMaxVars = 256;
constexpr unsigned kMaxSteps = 4096;  // each way, per var

void TouchPosition(qwrVCIterOne* h) {
    qwaxXTag xtag{};
    if (h->qwrGetXTag(&xtag) == 0) qwrfuzz::TouchValue(xtag);
    unsigned char* value = nullptr;
    if (h->qwrGetVC(&value) == 0 && value) qwrfuzz::Touch(value, h->qwrGetByteCount());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qwrObject* obj = qwrfuzz::OpenInput(data, size);
    if (!obj) return 0;
    qwrfuzz::TreeTouch touch;
    touch.max_idcodes = kMaxVars;
    qwrfuzz::WalkEverything(obj, touch);

    for (int32_t idcode : touch.idcodes) obj->qwrAddToSignalList(idcode, nullptr, nullptr);
    obj->qwrLoadSignals();
    for (int32_t idcode : touch.idcodes) {
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(idcode);
        if (!h) continue;
        qwrfuzz::TouchValue(h->qwrGetBytesPerBit());
        TouchPosition(h);
        for (unsigned i = 0; i < kMaxSteps && h->qwrGotoNextVC() == 0; ++i) TouchPosition(h);
        for (unsigned i = 0; i < kMaxSteps && h->qwrGotoPrevVC() == 0; ++i) TouchPosition(h);
        h->qwrFree();
    }
    obj->qwrClose();
    return 0;
}
