// The tree-reading calls of the reader object: the tree callback, the walks
// of scopes and vars, of scopes alone and of property scopes, the var block
// of one scope, the data-type and field-type definitions, the event tree,
// the stop request, partial scope loading, and the small queries that go
// with them.
//
// Every read of file data holds the object's counted sync-control lock for
// the whole walk, so a file still being written is read under the writer's
// lock; the tree callback is called while the lock is held (the file-level
// records and the end-of-all-trees record of qwrReadTree excepted, which
// qwrDisk::ReadTree sends outside it). A walk that meets damaged data stops
// and its failure is the call's result.
//
// These calls serve a reader object of its own file. A virtual reader object
// (one made of several source files) spreads the walks over its sources
// (reader/vrtltree.cpp).
#include <cstdint>

#include "file/qwrData.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "qwaxTreeCB.h"
#include "file/opendata.h"
#include "sys/qwrNotBuilt.h"
#include "load/qwrRealObject.h"
#include "load/v1exe.h"
#include "sys/messages.h"
#include "sys/misc.h"
#include "file/qwrVar.h"
#include "tree/fieldtypes.h"
#include "tree/treeinternal.h"
#include "reader/treestate.h"
#include "reader/vrtl.h"
#include "reader/vrtlcombine.h"

// The reader data holds this layer's state record (file/qwrData20.h).
QWR_OWNED_DEFINE(qwrTreeCallState)

namespace {

enum class Gen { V2, V1, Other };

Gen Generation(const qwrDisk* d) {
    if (qwaxIsMagic20(d->magic)) return Gen::V2;
    if (d->magic == QWAX_MAGIC_1X) return Gen::V1;
    return Gen::Other;
}

// The magic-number branch of a call whose magic is neither generation's.
void MagicError(const char* op, const char* file, int line) {
    sysWarn("Magic num error in %s().\n", op);
    sysCnlAssert(file, line);
}

// The common start of a plain read of a 2.x file: no reader data gives -1,
// a file without trees 0 with nothing reported; otherwise go on (true).
bool ReadPrecondition(qwrDisk* disk, qwaxRC* rc) {
    if (disk->data20 == nullptr) {
        *rc = -1;
        return false;
    }
    if (disk->data20->flush_hdr.tree_count == 0) {
        *rc = 0;
        return false;
    }
    return true;
}

// The new-trees flag is cleared by every scope-tree read.
void ClearNewTrees(qwrDisk* disk) {
    if (disk->data20) disk->data20->state &= ~QWR_D20_STATE_TREES_GREW;
}

// Runs a read with a callback pair of its own and puts the registered pair
// back exactly as it was afterwards (a null function or client data too).
// The given pair is registered through the setter, so a null member keeps
// the registered one for the read.
template <class Read>
qwaxRC WithTemporaryCallback(qwrDisk* disk, qwaxTreeCBFunc cb, void* client_data, Read read) {
    if (disk->data20 == nullptr) return read();
    qwrTreeData& t = *disk->data20->tree;
    const qwaxTreeCBFunc savedCb = t.cb;
    void* const savedData = t.client_data;
    disk->SetTreeCBFunc(cb, client_data);
    const qwaxRC rc = read();
    t.cb = savedCb;
    t.client_data = savedData;
    return rc;
}

enum class Walk { ScopeVar, PropScopeVar, ScopeOnly };

// A plain walk over every tree of a 2.x file under the lock.
qwaxRC LockedWalk(qwrDisk* disk, uint16_t index, Walk walk) {
    qwaxRC rc = 0;
    if (!ReadPrecondition(disk, &rc)) return rc;
    {
        qwrSyncControlGuard lock(disk);
        switch (walk) {
            case Walk::ScopeVar: rc = disk->ReadScopeVarTree(index); break;
            case Walk::PropScopeVar: rc = disk->ReadPropScopeVarTree(index); break;
            case Walk::ScopeOnly: rc = disk->ReadScopeTree(index); break;
        }
    }
    ClearNewTrees(disk);
    return rc;
}

// The gate of the partial scope loading calls, checked in this order.
bool PartialLoadGate(qwrDisk* disk, qwaxRC* rc) {
    qwrData20* d = disk->data20;
    if (d == nullptr) {
        *rc = -1;
        return false;
    }
    if (d->flush_hdr.tree_count == 0) {
        *rc = 0;
        return false;
    }
    const uint8_t spl = d->flush_hdr.scope_partial_load;
    if (spl == 0) {
        sysWarn("The QWAX does not support scope load on demand.\n");
        *rc = -1;
        return false;
    }
    if (spl & 2) {
        sysWarn("The QWAX scope load on demand has been turned off during dumping.\n");
        *rc = -1;
        return false;
    }
    if (d->flush_hdr.event_tree_enable == 1) {
        sysWarn("Transaction debug QWAXs doesn't support scope partial load.\n");
        *rc = -1;
        return false;
    }
    return true;
}

}  // namespace

