// The value-change iterators a client gets from a reader object.
//
// qwrVCIterOne walks the value changes of one var (made by
// qwrObject::qwrCreateVCTrvsHdl and its kin); qwrTimeBasedVCIterOne walks
// several vars in time order (qwrObject::qwrCreateTimeBasedVCTrvsHdl). Both
// are records owned by their reader object and given back with qwrFree. The
// methods are plain (non-virtual) members; the iterator's state and the
// remaining methods belong to the traversal code.
#pragma once

#include "qwaxTypes.h"
#include "qwrExport.h"
#include "qwrObjectTypes.h"

struct qwrDenseBlkList;
struct qwrVCMemHdr;
class qwrVCMemAccess;

// An 8-byte time as a {high, low} pair.
typedef qwaxXTag qwaxHLTag;
// The special flag of a value change of the nv pattern (0 for other
// patterns; 1: the value is absent).
typedef unsigned int qwaxSpecialVCFlag;
// The source of a force/release/deposit value: 0 the design, 1 outside it.
enum qwaxFRDSourceType : int {};
struct qwrMethodSeqValue;

// What a non-blocking move passed over: the time range of value changes
// that are not in memory. Bit 0 of flags is 1 when the last move met such a
// range; the other bits are the client's.
struct qwrNonBlkTrvsInfo {
    qwaxXTag begin;  // first time of the range passed over
    qwaxXTag end;    // last time of the range passed over
    unsigned int flags;
};

// The layout of the run an iterator stands on, worked out once per run by
// the walk and kept with the iterator: the run and the header words and var
// facts it follows from (a run changed in place, or replaced at the same
// address, is worked out again), and where its times and values lie. Read
// and written by the walk only; a cleared record holds no run.
struct qwrVCRunView {
    const qwrVCMemHdr* run;  // run worked out; null: none
    uint64_t key[2];         // its header words, pattern and time type; the var's byte count and packing
    uint64_t xtag_off;       // times, from the start of the data area
    uint64_t val_off;        // values, from the start of the data area
    uint64_t elem_size;      // bytes of one value
    uint32_t time_width;     // bytes of one time entry (2, 4, 8)
    uint32_t kind;           // how a read takes the element (the walk's own codes; 0: the general road)
    qwrVCMemAccess* access;  // the owner's run accessor (unpack buffers)
};

// The state of a value-change iterator. The records of a 2.x object use the
// fields from owner to flags; an iterator of a virtual object also uses the
// source fields.
struct VCTrvsHdlState {
    qwrRealObject* owner;     // the reader object that made the iterator
    qwrVar* var;              // the var walked (of source 0 for types 1 and 3)
    qwrVCMemHdr* curr;        // run of the current value change; null: nothing in memory
    qwrDenseBlkList* dense;   // dense blocks of drawing, or null
    unsigned int idx;         // index of the current element in the current run
    unsigned int flags;       // bit 0 read-only, bit 1 dense-block mode, bits 2-9 iterator type
    unsigned short src_count;
    unsigned short src_idx;
    qwrVar** src_vars;
    qwrRealObject** src_objs;
    // An iterator of a 1.x object: the var record walked and the in-core
    // record of the current value change (null before the first
    // positioning); idx is the element in that record.
    qwrVarRec* v1_var;
    qwrAssocMem_Comm* v1_rec;
    // Drawing over value changes in memory: the time a dense step left the
    // row at, to which its next step goes back.
    qwaxXTag draw_pending_xtag;
    // The walk's view of the current run.
    qwrVCRunView view;
};

class QWR_API qwrVCIterOne {
public:
    // Walking, through the owner's traversal table.
    qwaxRC qwrGotoXTag(void* xtag, int* glitch_num);
    qwaxRC qwrGetXTag(void* xtag);
    qwaxRC qwrGetGlitchNum(int* glitch_num);
    qwaxRC qwrGetVC(unsigned char** value);
    qwaxRC qwrGotoPrevVC();
    qwaxRC qwrGotoNextVC();
    qwaxRC qwrGetXTag_NoAlign(void* xtag);
    // Load on demand by session (qwrObject::qwrEnableLoadOnDemand): the moves
    // first load, for this iterator's var and the count vars of idcodes, the
    // sessions needed to reach the target; -1 when it is not enabled, or for
    // no idcodes.
    qwaxRC qwrGotoXTag(void* xtag, unsigned int count, int* const idcodes);
    qwaxRC qwrGotoNextVC(unsigned int count, int* const idcodes);
    qwaxRC qwrGotoPrevVC(unsigned int count, int* const idcodes);
    qwaxRC _LoadVCBySessionIdx(unsigned int session, unsigned int count, int* const idcodes);

