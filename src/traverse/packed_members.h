// Packed members made for traversal handles: what the object's life needs
// of them from the layers above.
#pragma once

class qwrRealObject;

namespace qwrtrv {
// Frees every member made for a handle (the object's data is destroyed).
void FreeHandleMembers(qwrRealObject* obj);
// A member of a virtual object holds one member record per source.
// Whether var is the member's own record or one of its sources' records.
bool MemberHoldsVar(const struct qwrPKVar* m, const struct qwrVar* var);
// Whether a handle still walks the member or one of its sources' records.
bool MemberInUse(const struct qwrPKVar* m);
// Frees the sources' records, unloading them in their objects first when
// unload is set (their value changes otherwise go with the sources' regions).
void FreeSourceMembers(struct qwrPKVar* m, bool unload);
}  // namespace qwrtrv
