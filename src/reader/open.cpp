// Opening, sharing and closing reader objects: the open family and its road
// (container routes, the file checks, the generation switch, the search for
// an open object of the same file, the new object), the list of open
// objects, the close, and the statics that act on every object or on a
// file's companion files.
//
// Open objects are shared: an open of a path whose object is in the list,
// while the file on disk still has the birth time that object read, returns
// that object with its reference count raised; every close lowers the count
// and the object goes at 0.
#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <utility>
#include <string>

#include "file/IJoinedFile.h"
#include "file/containers.h"
#include "file/identify.h"
#include "file/qwrData.h"
#include "file/services.h"
#include "file/qwrData20.h"
#include "file/vfd.h"
#include "platform/platform.h"
#include "qwrOEMFuncTbl.h"
#include "load/evaluate.h"
#include "reader/avlusage.h"
#include "reader/libstatics.h"
#include "sys/qwrNotBuilt.h"
#include "reader/qwrOpen.h"
#include "load/qwrRealObject.h"
#include "load/v1exe.h"
#include "sys/byteorder.h"
#include "sys/env.h"
#include "sys/filesys.h"
#include "sys/messages.h"
#include "sys/settings.h"
#include "file/qwrVar.h"

namespace {

constexpr const char kCompressedMsg[] = "Compressed QWAX can only be opened on LINUX or LINUXAMD64 platform.\n";
constexpr const char kKXWRefusedMsg[] = "Can't open KXW file on 32-bit machine or with 32-bit release.\n";
constexpr size_t kPathBufSize = 1024;
constexpr size_t kMaxFullPathLen = 8192;
constexpr unsigned kVrtlFileVersion = 23;
constexpr uint32_t kJoinedFileKind = 0x07151129u;

// The region var's record: a 5-bit wire [4:0] of one byte per bit.
constexpr int32_t kRegionLeftBit = 4;
constexpr int32_t kRegionRightBit = 0;
constexpr uint32_t kRegionByteCount = 5;
constexpr uint8_t kRegionVarType = 15;
constexpr uint32_t kRegionClearedFlags = QWR_VAR_INF_PACKED | QWR_VAR_INF_HAS_GLITCH | QWR_VAR_INF_DT_35_38;
constexpr uint32_t kRoSyncClearedFlags = QWR_VAR_INF_PACKED;

// The first bytes of a 2.x header the version check reads.
constexpr size_t kCheckHead20 = 1024;
constexpr size_t kCheckHead1x = 272;
constexpr size_t kBetaReduceOff = 250;

bool IsCompressedFile(const char* path) {
    // The suffix first, so that an ordinary path gets no message of the
    // compressed-file test.
    return qwrDisk::GetDecompressorName(path) != nullptr && qwrDisk::IsCompressedQwax(path);
}

// The fixed-part facts the version check needs, from the first bytes of the
// file; false when they cannot be read.
bool ReadHead(int fd, uint8_t* head, size_t size) {
    std::memset(head, 0, size);
    return vfdPread(fd, head, size, 0) > static_cast<int64_t>(kBetaReduceOff);
}

enum class CheckKind { Open, Public };

// The file checks of an open (CheckKind::Open, with the version gate's flags)
// and of qwrCheckQWAX (CheckKind::Public): 0 with the magic and the version
// number, or the refusal's code after its message. A held plain waveform
// file is read through its descriptor: it exists, is readable and no
// directory (its open says so), and is no virtual file.
qwaxRC CheckWaveformFile(const char* path, int& magic, unsigned& version, IJoinedFile* container,
                         qwrVersionMsgArg* flags, CheckKind kind, const qwrHeldFile* held) {
    const bool open = kind == CheckKind::Open;
    if (held != nullptr && (container != nullptr || held->fd() < 0 || !held->IsPlainWaveform())) held = nullptr;
    if (held != nullptr) {
        if (path == nullptr) return -1;
        const int64_t size = qwrFdSize(held->fd());
        if (size == 0) {
            sysWarn("File (%s) is empty.\n", path);
            return 12;
        }
        if (size > 0x7FFFFFFF) {
            sysWarn("This file (%s) is too large to be opened.\n", path);
            return -1;
        }
    } else if (container == nullptr) {
        if (path == nullptr) return -1;
        if (!platFileExists(path)) {
            sysWarn(open ? "File (%s) does not exist.\n" : " File (%s) does not exist.\n", path);
            return 10;
        }
        if (!platIsReadable(path)) {
            sysWarn("File (%s) is not readable.\n", path);
            return 16;
        }
        if (platIsDirectory(path)) {
            sysWarn("File (%s) is a directory.\n", path);
            return 11;
        }
        if (platFileSize(path) == 0) {
            sysWarn("File (%s) is empty.\n", path);
            return 12;
        }
        if (qwrDisk::Exceed2G(path)) {
            sysWarn("This file (%s) is too large to be opened.\n", path);
            return -1;
        }
        if (qwrDisk::IsVrtlFile(path)) {
            if (open) {
                version = kVrtlFileVersion;
                magic = static_cast<int>(QWAX_KIND_VRTL);
            }
            return 0;
        }
    } else if (path == nullptr) {
        return -1;
    }
    int found = 0;
    const bool waveform =
        held != nullptr ? qwrDisk::IsQWAXOnFd(held->fd(), held->ident(), &found) ||
                              (open && qwrDisk::IsKXWVCOnFd(held->fd(), held->ident(), &found))
                        : qwrDisk::IsQWAX(path, &found, container) || (open && qwrDisk::IsKXWVC(path, &found, container));
    if (!waveform) {
        // The open names every refusal; the public check answers silently.
        if (open) sysWarn("Failed to open file (%s), it is not a QWAX file.\n", path);
        return 13;
    }
    if (container == nullptr && IsCompressedFile(path)) {
        sysWarn(kCompressedMsg);
        return -1;
    }
    const int fd = held != nullptr ? held->fd() : vfdOpen(path, O_RDONLY, 0, container);
    if (fd < 0) return 26;
    magic = found;
    qwaxRC rc = 0;
    const uint32_t m = static_cast<uint32_t>(found);
    if (qwaxIsMagic20(m)) {
        uint8_t head[kCheckHead20];
        if (!ReadHead(fd, head, sizeof head)) {
            rc = -1;
        } else {
            version = head[66] * 10u + head[67];
            const uint32_t order = qwrLoadU32(head + 8, QWR_ORDER_HOST);
            const uint32_t subVersion = qwrLoadU32(head + 40, order);
            if (!qwrDisk::IsVersionValid(version, subVersion, open ? flags : nullptr)) {
                rc = -26;
            } else if (open && (version == 44 || version == 50) && head[kBetaReduceOff] == 0) {
                sysWarn("This RIZ_BETA_REDUCE QWAX (v4.4) is not an up-to-dated format one, please re-generate it "
                        "with latest version tool.\n");
                rc = -26;
            }
        }
    } else if (m == QWAX_MAGIC_1X) {
        uint8_t head[kCheckHead1x] = {};
        if (vfdPread(fd, head, sizeof head, 0) < 14) {
            rc = -1;
        } else {
            version = head[12] * 10u + head[13];
            if (!qwrDisk::IsVersionValid(version, 0, nullptr)) rc = -26;
        }
    } else {
        sysWarn(open ? "Magic num error in myvCheckQWAX().\n" : "Magic num error in qwrCheckQWAX().\n");
        sysCnlAssert(__FILE__, __LINE__);
        rc = -1;
    }
    if (held == nullptr) vfdClose(fd);
    return rc;
}

// Tells the outside client of an object an open returns: the facts and its
// open and active-object hooks.
void NotifyOpen(qwrRealObject* obj, char* path) {
    qwrQWAXInfo info{};
    obj->FillQWAXInfo(info);
    const qwrOEMFuncTbl& hooks = qwrObject::oem_func_tbl;
    if (hooks.open_hook != nullptr) hooks.open_hook(path, &info, &obj->oem_client_id);
    if (hooks.active_obj_hook != nullptr) hooks.active_obj_hook(obj->oem_client_id);
}

// A decimal environment value, or dflt when it is unset.
unsigned long EnvNumber(const char* name, unsigned long dflt) {
    const char* v = sysGetEnv(name);
    return v != nullptr ? std::strtoul(v, nullptr, 10) : dflt;
}

// The steps of every 2.x open on the object it returns (new or shared); the
// object, or null when the file names a region or ro-sync var that has no
// record (the reference the open took is given back).
qwrRealObject* FinishOpen20(qwrRealObject* obj, char* path, qwaxTreeCBFunc cb, void* clientData) {
    obj->qwrDisk::SetTreeCBFunc(cb, clientData);
    if (obj->data20 != nullptr) {
        const int ft = obj->data20->fixed_hdr.file_type;
        if (ft == 8 || ft == 9 || ft == 10) evalInitFormulaSetting(obj);
    }
    NotifyOpen(obj, path);
    if (obj->obj_data20 != nullptr) obj->obj_data20->open_word = 0;
    qwrObject::ReadOEMOverrideData(obj, 1);
    if (sysGetEnv("QWAX_ENV_PARTIAL_LOAD_VC_CHAIN") != nullptr) {
        const unsigned long count = EnvNumber("QWAX_ENV_PARTIAL_LOAD_VC_CHAIN", 0);
        const unsigned long begin = EnvNumber("QWAX_ENV_PARTIAL_LOAD_VC_CHAIN_BEGIN", 1);
        obj->qwrSetLoadSessionRange(static_cast<unsigned>(begin), static_cast<unsigned>(count));
    }
    if (const int region = obj->GetRegionIdcode(); region != 0) {
        qwrVar* var = obj->GetVarPtrByVarIdcode(region);
        if (var == nullptr) {
            sysWarn("This QWAX file is invalid.\n");
            obj->CloseQwaxReaderObj();
            return nullptr;
        }
        var->lbitnum = kRegionLeftBit;
        var->rbitnum = kRegionRightBit;
        var->byte_count = kRegionByteCount;
        var->inf = (var->inf & ~(QWR_VAR_INF_TYPE | QWR_VAR_INF_BYTES_PER_BIT | kRegionClearedFlags)) |
                   (uint32_t{kRegionVarType} << QWR_VAR_INF_TYPE_SHIFT);
    }
    if (const int rosync = obj->GetRoSyncIdcode(); rosync != 0) {
        qwrVar* var = obj->GetVarPtrByVarIdcode(rosync);
        if (var == nullptr) {
            sysWarn("This QWAX file is invalid.\n");
            obj->CloseQwaxReaderObj();
            return nullptr;
        }
        var->inf &= ~kRoSyncClearedFlags;
    }
    return obj;
}

// Registers a new object in its per-file data, counts its first user and
// puts it at the head of the list of open objects.
void LinkNewObject(qwrRealObject* obj) {
    obj->SetQwaxReaderObj(obj);
    obj->ref_count = 1;
    obj->next = qwrObject::head_obj_list;
    qwrObject::head_obj_list = obj;
    obj->src_count = 0;
    obj->vrtl_flag = 0;
}

// Deletes an object a failed open made; the task center goes with the last
// object.
void DiscardNewObject(qwrRealObject* obj) {
    delete obj;
    if (qwrObject::head_obj_list == nullptr) qwrObject::DestroyTaskCenterObj();
}

// The version gate's flags from the option record, and back.
qwrVersionMsgArg VersionFlagsOf(const qwrOpen2ImplArg& options) {
    qwrVersionMsgArg flags{};
    if (options.bits & QWR_OPEN_STREAMLINED_ONLY) flags.flags |= QWR_VERSION_MSG_KXW;
    if (options.bits & QWR_OPEN_VRTL_SOURCE) flags.flags |= QWR_VERSION_MSG_VRTL;
    if (options.bits & QWR_OPEN_VERSION_SHOWN) flags.flags |= QWR_VERSION_MSG_REPORTED;
    return flags;
}

}  // namespace

