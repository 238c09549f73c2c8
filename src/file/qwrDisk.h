// qwrDisk: the low-level reader, the base of every reader object.
//
// The class is declared here once; its methods are defined in the folder of
// the subsystem that does the work. It has no virtual functions (the reader
// object derives from it and from its own interface), and its statics work
// on paths and descriptors without any reader data.
//
// Sections, by the file that declares them, with the files (under src/) that
// define their methods. A section's number is its name, not its place:
// file/qwrData20.h keeps each section's state under the same number. The
// sections past 6 stand in three parts included inside the class body.
//
//  file/qwrDisk.h (here)
//    1  File identification and static probes:
//         file/hdrquery.cpp, file/identify.cpp, reader/hdrfeatures.cpp, reader/open.cpp
//    2  Header parts: file/header.cpp
//    3  Header enumerations and their names: file/diskoff.cpp, file/hdrenum.cpp
//    4  Version gate, file validity, per-file services: file/v1header.cpp, file/validity.cpp, reader/legacy.cpp
//    5  File offsets and the birth time: file/diskoff.cpp, file/hdrenum.cpp
//    6  Virtual files, RTD and joined files: file/kxwfile.cpp, file/vrtlfile.cpp, reader/vrtlforward.cpp
//
//  file/qwrDisk_file.inc: the file machinery
//   10  Scan buffers and field readers:
//         decode/varinfo.cpp, file/blklayout.cpp, file/fieldread.cpp, file/scanbuf.cpp, vcmem/vc_build.cpp
//   11  Var storage, header queries, per-file services:
//         file/dynatag.cpp, file/hdrquery.cpp, file/identify.cpp, file/qwrVar.cpp, file/services.cpp,
//         file/tmpfiles.cpp, file/vccount.cpp, reader/hdrfeatures.cpp, reader/objquery.cpp, reader/vrtlgrow.cpp
//   13  Max-start value-change chain log, relay points, dump-off ranges: file/chainlog.cpp
//   12  The open sequence, header refresh, the lock protocol:
//         decode/event_callstack.cpp, decode/event_offsets.cpp, decode/vc_prop.cpp, decode/vc_trans.cpp,
//         file/cleanup.cpp, file/frdtlm.cpp, file/gatelists.cpp, file/gatelookup.cpp, file/hdrdump.cpp,
//         file/hdrsync.cpp, file/olist.cpp, file/open.cpp, file/openhooks.cpp, file/propstat.cpp, file/qlist.cpp,
//         file/qzetable.cpp, file/streamdelta.cpp, file/synclock.cpp, file/tmpfiles.cpp, file/v1header.cpp,
//         file/vcqwax.cpp, file/xlist.cpp, tree/tlist.cpp, tree/treehooks.cpp, vcmem/vc_unload.cpp
//   27  Side tables:
//         file/dynatag.cpp, file/frdtlm.cpp, file/hdrquery.cpp, file/olist.cpp, file/propstat.cpp, file/qlist.cpp,
//         file/sidestream.cpp, file/streamdelta.cpp, reader/sidetables.cpp
//   31  The 1.x reader: header, block maps, trees, var records:
//         decode/v1exe.cpp, decode/v1forms.cpp, decode/v1pattern.cpp, decode/v1vc.cpp, file/v1blkmap.cpp,
//         file/v1header.cpp, file/v1sweep.cpp, file/v1sync.cpp, file/v1var.cpp, reader/legacy.cpp,
//         tree/textout.cpp, tree/v1tree.cpp, tree/v1treeblk.cpp
//
//  file/qwrDisk_tree.inc: the hierarchy
//   15  Var extra information, data-type map, data-type stream: tree/dtmap.cpp, tree/dtstream.cpp, tree/extrainf.cpp
//   28  Composite var records, classes and composite data types: tree/dtcomposite.cpp, tree/varcomposite.cpp
//   25  Field types: tree/ftexpand.cpp, tree/ftmap.cpp, tree/ftstream.cpp, tree/mdf.cpp, tree/prescope.cpp
//   14  Hierarchy reader: tree walk, tree list, scope and var streams:
//         reader/legacy.cpp, tree/chainv.cpp, tree/eventtree.cpp, tree/partial.cpp, tree/prescope.cpp,
//         tree/scopeblk.cpp, tree/tlist.cpp, tree/treehooks.cpp, tree/treewalk.cpp, tree/varblk.cpp
//   19  What the reader object's tree calls need of the hierarchy:
//         file/gatelists.cpp, file/gatelookup.cpp, file/qzetable.cpp, load/qze.cpp, reader/hdrfeatures.cpp,
//         reader/treehooks.cpp
//
//  file/qwrDisk_values.inc: value changes
//   16  Value-change build buffers, linking, whole-file reader:
//         decode/vc_wholefile.cpp, vcmem/vc_build.cpp, vcmem/vc_link.cpp, writers/vcdump_access.cpp
//   17  Session lists, redundant block list, string values:
//         decode/rlist.cpp, decode/slist.cpp, decode/strvalues.cpp, decode/vclists.cpp
//   18  Value-change decoding: frame, logic patterns, clock repeats, logical offsets:
//         decode/logoff.cpp, decode/vc_clkrep.cpp, decode/vc_frame.cpp, decode/vc_lod.cpp, decode/vc_logic.cpp
//   20  Value-change decoding: vectors, buses, reals, strings, special flags, clean-up:
//         decode/vc_cleanup.cpp, decode/vc_cmpbus.cpp, decode/vc_real.cpp, decode/vc_special.cpp,
//         decode/vc_string.cpp, decode/vc_vector.cpp
//   29  Property values, begin/end time blocks, recordings:
//         decode/vc_mda.cpp, decode/vc_method.cpp, decode/vc_prop.cpp
//   21  Signal list, whole-file loading, view window, session ranges: load/diskload.cpp, load/wholefile.cpp
//   22  Navigation database, load on demand, chain extensions: none: operations of the reader object
//   24  Event data, offsets, counts, unfinished events, call stacks:
//         decode/event_access.cpp, decode/event_callstack.cpp, decode/event_offsets.cpp, decode/event_record.cpp,
//         decode/event_unfinished.cpp
//   30  Transactions, coverage, lists and class instances:
//         decode/vc_cleanup.cpp, decode/vc_cover.cpp, decode/vc_deltacycle.cpp, decode/vc_event.cpp,
//         decode/vc_trans.cpp, decode/vc_trans_place.cpp
//   26  Reader-made value changes: vcmem/dynamic_prop.cpp, vcmem/dynamic_vc.cpp
//
// Paths are NUL-terminated file names. A container (IJoinedFile) given to a
// static means the path names a file inside it; the compressed-file and
// virtual-file tests are then skipped. Texts returned by the probes and
// printers live in buffers of the library that the next call of the same
// routine replaces.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <vector>

