// The reader object as a client sees it: the abstract interface qwrObject.
//
// A client gets a qwrObject* from one of the static open functions, calls
// its virtual operations and gives it back with qwrClose. The position of
// every virtual operation in the table is part of the interface: clients
// built against one release call operation N of the table and nothing else.
// The order is kept in qwrObjectSlots.def; slot 0 is the destructor.
#pragma once

#include <cstdint>

#include "qwax2vcd.h"
#include "qwaxTypes.h"
#include "qwrExport.h"
#include "qwrOEMFuncTbl.h"
#include "qwrObjectTypes.h"
#include "qwrVarInfo.h"

struct sysHashStruct;
struct qwrTaskCenterObj;
struct qwrVCChunkBuf_Comm;
struct qwrExeChunkBufComm;

class QWR_API qwrObject {
public:
    // Answer of CompareRangeWithFileRange: 0 no window set or the range
    // overlaps it, 1 the range starts above it, -1 the range closes below it.
    enum qwrCmpRangeWithFR : int;
    // Outcome of fetching the next var while loading navigation databases.
    enum qwrLoadNavDBGetVarStatus : int;

    // Slot 0.
    virtual ~qwrObject();

    // Slots 1 to 838.
#define QWR_SLOT(slot, scope, ret, name, params, fail) QWR_OBJECT_SLOT_##scope(ret, name, params)
#define QWR_SLOT_FIXED(slot, scope, ret, name, params, value) QWR_OBJECT_SLOT_##scope(ret, name, params)
#define QWR_SLOT_BUILT(slot, scope, ret, name, params, fail) QWR_OBJECT_SLOT_##scope(ret, name, params)
#define QWR_OBJECT_SLOT_PUB(ret, name, params) virtual ret name params = 0;
#define QWR_OBJECT_SLOT_OWN(ret, name, params)
#include "qwrObjectSlots.def"
#undef QWR_SLOT
#undef QWR_SLOT_FIXED
#undef QWR_SLOT_BUILT
#undef QWR_OBJECT_SLOT_PUB
#undef QWR_OBJECT_SLOT_OWN

    // -----------------------------------------------------------------------
    // Static functions (no reader object needed).
    // -----------------------------------------------------------------------

    // Opening. Each returns the reader object, or null after printing why.
    static qwrObject* qwrOpen3(char* path);
    static qwrObject* qwrOpenNonSharedObj(char* path);
    static qwrObject* qwrOpen2(char* path, qwaxTreeCBFunc cb, void* client_data, qwrOpenOption option,
                               qwrCmprsFileArg* cmprs_arg, char non_shared);
    static qwrObject* qwrOpen_Streamlined_IgnoreNormalFile(char* path, qwaxTreeCBFunc cb, void* client_data,
                                                           qwrOpenOption option, qwrCmprsFileArg* cmprs_arg,
                                                           char non_shared);
    static qwrObject* qwrOpen(char* path, qwaxTreeCBFunc cb, void* client_data, qwrOpenOption option,
                              qwrCmprsFileArg* cmprs_arg);
    static qwrRealObject* qwrJoinedOpen(char* path, qwaxTreeCBFunc cb, void* client_data, qwrOpenOption option,
                                        char read_tree_now, char ignore_plain_files);
    static qwrRealObject* qwrKXWOpen(char* path, qwaxTreeCBFunc cb, void* client_data, qwrOpenOption option,
                                     qwrCmprsFileArg* cmprs_arg, char non_shared, IJoinedFile* container,
                                     char streamlined_only);

