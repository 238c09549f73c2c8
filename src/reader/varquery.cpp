// Var-level queries: computed and middle vars, value changes on disk, thru
// types of the file, and how decompressed bus values are buffered.
#include <new>

#include "file/qwrData.h"
#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "reader/vrtlcombine.h"
#include "sys/messages.h"
#include "tree/extrainf.h"
#include "file/qwrVar.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_mem.h"

namespace {

constexpr uint8_t kMiddleBit = 0x40;
constexpr uint8_t kComputedBit = 0x80;

bool Vrtl(const qwrRealObject* o) { return o->vrtl_flag == 1; }

// The var of a 2.x (or virtual) object, or null.
qwrVar* VarOf(qwrRealObject* o, int idcode) {
    if (!Vrtl(o) && o->Gen() != qwrFileGen::V2x) return nullptr;
    return o->GetVarPtrByVarIdcode(idcode);
}

// A 1.x var has value changes in the file when its record names a first
// block (or its sync-var chain does). An idcode that no tree read so far
// owns is simply not there: the record look-up would take it for a broken
// idcode mapping and mark the whole file invalid.
bool V1xVarHasVCOnDisk(qwrRealObject* o, int idcode) {
    const uint32_t id = static_cast<uint32_t>(idcode);
    bool owned = false;
    for (const qwriTreeRec* t = o->GetTreeHead(); t != nullptr && !owned; t = t->next)
        owned = t->vars != nullptr && id >= t->first_id && id <= t->last_id;
    if (!owned) return false;
    return o->VarHadValueOnDisk(o->LocateVarId_ByVarIdcode(idcode)) != 0;
}

}  // namespace

char qwrRealObject::qwrIsComputedVar(int idcode) {
    qwrVar* v = VarOf(this, idcode);
    return v != nullptr && (qwrVarTypeByte(v) & kComputedBit) != 0 ? 1 : 0;
}

char qwrRealObject::qwrIsMiddleVar(int idcode) {
    qwrVar* v = VarOf(this, idcode);
    return v != nullptr && (qwrVarTypeByte(v) & kMiddleBit) != 0 ? 1 : 0;
}

char qwrRealObject::qwrIsMiddleOrComputedVar(int idcode) {
    qwrVar* v = VarOf(this, idcode);
    return v != nullptr && (qwrVarTypeByte(v) & (kMiddleBit | kComputedBit)) != 0 ? 1 : 0;
}

char qwrRealObject::qwrHasBeenComputed(int idcode) {
    if (!Vrtl(this) && Gen() == qwrFileGen::V1x) {
        sysWarn("QWAX v1.x does not have computed vc.\n");
        sysWarn("Don't call qwrHasComputed if QWAX is in v1.x format.\n");
        return 0;
    }
    qwrVar* v = VarOf(this, idcode);
    if (v == nullptr) {
        sysWarn("qwrHasComputed(): failed to locate incore var by var idcode.\n");
        return 0;
    }
    if ((qwrVarTypeByte(v) & (kMiddleBit | kComputedBit)) == 0) {
        sysWarn("Signal with var idcode %lld is not of middle or computed type.\n", static_cast<long long>(idcode));
        return 0;
    }
    return v->head_vc_mem_list != nullptr ? 1 : 0;
}

char qwrRealObject::qwrDoesVarHaveVCOnDisk(int idcode) {
    if (idcode < 0) return 0;
    if (Vrtl(this)) {
        switch (vrtl_file_type) {
            case 1:
                return vrtlcombine::Any(this, [idcode](qwrRealObject* s) { return s->qwrDoesVarHaveVCOnDisk(idcode) != 0; });
            case 2: {
                int real = 0;
                qwrRealObject* src = GetRealObjAndVarIdcodeByVirtualVarIdcode(idcode, real);
                return src != nullptr ? src->qwrDoesVarHaveVCOnDisk(real) : 0;
            }
            default:
                // The stitch table of joined idcodes belongs to the virtual-file
                // code, which this reader does not keep: nothing is found.
                return 0;
        }
    }
    if (Gen() == qwrFileGen::V1x) return V1xVarHasVCOnDisk(this, idcode) ? 1 : 0;
    if (Gen() != qwrFileGen::V2x || data20 == nullptr) return 0;
    {
        // The holders learn from the start-chain log whether their var has
        // value changes in the file.
        qwrSyncControlGuard lock(this);
        if (ReadMaxStartVCChainLogUOff() != 0) return 0;
    }
    const qwrVarHolder* holder = qwrDisk::GetVarHolderPtrByVarIdcode(idcode);
    if (holder == nullptr) return 0;
    return data20->var_manager.HolderHasVCOnDisk(holder) || DoesRereadVarHasVCOnDisk(idcode) ? 1 : 0;
}

