// Decompression ahead of a load's decoder: the plan, the block buffers and
// the workers' jobs.
#include "file/readahead.h"

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "file/vfd.h"
#include "sys/compress.h"
#include "sys/memory.h"
#include "sys/qwaxoff.h"
#include "sys/workers.h"

namespace {

// Blocks in flight per worker: one being decompressed, one waiting for it.
constexpr size_t kSlotsPerWorker = 2;
// Workers, their contexts and buffers cost more than they save on a small
// load (a signal or a few): a load runs ahead from this many planned blocks
// on, with at most one worker per this many blocks.
constexpr size_t kMinPlanBlocks = 16;
constexpr size_t kBlocksPerWorker = 4;

// Reads the stored bytes of the block of key (in sbuf's stream) into buf and
// gives their count: false when the block cannot be looked up or read, which
// the scan buffer then does itself and reports as it would without workers.
bool ReadStoredBlock(qwrDisk& disk, const qwrScanBuf* sbuf, const qwrBlkKey& key, uint8_t* buf, uint32_t* len) {
    const qwrData20* d = disk.data20;
    qwrScanBuf want = *sbuf;  // the head only: the stream, its source and geometry
    want.blk_idx = key.blk_idx;
    want.vc_qwax_idx = key.vc_qwax_idx;
    qwaxBlkLayout* layout = nullptr;
    if (qwrPeekBlkLayout(disk, &want, &layout) != 0 || !layout) return false;
    if (!qwaxEndianTypeValid(d->machine_endian_type)) return false;
    const uint64_t off = qwaxOffToU64(layout->blk_uoff, d->machine_endian_type);
    *len = layout->cmp_len;
    if (off > static_cast<uint64_t>(INT64_MAX) || *len > QWR_SBUF_DATA_SIZE) return false;
    const int fd = disk.GetFileDescriptorByTmpFileBlkType(sbuf->src_kind, key.vc_qwax_idx);
    return fd >= 0 && vfdPreadExact(fd, buf, *len, static_cast<int64_t>(off));
}

}  // namespace

qwrBlkReadAhead::qwrBlkReadAhead() = default;

qwrBlkReadAhead::~qwrBlkReadAhead() {
    End();
    // The pool runs what is left in its queue (jobs of dropped slots, which
    // do nothing) before its threads end.
    pool_.reset();
    for (qwCmpObj* obj : cmp_) qwCmpObj_Destroy(obj);
    for (auto& s : slots_) qwrPagesFree(s->buf, QWR_SBUF_DATA_SIZE);
}

unsigned qwrBlkReadAhead::Workers() const { return pool_ ? pool_->Size() : 0; }

bool qwrBlkReadAhead::ReadyWorkers(unsigned threads, const qwrScanBuf& sbuf) {
    if (!pool_ || pool_->Size() != threads) {
        pool_.reset();  // waits for the old workers
        pool_.reset(new (std::nothrow) sysWorkerPool());
        if (!pool_) return false;
        if (pool_->Start(threads) < 2) {
            pool_.reset();
            return false;
        }
    }
    // Decompression objects are made here, on the calling thread, with the
    // streams and contexts of the stream's methods: workers allocate nothing
    // through the library's accounting.
    while (cmp_.size() < pool_->Size()) {
        qwCmpObj* obj = qwCmpObj_Create();
        if (!obj) return false;
        cmp_.push_back(obj);
    }
    for (qwCmpObj* obj : cmp_) {
        if (sbuf.two_stage) {
            qwCmpObj_SetTwoStage(obj, 1);
            if (!obj->work_buf2 || !qwCmpObj_Prepare(obj, sbuf.first_cmp_method)) return false;
        }
        if (!qwCmpObj_Prepare(obj, sbuf.cmp_method)) return false;
    }
    return true;
}

bool qwrBlkReadAhead::ReadySlots(size_t count) {
    while (slots_.size() < count) {
        std::unique_ptr<Slot> slot(new (std::nothrow) Slot());
        if (!slot) return false;
        // Stored bytes are read over it and decompressed output is written
        // whole: nothing to clear. Kept pages, as the scan buffers'.
        slot->buf = static_cast<uint8_t*>(qwrPagesAlloc(QWR_SBUF_DATA_SIZE, "qwrBlkReadAhead"));
        if (!slot->buf) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        slots_.push_back(std::move(slot));
    }
    return true;
}