    // Giving the iterator back.
    void qwrFree();
    void qwrFreeMethodSample();

    // Position and runs.
    qwaxRC qwrGotoTheFirstVC();
    qwaxRC qwrGotoTheLastVC();
    qwaxRC qwrGotoFirstVCOfVCNodeSpecified(qwrVCMemHdr* run);
    qwaxRC qwrGotoNextVCMemHdr();
    qwaxRC ResetCurrVCMem();
    qwaxRC Update();
    qwaxRC SetVCMemBlk(qwrVCMemHdr* run);
    qwrVCMemHdr* GetVCMemBlk();
    qwrVCMemHdr* qwrGetCurrMemHdr();
    qwrVCMemHdr* qwrGetFirstMemHdr();
    qwrObject* qwrGetReaderObj();
    qwrRealObject* qwrGetRealReaderObj();
    unsigned int qwrGetRefCount();
    char qwrHasIncoreVC();
    qwaxRC GetVC_WithoutDecompressData(unsigned char** value);
    qwaxRC qwrGetVCWithoutDecompress(unsigned char** value);
    void qwrSetReadOnlyTrvs();

    // The var walked.
    qwrVarRec* GetVarId();
    unsigned int qwrGetBitSize();
    qwaxBytesPerBit qwrGetBytesPerBit();
    unsigned int qwrGetByteCount();
    qwaxVarType qwrGetVarType();
    int qwrGetDataTypeIdcode();
    qwaxVarType qwrGetPowerVarRealType();
    char qwrGetVwIsSet();
    char qwrIsUserDefinedStdLogic();
    unsigned char qwrGetBC1LastVal();
    char qwrGetStdLogxx();

    // Time ranges and searches.
    qwaxRC qwrGetMinXTag(void* xtag);
    qwaxRC qwrGetMaxXTag(void* xtag);
    qwaxRC qwrGetMinXTagDelta(void* xtag, unsigned int& delta);
    qwaxRC qwrGotoNextXVC(char flag);
    qwaxRC qwrGotoPrevXVC(char flag);
    // Property vars: moves by the begin times of their value changes.
    // position: -1 searches by the time, else the pair index of the answer
    // before; both are rewritten with the answer.
    qwaxRC qwrGotoXTagByBeginTime(qwaxXTag& xtag, int& position);
    qwaxRC qwrGotoNextVCByBeginTime(qwaxXTag& xtag, int& position);
    qwaxRC qwrGotoPrevVCByBeginTime(qwaxXTag& xtag, int& position);
    qwaxRC GotoVCByBeginTime(unsigned char kind, qwaxXTag& xtag, int& position);
    // mode 0 align small, 1 align large, 2 goto.
    qwaxRC FindBeginTimeInBEBlock(unsigned char mode, qwaxXTag& begin, qwaxXTag& end, int& position,
                                  qwrVCMemHdr*& run, unsigned int& index);
    qwaxRC FindBeginTimeInBEBlock_AlignSmall(qwaxXTag& begin, int& position);
    qwaxRC FindBeginTimeInBEBlock_AlignLarge(qwaxXTag& begin, int& position);
    qwaxRC FindBeginTimeInBEBlock_Goto(qwaxXTag& begin, int& position);
    qwaxRC qwrGetPropVarMaxEvalTimeRange(qwaxXTag& xtag);
    qwaxRC qwrGetPropVarCurrElemCount(unsigned int& count);

