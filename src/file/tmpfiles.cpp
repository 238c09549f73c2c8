// Companion files of a file still being written: their names, opening them
// (with the retries a lagging network file system needs), bringing one up
// to date with its birth-time check, and the file status read from disk.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "platform/platform.h"
#include "sys/byteorder.h"
#include "sys/env.h"
#include "sys/filesys.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/openfile.h"

namespace {

constexpr unsigned kNfsAttempts = 15;

const char* const kSuffixes[QWAX_TMP_FILE_TYPE_COUNT] = {
    ".lock",            // 0
    ".tlist",           // 1
    ".slist",           // 2
    ".chain",           // 3
    ".str",             // 4
    ".rlist",           // 5
    ".vcc",             // 6
    ".sinf",            // 7
    ".dumpinf",         // 8
    nullptr, nullptr, nullptr,  // 9-11
    ".xlist",           // 12
    ".chain.v",         // 13
    ".olist",           // 14
    ".qlist",           // 15
    ".event_tree",      // 16
    ".field",           // 17
    ".event_vc_data",   // 18
    ".event_data_off",  // 19
    ".vcc_delta",       // 20
    ".call_stack",      // 21
    ".call_stack_data", // 22
    ".frdlist",         // 23
    ".tlmlist",         // 24
    ".pidat",           // 25
    ".podat",           // 26
    ".netwk",           // 27
    ".stream_delta",    // 28
    ".alias",           // 29
    ".unfinish_event_data",  // 30
    ".reason_code",     // 31
    ".prop_stat",       // 32
    ".p2s",             // 33
    ".relay_point",     // 34
    nullptr, nullptr, nullptr,  // 35-37
    ".vhdl",            // 38
};

// The companion's name: the data file's path and the suffix.
std::string companionName(const qwrData20* d, const char* suffix) { return std::string(d->path) + suffix; }

// The companion of split value-change file i ("%s.%02u.qwaxvc" and the
// suffix); only its session list, chain log and string area have one.
bool splitCompanionName(const qwrData20* d, int type, unsigned i, std::string* name) {
    if ((type != QWAX_TMP_SLIST && type != QWAX_TMP_CHAIN && type != QWAX_TMP_STR) ||
        i > d->extend_close_hdr.number_of_vc_qwax)
        return false;
    char num[16];
    std::snprintf(num, sizeof num, ".%02u.qwaxvc", i);
    *name = std::string(d->path) + num + qwaxTemporalFileSuffix(type);
    return true;
}

// The companions OpenXXXTmpFile opens: not the lock file (the lock
// protocol's), nor the lists that only the companion flusher or their own
// readers open (12-15, 27, 33, 38).
bool openedAtOpen(int type) {
    switch (type) {
        case QWAX_TMP_LOCK:
        case QWAX_TMP_XLIST:
        case QWAX_TMP_CHAIN_V:
        case QWAX_TMP_OLIST:
        case QWAX_TMP_QLIST:
        case QWAX_TMP_NETWK:
        case QWAX_TMP_P2S:
        case QWAX_TMP_VHDL: return false;
        default: return true;
    }
}

}  // namespace

const char* qwaxTemporalFileSuffix(int type) {
    return type >= 0 && type < QWAX_TMP_FILE_TYPE_COUNT ? kSuffixes[type] : nullptr;
}

int64_t qwrFdSize(int fd) {
    const int64_t here = vfdLseek(fd, 0, SEEK_CUR);
    if (here < 0) return -1;
    const int64_t size = vfdLseek(fd, 0, SEEK_END);
    if (vfdLseek(fd, here, SEEK_SET) != here) return -1;
    return size;
}

