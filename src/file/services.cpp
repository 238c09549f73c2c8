// Small per-file services of the reader data: the choice of the
// value-change container, the maps kept beside the reader data, relay-point
// entries, split-file bookkeeping, header-derived answers, compressed time
// ranges, value-memory regions and the debug output.
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/qwrData.h"
#include "file/vfd.h"
#include "qwrObjectTypes.h"
#include "sys/byteorder.h"
#include "sys/compress.h"
#include "sys/cursor.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"
#include "sys/settings.h"

// Both mode flags are static, so they are shared by every qwrDisk in the process and are not tied
// to one file. The set and get functions at the end of the file are plain accessors for them.
char qwrDisk::is_qread_mode = 0;
char qwrDisk::is_qwaxdebug_mode = 0;

namespace {

constexpr unsigned kMapBuckets = 2048;

// Gives the data20 record when the magic passes qwaxIsMagic20, and null otherwise. The methods
// below take null to mean that there is no such record to work on, and mostly answer with -1,
// false or no action. The magic is tested first, so data20 is not consulted for another format.
qwrData20* data20Of(const qwrDisk* d) { return qwaxIsMagic20(d->magic) ? d->data20 : nullptr; }

// ---- the split-var map --------------------------------------------------------------------
// The lookup key is an entry whose leading fields are set; the hash reads
// only those, so entries rehash by themselves.
unsigned varMapHash(const void* key, const sysHashStruct*) {
    // The size is left out of the hash. Two ranges of one key that start at the same offset
    // therefore share a hash value, and varMapEqual tells them apart.
    const auto* k = static_cast<const qwrVarMapEntry*>(key);
    // A record address loses its low four bits, while an idcode is moved up by eight bits to leave
    // room for the offset. Idcode 5 with offset 3 gives (5 << 8) + 3 = 1283; address 0x1230 with
    // offset 3 gives 0x123 + 3 = 0x126.
    const uint64_t spread = k->kind ? (k->key >> 4) : (k->key << 8);
    return static_cast<unsigned>(k->offset + spread);
}

// The kind has to take part in the comparison, because an idcode and a record address can have the
// same numeric value. The offset and size make each range of one var an entry of its own.
int varMapEqual(const void* elem, const void* key) {
    const auto* e = static_cast<const qwrVarMapEntry*>(elem);
    const auto* k = static_cast<const qwrVarMapEntry*>(key);
    return e->kind == k->kind && e->key == k->key && e->offset == k->offset && e->size == k->size;
}

// ---- idcode sets ----------------------------------------------------------------------------
unsigned idcodeHash(const void* key, const sysHashStruct*) { return static_cast<unsigned>(*static_cast<const int*>(key)); }

// The key is a bare int, not an element. The same test serves qwrRereadElem, which is read here
// through qwrIdcodeElem, so the idcode must stay the leading field of both types.
int idcodeEqual(const void* elem, const void* key) {
    return static_cast<const qwrIdcodeElem*>(elem)->idcode == *static_cast<const int*>(key);
}

// Creates a pool and a hash of 2,048 buckets over its elements once: 0, or
// -3 with nothing kept.
int createIdcodeMap(sysPool** pool, sysHashStruct* hash, const char* poolName, unsigned elemSize,
                    unsigned short linkOffset, sysHashEqFn eq, sysHashFn fn) {
    // Non-null buckets mark a map that is already built. A repeated call returns 0 and leaves the
    // pool and its elements alone, so callers can ask for the map each time they need it.
    if (hash->buckets != nullptr) return 0;
    *pool = sysCreatePool(poolName, static_cast<int>(elemSize));
    if (*pool == nullptr) return -3;
    if (sysHashInit(hash, kMapBuckets, 0, linkOffset, eq, fn, poolName, nullptr) != 0) {
        // The pool is given back when the hash cannot be set up, so a later call starts again from
        // nothing and does not overwrite a pool that is still held.
        sysDestroyPool(*pool);
        *pool = nullptr;
        return -3;
    }
    return 0;
}

void destroyMap(sysPool** pool, sysHashStruct* hash) {
    // The hash goes before the pool, since its chains run through elements that the pool owns.
    if (hash->buckets != nullptr) sysHashFree(hash);
    // Zeroing the structure clears the buckets pointer, which is what createIdcodeMap tests. The
    // map can thus be created again after a release, and a second destroy finds nothing to free.
    std::memset(static_cast<void*>(hash), 0, sizeof *hash);
    if (*pool != nullptr) sysDestroyPool(*pool);
    *pool = nullptr;
}

}  // namespace

