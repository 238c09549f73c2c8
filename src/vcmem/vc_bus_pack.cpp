// Packing of bus values into the two-bit form and unpacking of every packed
// form.
#include "vcmem/vc_bus_pack.h"

#include <bit>
#include <cstring>

namespace {

// One-byte-per-bit code of an (a, b) plane bit pair, indexed by b*2 + a.
constexpr unsigned char kPlaneCode[4] = {0, 1, 3, 2};

// The pair indexes the table as b*2 + a, so (a, b) = (1, 1) reads entry 3 and gives 2 (X), while
// (0, 1) reads entry 2 and gives 3 (Z).
inline unsigned char PlaneBit(uint32_t a_word, uint32_t b_word, unsigned bit) {
    return kPlaneCode[(((b_word >> bit) & 1u) << 1) | ((a_word >> bit) & 1u)];
}

// Eight plane bits at once: byte k of kSpread[x] is bit 7 - k of x, so the
// word stored at the lowest of eight output bytes puts the highest bit
// first. The code of a pair is (b << 1) | (a ^ b), as kPlaneCode has it.
struct SpreadTable {
    uint64_t v[256];
    constexpr SpreadTable() : v{} {
        // For x = 0x81 bytes 0 and 7 of the entry become 1 and the others stay 0.
        for (unsigned x = 0; x < 256; ++x)
            for (unsigned k = 0; k < 8; ++k)
                if (x & (0x80u >> k)) v[x] |= uint64_t{1} << (8 * k);
    }
};
constexpr SpreadTable kSpread;
// The eight-bit path computes codes arithmetically instead of reading kPlaneCode, so changing the
// table alone would make it disagree with PlaneBit; this stops the build in that case.
static_assert(kPlaneCode[0] == 0 && kPlaneCode[1] == 1 && kPlaneCode[2] == 3 && kPlaneCode[3] == 2,
              "the eight-bit unpacking follows the pair codes");

}  // namespace

void __CompressBCNVC(unsigned char* value, unsigned n) {
    // Without this, n - 1 would wrap around and the byte count would become huge.
    if (n == 0) return;
    unsigned bytes = (n - 1) / 4 + 1;
    for (unsigned k = 0; k < bytes; ++k) {
        // Byte k is written after values 4k..4k+3 have been read, so the
        // packing can run over its own input.
        unsigned char out = 0;
        for (unsigned j = 0; j < 4; ++j) {
            unsigned i = 4 * k + j;
            // Slots past n stay zero in the last byte. Values 1, 0, 3, 2 pack to 0x01 | 0x30 |
            // 0x80 = 0xB1.
            if (i < n) out = static_cast<unsigned char>(out | ((value[i] & 3u) << (2 * j)));
        }
        value[k] = out;
    }
}

void DecompressBCNVC(unsigned n, const unsigned char* packed, unsigned char* out) {
    DecompressBCNVCByNBytes(0, n, packed, out);
}

// Unlike the packing, this can't run in place: out[0] would overwrite packed[0] before values 1 to
// 3 are taken from it.
void DecompressBCNVCByNBytes(unsigned first, unsigned count, const unsigned char* packed, unsigned char* out) {
    for (unsigned k = 0; k < count; ++k) {
        unsigned i = first + k;
        out[k] = (packed[i / 4] >> (2 * (i % 4))) & 3u;
    }
}

void DecompressBCNABVC(unsigned n, const unsigned char* planes, unsigned char* out) {
    for (unsigned g = 0; 32 * g < n; ++g) {
        uint32_t a = qwrVCLoad32(planes + 8 * g), b = qwrVCLoad32(planes + 8 * g + 4);
        unsigned bits = n - 32 * g < 32 ? n - 32 * g : 32;
        // For n = 40, group 0 fills out[39] down to out[8], and group 1, with 8 bits left, out[7]
        // down to out[0].
        unsigned char* o = out + (n - 1 - 32 * g);  // plane bit 32g + j goes to o[-j]
        unsigned j = 0;
        // The spread words rely on byte 0 lying at the lowest address; on other hosts the loop
        // below does all bits from j = 0.
        if constexpr (std::endian::native == std::endian::little) {
            for (; j + 8 <= bits; j += 8) {
                // Each spread byte is 0 or 1, so the shift by one can't carry into its neighbour.
                const uint64_t v = kSpread.v[((a ^ b) >> j) & 0xFFu] | kSpread.v[(b >> j) & 0xFFu] << 1;
                // Plane bits j..j+7 land in o[-j] down to o[-j-7]; memcpy is used because that
                // address may be unaligned.
                std::memcpy(o - j - 7, &v, sizeof v);
            }
        }
        for (; j < bits; ++j) *(o - j) = PlaneBit(a, b, j);
    }
}

