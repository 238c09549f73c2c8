// LRUFile: the process-wide descriptor cache through which vfdOpen opens
// every plain path.
//
// While fewer than maxDirectFiles files are open through it, a file gets an
// ordinary operating-system descriptor. Beyond that each file becomes an
// entry of the cache behind a virtual descriptor (the entry's index is the
// container handle), and the cache keeps at most `capacity` of the idle
// entries' operating-system descriptors open: when another is needed the
// least recently used idle one is closed (its position saved) and reopened
// at that position when the entry is used again.
//
// Settings, read once when the cache is made: LRU_MAX_CAPACITY (default
// 500; a negative value never closes an idle descriptor, 0 keeps none open
// between uses) and MAX_FILE_WITHOUT_LRU (default 200), each a decimal
// number (a value without digits reads as 0).
//
// A reopen uses the flags of the first open without O_CREAT, O_TRUNC and
// O_EXCL, so an output file is never truncated or created a second time,
// and it refuses a path that now names another file than the one first
// opened.
//
// Every field is guarded by the cache's own lock; the read, write or seek
// itself runs outside it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "file/IJoinedFile.h"
#include "platform/platform.h"

struct LRUFileEntry {
    std::string path;           // the path passed to the open
    int64_t savedPosition = 0;  // position saved when the descriptor was closed by eviction
    int sysFd = -1;             // operating-system descriptor while the entry is open
    int openFlags = 0;          // flags of the first open (a reopen drops the creating ones)
    int mode = 0;               // permission mode of the first open
    int useCount = 0;           // I/O calls using the descriptor now; above 0 it cannot be evicted
    unsigned char isOpen = 0;   // 1 while sysFd is an open descriptor of this entry
    unsigned char closed = 0;   // 1 once LRUFile::Close ended the entry
    dev_t dev = 0;              // identity of the file first opened
    ino_t ino = 0;
};

class LRUFile final : public IJoinedFile {
public:
    // The process-wide cache, made on the first call; null (after the
    // warning "LRUFile::OpenPLRUObj, memory is exhausted\n") when it cannot
    // be allocated.
    static LRUFile* OpenPLRUObj();

    // A cache with its settings read from the environment now. The process
    // uses the one of OpenPLRUObj; tests may make their own.
    LRUFile();
    ~LRUFile() override = default;

    // Opens a file: an operating-system descriptor, a virtual descriptor
    // over this cache, or -1. Called by vfdOpen.
    int Open(const char* path, int flags, int mode);
    // Opens the file, appends an entry and lists it: 0 and its index, or -1.
    int OpenFileWithLRU(const char* path, int flags, int mode, int* index);
    // Makes the entry's descriptor available for one use: 0 and the
    // descriptor, or -1. Called under the lock.
    int HdGetSysFdFromLRU(int index, int* fd);
    // Ends one use of the entry's descriptor; always 0. Called under the lock.
    int ReleaseToLRU(int index);
    // One read (method 0), write (1) or seek (2) on an entry.
    int64_t ExecuteIOMethod(int index, void* buf, unsigned count, int64_t offset, int whence, int method);
    // Closes an operating-system descriptor for vfdClose: 0 or -1. A
    // descriptor this cache opened directly no longer counts as open.
    int CloseSysFd(int fd);

    // IJoinedFile. The container operations do nothing and answer 0.
    void AddRef() override;
    void Release() override;
    int AddVirtualFile(const char*) override { return 0; }
    int SetMainFile(const char*) override { return 0; }
    int AddFile(const char*, int*, const char*) override { return 0; }
    int CloseFiles() override { return 0; }
    int GetMainFileContent(char*, unsigned, int*) override { return 0; }
    int GetContainedFileCount(int*) override { return 0; }
    int GetContainedFileName(unsigned, char*, unsigned, int*) override { return 0; }
    int GetContainedFileSize(unsigned, int64_t*) override { return 0; }
    int GetContainedFileSize(const char*, int64_t*) override { return 0; }
    int GetContainedFile(unsigned, int*) override { return 0; }
    int GetContainedFile(const char*, int*) override { return 0; }
    int64_t Read(int handle, char* buffer, unsigned count) override;
    int64_t Seek(int handle, int64_t offset, int whence) override;
    int64_t Write(int handle, const char* buffer, unsigned count) override;
    int Close(int handle) override;
    int VirtualFdDecoder(int handle, int value, int* out) override;

    // Observers.
    int Capacity() const { return capacity; }
    int MaxDirectFiles() const { return maxDirectFiles; }
    int OpenCount();
    // Entries whose descriptor is open and idle in the list.
    size_t ListedCount();

private:
    bool ValidHandle(int handle) const;
    // The checks of a Read, Write or Seek call: a missing buffer or a bad
    // handle is a caller error (warning, consistency report, false).
    bool CheckIOCall(int handle, bool bufferMissing, const char* nullBufferText, const char* badHandleText);
    // Saves the entry's position and closes its descriptor.
    void Evict(LRUFileEntry& e);
    // Opens the entry's file again at its saved position: the descriptor,
    // or -1. seekFailText is the warning for a failed seek.
    int Reopen(LRUFileEntry& e, const char* seekFailText);

    platCriticalSection lock;
    int refCount = 1;
    int capacity = 500;
    int maxDirectFiles = 200;
    int openCount = 0;
    std::vector<LRUFileEntry> entries;
    std::list<int> lruList;                             // most recently released first
    std::map<int, std::list<int>::iterator> lruIndex;   // entry index -> its node
    std::map<int, int> pinned;                          // entry index -> descriptor
    std::set<int> directFds;                            // descriptors opened directly
};
