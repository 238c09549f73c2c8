// The memory report of the value-change containers of an open file.
#include "reader/avlusage.h"

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/qwrVar.h"
#include "vcmem/vc_container.h"

// Sums the node counts of the loaded vars' containers, asking the container function table for
// each count; a null disk, reader data, table or count function gives 0.
uint64_t qwrAVLNodeBytes(qwrDisk* disk) {
    qwrData20* d = disk != nullptr ? disk->data20 : nullptr;
    const qwrIVCContainer* table = disk != nullptr ? disk->GetQwaxVCContainer() : nullptr;
    if (d == nullptr || table == nullptr || table->GetCtnrNodeCount == nullptr) return 0;
    uint64_t total = 0;
    const uint64_t max = disk->GetHdrMaxVarIdcode();
    // The header's maximum is inclusive and the manager's count exclusive; whichever is reached
    // first ends the walk.
    for (uint64_t id = 0; id <= max && id < d->var_manager.count; ++id) {
        const qwrVar* var = disk->GetVarPtrByVarIdcode_Const(static_cast<int64_t>(id));
        if (var == nullptr || var->vc_container == nullptr) continue;
        total += 64u * uint64_t{table->GetCtnrNodeCount(static_cast<qwrVCCtnr*>(var->vc_container))};
    }
    return total;
}
