// Value-change counts and presence queries answered before (or without)
// loading: counts from a var's navigation database, the file's count table,
// whether loaded value changes fall into a time range, whether a var takes
// an unknown (X) value inside a time range, and the release of every
// navigation database before a close.
//
// The count and X visits run over the var's container nodes; a database read
// only for one query is destroyed again at its end, databases read before
// stay.
#include <cstdio>
#include <vector>

#include "file/opendata.h"
#include "load/load_internal.h"
#include "load/navdb_internal.h"
#include "load/navdb_state.h"
#include "qwrVCIterOne.h"
#include "sys/messages.h"
#include "sys/misc.h"
#include "vcmem/vc_compare.h"
#include "vcmem/vc_container.h"

using namespace qwrload;

namespace {

// Above this estimate of the value-change area (bytes, a 32-bit product) a
// query reads only the asked var's database.
constexpr uint32_t kSingleVarEstimate = 0xAF000000u;

bool Before(const qwaxXTag& a, const qwaxXTag& b) { return U64Of(a) < U64Of(b); }

qwrVCCtnr* CtnrOf(qwrVar* var) { return static_cast<qwrVCCtnr*>(var->vc_container); }

// The bounds and switches of one count visit.
struct CountVisit {
    const qwrIVCContainer* t;
    const qwaxXTag* begin;
    const qwaxXTag* end;
    bool skip_xz;
    bool skip_bit27;
    uint64_t count;
};

int CountNode(unsigned, qwrVCCNode* node, int, void* data) {
    auto* v = static_cast<CountVisit*>(data);
    const qwrIVCContainer* t = v->t;
    const qwrVCCTNRNodeUnion* rec = t->GetNodeRecord(node);
    if (rec == nullptr) return 0;
    if (v->skip_xz && (t->GetGotX(rec) || t->GetGotZ(rec))) return 0;
    if (v->skip_bit27 && t->GetBit27(rec)) return 0;
    if (const qwrVCMemHdr* blk = t->GetNodeVCMemHdr(node); blk && (blk->format_info & QWR_VCMEM_EVENT)) return 0;
    if (v->begin || v->end) {
        // A missing bound is open.
        if (v->begin && Before(t->GetStartXTag(rec), *v->begin)) return 0;
        if (v->end && Before(*v->end, t->GetCloseXTag(rec))) return 0;
    }
    v->count += t->GetVCCount(rec);
    return 0;
}

// The range record of the X visit.
struct XRange {
    const qwrIVCContainer* t;
    qwaxXTag begin, end;
    bool found = false, left = false, right = false, covering = false, undecided = false;
    qwaxXTag left_close{0, 0}, right_start{0, 0};
    uint32_t checkpoint = 0;
    int file_type = 0;
};

int XNode(unsigned, qwrVCCNode* node, int, void* data) {
    auto* r = static_cast<XRange*>(data);
    if (r->found || r->undecided) return 1;
    if (r->file_type != 0 && !((r->file_type == 6 || r->file_type == 7) && r->checkpoint > 5)) {
        r->undecided = true;
        return 1;
    }
    const qwrIVCContainer* t = r->t;
    const qwrVCCTNRNodeUnion* rec = t->GetNodeRecord(node);
    if (rec == nullptr) return 0;
    const qwaxXTag s = t->GetStartXTag(rec), c = t->GetCloseXTag(rec);
    if (Before(c, r->begin) || Before(r->end, s) || !t->GetGotX(rec)) return 0;
    if (Before(s, r->begin) && Before(r->end, c)) {
        r->covering = true;
    } else if (Before(s, r->begin) && Before(r->begin, c)) {
        r->left = true;
        r->left_close = c;
    } else if (Before(s, r->end) && Before(r->end, c)) {
        r->right = true;
        r->right_start = s;
    } else {
        r->found = true;
    }
    return 0;
}

// A container that holds no node.
bool EmptyCtnr(const qwrIVCContainer* t, qwrVar* var) {
    return var->vc_container == nullptr || t->GetCtnrFirstNode(CtnrOf(var)) == nullptr;
}

}  // namespace

