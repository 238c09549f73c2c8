// The QZE area of a finished computed-type file: an expression area (close
// offset 96) holding the expressions of the computed vars back to back, and
// an offset table (close offset 104, 0: no area) running up to the chain
// area (close offset 16) of 8-byte entries {int32 var idcode, u32 start in
// the expression area}, in increasing start order. An expression runs to
// the next entry's start; the last one to the end of the expression area,
// which is where the offset table begins.
//
// The offset table is read whole at open into a hash by var idcode; an
// expression is read when first asked for and kept. Both areas are checked
// against each other and the file: a table outside the file fails the open
// step, an expression longer than 65,535 bytes or outside its area fails its
// fetch, and so does a short read.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file/gatetables.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/services.h"
#include "file/sidestream.h"
#include "file/sidetables.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

constexpr uint32_t kMaxExprLength = 0xFFFF;
constexpr uint32_t kHostOrderWord = 0x01020304u, kReversedOrderWord = 0x04030201u;
// An entry whose length cannot be had (its successor starts before it).
constexpr uint32_t kBadLength = 0xFFFFFFFFu;

qwrQzeTables* qzeOf(qwrDisk* disk) {
    return qwaxIsMagic20(disk->magic) && disk->data20 != nullptr ? &disk->data20->qze : nullptr;
}

const char* reason() {
    const int e = errno;
    return e != 0 ? std::strerror(e) : "unknown error";
}

bool readAt(int fd, uint64_t at, void* buf, size_t n) {
    if (at > INT64_MAX || vfdLseek(fd, static_cast<int64_t>(at), SEEK_SET) < 0) return false;
    errno = 0;
    return n == 0 || vfdReadExact(fd, buf, n);
}

qwrQzeOffsetElem byId(int idcode) {
    qwrQzeOffsetElem k{};
    k.idcode = idcode;
    return k;
}

// Enters one entry: 107 (already there, the first stays), 108, 109.
int probeAndCreate(qwrQzeTables& q, const qwrQzeOffsetElem& probe) {
    if (q.offsets.Find(probe) != nullptr) {
        sysWarn("ProbeAndCreateQzeOffsetInHT(): var(%lld) has a duplicate offset(%d). Ignored.\n",
                static_cast<long long>(probe.idcode), static_cast<int>(probe.start));
        return 107;
    }
    bool created = false;
    if (q.offsets.Probe(probe, &created) == nullptr) {
        sysWarn("ProbeAndCreateQzeOffsetInHT(): Failed to create an entry.\n");
        return 109;
    }
    return 108;
}

qwaxRC readOffsetTable(qwrData20& d) {
    qwrQzeTables& q = d.qze;
    const uint64_t chain = qwrside::OffValue(d, d.close_hdr.chain_uoff);
    const int64_t fileSize = qwrFdSize(q.offset_fd);
    // Expression area, offset table and chain area follow each other inside
    // the file.
    if (fileSize < 0 || q.expr_off > q.offset_off || q.offset_off > chain || chain > static_cast<uint64_t>(fileSize)) {
        sysWarn("ReadQzeOffsetFile(): Failed to read qze offset file.\n");
        return -1;
    }
    const uint64_t size = chain - q.offset_off;
    q.count = size / 8;
    q.expr_size = q.offset_off - q.expr_off;
    const uint64_t bytes = q.count * 8;
    auto* buf = static_cast<uint8_t*>(qwrMalloc(bytes != 0 ? bytes : 1, "qwrDisk::ReadQzeOffsetFile"));
    if (buf == nullptr) {
        sysWarn("Faile to allocate memory in ReadQzeOffsetFile().\n");
        return -3;
    }
    if (!readAt(q.offset_fd, q.offset_off, buf, bytes)) {
        sysWarn("ReadQzeOffsetFile(): Failed to read qze offset file.\n");
        sysWarn("ReadQzeOffsetFile(): Failure reason: %s.\n", reason());
        qwrFree(buf);
        return -1;
    }
    // Words of a file of another byte order are reversed whole.
    const uint32_t order = d.fixed_hdr.byte_order == kHostOrderWord ? kHostOrderWord : kReversedOrderWord;
    for (uint64_t i = 0; i < q.count; ++i) {
        qwrQzeOffsetElem e = byId(static_cast<int>(qwrLoadU32(buf + 8 * i, order)));
        e.start = qwrLoadU32(buf + 8 * i + 4, order);
        const uint64_t end = i + 1 < q.count ? qwrLoadU32(buf + 8 * (i + 1) + 4, order) : q.expr_size;
        e.length = end >= e.start && end - e.start < kBadLength ? static_cast<uint32_t>(end - e.start) : kBadLength;
        if (probeAndCreate(q, e) == 109) {
            sysWarn("ReadQzeOffsetFile(): Error occurs while processing entry %llu/%llu.\n",
                    static_cast<unsigned long long>(i), static_cast<unsigned long long>(q.count));
            sysWarn("ReadQzeOffsetFile(): var_idcode(%lld), qze_start_off(%d). Return.\n",
                    static_cast<long long>(e.idcode), static_cast<int>(e.start));
            qwrFree(buf);
            return -1;
        }
    }
    qwrFree(buf);
    return 0;
}

