// Build buffers of the reader data and the blocks cut from them: delta
// blocks (times as the narrowest deltas that fit), clock blocks and toggle
// blocks. See vcmem/vc_build.h for the buffers and their two modes.
#include "vcmem/vc_build.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "file/scanbuf.h"
#include "sys/memory.h"
#include "vcmem/dynamic_vc.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_build_shared.h"
#include "vcmem/vc_bus_pack.h"
#include "vcmem/vc_var_access.h"
#include "file/qwrData20.h"
#include "tree/fieldtypes.h"

// The reader data holds this layer's state record (file/qwrData20.h).
QWR_OWNED_DEFINE(qwrVCBuildState)

using namespace vcbuild;

namespace {

// Room behind the largest array set a shared buffer lays out in the area
// (rounding of the array starts).
constexpr uint32_t kAreaSlack = 64;
// The largest exact-mode buffer: a node's count comes from the file, and no
// run of one node needs more.
constexpr uint64_t kMaxExactBytes = uint64_t{1} << 32;
// Bit 31 of the var's flag word: nine-state VHDL std_logic coding.
constexpr uint32_t kVarVhdlStdLogic = 1u << 31;

// ---- the reader services of block access --------------------------------------------

class DiskVCMemServices final : public qwrVCMemServices {
public:
    // Keeps a plain pointer to the disk and does not own it, so the disk must stay valid for as
    // long as block access asks these services anything.
    explicit DiskVCMemServices(qwrDisk* disk) : disk_(disk) {}
    unsigned VarPtrGetVCQWAXIdx(const qwrVCVar* var, const qwrVCMemHdr* blk) override {
        return var && var->rec ? disk_->VarPtrGetVCQWAXIdx(var->rec, blk) : 0;
    }
    // File 0 is answered from the reader data's own string table, a higher index by the disk's
    // per-file arrays. The size is set to 0 when a further file has no array, so arr and size
    // agree on failure too.
    bool GetStrVCArr(unsigned file_idx, char**& arr, uint32_t& size) override {
        qwrData20* d = Data20(disk_);
        if (d && file_idx != 0) {
            // The strings of a further value-change file: its own array.
            arr = disk_->GetStrVCArr(file_idx);
            size = arr ? disk_->GetStrVCArrSize(file_idx) : 0;
            return arr != nullptr;
        }
        // With no string table loaded for the main file the base class gives its neutral answer,
        // so the caller gets a plain refusal rather than a null array reported as present.
        if (!d || !d->str_values) return qwrVCMemServices::GetStrVCArr(file_idx, arr, size);
        arr = d->str_values;
        size = d->str_count;
        return true;
    }
    bool IsSessionRangeMode() override { return disk_->IsLoadSessionRangeMode(); }
    uint32_t GetByteOrderWord() override { return disk_->byteOrder; }
    // The value slot of an NV block, by the var's NV style (without it every
    // NV element would be read with slots of 0 bytes).
    unsigned CalcateBusSizeByPatternStyle(const qwrVCVar* var) override {
        return var && var->rec ? disk_->CalcateBusSizeByPatternStyle(var->rec) : 0;
    }
    qwaxRC SearchAndRetrieveXTagVCByVCMemIdx(qwrVCMemHdr* blk, unsigned i, uint2* xtag, unsigned char** val) override {
        return disk_->SearchAndRetrieveXTagVCByVCMemIdx(blk, i, xtag, val);
    }
    bool HasDynamicPropStrTable() override {
        qwrData20* d = Data20(disk_);
        return d && d->dyn_vc && d->dyn_vc->prop_str_arr;
    }
    qwaxRC GetDynamicPropStrByIdx(unsigned idx, char*& out) override { return disk_->GetDynamicPropStrByIdx(idx, out); }
    // Field types of indexing vars: the file's field-type map (read when
    // no tree walk has read it yet).
    int GetFieldTypeByIdcode(uint32_t ft) override {
        // An unreadable field-type map gives the same answer as an unknown idcode, so callers need
        // just one fallback.
        if (!FieldTypesRead()) return -1;
        return disk_->GetFieldTypeByIdcode(static_cast<int>(ft));
    }
    // The flag is cleared before anything can fail, so packed_array is defined on the early return
    // as well. The disk writes its answer as a char, which is why it goes through a local and is
    // turned into a bool here.
    int IsBasePackedArray(uint32_t ft, bool& packed_array) override {
        packed_array = false;
        if (!FieldTypesRead()) return -1;
        char out = 0;
        const qwaxRC rc = disk_->IsBasePackedArray(static_cast<int>(ft), out);
        packed_array = out != 0;
        return rc;
    }
    bool HasFailureDetail() override { return disk_->HasFailureDetail(); }
    void SetPropValControlEventField(unsigned char ctrl, qwrPropVarValue2& rec, const qwrVCVar* var,
                                     qwrVCMemHdr* blk) override {
        // The disk works on the hierarchy's var record, not on the description block access uses,
        // so the record is unwrapped here; a null description is passed on as a null record.
        disk_->SetPropValControlEventField(ctrl, rec, var ? var->rec : nullptr, blk);
    }

private:
    // Reads the field-type definitions on demand. A map already in memory answers at once;
    // otherwise the file is read, and a failed read leaves the map missing, so the next question
    // tries again.
    bool FieldTypesRead() {
        qwrData20* d = Data20(disk_);
        if (!d) return false;
        return d->ftypes->map_table != nullptr || disk_->ReadFieldTypeDefSilently() == 0;
    }
    qwrDisk* disk_;
};

// ---- small helpers -------------------------------------------------------------------

void ReportOutOfMemory(const char* tag) { sysWarn("QWAX Reader : Out of memory (%s)\n", tag); }

// Sequence numbers are stored in 4 bytes or not at all: a file size other than 4 gives width 0,
// and the sequence arrays then take no room and are skipped when blocks are cut.
uint32_t SeqWidth(qwrDisk* disk) { return disk->GetSeqNumSize() == 4 ? 4u : 0u; }

// The value-change count of a node; 0 without a node or a table.
uint32_t NodeCount(const qwrIVCContainer* t, qwrVCCNode* node) {
    // A null node is a normal request for the shared buffer and stays quiet, while a node without
    // a container is an inconsistent call and trips the check. Both give 0, which the GetReady
    // methods take as shared mode.
    if (!node) return 0;
    if (!t) {
        VCB_CHECK_FAILED();
        return 0;
    }
    return t->GetNodeVCCount(node);
}

// The time type of an exact-mode buffer: 64-bit when the file's maximum
// time, the node's start or close time, or a time met earlier needs it.
uint8_t ExactXTagType(const qwrData20& d, const qwrIVCContainer* t, qwrVCCNode* node) {
    // The cheap facts that hold for the whole file come first. The node's two times are looked at
    // only when neither of these already forces 64-bit times.
    if (d.flush_hdr.max_xtag.H != 0 || d.vc_build->wide_xtag_seen) return 1;
    if (t && node && (t->GetNodeStartXTagH(node) != 0 || t->GetNodeCloseXTagH(node) != 0)) return 1;
    return 0;
}

// Clears a buffer header and sets the fields every GetReady sets.
void InitHeader(qwrVCMemHdr* h, uint8_t pattern, uint8_t xtag_type, uint32_t S, uint8_t vm_idx) {
    // The memset also wipes the region index, so callers pass it by value: an exact run hands in
    // its own b->vm_idx, which is read before the header is cleared. The shared area passes 0.
    std::memset(h, 0, QWR_VCMEM_HDR_SIZE);
    h->vm_idx = vm_idx;
    h->pattern_style = pattern;
    h->xtag_type = xtag_type;
    const uint32_t T = xtag_type ? 8 : 4;
    // The low four bits hold the full time width and the high four the sequence width: 64-bit
    // times with sequence numbers give 8 | (4 << 4) = 0x48, 32-bit times without them give 0x04.
    h->width_info = static_cast<uint8_t>(T | (S << 4));
    h->format_info = xtag_type ? QWR_VCMEM_TIME_D8 : QWR_VCMEM_TIME_D4;
}

// A zeroed block of size bytes from the file's value-change region; null
// when the region cannot be had, the size is beyond an exact buffer or memory
// is exhausted.
qwrVCMemHdr* AllocRun(qwrDisk* disk, uint64_t size) {
    qwrVCRegions* r = disk->GetVCRegions();
    // The size tested here includes the block header, so the array bytes of an exact buffer must
    // stay a little below the limit.
    if (!r || size > kMaxExactBytes) return nullptr;
    return qwrVCMemAllocRun(r, r->file_vm_idx, size);
}

// Accepts null, so error paths can call it without a test. The run goes back to the regions it was
// cut from.
void FreeRun(qwrDisk* disk, qwrVCMemHdr* b) {
    if (b) qwrVCMemFreeRun(disk->GetVCRegions(), b);
}

// The shared area, allocated on first use.
unsigned char* EnsureArea(qwrVCBuildState& st) {
    // The area is kept until the build state is destroyed and is reused by the three kinds of
    // shared buffer. After a failed allocation the pointer stays null, so a later call tries
    // again.
    if (!st.area) {
        st.area = static_cast<unsigned char*>(qwrMalloc(QWR_VC_BUILD_AREA_SIZE + kAreaSlack, "qwrDisk::GetVCBuildArea"));
    }
    return st.area;
}

// The area goes to another buffer: a shared buffer that held it is gone.
void ClaimArea(qwrVCBuildState& st, uint8_t user) {
    // A buffer that claims the area it already holds loses nothing here; its GetReady lays the
    // arrays out anew anyway.
    if (st.area_user == user) return;
    switch (st.area_user) {
        case QWR_AREA_BC1:
            // An exact buffer lives in its own run and not in the area, so it survives when
            // another buffer takes the area. Without this test a live exact buffer would be
            // forgotten and its run never freed.
            if (!st.bc1_exact) {
                st.bc1_comm_vc_mem = nullptr;
                st.bc1_live = 0;
            }
            break;
        case QWR_AREA_BCN:
            // The same rule as for the BC1 buffer; the form is reset too, so that an insert or a
            // build cannot read the lost arrays in the old form.
            if (!st.bcn_exact) {
                st.bcn_comm_vc_mem = nullptr;
                st.bcn_live = 0;
                st.bcn_form = QWR_BCN_FORM_NONE;
            }
            break;
        case QWR_AREA_TOGGLE:
            st.tvc_vc_mem = nullptr;
            break;
        default:
            break;
    }
    st.area_user = user;
}

// The all-ones time stands for no insert yet, and same_xtag_seen starts again at 0.
void ResetInsertMarks(qwrVCBuildState& st) {
    st.last_insert_xtag = uint2{0xFFFFFFFFu, 0xFFFFFFFFu};
    st.same_xtag_seen = 0;
}

// Compares with the directly preceding insert only. Times 5, 5, 7 set the mark at the second
// insert, and it stays set until the marks are reset; times 5, 7, 5 do not set it.
void NoteInsertTime(qwrVCBuildState& st, const uint2& t) {
    if (t.H == st.last_insert_xtag.H && t.L == st.last_insert_xtag.L) st.same_xtag_seen = 1;
    st.last_insert_xtag = t;
}

// Whether the blocks cut from the times [first, last] of a time array (and a
// second one, for property begin times) need 64-bit times.
uint8_t CutXTagType(const qwrData20& d, const unsigned char* xt, const unsigned char* xt2, uint32_t width,
                    uint32_t first, uint32_t last) {
    // A maximum time beyond 32 bits settles it for the whole file, so blocks of one file do not
    // change type with their contents. Next, 4-byte times cannot need more, and 8-byte ones are
    // scanned.
    if (d.flush_hdr.max_xtag.H != 0) return 1;
    if (width != 8) return 0;
    for (uint32_t i = first; i <= last; ++i) {
        // An 8-byte time is stored with its high word first, so one non-zero word at the start of
        // an entry proves that 32 bits are not enough. Both ends of the range are included in the
        // scan.
        if (qwrVCLoad32(xt + uint64_t{i} * 8) != 0) return 1;
        if (xt2 && qwrVCLoad32(xt2 + uint64_t{i} * 8) != 0) return 1;
    }
    return 0;
}

// The next range to cut (see qwrDisk::__Search2BTagRange).
int SearchTagRange(bool wide_limit, unsigned start, unsigned* last, unsigned* remaining, const unsigned char* xt,
                   unsigned width) {
    // Returns 0 when the range found can use the narrow deltas and -1 when it needs the wide ones.
    // With elements remaining it takes at least one of them, which is what lets the loop in
    // CutRanges end.
    const unsigned rem = *remaining;
    if (rem == 0) {
        *last = start;
        return -1;
    }
    // Positions are relative to start, so t(0) is the first time of the range and its base.
    auto t = [&](unsigned k) { return qwrBuildLoadXTag64(xt + uint64_t{start + k} * width, width); };
    // The distance is taken without sign. The narrow limit is 65,535 for 2-byte deltas, or
    // 4,294,967,295 for 4-byte ones when wide_limit is set.
    auto fits = [&](uint64_t a, uint64_t b) {
        const uint64_t diff = a > b ? a - b : b - a;
        return wide_limit ? (diff >> 32) == 0 : diff < 0x10000;
    };
    // Fewer than 33 elements are not worth a narrow block of their own: the rest becomes one last
    // wide range, even if its deltas would fit.
    if (rem < 33) {
        *last = start + rem - 1;
        *remaining = 0;
        return -1;
    }
    // Only element 32 and those after it are compared with the base; 1 to 31 are taken to lie
    // between, which needs times that do not decrease. WriteDeltas still refuses a delta that does
    // not fit.
    const uint64_t t0 = t(0);
    // Narrow case, with 40 elements at times 0, 1000, 2000 and so on and the 2-byte limit: element
    // 32 is at 32,000 and fits, k then runs to 40, so last becomes start + 39, remaining 0 and the
    // result 0.
    if (fits(t(32), t0)) {
        unsigned k = 33;
        while (k < rem && fits(t(k), t0)) ++k;
        *last = start + k - 1;
        *remaining = rem - k;
        return 0;
    }
    // The start does not fit, so the loop looks for the first later position from which 33
    // elements fit, and ends the wide range just before it. With element 0 at time 0 and element k
    // at 100,000 + k, position 1 fits: element 0 becomes a wide range alone and the next call
    // starts the narrow one.
    for (unsigned s = 1; s + 32 < rem; ++s) {
        if (fits(t(s + 32), t(s))) {
            *last = start + s - 1;
            *remaining = rem - s;
            return -1;
        }
    }
    *last = start + rem - 1;
    *remaining = 0;
    // No window of 33 elements fits anywhere, so the whole rest goes out as one wide range.
    return -1;
}

// Runs the cut of count elements of a time array: each range is handed to
// build(first, last, width); a build failure ends the cut with its result.
template <class Build>
qwaxRC CutRanges(const qwrData20& d, const unsigned char* xt, uint32_t width, uint32_t count, Build build) {
    // The time type is decided once over the whole array and selects the pair of widths tried: 4
    // or 8 bytes with 64-bit times, 2 or 4 bytes without. MakeCutBlock decides again for its own
    // range.
    const bool x64 = CutXTagType(d, xt, nullptr, width, 0, count ? count - 1 : 0) != 0;
    unsigned start = 0, remaining = count;
    while (remaining) {
        // The search moves last and remaining; start is advanced here to the element after the
        // range, so the ranges follow one another without gap or overlap.
        unsigned last = start;
        const int r = x64 ? qwrDisk::__Search4BTagRange(start, &last, &remaining, xt, width)
                          : qwrDisk::__Search2BTagRange(start, &last, &remaining, xt, width);
        const unsigned char w = static_cast<unsigned char>(x64 ? (r == 0 ? 4 : 8) : (r == 0 ? 2 : 4));
        const qwaxRC rc = build(start, last, w);
        // Ranges handed over before the failure are not undone: their blocks stay linked.
        if (rc != 0) return rc;
        start = last + 1;
    }
    return 0;
}

// Writes the deltas of times [first, first + n) of a time array into a block's
// time area of width w from the block's base time. 0, or -1 when a time lies
// before the base or its delta does not fit.
int WriteDeltas(qwrVCMemHdr* blk, unsigned char* area, uint32_t w, const unsigned char* xt, uint32_t width,
                uint32_t first, uint32_t n) {
    // The index i counts within the block while first + i counts in the buffer; only the source
    // side is shifted by the start of the range.
    for (uint32_t i = 0; i < n; ++i) {
        const uint2 t = qwrBuildLoadXTag(xt + uint64_t{first + i} * width, width);
        if (qwrVCMemWriteXTag(blk, area, w, i, t) != 0) return -1;
    }
    return 0;
}

// A new delta block of n elements shaped like the buffer buf: the buffer's
// header copied, then region, count, time code, time type and base set.
qwrVCMemHdr* NewCutBlock(qwrDisk* disk, const qwrVCMemHdr* buf, qwrVCRunShape shape, uint32_t n, const uint2& base,
                         const char* tag) {
    // The run is taken from the file's region by shape and count; missing regions and an exhausted
    // region both end in the same message and a null result.
    qwrVCRegions* regions = disk->GetVCRegions();
    qwrVCMemHdr* blk = regions ? qwrVCMemNewRun(regions, regions->file_vm_idx, shape, n) : nullptr;
    if (!blk) {
        ReportOutOfMemory(tag);
        return nullptr;
    }
    // The header copy below overwrites the region index of the new run with that of the buffer, so
    // it is saved first. The run could otherwise not be returned to the region it came from.
    const uint8_t vm_idx = blk->vm_idx;
    *blk = *buf;
    // The copied header may carry links of the buffer. The new block belongs to no chain yet, and
    // the linking code relies on empty links.
    blk->prev_vc_mem = blk->next_vc_mem = nullptr;
    blk->owner_node = nullptr;
    blk->vm_idx = vm_idx;
    blk->vc_elem_count = n;
    blk->xtag_type = shape.xtag_type;
    // The count and both width fields describe the new block, not the buffer: a buffer of 8-byte
    // times can yield a block whose full width is 4.
    blk->width_info = static_cast<uint8_t>((shape.full_width & 0x0F) | (shape.seq_width << 4));
    // The high four bits come from the buffer and the low four are replaced by the code of the
    // delta width.
    blk->format_info = static_cast<uint8_t>((buf->format_info & 0xF0) | shape.time_code);
    // Blocks of 32-bit time type keep only the low word of the base, in line with the 4-byte full
    // width in width_info.
    blk->base_xtag = shape.xtag_type ? base : uint2{0, base.L};
    return blk;
}

// A delta block cut from elements [first, last] of a buffer: the range
// checked, the block made with the buffer's header (pattern, element size
// and layout variant given), and the times written as deltas of the given
// width (0: the wide width of the block's time type) from the first time,
// or as full times (base 0) when from_zero is set. xt2 (or null) is a second
// time array that also decides the time type.
struct CutBlock {
    // On failure blk is null and rc holds the result to pass on. On success the caller owns blk
    // until it is linked, and L gives the offsets at which it must still fill in values and
    // sequence numbers.
    qwrVCMemHdr* blk = nullptr;
    qwrVCMemLayout L;
    qwaxRC rc = 0;
};
CutBlock MakeCutBlock(qwrDisk* disk, const qwrData20& d, const qwrVCMemHdr* buf, const unsigned char* xt,
                      const unsigned char* xt2, unsigned first, unsigned last, unsigned width, uint8_t pattern,
                      uint64_t e, uint8_t variant, const char* tag, bool from_zero = false) {
    CutBlock out;
    if (!buf || !xt || first > last || last >= buf->vc_elem_count || (width && qwrVCMemTimeCode(width) == 0)) {
        VCB_CHECK_FAILED();
        out.rc = -1;
        return out;
    }
    // The count cannot wrap, because a range with first above last, or reaching past the filled
    // part of the buffer, was refused above.
    const uint32_t n = last - first + 1;
    const uint32_t T = qwrBuildTimeWidth(buf);
    qwrVCRunShape shape;
    shape.pattern = pattern;
    // A request for 8-byte deltas forces the 64-bit type even if the range itself would do
    // without. For example, a buffer with 8-byte times whose high words are zero, cut at width 2,
    // gives type 0: full width 4, deltas of 2 bytes.
    shape.xtag_type = static_cast<uint8_t>(CutXTagType(d, xt, xt2, T, first, last) | (width == 8));
    // Width 0 can be resolved only now, since it depends on the time type just found.
    if (width == 0) width = shape.xtag_type ? 8 : 4;
    shape.time_code = qwrVCMemTimeCode(width);
    shape.full_width = shape.xtag_type ? 8 : 4;
    shape.seq_width = static_cast<uint8_t>(qwrVCMemSeqWidth(buf));
    shape.format_bits = buf->format_info & 0xF0;
    shape.variant = variant;
    shape.elem_size = e;
    // The base is the range's own first time, so the first delta is 0 and the deltas stay as small
    // as the range allows. With from_zero the deltas equal the times themselves.
    const uint2 base = from_zero ? uint2{0, 0} : qwrBuildLoadXTag(xt + uint64_t{first} * T, T);
    out.blk = NewCutBlock(disk, buf, shape, n, base, tag);
    if (!out.blk) {
        out.rc = -3;
        return out;
    }
    if (from_zero) out.blk->base_xtag = uint2{0, 0};
    out.blk->pattern_style = pattern;
    // The layout is computed from the finished header, so the offsets match what a reader of the
    // block computes from the same fields.
    out.L = qwrVCMemComputeLayout(out.blk, e, variant);
    // The times are written here, once for the various kinds of block. If one does not fit, the
    // half-filled run is given back and the caller gets -1 with no block.
    if (!out.L.ok || WriteDeltas(out.blk, qwrVCMemData(out.blk) + out.L.xtag_off, width, xt, T, first, n) != 0) {
        VCB_CHECK_FAILED();
        FreeRun(disk, out.blk);
        out.blk = nullptr;
        out.rc = -1;
    }
    return out;
}

// Links a finished block: to the pending list, or into the var (a block that
// the var does not take is freed).
qwaxRC LinkBuilt(qwrDisk* disk, qwrVar* var, qwrVCMemHdr* blk, char pending) {
    // The pending list takes the block as it is; the var is not touched on this path.
    if (pending) return disk->UpdateIncoreVC_InsertVCMem(blk);
    char linked = 0;
    // The linked flag and not the result code decides who owns the block, so a call that fails
    // after linking does not free a run the var already holds.
    const qwaxRC rc = disk->InsertVCMem(var, blk, &linked);
    if (!linked) FreeRun(disk, blk);
    return rc;
}

// Array starts of a BCN form for n elements of a value bytes, T-byte times
// and S-byte sequence numbers (offsets from the data area).
struct BcnArrays {
    // Offsets a form does not use stay 0. They must not be turned into pointers, which is why
    // BcnGetReady sets the second time array and the control array for the property form only.
    uint64_t val = 0, xtag = 0, xtag2 = 0, seq = 0, ctrl = 0, tail = 0, total = 0;
};
BcnArrays BcnLayout(uint8_t form, uint64_t n, uint64_t a, uint32_t T, uint32_t S) {
    BcnArrays r;
    switch (form) {
        case QWR_BCN_FORM_NV:
            // One flag byte per element comes first, then the values, each area rounded up to 4.
            // For n = 5, a = 3, T = 4 and S = 4: values at 8, times at 24, sequence numbers at 44,
            // the tail at 64 and a total of 65.
            r.val = qwrRound4(n);
            r.xtag = r.val + qwrRound4(n * a);
            r.seq = r.xtag + n * T;
            r.tail = r.seq + n * S;
            // The tail is a single bit set for the whole buffer with one bit per value byte,
            // rounded up to bytes; it does not grow with the element count.
            r.total = r.tail + (a + 7) / 8;
            return r;
        case QWR_BCN_FORM_PROP:
            // Values, two time arrays, sequence numbers and one control byte per element. For n =
            // 10, T = 8 and S = 4 they start at 0, 40, 120, 200 and 240, and the total is 250.
            r.xtag = n * 4;
            r.xtag2 = r.xtag + n * T;
            r.seq = r.xtag2 + n * T;
            r.ctrl = r.seq + n * S;
            r.total = r.ctrl + n;
            return r;
        case QWR_BCN_FORM_TRANS:
            r.xtag = n * 4;
            r.seq = qwrRound4(r.xtag + n * T);
            r.total = r.seq + n * S;
            return r;
        case QWR_BCN_FORM_COVERAGE:
            r.xtag = n * 16;
            r.seq = r.xtag + n * T;
            r.total = r.seq + n * S;
            return r;
        default:  // fixed-size values and string pointers
            // Only the value array can end off a 4-byte boundary, as a is free here; the arrays
            // behind it have elements of 4 or 8 bytes.
            r.xtag = qwrRound4(n * a);
            r.seq = r.xtag + n * T;
            r.total = r.seq + n * S;
            return r;
    }
}

// Bytes per element of a shared buffer of a form, by which the area is
// divided.
uint64_t SharedElemBytes(uint8_t form, uint64_t a, uint32_t T, uint32_t S) {
    // The sum is rounded up per element. A fixed value of 5 bytes with 8-byte times and sequence
    // numbers is charged 20 bytes rather than 17, so the padding between arrays is mostly paid for
    // already.
    switch (form) {
        case QWR_BCN_FORM_NV: return qwrRound4(S + a + T + 1);
        // The constants cover the 4-byte value, the control byte and the second time: 4 + 1 + 4 =
        // 9 with 4-byte times, 4 + 1 + 8 = 13 with 8-byte ones.
        case QWR_BCN_FORM_PROP: return qwrRound4(S + T + (T == 4 ? 9 : 13));
        case QWR_BCN_FORM_TRANS: return qwrRound4(S + T + (T == 4 ? 4 : 12));
        case QWR_BCN_FORM_COVERAGE: return qwrRound4(S + T + 16);
        default: return qwrRound4(S + a + T);
    }
}

// Messages of a form's GetReady.
struct FormTexts {
    const char* capacity;
    const char* align;
    const char* tag;
};
FormTexts TextsOf(uint8_t form) {
    switch (form) {
        case QWR_BCN_FORM_PROP:
            return {"vc_elem_max_count can't <= 0 in BCN_PROP_GetReady().\n", "Data error in BCN_PROP_GetReady().\n",
                    "qwrDisk::BCN_PROP_GetReady"};
        case QWR_BCN_FORM_TRANS:
            return {"vc_elem_max_count can't <= 0 in BCN_TRANS_GetReady().\n", "Data error in BCN_TRANS_GetReady().\n",
                    "qwrDisk::BCN_TRANS_GetReady"};
        case QWR_BCN_FORM_COVERAGE:
            return {"vc_elem_max_count can't <= 0 in BCN_COVERAGE_GetReady().\n",
                    "Data error in BCN_COVERAGE_GetReady().\n", "qwrDisk::BCN_COVERAGE_GetReady"};
        case QWR_BCN_FORM_RAW_STRING:
            return {"VC elem max count <= 0, file error BCNCommVCBuf_GetReady().\n",
                    "Data error in BCNCommVCBuf_GetReady().\n", "qwrDisk::RawStringCommon_GetReady"};
        case QWR_BCN_FORM_NV:
            // The null align text also switches the alignment test in BcnGetReady off for this
            // form.
            return {"VC elem max count <= 0, file error BCNCommVCBuf_GetReady().\n", nullptr,
                    "qwrDisk::BCNCommVCBuf_GetReady_NV"};
        default:
            return {"VC elem max count <= 0, file error BCNCommVCBuf_GetReady().\n",
                    "Data error in BCNCommVCBuf_GetReady().\n", "qwrDisk::BCNCommVCBuf_GetReady"};
    }
}

// Makes the BCN buffer ready in a form: exact mode for a node with a count,
// else shared mode.
qwaxRC BcnGetReady(qwrDisk* disk, uint8_t form, uint8_t pattern, uint32_t a, qwrVCCNode* node, bool exact_only) {
    qwrData20* d = Data20(disk);
    if (!d) return -1;
    qwrVCBuildState& st = *d->vc_build;
    // The steps are: choose the mode, get the memory, replace the old buffer, then set the array
    // pointers. In exact mode the state is left alone until the new run exists.
    const FormTexts texts = TextsOf(form);
    const uint32_t S = SeqWidth(disk);
    const qwrIVCContainer* t = disk->GetQwaxVCContainer();
    const uint32_t n_node = NodeCount(t, node);
    // Raw strings ask for exact mode only, so without a node count there is nothing to fall back
    // to.
    if (exact_only && n_node == 0) {
        VCB_REPORT(texts.capacity, kUserVCData);
        VCB_CHECK_FAILED();
        return -1;
    }
    qwrVCMemHdr* b = nullptr;
    uint32_t n = 0;
    uint8_t xtag_type = 1;
    if (n_node) {
        if (!st.session_range) VCB_CHECK_FAILED();  // an internal check only
        xtag_type = ExactXTagType(*d, t, node);
        const uint32_t T = xtag_type ? 8 : 4;
        n = n_node;
        // The size is computed in 64 bits and tested before the header is added, so a huge count
        // from the file is refused without an allocation.
        const uint64_t total = BcnLayout(form, n, a, T, S).total;
        b = total <= kMaxExactBytes ? AllocRun(disk, QWR_VCMEM_HDR_SIZE + qwrRound4(total)) : nullptr;
        if (!b) {
            VCB_REPORT("Out of memory, failed to allocate a bcn comm vc_mem.\n", kUserDecompress);
            return -3;
        }
        // The previous exact buffer is freed only after the new one was obtained, so running out
        // of memory leaves the old buffer usable.
        if (st.bcn_exact && st.bcn_comm_vc_mem && st.bcn_comm_vc_mem != b) FreeRun(disk, st.bcn_comm_vc_mem);
        InitHeader(b, pattern, xtag_type, S, b->vm_idx);
        st.bcn_exact = 1;
    } else {
        if (!EnsureArea(st)) {
            ReportOutOfMemory("qwrDisk::GetVCBuildArea");
            return -3;
        }
        // The shared buffer takes times of unknown size, so it uses 8 bytes for each; the cut to
        // narrower deltas comes later.
        const uint32_t T = 8;
        const uint64_t room = QWR_VC_BUILD_AREA_SIZE - QWR_VCMEM_HDR_SIZE;
        const uint64_t per = SharedElemBytes(form, a, T, S);
        // The per-element charge leaves out what occurs once per buffer, such as the tail of the
        // NV form. With a = 3, T = 8 and S = 4 an element costs exactly 16, yet 100 of them need
        // 1,601 bytes. The loop below lowers the count until the real layout fits into the area
        // and its slack.
        uint64_t cap = room / per;
        while (cap && BcnLayout(form, cap, a, T, S).total > room + kAreaSlack - 8) --cap;
        if (cap == 0) {
            VCB_REPORT(texts.capacity, kUserVCData);
            VCB_CHECK_FAILED();
            return -1;
        }
        // An exact buffer is freed and its mark cleared before the area is claimed, so the state
        // never shows an exact mark on a pointer into the area, which a later free would hand to
        // the regions.
        if (st.bcn_exact && st.bcn_comm_vc_mem) FreeRun(disk, st.bcn_comm_vc_mem);
        st.bcn_exact = 0;
        ClaimArea(st, QWR_AREA_BCN);
        b = reinterpret_cast<qwrVCMemHdr*>(st.area);
        InitHeader(b, pattern, xtag_type, S, 0);
        n = static_cast<uint32_t>(cap);
    }
    unsigned char* data = qwrVCMemData(b);
    // The arrays must start on an 8-byte boundary in the forms that bring an align text. On
    // failure the exact run is returned and the buffer is marked as gone, so later inserts are
    // refused.
    if (texts.align && (reinterpret_cast<uintptr_t>(data) & 7) != 0) {
        VCB_REPORT(texts.align, kUserInternal);
        VCB_CHECK_FAILED();
        if (st.bcn_exact) FreeRun(disk, b);
        st.bcn_exact = 0;
        st.bcn_comm_vc_mem = nullptr;
        st.bcn_live = 0;
        return -1;
    }
    // Both modes meet here: the layout is taken for the final count, which becomes the capacity
    // that the inserts and IsFull compare with.
    const BcnArrays L = BcnLayout(form, n, a, xtag_type ? 8 : 4, S);
    st.bcn_comm_vc_mem = b;
    st.vc_elem_max_count = n;
    st.bcn_form = form;
    st.bcn_val_size = a;
    st.bcn_live = 1;
    // Every array has a fixed start, used when blocks are cut, and a moving cursor, used when
    // elements are added. Reset puts the cursors back to the starts.
    st.val_arr = st.val_cur = data + L.val;
    st.xtag_arr = st.xtag_cur = data + L.xtag;
    st.seq_num_arr = st.seq_num_cur = data + L.seq;
    st.xtag2_arr = st.xtag2_cur = form == QWR_BCN_FORM_PROP ? data + L.xtag2 : nullptr;
    st.ctrl_arr = st.ctrl_cur = form == QWR_BCN_FORM_PROP ? data + L.ctrl : nullptr;
    // NV flags lie at the very start of the data area, in front of the values, so they need no
    // offset and no start pointer of their own.
    st.nv_flag_cur = form == QWR_BCN_FORM_NV ? data : nullptr;
    st.tail_cur = form == QWR_BCN_FORM_NV ? data + L.tail : nullptr;
    ResetInsertMarks(st);
    return 0;
}

// Bytes of one stored value of the BCN buffer's elements when they are cut.
uint64_t BcnStride(const qwrVCBuildState& st, qwrVar* var) {
    // For fixed-size values the stride follows from the pattern and the var, not from the slot
    // size given to GetReady; packed buses are stored closer together than their byte count says.
    // Callers compare it with bcn_val_size before they read by it.
    const qwrVCMemHdr* b = st.bcn_comm_vc_mem;
    switch (st.bcn_form) {
        case QWR_BCN_FORM_TRANS: return 4;
        case QWR_BCN_FORM_COVERAGE: return 16;
        case QWR_BCN_FORM_RAW_STRING: return QWR_VCMEM_PTR_SIZE;
        case QWR_BCN_FORM_NV: return st.bcn_val_size;
        default: return qwrVCMemElemSize(b->pattern_style, var ? var->byte_count : 0, var && VarPacked(var));
    }
}

// Moves the filled part of an exact buffer's arrays to where a block of its
// element count keeps them, so the buffer reads as a block of that count.
// False when the buffer's header names no layout.
bool CompactBuffer(qwrVCMemHdr* b, const qwrVCMemLayout& L, const unsigned char* const* src, const uint64_t* dst,
                   const uint64_t* bytes, unsigned arrays) {
    // The layout was computed for the filled count, while the arrays still lie where the full
    // capacity put them.
    if (!L.ok) return false;
    unsigned char* data = qwrVCMemData(b);
    for (unsigned i = 0; i < arrays; ++i) {
        // Callers list the arrays in the order in which they were laid out, so data moving toward
        // the start lands on bytes already moved. The memmove copes with an array overlapping its
        // own old place; empty and absent arrays are skipped.
        if (bytes[i] && src[i] && src[i] != data + dst[i]) std::memmove(data + dst[i], src[i], bytes[i]);
    }
    return true;
}

}  // namespace

