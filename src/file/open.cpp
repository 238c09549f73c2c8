// The low-level reader object: its constructor and destructor, and the open
// sequence of a 2.x file, which builds the reader data: allocations, the
// lock file and the first lock, the header, the split value-change files,
// the companion files of a file still being written, the block geometry,
// the lists read at open and the choice of the value-change container.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "file/identify.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/compress.h"
#include "sys/debuglog.h"
#include "sys/env.h"
#include "sys/filesys.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/openfile.h"
#include "sys/permstring.h"
#include "sys/qwaxoff.h"
#include "sys/pool.h"
#include "sys/settings.h"
#include "sys/workbuf.h"
#include "file/qwrVar.h"

namespace {

// 2u << 20 is 2,097,152 bytes, the fixed size of the buffer GetDrawVCBuf hands out.
constexpr size_t kDrawBufSize = 2u << 20;
// The data area of a scan buffer: also the largest reference-file name.
constexpr uint32_t kMaxRefNameLen = 0x147000;

// Old-version warnings given in this process.
int oldVersionWarnings = 0;

// A fixed-header birth time as an 8-byte value, compared whole.
uint64_t birthUnit(const qwaxBirthTime& b) { return (uint64_t{b.word[1]} << 32) | b.word[0]; }

// An offset of zero in both words stands for a part the file does not have.
bool offSet(const qwaxOff& off) { return off.word[0] != 0 || off.word[1] != 0; }

}  // namespace

// ---- the reader object --------------------------------------------------------------------

qwrDisk::qwrDisk(const char* path, int shared, IJoinedFile* container_, int rtd, int quiet, int heldFd) {
    // The constructor cannot return an error, so each way out leaves its result in openRC, which
    // the creator has to check. A descriptor passed in as heldFd belongs to this object from the
    // call on, and is closed even when the path is null.
    if (path == nullptr) {
        QWR_CHECK(path != nullptr);
        if (heldFd >= 0) vfdClose(heldFd);
        openRC = -1;
        return;
    }
    overwrittenCB = nullptr;
    container = container_;
    mergedContainer = nullptr;
    sharedMode = shared ? 1 : 0;
    // One descriptor serves the identification and the reader's life.
    const int fd = heldFd >= 0 ? heldFd : vfdOpen(path, O_RDONLY, 0, container);
    if (fd < 0) {
        if (container != nullptr) {
            sysWarn("Failed to open %s in joined file.\n", path);
        } else {
            sysWarn("Failed to open %s.\n", path);
        }
        openRC = -1;
        return;
    }
    qwrFileIdent id;
    const bool read = qwrIdentifyFd(fd, &id);
    byteOrder = id.order;
    if (id.orderKnown) magic = id.magic;
    // From here the descriptor belongs to the function that is called, and it is not closed again
    // in this constructor. Only the last branch, where neither format matched, still has to close
    // it itself.
    if (read && id.Is20()) {
        openRC = CreateData20(path, shared, rtd, quiet, fd);
    } else if (read && id.Is1x()) {
        openRC = CreateData(path, fd);
    } else {
        vfdClose(fd);
        sysWarn("Magic num confused in qwrDisk, data error.\n");
        // The destructor picks its teardown by magic; zero makes it skip both, as no reader data
        // was built.
        magic = 0;
        openRC = -1;
    }
    if (openRC != 0) return;
    const unsigned type = GetFileType_Const();
    // Reached only after a successful open, since the file type comes from a header that must have
    // been read. Types 0 and 6 to 17 get their data type map prepared at once; types 1 to 5 do
    // not.
    if (type == 0 || (type >= 6 && type <= 17)) OpenGetDataTypeMapReady();
}

qwrDisk::~qwrDisk() {
    // The magic found at open decides which kind of reader data there is to destroy, so it must
    // stay unchanged during the object's life.
    if (qwaxIsMagic20(magic)) {
        DestroyData20();
    } else if (magic == QWAX_MAGIC_1X) {
        DestroyData();
    } else if (magic != 0) {
        sysWarn("Magic num confused.\n");
    }
}

// ---- the open sequence ----------------------------------------------------------------------

