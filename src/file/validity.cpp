// The version gate, the checks that the file on disk is still the one
// opened, and small services of the reader data.
#include <fcntl.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/qwrData.h"
#include "file/vfd.h"
#include "platform/platform.h"
#include "sys/byteorder.h"
#include "sys/messages.h"
#include "sys/settings.h"

namespace {

// Decides whether this reader may read a file's version, and whether the file on disk is still the
// one that was opened. IsFileValid_Disk picks the check by magic; for 2.x it compares the birth
// time and magic on disk with those held in data20. A mismatch is recorded in data20->validity,
// which CheckFileValidFlag later consults without reading the disk. Settings can let newer
// versions through or skip the birth time check.
const qwrSingleton* settings() { return qwrSingleton::GetInstance(); }

}  // namespace

// ---- version gate ----------------------------------------------------------------

unsigned qwrDisk::ConvertVersionToInteger(unsigned major, unsigned minor) { return major * 10 + minor; }

bool qwrDisk::IsVersionValid(unsigned version, unsigned subVersion, qwrVersionMsgArg* arg) {
    // An equal version passes; subVersion plays no part in the decision and only adds to the
    // messages of a forced read.
    if (version <= QWR_READER_VERSION) return true;
    const qwrSingleton* s = settings();
    const bool forced = s != nullptr && s->forceToReadNewFile;
    const char* kind = "QWAX";
    if (arg != nullptr) {
        // The flag lives in the caller's arg, so repeated checks with the same arg warn once but
        // still return the right answer. With a null arg each call warns.
        if (arg->flags & QWR_VERSION_MSG_REPORTED) return forced;
        arg->flags |= QWR_VERSION_MSG_REPORTED;
        // KXW wins if both kind flags are set.
        if (arg->flags & QWR_VERSION_MSG_KXW) {
            kind = "KXW";
        } else if (arg->flags & QWR_VERSION_MSG_VRTL) {
            kind = "virtual QWAX";
        }
    }
    // Undoes the major * 10 + minor form, which works only while minor is below 10: 21 splits into
    // 2 and 1, but 2.12 would be packed as 32 and shown as 3.2.
    const unsigned major = version / 10, minor = version % 10;
    if (forced) {
        sysWarn("force to read new file v%d\n", static_cast<int>(version));
        sysWarn("This %s file is a newer version, please upgrade product to have a newer %s Reader.\n", kind, kind);
        if (subVersion > QWR_READER_SUB_VERSION) {
            sysWarn("The %s file was generated using a newer tool version(%u.%u.%u) than the current %s "
                    "Reader(%u.%u.%u).\n",
                    kind, major, minor, subVersion, kind, QWR_READER_MAJOR, QWR_READER_MINOR, QWR_READER_SUB_VERSION);
            sysWarn("You can load and use this %s file, but new features may not be accessible.\n", kind);
            sysWarn("Please use the most up to date tool version when possible.\n");
        }
    } else {
        sysWarn("This %s file has higher version(%u.%u) than the current %s Reader(%u.%u), so that it does not know "
                "how to read it.\n",
                kind, major, minor, kind, QWR_READER_MAJOR, QWR_READER_MINOR);
    }
    return forced;
}

void qwrDisk::ShowQwaxFeatureMessages(unsigned version) {
    (void)version;
    sysInfo("Lunaret 5.0X starts using qwax v2.0, which begins to supportthe following functionalities:a. Fast "
            "retrieve of design hierarchies.\nb. Retrieve signals on demand.\nc. Partial load of value changes.\n");
    sysInfo("Lunaret 5.1X starts using qwax v2.1, which begins to supportthe following functionalities:a. String "
            "type signal and value changes.\nb. Extended vcd type value changes(port_value, strength0, "
            "strength1).\nc. Scale unit for each scope.\n");
}

// ---- file validity -------------------------------------------------------------------

bool qwrDisk::PeekMagicNumBirthTime(const char* path, uint32_t* magicOut, int64_t* birthTime) {
    *magicOut = 0;
    *birthTime = 0;
    // The opened file's data is needed even for a bare path, because its byte order and version
    // are used to interpret what is read.
    if (path == nullptr || data20 == nullptr) return false;
    const int fd = vfdOpen(path, O_RDONLY, 0, container);
    if (fd < 0) return false;
    const bool read = PeekMagicNumBirthTimeByFd(fd, magicOut, birthTime);
    vfdClose(fd);
    return read;
}

