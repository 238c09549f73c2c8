// The flexible value-change container: the slots of a var's flexible array
// are its nodes and navigation records at once, and the var's blocks hang
// on them. The flexible bodies of the container operation table.
#include <atomic>

#include "sys/messages.h"
#include "vcmem/flex_array.h"
#include "vcmem/vc_container_shared.h"
#include "vcmem/vc_var_access.h"

namespace {

using Rec = qwrVCCTNRNodeUnion;

// A node handle is the address of its slot and a container handle the address of its array
// manager, so these casts need no lookup and a null stays null. A handle is therefore good only as
// long as the slot stays where it is.
Rec* S(qwrVCCNode* n) { return reinterpret_cast<Rec*>(n); }
qwrVCCNode* N(Rec* s) { return reinterpret_cast<qwrVCCNode*>(s); }
qwrFlexArrMgr* A(qwrVCCtnr* c) { return reinterpret_cast<qwrFlexArrMgr*>(c); }
qwrVCCtnr* C(qwrFlexArrMgr* a) { return reinterpret_cast<qwrVCCtnr*>(a); }

// This bit decides how the rest of the record is read. An untyped slot carries its own block index
// and offset; a typed one uses those words for a pointer and the low flag bits for its kind and
// flags. Test it before touching either.
bool Typed(const Rec* s) { return (s->flag & QWR_FLEX_TYPED) != 0; }
uint32_t Kind(const Rec* s) { return qwrFlexSlotKind(s); }
// The kinds whose block position is read through the attached block. The two event kinds may have
// a block too, but they are left out here, so their position reads as 0 and cannot be set.
bool IsBlockPosKind(uint32_t k) { return k == QWR_SLOT_EMPTY || k == QWR_SLOT_LOADED || k == QWR_SLOT_LIST; }
// Reads the pointer word as a block without looking at the kind, so the result means something
// only after the caller has checked that this kind keeps a block there.
qwrVCMemHdr* PosBlock(const Rec* s) { return static_cast<qwrVCMemHdr*>(qwrVCCRecPtr(s)); }

// Records shared by every flexible container of the process: the record of
// zeros handed out for a null node, and the result of MergeRecords.
Rec g_zero_rec{};
Rec g_merge_rec{};

// The acquire load pairs with a release store of the pointer: a thread that sees the container
// also sees what was written to it before it was published. Read the var's container through here,
// not directly.
qwrFlexArrMgr* VarCtnr(qwrVar* var) {
    return static_cast<qwrFlexArrMgr*>(std::atomic_ref<void*>(qwrVarVCContainer(var)).load(std::memory_order_acquire));
}

// ---- slots 0-5: var ----------------------------------------------------------------------

bool VarHasVCCtnr(qwrVar* var) { return var && VarCtnr(var) != nullptr; }
qwrVCMemHdr* GetVarHeadVCMemHdr(qwrVar* var) {
    if (!var) {
        QWR_VCC_CHECK();
        return nullptr;
    }
    return vccLoad(qwrVarHeadVCMem(var));
}
qwrVCMemHdr* GetVarTailVCMemHdrRaw(qwrVar* var) {
    if (!var) {
        QWR_VCC_CHECK();
        return nullptr;
    }
    return vccLoad(qwrVarTailVCMem(var));
}
// Starts at the raw tail and walks back over dummy headers, so the result is null for an empty
// chain and also for one that holds dummies only. Use the raw variant when the dummy itself is
// wanted.
qwrVCMemHdr* GetVarTailVCMemHdr(qwrVar* var) {
    qwrVCMemHdr* b = GetVarTailVCMemHdrRaw(var);
    while (b && qwrVCMemHdr::IsDummy(b)) b = vccLoad(b->prev_vc_mem);
    return b;
}
void SetVarHeadVCMemHdr(qwrVar* var, qwrVCMemHdr* b) {
    if (!var) return QWR_VCC_CHECK();
    vccStore(qwrVarHeadVCMem(var), b);
}
void SetVarTailVCMemHdr(qwrVar* var, qwrVCMemHdr* b) {
    if (!var) return QWR_VCC_CHECK();
    vccStore(qwrVarTailVCMem(var), b);
}

// ---- slots 6-45: record ---------------------------------------------------------------------

uint32_t GetVCFileIdx(qwrVCCRecC r) { return (r->flag & QWR_FLEX_FILE_MASK) >> QWR_FLEX_FILE_SHIFT; }
// A plain record answers from its own word, a typed one from its block. The 0 given for an event
// kind or a missing block looks the same as a real index 0. The record must not be null; the
// GetNode variants test that first.
uint32_t GetBlkIdx(qwrVCCRecC r) {
    if (!Typed(r)) return r->blk_idx;
    if (!IsBlockPosKind(Kind(r))) return 0;
    const qwrVCMemHdr* b = PosBlock(r);
    return b ? b->blk_idx : 0;
}
uint32_t GetBlkOff(qwrVCCRecC r) {
    if (!Typed(r)) return r->blk_off;
    if (!IsBlockPosKind(Kind(r))) return 0;
    const qwrVCMemHdr* b = PosBlock(r);
    return b ? b->blk_off : 0;
}
// In a typed slot these flag bits mean other things, so it reports session 0 instead of misreading
// them.
uint32_t GetSessionIdx(qwrVCCRecC r) {
    if (!r || Typed(r)) return 0;
    return (r->flag & QWR_FLEX_SESSION_MASK) >> 1;
}
void SetVCFileIdx(Rec* r, uint32_t n) {
    // Shifting before masking keeps an oversized index from spilling into the neighbouring flag
    // bits; its extra high bits are dropped silently.
    r->flag = (r->flag & ~QWR_FLEX_FILE_MASK) | ((n << QWR_FLEX_FILE_SHIFT) & QWR_FLEX_FILE_MASK);
}
// The block-position word of a record (plain: its own; typed block kinds:
// the block's), or null.
uint32_t* BlkWordAddr(Rec* r, bool off) {
    // For a typed record the address lies inside the block, so a write through it changes the
    // position for everyone who reads that block, not just for this record.
    if (!Typed(r)) return off ? &r->blk_off : &r->blk_idx;
    if (!IsBlockPosKind(Kind(r))) return nullptr;
    qwrVCMemHdr* b = PosBlock(r);
    if (!b) return nullptr;
    return off ? &b->blk_off : &b->blk_idx;
}
void SetBlkIdx(Rec* r, uint32_t n) {
    // A typed slot with no block, or of a kind without a position, has nowhere to keep the value:
    // the check fires and the value is dropped.
    if (uint32_t* w = BlkWordAddr(r, false)) *w = n;
    else QWR_VCC_CHECK();
}
void SetBlkOff(Rec* r, uint32_t n) {
    if (uint32_t* w = BlkWordAddr(r, true)) *w = n;
    else QWR_VCC_CHECK();
}
void SetSessionIdx(Rec* r, uint32_t n) {
    if (!r || Typed(r)) return;
    // The index starts at bit 1 of the flag word: 5 is stored as 10, and GetSessionIdx shifts it
    // back to 5. Typed slots were turned away above because this write would overwrite their kind
    // and flags.
    r->flag = (r->flag & ~QWR_FLEX_SESSION_MASK) | ((n << 1) & QWR_FLEX_SESSION_MASK);
}

// ---- slots 46-117: node ------------------------------------------------------------------------

bool IsPlaceholder(const Rec* s) {
    if (!s) return false;
    const uint32_t k = Kind(s);
    // Event kinds keep the duplicate mark in a different bit, so the kind must be known before the
    // mark can be tested. DupBit makes the same choice for the getter and setter; change both
    // together.
    const uint32_t dup = (k == QWR_SLOT_EVENT || k == QWR_SLOT_EVENT_VC) ? QWR_FLEX_DUP_45 : QWR_FLEX_DUP;
    // A placeholder is a slot whose single value is marked as a duplicate. With a count of 2 or
    // more the slot has something of its own and is an ordinary node, mark or no mark.
    return (s->flag & dup) && s->vc_count == 1;
}

qwrVCCNode* GetPrevNodeRaw(qwrVCCNode* n) { return N(qwrFlexArrMgr::prevSlot(S(n))); }
// Steps back over placeholders until a real node or the start of the array. The raw variants stop
// at each slot, so code that must see placeholders, such as the chain linking, uses the raw step.
qwrVCCNode* GetPrevNode(qwrVCCNode* n) {
    Rec* s = qwrFlexArrMgr::prevSlot(S(n));
    while (s && IsPlaceholder(s)) s = qwrFlexArrMgr::prevSlot(s);
    return N(s);
}
qwrVCCNode* GetNextNodeRaw(qwrVCCNode* n) { return N(qwrFlexArrMgr::nextSlot(S(n), false)); }
qwrVCCNode* GetNextNode(qwrVCCNode* n) {
    Rec* s = qwrFlexArrMgr::nextSlot(S(n), false);
    while (s && IsPlaceholder(s)) s = qwrFlexArrMgr::nextSlot(s, false);
    return N(s);
}
qwrVCCNode* GetNextNodeExt(qwrVCCNode* n) { return N(qwrFlexArrMgr::nextSlot(S(n), true)); }
qwrVCCNode* CheckNullNode(qwrVCCNode*) {
    // Stands in the table for the extended backward step, which this container does not offer: a
    // call trips the check and gets null.
    QWR_VCC_CHECK();
    return nullptr;
}

qwrVCMemHdr* GetNodeVCMemHdr(qwrVCCNode* n) { return n ? qwrFlexSlotBlock(S(n)) : nullptr; }
Rec* GetNodeRecord(qwrVCCNode* n) {
    if (n) return S(n);
    // A null node yields a real record, so callers can read fields without a test. The record is
    // one shared scratch object and no slot of any array, which is why DeleteNode refuses its
    // address.
    g_zero_rec = Rec{};  // whatever an earlier caller wrote into it is gone
    return &g_zero_rec;
}

// Like the getters that follow, it answers zero for a null node, so a caller that must tell a
// missing node from one at time 0 has to test the handle itself.
qwaxXTag GetNodeStartXTag(qwrVCCNode* n) { return n ? S(n)->start_xtag : qwaxXTag{0, 0}; }
uint32_t GetNodeStartXTagH(qwrVCCNode* n) { return n ? S(n)->start_xtag.H : 0; }
uint32_t GetNodeStartXTagL(qwrVCCNode* n) { return n ? S(n)->start_xtag.L : 0; }
qwaxXTag GetNodeCloseXTag(qwrVCCNode* n) { return n ? S(n)->close_xtag : qwaxXTag{0, 0}; }
uint32_t GetNodeCloseXTagH(qwrVCCNode* n) { return n ? S(n)->close_xtag.H : 0; }
uint32_t GetNodeCloseXTagL(qwrVCCNode* n) { return n ? S(n)->close_xtag.L : 0; }
qwaxXTag GetNodeMaxDeltaXTag(qwrVCCNode* n) { return n ? S(n)->max_delta_xtag : qwaxXTag{0, 0}; }
uint32_t GetNodeMaxDeltaXTagH(qwrVCCNode* n) { return n ? S(n)->max_delta_xtag.H : 0; }
uint32_t GetNodeMaxDeltaXTagL(qwrVCCNode* n) { return n ? S(n)->max_delta_xtag.L : 0; }
uint32_t GetNodeVCFileIdx(qwrVCCNode* n) { return n ? GetVCFileIdx(S(n)) : 0; }
uint32_t GetNodeBlkIdx(qwrVCCNode* n) { return n ? GetBlkIdx(S(n)) : 0; }
uint32_t GetNodeBlkOff(qwrVCCNode* n) { return n ? GetBlkOff(S(n)) : 0; }
uint32_t GetNodeVCCount(qwrVCCNode* n) { return n ? S(n)->vc_count : 0; }
// The typed test matters: in a plain slot the same bit belongs to the session index, and a large
// index would pass for a removed value.
bool LastRemoved(const Rec* s) { return Typed(s) && Kind(s) != QWR_SLOT_PLAIN && (s->flag & QWR_FLEX_REMOVED_LAST); }
uint32_t GetNodeVCCountNoRemoved(qwrVCCNode* n) {
    if (!n) return 0;
    const Rec* s = S(n);
    // Removing the last value only sets a flag and leaves vc_count alone, so the difference is
    // made up here: 5 stored values with the flag set give 4. The test for zero keeps an empty
    // node from wrapping to 4294967295.
    return (LastRemoved(s) && s->vc_count) ? s->vc_count - 1 : s->vc_count;
}
uint32_t GetNodeGotX(qwrVCCNode* n) { return n ? vccGetGotX(S(n)) : 0; }
uint32_t GetNodeGotZ(qwrVCCNode* n) { return n ? vccGetGotZ(S(n)) : 0; }
uint32_t GetNodeBit27(qwrVCCNode* n) { return n ? vccGetBit27(S(n)) : 0; }
uint32_t GetNodeTervixTag(qwrVCCNode* n) { return n ? vccGetTervixTag(S(n)) : 0; }
uint32_t GetNodeBlkType(qwrVCCNode* n) { return n ? vccGetBlkType(S(n)) : 0; }
uint32_t GetNodeEventFlag(qwrVCCNode* n) { return n ? vccGetEventFlag(S(n)) : 0; }
uint32_t GetNodeSessionIdx(qwrVCCNode* n) { return n ? (S(n)->flag & QWR_FLEX_SESSION_MASK) >> 1 : 0; }
bool GetNodeLastVCRemoved(qwrVCCNode* n) { return n && LastRemoved(S(n)); }
// Has to agree with the choice in IsPlaceholder; if they differ, a mark set through
// SetNodeDupFirstFlag would not be recognised when placeholders are skipped.
uint32_t DupBit(const Rec* s) {
    const uint32_t k = Kind(s);
    return (k == QWR_SLOT_EVENT || k == QWR_SLOT_EVENT_VC) ? QWR_FLEX_DUP_45 : QWR_FLEX_DUP;
}
bool GetNodeDupFirstFlag(qwrVCCNode* n) { return n && (S(n)->flag & DupBit(S(n))); }
// Serves a table entry for a value that the slots do not keep, so callers get 0 instead of an
// empty function pointer.
uint32_t ReturnZeroN(qwrVCCNode*) { return 0; }
uint32_t GetNodeKind(qwrVCCNode* n) { return n ? Kind(S(n)) : QWR_SLOT_NONE; }
bool IsNodeTyped(qwrVCCNode* n) {
    if (!n) {
        QWR_VCC_CHECK();
        return false;
    }
    return Typed(S(n));
}
bool IsEventKind(const Rec* s) {
    const uint32_t k = Kind(s);
    // Callers test the event bits only after this, since in plain slots those bits are part of the
    // session index.
    return Typed(s) && (k == QWR_SLOT_EVENT || k == QWR_SLOT_EVENT_VC);
}
bool GetNodeEventFlag8(qwrVCCNode* n) { return n && IsEventKind(S(n)) && (S(n)->flag & QWR_FLEX_EVENT8); }
bool GetNodeEventFlag9(qwrVCCNode* n) { return n && IsEventKind(S(n)) && (S(n)->flag & QWR_FLEX_EVENT9); }
bool ReturnFalseN(qwrVCCNode*) { return false; }
bool IsPlaceholderNode(qwrVCCNode* n) { return IsPlaceholder(S(n)); }

// Attaching and detaching a block.
void SetNodeVCMemHdr(qwrVCCNode* n, qwrVCMemHdr* b) {
    if (!n) return;
    Rec* s = S(n);
    const uint32_t k = Kind(s);
    // Attaching to a plain slot turns it into a typed one. Detaching from a plain slot has nothing
    // to do.
    if (!Typed(s)) {
        if (!b) return;
        // The position must move into the block before the pointer is stored, because the pointer
        // takes over the words that held it. A slot at index 3, offset 40 leaves 3 and 40 in the
        // block, and detaching reads them back from there.
        b->blk_idx = s->blk_idx;
        b->blk_off = s->blk_off;
        qwrVCCSetRecPtr(s, b);
        // Bits 7-10 held the top of the session index; as a typed slot they
        // are its removed-last and event flags, which start clear.
        s->flag &= ~(QWR_FLEX_SESSION_MASK | QWR_FLEX_TYPED);
        // The kind reflects the element count at this moment only. Filling or emptying the block
        // later does not update it, and IsNodeLoaded trips its check when kind and count disagree.
        qwrFlexSetKind(s, b->vc_elem_count ? QWR_SLOT_LOADED : QWR_SLOT_EMPTY);
        return;
    }
    if (b) {
        // A slot that is already typed gets a new pointer and nothing else: its kind is not
        // derived again from the new block, and the block's position is not written.
        if (k >= QWR_SLOT_EMPTY && k <= QWR_SLOT_LIST) qwrVCCSetRecPtr(s, b);
        else QWR_VCC_CHECK();  // the pointer word of this kind is not a block
        return;
    }
    switch (k) {
        case QWR_SLOT_EMPTY:
        case QWR_SLOT_LOADED: {
            // The block holds the only copy of the position, so without a block the slot cannot
            // become plain again and is left unchanged after the check.
            const qwrVCMemHdr* old = PosBlock(s);
            if (!old) {
                QWR_VCC_CHECK();
                return;
            }
            const uint32_t idx = old->blk_idx, off = old->blk_off;
            // Writes the position back over the pointer, then clears the low eleven flag bits,
            // which removes the typed mark, the kind and the flags in one go. Leaving the typed
            // mark would make readers take the position for an address.
            s->blk_idx = idx;
            s->blk_off = off;
            s->flag &= ~0x7FFu;  // plain again, session index 0
            return;
        }
        case QWR_SLOT_LIST:
            // A list node stays a list node: its neighbours are found by its kind.
            qwrVCCSetRecPtr(s, nullptr);
            return;
        // Event slots keep their kind and lose only the pointer. They have no position to take
        // back, since theirs is never read from the block.
        case QWR_SLOT_EVENT:
        case QWR_SLOT_EVENT_VC:
            qwrVCCSetRecPtr(s, nullptr);
            return;
        case QWR_SLOT_DELETED:
            qwrFlexClearDeletedBlock(s);
            return;
        default:
            QWR_VCC_CHECK();
            return;
    }
}

// Runs f on the node's slot; a null node is an internal check.
template <typename F>
void OnNode(qwrVCCNode* n, F f) {
    if (n) f(S(n));
    else QWR_VCC_CHECK();
}
void SetNodeStartXTag(qwrVCCNode* n, uint32_t h, uint32_t l) { OnNode(n, [&](Rec* s) { s->start_xtag = {h, l}; }); }
void SetNodeStartXTagH(qwrVCCNode* n, uint32_t h) { OnNode(n, [&](Rec* s) { s->start_xtag.H = h; }); }
void SetNodeStartXTagL(qwrVCCNode* n, uint32_t l) { OnNode(n, [&](Rec* s) { s->start_xtag.L = l; }); }
void SetNodeCloseXTag(qwrVCCNode* n, uint32_t h, uint32_t l) { OnNode(n, [&](Rec* s) { s->close_xtag = {h, l}; }); }
void SetNodeCloseXTagH(qwrVCCNode* n, uint32_t h) { OnNode(n, [&](Rec* s) { s->close_xtag.H = h; }); }
void SetNodeCloseXTagL(qwrVCCNode* n, uint32_t l) { OnNode(n, [&](Rec* s) { s->close_xtag.L = l; }); }
void SetNodeMaxDeltaXTag(qwrVCCNode* n, uint32_t h, uint32_t l) {
    OnNode(n, [&](Rec* s) { s->max_delta_xtag = {h, l}; });
}
void SetNodeMaxDeltaXTagH(qwrVCCNode* n, uint32_t h) { OnNode(n, [&](Rec* s) { s->max_delta_xtag.H = h; }); }
void SetNodeMaxDeltaXTagL(qwrVCCNode* n, uint32_t l) { OnNode(n, [&](Rec* s) { s->max_delta_xtag.L = l; }); }
// This setter and the two after it ignore a null node silently, unlike those built on OnNode,
// which trip the check.
void SetNodeVCFileIdx(qwrVCCNode* n, uint32_t v) {
    if (n) SetVCFileIdx(S(n), v);
}
void SetNodeBlkIdx(qwrVCCNode* n, uint32_t v) {
    if (n) SetBlkIdx(S(n), v);
}
void SetNodeBlkOff(qwrVCCNode* n, uint32_t v) {
    if (n) SetBlkOff(S(n), v);
}
void SetNodeVCCount(qwrVCCNode* n, uint32_t v) { OnNode(n, [&](Rec* s) { s->vc_count = v; }); }
void SetNodeGotX(qwrVCCNode* n, uint32_t v) { OnNode(n, [&](Rec* s) { vccSetGotX(s, v); }); }
void SetNodeGotZ(qwrVCCNode* n, uint32_t v) { OnNode(n, [&](Rec* s) { vccSetGotZ(s, v); }); }
void NoEffectNU(qwrVCCNode*, uint32_t) {}
void SetNodeEventFlag(qwrVCCNode* n, uint32_t v) {
    if (n) vccSetEventFlag(S(n), v);
}
void SetNodeLastVCRemoved(qwrVCCNode* n, uint32_t v) {
    // For a plain slot the call is dropped without notice, because the bit is part of the session
    // index there. LastRemoved applies the same condition when reading.
    if (n && Typed(S(n)) && Kind(S(n)) != QWR_SLOT_PLAIN) vccSetBit(S(n)->flag, QWR_FLEX_REMOVED_LAST, v);
}
void SetNodeDupFirstFlag(qwrVCCNode* n, uint32_t v) { OnNode(n, [&](Rec* s) { vccSetBit(s->flag, DupBit(s), v); }); }
// Kinds a caller may give a data slot: the record kinds 1-6. The structural
// kinds (deleted, begin, end, nested, link) are the arrays' own.
bool CallerKind(uint32_t k) { return k >= QWR_SLOT_PLAIN && k <= QWR_SLOT_LIST; }
// Both the old and the new kind must be record kinds, so a caller can neither create a structural
// slot nor turn one into data. A plain slot that is given a kind loses its block position; a typed
// one keeps its pointer. Attach a block with SetNodeVCMemHdr when the position has to survive.
void SetNodeKind(qwrVCCNode* n, uint32_t v) {
    if (!n || v > QWR_SLOT_LINK) return;
    Rec* s = S(n);
    if (!CallerKind(v) || !CallerKind(Kind(s))) {
        QWR_VCC_CHECK();
        return;
    }
    if (!Typed(s)) qwrVCCSetRecPtr(s, nullptr);  // the block position words are no pointer
    qwrFlexSetKind(s, v);
}
void SetNodeTyped(qwrVCCNode* n, uint32_t v) {
    if (!n) return;
    Rec* s = S(n);
    const bool typed = (v & 1) != 0;
    if (typed == Typed(s)) return;
    // Takes the kind bits straight from the flag word, because they come into force as soon as the
    // typed bit is set. If they do not spell a record kind, the slot would turn into a structural
    // one, so the change is refused.
    const uint32_t kind_if_typed = (s->flag & QWR_FLEX_KIND_MASK) >> QWR_FLEX_KIND_SHIFT;
    if ((typed && !CallerKind(kind_if_typed)) || (!typed && !CallerKind(Kind(s)))) {
        QWR_VCC_CHECK();
        return;
    }
    // The position words would be read as a block address from the next line on, so they are
    // cleared first.
    if (typed) qwrVCCSetRecPtr(s, nullptr);
    vccSetBit(s->flag, QWR_FLEX_TYPED, v);
}
void SetNodeEventFlag8(qwrVCCNode* n, uint32_t v) {
    if (n && IsEventKind(S(n))) vccSetBit(S(n)->flag, QWR_FLEX_EVENT8, v);
}
qwrVCCNode* ExpandNodeToSubArr(qwrVCCNode* n, uint32_t count) {
    // A list slot is refused along with the structural kinds, since its pointer word and kind are
    // needed to find its neighbours. A count of 0 is refused as well.
    if (!n || count == 0 || !CallerKind(Kind(S(n))) || Kind(S(n)) == QWR_SLOT_LIST) {
        QWR_VCC_CHECK();
        return nullptr;
    }
    // The new array is obtained before this method touches the slot's pointer and kind. If that
    // fails, null is returned and neither has been changed here. On success n is no longer a data
    // node, and the caller goes on with the returned slot of the new array.
    qwrFlexArrMgr* a = qwrFlexArrMgr::expandSlot(S(n), count);
    if (!a) return nullptr;
    qwrVCCSetRecPtr(S(n), a);
    qwrFlexSetKind(S(n), QWR_SLOT_NESTED);
    return N(a->slots + 1);
}
void SetNodeSubArrKind(qwrVCCNode* n) {
    // A slot becomes a nested array only together with its array
    // (ExpandNodeToSubArr); any other slot is left as it is.
    if (n && Kind(S(n)) != QWR_SLOT_NESTED) QWR_VCC_CHECK();
}

// ---- slots 118-151: container ---------------------------------------------------------------------

qwrVCRegions* GetCtnrRegion(qwrVCCtnr*) { return nullptr; }
int SelectCtnrRegion(qwrVCCtnr*, uint32_t) { return 0; }
qwrVCCNode* GetCtnrFirstNode(qwrVCCtnr* c) { return c ? N(A(c)->firstSlot(false)) : nullptr; }
uint32_t GetCtnrNodeCount(qwrVCCtnr* c) { return c ? A(c)->getCount() : 0; }
// Shared by the table entries for container properties that do not exist here. The matching
// setters do nothing, so a value set through them reads back as 0.
uint32_t ReturnZeroC(qwrVCCtnr*) { return 0; }
qwrVCCVisitFn GetCtnrVisitFunc(qwrVCCtnr*) { return nullptr; }
qwrVCCCmpFn GetCmpFunc(qwrVCCtnr*) { return nullptr; }
void* GetCtnrVisitData(qwrVCCtnr*) { return nullptr; }
qwrVCMemHdr* GetCtnrLinkCursor(qwrVCCtnr*) { return nullptr; }
uint32_t GetCtnrFirstDupCheck(qwrVCCtnr* c) { return c && (A(c)->flags & qwrFlexArrMgr::FIRST_DUP_CHECK) ? 1 : 0; }
uint32_t GetCtnrArrFlowDup(qwrVCCtnr* c) { return c && (A(c)->flags & qwrFlexArrMgr::ARR_FLOW_DUP) ? 1 : 0; }
qwrVCCNode* GetCtnrFirstSlot(qwrVCCtnr* c) { return c ? N(A(c)->firstSlot(true)) : nullptr; }
qwrVCCNode* GetCtnrLastNode(qwrVCCtnr* c) {
    if (!c) return nullptr;
    Rec* s = A(c)->lastSlot();
    // Prefers a real node over a trailing placeholder, but when no real node precedes it the
    // placeholder itself is returned. Null therefore means that there is no slot at all.
    if (s && IsPlaceholder(s)) {
        Rec* p = S(GetPrevNode(N(s)));
        if (p) return N(p);
    }
    return N(s);
}
qwrVCCNode* GetCtnrLastAppendedNode(qwrVCCtnr* c) { return c ? N(A(c)->getLastAppendedSlot()) : nullptr; }
void SetCtnrRegion(qwrVCCtnr*, qwrVCRegions*) {}
void SetCtnrRootNode(qwrVCCtnr*, qwrVCCNode*) {}
void NoEffectCU(qwrVCCtnr*, uint32_t) {}
void SetCtnrVisitFunc(qwrVCCtnr*, qwrVCCVisitFn) {}
void SetCtnrCmpType(qwrVCCtnr* c, uint32_t n) {
    if (!c) return QWR_VCC_CHECK();
    // Replaces the mode bits only; whatever lies outside the mask keeps its value.
    A(c)->flags = (A(c)->flags & ~qwrFlexArrMgr::MODE_MASK) | (n & qwrFlexArrMgr::MODE_MASK);
}
void SetCtnrVisitData(qwrVCCtnr*, void*) {}
void SetCtnrLinkCursor(qwrVCCtnr*, qwrVCMemHdr*) {}
void SetCtnrFirstDupCheck(qwrVCCtnr* c, uint32_t n) {
    if (c) vccSetBit(A(c)->flags, qwrFlexArrMgr::FIRST_DUP_CHECK, n);
}
void SetCtnrArrFlowDup(qwrVCCtnr* c, uint32_t n) {
    if (c) vccSetBit(A(c)->flags, qwrFlexArrMgr::ARR_FLOW_DUP, n);
}
// True when the record lies at or before the last slot, not only when it equals it. The last slot
// is taken raw, so a placeholder counts, and a record of another block type is never compared and
// gives false.
bool IsNodeAtCtnrEnd(qwrVCCtnr* c, qwrVCCRecC r) {
    if (!r) {
        QWR_VCC_CHECK();
        return false;
    }
    if (!c) return false;
    qwrFlexArrMgr* a = A(c);
    const Rec* last = a->lastSlot();
    if (!last || vccGetBlkType(r) != vccGetBlkType(last)) return false;
    if (a->IsTimeMode()) return vccCmpXTag(r->start_xtag, last->start_xtag) <= 0;
    // Block index in the high half and file index in the low half make one number that orders by
    // block first. With the last slot at block 5, file 2, a record at block 5, file 1 is within
    // the end, while block 6, file 0 is past it.
    const uint64_t rk = (uint64_t{GetBlkIdx(r)} << 32) | GetVCFileIdx(r);
    const uint64_t lk = (uint64_t{GetBlkIdx(last)} << 32) | GetVCFileIdx(last);
    return rk <= lk;
}

// ---- slots 152-173: block and addresses ---------------------------------------------------------

qwrVCMemHdr* GetPrevVCMemHdrRaw(qwrVCMemHdr* b) { return b ? vccLoad(b->prev_vc_mem) : nullptr; }
qwrVCMemHdr* GetNextVCMemHdrRaw(qwrVCMemHdr* b) { return b ? vccLoad(b->next_vc_mem) : nullptr; }
// Passes over dummy headers, so the result may lie several links away. Code that edits the chain
// needs the raw neighbour, or it would link past the dummies.
qwrVCMemHdr* GetPrevVCMemHdr(qwrVCMemHdr* b) {
    b = GetPrevVCMemHdrRaw(b);
    while (b && qwrVCMemHdr::IsDummy(b)) b = vccLoad(b->prev_vc_mem);
    return b;
}
qwrVCMemHdr* GetNextVCMemHdr(qwrVCMemHdr* b) {
    b = GetNextVCMemHdrRaw(b);
    while (b && qwrVCMemHdr::IsDummy(b)) b = vccLoad(b->next_vc_mem);
    return b;
}
qwrVCMemHdr** GetNextVCMemHdrLinkAddr(qwrVCMemHdr* b) {
    qwrVCMemHdr* next = GetNextVCMemHdr(b);
    return next ? &next->next_vc_mem : nullptr;
}
qwrVCCNode* GetVCMemHdrNode(qwrVCMemHdr* b) { return b ? static_cast<qwrVCCNode*>(b->owner_node) : nullptr; }
bool IsDummyVCMemHdr(qwrVCMemHdr* b) { return qwrVCMemHdr::IsDummy(b); }
// Sets one direction only. The neighbour's opposite link has to be set by the caller, or walking
// forward and walking back will give different chains.
void SetPrevVCMemHdr(qwrVCMemHdr* b, qwrVCMemHdr* p) {
    if (b) vccStore(b->prev_vc_mem, p);
}
void SetNextVCMemHdr(qwrVCMemHdr* b, qwrVCMemHdr* n) {
    if (b) vccStore(b->next_vc_mem, n);
}
void SetVCMemHdrNode(qwrVCMemHdr* b, qwrVCCNode* n) {
    if (b) b->owner_node = n;
    else QWR_VCC_CHECK();
}
void DecNodeVCCount(qwrVCCNode* n) {
    // Stops at 0, because the count is unsigned and would otherwise wrap to a huge number of
    // values.
    if (n && S(n)->vc_count) --S(n)->vc_count;
}
void IncNodeVCCount(qwrVCCNode* n) {
    if (n) ++S(n)->vc_count;
}
// The address points into the record for a plain slot and into the block for a typed one.
// Attaching or detaching a block changes which applies, so fetch the address again afterwards.
uint32_t* GetBlkIdxAddr(Rec* r) { return r ? BlkWordAddr(r, false) : nullptr; }
uint32_t* GetBlkOffAddr(Rec* r) { return r ? BlkWordAddr(r, true) : nullptr; }
qwaxXTag* GetNodeStartXTagAddr(qwrVCCNode* n) { return n ? &S(n)->start_xtag : nullptr; }
qwaxXTag* GetNodeCloseXTagAddr(qwrVCCNode* n) { return n ? &S(n)->close_xtag : nullptr; }
uint32_t* GetNodeVCCountAddr(qwrVCCNode* n) { return n ? &S(n)->vc_count : nullptr; }

// ---- slots 174-206: operations ------------------------------------------------------------------

qwrVCCtnr* CreateVCCtnr(qwrVCRegions* regions, uint32_t xtag_type, uint32_t) {
    if (!regions) {
        QWR_VCC_CHECK();
        return nullptr;
    }
    qwrFlexArrMgr* a = qwrFlexArrMgr::_initFlexArr(regions, nullptr, 0);
    // Sets the whole flag word, so a new container starts with just its mode and no other option.
    // A failed creation skips this and returns null.
    if (a) a->flags = xtag_type & qwrFlexArrMgr::MODE_MASK;
    return C(a);
}
qwrVCCtnr* CreateListVCCtnr(qwrVCRegions* regions, uint32_t xtag_type, uint32_t) {
    if (!regions) {
        QWR_VCC_CHECK();
        return nullptr;
    }
    qwrFlexArrMgr* a = qwrFlexArrMgr::_initFlexArr(regions, nullptr, 1);
    if (!a) return nullptr;
    a->flags = (xtag_type & qwrFlexArrMgr::MODE_MASK) | qwrFlexArrMgr::LIST_MODE;
    // In list mode slot 1 holds no data: its pointer word starts a linked list of nodes. Giving it
    // this kind at once makes the empty container walkable and lets DestroyVCCtnr find the list.
    qwrFlexSetKind(&a->slots[1], QWR_SLOT_LIST);  // the list head: no nodes yet
    return C(a);
}
int PrepareCtnrAppend(qwrVCCtnr* c) {
    if (!c) {
        QWR_VCC_CHECK();
        return 1;
    }
    // List nodes do not live in array slots, so there is no room to prepare. Zero means success
    // here, as in the other operations that return a status.
    if (A(c)->IsListMode()) return 0;
    return A(c)->newAppendRecord() ? 0 : 1;
}

// The form a record takes in the container: array slots hold plain records
// or the block kinds; list nodes hold kind 6. A record that gives up its
// own block position hands it to the block first.
Rec Normalized(const qwrFlexArrMgr* a, qwrVCCRecC r, qwrVCMemHdr* b) {
    // Works on a copy, so the caller's record stays as it was. The only thing changed outside it
    // is the position in b.
    Rec out = *r;
    const uint32_t k = Kind(r);
    if (!Typed(r)) {
        // A list slot keeps a pointer where the position was, and SetNodeVCMemHdr only swaps the
        // pointer of a typed slot, so the position has to be handed over now. In array mode the
        // slot is still plain when the block is attached, and the hand-over happens there.
        if (a->IsListMode() && b) {
            b->blk_idx = r->blk_idx;
            b->blk_off = r->blk_off;
        }
        return out;
    }
    // Array slots accept the empty, loaded and event kinds; a list accepts its own kind alone.
    // Typed records outside these, including typed plain ones, go on to be made plain.
    if (a->IsListMode() ? k == QWR_SLOT_LIST : (k >= QWR_SLOT_EMPTY && k <= QWR_SLOT_EVENT_VC)) return out;
    // A typed record of a kind the container does not keep: plain again,
    // with the position of its block when it has one.
    const qwrVCMemHdr* rb = IsBlockPosKind(k) ? PosBlock(r) : nullptr;
    // Recovers the position from the record's own block before the typed mark is cleared. A list
    // record whose block is at index 7, offset 96 enters an array container as a plain record with
    // 7 and 96; without a block both become 0.
    out.blk_idx = rb ? rb->blk_idx : 0;
    out.blk_off = rb ? rb->blk_off : 0;
    out.flag &= ~0x7FFu;
    if (a->IsListMode() && b) {
        b->blk_idx = out.blk_idx;
        b->blk_off = out.blk_off;
    }
    return out;
}
// Returns 0 when stored, 1 for missing arguments and 3 when no slot could be had. Without a block
// the slot is still valid; VCCLinkVCChunk later gives it an empty header.
int InsertNode(qwrVCCtnr* c, qwrVCCRecC r, qwrVCMemHdr* b, uint32_t, uint32_t) {
    if (!c || !r) {
        QWR_VCC_CHECK();
        return 1;
    }
    qwrFlexArrMgr* a = A(c);
    Rec rec = Normalized(a, r, b);
    Rec* s = a->appendRecord(&rec);
    if (!s) return 3;
    if (b) {
        // Slot and block point at each other, and both directions are needed: the chain functions
        // start from a block and come back to its node through the owner.
        b->owner_node = s;
        SetNodeVCMemHdr(N(s), b);
    }
    return 0;
}
int CompactCtnr(qwrVCCtnr* c) {
    if (!c) {
        QWR_VCC_CHECK();
        return 1;
    }
    return A(c)->compact() ? 0 : 1;
}
// The node that starts exactly at t, from the node a lookup by time gave
// for t: where two nodes meet at t that lookup gives the earlier one, so
// the nodes after a node that ends at t are looked at too (with `step`).
template <typename Step>
Rec* StartingAt(Rec* s, const qwaxXTag& t, Step step) {
    while (s && vccCmpXTag(s->start_xtag, t) < 0 && vccEqXTag(s->close_xtag, t)) s = step(s);
    // With nodes covering 0 to 10 and 10 to 20 and t = 10, the lookup gives the first; it starts
    // earlier and closes at 10, so the loop steps on and the second is returned. For t = 5 the
    // first node does not close at t, the loop stops and the result is null.
    return s && vccEqXTag(s->start_xtag, t) ? s : nullptr;
}
Rec* NextSlotRaw(Rec* s) { return qwrFlexArrMgr::nextSlot(s, false); }

// Beyond the codes of InsertNode, it returns 2 when an equal node is already there and 4 when that
// node has its tervix tag set. Only list records going into a list container are tested; all
// others go straight to InsertNode, duplicates included.
int InsertVCChunk(qwrVCCtnr* c, qwrVCCRecC r, qwrVCMemHdr* b, uint32_t vm_idx) {
    if (!c || !r) {
        QWR_VCC_CHECK();
        return 1;
    }
    qwrFlexArrMgr* a = A(c);
    if (!(Typed(r) && Kind(r) == QWR_SLOT_LIST && a->IsListMode())) return InsertNode(c, r, b, vm_idx, 0);
    // A list node record: an equal node is not inserted again.
    const Rec* equal = nullptr;
    if (a->IsTimeMode()) {
        equal = StartingAt(a->findByXTag(r->start_xtag.H, r->start_xtag.L), r->start_xtag, NextSlotRaw);
    } else {
        const uint32_t idx = GetBlkIdx(r), file = GetVCFileIdx(r);
        for (const Rec* p = a->firstSlot(false); p; p = qwrFlexArrMgr::nextSlot(const_cast<Rec*>(p), false)) {
            if (vccGetBlkType(p) != vccGetBlkType(r)) continue;
            const uint32_t pi = GetBlkIdx(p), pf = GetVCFileIdx(p);
            // Relies on the nodes of one block type being in ascending order of block and then
            // file. Looking for (4,1) among (2,0), (4,0) and (4,3), the scan stops at (4,3), since
            // 3 is past 1, and no equal node is reported.
            if (pi > idx || (pi == idx && pf > file)) break;
            if (pi == idx && pf == file) {
                equal = p;
                break;
            }
        }
    }
    if (equal) return vccGetTervixTag(equal) ? 4 : 2;
    Rec* s = a->insertListNodeByXTag(r);
    if (!s) return 3;
    if (b) {
        // The new node is already of the list kind, so the pointer is stored directly and no
        // position is moved.
        qwrVCCSetRecPtr(s, b);
        b->owner_node = s;
    }
    return 0;
}
// The record is passed on as the slot to delete, so it must be the container's own, as given by
// GetNodeRecord, and not a copy.
int DeleteNode(qwrVCCtnr* c, Rec* r) {
    if (!c || !r || r == &g_zero_rec) {
        QWR_VCC_CHECK();
        return -1;
    }
    return A(c)->deleteSlot(r) ? 0 : -1;
}
qwrVCCNode* GetNodeByTimeRaw(qwrVCCtnr* c, const qwaxXTag* t) {
    if (!c || !t) return nullptr;
    return N(A(c)->findByXTag(t->H, t->L));
}
qwrVCCNode* GetNodeByTime(qwrVCCtnr* c, const qwaxXTag* t) {
    qwrVCCNode* n = GetNodeByTimeRaw(c, t);
    // A time that falls on a placeholder is answered with the real node before it. With no such
    // node the placeholder is returned after all.
    if (n && IsPlaceholder(S(n))) {
        if (qwrVCCNode* p = GetPrevNode(n)) return p;
    }
    return n;
}
qwrVCCNode* GetNodeByBlk(qwrVCCtnr* c, uint32_t idx) { return c ? N(A(c)->findByBlkIdx(idx)) : nullptr; }
qwrVCCNode* GetNodeByBlkAndFile(qwrVCCtnr* c, uint32_t idx, uint32_t file) {
    return c ? N(A(c)->findByBlkIdxAndFileIdx(idx, file)) : nullptr;
}
// For the loaded, empty and event kinds the kind already gives the answer, and the block's element
// count is used to confirm it. The list kind says nothing about loading, so there the count alone
// decides. Plain slots have no block and are never loaded.
bool IsNodeLoaded(qwrVCCNode* n) {
    if (!n || !Typed(S(n))) return false;
    const Rec* s = S(n);
    const qwrVCMemHdr* b = PosBlock(s);
    switch (Kind(s)) {
        case QWR_SLOT_LOADED:
        case QWR_SLOT_EVENT_VC:
            if (b && b->vc_elem_count) return true;
            QWR_VCC_CHECK();
            return false;
        case QWR_SLOT_LIST:
            return b && b->vc_elem_count;
        case QWR_SLOT_EMPTY:
        case QWR_SLOT_EVENT:
            if (b && b->vc_elem_count) QWR_VCC_CHECK();
            return false;
        case QWR_SLOT_NESTED:
            QWR_VCC_CHECK();
            return true;
        default:
            return false;
    }
}
Rec* GetCtnrFirstRecord(qwrVCCtnr* c) { return S(GetCtnrFirstNode(c)); }
Rec* GetCtnrLastRecord(qwrVCCtnr* c) { return S(GetCtnrLastNode(c)); }
// Compares with the last slot only. It answers whether the newest entry repeats the record; an
// equal node further back is not found.
qwrVCCNode* FindEqualNode(qwrVCCtnr* c, qwrVCCRecC r) {
    if (!c || !r) return nullptr;
    qwrFlexArrMgr* a = A(c);
    Rec* last = a->lastSlot();
    if (!last || vccGetBlkType(last) != vccGetBlkType(r)) return nullptr;
    if (a->IsTimeMode()) return vccEqXTag(last->start_xtag, r->start_xtag) ? N(last) : nullptr;
    return GetBlkIdx(last) == GetBlkIdx(r) && GetVCFileIdx(last) == GetVCFileIdx(r) ? N(last) : nullptr;
}
void DumpCtnr(qwrVCCtnr*) {}
bool IsLastRecordAt(qwrVCCtnr*, uint32_t, uint32_t) { return false; }

// ---- linking the var's chain ----

int RemoveLastVCAndUpdateNodeTimeRange(qwrVCCNode*, qwrVar* var, qwrVCMemHdr* b);

// The boundary step of the link between the previous block pb and the
// current slot s: -21 when pb's node held the boundary value only and was
// deleted; otherwise what was done to pb (0) or why nothing was (-1).
int BoundaryStep(qwrVar* var, qwrFlexArrMgr* a, Rec* s, qwrVCMemHdr* pb) {
    // An empty previous block has no value to repeat at the boundary, so the nodes are left alone.
    if (!pb->vc_elem_count) return -1;
    qwrVCMemHdr* b = qwrFlexSlotBlock(s);
    if (!Typed(s) || !b) {
        QWR_VCC_CHECK();
        return -1;
    }
    if (s->vc_count == 0 && (b->format_info & QWR_VCMEM_KRD_GATE)) return 0;
    if (b->format_info & (QWR_VCMEM_KRD_GATE | QWR_VCMEM_EVENT)) return -1;
    Rec* p = static_cast<Rec*>(pb->owner_node);
    // The value is repeated only when the previous node closes exactly where this one starts. A
    // gap between them, or a previous node without values, leaves nothing to remove.
    if (!p || !vccEqXTag(p->close_xtag, s->start_xtag) || p->vc_count == 0) return -1;
    qwrVarResetRealRange(var);
    if (p->vc_count == 1) {
        const bool list = a->IsListMode();
        if (!a->deleteSlot(p)) return -1;
        if (list) pb->owner_node = nullptr;  // its list node is gone
        return -21;
    }
    // The node stays and keeps its count; the flag tells readers to leave out the last value. A
    // node with 3 values still stores 3, and GetNodeVCCountNoRemoved gives 2. The call after it
    // moves the close time back to match.
    SetNodeLastVCRemoved(N(p), 1);
    return RemoveLastVCAndUpdateNodeTimeRange(nullptr, var, pb);
}

// Rebuilds the var's block chain in slot order, from head to tail. Returns 0 when linked, 1 when a
// node was dropped or a slot cannot join the chain, 3 when no header could be made and -1 for a
// null var. Without a container or nodes it returns 0 and leaves head and tail as they were.
int VCCLinkVCChunk(qwrVar* var, uint32_t vm_idx) {
    if (!var) {
        QWR_VCC_CHECK();
        return -1;
    }
    qwrFlexArrMgr* a = VarCtnr(var);
    if (!a) return 0;
    Rec* s = a->firstSlot(false);
    if (!s) return 0;
    const bool check = (qwrVarFlags(var) & QWR_VARF_COMPUTED_CHECK) != 0;
    bool dropped = false;
    qwrVCMemHdr* prev = nullptr;
    for (; s; s = qwrFlexArrMgr::nextSlot(s, false)) {
        const uint32_t k = Kind(s);
        qwrVCMemHdr* b = qwrFlexSlotBlock(s);
        // Each node needs a header to take its place in the chain, so nodes that are not loaded
        // get an empty one. A plain slot goes through SetNodeVCMemHdr to save its position; a list
        // slot only needs the pointer.
        if (!Typed(s) || (k == QWR_SLOT_LIST && !b)) {
            b = vccNewEmptyHeader(a->regions, vm_idx, s);
            if (!b) return 3;
            if (Typed(s)) qwrVCCSetRecPtr(s, b);
            else SetNodeVCMemHdr(N(s), b);
        } else if (k < QWR_SLOT_EMPTY || k > QWR_SLOT_LIST || !b) {
            QWR_VCC_CHECK();
            return 1;
        }
        // A previous node that held nothing but the value repeated at this
        // boundary leaves the chain; the step is then taken again with the
        // block before it.
        while (prev && check) {
            // Suppose A ends at 10, B holds one value at 10 and C starts at 10. At B, A's last
            // value is marked removed and its close moves back, say to 8. At C, B is deleted and
            // the step runs again with A, which no longer touches 10, so the loop ends and C is
            // linked after A.
            if (BoundaryStep(var, a, s, prev) != -21) break;
            dropped = true;
            // The link is read before the run is released, as it may be gone afterwards. It is
            // valid because each earlier block had its previous link set when it was linked.
            qwrVCMemHdr* before = prev->prev_vc_mem;
            if (a->IsListMode()) qwrVCMemFreeRun(a->regions, prev);
            prev = before;
        }
        if (!prev) {
            b->prev_vc_mem = nullptr;
            vccStore(qwrVarHeadVCMem(var), b);
        } else {
            vccStore(prev->next_vc_mem, b);
            vccStore(b->prev_vc_mem, prev);
        }
        prev = b;
    }
    // There was at least one slot and each pass ends by setting prev, so it is not null here.
    // Clearing its next link cuts off whatever followed that block in an earlier linking.
    vccStore(qwrVarTailVCMem(var), prev);
    vccStore(prev->next_vc_mem, nullptr);
    return dropped ? 1 : 0;
}

// A nonzero result from the callback ends the walk, but the return value is 0 all the same. The
// next node is found from the current one after the callback, so the callback must not delete the
// node it is given.
int VisitAllNodes(qwrVCCtnr* c, qwrVCCVisitFn fn, void* data) {
    if (!c || !fn) {
        QWR_VCC_CHECK();
        return -1;
    }
    unsigned i = 0;
    for (qwrVCCNode* n = GetCtnrFirstNode(c); n; n = GetNextNode(n))
        if (fn(i++, n, VCCTNR_FLEXIBLE, data)) break;
    return 0;
}
bool IsCtnrEmpty(qwrVCCtnr* c) { return !c || !A(c)->firstSlot(false); }
uint32_t GetCtnrNodeCountSafe(qwrVCCtnr* c) { return c ? A(c)->getCount() : 0; }
void DestroyVCCtnr(qwrVCCtnr* c) {
    if (!c) return;
    qwrFlexArrMgr* a = A(c);
    if (a->IsListMode()) {
        // List nodes are allocated one by one, outside the slots, and have to be freed here. The
        // next pointer is read before its node is freed.
        for (auto* p = static_cast<qwrFlexListNode*>(qwrVCCRecPtr(a->slots + 1)); p;) {
            qwrFlexListNode* next = p->next;
            a->Free(p);
            p = next;
        }
        // Clears the list head so that the destroy step below finds no pointer to freed nodes.
        qwrVCCSetRecPtr(a->slots + 1, nullptr);
    }
    qwrFlexArrMgr::destroy(a);
}
void NoEffectC(qwrVCCtnr*) {}
Rec* MergeRecords(qwrVCCtnr*, qwrVCCRecC r1, qwrVCCRecC r2) {
    if (!r1 || !r2) return nullptr;
    // The merged record takes its block position from r1. The result lives in one shared record
    // that the next merge overwrites, so a caller that wants to keep it must copy it.
    return vccMergeRecords(&g_merge_rec, r1, r2, GetBlkIdx(r1), GetBlkOff(r1));
}

// Acts on the node before n: it removes that node's last value when n starts at the same time.
// Returns 0 when done or nothing had to be done, -21 when the previous node was deleted and -1
// when refused. The chain must be linked already, since the previous node is found through it.
int RemoveLastVCOfNode(qwrVar* var, qwrVCCNode* n, uint32_t vm_idx) {
    if (!var || !n) {
        QWR_VCC_CHECK();
        return -1;
    }
    Rec* s = S(n);
    qwrVCMemHdr* b = qwrFlexSlotBlock(s);
    if (!Typed(s) || !b) {
        QWR_VCC_CHECK();
        return -1;
    }
    qwrVCMemHdr* pb = GetPrevVCMemHdr(b);
    if (!pb || !pb->vc_elem_count) return 0;
    if (s->vc_count == 0 && (b->format_info & QWR_VCMEM_KRD_GATE)) return 0;
    if (b->format_info & (QWR_VCMEM_KRD_GATE | QWR_VCMEM_EVENT)) return -1;
    Rec* p = static_cast<Rec*>(pb->owner_node);
    if (!p || !vccEqXTag(p->close_xtag, s->start_xtag)) return -1;
    if (p->vc_count == 0) return 0;
    qwrFlexArrMgr* a = VarCtnr(var);
    if (p->vc_count == 1) {
        if (!a || !a->deleteSlot(p)) return -1;
        // The deleted node's block is still in the chain at this point, so the whole chain is
        // built anew from the remaining slots.
        VCCLinkVCChunk(var, vm_idx);
        return -21;
    }
    SetNodeLastVCRemoved(N(p), 1);
    return RemoveLastVCAndUpdateNodeTimeRange(nullptr, var, pb);
}

// The first parameter is not used; the node is taken from the block's owner, so the owner must be
// set before the call.
int RemoveLastVCAndUpdateNodeTimeRange(qwrVCCNode*, qwrVar* var, qwrVCMemHdr* b) {
    if (!b || !b->vc_elem_count) return -1;
    // The mark says that the last element has been dropped already. Returning here keeps a second
    // call from taking away another one.
    if (b->block_flags & QWR_VCMEM_EXTRA_TAIL) return 0;
    switch (b->pattern_style) {
        case QWR_PAT_SCALAR: case QWR_PAT_BUS: case QWR_PAT_REAL: case QWR_PAT_AB_BUS: case QWR_PAT_CD_BUS:
        case QWR_PAT_AB_MEM: case QWR_PAT_CMPR_2BIT: case QWR_PAT_CMPR_VHDL: case QWR_PAT_STRING_IDX:
        case QWR_PAT_STRING_REF:
            break;
        case QWR_PAT_CMPR_NOVAL:
            QWR_VCC_CHECK();
            return -1;
        case QWR_PAT_SEARCH:
            // This style really loses its last element, and the node's times stay as they are. The
            // styles that reach the end of the function keep the element in memory and only mark
            // it.
            --b->vc_elem_count;
            return 0;
        case QWR_PAT_NV:
            return 0;
        default:
            return -1;
    }
    if (b->pattern_style != QWR_PAT_SCALAR && vccElemSize(var, b) == 0) return -1;
    if (b->format_info & QWR_VCMEM_DYNAMIC_LAYOUT) QWR_VCC_CHECK();
    Rec* node = static_cast<Rec*>(b->owner_node);
    if (!node) {
        QWR_VCC_CHECK();
        return -1;
    }
    // The element before the last real one becomes the node's last.
    if (qwrVCMemHdr::GetRealCount(b) < 2) return -1;
    qwaxXTag t;
    if (vccElementTime(var, b, qwrVCMemHdr::GetLastRealIdx(b) - 1, &t) != 0) return -1;
    // A close time whose H part is 0 gets only the new L part, so H remains 0.
    if (node->close_xtag.H != 0) node->close_xtag = t;
    else node->close_xtag.L = t.L;
    // Set last, after the time was read and stored. A failure above leaves the block unmarked, and
    // the call can be repeated.
    b->block_flags |= QWR_VCMEM_EXTRA_TAIL;
    return 0;
}

qwrVCCNode* GetNodeBysStartTimeBy(qwrVCCtnr* c, const qwaxXTag* t, bool raw) {
    if (!c || !t || !A(c)->firstSlot(false)) {
        sysWarn("VCCGetNodeBysStartTime error: root or xtag is NULL.\n");
        QWR_VCC_CHECK();
        return nullptr;
    }
    qwrVCCNode* n = raw ? GetNodeByTimeRaw(c, t) : GetNodeByTime(c, t);
    // The step has to match the lookup: the raw search may stop on a placeholder that starts at t,
    // while the other one passes over it to the next real node.
    return N(StartingAt(S(n), *t, [raw](Rec* s) { return S(raw ? GetNextNodeRaw(N(s)) : GetNextNode(N(s))); }));
}
qwrVCCNode* GetNodeBysStartTime(qwrVCCtnr* c, const qwaxXTag* t) { return GetNodeBysStartTimeBy(c, t, false); }
qwrVCCNode* GetNodeBysStartTimeRaw(qwrVCCtnr* c, const qwaxXTag* t) { return GetNodeBysStartTimeBy(c, t, true); }
// Packed members are not supported by this container: this entry and the next do nothing and
// always return 1.
int CopyTreeNodeFromTopVarToPackedMember(qwrVCCNode*, qwrVCCtnr*, uint32_t, uint32_t) { return 1; }
int SetPackedMemberNodeVCMemHdr(qwrVCCtnr*, qwrVCCRecC, qwrVCMemHdr*) { return 1; }
bool CtnrHasFirstNode(qwrVCCtnr* c) { return c && A(c)->firstSlot(false); }

}  // namespace

