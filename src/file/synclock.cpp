// The reader's side of the lock protocol of a 2.x file still being written:
// the counted lock bracket around every read of file data, the locking
// schemes and the lock-file name, the reopening of the data file, the
// synchronisation with a growing file, and the removal of the writer's
// companion files once the file is finished.
//
// The writer holds an exclusive lock on byte 0 of the lock file while it
// changes the file. The reader takes the same byte, as a lock of its open
// file description (platLockRange): closing any other descriptor of the
// file, such as a cached descriptor of the descriptor layer, never drops it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "file/vfd.h"
#include "platform/platform.h"
#include "sys/byteorder.h"
#include "sys/env.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/openfile.h"

namespace {

constexpr int kLockTries = 10;
constexpr unsigned kLockRetryMs = 1000;
// What the tries of one lock request wait at most, in whole seconds.
constexpr unsigned kLockWaitSeconds = (kLockTries * kLockRetryMs + 999) / 1000;

bool okay(const qwrData20& d) { return d.file_error_code == QWR_FEC_OKAY; }

// One exclusive lock (op 1, up to ten tries a second apart) or unlock (op 0)
// of byte 0 of an open lock file whose name must still exist: 0, or -1 with
// errno (ENOENT once the writer removed the lock file).
int lockByte(int fd, const char* name, int op) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (name != nullptr && !platFileExists(name)) {
        errno = ENOENT;
        return -1;
    }
    if (op == 0) return platUnlockRange(fd, 0, 1);
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
        if (platTryLockRange(fd, 0, 1) == 0) return 0;
        if (errno != EAGAIN && errno != EACCES) return -1;
        if (attempt + 1 < kLockTries) platSleepMs(kLockRetryMs);
    }
    errno = EAGAIN;
    return -1;
}

}  // namespace

int qwrLockFileByte(int fd, const char* name, int op) { return lockByte(fd, name, op); }

namespace {

// Ends locking of the file (the writer removed its lock file, or the file
// is finished): closing the descriptor drops a lock held on it.
void dropLockFile(qwrData20& d) {
    if (d.lock_fd >= 0) close(d.lock_fd);
    d.lock_fd = -1;
    d.lock_level = 1;
}

// The writer kept its lock through every try of a lock request: the
// operation fails, once. The reads that follow fail on the file error code,
// and no later bracket waits for the lock again.
void writeLockTimeout(qwrData20& d) {
    sysWarn("The QWAX file(%s) is locked by writer for more than %u seconds.\n", d.path != nullptr ? d.path : "",
            kLockWaitSeconds);
    sysWarn("Writer of this file may have crashed.\n");
    d.file_error_code = QWR_FEC_LOCK_TIMEOUT;
}

// Runs the lock operation of the file's scheme (op 1 lock, 0 unlock). A lock
// that the writer keeps through every try fails the operation (false); any
// other failure is reported and reading goes on; false too when the lock
// file is gone (locking then ends for the file).
bool runLockOp(qwrDisk* disk, qwrData20& d, int op, const char* failText) {
    int rc = 0;
    if (d.lock_op == QWR_LOCK_OP_SYSTEM) {
        rc = disk->SystemLock(op);
    } else if (d.lock_op == QWR_LOCK_OP_DOT) {
        rc = disk->DotLock(op);
    }
    if (rc == 0) return true;
    const int err = errno;
    if (err == ENOENT) {
        dropLockFile(d);
        return false;
    }
    if (op == 1 && err == EAGAIN && d.lock_op == QWR_LOCK_OP_SYSTEM) {
        writeLockTimeout(d);
        return false;
    }
    sysWarn(failText, d.lock_fd, sysStrError(err));
    return true;
}

void dropSplitLockFiles(qwrData20& d) {
    for (uint32_t i = 0; i < d.vc_qwax_count && d.vc_qwax != nullptr; ++i) {
        if (d.vc_qwax[i].lock_fd >= 0) close(d.vc_qwax[i].lock_fd);
        d.vc_qwax[i].lock_fd = -1;
    }
}

}  // namespace

// ---- the scope guard -----------------------------------------------------------------------

