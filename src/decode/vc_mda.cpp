// Multi-dimensional array runs (pattern 12) and the element vars of array
// vars.
//
// Record header H (0xC0/0xC1 end markers): bit 3 the address width (4
// bytes, else 2), bits 4-5 the delta-time code, bits 6-7 the width of the
// sequence number (files that record them).
//   delta time | [sequence number] | address | value (the var's value size)
//
// The array var itself keeps no value change: each record goes to the
// element var of its address, made on first use, through the reader-made
// value changes (vcmem/dynamic_vc.h). Address 0x80000000 in a record, and
// 0x7FFFFFFF (in a record or from a caller; its change has sequence number
// 0), stand for every element: every element var made so far and the var
// embedded in the array's record, which stands for the elements that have
// none. Every element var starts with the value the embedded var holds: the
// array's initial value at the file's minimum time, then the changes of
// every element so far.
//
// Element vars are entries of the pool "MdaAddrElemPool", kept in the
// element-var table of the array's record (tree/extrainf.h). Unloading the
// array unloads them and gives them back; the close frees the pool, every
// table made and the buffers.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "decode/vc_decode_internal.h"
#include "decode/vc_recordings.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/pool.h"
#include "tree/extrainf.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_var_access.h"

using namespace vcdecode;

namespace {

constexpr int kEveryElementRecord = static_cast<int>(0x80000000u);
constexpr int kEveryElementCall = 0x7FFFFFFF;
constexpr int kElemBuckets = 2048;
constexpr qwaxRC kNotMade = 112;
constexpr qwaxRC kNothingNew = 104;
constexpr uint32_t kEncodingMask = 0x1F;

constexpr char kMemAdvice[] = "Failed to allocate memory because of insufficient memory. \n";

qwaxRC Damaged(const char* dbg) {
    ReportReaderError(-1, dbg, kUserVCData, __FILE__, __LINE__);
    return -1;
}

// The key of the element-var table: the leading fields of an entry, so that
// the table's hash gives an entry the value of its key.
struct ElemKey {
    void* link;
    const qwrVar* array;
    int32_t address;
};
static_assert(offsetof(ElemKey, array) == offsetof(qwrMdaAddrElem, array) &&
                  offsetof(ElemKey, address) == offsetof(qwrMdaAddrElem, address),
              "keys read as entries");

int ElemEqual(const void* elem, const void* key) {
    const auto* e = static_cast<const ElemKey*>(elem);
    const auto* k = static_cast<const ElemKey*>(key);
    return e->array == k->array && e->address == k->address;
}
// The sum of the two words.
unsigned ElemHash(const void* key, const sysHashStruct*) {
    const auto* k = static_cast<const ElemKey*>(key);
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(k->array)) + static_cast<unsigned>(k->address);
}

// Every entry of a table in bucket order; fn may not change the table.
template <class Fn>
void ForEachElem(const sysHashStruct* hs, Fn fn) {
    if (!hs || !hs->buckets) return;
    for (int b = 0; b < hs->nBuckets; ++b)
        for (auto* e = static_cast<qwrMdaAddrElem*>(hs->buckets[b]); e; e = e->link) fn(e);
}

qwrVCRecState* RecOf(qwrDisk* disk) {
    qwrVCDecodeState* st = disk->GetVCDecodeState();
    return st ? st->rec : nullptr;
}

// The array's record when the var is an array var read with one.
qwrMdaVarExtraInf* MdaOf(qwrDisk* disk, qwrVar* var) {
    if (!var || !disk->IsItMDAVar(qwrVarTypeByte(var))) return nullptr;
    return qwrVarMdaExtraInf(var);
}

// A value size an element var can be built with.
bool ValueSizeOk(uint32_t n) { return n != 0 && n <= QWR_MDA_INIT_VAL_BYTES; }

qwaxXTag FileMinXTag(qwrDisk* disk) {
    const qwrData20* d = Data20(disk);
    return d && d->min_xtag_ptr ? *d->min_xtag_ptr : qwaxXTag{0, 0};
}

}  // namespace

