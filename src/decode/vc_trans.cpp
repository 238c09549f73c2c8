// Transaction streams: the run reader of patterns 9 and 28, the records of
// one transaction (begin, end, special attributes, relation, label), the
// attribute lists, the per-file transaction table and the queries by id.
//
// Record layouts. Every record is a header H (delta time by bits 4-5, the
// sequence number by bits 6-7 when the file keeps them), a tag byte and a
// body that starts with a mask byte M. Pattern 9 stores fixed widths;
// pattern 28 chooses them by M: the id code (M bits 6-7: 1, 2, 4, 4 bytes),
// the time code (1, 2, 4 or 8 bytes, the 8-byte form high word first) and
// the small codes (1, 2, 4, 4 bytes).
//
//   tag  record      pattern 9 body               pattern 28 body
//   0    begin       id 4, time 8, label 4,       id, T (M 4-5), label (M 2-3),
//                    count 2, attributes          count (2 when M bit 1, else 1), attributes
//   1    end         id 4, time 8, count 2, attrs id, T (M 4-5), count (2 when M bit 2), attributes
//   2    special     id 4, count 2, attributes    id, count (2 when M bit 1), attributes
//   4    relation    handle 4, owner 4, related 4 handle (id code), owner (M 4-5), related (M 2-3)
//   6    label       id (id code), label (M 2-3), in both patterns
//
// Pattern 28 times: begin |t - T|; end t + T when M bit 3 is set, else
// |t - T| (t the record's time). An attribute is a u16 handle and a value
// read by its definition's data type: 5 size/4 string indexes, 39 `size`
// NUL-terminated texts, any other type `size` bytes.
//
// A record that is not read whole ends the run with -1 (the cursor would
// be inside it). Records of an id that no begin made are read whole and
// dropped, with the values they carried.
#include "decode/vc_trans.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode/vc_bus.h"
#include "file/scanbuf.h"
#include "qwrTransInfo.h"
#include "sys/byteorder.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/pool.h"
#include "sys/workbuf.h"
#include "tree/treedata.h"
#include "tree/typetables.h"
#include "vcmem/vc_build.h"
#include "vcmem/vc_container.h"

using namespace vcdecode;

namespace {

constexpr uint8_t kTagBegin = 0, kTagEnd = 1, kTagSpecial = 2, kTagRelation = 4, kTagLabel = 6;
constexpr uint32_t kDataTypeString = 5;
constexpr uint32_t kDataTypeRawString = 39;
constexpr uint32_t kMaxAttrs = 0xFFFF;

constexpr char kBeginTag[] = "qwrDisk::AllocMemForOneTrans";
constexpr char kValueTag[] = "qwrDisk::ReadAttrValFromScanBuf";
constexpr char kRegenerate[] = "Regenerating the QWAX file may be needed.\n";

// ---- the transaction table ----------------------------------------------------------------------

int TransEq(const void* elem, const void* key) {
    return static_cast<const qwrTransElem*>(elem)->id == static_cast<const qwrTransElem*>(key)->id;
}
unsigned TransHash(const void* key, const sysHashStruct* table) {
    return static_cast<const qwrTransElem*>(key)->id & table->mask;
}
qwrTransElem Probe(uint32_t id) {
    qwrTransElem p{};
    p.id = id;
    return p;
}

// ---- widths ---------------------------------------------------------------------------------------

size_t IdWidth(unsigned code) { return code == 0 ? 1 : code == 1 ? 2 : 4; }

struct Reader {
    qwrDisk* disk;
    qwrScanBuf* sbuf;
    uint8_t pattern;

    qwaxRC U(size_t w, uint32_t& out) { return disk->ReadUnsigned(sbuf, w, &out); }
    qwaxRC Byte(uint8_t& out) { return disk->ReadOneByte(sbuf, &out); }
    // A time of code c (1, 2, 4 or 8 bytes; 8 bytes high word first).
    qwaxRC Time(unsigned code, uint64_t& out) {
        uint32_t h = 0, l = 0;
        if (code == 3) {
            qwaxRC rc = U(4, h);
            if (rc == 0) rc = U(4, l);
            out = (uint64_t{h} << 32) | l;
            return rc;
        }
        const qwaxRC rc = U(size_t{1} << code, l);
        out = l;
        return rc;
    }
    qwaxRC Time8(uint2& out) {
        qwaxRC rc = U(4, out.H);
        if (rc == 0) rc = U(4, out.L);
        return rc;
    }
};

uint64_t AbsDiff(uint64_t a, uint64_t b) { return a >= b ? a - b : b - a; }

// n bytes at the cursor, read in pieces: the buffer grows only with the
// bytes really there, so a size from the file sizes nothing by itself.
qwaxRC ReadGrowing(Reader& r, uint64_t n, std::vector<unsigned char>& out) {
    constexpr uint64_t kPiece = 1 << 16;
    out.clear();
    for (uint64_t at = 0; at < n;) {
        const uint64_t len = std::min(kPiece, n - at);
        out.resize(static_cast<size_t>(at + len));
        const qwaxRC rc = r.disk->ReadBytesAcross(r.sbuf, out.data() + at, static_cast<size_t>(len));
        if (rc != 0) return rc;
        at += len;
    }
    return 0;
}

// ---- attribute values ------------------------------------------------------------------------------

// The value units of an attribute into host order: units of the data type's
// width, |left - right| + 1 of them, at most as many as the value holds.
void ByteSwapAttrVal(uint32_t order, const qwrAttrElem* def, unsigned char* v) {
    if (!def || !v || def->data_type == kDataTypeString) return;
    const qwaxDataTypeDesc* desc = qwaxGetDataTypeDesc(def->data_type);
    const uint32_t unit = desc ? desc->unit_size : 1;
    if (unit != 2 && unit != 4 && unit != 8) return;
    const uint64_t want = static_cast<uint64_t>(std::llabs(int64_t{def->larridx} - def->rarridx)) + 1;
    const uint64_t units = std::min<uint64_t>(want, def->size / unit);
    for (uint64_t i = 0; i < units; ++i) ByteSwap_NByte(order, v + i * unit, static_cast<int>(unit));
}

}  // namespace

