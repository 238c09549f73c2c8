// Value changes of packed members. The file stores a packed var's value
// changes only for the whole (top) var; a member (a range of its bits) gets
// value changes of its own when a client asks: the member's bytes are cut
// out of every top value change, one value change is kept wherever they
// differ from the member's previous value, and the builder of reader-made
// value changes stores them in the member's own container. The member is
// then walked with an ordinary handle.
//
// Two roads. The navigation road gives the member a container shaped like
// its top var's (one member node per top node, or, with has-VC data, per top
// node whose bitmap marks a change in the member's bits) and fills a member
// node from its top node, whole or when a walk reaches it. The block road
// (session-range mode, no navigation database) turns the top var's chain of
// blocks into member blocks directly.
//
// Times are read through the element reader of the top block, so each
// member value change carries the time of the top value change it was cut
// from, whatever delta form the block stores.
#include <cstdio>
#include <cstring>

#include "file/qwrData20.h"
#include "file/services.h"
#include "load/objdata.h"
#include "sys/messages.h"
#include "sys/settings.h"
#include "traverse/packed_members.h"
#include "traverse/trvs_internal.h"
#include "vcmem/avl_container.h"
#include "vcmem/dynamic_vc.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_compare.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_var_access.h"

namespace {

constexpr uint8_t kPatBus = 4, kPatAB = 5, kPatCD = 10, kPatABMem = 11;

const char* const kReadFailed = "Failed to read value change.\n";
const char* const kReadAdvice =
    "Failed to load the QWAX file.\nThe QWAX file should be regenerated.\nIf the error still exists, contact your "
    "local Kestrava support for help.\n";

// Decodes node `n` of the top var over the span of `span`; a node whose
// values cannot be had (-21) is no failure. `report` prints the read failure.
qwaxRC DecodeTopNode(qwrRealObject& self, const qwrIVCContainer* t, qwrVar* top, qwrVCCNode* span, void*& n,
                     bool report) {
    qwaxXTag s = t->GetNodeStartXTag(span), c = t->GetNodeCloseXTag(span);
    const qwaxRC rc = self.ReadOrComputeVCOnDemand(top, n, &s, &c, 0);
    if (rc == 0 || rc == -21) return 0;
    if (report) ReportReaderError(0, kReadFailed, kReadAdvice, __FILE__, __LINE__);
    return rc;
}

// The decoded values of one top block: values (count x B), then times (8
// bytes each) and sequence numbers (4 bytes each).
struct Decoded {
    unsigned char* base = nullptr;
    uint32_t count = 0;
    uint32_t B = 0;
    const unsigned char* Val(uint32_t i) const { return base + uint64_t{i} * B; }
    qwaxXTag Time(uint32_t i) const {
        uint64_t t;
        std::memcpy(&t, base + uint64_t{count} * B + uint64_t{i} * 8, 8);
        return qwaxXTag{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)};
    }
    uint32_t Seq(uint32_t i) const {
        uint32_t s;
        std::memcpy(&s, base + uint64_t{count} * (B + 8) + uint64_t{i} * 4, 4);
        return s;
    }
};

qwrObjData20* OD(qwrRealObject* o) { return o->obj_data20; }

qwrVCCtnr* Ctnr(qwrVar* v) { return v ? static_cast<qwrVCCtnr*>(qwrVarVCContainer(v)) : nullptr; }

// The member's range lies inside the top value.
bool RangeFits(const qwrPKVar* m, uint32_t topBytes) {
    return m->size != 0 && uint64_t{m->offset} + m->size <= topBytes;
}

// Bytes of one stored value of a block of pattern p for a top var of b bits
// (the value size before the bitmap of a has-VC block).
uint64_t HasVCValueSize(uint8_t p, uint32_t b) {
    if (p == kPatABMem) return (uint64_t{b} + 7) / 8 * 2;
    return (uint64_t{b} - 1) / 32 * 8 + 8;
}

// Whether any position first..last (of b positions) is marked in the bitmap:
// bit q (byte q / 8, from the byte's most significant bit) marks position
// b - 1 - q.
bool HasVCInRange(const unsigned char* bitmap, uint32_t first, uint32_t last, uint32_t b) {
    if (last < first || last >= b) return false;
    const uint32_t q0 = b - 1 - last, q1 = b - 1 - first;
    const uint32_t byte0 = q0 / 8, byte1 = q1 / 8;
    auto mask = [](uint32_t from, uint32_t to) {  // bits from..to of a byte, MSB = bit 0
        unsigned char m = 0;
        for (uint32_t k = from; k <= to; ++k) m |= static_cast<unsigned char>(0x80u >> k);
        return m;
    };
    if (byte0 == byte1) return (bitmap[byte0] & mask(q0 % 8, q1 % 8)) != 0;
    if (bitmap[byte0] & mask(q0 % 8, 7)) return true;
    for (uint32_t k = byte0 + 1; k < byte1; ++k)
        if (bitmap[k]) return true;
    return (bitmap[byte1] & mask(0, q1 % 8)) != 0;
}