// ---- reading and dropping one var's database for a query ------------------------------------

// Reads the var's navigation database when it has none: only this var's when
// the file is large or single is asked (then *own is set and the caller
// destroys it again with DropQueryNavDB), else every var's.
static qwaxRC EnsureQueryNavDB(qwrRealObject* obj, qwrVar* var, bool single, bool* own) {
    *own = false;
    if (var->vc_container != nullptr) return 0;
    qwrData20* d = obj->data20;
    const uint32_t estimate = d->flush_hdr.total_vc_chain_blk_count * d->fixed_hdr.block_size;
    if (estimate > kSingleVarEstimate || single) {
        d->navdb->load_nav_on_demand = 1;
        *own = true;
        int idcode = var->idcode;
        qwaxXTag max = d->flush_hdr.max_xtag;
        const qwaxRC rc = obj->qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(QWR_LOAD_NAV_ARRAY), 1, &idcode, max);
        if (rc != 0) {
            d->navdb->load_nav_on_demand = 0;
            *own = false;
            return rc;
        }
        return 0;
    }
    return obj->qwrLoadAllNavDB();
}

using navdb::DestroyVarNavDB;

// ---- counting --------------------------------------------------------------------------------

qwaxRC qwrRealObject::qwrGetVarVCCountByNavDB(qwrVar* var, unsigned int& count, qwaxXTag* begin, qwaxXTag* end,
                                              char load_single, char skip_xz_nodes, char skip_bit27_nodes) {
    count = 0;
    if (IsVrtl()) return VrtlNotSupported();
    if (QWR_GEN_OF("qwrGetVarVCCountByNavDB") != qwrFileGen::V2x || data20 == nullptr) return -1;
    if (qwrDisk::GetVersion() < 23 || var == nullptr) return -1;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (t == nullptr) return -1;
    qwrSyncControlGuard lock(this);
    bool own = false;
    qwaxRC rc = EnsureQueryNavDB(this, var, load_single != 0, &own);
    if (rc != 0) return rc;
    if (!EmptyCtnr(t, var)) {
        CountVisit v{t, begin, end, skip_xz_nodes != 0, skip_bit27_nodes != 0, 0};
        t->VisitAllNodes(CtnrOf(var), CountNode, &v);
        count = v.count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(v.count);
    }
    if (own) {
        data20->navdb->load_nav_on_demand = 0;
        if (t->GetVarHeadVCMemHdr(var) != nullptr) {
            sysWarn("head_vc_mem_list of var_ptr must be NULL in qwrGetVarVCCountByNavDB().\n");
            return -1;
        }
        DestroyVarNavDB(this, var);
    }
    return 0;
}

qwaxRC qwrRealObject::qwrGetVarVCCountByNavDB(int idcode, unsigned int& count, qwaxXTag* begin, qwaxXTag* end,
                                              char load_single, char skip_xz_nodes, char skip_bit27_nodes) {
    count = 0;
    if (IsVrtl()) return VrtlNotSupported();
    if (QWR_GEN_OF("qwrGetVarVCCountByNavDB") != qwrFileGen::V2x || data20 == nullptr) return -1;
    qwrVar* var = idcode < 0 ? nullptr : GetVarPtrByVarIdcode(idcode);
    if (var == nullptr) return -1;
    return qwrGetVarVCCountByNavDB(var, count, begin, end, load_single, skip_xz_nodes, skip_bit27_nodes);
}

qwaxRC qwrRealObject::qwrGetVarVCCountByNavDB(qwrVar* var, unsigned int& count) {
    return qwrGetVarVCCountByNavDB(var, count, nullptr, nullptr, 0, 0, 0);
}

