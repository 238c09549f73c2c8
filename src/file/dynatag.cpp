// Dynamic tags of a finished file: up to two per-var flags stored as bits of
// a small per-var byte string.
//
// The area lies at close offset 56 (file byte order):
//
//   4 bytes not read; int32 tag count (at most 2); u16 bytes per var; 6
//   bytes not read; per tag int16 byte location (-1: the file does not
//   carry the tag) and int16 bit (0..7); 4 bytes not read; then the tag
//   bytes as a side-data block stream ended by a length of 0: the strings
//   of var idcode 1, 2, 3 ... end to end, bytes-per-var bytes each.
#include <cstdio>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "file/sidestream.h"
#include "file/sidetables.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"

namespace {

constexpr int kMaxTags = 2;
constexpr uint32_t kMapHdrBytes = 12;

// Seeks the data file to the area's offset plus `extra`: 0 or -1.
qwaxRC seekArea(qwrDisk& disk, const qwrData20& d, uint64_t extra) {
    const qwaxOff at = qwaxOffFromU64(qwrside::OffValue(d, d.close_hdr.dyna_tag_uoff) + extra, d.machine_endian_type);
    return disk.LseekToQwaxOff(d.data_fd, at) == 0 ? 0 : -1;
}

}  // namespace

void qwrDynaTagState::ReleaseMap() {
    qwrFree(map_hdr);
    qwrFree(presence);
    qwrFree(locations);
    map_hdr = presence = nullptr;
    locations = nullptr;
    tag_count = 0;
    bytes_per_var = 0;
}

void qwrDynaTagState::ReleaseTagBytes() {
    qwrFree(tag_bytes);
    tag_bytes = nullptr;
    tag_bytes_size = 0;
}

void qwrSideTables::CleanUpDynaTag() {
    dyna.ReleaseTagBytes();
    dyna.ReleaseMap();
}

qwaxRC qwrDisk::LoadDynaTagMapTab() {
    if (data20 == nullptr || !qwaxIsMagic20(magic)) return -1;
    qwrData20& d = *data20;
    qwrDynaTagState& s = d.side.dyna;
    if (seekArea(*this, d, 4) != 0) return -1;
    // A map that cannot be read whole is not kept: no call answers from
    // half a map.
    s.ReleaseMap();
    s.map_hdr = static_cast<uint8_t*>(qwrMalloc(kMapHdrBytes, "qwrDisk::LoadDynaTagMapTab"));
    if (s.map_hdr == nullptr) {
        sysWarn("Failed to allocate memory in LoadDynaTagMapTab().\n");
        return -3;
    }
    auto fail = [&s](qwaxRC rc) {
        s.ReleaseMap();
        return rc;
    };
    if (!vfdReadExact(d.data_fd, s.map_hdr, kMapHdrBytes)) return fail(-1);
    const uint32_t order = d.fixed_hdr.byte_order;
    const int32_t tags = qwrLoadI32(s.map_hdr, order);
    const uint16_t perVar = qwrLoadU16(s.map_hdr + 4, order);
    std::memcpy(s.map_hdr, &tags, 4);
    std::memcpy(s.map_hdr + 4, &perVar, 2);
    if (tags > kMaxTags) {
        sysWarn("The dynamic tag version of this QWAX is old, can't read dynamic tag.\n");
        return fail(-1);
    }
    const int32_t n = tags > 0 ? tags : 0;
    s.presence = static_cast<uint8_t*>(qwrCalloc(n != 0 ? n : 1, 1, "qwrDisk::LoadDynaTagMapTab"));
    if (s.presence == nullptr) {
        sysWarn("LoadDynaTagMapTab(): Memory is exhausted!\n");
        return fail(-1);
    }
    s.locations = static_cast<int*>(qwrMalloc(sizeof(int) * 8 * (perVar != 0 ? perVar : 1), "qwrDisk::LoadDynaTagMapTab"));
    if (s.locations == nullptr) {
        sysWarn("LoadDynaTagMapTab(): Memory is exhausted.\n");
        return fail(-1);
    }
    for (uint32_t i = 0; i < 8u * perVar; ++i) s.locations[i] = -1;
    s.tag_count = n;
    s.bytes_per_var = perVar;
    for (int32_t t = 0; t < n; ++t) {
        uint8_t raw[4];
        if (!vfdReadExact(d.data_fd, raw, sizeof raw)) return fail(-1);
        const int16_t loc = qwrLoadI16(raw, order);
        const int16_t bit = qwrLoadI16(raw + 2, order);
        if (loc == -1) continue;
        s.presence[t] = 1;
        if (loc < 0 || loc >= perVar || bit < 0 || bit > 7) return fail(-1);
        s.locations[loc * 8 + bit] = t;
    }
    return 0;
}

