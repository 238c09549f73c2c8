// The var records of a 1.x file: idcodes to records and back, and each
// record's entries in its tree's side arrays.
#include <cstdio>

#include "file/qwrData.h"
#include "file/qwrDisk.h"
#include "sys/messages.h"

namespace {

// Translates between idcodes and var records by walking the tree list. A tree covers consecutive
// idcodes from first_id, and its vars, hm_last_logvd and sync_vars arrays share one index, so
// finding a record's place in vars gives its entry in the others.
constexpr char kNotV1Msg[] = "QWAX is v2.0, while this API is for older QWAX file.\n";

// The tree whose var array holds the record, and its index there.
qwriTreeRec* Containing(const qwrData* d, const qwrVarRec* var, uint32_t* index) {
    if (d == nullptr || var == nullptr) return nullptr;
    for (qwriTreeRec* t = d->tree_head; t != nullptr; t = t->next) {
        if (t->vars == nullptr || var < t->vars) continue;
        // A record at vars + 3 gives index 3; vars + n is already outside and the search goes on.
        const uintptr_t i = static_cast<uintptr_t>(var - t->vars);
        if (i < t->n) {
            *index = static_cast<uint32_t>(i);
            return t;
        }
    }
    return nullptr;
}

}  // namespace

qwrVarRec* qwrDisk::LocateVarId_ByVarIdcode(int idcode) {
    if (magic != QWAX_MAGIC_1X) {
        sysWarn(kNotV1Msg);
        return nullptr;
    }
    if (data == nullptr || idcode < 0) return nullptr;
    const uint32_t c = static_cast<uint32_t>(idcode);
    for (qwriTreeRec* t = data->tree_head; t != nullptr; t = t->next) {
        // Relies on trees being listed by rising idcode. With trees 1 to 10 and 11 to 30, idcode
        // 15 skips the first and lands on index 4 of the second. A gap between trees gives null,
        // but running past the last tree also marks the file invalid.
        if (t->last_id < c) continue;
        if (t->vars == nullptr || c < t->first_id) return nullptr;
        return &t->vars[c - t->first_id];
    }
    sysWarn("There's something wrong with this file(idcode<--mapping-->signal).\n");
    data->flags &= ~QWR_D1_VALID;
    return nullptr;
}

int qwrDisk::LocateVarIdcode_ByVarId(const qwrVarRec* var) {
    if (magic != QWAX_MAGIC_1X) {
        sysWarn(kNotV1Msg);
        return -1;
    }
    uint32_t i = 0;
    const qwriTreeRec* t = Containing(data, var, &i);
    return t != nullptr ? static_cast<int>(t->first_id + i) : -1;
}

unsigned short qwrDisk::LocateHMLastLogVD_ByVarId(const qwrVarRec* var) {
    if (magic != QWAX_MAGIC_1X) {
        sysWarn(kNotV1Msg);
        return 0;
    }
    uint32_t i = 0;
    const qwriTreeRec* t = Containing(data, var, &i);
    if (t == nullptr || !data->hdr.high_mem_logvd || t->hm_last_logvd == nullptr) return 0;
    // Only the low 16 bits are returned, so 0x12345 gives 0x2345. Zero also stands for a missing
    // record or array.
    return static_cast<unsigned short>(t->hm_last_logvd[i] & 0xFFFF);
}

uint32_t* qwrDisk::LocateSyncVarId_ByVarId(const qwrVarRec* var) {
    if (magic != QWAX_MAGIC_1X) {
        sysWarn(kNotV1Msg);
        return nullptr;
    }
    uint32_t i = 0;
    qwriTreeRec* t = Containing(data, var, &i);
    return t != nullptr && t->sync_vars != nullptr ? &t->sync_vars[i] : nullptr;
}

char qwrDisk::VarHadValueOnDisk(const qwrVarRec* var) {
    if (magic != QWAX_MAGIC_1X) {
        sysWarn(kNotV1Msg);
        std::fflush(stderr);
        return 0;
    }
    if (var == nullptr) return 0;
    // A chain in the main file settles it. Otherwise a nonzero sync word counts, provided a
    // temporary file is open.
    if (var->chain != 0) return 1;
    if (data == nullptr || data->tmp_fd < 0) return 0;
    const uint32_t* sync = LocateSyncVarId_ByVarId(var);
    return sync != nullptr && *sync != 0 ? 1 : 0;
}

qwriTreeRec* qwrDisk::GetTreeHead() { return data != nullptr ? data->tree_head : nullptr; }
