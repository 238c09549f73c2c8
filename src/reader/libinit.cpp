// What loading the library sets up, and the process-wide data of the reader
// interface.
//
// Loading runs, in this order and nothing else: the formed-bus member switch
// (the first environment read of the process), the set of objects with a
// pending load job, the per-tag memory accounting table, the table of virtual
// descriptors and the host byte-order flag. The objects below are defined in
// that order in this one file, so their initialisation order is fixed.
#include <set>

#include "file/vfd.h"
#include "qwrObject.h"
#include "reader/libstatics.h"
#include "load/qwrRealObject.h"
#include "qwrVCIterOne.h"
#include "load/trvstbl.h"
#include "sys/env.h"
#include "sys/memory.h"

unsigned char qwrFreeFormBusMember = 1;
int qwrHostByteOrderFlag = 0;

namespace {

struct FormBusMemberSwitch {
    FormBusMemberSwitch() { qwrFreeFormBusMember = sysGetEnv("QWR_ENV_NOT_FREE_FORMBUS_MEMBER") == nullptr ? 1 : 0; }
} gFormBusMemberSwitch;

// Destroyed at the end of the process, like the two tables that follow.
std::set<qwrRealObject*> gPendingLoadObjects;

struct AccountingTable {
    AccountingTable() { qwrMemoryAccountingReady(); }
} gAccountingTable;

struct DescriptorTable {
    DescriptorTable() { vfdTableReady(); }
} gDescriptorTable;

struct HostByteOrder {
    HostByteOrder() { qwrHostByteOrderFlag = 1; }
} gHostByteOrder;

}  // namespace

std::set<qwrRealObject*>& qwrPendingLoadObjects() { return gPendingLoadObjects; }

// ---- the interface's process-wide data ------------------------------------------------------

qwrRealObject* qwrObject::head_obj_list = nullptr;
qwrTaskCenterObj* qwrObject::task_center_obj = nullptr;
qwrOEMFuncTbl qwrObject::oem_func_tbl = {};
qwrObject* qwrObject::oem_active_obj = nullptr;
qwrMsgCBFunc qwrObject::warn_cb_func = nullptr;
qwrMsgCBFunc qwrObject::info_cb_func = nullptr;
qwrErrorCBFunc qwrObject::error_cb_func = nullptr;
sysHashStruct* qwrObject::cmprs_file_hash = nullptr;
char qwrObject::resolve_sym_link = 1;

void qwrObject::ResolveSymLinkQWAXFile(char on) { resolve_sym_link = on; }
char qwrObject::IsResolveSymLinkQWAXFile() { return resolve_sym_link; }

// ---- traversal tables ---------------------------------------------------------------------------
// The walkers are the traversal code's (src/traverse/); the names are fixed.

// The thread-safe walkers of the v23 thread-safe table are not part of this
// build (the library never chooses that table); their entries stay null.
#define QWR_TRVS_ENTRY(name) {#name, reinterpret_cast<void (*)()>(&qwrVCIterOne::name)}
VCTrvsHdlFuncTbl qwrObject::vc_trvs_hdl_func_tbl_v2x[7] = {
    QWR_TRVS_ENTRY(__GotoXTagV2X),   QWR_TRVS_ENTRY(__GetXTagV2X),    QWR_TRVS_ENTRY(__GetGlitchNumV2X),
    QWR_TRVS_ENTRY(__GetVCV2X),      QWR_TRVS_ENTRY(__GotoPrevVCV2X), QWR_TRVS_ENTRY(__GotoNextVCV2X),
    QWR_TRVS_ENTRY(__GetXTag_NoAlignV2X),
};
VCTrvsHdlFuncTbl qwrObject::vc_trvs_hdl_func_tbl_v23[7] = {
    QWR_TRVS_ENTRY(__GotoXTagLOD), QWR_TRVS_ENTRY(__GetXTagV2X),    QWR_TRVS_ENTRY(__GetGlitchNumV2X),
    QWR_TRVS_ENTRY(__GetVCV2X),    QWR_TRVS_ENTRY(__GotoPrevVCLOD), QWR_TRVS_ENTRY(__GotoNextVCLOD),
    QWR_TRVS_ENTRY(__GetXTag_NoAlignV2X),
};
VCTrvsHdlFuncTbl qwrObject::vc_trvs_hdl_func_tbl_v23_thrd_safe[7] = {
    {"__GotoXTagLODThreadSafe", nullptr},   QWR_TRVS_ENTRY(__GetXTagV2X),
    {"__GetGlitchNumThreadSafe", nullptr},  QWR_TRVS_ENTRY(__GetVCV2X),
    {"__GotoPrevVCLODThreadSafe", nullptr}, {"__GotoNextVCLODThreadSafe", nullptr},
    QWR_TRVS_ENTRY(__GetXTag_NoAlignV2X),
};
#undef QWR_TRVS_ENTRY
#define QWR_TRVS_ENTRY(name) {#name, reinterpret_cast<void (*)()>(&qwrVCIterOne::name)}
VCTrvsHdlFuncTbl qwrObject::vc_trvs_hdl_func_tbl_v1x[7] = {
    QWR_TRVS_ENTRY(__GotoXTagV1X),   QWR_TRVS_ENTRY(__GetXTagV1X),    QWR_TRVS_ENTRY(__GetGlitchNumV1X),
    QWR_TRVS_ENTRY(__GetVCV1X),      QWR_TRVS_ENTRY(__GotoPrevVCV1X), QWR_TRVS_ENTRY(__GotoNextVCV1X),
    QWR_TRVS_ENTRY(__GetXTagV1X),
};
VCTrvsHdlFuncTbl qwrObject::vc_trvs_hdl_func_tbl_dtag_v1x[7] = {
    QWR_TRVS_ENTRY(__GotoDTagV1X),   QWR_TRVS_ENTRY(__GetXTagV1X),    QWR_TRVS_ENTRY(__GetGlitchNumV1X),
    QWR_TRVS_ENTRY(__GetVCV1X),      QWR_TRVS_ENTRY(__GotoPrevVCV1X), QWR_TRVS_ENTRY(__GotoNextVCV1X),
    QWR_TRVS_ENTRY(__GetXTagV1X),
};
VCTrvsHdlFuncTbl qwrObject::vc_trvs_hdl_func_tbl_ftag_v1x[7] = {
    QWR_TRVS_ENTRY(__GotoFTagV1X),   QWR_TRVS_ENTRY(__GetXTagV1X),    QWR_TRVS_ENTRY(__GetGlitchNumV1X),
    QWR_TRVS_ENTRY(__GetVCV1X),      QWR_TRVS_ENTRY(__GotoPrevVCV1X), QWR_TRVS_ENTRY(__GotoNextVCV1X),
    QWR_TRVS_ENTRY(__GetXTagV1X),
};
#undef QWR_TRVS_ENTRY