// ---- records ------------------------------------------------------------------------------------------

void qwrFreeTransRecord(qwrDisk*, qwrTransMemHdr* r) {
    if (!r) return;
    unsigned char** v = qwrTransValues(r);
    for (uint32_t i = 0; i < r->attr_count; ++i) qwrFree(v[i]);
    qwrFree(r);
}

namespace vcdecode {

// A record for a attributes and r relations, cleared; null after the report.
qwrTransMemHdr* AllocMemForOneTrans(uint32_t a, uint32_t r) {
    const size_t bytes = sizeof(qwrTransMemHdr) + qwrTransHandleBytes(a) + size_t{a} * sizeof(unsigned char*) +
                         size_t{r} * 8;
    auto* t = static_cast<qwrTransMemHdr*>(qwrCalloc(1, bytes, kBeginTag));
    if (!t) {
        sysWarn("Failed to allocate memory for transaction mem hdr.\n");
        return nullptr;
    }
    t->attr_count = static_cast<uint16_t>(a);
    t->relation_count = static_cast<uint16_t>(r);
    return t;
}

}  // namespace vcdecode

// ---- the per-file state ----------------------------------------------------------------------------------

qwrTransTables* qwrDisk::GetTransTables() {
    qwrVCDecodeState* st = GetVCDecodeState();
    if (!st) return nullptr;
    if (!st->trans) st->trans = new (std::nothrow) qwrTransTables();
    return st->trans;
}

qwaxRC qwrDisk::PrepareTransCreation() {
    qwrTransTables* tt = GetTransTables();
    if (!tt) return -3;
    if (tt->hash) return 0;
    sysPool* pool = sysCreatePool("qwrTransElemPool", sizeof(qwrTransElem));
    sysHashStruct* hash = pool ? sysHashCreate(2048, 0, TransEq, TransHash, "qwrDisk::PrepareTransCreation") : nullptr;
    if (!hash) {
        if (pool) sysDestroyPool(pool);
        return -3;
    }
    tt->pool = pool;
    tt->hash = hash;
    return 0;
}

qwrTransElem* qwrDisk::GetTransById(unsigned id) {
    qwrVCDecodeState* st = GetVCDecodeState();
    if (!st || !st->trans || !st->trans->hash) return nullptr;
    const qwrTransElem p = Probe(id);
    return static_cast<qwrTransElem*>(sysHashFind(st->trans->hash, &p));
}

qwaxRC qwrDisk::AddToTransHT(unsigned id, qwrTransMemHdr* trans, qwrVar* var) {
    qwaxRC rc = PrepareTransCreation();
    if (rc != 0) return rc;
    qwrTransTables* tt = GetTransTables();
    const qwrTransElem p = Probe(id);
    if (auto* old = static_cast<qwrTransElem*>(sysHashLookup(tt->hash, &p))) {
        // A begin of this var that was not placed (no block gives it back
        // at an unload) is read again.
        if (!old->placed && old->var == var) {
            qwrFreeTransRecord(this, old->trans);
            old->trans = trans;
            old->placed = tt->placed;
            return 0;
        }
        ReportReaderError(-1, "AddToTransHT(): Transaction already exists.\n", "Transaction already exists.\n",
                          __FILE__, __LINE__);
        return -1;
    }
    auto* e = static_cast<qwrTransElem*>(sysGetPool(tt->pool));
    if (!e) {
        ReportReaderError(0, "AddToTransHT(): Failed to create a transaction.\n", "Failed to create a transaction.\n",
                          __FILE__, __LINE__);
        return -3;
    }
    e->next = nullptr;
    e->id = id;
    e->trans = trans;
    e->var = var;
    e->placed = tt->placed;
    sysHashInsert(tt->hash, e);
    return 0;
}

