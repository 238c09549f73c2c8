// The execution trace of a 1.x reader object in memory: the trace chunks of
// a read (decode/v1exe.cpp) become time nodes and exe nodes (load/v1exe.h),
// and an index of up to 65,535 time nodes (fixed_ctn) keeps every search
// within about 64 nodes of its target.
//
// A read delivers records newest first. The first read builds the list from
// its newest node back to its oldest; a later read (a file that grew) stops
// at the newest event already read and joins what is newer behind the latest
// node: events at the latest time go after that node's earlier events, newer
// times get new nodes. Records a later read finds before the latest time
// (only a changed file has them) are not kept.
//
// A node or a text that cannot be allocated ends the keeping of records for
// that read: the nodes made so far stay linked and readExe answers 0.
#include "load/v1exe.h"

#include <cstring>
#include <new>

#include "file/qwrData.h"
#include "load/qwrRealObject.h"
#include "sys/memory.h"
#include "sys/messages.h"

using namespace qwrexe;

namespace {

constexpr int kLockToken = 0x7FFFFFFF;
constexpr uint32_t kMaxFixedCTN = 0x10000;
constexpr uint32_t kNodesPerEntry = 64;

// The slot of id 0 (the first slot of the first tree), or null.
qwrVarRec* TraceSlot(const qwrData& d) {
    return d.tree_head != nullptr && d.tree_head->first_id == 0 && d.tree_head->n > 0 ? d.first_vars : nullptr;
}

uintptr_t NewTimeNode(uint64_t t, bool wide, const char* message) {
    if (wide) {
        void* m = qwrCalloc(1, sizeof(qwrTimeNode64), "qwrObject::DFT_ExeTrigger");
        if (m == nullptr) {
            sysWarn("%s", message);
            return 0;
        }
        auto* n = new (m) qwrTimeNode64{};
        n->time_h = static_cast<uint32_t>(t >> 32);
        n->time_l = static_cast<uint32_t>(t);
        return reinterpret_cast<uintptr_t>(n) | QWR_TN64;
    }
    void* m = qwrCalloc(1, sizeof(qwrTimeNode32), "qwrObject::DFT_ExeTrigger");
    if (m == nullptr) {
        sysWarn("%s", message);
        return 0;
    }
    auto* n = new (m) qwrTimeNode32{};
    n->time = static_cast<uint32_t>(t);
    return reinterpret_cast<uintptr_t>(n) | QWR_TN32;
}

// earlier and later become neighbours.
void Link(uintptr_t earlier, uintptr_t later) {
    Node(earlier)->later = later;
    Node(later)->earlier = earlier;
}

// Records of one time arrive with falling sequence numbers: each goes in
// front of what its node received in this read. after: the last exe node
// the node had before this read (null: none).
void Attach(uintptr_t owner, qwrExeNode* e, qwrExeNode* after) {
    qwrTimeNodeHead* n = Node(owner);
    e->owner = owner;
    ++n->count;
    if (after != nullptr) {
        e->earlier = after;
        e->later = after->later;
        if (after->later != nullptr)
            after->later->earlier = e;
        else
            n->last = e;
        after->later = e;
        return;
    }
    e->earlier = nullptr;
    e->later = n->first;
    if (n->first != nullptr)
        n->first->earlier = e;
    else
        n->last = e;
    n->first = e;
}

// One record of a data chunk into the trace.
void TakeRecord(qwrRealObject* o, uint64_t t, bool wide, const unsigned char* r) {
    qwrObjData& od = *o->obj_data;
    const bool first = od.exe_first_read != 0 || od.tn_latest == 0;
    const uint64_t latest = first ? 0 : Time(od.tn_latest);
    // Where the record goes: a node, a new node, or nowhere.
    uintptr_t fill = od.tn_filling;
    enum { kAttach, kNew, kDrop } action = kAttach;
    if (fill == 0) {
        if (!first && t == latest)
            fill = od.tn_latest;
        else
            action = first || t > latest ? kNew : kDrop;
    } else if (t < Time(fill)) {
        if (!first && t == latest)
            fill = od.tn_latest;
        else
            action = first || t > latest ? kNew : kDrop;
    }
    if (action == kDrop) return;
    // The exe node and its texts first: a time node is never left empty.
    auto* e = static_cast<qwrExeNode*>(qwrCalloc(1, sizeof(qwrExeNode), "qwrObject::DFT_ExeTrigger"));
    if (e == nullptr) {
        sysWarn("Memory is exhausted: failed to allocate a new exe node.\n");
        od.exe_failed = 1;
        return;
    }
    uint32_t words[4];
    std::memcpy(words, r, sizeof words);
    e->line = words[2];
    e->seq = words[3];
    e->type = r[16];
    char* strings = const_cast<char*>(reinterpret_cast<const char*>(r + QWR_EXE_REC_FIXED));
    char *file = nullptr, *scope = nullptr, *arg = nullptr;
    (void)o->cvtExeStrings2PermString(strings, &file, &scope, &arg);
    const char* s2 = strings + std::strlen(strings) + 1;
    const char* s3 = s2 + std::strlen(s2) + 1;
    if (file == nullptr || (*s2 && scope == nullptr) || (*s3 && arg == nullptr)) {
        sysWarn("Memory is exhausted: failed to allocate a new exe node.\n");
        qwrFree(e);
        od.exe_failed = 1;
        return;
    }
    e->file = file;
    e->scope = scope;
    e->arg = arg;
    if (action == kNew) {
        const char* message;
        if (od.tn_filling == 0)
            message = first ? (wide ? "Memory is exhausted: failed to allocate a new TN64.\n"
                                    : "Memory is exhausted: failed to allocate a new TN32.\n")
                            : (wide ? "Memory is resources exhausted: failed to allocate newTN64"
                                    : "Memory is resources exhausted: failed to allocate newTN32");
        else
            message = wide ? "Failed to allocate a newTN64." : "Failed to allocate a newTN32.";
        const uintptr_t node = NewTimeNode(t, wide, message);
        if (node == 0) {
            qwrFree(e);
            od.exe_failed = 1;
            return;
        }
        if (first && od.tn_read_first == 0)
            od.tn_count = 1;
        else
            ++od.tn_count;
        if (od.tn_read_first == 0) od.tn_read_first = node;
        if (od.tn_filling != 0) Link(node, od.tn_filling);
        // Newer than the latest node of the reads before: joined behind it.
        if (!first) Link(od.tn_latest, node);
        fill = node;
    } else if (od.tn_read_first == 0) {
        od.tn_read_first = fill;
    }
    od.tn_filling = fill;
    Attach(fill, e, !first && fill == od.tn_latest ? od.exe_pending : nullptr);
}

// The end of a read: the new nodes become the trace's ends.
void EndRead(qwrRealObject* o) {
    qwrObjData& od = *o->obj_data;
    if (od.tn_read_first != 0) {
        if (od.exe_first_read) {
            od.exe_first_read = 0;
            od.tn_earliest = od.tn_filling;
        }
        od.tn_latest = od.tn_read_first;
        o->initFixedCacheTimeNode();
        o->updateFixedCacheTimeNode();
        od.tn_read_first = 0;
        od.tn_filling = 0;
    }
    od.exe_pending = nullptr;
}

}  // namespace