// ---- the open family ---------------------------------------------------------------------------------

qwrObject* qwrObject::qwrOpen3(char* path) {
    qwrOpen2ImplArg options;
    return qwrRealObject::qwrOpen2_impl(path, nullptr, nullptr, qwrOpenOption{}, nullptr, 0, nullptr, options, 0);
}

qwrObject* qwrObject::qwrOpenNonSharedObj(char* path) {
    qwrOpen2ImplArg options;
    return qwrRealObject::qwrOpen2_impl(path, nullptr, nullptr, qwrOpenOption{}, nullptr, 1, nullptr, options, 0);
}

qwrObject* qwrObject::qwrOpen2(char* path, qwaxTreeCBFunc cb, void* clientData, qwrOpenOption option,
                               qwrCmprsFileArg* cmprsArg, char nonShared) {
    qwrOpen2ImplArg options;
    return qwrRealObject::qwrOpen2_impl(path, cb, clientData, option, cmprsArg, nonShared, nullptr, options, 0);
}

qwrObject* qwrObject::qwrOpen_Streamlined_IgnoreNormalFile(char* path, qwaxTreeCBFunc cb, void* clientData,
                                                           qwrOpenOption option, qwrCmprsFileArg* cmprsArg,
                                                           char nonShared) {
    qwrOpen2ImplArg options;
    return qwrRealObject::qwrOpen2_impl(path, cb, clientData, option, cmprsArg, nonShared, nullptr, options, 1);
}

