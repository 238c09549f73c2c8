// The abstract reader interface: the out-of-line destructor, which also
// anchors the interface's virtual table in the library.
#include "qwrObject.h"

qwrObject::~qwrObject() = default;
