// The reader data of a 1.x file: its creation and release, the header (both
// layouts), the companion and lock files of a file still being written, the
// counted 1.x lock, the annotation and the small services of the legacy
// reader.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "file/qwrData.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "platform/platform.h"
#include "sys/byteorder.h"
#include "sys/compress.h"
#include "sys/debuglog.h"
#include "sys/env.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/openfile.h"

// Sets up, refreshes and releases the reader state of a 1.x file. Creation reads the header under
// the writer's byte lock, brings either on-disk layout to one 272-byte host-order image, and
// derives from it the version, the status and the companion files to open. Release undoes all of
// this from the same state and copes with a half-built one, so creation can fail at any step.
// Later reads go between a lock and an unlock that share a counted level and a token. The validity
// check compares the file now at the path with the header kept from opening.
int qwrLockFileByte(int fd, const char* name, int op);  // file/synclock.cpp

namespace {

constexpr size_t kNewHdrSize = 272;
constexpr size_t kOldHdrSize = 256;
constexpr uint32_t kAnnotationMax = 512;

// A field moved by the old layout's conversion: its old and new offsets and width.
struct Moved {
    uint16_t from, to, width;
};
// Fields from offset 100 of the old layout (the 4-byte offsets at 96, 148,
// 176 and 180 are widened separately).
constexpr Moved kMoved[] = {
    {100, 104, 8}, {108, 112, 8}, {116, 120, 4}, {120, 124, 2}, {122, 126, 1}, {123, 127, 1},
    {124, 128, 4}, {128, 132, 4}, {132, 136, 4}, {136, 140, 2}, {138, 142, 2}, {140, 144, 4},
    {144, 148, 4}, {152, 160, 8}, {160, 168, 8}, {168, 176, 3}, {184, 200, 16}, {200, 216, 48},
    {248, 264, 4}, {252, 268, 2}, {254, 270, 2},
};
// The old layout's 4-byte offsets and where their 8-byte form goes.
constexpr Moved kWidened[] = {{96, 96, 4}, {148, 152, 4}, {176, 184, 4}, {180, 192, 4}};

// Offsets in the 272-byte layout, grouped by width. The byte-order word at offset 8 is left out on
// purpose: it keeps its stored form and still tells the file's order after conversion.
constexpr uint16_t kWords[] = {0, 4, 104, 108, 112, 116, 120, 128, 132, 136, 264, 144};
constexpr uint16_t kHalves[] = {124, 140, 142, 268, 270};
constexpr uint16_t kUnits[] = {96, 184, 192, 152};
constexpr uint16_t kDoubles[] = {160, 168};

void ConvertWord(uint8_t* img, unsigned off, uint32_t order) {
    qwrStoreU32(img + off, qwrLoadU32(img + off, order), QWR_ORDER_HOST);
}

// Converts a header image (272-byte layout) to host order.
void ConvertImage(uint8_t* img, uint32_t order, bool newLayout) {
    if (order != QWR_ORDER_HALF && order != QWR_ORDER_REVERSE) return;
    for (uint16_t off : kWords) ConvertWord(img, off, order);
    for (uint16_t off : kHalves) qwrStoreU16(img + off, qwrLoadU16(img + off, order), QWR_ORDER_HOST);
    // The widened fields of an old header were already stored in host order by qwrOldHdrToNew;
    // converting them here as well would swap them back.
    if (newLayout)
        for (uint16_t off : kUnits) qwrStoreU64(img + off, qwrLoadU64(img + off, order), QWR_ORDER_HOST);
    // These two were copied as raw bytes from an old header, so they need converting in both
    // layouts.
    for (uint16_t off : kDoubles) qwrStoreU64(img + off, qwrLoadU64(img + off, order), QWR_ORDER_HOST);
}

// The file status nibble of the reader data's status word.
bool Live(const qwrData* d) { return d->FileStatus() != 0; }

// Resets the descriptor to -1, so a second call does nothing and the "open if below 0" tests
// elsewhere work again. Descriptors 0 to 2 are forgotten without being closed.
void CloseVfd(int& fd) {
    if (fd > 2) vfdClose(fd);
    fd = -1;
}

// The counterpart for the lock file, which comes from sysOpenFile and is closed with the system
// call instead of vfdClose.
void CloseCrt(int& fd) {
    if (fd > 2) ::close(fd);
    fd = -1;
}

// The suffix goes on without a dot: "run.x" has the lock file "run.xlck".
std::string LockName(const char* path) { return std::string(path) + "lck"; }

// The temporary files of a file still being written, by version.
std::string TmpName(const qwrData* d) { return std::string(d->path) + (d->version < 14 ? "2" : "tmp"); }
// For the path "run.x", version 14 and up gives "run.xtmpchain"; lower versions replace what
// follows the last dot and give "run.2chain". A path without a dot gets one first, so "run" also
// gives "run.2chain".
std::string TmpChainName(const qwrData* d) {
    const std::string path = d->path;
    if (d->version >= 14) return path + "tmpchain";
    const size_t dot = path.rfind('.');
    return (dot == std::string::npos ? path + "." : path.substr(0, dot + 1)) + "2chain";
}

}  // namespace

