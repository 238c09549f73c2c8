// qwrDisk: the low-level reader, the base of every reader object.
//
// The class is declared here once; its methods are defined in the folder of
// the subsystem that does the work. It has no virtual functions (the reader
// object derives from it and from its own interface), and its statics work
// on paths and descriptors without any reader data.
//
// Sections, in the order they stand in the class, with the files (under
// src/) that define their methods. A section's number is its name, not its
// place: file/qwrData20.h keeps each section's state under the same number.
//
//    1  File identification and static probes ........ file/identify.cpp, reader/open.cpp,
//                                                       reader/hdrfeatures.cpp
//    2  Header parts: layout, readers, conversions .... file/header.cpp
//    3  Header enumerations and their names ........... file/hdrenum.cpp
//    4  Version gate, file validity ................... file/validity.cpp
//    5  File offsets and the birth time ............... file/diskoff.cpp
//    6  Virtual files, RTD and joined files ........... file/vrtlfile.cpp, file/kxwfile.cpp
//   10  Scan buffers and field readers ................ file/scanbuf.cpp, file/blklayout.cpp, file/fieldread.cpp,
//                                                       vcmem/vc_build.cpp, decode/varinfo.cpp
//   11  Var storage, header queries, per-file services  file/hdrquery.cpp, file/services.cpp, file/vccount.cpp,
//                                                       file/tmpfiles.cpp, file/identify.cpp, file/qwrVar.cpp
//   15  Var extra information, data-type map and stream tree/extrainf.cpp, tree/dtmap.cpp, tree/dtstream.cpp
//   23  Composite var records, classes, packed types .. tree/varcomposite.cpp, tree/dtcomposite.cpp
//   13  Max-start chain log, relay points, dump-offs .. file/chainlog.cpp
//   14  Hierarchy reader: tree walk, tree list, scope
//       and var streams, event tree ................... tree/treewalk.cpp, tree/varblk.cpp, tree/tlist.cpp,
//                                                       tree/scopeblk.cpp, tree/prescope.cpp, tree/treehooks.cpp,
//                                                       tree/eventtree.cpp
//   16  Value-change build buffers, linking, whole-file
//       reader ........................................ vcmem/vc_build.cpp, decode/vc_wholefile.cpp, vcmem/vc_link.cpp
//   12  Open sequence, header refresh, lock protocol .. file/openhooks.cpp, file/synclock.cpp, file/cleanup.cpp,
//                                                       file/vcqwax.cpp, file/open.cpp, file/hdrsync.cpp,
//                                                       file/hdrdump.cpp, file/tmpfiles.cpp, tree/treehooks.cpp,
//                                                       vcmem/vc_unload.cpp
//   27  Side tables: block streams, x-list, property
//       statistics, dynamic tags, object and chain-V
//       lists, queues, FRD and TLM lists, stream delta
//       times, reason codes ........................... file/sidestream.cpp, file/xlist.cpp, file/propstat.cpp,
//                                                       file/dynatag.cpp, file/olist.cpp, tree/chainv.cpp,
//                                                       file/qlist.cpp, file/frdtlm.cpp, file/streamdelta.cpp
//   17  Session lists, redundant block list, string
//       values ........................................ decode/strvalues.cpp, decode/slist.cpp, decode/rlist.cpp,
//                                                       decode/vclists.cpp
//   19  What the reader object's tree calls need ...... reader/treehooks.cpp, reader/treecalls.cpp
//   18  Value-change decoding: frame, logic patterns,
//       clock repeats, logical offsets ................ decode/vc_lod.cpp, decode/vc_clkrep.cpp, decode/vc_frame.cpp,
//                                                       decode/logoff.cpp, decode/vc_logic.cpp
//   20  Value-change decoding: vectors, buses, reals,
//       strings, special flags, clean-up .............. decode/vc_vector.cpp, decode/vc_cleanup.cpp,
//                                                       decode/vc_special.cpp, decode/vc_string.cpp,
//                                                       decode/vc_real.cpp, decode/vc_cmpbus.cpp
//   21  Signal list, whole-file loading ............... load/diskload.cpp, load/wholefile.cpp
//   22  Navigation database, load on demand ........... none: operations of the reader object
//   24  Event data, offsets, counts, call stacks ...... decode/event_record.cpp, decode/event_access.cpp,
//                                                       decode/event_offsets.cpp, decode/event_unfinished.cpp,
//                                                       decode/event_callstack.cpp
//   25  Field types: map, member data, area and stream  tree/ftmap.cpp, tree/ftstream.cpp
//   26  Reader-made value changes and property values . vcmem/dynamic_vc.cpp, vcmem/dynamic_prop.cpp
//   29  The 1.x reader ............................... file/v1header.cpp, file/v1blkmap.cpp, file/v1var.cpp,
//                                                       tree/v1treeblk.cpp, tree/v1tree.cpp, tree/textout.cpp
//   28  Composite var records, classes, composite data
//       types ......................................... tree/varcomposite.cpp, tree/dtcomposite.cpp
//
// Paths are NUL-terminated file names. A container (IJoinedFile) given to a
// static means the path names a file inside it; the compressed-file and
// virtual-file tests are then skipped. Texts returned by the probes and
// printers live in buffers of the library that the next call of the same
// routine replaces.
#pragma once

