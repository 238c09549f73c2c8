// An entry of an object's visible form-bus list: a formed bus that load on
// drawing forms around the times it is walked to, with its members.
#pragma once

#include "qwrObjectTypes.h"

struct qwrVisibleFormBusSig {
    void* link;     // chain link of the hash
    qwrVar* bus;    // the key
    int* idcodes;   // own copy of the member idcodes, in bus order
    unsigned int n;
};
