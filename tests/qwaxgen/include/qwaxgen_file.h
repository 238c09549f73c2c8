// qwaxgen files: the assembler of a 2.x file (header region at 0, then
// appended streams and blocks), companion-file names and writers, and small
// makers of the other kinds of file the probes tell apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qwaxgen_blocks.h"
#include "qwaxgen_bytes.h"
#include "qwaxgen_header.h"

namespace qwaxgen {

// A 2.x file under construction. Data is appended after the header region;
// offsets returned are absolute file offsets. Header fields (for example the
// close-part offsets of the areas just appended) may be changed until
// build(); the region's size is fixed by the first append, and build()
// refuses a header whose region no longer has that size.
class File20 {
public:
    explicit File20(Header20 header = Header20());

    Header20& header() { return header_; }
    const Header20& header() const { return header_; }
    uint32_t order() const { return header_.order(); }

    // Offset at which the next appended byte lands.
    uint64_t end() const;
    // Appends bytes; returns their offset.
    uint64_t append(const Bytes& data);
    // Places bytes at an absolute offset behind the header region, growing the
    // data with zeros as needed (later placements overwrite earlier ones).
    void place(uint64_t offset, const Bytes& data);
    // Appends a stored block; returns its layout.
    BlockLayout append_block(const Bytes& stored, uint32_t session = 0);
    // Makes a block of buffer type `type` from raw as the header's effective
    // block configuration says, appends it and returns its layout.
    BlockLayout append_raw_block(unsigned type, const Bytes& raw, uint32_t session = 0);
    // Cuts a stream into blocks of the block size of buffer type `type`
    // (the last one shorter), appends them and returns their layouts in order.
    std::vector<BlockLayout> append_stream_blocks(unsigned type, const Bytes& stream, uint32_t session = 0);

    // Bytes laid over the finished file last (damage, unusual content),
    // anywhere including the header region.
    void patch(uint64_t offset, const Bytes& data);

    Bytes build() const;
    void write(const std::string& path) const;

    // Large files: from spill_to() on, every byte appended or placed goes
    // straight into the file at path (created or truncated; the header region
    // is written last), so the data is never held in memory. close_spill()
    // writes the header region and the patches and closes the file; build()
    // and write() refuse a spilled file, and nothing can be appended after
    // close_spill(). Both throw std::runtime_error on I/O errors.
    void spill_to(const std::string& path);
    void close_spill();
    bool spilled() const { return spill_ != nullptr; }

private:
    uint64_t base() const;
    void spill_write(uint64_t offset, const Bytes& data);
    void closed_check() const;

    Header20 header_;
    size_t frozen_region_ = 0;  // 0 until the first append
    Bytes body_;
    std::vector<std::pair<uint64_t, Bytes>> patches_;
    std::shared_ptr<std::FILE> spill_;
    std::string spill_path_;
    uint64_t spill_size_ = 0;  // bytes of data behind the header region
};

// The header region alone is a minimal finished file.
Bytes MinimalFile20(unsigned n = 2, uint32_t order = kHostOrder);
// A KXW value-change file: a 2.x header with fixed byte 248 set to 1.
Bytes MinimalKxwVcFile(unsigned n = 2, uint32_t order = kHostOrder);
// A 1.x file made of its header alone.
Bytes MinimalFile1x(uint32_t order = kHostOrder, bool old_layout = false);

// Names of the files beside a data file.
std::string LockFileName(const std::string& path);                      // path + ".lock"
std::string CompanionFileName(const std::string& path, const std::string& suffix);  // path + suffix
std::string SplitVcFileName(const std::string& path, unsigned i);       // "%s.%02u.qwaxvc"
std::string SplitVcLockFileName(const std::string& path, unsigned i);   // "%s.%02u.qwaxvc.lock"
std::string V1LockFileName(const std::string& path);                    // path + "lck"

// The prefix of a companion file of a writer with checkpoint 8 or more:
// the data file's birth time as the fixed part stores it (fixed bytes 16-23).
Bytes CompanionPrefix(const Header20& header);
// Writes path + suffix: the birth-time prefix (when with_prefix) then data.
void WriteCompanion(const std::string& path, const std::string& suffix, const Header20& header, const Bytes& data,
                    bool with_prefix = true);
// Creates an empty lock file path + ".lock".
void WriteLockFile(const std::string& path);

}  // namespace qwaxgen
