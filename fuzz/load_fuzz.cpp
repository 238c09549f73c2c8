// Fuzz target "load": arbitrary bytes as a file, opened through
// qwrObject::qwrOpen3; every var found by a full tree walk is put on the
// signal list, the list is loaded, and for each var a traversal handle steps
// to its last value change and back to its first, reading each time and
// value on the way, then jumps (last, first, a time met on the way, the
// times before and after all of them). Steps are bounded so that a large but
// sound file cannot make one input run for long.
//
// On a file written with re-read dumping, the vars of one name are paired
// first (the first one found the master, the others its slaves), so that a
// load merges the slaves' runs into the master.
//
// The same object then loads again: everything unloaded and the same list
// loaded anew, some vars unloaded one at a time and as an array and loaded
// again, everything purged and loaded again, the first vars loaded as an
// array, then a new list of every other var. A second object is opened
// under a header override of the outside client (a time range from the
// times met, then reversed, and texts), walks the tree, lists the first
// vars, polls its header, loads and walks them and closes. Last, the file is opened
// a second time as qwaxLoadSignal opens it: navigation read on demand, one
// var listed and loaded, its times and values written as the program writes
// them (into a sink that keeps nothing).
//
// Loads use two threads (QWR_LOAD_THREADS, unless set otherwise), so that a
// load planning enough value-change blocks runs the read-ahead workers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "fuzz_common.h"
#include "handle_walk.h"
#include "qwrOEMFuncTbl.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "qwrVarInfo.h"
#include "tree_touch.h"