// ---- creation and release --------------------------------------------------------------------

qwaxRC qwrDisk::CreateData(const char* path, int fd) {
    // The descriptor belongs to this call from the start, so even a refused call closes it.
    // Results are 0 for success, -3 for exhausted memory and -1 for other failures; after a
    // failure data is null.
    if (path == nullptr) {
        if (fd >= 0) vfdClose(fd);
        return -1;
    }
    void* mem = qwrCalloc(1, sizeof(qwrData), "qwrDisk::CreateData");
    if (mem == nullptr) {
        if (fd >= 0) vfdClose(fd);
        sysWarn("qwrDisk() constructor: Memory resources are exhausted.\n");
        return -3;
    }
    // Built in place in zeroed memory, which is why release runs the destructor by hand and then
    // frees the block.
    data = new (mem) qwrData();
    qwrData& d = *data;
    // Stored before the first check that can fail, so that DestroyData closes it on every later
    // error path.
    d.data_fd = fd;
    if (!d.tree || !d.types) {
        DestroyData();
        sysWarn("qwrDisk() constructor: Memory resources are exhausted.\n");
        return -3;
    }
    // The status counts as unknown until ReadHdr stores the one from the header.
    d.SetFileStatus(QWR_D1_STATUS_UNKNOWN);
    d.SetPrevStatus(QWR_D1_STATUS_UNKNOWN);
    const size_t n = std::strlen(path) + 1;
    d.path = static_cast<char*>(qwrMalloc(n, "qwrDisk::CreateData"));
    if (d.path == nullptr) {
        DestroyData();
        sysWarn("qwrDisk() constructor: Memory resources are exhausted.\n");
        return -3;
    }
    std::memcpy(d.path, path, n);
    // A negative descriptor asks for the file to be opened by path here; otherwise the caller's
    // one is used.
    if (d.data_fd < 0) d.data_fd = vfdOpen(path, O_RDONLY, 0, nullptr);
    if (d.data_fd < 0) {
        sysWarn("Failed to open this QWAX file(%s).\n", path);
        DestroyData();
        return -1;
    }
    // Needs the path (for the lock and companion names) and the open descriptor, and must come
    // before the compression object, whose method is taken from the header.
    if (!ReadHdr()) {
        DestroyData();
        return -1;
    }
    d.flags |= QWR_D1_VALID;
    // A sweep table that cannot be read leaves the file open without it.
    (void)ReadSweepStatInfo();
    d.cmp_obj = qwCmpObj_Create();
    d.dt_region = sysVmOpen("data_type_arena");
    if (d.cmp_obj == nullptr || d.dt_region == nullptr) {
        sysWarn(d.cmp_obj == nullptr ? "qwrDisk constructor: failed to allcoate a qwaxPoolObjObject.\n"
                                     : "qwrDisk constructor: failed to allocate a data type arena.\n");
        DestroyData();
        return -3;
    }
    qwCmpObj_SetMethod(d.cmp_obj, d.hdr.compression_method);
    const unsigned type = d.hdr.file_type;
    // ReadHdr has already refused types above 18, so types 0, 1 and 6 to 18 get this message.
    // Setting the environment variable to any value silences it.
    if ((type < 2 || type > 5) && sysGetEnv("QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG") == nullptr)
        sysWarn("This QWAX file (%s) was generated using a previous version.\n      You can load and use this "
                "QWAX file as you did in the previous version, but you may not have access to certain new "
                "features.\n      Please consult the Release Notes for a list of the latest features, and "
                "regenerate the QWAX file if you would like to use new features.\n",
                path);
    return 0;
}