char qwrObject::DFT_ExeTrigger(void* user_data, qwrExeChunkBufComm* chunk) {
    if (user_data == nullptr || chunk == nullptr) {
        sysCnlAssert(__FILE__, __LINE__);
        return 0;
    }
    qwrRealObject* o = qwrRealOf(static_cast<qwrObject*>(user_data));
    qwrObjData* od = o->obj_data;
    if (od == nullptr) {
        sysCnlAssert(__FILE__, __LINE__);
        return 0;
    }
    switch (chunk->phase) {
        case QWR_EXE_CHUNK_BEGIN:
            od->exe_failed = 0;
            od->exe_pending = od->tn_latest != 0 ? Node(od->tn_latest)->last : nullptr;
            return 1;
        case QWR_EXE_CHUNK_END:
            EndRead(o);
            return 1;
        case QWR_EXE_CHUNK_FULL:
        case QWR_EXE_CHUNK_LAST:
            break;
        default:
            return 0;
    }
    if (chunk->count == 0) {
        sysError("ExeTrigger number should be greater than 0.\n");
        return 0;
    }
    od->exe_seen = 1;
    const bool wide = chunk->wide != 0;
    const unsigned char* r = reinterpret_cast<const unsigned char*>(chunk + 1);
    for (uint32_t i = 0; i < chunk->count; ++i) {
        uint32_t hl[2];
        std::memcpy(hl, r, sizeof hl);
        const char* s = reinterpret_cast<const char*>(r + QWR_EXE_REC_FIXED);
        size_t n = 0;
        for (int k = 0; k < 3; ++k) n += std::strlen(s + n) + 1;
        if (od->exe_failed == 0) TakeRecord(o, (uint64_t{hl[0]} << 32) | hl[1], wide, r);
        r += qwrExeRecSize(n);
    }
    return 1;
}

unsigned int qwrRealObject::cvtExeStrings2PermString(char* strings, char** file, char** scope, char** argument) {
    if (strings == nullptr || file == nullptr || scope == nullptr || argument == nullptr || obj_data == nullptr) {
        sysCnlAssert(__FILE__, __LINE__);
        return 0;
    }
    qwrObjData& od = *obj_data;
    if (!od.exe_strings_ready) {
        if (qwPSPool_Init(&od.exe_strings) != 0) {
            *file = *scope = *argument = nullptr;
            return 0;
        }
        od.exe_strings_ready = 1;
    }
    char* texts[3];
    size_t n = 0;
    for (char*& t : texts) {
        t = strings + n;
        n += std::strlen(t) + 1;
    }
    auto intern = [&od](const char* t) { return const_cast<char*>(qwPSPool_GetString(&od.exe_strings, t)); };
    *file = intern(texts[0]);
    *scope = *texts[1] ? intern(texts[1]) : nullptr;
    *argument = *texts[2] ? intern(texts[2]) : nullptr;
    return static_cast<unsigned>(n);
}