    // Values by var kind.
    qwaxRC qwrGetVCBySize(unsigned char** value, unsigned int first, unsigned int count);
    void _Draw_GetVC(unsigned char** value);
    qwaxRC qwrGetSeqNum(unsigned int* seq_num);
    qwaxRC qwrGetXTagVCSeqNum(qwaxXTag* xtag, unsigned char** value, unsigned int* seq_num);
    void qwrDumpCurrVCElem();
    void ConvertAndPrintValue(unsigned char* value);
    char qwrIsItPropVar();
    char qwrIsItStreamVar();
    qwaxRC qwrGetFirstVCPatternStyle(qwaxPatternStyle& style);
    // Stream vars: the transaction whose begin is the current value change.
    // The four last outputs of the long form are kept for callers of the
    // wider record and are 0.
    qwaxRC qwrGetTransVal(unsigned int& id, char*& label, qwaxXTag& begin, qwaxXTag& end, qwaxTransStatus& status,
                          unsigned short& attr_count, unsigned short*& attr_handles, unsigned char**& attr_values,
                          unsigned int& seq_num, unsigned int& w0, unsigned int& w1, unsigned int& w2,
                          unsigned int& w3);
    qwaxRC qwrGetTransVal(unsigned int& id, char*& label, qwaxXTag& begin, qwaxXTag& end, qwaxTransStatus& status,
                          unsigned short& attr_count, unsigned short*& attr_handles, unsigned char**& attr_values,
                          unsigned int& seq_num);
    qwaxRC qwrGetTransInfo(qwrTransInfo*& info);
    // The time, value and sequence number of element idx of a stream run,
    // read through the object whose runs the iterator walks.
    qwaxRC GetTransVarValByVCMemIdx(uint2* xtag, unsigned char** value, unsigned int* seq_num, qwrVCMemHdr* run,
                                    unsigned int idx);
    unsigned short* GetVrtlAttrHdlArr(unsigned short* handles, unsigned int count);

    // Sequence numbers: jump to the last value change at or before (time,
    // sequence number); the landed sequence number is written back.
    qwaxRC qwrGotoXTagSeq(uint2* xtag, unsigned int& seq, int* glitch_num);
    qwaxRC JumpSeqDecrement(uint2& xtag, unsigned int& seq);
    qwaxRC PerformSeqJump(uint2& xtag, unsigned int& seq);
    qwaxRC GetXTagSeqByVCMemIdx(uint2& xtag, unsigned int& seq, qwrVCMemHdr* run, unsigned int idx);
    // The current value change ends its run (or reaches the view window's end).
    qwaxRC qwrIsCurrVCHitSessionEnd(char& hit);
    // The navigation node of the current run: start, close, count, largest delta.
    qwaxRC qwrGetCurrVCSessionInfo(qwaxHLTag& begin, qwaxHLTag& close, unsigned int& count, qwaxHLTag& max_delta);

    // Delta cycles and group ids of files that record them.
    qwaxRC qwrGetDeltaCycle(unsigned int* delta_cycle);
    qwaxRC qwrGetGroupId(unsigned int* group_id);
    qwaxRC qwrGetXTagDCGId(void* xtag, unsigned int* delta_cycle, unsigned int* group_id);
    qwaxRC GetXTagDCGIdValByVCMemIdx(uint2* xtag, unsigned int* delta_cycle, unsigned int* group_id,
                                     unsigned char** value, qwrVCMemHdr* run, unsigned int idx);
    qwaxRC qwrGotoXTagDC(void* xtag, unsigned int* delta_cycle, int* glitch_num);
    qwaxRC qwrGotoXTagDCGId(void* xtag, unsigned int* delta_cycle, unsigned int* group_id, int* glitch_num);
    // Delta times of runs that carry them.
    char qwrHasDeltaTime();
    char HasDeltaTime();
    qwaxRC qwrGotoXTagDelta(uint2* xtag, unsigned int& delta, int* glitch_num);
    qwaxRC qwrGotoNextVCIgnoreDelta();
    qwaxRC qwrGotoPrevVCIgnoreDelta();
    qwaxRC qwrGotoStableVC();
    qwaxRC qwrGetXTagDeltaVC(qwaxXTag* xtag, unsigned int& delta, unsigned char** value);
    qwaxRC qwrGetXTagDelta(void* xtag, unsigned int& delta);
    qwaxRC qwrGetDelta(unsigned int& delta);
    qwaxRC GetXTagDeltaByVCMemIdx(uint2* xtag, unsigned int* delta, qwrVCMemHdr* run, unsigned int idx);

