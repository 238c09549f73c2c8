// Header queries of the reader data, the var-record and holder lookups, the
// peeks at the file on disk and the text blocks (simulation and dumper
// information, support information).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "platform/platform.h"
#include "sys/byteorder.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"
#include "file/qwrData.h"

namespace {

// Handed to sysWarn as the format itself, so the text must not contain a percent sign.
constexpr const char kCompressedMsg[] = "Compressed QWAX can only be opened on LINUX or LINUXAMD64 platform.\n";

// The reader data of a 2.x file (null when it has none). The 1.x answers
// come from the 1.x reader data, which is not built into this reader: they
// are the neutral value, without a message. Any other magic warns.
qwrData20* data20Of(const qwrDisk* d, const char* name) {
    // A 2.x magic returns the pointer as it is, so null comes back without a warning when the
    // reader data is not there. Callers must test the result even for a 2.x file.
    if (qwaxIsMagic20(d->magic)) return d->data20;
    if (d->magic != QWAX_MAGIC_1X && name != nullptr) sysWarn("Magic num error in %s().\n", name);
    return nullptr;
}

// Header offsets are kept in host order: the machine endian type.
uint64_t offValue(const qwrData20* d, const qwaxOff& off) { return qwaxOffToU64(off, d->machine_endian_type); }

// Module-base definitions are on: the file has an extend-close part that
// enables them.
bool moduleBaseOn(const qwrData20* d) {
    // The flag in the fixed header is tested first, since it tells whether the extend-close part
    // exists at all.
    return d->fixed_hdr.has_extend_close != 0 && d->extend_close_hdr.enable_module_base != 0;
}

// Status 0 is a finished file; the other values mean it is still being written. Text blocks and
// the dyna tag depend on this, as they use the close part only once the file is finished.
bool live(const qwrData20* d) { return d->flush_hdr.file_status != 0; }

}  // namespace

// ---- var records and holders ------------------------------------------------------------

qwrVarHolder* qwrDisk::GetVarHolderPtrByVarIdcode(int64_t idcode) {
    qwrVarHolder* holder = nullptr;
    // A negative idcode never reaches the manager. It ends like a failed lookup, with the debug
    // messages and a null result.
    if (idcode >= 0 && data20 != nullptr) holder = data20->var_manager.GetHolderByIdcode(idcode);
    if (holder == nullptr) {
        qwrDBGPrintf("GetVarHolderPtrByVarIdcode: data20 = %p, idcode = %lld\n", static_cast<void*>(data20),
                     static_cast<long long>(idcode));
        qwrDBGPrintf("GetVarHolderPtrByVarIdcode: NULL is returned\n");
    }
    return holder;
}

qwrVar* qwrDisk::GetVarPtrByVarIdcode(int64_t idcode) {
    if (idcode < 0 || data20 == nullptr) return nullptr;
    qwrVar* var = data20->var_manager.GetVarByIdcode(idcode);
    if (var == nullptr) return nullptr;
    // A record is filled in on first use: as long as its own idcode differs from the one asked
    // for, InitVarPtr sets it up. Both sides are cut to 32 bits so that a sign extension cannot
    // make equal ids differ; 2147483648 and -2147483648 compare equal.
    if (static_cast<uint32_t>(var->idcode) != static_cast<uint32_t>(idcode))
        InitVarPtr(var, idcode, data20->var_manager.GetHolderByIdcode(idcode));
    return var;
}

qwrVar* qwrDisk::GetVarPtrByVarIdcode_Const(int64_t idcode) const {
    if (idcode < 0 || data20 == nullptr) return nullptr;
    // Stays const by skipping InitVarPtr. Code that needs the record set up has to go through
    // GetVarPtrByVarIdcode.
    return data20->var_manager.GetLoadedVarByIdcode(idcode);
}

int qwrDisk::GetVarIdcodeByVarPtr(const qwrVar* var) { return var ? var->idcode : -1; }

