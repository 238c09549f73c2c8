// The chain-V list: vars that the scope tree does not hold ("hidden
// signals"), defined so that their value changes load like any other.
//
// A finished file keeps it at close offset 128 ({u32 size, 4 bytes not
// read, records}); a file still being written in ".chain.v", behind the
// birth time; each read takes the records added since the last. A record:
//
//   mask: bits 6-7 idcode width (1, 2, 4 bytes; 3 invalid), bits 0-1 left
//         bit and 2-3 right bit width (absent = 0, 1 byte, 2 bytes, int32),
//         bit 4 an extra byte follows
//   idcode, u8 var type, [left bit], [right bit],
//   [extra: bits 0-1 bytes-per-bit code, bits 6-7 var count width (none =
//   count 1, 1, 2, 4 bytes)], [var count]
//
// The record defines count consecutive vars from its idcode on.
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/qwrVar.h"
#include "file/scanbuf.h"
#include "file/services.h"
#include "file/sidetables.h"
#include "qwaxTreeCB.h"
#include "sys/cursor.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "tree/treedata.h"

namespace {

// A left or right bit by its code: absent (0), u8, u16 zero-extended, int32.
int32_t bitNumber(qwrCursor& cur, unsigned code) {
    switch (code & 3u) {
        case 0: return 0;
        case 1: return cur.u8();
        case 2: return cur.u16();
        default: return cur.i32();
    }
}

}  // namespace

qwaxRC qwrDisk::ReadChainV(qwrScanBuf* vbuf) {
    if (data20 == nullptr || !qwaxIsMagic20(magic)) return -1;
    qwrData20& d = *data20;
    qwrSideTables& t = d.side;
    if (qwrside::OffValue(d, d.close_hdr.chain_v_file_uoff) == 0) return 0;
    if (qwrside::Gate(*this) != 0) return -1;
    if (t.chainv_closed_read) return 0;
    uint64_t size = 0;
    qwaxRC rc = 0;
    uint8_t* buf = qwrside::ReadNewListBytes(*this, d.close_hdr.chain_v_file_uoff, QWAX_TMP_CHAIN_V, t.chainv_taken,
                                             &t.chainv_closed_read, "ReadChainV", "qwrDisk::ReadChainV", &size, &rc);
    if (buf == nullptr) return rc;
    // The var extra information is read through a var scan buffer.
    qwrScanBuf* own = nullptr;
    if (vbuf == nullptr) {
        if (AllocScanBuf(&own, QWR_SBUF_TYPE_VAR) != 0) {
            qwrFree(buf);
            return -3;
        }
        own->stream = QWR_SBUF_STREAM_VAR;
        vbuf = own;
    }
    char hidden[] = "hidden signal";
    qwaxTreeCBDataVar rec{};
    rec.name = qwrGetIsQreadMode() ? hidden : nullptr;
    const qwrTreeData* tree = d.tree ? &*d.tree : nullptr;
    qwrCursor cur(buf, size - t.chainv_taken, d.fixed_hdr.byte_order);
    rc = 0;
    while (rc == 0 && cur.remaining() != 0) {
        const uint8_t mask = cur.u8();
        if ((mask >> 6) == 3) {
            sysWarn("mask error in ReadChainV().\n");
            rc = -1;
            break;
        }
        int idcode = 0;
        ReadSideIdcode(cur, mask >> 6, &idcode);
        rec.type = cur.u8();
        rec.lbitnum = bitNumber(cur, mask);
        rec.rbitnum = bitNumber(cur, mask >> 2);
        rec.bytes_per_bit = 0;
        uint64_t count = 1;
        if (mask & 0x10) {
            const uint8_t extra = cur.u8();
            rec.bytes_per_bit = extra & 3u;
            const unsigned code = extra >> 6;
            if (code != 0) count = cur.uint(code == 3 ? 4 : code);
        }
        if (cur.failed()) {
            sysWarn("ReadChainV(): the list is cut short.\n");
            rc = -1;
            break;
        }
        for (uint64_t k = 0; k < count && rc == 0; ++k) {
            const int64_t id = static_cast<int64_t>(static_cast<uint32_t>(idcode)) + static_cast<int64_t>(k);
            qwrVar* var = GetVarPtrByVarIdcode(id);
            if (var == nullptr) {
                rc = -1;
                break;
            }
            rec.idcode = static_cast<int32_t>(id);
            rc = SetCoreVarInfo(var, rec, vbuf, 0, 0);
            if (rc == 0 && qwrGetIsQreadMode() && tree != nullptr && tree->cb != nullptr)
                ExecTreeCBFunc(QWAX_TCB_VAR, tree->client_data, &rec);
        }
    }
    FreeScanBuf(&own);
    qwrFree(buf);
    if (rc == 0) t.chainv_taken = size;
    return rc;
}