qwaxRC qwrDisk::FreeTransElem(qwrTransElem* elem) {
    qwrVCDecodeState* st = GetVCDecodeState();
    qwrTransTables* tt = st ? st->trans : nullptr;
    if (!elem || !tt || !tt->hash) return -1;
    const qwrTransElem p = Probe(elem->id);
    if (sysHashRemove(tt->hash, &p) != elem) return -1;
    qwrFreeTransRecord(this, elem->trans);
    sysPutPool(tt->pool, elem);
    return 0;
}

void qwrDisk::OpenForgetUnplacedRuns(qwrVar* var) {
    qwrVCDecodeState* st = GetVCDecodeState();
    if (!st || !st->trans || !var) return;
    std::erase_if(st->trans->unplaced_runs, [var](const qwrTransTables::UnplacedRun& r) { return r.var == var; });
}

qwaxRC qwrDisk::OpenFreeStreamVarTransElems(qwrVCMemHdr* block) {
    if (!block || block->pattern_style != QWR_PAT_TRANS || !GetVCDecodeState() || !GetVCDecodeState()->trans) return 0;
    // Element i's value is its transaction id, at 4i in both layouts.
    const unsigned char* ids = qwrVCMemData(block);
    const uint32_t first = qwrVCMemHdr::GetFirstRealIdx(block);
    const uint32_t real = qwrVCMemHdr::GetRealCount(block);
    for (uint32_t i = first; i < first + real; ++i)
        if (qwrTransElem* e = GetTransById(qwrVCLoad32(ids + 4 * uint64_t{i}))) FreeTransElem(e);
    return 0;
}

void qwrFreeTransTables(qwrTransTables* tt) {
    if (!tt) return;
    if (tt->hash) {
        for (int b = 0; b < tt->hash->nBuckets; ++b)
            for (auto* e = static_cast<qwrTransElem*>(tt->hash->buckets[b]); e; e = e->next) qwrFreeTransRecord(nullptr, e->trans);
        sysHashDestroy(tt->hash);
    }
    if (tt->pool) sysDestroyPool(tt->pool);
    qwrFree(tt->scratch_hdl);
    qwrFree(tt->scratch_val);
    delete tt;
}

void qwrDisk::CleanUpTransaction() {
    qwrVCDecodeState* st = GetVCDecodeState();
    if (!st) return;
    qwrFreeTransTables(st->trans);
    st->trans = nullptr;
}

// ---- attribute values ----------------------------------------------------------------------------------

namespace {

void* ValueAlloc(_vmalloc_s* region, size_t n) { return region ? qwrVmAlloc(region, n) : qwrMalloc(n, kValueTag); }
void ValueFree(_vmalloc_s* region, void* p) {
    if (!p) return;
    if (region)
        sysVmFree(region, p);
    else
        qwrFree(p);
}

}  // namespace

void vcdecode::FreeAttrValue(_vmalloc_s* region, void* p) { ValueFree(region, p); }

