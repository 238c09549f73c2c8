// Compressed bus values (patterns 18 and 19): the elements of a bus packed
// four (2 bits each) or two (4 bits each) to a byte, stored in the block as
// they are; the block's pattern code tells the value access how to unpack
// them. Records are the bus records, repeat records included.
//
// The delta-cycle-and-group-id form (BCN_DC_CMPR_BUS_ReadVCOnDemand, never
// picked by the frame) also takes pattern 17, eight elements to a byte, after
// its consistency report. Its records are those of the form's bus runs
// (decode/vc_deltacycle.cpp) with m packed bytes as the value: H, the delta
// time (H bits 4-5), the delta cycle (bits 6-7), the group id (bits 0-1),
// then the value; no repeat records, no sequence numbers.
#include "decode/vc_bus.h"
#include "decode/vc_deltacycle.h"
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

qwaxRC qwrDisk::BCN_DC_CMPR_BUS_ReadVCOnDemand(qwrScanBuf* sbuf, struct qwrVar* var, struct qwrVCCNode* node,
                                               unsigned char& marker, unsigned char code) {
    static constexpr char kWho[] = "Read error in BCN_DC_CMPR_BUS_ReadVCOnDemand().\n";
    if (!sbuf || !var) return -1;
    // Elements to a byte, as a shift: 8 (pattern 17), 4 (18) or 2 (19). An
    // unknown code gives no layout the value access could read back, so no
    // block is made for it.
    unsigned shift = 0;
    switch (code) {
        case QWR_PAT_CMPR_NOVAL:
            // Not expected in a file, but read all the same.
            VCD_INTERNAL();
            shift = 3;
            break;
        case QWR_PAT_CMPR_2BIT:
            shift = 2;
            break;
        case QWR_PAT_CMPR_VHDL:
            shift = 1;
            break;
        default:
            VCD_INTERNAL();
            return -1;
    }
    const uint32_t n = var->byte_count;
    if (n == 0 || n > kMaxValueSize) return DataError(kWho);
    const uint32_t m = ((n - 1) >> shift) + 1;
    qwaxRC rc = PrepareDCBusBlock(this, sbuf, var, node, m, code);
    if (rc != 0) return rc;
    qwrVCDecodeState* st = GetVCDecodeState();
    RunClock c{GetRunStartXTag(sbuf), st->bcn_vc_mem->xtag_type};
    for (;;) {
        uint8_t h = 0;
        uint32_t dc = 0, gid = 0;
        bool end = false;
        rc = NextDCBusRecord(this, sbuf, var, c, "VC mask error in BCN_DC_CMPR_BUS_ReadVCOnDemand().\n", h, dc, gid,
                             end, marker);
        if (rc != 0 || end) return rc;
        qwrVCMemHdr* b = st->bcn_vc_mem;
        if (b->vc_elem_count >= st->bcn_cap) return DataError("VC count error in BCN_DC_LOD_Insert().\n");
        // The packed bytes go straight into their slot.
        unsigned char* slot = st->bcn_val_arr + uint64_t{b->vc_elem_count} * m;
        if ((rc = ReadManyBytes(sbuf, m, slot)) != 0) return rc;
        if ((rc = BCN_DC_LOD_Insert(c.running, dc, gid, slot, var, m)) != 0) return rc;
    }
}