qwaxRC qwrDisk::ReadFileStatus() {
    if (data20 == nullptr || data20->data_fd < 0) return -1;
    const int n = IsEnlargedFileHdr(data20->data_fd);
    if (n < 0 || n > static_cast<int>(QWAX_HDR_MAX_BLK_COUNT)) return -1;
    uint8_t status;
    if (!vfdPreadExact(data20->data_fd, &status, 1, GetFlushHdrOff(n) + offsetof(qwaxFlushHdr, file_status)))
        return -1;
    data20->flush_hdr.file_status = status;
    return 0;
}

void qwrDisk::TryNFSMechanism(int* fd, const char* path, char* ok) {
    if (ok != nullptr) *ok = 0;
    if (fd == nullptr || data20 == nullptr || path == nullptr) return;
    const std::string dir = sysDirPart(data20->path);
    const bool verbose = sysGetEnv("QWR_ENV_DUMP_NFS_MSG") != nullptr;
    // Lock files are opened read-write with the C runtime (the byte-range
    // lock needs write access), everything else read-only through vfd.
    const bool isLock = std::strstr(path, ".lock") != nullptr ||
                        (data20->lock_file_name != nullptr && std::strcmp(path, data20->lock_file_name) == 0);
    int err = 0;
    for (unsigned attempt = 1; attempt <= kNfsAttempts; ++attempt) {
        if (verbose) sysInfo("NFS delay detected!Try to wait and reread : %d.\n", attempt);
        platSleepMs(1);
        // Listing the folder makes a network file system refresh its view.
        if (platDir* listing = platDirOpen(dir.c_str())) platDirClose(listing);
        *fd = isLock ? sysOpenFile(path, O_RDWR) : vfdOpen(path, O_RDONLY, 0, nullptr);
        err = *fd < 0 ? errno : 0;
        ReadFileStatus();
        if (*fd >= 0 || data20->flush_hdr.file_status == qwaxFS_finished) {
            if (ok != nullptr) *ok = 1;
            if (verbose) sysInfo("NFS delay recovered!\n");
            return;
        }
    }
    sysWarn("Failed to open the file(%s).\n", path);
    sysWarn("Failure reason: %s.\n", err != 0 ? sysStrError(err) : "unknown error");
    data20->validity = err == ENOENT ? QWR_D20_COMPANIONS_GONE : QWR_D20_CORRUPTED;
}

bool qwrDisk::TmpFileExists(int type) {
    const char* suffix = qwaxTemporalFileSuffix(type);
    return suffix != nullptr && data20 != nullptr && data20->path != nullptr &&
           platFileExists(companionName(data20, suffix).c_str());
}

qwaxRC qwrDisk::OpenXXXTmpFile(int type, unsigned splitIdx) {
    const char* suffix = qwaxTemporalFileSuffix(type);
    if (suffix == nullptr || !openedAtOpen(type) || data20 == nullptr || data20->path == nullptr) return -1;
    int* slot = &data20->svc.tmp_fd[type];
    std::string name;
    if (splitIdx == 0) {
        name = companionName(data20, suffix);
    } else {
        // A split value-change file has only its own ".slist", ".chain" and
        // ".str", named after its own path.
        if (splitIdx > data20->vc_qwax_count || data20->vc_qwax == nullptr) return -1;
        qwrVCQwaxData& rec = data20->vc_qwax[splitIdx - 1];
        if ((type != QWAX_TMP_SLIST && type != QWAX_TMP_CHAIN && type != QWAX_TMP_STR) || rec.name == nullptr)
            return -1;
        slot = &rec.tmp_fd[type];
        name = std::string(rec.name) + suffix;
    }
    if (*slot >= 0) return 0;
    int fd = vfdOpen(name.c_str(), O_RDONLY, 0, nullptr);
    // A companion that is no regular file will not become one: no waiting.
    if (fd < 0 && errno != EINVAL && data20->flush_hdr.file_status != qwaxFS_finished) {
        char ok = 0;
        TryNFSMechanism(&fd, name.c_str(), &ok);
    }
    if (fd >= 0) {
        *slot = fd;
        return 0;
    }
    return platFileExists(name.c_str()) ? -1 : 10;
}