qwaxRC vcdecode::ReadAttrValue(qwrDisk* disk_, qwrScanBuf* sbuf, const qwrAttrElem* def, qwrVar* var,
                               _vmalloc_s* region, bool rawStrings, unsigned char*& out) {
    Reader r{disk_, sbuf, 0};
    out = nullptr;
    const uint32_t size = def->size;
    if (def->data_type == kDataTypeString) {
        if (size < 4) return DataError("Attribute element can't be 0 in ReadAttrValFromScanBuf().\n");
        const unsigned file = disk_->IsRTDReadMode() ? sbuf->vc_qwax_idx : disk_->VarPtrGetVCQWAXIdx(var, nullptr);
        char** strs = disk_->GetStrVCArr(file);
        const uint32_t nstr = disk_->GetStrVCArrSize(file);
        if (!strs) return DataError("String vc array can't be NULL in ReadAttrValFromScanBuf().\n");
        const uint32_t k = size / 4;
        std::vector<unsigned char> raw;
        if (ReadGrowing(r, uint64_t{k} * 4, raw) != 0) return DataError("Read error in ReadAttrValFromScanBuf().\n");
        auto* p = static_cast<char**>(ValueAlloc(region, size_t{k} * sizeof(char*)));
        if (!p) {
            ReportReaderError(0, "ReadAttrValFromScanBuf(): Failed to allocate memory for a string attribute value.\n",
                              kUserNoMemory, __FILE__, __LINE__);
            return -1;
        }
        for (uint32_t i = 0; i < k; ++i) {
            const uint32_t idx = qwrLoadU32(raw.data() + size_t{i} * 4, disk_->byteOrder);
            if (idx >= nstr) {
                ValueFree(region, p);
                return DataError("Read error in ReadAttrValFromScanBuf().\n");
            }
            p[i] = strs[idx];
        }
        out = reinterpret_cast<unsigned char*>(p);
        return 0;
    }
    if (rawStrings && def->data_type == kDataTypeRawString) {
        if (size == 0) return DataError("Element count can't be 0 in ReadAttrValFromScanBuf().\n");
        // The texts are read first, then laid into one block: the pointer
        // array, then the copies.
        std::vector<std::string> texts;
        qwrBufferRec* buf = nullptr;
        qwrData20* d = vcdecode::Data20(disk_);
        if (!d->dynamic_buf_pool || d->dynamic_buf_pool->GetBuffer(&buf) != 0 || !buf) {
            ReportReaderError(0, "ReadAttrValFromScanBuf(): Failed to allocate memory for a tmp string.\n",
                              kUserNoMemory, __FILE__, __LINE__);
            return -1;
        }
        size_t total = size_t{size} * sizeof(char*);
        qwaxRC rc = 0;
        for (uint32_t i = 0; i < size && rc == 0; ++i) {
            rc = disk_->ReadString(r.sbuf, buf);
            if (rc == 0) {
                texts.emplace_back(buf->data, strnlen(buf->data, buf->len));
                total += texts.back().size() + 1;
            }
        }
        d->dynamic_buf_pool->ReleaseBuffer(buf);
        if (rc != 0) return DataError("Read error in ReadAttrValFromScanBuf().\n");
        auto* block = static_cast<unsigned char*>(ValueAlloc(region, total));
        if (!block) {
            ReportReaderError(0, "ReadAttrValFromScanBuf(): Failed to allocate memory for a raw_string attribute value.\n",
                              kUserNoMemory, __FILE__, __LINE__);
            return -1;
        }
        char* text = reinterpret_cast<char*>(block + size_t{size} * sizeof(char*));
        for (uint32_t i = 0; i < size; ++i) {
            std::memcpy(text, texts[i].c_str(), texts[i].size() + 1);
            std::memcpy(block + size_t{i} * sizeof(char*), &text, sizeof text);
            text += texts[i].size() + 1;
        }
        out = block;
        return 0;
    }
    std::vector<unsigned char> raw;
    if (ReadGrowing(r, size, raw) != 0) return DataError("Read error in ReadAttrValFromScanBuf().\n");
    auto* v = static_cast<unsigned char*>(ValueAlloc(region, size ? size : 1));
    if (!v) {
        ReportReaderError(0, "ReadAttrValFromScanBuf(): Failed to allocate memory for an attribute value.\n",
                          kUserNoMemory, __FILE__, __LINE__);
        return -1;
    }
    if (size) std::memcpy(v, raw.data(), size);
    ByteSwapAttrVal(disk_->byteOrder, def, v);
    out = v;
    return 0;
}


// ---- attribute lists ------------------------------------------------------------------------------------

namespace {

// The attribute list of one record, read into the scratch arrays: the
// values made belong to the list until Take() hands them over.
class AttrList {
public:
    AttrList(qwrDisk* disk, qwrTransTables* tt) : disk_(disk), tt_(tt) {}
    ~AttrList() { Drop(); }
    AttrList(const AttrList&) = delete;
    AttrList& operator=(const AttrList&) = delete;

    uint32_t count() const { return n_; }
    const uint16_t* handles() const { return tt_->scratch_hdl; }
    unsigned char** values() const { return tt_->scratch_val; }
    // The values belong to the caller now.
    void Take() { n_ = 0; }
    void Drop() {
        for (uint32_t i = 0; i < n_; ++i) qwrFree(tt_->scratch_val[i]);
        n_ = 0;
    }

    qwaxRC Read(Reader& r, uint32_t count, qwrVar* var);

private:
    qwaxRC Grow(uint32_t count);

    qwrDisk* disk_;
    qwrTransTables* tt_;
    uint32_t n_ = 0;
};

qwaxRC AttrList::Grow(uint32_t count) {
    if (tt_->scratch_hdl && count <= tt_->scratch_cap) return 0;
    const uint32_t cap = tt_->scratch_hdl ? count : std::max<uint32_t>(count, 1024);
    auto* h = static_cast<uint16_t*>(qwrMalloc(size_t{cap} * 2, kValueTag));
    auto* v = static_cast<unsigned char**>(qwrMalloc(size_t{cap} * sizeof(unsigned char*), kValueTag));
    if (!h || !v) {
        qwrFree(h);
        qwrFree(v);
        ReportReaderError(0, "ReadAttrValFromScanBuf(): Failed to allocate memory for attr value or attr handle buffer.\n",
                          kUserNoMemory, __FILE__, __LINE__);
        return -1;
    }
    qwrFree(tt_->scratch_hdl);
    qwrFree(tt_->scratch_val);
    tt_->scratch_hdl = h;
    tt_->scratch_val = v;
    tt_->scratch_cap = cap;
    return 0;
}

qwaxRC AttrList::Read(Reader& r, uint32_t count, qwrVar* var) {
    Drop();
    if (Grow(count) != 0) return -1;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t h = 0;
        if (disk_->ReadUnsigned(r.sbuf, 2, &h) != 0) return DataError("Read error in ReadAttrValFromScanBuf().\n");
        const qwrAttrElem* def = disk_->qwrGetAttrByHdl(h);
        if (!def) return DataError("Read error in ReadAttrValFromScanBuf().\n");
        unsigned char* v = nullptr;
        if (ReadAttrValue(disk_, r.sbuf, def, var, nullptr, true, v) != 0) return -1;
        tt_->scratch_hdl[n_] = h;
        tt_->scratch_val[n_] = v;
        ++n_;
    }
    return 0;
}

}  // namespace