qwaxRC qwrDisk::CreateData20(const char* path, int shared, int rtd, int quiet, int fd) {
    // Builds the reader data in a strict order: memory, lock, header, split files, companions or
    // finished-file checks, geometry, settings, lists. Takes over fd and closes it on failure.
    // Returns 0, -3 when memory runs out, 125 when the file was overwritten during the open, and
    // -1 for other failures; openValidity keeps the matching state.
    if (path == nullptr) {
        if (fd >= 0) vfdClose(fd);
        return -1;
    }
    if (fd < 0) fd = vfdOpen(path, O_RDONLY, 0, container);
    if (fd < 0) {
        sysWarn("Failed to open this QWAX file(%s).\n", path);
        openValidity = QWR_D20_CORRUPTED;
        return -1;
    }
    void* mem = qwrMalloc(sizeof(qwrData20), "qwrDisk::CreateData20");
    if (mem == nullptr) {
        vfdClose(fd);
        sysWarn("Memory resources are exhausted, failed to allocate qwrData20.\n");
        openValidity = QWR_D20_CORRUPTED;
        return -3;
    }
    // The object is constructed in memory from qwrMalloc, so undoing it takes an explicit
    // destructor call followed by qwrFree, not delete. Until data_fd is set below, the descriptor
    // also has to be closed by hand on each failure.
    data20 = new (mem) qwrData20();
    if (!data20->StatesMade()) {
        vfdClose(fd);
        data20->~qwrData20();
        qwrFree(mem);
        data20 = nullptr;
        sysWarn("Memory resources are exhausted, failed to allocate qwrData20.\n");
        openValidity = QWR_D20_CORRUPTED;
        return -3;
    }
    qwrData20& d = *data20;
    // The data file, kept open for the reader's life (released with the
    // reader data from here on).
    d.data_fd = fd;
    d.master = &d;
    d.is_shared = shared ? 1 : 0;

    qwrSyncControlGuard lock(this, false);
    // Every way out after a failure: the lock is released and the reader
    // data with every descriptor it holds goes again.
    auto fail = [&](qwaxRC rc, int validity) {
        // The lock goes first because its descriptor, lock_fd, lives in the reader data that is
        // released next. The validity is stored in the reader object itself and so outlives that
        // data. Nothing may touch d after this call, which is why each use returns at once.
        lock.Release();
        openValidity = validity;
        ReleaseData20(false);
        return rc;
    };

    // The result may be null. The debug log below copes with that through its fallbacks, and the
    // open itself gives up a little further on.
    const qwrSingleton* s = qwrSingleton::GetInstance();
    if (!shared) {
        // The debug log, the var storage (part of the reader data) and the
        // pool of var records bound to no idcode.
        d.debug_log = new (std::nothrow) qwrDebugLog(path, s != nullptr && s->debugLogToConsole,
                                                     s != nullptr ? s->debugLogLevel : 0);
        d.core_var_pool = sysCreatePool("qwrCoreVarPool", sizeof(qwrVar));
        if (d.debug_log == nullptr || d.core_var_pool == nullptr) {
            sysWarn("Memory resources are exhausted, failed to allocate qwrData20.\n");
            return fail(-3, QWR_D20_CORRUPTED);
        }
    }
    PrintPerformanceData("CreateData20 start", 1);

    if (s == nullptr) {
        sysWarn("Memory resources are exhausted, failed to allocate singleton_data.\n");
        return fail(-3, QWR_D20_CORRUPTED);
    }
    d.settings = s;
    // Set early, and kept later because the update of the state word replaces only the file status
    // bits.
    if (rtd) d.state |= QWR_D20_STATE_RTD_KXW;
    if (s->dbgFileName != nullptr) {
        d.dbg_file = std::fopen(s->dbgFileName, "a");
        // A debug file that cannot be opened costs only a warning; the open goes on without it.
        if (d.dbg_file == nullptr) sysWarn("Failed to open debug file(%s).\n", s->dbgFileName);
    }
    qwrDBGPrintf("CreateData20: Open qwax(%s). data20=%p\n", path, static_cast<void*>(data20));

    d.path = sysPermString(path);
    d.machine_endian_type = QWR_ENDIAN_LITTLE;

    d.dynamic_buf_pool = new (std::nothrow) qwrBufferPool();
    if (d.dynamic_buf_pool == nullptr) {
        sysWarn("Memory is exhausted, failed to allocate dynamic_buf_pool.\n");
        return fail(-3, QWR_D20_CORRUPTED);
    }
    d.svc.large_buf = static_cast<char*>(qwrPagesAlloc(QWR_LARGE_BUF_SIZE, "qwrDisk::CreateData20"));
    if (d.svc.large_buf == nullptr) {
        sysWarn("Memory is exhausted, failed to allocate large_buf.\n");
        return fail(-3, QWR_D20_CORRUPTED);
    }
    d.cmp_obj = qwCmpObj_Create();
    if (d.cmp_obj == nullptr) {
        sysWarn("Memory is exhausted, failed to allocate cmp_obj.\n");
        return fail(-3, QWR_D20_CORRUPTED);
    }

    // The lock file: opened read-write when it exists (a missing one is
    // handled once the file status is known).
    const char* lockName = GetLockFileName();
    if (lockName == nullptr) {
        sysWarn("Memory is exhausted.\n");
        return fail(-3, QWR_D20_CORRUPTED);
    }
    // May leave lock_fd negative. That is an error only if the file turns out to be unfinished and
    // under synchronous control, which is not known before the status has been read.
    d.lock_fd = sysOpenFile(lockName, O_RDWR);
    DetermineLockingScheme();

    // The first bracket is taken as for a live, synchronously controlled
    // file, so that the header itself is read under the writer's lock.
    d.flush_hdr.file_status = qwaxFS_batch;
    d.flush_hdr.sync_control = 1;
    lock.Lock();
    // A writer that keeps its lock through every try fails the open.
    auto lockTimedOut = [&] { return d.file_error_code == QWR_FEC_LOCK_TIMEOUT; };
    // Lock gives no result that is tested here; a timeout shows in file_error_code, so this test
    // has to follow each Lock.
    if (lockTimedOut()) return fail(-1, QWR_D20_CORRUPTED);
    // Replaces the two values assumed for the first lock by those of the file, so the decisions
    // below rest on its real state.
    if (ReadFileStatus() != 0 || ReadSyncControl() != 0) {
        sysWarn("Failed to read the header of this QWAX file(%s).\n", path);
        return fail(-1, QWR_D20_CORRUPTED);
    }
    // An unfinished, synchronised file cannot be read without its lock file, so a missing one is
    // tried for again. The status is then read once more, because the writer may have finished in
    // the meantime, and in that case the lock is no longer needed.
    if (d.flush_hdr.file_status != qwaxFS_finished && d.flush_hdr.sync_control && d.lock_fd < 0) {
        char ok = 0;
        TryNFSMechanism(&d.lock_fd, lockName, &ok);
        ReadFileStatus();
        if (!ok && d.flush_hdr.file_status != qwaxFS_finished) {
            sysWarn("This QWAX file is still in processing but QWAX Reader failed to open the lock file.\n");
            sysWarn("QWAX Reader will prevent the application from accessing this QWAX file until it is finished.\n");
            sysWarn("NFS delay is too serious.\n");
            // If the attempt recorded a more exact reason in validity, that one is passed on;
            // otherwise the file counts as corrupted.
            return fail(-1, d.validity != QWR_D20_VALID ? d.validity : QWR_D20_CORRUPTED);
        }
        if (d.flush_hdr.file_status != qwaxFS_finished) {
            // The first bracket was taken while lock_fd was still negative. It is ended and begun
            // again so that the lock is taken with the descriptor obtained since.
            lock.Release();
            lock.Lock();
            if (lockTimedOut()) return fail(-1, QWR_D20_CORRUPTED);
        } else {
            // The file finished while the lock file was being sought, so the descriptor is dropped
            // and any validity left by the attempt is reset to valid.
            if (d.lock_fd >= 0) close(d.lock_fd);
            d.lock_fd = -1;
            d.lock_level = 1;
            d.validity = QWR_D20_VALID;
        }
    }

    // The header.
    std::memset(static_cast<void*>(&d.extend_close_hdr), 0, sizeof d.extend_close_hdr);
    PrintPerformanceData("Before ReadHeader", 0);
    // A finished file is read through the descriptor this open holds; a file
    // still being written is opened again under the writer's lock, so that
    // what the writer flushed before it let the lock go is seen.
    const bool finishedNow = d.flush_hdr.file_status == qwaxFS_finished;
    if ((finishedNow ? ReadHeaderOnDataFd() : ReadHeader()) != 0) {
        sysWarn("Failed to read the header of this QWAX file(%s).\n", path);
        return fail(-1, QWR_D20_CORRUPTED);
    }
    PrintPerformanceData("ReadHeader", 0);
    // Worked out here for the steps that follow and again near the end, because the header may be
    // read anew in between.
    d.version = ConvertVersionToInteger(d.fixed_hdr.major_version, d.fixed_hdr.minor_version);

    // The split value-change files and the time range over all files.
    d.min_xtag_ptr = &d.flush_hdr.min_xtag;
    // These are pointers into the flush header, not copies: while they point here, a later read of
    // the header shows through them.
    d.max_xtag_ptr = &d.flush_hdr.max_xtag;
    // Running out of memory keeps its own code, -3, and every other failure becomes -1. The same
    // folding is used for the companions and the lists below.
    if (const qwaxRC rc = CreateVCQwaxData(); rc != 0) return fail(rc == -3 ? -3 : -1, QWR_D20_CORRUPTED);
    PrintPerformanceData("CreateVCQwaxData", 0);

    const bool live = d.flush_hdr.file_status != qwaxFS_finished;
    if (offSet(d.extend_close_hdr.headerless_ref_uoff)) {
        if (live) {
            sysWarn("This QWAX is headerless QWAX but it is not finished.\n");
            return fail(-1, QWR_D20_CORRUPTED);
        }
        // Must run before the empty tree list test below, because it replaces tree_list_uoff, one
        // of the two offsets that test compares.
        if (ReadHeaderlessQwaxRefHeader() != 0) {
            sysWarn("This QWAX is headerless QWAX but reference header failed.\n");
            return fail(-1, QWR_D20_CORRUPTED);
        }
    }

    const qwaxFlushHdr& f = d.flush_hdr;
    if (!live) {
        const bool sameOff = std::memcmp(&d.close_hdr.tree_list_uoff, &d.close_hdr.session_list_uoff,
                                         sizeof(qwaxOff)) == 0;
        // The test takes the session list to begin where the tree list ends, so equal offsets mean
        // a tree list of 0 bytes. That is acceptable only if the header counts no scope blocks and
        // no var blocks either.
        if (sameOff && (f.total_scope_blk_count != 0 || f.total_var_blk_count != 0)) {
            sysWarn("This QWAX file is corrupted. (reason: tlist size is zero)\n");
            return fail(-1, QWR_D20_CORRUPTED);
        }
    } else {
        PrintPerformanceData("Before OpenTmpFile", 0);
        // The companion files, each checked against the data file's birth
        // time; the first failure ends the list.
        auto openOne = [&](int type) -> qwaxRC {
            // A companion whose birth time does not match counts as a failed open, though its
            // descriptor is already in tmp_fd. It stays there, to be closed with the others by the
            // cleanup or by the recovery below.
            qwaxRC rc = OpenXXXTmpFile(type, 0);
            if (rc == 0) {
                const std::string name = std::string(d.path) + qwaxTemporalFileSuffix(type);
                if (CheckTmpFileBirthTime(d.svc.tmp_fd[type], name.c_str()) < 0) rc = -1;
            }
            return rc;
        };
        // These three are required for each unfinished file. The others join only if the header
        // says they hold something, so that an absent optional file does not end the open.
        std::vector<int> types = {QWAX_TMP_CHAIN, QWAX_TMP_TLIST, QWAX_TMP_SLIST};
        if (f.dumplmt_size != 0) types.push_back(QWAX_TMP_RLIST);
        if (f.str_count_str_file > 0) types.push_back(QWAX_TMP_STR);
        if (d.fixed_hdr.has_var_vc_count == 1) types.push_back(QWAX_TMP_VCC);
        qwaxRC rc = 0;
        for (int type : types) {
            // Value-change counts the writer has not made yet read as 0.
            if (type == QWAX_TMP_VCC && !TmpFileExists(type)) continue;
            if ((rc = openOne(type)) != 0) break;
        }
        if (rc == 0) {
            // Opened, when the writer has made them, without ending the open
            // otherwise.
            if (f.has_prop_stat == 1 && TmpFileExists(QWAX_TMP_PROP_STAT)) OpenXXXTmpFile(QWAX_TMP_PROP_STAT, 0);
            if (d.extend_close_hdr.qwax_has_relay_point == 1 && TmpFileExists(QWAX_TMP_RELAY_POINT))
                OpenXXXTmpFile(QWAX_TMP_RELAY_POINT, 0);
        }
        // Skipped once a companion above has failed, so that rc keeps the first error.
        if (rc == 0 && f.event_tree_enable == 1) {
            std::vector<int> events = {QWAX_TMP_EVENT_TREE, QWAX_TMP_FIELD, QWAX_TMP_EVENT_VC_DATA,
                                       QWAX_TMP_EVENT_DATA_OFF};
            if (f.has_call_stack == 1) {
                events.push_back(QWAX_TMP_CALL_STACK);
                events.push_back(QWAX_TMP_CALL_STACK_DATA);
            }
            events.push_back(QWAX_TMP_VCC_DELTA);
            for (int type : events) {
                if ((rc = openOne(type)) != 0) break;
            }
        }
        if (rc == 0) rc = OpenVCQwaxTempFiles();
        // Tested before rc and whatever its value, since an overwritten file must be reported as
        // 125 and not as plain corruption.
        if (d.validity == QWR_D20_OVERWRITTEN) {
            sysWarn("This QWAX file (%s) has just been overwritten.\n", path);
            return fail(125, QWR_D20_OVERWRITTEN);
        }
        // A companion missing because the writer finished meanwhile is no
        // failure: the header is read again below.
        if (rc != 0 && d.validity != QWR_D20_COMPANIONS_GONE && d.flush_hdr.file_status != qwaxFS_finished)
            return fail(rc == -3 ? -3 : -1, QWR_D20_CORRUPTED);
        // The status can change while the companions are being opened. If it now reads finished,
        // the header is read again, as the one in memory dates from when the file was still being
        // written.
        if (d.flush_hdr.file_status == qwaxFS_finished && ReadHeader() != 0) {
            sysWarn("Failed to read the header of this QWAX file(%s).\n", path);
            return fail(-1, QWR_D20_CORRUPTED);
        }
        // The companions vanished during the open, which is normal only if the writer has just
        // finished. The lock and all companion descriptors are dropped, the header is read again,
        // and the open goes on only if it is still the same file and is now finished.
        if (d.validity == QWR_D20_COMPANIONS_GONE) {
            if (d.lock_fd >= 0) close(d.lock_fd);
            d.lock_fd = -1;
            d.lock_level = 1;
            // This fd is a reference to a table slot and hides the parameter that holds the data
            // file. Slots are set to -1, which means not open; descriptors 0 to 2 are never
            // closed, as they are the standard streams.
            for (int& fd : d.svc.tmp_fd) {
                if (fd > 2) vfdClose(fd);
                fd = -1;
            }
            // Saved before ReadHeader, which refills fixed_hdr and would leave nothing to compare
            // with.
            const uint64_t birth = birthUnit(d.fixed_hdr.birth_time);
            if (ReadHeader() != 0) {
                sysWarn("Failed to read the header of this QWAX file(%s).\n", path);
                return fail(-1, QWR_D20_CORRUPTED);
            }
            // A different birth time means that another file has taken this one's place, so what
            // was read before no longer applies. The setting turns this check off.
            if (birth != birthUnit(d.fixed_hdr.birth_time) && !s->noCheckBirthTime) {
                sysWarn("This QWAX file (%s) has just been overwritten.\n", path);
                return fail(125, QWR_D20_OVERWRITTEN);
            }
            if (d.flush_hdr.file_status != qwaxFS_finished) {
                sysWarn("This QWAX file (%s) is not finished but                         some temporary files are "
                        "gone. Please call Halco AEs to help with this problem.\n",
                        path);
                return fail(-1, QWR_D20_CORRUPTED);
            }
            if (sysGetEnv("QWR_ENV_DUMP_NFS_MSG") != nullptr)
                sysInfo("The qwax file finished when opening the temporary files.\n");
            d.validity = QWR_D20_VALID;
        }
        PrintPerformanceData("OpenTmpFile", 0);
    }

    // Block geometry, companion list positions, the state word, and the
    // synchronisation the wait for a lagging network file system runs.
    SetBlkGeometryByHdr();
    d.nfs_synchronize = [](qwrDisk* disk) {
        return static_cast<int>(disk->Synchronize(nullptr, nullptr, nullptr, nullptr));
    };
    // Asked again instead of reusing live, because the file may have finished while its companions
    // were being opened.
    const bool liveNow = d.flush_hdr.file_status != qwaxFS_finished;
    // A companion file begins with the 8-byte birth time, so its records start at byte 8; the
    // lists inside a finished file have no such prefix.
    d.tmp_list_start = liveNow ? 8 : 0;
    // Clears and refills the status bits alone, so bits set earlier, such as the one for rtd,
    // survive.
    d.state = (d.state & ~QWR_D20_STATE_FILE_STATUS) | (d.flush_hdr.file_status & QWR_D20_STATE_FILE_STATUS);

    // Per-file copies of the settings.
    qwrFileSettings& fs = d.file_settings;
    if (s->disableOverwrittenWarning) d.state |= QWR_D20_STATE_NO_OVERWRITTEN_WARNING;
    if (s->disableBackwardCBTree) d.state |= QWR_D20_STATE_NO_BACKWARD_CB_TREE;
    if (s->vexaVFStructuralSignal) d.state |= QWR_D20_STATE_STRUCTURAL_SIGNAL;
    fs.no_check_birth_time = s->noCheckBirthTime;
    fs.disable_old_ver_msg = s->disableOldQwaxVerMsg;
    fs.dbg_profile = s->dbgProfile;
    fs.decompress_bus_to_new_buf = s->decompressBusToNewBuf;
    fs.dbg_seg_info = s->dbgSegInfo;
    fs.dbg_vw_info = s->dbgVWInfo;
    fs.disable_dup_vc_filter = s->disableDupVCFilter;
    fs.sec_debug_level = s->secDebugLevel;
    fs.update_last_vc = s->updateLastVC;
    fs.disable_read_event_tree_when_sync = s->disableReadEventTreeWhenSync;
    fs.force_clk_memory_reduction = s->forceClkMemoryReduction;
    fs.expand_mdf_composite_sig = s->expandMDFCompositeSig;
    fs.show_hier_scope = s->showHierScope;
    fs.decompress_new_buf_use_malloc = s->decompressNewBufUseMalloc;
    fs.profiler_mode = s->profilerMode;
    // The environment variable only switches this on; the number comes from the settings. An
    // unfinished file does not get it, even with the variable set.
    if (!liveNow && sysGetEnv("QWR_ENV_N_SESSION_ONE_NODE") != nullptr) {
        fs.n_session_one_node_set = 1;
        fs.n_session_one_node = s->nSessionOneNode;
    }

    // The lists read at open.
    if (!shared) {
        PrintPerformanceData("Before ReadTList", 0);
        // Pairs a list reader with the label printed after it has run, so a new list needs one
        // more row in the table and no further code.
        struct ListReader {
            qwaxRC (qwrDisk::*read)();
            const char* mark;
        };
        static const ListReader readers[] = {
            {&qwrDisk::OpenReadTList, "ReadTList"},
            {&qwrDisk::ReadSList, "ReadSList"},
            {&qwrDisk::ReadRList, "ReadRList"},
            {&qwrDisk::ReadOList, "ReadOList"},
            {&qwrDisk::ReadQueueList, "ReadQueueList"},
            {&qwrDisk::ReadEventMaxDeltaIdAndVCCount, "ReadEventMaxDeltaIdAndVCCount"},
            {&qwrDisk::ReadTLMList, "ReadTLMList"},
            {&qwrDisk::ReadFRDList, "Before ReadDealiasList/ReadFRDList"},
            {&qwrDisk::ReadDealiasList, "ReadDealiasList"},
            {&qwrDisk::ReadKrdgatePoList, "ReadKrdgatePoList"},
            {&qwrDisk::ReadKrdgateP2SList, "ReadKrdgateP2SList"},
            {&qwrDisk::ReadKrdgatePiList, "ReadKrdgatePiList"},
            {&qwrDisk::ReadStreamMaxDeltaTime, "ReadStreamMaxDeltaTime"},
            {&qwrDisk::ReadReasonCode, "ReadReasonCode"},
        };
        for (const ListReader& r : readers) {
            // The readers run in table order under the lock, and the first nonzero result ends the
            // open. A list the file does not have must therefore return 0, as ReadOList does for a
            // zero offset, while a damaged record in that list returns -1 and fails the whole
            // open.
            const qwaxRC rc = (this->*r.read)();
            if (rc != 0) return fail(rc == -3 ? -3 : -1, QWR_D20_CORRUPTED);
            PrintPerformanceData(r.mark, 0);
        }
    }
    // The results of these two calls are not tested, so a failure in them does not stop the open.
    ReadQzeInfo();
    ReadPropStatInfo();
    // Ends the bracket that has covered the header, the companions and the lists, so that the
    // writer is not held up by the remaining setup.
    lock.Release();
    OpenSizeDumpOffRangeArr();
    if (FileHasKRDGate()) d.gate.avg_var_vc_count = GetNativeQwaxAverageVarVCCount();

    // Version, container table, block configuration, var names, attributes.
    d.version = ConvertVersionToInteger(d.fixed_hdr.major_version, d.fixed_hdr.minor_version);
    SetQwaxVCContainerByQwaxVersionAndEnvVar();
    DefaultBlkConfig(d.fixed_hdr);
    IsConvertVarName();
    // The default attribute fields are taken over only from version 23 on, and only if the count
    // is not zero.
    if (d.version > 22 && d.flush_hdr.dft_attr_count != 0) {
        d.dft_attr_id = d.flush_hdr.dft_attr_id;
        d.dft_attr_count = d.flush_hdr.dft_attr_count;
    }
    // A shared open stops here: it has made no debug log or var record pool, has read none of the
    // lists in the table, and gives none of the warnings below.
    if (shared) {
        d.open_done = 1;
        return 0;
    }

    GetVarPtrByVarIdcode(0);
    if (fs.dbg_profile) {
        const int threads = 1;
        sysInfo("QWAX reader profiling information enabled.\n");
        if (threads > 1) sysInfo("This machine's cpu core count is only %d, but thread count is set to %d.\n", 1, threads);
        sysInfo("CPU core count is %d, enabled thread count is %d\n", 1, threads);
    }
    if (d.fixed_hdr.checkpoint >= 69 && d.flush_hdr.native_eifn) {
        sysWarn("This QWAX file (%s) contains some feature that are not fully supported in this version.\n", path);
        sysWarn("Some functions might not work and the result could be incorrect.\n");
        sysWarn("Please re-generate the QWAX file without experimental environment and/or experimental function.\n");
        sysWarn("Please consult the Release Notes for a list of the latest features.\n");
    }
    const unsigned type = d.fixed_hdr.file_type;
    // Versions below 57 are reported, except 51 and 52, file types 2 to 5, quiet opens and files
    // whose settings turn the message off. Version 40 with type 0 is reported; the same version
    // with type 3 is not.
    if (d.version < 57 && d.version != 51 && d.version != 52 && !(type >= 2 && type <= 5) && !quiet &&
        !fs.disable_old_ver_msg) {
        // The counter is shared by all opens in the process. With values 0, 1 and 2 the full text
        // is printed, with 3 the closing notice, and after that nothing, since the counter stops
        // at 4.
        if (oldVersionWarnings < 3) {
            sysWarn("This QWAX file (%s) was generated using a previous version.\n      You can load and use this "
                    "QWAX file as you did in the previous version, but you may not have access to certain new "
                    "features.\n      Please consult the Release Notes for a list of the latest features, and "
                    "regenerate the QWAX file if you would like to use new features.\n",
                    path);
        } else if (oldVersionWarnings == 3) {
            sysWarn("Many QWAX files were generated using a previous version. Skip the rest of warnings.\n");
        }
        if (oldVersionWarnings <= 3) ++oldVersionWarnings;
    }
    if (d.fixed_hdr.khrn_gate_version > 2)
        sysWarn("This QWAX file uses newer version of KHRN, please upgrade product to have newer QWAX reader.\n");
    PrintPerformanceData("Create data20 end", 0);
    d.open_done = 1;
    return 0;
}

