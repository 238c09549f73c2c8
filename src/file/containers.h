// Records of the file containers and of the texts they carry: the chunked,
// compressed container of KXW indexes and RTD files, the parsed KXW index and
// RTD table, the parsed listing of a joined file, and the merged region of
// split value-change files inside a waveform file.
//
// KXW / RTD container (integers 32-bit in the reading machine's order):
//
//   offset  size   content
//   0       4      magic: 0x94189400 KXW index, 0x94189487 RTD file
//   4       4      buffer size B, 1 .. 0x100000 (unsigned)
//   8       1016   not read
//   1024    ...    chunks: u32 length L (0 <= L <= B), L bytes of zlib data,
//                  one checksum byte (XOR fold of the L bytes); the length
//                  0xFFFF9487 ends the stream. Each chunk decompresses to
//                  fewer than B bytes of text, and its end also ends a line.
#pragma once

#include <cstdint>

#include "sys/vrtlfileinfo.h"

class IJoinedFile;
struct qwCmpObj;

constexpr uint32_t QWR_KXW_END_MARKER = 0xFFFF9487;
constexpr uint32_t QWR_KXW_MAX_BUFFER = 0x100000;
constexpr unsigned QWR_KXW_HEAD_BYTES = 1024;
constexpr int QWR_MAX_VRTL_SOURCES = 10240;
constexpr int QWR_KXW_LINE_BYTES = 8320;  // line buffers of the container's readers

// The reader handle of an open container: it hands out the text line by line.
struct KXWFileHandle {
    int fd;               // the container file
    int bufSize;          // B
    char* buf;            // text of the current chunk (B bytes and a NUL)
    char* cursor;         // next line within buf
    qwCmpObj* cmp;        // work memory of the decompression
    int consumed;         // bytes of the current chunk consumed
    int valid;            // bytes of text in the current chunk; -1 after the end marker
    char* input;          // the current chunk as stored (B bytes and the checksum byte)
    bool failed;          // a read failed: every later read fails too
    int64_t pos;          // where the next chunk starts in the file
    bool ownsFd;          // the handle closes fd
};

// A parsed KXW index: the sources of the virtual-file descriptor it holds.
struct kxwFileInfo {
    char* path;        // the index path (interned)
    int mode;          // 1 switch, 2 split, 3 stitch, 4 streamlined
    int src_count;
    char** src_paths;  // a process-wide table, replaced by the next KXW parse
};

// One entry of an RTD table (the path; the rest is filled by the loading of
// RTD-based sources).
struct qwrRTDEntry {
    char* path;
    uint32_t extra[4];
};

// A parsed RTD file: rows of file entries.
struct qwrRTDStruct {
    KXWFileHandle* handle;
    int version;
    int file_count;
    int entries_per_file;
    qwrRTDEntry** table;  // file_count rows of entries_per_file entries; a row no line names stays null
};

// The listing inside a joined file, parsed.
struct qwaxJoinedFileInfo {
    char* joined_path;      // the joined file (interned)
    int version;
    char* listing_path;     // the temporary copy that was parsed (removed again)
    int mode;               // 1 switch .. 4 streamlined
    int src_count;
    char** src_paths;
    char** scope_lists;
    char* scope_separator;
};

// A merged region of split value-change files inside the file open on fd,
// at offset; owner is the container that fd belongs to (or null; a reference
// is held on it). 0 with the container in *out (one reference, the
// caller's), or -1 with a warning.
int CreateMergedFile(int fd, int64_t offset, IJoinedFile* owner, IJoinedFile** out);

// Where a source named in a descriptor or a KXW index is (the file-finding
// rules of descriptors): the interned path, or null after noPwdMsg when the
// descriptor's directory is relative and PWD is unset. With joined set the
// name (a member of a joined file) is taken as written.
const char* qwrFindSourceFile(const char* name, const char* pwd, const char* dir, bool joined, const char* noPwdMsg);

// The waveform file an RTD file names (the path of its third line), read
// from a descriptor of the descriptor layer already open on the RTD file;
// path names it in messages. Freed by the caller with sysFree; null when
// there is none.
char* qwrGetRepresentQWAXFromRTDFd(int fd, const char* path);
