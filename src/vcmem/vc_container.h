// The value-change container of a var: an index of the var's navigation
// records (one per file block holding value changes of the var) and the
// chain of the var's in-memory blocks. Two editions exist, the flexible
// container (records stored directly as slots of flexible arrays) and the
// AVL container (records held by the nodes of a height-balanced tree). Every
// access goes through qwrIVCContainer, a table of 207 plain function
// pointers filled by one builder per edition; both editions fill every slot
// with a function of the same signature, so callers test the edition
// (VCCTNRType) only to use an edition's own slots.
//
// Calling order. A loader takes the file's table (flexible or AVL) and, when
// VarHasVCCtnr(var) is false, makes the container (CreateVCCtnr with the
// file's regions, xtag type and record order; CreateListVCCtnr for
// reader-made vars) and stores it in the var (qwrVarVCContainer). It inserts
// one node per navigation record (InsertNode, or InsertVCChunk for a record
// with its block) in file order, merges what the flexible container appended
// (CompactCtnr), attaches decoded blocks to their nodes (SetNodeVCMemHdr;
// the block's owning node with SetVCMemHdrNode) and links the var's chain
// (LinkVCChunk, which gives nodes without a block an empty header). Walkers
// then go from node to node (GetCtnrFirstNode, GetNextNode / GetPrevNode,
// GetNodeByTime) and from block to block (GetVarHeadVCMemHdr,
// GetVarTailVCMemHdr, GetNextVCMemHdr / GetPrevVCMemHdr), from a node to its
// block with GetNodeVCMemHdr and back with GetVCMemHdrNode. Unloading frees
// the blocks, then DestroyVCCtnr, and clears the var's pointer.
//
// Memory: a container, its arrays and nodes, and the empty headers made by
// LinkVCChunk come from the file's value-change regions (qwrVCRegions) given
// at creation, so DestroyVCCtnr gives them back one by one and closing the
// regions frees everything that is left. Blocks are never freed by the
// container except where a block is replaced by a shorter copy or dropped
// with its node from an AVL tree or a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qwaxTypes.h"
#include "vcmem/vc_mem.h"

struct qwrVar;

// Kind of a container table.
enum VCCTNRType : int { VCCTNR_AVL = 0, VCCTNR_FLEXIBLE = 1 };

// Opaque handles: a node (flexible: a slot, which is its own navigation
// record; AVL: a tree node) and a container (flexible: qwrFlexArrMgr; AVL:
// the tree record).
struct qwrVCCNode;
struct qwrVCCtnr;

// ---- the navigation record -------------------------------------------------------

// The description of one value-change block of one var. In a typed flexible
// slot the 8 bytes of blk_idx and blk_off hold a pointer instead (the block,
// or a structural pointer of the flexible arrays); for the block kinds the
// block's own header then keeps blk_idx and blk_off.
struct qwrVCCTNRNodeUnion {
    uint32_t flag;             // bit fields below
    uint32_t vc_count;         // value changes of the var in the block
    qwaxXTag start_xtag;       // time of the first value change
    qwaxXTag close_xtag;       // time of the last value change
    qwaxXTag max_delta_xtag;   // largest step between two value changes
    uint32_t blk_idx;          // index of the value-change block in the file
    uint32_t blk_off;          // offset of the var's run in the decompressed block
};
static_assert(sizeof(qwrVCCTNRNodeUnion) == 40, "a navigation record is 40 bytes");
static_assert(offsetof(qwrVCCTNRNodeUnion, blk_idx) == 32 && sizeof(void*) <= 8,
              "the pointer word of a typed slot spans blk_idx and blk_off");

// The pointer word of a typed flexible slot.
inline void* qwrVCCRecPtr(const qwrVCCTNRNodeUnion* r) {
    void* p;
    std::memcpy(&p, reinterpret_cast<const unsigned char*>(r) + offsetof(qwrVCCTNRNodeUnion, blk_idx), sizeof p);
    return p;
}
inline void qwrVCCSetRecPtr(qwrVCCTNRNodeUnion* r, const void* p) {
    std::memset(reinterpret_cast<unsigned char*>(r) + offsetof(qwrVCCTNRNodeUnion, blk_idx), 0, 8);
    std::memcpy(reinterpret_cast<unsigned char*>(r) + offsetof(qwrVCCTNRNodeUnion, blk_idx), &p, sizeof p);
}