// ---- the reader -----------------------------------------------------------------------------------

qwaxRC qwrDisk::BCN_MDA_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker) {
    qwrVCDecodeState* st = GetVCDecodeState();
    const qwrIVCContainer* t = GetQwaxVCContainer();
    // The whole-file reader of older files reads without a node.
    if (!st || !t || !sbuf || !var) {
        VCD_INTERNAL();
        return -1;
    }
    // An array var without its extra information (a file whose type has no
    // array vars) cannot place its changes.
    if (!var->extra_inf) return Damaged("The mda var has no extra information in BCN_MDA_ReadVCOnDemand().\n");
    const uint32_t n = var->byte_count;
    if (!ValueSizeOk(n)) return Damaged("Value size error in BCN_MDA_ReadVCOnDemand().\n");
    qwrVCRecState* rec = qwrVCRecStateOf(this);
    if (!rec) return -3;
    if (rec->mda_value_size < n) {
        qwrFree(rec->mda_value);
        rec->mda_value = static_cast<unsigned char*>(qwrMalloc(n, "qwrDisk::BCN_MDA_ReadVCOnDemand"));
        rec->mda_value_size = rec->mda_value ? n : 0;
        if (!rec->mda_value) {
            VCD_REPORT_MEM("Out of memory in BCN_MDA_ReadVCOnDemand().\n");
            return -3;
        }
    }
    const uint8_t xt = node ? LOD_GetXTagType(node) : (Data20(this)->flush_hdr.max_xtag.H != 0 ? 1 : 0);
    // A run whose changes were handed out by an earlier read (of its node,
    // or of the whole file) is read through without handing them out again.
    uint32_t blk = 0, off = 0, file = 0;
    const bool placed = GetCursorBlkIdxBlkOff(sbuf, &blk, &off, &file) == 0;
    const auto key = std::make_tuple(static_cast<const qwrVar*>(var), uint64_t{file}, (uint64_t{blk} << 32) | off);
    const bool handedOut = placed && rec->mda_runs_read.count(key) != 0;
    const qwrData20* d = Data20(this);
    const unsigned row = d && d->fixed_hdr.beta_xtag_encode == 1 ? GetSessionIdxBySBuf(sbuf) : 0;
    const uint32_t hasSeq = GetSeqNumSize() == 4 ? 1 : 0;
    uint2 running = GetRunStartXTag(sbuf);
    if (xt != 1) running.H = 0;
    const uint32_t cap = node ? t->GetNodeVCCount(node) : UINT32_MAX;
    uint32_t read = 0;
    for (;;) {
        uint8_t h = 0;
        qwaxRC rc = ReadVCMaskFromSBuf(sbuf, &h);
        if (rc != 0) return rc;
        if (qwrVCIsRunEnd(h)) {
            if (placed && !handedOut) {
                try {
                    rec->mda_runs_read.insert(key);
                } catch (const std::bad_alloc&) {
                    return -3;
                }
            }
            marker = h;
            return 0;
        }
        uint2 delta{0, 0};
        rc = ReadDeltaXTag(sbuf, h, delta, row);
        if (rc != 0) return rc;
        CalcCurrXTagFromPrevXTagAndDeltaXTag(running, running, delta, xt);
        uint32_t seq = 0;
        rc = ReadSeqNumFromSBuf(sbuf, h, hasSeq, &seq);
        if (rc != 0) return rc;
        int address = 0;
        rc = ReadAddrFromSBuf(sbuf, h, address);
        if (rc == 0) rc = ReadValFromSBuf(sbuf, n, rec->mda_value);
        if (rc != 0) return rc;
        // More records than the node counts: damage.
        if (++read > cap) return Damaged("VC count error in BCN_MDA_ReadVCOnDemand().\n");
        if (handedOut) continue;
        qwaxXTag x{xt == 1 ? running.H : 0, running.L};
        // Every element too goes through the one-element call, so that the
        // embedded var gets the initial value first.
        rc = InsertVCToMdaVarByAddr(var, address, &x, seq, rec->mda_value);
        if (rc != 0) return rc;
    }
}

