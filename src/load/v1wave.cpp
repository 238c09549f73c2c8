// The signal list of a 1.x reader object: one wave object (a decompressed-var
// record) per listed var, the read passes that fill the listed vars' in-core
// records from the temporary file of a live file and from the value-change
// blocks, the block-bucket order of the read (newest block first), the
// "interactive" twins of the same operations, the analog minimum and maximum
// of real signals and two memory estimates.
//
// A var is read once per refresh generation (the low byte of its flag word);
// a var of a finished file is marked complete and never read again. A pass
// that meets damage answers 0 and marks nothing complete; a record that the
// store could not allocate fails the pass as well (with -3).
#include <cstring>

#include "decode/vc_decode.h"
#include "file/qwrData.h"
#include "file/qwrVar.h"
#include "load/qwrRealObject.h"
#include "load/v1mem.h"
#include "qwrMinMaxAnalogVal.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/pool.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_mem.h"
#include "vcmem/vc_var_access.h"

using namespace qwrv1;

namespace {

constexpr int kLockToken = 0x7FFFFFFF;

class Lock1x {
public:
    explicit Lock1x(qwrDisk* d) : d_(d) { d_->LockForSync(&token_); }
    ~Lock1x() { d_->UnlockForSync(token_); }
    Lock1x(const Lock1x&) = delete;
    Lock1x& operator=(const Lock1x&) = delete;

private:
    qwrDisk* d_;
    int token_ = kLockToken;
};

bool Due(const qwrData& d, const qwrVarRec* v, bool wave) {
    return (v->inf & 0xFFu) != d.refresh_count && !(wave && (v->inf & QWR_VARREC_COMPLETE));
}

void MarkRead(const qwrData& d, qwrVarRec* v) { v->inf = (v->inf & ~0xFFu) | d.refresh_count; }

// Every var record of every tree.
template <typename Fn>
void ForEachVarRec(qwrData* d, Fn fn) {
    if (!d) return;
    for (qwriTreeRec* t = d->tree_head; t != nullptr; t = t->next)
        for (uint32_t i = 0; t->vars != nullptr && i < t->n; ++i) fn(t, i, &t->vars[i]);
}

// Empties every block bucket (a pass that stopped early leaves none behind).
void ClearBuckets(qwrData& d) {
    if (d.dcmp_var_blk_bkt_arr)
        for (uint32_t i = 0; i < d.bkt_cap; ++i) d.dcmp_var_blk_bkt_arr[i] = nullptr;
}

}  // namespace

// ---- adding and resetting ----------------------------------------------------------------------------

namespace {

// mode: 0 wave, 1 interactive.
char AddObj(qwrRealObject* o, qwrVarRec* var, qwrMinMaxAnalogValRec* minmax, bool inter) {
    qwrObjData* od = o->obj_data;
    if (!od || !var) return 0;
    qwrDCmpVarRec key{};
    key.var = var;
    if (sysHashLookup(&od->wave_tbl, &key) != nullptr) return 1;
    auto* w = static_cast<qwrDCmpVarRec*>(sysGetPool(od->obj_pool));
    if (!w) {
        // Both forms fail the call; nothing ends the process.
        sysWarn(inter ? "Failed in sysGetPool().\n" : "addWaveObj(): Memory resources are exhausted.\n");
        return 0;
    }
    *w = qwrDCmpVarRec{};
    w->var = var;
    w->minmax = minmax;
    w->blk_off = 0xFFFFFFFFu;
    sysHashInsert(&od->wave_tbl, w);
    return 1;
}

char ResetObj(qwrRealObject* o) {
    qwrObjData* od = o->obj_data;
    if (!od || od->wave_tbl.count == 0) return 0;
    if (o->data) ClearBuckets(*o->data);
    for (int b = 0; b < od->wave_tbl.nBuckets; ++b) {
        for (auto* w = static_cast<qwrDCmpVarRec*>(od->wave_tbl.buckets[b]); w != nullptr;) {
            qwrDCmpVarRec* next = w->table_link;
            sysPutPool(od->obj_pool, w);
            w = next;
        }
        od->wave_tbl.buckets[b] = nullptr;
    }
    od->wave_tbl.count = 0;
    od->wave_tbl.slot = 0;
    return 1;
}

}  // namespace

