// Var-level queries: computed and middle vars, value changes on disk, thru
// types of the file, and how decompressed bus values are buffered.
#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "reader/vrtlcombine.h"
#include "sys/messages.h"
#include "file/qwrVar.h"
#include "vcmem/vc_access.h"

namespace {

constexpr uint8_t kMiddleBit = 0x40;
constexpr uint8_t kComputedBit = 0x80;

bool Vrtl(const qwrRealObject* o) { return o->vrtl_flag == 1; }

// The var of a 2.x (or virtual) object, or null.
qwrVar* VarOf(qwrRealObject* o, int idcode) {
    if (!Vrtl(o) && o->Gen() != qwrFileGen::V2x) return nullptr;
    return o->GetVarPtrByVarIdcode(idcode);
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
    if (Gen() != qwrFileGen::V2x || data20 == nullptr) return 0;
    {
        // The holders learn from the start-chain log whether their var has
        // value changes in the file.
        qwrSyncControlGuard lock(this);
        if (ReadMaxStartVCChainLogUOff() != 0) return 0;
    }
    const qwrVarHolder* holder = qwrDisk::GetVarHolderPtrByVarIdcode(idcode);
    if (holder == nullptr) return 0;
    return data20->var_manager.HolderHasVCOnDisk(holder) ? 1 : 0;
}

void qwrRealObject::qwrConvertVarName(char, char) {}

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
