// IJoinedFile: the interface of a file container, a file that holds other
// files (or, for the descriptor cache, a set of plain files). The descriptor
// layer (file/vfd.h) hands out a virtual descriptor for each contained file
// opened through a container and routes its reads, seeks, writes and close
// to the container with the container's own handle.
//
// The operations keep their fixed order (it is the order of the
// implementations' tables). Results: 0 success; -1 failure (bad argument,
// bad handle, I/O error, unknown name or index, operation not implemented);
// -3 memory exhausted; -9 a required pointer argument is null. Read, Seek
// and Write give the count or the new position as a signed 64-bit value, or
// -1.
//
// Every implementation carries a reference count that is 1 when the object
// is created; its creator owns that first reference, and each virtual
// descriptor on the container holds one more. Release destroys the object
// when the count drops to 0 or below.
#pragma once

#include <cstdint>

class IJoinedFile {
public:
    IJoinedFile() = default;
    IJoinedFile(const IJoinedFile&) = delete;
    IJoinedFile& operator=(const IJoinedFile&) = delete;

    virtual ~IJoinedFile() = default;
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // Builds a container from a virtual-file listing: the listing becomes
    // contained file 0, each source it names a further contained file.
    virtual int AddVirtualFile(const char* listingPath) = 0;
    // Replaces contained file 0 by another listing and reloads it.
    virtual int SetMainFile(const char* listingPath) = 0;
    // Appends a contained file.
    virtual int AddFile(const char* path, int* count, const char* prescope) = 0;
    // Writes the container out.
    virtual int CloseFiles() = 0;
    // Copies the text of contained file 0; with a null buffer only reports
    // its length.
    virtual int GetMainFileContent(char* buffer, unsigned size, int* length) = 0;
    virtual int GetContainedFileCount(int* count) = 0;
    // Copies the stored name of a contained file.
    virtual int GetContainedFileName(unsigned index, char* buffer, unsigned size, int* out) = 0;
    virtual int GetContainedFileSize(unsigned index, int64_t* size) = 0;
    virtual int GetContainedFileSize(const char* name, int64_t* size) = 0;
    // Opens a read handle on a contained file, positioned at 0.
    virtual int GetContainedFile(unsigned index, int* handle) = 0;
    virtual int GetContainedFile(const char* name, int* handle) = 0;
    // Reads at the handle's position and advances it.
    virtual int64_t Read(int handle, char* buffer, unsigned count) = 0;
    // whence 0 from the start, 1 from the position, 2 from the end of the
    // contained file; gives the new position.
    virtual int64_t Seek(int handle, int64_t offset, int whence) = 0;
    // Writes at the handle's position.
    virtual int64_t Write(int handle, const char* buffer, unsigned count) = 0;
    // Ends the use of a handle.
    virtual int Close(int handle) = 0;
    // Hands out the operating-system descriptor behind a handle.
    virtual int VirtualFdDecoder(int handle, int value, int* out) = 0;
};