#include "qwaxHeader.h"
#include "qwaxHdrEnums.h"
#include "qwaxTypes.h"
#include "file/v1callbacks.h"
#include "qwrLegacyVC.h"
#include "sys/vrtlfileinfo.h"

class IJoinedFile;
struct KXWFileHandle;        // file/containers.h
struct kxwFileInfo;
struct qwrRTDStruct;
struct qwaxJoinedFileInfo;
struct qwrData;    // the 1.x reader data (file/qwrData.h)
struct qwrHeaderSec;
struct qwri2KHdr;
struct qwri2KSlot;
struct qwrVarRec;
struct qwriTreeRec;
struct qwrData20;  // the 2.x reader data (file/qwrData20.h)
struct qwrSweepStatElem;  // file/qwrData.h
struct qwrFileIdent;  // what a file is by its first bytes (file/identify.h)


// The client's callback for a file found overwritten; it gets the path.
typedef void (*qwrOverwrittenCBFunc)(char* path);

// Option record of the version gate: a flag byte.
struct qwrVersionMsgArg {
    unsigned char flags;
};
constexpr unsigned char QWR_VERSION_MSG_KXW = 1;        // the file is a KXW file
constexpr unsigned char QWR_VERSION_MSG_VRTL = 2;       // the file is a virtual file
constexpr unsigned char QWR_VERSION_MSG_REPORTED = 4;   // the message has been given (set by the gate)