// ---- the stream table's largest attribute count ---------------------------------------------------------

qwaxRC qwrDisk::UpdateStreamMaxAttrCount(qwrVar* var, unsigned short n) {
    if (!var || var->idcode == -1) return -29;
    return UpdateStreamMaxAttrCount(static_cast<int>(var->idcode), n);
}

qwaxRC qwrDisk::UpdateStreamMaxAttrCount(int idcode, unsigned short n) {
    const qwaxRC rc = CreateStreamInHT(idcode);
    if (rc != 0) return rc;
    qwrStreamElem* e = GetStreamElemByHdl(idcode);
    if (!e) return -1;
    if (e->max_attr_count < n) e->max_attr_count = n;
    return 0;
}

// ---- records --------------------------------------------------------------------------------------------

namespace {

// One record of a run being read.
struct Record {
    qwrDisk* disk;
    qwrTransTables* tt;
    Reader r;
    qwrVar* var;
    uint64_t t;  // the record's time
};

// Adds a attributes (from list) and r relations to transaction id: the
// rebuilt record in out, or null when the id is unknown or its record keeps
// as it is (values not taken are dropped). -1 ends the run.
qwaxRC InsertAttrAndRelation(Record& c, uint32_t id, AttrList* list, uint32_t nrel, const uint32_t* relHdl,
                             const uint32_t* relId, qwrTransMemHdr** out) {
    *out = nullptr;
    const uint32_t a = list ? list->count() : 0;
    qwrTransElem* e = c.disk->GetTransById(id);
    if (!e) {
        ReportReaderError(-1, "InsertAttrAndRelationIntoExistingTrans(): Failed to locate trans when inserting attrbutes.\n",
                          "Failed to locate trans when inserting attrbutes", __FILE__, __LINE__);
        return 0;
    }
    qwrTransMemHdr* old = e->trans;
    if (!old) {
        ReportReaderError(-1, "Transaction memory cna't be NULL in InsertAttrAndRelationIntoExistingTrans().\n",
                          kUserData, __FILE__, __LINE__);
        return 0;
    }
    // Attributes reach a transaction only while it is open; relations always.
    const uint32_t add = old->status == qwaxTransEnded ? 0 : a;
    if (nrel == 0 && add == 0) {
        *out = old;
        return 0;
    }
    const uint32_t na = old->attr_count + add, nr = old->relation_count + nrel;
    if (na > kMaxAttrs || nr > kMaxAttrs)
        return DataError("Read error in InsertAttrAndRelationIntoExistingTrans().\n");
    qwrTransMemHdr* n = AllocMemForOneTrans(na, nr);
    if (!n) {
        ReportReaderError(0, "Memory allocation failure while inserting attributes.\n", kUserNoMemory, __FILE__, __LINE__);
        return -3;
    }
    if (add) {
        const qwaxRC rc = c.disk->UpdateStreamMaxAttrCount(e->var, static_cast<unsigned short>(na));
        if (rc != 0) {
            qwrFree(n);
            return rc;
        }
    }
    const uint16_t oa = old->attr_count, orl = old->relation_count;
    *n = *old;
    n->attr_count = static_cast<uint16_t>(na);
    n->relation_count = static_cast<uint16_t>(nr);
    std::memcpy(qwrTransHandles(n), qwrTransHandles(old), size_t{oa} * 2);
    std::memcpy(qwrTransValues(n), qwrTransValues(old), size_t{oa} * sizeof(unsigned char*));
    if (add) {
        std::memcpy(qwrTransHandles(n) + oa, list->handles(), size_t{add} * 2);
        std::memcpy(qwrTransValues(n) + oa, list->values(), size_t{add} * sizeof(unsigned char*));
        list->Take();
    }
    std::memcpy(qwrTransRelHandles(n), qwrTransRelHandles(old), size_t{orl} * 4);
    std::memcpy(qwrTransRelatedIds(n), qwrTransRelatedIds(old), size_t{orl} * 4);
    if (nrel) {
        std::memcpy(qwrTransRelHandles(n) + orl, relHdl, size_t{nrel} * 4);
        std::memcpy(qwrTransRelatedIds(n) + orl, relId, size_t{nrel} * 4);
    }
    // The value blocks moved to the new record.
    qwrFree(old);
    e->trans = n;
    *out = n;
    return 0;
}

qwaxRC ReadBegin(Record& c, qwrTransMemHdr** out) {
    *out = nullptr;
    static constexpr char kWho[] = "Read error in ReadBeginAttrFromScanBuf().\n";
    Reader& r = c.r;
    uint8_t m = 0;
    uint32_t id = 0, label = 0, count = 0;
    uint2 begin{0, 0};
    qwaxRC rc = r.Byte(m);
    if (r.pattern == 9) {
        if (rc == 0) rc = r.U(4, id);
        if (rc == 0) rc = r.Time8(begin);
        if (rc == 0) rc = r.U(4, label);
        if (rc == 0) rc = r.U(2, count);
    } else {
        uint64_t T = 0;
        if (rc == 0) rc = r.U(IdWidth(m >> 6), id);
        if (rc == 0) rc = r.Time((m >> 4) & 3, T);
        if (rc == 0) rc = r.U(IdWidth((m >> 2) & 3), label);
        if (rc == 0) rc = r.U((m & 0x02) ? 2 : 1, count);
        begin = U2(AbsDiff(c.t, T));
    }
    if (rc != 0) return DataError(kWho);
    AttrList list(c.disk, c.tt);
    if (list.Read(r, count, c.var) != 0) return -1;
    qwrTransMemHdr* t = AllocMemForOneTrans(count, 0);
    if (!t) {
        ReportReaderError(0, "Failed to allocate memory for a begin transaction.\n", kUserNoMemory, __FILE__, __LINE__);
        return -3;
    }
    t->status = qwaxTransOpen;
    t->id = id;
    t->label = label;
    t->begin_xtag = begin;
    if (count) {
        rc = c.disk->UpdateStreamMaxAttrCount(c.var, static_cast<unsigned short>(count));
        if (rc != 0) {
            qwrFree(t);
            return rc;
        }
        std::memcpy(qwrTransHandles(t), list.handles(), size_t{count} * 2);
        std::memcpy(qwrTransValues(t), list.values(), size_t{count} * sizeof(unsigned char*));
        list.Take();
    }
    *out = t;
    return 0;
}

qwaxRC ReadEndOrSpecial(Record& c, bool end) {
    Reader& r = c.r;
    uint8_t m = 0;
    uint32_t id = 0, count = 0;
    uint2 endTime{0, 0};
    qwaxRC rc = r.Byte(m);
    if (r.pattern == 9) {
        if (rc == 0) rc = r.U(4, id);
        if (rc == 0 && end) rc = r.Time8(endTime);
        if (rc == 0) rc = r.U(2, count);
    } else {
        uint64_t T = 0;
        if (rc == 0) rc = r.U(IdWidth(m >> 6), id);
        if (rc == 0 && end) rc = r.Time((m >> 4) & 3, T);
        if (rc == 0) rc = r.U((m & (end ? 0x04 : 0x02)) ? 2 : 1, count);
        if (end) endTime = U2((m & 0x08) ? c.t + T : AbsDiff(c.t, T));
    }
    if (rc != 0)
        return DataError(end ? "Read error in ReadEndAttrFromScanBuf().\n" : "Read error in ReadSpecialAttrFromScanBuf().\n");
    AttrList list(c.disk, c.tt);
    if (list.Read(r, count, c.var) != 0) return -1;
    qwrTransMemHdr* t = nullptr;
    rc = InsertAttrAndRelation(c, id, &list, 0, nullptr, nullptr, &t);
    if (rc != 0 || !t || !end) return rc;
    t->end_xtag = endTime;
    t->status = qwaxTransEnded;
    return 0;
}

qwaxRC ReadRelation(Record& c) {
    Reader& r = c.r;
    uint8_t m = 0;
    uint32_t h = 0, owner = 0, related = 0;
    qwaxRC rc = r.Byte(m);
    if (r.pattern == 9) {
        if (rc == 0) rc = r.U(4, h);
        if (rc == 0) rc = r.U(4, owner);
        if (rc == 0) rc = r.U(4, related);
    } else {
        if (rc == 0) rc = r.U(IdWidth(m >> 6), h);
        if (rc == 0) rc = r.U(IdWidth((m >> 4) & 3), owner);
        if (rc == 0) rc = r.U(IdWidth((m >> 2) & 3), related);
    }
    if (rc != 0) return DataError("Read error in ReadRelationFromScanBuf().\n");
    qwrTransMemHdr* t = nullptr;
    return InsertAttrAndRelation(c, owner, nullptr, 1, &h, &related, &t);
}

qwaxRC ReadLabel(Record& c) {
    Reader& r = c.r;
    uint8_t m = 0;
    uint32_t id = 0, label = 0;
    qwaxRC rc = r.Byte(m);
    if (rc == 0) rc = r.U(IdWidth(m >> 6), id);
    if (rc == 0) rc = r.U(IdWidth((m >> 2) & 3), label);
    if (rc != 0) return DataError("Read error in ReadUpdatedLabelFromScanBuf().\n");
    qwrTransElem* e = c.disk->GetTransById(id);
    if (!e) {
        ReportReaderError(-1, "ReadUpdatedLabelFromScanBuf(): Failed to locate trans when updating label.\n",
                          "Failed to locate trans when updating label", __FILE__, __LINE__);
        return 0;
    }
    if (!e->trans) {
        ReportReaderError(-1, "Transaction memory cna't be NULL in ReadUpdatedLabelFromScanBuf().\n", kUserData,
                          __FILE__, __LINE__);
        return 0;
    }
    e->trans->label = label;
    return 0;
}

}  // namespace