// Each member may still be unset, since CreateData calls this from its error paths. Afterwards
// data is null, so a second call returns at once and the null checks of the other methods hold.
void qwrDisk::DestroyData() {
    if (data == nullptr) return;
    qwrData& d = *data;
    d.flags &= ~QWR_D1_VALID;
    CloseVfd(d.data_fd);
    CloseVfd(d.tmp_fd);
    CloseVfd(d.tmp_chain_fd);
    CloseVfd(d.aux_fd);
    CloseVfd(d.tree_fd);
    CloseCrt(d.lock_fd);
    qwrFree(d.hold_buf);
    for (qwriTreeRec* t = d.tree_head; t != nullptr;) {
        // The link is read before the record is freed, as it lives inside the record.
        qwriTreeRec* next = t->next;
        qwrFree(t->vars);
        qwrFree(t->sync_vars);
        qwrFree(t->hm_last_logvd);
        qwrFree(t);
        t = next;
    }
    for (qwri2KHdr* chain : {d.first_2k, d.second_2k}) {
        while (chain != nullptr) {
            qwri2KHdr* next = chain->next;
            qwrFree(chain);
            chain = next;
        }
    }
    qwrFree(d.dcmp_var_blk_bkt_arr);
    qwrFree(d.var_pool);
    // Works through data, so it has to run before the block itself is released.
    CleanUpSweepStatTbl();
    qwrFree(d.vc_val_buf);
    if (d.dt_region != nullptr) sysVmClose(d.dt_region);
    if (d.cmp_obj != nullptr) qwCmpObj_Destroy(d.cmp_obj);
    qwrFree(d.path);
    d.~qwrData();
    qwrFree(data);
    data = nullptr;
}

// ---- the header --------------------------------------------------------------------------------

bool qwrDisk::IsTheQWAXNeedChangeHdr(int fd) {
    uint8_t v[2];
    // Only the second byte decides: below 7 means the old 256-byte layout. A failed read answers
    // false, so the caller goes on to try the 272-byte read.
    return vfdPreadExact(fd, v, sizeof v, 12) && v[1] < 7;
}

// The target must have room for 272 bytes. The result is mixed: widened offsets are in host order,
// the other fields still in the file's order, so ConvertImage has to follow with newLayout false.
bool qwrDisk::ConvertQwaxHdrToNew(qwrHeaderSec* header, int fd) {
    if (header == nullptr) return false;
    uint8_t old[kOldHdrSize];
    if (!vfdPreadExact(fd, old, sizeof old, 0)) return false;
    uint8_t img[kNewHdrSize] = {};
    qwrOldHdrToNew(old, img);
    std::memcpy(header, img, sizeof img);
    return true;
}

// The first 96 bytes keep their place, except that bytes 68 to 71 are cleared. Bytes 179 to 183 of
// the image are not written by any table entry, so the caller must pass a zeroed image.
void qwrOldHdrToNew(const uint8_t* old, uint8_t* img) {
    std::memcpy(img, old, 96);
    std::memset(img + 68, 0, 4);
    uint32_t order;
    std::memcpy(&order, old + 8, sizeof order);
    for (const Moved& m : kWidened) qwrStoreU64(img + m.to, qwrLoadU32(old + m.from, order), QWR_ORDER_HOST);
    for (const Moved& m : kMoved) std::memcpy(img + m.to, old + m.from, m.width);
}

void qwrConvertHdrImage(uint8_t* img, uint32_t order, bool newLayout) { ConvertImage(img, order, newLayout); }

