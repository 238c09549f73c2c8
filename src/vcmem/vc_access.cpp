// Element access of value-change memory blocks by value pattern.
#include "vcmem/vc_access.h"

#include <cstring>

#include "sys/byteorder.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/settings.h"
#include "vcmem/vc_bus_pack.h"

namespace {

// User texts of the error reports.
const char kUserTimeScalar[] = "Can not get correct value c";
const char kUserTime[] = "Can not get correct value change.\n";
const char kUserPattern[] = "Can not get correct Pattern type.\n";
const char kUserInternal[] =
    "Internal error of the currently executed program. Please restart the program.\n. If the error still exists, "
    "contact your local Kestrava support for help.\n";
const char kUserVCData[] =
    "The value changes stored in the QWAX file may not be correct.\nThe QWAX file may need to be regenerated for a "
    "correct value change.\nIf the error still exists, contact your local Kestrava support for help.\n";
const char kUserData[] =
    "The data stored in the QWAX file is not correct. \nA series of operation errors will occur.\nRegenerating the "
    "QWAX file to get correct data may be needed. \nIf the error still exists, contact your local Kestrava support "
    "for help.\n";
const char kUserNoMemory[] = "Failed to allocate memory because of insufficient memory. \n";

// Both are macros so that __FILE__ and __LINE__ name the reporting place; a helper function would
// report its own position each time.
#define VC_REPORT(dbg, user) ReportReaderError(0, (dbg), (user), __FILE__, __LINE__)
#define VC_CHECK_FAILED() sysCnlAssert(__FILE__, __LINE__)

// Process-wide result records.
qwrMDAValue g_mda_val;
// Drawing fills this record and the general access fills g_mda_val, so redrawing an MDA var does
// not overwrite a value that a reader of the general access still holds.
qwrMDAValue g_mda_draw_val;
// PropertyElement returns the address of one of these four records. They are shared by the
// accessors of the process, so a result has to be used or copied before the next property element
// of the same form is read.
qwrPropVarValue g_prop_val;
qwrPropVarValue g_dyn_prop_val;
qwrPropVarValue2 g_prop_val2;
qwrPropVarValue2 g_dyn_prop_val2;
unsigned char g_nv_flag;

// Stands in for accessors constructed with a null services pointer. It is shared between them and
// outlives any accessor built after start-up.
qwrVCMemServices g_default_services;

bool StartsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

}  // namespace

// The flag byte of the NV element that NVValue read last, in any accessor and also while drawing.
// Reading other patterns does not reset it, so it means something only directly after an NV read.
unsigned char qwrVCMemLastNVFlag() { return g_nv_flag; }

// ---- default services ------------------------------------------------------------------

unsigned qwrVCMemServices::VarPtrGetVCQWAXIdx(const qwrVCVar*, const qwrVCMemHdr*) { return 0; }
// Clears both outputs as well as returning false, because DoesIdxOverStrArrSize ignores the result
// and tests the array pointer alone.
bool qwrVCMemServices::GetStrVCArr(unsigned, char**& arr, uint32_t& size) {
    arr = nullptr;
    size = 0;
    return false;
}
qwaxRC qwrVCMemServices::ReadStringTypeVC() { return 0; }
bool qwrVCMemServices::IsSessionRangeMode() { return false; }
uint32_t qwrVCMemServices::GetByteOrderWord() { return 0x01020304; }
unsigned qwrVCMemServices::CalcateBusSizeByPatternStyle(const qwrVCVar*) { return 0; }
qwaxRC qwrVCMemServices::SearchAndRetrieveXTagVCByVCMemIdx(qwrVCMemHdr*, unsigned, uint2*, unsigned char**) {
    return -1;
}
// Zero makes GetPropVarValByVCMemIdx skip the separation of failure details from the result text.
unsigned qwrVCMemServices::GetPredefinedPropStrCount(unsigned) { return 0; }
bool qwrVCMemServices::HasFailureDetail() { return false; }
bool qwrVCMemServices::HasDynamicPropStrTable() { return false; }
qwaxRC qwrVCMemServices::GetDynamicPropStrByIdx(unsigned, char*& out) {
    out = nullptr;
    return -1;
}
void qwrVCMemServices::SetPropValControlEventField(unsigned char, qwrPropVarValue2&, const qwrVCVar*, qwrVCMemHdr*) {}
int qwrVCMemServices::GetFieldTypeByIdcode(uint32_t) { return -1; }
int qwrVCMemServices::IsBasePackedArray(uint32_t, bool& packed_array) {
    packed_array = false;
    return -1;
}

// ---- construction --------------------------------------------------------------------

qwrVCMemAccess::qwrVCMemAccess(qwrVCMemServices* services) : svc_(services ? services : &g_default_services) {
    // The settings are copied once, here. If there is no settings object the members keep their
    // initial values; a later change of the mode goes through SetDecompressBusToNewBuf.
    if (const qwrSingleton* st = qwrSingleton::GetInstance()) {
        new_buf_mode_ = st->decompressBusToNewBuf != 0;
        new_buf_use_malloc_ = st->decompressNewBufUseMalloc ? 1 : 0;
    }
}

// Frees the buffers that MallocUnpackBuf chained together. Values unpacked into them, and index
// values lying in index_buf_, must not be used after this.
qwrVCMemAccess::~qwrVCMemAccess() {
    while (malloc_unpack_bufs_) {
        void* next;
        // The first pointer-sized bytes of each chained buffer hold the address of the buffer
        // allocated before it, so the link has to be read before the buffer is freed.
        std::memcpy(&next, malloc_unpack_bufs_, sizeof next);
        qwrFree(malloc_unpack_bufs_);
        malloc_unpack_bufs_ = next;
    }
    qwrFree(index_buf_);
}

// ---- helpers -------------------------------------------------------------------------

uint64_t qwrVCMemAccess::ElemSize(const qwrVCVar* var, const qwrVCMemHdr* blk) {
    // The slots of an NV block are sized by the services from the var, because the pattern style
    // itself does not tell which value form the slots hold.
    if (blk->pattern_style == QWR_PAT_NV) return svc_->CalcateBusSizeByPatternStyle(var);
    return qwrVCMemElemSize(blk->pattern_style, var ? var->byte_count : 0, var && var->Packed());
}

// True means that the index must not be used, which includes the case of no array at all. With a
// size of 5, index 4 passes, while index 5 gives the warning and true.
bool qwrVCMemAccess::DoesIdxOverStrArrSize(unsigned idx, unsigned file_idx) {
    char** arr = nullptr;
    uint32_t size = 0;
    svc_->GetStrVCArr(file_idx, arr, size);
    if (arr && idx < size) return false;
    sysWarn("string vc idx(%d) is larger than str array size(%d)\n", static_cast<int>(idx), static_cast<int>(size));
    return true;
}

// Returns the address of the array slot, not the string, so that callers can hand out either the
// string (STRING_IDX) or the slot itself (STRING_REF). Null means the failure has been reported
// with the text in where; the slot found may itself hold a null string.
char** qwrVCMemAccess::StringEntry(const qwrVCVar* var, qwrVCMemHdr* blk, uint32_t idx, const char* where) {
    unsigned file_idx = svc_->VarPtrGetVCQWAXIdx(var, blk);
    char** arr = nullptr;
    uint32_t size = 0;
    if (!svc_->GetStrVCArr(file_idx, arr, size) || !arr) {
        VC_REPORT(where, kUserInternal);
        return nullptr;
    }
    if (DoesIdxOverStrArrSize(idx, file_idx)) {
        VC_REPORT(where, kUserInternal);
        return nullptr;
    }
    return &arr[idx];
}

// ---- values of the fixed-size families -------------------------------------------------

