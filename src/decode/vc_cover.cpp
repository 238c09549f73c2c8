// Coverage (13), list (16), obsolete list (14) and class-instance (15) runs:
// records of the bus form (header, delta time, sequence number) whose value
// is a record of its own. The frame has read the value encoding and value
// size of 13, 14 and 16 into the var; for 15 the value size is 4.
//
//   pattern  value in the file                                 slot of the block
//   13       grade (double, when H bit 1) and hit count        grade (8), hit count (4), 4 unused
//            (H bits 2-3: none, 2 or 4 bytes)
//   16       u32 count c, c elements of the list's element     count (4), element array, second array
//            kind, then c of its key kind when the list has    (pointer arrays; null when c is 0 or
//            one                                               the list has no key)
//   14       u32 count c, c elements of the var's byte count   count (4), element array, null
//   15       one value per attribute of the var's class        the attribute value array
//
// An element of data type 63 is a u32 index into the file's string values
// and is kept as the string's pointer; any other element is a block of its
// size in host order (units of 2^code bytes). Element arrays and blocks come
// from the block's value-change region and go with it.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode/vc_bus.h"
#include "decode/vc_trans.h"
#include "file/scanbuf.h"
#include "sys/byteorder.h"
#include "tree/extrainf.h"
#include "tree/typetables.h"

using namespace vcdecode;

namespace {

constexpr uint8_t kElemString = 63;
constexpr uint32_t kAttrString = 5;
// No list element or value block is larger (a larger size is damage).
constexpr uint64_t kMaxElemBytes = uint64_t{1} << 30;

// Refuses a node whose block still holds value changes (it keeps them).
qwaxRC NodeBlockEmpty(qwrDisk* disk, qwrVCCNode* node, const char* msg) {
    const qwrIVCContainer* t = disk->GetQwaxVCContainer();
    const qwrVCMemHdr* b = t && node ? t->GetNodeVCMemHdr(node) : nullptr;
    if (!b || b->vc_elem_count == 0) return 0;
    const bool computedChain = (b->format_info & QWR_VCMEM_KRD_GATE) &&
                               ((b->format_info & QWR_VCMEM_FROM_CHAIN) || b->blk_idx != 0);
    if (computedChain) return 0;
    VCD_REPORT(msg, kUserData);
    return -1;
}

_vmalloc_s* RegionOf(qwrDisk* disk, const BusSink& sink) {
    qwrVCRegions* r = disk->GetVCRegions();
    return r ? r->Get(sink.Block()->vm_idx) : nullptr;
}

// Pointer arrays and element blocks made for one value; given back when the
// value fails.
class Made {
public:
    explicit Made(_vmalloc_s* region) : region_(region) {}
    ~Made() {
        for (void* p : blocks_) FreeAttrValue(region_, p);
    }
    Made(const Made&) = delete;
    Made& operator=(const Made&) = delete;
    void* Alloc(uint64_t n) {
        void* p = region_ && n <= kMaxElemBytes ? qwrVmAlloc(region_, static_cast<size_t>(n ? n : 1)) : nullptr;
        if (p) blocks_.push_back(p);
        return p;
    }
    void Keep(void* p) { blocks_.push_back(p); }
    // Everything made belongs to the block now.
    void Commit() { blocks_.clear(); }
    _vmalloc_s* region() const { return region_; }

private:
    _vmalloc_s* region_;
    std::vector<void*> blocks_;
};

// Stores a pointer into a slot (slots are not aligned for pointers).
void PutPtr(unsigned char* at, const void* p) { std::memcpy(at, &p, sizeof p); }

// ---- coverage -------------------------------------------------------------------------------------

class CoverageValue : public BusValueReader {
public:
    explicit CoverageValue(qwrDisk* disk) : disk_(disk) {}
    qwaxRC Read(qwrScanBuf* sbuf, uint8_t h, unsigned char* slot, const unsigned char*) override {
        double grade = 0;
        unsigned hit = 0;
        const qwaxRC rc = disk_->ReadGradeAndHitValFromSbuf(sbuf, h, grade, hit);
        if (rc != 0) return rc;
        std::memcpy(slot, &grade, 8);
        const uint32_t h32 = hit;
        std::memcpy(slot + 8, &h32, 4);
        return 0;
    }

private:
    qwrDisk* disk_;
};

// ---- lists ---------------------------------------------------------------------------------------------

// One kind of list element: data type, size, unit code.
struct ElemKind {
    uint8_t type;
    uint64_t size;
    uint8_t code;
};

class ListValue : public BusValueReader {
public:
    ListValue(qwrDisk* disk, qwrVar* var, _vmalloc_s* region, ElemKind first, bool hasSecond, ElemKind second,
              bool obsolete)
        : disk_(disk), var_(var), region_(region), first_(first), second_(second), has_second_(hasSecond),
          obsolete_(obsolete) {}

