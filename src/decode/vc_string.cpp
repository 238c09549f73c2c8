// The raw-string pattern (22): each value change carries its text inline,
// NUL-terminated, after the record's delta time and sequence number. The
// block keeps a pointer per value change to a copy of the text made in the
// block's own value-change region (the copies go with the region).
#include <cstring>

#include "decode/vc_bus.h"
#include "file/scanbuf.h"
#include "sys/workbuf.h"

using namespace vcdecode;

namespace {

class RawStringValue : public BusValueReader {
public:
    RawStringValue(qwrDisk* disk, qwrBufferRec* text, _vmalloc_s* region) : disk_(disk), text_(text), region_(region) {}
    qwaxRC Read(qwrScanBuf* sbuf, uint8_t, unsigned char* slot, const unsigned char*) override {
        if (disk_->ReadString(sbuf, text_) != 0) {
            VCD_REPORT("Read error in RAW_STRING_ReadVCOnDemand().\n", kUserVCData);
            return -1;
        }
        const size_t len = strnlen(text_->data, text_->len);
        char* copy = region_ ? static_cast<char*>(qwrVmAlloc(region_, len + 1)) : nullptr;
        if (!copy) {
            ReportReaderError(0, "RAW_STRING_ReadVCOnDemand(): Failed to allocate memory for a raw_string attribute value.\n",
                              kUserNoMemory, __FILE__, __LINE__);
            return -1;
        }
        std::memcpy(copy, text_->data, len);
        copy[len] = '\0';
        std::memcpy(slot, &copy, sizeof copy);
        return 0;
    }

private:
    qwrDisk* disk_;
    qwrBufferRec* text_;
    _vmalloc_s* region_;
};

// The whole-file reader of files before 2.3 has no change count for a run
// (their chain records carry none), while the string block is made for an
// exact count: the run's records are counted first, and the scan buffer goes
// back to the run's first record. 0 with n set, or the failure of a read.
qwaxRC CountRawStringRecords(qwrDisk* disk, qwrScanBuf* sbuf, qwrBufferRec* text, uint32_t& n) {
    qwrData20* d = Data20(disk);
    const uint32_t blk = sbuf->dcmp_blk_idx, file = sbuf->dcmp_vc_qwax_idx;
    const uint32_t off = static_cast<uint32_t>(sbuf->cursor - sbuf->begin);
    const unsigned row = d->fixed_hdr.beta_xtag_encode == 1 ? disk->GetSessionIdxBySBuf(sbuf) : 0;
    const bool has_seq = disk->GetSeqNumSize() == 4;
    n = 0;
    for (;;) {
        uint8_t h = 0;
        qwaxRC rc = disk->ReadVCMaskFromSBuf(sbuf, &h);
        if (rc == 0 && qwrVCIsRunEnd(h)) break;
        uint2 delta{0, 0};
        uint32_t seq = 0;
        if (rc == 0) rc = disk->ReadDeltaXTag(sbuf, h, delta, row);
        if (rc == 0) rc = ReadRecordSeq(disk, sbuf, h, false, has_seq, "Read error in RAW_STRING_ReadVCOnDemand().\n", seq);
        if (rc == 0 && disk->ReadString(sbuf, text) != 0) rc = -1;
        if (rc == 0 && n == UINT32_MAX) rc = -1;
        if (rc != 0) {
            VCD_REPORT("Read error in RAW_STRING_ReadVCOnDemand().\n", kUserVCData);
            return rc;
        }
        ++n;
    }
    // Back to the first record (the block again when the run went on past it).
    disk->SetBlkIdxBlkOff(sbuf, blk, off, file);
    return disk->DecompressBlk(sbuf);
}

}  // namespace

qwaxRC qwrDisk::RawString_GetReady(qwrVar* var, qwrVCCNode* node) {
    return BCNLOD_GetReady(var, node, QWR_VCMEM_PTR_SIZE, 0, 0);
}

qwaxRC qwrDisk::RAW_STRING_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker) {
    qwrData20* d = Data20(this);
    if (!d || !sbuf || !var) return -1;
    if (!node) {
        VCD_INTERNAL();
        return -1;
    }
    qwrBufferRec* text = nullptr;
    if (!d->dynamic_buf_pool || d->dynamic_buf_pool->GetBuffer(&text) != 0 || !text) {
        ReportReaderError(0, "ReadRawStringFromScanBuf(): Failed to allocate memory for dynamic buffer.\n",
                          kUserNoMemory, __FILE__, __LINE__);
        return -1;
    }
    // A run of the whole-file reader without a count: the records counted
    // become the count of its made-up node.
    const qwrVCDecodeState* st = vcdecode::State(this);
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (st && st->comm_buf_mode && t && t->GetNodeVCCount(node) == 0) {
        uint32_t n = 0;
        qwaxRC rc = CountRawStringRecords(this, sbuf, text, n);
        qwrVCCTNRNodeUnion* rec = rc == 0 ? t->GetNodeRecord(node) : nullptr;
        if (rc == 0 && !rec) rc = -1;
        if (rc != 0) {
            d->dynamic_buf_pool->ReleaseBuffer(text);
            return rc;
        }
        if (n == 0) {
            // A run without records: only its end marker.
            rc = ReadVCMaskFromSBuf(sbuf, &marker);
            d->dynamic_buf_pool->ReleaseBuffer(text);
            return rc;
        }
        t->SetVCCount(rec, n);
    }
    BusSink sink;
    qwaxRC rc = sink.PrepareRawString(this, sbuf, var, node);
    if (rc != 0) {
        d->dynamic_buf_pool->ReleaseBuffer(text);
        return rc;
    }
    qwrVCRegions* regions = GetVCRegions();
    RawStringValue value(this, text, regions ? regions->Get(sink.Block()->vm_idx) : nullptr);
    BusLoopOptions o;
    o.who = "Read error in RAW_STRING_ReadVCOnDemand().\n";
    o.clock_repeats = false;
    rc = ReadBusRecords(this, sbuf, var, sink, marker, o, value);
    d->dynamic_buf_pool->ReleaseBuffer(text);
    return rc;
}