qwaxRC qwrVCMemAccess::Unpack(const qwrVCVar* var, void (*unpack)(unsigned, const unsigned char*, unsigned char*),
                              const unsigned char* elem, unsigned char** val) {
    // Outside the new-buffer mode this is the var's own buffer, so unpacking another element of
    // the same var overwrites the previous value. In the new-buffer mode each call gets a fresh
    // buffer and earlier values survive.
    unsigned char* buf = GetBusDecompressBuf(var);
    // The failure has already been reported by GetBusDecompressBuf, and *val is left as it was.
    if (!buf) return -1;
    unpack(var->byte_count, elem, buf);
    *val = buf;
    return 0;
}

qwaxRC qwrVCMemAccess::FixedValue(const qwrVCVar* var, qwrVCMemHdr* blk, const qwrVCMemLayout& L, unsigned i,
                                  unsigned char** val, bool draw) {
    // The callers have checked L.ok and the range of i. The index is widened first because the
    // product can pass 32 bits: element 70000 with slots of 65536 bytes lies 4587520000 bytes in.
    unsigned char* elem = qwrVCMemData(blk) + L.val_off + uint64_t{i} * L.elem_size;
    const uint32_t pattern = blk->pattern_style;
    const unsigned b = var ? var->byte_count : 0;
    switch (pattern) {
        case QWR_PAT_BUS:
            // An unpacked bus value is returned in place, so the pointer leads into the block and
            // lives no longer than the block. Only packed values need a buffer of the var.
            if (!var->Packed()) {
                *val = elem;
                return 0;
            }
            return Unpack(var, DecompressBCNVC, elem, val);
        case QWR_PAT_AB_BUS:
        case QWR_PAT_CD_BUS:
            return Unpack(var, DecompressBCNABVC, elem, val);
        case QWR_PAT_VHDL_BUS:
        case QWR_PAT_CMPR_VHDL:
            return Unpack(var, DecompressBCNVHDLVC, elem, val);
        case QWR_PAT_CMPR_2BIT:
            return Unpack(var, DecompressBCNVC, elem, val);
        case QWR_PAT_AB_MEM:
            return Unpack(var, DecompressBCNABMEMVC, elem, val);
        case QWR_PAT_AB_BUS2:
        case QWR_PAT_CD_BUS2:
            return Unpack(var, DecompressBCNAB2FormVC, elem, val);
        // A slot holds a 4-byte address followed by the value. The record is shared, while its val
        // pointer leads into the block, so the result depends on the lifetime of both.
        case QWR_PAT_MDA: {
            qwrMDAValue& rec = draw ? g_mda_draw_val : g_mda_val;
            rec.addr = qwrVCLoad32(elem);
            rec.val = elem + 4;
            *val = reinterpret_cast<unsigned char*>(&rec);
            return 0;
        }
        case QWR_PAT_COVERAGE:
        case QWR_PAT_RELATION:
        case QWR_PAT_LIST:
            *val = elem;
            return 0;
        // A null value is the regular answer here and the return code is still 0; callers have to
        // test the pointer before reading through it.
        case QWR_PAT_CMPR_NOVAL:
            *val = nullptr;
            if (!draw) VC_CHECK_FAILED();
            return 0;
        case QWR_PAT_REAL:
            // A size other than 8 trips the check outside drawing, but the element is still
            // returned.
            if (b != 8 && !draw) VC_CHECK_FAILED();
            *val = elem;
            return 0;
        default:
            break;
    }
    // The return code is 0 although *val keeps whatever the caller had put there.
    if (draw) return 0;  // the drawing code shows none of the patterns below
    switch (pattern) {
        case QWR_PAT_INSTANCE:
        case QWR_PAT_METHOD:
        case QWR_PAT_METHOD_SEQ:
            *val = elem;
            return 0;
        // The slot contains a string pointer in the width of this process. It is copied out with
        // memcpy because a slot in the packed data need not be aligned for a pointer.
        case QWR_PAT_RAW_STRING: {
            char* s;
            std::memcpy(&s, elem, sizeof s);
            *val = reinterpret_cast<unsigned char*>(s);
            return 0;
        }
        // Both patterns store a u32 index into the string array of the var's file. STRING_IDX
        // yields the string (char*), STRING_REF the address of its array slot (char**), so the
        // caller has to cast by pattern.
        case QWR_PAT_STRING_IDX:
        case QWR_PAT_STRING_REF: {
            char** entry =
                StringEntry(var, blk, qwrVCLoad32(elem), "Get vc string array error in GetXTagValSeqNumByVCMemIdx().\n");
            if (!entry) return -1;
            *val = pattern == QWR_PAT_STRING_IDX ? reinterpret_cast<unsigned char*>(*entry)
                                                 : reinterpret_cast<unsigned char*>(entry);
            return 0;
        }
        // The element takes nine bytes: two words and one byte, which is widened to a word. The
        // result lies in a member of the accessor and is overwritten by its next event.
        case QWR_PAT_EVENT:
            event_val_.word[0] = qwrVCLoad32(elem);
            event_val_.word[1] = qwrVCLoad32(elem + 4);
            event_val_.word[2] = elem[8];
            *val = reinterpret_cast<unsigned char*>(&event_val_);
            return 0;
        case QWR_PAT_INDEX:
            return IndexValue(var, blk, elem, val);
        default:
            return -1;
    }
}

// Decodes an element made of two header words and the bytes of the indexed field. The result is
// index_val_, whose val member leads to index_buf_; the next index value read by this accessor
// overwrites both.
qwaxRC qwrVCMemAccess::IndexValue(const qwrVCVar* var, qwrVCMemHdr* blk, const unsigned char* elem,
                                  unsigned char** val) {
    // The length passed to __CopyIndexVal is byte_count - 8. Without this test a byte count of 6
    // would wrap around in the unsigned subtraction.
    if (var->byte_count < 8) {
        VC_REPORT("Index value size error in GetXTagValSeqNumByVCMemIdx().\n", kUserInternal);
        return -1;
    }
    index_val_.word[0] = qwrVCLoad32(elem);
    index_val_.word[1] = qwrVCLoad32(elem + 4);
    // Two levels are tested: the address of the var's slot for extra information, and the record
    // that the slot leads to.
    if (!var->extra_inf || !*var->extra_inf) {
        VC_REPORT("Indexing var not have extra_inf data.\n", kUserInternal);
        return -1;
    }
    uint32_t field_idcode;
    // The record of an indexing var opens with the idcode of the field it indexes; the type of
    // that field decides how the remaining bytes are read.
    std::memcpy(&field_idcode, *var->extra_inf, sizeof field_idcode);
    int field_type = svc_->GetFieldTypeByIdcode(field_idcode);
    if (field_type == -1) {
        VC_REPORT("The field idcode of indexing var is incorrect.\n", kUserInternal);
        return -1;
    }
    unsigned file_idx = svc_->VarPtrGetVCQWAXIdx(var, blk);
    // Fields of these two types store string indices, so the strings are requested before the
    // array is looked up. The result of the request is not used; the test of the array below
    // decides.
    if (field_type == 19 || field_type == 31) {
        svc_->ReadStringTypeVC();
        char** arr = nullptr;
        uint32_t size = 0;
        if (!svc_->GetStrVCArr(file_idx, arr, size) || !arr) {
            VC_CHECK_FAILED();
            return -1;
        }
    }
    bool base_packed = false;
    if (int rc = svc_->IsBasePackedArray(field_idcode, base_packed)) return rc;
    // The eight header bytes are skipped. With a byte count of 12 the field value is the 4 bytes
    // from elem + 8.
    if (qwaxRC rc = __CopyIndexVal(elem + 8, static_cast<int>(var->byte_count - 8), field_type, base_packed, file_idx))
        return rc;
    *val = reinterpret_cast<unsigned char*>(&index_val_);
    return 0;
}

