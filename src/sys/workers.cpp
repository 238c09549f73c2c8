// The worker pool and the load's thread count.
#include "sys/workers.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <system_error>

#include "sys/env.h"

namespace {

constexpr unsigned kMaxLoadThreads = 64;
// Without the setting: the decoding stays on the calling thread, and one
// worker beside it takes the decompression; more workers cost more (threads,
// contexts and buffers first touched per object) than they saved in the
// bench's loads.
constexpr unsigned kDefaultLoadThreads = 2;

// What a worker thread runs. A type of this file only: the thread machinery
// made for it stays inside the library.
struct WorkerStart {
    sysWorkerPool* pool;
    unsigned worker;
    void operator()() const { pool->Run(worker); }
};

}  // namespace

sysWorkerPool::~sysWorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

unsigned sysWorkerPool::Start(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back(WorkerStart{this, static_cast<unsigned>(threads_.size())});
        } catch (const std::system_error&) {
            break;  // the system gave no more threads: the pool works with those it has
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    return Size();
}

bool sysWorkerPool::Submit(Job job) {
    if (threads_.empty()) return false;
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(job));
    } catch (const std::bad_alloc&) {
        return false;
    }
    wake_.notify_one();
    return true;
}

void sysWorkerPool::Run(unsigned worker) {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, nothing left
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job(worker);
    }
}

unsigned sysLoadThreadCount() {
    if (const char* s = sysGetEnv("QWR_LOAD_THREADS")) {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(s, &end, 10);
        if (end != s && *end == '\0' && errno == 0 && v >= 1 && v <= static_cast<long>(kMaxLoadThreads))
            return static_cast<unsigned>(v);
    }
    // The processor count is read from the system once per process: glibc reads it
    // from /sys at every call, and every load asks.
    static const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : hw > kDefaultLoadThreads ? kDefaultLoadThreads : hw;
}