bool qwrBlkReadAhead::Start(qwrDisk& disk, qwrScanBuf* sbuf, std::vector<qwrBlkKey>& plan, unsigned threads,
                            size_t slots) {
    qwrData20* d = disk.data20;
    threads = static_cast<unsigned>(std::min<size_t>(threads, plan.size() / kBlocksPerWorker));
    if (!ReadyWorkers(threads, *sbuf)) return false;
    slots = std::min(plan.size(), slots ? slots : kSlotsPerWorker * pool_->Size());
    if (!ReadySlots(slots)) return false;
    used_slots_ = slots;
    plan_ = std::move(plan);
    next_ = 0;
    sbuf_ = sbuf;
    counter_ = &d->blk_dcmp_by_stream[sbuf->stream & 15u];
    method_ = sbuf->cmp_method;
    first_method_ = sbuf->first_cmp_method;
    two_stage_ = sbuf->two_stage;
    checksum_ = sbuf->checksum;
    active_ = true;
    return true;
}

// The plan sorted, without repeats; false when nothing is to run ahead.
static bool UsablePlan(qwrDisk& disk, qwrScanBuf* sbuf, std::vector<qwrBlkKey>& plan, unsigned threads) {
    qwrData20* d = disk.data20;
    if (threads < 2 || !sbuf || !d || d->file_error_code != QWR_FEC_OKAY || d->flush_hdr.file_status != 0)
        return false;
    std::sort(plan.begin(), plan.end());
    plan.erase(std::unique(plan.begin(), plan.end()), plan.end());
    return true;
}

bool qwrBlkReadAhead::Begin(qwrDisk& disk, qwrScanBuf* sbuf, std::vector<qwrBlkKey> plan, unsigned threads) {
    return BeginInOrder(disk, sbuf, std::move(plan), threads, false);
}

bool qwrBlkReadAhead::BeginDescending(qwrDisk& disk, qwrScanBuf* sbuf, std::vector<qwrBlkKey> plan,
                                      unsigned threads) {
    return BeginInOrder(disk, sbuf, std::move(plan), threads, true);
}

bool qwrBlkReadAhead::BeginInOrder(qwrDisk& disk, qwrScanBuf* sbuf, std::vector<qwrBlkKey> plan, unsigned threads,
                                   bool descending) {
    End();
    if (!UsablePlan(disk, sbuf, plan, threads)) return false;
    // Blocks the buffer holds are not decompressed again by the load.
    std::erase_if(plan, [&](const qwrBlkKey& k) {
        if (sbuf->is_dcmp && sbuf->dcmp_blk_idx == k.blk_idx && sbuf->dcmp_vc_qwax_idx == k.vc_qwax_idx) return true;
        return sbuf->blk_cache && !sbuf->no_cache && sbuf->blk_cache->Holds(k.blk_idx, k.vc_qwax_idx);
    });
    if (plan.size() < kMinPlanBlocks) return false;
    if (!Start(disk, sbuf, plan, threads, 0)) return false;
    descending_ = descending;
    Fill(disk);
    return true;
}

bool qwrBlkReadAhead::BeginHeld(qwrDisk& disk, qwrScanBuf* sbuf, std::vector<qwrBlkKey> plan, unsigned threads) {
    End();
    if (!UsablePlan(disk, sbuf, plan, threads) || plan.size() < kMinPlanBlocks) return false;
    // Slots are made as windows need them.
    if (!Start(disk, sbuf, plan, threads, 1)) return false;
    held_mode_ = true;
    return true;
}

void qwrBlkReadAhead::Hold(qwrDisk& disk, size_t first, size_t last) {
    HoldNext(disk, first, last);
    HoldSwap(first, last);
}

