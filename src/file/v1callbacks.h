// The callbacks a 1.x reader data keeps: the header and block-map header
// callbacks, the chunk callbacks of decoded value changes and of
// execution-trace records (with the client data registered beside them), and
// the callbacks of the in-core value-change store: allocation (style, element
// count, the user data of the ordinary callback, a style-dependent
// argument), a filled pattern record, and a record given back.
#pragma once

struct qwrHeaderSec;
struct qwri2KHdr;
struct qwrAssocMem_Comm;
struct qwrDCmpVarRec;
struct qwrExeChunkBufComm;
struct qwrVCChunkBuf_Comm;
enum qwaxPatternStyle : int;

typedef char (*qwrHeaderCBFunc)(qwrHeaderSec* header);
typedef char (*qwrTwoKHdrCBFunc)(qwri2KHdr* first);
typedef char (*qwrOrdinaryVCCBFunc)(void* client_data, qwrVCChunkBuf_Comm* chunk);
typedef char (*qwrExeCBFunc)(void* client_data, qwrExeChunkBufComm* chunk);
// The allocation callback makes the record the reader fills (qwrData::fill_*);
// arg: style 1 a word 4 for 8-byte times (else 0), style 2 the value's byte
// count, style 3 none.
typedef qwrAssocMem_Comm* (*qwrAllocAssocMemCBFunc)(qwaxPatternStyle style, unsigned count, void* user_data, void* arg);
typedef char (*qwrPatternVCCBFunc)(qwrDCmpVarRec* dvar, qwrAssocMem_Comm* record);
typedef void (*qwrReturnAssocMemCBFunc)(void* user_data, qwrAssocMem_Comm* record);
