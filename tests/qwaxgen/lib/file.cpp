// qwaxgen files: the 2.x file assembler, companion files, small file makers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "qwaxgen_file.h"

namespace qwaxgen {

// Assembles a file image as an encoded header region followed by a body, held in memory or, after
// spill_to, written straight to disk. The first append, place or spill_to freezes the region size,
// so offsets already handed out stay valid. Patches are only queued; build and close_spill encode
// the header late, refuse one whose size has moved, and lay the patches over the result. The free
// functions after the class make minimal files, companion files and the names that go with a path.
File20::File20(Header20 header) : header_(std::move(header)) {}

// A frozen_region_ of 0 means nothing has been added yet, so the base still follows changes to the
// header.
uint64_t File20::base() const { return frozen_region_ ? frozen_region_ : header_.region_size(); }

uint64_t File20::end() const { return base() + (spill_ ? spill_size_ : body_.size()); }

uint64_t File20::append(const Bytes& data) {
    closed_check();
    // Must come before end(), whose result rests on the base. With a 512-byte region and 10 body
    // bytes the new data lands at 522.
    if (!frozen_region_) frozen_region_ = header_.region_size();
    const uint64_t off = end();
    if (spill_)
        spill_write(off, data);
    else
        body_.insert(body_.end(), data.begin(), data.end());
    return off;
}

void File20::place(uint64_t offset, const Bytes& data) {
    closed_check();
    if (!frozen_region_) frozen_region_ = header_.region_size();
    // Also keeps the subtraction of frozen_region_ below from wrapping around.
    if (offset < frozen_region_) throw std::logic_error("qwaxgen: place() inside the header region; use patch()");
    if (spill_)
        spill_write(offset, data);
    else
        PatchBytes(body_, static_cast<size_t>(offset - frozen_region_), data);
}

void File20::closed_check() const {
    // close_spill drops the handle but keeps the path, and that pair marks a closed file.
    if (!spill_ && !spill_path_.empty()) throw std::logic_error("qwaxgen: " + spill_path_ + " is closed");
}

// Writes at an absolute offset; a gap behind the end reads as zeros.
void File20::spill_write(uint64_t offset, const Bytes& data) {
    std::FILE* f = spill_.get();
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0 ||
        (!data.empty() && std::fwrite(data.data(), 1, data.size(), f) != data.size()))
        throw std::runtime_error("qwaxgen: cannot write " + spill_path_);
    // Counts body bytes only, so writes to the header region leave it alone. The maximum keeps an
    // overwrite from shrinking it: region 100, size 50, 20 bytes at 110 gives max(50, 30) = 50.
    if (offset >= frozen_region_) spill_size_ = std::max<uint64_t>(spill_size_, offset - frozen_region_ + data.size());
}

void File20::spill_to(const std::string& path) {
    // The path is never cleared, so a file can be spilled once only, even after close_spill.
    if (!spill_path_.empty()) throw std::logic_error("qwaxgen: the file is spilled already");
    if (!frozen_region_) frozen_region_ = header_.region_size();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("qwaxgen: cannot create " + path);
    spill_.reset(f, [](std::FILE* p) { std::fclose(p); });
    spill_path_ = path;
    spill_size_ = 0;
    // Zeros hold the place of the header, which close_spill writes over them once its fields are
    // final.
    spill_write(0, Bytes(frozen_region_, 0));
    spill_write(frozen_region_, body_);
    // Swapping with a temporary gives the memory back, which clear() need not do.
    Bytes().swap(body_);
}

void File20::close_spill() {
    if (!spill_) throw std::logic_error("qwaxgen: the file is not spilled");
    const Bytes region = header_.encode();
    // A larger region would overwrite the start of the body, and offsets already returned would no
    // longer fit.
    if (region.size() != frozen_region_) throw std::logic_error("qwaxgen: the header region changed size after data was appended");
    spill_write(0, region);
    // Patches follow the header so that they can override its bytes; where two overlap, the later
    // one wins.
    for (const auto& [off, b] : patches_) spill_write(off, b);
    std::FILE* f = spill_.get();
    // Flushing brings out buffered write errors while the handle is still open. The throw waits
    // until the file is closed.
    const bool ok = std::fflush(f) == 0 && !std::ferror(f);
    spill_.reset();  // closes the file
    if (!ok) throw std::runtime_error("qwaxgen: cannot write " + spill_path_);
}