char qwrRealObject::addWaveObj(qwrVarRec* var, qwrMinMaxAnalogValRec* minmax) { return AddObj(this, var, minmax, false); }
char qwrRealObject::addInterObj(qwrVarRec* var, qwrMinMaxAnalogValRec* minmax) { return AddObj(this, var, minmax, true); }
char qwrRealObject::resetWaveObj() { return ResetObj(this); }

char qwrRealObject::resetInterObj() {
    const char rc = ResetObj(this);
    qwrObjData* od = obj_data;
    // The records go with the region, unless handles still stand on them.
    if (od && od->vc_region && od->live_handles == 0) {
        sysVmClose(od->vc_region);
        od->vc_region = nullptr;
        od->free_assoc = nullptr;
        ForEachVarRec(data, [](qwriTreeRec*, uint32_t, qwrVarRec* v) {
            v->assoc_head = 0;
            v->inf &= ~(0xFFu | QWR_VARREC_COMPLETE | QWR_VARREC_PATTERN_STOPPED | QWR_VARREC_OUT_OF_WINDOW);
        });
    }
    return rc;
}

// A 1.x var lets go of its in-core records (their memory stays in the
// region) unless handles stand on them: 0, or 33 when it keeps them. Its
// read generation goes with them, so that the next load reads it again.
qwaxRC qwrRealObject::qwax1xUnloadIncoreVarVCList(qwrVarRec* var) {
    if (var == nullptr) return -1;
    if (static_cast<uint32_t>(var->load_word) != 0) return 33;
    var->assoc_head = 0;
    var->inf &= ~(0xFFu | QWR_VARREC_COMPLETE | QWR_VARREC_PATTERN_STOPPED | QWR_VARREC_OUT_OF_WINDOW);
    return 0;
}

char qwrRealObject::OldQwax_IsInSignalList(int idcode) {
    if (!obj_data) return 0;
    const qwrVarRec* v = FindVar(data, idcode);
    return v && FindWave(&obj_data->wave_tbl, v) ? 1 : 0;
}

// ---- read passes ---------------------------------------------------------------------------------------

namespace {

struct Pass {
    qwrRealObject* o;
    bool wave;             // wave objects (else interactive)
    const char* invalid;   // the message of a reader found invalid
    bool ok = true;

