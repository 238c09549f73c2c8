// Multi-thread loading objects. The design (child reader objects sharing the
// parent's tables, listed vars spread over them by idcode, a worker loop)
// is present in the interface but never switched on: the per-file thread
// count stays 1, no child object and no thread is ever made, and every call
// takes its single-thread branch. The thread-pool settings are read and
// checked once, as a multi-thread build would read them.
#include <cerrno>
#include <cstdlib>

#include "load/mtload.h"
#include "load/load_internal.h"
#include "load/qwrRealObject.h"
#include "sys/env.h"
#include "sys/messages.h"
#include "sys/settings.h"

namespace {

constexpr int kMaxPoolThreads = 32;

}  // namespace

int qwrThreadPoolThreadCount() {
    static int count = 0;
    if (count != 0) return count;
    count = 1;
    if (const char* s = sysGetEnv("QWR_THREADPOOL_THREAD_COUNT")) {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(s, &end, 10);
        if (end != s && *end == '\0' && errno == 0 && v >= 1 && v <= kMaxPoolThreads)
            count = static_cast<int>(v);
        else
            sysInfo("User specified thread count was out of range (1~32), reset thread count to %d\n", count);
    }
    return count;
}

qwaxRC qwrRealObject::CreateMTReaderObj(char* path, IJoinedFile*, char) {
    // Never more than one loading object: the per-file thread count stays 1.
    if (data20 == nullptr || path == nullptr) return 0;
    mt_thread_count = 1;
    return 0;
}

void qwrRealObject::DestroyThreadObj() {}

qwrRealObject* qwrRealObject::GetMTBasedObjByIdcode(int) { return this; }

char qwrRealObject::qwrIsEnableMT() { return 0; }

char qwrRealObject::qwrIsMainThread() { return 1; }

qwaxRC qwrRealObject::ArrangeAndAddToSignalList(int idcode, qwrMinMaxAnalogValRec* val, char* data) {
    return GetMTBasedObjByIdcode(idcode)->qwrAddToSignalList(idcode, val, data);
}

qwaxRC qwrRealObject::ArrangeSignalToThreadArray(int idcode) {
    if (Gen() != qwrFileGen::V2x || idcode < 0 || qwrDisk::GetVarPtrByVarIdcode(idcode) == nullptr) return -1;
    return 0;  // every idcode is the object's own share
}

qwaxRC qwrRealObject::ArrangeAndLoadSignalArray(unsigned int count, int* idcodes, qwaxXTag& time) {
    // Reached only with child objects, which never exist: the object loads
    // the whole array itself.
    sysCnlAssert(__FILE__, __LINE__);
    return qwrLoadSignalArray(count, idcodes, time);
}

qwaxRC qwrRealObject::ArrangeAndLoadNavDB(qwrLoadNavDBMode, unsigned int count, int* idcodes, qwaxXTag& time) {
    sysCnlAssert(__FILE__, __LINE__);
    return qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(1), count, idcodes, time);
}

char qwrRealObject::qwrMTHasAnyVarInAllSignalList() { return qwrload::ListedCount(obj_data20) != 0 ? 1 : 0; }

qwaxRC qwrRealObject::qwrLoadSignalsJoin() { return 0; }  // no worker has a job
// A load is under way: the task center is no longer done. Children would
// join the pending set here; the object never has any.
qwaxRC qwrRealObject::AddRealObject2WorkingSet() {
    if (qwrTaskCenterObj* tc = qwrObject::task_center_obj) tc->byte_1 = 0;
    return 0;
}

// The chain ends (and, when relay points are used, those of the load-from
// session) are read for the object; without children nothing is shared.
qwaxRC qwrRealObject::ReadAndCopySharedDataForLoadSignals(char, char, qwaxXTag*, qwaxXTag*) {
    if (data20 == nullptr) return -1;
    if (const qwaxRC rc = ReadMaxStartVCChainLogUOff(); rc != 0) return rc;
    const qwrSingleton* st = qwrSingleton::GetInstance();
    if (st != nullptr && st->relayPoint != 0 && data20->extend_close_hdr.qwax_has_relay_point == 1)
        return ReadRelayPointLogUOff();
    return 0;
}

qwaxRC qwrRealObject::ReadAndCopySharedData() {
    if (data20 == nullptr) return -1;
    return ReadMaxStartVCChainLogUOff();
}

qwaxRC qwrRealObject::InitialSigArrayRec() { return 0; }  // no per-thread arrays without children

qwaxRC qwrRealObject::DelayDispatch() {
    sysCnlAssert(__FILE__, __LINE__);
    return 0;  // one object: nothing to spread
}

char qwrRealObject::IsInSignalListMT(int idcode) {
    if (idcode < 0) return 0;
    return qwrIsInSignalList(idcode);
}

qwaxRC qwrRealObject::ResetSignalListMT(char flag) {
    if (obj_data20 != nullptr) obj_data20->mt_reset_flag = 1;
    return qwrResetSignalList(flag);
}