qwaxRC qwrVCMemAccess::NVValue(const qwrVCVar* var, qwrVCMemHdr* blk, const qwrVCMemLayout& L, unsigned i,
                               unsigned char** val, bool draw) {
    // Each element has a flag byte in an area apart from the values. Flag 1 means that there is no
    // value, 0 and 2 lead on to the value slot, and a greater flag is an error.
    unsigned char* data = qwrVCMemData(blk);
    unsigned char flag = data[L.flag_off + i];
    // Published before the flag is checked, so qwrVCMemLastNVFlag gives the flag even when this
    // call returns a null value or fails.
    g_nv_flag = flag;
    // Success with a null pointer: callers have to tell it apart from a failure by the return
    // code.
    if (flag == 1) {
        *val = nullptr;
        return 0;
    }
    if (flag > 2) {
        VC_CHECK_FAILED();
        return -1;
    }
    unsigned char* elem = data + L.val_off + uint64_t{i} * L.elem_size;
    // The value forms of the styles share the bus patterns' sizes; a slot
    // smaller than the var's value needs is not read.
    const uint32_t style = var->NVStyle();
    // Styles 24, 25 and 26 are measured as AB_BUS, CD_BUS and AB_MEM, matching the pairs that
    // share a case in the switch below. A new style with a bus form has to be added in both
    // places.
    uint32_t form = style;
    if (style == 24) form = QWR_PAT_AB_BUS;
    else if (style == 25) form = QWR_PAT_CD_BUS;
    else if (style == 26) form = QWR_PAT_AB_MEM;
    if (form == QWR_PAT_BUS || form == QWR_PAT_AB_BUS || form == QWR_PAT_CD_BUS || form == QWR_PAT_AB_MEM ||
        form == QWR_PAT_REAL) {
        // Drawing fails silently here, whereas the general access reports the data error first.
        if (L.elem_size < qwrVCMemElemSize(form, var->byte_count, var->Packed())) {
            if (!draw) VC_REPORT("Value size error in GetSpecialFlagPatternValByVCMemIdx().\n", kUserData);
            return -1;
        }
    }
    switch (style) {
        case QWR_PAT_BUS:
            if (!var->Packed()) {
                *val = elem;
                return 0;
            }
            return Unpack(var, DecompressBCNVC, elem, val);
        case QWR_PAT_REAL:
            *val = elem;
            return 0;
        case QWR_PAT_AB_BUS:
        case 24:
        case QWR_PAT_CD_BUS:
        case 25:
            return Unpack(var, DecompressBCNABVC, elem, val);
        case QWR_PAT_AB_MEM:
        case 26:
            return Unpack(var, DecompressBCNABMEMVC, elem, val);
        case QWR_PAT_STRING_IDX:
        case QWR_PAT_STRING_REF: {
            // Strings are not drawn; the call succeeds and leaves *val alone.
            if (draw) return 0;
            // The string index takes four bytes, so a narrower slot is refused before qwrVCLoad32
            // reads beyond it.
            if (L.elem_size < 4) {
                VC_REPORT("Value size error in GetSpecialFlagPatternValByVCMemIdx().\n", kUserData);
                return -1;
            }
            char** entry = StringEntry(var, blk, qwrVCLoad32(elem),
                                       "Get vc string array error in GetSpecialFlagPatternValByVCMemIdx().\n");
            if (!entry) return -1;
            *val = var->NVStyle() == QWR_PAT_STRING_IDX ? reinterpret_cast<unsigned char*>(*entry)
                                                        : reinterpret_cast<unsigned char*>(entry);
            return 0;
        }
        default:
            // Any other style counts as success without *val being set.
            return 0;
    }
}

// ---- the general accessor --------------------------------------------------------------

qwaxRC qwrVCMemAccess::PropertyElement(const qwrVCVar* var, qwrVCMemHdr* blk, unsigned i, uint2* xtag,
                                       unsigned char** val, unsigned* seq) {
    // Derived from the block itself, so the pattern check in GetPropVarValByVCMemIdx agrees with
    // the flag passed to it.
    const bool dynamic = blk->pattern_style == QWR_PAT_DYN_PROP;
    // The larger record is used when the accessor has been told so, or when the services offer
    // failure details. The latter applies to static properties only; a dynamic property follows
    // use_new_prop_val_ alone.
    const bool new_form = use_new_prop_val_ || (!dynamic && svc_->HasFailureDetail());
    qwaxXTag begin{}, end{};
    char* result = nullptr;
    char* failure_detail = nullptr;
    unsigned seq_num = 0;
    unsigned char ctrl = 0;
    qwaxRC rc = GetPropVarValByVCMemIdx(begin, end, result, seq_num, ctrl, blk, i, failure_detail, var, dynamic);
    if (rc != 0) return rc;
    if (new_form) {
        qwrPropVarValue2& rec = dynamic ? g_dyn_prop_val2 : g_prop_val2;
        // The record is reused from call to call, so it is cleared first; otherwise fields that
        // the services leave unset would show the previous element.
        rec = qwrPropVarValue2{};
        rec.begin_xtag = begin;
        rec.end_xtag = end;
        rec.result = result;
        rec.seq_num = seq_num;
        // The control byte reaches the caller through this form only; the smaller record in the
        // other branch is built without it.
        svc_->SetPropValControlEventField(ctrl, rec, var, blk);
        *val = reinterpret_cast<unsigned char*>(&rec);
    } else {
        qwrPropVarValue& rec = dynamic ? g_dyn_prop_val : g_prop_val;
        rec = qwrPropVarValue{begin, end, result, seq_num};
        *val = reinterpret_cast<unsigned char*>(&rec);
    }
    // The time of a property element is its end time. The begin time is found in the returned
    // record only.
    xtag->H = end.H;
    xtag->L = end.L;
    if (seq) *seq = seq_num;
    return 0;
}

qwaxRC qwrVCMemAccess::SizedElement(const qwrVCVar* var, qwrVCMemHdr* blk, unsigned i, uint2* xtag,
                                    unsigned char** val, unsigned* seq, const char* time_dbg, const char* time_user) {
    // Gets the value first and the time second. A value failure returns at once with its own
    // report, while a bad layout or an unreadable time is reported with the caller's two texts. In
    // the latter case *val may already have been set.
    qwrVCMemLayout L = qwrVCMemComputeLayout(blk, ElemSize(var, blk));
    if (L.ok) {
        qwaxRC rc = blk->pattern_style == QWR_PAT_NV ? NVValue(var, blk, L, i, val, false)
                                                     : FixedValue(var, blk, L, i, val, false);
        if (rc != 0) return rc;
        if (qwrVCMemReadXTag(blk, qwrVCMemData(blk) + L.xtag_off, L.time_width, i, xtag) == 0) {
            // Narrower sequence slots are not read, and *seq then keeps what the caller stored in
            // it; the general accessor stores 0 beforehand.
            if (seq && L.seq_width >= 4) *seq = qwrVCLoad32(qwrVCMemSeqAt(blk, L, i));
            return 0;
        }
    }
    VC_REPORT(time_dbg, time_user);
    VC_CHECK_FAILED();
    return -1;
}