qwrSyncControlGuard::qwrSyncControlGuard(qwrDisk* disk, bool lockNow) : disk_(disk) {
    if (lockNow) Lock();
}

void qwrSyncControlGuard::Lock() {
    if (held_ || disk_ == nullptr) return;
    level_ = QWR_LOCK_TOKEN_NONE;
    disk_->SyncControl_Lock(level_);
    held_ = true;
}

void qwrSyncControlGuard::Release() {
    if (!held_) return;
    held_ = false;
    disk_->SyncControl_Unlock(level_);
    level_ = QWR_LOCK_TOKEN_NONE;
}

// ---- the counted bracket -------------------------------------------------------------------

void qwrDisk::SyncControl_Lock(int& level) {
    if (data20 == nullptr) return;
    qwrData20& d = *data20;
    if (d.lock_fd < 0 || d.flush_hdr.file_status == qwaxFS_finished || !d.flush_hdr.sync_control || !okay(d)) return;
    level = d.lock_level;
    QWR_CHECK(d.lock_level <= 1);
    if (d.lock_level == 1) {
        if (!runLockOp(this, d, 1, "QWAX reader: locking failed. (fd:%d  reason:%s).\n")) return;
        SyncControl_Lock_VCQWAX();
    }
    d.lock_level -= 1;
}

void qwrDisk::SyncControl_Unlock(int level) {
    if (data20 == nullptr || level == QWR_LOCK_TOKEN_NONE) return;
    qwrData20& d = *data20;
    if (d.lock_fd < 0) return;
    // The early returns all need an unlocked level, so a lock taken while
    // the file was live (or the header's bytes were forced for the first
    // bracket of the open) is always released.
    if (d.lock_level == 1 &&
        (d.flush_hdr.file_status == qwaxFS_finished || !d.flush_hdr.sync_control || !okay(d)))
        return;
    if (d.lock_level == 0) {
        if (!runLockOp(this, d, 0, "QWAX reader: unlocking failed. (fd:%d  reason:%s).\n")) return;
        SyncControl_Unlock_VCQWAX();
    }
    d.lock_level += 1;
    if (d.lock_level != level && d.flush_hdr.file_status != qwaxFS_finished)
        sysWarn("Locking level is not match locking guard.\n");
}

void qwrDisk::SyncControl_Lock_VCQWAX() {
    if (data20 == nullptr) return;
    qwrData20& d = *data20;
    if (d.flush_hdr.file_status == qwaxFS_finished || !d.flush_hdr.sync_control || !okay(d) ||
        d.vc_qwax_count == 0 || d.vcqwax_lock_op == QWR_LOCK_OP_NONE || d.vcqwax_locked)
        return;
    if (SystemLock_VCQWAX(1) != 0) {
        const int err = errno;
        if (err == ENOENT) {
            dropSplitLockFiles(d);
            return;
        }
        if (err == EAGAIN) {
            // The split files' locks taken before the one that failed are
            // given back; the bracket of the data file is left as it is and
            // released by its guard.
            SystemLock_VCQWAX(0);
            writeLockTimeout(d);
            return;
        }
        sysWarn("QWAX reader: vcqwax locking failed. reason:%s).\n", sysStrError(err));
    }
    d.vcqwax_locked = 1;
}

void qwrDisk::SyncControl_Unlock_VCQWAX() {
    if (data20 == nullptr) return;
    qwrData20& d = *data20;
    if (d.vc_qwax_count == 0 || d.vcqwax_lock_op == QWR_LOCK_OP_NONE || !d.vcqwax_locked) return;
    if (SystemLock_VCQWAX(0) != 0) {
        const int err = errno;
        if (err == ENOENT) {
            dropSplitLockFiles(d);
            return;
        }
        sysWarn("QWAX reader: unlocking failed. (reason:%s).\n", sysStrError(err));
    }
    d.vcqwax_locked = 0;
}

