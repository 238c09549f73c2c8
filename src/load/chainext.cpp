// Extensions of a chain record: the packed speed-up value of a bus (the
// extended value-change chain) and the clock pattern with its repeat count
// of a one-bit var, each read into a block attached to the record's node.
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "file/qwrData20.h"
#include "file/scanbuf.h"
#include "file/services.h"
#include "load/navdb_internal.h"
#include "load/qwrRealObject.h"
#include "sys/messages.h"
#include "vcmem/offset_heaps.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_var_access.h"

using namespace navdb;

namespace {

// A speed-up value lies in the chain blocks: a bit size beyond what a few
// blocks can hold is damage.
constexpr uint32_t kMaxSpeedUpBits = 0x2000000;

// The container of the var, its region selected: the container, or null
// after the consistency check.
qwrVCCtnr* CtnrWithRegion(qwrRealObject* obj, qwrVar* var) {
    const qwrIVCContainer* t = obj->GetQwaxVCContainer();
    auto* c = t && var ? static_cast<qwrVCCtnr*>(qwrVarVCContainer(var)) : nullptr;
    if (!c || (obj->GetQwaxVCContainerType() == VCCTNR_AVL && !t->GetCtnrRegion(c))) {
        QWR_CHECK(false);
        return nullptr;
    }
    const qwrVCRegions* r = obj->GetVCRegions();
    t->SelectCtnrRegion(c, r ? r->file_vm_idx : 0);
    return c;
}

// The fields in front of a packed speed-up value: the pattern code and the
// bit size. -1 (after the consistency check) for a size or pattern that has
// no layout: the record is damaged.
struct SpeedUpHead {
    uint8_t pattern = 0;
    uint32_t bits = 0;
    bool packed = false;
    uint32_t speedUp = 0;   // bytes of speed-up bits behind the value
    uint32_t words = 0;     // 32-bit words of one plane of the value
    uint64_t valueBytes = 0;  // the value's area in the block
    int form = 0;           // the bus reader's form of the value
};

qwaxRC ReadSpeedUpHead(qwrRealObject* obj, qwrScanBuf* sbuf, unsigned ext, SpeedUpHead& h) {
    qwaxRC rc = obj->ReadOneByte(sbuf, &h.pattern);
    if (rc != 0) return rc;
    if ((ext & 3u) == 3)
        QWR_CHECK(false);
    else
        rc = ReadNarrowField(obj, sbuf, ext & 3u, h.bits);
    if (rc != 0) return rc;
    // A value of fewer than two bits (or a size the chain cannot hold) has
    // no layout: the record is damaged.
    if (h.bits < 2 || h.bits > kMaxSpeedUpBits) {
        QWR_CHECK(false);
        return -1;
    }
    h.packed = (ext & 0x20) != 0;
    h.speedUp = (h.bits + 7) / 8;
    h.words = (h.bits + 31) / 32;
    switch (h.pattern) {
        case QWR_PAT_AB_BUS:
        case QWR_PAT_CD_BUS:
            h.valueBytes = 8ull * h.words;
            break;
        case QWR_PAT_AB_MEM:
            h.valueBytes = 2ull * h.speedUp;
            h.form = 2;
            break;
        default:
            QWR_CHECK(false);
            return -1;
    }
    return 0;
}

// Reads the value of a speed-up extension as stored (planes packed or not)
// into out, which holds cap bytes.
qwaxRC ReadSpeedUpValue(qwrRealObject* obj, qwrScanBuf* sbuf, const SpeedUpHead& h, unsigned char* out, size_t cap) {
    const int planes = h.packed ? 1 : 0;
    return h.pattern == QWR_PAT_AB_MEM  ? obj->ReadABMem(sbuf, h.bits, out, planes, cap)
           : h.pattern == QWR_PAT_CD_BUS ? obj->ReadCDBus(sbuf, h.bits, out, planes, cap)
                                         : obj->ReadABBus(sbuf, h.bits, out, planes, cap);
}

// What reading an extension into a node needs: the node, with the chain
// scan buffer and the file's regions; null when something is missing.
qwrVCCNode* ExtensionNode(qwrRealObject* obj, qwrVar* var, void* node, qwrScanBuf*& sbuf, qwrVCRegions*& regions) {
    sbuf = ChainSBuf(obj);
    regions = obj->GetVCRegions();
    if (!obj->GetQwaxVCContainer() || !sbuf || !regions || !node || !CtnrWithRegion(obj, var)) return nullptr;
    return static_cast<qwrVCCNode*>(node);
}

}  // namespace