namespace {

constexpr size_t kMaxVars = 256;
constexpr unsigned kMaxSteps = 4096;       // each way, per var
constexpr size_t kMaxReloadVars = 16;      // vars stepped again after a reload
constexpr unsigned kMaxReloadSteps = 512;  // each way, per var, after a reload

using qwrfuzz::Met;
using qwrfuzz::TouchPosition;
using qwrfuzz::Walk;

// Pairs the vars of one name as re-dumped vars, the first found the master.
void PairRereadVars(qwrObject* obj, const qwrfuzz::TreeTouch& touch) {
    if (!obj->qwrHasRereadDumping()) return;
    for (const auto& [name, ids] : touch.by_name)
        for (size_t i = 1; i < ids.size(); ++i) obj->qwrAddRereadSameNameVarByVarIdcode(ids[0], ids[i], 1);
}

bool Before(const qwaxXTag& a, const qwaxXTag& b) { return a.H != b.H ? a.H < b.H : a.L < b.L; }

// The time roads of a viewer on an object whose list is loaded: a view
// window over part of the times met (the listed vars read again within it),
// then loads of a range of sessions, by number and by time.
void TimeRoads(qwrObject* obj, const std::vector<int32_t>& ids, Met met) {
    obj->qwrResetSignalList();
    for (int32_t idcode : ids) obj->qwrAddToSignalList(idcode, nullptr, nullptr);
    if (Before(met.last, met.first)) std::swap(met.first, met.last);
    if (Before(met.middle, met.first) || Before(met.last, met.middle)) met.middle = met.first;
    if (obj->qwrSetViewWindow(&met.middle, &met.last) == 0) {
        obj->qwrLoadSignals();
        for (size_t i = 0; i < ids.size() && i < kMaxReloadVars; ++i) Walk(obj, ids[i], kMaxReloadSteps);
        obj->qwrUnsetViewWindow();
    }
    obj->qwrUnloadSignals();
    const unsigned sessions = obj->qwrGetSessionCount();
    const unsigned from = sessions > 1 ? 2 : 1;
    if (obj->qwrSetLoadSessionRange(from, from + 1) == 0) {
        obj->qwrLoadSignals();
        for (size_t i = 0; i < ids.size() && i < kMaxReloadVars; ++i) Walk(obj, ids[i], kMaxReloadSteps);
        obj->qwrUnloadSignals();
    }
    if (obj->qwrSetLoadSessionRangeByTime(&met.first, &met.middle) == 0) {
        obj->qwrLoadSignals();
        for (size_t i = 0; i < ids.size() && i < kMaxReloadVars; ++i) Walk(obj, ids[i], kMaxReloadSteps);
    }
}

// The facts of each var as the interface hands them out.
void TouchVarInfo(qwrObject* obj, const std::vector<int32_t>& ids) {
    for (size_t i = 0; i < ids.size() && i < kMaxReloadVars; ++i) {
        qwrVarInfo* info = nullptr;
        if (obj->qwrGetVarInfoByVarIdcode(ids[i], info) != 0 || !info) continue;
        qwrfuzz::TouchValue(*info);
        if (info->descriptor) qwrfuzz::Touch(info->descriptor, info->len_descriptor);
        if (const qwrVarInfoMda* mda = info->mda) {
            qwrfuzz::TouchValue(*mda);
            qwrfuzz::Touch(mda->left_idx_arr, mda->dim * sizeof(int32_t));
            qwrfuzz::Touch(mda->right_idx_arr, mda->dim * sizeof(int32_t));
        }
    }
}

// Unloads and reloads of a loaded list: single vars (their handles walked
// while unloaded), then an array of them and a purge of everything; each
// followed by a load and walks. Then the first vars loaded as an array.
void UnloadRoads(qwrObject* obj, const std::vector<int32_t>& ids) {
    const size_t n = std::min(ids.size(), kMaxReloadVars);
    if (n == 0) return;
    std::vector<int32_t> some(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(n));
    auto walk_some = [&] {
        for (int32_t idcode : some) Walk(obj, idcode, kMaxReloadSteps);
    };
    for (size_t i = 0; i < n; i += 2) obj->qwrUnloadSignals(some[i]);
    walk_some();
    obj->qwrLoadSignals();
    walk_some();
    obj->qwrUnloadSignals(some.data(), static_cast<unsigned>(n));
    obj->qwrPurgeSignals();
    obj->qwrLoadSignals();
    walk_some();
    obj->qwrUnloadSignals();
    obj->qwrLoadSignalArray(static_cast<unsigned>(n), some.data());
    walk_some();
}

// The outside client's header override: asked at every open and poll of
// the object, a record that replaces the header's time range and texts.
qwrOEMOverrideRec header_override{};
bool override_on = false;

void OverrideHook(int, qwrOEMOverrideRec** rec) {
    if (override_on) *rec = &header_override;
}

// A second object under an override of the range from..to, as a viewer
// takes it: the tree walked, the first vars listed, the header polled (the
// override asked again), the list loaded and walked.
void OverrideRoad(const std::vector<int32_t>& ids, qwaxXTag from, qwaxXTag to) {
    qwrOEMFuncTbl* table = qwrObject::qwrGetOEMFuncTbl();
    if (!table) return;
    table->header_override_hook = &OverrideHook;
    header_override = qwrOEMOverrideRec{from.H, from.L, to.H, to.L, "::", "10ps", "", "a simulator of the client"};
    override_on = true;
    if (qwrObject* obj = qwrfuzz::ReopenInput()) {
        qwrfuzz::TreeTouch touch;
        qwrfuzz::WalkEverything(obj, touch);
        const size_t n = std::min(ids.size(), kMaxReloadVars);
        for (size_t i = 0; i < n; ++i) obj->qwrAddToSignalList(ids[i], nullptr, nullptr);
        char finished = 0;
        obj->qwrSyncHeader(finished);
        obj->qwrLoadSignals();
        for (size_t i = 0; i < n; ++i) Walk(obj, ids[i], kMaxReloadSteps);
        obj->qwrClose();
    }
    override_on = false;
    table->header_override_hook = nullptr;
}

// qwaxLoadSignal's road for one var, on the input opened again.
void LoadSignalRoad(int32_t idcode) { qwrfuzz::SignalProgramRoad(qwrfuzz::ReopenInput(), idcode, kMaxSteps); }

// Loading by session on demand (2.0-2.2 files): a new object with it
// enabled, the first vars' handles moved forward and back by steps that
// load the sessions they reach for those vars, then to a time met.
void SessionOnDemandRoad(const std::vector<int32_t>& ids) {
    const unsigned version = qwrObject::qwrGetQwaxVersion(qwrfuzz::Scratch::Get().Path());
    if (ids.empty() || version < 20 || version > 22) return;
    qwrObject* obj = qwrfuzz::ReopenInput();
    if (!obj) return;
    if (obj->qwrEnableLoadOnDemand() == 0) {
        std::vector<int32_t> some(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), kMaxReloadVars)));
        const unsigned n = static_cast<unsigned>(some.size());
        for (size_t i = 0; i < some.size() && i < 4; ++i) {
            qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(some[i]);
            if (!h) continue;
            TouchPosition(h);
            qwaxXTag middle{};
            unsigned steps = 0;
            for (; steps < kMaxReloadSteps && h->qwrGotoNextVC(n, some.data()) == 0; ++steps) {
                TouchPosition(h);
                if (steps == 2) h->qwrGetXTag(&middle);
            }
            for (unsigned k = 0; k < steps && h->qwrGotoPrevVC(n, some.data()) == 0; ++k) TouchPosition(h);
            if (h->qwrGotoXTag(&middle, n, some.data()) == 0) TouchPosition(h);
            h->qwrFree();
        }
    }
    obj->qwrClose();
}