// ---- the state ---------------------------------------------------------------------------

void qwrVCBuildState::ReleaseExactBuffers() {
    // An exact buffer can exist only once the accessor has given its regions, so without an
    // accessor there is nothing to return.
    qwrVCRegions* r = access ? &access->Regions() : nullptr;
    if (bc1_exact && bc1_comm_vc_mem && r) qwrVCMemFreeRun(r, bc1_comm_vc_mem);
    if (bcn_exact && bcn_comm_vc_mem && r) qwrVCMemFreeRun(r, bcn_comm_vc_mem);
    // Only exact pointers are cleared. A shared buffer points into the area, which is not released
    // here.
    if (bc1_exact) bc1_comm_vc_mem = nullptr;
    if (bcn_exact) bcn_comm_vc_mem = nullptr;
    bc1_exact = bcn_exact = 0;
}

qwrVCBuildState::~qwrVCBuildState() {
    // The exact runs go first, because returning them needs the regions inside the accessor that
    // is deleted further down.
    ReleaseExactBuffers();
    qwrFree(area);
    qwrFree(val_scratch);
    qwrDisk::FreeScanBuf(&vc_sbuf);
    qwrDisk::FreeScanBuf(&vc_chain_sbuf);
    // The accessor holds a pointer to the services, so it is deleted before them.
    delete access;
    delete services;
}