bool qwrDisk::PeekMagicNumBirthTimeByFd(int fd, uint32_t* magicOut, int64_t* birthTime) {
    *magicOut = 0;
    *birthTime = 0;
    if (fd < 0 || data20 == nullptr) return false;
    uint8_t rawMagic[4], rawBirth[8];
    const bool read = vfdPreadExact(fd, rawMagic, sizeof rawMagic, offsetof(qwaxFixedHdr, magic)) &&
                      vfdPreadExact(fd, rawBirth, sizeof rawBirth, offsetof(qwaxFixedHdr, birth_time));
    // Both outputs are still 0 here, so callers must go by the return value and not take 0 for a
    // real birth time.
    if (!read) return false;
    // Both are taken in the byte order of the file that was opened.
    const uint32_t order = data20->fixed_hdr.byte_order;
    *magicOut = qwrLoadU32(rawMagic, order);
    // The eight bytes are converted as one 64-bit number and then copied over the struct, so
    // qwaxBirthTime must not be larger than that.
    const uint64_t unit = qwrLoadU64(rawBirth, order);
    qwaxBirthTime birth;
    std::memcpy(&birth, &unit, sizeof birth);
    *birthTime = CvtQwaxBirthTimeToTimeT(birth, data20->fixed_hdr.pointer_length, data20->machine_endian_type,
                                         data20->version);
    return true;
}

// The descriptor matters only for 2.x files; the 1.x check does without it, and an unknown magic
// counts as not valid.
bool qwrDisk::IsFileValid_Disk(int fd) {
    if (qwaxIsMagic20(magic)) return IsFileValid_Data20(fd);
    if (magic == QWAX_MAGIC_1X) return IsFileValid_Data();
    return false;
}

bool qwrDisk::IsFileValid_Data20(int fd) {
    // Once marked overwritten, the file fails here at once, so the warnings and the callback are
    // not repeated.
    if (data20 == nullptr || data20->validity != QWR_D20_VALID) return false;
    const qwrSingleton* s = settings();
    // Returns true without looking at the disk, even if the path no longer exists.
    if (container != nullptr || (s != nullptr && s->noCheckBirthTime)) return true;

    const char* path = data20->path;
    const bool warn = !(data20->state & QWR_D20_STATE_NO_OVERWRITTEN_WARNING);
    const qwaxFixedHdr& fixed = data20->fixed_hdr;
    // Converted with the same pointer length, machine type and version as the value from disk,
    // which is what makes the two comparable.
    const int64_t own =
        CvtQwaxBirthTimeToTimeT(fixed.birth_time, fixed.pointer_length, data20->machine_endian_type, data20->version);
    uint32_t diskMagic;
    int64_t diskBirth;
    // A negative fd means the path is opened for this one look. Only then is the file's existence
    // tested as well.
    const bool read = fd >= 0 ? PeekMagicNumBirthTimeByFd(fd, &diskMagic, &diskBirth)
                              : PeekMagicNumBirthTime(path, &diskMagic, &diskBirth);
    if (fd < 0 && !platFileExists(path)) {
        // Told whatever the warning setting: the file is gone.
        sysWarn("This QWAX (%s) does not exist any more.\n", path);
    } else if (read && diskBirth == own) {
        // A matching birth time is not enough: a 2.x magic without delta cycle mode is the only
        // way to true from here. Every other branch falls through to the callback.
        if (qwaxIsMagic20(diskMagic)) {
            if (!IsDeltaCycleMode()) return true;
            sysWarn("This QWAX (%s) is ovra_esl_dump QWAX, product didn't support it, please check it.\n", path);
        } else if (diskMagic == QWAX_MAGIC_1X) {
            if (warn) sysWarn("This QWAX (%s) has been overwritten by an old format QWAX file, please check it.\n", path);
        } else if (warn) {
            sysWarn("This QWAX (%s) has been overwritten by a non-QWAX file, please check it.\n", path);
        }
    } else if (warn) {
        // Reached by a different birth time, and also when the magic or birth time could not be
        // read.
        sysWarn("This QWAX (%s) has been overwritten by another one.\n", path);
    }
    // Runs before validity changes, so a callback that asks CheckFileValidFlag about this 2.x file
    // still gets true.
    if (overwrittenCB != nullptr) overwrittenCB(const_cast<char*>(path));
    data20->validity = QWR_D20_OVERWRITTEN;
    return false;
}