// ---- the per-file state -----------------------------------------------------------------

qwrFileServices::qwrFileServices() {
    // Zero would be a valid descriptor, and likewise a valid region slot, so both arrays need -1
    // as their empty value. Neither has an initializer in the class.
    for (int& fd : tmp_fd) fd = -1;
    for (int16_t& slot : vm_slot_of_kind) slot = -1;
}

qwrFileServices::~qwrFileServices() { Release(); }

// The lengths and the loaded flag are cleared together with the pointer, so no idcode range is
// left standing for a table that is gone.
void qwrFileServices::ReleaseVCCount() {
    qwrFree(vc_count);
    vc_count = nullptr;
    vc_count_len = 0;
    vc_count_max = 0;
    vc_count_loaded = 0;
}

void qwrFileServices::ReleaseMaps() {
    // The split-var records are the entries' own allocations.
    if (var_map_hash.buckets != nullptr) {
        // This walk must come before destroyMap. The entries live in the pool, and once that is
        // destroyed the pointers to the separately allocated records are lost.
        for (int b = 0; b < var_map_hash.nBuckets; ++b) {
            for (void* e = var_map_hash.buckets[b]; e != nullptr; e = static_cast<qwrVarMapEntry*>(e)->link) {
                qwrFree(static_cast<qwrVarMapEntry*>(e)->map);
            }
        }
    }
    destroyMap(&var_map_pool, &var_map_hash);
    ForEachRereadEntry([](qwrRereadElem* e) {
        // The next pointer is saved before the node is freed. The entry itself is not freed here,
        // because it belongs to reread_pool and goes with it.
        for (qwrRereadSlave* s = e->slaves; s != nullptr;) {
            qwrRereadSlave* next = s->next;
            qwrFree(s);
            s = next;
        }
        e->slaves = nullptr;
    });
    destroyMap(&reread_pool, &reread_hash);
    reread_pairs = 0;
    destroyMap(&event_owner_pool, &event_owner_hash);
}

// Every step leaves its field null, zero or -1, so the destructor can run this again after an
// explicit call without closing or freeing anything twice.
void qwrFileServices::Release() {
    for (int& fd : tmp_fd) {
        if (fd > 2) vfdClose(fd);
        fd = -1;
    }
    ReleaseVCCount();
    qwrPagesFree(large_buf, QWR_LARGE_BUF_SIZE);
    large_buf = nullptr;
    qwCmpObj_Destroy(vcc_cmp);
    vcc_cmp = nullptr;
    qwrFree(dumper_version);
    dumper_version = nullptr;
    ReleaseMaps();
    qwrFree(cmp_ranges);
    cmp_ranges = nullptr;
    cmp_range_count = cmp_range_room = 0;
    cmp_total_time = qwaxXTag{0, 0};
    cmp_total_pixels = 0;
    for (unsigned i = 0; i < vm_count; ++i) {
        if (vm_array[i] != nullptr) sysVmClose(vm_array[i]);
        vm_array[i] = nullptr;
    }
    vm_count = 0;
    // The slots are reset along with the array. Otherwise qwrInitVm would take a slot of zero or
    // more as an open region and return an array element that has been cleared.
    for (int16_t& slot : vm_slot_of_kind) slot = -1;
}

// ---- the value-change container -------------------------------------------------------------