qwrRealObject* qwrRealObject::qwrOpen2_impl(char* path, qwaxTreeCBFunc cb, void* clientData, qwrOpenOption option,
                                        qwrCmprsFileArg*, char nonShared, IJoinedFile* container,
                                        qwrOpen2ImplArg& options, char streamlinedOnly) {
    if (path == nullptr) return nullptr;
    // Outside a container the path is opened once: a plain waveform file is
    // then probed, checked and read through that one descriptor.
    std::optional<qwrHeldFile> held;
    if (container == nullptr) {
        if (IsCompressedFile(path)) {
            sysWarn(kCompressedMsg);
            return nullptr;
        }
        held.emplace(path);
        if (!held->IsPlainWaveform()) held.reset();
    }
    if (container == nullptr && held) {
        (void)qwrSingleton::GetInstance();
    } else if (container == nullptr) {
        if (qwrIsKXWFile(path)) {
            sysWarn(kKXWRefusedMsg);
            return nullptr;
        }
        if (qwrObject::IsJoinedFile(path, nullptr))
            return qwrJoinedOpen(path, cb, clientData, option, nonShared, streamlinedOnly);
        int kind = 0;
        if (qwrDisk::IsVrtlFile(path, &kind)) {
            if (static_cast<uint32_t>(kind) == QWAX_MAGIC_KXW) {
                sysWarn("Failed to open file (%s), it is not a QWAX file.\n", path);
                return nullptr;
            }
            return qwrRealObject::qwrVirtualOpen(path, cb, clientData, option, nonShared, streamlinedOnly);
        }
        if (qwrDisk::IsRTDFile(path)) return qwrRealObject::qwrRTDOpen(path);
    }

    int magic = 0;
    unsigned version = 0;
    qwrVersionMsgArg flags = VersionFlagsOf(options);
    const qwrHeldFile* heldFile = held ? &*held : nullptr;
    const qwaxRC rc = qwrRealObject::myvCheckQWAX(path, magic, version, container, &flags, heldFile);
    if (flags.flags & QWR_VERSION_MSG_REPORTED) options.bits |= QWR_OPEN_VERSION_SHOWN;
    if (rc != 0) return nullptr;

    const bool streamlinedSource = (options.bits & QWR_OPEN_STREAMLINED_ONLY) != 0;
    const bool kxwVC = heldFile != nullptr ? qwrDisk::IsKXWVCOnFd(heldFile->fd(), heldFile->ident(), nullptr)
                                           : qwrDisk::IsKXWVC(path, nullptr, container);
    if (kxwVC && !streamlinedSource) {
        sysWarn("Failed to open file (%s) dumped by KXW, it is not a QWAX file.\n", path);
        return nullptr;
    }
    const qwrSingleton* settings = qwrSingleton::GetInstance();
    const bool kxwFree = settings != nullptr && settings->freeAccessKXWVC;
    const auto streamlineHeader = [&] {
        return heldFile != nullptr ? qwrDisk::IsStreamlineHeaderOnFd(heldFile->fd(), heldFile->ident())
                                   : qwrDisk::IsStreamlineHeader(path);
    };
    if (streamlinedSource && !kxwFree && !kxwVC && !streamlineHeader()) {
        sysWarn("Failed to open file (%s), it is not a KXW VC file. Please set environment variable "
                "RIZ_ENABLE_KXW_DUMPING to 1, before dumping KXW.\n",
                path);
        return nullptr;
    }

    const uint32_t m = static_cast<uint32_t>(magic);
    if (qwaxIsMagic20(m)) {
        qwrRealObject* obj = qwrRealObject::OpenQWAX20(path, nonShared, container,
                                                       (options.bits & QWR_OPEN_FLAG) ? 1 : 0,
                                                       streamlinedSource ? 1 : 0, held ? held->Take() : -1);
        if (obj == nullptr) return nullptr;
        return FinishOpen20(obj, path, cb, clientData);
    }
    if (m == QWAX_MAGIC_1X) {
        if (options.bits & QWR_OPEN_VRTL_SOURCE) {
            sysWarn("The version of source QAWV file %s  is too old. It is not supported by virtual QWAX engine. "
                    "Skipped.\n",
                    path);
            return nullptr;
        }
        qwrRealObject* obj = qwrRealObject::OpenQWAX(path, nonShared);
        if (obj == nullptr) return nullptr;
        obj->qwrDisk::SetTreeCBFunc(cb, clientData);
        return obj;
    }
    sysWarn("File type error in qwrOpen2().\n");
    sysCnlAssert(__FILE__, __LINE__);
    return nullptr;
}

