// The two value-change container operation tables (AVL and flexible). Each is
// built once per process, by the settings object, and kept until the process
// ends.
#pragma once

struct qwrIVCContainer;

// A new table of the AVL container, or null when it cannot be built.
qwrIVCContainer* BuildAVLVCContainerOps();
// A new table of the flexible container, or null when it cannot be built.
qwrIVCContainer* BuildFlexibleVCContainerOps();