void qwrBlkReadAhead::HoldNext(qwrDisk& disk, size_t first, size_t last) {
    qwrData20* d = disk.data20;
    last = std::min(last, plan_.size());
    if (!active_ || !held_mode_ || !d || first > last) return;
    const auto inWindow = [&](const qwrBlkKey& k) {
        return std::binary_search(plan_.begin() + static_cast<ptrdiff_t>(first),
                                  plan_.begin() + static_cast<ptrdiff_t>(last), k);
    };
    const auto heldNow = [&](size_t i) {
        for (const HeldBlock& h : held_)
            if (h.slot == i) return true;
        return false;
    };
    // Blocks of the window held already stay, and so do the blocks held
    // now (their decoders may still read them); the other slots are freed.
    std::vector<qwrBlkKey> kept;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < used_slots_; ++i) {
            Slot& slot = *slots_[i];
            if (slot.state == Slot::kDone && slot.ok && inWindow(slot.key)) {
                kept.push_back(slot.key);
                continue;
            }
            if (heldNow(i)) continue;
            slot.state = Slot::kFree;
            ++slot.gen;
        }
    }
    // Room for this window beside the blocks held now.
    const size_t want = held_.size() + (last - first);
    if (!ReadySlots(want)) return;  // the blocks not held are read by the decoders' caller
    used_slots_ = std::max(used_slots_, want);
    std::sort(kept.begin(), kept.end());
    size_t free = 0;
    for (size_t at = first; at < last; ++at) {
        const qwrBlkKey key = plan_[at];
        if (std::binary_search(kept.begin(), kept.end(), key)) continue;
        Slot* slot = nullptr;
        size_t index = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (; free < used_slots_; ++free)
                if (slots_[free]->state == Slot::kFree) break;
            if (free == used_slots_) break;
            index = free++;
            slot = slots_[index].get();
        }
        // A block the calling thread's buffer holds is copied from there:
        // the load decompresses it no more than once.
        const uint8_t* have = nullptr;
        uint32_t haveLen = 0;
        if (sbuf_->is_dcmp && sbuf_->dcmp_blk_idx == key.blk_idx && sbuf_->dcmp_vc_qwax_idx == key.vc_qwax_idx) {
            have = sbuf_->begin;
            haveLen = static_cast<uint32_t>(sbuf_->dcmp_end - sbuf_->begin);
        } else if (sbuf_->blk_cache && !sbuf_->no_cache && sbuf_->blk_cache->Holds(key.blk_idx, key.vc_qwax_idx)) {
            char hit = 0;
            uint8_t* buf = nullptr;
            uint8_t* end = nullptr;
            if (sbuf_->blk_cache->GetBlock(key.blk_idx, &hit, &buf, &end, key.vc_qwax_idx) == 0 && hit) {
                have = buf;
                haveLen = static_cast<uint32_t>(end - buf);
            }
        }
        if (have) {
            std::memcpy(slot->buf, have, haveLen);
            std::lock_guard<std::mutex> lock(mutex_);
            slot->key = key;
            slot->stored = 0;
            slot->produced = haveLen;
            slot->ok = haveLen != 0;
            slot->state = Slot::kDone;
            ++slot->gen;
            continue;
        }
        uint32_t len = 0;
        if (!ReadStoredBlock(disk, sbuf_, key, slot->buf, &len)) continue;
        d->load_read_bytes += len;
        uint32_t gen = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot->key = key;
            slot->stored = len;
            slot->produced = 0;
            slot->ok = false;
            slot->state = Slot::kQueued;
            gen = ++slot->gen;
        }
        if (!pool_->Submit([this, index, gen](unsigned worker) { Work(worker, index, gen); })) {
            std::lock_guard<std::mutex> lock(mutex_);
            slot->state = Slot::kFree;
            ++slot->gen;
            continue;
        }
    }
}

void qwrBlkReadAhead::HoldSwap(size_t first, size_t last) {
    last = std::min(last, plan_.size());
    if (!active_ || !held_mode_ || first > last) return;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] {
        for (size_t i = 0; i < used_slots_; ++i)
            if (slots_[i]->state == Slot::kQueued || slots_[i]->state == Slot::kRunning) return false;
        return true;
    });
    std::vector<HeldBlock> held;
    for (size_t i = 0; i < used_slots_; ++i) {
        const Slot& slot = *slots_[i];
        if (slot.state == Slot::kDone && slot.ok &&
            std::binary_search(plan_.begin() + static_cast<ptrdiff_t>(first),
                               plan_.begin() + static_cast<ptrdiff_t>(last), slot.key))
            held.push_back(HeldBlock{slot.key, i, slot.buf, slot.produced});
    }
    std::sort(held.begin(), held.end(), [](const HeldBlock& a, const HeldBlock& b) { return a.key < b.key; });
    // Blocks new to the held set.
    for (const HeldBlock& e : held)
        if (std::none_of(held_.begin(), held_.end(), [&](const HeldBlock& h) { return h.slot == e.slot; }))
            ++held_blocks_;
    held_ = std::move(held);
}