// Reads one expression: 0 with the bytes, -1 or -3 (bytes null).
qwaxRC readOneExpr(qwrQzeTables& q, int idcode, unsigned char*& bytes, unsigned& length) {
    bytes = nullptr;
    const qwrQzeOffsetElem* e = q.offsets.Find(byId(idcode));
    if (e == nullptr) {
        length = 0xFFFFFFFFu;
        sysWarn("ReadOneQzeExprFromFile(): Failed to get offset of var(%lld).\n", static_cast<long long>(idcode));
        return -1;
    }
    length = e->length;
    if (e->length > kMaxExprLength || uint64_t{e->start} + e->length > q.expr_size) {
        sysWarn("ReadOneQzeExprFromFile(): Failed to read expr of var(%lld).\n", static_cast<long long>(idcode));
        return -1;
    }
    bytes = static_cast<unsigned char*>(qwrMalloc(length != 0 ? length : 1, "qwrDisk::ReadOneQzeExprFromFile"));
    if (bytes == nullptr) return -3;
    if (!readAt(q.expr_fd, q.expr_off + e->start, bytes, length)) {
        sysWarn("ReadOneQzeExprFromFile(): Failed to read expr of var(%lld).\n", static_cast<long long>(idcode));
        sysWarn("ReadOneQzeExprFromFile(): fd:%u, len:%d, reason: %s.\n", static_cast<unsigned>(q.expr_fd),
                static_cast<int>(length), reason());
        qwrFree(bytes);
        bytes = nullptr;
        return -1;
    }
    return 0;
}

}  // namespace

char qwrDisk::IsThereQze() {
    qwrQzeTables* q = qzeOf(this);
    if (q == nullptr) return 0;
    if (q->has_qze == 1) return 1;
    if (qwrside::OffValue(*data20, data20->close_hdr.qze_table_file_uoff) == 0) return 0;
    q->has_qze = 1;
    return 1;
}