// The node of container c that stands for top node `of`: the one of the
// same block index and offset (with its file). A var may have several nodes
// of one block index: chain records holding their value changes lie in
// chain blocks, numbered apart from the value-change blocks, and several
// sessions' records may share a chain block. The node the block index finds
// is tried first; when it is another node of that index, or none (a tree in
// session order is not searched well by block index), the nodes are gone
// through.
qwrVCCNode* NodeLike(const qwrIVCContainer* t, qwrVCCtnr* c, qwrVCCNode* of, bool rtd) {
    if (!c || !of) return nullptr;
    const uint32_t blk = t->GetNodeBlkIdx(of), off = t->GetNodeRecord(of)->blk_off;
    auto same = [&](qwrVCCNode* n) { return t->GetNodeBlkIdx(n) == blk && t->GetNodeRecord(n)->blk_off == off; };
    qwrVCCNode* n = rtd ? t->GetNodeByBlkAndFile(c, blk, t->GetNodeVCFileIdx(of)) : t->GetNodeByBlk(c, blk);
    if (n && same(n)) return n;
    for (n = qwrVCCEarliestNode(t, c); n; n = t->GetNextNode(n))
        if (same(n)) return n;
    return nullptr;
}

}  // namespace

// ---- has-VC data ----------------------------------------------------------------------

char qwrRealObject::qwrIsItHasPackedSpeedUpVC(qwrVar* var) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVCCtnr* c = Ctnr(var);
    return t && c && t->HasPackedSpeedUpVC(c) ? 1 : 0;
}

qwaxRC qwrRealObject::GetPackedHasVC(qwrVar* top, qwrVCMemHdr* block, const unsigned char*& bitmap) {
    bitmap = nullptr;
    if (!top || !block) return -1;
    // Only a block that holds the node's stored value (no elements) keeps
    // the bitmap here: the decoders do not keep it behind decoded elements,
    // so a decoded block answers 1 (no bitmap, every position may change).
    if (block->vc_elem_count != 0) return 1;
    const uint8_t p = block->pattern_style;
    if (p != kPatAB && p != kPatCD && p != kPatABMem) return -1;
    const uint32_t b = top->byte_count;
    if (b < 2) return -1;
    // The block was laid out for the bit size its record names: a bitmap of
    // another width would be read past it (a damaged record).
    if (block->base_xtag.L != b) return -1;
    // The stored value takes at least the pattern's value size; the reader of
    // the chain extension may make room for more and puts the bitmap behind.
    uint64_t v = HasVCValueSize(p, b);
    const int form = p == kPatABMem ? 2 : 0;
    const uint64_t reader = qwrDisk::QwrBusValueBytes(b, 1, form);
    if (reader > v) v = reader;
    bitmap = qwrVCMemData(block) + v;
    return 0;
}

qwaxRC qwrRealObject::GetPackedLastVC(qwrVar* top, qwrVCMemHdr* prev, unsigned char* buffer, unsigned char) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVCMemAccess* acc = GetVCMemAccess();
    if (!t || !acc || !top || !buffer) return -1;
    const qwrVCVar vv = qwrVCVarOf(top);
    // The last element before the block: earlier nodes are read when their
    // block is not decoded yet; a node without value changes is passed.
    for (qwrVCMemHdr* b = prev; b != nullptr;) {
        if (qwrVCMemHdr::GetRealCount(b) == 0 && !IsLoadSessionRangeMode() && Ctnr(top) != nullptr) {
            qwrVCCNode* node = t->GetVCMemHdrNode(b);
            if (!node) return -1;
            if (!t->IsNodeLoaded(node) && t->GetNodeVCCount(node) != 0) {
                void* n = node;
                if (const qwaxRC rc = DecodeTopNode(*this, t, top, node, n, true); rc != 0) return rc;
                node = static_cast<qwrVCCNode*>(n);
                b = node ? t->GetNodeVCMemHdr(node) : nullptr;
                if (!b) return -1;
            }
        }
        if (qwrVCMemHdr::GetRealCount(b) != 0) {
            uint2 x{0, 0};
            unsigned char* val = nullptr;
            unsigned seq = 0;
            if (acc->GetXTagValSeqNumByVCMemIdx(&vv, &x, &val, &seq, b, qwrVCMemHdr::GetLastRealIdx(b)) != 0 || !val)
                return -1;
            qwrVCCopyValue(buffer, b, val, top->byte_count);
            return 0;
        }
        b = t->GetPrevVCMemHdr(b);
    }
    return 0;
}

// ---- checking has-VC data ------------------------------------------------------------------

