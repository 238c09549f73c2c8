// Where the tree walk meets the other readers of the hierarchy: the var's
// extra information by var type and the data-type map (a test may install
// its own lookup). The chain-V list of hidden signals read after every scope
// walk is tree/chainv.cpp's.
#include <cstdint>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "qwaxTreeCB.h"
#include "sys/messages.h"
#include "sys/misc.h"
#include "sys/qwaxoff.h"
#include "file/qwrVar.h"
#include "tree/fieldtypes.h"
#include "tree/treeinternal.h"
#include "tree/typetables.h"

qwaxRC qwrDisk::ReadVarExtraInfByType(qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* sbuf) {
    if (!var || !data20) return -1;
    return ReadVarExtraInf(var, rec, sbuf);
}

bool qwrDisk::GetTreeDataTypeEntry(int dt_idcode, qwrDTEntryView* out) {
    if (!data20 || !out) return false;
    if (data20->tree->dt_lookup) return data20->tree->dt_lookup(this, dt_idcode, out);
    const qwrDataTypeMap* m = GetDataTypeMapByDataTypeIdcode(dt_idcode);
    if (!m) return false;
    out->kind = static_cast<uint8_t>(m->info & QWR_DTMAP_TYPE_CODE);
    out->parent_dt_idcode = m->parent_dt_idcode;
    out->size = m->size;
    out->std_logic = (m->info & QWR_DTMAP_STD_LOGIC) ? 1 : 0;
    return true;
}

// The open's release of the hierarchy reader's tables and of the data-type
// maps.
void qwrDisk::OpenCleanUpTree() {
    if (data20 != nullptr && qwaxIsMagic20(magic)) data20->tree->Release();
}

void qwrDisk::OpenCleanUpDataTypeMaps() {
    if (data20 != nullptr && qwaxIsMagic20(magic)) {
        data20->types->Release();
        data20->ftypes->Release();
    }
}