qwaxRC qwrRealObject::qwrGetVarVCCountByNavDB(int idcode, unsigned int& count) {
    return qwrGetVarVCCountByNavDB(idcode, count, nullptr, nullptr, 0, 0, 0);
}

// ---- the count table of the header area ------------------------------------------------------

// A virtual object answers from its sources' tables: a switch idcode is the
// same var in every source (the counts add up), a split idcode lives in one
// source, and a stitch or streamlined idcode stands for its same-name
// idcodes over the sources (their counts add up). The first failure ends
// the question.
namespace {

enum VrtlMode { kSwitch = 1, kSplit = 2, kStitch = 3, kStreamlined = 4 };

bool HasSources(const qwrRealObject* v) { return v->sources != nullptr && v->src_count != 0; }

// Calls f on every source in order; the first non-zero result, or 0.
// No sources: -1.
template <class F>
qwaxRC EachSource(const qwrRealObject* v, F f) {
    if (!HasSources(v)) return -1;
    for (uint16_t i = 0; i < v->src_count; ++i)
        if (v->sources[i] != nullptr)
            if (const qwaxRC rc = f(v->sources[i]); rc != 0) return rc;
    return 0;
}

// Asks every source (none left out) and returns the first non-zero result.
// No sources: -1.
template <class F>
qwaxRC EverySource(const qwrRealObject* v, F f) {
    if (!HasSources(v)) return -1;
    qwaxRC first = 0;
    for (uint16_t i = 0; i < v->src_count; ++i) {
        if (v->sources[i] == nullptr) continue;
        const qwaxRC rc = f(v->sources[i]);
        if (first == 0) first = rc;
    }
    return first;
}

// The count-table entry of a virtual idcode.
qwaxRC VrtlTableCount(qwrRealObject* v, int idcode, uint64_t& count) {
    count = 0;
    if (idcode < 0) return -1;
    uint64_t sum = 0;
    auto add = [&sum](qwrRealObject* s, int real) -> qwaxRC {
        uint64_t c = 0;
        const qwaxRC rc = s->qwrDisk::GetVCCountFromFileHeader(real, c);
        if (rc == 0) sum += c;
        return rc;
    };
    qwaxRC rc = -1;
    switch (v->vrtl_file_type) {
        case kSwitch:
            rc = EachSource(v, [&](qwrRealObject* s) { return add(s, idcode); });
            break;
        case kSplit: {
            int real = 0;
            qwrRealObject* s = v->GetRealObjAndVarIdcodeByVirtualVarIdcode(idcode, real);
            rc = s != nullptr ? add(s, real) : -1;
            break;
        }
        case kStitch:
        case kStreamlined: {
            int* list = nullptr;
            rc = v->GetIdcodeArrFromVrtlStitchTableByIdcode(idcode, list);
            if (rc == 0 && list == nullptr) rc = -1;
            for (int k = 0; rc == 0 && list[k] != -1; ++k) {
                int real = 0;
                qwrRealObject* s = v->GetRealObjAndVarIdcodeByVirtualVarIdcode(list[k], real);
                rc = s != nullptr ? add(s, real) : -1;
            }
            break;
        }
        default:
            break;
    }
    if (rc == 0) count = sum;
    return rc;
}

// A sum of the sources' answers (or their largest, when largest is set).
template <class Ask>
qwaxRC VrtlFold(const qwrRealObject* v, uint64_t& count, bool largest, Ask ask) {
    count = 0;
    uint64_t acc = 0;
    const qwaxRC rc = EachSource(v, [&](qwrRealObject* s) -> qwaxRC {
        uint64_t c = 0;
        const qwaxRC r = ask(s, c);
        if (r == 0) acc = largest ? (c > acc ? c : acc) : acc + c;
        return r;
    });
    if (rc == 0) count = acc;
    return rc;
}

}  // namespace