qwaxRC qwrRealObject::VerifySpeedUpHasVCValue(int idcode) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVCMemAccess* acc = GetVCMemAccess();
    qwrVar* var = idcode >= 0 && Gen() == qwrFileGen::V2x ? GetVarPtrByVarIdcode(idcode) : nullptr;
    if (!t || !acc || !var || !qwrIsItHasPackedSpeedUpVC(var)) return -29;
    qwrVCCtnr* c = Ctnr(var);
    const uint32_t b = var->byte_count;
    // The nodes follow each other through their blocks.
    if (t->GetVarHeadVCMemHdr(var) == nullptr) t->LinkVCChunk(var, QWR_VM_VALUE_CHANGE);
    const uint64_t nodes = t->GetCtnrNodeCount(c);
    if (b < 2 || nodes == 0) return 0;
    auto oom = []() {
        sysWarn("Memory is exhausted in VerifySpeedUpHasVCValue.\n");
        return qwaxRC{-3};
    };
    // Every node's bitmap, one byte per position (1: may change). The
    // bitmaps sit in the nodes' stored values, which decoding replaces: they
    // are all taken before any node is decoded.
    auto* marks = static_cast<unsigned char*>(qwrMalloc(nodes * b, "qwrRealObject::VerifySpeedUpHasVCValue"));
    auto* seen = static_cast<unsigned char*>(qwrMalloc(uint64_t{b} * 2, "qwrRealObject::VerifySpeedUpHasVCValue"));
    auto* starts = static_cast<qwaxXTag*>(qwrMalloc(nodes * sizeof(qwaxXTag), "qwrRealObject::VerifySpeedUpHasVCValue"));
    auto release = [&](qwaxRC rc) {
        qwrFree(marks);
        qwrFree(seen);
        qwrFree(starts);
        return rc;
    };
    if (!marks || !seen || !starts) return release(oom());
    uint64_t k = 0;
    for (qwrVCCNode* n = qwrVCCEarliestNode(t, c); n; n = t->GetNextNode(n), ++k) {
        const unsigned char* bitmap = nullptr;
        if (k >= nodes || GetPackedHasVC(var, t->GetNodeVCMemHdr(n), bitmap) != 0) return release(-1);
        for (uint32_t p = 0; p < b; ++p) marks[k * b + p] = HasVCInRange(bitmap, p, p, b) ? 1 : 0;
        starts[k] = t->GetNodeStartXTag(n);
    }
    const uint64_t found = k;
    // Then the values: each position that differs from the running value
    // (the previous node's last, or the first value) is a change.
    unsigned char* running = seen + b;
    bool have = false;
    const qwrVCVar vv = qwrVCVarOf(var);
    // Decoding a node may rebuild the container: each node is looked up by
    // its start time.
    for (k = 0; k < found; ++k) {
        qwrVCCNode* n = t->GetNodeByTime(c, &starts[k]);
        if (!n) return release(-1);
        if (!t->IsNodeLoaded(n) && t->GetNodeVCCount(n) != 0) {
            void* nv = n;
            qwaxXTag st = t->GetNodeStartXTag(n), cl = t->GetNodeCloseXTag(n);
            const qwaxRC rc = ReadOrComputeVCOnDemand(var, nv, &st, &cl, 0);
            if (rc != 0 && rc != -21) {
                ReportReaderError(0, kReadFailed, kReadAdvice, __FILE__, __LINE__);
                return release(rc);
            }
            if (!nv) return release(-1);
            n = static_cast<qwrVCCNode*>(nv);
        }
        qwrVCMemHdr* blk = t->GetNodeVCMemHdr(n);
        std::memset(seen, 0, b);
        const uint32_t cnt = qwrVCMemHdr::GetRealCount(blk), first = qwrVCMemHdr::GetFirstRealIdx(blk);
        for (uint32_t i = 0; i < cnt; ++i) {
            uint2 x{0, 0};
            unsigned char* val = nullptr;
            unsigned seq = 0;
            if (acc->GetXTagValSeqNumByVCMemIdx(&vv, &x, &val, &seq, blk, first + i) != 0 || !val) return release(-1);
            // A text shorter than the byte count reads as zeros after it.
            const uint32_t len = qwrVCReadableBytes(blk, val, b);
            auto at = [&](uint32_t p) { return p < len ? val[p] : static_cast<unsigned char>(0); };
            for (uint32_t p = 0; p < b; ++p) {
                if (have && at(p) != running[p]) seen[p] = 1;
                running[p] = at(p);
            }
            have = true;
        }
        for (uint32_t p = 0; p < b; ++p)
            if (seen[p] != marks[k * b + p])
                std::fprintf(stderr, "Error found for id(%d) VC_MEM(%d) bit(%d)\n", idcode, static_cast<int>(k),
                             static_cast<int>(p));
    }
    return release(0);
}

// ---- decoding a top block ------------------------------------------------------------------

