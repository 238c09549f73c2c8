// Helpers shared by the two container editions: slot names, empty headers,
// element times and shortened block copies.
#include "vcmem/vc_container_shared.h"

#include "sys/messages.h"
#include "vcmem/vc_var_access.h"

// Gives both container editions their common record slots, along with helpers that work on a block
// through its header. The name array is expanded from the QWR_VCC_SLOTS list, so its order follows
// that list. The block helpers build on each other: the value size feeds the layout, and the
// layout locates the time, value and sequence arrays that are read or copied. Failures come back
// as null or -1.
const char* const qwrVCCSlotNames[QWR_VCC_SLOT_COUNT] = {
#define QWR_VCC_NAME(idx, name, ret, args) #name,
    QWR_VCC_SLOTS(QWR_VCC_NAME)
#undef QWR_VCC_NAME
};

// Tables start zero-filled, so a shared slot dropped from this list stays null unless an edition's
// filler sets it.
void vccFillSharedRecordSlots(qwrIVCContainer* t) {
    t->GetStartXTag = vccGetStartXTag;
    t->GetStartXTagH = vccGetStartXTagH;
    t->GetStartXTagL = vccGetStartXTagL;
    t->GetCloseXTag = vccGetCloseXTag;
    t->GetCloseXTagH = vccGetCloseXTagH;
    t->GetCloseXTagL = vccGetCloseXTagL;
    t->GetMaxDeltaXTag = vccGetMaxDeltaXTag;
    t->GetMaxDeltaXTagH = vccGetMaxDeltaXTagH;
    t->GetMaxDeltaXTagL = vccGetMaxDeltaXTagL;
    t->GetVCCount = vccGetVCCount;
    t->GetGotX = vccGetGotX;
    t->GetGotZ = vccGetGotZ;
    t->GetBit27 = vccGetBit27;
    t->GetTervixTag = vccGetTervixTag;
    t->GetBlkType = vccGetBlkType;
    t->GetEventFlag = vccGetEventFlag;
    t->SetStartXTag = vccSetStartXTag;
    t->SetStartXTagH = vccSetStartXTagH;
    t->SetStartXTagL = vccSetStartXTagL;
    t->SetCloseXTag = vccSetCloseXTag;
    t->SetCloseXTagH = vccSetCloseXTagH;
    t->SetCloseXTagL = vccSetCloseXTagL;
    t->SetMaxDeltaXTag = vccSetMaxDeltaXTag;
    t->SetMaxDeltaXTagH = vccSetMaxDeltaXTagH;
    t->SetMaxDeltaXTagL = vccSetMaxDeltaXTagL;
    t->SetVCCount = vccSetVCCount;
    t->SetGotX = vccSetGotX;
    t->SetGotZ = vccSetGotZ;
    t->SetBit27 = vccSetBit27;
    t->SetTervixTag = vccSetTervixTag;
    t->SetBlkType = vccSetBlkType;
    t->SetEventFlag = vccSetEventFlag;
    // From here on the bodies accept a null record: the count is left alone and the address
    // getters give null. The slots above dereference the record directly.
    t->IncVCCount = vccIncVCCount;
    t->GetStartXTagAddr = vccGetStartXTagAddr;
    t->GetCloseXTagAddr = vccGetCloseXTagAddr;
    t->GetMaxDeltaXTagAddr = vccGetMaxDeltaXTagAddr;
    t->GetVCCountAddr = vccGetVCCountAddr;
}

qwrVCMemHdr* vccNewEmptyHeader(qwrVCRegions* regions, uint32_t vm_idx, void* owner) {
    // The range test comes before the narrowing cast; otherwise index 256 would turn into region
    // 0.
    qwrVCMemHdr* b = vm_idx < QWR_VM_SLOTS && regions ? qwrVCMemNewEmptyHeader(regions, static_cast<uint8_t>(vm_idx))
                                                      : nullptr;
    if (!b) {
        sysWarn("Out of memory, failed to allocate a dummy vc header.\n");
        return nullptr;
    }
    b->owner_node = owner;
    return b;
}

uint64_t vccElemSize(qwrVar* var, const qwrVCMemHdr* b) {
    if (b->pattern_style == QWR_PAT_SCALAR) return 1;
    // Scalar blocks need no var, but other patterns take their size from its byte count and packed
    // flag, so without a var the size is 0.
    if (!var) return 0;
    return qwrVCMemElemSize(b->pattern_style, qwrVarByteCount(var), (qwrVarFlags(var) & QWR_VARF_PACKED) != 0);
}

int vccElementTime(qwrVar* var, const qwrVCMemHdr* b, uint32_t i, qwaxXTag* out) {
    if (b->pattern_style != QWR_PAT_SCALAR && !qwrVCMemIsFixedSizePattern(b->pattern_style)) return -1;
    if (i >= b->vc_elem_count) return -1;
    qwrVCMemLayout L = qwrVCMemComputeLayout(b, vccElemSize(var, b));
    // A valid layout can still lack a time array, which shows as a time width of 0. In every
    // failing case out is left untouched.
    if (!L.ok || L.time_width == 0) return -1;
    uint2 t;
    if (qwrVCMemReadXTag(b, qwrVCMemData(b) + L.xtag_off, L.time_width, i, &t) != 0) return -1;
    out->H = t.H;
    out->L = t.L;
    return 0;
}

qwrVCMemHdr* vccCopyWithoutLast(qwrVCRegions* regions, qwrVar* var, const qwrVCMemHdr* b, uint32_t vm_idx) {
    if (!b || b->vc_elem_count == 0 || vm_idx >= QWR_VM_SLOTS) return nullptr;
    const uint32_t m = b->vc_elem_count - 1;
    const uint64_t e = vccElemSize(var, b);
    qwrVCRunShape shape;
    shape.pattern = b->pattern_style;
    shape.xtag_type = b->xtag_type;
    shape.time_code = b->format_info & QWR_VCMEM_TIME_CODE_MASK;
    // Two widths share this field: 0x42 gives a full width of 2 and a sequence width of 4.
    shape.full_width = b->width_info & 0x0F;
    shape.seq_width = b->width_info >> 4;
    shape.format_bits = b->format_info & 0xF0;
    shape.elem_size = e;
    qwrVCMemLayout from = qwrVCMemComputeLayout(b, e);
    if (!from.ok) return nullptr;
    qwrVCMemHdr* nb = qwrVCMemNewRun(regions, static_cast<uint8_t>(vm_idx), shape, m);
    if (!nb) return nullptr;
    *nb = *b;
    // The header copy has just overwritten the new run's count and region index, so both are set
    // again before the layout is computed from them.
    nb->vc_elem_count = m;
    nb->vm_idx = static_cast<uint8_t>(vm_idx);
    qwrVCMemLayout to = qwrVCMemComputeLayout(nb, e);
    const unsigned char* src = qwrVCMemData(b);
    unsigned char* dst = qwrVCMemData(nb);
    auto copy = [&](uint64_t src_off, uint64_t dst_off, uint64_t width) {
        // Dropping the last of 5 elements gives m = 4, so 8-byte values copy 32 bytes. Arrays of
        // width 0 and one-element blocks copy nothing.
        if (width && m) std::memcpy(dst + dst_off, src + src_off, m * width);
    };
    copy(from.val_off, to.val_off, from.elem_size);
    copy(from.xtag_off, to.xtag_off, from.time_width);
    copy(from.seq_off, to.seq_off, from.seq_width);
    return nb;
}
