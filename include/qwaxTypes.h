// Format-wide value types of the qwax reader that the exported interface
// shows to its clients. Every type here is a plain record with a fixed
// C layout; the sizes are part of the interface.
#pragma once

#include <cstddef>
#include <cstdint>

// Result code of nearly every reader operation: 0 success, -1 failure,
// -3 memory exhausted; positive codes name conditions (10 file does not
// exist, 11 is a directory, 12 file is empty, 13 not a waveform file,
// 16 not readable, 89 aborted by the user, 125 file overwritten).
typedef int qwaxRC;

// A 64-bit unsigned number held as two 32-bit words, high word first in
// memory; its value is H * 2^32 + L. Words compare unsigned, H first.
struct uint2 {
    uint32_t H;
    uint32_t L;
};

// An 8-byte time tag. As an integer it is the pair {H high 32 bits, L low
// 32 bits}, high word first in memory and in files; the file's xtag-type
// byte says whether the 8 bytes hold that integer, a double or a float.
struct qwaxXTag {
    uint32_t H;
    uint32_t L;
};

// A file offset of 8 bytes held in two 32-bit words whose order follows an
// endian type: for type 1 (little endian) word[0] is the low word, for
// type 2 (big endian) word[1] is. Read it with the same endian type it was
// made with.
struct qwaxOff {
    uint32_t word[2];
};

// The file's 8-byte birth time from the fixed header, as two 32-bit words.
struct qwaxBirthTime {
    uint32_t word[2];
};

// A logical position inside a block stream: two 32-bit words whose meaning
// depends on the file's position format. The 4-byte little form keeps the
// position in word[0], the 4-byte big form in word[1], the 8-byte form one
// 64-bit value (low word in word[0] on a little-endian host).
struct qwaxLogUOff {
    uint32_t word[2];
};

static_assert(sizeof(uint2) == 8 && offsetof(uint2, H) == 0 && offsetof(uint2, L) == 4,
              "uint2 is {H, L}, high word first");
static_assert(sizeof(qwaxXTag) == 8 && offsetof(qwaxXTag, H) == 0 && offsetof(qwaxXTag, L) == 4,
              "qwaxXTag is {H, L}, high word first");
static_assert(sizeof(qwaxOff) == 8, "qwaxOff is 8 bytes");
static_assert(sizeof(qwaxBirthTime) == 8, "qwaxBirthTime is 8 bytes");
static_assert(sizeof(qwaxLogUOff) == 8, "qwaxLogUOff is 8 bytes");
