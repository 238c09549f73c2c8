// Traverse handles on a virtual object. A split idcode lives in one source:
// the handle is that source's own, on its real idcode, except for a stream
// var, whose transactions are numbered in the virtual object. A stream var
// of a split object, and a stitch or streamlined idcode whose same-name list
// keeps one source after ordering, get a handle of the virtual object on
// that one source's var (type 2). A switch idcode, and a same-name list that
// keeps several sources, get a handle of the virtual object that walks one
// var per source (types 1 and 3); the walks themselves are in
// traverse/vrtl_walk.cpp.
//
// Also here: the ordering and filtering of same-name lists, the per-idcode
// lists of the gaps between the sources a signal lives in, and the latest
// time of a virtual idcode.
#include <cstring>
#include <utility>

#include "file/qwrData20.h"
#include "load/vrtlstate.h"
#include "sys/debuglog.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/pool.h"
#include "traverse/trvs_internal.h"

namespace {

enum Mode { kSwitch = 1, kSplit = 2, kStitch = 3, kStreamlined = 4 };
enum HdlType { kTypeSwitch = 1, kTypeOneSource = 2, kTypeStitch = 3 };

constexpr int kStreamlinedFakeIdcode = 0x7FFFFFFD;
constexpr const char* kTag = "VrtlCreateVCTrvsHdl";

qwaxXTag* SrcMinPtr(qwrRealObject* s) {
    return s != nullptr && s->data20 != nullptr ? s->data20->min_xtag_ptr : nullptr;
}
qwaxXTag* SrcMaxPtr(qwrRealObject* s) {
    return s != nullptr && s->data20 != nullptr ? s->data20->max_xtag_ptr : nullptr;
}
int Cmp(const qwaxXTag& a, const qwaxXTag& b) { return trvCmp(uint2{a.H, a.L}, uint2{b.H, b.L}); }

const char* PathOf(qwrRealObject* s) {
    return s != nullptr && s->data20 != nullptr && s->data20->path != nullptr ? s->data20->path : "";
}

// The key under which the open stores the file gap from place a to place b
// (a: a source, or count for the place before every source; b: a source,
// or count + 1 for the place after every source).
int FileGapKey(unsigned a, unsigned b, unsigned count) { return static_cast<int>(a * (count + 2) + b); }

qwrVrtlFileGap* FindFileGap(qwrRealObject* v, int key) {
    if (v->file_gap_hash == nullptr) return nullptr;
    qwrVrtlFileGap probe{nullptr, key, {{0, 0}, {0, 0}}};
    return static_cast<qwrVrtlFileGap*>(sysHashFind(v->file_gap_hash, &probe));
}

// A gap-map entry: the list id in the low half, the sum of its gap ids in
// the high half; 0 not built yet, -1 no gaps.
int32_t PackEntry(unsigned id, unsigned sum) { return static_cast<int32_t>(((sum & 0xFFFFu) << 16) | (id & 0xFFFFu)); }
unsigned EntryId(int32_t e) { return static_cast<uint32_t>(e) & 0xFFFFu; }

// The gap list of the object holding exactly these gap ids, or null.
qwrVrtlGapList* FindGapList(const sysHashStruct* table, const int* ids, int count) {
    if (table == nullptr) return nullptr;
    for (int b = 0; b < table->nBuckets; ++b)
        for (auto* l = static_cast<qwrVrtlGapList*>(table->buckets[b]); l != nullptr; l = l->link)
            if (l->count == count && std::memcmp(l->ids, ids, static_cast<size_t>(count) * sizeof(int)) == 0) return l;
    return nullptr;
}

// Builds the gap entry of virtual idcode id from the sorted source indexes
// of its sources: 0, or -1 after the message when memory is exhausted.
qwaxRC BuildGapEntry(qwrRealObject* v, int id, const unsigned short* srcs, unsigned k, bool one_source) {
    if (v->idcode_gap_map == nullptr || id < 0 || id > qwrVrtlHighestIdcode(v) || k == 0) return 0;
    if (v->idcode_gap_map[id] != 0) return 0;
    const unsigned n = v->src_count;
    int ids[3 * 64];
    int* found = ids;
    const unsigned room = k + 1;
    if (room > sizeof ids / sizeof ids[0]) {
        found = static_cast<int*>(qwrMalloc(room * sizeof(int), kTag));
        if (found == nullptr) {
            sysWarn(one_source ? "Memory resource are exhausted.   \n" : "Memory resources are exhausted.   \n");
            return -1;
        }
    }
    int count = 0;
    unsigned sum = 0;
    auto take = [&](int key) {
        if (FindFileGap(v, key) == nullptr) return;
        found[count++] = key;
        sum += static_cast<unsigned>(key);
    };
    // The open keys the gap before the first source by (count, source).
    take(FileGapKey(n, srcs[0], n));
    for (unsigned i = 0; i + 1 < k; ++i) take(FileGapKey(srcs[i], srcs[i + 1], n));
    take(FileGapKey(srcs[k - 1], n + 1, n));
    qwaxRC rc = 0;
    qwrVrtlState* st = v->vrtl_state;
    if (count == 0) {
        v->idcode_gap_map[id] = -1;
    } else if (qwrVrtlGapList* l = FindGapList(st ? st->sig_gap_hash : nullptr, found, count)) {
        v->idcode_gap_map[id] = PackEntry(static_cast<unsigned>(l->key), sum);
    } else {
        auto* l2 = st != nullptr && st->sig_gap_pool != nullptr && st->next_gap_list_key < 0xFFFF
                       ? static_cast<qwrVrtlGapList*>(sysGetPool(st->sig_gap_pool))
                       : nullptr;
        int* keep = l2 != nullptr && v->vrtl_sig_gap_region != nullptr
                        ? static_cast<int*>(sysVmAlloc(v->vrtl_sig_gap_region, static_cast<size_t>(count) * sizeof(int)))
                        : nullptr;
        if (keep == nullptr) {
            if (l2 != nullptr) sysPutPool(st->sig_gap_pool, l2);
            sysWarn(one_source ? "Memory resource are exhausted.   \n" : "Memory resources are exhausted.   \n");
            rc = -1;
        } else {
            std::memcpy(keep, found, static_cast<size_t>(count) * sizeof(int));
            std::memset(l2, 0, sizeof *l2);
            l2->key = st->next_gap_list_key++;
            l2->count = count;
            l2->ids = keep;
            sysHashAdd(st->sig_gap_hash, l2);
            v->idcode_gap_map[id] = PackEntry(static_cast<unsigned>(l2->key), sum);
        }
    }
    if (found != ids) qwrFree(found);
    return rc;
}

// Lowers the counts raised so far and frees the arrays of a handle that
// could not be made.
void Unpin(qwrVar** vars, qwrRealObject** objs, unsigned raised) {
    for (unsigned i = 0; vars != nullptr && i < raised; ++i)
        if (vars[i] != nullptr && vars[i]->ref_count > 0) --vars[i]->ref_count;
    qwrFree(vars);
    qwrFree(objs);
}

}  // namespace