void qwrDisk::SetQwaxVCContainerByQwaxVersionAndEnvVar() {
    qwrData20* d = data20Of(this);
    qwrSingleton* s = qwrSingleton::GetInstance();
    if (d == nullptr || s == nullptr) return;
    const qwaxFlushHdr& f = d->flush_hdr;
    const qwaxExtendCloseHdr& x = d->extend_close_hdr;
    // A file counts as live until its status says finished. Live files lean towards the AVL
    // container in the tests below.
    const bool live = f.file_status != qwaxFS_finished;
    bool wantsAvl = false;
    if (s->enableAVLVCCForSpecificCase) {
        const bool lateBatch = d->fixed_hdr.checkpoint >= 38 && x.has_reread_dumping != 0 && live;
        const bool gateLevel =
            (x.gate_by_parallel_expand == 0 && (f.acc_data & 0x2) && (f.acc_data & 0x8)) || f.has_vhdl_gate != 0;
        // The gate setting is looked at just for gate-level files and for files whose highest var
        // idcode is still 0.
        if (gateLevel || f.max_var_idcode == 0) {
            int g = 0;
            if (s->avlVCCForGate == 0) g = 1;                                  // "all_avl"
            else if (s->avlVCCForGate == 1) g = (f.acc_data & 0x20) ? 1 : 0;   // "only_gate"
            // A live file takes AVL whatever the gate setting is. A finished one needs g == 1:
            // with avlVCCForGate at 1, an acc_data of 0x2A has bit 0x20 set and gives AVL, while
            // 0x0A gives 0 and leaves the choice to the next test. A setting other than 0 or 1
            // leaves g at 0.
            wantsAvl = live || g == 1;
        }
        if (!wantsAvl) wantsAvl = f.got_packed_var != 0 || lateBatch;
    }
    // AVL is the fallback. The flexible container needs version 23 or later, the singleton's
    // switch turned on, and no special case above asking for AVL.
    const bool avl = d->version < 23 || !s->enableFlexibleVCContainer || wantsAvl;
    d->svc.vc_container = avl ? s->avlVCContainer : s->flexVCContainer;
    d->svc.vc_container_type = avl ? 0 : 1;
    // The singleton's field is overwritten on each call and so reflects the file handled last. The
    // choice that belongs to this file is the one kept in svc.
    s->vcContainer = d->svc.vc_container;
}

// ---- maps -------------------------------------------------------------------------------------

qwaxRC qwrDisk::CreateVarMapHash() {
    qwrData20* d = data20Of(this);
    if (d == nullptr) return -1;
    qwrFileServices& s = d->svc;
    if (createIdcodeMap(&s.var_map_pool, &s.var_map_hash, "var_map_pool", sizeof(qwrVarMapEntry),
                        offsetof(qwrVarMapEntry, link), varMapEqual, varMapHash) != 0) {
        sysWarn("CreateVarMapHash(); Memory has been exhausted.\n");
        return -3;
    }
    return 0;
}

namespace {

// Finds the record for a (kind, key, range) or makes it, so asking twice for the same range of the
// same var returns the same record. The map is created on the first request. Null means a wrong
// file type or no memory, and in both cases the map gains no entry.
qwrVarMap* probeVarMap(qwrDisk* disk, uint32_t kind, uint64_t key, int idcode, qwrVar* var,
                       const qwrSplitVarRange& range) {
    qwrData20* d = qwaxIsMagic20(disk->magic) ? disk->data20 : nullptr;
    if (d == nullptr || disk->CreateVarMapHash() != 0) return nullptr;
    qwrFileServices& s = d->svc;
    // The probe is value-initialized and then serves both as the lookup key and as the contents of
    // a new entry, so the key searched for and the key stored cannot differ.
    qwrVarMapEntry probe{};
    probe.kind = kind;
    probe.key = key;
    probe.offset = range.offset;
    probe.size = range.size;
    if (auto* found = static_cast<qwrVarMapEntry*>(sysHashLookup(&s.var_map_hash, &probe))) return found->map;
    auto* map = static_cast<qwrVarMap*>(qwrCalloc(1, sizeof(qwrVarMap), "qwrDisk::GetOneSplitVarHdl"));
    auto* entry = static_cast<qwrVarMapEntry*>(sysGetPool(s.var_map_pool));
    if (map == nullptr || entry == nullptr) {
        // Either allocation may have failed alone, so the one that succeeded is given back before
        // returning.
        qwrFree(map);
        if (entry != nullptr) sysPutPool(s.var_map_pool, entry);
        return nullptr;
    }
    // The flag records which member of the key union is in use. FreeOneSplitVarHdl reads it to
    // rebuild the hash key from the record.
    if (kind) {
        map->key.var = var;
        map->flags = QWR_VAR_MAP_KEY_IS_VAR;
    } else {
        map->key.idcode = idcode;
    }
    map->range_offset = range.offset;
    map->range_size = range.size;
    map->size = range.size;
    // The member record: its own var part one value byte per bit of the range.
    map->member.var.top_idcode = kind ? 0 : idcode;
    map->member.top_var = kind ? var : nullptr;
    map->member.offset = range.offset;
    map->member.size = range.size;
    map->member.var.byte_count = range.size;
    map->member.flags = kind ? QWR_PKVAR_DYNAMIC_TOP : 0;
    *entry = probe;
    entry->link = nullptr;
    entry->map = map;
    // The entry goes in only after its key fields have been copied from the probe, because the
    // hash and the equality test read them from the entry.
    sysHashInsert(&s.var_map_hash, entry);
    return map;
}

}  // namespace