// This reader: version 5.7, sub-version 69; it reads versions up to 57.
constexpr unsigned QWR_READER_MAJOR = 5;
constexpr unsigned QWR_READER_MINOR = 7;
constexpr unsigned QWR_READER_SUB_VERSION = 69;
constexpr unsigned QWR_READER_VERSION = QWR_READER_MAJOR * 10 + QWR_READER_MINOR;
// The version number a 1.x file reports.
constexpr unsigned QWR_VERSION_1X = 17;

// Section 10: scan buffers and field readers (file/scanbuf.h, sys/workbuf.h,
// vcmem/vc_mem.h).
struct qwrScanBuf;
struct qwaxBlkLayout;
struct qwrBufferRec;
struct qwrVCMemHdr;
enum qwrXXXBlkLayout : int;

// Section 14: hierarchy reader (tree/treedata.h, include/qwaxTreeCB.h).
enum qwaxTreeCBType : int;
typedef char (*qwaxTreeCBFunc)(qwaxTreeCBType type, void* client_data, void* record);
struct qwaxTreeCBDataVar;
struct qwaxStreamlinedVarIdcodeList;
struct qwrTree;
struct qwrStreamElem;
struct qwrDTEntryView;
class qwrCursor;

// Section 17: session lists, redundant block list, string values
// (include/qwrSession.h, decode/vclists.h).
struct qwrSession;
struct qwrRedundantBlk;
struct qwrStrElem;
struct qwrVar;

class qwrDisk {
public:
    qwrDisk() = default;
    qwrDisk(const qwrDisk&) = delete;
    qwrDisk& operator=(const qwrDisk&) = delete;

    // ---- state ------------------------------------------------------------
    uint32_t magic = 0;                        // host order
    uint32_t byteOrder = 0;                    // the byte-order word as read
    qwrData* data = nullptr;                   // 1.x reader data
    qwrData20* data20 = nullptr;               // 2.x reader data
    qwrOverwrittenCBFunc overwrittenCB = nullptr;
    int sharedMode = 0;                        // 1: shares the tables of a master reader object
    IJoinedFile* container = nullptr;          // the container the file lives in, or null
    IJoinedFile* mergedContainer = nullptr;    // container of the merged split value-change files

    // ---- 1  File identification and static probes ------------------------
    // True for a file the reader opens directly: a 2.x file (either magic)
    // or a 1.x file, whose host-order magic goes to *magic; also for a
    // virtual-file descriptor or KXW index (outside a container), whose kind
    // goes to *magic. Magics and kinds are stored as their 32-bit patterns. A KXW value-change file, a compressed file (with its
    // warning), a file of an unknown byte order, magic or damaged fixed part
    // answer false. magic may be null.
    static bool IsQWAX(const char* path, int* magic, IJoinedFile* container);
    // The file is a KXW value-change file (false whenever EN_FREE_ACCESS_KXW_VC
    // is set); *magic (when given) gets the fixed part's magic.
    static bool IsKXWVC(const char* path, int* magic, IJoinedFile* container);
    // The extend-close part marks a streamlined header.
    static bool IsStreamlineHeader(const char* path);
    // The three tests above on a descriptor of the file the caller holds,
    // identified by qwrIdentifyFd (IsQWAXOnFd takes no virtual file for a
    // waveform file: the caller has told them apart).
    static bool IsQWAXOnFd(int fd, const qwrFileIdent& id, int* magic);
    static bool IsKXWVCOnFd(int fd, const qwrFileIdent& id, int* magic);
    static bool IsStreamlineHeaderOnFd(int fd, const qwrFileIdent& id);
    // The file is too large for a 32-bit status call (2 GiB or more).
    static bool Exceed2G(const char* path);
    // Flush-part bytes of the file (of the first member that is not itself a
    // virtual file, for a virtual file); 0 when unknown.
    static unsigned char GetDumperType(const char* path, IJoinedFile* container);
    static unsigned char GetSimulatorType(const char* path, IJoinedFile* container);
    // The version number; 17 for a 1.x file, 0 when unknown.
    static unsigned GetQwaxVersion(const char* path, IJoinedFile* container);
    // Dumper type 1 or 3 (for a virtual file: of any member).
    static bool IsQwaxCheckerResult(const char* path, IJoinedFile* container);
    // A 2.x file, not a virtual file, of dumper type 7.
    static bool IsADBFile(const char* path);
    // The extend-close flag (fixed byte 56) of the open file, 0 when n is 0;
    // leaves the position after the byte read.
    static unsigned char HasExtendCloseHdr(int fd);
    // *flag := 1 when the file (any member of a virtual file) stores module
    // definitions once: 0, or -1 on an error.
    static int GetModuleBaseFileFlag(const char* path, char* flag, IJoinedFile* container);
    // The path is a 2.x file written by the same simulation process as this
    // reader's open file.
    bool IsFromSameSimulationProc(const char* path);
    // A non-empty file whose name ends in ".qwax.gz" or ".qwax.bz2". A
    // missing path, a directory or an empty file is no compressed file and
    // gets its message.
    static bool IsCompressedQwax(const char* path);
    // "gzip" or "bzip2" by the name's suffix, or null.
    static const char* GetDecompressorName(const char* path);
    // The last strlen(text) characters of str when str is longer, else null.
    static const char* GetCompressFileNameSurfix(const char* str, const char* text);
    // Whole-file decompression is not available: the message and -1.
    static int decompressQwaxHdr20(const char* path);

