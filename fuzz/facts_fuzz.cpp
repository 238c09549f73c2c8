// Fuzz target "facts": arbitrary bytes as a file, then the facts a client
// reads without a reader object (qwrObject::qwrGetQWAXInfo). Every field of
// the answer is read, the texts bounded by their fields.
#include <cstddef>
#include <cstdint>

#include "fuzz_common.h"
#include "qwrObject.h"
#include "qwrQWAXInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qwrfuzz::Quiet();
    char* path = qwrfuzz::Scratch::Get().Write(data, size);
    qwrQWAXInfo info{};
    if (qwrObject::qwrGetQWAXInfo(path, info) == 0) qwrfuzz::TouchValue(info);
    return 0;
}