bool qwrBlkReadAhead::Find(const qwrBlkKey& key, const uint8_t** bytes, uint32_t* len) const {
    const auto it = std::lower_bound(held_.begin(), held_.end(), key,
                                     [](const HeldBlock& e, const qwrBlkKey& k) { return e.key < k; });
    if (it == held_.end() || !(it->key == key)) return false;
    *bytes = it->bytes;
    *len = it->len;
    return true;
}

void qwrBlkReadAhead::RunOnAll(unsigned n, const std::function<void(unsigned)>& job,
                               const std::function<void()>& meanwhile) {
    if (n == 0) return;
    unsigned left = 0;
    std::mutex m;
    std::condition_variable cv;
    for (unsigned i = 1; i < n; ++i) {
        {
            std::lock_guard<std::mutex> g(m);
            ++left;
        }
        const bool queued = pool_ && pool_->Submit([&, i](unsigned) {
            job(i);
            std::lock_guard<std::mutex> g(m);
            if (--left == 0) cv.notify_all();
        });
        if (!queued) {
            {
                std::lock_guard<std::mutex> g(m);
                --left;
            }
            job(i);
        }
    }
    if (meanwhile) meanwhile();
    job(0);
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return left == 0; });
}

// A held block the calling thread's scan buffer wants: copied into it (the
// block stays held for the other decoders); its stored bytes were counted
// when it was read.
bool qwrBlkReadAhead::TakeHeld(qwrScanBuf* sbuf, uint32_t* outLen, uint32_t* storedLen) {
    const uint8_t* bytes = nullptr;
    uint32_t len = 0;
    if (!Find(qwrBlkKey{sbuf->blk_idx, sbuf->vc_qwax_idx}, &bytes, &len)) return false;
    if (len > static_cast<size_t>(sbuf->end - sbuf->begin)) return false;
    std::memcpy(sbuf->begin, bytes, len);
    ++copied_;
    ++handed_;
    *outLen = len;
    *storedLen = 0;
    return true;
}

// Reads the next planned blocks into the free slots and queues them. A block
// that cannot be looked up or read is left to the scan buffer, which reports
// it as it would without workers.
void qwrBlkReadAhead::Fill(qwrDisk& disk) {
    qwrData20* d = disk.data20;
    if (!active_ || !d || d->file_error_code != QWR_FEC_OKAY) return;
    for (size_t i = 0; i < used_slots_ && next_ < plan_.size(); ++i) {
        Slot& slot = *slots_[i];
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (slot.state != Slot::kFree) continue;
        }
        while (next_ < plan_.size()) {
            const qwrBlkKey key = PlanAt(next_++);
            uint32_t len = 0;
            if (!ReadStoredBlock(disk, sbuf_, key, slot.buf, &len)) continue;
            uint32_t gen = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot.key = key;
                slot.stored = len;
                slot.produced = 0;
                slot.ok = false;
                slot.state = Slot::kQueued;
                gen = ++slot.gen;
            }
            if (!pool_->Submit([this, i, gen](unsigned worker) { Work(worker, i, gen); })) {
                std::lock_guard<std::mutex> lock(mutex_);
                slot.state = Slot::kFree;
                ++slot.gen;
                continue;
            }
            break;
        }
    }
}

// A worker's job: the check and decompression of one slot's block.
void qwrBlkReadAhead::Work(unsigned worker, size_t index, uint32_t gen) {
    Slot* found = nullptr;
    uint32_t len = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index >= slots_.size()) return;
        found = slots_[index].get();
        Slot& slot = *found;
        if (slot.gen != gen || slot.state != Slot::kQueued) return;  // dropped
        slot.state = Slot::kRunning;
        len = slot.stored;
    }
    Slot& slot = *found;
    bool ok = worker < cmp_.size();
    if (ok && checksum_) {
        ok = len != 0 && BlockChecksumXorFold(slot.buf, static_cast<int>(len)) == 0;
        if (ok) --len;
    }
    uint32_t produced = 0;
    if (ok)
        ok = qwrDecompressBlockInPlace(cmp_[worker], slot.buf, len, method_, two_stage_, first_method_, &produced) ==
             0;
    if (ok) std::atomic_ref<uint64_t>(*counter_).fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.ok = ok;
        slot.produced = produced;
        slot.state = Slot::kDone;
    }
    done_.notify_all();
}

