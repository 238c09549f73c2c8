// Re-read pairs: a file written by a re-reading flow dumps some vars twice
// under the same name. The client names each pair (the var first dumped, its
// master, and the var dumped again, its slave); loading the master then
// reads the slaves' value-change chains into the master's container. After a
// synchronisation the force-deposit-release vars of the pairs are paired the
// same way.
#include <new>
#include <utility>
#include <vector>

#include "file/qwrData20.h"
#include "file/services.h"
#include "load/qwrRealObject.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

// Two vars whose value changes one container can hold: the same bounds,
// bytes-per-bit code and var type, and with `check` the same byte count.
bool SameShape(const qwrVar* a, const qwrVar* b, bool check) {
    if (a->lbitnum != b->lbitnum || a->rbitnum != b->rbitnum) return false;
    if ((a->inf & QWR_VAR_INF_BYTES_PER_BIT) != (b->inf & QWR_VAR_INF_BYTES_PER_BIT)) return false;
    if (qwrVarTypeByte(a) != qwrVarTypeByte(b)) return false;
    return !check || a->byte_count == b->byte_count;
}

}  // namespace

qwaxRC qwrRealObject::qwrAddRereadSameNameVarByVarIdcode(int idcode_a, int idcode_b, char check) {
    if (const qwaxRC rc = CreateRereadIdcodeMapHash(); rc != 0) return rc;
    qwrVar* a = GetVarPtrByVarIdcode(idcode_a);
    qwrVar* b = GetVarPtrByVarIdcode(idcode_b);
    if (a == nullptr || b == nullptr || !SameShape(a, b, check == 1)) return -1;
    qwrFileServices& svc = data20->svc;
    qwrRereadElem* e = svc.RereadEntry(idcode_a);
    if (e == nullptr) {
        e = static_cast<qwrRereadElem*>(sysGetPool(svc.reread_pool));
        if (e == nullptr) return -3;
        e->idcode = idcode_a;
        e->link = nullptr;
        e->slaves = nullptr;
        (void)sysHashLookup(&svc.reread_hash, &idcode_a);  // remembers the bucket for the insert
        sysHashInsert(&svc.reread_hash, e);
    }
    for (const qwrRereadSlave* s = e->slaves; s != nullptr; s = s->next)
        if (s->idcode == idcode_b) return 0;
    auto* s = static_cast<qwrRereadSlave*>(
        qwrMalloc(sizeof(qwrRereadSlave), "qwrRealObject::qwrAddRereadSameNameVarByVarIdcode"));
    if (s == nullptr) return -3;
    s->idcode = idcode_b;
    s->next = e->slaves;
    e->slaves = s;
    ++svc.reread_pairs;
    PairRereadFRDs(idcode_a, idcode_b);
    return 0;
}

void qwrRealObject::PairRereadFRDs(int idcode_a, int idcode_b) {
    const int fa = qwrGetFDRIdcodeByVarId(idcode_a);
    const int fb = qwrGetFDRIdcodeByVarId(idcode_b);
    // Two vars sharing one FRD var pair nothing: a var is never its own slave.
    if (fb == -1 || fa == fb) return;
    if (fa == -1)
        (void)qwrRereadCreateFDR(idcode_a, fb);
    else if (fa != idcode_a || fb != idcode_b)
        (void)qwrAddRereadSameNameVarByVarIdcode(fa, fb, 0);
}

void qwrRealObject::SyncRereadPairs() {
    if (data20 == nullptr || !qwrHasRereadDumping()) return;
    // The pairs as they stand: pairing their FRD vars may add entries.
    std::vector<std::pair<int, int>> pairs;
    try {
        data20->svc.ForEachRereadEntry([&](qwrRereadElem* e) {
            for (const qwrRereadSlave* s = e->slaves; s != nullptr; s = s->next) pairs.emplace_back(e->idcode, s->idcode);
        });
    } catch (const std::bad_alloc&) {
        sysWarn("Memory exhausted.\n");
        return;
    }
    for (const auto& [a, b] : pairs) PairRereadFRDs(a, b);
}

char qwrRealObject::DoesRereadVarHasVCOnDisk(int idcode) {
    if (data20 == nullptr || !qwrHasRereadDumping()) return 0;
    const qwrRereadElem* e = data20->svc.RereadEntry(idcode);
    for (const qwrRereadSlave* s = e != nullptr ? e->slaves : nullptr; s != nullptr; s = s->next)
        if (ReadMaxStartVCChainEntryOf(s->idcode) == 0 && data20->var_manager.VarHasVCOnDisk(s->idcode)) return 1;
    return 0;
}

char qwrRealObject::DoesRereadVarHasVC(qwrVar* var) { return var != nullptr ? DoesRereadVarHasVCOnDisk(var->idcode) : 0; }

char qwrRealObject::DoesVarHasNoData(qwrVar* var) {
    if (var == nullptr || data20 == nullptr) return 1;
    (void)ReadMaxStartVCChainEntryOf(var->idcode);
    return !data20->var_manager.VarHasVCOnDisk(var->idcode) && !DoesRereadVarHasVC(var) ? 1 : 0;
}
