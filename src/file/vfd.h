// The descriptor layer: every byte the library reads from a waveform file, a
// companion file or a side file goes through these calls.
//
// A descriptor is a plain int. Values below QWR_VFD_BASE are descriptors of
// the operating system; values from QWR_VFD_BASE on are virtual descriptors:
// keys of a process-wide table that names the container (IJoinedFile) and
// the container's own handle. Virtual descriptors are numbered from
// QWR_VFD_BASE on in the order they are made and are never handed out twice.
//
// Offsets and positions are 64-bit throughout.
//
// Locking: one process-wide read lock covers each vfdRead and each whole
// positioned read of vfdPread, so that two readers sharing a descriptor
// never interleave a position change with a read. A container's own lock is
// only ever taken inside it, never the other way round.
#pragma once

#include <cstddef>
#include <cstdint>

class IJoinedFile;

constexpr int QWR_VFD_BASE = 0x10000000;

inline bool vfdIsVirtual(int fd) { return fd >= QWR_VFD_BASE; }

// Opens a path: inside the container when one is given (the path is then the
// name of a contained file), else through the descriptor cache (LRUFile),
// which gives an operating-system descriptor while few files are open and a
// virtual one beyond that. flags and mode are those of POSIX open. An RTD
// file stands for the waveform file it names, which is opened instead (and
// *viaRtd, when given, tells so).
// Returns the descriptor, or -1 (a null path, a directory, a failed open).
int vfdOpen(const char* path, int flags, int mode, IJoinedFile* container, bool* viaRtd = nullptr);
// A virtual descriptor for a handle the container has already opened; takes
// one reference on the container. -1 for a null container (or when the
// descriptor numbers are used up).
int vfdRegister(int handle, IJoinedFile* file);
// As POSIX lseek: the new position, or -1.
int64_t vfdLseek(int fd, int64_t offset, int whence);
// As POSIX read: the count read (0 at the end), or -1.
int64_t vfdRead(int fd, void* buf, size_t count);
// Reads at an absolute offset and leaves the descriptor's position where it
// was: the count read, or -1 (also when a position could not be set or put
// back).
int64_t vfdPread(int fd, void* buf, size_t count, int64_t offset);
// As POSIX write: the count written, or -1.
int64_t vfdWrite(int fd, const void* buf, size_t count);
// As POSIX close: 0, or -1. Closing a virtual descriptor releases its
// container, which may destroy it.
int vfdClose(int fd);

// Makes the table of virtual descriptors (the library does so once at load).
void vfdTableReady();

// Reads exactly n bytes at the position (vfdReadExact) or at an offset
// (vfdPreadExact); false on an error or an early end of the file.
bool vfdReadExact(int fd, void* buf, size_t n);
bool vfdPreadExact(int fd, void* buf, size_t n, int64_t offset);

// Opens the joined file at the path read-only and hands out its container
// with one reference owned by the caller (file/joinedfile.cpp): 0, -9 for a
// null out pointer, -3 when memory is exhausted, else the open's error (-1;
// silent for a file that is no joined file, with a warning for a damaged one).
int CreateJoinedFile(const char* path, IJoinedFile** out);

// Brings a 64-bit field of a container format (stored little-endian) to the
// host's order; nothing to do on this little-endian build.
void SwapInt64ForHost(int64_t* value);
