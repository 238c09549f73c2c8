// What the value-change iterator's files share: the owner's facts the walks
// read (file time range, view window, load on drawing), run geometry, time
// comparison, and the one road by which a walk decodes a navigation node.
// Internal to src/traverse/.
#pragma once

#include <cstdint>

#include "file/qwrData20.h"
#include "qwrVCIterOne.h"
#include "traverse/packed_members.h"
#include "load/objdata.h"
#include "load/qwrRealObject.h"
#include "sys/messages.h"
#include "file/qwrVar.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_mem.h"
#include "vcmem/vc_var_access.h"

// An internal check at the call site; the caller then answers its stated value.
#define TRV_CHECK() sysCnlAssert(__FILE__, __LINE__)

// Flag bits of an iterator.
constexpr unsigned QWR_TRVS_READ_ONLY = 1u << 0;
constexpr unsigned QWR_TRVS_DENSE = 1u << 1;
constexpr unsigned QWR_TRVS_TYPE_SHIFT = 2;
constexpr unsigned QWR_TRVS_TYPE_MASK = 0xFFu << QWR_TRVS_TYPE_SHIFT;

// An iterator of a virtual object that walks one var per source (types 1,
// 3 and 4) and has its per-source vars.
inline bool trvMultiSource(qwrVCIterOne* h) {
    const unsigned type = h->GetVCTrvsHdlType();
    return (type == 1 || type == 3 || type == 4) && h->State()->src_vars != nullptr && h->State()->src_count != 0;
}

// ---- times ------------------------------------------------------------------------------