    // ---- 2  Header parts ---------------------------------------------------
    // Sizes and offsets of the header region by the header block count n.
    static unsigned GetFixedHdrSize(unsigned n);
    static unsigned GetCloseHdrSize(unsigned n);
    static unsigned GetFlushHdrSize(unsigned n);
    static unsigned GetCloseHdrOff(unsigned n);
    static unsigned GetFlushHdrOff(unsigned n);
    static unsigned GetSupportInfoOff(unsigned n);
    static unsigned GetLoopMarkerOff(unsigned n);
    static unsigned GetDumperEnvVarValOff(unsigned n);
    static unsigned GetExtendCloseHdrOff(unsigned n);
    static unsigned GetExtendCloseHdrSize(unsigned n);
    // n of the open file (fixed byte 60), or -1 when it cannot be read; the
    // position is left alone.
    static int IsEnlargedFileHdr(int fd);

    // The part readers: each reads its part into the zeroed slot and converts
    // it by the byte-order word. 0, or -1 (slot zeroed) when the part cannot
    // be read whole or n is above 4. The fixed reader puts the position back
    // when it was positive, the others whenever they moved it. A null slot
    // does nothing (0).
    static qwaxRC ReadFixedHdr(int fd, uint32_t order, qwaxFixedHdr* slot);
    static qwaxRC ReadCloseHdr(int fd, uint32_t order, qwaxCloseHdr* slot, unsigned n);
    static qwaxRC ReadFlushHdr(int fd, uint32_t order, qwaxFlushHdr* slot, unsigned n);
    // Does nothing, not even clearing the slot, when the flag (fixed byte 56)
    // is 0: a caller that needs the part zeroes its slot first.
    static qwaxRC ReadExtendCloseHdr(int fd, uint32_t order, qwaxExtendCloseHdr* slot, unsigned n,
                                     unsigned char flag);
    // All four parts in turn (the extend-close slot is zeroed first): 0 or -1.
    static qwaxRC ReadHdrParts(int fd, uint32_t order, qwaxFixedHdr* fixed, qwaxCloseHdr* close,
                               qwaxFlushHdr* flush, qwaxExtendCloseHdr* extendClose);
    // The support information at GetSupportInfoOff(n), its 16-bit field
    // converted and its dumper version text ended within its room; the
    // position is left alone. 0 or -1.
    static qwaxRC ReadSupportInfoArea(int fd, uint32_t order, unsigned n, qwaxSupInfo* out);
    // The conversions, file order to host order and back (each is its own
    // inverse); nothing for the host word 0x01020304.
    static void SwapFixedHdr(uint32_t order, qwaxFixedHdr* slot);
    static void SwapCloseHdr(uint32_t order, qwaxCloseHdr* slot, unsigned n);
    static void SwapFlushHdr(uint32_t order, qwaxFlushHdr* slot, unsigned n);
    static void SwapExtendCloseHdr(uint32_t order, qwaxExtendCloseHdr* slot);