qwrVCBuildState* qwrDisk::GetVCBuildState() {
    qwrData20* d = Data20(this);
    return d ? d->vc_build.get() : nullptr;
}

qwrVCMemAccess* qwrDisk::GetVCMemAccess() {
    qwrVCBuildState* st = GetVCBuildState();
    if (!st) return nullptr;
    // Made on first use. If only the accessor fails to allocate, the services are kept and the
    // next call tries again; callers must be ready for null.
    if (!st->access) {
        if (!st->services) st->services = new (std::nothrow) DiskVCMemServices(this);
        if (!st->services) return nullptr;
        st->access = new (std::nothrow) qwrVCMemAccess(st->services);
    }
    return st->access;
}

qwrVCRegions* qwrDisk::GetVCRegions() {
    qwrVCMemAccess* a = GetVCMemAccess();
    return a ? &a->Regions() : nullptr;
}

// The session of the block a run was read from (the layout the run's block
// index names), or 0.
uint32_t qwrDisk::GetSessionIdxByVCMem(const qwrVCMemHdr* mem) {
    if (!mem || !data20) return 0;
    const qwrData20& d = *data20;
    // The block index is counted separately for chain blocks and ordinary blocks, so the flag in
    // the header picks both the table and the count that belongs to it.
    const bool chain = (mem->format_info & QWR_VCMEM_FROM_CHAIN) != 0;
    const qwrData20::BlkLayoutArr& a = chain ? d.vc_chain_blk_layouts : d.vc_blk_layouts;
    uint32_t bound = chain ? d.flush_hdr.total_vc_chain_blk_count : d.flush_hdr.total_vc_blk_count;
    // Layouts may be read in part. With 10 blocks in the file and 6 layouts read, block index 7 is
    // beyond the bound and gives session 0 instead of reading past the table.
    if (a.read_count < bound) bound = a.read_count;
    if (!a.arr || mem->blk_idx >= bound) return 0;
    return a.arr[mem->blk_idx].session_idx;
}