// A file that grows while it is read. An input that ends with the mark
// "GROW" after a 4-byte length n (little-endian) holds two versions of one
// file: its first n bytes, then the rest up to the length and the mark. The
// first version is read (tree walked, vars listed and loaded), the file is
// rewritten in place as the second, and the reader is asked to catch up
// (qwrSync, as a viewer polls a running simulation), then reads on: the tree
// again, a load, a walk of some vars.
void GrowRoad(const uint8_t* data, size_t size) {
    constexpr size_t kTrailer = 8;
    if (size < kTrailer || std::memcmp(data + size - 4, "GROW", 4) != 0) return;
    const uint8_t* n4 = data + size - kTrailer;
    const size_t first = size_t{n4[0]} | size_t{n4[1]} << 8 | size_t{n4[2]} << 16 | size_t{n4[3]} << 24;
    if (first > size - kTrailer) return;
    qwrObject* obj = qwrfuzz::OpenInput(data, first);
    if (!obj) return;
    qwrfuzz::TreeTouch touch;
    touch.max_idcodes = kMaxReloadVars;
    qwrfuzz::WalkEverything(obj, touch);
    const std::vector<int32_t> ids(touch.idcodes.begin(), touch.idcodes.end());
    for (int32_t idcode : ids) obj->qwrAddToSignalList(idcode, nullptr, nullptr);
    obj->qwrLoadSignals();
    for (int32_t idcode : ids) Walk(obj, idcode, kMaxReloadSteps);

    qwrfuzz::Scratch::Get().Rewrite(data + first, size - kTrailer - first);
    char finished = 0;
    for (int poll = 0; poll < 2 && !finished; ++poll) obj->qwrSync(finished);
    obj->qwrSyncHeader(finished);
    qwrfuzz::TreeTouch again;
    again.max_idcodes = kMaxReloadVars;
    qwrfuzz::WalkEverything(obj, again);
    for (int32_t idcode : again.idcodes) obj->qwrAddToSignalList(idcode, nullptr, nullptr);
    obj->qwrLoadSignals();
    for (int32_t idcode : again.idcodes) Walk(obj, idcode, kMaxReloadSteps);
    obj->qwrClose();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool threads = [] { return setenv("QWR_LOAD_THREADS", "2", 0) == 0; }();
    (void)threads;
    qwrObject* obj = qwrfuzz::OpenInput(data, size);
    if (!obj) return 0;
    qwrfuzz::TreeTouch touch;
    touch.max_idcodes = kMaxVars;
    touch.keep_names = true;
    qwrfuzz::WalkEverything(obj, touch);
    const std::vector<int32_t> ids(touch.idcodes.begin(), touch.idcodes.end());
    PairRereadVars(obj, touch);

    for (int32_t idcode : ids) obj->qwrAddToSignalList(idcode, nullptr, nullptr);
    obj->qwrLoadSignals();
    Met met;
    for (size_t i = 0; i < ids.size(); ++i) {
        const Met m = Walk(obj, ids[i], kMaxSteps);
        if (i == 0) met = m;
    }

    // A reload of the same list, then a new list.
    obj->qwrUnloadSignals();
    obj->qwrLoadSignals();
    for (size_t i = 0; i < ids.size() && i < kMaxReloadVars; ++i) Walk(obj, ids[i], kMaxReloadSteps);
    TouchVarInfo(obj, ids);
    UnloadRoads(obj, ids);
    obj->qwrResetSignalList();
    for (size_t i = 1; i < ids.size(); i += 2) obj->qwrAddToSignalList(ids[i], nullptr, nullptr);
    obj->qwrLoadSignals();
    for (size_t i = 1; i < ids.size() && i < 2 * kMaxReloadVars; i += 2) Walk(obj, ids[i], kMaxReloadSteps);
    TimeRoads(obj, ids, met);
    obj->qwrClose();

    // Header overrides: the middle of the first var's walk to its end, then
    // the whole range reversed.
    OverrideRoad(ids, met.middle, met.last);
    OverrideRoad(ids, met.last, met.first);

    // The signal program asks for one var: the last one found (idcode 1
    // when the walk found none), then the first.
    LoadSignalRoad(ids.empty() ? 1 : ids.back());
    if (ids.size() > 1) LoadSignalRoad(ids.front());
    SessionOnDemandRoad(ids);
    GrowRoad(data, size);
    return 0;
}
