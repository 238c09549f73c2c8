// Helpers of the tests of the open sequence: files written by qwaxgen, the
// companion and lock files of a file still being written, a writer process
// that holds the lock file's byte while it changes the file, and a count of
// the process's open descriptors.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "platform/platform.h"
#include "qwaxgen.h"
#include "support/forked_writer.h"
#include "support/test_support.h"

namespace opentest {

using namespace qwaxgen;

// Open descriptors of this process.
inline int FdCount() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++n;
        closedir(dir);
    }
    return n;
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A header of a file still being written under the lock protocol.
inline Header20 LiveHeader(unsigned n = 2, uint32_t order = kHostOrder) {
    Header20 h(n, order);
    h.set_live(2, true);
    return h;
}

// The ".tlist" companion of a live file holding the header's tree count of
// empty trees.
inline void WriteEmptyLiveTrees(const std::string& path, const Header20& h) {
    const std::vector<TreeListEntry> trees(h.flush().get(hdr_flush::tree_count));
    WriteLiveTreeList(path, h, EncodeTreeList(trees, TreeFormat::Of(h)));
}

// The companion files every live file has (".chain", ".tlist", ".slist")
// with the header's birth-time prefix, and the lock file.
inline void WriteLiveCompanions(const std::string& path, const Header20& h) {
    for (const char* suffix : {".chain", ".slist"}) WriteCompanion(path, suffix, h, Bytes{});
    WriteEmptyLiveTrees(path, h);
    WriteLockFile(path);
}

// Writes bytes over the start of an existing file without cutting it, as a
// writer updates a growing file (a new header, data appended behind the old).
inline void WriteOver(const std::string& path, const Bytes& bytes) {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// Writes the header region over the start of an existing file, leaving the
// data behind it.
inline void RewriteHeader(const std::string& path, const Header20& h) { WriteOver(path, h.encode()); }

// ---- sessions ------------------------------------------------------------------------------

// The sessions of a writer: their blocks lie in the file, their records make
// the session list that names the blocks.
struct Sessions {
    std::vector<SessionRecord> records;
    uint32_t vc_blocks = 0, chain_blocks = 0;

    // Adds a session with vcBlocks value-change blocks and one chain block,
    // made as the header's block configuration says and stored through
    // append (which returns their offset); times as the list stores them.
    void Add(const Header20& h, const std::function<uint64_t(const Bytes&)>& append, uint64_t start, uint64_t close,
             uint32_t vcBlocks = 1) {
        const unsigned config = EffectiveBlockConfig(h);
        const HeaderBlockInfo info = HeaderBlockInfoOf(h);
        SessionRecord r;
        r.start = start;
        r.close = close;
        r.start_vc_blk_idx = vc_blocks;
        const auto session = static_cast<uint32_t>(records.size());
        auto block = [&](unsigned type, uint8_t fill) {
            const Bytes stored = MakeBlock(config, type, Bytes(300, fill), info);
            return BlockLayout{append(stored), static_cast<uint32_t>(stored.size()), session};
        };
        for (uint32_t k = 0; k < vcBlocks; ++k) r.vc_blocks.push_back(block(kBufVc, static_cast<uint8_t>(vc_blocks + k)));
        r.chain_blocks.push_back(block(kBufVcChain, static_cast<uint8_t>(0x80 + chain_blocks)));
        vc_blocks += vcBlocks;
        chain_blocks += 1;
        records.push_back(std::move(r));
    }
};

// Adds a session to a data file: its blocks at the end of the file, stored
// times relative to the shifted time; the header counts the sessions and
// blocks.
inline void AddSession(File20& f, Sessions& s, uint64_t start, uint64_t close) {
    s.Add(f.header(), [&](const Bytes& b) { return f.append(b); }, start, close);
    f.header()
        .flush()
        .set(hdr_flush::total_session_count, s.records.size())
        .set(hdr_flush::total_vc_blk_count, s.vc_blocks)
        .set(hdr_flush::total_vc_chain_blk_count, s.chain_blocks);
}

inline void SetSessionListSize(Header20& h, uint64_t size) {
    h.flush().set(hdr_flush::slist_size, size & 0xFFFFFFFFu);
    if (h.has_extend_close()) h.extend_close().set(hdr_xclose::slist_size_hi, size >> 32);
}

// A finished file's session list: behind the blocks, located by the close part.
inline void PutSessionList(File20& f, const Sessions& s) {
    const Bytes list = EncodeSessionList(s.records, SessionListLayout::Of(f.header()));
    f.header().close().set(hdr_close::session_list_uoff, f.append(list));
    SetSessionListSize(f.header(), list.size());
}

// A file still being written: the image of the data file and of its
// ".slist" companion (the birth-time prefix and the session list; the
// header's size counts both).
inline std::pair<Bytes, Bytes> LiveImages(File20 f, const Sessions& s) {
    const Bytes slist = CompanionImage(f.header(), EncodeSessionList(s.records, SessionListLayout::Of(f.header())));
    SetSessionListSize(f.header(), slist.size());
    return {f.build(), slist};
}

// A live file with its sessions, its other companions and its lock file.
inline void WriteLiveFile(const std::string& path, const File20& f, const Sessions& s) {
    const auto [data, slist] = LiveImages(f, s);
    WriteBytes(path, data);
    WriteLiveCompanions(path, f.header());
    WriteBytes(CompanionFileName(path, kSListSuffix), slist);
}

// The writer of a live file adds to it: the data file and its session list
// are written over the ones there, which they extend.
inline void GrowLiveFile(const std::string& path, const File20& f, const Sessions& s) {
    const auto [data, slist] = LiveImages(f, s);
    WriteOver(path, data);
    WriteOver(CompanionFileName(path, kSListSuffix), slist);
}

// The writer of a live file finishes: the session list follows the blocks
// in the data file and the header says finished; the companions stay for
// the reader to remove.
inline void FinishLiveFile(const std::string& path, File20 f, const Sessions& s) {
    f.header().set_live(0, true);
    PutSessionList(f, s);
    WriteOver(path, f.build());
}

// Whether another process could take byte 0 of the lock file now.
inline bool LockFreeForOthers(const std::string& lockPath) {
    const qwrtest::ChildResult r = qwrtest::RunInChild([&] {
        const int fd = open(lockPath.c_str(), O_RDWR);
        if (fd < 0) _exit(2);
        _exit(platTryLockRange(fd, 0, 1) == 0 ? 0 : 1);
    });
    return r.exited && r.status == 0;
}

// The forked writer lives in support/forked_writer.h.
using qwrtest::Writer;

// Opens a reader object on the path.
inline std::unique_ptr<qwrDisk> Open(const std::string& path, IJoinedFile* container = nullptr) {
    return std::make_unique<qwrDisk>(path.c_str(), 0, container, 0, 0);
}

}  // namespace opentest
