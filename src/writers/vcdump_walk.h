// The walk over a run's real elements that the value-change dumps share:
// each element is read with DumpVCMem; an element without a value ends the
// walk.
#pragma once

#include <vector>

#include "load/qwrRealObject.h"
#include "vcmem/vc_compare.h"
#include "vcmem/vc_mem.h"

struct qwrDumpElem {
    unsigned index = 0;               // stored index of the element
    uint2 time{0, 0};
    unsigned char* value = nullptr;
    unsigned seq = 0;                 // sequence number, or delta time, or 0
    unsigned char* second = nullptr;  // the element's second item, where it has one
};

// Calls f(elem) for every real element of run, in stored order, until f
// returns false or an element has no value. A text shorter than the var's
// byte count (runs of string indexes hand out the text itself) is handed
// out as a copy with zeros after it, so that a dumper may read the byte
// count.
template <class F>
void qwrDumpWalk(qwrRealObject* obj, qwrVCMemHdr* run, qwrVar* var, F f) {
    if (run == nullptr || qwrVCMemHdr::GetRealCount(run) == 0) return;
    std::vector<unsigned char> text;
    for (unsigned i = qwrVCMemHdr::GetFirstRealIdx(run), last = qwrVCMemHdr::GetLastRealIdx(run); i <= last; ++i) {
        qwrDumpElem e;
        e.index = i;
        if (obj->DumpVCMem(&e.time, &e.value, &e.seq, run, i, var, &e.second) != 0 || e.value == nullptr) return;
        if (var != nullptr && qwrVCReadableBytes(run, e.value, var->byte_count) < var->byte_count) {
            text.resize(var->byte_count);
            qwrVCCopyValue(text.data(), run, e.value, var->byte_count);
            e.value = text.data();
        }
        if (!f(e)) return;
    }
}