namespace qwrtrv {

qwrVCIterOne* MakeMultiHdl(qwrRealObject* v, unsigned type, qwrVar** vars, qwrRealObject** objs, unsigned count) {
    qwrVCIterOne* h = v->GetAnAvailVCTrvsHdl();
    if (h == nullptr) return nullptr;
    std::memset(static_cast<void*>(h), 0, sizeof *h);
    h->InitRecord(v, nullptr);
    VCTrvsHdlState* s = h->State();
    s->var = vars[0];
    s->flags = (type << QWR_TRVS_TYPE_SHIFT) & QWR_TRVS_TYPE_MASK;
    s->src_count = static_cast<unsigned short>(count);
    s->src_idx = 0;
    s->src_vars = vars;
    s->src_objs = objs;
    if (h->VrtlGotoFirstVar() != 0) {
        // Nothing in memory yet: the handle waits on source 0.
        s->src_idx = 0;
        s->var = vars[0];
        s->curr = nullptr;
        s->idx = 0;
    }
    return h;
}

}  // namespace qwrtrv

namespace {

// A handle of the virtual object on the var of one source (source index
// index), standing on its first value change as that source's own handle
// would; it holds the var. Null when no record is left.
qwrVCIterOne* MakeOneSourceHdl(qwrRealObject* v, qwrRealObject* src, unsigned short index, qwrVar* var) {
    if (src == nullptr || var == nullptr) return nullptr;
    qwrVCIterOne* h = v->GetAnAvailVCTrvsHdl();
    if (h == nullptr) return nullptr;
    std::memset(static_cast<void*>(h), 0, sizeof *h);
    h->InitRecord(v, nullptr);
    VCTrvsHdlState* s = h->State();
    s->var = var;
    s->flags = (kTypeOneSource << QWR_TRVS_TYPE_SHIFT) & QWR_TRVS_TYPE_MASK;
    s->src_idx = index;
    s->src_count = 0;
    const qwrIVCContainer* t = src->GetQwaxVCContainer();
    s->curr = t != nullptr ? t->GetVarHeadVCMemHdr(var) : nullptr;
    s->idx = s->curr != nullptr ? trvFirstIdx(s->curr) : 0;
    if (src->GetVCTrvsHdlFuncTbl() == qwrObject::vc_trvs_hdl_func_tbl_v23)
        h->LODGotoFirstVC();
    else
        h->qwrGotoTheFirstVC();
    ++var->ref_count;
    return h;
}

}  // namespace