// Chooses the reader by the pattern style of the block. Scalar, toggle and clock blocks are
// decoded here without the var, properties, transactions and search blocks go to their own
// readers, and the rest goes through SizedElement.
qwaxRC qwrVCMemAccess::GetXTagValSeqNumByVCMemIdx(const qwrVCVar* var, uint2* xtag, unsigned char** val,
                                                  unsigned* seq, qwrVCMemHdr* blk, unsigned i) {
    // An absent or empty block is an ordinary answer and returns -1 without a report, unlike the
    // bad arguments tested below.
    if (!blk || qwrVCMemHdr::GetRealCount(blk) == 0) return -1;
    // Cleared before the dispatch, so patterns without sequence numbers, such as toggle and clock,
    // give 0.
    if (seq) *seq = 0;
    if (!xtag || !val || i >= blk->vc_elem_count) {
        VC_CHECK_FAILED();
        return -1;
    }
    const uint32_t pattern = blk->pattern_style;
    unsigned char* data = qwrVCMemData(blk);
    switch (pattern) {
        case QWR_PAT_SCALAR: {
            // A scalar value takes one byte, hence the element size of 1 and the plain index in
            // the value address below.
            qwrVCMemLayout L = qwrVCMemComputeLayout(blk, 1);
            if (!L.ok || qwrVCMemReadXTag(blk, data + L.xtag_off, L.time_width, i, xtag) != 0) {
                VC_REPORT("xtag type error in GetXTagValSeqNumByVCMemIdx().\n", kUserTimeScalar);
                VC_CHECK_FAILED();
                return -1;
            }
            *val = data + L.val_off + i;
            if (seq && L.seq_width >= 4) *seq = qwrVCLoad32(data + L.seq_off + uint64_t{i} * L.seq_width);
            return 0;
        }
        // A toggle block stores times but no value per element. The two values in the header
        // alternate: elements 0, 2 and 4 have first_val, elements 1, 3 and 5 have second_val.
        case QWR_PAT_TOGGLE: {
            qwrVCMemLayout L = qwrVCMemComputeLayout(blk, 0);
            if (!L.ok || qwrVCMemReadXTag(blk, data, L.time_width, i, xtag) != 0) {
                VC_REPORT("xtag type error in GetXTagValSeqNumByVCMemIdx().\n", kUserTime);
                VC_CHECK_FAILED();
                return -1;
            }
            *val = (i % 2 == 0) ? &blk->first_val : &blk->second_val;
            return 0;
        }
        // A clock block needs no layout: the time is worked out from the block and the index, and
        // the values alternate as in a toggle block.
        case QWR_PAT_CLOCK:
            qwrVCMemClockXTag(blk, i, xtag);
            *val = (i % 2 == 0) ? &blk->first_val : &blk->second_val;
            return 0;
        case QWR_PAT_PROP:
        case QWR_PAT_DYN_PROP:
            return PropertyElement(var, blk, i, xtag, val, seq);
        case QWR_PAT_TRANS:
            return GetTransVarValByVCMemIdx(xtag, val, seq, blk, i);
        case QWR_PAT_SEARCH:
            return svc_->SearchAndRetrieveXTagVCByVCMemIdx(blk, i, xtag, val);
        default:
            break;
    }
    // NV is named separately because its slot size comes from the services and not from the
    // pattern.
    if (pattern != QWR_PAT_NV && !qwrVCMemIsFixedSizePattern(pattern)) {
        VC_REPORT("Pattern type error in GetXTagValSeqNumByVCMemIdx().\n", kUserPattern);
        VC_CHECK_FAILED();
        return -1;
    }
    // The readers below use the var's byte count and packing. The patterns handled above do not
    // pass through this test, so a null var gets as far as their own readers.
    if (!var) {
        VC_CHECK_FAILED();
        return -1;
    }
    return SizedElement(var, blk, i, xtag, val, seq, "xtag type error in GetXTagValSeqNumByVCMemIdx().\n", kUserTime);
}

// Gives the time of an element without fetching its value where the pattern allows that. Unlike
// the general accessor it insists on a var for each pattern, including clock and scalar.
qwaxRC qwrVCMemAccess::GetXTagByVCMemIdx(const qwrVCVar* var, uint2* xtag, qwrVCMemHdr* blk, unsigned i) {
    if (!blk || !var || !xtag || i >= blk->vc_elem_count) {
        VC_CHECK_FAILED();
        return -1;
    }
    const uint32_t pattern = blk->pattern_style;
    if (qwrVCMemIsAbsentPattern(pattern)) {
        VC_REPORT("Pattern type error in GetXTagByVCMemIdx().\n", kUserData);
        VC_CHECK_FAILED();
        return -1;
    }
    // GetXTagValSeqNumByVCMemIdx does accept this pattern and gives its time with a null value;
    // here it is an error.
    if (pattern == QWR_PAT_CMPR_NOVAL) {
        VC_REPORT("VC pattern type error in GetXTagByVCMemIdx().\n", kUserData);
        VC_CHECK_FAILED();
        return -1;
    }
    switch (pattern) {
        case QWR_PAT_PROP:
        case QWR_PAT_DYN_PROP: {
            qwaxXTag begin{}, end{};
            char* result = nullptr;
            char* detail = nullptr;
            unsigned seq = 0;
            unsigned char ctrl = 0;
            // The whole element is decoded to get at its end time, so a missing string array makes
            // the time unavailable too.
            qwaxRC rc = GetPropVarValByVCMemIdx(begin, end, result, seq, ctrl, blk, i, detail, var,
                                                pattern == QWR_PAT_DYN_PROP);
            // The caller's xtag is written only on success.
            if (rc == 0) *xtag = uint2{end.H, end.L};
            return rc;
        }
        case QWR_PAT_TRANS: {
            unsigned char* val = nullptr;
            unsigned seq = 0;
            // The value and the sequence number are discarded. Going through the full reader
            // matters because it chooses the time form by the session range mode.
            return GetTransVarValByVCMemIdx(xtag, &val, &seq, blk, i);
        }
        case QWR_PAT_SEARCH: {
            unsigned char* val = nullptr;
            return svc_->SearchAndRetrieveXTagVCByVCMemIdx(blk, i, xtag, &val);
        }
        case QWR_PAT_CLOCK:
            qwrVCMemClockXTag(blk, i, xtag);
            return 0;
        default:
            break;
    }
    // Reached by scalar, toggle and the sized patterns alike; ElemSize supplies the value width,
    // on which the offsets of the areas may depend.
    qwrVCMemLayout L = qwrVCMemComputeLayout(blk, ElemSize(var, blk));
    if (!L.ok || qwrVCMemReadXTag(blk, qwrVCMemData(blk) + L.xtag_off, L.time_width, i, xtag) != 0) {
        VC_REPORT("xtag type error in GetXTagByVCMemIdx().\n", kUserVCData);
        VC_CHECK_FAILED();
        return -1;
    }
    return 0;
}