    // File checks and facts.
    static qwaxRC qwrCheckQWAX(char* path);
    static qwaxRC qwrCheckFile(char* path);
    static bool IsQWAX_RetMagicNum(char* path, int* magic);
    static qwaxRC qwrGetQWAXInfo(char* path, qwrQWAXInfo& info);
    // Confines every file the library opens from now on, in this process, to
    // the folder dir: a file (waveform, companion, lock file, split file,
    // source of a virtual file, joined member) that does not lie below it,
    // through a symbolic link or ".." included, is treated as missing. Without
    // the call (or after a call with null or ""), the setting
    // QWR_ENV_DATA_ROOT, when set, is the root. 0, or -1 when dir cannot be
    // opened (then nothing opens until another root is set).
    static qwaxRC qwrSetDataRoot(const char* dir);
    static qwaxSimType qwrGetSimulatorType(char* path);
    static unsigned int qwrGetQwaxVersion(char* path);
    static char qwrCheckVersionCompatible(char* path);
    static char qwrIsKXWFile(char* path);
    static char IsJoinedFile(char* path, int* kind);
    // Virtual-file descriptors: recognition, parse (0 or an error code) and
    // writing (0 or -1); the records are those of the parse.
    static char IsVrtlFile(char* path);
    static char IsVrtlFile(char* path, int* kind);
    static qwaxRC ParseVrtlFile(char* path, qwrVrtlFileInfo& info);
    static qwaxRC ParseVrtlFile(char* path, qwaxVrtlFileInfo& info);
    static qwaxRC SaveVrtlFile(char* path, qwrVrtlFileInfo& info);
    static qwaxRC qwrExtractScaleUnit(char* text, unsigned int& number, char*& unit);
    static qwaxRC qwrGetEvcdPortStrength(unsigned char* value, qwaxBitType* bit, qwaxStrengthType* strength0,
                                         qwaxStrengthType* strength1);
    static int qwrStringToIdcode(char* text);
    static char* qwrIdcodeToString(int idcode);
    static char* GetSimDirInfo(long long& stamp, qwaxUFETag& tag, char* path);
    static char* GetAllSimInfo(unsigned int& count, char**& args, long long& stamp, qwaxUFETag& tag, char* path);
    static char* GetMSVPath(char* path);
    static void FreeSimInfoArgs(char** args);
    static rtdFileListInfo* qwrKXWFileExtractRTDListInfo(char* path);
    static void qwrDestoryRTDListInfo(rtdFileListInfo* info);
    // The header of the 1.x file at path, in the 272-byte layout (a reversed
    // header converted, its byte-order word as stored), handed to cb when
    // one is given: true, or false when the header cannot be read.
    static bool GetHeaderSec(char* path, char (*cb)(qwrHeaderSec* header));
    static rtdObjListInfo* qwrKXWFileCreateRtdObjs(char* path);
    static void qwrDestroyRtdObjListInfo(rtdObjListInfo* info);

    // Objects of the process.
    static void removeAllRelatedFile(char* path);
    static void purgeAllWrap();
    static void PrintObjList();
    static qwaxRC DestroyTaskCenterObj();

    // Messages.
    static void qwrWarnSuppress(char on);
    static void qwrInfoSuppress(char on);
    static void qwrRegisterWarnCBFunc(qwrMsgCBFunc func);
    static void qwrRegisterInfoCBFunc(qwrMsgCBFunc func);
    static void qwrRegisterErrorCBFunc(qwrErrorCBFunc func);
    static void qwrSetExitOnMallocFail(char on);
    static char* qwrGetVersion();
    static char* qwrGetIdent();
    static void qwrTestWarnCB();

    // Outside-client hooks.
    static qwrOEMFuncTbl* qwrGetOEMFuncTbl();
    static qwrToOEMFuncTbl* qwrPrepareToOEMFuncTbl();
    static qwrObject* qwrGetOEMActiveObj();
    static void qwrSetOEMActiveObj(qwrObject* obj);
    static void qwrOEMKillSaveSignalsToQWAXProcess();
    static void qwrReadOEMOverrideData(qwrObject* obj);
    static void ReadOEMOverrideData(qwrObject* obj, char with_texts);