char qwrRealObject::qwrIsFileRecordVCCount() {
    if (IsVrtl()) {
        // Every source records its counts (no sources: true).
        for (uint16_t i = 0; sources != nullptr && i < src_count; ++i)
            if (sources[i] != nullptr && sources[i]->qwrIsFileRecordVCCount() == 0) return 0;
        return 1;
    }
    return Gen() == qwrFileGen::V2x && qwrDisk::IsFileRecordVCCount() ? 1 : 0;
}

char qwrRealObject::IsFileRecordVCCount() { return qwrIsFileRecordVCCount(); }

qwaxRC qwrRealObject::qwrLoadVCCount() {
    if (IsVrtl()) return EverySource(this, [](qwrRealObject* s) { return s->qwrLoadVCCount(); });
    if (QWR_GEN_OF("qwrLoadVCCount") != qwrFileGen::V2x) return -1;
    qwrSyncControlGuard lock(this);
    return qwrDisk::LoadVCCount();
}

qwaxRC qwrRealObject::qwrUnloadVCCount() {
    if (IsVrtl()) return EverySource(this, [](qwrRealObject* s) { return s->qwrUnloadVCCount(); });
    if (QWR_GEN_OF("qwrUnloadVCCount") != qwrFileGen::V2x) return -1;
    return qwrDisk::UnloadVCCount();
}

qwaxRC qwrRealObject::qwrGetVCCountFromFileHeader(int idcode, uint64_t& count) {
    count = 0;
    if (IsVrtl()) return VrtlTableCount(this, idcode, count);
    if (QWR_GEN_OF("qwrGetVCCountFromFileHeader") != qwrFileGen::V2x) return -1;
    if (idcode < 0 || static_cast<uint32_t>(idcode) > qwrDisk::GetMaxVarIdcode()) return -1;
    return qwrDisk::GetVCCountFromFileHeader(idcode, count);
}

qwaxRC qwrRealObject::qwrGetVCCountListFromFileHeader(int first, int last, uint64_t* counts) {
    if (IsVrtl()) {
        if (first < 0 || last < first || counts == nullptr) return -1;
        for (int64_t id = first; id <= last; ++id)
            if (const qwaxRC rc = VrtlTableCount(this, static_cast<int>(id), counts[id - first]); rc != 0) return rc;
        return 0;
    }
    if (QWR_GEN_OF("qwrGetVCCountListFromFileHeader") != qwrFileGen::V2x) return -1;
    if (first < 0 || last < first) return -1;
    return qwrDisk::GetVCCountListFromFileHeader(first, last, counts);
}

qwaxRC qwrRealObject::qwrGetMaxVCCount(uint64_t& count) {
    count = 0;
    if (IsVrtl())
        return VrtlFold(this, count, vrtl_file_type == kSplit,
                        [](qwrRealObject* s, uint64_t& c) { return s->qwrGetMaxVCCount(c); });
    if (QWR_GEN_OF("qwrGetMaxVCCount") != qwrFileGen::V2x) return -1;
    return qwrDisk::GetMaxVCCount(count);
}

qwaxRC qwrRealObject::qwrGetTotalBC1VCCount(uint64_t& count) {
    count = 0;
    if (IsVrtl())
        return VrtlFold(this, count, false, [](qwrRealObject* s, uint64_t& c) { return s->qwrDisk::GetTotalBC1VCCount(c); });
    if (QWR_GEN_OF("qwrGetTotalBC1VCCount") != qwrFileGen::V2x) return -1;
    return qwrDisk::GetTotalBC1VCCount(count);
}

qwaxRC qwrRealObject::qwrGetTotalBCNVCCount(uint64_t& count) {
    count = 0;
    if (IsVrtl())
        return VrtlFold(this, count, false, [](qwrRealObject* s, uint64_t& c) { return s->qwrDisk::GetTotalBCNVCCount(c); });
    if (QWR_GEN_OF("qwrGetTotalBCNVCCount") != qwrFileGen::V2x) return -1;
    return qwrDisk::GetTotalBCNVCCount(count);
}

// ---- presence --------------------------------------------------------------------------------

