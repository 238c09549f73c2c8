// What the tree walk needs of parts that this reader does not have yet,
// each in the least form that keeps a walk correct:
//  - the var's extra information by var type: vars of the types that carry
//    none (and those whose information holds no bytes in the stream) read
//    nothing; any other type ends the var list with -1, because its bytes
//    cannot be passed over without their reader;
//  - the data-type map: looked up through the reader data's lookup function,
//    which nothing installs yet (no user data types are known);
//  - the chain-V area of hidden signals read after every scope walk.
#include <cstdint>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "qwaxTreeCB.h"
#include "reader/qwrNotBuilt.h"
#include "sys/messages.h"
#include "sys/misc.h"
#include "sys/qwaxoff.h"
#include "tree/qwrVar.h"
#include "tree/treeinternal.h"

qwaxRC qwrDisk::ReadVarExtraInfByType(qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* /*sbuf*/) {
    if (!var || !data20) return -1;
    const qwrData20& d = *data20;
    const unsigned code = rec.type & 0x3F;
    char flag = 0;
    const char ams = IsAMSUnifyFile() ? 1 : 0;
    const bool extTypes = qwaxFileTypeHasExtVarType(d.fixed_hdr.file_type, &flag, ams) == 0 && flag != 0;
    bool carries = rec.dtidcode == 313;
    if ((code >= 54 && code <= 62) || code == 48) carries = carries || extTypes;
    switch (rec.type) {
        case 49: carries = carries || d.fixed_hdr.stream_extra_inf == 1; break;
        case 51: case 52: case 53: case 43: case 38: case 39: case 40: case 41: carries = true; break;
        default: break;
    }
    if (!carries) return 0;
    sysWarn("The extra information of var type %u is not read by this reader.\n", static_cast<unsigned>(rec.type));
    return -1;
}

bool qwrDisk::GetTreeDataTypeEntry(int dt_idcode, qwrDTEntryView* out) {
    if (!data20 || !out || !data20->tree.dt_lookup) return false;
    return data20->tree.dt_lookup(this, dt_idcode, out);
}

qwaxRC qwrDisk::ReadChainV(qwrScanBuf* /*vbuf*/) {
    if (!data20) return -1;
    const qwrData20& d = *data20;
    const bool present = d.flush_hdr.method_recording == 1 &&
                         (d.flush_hdr.file_status != 0 ||
                          qwaxOffToU64(d.close_hdr.chain_v_file_uoff, d.machine_endian_type) != 0);
    if (present) qwrNotBuilt("ReadChainV");
    return 0;
}