// ---- the callback ------------------------------------------------------------

qwaxRC qwrRealObject::qwrSetTreeCBFunc(qwaxTreeCBFunc cb, void* client_data) {
    if (Generation(this) != Gen::Other) qwrDisk::SetTreeCBFunc(cb, client_data);
    return 0;
}

qwaxRC qwrRealObject::qwrGetTreeCBFunc(qwaxTreeCBFunc& cb, void*& client_data) {
    switch (Generation(this)) {
        case Gen::V2:
            cb = data20 ? data20->tree->cb : nullptr;
            client_data = data20 ? data20->tree->client_data : nullptr;
            return 0;
        case Gen::V1:
            cb = data && data->tree ? data->tree->cb : nullptr;
            client_data = data && data->tree ? data->tree->client_data : nullptr;
            return 0;
        case Gen::Other: break;
    }
    MagicError("qwrGetTreeCBFunc", __FILE__, __LINE__);
    return -1;
}

namespace {

// The whole 1.x tree under the 1.x lock; a damaged tree is reported.
qwaxRC LockedWalk1x(qwrRealObject* o) {
    int lock = 0x7FFFFFFF;
    o->LockForSync(&lock);
    const qwaxRC rc = o->qwrDisk::ReadTree();
    o->UnlockForSync(lock);
    if (rc != 0 && rc != 87) sysWarn("The trees are corrupted.\n");
    if (rc == 0) qwrv1::ReadTraceAtOpen(o);
    return rc;
}

}  // namespace

// ---- scopes and vars of every tree ---------------------------------------------

qwaxRC qwrRealObject::qwrReadScopeVarTree(unsigned short src_idx) {
    if (IsVrtl()) return qwrVrtlReadTree(this, qwrVrtlTreeCall::ScopeVar, nullptr, nullptr, false);
    switch (Generation(this)) {
        case Gen::V2: return LockedWalk(this, src_idx, Walk::ScopeVar);
        case Gen::V1: return LockedWalk1x(this);
        case Gen::Other: break;
    }
    return -1;
}

qwaxRC qwrRealObject::qwrReadScopeVarTree() { return qwrReadScopeVarTree(static_cast<unsigned short>(0)); }

qwaxRC qwrRealObject::qwrReadScopeVarTree2(qwaxTreeCBFunc cb, void* client_data, unsigned short src_idx) {
    if (IsVrtl()) return qwrVrtlReadTree(this, qwrVrtlTreeCall::ScopeVar, cb, client_data, true);
    if (Generation(this) == Gen::Other) return -1;
    return WithTemporaryCallback(this, cb, client_data, [&] { return qwrReadScopeVarTree(src_idx); });
}

qwaxRC qwrRealObject::qwrReadScopeVarTree2(qwaxTreeCBFunc cb, void* client_data) {
    return qwrReadScopeVarTree2(cb, client_data, static_cast<unsigned short>(0));
}

qwaxRC qwrRealObject::qwrReadPropScopeVarTree(unsigned short src_idx) {
    if (IsVrtl()) return qwrVrtlReadTree(this, qwrVrtlTreeCall::PropScopeVar, nullptr, nullptr, false);
    switch (Generation(this)) {
        case Gen::V2: return LockedWalk(this, src_idx, Walk::PropScopeVar);
        case Gen::V1: return LockedWalk1x(this);
        case Gen::Other: break;
    }
    return -1;
}

qwaxRC qwrRealObject::qwrReadPropScopeVarTree() { return qwrReadPropScopeVarTree(static_cast<unsigned short>(0)); }