qwaxRC qwrRealObject::DecompressPackedVCMem(qwrVar* top, qwrVCMemHdr* block, char navdb_road,
                                            unsigned char*& decoded) {
    decoded = nullptr;
    qwrObjData20* od = OD(this);
    qwrVCMemAccess* acc = GetVCMemAccess();
    if (!od || !acc || !top || !block) return -1;
    const uint32_t n = qwrVCMemHdr::GetRealCount(block), B = top->byte_count;
    qwrGrowBuf& buf = navdb_road ? od->pk_decoded_nav : od->pk_decoded;
    unsigned char* out = buf.Ready(uint64_t{n} * (uint64_t{B} + 12), "qwrRealObject::DecompressPackedVCMem");
    if (!out) {
        sysWarn("Memory is exhausted in DecompressPackedVCMem.\n");
        return -3;
    }
    const qwrVCVar vv = qwrVCVarOf(top);
    const uint32_t first = qwrVCMemHdr::GetFirstRealIdx(block);
    for (uint32_t i = 0; i < n; ++i) {
        uint2 x{0, 0};
        unsigned char* val = nullptr;
        unsigned seq = 0;
        if (acc->GetXTagValSeqNumByVCMemIdx(&vv, &x, &val, &seq, block, first + i) != 0 || !val) return -1;
        // A text shorter than the byte count is taken with zeros after it.
        qwrVCCopyValue(out + uint64_t{i} * B, block, val, B);
        const uint64_t t = (uint64_t{x.H} << 32) | x.L;
        std::memcpy(out + uint64_t{n} * B + uint64_t{i} * 8, &t, 8);
        std::memcpy(out + uint64_t{n} * (uint64_t{B} + 8) + uint64_t{i} * 4, &seq, 4);
    }
    decoded = out;
    return 0;
}

// ---- generating one block ---------------------------------------------------------------------

