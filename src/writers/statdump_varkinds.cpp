// Value-change statistics of the special var kinds: the vars of recorded
// methods (the method var and its this, return, parameter and local parts),
// the method-sequence, thread-sequence and max-delta vars, and the member
// vars of class objects. Each operation fills the signal list with the vars
// of its kind, prints how many there are and, in detail, how many file bytes
// loading them reads and how many value changes they hold, ranks the
// busiest, and empties the list again. Standard output.
//
// Idcode runs taken from the file (a method's idcode count, an object's
// size) stop at the file's largest var idcode, so a damaged count adds no
// more than the file has.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "file/qwrData20.h"
#include "file/sidetables.h"
#include "load/objdata.h"
#include "load/qwrRealObject.h"
#include "qwaxTreeCB.h"
#include "sys/env.h"
#include "sys/logfile.h"
#include "vcmem/offset_heaps.h"
#include "writers/vcdump.h"

namespace {

double Pct(double n, double of) { return of != 0 ? n * 100.0 / of : 0.0; }

double MaxIdcode(qwrRealObject* o) { return static_cast<double>(static_cast<int>(o->GetHdrMaxVarIdcode())); }

// Empties the signal list (and unloads what it loaded).
void ClearList(qwrRealObject* o) {
    o->qwrUnloadSignals();
    o->qwrResetSignalList();
}

uint32_t Listed(qwrRealObject* o) {
    const qwrObjData20* od = o->GetObjData20();
    return od != nullptr ? static_cast<uint32_t>(od->sig_list.count) : 0u;
}

// Every entry of the signal list, bucket by bucket, along each chain.
template <class Fn>
void ForEachListed(qwrObjData20* od, Fn fn) {
    if (od == nullptr || od->sig_list.buckets == nullptr) return;
    for (int b = 0; b < od->sig_list.nBuckets; ++b)
        for (auto* e = static_cast<qwrSigListEntry*>(od->sig_list.buckets[b]); e != nullptr; e = e->next) fn(e);
}

// Adds the count idcodes from first on, no further than the file's largest
// var idcode.
void AddRun(qwrRealObject* o, int64_t first, int64_t count) {
    const int64_t last_known = static_cast<int64_t>(o->GetHdrMaxVarIdcode());
    if (first < 0 || count <= 0) return;
    const int64_t end = first + count - 1 < last_known ? first + count - 1 : last_known;
    for (int64_t id = first; id <= end; ++id) o->qwrAddToSignalList(static_cast<int>(id), nullptr, nullptr);
}

// The tree callbacks: the idcodes of one kind of method record.
char MethodVar(qwaxTreeCBType type, void* data, void* rec) {
    if (type != QWAX_TCB_METHOD_VAR || rec == nullptr) return 0;
    const auto* r = static_cast<const qwaxTreeCBDataMethodVar*>(rec);
    AddRun(static_cast<qwrRealObject*>(data), r->idcode, static_cast<int32_t>(r->var_idcode_count));
    return 0;
}
char MethodThisVar(qwaxTreeCBType type, void* data, void* rec) {
    if (type != QWAX_TCB_METHOD_THIS_VAR || rec == nullptr) return 0;
    const auto* r = static_cast<const qwaxTreeCBDataMethodMemberVar*>(rec);
    AddRun(static_cast<qwrRealObject*>(data), r->idcode, static_cast<int32_t>(r->number));
    return 0;
}
char ByDataType(qwaxTreeCBType want, qwaxTreeCBType type, void* data, void* rec) {
    if (type != want || rec == nullptr) return 0;
    auto* o = static_cast<qwrRealObject*>(data);
    int idcode = 0;
    uint16_t dt = 0;
    if (type == QWAX_TCB_METHOD_RETURN_VAR) {
        const auto* r = static_cast<const qwaxTreeCBDataMethodReturnVar*>(rec);
        idcode = r->idcode;
        dt = r->dtidcode;
    } else {
        const auto* r = static_cast<const qwaxTreeCBDataMethodMemberVar*>(rec);
        idcode = r->idcode;
        dt = r->dtidcode;
    }
    AddRun(o, idcode, o->GetDataTypeSizeInVarIdcode(dt));
    return 0;
}
char MethodReturnVar(qwaxTreeCBType type, void* data, void* rec) {
    return ByDataType(QWAX_TCB_METHOD_RETURN_VAR, type, data, rec);
}
char MethodParameterVar(qwaxTreeCBType type, void* data, void* rec) {
    return ByDataType(QWAX_TCB_METHOD_ARGUMENT_VAR, type, data, rec);
}
char MethodLocalVar(qwaxTreeCBType type, void* data, void* rec) {
    return ByDataType(QWAX_TCB_METHOD_LOCAL_VAR, type, data, rec);
}

int RankOrder(const void* a, const void* b) {
    return CompareByVCCountDesc(*static_cast<const qwrVCCountRecord*>(a), *static_cast<const qwrVCCountRecord*>(b));
}

// The load of the detail steps; its read line is printed by the caller.
// true: the full value changes were loaded.
bool LoadListed(qwrRealObject* o, const char* name) {
    const bool full = sysGetEnvAt(__FILE__, __LINE__, "STAT_VC_FSIZE") != nullptr;
    if (qwrData20* d = o->data20) d->load_read_bytes = 0;
    sysProfilePush();
    if (full) {
        o->qwrLoadSignals();
    } else {
        qwaxXTag zero{0, 0};
        o->qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(QWR_LOAD_NAV_SIG_LIST), 0, nullptr, zero);
    }
    sysProfilePop(name, sysLogWrite, 0);
    return full;
}