bool qwrDisk::IsDummyQWAXVarIdcode(int64_t idcode) {
    // The lookup may initialize the record as a side effect. An idcode without a record counts as
    // not dummy.
    const qwrVar* var = GetVarPtrByVarIdcode(idcode);
    return var != nullptr && (var->inf2 & QWR_VAR_INF2_DUMMY) != 0;
}

// ---- getters ---------------------------------------------------------------------------------

const char* qwrDisk::GetQwaxName() {
    // The 1.x case has to come before data20Of, which answers null for that magic.
    if (magic == QWAX_MAGIC_1X) return data != nullptr ? data->path : nullptr;
    const qwrData20* d = data20Of(this, "GetQwaxName");
    return d ? d->path : nullptr;
}

unsigned qwrDisk::GetVersion() {
    // The 1.x version is a constant, so it is known even when the 1.x reader data is missing.
    if (magic == QWAX_MAGIC_1X) return QWR_VERSION_1X;
    const qwrData20* d = data20Of(this, "GetVersion");
    return d ? d->version : 0;
}

uint8_t qwrDisk::GetPrefixVersion() {
    const qwrData20* d = data20Of(this, "GetPrefixVersion");
    return d ? d->fixed_hdr.major_version : 0;
}

uint8_t qwrDisk::GetSuffixVersion() {
    const qwrData20* d = data20Of(this, "GetSuffixVersion");
    return d ? d->fixed_hdr.minor_version : 0;
}

uint32_t qwrDisk::GetMagicNum() {
    // Needs only the magic, not the reader data, so a 2.x magic is returned even while data20 is
    // null.
    if (qwaxIsMagic20(magic) || magic == QWAX_MAGIC_1X) return magic;
    sysWarn("Magic num error in GetMagicNum().\n");
    return 0;
}

int64_t qwrDisk::GetBirthTime() {
    const qwrData20* d = data20Of(this, "GetBirthTime");
    if (d == nullptr) return 0;
    // The stored form of the time depends on the pointer length, byte order and version of the
    // writer, so all three go into the conversion. PeekBirthTimeByFd_Data20 converts the same way,
    // which keeps the two results comparable.
    return CvtQwaxBirthTimeToTimeT(d->fixed_hdr.birth_time, d->fixed_hdr.pointer_length, d->machine_endian_type,
                                   d->version);
}

uint32_t qwrDisk::GetMaxVarIdcode() {
    // The flush part is read again as a file being written grows.
    const qwrData20* d = data20Of(this, "GetMaxVarIdcode");
    return d ? d->flush_hdr.max_var_idcode : 0;
}

uint32_t qwrDisk::GetHdrMaxVarIdcode() {
    const qwrData20* d = data20Of(this, "GetHdrMaxVarIdcode");
    // Same field as in GetMaxVarIdcode. It is the low word only; Over2GIdcode also looks at the
    // high one.
    return d ? d->flush_hdr.max_var_idcode : 0;
}

bool qwrDisk::Over2GIdcode() {
    const qwrData20* d = data20Of(this, "Over2GIdcode");
    // Below checkpoint 54 the answer is false whatever the two words hold. From 54 on, a maximum
    // of 0x7FFFFFFF gives false and 0x80000000 gives true, since it no longer fits a signed 32-bit
    // idcode.
    if (d == nullptr || d->fixed_hdr.checkpoint < 54) return false;
    // Flush byte 268: the low byte of the high word once the part is in
    // host order.
    return static_cast<uint8_t>(d->flush_hdr.max_var_idcode_hi) != 0 ||
           (d->flush_hdr.max_var_idcode & 0x80000000u) != 0;
}

bool qwrDisk::GetNoneDefaultSigDir() {
    const qwrData20* d = data20Of(this, "GetNoneDefaultSigDir");
    if (d == nullptr) return false;
    return moduleBaseOn(d) || d->flush_hdr.has_var_dir != 0;
}

qwaxFileType qwrDisk::GetFileType() { return GetFileType_Const(); }

