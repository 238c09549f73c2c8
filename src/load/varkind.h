// The computed-var table of the object data (load/varkind.cpp).
#pragma once

struct qwrObjData20;

namespace qwrload {

// Frees the table and its pool when they exist and forgets them.
void FreeComputedVarTable(qwrObjData20* od);

// Enters the client's handle of a computed var into the table (made
// already) unless it is there: 0, or -3 after "Memory resources are
// exhausted.\n" when the pool has no node left.
int AddComputedVarHandle(qwrObjData20* od, void* oem_hdl, int idcode);

}  // namespace qwrload
