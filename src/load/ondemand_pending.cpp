// Stand-ins for the load-on-demand road until its own files arrive; each
// names itself through the not-built marker and fails, except the removal of
// re-read duplicates, which has nothing to do while no re-read map is built.
#include "reader/qwrNotBuilt.h"
#include "reader/qwrRealObject.h"

qwaxRC qwrRealObject::LoadSignalLOD(char, char, qwaxXTag*, qwaxXTag*) {
    qwrNotBuilt("LoadSignalLOD");
    return -1;
}

void* qwrRealObject::InitialOrResetMaxHeapVCChain(unsigned int, unsigned int, char) {
    qwrNotBuilt("InitialOrResetMaxHeapVCChain");
    return nullptr;
}

qwaxRC qwrRealObject::qwrLoadSignalArray(unsigned int, int*, qwaxXTag&) {
    qwrNotBuilt("qwrLoadSignalArray");
    return -1;
}

qwaxRC qwrRealObject::RemoveDuplicatedRereadVC() { return 0; }