    // nv values, regions and force/release/deposit source lines.
    qwaxRC qwrGetSpecialFlagValue(qwaxSpecialVCFlag& flag, unsigned char** value);
    qwaxRC qwrConvertToNVPatternValue(unsigned char* data, unsigned char** out, qwaxSpecialVCFlag& flag);
    qwaxRC qwrGetRegionData(qwaxRegionType& type, unsigned int& value);
    // Jumps to time xtag and there to the last value change at or before the
    // region record (type, value) of the file's region var.
    qwaxRC qwrGotoXTagRegion(void* xtag, unsigned int value, qwaxRegionType type);
    qwaxRC qwrGetFRDFileNameLineNumber(qwaxFRDSourceType& type, char*& file_name, int& line);

    // Method recordings, session begins and snapshots.
    char qwrIsCompressedBus();
    qwaxRC qwrGetMethodSeqValue(qwrMethodSeqValue*& value);
    qwaxRC qwrGetMethodSeqEndTime(qwaxXTag* end, unsigned int& count);
    qwaxRC GotoSessionFirstVC(qwaxXTag& xtag, unsigned int& delta, unsigned int& count);
    qwaxRC qwrGotoCurrSessionBeginVCAndGetSnapShotHdl(qwaxXTag& xtag, unsigned int& delta, qwrSeqSnapShot*& snapshot,
                                                      unsigned int& count);
    int qwrGetVarIdcodeFromTrvsHdl();

    // Compressed bus values: the pattern of the var's packed runs (5, 6, 10,
    // 11), the bytes of one packed value, and one packed value unpacked.
    qwaxRC qwrGetCompressPattern(qwaxPatternStyle& pattern);
    unsigned int qwrGetCompressByteCount();
    qwaxRC qwrGetVCByCompressValue(unsigned char** value, unsigned char* compressed, qwaxPatternStyle pattern,
                                   unsigned int byte_count);

    // ---- the traversal-table entries (the iterator first) -------------------
    static qwaxRC __GotoXTagV2X(qwrVCIterOne* hdl, void* xtag, int* glitch_num);
    static qwaxRC __GetXTagV2X(qwrVCIterOne* hdl, void* xtag);
    static qwaxRC __GetGlitchNumV2X(qwrVCIterOne* hdl, int* glitch_num);
    static qwaxRC __GetVCV2X(qwrVCIterOne* hdl, unsigned char** value);
    static qwaxRC __GotoPrevVCV2X(qwrVCIterOne* hdl);
    static qwaxRC __GotoNextVCV2X(qwrVCIterOne* hdl);
    static qwaxRC __GetXTag_NoAlignV2X(qwrVCIterOne* hdl, void* xtag);
    static qwaxRC __GotoXTagLOD(qwrVCIterOne* hdl, void* xtag, int* glitch_num);
    static qwaxRC __GotoPrevVCLOD(qwrVCIterOne* hdl);
    static qwaxRC __GotoNextVCLOD(qwrVCIterOne* hdl);

    // The 1.x entries: one jump per time form ({high, low}, double, float).
    static qwaxRC __GotoXTagV1X(qwrVCIterOne* hdl, void* xtag, int* glitch_num);
    static qwaxRC __GotoDTagV1X(qwrVCIterOne* hdl, void* xtag, int* glitch_num);
    static qwaxRC __GotoFTagV1X(qwrVCIterOne* hdl, void* xtag, int* glitch_num);
    static qwaxRC __GetXTagV1X(qwrVCIterOne* hdl, void* xtag);
    static qwaxRC __GetGlitchNumV1X(qwrVCIterOne* hdl, int* glitch_num);
    static qwaxRC __GetVCV1X(qwrVCIterOne* hdl, unsigned char** value);
    static qwaxRC __GotoPrevVCV1X(qwrVCIterOne* hdl);
    static qwaxRC __GotoNextVCV1X(qwrVCIterOne* hdl);