// A false result can leave the reader data partly filled, with companion files open; CreateData
// answers it by destroying everything.
bool qwrDisk::ReadHdr() {
    qwrData& d = *data;
    // The writer's lock is held around the read when it has a lock file.
    const std::string lockName = LockName(d.path);
    int lockFd = -1;
    if (platFileExists(lockName.c_str())) {
        lockFd = sysOpenFile(lockName.c_str(), O_RDWR);
        // A lock file that exists but cannot be locked ends the read, as the writer may be in the
        // middle of changing the header.
        if (lockFd >= 0 && qwrLockFileByte(lockFd, nullptr, 1) != 0) {
            sysWarn("ReadHdr(): failed to lock (fd %d errno %d).\n", lockFd, errno);
            ::close(lockFd);
            return false;
        }
    }
    bool read;
    uint8_t img[kNewHdrSize] = {};
    const bool newLayout = !IsTheQWAXNeedChangeHdr(d.data_fd);
    if (newLayout) {
        read = vfdPreadExact(d.data_fd, img, sizeof img, 0);
        d.flags |= QWR_D1_NEW_LAYOUT;
    } else {
        read = ConvertQwaxHdrToNew(reinterpret_cast<qwrHeaderSec*>(img), d.data_fd);
        d.flags &= ~QWR_D1_NEW_LAYOUT;
    }
    // The lock is given back before the result of the read is looked at, so a failed read releases
    // it too.
    if (lockFd >= 0) {
        if (qwrLockFileByte(lockFd, nullptr, 0) != 0) sysWarn("ReadHdr(): failed to unlock (fd %d errno %d).\n", lockFd, errno);
        ::close(lockFd);
    }
    if (!read) return false;
    // Looks at the first byte of the byte-order word as stored in the file: 1 and 4 are the two
    // accepted forms, and anything else is refused before a field is interpreted.
    switch (img[8]) {
        case 1: d.endian_type = 2; break;
        case 4: d.endian_type = 1; break;
        default:
            sysWarn("Invalid endian type.\n");
            return false;
    }
    uint32_t order;
    std::memcpy(&order, img + 8, sizeof order);
    ConvertImage(img, order, newLayout);
    std::memcpy(&d.hdr, img, sizeof d.hdr);
    qwrHeaderSec& h = d.hdr;
    // Comparable only now that the image is in host order.
    if (h.magic != QWAX_MAGIC_1X) return false;
    // Major 1 and minor 4 make 14, the form the later version tests use.
    d.version = h.major_version * 10u + h.minor_version;
    d.flags = (d.flags & ~QWR_D1_SIG_DIR_MASK) | (static_cast<uint8_t>(h.got_none_default_sig_dir) & 0xF);
    if (h.dump_seq_num) d.flags |= QWR_D1_SEQ_NUM;
    d.SetFileStatus(h.file_status);
    d.sync_control = h.sync_control;
    if (h.tree_count != 0) d.flags |= QWR_D1_HAS_NEW_TREE;
    d.has_trees = h.tree_count != 0 || qwrData::Off(h.first_tree_off) != 0;
    if (h.file_status == 1) h.mdf_count = 0;
    // Depends on the version, the status and the header copy set above, as these choose which
    // companion files to open and how they are named.
    if (!ManageFile_ByFileStatus()) return false;
    if (h.file_type > 18) return false;
    // The largest base number is itself included: 0 gives 64 bytes and 9 gives 640.
    d.hold_size = (uint32_t{h.max_str_base_no} + 1) * 64;
    d.hold_buf = static_cast<char*>(qwrMalloc(d.hold_size, "qwrDisk::ReadHdr"));
    if (d.hold_buf == nullptr) {
        sysWarn("Failed to allocate lookRec.holdBuf.\n");
        return false;
    }
    return true;
}