qwaxRC qwrDisk::FlushTemporalFile(int* fd, int type, unsigned splitIdx) {
    const char* suffix = qwaxTemporalFileSuffix(type);
    if (fd == nullptr || suffix == nullptr || data20 == nullptr || data20->path == nullptr) return -1;
    qwrData20& d = *data20;
    // A descriptor that may show stale contents is closed; the network and
    // VHDL lists are only committed.
    if (*fd >= 0) {
        if (type == QWAX_TMP_NETWK || type == QWAX_TMP_VHDL) {
            if (!vfdIsVirtual(*fd)) fsync(*fd);
            return 0;
        }
        if (*fd > 2) {
            if (type == QWAX_TMP_LOCK)
                close(*fd);
            else
                vfdClose(*fd);
        }
        *fd = -1;
    }
    std::string name = companionName(&d, suffix);
    if (splitIdx != 0 && !splitCompanionName(&d, type, splitIdx, &name)) return -1;
    const bool lock = type == QWAX_TMP_LOCK;
    *fd = lock ? sysOpenFile(name.c_str(), O_RDONLY) : vfdOpen(name.c_str(), O_RDONLY, 0, nullptr);
    if (*fd < 0 && errno != EINVAL && d.flush_hdr.file_status != qwaxFS_finished) {
        char ok = 0;
        TryNFSMechanism(fd, name.c_str(), &ok);
    }
    // The retry also gives up waiting when the data file was finished
    // meanwhile; nothing can be read then either.
    if (*fd < 0) return -1;
    if (lock || !TmpFileHasBirthTime()) return 0;

    // The prefix is the birth time of the base file as its fixed part stores
    // it. The reference: the data file's converted birth time, or split file
    // i's header field, which is kept as stored (its writer stores it in
    // host order).
    uint64_t reference;
    std::memcpy(&reference, &d.fixed_hdr.birth_time, sizeof reference);
    if (splitIdx != 0 && d.vc_qwax_blk_data != nullptr && splitIdx <= d.num_vc_qwax &&
        d.vc_qwax_blk_data[splitIdx - 1].fd >= 0) {
        uint8_t raw[8];
        if (!vfdPreadExact(d.vc_qwax_blk_data[splitIdx - 1].fd, raw, sizeof raw, offsetof(qwaxFixedHdr, birth_time)))
            return -1;
        reference = qwrLoadRaw<uint64_t>(raw);
    }
    // A companion shorter than its prefix has not been written yet.
    uint8_t prefix[8];
    if (!vfdReadExact(*fd, prefix, sizeof prefix)) return -1;
    if (d.file_settings.no_check_birth_time || qwrLoadU64(prefix, d.fixed_hdr.byte_order) == reference) return 0;
    sysWarn("Birth time checking error.\n");
    sysWarn("%s have been overwritten.\n", name.c_str());
    d.validity = QWR_D20_OVERWRITTEN;
    return -1;
}

qwaxRC qwrDisk::CheckTmpFileBirthTime(int fd, const char* name) {
    if (data20 == nullptr || fd < 0) return -1;
    if (!TmpFileHasBirthTime()) return 0;
    // The prefix is the birth time exactly as the fixed part stores it.
    uint8_t prefix[8], own[8];
    uint64_t birth;
    std::memcpy(&birth, &data20->fixed_hdr.birth_time, sizeof birth);
    qwrStoreU64(own, birth, data20->fixed_hdr.byte_order);
    // A companion shorter than its prefix has not been written yet.
    if (!vfdPreadExact(fd, prefix, sizeof prefix, 0)) return 1;
    if (std::memcmp(prefix, own, sizeof own) != 0) {
        sysWarn("Birth time checking error.\n");
        sysWarn("%s have been overwritten.\n", name != nullptr ? name : "");
        data20->validity = QWR_D20_OVERWRITTEN;
        return -1;
    }
    return 0;
}