bool qwrBlkReadAhead::Take(qwrDisk& disk, qwrScanBuf* sbuf, uint32_t* outLen, uint32_t* storedLen) {
    if (!active_ || sbuf != sbuf_) return false;
    if (held_mode_) return TakeHeld(sbuf, outLen, storedLen);
    const qwrBlkKey key{sbuf->blk_idx, sbuf->vc_qwax_idx};
    const auto it = std::lower_bound(plan_.begin(), plan_.end(), key);
    if (it == plan_.end() || !(*it == key)) return false;
    const size_t index = static_cast<size_t>(it - plan_.begin());
    const size_t at = descending_ ? plan_.size() - 1 - index : index;  // its place in the reading order
    if (at >= next_) {
        // Asked before it was read ahead: the scan buffer decompresses it,
        // and the blocks planned before it are not read ahead any more.
        next_ = at + 1;
        Fill(disk);
        return false;
    }
    Slot* slot = nullptr;
    bool ok = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (size_t i = 0; i < used_slots_ && !slot; ++i)
            if (slots_[i]->state != Slot::kFree && slots_[i]->key == key) slot = slots_[i].get();
        if (!slot) return false;  // handed over before, or never read
        done_.wait(lock, [&] { return slot->state == Slot::kDone; });
        ok = slot->ok;
    }
    // The scan buffer reads its own data area or its handed-over buffer,
    // or the block cache's buffer for this block; its first exchange buffer
    // is made here, once, and kept with it.
    const bool cached = sbuf->blk_cache && sbuf->begin != sbuf->data_area() && sbuf->begin != sbuf->handed_buf;
    const bool own = !cached && (sbuf->begin == sbuf->data_area() || (sbuf->handed_buf && sbuf->begin == sbuf->handed_buf));
    if (ok && own && !sbuf->handed_buf)
        sbuf->handed_buf = static_cast<uint8_t*>(qwrPagesAlloc(QWR_SBUF_DATA_SIZE, "qwrBlkReadAhead"));
    const bool swap = ok && own && sbuf->handed_buf;
    if (ok && !swap && !cached) {
        std::memcpy(sbuf->begin, slot->buf, slot->produced);
        ++copied_;
    }
    if (ok) {
        *outLen = slot->produced;
        *storedLen = slot->stored;
        ++handed_;
    }
    {
        // The worker is done with the slot (kDone was seen under this lock);
        // the slot is free, with the scan buffer's old buffer, before Fill
        // reads into it.
        std::lock_guard<std::mutex> lock(mutex_);
        if (swap) {
            std::swap(slot->buf, sbuf->handed_buf);
            sbuf->begin = sbuf->handed_buf;
            sbuf->end = sbuf->begin + QWR_SBUF_DATA_SIZE;
            sbuf->cursor = sbuf->begin;
            sbuf->dcmp_end = sbuf->begin;
        } else if (ok && cached) {
            // The cache entry that is to hold the block takes the slot's
            // buffer; the slot gets the entry's, which nothing reads now.
            // Where the entry cannot take it the block is copied.
            uint8_t* block = slot->buf;
            if (sbuf->blk_cache->ExchangeBuffer(sbuf->begin, block)) {
                slot->buf = sbuf->begin;
                sbuf->begin = block;
                sbuf->end = sbuf->begin + QWR_SBUF_DATA_SIZE;
                sbuf->cursor = sbuf->begin;
                sbuf->dcmp_end = sbuf->begin;
            } else {
                std::memcpy(sbuf->begin, block, slot->produced);
                ++copied_;
            }
        }
        slot->state = Slot::kFree;
        ++slot->gen;
    }
    Fill(disk);
    return ok;
}

void qwrBlkReadAhead::End() {
    if (!active_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    for (size_t i = 0; i < used_slots_; ++i) {
        if (slots_[i]->state == Slot::kQueued || slots_[i]->state == Slot::kDone) {
            slots_[i]->state = Slot::kFree;
            ++slots_[i]->gen;
        }
    }
    done_.wait(lock, [&] {
        for (size_t i = 0; i < used_slots_; ++i)
            if (slots_[i]->state == Slot::kRunning) return false;
        return true;
    });
    for (size_t i = 0; i < used_slots_; ++i) {
        slots_[i]->state = Slot::kFree;
        ++slots_[i]->gen;
    }
    active_ = false;
    held_mode_ = false;
    descending_ = false;
    held_.clear();
    plan_.clear();
    next_ = 0;
    sbuf_ = nullptr;
}