namespace {

// Appends the member value changes of one decoded top block to the builder:
// element 0 of a block without a previous block always, every other element
// whose member bytes differ from the last value. ready is called before the
// first insert (it may do nothing). Returns 0, or the builder's code.
template <class Ready>
qwaxRC CutBlock(qwrRealObject* o, qwrPKVar* m, const Decoded& d, unsigned char* last, bool hasPrev, Ready ready,
                bool& inserted) {
    inserted = false;
    for (uint32_t i = 0; i < d.count; ++i) {
        const unsigned char* mb = d.Val(i) + m->offset;
        if ((i != 0 || hasPrev) && std::memcmp(mb, last + m->offset, m->size) == 0) continue;
        std::memcpy(last + m->offset, mb, m->size);
        if (!inserted) {
            if (const qwaxRC rc = ready(); rc != 0) return rc;
            inserted = true;
        }
        // Each member value change keeps the time and sequence number of the
        // top value change it was cut from.
        const qwaxXTag x = d.Time(i);
        const qwaxRC rc = o->DynamicVC_InsertOneVC(&x, nullptr, nullptr, d.Seq(i), mb, 1, 0, 0);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

static qwaxRC GenerateFromDecodedBlock(qwrRealObject* o, qwrPKVar* m, qwrVar* top, qwrVCMemHdr* block,
                                       unsigned char* decoded, bool withSeq, const char* oom) {
    const qwrIVCContainer* t = o->GetQwaxVCContainer();
    qwrObjData20* od = o->obj_data20;
    if (!t || !od || !m || !top || !block || !decoded) return -1;
    unsigned char* last = od->pk_last.Ready(top->byte_count, "qwrRealObject::GenerateOneSessionPackedMember");
    if (!last) {
        sysWarn("%s", oom);
        return -3;
    }
    qwrVCMemHdr* prev = t->GetPrevVCMemHdr(block);
    if (const qwaxRC rc = o->GetPackedLastVC(top, prev, last, block->pattern_style); rc != 0) return rc;
    qwrVCCNode* node = t->GetVCMemHdrNode(block);
    const uint32_t blkIdx = node ? t->GetNodeBlkIdx(node) : block->blk_idx;
    const uint32_t blkOff = node ? t->GetNodeRecord(node)->blk_off : 0;
    Decoded d{decoded, qwrVCMemHdr::GetRealCount(block), top->byte_count};
    bool inserted = false;
    auto ready = [&]() -> qwaxRC {
        const qwaxRC rc = o->DynamicVC_GetReady(&m->var, 0, 0, d.count, withSeq ? 1 : 0);
        if (rc != 0) return rc;
        if (qwrDynVCState* st = o->GetDynVCState()) {
            st->member_blk_idx = blkIdx;
            st->member_blk_off = blkOff;
        }
        return 0;
    };
    const qwaxRC rc = CutBlock(o, m, d, last, prev != nullptr, ready, inserted);
    if (rc != 0) return rc;
    return inserted ? o->DynamicVC_Flush2() : 0;
}

qwaxRC qwrRealObject::GenerateOneSessionPackedMember(qwrPKVar* member, qwrVar* top, qwrVCMemHdr* block,
                                                     unsigned char* decoded) {
    return GenerateFromDecodedBlock(this, member, top, block, decoded, false,
                                    "Memory is exhausted in GenerateOneSessionPackedMember.\n");
}

qwaxRC qwrRealObject::GenerateOneSessionPackedMemberWithDeltaTime(qwrPKVar* member, qwrVar* top, qwrVCMemHdr* block,
                                                                  unsigned char* decoded) {
    return GenerateFromDecodedBlock(this, member, top, block, decoded, true,
                                    "Memory is exhausted in GenerateOneSessionPackedMemberWithDeltaTime.\n");
}

// ---- the navigation road ------------------------------------------------------------------------

qwaxRC qwrRealObject::CopyTreeFromTopVarToPackedMember(void* node_v, qwrVar* top, qwrPKVar* member,
                                                       unsigned char) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVCCtnr* mc = member ? Ctnr(&member->var) : nullptr;
    if (!t || !top || !mc) return -1;
    auto* node = static_cast<qwrVCCNode*>(node_v);
    if (!node) return 0;
    // In order: left subtree, the node, right subtree (the depth is the
    // tree's height).
    if (const qwaxRC rc = CopyTreeFromTopVarToPackedMember(t->GetLeftNode(node), top, member, 0); rc != 0) return rc;
    bool copy = true;
    if (qwrIsItHasPackedSpeedUpVC(top)) {
        const unsigned char* bitmap = nullptr;
        const qwaxRC rc = GetPackedHasVC(top, t->GetNodeVCMemHdr(node), bitmap);
        if (rc < 0) return -1;
        copy = rc != 0 || HasVCInRange(bitmap, member->offset, member->offset + member->size - 1, top->byte_count);
    }
    if (copy) {
        const int rc = t->CopyTreeNodeFromTopVarToPackedMember(node, mc, QWR_VM_DYNAMIC, t->GetNodeBlkIdx(node));
        if (rc == 3) return -3;
        if (rc != 0) return -1;
    }
    return CopyTreeFromTopVarToPackedMember(t->GetRightNode(node), top, member, 0);
}

qwaxRC qwrRealObject::GeneratePackedMembersVCFromTopVar(qwrVar* top, qwrPKVar** members, int count, qwaxXTag* time) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVCCtnr* tc = Ctnr(top);
    if (!t || !tc || !members || count <= 0) return -1;
    qwrVCCNode* node = nullptr;
    if (time) {
        node = t->GetNodeByTime(tc, time);
        if (!node) {
            std::fprintf(stderr, "Failed to find matched time in GeneratePackedMembersVCFromTopVar()\n");
            return -1;
        }
    } else {
        // The earliest node: the leftmost of the tree.
        node = qwrVCCEarliestNode(t, tc);
        if (!node) return -1;
    }
    const bool rtd = IsRTDReadMode();
    for (bool first = true; node != nullptr; node = t->GetNextNode(node), first = false) {
        if (time && !first) {
            const qwaxXTag s = t->GetNodeStartXTag(node);
            if ((uint64_t{s.H} << 32 | s.L) > (uint64_t{time->H} << 32 | time->L)) break;
        }
        // The members that need this top node.
        bool needed = false;
        for (int k = 0; k < count && !needed; ++k) {
            qwrVCCNode* mn = NodeLike(t, Ctnr(&members[k]->var), node, rtd);
            needed = mn != nullptr && !t->IsNodeLoaded(mn);
        }
        if (!needed) continue;
        qwrVCMemHdr* block = t->GetNodeVCMemHdr(node);
        if (qwrVCMemHdr::GetRealCount(block) == 0 && t->GetNodeVCCount(node) != 0) {
            void* n = node;
            if (trvLoadOnDrawingEnabled(this))
                (void)ReadVCOnDemand_VisibleSignals(t->GetNodeBlkIdx(node), top, n, nullptr);
            if (!t->IsNodeLoaded(static_cast<qwrVCCNode*>(n)))
                if (const qwaxRC rc = DecodeTopNode(*this, t, top, node, n, true); rc != 0) return rc;
            node = static_cast<qwrVCCNode*>(n);
            if (!node) return -1;
            block = t->GetNodeVCMemHdr(node);
            if (!block) return -1;
        }
        if (qwrVCMemHdr::GetRealCount(block) == 0) continue;
        unsigned char* decoded = nullptr;
        for (int k = 0; k < count; ++k) {
            qwrPKVar* m = members[k];
            qwrVCCNode* mn = NodeLike(t, Ctnr(&m->var), node, rtd);
            if (!mn || t->IsNodeLoaded(mn)) continue;
            if (!decoded) {
                if (const qwaxRC rc = DecompressPackedVCMem(top, block, 1, decoded); rc != 0) return rc;
            }
            const qwaxRC rc = (block->format_info & QWR_VCMEM_DYNAMIC_LAYOUT)
                                  ? GenerateOneSessionPackedMemberWithDeltaTime(m, top, block, decoded)
                                  : GenerateOneSessionPackedMember(m, top, block, decoded);
            if (rc != 0) return rc;
        }
    }
    return 0;
}

// ---- the block road ------------------------------------------------------------------------------

qwaxRC qwrRealObject::GenerateOneVCMemPackedMember(qwrPKVar* member, qwrVar* top, qwrVCMemHdr* block,
                                                   unsigned char* decoded) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!t || !member || !top || !block || !decoded) return -1;
    // The member's last value lives behind the top value in the member's own
    // work area: a member remembers it from block to block.
    qwrObjData20* od = OD(this);
    unsigned char* last = od ? od->pk_last.Ready(top->byte_count, "qwrRealObject::GenerateOneVCMemPackedMember") : nullptr;
    if (!last) {
        sysWarn("Memory is exhausted in GenerateOneVCMemPackedMember.\n");
        return -3;
    }
    qwrVCMemHdr* prev = t->GetPrevVCMemHdr(block);
    if (const qwaxRC rc = GetPackedLastVC(top, prev, last, block->pattern_style); rc != 0) return rc;
    Decoded d{decoded, qwrVCMemHdr::GetRealCount(block), top->byte_count};
    const bool withSeq = (block->format_info & QWR_VCMEM_DYNAMIC_LAYOUT) != 0;
    bool inserted = false;
    auto ready = [&]() -> qwaxRC { return DynamicVC_GetReady(&member->var, 0, 0, d.count, withSeq ? 1 : 0); };
    const qwaxRC rc = CutBlock(this, member, d, last, prev != nullptr, ready, inserted);
    if (rc != 0) return rc;
    return inserted ? DynamicVC_BuildVCMem(&member->var) : 0;
}

