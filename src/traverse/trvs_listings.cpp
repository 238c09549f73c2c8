// Small calls around traversal: listings of a var's navigation nodes on
// standard output, how a bus var's values are packed and the unpacking of one
// packed value, and the reader-thread handles, which hold a var and nothing
// more (they are kept by the object and freed with it).
#include <cstdio>
#include <cstring>

#include "sys/memory.h"
#include "traverse/trvs_internal.h"
#include "vcmem/vc_bus_pack.h"

namespace {

// Prints navigation nodes, answers questions about packed values and creates reader handles. The
// four public listing calls differ in one flag and in how the var is named: a var pointer goes
// straight to ListVar, while an idcode goes through ListIdcode, which recurses until it reaches a
// real object. The pattern query reads the style from a run of the var, and the packed byte count
// is derived from that style. Handle creation works on the object's growing handle array and on
// the var's reference count.
enum : uint32_t { kABBus = 5, kVhdlBus = 6, kCDBus = 10, kABMem = 11 };

// Any other style makes GetCompressPatternByVarPtr fail, and qwrGetCompressByteCount then falls
// back to the plain byte count.
bool IsPackedPattern(uint32_t p) { return p == kABBus || p == kVhdlBus || p == kCDBus || p == kABMem; }

struct ListCtx {
    const qwrIVCContainer* t;
    bool deltas;
};

int PrintNode(unsigned idx, qwrVCCNode* node, int, void* data) {
    // The untyped pointer must be the ListCtx that ListVar keeps on its stack for the duration of
    // the visit.
    const auto* c = static_cast<const ListCtx*>(data);
    if (c->deltas) {
        const qwaxXTag d = c->t->GetNodeMaxDeltaXTag(node);
        std::printf("%u: (%u, %u)\n", idx, d.H, d.L);
    } else {
        const qwaxXTag s = c->t->GetNodeStartXTag(node), e = c->t->GetNodeCloseXTag(node);
        std::printf("%u: start(%u %u),close(%u %u), blk_idx:%u\n", idx, s.H, s.L, e.H, e.L, c->t->GetNodeBlkIdx(node));
    }
    return 0;
}

// The listing of one var's nodes.
qwaxRC ListVar(qwrRealObject* obj, qwrVar* var, bool deltas) {
    if (obj->data20 == nullptr) return -1;
    const qwrIVCContainer* t = trvTable(obj);
    auto* ctnr = var != nullptr ? static_cast<qwrVCCtnr*>(var->vc_container) : nullptr;
    if (t == nullptr || ctnr == nullptr) {
        TRV_CHECK();
        return -1;
    }
    ListCtx c{t, deltas};
    t->VisitAllNodes(ctnr, PrintNode, &c);
    // Empties the stdio buffer so that the listing is not held back behind output written by other
    // routes, such as stderr.
    std::fflush(stdout);
    return 0;
}

// The listing by idcode, through the sources of a virtual object.
qwaxRC ListIdcode(qwrRealObject* obj, int idcode, bool deltas) {
    if (obj->IsVrtl()) {
        switch (obj->vrtl_file_type) {
            case 1:
                for (uint32_t i = 0; i < obj->src_count; ++i) {
                    // The same idcode is listed in each source in order. A null source or a
                    // failing one ends the loop with its code, but what earlier sources printed
                    // stays printed.
                    const qwaxRC rc = obj->sources[i] ? ListIdcode(obj->sources[i], idcode, deltas) : -1;
                    if (rc != 0) return rc;
                }
                return 0;
            case 2: {
                int real = 0;
                // Here the virtual idcode belongs to one source: the call yields that source and
                // fills real with the idcode to use there.
                qwrRealObject* s = obj->GetRealObjAndVarIdcodeByVirtualVarIdcode(idcode, real);
                return s != nullptr ? ListIdcode(s, real, deltas) : -1;
            }
            case 3:
            case 4: {
                int* list = nullptr;
                const qwaxRC rc = obj->GetIdcodeArrFromVrtlStitchTableByIdcode(idcode, list);
                if (rc != 0) return rc;
                for (unsigned k = 0; list != nullptr && list[k] != -1 && k < obj->src_count; ++k) {
                    int real = 0;
                    // Each entry is again a virtual idcode and is resolved as for type 2. A null
                    // list prints nothing and still returns 0.
                    qwrRealObject* s = obj->GetRealObjAndVarIdcodeByVirtualVarIdcode(list[k], real);
                    const qwaxRC r = s != nullptr ? ListIdcode(s, real, deltas) : -1;
                    if (r != 0) return r;
                }
                return 0;
            }
            default: return -1;
        }
    }
    if (obj->data20 == nullptr) return -1;
    // Widened because the messages below print it with %lld, which needs a long long argument.
    const long long id = idcode;
    qwrVar* var = obj->GetVarPtrByVarIdcode_Const(idcode);
    if (var == nullptr) {
        sysWarn(deltas ? "Cannot find its var ptr by this idcode(%lld).\n"
                       : "Failed to find its var ptr by this idcode (%lld).\n",
                id);
        return -1;
    }
    // Tested before ListVar so that an unloaded var gets a readable warning; ListVar itself would
    // only raise TRV_CHECK.
    if (var->vc_container == nullptr) {
        sysWarn(deltas ? "The navigation database of this variable(%lld) has not been loaded.\n"
                       : "The navigation database of this variable (%lld) has not been loaded.\n",
                id);
        return -1;
    }
    return ListVar(obj, var, deltas);
}

}  // namespace