    // After each read: damage or a reader found invalid ends the pass.
    bool Check(qwaxRC rc) {
        qwrData& d = *o->data;
        if (!d.Valid()) {
            sysWarn("%s", invalid);
            ok = false;
        } else if (rc < 0 || o->obj_data->store_rc != 0) {
            ok = false;
        }
        if (!ok && o->obj_data->store_rc == 0) o->obj_data->store_rc = rc == -3 ? -3 : -1;
        return ok;
    }
};

// Steps 1 and 2 of both passes: the stop records and the temporary file.
bool Prepare(Pass& p) {
    qwrRealObject* o = p.o;
    qwrData& d = *o->data;
    const auto type = static_cast<qwaxFileType>(d.hdr.file_type);
    bool ok = ForEachWave(o->obj_data->wave_tbl, [&](qwrDCmpVarRec* w) {
        if (!w->var || !Due(d, w->var, p.wave)) return true;
        // Each read meets the load range afresh.
        w->var->inf &= ~QWR_VARREC_OUT_OF_WINDOW;
        if (!o->FigureOutLastStopVC(w->var, w, type)) {
            p.ok = false;
            o->obj_data->store_rc = -1;
            return false;
        }
        return true;
    });
    if (!ok) return false;
    if (d.tmp_fd >= 0) {
        d.ForgetBuffered();
        ok = ForEachWave(o->obj_data->wave_tbl, [&](qwrDCmpVarRec* w) {
            if (!w->var || (w->var->inf & 0xFFu) == d.refresh_count) return true;
            return p.Check(o->ReadSyncVC_ByFileType(w));
        });
    }
    return ok;
}

void PassV1(Pass& p, bool chainOnly) {
    if (!Prepare(p)) return;
    qwrRealObject* o = p.o;
    qwrData& d = *o->data;
    d.ForgetBuffered();
    ForEachWave(o->obj_data->wave_tbl, [&](qwrDCmpVarRec* w) {
        if (!w->var || !Due(d, w->var, p.wave)) return true;
        qwaxRC rc = 0;
        if (!chainOnly || w->var->chain != 0) rc = o->ReadQwaxVC_ByFileType(w);
        MarkRead(d, w->var);
        return p.Check(rc);
    });
}

void PassV2(Pass& p) {
    if (!Prepare(p)) return;
    qwrRealObject* o = p.o;
    qwrData& d = *o->data;
    const bool hm = d.hdr.high_mem_logvd != 0;
    const bool ok = ForEachWave(o->obj_data->wave_tbl, [&](qwrDCmpVarRec* w) {
        if (!w->var || !Due(d, w->var, p.wave)) return true;
        if (w->var->chain != 0) {
            const uint2 logvd{hm ? static_cast<uint32_t>(o->LocateHMLastLogVD_ByVarId(w->var)) : 0u, w->var->chain};
            w->blk_idx = o->GetBlkIdx_ByLogVD(&logvd);
            w->blk_off = o->GetBlkOff_ByLogVD(&logvd);
            w->next = nullptr;
            // A block past the bucket array is a damaged var.
            if (d.BlkBucket(w->blk_idx) == nullptr || w->blk_idx < d.vc_range_first ||
                uint64_t{w->blk_idx} > uint64_t{d.total_evt_blk_no} + d.hdr.discard_blk_count) {
                sysWarn("readWaveObj(): the value changes of idcode %d lie past the blocks of the file.\n",
                        o->LocateVarIdcode_ByVarId(w->var));
                p.ok = false;
                o->obj_data->store_rc = -1;
                return false;
            }
            o->InsertDCmpVar(w);
        }
        MarkRead(d, w->var);
        return true;
    });
    if (ok) {
        o->readDCmpVar();
        p.ok = p.ok && o->obj_data->store_rc == 0;
    }
    ClearBuckets(d);
}

// Steps 1-5 of readWaveObj / readInterObj; the result of the pass.
char RunPass(qwrRealObject* o, bool wave) {
    qwrObjData* od = o->obj_data;
    if (!od || !o->data) return 0;
    if (od->wave_tbl.count == 0) return 1;
    qwrData& d = *o->data;
    const unsigned status = d.FileStatus();
    // A live file unchanged since the last refresh refreshes nothing (its
    // vars are then not due); a file found overwritten is invalid.
    (void)o->qwrDisk::Refresh1x();
    if (!d.Valid()) {
        sysWarn(wave ? "This file is invalid.\n" : "This QWAX file is invalid.\n");
        od->store_rc = -1;
        return 0;
    }
    if (d.FileStatus() != 0 && d.sync_control == 0) return 1;
    if (!od->vc_region) {
        od->vc_region = sysVmOpen("ValueChangeArena");
        if (!od->vc_region) {
            sysWarn("Memory resources are exhausted.\n");
            od->store_rc = -3;
            return 0;
        }
    }
    od->store_rc = 0;
    Pass p{o, wave, wave ? "This file is invalid.\n" : "This QWAX file is invalid.\n"};
    {
        Lock1x lock(o);
        od->in_pass = 1;
        if (d.total_evt_blk_no == 0) {
            if (d.FileStatus() != 0) PassV1(p, !wave);
        } else if (d.total_evt_blk_no == 1) {
            PassV1(p, !wave);
        } else {
            PassV2(p);
        }
        od->in_pass = 0;
        if (p.ok) {
            FinishStops(o);
            p.ok = od->store_rc == 0;
        } else {
            DropStops(o);
        }
    }
    if (!p.ok) return 0;
    if (wave && status == 0)
        ForEachWave(od->wave_tbl, [](qwrDCmpVarRec* w) {
            if (w->var) w->var->inf |= QWR_VARREC_COMPLETE;
            return true;
        });
    return 1;
}

}  // namespace

