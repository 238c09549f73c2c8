// The reader object's calls over the side tables: the printer of the
// property statistics table, the sweep conditions of a 1.x file, the
// dynamic tags of vars, the members of queue and associative-array vars and
// the fill of TLM FIFOs (the tables are read and kept by qwrDisk,
// file/sidetables.h).
#include <cstdlib>

#include "file/qwrData.h"
#include "file/qwrData20.h"
#include "file/sidetables.h"
#include "load/qwrRealObject.h"
#include "qwrSideTables.h"
#include "sys/memory.h"
#include "sys/messages.h"

void qwrRealObject::PrintPropStatTbl() { qwrDisk::PrintPropStatTbl(); }

// The array is the caller's (C runtime heap: free()); the texts stay the
// library's.
qwaxRC qwrRealObject::qwrRetrieveSweepConditionBySweepNum(unsigned short number, unsigned short& count,
                                                          qwaxMultiSweepCondition*& pairs) {
    if (magic != QWAX_MAGIC_1X || data == nullptr) return -1;
    qwrSweepStatElem key{};
    key.sweep_num = number;
    qwrSweepStatElem* e = nullptr;
    if (ProbeSweepStatElemInHT(&key, &e) != 107) return -1;
    const auto n = static_cast<unsigned short>(e->pair_count);
    qwaxMultiSweepCondition* out = nullptr;
    if (n != 0) {
        out = static_cast<qwaxMultiSweepCondition*>(
            qwrMalloc(size_t{n} * sizeof(qwaxMultiSweepCondition), "qwrRealObject::qwrRetrieveSweepConditionBySweepNum"));
        if (out == nullptr) {
            sysWarn("Memory resources are exhausted.\n");
            return -1;
        }
        for (unsigned short k = 0; k < n; ++k) out[k] = qwaxMultiSweepCondition{e->first[k], e->second[k]};
    }
    count = n;
    pairs = out;
    return 0;
}

// ---- dynamic tags --------------------------------------------------------------------------

char qwrRealObject::qwrHasDynaTag() { return IsVrtl() ? 0 : (qwrDisk::HasDynaTag() ? 1 : 0); }

qwaxRC qwrRealObject::qwrHasDynaTag(qwaxDynamicTag tag, char& has) {
    has = 0;
    if (IsVrtl()) return -1;
    return HasDynaTagLoadMap(static_cast<int>(tag), has);
}

qwaxRC qwrRealObject::qwrLoadDynaTag() {
    if (IsVrtl()) return -1;
    return LoadDynaTagTable();
}

qwaxRC qwrRealObject::qwrGetDynaTag(int idcode, char* tags) {
    if (IsVrtl() || idcode < 0) return -1;
    return GetDynaTagOfVar(idcode, tags);
}

qwaxRC qwrRealObject::qwrUnloadDynaTag() {
    if (Gen() != qwrFileGen::V2x || (data20 != nullptr && data20->flush_hdr.file_status != 0)) return 0;
    if (IsVrtl()) return -1;
    return UnloadDynaTagTable();
}

// ---- queues, associative arrays, TLM FIFOs -------------------------------------------------

namespace {

// The object whose file answers for the idcode, and the idcode there: an
// ordinary object its own file; a switch file source 0 with the same
// idcode; the other virtual files the source the idcode maps to (null when
// none).
qwrRealObject* QueueFile(qwrRealObject* o, int idcode, int& real) {
    real = idcode;
    if (!o->IsVrtl()) return o;
    if (o->vrtl_file_type == 1) return o->sources != nullptr ? o->sources[0] : nullptr;
    return o->GetRealObjAndVarIdcodeByVirtualVarIdcode(idcode, real);
}

// The members of a queue or associative-array var from the file that
// answers for it (get: the file's lookup, giving a count and an array); a
// null array fails.
template <class Rec, class Get>
qwaxRC MembersOf(qwrRealObject* o, int idcode, Rec* rec, Get get) {
    if (o->Gen() != qwrFileGen::V2x || rec == nullptr) return -1;
    int real = 0;
    qwrRealObject* f = QueueFile(o, idcode, real);
    if (f == nullptr || f->data20 == nullptr) return -1;
    rec->count = 0;
    auto* arr = get(f, real, rec->count);
    return arr != nullptr ? 0 : -1;
}

// Whether the file that answers for the idcode lists it (255: no source
// holds the idcode).
template <class Is>
char ListedIn(qwrRealObject* o, int idcode, Is is) {
    if (o->Gen() != qwrFileGen::V2x) return 0;
    int real = 0;
    qwrRealObject* f = QueueFile(o, idcode, real);
    if (f == nullptr) return static_cast<char>(255);
    return f->data20 != nullptr ? is(f, real) : 0;
}

}  // namespace

qwaxRC qwrRealObject::qwrGetQueueSubIdcodeArray(int idcode, qwrQueueRec* rec) {
    return MembersOf(this, idcode, rec, [rec](qwrRealObject* f, int real, unsigned& count) {
        return rec->idcodes = f->GetQueueIdcodeArr(real, count);
    });
}

qwaxRC qwrRealObject::qwrGetAssocArrayIndexValueArr(int idcode, qwrAssocArrayRec* rec) {
    return MembersOf(this, idcode, rec, [rec](qwrRealObject* f, int real, unsigned& count) {
        return rec->pairs = f->GetAssocArrayIdcodeArr(real, count);
    });
}

char qwrRealObject::qwrIsQueueVar(int idcode) {
    return ListedIn(this, idcode, [](qwrRealObject* f, int real) { return f->IsOneQueueVar(real); });
}

char qwrRealObject::qwrIsAssocArrayVar(int idcode) {
    return ListedIn(this, idcode, [](qwrRealObject* f, int real) { return f->IsOneAssocArrayVar(real); });
}

char qwrRealObject::qwrHasTLMFIFOAddNewData(int idcode, unsigned int n) {
    // A virtual object has no TLM list of its own.
    if (IsVrtl() || Gen() != qwrFileGen::V2x || data20 == nullptr) return 0;
    if (!data20->side.tlm.Exists() && ReadTLMList() != 0) return 0;
    const qwaxTLMFIFOData* e = GetTLMElem(idcode);
    // Asking for element 0 or 1 both ask whether the FIFO holds one.
    return e != nullptr && (n > 0 ? n - 1 : 0) < e->count ? 1 : 0;
}