qwrObject* qwrObject::qwrOpen(char* path, qwaxTreeCBFunc cb, void* clientData, qwrOpenOption option,
                              qwrCmprsFileArg*) {
    if (path == nullptr) return nullptr;
    if (IsCompressedFile(path)) {
        sysWarn(kCompressedMsg);
        return nullptr;
    }
    int kind = 0;
    if (qwrDisk::IsVrtlFile(path, &kind)) {
        if (static_cast<uint32_t>(kind) == QWAX_MAGIC_KXW) {
            sysWarn("Failed to open file (%s), it is not a QWAX file.\n", path);
            return nullptr;
        }
        return qwrRealObject::qwrVirtualOpen(path, cb, clientData, option, 1, 0);
    }
    int magic = 0;
    unsigned version = 0;
    if (qwrRealObject::myvCheckQWAX(path, magic, version, nullptr, nullptr) != 0) return nullptr;
    const uint32_t m = static_cast<uint32_t>(magic);
    if (m == QWAX_MAGIC_1X) {
        qwrRealObject* obj = qwrRealObject::OpenQWAX(path, 0);
        if (obj == nullptr) return nullptr;
        obj->qwrDisk::SetTreeCBFunc(cb, clientData);
        // The whole 1.x tree is read at once.
        int lock = 0x7FFFFFFF;
        obj->LockForSync(&lock);
        const qwaxRC rc = obj->qwrDisk::ReadTree();
        obj->UnlockForSync(lock);
        if (rc != 0 && rc != 87) {
            obj->CloseQwaxReaderObj();
            return nullptr;
        }
        qwrv1::ReadTraceAtOpen(obj);
        return obj;
    }
    if (qwaxIsMagic20(m)) {
        if (m == QWAX_MAGIC_20B && !platFileExists(path)) {
            sysWarn("stat(%s) system call failed.\n", path);
            sysWarn("Unexpected error found, return.\n");
            return nullptr;
        }
        qwrRealObject* obj = qwrRealObject::OpenQWAX20(path, 0, nullptr, 0, 0);
        if (obj == nullptr) return nullptr;
        obj->qwrDisk::SetTreeCBFunc(cb, clientData);
        if (cb != nullptr) {
            qwrSyncControlGuard lock(obj);
            obj->ReadScopeVarTree(0);
        }
        // Files of computed vars need the operations of their expressions,
        // whichever open reads them.
        if (obj->data20 != nullptr) {
            const int ft = obj->data20->fixed_hdr.file_type;
            if (ft == 8 || ft == 9 || ft == 10) evalInitFormulaSetting(obj);
        }
        NotifyOpen(obj, path);
        ReadOEMOverrideData(obj, 1);
        return obj;
    }
    sysWarn("Magic num error in qwrOpen().\n");
    sysCnlAssert(__FILE__, __LINE__);
    return nullptr;
}