qwaxRC qwrRealObject::GeneratePackedMembersVCFromTopVarWithoutNavDB(qwrVar* top, qwrPKVar** members, int count) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!t || !top || !members || count <= 0) return -1;
    qwrVCMemHdr* head = t->GetVarHeadVCMemHdr(top);
    if (!head) return -1;
    if (qwrVCMemHdr::GetRealCount(head) == 0) return 0;
    // The members without value changes yet.
    int todo = 0;
    for (int k = 0; k < count; ++k)
        if (members[k] && t->GetVarHeadVCMemHdr(&members[k]->var) == nullptr) members[todo++] = members[k];
    if (todo == 0) return 0;
    const qwrVCMemHdr* tail = t->GetVarTailVCMemHdr(top);
    for (qwrVCMemHdr* b = head; b != nullptr; b = b == tail ? nullptr : t->GetNextVCMemHdr(b)) {
        if (qwrVCMemHdr::GetRealCount(b) == 0) continue;
        unsigned char* decoded = nullptr;
        if (const qwaxRC rc = DecompressPackedVCMem(top, b, 0, decoded); rc != 0) return rc;
        for (int k = 0; k < todo; ++k)
            if (const qwaxRC rc = GenerateOneVCMemPackedMember(members[k], top, b, decoded); rc != 0) return rc;
    }
    return 0;
}

// ---- splitting ------------------------------------------------------------------------------------

