// Per-file state of the lists that say where value changes are and what
// their texts are: the session lists with their block directories, the
// redundant block list and the string value arrays, of the data file and of
// each split value-change file.
//
// Session list (file format): records laid end to end, no header, no
// padding, in the file's byte order:
//
//   u8 0x0F, start {u32 H, u32 L}, close {u32 H, u32 L},
//   [u8 is_analog_session: writer checkpoint 27 or more],
//   u32 first value-change block, w block count, count x {8-byte offset
//   (one unit, reversed unless the order word is the host's), u32 stored
//   length}, w chain-block count, the chain layouts the same way.
//
// w is 2 bytes when the checkpoint is above 2 or the block size 32 KiB, else
// 1 byte; always 2 in a split value-change file. Times of the data file's
// list are relative to the extend-close shifted time; a split file's are
// absolute. A finished file keeps its list at the close part's session-list
// offset (a split file at its header's), a file still being written in its
// ".slist" companion behind the birth-time prefix.
//
// Redundant block list: u8 0xFF, u32 count, count x {u32 first, u32 last}
// session indexes, at the close part's redundant-list offset or in the
// ".rlist" companion; present only when flush word 108 is not 0.
//
// String area: [8 bytes when the checkpoint is 8 or more: the birth time],
// then NUL-terminated strings (string i has index i). A finished file may
// store the strings as side-data blocks {u32 length, stored block}, ended by
// a length of 0 (flush byte 230, bits 0-1). The area's size counts the
// prefix and the plain bytes.
//
// Everything here is owned by the record and freed by Release (also run by
// the destructor; Release may run twice).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qwaxTypes.h"
#include "qwrSession.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/pool.h"

struct qwrScanBuf;

// A list of sessions: head, tail and the number of nodes.
struct qwrSessionList {
    qwrSession* head = nullptr;
    qwrSession* tail = nullptr;
    uint32_t count = 0;
    // The latest close time of its sessions read from records (placeholders
    // have none), kept as they are appended; closed: there is one. No value
    // change of the sessions' blocks lies after it.
    uint64_t latest_close = 0;
    bool closed = false;

    void Append(qwrSession* s);
    // Frees every node and empties the list.
    void Free();
    // Empties the list without freeing (the nodes belong to another list).
    void Forget() { *this = qwrSessionList{}; }
};

// One range of the redundant block list.
struct qwrRedundantBlk {
    qwrRedundantBlk* next;
    uint32_t first;
    uint32_t last;
};

// An element of the string hash (pool "qwrStrElemPool"): the chain link, a
// spare word, the array's copy of the text and its index.
struct qwrStrElem {
    void* link;
    void* spare;
    char* str;
    uint32_t idx;
};

// The strings of one string area, by index.
struct qwrStrArea {
    char** arr = nullptr;                  // strings 0 .. curr_idx_str_vc_arr - 1
    uint32_t cap = 0;                      // pointers arr holds
    uint32_t curr_idx_str_vc_arr = 0;      // strings stored (the next index)
    uint64_t read_pos = 0;                 // area bytes consumed, prefix included
    uint32_t count_str_file = 0;           // a split file's string count (its header's, at the last read)

    // Frees the strings and the array.
    void Release();
};

// The lists of split value-change file i (element i - 1).
struct qwrSplitLists {
    qwrSessionList core;                   // as read from its session list
    uint32_t max_session_count = 0;
    qwrStrArea strings;
    int slist_fd = -1;                     // its ".slist" companion, -1 when closed
    int str_fd = -1;                       // its ".str" companion
};

struct qwrVCListsData {
    qwrVCListsData() = default;
    ~qwrVCListsData() { Release(); }
    qwrVCListsData(const qwrVCListsData&) = delete;
    qwrVCListsData& operator=(const qwrVCListsData&) = delete;

    // Sessions of the data file's list, in file order.
    qwrSessionList core_session_list;
    uint32_t max_session_count = 0;        // the largest session total a read of this list saw
    // The published list: the core list itself (session_list_is_copy 0), or
    // copies (1) built from the reference list of a file with split files.
    qwrSessionList session_list;
    uint8_t session_list_is_copy = 0;
    int ref_core_session_list = -1;        // -1 not chosen yet; 0 the data file's; i split file i's

    qwrSplitLists* split = nullptr;        // per split value-change file
    uint32_t split_count = 0;

    // The redundant block list, in file order.
    qwrRedundantBlk* rlist_head = nullptr;
    qwrRedundantBlk* rlist_tail = nullptr;
    uint32_t rlist_count = 0;

    // The data file's strings, their hash (made on first interning) and the
    // buffers of the area readers.
    qwrStrArea strings;
    sysPool* str_elem_pool = nullptr;      // "qwrStrElemPool"
    _vmalloc_s* str_vm = nullptr;          // "qwrStrVm"
    sysHashStruct str_ht{};
    qwrScanBuf* str_sbuf = nullptr;        // chunks of the area and decompressed blocks

    void Release();
    void ReleaseSplit();
    void ReleaseRList();
};

// The owner of one zeroed buffer.
class SysCallocBuffer {
public:
    SysCallocBuffer() = default;
    ~SysCallocBuffer();
    SysCallocBuffer(const SysCallocBuffer&) = delete;
    SysCallocBuffer& operator=(const SysCallocBuffer&) = delete;

    // Frees the buffer held and returns a new zeroed one of size bytes (at
    // least one), or null when memory is exhausted.
    void* Allocate(size_t size);
    void* Get() const { return buf_; }

private:
    void* buf_ = nullptr;
};
