// The thread-pool settings of multi-thread loading (load/mtload.cpp).
#pragma once

// The pool's thread count: 1, or QWR_THREADPOOL_THREAD_COUNT when it holds a
// number from 1 to 32 (any other value prints the range message and keeps
// 1). Read once, at the first call, and kept for the process.
int qwrThreadPoolThreadCount();