qwaxRC qwrRealObject::qwrPackedVC_SplitVC(qwrPKVar** members, int count, qwaxXTag* time) {
    if (!members || count <= 0 || !members[0]) return -1;
    if (IsVrtl()) return VrtlPackedVC_SplitVC(members, count, time);
    if (Gen() != qwrFileGen::V2x) return -1;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVar* top = GetVarPtrByVarIdcode(members[0]->var.top_idcode);
    if (!top || !t || members[0]->var.top_idcode <= 0) {
        sysWarn("Get Top Var (idcode: %lld) Error.\n", static_cast<long long>(members[0]->var.top_idcode));
        return -1;
    }
    if (t->VarHasVCCtnr(top) && t->GetVarHeadVCMemHdr(top) == nullptr) t->LinkVCChunk(top, QWR_VM_VALUE_CHANGE);
    if (t->GetVarHeadVCMemHdr(top) == nullptr) return 131;
    if (top->byte_count == 1) return 0;
    for (int k = 0; k < count; ++k) {
        qwrPKVar* m = members[k];
        if (!m) return -1;
        // A range outside the top value would read past the decoded values.
        if (m->var.top_idcode != members[0]->var.top_idcode || !RangeFits(m, top->byte_count)) {
            sysWarn("The member (offset %u, size %u) lies outside its top var (idcode %d).\n", m->offset, m->size,
                    members[0]->var.top_idcode);
            return -1;
        }
    }
    if (!qwrInitVm(qwaxVM_dynamic)) return -3;
    // Under a load-session range, and for a top var whose blocks were read
    // as one whole-file chain (no container, no nodes to copy), the members
    // are cut block by block from the top var's chain.
    if (IsLoadSessionRangeMode() || !Ctnr(top))
        return GeneratePackedMembersVCFromTopVarWithoutNavDB(top, members, count);
    // The member nodes are tree nodes copied from the top var's: the flexible
    // container has no such copy, and members would stay empty.
    if (GetQwaxVCContainerType() != VCCTNR_AVL) {
        sysWarn("Packed members need the AVL value-change container; it is switched off for this file.\n");
        return -1;
    }
    qwrVCCtnr* tc = Ctnr(top);
    for (int k = 0; k < count; ++k) {
        qwrPKVar* m = members[k];
        if (m->flags & QWR_PKVAR_GENERATED) continue;
        if (!Ctnr(&m->var)) {
            qwrVCCtnr* c = t->CreateVCCtnr(GetVCRegions(), static_cast<uint32_t>(GetXTagType()), 0);
            if (!c) {
                sysWarn("Out of memory, failed to allocate an avl tree.\n");
                return -3;
            }
            qwrVarVCContainer(&m->var) = c;
            // The member's nodes are copies of the top var's, kept in the
            // top var's order: a top var with chain records holding value
            // changes is in session order, where block indexes of chain
            // blocks and of value-change blocks interleave, and block order
            // would walk the member's changes out of time order.
            for (uint32_t order : {QWR_AVL_CMP_BLOCK, QWR_AVL_CMP_START, QWR_AVL_CMP_TIME, QWR_AVL_CMP_SESSION}) {
                t->SetCtnrCmpType(c, order);
                if (t->GetCtnrCmpFunc(c) == t->GetCtnrCmpFunc(tc)) break;
                if (order == QWR_AVL_CMP_SESSION) t->SetCtnrCmpType(c, QWR_AVL_CMP_BLOCK);
            }
        }
        t->SetPackedCtnr(Ctnr(&m->var), 1);
        m->var.inf = (m->var.inf & ~(QWR_VAR_INF_TYPE | QWR_VAR_INF_STD_LOGIC)) |
                     (top->inf & (QWR_VAR_INF_TYPE | QWR_VAR_INF_STD_LOGIC));
        qwrVCMemHdr* head = t->GetVarHeadVCMemHdr(top);
        const qwaxRC rc = CopyTreeFromTopVarToPackedMember(t->GetCtnrFirstNode(tc), top, m, head->pattern_style);
        if (rc != 0) return rc;
        t->LinkVCChunk(&m->var, QWR_VM_DYNAMIC);
    }
    const qwaxRC rc = GeneratePackedMembersVCFromTopVar(top, members, count, time);
    if (rc == 0 && !time && !IsVrtl() && data20->flush_hdr.file_status == qwaxFS_finished) {
        for (int k = 0; k < count; ++k) members[k]->flags |= QWR_PKVAR_GENERATED;
    }
    return rc;
}

// ---- reading a member node when a walk reaches it ---------------------------------------------------

qwaxRC qwrRealObject::ReadPackedVCOnDemandByVCBlkIdx(qwrPKVar* member, unsigned int blk_idx, unsigned int file_idx) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVCCtnr* mc = member ? Ctnr(&member->var) : nullptr;
    if (!t || !member) return -1;
    if (!mc) return 0;
    qwrVCCNode* node = IsRTDReadMode() ? t->GetNodeByBlkAndFile(mc, blk_idx, file_idx) : t->GetNodeByBlk(mc, blk_idx);
    if (!node) return -1;
    void* n = node;
    return ReadPackedVCOnDemand(member, n);
}

qwaxRC qwrRealObject::ReadPackedVCOnDemand(qwrPKVar* member, void*& node_v) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    auto* mn = static_cast<qwrVCCNode*>(node_v);
    if (!t || !member || !mn) return -1;
    qwrVar* top = GetVarPtrByVarIdcode(member->var.top_idcode);
    if (!top || member->var.top_idcode <= 0) {
        std::fprintf(stderr, "ReadPackedVCOnDemand Error! can't find match packed var(%d)\n", member->var.top_idcode);
        return -1;
    }
    if (!CheckIfLoadPackVCOnDemand(member)) return -1;
    qwrVCCtnr* tc = Ctnr(top);
    qwrVCCNode* tn = NodeLike(t, tc, mn, false);
    if (!tn) return -1;
    if (!t->IsNodeLoaded(tn) && t->GetNodeVCCount(tn) != 0) {
        void* n = tn;
        if (const qwaxRC rc = DecodeTopNode(*this, t, top, tn, n, false); rc != 0) return rc;
        // The decoder may have put another node in its place.
        tn = static_cast<qwrVCCNode*>(n);
        if (!tn) return -1;
    }
    qwaxXTag at = t->GetNodeStartXTag(tn);
    qwrPKVar* one[1] = {member};
    return GeneratePackedMembersVCFromTopVar(top, one, 1, &at);
}

char qwrRealObject::CheckIfLoadPackVCOnDemand(qwrPKVar* member) {
    qwrSingleton* s = qwrSingleton::GetInstance();
    if (!s || !s->checkLoadPackOnDemand || !member) return 1;
    std::fprintf(stderr,
                 "file (%s), idcode(%d), offset(%d), total_size(%d):\n                 Load Packed Var member on "
                 "demand, it will very slow\n",
                 data20 && data20->path ? data20->path : "", member->var.top_idcode, static_cast<int>(member->offset),
                 static_cast<int>(member->size));
    return 0;
}