bool qwrDisk::IsSyncControlOkay() {
    if (data20 == nullptr) return true;
    const qwrData20& d = *data20;
    if ((d.state & QWR_D20_STATE_FILE_STATUS) == 0 || d.flush_hdr.file_status == qwaxFS_finished ||
        !d.flush_hdr.sync_control || d.lock_fd < 0)
        return true;
    return d.lock_level < 1;
}

// ---- schemes -----------------------------------------------------------------------------------

int qwrDisk::DetermineLockingScheme() {
    if (data20 == nullptr || data20->data_fd < 0) {
        sysWarn("data20->fd_qwax can't be -1 in DetermineLockingScheme().\n");
        return -1;
    }
    qwrData20& d = *data20;
    ReadFixedHdr(d.data_fd, byteOrder, &d.fixed_hdr);
    const int scheme = d.fixed_hdr.locking_scheme;
    switch (scheme) {
        case 0:
            d.lock_op = QWR_LOCK_OP_SYSTEM;
            d.vcqwax_lock_op = QWR_LOCK_OP_SYSTEM;
            break;
        case 1:
            d.lock_op = QWR_LOCK_OP_DOT;
            d.vcqwax_lock_op = QWR_LOCK_OP_NONE;
            break;
        default:
            sysWarn("Unknown locking scheme(%d).\n", scheme);
            d.lock_op = QWR_LOCK_OP_NONE;
            d.vcqwax_lock_op = QWR_LOCK_OP_NONE;
            break;
    }
    return scheme;
}

int qwrDisk::SystemLock(int op) {
    if (data20 == nullptr) {
        errno = EBADF;
        return -1;
    }
    return lockByte(data20->lock_fd, data20->lock_file_name, op);
}

int qwrDisk::SystemLock_VCQWAX(int op) {
    if (data20 == nullptr || data20->vc_qwax_count == 0 || data20->vc_qwax == nullptr) {
        errno = EBADF;
        return -1;
    }
    qwrData20& d = *data20;
    for (uint32_t i = 0; i < d.vc_qwax_count; ++i) {
        const qwrVCQwaxData& rec = d.vc_qwax[i];
        if (rec.lock_fd < 0) continue;
        const std::string name = rec.name != nullptr ? std::string(rec.name) + ".lock" : std::string();
        if (lockByte(rec.lock_fd, name.empty() ? nullptr : name.c_str(), op) != 0) return -1;
    }
    return 0;
}

int qwrDisk::DotLock(int op) {
    if (op != 0 && op != 1) {
        sysWarn("Unknown function(%d) in qwrDisk::DotLock().\n", op);
        return 0;
    }
    sysWarn("Dotlock scheme not available on Windows platform.\n");
    errno = ENOSYS;
    return -1;
}

int qwrDisk::Dotlock_ReadLock() {
    sysWarn("Dotlock scheme not available on Windows platform.\n");
    return -1;
}

int qwrDisk::Dotlock_ReadUnlock() { return Dotlock_ReadLock(); }

const char* qwrDisk::GetLockFileName() {
    if (data20 == nullptr || data20->path == nullptr) return nullptr;
    qwrData20& d = *data20;
    if (d.lock_file_name != nullptr) return d.lock_file_name;
    const char* loc = sysGetEnv("QWAX_ENV_LOCK_FILE_LOC");
    const std::string name = loc != nullptr && *loc != '\0' ? std::string(loc) : std::string(d.path) + ".lock";
    const std::string dot = name + ".dot";
    d.lock_file_name = static_cast<char*>(qwrMalloc(name.size() + 1, "qwrDisk::GetLockFileName"));
    d.dot_lock_name = static_cast<char*>(qwrMalloc(dot.size() + 1, "qwrDisk::GetLockFileName"));
    if (d.lock_file_name == nullptr || d.dot_lock_name == nullptr) {
        qwrFree(d.lock_file_name);
        qwrFree(d.dot_lock_name);
        d.lock_file_name = d.dot_lock_name = nullptr;
        return nullptr;
    }
    std::memcpy(d.lock_file_name, name.c_str(), name.size() + 1);
    std::memcpy(d.dot_lock_name, dot.c_str(), dot.size() + 1);
    return d.lock_file_name;
}

// ---- reopening -------------------------------------------------------------------------------