qwaxRC qwrRealObject::qwrReadTree() {
    if (IsVrtl()) return qwrVrtlReadTree(this, qwrVrtlTreeCall::Tree, nullptr, nullptr, false);
    switch (Generation(this)) {
        case Gen::V2: return qwrDisk::ReadTree();
        case Gen::V1: return qwrDisk::ReadTree();
        case Gen::Other: break;
    }
    return -1;
}

qwaxRC qwrRealObject::qwrReadTreeWithoutCBVar() {
    if (IsVrtl()) return qwrVrtlReadTree(this, qwrVrtlTreeCall::TreeWithoutCBVar, nullptr, nullptr, false);
    switch (Generation(this)) {
        case Gen::V2: return qwrDisk::ReadTreeWithoutCBVar();
        case Gen::V1: return qwrDisk::ReadTree();
        case Gen::Other: break;
    }
    return -1;
}

// ---- scopes alone ----------------------------------------------------------------

qwaxRC qwrRealObject::qwrReadScopeTree_Common(unsigned short src_idx) {
    if (IsVrtl()) return qwrVrtlReadTree(this, qwrVrtlTreeCall::ScopeOnly, nullptr, nullptr, false);
    if (Generation(this) != Gen::V2) return -1;
    return LockedWalk(this, src_idx, Walk::ScopeOnly);
}

qwaxRC qwrRealObject::qwrReadScopeTree() { return qwrReadScopeTree_Common(0); }

qwaxRC qwrRealObject::qwrReadScopeTree2(qwaxTreeCBFunc cb, void* client_data) {
    if (IsVrtl()) return qwrVrtlReadTree(this, qwrVrtlTreeCall::ScopeOnly, cb, client_data, true);
    if (Generation(this) != Gen::V2) return -1;
    return WithTemporaryCallback(this, cb, client_data, [&] { return qwrReadScopeTree(); });
}

char qwrRealObject::qwrHasScopeTree() {
    if (qwaxIsMagic20(magic) || magic == QWAX_KIND_VRTL) return 1;
    if (magic == QWAX_MAGIC_1X) return 0;
    MagicError("qwrHasScopeTree", __FILE__, __LINE__);
    return 0;
}

void qwrRealObject::qwrStopTreeTraverse() {
    if (Generation(this) == Gen::V2 && data20) data20->tree->stop_request = 1;
}

char qwrRealObject::qwrEnableYQDummyTopCB() {
    if (Generation(this) != Gen::V2) return 0;
    qwrSyncControlGuard lock(this);
    return qwrDisk::EnableYQDummyTopCB();
}

// ---- the var block of one scope ----------------------------------------------------

qwaxRC qwrRealObject::qwrReadVarByLogUOff(qwaxLUOff* luoff) {
    if (IsVrtl()) return qwrVrtlReadVarByLogUOff(this, luoff, 0);
    if (Generation(this) != Gen::V2) return -1;
    qwaxRC rc = 0;
    if (!ReadPrecondition(this, &rc)) return rc;
    if (luoff == nullptr) return -1;
    qwrTreeData& t = *data20->tree;
    if ((rc = qwrTreeScanBuf(this, &t.var_sbuf, QWR_SBUF_TYPE_VAR, QWR_SBUF_STREAM_VAR)) != 0) return rc;
    qwrSyncControlGuard lock(this);
    return qwrDisk::ReadVarByLogUOff(&luoff->log_u, t.var_sbuf);
}

qwaxRC qwrRealObject::qwrReadVarByLogUOff(qwaxLUOff* luoff, unsigned short src_idx) {
    // The source index names a source of a virtual object; an object of its
    // own file reads its own var block.
    if (IsVrtl()) return qwrVrtlReadVarByLogUOff(this, luoff, src_idx);
    return qwrReadVarByLogUOff(luoff);
}

qwaxRC qwrRealObject::qwrIsEmptyVarLogUOff(qwaxLUOff* luoff, char& empty) {
    if (Generation(this) != Gen::V2) return -1;
    qwaxRC rc = 0;
    if (!ReadPrecondition(this, &rc)) return rc;
    if (luoff == nullptr) return -1;
    qwrSyncControlGuard lock(this);
    return qwrDisk::IsEmptyVarLogUOff(&luoff->log_u, &empty);
}