bool qwrDisk::ManageFile_ByFileStatus() {
    qwrData& d = *data;
    // Status 0 closes the companions, status 1 needs the temporary files and the lock file, status
    // 2 the lock file alone. Descriptors already open are kept, so calling this again opens
    // nothing twice.
    switch (d.FileStatus()) {
        case 0:
            CloseVfd(d.tmp_fd);
            CloseVfd(d.tmp_chain_fd);
            CloseVfd(d.aux_fd);
            CloseCrt(d.lock_fd);
            return true;
        case 1:
            if (d.tmp_fd < 0) {
                const std::string name = TmpName(&d);
                d.tmp_fd = vfdOpen(name.c_str(), O_RDONLY, 0, nullptr);
                if (d.tmp_fd < 0) {
                    sysWarn("Failed to open temporary file named (%s).\n", name.c_str());
                    return false;
                }
            }
            // Another major version only draws a warning and goes on to the lock file. For major
            // 1, version 12 has no chain file, 13 opens the "2chain" name and 14 the "tmpchain"
            // one.
            if (d.hdr.major_version != 1) {
                sysWarn("Unknown fast file version.\n");
            } else if (d.version > 12 && d.tmp_chain_fd < 0) {
                const std::string name = TmpChainName(&d);
                d.tmp_chain_fd = vfdOpen(name.c_str(), O_RDONLY, 0, nullptr);
                if (d.tmp_chain_fd < 0) {
                    sysWarn("Failed to open temporary chain file named (%s).\n", name.c_str());
                    return false;
                }
            }
            [[fallthrough]];
        case 2:
            if (d.lock_fd < 0) {
                const std::string name = LockName(d.path);
                // A missing lock file is accepted here; LockForSync and UnlockForSync then only
                // print a debug line.
                if (platFileExists(name.c_str())) {
                    d.lock_fd = sysOpenFile(name.c_str(), O_RDWR);
                    if (d.lock_fd < 0) {
                        sysWarn("ManageFile_ByFileStatus(): failing to open the lock file.\n");
                        return false;
                    }
                }
            }
            return true;
        default:
            return true;
    }
}

// ---- the counted lock ----------------------------------------------------------------------

void qwrDisk::LockForSync(int* token) {
    // The level counts down, and the byte lock is taken only when it stands at 1. Nested use from
    // 1: the outer call gets token 1, locks and leaves 0; the inner one gets token 0, locks
    // nothing and leaves -1. The unlocks climb back through 0, and the one that finds 0 releases
    // the byte.
    if (data == nullptr) return;
    qwrData& d = *data;
    if (d.sync_control == 0) return;
    if (token != nullptr) *token = d.lock_level;
    const unsigned status = d.FileStatus();
    if (status == 1 || status == 2) {
        if (d.lock_fd < 0) {
            qwrDBGPrintf("qwr: lock file is missing under synchronous/autoupdate mode.\n");
        } else if (d.lock_level == 1 && qwrLockFileByte(d.lock_fd, nullptr, 1) != 0) {
            sysWarn("Failed to lock (fd %d errno %d).\n", d.lock_fd, errno);
        }
    } else if (status == QWR_D1_STATUS_UNKNOWN) {
        sysWarn("qwrDisk::LockForSync(): QWAX file status is unknown.\n");
    }
    // Lowered even when locking failed or no lock file is open, because the matching unlock raises
    // it regardless.
    --d.lock_level;
}

// Takes the token its matching LockForSync filled in. Calls must nest, innermost first: after the
// increment the level has to equal that token again.
void qwrDisk::UnlockForSync(int token) {
    // An untouched token: the lock took nothing (the synchronous control was
    // off then, whatever a refresh made of it since).
    if (data == nullptr || token == 0x7FFFFFFF) return;
    qwrData& d = *data;
    const unsigned status = d.FileStatus();
    if (status == 1 || status == 2) {
        if (d.lock_fd < 0) {
            qwrDBGPrintf("qwr: lock file is missing under synchronous/autoupdate mode.\n");
        } else if (d.lock_level == 0 && qwrLockFileByte(d.lock_fd, nullptr, 0) != 0) {
            sysWarn("qwr: failed to unlock (fd %d errno %d)\n", d.lock_fd, errno);
        }
    } else if (status == QWR_D1_STATUS_UNKNOWN) {
        sysWarn("qwrDisk::UnlockForSync(): qwax file status is unknown.\n");
    }
    ++d.lock_level;
    (void)QWR_CHECK(token == d.lock_level);
}