uint64_t ReadBytes(qwrRealObject* o) { return o->data20 != nullptr ? o->data20->load_read_bytes : 0; }

// A method kind: the tree walk with its callback, the count line, the detail.
uint64_t MethodKind(qwrRealObject* o, char detail, long file_size, qwaxTreeCBFunc cb, const char* line,
                    const char* name) {
    ClearList(o);
    o->qwrSetTreeCBFunc(cb, o);
    o->qwrReadScopeVarTree();
    const uint32_t n = Listed(o);
    std::printf(line, static_cast<unsigned long>(n), Pct(n, MaxIdcode(o)));
    const uint64_t total = detail == 1 ? o->_DumpDetail(const_cast<char*>(name), file_size) : 0;
    std::printf("\n");
    ClearList(o);
    return total;
}

// A single-var kind.
uint64_t SingleKind(qwrRealObject* o, char detail, long file_size, int idcode, const char* line, const char* name) {
    o->qwrAddToSignalList(idcode, nullptr, nullptr);
    std::printf(line, 1u, Pct(1, MaxIdcode(o)));
    uint64_t total = 0;
    if (detail == 1) {
        const bool full = LoadListed(o, name);
        const uint64_t bytes = ReadBytes(o);
        std::printf(full ? " / navdb+vc fsz: %llu (%2.2f%%)" : " / navdb fsz: %llu (%2.2f%%)",
                    static_cast<unsigned long long>(bytes), Pct(static_cast<double>(bytes), static_cast<double>(file_size)));
        total = o->DumpVarVCCount(idcode, o->GetVarPtrByVarIdcode(idcode));
        std::printf(" / vc cnt %llu", static_cast<unsigned long long>(total));
    }
    std::printf("\n");
    ClearList(o);
    return total;
}

}  // namespace

uint64_t qwrRealObject::_DumpDetail(char* name, long file_size) {
    const char* top = sysGetEnvAt(__FILE__, __LINE__, "STAT_TOP_VC_VAR");
    const int N = top != nullptr ? std::atoi(top) : 0;
    const bool full = LoadListed(this, name);
    const uint64_t bytes = ReadBytes(this);
    std::printf(full ? " / navdb+vc fsz: %llu (%2.2f%%)" : " / navdb fsz: %llu (%2.2f%%)",
                static_cast<unsigned long long>(bytes), Pct(static_cast<double>(bytes), static_cast<double>(file_size)));
    const uint32_t listed = Listed(this);
    qwrHeap heap(listed + 1, sizeof(qwrVCCountRecord), RankOrder);
    uint64_t total = 0, non_empty = 0;
    ForEachListed(GetObjData20(), [&](qwrSigListEntry* e) {
        const uint64_t c = DumpVarVCCount(e->idcode, e->var);
        total += c;
        if (c != 0) {
            ++non_empty;
            if (N != 0) {
                const qwrVCCountRecord r{static_cast<uint32_t>(e->idcode), static_cast<uint32_t>(c),
                                         static_cast<uint32_t>(c >> 32)};
                heap.InsertElem(&r);
            }
        }
    });
    std::printf(" / non-emp var cnt: %llu (%2.2f%%)", static_cast<unsigned long long>(non_empty),
                Pct(static_cast<double>(non_empty), listed));
    std::printf(" / ave vc cnt: %2.2f", non_empty != 0 ? static_cast<double>(total) / static_cast<double>(non_empty)
                                                        : 0.0);
    if (N != 0) std::printf("\n");
    for (int i = 1; i <= N; ++i) {
        qwrVCCountRecord r{0, 0, 0};
        if (heap.IsValid()) heap.RemoveMinElem(&r);
        const uint64_t c = (uint64_t{r.count_h} << 32) | r.count_l;
        std::printf("\t%d, idcode(%llu) vc cnt: %llu\n", i,
                    static_cast<unsigned long long>(static_cast<int64_t>(static_cast<int>(r.word))),
                    static_cast<unsigned long long>(c));
    }
    return total;
}