// ---- placing one change -----------------------------------------------------------------------------

qwaxRC qwrDisk::InsertVCToMdaVarByAddr(qwrVar* var, int address, qwaxXTag* xtag, unsigned seqNum,
                                       unsigned char* value) {
    if (!var || !xtag || !value) return -1;
    if ((is_qread_mode || is_qwaxdebug_mode) && !var->extra_inf) return 0;
    qwaxRC rc = PrepareValCreationForTheMdaVar(var);
    if (rc != 0) return rc;
    // Every element: a record's address keeps its sequence number, the
    // call's address stands for a change without one.
    if (address == kEveryElementCall || address == kEveryElementRecord)
        return InsertVCToAllAddrOfMdaVar(var, xtag, address == kEveryElementCall ? 0 : seqNum, value);
    qwrVar* elem = nullptr;
    rc = GetOrCreateDynamicVarByMdaAddr(var, address, elem);
    if (rc != 0) return rc;
    // An element made while the array's values had another size.
    if (elem->byte_count != var->byte_count) return Damaged("Value size error in InsertVCToMdaVarByAddr().\n");
    return InsertVCToMdaVarByDynamicVar(elem, xtag, seqNum, value);
}

qwaxRC qwrDisk::InsertVCToAllAddrOfMdaVar(qwrVar* var, qwaxXTag* xtag, unsigned seqNum, unsigned char* value) {
    qwrMdaVarExtraInf* mda = MdaOf(this, var);
    if (!mda || !xtag || !value) return -1;
    // Every element var is tried; the first failure is the result, so that a
    // change lost for one element does not pass for a loaded array.
    qwaxRC first = 0;
    auto one = [&](qwrVar* elem) {
        const qwaxRC rc = elem->byte_count == var->byte_count
                              ? InsertVCToMdaVarByDynamicVar(elem, xtag, seqNum, value)
                              : Damaged("Value size error in InsertVCToAllAddrOfMdaVar().\n");
        if (rc != 0 && first == 0) first = rc;
    };
    ForEachElem(mda->elem_var_hs, [&](qwrMdaAddrElem* e) { one(&e->var); });
    one(&mda->core);
    return first;
}

qwaxRC qwrDisk::InsertVCToMdaVarByDynamicVar(qwrVar* elem, qwaxXTag* xtag, unsigned seqNum, unsigned char* value) {
    if (!elem || !xtag || !value) return -1;
    qwaxRC rc = DynamicVC_GetReady(elem, 0, 0, 0, 0);
    if (rc == 0) rc = DynamicVC_InsertOneVC(xtag, nullptr, nullptr, seqNum, value, 0, 0, 0);
    if (rc == 0) rc = DynamicVC_Flush(0);
    return rc;
}

// ---- the array's tables and its embedded var -------------------------------------------------------

qwaxRC qwrDisk::PrepareValCreationForTheMdaVar(qwrVar* var) {
    qwrMdaVarExtraInf* mda = MdaOf(this, var);
    if (!mda) return Damaged("The var is not an mda var with extra information in PrepareValCreationForTheMdaVar().\n");
    if (!ValueSizeOk(var->byte_count)) return Damaged("Value size error in PrepareValCreationForTheMdaVar().\n");
    if (!mda->elem_var_hs && !InitMdaAddrElemHs(mda)) {
        sysWarn("Memory resources are exhausted for MDA addr hash.\n");
        sysWarn("%s", kMemAdvice);
        return -3;
    }
    if (InitMdaAddrElemPool() != 0) {
        sysWarn("Memory resources are exhausted for MDA addr pool.\n");
        sysWarn("%s", kMemAdvice);
        return -3;
    }
    // The embedded var holds its initial value already. (A container left
    // without value changes by an unload is filled again.)
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (t && t->GetVarHeadVCMemHdr(&mda->core)) return 0;
    if (InitMdaInitValBuf() != 0) return -3;
    mda->core.byte_count = var->byte_count;
    return InsertInitValToMdaVarByDynamicVar(var, &mda->core);
}

