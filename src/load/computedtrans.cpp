// Transactions and array values given to the reader for computed vars.
//
// A transaction goes into a build slot like a plain value change (see
// load/computedvc.h): its value is the index of the transaction, its time
// entry the begin time, stored whole (the slot's base time stays 0), so the
// flushed run reads the same with absolute and with delta times. The
// transaction itself is one record entered in the file's transaction table
// under that index, with the name interned into the string values and a
// copy of every attribute value; the table owns it from then on, and a
// record of a run is freed with the run.
//
// An array value goes straight to the element var of its address.
#include <cstring>

#include "decode/vc_trans.h"
#include "file/qwrData20.h"
#include "file/qwrVar.h"
#include "load/computedvc.h"
#include "load/load_internal.h"
#include "load/qwrRealObject.h"
#include "qwrOEMFuncTbl.h"
#include "qwrTransInfo.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "tree/typetables.h"
#include "vcmem/vc_mem.h"

namespace {

constexpr int kTrans = 2;
constexpr uint8_t kStreamType = 49;
constexpr uint32_t kDataTypeString = 5;
constexpr uint32_t kDataTypeRawString = 39;
constexpr char kAttrTag[] = "qwrRealObject::PrepareAttrVal";

// An array of n texts interned into the string values: the array of the
// interned copies (the string values own the texts), or null after the
// message with the failure code in rc.
char** InternedTexts(qwrRealObject* o, char* const* texts, uint32_t n, qwaxRC& rc) {
    auto* p = static_cast<char**>(qwrCalloc(n, sizeof(char*), kAttrTag));
    if (p == nullptr) {
        sysWarn("PrepareAttrVal(): Failed to allocate memory for a string attribute value.\n");
        rc = -1;
        return nullptr;
    }
    for (uint32_t i = 0; i < n; ++i) {
        unsigned idx = 0;
        rc = texts[i] != nullptr ? o->CreateOneStringInStrHT(texts[i], idx) : -1;
        if (rc != 0) {
            sysWarn("PrepareAttrVal(): Failed to create a string.\n");
            qwrFree(p);
            return nullptr;
        }
        char** strs = o->GetStrVCArr(0u);
        if (strs == nullptr) {
            sysWarn("PrepareAttrVal(): String array is not prepared.\n");
        } else if (o->DoesIdxOverStrArrSize(static_cast<int>(idx), 0)) {
            sysWarn("PrepareAttrVal(): Error.\n");
            strs = nullptr;
        }
        if (strs == nullptr) {
            qwrFree(p);
            rc = -1;
            return nullptr;
        }
        p[i] = strs[idx];
    }
    rc = 0;
    return p;
}

// n texts laid into one block as the decoder lays raw strings: the pointer
// array, then a copy of each text; null after the message.
unsigned char* RawTexts(char* const* texts, uint32_t n) {
    size_t total = size_t{n} * sizeof(char*);
    for (uint32_t i = 0; i < n; ++i) {
        if (texts[i] == nullptr) return nullptr;
        total += std::strlen(texts[i]) + 1;
    }
    auto* block = static_cast<unsigned char*>(qwrMalloc(total, kAttrTag));
    if (block == nullptr) {
        sysWarn("PrepareAttrVal(): Failed to allocate memory for an attribute value.\n");
        return nullptr;
    }
    auto** ptrs = reinterpret_cast<char**>(block);
    char* at = reinterpret_cast<char*>(block + size_t{n} * sizeof(char*));
    for (uint32_t i = 0; i < n; ++i) {
        const size_t len = std::strlen(texts[i]) + 1;
        std::memcpy(at, texts[i], len);
        ptrs[i] = at;
        at += len;
    }
    return block;
}

}  // namespace

// ---- the transaction record ---------------------------------------------------------------------------