qwrVCIterOne* qwrRealObject::VrtlCreateVCTrvsHdl(int vrtl_idcode) {
    switch (vrtl_file_type) {
        case kSplit: {
            qwrRealObject* s = nullptr;
            unsigned short index = 0;
            int real = 0;
            if (GetRealObjInfoByVirtualVarIdcode(vrtl_idcode, s, index, real) != 0 || s == nullptr) return nullptr;
            qwrVCIterOne* own = s->qwrCreateVCTrvsHdl(real);
            if (own == nullptr || !s->qwrIsItStreamVar(real)) return own;
            own->qwrFree();
            return MakeOneSourceHdl(this, s, index, s->GetVarPtrByVarIdcode(real));
        }
        case kSwitch: {
            if (obj_data20 == nullptr || src_count == 0 || sources == nullptr || vrtl_idcode < 0) return nullptr;
            auto* vars = static_cast<qwrVar**>(qwrCalloc(src_count, sizeof(qwrVar*), kTag));
            if (vars == nullptr) {
                sysWarn("VrtlCreateVCTrvsHdl(): memory resources are exhausted.\n");
                return nullptr;
            }
            for (unsigned i = 0; i < src_count; ++i) {
                qwrVar* var = sources[i] != nullptr ? sources[i]->GetVarPtrByVarIdcode(vrtl_idcode) : nullptr;
                if (var == nullptr) {
                    Unpin(vars, nullptr, i);
                    return nullptr;
                }
                ++var->ref_count;
                vars[i] = var;
            }
            qwrVCIterOne* h = qwrtrv::MakeMultiHdl(this, kTypeSwitch, vars, nullptr, src_count);
            if (h == nullptr) Unpin(vars, nullptr, src_count);
            return h;
        }
        case kStitch:
        case kStreamlined: {
            if (obj_data20 == nullptr || src_count == 0) return nullptr;
            int* list = nullptr;
            if (GetIdcodeArrFromVrtlStitchTableByIdcode(vrtl_idcode, list) != 0 || list == nullptr) return nullptr;
            unsigned n = 0;
            while (n <= src_count && list[n] != -1) ++n;
            if (n == 0 || n > src_count) return nullptr;
            // The table's list stays as it is: ordering and filtering work on a copy.
            auto* ids = static_cast<int*>(qwrMalloc((n + 1) * sizeof(int), kTag));
            auto* vars = static_cast<qwrVar**>(qwrCalloc(n, sizeof(qwrVar*), kTag));
            auto* objs = static_cast<qwrRealObject**>(qwrCalloc(n, sizeof(qwrRealObject*), kTag));
            auto* srcs = static_cast<unsigned short*>(qwrCalloc(n, sizeof(unsigned short), kTag));
            auto drop = [&](unsigned raised) {
                Unpin(vars, objs, raised);
                qwrFree(ids);
                qwrFree(srcs);
                return static_cast<qwrVCIterOne*>(nullptr);
            };
            if (ids == nullptr || vars == nullptr || objs == nullptr || srcs == nullptr) {
                sysWarn("VrtlCreateVCTrvsHdl(): memory resources are exhausted.\n");
                return drop(0);
            }
            std::memcpy(ids, list, n * sizeof(int));
            ids[n] = -1;
            const qwaxRC sorted = VrtlStitchSortSameNameVar(n, ids);
            if (sorted == -3) return drop(0);
            n = 0;
            while (ids[n] != -1) ++n;
            if (n == 0) return drop(0);
            unsigned raised = 0;
            qwrVar* first_var = nullptr;
            for (unsigned i = 0; i < n; ++i) {
                qwrRealObject* s = nullptr;
                unsigned short index = 0;
                int real = 0;
                if (GetRealObjInfoByVirtualVarIdcode(ids[i], s, index, real) != 0 || s == nullptr) return drop(raised);
                qwrVar* var = s->GetVarPtrByVarIdcode(real);
                if (var == nullptr) return drop(raised);
                if (i == 0) first_var = var;
                objs[i] = s;
                srcs[i] = index;
                if (n > 1) {
                    ++var->ref_count;
                    vars[raised++] = var;
                }
            }
            // The gap entry takes the sources in their order in the object.
            {
                unsigned short* sorted_srcs = srcs;
                for (unsigned i = 1; i < n; ++i)
                    for (unsigned j = i; j > 0 && sorted_srcs[j - 1] > sorted_srcs[j]; --j) {
                        const unsigned short t = sorted_srcs[j];
                        sorted_srcs[j] = sorted_srcs[j - 1];
                        sorted_srcs[j - 1] = t;
                    }
                if (BuildGapEntry(this, vrtl_idcode, sorted_srcs, n, n == 1) != 0) return drop(raised);
            }
            if (n == 1) {
                // The source's var is held by the handle itself.
                qwrRealObject* s = objs[0];
                const unsigned short index = srcs[0];
                drop(0);
                return MakeOneSourceHdl(this, s, index, first_var);
            }
            qwrFree(ids);
            qwrFree(srcs);
            qwrVCIterOne* h = qwrtrv::MakeMultiHdl(this, kTypeStitch, vars, objs, n);
            if (h == nullptr) Unpin(vars, objs, raised);
            return h;
        }
        default:
            sysWarn("vrtl_file type error in VrtlCreateVCTrvsHdl().\n");
            return nullptr;
    }
}

