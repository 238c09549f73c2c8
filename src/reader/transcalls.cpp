// The reader object's transaction queries by id: the facts of a transaction,
// the stream var that holds it, its default attributes (error flag, colour),
// the names of its relations, and the property-statistics record of an
// assertion var (decode/vc_trans.cpp keeps the transactions of the stream
// vars loaded).
//
// A virtual object's transaction id carries the index of the source that
// holds it in its top 8 bits and the source's own id in the low 24 bits.
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "load/vrtlstate.h"
#include "qwrSideTables.h"
#include "qwrTransInfo.h"
#include "reader/vrtl.h"
#include "reader/vrtlcombine.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "tree/typetables.h"

namespace {

enum Mode { kSwitch = 1, kSplit = 2, kStitch = 3, kStreamlined = 4 };
enum DftAttr : unsigned { kErrorFlag = 0, kColour = 1 };
// Attribute data types whose values are arrays of text pointers.
constexpr uint32_t kDataTypeString = 5, kDataTypeRawString = 39;

// The source of a virtual id and the id in it; null when the index is not
// below the source count.
qwrRealObject* SourceOfId(qwrRealObject* v, unsigned id, unsigned& local) {
    const unsigned index = id >> 24;
    local = id & 0xFFFFFFu;
    return v->sources != nullptr && index < v->src_count ? v->sources[index] : nullptr;
}

// The relation names of one call: the array form hands out this process-wide
// array, overwritten by the next call.
constexpr unsigned kMaxRelationNames = 1024;
char* g_relationNames[kMaxRelationNames];

}  // namespace

qwaxRC qwrRealObject::qwrGetTransInfo(unsigned int id, qwrTransInfo*& info) {
    info = nullptr;
    if (IsVrtl()) {
        unsigned local = 0;
        qwrRealObject* s = SourceOfId(this, id, local);
        if (s == nullptr) return -1;
        const qwaxRC rc = s->qwrGetTransInfo(local, info);
        if (rc != 0 || info == nullptr) return rc;
        info->trans_id = id;
        if (vrtl_file_type == kSplit || vrtl_file_type == kStitch) {
            const unsigned short index = static_cast<unsigned short>(id >> 24);
            unsigned short* handles = GetVrtlAttrHdlArr(info->attr_handles, info->attr_count, index);
            if (handles == nullptr) return -1;
            info->attr_handles = handles;
            unsigned* related = GetVrtlRelatedTransArr(info->relation_count);
            if (related == nullptr) return -1;
            for (uint16_t k = 0; k < info->relation_count; ++k)
                related[k] = static_cast<unsigned>(qwrVrtlTransId(index, static_cast<int>(info->related_trans_ids[k])));
            info->related_trans_ids = related;
        }
        return 0;
    }
    // Only the 2.x generation records transactions.
    if (Gen() != qwrFileGen::V2x) return 110;
    return qwrDisk::GetTransInfo(id, info);
}

qwaxRC qwrRealObject::qwrFindTransOwner(unsigned int id, int& owner_idcode) {
    owner_idcode = -1;
    if (IsVrtl()) {
        unsigned local = 0;
        qwrRealObject* s = SourceOfId(this, id, local);
        if (s == nullptr) return -1;
        const qwaxRC rc = s->qwrFindTransOwner(local, owner_idcode);
        if (rc != 0) return rc;
        // The owner's virtual idcode: behind the idcodes of the sources
        // before it, or, for a var a source gained while it grew, behind
        // everything known before that growth.
        if (owner_idcode < 0) return 0;
        const int vrtl = qwrVrtlVirtualVarIdcode(this, id >> 24, owner_idcode);
        if (vrtl < 0) return -1;
        owner_idcode = vrtl;
        return 0;
    }
    if (Gen() != qwrFileGen::V2x) return 110;
    return qwrDisk::FindTransOwner(id, owner_idcode);
}

// ---- attribute definitions ------------------------------------------------------------------------