    // ---- the 1.x operations behind the entries (traverse/v1trvs.cpp) --------
    // 0 or -1. Times: {high, low}, or a float / double for real-time files.
    qwaxRC GetMinXTag_Data(void* xtag);
    qwaxRC GetMaxXTag_Data(void* xtag);
    qwaxRC GetXTag_Data(void* xtag);
    qwaxRC GetVC_Data(unsigned char** value);
    qwaxRC GetSeqNum_Data(unsigned int* seq_num);
    qwaxRC GetGlitchNum_Data(int* glitch_num);
    qwaxRC GotoNextVC_Data();
    qwaxRC GotoPrevVC_Data();
    qwaxRC GotoHLTag_Data(void* xtag, int* glitch_num);
    qwaxRC GotoFTag_Data(void* xtag, int* glitch_num);
    qwaxRC GotoDTag_Data(void* xtag, int* glitch_num);
    // The step rules: 1 moved, 0 not.
    char Increment();
    char Decrement();
    // The current time as {high, low} and a sequence number of 0; 1 when the
    // iterator stands on a value change.
    char extractInfo(uint2* xtag, unsigned int* seq_num);
    // The jumps: the number of value changes at the time reached (0: none);
    // the target is rewritten with the time reached.
    unsigned int Int64_Jump(uint2& target);
    unsigned int Float_Jump(float& target);
    unsigned int Double_Jump(double& target);

    // ---- the 2.x operations behind the entries -------------------------------
    qwaxRC GotoXTag_Data20(void* xtag, int* glitch_num);
    qwaxRC GetXTag_Data20(void* xtag);
    qwaxRC GetXTag_NoAlign_Data20(void* xtag);
    qwaxRC GetVC_Data20(unsigned char** value);
    qwaxRC GotoNextVC_Data20();
    qwaxRC GotoPrevVC_Data20();
    qwaxRC GetGlitchNum_Data20(int* glitch_num);
    qwaxRC PerformXTagJump(uint2& target, int* glitch_num);
    int CalculateGlitchNum();
    void PerformBinarySearch(uint2& target);
    void PerformBinarySearch(uint2& target, int first, int last);
    qwaxRC GetXTagByVCMemIdx(uint2* out, qwrVCMemHdr* run, unsigned int idx);
    qwaxRC GetXTagValSeqNumByVCMemIdx(uint2* out, unsigned char** value, unsigned int* seq_num, qwrVCMemHdr* run,
                                      unsigned int idx);
    char LessThanVarMinXTag(uint2& target);
    char EqualToVarMinXTag(uint2& target);
    char GreaterThanOrEqualToVarMaxXTag(uint2& target);
    void PointToPrevVCElem(qwrVCMemHdr*& run, unsigned int& idx, unsigned short& src_idx);
    void PointToNextVCElem(qwrVCMemHdr*& run, unsigned int& idx, unsigned short& src_idx);
    // The load-on-drawing walkers of files of format 2.3 and later.
    qwaxRC __GotoXTagLOD_V23(void* xtag, int* glitch_num);
    qwaxRC __GotoNextVCLOD_V23();
    qwaxRC __GotoPrevVCLOD_V23();
    char IsPrevVCViewWindowMinXTagGlitch(qwaxXTag& xtag);
    char IS_FirstGlitchIdx_AtSameXTag_IS_0();
    void JumpLastGlitchIdxAtSameXTag();
    void SearchAndGoToGlitchEnd(uint2& target);
    int SearchAndCountGlitchNum(uint2& target);
    char CheckIfTraverseWithoutLoad();
    qwaxRC GotoNextVCByIncVCElemIdx();
    qwaxRC GotoPrevVCByDecrVCElemIdx();
    qwaxRC __DumpAllVCBlkInfo();
    // Takes out of the var's blocks every first value change that repeats,
    // at the same time and with the same value, the last one of the block
    // before it (a block of that one value change leaves with its node).
    // 0, or -3 when a block cannot be rebuilt for lack of memory.
    qwaxRC TraverseAndRemoveRedundantVC();
    // Diagnostic views on standard error: the navigation nodes of the var
    // walked, and the dense blocks of drawing.
    qwaxRC DumpLoadedAVLNode();
    void DumpDenseBlkList();
    // Puts the iterator on the var's first value change, decoding the nodes
    // it reaches (files of format 2.3 and later).
    qwaxRC LODGotoFirstVC();
    qwaxRC LODGotoLastVC();

