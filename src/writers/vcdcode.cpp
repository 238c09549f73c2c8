// VCD identifier codes: the bijective base-94 numeral of an idcode over the
// printable characters '!' .. '~', least significant digit first.
#include <cstdio>

#include "qwax2vcd.h"
#include "sys/messages.h"
#include "writers/vcd_internal.h"

void QwaxIdcodeToVcdIdcode(int idcode, char* out) {
    if (out == nullptr) {
        sysWarn("Return idcode can't be NULL in QwaxIdcodeToVcdIdcode().\n");
        sysCnlAssert(__FILE__, __LINE__);
        return;
    }
    if (idcode < 0) {
        sysWarn("Idcode can't < 1 in QwaxIdcodeToVcdIdcode().\n");
        sysCnlAssert(__FILE__, __LINE__);
        return;
    }
    size_t k = 0;
    if (idcode > 0) {
        unsigned n = static_cast<unsigned>(idcode) - 1;
        while (n >= 94) {
            out[k++] = static_cast<char>(33 + n % 94);
            n = n / 94 - 1;
        }
        out[k++] = static_cast<char>(33 + n);
    }
    out[k] = '\0';
}

namespace qwrvcd {

bool VarIdText(int idcode, const char* name, char out[kIdRoom]) {
    if (idcode < 1) {
        // An idcode without a code would declare the var under an empty or
        // stale identifier.
        sysWarn("The var %s has no valid idcode (%d).\n", name ? name : "(null)", idcode);
        sysWarn("This var is not dumped into vcd.\n");
        return false;
    }
    QwaxIdcodeToVcdIdcode(idcode, out);
    return true;
}

}  // namespace qwrvcd