qwaxRC qwrRealObject::PrepareAttrVal() {
    qwrObjData20* od = obj_data20;
    qwrTransMemHdr* rec = od != nullptr ? od->computed_trans : nullptr;
    if (rec == nullptr) return -1;
    const qwaxAttrHdlVal* attrs = od->computed_attrs;
    if (rec->attr_count != 0 && attrs == nullptr) {
        sysWarn("Attribute handle/value array can't be NULL in PrepareAttrVal().\n");
        return -1;
    }
    uint16_t* handles = qwrTransHandles(rec);
    unsigned char** values = qwrTransValues(rec);
    for (uint32_t i = 0; i < rec->attr_count; ++i) {
        const qwrAttrElem* def = qwrDisk::qwrGetAttrByHdl(attrs[i].handle);
        if (def == nullptr || attrs[i].value == nullptr) return -1;
        const uint32_t size = def->size;
        unsigned char* copy = nullptr;
        if (static_cast<uint32_t>(def->data_type) == kDataTypeString) {
            // Each text becomes the string values' own copy.
            if (size < 4) return -1;
            qwaxRC rc = 0;
            char** p = InternedTexts(this, static_cast<char* const*>(attrs[i].value), size / 4, rc);
            if (p == nullptr) return rc;
            copy = reinterpret_cast<unsigned char*>(p);
        } else if (static_cast<uint32_t>(def->data_type) == kDataTypeRawString) {
            // Kept as the decoder keeps raw strings, so every reader of a
            // transaction's values finds the same form.
            if (size == 0) return -1;
            copy = RawTexts(static_cast<char* const*>(attrs[i].value), size);
            if (copy == nullptr) return -1;
        } else {
            if (size == 0) return -1;
            copy = static_cast<unsigned char*>(qwrMalloc(size, kAttrTag));
            if (copy == nullptr) {
                sysWarn("PrepareAttrVal(): Failed to allocate memory for an attribute value.\n");
                return -1;
            }
            std::memcpy(copy, attrs[i].value, size);
        }
        handles[i] = attrs[i].handle;
        values[i] = copy;
    }
    return 0;
}

qwaxRC qwrRealObject::PrepareTransMem() {
    qwrObjData20* od = obj_data20;
    if (od == nullptr) return -1;
    od->computed_trans = nullptr;
    unsigned label = 0;
    if (const qwaxRC rc = qwrDisk::CreateOneStringInStrHT(const_cast<char*>(od->computed_text), label); rc != 0) {
        sysWarn("PrepareTransMem(): Failed to create a string.\n");
        return rc;
    }
    if (const qwaxRC rc = qwrDisk::PrepareAttrCreation(); rc != 0) {
        sysWarn("PrepareTransMem(): Failed to allocate data structures.\n");
        return rc;
    }
    // The next index no transaction of the file holds (the file's own
    // streams and an earlier slot table use the same table).
    uint32_t id = od->computed_next_trans;
    while (qwrDisk::GetTransById(id) != nullptr) {
        if (++id == od->computed_next_trans) return -1;
    }
    od->computed_next_trans = id;
    qwrTransMemHdr* rec = vcdecode::AllocMemForOneTrans(od->computed_attr_count, 0);
    if (rec == nullptr) {
        sysWarn("PrepareTransMem(): Failed to allocate memory for transactions.\n");
        return -3;
    }
    rec->status = static_cast<uint8_t>(od->computed_status);
    rec->id = id;
    rec->label = label;
    rec->begin_xtag = uint2{od->computed_begin[0], od->computed_begin[1]};
    rec->end_xtag = uint2{od->computed_end[0], od->computed_end[1]};
    od->computed_trans = rec;
    if (const qwaxRC rc = PrepareAttrVal(); rc != 0) {
        qwrFreeTransRecord(this, rec);
        od->computed_trans = nullptr;
        return rc;
    }
    return 0;
}

qwaxRC qwrRealObject::InsertOneBCNTransVCToTarget() {
    qwrObjData20* od = obj_data20;
    ComputedVCObj* t = od != nullptr ? od->computed_target : nullptr;
    if (t == nullptr) return -1;
    qwrVar* var = qwrDisk::GetVarPtrByVarIdcode(t->idcode);
    qwrTransTables* tt = qwrDisk::GetTransTables();
    if (var == nullptr || tt == nullptr) return -1;
    if (const qwaxRC rc = PrepareTransMem(); rc != 0) return rc;
    qwrTransMemHdr* rec = od->computed_trans;
    od->computed_trans = nullptr;
    // The transaction becomes a value change of its var.
    tt->placed = 1;
    if (const qwaxRC rc = qwrDisk::AddToTransHT(rec->id, rec, var); rc != 0) {
        qwrFreeTransRecord(this, rec);
        return rc;
    }
    const uint32_t word = rec->id;
    od->computed_value = reinterpret_cast<const unsigned char*>(&word);
    od->computed_value_size = 4;
    const qwaxRC rc = InsertOneValueToTarget();
    od->computed_value = nullptr;
    if (rc != 0) {
        (void)qwrDisk::FreeTransElem(qwrDisk::GetTransById(word));
        return rc;
    }
    (void)InsertOneTimeToTarget();
    ++od->computed_next_trans;
    ++t->buf->vc_elem_count;
    return 0;
}

// ---- insertion calls ---------------------------------------------------------------------------------

