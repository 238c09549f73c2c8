// Where the library's words go: suppression and redirection of warnings,
// information and errors, the outside client's hook tables, and the
// identification texts.
#include <cstdarg>
#include <cstdio>

#include "qwrOEMFuncTbl.h"
#include "qwrObject.h"
#include "load/computedvc.h"
#include "load/qwrRealObject.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/openfile.h"

namespace {

constexpr size_t kMsgBufSize = 1024;

// The finished texts handed to the client's functions (at most 1,023
// characters each).
char gWarnBuf[kMsgBufSize];
char gInfoBuf[kMsgBufSize];

qwrToOEMFuncTbl gToOEMFuncTbl = {};

// Formats into a local buffer first, so a busy text is cut at 511 characters.
void BusyMsg(const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The text is already finished, so it goes through "%s"; a percent sign in it would otherwise
    // be taken as a new conversion.
    sysBusyOn("%s", text);
}

// The two object callbacks offered to the outside client forward to
// process-wide hooks; this build installs none, so they do nothing, but an
// outside client may always call them.
void ObjCallback1() {}
void ObjCallback2() {}

}  // namespace

// ---- warnings and information ---------------------------------------------------------------

void qwrObject::qwrWarnSuppress(char on) { sysWarnSuppressed = static_cast<unsigned char>(on); }

void qwrObject::qwrInfoSuppress(char on) { sysInfoSuppressed = static_cast<unsigned char>(on); }

// The system hook is WarnCBFunc, not the client's function: it turns format and arguments into one
// finished text and passes that on. Registering null takes the hook out again. The function is
// stored before the hook is set, so a warning that arrives through the hook finds it.
void qwrObject::qwrRegisterWarnCBFunc(qwrMsgCBFunc func) {
    warn_cb_func = func;
    sysWarnHook = func != nullptr ? &qwrObject::WarnCBFunc : nullptr;
}

void qwrObject::qwrRegisterInfoCBFunc(qwrMsgCBFunc func) {
    info_cb_func = func;
    sysInfoHook = func != nullptr ? &qwrObject::InfoCBFunc : nullptr;
}

// The text lives in one shared buffer that the next warning overwrites, even one raised inside the
// client's function. A client that wants to keep it must copy it.
int qwrObject::WarnCBFunc(const char* format, va_list args) {
    std::vsnprintf(gWarnBuf, sizeof gWarnBuf, format, args);
    if (warn_cb_func != nullptr) {
        warn_cb_func(gWarnBuf);
    } else {
        // The prefix belongs to the stderr output alone; the client's function gets the bare text.
        std::fputs("*WARN* ", stderr);
        std::fputs(gWarnBuf, stderr);
    }
    return 1;
}

int qwrObject::InfoCBFunc(const char* format, va_list args) {
    std::vsnprintf(gInfoBuf, sizeof gInfoBuf, format, args);
    if (info_cb_func != nullptr) {
        info_cb_func(gInfoBuf);
    } else {
        // Information goes to stdout and without a prefix, unlike warnings.
        std::fputs(gInfoBuf, stdout);
    }
    return 1;
}

// ---- errors and memory ---------------------------------------------------------------------

void qwrObject::qwrRegisterErrorCBFunc(qwrErrorCBFunc func) {
    // Null is refused here, whereas the warning and information functions can be taken out with
    // it; a hook set earlier stays in place.
    if (func == nullptr) {
        sysWarn("qwrRegisterErrorCBFunc(): call back function is NULL. Return.\n");
        return;
    }
    // The client's function becomes the hook itself, with no formatting step in between as there
    // is for warnings.
    sysErrorHook = func;
}

void qwrObject::qwrSetExitOnMallocFail(char on) { sysSetExitOnMallocFail(on); }

qwaxRC qwrObject::qwrSetDataRoot(const char* dir) { return sysSetDataRoot(dir); }

// ---- identification ------------------------------------------------------------------------

