// qwaxgen containers: KXW / RTD containers, joined files and merged regions
// written from their layouts, and an independent reader of joined files.
#include "qwaxgen_containers.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "qwaxgen_kinds.h"

namespace qwaxgen {

// Builds container, joined-file and merged-region images in memory, and reads joined files back.
// ChunksOf cuts text into pieces that Container compresses through ZlibOf and frames with a length
// and a checksum; KxwIndexText and RtdText produce plain index text. JoinedFileImage and
// ReadJoinedFile work on the same table layout from opposite sides, so a layout change has to be
// made in both. Optional values in the specs replace single numbers in the output while the
// surrounding bytes stay as computed, which allows inconsistent images to be produced on purpose.
Bytes ZlibOf(const std::string& text) {
    uLongf len = compressBound(static_cast<uLong>(text.size()));
    Bytes out(len);
    if (compress2(out.data(), &len, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 6) !=
        Z_OK)
        throw std::runtime_error("zlib compression failed");
    out.resize(len);
    return out;
}

Bytes Container(uint32_t magic, uint32_t buffer_size, const std::vector<ContainerChunk>& chunks, bool end) {
    ByteWriter w(kHostOrder);
    // The two words and the padding form a 1024-byte header; the first chunk starts right behind
    // it.
    w.raw32(magic).raw32(buffer_size).zeros(1024 - 8);
    for (const ContainerChunk& c : chunks) {
        // Stored bytes are used as they are, without compression, and the chunk's text is then
        // ignored.
        const Bytes data = c.stored ? *c.stored : ZlibOf(c.text);
        uint8_t x = 0;
        // The checksum is the XOR of the bytes as stored, not of the text: 01 02 03 gives 0.
        for (uint8_t b : data) x ^= b;
        // Adding one always changes the byte, since 0xFF wraps to 0.
        if (c.bad_checksum) ++x;
        // A given length changes only the prefix; the data and the checksum keep their real
        // extent.
        w.raw32(c.length ? *c.length : static_cast<uint32_t>(data.size())).bytes(data).u8(x);
    }
    // The marker stands where the next chunk's length would be.
    if (end) w.raw32(kKxwEndMarker);
    return w.take();
}

std::vector<ContainerChunk> ChunksOf(const std::string& text, size_t piece) {
    std::vector<ContainerChunk> chunks;
    // The last piece may be shorter: 10 characters with piece 4 give 4, 4 and 2. Empty text gives
    // no chunks. piece must be above 0, or the loop would not advance.
    for (size_t at = 0; at < text.size(); at += piece) chunks.push_back({text.substr(at, piece)});
    return chunks;
}

std::string KxwIndexText(const std::string& type, const std::vector<std::string>& sources, int version,
                         const std::string& comment) {
    std::string text = "@QWAX rc file Version 1.0\n[VRTL_FILE_HEADER]\n" + comment + "\nVersion = " +
                       std::to_string(version) + "\n[VRTL_FILE_SOURCE]\nFileType = " + type + "\n";
    for (size_t i = 0; i < sources.size(); ++i) text += "File" + std::to_string(i + 1) + " = " + sources[i] + "\n";
    return text;
}

Bytes BoundaryBitmap(uint32_t max_idcode, const std::vector<uint32_t>& repeats) {
    // One bit for each idcode from 0 to max_idcode, so a maximum of 8 needs two bytes. Bits start
    // set, and spare bits in the last byte stay set.
    Bytes bm(max_idcode / 8 + 1, 0xFF);
    // A repeated idcode clears its bit, counting from the high end of the byte: id 10 is mask 0x20
    // in byte 1, turning 0xFF into 0xDF. Ids above the maximum are skipped.
    for (uint32_t id : repeats)
        if (id <= max_idcode) bm[id / 8] = static_cast<uint8_t>(bm[id / 8] & ~(0x80u >> (id % 8)));
    return bm;
}

std::string RtdText(int version, int files, int entries, const std::vector<RtdRow>& rows) {
    // The file and entry counts are the caller's and are not derived from rows.
    std::string text = "Version " + std::to_string(version) + "\n" + std::to_string(files) + " " +
                       std::to_string(entries) + " 0\n";
    for (const RtdRow& r : rows)
        text += std::to_string(r.row) + " " + std::to_string(r.entry) + " " + r.path + " 0 0\n";
    return text;
}

Bytes JoinedFileImage(const JoinedSpec& plan) {
    struct Entry {
        std::string name;
        uint64_t size, offset;
    };
    // Entry 0 is the listing, then the members in order.
    std::vector<Entry> entries;
    entries.push_back({plan.listing_name, plan.listing.size(), 0});
    for (const JoinedMember& m : plan.members) entries.push_back({m.name, m.bytes.size(), 0});
    // With no_entries the table lists nothing, but the contents are still placed and written.
    const int32_t count = plan.no_entries ? 0 : static_cast<int32_t>(entries.size());
    // The fixed part is 16 bytes of text and three words. An entry adds 32 bytes, its name and a
    // NUL, so a six-letter name costs 39. The size is needed before the table exists, because
    // contents behind a leading table are offset by it.
    uint64_t tableBytes = 28 + (plan.table_skip > 0 ? static_cast<uint64_t>(plan.table_skip) : 0);
    for (size_t i = 0; !plan.no_entries && i < entries.size(); ++i) tableBytes += 32 + entries[i].name.size() + 1;
    // Where the contents go: after the head (and the table when it comes
    // first); the listing before or after the members.
    uint64_t at = 16 + (plan.table_first ? tableBytes : 0);
    auto place = [&](Entry& e) {
        e.offset = at;
        at += e.size;
    };
    if (plan.table_first) {
        place(entries[0]);
        for (size_t i = 1; i < entries.size(); ++i) place(entries[i]);
    } else {
        for (size_t i = 1; i < entries.size(); ++i) place(entries[i]);
        place(entries[0]);
    }
    // A leading table follows the 16-byte head directly; otherwise at has now reached the end of
    // the contents.
    const uint64_t table = plan.table_first ? 16 : at;

    ByteWriter t(kHostOrder);
    t.bytes("JOINEDFILETABLE:", 16).raw32(0).raw32(static_cast<uint32_t>(plan.count ? *plan.count : count));
    // A negative skip is written as given but adds no padding.
    t.raw32(static_cast<uint32_t>(plan.table_skip)).zeros(plan.table_skip > 0 ? static_cast<size_t>(plan.table_skip) : 0);
    for (size_t i = 0; !plan.no_entries && i < entries.size(); ++i) {
        // The size, offset and name-length replacements apply to the last entry alone.
        const bool last = i + 1 == entries.size();
        const Entry& e = entries[i];
        // The name length includes the NUL. A replaced name length leaves the entry length, 32 +
        // len, and the name itself unchanged.
        const int32_t len = static_cast<int32_t>(e.name.size() + 1);
        t.raw32(static_cast<uint32_t>(i)).raw32(static_cast<uint32_t>(32 + len));
        t.raw64(static_cast<uint64_t>(last && plan.last_size ? *plan.last_size : static_cast<int64_t>(e.size)));
        t.raw64(static_cast<uint64_t>(last && plan.last_offset ? *plan.last_offset : static_cast<int64_t>(e.offset)));
        t.raw32(0).raw32(static_cast<uint32_t>(last && plan.name_length ? *plan.name_length : len)).cstr(e.name);
    }
    const Bytes tableImage = t.take();

    ByteWriter w(kHostOrder);
    w.bytes(JoinedFileHead(plan.table_offset ? *plan.table_offset : table));
    // The writing order must mirror the placing order above, or the offsets in the table would
    // point at the wrong bytes.
    if (plan.table_first) w.bytes(tableImage);
    auto listing = [&] { w.bytes(plan.listing.data(), plan.listing.size()); };
    if (plan.table_first) listing();
    for (const JoinedMember& m : plan.members) w.bytes(m.bytes);
    if (!plan.table_first) listing();
    if (!plan.table_first) w.bytes(tableImage);
    return w.take();
}

JoinedContent ReadJoinedFile(const Bytes& image) {
    // The test subtracts instead of computing at + n, which could wrap for huge values read from
    // the file. With a 100-byte image, at 90 and n 20, 20 > 10 throws.
    auto need = [&](uint64_t at, uint64_t n) {
        if (at > image.size() || n > image.size() - at) throw std::runtime_error("joined file: range outside the file");
    };
    need(0, 16);
    if (GetLE(image.data(), 4) != 0 || GetLE(image.data() + 4, 4) != kMagicJoined)
        throw std::runtime_error("joined file: bad head");
    uint64_t at = GetLE(image.data() + 8, 8);
    need(at, 28);
    if (std::memcmp(image.data() + at, "JOINEDFILETABLE:", 16) != 0) throw std::runtime_error("joined file: no table");
    const uint32_t count = static_cast<uint32_t>(GetLE(image.data() + at + 20, 4));
    // The skip comes from the file, so the new position is unchecked until need runs at the start
    // of the loop.
    at += 28 + GetLE(image.data() + at + 24, 4);
    JoinedContent out;
    for (uint32_t i = 0; i < count; ++i) {
        need(at, 32);
        const uint8_t* e = image.data() + at;
        if (GetLE(e, 4) != i) throw std::runtime_error("joined file: entry index");
        const uint64_t size = GetLE(e + 8, 8), offset = GetLE(e + 16, 8);
        const uint32_t nameLen = static_cast<uint32_t>(GetLE(e + 28, 4));
        if (GetLE(e + 4, 4) != 32 + nameLen) throw std::runtime_error("joined file: entry length");
        // The word at +24 is an extra gap between the fixed part and the name. JoinedFileImage
        // writes 0 there, and it is not part of the entry length checked above.
        at += 32 + GetLE(e + 24, 4);
        need(at, nameLen);
        // The zero-length test must come first, as the index would otherwise refer to the byte
        // before the name.
        if (nameLen == 0 || image[at + nameLen - 1] != 0) throw std::runtime_error("joined file: name");
        const std::string name(reinterpret_cast<const char*>(image.data() + at), nameLen - 1);
        at += nameLen;
        need(offset, size);
        const Bytes bytes(image.begin() + static_cast<long>(offset), image.begin() + static_cast<long>(offset + size));
        // Entry 0 is the listing; the rest are members, kept in table order.
        if (i == 0) {
            out.listing.assign(bytes.begin(), bytes.end());
            out.listing_name = name;
        } else {
            out.members.push_back({name, bytes});
        }
    }
    if (count == 0) throw std::runtime_error("joined file: no listing");
    return out;
}

uint64_t AppendMergedRegion(Bytes& holding, const std::vector<Bytes>& members, const MergedSpec& plan,
                            const MergedPlacement& place) {
    // The region starts at the current end of the holding file, and member offsets count from the
    // start of that file, not from the region.
    const uint64_t region = holding.size();
    const uint32_t count = static_cast<uint32_t>(members.size());
    std::vector<size_t> order = place.order;
    // An empty order means that members are placed in the order given.
    if (order.empty())
        for (size_t i = 0; i < members.size(); ++i) order.push_back(i);
    if (order.size() != members.size()) throw std::invalid_argument("qwaxgen: placement must name every member once");
    // The members' offsets in the holding file, in placement order.
    std::vector<uint64_t> offsets(members.size(), UINT64_MAX);
    // The head takes 16 bytes plus 16 per member. With 100 bytes already held and members of 10
    // and 20 bytes, the contents start at 148 and 158.
    uint64_t at = region + 16 + 16ull * count;
    for (size_t k = 0; k < order.size(); ++k) {
        if (order[k] >= members.size() || offsets[order[k]] != UINT64_MAX)
            throw std::invalid_argument("qwaxgen: placement must name every member once");
        // A gap list shorter than the order counts as 0 for the remaining members.
        at += k < place.gaps.size() ? place.gaps[k] : 0;
        offsets[order[k]] = at;
        at += members[order[k]].size();
    }
    ByteWriter w(kHostOrder);
    w.raw32(plan.magic ? *plan.magic : 0xDEADBEEF).raw32(plan.reserved ? *plan.reserved : 0);
    w.raw32(plan.length ? *plan.length : (count + 1) * 16).raw32(plan.count ? *plan.count : count);
    // Table rows follow member order, whatever the placement, so row i describes members[i].
    for (size_t i = 0; i < members.size(); ++i) {
        const bool last = i + 1 == members.size();
        w.raw64(static_cast<uint64_t>(last && plan.last_size ? *plan.last_size : static_cast<int64_t>(members[i].size())));
        w.raw64(offsets[i]);
    }
    const Bytes head = w.take();
    // holding is first modified here, so a rejected placement leaves it as it was.
    holding.insert(holding.end(), head.begin(), head.end());
    for (size_t k = 0; k < order.size(); ++k) {
        // Gaps are filled with 0xA5. This loop must use the same order and gaps as the offset
        // loop, or the table would not match the data.
        holding.insert(holding.end(), k < place.gaps.size() ? place.gaps[k] : 0, uint8_t{0xA5});
        const Bytes& m = members[order[k]];
        holding.insert(holding.end(), m.begin(), m.end());
    }
    return region;
}

}  // namespace qwaxgen