// ---- the run reader ---------------------------------------------------------------------------------------

namespace {

// The head of a delta-cycle record after its header h: the inline delta
// time (h bits 4-5: 1, 2, 4 or 8 bytes), the delta-cycle number (bits 6-7)
// and the group id (bits 0-1; both 1, 2 or 4 bytes), the last two read and
// dropped.
qwaxRC ReadDCHead(Reader& r, uint8_t h, uint2& delta) {
    static constexpr char kMask[] = "VC mask error in BCN_DC_TRANS_ReadVCOnDemand().\n";
    const unsigned dcCode = (h >> 6) & 3, gidCode = h & 3;
    if (dcCode == 3 || gidCode == 3) {
        ReportReaderError(-1, kMask, kRegenerate, __FILE__, __LINE__);
        return -1;
    }
    uint64_t d = 0;
    uint32_t dropped = 0;
    qwaxRC rc = r.Time((h >> 4) & 3, d);
    if (rc == 0) rc = r.U(IdWidth(dcCode), dropped);
    if (rc == 0) rc = r.U(IdWidth(gidCode), dropped);
    if (rc != 0) return DataError("Read error in ReadTransFromScanBuf().\n");
    delta = U2(d);
    return 0;
}

}  // namespace

namespace {

// A run read under a load-session range that leaves the common buffer
// empty (every begin lay before the var's built value changes) is kept as
// read at the place it was asked for: no block it built carries that place.
void NoteUnplacedRun(qwrDisk* disk, qwrTransTables* tt, const qwrScanBuf* sbuf, const qwrVar* var) {
    const qwrVCBuildState* bs = disk->GetVCBuildState();
    if (!disk->IsLoadSessionRangeMode() || !bs || !bs->run_origin_set) return;
    const qwrVCMemHdr* b = bs->bcn_live && bs->bcn_form == QWR_BCN_FORM_TRANS ? bs->bcn_comm_vc_mem : nullptr;
    if (b && b->vc_elem_count != 0) return;
    const qwrTransTables::UnplacedRun r{var, bs->run_origin_blk_idx, sbuf->vc_qwax_idx,
                                        static_cast<uint8_t>(sbuf->stream == QWR_SBUF_STREAM_VC_CHAIN ? 1 : 0)};
    for (const qwrTransTables::UnplacedRun& k : tt->unplaced_runs)
        if (k.var == r.var && k.blk_idx == r.blk_idx && k.file == r.file && k.chain == r.chain) return;
    tt->unplaced_runs.push_back(r);
}

qwaxRC ReadTransRecords(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode*& node, unsigned char& marker,
                        unsigned char code, bool dc) {
    qwrData20* d = Data20(disk);
    qwrVCDecodeState* st = disk->GetVCDecodeState();
    if (!d || !st || !sbuf || !var) return -1;
    qwaxRC rc = disk->PrepareAttrCreation();
    if (rc != 0) {
        if (dc)
            ReportReaderError(0, "BCN_DC_TRANS_ReadVCOnDemand: Failed to allocating data structures.\n",
                              "Failed to allocating data structures.\n", __FILE__, __LINE__);
        else
            ReportReaderError(0, "BCN_TRANS_ReadVCOnDemand: Failed to allocating data", kUserNoMemory, __FILE__,
                              __LINE__);
        return rc;
    }
    qwrTransTables* tt = disk->GetTransTables();
    if (!tt) return -3;
    if (st->comm_buf_mode) {
        rc = disk->BCN_TRANS_GetReady();
        if (rc != 0) return rc;
        if (qwrVCBuildState* bs = disk->GetVCBuildState()) disk->VCMemSetBlkInfoAndFileIdx(sbuf, bs->bcn_comm_vc_mem, nullptr);
    } else if (node) {
        // A later run of the same node goes on filling its block.
        const qwrIVCContainer* t = disk->GetQwaxVCContainer();
        const bool more = tt->run_more && tt->node == node && tt->blk && t->GetNodeVCMemHdr(node) == tt->blk;
        tt->run_more = 0;
        if (!more) {
            rc = disk->BCN_TRANS_LOD_GetReady(var, node, 1);
            if (rc != 0) return rc;
            disk->VCMemSetBlkInfoAndFileIdx(sbuf, tt->blk, node);
        }
    }
    tt->node_removed = 0;
    const unsigned row = d->fixed_hdr.beta_xtag_encode == 1 ? disk->GetSessionIdxBySBuf(sbuf) : 0;
    const bool hasSeq = disk->GetSeqNumSize() == 4;
    uint2 running = disk->GetRunStartXTag(sbuf);
    st->prev_xtag = kNoXTag;
    Record c{disk, tt, Reader{disk, sbuf, code}, var, 0};
    for (;;) {
        uint8_t h = 0;
        rc = disk->ReadVCMaskFromSBuf(sbuf, &h);
        if (rc != 0) return -1;
        if (qwrVCIsRunEnd(h)) {
            marker = h;
            break;
        }
        // Times of a 32-bit block add their low words only.
        const uint8_t xt = !st->comm_buf_mode && tt->blk && tt->blk->xtag_type == 0 ? 0 : 1;
        uint2 delta{0, 0};
        uint32_t seq = 0;
        if (dc) {
            rc = ReadDCHead(c.r, h, delta);
            if (rc != 0) return rc;
        } else {
            rc = disk->ReadDeltaXTag(sbuf, h, delta, row);
            if (rc != 0) return rc;
        }
        qwrDisk::CalcCurrXTagFromPrevXTagAndDeltaXTag(running, running, delta, xt);
        if (!dc) {
            rc = ReadRecordSeq(disk, sbuf, h, false, hasSeq, "Read error in ReadTransFromScanBuf().\n", seq);
            if (rc != 0) return rc;
        }
        c.t = U64(running);
        uint8_t tag = 0;
        if (disk->ReadOneByte(sbuf, &tag) != 0) return DataError("Read error in ReadTransFromScanBuf().\n");
        switch (tag) {
            case kTagBegin: {
                qwrTransMemHdr* rec = nullptr;
                rc = ReadBegin(c, &rec);
                if (rc != 0) return rc;
                rc = disk->BCN_TRANS_LOD_Insert(0, running, seq, reinterpret_cast<unsigned char*>(rec), var);
                if (rc != 0) return rc;
                break;
            }
            case kTagEnd:
            case kTagSpecial:
                rc = ReadEndOrSpecial(c, tag == kTagEnd);
                break;
            case kTagRelation:
                rc = ReadRelation(c);
                break;
            case kTagLabel:
                rc = ReadLabel(c);
                break;
            default:
                // The record's length is unknown: nothing after it can be read.
                return DataError("Transaction tag error in ReadTransFromScanBuf().\n");
        }
        if (rc != 0) return rc;
    }
    if (st->comm_buf_mode) {
        if (!dc) {
            NoteUnplacedRun(disk, tt, sbuf, var);
            rc = disk->BCN_TRANS_CommonFinish(var);
            if (rc != 0) return rc;
        }
    } else if (node && marker == QWR_VC_RUN_MORE) {
        tt->run_more = 1;
    } else if (node) {
        rc = disk->BCN_TRANS_LOD_FinishNode(var, node);
        if (rc != 0) return rc;
    }
    MarkVarGlitch(st, var);
    if (tt->node_removed) {
        node = nullptr;
        tt->node_removed = 0;
    }
    return 0;
}

// A run whose node left its container on the way (it gave all its begins
// to earlier nodes) names no node any more, also when a later record of the
// run fails: the node is gone with its block.
qwaxRC ReadTransRun(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode*& node, unsigned char& marker,
                    unsigned char code, bool dc) {
    const qwaxRC rc = ReadTransRecords(disk, sbuf, var, node, marker, code, dc);
    if (qwrTransTables* tt = disk->GetTransTables(); tt && tt->node_removed) {
        node = nullptr;
        tt->node_removed = 0;
    }
    return rc;
}

}  // namespace

