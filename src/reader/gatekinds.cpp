// The computed-signal kinds of the reader object: which vars a gate-level or
// RTL file describes by expressions (secondary, deferred, RTL-computed,
// RTL-sequential) instead of storing their value changes, the kind code
// that combines them, the gate-table dumps and checks, and the region data
// looked up through the object's region handle.
//
// A virtual object asks its sources: a switch file every source with the
// same idcode, a split file the source that holds it, a stitched or
// streamlined file every source of its stitch list; when none says true
// (switch, stitch, streamlined) its own tables answer.
#include <cstdio>

#include "file/gatetables.h"
#include "file/qwrData20.h"
#include "load/objdata.h"
#include "load/qwrRealObject.h"
#include "qwrVCIterOne.h"
#include "sys/byteorder.h"
#include "sys/debuglog.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

enum Mode { kSwitch = 1, kSplit = 2, kStitch = 3, kStreamlined = 4 };

// The combining rule of the kind predicates over a virtual object's sources;
// own answers the object's own tables.
template <class Ask, class Own>
char Combined(qwrRealObject* v, int idcode, Ask ask, Own own) {
    switch (v->vrtl_file_type) {
        case kSwitch:
            for (uint16_t i = 0; v->sources != nullptr && i < v->src_count; ++i)
                if (v->sources[i] != nullptr && ask(v->sources[i], idcode)) return 1;
            break;
        case kSplit: {
            int real = 0;
            qwrRealObject* s = v->GetRealObjAndVarIdcodeByVirtualVarIdcode(idcode, real);
            return s != nullptr && ask(s, real) ? 1 : 0;
        }
        case kStitch:
        case kStreamlined: {
            int* list = nullptr;
            if (v->GetIdcodeArrFromVrtlStitchTableByIdcode(idcode, list) != 0 || list == nullptr) return 0;
            for (int k = 0; list[k] != -1; ++k) {
                int real = 0;
                qwrRealObject* s = v->GetRealObjAndVarIdcodeByVirtualVarIdcode(list[k], real);
                if (s == nullptr) return 0;
                if (ask(s, real)) return 1;
            }
            break;
        }
        default:
            break;
    }
    return own() ? 1 : 0;
}

// One kind predicate: the 1.x answer, the 2.x test on the object's own
// tables, and the virtual rule above.
template <class Ask, class Own>
char Kind(qwrRealObject* o, int idcode, const char* op, char legacy, Ask ask, Own own) {
    if (o->IsVrtl()) return Combined(o, idcode, ask, own);
    switch (o->GenOf(op, __FILE__, __LINE__)) {
        case qwrFileGen::V2x: return own() ? 1 : 0;
        case qwrFileGen::V1x: return legacy;
        default: return 0;
    }
}

}  // namespace

char qwrRealObject::qwrIsRTLComputeVar(int idcode) {
    return Kind(
        this, idcode, "qwrIsRTLComputeVar", 1, [](qwrRealObject* s, int id) { return s->qwrIsRTLComputeVar(id) != 0; },
        [&] { return IsRTLComputeVar(idcode); });
}

char qwrRealObject::qwrIsRTLSeqVar(int idcode) {
    return Kind(
        this, idcode, "qwrIsRTLSeqVar", 0, [](qwrRealObject* s, int id) { return s->qwrIsRTLSeqVar(id) != 0; },
        [&] { return IsRTLSeqVar(idcode); });
}

char qwrRealObject::qwrIsPrimaryVar(int idcode) {
    return Kind(
        this, idcode, "qwrIsPrimaryVar", 1, [](qwrRealObject* s, int id) { return s->qwrIsPrimaryVar(id) != 0; },
        [&] { return IsPrimaryVar(idcode); });
}

char qwrRealObject::qwrIsSecondaryVar(int idcode) {
    return Kind(
        this, idcode, "qwrIsSecondaryVar", 1, [](qwrRealObject* s, int id) { return s->qwrIsSecondaryVar(id) != 0; },
        [&] { return IsSecondaryVar(idcode); });
}

