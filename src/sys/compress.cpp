// The compression method table and the decompression objects.
#include "sys/compress.h"

#include <lzo/lzo1b.h>
#include <lzo/lzo1x.h>
#include <zlib.h>
#include <zstd.h>
#if QWR_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstring>

#include "sys/memory.h"
#include "sys/messages.h"

static_assert(LZO1B_MEM_COMPRESS <= QWCMP_WORK_MEM_SIZE && LZO1X_1_MEM_COMPRESS <= QWCMP_WORK_MEM_SIZE,
              "the LZO compressors' work memory fits the work area");
static_assert(QWCMP_WORK_AREA_SIZE == QWCMP_WORK_MEM_SIZE + QWCMP_OUT_CAPACITY, "work area layout");

namespace {

// ---- LZO ----

bool lzoReady() {
    static const bool ready = lzo_init() == LZO_E_OK;
    return ready;
}

// The most an LZO compressor can write for n input bytes.
uint64_t lzoWorstCase(unsigned n) { return uint64_t{n} + n / 16 + 64 + 3; }

// An LZO compressor, refused when the output area could be overrun.
template <int (*Compress)(const lzo_bytep, lzo_uint, lzo_bytep, lzo_uintp, lzo_voidp)>
int lzoCompress(const unsigned char* in, unsigned inLen, unsigned char* out, unsigned* outLen, void* work) {
    if (!lzoReady() || *outLen < lzoWorstCase(inLen)) return -1;
    lzo_uint n = *outLen;
    int r = Compress(in, inLen, out, &n, work);
    *outLen = static_cast<unsigned>(n);
    return r == LZO_E_OK ? 0 : -1;
}

// A bounds-checked LZO decompressor: it stops at the end of the input and
// of the output capacity; trailing input is a failure too.
template <int (*Decompress)(const lzo_bytep, lzo_uint, lzo_bytep, lzo_uintp, lzo_voidp)>
int lzoDecompress(const unsigned char* in, unsigned inLen, unsigned char* out, unsigned* outLen, void* work) {
    if (!lzoReady()) return -1;
    lzo_uint n = *outLen;
    int r = Decompress(in, inLen, out, &n, work);
    *outLen = static_cast<unsigned>(n);
    return r == LZO_E_OK ? 0 : -1;
}

// ---- zlib ----

int zlibCompress(const unsigned char* in, unsigned inLen, unsigned char* out, unsigned* outLen, void*) {
    z_stream zs{};
    if (deflateInit(&zs, 6) != Z_OK) return -1;
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = inLen;
    zs.next_out = out;
    zs.avail_out = *outLen;
    int r = deflate(&zs, Z_FINISH);
    *outLen = static_cast<unsigned>(zs.total_out);
    deflateEnd(&zs);
    return r == Z_STREAM_END ? 0 : -1;
}

#if !QWR_HAVE_LIBDEFLATE
// One inflate call over the whole input and output on a stream made ready
// (inflateInit or inflateReset); success only when the stream ends cleanly.
int zlibInflate(z_stream& zs, const unsigned char* in, unsigned inLen, unsigned char* out, unsigned* outLen) {
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = inLen;
    zs.next_out = out;
    zs.avail_out = *outLen;
    int r = inflate(&zs, Z_FINISH);
    if (r == Z_OK || r == Z_STREAM_END) *outLen = static_cast<unsigned>(zs.total_out);
    return r == Z_STREAM_END ? 0 : -1;
}
#endif

#if QWR_HAVE_LIBDEFLATE
// A block is inflated whole, so the whole-buffer decompressor serves it
// (about twice as fast as zlib's stream); the same bytes and the same
// failures: a stream that does not end cleanly within the input or that does
// not fit the output fails, and bytes after the stream's end are not read.
int deflateWhole(libdeflate_decompressor* d, const unsigned char* in, unsigned inLen, unsigned char* out,
                 unsigned* outLen) {
    if (!d || (!in && inLen)) return -1;
    size_t n = 0;
    if (libdeflate_zlib_decompress(d, in, inLen, out, *outLen, &n) != LIBDEFLATE_SUCCESS) return -1;
    *outLen = static_cast<unsigned>(n);
    return 0;
}

// Outside a decompression object each thread keeps one decompressor.
struct ThreadInflater {
    libdeflate_decompressor* d = nullptr;
    ~ThreadInflater() { libdeflate_free_decompressor(d); }
};

int zlibDecompress(const unsigned char* in, unsigned inLen, unsigned char* out, unsigned* outLen, void*) {
    static thread_local ThreadInflater kept;
    if (!kept.d) kept.d = libdeflate_alloc_decompressor();
    return deflateWhole(kept.d, in, inLen, out, outLen);
}
#else
int zlibDecompress(const unsigned char* in, unsigned inLen, unsigned char* out, unsigned* outLen, void*) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return -1;
    const int r = zlibInflate(zs, in, inLen, out, outLen);
    inflateEnd(&zs);
    return r;
}
#endif