qwaxRC qwrDisk::ReadQzeInfo() {
    qwrQzeTables* q = qzeOf(this);
    if (q == nullptr) return -1;
    qwrData20& d = *data20;
    if (qwrside::Live(d) && !IsSyncControlOkay()) {
        sysWarn("Sync control not ok.\n");
        return -1;
    }
    // A file still being written gets no QZE table.
    if (qwrside::Live(d)) return 0;
    if (d.validity == QWR_D20_OVERWRITTEN) return -1;
    if (!IsThereQze()) return 0;
    int rc = 0;
    if (!q->offsets.Exists()) {
        if (q->offset_fd < 0) {
            q->offset_fd = d.data_fd;
            q->offset_off = qwrside::OffValue(d, d.close_hdr.qze_table_file_uoff);
        }
        rc = q->offsets.Make("qwrQzeOffsetElemPool", "qwrDisk::PrepareQzeOffsetTblCreation", 2048, 0);
    }
    if (rc == 0 && !q->exprs.Exists()) {
        if (q->expr_fd < 0) {
            q->expr_fd = d.data_fd;
            q->expr_off = qwrside::OffValue(d, d.close_hdr.qze_file_uoff);
        }
        rc = q->exprs.Make("qwrQzeExprElemPool", "qwrDisk::PrepareQzeExprTblCreation", 2048, 0);
    }
    if (rc != 0) {
        sysWarn("ReadQzeInfo(): Failed to allocate qze offset table.\n");
        return rc;
    }
    return readOffsetTable(d);
}

qwaxRC qwrDisk::GetQzeExprByVarIdcode(int idcode, unsigned char*& bytes, unsigned int& length) {
    bytes = nullptr;
    length = 0;
    qwrQzeTables* q = qzeOf(this);
    if (q == nullptr) return -1;
    qwrQzeExprElem key{};
    key.idcode = idcode;
    if (const qwrQzeExprElem* e = q->exprs.Find(key)) {
        bytes = e->bytes;
        length = e->length;
        return 0;
    }
    if (const qwaxRC rc = readOneExpr(*q, idcode, bytes, length); rc != 0) {
        sysWarn("GetQzeExprByVarIdcode(): Fail to get var(%lld) expr.\n", static_cast<long long>(idcode));
        return rc;
    }
    bool created = false;
    qwrQzeExprElem* e = q->exprs.Probe(key, &created);
    if (e == nullptr) {
        sysWarn("GetQzeExprByVarIdcode(): Failed to create an entry.\n");
        qwrFree(bytes);
        bytes = nullptr;
        return -1;
    }
    e->length = length;
    e->bytes = bytes;
    return 0;
}

qwaxRC qwrDisk::GetVarQzeOffset(int idcode, int& start, unsigned& length) {
    qwrQzeTables* q = qzeOf(this);
    const qwrQzeOffsetElem* e = q != nullptr ? q->offsets.Find(byId(idcode)) : nullptr;
    if (e == nullptr) {
        start = 0x7FFFFFFF;
        length = 0xFFFFFFFFu;
        return 108;
    }
    start = static_cast<int>(e->start);
    length = e->length;
    return 107;
}

int qwrDisk::CalcQzeExprFileSize() {
    qwrQzeTables* q = qzeOf(this);
    if (q == nullptr) return 0;
    const qwrData20& d = *data20;
    return static_cast<int>(qwrside::OffValue(d, d.close_hdr.qze_table_file_uoff) -
                            qwrside::OffValue(d, d.close_hdr.qze_file_uoff));
}

void qwrDisk::PrintAllQzeOffset() {
    qwrQzeTables* q = qzeOf(this);
    if (q == nullptr || !IsThereQze()) {
        std::fprintf(stderr, "This QWAX file has no QZE offset table!\n");
        return;
    }
    std::fprintf(stderr, "<---------- Begin of QZE offset table ---------->\n\n");
    std::fprintf(stderr, "qze_var_count = %d\n", static_cast<int>(q->count));
    if (!q->offsets.Exists()) return;
    q->offsets.ForEach([](const qwrQzeOffsetElem& e) {
        std::fprintf(stderr, "var_idcode = %d, qze_start_off = %d, len = %u\n", e.idcode, static_cast<int>(e.start),
                     e.length);
    });
    std::fprintf(stderr, "\n<----------  End of QZE offset table  ---------->\n\n");
}

void qwrQzeTables::CleanUpQZE() {
    offsets.Release();
    exprs.Release([](qwrQzeExprElem& e) {
        qwrFree(e.bytes);
        e.bytes = nullptr;
    });
    offset_fd = expr_fd = -1;
    offset_off = expr_off = expr_size = count = 0;
}
