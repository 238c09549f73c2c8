// Unloading a var's value changes through the file's container table: the
// step of qwrDisk::UnloadIncoreVarVCList past the reference check.
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/qwrVar.h"
#include "sys/messages.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_unload.h"

qwaxRC qwrDisk::OpenUnloadVarByContainer(qwrVar* var) {
    // The unloaders of vcmem/vc_unload.h run over the file's container table and
    // value-change regions. Without a table no value change can have been
    // loaded.
    if (var->head_vc_mem_list == nullptr && var->tail_vc_mem_list == nullptr && var->vc_container == nullptr)
        return 0;
    const qwrIVCContainer* table = GetQwaxVCContainer();
    if (table == nullptr) {
        (void)QWR_CHECK(false);
        return -1;
    }
    return qwrVarUnloader<qwrIVCContainer>{this, table, GetVCRegions()}.Run(var);
}