qwaxRC qwrVCMemAccess::GetXTagDCGIdValByVCMemIdx(const qwrVCVar* var, uint2* xtag, unsigned* delta_cycle,
                                                 unsigned* group_id, unsigned char** val, qwrVCMemHdr* blk,
                                                 unsigned i) {
    // Bad arguments return -1 quietly here, where the two accessors above trip the check.
    if (!blk || !xtag || !val || i >= blk->vc_elem_count) return -1;
    const uint32_t pattern = blk->pattern_style;
    unsigned char* data = qwrVCMemData(blk);
    switch (pattern) {
        case QWR_PAT_SCALAR: {
            // A run of the delta-cycle-and-group-id form keeps both numbers in
            // areas of their own; any other scalar run has at most one 4-byte
            // word per element behind its times (the delta cycle of a run
            // read with the delta-cycle flag) and no group ids: reading it as
            // the first form would take its values for group ids and read
            // its value bytes past its end.
            const bool dc_form = (blk->block_flags & QWR_VCMEM_GROUP_IDS) != 0;
            // The flag makes the layout provide the separate delta-cycle and group-id areas that
            // dc_off and gid_off refer to below.
            qwrVCMemLayout L = qwrVCMemComputeLayout(blk, 1, dc_form ? QWR_LAYOUT_DELTA_CYCLES : 0);
            if (!L.ok || qwrVCMemReadXTag(blk, data + L.xtag_off, L.time_width, i, xtag) != 0) {
                VC_REPORT("xtag type error in GetXTagDCGIdValByVCMemIdx().\n", kUserVCData);
                VC_CHECK_FAILED();
                return -1;
            }
            // The outputs are written only when the block holds the numbers. A run without them
            // leaves delta_cycle and group_id as the caller set them, so they should be
            // initialised before the call.
            if (dc_form) {
                if (delta_cycle) *delta_cycle = qwrVCLoad32(data + L.dc_off + 4 * uint64_t{i});
                if (group_id) *group_id = qwrVCLoad32(data + L.gid_off + 4 * uint64_t{i});
            } else if (delta_cycle && L.seq_width == 4) {
                *delta_cycle = qwrVCLoad32(data + L.seq_off + 4 * uint64_t{i});
            }
            *val = data + L.val_off + i;
            break;
        }
        case QWR_PAT_TRANS: {
            // The transaction reader can give a sequence number, but it is dropped here;
            // delta_cycle and group_id are not set for this pattern.
            unsigned seq = 0;
            qwaxRC rc = GetTransVarValByVCMemIdx(xtag, val, &seq, blk, i);
            if (rc != 0) return rc;
            break;
        }
        case QWR_PAT_BUS:
        case QWR_PAT_AB_BUS:
        case QWR_PAT_CMPR_NOVAL:
        case QWR_PAT_CMPR_2BIT:
        case QWR_PAT_CMPR_VHDL:
        case QWR_PAT_RAW_STRING:
        case QWR_PAT_REAL:
        case QWR_PAT_NV: {
            if (!var || qwrVCMemHdr::GetRealCount(blk) == 0) return -1;
            qwaxRC rc = SizedElement(var, blk, i, xtag, val, nullptr,
                                     "xtag size error in GetXTagDCGIdValByVCMemIdx().\n", kUserVCData);
            if (rc != 0) return rc;
            // Blocks of the delta-cycle-and-group-id form: the delta cycles in
            // the sequence slots, the group ids after them.
            if ((blk->block_flags & QWR_VCMEM_GROUP_IDS) && (blk->format_info & QWR_VCMEM_DYNAMIC_LAYOUT)) {
                // SizedElement keeps its layout to itself, so it is computed again here for the
                // positions of the two extra areas.
                const qwrVCMemLayout L = qwrVCMemComputeLayout(blk, ElemSize(var, blk));
                // The delta cycles are read as 4-byte words in the sequence slots, so another slot
                // width means that the block cannot be of this form.
                if (!L.ok || L.seq_width != 4) return -1;
                if (delta_cycle) *delta_cycle = qwrVCLoad32(data + L.seq_off + 4 * uint64_t{i});
                // The group ids begin where the computed layout ends. Element 3 is read 12 bytes
                // after L.size.
                if (group_id) *group_id = qwrVCLoad32(data + L.size + 4 * uint64_t{i});
            }
            break;
        }
        default:
            return -1;
    }
    // String vars keep a u32 index as their value: give the string instead.
    if (var && var->VarType() == QWR_VAR_TYPE_STRING_IDX && *val && pattern != QWR_PAT_SCALAR) {
        unsigned file_idx = svc_->VarPtrGetVCQWAXIdx(var, blk);
        char** arr = nullptr;
        uint32_t size = 0;
        if (!svc_->GetStrVCArr(file_idx, arr, size) || !arr) {
            VC_REPORT("Get vc string array can't be NULL in GetXTagDCGIdValByVCMemIdx().\n", kUserInternal);
            return -1;
        }
        uint32_t idx = qwrVCLoad32(*val);
        // Tested before the array is indexed, since the index comes straight from the stored data.
        // With a size of 10, index 9 is the last one accepted.
        if (idx >= size) {
            VC_REPORT("Error in GetXTagDCGIdValByVCMemIdx().\n", kUserInternal);
            return -1;
        }
        *val = reinterpret_cast<unsigned char*>(arr[idx]);
    }
    return 0;
}

// Fetches a value for drawing, without its time. There is no return code: whenever nothing can be
// shown *val is left unchanged, so a caller that has to notice this must preset it.
void qwrVCMemAccess::_Draw_GetVC(const qwrVCVar* var, unsigned char** val, qwrVCMemHdr* blk, unsigned i) {
    if (!blk || !val || i >= blk->vc_elem_count) return;
    const uint32_t pattern = blk->pattern_style;
    switch (pattern) {
        case QWR_PAT_SCALAR: {
            qwrVCMemLayout L = qwrVCMemComputeLayout(blk, 1);
            if (L.ok) *val = qwrVCMemData(blk) + L.val_off + i;
            return;
        }
        // Both patterns take their values from the header by the parity of the index, so no layout
        // is needed.
        case QWR_PAT_TOGGLE:
        case QWR_PAT_CLOCK:
            *val = (i % 2 == 0) ? &blk->first_val : &blk->second_val;
            return;
        case QWR_PAT_BUS: case QWR_PAT_AB_BUS: case QWR_PAT_VHDL_BUS: case QWR_PAT_CD_BUS: case QWR_PAT_AB_MEM:
        case QWR_PAT_MDA: case QWR_PAT_COVERAGE: case QWR_PAT_LIST: case QWR_PAT_CMPR_NOVAL: case QWR_PAT_CMPR_2BIT:
        case QWR_PAT_CMPR_VHDL: case QWR_PAT_AB_BUS2: case QWR_PAT_CD_BUS2: case QWR_PAT_REAL: case QWR_PAT_NV: {
            // ElemSize would accept a null var for most patterns, but the value readers below
            // dereference it.
            if (!var) return;
            qwrVCMemLayout L = qwrVCMemComputeLayout(blk, ElemSize(var, blk));
            if (!L.ok) return;
            // The return code is dropped. Passing true selects the drawing record for MDA values,
            // skips the strings and silences the size reports.
            if (pattern == QWR_PAT_NV) NVValue(var, blk, L, i, val, true);
            else FixedValue(var, blk, L, i, val, true);
            return;
        }
        default:
            return;
    }
}

// Gives the stored bytes of a packed bus as they lie in the block. No unpack buffer is taken, so
// reading another element of the var does not disturb the result.
qwaxRC qwrVCMemAccess::GetCompressedValByVCMemIdx(const qwrVCVar* var, unsigned char** val, qwrVCMemHdr* blk,
                                                  unsigned i) {
    if (!blk || !var || !val || i >= blk->vc_elem_count) {
        VC_CHECK_FAILED();
        return -1;
    }
    const uint32_t pattern = blk->pattern_style;
    // Limited to four packed bus forms. For the other patterns the stored bytes are not handed
    // out; they give a warning and -1.
    if (pattern != QWR_PAT_AB_BUS && pattern != QWR_PAT_VHDL_BUS && pattern != QWR_PAT_CD_BUS &&
        pattern != QWR_PAT_AB_MEM) {
        sysWarn("GetCompressedValByVCMemIdx(): doesn't support pattern style: %d.\n", static_cast<int>(pattern));
        return -1;
    }
    qwrVCMemLayout L = qwrVCMemComputeLayout(blk, ElemSize(var, blk));
    if (!L.ok) return -1;
    *val = qwrVCMemData(blk) + L.val_off + uint64_t{i} * L.elem_size;
    return 0;
}