qwaxFileType qwrDisk::GetFileType_Const() const {
    if (magic == QWAX_MAGIC_1X && data != nullptr) return static_cast<qwaxFileType>(data->hdr.file_type);
    const qwrData20* d = data20Of(this, "GetFileType");
    // Missing reader data is reported as verilog, so this value alone does not prove that a header
    // was read.
    if (d == nullptr) return qwaxFT_verilog;
    // For this simulator the design type field takes the place of the file type, and the fixed
    // header's value is ignored.
    if (d->flush_hdr.simulator_type == qwaxST_tqapp) return static_cast<qwaxFileType>(d->flush_hdr.design_type);
    return static_cast<qwaxFileType>(d->fixed_hdr.file_type);
}

uint8_t qwrDisk::GetDesignType() {
    if (magic == QWAX_MAGIC_1X) return data != nullptr ? data->hdr.design_type : 0;
    const qwrData20* d = data20Of(this, "GetDesignType");
    return d ? d->flush_hdr.design_type : 0;
}

qwaxIndptVar qwrDisk::GetIndptVarType() {
    // The 1.x byte is signed.
    if (magic == QWAX_MAGIC_1X) return data != nullptr ? static_cast<qwaxIndptVar>(data->hdr.indpt_var_type) : qwaxIV_none;
    // The null name keeps data20Of silent, so an unexpected magic gives qwaxIV_none without a
    // warning.
    const qwrData20* d = data20Of(this, nullptr);
    return d ? static_cast<qwaxIndptVar>(d->flush_hdr.indpt_var_type) : qwaxIV_none;
}

uint8_t qwrDisk::GetSweepCount() {
    if (magic == QWAX_MAGIC_1X) return data != nullptr ? data->hdr.sweep_count : 0;
    (void)data20Of(this, "GetSweepCount");
    // A 2.x file has no sweep count here and always answers 0. The data20Of call above is made
    // just for its warning on an unexpected magic.
    return 0;
}

uint8_t qwrDisk::GetSeqNumSize() {
    const qwrData20* d = data20Of(this, "GetSeqNumSize");
    // Only the exact value 1 turns sequence numbers on; any other nonzero value gives size 0 as
    // well.
    return d && d->flush_hdr.has_seq_num == 1 ? 4 : 0;
}

qwaxSimType qwrDisk::GetSimulatorType() {
    const qwrData20* d = data20Of(this, "GetSimulatorType");
    // The stored byte is cast without a range check, so a caller can receive a value with no
    // enumerator. SimTypeToStr prints such a value as "illegal".
    return d ? static_cast<qwaxSimType>(d->flush_hdr.simulator_type) : qwaxST_unknown;
}

qwaxDumperType qwrDisk::GetDumperType() {
    const qwrData20* d = data20Of(this, "GetDumperType");
    return d ? static_cast<qwaxDumperType>(d->flush_hdr.dumper_type) : qwaxDT_unspecified;
}

bool qwrDisk::IsFileRecordVCCount() {
    const qwrData20* d = data20Of(this, "IsFileRecordVCCount");
    return d && d->fixed_hdr.has_var_vc_count != 0;
}

bool qwrDisk::IsAMSUnifyFile() {
    const qwrData20* d = data20Of(this, "IsAMSUnifyFile");
    return d && d->extend_close_hdr.ams_unify != 0;
}

bool qwrDisk::GetLoadSignalArrayFullRangeFlag() {
    const qwrData20* d = data20Of(this, "GetLoadSignalArrayFullRangeFlag");
    return d && d->svc.load_signal_array_full_range != 0;
}

void qwrDisk::SetLoadSignalArrayFullRangeFlag(bool flag) {
    qwrData20* d = data20Of(this, "SetLoadSignalArrayFullRangeFlag");
    // Without 2.x reader data there is nowhere to keep the flag, so the call has no effect and the
    // getter goes on answering false.
    if (d == nullptr) {
        (void)QWR_CHECK(magic != QWAX_MAGIC_1X);
        return;
    }
    d->svc.load_signal_array_full_range = flag ? 1 : 0;
}

