// File offsets and the birth time, for the reader: the offset routines of
// sys/qwaxoff.h over the descriptor layer, with this reader's endian type.
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"

namespace {

// Offsets of the header parts are held in host order: the machine endian
// type of the reader data, little endian on this build.
int machineEndian(const qwrData20* d) { return d ? d->machine_endian_type : QWR_ENDIAN_LITTLE; }

}  // namespace

int64_t qwrDisk::CvtQwaxBirthTimeToTimeT(const qwaxBirthTime& birth, unsigned pointerLength, int endianType,
                                         unsigned version) {
    // The pointer length is the writer's byte of the fixed header: a damaged
    // file can hold any value there, and such a file has no birth time. The
    // endian type is this reader's own, so an unknown one is our fault.
    if (pointerLength != 4 && pointerLength != 8) return 0;
    if (!(pointerLength == 8 && version > 22) && !qwaxEndianTypeValid(endianType)) {
        (void)QWR_CHECK(false);
        return 0;
    }
    return qwaxBirthTimeToTimeT(birth, pointerLength, endianType, version);
}

const char* qwrDisk::QwaxOffToStr(const qwaxOff& off) {
    const unsigned pointerLength = data20 ? data20->fixed_hdr.pointer_length : 8;
    return qwaxOffToStr(off, machineEndian(data20), pointerLength);
}

qwaxRC qwrDisk::LseekToQwaxOff(int fd, const qwaxOff& off) {
    return qwaxOffLseek(fd, off, machineEndian(data20), vfdLseek);
}

void qwrDisk::QwaxOffAMinusBIsC(const qwaxOff& a, const qwaxOff& b, qwaxOff& c) {
    (void)qwaxOffAMinusBIsC(&a, &b, &c, machineEndian(data20));
}
