// What the VCD, extended VCD, SV and OZIX writers share: the registered
// conversion record, the words of the scope and var types, identifier texts,
// the abstract-counter suffix of the reader object being walked, the merged
// scope tree and the bit splitting and bus grouping.
#pragma once

#include <cstddef>
#include <cstdint>

#include "load/qwrRealObject.h"
#include "qwax2vcd.h"
#include "qwaxTreeCB.h"

namespace qwrvcd {

// ---- the registered record (vcdrecord.cpp) ------------------------------------

// The record registered last, or null.
qwax2vcdArgRec* Current();
// Sets dumped_idcodes[idcode] when the table reaches it.
void MarkDumped(qwax2vcdArgRec* r, int idcode);
// The reader object behind a tree callback's client data.
qwrRealObject* ObjectOf(void* client_data);
// Sets the integer-conversion mark of a var's in-memory record.
void MarkIntegerVar(qwrRealObject* o, int idcode);
// Records an idcode in the written-var table of the record.
void RecordWrittenVar(qwax2vcdArgRec* r, int idcode);
// The data-type mark of a 16-bit data-type idcode (0 without the table).
uint8_t DtMark(const qwax2vcdArgRec* r, unsigned dt_idcode);
void SetDtMark(qwax2vcdArgRec* r, unsigned dt_idcode);
// Frees the data-type marks registration made (a table the client handed in
// stays the client's) and clears the field.
void ReleaseDtMarks(qwax2vcdArgRec* r);

// ---- identifier texts (vcdcode.cpp) -------------------------------------------

constexpr size_t kIdRoom = 8;
// The identifier text of a var's idcode: false (with a warning naming the
// var) when the idcode has no code, so that the var is not declared.
bool VarIdText(int idcode, const char* name, char out[kIdRoom]);

// ---- the abstract-counter suffix (vcdrecord.cpp) -------------------------------

// One writer's cache of the suffix of the reader object it walks. It is
// asked again for every other object and after Reset (each begin of tree and
// registration), so a second file never uses the first one's suffix.
struct SuffixCache {
    const qwrRealObject* obj = nullptr;
    bool valid = false;
    const char* text = nullptr;
};
void ResetSuffix(SuffixCache& c);
// True when the name ends with the object's abstract-counter suffix.
bool EndsWithSuffix(SuffixCache& c, qwrRealObject* o, const char* name);
// Reset by every registration (each writer's cache).
void ResetAllSuffixes();
SuffixCache& VcdSuffix();
SuffixCache& ExtSuffix();
SuffixCache& OzixSuffix();

// ---- words (vcdlines.cpp) -------------------------------------------------------

const char* ScopeWord(unsigned scope_type);
// The scope type of a scope record's flag word.
inline unsigned ScopeTypeOf(const qwaxTreeCBDataScope* s) {
    return (s->flags & QWAX_SCOPE_TYPE_MASK) >> QWAX_SCOPE_TYPE_SHIFT;
}
// The var type of a record: its whole type byte, or for type 41 the
// type byte 4 of its extra information holds.
unsigned VarTypeOf(const qwaxTreeCBDataVar* v);
// The type word of a var ("wire", "memory", "signal", ...), or null for a
// type that has none.
const char* VarTypeWord(const qwaxTreeCBDataVar* v);
// The direction word of a var ("implicit" ... "linkage", else "unknown").
const char* VarDirectionWord(unsigned d);
// |left - right| + 1, in 64 bits.
inline uint64_t BitSize(const qwaxTreeCBDataVar* v) {
    const int64_t d = static_cast<int64_t>(v->lbitnum) - v->rbitnum;
    return static_cast<uint64_t>(d < 0 ? -d : d) + 1;
}
constexpr uint64_t kMaxBitSize = 0x200000;

// ---- depth and skipping (vcdtree.cpp) -------------------------------------------

// Enters a skipped subtree (hidden, or too deep).
void StartSkip(qwax2vcdArgRec* r);
// True when a scope or bracket may be entered at the record's depth; else
// the subtree is skipped (one warning per walk).
bool RoomForDepth(qwax2vcdArgRec* r);
// Counts an upscope down: false, with the mismatch warnings, at depth 0.
bool CountUpscope(qwax2vcdArgRec* r);
// Leaves one level of a skipped subtree; the skipping ends at its last.
void EndSkipLevel(qwax2vcdArgRec* r);
// A header section: the head ("$date\n\t" ...), the text, "\n$end\n".
void WriteSection(qwrRealObject* o, const char* head, const char* text);

// ---- merged scope tree (vcdmerge.cpp) -------------------------------------------

void MergedBeginTree(qwax2vcdArgRec* r, void* record);
void MergedEnterScope(qwax2vcdArgRec* r, const qwaxTreeCBDataScope* scope);
// Hands a record to the collector of the mode: kind is the record's tree
// callback kind, record may be null.
void MergedCollect(qwax2vcdArgRec* r, int kind, const void* record);
void MergedWriteAndFree(qwrRealObject* o, qwax2vcdArgRec* r);
// Frees a merged tree that was not written (a conversion left unfinished).
void MergedFree(qwax2vcdArgRec* r);

// ---- bit splitting and bus grouping (vcdbits.cpp) -------------------------------

bool IsBusElementVar(const qwaxTreeCBDataVar* var);
// Offers a bus element to the grouping: 1 hands it back, 2 absorbs it, 3-5
// are failures after which nothing is written.
int WriteVarInVcdFmt(qwrRealObject* o, qwaxTreeCBDataVar* var, const char* word);
void FlushPendingBusSignal(qwrRealObject* o);
int GetSplitBaseIdcode(int idcode, int count);
void WriteSplitVarInVcdFmt(qwrRealObject* o, qwaxTreeCBDataVar* var, const char* word);
// Frees the bus-group and split tables of a record (not the record's
// client-owned buffers).
void ReleaseBusTables(qwax2vcdArgRec* r);

}  // namespace qwrvcd
