// The two value-change container operation tables. Each is allocated
// zero-filled and filled slot by slot with its edition's functions; the
// settings object builds both once and keeps them for the process.
#include "vcmem/vc_container_tables.h"

#include "sys/memory.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_container_shared.h"

qwrIVCContainer* BuildAVLVCContainerOps() {
    auto* t = static_cast<qwrIVCContainer*>(qwrCalloc(1, sizeof(qwrIVCContainer), "BuildAVLVCContainerOps"));
    if (t) qwrFillAVLVCContainerOps(t);
    return t;
}

qwrIVCContainer* BuildFlexibleVCContainerOps() {
    auto* t = static_cast<qwrIVCContainer*>(qwrCalloc(1, sizeof(qwrIVCContainer), "BuildFlexibleVCContainerOps"));
    if (t) qwrFillFlexibleVCContainerOps(t);
    return t;
}
