// The static descriptor calls of the public interface: each forwards to the
// file layer's function of the same name.
#include "file/qwrDisk.h"
#include "qwrObject.h"

char qwrObject::IsVrtlFile(char* path) { return qwrDisk::IsVrtlFile(path) ? 1 : 0; }

char qwrObject::IsVrtlFile(char* path, int* kind) {
    int k = 0;
    const bool is = qwrDisk::IsVrtlFile(path, kind != nullptr ? kind : &k);
    return is ? 1 : 0;
}

qwaxRC qwrObject::ParseVrtlFile(char* path, qwrVrtlFileInfo& info) { return qwrDisk::ParseVrtlFile(path, info); }

qwaxRC qwrObject::ParseVrtlFile(char* path, qwaxVrtlFileInfo& info) { return qwrDisk::ParseVrtlFile(path, info); }

qwaxRC qwrObject::SaveVrtlFile(char* path, qwrVrtlFileInfo& info) { return qwrDisk::SaveVrtlFile(path, info); }
