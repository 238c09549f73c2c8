// Packed forms of 4-state bus values and their unpacking to one byte per bit
// (0, 1, 2 = X, 3 = Z) or, for VHDL values, one byte per element.
//
//   two-bit    byte k holds bits 4k..4k+3 in bit pairs 0-1, 2-3, 4-5, 6-7
//   a/b planes per 32 bits one a-word then one b-word (host order); bit j of
//              a group is bit j of each word
//   short a/b  one 16-bit a-word, then one 16-bit b-word (at most 16 bits)
//   a/b memory all (n+7)/8 a-bytes, then all b-bytes; bit j of byte k is bit 8k+j
//   nibble     element 2k in the low nibble of byte k, 2k+1 in the high one
//
// A plane bit pair (a, b) means 0 (0,0), 1 (1,0), Z (0,1), X (1,1). The
// two-bit and nibble forms unpack in storage order; the plane forms unpack
// most significant bit first (plane bit i goes to output byte n-1-i). The
// routines trust their arguments: the caller guarantees that the packed bytes
// and the output hold the counts given.
#pragma once

#include <cstdint>

#include "qwaxTypes.h"
#include "vcmem/vc_mem.h"

// Packs n (>= 1) one-byte-per-bit values in place into the two-bit form; the
// first (n-1)/4+1 bytes are the result. n = 0 does nothing.
void __CompressBCNVC(unsigned char* value, unsigned n);

// Two-bit form to n bytes; bits first..first+count-1 to out[0..count-1].
void DecompressBCNVC(unsigned n, const unsigned char* packed, unsigned char* out);
void DecompressBCNVCByNBytes(unsigned first, unsigned count, const unsigned char* packed, unsigned char* out);

// a/b planes to n bytes, most significant first; plane bits
// first..first+count-1 to out[count-1] down to out[0].
void DecompressBCNABVC(unsigned n, const unsigned char* planes, unsigned char* out);
void DecompressBCNABVCByNBytes(unsigned first, unsigned count, const unsigned char* planes, unsigned char* out);
// c/d planes have the a/b form.
void DecompressBCNCDVC(unsigned n, const unsigned char* planes, unsigned char* out);
void DecompressBCNCDVCByNBytes(unsigned first, unsigned count, const unsigned char* planes, unsigned char* out);

// Short a/b planes (n at most 16) to n bytes, most significant first.
void DecompressBCNAB2VC(unsigned n, const unsigned char* planes, unsigned char* out);

// a/b memory form to n bytes, most significant first; the ByNBytes form
// takes bits first..first+count-1 of a value of n bits (n places the
// b-bytes) to out[count-1] down to out[0]; count 0 does nothing.
void DecompressBCNABMEMVC(unsigned n, const unsigned char* planes, unsigned char* out);
void DecompressBCNABMEMVCByNBytes(unsigned first, unsigned count, const unsigned char* planes, unsigned char* out,
                                  unsigned n);

// Nibble form to n bytes in storage order; elements first..first+count-1 to
// out[0..count-1].
void DecompressBCNVHDLVC(unsigned n, const unsigned char* nibbles, unsigned char* out);
void DecompressBCNVHDLVCByNBytes(unsigned first, unsigned count, const unsigned char* nibbles, unsigned char* out);

// Unpacks one value of n bits of pattern style 5 or 10 (a/b planes), 6
// (nibbles) or 11 (a/b memory) into the caller's buffer *out: 0. Any other
// style, or a null out, *out or value: -1.
qwaxRC GetVCByCompressValue(unsigned char** out, const unsigned char* packed, uint32_t style, unsigned n);

// The value of the second form of a/b and c/d buses (patterns 20, 21) of b
// bits to b bytes, most significant first: b/32 word pairs of the low bits,
// then the top r = b mod 32 bits in the a/b memory form (r <= 8) or the short
// a/b form (9 <= r <= 16); for r = 0 or r > 16 all bits are word pairs.
void DecompressBCNAB2FormVC(unsigned b, const unsigned char* packed, unsigned char* out);