// ---- same-name lists ------------------------------------------------------------------------

qwaxRC qwrRealObject::VrtlStitchSortSameNameVar(unsigned int count, int*& idcodes) {
    if (count <= 1 || idcodes == nullptr) return -1;
    auto** mins = static_cast<qwaxXTag**>(qwrCalloc(count, sizeof(qwaxXTag*), "VrtlStitchSortSameNameVar"));
    auto** maxs = static_cast<qwaxXTag**>(qwrCalloc(count, sizeof(qwaxXTag*), "VrtlStitchSortSameNameVar"));
    auto** objs = static_cast<qwrRealObject**>(qwrCalloc(count, sizeof(qwrRealObject*), "VrtlStitchSortSameNameVar"));
    auto release = [&](qwaxRC rc) {
        qwrFree(mins);
        qwrFree(maxs);
        qwrFree(objs);
        return rc;
    };
    if (mins == nullptr || maxs == nullptr || objs == nullptr) return release(-3);
    for (unsigned i = 0; i < count; ++i) {
        int real = 0;
        objs[i] = GetRealObjAndVarIdcodeByVirtualVarIdcode(idcodes[i], real);
        mins[i] = SrcMinPtr(objs[i]);
        maxs[i] = SrcMaxPtr(objs[i]);
        // An idcode whose source is unknown cannot be ordered: the list stays.
        if (objs[i] == nullptr || mins[i] == nullptr || maxs[i] == nullptr) return release(0);
    }
    if (count == 2 && VrtlStitchFilterSameTimeSameNameNVVar(mins, maxs, idcodes) == 0) return release(-1);
    for (unsigned pass = 0; pass + 1 < count; ++pass)
        for (unsigned i = 0; i + 1 < count - pass; ++i)
            if (Cmp(*mins[i], *mins[i + 1]) > 0) {
                std::swap(idcodes[i], idcodes[i + 1]);
                std::swap(mins[i], mins[i + 1]);
                std::swap(maxs[i], maxs[i + 1]);
                std::swap(objs[i], objs[i + 1]);
            }
    unsigned kept = 1, last = 0;
    for (unsigned i = 1; i < count; ++i) {
        if (Cmp(*mins[i], *maxs[last]) >= 0) {
            idcodes[kept] = idcodes[i];
            mins[kept] = mins[i];
            maxs[kept] = maxs[i];
            objs[kept] = objs[i];
            last = kept++;
            continue;
        }
        const bool quiet = qwrGetDumperType() == static_cast<qwaxDumperType>(5);
        if (!quiet && vrtl_state != nullptr && !vrtl_state->overlap_warned) {
            sysWarn("There is time overlapping in same name vars. Should check your source file.\n");
            vrtl_state->overlap_warned = 1;
        }
        if (data20 != nullptr && data20->debug_log != nullptr)
            data20->debug_log->Print(3, "VrtlStitchSortSameNameVar",
                                     "Time overlap occurs at signal idcode %d in %s and idcode %d in %s\r\n", idcodes[i],
                                     PathOf(objs[i]), idcodes[last], PathOf(objs[last]));
    }
    if (kept < count) idcodes[kept] = -1;
    return release(kept == 1 ? -1 : 0);
}