qwaxRC qwrRealObject::qwrIsEmptyVarLogUOff(qwaxLUOff* luoff, unsigned short src_idx, char& empty) {
    // The indexed form asks a source of a virtual object.
    if (!IsVrtl() || src_idx >= src_count || sources[src_idx] == nullptr) return -1;
    return sources[src_idx]->qwrIsEmptyVarLogUOff(luoff, empty);
}

// ---- data-type and field-type definitions -----------------------------------------

char qwrRealObject::qwrHasDataTypeDef() {
    if (Generation(this) != Gen::V2 || data20 == nullptr) return 0;
    return data20->flush_hdr.total_data_type_blk_count != 0 || IsNeedConvertEnumFromFieldTypeToDataType(this);
}

namespace {

// The data-type read's own preconditions: false with the result when it
// does not read at all.
bool DataTypeReadPrecondition(qwrDisk* disk, unsigned int blk_idx, qwaxRC* rc) {
    if (Generation(disk) != Gen::V2) {
        *rc = -1;
        return false;
    }
    if (!ReadPrecondition(disk, rc)) return false;
    const uint32_t count = disk->data20->flush_hdr.total_data_type_blk_count;
    if ((count == 0 || blk_idx >= count) && !IsNeedConvertEnumFromFieldTypeToDataType(disk)) {
        *rc = 0;
        return false;
    }
    return true;
}

qwaxRC LockedDataTypeRead(qwrDisk* disk, unsigned int& blk_idx) {
    qwrSyncControlGuard lock(disk);
    return disk->ReadDataTypeDefByBlkIdx(blk_idx);
}

}  // namespace

qwaxRC qwrRealObject::qwrReadDataTypeDefByBlkIdx(unsigned int& blk_idx) {
    if (IsVrtl()) return qwrVrtlReadDataTypeDef(this, nullptr, nullptr, false, blk_idx);
    qwaxRC rc = 0;
    if (!DataTypeReadPrecondition(this, blk_idx, &rc)) return rc;
    return LockedDataTypeRead(this, blk_idx);
}

qwaxRC qwrRealObject::qwrReadDataTypeDefByBlkIdx2(qwaxTreeCBFunc cb, void* client_data, unsigned int& blk_idx) {
    if (IsVrtl()) return qwrVrtlReadDataTypeDef(this, cb, client_data, true, blk_idx);
    qwaxRC rc = 0;
    if (!DataTypeReadPrecondition(this, blk_idx, &rc)) return rc;
    return WithTemporaryCallback(this, cb, client_data, [&] { return LockedDataTypeRead(this, blk_idx); });
}

char qwrRealObject::qwrHasFieldTypeDef() {
    if (IsVrtl()) return vrtlcombine::Any(this, [](qwrRealObject* s) { return s->qwrHasFieldTypeDef() != 0; });
    if (Generation(this) != Gen::V2 || data20 == nullptr) return 0;
    return data20->flush_hdr.total_field_type_blk_count != 0;
}

qwaxRC qwrRealObject::qwrReadFieldTypeDef(qwaxTreeCBFunc cb, void* client_data, unsigned int& blk_idx) {
    if (IsVrtl()) return qwrVrtlReadFieldTypeDef(this, cb, client_data, blk_idx);
    if (Generation(this) != Gen::V2 || data20 == nullptr) return -1;
    if (data20->flush_hdr.total_field_type_blk_count == 0) return 0;
    return WithTemporaryCallback(this, cb, client_data, [&] {
        qwrSyncControlGuard lock(this);
        return ReadFieldTypeDef(blk_idx);
    });
}

qwaxRC qwrRealObject::qwrReadFieldTypeDef(qwaxTreeCBFunc cb, void* client_data) {
    unsigned int blk_idx = 0;
    return qwrReadFieldTypeDef(cb, client_data, blk_idx);
}

char qwrRealObject::qwrHasModuleBase() {
    if (IsVrtl()) return vrtlcombine::Any(this, [](qwrRealObject* s) { return s->qwrHasModuleBase() != 0; });
    return qwrDisk::IsEnableModuleBase();
}