char qwrRealObject::qwrHasLoadedRegularVCInTimeRange(qwrVar* var, qwaxXTag* begin, qwaxXTag* end) {
    if (IsVrtl() || Gen() != qwrFileGen::V2x || var == nullptr || begin == nullptr || end == nullptr) return 0;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (t == nullptr || var->vc_container == nullptr) return 0;
    qwrVCMemHdr* head = t->GetVarHeadVCMemHdr(var);
    if (head == nullptr || Before(*end, *begin)) return 0;
    const qwrVCMemHdr* tail = t->GetVarTailVCMemHdr(var);
    // Each block is visited once: no longer than the var's nodes (and their
    // placeholders) allow.
    uint64_t guard = uint64_t{t->GetCtnrNodeCountSafe(CtnrOf(var))} * 2 + 1024;
    for (qwrVCMemHdr* b = head; b != nullptr && guard-- > 0; b = b == tail ? nullptr : t->GetNextVCMemHdr(b)) {
        qwrVCCNode* node = t->GetVCMemHdrNode(b);
        if (node == nullptr) {
            QWR_CHECK(false);
            return 0;
        }
        const qwrVCCTNRNodeUnion* rec = t->GetNodeRecord(node);
        if (rec == nullptr || t->GetTervixTag(rec) || Before(t->GetCloseXTag(rec), *begin)) continue;
        if (Before(*end, t->GetStartXTag(rec))) return 0;
        if (t->GetVCCount(rec) != 0) return 1;
    }
    return 0;
}

char qwrRealObject::qwrIsVarHasXWithinTimeRange(int idcode, qwaxXTag* begin, qwaxXTag* end) {
    if (begin == nullptr || end == nullptr) {
        sysWarn("qwrIsVarHasXWithinTimeRange(): the input time range is invalid.\n");
        return 0;
    }
    if (IsVrtl()) return VrtlNotSupported() == 0;
    switch (QWR_GEN_OF("qwrIsVarHasXWithinTimeRange")) {
        case qwrFileGen::V1x:
            return 1;
        case qwrFileGen::V2x:
            break;
        default:
            return 0;
    }
    if (data20 == nullptr) return 0;
    if (qwrDisk::GetVersion() < 23 || data20->load_session_range)
        return qwrIsVarHasXValueWithNoNavDB(idcode, begin, end);
    qwrVar* var = idcode < 0 ? nullptr : GetVarPtrByVarIdcode(idcode);
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (var == nullptr || t == nullptr) return 0;
    bool own = false;
    {
        qwrSyncControlGuard lock(this);
        if (EnsureQueryNavDB(this, var, false, &own) != 0) return 0;
    }
    char answer = 0;
    if (!EmptyCtnr(t, var)) {
        XRange r;
        r.t = t;
        r.begin = *begin;
        r.end = *end;
        r.checkpoint = data20->fixed_hdr.checkpoint;
        r.file_type = static_cast<int>(qwrGetFileType());
        t->VisitAllNodes(CtnrOf(var), XNode, &r);
        answer = r.found ? 1 : 0;
        if (!r.found && (r.left || r.right || r.covering || r.undecided)) answer = IsPartialSessionHasXValue(&r, idcode);
    }
    if (own) {
        data20->navdb->load_nav_on_demand = 0;
        if (t->GetVarHeadVCMemHdr(var) == nullptr) DestroyVarNavDB(this, var);
    }
    return answer;
}

char qwrRealObject::IsPartialSessionHasXValue(void* range, int idcode) {
    auto* r = static_cast<XRange*>(range);
    if (r == nullptr) return 0;
    qwaxXTag from = r->begin, to = r->end;
    if (r->covering || r->undecided) {
    } else if (r->left) {
        to = r->left_close;
    } else if (r->right) {
        from = r->right_start;
    } else {
        sysWarn("IsPartialSessionHasXValue(): unexpected issue happened.\n");
        return 0;
    }
    return qwrIsVarHasXValueWithNoNavDB(idcode, &from, &to);
}