qwaxRC qwrDisk::GetMachineEndianType(int& type) {
    // A fixed answer that does not look at the file. The byte order of the file itself is in the
    // fixed header.
    type = QWR_ENDIAN_LITTLE;
    return 0;
}

// ---- writer feature levels ---------------------------------------------------------------

namespace {
// Without 2.x reader data the level is 0 and no warning is given, so all the tests built on it
// answer false for a 1.x file.
uint32_t checkpointOf(const qwrDisk* disk) {
    const qwrData20* d = qwaxIsMagic20(disk->magic) ? disk->data20 : nullptr;
    return d ? d->fixed_hdr.checkpoint : 0;
}
}  // namespace

// Each test is a minimum level, so a file at level 8 also passes the tests for 1, 4 and 6. This
// one decides whether locateText skips a birth-time prefix in a companion file.
bool qwrDisk::TmpFileHasBirthTime() { return checkpointOf(this) >= 8; }
bool qwrDisk::FileHasDumperVersion() { return checkpointOf(this) >= 13; }
bool qwrDisk::FileHasDumperEnvVar() { return checkpointOf(this) >= 4; }
bool qwrDisk::NavDBRecordXForABXXX() { return checkpointOf(this) >= 1; }
bool qwrDisk::NavDBRecordXForVHDL() { return checkpointOf(this) >= 6; }
bool qwrDisk::CorrectPackedDT() { return checkpointOf(this) >= 12; }

bool qwrDisk::HasExtVCCount() {
    const qwrData20* d = qwaxIsMagic20(magic) ? data20 : nullptr;
    // The level alone is not enough: the header must also have at least one extra block counted in
    // hdr_blk_count.
    return d && d->fixed_hdr.hdr_blk_count >= 1 && d->fixed_hdr.checkpoint >= 10;
}

// ---- gate-level list offsets and other facts ---------------------------------------------------

namespace {
// The gate-list base: the close part's, or the extend-close part's when that is 0.
uint64_t gateListBase(const qwrData20* d) {
    // A base of 0 in the close part means that it is not set there, which is why the second place
    // is tried.
    const uint64_t base = offValue(d, d->close_hdr.gate_list_base_uoff);
    return base != 0 ? base : offValue(d, d->extend_close_hdr.gate_list_base_uoff2);
}
}  // namespace

uint64_t qwrDisk::GetPIListStartOff() {
    const qwrData20* d = data20Of(this, "GetPIListStartOff");
    // The stored offset is relative to the base. With base 1000, list offset 200 and network
    // offset 50, the list starts at 1200 and the network, which is counted from the list, at 1250.
    return d ? d->close_hdr.gate_pi_list_off + gateListBase(d) : 0;
}

uint64_t qwrDisk::GetNetworkStartOff() {
    const qwrData20* d = data20Of(this, "GetNetworkStartOff");
    if (d == nullptr) return 0;
    // The first operand is widened before adding, so the sum of the two stored offsets is formed
    // in 64 bits and cannot wrap at 32.
    return uint64_t{d->close_hdr.gate_pi_list_off} + d->close_hdr.gate_network_off + gateListBase(d);
}

uint64_t qwrDisk::GetVHDLNetworkStartOff() {
    const qwrData20* d = data20Of(this, "GetVHDLNetworkStartOff");
    if (d == nullptr) return 0;
    // Enlarged headers of two blocks and more keep this offset unconverted
    // with the rest of the close part: read it in the file's order.
    return qwrLoadU64(d->close_hdr.vhdl_network_uoff, d->fixed_hdr.byte_order);
}