qwrVarMap* qwrDisk::CreateVarIdcodeMapAfterProbe(int idcode, qwrSplitVarRange range) {
    // The cast through uint32_t prevents sign extension: idcode -1 becomes 0xFFFFFFFF and not a
    // 64-bit value of all ones. FreeOneSplitVarHdl makes the same conversion, and the two must
    // stay alike for its lookup to succeed.
    return probeVarMap(this, 0, static_cast<uint64_t>(static_cast<uint32_t>(idcode)), idcode, nullptr, range);
}

qwrVarMap* qwrDisk::CreateVarHdlMapAfterProbe(qwrVar* var, qwrSplitVarRange range) {
    // The key is the address of the var record, not its contents. Two records that describe the
    // same var get separate entries, and the record must keep its address while the entry is in
    // use.
    return probeVarMap(this, 1, reinterpret_cast<uintptr_t>(var), 0, var, range);
}

qwaxRC qwrDisk::CreateRereadIdcodeMapHash() {
    qwrData20* d = data20Of(this);
    if (d == nullptr) return -1;
    if (createIdcodeMap(&d->svc.reread_pool, &d->svc.reread_hash, "RereadIdcodeMapPool", sizeof(qwrRereadElem),
                        offsetof(qwrRereadElem, link), idcodeEqual, idcodeHash) != 0) {
        sysWarn("CreateRereadIdcodeMapHash(): Memory resources exhauseted.\n");
        return -3;
    }
    return 0;
}

qwrRereadElem* qwrFileServices::RereadEntry(int idcode) {
    if (reread_hash.buckets == nullptr) return nullptr;
    return static_cast<qwrRereadElem*>(sysHashFind(&reread_hash, &idcode));
}

qwaxRC qwrDisk::CreateEventOwnerHash() {
    qwrData20* d = data20Of(this);
    if (d == nullptr) return -1;
    if (createIdcodeMap(&d->svc.event_owner_pool, &d->svc.event_owner_hash, "TransactionOwnerHash",
                        sizeof(qwrIdcodeElem), offsetof(qwrIdcodeElem, link), idcodeEqual, idcodeHash) != 0) {
        sysWarn("__CreateTransactionOwnerHash(): Memory exhausted.\n");
        return -3;
    }
    return 0;
}

// Unlike the split-var probe, this does not create the set: CreateEventOwnerHash must have run, or
// the result is -1. An idcode already present counts as success and adds no second element.
qwaxRC qwrDisk::InsertEventOwnerHash(int idcode) {
    qwrData20* d = data20Of(this);
    if (d == nullptr || d->svc.event_owner_hash.buckets == nullptr) return -1;
    qwrFileServices& s = d->svc;
    if (sysHashLookup(&s.event_owner_hash, &idcode) != nullptr) return 0;
    auto* elem = static_cast<qwrIdcodeElem*>(sysGetPool(s.event_owner_pool));
    if (elem == nullptr) {
        sysWarn("__InsertEventOwnerElem(): Memory exhausted.\n");
        return -1;
    }
    elem->idcode = idcode;
    elem->link = nullptr;
    sysHashInsert(&s.event_owner_hash, elem);
    return 0;
}

bool qwrDisk::IsElemInEventOwnerHash(int idcode) {
    const qwrData20* d = data20Of(this);
    if (d == nullptr || d->svc.event_owner_hash.buckets == nullptr) return false;
    return sysHashFind(&d->svc.event_owner_hash, &idcode) != nullptr;
}

// ---- relay points and split files -------------------------------------------------------------