bool qwrDisk::IsLoadSessionRangeMode() {
    const qwrVCBuildState* st = GetVCBuildState();
    return st && st->session_range;
}

void qwrDisk::SetLoadSessionRangeMode(bool on) {
    // Without reader data the request is dropped silently, and IsLoadSessionRangeMode then answers
    // false.
    if (qwrVCBuildState* st = GetVCBuildState()) st->session_range = on ? 1 : 0;
}

bool qwrDisk::IsRTDReadMode() {
    const qwrData20* d = Data20(this);
    return d && (d->state & QWR_D20_STATE_RTD_KXW) != 0;
}

// ---- the BC1 buffer ------------------------------------------------------------------------

qwaxRC qwrDisk::BC1CommVCBuf_GetReady(qwrVCCNode* node) {
    qwrData20* d = Data20(this);
    if (!d) return -1;
    qwrVCBuildState& st = *d->vc_build;
    // The two modes work as in BcnGetReady, with a simpler layout: times, then sequence numbers,
    // then one value byte per element.
    const uint32_t S = SeqWidth(this);
    const qwrIVCContainer* t = GetQwaxVCContainer();
    const uint32_t n_node = NodeCount(t, node);
    qwrVCMemHdr* b = nullptr;
    uint32_t n = 0;
    uint32_t T = 8;
    if (n_node) {
        if (!st.session_range) VCB_CHECK_FAILED();  // an internal check only
        const uint8_t xtag_type = ExactXTagType(*d, t, node);
        T = xtag_type ? 8 : 4;
        n = n_node;
        // Times and sequence numbers come in multiples of 4 bytes, so only the end needs rounding.
        // For 100 elements with T = 4 and S = 4 that is 900 bytes.
        b = AllocRun(this, QWR_VCMEM_HDR_SIZE + qwrRound4(uint64_t{n} * (T + S + 1)));
        if (!b) {
            ReportOutOfMemory("qwrDisk::BC1CommVCBuf_GetReady");
            return -3;
        }
        if (st.bc1_exact && st.bc1_comm_vc_mem) FreeRun(this, st.bc1_comm_vc_mem);
        InitHeader(b, QWR_PAT_SCALAR, xtag_type, S, b->vm_idx);
        st.bc1_exact = 1;
    } else {
        if (!EnsureArea(st)) {
            ReportOutOfMemory("qwrDisk::GetVCBuildArea");
            return -3;
        }
        // The old exact run is returned before the area is claimed, as the state pointer is about
        // to be replaced by one into the area.
        if (st.bc1_exact && st.bc1_comm_vc_mem) FreeRun(this, st.bc1_comm_vc_mem);
        st.bc1_exact = 0;
        ClaimArea(st, QWR_AREA_BC1);
        b = reinterpret_cast<qwrVCMemHdr*>(st.area);
        InitHeader(b, QWR_PAT_SCALAR, 1, S, 0);
        n = QWR_BC1_BUF_CAPACITY;
    }
    unsigned char* data = qwrVCMemData(b);
    // For the 100 elements above, times start at 0, sequence numbers at 400 and values at 800.
    // Without sequence numbers bc1_seq_arr equals bc1_val_arr, and nothing may be written through
    // it.
    st.bc1_xtag_arr = st.bc1_xtag_cur = data;
    st.bc1_seq_arr = st.bc1_seq_cur = data + uint64_t{n} * T;
    st.bc1_val_arr = st.bc1_val_cur = st.bc1_seq_arr + uint64_t{n} * S;
    // The capacity of the shared buffer is a constant, not computed from the area size, so the end
    // of the value array is checked against the area.
    if (!st.bc1_exact && !st.session_range &&
        st.bc1_val_arr + QWR_BC1_BUF_CAPACITY > st.area + QWR_VC_BUILD_AREA_SIZE) {
        VCB_REPORT("File error in BC1CommVCBuf_GetReady().\n", kUserInternal);
        VCB_CHECK_FAILED();
        st.bc1_comm_vc_mem = nullptr;
        st.bc1_live = 0;
        return -1;
    }
    st.bc1_comm_vc_mem = b;
    st.bc1_max_count = n;
    st.bc1_live = 1;
    ResetInsertMarks(st);
    return 0;
}

