// Signal lists and loading on a virtual object: each call goes to the
// sources by the object's mode. Switch sources hold the same signals (every
// source is asked); a split idcode lives in one source; a stitch or
// streamlined idcode stands for the list of same-name idcodes over the
// sources. A source loads inside the bracket that lets it read as part of
// the virtual object; once the bracket is taken it is always restored.
#include <cstdint>
#include <vector>

#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "load/vrtlbracket.h"
#include "load/vrtlstate.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

// These values are matched against vrtl_file_type; any other value falls to the default branches
// below, which warn, though some then return -1 and others 0.
enum Mode { kSwitch = 1, kSplit = 2, kStitch = 3, kStreamlined = 4 };
// Exclusive upper bound for idcodes in the array loads: a negative idcode, or one at or above this
// value, is passed over without an error.
constexpr int kFakeIdcode = 0x7FFFFFFD;
using qwrvrtl::Bracketed;
using qwrvrtl::kResetSilent;

// The source index of a source object (the object's own list).
unsigned IndexOf(const qwrRealObject* v, const qwrRealObject* s) {
    for (unsigned i = 0; i < v->src_count; ++i)
        if (v->sources[i] == s) return i;
    // One past the last valid index stands for "not found", so the result may index sources only
    // when s is one of the object's own sources.
    return v->src_count;
}

// Calls f(source, real idcode) for every same-name idcode of a stitch or
// streamlined idcode: the list's failure, -1 for an entry without source, or
// the first non-zero result of f.
template <class F>
qwaxRC ForEachStitched(qwrRealObject* v, int idcode, F f) {
    int* list = nullptr;
    if (const qwaxRC rc = v->GetIdcodeArrFromVrtlStitchTableByIdcode(idcode, list); rc != 0) return rc;
    // The list holds virtual idcodes and ends at -1, so each entry still has to be mapped to its
    // source and the idcode used there. A failure stops the walk, but entries already handled keep
    // what f did to them.
    for (int k = 0; list[k] != -1; ++k) {
        int real = 0;
        qwrRealObject* s = v->GetRealObjAndVarIdcodeByVirtualVarIdcode(list[k], real);
        if (s == nullptr) return -1;
        if (const qwaxRC rc = f(s, real); rc != 0) return rc;
    }
    return 0;
}

// The array load of a split object: the first idcode that maps to a source
// picks the batch source; its idcodes load in one call, the others one by
// one on their own sources.
template <class LoadArray>
qwaxRC SplitArrayLoad(qwrRealObject* v, unsigned count, const int* idcodes, LoadArray load) {
    // Each idcode adds at most one entry, so count places are enough; asking for at least one
    // avoids a zero-byte request when count is 0.
    auto* batch = static_cast<int*>(qwrMalloc((count != 0 ? count : 1) * sizeof(int), "qwrRealObject::VrtlLoadSignalArray"));
    if (batch == nullptr) {
        sysWarn("Failed to allocate memory in VrtlLoadSignalArray.\n");
        return -3;
    }
    qwrRealObject* home = nullptr;
    unsigned n = 0;
    for (unsigned k = 0; k < count; ++k) {
        const int id = idcodes[k];
        if (id < 0 || id >= kFakeIdcode) continue;
        int real = 0;
        qwrRealObject* s = v->GetRealObjAndVarIdcodeByVirtualVarIdcode(id, real);
        // An idcode that maps to no source is skipped here, whereas VrtlUnloadSignals fails on it.
        if (s == nullptr) continue;
        if (home == nullptr) home = s;
        // With idcodes {10, 20, 11}, where 10 and 11 live in source A and 20 in source B, A
        // becomes home. B loads its one idcode during the loop, and A loads its two together after
        // it. Home's load therefore comes last, whatever the order of the array.
        if (s == home) {
            batch[n++] = real;
            continue;
        }
        const qwaxRC rc = Bracketed(v, IndexOf(v, s), [&](qwrRealObject* src) { return load(src, 1u, &real); });
        if (rc != 0) {
            // Leaving here means the batch gathered for home is never loaded, while single loads
            // already made on other sources stay in place.
            qwrFree(batch);
            return rc;
        }
    }
    qwaxRC rc = 0;
    // With no mapped idcode there is nothing to load and the result stays 0, unlike the stitch
    // branch of ArrayLoad, which returns -1 when it loaded nothing.
    if (home != nullptr) rc = Bracketed(v, IndexOf(v, home), [&](qwrRealObject* src) { return load(src, n, batch); });
    qwrFree(batch);
    return rc;
}