qwaxRC qwrRealObject::qwrListAllDeltaTimes(qwrVar* var) { return ListVar(this, var, true); }
qwaxRC qwrRealObject::qwrListAllDeltaTimes(int idcode) { return ListIdcode(this, idcode, true); }
qwaxRC qwrRealObject::qwrListAllNavDB(qwrVar* var) { return ListVar(this, var, false); }
qwaxRC qwrRealObject::qwrListAllNavDB(int idcode) { return ListIdcode(this, idcode, false); }

// ---- packed bus values -------------------------------------------------------------------------------------

qwaxRC qwrRealObject::GetCompressPatternByVarPtr(qwaxPatternStyle& pattern, qwrVar* var) {
    if (var == nullptr || var->byte_count == 1) return -1;
    const qwrIVCContainer* t = trvTable(this);
    if (t == nullptr) return -1;
    // The first run with elements: on files whose nodes are decoded while
    // walking, the runs of nodes not reached yet hold none (the packing is
    // the same in every run of a var).
    qwrVCMemHdr* r = t->GetVarHeadVCMemHdr(var);
    // Bounds the search for a usable run. The loop may also end on an unusable run when the guard
    // is spent, hence the second test of r below.
    uint64_t guard = trvWalkLimit(t, var);
    while (r != nullptr && !trvUsable(r) && guard-- > 0) r = t->GetNextVCMemHdr(r);
    if (r == nullptr || !trvUsable(r)) return -1;
    if (!IsPackedPattern(r->pattern_style)) return -1;
    // Written only on success, so after -1 the caller's variable keeps its old value.
    pattern = static_cast<qwaxPatternStyle>(r->pattern_style);
    return 0;
}

qwaxRC qwrVCIterOne::qwrGetCompressPattern(qwaxPatternStyle& pattern) {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->owner == nullptr || s->owner->Gen() == qwrFileGen::V1x) return -1;
    const unsigned type = GetVCTrvsHdlType();
    if (type == 0) return s->owner->GetCompressPatternByVarPtr(pattern, s->var);
    if (type == 2) {
        qwrRealObject* o = VrtlGetCurrRealObj();
        return o != nullptr ? o->GetCompressPatternByVarPtr(pattern, s->var) : -1;
    }
    // The remaining handle types span several sources, and a pattern is reported only if all of
    // them share it.
    if (s->src_vars == nullptr || s->src_count == 0) return -1;
    bool have = false;
    qwaxPatternStyle common{};
    for (unsigned short i = 0; i < s->src_count; ++i) {
        // The handle's own object list takes precedence; otherwise the owner's sources are used,
        // with i checked against their count.
        qwrRealObject* o = s->src_objs ? s->src_objs[i] : (i < s->owner->src_count ? s->owner->sources[i] : nullptr);
        qwaxPatternStyle p{};
        if (o == nullptr || o->GetCompressPatternByVarPtr(p, s->src_vars[i]) != 0) return -1;
        // With source patterns 5, 5 and 6 the third one ends the query with -1, and pattern is
        // left untouched.
        if (have && p != common) return -1;
        common = p;
        have = true;
    }
    pattern = common;
    return 0;
}

