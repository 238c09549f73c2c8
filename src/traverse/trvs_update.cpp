// Value changes a client merges into a loaded var: the var's runs that the
// new span overlaps are merged with the new value changes into new runs
// (through the build buffers, at most a buffer's worth each), which replace
// them in the var's chain. Nothing is written to the file.
//
// Runs hang from navigation nodes (files walked by loading nodes on demand,
// and any var with a container): every new run takes the node of the old run
// it replaces, so that a walk neither meets a freed run through its node nor
// decodes the node again. To that end the new runs are cut where the old run
// they replace changes, and on files whose nodes are decoded while walking
// every node of the var is decoded before the merge.
#include <cstring>

#include "qwrXTagValSeqNum.h"
#include "sys/memory.h"
#include "traverse/trvs_internal.h"
#include "vcmem/vc_build.h"

namespace {

constexpr const char* kTag = "qwrRealObject::qwrUpdateIncoreVC";

int Cmp(const qwaxXTag& a, const uint2& b) { return trvCmp(uint2{a.H, a.L}, b); }

// A new run and the old run whose value changes it took over (null when the
// new span overlaps no old run).
struct Built {
    qwrVCMemHdr* run;
    qwrVCMemHdr* owner;
};

// The merge: the build buffer of the var, the runs it built (in the reader
// data's pending list) and which old run each replaces.
class Merger {
public:
    Merger(qwrRealObject* obj, qwrVar* var) : obj_(obj), var_(var), one_(var->byte_count <= 1) {}
    ~Merger() { qwrFree(built_); }
    Merger(const Merger&) = delete;
    Merger& operator=(const Merger&) = delete;

    qwaxRC Ready() {
        return one_ ? obj_->BC1CommVCBuf_GetReady(nullptr) : obj_->BCNCommVCBuf_GetReady(var_->byte_count, nullptr);
    }

    // One value change, owned by the old run owner.
    qwaxRC Insert(const uint2& t, uint32_t seq, unsigned char* value, qwrVCMemHdr* owner) {
        if (value == nullptr) return -1;
        if (owner != owner_ && Count() != 0) {
            const qwaxRC rc = Flush();
            if (rc != 0) return rc;
        }
        owner_ = owner;
        const qwaxRC rc = one_ ? obj_->BC1CommVCBuf_Insert(t, seq, value[0])
                               : obj_->BCNCommVCBuf_Insert(t, seq, value, var_);
        if (rc != 0) return rc;
        return Full() ? Flush() : 0;
    }

    // The rest of the buffer into runs.
    qwaxRC Finish() { return Count() != 0 ? Flush() : 0; }

    const Built* built() const { return built_; }
    uint32_t built_count() const { return built_count_; }

private:
    uint32_t Count() { return one_ ? obj_->BC1CommVCBuf_GetVCElemCount() : obj_->BCNCommVCBuf_GetVCElemCount(); }
    bool Full() { return one_ ? obj_->BC1CommVCBuf_IsFull() : obj_->BCNCommVCBuf_IsFull(); }

    // The buffer's elements become runs on the pending list; each new run
    // is recorded with the current owner.
    qwaxRC Flush() {
        qwrVCBuildState* st = obj_->GetVCBuildState();
        const qwrIVCContainer* t = trvTable(obj_);
        if (st == nullptr || t == nullptr) return -1;
        qwrVCMemHdr* before = st->pending_tail;
        qwaxRC rc = one_ ? obj_->BC1CommVCBuf_BuildDltVCMemBlk(var_, 1) : obj_->BCNCommVCBuf_BuildDltVCMemBlk(var_, 1);
        if (rc != 0) return rc;
        rc = one_ ? obj_->BC1CommVCBuf_Reset() : obj_->BCNCommVCBuf_Reset();
        if (rc != 0) return rc;
        for (qwrVCMemHdr* r = before ? t->GetNextVCMemHdrRaw(before) : st->pending_head; r != nullptr;
             r = t->GetNextVCMemHdrRaw(r)) {
            if (built_count_ == built_cap_) {
                const uint32_t cap = built_cap_ ? built_cap_ * 2 : 16;
                auto* grown = static_cast<Built*>(qwrRealloc(built_, sizeof(Built) * cap, kTag));
                if (grown == nullptr) return -3;
                built_ = grown;
                built_cap_ = cap;
            }
            built_[built_count_++] = Built{r, owner_};
            if (r == st->pending_tail) break;
        }
        return 0;
    }

