// A small pool of worker threads that take jobs from one queue, and the
// number of threads a large load may use.
//
// Jobs get the index of the worker that runs them (0 .. Size() - 1), so that
// a caller can give each worker its own state (a decompression context, an
// output buffer) without locking it. Nothing a job touches besides its own
// state may be shared with the submitting thread except through the pool's
// queue or a lock of the caller's.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class sysWorkerPool {
public:
    using Job = std::function<void(unsigned worker)>;

    sysWorkerPool() = default;
    // Waits for the jobs still queued or running, then ends the threads.
    ~sysWorkerPool();
    sysWorkerPool(const sysWorkerPool&) = delete;
    sysWorkerPool& operator=(const sysWorkerPool&) = delete;

    // Starts up to `threads` workers (none are running yet): the number
    // started, 0 when the system gave none.
    unsigned Start(unsigned threads);
    unsigned Size() const { return static_cast<unsigned>(threads_.size()); }
    // Queues a job; false (the job dropped) when no worker is running or the
    // job could not be stored.
    bool Submit(Job job);
    // The loop of worker `worker`: runs jobs until the pool ends. Only the
    // pool's own threads call it.
    void Run(unsigned worker);

private:

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The threads one large load may use: QWR_LOAD_THREADS when it holds a
// number from 1 to 64 (1: the load runs on the calling thread alone), else
// the processors of the machine, at most 2. Read at each call.
unsigned sysLoadThreadCount();
