// Decompression ahead of a load's decoder.
//
// A large load decodes the value-change blocks it needs on the calling
// thread, in file order, through one scan buffer. When the load knows those
// blocks in advance (its plan), this object reads each planned block's stored
// bytes on the calling thread and has a pool of workers check and decompress
// them, each worker with its own decompression object, into a bounded set of
// block buffers; the scan buffer then takes a planned block from here instead
// of decompressing it itself (qwrDisk::DecompressBlk).
//
// Only the pool's queue and this object's lock are shared with the workers:
// a worker touches its own decompression object, the buffer of its job and
// the file's decompression count (atomically). All file reads, allocations
// and messages stay on the calling thread. A block whose check or
// decompression failed on a worker is not handed over: the scan buffer reads
// and decompresses it again itself, so a damaged block fails with the same
// code and message, at the same place, as without workers.
//
// Each planned block is decompressed at most once per load; a planned block
// that the decoder never asks for (a failed or aborted load) may have been
// decompressed for nothing. Blocks the scan buffer already holds when the
// load starts are left out of the plan.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "qwaxTypes.h"

class qwrDisk;
struct qwrScanBuf;
struct qwaxBlkLayout;
struct qwCmpObj;
class sysWorkerPool;

// A block of the value-change stream: its index and its file (0 the data
// file, i >= 1 split value-change file i). Plans are ordered as the loads'
// heaps visit blocks: by index, then file.
struct qwrBlkKey {
    uint32_t blk_idx;
    uint32_t vc_qwax_idx;
    friend bool operator<(const qwrBlkKey& a, const qwrBlkKey& b) {
        return a.blk_idx != b.blk_idx ? a.blk_idx < b.blk_idx : a.vc_qwax_idx < b.vc_qwax_idx;
    }
    friend bool operator==(const qwrBlkKey& a, const qwrBlkKey& b) {
        return a.blk_idx == b.blk_idx && a.vc_qwax_idx == b.vc_qwax_idx;
    }
};

class qwrBlkReadAhead {
public:
    qwrBlkReadAhead();
    // Ends a load still running, stops the workers and frees the buffers.
    ~qwrBlkReadAhead();
    qwrBlkReadAhead(const qwrBlkReadAhead&) = delete;
    qwrBlkReadAhead& operator=(const qwrBlkReadAhead&) = delete;

    // Starts decompressing ahead for one load that reads the planned blocks
    // (any order, duplicates allowed) through the value-change scan buffer
    // sbuf, with up to `threads` workers (one per four planned blocks).
    // False, and nothing runs ahead, when threads is below 2, fewer than 16
    // blocks are planned (a small load), the file is still being written or
    // the workers or buffers cannot be had; the load then reads as on one
    // thread.
    bool Begin(qwrDisk& disk, qwrScanBuf* sbuf, std::vector<qwrBlkKey> plan, unsigned threads);
    // As Begin, for a load that asks for its planned blocks from the last to
    // the first (the navigation walk over the chain blocks): the workers
    // decompress them in that order.
    bool BeginDescending(qwrDisk& disk, qwrScanBuf* sbuf, std::vector<qwrBlkKey> plan, unsigned threads);
    // The block the scan buffer wants, if it was decompressed here: true
    // with its bytes at sbuf->begin, the produced length in *outLen and the
    // stored length read from the file in *storedLen. False when the block
    // is not planned, was handed over already, or failed on a worker: the
    // scan buffer then reads it itself.
    //
    // The block's buffer itself is handed over: the scan buffer takes it as
    // its handed_buf (begin and end point into it) and the slot gets the
    // buffer the scan buffer owned before, which it no longer reads. So a
    // buffer is never held by a slot and the scan buffer at once. A scan
    // buffer whose data area is a block cache buffer (the navigation walk
    // keeps one on the value-change buffer) exchanges the same way through
    // the cache's entry for the block. A copy is made only where the
    // first exchange buffer cannot be had or the cache entry cannot take it.
    bool Take(qwrDisk& disk, qwrScanBuf* sbuf, uint32_t* outLen, uint32_t* storedLen);
    // ---- blocks held for several decoders ----
    // A load whose blocks are decompressed a window at a time and held for
    // decoders on several threads: as Begin (the same conditions, the plan
    // sorted and without repeats), but nothing is decompressed until Hold.
    bool BeginHeld(qwrDisk& disk, qwrScanBuf* sbuf, std::vector<qwrBlkKey> plan, unsigned threads);
    // The plan of the held load: sorted, without repeats.
    const std::vector<qwrBlkKey>& Plan() const { return plan_; }
    // Holds planned blocks [first, last): the blocks held before that are
    // outside it are dropped; the others are read on the calling thread and
    // decompressed on the workers. Returns when all are done. A block that
    // cannot be read, checked or decompressed is not held.
    void Hold(qwrDisk& disk, size_t first, size_t last);
    // Hold in two steps, so that the workers decompress the next window
    // while the decoders read the blocks held now: HoldNext reads the
    // window's blocks and queues them (the blocks held now stay as they
    // are); HoldSwap waits for them and makes them the held ones.
    void HoldNext(qwrDisk& disk, size_t first, size_t last);
    void HoldSwap(size_t first, size_t last);
    // A held block that decompressed well: its bytes, which any thread may
    // read until the next Hold or End. False for any other block.
    bool Find(const qwrBlkKey& key, const uint8_t** bytes, uint32_t* len) const;
    // Runs job(0) on the calling thread and job(1) .. job(n - 1) on the
    // workers, and returns when all have returned; n at most Workers().
    // meanwhile, when given, runs on the calling thread after the workers'
    // jobs are queued and before job(0).
    void RunOnAll(unsigned n, const std::function<void(unsigned)>& job, const std::function<void()>& meanwhile = {});