    qwaxRC Read(qwrScanBuf* sbuf, uint8_t, unsigned char* slot, const unsigned char*) override {
        const char* who = obsolete_ ? "Read error in ReadObsoleteListElementFromScanBuf().\n"
                                    : "Read error in ReadListElementFromScanBuf().\n";
        uint32_t c = 0;
        if (disk_->ReadUnsigned(sbuf, 4, &c) != 0)
            return DataError(obsolete_ ? "Reed error in ReadObsoleteListElementFromScanBuf().\n" : who);
        Made made(region_);
        void* a = nullptr;
        void* b = nullptr;
        if (c) {
            qwaxRC rc = ReadArray(sbuf, c, first_, made, a, who);
            if (rc == 0 && has_second_ && !obsolete_) rc = ReadArray(sbuf, c, second_, made, b, who);
            if (rc != 0) return rc;
        }
        made.Commit();
        std::memcpy(slot, &c, 4);
        PutPtr(slot + 4, a);
        PutPtr(slot + 4 + sizeof(void*), b);
        return 0;
    }

private:
    // c elements of one kind into a new pointer array. The elements are
    // read before the array is made, so a count from the file sizes
    // nothing the data does not hold.
    qwaxRC ReadArray(qwrScanBuf* sbuf, uint32_t c, const ElemKind& k, Made& made, void*& out, const char* who) {
        const char* fn = obsolete_ ? "ReadObsoleteListElementFromScanBuf()" : "ReadListValueArr()";
        std::vector<void*> elems;
        if (k.type == kElemString) {
            if (k.size != 4) {
                VCD_REPORT(obsolete_ ? "Byte count must be 4 in ReadObsoleteListElementFromScanBuf().\n"
                                     : "Byte count must be 4 in ReadListValueArr().\n",
                           kUserData);
                return -1;
            }
            const unsigned file = disk_->IsRTDReadMode() ? sbuf->vc_qwax_idx : disk_->VarPtrGetVCQWAXIdx(var_, nullptr);
            char** strs = disk_->GetStrVCArr(file);
            const uint32_t n = disk_->GetStrVCArrSize(file);
            if (!strs) {
                VCD_REPORT(obsolete_ ? "Get vc string array can't be NULL in ReadObsoleteListElementFromScanBuf().\n"
                                     : "Get vc string array can't be NULL in ReadListValueArr().\n",
                           kUserData);
                return -1;
            }
            for (uint32_t i = 0; i < c; ++i) {
                uint32_t idx = 0;
                if (disk_->ReadUnsigned(sbuf, 4, &idx) != 0) return DataError(who);
                if (idx >= n) {
                    VCD_REPORT(obsolete_ ? "Error in ReadObsoleteListElementFromScanBuf().\n" : "Error in ReadListValueArr().\n",
                               kUserVCData);
                    return -1;
                }
                elems.push_back(strs[idx]);
            }
        } else {
            if (k.size == 0 || k.size > kMaxElemBytes || k.code > 3) return DataError(who);
            const uint32_t unit = 1u << k.code;
            std::vector<unsigned char> bytes(static_cast<size_t>(k.size));
            for (uint32_t i = 0; i < c; ++i) {
                if (disk_->ReadBytesAcross(sbuf, bytes.data(), bytes.size()) != 0) return DataError(who);
                auto* e = static_cast<unsigned char*>(made.Alloc(k.size));
                if (!e) {
                    ReportReaderError(0, obsolete_ ? "ReadListElementFromScanBuf((): Failed to allocate memory for a element value.\n"
                                                   : "ReadListElementFromScanBuf(): Failed to allocate memory for a element value array.\n",
                                      kUserNoMemory, __FILE__, __LINE__);
                    return -1;
                }
                std::memcpy(e, bytes.data(), bytes.size());
                if (unit > 1)
                    for (uint64_t u = 0; u + unit <= k.size; u += unit) ByteSwap_NByte(disk_->byteOrder, e + u, static_cast<int>(unit));
                elems.push_back(e);
            }
        }
        (void)fn;
        void* arr = made.Alloc(uint64_t{c} * sizeof(void*));
        if (!arr) {
            ReportReaderError(0, obsolete_ ? "ReadListElementFromScanBuf((): Failed to allocate memory for a element value array.\n"
                                           : "ReadListElementFromScanBuf(): Failed to allocate memory for a element value array.\n",
                              kUserNoMemory, __FILE__, __LINE__);
            return -1;
        }
        std::memcpy(arr, elems.data(), elems.size() * sizeof(void*));
        out = arr;
        return 0;
    }