// ---- services of the reader data --------------------------------------------------------------

qwaxRC qwrDisk::ReadHeaderlessQwaxRefHeader() {
    // Finds the file that holds the tree for this one, checks that the two belong together, and
    // takes over the position of its tree list. The file name is stored in the data file as a
    // 4-byte length followed by that many bytes. Returns 0 or -1; on failure the caller discards
    // the reader data.
    if (data20 == nullptr || data20->data_fd < 0) return -1;
    qwrData20& d = *data20;
    const uint64_t off = (uint64_t{d.extend_close_hdr.headerless_ref_uoff.word[1]} << 32) |
                         d.extend_close_hdr.headerless_ref_uoff.word[0];
    if (off == 0) return -1;
    uint8_t rawLen[4];
    if (!vfdPreadExact(d.data_fd, rawLen, sizeof rawLen, static_cast<int64_t>(off))) return -1;
    // The length is stored in the data file's byte order, which the constructor learned when it
    // identified the file.
    const uint32_t len = qwrLoadU32(rawLen, byteOrder);
    // The name must lie in the file and fit a sane bound.
    const int64_t size = qwrFdSize(d.data_fd);
    // The bound is checked before the string is allocated, so a damaged length cannot ask for a
    // huge buffer. For an offset of 1000 and a length of 20, the file must have at least 1024
    // bytes.
    if (len == 0 || len > kMaxRefNameLen || size < 0 || static_cast<uint64_t>(size) < off + 4 + len) return -1;
    std::string name(len, '\0');
    if (!vfdPreadExact(d.data_fd, name.data(), len, static_cast<int64_t>(off + 4))) return -1;
    // Cuts the name at its first zero byte, so padding does not end up in the path. A stored
    // length of 20 that holds "ref.qwax" and zeros gives 8 characters; nothing but zeros gives an
    // empty name, which is refused.
    name.resize(std::strlen(name.c_str()));
    if (name.empty()) return -1;

    // The reference lies in the data file's folder.
    // sysFullPath answers in a buffer of the file-system layer.
    const char* full = sysFullPath(d.path, nullptr);
    // Copied at once, because the buffer is not ours to keep. If no full path can be had, the path
    // as given is used.
    std::string dir = full != nullptr ? full : d.path;
    const size_t slash = dir.find_last_of('/');
    // Keeps the slash, so the name can simply be appended: "/data/run/a.qwax" and "ref.qwax" give
    // "/data/run/ref.qwax". Without a slash the folder is empty and the name is taken relative to
    // the working directory.
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    const std::string refPath = dir + name;
    // Closes the descriptor of an earlier call before the field is overwritten, which would
    // otherwise leak it.
    if (d.headerless_ref_fd > 2) vfdClose(d.headerless_ref_fd);
    d.headerless_ref_fd = vfdOpen(refPath.c_str(), O_RDONLY, 0, container);
    if (d.headerless_ref_fd < 0) {
        sysWarn("Cannot open the referenced header qwax (%s) for headerless qwax.\n", refPath.c_str());
        return -1;
    }
    qwrFileIdent refId;
    if (!qwrIdentifyFd(d.headerless_ref_fd, &refId) || refId.size < 12) return -1;
    // The reference file may have been written in another byte order than the data file, so its
    // headers are read with its own.
    const uint32_t refOrder = refId.order;
    qwaxFixedHdr refFixed;
    qwaxCloseHdr refClose;
    qwaxFlushHdr refFlush;
    // The fixed header has to come first, because its block count is an argument of the other two
    // reads; the chain of || keeps that order and stops at the first failure.
    if (ReadFixedHdr(d.headerless_ref_fd, refOrder, &refFixed) != 0 ||
        ReadFlushHdr(d.headerless_ref_fd, refOrder, &refFlush, refFixed.hdr_blk_count) != 0 ||
        ReadCloseHdr(d.headerless_ref_fd, refOrder, &refClose, refFixed.hdr_blk_count) != 0)
        return -1;
    if (refFlush.file_status != qwaxFS_finished) {
        sysWarn("The referenced header qwax (%s) is not finished.\n", refPath.c_str());
        return -1;
    }
    const qwaxFlushHdr& f = d.flush_hdr;
    // Tree, scope and var counts must all agree, since the borrowed tree has to describe exactly
    // the vars whose values this file holds.
    if (refFlush.tree_count != f.tree_count) {
        sysWarn("The total tree count of referenced header qwax (%u) is not matched with headerless qwax (%u).\n",
                refFlush.tree_count, f.tree_count);
        return -1;
    }
    if (refFlush.scope_creation_cnt != f.scope_creation_cnt) {
        sysWarn("The total scope count of referenced header qwax (%u) is not matched with headerless qwax (%u).\n",
                refFlush.scope_creation_cnt, f.scope_creation_cnt);
        return -1;
    }
    if (refFlush.var_creation_cnt != f.var_creation_cnt) {
        sysWarn("The total var count of referenced header qwax (%d) is not matched with headerless qwax (%d).\n",
                static_cast<int>(refFlush.var_creation_cnt), static_cast<int>(f.var_creation_cnt));
        return -1;
    }
    // Only this offset is taken over, and it counts from the start of the reference file. The tree
    // list must therefore be read through headerless_ref_fd, not data_fd.
    d.close_hdr.tree_list_uoff = refClose.tree_list_uoff;
    return 0;
}

