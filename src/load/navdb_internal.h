// Shared helpers of the navigation-database and on-demand loaders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "load/navdb_state.h"
#include "qwaxTypes.h"

struct qwrData20;
class qwrDisk;
class qwrRealObject;
struct qwrScanBuf;
struct qwrVCCtnr;
struct qwrVar;
struct qwrVCCNode;
struct qwrVCMemHdr;
struct qwrIVCContainer;
struct qwrVCCTNRNodeUnion;
struct qwrVCRegions;

namespace navdb {

// A value of a record without value changes lives in one chain block: no
// longer than the largest block.
constexpr uint32_t QWR_NAV_MAX_LONE_VALUE = 0x100000;

// The advice of the reader-error reports of a load.
constexpr const char* kRegenerateAdvice =
    "Failed to load the QWAX file.\nThe QWAX file should be regenerated.\nIf the error still exists, contact your "
    "local Kestrava support for help.\n";
// Flags-word bits of the vars of computed files that loading skips.
constexpr uint32_t kComputedSkipBits = (1u << 14) | (1u << 15);
// File types 8, 9 and 10 (computed files).
bool IsComputedFileType(qwrDisk* disk);

// A field of width code 0, 1 or 2 (1, 2 or 4 bytes) at the buffer's cursor.
qwaxRC ReadNarrowField(qwrDisk* disk, qwrScanBuf* sbuf, uint32_t code, uint32_t& out);
// Reads past the extended value-change chain at the buffer's cursor (the
// packed speed-up value in front of a run kept in a chain record), for a
// road that reads the run but keeps no node for the value.
qwaxRC SkipExtendedVCChain(qwrRealObject* obj, qwrScanBuf* sbuf);
// The fields of a navigation record as stored: the record's flag byte, then
// the fields the chain mask sizes, then the two times the flag byte sizes.
struct NavFields {
    uint8_t flag = 0;
    uint2 delta{0, 0}, vc_off{0, 0};
    qwaxXTag max_delta{0, 0}, start{0, 0}, close{0, 0};
    uint32_t count = 0;
};
// A navigation record read in one step, not yet stored: its fields, its
// value-change offset split into block and offset, its length in bytes.
struct PlainNav {
    NavFields f;
    unsigned blk = 0, off = 0;
    size_t len = 0;
};
// The navigation record at the cursor, when ReadPlainNavRecord would take
// it, into r; the cursor does not move.
bool PeekPlainNavRecord(const qwrRealObject* obj, const qwrScanBuf* sbuf, const qwrScanBuf* vbuf, PlainNav& r);
// A navigation record's fields other than its block position and file
// index into a record of either edition: block type, counts, flags, and the
// times relative to `shift` (the shifted time of the walked file).
void SetNavRecordFields(qwrVCCTNRNodeUnion* rec, const NavFields& f, const qwaxXTag& shift);
// A navigation record (mask below 0xC0, no value-change data behind it)
// lying whole in the held chain block, read at the cursor into rec in one
// step: true with the cursor past it; false, with nothing read or moved,
// when the record is to take the field-by-field road (which also reports a
// damaged one). vbuf: the value-change scan buffer, whose geometry splits
// the record's value-change offset.
bool ReadPlainNavRecord(qwrRealObject* obj, const qwrIVCContainer* t, qwrScanBuf* sbuf, const qwrScanBuf* vbuf,
                        qwrVCCTNRNodeUnion* rec, uint2& delta);
// Attaches a block to a node in place of the node's own (which is freed).
void AttachNodeBlock(qwrRealObject* obj, qwrVCCNode* node, qwrVCMemHdr* blk);

inline uint64_t XTag64(const qwaxXTag& x) { return (uint64_t{x.H} << 32) | x.L; }
inline qwaxXTag XTagOf(uint64_t v) { return qwaxXTag{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

// The file's chain scan buffer (type 4, the file's block configuration),
// made on first use; null without reader data or memory.
qwrScanBuf* ChainSBuf(qwrRealObject* obj);
// The value-change scan buffer (type 3).
qwrScanBuf* VCSBuf(qwrRealObject* obj);
// Gives a scan buffer a small block cache, so that a block left for the
// next one by a field that straddles the end comes back without being
// decompressed again (the cache keeps `blocks` blocks): 0 or -3.
qwaxRC KeepRecentBlocks(qwrScanBuf* sbuf, int blocks = 2);

// The busy indicator of a load and the user's abort (no indicator is shown
// while busy checking is off).
// The chain block of a chain offset by the chain scan buffer's geometry.
uint64_t ChainBlk(const qwrScanBuf* sbuf, uint64_t off);
// The container of a var, made when missing: the container, or null after
// the message (*rc -3). With `build` (flexible edition), a container made
// here has room for the first records of that build.
qwrVCCtnr* EnsureCtnr(qwrRealObject* obj, qwrVar* var, qwaxRC* rc, qwrFlexBuild* build = nullptr);
// What a container is made with (the object's container table, region set
// and time type), looked up once for a walk over many vars.
struct CtnrSite {
    const qwrIVCContainer* t;
    qwrVCRegions* regions;
    uint32_t xtag_type;
};
CtnrSite CtnrSiteOf(qwrRealObject* obj);
// EnsureCtnr with the site looked up beforehand.
qwrVCCtnr* EnsureCtnr(qwrRealObject* obj, const CtnrSite& site, qwrVar* var, qwaxRC* rc, qwrFlexBuild* build);
// The var's container destroyed and its pointer cleared (nothing without
// one): its navigation database is gone, as before the first walk.
void DestroyVarNavDB(qwrRealObject* obj, qwrVar* var);

// Re-read dumping is in force: the file has it and the client has listed
// re-read pairs.
bool RereadActive(qwrRealObject* obj);
// The slaves the re-read map lists for a master, each with its newest chain
// offset in value-change file 0 (0: no chain). A slave without a var, or
// whose values the master's container cannot hold (another byte count,
// bytes-per-bit code or packing), is left out. Sets the master's re-read
// mark when the map lists slaves for it. 0, or the failure of an offset
// read.
qwaxRC RereadSlaveChains(qwrRealObject* obj, qwrVar* master, std::vector<std::pair<uint64_t, qwrVar*>>& out);

// RTD mode: the boundary rule for a var's oldest record in value-change
// file fileIdx (load/kxwnavdb.cpp). *drop: the record is not inserted;
// *skip: nor is it, and the var's walk in this file ends without closing
// its container. 0, or the failure of the value comparison.
qwaxRC KXWBoundaryRule(qwrRealObject* obj, qwrVar* var, qwrVCCNode* node, unsigned fileIdx, bool* drop, bool* skip);
// RTD mode: value-change file i (0 the data file) keeps 64-bit chain or
// value-change offsets (load/kxwnavdb.cpp).
bool KXWWideFile(const qwrData20& d, uint32_t i);

void NavBusyOn(qwrRealObject* obj, const char* text);
void NavBusyOff(qwrRealObject* obj);
bool NavUserAborted(qwrRealObject* obj);

}  // namespace navdb