    // ---- drawing -----------------------------------------------------------------
    // One row of a waveform view, pixel by pixel: the value in force at the
    // draw window's start, then one step per pixel that consumes every value
    // change inside it. The values handed out stay valid until the next step
    // of any handle. next_pixel_xtag and vc_xtag may be null.
    qwaxRC qwrDraw_JumpToStartXTag(unsigned char** value, int* next_pixel_idx, qwaxXTag* next_pixel_xtag,
                                   char* has_next_vc, char dense, qwaxXTag* vc_xtag);
    qwaxRC qwrDraw_JumpToStartXTag(unsigned char** value, int* next_pixel_idx, char* has_next_vc, char dense,
                                   qwaxXTag* vc_xtag);
    qwaxRC qwrDraw_Next(char* glitch, char* has_x, int* next_pixel_idx, qwaxXTag* next_pixel_xtag, int* value_count,
                        unsigned char** value, unsigned char** x_values, char dense, char* is_dense,
                        qwaxXTag* vc_xtag);
    qwaxRC qwrDraw_Next(char* glitch, char* has_x, int* next_pixel_idx, int* value_count, unsigned char** value,
                        unsigned char** x_values, char dense, char* is_dense, qwaxXTag* vc_xtag);
    qwaxRC qwrDraw_DenseBlk_Next(int* next_pixel_idx, qwaxXTag* next_pixel_xtag, unsigned char** value, char* has_x,
                                 char* is_dense, char* pending, qwaxXTag* vc_xtag);
    qwaxRC qwrDraw_Next_BC1(char* glitch, char* has_x, int* next_pixel_idx, qwaxXTag* next_pixel_xtag,
                            int* value_count, unsigned char** value, unsigned char** x_values, qwaxXTag* vc_xtag);
    qwaxRC qwrDraw_Next_BCN(char* glitch, char* has_x, int* next_pixel_idx, qwaxXTag* next_pixel_xtag,
                            int* value_count, unsigned char** value, unsigned char** x_values, qwaxXTag* vc_xtag);
    qwaxRC qwrDraw_Next_NV_BCN(char* glitch, char* has_x, int* next_pixel_idx, qwaxXTag* next_pixel_xtag,
                               int* value_count, unsigned char** value, unsigned char** x_values, qwaxXTag* vc_xtag);
    // The index, in the current run from the current element, of the last
    // element not after limit; 1 when two of them share a time (glitch vars).
    char _Draw_DetectGlitchAndFindLastIdx(qwaxXTag* limit, unsigned int* last_idx);
    char DoesDenseBlkHasXInViewRange(void* node);
    // The dense blocks of the var inside the draw window (from its navigation
    // nodes); the list is the handle's until the next build or its release.
    qwaxRC BuildDenseBlkList(char only_loaded);
    qwaxRC RebuildDenseBlkList();
    char IsDenseBlkListEmpty() const;
    char qwrIsDenseRectangle(char only_loaded) const;