qwaxRC qwrDisk::ReopenQwaxMode(int flags) {
    if (data20 == nullptr || data20->path == nullptr) return -1;
    qwrData20& d = *data20;
    int64_t pos = 0;
    if (d.data_fd >= 0) {
        pos = vfdLseek(d.data_fd, 0, SEEK_CUR);
        if (pos < 0) pos = 0;
        vfdClose(d.data_fd);
        d.data_fd = -1;
    }
    const int fd = vfdOpen(d.path, flags, 0, container);
    if (fd < 0) {
        const int err = errno;
        sysWarn("Failed to open the QWAX file(%s)\n", d.path);
        if (container == nullptr) sysWarn("Failure reason: %s.\n", err != 0 ? sysStrError(err) : "unknown error");
        return -1;
    }
    vfdLseek(fd, pos, SEEK_SET);
    d.data_fd = fd;
    return 0;
}

qwaxRC qwrDisk::ReopenQwax() {
    if (ReopenQwaxMode(O_RDONLY) == 0) return 0;
    if (data20 != nullptr) data20->file_error_code = QWR_FEC_REOPEN_FAILED;
    return -1;
}

// ---- synchronisation -----------------------------------------------------------------------

bool qwrDisk::NeedReadSList() {
    if (data20 == nullptr) return false;
    const qwrData20& d = *data20;
    if (d.sessions_read != d.flush_hdr.total_session_count) return true;
    for (uint32_t i = 0; i < d.vc_qwax_count && d.vc_qwax != nullptr; ++i)
        if (d.vc_qwax[i].sessions_read != d.vc_qwax[i].hdr.total_session_count) return true;
    return false;
}

qwaxRC qwrDisk::Synchronize(char* newTree, char* newSession, char* newVar, char* newDataType) {
    if (data20 == nullptr) return -1;
    qwrData20& d = *data20;
    // A finished file has nothing more to give, unless a refresh of its
    // header alone found it finished: the lists then catch up with the
    // finished header (its companions are gone, they are read from the file).
    if ((d.state & QWR_D20_STATE_FILE_STATUS) == 0 && d.flush_hdr.file_status == qwaxFS_finished &&
        d.trees_read == d.flush_hdr.tree_count && !NeedReadSList() &&
        d.flush_hdr.dump_off_count == d.dump_off_count_read)
        return -1;
    auto set = [](char* flag) {
        if (flag != nullptr) *flag = 1;
    };
    qwrSyncControlGuard lock(this);
    if (d.file_error_code == QWR_FEC_LOCK_TIMEOUT) return -1;
    SyncHeader();
    const qwaxFlushHdr& f = d.flush_hdr;
    qwaxRC result = -1;
    const bool eventTree = f.event_tree_enable == 1;

    if (d.trees_read != f.tree_count) {
        set(newTree);
        const uint64_t maxVar = (uint64_t{f.max_var_idcode_hi} << 32) | f.max_var_idcode;
        if (maxVar != d.max_var_idcode_read) set(newVar);
        if (f.max_dt_idcode != d.max_dt_idcode_read) set(newDataType);
        result = OpenReadTList();
        ReadOList();
    } else if (eventTree && f.file_status != qwaxFS_finished) {
        bool ran = false;
        const qwaxRC rc = OpenReadEventTListUpdate(&ran);
        if (ran) result = rc;
    }
    if (eventTree) {
        ReadEventMaxDeltaIdAndVCCount();
        ReadEventCallStackDataFromBatchQwax();
        result = 0;
    }
    if (NeedReadSList()) {
        ReadSList();
        ReadRList();
        set(newSession);
        result = 0;
        if (d.fixed_hdr.beta_xtag_encode == 1) {
            if (const qwaxRC rc = ReadXList(); rc != 0) return rc;
        }
    }
    if (f.dump_off_count != d.dump_off_count_read) result = OpenSizeDumpOffRangeArr();
    if (d.fixed_hdr.vc_count_is_8b == 1) LoadVCCount();
    // The side tables, each under its own header condition; only some of
    // them give the result.
    if (f.tlm_list_in_companion == 1) ReadTLMList();
    // Stream delta times, when the writer appended some since the last read.
    if (f.stream_delta_stamp != d.side.stream_delta_stamp) ReadStreamMaxDeltaTime();
    if (f.has_prop_stat == 1) ReadPropStatInfo();
    if (DoesFileHasFRD()) result = ReadFRDList();
    if (FileHasKRDGate()) {
        ReadDealiasList();
        ReadKrdgatePoList();
        ReadKrdgateP2SList();
        ReadKrdgatePiList();
    }
    if (f.total_field_type_blk_count != 0) {
        bool ran = false;
        const qwaxRC rc = OpenReadFieldTypeDefs(&ran);
        if (ran) result = rc;
    }
    {
        bool ran = false;
        const qwaxRC rc = OpenReadEventTreeUpdate(&ran);
        if (ran) result = rc;
    }
    if (DoesFileHasReasonCode()) result = ReadReasonCode();
    return result;
}