// ---- zstd ----

int zstdCompressAt(int level, const unsigned char* in, unsigned inLen, unsigned char* out, unsigned* outLen) {
    size_t r = ZSTD_compress(out, *outLen, in, inLen, level);
    if (ZSTD_isError(r)) return -1;
    *outLen = static_cast<unsigned>(r);
    return 0;
}

int zstd16Compress(const unsigned char* in, unsigned inLen, unsigned char* out, unsigned* outLen, void*) {
    return zstdCompressAt(16, in, inLen, out, outLen);
}

int zstd8Compress(const unsigned char* in, unsigned inLen, unsigned char* out, unsigned* outLen, void*) {
    return zstdCompressAt(8, in, inLen, out, outLen);
}

// Process-wide state of the adaptive compressor.
int adaptiveLevel = 5;
int adaptivePrevLevel = -1;
double adaptivePrevRatio = 1.0;

int zstdAdaptiveCompress(const unsigned char* in, unsigned inLen, unsigned char* out, unsigned* outLen, void*) {
    int level = adaptiveLevel;
    if (zstdCompressAt(level, in, inLen, out, outLen) != 0) return -1;
    if (inLen > 0) {
        double ratio = static_cast<double>(*outLen) / inLen;
        adaptiveLevel = qwCmp_NextAdaptiveLevel(level, adaptivePrevLevel, ratio, adaptivePrevRatio);
        adaptivePrevLevel = level;
        adaptivePrevRatio = ratio;
    }
    return 0;
}

// The destination capacity is the size that the frame declares; a frame
// that declares none (or a header that cannot be read) gets 0, and a size
// above the caller's capacity is refused.
int zstdDecompressWith(ZSTD_DCtx* dctx, const unsigned char* in, unsigned inLen, unsigned char* out,
                       unsigned* outLen) {
    unsigned long long declared = ZSTD_getFrameContentSize(in, inLen);
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR) declared = 0;
    if (declared > *outLen) return -1;
    if (!dctx) return -1;
    size_t r = ZSTD_decompressDCtx(dctx, out, static_cast<size_t>(declared), in, inLen);
    if (ZSTD_isError(r)) return -1;
    *outLen = static_cast<unsigned>(r);
    return 0;
}

// Outside a decompression object each thread keeps one context for its life.
struct ThreadDCtx {
    ZSTD_DCtx* ctx = nullptr;
    ~ThreadDCtx() { ZSTD_freeDCtx(ctx); }
};

int zstdDecompress(const unsigned char* in, unsigned inLen, unsigned char* out, unsigned* outLen, void*) {
    static thread_local ThreadDCtx kept;
    if (!kept.ctx) kept.ctx = ZSTD_createDCtx();
    return zstdDecompressWith(kept.ctx, in, inLen, out, outLen);
}

// ---- decompression objects ----

qwCmpObj* objectList = nullptr;
qwCmpObj* defaultObject = nullptr;

qwCmpObj* resolve(qwCmpObj* obj) {
    if (obj) return obj;
    if (!defaultObject) defaultObject = qwCmpObj_Create();
    if (!defaultObject) sysWarn("Failed to create qwCmpObj.\n");
    return defaultObject;
}

}  // namespace

const qwCmpMethod qwCmpMethodTable[QWCMP_METHOD_COUNT] = {
    {"LZO1B", lzoCompress<lzo1b_1_compress>, lzoDecompress<lzo1b_decompress_safe>},
    {"LZO1X-1", lzoCompress<lzo1x_1_compress>, lzoDecompress<lzo1x_decompress_safe>},
    {"zlib", zlibCompress, zlibDecompress},
    {"zstd level 16", zstd16Compress, zstdDecompress},
    {"zstd level 8", zstd8Compress, zstdDecompress},
    {"zstd adaptive level", zstdAdaptiveCompress, zstdDecompress},
};

namespace {

// Runs the compressor or decompressor of a row: 1 on success, 0 for an id
// without a row (nothing called) or a failure.
int runMethod(qwCmpMethodFn qwCmpMethod::*fn, unsigned method, const void* in, unsigned inLen, void* out,
              unsigned outCap, void* work, unsigned* outLen) {
    if (method >= QWCMP_METHOD_COUNT || !in || !out || !outLen) return 0;
    *outLen = outCap;
    int r = (qwCmpMethodTable[method].*fn)(static_cast<const unsigned char*>(in), inLen,
                                           static_cast<unsigned char*>(out), outLen, work);
    return r == 0 ? 1 : 0;
}

}  // namespace