// Flag-word bits of both editions.
enum : uint32_t {
    QWR_NAV_GOT_X = 1u << 25,
    QWR_NAV_GOT_Z = 1u << 26,
    QWR_NAV_BIT27 = 1u << 27,      // from bit 0x40 of the navigation header
    QWR_NAV_TERVIX = 1u << 28,     // a reader-made chunk flushed as an extra chunk
    QWR_NAV_BLK_TYPE_SHIFT = 29,   // bits 29-30: 1 value-change block, 2 chain block
    QWR_NAV_BLK_TYPE_MASK = 3u << 29,
    QWR_NAV_EVENT = 1u << 31,
};
enum : uint32_t { QWR_NAV_BLK_VC = 1, QWR_NAV_BLK_CHAIN = 2 };

// Flag-word bits of the flexible edition.
enum : uint32_t {
    QWR_FLEX_TYPED = 1u << 0,
    QWR_FLEX_KIND_SHIFT = 1,         // bits 1-6: kind of a typed slot
    QWR_FLEX_KIND_MASK = 0x3Fu << 1,
    QWR_FLEX_REMOVED_LAST = 1u << 7, // typed slot: its last value change is hidden
    QWR_FLEX_EVENT8 = 1u << 8,       // kinds 4, 5
    QWR_FLEX_EVENT9 = 1u << 9,
    QWR_FLEX_SESSION_MASK = 0x3FFu << 1,  // plain record: bits 1-10
    QWR_FLEX_FILE_SHIFT = 11,             // bits 11-23: value-change file index
    QWR_FLEX_FILE_MASK = 0x1FFFu << 11,
    QWR_FLEX_DUP_45 = 1u << 13,      // boundary duplicate of kinds 4 and 5
    QWR_FLEX_DUP = 1u << 24,         // boundary duplicate of the other records
};

// Session index of the AVL edition: bits 1-24.
constexpr uint32_t QWR_AVL_SESSION_MASK = 0xFFFFFFu << 1;

// Kinds of a flexible slot.
enum : uint32_t {
    QWR_SLOT_PLAIN = 1,     // plain navigation record
    QWR_SLOT_EMPTY = 2,     // record whose block is attached but empty
    QWR_SLOT_LOADED = 3,    // record whose block holds value changes
    QWR_SLOT_EVENT = 4,     // event record without value changes
    QWR_SLOT_EVENT_VC = 5,  // event record with value changes
    QWR_SLOT_LIST = 6,      // list head or list node
    QWR_SLOT_DELETED = 7,
    QWR_SLOT_BEGIN = 8,     // begin slot of an array
    QWR_SLOT_END = 9,       // end slot of an array
    QWR_SLOT_NESTED = 10,   // stands for a nested array
    QWR_SLOT_LINK = 11,     // begin or end slot of a nested array
    QWR_SLOT_NONE = 127,    // the kind of no slot
};

// ---- compare and visit functions ------------------------------------------------------

// Order of two records: -1, 0, 1.
typedef int (*qwrVCCCmpFn)(const qwrVCCTNRNodeUnion* a, const qwrVCCTNRNodeUnion* b);
// Called for each node of a walk with its index, the node, the edition
// (VCCTNRType) and the client data; a non-zero answer ends the walk.
typedef int (*qwrVCCVisitFn)(unsigned idx, qwrVCCNode* node, int kind, void* data);

// ---- the operation table ----------------------------------------------------------------

// Argument kinds of the slots.
typedef const qwrVCCTNRNodeUnion* qwrVCCRecC;