qwrVCCNode* qwrFlexFirstPlainNode(qwrVCCtnr* c) {
    if (!c) return nullptr;
    qwrFlexArrMgr* a = A(c);
    // Answers only for an array container whose slots are all still plain. One typed slot is
    // enough for null, and so is an empty container, so null alone does not tell these cases
    // apart.
    if (a->IsListMode()) return nullptr;
    Rec* first = a->firstSlot(false);
    for (Rec* s = first; s; s = qwrFlexArrMgr::nextSlot(s, false))
        if (Typed(s)) return nullptr;
    return N(first);
}

void qwrFlexVCCNodeKey(const void* node, uint32_t* blk_idx, uint32_t* blk_off) {
    const Rec* s = static_cast<const Rec*>(node);
    *blk_idx = s ? GetBlkIdx(s) : 0;
    *blk_off = s ? GetBlkOff(s) : 0;
}

void qwrFillFlexibleVCContainerOps(qwrIVCContainer* t) {
    t->VarHasVCCtnr = VarHasVCCtnr;
    t->GetVarHeadVCMemHdr = GetVarHeadVCMemHdr;
    t->GetVarTailVCMemHdr = GetVarTailVCMemHdr;
    t->GetVarTailVCMemHdrRaw = GetVarTailVCMemHdrRaw;
    t->SetVarHeadVCMemHdr = SetVarHeadVCMemHdr;
    t->SetVarTailVCMemHdr = SetVarTailVCMemHdr;
    // Fills the record entries that the containers have in common. It comes before the assignments
    // below so that the versions made for these slots are the ones that remain.
    vccFillSharedRecordSlots(t);
    t->GetVCFileIdx = GetVCFileIdx;
    t->GetBlkIdx = GetBlkIdx;
    t->GetBlkOff = GetBlkOff;
    t->GetSessionIdx = GetSessionIdx;
    t->SetVCFileIdx = SetVCFileIdx;
    t->SetBlkIdx = SetBlkIdx;
    t->SetBlkOff = SetBlkOff;
    t->SetSessionIdx = SetSessionIdx;

    t->GetPrevNode = GetPrevNode;
    t->GetPrevNodeRaw = GetPrevNodeRaw;
    t->GetPrevNodeExt = CheckNullNode;
    t->GetNextNode = GetNextNode;
    t->GetNextNodeRaw = GetNextNodeRaw;
    t->GetNextNodeExt = GetNextNodeExt;
    // There is no tree here, so left and right are simply the previous and the next real node.
    t->GetLeftNode = GetPrevNode;
    t->GetRightNode = GetNextNode;
    t->GetNodeVCMemHdr = GetNodeVCMemHdr;
    t->GetNodeRecord = GetNodeRecord;
    t->GetNodeStartXTag = GetNodeStartXTag;
    t->GetNodeStartXTagH = GetNodeStartXTagH;
    t->GetNodeStartXTagL = GetNodeStartXTagL;
    t->GetNodeCloseXTag = GetNodeCloseXTag;
    t->GetNodeCloseXTagH = GetNodeCloseXTagH;
    t->GetNodeCloseXTagL = GetNodeCloseXTagL;
    t->GetNodeMaxDeltaXTag = GetNodeMaxDeltaXTag;
    t->GetNodeMaxDeltaXTagH = GetNodeMaxDeltaXTagH;
    t->GetNodeMaxDeltaXTagL = GetNodeMaxDeltaXTagL;
    t->GetNodeVCFileIdx = GetNodeVCFileIdx;
    t->GetNodeBlkIdx = GetNodeBlkIdx;
    t->GetNodeBlkOff = GetNodeBlkOff;
    t->GetNodeVCCount = GetNodeVCCount;
    t->GetNodeVCCountNoRemoved = GetNodeVCCountNoRemoved;
    t->GetNodeGotX = GetNodeGotX;
    t->GetNodeGotZ = GetNodeGotZ;
    t->GetNodeBit27 = GetNodeBit27;
    t->GetNodeTervixTag = GetNodeTervixTag;
    t->GetNodeBlkType = GetNodeBlkType;
    t->GetNodeEventFlag = GetNodeEventFlag;
    t->GetNodeSessionIdx = GetNodeSessionIdx;
    t->GetNodeLastVCRemoved = GetNodeLastVCRemoved;
    t->GetNodeDupFirstFlag = GetNodeDupFirstFlag;
    t->GetNodeVmIdx = ReturnZeroN;
    t->GetNodeKind = GetNodeKind;
    t->IsNodeTyped = IsNodeTyped;
    t->GetNodeEventFlag8 = GetNodeEventFlag8;
    t->GetNodeEventFlag9 = GetNodeEventFlag9;
    t->NodeHasVCMemHdr = ReturnFalseN;
    t->IsPlaceholderNode = IsPlaceholderNode;
    t->SetNodeVCMemHdr = SetNodeVCMemHdr;
    t->SetNodeStartXTag = SetNodeStartXTag;
    t->SetNodeStartXTagH = SetNodeStartXTagH;
    t->SetNodeStartXTagL = SetNodeStartXTagL;
    t->SetNodeCloseXTag = SetNodeCloseXTag;
    t->SetNodeCloseXTagH = SetNodeCloseXTagH;
    t->SetNodeCloseXTagL = SetNodeCloseXTagL;
    t->SetNodeMaxDeltaXTag = SetNodeMaxDeltaXTag;
    t->SetNodeMaxDeltaXTagH = SetNodeMaxDeltaXTagH;
    t->SetNodeMaxDeltaXTagL = SetNodeMaxDeltaXTagL;
    t->SetNodeVCFileIdx = SetNodeVCFileIdx;
    t->SetNodeBlkIdx = SetNodeBlkIdx;
    t->SetNodeBlkOff = SetNodeBlkOff;
    t->SetNodeVCCount = SetNodeVCCount;
    t->SetNodeGotX = SetNodeGotX;
    t->SetNodeGotZ = SetNodeGotZ;
    // The setters for these fields do nothing, although their getters read real data: the values
    // stay what the inserted record brought along. Set them in the record before inserting it.
    t->SetNodeBit27 = NoEffectNU;
    t->SetNodeTervixTag = NoEffectNU;
    t->SetNodeBlkType = NoEffectNU;
    t->SetNodeEventFlag = SetNodeEventFlag;
    t->SetNodeSessionIdx = NoEffectNU;
    t->SetNodeLastVCRemoved = SetNodeLastVCRemoved;
    t->SetNodeDupFirstFlag = SetNodeDupFirstFlag;
    t->SetNodeVmIdx = NoEffectNU;
    t->SetNodeKind = SetNodeKind;
    t->SetNodeTyped = SetNodeTyped;
    t->SetNodeEventFlag8 = SetNodeEventFlag8;
    t->NodeReserved113 = NoEffectNU;
    t->NodeReserved114 = NoEffectNU;
    t->NodeReserved115 = NoEffectNU;
    t->ExpandNodeToSubArr = ExpandNodeToSubArr;
    t->SetNodeSubArrKind = SetNodeSubArrKind;

    t->GetCtnrRegion = GetCtnrRegion;
    t->SelectCtnrRegion = SelectCtnrRegion;
    t->GetCtnrFirstNode = GetCtnrFirstNode;
    t->GetCtnrNodeCount = GetCtnrNodeCount;
    t->GetCtnrVisitCount = ReturnZeroC;
    t->GetCtnrVisitFunc = GetCtnrVisitFunc;
    // No comparison function exists for this container, so all three entries of this sort return
    // null. Callers must test the result before using it.
    t->GetCtnrCmpFunc = GetCmpFunc;
    t->GetCtnrVisitData = GetCtnrVisitData;
    t->GetCtnrLinkCursor = GetCtnrLinkCursor;
    t->GetCtnrXTagType = ReturnZeroC;
    t->IsPackedCtnr = ReturnZeroC;
    t->HasPackedSpeedUpVC = ReturnZeroC;
    t->GetCtnrFirstDupCheck = GetCtnrFirstDupCheck;
    t->GetCtnrCmpfCanChange = ReturnZeroC;
    t->GetCtnrArrFlowDup = GetCtnrArrFlowDup;
    t->GetCtnrFirstNode2 = GetCtnrFirstNode;
    t->GetCtnrFirstSlot = GetCtnrFirstSlot;
    t->GetCtnrLastNode = GetCtnrLastNode;
    t->GetCtnrLastAppendedNode = GetCtnrLastAppendedNode;
    t->SetCtnrRegion = SetCtnrRegion;
    t->SetCtnrRootNode = SetCtnrRootNode;
    t->SetCtnrNodeCount = NoEffectCU;
    t->SetCtnrVisitCount = NoEffectCU;
    t->SetCtnrVisitFunc = SetCtnrVisitFunc;
    t->SetCtnrCmpType = SetCtnrCmpType;
    t->SetCtnrVisitData = SetCtnrVisitData;
    t->SetCtnrLinkCursor = SetCtnrLinkCursor;
    t->SetCtnrXTagType = NoEffectCU;
    t->SetPackedCtnr = NoEffectCU;
    t->SetPackedSpeedUpVC = NoEffectCU;
    t->SetCtnrFirstDupCheck = SetCtnrFirstDupCheck;
    t->SetCtnrCmpfCanChange = NoEffectCU;
    t->SetCtnrArrFlowDup = SetCtnrArrFlowDup;
    t->IsNodeAtCtnrEnd = IsNodeAtCtnrEnd;

    t->GetPrevVCMemHdr = GetPrevVCMemHdr;
    t->GetPrevVCMemHdrRaw = GetPrevVCMemHdrRaw;
    t->GetNextVCMemHdr = GetNextVCMemHdr;
    t->GetNextVCMemHdrRaw = GetNextVCMemHdrRaw;
    t->GetNextVCMemHdrLinkAddr = GetNextVCMemHdrLinkAddr;
    t->GetVCMemHdrNode = GetVCMemHdrNode;
    t->IsDummyVCMemHdr = IsDummyVCMemHdr;
    t->SetPrevVCMemHdr = SetPrevVCMemHdr;
    t->SetNextVCMemHdr = SetNextVCMemHdr;
    t->SetVCMemHdrNode = SetVCMemHdrNode;
    t->DecNodeVCCount = DecNodeVCCount;
    t->IncNodeVCCount = IncNodeVCCount;
    t->GetBlkIdxAddr = GetBlkIdxAddr;
    t->GetBlkOffAddr = GetBlkOffAddr;
    t->GetNodeStartXTagAddr = GetNodeStartXTagAddr;
    t->GetNodeCloseXTagAddr = GetNodeCloseXTagAddr;
    t->GetNodeVCCountAddr = GetNodeVCCountAddr;

    t->CreateVCCtnr = CreateVCCtnr;
    t->CreateListVCCtnr = CreateListVCCtnr;
    t->PrepareCtnrAppend = PrepareCtnrAppend;
    t->InsertNode = InsertNode;
    t->CompactCtnr = CompactCtnr;
    t->InsertVCChunk = InsertVCChunk;
    t->DeleteNode = DeleteNode;
    t->GetNodeByTime = GetNodeByTime;
    t->GetNodeByTimeRaw = GetNodeByTimeRaw;
    t->GetNodeByBlk = GetNodeByBlk;
    t->GetNodeByBlkAndFile = GetNodeByBlkAndFile;
    t->IsNodeLoaded = IsNodeLoaded;
    t->GetCtnrFirstRecord = GetCtnrFirstRecord;
    t->GetCtnrLastRecord = GetCtnrLastRecord;
    t->FindEqualNode = FindEqualNode;
    t->DumpCtnr = DumpCtnr;
    t->IsLastRecordAt = IsLastRecordAt;
    t->LinkVCChunk = VCCLinkVCChunk;
    t->VisitAllNodes = VisitAllNodes;
    t->IsCtnrEmpty = IsCtnrEmpty;
    t->GetCtnrNodeCountSafe = GetCtnrNodeCountSafe;
    t->DestroyVCCtnr = DestroyVCCtnr;
    // Does nothing: the nodes keep their block pointers after this call.
    t->ClearCtnrVCMemHdrs = NoEffectC;
    t->GetStartOrderCmpFunc = GetCmpFunc;
    t->GetTimeOrderCmpFunc = GetCmpFunc;
    t->MergeRecords = MergeRecords;
    t->RemoveLastVCOfNode = RemoveLastVCOfNode;
    t->GetNodeBysStartTime = GetNodeBysStartTime;
    t->GetNodeBysStartTimeRaw = GetNodeBysStartTimeRaw;
    t->CopyTreeNodeFromTopVarToPackedMember = CopyTreeNodeFromTopVarToPackedMember;
    t->SetPackedMemberNodeVCMemHdr = SetPackedMemberNodeVCMemHdr;
    t->CtnrHasFirstNode = CtnrHasFirstNode;
    t->RemoveLastVCAndUpdateNodeTimeRange = RemoveLastVCAndUpdateNodeTimeRange;
}