    qwrDisk* disk_;
    qwrVar* var_;
    _vmalloc_s* region_;
    ElemKind first_, second_;
    bool has_second_;
    bool obsolete_;
};

// Element size of a list kind: (|l - r| + 1) << code, in 64 bits.
uint64_t KindSize(int32_t l, int32_t r, uint8_t code) {
    const uint64_t span = static_cast<uint64_t>(std::llabs(int64_t{l} - r)) + 1;
    return code > 3 ? 0 : span << code;
}

// ---- class instances -----------------------------------------------------------------------------------

class InstanceValue : public BusValueReader {
public:
    InstanceValue(qwrDisk* disk, qwrVar* var, _vmalloc_s* region, const qwrClassElem* cls)
        : disk_(disk), var_(var), region_(region), cls_(cls) {}

    qwaxRC Read(qwrScanBuf* sbuf, uint8_t, unsigned char* slot, const unsigned char*) override {
        static constexpr char kWho[] = "Read error in ReadInstValueFromScanBuf().\n";
        Made made(region_);
        void* arr = nullptr;
        const uint32_t k = cls_->attr_count;
        if (k) {
            std::vector<void*> values;
            for (uint32_t i = 0; i < k; ++i) {
                const qwrAttrElem* def = disk_->qwrGetAttrByHdl(cls_->attr_handles[i]);
                if (!def) return DataError(kWho);
                if (def->data_type != kAttrString && def->size > kMaxElemBytes) return DataError(kWho);
                unsigned char* v = nullptr;
                if (ReadAttrValue(disk_, sbuf, def, var_, region_, false, v) != 0) return -1;
                made.Keep(v);
                values.push_back(v);
            }
            arr = made.Alloc(uint64_t{k} * sizeof(void*));
            if (!arr) {
                ReportReaderError(0, "ReadInstValueFromScanBuf(): Failed to allocate memory for instance attribute value array.\n",
                                  kUserNoMemory, __FILE__, __LINE__);
                return -1;
            }
            std::memcpy(arr, values.data(), values.size() * sizeof(void*));
        }
        made.Commit();
        PutPtr(slot, arr);
        return 0;
    }

private:
    qwrDisk* disk_;
    qwrVar* var_;
    _vmalloc_s* region_;
    const qwrClassElem* cls_;
};

// The common steps of the four readers: the node's block of slot size s.
// Instance runs have no repeat form: a repeat header in a run without
// sequence numbers is damage.
qwaxRC RunRecords(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, BusSink& sink, unsigned char& marker,
                  BusValueReader& value, const char* who, bool refuseRepeats = false) {
    BusLoopOptions o;
    o.who = who;
    o.clock_repeats = false;
    o.refuse_clock_repeats = refuseRepeats;
    return ReadBusRecords(disk, sbuf, var, sink, marker, o, value);
}

}  // namespace

qwaxRC qwrDisk::BCN_COVERAGE_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker) {
    if (!sbuf || !var || !node || GetVCDecodeState()->comm_buf_mode) return -1;
    qwaxRC rc = NodeBlockEmpty(this, node, "VC element count must be 0 in BCN_COVERAGE_LOD_GetReady().\n");
    if (rc != 0) return rc;
    BusSink sink;
    rc = sink.Prepare(this, sbuf, var, node, 16, false, QWR_PAT_COVERAGE);
    if (rc != 0) return rc;
    CoverageValue value(this);
    return RunRecords(this, sbuf, var, sink, marker, value, "Read error in BCN_COVERAGE_ReadVCOnDemand().\n");
}

