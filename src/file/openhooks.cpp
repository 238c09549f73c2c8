// The work of other subsystems that the open sequence, Synchronize and the
// release of the reader data reach, each through one place here.
//
// The transaction elements of a stream var's block are given back by the
// transaction decoder (decode/vc_trans.cpp, OpenFreeStreamVarTransElems).
// The event counts and call stacks are read by the event reader
// (decode/event_offsets.cpp, decode/event_callstack.cpp); the side tables
// (object, queue, TLM, FRD lists, stream delta times, reason codes, property
// statistics, the x-list) by their own files (file/sidetables.h).
// The releases of the hierarchy tables and data-type maps are the tree
// layer's (tree/treehooks.cpp), and so is the re-read of the event-tree part
// of ".tlist" (OpenReadEventTListUpdate, tree/tlist.cpp); the unloading of a
// var's value changes through the container table is the value-change
// memory's (vcmem/vc_unload.cpp).
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "sys/messages.h"

namespace {

qwrData20* data20Of(qwrDisk* disk) { return qwaxIsMagic20(disk->magic) ? disk->data20 : nullptr; }

}  // namespace

// ---- hierarchy ------------------------------------------------------------------------------

qwaxRC qwrDisk::OpenReadTList() {
    qwrData20* d = data20Of(this);
    if (d == nullptr) return -1;
    // The tree-list reader sets up the var storage and the tree layouts.
    const qwaxRC rc = ReadTList();
    if (rc == 0) {
        d->trees_read = d->flush_hdr.tree_count;
        d->max_var_idcode_read = (uint64_t{d->flush_hdr.max_var_idcode_hi} << 32) | d->flush_hdr.max_var_idcode;
        d->max_dt_idcode_read = d->flush_hdr.max_dt_idcode;
    }
    return rc;
}

void qwrDisk::OpenGetDataTypeMapReady() { GetDataTypeMapReady(); }


qwaxRC qwrDisk::OpenReadFieldTypeDefs(bool* ran) {
    *ran = false;
    // Field types are read again here only for module-base files; other
    // files read them when their walk meets the first field-typed var.
    if (data20Of(this) == nullptr || !IsEnableModuleBase()) return 0;
    *ran = true;
    return ReadFieldTypeDefSilently();
}

qwaxRC qwrDisk::OpenReadEventTreeUpdate(bool* ran) {
    *ran = false;
    if (data20Of(this) == nullptr || !NeedInternalUpdateEventData()) return 0;
    *ran = true;
    return ReadEventTreeUpdateSilently();
}

// ---- value-change decoding --------------------------------------------------------------------



// ---- max-start chain log ---------------------------------------------------------------------

qwaxRC qwrDisk::OpenSizeDumpOffRangeArr() {
    qwrData20* d = data20Of(this);
    if (d == nullptr) return -1;
    const qwaxRC rc = CheckAndGetEnoughDumpOffRangeArr();
    if (rc == 0) d->dump_off_count_read = d->flush_hdr.dump_off_count;
    return rc;
}

void qwrDisk::CleanUpDumpOffRangeArr() {
    if (data20Of(this) != nullptr) data20->chain_log.ReleaseDumpOffRanges();
}

// ---- events, transactions, side tables, gate-level data ------------------------------------------

// The gate lists are file/gatelists.cpp's, their lookups
// file/gatelookup.cpp's, the QZE table file/qzetable.cpp's.

bool qwrDisk::FileHasKRDGate() { return FileHasKHRNGate() || FileHasVhdlGate() != 0; }