// Fetches a value when the time is not wanted. For an NV block the times are not read at all; for
// another pattern the general accessor runs and its time and sequence number are thrown away.
qwaxRC qwrVCMemAccess::GetSpecialFlagPatternValByVCMemIdx(const qwrVCVar* var, unsigned char** val,
                                                          qwrVCMemHdr* blk, unsigned i) {
    if (!val || !blk) return -1;
    if (blk->pattern_style != QWR_PAT_NV) {
        uint2 xtag{};
        unsigned seq = 0;
        return GetXTagValSeqNumByVCMemIdx(var, &xtag, val, &seq, blk, i);
    }
    if (!var || i >= blk->vc_elem_count) {
        VC_CHECK_FAILED();
        return -1;
    }
    qwrVCMemLayout L = qwrVCMemComputeLayout(blk, ElemSize(var, blk));
    if (!L.ok) return -1;
    return NVValue(var, blk, L, i, val, false);
}

// ---- property blocks --------------------------------------------------------------------

qwaxRC qwrVCMemAccess::GetPropVarValByVCMemIdx(qwaxXTag& begin, qwaxXTag& end, char*& result, unsigned& seq,
                                               unsigned char& ctrl, qwrVCMemHdr* blk, unsigned i,
                                               char*& failure_detail, const qwrVCVar* var, char dynamic) {
    // The element is put together from parallel areas of the block: the index of the result text,
    // the end and begin times, the sequence number and the control byte. The text is resolved
    // first, so the times are not written when it fails.
    if (!blk) return -1;
    const unsigned file_idx = svc_->VarPtrGetVCQWAXIdx(var, blk);
    StrArr strs;
    // A missing array is not yet an error, because the text of a dynamic property comes from a
    // table of the services instead.
    bool has_strs = svc_->GetStrVCArr(file_idx, strs.arr, strs.size) && strs.arr;
    // The dynamic flag of the caller must match the block, since it selects the string table used
    // below.
    if (blk->pattern_style != (dynamic ? QWR_PAT_DYN_PROP : QWR_PAT_PROP)) {
        VC_REPORT("Pattern style error in GetPropVarValByVCMemIdx().\n", kUserData);
        return -1;
    }
    if (dynamic ? !svc_->HasDynamicPropStrTable() : !has_strs) {
        VC_REPORT("Get vc string array can't be NULL in GetPropVarValByVCMemIdx().\n", kUserInternal);
        return -1;
    }
    // The value of a property element is a 4-byte string index, hence the element size of 4.
    qwrVCMemLayout L = qwrVCMemComputeLayout(blk, 4);
    if (!L.ok || i >= blk->vc_elem_count) {
        VC_REPORT("xtag size error in GetPropVarValByVCMemIdx().\n", kUserVCData);
        return -1;
    }
    const unsigned char* data = qwrVCMemData(blk);
    const uint32_t str_idx = qwrVCLoad32(data + L.val_off + 4 * uint64_t{i});
    if (dynamic) {
        if (svc_->GetDynamicPropStrByIdx(str_idx, result) != 0) return -1;
    } else {
        if (str_idx >= strs.size) {
            VC_REPORT("Error in GetPropVarValByVCMemIdx().\n", kUserInternal);
            return -1;
        }
        result = strs.arr[str_idx];
    }

    // Zero predefined strings means that result texts are passed on as they are, and
    // failure_detail is not touched. Callers therefore set it to null before the call.
    const unsigned c = svc_->GetPredefinedPropStrCount(file_idx);
    if (c != 0) {
        // The search below starts at entries c - 8 and c - 6. A count of 9 gives entries 1 and 3,
        // whereas a count below 8 would wrap around.
        if (c < 9) {
            VC_CHECK_FAILED();
            return -1;
        }
        // The search runs once and its two positions are kept for the life of the accessor. A
        // failed search is not remembered, so the next property element tries again.
        if (!prop_idx_found_) {
            if (__FindFailureAndNoMatchHashIndex(prop_failure_idx_, prop_nomatch_idx_, c, var, file_idx) != 0) {
                VC_CHECK_FAILED();
                return -1;
            }
            prop_idx_found_ = true;
        }
        failure_detail = nullptr;
        // Only indices above the predefined count can stand for a text with a detail attached;
        // lower ones keep the string as it is.
        if (str_idx > c) {
            if (!result) {
                sysWarn("\"failure_detail flow got NULL result\".\n");
                return -1;
            }
            // Splits a text at the first "@@". For "failure@@x=3" the result becomes the plain
            // "failure" entry of the array and failure_detail leads to "x=3" inside the original
            // string, so nothing is copied. Texts with another beginning stay whole.
            const char* at = std::strstr(result, "@@");
            if (at && StartsWith(result, "failure") && prop_failure_idx_ < strs.size) {
                result = strs.arr[prop_failure_idx_];
                failure_detail = const_cast<char*>(at + 2);
            } else if (at && StartsWith(result, "no-match") && prop_nomatch_idx_ < strs.size) {
                result = strs.arr[prop_nomatch_idx_];
                failure_detail = const_cast<char*>(at + 2);
            }
        }
    }

    const uint32_t W = L.time_width;
    const uint2 base = blk->base_xtag;
    // The end time is stored as a distance from the base time of the block. Adding in 64 bits
    // carries into the high word: a base of H 0, L 0xFFFFFFFF with a distance of 1 gives H 1, L 0.
    uint64_t end_t = ((uint64_t{base.H} << 32) | base.L) + qwrVCLoadDelta(data + L.xtag_off + uint64_t{i} * W, W);
    end.H = static_cast<uint32_t>(end_t >> 32);
    end.L = static_cast<uint32_t>(end_t);
    // The begin time has the same width but no base is added to it; the stored number is taken as
    // the time itself.
    uint64_t begin_t = qwrVCLoadDelta(data + L.xtag2_off + uint64_t{i} * W, W);
    begin.H = static_cast<uint32_t>(begin_t >> 32);
    begin.L = static_cast<uint32_t>(begin_t);
    // Slots narrower than four bytes count as having no sequence number, which gives 0.
    seq = L.seq_width >= 4 ? qwrVCLoad32(data + L.seq_off + uint64_t{i} * L.seq_width) : 0;
    // One control byte per element, in an area of its own.
    ctrl = data[L.ctrl_off + i];
    return 0;
}

// Finds the entries "failure" and "no-match". With c = 20 it first tries entries 12 and 14, and
// for whatever is still missing walks from entry 20 down to 0. The result is 0 only if both were
// found; after a failure one of the outputs may already have been changed.
qwaxRC qwrVCMemAccess::__FindFailureAndNoMatchHashIndex(unsigned& failure_idx, unsigned& nomatch_idx, unsigned c,
                                                        const qwrVCVar*, unsigned file_idx) {
    if (c < 9) {
        VC_CHECK_FAILED();
        return -1;
    }
    char** arr = nullptr;
    uint32_t size = 0;
    if (!svc_->GetStrVCArr(file_idx, arr, size) || !arr) {
        VC_REPORT("Get vc string array can't be NULL in GetPropVarValByVCMemIdx().\n", kUserInternal);
        return -1;
    }
    // The bounds and null tests belong here because the walk starts at c, which may lie beyond the
    // end of the array, and because entries may be empty.
    auto is = [&](unsigned k, const char* text) { return k < size && arr[k] && std::strcmp(arr[k], text) == 0; };
    bool have_failure = false, have_nomatch = false;
    if (is(c - 8, "failure")) {
        failure_idx = c - 8;
        have_failure = true;
    }
    if (is(c - 6, "no-match")) {
        nomatch_idx = c - 6;
        have_nomatch = true;
    }
    // An entry that has been found is not replaced, so the match at the highest position at or
    // below c wins when the first guess missed.
    for (unsigned k = c; !(have_failure && have_nomatch); --k) {
        if (!have_failure && is(k, "failure")) {
            failure_idx = k;
            have_failure = true;
        }
        if (!have_nomatch && is(k, "no-match")) {
            nomatch_idx = k;
            have_nomatch = true;
        }
        // k is unsigned: the loop has to stop here once entry 0 has been tried, since the
        // decrement would wrap to the largest value.
        if (k == 0) break;
    }
    return have_failure && have_nomatch ? 0 : -1;
}

