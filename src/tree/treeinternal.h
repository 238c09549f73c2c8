// Helpers shared by the files of the hierarchy reader.
#pragma once

#include <cstdint>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "qwaxTreeCB.h"
#include "sys/cursor.h"
#include "sys/workbuf.h"
#include "tree/treedata.h"
#include "tree/typetables.h"

// Record tags of the scope stream besides the scope types.
namespace qwrscopetags {
constexpr uint8_t kTagSVFirst = 63;
constexpr uint8_t kTagSVLast = 69;
constexpr uint8_t kTagMDFScope = 250;
constexpr uint8_t kTagMDFScope2 = 251;
constexpr uint8_t kTagUpscope = 252;
constexpr uint8_t kTagUpscope2 = 253;
constexpr uint8_t kTagBeginTree = 254;
constexpr uint8_t kTagEndTree = 255;
// A tag that is the scope type of a plain scope record.
inline bool IsScopeTag(uint8_t tag) { return tag <= 62 || tag == 81 || (tag >= 91 && tag <= 99); }
}  // namespace qwrscopetags

// A record's tag byte at the buffer's cursor: taken in place while the held
// block has it, else through the field reader, which moves on to the next
// block (and fails as it does).
inline qwaxRC qwrTreeReadTag(qwrDisk* disk, qwrScanBuf* s, uint8_t* out) {
    if (__builtin_expect(s->dcmp_end - s->cursor >= 1, 1)) {
        *out = *s->cursor++;
        return 0;
    }
    return disk->ReadOneByte(s, out);
}

// A NUL-terminated text at the cursor copied into a text buffer as it
// stands, in one pass over its bytes: true, the cursor past its NUL and its
// length in *len; false, the cursor unmoved, when the buffer is not set up,
// when no NUL lies before the cursor's end or when the text with its NUL
// does not fit the buffer (the buffer's bytes may then have been written).
// Bytes of the buffer after the NUL may be overwritten.
inline bool qwrTreeCopyText(qwrCursor& c, qwrBufferRec* b, size_t* len) {
    if (!b || !b->data || !b->len) return false;
    const size_t left = c.remaining();
    const size_t room = left < b->len ? left : b->len;
    const uint8_t* src = c.here();
    char* dst = b->data;
    size_t i = 0;
    // Eight bytes at a time while both sides have them; a word's first zero
    // byte ends the text (the bytes of its word after it are written too:
    // a text buffer holds nothing after its text's NUL).
    for (; i + 8 <= room; i += 8) {
        uint64_t w;
        std::memcpy(&w, src + i, 8);
        std::memcpy(dst + i, &w, 8);
        const uint64_t zero = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
        if (zero) {
            const size_t k = static_cast<size_t>(__builtin_ctzll(zero)) / 8;
            (void)c.skip(i + k + 1);
            *len = i + k;
            return true;
        }
    }
    for (; i < room; ++i) {
        if ((dst[i] = static_cast<char>(src[i])) == 0) {
            (void)c.skip(i + 1);
            *len = i;
            return true;
        }
    }
    return false;
}

// Hands a scope, upscope or var record (kinds that keep no struct level) to
// the client callback, which the caller has found set.
inline void qwrTreeCallClient(const qwrTreeData& t, qwaxTreeCBType type, void* client_data, void* record) {
    (void)t.cb(type, client_data, record);
}

// The walk of the normal trees from the last one back to the first (each
// tree from its first scope block on), reporting every record as the
// forward walk does: 0 or the first failure.
qwaxRC ReadScopeTree_BackWard(qwrDisk* disk, uint16_t file_index);

// The text of the decompression report of the tree walks.
extern const char* const kTreeDecompressUserMsg;
// Reports a block of a tree stream that could not be decompressed.
void qwrTreeReportDecompressFailure(const char* file, int line);

// True when this reader may read tree data of the file now: a file that is
// not under the writer's lock protocol always; a file under it only while
// this reader holds the counted lock. The lock protocol is not part of this
// reader yet, so no file needs it here.
bool qwrTreeSyncOkay(qwrDisk* disk);
// The hierarchy reader's state of either generation's reader data, or null.
qwrTreeData* qwrTreeDataOf(const qwrDisk* disk);

// A text buffer of the reader data's pool, lent on first use and kept in
// *slot: 0, or -1 with "Memory is exhausted: failed to allocate a buffer.\n".
qwaxRC qwrTreeTextBuf(qwrData20& d, qwrBufferRec** slot);

// A scan buffer of a buffer type reading a stream, allocated on first use
// and kept in *slot: 0, or the allocation's failure.
qwaxRC qwrTreeScanBuf(qwrDisk* disk, qwrScanBuf** slot, unsigned char type, uint8_t stream);

// True while the walk is inside a VX subtree that is not reported.
inline bool qwrTreeHidden(const qwrTreeData& t) { return t.vx_depth != 0 && !t.vx_enable; }

// Runs the installed var-list reader (nothing when none is installed).
qwaxRC qwrTreeReadVars(qwrDisk* disk, qwaxLogUOff* pos, qwrScanBuf* vbuf);

// A logical position from a 32-bit value by the machine endian type of the
// reader data: 0, or -1 for an endian type that is neither.
qwaxRC qwrTreeLogUOffFrom32(const qwrData20& d, uint32_t value, qwaxLogUOff* out);
// The same from a 64-bit value.
qwaxRC qwrTreeLogUOffFrom64(const qwrData20& d, uint64_t value, qwaxLogUOff* out);
inline bool qwrTreeLogUOffIsZero(const qwaxLogUOff& p) { return p.word[0] == 0 && p.word[1] == 0; }

// True when the prescope text of a file index adds a scope above its trees:
// a text, and after a leading separator some text left (a missing
// separator counts as adding, so that the adding reports it).
bool qwrTreeAddsPrescopes(const qwrTreeData& t, uint16_t file_index);

// The most scope levels a walk keeps: deeper nesting is refused as damage.
constexpr uint32_t QWR_TREE_MAX_DEPTH = 1u << 20;

// Replaces every `from` by `to` in a text unless it starts with a backslash
// (an escaped name); `from` must be '/'.
void ReplaceCharInName(char* text, char from, char to);

// Scope partial load (tree/partial.cpp), for the record readers.
// The scope link field of a record with this flag byte into *out (the
// current scope link): nothing without bit 2, 0 with bits 2 and 3, else the
// field read (-1 in a file without partial load).
qwaxRC qwrTreeReadScopeLink(qwrDisk* disk, qwrScanBuf* s, uint8_t flag, qwaxLogUOff* out);
// In the link-carrying callback form, sends a scope record as its name and
// the current scope link (null client data) and gives true; false otherwise.
bool qwrTreeSendScopeLink(qwrDisk* disk, const char* name, uint32_t defn_idcode);
// Holds an upscope record back until its scope has been read (partial walk).
qwaxRC qwrTreeHoldUpscope(qwrDisk* disk, const qwaxTreeCBDataUpscope& rec);
// Holds an end-tree record back until its tree's begin-tree record has been
// read (tree-list walk).
qwaxRC qwrTreeHoldEndTree(qwrDisk* disk, qwrObject* reader_obj);