void qwrRealObject::qwrConvertVarName(char, char) {}

// ---- equivalent vars ---------------------------------------------------------------------------

// One var shares the loaded value changes of another: the sharer's first and
// last blocks become the source's. The source owns the blocks (its record
// holds its own idcode as its equivalent, so a second call on the pair finds
// both set); unloading a sharer only lets go of them, unloading the source
// first lets its sharers go (see qwrDisk::UnloadIncoreVarVCList).
qwaxRC qwrRealObject::qwrSetEquivalentSignals(int idcode1, int idcode2) {
    qwrVar* v1 = VarOf(this, idcode1);
    if (v1 == nullptr) {
        sysWarn("qwrSetEquivalentSignals: idcode1 is invalid.\n");
        return -1;
    }
    qwrVar* v2 = VarOf(this, idcode2);
    if (v2 == nullptr) {
        sysWarn("qwrSetEquivalentSignals: idcode2 is invalid.\n");
        return -1;
    }
    qwrVar* source = v2;
    qwrVar* sharer = v1;
    const char* which = "qwrSetEquivalentSignals: idcode2 is the source,\n";
    if (v1->equiv_idcode != 0) {
        if (v2->equiv_idcode != 0) {
            sysWarn("qwrSetEquivalentSignals: both signals have been set.\n");
            return -1;
        }
        source = v1;
        sharer = v2;
        which = "qwrSetEquivalentSignals: idcode1 is the source,\n";
    }
    const qwrIVCContainer* table = GetQwaxVCContainer();
    qwrVCMemHdr* head = table != nullptr ? table->GetVarHeadVCMemHdr(source) : nullptr;
    if (head == nullptr || source == sharer) {
        sysWarn(which);
        sysWarn("but the appliation has not loaded or computed its value changes.\n");
        return -1;
    }
    // The blocks are laid out by the value size and encoding of their var: a
    // var of another layout (or whose record the hierarchy has not filled
    // yet) would read them past their values.
    if (sharer->fill_state[0] != 1 || sharer->byte_count != source->byte_count ||
        (sharer->inf & QWR_VAR_INF_BYTES_PER_BIT) != (source->inf & QWR_VAR_INF_BYTES_PER_BIT) ||
        ((sharer->inf ^ source->inf) & QWR_VAR_INF_PACKED) != 0) {
        sysWarn("qwrSetEquivalentSignals: the two signals keep their values in different layouts.\n");
        return -1;
    }
    // What the sharer had loaded of its own goes first, or it would be lost.
    if (sharer->ref_count != 0) return 33;
    if (const qwaxRC rc = qwrDisk::UnloadIncoreVarVCList(sharer); rc != 0) return rc;
    try {
        data20->equiv_sharers[source->idcode].push_back(sharer->idcode);
    } catch (const std::bad_alloc&) {
        sysWarn("Memory exhausted.\n");
        return -3;
    }
    source->equiv_idcode = source->idcode;
    sharer->equiv_idcode = source->idcode;
    table->SetVarHeadVCMemHdr(sharer, head);
    table->SetVarTailVCMemHdr(sharer, table->GetVarTailVCMemHdr(source));
    sharer->inf |= source->inf & (QWR_VAR_INF_LOADED | QWR_VAR_INF_LOADED_BY_SESSION);
    return 0;
}


