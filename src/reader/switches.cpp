// Load-mode, drawing and warning switches of a reader object, and the calls
// of the non-blocking protocol that this library answers with fixed values.
//
// Each switch sets one flag: of the object data (reader/objdata.h), of the
// per-file reader data where its reader looks for it (navigation database
// on demand, load-once of navigation databases, VX scopes, hidden vars,
// the current-hierarchy names), or of the settings object. Fan out: the
// call is made on every source of a virtual object, in order, and then on
// the virtual object itself.
#include "file/qwrData20.h"
#include "load/navdb_state.h"
#include "tree/treedata.h"
#include "tree/treeinternal.h"
#include "load/qwrRealObject.h"
#include "reader/vrtlcombine.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/settings.h"
#include "vcmem/vc_access.h"
#include "file/qwrVar.h"

namespace {

// Entry count of the first visible-list buffer. AddToVisibleSignalList doubles the capacity from
// here, so it runs 100, 200, 400 and so on.
constexpr uint32_t kVisibleStart = 100;

bool Vrtl(const qwrRealObject* o) { return o->vrtl_flag == 1; }

// The reader data of a 2.x object (of version 2.3 or later when asked).
qwrData20* D20(qwrRealObject* o, bool v23 = false) {
    // Null means the switch does not apply to this object. The callers take that as nothing to do
    // and answer 0 or "off", not an error.
    if (!qwaxIsMagic20(o->magic) || o->data20 == nullptr) return nullptr;
    // Versions are compared as two digits without the dot: 2.3 is 23, so a file with version 22 is
    // turned away here.
    if (v23 && o->data20->version < 23) return nullptr;
    return o->data20;
}

// Runs a call on each non-null source in index order. The loop condition includes Vrtl, so on a
// plain object nothing runs and the answer is 0; callers need no test of their own. The first
// non-zero result ends the loop: the sources before it keep the new setting and those after it are
// not asked.
template <class F>
qwaxRC FanOut(qwrRealObject* o, F call) {
    for (uint16_t i = 0; Vrtl(o) && o->sources != nullptr && i < o->src_count; ++i) {
        if (o->sources[i] == nullptr) continue;
        const qwaxRC rc = call(o->sources[i]);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

// ---- property begin-time blocks ----------------------------------------------------------------

namespace {
// Sets a flag of the object data of a 2.x object of version 2.3 or later
// and writes its debug line ("<name> set to %u\n").
qwaxRC SetV23Flag(qwrRealObject* o, uint8_t qwrObjData20::*field, char on, const char* name) {
    // An object that cannot hold the flag is skipped with 0 and without a debug line, so a caller
    // that must know reads the flag back.
    if (D20(o, true) == nullptr || o->obj_data20 == nullptr) return 0;
    uint8_t& flag = o->obj_data20->*field;
    // Any non-zero char is stored as 1, so the debug line prints 0 or 1 whatever the caller
    // passed.
    flag = on ? 1 : 0;
    o->qwrDBGPrintf("%s set to %u\n", name, static_cast<unsigned>(flag));
    return 0;
}
}  // namespace

qwaxRC qwrRealObject::SetLoadPropBeginTimeBlockFlag(char flag) {
    if (D20(this, true) == nullptr) return 0;
    SetLoadPropBeginTimeBlock(flag);
    // The value is read back through the getter, so the line shows what was stored and not the raw
    // argument.
    qwrDBGPrintf("%s set to %u\n", "load_prop_be_blk_flag", static_cast<unsigned>(IsLoadPropBeginTimeBlock()));
    return 0;
}

qwaxRC qwrRealObject::qwrEnablePropBeginTimeBlockLoading() {
    // A virtual object only passes the call on: its own flag stays as it was, and the first source
    // that fails decides the result.
    if (Vrtl(this)) return FanOut(this, [](qwrRealObject* s) { return s->SetLoadPropBeginTimeBlockFlag(1); });
    return SetLoadPropBeginTimeBlockFlag(1);
}

qwaxRC qwrRealObject::qwrDisablePropBeginTimeBlockLoading() {
    if (Vrtl(this)) return FanOut(this, [](qwrRealObject* s) { return s->SetLoadPropBeginTimeBlockFlag(0); });
    return SetLoadPropBeginTimeBlockFlag(0);
}

char qwrRealObject::qwrIsPropBeginTimeBlockLoadingEnabled() {
    // The enable and disable calls change only the sources of a virtual object, so the answer has
    // to come from them as well.
    if (Vrtl(this))
        return vrtlcombine::First(this, [](qwrRealObject* s) { return s->qwrIsPropBeginTimeBlockLoadingEnabled(); },
                                  static_cast<char>(0));
    // Reading needs just a 2.x object, while setting needs version 2.3 or later; on an older 2.x
    // file the getter still reports whatever the flag holds.
    return D20(this) != nullptr ? IsLoadPropBeginTimeBlock() : 0;
}

// ---- navigation databases on demand ---------------------------------------------------------------

qwaxRC qwrRealObject::SetLoadNavOnDemand(char on) {
    qwrData20* d = D20(this, true);
    if (d == nullptr) return 0;
    // The navdb state must exist whenever data20 does, as it is used here without a test. The flag
    // lives there and not in the object data, because that is where the reader of navigation
    // databases looks.
    d->navdb->load_nav_on_demand = on ? 1 : 0;
    qwrDBGPrintf("is_load_nav_on_demand set to %u\n", static_cast<unsigned>(d->navdb->load_nav_on_demand));
    return CopyMainThreadDataToChildThreads();
}

// On a virtual object both calls answer 0 and reach no source; each source has to be switched by a
// call of its own.
qwaxRC qwrRealObject::qwrEnableLoadNavOnDemand() { return Vrtl(this) ? 0 : SetLoadNavOnDemand(1); }
qwaxRC qwrRealObject::qwrDisableLoadNavOnDemand() { return Vrtl(this) ? 0 : SetLoadNavOnDemand(0); }

char qwrRealObject::qwrIsLoadNavOnDemandEnabled() {
    qwrData20* d = D20(this);
    return d != nullptr ? static_cast<char>(d->navdb->load_nav_on_demand) : 0;
}

// Loading runs on one thread in this library: there are no child objects.
qwaxRC qwrRealObject::CopyMainThreadDataToChildThreads() { return 0; }
// These two calls do nothing here but remain the last step of qwrSetLoadNavDBOnlyOnceWrap and
// qwrUnSetNavDBHasBeenLoadedOnce, after the flag has changed.
qwaxRC qwrRealObject::qwrSyncLoadNavDBOnlyOnce() { return 0; }
qwaxRC qwrRealObject::qwrSyncNavDBHasBeenLoadedOnce() { return 0; }

// ---- load on drawing, form bus, fast draw ----------------------------------------------------------

qwaxRC qwrRealObject::SetLoadOnDrawing(char on) {
    return SetV23Flag(this, &qwrObjData20::load_on_drawing, on, "is_load_on_drawing");
}

qwaxRC qwrRealObject::qwrEnableLoadOnDrawing() {
    if (Vrtl(this)) return 0;
    qwrData20* d = D20(this);
    // Only files that pass this gate are subject to the settings object; others go straight to
    // SetLoadOnDrawing. So does an object without 2.x data, and there SetV23Flag turns it away.
    if (d != nullptr && qwrFileHasKRDGate()) {
        const qwrSingleton* s = qwrSingleton::GetInstance();
        if (s != nullptr) {
            // A non-zero file_status means the file is still being written. With status 1 and
            // interactiveLoadOnDrawing off, the call returns 0 and the flag keeps its old value;
            // with status 0 only disableNativeLoadOnDrawing can refuse. A refusal looks like
            // success, so qwrIsLoadOnDrawingEnabled is the way to find out.
            if (d->flush_hdr.file_status != 0 && !s->interactiveLoadOnDrawing) return 0;
            if (s->disableNativeLoadOnDrawing) return 0;
        }
    }
    return SetLoadOnDrawing(1);
}

qwaxRC qwrRealObject::qwrDisableLoadOnDrawing() { return Vrtl(this) ? 0 : SetLoadOnDrawing(0); }

char qwrRealObject::qwrIsLoadOnDrawingEnabled() {
    return D20(this) != nullptr && obj_data20 != nullptr ? static_cast<char>(obj_data20->load_on_drawing) : 0;
}

qwaxRC qwrRealObject::SetDisableFormBusOnDrawing(char disabled) {
    // A virtual object needs only its own object data, and the flag is kept there without reaching
    // the sources. A plain object must also be of version 2.3 or later.
    if (obj_data20 == nullptr || (!Vrtl(this) && D20(this, true) == nullptr)) return 0;
    obj_data20->form_bus_on_drawing_off = disabled ? 1 : 0;
    qwrDBGPrintf("is_form_bus_on_drawing_disabled set to %u\n",
                 static_cast<unsigned>(obj_data20->form_bus_on_drawing_off));
    return 0;
}

// The stored flag says "off", so enabling passes 0 and disabling passes 1.
qwaxRC qwrRealObject::EnableFormBusOnDrawing() { return SetDisableFormBusOnDrawing(0); }
qwaxRC qwrRealObject::DisableFormBusOnDrawing() { return SetDisableFormBusOnDrawing(1); }

char qwrRealObject::IsFormBusOnDrawingDisabled() {
    // A plain 1.x object reports the form bus as disabled whatever its object data says, as the
    // setter does not accept that generation.
    if (Gen() == qwrFileGen::V1x && !Vrtl(this)) return 1;
    return obj_data20 != nullptr ? static_cast<char>(obj_data20->form_bus_on_drawing_off) : 0;
}

qwaxRC qwrRealObject::SetFastDrawMode(char on) {
    // Unlike the form-bus flag, this one is open to every 2.x version, and no debug line is
    // written.
    if (obj_data20 == nullptr || (!Vrtl(this) && D20(this) == nullptr)) return 0;
    obj_data20->fast_draw = on ? 1 : 0;
    return 0;
}

qwaxRC qwrRealObject::EnterFastDraw() { return SetFastDrawMode(1); }
qwaxRC qwrRealObject::LeaveFastDraw() { return SetFastDrawMode(0); }
char qwrRealObject::IsDoingFastDraw() { return obj_data20 != nullptr ? static_cast<char>(obj_data20->fast_draw) : 0; }

// ---- the visible signal list ----------------------------------------------------------------------------

qwaxRC qwrRealObject::AddToVisibleSignalList(int idcode) {
    qwrObjData20* od = obj_data20;
    // The result tells the failures apart: -1 for a negative idcode or no object data, -3 for no
    // memory, -29 for an idcode without a var.
    if (idcode < 0 || od == nullptr) return -1;
    // Room is made before the var is looked up, so a call that ends with -29 may leave a new or
    // larger buffer behind; the count is unchanged then.
    if (od->visible == nullptr) {
        od->visible = static_cast<qwrVar**>(qwrMalloc(kVisibleStart * sizeof(qwrVar*), "qwrRealObject::AddToVisibleSignalList"));
        if (od->visible == nullptr) return -3;
        od->visible_cap = kVisibleStart;
        od->visible_count = 0;
    } else if (od->visible_count + 1 >= od->visible_cap) {
        // Growth comes one entry early: with a capacity of 100, the call that finds 99 entries
        // moves to 200 before it stores the hundredth. The count therefore stays below the
        // capacity after each add.
        const uint32_t cap = od->visible_cap * 2;
        // The new address goes to a local pointer first. If it is null, the list pointer and
        // capacity in the object data still hold their old values.
        auto* grown = static_cast<qwrVar**>(qwrRealloc(od->visible, cap * sizeof(qwrVar*), "qwrRealObject::AddToVisibleSignalList"));
        if (grown == nullptr) return -3;
        od->visible = grown;
        od->visible_cap = cap;
    }
    qwrVar* var = GetVarPtrByVarIdcode(idcode);
    if (var == nullptr) {
        sysWarn("Invalid idcode (%llu) of the visible variable.\n",
                static_cast<unsigned long long>(static_cast<int64_t>(idcode)));
        return -29;
    }
    // No search for an equal entry is made: adding the same idcode twice stores the var pointer
    // twice.
    od->visible[od->visible_count++] = var;
    return 0;
}

qwaxRC qwrRealObject::qwrAddToVisibleSignalList(int idcode) {
    // For a plain 1.x object the call is accepted and ignored. A virtual object is tested first,
    // so it keeps a visible list of its own whatever its generation.
    if (!Vrtl(this) && Gen() == qwrFileGen::V1x) return 0;
    return AddToVisibleSignalList(idcode);
}

qwaxRC qwrRealObject::qwrResetVisibleSignalList() {
    // Only the count goes back to 0. The buffer and its capacity stay, so the next list is filled
    // without a new allocation.
    if (obj_data20 != nullptr) obj_data20->visible_count = 0;
    // The loaded flags are reset even without object data. Any failure becomes -1, and by then the
    // list is already empty.
    return ResetVCBlkLoadedFlagArr() != 0 ? -1 : 0;
}

// ---- navigation databases read once, partial range, full-range flag --------------------------------------

qwaxRC qwrRealObject::qwrSetLoadNavDBOnlyOnce(char flag) {
    // The class name is needed: unqualified, the call would find this same method and never end.
    qwrDisk::qwrSetLoadNavDBOnlyOnce(flag);
    return 0;
}

qwaxRC qwrRealObject::qwrSetLoadNavDBOnlyOnceWrap(char flag) {
    for (uint16_t i = 0; Vrtl(this) && sources != nullptr && i < src_count; ++i) {
        if (sources[i] == nullptr) continue;
        // The per-source reset and restore of virtual reading belong to the
        // virtual-object code; the source is asked directly.
        const qwaxRC rc = sources[i]->qwrSetLoadNavDBOnlyOnceWrap(flag);
        // A failing source ends the call before the virtual object's own flag is set, so the
        // sources before it have the new value while the virtual object has the old one.
        if (rc != 0) return rc;
    }
    qwrSetLoadNavDBOnlyOnce(flag);
    (void)qwrSyncLoadNavDBOnlyOnce();
    return 0;
}

qwaxRC qwrRealObject::qwrUnSetNavDBHasBeenLoadedOnce() {
    for (uint16_t i = 0; Vrtl(this) && sources != nullptr && i < src_count; ++i) {
        if (sources[i] == nullptr) continue;
        const qwaxRC rc = sources[i]->qwrUnSetNavDBHasBeenLoadedOnce();
        // As above, an error of a source leaves the virtual object's own mark uncleared.
        if (rc != 0) return rc;
    }
    if (qwrData20* d = D20(this)) d->svc.nav_db_loaded_once = 0;
    (void)qwrSyncNavDBHasBeenLoadedOnce();
    return 0;
}

qwaxRC qwrRealObject::qwrSetLoadSignalArrayFullRangeFlag(char flag) {
    (void)FanOut(this, [flag](qwrRealObject* s) { return s->qwrSetLoadSignalArrayFullRangeFlag(flag); });
    // The result of the fan-out is dropped on purpose of order alone: whatever the sources answer,
    // an object with 2.x data still gets its own flag.
    if (D20(this) != nullptr) SetLoadSignalArrayFullRangeFlag(flag != 0);
    return 0;
}

char qwrRealObject::qwrGetLoadSignalArrayFullRangeFlag() {
    // One source with the flag set is enough for a yes. If none has it, the virtual object's own
    // flag, set by the same setter, decides below.
    if (Vrtl(this) &&
        vrtlcombine::Any(this, [](qwrRealObject* s) { return s->qwrGetLoadSignalArrayFullRangeFlag() != 0; }))
        return 1;
    // Only a plain object of unknown generation is warned about; a plain 1.x object gets a quiet 0
    // from the last line.
    if (!Vrtl(this) && Gen() == qwrFileGen::Other) {
        sysWarn("Magic num error in GetLoadSignalArrayFullRangeFlag().\n");
        return 0;
    }
    return D20(this) != nullptr && GetLoadSignalArrayFullRangeFlag() ? 1 : 0;
}

// ---- overwritten warning -----------------------------------------------------------------------------------

qwaxRC qwrRealObject::qwrSetFileOverwrittenWarningFlag(char flag) {
    // Only sources with a 2.x magic are told, and the virtual object's own bit is not touched.
    if (Vrtl(this)) {
        for (uint16_t i = 0; sources != nullptr && i < src_count; ++i)
            if (sources[i] != nullptr && qwaxIsMagic20(sources[i]->magic)) sources[i]->qwrSetFileOverwrittenWarningFlag(flag);
        return 0;
    }
    // The per-file bit keeps warnings off while it is set.
    if (D20(this) != nullptr) SetFileOverwrittenWarningFlag(flag == 0);
    return 0;
}

// The argument is stored inverted: 1 here clears the per-file bit and so allows warnings, while
// the 0 of the disable call sets it.
qwaxRC qwrRealObject::qwrEnableFileOverwrittenWarning() { return qwrSetFileOverwrittenWarningFlag(1); }
qwaxRC qwrRealObject::qwrDisableFileOverwrittenWarning() { return qwrSetFileOverwrittenWarningFlag(0); }

// ---- hierarchy-reading switches --------------------------------------------------------------------------------

qwaxRC qwrRealObject::qwrSetTreeCallBack_SPL_flow() {
    // A virtual object hands the call to its sources that are not 1.x and changes nothing of its
    // own.
    if (Vrtl(this)) {
        for (uint16_t i = 0; sources != nullptr && i < src_count; ++i)
            if (sources[i] != nullptr && sources[i]->Gen() != qwrFileGen::V1x) sources[i]->qwrSetTreeCallBack_SPL_flow();
        return 0;
    }
    if (D20(this) != nullptr) qwrDisk::SetTreeCallBack_SPL_flow();
    return 0;
}

qwaxRC qwrRealObject::qwrEnableDwScope() {
    (void)FanOut(this, [](qwrRealObject* s) { return s->qwrEnableDwScope(); });
    // For a virtual object this also marks its own tree data, after the sources.
    if (qwrData20* d = D20(this)) d->tree->vx_enable = 1;
    return 0;
}

qwaxRC qwrRealObject::qwrSetIsSaveCurrHier(char flag) {
    // Here the object itself comes first and its sources second, and there is no test for 2.x data
    // before the call.
    qwrDisk::qwrSetIsSaveCurrHier(flag);
    for (uint16_t i = 0; Vrtl(this) && sources != nullptr && i < src_count; ++i)
        if (sources[i] != nullptr) sources[i]->qwrSetIsSaveCurrHier(flag);
    return 0;
}

char qwrRealObject::qwrGetIsSaveCurrHier() {
    // The sources are combined with All, where the full-range flag uses Any: one source that does
    // not save the names makes the answer no.
    if (Vrtl(this)) return vrtlcombine::All(this, [](qwrRealObject* s) { return s->qwrGetIsSaveCurrHier() != 0; });
    const qwrTreeData* t = qwrTreeDataOf(this);
    return t != nullptr ? static_cast<char>(t->save_curr_hier) : 0;
}

char* qwrRealObject::qwrPrependCurrHierScopeToVar(char* name, char* separator) {
    if (Vrtl(this)) {
        // The name is completed from the current source's hierarchy position. The index is checked
        // against the source count before it is used, and null is returned when there is no such
        // source.
        if (sources == nullptr || curr_src >= src_count || sources[curr_src] == nullptr) return nullptr;
        return sources[curr_src]->qwrPrependCurrHierScopeToVar(name, separator);
    }
    return qwrDisk::qwrPrependCurrHierScopeToVar(name, separator);
}

qwaxRC qwrRealObject::qwrUseNewPropVal() {
    (void)FanOut(this, [](qwrRealObject* s) { return s->qwrUseNewPropVal(); });
    if (D20(this, true) != nullptr) {
        SetUseNewPropVal();
        // The memory-access object is told separately, and only if it already exists when this
        // call is made.
        if (qwrVCMemAccess* a = GetVCMemAccess()) a->qwrUseNewPropVal();
    }
    return 0;
}

qwaxRC qwrRealObject::qwrEnableNativeHiddenVarCB() {
    // There is no fan-out: only this object's own tree data is marked, and sources are left alone.
    if (qwrData20* d = D20(this)) d->tree->native_hidden_var_cb = 1;
    return 0;
}

qwaxRC qwrRealObject::EnableNativeHiddenVarCB() { return qwrEnableNativeHiddenVarCB(); }

unsigned int qwrRealObject::qwrGetInterReadFiledBlkCount() {
    // A 0 can mean a count of zero or an object without 2.x data; the two cannot be told apart
    // here.
    return D20(this) != nullptr && obj_data20 != nullptr ? obj_data20->inter_read_filed_blk_count : 0;
}

qwaxRC qwrRealObject::qwrSetInterReadFiledBlkCount(unsigned int count) {
    if (D20(this) != nullptr && obj_data20 != nullptr) obj_data20->inter_read_filed_blk_count = count;
    return 0;
}

// ---- the non-blocking protocol ------------------------------------------------------------------------------

char qwrRealObject::qwrIsFileSupportNonBlk() {
    const qwrSingleton* s = qwrSingleton::GetInstance();
    // The global setting comes first: while it is off, or there is no settings object, the
    // generation is not looked at.
    if (s == nullptr || !s->enableNonblocking) return 0;
    switch (QWR_GEN_OF("qwrIsFileSupportNonBlk")) {
        case qwrFileGen::V2x:
            break;
        case qwrFileGen::V1x:
        case qwrFileGen::Other:
            return 0;
    }
    qwrData20* d = data20;
    // Each of these conditions alone rules the protocol out: fewer than two threads, a maximum
    // time tag that was reset, or a virtual object.
    if (d == nullptr || mt_thread_count < 2 || d->flush_hdr.max_xtag_was_reset == 1 || Vrtl(this)) return 0;
    if (GetQwaxVCContainerType() != 1 || static_cast<int>(qwrDisk::GetFileType_Const()) == 1) return 0;
    // The mask 0x2E covers bits 1, 2, 3 and 5, and all of them must be clear. An acc_data of 0x11
    // gives 1, while 0x04 gives 0.
    return (d->flush_hdr.acc_data & 0x2E) == 0 ? 1 : 0;
}

char qwrRealObject::qwrIsSignalSupportNonBlk(int idcode) {
    switch (QWR_GEN_OF("qwrIsSignalSupportNonBlk")) {
        case qwrFileGen::V2x:
            break;
        case qwrFileGen::V1x:
        case qwrFileGen::Other:
            return 0;
    }
    // The file must qualify before the var is looked up, so a file without support answers 0 for
    // any idcode, valid or not.
    if (!qwrIsFileSupportNonBlk()) return 0;
    qwrVar* var = GetVarPtrByVarIdcode(idcode);
    if (var == nullptr || DoesVarNeedToFullLoad(var)) return 0;
    // The data type matters only for vars with type byte 24; others are supported once they get
    // this far.
    if (qwrVarTypeByte(var) != 24) return 1;
    const unsigned dt = qwrVarDTIdcode(var);
    // Data types 248 to 251 and 253 are refused. 252 is not in the list, so a var with it answers
    // 1, as does one with 247.
    return dt == 248 || dt == 249 || dt == 250 || dt == 251 || dt == 253 ? 0 : 1;
}