char qwrRealObject::qwrIsDeferVar(int idcode) {
    return Kind(
        this, idcode, "qwrIsDeferVar", 0, [](qwrRealObject* s, int id) { return s->qwrIsDeferVar(id) != 0; },
        [&] { return IsDeferVar(idcode); });
}

char qwrRealObject::qwrDoesVarHaveComputedVC(int idcode) {
    return qwrIsSecondaryVar(idcode) || qwrIsRTLComputeVar(idcode) ? 1 : 0;
}

qwaxRC qwrRealObject::qwrGetVarComputeType(int idcode, qwrSignalType* type) {
    if (type == nullptr) return -9;
    int kind = 0;
    if (qwrIsDeferVar(idcode))
        kind = 2;
    else if (qwrIsRTLSeqVar(idcode))
        kind = 4;
    else if (qwrIsRTLComputeVar(idcode))
        kind = 3;
    else if (qwrIsSecondaryVar(idcode))
        kind = 1;
    *type = static_cast<qwrSignalType>(kind);
    return 0;
}

qwaxRC qwrRealObject::qwrGetComputedVarEicgfnByIdcode(int idcode, unsigned int* ei, unsigned int* cg, unsigned int* fn) {
    if (ei == nullptr || cg == nullptr || fn == nullptr) return -9;
    return GetComputedVarEicgfnByIdcode(idcode, ei, cg, fn);
}

qwaxRC qwrRealObject::qwrGetPrimaryVarEicgfnByIdcode(int idcode, unsigned int* ei, unsigned int* cg, unsigned int* fn) {
    if (ei == nullptr || cg == nullptr || fn == nullptr) return -9;
    return GetPrimaryVarEicgfnByIdcode(idcode, ei, cg, fn);
}

qwaxRC qwrRealObject::qwrGetDependPIArray(int, unsigned int* count, int** array) {
    if (Gen() == qwrFileGen::V1x) return -1;
    qwrData20* d = data20;
    if (d == nullptr || d->debug_log == nullptr) return -1;
    qwrDebugLog* log = d->debug_log;
    log->gateLog = 1;
    int n = 0;
    const int rc = log->GetPIArray(array, &n);
    if (count != nullptr) *count = rc == 0 ? static_cast<unsigned>(n) : 0;
    log->FlushGateInfo();
    log->gateLog = 0;
    return rc;
}

qwaxRC qwrRealObject::qwrFreeDependPIArray(int* array) {
    if (array == nullptr) return -9;
    qwrFree(array);
    return 0;
}