qwaxRC qwrDisk::BC1CommVCBuf_Insert(const uint2& xtag, unsigned seqNum, unsigned char value) {
    qwrVCBuildState* st = GetVCBuildState();
    // The live mark, not the pointer alone, tells whether the buffer may be written: after
    // InsertVCMemBlk the pointer can remain although the run belongs to the var.
    qwrVCMemHdr* b = st && st->bc1_live ? st->bc1_comm_vc_mem : nullptr;
    if (!b) {
        VCB_CHECK_FAILED();
        return -1;
    }
    // A full buffer is an error here, so callers ask IsFull and cut or reset first. A time with a
    // high word cannot go into an exact buffer that was laid out for 4-byte times.
    if (b->vc_elem_count >= st->bc1_max_count || (xtag.H != 0 && b->xtag_type != 1)) {
        VCB_REPORT("Data error in BC1CommVCBuf_Insert().\n", kUserVCData);
        return -1;
    }
    NoteInsertTime(*st, xtag);
    InsertOneXTag(st->bc1_xtag_cur, b, xtag);
    InsertOneSeqNum(st->bc1_seq_cur, b, seqNum);
    *st->bc1_val_cur++ = value;
    ++b->vc_elem_count;
    return 0;
}

bool qwrDisk::BC1CommVCBuf_IsFull() {
    qwrVCBuildState* st = GetVCBuildState();
    // A missing buffer counts as not full, so this answer alone does not mean that an insert will
    // work.
    return st && st->bc1_comm_vc_mem && st->bc1_comm_vc_mem->vc_elem_count >= st->bc1_max_count;
}

uint32_t qwrDisk::BC1CommVCBuf_GetVCElemCount() {
    qwrVCBuildState* st = GetVCBuildState();
    return st && st->bc1_comm_vc_mem ? st->bc1_comm_vc_mem->vc_elem_count : 0;
}

qwaxRC qwrDisk::BC1CommVCBuf_Reset() {
    qwrVCBuildState* st = GetVCBuildState();
    qwrVCMemHdr* b = st ? st->bc1_comm_vc_mem : nullptr;
    if (!b) return -1;
    // The header keeps its pattern, widths and values; only the count and the cursors go back. The
    // insert marks are left as they are, so equal times are still noticed across a reset.
    b->vc_elem_count = 0;
    st->bc1_xtag_cur = st->bc1_xtag_arr;
    st->bc1_seq_cur = st->bc1_seq_arr;
    st->bc1_val_cur = st->bc1_val_arr;
    if (!st->bc1_exact && !st->session_range &&
        st->bc1_val_arr + QWR_BC1_BUF_CAPACITY > st->area + QWR_VC_BUILD_AREA_SIZE) {
        VCB_REPORT("Data error in BC1CommVCBuf_Reset().\n", kUserInternal);
        VCB_CHECK_FAILED();
        return -1;
    }
    return 0;
}

int qwrDisk::__Search2BTagRange(unsigned start, unsigned* last, unsigned* remaining, const unsigned char* xtags,
                                unsigned xtagWidth) {
    // A result of 0 means that 2-byte deltas suffice for start to last, -1 that 4-byte ones are
    // needed.
    return SearchTagRange(false, start, last, remaining, xtags, xtagWidth);
}

int qwrDisk::__Search4BTagRange(unsigned start, unsigned* last, unsigned* remaining, const unsigned char* xtags,
                                unsigned xtagWidth) {
    // The same search for 64-bit times: 0 means 4-byte deltas, -1 full 8-byte ones.
    return SearchTagRange(true, start, last, remaining, xtags, xtagWidth);
}

qwaxRC qwrDisk::BC1CommVCBuf_BuildDltVCMemBlk(qwrVar* var, char pending) {
    qwrData20* d = Data20(this);
    qwrVCMemHdr* b = d ? d->vc_build->bc1_comm_vc_mem : nullptr;
    if (!b || !var) {
        VCB_CHECK_FAILED();
        return -1;
    }
    // The buffer itself is left filled; the caller resets it before the next inserts. An empty
    // buffer yields no block and the result 0.
    return CutRanges(*d, d->vc_build->bc1_xtag_arr, qwrBuildTimeWidth(b), b->vc_elem_count,
                     [&](unsigned first, unsigned last, unsigned char w) {
                         return __BuildAndInsertBC1DltVCMem(var, first, last, w, pending);
                     });
}

qwaxRC qwrDisk::__BuildAndInsertBC1DltVCMem(qwrVar* var, unsigned first, unsigned last, unsigned char width,
                                            char pending) {
    qwrData20* d = Data20(this);
    if (!d) return -1;
    const qwrVCBuildState& st = *d->vc_build;
    // MakeCutBlock checks the range and writes the times; sequence numbers and values are still to
    // be copied from the same range of the buffer.
    CutBlock c = MakeCutBlock(this, *d, st.bc1_comm_vc_mem, st.bc1_xtag_arr, nullptr, first, last, width,
                              QWR_PAT_SCALAR, 1, QWR_LAYOUT_PLAIN, "qwrDisk::__BuildAndInsertBC1DltVCMem");
    if (!c.blk) return c.rc;
    const uint64_t n = last - first + 1;
    const uint32_t S = c.L.seq_width;
    unsigned char* data = qwrVCMemData(c.blk);
    // The source is indexed by the range's first element and the destination starts at the block's
    // own array. With first = 50 and S = 4 the copy begins 200 bytes into the buffer's sequence
    // numbers.
    if (S) std::memcpy(data + c.L.seq_off, st.bc1_seq_arr + uint64_t{first} * S, n * S);
    std::memcpy(data + c.L.val_off, st.bc1_val_arr + first, n);
    return LinkBuilt(this, var, c.blk, pending);
}

// A clock block stores no arrays: the first time, the period and the element count stand in for
// the times, and the two values in the header for the value list.
qwaxRC qwrDisk::BC1CommVCBuf_BuildCLKMemBlk(qwrVar* var, const uint2* period, const uint2* firstXTag) {
    qwrVCBuildState* st = GetVCBuildState();
    qwrVCMemHdr* b = st ? st->bc1_comm_vc_mem : nullptr;
    qwrVCRegions* regions = GetVCRegions();
    if (!b || !var || !period || !firstXTag || !regions || !regions->InitVm(regions->file_vm_idx)) {
        VCB_CHECK_FAILED();
        return -1;
    }
    qwrVCRunShape shape;
    shape.pattern = QWR_PAT_CLOCK;
    shape.format_bits = b->format_info & 0xF0;
    qwrVCMemHdr* blk = qwrVCMemNewRun(regions, regions->file_vm_idx, shape, b->vc_elem_count);
    if (!blk) {
        ReportOutOfMemory("qwrDisk::BC1CommVCBuf_BuildCLKMemBlk");
        return -3;
    }
    // This block does not go through NewCutBlock, so the header fields it needs from the buffer
    // are copied one by one.
    blk->first_val = b->first_val;
    blk->second_val = b->second_val;
    blk->blk_idx = b->blk_idx;
    blk->blk_off = b->blk_off;
    blk->xtag_type = firstXTag->H != 0 ? 1 : 0;
    // Only the low word of the period is stored, so the period must fit into 32 bits; the first
    // time keeps both words.
    qwrVCMemSetClock(blk, *firstXTag, period->L);
    const uint32_t count = b->vc_elem_count;
    const qwaxRC rc = LinkBuilt(this, var, blk, 0);
    // The values alternate starting with first_val, so an odd count ends on it: 5 elements give
    // first, second, first, second, first. The var's last value is set here because no value array
    // exists to read it from.
    SetVarLastScalar(var, (count % 2) ? b->first_val : b->second_val);
    return rc;
}

