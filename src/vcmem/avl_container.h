// The AVL value-change container: a var's navigation records kept in a
// height-balanced binary search tree ordered by one of four record orders.
// Files older than format 2.3 always use it, newer files when the settings
// choose it. The tree functions below are wrapped into the AVL bodies of the
// container operation table.
//
// The container and its nodes come from the container region of the file's
// qwrVCRegions; the empty headers and shortened block copies it makes come
// from the region the link or removal names.
#pragma once

#include <cstdint>

#include "vcmem/vc_container.h"

struct qwrAvlNode {
    qwrAvlNode* left;
    qwrAvlNode* right;
    qwrVCMemHdr* blk;         // the node's block, or null
    qwrVCCTNRNodeUnion rec;   // the navigation record
    int8_t balance;           // -1 left side higher, 0, +1 right side higher
    uint8_t node_flags;       // QWR_AVL_NODE_* below
    uint8_t vm_idx;           // region index of the node's block
};

enum : uint8_t {
    QWR_AVL_NODE_REMOVED_LAST = 0x01,  // the block's last value change was dropped
    QWR_AVL_NODE_DUP_FIRST = 0x02,     // the first value change repeats the previous node's last
};

// The offset word of an AVL record: the run's offset in its decompressed
// block in bits 0-23 (a block never reaches 16 MiB) and the index of the
// value-change file holding the block in bits 24-31, so that the records of
// one var read from several value-change files (an RTD set) stay apart and
// each is read from its own file.
constexpr uint32_t QWR_AVL_OFF_MASK = 0xFFFFFFu;
constexpr uint32_t QWR_AVL_FILE_SHIFT = 24;

// Record orders.
enum : uint32_t { QWR_AVL_CMP_BLOCK = 0, QWR_AVL_CMP_START = 1, QWR_AVL_CMP_TIME = 2, QWR_AVL_CMP_SESSION = 3 };

struct qwrAvlCtnr {
    qwrVCRegions* regions;     // the file's regions the container was made in
    qwrAvlNode* root;
    uint32_t count;
    uint32_t walk_count;       // index of the running in-order walk
    qwrVCCVisitFn walk_fn;     // callback and client data of the running walk
    void* walk_data;
    qwrVCCCmpFn cmp;           // the record order in force
    qwrVCMemHdr* link_cursor;  // the last block linked by a running link
    uint8_t flags;             // QWR_AVL_* below
};

enum : uint8_t {
    QWR_AVL_XTAG_TYPE_MASK = 0x07,  // the file's xtag type
    QWR_AVL_PACKED = 0x08,          // the container of a packed var
    QWR_AVL_SPEED_UP = 0x10,        // packed speed-up value changes
    QWR_AVL_FIRST_DUP_CHECK = 0x20,
    QWR_AVL_CMPF_CAN_CHANGE = 0x40, // the first chain record switches to session order
    QWR_AVL_ARR_FLOW_DUP = 0x80,
};

// The compare function of an order (any other value: block order).
qwrVCCCmpFn avlCmpFunc(uint32_t type);

// A new empty container in the regions; null after the message when the
// regions are missing or memory is exhausted.
qwrAvlCtnr* avlCreate(qwrVCRegions* regions, uint32_t xtag_type, uint32_t cmp_type);
// Chooses the record order: 0, or -1 for a null container.
int avlSetCmpFunc(qwrAvlCtnr* c, uint32_t type);
// Inserts a copy of the record with its block: 0, 2 an equal record exists,
// 4 an equal record with the tervix tag exists, 3 no memory, -1 null argument.
int avlInsert(qwrAvlCtnr* c, const qwrVCCTNRNodeUnion* rec, qwrVCMemHdr* blk, uint32_t vm_idx, uint32_t speed_up);
int avlInsertVCChunk(qwrAvlCtnr* c, const qwrVCCTNRNodeUnion* rec, qwrVCMemHdr* blk, uint32_t vm_idx);
// Removes the node whose record compares equal: 0, 1 none, -1 null argument.
int avlDelete(qwrAvlCtnr* c, const qwrVCCTNRNodeUnion* rec);
// The node whose record compares equal (in block order also at the same
// block offset), or null.
qwrAvlNode* avlRetrieve(qwrAvlCtnr* c, const qwrVCCTNRNodeUnion* rec);
qwrAvlNode* avlFindByBlkIdx(qwrAvlCtnr* c, uint32_t blk_idx);
// The node of block blk_idx of value-change file `file`, or null.
qwrAvlNode* avlFindByBlkAndFile(qwrAvlCtnr* c, uint32_t blk_idx, uint32_t file);
// The node holding time T in a tree in time order: T inside a node gives
// that node, T in a gap the node before it, T before the first node the
// first node.
qwrAvlNode* avlGetNodeByTime(qwrAvlNode* root, const qwaxXTag* t);
// The node that starts exactly at T, or null.
qwrAvlNode* avlGetNodeBysStartTime(qwrAvlNode* root, const qwaxXTag* t);
// Relinks the var's block chain in tree order; empty headers from region
// vm_idx for nodes without a block. 0, 1 when a node was dropped at a
// boundary, 3 when memory is exhausted.
int avlLinkVCChunk(qwrVar* var, uint32_t vm_idx);
// Drops the value change before the node when it repeats the node's first.
int avlRemoveLastVCOfNode(qwrVar* var, qwrAvlNode* node, uint32_t vm_idx);
int copyTreeNodeFromTopVarToPackedMember(qwrAvlNode* top, qwrAvlCtnr* member, uint32_t vm_idx, uint32_t blk_idx);
int avlSetPackedMemberNodeVCMemHdr(qwrAvlCtnr* member, const qwrVCCTNRNodeUnion* rec, qwrVCMemHdr* blk);
void avlDump(qwrAvlNode* root);
void avlDestroy(qwrAvlCtnr* c);
void avlClearVCMemHdrs(qwrAvlCtnr* c);
qwrVCCTNRNodeUnion* avlMergeRecords(const qwrVCCTNRNodeUnion* r1, const qwrVCCTNRNodeUnion* r2);