BlockLayout File20::append_block(const Bytes& stored, uint32_t session) {
    BlockLayout layout;
    layout.offset = append(stored);
    layout.length = static_cast<uint32_t>(stored.size());
    layout.session = session;
    return layout;
}

BlockLayout File20::append_raw_block(unsigned type, const Bytes& raw, uint32_t session) {
    return append_block(MakeBlock(EffectiveBlockConfig(header_), type, raw, HeaderBlockInfoOf(header_)), session);
}

std::vector<BlockLayout> File20::append_stream_blocks(unsigned type, const Bytes& stream, uint32_t session) {
    const uint32_t size = BlockConfigSpec(EffectiveBlockConfig(header_), type, HeaderBlockInfoOf(header_)).block_size;
    std::vector<BlockLayout> layouts;
    // The last chunk may be short, and an empty stream yields no blocks.
    for (size_t at = 0; at < stream.size(); at += size) {
        const size_t n = std::min<size_t>(size, stream.size() - at);
        Bytes chunk(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.begin() + static_cast<std::ptrdiff_t>(at + n));
        layouts.push_back(append_raw_block(type, chunk, session));
    }
    return layouts;
}

void File20::patch(uint64_t offset, const Bytes& data) { patches_.emplace_back(offset, data); }

Bytes File20::build() const {
    // The body left memory in spill_to, so this holds after close_spill too.
    if (!spill_path_.empty()) throw std::logic_error("qwaxgen: the file is spilled to " + spill_path_);
    Bytes out = header_.encode();
    if (frozen_region_ && out.size() != frozen_region_)
        throw std::logic_error("qwaxgen: the header region changed size after data was appended");
    out.insert(out.end(), body_.begin(), body_.end());
    // Offsets count from the start of the whole image, header included.
    for (const auto& [off, b] : patches_) PatchBytes(out, static_cast<size_t>(off), b);
    return out;
}

void File20::write(const std::string& path) const { WriteBytes(path, build()); }

Bytes MinimalFile20(unsigned n, uint32_t order) { return Header20(n, order).encode(); }

Bytes MinimalKxwVcFile(unsigned n, uint32_t order) {
    Header20 h(n, order);
    h.fixed().set(hdr_fixed::is_kxw_vc, 1);
    return h.encode();
}

Bytes MinimalFile1x(uint32_t order, bool old_layout) { return Header1x(order, old_layout).encode(); }

std::string LockFileName(const std::string& path) { return path + ".lock"; }

std::string CompanionFileName(const std::string& path, const std::string& suffix) { return path + suffix; }

std::string SplitVcFileName(const std::string& path, unsigned i) {
    char num[16];
    // Pads to two digits: 3 gives ".03.qwaxvc" and 123 gives ".123.qwaxvc".
    std::snprintf(num, sizeof num, ".%02u.qwaxvc", i);
    return path + num;
}

std::string SplitVcLockFileName(const std::string& path, unsigned i) { return SplitVcFileName(path, i) + ".lock"; }

// No dot is added: "a.b" becomes "a.blck".
std::string V1LockFileName(const std::string& path) { return path + "lck"; }

Bytes CompanionPrefix(const Header20& header) {
    return EncodeUnit(header.fixed().get(hdr_fixed::birth_time), header.order());
}

void WriteCompanion(const std::string& path, const std::string& suffix, const Header20& header, const Bytes& data,
                    bool with_prefix) {
    Bytes out = with_prefix ? CompanionPrefix(header) : Bytes();
    out.insert(out.end(), data.begin(), data.end());
    WriteBytes(CompanionFileName(path, suffix), out);
}

void WriteLockFile(const std::string& path) { WriteBytes(LockFileName(path), Bytes()); }

}  // namespace qwaxgen
