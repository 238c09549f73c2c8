// What signal loading asks of the file: sessions, offset width, the view
// window's block range and the purge of every loaded value change.
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/qwrVar.h"
#include "sys/memory.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_mem.h"

bool qwrDisk::qwrHasAnySession() {
    if (data20 == nullptr) return false;
    if (GetSessionCount() != 0) return true;
    for (unsigned i = 1; i <= data20->vc_qwax_count; ++i)
        if (GetCoreSessionList(i) != nullptr) return true;
    return false;
}

bool qwrDisk::LoadUses64BitOffsets() {
    return data20 != nullptr && (data20->flush_hdr.vc_chain_is_8b != 0 || data20->flush_hdr.vc_log_uoff_is_8b != 0);
}

bool qwrDisk::IsLoadFileOverwritten() { return data20 != nullptr && data20->validity == QWR_D20_OVERWRITTEN; }

bool qwrDisk::IsViewWindowOn() { return data20 != nullptr && data20->vw_set != 0; }

void qwrDisk::GetViewWindowBlkRange(uint32_t& first, uint32_t& last) {
    first = 0;
    last = 0xFFFFFFFFu;
    if (!IsViewWindowOn()) return;
    first = data20->vw_first_blk;
    last = data20->vw_last_blk;
}

void qwrDisk::GetViewWindowBlkRange(unsigned file, uint32_t& first, uint32_t& last) {
    GetViewWindowBlkRange(first, last);
    if (file == 0 || !IsViewWindowOn() || data20->vc_qwax == nullptr || file > data20->vc_qwax_count) return;
    first = data20->vc_qwax[file - 1].vw_first_blk;
    last = data20->vc_qwax[file - 1].vw_last_blk;
}

void qwrDisk::GetSessionRangeChainBlks(unsigned file, uint32_t& first, uint32_t& last) {
    first = last = 0;
    if (data20 == nullptr) return;
    if (file == 0) {
        first = data20->sr_first_chain_blk;
        last = data20->sr_last_chain_blk;
    } else if (data20->vc_qwax != nullptr && file <= data20->vc_qwax_count) {
        first = data20->vc_qwax[file - 1].sr_first_chain_blk;
        last = data20->vc_qwax[file - 1].sr_last_chain_blk;
    }
}

qwaxRC qwrDisk::PurgeSignalRegions() {
    if (data20 == nullptr) return -1;
    // Every var gives its blocks and container back first, so that nothing
    // points into the value-change region emptied below (its memory is kept
    // for the next load).
    // A container an unload keeps (its navigation database kept for the
    // next load) lives in that region too, with blocks its nodes keep:
    // it goes as well, and the next load reads the database again.
    data20->var_manager.ForEachVar(
        [](qwrVar* var, qwrDisk* disk) {
            const uint32_t users = var->ref_count;
            var->ref_count = 0;
            (void)disk->UnloadIncoreVarVCList(var);
            var->ref_count = users;
            var->inf &= ~(QWR_VAR_INF_LOADED | QWR_VAR_INF_LOADED_BY_SESSION);
            if (var->vc_container != nullptr) {
                if (const qwrIVCContainer* t = disk->GetQwaxVCContainer())
                    t->DestroyVCCtnr(static_cast<qwrVCCtnr*>(var->vc_container));
                var->vc_container = nullptr;
            }
        },
        this);
    data20->svc.nav_db_loaded_once = 0;
    // The dynamic region stays: the vars' unpack buffers and their records,
    // and the value changes of the vars the reader made, live there and are
    // pointed to from what outlives the purge.
    if (qwrVCRegions* r = GetVCRegions()) r->Reset(QWR_VM_VALUE_CHANGE);
    return PurgeIncoreVarVCList();
}

uint32_t qwrDisk::VarLastLoadedBlkIdx(qwrVar* var) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    const qwrVCMemHdr* tail = (t != nullptr && var != nullptr) ? t->GetVarTailVCMemHdr(var) : nullptr;
    return tail != nullptr ? tail->blk_idx : 0;
}

unsigned qwrDisk::LoadedVCCount(qwrVar* var) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (t == nullptr || var == nullptr) return 0;
    uint64_t sum = 0;
    const qwrVCMemHdr* tail = t->GetVarTailVCMemHdr(var);
    for (qwrVCMemHdr* b = t->GetVarHeadVCMemHdr(var); b != nullptr; b = t->GetNextVCMemHdr(b)) {
        sum += qwrVCMemHdr::GetRealCount(b);
        if (b == tail) break;
    }
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(sum);
}

qwaxRC qwrDisk::FreeReaderMadeVC(qwrVar* var) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (t == nullptr || var == nullptr) return -1;
    // Blocks and containers come from the file's value-change regions: they
    // go back there, never to the plain allocator.
    qwrVCRegions* regions = GetVCRegions();
    qwrVCMemHdr* head = t->GetVarHeadVCMemHdr(var);
    const qwrVCMemHdr* tail = t->GetVarTailVCMemHdr(var);
    for (qwrVCMemHdr* b = head; b != nullptr;) {
        qwrVCMemHdr* next = b == tail ? nullptr : t->GetNextVCMemHdr(b);
        qwrVCMemFreeRun(regions, b);
        b = next;
    }
    if (t->VarHasVCCtnr(var)) t->DestroyVCCtnr(static_cast<qwrVCCtnr*>(var->vc_container));
    var->vc_container = nullptr;
    t->SetVarHeadVCMemHdr(var, nullptr);
    t->SetVarTailVCMemHdr(var, nullptr);
    var->inf &= ~(QWR_VAR_INF_LOADED | QWR_VAR_INF_LOADED_BY_SESSION);
    return 0;
}

bool qwrDisk::EnsureValueChangeRegion() {
    qwrVCRegions* r = GetVCRegions();
    return r != nullptr && r->InitVm(QWR_VM_VALUE_CHANGE) != nullptr;
}

void qwrDisk::CloseOnTheFlyRegion() {
    if (qwrVCRegions* r = GetVCRegions()) r->Close(QWR_VM_ON_THE_FLY);
}