qwaxRC qwrDisk::InsertInitValToMdaVarByDynamicVar(qwrVar* var, qwrVar* elem) {
    qwrMdaVarExtraInf* mda = MdaOf(this, var);
    if (!mda || !elem) return -1;
    if (elem->byte_count != var->byte_count) return Damaged("Value size error in InsertInitValToMdaVarByDynamicVar().\n");
    unsigned char* full = MdaOneBitValToFullVal(var, mda->init_val_a_bit);
    if (!full) return -1;
    qwaxXTag min = FileMinXTag(this);
    return InsertVCToMdaVarByDynamicVar(elem, &min, 0, full);
}

unsigned char* qwrDisk::MdaOneBitValToFullVal(qwrVar* var, unsigned char* oneBit) {
    qwrVCRecState* rec = RecOf(this);
    if (!rec || !rec->mda_init_val || !var || !oneBit) {
        VCD_INTERNAL();
        return nullptr;
    }
    const uint32_t n = var->byte_count;
    const uint32_t e = var->inf & kEncodingMask;
    // The buffer holds one value of the largest size; a unit is at most 8
    // bytes and never wider than the initial value the file gave.
    const qwrMdaVarExtraInf* mda = MdaOf(this, var);
    const uint32_t given = mda && oneBit == mda->init_val_a_bit ? mda->init_val_size : 8;
    if (!ValueSizeOk(n) || e > 3 || (1u << e) > given) {
        Damaged("Value size or encoding error in MdaOneBitValToFullVal().\n");
        return nullptr;
    }
    unsigned char* out = rec->mda_init_val;
    const uint32_t unit = 1u << e;
    if (unit == 1) {
        std::memset(out, oneBit[0], n);
        return out;
    }
    uint32_t at = 0;
    for (; at + unit <= n; at += unit) std::memcpy(out + at, oneBit, unit);
    // A size that is no multiple of the unit: the rest is cleared.
    std::memset(out + at, 0, n - at);
    return out;
}

sysHashStruct* qwrDisk::InitMdaAddrElemHs(qwrMdaVarExtraInf* mda) {
    if (!mda) return nullptr;
    if (mda->elem_var_hs) return mda->elem_var_hs;
    qwrVCRecState* rec = qwrVCRecStateOf(this);
    if (!rec) return nullptr;
    sysHashStruct* hs = sysHashCreate(kElemBuckets, 0, ElemEqual, ElemHash, "qwrDisk::InitMdaAddrElemHs");
    if (!hs) return nullptr;
    // The close frees every table made, whatever became of its array.
    try {
        rec->mda_tables.push_back(hs);
    } catch (const std::bad_alloc&) {
        sysHashDestroy(hs);
        return nullptr;
    }
    mda->elem_var_hs = hs;
    return hs;
}

qwaxRC qwrDisk::InitMdaAddrElemPool() {
    qwrVCRecState* rec = qwrVCRecStateOf(this);
    if (!rec) return -3;
    if (!rec->mda_pool) rec->mda_pool = sysCreatePool("MdaAddrElemPool", static_cast<int>(sizeof(qwrMdaAddrElem)));
    return rec->mda_pool ? 0 : -3;
}

qwaxRC qwrDisk::InitMdaInitValBuf() {
    qwrVCRecState* rec = qwrVCRecStateOf(this);
    if (!rec) return -3;
    if (!rec->mda_init_val)
        rec->mda_init_val = static_cast<unsigned char*>(qwrMalloc(QWR_MDA_INIT_VAL_BYTES, "qwrDisk::InitMdaInitValBuf"));
    return rec->mda_init_val ? 0 : -3;
}

