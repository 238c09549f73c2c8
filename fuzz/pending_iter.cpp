// Stand-ins, for the fuzz targets only, of the traversal-handle methods that
// the load target calls and that the library does not define yet. They are
// weak: the fuzz programs link every object of the library, so the real
// methods replace them as soon as they exist. Delete this file once the
// traversal code defines all three.
#include "qwrVCIterOne.h"

__attribute__((weak)) qwaxRC qwrVCIterOne::qwrGotoPrevVC() { return -1; }
__attribute__((weak)) void qwrVCIterOne::qwrFree() {}
__attribute__((weak)) unsigned int qwrVCIterOne::qwrGetByteCount() { return 0; }