bool qwrDisk::IsFromSameSimulationProc(const qwrDisk* other) {
    if (other == nullptr) return false;
    const qwrData20* a = data20Of(this, "IsFromSameSimulationProc");
    // The other file is tested directly instead of through data20Of, so its magic causes no
    // warning; it just does not match.
    const qwrData20* b = qwaxIsMagic20(other->magic) ? other->data20 : nullptr;
    if (a == nullptr || b == nullptr) return false;
    // A batch file (status 2) is never matched.
    if (a->flush_hdr.file_status > qwaxFS_interactive || b->flush_hdr.file_status > qwaxFS_interactive) return false;
    // Both halves 0 count as no process id. Without these two tests, two files that carry no id
    // would compare equal.
    if (a->fixed_hdr.sim_proc_hi == 0 && a->fixed_hdr.sim_proc_lo == 0) return false;
    if (b->fixed_hdr.sim_proc_hi == 0 && b->fixed_hdr.sim_proc_lo == 0) return false;
    return a->fixed_hdr.sim_proc_hi == b->fixed_hdr.sim_proc_hi && a->fixed_hdr.sim_proc_lo == b->fixed_hdr.sim_proc_lo;
}

bool qwrDisk::HasDynaTag() {
    const qwrData20* d = data20Of(this, "HasDynaTag");
    // The offset is consulted only for a finished file; while the file is being written the answer
    // is false whatever the field holds.
    return d && !live(d) && offValue(d, d->close_hdr.dyna_tag_uoff) != 0;
}

bool qwrDisk::UseNewKrdgateFormat() {
    const qwrData20* d = data20Of(this, "UseNewKrdgateFormat");
    return d && d->fixed_hdr.khrn_gate_version >= 2;
}

void qwrDisk::SetUseNewPropVal() {
    // Sets the switch in the in-memory reader data, not in the file. Nothing happens without that
    // data.
    if (qwrData20* d = data20Of(this, "SetUseNewPropVal")) d->svc.use_new_prop_val = 1;
}

const qwrIVCContainer* qwrDisk::GetQwaxVCContainer() {
    // Tested by hand to stay silent: a caller may ask any file, and null means there is no
    // container.
    const qwrData20* d = qwaxIsMagic20(magic) ? data20 : nullptr;
    return d ? d->svc.vc_container : nullptr;
}

uint8_t qwrDisk::GetQwaxVCContainerType() {
    const qwrData20* d = qwaxIsMagic20(magic) ? data20 : nullptr;
    return d ? d->svc.vc_container_type : 0;
}

// ---- peeks -------------------------------------------------------------------------------------

uint32_t qwrDisk::PeekMagicNum(const char* path) {
    // The reader data is needed for its byte order, so the peek is refused before the file is
    // opened.
    if (data20 == nullptr && data == nullptr) {
        sysWarn("qwrData and qwrData20 are all NULL, file error in PeekMagicNum().\n");
        return 0;
    }
    if (path == nullptr) return 0;
    const int fd = vfdOpen(path, O_RDONLY, 0, container);
    if (fd < 0) return 0;
    uint8_t raw[4];
    // The descriptor is closed before the result is tested, so a short read does not leak it. The
    // offset comes from qwaxFixedHdr, which therefore has to match the layout on disk.
    const bool read = vfdPreadExact(fd, raw, sizeof raw, offsetof(qwaxFixedHdr, magic));
    vfdClose(fd);
    if (!read) return 0;
    // This is the order of the file already open, not of the one at path. A file in the other
    // order yields its magic with the bytes swapped.
    const uint32_t order = data20 != nullptr ? data20->fixed_hdr.byte_order : byteOrder;
    return qwrLoadU32(raw, order);
}

int64_t qwrDisk::PeekBirthTime(const char* path) {
    // The magic is enough to choose the 2.x path; the callee tests data20 itself.
    if (qwaxIsMagic20(magic)) return PeekBirthTime_Data20(path);
    // The 1.x peek reads with the 1.x reader data.
    if (magic == QWAX_MAGIC_1X) return 0;
    sysWarn("Magic num error in PeekBirthTime().\n");
    return 0;
}