char qwrRealObject::qwrHasThruType() {
    if (Vrtl(this)) return vrtlcombine::Any(this, [](qwrRealObject* s) { return s->qwrHasThruType() != 0; });
    if (Gen() != qwrFileGen::V2x || data20 == nullptr) return 0;
    const qwrData20* d = data20;
    if (d->fixed_hdr.checkpoint < 67 || d->fixed_hdr.has_extend_close == 0 || d->fixed_hdr.hdr_blk_count == 0) return 0;
    return d->extend_close_hdr.qwax_thru_net_ie == 1 ? 1 : 0;
}

qwaxRC qwrRealObject::qwrSetDecompressNewBufUsingMallocFlag(char flag) {
    if (Vrtl(this)) {
        for (uint16_t i = 0; sources != nullptr && i < src_count; ++i)
            if (sources[i] == nullptr || sources[i]->Gen() != qwrFileGen::V2x) return -1;
        for (uint16_t i = 0; sources != nullptr && i < src_count; ++i)
            if (const qwaxRC rc = sources[i]->qwrSetDecompressNewBufUsingMallocFlag(flag); rc != 0) return rc;
        return 0;
    }
    if (Gen() != qwrFileGen::V2x) return -1;
    qwrVCMemAccess* access = GetVCMemAccess();
    if (access == nullptr) return -1;
    access->qwrSetDecompressNewBufUsingMallocFlag(flag);
    return 0;
}

void qwrRealObject::qwrSetDecompressBusToNewBuf(char on) {
    if (Vrtl(this))
        for (uint16_t i = 0; sources != nullptr && i < src_count; ++i)
            if (sources[i] != nullptr) sources[i]->qwrSetDecompressBusToNewBuf(on);
    if (Gen() != qwrFileGen::V2x) return;
    if (qwrVCMemAccess* access = GetVCMemAccess()) access->SetDecompressBusToNewBuf(on);
}

// The statistics of the file's value-change regions added up: -1 without
// per-file data or when a region keeps none.
qwaxRC qwrRealObject::qwrGetMemoryUsageOfQWAXReaderVm(_vmstat_s* stat) {
    if (stat != nullptr) *stat = _vmstat_s{};
    if (data20 == nullptr) return -1;
    qwaxRC rc = 0;
    if (const qwrVCRegions* r = GetVCRegions()) {
        for (unsigned i = 0; i < QWR_VM_SLOTS; ++i) {
            if (r->Get(i) == nullptr) continue;
            _vmstat_s one{};
            if (stat == nullptr || sysVmStat(r->Get(i), &one) != 0) {
                rc = -1;
                continue;
            }
            stat->n_busy += one.n_busy;
            stat->n_free += one.n_free;
            stat->s_busy += one.s_busy;
            stat->s_free += one.s_free;
            stat->m_busy += one.m_busy;
            stat->m_free += one.m_free;
            stat->n_seg += one.n_seg;
            stat->extent += one.extent;
        }
    }
    return rc;
}

qwaxRC qwrRealObject::qwrGetDecompressNewBufUsingMallocFlag(char& flag) {
    if (Vrtl(this)) {
        flag = 0;
        bool have = false;
        for (uint16_t i = 0; sources != nullptr && i < src_count; ++i) {
            if (sources[i] == nullptr) continue;
            char f = 0;
            if (sources[i]->qwrGetDecompressNewBufUsingMallocFlag(f) != 0) return -1;
            if (have && f != flag) return -1;
            flag = f;
            have = true;
        }
        return 0;
    }
    if (Gen() != qwrFileGen::V2x) return -1;
    qwrVCMemAccess* access = GetVCMemAccess();
    if (access == nullptr) return -1;
    flag = access->qwrGetDecompressNewBufUsingMallocFlag();
    return 0;
}

qwaxRC qwrRealObject::qwrGetMdaAddrSpace(int idcode, int& space) {
    return qwrDisk::GetMdaAddrSpaceByVarIdcode(idcode, space);
}