// Opens those event companions of an unfinished file that are not open yet. Slots already in use
// are skipped, so repeated calls do no harm. A failure returns at once, and the companions opened
// before it stay open.
qwaxRC qwrDisk::CheckAndOpenEventNoOpenTempFile() {
    if (data20 == nullptr) return -1;
    const qwrData20& d = *data20;
    const qwaxFlushHdr& f = d.flush_hdr;
    if (f.file_status == qwaxFS_finished || f.event_tree_enable != 1) return 0;
    std::vector<int> types = {QWAX_TMP_EVENT_TREE, QWAX_TMP_EVENT_VC_DATA, QWAX_TMP_EVENT_DATA_OFF};
    if (f.has_call_stack == 1) {
        types.push_back(QWAX_TMP_CALL_STACK);
        types.push_back(QWAX_TMP_CALL_STACK_DATA);
    }
    // The delta counts are asked for only once a session exists, here or in the split files, and
    // the field file only once a field block has been counted, so a file with no events so far
    // does not fail.
    if (d.vc_qwax_session_sum != 0 || f.total_session_count != 0) types.push_back(QWAX_TMP_VCC_DELTA);
    if (f.total_field_type_blk_count != 0) types.push_back(QWAX_TMP_FIELD);
    for (int type : types) {
        if (d.svc.tmp_fd[type] >= 0) continue;
        if (const qwaxRC rc = OpenXXXTmpFile(type, 0); rc != 0) return rc;
    }
    return 0;
}

// The buffer is made at the first call and kept in the reader data, so callers share one block:
// they must not free it, and its contents last only until the next user writes to it. Null means
// no reader data or no memory; in the latter case the next call tries again.
char* qwrDisk::GetDrawVCBuf() {
    if (data20 == nullptr) return nullptr;
    if (data20->draw_buf == nullptr)
        data20->draw_buf = static_cast<char*>(qwrMalloc(kDrawBufSize, "qwrDisk::GetDrawVCBuf"));
    return data20->draw_buf;
}
