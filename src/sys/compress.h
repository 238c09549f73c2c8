// The compression front end: the table of compression methods by method id
// and the decompression object through which every compressed block of a
// waveform file is decompressed, one block at a time, optionally in two
// stages (an outer method over an inner one).
//
//   id  method                  decompressor
//   0   LZO1B                   LZO1B, bounds-checked
//   1   LZO1X-1                 LZO1X, bounds-checked
//   2   zlib (deflate level 6)  one inflate call over the whole input
//   3   zstd level 16           zstd frame
//   4   zstd level 8            zstd frame
//   5   zstd adaptive level     zstd frame
//
// A zstd frame must declare its content size, and that size must fit the
// output capacity; a frame that does not declare it is refused.
//
// Decompressors never write past the output capacity nor read past the
// input: a damaged or oversized block is a failed decompression.
#pragma once

#include <cstdint>

// A method function: (input, input length, output, in: output capacity /
// out: produced length, work memory) -> 0 on success, -1 on failure.
typedef int (*qwCmpMethodFn)(const unsigned char* in, unsigned inLen, unsigned char* out, unsigned* outLen,
                             void* work);

struct qwCmpMethod {
    const char* name;
    qwCmpMethodFn compress;
    qwCmpMethodFn decompress;
};

constexpr unsigned QWCMP_METHOD_COUNT = 6;    // ids 0..5 decompress
constexpr unsigned QWCMP_MAX_METHOD_ID = 13;  // ids up to 13 are accepted by qwCmpObj_SetMethod
constexpr unsigned QWCMP_WORK_MEM_SIZE = 0x80000;            // the methods' work memory
constexpr unsigned QWCMP_OUT_CAPACITY = 0x147000;            // the largest decompressed block
constexpr unsigned QWCMP_WORK_AREA_SIZE = 0x1C7000;          // work memory + output buffer

extern const qwCmpMethod qwCmpMethodTable[QWCMP_METHOD_COUNT];

// Decompresses with the method of the given id: 1 with the produced length
// in *outLen, or 0 for an id of 6 or more (nothing called) or a failed
// decompression (*outLen is then whatever the method reported). work must
// hold QWCMP_WORK_MEM_SIZE bytes.
int qwCmp_Decompress(unsigned method, const void* in, unsigned inLen, void* out, unsigned outCap, void* work,
                     unsigned* outLen);
// The compressor of the given id, for tools and tests; the reader never
// compresses. Same contract as qwCmp_Decompress.
int qwCmp_Compress(unsigned method, const void* in, unsigned inLen, void* out, unsigned outCap, void* work,
                   unsigned* outLen);

// The level the adaptive zstd compressor uses after a compression at level
// `level` gave `ratio` (compressed / input size), given the level and ratio
// of the call before.
int qwCmp_NextAdaptiveLevel(int level, int prevLevel, double ratio, double prevRatio);

// The decompression object. Each reader object keeps its own; a null object
// in every call below means the process-wide default one, created on first
// use (when it cannot be created, each call warns "Failed to create
// qwCmpObj.\n" and does nothing or returns null).
struct qwCmpObj {
    qwCmpObj* next;               // process-wide list of objects
    unsigned char method;         // 0..13 accepted; 0..5 decompress
    const unsigned char* input;   // compressed block
    unsigned input_len;
    unsigned char* mid_buf;       // work_buf2 + QWCMP_WORK_MEM_SIZE (two-stage objects)
    unsigned char* out_buf;       // work_buf + QWCMP_WORK_MEM_SIZE
    unsigned char* work_buf2;     // second work area (two-stage objects)
    unsigned char* work_buf;      // work memory, then the output buffer
    char two_stage;
    unsigned char outer_method;   // method of the first stage; set by the block reader
    void* zstd_ctx;               // the object's zstd context, made on first use
    void* zlib_stream;            // the object's inflate stream, made on first use
};

// A new zeroed object with its work area, or null with "Memory has been
// exhausted.\n" (object) or "Memory hsa been exhausted.\n" (work area).
qwCmpObj* qwCmpObj_Create();
// Frees the object and its work areas and unlinks it from the list.
void qwCmpObj_Destroy(qwCmpObj* obj);
// Ids above 13 are ignored (the method stays).
void qwCmpObj_SetMethod(qwCmpObj* obj, unsigned char method);
// Flag 1 also makes sure the second work area exists ("Memory has been
// exhausted.\n" when it cannot be allocated).
void qwCmpObj_SetTwoStage(qwCmpObj* obj, char flag);
void qwCmpObj_SetInput(qwCmpObj* obj, const void* data, unsigned length);
// Makes the object's stream or context of the method (zlib's, zstd's) now,
// as its first decompression by that method would; a caller that hands the
// object to another thread makes it here, so that the thread allocates
// nothing through the accounting. False when it cannot be had.
bool qwCmpObj_Prepare(qwCmpObj* obj, unsigned char method);
// Decompresses the input into the object's output buffer (capacity
// QWCMP_OUT_CAPACITY): a two-stage object first decompresses with the outer
// method into its intermediate buffer. Returns the output buffer with the
// produced length, or null with length 0 on any failure. The output stays
// valid until the next decompression through the same object.
char* qwCmpObj_Decompress(qwCmpObj* obj, unsigned& outLen);
// The same into `out` (capacity QWCMP_OUT_CAPACITY): the last stage writes
// there directly, except where `out` holds the input of a one-stage object
// (a block decompressed over its stored bytes), which goes through the
// object's output buffer and is copied. A two-stage object's last input is
// its intermediate buffer, so `out` may hold its input. False with length 0
// on any failure, and `out` may then hold part of an output.
bool qwCmpObj_DecompressTo(qwCmpObj* obj, unsigned char* out, unsigned& outLen);
char* qwCmpObj_GetWorkBuf(qwCmpObj* obj);
char* qwCmpObj_GetOutBuf(qwCmpObj* obj);

// The pre-decompression queue of scope and value-change blocks. It is never
// constructed: every reader that can take one always gets none.
class DecompressManager;
