// Blocks decoded once for every visible signal: under load on drawing, a
// walk that is about to decode a navigation node first has the node's
// value-change block decoded for every var of the object's visible signal
// list, so the block is decompressed and read one time for all of them. A
// byte per block (per value-change file) records that this was done; a var
// added to the list later decodes its own nodes as usual.
//
// The flag arrays are sized by the blocks whose layouts the reader holds
// (never more than the header counts), so a damaged count allocates nothing
// it cannot use.
#include <algorithm>
#include <cstring>

#include "sys/memory.h"
#include "traverse/draw_internal.h"

namespace {

// Blocks of value-change file f (0 the main file) that can be read.
uint32_t BlockCount(const qwrData20* d, uint32_t f) {
    if (f == 0) return std::min(d->flush_hdr.total_vc_blk_count, d->vc_blk_layouts.read_count);
    if (d->vc_qwax_blk_data == nullptr || f > d->num_vc_qwax) return 0;
    const auto& q = d->vc_qwax_blk_data[f - 1];
    return std::min(q.total_vc_blk_count, q.vc_blk_layouts.read_count);
}

uint8_t* NewFlags(uint32_t n) {
    auto* a = static_cast<uint8_t*>(qwrMalloc(n, "qwrRealObject::AllocVCBlkLoadedFlagArr"));
    if (a != nullptr) std::memset(a, 0, n);
    return a;
}

}  // namespace

qwaxRC qwrRealObject::AllocVCBlkLoadedFlagArr() {
    qwrObjData20* od = obj_data20;
    const qwrData20* d = data20;
    if (od == nullptr || d == nullptr) return 0;
    bool made = false;
    if (od->vc_blk_loaded == nullptr) {
        const uint32_t n = BlockCount(d, 0);
        if (n != 0) {
            od->vc_blk_loaded = NewFlags(n);
            if (od->vc_blk_loaded == nullptr) return -3;
            od->vc_blk_loaded_len = n;
            made = true;
        }
    }
    const uint32_t files = d->vc_qwax_blk_data != nullptr ? d->num_vc_qwax : 0;
    if (files != 0 && od->split_blk_loaded == nullptr) {
        od->split_blk_loaded = static_cast<uint8_t**>(qwrMalloc(files * sizeof(uint8_t*), "qwrRealObject::AllocVCBlkLoadedFlagArr"));
        od->split_blk_loaded_len = static_cast<uint32_t*>(qwrMalloc(files * sizeof(uint32_t), "qwrRealObject::AllocVCBlkLoadedFlagArr"));
        if (od->split_blk_loaded == nullptr || od->split_blk_loaded_len == nullptr) {
            qwrFree(od->split_blk_loaded);
            qwrFree(od->split_blk_loaded_len);
            od->split_blk_loaded = nullptr;
            od->split_blk_loaded_len = nullptr;
            return -3;
        }
        for (uint32_t i = 0; i < files; ++i) {
            od->split_blk_loaded[i] = nullptr;
            od->split_blk_loaded_len[i] = 0;
        }
        od->split_blk_loaded_count = files;
    }
    for (uint32_t i = 0; od->split_blk_loaded != nullptr && i < od->split_blk_loaded_count; ++i) {
        if (od->split_blk_loaded[i] != nullptr) continue;
        const uint32_t n = BlockCount(d, i + 1);
        if (n == 0) continue;
        od->split_blk_loaded[i] = NewFlags(n);
        if (od->split_blk_loaded[i] == nullptr) return -3;
        od->split_blk_loaded_len[i] = n;
        made = true;
    }
    if (made) ResetVCBlkLoadedFlagArr();
    return 0;
}

qwaxRC qwrRealObject::ResetVCBlkLoadedFlagArr() {
    qwrObjData20* od = obj_data20;
    if (od == nullptr) return 0;
    if (od->vc_blk_loaded != nullptr) std::memset(od->vc_blk_loaded, 0, od->vc_blk_loaded_len);
    for (uint32_t i = 0; od->split_blk_loaded != nullptr && i < od->split_blk_loaded_count; ++i)
        if (od->split_blk_loaded[i] != nullptr) std::memset(od->split_blk_loaded[i], 0, od->split_blk_loaded_len[i]);
    return 0;
}