qwaxRC qwrRealObject::qwrInsertComputedTransVC(int idcode, qwaxXTag* begin_time, qwaxXTag* end_time, char* name,
                                               qwaxAttrHdlVal* const attrs, unsigned short attr_count,
                                               qwaxTransStatus status, unsigned short& slot_idx) {
    if (Gen() != qwrFileGen::V2x || obj_data20 == nullptr || begin_time == nullptr || end_time == nullptr) return -1;
    if (computed_vc_obj == nullptr) {
        if (const qwaxRC rc = InitializeComputedVCObj(); rc != 0) return rc;
    }
    qwrVar* var = idcode < 0 ? nullptr : qwrDisk::GetVarPtrByVarIdcode(idcode);
    if (var == nullptr) {
        sysWarn("qwrInsertComputedTransVC(): failed to locate the variable.\n");
        return -1;
    }
    if ((qwrVarTypeByte(var) & 0x3F) != kStreamType) {
        sysWarn("qwrInsertComputedTransVC(): idcode(%llu) var is not a stream var. Return!\n",
                static_cast<unsigned long long>(idcode));
        return -1;
    }
    qwaxRC rc = qwrDisk::InitializeStrHT();
    if (rc == 0) rc = qwrDisk::PrepareTransCreation();
    if (rc != 0) {
        sysWarn("qwrInsertComputedTransVC(): failed to allocate data structures.");
        return rc;
    }
    if ((rc = FindTargetComputedVCObj(idcode, slot_idx)) != 0) return rc;
    qwrObjData20* od = obj_data20;
    od->computed_kind = kTrans;
    if ((rc = PrepareTargetComputedVCObj(od->computed_target, begin_time, 4)) != 0) return rc;
    if ((rc = qwrDisk::ReadStringTypeVC()) != 0) {
        sysWarn("qwrInsertComputedTransVC(): failed to read strings.\n");
        return rc;
    }
    od->computed_text = name;
    od->computed_attrs = attrs;
    od->computed_attr_count = attr_count;
    od->computed_status = static_cast<int32_t>(status);
    od->computed_time[0] = od->computed_begin[0] = begin_time->H;
    od->computed_time[1] = od->computed_begin[1] = begin_time->L;
    od->computed_end[0] = end_time->H;
    od->computed_end[1] = end_time->L;
    rc = InsertOneBCNTransVCToTarget();
    od->computed_text = nullptr;
    od->computed_attrs = nullptr;
    od->computed_attr_count = 0;
    return rc;
}

qwaxRC qwrRealObject::qwrInsertComputedTransVC(int idcode, qwaxXTag* begin_time, qwaxXTag* end_time, char* name,
                                               qwaxAttrHdlVal* const attrs, unsigned short attr_count,
                                               qwaxTransStatus status) {
    unsigned short slot = 0;
    return qwrInsertComputedTransVC(idcode, begin_time, end_time, name, attrs, attr_count, status, slot);
}

qwaxRC qwrRealObject::qwrInsertComputedMDAVC(int idcode, qwaxXTag* time, int address, unsigned char* value) {
    if (Gen() != qwrFileGen::V2x || obj_data20 == nullptr || time == nullptr || value == nullptr) return -1;
    qwrVar* var = idcode < 0 ? nullptr : qwrDisk::GetVarPtrByVarIdcode(idcode);
    if (var == nullptr) {
        sysWarn("qwrInsertComputedMDAVC: failed to locate the variable.\n");
        return -1;
    }
    if (!qwrDisk::IsItMDAVar(qwrVarTypeByte(var))) {
        sysWarn("qwrInsertComputedMDAVC(): idcode(%llu) var is not an MDA variable. Return.\n",
                static_cast<unsigned long long>(idcode));
        return -1;
    }
    return qwrDisk::InsertVCToMdaVarByAddr(var, address, time, 0, value);
}

// ---- the outside client's insertion functions -------------------------------------------------------

qwaxRC qwrToOEMInsertComputedTransVC(void* oem_var_hdl, qwaxXTag* begin_time, qwaxXTag* end_time, char* name,
                                     qwaxAttrHdlVal* attrs, unsigned short attr_count, qwaxTransStatus status) {
    return qwrWithOEMVar(oem_var_hdl, "InsertOEMComputedTransVC: failed to get OEM Active Object.\n",
                         "InsertOEMComputedTransVC(): failed to locate the var.\n",
                         [&](qwrRealObject* obj, int idcode, unsigned short& slot) {
                             return obj->qwrInsertComputedTransVC(idcode, begin_time, end_time, name, attrs,
                                                                  attr_count, status, slot);
                         });
}

qwaxRC qwrToOEMInsertComputedMDAVC(void* oem_var_hdl, qwaxXTag* time, int address, unsigned char* value) {
    return qwrWithOEMVar(oem_var_hdl, "InsertOEMComputedMDAVC: failed to get OEM Active Object.\n",
                         "InsertOEMComputedMDAVC: failed to locate the variable.\n",
                         [&](qwrRealObject* obj, int idcode, unsigned short&) {
                             return obj->qwrInsertComputedMDAVC(idcode, time, address, value);
                         });
}