int64_t qwrDisk::PeekBirthTime_Data20(const char* path) {
    if (path == nullptr || data20 == nullptr) return 0;
    // Compression is checked only for a plain path. With a container the open goes through it and
    // the check is skipped.
    if (container == nullptr && IsCompressedQwax(path)) {
        sysWarn(kCompressedMsg);
        return 0;
    }
    const int fd = vfdOpen(path, O_RDONLY, 0, container);
    if (fd < 0) {
        qwrDBGPrintf("PeekBirthTime_Data20: Failed to open QWAX(%s).\n", path);
        return 0;
    }
    // The descriptor stays owned by this function: the callee reads from it and leaves it open,
    // also on failure.
    const int64_t t = PeekBirthTimeByFd_Data20(fd);
    vfdClose(fd);
    return t;
}

int64_t qwrDisk::PeekBirthTimeByFd_Data20(int fd) {
    if (data20 == nullptr) return 0;
    uint8_t raw[8];
    if (!vfdPreadExact(fd, raw, sizeof raw, offsetof(qwaxFixedHdr, birth_time))) return 0;
    // The eight bytes are converted as one 64-bit unit and then copied into the struct, because
    // the conversion has to treat the whole field at once. Byte order, pointer length and version
    // are those of the open file, so the peeked one is decoded as if it were written alike.
    const uint64_t unit = qwrLoadU64(raw, data20->fixed_hdr.byte_order);
    qwaxBirthTime birth;
    std::memcpy(&birth, &unit, sizeof birth);
    return CvtQwaxBirthTimeToTimeT(birth, data20->fixed_hdr.pointer_length, data20->machine_endian_type,
                                   data20->version);
}

// ---- text blocks -------------------------------------------------------------------------------

namespace {

// Pointers to members let locateText and readText serve both blocks with one body. The companion
// number selects the temporary file and is also the index into svc.tmp_fd.
struct TextBlock {
    const char* name;
    uint16_t qwaxCloseHdr::*length;
    qwaxOff qwaxCloseHdr::*offset;
    int companion;
};
constexpr TextBlock kSimInfo{"GetSimulationInfo", &qwaxCloseHdr::sim_info_length, &qwaxCloseHdr::sim_info_uoff,
                             QWAX_TMP_SINF};
constexpr TextBlock kDumperInfo{"GetDumperInfo", &qwaxCloseHdr::dumper_info_length, &qwaxCloseHdr::dumper_info_uoff,
                                QWAX_TMP_DUMPINF};

// Where a text block lies: its descriptor, file offset and length (0: none).
struct TextPlace {
    // Borrowed from the reader data, so users of a place must not close it. It stays -1 when there
    // is no text.
    int fd = -1;
    int64_t offset = 0;
    uint16_t length = 0;
};

}  // namespace

// Finished file: the close part's length and offset (the text 4 bytes behind
// it). A file being written: its companion file, whose length is the file
// size less 8 (16 behind a birth-time prefix), the text at 4 (12).
static qwaxRC locateText(qwrDisk* disk, const TextBlock& block, TextPlace* place) {
    qwrData20* d = data20Of(disk, block.name);
    if (d == nullptr) return -1;
    if (!live(d)) {
        const uint64_t off = offValue(d, d->close_hdr.*block.offset);
        // Success with length 0 is how the absence of a text is reported; a nonzero return code is
        // kept for real errors.
        if (off == 0) return 0;
        place->fd = d->data_fd;
        place->offset = static_cast<int64_t>(off + 4);
        place->length = d->close_hdr.*block.length;
        return 0;
    }
    // A text the writer has not written (it may never write one): none.
    if (!disk->TmpFileExists(block.companion)) return 0;
    const qwaxRC rc = disk->OpenXXXTmpFile(block.companion, 0);
    // Code 10 is treated like a missing companion file, not as an error. The other nonzero codes
    // go back to the caller.
    if (rc == 10) return 0;
    if (rc != 0) return rc;
    const int fd = d->svc.tmp_fd[block.companion];
    const int64_t size = qwrFdSize(fd);
    if (size < 0) return -1;
    const bool prefixed = disk->TmpFileHasBirthTime();
    // A 40-byte file without prefix holds 32 bytes of text at 4; with the prefix it holds 24 at
    // 12. Either way 4 bytes remain behind the text. A file with nothing more than this frame has
    // no text yet.
    const int64_t length = size - (prefixed ? 16 : 8);
    if (length <= 0) return 0;
    place->fd = fd;
    place->offset = prefixed ? 12 : 4;
    // Capped because the length is 16 bits wide: 65536 would otherwise wrap to 0 and the text
    // would vanish.
    place->length = length > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(length);
    return 0;
}