qwaxRC qwrDisk::BCN_TRANS_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode*& node, unsigned char& marker,
                                         unsigned char code) {
    return ReadTransRun(this, sbuf, var, node, marker, code, false);
}

qwaxRC qwrDisk::BCN_DC_TRANS_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode*& node, unsigned char& marker,
                                            unsigned char code) {
    return ReadTransRun(this, sbuf, var, node, marker, code, true);
}

// ---- queries by id ----------------------------------------------------------------------------------------

qwaxRC qwrDisk::GetTransInfo(unsigned id, qwrTransInfo*& info) {
    static qwrTransInfo answer;
    info = nullptr;
    qwrTransElem* e = GetTransById(id);
    char** strs = GetStrVCArr(0u);
    if (!e || !e->trans || !strs) return 110;
    qwrTransMemHdr* t = e->trans;
    answer = qwrTransInfo{};
    answer.trans_id = id;
    answer.attr_count = t->attr_count;
    answer.relation_count = t->relation_count;
    answer.status = t->status;
    const char* label = t->label < GetStrVCArrSize(0u) ? strs[t->label] : nullptr;
    answer.label = label ? label : "";
    answer.begin_xtag = t->begin_xtag;
    if (t->status == qwaxTransOpen) {
        const qwaxXTag* max = data20 ? data20->max_xtag_ptr : nullptr;
        answer.end_xtag = max ? uint2{max->H, max->L} : uint2{0, 0};
    } else {
        answer.end_xtag = t->end_xtag;
    }
    answer.attr_handles = qwrTransHandles(t);
    answer.attr_values = qwrTransValues(t);
    answer.relation_handles = qwrTransRelHandles(t);
    answer.related_trans_ids = qwrTransRelatedIds(t);
    info = &answer;
    return 0;
}

qwaxRC qwrDisk::FindTransOwner(unsigned id, int& owner) {
    const qwrTransElem* e = GetTransById(id);
    if (e && e->var && e->var->idcode != -1) {
        owner = e->var->idcode;
        return 0;
    }
    owner = -1;
    return 110;
}