// The array load by mode; load(source, count, idcodes) is the source's form.
template <class LoadArray>
qwaxRC ArrayLoad(qwrRealObject* v, unsigned count, int* const idcodes, LoadArray load) {
    if (idcodes == nullptr && count != 0) return -1;
    switch (v->vrtl_file_type) {
        case kSwitch: {
            bool any = false;
            for (unsigned i = 0; i < v->src_count; ++i) {
                qwaxRC loaded = 0;
                vrtlModSrcObjDataBuf buf;
                // The bracket is written out because Bracketed folds everything into one code.
                // Here a failed reset or restore must end the walk, while a failed load only
                // leaves any unchanged and the next source is still asked.
                if (const qwaxRC rc = v->VrtlResetSrcObjBfrReadQWAX(i, buf, kResetSilent); rc != 0) return rc;
                loaded = load(v->sources[i], count, idcodes);
                if (const qwaxRC rc = v->VrtlRestoreSrcObjAfterReadQWAX(i, buf); rc != 0) return rc;
                any = any || loaded == 0;
            }
            // One source that loads is enough: results of -1, 0, -1 give 0, and -1 comes back only
            // when no source succeeded.
            return any ? 0 : -1;
        }
        case kSplit: return SplitArrayLoad(v, count, idcodes, load);
        case kStitch:
        case kStreamlined: {
            bool any = false;
            for (unsigned k = 0; k < count; ++k) {
                if (idcodes[k] < 0 || idcodes[k] >= kFakeIdcode) continue;
                // Each idcode of the group loads alone, as an array of one, inside the bracket of
                // its own source; the first failure ends the whole array load.
                const qwaxRC rc = ForEachStitched(v, idcodes[k], [&](qwrRealObject* s, int real) {
                    return Bracketed(v, IndexOf(v, s), [&](qwrRealObject* src) { return load(src, 1u, &real); });
                });
                if (rc != 0) return rc;
                any = true;
            }
            return any ? 0 : -1;
        }
        default:
            sysWarn("virtual file type error in VrtlLoadSignalArray().\n");
            return -1;
    }
}

}  // namespace

// No bracket is taken here. A switch object passes the idcode on unchanged, the other modes
// translate it first. When a source fails, the sources before it keep the added signal.
qwaxRC qwrRealObject::VrtlAddToSignalList(int idcode, qwrMinMaxAnalogValRec* val, char* data) {
    switch (vrtl_file_type) {
        case kSwitch:
            for (uint16_t i = 0; i < src_count; ++i)
                if (const qwaxRC rc = sources[i]->qwrAddToSignalList(idcode, val, data); rc != 0) return rc;
            return 0;
        case kSplit: {
            int real = 0;
            qwrRealObject* s = GetRealObjAndVarIdcodeByVirtualVarIdcode(idcode, real);
            return s != nullptr ? s->qwrAddToSignalList(real, val, data) : -1;
        }
        case kStitch:
        case kStreamlined:
            return ForEachStitched(this, idcode,
                                   [&](qwrRealObject* s, int real) { return s->qwrAddToSignalList(real, val, data); });
        default:
            sysWarn("virtual file type error in VrtlAddToSignalList().\n");
            return -1;
    }
}