// X(slot number, name, result, (arguments))
#define QWR_VCC_SLOTS(X)                                                                                   \
    X(0, VarHasVCCtnr, bool, (qwrVar * var))                                                               \
    X(1, GetVarHeadVCMemHdr, qwrVCMemHdr*, (qwrVar * var))                                                 \
    X(2, GetVarTailVCMemHdr, qwrVCMemHdr*, (qwrVar * var))                                                 \
    X(3, GetVarTailVCMemHdrRaw, qwrVCMemHdr*, (qwrVar * var))                                              \
    X(4, SetVarHeadVCMemHdr, void, (qwrVar * var, qwrVCMemHdr * blk))                                      \
    X(5, SetVarTailVCMemHdr, void, (qwrVar * var, qwrVCMemHdr * blk))                                      \
    X(6, GetStartXTag, qwaxXTag, (qwrVCCRecC rec))                                                         \
    X(7, GetStartXTagH, uint32_t, (qwrVCCRecC rec))                                                        \
    X(8, GetStartXTagL, uint32_t, (qwrVCCRecC rec))                                                        \
    X(9, GetCloseXTag, qwaxXTag, (qwrVCCRecC rec))                                                         \
    X(10, GetCloseXTagH, uint32_t, (qwrVCCRecC rec))                                                       \
    X(11, GetCloseXTagL, uint32_t, (qwrVCCRecC rec))                                                       \
    X(12, GetMaxDeltaXTag, qwaxXTag, (qwrVCCRecC rec))                                                     \
    X(13, GetMaxDeltaXTagH, uint32_t, (qwrVCCRecC rec))                                                    \
    X(14, GetMaxDeltaXTagL, uint32_t, (qwrVCCRecC rec))                                                    \
    X(15, GetVCFileIdx, uint32_t, (qwrVCCRecC rec))                                                        \
    X(16, GetBlkIdx, uint32_t, (qwrVCCRecC rec))                                                           \
    X(17, GetBlkOff, uint32_t, (qwrVCCRecC rec))                                                           \
    X(18, GetVCCount, uint32_t, (qwrVCCRecC rec))                                                          \
    X(19, GetGotX, uint32_t, (qwrVCCRecC rec))                                                             \
    X(20, GetGotZ, uint32_t, (qwrVCCRecC rec))                                                             \
    X(21, GetBit27, uint32_t, (qwrVCCRecC rec))                                                            \
    X(22, GetTervixTag, uint32_t, (qwrVCCRecC rec))                                                        \
    X(23, GetBlkType, uint32_t, (qwrVCCRecC rec))                                                          \
    X(24, GetEventFlag, uint32_t, (qwrVCCRecC rec))                                                        \
    X(25, GetSessionIdx, uint32_t, (qwrVCCRecC rec))                                                       \
    X(26, SetStartXTag, void, (qwrVCCTNRNodeUnion * rec, uint32_t h, uint32_t l))                          \
    X(27, SetStartXTagH, void, (qwrVCCTNRNodeUnion * rec, uint32_t h))                                     \
    X(28, SetStartXTagL, void, (qwrVCCTNRNodeUnion * rec, uint32_t l))                                     \
    X(29, SetCloseXTag, void, (qwrVCCTNRNodeUnion * rec, uint32_t h, uint32_t l))                          \
    X(30, SetCloseXTagH, void, (qwrVCCTNRNodeUnion * rec, uint32_t h))                                     \
    X(31, SetCloseXTagL, void, (qwrVCCTNRNodeUnion * rec, uint32_t l))                                     \
    X(32, SetMaxDeltaXTag, void, (qwrVCCTNRNodeUnion * rec, uint32_t h, uint32_t l))                       \
    X(33, SetMaxDeltaXTagH, void, (qwrVCCTNRNodeUnion * rec, uint32_t h))                                  \
    X(34, SetMaxDeltaXTagL, void, (qwrVCCTNRNodeUnion * rec, uint32_t l))                                  \
    X(35, SetVCFileIdx, void, (qwrVCCTNRNodeUnion * rec, uint32_t n))                                      \
    X(36, SetBlkIdx, void, (qwrVCCTNRNodeUnion * rec, uint32_t n))                                         \
    X(37, SetBlkOff, void, (qwrVCCTNRNodeUnion * rec, uint32_t n))                                         \
    X(38, SetVCCount, void, (qwrVCCTNRNodeUnion * rec, uint32_t n))                                        \
    X(39, SetGotX, void, (qwrVCCTNRNodeUnion * rec, uint32_t n))                                           \
    X(40, SetGotZ, void, (qwrVCCTNRNodeUnion * rec, uint32_t n))                                           \
    X(41, SetBit27, void, (qwrVCCTNRNodeUnion * rec, uint32_t n))                                          \
    X(42, SetTervixTag, void, (qwrVCCTNRNodeUnion * rec, uint32_t n))                                      \
    X(43, SetBlkType, void, (qwrVCCTNRNodeUnion * rec, uint32_t n))                                        \
    X(44, SetEventFlag, void, (qwrVCCTNRNodeUnion * rec, uint32_t n))                                      \
    X(45, SetSessionIdx, void, (qwrVCCTNRNodeUnion * rec, uint32_t n))                                     \
    X(46, GetPrevNode, qwrVCCNode*, (qwrVCCNode * node))                                                   \
    X(47, GetPrevNodeRaw, qwrVCCNode*, (qwrVCCNode * node))                                                \
    X(48, GetPrevNodeExt, qwrVCCNode*, (qwrVCCNode * node))                                                \
    X(49, GetNextNode, qwrVCCNode*, (qwrVCCNode * node))                                                   \
    X(50, GetNextNodeRaw, qwrVCCNode*, (qwrVCCNode * node))                                                \
    X(51, GetNextNodeExt, qwrVCCNode*, (qwrVCCNode * node))                                                \
    X(52, GetLeftNode, qwrVCCNode*, (qwrVCCNode * node))                                                   \
    X(53, GetRightNode, qwrVCCNode*, (qwrVCCNode * node))                                                  \
    X(54, GetNodeVCMemHdr, qwrVCMemHdr*, (qwrVCCNode * node))                                              \
    X(55, GetNodeRecord, qwrVCCTNRNodeUnion*, (qwrVCCNode * node))                                         \
    X(56, GetNodeStartXTag, qwaxXTag, (qwrVCCNode * node))                                                 \
    X(57, GetNodeStartXTagH, uint32_t, (qwrVCCNode * node))                                                \
    X(58, GetNodeStartXTagL, uint32_t, (qwrVCCNode * node))                                                \
    X(59, GetNodeCloseXTag, qwaxXTag, (qwrVCCNode * node))                                                 \
    X(60, GetNodeCloseXTagH, uint32_t, (qwrVCCNode * node))                                                \
    X(61, GetNodeCloseXTagL, uint32_t, (qwrVCCNode * node))                                                \
    X(62, GetNodeMaxDeltaXTag, qwaxXTag, (qwrVCCNode * node))                                              \
    X(63, GetNodeMaxDeltaXTagH, uint32_t, (qwrVCCNode * node))                                             \
    X(64, GetNodeMaxDeltaXTagL, uint32_t, (qwrVCCNode * node))                                             \
    X(65, GetNodeVCFileIdx, uint32_t, (qwrVCCNode * node))                                                 \
    X(66, GetNodeBlkIdx, uint32_t, (qwrVCCNode * node))                                                    \
    X(67, GetNodeBlkOff, uint32_t, (qwrVCCNode * node))                                                    \
    X(68, GetNodeVCCount, uint32_t, (qwrVCCNode * node))                                                   \
    X(69, GetNodeVCCountNoRemoved, uint32_t, (qwrVCCNode * node))                                          \
    X(70, GetNodeGotX, uint32_t, (qwrVCCNode * node))                                                      \
    X(71, GetNodeGotZ, uint32_t, (qwrVCCNode * node))                                                      \
    X(72, GetNodeBit27, uint32_t, (qwrVCCNode * node))                                                     \
    X(73, GetNodeTervixTag, uint32_t, (qwrVCCNode * node))                                                 \
    X(74, GetNodeBlkType, uint32_t, (qwrVCCNode * node))                                                   \
    X(75, GetNodeEventFlag, uint32_t, (qwrVCCNode * node))                                                 \
    X(76, GetNodeSessionIdx, uint32_t, (qwrVCCNode * node))                                                \
    X(77, GetNodeLastVCRemoved, bool, (qwrVCCNode * node))                                                 \
    X(78, GetNodeDupFirstFlag, bool, (qwrVCCNode * node))                                                  \
    X(79, GetNodeVmIdx, uint32_t, (qwrVCCNode * node))                                                     \
    X(80, GetNodeKind, uint32_t, (qwrVCCNode * node))                                                      \
    X(81, IsNodeTyped, bool, (qwrVCCNode * node))                                                          \
    X(82, GetNodeEventFlag8, bool, (qwrVCCNode * node))                                                    \
    X(83, GetNodeEventFlag9, bool, (qwrVCCNode * node))                                                    \
    X(84, NodeHasVCMemHdr, bool, (qwrVCCNode * node))                                                      \
    X(85, IsPlaceholderNode, bool, (qwrVCCNode * node))                                                    \
    X(86, SetNodeVCMemHdr, void, (qwrVCCNode * node, qwrVCMemHdr * blk))                                   \
    X(87, SetNodeStartXTag, void, (qwrVCCNode * node, uint32_t h, uint32_t l))                             \
    X(88, SetNodeStartXTagH, void, (qwrVCCNode * node, uint32_t h))                                        \
    X(89, SetNodeStartXTagL, void, (qwrVCCNode * node, uint32_t l))                                        \
    X(90, SetNodeCloseXTag, void, (qwrVCCNode * node, uint32_t h, uint32_t l))                             \
    X(91, SetNodeCloseXTagH, void, (qwrVCCNode * node, uint32_t h))                                        \
    X(92, SetNodeCloseXTagL, void, (qwrVCCNode * node, uint32_t l))                                        \
    X(93, SetNodeMaxDeltaXTag, void, (qwrVCCNode * node, uint32_t h, uint32_t l))                          \
    X(94, SetNodeMaxDeltaXTagH, void, (qwrVCCNode * node, uint32_t h))                                     \
    X(95, SetNodeMaxDeltaXTagL, void, (qwrVCCNode * node, uint32_t l))                                     \
    X(96, SetNodeVCFileIdx, void, (qwrVCCNode * node, uint32_t n))                                         \
    X(97, SetNodeBlkIdx, void, (qwrVCCNode * node, uint32_t n))                                            \
    X(98, SetNodeBlkOff, void, (qwrVCCNode * node, uint32_t n))                                            \
    X(99, SetNodeVCCount, void, (qwrVCCNode * node, uint32_t n))                                           \
    X(100, SetNodeGotX, void, (qwrVCCNode * node, uint32_t n))                                             \
    X(101, SetNodeGotZ, void, (qwrVCCNode * node, uint32_t n))                                             \
    X(102, SetNodeBit27, void, (qwrVCCNode * node, uint32_t n))                                            \
    X(103, SetNodeTervixTag, void, (qwrVCCNode * node, uint32_t n))                                        \
    X(104, SetNodeBlkType, void, (qwrVCCNode * node, uint32_t n))                                          \
    X(105, SetNodeEventFlag, void, (qwrVCCNode * node, uint32_t n))                                        \
    X(106, SetNodeSessionIdx, void, (qwrVCCNode * node, uint32_t n))                                       \
    X(107, SetNodeLastVCRemoved, void, (qwrVCCNode * node, uint32_t n))                                    \
    X(108, SetNodeDupFirstFlag, void, (qwrVCCNode * node, uint32_t n))                                     \
    X(109, SetNodeVmIdx, void, (qwrVCCNode * node, uint32_t n))                                            \
    X(110, SetNodeKind, void, (qwrVCCNode * node, uint32_t n))                                             \
    X(111, SetNodeTyped, void, (qwrVCCNode * node, uint32_t n))                                            \
    X(112, SetNodeEventFlag8, void, (qwrVCCNode * node, uint32_t n))                                       \
    X(113, NodeReserved113, void, (qwrVCCNode * node, uint32_t n))                                         \
    X(114, NodeReserved114, void, (qwrVCCNode * node, uint32_t n))                                         \
    X(115, NodeReserved115, void, (qwrVCCNode * node, uint32_t n))                                         \
    X(116, ExpandNodeToSubArr, qwrVCCNode*, (qwrVCCNode * node, uint32_t n))                               \
    X(117, SetNodeSubArrKind, void, (qwrVCCNode * node))                                                   \
    X(118, GetCtnrRegion, qwrVCRegions*, (qwrVCCtnr * ctnr))                                               \
    X(119, SelectCtnrRegion, int, (qwrVCCtnr * ctnr, uint32_t vm_idx))                                     \
    X(120, GetCtnrFirstNode, qwrVCCNode*, (qwrVCCtnr * ctnr))                                              \
    X(121, GetCtnrNodeCount, uint32_t, (qwrVCCtnr * ctnr))                                                 \
    X(122, GetCtnrVisitCount, uint32_t, (qwrVCCtnr * ctnr))                                                \
    X(123, GetCtnrVisitFunc, qwrVCCVisitFn, (qwrVCCtnr * ctnr))                                            \
    X(124, GetCtnrCmpFunc, qwrVCCCmpFn, (qwrVCCtnr * ctnr))                                                \
    X(125, GetCtnrVisitData, void*, (qwrVCCtnr * ctnr))                                                    \
    X(126, GetCtnrLinkCursor, qwrVCMemHdr*, (qwrVCCtnr * ctnr))                                            \
    X(127, GetCtnrXTagType, uint32_t, (qwrVCCtnr * ctnr))                                                  \
    X(128, IsPackedCtnr, uint32_t, (qwrVCCtnr * ctnr))                                                     \
    X(129, HasPackedSpeedUpVC, uint32_t, (qwrVCCtnr * ctnr))                                               \
    X(130, GetCtnrFirstDupCheck, uint32_t, (qwrVCCtnr * ctnr))                                             \
    X(131, GetCtnrCmpfCanChange, uint32_t, (qwrVCCtnr * ctnr))                                             \
    X(132, GetCtnrArrFlowDup, uint32_t, (qwrVCCtnr * ctnr))                                                \
    X(133, GetCtnrFirstNode2, qwrVCCNode*, (qwrVCCtnr * ctnr))                                             \
    X(134, GetCtnrFirstSlot, qwrVCCNode*, (qwrVCCtnr * ctnr))                                              \
    X(135, GetCtnrLastNode, qwrVCCNode*, (qwrVCCtnr * ctnr))                                               \
    X(136, GetCtnrLastAppendedNode, qwrVCCNode*, (qwrVCCtnr * ctnr))                                       \
    X(137, SetCtnrRegion, void, (qwrVCCtnr * ctnr, qwrVCRegions * regions))                                \
    X(138, SetCtnrRootNode, void, (qwrVCCtnr * ctnr, qwrVCCNode * node))                                   \
    X(139, SetCtnrNodeCount, void, (qwrVCCtnr * ctnr, uint32_t n))                                         \
    X(140, SetCtnrVisitCount, void, (qwrVCCtnr * ctnr, uint32_t n))                                        \
    X(141, SetCtnrVisitFunc, void, (qwrVCCtnr * ctnr, qwrVCCVisitFn fn))                                   \
    X(142, SetCtnrCmpType, void, (qwrVCCtnr * ctnr, uint32_t n))                                           \
    X(143, SetCtnrVisitData, void, (qwrVCCtnr * ctnr, void* data))                                         \
    X(144, SetCtnrLinkCursor, void, (qwrVCCtnr * ctnr, qwrVCMemHdr * blk))                                 \
    X(145, SetCtnrXTagType, void, (qwrVCCtnr * ctnr, uint32_t n))                                          \
    X(146, SetPackedCtnr, void, (qwrVCCtnr * ctnr, uint32_t n))                                            \
    X(147, SetPackedSpeedUpVC, void, (qwrVCCtnr * ctnr, uint32_t n))                                       \
    X(148, SetCtnrFirstDupCheck, void, (qwrVCCtnr * ctnr, uint32_t n))                                     \
    X(149, SetCtnrCmpfCanChange, void, (qwrVCCtnr * ctnr, uint32_t n))                                     \
    X(150, SetCtnrArrFlowDup, void, (qwrVCCtnr * ctnr, uint32_t n))                                        \
    X(151, IsNodeAtCtnrEnd, bool, (qwrVCCtnr * ctnr, qwrVCCRecC rec))                                      \
    X(152, GetPrevVCMemHdr, qwrVCMemHdr*, (qwrVCMemHdr * blk))                                             \
    X(153, GetPrevVCMemHdrRaw, qwrVCMemHdr*, (qwrVCMemHdr * blk))                                          \
    X(154, GetNextVCMemHdr, qwrVCMemHdr*, (qwrVCMemHdr * blk))                                             \
    X(155, GetNextVCMemHdrRaw, qwrVCMemHdr*, (qwrVCMemHdr * blk))                                          \
    X(156, GetNextVCMemHdrLinkAddr, qwrVCMemHdr**, (qwrVCMemHdr * blk))                                    \
    X(157, GetVCMemHdrNode, qwrVCCNode*, (qwrVCMemHdr * blk))                                              \
    X(158, IsDummyVCMemHdr, bool, (qwrVCMemHdr * blk))                                                     \
    X(159, SetPrevVCMemHdr, void, (qwrVCMemHdr * blk, qwrVCMemHdr * prev))                                 \
    X(160, SetNextVCMemHdr, void, (qwrVCMemHdr * blk, qwrVCMemHdr * next))                                 \
    X(161, SetVCMemHdrNode, void, (qwrVCMemHdr * blk, qwrVCCNode * node))                                  \
    X(162, IncVCCount, void, (qwrVCCTNRNodeUnion * rec))                                                   \
    X(163, DecNodeVCCount, void, (qwrVCCNode * node))                                                      \
    X(164, IncNodeVCCount, void, (qwrVCCNode * node))                                                      \
    X(165, GetStartXTagAddr, qwaxXTag*, (qwrVCCTNRNodeUnion * rec))                                        \
    X(166, GetCloseXTagAddr, qwaxXTag*, (qwrVCCTNRNodeUnion * rec))                                        \
    X(167, GetMaxDeltaXTagAddr, qwaxXTag*, (qwrVCCTNRNodeUnion * rec))                                     \
    X(168, GetBlkIdxAddr, uint32_t*, (qwrVCCTNRNodeUnion * rec))                                           \
    X(169, GetBlkOffAddr, uint32_t*, (qwrVCCTNRNodeUnion * rec))                                           \
    X(170, GetVCCountAddr, uint32_t*, (qwrVCCTNRNodeUnion * rec))                                          \
    X(171, GetNodeStartXTagAddr, qwaxXTag*, (qwrVCCNode * node))                                           \
    X(172, GetNodeCloseXTagAddr, qwaxXTag*, (qwrVCCNode * node))                                           \
    X(173, GetNodeVCCountAddr, uint32_t*, (qwrVCCNode * node))                                             \
    X(174, CreateVCCtnr, qwrVCCtnr*, (qwrVCRegions * regions, uint32_t xtag_type, uint32_t cmp))           \
    X(175, CreateListVCCtnr, qwrVCCtnr*, (qwrVCRegions * regions, uint32_t xtag_type, uint32_t cmp))       \
    X(176, PrepareCtnrAppend, int, (qwrVCCtnr * ctnr))                                                     \
    X(177, InsertNode, int,                                                                                \
      (qwrVCCtnr * ctnr, qwrVCCRecC rec, qwrVCMemHdr * blk, uint32_t vm_idx, uint32_t speed_up))           \
    X(178, CompactCtnr, int, (qwrVCCtnr * ctnr))                                                           \
    X(179, InsertVCChunk, int, (qwrVCCtnr * ctnr, qwrVCCRecC rec, qwrVCMemHdr * blk, uint32_t vm_idx))     \
    X(180, DeleteNode, int, (qwrVCCtnr * ctnr, qwrVCCTNRNodeUnion * rec))                                  \
    X(181, GetNodeByTime, qwrVCCNode*, (qwrVCCtnr * ctnr, const qwaxXTag* xtag))                           \
    X(182, GetNodeByTimeRaw, qwrVCCNode*, (qwrVCCtnr * ctnr, const qwaxXTag* xtag))                        \
    X(183, GetNodeByBlk, qwrVCCNode*, (qwrVCCtnr * ctnr, uint32_t blk_idx))                                \
    X(184, GetNodeByBlkAndFile, qwrVCCNode*, (qwrVCCtnr * ctnr, uint32_t blk_idx, uint32_t file_idx))      \
    X(185, IsNodeLoaded, bool, (qwrVCCNode * node))                                                        \
    X(186, GetCtnrFirstRecord, qwrVCCTNRNodeUnion*, (qwrVCCtnr * ctnr))                                    \
    X(187, GetCtnrLastRecord, qwrVCCTNRNodeUnion*, (qwrVCCtnr * ctnr))                                     \
    X(188, FindEqualNode, qwrVCCNode*, (qwrVCCtnr * ctnr, qwrVCCRecC rec))                                 \
    X(189, DumpCtnr, void, (qwrVCCtnr * ctnr))                                                             \
    X(190, IsLastRecordAt, bool, (qwrVCCtnr * ctnr, uint32_t blk_idx, uint32_t blk_off))                   \
    X(191, LinkVCChunk, int, (qwrVar * var, uint32_t vm_idx))                                              \
    X(192, VisitAllNodes, int, (qwrVCCtnr * ctnr, qwrVCCVisitFn fn, void* data))                           \
    X(193, IsCtnrEmpty, bool, (qwrVCCtnr * ctnr))                                                          \
    X(194, GetCtnrNodeCountSafe, uint32_t, (qwrVCCtnr * ctnr))                                             \
    X(195, DestroyVCCtnr, void, (qwrVCCtnr * ctnr))                                                        \
    X(196, ClearCtnrVCMemHdrs, void, (qwrVCCtnr * ctnr))                                                   \
    X(197, GetStartOrderCmpFunc, qwrVCCCmpFn, (qwrVCCtnr * ctnr))                                          \
    X(198, GetTimeOrderCmpFunc, qwrVCCCmpFn, (qwrVCCtnr * ctnr))                                           \
    X(199, MergeRecords, qwrVCCTNRNodeUnion*, (qwrVCCtnr * ctnr, qwrVCCRecC r1, qwrVCCRecC r2))            \
    X(200, RemoveLastVCOfNode, int, (qwrVar * var, qwrVCCNode * node, uint32_t vm_idx))                    \
    X(201, GetNodeBysStartTime, qwrVCCNode*, (qwrVCCtnr * ctnr, const qwaxXTag* xtag))                     \
    X(202, GetNodeBysStartTimeRaw, qwrVCCNode*, (qwrVCCtnr * ctnr, const qwaxXTag* xtag))                  \
    X(203, CopyTreeNodeFromTopVarToPackedMember, int,                                                      \
      (qwrVCCNode * top, qwrVCCtnr * member, uint32_t vm_idx, uint32_t blk_idx))                           \
    X(204, SetPackedMemberNodeVCMemHdr, int, (qwrVCCtnr * member, qwrVCCRecC rec, qwrVCMemHdr * blk))      \
    X(205, CtnrHasFirstNode, bool, (qwrVCCtnr * ctnr))                                                     \
    X(206, RemoveLastVCAndUpdateNodeTimeRange, int, (qwrVCCNode * node, qwrVar * var, qwrVCMemHdr * blk))

