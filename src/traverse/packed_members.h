// Packed members made for traversal handles: what the object's life needs
// of them from the layers above.
#pragma once

class qwrRealObject;

namespace qwrtrv {
// Frees every member made for a handle (the object's data is destroyed).
void FreeHandleMembers(qwrRealObject* obj);
}  // namespace qwrtrv