char qwrRealObject::VrtlIsInSignalList(int idcode) {
    // A switch object answers 0 without asking its sources, even if the idcode was added to their
    // lists.
    if (vrtl_file_type == kSwitch) return 0;
    int real = 0;
    qwrRealObject* s = GetRealObjAndVarIdcodeByVirtualVarIdcode(idcode, real);
    if (s == nullptr) {
        sysWarn("Failed to get real qwrobject in VrtlIsInSignalList.\n");
        return 0;
    }
    // Only the source this idcode maps to directly is asked; for a stitched idcode the rest of its
    // group is not looked at.
    return s->qwrIsInSignalList(real);
}

qwaxRC qwrRealObject::VrtlResetSignalList() {
    for (uint16_t i = 0; i < src_count; ++i)
        if (const qwaxRC rc = sources[i]->qwrResetSignalList(0); rc != 0) return rc;
    // The object's own list is cleared only after every source has been reset, so a failing source
    // leaves it as it was.
    if (obj_data20 != nullptr && obj_data20->sig_list.count != 0) (void)ResetSignalList(0);
    return 0;
}

qwaxRC qwrRealObject::VrtlLoadSignals() {
    // A streamlined object starts at source 1, so source 0 is not loaded by this call.
    const unsigned first = vrtl_file_type == kStreamlined ? 1 : 0;
    return qwrvrtl::BracketedOnEverySource(this, first, [](qwrRealObject* s) { return s->qwrLoadSignals(); });
}

qwaxRC qwrRealObject::VrtlLoadSignalArray(unsigned int count, int* const idcodes) {
    return ArrayLoad(this, count, idcodes,
                     [](qwrRealObject* s, unsigned n, int* ids) { return s->qwrLoadSignalArray(n, ids); });
}

qwaxRC qwrRealObject::VrtlLoadSignalArray(unsigned int count, int* const idcodes, qwaxXTag& time) {
    // The lambda holds time by reference, so every source load is given the caller's own tag
    // rather than a copy kept in the lambda.
    return ArrayLoad(this, count, idcodes,
                     [&time](qwrRealObject* s, unsigned n, int* ids) { return s->qwrLoadSignalArray(n, ids, time); });
}

// Unloading stops at the first failure, and idcodes handled before it stay unloaded. There is no
// filter on idcode range as in the array loads: each entry must map to a source, or to a stitch
// list in the stitched modes.
qwaxRC qwrRealObject::VrtlUnloadSignals(int* idcodes, unsigned int count) {
    if (idcodes == nullptr && count != 0) return -1;
    switch (vrtl_file_type) {
        case kSwitch:
            for (uint16_t i = 0; i < src_count; ++i)
                if (const qwaxRC rc = sources[i]->qwrUnloadSignals(idcodes, count); rc != 0) return rc;
            return 0;
        case kSplit:
            for (unsigned k = 0; k < count; ++k) {
                int real = 0;
                qwrRealObject* s = GetRealObjAndVarIdcodeByVirtualVarIdcode(idcodes[k], real);
                if (s == nullptr) {
                    sysWarn("Get Read Object error in VrtlUnloadSignals().\n");
                    return -1;
                }
                if (const qwaxRC rc = s->qwrUnloadSignals(real); rc != 0) return rc;
            }
            return 0;
        case kStitch:
        case kStreamlined:
            for (unsigned k = 0; k < count; ++k) {
                int* list = nullptr;
                if (const qwaxRC rc = GetIdcodeArrFromVrtlStitchTableByIdcode(idcodes[k], list); rc != 0) return rc;
                for (int j = 0; list[j] != -1; ++j) {
                    int real = 0;
                    qwrRealObject* s = GetRealObjAndVarIdcodeByVirtualVarIdcode(list[j], real);
                    if (s == nullptr) {
                        sysWarn("Get Read Object error in VrtlUnloadSignals().\n");
                        return -1;
                    }
                    if (const qwaxRC rc = s->qwrUnloadSignals(real); rc != 0) return rc;
                }
            }
            return 0;
        default:
            sysWarn("Virtual file type error in VrtlUnloadSignals().\n");
            return 0;
    }
}

