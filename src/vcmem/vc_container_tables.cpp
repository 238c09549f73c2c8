// Stand-in for the container operation tables until the value-change
// containers exist: no table is built yet.
#include "vcmem/vc_container_tables.h"

qwrIVCContainer* BuildAVLVCContainerOps() { return nullptr; }
qwrIVCContainer* BuildFlexibleVCContainerOps() { return nullptr; }