qwaxRC qwrRealObject::ReadExtendedVCChain(qwrVar* var, void* node) {
    qwrScanBuf* sbuf = ChainSBuf(this);
    if (!sbuf) return -1;
    uint8_t ext = 0;
    const qwaxRC rc = ReadOneByte(sbuf, &ext);
    if (rc != 0) return rc;
    if (!(ext & 0x40)) {
        QWR_CHECK(false);
        return 0;
    }
    return ReadPackedSpeedUpVC(var, node, ext);
}

qwaxRC qwrRealObject::ReadPackedSpeedUpVC(qwrVar* var, void* node_v, unsigned int ext) {
    qwrScanBuf* sbuf = nullptr;
    qwrVCRegions* regions = nullptr;
    auto* node = ExtensionNode(this, var, node_v, sbuf, regions);
    if (!node) return -1;
    SpeedUpHead h;
    qwaxRC rc = ReadSpeedUpHead(this, sbuf, ext, h);
    if (rc != 0) return rc;
    // Room for what the bus reader writes, whichever is larger.
    const uint64_t readerBytes = QwrBusValueBytes(h.bits, h.packed ? 1 : 0, h.form);
    const uint64_t area = h.valueBytes > readerBytes ? h.valueBytes : readerBytes;
    qwrVCMemHdr* b = qwrVCMemAllocRun(regions, regions->file_vm_idx, QWR_VCMEM_HDR_SIZE + area + h.speedUp);
    if (!b) return -3;
    b->vm_idx = regions->file_vm_idx;
    b->pattern_style = h.pattern;
    // A block without elements has no time base: it keeps the bit size, so
    // that a reader of the bitmap behind the value knows the block's extent.
    b->base_xtag.L = h.bits;
    unsigned char* data = qwrVCMemData(b);
    if (h.packed || h.pattern == QWR_PAT_AB_MEM) {
        rc = ReadSpeedUpValue(this, sbuf, h, data, h.packed ? area : h.speedUp);
    } else {
        // The first plane's words, each widened to the low half of an 8-byte unit.
        std::vector<unsigned char> tmp(readerBytes > 4ull * h.words ? readerBytes : 4ull * h.words);
        rc = ReadSpeedUpValue(this, sbuf, h, tmp.data(), tmp.size());
        for (uint32_t i = 0; rc == 0 && i < h.words; ++i) std::memcpy(data + 8ull * i, tmp.data() + 4ull * i, 4);
    }
    if (rc == 0) rc = ReadManyBytes(sbuf, h.speedUp, data + area);
    if (rc != 0) {
        qwrVCMemFreeRun(regions, b);
        return rc;
    }
    AttachNodeBlock(this, node, b);
    return 0;
}

qwaxRC qwrRealObject::ReadBC1CLKPatternAndRepeatCount(qwrVar* var, void* node_v) {
    qwrScanBuf* sbuf = nullptr;
    qwrVCRegions* regions = nullptr;
    auto* node = ExtensionNode(this, var, node_v, sbuf, regions);
    if (!node) return -1;
    qwrVCMemHdr* b = qwrVCMemAllocRun(regions, regions->file_vm_idx, QWR_VCMEM_HDR_SIZE);
    if (!b) {
        sysWarn("ReadBC1CLKPatternAndRepeatCount(): memory has been exhausted.\n");
        return -3;
    }
    uint8_t pattern = 0;
    int32_t repeat = 0;
    qwaxRC rc = ReadOneByte(sbuf, &pattern);
    if (rc == 0) rc = ReadInt(sbuf, &repeat);
    if (rc != 0) {
        qwrVCMemFreeRun(regions, b);
        return rc;
    }
    b->pattern_style = pattern;
    b->base_xtag.L = static_cast<uint32_t>(repeat);
    b->vm_idx = regions->file_vm_idx;
    AttachNodeBlock(this, node, b);
    return 0;
}

// ---- re-read slaves ------------------------------------------------------------------------