    // ---- formed buses --------------------------------------------------------
    // Whether the value change before the current one lies at xtag (the
    // handle is put back where it was).
    bool DetectFormBusElemGlitch(qwaxXTag* xtag);
    // Forms the handle's var, a visible formed bus, around xtag or around the
    // handle's current time (load on drawing).
    qwaxRC VisibleFormBusSig_FormByXTag(qwaxXTag* xtag);
    qwaxRC VisibleFormBusSig_FormByCurrXTag();
    // ---- moves that never load ---------------------------------------------------
    // They walk only through navigation nodes whose value changes are in
    // memory and report in info the range they passed over (bit 0 set, with
    // -1 when nothing in memory could be reached). Plain iterators on the
    // flexible container only.
    qwaxRC qwrGotoXTagNonBlk(void* target, qwaxXTag* xtag, unsigned char** value, qwrNonBlkTrvsInfo* info,
                             int* glitch_num);
    qwaxRC qwrGotoXTagNearNonBlk(void* target, qwaxXTag* xtag, unsigned char** value, qwrNonBlkTrvsInfo* info,
                                 int* glitch_num);
    qwaxRC qwrGotoNextVCNonBlk(qwaxXTag* xtag, unsigned char** value, qwrNonBlkTrvsInfo* info);
    qwaxRC qwrGotoPrevVCNonBlk(qwaxXTag* xtag, unsigned char** value, qwrNonBlkTrvsInfo* info);
    // Up to n value changes on (back) inside the current run; lod 1 makes
    // one step that may decode the next node (n must be 1).
    qwaxRC qwrAnalogGotoNextN(char lod, int n, char& at_end, int& moved);
    qwaxRC qwrAnalogGotoPrevN(char lod, int n, char& at_begin, int& moved);
    // The drawing steps over value changes in memory only.
    qwaxRC qwrDraw_JumpToStartXTagNonBlk(unsigned char** value, int* next_pixel_idx, qwaxXTag* next_pixel_xtag,
                                         char* has_next_vc, qwrNonBlkTrvsInfo* info, char dense, qwaxXTag* vc_xtag);
    qwaxRC qwrDraw_JumpToStartXTagNonBlk(unsigned char** value, int* next_pixel_idx, char* has_next_vc,
                                         qwrNonBlkTrvsInfo* info, char dense, qwaxXTag* vc_xtag);
    qwaxRC qwrDraw_NextNonBlk(char* glitch, char* has_x, int* next_pixel_idx, qwaxXTag* next_pixel_xtag,
                              int* value_count, unsigned char** value, unsigned char** x_values,
                              qwrNonBlkTrvsInfo* info, char dense, char* is_dense, qwaxXTag* vc_xtag);
    qwaxRC qwrDraw_NextNonBlk(char* glitch, char* has_x, int* next_pixel_idx, int* value_count,
                              unsigned char** value, unsigned char** x_values, qwrNonBlkTrvsInfo* info, char dense,
                              char* is_dense, qwaxXTag* vc_xtag);
    // The helpers of those moves. The node searches give the first node in
    // memory from node on (forward or backward) with the range passed over.
    void* GetLoadedNodeWithForwardTrvs(void* node, char* skipped, qwaxXTag* begin, qwaxXTag* end);
    void* GetLoadedNodeWithBackwardTrvs(void* node, char* skipped, qwaxXTag* begin, qwaxXTag* end);
    void SearchVCAndHandleGlitchNonBlk(qwaxXTag& x, int* glitch_num);
    void SearchAndGotoGlitchEndNonBlk(uint2& x);
    // The number of value changes at the current time, over runs in memory
    // only; the iterator ends on the last of them.
    int CalculateGlitchNumThreadSafe();
    void PointToPrevVCElemThreadSafe(qwrVCMemHdr*& run, unsigned int& index);
    void PointToNextVCElemThreadSafe(qwrVCMemHdr*& run, unsigned int& index);
    qwaxRC UpdateVCValueAndXtag(qwrVCMemHdr* run, unsigned int index, qwaxXTag* xtag, unsigned char** value);

    // ---- the record ----------------------------------------------------------
    // Makes a cleared record the iterator of var on owner, standing on the
    // var's first value change (empty when nothing is in memory).
    void InitRecord(qwrRealObject* owner, qwrVar* var);
    VCTrvsHdlState* State() { return m_state; }
    // Type of the iterator (bits 2-9 of the flags; 0 on an object that is not virtual).
    unsigned int GetVCTrvsHdlType();
    // The object whose runs the current value change lies in.
    qwrRealObject* VrtlGetCurrRealObj();
    // Source object i of an iterator that walks several sources (null past them).
    qwrRealObject* VrtlGetRealObjByIdx(unsigned int i);