    qwrRealObject* obj_;
    qwrVar* var_;
    bool one_;
    qwrVCMemHdr* owner_ = nullptr;
    Built* built_ = nullptr;
    uint32_t built_count_ = 0, built_cap_ = 0;
};

// Frees the runs of the pending list and clears it.
void DropPending(qwrRealObject* obj) {
    qwrVCBuildState* st = obj->GetVCBuildState();
    const qwrIVCContainer* t = trvTable(obj);
    qwrVCRegions* regions = obj->GetVCRegions();
    if (st == nullptr) return;
    qwrVCMemHdr* r = st->pending_head;
    while (r != nullptr && t != nullptr && regions != nullptr) {
        qwrVCMemHdr* next = r == st->pending_tail ? nullptr : t->GetNextVCMemHdrRaw(r);
        qwrVCMemFreeRun(regions, r);
        r = next;
    }
    st->pending_head = st->pending_tail = nullptr;
}

// Files whose nodes are decoded while walking: every node of the var not
// decoded yet is decoded now, so that no old value change of the span is
// left in a node the merge cannot see.
qwaxRC DecodeAllNodes(qwrRealObject* obj, qwrVar* var) {
    const qwrIVCContainer* t = trvTable(obj);
    auto* ctnr = static_cast<qwrVCCtnr*>(var->vc_container);
    if (t == nullptr || ctnr == nullptr) return 0;
    uint64_t guard = trvWalkLimit(t, var);
    for (qwrVCCNode* n = qwrVCCEarliestNode(t, ctnr); n != nullptr && guard-- > 0; n = t->GetNextNode(n)) {
        if (t->IsNodeLoaded(n)) continue;
        qwaxXTag s = t->GetNodeStartXTag(n), c = t->GetNodeCloseXTag(n);
        qwrVCCNode* node = n;
        const qwaxRC rc = trvReadNodeOnDemand(obj, var, node, &s, &c, 1);
        if (rc != 0 && rc != 126) return rc;
        if (node == nullptr) return -1;  // nodes of these vars are never removed
    }
    return 0;
}

// The first and last real element times of a usable run.
bool RunTimes(qwrVCIterOne* h, qwrVCMemHdr* r, uint2& first, uint2& last) {
    return h->GetXTagByVCMemIdx(&first, r, trvFirstIdx(r)) == 0 && h->GetXTagByVCMemIdx(&last, r, trvLastIdx(r)) == 0;
}

// Widens a node's time range to a run's and adds the run's count.
void TakeRun(const qwrIVCContainer* t, qwrVCIterOne* h, qwrVCCNode* node, qwrVCMemHdr* run) {
    t->SetVCMemHdrNode(run, node);
    t->SetNodeVCCount(node, t->GetNodeVCCount(node) + qwrVCMemHdr::GetRealCount(run));
    uint2 f{0, 0}, l{0, 0};
    if (!RunTimes(h, run, f, l)) return;
    const qwaxXTag s = t->GetNodeStartXTag(node), c = t->GetNodeCloseXTag(node);
    if (Cmp(s, f) > 0) t->SetNodeStartXTag(node, f.H, f.L);
    if (Cmp(c, l) < 0) t->SetNodeCloseXTag(node, l.H, l.L);
}

// A new run stands for the file block of the run it replaces or joins: a
// load that reads the var's runs again (a load-session range marks no var
// loaded) then finds that block held, instead of adding the old run back
// beside the new ones.
void TakeBlockOf(qwrVCMemHdr* run, const qwrVCMemHdr* from) {
    run->blk_idx = from->blk_idx;
    run->blk_off = from->blk_off;
    run->format_info = static_cast<uint8_t>((run->format_info & ~QWR_VCMEM_FROM_CHAIN) |
                                            (from->format_info & QWR_VCMEM_FROM_CHAIN));
}

}  // namespace

