// The two value-change container operation tables (AVL and flexible). Each is
// built once per process, for the settings object (through the builder this
// layer registers with it), and kept until the process ends. The table and
// its slots: vcmem/vc_container.h.
#pragma once

struct qwrIVCContainer;

// A new table of the AVL container (every slot filled but
// GetCtnrLastAppendedNode, which only flexible-edition code calls), or null
// when it cannot be allocated.
qwrIVCContainer* BuildAVLVCContainerOps();
// A new table of the flexible container, or null when it cannot be allocated.
qwrIVCContainer* BuildFlexibleVCContainerOps();