qwrAttrElem* qwrRealObject::qwrGetAttrByHdl(qwaxDataType handle) {
    const int h = static_cast<int>(handle);
    if (IsVrtl()) {
        // Switch sources share one hierarchy and keep their own numbering:
        // source 0 answers. In the other kinds a handle is numbered like a
        // data-type idcode, after the handles of the sources before its own.
        if (vrtl_file_type == kSwitch) {
            qwrRealObject* s0 = sources != nullptr && src_count != 0 ? sources[0] : nullptr;
            return s0 != nullptr ? s0->qwrGetAttrByHdl(handle) : nullptr;
        }
        int real = 0;
        qwrRealObject* s = GetRealObjAndDatatypeIdcodeByVirtualDatatypeIdcode(h, real);
        return s != nullptr ? s->qwrGetAttrByHdl(static_cast<qwaxDataType>(real)) : nullptr;
    }
    if (Gen() != qwrFileGen::V2x || data20 == nullptr || !data20->types) return nullptr;
    return qwrDisk::qwrGetAttrByHdl(h);
}

// ---- handle buffers of a virtual object -------------------------------------------------------

namespace {

// The attribute region of the object's own per-file data exists (made now
// when needed).
bool AttrRegionReady(qwrRealObject* o) {
    return o->data20 != nullptr && o->data20->types && o->PrepareAttrCreation() == 0;
}

}  // namespace

unsigned short* qwrRealObject::GetVrtlAttrHdlArr(unsigned short* handles, unsigned int count, unsigned int src_idx) {
    if (!IsVrtl() || src_idx >= src_count || (count != 0 && handles == nullptr) || !AttrRegionReady(this))
        return nullptr;
    // A source's data-type idcodes (attribute handles among them) follow
    // those of the sources before it; 511 is the last predefined one.
    int base = 511;
    if (dt_row_count != 0) {
        if (src_idx > 0)
            base = cum_dt_rows[dt_row_count - 1][src_idx - 1];
        else if (dt_row_count > 1)
            base = cum_dt_rows[dt_row_count - 2][src_count - 1];
    } else if (src_idx > 0 && cum_max_dt_idcode != nullptr) {
        base = cum_max_dt_idcode[src_idx - 1];
    }
    const unsigned room = count > 1024 ? count : 1024;
    if (attr_hdl_buf == nullptr || attr_hdl_cap < count) {
        auto* buf = static_cast<uint16_t*>(qwrMalloc(sizeof(uint16_t) * room, "qwrRealObject::GetVrtlAttrHdlArr"));
        if (buf == nullptr) {
            sysWarn("GetVrtlAttrHdlArr(): Failed to allocate memory for attribute handle buffer.\n");
            return nullptr;
        }
        qwrFree(attr_hdl_buf);
        attr_hdl_buf = buf;
        attr_hdl_cap = room;
    }
    for (unsigned k = 0; k < count; ++k) attr_hdl_buf[k] = static_cast<uint16_t>(base + handles[k] - 511);
    return attr_hdl_buf;
}

unsigned int* qwrRealObject::GetVrtlRelatedTransArr(unsigned int count) {
    if (!IsVrtl() || !AttrRegionReady(this)) return nullptr;
    if (related_trans_buf == nullptr || related_trans_cap < count) {
        qwrFree(related_trans_buf);
        related_trans_buf = static_cast<int32_t*>(
            qwrMalloc(sizeof(int32_t) * (count != 0 ? count : 1), "qwrRealObject::GetVrtlRelatedTransArr"));
        if (related_trans_buf == nullptr) {
            related_trans_cap = 0;
            sysWarn("GetVrtlRelatedTransArr(): Failed to allocate memory for related transaction id buffer.\n");
            return nullptr;
        }
        related_trans_cap = count != 0 ? count : 1;
    }
    std::memset(related_trans_buf, 0, sizeof(int32_t) * related_trans_cap);
    return reinterpret_cast<unsigned*>(related_trans_buf);
}

// ---- default attributes ------------------------------------------------------------------------

char qwrRealObject::HasDftAttr() {
    const qwrData20* d = Gen() == qwrFileGen::V2x ? data20 : nullptr;
    return d != nullptr && d->version >= 23 && d->flush_hdr.dft_attr_count != 0 ? 1 : 0;
}