qwaxRC qwrRealObject::GetSortedStitchIdcodeArrByIdcode(int idcode, int*& idcodes, unsigned int& count) {
    int* list = nullptr;
    if (const qwaxRC rc = GetIdcodeArrFromVrtlStitchTableByIdcode(idcode, list); rc != 0) return rc;
    if (list == nullptr || vrtl_state == nullptr) return -1;
    unsigned n = 0;
    while (n <= src_count && list[n] != -1) ++n;
    if (n > src_count) return -1;
    // The table's list stays as it is: the ordered list is the object's
    // copy, valid until the next call.
    qwrVrtlState& st = *vrtl_state;
    if (st.sorted_stitch == nullptr || st.sorted_stitch_cap < n + 1) {
        auto* buf = static_cast<int32_t*>(qwrMalloc((n + 1) * sizeof(int32_t), "GetSortedStitchIdcodeArrByIdcode"));
        if (buf == nullptr) return -3;
        qwrFree(st.sorted_stitch);
        st.sorted_stitch = buf;
        st.sorted_stitch_cap = n + 1;
    }
    std::memcpy(st.sorted_stitch, list, n * sizeof(int32_t));
    st.sorted_stitch[n] = -1;
    int* ids = st.sorted_stitch;
    if (VrtlStitchSortSameNameVar(n, ids) == -3) return -3;
    unsigned kept = 0;
    while (ids[kept] != -1) ++kept;
    if (kept > src_count) return -1;
    idcodes = ids;
    count = kept;
    return 0;
}

qwaxRC qwrRealObject::VrtlStitchFilterSameTimeSameNameNVVar(qwaxXTag** min_times, qwaxXTag** max_times,
                                                            int*& idcodes) {
    if (min_times == nullptr || max_times == nullptr || idcodes == nullptr) return -1;
    if (idcodes[0] == -1 || idcodes[1] == -1 || idcodes[2] != -1) return -1;
    if (min_times[0] == nullptr || min_times[1] == nullptr || max_times[0] == nullptr || max_times[1] == nullptr)
        return -1;
    if (Cmp(*min_times[0], *min_times[1]) != 0 || Cmp(*max_times[0], *max_times[1]) != 0) return -1;
    bool none[2];
    for (int i = 0; i < 2; ++i) {
        int real = 0;
        qwrRealObject* s = GetRealObjAndVarIdcodeByVirtualVarIdcode(idcodes[i], real);
        if (s == nullptr) return -1;
        none[i] = s->DoesVarHasNoData(s->GetVarPtrByVarIdcode(real)) != 0;
    }
    if (none[0] == none[1]) return -1;
    if (none[0]) idcodes[0] = idcodes[1];
    idcodes[1] = -1;
    return 0;
}

