// JoinedFile: the container over a joined file, one file that carries a
// virtual-file listing together with the waveform files it names.
//
// Joined-file format (all integers little-endian):
//
//   header, offset 0, 16 bytes
//     0   4  int32 reserved, 0
//     4   4  int32 magic 0x07151129
//     8   8  int64 offset of the table header
//   the bytes of contained files 1, 2, ... (byte-exact copies of the
//   members), then the listing (contained file 0), one line feed after each
//   line, then the table:
//   table header, 28 bytes
//     0  16  "JOINEDFILETABLE:"
//     16  4  int32 reserved, 0
//     20  4  int32 count of contained files
//     24  4  int32 bytes to skip before the first entry
//   entries, one per contained file in index order (entry 0: the listing)
//     0   4  int32 index          4   4  int32 entry length (32 + name length)
//     8   8  int64 size           16  8  int64 offset in the joined file
//     24  4  int32 bytes to skip before the name
//     28  4  int32 name length, NUL included
//     32  n  the stored name (a base name, '_' put in front to keep it unique)
//
// Every count, length, size and offset of the table is checked against the
// joined file's size before anything is allocated or read, and a member's
// range must lie inside the file: a damaged table fails the open. Reads of a
// member never pass its end and never answer a short read as success.
//
// The writer (CloseFiles) writes the whole new joined file beside the old
// one and renames it over the old one only when it is complete.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "file/IJoinedFile.h"
#include "platform/platform.h"

class JoinedFile final : public IJoinedFile {
public:
    JoinedFile() = default;
    ~JoinedFile() override;

    // Opens the joined file read-only and loads its table and listing: 0,
    // -9 for a null path, -1 (a second open, a file that is no joined file,
    // a damaged table), -3 when memory is exhausted.
    int Open(const char* path);

    void AddRef() override;
    void Release() override;
    int AddVirtualFile(const char* listingPath) override;
    int SetMainFile(const char* listingPath) override;
    int AddFile(const char* path, int* count, const char* prescope) override;
    int CloseFiles() override;
    int GetMainFileContent(char* buffer, unsigned size, int* length) override;
    int GetContainedFileCount(int* count) override;
    int GetContainedFileName(unsigned index, char* buffer, unsigned size, int* out) override;
    int GetContainedFileSize(unsigned index, int64_t* size) override;
    int GetContainedFileSize(const char* name, int64_t* size) override;
    int GetContainedFile(unsigned index, int* handle) override;
    int GetContainedFile(const char* name, int* handle) override;
    int64_t Read(int handle, char* buffer, unsigned count) override;
    int64_t Seek(int handle, int64_t offset, int whence) override;
    int64_t Write(int handle, const char* buffer, unsigned count) override;
    int Close(int handle) override;
    int VirtualFdDecoder(int handle, int value, int* out) override;

    // The lines of the current listing (without line ends).
    const std::vector<std::string>& ListingLines() const { return listingLines; }

private:
    struct ContainedFile {
        bool isStored = false;
        std::string name;     // stored name, or the path while not yet stored
        int64_t size = -1;
        int64_t offset = -1;
        std::string prescope;
    };
    struct JoinedReadHandle {
        int64_t start, end, position;
    };

    int LoadJoinedFile();
    int LoadJoinedFileHeader(int64_t* tableOffset);
    int LoadJoinedFileTableHeader(int64_t tableOffset, int* count, int64_t* entriesAt);
    int LoadJoinedFileTable(int count, int64_t at);
    int LoadVirtualQWAXFile();
    int AddMainFile();
    int ReadJoinedFile(char* buffer, int64_t offset, int64_t count);

    int CheckNewFiles();
    int CheckQWAXFile(const std::string& name);
    int AppendHeader(int fd, int64_t tableOffset);
    int AppendFileContent(int fd, int64_t* pos, ContainedFile& file);
    int RenameFile(ContainedFile& file);
    int AppendVirtualFile(int fd, int64_t* pos);
    void RewriteVirtualFile();
    int AppendJoinedFileTableHeader(int fd, int64_t* pos);
    int AppendJoinedFileTable(int fd, int64_t* pos);
    int CloseJoinedFile();
    int CloseQWAXFile();
    int OpenMember(const std::string& name);

    int refCount = 1;
    std::string path;
    int joinedFd = -1;
    int64_t joinedSize = 0;
    int memberFd = -1;
    std::vector<ContainedFile> contained;
    std::map<std::string, int> nameIndex;
    std::string listingDir;
    char* copyBuffer = nullptr;
    size_t copyBufferSize = 0;
    bool listingNeedsRewrite = true;
    std::vector<JoinedReadHandle> handles;
    std::vector<std::string> listingLines;
    bool hasPrescopeSection = false;
    platCriticalSection lock;
};