namespace navdb {

qwaxRC SkipExtendedVCChain(qwrRealObject* obj, qwrScanBuf* sbuf) {
    if (!obj || !sbuf) return -1;
    uint8_t ext = 0;
    qwaxRC rc = obj->ReadOneByte(sbuf, &ext);
    if (rc != 0) return rc;
    if (!(ext & 0x40)) {
        QWR_CHECK(false);
        return 0;
    }
    SpeedUpHead h;
    rc = ReadSpeedUpHead(obj, sbuf, ext, h);
    if (rc != 0) return rc;
    try {
        std::vector<unsigned char> value(qwrDisk::QwrBusValueBytes(h.bits, h.packed ? 1 : 0, h.form));
        rc = ReadSpeedUpValue(obj, sbuf, h, value.data(), value.size());
        if (rc != 0) return rc;
        std::vector<unsigned char> speedUp(h.speedUp);
        return obj->ReadManyBytes(sbuf, h.speedUp, speedUp.data());
    } catch (const std::bad_alloc&) {
        sysWarn("Memory exhausted.\n");
        return -3;
    }
}

bool RereadActive(qwrRealObject* obj) {
    return obj && obj->data20 && obj->data20->svc.reread_pairs != 0 && obj->qwrHasRereadDumping();
}

qwaxRC RereadSlaveChains(qwrRealObject* obj, qwrVar* master, std::vector<std::pair<uint64_t, qwrVar*>>& out) {
    out.clear();
    if (!master || !RereadActive(obj)) return 0;
    const qwrRereadElem* e = obj->data20->svc.RereadEntry(master->idcode);
    if (!e || !e->slaves) return 0;
    master->inf2 |= QWR_VAR_INF2_REREAD_MASTER;
    for (const qwrRereadSlave* s = e->slaves; s; s = s->next) {
        qwrVar* slave = obj->GetVarPtrByVarIdcode(s->idcode);
        // Vars of one declaration, whose runs are read as the master's. The
        // value size and bytes per bit are not compared: a load sets them
        // for the vars it reads (a real's to those of a double), and the
        // slaves of a master are not read themselves.
        if (!slave || slave == master || slave->lbitnum != master->lbitnum || slave->rbitnum != master->rbitnum ||
            qwrVarTypeByte(slave) != qwrVarTypeByte(master) || ((slave->inf ^ master->inf) & QWR_VAR_INF_PACKED) != 0)
            continue;
        uint64_t off = 0;
        if (const qwaxRC rc = obj->GetVarMaxStartChainOff(slave, 0, off); rc != 0) return rc;
        out.emplace_back(off, slave);
    }
    return 0;
}

}  // namespace navdb

namespace {

// The slaves of a master pushed into a heap of chain positions as records
// of the master (the master's container made when missing).
template <class Heap, class Elem>
qwaxRC PushSlaveElems(qwrRealObject* obj, qwrVar* master, Heap* heap, Elem (*make)(uint64_t, qwrVar*)) {
    if (!master || !heap || !RereadActive(obj)) return 0;
    std::vector<std::pair<uint64_t, qwrVar*>> slaves;
    try {
        if (const qwaxRC rc = RereadSlaveChains(obj, master, slaves); rc != 0) return rc;
    } catch (const std::bad_alloc&) {
        sysWarn("Memory exhausted.\n");
        return -3;
    }
    qwrScanBuf* sbuf = ChainSBuf(obj);
    if (!sbuf) return -1;
    const uint32_t first = obj->data20->flush_hdr.ds_vc_chain_blk_cnt;
    for (const auto& [off, slave] : slaves) {
        if (off == 0) continue;
        qwaxRC rc = 0;
        if (!EnsureCtnr(obj, master, &rc)) return rc;
        if (ChainBlk(sbuf, off) < first) continue;
        if (const qwaxRC hrc = heap->InsertOneElem(make(off, master)); hrc != 0) return hrc == -3 ? -3 : -1;
    }
    return 0;
}

Off32Elem Make32(uint64_t off, qwrVar* var) { return Off32Elem{static_cast<uint32_t>(off), var}; }
Off64Elem Make64(uint64_t off, qwrVar* var) {
    return Off64Elem{static_cast<uint32_t>(off >> 32), static_cast<uint32_t>(off), var};
}

}  // namespace

qwaxRC qwrRealObject::RereadBuildSlaveElem_Off32(qwrVar* master, MaxHeapOff32* heap) {
    return PushSlaveElems(this, master, heap, Make32);
}

qwaxRC qwrRealObject::RereadBuildSlaveElem_Off64(qwrVar* master, MaxHeapOff64* heap) {
    return PushSlaveElems(this, master, heap, Make64);
}
