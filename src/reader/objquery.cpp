// Var look-ups by idcode (a virtual object maps the idcode to its source),
// the validity of the object's files, and the header facts the open itself
// asks of an object.
#include "file/qwrData20.h"
#include "qwrVrtlObjectInfo.h"
#include "load/qwrRealObject.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"

namespace {

// As a decimal this id is 2,147,483,645. The look-up below turns it away before it can be mapped
// to a source, so it yields null on these virtual files.
constexpr int kStreamlinedFakeIdcode = 0x7FFFFFFD;

// The virtual-file types whose idcodes are spread over their sources.
bool SpreadsIdcodes(int type) { return type == 2 || type == 3 || type == 4; }

}  // namespace

// ---- var look-ups -----------------------------------------------------------------------------

qwrVar* qwrRealObject::GetVarPtrByVarIdcode(int idcode) {
    // On these types a virtual idcode means nothing to this object's own disk part. It is first
    // turned into a source object and that source's own id, and the same look-up then runs there,
    // so a source that is itself virtual resolves one level further.
    if (IsVrtl() && SpreadsIdcodes(vrtl_file_type)) {
        if (idcode == kStreamlinedFakeIdcode) return nullptr;
        int real = 0;
        qwrRealObject* src = GetRealObjAndVarIdcodeByVirtualVarIdcode(idcode, real);
        // Null here means either that no source owns the idcode or that the owning source has no
        // such var; callers cannot tell the two apart.
        return src != nullptr ? src->GetVarPtrByVarIdcode(real) : nullptr;
    }
    return qwrDisk::GetVarPtrByVarIdcode(idcode);
}

qwrVar* qwrRealObject::GetVarPtrByVarIdcode_Const(int idcode) {
    if (IsVrtl() && SpreadsIdcodes(vrtl_file_type)) {
        int real = 0;
        qwrRealObject* src = GetRealObjAndVarIdcodeByVirtualVarIdcode(idcode, real);
        return src != nullptr ? src->GetVarPtrByVarIdcode_Const(real) : nullptr;
    }
    return qwrDisk::GetVarPtrByVarIdcode_Const(idcode);
}

qwrVarHolder* qwrRealObject::GetVarHolderPtrByVarIdcode(int idcode) {
    if (IsVrtl() && SpreadsIdcodes(vrtl_file_type)) {
        int real = 0;
        qwrRealObject* src = GetRealObjAndVarIdcodeByVirtualVarIdcode(idcode, real);
        return src != nullptr ? src->GetVarHolderPtrByVarIdcode(real) : nullptr;
    }
    return qwrDisk::GetVarHolderPtrByVarIdcode(idcode);
}

// ---- validity --------------------------------------------------------------------------------------

char qwrRealObject::IsFileValid() {
    // The open relies on this answer twice: a new object that fails it is discarded, and an
    // already open one that fails it is not shared.
    if (IsVrtl()) return IsSourceFileValid();
    return IsFileValid_Disk() ? 1 : 0;
}

// One missing or invalid source makes the whole virtual object invalid, and the loop stops at the
// first. With no sources at all the loop does not run and the answer is 1.
char qwrRealObject::IsSourceFileValid() {
    for (uint16_t i = 0; i < src_count; ++i) {
        if (sources == nullptr || sources[i] == nullptr || !sources[i]->IsFileValid()) return 0;
    }
    return 1;
}

// ---- the sources of a virtual object ------------------------------------------------------

qwaxRC qwrRealObject::qwrGetVrtlObjectInfo(qwrVrtlObjectInfo& info) {
    // Objects are linked with a source count of 0, so a plain object gets -1 and info stays
    // untouched. On success info receives the object's own source array, not a copy, so it must
    // not be used once the object is closed.
    if (src_count == 0) return -1;
    info.type = static_cast<qwaxVrtlFileType>(vrtl_file_type);
    info.src_objs = sources;
    info.src_count = src_count;
    return 0;
}

// ---- header facts --------------------------------------------------------------------------------------

qwaxFileType qwrRealObject::qwrGetFileType() {
    switch (QWR_GEN_OF("qwrGetFileType")) {
        case qwrFileGen::V2x:
            return qwrDisk::GetFileType_Const();
        case qwrFileGen::V1x:  // the 1.x header's file type
            return data != nullptr ? qwrDisk::GetFileType_Const() : qwaxFileType{};
        case qwrFileGen::Other:
            break;
    }
    return qwaxFileType{};
}

// The disk part's answers, as they stand in the header.
qwaxFileType qwrRealObject::GetFileType() {
    // Decides by which header data is loaded: 2.x data is enough by itself, while 1.x data also
    // needs the 1.x magic. Without either, the result is a value-initialized type.
    return data20 != nullptr || (magic == QWAX_MAGIC_1X && data != nullptr) ? qwrDisk::GetFileType_Const() : qwaxFileType{};
}

int qwrRealObject::GetMaxVarIdcode() { return data20 != nullptr ? static_cast<int>(qwrDisk::GetMaxVarIdcode()) : 0; }

bool qwrRealObject::HasExtendIdcodeMask() { return qwrDisk::HasExtendIdcodeMask(); }
unsigned int qwrRealObject::GetVersion() { return qwrDisk::GetVersion(); }
unsigned char qwrRealObject::GetPrefixVersion() { return qwrDisk::GetPrefixVersion(); }
unsigned char qwrRealObject::GetSuffixVersion() { return qwrDisk::GetSuffixVersion(); }
char* qwrRealObject::GetQwaxName() { return const_cast<char*>(qwrDisk::GetQwaxName()); }
bool qwrRealObject::GetNoneDefaultSigDir() { return qwrDisk::GetNoneDefaultSigDir(); }