int qwCmp_Decompress(unsigned method, const void* in, unsigned inLen, void* out, unsigned outCap, void* work,
                     unsigned* outLen) {
    return runMethod(&qwCmpMethod::decompress, method, in, inLen, out, outCap, work, outLen);
}

int qwCmp_Compress(unsigned method, const void* in, unsigned inLen, void* out, unsigned outCap, void* work,
                   unsigned* outLen) {
    return runMethod(&qwCmpMethod::compress, method, in, inLen, out, outCap, work, outLen);
}

int qwCmp_NextAdaptiveLevel(int level, int prevLevel, double ratio, double prevRatio) {
    double q = prevRatio > 0 ? ratio / prevRatio : 1.0;
    if (level > prevLevel) {
        if (q > 1 + level / 500.0) return std::min(level + 1, 22);
        if (q < 1 + level / 1000.0) return std::max(level - 1, 5);
    } else {
        if (q < 1 - level / 1000.0) return std::min(level + 1, 22);
        if (q > 1 - level / 2000.0) return std::max(level - 1, 5);
    }
    return level;
}

qwCmpObj* qwCmpObj_Create() {
    auto* obj = static_cast<qwCmpObj*>(qwrCalloc(1, sizeof(qwCmpObj), "qwCmpObj_Create"));
    if (!obj) {
        sysWarn("Memory has been exhausted.\n");
        return nullptr;
    }
    // Work memory and output are always written before they are read. The
    // areas are page regions that a destroyed object gives back and the next
    // one takes again: each file makes its own object, and a block written
    // into fresh pages costs a fault per page.
    obj->work_buf = static_cast<unsigned char*>(qwrPagesAlloc(QWCMP_WORK_AREA_SIZE, "qwCmpObj_Create"));
    if (!obj->work_buf) {
        sysWarn("Memory hsa been exhausted.\n");
        qwrFree(obj);
        return nullptr;
    }
    obj->out_buf = obj->work_buf + QWCMP_WORK_MEM_SIZE;
    obj->next = objectList;
    objectList = obj;
    return obj;
}

void qwCmpObj_Destroy(qwCmpObj* obj) {
    if (!obj) return;
    for (qwCmpObj** link = &objectList; *link; link = &(*link)->next) {
        if (*link == obj) {
            *link = obj->next;
            break;
        }
    }
    if (defaultObject == obj) defaultObject = nullptr;
    ZSTD_freeDCtx(static_cast<ZSTD_DCtx*>(obj->zstd_ctx));
#if QWR_HAVE_LIBDEFLATE
    libdeflate_free_decompressor(static_cast<libdeflate_decompressor*>(obj->zlib_stream));
#else
    if (obj->zlib_stream) {
        inflateEnd(static_cast<z_stream*>(obj->zlib_stream));
        qwrFree(obj->zlib_stream);
    }
#endif
    if (obj->work_buf2) qwrPagesFree(obj->work_buf2, QWCMP_WORK_AREA_SIZE);
    if (obj->work_buf) qwrPagesFree(obj->work_buf, QWCMP_WORK_AREA_SIZE);
    qwrFree(obj);
}

void qwCmpObj_SetMethod(qwCmpObj* obj, unsigned char method) {
    obj = resolve(obj);
    if (obj && method <= QWCMP_MAX_METHOD_ID) obj->method = method;
}

void qwCmpObj_SetTwoStage(qwCmpObj* obj, char flag) {
    obj = resolve(obj);
    if (!obj) return;
    obj->two_stage = flag;
    if (flag == 1 && !obj->work_buf2) {
        obj->work_buf2 = static_cast<unsigned char*>(qwrPagesAlloc(QWCMP_WORK_AREA_SIZE, "qwCmpObj_SetTwoStage"));
        if (!obj->work_buf2) {
            sysWarn("Memory has been exhausted.\n");
            return;
        }
        obj->mid_buf = obj->work_buf2 + QWCMP_WORK_MEM_SIZE;
    }
}

void qwCmpObj_SetInput(qwCmpObj* obj, const void* data, unsigned length) {
    obj = resolve(obj);
    if (!obj) return;
    obj->input = static_cast<const unsigned char*>(data);
    obj->input_len = length;
}