qwaxRC qwrDisk::ReadOneRelayPointEntry(qwrVarHolder* holder, qwrCursor& cursor, uint8_t width) {
    const qwrData20* d = data20Of(this);
    if (d == nullptr || holder == nullptr) return -1;
    uint64_t offset;
    if (width == 8) {
        offset = cursor.u64();
    } else {
        // A 4-byte offset is the low word under the machine endian type.
        if (!qwaxEndianTypeValid(d->machine_endian_type)) return -1;
        offset = cursor.u32();
    }
    // One check after the read covers both widths. It stands before the holder is changed, so a
    // failed read leaves the holder as it was.
    if (cursor.failed()) return -1;
    if (d->var_manager.wideHolders) {
        auto* full = reinterpret_cast<qwrFullVarHolder*>(holder);
        // The low 12 bits of the word are kept, and everything above them is replaced by the
        // shifted offset.
        full->word = (offset << QWR_HOLDER_LOG_UOFF_SHIFT) | (full->word & 0xFFF);
    } else if (offset != 0) {
        // The narrow holder does not receive the offset here, just a mark that one exists. A zero
        // offset leaves the holder untouched and does not clear a mark set earlier.
        holder->bits |= QWR_HOLDER_ON_DISK;
    }
    return 0;
}

// The index counts from 1 for the entries of vc_qwax, with 0 meaning the data file itself: index 1
// reads vc_qwax[0]. An index past vc_qwax_count falls through to the data file's own shifted time.
qwaxXTag qwrDisk::GetVCFileShiftedXTag(unsigned vcQwaxIdx) {
    const qwrData20* d = data20Of(this);
    if (d == nullptr) return qwaxXTag{0, 0};
    // The sources of an RTD set are files of their own, each with its own
    // shifted time; split files count from the data file's.
    if (vcQwaxIdx != 0 && (d->state & QWR_D20_STATE_RTD_KXW) != 0 && d->vc_qwax != nullptr &&
        vcQwaxIdx <= d->vc_qwax_count)
        return d->vc_qwax[vcQwaxIdx - 1].shift;
    return d->extend_close_hdr.shifted_xtag;
}

// ---- header-derived answers ------------------------------------------------------------------

uint16_t qwrDisk::GetGlitchNum(uint32_t magicNum, uint16_t stored, uint8_t glitchDefaultOff, uint32_t checkpoint) {
    // The condition covers both tests before the choice is made. Checkpoint 68 with the
    // default-off flag set gives 1; checkpoint 67 with the same flag still gives the stored
    // number.
    if (qwaxIsMagic20(magicNum)) return checkpoint > 67 && glitchDefaultOff ? 1 : stored;
    if (magicNum == QWAX_MAGIC_1X) return stored;
    (void)QWR_CHECK(false);
    return 1;
}

uint16_t qwrDisk::GetGlitchNum() {
    const qwrData20* d = data20Of(this);
    if (d == nullptr) return GetGlitchNum(magic, 0, 0, 0);
    // The flag belongs to the extended close header, so it is taken as 0 when the fixed header
    // says the file has none.
    const uint8_t off = d->fixed_hdr.has_extend_close ? d->extend_close_hdr.is_glitch_default_off : 0;
    return GetGlitchNum(magic, d->flush_hdr.max_glitch_num, off, d->fixed_hdr.checkpoint);
}

const char* qwrDisk::GetHasUPFString(uint32_t magicNum, qwaxPowerType power, uint32_t checkpoint) {
    // The result lives in one static buffer shared by all files. The pointer stays usable after
    // the return, but the next call rewrites the text, so a caller that needs to keep it must copy
    // it.
    static char text[16];
    const char* answer = "FALSE";
    if (qwaxIsMagic20(magicNum)) {
        unsigned v = qwaxPT_unknown;
        // Up to checkpoint 32 the power type is ignored and the answer is "Unknown". From 33 to 61
        // a stored qwaxPT_no_power is also treated as unknown; from 62 on it is taken at its word.
        if (checkpoint > 32 && (checkpoint > 61 || power != qwaxPT_no_power)) v = power;
        // A type past the known ones is a damaged header byte: no
        // power-aware data, and nothing a file holds ends the process.
        if (v >= 1 && v <= 4) answer = "TRUE";
        else if (v == qwaxPT_unknown) answer = "Unknown";
    }
    std::snprintf(text, sizeof text, "%s", answer);
    return text;
}