qwaxRC qwrRealObject::qwrReadEventScopeVarTree_Common(unsigned int src_idx, char with_vars, char incremental) {
    if (IsVrtl()) return qwrVrtlReadEventTree(this, with_vars, incremental);
    switch (Generation(this)) {
        case Gen::V2: break;
        case Gen::V1: return -1;
        case Gen::Other: MagicError("qwrReadEventScopeVarTree_Common", __FILE__, __LINE__); return -1;
    }
    if (data20 == nullptr) return -1;
    if (data20->flush_hdr.tree_count == 0 && data20->event_scope_blk_layouts.read_count == 0) return 0;
    qwaxRC rc = 0;
    {
        qwrSyncControlGuard lock(this);
        rc = ReadEventTreeFromTemporalFile(static_cast<uint16_t>(src_idx), with_vars, incremental, 0);
    }
    // What the event tree-list readers marked as new has been reported.
    data20->tree->event_tree_grew = 0;
    return rc;
}

qwaxRC qwrRealObject::qwrReadEventScopeTree(char incremental) {
    return qwrReadEventScopeVarTree_Common(0, 0, incremental);
}

qwaxRC qwrRealObject::qwrReadEventScopeTree() { return qwrReadEventScopeVarTree_Common(0, 0, 0); }

qwaxRC qwrRealObject::qwrReadEventScopeVarTree(char incremental) {
    return qwrReadEventScopeVarTree_Common(0, 1, incremental);
}

qwaxRC qwrRealObject::qwrReadEventScopeVarTree() { return qwrReadEventScopeVarTree_Common(0, 1, 0); }

char qwrRealObject::qwrHasEventTree() {
    if (IsVrtl()) {
        auto has = [](qwrRealObject* s) { return s->qwrHasEventTree() != 0; };
        if (vrtl_file_type == 1) return vrtlcombine::First(this, has, char{0});
        if (vrtl_file_type == 4 && vrtlcombine::First(this, has, false)) return 1;
        return vrtlcombine::Any(this, has, vrtlcombine::SkipVCFilesOf(this));
    }
    if (Generation(this) != Gen::V2 || data20 == nullptr) return 0;
    return data20->flush_hdr.event_tree_enable == 1;
}

// ---- partial scope loading -------------------------------------------------------------

char qwrRealObject::qwrDoesQWAXSupportScopePartialLoad() {
    if (IsVrtl())
        return vrtlcombine::All(this, [](qwrRealObject* s) {
            return s->Gen() == qwrFileGen::V2x && s->qwrDoesQWAXSupportScopePartialLoad() != 0;
        });
    if (Generation(this) != Gen::V2) return 0;
    return qwrDisk::DoesQwaxSupportScopePartialLoad();
}

qwaxRC qwrRealObject::qwrReadScopeTreeOnDemand_Common(unsigned short src_idx) {
    if (IsVrtl()) return qwrVrtlReadTreeList(this);
    if (Generation(this) != Gen::V2) return -1;
    qwaxRC rc = 0;
    if (!PartialLoadGate(this, &rc)) return rc;
    {
        qwrSyncControlGuard lock(this);
        rc = ReadTreeListOnDemand(src_idx);
    }
    ClearNewTrees(this);
    return rc;
}

qwaxRC qwrRealObject::qwrReadScopeTreeOnDemand() { return qwrReadScopeTreeOnDemand_Common(0); }

qwaxRC qwrRealObject::qwrReadScopeByLogUOff_Common(qwaxLogUOff& log_uoff, unsigned short src_idx) {
    if (IsVrtl()) return qwrVrtlReadScopeByLogUOff(this, log_uoff, src_idx, false);
    if (Generation(this) != Gen::V2) return -1;
    qwaxRC rc = 0;
    if (!PartialLoadGate(this, &rc)) return rc;
    qwrSyncControlGuard lock(this);
    return ReadScopeTree_PartialLoad(log_uoff, src_idx);
}

qwaxRC qwrRealObject::qwrReadScopeVarByLogUOff_Common(qwaxLogUOff& log_uoff, unsigned short src_idx) {
    if (IsVrtl()) return qwrVrtlReadScopeByLogUOff(this, log_uoff, src_idx, true);
    if (Generation(this) != Gen::V2) return -1;
    qwaxRC rc = 0;
    if (!PartialLoadGate(this, &rc)) return rc;
    qwrSyncControlGuard lock(this);
    return ReadScopeVarTree_PartialLoad(log_uoff, src_idx);
}

qwaxRC qwrRealObject::qwrReadScopeByLogUOff(qwaxLogUOff* log_uoff, unsigned short src_idx) {
    if (log_uoff == nullptr) return -1;
    return qwrReadScopeByLogUOff_Common(*log_uoff, src_idx);
}