namespace {

// A gate dump of every source in turn, each after its header line on
// standard error; the first failure ends it.
template <class Dump>
qwaxRC DumpSources(qwrRealObject* v, const char* header, Dump dump) {
    for (uint16_t i = 0; v->sources != nullptr && i < v->src_count; ++i) {
        if (v->sources[i] == nullptr) continue;
        std::fprintf(stderr, header, static_cast<int>(i));
        const qwaxRC rc = dump(v->sources[i]);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

qwaxRC qwrRealObject::qwrDumpKrdGateVarIdcodeAndEifn() {
    if (IsVrtl())
        return DumpSources(this, "******* print %d QWAX krdgate net\n",
                           [](qwrRealObject* s) { return s->qwrDumpKrdGateVarIdcodeAndEifn(); });
    return DumpKrdgateVarIdcodeAndEifn();
}

qwaxRC qwrRealObject::qwrDumpKrdGateP2SVarIdcode() {
    if (IsVrtl())
        return DumpSources(this, "******* print %d P2S/Seq var idcode\n",
                           [](qwrRealObject* s) { return s->qwrDumpKrdGateP2SVarIdcode(); });
    return DumpKrdGateP2SVarIdcode();
}

qwaxRC qwrRealObject::qwrDumpDealiasTable() {
    if (IsVrtl())
        return DumpSources(this, "******* print %d QWAX dealias table \n",
                           [](qwrRealObject* s) { return s->qwrDumpDealiasTable(); });
    return DumpDealiasTable();
}

qwaxRC qwrRealObject::qwrCheckAllSecondarySignal() {
    qwrGateTables* g = Gen() == qwrFileGen::V2x && data20 != nullptr ? &data20->gate : nullptr;
    if (g == nullptr || !g->secondary.Exists()) return 0;
    g->secondary.ForEach([&](const qwrGateVarElem& e) { qwrAddToSignalList(e.idcode, nullptr, nullptr); });
    const qwaxRC rc = qwrLoadSignals();
    if (rc != 0) return rc;
    // Without the state array nothing is marked: the message is printed and
    // the dump still runs.
    EnablePrimaryVarStateChecking();
    return DumpUnusedPrimaryVarList();
}

// ---- region data ------------------------------------------------------------------------------

namespace {

qwrVCIterOne* RegionHandle(qwrRealObject* o) {
    qwrObjData20* od = o->GetObjData20();
    return od != nullptr ? od->region_hdl : nullptr;
}

// The kind byte and the region value (file byte order) of the handle's
// current value change. A region var whose values are shorter than that
// (a damaged file) has no records: -1.
qwaxRC RegionRecord(qwrRealObject* o, qwrVCIterOne* h, unsigned& kind, unsigned& value) {
    constexpr unsigned kRecordBytes = 5;
    unsigned char* v = nullptr;
    const qwaxRC rc = h->qwrGetVC(&v);
    if (rc != 0) return rc;
    // The size of the values as read (a value read on demand sets it).
    const unsigned bytes = h->qwrGetByteCount();
    if (v == nullptr || bytes < kRecordBytes || bytes == static_cast<unsigned>(-1)) return -1;
    kind = v[0];
    value = qwrLoadU32(v + 1, o->byteOrder);
    return 0;
}

}  // namespace

qwaxRC qwrRealObject::GetRegionDataBySeqNum(uint2 time, unsigned int seq_num, qwaxRegionType& type,
                                            unsigned int& value) {
    if (Gen() == qwrFileGen::V1x) return -1;
    qwrVCIterOne* h = RegionHandle(this);
    if (h == nullptr) return -1;
    qwaxXTag at{time.H, time.L};
    int same = 0;
    qwaxRC rc = h->qwrGotoXTag(&at, &same);
    if (rc != 0) return rc;
    qwaxXTag now{0, 0};
    rc = h->qwrGetXTag(&now);
    if (rc != 0) return rc;
    if (now.H == time.H && now.L == time.L) {
        for (int k = 0; k <= same; ++k) {
            unsigned s = 0;
            if ((rc = h->qwrGetSeqNum(&s)) != 0) return rc;
            if (seq_num >= s) {
                unsigned kind = 0;
                if ((rc = RegionRecord(this, h, kind, value)) != 0) return rc;
                type = static_cast<qwaxRegionType>(kind);
                return 0;
            }
            if ((rc = h->qwrGotoPrevVC()) != 0) return rc;
        }
    }
    type = static_cast<qwaxRegionType>(5);
    value = 0;
    return 0;
}

qwaxRC qwrRealObject::qwrGetMaxSeqNumByRegionData(uint2 time, qwaxRegionType kind, unsigned int value,
                                                  unsigned int& max_seq_num) {
    if (Gen() == qwrFileGen::V1x) return -1;
    if (IsVrtl() && vrtl_file_type != kSwitch) return -1;
    qwrVCIterOne* h = RegionHandle(this);
    if (h == nullptr) return -1;
    max_seq_num = 0xFFFFFFFFu;
    qwaxXTag at{time.H, time.L};
    int same = 0;
    h->qwrGotoXTag(&at, &same);
    if (static_cast<int>(kind) == 5 && value == 0) {
        max_seq_num = 1;
        return 0;
    }
    if (same <= 0) return -1;
    for (int k = 0; k < same; ++k) {
        unsigned kd = 0, val = 0, s = 0;
        if (RegionRecord(this, h, kd, val) != 0 || h->qwrGetSeqNum(&s) != 0) return -1;
        if (kd == static_cast<unsigned>(kind) && val == value) return 0;
        max_seq_num = s - 1;
        if (h->qwrGotoPrevVC() != 0) return -1;
    }
    return -1;
}