// ---- finding the overlapped runs -----------------------------------------------------------------

qwaxRC qwrRealObject::FigureOutCoveredVCMemBlk(qwrVar* var, qwrVCIterOne* hdl, qwaxXTag& first, qwaxXTag& last,
                                               qwrVCMemHdr*& front, qwrVCMemHdr*& rear) {
    front = rear = nullptr;
    const qwrIVCContainer* t = trvTable(this);
    if (var == nullptr || hdl == nullptr || t == nullptr) return -1;
    qwrVCMemHdr* r = t->GetVarHeadVCMemHdr(var);
    if (r == nullptr) return -1;
    const uint2 a{first.H, first.L}, b{last.H, last.L};
    uint64_t guard = trvWalkLimit(t, var);
    for (; r != nullptr && guard-- > 0; r = t->GetNextVCMemHdr(r)) {
        if (!trvUsable(r)) continue;  // nothing to merge in it
        uint2 f{0, 0}, l{0, 0};
        if (!RunTimes(hdl, r, f, l)) return -1;
        if (trvCmp(l, a) < 0) continue;
        if (trvCmp(f, b) > 0) break;
        if (front == nullptr) front = r;
        rear = r;
    }
    return 0;
}

unsigned int qwrRealObject::FigureOutVCCountFromFrontToRear(qwrVCMemHdr*& front, qwrVCMemHdr*& rear) {
    const qwrIVCContainer* t = trvTable(this);
    if (t == nullptr || front == nullptr || rear == nullptr) return 0;
    uint64_t n = 0;
    for (qwrVCMemHdr* r = front; r != nullptr; r = t->GetNextVCMemHdr(r)) {
        n += r->vc_elem_count;
        if (r == rear) break;
    }
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(n);
}

// ---- the update -------------------------------------------------------------------------------------