bool qwrDisk::HasExtendIdcodeMask() {
    const qwrData20* d = data20Of(this);
    return d && d->fixed_hdr.checkpoint > 51 && d->extend_close_hdr.extend_idcode_mask != 0;
}

bool qwrDisk::IsSupportRead64bTmpFile() {
    const qwrData20* d = data20Of(this);
    return d && d->fixed_hdr.checkpoint > 59 && d->extend_close_hdr.tmp_size_is_8b == 1;
}

uint64_t qwrDisk::Get64bTmpFileSizeFromFile(int fd) {
    const qwrData20* d = data20Of(this);
    // The byte order stored in the file is used when the reader data is there; otherwise the
    // global byteOrder stands in.
    const uint32_t order = d ? d->fixed_hdr.byte_order : byteOrder;
    uint8_t raw[8];
    if (!vfdReadExact(fd, raw, 4)) {
        sysWarn("Get64bTmpFileSizeFromFile failed, errno = %d.\n", errno);
        return 0;
    }
    const uint32_t small = qwrLoadU32(raw, order);
    // A non-zero 4-byte value is the size itself. Zero announces that the real size follows in 8
    // bytes, so the descriptor moves on by 4 bytes in the first case and by 12 in the second. A
    // result of 0 can mean a failed read as well as a stored zero.
    if (small != 0) return small;
    if (!vfdReadExact(fd, raw, 8)) {
        sysWarn("Get64bTmpFileSizeFromFile failed, errno = %d.\n", errno);
        return 0;
    }
    return qwrLoadU64(raw, order);
}

// More than a query: for a file of type qwaxFT_ozix_or_mentor it also records in svc that '/' is
// to be turned into '^' in var names. For other files the stored settings are left as they are.
bool qwrDisk::IsConvertVarName() {
    if (magic == QWAX_MAGIC_1X) return false;
    qwrData20* d = data20Of(this);
    if (!qwaxIsMagic20(magic)) {
        sysWarn("Maigc num confused, data error.\n");
        return false;
    }
    if (d == nullptr || d->fixed_hdr.file_type != qwaxFT_ozix_or_mentor) return false;
    d->svc.convert_var_name = 1;
    d->svc.convert_from = '/';
    d->svc.convert_to = '^';
    return true;
}

// ---- small setters and getters ----------------------------------------------------------------

void qwrDisk::SetHasGlitch(char flag) {
    // The flag can only be raised here. A value other than 1 is ignored and does not clear it.
    if (qwrData20* d = data20Of(this); d != nullptr && flag == 1) d->svc.has_glitch = 1;
}

void qwrDisk::qwrSetLoadNavDBOnlyOnce(char flag) {
    if (qwrData20* d = data20Of(this)) {
        d->svc.load_nav_db_only_once = flag ? 1 : 0;
    } else if (!qwaxIsMagic20(magic) && magic != QWAX_MAGIC_1X) {
        sysWarn("Magic num confused in qwrSetLoadNavDBOnlyOnce(), file error.\n");
    }
}

void qwrDisk::SetEffectiveMdaAddrOnly(char flag) {
    if (qwrData20* d = data20Of(this)) d->svc.effective_mda_addr_only = flag ? 1 : 0;
}

bool qwrDisk::IsNavDBHasBeenLoadedOnce() {
    const qwrData20* d = data20Of(this);
    return d && d->svc.nav_db_loaded_once != 0;
}

void qwrDisk::SetNavDBHasBeenLoadedOnce() {
    if (qwrData20* d = data20Of(this)) d->svc.nav_db_loaded_once = 1;
}

void qwrDisk::UnSetNavDBHasBeenLoadedOnce() {
    if (qwrData20* d = data20Of(this)) d->svc.nav_db_loaded_once = 0;
}

qwaxRC qwrDisk::GetThreadSequenceVarIdcode(int& idcode) {
    const qwrData20* d = data20Of(this);
    // The return code is 0 in either case, so a caller has to look for an idcode of -1 to learn
    // that there is no reader data.
    idcode = d ? static_cast<int>(d->flush_hdr.thread_seq_var_id) : -1;
    return 0;
}