namespace {

// The object's stream or context of a method that keeps one (zlib and
// zstd), made on first use and kept for the object's life: false when it
// cannot be had. The other methods keep none.
bool ReadyContext(qwCmpObj* obj, unsigned method) {
    if (method == 2) {
#if QWR_HAVE_LIBDEFLATE
        // The object's zlib slot holds its whole-buffer decompressor.
        if (!obj->zlib_stream) obj->zlib_stream = libdeflate_alloc_decompressor();
        return obj->zlib_stream != nullptr;
#else
        if (obj->zlib_stream) return true;
        auto* zs = static_cast<z_stream*>(qwrCalloc(1, sizeof(z_stream), "qwCmpObj_Decompress"));
        if (!zs) return false;
        if (inflateInit(zs) != Z_OK) {
            qwrFree(zs);
            return false;
        }
        obj->zlib_stream = zs;
        return true;
#endif
    }
    if (method >= 3 && method <= 5) {
        if (!obj->zstd_ctx) obj->zstd_ctx = ZSTD_createDCtx();
        return obj->zstd_ctx != nullptr;
    }
    return true;
}

// One stage of an object's decompression: zlib and zstd on the object's own
// stream and context; the other methods through the table.
int ObjDecompress(qwCmpObj* obj, unsigned method, const unsigned char* in, unsigned inLen, unsigned char* out,
                  void* work, unsigned* outLen) {
    if (method == 2) {
        if (!ReadyContext(obj, method)) return 0;
#if QWR_HAVE_LIBDEFLATE
        *outLen = QWCMP_OUT_CAPACITY;
        return deflateWhole(static_cast<libdeflate_decompressor*>(obj->zlib_stream), in, inLen, out, outLen) == 0 ? 1
                                                                                                                 : 0;
#else
        auto* zs = static_cast<z_stream*>(obj->zlib_stream);
        if (inflateReset(zs) != Z_OK) return 0;
        *outLen = QWCMP_OUT_CAPACITY;
        return zlibInflate(*zs, in, inLen, out, outLen) == 0 ? 1 : 0;
#endif
    }
    if (method >= 3 && method <= 5) {
        if (!ReadyContext(obj, method) || !in) return 0;
        *outLen = QWCMP_OUT_CAPACITY;
        return zstdDecompressWith(static_cast<ZSTD_DCtx*>(obj->zstd_ctx), in, inLen, out, outLen) == 0 ? 1 : 0;
    }
    return qwCmp_Decompress(method, in, inLen, out, QWCMP_OUT_CAPACITY, work, outLen);
}

}  // namespace

bool qwCmpObj_Prepare(qwCmpObj* obj, unsigned char method) {
    obj = resolve(obj);
    return obj && ReadyContext(obj, method);
}

char* qwCmpObj_Decompress(qwCmpObj* obj, unsigned& outLen) {
    outLen = 0;
    obj = resolve(obj);
    if (!obj || !obj->input) return nullptr;
    const unsigned char* in = obj->input;
    unsigned inLen = obj->input_len;
    if (obj->two_stage) {
        // The first stage needs the second work area; without it the
        // decompression fails.
        if (!obj->work_buf2) return nullptr;
        unsigned midLen = 0;
        if (!ObjDecompress(obj, obj->outer_method, in, inLen, obj->mid_buf, obj->work_buf2, &midLen)) return nullptr;
        in = obj->mid_buf;
        inLen = midLen;
    }
    unsigned len = 0;
    if (!ObjDecompress(obj, obj->method, in, inLen, obj->out_buf, obj->work_buf, &len)) return nullptr;
    outLen = len;
    return reinterpret_cast<char*>(obj->out_buf);
}

bool qwCmpObj_DecompressTo(qwCmpObj* obj, unsigned char* out, unsigned& outLen) {
    outLen = 0;
    obj = resolve(obj);
    if (!obj || !obj->input || !out) return false;
    if (!obj->two_stage) {
        unsigned len = 0;
        // Input elsewhere (the object's output buffer among such places):
        // no copy.
        const auto in = reinterpret_cast<uintptr_t>(obj->input), to = reinterpret_cast<uintptr_t>(out);
        const bool overlaps = in < to + QWCMP_OUT_CAPACITY && to < in + obj->input_len;
        if (!overlaps) {
            if (!ObjDecompress(obj, obj->method, obj->input, obj->input_len, out, obj->work_buf, &len)) return false;
            outLen = len;
            return true;
        }
        const char* got = qwCmpObj_Decompress(obj, len);
        if (!got) return false;
        std::memcpy(out, got, len);
        outLen = len;
        return true;
    }
    if (!obj->work_buf2) return false;
    unsigned midLen = 0, len = 0;
    if (!ObjDecompress(obj, obj->outer_method, obj->input, obj->input_len, obj->mid_buf, obj->work_buf2, &midLen) ||
        !ObjDecompress(obj, obj->method, obj->mid_buf, midLen, out, obj->work_buf, &len))
        return false;
    outLen = len;
    return true;
}

char* qwCmpObj_GetWorkBuf(qwCmpObj* obj) {
    obj = resolve(obj);
    return obj ? reinterpret_cast<char*>(obj->work_buf) : nullptr;
}

char* qwCmpObj_GetOutBuf(qwCmpObj* obj) {
    obj = resolve(obj);
    return obj ? reinterpret_cast<char*>(obj->out_buf) : nullptr;
}