// ---- validity, annotation and small services ----------------------------------------------------

bool qwrDisk::IsFileValid_Data() {
    if (data == nullptr || !data->Valid()) return false;
    qwrData& d = *data;
    // Preset to the value UnlockForSync reads as "nothing was locked", since LockForSync leaves
    // the token alone when synchronous control is off.
    int lock = 0x7FFFFFFF;
    LockForSync(&lock);
    // The magic and birth time of the file now at the path (birth time 0:
    // none could be read).
    uint32_t diskMagic = 0, diskBirth = 0;
    {
        // Opened anew by path: the descriptor held since opening would still refer to the old file
        // after a replacement.
        const int fd = vfdOpen(d.path, O_RDONLY, 0, nullptr);
        uint8_t head[12];
        if (fd >= 0 && vfdPreadExact(fd, head, sizeof head, 0)) {
            // The order word comes from the file on disk, not from the kept header, since a
            // replacement may have been written in the other byte order.
            uint32_t order;
            std::memcpy(&order, head + 8, sizeof order);
            diskBirth = qwrLoadU32(head, order);
            diskMagic = qwrLoadU32(head + 4, order);
        }
        if (fd >= 0) vfdClose(fd);
    }
    // Clears only the valid bit. The reader data stays allocated, and the next call returns false
    // at its first test. The callback runs while the lock is still held.
    auto invalidate = [&](const char* msg) {
        if (msg != nullptr) sysWarn(msg, d.path);
        if (msg != nullptr && overwrittenCB != nullptr) overwrittenCB(d.path);
        d.flags &= ~QWR_D1_VALID;
    };
    // With no birth time read, a file that is gone is invalid. One that still exists but gave none
    // is invalid from version 12 on, while up to version 11 it goes on counting as valid.
    if (diskBirth == 0) {
        if (!platFileExists(d.path)) {
            sysWarn("This QWAX (%s) does not exist any more.\n", d.path);
            d.flags &= ~QWR_D1_VALID;
        } else if (d.version > 11) {
            d.flags &= ~QWR_D1_VALID;
        }
    } else if (diskBirth != d.hdr.birth_time) {
        invalidate("This QWAX (%s) has been overwritten by another one.\n");
    } else if (qwaxIsMagic20(diskMagic)) {
        invalidate("This QWAX (%s) has been overwritten by a new format QWAX file, please check it.\n");
    } else if (diskMagic != QWAX_MAGIC_1X) {
        invalidate("This QWAX (%s) has been overwritten by a non-QWAX file, please check it.\n");
    }
    UnlockForSync(lock);
    return d.Valid();
}

// The text lies in the compression object's output buffer, so the caller must not free it and
// should copy it before that buffer is used again. A null result leaves the length at 0; a file
// whose status is not 0 gives null.
char* qwrDisk::GetAnnotation1x(unsigned* length) {
    if (length != nullptr) *length = 0;
    if (data == nullptr || Live(data)) return nullptr;
    const uint64_t off = qwrData::Off(data->hdr.annotation_off);
    if (off == 0) return nullptr;
    if (data->cmp_obj == nullptr) {
        sysWarn("Buffer pointer can't be NULL in GetAnnotation().\n");
        return nullptr;
    }
    char* buf = qwCmpObj_GetOutBuf(data->cmp_obj);
    if (buf == nullptr) {
        sysWarn("Buffer pointer can't be NULL in GetAnnotation().\n");
        return nullptr;
    }
    data->ForgetBuffered();  // the output buffer takes the annotation
    int lock = 0x7FFFFFFF;
    LockForSync(&lock);
    // Reads at most 511 bytes, so the NUL at buf[n] still falls within 512. The reported length is
    // the number of bytes read, not the distance to a first NUL.
    const int64_t n = vfdPread(data->data_fd, buf, kAnnotationMax - 1, static_cast<int64_t>(off));
    UnlockForSync(lock);
    if (n <= 0) return nullptr;  // nothing at the offset: no annotation
    buf[n] = 0;
    if (length != nullptr) *length = static_cast<unsigned>(n);
    return buf;
}