unsigned int qwrVCIterOne::qwrGetCompressByteCount() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->owner == nullptr) return 0xFFFFFFFFu;
    switch (s->owner->Gen()) {
        case qwrFileGen::V2x: {
            if (s->var == nullptr) return 0xFFFFFFFFu;
            const unsigned n = s->var->byte_count;
            qwaxPatternStyle p{};
            // Values without a packed pattern take n bytes. Returning on zero also keeps n - 1
            // below from wrapping around.
            if (n == 0 || qwrGetCompressPattern(p) != 0) return n;
            switch (static_cast<uint32_t>(p)) {
                // Eight bytes for each started group of 32: n = 32 gives 8, n = 33 gives 16.
                case kABBus: return ((n - 1) >> 5) * 8 + 8;
                // Half of n, rounded up: n = 5 gives 3.
                case kVhdlBus: return ((n - 1) >> 1) + 1;
                // Same result as for kABBus, reached by masking: n = 33 gives 64 >> 2 = 16, n = 32
                // gives 15, cut down to 8.
                case kCDBus: return ((n + 31) >> 2) & ~7u;
                // Two bytes for each started group of eight: n = 9 gives 2 * 2 = 4.
                case kABMem: return ((n + 7) >> 3) * 2;
                default: return n;
            }
        }
        // The bytes-per-bit value serves as a shift count, not a factor: 8 bits with value 2 give
        // 32 bytes.
        case qwrFileGen::V1x: return qwrGetBitSize() << (static_cast<unsigned>(qwrGetBytesPerBit()) & 0xF);
        default:
            sysWarn("Magic num error in qwrGetCompressByteCount().\n");
            TRV_CHECK();
            return 0xFFFFFFFFu;
    }
}

qwaxRC qwrVCIterOne::qwrGetVCByCompressValue(unsigned char** value, unsigned char* compressed,
                                             qwaxPatternStyle pattern, unsigned int byte_count) {
    if (value == nullptr || compressed == nullptr) return -1;
    // Only the two pointers are checked here; pattern and byte_count are passed on as the caller
    // gave them.
    return GetVCByCompressValue(value, compressed, static_cast<uint32_t>(pattern), byte_count);
}

// ---- reader-thread handles ------------------------------------------------------------------------------------

namespace {

// A reader-thread handle: the first word points to the state behind it.
struct ReaderThreadHdl {
    void* state;
    qwrRealObject* owner;
    qwrVar* var;
    qwrVCMemHdr* curr;
    uint32_t idx;
};

}  // namespace

qwaxRC qwrRealObject::qwrInitTrvsMT() {
    if (Gen() == qwrFileGen::V1x) sysWarn("qwrVCTrvsHdl_R did not support qwax version 1.x.\n");
    // Initialisation is refused for every format; version 1.x merely gets a warning as well.
    return -1;
}

qwrVCIterOne_R* qwrRealObject::qwrCreateVCTrvsHdl_R(int idcode, char) {
    if (IsVrtl()) {
        sysWarn("qwrVCTrvsHdl_R did not support virtual file.\n");
        return nullptr;
    }
    if (Gen() == qwrFileGen::V1x) {
        sysWarn("qwrVCTrvsHdl_R did not support qwax version 1.x.\n");
        return nullptr;
    }
    // Unlike the refusals above, this one returns null without a warning.
    if (Gen() != qwrFileGen::V2x || data20 == nullptr) return nullptr;
    qwrVar* var = idcode >= 0 ? GetVarPtrByVarIdcode(idcode) : nullptr;
    if (var == nullptr) {
        sysWarn("Invalid idcode(%lld) to create qwrVCTrvsHdl_R\n", static_cast<long long>(idcode));
        return nullptr;
    }
    // The object keeps every handle it hands out and frees them at close.
    if (r_hdl_count == r_hdl_cap) {
        // Capacity grows 8, 16, 32 and so on.
        const uint32_t cap = r_hdl_cap ? r_hdl_cap * 2 : 8;
        auto* grown = static_cast<void**>(qwrRealloc(r_hdls, sizeof(void*) * cap, "qwrRealObject::qwrCreateVCTrvsHdl_R"));
        if (grown == nullptr) {
            sysWarn("Out of memory, failed to allocate qwrVCIterOne_R.\n");
            return nullptr;
        }
        // Pointer and capacity change together, and only after the growth succeeded, so a failure
        // leaves both fields as they were.
        r_hdls = grown;
        r_hdl_cap = cap;
    }
    // Allocated after the array has room, so storing the finished handle cannot fail and leave it
    // without an owner.
    auto* h = static_cast<ReaderThreadHdl*>(qwrCalloc(1, sizeof(ReaderThreadHdl), "qwrRealObject::qwrCreateVCTrvsHdl_R"));
    if (h == nullptr) {
        sysWarn("Out of memory, failed to allocate qwrVCIterOne_R.\n");
        return nullptr;
    }
    // Points into the same block, at the fields after the first word. One free releases
    // everything, but a bytewise copy would still refer to the original.
    h->state = &h->owner;
    h->owner = this;
    h->var = var;
    const qwrIVCContainer* t = trvTable(this);
    // May be null when there is no table or no run yet; the handle is handed out all the same.
    h->curr = t != nullptr ? t->GetVarHeadVCMemHdr(var) : nullptr;
    h->idx = 0;
    // Raised after the last failure exit, so a refused creation leaves the count unchanged.
    ++var->ref_count;
    r_hdls[r_hdl_count++] = h;
    return reinterpret_cast<qwrVCIterOne_R*>(h);
}
