// Small path and file services: the kind and size of a file, the directory
// part of a path, normalised full paths, a one-shot directory listing,
// creation of a directory with its parents and removal of a file.
//
// Paths are POSIX paths: '/' is the only separator and a path is absolute
// when it begins with '/'. The text results of sysDirName, sysNormPath and
// sysFullPath live in one process-wide path buffer: each call replaces what
// the previous one returned, so copy a result before the next call.
#pragma once

#include <cstdint>
#include <string>

struct platDir;

// Kinds reported by sysGetFileKind.
enum {
    SYS_FILE_NONE = 0,       // missing (or a null path)
    SYS_FILE_DIRECTORY = 3,  // a directory
    SYS_FILE_OTHER = 5,      // anything else that exists
};

// A directory listing started by sysOpenDir. The caller allocates the record
// with sysMalloc; sysCloseDir ends the listing and frees it.
struct sysDirIter {
    const char* name;     // the current entry's name (owned by the listing)
    platDir* handle;      // the open listing
    unsigned char first;  // 1: the first entry is in place
};

// 3 for a directory, 5 for anything else that exists, 0 when the path does
// not exist or is null.
int sysGetFileKind(const char* path);
// Size in bytes of an existing file or directory (64-bit); -1 when the path
// does not exist or is null.
int64_t sysGetFileSize(const char* path);
// The directory part of the path: up to the last '/', with a run of
// separators before it dropped; "." when there is none, "/" for a path whose
// only separator leads it.
char* sysDirName(const char* path);
// The same directory part as a string of its own (the path buffer is left
// alone); "." for a null path.
std::string sysDirPart(const char* path);
// The path with doubled separators collapsed (a path may begin with two);
// null for a null or empty path or one of 1,024 bytes or more.
char* sysNormPath(const char* path);
// The absolute, normalised path: a relative path is put behind the base (a
// null base or "./": the current directory; a relative base is itself taken
// from the current directory); "." parts drop and ".." parts remove the part
// before them. A path that begins with "~" keeps its form. Null for a null,
// empty or 1,024-byte-or-longer path, an empty or overlong base, a ".."
// above the root, or when the current directory is unknown.
char* sysFullPath(const char* path, const char* base);
// True when the (normalised) path begins with '/'.
bool sysIsAbsPath(const char* path);
// Starts a listing of the directory into the caller's record: on success the
// record holds the open listing and the first entry; null when the listing
// cannot start (or the directory is null).
sysDirIter* sysOpenDir(sysDirIter* iter, const char* dir);
// Ends the listing and frees the record: nonzero on success, 0 when the
// system reports an error, -1 for a null record.
int sysCloseDir(sysDirIter* iter);
// Creates the directory and every missing parent: 0 on success; -1 on
// failure, which includes a directory that already exists.
int sysMakeDirs(const char* path);
// Removes the file at the path's full form: true when it was removed; false
// when it does not exist, cannot be removed or is a directory.
bool sysRemoveFile(const char* path);
