// Opening the files the library reads, and the data root that confines them.
//
// Every file the library opens (a waveform file, its companion and lock
// files, the split value-change files, the sources named by a virtual-file
// descriptor, the members of joined files) is opened by sysOpenFile, which
// opens regular files only and never waits (platOpenRegular).
//
// The data root: when it is set, only files that lie below it are opened.
// A path is taken as the absolute path (a relative one below the current
// directory), it must begin with the root's real path, and the rest is
// resolved by the kernel strictly below the root's directory descriptor, so
// a symbolic link or a ".." that leads out of the root, even one put in
// place after any earlier check, makes the open fail as for a missing file
// (errno ENOENT). The root is the setting QWR_ENV_DATA_ROOT as it stands at
// each open, until sysSetDataRoot (the exported call qwrObject::qwrSetDataRoot)
// sets one for the whole process; from then on the setting is not read.
#pragma once

#include <string>

// Opens a file for reading (or a lock file for read-write) through the data
// root: the descriptor, or -1 with errno set (ENOENT for a file outside the
// root, EINVAL for one that is not a regular file).
int sysOpenFile(const char* path, int flags, int mode = 0);
// Removes a file (not a directory) through the data root: true when removed.
bool sysUnlinkFile(const char* path);
// Sets the data root for the process (null or empty: back to the setting):
// 0, or -1 when the folder cannot be opened; every open then fails until another root is set or the root is
// cleared, so that a root asked for never silently becomes no root.
int sysSetDataRoot(const char* dir);
// The data root's real path; empty when none is set.
std::string sysDataRoot();

// While it lives, the library's own temporary file at path (one it has just
// made itself, such as the copy of a joined file's listing) is opened and
// removed as the path stands, wherever the data root lies: it belongs to no
// request, and the root would otherwise hide it from the library that made it.
class sysOwnTempFile {
public:
    explicit sysOwnTempFile(std::string path);
    ~sysOwnTempFile();
    sysOwnTempFile(const sysOwnTempFile&) = delete;
    sysOwnTempFile& operator=(const sysOwnTempFile&) = delete;

private:
    std::string path_;
};