// ---- element vars ---------------------------------------------------------------------------------

qwaxRC qwrDisk::GetDynamicVarByMdaAddr(qwrVar* var, int address, qwrVar*& elem) {
    elem = nullptr;
    qwrMdaVarExtraInf* mda = MdaOf(this, var);
    if (!mda) return -1;
    if (!mda->elem_var_hs) return kNotMade;
    const ElemKey key{nullptr, var, address};
    auto* e = static_cast<qwrMdaAddrElem*>(sysHashFind(mda->elem_var_hs, &key));
    if (!e) return kNotMade;
    elem = &e->var;
    return 0;
}

qwaxRC qwrDisk::GetOrCreateDynamicVarByMdaAddr(qwrVar* var, int address, qwrVar*& elem) {
    const qwaxRC rc = GetDynamicVarByMdaAddr(var, address, elem);
    return rc == kNotMade ? CreateDynamicVarByMdaAddrAfterProbe(var, address, elem) : rc;
}

qwaxRC qwrDisk::CreateDynamicVarByMdaAddrAfterProbe(qwrVar* var, int address, qwrVar*& elem) {
    elem = nullptr;
    qwrMdaVarExtraInf* mda = MdaOf(this, var);
    if (!mda) return Damaged("The var is not an mda var with extra information in CreateDynamicVarByMdaAddrAfterProbe().\n");
    qwaxRC rc = PrepareValCreationForTheMdaVar(var);
    if (rc != 0) return rc;
    qwrVCRecState* rec = RecOf(this);
    sysHashStruct* hs = mda->elem_var_hs;
    const ElemKey key{nullptr, var, address};
    if (auto* found = static_cast<qwrMdaAddrElem*>(sysHashLookup(hs, &key))) {
        elem = &found->var;
        return 0;
    }
    auto* e = static_cast<qwrMdaAddrElem*>(sysGetPool(rec->mda_pool));
    if (!e) return -3;
    e->link = nullptr;
    e->array = var;
    e->address = address;
    std::memset(&e->var, 0, sizeof e->var);
    e->var.byte_count = var->byte_count;
    sysHashInsert(hs, e);
    // The element starts with what the embedded var holds: the initial
    // value, then every change made to all elements so far.
    rc = CopyMdaEmbeddedVC(&mda->core, &e->var);
    if (rc != 0) {
        sysHashRemove(hs, &key);
        (void)UnloadIncoreVarVCList(&e->var);
        sysPutPool(rec->mda_pool, e);
        return rc;
    }
    elem = &e->var;
    return 0;
}

qwaxRC qwrDisk::CopyMdaEmbeddedVC(qwrVar* from, qwrVar* to) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVCMemAccess* access = GetVCMemAccess();
    if (!t || !access || !from || !to || from->byte_count != to->byte_count) return -1;
    qwaxRC rc = DynamicVC_GetReady(to, 0, 0, 0, 0);
    if (rc != 0) return rc;
    const qwrVCVar vv = qwrVCVarOf(from);
    for (qwrVCMemHdr* b = t->GetVarHeadVCMemHdr(from); b; b = t->GetNextVCMemHdrRaw(b)) {
        const uint32_t first = qwrVCMemHdr::GetFirstRealIdx(b);
        const uint32_t last = first + qwrVCMemHdr::GetRealCount(b);
        for (uint32_t i = first; i < last; ++i) {
            uint2 x{0, 0};
            unsigned char* v = nullptr;
            unsigned seq = 0;
            rc = access->GetXTagValSeqNumByVCMemIdx(&vv, &x, &v, &seq, b, i);
            if (rc == 0 && !v) rc = -1;
            const qwaxXTag xt{x.H, x.L};
            if (rc == 0) rc = DynamicVC_InsertOneVC(&xt, nullptr, nullptr, seq, v, 0, 0, 0);
            if (rc != 0) return rc;
        }
    }
    return DynamicVC_Flush(0);
}