// ---- companion files of a finished writer ----------------------------------------------------

qwaxRC qwrDisk::RemoveTmpFiles() {
    if (data20 == nullptr) return -1;
    qwrData20& d = *data20;
    if (d.flush_hdr.file_status != qwaxFS_finished) return 0;
    if (d.path == nullptr) return -1;
    // The file on disk must still be the one opened: its birth time is
    // compared whole, as stored (a time whose low word is 0 is a time like
    // any other). A file that cannot be read is left alone with its
    // companions.
    uint8_t raw[8];
    const int fd = vfdOpen(d.path, O_RDONLY, 0, container);
    if (fd < 0) return 0;
    const bool read = vfdPreadExact(fd, raw, sizeof raw, offsetof(qwaxFixedHdr, birth_time));
    vfdClose(fd);
    uint8_t stored[8];
    uint64_t unit;
    std::memcpy(&unit, &d.fixed_hdr.birth_time, sizeof unit);
    qwrStoreU64(stored, unit, d.fixed_hdr.byte_order);
    if (!read || std::memcmp(raw, stored, sizeof raw) != 0) return 0;

    // Only names made of the data file's path and the known suffixes.
    static const int kOrder[] = {QWAX_TMP_CHAIN, QWAX_TMP_TLIST, QWAX_TMP_SLIST, -1, QWAX_TMP_STR, QWAX_TMP_RLIST,
                                 QWAX_TMP_VCC, QWAX_TMP_SINF, QWAX_TMP_DUMPINF, -2, QWAX_TMP_FIELD,
                                 QWAX_TMP_FRDLIST, QWAX_TMP_TLMLIST, QWAX_TMP_EVENT_TREE, QWAX_TMP_CALL_STACK,
                                 QWAX_TMP_CALL_STACK_DATA, QWAX_TMP_EVENT_VC_DATA, QWAX_TMP_EVENT_DATA_OFF,
                                 QWAX_TMP_VCC_DELTA, QWAX_TMP_ALIAS, QWAX_TMP_PODAT, QWAX_TMP_PIDAT, -3, -4,
                                 QWAX_TMP_STREAM_DELTA, QWAX_TMP_UNFINISH_EVENT_DATA, QWAX_TMP_REASON_CODE,
                                 QWAX_TMP_PROP_STAT, QWAX_TMP_RELAY_POINT};
    const std::string base = d.path;
    for (int type : kOrder) {
        if (type == -1) {
            // The lock file: removed only under its own name beside the
            // data file; a lock file placed elsewhere by the environment is
            // not the reader's to delete.
            dropLockFile(d);
            const std::string lockName = base + ".lock";
            sysUnlinkFile(lockName.c_str());
            continue;
        }
        const char* suffix = type == -2 ? ".xlist" : type == -3 ? ".netwk" : type == -4 ? ".vhdl"
                                                                                       : qwaxTemporalFileSuffix(type);
        if (type >= 0) {
            int& slot = d.svc.tmp_fd[type];
            if (slot > 2) vfdClose(slot);
            slot = -1;
        }
        const std::string name = base + suffix;
        sysUnlinkFile(name.c_str());
    }
    return 0;
}