    // Ends the load: blocks queued and not started are dropped, those being
    // decompressed are waited for. The workers, their decompression objects
    // and the buffers are kept for the next load.
    void End();
    bool Active() const { return active_; }
    unsigned Workers() const;
    // Blocks handed over to a scan buffer since the object was made, and
    // those of them that had to be copied (see Take).
    uint64_t HandedOver() const { return handed_; }
    uint64_t Copied() const { return copied_; }
    // Blocks held for decoders on several threads since the object was made.
    uint64_t HeldBlocks() const { return held_blocks_; }

private:
    struct Slot {
        qwrBlkKey key{};
        uint8_t* buf = nullptr;  // stored bytes, then the decompressed block; exchanged by Take
        uint32_t stored = 0;
        uint32_t produced = 0;
        uint32_t gen = 0;        // changes whenever the slot is queued or dropped
        enum State : uint8_t { kFree, kQueued, kRunning, kDone } state = kFree;
        bool ok = false;
    };

    bool BeginInOrder(qwrDisk& disk, qwrScanBuf* sbuf, std::vector<qwrBlkKey> plan, unsigned threads,
                      bool descending);
    bool ReadyWorkers(unsigned threads, const qwrScanBuf& sbuf);
    bool Start(qwrDisk& disk, qwrScanBuf* sbuf, std::vector<qwrBlkKey>& plan, unsigned threads, size_t slots);
    bool TakeHeld(qwrScanBuf* sbuf, uint32_t* outLen, uint32_t* storedLen);
    bool ReadySlots(size_t count);
    void Fill(qwrDisk& disk);
    void Work(unsigned worker, size_t slot, uint32_t gen);

    std::unique_ptr<sysWorkerPool> pool_;
    std::vector<qwCmpObj*> cmp_;  // one per worker
    std::vector<std::unique_ptr<Slot>> slots_;  // a job finds its slot under the lock
    size_t used_slots_ = 0;       // slots of the current load
    std::vector<qwrBlkKey> plan_;
    size_t next_ = 0;             // first plan entry not yet read (in the order the load asks)
    bool descending_ = false;     // the load asks from the plan's last entry to its first
    // The plan entry read i-th.
    const qwrBlkKey& PlanAt(size_t i) const { return plan_[descending_ ? plan_.size() - 1 - i : i]; }
    const qwrScanBuf* sbuf_ = nullptr;
    uint64_t* counter_ = nullptr;  // the file's decompression count of the stream
    uint8_t method_ = 0, first_method_ = 0, two_stage_ = 0, checksum_ = 0;
    bool active_ = false;
    bool held_mode_ = false;
    // The held blocks, sorted by key: made by HoldSwap. Each keeps its
    // slot's bytes, so that the decoders read neither the slots nor their
    // list, which HoldNext may grow meanwhile.
    struct HeldBlock {
        qwrBlkKey key;
        size_t slot;
        const uint8_t* bytes;
        uint32_t len;
    };
    std::vector<HeldBlock> held_;
    uint64_t handed_ = 0;
    uint64_t copied_ = 0;
    uint64_t held_blocks_ = 0;
    std::mutex mutex_;
    std::condition_variable done_;
};

// The layout of the block sbuf wants (its stream, block index and file),
// looked up without messages and without waiting: 0 with *out set, or the
// lookup's failure.
qwaxRC qwrPeekBlkLayout(qwrDisk& disk, qwrScanBuf* sbuf, qwaxBlkLayout** out);

// Decompresses the len stored bytes at buf (checksum byte already dropped)
// with the methods given, through obj, and puts the result over them (buf
// holds QWR_SBUF_DATA_SIZE bytes; the last of two stages writes there
// directly): 0 with *outLen > 0; -1 for a failed or empty decompression (no
// message; buf may then hold part of an output); -3 when the second work
// area of two stages cannot be had.
qwaxRC qwrDecompressBlockInPlace(qwCmpObj* obj, uint8_t* buf, uint32_t len, uint8_t method, uint8_t twoStage,
                                 uint8_t firstMethod, uint32_t* outLen);
// The same from the len stored bytes at `in` into `out` (QWR_SBUF_DATA_SIZE
// bytes, apart from `in`): every stage writes where its output is read, with
// no copy.
qwaxRC qwrDecompressBlock(qwCmpObj* obj, const uint8_t* in, uint32_t len, uint8_t* out, uint8_t method,
                          uint8_t twoStage, uint8_t firstMethod, uint32_t* outLen);