// ---- container routes ----------------------------------------------------------------------------------

qwrRealObject* qwrObject::qwrJoinedOpen(char* path, qwaxTreeCBFunc cb, void* clientData, qwrOpenOption option,
                                        char nonShared, char streamlinedOnly) {
    IJoinedFile* joined = nullptr;
    int rc = CreateJoinedFile(path, &joined);
    if (rc != 0) {
        sysWarn("qwrObject::qwrJoinedOpen failed (%d).", rc);
        return nullptr;
    }
    qwaxVrtlFileInfo listing{};
    rc = qwrDisk::ParseVrtlFile(path, listing);
    qwrRealObject* obj = nullptr;
    if (rc != 0) {
        sysWarn("qwrObject::qwrJoinedOpen failed (%d).", rc);
    } else {
        obj = qwrRealObject::qwrVirtualOpen(listing, cb, clientData, option, nonShared, joined, streamlinedOnly);
    }
    joined->Release();
    return obj;
}

qwrRealObject* qwrRealObject::qwrRTDOpen(const char* path) {
    // An RTD file is parsed completely (its damage reported), then refused:
    // this build opens no RTD-based object.
    qwrRTDStruct* rtd = nullptr;
    if (qwrDisk::OpenAndParseRTDFile(path, rtd) != 0) return nullptr;
    sysWarn("Can't open RTD file on 32-bit machine or with 32-bit release.\n");
    qwrDisk::CloseAndFreeRTDStruct(rtd);
    return nullptr;
}

qwrRealObject* qwrObject::qwrKXWOpen(char*, qwaxTreeCBFunc, void*, qwrOpenOption, qwrCmprsFileArg*, char,
                                     IJoinedFile*, char) {
    sysWarn(kKXWRefusedMsg);
    return nullptr;
}

char qwrObject::qwrIsKXWFile(char* path) {
    if (path == nullptr) return 0;
    (void)qwrSingleton::GetInstance();
    if (!platIsDirectory(path)) return 0;
    // A container is a directory whose index parses and names an RTD file.
    return qwrDisk::IsKXWFile(path) ? 1 : 0;
}

char qwrObject::IsJoinedFile(char* path, int* kind) {
    IJoinedFile* joined = nullptr;
    if (path == nullptr || CreateJoinedFile(path, &joined) != 0) return 0;
    joined->Release();
    if (kind != nullptr) *kind = static_cast<int>(kJoinedFileKind);
    return 1;
}

void qwrRealObject::TryReadingOtherFile(char* path) {
    const char* value = sysGetEnv("SearchNewQWAXFileUnderSameDir");
    if (value == nullptr || path == nullptr) return;
    const char* suffix = *value != '\0' ? value : ".v50";
    const size_t len = std::strlen(path), slen = std::strlen(suffix);
    if (len + slen + 64 > kPathBufSize) return;
    const std::string other = std::string(path) + suffix;
    if (qwrDisk::IsQWAX(other.c_str(), nullptr, nullptr)) std::memcpy(path + len, suffix, slen + 1);
}

// ---- the file checks ---------------------------------------------------------------------------------------