namespace {

qwaxRC ReadListRun(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker,
                   bool obsolete) {
    if (!sbuf || !var || !node || disk->GetVCDecodeState()->comm_buf_mode) return -1;
    const auto* li = static_cast<const qwrListVarExtraInf*>(var->extra_inf);
    const uint8_t type = qwrVarTypeByte(var) & 0x3F;
    if (!li || type != (obsolete ? QWR_VT_OBSOLETE_LIST : QWR_VT_LIST)) {
        VCD_REPORT("list_info is NULL in ReadListElementFromScanBuf().\n", kUserData);
        return -1;
    }
    qwaxRC rc = NodeBlockEmpty(disk, node, "VC element count must be 0 in BCN_LIST_LOD_GetReady().\n");
    if (rc != 0) return rc;
    ElemKind first{li->elem.var_type, 0, li->elem.bytes_per_bit};
    ElemKind second{li->key.var_type, KindSize(li->key.lbitnum, li->key.rbitnum, li->key.bytes_per_bit),
                    li->key.bytes_per_bit};
    first.size = obsolete ? var->byte_count : KindSize(li->elem.lbitnum, li->elem.rbitnum, li->elem.bytes_per_bit);
    BusSink sink;
    rc = sink.Prepare(disk, sbuf, var, node, QWR_VCMEM_LIST_SLOT, false, QWR_PAT_LIST);
    if (rc != 0) return rc;
    ListValue value(disk, var, RegionOf(disk, sink), first, li->is_associate_array == 1, second, obsolete);
    return RunRecords(disk, sbuf, var, sink, marker, value,
                      obsolete ? "Read error in BCN_OBSOLETE_LIST_ReadVCOnDemand().\n"
                               : "Read error in BCN_LIST_ReadVCOnDemand().\n");
}

}  // namespace

qwaxRC qwrDisk::BCN_LIST_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker) {
    return ReadListRun(this, sbuf, var, node, marker, false);
}

qwaxRC qwrDisk::BCN_OBSOLETE_LIST_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node,
                                                 unsigned char& marker) {
    return ReadListRun(this, sbuf, var, node, marker, true);
}

qwaxRC qwrDisk::GetClassDTIdcodeFromVarPtr(qwrVar* var, unsigned& dtIdcode) {
    dtIdcode = 0;
    const uint8_t type = var ? qwrVarTypeByte(var) & 0x3F : 0;
    if (!var || (type != QWR_VT_INSTANCE && type != QWR_VT_INSTANCE2) || !var->extra_inf) return -1;
    dtIdcode = static_cast<const qwrInstanceVarExtraInf*>(var->extra_inf)->dtidcode;
    return 0;
}

qwaxRC qwrDisk::BCN_INST_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode*& node, unsigned char& marker) {
    if (!sbuf || !var || GetVCDecodeState()->comm_buf_mode) return -1;
    qwaxRC rc = PrepareAttrCreation();
    if (rc != 0) {
        ReportReaderError(0, "BCN_TRANS_ReadVCOnDemand: Failed to allocating data structures.\n",
                          "Failed to allocating data.\n", __FILE__, __LINE__);
        return rc;
    }
    if (!node) return -1;
    unsigned dt = 0;
    if (GetClassDTIdcodeFromVarPtr(var, dt) != 0) return -1;
    const qwrClassElem* cls = qwrGetClassByIdcode(static_cast<int>(dt));
    if (!cls) return DataError("Read error in ReadInstValueFromScanBuf().\n");
    rc = NodeBlockEmpty(this, node, "VC elem count must be 0 in BCN_INST_LOD_GetReady().\n");
    if (rc != 0) return rc;
    BusSink sink;
    rc = sink.Prepare(this, sbuf, var, node, QWR_VCMEM_PTR_SIZE, false, QWR_PAT_INSTANCE);
    if (rc != 0) return rc;
    InstanceValue value(this, var, RegionOf(this, sink), cls);
    return RunRecords(this, sbuf, var, sink, marker, value, "Read error in BCN_INST_ReadVCOnDemand().\n", true);
}