qwaxRC qwrDisk::BC1CommVCBuf_BuildTVCMemBlk(qwrVar* var) {
    qwrData20* d = Data20(this);
    qwrVCMemHdr* b = d ? d->vc_build->bc1_comm_vc_mem : nullptr;
    if (!b || !var) {
        VCB_CHECK_FAILED();
        return -1;
    }
    // Must come before the cut, since vc_elem_count - 1 would wrap around for an empty buffer.
    if (b->vc_elem_count == 0) return 0;
    // Times as stored, full width (code 3 for 64-bit times, else 2).
    CutBlock c = MakeCutBlock(this, *d, b, d->vc_build->bc1_xtag_arr, nullptr, 0, b->vc_elem_count - 1, 0,
                              QWR_PAT_TOGGLE, 0, QWR_LAYOUT_PLAIN, "qwrDisk::BC1CommVCBuf_BuildTVCMemBlk", true);
    if (!c.blk) return c.rc;
    return LinkBuilt(this, var, c.blk, 0);
}

qwaxRC qwrDisk::BC1CommVCBuf_InsertVCMemBlk(qwrVar* var) {
    qwrData20* d = Data20(this);
    if (!d) return -1;
    qwrVCBuildState& st = *d->vc_build;
    qwrVCMemHdr* b = st.bc1_live ? st.bc1_comm_vc_mem : nullptr;
    // Only an exact buffer can be given to the var as it is; the shared area is needed again and
    // has to be copied into blocks.
    if (!b || !st.bc1_exact || !var) {
        VCB_CHECK_FAILED();
        return -1;
    }
    // The arrays were laid out for the node's count; the block keeps the count
    // it holds.
    const qwrVCMemLayout L = qwrVCMemComputeLayout(b, 1);
    const uint32_t n = b->vc_elem_count;
    const uint32_t T = qwrBuildTimeWidth(b), S = qwrVCMemSeqWidth(b);
    const unsigned char* src[3] = {st.bc1_xtag_arr, st.bc1_seq_arr, st.bc1_val_arr};
    const uint64_t dst[3] = {L.xtag_off, L.seq_off, L.val_off};
    const uint64_t bytes[3] = {uint64_t{n} * T, uint64_t{n} * S, n};
    if (!CompactBuffer(b, L, src, dst, bytes, 3)) {
        VCB_CHECK_FAILED();
        return -1;
    }
    // The marks are cleared before linking, so that a later GetReady or ReleaseExactBuffers does
    // not free a run the var owns by then.
    st.bc1_live = 0;
    st.bc1_exact = 0;
    char linked = 0;
    // Glitch removal applies only in session-range mode with a glitch number of 1; otherwise the
    // block is linked unchanged.
    const qwaxRC rc = st.session_range && GetGlitchNum() == 1 ? InsertVCMemAndRemoveGlitchVC(var, b, &linked)
                                                               : InsertVCMem(var, b, &linked);
    // The var did not take the block, so it is still ours: it is returned and the pointer cleared,
    // so that nothing reaches the freed run.
    if (!linked) {
        FreeRun(this, b);
        st.bc1_comm_vc_mem = nullptr;
    }
    return rc;
}

// ---- the BCN buffer --------------------------------------------------------------------------

qwaxRC qwrDisk::BCNCommVCBuf_GetReady(unsigned valBytes, qwrVCCNode* node) {
    return BcnGetReady(this, QWR_BCN_FORM_FIXED, QWR_PAT_BUS, valBytes, node, false);
}

qwaxRC qwrDisk::BCNCommVCBuf_GetReady_NV(unsigned valBytes, qwrVCCNode* node) {
    return BcnGetReady(this, QWR_BCN_FORM_NV, QWR_PAT_BUS, valBytes, node, false);
}

qwaxRC qwrDisk::RawStringCommon_GetReady(qwrVCCNode* node) {
    // The elements are pointers to strings, so the slot is one pointer wide; the final true makes
    // a node with a count a requirement.
    return BcnGetReady(this, QWR_BCN_FORM_RAW_STRING, QWR_PAT_BUS, QWR_VCMEM_PTR_SIZE, node, true);
}

qwaxRC qwrDisk::BCN_PROP_GetReady(qwrVar*) {
    // The var is not used. No node is passed, so the property buffer is always the shared one, and
    // likewise for transactions and coverage below.
    return BcnGetReady(this, QWR_BCN_FORM_PROP, QWR_PAT_PROP, 4, nullptr, false);
}

qwaxRC qwrDisk::BCN_TRANS_GetReady() {
    return BcnGetReady(this, QWR_BCN_FORM_TRANS, QWR_PAT_TRANS, 4, nullptr, false);
}

qwaxRC qwrDisk::BCN_COVERAGE_GetReady() {
    return BcnGetReady(this, QWR_BCN_FORM_COVERAGE, QWR_PAT_COVERAGE, 16, nullptr, false);
}

qwaxRC qwrDisk::BCNCommVCBuf_Insert(const uint2& xtag, unsigned seqNum, unsigned char* value, qwrVar* var) {
    qwrVCBuildState* st = GetVCBuildState();
    // Takes the fixed-size form only; the other forms have different arrays behind the same state
    // fields, and a plain value would land in the wrong place.
    qwrVCMemHdr* b = st && st->bcn_live && st->bcn_form == QWR_BCN_FORM_FIXED ? st->bcn_comm_vc_mem : nullptr;
    const uint32_t bytes = var ? var->byte_count : 0;
    // A value of 0 bytes may come with a null pointer. The byte count is compared unpacked, so the
    // slot must hold one byte per bit even if the value is packed before it is stored.
    if (!b || !var || (!value && bytes) || bytes > st->bcn_val_size) {
        VCB_CHECK_FAILED();
        return -1;
    }
    if (b->vc_elem_count >= st->vc_elem_max_count || (xtag.H != 0 && b->xtag_type != 1)) {
        VCB_REPORT("Data error in BCNCommVCBuf_Insert().\n", kUserVCData);
        return -1;
    }
    NoteInsertTime(*st, xtag);
    // X test: the var's first value change is never tested.
    if (!(var->inf & QWR_VAR_INF_HAS_X)) {
        const qwrIVCContainer* t = GetQwaxVCContainer();
        // With a container the var's chain is kept there and not in the var record, so the head
        // block is asked from whichever holds it.
        const bool has_block = t ? t->GetVarHeadVCMemHdr(var) != nullptr : qwrVarHeadVCMem(var) != nullptr;
        if (has_block || b->vc_elem_count > 0) {
            const bool vhdl = (var->inf & kVarVhdlStdLogic) != 0;
            // The test reads one code per byte and therefore has to run before the packing below.
            // Codes 0 and 1 count as X in the nine-state coding, code 2 in the four-state one.
            for (uint32_t i = 0; i < bytes; ++i) {
                if (vhdl ? value[i] <= 1 : value[i] == 2) {
                    var->inf |= QWR_VAR_INF_HAS_X;
                    break;
                }
            }
        }
    }
    uint32_t stored = bytes;
    if (VarPacked(var) && bytes) {
        // Packs in place, so the caller's value bytes are overwritten and must not be used as one
        // byte per bit afterwards.
        __CompressBCNVC(value, bytes);
        // Four bits go into one byte, rounded up: 4 bits take 1 byte, 5 bits take 2 and 9 bits
        // take 3.
        stored = (bytes - 1) / 4 + 1;
    }
    InsertOneValue(st->val_cur, value, stored);
    InsertOneXTag(st->xtag_cur, b, xtag);
    InsertOneSeqNum(st->seq_num_cur, b, seqNum);
    // The count is raised last. It is also what the X test above looks at, so the first element is
    // still seen as the first.
    ++b->vc_elem_count;
    return 0;
}

bool qwrDisk::BCNCommVCBuf_IsFull() {
    qwrVCBuildState* st = GetVCBuildState();
    return st && st->bcn_comm_vc_mem && st->bcn_comm_vc_mem->vc_elem_count >= st->vc_elem_max_count;
}

uint32_t qwrDisk::BCNCommVCBuf_GetVCElemCount() {
    qwrVCBuildState* st = GetVCBuildState();
    return st && st->bcn_comm_vc_mem ? st->bcn_comm_vc_mem->vc_elem_count : 0;
}

qwaxRC qwrDisk::BCNCommVCBuf_Reset() {
    qwrVCBuildState* st = GetVCBuildState();
    qwrVCMemHdr* b = st ? st->bcn_comm_vc_mem : nullptr;
    if (!b) return -1;
    b->vc_elem_count = 0;
    st->xtag_cur = st->xtag_arr;
    st->seq_num_cur = st->seq_num_arr;
    // The second time and control cursors are null outside the property form, and copying their
    // null starts keeps them so.
    st->val_cur = st->val_arr;
    st->xtag2_cur = st->xtag2_arr;
    st->ctrl_cur = st->ctrl_arr;
    st->nv_flag_cur = st->bcn_form == QWR_BCN_FORM_NV ? qwrVCMemData(b) : nullptr;
    return 0;
}