char qwrRealObject::readWaveObj() { return RunPass(this, true); }

char qwrRealObject::readInterObj() {
    if (data) data->flags &= ~QWR_D1_IDCODE_GAP;
    if (!IsFileValid()) return 0;
    return RunPass(this, false);
}

void qwrRealObject::readWaveObj_v1() {
    if (!obj_data || !data) return;
    Pass p{this, true, "This file is invalid.\n"};
    PassV1(p, false);
}

void qwrRealObject::readWaveObj_v2() {
    if (!obj_data || !data) return;
    Pass p{this, true, "This file is invalid.\n"};
    PassV2(p);
}

void qwrRealObject::readInterObj_v1() {
    if (!obj_data || !data) return;
    Pass p{this, false, "This QWAX file is invalid.\n"};
    PassV1(p, true);
}

void qwrRealObject::readInterObj_v2() {
    if (!obj_data || !data) return;
    Pass p{this, false, "This QWAX file is invalid.\n"};
    PassV2(p);
}

char qwrRealObject::readOnlyOneVar(qwrVarRec* var) {
    if (!obj_data || !data || obj_data->wave_tbl.count == 0) return 0;
    if (!var) {
        sysCnlAssert(__FILE__, __LINE__);
        return 0;
    }
    qwrData& d = *data;
    if ((var->inf & 0xFFu) == d.refresh_count) return 1;
    if (!IsFileValid() || !Refresh()) return 0;
    qwrObjData* od = obj_data;
    od->store_rc = 0;
    bool ok = true;
    {
        Lock1x lock(this);
        od->in_pass = 1;
        qwrDCmpVarRec* stop = &od->stop_vc;
        *stop = qwrDCmpVarRec{};
        if (!FigureOutLastStopVC(var, stop, static_cast<qwaxFileType>(d.hdr.file_type))) ok = false;
        if (ok && d.tmp_fd >= 0) {
            d.ForgetBuffered();
            ok = ReadSyncVC_ByFileType(stop) >= 0;
        }
        if (ok && var->chain != 0) {
            d.ForgetBuffered();
            ok = ReadQwaxVC_ByFileType(stop) >= 0;
        }
        od->in_pass = 0;
        if (ok && od->store_rc == 0) {
            FinishStops(this);
            MarkRead(d, var);
        } else {
            DropStops(this);
            ok = false;
        }
    }
    if (!d.Valid()) {
        sysWarn("This file is invalid!\n");
        return 0;
    }
    return ok && od->store_rc == 0 ? 1 : 0;
}

void qwrRealObject::readDCmpVar() {
    if (!data || !obj_data || !data->dcmp_var_blk_bkt_arr) return;
    qwrData& d = *data;
    d.ForgetBuffered();
    // The array's slots from the last block of the file down to the first
    // one kept.
    uint64_t top = uint64_t{d.total_evt_blk_no} + d.hdr.discard_blk_count;
    top = top < d.bkt_base ? 0 : top - d.bkt_base;
    if (top >= d.bkt_cap) top = d.bkt_cap ? d.bkt_cap - 1 : 0;
    for (uint64_t i = top + 1; i-- > 0;) {
        auto*& head = reinterpret_cast<qwrDCmpVarRec*&>(d.dcmp_var_blk_bkt_arr[i]);
        // A chain moves only to strictly earlier positions (the reader
        // refuses any other distance), so each bucket empties.
        while (head != nullptr) {
            qwrDCmpVarRec* w = head;
            head = w->next;
            w->next = nullptr;
            const qwaxRC rc = ReadQwaxVC_ByFileTypeAndBlockBucket(w);
            bool bad = rc < 0 || obj_data->store_rc != 0;
            if (!d.Valid()) {
                sysWarn("This file is invalid.\n");
                bad = true;
            }
            if (bad) {
                if (obj_data->store_rc == 0) obj_data->store_rc = rc == -3 ? -3 : -1;
                ClearBuckets(d);
                return;
            }
        }
    }
}