qwaxRC qwrRealObject::qwrUpdateIncoreVC(qwrXTagValSeqNum* records, unsigned int count, int idcode) {
    if (records == nullptr || count == 0) return -1;
    if (IsVrtl()) return VrtlNotSupported();
    if (QWR_GEN_OF("qwrUpdateIncoreVC") != qwrFileGen::V2x || data20 == nullptr) return -1;
    qwrVar* var = GetVarPtrByVarIdcode(idcode);
    if (var == nullptr) {
        sysWarn("qwrUpdateIncoreVC: idcode (%lld) is invalid.\n", static_cast<long long>(idcode));
        return -1;
    }
    // The records must be in time order and carry their values: refused
    // before anything changes.
    for (unsigned i = 0; i < count; ++i) {
        if (records[i].value == nullptr ||
            (i > 0 && Cmp(records[i].xtag, uint2{records[i - 1].xtag.H, records[i - 1].xtag.L}) < 0)) {
            sysWarn("qwrUpdateIncoreVC: the value changes must be in time order and have values.\n");
            return -1;
        }
    }
    const qwrIVCContainer* t = trvTable(this);
    qwrVCRegions* regions = GetVCRegions();
    if (t == nullptr || regions == nullptr) return -1;
    if (trvs_tbl == vc_trvs_hdl_func_tbl_v23) {
        const qwaxRC rc = DecodeAllNodes(this, var);
        if (rc != 0) return rc;
    }
    qwrVCIterOne* hdl = qwrCreateVCTrvsHdl(idcode);
    if (hdl == nullptr) {
        sysWarn("qwrUpdateIncoreVC: memory resources are exhausted.\n");
        return -1;
    }
    qwaxXTag first = records[0].xtag, last = records[count - 1].xtag;
    qwrVCMemHdr *front = nullptr, *rear = nullptr;
    FigureOutCoveredVCMemBlk(var, hdl, first, last, front, rear);
    if ((front == nullptr) != (rear == nullptr)) {
        sysWarn("Data error in qwrUpdateIncoreVC().\n");
        TRV_CHECK();
        FreeVCTrvsHdl(hdl);
        return -1;
    }

    Merger m(this, var);
    qwaxRC rc = m.Ready();
    unsigned i = 0;
    if (rc == 0 && front != nullptr) {
        // The old side: from front's first real element to rear's last one
        // (extra head and tail elements are not value changes).
        qwrVCMemHdr* run = front;
        unsigned idx = trvFirstIdx(front);
        bool old_left = true;
        uint2 ot{0, 0};
        unsigned char* ov = nullptr;
        unsigned os = 0;
        auto read = [&]() { return hdl->GetXTagValSeqNumByVCMemIdx(&ot, &ov, &os, run, idx); };
        uint64_t guard = trvWalkLimit(t, var);
        auto advance = [&]() -> qwaxRC {
            if (run == rear && idx >= trvLastIdx(rear)) {
                old_left = false;
                return 0;
            }
            if (idx < trvLastIdx(run)) {
                ++idx;
            } else {
                qwrVCMemHdr* next = t->GetNextVCMemHdr(run);
                while (next != nullptr && !trvUsable(next) && guard-- > 0) next = t->GetNextVCMemHdr(next);
                if (next == nullptr || !trvUsable(next)) return -1;  // rear lies behind
                run = next;
                idx = trvFirstIdx(next);
            }
            return read();
        };
        rc = read();
        while (rc == 0 && old_left) {
            if (i < count) {
                const int c = Cmp(records[i].xtag, ot);
                const uint2 nt{records[i].xtag.H, records[i].xtag.L};
                if (c < 0) {
                    rc = m.Insert(nt, records[i].seq_num, records[i].value, run);
                    ++i;
                } else if (c > 0) {
                    rc = m.Insert(ot, os, ov, run);
                    if (rc == 0) rc = advance();
                } else {
                    rc = m.Insert(nt, records[i].seq_num, records[i].value, run);
                    ++i;
                    if (rc == 0) rc = advance();
                }
            } else {
                rc = m.Insert(ot, os, ov, run);
                if (rc == 0) rc = advance();
            }
        }
    }
    for (; rc == 0 && i < count; ++i)
        rc = m.Insert(uint2{records[i].xtag.H, records[i].xtag.L}, records[i].seq_num, records[i].value, rear);
    if (rc == 0) rc = m.Finish();
    qwrVCBuildState* st = GetVCBuildState();
    if (rc == 0 && (st == nullptr || st->pending_head == nullptr)) rc = -1;
    if (rc != 0) {
        DropPending(this);
        FreeVCTrvsHdl(hdl);
        return rc;
    }
    qwrVCMemHdr* nfirst = st->pending_head;
    qwrVCMemHdr* nlast = st->pending_tail;

    // The file's time range widens to the new span (it never shrinks), now
    // that nothing can fail any more, and before the new runs are placed: the
    // working iterator's jump to the first new time must not be refused for
    // a span past the file's end, which left it where it stood and put the
    // new runs after that run.
    qwaxXTag* mn = data20->min_xtag_ptr ? data20->min_xtag_ptr : &data20->flush_hdr.min_xtag;
    qwaxXTag* mx = data20->max_xtag_ptr ? data20->max_xtag_ptr : &data20->flush_hdr.max_xtag;
    if (Cmp(first, uint2{mn->H, mn->L}) < 0) *mn = first;
    if (Cmp(last, uint2{mx->H, mx->L}) > 0) *mx = last;

    if (front != nullptr) {
        // Every new run takes the node of the old run it replaces.
        qwrVCCNode* prev_node = nullptr;
        for (uint32_t k = 0; k < m.built_count(); ++k) {
            if (m.built()[k].owner != nullptr) TakeBlockOf(m.built()[k].run, m.built()[k].owner);
            qwrVCCNode* node = m.built()[k].owner ? t->GetVCMemHdrNode(m.built()[k].owner) : nullptr;
            if (node == nullptr) continue;
            if (node != prev_node) {
                t->SetNodeVCMemHdr(node, m.built()[k].run);
                t->SetNodeVCCount(node, 0);
                prev_node = node;
            }
            TakeRun(t, hdl, node, m.built()[k].run);
        }
        // front..rear leave the chain: the usable ones are freed, the others
        // (no value changes) follow the new runs.
        qwrVCMemHdr* before = t->GetPrevVCMemHdrRaw(front);
        qwrVCMemHdr* after = t->GetNextVCMemHdrRaw(rear);
        qwrVCMemHdr* tail = nlast;
        for (qwrVCMemHdr* r = front; r != nullptr;) {
            qwrVCMemHdr* next = r == rear ? nullptr : t->GetNextVCMemHdrRaw(r);
            if (trvUsable(r)) {
                qwrVCMemFreeRun(regions, r);
            } else {
                t->SetNextVCMemHdr(tail, r);
                t->SetPrevVCMemHdr(r, tail);
                tail = r;
            }
            r = next;
        }
        t->SetPrevVCMemHdr(nfirst, before);
        if (before != nullptr) t->SetNextVCMemHdr(before, nfirst);
        else t->SetVarHeadVCMemHdr(var, nfirst);
        t->SetNextVCMemHdr(tail, after);
        if (after != nullptr) t->SetPrevVCMemHdr(after, tail);
        else t->SetVarTailVCMemHdr(var, tail);
    } else {
        // After the run P before the new span, or at the head of the chain.
        qwrVCMemHdr* p = nullptr;
        if (t->GetVarHeadVCMemHdr(var) != nullptr) {
            qwaxXTag x = first;
            hdl->qwrGotoXTag(&x, nullptr);
            p = hdl->State()->curr;
            uint2 ct{0, 0};
            if (p != nullptr && hdl->qwrGetXTag(&ct) == 0 && Cmp(first, ct) <= 0) p = t->GetPrevVCMemHdrRaw(p);
        }
        qwrVCMemHdr* head = t->GetVarHeadVCMemHdr(var);
        qwrVCMemHdr* after = p != nullptr ? t->GetNextVCMemHdrRaw(p) : head;
        if (qwrVCMemHdr* from = p != nullptr ? p : head)
            for (qwrVCMemHdr* r = nfirst; r != nullptr; r = r == nlast ? nullptr : t->GetNextVCMemHdrRaw(r))
                TakeBlockOf(r, from);
        qwrVCCNode* node = p != nullptr ? t->GetVCMemHdrNode(p) : head != nullptr ? t->GetVCMemHdrNode(head) : nullptr;
        if (node != nullptr) {
            if (p == nullptr) t->SetNodeVCMemHdr(node, nfirst);
            for (qwrVCMemHdr* r = nfirst; r != nullptr; r = r == nlast ? nullptr : t->GetNextVCMemHdrRaw(r))
                TakeRun(t, hdl, node, r);
        }
        t->SetPrevVCMemHdr(nfirst, p);
        if (p != nullptr) t->SetNextVCMemHdr(p, nfirst);
        else t->SetVarHeadVCMemHdr(var, nfirst);
        t->SetNextVCMemHdr(nlast, after);
        if (after != nullptr) t->SetPrevVCMemHdr(after, nlast);
        else t->SetVarTailVCMemHdr(var, nlast);
    }
    st->pending_head = st->pending_tail = nullptr;
    FreeVCTrvsHdl(hdl);
    return 0;
}
