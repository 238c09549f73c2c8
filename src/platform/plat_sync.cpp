// Critical sections, sleeping, the performance counter and the process
// memory counters.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

// Forwards the critical-section calls to one recursive pthread mutex, so each successful Enter or
// TryEnter needs its own Leave on the same thread; the free functions below share no state and
// report in nanoseconds or bytes.
void platCriticalSection::Enter() noexcept { pthread_mutex_lock(&mutex_); }

void platCriticalSection::Leave() noexcept { pthread_mutex_unlock(&mutex_); }

bool platCriticalSection::TryEnter() noexcept { return pthread_mutex_trylock(&mutex_) == 0; }

void platSleepMs(unsigned ms) {
    // 1500 ms becomes 1 s plus 500000000 ns; the remainder keeps tv_nsec below the one billion
    // nanosleep accepts.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // A signal cuts the sleep short; sleep on for what is left.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// On Linux the first thread's id equals the process id.
bool platIsMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

int64_t platPerfCounter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t platPerfFrequency() { return 1000000000LL; }

bool platGetMemCounters(platMemCounters* out) {
    if (out == nullptr) return false;
    *out = platMemCounters{};
    // /proc/self/statm: size resident shared text lib data dt, in pages.
    int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    // The counters were zeroed above, so a failure from here on leaves zeros, not stale values.
    if (fd < 0) return false;
    char text[256];
    ssize_t n;
    do {
        n = read(fd, text, sizeof text - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    long long size = 0, resident = 0, shared = 0, code = 0, lib = 0, data = 0;
    // The code and lib fields are parsed only to reach data, the sixth; fewer than six numbers
    // counts as failure.
    if (std::sscanf(text, "%lld %lld %lld %lld %lld %lld", &size, &resident, &shared, &code, &lib,
                    &data) != 6) {
        return false;
    }
    const int64_t page = static_cast<int64_t>(platPageSize());
    out->virtualBytes = size * page;
    out->residentBytes = resident * page;
    out->sharedBytes = shared * page;
    out->dataBytes = data * page;
    return true;
}