char qwrRealObject::qwrIsVarHasXValueWithNoNavDB(int idcode, qwaxXTag* begin, qwaxXTag* end) {
    if (Gen() != qwrFileGen::V2x || data20 == nullptr || begin == nullptr || end == nullptr) return 0;
    // Files before writer checkpoint 11 do not tell X from Z values.
    if (data20->fixed_hdr.checkpoint < 11) return 1;
    qwrResetSignalList();
    if (qwrAddToSignalList(idcode, nullptr, nullptr) != 0 || qwrLoadSignals() != 0) {
        qwrUnloadSignals();
        return 0;
    }
    qwrVCIterOne* h = qwrCreateVCTrvsHdl(idcode);
    if (h == nullptr) {
        std::printf("Cannot retrieve the value changes of the signal with idcode %d.\n", idcode);
        qwrUnloadSignals();
        return 0;
    }
    char answer = 0;
    qwrVar* var = GetVarPtrByVarIdcode(idcode);
    qwaxXTag at = *begin;
    bool placed = var != nullptr && h->qwrGotoXTag(&at, nullptr) == 0;
    // A range that begins before the var's first value change (or before
    // the file's start) is walked from that first change.
    qwaxXTag first{0, 0};
    if (!placed && var != nullptr && h->qwrGetMinXTag(&first) == 0 && Before(*begin, first) && !Before(*end, first)) {
        at = first;
        placed = h->qwrGotoXTag(&at, nullptr) == 0;
    }
    if (placed) {
        const char packed = (var->inf & QWR_VAR_INF_PACKED) ? 1 : 0;
        // A text (a run of strings hands out the text itself, which may be
        // shorter than the var's byte count) with zeros after it.
        std::vector<unsigned char> text;
        // One step per value change held in memory.
        for (uint64_t guard = uint64_t{LoadedVCCount(var)} + 2; guard-- > 0;) {
            qwaxXTag now{0, 0};
            if (h->qwrGetXTag(&now) != 0 || Before(*end, now)) break;
            unsigned char* v = nullptr;
            if (h->qwrGetVC(&v) == 0 && v != nullptr) {
                const VCTrvsHdlState* st = h->State();
                if (st != nullptr && qwrVCValuesAreTexts(st->curr)) {
                    text.resize(var->byte_count);
                    qwrVCCopyValue(text.data(), st->curr, v, var->byte_count);
                    v = text.data();
                }
                if (IsXValue(var, v, packed)) {
                    answer = 1;
                    break;
                }
            }
            if (h->qwrGotoNextVC() != 0) break;
        }
    }
    h->qwrFree();
    qwrUnloadSignals();
    return answer;
}

// ---- release before a close ------------------------------------------------------------------

void qwrRealObject::qwrFreeNavDBBeforeCloseFile() {
    if (IsVrtl()) {
        for (unsigned i = 0; i < src_count; ++i)
            if (sources[i] != nullptr) sources[i]->qwrFreeNavDBBeforeCloseFile();
        return;
    }
    if (Gen() != qwrFileGen::V2x || data20 == nullptr) return;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (t == nullptr) return;
    const uint64_t max = qwrDisk::GetMaxVarIdcode();
    // Unloading a var while this flag is up destroys its database too.
    const uint8_t running = data20->free_nav_db_running;
    data20->free_nav_db_running = 1;
    for (uint64_t id = 0; id <= max; ++id) {
        qwrVar* var = qwrDisk::GetVarPtrByVarIdcode_Const(static_cast<int64_t>(id));
        if (var == nullptr || var->vc_container == nullptr) continue;
        (void)qwrDisk::UnloadIncoreVarVCList(var);
        DestroyVarNavDB(this, var);
    }
    data20->free_nav_db_running = running;
    data20->svc.nav_db_loaded_once = 0;
}