void qwrDisk::SetCompressTimeRange(const qwrCmpTimeRange* ranges, unsigned count) {
    qwrData20* d = data20Of(this);
    if (d == nullptr) return;
    qwrFileServices& s = d->svc;
    // The count and totals are cleared first, so an empty request or a failed allocation leaves no
    // ranges in force. The array itself is kept for reuse, with cmp_range_room telling how many
    // entries it can hold.
    s.cmp_range_count = 0;
    s.cmp_total_time = qwaxXTag{0, 0};
    s.cmp_total_pixels = 0;
    if (ranges == nullptr || count == 0) return;
    if (count > s.cmp_range_room) {
        auto* grown = static_cast<qwrCmpTimeRange*>(
            qwrRealloc(s.cmp_ranges, sizeof(qwrCmpTimeRange) * count, "qwrDisk::SetCompressTimeRange"));
        // The result is held in a local until it is known to be good, so the old array and its
        // room stay on record after a failure.
        if (grown == nullptr) return;
        s.cmp_ranges = grown;
        s.cmp_range_room = count;
    }
    std::memcpy(s.cmp_ranges, ranges, sizeof(qwrCmpTimeRange) * count);
    s.cmp_range_count = count;
    uint64_t time = 0;
    uint32_t pixels = 0;
    for (unsigned i = 0; i < count; ++i) {
        const qwrCmpTimeRange& r = ranges[i];
        const qwaxXTag start{r.start_H, r.start_L}, end{r.end_H, r.end_L};
        qwaxXTag span;
        // The absolute difference is used, so a range given with its ends swapped adds its length
        // to the total instead of wrapping around.
        qwaxXTagAbsDiff(&start, &end, &span);
        time += qwaxXTagToU64(span);
        // Both end pixels belong to the range: pixels 10 to 19 count as 19 - 10 + 1 = 10. Ranges
        // that overlap are counted once for each range, in pixels and in time.
        pixels += r.last_pixel - r.first_pixel + 1;
    }
    s.cmp_total_time = qwaxXTagFromU64(time);
    s.cmp_total_pixels = pixels;
}

void qwrDisk::GetCompressTimeRangeInfo(qwrCmpTimeRange*& ranges, unsigned& count, qwaxXTag& totalTime,
                                       unsigned& totalPixels) const {
    const qwrData20* d = data20Of(this);
    if (d == nullptr || d->svc.cmp_range_count == 0) {
        ranges = nullptr;
        count = 0;
        totalTime = qwaxXTag{0, 0};
        totalPixels = 0;
        return;
    }
    // The caller gets the internal array, not a copy. The pointer holds until Release, or until a
    // SetCompressTimeRange call that has to enlarge the array.
    ranges = d->svc.cmp_ranges;
    count = d->svc.cmp_range_count;
    totalTime = d->svc.cmp_total_time;
    totalPixels = d->svc.cmp_total_pixels;
}

// ---- value-memory regions ----------------------------------------------------------------------

qwaxRC qwrDisk::AddToVmArray(_vmalloc_s* region, unsigned char& index) {
    // On -1 the region has not been taken over and the caller still has to close it, as qwrInitVm
    // does. On success it belongs to the array and is closed by Release.
    qwrData20* d = data20Of(this);
    if (d == nullptr || region == nullptr || d->svc.vm_count >= QWR_VM_ARRAY_SLOTS) return -1;
    index = d->svc.vm_count;
    d->svc.vm_array[d->svc.vm_count++] = region;
    return 0;
}

_vmalloc_s* qwrDisk::qwrInitVm(int kind) {
    qwrData20* d = data20Of(this);
    const char* name = kind == qwaxVM_value_change ? "ValueChangeVM"
                       : kind == qwaxVM_dynamic    ? "DynamicValueChangeVM"
                       : kind == qwaxVM_secondary  ? "SecondaryValueChangeVM"
                                                   : nullptr;
    // The name doubles as a range check. Kind 2 and values outside the enum have no name, so they
    // return here before the kind is used as an index into the four-element slot array.
    if (d == nullptr || name == nullptr) return nullptr;
    qwrFileServices& s = d->svc;
    // Each kind has at most one region per file; later calls return the one opened first.
    if (s.vm_slot_of_kind[kind] >= 0) return s.vm_array[s.vm_slot_of_kind[kind]];
    _vmalloc_s* region = sysVmOpen(name);
    unsigned char index = 0;
    if (region == nullptr || AddToVmArray(region, index) != 0) {
        if (region != nullptr) sysVmClose(region);
        sysWarn(kind == qwaxVM_value_change ? "Memory is exhausted: failed to allocate VM.\n"
                                            : "Memory is exhausted: failed to allocate Dynamic VM.\n");
        return nullptr;
    }
    // The slot is recorded only once the region is in the array, so a failed attempt leaves -1 and
    // the next call tries again.
    s.vm_slot_of_kind[kind] = index;
    return region;
}