// ---- element vars of multi-dimensional arrays ---------------------------------------------------

qwaxRC qwrRealObject::qwrGetDynamicVarByMdaAddr(int idcode, int address, qwrVar*& member) {
    member = nullptr;
    if (data20 == nullptr || data20->version < 23 || idcode <= 0) return -1;
    qwrVar* var = VarOf(this, idcode);
    if (var == nullptr) return -1;
    const qwaxRC rc = qwrDisk::GetDynamicVarByMdaAddr(var, address, member);
    if (rc != 112 || data20->svc.effective_mda_addr_only) return rc;
    // No element var of its own yet: the array's default element, the var
    // its record embeds.
    qwrMdaVarExtraInf* mda = qwrVarMdaExtraInf(var);
    if (mda == nullptr) return -1;
    member = &mda->core;
    return 0;
}

void qwrRealObject::qwrSetEffectiveMdaAddrOnly(char flag) {
    if (Vrtl(this) || Gen() == qwrFileGen::V2x) qwrDisk::SetEffectiveMdaAddrOnly(flag);
}

qwaxRC qwrRealObject::qwrGetEffectiveMdaAddrArray(qwrVar* var, unsigned int n, unsigned int& count, int*& addresses) {
    if (!Vrtl(this) && Gen() != qwrFileGen::V2x) return -1;
    return qwrDisk::GetEffectiveMdaAddrArray(var, n, count, addresses);
}

qwaxRC qwrRealObject::qwrGetEffectiveMdaAddrArray(int idcode, unsigned int n, unsigned int& count, int*& addresses) {
    qwrVar* var = VarOf(this, idcode);
    if (var == nullptr) return -1;
    return qwrGetEffectiveMdaAddrArray(var, n, count, addresses);
}

// ---- clocks -----------------------------------------------------------------------------------

char qwrRealObject::qwrIsClockVar(int idcode, qwrClockInfo& info) {
    if (!Vrtl(this) && Gen() == qwrFileGen::V1x) {
        sysWarn("qwrIsClockVar does not work for QWAX v1.x.\n");
        return static_cast<char>(255);
    }
    qwrVar* v = VarOf(this, idcode);
    if (v == nullptr) {
        sysWarn("qwrIsClockVar: idcode is invalid.\n");
        return 0;
    }
    // One bit of one byte per bit.
    if (v->byte_count != 1 || (v->inf & QWR_VAR_INF_BYTES_PER_BIT) != 0) return 0;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVCMemHdr* b = t != nullptr ? t->GetVarHeadVCMemHdr(v) : nullptr;
    if (b == nullptr) {
        sysWarn("qwrIsClockVar(idcode is %lld): No value change or Not read yet.\n", static_cast<long long>(idcode));
        return 0;
    }
    const qwrVCMemHdr* tail = t->GetVarTailVCMemHdr(v);
    auto next = [&](qwrVCMemHdr* blk) { return blk == tail ? nullptr : t->GetNextVCMemHdr(blk); };
    // A first block of a single value change (the value before the clock
    // starts) is passed over.
    if (qwrVCMemHdr::GetRealCount(b) == 1 && (b = next(b)) == nullptr) return 0;
    if (b->pattern_style != QWR_PAT_CLOCK) return 0;
    const unsigned char* data = qwrVCMemData(b);
    info.first_xtag_h = qwrVCLoad32(data);
    info.first_xtag_l = qwrVCLoad32(data + 4);
    info.step = qwrVCLoad32(data + 8);
    info.first_val = b->first_val;
    info.second_val = b->second_val;
    info.count = qwrVCMemHdr::GetRealCount(b);
    for (b = next(b); b != nullptr; b = next(b)) {
        if (b->pattern_style != QWR_PAT_CLOCK || qwrVCLoad32(qwrVCMemData(b) + 8) != info.step) {
            // Something else follows the clock: no clock after all.
            info = qwrClockInfo{};
            return 0;
        }
        info.count += qwrVCMemHdr::GetRealCount(b);
    }
    return 1;
}
