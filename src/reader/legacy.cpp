// The reader object's calls of the 1.x reader: the whole tree, the scope
// level, the header of a path, the block-map chains and the var records; the
// file's validity flag and the VCD and OZIX text outputs (both generations).
#include <cstdarg>

#include "file/qwrData.h"
#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "sys/messages.h"

qwaxRC qwrRealObject::ReadTree() { return qwrDisk::ReadTree(); }

// Only the low 16 bits of the reader's level count, read back as a signed number: 0xFFFF comes out
// as -1, and 0x10000 as 0.
int qwrRealObject::GetScopeLevel() { return static_cast<int16_t>(qwrDisk::GetScopeLevel() & 0xFFFF); }

void qwrRealObject::PopScopeLevel() { qwrDisk::PopScopeLevel(); }

void qwrRealObject::RegisterTreeCBFunc(qwaxTreeCBFunc cb, void* client_data) { qwrDisk::SetTreeCBFunc(cb, client_data); }

void qwrRealObject::RegisterTwoKHeaderCBFunc(qwrTwoKHeaderCBFunc cb) { qwrDisk::RegisterTwoKHeaderCBFunc(cb); }

bool qwrObject::GetHeaderSec(char* path, char (*cb)(qwrHeaderSec* header)) { return qwrDisk::GetHeaderSec(path, cb); }

char qwrRealObject::Peek2KHdr() { return qwrDisk::Peek2KHdr(); }

qwrVarRec* qwrRealObject::LocateVarId_ByVarIdcode(int idcode) { return qwrDisk::LocateVarId_ByVarIdcode(idcode); }

bool qwrRealObject::CheckFileValidFlag() { return qwrDisk::CheckFileValidFlag(); }

qwaxRC qwrRealObject::OpenVcd(char* path, char append) { return qwrDisk::OpenVcd(path, append); }

void qwrRealObject::CloseVcd() { qwrDisk::CloseVcd(); }

void qwrRealObject::WriteCharsToVcdBuf(char* text) { qwrDisk::WriteCharsToVcdBuf(text); }

qwaxRC qwrRealObject::OpenOzix(char* path) { return qwrDisk::OpenOzix(path); }

void qwrRealObject::CloseOzix() { qwrDisk::CloseOzix(); }

void qwrRealObject::WriteCharsToOzixBuf(char* text) { qwrDisk::WriteCharsToOzixBuf(text); }

void qwrRealObject::ReformatCharsToOzixBuf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // The variable arguments can't be passed on through another "...", so the reader's va_list
    // form is called.
    qwrDisk::VReformatCharsToTextBuf(false, format, ap);
    va_end(ap);
}

// The magic is tested first, so Refresh1x() runs for 1.x files alone; another generation gets 0
// without a refresh.
char qwrRealObject::Refresh() { return magic == QWAX_MAGIC_1X && qwrDisk::Refresh1x() ? 1 : 0; }

// The OZIX writer keeps var names as they are from now on.
qwaxRC qwrRealObject::qwrNoChangeOzixVarName() {
    if (IsVrtl()) {
        // Source 0 must exist whatever the virtual file type, even for the default case, which
        // doesn't need its result.
        if (sources == nullptr || src_count == 0 || sources[0] == nullptr) return -1;
        switch (vrtl_file_type) {
            case 1:
                return sources[0]->qwrNoChangeOzixVarName();
            case 4:
                // Starts at 1 because source 0 is called last, and its result is the one returned.
                // Null and flagged sources are passed over; a null skip_flags skips none. The flag
                // of source 0 isn't looked at.
                for (uint16_t i = 1; i < src_count; ++i)
                    if (sources[i] != nullptr && (skip_flags == nullptr || skip_flags[i] == 0))
                        (void)sources[i]->qwrNoChangeOzixVarName();
                return sources[0]->qwrNoChangeOzixVarName();
            default:
                // Here skip_flags isn't consulted and the sources' results are dropped: the answer
                // is 0 even when a source returned -1.
                for (uint16_t i = 0; i < src_count; ++i)
                    if (sources[i] != nullptr) (void)sources[i]->qwrNoChangeOzixVarName();
                return 0;
        }
    }
    // The switch lives in the 2.x data, so a 1.x file or an object without that data gets -1.
    if (magic == QWAX_MAGIC_1X || data20 == nullptr) return -1;
    data20->ozix_may_rename_vars = 0;
    return 0;
}
