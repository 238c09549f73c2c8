// The computed-var table of the object data (load/varkind.cpp).
#pragma once

struct qwrObjData20;

namespace qwrload {

// Frees the table and its pool when they exist and forgets them.
void FreeComputedVarTable(qwrObjData20* od);

}  // namespace qwrload