qwaxRC qwrRealObject::myvCheckQWAX(const char* path, int& magic, unsigned& version, IJoinedFile* container,
                                   qwrVersionMsgArg* flags, const qwrHeldFile* held) {
    return CheckWaveformFile(path, magic, version, container, flags, CheckKind::Open, held);
}

qwaxRC qwrObject::qwrCheckQWAX(char* path) {
    int magic = 0;
    unsigned version = 0;
    return CheckWaveformFile(path, magic, version, nullptr, nullptr, CheckKind::Public, nullptr);
}

qwaxRC qwrObject::qwrCheckFile(char* path) {
    if (path == nullptr || !platFileExists(path)) return 10;
    if (!platIsReadable(path)) return 16;
    if (platIsDirectory(path)) return 11;
    return 0;
}

bool qwrObject::IsQWAX_RetMagicNum(char* path, int* magic) { return qwrDisk::IsQWAX(path, magic, nullptr); }

// ---- making objects --------------------------------------------------------------------------------------

qwrRealObject* qwrRealObject::NewValidObject(const char* path, IJoinedFile* container, char flag,
                                             char streamlinedOnly, int heldFd) {
    auto* obj = new (std::nothrow) qwrRealObject(path, 0, container, flag, streamlinedOnly, heldFd);
    if (obj == nullptr) {
        if (heldFd >= 0) vfdClose(heldFd);
        sysWarn("Failed to create a QWAX object.\n");
        return nullptr;
    }
    // An object built over the open's one descriptor is checked against the
    // file open on it: the file it reads, whatever the path names meanwhile.
    const int built = heldFd >= 0 && obj->data20 != nullptr ? obj->data20->data_fd : -1;
    if (!(built >= 0 ? obj->IsFileValid_Disk(built) : obj->IsFileValid() != 0)) {
        DiscardNewObject(obj);
        sysWarn("This QWAX file is invalid.\n");
        return nullptr;
    }
    return obj;
}

// ---- the 2.x open proper -----------------------------------------------------------------------------------

qwrRealObject* qwrRealObject::OpenQWAX20(const char* path, char nonShared, IJoinedFile* container, char flag,
                                         char streamlinedOnly, int heldFd) {
    // The descriptor goes to a new object or is closed on every other way out.
    struct HeldFd {
        int fd;
        ~HeldFd() {
            if (fd >= 0) vfdClose(fd);
        }
        int Take() { return std::exchange(fd, -1); }
    } held{heldFd};
    if (path == nullptr) return nullptr;
    // Room for a full path of up to 8,191 characters; the search for a newer
    // file beside it only extends paths that stay within 1,024.
    char prepared[kMaxFullPathLen];
    if (container != nullptr) {
        if (std::strlen(path) >= sizeof prepared) return nullptr;
        std::strcpy(prepared, path);
        nonShared = 1;
    } else {
        const char* full = sysFullPath(path, nullptr);
        if (full != nullptr) {
            if (std::strlen(full) >= kMaxFullPathLen) return nullptr;
            std::strcpy(prepared, full);
        } else {
            if (std::strlen(path) + 65 > kPathBufSize) return nullptr;
            std::strcpy(prepared, path);
        }
        const size_t named = std::strlen(prepared);
        TryReadingOtherFile(prepared);
        // A newer file beside the named one is another file: opened by name.
        if (std::strlen(prepared) != named) {
            vfdClose(held.Take());
        }
    }
    if (nonShared != 0 && nonShared != 1) return nullptr;

    if (nonShared == 0) {
        for (qwrRealObject* o = head_obj_list; o != nullptr; o = o->next) {
            if (o->data20 == nullptr || o->IsVrtl() || o->obj_data20 == nullptr || o->obj_data20->non_shared) continue;
            if (o->data20->path == nullptr || std::strcmp(o->data20->path, prepared) != 0) continue;
            const int64_t birth =
                held.fd >= 0 ? o->PeekBirthTimeByFd_Data20(held.fd) : o->PeekBirthTime(prepared);
            if (birth != o->GetBirthTime()) continue;
            if (!(held.fd >= 0 ? o->IsFileValid_Disk(held.fd) : o->IsFileValid() != 0)) break;
            if (o->qwrOver2GIdcode()) {
                std::fprintf(stderr,
                             "Failed to open the QWAX file because the number of idcode over 2G on 32 bits platform. "
                             "\n");
                return nullptr;
            }
            ++o->ref_count;
            return o;
        }
    }

    qwrRealObject* obj = CreateReaderObj20(prepared, container, flag, streamlinedOnly, held.Take());
    if (obj == nullptr) return nullptr;
    if (obj->obj_data20 != nullptr) obj->obj_data20->non_shared = static_cast<uint8_t>(nonShared);
    // Multi-thread loading would make its child objects here; it runs on one
    // thread in this build.
    return obj;
}