// ---- the addresses that have element vars ----------------------------------------------------------

qwaxRC qwrDisk::GetEffectiveMdaAddrArray(qwrVar* var, unsigned known, unsigned& count, int*& addresses) {
    if (!var) return -1;
    qwrMdaVarExtraInf* mda = MdaOf(this, var);
    if (!mda || !mda->elem_var_hs) return -1;
    const unsigned n = static_cast<unsigned>(sysHashCount(mda->elem_var_hs));
    if (n == known) {
        count = known;
        return kNothingNew;
    }
    qwrVCRecState* rec = RecOf(this);
    if (!rec || !rec->mda_pool) return -1;
    if (rec->mda_addr_cap < n) {
        qwrFree(rec->mda_addrs);
        rec->mda_addrs = static_cast<int*>(qwrCalloc(n, sizeof(int), "qwrDisk::GetEffectiveMdaAddrArray"));
        rec->mda_addr_cap = rec->mda_addrs ? n : 0;
        if (!rec->mda_addrs) {
            sysWarn("Memory resources are exhausted for MDA addr array.\n");
            sysWarn("%s", kMemAdvice);
            return -1;
        }
    }
    unsigned i = 0;
    ForEachElem(mda->elem_var_hs, [&](qwrMdaAddrElem* e) {
        if (i < n) rec->mda_addrs[i++] = e->address;
    });
    count = i;
    addresses = rec->mda_addrs;
    return 0;
}

// ---- unloading and the close ------------------------------------------------------------------------

void qwrDisk::UnloadMdaElemVars(qwrVar* var) {
    qwrMdaVarExtraInf* mda = MdaOf(this, var);
    if (!mda) return;
    qwrVCRecState* rec = RecOf(this);
    if (sysHashStruct* hs = mda->elem_var_hs) {
        if (rec && rec->mda_pool) {
            // An element var still walked by a handle stays where it is (its
            // entry is not used again before the close).
            std::vector<qwrMdaAddrElem*> unloaded;
            ForEachElem(hs, [&](qwrMdaAddrElem* e) {
                if (UnloadIncoreVarVCList(&e->var) == 0 && e->var.ref_count == 0) unloaded.push_back(e);
            });
            for (qwrMdaAddrElem* e : unloaded) sysPutPool(rec->mda_pool, e);
        }
        if (rec) rec->mda_tables.erase(std::remove(rec->mda_tables.begin(), rec->mda_tables.end(), hs),
                                       rec->mda_tables.end());
        sysHashDestroy(hs);
        mda->elem_var_hs = nullptr;
    }
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (t && t->GetVarHeadVCMemHdr(&mda->core)) (void)UnloadIncoreVarVCList(&mda->core);
    // The array's runs are handed out again by the next load.
    if (rec) {
        const auto from =
            rec->mda_runs_read.lower_bound(std::make_tuple(static_cast<const qwrVar*>(var), uint64_t{0}, uint64_t{0}));
        auto to = from;
        while (to != rec->mda_runs_read.end() && std::get<0>(*to) == var) ++to;
        rec->mda_runs_read.erase(from, to);
    }
}

void qwrMdaStateFree(qwrVCRecState* rec) {
    if (!rec) return;
    for (sysHashStruct* hs : rec->mda_tables) sysHashDestroy(hs);
    rec->mda_tables.clear();
    if (rec->mda_pool) sysDestroyPool(rec->mda_pool);
    rec->mda_pool = nullptr;
    qwrFree(rec->mda_init_val);
    rec->mda_init_val = nullptr;
    qwrFree(rec->mda_value);
    rec->mda_value = nullptr;
    rec->mda_value_size = 0;
    qwrFree(rec->mda_addrs);
    rec->mda_addrs = nullptr;
    rec->mda_addr_cap = 0;
    rec->mda_runs_read.clear();
}

void qwrDisk::CleanUpMDA() { qwrMdaStateFree(RecOf(this)); }