void qwrRealObject::initFixedCacheTimeNode() {
    if (obj_data == nullptr) return;
    qwrObjData& od = *obj_data;
    const uint32_t n = od.tn_count;
    uint32_t s = od.fixed_ctn_size;
    while (n / (s + 1) > kNodesPerEntry && s + 1 < kMaxFixedCTN) s = 2 * s + 1;
    if (s != od.fixed_ctn_size || od.fixed_ctn == nullptr) {
        auto* grown = static_cast<qwrFixedCTN*>(qwrCalloc(s, sizeof(qwrFixedCTN), "qwrRealObject::initFixedCacheTimeNode"));
        if (grown != nullptr) {
            qwrFree(od.fixed_ctn);
            od.fixed_ctn = grown;
            od.fixed_ctn_size = s;
        }
    }
    if (od.fixed_ctn == nullptr) return;
    for (uint32_t i = 0; i < od.fixed_ctn_size; ++i) od.fixed_ctn[i] = qwrFixedCTN{1, od.tn_latest};
}

void qwrRealObject::updateFixedCacheTimeNode() {
    if (obj_data == nullptr) return;
    qwrObjData& od = *obj_data;
    const uint32_t s = od.fixed_ctn_size;
    if (od.fixed_ctn == nullptr || s == 0) return;
    // Entry i lies (s - i) * n / (s + 1) nodes back from the latest: one walk
    // back serves every entry, the last entry (nearest the latest) first.
    uintptr_t node = od.fixed_ctn[s - 1].node;
    uint32_t pos = od.fixed_ctn[s - 1].pos;
    for (uint32_t k = s; k-- > 0;) {
        const uint64_t target = uint64_t{s - k} * od.tn_count / (uint64_t{s} + 1);
        while (pos < target && Earlier(node) != 0) {
            node = Earlier(node);
            ++pos;
        }
        od.fixed_ctn[k] = qwrFixedCTN{pos, node};
    }
}

void qwrRealObject::freeAllTimeNode() {
    if (obj_data == nullptr) return;
    qwrObjData& od = *obj_data;
    // An unfinished first read has no earliest node yet: its oldest node is
    // the one being filled.
    uintptr_t t = od.tn_earliest != 0 ? od.tn_earliest : od.tn_filling;
    while (t != 0) {
        qwrTimeNodeHead* n = Node(t);
        for (qwrExeNode* e = n->first; e != nullptr;) {
            qwrExeNode* next = e->later;
            qwrFree(e);
            e = next;
        }
        t = n->later;
        qwrFree(n);
    }
    od.tn_earliest = od.tn_latest = od.tn_current = od.tn_filling = od.tn_read_first = 0;
    od.tn_count = 0;
    od.exe_current = od.exe_pending = nullptr;
}

// ---- reading -------------------------------------------------------------------------------------------

namespace qwrv1 {

char ReadTrace(qwrRealObject* o) {
    qwrObjData& od = *o->obj_data;
    int lock = kLockToken;
    o->LockForSync(&lock);
    o->readEventExe(&od.exe_stop);
    o->UnlockForSync(lock);
    const char ok = od.exe_failed ? 0 : 1;
    if (od.tn_latest == 0) return ok;
    const qwrExeNode* last = Node(od.tn_latest)->last;
    if (last == nullptr) {
        sysCnlAssert(__FILE__, __LINE__);
        return 0;
    }
    const uint64_t t = Time(od.tn_latest);
    od.exe_stop = qwTriggerStopExe{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t), last->seq};
    return ok;
}

void ReadTraceAtOpen(qwrRealObject* o) {
    if (o == nullptr || o->Gen() != qwrFileGen::V1x || o->obj_data == nullptr || o->data == nullptr) return;
    qwrObjData& od = *o->obj_data;
    const qwrVarRec* slot = TraceSlot(*o->data);
    if (od.exe_open_read || slot == nullptr || slot->chain == 0) return;
    od.exe_open_read = 1;
    // Through the public read: its refresh fills the sync entries of a
    // file still being written, where the newest events are.
    (void)o->readExe();
}

}  // namespace qwrv1

char qwrRealObject::readExe() {
    if (Gen() != qwrFileGen::V1x || obj_data == nullptr || data == nullptr) return 0;
    qwrData& d = *data;
    if (TraceSlot(d) == nullptr)
        return qwrData::Off(d.hdr.first_tree_off) == 0 && d.hdr.tree_count == 0 ? 1 : 0;
    d.flags &= ~QWR_D1_IDCODE_GAP;
    if (!IsFileValid() || !Refresh()) return 0;
    return qwrv1::ReadTrace(this);
}
