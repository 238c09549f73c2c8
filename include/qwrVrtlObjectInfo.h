// What qwrObject::qwrGetVrtlObjectInfo tells of a virtual reader object (a
// client includes this header beside qwrObject.h to call it): its
// kind and its source objects (the library's own array, valid while the
// object is open).
#pragma once

#include <cstdint>

#include "qwrObjectTypes.h"

class qwrRealObject;

struct qwrVrtlObjectInfo {
    qwaxVrtlFileType type;      // 1 switch, 2 split, 3 stitch, 4 streamlined
    qwrRealObject** src_objs;   // the source objects, in listing order
    uint16_t src_count;
};