// ---- handles ---------------------------------------------------------------------------------------

qwrVCIterOne* qwrRealObject::qwrCreatePackedVCTrvsHdl(qwrPKVar* member) {
    if (!IsVrtl() && Gen() == qwrFileGen::V1x) {
        sysWarn("Magic num can't be QWAX_MAGIC_NUM in qwrCreatePackedVCTrvsHdl().\n");
        return nullptr;
    }
    if (!member) return nullptr;
    if (IsVrtl()) return VrtlCreatePackedVCTrvsHdl(member);
    if (Gen() != qwrFileGen::V2x) return nullptr;
    qwrVar* top = member->var.top_idcode > 0 ? GetVarPtrByVarIdcode(member->var.top_idcode) : member->top_var;
    if (member->offset == 0 && member->size == 1 && top && top->byte_count == 1)
        return member->top_var ? qwrCreateVCTrvsHdlByDynamicVar(top) : qwrCreateVCTrvsHdl(member->var.top_idcode);
    return CreateVCTrvsHdlByVarPtr(&member->var, 1);
}

qwrVCIterOne* qwrRealObject::qwrCreatePackedVCTrvsHdl(int top_idcode, unsigned int, unsigned int offset,
                                                      unsigned int size) {
    if (!IsVrtl() && Gen() == qwrFileGen::V1x) {
        sysWarn("Magic num can't be QWAX_MAGIC_NUM in qwrCreatePackedVCTrvsHdl().\n");
        return nullptr;
    }
    if (top_idcode < 0) {
        sysWarn("Invalid idcode: %lld in qwrCreatePackedVCTrvsHdl().\n", static_cast<long long>(top_idcode));
        return nullptr;
    }
    qwrObjData20* od = OD(this);
    qwrVar* top = IsVrtl() ? nullptr : GetVarPtrByVarIdcode(top_idcode);
    if (!od || (!IsVrtl() && !top)) return nullptr;
    if (top && (size == 0 || uint64_t{offset} + size > top->byte_count)) {
        sysWarn("The member (offset %u, size %u) lies outside its top var (idcode %d).\n", offset, size, top_idcode);
        return nullptr;
    }
    auto* m = static_cast<qwrPKVar*>(qwrCalloc(1, sizeof(qwrPKVar), "qwrDisk::GetOneSplitVarHdl"));
    if (!m) return nullptr;
    qwrVarResetRealRange(&m->var);
    m->var.top_idcode = top_idcode;
    m->var.byte_count = size;
    m->offset = offset;
    m->size = size;
    m->flags = QWR_PKVAR_HDL_OWNED;
    qwrPKVar* one[1] = {m};
    const qwaxRC rc = qwrPackedVC_SplitVC(one, 1, nullptr);
    qwrVCIterOne* h = rc < 0 ? nullptr : qwrCreatePackedVCTrvsHdl(m);
    if (!h || !h->State() || !qwrtrv::MemberHoldsVar(m, h->State()->var)) {
        // Not walked through the record (a failure, or the top var itself).
        if (!IsVrtl()) qwrUnloadSignals(m);
        qwrtrv::FreeSourceMembers(m, true);
        qwrFree(m);
        return h;
    }
    m->next_owned = od->pk_owned;
    od->pk_owned = m;
    return h;
}

namespace qwrtrv {

// A handle on var is given back: a member made for that handle alone is
// unloaded and freed once no handle uses it.
void ReleaseHandleMember(qwrRealObject* obj, qwrVar* var) {
    qwrObjData20* od = obj ? obj->obj_data20 : nullptr;
    if (!od || !od->pk_owned || !var || var->top_idcode == 0 || var->ref_count != 0) return;
    for (qwrPKVar** p = &od->pk_owned; *p; p = &(*p)->next_owned) {
        if (!MemberHoldsVar(*p, var)) continue;
        qwrPKVar* m = *p;
        if (MemberInUse(m)) return;
        *p = m->next_owned;
        if (!obj->IsVrtl()) obj->qwrUnloadSignals(m);
        FreeSourceMembers(m, true);
        qwrFree(m);
        return;
    }
}

// Frees every member made for a handle (the object's data is destroyed).
void FreeHandleMembers(qwrRealObject* obj) {
    qwrObjData20* od = obj ? obj->obj_data20 : nullptr;
    if (!od) return;
    while (qwrPKVar* m = od->pk_owned) {
        od->pk_owned = m->next_owned;
        // The sources may be closed before the object: their regions hold
        // what their records loaded.
        if (!obj->IsVrtl() && m->src_count == 0) obj->qwrUnloadSignals(m);
        FreeSourceMembers(m, false);
        qwrFree(m);
    }
}

}  // namespace qwrtrv