// ---- transaction blocks -------------------------------------------------------------------

qwaxRC qwrVCMemAccess::GetTransVarValByVCMemIdx(uint2* xtag, unsigned char** val, unsigned* seq, qwrVCMemHdr* blk,
                                                unsigned i) {
    if (!blk) return -1;
    // In the session range mode the same pattern is read with a different layout and time form, so
    // the choice comes before anything is read from the data.
    if (svc_->IsSessionRangeMode()) return GetTransVarValByVCMemIdxWithDltTag(xtag, val, seq, blk, i);
    if (blk->pattern_style != QWR_PAT_TRANS) {
        VC_REPORT("Pattern style error in GetTransVarValByVCMemIdx().\n", kUserData);
        return -1;
    }
    // Transaction blocks must start on an 8-byte boundary. A block at an address ending in 4 is
    // refused, even though the loads below work on bytes.
    if ((reinterpret_cast<uintptr_t>(blk) & 7) != 0 || i >= blk->vc_elem_count || !xtag || !val) {
        VC_CHECK_FAILED();
        return -1;
    }
    qwrVCMemLayout L = qwrVCMemComputeLayout(blk, 4);
    if (!L.ok) {
        VC_REPORT("xtag size error in GetTransVarValByVCMemIdx().\n", kUserVCData);
        return -1;
    }
    unsigned char* data = qwrVCMemData(blk);
    *val = data + L.val_off + 4 * uint64_t{i};
    // The stored number is the complete time; no base of the block is added. The delta form in
    // GetTransVarValByVCMemIdxWithDltTag leaves the time to qwrVCMemReadXTag instead.
    uint64_t t = qwrVCLoadDelta(data + L.xtag_off + uint64_t{i} * L.time_width, L.time_width);
    xtag->H = static_cast<uint32_t>(t >> 32);
    xtag->L = static_cast<uint32_t>(t);
    // Always written when asked for: a block without usable sequence slots gives 0.
    if (seq) *seq = L.seq_width >= 4 ? qwrVCLoad32(data + L.seq_off + uint64_t{i} * L.seq_width) : 0;
    return 0;
}

qwaxRC qwrVCMemAccess::GetTransVarValByVCMemIdxWithDltTag(uint2* xtag, unsigned char** val, unsigned* seq,
                                                          qwrVCMemHdr* blk, unsigned i) {
    if (!blk) return -1;
    if (blk->pattern_style != QWR_PAT_TRANS) {
        VC_REPORT("Pattern style error in GetTransVarValByVCMemIdxWithDltTag().\n", kUserData);
        return -1;
    }
    if ((reinterpret_cast<uintptr_t>(blk) & 7) != 0 || i >= blk->vc_elem_count || !xtag || !val) {
        VC_CHECK_FAILED();
        return -1;
    }
    // The flag selects the offsets of the delta form. Without it the areas would be placed as
    // GetTransVarValByVCMemIdx expects them.
    qwrVCMemLayout L = qwrVCMemComputeLayout(blk, 4, QWR_LAYOUT_TRANS_DELTAS);
    unsigned char* data = qwrVCMemData(blk);
    // The layout is tested first, so the time is not read through offsets that were not worked
    // out.
    if (!L.ok || qwrVCMemReadXTag(blk, data + L.xtag_off, L.time_width, i, xtag) != 0) {
        VC_REPORT("xtag size error in GetTransVarValByVCMemIdxWithDltTag().\n", kUserVCData);
        return -1;
    }
    *val = data + L.val_off + 4 * uint64_t{i};
    if (seq) *seq = L.seq_width >= 4 ? qwrVCLoad32(data + L.seq_off + uint64_t{i} * L.seq_width) : 0;
    return 0;
}

// ---- index values --------------------------------------------------------------------------

qwaxRC qwrVCMemAccess::__GetMemoryForIndexVCBuf(uint64_t need) {
    // Grows the buffer but does not keep its contents, so it has to be called before anything is
    // written.
    if (index_buf_ && need <= index_buf_cap_) return 0;
    // The first allocation takes at least 1024 bytes, later ones exactly what is needed: a first
    // need of 40 gives 1024, and a later need of 2000 gives 2000.
    uint64_t size = index_buf_ ? need : (need > 1024 ? need : 1024);
    // Keeps the size well inside size_t before the cast below, which matters where size_t is
    // narrower than 64 bits.
    if (size > SIZE_MAX / 2) {
        sysWarn("Memory is exhausted.\n");
        return -3;
    }
    auto* buf = static_cast<unsigned char*>(qwrMalloc(static_cast<size_t>(size), "__GetMemoryForIndexVCBuf"));
    if (!buf) {
        sysWarn("Memory is exhausted.\n");
        return -3;
    }
    // The old buffer is released only after the new one has been obtained, so after a failed
    // allocation index_buf_ and index_buf_cap_ still belong together.
    qwrFree(index_buf_);
    index_buf_ = buf;
    index_buf_cap_ = size;
    return 0;
}

qwaxRC qwrVCMemAccess::__CopyIndexVal(const unsigned char* bytes, int len, int field_type, bool base_packed_array,
                                      unsigned file_idx) {
    if (field_type > 34) {
        VC_REPORT("__CopyIndexVal() : Field type is incorrect.\n", kUserInternal);
        return -1;
    }
    // Set already here for the return on an empty value just below. The pointer can then be null,
    // when no buffer has been allocated yet.
    index_val_.val = index_buf_;
    if (len <= 0) return 0;
    // The byte-order word tells ByteSwap_Int how to treat the string indices; other field bytes
    // are copied without it.
    const uint32_t order = svc_->GetByteOrderWord();
    if (field_type == 19 || field_type == 31) {
        char** arr = nullptr;
        uint32_t size = 0;
        if (!svc_->GetStrVCArr(file_idx, arr, size) || !arr) {
            VC_REPORT("__CopyIndexVal() : string array is NULL.\n", kUserInternal);
            return -1;
        }
        auto load_index = [&](const unsigned char* p) {
            unsigned idx = qwrVCLoad32(p);
            ByteSwap_Int(order, &idx);
            return idx;
        };
        if (base_packed_array) {
            // An array of string indices: the buffer receives one string
            // pointer (full width) per index.
            const unsigned count = static_cast<unsigned>(len) / 4;
            // Ten bytes hold two indices and the last two bytes are ignored. The extra byte keeps
            // the request above zero when there is no complete index.
            if (qwaxRC rc = __GetMemoryForIndexVCBuf(uint64_t{count} * QWR_VCMEM_PTR_SIZE + 1)) return rc;
            for (unsigned k = 0; k < count; ++k) {
                unsigned idx = load_index(bytes + 4 * k);
                if (DoesIdxOverStrArrSize(idx, file_idx)) return -1;
                // Only the pointers are copied. The strings stay in the file's string array and
                // must outlive the value.
                std::memcpy(index_buf_ + uint64_t{k} * QWR_VCMEM_PTR_SIZE, &arr[idx], QWR_VCMEM_PTR_SIZE);
            }
        } else {
            if (len < 4) return -1;
            unsigned idx = load_index(bytes);
            if (DoesIdxOverStrArrSize(idx, file_idx)) return -1;
            // An empty array entry is given as "". Unlike the array case, the text itself is
            // copied here, together with its terminator.
            const char* s = arr[idx] ? arr[idx] : "";
            const size_t n = std::strlen(s) + 1;
            if (qwaxRC rc = __GetMemoryForIndexVCBuf(n)) return rc;
            std::memcpy(index_buf_, s, n);
        }
    } else {
        // Fields of other types are taken over byte for byte.
        if (qwaxRC rc = __GetMemoryForIndexVCBuf(static_cast<uint64_t>(len))) return rc;
        std::memcpy(index_buf_, bytes, static_cast<size_t>(len));
    }
    // Set again because the buffer may have been replaced since the assignment at the top, which
    // would leave val pointing at freed memory.
    index_val_.val = index_buf_;
    return 0;
}

