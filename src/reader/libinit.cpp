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
#include "reader/qwrRealObject.h"
#include "reader/trvstbl.h"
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
// The walkers are installed by the traversal code; the names are fixed.

VCTrvsHdlFuncTbl qwrObject::vc_trvs_hdl_func_tbl_v2x[7] = {
    {"__GotoXTagV2X", nullptr},   {"__GetXTagV2X", nullptr},    {"__GetGlitchNumV2X", nullptr},
    {"__GetVCV2X", nullptr},      {"__GotoPrevVCV2X", nullptr}, {"__GotoNextVCV2X", nullptr},
    {"__GetXTag_NoAlignV2X", nullptr},
};
VCTrvsHdlFuncTbl qwrObject::vc_trvs_hdl_func_tbl_v23[7] = {
    {"__GotoXTagLOD", nullptr}, {"__GetXTagV2X", nullptr},   {"__GetGlitchNumV2X", nullptr},
    {"__GetVCV2X", nullptr},    {"__GotoPrevVCLOD", nullptr}, {"__GotoNextVCLOD", nullptr},
    {"__GetXTag_NoAlignV2X", nullptr},
};
VCTrvsHdlFuncTbl qwrObject::vc_trvs_hdl_func_tbl_v23_thrd_safe[7] = {
    {"__GotoXTagLODThreadSafe", nullptr},   {"__GetXTagV2X", nullptr},
    {"__GetGlitchNumThreadSafe", nullptr},  {"__GetVCV2X", nullptr},
    {"__GotoPrevVCLODThreadSafe", nullptr}, {"__GotoNextVCLODThreadSafe", nullptr},
    {"__GetXTag_NoAlignV2X", nullptr},
};
VCTrvsHdlFuncTbl qwrObject::vc_trvs_hdl_func_tbl_v1x[7] = {
    {"__GotoXTagV1X", nullptr}, {"__GetXTagV1X", nullptr},    {"__GetGlitchNumV1X", nullptr},
    {"__GetVCV1X", nullptr},    {"__GotoPrevVCV1X", nullptr}, {"__GotoNextVCV1X", nullptr},
    {"__GetXTagV1X", nullptr},
};
VCTrvsHdlFuncTbl qwrObject::vc_trvs_hdl_func_tbl_dtag_v1x[7] = {
    {"__GotoXTagV1X", nullptr}, {"__GetXTagV1X", nullptr},    {"__GetGlitchNumV1X", nullptr},
    {"__GetVCV1X", nullptr},    {"__GotoPrevVCV1X", nullptr}, {"__GotoNextVCV1X", nullptr},
    {"__GetXTagV1X", nullptr},
};
VCTrvsHdlFuncTbl qwrObject::vc_trvs_hdl_func_tbl_ftag_v1x[7] = {
    {"__GotoXTagV1X", nullptr}, {"__GetXTagV1X", nullptr},    {"__GetGlitchNumV1X", nullptr},
    {"__GetVCV1X", nullptr},    {"__GotoPrevVCV1X", nullptr}, {"__GotoNextVCV1X", nullptr},
    {"__GetXTagV1X", nullptr},
};
