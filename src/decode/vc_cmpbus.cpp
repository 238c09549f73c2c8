// Compressed bus values (patterns 18 and 19): the elements of a bus packed
// four (2 bits each) or two (4 bits each) to a byte, stored in the block as
// they are; the block's pattern code tells the value access how to unpack
// them. Records are the bus records, repeat records included.
#include "decode/vc_bus.h"
#include "file/scanbuf.h"

using namespace vcdecode;

namespace {

class PackedBytes : public BusValueReader {
public:
    PackedBytes(qwrDisk* disk, uint32_t m) : disk_(disk), m_(m) {}
    qwaxRC Read(qwrScanBuf* sbuf, uint8_t, unsigned char* slot, const unsigned char*) override {
        return disk_->ReadManyBytes(sbuf, m_, slot);
    }

private:
    qwrDisk* disk_;
    uint32_t m_;
};

}  // namespace

qwaxRC qwrDisk::BCN_CMPR_BUS_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker,
                                            unsigned char code) {
    static constexpr char kWho[] = "Read error in BCN_CMPR_BUS_ReadVCOnDemand().\n";
    if (!sbuf || !var) return -1;
    // The one-bit form is not read here.
    if (code != QWR_PAT_CMPR_2BIT && code != QWR_PAT_CMPR_VHDL) return DataError(kWho);
    const uint32_t n = var->byte_count;
    if (n == 0 || n > kMaxValueSize) return DataError(kWho);
    const uint32_t m = code == QWR_PAT_CMPR_2BIT ? ((n - 1) >> 2) + 1 : ((n - 1) >> 1) + 1;
    BusSink sink;
    qwaxRC rc = sink.Prepare(this, sbuf, var, node, m, false, code);
    if (rc != 0) return rc;
    PackedBytes value(this, m);
    BusLoopOptions o;
    o.who = kWho;
    return ReadBusRecords(this, sbuf, var, sink, marker, o, value);
}
