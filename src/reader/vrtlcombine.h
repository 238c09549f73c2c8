// How a virtual object combines the answers of its sources.
//
// Each helper asks the sources in order through the given question (a
// callable taking a qwrRealObject*) and folds the answers by one rule:
//   own    the virtual object answers from its own header copy (no helper);
//   first  source 0 answers (a fallback when there is no source 0);
//   any    true at the first source that answers true; no sources: false;
//   all    false at the first source that answers false; no sources: true;
//   same   source 0's value when every source gives it, the given value as
//          soon as one differs; no sources: 0;
//   min, max, sum   the unsigned minimum (from 0xFFFFFFFF), maximum or sum.
// Empty source slots are skipped. A source filter (for example "not a
// streamlined value-change file") leaves sources out of every rule.
#pragma once

#include <cstdint>

#include "load/qwrRealObject.h"

namespace vrtlcombine {

// Every source is asked.
inline bool AllSources(qwrRealObject*) { return true; }

// In a streamlined virtual file (type 4) the streamlined value-change files
// are not asked; every source is asked in the other types.
bool NotStreamlinedVCFile(qwrRealObject* src);
inline auto SkipVCFilesOf(const qwrRealObject* vrtl) {
    const bool streamlined = vrtl->vrtl_file_type == 4;
    return [streamlined](qwrRealObject* src) { return !streamlined || NotStreamlinedVCFile(src); };
}

template <class Ask, class Keep = bool (*)(qwrRealObject*)>
char Any(const qwrRealObject* v, Ask ask, Keep keep = AllSources) {
    for (uint16_t i = 0; v->sources != nullptr && i < v->src_count; ++i) {
        qwrRealObject* s = v->sources[i];
        if (s != nullptr && keep(s) && ask(s)) return 1;
    }
    return 0;
}

template <class Ask, class Keep = bool (*)(qwrRealObject*)>
char All(const qwrRealObject* v, Ask ask, Keep keep = AllSources) {
    for (uint16_t i = 0; v->sources != nullptr && i < v->src_count; ++i) {
        qwrRealObject* s = v->sources[i];
        if (s != nullptr && keep(s) && !ask(s)) return 0;
    }
    return 1;
}

template <class T, class Ask, class Keep = bool (*)(qwrRealObject*)>
T Same(const qwrRealObject* v, Ask ask, T differ, Keep keep = AllSources) {
    bool have = false;
    T first{};
    for (uint16_t i = 0; v->sources != nullptr && i < v->src_count; ++i) {
        qwrRealObject* s = v->sources[i];
        if (s == nullptr || !keep(s)) continue;
        const T value = static_cast<T>(ask(s));
        if (!have) {
            first = value;
            have = true;
        } else if (value != first) {
            return differ;
        }
    }
    return have ? first : T{};
}

// The unsigned answer kept by better(value, best), from start.
template <class Better, class Ask, class Keep>
uint32_t Pick(const qwrRealObject* v, uint32_t start, Better better, Ask ask, Keep keep) {
    uint32_t best = start;
    for (uint16_t i = 0; v->sources != nullptr && i < v->src_count; ++i) {
        qwrRealObject* s = v->sources[i];
        if (s == nullptr || !keep(s)) continue;
        const auto value = static_cast<uint32_t>(ask(s));
        if (better(value, best)) best = value;
    }
    return best;
}

template <class Ask, class Keep = bool (*)(qwrRealObject*)>
uint32_t Min(const qwrRealObject* v, Ask ask, Keep keep = AllSources) {
    return Pick(v, 0xFFFFFFFFu, [](uint32_t a, uint32_t b) { return a < b; }, ask, keep);
}

template <class Ask, class Keep = bool (*)(qwrRealObject*)>
uint32_t Max(const qwrRealObject* v, Ask ask, Keep keep = AllSources) {
    return Pick(v, 0u, [](uint32_t a, uint32_t b) { return a > b; }, ask, keep);
}

template <class Ask, class Keep = bool (*)(qwrRealObject*)>
uint64_t Sum(const qwrRealObject* v, Ask ask, Keep keep = AllSources) {
    uint64_t sum = 0;
    for (uint16_t i = 0; v->sources != nullptr && i < v->src_count; ++i) {
        qwrRealObject* s = v->sources[i];
        if (s != nullptr && keep(s)) sum += static_cast<uint64_t>(ask(s));
    }
    return sum;
}

// Source 0, or null when there is none.
inline qwrRealObject* Source0(const qwrRealObject* v) {
    return v->sources != nullptr && v->src_count != 0 ? v->sources[0] : nullptr;
}

template <class T, class Ask>
T First(const qwrRealObject* v, Ask ask, T none) {
    qwrRealObject* s = Source0(v);
    return s != nullptr ? static_cast<T>(ask(s)) : none;
}

}  // namespace vrtlcombine