qwaxRC qwrRealObject::EnlargeVCBlkLoadedFlagArr() {
    qwrObjData20* od = obj_data20;
    const qwrData20* d = data20;
    if (od == nullptr || d == nullptr) return 0;
    if (od->vc_blk_loaded == nullptr) return AllocVCBlkLoadedFlagArr();
    const uint32_t n = BlockCount(d, 0);
    if (n <= od->vc_blk_loaded_len) return 0;
    auto* grown = static_cast<uint8_t*>(qwrRealloc(od->vc_blk_loaded, n, "qwrRealObject::EnlargeVCBlkLoadedFlagArr"));
    if (grown == nullptr) return -3;
    std::memset(grown + od->vc_blk_loaded_len, 0, n - od->vc_blk_loaded_len);
    od->vc_blk_loaded = grown;
    od->vc_blk_loaded_len = n;
    return 0;
}

qwaxRC qwrRealObject::ReadVCOnDemand_VisibleSignals(unsigned int blk_idx, qwrVar* var, void*& node, qwaxXTag* time) {
    (void)time;
    const qwrIVCContainer* t = data20 != nullptr ? GetQwaxVCContainer() : nullptr;
    if (node == nullptr || t == nullptr) return -1;
    auto* n = static_cast<qwrVCCNode*>(node);
    if (t->GetNodeVCMemHdr(n) == nullptr) return -1;
    const qwaxRC prep = data20->flush_hdr.file_status != 0 ? EnlargeVCBlkLoadedFlagArr() : AllocVCBlkLoadedFlagArr();
    if (prep != 0) return prep;
    qwrObjData20* od = obj_data20;
    const bool split = data20->vc_qwax_blk_data != nullptr && data20->num_vc_qwax != 0;
    const uint32_t f = split ? t->GetNodeVCFileIdx(n) : VarPtrGetVCQWAXIdx(var, nullptr);
    uint8_t* flags = nullptr;
    uint32_t len = 0;
    if (f == 0) {
        flags = od->vc_blk_loaded;
        len = od->vc_blk_loaded_len;
    } else if (od->split_blk_loaded != nullptr && f <= od->split_blk_loaded_count) {
        flags = od->split_blk_loaded[f - 1];
        len = od->split_blk_loaded_len[f - 1];
    }
    if (flags == nullptr || blk_idx >= len || flags[blk_idx] == 1) return 0;
    // Flagged first, so that a request for the same block made while the
    // list is read (a member's top node decoded below) returns at once.
    flags[blk_idx] = 1;
    for (uint32_t i = 0; od->visible != nullptr && i < od->visible_count; ++i) {
        qwrVar* v = od->visible[i];
        // The caller's own var decodes its node through its own road right
        // after (which also hears of a node the decoder removes).
        if (v == nullptr || v == var) continue;
        if (IsItPackedVar(v)) {
            // A member is cut from its top var's node of the same block; the
            // top node is decompressed and read once, with the block.
            auto* member = reinterpret_cast<qwrPKVar*>(v);
            qwrVar* top = member->var.top_idcode > 0 ? GetVarPtrByVarIdcode(member->var.top_idcode) : nullptr;
            // A member of a reader-made var has no block; a member of the
            // var being decoded is cut from the node the caller decodes.
            if (top == nullptr || top == var) continue;
            if (!split && VarPtrGetVCQWAXIdx(top, nullptr) != f) continue;
            ReadPackedVCOnDemandByVCBlkIdx(member, blk_idx, f);
            continue;
        }
        if (!split && VarPtrGetVCQWAXIdx(v, nullptr) != f) continue;
        ReadVCOnDemandByVCBlkIdx(v, blk_idx, f);
    }
    return 0;
}
