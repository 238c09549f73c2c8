// Types named by the reader interface (qwrObject and its implementation).
//
// Records that a client only handles through pointers or references are
// declared here without their layout; the subsystem that owns each record
// defines it. Enumerations are declared opaque with a fixed underlying type
// (one byte for the header enumerations, whose values are header bytes, int
// for the others); the subsystem that owns one completes it with the same
// underlying type, for example
//     enum qwaxFileType : uint8_t { ... };
// Records that cross the interface by value are defined here. The tree
// callback kinds and records (qwaxTreeCB.h) and the file facts record
// (qwrQWAXInfo.h) are complete for every client.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "qwaxTreeCB.h"
#include "qwaxTypes.h"
#include "qwrQWAXInfo.h"

// ---------------------------------------------------------------------------
// Enumerations (completed by the owning subsystems).
// ---------------------------------------------------------------------------
enum qwaxTreeCBType : int;               // record kind handed to a tree callback (qwaxTreeCB.h)
enum qwaxFileType : uint8_t;             // file type byte of the header
enum qwaxFileStatus : uint8_t;           // 0 finished, 1 interactive, 2 batch
enum qwaxXTagType : uint8_t;             // encoding of the time tags
enum qwaxVrtlFileType : int;             // 0 plain, 1 switch, 2 split, 3 stitch, 4 streamlined
enum qwaxIndptVar : uint8_t;             // independent variable of analog files
enum qwaxSimType : uint8_t;              // simulator kind
enum qwaxDumperType : uint8_t;           // writer kind
enum qwaxDumpType : uint8_t;             // special-dumping kind
enum qwaxPowerType : uint8_t;            // power-aware type
enum qwaxUFETag : uint8_t;
enum qwaxQSMTag : uint8_t;
enum qwaxDesignTag : uint8_t;
enum qwaxOEMId : uint8_t;                // outside-client id byte of the header
enum qwaxBlockingStatus : int;
enum qwaxJobStatus : int;
enum qwaxEnumValueType : int;
enum qwaxFieldPreDefineType : int;
enum qwaxFieldKindType : int;
enum qwaxDynamicTag : int;
enum qwaxDataType : int;                 // data type of an attribute
enum qwaxAttrDataType : int;
enum qwaxVarType : int;                  // 6-bit var type code plus the middle/computed bits
enum qwaxBytesPerBit : int;              // (qwaxTreeCB.h)
enum qwaxBitType : int;
enum qwaxStrengthType : int;
enum qwaxTransStatus : int;
enum qwaxRegionType : int;
enum qwaxThruType : int;
enum qwaxPatternStyle : int;
enum qwrErrNum : int;
enum qwrSignalType : int;                // 0 primary, 1 secondary, 2 deferred, 3 RTL computed, 4 RTL sequential
enum qwrLoadNavDBMode : int;             // 0 every idcode, 1 an idcode array, 2 the signal list
enum qwrPliTimeDir : int;
enum qwrOpenOption : int;
enum qwrDynamicVCCreationDir : int;      // direction in which dynamic value changes are built