    // ---- 3  Header enumerations and their names ---------------------------
    static const char* FileTypeToStr(int v);
    static const char* EndianToStr(int v);
    static const char* OEMIdToStr(int v);
    static const char* FileStatusToStr(int v);
    static const char* SimTypeToStr(int v);
    static const char* DumperTypeToStr(int v);
    static const char* PowerTypeToStr(int v);
    static const char* UFETagToStr(int v);
    static const char* QSMTagToStr(int v);
    static const char* DesignTagToStr(int v);
    static const char* IndptVarToStr(int v);
    static const char* FileXTagTypeToStr(unsigned v);
    static bool IsItComputedFileType(int fileType);
    // "(%d %d) or (%lld)": the two words and the offset's value, when the
    // path is a file the reader opens; else "unknown endian(0)!".
    static const char* QwaxOffToStr(const char* path, const qwaxOff& off, IJoinedFile* container);
    static const char* QwaxLogUOffToStr(int endianType, const qwaxLogUOff& off);
    // "birth time         : (%u %u)\n" on standard error.
    static void __PrintBirthTime(int endianType, uint32_t word0, uint32_t word1);
    qwaxXTagType GetXTagType();
    const char* GetTimeUnit();
    bool IsDeltaCycleMode();
    bool qwrHasSpecialDumping(qwaxDumpType type);

    // ---- 4  Version gate, file validity, per-file services ----------------
    static bool IsVersionValid(unsigned version, unsigned subVersion, qwrVersionMsgArg* arg);
    static unsigned ConvertVersionToInteger(unsigned major, unsigned minor);
    static void ShowQwaxFeatureMessages(unsigned version);
    // The file on disk is still the one opened (the first failed check
    // reports once, calls the overwritten callback and marks the data).
    // With a descriptor (fd >= 0) the file looked at is the one open on it
    // (a descriptor of the path taken by the caller) instead of the path.
    bool IsFileValid_Disk(int fd = -1);
    bool IsFileValid_Data20(int fd = -1);
    bool IsFileValid_Data();
    bool CheckFileValidFlag();
    void SetFileOverwrittenWarningFlag(bool off);
    bool IsFileSizeChanged();
    int GetAbstractCounterStr(char** out);
    void SetIsVrtlOperation(bool on);
    bool GetIsVrtlOperation();
    unsigned GetReasonCodeDescriptionCount();
    // The magic (converted by this file's byte-order word) and the birth time
    // (as calendar seconds) of the file at the path now: true when both could
    // be read, else false with both 0.
    bool PeekMagicNumBirthTime(const char* path, uint32_t* magic, int64_t* birthTime);
    bool PeekMagicNumBirthTimeByFd(int fd, uint32_t* magic, int64_t* birthTime);
    // Appends to the per-file debug text file, when there is one.
    void qwrDBGPrintf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    qwrData20* GetData20() const { return data20; }

    // ---- 5  File offsets and the birth time -------------------------------
    // The birth time as calendar seconds (see qwaxBirthTimeToTimeT).
    static int64_t CvtQwaxBirthTimeToTimeT(const qwaxBirthTime& birth, unsigned pointerLength, int endianType,
                                          unsigned version);
    // A header offset (host order, machine endian type) as decimal text.
    const char* QwaxOffToStr(const qwaxOff& off);
    // Seeks the descriptor to a header offset: 0, or -1 with a warning.
    qwaxRC LseekToQwaxOff(int fd, const qwaxOff& off);
    // c = a - b on the word that the file's machine endian type makes active.
    void QwaxOffAMinusBIsC(const qwaxOff& a, const qwaxOff& b, qwaxOff& c);

