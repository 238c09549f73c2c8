// The view an iterator keeps of the run it stands on (qwrVCRunView in its
// state): what a read can take straight from the run, and the checks by
// which a kept view still holds. A walk reads many elements of one run, so
// the run's layout is worked out once per run and kept, together with the
// header words and var facts it follows from: a run changed in place or
// replaced at the same address is worked out again. Runs the view does not
// cover take the general road. Internal to src/traverse/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "traverse/trvs_internal.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_bus_pack.h"

// What a read can take straight from the run.
enum : uint32_t {
    kViewNone = 0,  // the general road
    kViewScalar,    // times, one value byte per element
    kViewToggle,    // times; values alternate first and second value
    kViewClock,     // first time and period; values alternate
    kViewDirect,    // times; the value bytes are the value
    kViewPlanes,    // times; the value is unpacked from its a/b (c/d) planes
    kViewTimes,     // times; the value takes the general road
};

// The key of a view: the run's element count, width, format and block flags
// (eight bytes in a row), its pattern and time type (two more), the var's
// byte count and packing.
static_assert(offsetof(qwrVCMemHdr, block_flags) == offsetof(qwrVCMemHdr, vc_elem_count) + 7 &&
                  offsetof(qwrVCMemHdr, width_info) == offsetof(qwrVCMemHdr, vc_elem_count) + 4 &&
                  offsetof(qwrVCMemHdr, format_info) == offsetof(qwrVCMemHdr, vc_elem_count) + 5 &&
                  offsetof(qwrVCMemHdr, xtag_type) == offsetof(qwrVCMemHdr, pattern_style) + 1,
              "the view key reads the run header's words in place");
inline void trvViewKey(const qwrVCMemHdr* r, const qwrVar* v, uint64_t key[2]) {
    uint64_t words = 0;
    uint16_t kind = 0;
    std::memcpy(&words, &r->vc_elem_count, sizeof words);
    std::memcpy(&kind, &r->pattern_style, sizeof kind);
    key[0] = words;
    key[1] = uint64_t{kind} | uint64_t{(v->inf & qwrVCVar::QWR_VAR_PACKED) != 0} << 16 | uint64_t{v->byte_count} << 32;
}

// Works out the view of the iterator's current run (s->curr, not null) for
// the key given (traverse/trvs_jump.cpp).
void trvRenewView(VCTrvsHdlState* s, const uint64_t key[2]);

// The view of the iterator's current run (s->curr, not null), worked out
// when the kept one is not the current run's, or null when the element at
// idx is not read through it. The owner is the iterator's for its whole
// life, so the view follows from the run and the var alone.
inline const qwrVCRunView* trvViewOf(VCTrvsHdlState* s) {
    const qwrVCMemHdr* r = s->curr;
    if (s->var == nullptr) return nullptr;
    uint64_t key[2];
    trvViewKey(r, s->var, key);
    const qwrVCRunView& w = s->view;
    if (w.run != r || w.key[0] != key[0] || w.key[1] != key[1]) [[unlikely]]
        trvRenewView(s, key);
    return w.kind != kViewNone && s->idx < r->vc_elem_count ? &w : nullptr;
}

// Time of element i of run r through its view (of a kind with times): the
// view holds only for 32- or 64-bit times of 2, 4 or 8 bytes.
inline uint64_t trvViewXTag(const qwrVCMemHdr* r, const qwrVCRunView& w, uint32_t i) {
    const unsigned char* p = qwrVCMemData(r) + w.xtag_off + uint64_t{i} * w.time_width;
    const uint64_t base = (uint64_t{r->base_xtag.H} << 32) | r->base_xtag.L;
    return base + qwrVCLoadDelta(p, w.time_width);
}

// The value of the current element of a usable run through its view
// (trvViewOf(s) answered w): true with rc set when the view answers, false
// when the value takes the general road. Plane values are unpacked into the
// var's unpack buffer, as the general accessor does; without one the answer
// is -1 with *value untouched.
inline bool trvViewVC(VCTrvsHdlState* s, const qwrVCRunView& w, unsigned char** value, qwaxRC& rc) {
    qwrVCMemHdr* r = s->curr;
    rc = 0;
    switch (w.kind) {
        case kViewScalar: *value = qwrVCMemData(r) + w.val_off + s->idx; return true;
        case kViewToggle:
        case kViewClock: *value = (s->idx % 2 == 0) ? &r->first_val : &r->second_val; return true;
        case kViewDirect: *value = qwrVCMemData(r) + w.val_off + uint64_t{s->idx} * w.elem_size; return true;
        case kViewPlanes: {
            const qwrVCVar vv = qwrVCVarOf(s->var);
            unsigned char* buf = w.access->GetBusDecompressBuf(&vv);
            if (buf == nullptr) {
                rc = -1;
                return true;
            }
            DecompressBCNABVC(vv.byte_count, qwrVCMemData(r) + w.val_off + uint64_t{s->idx} * w.elem_size, buf);
            *value = buf;
            return true;
        }
        default: return false;
    }
}