    // ---- iterators walking one var over several sources (types 1, 3, 4) -----
    // Positions on the first (last) value change of the first (last) source
    // that has one: 0, or -1 with the iterator unchanged.
    qwaxRC VrtlGotoFirstVar();
    qwaxRC VrtlGotoLastVar();
    // The next (previous) run, entering the next (previous) source that has
    // value changes when the current source has no more: 0 or -1.
    qwaxRC VrtlGotoNextVcMem();
    qwaxRC VrtlGotoPrevVcMem();
    // The time of element idx of run, a run of source src.
    qwaxRC GetXTagOfSrcByVCMemIdx(uint2* out, qwrVCMemHdr* run, unsigned int idx, unsigned short src);
    // The jump of files below format 2.3 over the sources.
    qwaxRC VrtlPerformXTagJump(uint2& target, int* glitch_num);
    // The walkers of files of format 2.3 and later over the sources.
    qwaxRC __VrtlGotoXTagLOD_V23(void* xtag, int* glitch_num);
    qwaxRC __VrtlGotoNextVarLOD_V23();
    qwaxRC __VrtlGotoPrevVarLOD_V23();
    // The current value change repeats the last one of the nearest earlier
    // source that has value changes (vars of different widths never do).
    char Is_FirstVC_SameWith_PrevObj_LastVC();
    char __IsTwoValSame(unsigned char* a, unsigned char* b);

private:
    VCTrvsHdlState* m_state;  // first word: the state, or the free-list link of a free record
    void* m_reserved;         // always zero
    VCTrvsHdlState m_st;
};

struct qwrTBHeapEntry;
class qwrHeap;

// The state of a time-based iterator.
struct TBVCTrvsHdlState {
    qwrRealObject* owner;     // the reader object that made the iterator
    qwrVCIterOne** members;   // one iterator per listed idcode, in list order
    qwrHeap* heap;            // the members' next value changes, earliest on top
    qwrTBHeapEntry* current;  // time and member of the current value change; null: none
    unsigned int member_count;
};

class QWR_API qwrTimeBasedVCIterOne {
public:
    qwaxRC qwrGotoNextVC();
    void qwrFree();
    qwaxRC qwrGetVarIdcode(int* idcode);
    qwaxRC qwrGetXTag(void* xtag);
    qwaxRC qwrGetVC(unsigned char** value);
    qwaxRC qwrGetSeqNum(unsigned int* seq_num);
    qwaxRC qwrGetVarIdcodeXTagVCSeqNum(int* idcode, qwaxXTag* xtag, unsigned char** value, unsigned int* seq_num);
    qwaxRC qwrGetTransInfo(qwrTransInfo*& info);
    // Stream members only: the member's qwrGetTransVal.
    qwaxRC qwrGetTransVal(unsigned int& id, char*& label, qwaxXTag& begin, qwaxXTag& end, qwaxTransStatus& status,
                          unsigned short& attr_count, unsigned short*& attr_handles, unsigned char**& attr_values,
                          unsigned int& seq_num, unsigned int& w0, unsigned int& w1, unsigned int& w2,
                          unsigned int& w3);
    qwaxRC qwrGetTransVal(unsigned int& id, char*& label, qwaxXTag& begin, qwaxXTag& end, qwaxTransStatus& status,
                          unsigned short& attr_count, unsigned short*& attr_handles, unsigned char**& attr_values,
                          unsigned int& seq_num);
    qwaxRC qwrGetGlitchNum(int* glitch_num);
    unsigned int qwrGetBitSize();
    unsigned int qwrGetByteCount();
    qwaxBytesPerBit qwrGetBytesPerBit();
    qwaxVarType qwrGetVarType();
    char qwrIsItPropVar() const;
    char qwrIsItStreamVar() const;

    // ---- formed buses --------------------------------------------------------
    // Whether the value change before the current one lies at xtag (the
    // handle is put back where it was).
    bool DetectFormBusElemGlitch(qwaxXTag* xtag);
    // Forms the handle's var, a visible formed bus, around xtag or around the
    // handle's current time (load on drawing).
    qwaxRC VisibleFormBusSig_FormByXTag(qwaxXTag* xtag);
    qwaxRC VisibleFormBusSig_FormByCurrXTag();

    // ---- the record ----------------------------------------------------------
    // Makes a cleared record an iterator of owner over the given members
    // (the record takes over the array and the heap); nothing is current.
    void InitRecord(qwrRealObject* owner, qwrVCIterOne** members, unsigned int count, qwrHeap* heap);
    TBVCTrvsHdlState* State() { return m_state; }

private:
    // The member standing on the current value change, or null.
    qwrVCIterOne* CurrentMember() const;

    TBVCTrvsHdlState* m_state;  // first word: the state, or the free-list link of a free record
    TBVCTrvsHdlState m_st;
};