// ---------------------------------------------------------------------------
// Records (defined by the owning subsystems).
// ---------------------------------------------------------------------------
struct qwaxLogUOff;
struct qwaxSNStr;
struct qwaxSupInfo;
struct qwaxFixedHdr;
struct qwaxBlkLayout;
struct qwaxDumpOffRange;
struct qwaxAttrHdlVal;
struct qwaxMultiSweepCondition;
struct qwaxEventCallStack;
struct qwaxRGB;
struct qwaxStreamlinedVarIdcodeList;
struct qwaxTrvsPackedDT;
struct qwaxXTagRange;
struct qwaxVrtlFileInfo;
struct qwrVrtlFileInfo;
struct qwaxTreeCBDataScope;
struct qwaxTreeCBDataVar;
struct qwax2vcdArgRec;
struct qwaxJobStruct;
struct _vmstat_s;
struct qwrSession;
typedef qwrSession qwrSessionInfo;   // the session record under its public name
struct qwrQWAXInfo;
struct qwrVar;
struct qwrPKVar;
struct qwrVarHolder;
struct qwrVarRec;
struct qwrVarInfo;
struct qwrTransInfo;
struct qwrAttrElem;
struct qwrAttrElem_ExtraInf_Enum;
struct qwrMinMaxAnalogValRec;
struct qwrPropVarStatInfo;
struct qwrQueueRec;
struct qwrAssocArrayRec;
struct qwrPackedElem;
struct qwrPackedArrayElem;
struct qwrClockInfo;
struct qwrCmpTimeRange;
struct qwrDCmpVarRec;
struct qwrData20;
struct qwrDenseBlk;
struct qwrDenseBlkList;
struct qwrEventDataElem;
struct qwrFieldMDFScopeData;
struct qwrScanBuf;
struct qwrSeqSnapShot;
struct qwrVCMemHdr;
struct qwrBC1CommVCMem;
struct qwrBC1TVCVCMem;
struct qwrBC1CLKVCMem;
struct qwrBCNCommVCMem;
struct qwrVisibleFormBusSig;
struct qwrFormBusElem;
struct qwrVrtlObjectInfo;
struct qwrXTagValSeqNum;
struct qwrAssocMem_Comm;
struct qwrVCChunkBuf_CommInt64Bits;
struct qwrVCChunkBuf_CommInt64SeqNumBits;
struct qwrVCChunkBuf_CommFloatBits;
struct qwrVCChunkBuf_CommFloatSeqNumBits;
struct qwrVCChunkBuf_CommDoubleBits;
struct qwri2KHdr;
struct qwrHeaderSec;
struct qwrCmprsFileArg;
struct qwrOEMFuncTbl;
struct qwrToOEMFuncTbl;
struct rtdObjListInfo;
struct rtdFileListInfo;
struct vrtlModSrcObjDataBuf;
struct VCTrvsHdlFuncTbl;
struct VrtlDumpoffSigGap;
struct VCCMinHeapElem;
class MaxHeapOff32;
class MaxHeapOff64;
struct Off32Elem;
struct Off64Elem;
struct ComputedVCObj;
struct EBCInfo;
union qwaxLUOff;
struct qwrVCCTNRNodeUnion;  // the navigation record (vcmem/vc_container.h)
class IJoinedFile;
class IntervalTree;
class qwrObject;
class qwrRealObject;
class qwrVCIterOne;
class qwrVCIterOne_R;
class qwrTimeBasedVCIterOne;

// ---------------------------------------------------------------------------
// Records passed by value.
// ---------------------------------------------------------------------------

// A 64-bit time of the time-range calls: high word, then low word.
struct qwaxTag64 {
    uint32_t H;
    uint32_t L;
};
static_assert(sizeof(qwaxTag64) == 8, "qwaxTag64 is two 32-bit words");

// A range of bits of a packed var: offset of the first bit (one byte per bit,
// from the top var's first value byte) and the number of bits.
struct qwrSplitVarRange {
    uint32_t offset;
    uint32_t size;
};
static_assert(sizeof(qwrSplitVarRange) == 8, "qwrSplitVarRange is two 32-bit words");

// What qwrIsClockVar tells of a clock: the time of its first value change
// (high word, low word), its step, the values of its even and odd value
// changes, and how many value changes it has.
struct qwrClockInfo {
    uint32_t first_xtag_h;
    uint32_t first_xtag_l;
    uint32_t step;
    uint8_t first_val;
    uint8_t second_val;
    uint32_t count;
};
static_assert(sizeof(qwrClockInfo) == 20, "qwrClockInfo: three words, two value bytes, the count");

// ---------------------------------------------------------------------------
// Callbacks.
// ---------------------------------------------------------------------------

// Tree callback: (record kind, client data, record) -> flag. The reader does
// not use the flag.
typedef char (*qwaxTreeCBFunc)(qwaxTreeCBType type, void* client_data, void* record);
// Called with the file's path when the file layer finds the file overwritten.
typedef void (*qwrOverwrittenCBFunc)(char* path);
// Receives the 2K headers of a 1.x file.
typedef char (*qwrTwoKHeaderCBFunc)(qwri2KHdr* header);
// Receives one finished warning or information text.
typedef int (*qwrMsgCBFunc)(const char* text);
// Receives the format text and the argument list of a fatal error message.
typedef void (*qwrErrorCBFunc)(const char* format, va_list args);