// The header keeps the limit in two forms; is_dtag equal to 1 selects the double one, any other
// value the float one. Without reader data the result is 0.
long double qwrDisk::GetMinDTag1x() const {
    if (data == nullptr) return 0;
    return data->hdr.is_dtag == 1 ? data->hdr.min_double_xtag : data->hdr.min_float_xtag;
}

long double qwrDisk::GetMaxDTag1x() const {
    if (data == nullptr) return 0;
    return data->hdr.is_dtag == 1 ? data->hdr.max_double_xtag : data->hdr.max_float_xtag;
}

void qwrDisk::ResetLookPtr() {
    if (data != nullptr) std::memset(data->look_pos, 0, sizeof data->look_pos);
}

bool qwrDisk::IsTmpFileValid() { return data != nullptr && data->tmp_fd >= 0; }

void qwrDisk::FoulCurrDCmpEvtBlk() {
    if (data != nullptr) data->curr_dcmp_evt_blk = -1;
}

void qwrDisk::InitOnTheFlyVar(qwrVarRec* var, uintptr_t value) {
    if (var != nullptr) var->assoc_head = value;
}

// Registration is silently dropped while there is no reader data, so it has to follow a successful
// CreateData; the same goes for the other register methods.
void qwrDisk::RegisterHeaderCBFunc1x(char (*cb)(qwrHeaderSec*)) {
    if (data != nullptr) data->header_cb = cb;
}

void qwrDisk::RegisterTwoKHeaderCBFunc(char (*cb)(qwri2KHdr*)) {
    if (data != nullptr) data->two_k_cb = cb;
}

// Both callbacks share the one client data pointer, so a new registration replaces it for the two
// together.
void qwrDisk::RegisterExeOrdinaryVCCBFunc(qwrExeCBFunc exe, qwrOrdinaryVCCBFunc ordinary, void* client_data) {
    if (data == nullptr) return;
    data->exe_cb = exe;
    data->ordinary_vc_cb = ordinary;
    data->ordinary_vc_data = client_data;
}

void qwrDisk::RegisterAllocAssocMemCBFunc(qwrAllocAssocMemCBFunc cb) {
    if (data != nullptr) data->alloc_assoc_cb = cb;
}

void qwrDisk::RegisterPatternVCCBFunc(qwrPatternVCCBFunc cb) {
    if (data != nullptr) data->pattern_vc_cb = cb;
}

void qwrDisk::RegisterReturnAssocMemCBFunc(qwrReturnAssocMemCBFunc cb, void* user_data) {
    if (data == nullptr) return;
    data->return_assoc_cb = cb;
    data->return_assoc_data = user_data;
}

// ---- the header of a path, for a header callback ----------------------------------------------

bool qwrDisk::GetHeaderSec(const char* path, qwrHeaderCBFunc cb) {
    // Uses no reader data, so it works on a path that was never opened here. Unlike ReadHdr it
    // takes no lock and does not check the magic: true means only that a header could be read.
    if (path == nullptr) return false;
    const int fd = sysOpenFile(path, O_RDONLY);
    if (fd < 0) return false;
    uint8_t img[kNewHdrSize] = {};
    const bool newLayout = !IsTheQWAXNeedChangeHdr(fd);
    const bool read = newLayout ? vfdPreadExact(fd, img, sizeof img, 0)
                                : ConvertQwaxHdrToNew(reinterpret_cast<qwrHeaderSec*>(img), fd);
    ::close(fd);
    if (!read) return false;
    uint32_t order;
    std::memcpy(&order, img + 8, sizeof order);
    // Only a reversed header is converted; its byte-order word stays as stored.
    if (order == QWR_ORDER_REVERSE) ConvertImage(img, order, newLayout);
    qwrHeaderSec h;
    std::memcpy(&h, img, sizeof h);
    // The header is a local copy, so the callback must not keep the pointer. Its result is
    // ignored, and a null callback is allowed.
    if (cb != nullptr) (void)cb(&h);
    return true;
}