    // Default callbacks.
    static char DftTreeCBFunc(qwaxTreeCBType type, void* client_data, void* record);
    static char TreeCBFunc_ScopePartialLoad(qwaxTreeCBType type, void* client_data, void* record);
    static char DFT_TreeCBFunc(qwaxTreeCBType type, void* client_data, void* record);
    static char DFT_HeaderCBFunc(qwrHeaderSec* header);
    static char HeaderSummaryCBFunc(qwrHeaderSec* header);
    static char DFT_TwoKHeaderCBFunc(qwri2KHdr* header);
    // The default callbacks of the 1.x value-change readers: the user data
    // is the reader object (as qwrObject*). The ordinary callback turns a
    // chunk into a record of the var's in-core chain (0 when it refused the
    // chunk); the allocation callback makes a pattern record for the reader
    // to fill, the pattern callback links it, the return callback keeps a
    // record for reuse.
    static char DFT_OrdinaryVCCBFunc(void* user_data, qwrVCChunkBuf_Comm* chunk);
    static qwrAssocMem_Comm* DFT_AllocAssocMemCBFunc(qwaxPatternStyle style, unsigned count, void* user_data,
                                                     void* arg);
    static char DFT_PatternVCCBFunc(qwrDCmpVarRec* dvar, qwrAssocMem_Comm* record);
    static void DFT_ReturnAssocMemCBFunc(void* user_data, qwrAssocMem_Comm* record);
    // The default execution-trace callback: turns the trace chunks of a read
    // into the object's time nodes and exe nodes (user data: the reader
    // object as qwrObject*). 0 when the chunk could not be taken.
    static char DFT_ExeTrigger(void* user_data, qwrExeChunkBufComm* chunk);

    // Text writers of the hierarchy (qwax2vcd.h): tree callbacks whose client
    // data is the reader object. Each returns 1.
    static char WriteTreeInVcdFmt(qwaxTreeCBType type, void* client_data, void* record);
    static char WriteTreeInSVFmt(qwaxTreeCBType type, void* client_data, void* record);
    static char WriteTreeInVcdExtFmt(qwaxTreeCBType type, void* client_data, void* record);
    static char WriteTreeInOzixOutFmt(qwaxTreeCBType type, void* client_data, void* record);
    // Marks, before a conversion of a list of signals, the VHDL vars whose
    // values are written as 32-bit integers.
    static char SetIntegForVCDSignalListFlow(qwaxTreeCBType type, void* client_data, void* record);
    // The terse hierarchy printer (standard output); client data is a
    // DumpTreeCBData (qwrDumpTree.h). Returns 1.
    static char DumpTreeCBFunc(qwaxTreeCBType type, void* client_data, void* record);

    // The traversal tables, one per format generation (seven entries each).
    static VCTrvsHdlFuncTbl vc_trvs_hdl_func_tbl_v2x[7];
    static VCTrvsHdlFuncTbl vc_trvs_hdl_func_tbl_v23[7];
    static VCTrvsHdlFuncTbl vc_trvs_hdl_func_tbl_v23_thrd_safe[7];
    static VCTrvsHdlFuncTbl vc_trvs_hdl_func_tbl_v1x[7];
    static VCTrvsHdlFuncTbl vc_trvs_hdl_func_tbl_dtag_v1x[7];
    static VCTrvsHdlFuncTbl vc_trvs_hdl_func_tbl_ftag_v1x[7];

    // Symbolic-link resolution of opened paths: the switch is kept (initially
    // 1) and answered; nothing else reads it.
    static void ResolveSymLinkQWAXFile(char on);
    static char IsResolveSymLinkQWAXFile();

    // -----------------------------------------------------------------------
    // Process-wide data.
    // -----------------------------------------------------------------------
    // Every open reader object, newest first; an object is in the list while
    // its reference count is above 0.
    static qwrRealObject* head_obj_list;
    // The state of multi-thread loading, from the first object made on a
    // file until the close that finds the list empty.
    static qwrTaskCenterObj* task_center_obj;
    // The outside client's hooks and the object it works on.
    static qwrOEMFuncTbl oem_func_tbl;
    static qwrObject* oem_active_obj;
    // The client's message functions (the error function is kept by the
    // error printer itself; this member stays null).
    static qwrMsgCBFunc warn_cb_func;
    static qwrMsgCBFunc info_cb_func;
    static qwrErrorCBFunc error_cb_func;
    // Decompressed copies of compressed files (none: compressed files are
    // refused).
    static sysHashStruct* cmprs_file_hash;
    static char resolve_sym_link;

protected:
    // The warning and information printers' callbacks while a client
    // function is registered: format the message (at most 1,023 characters)
    // and hand it to the client function; 1.
    static int WarnCBFunc(const char* format, va_list args);
    static int InfoCBFunc(const char* format, va_list args);

    qwrObject() = default;
    qwrObject(const qwrObject&) = delete;
    qwrObject& operator=(const qwrObject&) = delete;
};