// ---- gaps of a signal -------------------------------------------------------------------------

VrtlDumpoffSigGap* qwrRealObject::check_ViewWindow_has_filegap(unsigned int gap_id, qwaxXTag begin, qwaxXTag end) {
    qwrVrtlFileGap* g = FindFileGap(this, static_cast<int>(gap_id));
    if (g == nullptr) return nullptr;
    if (Cmp(g->gap.start, end) > 0) return nullptr;
    if (Cmp(g->gap.end, begin) >= 0) return &g->gap;
    return nullptr;
}

qwaxRC qwrRealObject::qwrGetVrtlSigGap(int idcode, qwaxXTag begin, qwaxXTag end, VrtlDumpoffSigGap**& gaps,
                                       int* count) {
    if (count == nullptr) return -1;
    *count = 0;
    if (idcode < 0) return -1;
    if (vrtl_file_type != kStitch && vrtl_file_type != kStreamlined) return 0;
    if (idcode_gap_map == nullptr || idcode > qwrVrtlHighestIdcode(this)) return 0;
    const int32_t e = idcode_gap_map[idcode];
    if (e == 0 || e == -1) return 0;
    if (vrtl_state == nullptr || vrtl_state->sig_gap_hash == nullptr) return -1;
    qwrVrtlGapList probe{nullptr, static_cast<int>(EntryId(e)), 0, nullptr};
    auto* l = static_cast<qwrVrtlGapList*>(sysHashFind(vrtl_state->sig_gap_hash, &probe));
    if (l == nullptr || l->count <= 0 || l->ids == nullptr) return -1;
    VrtlDumpoffSigGap** out = nullptr;
    for (int i = 0; i < l->count; ++i) {
        VrtlDumpoffSigGap* g = check_ViewWindow_has_filegap(static_cast<unsigned>(l->ids[i]), begin, end);
        if (g == nullptr) continue;
        if (out == nullptr) {
            out = vrtl_sig_gap_region != nullptr
                      ? static_cast<VrtlDumpoffSigGap**>(
                            sysVmAlloc(vrtl_sig_gap_region, static_cast<size_t>(l->count) * sizeof(VrtlDumpoffSigGap*)))
                      : nullptr;
            if (out == nullptr) {
                sysWarn("Memory resources are exhausted.   \n");
                *count = 0;
                return -3;
            }
        }
        out[(*count)++] = g;
    }
    if (out != nullptr) gaps = out;
    return 0;
}

// ---- the latest time of an idcode -------------------------------------------------------------

qwaxRC qwrRealObject::VrtlGetRealFinalXTag(int idcode, qwaxXTag& xtag) {
    if (idcode < 0) return -1;
    xtag = qwaxXTag{0, 0};
    auto later = [&xtag](qwrRealObject* s) {
        const qwaxXTag* m = SrcMaxPtr(s);
        if (m != nullptr && Cmp(*m, xtag) > 0) xtag = *m;
    };
    switch (vrtl_file_type) {
        case kSwitch:
            for (unsigned i = 0; i < src_count; ++i) later(sources[i]);
            return 0;
        case kSplit: {
            int real = 0;
            qwrRealObject* s = GetRealObjAndVarIdcodeByVirtualVarIdcode(idcode, real);
            if (s == nullptr) return -1;
            later(s);
            return 0;
        }
        case kStitch:
        case kStreamlined: {
            int* list = nullptr;
            if (GetIdcodeArrFromVrtlStitchTableByIdcode(idcode, list) != 0 || list == nullptr) {
                if (idcode == kStreamlinedFakeIdcode && src_count > 1) {
                    later(sources[1]);
                    return 0;
                }
                return -1;
            }
            for (unsigned i = 0; i <= src_count && list[i] != -1; ++i) {
                int real = 0;
                qwrRealObject* s = GetRealObjAndVarIdcodeByVirtualVarIdcode(list[i], real);
                if (s == nullptr) return -1;
                later(s);
            }
            return 0;
        }
        default: return -1;
    }
}