bool qwrDisk::CheckFileValidFlag() {
    // Shared mode answers true before any magic or data is looked at.
    if (sharedMode) return true;
    if (qwaxIsMagic20(magic)) return data20 != nullptr && data20->validity == QWR_D20_VALID;
    if (magic == QWAX_MAGIC_1X) return data != nullptr && data->Valid();
    sysWarn("Magic num error in CheckFileValidFlag().\n");
    return false;
}

// Passing true silences the overwritten warnings only. The check still fails, and the messages for
// a vanished file or delta cycle mode still appear.
void qwrDisk::SetFileOverwrittenWarningFlag(bool off) {
    if (!qwaxIsMagic20(magic) || data20 == nullptr) return;
    if (off) {
        data20->state |= QWR_D20_STATE_NO_OVERWRITTEN_WARNING;
    } else {
        data20->state &= ~QWR_D20_STATE_NO_OVERWRITTEN_WARNING;
    }
}

bool qwrDisk::IsFileSizeChanged() {
    if (data20 == nullptr || data20->path == nullptr) return false;
    const int64_t size = platFileSize(data20->path);
    // The new size is stored as it is compared, so a change is reported once: growth from 1000 to
    // 1500 gives true, and the next call false. Shrinking counts as a change too.
    if (size == data20->last_file_size) return false;
    data20->last_file_size = size;
    return true;
}

// ---- services of the reader data ---------------------------------------------------

int qwrDisk::GetAbstractCounterStr(char** out) {
    if (out == nullptr) return -1;
    *out = nullptr;
    // A checkpoint of 42 is refused and 43 accepted.
    if (!qwaxIsMagic20(magic) || data20 == nullptr || data20->fixed_hdr.checkpoint <= 42) return -1;
    const uint32_t index = data20->extend_close_hdr.abstract_counter_idx;
    // The index comes from the file, so it is checked against the table before use. The string
    // handed out still belongs to that table, and the caller must not free it.
    if (data20->str_values == nullptr || index >= data20->str_count || data20->str_values[index] == nullptr) return -1;
    *out = data20->str_values[index];
    return 0;
}

void qwrDisk::SetIsVrtlOperation(bool on) {
    if (!qwaxIsMagic20(magic) || data20 == nullptr) return;
    // The bit is kept in the master where there is one, so data with the same master share one
    // setting. GetIsVrtlOperation must pick its target the same way.
    qwrData20* master = data20->master ? data20->master : data20;
    if (on) {
        master->state |= QWR_D20_STATE_VRTL_OPERATION;
    } else {
        master->state &= ~QWR_D20_STATE_VRTL_OPERATION;
    }
}

bool qwrDisk::GetIsVrtlOperation() {
    if (sharedMode || !qwaxIsMagic20(magic) || data20 == nullptr) return false;
    const qwrData20* master = data20->master ? data20->master : data20;
    return (master->state & QWR_D20_STATE_VRTL_OPERATION) != 0;
}

unsigned qwrDisk::GetReasonCodeDescriptionCount() {
    if (!qwaxIsMagic20(magic) || data20 == nullptr) return 0;
    // The table is brought up to date first: a live file may have grown it.
    (void)ReadReasonCode();
    // The result of the read is not used; reason_codes_read decides whether the count can be
    // given, and 0 covers the rest.
    return data20->reason_codes_read ? data20->reason_code_desc_count : 0;
}

void qwrDisk::qwrDBGPrintf(const char* fmt, ...) {
    if (data20 == nullptr || data20->dbg_file == nullptr) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(data20->dbg_file, fmt, ap);
    va_end(ap);
    // Flushed after each message, so the text has left the process even if it stops right
    // afterwards.
    std::fflush(data20->dbg_file);
}