inline uint64_t trvU64(const uint2& t) { return (uint64_t{t.H} << 32) | t.L; }
inline uint64_t trvU64(const qwaxXTag& t) { return (uint64_t{t.H} << 32) | t.L; }
inline uint2 trvU2(uint64_t v) { return uint2{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }
inline int trvCmp(const uint2& a, const uint2& b) {
    const uint64_t x = trvU64(a), y = trvU64(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// ---- runs -------------------------------------------------------------------------------

// A run that holds at least one real element and is not a gate chunk kept
// for its block (the walks visit it).
inline bool trvUsable(const qwrVCMemHdr* b) {
    if (!b || qwrVCMemHdr::GetRealCount(b) == 0) return false;
    return !((b->format_info & QWR_VCMEM_KRD_GATE) && ((b->format_info & QWR_VCMEM_FROM_CHAIN) || b->blk_idx != 0));
}
inline uint32_t trvFirstIdx(const qwrVCMemHdr* b) { return qwrVCMemHdr::GetFirstRealIdx(b); }
// Index of the last real element; only meaningful for a usable run.
inline uint32_t trvLastIdx(const qwrVCMemHdr* b) { return qwrVCMemHdr::GetLastRealIdx(b); }

// Upper bound of the runs or nodes a walk may pass before it is taken as
// going round in circles: every node of the var's container twice, and a
// floor for vars whose runs have no container.
uint64_t trvWalkLimit(const qwrIVCContainer* t, qwrVar* var);

// The same bound counted down by a walk that mostly ends at its first run:
// the var's nodes are counted only once the walk has passed the floor
// (every limit is at least the floor), not at its start.
class trvWalkGuard {
public:
    trvWalkGuard(const qwrIVCContainer* t, qwrVar* var) : t_(t), var_(var) {}
    // One more run passed: true once the walk has passed the limit.
    bool Spent() {
        if (passed_ < kFloor) {
            ++passed_;
            return false;
        }
        if (!counted_) {
            left_ = trvWalkLimit(t_, var_) - kFloor;
            counted_ = true;
        }
        if (left_ == 0) return true;
        --left_;
        return false;
    }

private:
    static constexpr uint64_t kFloor = 1024;
    const qwrIVCContainer* t_;
    qwrVar* var_;
    uint64_t passed_ = 0;
    uint64_t left_ = 0;
    bool counted_ = false;
};

// ---- the owner's facts ------------------------------------------------------------------

// The file's container table (null after an internal check without reader data).
inline const qwrIVCContainer* trvTable(qwrRealObject* obj) {
    if (obj == nullptr || obj->data20 == nullptr) {
        TRV_CHECK();
        return nullptr;
    }
    return obj->GetQwaxVCContainer();
}
// The reader object of the iterator's current value change: its owner,
// unless the owner is a virtual object.
inline qwrRealObject* trvRealObj(qwrVCIterOne* h) {
    qwrRealObject* o = h->State()->owner;
    return o != nullptr && !o->IsVrtl() ? o : h->VrtlGetCurrRealObj();
}
// The file's time range over itself and its split value-change files.
bool trvFileMinXTag(qwrRealObject* obj, uint2& out);
bool trvFileMaxXTag(qwrRealObject* obj, uint2& out);
// The view window: set, and the comparisons with its final minimum and
// maximum. Every step asks, so the question is answered in place: the
// window's flag first (most objects have none), the generation only then.
inline bool trvViewWindowSet(qwrRealObject* obj) {
    return obj != nullptr && obj->data20 != nullptr && obj->data20->vw_set != 0 && obj->Gen() == qwrFileGen::V2x;
}
bool trvBelowFinalMin(qwrRealObject* obj, const uint2& t);
bool trvAboveFinalMax(qwrRealObject* obj, const uint2& t);
bool trvEqualsFinalMin(qwrRealObject* obj, const uint2& t);
uint2 trvFinalMin(qwrRealObject* obj);
uint2 trvFinalMax(qwrRealObject* obj);
// Load on drawing is on for the object (visible-signal block decoding).
// Every step asks: the object data's flag is looked at before the object
// is asked.
inline bool trvLoadOnDrawingEnabled(qwrRealObject* obj) {
    return obj != nullptr && obj->obj_data20 != nullptr && obj->obj_data20->load_on_drawing != 0 &&
           obj->qwrIsLoadOnDrawingEnabled() != 0;
}
// The var is a formed bus of the visible form-bus list that load on drawing
// forms around the times it is walked to.
bool trvVisibleFormedBus(qwrRealObject* obj, qwrVar* var);
// The file carries a redundant-block list.
bool trvHasRedundantList(qwrRealObject* obj);
// Format number (major * 10 + minor), 0 without reader data.
unsigned trvVersion(qwrRealObject* obj);

namespace qwrtrv {
// A handle on var was given back: a packed member made for that handle
// alone (by position) is unloaded and freed once no handle uses it.
void ReleaseHandleMember(qwrRealObject* obj, qwrVar* var);
// A handle of the virtual object v over the sources' vars (type 1 switch,
// 3 stitch; the arrays pass to the handle), standing on the first value
// change of the first source that has one; null when no handle record is
// left (the caller lowers the counts it raised and frees the arrays).
qwrVCIterOne* MakeMultiHdl(qwrRealObject* v, unsigned type, qwrVar** vars, qwrRealObject** objs, unsigned count);
}  // namespace qwrtrv

// Decodes one navigation node of var: 0 (also when the node was decoded
// before or held nothing to decode), 126 when the decoder gave up without a
// message, or the decoder's failure. The times and the next flag tell the
// decoder where the walk meets the node.
qwaxRC trvReadNodeOnDemand(qwrRealObject* obj, qwrVar* var, qwrVCCNode*& node, qwaxXTag* begin, qwaxXTag* end,
                           char next);
// The run after (next) or before run in its var's chain; on files whose
// nodes are decoded while walking, a run whose node is not decoded yet is
// decoded first (traverse/trvs_lod.cpp). Null at the chain's end; a run
// that holds nothing to visit comes back as it is.
qwrVCMemHdr* trvNeighbourRun(qwrVCIterOne* h, const qwrIVCContainer* t, qwrVCMemHdr* run, bool next);
// The failure report of a node that could not be decoded during a walk.
void trvReportNodeFailure(const char* file, int line);

// The moves that never load (traverse/trvs_nonblk.cpp), as the public ones
// but with xtag and value optional (null: not read, so a value handed out
// before stays as it was).
qwaxRC trvGotoNextVCNonBlk(qwrVCIterOne* h, qwaxXTag* xtag, unsigned char** value, qwrNonBlkTrvsInfo* info);
qwaxRC trvGotoPrevVCNonBlk(qwrVCIterOne* h, qwaxXTag* xtag, unsigned char** value, qwrNonBlkTrvsInfo* info);
qwaxRC trvGotoXTagNonBlk(qwrVCIterOne* h, void* target, qwaxXTag* xtag, unsigned char** value,
                         qwrNonBlkTrvsInfo* info, int* glitch_num);
qwaxRC trvGotoXTagNearNonBlk(qwrVCIterOne* h, void* target, qwaxXTag* xtag, unsigned char** value,
                             qwrNonBlkTrvsInfo* info, int* glitch_num);