// The file's error number: the code that stops the reads of a damaged or
// vanished 2.x file (0 while the file reads); the 1.x data keeps none.
qwrErrNum qwrRealObject::GetErrNum() {
    switch (GenOf("GetErrNum", __FILE__, __LINE__)) {
        case qwrFileGen::V2x: return static_cast<qwrErrNum>(data20 != nullptr ? data20->file_error_code : 0);
        default: return static_cast<qwrErrNum>(0);
    }
}

qwaxRC qwrRealObject::ReadTreeWithoutCBVar() { return qwrDisk::ReadTreeWithoutCBVar(); }
char qwrRealObject::IsBlkOk(qwaxBlkLayout* layout) { return qwrDisk::IsBlkOk(layout) ? 1 : 0; }
uint64_t qwrRealObject::Get64bTmpFileSizeFromFile(int fd) { return qwrDisk::Get64bTmpFileSizeFromFile(fd); }
// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 4,294,967,301.
uint64_t qwrRealObject::Get64bTmpFileSizeFromHdr(unsigned int high, unsigned int low) { return (uint64_t{high} << 32) | low; }
bool qwrRealObject::IsSupportRead64bTmpFile() { return qwrDisk::IsSupportRead64bTmpFile(); }
qwaxRC qwrRealObject::LseekToQwaxOff(int fd, qwaxOff off) { return qwrDisk::LseekToQwaxOff(fd, off); }
void qwrRealObject::QwaxOffAMinusBIsC(qwaxOff a, qwaxOff b, qwaxOff& c) { qwrDisk::QwaxOffAMinusBIsC(a, b, c); }
qwaxRC qwrRealObject::UnloadIncoreVarVCList(int idcode) { return qwrDisk::UnloadIncoreVarVCList(static_cast<int64_t>(idcode)); }
qwaxRC qwrRealObject::UnloadIncoreVarVCList(qwrVar* var) { return qwrDisk::UnloadIncoreVarVCList(var); }

// The header field doubles as the region var's idcode: the 2.x open looks up the var by this
// number and gives up if it has no record. 0 means there is no region.
int qwrRealObject::GetRegionIdcode() {
    if (Gen() != qwrFileGen::V2x || data20 == nullptr) return 0;
    return static_cast<int>(data20->flush_hdr.has_region);
}

// A 2.x open asks this before the new object joins the open list, and discards the object on 1
// unless a setting allows such files. For virtual objects only type 2 can answer 1, and its first
// source decides.
char qwrRealObject::qwrIsMethodRecording() {
    if (IsVrtl()) {
        if (vrtl_file_type != 2 || sources == nullptr || sources[0] == nullptr) return 0;
        return sources[0]->qwrIsMethodRecording();
    }
    if (Gen() != qwrFileGen::V2x || data20 == nullptr) return 0;
    return data20->flush_hdr.method_recording != 0 ? 1 : 0;
}

// A nonzero answer makes a shared 2.x open fail instead of returning the object already in the
// list.
char qwrRealObject::qwrOver2GIdcode() {
    if (!IsVrtl()) return Over2GIdcode() ? 1 : 0;
    if (sources == nullptr) return 0;
    // Type 1 judges each source alone, without adding up their ids.
    if (vrtl_file_type == 1) {
        for (uint16_t i = 0; i < src_count; ++i)
            if (sources[i] != nullptr && sources[i]->Over2GIdcode()) return 1;
        return 0;
    }
    // The sum is 64 bits wide so that it can pass the 31-bit limit without wrapping.
    uint64_t sum = 0;
    // For type 4 the first source is left out, both from its own check and from the sum.
    for (uint16_t i = vrtl_file_type == 4 ? 1 : 0; i < src_count; ++i) {
        qwrRealObject* src = sources[i];
        if (src == nullptr) continue;
        if (src->Over2GIdcode()) return 1;
        // The qualified call takes the disk part's own maximum, not this class's version, which
        // narrows it to int.
        sum += src->qwrDisk::GetMaxVarIdcode();
        // The limit is 2,147,483,646. Two sources with maximum ids of 1,200,000,000 each pass
        // alone, but the second brings the sum to 2,400,000,000, so the warning is given and the
        // answer is 1.
        if (sum > 0x7FFFFFFE) {
            sysWarn("Virtual file may have too many source signals.\n");
            return 1;
        }
    }
    return 0;
}

// ---- debugging and display switches of the value-change reader ---------------------------------

qwaxRC qwrRealObject::qwrSetShowGlitchStartXtag(char on, qwaxXTag xtag) {
    // Returns 0 even when the object has no 2.x data and the switch is ignored, so the result does
    // not tell whether it took effect.
    if (Gen() == qwrFileGen::V2x && data20 != nullptr) qwrDisk::SetShowGlitchStartXTag(on, xtag);
    return 0;
}

qwaxRC qwrRealObject::qwrSetShowGlitchEndXtag(char on, qwaxXTag xtag) {
    if (Gen() == qwrFileGen::V2x && data20 != nullptr) qwrDisk::SetShowGlitchEndXTag(on, xtag);
    return 0;
}

void qwrRealObject::PrintNavDBInfo(qwrVar* var) {
    if (Gen() == qwrFileGen::V2x) qwrDisk::PrintNavDBInfo(var);
}

void qwrRealObject::PrintNavDBInfo(int idcode) {
    // A negative id is dropped here, before it is widened to the 64-bit id the disk part takes.
    if (Gen() == qwrFileGen::V2x && idcode >= 0) qwrDisk::PrintNavDBInfo(static_cast<int64_t>(idcode));
}