static qwaxRC readText(qwrDisk* disk, const TextBlock& block, char* buffer) {
    if (buffer == nullptr) return -1;
    // The place is determined anew on each call, and no buffer size is passed in. The buffer must
    // hold the current length plus one byte for the terminator; 65536 bytes are enough for any
    // text.
    TextPlace place;
    const qwaxRC rc = locateText(disk, block, &place);
    if (rc != 0) return rc;
    // An absent text skips the read, since the descriptor may be -1, and ends up as an empty
    // string.
    if (place.length != 0 && !vfdPreadExact(place.fd, buffer, place.length, place.offset)) return -1;
    buffer[place.length] = '\0';
    return 0;
}

qwaxRC qwrDisk::GetSimulationInfoLen(uint16_t& length) {
    TextPlace place;
    const qwaxRC rc = locateText(this, kSimInfo, &place);
    // Set on failure too: place starts with length 0, and locateText changes it only when it
    // succeeds.
    length = place.length;
    return rc;
}

qwaxRC qwrDisk::GetSimulationInfo(char* buffer) { return readText(this, kSimInfo, buffer); }

qwaxRC qwrDisk::GetDumperInfoLen(uint16_t& length) {
    TextPlace place;
    const qwaxRC rc = locateText(this, kDumperInfo, &place);
    length = place.length;
    return rc;
}

qwaxRC qwrDisk::GetDumperInfo(char* buffer) { return readText(this, kDumperInfo, buffer); }

qwaxRC qwrDisk::GetSupportInfo(qwaxSupInfo* out) {
    qwrData20* d = data20Of(this, "GetSupportInfo");
    if (d == nullptr || out == nullptr) return -1;
    // The area is read from the file on each call; only the version text below is kept.
    if (ReadSupportInfoArea(d->data_fd, d->fixed_hdr.byte_order, d->fixed_hdr.hdr_blk_count, out) != 0) return -1;
    if (d->svc.dumper_version == nullptr) {
        // The field may fill its array without a terminator, so the search is bounded and the copy
        // gets its own null.
        const size_t len = strnlen(out->dumper_version, sizeof out->dumper_version);
        char* copy = static_cast<char*>(qwrMalloc(len + 1, "qwrDisk::GetSupportInfo"));
        // The caller's struct is already filled at this point; the error concerns only the kept
        // copy.
        if (copy == nullptr) return -3;
        std::memcpy(copy, out->dumper_version, len);
        copy[len] = '\0';
        // The reader data holds the copy from here on, and later calls leave it unchanged, so a
        // pointer returned by GetDumperVersion is not replaced by them.
        d->svc.dumper_version = copy;
    }
    return 0;
}

const char* qwrDisk::GetDumperVersion() {
    qwrData20* d = data20Of(this, "GetDumperVersion");
    if (d == nullptr) return nullptr;
    if (d->svc.dumper_version == nullptr) {
        // The struct is thrown away: the call is made for the copy it leaves in
        // svc.dumper_version, which is non-null whenever it returns 0. A failure leaves nothing
        // behind, so the next call reads again.
        qwaxSupInfo info;
        if (GetSupportInfo(&info) != 0) return nullptr;
    }
    // An empty version is kept as an empty string, which avoids reading the file again, but is
    // reported as null like a missing one.
    return d->svc.dumper_version[0] != '\0' ? d->svc.dumper_version : nullptr;
}