constexpr unsigned QWR_VCC_SLOT_COUNT = 207;

struct qwrIVCContainer {
#define QWR_VCC_MEMBER(idx, name, ret, args) ret(*name) args;
    QWR_VCC_SLOTS(QWR_VCC_MEMBER)
#undef QWR_VCC_MEMBER
};

static_assert(sizeof(qwrIVCContainer) == QWR_VCC_SLOT_COUNT * sizeof(void*), "207 function pointers");
#define QWR_VCC_CHECK_ORDER(idx, name, ret, args) \
    static_assert(offsetof(qwrIVCContainer, name) == (idx) * sizeof(void*), "slot order of " #name);
QWR_VCC_SLOTS(QWR_VCC_CHECK_ORDER)
#undef QWR_VCC_CHECK_ORDER

// The slot names in slot order (for diagnostics and tests).
extern const char* const qwrVCCSlotNames[QWR_VCC_SLOT_COUNT];

// Slot i of a table as an untyped pointer (null for a null entry).
inline const void* qwrVCCSlotAt(const qwrIVCContainer* t, unsigned i) {
    const void* p;
    std::memcpy(&p, reinterpret_cast<const unsigned char*>(t) + i * sizeof(void*), sizeof p);
    return p;
}

// The node of the container that comes first in time: the AVL edition's
// first node is its tree's root, so the walk goes down the left children
// (the flexible edition's first live slot has no node before it).
inline qwrVCCNode* qwrVCCEarliestNode(const qwrIVCContainer* t, qwrVCCtnr* c) {
    qwrVCCNode* n = t && c ? t->GetCtnrFirstNode(c) : nullptr;
    for (qwrVCCNode* l = n ? t->GetLeftNode(n) : nullptr; l; l = t->GetLeftNode(l)) n = l;
    return n;
}

// ---- heap keys --------------------------------------------------------------------------

// The (block index, block offset) of a node, as the container heap reads it
// (VCCNodeKeyFn of vc_heaps.h); one function per edition.
void qwrFlexVCCNodeKey(const void* node, uint32_t* blk_idx, uint32_t* blk_off);
// The first node of a flexible container none of whose nodes has a block or
// a kind yet (every slot plain, not a list), or null: such a var's chain may
// be built from its decoded blocks alone.
qwrVCCNode* qwrFlexFirstPlainNode(qwrVCCtnr* c);
void qwrAvlVCCNodeKey(const void* node, uint32_t* blk_idx, uint32_t* blk_off);
inline void (*qwrVCCNodeKeyFn(int ctnr_type))(const void*, uint32_t*, uint32_t*) {
    return ctnr_type == VCCTNR_FLEXIBLE ? &qwrFlexVCCNodeKey : &qwrAvlVCCNodeKey;
}