unsigned char* qwrRealObject::LocateDftAttrVal(unsigned int id, unsigned int type) {
    if (!HasDftAttr()) return nullptr;
    qwrTransInfo* info = nullptr;
    if (qwrDisk::GetTransInfo(id, info) != 0 || info == nullptr) return nullptr;
    // The error flag has the first default handle; the colour the next one,
    // when the file declares more than one.
    int handle = -1;
    if (type == kErrorFlag)
        handle = data20->dft_attr_id;
    else if (type == kColour && data20->dft_attr_count > 1)
        handle = data20->dft_attr_id + 1;
    if (handle < 0) return nullptr;
    for (uint16_t k = 0; k < info->attr_count; ++k)
        if (info->attr_handles[k] == handle) return info->attr_values[k];
    return nullptr;
}

unsigned char* qwrRealObject::vrtl_LocateDftAttrVal(unsigned int id, unsigned int type) {
    if (!IsVrtl()) return LocateDftAttrVal(id, type);
    unsigned local = 0;
    qwrRealObject* s = SourceOfId(this, id, local);
    return s != nullptr ? s->LocateDftAttrVal(local, type) : nullptr;
}

char qwrRealObject::qwrIsErrorTransaction(unsigned int id) {
    const unsigned char* v = vrtl_LocateDftAttrVal(id, kErrorFlag);
    return v != nullptr ? static_cast<char>(v[0]) : 0;
}

qwaxRC qwrRealObject::qwrGetTransactionColor(unsigned int id, qwaxRGB& rgb) {
    rgb = qwaxRGB{0, 0, 0};
    qwrRealObject* o = this;
    unsigned local = id;
    if (IsVrtl() && (o = SourceOfId(this, id, local)) == nullptr) return -1;
    // The colour is a text attribute: its value is an array of text
    // pointers. A colour handle the file defines with any other data type
    // holds plain bytes, which are no text.
    const unsigned char* v = o->LocateDftAttrVal(local, kColour);
    if (v == nullptr) return -1;
    const qwrAttrElem* def = o->qwrGetAttrByHdl(static_cast<qwaxDataType>(o->data20->dft_attr_id + 1));
    if (def == nullptr || (def->data_type != kDataTypeString && def->data_type != kDataTypeRawString)) return -1;
    const char* text = nullptr;
    std::memcpy(&text, v, sizeof text);
    if (text == nullptr) return -1;
    int r = 0, g = 0, b = 0;
    if (std::sscanf(text, "%d %d %d", &r, &g, &b) != 3) return -1;
    rgb = qwaxRGB{r, g, b};
    return 0;
}

// ---- relation names ----------------------------------------------------------------------------

namespace {

// The object that answers relation names: a split or stitched virtual
// object asks its first source that has stream vars (null: none has).
qwrRealObject* RelationObject(qwrRealObject* o) {
    if (!o->IsVrtl() || (o->vrtl_file_type != kSplit && o->vrtl_file_type != kStitch)) return o;
    for (uint16_t i = 0; o->sources != nullptr && i < o->src_count; ++i)
        if (o->sources[i] != nullptr && o->sources[i]->qwrHasStreamVar()) return o->sources[i];
    return nullptr;
}

// The file's string values, read when needed; null when there are none.
char** RelationStrings(qwrRealObject* o, uint32_t& count) {
    count = o->data20 != nullptr ? o->data20->flush_hdr.str_count_str_file : 0;
    if (o->GetStrVCArr(0u) == nullptr) o->ReadStringTypeVC();
    char** arr = o->GetStrVCArr(0u);
    // Never past the strings really read.
    if (arr != nullptr && o->GetStrVCArrSize(0u) < count) count = o->GetStrVCArrSize(0u);
    return arr;
}

}  // namespace

qwaxRC qwrRealObject::qwrGetRelationName(unsigned int handle, char*& name) {
    name = nullptr;
    qwrRealObject* o = RelationObject(this);
    if (o == nullptr) return 111;
    if (o != this) return o->qwrGetRelationName(handle, name);
    if (Gen() != qwrFileGen::V2x || data20 == nullptr) return -1;
    uint32_t count = 0;
    char** arr = RelationStrings(this, count);
    if (arr == nullptr) return handle < data20->flush_hdr.str_count_str_file ? -1 : 111;
    if (handle >= count) return 111;
    name = arr[handle];
    return 0;
}