char* qwrObject::qwrGetVersion() {
    // A static array, because callers get a plain char*: each call returns the same storage, which
    // they must not free.
    static char version[] = "Orvel_O-2018.09";
    return version;
}

char* qwrObject::qwrGetIdent() {
    // __DATE__ is the day this file was compiled, so the text changes with a rebuild.
    static char ident[] = "ident_riz_WINNT32_Orvel_O-2018.09_reader_5.7_LINUXAMD64_" __DATE__;
    return ident;
}

void qwrObject::qwrTestWarnCB() {
    // Each line spells out the expected value beside the formatted one, so a registered function
    // can be checked by eye: this one must read "100(100)".
    sysWarn("Show uint_T  100(%u)\n", 100u);
    sysWarn("Show integer -100(%d)\n", -100);
    sysWarn("Show float   -3.14(%.2f)\n", -3.14);
    sysWarn("Show double  1333333.14(%.2f)\n", 1333333.14);
    sysWarn("Show string  a_string(%s)\n\n", "a_string");
    sysInfo("Show uint_T  200(%u)\n", 200u);
    sysInfo("Show integer -200(%d)\n", -200);
    sysInfo("Show float   -5.14(%.2f)\n", -5.14);
    sysInfo("Show double  2333333.14(%.2f)\n", 2333333.14);
    sysInfo("Show string  a_string_1(%s)\n\n", "a_string_1");
}

// ---- the outside client --------------------------------------------------------------------

qwrOEMFuncTbl* qwrObject::qwrGetOEMFuncTbl() { return &oem_func_tbl; }

qwrToOEMFuncTbl* qwrObject::qwrPrepareToOEMFuncTbl() {
    // The one static table is cleared and refilled on each call, so an entry not set below is
    // null, and pointers handed out earlier see the same table.
    gToOEMFuncTbl = {};
    gToOEMFuncTbl.busy_msg = &BusyMsg;
    gToOEMFuncTbl.obj_cb_1 = &ObjCallback1;
    gToOEMFuncTbl.obj_cb_2 = &ObjCallback2;
    gToOEMFuncTbl.insert_computed_vc = &qwrToOEMInsertComputedVC;
    gToOEMFuncTbl.insert_computed_prop_vc = &qwrToOEMInsertComputedPropVC;
    gToOEMFuncTbl.insert_computed_trans_vc = &qwrToOEMInsertComputedTransVC;
    gToOEMFuncTbl.insert_computed_mda_vc = &qwrToOEMInsertComputedMDAVC;
    gToOEMFuncTbl.enable_time_based_insert_vc = &qwrToOEMEnableTimeBasedInsertVCScheme;
    return &gToOEMFuncTbl;
}

qwrObject* qwrObject::qwrGetOEMActiveObj() { return oem_active_obj; }

void qwrObject::qwrSetOEMActiveObj(qwrObject* obj) {
    // Set before the hook runs, so a hook that asks for the active object gets the new one. Null
    // clears it without calling the hook.
    oem_active_obj = obj;
    if (obj != nullptr && oem_func_tbl.active_obj_hook != nullptr)
        oem_func_tbl.active_obj_hook(qwrRealOf(obj)->oem_client_id);
}

void qwrObject::qwrOEMKillSaveSignalsToQWAXProcess() {
    if (oem_func_tbl.stop_saving_hook != nullptr) oem_func_tbl.stop_saving_hook();
}

qwaxRC qwrRealObject::qwrOEMSaveSignalsToQWAX(char* path, int* idcodes, unsigned int count) {
    if (path == nullptr) return -1;
    // The hook gets the object's client id with the list and count unchecked. Its absence isn't an
    // error: the result is still 0, and only a null path gives -1.
    if (oem_func_tbl.save_signals_hook != nullptr) oem_func_tbl.save_signals_hook(oem_client_id, path, idcodes, count);
    return 0;
}