qwaxRC qwrRealObject::VrtlUnloadSignals(int idcode) {
    if (idcode < 0) return -1;
    switch (vrtl_file_type) {
        case kSwitch:
            // Results are dropped so that every source gets the request, in contrast to the array
            // form, which stops at the first source that fails.
            for (uint16_t i = 0; i < src_count; ++i) (void)sources[i]->qwrUnloadSignals(idcode);
            return 0;
        case kSplit: {
            int real = 0;
            qwrRealObject* s = GetRealObjAndVarIdcodeByVirtualVarIdcode(idcode, real);
            return s != nullptr ? s->qwrUnloadSignals(real) : -1;
        }
        case kStitch:
        case kStreamlined:
            return ForEachStitched(this, idcode, [](qwrRealObject* s, int real) { return s->qwrUnloadSignals(real); });
        default:
            sysWarn("virtual file type error.\n");
            return 0;
    }
}

qwaxRC qwrRealObject::VrtlPurgeSignals() {
    // A switch object refuses before any source is touched; in the other modes every source is
    // purged and single failures are not reported.
    if (vrtl_file_type == kSwitch) return -1;
    for (uint16_t i = 0; i < src_count; ++i) (void)sources[i]->qwrPurgeSignals();
    return 0;
}

qwaxRC qwrRealObject::VrtlSetViewWindow(qwaxXTag* start, qwaxXTag* close, char quiet, char merge) {
    if (start == nullptr || close == nullptr) return -1;
    auto later = [](const qwaxXTag& a, const qwaxXTag& b) { return CompareXTag(a, b) > 0; };
    for (uint16_t i = 0; i < src_count; ++i) {
        qwrRealObject* s = sources[i];
        // Fresh copies for each source keep the clipping done for one from narrowing the window of
        // the next, and leave the caller's tags untouched.
        qwaxXTag from = *start, to = *close;
        if (vrtl_file_type == kSwitch && s->data20 != nullptr) {
            // Each source gets the part of the window over its own range.
            const qwaxXTag lo = *s->data20->min_xtag_ptr, hi = *s->data20->max_xtag_ptr;
            // A window of 50 to 200 over a source that covers 100 to 150 becomes 100 to 150. In
            // modes other than switch, or without data20, the source gets the window as given.
            if (later(lo, from)) from = lo;
            if (later(to, hi)) to = hi;
        }
        (void)s->qwrSetViewWindow(&from, &to, quiet, merge);
    }
    return 0;
}

// ---- transaction ids ------------------------------------------------------------------------------

int qwrVrtlTransId(unsigned short index, int id) {
    // The index has only the top 8 bits of the id, so 255 is the largest that fits.
    if (index >= 256) {
        sysWarn("File index can't >= 256 in GetVrtlTransId().\n");
        return 0;
    }
    // Index 2 with id 5 gives 0x02000005, and index 0 leaves the id as it is. The id has to stay
    // below 0x1000000, or it would run into the index bits. The sum is done unsigned because an
    // index of 128 or more reaches the sign bit.
    return static_cast<int>((static_cast<unsigned>(index) << 24) + static_cast<unsigned>(id));
}

int qwrVrtlHighestIdcode(const qwrRealObject* v) {
    if (v->src_count == 0) return 0;
    // The last column of the last row: with 3 rows and 2 sources this reads [2][1]. Without rows
    // the single bounds array serves instead, and 0 means that no bound is known.
    if (v->var_row_count != 0) return v->cum_var_rows[v->var_row_count - 1][v->src_count - 1];
    return v->cum_max_var_idcode != nullptr ? v->cum_max_var_idcode[v->src_count - 1] : 0;
}
