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
#include "qwrObjectTypes.h"

class qwrVCIterOne {
public:
    // Walking, through the owner's traversal table.
    qwaxRC qwrGotoXTag(void* xtag, int* glitch_num);
    qwaxRC qwrGetXTag(void* xtag);
    qwaxRC qwrGetGlitchNum(int* glitch_num);
    qwaxRC qwrGetVC(unsigned char** value);
    qwaxRC qwrGotoPrevVC();
    qwaxRC qwrGotoNextVC();
    qwaxRC qwrGetXTag_NoAlign(void* xtag);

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

    // The var walked.
    qwrVarRec* GetVarId();
    unsigned int qwrGetBitSize();
    qwaxBytesPerBit qwrGetBytesPerBit();
    unsigned int qwrGetByteCount();
    qwaxVarType qwrGetVarType();
    int qwrGetDataTypeIdcode();
    qwaxVarType qwrGetPowerVarRealType();
};

class qwrTimeBasedVCIterOne {
public:
    qwaxRC qwrGotoNextVC();
    void qwrFree();
    qwaxRC qwrGetVarIdcode(int* idcode);
    qwaxRC qwrGetXTag(void* xtag);
    qwaxRC qwrGetVC(unsigned char** value);
    qwaxRC qwrGetSeqNum(unsigned int* seq_num);
    qwaxRC qwrGetVarIdcodeXTagVCSeqNum(int* idcode, qwaxXTag* xtag, unsigned char** value, unsigned int* seq_num);
    qwaxRC qwrGetTransInfo(qwrTransInfo*& info);
    qwaxRC qwrGetGlitchNum(int* glitch_num);
    unsigned int qwrGetBitSize();
    unsigned int qwrGetByteCount();
    qwaxBytesPerBit qwrGetBytesPerBit();
    qwaxVarType qwrGetVarType();
    char qwrIsItPropVar() const;
    char qwrIsItStreamVar() const;
};