qwaxRC qwrRealObject::qwrGetRelationName(unsigned int count, unsigned int* handles, char**& names) {
    names = nullptr;
    if (count == 0) return 0;
    qwrRealObject* o = RelationObject(this);
    if (o == nullptr) return 111;
    if (o != this) return o->qwrGetRelationName(count, handles, names);
    if (Gen() != qwrFileGen::V2x || data20 == nullptr || handles == nullptr) return -1;
    // The names share one array of 1,024 entries: a larger count is refused.
    if (count > kMaxRelationNames) return -1;
    uint32_t n = 0;
    char** arr = RelationStrings(this, n);
    if (arr == nullptr) return -1;
    qwaxRC rc = 0;
    for (unsigned k = 0; k < count; ++k) {
        if (handles[k] < n) {
            g_relationNames[k] = arr[handles[k]];
        } else {
            g_relationNames[k] = nullptr;
            rc = 111;
        }
    }
    names = g_relationNames;
    return rc;
}

// ---- property statistics -----------------------------------------------------------------------

qwaxRC qwrRealObject::qwrGetPropVarStatInfo(int idcode, qwrPropVarStatInfo& info) {
    if (IsVrtl()) return VrtlGetPropVarStatInfo(idcode, info);
    if (idcode < 0) return -1;
    if (Gen() != qwrFileGen::V2x) return 108;
    return qwrDisk::GetPropVarStatInfo(idcode, info);
}

namespace {

// The rank of a source's record: the smaller, the more telling its times.
int Rank(const qwrPropVarStatInfo& r) {
    if (r.failureCount != 0) return 0;
    if (r.successCount != 0) return 2;
    const uint32_t c[] = {r.vacuousCount, r.incompleteCount, r.onCount, r.offCount};
    const int ranks[] = {4, 6, 8, 9};
    for (int k = 0; k < 4; ++k)
        if (c[k] != 0) return ranks[k];
    return r.killCount != 0 ? 10 : 0;
}

}  // namespace

qwaxRC qwrRealObject::VrtlGetPropVarStatInfo(int idcode, qwrPropVarStatInfo& info) {
    std::vector<std::pair<qwrRealObject*, int>> asked;
    switch (vrtl_file_type) {
        case kSplit: {
            int real = 0;
            qwrRealObject* s = GetRealObjAndVarIdcodeByVirtualVarIdcode(idcode, real);
            if (s == nullptr) {
                sysWarn("real_qwr_obj can't found in VrtlGetPropVarStatInfo().\n");
                return -1;
            }
            return s->qwrGetPropVarStatInfo(real, info);
        }
        case kSwitch:
            for (uint16_t i = 0; sources != nullptr && i < src_count; ++i)
                if (sources[i] != nullptr) asked.emplace_back(sources[i], idcode);
            break;
        case kStitch:
        case kStreamlined: {
            int* list = nullptr;
            if (GetIdcodeArrFromVrtlStitchTableByIdcode(idcode, list) != 0 || list == nullptr) return -1;
            if (list[0] == -1) return 108;
            for (int k = 0; list[k] != -1; ++k) {
                int real = 0;
                qwrRealObject* s = GetRealObjAndVarIdcodeByVirtualVarIdcode(list[k], real);
                if (s != nullptr) asked.emplace_back(s, real);
            }
            break;
        }
        default:
            return 108;
    }
    info = qwrPropVarStatInfo{};
    bool found = false;
    int best = 10;
    for (const auto& [s, id] : asked) {
        qwrPropVarStatInfo r{};
        if (s->qwrGetPropVarStatInfo(id, r) != 107) continue;
        found = true;
        info.successCount += r.successCount;
        info.failureCount += r.failureCount;
        info.vacuousCount += r.vacuousCount;
        info.incompleteCount += r.incompleteCount;
        info.onCount += r.onCount;
        info.offCount += r.offCount;
        info.killCount += r.killCount;
        const int rank = Rank(r);
        if (rank < best) {
            best = rank;
            info.beginTimeH = r.beginTimeH;
            info.beginTimeL = r.beginTimeL;
            info.endTimeH = r.endTimeH;
            info.endTimeL = r.endTimeL;
        }
    }
    return found ? 107 : 108;
}