qwaxRC qwrDisk::BCNCommVCBuf_BuildDltVCMemBlk(qwrVar* var, char pending) {
    qwrData20* d = Data20(this);
    qwrVCBuildState* st = d ? d->vc_build.get() : nullptr;
    qwrVCMemHdr* b = st ? st->bcn_comm_vc_mem : nullptr;
    if (!b || !var) {
        VCB_CHECK_FAILED();
        return -1;
    }
    const uint32_t n = b->vc_elem_count;
    if (n == 0) return 0;
    // The form decides how blocks are made: properties carry a second time array, raw strings and
    // NV values go into one block, and the rest is cut into delta ranges.
    switch (st->bcn_form) {
        case QWR_BCN_FORM_PROP:
            return BCNPropVCBuf_BuildDltVCMemBlk(var, pending);
        case QWR_BCN_FORM_RAW_STRING:
        case QWR_BCN_FORM_NV: {
            // Linked whole: an exact buffer itself, a shared one as a copy.
            if (st->bcn_exact) return BCNCommVCBuf_InsertVCMemBlk(var);
            const uint64_t a = st->bcn_val_size;
            const uint32_t S = qwrVCMemSeqWidth(b);
            // The whole buffer becomes one block with full-width times from base 0, so no range
            // search is needed; n is at least 1 here, which keeps n - 1 valid.
            CutBlock c = MakeCutBlock(this, *d, b, st->xtag_arr, nullptr, 0, n - 1, 0, b->pattern_style, a,
                                      QWR_LAYOUT_PLAIN, "qwrDisk::BCNCommVCBuf_BuildDltVCMemBlk", true);
            if (!c.blk) return c.rc;
            unsigned char* data = qwrVCMemData(c.blk);
            // The flags are copied as well, because each NV value can only be read together with
            // its flag byte.
            if (st->bcn_form == QWR_BCN_FORM_NV) std::memcpy(data + c.L.flag_off, qwrVCMemData(b), n);
            std::memcpy(data + c.L.val_off, st->val_arr, n * a);
            if (S) std::memcpy(data + c.L.seq_off, st->seq_num_arr, uint64_t{n} * S);
            return LinkBuilt(this, var, c.blk, pending);
        }
        default:
            break;
    }
    const uint64_t e = BcnStride(*st, var);
    // The slot size was fixed at GetReady, but the stride comes from the var given now. A var with
    // larger values would make the copy read beyond the value array.
    if (st->bcn_form == QWR_BCN_FORM_FIXED && e > st->bcn_val_size) {
        VCB_CHECK_FAILED();
        return -1;
    }
    return CutRanges(*d, st->xtag_arr, qwrBuildTimeWidth(b), n, [&](unsigned first, unsigned last, unsigned char w) {
        return __BuildAndInsertBCNDltVCMem(var, first, last, w, pending);
    });
}

qwaxRC qwrDisk::__BuildAndInsertBCNDltVCMem(qwrVar* var, unsigned first, unsigned last, unsigned char width,
                                            char pending) {
    qwrData20* d = Data20(this);
    if (!d) return -1;
    const qwrVCBuildState& st = *d->vc_build;
    const qwrVCMemHdr* b = st.bcn_comm_vc_mem;
    // The stride is worked out again rather than passed in, so it must agree with the one checked
    // by the caller. A null buffer is let through here and refused by MakeCutBlock.
    const uint64_t e = b ? BcnStride(st, var) : 0;
    const uint8_t pattern = b ? b->pattern_style : 0;
    // Transaction blocks have a layout of their own for delta times; the variant has to be given,
    // since the pattern alone does not tell the two apart.
    CutBlock c = MakeCutBlock(this, *d, b, st.xtag_arr, nullptr, first, last, width, pattern, e,
                              pattern == QWR_PAT_TRANS ? QWR_LAYOUT_TRANS_DELTAS : QWR_LAYOUT_PLAIN,
                              "qwrDisk::__BuildAndInsertBCNDltVCMem");
    if (!c.blk) return c.rc;
    const uint64_t n = last - first + 1;
    const uint32_t S = qwrVCMemSeqWidth(b);
    unsigned char* data = qwrVCMemData(c.blk);
    std::memcpy(data + c.L.val_off, st.val_arr + uint64_t{first} * e, n * e);
    if (S) std::memcpy(data + c.L.seq_off, st.seq_num_arr + uint64_t{first} * S, n * S);
    return LinkBuilt(this, var, c.blk, pending);
}

qwaxRC qwrDisk::BCNPropVCBuf_BuildDltVCMemBlk(qwrVar* var, char pending) {
    qwrData20* d = Data20(this);
    qwrVCBuildState* st = d ? d->vc_build.get() : nullptr;
    qwrVCMemHdr* b = st ? st->bcn_comm_vc_mem : nullptr;
    if (!b || !var || st->bcn_form != QWR_BCN_FORM_PROP) {
        VCB_CHECK_FAILED();
        return -1;
    }
    // Property blocks keep every end time at the wide width.
    return CutRanges(*d, st->xtag_arr, qwrBuildTimeWidth(b), b->vc_elem_count,
                     [&](unsigned first, unsigned last, unsigned char) {
                         // The width found by the search is ignored and 0 passed on, so the search
                         // only decides where blocks begin and end.
                         return __BuildAndInsertBCNPropDltVCMem(var, first, last, 0, pending);
                     });
}

qwaxRC qwrDisk::__BuildAndInsertBCNPropDltVCMem(qwrVar* var, unsigned first, unsigned last, unsigned char,
                                                char pending) {
    qwrData20* d = Data20(this);
    if (!d) return -1;
    const qwrVCBuildState& st = *d->vc_build;
    // A buffer in another form is turned into null, which MakeCutBlock refuses before the second
    // time array is touched.
    const qwrVCMemHdr* b = st.bcn_form == QWR_BCN_FORM_PROP ? st.bcn_comm_vc_mem : nullptr;
    // The wide width only: end-time deltas as wide as a full time.
    CutBlock c = MakeCutBlock(this, *d, b, st.xtag_arr, st.xtag2_arr, first, last, 0, QWR_PAT_PROP, 4,
                              QWR_LAYOUT_PLAIN, "qwrDisk::__BuildAndInsertBCNPropDltVCMem");
    if (!c.blk) return c.rc;
    const uint64_t n = last - first + 1;
    const uint32_t T = qwrBuildTimeWidth(b), S = qwrVCMemSeqWidth(b), W = c.L.time_width;
    unsigned char* data = qwrVCMemData(c.blk);
    std::memcpy(data + c.L.val_off, st.val_arr + uint64_t{first} * 4, n * 4);
    // The second times are stored as full times and not as deltas from the base. Each is read at
    // the buffer's width T and written at the block's width W, which may be 4 where T is 8.
    for (uint32_t i = 0; i < n; ++i) {
        const uint2 t = qwrBuildLoadXTag(st.xtag2_arr + uint64_t{first + i} * T, T);
        unsigned char* p = data + c.L.xtag2_off + uint64_t{i} * W;
        if (W == 8) {
            qwrVCStore32(p, t.H);
            qwrVCStore32(p + 4, t.L);
        } else {
            // Dropping the high word loses nothing: the second time array was included when the
            // time type was chosen, so W is 4 only if the high words are zero.
            qwrVCStore32(p, t.L);
        }
    }
    if (S) std::memcpy(data + c.L.seq_off, st.seq_num_arr + uint64_t{first} * S, n * S);
    std::memcpy(data + c.L.ctrl_off, st.ctrl_arr + first, n);
    return LinkBuilt(this, var, c.blk, pending);
}

qwaxRC qwrDisk::BCNCommVCBuf_InsertVCMemBlk(qwrVar* var) {
    qwrData20* d = Data20(this);
    if (!d) return -1;
    qwrVCBuildState& st = *d->vc_build;
    qwrVCMemHdr* b = st.bcn_live ? st.bcn_comm_vc_mem : nullptr;
    if (!b || !st.bcn_exact || !var) {
        VCB_CHECK_FAILED();
        return -1;
    }
    // Compact the arrays to the count the buffer holds.
    const uint32_t n = b->vc_elem_count;
    const uint32_t T = qwrBuildTimeWidth(b), S = qwrVCMemSeqWidth(b);
    // For a fixed-size value this is the packed stride, the distance at which the inserts placed
    // the values.
    const uint64_t e = BcnStride(st, var);
    qwrVCMemLayout L;
    bool ok = false;
    if (st.bcn_form == QWR_BCN_FORM_PROP) {
        L = qwrVCMemComputeLayout(b, 4);
        const unsigned char* src[5] = {st.val_arr, st.xtag_arr, st.xtag2_arr, st.seq_num_arr, st.ctrl_arr};
        const uint64_t dst[5] = {L.val_off, L.xtag_off, L.xtag2_off, L.seq_off, L.ctrl_off};
        // Only the filled part is moved, so the sizes use the held count n and not the capacity
        // the arrays were laid out for.
        const uint64_t bytes[5] = {uint64_t{n} * 4, uint64_t{n} * T, uint64_t{n} * T, uint64_t{n} * S, n};
        ok = CompactBuffer(b, L, src, dst, bytes, 5);
    } else {
        const uint8_t variant = b->pattern_style == QWR_PAT_TRANS ? QWR_LAYOUT_TRANS_DELTAS : QWR_LAYOUT_PLAIN;
        L = qwrVCMemComputeLayout(b, e, variant);
        // Without flags the first entry is null and its size 0, and CompactBuffer passes over it;
        // the remaining three arrays are common to these forms.
        const unsigned char* src[4] = {st.bcn_form == QWR_BCN_FORM_NV ? qwrVCMemData(b) : nullptr, st.val_arr,
                                       st.xtag_arr, st.seq_num_arr};
        const uint64_t dst[4] = {L.flag_off, L.val_off, L.xtag_off, L.seq_off};
        const uint64_t bytes[4] = {st.bcn_form == QWR_BCN_FORM_NV ? n : 0, n * e, uint64_t{n} * T, uint64_t{n} * S};
        // The stride is checked before the move, so a value size that does not match leaves the
        // buffer as it was.
        ok = (st.bcn_form != QWR_BCN_FORM_FIXED || e <= st.bcn_val_size) && CompactBuffer(b, L, src, dst, bytes, 4);
    }
    if (!ok) {
        VCB_CHECK_FAILED();
        return -1;
    }
    // As with the BC1 buffer, ownership is given up before linking, and the run is freed below
    // only if the var did not take it.
    st.bcn_live = 0;
    st.bcn_exact = 0;
    char linked = 0;
    const qwaxRC rc = st.session_range && GetGlitchNum() == 1 ? InsertVCMemAndRemoveGlitchVC(var, b, &linked)
                                                               : InsertVCMem(var, b, &linked);
    if (!linked) {
        FreeRun(this, b);
        st.bcn_comm_vc_mem = nullptr;
    }
    return rc;
}

