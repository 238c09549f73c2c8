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
    BusSink sink;
    qwaxRC rc = sink.PrepareRawString(this, sbuf, var, node);
    if (rc != 0) return rc;
    qwrBufferRec* text = nullptr;
    if (!d->dynamic_buf_pool || d->dynamic_buf_pool->GetBuffer(&text) != 0 || !text) {
        ReportReaderError(0, "ReadRawStringFromScanBuf(): Failed to allocate memory for dynamic buffer.\n",
                          kUserNoMemory, __FILE__, __LINE__);
        return -1;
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
