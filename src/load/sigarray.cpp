// Loading the value changes of an array of vars without the signal list.
#include "file/opendata.h"
#include "load/evaluate.h"
#include "load/load_internal.h"
#include "sys/messages.h"

// Loads the value changes of count vars given by idcode. A 2.x file does so without the signal
// list, while a 1.x file adds each idcode to the list and runs the ordinary qwrLoadSignals. The
// 2.x path needs a session, the value change region and both scan buffers before it brings the
// chain ends up to date. Versions above 22 then go to the overload that takes a time tag; older
// ones load by offset width and evaluate the computed vars afterwards.
qwaxRC qwrRealObject::qwrLoadSignalArray(unsigned int count, int* idcodes) {
    if (count > 0x7FFFFFFFu) {
        sysWarn("qwrLoadSignalArray: can't support loading signal array which has over 2G signals.\n");
        return -1;
    }
    if (IsVrtl()) return VrtlLoadSignalArray(count, idcodes);
    switch (GenOf("qwrLoadSignalArray", __FILE__, __LINE__)) {
        case qwrFileGen::V2x:
            break;
        case qwrFileGen::V1x:
            for (unsigned i = 0; i < count && idcodes != nullptr; ++i) qwrAddToSignalList(idcodes[i], nullptr, nullptr);
            return qwrLoadSignals();
        default:
            return -1;
    }
    if (data20 == nullptr || (idcodes == nullptr && count != 0)) return -1;
    if (!qwrDisk::qwrHasAnySession()) return 0;
    if (!qwrDisk::EnsureValueChangeRegion()) return -3;
    qwrScanBuf* sbuf = nullptr;
    if (const qwaxRC rc = qwrDisk::GetVCScanBuf(1, &sbuf); rc != 0) return rc;
    if (const qwaxRC rc = qwrDisk::GetVCScanBuf(0, &sbuf); rc != 0) return rc;
    {
        qwrSyncControlGuard lock(this);
        if (data20->flush_hdr.file_status != 0) {
            char newTree = 0, newSession = 0, newVar = 0, newDataType = 0;
            (void)qwrDisk::Synchronize(&newTree, &newSession, &newVar, &newDataType);
        }
        // Read after Synchronize and under the same lock, so that the chain ends belong to the
        // state just synchronized.
        if (const qwaxRC rc = qwrDisk::ReadMaxStartVCChainLogUOff(); rc != 0) return rc;
    }
    if (data20->version > 22) {
        qwaxXTag zero{0, 0};
        return qwrLoadSignalArray(count, idcodes, zero);
    }
    const qwaxRC rc = qwrDisk::LoadUses64BitOffsets() ? LoadSignalArray_Off64(count, idcodes)
                                                      : LoadSignalArray_Off32(count, idcodes);
    if (rc != 0) return rc;
    evalComputedVarsOfArray(this, count, idcodes);
    return 0;
}