bool qwrFlexCtnrCanBuild(qwrVCCtnr* c) { return c && A(c)->canBuild(); }

// First step of a build. The same build state must be passed to each later insert and to the
// finish call, as it carries the progress between them.
qwrVCCtnr* qwrFlexCreateCtnrForBuild(qwrVCRegions* regions, uint32_t xtag_type, uint32_t room, qwrFlexBuild& b) {
    if (!regions) {
        QWR_VCC_CHECK();
        return nullptr;
    }
    qwrFlexArrMgr* a = qwrFlexArrMgr::_initFlexArrForBuild(regions, room, b);
    // Only the mode bits are replaced, so flags that the build setup has already put there
    // survive. CreateVCCtnr, by contrast, sets the whole word.
    if (a) a->flags = (a->flags & ~qwrFlexArrMgr::MODE_MASK) | (xtag_type & qwrFlexArrMgr::MODE_MASK);
    return C(a);
}

// The counterpart of InsertNode during a build, with the same return codes. The slot comes from
// the build state instead of the normal append.
int qwrFlexCtnrBuildInsert(qwrVCCtnr* c, qwrFlexBuild& b, qwrVCCRecC r, qwrVCMemHdr* blk) {
    if (!c || !r) {
        QWR_VCC_CHECK();
        return 1;
    }
    qwrFlexArrMgr* a = A(c);
    const Rec rec = Normalized(a, r, blk);
    Rec* s = a->buildPrepend(b);
    if (!s) return 3;
    *s = rec;
    if (blk) {
        // The record has to be in the slot before this call, which reads the typed mark and the
        // position from it.
        SetNodeVCMemHdr(N(s), blk);  // its owner is set when the build ends
        b.blocks = true;
    }
    return 0;
}

Rec* qwrFlexCtnrBuildNav(qwrVCCtnr* c, qwrFlexBuild& b, uint32_t blk_idx, uint32_t blk_off, uint32_t file) {
    if (!c) {
        QWR_VCC_CHECK();
        return nullptr;
    }
    Rec* s = A(c)->buildPrepend(b);
    if (!s) return nullptr;
    *s = Rec{};
    // The slot was zeroed just before, so it is untyped and these setters write its own words.
    // With an old typed mark left in it, they would write the position into some block instead.
    SetBlkIdx(s, blk_idx);
    SetBlkOff(s, blk_off);
    SetVCFileIdx(s, file);
    // The slot is returned so that the caller can fill in the remaining fields. It has no block,
    // and the build state is not told of one.
    return s;
}

// Must follow the last insert. Until then the attached blocks have no owner from this build, so
// going from a block to its node does not work yet.
void qwrFlexCtnrBuildFinish(qwrVCCtnr* c, qwrFlexBuild& b) {
    if (c) A(c)->buildFinish(b);
}
