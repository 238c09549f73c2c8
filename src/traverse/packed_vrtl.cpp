// Packed members of a virtual object. A member record of the virtual object
// holds one member record per source it lives in (with the source object):
// a switch object's member lives in every source under the same idcode, a
// split object's in the one source of its top var, a stitch or streamlined
// object's in every source of its top var's ordered same-name list. The
// value changes are cut in each source object from its own top var; the
// handle on the member walks the sources' member records like a handle of
// the virtual object walks their vars.
#include <cstring>

#include "file/qwrData20.h"
#include "load/objdata.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "traverse/packed_members.h"
#include "traverse/trvs_internal.h"

namespace {

enum Mode { kSwitch = 1, kSplit = 2, kStitch = 3, kStreamlined = 4 };
enum HdlType { kTypeSwitch = 1, kTypeStitch = 3 };
constexpr const char* kTag = "VrtlCreatePKVarPtrArray";

// The ordered same-name list of a stitch or streamlined virtual idcode, in
// an array of the caller's (qwrFree): 0, or -1/-3.
qwaxRC SortedStitchList(qwrRealObject* v, int vrtl_idcode, int*& ids, unsigned& n) {
    ids = nullptr;
    n = 0;
    int* list = nullptr;
    if (v->GetIdcodeArrFromVrtlStitchTableByIdcode(vrtl_idcode, list) != 0 || list == nullptr) return -1;
    while (n <= v->src_count && list[n] != -1) ++n;
    if (n == 0 || n > v->src_count) return -1;
    ids = static_cast<int*>(qwrMalloc((n + 1) * sizeof(int), kTag));
    if (ids == nullptr) return -3;
    std::memcpy(ids, list, n * sizeof(int));
    ids[n] = -1;
    if (n > 1 && v->VrtlStitchSortSameNameVar(n, ids) == -3) {
        qwrFree(ids);
        ids = nullptr;
        return -3;
    }
    n = 0;
    while (ids[n] != -1) ++n;
    return n == 0 ? -1 : 0;
}

// Gives the member its per-source records when it has none yet.
qwaxRC EnsureSourceMembers(qwrRealObject* v, qwrPKVar* m) {
    if (m->src_count != 0) return 0;
    switch (v->vrtl_file_type) {
        case kSwitch:
            return v->VrtlCreatePKVarPtrArray(m, nullptr, v->src_count);
        case kSplit: {
            int id = m->var.top_idcode;
            return v->VrtlCreatePKVarPtrArray(m, &id, 1);
        }
        case kStitch:
        case kStreamlined: {
            int* ids = nullptr;
            unsigned n = 0;
            qwaxRC rc = SortedStitchList(v, m->var.top_idcode, ids, n);
            if (rc == 0) rc = v->VrtlCreatePKVarPtrArray(m, ids, n);
            qwrFree(ids);
            return rc;
        }
        default:
            return -1;
    }
}

// Whether every source's top var of the member is one bit wide.
bool OneBitTopInEverySource(const qwrPKVar* m) {
    if (m->src_count == 0 || m->src_members == nullptr || m->src_objs == nullptr) return false;
    for (unsigned i = 0; i < m->src_count; ++i) {
        auto* s = static_cast<qwrRealObject*>(m->src_objs[i]);
        const qwrVar* top = s ? s->GetVarPtrByVarIdcode(m->src_members[i].var.top_idcode) : nullptr;
        if (top == nullptr || top->byte_count != 1) return false;
    }
    return true;
}

}  // namespace

qwaxRC qwrRealObject::VrtlCreatePKVarPtrArray(qwrPKVar* member, int* idcodes, unsigned int n) {
    if (!member) return -1;
    if (member->src_count != 0) return 0;
    if (n == 0 || n > 0xFFFFu || (vrtl_file_type != kSwitch && !idcodes) ||
        (vrtl_file_type == kSwitch && (n != src_count || !sources)))
        return -1;
    auto* recs = static_cast<qwrPKVar*>(qwrCalloc(n, sizeof(qwrPKVar), kTag));
    auto* objs = static_cast<void**>(qwrCalloc(n, sizeof(void*), kTag));
    if (!recs || !objs) {
        qwrFree(recs);
        qwrFree(objs);
        sysWarn("Memory is exhausted in VrtlCreatePKVarPtrArray.\n");
        return -3;
    }
    constexpr uint32_t kTypeBits = QWR_VAR_INF_TYPE | QWR_VAR_INF_STD_LOGIC;
    for (unsigned i = 0; i < n; ++i) {
        qwrPKVar& r = recs[i];
        qwrVarResetRealRange(&r.var);
        r.offset = member->offset;
        r.size = member->size;
        r.var.byte_count = member->var.byte_count;
        r.var.lbitnum = member->var.lbitnum;
        r.var.rbitnum = member->var.rbitnum;
        r.var.inf = member->var.inf & kTypeBits;
        r.var.top_idcode = member->var.top_idcode;
        if (vrtl_file_type == kSwitch) {
            objs[i] = sources[i];
            continue;
        }
        qwrRealObject* s = nullptr;
        unsigned short index = 0;
        int real = 0;
        if (GetRealObjInfoByVirtualVarIdcode(idcodes[i], s, index, real) != 0 || !s) {
            qwrFree(recs);
            qwrFree(objs);
            return -1;
        }
        objs[i] = s;
        r.var.top_idcode = real;
    }
    member->src_members = recs;
    member->src_objs = objs;
    member->src_count = static_cast<uint16_t>(n);
    return 0;
}