qwaxRC qwrDisk::LoadDynaTag() {
    if (magic == QWAX_MAGIC_1X) return -1;
    if (!qwaxIsMagic20(magic) || data20 == nullptr || qwrside::Live(*data20)) {
        (void)QWR_CHECK(false);
        return -1;
    }
    qwrData20& d = *data20;
    qwrDynaTagState& s = d.side.dyna;
    if (s.tag_bytes == nullptr || s.map_hdr == nullptr) return -1;
    if (seekArea(*this, d, 20 + 4 * static_cast<uint64_t>(s.tag_count)) != 0) return -1;
    uint32_t length = 0;
    if (ReadSideStreamLength(d.data_fd, &length) != 0) return -1;
    // A first length of 0: no tag bytes, no var has a tag.
    uint64_t at = 0;
    return qwrside::ForEachBlock(*this, d.data_fd, length, 0, [&](const uint8_t* p, uint64_t n) -> qwaxRC {
        if (n > s.tag_bytes_size - at) return -1;
        std::memcpy(s.tag_bytes + at, p, n);
        at += n;
        return 0;
    });
}

int qwrDisk::GetTagFromLocation(unsigned short byte_location, unsigned short bit) {
    const qwrDynaTagState* s = data20 != nullptr ? &data20->side.dyna : nullptr;
    if (s == nullptr || s->locations == nullptr) {
        (void)QWR_CHECK(false);
        return -1;
    }
    if (byte_location >= s->bytes_per_var || bit > 7) return -1;
    return s->locations[byte_location * 8 + bit];
}

bool qwrDisk::HasDynaTag(int tag) {
    if (!HasDynaTag()) return false;
    const qwrDynaTagState& s = data20->side.dyna;
    return s.presence != nullptr && tag >= 0 && tag < s.tag_count && s.presence[tag] != 0;
}

qwaxRC qwrDisk::HasDynaTagLoadMap(int tag, char& has) {
    has = 0;
    if (!HasDynaTag()) return 0;
    if (data20->side.dyna.presence == nullptr) {
        if (const qwaxRC rc = LoadDynaTagMapTab(); rc != 0) return rc;
    }
    has = HasDynaTag(tag) ? 1 : 0;
    return 0;
}

qwaxRC qwrDisk::LoadDynaTagTable() {
    if (!HasDynaTag()) return -1;
    qwrDynaTagState& s = data20->side.dyna;
    if (s.presence == nullptr) {
        if (const qwaxRC rc = LoadDynaTagMapTab(); rc != 0) return rc;
    }
    if (s.tag_bytes != nullptr) return 0;
    // (maximum var idcode + 1) strings of bytes-per-var bytes, in 64 bits.
    const qwaxFlushHdr& f = data20->flush_hdr;
    const uint64_t maxIdcode = (uint64_t{f.max_var_idcode_hi} << 32) | f.max_var_idcode;
    const uint64_t size = (maxIdcode + 1) * uint64_t{s.bytes_per_var};
    if (maxIdcode >= (uint64_t{1} << 32) || size > SIZE_MAX ||
        (s.tag_bytes = static_cast<uint8_t*>(qwrCalloc(size != 0 ? size : 1, 1, "qwrRealObject::qwrLoadDynaTag"))) ==
            nullptr) {
        sysWarn("Build dynamic tag table error, memory is exhausted.\n");
        return -1;
    }
    s.tag_bytes_size = size;
    if (const qwaxRC rc = LoadDynaTag(); rc != 0) {
        // Tag bytes read in part are not kept: a later call reads them again.
        s.ReleaseTagBytes();
        sysWarn("Decompress dynamic tag table error.\n");
        return rc;
    }
    return 0;
}

qwaxRC qwrDisk::GetDynaTagOfVar(int idcode, char* flags) {
    if (flags == nullptr || data20 == nullptr) return -1;
    // The flag of a tag the var does not carry is left as the caller set it.
    const qwrDynaTagState& s = data20->side.dyna;
    if (s.tag_bytes == nullptr || s.locations == nullptr || idcode < 1) return -1;
    const uint64_t at = (static_cast<uint64_t>(idcode) - 1) * s.bytes_per_var;
    if (at + s.bytes_per_var > s.tag_bytes_size) return -1;
    for (unsigned l = 0; l < s.bytes_per_var; ++l) {
        const uint8_t byte = s.tag_bytes[at + l];
        for (unsigned b = 0; b < 8; ++b) {
            if ((byte & (1u << b)) == 0) continue;
            const int t = GetTagFromLocation(static_cast<unsigned short>(l), static_cast<unsigned short>(b));
            if (t == 0 || t == 1) flags[t] = 1;
        }
    }
    return 0;
}

qwaxRC qwrDisk::UnloadDynaTagTable() {
    if (data20 == nullptr || !qwaxIsMagic20(magic)) return 0;
    if (qwrside::Live(*data20)) return 0;
    if (data20->side.dyna.tag_bytes == nullptr) return -1;
    data20->side.dyna.ReleaseTagBytes();
    return 0;
}