qwaxRC qwrRealObject::qwrReadScopeByLogUOff(qwaxLogUOff* log_uoff, unsigned short src_idx, int ft_idcode) {
    // The scopes inside one module-base instance: the walk starts with the
    // instance's definition open, so that scopes named by it find their
    // names and the vars after them are read against it. The definition
    // stack stands once a walk has read the definitions.
    if (IsVrtl()) {
        if (const qwaxRC rc = qwrVrtlEnterInstance(this, src_idx, ft_idcode); rc != 0) return rc;
        return qwrReadScopeByLogUOff(log_uoff, src_idx);
    }
    if (Generation(this) != Gen::V2 || data20 == nullptr) return -1;
    if (const qwaxRC rc = qwrMDFEnterInstance(this, ft_idcode, false); rc != 0) return rc;
    return qwrReadScopeByLogUOff(log_uoff, src_idx);
}

qwaxRC qwrRealObject::qwrReadScopeVarByLogUOff(qwaxLogUOff* log_uoff, unsigned short src_idx) {
    if (log_uoff == nullptr) return -1;
    return qwrReadScopeVarByLogUOff_Common(*log_uoff, src_idx);
}

// ---- switches and queries ------------------------------------------------------------------

qwaxRC qwrRealObject::qwrDisableReadScopeTreeBackWard() {
    if (Generation(this) != Gen::V2 || data20 == nullptr) return -1;
    data20->state |= QWR_D20_STATE_NO_BACKWARD_CB_TREE;
    return 0;
}

qwaxRC qwrRealObject::qwrUnDisableReadScopeTreeBackWard() {
    if (Generation(this) != Gen::V2 || data20 == nullptr) return -1;
    data20->state &= ~QWR_D20_STATE_NO_BACKWARD_CB_TREE;
    return 0;
}

qwaxSNStr* qwrRealObject::qwrGetSNStrByStr(char* name) {
    if (Generation(this) != Gen::V2 || name == nullptr || data20 == nullptr) return nullptr;
    qwrTreeCallState& s = *data20->tree_calls;
    return qwaxGetSNStrByStr(name, s.sn_buf, s.sn_buf_len);
}

qwaxRC qwrRealObject::qwrGetVarInfoByVarIdcode(int idcode, qwrVarInfo*& info) {
    // One record for the process: every successful call overwrites it.
    static qwrVarInfo shared{};
    info = nullptr;
    switch (Generation(this)) {
        case Gen::V2: break;
        case Gen::V1: {
            const qwrVarRec* v = qwrDisk::LocateVarId_ByVarIdcode(idcode);
            if (v == nullptr) return -1;
            shared.var_type = static_cast<uint8_t>(qwrVarRecType(*v));
            shared.bytes_per_bit = static_cast<uint8_t>(qwrVarRecBpb(*v));
            shared.lbitnum = shared.rbitnum = 0;
            shared.len_descriptor = 0;
            shared.descriptor = nullptr;
            info = &shared;
            return 0;
        }
        case Gen::Other: return -1;
    }
    qwrVar* var = GetVarPtrByVarIdcode(idcode);
    if (var == nullptr || SetVarInfo(shared, var) != 0) return -1;
    info = &shared;
    return 0;
}

unsigned short qwrRealObject::qwrGetStreamMaxAttrCount(int idcode) {
    if (Generation(this) != Gen::V2) return 0;
    return qwrDisk::GetStreamMaxAttrCount(idcode);
}

// ---- packed types ----------------------------------------------------------------

// The packed element of a user data type read from the data-type stream:
// 0 with it, -1 (and null) when the type has none.
qwaxRC qwrRealObject::qwrGetPackedElemFormHT(unsigned short dt_idcode, qwrPackedElem*& elem) {
    elem = nullptr;
    if (Generation(this) != Gen::V2 || data20 == nullptr || dt_idcode < QWR_FIRST_USER_DT_IDCODE) return -1;
    return qwrDisk::GetPackedElemFormHT(dt_idcode, &elem) == 0 ? 0 : -1;
}

// A reader object of its own file answers from its own table.
qwaxRC qwrRealObject::qwrGetPackedElemInfo(unsigned short dt_idcode, qwrPackedElem*& elem) {
    return qwrGetPackedElemFormHT(dt_idcode, elem);
}