void DecompressBCNABVCByNBytes(unsigned first, unsigned count, const unsigned char* planes, unsigned char* out) {
    uint32_t a = 0, b = 0;
    for (unsigned k = 0; k < count; ++k) {
        unsigned i = first + k;
        // The range may start inside a group, so the first pass loads too. With first = 30 and
        // count = 4, group 0 is loaded at k = 0 and group 1 at i = 32.
        if (k == 0 || i % 32 == 0) {
            a = qwrVCLoad32(planes + (i / 32) * 8);
            b = qwrVCLoad32(planes + (i / 32) * 8 + 4);
        }
        out[count - 1 - k] = PlaneBit(a, b, i % 32);
    }
}

void DecompressBCNCDVC(unsigned n, const unsigned char* planes, unsigned char* out) {
    DecompressBCNABVC(n, planes, out);
}

void DecompressBCNCDVCByNBytes(unsigned first, unsigned count, const unsigned char* planes, unsigned char* out) {
    DecompressBCNABVCByNBytes(first, count, planes, out);
}

void DecompressBCNAB2VC(unsigned n, const unsigned char* planes, unsigned char* out) {
    // Each plane has only 16 bits here; a larger n writes just out[0..15].
    if (n > 16) n = 16;
    uint32_t a = qwrVCLoad16(planes), b = qwrVCLoad16(planes + 2);
    for (unsigned i = 0; i < n; ++i) out[n - 1 - i] = PlaneBit(a, b, i);
}

void DecompressBCNABMEMVC(unsigned n, const unsigned char* planes, unsigned char* out) {
    DecompressBCNABMEMVCByNBytes(0, n, planes, out, n);
}

void DecompressBCNABMEMVCByNBytes(unsigned first, unsigned count, const unsigned char* planes, unsigned char* out,
                                  unsigned n) {
    // The b-bytes are placed by the full width n, not by count: for n = 12 they start at byte 2
    // even if one bit is wanted.
    const unsigned char* b_bytes = planes + (n + 7) / 8;
    for (unsigned k = 0; k < count; ++k) {
        unsigned i = first + k;
        out[count - 1 - k] = PlaneBit(planes[i / 8], b_bytes[i / 8], i % 8);
    }
}

void DecompressBCNVHDLVC(unsigned n, const unsigned char* nibbles, unsigned char* out) {
    DecompressBCNVHDLVCByNBytes(0, n, nibbles, out);
}

void DecompressBCNVHDLVCByNBytes(unsigned first, unsigned count, const unsigned char* nibbles, unsigned char* out) {
    for (unsigned k = 0; k < count; ++k) {
        unsigned i = first + k;
        out[k] = (nibbles[i / 2] >> (4 * (i % 2))) & 15u;
    }
}

qwaxRC GetVCByCompressValue(unsigned char** out, const unsigned char* packed, uint32_t style, unsigned n) {
    if (!out || !*out || !packed) return -1;
    switch (style) {
        case QWR_PAT_AB_BUS:
        case QWR_PAT_CD_BUS: DecompressBCNABVC(n, packed, *out); return 0;
        case QWR_PAT_VHDL_BUS: DecompressBCNVHDLVC(n, packed, *out); return 0;
        case QWR_PAT_AB_MEM: DecompressBCNABMEMVC(n, packed, *out); return 0;
        default: return -1;
    }
}

void DecompressBCNAB2FormVC(unsigned b, const unsigned char* packed, unsigned char* out) {
    // With b = 40, k = 1 and r = 8: the word pair fills out[8..39], and the a-byte and b-byte at
    // packed + 8 fill out[0..7]. With b = 50, r = 18, so the top bits take a second full word
    // pair.
    unsigned r = b % 32, k = b / 32;
    if (r >= 1 && r <= 16) {
        DecompressBCNABVC(32 * k, packed, out + r);
        if (r <= 8) DecompressBCNABMEMVC(r, packed + 8 * k, out);
        else DecompressBCNAB2VC(r, packed + 8 * k, out);
    } else {
        DecompressBCNABVC(b, packed, out);
    }
}