    // ---- 6  Virtual files, RTD and joined files ---------------------------
    // A virtual-file descriptor (kind QWAX_KIND_VRTL), a joined file (the
    // same kind) or a KXW index (QWAX_MAGIC_KXW); a compressed descriptor is
    // refused with a warning.
    static bool IsVrtlFile(const char* path);
    static bool IsVrtlFile(const char* path, int* kind);
    // A non-empty file named "*.vf.gz" or "*.vf.bz2".
    static bool IsCompressedVrtlFile(const char* path);
    // The source count and paths of a virtual-file descriptor: 0 or -1.
    static int ParseVrtlFile(const char* path, qwaxVrtlFileInfo& info);
    // The KXW index of a directory ("index.kxw" in it) or the path itself,
    // when that is a non-empty file below 2 GiB; else null.
    static const char* KXWFindFile(const char* path);
    // The file's first four bytes (host order) equal the magic.
    static bool KXWCheckFileMagicNum(const char* path, uint32_t magic);
    static bool IsRTDFile(const char* path);
    // The waveform file an RTD file stands for (freed by the caller with
    // sysFree), or null.
    static char* GetRepresentQWAXFromRTDFile(const char* path);
    static int OpenJoinedFile(const char* path, IJoinedFile** out);
    static bool IsJoinedFile(const char* path);
    // The related path resolved against the directory of fileName when that
    // names an existing file, else the related path; null when either is
    // null or fileName does not exist.
    static const char* ParseRelatedPathWithFullFileName(const char* fileName, const char* related);

    // Descriptors in full (file/vrtlfile.cpp): the internal parse (KXW
    // indexes, child descriptors, prescopes, joined listings), the listing of
    // a joined file, the writer, the printer and the non-checker sources.
    static int ParseVrtlFile(const char* path, qwrVrtlFileInfo& info);
    static int ParseVrtlFile_impl(const char* path, qwrVrtlFileInfo& info, bool joined);
    static int ParseChildVrtlFile(qwrVrtlFileInfo& info);
    static int ParseChildVrtlFile_impl(const char* path, qwrVrtlFileInfo& info, bool joined);
    static int ParseJoinedFile(const char* path, qwaxJoinedFileInfo& info);
    static int SaveVrtlFile(const char* path, qwrVrtlFileInfo& info);
    static int PrintVrtlFileInfo(qwrVrtlFileInfo& info);
    static int VrtlGetNonCheckerResultFileList(const char* path, unsigned& count, char**& list);
    // "gzip" for "*.vf.gz", "bzip2" for "*.vf.bz2", else null.
    static const char* GetVrtlDecompressorName(const char* name);

    // KXW and RTD containers (file/kxwfile.cpp; records in file/containers.h).
    static int KXWOpenFileAndInitHdl(const char* path, KXWFileHandle*& handle, uint32_t magic);
    static int OpenKXWFileAndInitHdl(const char* path, KXWFileHandle*& handle);
    static int OpenRTDFileAndInitHdl(const char* path, KXWFileHandle*& handle);
    static int DcmpRTDFile(KXWFileHandle* handle);
    static int ReadLineFromKXWFileHandle(KXWFileHandle* handle, char* line, int size);
    static int ReadLineFromBuf(const char* text, char* line, int size, const char** next);
    static int DestoryKXWFileHandle(KXWFileHandle* handle);
    static int ParseKXWFileImpl(const char* path, kxwFileInfo& info, int* version);
    static const char* FileFindingMechanism(const char* name, const char* pwd, const char* dir, bool joined);
    static bool IsKXWFile(const char* path);
    static int ParseRTDVersion(const char* line, qwrRTDStruct& rtd);
    static int ParseRTDGlobalInfo(const char* line, qwrRTDStruct& rtd);
    static int OpenAndParseRTDFile(const char* path, qwrRTDStruct*& rtd);
    static int CloseAndFreeRTDStruct(qwrRTDStruct* rtd);
    static int FileBasicCheck(const char* path, int verbose);

    // ---- sections 10 and up, by subsystem ----------------------------------
#include "file/qwrDisk_file.inc"
#include "file/qwrDisk_tree.inc"
#include "file/qwrDisk_values.inc"
};
