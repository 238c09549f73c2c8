// The reader object's transaction queries by id: the facts of a transaction
// and the stream var that holds it (decode/vc_trans.cpp keeps the
// transactions of the stream vars loaded).
#include "load/qwrRealObject.h"
#include "qwrTransInfo.h"

qwaxRC qwrRealObject::qwrGetTransInfo(unsigned int id, qwrTransInfo*& info) {
    info = nullptr;
    if (IsVrtl()) return VrtlNotSupported();
    // Only the 2.x generation records transactions.
    if (Gen() != qwrFileGen::V2x) return 110;
    return qwrDisk::GetTransInfo(id, info);
}

qwaxRC qwrRealObject::qwrFindTransOwner(unsigned int id, int& owner_idcode) {
    owner_idcode = -1;
    if (IsVrtl()) return VrtlNotSupported();
    if (Gen() != qwrFileGen::V2x) return 110;
    return qwrDisk::FindTransOwner(id, owner_idcode);
}