uint64_t qwrRealObject::LoadMethodVarValue(char detail, long file_size) {
    return MethodKind(this, detail, file_size, MethodVar, "method var count   : %lu (%2.2f%%)", "LoadMethodVarValue");
}
uint64_t qwrRealObject::LoadMethodThisVarValue(char detail, long file_size) {
    return MethodKind(this, detail, file_size, MethodThisVar, "this var count     : %lu (%2.2f%%)",
                      "LoadMethodThisVarValue");
}
uint64_t qwrRealObject::LoadMethodReturnVarValue(char detail, long file_size) {
    return MethodKind(this, detail, file_size, MethodReturnVar, "return var count   : %lu (%2.2f%%)",
                      "LoadMethodReturnVarValue");
}
uint64_t qwrRealObject::LoadMethodParameterVarValue(char detail, long file_size) {
    return MethodKind(this, detail, file_size, MethodParameterVar, "parameter var count: %lu (%2.2f%%)",
                      "LoadMethodParameterVarValue");
}
uint64_t qwrRealObject::LoadMethodLocalVarValue(char detail, long file_size) {
    return MethodKind(this, detail, file_size, MethodLocalVar, "local var count    : %lu (%2.2f%%)",
                      "LoadMethodLocalVarValue");
}

uint64_t qwrRealObject::LoadMethodSeqVarValue(char detail, long file_size) {
    int idcode = 0;
    qwrGetMethodSeqVarIdcode(idcode);
    ClearList(this);
    return SingleKind(this, detail, file_size, idcode, "method seq var cnt : %u (%2.2f%%)", "LoadMethodSeqVarValue");
}

uint64_t qwrRealObject::LoadThreadSeqVarValue(char detail, long file_size) {
    ClearList(this);
    const int idcode = data20 != nullptr ? static_cast<int>(data20->flush_hdr.thread_seq_var_id) : 0;
    return SingleKind(this, detail, file_size, idcode, "thread seq var cnt : %u (%2.2f%%)", "LoadThreadSeqVarValue");
}

uint64_t qwrRealObject::LoadThreadMaxDeltaVarValue(char detail, long file_size) {
    int idcode = 0;
    if (qwrGetMaxDeltaVarIdcode(idcode) != 0) idcode = 0;
    ClearList(this);
    return SingleKind(this, detail, file_size, idcode, "max delta var count: %u (%2.2f%%)",
                      "LoadThreadMaxDeltaVarValue");
}

uint64_t qwrRealObject::LoadObjectVarValue(char detail, long file_size) {
    ClearList(this);
    const uint32_t before = Listed(this);
    qwrAddToSignalList(0, nullptr, nullptr);
    // Only what idcode 0 added is taken off the count.
    const uint32_t zero_added = Listed(this) - before;
    if (data20 != nullptr) {
        data20->side.obj_vars.ForEach([&](const qwrObjectVarElem& e) {
            AddRun(this, e.begin_idcode, GetObjectSizeInVarIdcode(e.class_dt_idcode));
        });
    }
    const uint32_t n = Listed(this) - zero_added;
    std::printf("object var count   : %lu (%2.2f%%)", static_cast<unsigned long>(n), Pct(n, MaxIdcode(this)));
    const uint64_t total = detail == 1 ? _DumpDetail(const_cast<char*>("LoadObjectVarValue"), file_size) : 0;
    std::printf("\n");
    ClearList(this);
    return total;
}
