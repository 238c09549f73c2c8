// Shared pieces of the statistics and structure dumps (statdump_*.cpp,
// structdump_*.cpp): the block-size advice, the load estimates as plain
// arithmetic over the counts a reader object holds.
#pragma once

#include <cstdint>

// Advises the value-change block size (in KB) for a file whose compressed
// value-change blocks take share percent of it and compress by ratio;
// standard error.
void AdviseVCBlkSize(int current_kb, float share, float ratio);
// The fixed questions and answers about the block size; standard error.
void PrintVCBlkSizeQA();

// The counts a load estimate is made of.
struct qwrLoadCounts {
    uint64_t max_idcode_plus_1 = 0;  // largest var idcode + 1
    uint64_t str_bytes = 0;          // string-value bytes read so far
    uint64_t sessions = 0;
    uint64_t vc_blks = 0;            // the main file's value-change blocks
    uint64_t chain_blks = 0;         // value-change chain blocks
    uint64_t blk_size = 0;           // bytes
    bool has_data = false;           // the object has 2.x reader data
};

// The fixed part of a load in whole MiB (0 without reader data).
double qwrBaseMemoryMiB(const qwrLoadCounts& c);
// Sessions that fit into available MiB beside reserved MiB and the base;
// at least 1 when nothing fits beside the base, every session when a
// session takes less than 1 MiB.
unsigned qwrSessionsToLoad(const qwrLoadCounts& c, double available, double reserved);
// MiB needed to load n sessions with extra bytes besides.
unsigned qwrTotalMemoryMiB(const qwrLoadCounts& c, double extra, unsigned n);

// The size of the file at path (64-bit): true, or false after the warning
// "Error number: %d, reason: %s.\n".
bool qwrStatFileSize(const char* path, long& size);