// ---- unpack buffers ---------------------------------------------------------------------------

_vmalloc_s* qwrVCMemAccess::OnTheFlyVC_InitVM() {
    // The region is created on first use and reused afterwards. A failure is reported here, so
    // callers just pass the null on.
    if (_vmalloc_s* region = regions_.Get(QWR_VM_ON_THE_FLY)) return region;
    _vmalloc_s* region = regions_.InitVm(QWR_VM_ON_THE_FLY);
    if (!region) VC_REPORT("Memory is exhausted: failed to allocate on the fly VM.\n", kUserNoMemory);
    return region;
}

// Allocates a link followed by the zeroed value. With 8-byte pointers a value of 16 bytes takes 24
// and the caller gets the address 8 bytes in, which must therefore not be passed to qwrFree; the
// destructor releases it.
unsigned char* qwrVCMemAccess::MallocUnpackBuf(uint64_t size) {
    // Kept on a chain so that they are released with the reader data.
    auto* p = static_cast<unsigned char*>(qwrCalloc(1, sizeof(void*) + static_cast<size_t>(size),
                                                    "qwrDisk::GetBusDecompressBuf"));
    if (!p) return nullptr;
    std::memcpy(p, &malloc_unpack_bufs_, sizeof(void*));
    malloc_unpack_bufs_ = p;
    return p + sizeof(void*);
}

namespace {

// Var types from the method vars on keep a record of their own kind in the
// extra information (a list's element descriptions, a property's texts, a
// class idcode, ...), save the SystemC and power vars, whose record opens
// with the unpack buffer. Such a var has no unpack buffer to hang there.
bool HoldsUnpackBuffer(const qwrVCVar* var) {
    // Both the type and the kind are looked at, because the SystemC and power vars may be
    // recognisable by either of them.
    const uint32_t t = var->VarType();
    const auto wide = [](uint32_t k) {
        return k == QWR_VAR_KIND_SC_SIGNAL || k == QWR_VAR_KIND_SC_PLAIN || k == QWR_VAR_KIND_POWER;
    };
    return t < 29 || wide(t) || wide(var->kind);
}

}  // namespace

// Gives a buffer of at least byte_count bytes, either the one kept with the var or a new one per
// call. Null has been reported already, so callers only return their error.
unsigned char* qwrVCMemAccess::GetBusDecompressBuf(const qwrVCVar* var) {
    if (!var) {
        VC_CHECK_FAILED();
        return nullptr;
    }
    // Packed values of a var of another kind (only a damaged file gives a
    // list, property or instance var such a run) are unpacked into a buffer
    // of their own, as in the mode below.
    if (!new_buf_mode_ && HoldsUnpackBuffer(var)) {
        // The double dereference relies on AllocBCNDecodedValMem: a result of 0 guarantees that
        // the record and its buffer both exist.
        if (AllocBCNDecodedValMem(var) == 0) return static_cast<qwrVarDecodedInf*>(*var->extra_inf)->decoded_val;
    } else {
        // The region is required even when the buffer then comes from MallocUnpackBuf; without it
        // no buffer is given.
        _vmalloc_s* region = OnTheFlyVC_InitVM();
        if (!region) return nullptr;
        // A var without value bytes still gets one byte, so that a null pointer can only mean
        // failure.
        const uint64_t size = var->byte_count ? var->byte_count : 1;
        unsigned char* p = new_buf_use_malloc_ ? MallocUnpackBuf(size)
                                               : static_cast<unsigned char*>(qwrVmCalloc(region, 1, size));
        if (p) return p;
    }
    VC_REPORT("Memory is exhausted.\n Failed to allocate a bus compress buffer.\n", kUserNoMemory);
    return nullptr;
}

// The settings object outranks the argument. The argument counts only if there is no such object
// or if it marks the mode as unset.
void qwrVCMemAccess::SetDecompressBusToNewBuf(char on) {
    const qwrSingleton* st = qwrSingleton::GetInstance();
    if (!st || st->decompressBusToNewBufUnset) {
        new_buf_mode_ = on != 0;
        return;
    }
    if (st->decompressBusToNewBuf) {
        // The notice appears when the mode changes to on, not on repeated calls.
        if (!new_buf_mode_) {
            new_buf_mode_ = true;
            VC_REPORT("Bus decompression to new buf enabled.\n", "Bus decompression to new buf enabled.\n");
        }
        return;
    }
    // The setting is explicitly off, so the mode goes off even when the argument asks for it.
    new_buf_mode_ = false;
}

// Makes sure the var has a record with an unpack buffer, and may be called repeatedly. The var is
// const, yet its slot for extra information is filled through the pointer it holds.
qwaxRC qwrVCMemAccess::AllocBCNDecodedValMem(const qwrVCVar* var) {
    if (!var) {
        sysWarn("var_ptr is NULL in AllocBCNDecodedValMem().\n");
        VC_CHECK_FAILED();
        return -1;
    }
    // The var must provide the address of a slot; a slot that is still empty is the normal case
    // and is filled below.
    if (!var->extra_inf) {
        VC_CHECK_FAILED();
        return -1;
    }
    // An existing buffer is kept as it is, so its size is the byte count the var had at the first
    // call.
    if (*var->extra_inf && static_cast<qwrVarDecodedInf*>(*var->extra_inf)->decoded_val) return 0;
    _vmalloc_s* region = regions_.InitVm(QWR_VM_DYNAMIC);
    if (!region) return -3;
    const bool sc_signal = var->kind == QWR_VAR_KIND_SC_SIGNAL;
    const bool sc_plain = var->kind == QWR_VAR_KIND_SC_PLAIN;
    const bool power = var->kind == QWR_VAR_KIND_POWER;
    // A record that exists without a buffer is kept and receives only the buffer.
    if (!*var->extra_inf) {
        const bool wide = sc_signal || sc_plain || power;
        // The three wide kinds get a larger record. Both records have to begin with the same
        // fields, because the code below treats either as a qwrVarDecodedInf.
        void* inf = qwrVmCalloc(region, 1, wide ? sizeof(qwrVarDecodedInfWide) : sizeof(qwrVarDecodedInf));
        if (!inf) {
            sysWarn("Memory is exhausted.\n%s",
                    sc_signal ? "It failed to allocate an extra_inf for a sc signal variable.\n"
                    : sc_plain ? "It failed to allocate an extra_inf for a sc plain variable.\n"
                    : power    ? "It failed to allocate an extra_inf for a power variable.\n"
                               : "It failed to allocate an extra_inf for a bcn variable.\n");
            return -3;
        }
        *var->extra_inf = inf;
    }
    auto* rec = static_cast<qwrVarDecodedInf*>(*var->extra_inf);
    rec->decoded_val = static_cast<unsigned char*>(qwrVmCalloc(region, 1, var->byte_count ? var->byte_count : 1));
    if (!rec->decoded_val) {
        sysWarn("Memory is exhausted.\n%s",
                (sc_signal || sc_plain) ? "It failed to allocate an decoded_val for a sc signal variable.\n"
                : power                 ? "It failed to allocate an decoded_val for a power variable.\n"
                                        : "It failed to allocate an decoded_val for a bcn variable.\n");
        // The record stays attached to the var with a null buffer, so a later call skips the first
        // allocation and retries just this one.
        return -3;
    }
    return 0;
}