qwrRealObject* qwrRealObject::CreateReaderObj20(const char* path, IJoinedFile* container, char flag,
                                                char streamlinedOnly, int heldFd) {
    if (container != nullptr) {
        int handle = -1;
        if (container->GetContainedFile(path, &handle) != 0) {
            if (heldFd >= 0) vfdClose(heldFd);
            sysWarn("Failed to open %s in the joined file.", path);
            return nullptr;
        }
        container->Close(handle);
    }
    qwrRealObject* obj = NewValidObject(path, container, flag, streamlinedOnly, heldFd);
    if (obj == nullptr) return nullptr;
    if (obj->qwrIsMethodRecording()) {
        const qwrSingleton* settings = qwrSingleton::GetInstance();
        if (sysGetEnv("ORVEL_SVTB_DELTA_BETA") == nullptr && !(settings != nullptr && settings->methodRecording)) {
            sysWarn("This file %s is method recording enabled. \nClose the file now.\n", path);
            DiscardNewObject(obj);
            return nullptr;
        }
    }
    LinkNewObject(obj);
    return obj;
}

// ---- the 1.x open proper -----------------------------------------------------------------------------------

qwrRealObject* qwrRealObject::OpenQWAX(const char* path, char nonShared) {
    if (path == nullptr) return nullptr;
    char prepared[kMaxFullPathLen];
    const char* full = sysFullPath(path, nullptr);
    const char* use = full != nullptr ? full : path;
    if (std::strlen(use) >= sizeof prepared) return nullptr;
    std::strcpy(prepared, use);
    if (nonShared != 0 && nonShared != 1) return nullptr;
    if (nonShared == 0) {
        for (qwrRealObject* o = head_obj_list; o != nullptr; o = o->next) {
            if (o->data == nullptr || o->IsVrtl() || o->obj_data == nullptr || o->obj_data->non_shared) continue;
            if (o->data->path == nullptr || std::strcmp(o->data->path, prepared) != 0) continue;
            // The birth time on disk is checked by the validity test.
            if (!o->IsFileValid_Data()) break;
            ++o->ref_count;
            return o;
        }
    }
    qwrRealObject* obj = CreateReaderObj(prepared);
    if (obj != nullptr && obj->obj_data != nullptr) obj->obj_data->non_shared = static_cast<uint8_t>(nonShared);
    return obj;
}

qwrRealObject* qwrRealObject::CreateReaderObj(const char* path) {
    qwrRealObject* obj = NewValidObject(path, nullptr, 0, 0);
    if (obj == nullptr) return nullptr;
    obj->SetQwaxReaderObj(obj);  // before the block maps: the reader data names its object
    int lock = 0x7FFFFFFF;
    obj->LockForSync(&lock);
    const char mapsRead = obj->Read2KHdr();
    obj->UnlockForSync(lock);
    if (!mapsRead) {
        sysWarn("This QWAX file is corrupted (block maps).\n");
        DiscardNewObject(obj);
        return nullptr;
    }
    LinkNewObject(obj);
    // The in-core store of the object receives what the 1.x readers decode.
    void* self = static_cast<qwrObject*>(obj);
    obj->RegisterExeOrdinaryVCCBFunc(&qwrObject::DFT_ExeTrigger, &qwrObject::DFT_OrdinaryVCCBFunc, self);
    obj->RegisterPatternVCCBFunc(&qwrObject::DFT_PatternVCCBFunc);
    obj->RegisterAllocAssocMemCBFunc(&qwrObject::DFT_AllocAssocMemCBFunc);
    obj->RegisterReturnAssocMemCBFunc(&qwrObject::DFT_ReturnAssocMemCBFunc, self);
    // The execution trace lives in the slot of id 0, which the trees bring:
    // it is read here when they are known already, else after the first
    // read of the trees.
    qwrv1::ReadTraceAtOpen(obj);
    return obj;
}

// ---- closing -----------------------------------------------------------------------------------------------

qwaxRC qwrRealObject::qwrClose() {
    if (IsVrtl()) {
        for (uint16_t i = 0; i < src_count; ++i) {
            if (sources == nullptr || sources[i] == nullptr) {
                sysCnlAssert(__FILE__, __LINE__);
                return -1;
            }
            sources[i]->qwrClose();
        }
    }
    return CloseQwaxReaderObj();
}

qwaxRC qwrRealObject::CloseQwaxReaderObj() {
    qwrDBGPrintf("CloseQwaxReaderObj: Try to close QWAX.\n");
    qwaxRC rc = -1;
    qwrRealObject** link = &head_obj_list;
    while (*link != nullptr && *link != this) link = &(*link)->next;
    if (*link == this) {
        rc = 0;
        qwrDBGPrintf("CloseQwaxReaderObj: QWAX (%s) is to be closed.\n", data20 && data20->path ? data20->path : "");
        PrintAVLMemoryUsage();
        --ref_count;
        if (oem_func_tbl.close_hook != nullptr) oem_func_tbl.close_hook(oem_client_id, ref_count);
        if (ref_count <= 0) {
            *link = next;
            if (oem_active_obj == this) oem_active_obj = nullptr;
            qwrPendingLoadObjects().erase(this);
            delete this;
        }
    }
    if (head_obj_list == nullptr) DestroyTaskCenterObj();
    return rc;
}