// ---- the rest ---------------------------------------------------------------------------------

qwaxRC qwrDisk::SwapDynaTagMapHdr(uint32_t order, void* header) {
    if (header == nullptr) return -1;
    auto* bytes = static_cast<uint8_t*>(header);
    // The header is 6 bytes, a 4-byte word followed by a 2-byte half at offset 4. Both are swapped
    // in local copies and written back only after both swaps succeed, so an error leaves the
    // caller's bytes unchanged.
    unsigned word = qwrLoadRaw<uint32_t>(bytes);
    unsigned short half = qwrLoadRaw<uint16_t>(bytes + 4);
    if (ByteSwap_IntQuiet(order, &word) != 0) {
        // One message for the whole header.
        (void)ByteSwap_Short(order, &half);
        return -1;
    }
    if (ByteSwap_Short(order, &half) != 0) return -1;
    std::memcpy(bytes, &word, 4);
    std::memcpy(bytes + 4, &half, 2);
    return 0;
}

void qwrDisk::SetQwaxReaderObj(void* object) {
    if (qwrData20* d = data20Of(this)) {
        d->svc.reader_obj = object;
        return;
    }
    // The 1.x reader data keeps it when there is one.
    if (data == nullptr) {
        sysWarn("Data error in SetQwaxReaderObj().\n");
        return;
    }
    data->reader_obj = object;
}

void qwrDisk::qwrDBGFlush() {
    // Tests the data20 pointer directly, without looking at the magic, and does nothing when no
    // debug file is open.
    if (data20 != nullptr && data20->dbg_file != nullptr) std::fflush(data20->dbg_file);
}

void qwrDisk::trans_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

void qwrDisk::qwrSetIsQreadMode(char flag) { is_qread_mode = flag; }
char qwrDisk::qwrGetIsQreadMode() { return is_qread_mode; }
void qwrDisk::qwrSetIsQwaxdebugMode(char flag) { is_qwaxdebug_mode = flag; }
char qwrDisk::qwrGetIsQwaxdebugMode() { return is_qwaxdebug_mode; }

// Undoes one CreateVarIdcodeMapAfterProbe or CreateVarHdlMapAfterProbe. Since those return the
// same record for repeated requests, a single call here ends it for everyone who holds it.
qwaxRC qwrDisk::FreeOneSplitVarHdl(qwrPKVar* member) {
    qwrData20* d = data20Of(this);
    if (member == nullptr || d == nullptr || d->svc.var_map_hash.buckets == nullptr) {
        QWR_CHECK(false);
        return -1;
    }
    // The member is embedded in its qwrVarMap, so stepping back by its offset gives the record.
    // This needs a pointer to the member inside a live record, not to a copy of it, since the
    // fields are read next to build the key.
    auto* map = reinterpret_cast<qwrVarMap*>(reinterpret_cast<unsigned char*>(member) - offsetof(qwrVarMap, member));
    qwrVarMapEntry probe{};
    probe.kind = (map->flags & QWR_VAR_MAP_KEY_IS_VAR) ? 1 : 0;
    probe.key = probe.kind ? reinterpret_cast<uintptr_t>(map->key.var)
                           : static_cast<uint64_t>(static_cast<uint32_t>(map->key.idcode));
    probe.offset = map->range_offset;
    probe.size = map->range_size;
    auto* entry = static_cast<qwrVarMapEntry*>(sysHashFind(&d->svc.var_map_hash, &probe));
    // Only a record the map handed out is freed.
    if (entry == nullptr || entry->map != map) {
        QWR_CHECK(false);
        return -1;
    }
    // The entry is unlinked while the key is still at hand, before its storage returns to the pool
    // and the record is freed. Doing it later would leave the hash chain running through an
    // element the pool may hand out again.
    sysHashRemove(&d->svc.var_map_hash, &probe);
    sysPutPool(d->svc.var_map_pool, entry);
    qwrFree(map);
    return 0;
}