#include <cstdarg>
#include <cstdint>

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

    // ==== Section 10: scan buffers and field readers ========================
    // file/scanbuf.cpp (buffers, configuration, decompression, block cache),
    // file/blklayout.cpp (layout arrays, layout lookup, sessions, the wait for
    // a lagging network file system, block test, profiling checkpoints),
    // file/fieldread.cpp (field readers). Types in file/scanbuf.h. Every call
    // needs the 2.x reader data (data20); without it the calls fail (-1, 0 or
    // false) without touching memory.

    // A buffer with the default head (nothing configured): 0; -1 for a null
    // out pointer; -3 with "Memory is exhausted, failed to allocate a scan
    // buf.\n" (*out null).
    qwaxRC AllocScanBuf(qwrScanBuf** out);
    // A buffer configured for the buffer type (0..7) by the file's block
    // configuration, with a block cache where the type asks for one. -1 for
    // type 8 or more, a null out pointer, no reader data or a configuration
    // of 34 or more ("Block configuration %u is unknown, the file is
    // damaged.\n"); -3 as above.
    qwaxRC AllocScanBuf(qwrScanBuf** out, unsigned char type);
    // Frees a buffer with its cache and nulls the pointer.
    static void FreeScanBuf(qwrScanBuf** sbuf);
    // Applies the configuration of another type to a buffer (checksum flag,
    // cache and position kept): 0; -1 for a null buffer, type 8 or more or a
    // configuration of 34 or more. Nothing for configuration 0.
    qwaxRC ChangeScanBufCfg(qwrScanBuf** sbuf, unsigned char type);
    // Type 3 in configuration 7 (the one cell that mixes header geometry
    // into a configured file).
    bool IsVariousBlkCfg(unsigned char type);
    // The header geometry of the reader data (blk_shift, blk_mask,
    // blks_per_4g) from the fixed header's block size; a size other than
    // 16 KiB..1 MiB (a power of two) gives "Not supported block size: %d!\n"
    // and "Will try 1024KB (default size)\n" and 1 MiB.
    void SetBlkGeometryByHdr();

    // Positioning. SetBlkIdxBlkOff sets the wanted block, offset and file: 0.
    qwaxRC SetBlkIdxBlkOff(qwrScanBuf* sbuf, uint32_t blkIdx, uint32_t blkOff, uint32_t vcQwaxIdx);
    // The wanted position from a logical offset by the buffer's geometry
    // (words by the machine endian type): 0, or -1 with "Machine endian tyep
    // error in SetBlkIdxBlkOffByLogUOff().\n".
    qwaxRC SetBlkIdxBlkOffByLogUOff(qwrScanBuf* sbuf, const qwaxLogUOff* logUOff, uint32_t vcQwaxIdx);
    // The wanted block, the cursor's offset in the data area and (when asked)
    // the file: 0; -1 for a null argument or a buffer that holds no block.
    qwaxRC GetCursorBlkIdxBlkOff(qwrScanBuf* sbuf, uint32_t* blkIdx, uint32_t* blkOff, uint32_t* vcQwaxIdx = nullptr);
    // False, with the cursor placed, when the buffer holds the wanted block of
    // the wanted file and the wanted offset lies inside its data.
    bool NeedDecompressBlk(qwrScanBuf* sbuf);
    // Forgets the held block and every cached one: 0 (also for null).
    qwaxRC InvalidateSbuf(qwrScanBuf* sbuf);
    // Makes the wanted block current with the cursor at the wanted offset:
    // 0; 104 past the last data-type block (the normal end of that stream,
    // no message); -1 (with its warning) for a damaged or unreadable block,
    // a missing layout or a file marked unusable; -3 when memory is
    // exhausted. Clears the buffer's sticky read failure on success.
    qwaxRC DecompressBlk(qwrScanBuf* sbuf);

    // Layouts. *out = the layout of the buffer's wanted block (null on
    // failure): 0, 104 (data-type end), -1 with the stream's messages.
    qwaxRC GetBlkLayoutByScanBuf(qwrScanBuf* sbuf, qwaxBlkLayout** out);
    // The 64-bit file offset and the stored length of a layout: 0; -1 for a
    // null argument, an offset beyond a file position, or an unknown machine
    // endian type ("Unknown endian(%d) in blk layout.\n").
    qwaxRC GetOffAndCmpLenByBlkLayout(const qwaxBlkLayout* layout, int64_t* off, uint32_t* cmpLen);
    uint32_t GetSessionIdxBySBuf(qwrScanBuf* sbuf);
    uint32_t GetSessionIdxByVCMem(const qwrVCMemHdr* mem);
    // The block index of the var's first loaded run; 0 without one.
    uint32_t GetMaxVCBlkIdx(struct qwrVar* var);
    // The session of the block that holds the var's latest loaded run and
    // the value-change file of that run; 0 (file 0) when the var has no run
    // or its file has no layouts.
    uint32_t GetMaxSessionIdx(struct qwrVar* var, uint32_t& fileIdx);
    // The var's container is the container of a packed var.
    bool IsItPackedVar(struct qwrVar* var);
    // Writes the var's navigation nodes as XML to "var_<idcode>.<n>.xml"
    // in the working folder (n counts the dumps of the process).
    void DumpVarInfo(int64_t idcode);
    // Append a layout read by the tree-list / session-list reader to its
    // array (grown when full) within the flush header's totals; see
    // file/blklayout.cpp for the reports. A null layout does nothing.
    void WhatTListBlkLayoutHasBeenRead(qwrXXXBlkLayout kind, const qwaxBlkLayout* layout);
    void WhatSListBlkLayoutHasBeenRead(qwrXXXBlkLayout kind, const qwaxBlkLayout* layout);
    void VCQWAX_WhatSListBlkLayoutHasBeenRead(uint32_t vcQwaxIdx, qwrXXXBlkLayout kind, const qwaxBlkLayout* layout);
    // Makes room for n layouts in the array of a kind (of split file
    // vcQwaxIdx for kinds 3 and 4 when it is not 0), keeping those read:
    // 0; -1 for a bad kind or index; -3 when memory is exhausted. Callers
    // check n against the bytes of the list they read it from.
    qwaxRC ReserveBlkLayouts(qwrXXXBlkLayout kind, uint32_t n, uint32_t vcQwaxIdx = 0);
    // Block records for n split value-change files (descriptor, layout
    // arrays, totals), replacing any held: 0, or -3.
    qwaxRC AllocVCQwaxBlkData(uint32_t n);
    // Frees every layout array and the split-file block data of the reader
    // data (nulls what it frees; may run twice).
    void CleanUpBlkLayouts();
    void ReadEventBlkLayoutGetReady();
    uint32_t GetTotalReadScopeBlkLayoutCount();
    uint32_t GetTotalReadVarBlkLayoutCount();
    uint32_t GetLogicMaxEventScopeLayoutIdx();
    uint32_t GetLogicMaxNormalVarLayoutIdx();
    uint32_t GetLogicMaxEventVarLayoutIdx();
    // Diagnostic test of one block of the data file (messages on standard
    // error): true when it reads and decompresses with the header's method.
    bool IsBlkOk(qwaxBlkLayout* layout);
    // Profiling checkpoint (only with QWR_ENV_MEASURE_PERFORMANCE).
    void PrintPerformanceData(const char* label, int start);
    // The descriptor blocks of a source kind come from: 0 the data file (split
    // file i for i >= 1), 1 ".event_tree", 2 ".field", 3 ".call_stack_data",
    // 4 ".event_vc_data"; -1 when it is not open or there is none.
    int GetFileDescriptorByTmpFileBlkType(int kind, uint32_t vcQwaxIdx);

    // Field readers. Each takes a value at the cursor in the file's byte
    // order, crossing into the next block of the stream as needed, through
    // one bounded mechanism (ReadBytesAcross). 0, or the failure of
    // DecompressBlk (-1, -3, 104), which is sticky: later reads of the
    // buffer fail at once with the same code until it is placed again
    // (DecompressBlk / NeedDecompressBlk). Outputs on failure: see each.
    // The n bytes at the cursor into dst; on failure the bytes not taken are 0.
    qwaxRC ReadBytesAcross(qwrScanBuf* sbuf, void* dst, size_t n);
    qwaxRC ReadOneByte(qwrScanBuf* sbuf, uint8_t* out);          // out left alone on failure
    qwaxRC ReadVCMaskFromSBuf(qwrScanBuf* sbuf, uint8_t* out);   // the same
    qwaxRC ReadShort(qwrScanBuf* sbuf, int16_t* out);            // 0 on failure (likewise below)
    qwaxRC ReadInt(qwrScanBuf* sbuf, int32_t* out);
    qwaxRC ReadFloat(qwrScanBuf* sbuf, float* out);
    qwaxRC ReadDouble(qwrScanBuf* sbuf, double* out);
    qwaxRC ReadQwaxOff(qwrScanBuf* sbuf, qwaxOff* out);          // 8-byte unit, host word order
    // An unsigned field of 1, 2, 4 or 8 bytes (qwrWidthOfCode turns a 2-bit
    // width code into its width), zero-extended; -1 with nothing read for any
    // other width. 0 on failure. The narrower outputs keep the low bits.
    qwaxRC ReadUnsigned(qwrScanBuf* sbuf, size_t width, uint64_t* out);
    qwaxRC ReadUnsigned(qwrScanBuf* sbuf, size_t width, uint32_t* out);
    qwaxRC ReadUnsigned(qwrScanBuf* sbuf, size_t width, uint16_t* out);
    qwaxRC ReadManyBytes(qwrScanBuf* sbuf, uint32_t n, void* out);
    // A NUL-terminated text with its NUL into the pool buffer, enlarged
    // (qwrBufferPool::EnlargeBuffer) as needed: -1 when it cannot grow
    // (sticky). First byte 0 on failure; -1 for a null record.
    qwaxRC ReadString(qwrScanBuf* sbuf, qwrBufferRec* rec);
    // The same into out[0..cap-1]: a text that does not fit is a failure
    // (-1, sticky) with out[0] 0; -1 for a null array or cap 0.
    qwaxRC ReadString(qwrScanBuf* sbuf, char* out, size_t cap);
    // Bus values (planes 1: four-state, two planes; else one plane) into
    // out[0..cap-1]; -1 with nothing read when the value needs more than cap
    // bytes (QwrBusValueBytes). First output byte 0 on failure.
    qwaxRC ReadABBus(qwrScanBuf* sbuf, uint32_t bits, void* out, int planes, size_t cap);
    qwaxRC ReadCDBus(qwrScanBuf* sbuf, uint32_t bits, void* out, int planes, size_t cap);
    qwaxRC ReadABBus2(qwrScanBuf* sbuf, uint32_t bits, void* out, int planes, size_t cap);
    qwaxRC ReadCDBus2(qwrScanBuf* sbuf, uint32_t bits, void* out, int planes, size_t cap);
    qwaxRC ReadABMem(qwrScanBuf* sbuf, uint32_t bits, void* out, int planes, size_t cap);
    // Output bytes of a bus value: form 0 ReadABBus/ReadCDBus, 1 the compact
    // ReadABBus2/ReadCDBus2, 2 ReadABMem.
    static size_t QwrBusValueBytes(uint32_t bits, int planes, int form);
    // Width-masked numbers: the mask picks 1, 2 or 4 bytes (else, for time
    // tags, two words high first); the last argument is not used. The whole
    // output is 0 on failure.
    qwaxRC ReadQwaxXtagByMask(qwrScanBuf* sbuf, qwaxXTag* out, uint32_t mask, uint32_t mask1, uint32_t mask2,
                              uint32_t mask4, uint32_t unused);
    qwaxRC ReadUint2XtagByMask(qwrScanBuf* sbuf, uint2* out, uint32_t mask, uint32_t mask1, uint32_t mask2,
                               uint32_t mask4, uint32_t unused);
    qwaxRC ReadIntByMask(qwrScanBuf* sbuf, int32_t* out, uint32_t mask, uint32_t mask1, uint32_t mask2,
                         uint32_t unused);
    qwaxRC ReadShortByMask(qwrScanBuf* sbuf, int16_t* out, uint32_t mask, uint32_t mask1, uint32_t unused);
    // The sequence number of a value change (width from the top two bits of
    // the VC mask): 0 with *out 0 when the file has none; -1 after the
    // reader-error report for a width the file cannot have (*out untouched).
    qwaxRC ReadSeqNumFromSBuf(qwrScanBuf* sbuf, uint8_t vcMask, uint32_t hasSeqNum, uint32_t* out);
    // ==== end of Section 10 ==================================================
    // ---- Section 11: var storage, header queries, per-file services -------
    //   var records and holders ......... file/hdrquery.cpp, file/qwrVar.cpp
    //   header queries and text blocks .. file/hdrquery.cpp
    //   companion files ................. file/tmpfiles.cpp
    //   value-change count table ........ file/vccount.cpp
    //   per-file services ............... file/services.cpp
    // Queries switch on the magic: a 2.x file answers from its reader data;
    // the 1.x answers come with the 1.x reader data (until then the neutral
    // value); any other magic warns "Magic num error in <name>().\n" and
    // answers 0 (null for pointers). Idcodes are 64-bit: negative ones, and
    // ones beyond the var storage, find nothing.

    // Var records and holders.
    struct qwrVarHolder* GetVarHolderPtrByVarIdcode(int64_t idcode);
    // The idcode's record, initialised from its holder when it does not yet
    // stand for the idcode; null for a negative idcode or no reader data.
    struct qwrVar* GetVarPtrByVarIdcode(int64_t idcode);
    // The record only when it already stands for the idcode.
    struct qwrVar* GetVarPtrByVarIdcode_Const(int64_t idcode) const;
    static int GetVarIdcodeByVarPtr(const struct qwrVar* var);  // -1 for null
    // Binds a record to an idcode, taking the holder's flags; always 0.
    qwaxRC InitVarPtr(struct qwrVar* var, int64_t idcode, struct qwrVarHolder* holder);
    bool IsDummyQWAXVarIdcode(int64_t idcode);

    // Getters.
    const char* GetQwaxName();
    unsigned GetVersion();
    uint8_t GetPrefixVersion();
    uint8_t GetSuffixVersion();
    uint32_t GetMagicNum();
    int64_t GetBirthTime();
    uint32_t GetMaxVarIdcode();
    uint32_t GetHdrMaxVarIdcode();
    bool Over2GIdcode();
    bool GetNoneDefaultSigDir();
    qwaxFileType GetFileType();
    qwaxFileType GetFileType_Const() const;
    uint8_t GetDesignType();
    qwaxIndptVar GetIndptVarType();
    uint8_t GetSweepCount();
    uint8_t GetSeqNumSize();
    qwaxSimType GetSimulatorType();
    qwaxDumperType GetDumperType();
    bool IsFileRecordVCCount();
    bool IsAMSUnifyFile();
    bool GetLoadSignalArrayFullRangeFlag();
    void SetLoadSignalArrayFullRangeFlag(bool flag);
    static qwaxRC GetMachineEndianType(int& type);

    // Writer feature levels (fixed checkpoint thresholds).
    bool TmpFileHasBirthTime();
    bool FileHasDumperVersion();
    bool FileHasDumperEnvVar();
    bool NavDBRecordXForABXXX();
    bool NavDBRecordXForVHDL();
    bool CorrectPackedDT();
    bool HasExtVCCount();

    // Gate-level list offsets (file offsets).
    uint64_t GetPIListStartOff();
    uint64_t GetNetworkStartOff();
    uint64_t GetVHDLNetworkStartOff();
    // Both files are finished or interactive and carry the same process-id
    // pair, not (0, 0).
    bool IsFromSameSimulationProc(const qwrDisk* other);
    bool HasDynaTag();
    bool UseNewKrdgateFormat();
    void SetUseNewPropVal();
    const struct qwrIVCContainer* GetQwaxVCContainer();
    uint8_t GetQwaxVCContainerType();

    // Peeks at the file on disk.
    uint32_t PeekMagicNum(const char* path);
    int64_t PeekBirthTime(const char* path);
    int64_t PeekBirthTime_Data20(const char* path);
    int64_t PeekBirthTimeByFd_Data20(int fd);

    // Text blocks: the caller's buffer holds length + 1 bytes.
    qwaxRC GetSimulationInfoLen(uint16_t& length);
    qwaxRC GetSimulationInfo(char* buffer);
    qwaxRC GetDumperInfoLen(uint16_t& length);
    qwaxRC GetDumperInfo(char* buffer);
    qwaxRC GetSupportInfo(qwaxSupInfo* out);
    const char* GetDumperVersion();
    // The dumper version text (128 bytes) of a 2.x file, or of the first
    // source of a virtual file that is not itself one: 0, or -1.
    static qwaxRC GetDumperVersion(const char* path, char* out, IJoinedFile* container);

    // Companion files of a file still being written.
    // 0 when open, 10 when it does not exist, -1 for a type without one or
    // another failure.
    qwaxRC OpenXXXTmpFile(int type, unsigned splitIdx);
    // Reopens the companion into *fd and checks its birth-time prefix: 0
    // with *fd just behind the prefix; -1 (and the file marked overwritten
    // for a prefix of another file, unless no_check_birth_time is set). The
    // lock file (type 0) has no prefix; an open descriptor of type 27 or 38
    // is committed and kept. splitIdx i >= 1: the companion of split
    // value-change file i ("%s.%02u.qwaxvc" + suffix; types 2, 3 and 4 only).
    qwaxRC FlushTemporalFile(int* fd, int type, unsigned splitIdx);
    // Retries the open of a companion or lock file that does not exist yet.
    void TryNFSMechanism(int* fd, const char* path, char* ok);
    // The file status byte of the file on disk into the flush slot: 0 or -1.
    qwaxRC ReadFileStatus();

    // The value-change count table.
    qwaxRC LoadVCCount();
    qwaxRC UnloadVCCount();
    qwaxRC GetVCCountFromFileHeader(int64_t idcode, uint64_t& count);
    qwaxRC GetVCCountListFromFileHeader(int64_t first, int64_t last, uint64_t* out);
    qwaxRC GetMaxVCCount(uint64_t& count);
    qwaxRC GetTotalBC1VCCount(uint64_t& count);
    qwaxRC GetTotalBCNVCCount(uint64_t& count);
    // One block of the packed table from the data file's position into the
    // buffer: 0 with *length set, or -1.
    qwaxRC DecompressOneVCCountBlk(char* buffer, uint32_t capacity, uint32_t* length);
    qwaxRC ReadVCCount8BToVccArr();
    qwaxRC ReadVCCount4BToVccArr();
    qwaxRC ReadVCCountArrInteractive();

    // Per-file services.
    void SetQwaxVCContainerByQwaxVersionAndEnvVar();
    qwaxRC CreateVarMapHash();
    struct qwrVarMap* CreateVarIdcodeMapAfterProbe(int idcode, struct qwrSplitVarRange range);
    struct qwrVarMap* CreateVarHdlMapAfterProbe(struct qwrVar* var, struct qwrSplitVarRange range);
    qwaxRC CreateRereadIdcodeMapHash();
    qwaxRC CreateEventOwnerHash();
    qwaxRC InsertEventOwnerHash(int idcode);
    bool IsElemInEventOwnerHash(int idcode);
    // Applies one relay-point entry (8 or 4 bytes) to a holder.
    qwaxRC ReadOneRelayPointEntry(struct qwrVarHolder* holder, class qwrCursor& cursor, uint8_t width);
    // The split value-change file holding a var's value changes.
    uint8_t VarPtrGetVCQWAXIdx(const struct qwrVar* var, const struct qwrVCMemHdr* run);
    uint16_t GetGlitchNum();
    static uint16_t GetGlitchNum(uint32_t magic, uint16_t stored, uint8_t glitchDefaultOff, uint32_t checkpoint);
    static const char* GetHasUPFString(uint32_t magic, qwaxPowerType power, uint32_t checkpoint);
    bool HasExtendIdcodeMask();
    bool IsSupportRead64bTmpFile();
    uint64_t Get64bTmpFileSizeFromFile(int fd);
    bool IsConvertVarName();
    void SetHasGlitch(char flag);
    void qwrSetLoadNavDBOnlyOnce(char flag);
    void SetEffectiveMdaAddrOnly(char flag);
    bool IsNavDBHasBeenLoadedOnce();
    void SetNavDBHasBeenLoadedOnce();
    void UnSetNavDBHasBeenLoadedOnce();
    qwaxRC GetThreadSequenceVarIdcode(int& idcode);
    void SetCompressTimeRange(const struct qwrCmpTimeRange* ranges, unsigned count);
    void GetCompressTimeRangeInfo(struct qwrCmpTimeRange*& ranges, unsigned& count, qwaxXTag& totalTime,
                                  unsigned& totalPixels) const;
    struct _vmalloc_s* qwrInitVm(int kind);  // kind: a qwaxVmType
    qwaxRC AddToVmArray(struct _vmalloc_s* region, unsigned char& index);
    static qwaxRC SwapDynaTagMapHdr(uint32_t order, void* header);
    void SetQwaxReaderObj(void* object);
    void qwrDBGFlush();
    static void trans_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void qwrSetIsQreadMode(char flag);
    static char qwrGetIsQreadMode();
    static void qwrSetIsQwaxdebugMode(char flag);
    static char qwrGetIsQwaxdebugMode();
    static char is_qread_mode;
    static char is_qwaxdebug_mode;

    // ==== Section 15: var extra information, data-type map, data-type stream ====
    //   var extra information by var type ... tree/extrainf.cpp (records: tree/extrainf.h)
    //   data-type map and attributes ........ tree/dtmap.cpp (records: tree/typetables.h)
    //   data-type stream .................... tree/dtstream.cpp
    // Counts and lengths read from a stream are checked against the bytes the
    // stream can still hold (BytesLeftInStream) before anything is allocated.

    // Reads the extra information that follows a var record in the var
    // stream, by the var's type, into the var's extra record (made once per
    // var, refilled by later readings) and, for most types, sets the callback
    // record's extra_inf. 0 (also for a type without extra information), -1
    // for damaged bytes or a failed read (the read's failure), -3 when memory
    // is exhausted.
    qwaxRC ReadVarExtraInf(struct qwrVar* var, struct qwaxTreeCBDataVar& rec, qwrScanBuf* buf);
    qwaxRC ReadVarExtraInf_Prop(struct qwrVar* var, struct qwaxTreeCBDataVar& rec, qwrScanBuf* buf);
    qwaxRC ReadVarExtraInf_MDA(struct qwrVar* var, struct qwaxTreeCBDataVar& rec, qwrScanBuf* buf);
    qwaxRC ReadVarExtraInf_Stream(struct qwrVar* var, struct qwaxTreeCBDataVar& rec, qwrScanBuf* buf);
    qwaxRC ReadVarExtraInf_Coverage(struct qwrVar* var, struct qwaxTreeCBDataVar& rec, qwrScanBuf* buf);
    qwaxRC ReadVarExtraInf_ObsoleteList(struct qwrVar* var, struct qwaxTreeCBDataVar& rec, qwrScanBuf* buf);
    qwaxRC ReadVarExtraInf_List(struct qwrVar* var, struct qwaxTreeCBDataVar& rec, qwrScanBuf* buf);
    qwaxRC ReadVarExtraInf_Expr(struct qwrVar* var, struct qwaxTreeCBDataVar& rec, qwrScanBuf* buf);
    qwaxRC ReadVarExtraInf_SVMethod(struct qwrVar* var, struct qwaxTreeCBDataVar& rec);
    qwaxRC ReadVarExtraInfo_SCSignalVar(struct qwrVar* var, struct qwaxTreeCBDataVar& rec, qwrScanBuf* buf);
    qwaxRC ReadVarExtraInfo_SCPlainVar(struct qwrVar* var, struct qwaxTreeCBDataVar& rec, qwrScanBuf* buf);
    qwaxRC ReadVarExtraInfo_PowerSignalVar(struct qwrVar* var, struct qwaxTreeCBDataVar& rec, qwrScanBuf* buf);
    qwaxRC ReadVarExtraInfo_InstanceVar(struct qwrVar* var, struct qwaxTreeCBDataVar& rec);
    // Event variables read their record from the buffer of the event-tree var
    // list they stand in.
    qwaxRC ReadVarExtraInfo_EventVar(struct qwrVar* var, struct qwaxTreeCBDataVar& rec, qwrScanBuf* buf);
    qwaxRC ReadEventStreamExtraInf(struct qwrVar* var, struct qwaxTreeCBDataVar& rec, qwrScanBuf* buf);
    qwaxRC ReadEventRelationExtraInf(struct qwrVar* var, struct qwaxTreeCBDataVar& rec, qwrScanBuf* buf);
    qwaxRC ReadEventIndexExtraInf(struct qwrVar* var, struct qwaxTreeCBDataVar& rec, qwrScanBuf* buf);
    // The field-type idcode that follows the rest for a var of data type 313,
    // into the first word of its extra information (a record of its own when
    // it has none; a record whose first word is no field-type slot keeps it).
    qwaxRC ReadVarExtraInfo_HasFieldIdVar(struct qwrVar* var, struct qwaxTreeCBDataVar& rec, qwrScanBuf* buf);
    // Var-type predicates on the type byte (its two high bits ignored): a
    // property type (54..62) or the mda type (48) in a file whose type
    // allows the extended var types.
    char IsItPropVar(uint8_t type);
    char IsItMDAVar(uint8_t type);
    // The address space of an mda var: the product of its dimensions'
    // lengths. Not an mda var: space 0, -23; an mda var without its extra
    // information (or a space beyond an int): -1. By idcode: a var the
    // storage does not hold gives space 0 and 22.
    qwaxRC GetMdaAddrSpaceByVarPtr(struct qwrVar* var, int& space);
    qwaxRC GetMdaAddrSpaceByVarIdcode(int idcode, int& space);
    // Upper bound of the decompressed bytes left in the buffer's stream from
    // the cursor on (the held block's rest and every later block of the
    // stream at full block size).
    uint64_t BytesLeftInStream(const qwrScanBuf* buf) const;

    // Data-type map. Lookups of a 2.x file only; any other magic prints
    // "Magic num error in <name>().\n" and gives the neutral answer.
    qwaxRC GetDataTypeMapReady();
    // The entry of dt_idcode: an existing one is returned as it is; a new one
    // gets info (vc_data_type & 0xF) << 8 | 0xFF and the size. Null when
    // memory is exhausted.
    struct qwrDataTypeMap* CreateDataTypeMapAfterProbe(int dt_idcode, int vc_data_type, uint32_t size);
    struct qwrDataTypeMap* GetDataTypeMapByDataTypeIdcode(int dt_idcode);
    int GetCLangDataTypeByDataTypeIdcode(int dt_idcode);
    // The value-change data type of a data-type idcode and a bytes-per-bit
    // code; 0 (QWAX_VC_DT_UNKNOWN) with its message when there is none.
    int FigureOutCLangDataType(int dt_idcode, int bytes_per_bit_code);
    char IsUserDefinedStdLogic(int dt_idcode);
    static char IsEnumStdLogic(uint32_t count, char** literals);

    // Attributes: the table is made on first use; adding a handle that is
    // there gives the element there.
    qwaxRC AddOneAttr(struct qwrAttrElem* entry, struct qwrAttrElem** out);
    qwaxRC PrepareAttrCreation();
    int ProbeAndCreateAttrInHT(struct qwrAttrElem* entry, struct qwrAttrElem** out);  // 107 found, 108 made, 109 failed
    qwaxRC CreateAttrAfterProbe(struct qwrAttrElem* entry, struct qwrAttrElem** out);
    qwaxRC FreeAttr(struct qwrAttrElem* elem);
    struct qwrAttrElem* qwrGetAttrByHdl(int handle);

    // The data-type stream from block blkIdx to its end, every record sent
    // to the tree callback; blkIdx then holds the data-type block count. 0;
    // -1 for a damaged stream (invalid tag, bad count or length, failed
    // block); -3 when memory is exhausted.
    qwaxRC ReadDataTypeDefByBlkIdx(unsigned& blkIdx);
    qwaxRC DataTypeBlk_ReadEnum(uint8_t tag);
    qwaxRC DataTypeBlk_ReadInt();
    qwaxRC DataTypeBlk_ReadFloating();
    qwaxRC DataTypeBlk_ReadPhyBegin();
    qwaxRC DataTypeBlk_ReadPhySecUnit();
    qwaxRC DataTypeBlk_ReadPhyEnd();
    qwaxRC DataTypeBlk_ReadIntHnL();
    qwaxRC DataTypeBlk_ReadEnum2();
    qwaxRC DataTypeBlk_ReadEnum3();
    qwaxRC DataTypeBlk_ReadAttr(uint8_t tag);
    qwaxRC DataTypeBlk_ReadEnumAttr(uint8_t tag);
    qwaxRC DataTypeBlk_ReadSVEnumAttr(uint8_t tag);
    qwaxRC DataTypeBlk_ReadAttr_Comm(uint8_t tag, struct qwaxTreeCBDataAttr& rec, struct qwrAttrElem** out);
    qwaxRC DataTypeBlk_ReadAttr_EnumSpecific(struct qwaxTreeCBDataEnumAttr& rec, struct qwrAttrElem* entry);
    // Hands a data-type record to the tree callback with the stored client
    // data when a callback is set; the callback's flag is not used: 0.
    qwaxRC SendDataTypeCB(int type, void* record);
    // ==== end of Section 15 ==================================================
    // ==== Section 28: composite var records, classes and composite data types ====
    //   composite, SV, method and object var records ... tree/varcomposite.cpp
    //   classes, packed and composite data types ...... tree/dtcomposite.cpp
    //   (records: tree/typetables.h, include/qwrObjectTypes.h)
    // Width codes of 2 bits select 1, 2 or 4 bytes; where a record refuses
    // code 3 it fails with its message and -1.

    // One composite record of the var stream by its tag (25, 26, 29 and
    // 192-215 but 195, 198, 204, 210, 211, 212, 213): 0, -1, -3.
    qwaxRC VarBlk_ReadComposite(uint8_t tag, qwrScanBuf* sbuf);
    // kind: 0 array, 1 partial array, 2 packed array.
    qwaxRC VarBlk_ReadArrayBegin(qwrScanBuf* sbuf, int kind);
    qwaxRC VarBlk_ReadArrayEnd();
    qwaxRC VarBlk_ReadRecordBegin(qwrScanBuf* sbuf, char partial);
    qwaxRC VarBlk_ReadStructBegin(qwrScanBuf* sbuf, char partial);
    qwaxRC VarBlk_ReadStructEnd();
    qwaxRC VarBlk_ReadBusBegin(qwrScanBuf* sbuf);
    qwaxRC VarBlk_ReadBusElement(qwrScanBuf* sbuf);
    qwaxRC VarBlk_ReadObjectBegin(qwrScanBuf* sbuf);
    qwaxRC VarBlk_ReadSVVar(uint8_t tag, qwrScanBuf* sbuf);
    qwaxRC VarBlk_ReadMethodVar(qwrScanBuf* sbuf);
    qwaxRC VarBlk_ReadMethodReturnVar(qwrScanBuf* sbuf);
    qwaxRC VarBlk_ReadMethodThisVar(qwrScanBuf* sbuf);
    qwaxRC VarBlk_ReadMethodArgumentVar(qwrScanBuf* sbuf);
    qwaxRC VarBlk_ReadMethodLocalVar(qwrScanBuf* sbuf);
    // The core var list of consecutive idcodes from `first`: fills the var
    // records that hold no value layout yet. 0, or the first failure.
    qwaxRC VarBlk_ReadSVExtraCoreVar(int first, qwrScanBuf* sbuf);
    // A var of a streamlined file whose idcodes are kept per bit: reported as
    // one record of kind 171 (enumeration types) or as a formed bus (163, a
    // var per bit, 164); with delay the per-bit records are queued. 0, -1.
    qwaxRC ExpandSecondIndexVar(qwaxTreeCBDataVar* record, qwaxStreamlinedVarIdcodeList* list, char delay);
    // The text at an index of the data file's string values (loaded on first
    // need): 0, or -1 with its message (no table, index beyond it).
    qwaxRC GetStringValueByIdx(uint32_t idx, const char** out);

    // Classes and packed types: tables made on first use.
    qwaxRC PrepareClassCreation();
    qwaxRC AddOneClass(struct qwrClassElem* entry, struct qwrClassElem** out);
    int ProbeAndCreateClassInHT(struct qwrClassElem* entry, struct qwrClassElem** out);  // 107, 108, 109
    qwaxRC CreateClassAfterProbe(struct qwrClassElem* entry, struct qwrClassElem** out);
    qwaxRC FreeClass(struct qwrClassElem* elem);
    struct qwrClassElem* qwrGetClassByIdcode(int dt_idcode);
    qwaxRC PreparePackedElemCreation();
    // -1 with the element there when dt_idcode has one already.
    qwaxRC AddOnePackedElem(uint16_t dt_idcode, struct qwrPackedElem** out);
    qwaxRC CreatePackedInHT(uint16_t dt_idcode, struct qwrPackedElem** out);
    // 0 with the element, -1 when absent (or no table).
    int GetPackedElemFormHT(uint16_t dt_idcode, struct qwrPackedElem** out);
    qwaxRC AllocatePackedStruct(uint32_t m, struct qwrPackedStructElem** out);
    qwaxRC FreePackedStruct(struct qwrPackedStructElem** elem);
    qwaxRC AllocatePackedArray(uint32_t k, struct qwrPackedArrayElem** out);
    qwaxRC FreePackedArray(struct qwrPackedArrayElem** elem);
    // Kind 10 (struct) or 12 (union): callbacks 54 or 56; any kind: 55.
    qwaxRC ExeStructCBFunction(uint8_t kind, struct qwrPackedElem* elem);
    qwaxRC ExeArrayCBFunction(uint8_t kind, struct qwrPackedElem* elem);

    // The data-type records of classes, packed and composite types (tags
    // 9-13, 15-21), dispatched by tag.
    qwaxRC DataTypeBlk_ReadComposite(uint8_t tag);
    qwaxRC DataTypeBlk_ReadClass();
    qwaxRC DataTypeBlk_ReadPackedStruct(uint8_t tag);
    qwaxRC DataTypeBlk_ReadPackedArray(uint8_t tag);
    qwaxRC DataTypeBlk_ReadStruct();
    qwaxRC DataTypeBlk_ReadArray();
    qwaxRC DataTypeBlk_ReadClass2(uint8_t tag);
    qwaxRC DataTypeBlk_ReadPartialClass2();
    qwaxRC DataTypeBlk_ReadQueue();
    qwaxRC DataTypeBlk_ReadAssocArray();
    qwaxRC DataTypeBlk_ReadDynamicArray();
    // ==== end of Section 28 ==================================================
    // ==== Section 25: field types =============================================
    //   field-type map, member data, base types .. tree/ftmap.cpp (records: tree/fieldtypes.h)
    //   field-type area and record stream ........ tree/ftstream.cpp
    // Results are qwaxRC unless stated. Counts read from the stream are
    // checked against the bytes it can still hold before anything is
    // allocated; sizes and counts are computed in 64 bits.

    // The field-type stream from block blkIdx to the last block; blkIdx then
    // holds the block total (also after a failure). Every record is reported
    // to the stored tree callback (when set) and entered into the map and the
    // member data. 0; -1 for a damaged stream; -3 when memory is exhausted.
    qwaxRC ReadFieldTypeDef(unsigned& blkIdx);
    qwaxRC ReadFieldTypeDef();
    // Makes the block layouts of the field-type area current.
    qwaxRC ReadFieldTypeLayout();
    qwaxRC CheckAndGetEnoughFieldTypeBlkLayoutArr();
    // The same read with the stored callback cleared (nothing reported),
    // from where the last silent read ended.
    qwaxRC ReadFieldTypeDefSilently();
    qwaxRC FieldTypeBlk_ReadField();
    qwaxRC FieldTypeBlk_ReadEnum();
    qwaxRC FieldTypeBlk_ReadSCEnum();
    qwaxRC FieldTypeBlk_ReadPackedArray();
    qwaxRC FieldTypeBlk_ReadArray();
    qwaxRC FieldTypeBlk_ReadStruct();
    qwaxRC FieldTypeBlk_ReadUnion();
    qwaxRC FieldTypeBlk_ReadScBase();
    qwaxRC FieldTypeBlk_ReadScFix();
    qwaxRC FieldTypeBlk_ReadFIFO();
    qwaxRC FieldTypeBlk_ReadTLMFIFO();
    qwaxRC FieldTypeBlk_ReadVector();
    qwaxRC FieldTypeBlk_ReadVhdlPhysical();
    qwaxRC FieldTypeBlk_ReadUnpackedArray(int tag);
    qwaxRC FieldTypeBlk_ReadUnpackedStruct(int tag);
    qwaxRC FieldTypeBlk_ReadVerilogUnion(int tag);

    // The tables (pools, hash tables, scan buffer), made once: 0 or -3.
    qwaxRC PrepareFieldCreation();
    struct qwrFieldTypeMap* CreateFieldTypeMap(int idcode);
    struct qwrFieldTypeMap* GetFieldTypeMapByIdcode(int idcode);
    struct qwrFieldMemberData* CreateFieldMemberData(int idcode);
    struct qwrFieldMemberData* GetFieldMemberDataByIdcode(int idcode);
    // Element size of a user type (-1 without entry); predefined types are
    // answered by qwrFieldPredefinedSize.
    int GetFieldElementSizeByIdcode(int idcode);
    // Stored size of one value for value-change decoding: the element size,
    // 0 for -4; -1 after the reader-error report otherwise.
    int GetFieldActuallySizeByIdcode(int idcode);
    // 1 for predefined types; QWR_FT_FLATTEN_UNKNOWN without member data.
    uint32_t GetFieldFlattenCountByIdcode(int idcode);
    int GetFieldBaseTypeByIdcode(int idcode);
    // The predefined type a field type rests on (its base chain followed;
    // a chain that breaks or leads back into itself gives -1), and that
    // type's value type (19 when there is none).
    int GetFieldTypeByIdcode(int idcode);
    int GetEnumTypeByIdcode(int idcode);
    qwaxRC IsBaseTypeString(int idcode, char& out);
    qwaxRC IsBasePackedArray(int idcode, char& out);
    // From a callback record as read (real idcodes), by its tag.
    int CalculateFieldElementSize(void* record, int tag);
    uint32_t CalculateFieldFlattenCount(void* record, int tag);
    // The virtual-file translation of an idcode reported to a client: 0.
    qwaxRC EncodeRealFTIdcodeToVrtlFTIdcode(int real, int& out);

    // Member expansion (tree/ftexpand.cpp). A field-typed var is reported as
    // the members of its type. An expansion never reports more leaves than
    // the var's flatten count (nor past the largest var idcode), refuses a
    // type that is already being expanded further out (a type leading back
    // to itself) and returns the first failure inside it.
    qwaxRC ExpandFieldVar(qwaxTreeCBDataVar& rec);
    qwaxRC GetFieldMemberByIdcode(qwaxTreeCBFunc cb, void* client_data, int idcode, int ft_idcode, char* name,
                                  unsigned& counter, uint8_t direction, int kind, char flag_a, char flag_b);
    qwaxRC FillFieldVarDataAndCallBack(char* name, int idcode, int ft_idcode, char has_range, int left, int right,
                                       qwaxTreeCBFunc cb, void* client_data, uint8_t direction, int kind,
                                       qwrScanBuf* buf, char flag_a, char flag_b);
    qwaxRC SetCoreSCVarInfo(struct qwrVar* var, struct qwrSCMemberRecord& rec);
    // Module-base definitions and composite signals (tree/mdf.cpp).
    char DoesExpandMDFCompositeSig();
    char IsMDFCompositeSig(int ft_idcode);
    qwaxRC FieldTypeBlk_ReadMDFScope();
    struct qwrFieldMDFScopeData* GetFieldMDFScopeByIdcode(int idcode);
    qwaxRC FindVarInfoInMDFVarArray(const struct qwrFieldMDFScopeData* defn, unsigned index, unsigned& position);
    qwaxRC ReadOneMDFVarData(int& idcode, qwrScanBuf* buf);
    qwaxRC CallBackMDFCompositeSig(int ft_idcode, uint8_t direction, int kind, int* member_idcodes, char* name,
                                   int level, unsigned reserved, qwaxTreeCBFunc cb, void* client_data,
                                   qwrScanBuf* buf);
    qwaxRC VarBlk_ReadMDFVar(uint8_t tag, qwrScanBuf* buf);
    // Header facts (tree/prescope.cpp): the read-only synchronisation var
    // (0: none, a 1.x file, no extend-close part) and the var count of the
    // flush part (0 for a 1.x file).
    int GetRoSyncIdcode() const;
    unsigned GetVarCreationCount() const;
    // ==== end of Section 25 ==================================================
    // ==== Section 13: max-start value-change chain log, relay points, dump-off ranges ====
    // file/chainlog.cpp (the log, relay points, dump-off ranges),
    // file/chainblk.cpp (ChainBlockReader); layouts and types in
    // file/chainlog.h, per-file state in qwrData20::chain_log.

    // Bytes of one entry: 4 or 8 for the offset (flush byte 196), 1 more from
    // format 2.3 on (flag byte), 1 more with split value-change files.
    uint32_t GetOneVCChainEntrySize();
    // Reads the whole log into the holders when it is needed (never read;
    // for a file still being written, grown since the last read): 0, -1
    // (with its warnings; the holders already updated stay), -3. A file being
    // written whose ".chain" companion does not hold every entry yet gives 0
    // and reads nothing.
    qwaxRC ReadMaxStartVCChainLogUOff();
    bool NeedToReloadMaxStartVCChainLogUOff();
    // The companion at fd holds, behind its position, an entry for every
    // idcode; the position is kept.
    bool IsMaxStartVCChainLogUOffTempFilesReady(int fd);
    // Applies the entries at the descriptor's position (the log's start) to
    // the holders of idcodes 0 .. maximum, in the file's storage form (table
    // mode: the tabled form, read through its loaded table); entries of a
    // split file's log apply only to the vars whose index byte names
    // vcQwaxIdx. 0, -1 or -3.
    qwaxRC ReadMaxStartVCChainLogFromFile(int fd, uint32_t vcQwaxIdx, bool tableMode);
    // One entry of a finished file, read on demand into *holder from the log
    // of the data file (vcQwaxIdx 0) or of split file vcQwaxIdx: uncompressed
    // or tabled logs; 0, or -1 (also for an idcode beyond the header's
    // maximum, and a consistency report for a log that cannot be read so).
    qwaxRC ReadOneMaxStartVCChainLogUOff(int64_t idcode, struct qwrFullVarHolder* holder, uint32_t vcQwaxIdx);
    qwaxRC ReadOneMaxStartVCChainLogUOff_Uncompressed(int64_t idcode, struct qwrFullVarHolder* holder, uint32_t vcQwaxIdx);
    qwaxRC ReadOneMaxStartVCChainLogUOff_CompressedWithTable(int64_t idcode, struct qwrFullVarHolder* holder,
                                                             uint32_t vcQwaxIdx);
    // Decodes the entry at the cursor (which moves past it) into a holder:
    // by the holder width of the var storage; into an 8-byte holder
    // ((offset << 12) | flag bits | split index << 4; *changed, when given,
    // says whether the offset moved); into a 2-byte holder (bit 0x1000 for a
    // non-zero offset). With vcQwaxIdx non-zero an entry whose index byte
    // names another split file leaves the holder alone and gives false;
    // false also when the entry is not all there.
    bool ReadOneVCChainEntry(struct qwrVarHolder* holder, class qwrCursor& cur, bool* changed, uint32_t vcQwaxIdx);
    bool ReadOneVCChainEntry(struct qwrFullVarHolder* holder, class qwrCursor& cur, bool* changed, uint32_t vcQwaxIdx);
    bool ReadOneVCChainEntry(struct qwrVarHolder* holder, class qwrCursor& cur, uint32_t vcQwaxIdx);
    // Replaces the dump-off range array by a zeroed one of the header's
    // count (of every file, for an RTD member): 0 (also when a count beyond
    // the file is refused with its warning), -3.
    qwaxRC CheckAndGetEnoughDumpOffRangeArr();
    // The holders of the relay points of the load-from session (or the next
    // session that has some): 0 (nothing to do), -1, -3.
    qwaxRC ReadRelayPointLogUOff();
    // A file being written whose only tree so far is its event tree.
    bool OnlyHaveEventTreeInteractiveMode();
    // ==== end of Section 13 ====================================================
    // ==== Section 14: hierarchy reader: tree walk, tree list, scope and var streams ====
    //   callback protocol and the walks ........ tree/treewalk.cpp
    //   scope-level and struct-level stacks .... tree/treewalk.cpp
    //   tree list and block layouts ............ tree/tlist.cpp
    //   scope block stream ..................... tree/scopeblk.cpp
    //   prescopes and var predicates ........... tree/prescope.cpp
    //   var block stream and var records ....... tree/varblk.cpp
    //   what the walk needs of parts not built . tree/treehooks.cpp
    // Results are qwaxRC: 0, -1 failure, -3 memory exhausted, or the code
    // named. A walk that meets damaged data stops with its failure and
    // returns it; records already sent stay sent.

    // The callback. A null argument leaves the stored value as it is.
    void SetTreeCBFunc(qwaxTreeCBFunc cb, void* client_data);
    void RegisterTreeCBFunc(qwaxTreeCBFunc cb, void* client_data);
    // The whole hierarchy: the file-level records (20, 22, 21, 23), every
    // tree with its vars, then kind 5. By the magic: -1 with "Magic num
    // error in ReadTree().\n" for a file that is not a 2.x file. The walk's
    // failure is returned (kind 5 is sent all the same).
    qwaxRC ReadTree();
    // The same with scopes only (no var lists are read).
    qwaxRC ReadTreeWithoutCBVar();
    // One walk of scopes and vars over every normal tree (the caller holds
    // the sync-control bracket): 0, or the walk's failure.
    qwaxRC ReadScopeVarTree(uint16_t file_index);
    // The same reading var lists only under scopes that have property vars.
    qwaxRC ReadPropScopeVarTree(uint16_t file_index);
    // The one call of the callback: -1 without one; kinds 15 and 24 push
    // the struct level with the record's name first, 16 and 25 pop it.
    qwaxRC ExecTreeCBFunc(qwaxTreeCBType type, void* client_data, void* record);
    // The path of the var and composite readers: nothing without a callback
    // or inside a hidden VX subtree; queued in delay mode.
    qwaxRC SendTreeCBFunc(qwaxTreeCBType type, void* record);
    qwaxRC AddToDelayCBList(qwaxTreeCBType type, void* record);
    qwaxRC CleanDelayCBList(char deliver);
    // Bytes of the extra information a var record points at.
    uint32_t GetVarExtraInfSize(qwaxTreeCBDataVar record);
    // The names of the current path (while the save flag is set).
    char** qwrGetScopePathArr();
    char** qwrGetStructPathArr();
    // The name behind the current scope path and struct path, joined by the
    // separator, in a buffer of the library replaced by the next call. Null
    // while the save flag is off or when the full name does not fit the
    // buffer; the name itself at scope level 0.
    char* qwrPrependCurrHierScopeToVar(char* name, const char* separator);
    // Appends the struct path (each name followed by the separator) to the
    // text held in a buffer of cap bytes: false (text unchanged) when it
    // would not fit.
    bool qwrAppendCurrHierStructToScope(char* text, size_t cap, const char* separator);
    void qwrTraverseAllVar(void (*fn)(struct qwrVar* var, void* arg), void* arg);
    qwaxRC ReverseIdList(qwaxStreamlinedVarIdcodeList* list, qwaxStreamlinedVarIdcodeList*& out);
    // The dummy top scope: reads its name at the flush part's offset (first
    // time) and switches the mode on: 1; 0 when the file has none.
    char EnableYQDummyTopCB();

    // Scope-level and struct-level stacks.
    void PushScopeLevel(const char* name);
    void PopScopeLevel();
    uint32_t GetScopeLevel();
    void PushStructLevel(const char* name);
    void PopStructLevel();
    uint32_t GetStructLevel();
    void qwrSetIsSaveCurrHier(char flag);

    // The tree list: 0, -1, -3, 124 (sync control), 125 (bad check byte).
    qwaxRC ReadTList();
    qwaxRC CheckAndGetEnoughScopeBlkLayoutArr();
    qwaxRC CheckAndGetEnoughVarBlkLayoutArr();
    qwaxRC CheckAndGetEnoughDataTypeBlkLayoutArr();
    qwaxRC ReadInteractiveEventTList();
    qwaxRC FirstTimeReadEventTree();
    qwaxRC ReadThisSessionEventTreeData();
    qwaxRC ReadEventTListData(uint32_t* scope_blocks, uint32_t* var_blocks);
    void SetLogUOff_LtlFmt4b(qwaxLogUOff* pos, long value);
    void SetLogUOff_BigFmt4b(qwaxLogUOff* pos, long value);
    void SetLogUOff_Fmt8b(qwaxLogUOff* pos, long value);

    // The scope block stream.
    qwaxRC ReadScopeTree(uint16_t file_index);
    qwaxRC ScopeBlk_ReadScope(qwrScanBuf* sbuf, qwrScanBuf* vbuf, uint8_t tag, uint16_t file_index);
    qwaxRC ScopeBlk_ReadSVScope(qwrScanBuf* sbuf, qwrScanBuf* vbuf, uint8_t tag, uint16_t file_index);
    qwaxRC ScopeBlk_ReadMDFScope(qwrScanBuf* sbuf, qwrScanBuf* vbuf, uint16_t file_index);
    qwaxRC ScopeBlk_ReadMDFScope2(qwrScanBuf* sbuf, qwrScanBuf* vbuf, uint16_t file_index);
    qwaxRC ScopeBlk_ReadUpscope(qwrScanBuf* sbuf, qwrScanBuf* vbuf, uint16_t file_index);
    qwaxRC ScopeBlk_ReadBeginTree(qwrScanBuf* sbuf, qwrScanBuf* vbuf, uint16_t file_index);
    qwaxRC ScopeBlk_ReadEndTree(qwrScanBuf* sbuf);

    // Scope partial load (tree/partial.cpp). The tree-list walk reports every
    // tree's begin-tree and end-tree records with their links and no scope;
    // a partial scope walk reads, from a sub-scope offset, the scopes one
    // level down (with their vars in the var form), jumping back from link
    // to link. Every jump must lead strictly before the one before it, so a
    // walk ends on any file. 0; -1 for damage or a lock not held.
    qwaxRC ReadTreeListOnDemand(uint16_t file_index);
    qwaxRC ReadScopeTree_PartialLoad(qwaxLogUOff& target, uint16_t file_index);
    qwaxRC ReadScopeVarTree_PartialLoad(qwaxLogUOff& target, uint16_t file_index);
    qwaxRC JumpToTargetScopeOffset(qwaxLogUOff& target, qwrScanBuf* sbuf);
    // The link fields: a scope link, and the two links of an upscope or end
    // tree; while a partial walk collects, each value leads back from the
    // current scope link.
    qwaxRC ReadScopePrevLinkOffset(qwaxLogUOff& out, qwrScanBuf* sbuf);
    qwaxRC ReadUpscopePrevLinkOffset(qwaxLogUOff& first, qwaxLogUOff& second, qwrScanBuf* sbuf);
    qwaxRC trigger_end_tree_cb_func();
    qwaxRC trigger_up_scope_cb_func(qwrScanBuf* vbuf);
    // Switches the link-carrying callback forms on for good (not for a file
    // without partial load, with the messages of the public call).
    void SetTreeCallBack_SPL_flow();

    // The event tree (tree/eventtree.cpp): read whole, or only the event
    // scopes added since the last incremental read (the position kept unless
    // keep_position). Records go out as the event kinds 121 to 125. 0; -1
    // for a damaged tree or a lock that is not held.
    qwaxRC ReadEventTreeFromTemporalFile(uint16_t file_index, char with_vars, char incremental, char keep_position);
    qwaxRC ReadScopeTree_EventTree(qwrScanBuf* sbuf, qwrScanBuf* vbuf, uint16_t file_index, char incremental);
    qwaxRC ScopeBlk_ReadEventScope(qwrScanBuf* sbuf, qwrScanBuf* vbuf, uint8_t tag, uint16_t file_index);
    // The synchronisation's condition for reading the grown event tree, and
    // that read (field types once more, then the event tree's new scopes
    // with their vars, the position kept), nothing reported.
    bool NeedInternalUpdateEventData();
    qwaxRC ReadEventTreeUpdateSilently();

    // Virtual-file prescopes and var predicates.
    qwaxRC VrtlFileAddPrescope(uint16_t file_index, qwaxLogUOff* tree_var_pos);
    qwaxRC VrtlFileAddPreUpscope(uint16_t file_index, qwrScanBuf* vbuf);
    char DoesVarNeedToFullLoad(struct qwrVar* var);
    char DoesEventVarNeedToFullLoad(struct qwrVar* var);
    char DoesVarTypeSupportLoadOnDrawing(struct qwrVar* var);
    uint32_t GetDataTypeSizeInVarIdcode(int dt_idcode);
    uint32_t GetObjectSizeInVarIdcode(int dt_idcode);
    void EnableNativeHiddenVarCB();

    // The var block stream and the var record.
    qwaxRC ReadVarByLogUOff(qwaxLogUOff* pos, qwrScanBuf* sbuf);
    qwaxRC EmptyReadVarByLogUOff(qwaxLogUOff* pos, qwrScanBuf* sbuf);
    qwaxRC VarBlk_ReadVar(uint8_t tag, qwrScanBuf* sbuf);
    qwaxRC IsEmptyVarLogUOff(qwaxLogUOff* pos, char* empty);
    qwaxRC ReadVarIdcode(uint8_t mask, int* idcode, int* counter, qwrScanBuf* sbuf);
    // Idcodes of width code `code` (c1, c2, c4, c8: the codes of one, two,
    // four and eight bytes; one byte only without, eight only with the
    // extended form): from a scan buffer in the file's byte order; from a
    // bounded cursor, converted by the file's order only when swap is set;
    // from a cursor with the width chosen by two flag bits.
    qwaxRC ReadQwaxVarIdcodeByMask(qwrScanBuf* sbuf, int* out, uint32_t code, uint32_t c1, uint32_t c2, uint32_t c4,
                                   uint32_t c8, char extended);
    qwaxRC ReadQwaxVarIdcodeByMask(qwrCursor& cur, int* out, uint32_t code, uint32_t c1, uint32_t c2, uint32_t c4,
                                   uint32_t c8, char extended, char swap);
    qwaxRC ReadQwaxVarIdcodeByMask(qwrCursor& cur, int* out, uint32_t flags, uint32_t bit4, uint32_t bit8,
                                   char extended, char swap);
    qwaxRC ReadVarEIFn(uint32_t* a, uint32_t* b, uint32_t* c, qwrScanBuf* sbuf);
    qwaxRC SetCoreVarInfo(struct qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* sbuf, char mask2_flag,
                          char set_inf2_bit1);
    qwaxRC SetVarIdcodeOfVarPtr(struct qwrVar* var, int idcode);
    char FilterGlitchVC(int type);
    qwaxRC __EncodeRealVarIdcodeToVrtlVarIdcode(int idcode, int* vrtl_idcode);
    qwaxRC __EncodeRealDTIdcodeToVrtlDTIdcode(uint16_t dt_idcode, uint16_t* vrtl_dt_idcode);
    qwaxRC PrepareVarDescriptorCreation();
    qwaxRC PrepareStreamCreation();
    qwaxRC CreateStreamInHT(int idcode);
    qwrStreamElem* ProbeStreamInHT(int idcode);
    qwrStreamElem* GetStreamElemByHdl(int idcode);
    uint16_t GetStreamMaxAttrCount(int idcode);
    struct qwrVar* CreateOneCoreVar(qwrTree* tree, int idcode);

    // Hooks for what other parts of the hierarchy reader provide: the var's
    // extra information by var type, the data-type map and the hidden
    // signals read after a scope walk.
    qwaxRC ReadVarExtraInfByType(struct qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* sbuf);
    bool GetTreeDataTypeEntry(int dt_idcode, qwrDTEntryView* out);
    qwaxRC ReadChainV(qwrScanBuf* vbuf);
    // ==== end of Section 14 ====================================================
    // ==== Section 16: value-change build buffers, linking, whole-file reader ====
    //   build buffers, delta cuts, clock and toggle blocks .. vcmem/vc_build.cpp
    //   linking blocks into a var ........................... vcmem/vc_link.cpp
    //   the whole-file value-change reader .................. decode/vc_wholefile.cpp
    // State: the reader data's vc_build (vcmem/vc_build.h). Results are qwaxRC:
    // 0, -1 a failure (after its report), -3 memory exhausted; without 2.x
    // reader data every call fails with -1 (null, 0 or false for the others).
    // A navigation node (struct qwrVCCNode*, vcmem/vc_container.h) is read
    // through the file's container table; blocks are allocated from the file's
    // value-change regions (GetVCRegions) and linked through that table.

    // The file's value-change memory: the build state, the element access
    // (with the file's value-change regions, made on first use) and the
    // regions themselves; null without 2.x reader data or memory.
    struct qwrVCBuildState* GetVCBuildState();
    class qwrVCMemAccess* GetVCMemAccess();
    struct qwrVCRegions* GetVCRegions();
    // Session-range mode of the reader (set by the load-session-range calls)
    // and RTD mode (value changes spread over several value-change files).
    bool IsLoadSessionRangeMode();
    void SetLoadSessionRangeMode(bool on);
    bool IsRTDReadMode();
    // The value-change scan buffer (chainBlk 0) or the value-change chain scan
    // buffer (chainBlk 1), made on first use and kept with the reader data.
    qwaxRC GetVCScanBuf(char chainBlk, qwrScanBuf** out);

    // Build buffers. GetReady with a node whose value-change count is not 0
    // makes an exact-mode buffer for that count; without one (or with a count
    // of 0) a shared-mode buffer in the build area. Inserts refuse (-1, after
    // the report) an element beyond the capacity and a time of 2^32 or more
    // in a buffer of 32-bit times.
    qwaxRC BC1CommVCBuf_GetReady(struct qwrVCCNode* node);
    qwaxRC BC1CommVCBuf_Insert(const uint2& xtag, unsigned seqNum, unsigned char value);
    bool BC1CommVCBuf_IsFull();
    uint32_t BC1CommVCBuf_GetVCElemCount();
    qwaxRC BC1CommVCBuf_Reset();
    qwaxRC BC1CommVCBuf_BuildDltVCMemBlk(struct qwrVar* var, char pending);
    qwaxRC BC1CommVCBuf_BuildCLKMemBlk(struct qwrVar* var, const uint2* period, const uint2* firstXTag);
    qwaxRC BC1CommVCBuf_BuildTVCMemBlk(struct qwrVar* var);
    qwaxRC BC1CommVCBuf_InsertVCMemBlk(struct qwrVar* var);
    qwaxRC BCNCommVCBuf_GetReady(unsigned valBytes, struct qwrVCCNode* node);
    qwaxRC BCNCommVCBuf_GetReady_NV(unsigned valBytes, struct qwrVCCNode* node);
    qwaxRC RawStringCommon_GetReady(struct qwrVCCNode* node);
    qwaxRC BCN_PROP_GetReady(struct qwrVar* var);
    qwaxRC BCN_TRANS_GetReady();
    qwaxRC BCN_COVERAGE_GetReady();
    // Appends one fixed-size value of the var's byte count (packed in place
    // when the var packs its values; the X test sets the var's has-X flag).
    qwaxRC BCNCommVCBuf_Insert(const uint2& xtag, unsigned seqNum, unsigned char* value, struct qwrVar* var);
    bool BCNCommVCBuf_IsFull();
    uint32_t BCNCommVCBuf_GetVCElemCount();
    qwaxRC BCNCommVCBuf_Reset();
    qwaxRC BCNCommVCBuf_BuildDltVCMemBlk(struct qwrVar* var, char pending);
    qwaxRC BCNPropVCBuf_BuildDltVCMemBlk(struct qwrVar* var, char pending);
    qwaxRC BCNCommVCBuf_InsertVCMemBlk(struct qwrVar* var);
    qwaxRC BC1TVCVCCBuf_GetReady();
    qwaxRC BC1TVCVCBuf_Insert(const uint2& xtag);
    qwaxRC BC1TVCVCBuf_Reset();
    qwaxRC BC1TVCVCBuf_BuildDltVCMemBlk(struct qwrVar* var);
    // The next range to cut from element start of a time array (full-width
    // times of xtagWidth bytes, 4 or 8) holding *remaining more elements:
    // *last its last element, *remaining lowered by its length; 0 for the
    // narrow delta width (2B: 2 bytes, 4B: 4 bytes), -1 for the wide one
    // (4 resp. 8 bytes).
    static int __Search2BTagRange(unsigned start, unsigned* last, unsigned* remaining, const unsigned char* xtags,
                                  unsigned xtagWidth);
    static int __Search4BTagRange(unsigned start, unsigned* last, unsigned* remaining, const unsigned char* xtags,
                                  unsigned xtagWidth);
    qwaxRC __BuildAndInsertBC1DltVCMem(struct qwrVar* var, unsigned first, unsigned last, unsigned char width,
                                       char pending);
    qwaxRC __BuildAndInsertBCNDltVCMem(struct qwrVar* var, unsigned first, unsigned last, unsigned char width,
                                       char pending);
    qwaxRC __BuildAndInsertBCNPropDltVCMem(struct qwrVar* var, unsigned first, unsigned last, unsigned char width,
                                           char pending);
    qwaxRC __BuildAndInsertTVCDltVCMem(struct qwrVar* var, unsigned first, unsigned last, unsigned char width);
    // Appends a block to the pending list (taken over by the in-core update).
    qwaxRC UpdateIncoreVC_InsertVCMem(struct qwrVCMemHdr* block);
    // Appends the real elements of src to the build buffer dst (the BC1 or
    // BCN buffer, within its capacity) through the cursors given.
    qwaxRC CopyVCFromOneBCNCommVCMemToAnother(struct qwrVar* var, unsigned valBytes, unsigned char*& valCur,
                                              unsigned char*& xtagCur, unsigned char*& unused1,
                                              unsigned char*& unused2, unsigned char*& seqCur,
                                              struct qwrVCMemHdr* src, struct qwrVCMemHdr* dst);

    // Linking. linked (may be null) tells whether the block went into the
    // chain (1) or still belongs to the caller (0).
    qwaxRC InsertVCMem(struct qwrVar* var, struct qwrVCMemHdr* block, char* linked);
    qwaxRC InsertVCMemAndRemoveGlitchVC(struct qwrVar* var, struct qwrVCMemHdr* block, char* linked);
    struct qwrVCMemHdr* RemoveLastVCFromVCMemHdr(struct qwrVar* var, struct qwrVCMemHdr* block);
    int VCMemHdrSessionCmp(const struct qwrVCMemHdr* a, const struct qwrVCMemHdr* b, unsigned vcQwaxIdx);

    // The whole-file value-change reader: one run of one var from a position
    // of a file block to the var's end marker; 0 also when the block was read
    // before, 2 for a pattern this reader does not load. The start and close
    // time (whole 64-bit times) and the count go into the navigation record
    // made up for the decoders.
    qwaxRC ReadVCByBlkIdxBlkOff(struct qwrVar* var, unsigned blkIdx, unsigned blkOff, char chainBlk,
                                unsigned vcCount, const qwaxXTag& startXTag, const qwaxXTag& closeXTag,
                                unsigned vcQwaxIdx);
    bool HasThisVCBlkBeenRead(struct qwrVar* var, unsigned blkIdx, char chainBlk, unsigned vcQwaxIdx);
    qwaxRC ReadBC1CommVC(qwrScanBuf* sbuf, struct qwrVar* var, unsigned char& term);
    qwaxRC ReadBC1CLKVC(qwrScanBuf* sbuf, struct qwrVar* var, unsigned char& term);
    qwaxRC ReadDltBC1TVCVC(qwrScanBuf* sbuf, struct qwrVar* var, unsigned char& term);
    qwaxRC ReadBCNCommVC(qwrScanBuf* sbuf, struct qwrVar* var, unsigned char& term);
    qwaxRC ReadBCNCoverageVC(qwrScanBuf* sbuf, struct qwrVar* var, unsigned char& term);
    // Coverage values of the whole-file reader: a grade and hit count, and
    // one appended coverage value change. The delta readers, the pattern
    // hook and the bus repeat record it also uses are the decoders'
    // (Section 18).
    qwaxRC ReadGradeAndHitValFromSbuf(qwrScanBuf* sbuf, unsigned char header, double& grade, unsigned& hit);
    qwaxRC BCN_COVERAGE_LOD_Insert(const uint2& xtag, double grade, unsigned hit, unsigned seqNum,
                                   struct qwrVar* var);
    // Debugging printers (writers/vcdump_access.cpp): element index of a run
    // as its times or record (standard error), and bytes as bits in groups
    // of five (standard output).
    void PrintValInVCMem(struct qwrVar* var, struct qwrVCMemHdr* run, unsigned index);
    static void DumpMemInBinary(const unsigned char* bytes, unsigned length);
    // ==== end of Section 16 ==================================================
    // ==== Section 12: the open sequence, header refresh, the lock protocol ===
    //   constructor, reader data, open sequence .. file/open.cpp
    //   header reading, refresh, shifted time .... file/hdrsync.cpp
    //   header dump .............................. file/hdrdump.cpp
    //   lock protocol, Synchronize, clean-up of
    //   companion files .......................... file/synclock.cpp
    //   split value-change files ................. file/vcqwax.cpp
    //   release of the reader data, unloading .... file/cleanup.cpp, file/unload.h
    //   list readers of other subsystems ......... file/openhooks.cpp

    // Opens the file at the path and builds its reader data (the 2.x open
    // sequence, or the 1.x reader data). shared: reduced reader data for an
    // object that shares a master's tables; rtd: an RTD-based KXW data file;
    // quiet: no old-version warning; heldFd: a descriptor of the path that
    // the caller opened (its one open of the file), taken over by the object
    // instead of opening the path again. The result is openRC: 0 when the
    // reader data stands; -1 for a failed open, -3 for exhausted memory, 125
    // for a file overwritten while it was opened. A failed open leaves
    // nothing behind (no reader data, no open descriptor, heldFd closed).
    qwrDisk(const char* path, int shared, IJoinedFile* container, int rtd, int quiet, int heldFd = -1);
    // Releases the reader data (DestroyData20 for a 2.x file).
    ~qwrDisk();
    qwaxRC openRC = 0;          // result of the construction
    int openValidity = 0;       // validity word of a failed open (QWR_D20_*)

    // The open sequence of a 2.x file over fd, a descriptor of the path that
    // becomes the data descriptor (-1: the path is opened here): 0, or the
    // failure above (the reader data is then released again, fd with it).
    qwaxRC CreateData20(const char* path, int shared, int rtd, int quiet, int fd = -1);
    // The 1.x reader data (file/v1header.cpp) over fd, a descriptor of the
    // path (-1: the path is opened here): 0, -1 or -3; nothing left on failure.
    qwaxRC CreateData(const char* path, int fd = -1);
    // Releases the reader data in its fixed order and removes a finished
    // writer's companion files; may run twice.
    void DestroyData20();
    void DestroyData();
    // Takes the tree list of a headerless file from the file it refers to:
    // 0 or -1 (with its message).
    qwaxRC ReadHeaderlessQwaxRefHeader();
    // Opens the event companion files of a live file not open yet: 0 or the
    // first failure.
    qwaxRC CheckAndOpenEventNoOpenTempFile();
    // The 2 MiB drawing buffer, made on first use; null when it cannot be had.
    char* GetDrawVCBuf();

    // Header reading. Under the counted lock: reopens the data file, reads
    // the four parts and adds the shifted time to the flush slot's time
    // range (and to the split files'). 0, or -1 when a part cannot be read.
    qwaxRC ReadHeader();
    // The same read through the data descriptor as it stands, without the
    // reopen: the first read of a finished file by its open, whose
    // descriptor was opened by the same open.
    qwaxRC ReadHeaderOnDataFd();
    // The flush part's synchronous-control byte of the file on disk into the
    // flush slot: 0 or -1.
    qwaxRC ReadSyncControl();
    // Refresh of a file still being written (the caller holds the lock):
    // close, flush and extend-close parts and the split files' headers are
    // read again, the shifted time applied; a file found finished has its
    // fixed part read again and its companion files removed.
    void SyncHeader();
    // The lock bracket around SyncHeader: 0, or -1 for a finished file.
    int SynchronizeHeader();
    // Rewrites the shifted time of the file's extend-close part: 0; -1 (no
    // reader data, no extend-close part, the file cannot be opened for
    // writing, or the write failed); -7 for a failed seek.
    int EditShiftedXTag(const qwaxXTag* xtag);
    // Prints every header field of the path to standard error.
    static void DumpFixedCloseFlushHdr(const char* path, IJoinedFile* container);

    // The lock protocol. level: the caller's token, initialised to
    // QWR_LOCK_TOKEN_NONE and set only when the bracket applies.
    void SyncControl_Lock(int& level);
    void SyncControl_Unlock(int level);
    void SyncControl_Lock_VCQWAX();
    void SyncControl_Unlock_VCQWAX();
    // True when reading needs no lock or this reader holds it.
    bool IsSyncControlOkay();
    // Reads the fixed part again and installs the lock operations of its
    // scheme: the scheme byte, or -1 without an open data file.
    int DetermineLockingScheme();
    // The scheme operations: op 1 lock, 0 unlock; 0, or -1 with errno set
    // (ENOENT: the lock file is gone).
    int SystemLock(int op);
    int SystemLock_VCQWAX(int op);
    int DotLock(int op);
    int Dotlock_ReadLock();
    int Dotlock_ReadUnlock();
    // The lock file's name (QWAX_ENV_LOCK_FILE_LOC, else the path followed
    // by ".lock"), kept in the reader data with the dot-lock name; null
    // without reader data or memory.
    const char* GetLockFileName();
    // Opens the data file again at the same position: 0, or -1 (the file
    // error code becomes 2).
    qwaxRC ReopenQwax();
    // The same with other open flags (O_RDWR for a rewrite), leaving the file
    // error code alone: 0, or -1 after the messages.
    qwaxRC ReopenQwaxMode(int flags);
    // Brings the reader up to date with a growing file; the flags are only
    // set (to 1). The result of the last re-read that ran, -1 when none ran
    // or the file is finished.
    qwaxRC Synchronize(char* newTree, char* newSession, char* newVar, char* newDataType);
    bool NeedReadSList();
    // Removes the companion files of a finished file whose birth time on
    // disk is still the header's: 0; -1 without a path or memory.
    qwaxRC RemoveTmpFiles();

    // Split value-change files.
    qwaxRC CreateVCQwaxData();
    qwaxRC ReadVCQwaxHeader();
    qwaxRC AdjustMinMaxTime();
    qwaxRC OpenVCQwaxTempFiles();
    void DestroyVCQwaxData();
    static void DumpVCObjHdr(const char* path, IJoinedFile* container);
    // The boundary bitmap "<dir>/bm_<a>_<b>" of an RTD source named
    // "<x>_<a>_<b>.<ext>": its descriptor, or -1.
    int GetRelatedBMFd(const char* sourcePath);
    // 1 (keep), 0 (a duplicate boundary value) or -1, from the bitmap bit of
    // the var's idcode in source file s.
    int KXWCheckBoundaryDupValByBM(struct qwrVar* var, const void* p, unsigned s);

    // Release steps of the reader data (each may run twice).
    void CleanUpScanBuf();
    void CleanUpSharedData();
    void CleanUpFileDescriptor();
    void CleanUpValueChangeVM();
    void CleanUpDumpOffRangeArr();

    // Unloading of value changes.
    qwaxRC UnloadIncoreVarVCList(int64_t idcode);
    qwaxRC UnloadIncoreVarVCList(struct qwrVar* var);
    qwaxRC UnloadEquivalentVar(struct qwrVar* var);  // a var sharing value changes, or owning shared ones
    void ForgetVarVCMem(struct qwrVar* var);
    void UnloadVarExtraInf(struct qwrVar* var);
    qwaxRC PurgeIncoreVarVCList();
    qwaxRC InvalidateAllVarVCWhenVWIsChanged();
    static void InvalidateVarVC(struct qwrVar* var);
    // Var-type predicates of the var type byte (the property and mda tests
    // belong to the hierarchy reader's var extra information).
    static char IsItMethodVar(uint8_t varType);
    static char IsItFixedPointVar(uint8_t varType);

    // Lists of other subsystems read by the open sequence and Synchronize
    // (file/openhooks.cpp): the hierarchy's tree list, the side lists and
    // tables of events, transactions and gate-level data. Each answers 0
    // when the file has nothing for it to read. (The session and
    // redundant-block lists are Section 17's.)
    qwaxRC OpenReadTList();
    qwaxRC ReadOList();
    qwaxRC ReadQueueList();
    qwaxRC ReadEventMaxDeltaIdAndVCCount();
    qwaxRC ReadTLMList();
    qwaxRC ReadFRDList();
    qwaxRC ReadDealiasList();
    qwaxRC ReadKrdgatePoList();
    qwaxRC ReadKrdgateP2SList();
    qwaxRC ReadKrdgatePiList();
    qwaxRC ReadStreamMaxDeltaTime();
    qwaxRC ReadReasonCode();
    qwaxRC ReadQzeInfo();
    qwaxRC ReadPropStatInfo();
    qwaxRC ReadXList();
    qwaxRC ReadEventCallStackDataFromBatchQwax();
    bool FileHasKRDGate();
    unsigned GetNativeQwaxAverageVarVCCount();
    bool IsSecondaryVar(int64_t idcode);
    bool IsRTLComputeVar(int64_t idcode);
    // Work of other subsystems the open, Synchronize and the release reach
    // through one place each.
    void OpenGetDataTypeMapReady();
    qwaxRC OpenSizeDumpOffRangeArr();
    qwaxRC OpenReadEventTListUpdate(bool* ran);
    qwaxRC OpenReadFieldTypeDefs(bool* ran);
    qwaxRC OpenReadEventTreeUpdate(bool* ran);
    void OpenCleanUpTree();
    void OpenCleanUpDataTypeMaps();
    // Unloads a var's value changes through the file's container table
    // (steps past the reference check): 0, or -1.
    qwaxRC OpenUnloadVarByContainer(struct qwrVar* var);
    // Gives back the transaction elements held by a block of a stream var
    // (transaction decoding): 0, or -1 when an element cannot be decoded.
    qwaxRC OpenFreeStreamVarTransElems(struct qwrVCMemHdr* block);
    // The birth-time prefix of an open companion file (from writer
    // checkpoint 8 on): 0 when it is this file's (or the file has none), 1
    // when the companion is shorter than its prefix (not written yet), -1
    // for another file's prefix (reported; the reader data is marked
    // overwritten).
    qwaxRC CheckTmpFileBirthTime(int fd, const char* name);
    // DestroyData20; cleanUpWriter false (a failed open): the file is
    // neither reopened nor are companion files removed.
    void ReleaseData20(bool cleanUpWriter);
    // Reads the fixed part again into the reader data, unless the file on
    // disk now has another birth time (a new run replaced it).
    void ReReadFixedHdrOfSameFile();
    // ==== end of Section 12 ===================================================
    // ==== Section 27: side tables ============================================
    // (file/sidetables.h lists the files.) Readers answer 0 also when the
    // file has no such table, -1 on a format or read error, -3 when memory
    // is exhausted; lookups answer a missing table as a negative answer.
    //
    // Side-data block streams. One block of `length` bytes at fd (or the
    // data file): checked, decompressed; out points at length bytes in the
    // scan buffer's data area, valid until the next read through it.
    qwaxRC ReadAndDecmpTmpFileOneBlk(qwrScanBuf* buf, int fd, int length, char*& out, int& out_length);
    qwaxRC ReadAndDecmpTmpFileOneBlk(qwrScanBuf* buf, int length, char*& out, int& out_length);
    // A whole stream from the data file's position appended to destination,
    // which holds capacity bytes (more output fails): 0 at the end marker;
    // *produced the bytes written. A first length of 0 fails.
    qwaxRC ReadAndDecompressTmpFileDataInBuf(char* destination, uint64_t capacity, unsigned end_marker,
                                             uint64_t* produced);
    // One 4-byte length of a stream (converted): 0 or -1.
    qwaxRC ReadSideStreamLength(int fd, uint32_t* length);
    // Property statistics (ReadPropStatInfo above).
    qwaxRC InitializePropStatTbl();
    qwaxRC ReadPropStatFile();
    // 0 overwritten (update), 107 kept, 108 made, 109 none.
    qwaxRC ProbeAndCreatePropStatElemInHT(struct qwrPropStatElem* record, struct qwrPropStatElem** entry, char update);
    // 107 found, 108 not.
    qwaxRC ProbePropStatElemInHT(struct qwrPropStatElem* key, struct qwrPropStatElem** entry);
    bool IsTherePropStatTbl();
    void PrintPropStatTbl();
    // -1 for a negative idcode; 107 with info filled, or 108 (no table, no entry).
    qwaxRC GetPropVarStatInfo(int idcode, struct qwrPropVarStatInfo& info);
    // Dynamic tags: the map, the tag bytes, the tag at (byte, bit).
    qwaxRC LoadDynaTagMapTab();
    qwaxRC LoadDynaTag();
    int GetTagFromLocation(unsigned short byte_location, unsigned short bit);
    // The tag's presence byte once the map is loaded; false otherwise.
    bool HasDynaTag(int tag);
    // The steps of the reader object's calls: the map loaded when needed
    // (has: the tag's presence); the tag bytes made and read (0 when they
    // are already); a var's tags 0 and 1; the tag bytes freed (-1 when none).
    qwaxRC HasDynaTagLoadMap(int tag, char& has);
    qwaxRC LoadDynaTagTable();
    qwaxRC GetDynaTagOfVar(int idcode, char* flags);
    qwaxRC UnloadDynaTagTable();
    // Object list.
    qwaxRC InitializeObjectVarTbl();
    qwaxRC ProbeAndCreateObjectVarElemInHT(struct qwrObjectVarElem* record, struct qwrObjectVarElem** entry);
    qwaxRC InsertOneObjectVarToHT(int object_idcode, int begin_idcode, unsigned short class_dt_idcode);
    struct qwrObjectVarElem* ProbeObjectVarElemInHT(int object_idcode);
    // Queues and associative arrays.
    qwaxRC InitializeQueueHS();
    qwaxRC InitializeAssocArrayHS();
    qwaxRC ReadQueueElemToHS(class qwrCursor& cursor);
    qwaxRC ReadAssocArrayElemToHS(class qwrCursor& cursor);
    void CaculateDataTypeMaxElemCount(int dt_idcode, unsigned count);
    // The largest member count of the data type, 0 when none was seen.
    qwaxRC GetDynaDataElemCountByDTIdcode(int dt_idcode, unsigned& count);  // always 0
    // Member idcodes / pairs of a queue / associative-array var (count 0
    // and null when absent).
    int* GetQueueIdcodeArr(int idcode, unsigned& count);
    struct qwaxIndexValue* GetAssocArrayIdcodeArr(int idcode, unsigned& count);
    char IsOneQueueVar(int idcode);
    char IsOneAssocArrayVar(int idcode);
    // FRD and TLM lists.
    qwaxRC ReadFRDListFile();
    char DoesFileHasFRD();
    char DoesIdcodeHasFRD(int idcode);
    int GetFDRIdcodeByVarId(int idcode);
    qwaxRC CreateFrdHash();
    qwaxRC CreateOneFrdElem(int idcode, int frd_idcode);
    qwaxRC CreateTLMHash();
    struct qwaxTLMFIFOData* CreateOneTLMElem(int idcode);
    struct qwaxTLMFIFOData* GetTLMElem(int idcode);
    qwaxRC ReadOneTLMData(class qwrCursor& cursor);
    qwaxRC ReadTLMVarIdcode(class qwrCursor& cursor, uint32_t count, struct qwaxTLMFIFOData* record);
    // Stream delta times and reason codes.
    struct qwaxStreamDeltaTimeElem* GetStreamDeltaTimeElem(int idcode);
    qwaxRC CreateStreamDeltaHash();
    struct qwaxStreamDeltaTimeElem* CreateOneStreamDeltaTimeElem(int idcode);
    qwaxRC ReadOneStreamDeltaTimeData(class qwrCursor& cursor);
    char DoesFileHasReasonCode();
    struct qwaxReasonCodeElem* GetReasonCodeElem(int idcode);
    qwaxRC CreateReasonCodeHash();
    struct qwaxReasonCodeElem* CreateOneReasonCodeElem(int idcode);
    qwaxRC ReadOneReasonCodeData(class qwrCursor& cursor);
    qwaxRC ReadReasonCodeDescriptionPair(int fd, bool* done);
    // The idcode of a side-table record by its 2-bit width code (0 one
    // byte, or eight with extended idcodes; 1 two; 2 four; 3 invalid):
    // 0, or -1.
    qwaxRC ReadSideIdcode(class qwrCursor& cursor, unsigned code, int* idcode);
    // ==== end of Section 27 ===================================================
    // ==== Section 17: session lists, redundant block list, string values ====
    //   session lists and block directories ... decode/slist.cpp
    //   redundant block list .................. decode/rlist.cpp
    //   string areas and the string hash ...... decode/strvalues.cpp
    //   per-file state and layouts ............ decode/vclists.h, decode/vclists.cpp
    // (Companion files: FlushTemporalFile, Section 11.) Results are qwaxRC:
    // 0, -1 failure (after its messages), -3 memory exhausted. Without 2.x
    // reader data every call fails (-1, null, false, 0). Counts and sizes
    // read from a file are checked against the bytes really there before
    // anything is allocated from them; a damaged list never makes a read
    // leave its buffer.

    // Reads or re-reads the data file's session list (the records not yet in
    // memory are appended, with their block layouts), then every split
    // file's, then rebuilds the published list. A record that is damaged or
    // runs past the list fails the read (-1, the reader data marked invalid)
    // after the wait for a lagging network file system of a file still being
    // written; a file whose simulator text holds "(qwaxrecover)" gets
    // placeholder sessions (is_valid 0) instead.
    qwaxRC ReadSList();
    qwaxRC ReadVCQwaxSList();
    qwaxRC AdjustSessionList();
    // Make a layout array hold its header total, or as many entries as a list
    // of listBytes bytes can add (12 bytes each) when that is fewer: 0 or -3.
    qwaxRC CheckAndGetEnoughVCBlkLayoutArr(uint64_t listBytes);
    qwaxRC CheckAndGetEnoughVCChainBlkLayoutArr(uint64_t listBytes);
    qwaxRC VCQWAX_CheckAndGetEnoughVCBlkLayoutArr(unsigned vcQwaxIdx, uint64_t listBytes);
    qwaxRC VCQWAX_CheckAndGetEnoughVCChainBlkLayoutArr(unsigned vcQwaxIdx, uint64_t listBytes);
    // Repairs of the block indexes and first start time of a session list
    // (messages only under QWAX_ENV_DBG).
    void CheckSessionList();
    void CheckVCQwaxSessionList(unsigned vcQwaxIdx);
    // The published list and its count; the data file's (0) or split file i's
    // core list.
    qwrSession* GetSessionList();
    uint32_t GetSessionCount();
    qwrSession* GetCoreSessionList(unsigned vcQwaxIdx);
    uint32_t GetCoreSessionCount(unsigned vcQwaxIdx);

    // The redundant block list (flush word 108 not 0): replaced as a whole by
    // each read; an earlier list stays when the read fails. -1 (reader data
    // marked invalid) for a bad marker; -1 for a truncated list.
    qwaxRC ReadRList();
    const struct qwrRedundantBlk* GetRedundantBlkList();

    // String values. ExistStringTypeVC: the data file or a split file counts
    // strings. ReadStringTypeVC brings every area up to date (split files
    // first), or the area of split file n (n >= 1). A read stores each string
    // once, in order; after a failure the strings stored stay and the next
    // read goes on behind the last one.
    bool ExistStringTypeVC();
    qwaxRC ReadStringTypeVC();
    qwaxRC ReadStringTypeVC(unsigned vcQwaxIdx);
    qwaxRC ReadCompressedStrFileVC();
    qwaxRC ReadCompressedStringFileVC(unsigned vcQwaxIdx);
    qwaxRC ReadUncompressedStringFileVC(unsigned vcQwaxIdx);
    // Appends a string to the data file's area (or split file n's), as a
    // copy; with the string hash the element of an equal text is given back
    // (found may be null). -1 beyond the area's string count.
    qwaxRC BuildOneString(char* str, struct qwrStrElem** found);
    qwaxRC BuildOneString(char* str, struct qwrStrElem** found, unsigned vcQwaxIdx);
    qwaxRC CheckAndGetEnoughStrVCArr();
    qwaxRC CheckAndGetEnoughStrVCArr(unsigned vcQwaxIdx);
    // Interning in the data file's area: the hash holds every string stored.
    qwaxRC InitializeStrHT();
    qwaxRC ProbeInStrHT(struct qwrStrElem* key, struct qwrStrElem** found);
    qwaxRC CreateStrAfterProbe(char* str, struct qwrStrElem** found);
    qwaxRC CreateOneStringInStrHT(char* str, unsigned& index);
    // The string array of the data file (0) or split file i, null when none
    // has been read; its size (strings stored); by a var's value-change file.
    char** GetStrVCArr(unsigned vcQwaxIdx);
    char** GetStrVCArr(struct qwrVar* var, struct qwrVCMemHdr* run);
    uint32_t GetStrVCArrSize(unsigned vcQwaxIdx);
    // True, after "string vc idx(%d) is larger than str array size(%d)\n",
    // when idx is not below the size of that array.
    bool DoesIdxOverStrArrSize(int idx, unsigned vcQwaxIdx);
    // The length of the longest string stored.
    uint32_t GetMaxStrVCLen();
    // Frees the session lists (the published one only when it holds
    // copies), the redundant list, the string arrays and hash, and closes the
    // split files' list and string companions.
    void CleanUpVCLists();
    // ==== end of Section 17 ====================================================
    // ==== Section 19: what the reader object's tree calls need of the hierarchy ====
    //   reader/treehooks.cpp
    // Module-base definitions are on: a 2.x file whose extend-close part
    // enables them (false for 1.x; another magic: "Magic num error in
    // IsEnableModuleBase().\n" and false).
    char IsEnableModuleBase();
    // Module-base records reach the tree callback: switched on by the client
    // and never again after the forced switch-off.
    char IsEnableModuleBaseCallBack();
    // The file lets a client read its scopes one level at a time: the flush
    // part's scope-partial-load byte is set without its value-2 bit, the file
    // has no event tree, and module base is off or its callback on.
    char DoesQwaxSupportScopePartialLoad();
    // Gate-level signal kinds of a var, from the gate-var tables of the file
    // (file/gatelookup.cpp).
    bool IsVHDLSecondaryVar(int64_t idcode);
    bool IsPrimaryVar(int64_t idcode);
    bool IsP2SVar(int64_t idcode);
    bool IsRTLSeqVar(int64_t idcode);
    // ---- gate-level files (file/gatelists.cpp, file/gatelookup.cpp) ----
    // Loads the element table of one ei group of the grouped primary list.
    qwaxRC LoadEifn2IdcodeListByEi(uint32_t ei);
    bool FileHasKHRNGate();
    char FileHasVhdlGate();
    bool FileHasRTLSeq();
    // The master of a slave var, else the idcode itself.
    int GetMasterVarIdcode(int idcode);
    bool IsSlaveVar(int idcode, int* master);
    // Triples (ei, cg, fn): 0, or -1 when the var has none there.
    qwaxRC GetEicgfnByVarIdcode(int idcode, uint32_t* ei, uint32_t* cg, uint32_t* fn);
    qwaxRC GetEicgfnByP2SVarIdcode(int idcode, uint32_t* ei, uint32_t* cg, uint32_t* fn);
    qwaxRC GetComputedVarEicgfnByIdcode(int idcode, uint32_t* ei, uint32_t* cg, uint32_t* fn);
    qwaxRC GetPrimaryVarEicgfnByIdcode(int idcode, uint32_t* ei, uint32_t* cg, uint32_t* fn);
    qwaxRC GetVarIdcodeByEicgfn(uint32_t ei, uint32_t cg, uint32_t fn, int* idcode);
    bool IsSecondaryVarAccordingEicgfn(uint32_t ei, uint32_t cg, uint32_t fn, int* idcode);
    bool IsDeferVar(int idcode);
    qwaxRC BuildDeferVarHash();
    qwaxRC BuildDeferVarHashFromPoList();
    qwaxRC InsertOnePrimaryVarToHash(int idcode);
    qwaxRC EnablePrimaryVarStateChecking();
    void SetPrimaryVarAsTriggeredByVarIdcode(int idcode);
    char IsTriggeredPrimaryVar(int idcode);
    // Dumps of the gate tables, to standard error.
    qwaxRC DumpKrdgateVarIdcodeAndEifn();
    qwaxRC DumpKrdGateP2SVarIdcode();
    qwaxRC DumpDealiasTable();
    qwaxRC DumpUnusedPrimaryVarList();
    // ---- QZE tables of computed vars (file/qzetable.cpp) ----
    char IsThereQze();
    // The expression bytes of a computed var (kept by the reader object): 0,
    // -1 or -3.
    qwaxRC GetQzeExprByVarIdcode(int idcode, unsigned char*& bytes, unsigned int& length);
    void PrintAllQzeOffset();
    qwaxRC GetVarQzeOffset(int idcode, int& start, unsigned& length);
    int CalcQzeExprFileSize();
    // ==== end of Section 19 ===================================================
    // ==== Section 18: value-change decoding: frame, logic patterns, clock repeats, logical offsets ====
    //   the frame, the pattern table, post-processing ... decode/vc_frame.cpp, decode/vc_dispatch.cpp
    //   delta times, the load-on-demand protocol, sizes .. decode/vc_lod.cpp
    //   scalar and clock runs ............................ decode/vc_logic.cpp
    //   repeat records, clock-encoded blocks ............. decode/vc_clkrep.cpp
    //   logical offsets .................................. decode/logoff.cpp
    // State: the reader data's vc_decode (decode/vc_decode.h). Results are
    // qwaxRC: 0; -1 for damaged data (after the reader-error report), a
    // missing argument or reader data; -3 when memory is exhausted; or the
    // failure of a block read. A node is a node of the var's container
    // (struct qwrVCCNode*, vcmem/vc_container.h).

    // The decoding state, made ready on first use; null without 2.x reader data.
    struct qwrVCDecodeState* GetVCDecodeState();

    // Decodes the value changes that var has in node into the node's VC
    // memory block, replacing its placeholder. 0 also for a node whose block
    // is usable already or whose count is 0. The node may be replaced by a
    // following one (a node that lost its only value change at a boundary).
    // mgr may be null; removed, when given, gets 0.
    qwaxRC ReadVCOnDemand(struct qwrVar* var, struct qwrVCCNode*& node, class DecompressManager* mgr, char* removed);
    // The node of the var that covers a value-change block: -1 when none does.
    qwaxRC ReadVCOnDemandByVCBlkIdx(struct qwrVar* var, unsigned blkIdx, unsigned vcQwaxIdx);
    // A node's first value that repeats the last value of its neighbour from
    // another value-change file is hidden (a one-value node is removed; node
    // then becomes the node before it).
    qwaxRC KXWCheckandRemoveBoundaryDupValOnDemand(struct qwrVar* var, struct qwrVCCNode*& node);
    // The var's navigation database on standard error (files of 2.3 and later).
    void PrintNavDBInfo(int64_t idcode);
    void PrintNavDBInfo(struct qwrVar* var);

    // Field readers of value-change records.
    qwaxRC ReadDeltaXTag(qwrScanBuf* sbuf, unsigned char header, uint2& delta, unsigned row);
    qwaxRC GetDeltaXTagByXIdx(uint2& delta, unsigned column, unsigned row);
    qwaxRC ReadByteCountFromSbuf(qwrScanBuf* sbuf, unsigned& size);
    qwaxRC ReadAddrFromSBuf(qwrScanBuf* sbuf, unsigned char header, int& addr);
    qwaxRC ReadValFromSBuf(qwrScanBuf* sbuf, unsigned n, unsigned char* bytes);
    // cur := prev + delta: 32-bit times (xtagType 0) add the low words
    // modulo 2^32 (high word 0), 64-bit times with the carry.
    static void CalcCurrXTagFromPrevXTagAndDeltaXTag(uint2& cur, const uint2& prev, const uint2& delta,
                                                     uint8_t xtagType);
    // The running-time start of the pattern readers: the shifted time tag.
    uint2 GetRunStartXTag();

    // The show-glitch window: use 1 sets the time given, any other value the
    // file's minimum (start) or maximum (end) time.
    void SetShowGlitchStartXTag(char use, const qwaxXTag& xtag);
    void SetShowGlitchEndXTag(char use, const qwaxXTag& xtag);

    // The load-on-demand protocol: preparing a node's exact VC memory block
    // and appending to it.
    void LOD_ResetGlitchXTagAndHasGlitchFlag();
    void LOD_CheckGlitch(const uint2& xtag);
    qwaxRC BC1LOD_GetReady(struct qwrVar* var, struct qwrVCCNode* node, char deltaCycle);
    qwaxRC BC1LOD_Insert(const uint2& xtag, unsigned seqNum, unsigned char value);
    qwaxRC BCNLOD_GetReady(struct qwrVar* var, struct qwrVCCNode* node, unsigned valSize, char deltaCycle, char keep);
    qwaxRC BCNLOD_AllocAndInitHdr(struct qwrVar* var, struct qwrVCCNode* node, uint64_t totalSize, char deltaCycle);
    qwaxRC BCNLOD_ReplaceAndFreeDummyVCMem(struct qwrVar* var, struct qwrVCCNode* node, uint64_t totalSize,
                                           unsigned valSize, unsigned maskBytes, char keep);
    qwaxRC BCNLOD_PointToFirstValue(struct qwrVCCNode* node, unsigned valSize, char deltaCycle);
    qwaxRC BCNLOD_InsertXTag(const uint2& xtag);
    qwaxRC LOD_InsertValue(const unsigned char* bytes, unsigned n);
    qwaxRC LOD_InsertSeqNum(unsigned seqNum);
    // Glitch check, the value, the time, the sequence number, count + 1; -1
    // (after the report) when the block is full.
    qwaxRC BCNLOD_Insert(const uint2& xtag, unsigned seqNum, const unsigned char* value, struct qwrVar* var,
                         unsigned n);
    // The block's block-index stamps (from the node, else the buffer) and its
    // chain-block flag.
    void VCMemSetBlkInfoAndFileIdx(qwrScanBuf* sbuf, struct qwrVCMemHdr* blk, struct qwrVCCNode* node);
    // Puts blk in the place of the node's current block (links, the var's
    // head and tail, block stamps), attaches it to the node and frees the old
    // block unless keep is set.
    qwaxRC ReplaceNodeVCMemHdr(struct qwrVar* var, struct qwrVCCNode* node, struct qwrVCMemHdr* blk, char keep);

    // Sizes of a node's block (n = the node's value-change count).
    uint8_t LOD_GetXTagType(struct qwrVCCNode* node);
    uint32_t LOD_GetXTagSize(struct qwrVCCNode* node);
    uint8_t LOD_GetXTagDltType(struct qwrVCCNode* node);
    uint64_t LOD_CalcTotalXTagSize(struct qwrVCCNode* node);
    uint64_t LOD_CalcTotalValueSize(struct qwrVCCNode* node, unsigned valSize);
    uint64_t LOD_CalcTotalSeqNumSize(struct qwrVCCNode* node);
    uint64_t LOD_CalcTotalDCGidSize(struct qwrVCCNode* node);
    static unsigned BCN_CalcBusSize(const struct qwrVar* var);
    uint64_t BCNLOD_CalcTotalSize(struct qwrVCCNode* node, unsigned valSize, unsigned extraBytes, char deltaCycle);

    // Logic value patterns. cont: a scalar block of this node is being
    // filled already (an earlier run of the node prepared it).
    qwaxRC BC1_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node, unsigned char& marker,
                              char cont, char deltaCycle);
    qwaxRC BC1_CLK_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                  unsigned char& marker, char cont = 0);
    qwaxRC BC1_CLK_LOD_Insert(const uint2& begin, const uint2& firstDelta, const uint2& period, unsigned& repeat,
                              unsigned char pattern, struct qwrVar* var);
    // Counts the elements a scalar run stores (ordinary records 1, repeat
    // records 2) up to its end marker; the buffer is left where it stopped.
    qwaxRC BC1_Read_ActualVCElem(qwrScanBuf* sbuf, unsigned& count);

    // Repeat records and clock-encoded scalar blocks.
    qwaxRC __ReadBC1WithClkPattern(qwrScanBuf* sbuf, struct qwrVar* var, unsigned char& marker);
    qwaxRC BC1_ClkEncode_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                        unsigned char& marker, char cont, unsigned physCount = 0);
    qwaxRC BC1_ClkEncode_LOD_GetReady(struct qwrVar* var, struct qwrVCCNode* node);
    // Common-buffer mode: a clock-encoded block of physCount elements linked
    // into no chain (the end of the read links it).
    qwaxRC BC1lkEncodeWithoutNavDB_GetReady(struct qwrVCCNode* node, unsigned physCount);
    // The placeholder of a clock-encoded node (the navigation loader's):
    // savedCount value changes of the node are implied, not stored.
    qwaxRC BC1_ClkEncode_MakePlaceholder(struct qwrVar* var, struct qwrVCCNode* node, unsigned savedCount);
    qwaxRC SearchAndRetrieveXTagVCByVCMemIdx(struct qwrVCMemHdr* blk, unsigned idx, uint2* xtag,
                                             unsigned char** val);
    // Cuts the full bus build buffer but its last keep elements, which move
    // to its start (a repeat record continues them).
    qwaxRC BCNCommVCBuf_CutKeepingTail(struct qwrVar* var, unsigned keep);

    // Logical offsets: block index and offset of a logical offset by the
    // buffer's geometry, in the little (word 0 low) or big (word 0 high)
    // word order or as one 64-bit value; the buffer's cursor as a logical
    // offset by the machine endian type; equality.
    qwaxRC GetBlkIdxBlkOffByLogUOff_LtlFmt4b(unsigned* blkIdx, unsigned* blkOff, const qwaxLogUOff* off,
                                             const qwrScanBuf* sbuf);
    qwaxRC GetBlkIdxBlkOffByLogUOff_BigFmt4b(unsigned* blkIdx, unsigned* blkOff, const qwaxLogUOff* off,
                                             const qwrScanBuf* sbuf);
    qwaxRC GetBlkIdxBlkOffByLogUOff_Fmt8b(unsigned* blkIdx, unsigned* blkOff, const qwaxLogUOff* off,
                                          const qwrScanBuf* sbuf);
    qwaxRC GetQwaxLogUOffBySBuf(const qwrScanBuf* sbuf, qwaxLogUOff* out);
    static char IsLogUOffEqual(const qwaxLogUOff* a, const qwaxLogUOff* b);

    // Services the whole-file reader (Section 16) takes from the decoders.
    // The one hook through which it hands a run to the pattern decoders (a
    // made-up node in session-range mode, the pattern, a pattern flag: the
    // second-form flag or the value-size argument); a pattern without a
    // decoder answers the reader's "Unrecognized value pattern." failure (2).
    qwaxRC ReadVCRunByPatternDecoder(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                     unsigned char pattern, unsigned flag, unsigned char& term);
    // The delta time of a record header: plain, or by index into the
    // per-session delta tables.
    qwaxRC ReadDeltaXTagFromSBuf_NoReduce(qwrScanBuf* sbuf, unsigned char header, uint2& delta, unsigned sessionIdx);
    qwaxRC ReadDeltaXTagFromSBuf_HasReduce(qwrScanBuf* sbuf, unsigned char header, uint2& delta,
                                           unsigned sessionIdx);
    // A repeat record of a bus run whose header was read: the alternation of
    // the block's last two values (at its last two intervals) continued for
    // n more value changes appended to the bus block being filled (the BCN
    // build buffer in the common-buffer mode); running gets the last time.
    // -1 without a message when the file's extend-close header does not
    // enable the record or its count code is 3.
    qwaxRC __ReadBCNWithClkPattern(qwrScanBuf* sbuf, struct qwrVar* var, unsigned char header, unsigned valSize,
                                   uint2& running);
    // ==== end of Section 18 ===================================================
    // ==== Section 20: value-change decoding: vectors, buses, reals, strings, special flags, clean-up ====
    //   n-byte, plane and VHDL buses, the bus record loop .. decode/vc_vector.cpp
    //   reals ............................................. decode/vc_real.cpp
    //   raw strings ....................................... decode/vc_string.cpp
    //   compressed buses .................................. decode/vc_cmpbus.cpp
    //   special-flag values ............................... decode/vc_special.cpp
    //   clean-up of a node after decoding ................. decode/vc_cleanup.cpp
    // Readers of one run each (the frame's pattern table calls them): 0 with
    // the run's end marker in marker, or the failure (-1 damaged data after
    // the report, -3 memory, or a block read's code). Values go into the
    // node's exact block (the build buffers in the common-buffer mode).
    qwaxRC BCN_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node, unsigned char& marker,
                              char deltaCycle, unsigned char code);
    qwaxRC BCN_AB_BUS_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                     unsigned char& marker, char diff, char deltaCycle);
    qwaxRC BCN_AB_BUS2_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                      unsigned char& marker);
    qwaxRC BCN_CD_BUS_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                     unsigned char& marker, char diff);
    qwaxRC BCN_CD_BUS2_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                      unsigned char& marker);
    qwaxRC BCN_AB_MEM_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                     unsigned char& marker, char diff, char deltaCycle);
    qwaxRC BCN_VHDL_CBUS_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                        unsigned char& marker);
    qwaxRC REAL_BCN_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                   unsigned char& marker, char deltaCycle);
    qwaxRC RAW_STRING_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                     unsigned char& marker);
    // A string block: one pointer slot per value change of the node.
    qwaxRC RawString_GetReady(struct qwrVar* var, struct qwrVCCNode* node);
    // Patterns 18 and 19 (any other code fails).
    qwaxRC BCN_CMPR_BUS_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                       unsigned char& marker, unsigned char code);
    // Special-flag values (pattern 40) and their block: flag bytes (padded
    // to 4), value slots of the style's stored size, times, sequence numbers.
    qwaxRC BCN_NV_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                 unsigned char& marker, char unused);
    unsigned CalcateBusSizeByPatternStyle(struct qwrVar* var);
    qwaxRC BCNLOD_NV_GetReady(struct qwrVar* var, struct qwrVCCNode* node, unsigned size, char deltaCycle, char keep);
    qwaxRC BCNLOD_NV_PointToFirstValue(struct qwrVCCNode* node, unsigned size, char deltaCycle);

    // Clean-up of a node after decoding (the frame calls FinishDecodedNode at
    // the end of the var's records in a node whose block holds value
    // changes): the boundary with a computed block before it or an event node
    // after it, then the node marked loaded. node becomes null when it left
    // the container; removed (may be null) gets 1 when a P2S node went.
    qwaxRC FinishDecodedNode(struct qwrVar* var, struct qwrVCCNode*& node, char* removed);
    qwaxRC RemoveFirstValueIfDupWithPrevComputedLastValue(struct qwrVar* var, struct qwrVCCNode*& node);
    bool IsForceValueDuplicated(struct qwrVCMemHdr* prev, struct qwrVCMemHdr* cur, unsigned size);
    // On success blk is the new block (one element fewer, the old one freed).
    qwaxRC RemoveVCMemFirstValue(struct qwrVCMemHdr*& blk, struct qwrVar* var);
    qwaxRC RemoveDumpedValueAtEventTimeForVCC(struct qwrVar* var, struct qwrVCCNode*& node, char& removed);
    qwaxRC DeleteNoVCVCMemAndNode(struct qwrVar* var, struct qwrVCCNode* node, char freeIt);
    char IsEventVCMem(struct qwrVCMemHdr* blk);
    qwaxRC ResetFirstDumpVCMemForDeferInHashIfNeed(int64_t idcode);
    // ==== end of Section 20 ===================================================
    // ==== Section 29: property values, begin/end time blocks, recordings =====
    //   property runs (both forms), begin/end blocks ..... decode/vc_prop.cpp
    //   method, sequence, snapshot and thread runs ........ decode/vc_method.cpp
    // Readers as in Section 20. A property var's begin/end block hangs on
    // its extra information (the loaded word) and goes with UnloadVarExtraInf.
    qwaxRC BCN_PROP_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                   unsigned char& marker, unsigned char code);
    qwaxRC BCN_PROP_NEW_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                       unsigned char& marker, unsigned char code);
    qwaxRC BCN_PROP_LOD_GetReady(struct qwrVar* var, struct qwrVCCNode* node);
    qwaxRC BCN_PROP_LOD_Insert(const uint2& begin, const uint2& end, unsigned value, unsigned seqNum,
                               struct qwrVar* var, unsigned char ctrl);
    bool IsNewPropVal();
    bool HasFailureDetail();
    bool UseNewPropVal();
    qwaxRC FindAssertEventStringIdx(unsigned strArr);
    bool IsAssertEventVal(unsigned strIdx, unsigned strArr);
    void SetPropValControlEventField(unsigned char ctrl, struct qwrPropVarValue2& rec, struct qwrVar* var,
                                     struct qwrVCMemHdr* blk);
    qwaxRC __GetPrevVCEventStatus(const struct qwrVCMemHdr& hdr, unsigned char& status);
    // Begin/end time blocks (empty operations in the qread and debug modes).
    qwaxRC AllocBEBlock(struct qwrVar* var, unsigned n);
    qwaxRC PrepareBEBlockCreation();
    qwaxRC CreateBETimeAfterProbe(struct qwrVar* var, unsigned n);
    qwaxRC UpdateBETimeAfterProbe(struct qwrVar* var, unsigned n);
    void InsertOneBETimePair(struct qwrVar* var, const qwaxXTag& begin, const qwaxXTag& xtag,
                             struct qwrVCMemHdr* blk, char topBit);
    void SortBEBlock(struct qwrVar* var);
    static int CompareBETimePair(const void* a, const void* b);
    // The per-file switch of the begin/end blocks (on after open).
    void SetLoadPropBeginTimeBlock(char on);
    char IsLoadPropBeginTimeBlock();
    // Method recordings: method runs (29), method sequence runs (30) and
    // session snapshots (31); the seq-time map and the begin var.
    qwaxRC BCN_METHOD_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                     unsigned char& marker);
    qwaxRC BCN_METHOD_LOD_GetReady(struct qwrVar* var, struct qwrVCCNode* node);
    qwaxRC CreateMethodEndTimeHash();
    qwaxRC MethodSeqTimeMapHashInsertBeginTime(qwaxXTag& xtag, unsigned& delta, unsigned& seqId);
    qwaxRC MethodSeqTimeMapHashInsertEndTime(qwaxXTag& xtag, unsigned& delta, unsigned& seqId);
    qwaxRC MethodSeqTimeMapHashProbe(unsigned& seqId, qwaxXTag& begin, unsigned& beginDelta, qwaxXTag& end,
                                     unsigned& endDelta);
    qwaxRC MethodBeginVC_GetReady(struct qwrVar* var, unsigned count);
    qwaxRC MethodBeginVC_Insert(qwaxXTag& xtag, unsigned& delta, unsigned& value);
    qwaxRC MethodBeginVC_Flush();
    qwaxRC __ReadBCNMethodSeqVC(qwrScanBuf* sbuf, struct qwrVar* var, unsigned char h);
    qwaxRC BCN_METHOD_SEQ_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                         unsigned char& marker);
    qwaxRC BCN_METHOD_SEQ_LOD_GetReady(struct qwrVar* var, struct qwrVCCNode* node);
    qwaxRC BCN_METHOD_SNAPSHOT_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                              unsigned char& marker);
    qwaxRC BCN_METHOD_SNAPSHOT_LOD_GetReady(struct qwrVar* var, struct qwrVCCNode* node, unsigned count);
    // The snapshot run of a session (null: none read).
    struct qwrVCMemHdr* GetMethodSnapshot(unsigned session);
    void CleanUpMethodEndTimeMap();
    // Thread sequences (33): thread records and the thread history.
    qwaxRC PrepareThreadRecCreation(struct qwrVar* var, struct qwrVCCNode* node);
    qwaxRC BCN_THREAD_SEQ_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                         unsigned char& marker);
    qwaxRC CreateThreadHistory();
    void CleanUpThreadRec();
    // Multi-dimensional arrays (12): every change goes to the element var of
    // its address, made on first use with the array's initial value.
    qwaxRC BCN_MDA_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                  unsigned char& marker);
    qwaxRC InsertVCToMdaVarByAddr(struct qwrVar* var, int address, qwaxXTag* xtag, unsigned seqNum,
                                  unsigned char* value);
    qwaxRC InsertVCToAllAddrOfMdaVar(struct qwrVar* var, qwaxXTag* xtag, unsigned seqNum, unsigned char* value);
    qwaxRC InsertVCToMdaVarByDynamicVar(struct qwrVar* elem, qwaxXTag* xtag, unsigned seqNum,
                                        unsigned char* value);
    qwaxRC PrepareValCreationForTheMdaVar(struct qwrVar* var);
    qwaxRC InsertInitValToMdaVarByDynamicVar(struct qwrVar* var, struct qwrVar* elem);
    unsigned char* MdaOneBitValToFullVal(struct qwrVar* var, unsigned char* oneBit);
    qwaxRC GetEffectiveMdaAddrArray(struct qwrVar* var, unsigned known, unsigned& count, int*& addresses);
    // The element vars by address: 0 found, 112 not made yet (out null), -1
    // not an mda var or no extra information.
    qwaxRC GetOrCreateDynamicVarByMdaAddr(struct qwrVar* var, int address, struct qwrVar*& elem);
    qwaxRC GetDynamicVarByMdaAddr(struct qwrVar* var, int address, struct qwrVar*& elem);
    qwaxRC CreateDynamicVarByMdaAddrAfterProbe(struct qwrVar* var, int address, struct qwrVar*& elem);
    // Appends every value change of from to to (same value size).
    qwaxRC CopyMdaEmbeddedVC(struct qwrVar* from, struct qwrVar* to);
    struct sysHashStruct* InitMdaAddrElemHs(struct qwrMdaVarExtraInf* mda);
    qwaxRC InitMdaAddrElemPool();
    qwaxRC InitMdaInitValBuf();
    // Unloads the element vars of an mda var and gives them back.
    void UnloadMdaElemVars(struct qwrVar* var);
    // The element pool, the element-var tables and the buffers (the close).
    void CleanUpMDA();
    // ==== end of Section 29 ===================================================
    // ==== Section 21: signal list, whole-file loading, view window, session ranges ====
    //   load/diskload.cpp, load/wholefile.cpp; state in qwrData20 (Section 21).
    // The file has a session in the data file or a split value-change file.
    bool qwrHasAnySession();
    // The chain and run offsets of the file need 64 bits (flush bytes 196, 199).
    bool LoadUses64BitOffsets();
    // The file was found overwritten: nothing more is loaded from it.
    bool IsLoadFileOverwritten();
    // One field of a 2.0-2.2 chain record by its width code (0: 1 byte,
    // 1: 2, 2: 4, 3: 8 bytes, an 8-byte one by the byte order and the machine
    // endian type): 0, or the field reader's failure.
    qwaxRC ReadOldChainField(qwrScanBuf* sbuf, unsigned code, uint64_t& out);
    // The var's max-start chain log offset (0: no chain) from its holder, or
    // read on demand from the log of value-change file fileIdx: 0 or -1.
    qwaxRC GetVarMaxStartChainOff(struct qwrVar* var, unsigned fileIdx, uint64_t& off);
    // The view window: whether it is set, and the value-change block range
    // it covers ([0, 0xFFFFFFFF] without a window).
    bool IsViewWindowOn();
    void GetViewWindowBlkRange(uint32_t& first, uint32_t& last);
    // Frees the loaded value changes of every var (containers included, open
    // traverse handles disregarded) and closes the value-change regions: 0, -1.
    qwaxRC PurgeSignalRegions();
    // The file block of the var's last loaded run (0 without one).
    uint32_t VarLastLoadedBlkIdx(struct qwrVar* var);
    // Loaded value changes of the var: the real elements of its runs.
    unsigned LoadedVCCount(struct qwrVar* var);
    // Frees value changes that the reader made for a var in separately
    // allocated blocks, and its container: 0, -1.
    qwaxRC FreeReaderMadeVC(struct qwrVar* var);
    // The value-change region exists (made on first use): false when memory
    // is exhausted. The on-the-fly region is closed and forgotten.
    bool EnsureValueChangeRegion();
    void CloseOnTheFlyRegion();
    // ==== end of Section 21 ===================================================
    // ==== Section 22: navigation database, load on demand, chain extensions ====
    // The entry points of this road are operations of the reader object
    // (qwrObjectSlots.def): LoadSignalLOD, LoadSignalLOD_Off32/_Off64,
    // LoadSignalLOD_ReadVC, LoadSignalArray_Impl, qwrLoadSignalArray (with a
    // time), LoadNavDB_Off32/_Off64, InitialOrResetMaxHeapVCChain, the chain
    // record readers and RemoveDuplicatedRereadVC (bodies in load/navdb*.cpp,
    // load/ondemand.cpp, load/chainext.cpp). The traversal's load on drawing
    // decodes one node with ReadOrComputeVCOnDemand(var, node, ...).
    // ==== end of Section 22 ===================================================
    // ==== Section 24: event data, offsets, counts, unfinished events, call stacks ====
    //   records, field values, release .. decode/event_record.cpp
    //   access by id, tables, layout ..... decode/event_access.cpp
    //   offset array, count table ........ decode/event_offsets.cpp
    //   unfinished events ................ decode/event_unfinished.cpp
    //   call stacks ...................... decode/event_callstack.cpp
    // State in qwrData20 (Section 24, decode/events.h). Records are lent:
    // valid until replaced or the reader object is closed. Results: 0; -1 a
    // damaged or unknown record or a read failure; -3 memory exhausted; -30
    // an event whose id is known but whose record is not stored (yet).
    // Counts and sizes read from the file are checked against the bytes
    // there before they size anything.
    qwaxRC GetEventDataById(int64_t id, struct qwrEventDataElem*& out);
    qwaxRC GetEventDataLogUOffById(int64_t id, int64_t& pos);
    qwaxRC ReadEventDataByLogUOff(int64_t id, struct qwrEventDataElem*& out, int64_t pos);
    qwaxRC ReadEventDataByCompressBlkNum(int64_t id, struct qwrEventDataElem*& out, int64_t blk);
    // Decodes the next short record group at the cursor (a decompressed block).
    qwaxRC ReadOneGroupEventData(class qwrCursor& cur);
    qwaxRC ReadEventDataLayout();
    qwaxRC CheckAndGetEnoughEventDataBlkLayoutArr();
    qwaxRC InitializeEventDataElemHash();
    qwaxRC InitializeEventDataBeginEndIDHash();
    // One field value at the cursor: out (null for element size -4) and the
    // bytes taken. fromMemory 0: the block form, where a string takes the 4
    // bytes of its index; else a value takes its element size.
    qwaxRC CloneFieldValue(unsigned char*& out, class qwrCursor& src, int elemSize, unsigned& consumed,
                           char& isString, char& isPacked, char fromMemory);
    qwaxRC GetStreamDenseFieldArrByStreamId(int streamIdcode, int*& arr, unsigned& count);
    // Releases what a record owns (the call-stack record when withCallStack).
    void FreeEventDataElem(struct qwrEventDataElem& rec, char withCallStack);
    void DestroyEventCallStackData(struct qwrEventDataElem* rec);
    // A placeholder for an unconfirmed event the value-change decoders meet.
    qwaxRC InsertUnfinishedEventData(int64_t id, uint2 begin, uint8_t type, int owner);
    void CleanUpEventData();
    qwaxRC LoadEventDataLogUOffArray();
    qwaxRC InitializeEventVCCMaxDeltaIdHS();
    qwaxRC GetEventStreamMaxDeltaIdByVarIdcode(int idcode, int64_t& out);
    qwaxRC GetEventStreamMaxDeltaId(int64_t& out);
    qwaxRC GetEventVarVCCountdByVarIdcode(int idcode, uint64_t& out);
    void CleanUpVCCMaxDeltaID();
    qwaxRC ReadUnfinishEventData();
    qwaxRC GetEventCallStackByEventId(int64_t id, struct qwaxEventCallStack*& frames, unsigned& count);
    qwaxRC ReadEventCallStackBlkOffArrAndStrTable();
    qwaxRC ReadEventCallStackArrByQwaxLogUOff(const qwaxLogUOff& off, struct qwaxEventCallStack*& frames,
                                              unsigned& count);
    qwaxRC ReadEventCallStackData(int fd);
    qwaxRC ReadCallStackStrTable(int fd);
    qwaxRC ReadCallStackBlkLayout(int fd);
    qwaxRC CheckAndGetEnoughCallStackStrArr(uint32_t more);
    qwaxRC CheckAndGetEnoughCallStackBlkArr(uint32_t more);
    void UpDateCallStackBlkOffHasBeenRead();
    // ==== end of Section 24 ===================================================
    // ==== Section 29: transactions, coverage, lists and class instances ====
    //   run reader, records, transaction table, queries .. decode/vc_trans.cpp
    //   begins placed in begin-time order ................ decode/vc_trans_place.cpp
    //   coverage, list and instance runs ................ decode/vc_cover.cpp
    // The transaction state (decode/vc_trans.h) is held by the decoding state
    // and made on first use; null when no memory can be had.
    struct qwrTransTables* GetTransTables();
    // The transaction table: made on first use (0, -3); an element by id or
    // null; an entry for a new id (-1 after the report for an id present, -3
    // when the pool is exhausted); an element removed with its record.
    qwaxRC PrepareTransCreation();
    struct qwrTransElem* GetTransById(unsigned id);
    qwaxRC AddToTransHT(unsigned id, struct qwrTransMemHdr* trans, struct qwrVar* var);
    qwaxRC FreeTransElem(struct qwrTransElem* elem);
    // Frees every transaction, the table and the scratch arrays.
    void CleanUpTransaction();
    // The stream table's largest attribute count of a var raised to n: 0, -29
    // for a missing var or one without idcode, or the table's failure.
    qwaxRC UpdateStreamMaxAttrCount(struct qwrVar* var, unsigned short n);
    qwaxRC UpdateStreamMaxAttrCount(int idcode, unsigned short n);
    // A run of pattern 9 or 28 (code): records up to the end marker. The node
    // becomes null when it gave all its begins to earlier nodes and left the
    // container. 0, or the failure that ends the node.
    qwaxRC BCN_TRANS_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode*& node,
                                    unsigned char& marker, unsigned char code);
    // The delta-cycle form of such a run (no run selects it): a header whose
    // bits carry the inline delta time, the delta-cycle number and the group
    // id, no sequence numbers; the common buffer is not built at its end.
    qwaxRC BCN_DC_TRANS_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode*& node,
                                       unsigned char& marker, unsigned char code);
    // The node's stream block (room for its count) becomes the one being
    // filled; the old block is freed when freeOld is set.
    qwaxRC BCN_TRANS_LOD_GetReady(struct qwrVar* var, struct qwrVCCNode* node, char freeOld);
    // One begin (kind 0; record: a qwrTransMemHdr the call takes over) placed
    // and entered in the transaction table.
    qwaxRC BCN_TRANS_LOD_Insert(unsigned char kind, const uint2& xtag, unsigned seq, unsigned char* record,
                                struct qwrVar* var);
    qwaxRC InsertBeginTrans(struct qwrVar* var, struct qwrTransMemHdr* rec, const uint2& xtag, unsigned seq);
    qwaxRC InsertBeginTransWithoutNavDB(struct qwrVar* var, struct qwrTransMemHdr* rec, const uint2& xtag,
                                        unsigned seq);
    // The end of a node's records: its block made exact.
    qwaxRC BCN_TRANS_LOD_FinishNode(struct qwrVar* var, struct qwrVCCNode* node);
    // The end of a run in the common-buffer mode: the buffer becomes blocks.
    qwaxRC BCN_TRANS_CommonFinish(struct qwrVar* var);
    // After a stream var is loaded: every loaded node counts what it holds.
    qwaxRC AdjustNodesOfStream(struct qwrVar* var);
    // Deletes a node from the var's container with its block (out of the
    // var's chain, then freed): 0, or -1 when the container keeps the node
    // (it keeps its block too).
    qwaxRC DeleteNodeAndItsBlock(struct qwrVar* var, struct qwrVCCNode* node);
    // A transaction by id: 0 and the process-wide answer, or 110 (null).
    qwaxRC GetTransInfo(unsigned id, struct qwrTransInfo*& info);
    // The idcode of the stream var that holds transaction id: 0, or 110 (-1).
    qwaxRC FindTransOwner(unsigned id, int& owner);
    // Coverage (13), list (16), obsolete list (14) and instance (15) runs.
    qwaxRC BCN_COVERAGE_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                       unsigned char& marker);
    qwaxRC BCN_LIST_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                   unsigned char& marker);
    qwaxRC BCN_OBSOLETE_LIST_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                            unsigned char& marker);
    qwaxRC BCN_INST_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode*& node,
                                   unsigned char& marker);
    // The class data-type idcode of an instance var (types 42, 47): 0, or -1.
    qwaxRC GetClassDTIdcodeFromVarPtr(struct qwrVar* var, unsigned& dtIdcode);
    // Runs of the delta-cycle-and-group-id form (decode/vc_deltacycle.cpp),
    // read from a scan buffer standing at the run's first record (the frame
    // never picks them). cont: the scalar block of this node is being filled
    // already. Not in the common-buffer mode.
    qwaxRC BC1_DC_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node, unsigned char& marker,
                                 char cont);
    qwaxRC RAW_STRING_DC_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                        unsigned char& marker);
    qwaxRC BCN_DC_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node, unsigned char& marker);
    qwaxRC BCN_DC_AB_BUS_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                        unsigned char& marker);
    qwaxRC BC1_DC_LOD_Insert(const uint2& xtag, unsigned dc, unsigned gid, unsigned char value);
    qwaxRC BCN_DC_LOD_Insert(const uint2& xtag, unsigned dc, unsigned gid, const unsigned char* value,
                             struct qwrVar* var, unsigned n);
    // The a plane of bits bits (each a word followed by a zero b word).
    qwaxRC BCN_DC_LOD_InsertAValue(const uint2& xtag, unsigned dc, unsigned gid, const unsigned* a,
                                   struct qwrVar* var, unsigned bits);
    qwaxRC LOD_InsertDeltaCycle(unsigned dc);
    qwaxRC LOD_InsertGroupId(unsigned gid);
    // Event (36), relation (37) and index (38) runs (decode/vc_event.cpp):
    // only value changes naming known events are kept; a node left with none
    // is deleted and node becomes null (the caller goes on without it).
    qwaxRC BCN_EVENT_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode*& node,
                                    unsigned char& marker);
    qwaxRC BCN_RELATION_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode*& node,
                                       unsigned char& marker);
    qwaxRC BCN_INDEX_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode*& node,
                                    unsigned char& marker);
    // Earlier nodes whose range reaches past the node's (new) start are
    // pulled back to it (only while a view window is set).
    void AdjustPrevNavDBTime(struct qwrVCCNode* node);
    // The node's run holds fewer value changes than the node counted: the
    // node's count and run become exact; a run with none leaves with its
    // node (node becomes null). 0, or the failure of the new run.
    qwaxRC ShrinkVCChunkAndUpdateNavDB(struct qwrVar* var, struct qwrVCCNode*& node);
    // ==== end of Section 29 ===================================================
    // ==== Section 26: reader-made value changes ================================
    //   vcmem/dynamic_vc.cpp, vcmem/dynamic_prop.cpp; state in qwrData20 (Section 26).
    // Building one var's value changes: GetReady, InsertOneVC per value change
    // in time order (reverse order for backward building), Flush (Flush2 in
    // delta mode). Results are qwaxRC; the chunk builders return the block or
    // null.
    qwaxRC DynamicVC_GetReady(struct qwrVar* var, int dir, char pack, uint32_t capacity, char delta);
    qwaxRC DynamicVC_InsertOneVC(const qwaxXTag* xtag, unsigned* p, unsigned* q, unsigned n,
                                 const unsigned char* value, char check, char skipValue, char skipTime);
    qwaxRC DynamicVC_InsertOneVC(const qwaxXTag* xtag, unsigned n, const unsigned char* value);
    qwaxRC DynamicVC_InsertOneVC(const qwaxXTag* xtag, unsigned n, const unsigned char* value, char check);
    qwaxRC DynamicVC_Flush(char tervix);
    qwaxRC DynamicVC_Flush2();
    qwaxRC DynamicVC_DeleteChunk(struct qwrVar* var, const qwaxXTag* xtag, struct qwrVCMemHdr* blk);
    qwaxRC DynamicVC_DeleteChunk(struct qwrVar* var, const qwaxXTag* xtag);
    qwaxRC DynamicVC_DeleteChunk(const qwaxXTag* xtag, struct qwrVCMemHdr* blk);
    qwaxRC DynamicVC_DeleteChunk(const qwaxXTag* xtag);
    qwaxRC DynamicVC_ProbeTervixExtraChunk(struct qwrVar* var, const qwaxXTag* xtag);
    qwaxRC DynamicVC_ProbeTervixExtraChunk(const qwaxXTag* xtag);
    qwaxRC DynamicVC_BuildVCMem(struct qwrVar* var);
    qwaxRC DynamicVC_BuildAndInsertBCNVCMem(struct qwrVar* var);
    qwaxRC DynamicVC_BuildDltVCMem(struct qwrVar* var, char tervix);
    struct qwrVCMemHdr* DynamicVC_BuildAndInsertBCNDltVCMem(struct qwrVar* var, unsigned first, unsigned last,
                                                            unsigned width, char tervix);
    struct qwrVCMemHdr* DynamicVC_MergeWithExistingVCMem(struct qwrVar* var, const struct qwrVCCTNRNodeUnion* rec,
                                                         struct qwrVCMemHdr* blk);
    void DynamicVC_PointToBeginCursor();
    qwaxRC AllocDynamicVCBuf(struct qwrVar* var, uint32_t capacity, char delta);
    struct qwrVar* GetOneDynamicVarHdl();
    qwaxRC FreeOneDynamicVarHdl(struct qwrVar* var);
    // The reader's close: the build buffer and the scratch.
    void CleanUpDynamicVCBuf();
    struct qwrDynVCState* GetDynVCState();
    // Reader-made property values (pattern 23) and their string table.
    qwaxRC DynamicVC_GetReady_PROP(struct qwrVar* var, unsigned count);
    qwaxRC DynamicVC_InsertOneVC_PROP(const qwaxXTag* end, const qwaxXTag* begin, unsigned seqNum,
                                      const unsigned char* str);
    qwaxRC DynamicVC_Flush_PROP();
    qwaxRC InitializeDynamicPropStrHT();
    int ProbeAndCreateInDynamicPropStrHT(const char* str, struct qwrDynamicPropStrElem** out);
    qwaxRC CreateDynamicPropStrElemAfterProbe(const char* str, struct qwrDynamicPropStrElem** out);
    qwaxRC GetDynamicPropStrByIdx(unsigned idx, char*& out);
    void CleanUpDynamicPropStrHT();
    // The file's thread history (null until the thread records are read).
    class IntervalTree* GetThreadHistory();
    // ==== end of Section 26 ===================================================
    // ==== Section 29: the 1.x reader: header, block maps, trees, var records ====
    // (file/v1header.cpp, file/v1blkmap.cpp, file/v1var.cpp, tree/v1treeblk.cpp, tree/v1tree.cpp)
    bool ReadHdr();  // the header into the 1.x reader data; false with its message
    static bool IsTheQWAXNeedChangeHdr(int fd);  // the 256-byte layout (minor version below 7)
    static bool ConvertQwaxHdrToNew(qwrHeaderSec* header, int fd);
    bool ManageFile_ByFileStatus();
    void LockForSync(int* token);  // the counted 1.x lock; token: the level before
    void UnlockForSync(int token);
    char* GetAnnotation1x(unsigned* length);  // null for a live file or none
    long double GetMinDTag1x() const;
    long double GetMaxDTag1x() const;
    void ResetLookPtr();
    bool IsTmpFileValid();
    void FoulCurrDCmpEvtBlk();
    static void InitOnTheFlyVar(qwrVarRec* var, uintptr_t value);
    void RegisterHeaderCBFunc1x(char (*cb)(qwrHeaderSec*));
    void RegisterTwoKHeaderCBFunc(char (*cb)(qwri2KHdr*));
    // The callbacks of the in-core value-change store and of the chunk
    // buffers, kept in the reader data (nothing without it).
    void RegisterExeOrdinaryVCCBFunc(qwrExeCBFunc exe, qwrOrdinaryVCCBFunc ordinary, void* client_data);
    void RegisterAllocAssocMemCBFunc(qwrAllocAssocMemCBFunc cb);
    void RegisterPatternVCCBFunc(qwrPatternVCCBFunc cb);
    void RegisterReturnAssocMemCBFunc(qwrReturnAssocMemCBFunc cb, void* user_data);
    // The header of a 1.x file at path, in the 272-byte layout, handed to cb
    // (when given): converted when its byte-order word reads 0x04030201.
    // False when the file cannot be opened or its header read.
    static bool GetHeaderSec(const char* path, qwrHeaderCBFunc cb);
    // The sweep statistics table (file/v1sweep.cpp): read at the open of a
    // finished file; sweep numbers to their condition pairs. Results as the
    // other idcode tables: 107 found, 108 made (or not found), 109 failed.
    qwaxRC ReadSweepStatInfo();
    qwaxRC InitializeSweepStatTbl();
    qwaxRC ReadSweepStatFile();
    bool IsThereSweepStatTbl();
    qwaxRC ProbeAndCreateSweepStatElemInHT(qwrSweepStatElem* record, qwrSweepStatElem** entry);
    qwaxRC ProbeSweepStatElemInHT(qwrSweepStatElem* key, qwrSweepStatElem** entry);
    void CleanUpSweepStatTbl();
    // The sweep record of a sweep var into var.extra_inf: 107, 108 unknown
    // sweep, -1 without the table, -3. The caller frees it with
    // FreeVarExtraInf_Sweep once the var's callback returned.
    qwaxRC ReadVarExtraInf_Sweep(unsigned sweep_idcode, qwaxTreeCBDataVar& var);
    static void FreeVarExtraInf_Sweep(qwaxTreeCBDataVar& var);
    char Read2KHdr();  // 1 success, 0 failure (with its message)
    static qwaxRC CreateNew2KHdr(int fd, uint32_t order, uint8_t* image);
    qwri2KSlot* Locate2Khk_ByIdx(int index);
    qwri2KSlot* LocateTheLastBlkMap();
    char Peek2KHdr();
    qwri2KHdr* GetLogVDList();
    qwrVarRec* LocateVarId_ByVarIdcode(int idcode);
    int LocateVarIdcode_ByVarId(const qwrVarRec* var);
    unsigned short LocateHMLastLogVD_ByVarId(const qwrVarRec* var);
    uint32_t* LocateSyncVarId_ByVarId(const qwrVarRec* var);
    char VarHadValueOnDisk(const qwrVarRec* var);
    struct qwriTreeRec* GetTreeHead();
    // A live file (file/v1sync.cpp): the header, chain areas and block maps
    // re-read; the sync chain words of the temporary files; the ranges of
    // uncompressed value changes they point to and the remained block.
    bool Refresh1x();
    bool UpdateEtc();
    bool ReadUpdatedHdr();
    bool RefreshChainArea();
    bool RefreshHeader();
    void ReadSyncVarChainArea();
    void ReadStaticSyncVarChainArea();
    void ReadDynamicSyncVarChainArea();
    void ClearSyncVarChains(struct qwriTreeRec* first);
    char ReadSyncVarRange(const uint2* syncLogVD);
    char ReadVCBlk_ByRange();
    // The value changes of 1.x files (decode/v1vc.cpp, decode/v1pattern.cpp):
    // segment chains from a var's last log VD (which file: 1 the sync
    // ranges of the temporary file, 2 the value-change blocks), handed to
    // the callbacks registered here. Results: 0; -1 damage or a read that
    // found no block; -3 memory.
    qwaxRC ReadQwaxVC_ByFileType(struct qwrDCmpVarRec* rec);
    qwaxRC ReadSyncVC_ByFileType(struct qwrDCmpVarRec* rec);
    // One segment at the record's block and offset; a chain that goes on
    // puts the record into the bucket of its next block.
    qwaxRC ReadQwaxVC_ByFileTypeAndBlockBucket(struct qwrDCmpVarRec* rec);
    qwaxRC ReadQwaxVC_Comm(struct qwrDCmpVarRec* rec, uint2* logvd, int whichFile);
    qwaxRC ReadSyncVC_Comm(struct qwrDCmpVarRec* rec, uint2* logvd, int whichFile);
    qwaxRC ReadOrdinaryVC(struct qwrDCmpVarRec* rec);
    qwaxRC ReadOneSegment(struct qwrDCmpVarRec* rec, bool ordinaryOnly, bool chunkPerSegment, uint64_t& distance);
    qwaxRC WalkSegments(struct qwrDCmpVarRec* rec, const uint2* logvd, int whichFile, bool ordinaryOnly);
    char ReadVCBlk_ByOffset(unsigned offset);
    bool PrepVCBlk(const uint2* logvd, int whichFile);
    bool PrepVCBlk_Buf();
    // Primitive reads across block ends (0 after a failed read, which sets
    // the failed flag of the reader data).
    bool PrepVCBlk_Chars(unsigned n, unsigned char* out);
    uint8_t PrepVCBlk_Byte();
    uint16_t PrepVCBlk_Short();
    uint32_t PrepVCBlk_Int();
    float PrepVCBlk_Float();
    double PrepVCBlk_Double();
    uint64_t PrepVCBlk_ByCode(unsigned code);
    unsigned char* VCValueBuffer(unsigned n);
    bool StopReadingOrdinaryVC(struct qwrLastStopXTag* stop, const uint2& t);
    bool StopReadingPatternVC(struct qwrLastStopXTag* stop, const uint2& t);
    void InsertDCmpVar(struct qwrDCmpVarRec* rec);
    void ByteSwap_VC(struct qwrDCmpVarRec* rec);
    static uint2* CalculateLogVD(unsigned blk, unsigned off);  // one process-wide result
    static unsigned GetBlkIdx_ByLogVD(const uint2* logvd);
    static unsigned GetBlkOff_ByLogVD(const uint2* logvd);
    static unsigned CalculateByteCount(const qwrVarRec* var);
    qwaxRC ReadPatternVC(struct qwrDCmpVarRec* rec);
    qwaxRC ReadZeroOneCycleVC(struct qwrDCmpVarRec* rec, uint8_t flags, unsigned n);
    qwaxRC ReadSameDurationVC(struct qwrDCmpVarRec* rec, unsigned n);
    qwaxRC ReadClockVC(struct qwrDCmpVarRec* rec, uint8_t flags, unsigned n);
    struct qwrAssocMem_Comm* PatternSignal_AllocAssocMem(int style, unsigned n, void* param);
    qwaxRC VCChunkBuf_GetReady(struct qwrDCmpVarRec* rec);
    qwaxRC VCChunkBuf_GotOneVC(const uint2& t, unsigned seq, const unsigned char* value, unsigned n,
                               bool repeatMerge);
    void VCChunkBuf_Flush();
    void VCChunkBuf_FlushRemainder();
    static void WidenMinMaxAnalogVal(struct qwrMinMaxAnalogValRec* rec, double v);
    char ReadRemainedVC(int blkIdx, int offset, int& size);
    // Tree blocks and their readers (results: 0, 2 corrupt or ended, 17 block too large, -1).
    qwaxRC DCmpTreeBlk(int fd, int& size);
    qwaxRC Tree_ReadByte(int fd, unsigned char* out);
    qwaxRC Tree_ReadShort(int fd, short* out);
    qwaxRC Tree_ReadInteger(int fd, int* out);
    qwaxRC Tree_ReadFloat(int fd, float* out);
    qwaxRC Tree_ReadDouble(int fd, double* out);
    qwaxRC Tree_ReadNByte(int fd, unsigned count, unsigned char** out);
    qwaxRC Tree_ReadString(int fd, char** out);
    qwaxRC BugCorrected_ReadVarIdcode(int fd, int* idcode);
    qwaxRC ReadTree_Data();  // every tree to the callback: 0, 87 no tree, 26, 2, 17, -1, -3
    qwaxRC ReadVarChainArea(int fd, struct qwriTreeRec* tree);
    // The VCD (2 MiB) and OZIX (1 MiB) text outputs of both generations
    // (tree/textout.cpp). A null path writes to standard output; append
    // opens an existing file at its end. Flushes write every pending byte.
    qwaxRC OpenVcd(const char* path, char append);
    void WriteCharsToVcdBuf(const char* text);
    void FlushVcdBuf();
    char IsVcdBufEmpty();
    void CloseVcd();
    qwaxRC OpenOzix(const char* path);
    void WriteCharsToOzixBuf(const char* text);
    void FlushOzixBuf();
    char IsOzixBufEmpty();
    void CloseOzix();
    void ReformatCharsToOzixBuf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void ReformatCharsToVcdBuf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void VReformatCharsToTextBuf(bool vcd, const char* format, va_list ap);
    // ==== end of Section 29 ===================================================
};