qwaxRC qwrRealObject::PrintAVLMemoryUsage() {
    if (sysGetEnv("QWR_ENV_PRINT_AVL_MEMORY_USAGE") == nullptr) return 0;
    if (Gen() != qwrFileGen::V2x || data20 == nullptr || data20->version < 23) {
        sysWarn("QWAX version before 2.3 does not support AVL tree.\n");
        sysWarn("QWR_ENV_PRINT_AVL_MEMORY_USAGE ignored.\n.");
        return 0;
    }
    static const char kTitle[] = "[AVL tree memory usage]\n";
    sysMsg("%s", kTitle);
    const unsigned long long total = qwrAVLNodeBytes(this);
    char line[96];
    std::snprintf(line, sizeof line, "   Total   : %llu bytes\n", total);
    const size_t dashes = std::max(std::strlen(kTitle), std::strlen(line)) - 1;
    const std::string rule(dashes, '-');
    sysMsg("%s\n%s", rule.c_str(), line);
    return 0;
}

void qwrObject::purgeAllWrap() {
    while (head_obj_list != nullptr) {
        qwrRealObject* obj = head_obj_list;
        head_obj_list = obj->next;
        if (oem_active_obj == obj) oem_active_obj = nullptr;
        qwrPendingLoadObjects().erase(obj);
        delete obj;
    }
}

void qwrObject::PrintObjList() {
    for (qwrRealObject* o = head_obj_list; o != nullptr; o = o->next) {
        // A 2.x or virtual object keeps its path with its reader data, a 1.x
        // object with its 1.x reader data.
        const char* path = o->data20 != nullptr ? o->data20->path : o->data != nullptr ? o->data->path : nullptr;
        if (path == nullptr) path = "";
        std::fprintf(stderr, "file = %s ref_count = %d\n", path, o->ref_count);
    }
    std::fprintf(stderr, "\n");
}

void qwrObject::removeAllRelatedFile(char* path) {
    int magic = 0;
    if (path == nullptr || !qwrDisk::IsQWAX(path, &magic, nullptr)) {
        sysWarn("removeAllRelatedFile: %s is not an QWAX file.\n", path != nullptr ? path : "");
        return;
    }
    (void)std::remove(path);
    static const char* const k20Companions[] = {".lock", ".tlist", ".slist", ".chain", ".str"};
    static const char* const k1xCompanions[] = {"tree", "lck", "tmp", "tmpchain"};
    const uint32_t m = static_cast<uint32_t>(magic);
    auto removeAll = [path](const char* const* suffixes, size_t n) {
        for (size_t i = 0; i < n; ++i) (void)std::remove((std::string(path) + suffixes[i]).c_str());
    };
    if (qwaxIsMagic20(m)) {
        removeAll(k20Companions, std::size(k20Companions));
    } else if (m == QWAX_MAGIC_1X) {
        removeAll(k1xCompanions, std::size(k1xCompanions));
    } else {
        sysWarn("Magic num error in removeAllRelatedFile().\n");
    }
}

// ---- header override by the outside client ----------------------------------------------------------------

void qwrObject::qwrReadOEMOverrideData(qwrObject* obj) {
    if (obj != nullptr) ReadOEMOverrideData(obj, 0);
}

void qwrObject::ReadOEMOverrideData(qwrObject* obj, char withTexts) {
    if (obj == nullptr || oem_func_tbl.header_override_hook == nullptr) return;
    qwrRealObject* real = qwrRealOf(obj);
    qwrOEMOverrideRec* rec = nullptr;
    oem_func_tbl.header_override_hook(real->oem_client_id, &rec);
    if (rec == nullptr || real->data20 == nullptr) return;
    qwaxFlushHdr& flush = real->data20->flush_hdr;
    flush.min_xtag = {rec->min_xtag_h, rec->min_xtag_l};
    flush.max_xtag = {rec->max_xtag_h, rec->max_xtag_l};
    if (withTexts != 1) return;
    qwaxFixedHdr& fixed = real->data20->fixed_hdr;
    auto put = [](char* field, size_t room, const char* text) {
        if (text == nullptr) return;
        std::memset(field, 0, room);
        std::strncpy(field, text, room - 1);
    };
    put(fixed.scope_separator, sizeof fixed.scope_separator, rec->scope_separator);
    put(fixed.scale_unit, sizeof fixed.scale_unit, rec->scale_unit);
    put(fixed.simulation_date, sizeof fixed.simulation_date, rec->sim_date);
    put(fixed.simulator_version, sizeof fixed.simulator_version, rec->sim_version);
}
