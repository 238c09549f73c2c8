// The two value-change container operation tables. Each is allocated
// zero-filled and filled slot by slot with its edition's functions; the
// settings object keeps both for the process. This layer registers their
// builder with the settings object while the library is loaded.
#include "vcmem/vc_container_tables.h"

#include "sys/memory.h"
#include "sys/settings.h"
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

namespace {

void BuildContainerTables(qwrSingleton& s) {
    s.avlVCContainer = BuildAVLVCContainerOps();
    s.flexVCContainer = BuildFlexibleVCContainerOps();
}

struct ContainerTableRegistration {
    ContainerTableRegistration() { qwrSingleton::RegisterContainerTableBuilder(&BuildContainerTables); }
} gContainerTableRegistration;

}  // namespace
