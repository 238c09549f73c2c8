// Placeholders for exported operations whose work is not written yet, so
// that clients of the shared library (the CGI programs) link today. Each
// reports itself through qwrNotBuilt and answers its failure value. Remove a
// placeholder in the change that writes the operation.
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "reader/qwrNotBuilt.h"

qwaxRC qwrVCIterOne::qwrGetXTag(void*) {
    qwrNotBuilt("qwrGetXTag");
    return -1;
}

qwaxRC qwrVCIterOne::qwrGetVC(unsigned char**) {
    qwrNotBuilt("qwrGetVC");
    return -1;
}

qwaxRC qwrVCIterOne::qwrGotoNextVC() {
    qwrNotBuilt("qwrGotoNextVC");
    return -1;
}

qwaxBytesPerBit qwrVCIterOne::qwrGetBytesPerBit() {
    qwrNotBuilt("qwrGetBytesPerBit");
    return QWAX_BYTES_PER_BIT_1B;
}
