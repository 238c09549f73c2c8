// The reader object's calls that build value changes of its own making:
// dynamic value changes (forward, backward and delta mode), chunk deletion
// and probing, and the file's thread history. The work is done by the
// builder of vcmem/dynamic_vc.cpp.
#include "file/qwrVar.h"
#include "load/qwrRealObject.h"

namespace {

constexpr uint32_t kDynamicVar = QWR_VAR_INF2_NO_IDCODE;  // bit 4 of the second flag word

}  // namespace

qwaxRC qwrRealObject::qwrDynamicVC_GetReady(qwrVar* var, qwrDynamicVCCreationDir dir, char pack) {
    if (Gen() != qwrFileGen::V2x) return -1;
    if (var) var->inf2 |= kDynamicVar;
    return DynamicVC_GetReady(var, static_cast<int>(dir), pack, 0, 0);
}

qwaxRC qwrRealObject::qwrDynamicVC_GetReady_Delta(qwrVar* var, char pack) {
    if (Gen() != qwrFileGen::V2x) return -1;
    if (var) var->inf2 |= kDynamicVar;
    return DynamicVC_GetReady(var, 0, pack, 0, 1);
}

qwaxRC qwrRealObject::qwrDynamicVC_InsertOneVC(qwaxXTag* xtag, unsigned int* p, unsigned int* q, unsigned int n,
                                               unsigned char* data, char check) {
    if (Gen() != qwrFileGen::V2x) return -1;
    return DynamicVC_InsertOneVC(xtag, p, q, n, data, check, 0, 0);
}

qwaxRC qwrRealObject::qwrDynamicVC_InsertOneVC(qwaxXTag* xtag, unsigned int* p, unsigned int* q, unsigned int n,
                                               unsigned char* data) {
    if (Gen() != qwrFileGen::V2x) return -1;
    return DynamicVC_InsertOneVC(xtag, p, q, n, data, 0, 0, 0);
}

qwaxRC qwrRealObject::qwrDynamicVC_InsertOneVC(qwaxXTag* xtag, unsigned int n, unsigned char* data) {
    if (Gen() != qwrFileGen::V2x) return -1;
    return DynamicVC_InsertOneVC(xtag, nullptr, nullptr, n, data, 1, 0, 0);
}

qwaxRC qwrRealObject::qwrDynamicVC_InsertOneVC_Delta(qwaxXTag* xtag, unsigned int n, unsigned char* data,
                                                     char skip_value, char skip_time) {
    if (Gen() != qwrFileGen::V2x) return -1;
    return DynamicVC_InsertOneVC(xtag, nullptr, nullptr, n, data, 1, skip_value, skip_time);
}

qwaxRC qwrRealObject::qwrDynamicVC_Flush(char flag) {
    if (Gen() != qwrFileGen::V2x) return -1;
    return DynamicVC_Flush(flag);
}

qwaxRC qwrRealObject::qwrDynamicVC_Flush_Delta() {
    if (Gen() != qwrFileGen::V2x) return -1;
    return DynamicVC_Flush2();
}

qwaxRC qwrRealObject::qwrDynamicVC_DeleteChunk(qwrVar* var, qwaxXTag* xtag) {
    if (Gen() != qwrFileGen::V2x) return -1;
    return DynamicVC_DeleteChunk(var, xtag);
}

qwaxRC qwrRealObject::qwrDynamicVC_DeleteChunk(qwaxXTag* xtag) {
    if (Gen() != qwrFileGen::V2x) return -1;
    return DynamicVC_DeleteChunk(xtag);
}

qwaxRC qwrRealObject::qwrDynamicVC_ProbeTervixExtraChunk(qwrVar* var, qwaxXTag* xtag) {
    if (Gen() != qwrFileGen::V2x) return -1;
    return DynamicVC_ProbeTervixExtraChunk(var, xtag);
}

qwaxRC qwrRealObject::qwrDynamicVC_ProbeTervixExtraChunk(qwaxXTag* xtag) {
    if (Gen() != qwrFileGen::V2x) return -1;
    return DynamicVC_ProbeTervixExtraChunk(xtag);
}

IntervalTree* qwrRealObject::qwrGetThreadHistory() {
    if (Gen() != qwrFileGen::V2x) return nullptr;
    return GetThreadHistory();
}

qwaxRC qwrRealObject::qwrDynamicVC_GetReady_PROP(qwrVar* var, unsigned int n) {
    if (Gen() != qwrFileGen::V2x) return -1;
    if (var) var->inf2 |= kDynamicVar;
    return DynamicVC_GetReady_PROP(var, n);
}

// The arguments go through in their order: the first time is the one the
// value change stands at (its end time), the second its begin time.
qwaxRC qwrRealObject::qwrDynamicVC_InsertOneVC_PROP(qwaxXTag* begin, qwaxXTag* end, unsigned int n,
                                                    unsigned char* data) {
    if (Gen() != qwrFileGen::V2x) return -1;
    return DynamicVC_InsertOneVC_PROP(begin, end, n, data);
}

qwaxRC qwrRealObject::qwrDynamicVC_Flush_PROP() {
    if (Gen() != qwrFileGen::V2x) return -1;
    return DynamicVC_Flush_PROP();
}