// ---- the toggle buffer -----------------------------------------------------------------------

qwaxRC qwrDisk::BC1TVCVCCBuf_GetReady() {
    qwrData20* d = Data20(this);
    if (!d) return -1;
    qwrVCBuildState& st = *d->vc_build;
    if (!EnsureArea(st)) {
        ReportOutOfMemory("qwrDisk::GetVCBuildArea");
        return -3;
    }
    // The toggle buffer lives only in the area, so making it ready ends a shared BC1 or BCN
    // buffer. Elements still held there must have been cut into blocks before.
    ClaimArea(st, QWR_AREA_TOGGLE);
    qwrVCMemHdr* b = reinterpret_cast<qwrVCMemHdr*>(st.area);
    // Toggle elements are bare 64-bit times: no sequence numbers and no values, as the two
    // alternating values stand in the header.
    InitHeader(b, QWR_PAT_TOGGLE, 1, 0, 0);
    st.tvc_vc_mem = b;
    st.tvc_xtag_arr = st.tvc_xtag_cur = qwrVCMemData(b);
    ResetInsertMarks(st);
    return 0;
}

qwaxRC qwrDisk::BC1TVCVCBuf_Insert(const uint2& xtag) {
    qwrVCBuildState* st = GetVCBuildState();
    qwrVCMemHdr* b = st ? st->tvc_vc_mem : nullptr;
    if (!b) {
        VCB_CHECK_FAILED();
        return -1;
    }
    // The capacity follows from the area at 8 bytes per time and is computed on each insert, since
    // the state keeps no maximum for this buffer.
    const uint64_t room = (QWR_VC_BUILD_AREA_SIZE - QWR_VCMEM_HDR_SIZE) / 8;
    if (b->vc_elem_count >= room) {
        VCB_REPORT("Data error in BC1TVCVCBuf_Insert().\n", kUserVCData);
        return -1;
    }
    NoteInsertTime(*st, xtag);
    InsertOneXTag(st->tvc_xtag_cur, b, xtag);
    ++b->vc_elem_count;
    return 0;
}

qwaxRC qwrDisk::BC1TVCVCBuf_Reset() {
    qwrVCBuildState* st = GetVCBuildState();
    qwrVCMemHdr* b = st ? st->tvc_vc_mem : nullptr;
    if (!b) return -1;
    // The two header values stay, so a refill continues with the same pair; the caller has to set
    // them if the next element starts with the other value.
    b->vc_elem_count = 0;
    st->tvc_xtag_cur = st->tvc_xtag_arr;
    return 0;
}

qwaxRC qwrDisk::BC1TVCVCBuf_BuildDltVCMemBlk(qwrVar* var) {
    qwrData20* d = Data20(this);
    qwrVCMemHdr* b = d ? d->vc_build->tvc_vc_mem : nullptr;
    if (!b || !var) {
        VCB_CHECK_FAILED();
        return -1;
    }
    return CutRanges(*d, d->vc_build->tvc_xtag_arr, qwrBuildTimeWidth(b), b->vc_elem_count,
                     [&](unsigned first, unsigned last, unsigned char w) {
                         return __BuildAndInsertTVCDltVCMem(var, first, last, w);
                     });
}

qwaxRC qwrDisk::__BuildAndInsertTVCDltVCMem(qwrVar* var, unsigned first, unsigned last, unsigned char width) {
    qwrData20* d = Data20(this);
    if (!d) return -1;
    const qwrVCBuildState& st = *d->vc_build;
    // The element size is 0, because only times are stored. MakeCutBlock copies the header with
    // both values, which the parity step below may still exchange: a range starting at element 33
    // begins with the second value.
    CutBlock c = MakeCutBlock(this, *d, st.tvc_vc_mem, st.tvc_xtag_arr, nullptr, first, last, width, QWR_PAT_TOGGLE, 0,
                              QWR_LAYOUT_PLAIN, "qwrDisk::__BuildAndInsertTVCDltVCMem");
    if (!c.blk) return c.rc;
    // A block that starts at an odd element starts with the second value.
    if (first % 2) std::swap(c.blk->first_val, c.blk->second_val);
    // Toggle blocks go straight into the var; this path has no pending choice.
    return LinkBuilt(this, var, c.blk, 0);
}

// ---- pending list and copies -----------------------------------------------------------------

qwaxRC qwrDisk::UpdateIncoreVC_InsertVCMem(qwrVCMemHdr* block) {
    qwrVCBuildState* st = GetVCBuildState();
    if (!st || !block) return -1;
    // The first block becomes head and tail at once and needs no links. Order of insertion is
    // kept, as later blocks go behind the tail.
    if (!st->pending_head) {
        st->pending_head = st->pending_tail = block;
        return 0;
    }
    const qwrIVCContainer* t = GetQwaxVCContainer();
    // A container keeps the chain links itself, so they are set through it; without one the links
    // in the headers are used. Both directions are set before the tail moves on.
    if (t) {
        t->SetNextVCMemHdr(st->pending_tail, block);
        t->SetPrevVCMemHdr(block, st->pending_tail);
    } else {
        st->pending_tail->next_vc_mem = block;
        block->prev_vc_mem = st->pending_tail;
    }
    st->pending_tail = block;
    return 0;
}

qwaxRC qwrDisk::CopyVCFromOneBCNCommVCMemToAnother(qwrVar* var, unsigned valBytes, unsigned char*& valCur,
                                                   unsigned char*& xtagCur, unsigned char*&, unsigned char*&,
                                                   unsigned char*& seqCur, qwrVCMemHdr* src, qwrVCMemHdr* dst) {
    qwrVCBuildState* st = GetVCBuildState();
    qwrVCMemAccess* access = GetVCMemAccess();
    if (!st || !access || !var || !src || !dst) {
        VCB_CHECK_FAILED();
        return -1;
    }
    // Only the build buffers have a known capacity.
    uint32_t cap = 0, slot = 0;
    // The capacity and slot size come from the build state, so a destination other than the two
    // build buffers cannot be checked and is refused.
    if (dst == st->bcn_comm_vc_mem) {
        cap = st->vc_elem_max_count;
        slot = st->bcn_val_size;
    } else if (dst == st->bc1_comm_vc_mem) {
        cap = st->bc1_max_count;
        slot = 1;
    } else {
        VCB_CHECK_FAILED();
        return -1;
    }
    const bool packed = VarPacked(var);
    const uint32_t b = var->byte_count;
    // For a packed var valBytes is ignored and the var's byte count used. The scratch buffer must
    // already exist with room for the unpacked value; it is not allocated here.
    if ((packed ? b : valBytes) > slot || (packed && !st->val_scratch) || (packed && st->val_scratch_size < b)) {
        VCB_CHECK_FAILED();
        return -1;
    }
    const qwrVCVar vv = qwrVCVarOf(var);
    // Blocks can hold extra elements besides the real ones, so the loop starts at the first real
    // index and runs for the real count. With first 1 and real 4, elements 1 to 4 are copied.
    const uint32_t real = qwrVCMemHdr::GetRealCount(src);
    const uint32_t first = qwrVCMemHdr::GetFirstRealIdx(src);
    const uint64_t base = U64(dst->base_xtag);
    for (uint32_t i = first; i < first + real; ++i) {
        // Checked per element, so a source larger than the free room is copied in part: elements
        // up to the limit stay in the destination and the call returns -1.
        if (dst->vc_elem_count >= cap) {
            VCB_REPORT("Data error in CopyVCFromOneBCNCommVCMemToAnother().\n", kUserVCData);
            return -1;
        }
        uint2 t{0, 0};
        unsigned char* val = nullptr;
        unsigned seq = 0;
        // The accessor resolves the source's pattern, widths and base, so the source may be stored
        // quite differently from the destination.
        const qwaxRC rc = access->GetXTagValSeqNumByVCMemIdx(&vv, &t, &val, &seq, src, i);
        if (rc != 0) return rc;
        if (packed) {
            // The accessor gives back a pointer into memory it manages, and packing works in
            // place, so the value is copied to the scratch buffer first.
            std::memcpy(st->val_scratch, val, b);
            if (b) __CompressBCNVC(st->val_scratch, b);
            InsertOneValue(valCur, st->val_scratch, b ? (b - 1) / 4 + 1 : 0);
        } else {
            InsertOneValue(valCur, val, valBytes);
        }
        const uint64_t tv = U64(t);
        // The time is stored relative to the destination's base, as a distance without sign.
        const uint64_t diff = tv >= base ? tv - base : base - tv;
        // The destination's own time type decides the form: 8 bytes with the high word first, or 4
        // bytes, in which case a distance beyond 32 bits is refused.
        if (dst->xtag_type != 0) {
            qwrVCStore32(xtagCur, static_cast<uint32_t>(diff >> 32));
            qwrVCStore32(xtagCur + 4, static_cast<uint32_t>(diff));
            xtagCur += 8;
        } else {
            if ((diff >> 32) != 0) {
                VCB_REPORT("Data error in CopyVCFromOneBCNCommVCMemToAnother().\n", kUserVCData);
                return -1;
            }
            qwrVCStore32(xtagCur, static_cast<uint32_t>(diff));
            xtagCur += 4;
        }
        // The high four bits of width_info give the sequence width. If they are 0 the destination
        // has no sequence array, and the cursor must not be written through.
        if ((dst->width_info >> 4) != 0) {
            qwrVCStore32(seqCur, seq);
            seqCur += 4;
        }
        // The count goes into the destination header, while the cursors are moved through the
        // references, so the caller's own cursors stay in step with it.
        ++dst->vc_elem_count;
    }
    return 0;
}