qwaxRC qwrRealObject::VrtlPackedVC_SplitVC(qwrPKVar** members, int count, qwaxXTag* time) {
    if (!members || count <= 0) return -1;
    for (int k = 0; k < count; ++k) {
        if (!members[k] || members[k]->var.top_idcode != members[0]->var.top_idcode) return -1;
        if (const qwaxRC rc = EnsureSourceMembers(this, members[k]); rc != 0) return rc;
        if (members[k]->src_count != members[0]->src_count) return -1;
    }
    qwrPKVar** one = static_cast<qwrPKVar**>(qwrMalloc(sizeof(qwrPKVar*) * static_cast<unsigned>(count), kTag));
    if (!one) return -3;
    // Each source cuts its own top var: the members' records of that source.
    qwaxRC rc = 0;
    const unsigned n = vrtl_file_type == kSplit ? 1u : members[0]->src_count;
    for (unsigned i = 0; i < n && rc >= 0; ++i) {
        for (int k = 0; k < count; ++k) one[k] = &members[k]->src_members[i];
        auto* s = static_cast<qwrRealObject*>(members[0]->src_objs[i]);
        rc = s ? s->qwrPackedVC_SplitVC(one, count, time) : -1;
    }
    qwrFree(one);
    return rc;
}

qwrVCIterOne* qwrRealObject::VrtlCreatePackedVCTrvsHdl(qwrPKVar* member) {
    if (!member) return nullptr;
    if (vrtl_file_type < kSwitch || vrtl_file_type > kStreamlined) {
        sysWarn("virtual file type error in VrtlCreateVCTrvsHdl().\n");
        return nullptr;
    }
    if (EnsureSourceMembers(this, member) != 0) return nullptr;
    // The one bit of a one-bit top var is the var itself, as on a plain
    // object: the split leaves such a var alone, so the handle is this
    // object's handle on the top var.
    if (member->offset == 0 && member->size == 1 && member->var.top_idcode > 0 && OneBitTopInEverySource(member))
        return qwrCreateVCTrvsHdl(member->var.top_idcode);
    const unsigned n = member->src_count;
    auto* vars = static_cast<qwrVar**>(qwrCalloc(n, sizeof(qwrVar*), kTag));
    auto* objs = vrtl_file_type == kSwitch ? nullptr
                                           : static_cast<qwrRealObject**>(qwrCalloc(n, sizeof(qwrRealObject*), kTag));
    if (!vars || (vrtl_file_type != kSwitch && !objs)) {
        qwrFree(vars);
        qwrFree(objs);
        sysWarn("VrtlCreateVCTrvsHdl(): memory resources are exhausted.\n");
        return nullptr;
    }
    for (unsigned i = 0; i < n; ++i) {
        vars[i] = &member->src_members[i].var;
        ++vars[i]->ref_count;
        if (objs) objs[i] = static_cast<qwrRealObject*>(member->src_objs[i]);
    }
    // A split object's member lives in one source: the walk of a one-source
    // list stays there.
    qwrVCIterOne* h = qwrtrv::MakeMultiHdl(this, vrtl_file_type == kSwitch ? kTypeSwitch : kTypeStitch, vars, objs, n);
    if (!h) {
        for (unsigned i = 0; i < n; ++i) --vars[i]->ref_count;
        qwrFree(vars);
        qwrFree(objs);
    }
    return h;
}

namespace qwrtrv {

bool MemberHoldsVar(const qwrPKVar* m, const qwrVar* var) {
    if (&m->var == var) return true;
    for (unsigned i = 0; i < m->src_count; ++i)
        if (&m->src_members[i].var == var) return true;
    return false;
}

bool MemberInUse(const qwrPKVar* m) {
    if (m->var.ref_count != 0) return true;
    for (unsigned i = 0; i < m->src_count; ++i)
        if (m->src_members[i].var.ref_count != 0) return true;
    return false;
}

void FreeSourceMembers(qwrPKVar* m, bool unload) {
    for (unsigned i = 0; unload && i < m->src_count; ++i) {
        auto* s = static_cast<qwrRealObject*>(m->src_objs[i]);
        if (s) s->qwrUnloadSignals(&m->src_members[i]);
    }
    qwrFree(m->src_members);
    qwrFree(m->src_objs);
    m->src_members = nullptr;
    m->src_objs = nullptr;
    m->src_count = 0;
}

}  // namespace qwrtrv