// ---- analog ranges and memory estimates -------------------------------------------------------------------

qwrMinMaxAnalogValRec* qwrRealObject::qwrGetMinMaxAnalogValRec(int idcode) {
    switch (Gen()) {
        case qwrFileGen::V1x: {
            if (!obj_data) return nullptr;
            const qwrVarRec* v = FindVar(data, idcode);
            const qwrDCmpVarRec* w = v ? FindWave(&obj_data->wave_tbl, v) : nullptr;
            return w ? w->minmax : nullptr;
        }
        case qwrFileGen::V2x: {
            qwrVar* v = idcode >= 0 ? GetVarPtrByVarIdcode(idcode) : nullptr;
            qwrMinMaxAnalogValRec* rec = v ? v->min_max_rec : nullptr;
            // A record still empty is filled from the values in memory.
            if (rec != nullptr && rec->min_val > rec->max_val) {
                const qwrIVCContainer* t = GetQwaxVCContainer();
                if (t != nullptr && t->GetVarHeadVCMemHdr(v) != nullptr) forceToGetMinMaxAnalogVal(v, rec);
            }
            return rec;
        }
        default:
            return nullptr;
    }
}

void qwrRealObject::forceToGetMinMaxAnalogVal(qwrVar* var, qwrMinMaxAnalogValRec*) {
    // The var's own record is widened; the second argument is not consulted.
    if (var == nullptr || var->min_max_rec == nullptr) return;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (t == nullptr) return;
    const uint32_t bytes = qwrVarByteCount(var);
    // Values held packed (two bits per bit) and other sizes carry no reals.
    if ((qwrVarFlags(var) & QWR_VARF_PACKED) || (bytes != 4 && bytes != 8)) return;
    qwrVCMemHdr* run = t->GetVarHeadVCMemHdr(var);
    while (run != nullptr && qwrVCMemHdr::GetRealCount(run) == 0) run = t->GetNextVCMemHdr(run);
    if (run == nullptr || run->pattern_style != QWR_PAT_BUS) return;
    for (; run != nullptr; run = t->GetNextVCMemHdr(run)) {
        // Only bus runs hold a value array of the var's byte count.
        if (run->pattern_style != QWR_PAT_BUS || qwrVCMemHdr::GetRealCount(run) == 0) continue;
        const qwrVCMemLayout L = qwrVCMemComputeLayout(run, bytes);
        if (!L.ok) continue;
        for (uint32_t i = qwrVCMemHdr::GetFirstRealIdx(run); i <= qwrVCMemHdr::GetLastRealIdx(run); ++i) {
            vcbuild::WidenAnalogRange(var, qwrVCMemValAt(run, L, i), bytes);
        }
    }
}

namespace {

uint64_t RecordsSize(const qwrVarRec* v) {
    uint64_t sum = 0;
    for (const qwrAssocMem_Comm* r = Head(v); r != nullptr; r = r->later) {
        if (r->type == 3)
            sum += qwrAssocMemHeadSize(3);
        else
            sum += qwrAssocMemHeadSize(r->type) + uint64_t{r->count} * r->elem_size;
    }
    return sum;
}

unsigned Clamp(uint64_t n) { return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(n); }

}  // namespace

unsigned int qwrRealObject::CalculateIncoreValueChangeMemSize() {
    if (Gen() != qwrFileGen::V1x || !obj_data) return 0;
    uint64_t sum = 0;
    ForEachWave(obj_data->wave_tbl, [&](qwrDCmpVarRec* w) {
        sum += RecordsSize(w->var);
        return true;
    });
    return Clamp(sum);
}

unsigned int qwrRealObject::CalculateIncoreFormBusMemSize(qwrVarRec* var) {
    if (Gen() != qwrFileGen::V1x || !var || !data) return 0;
    // Only records built outside the trees (formed buses) are counted.
    for (qwriTreeRec* t = data->tree_head; t != nullptr; t = t->next)
        if (t->vars && var >= t->vars && var < t->vars + t->n) return 0;
    return Clamp(RecordsSize(var));
}
