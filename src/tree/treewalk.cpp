// The tree callback protocol: the stored callback, the whole-file walks, the
// one call path of the callback and the queue of delayed records; the
// scope-level and struct-level stacks and the full names built from them;
// the release of the hierarchy reader's per-file state.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file/qwrData.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "file/vfd.h"
#include "qwaxTreeCB.h"
#include "sys/byteorder.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/misc.h"
#include "sys/qwaxoff.h"
#include "file/qwrVar.h"
#include "tree/extrainf.h"
#include "tree/treeinternal.h"
#include "tree/treedata.h"

// The reader data holds this layer's state record (file/qwrData20.h).
QWR_OWNED_DEFINE(qwrTreeData)

// ---- shared helpers ----------------------------------------------------------

qwrTreeData* qwrTreeDataOf(const qwrDisk* disk) {
    if (disk == nullptr) return nullptr;
    // The data20 record is asked first, so it decides when both kinds of reader data are set; a
    // reader with neither gives null, which the callers in this file test for.
    if (disk->data20 != nullptr) return disk->data20->tree.get();
    if (disk->data != nullptr) return disk->data->tree.get();
    return nullptr;
}

// The extern declaration in treeinternal.h gives this const pointer external linkage; without it a
// const at namespace scope would stay local to this file and the other walkers could not link to
// it.
const char* const kTreeDecompressUserMsg =
    "Failed to decompress the QWAX file. \nThe selected QWAX file is not valid.\nSelect a valid QWAX file or "
    "regenerate the QWAX file.\nIf the error still exists, contact your local Kestrava support for help. \n";

void qwrTreeReportDecompressFailure(const char* file, int line) {
    ReportReaderError(0, "Failed to decompress QWAX file", kTreeDecompressUserMsg, file, line);
}

// A reader without data20, such as one of a 1.x file, is refused here before its sync control is
// asked.
bool qwrTreeSyncOkay(qwrDisk* disk) { return disk != nullptr && disk->data20 != nullptr && disk->IsSyncControlOkay(); }

qwaxRC qwrTreeTextBuf(qwrData20& d, qwrBufferRec** slot) {
    if (*slot) return 0;
    // All three failures leave the slot null, so a later call tries the pool again instead of
    // taking a half-made buffer for a good one.
    if (!d.dynamic_buf_pool || d.dynamic_buf_pool->GetBuffer(slot) != 0 || !*slot) {
        *slot = nullptr;
        sysWarn("Memory is exhausted: failed to allocate a buffer.\n");
        return -1;
    }
    return 0;
}

// The stream is set when the buffer is made. A call that finds the slot filled returns before
// that, so the buffer goes on reading the stream it was first given, whatever the arguments say.
qwaxRC qwrTreeScanBuf(qwrDisk* disk, qwrScanBuf** slot, unsigned char type, uint8_t stream) {
    if (*slot) return 0;
    const qwaxRC rc = disk->AllocScanBuf(slot, type);
    if (rc != 0 || !*slot) {
        *slot = nullptr;
        // An allocation that reports success but leaves no buffer is turned into -3, so that 0
        // means a usable buffer to the caller.
        return rc != 0 ? rc : -3;
    }
    (*slot)->stream = stream;
    return 0;
}

qwaxRC qwrTreeReadVars(qwrDisk* disk, qwaxLogUOff* pos, qwrScanBuf* vbuf) {
    const qwrVarListReader reader = disk->data20->tree->read_var;
    // A missing reader counts as success: this is how a scope walk runs over the var lists without
    // reading them. ScopeVarWalk installs a reader for the length of its walk.
    if (!reader) return 0;
    return (disk->*reader)(pos, vbuf);
}

qwaxRC qwrTreeLogUOffFrom32(const qwrData20& d, uint32_t value, qwaxLogUOff* out) {
    // The low word comes first for type 1 and last for type 2: the value 5 gives the words {5, 0}
    // or {0, 5}. On -1 *out is not written.
    switch (d.machine_endian_type) {
        case 1: *out = qwaxLogUOff{{value, 0}}; return 0;
        case 2: *out = qwaxLogUOff{{0, value}}; return 0;
        default: return -1;
    }
}

qwaxRC qwrTreeLogUOffFrom64(const qwrData20& d, uint64_t value, qwaxLogUOff* out) {
    // The halves are split by arithmetic, so the host's own byte order plays no part: 0x100000002
    // has lo 2 and hi 1, stored as {2, 1} for type 1 and {1, 2} for type 2.
    const uint32_t lo = static_cast<uint32_t>(value), hi = static_cast<uint32_t>(value >> 32);
    switch (d.machine_endian_type) {
        case 1: *out = qwaxLogUOff{{lo, hi}}; return 0;
        case 2: *out = qwaxLogUOff{{hi, lo}}; return 0;
        default: return -1;
    }
}

void ReplaceCharInName(char* text, char from, char to) {
    if (!text || text[0] == '\\') return;
    // The comparison is repeated after the check macro so that another `from` is refused whatever
    // the macro yields. With `to` as '.', "top/a" becomes "top.a" in place, while "\a/b" has
    // already been left alone above.
    if (!QWR_CHECK(from == '/') || from != '/') return;
    for (char* p = text; *p; ++p)
        if (*p == from) *p = to;
}

// ---- the per-file state ------------------------------------------------------

void qwrTreeData::ReleaseTreeList() {
    // The next pointer is read before its node is freed; the loop may not touch the node
    // afterwards.
    for (qwrTree* t = tree_head; t;) {
        qwrTree* next = t->next;
        qwrFree(t);
        t = next;
    }
    tree_head = tree_tail = nullptr;
    tree_list_len = 0;
    // The event tree is not linked into the list, so the loop above has not freed it.
    qwrFree(event_tree);
    event_tree = nullptr;
    // The array is freed without a look at its entries, since the nodes of the list went in the
    // loop above.
    qwrFree(tree_arr);
    tree_arr = nullptr;
    tree_arr_cap = 0;
    qwrFree(scope_blk_acc);
    scope_blk_acc = nullptr;
    scope_blk_acc_len = 0;
}

namespace {

// The bytes of the private copy a delayed record of a kind holds (0: none).
size_t DelayRecordSize(int type) {
    // The sizes are those of the flat records; what a record points at is copied separately by
    // AddToDelayCBList. A 0 stands both for a kind without a record and for a kind that cannot be
    // queued; DelayKindKnown tells the two apart.
    switch (type) {
        case QWAX_TCB_VAR: return sizeof(qwaxTreeCBDataVar);
        case QWAX_TCB_ARRAY_BEGIN: return sizeof(qwaxTreeCBDataArrayBegin);
        case QWAX_TCB_RECORD_BEGIN: return sizeof(qwaxTreeCBDataRecordBegin);
        case QWAX_TCB_STRUCT_BEGIN: return sizeof(qwaxTreeCBDataStructBegin);
        case QWAX_TCB_BUS_BEGIN: return sizeof(qwaxTreeCBDataBusBegin);
        case QWAX_TCB_BUS_ELEMENT: return sizeof(qwaxTreeCBDataBusElement);
        case QWAX_TCB_OBJECT_BEGIN: return sizeof(qwaxTreeCBDataObjectBegin);
        case QWAX_TCB_METHOD_RETURN_VAR: return sizeof(qwaxTreeCBDataMethodReturnVar);
        case QWAX_TCB_METHOD_THIS_VAR:
        case QWAX_TCB_METHOD_ARGUMENT_VAR:
        case QWAX_TCB_METHOD_LOCAL_VAR: return sizeof(qwaxTreeCBDataMethodMemberVar);
        default: return 0;
    }
}

// The kinds that can be queued are those with a record size and the end kinds listed here. Others,
// such as QWAX_TCB_SIM_DATE, give false. A new kind without a record has to be added here, one
// with a record in DelayRecordSize.
bool DelayKindKnown(int type) {
    return DelayRecordSize(type) != 0 || type == QWAX_TCB_ARRAY_END || type == QWAX_TCB_RECORD_END ||
           type == QWAX_TCB_BUS_END || type == QWAX_TCB_STRUCT_END || type == QWAX_TCB_OBJECT_END ||
           type == QWAX_TCB_METHOD_END;
}

// Every queued kind with a record keeps its name as its first field.
char** NameField(void* record) { return static_cast<char**>(record); }

// Frees a queued copy together with what it points at, which is why a record handed to the queue
// is deep-copied first. The name is read through the record's first field, so it has to go before
// the record itself.
void FreeDelayRecord(int type, void* record) {
    if (!record) return;
    qwrFree(*NameField(record));
    if (type == QWAX_TCB_VAR) {
        auto* v = static_cast<qwaxTreeCBDataVar*>(record);
        qwrFree(v->descriptor);
        qwrFree(v->extra_inf);
    }
    qwrFree(record);
}

void FreePathArr(char**& arr, uint32_t& cap) {
    // The loop runs over the whole capacity and not just up to the current level: a pop made while
    // names are not kept lowers the level but leaves its name in the slot.
    for (uint32_t i = 0; arr && i < cap; ++i) qwrFree(arr[i]);
    qwrFree(arr);
    arr = nullptr;
    cap = 0;
}

}  // namespace

// Drops the queue without calling the client. CleanDelayCBList is the way to deliver it.
void qwrTreeData::ReleaseDelayList() {
    for (qwrDelayCBNode* n = delay_head; n;) {
        qwrDelayCBNode* next = n->next;
        FreeDelayRecord(n->type, n->record);
        qwrFree(n);
        n = next;
    }
    delay_head = delay_tail = nullptr;
}

// Freed pointers are set to null as they go, which is what lets an explicit release be followed by
// the destructor's. The callback and its client data are left as they are, so they outlast a
// release made while the record lives on.
void qwrTreeData::Release() {
    ReleaseTextOutputs();
    ReleaseTreeList();
    ReleaseDelayList();
    ReleaseUpscopeQueue();
    qwrFree(spl_pending_end);
    spl_pending_end = nullptr;
    spl_end_pending = 0;
    FreePathArr(scope_path_arr, scope_path_cap);
    FreePathArr(struct_path_arr, struct_path_cap);
    // The levels go back to 0 together with the arrays: a level above 0 without its array is
    // treated as an error by the functions that build full names.
    scope_level = struct_level = 0;
    qwrDisk::FreeScanBuf(&scope_sbuf);
    qwrDisk::FreeScanBuf(&var_sbuf);
    qwrDisk::FreeScanBuf(&event_var_sbuf);
    qwrDisk::FreeScanBuf(&event_scope_sbuf);
    // The text buffers belong to the pool of the reader data.
    name_buf = second_name_buf = third_name_buf = fourth_name_buf = var_name_buf = nullptr;
    qwrFree(dummy_top_name);
    dummy_top_name = nullptr;
    if (descriptor_vm) sysVmClose(descriptor_vm);
    descriptor_vm = nullptr;
    if (stream_hash) sysHashDestroy(stream_hash);
    stream_hash = nullptr;
    if (stream_pool) sysDestroyPool(stream_pool);
    stream_pool = nullptr;
}

// ---- the callback --------------------------------------------------------------

void qwrDisk::SetTreeCBFunc(qwaxTreeCBFunc cb, void* client_data) {
    qwrTreeData* t = qwrTreeDataOf(this);
    if (!t) return;
    // A null argument means "leave as it is", so the two can be set in separate calls: a null cb
    // with a client pointer replaces just the client data. It also means that a callback once set
    // cannot be taken away through this call.
    if (cb) t->cb = cb;
    if (client_data) t->client_data = client_data;
}

void qwrDisk::RegisterTreeCBFunc(qwaxTreeCBFunc cb, void* client_data) { SetTreeCBFunc(cb, client_data); }

qwaxRC qwrDisk::ExecTreeCBFunc(qwaxTreeCBType type, void* client_data, void* record) {
    qwrTreeData* t = qwrTreeDataOf(this);
    if (!t || !t->cb) {
        (void)QWR_CHECK(false);
        return -1;
    }
    // The struct level changes before the client is called: a client asking for the level or the
    // path sees a struct as open in its begin record and as closed in its end record. As queued
    // records come through here on delivery, the level follows what the client has been told, not
    // what has been read.
    if (type == QWAX_TCB_RECORD_BEGIN || type == QWAX_TCB_STRUCT_BEGIN)
        PushStructLevel(record ? *NameField(record) : nullptr);
    else if (type == QWAX_TCB_RECORD_END || type == QWAX_TCB_STRUCT_END)
        PopStructLevel();
    (void)t->cb(type, client_data, record);
    // The client's return value is dropped; 0 says that the callback was called, not that the
    // client agreed.
    return 0;
}

qwaxRC qwrDisk::SendTreeCBFunc(qwaxTreeCBType type, void* record) {
    if (!data20) return -1;
    qwrTreeData& t = *data20->tree;
    // Nothing to report is a success, so a walk goes on reading through a hidden subtree or
    // without a client. The struct level stays untouched too, for begin and end records alike.
    if (!t.cb || qwrTreeHidden(t)) return 0;
    // This test comes before the shortcut for vars; otherwise a var would overtake the struct or
    // array begin that is still waiting in the queue.
    if (t.delay_mode) return AddToDelayCBList(type, record);
    // Vars keep no struct level and the callback was found set above, so they can skip the checks
    // of ExecTreeCBFunc.
    if (type == QWAX_TCB_VAR) {
        qwrTreeCallClient(t, type, t.client_data, record);
        return 0;
    }
    return ExecTreeCBFunc(type, t.client_data, record);
}

uint32_t qwrDisk::GetVarExtraInfSize(qwaxTreeCBDataVar record) {
    // The low six bits are the var type proper: a type byte of 0x71 counts as 0x31, which is 49
    // and gives 8 bytes below.
    const unsigned t = record.type & 0x3F;
    const unsigned d = record.dtidcode;
    uint32_t size = 0;
    const unsigned ft = data20 ? data20->fixed_hdr.file_type : 0;
    char ext = 0;
    // The query returns 0 on success and puts its answer in ext; when it fails, the file counts as
    // having no extended var types.
    const bool extTypes = qwaxFileTypeHasExtVarType(ft, &ext, IsAMSUnifyFile() ? 1 : 0) == 0 ? ext != 0 : false;
    // Types 54 to 62 and 48 have extra information here just in files with extended var types. In
    // other files they fall through to the switch, which has no case for them and gives 0.
    if (t >= 54 && t <= 62 && extTypes) {
        size = 20;
    } else if (t == 48 && extTypes) {
        size = 92;
    } else {
        switch (t) {
            case 49: size = 8; break;
            case 51: case 52: case 53: size = 32; break;
            case 43: size = 8; break;
            case 29: size = 4; break;
            case 38:
                if (d == 302 || d == 303 || d == 304) return 8;
                (void)QWR_CHECK(false);
                size = 0;
                break;
            case 40: case 39: size = 12; break;
            default: size = 0; break;
        }
    }
    // This data type overrides the size found by var type: type 49 has 8 bytes, but 4 with data
    // type 313. The early return for type 38 does not pass here.
    if (d == 313) size = 4;
    return size;
}

// Queues a private copy, since the caller's record and its texts need to last no longer than this
// call. The node is linked in as the last step, so a failure leaves the queue as it was.
qwaxRC qwrDisk::AddToDelayCBList(qwaxTreeCBType type, void* record) {
    if (!data20) return -1;
    if (!DelayKindKnown(type)) {
        (void)QWR_CHECK(false);
        return -1;
    }
    const size_t size = DelayRecordSize(type);
    if (size && !record) return -1;
    // The zeroed node already has a null next, as the new tail needs, and a null record, which
    // stays for the kinds that have none.
    auto* node = static_cast<qwrDelayCBNode*>(qwrCalloc(1, sizeof(qwrDelayCBNode), "qwrDisk::AddToDelayCBList"));
    if (!node) return -1;
    node->type = type;
    if (size) {
        void* copy = qwrMalloc(size, "qwrDisk::AddToDelayCBList");
        bool ok = copy != nullptr;
        if (ok) {
            std::memcpy(copy, record, size);
            // A reference into the copy: the assignment below replaces the pointer taken over by
            // memcpy with one to the copy's own text. A null name stays null.
            char*& name = *NameField(copy);
            if (name) {
                const size_t n = std::strlen(name) + 1;
                char* c = static_cast<char*>(qwrMalloc(n, "qwrDisk::AddToDelayCBList"));
                if (c) std::memcpy(c, name, n);
                ok = c != nullptr;
                name = c;
            }
        }
        if (ok && type == QWAX_TCB_VAR) {
            auto* v = static_cast<qwaxTreeCBDataVar*>(copy);
            const auto* src = static_cast<const qwaxTreeCBDataVar*>(record);
            // The memcpy brought the source's pointers along. They are cleared so that a queued
            // var has its own bytes or null in these fields; a descriptor of length 0 is queued as
            // null.
            v->descriptor = nullptr;
            v->extra_inf = nullptr;
            if (src->len_descriptor) {
                // A length without bytes is a contradiction in the record, so it is refused rather
                // than queued with a length the client could not read.
                if (!src->descriptor) {
                    (void)QWR_CHECK(false);
                    ok = false;
                } else if ((v->descriptor = static_cast<uint8_t*>(
                                qwrMalloc(src->len_descriptor, "qwrDisk::AddToDelayCBList")))) {
                    std::memcpy(v->descriptor, src->descriptor, src->len_descriptor);
                } else {
                    ok = false;
                }
            }
            if (ok && src->extra_inf) {
                // The copy takes the whole record this reader made (its
                // size as laid out in this build); a record of another
                // origin, the size its var type names.
                size_t n = qwrVarExtraInfRecordSize(src->extra_inf);
                if (n == 0) n = GetVarExtraInfSize(*src);
                // When neither way gives a size, the var is still queued, but with null extra
                // information.
                if (n) {
                    v->extra_inf = qwrMalloc(n, "qwrDisk::AddToDelayCBList");
                    if (v->extra_inf) std::memcpy(v->extra_inf, src->extra_inf, n);
                    else ok = false;
                }
            }
        }
        if (!ok) {
            if (copy) FreeDelayRecord(type, copy);
            qwrFree(node);
            return -1;
        }
        node->record = copy;
    }
    qwrTreeData& t = *data20->tree;
    // Appending at the tail keeps the order of the file, so that a begin record is delivered
    // before its members and its end.
    if (t.delay_tail) t.delay_tail->next = node;
    else t.delay_head = node;
    t.delay_tail = node;
    return 0;
}

qwaxRC qwrDisk::CleanDelayCBList(char deliver) {
    if (!data20) return -1;
    qwrTreeData& t = *data20->tree;
    // Delivery without a callback is refused before anything is unlinked, so the queued records
    // are kept. With deliver at 0 the same loop just frees them.
    if (deliver && t.delay_head && !t.cb) {
        (void)QWR_CHECK(false);
        return -1;
    }
    while (qwrDelayCBNode* n = t.delay_head) {
        // The node is unlinked before the client is called, so the queue is whole if the callback
        // leads back into it.
        t.delay_head = n->next;
        if (!t.delay_head) t.delay_tail = nullptr;
        // Delivery goes to ExecTreeCBFunc directly. Through SendTreeCBFunc a record would be
        // queued again while delay mode is on, and this loop would not end. Whether a record is
        // hidden was settled when it was queued.
        if (deliver && t.cb) ExecTreeCBFunc(static_cast<qwaxTreeCBType>(n->type), t.client_data, n->record);
        FreeDelayRecord(n->type, n->record);
        qwrFree(n);
    }
    return 0;
}

// ---- the walks ----------------------------------------------------------------

namespace {

// A fixed-header text, cut at its room when the file gave it no end.
struct HeaderText {
    char text[65];
    HeaderText(const char* src, size_t room) {
        // One byte is kept for the NUL: a field of 64 bytes is copied whole and ended at text[64],
        // a field of 65 or more is cut to 64.
        const size_t n = room < sizeof text ? room : sizeof text - 1;
        std::memcpy(text, src, n);
        text[n] = 0;
    }
};

qwaxRC WholeTree(qwrDisk* disk, bool withVars, const char* name) {
    if (!qwaxIsMagic20(disk->magic)) {
        // The 1.x reader sends the file-level records itself.
        if (disk->magic == QWAX_MAGIC_1X) return disk->data ? disk->ReadTree_Data() : -1;
        sysWarn("Magic num error in %s().\n", name);
        return -1;
    }
    qwrData20* d = disk->data20;
    if (!d) return -1;
    qwrTreeData& t = *d->tree;
    if (t.cb) {
        const qwaxFixedHdr& f = d->fixed_hdr;
        HeaderText date(f.simulation_date, sizeof f.simulation_date);
        HeaderText sim(f.simulator_version, sizeof f.simulator_version);
        HeaderText unit(f.scale_unit, sizeof f.scale_unit);
        // The file type travels as the value of the record pointer itself; the client must convert
        // it back and not follow it.
        disk->ExecTreeCBFunc(QWAX_TCB_FILE_TYPE, t.client_data,
                             reinterpret_cast<void*>(static_cast<uintptr_t>(f.file_type)));
        // These texts live on this function's stack: a client that wants one after the walk has to
        // copy it.
        disk->ExecTreeCBFunc(QWAX_TCB_SIM_DATE, t.client_data, date.text);
        disk->ExecTreeCBFunc(QWAX_TCB_SIM_VERSION, t.client_data, sim.text);
        disk->ExecTreeCBFunc(QWAX_TCB_SCALE_UNIT, t.client_data, unit.text);
    }
    // The walk holds the counted sync-control bracket; the records above
    // and the end of all trees go out without it.
    qwaxRC rc = 0;
    {
        // The guard comes first because ReadScopeVarTree refuses to walk when the sync control is
        // not okay. The inner block ends its hold before the last record is sent.
        qwrSyncControlGuard lock(disk);
        rc = withVars ? disk->ReadScopeVarTree(0) : disk->ReadScopeTree(0);
    }
    // Sent after a failed walk too, so the client sees the end of the trees in either case; the
    // failure reaches the caller through rc.
    if (t.cb) disk->ExecTreeCBFunc(QWAX_TCB_END_ALL_TREE, t.client_data, nullptr);
    return rc;
}

qwaxRC ScopeVarWalk(qwrDisk* disk, uint16_t fileIndex, bool propOnly, const char* refusal) {
    // The refusal comes before the walk's modes are changed, so there is nothing to put back on
    // this path.
    if (!disk->data20 || !qwrTreeSyncOkay(disk)) {
        sysWarn("%s", refusal);
        return -1;
    }
    qwrTreeData& t = *disk->data20->tree;
    // The reader that was installed is put back whether the walk succeeds or fails; left in place,
    // this one would make a later scope-only walk read vars as well. The property flag is set to
    // 0, not to its earlier value.
    const qwrVarListReader saved = t.read_var;
    t.read_var = &qwrDisk::ReadVarByLogUOff;
    t.prop_only = propOnly ? 1 : 0;
    const qwaxRC rc = disk->ReadScopeTree(fileIndex);
    t.prop_only = 0;
    t.read_var = saved;
    return rc;
}

}  // namespace

qwaxRC qwrDisk::ReadTree() { return WholeTree(this, true, "ReadTree"); }

qwaxRC qwrDisk::ReadTreeWithoutCBVar() { return WholeTree(this, false, "ReadTreeWithoutCBVar"); }

qwaxRC qwrDisk::ReadScopeVarTree(uint16_t file_index) {
    return ScopeVarWalk(this, file_index, false, "Sync control is not ok in ReadScopeVarTree().\n");
}

qwaxRC qwrDisk::ReadPropScopeVarTree(uint16_t file_index) {
    return ScopeVarWalk(this, file_index, true, "Sync Control is not ok in ReadPropScopeVarTree().\n");
}

// Gives 1 when the mode has been switched on, and 0 when the file has no such name or it cannot be
// read. The name is read once and kept in the tree record, which a failed try leaves without a
// name, so the next call reads again.
char qwrDisk::EnableYQDummyTopCB() {
    if (!qwaxIsMagic20(magic) || !data20) return 0;
    qwrData20& d = *data20;
    const uint64_t off = qwaxOffToU64(d.flush_hdr.dummy_top_uoff, d.machine_endian_type);
    if (off == 0) return 0;
    if (!d.tree->dummy_top_name) {
        const int fd = d.data_fd;
        const int64_t size = fd >= 0 ? qwrFdSize(fd) : -1;
        uint8_t raw[4];
        // The offset is compared with the file size before it is cast to a signed position. The
        // four bytes read here are the length of the name that follows them.
        if (size < 0 || off > static_cast<uint64_t>(size) || !vfdPreadExact(fd, raw, 4, static_cast<int64_t>(off)))
            return 0;
        const uint32_t len = qwrLoadU32(raw, byteOrder);
        // The name lies in the file (its four length bytes were there): its
        // length cannot pass the file's end.
        if (uint64_t{len} > static_cast<uint64_t>(size) - off - 4) return 0;
        char* name = static_cast<char*>(qwrMalloc(size_t{len} + 1, "qwrDisk::qwrEnableYQDummyTopCB"));
        if (!name) {
            sysWarn("Memory got exhausted.\n");
            return 0;
        }
        // A length of 0 skips the read and leaves an empty name, which still switches the mode on.
        if (len && !vfdPreadExact(fd, name, len, static_cast<int64_t>(off + 4))) {
            qwrFree(name);
            return 0;
        }
        name[len] = 0;
        d.tree->dummy_top_name = name;
    }
    d.tree->dummy_top_mode = 1;
    return 1;
}

qwaxRC qwrDisk::ReverseIdList(qwaxStreamlinedVarIdcodeList* list, qwaxStreamlinedVarIdcodeList*& out) {
    // The list is passed by value, so one variable may serve as both arguments: clearing out does
    // not lose the head.
    out = nullptr;
    if (!list) return -1;
    qwaxStreamlinedVarIdcodeList* prev = nullptr;
    // The links are turned round in place without allocation: a, b, c becomes c, b, a. The
    // caller's old head is now the last node, so a pointer still kept to it reaches that node
    // alone.
    while (list) {
        qwaxStreamlinedVarIdcodeList* next = list->next;
        list->next = prev;
        prev = list;
        list = next;
    }
    out = prev;
    return 0;
}

// ---- scope-level and struct-level stacks -----------------------------------------

namespace {

// Stores a copy of the name at index i of a path array (made with 512 slots,
// doubled when full): false when memory runs out (the name is then not kept).
bool StorePathName(char**& arr, uint32_t& cap, uint32_t i, const char* name, const char* arrMsg,
                   const char* growMsg, const char* nameMsg) {
    if (!arr) {
        arr = static_cast<char**>(qwrCalloc(512, sizeof(char*), "qwrDisk::PushScopeLevel"));
        if (!arr) {
            sysWarn("%s", arrMsg);
            return false;
        }
        cap = 512;
    }
    // This can take several rounds, because Push counts levels while names are not kept: a first
    // name at index 1500 grows 512 slots to 1024 and then to 2048.
    while (i >= cap) {
        const uint64_t want = uint64_t{cap} * 2;
        // The doubled size is worked out in 64 bits, since 2^31 slots doubled would wrap to 0 in
        // 32. The zeroed allocation makes the new slots null, which readers take as an empty name.
        auto* grown = want <= UINT32_MAX ? static_cast<char**>(qwrCalloc(want, sizeof(char*), "qwrDisk::PushScopeLevel"))
                                         : nullptr;
        if (!grown) {
            sysWarn("%s", growMsg);
            return false;
        }
        std::memcpy(grown, arr, size_t{cap} * sizeof(char*));
        // The names now belong to the new array, so the old array is freed without them.
        qwrFree(arr);
        arr = grown;
        cap = static_cast<uint32_t>(want);
    }
    // The slot may still hold the name of an earlier scope that was popped while names were not
    // kept.
    qwrFree(arr[i]);
    arr[i] = nullptr;
    const char* text = name ? name : "";
    const size_t n = std::strlen(text) + 1;
    arr[i] = static_cast<char*>(qwrMalloc(n, "qwrDisk::PushScopeLevel"));
    if (!arr[i]) {
        sysWarn("%s", nameMsg);
        return false;
    }
    std::memcpy(arr[i], text, n);
    return true;
}

void DropPathName(char** arr, uint32_t cap, uint32_t i) {
    // The level may lie past the array, or there may be no array, when scopes were opened without
    // their names being kept.
    if (arr && i < cap) {
        qwrFree(arr[i]);
        arr[i] = nullptr;
    }
}

}  // namespace

namespace {

// One of the two stacks: its level and the names of its path.
struct PathStack {
    // The members are references, so a PathStack passed by value still changes the record's own
    // level, array and capacity. This lets Push and Pop serve both stacks.
    uint32_t& level;
    char**& arr;
    uint32_t& cap;
};
PathStack ScopeStack(qwrTreeData& t) { return {t.scope_level, t.scope_path_arr, t.scope_path_cap}; }
PathStack StructStack(qwrTreeData& t) { return {t.struct_level, t.struct_path_arr, t.struct_path_cap}; }

void Push(const qwrTreeData& t, PathStack s, const char* name) {
    if (t.save_curr_hier)
        StorePathName(s.arr, s.cap, s.level, name, "Out of memory(path_arr).\n", "Out of memory. (new_path_arr).\n",
                      "Out of memory. (path_arr[path_arr_idx]).\n");
    // The level goes up even when the name was not kept or could not be stored; otherwise the
    // matching pop would take off a level that belongs to an outer scope.
    ++s.level;
}

void Pop(const qwrTreeData& t, PathStack s) {
    // A surplus pop is ignored; the unsigned level would wrap round otherwise. After the decrement
    // the level is the index of the name being dropped.
    if (s.level == 0) return;
    --s.level;
    if (t.save_curr_hier) DropPathName(s.arr, s.cap, s.level);
}

}  // namespace

void qwrDisk::PushScopeLevel(const char* name) {
    if (qwrTreeData* t = qwrTreeDataOf(this)) Push(*t, ScopeStack(*t), name);
}

void qwrDisk::PopScopeLevel() {
    if (qwrTreeData* t = qwrTreeDataOf(this)) Pop(*t, ScopeStack(*t));
}

uint32_t qwrDisk::GetScopeLevel() {
    const qwrTreeData* t = qwrTreeDataOf(this);
    return t ? t->scope_level : 0;
}

void qwrDisk::PushStructLevel(const char* name) {
    if (qwrTreeData* t = qwrTreeDataOf(this)) Push(*t, StructStack(*t), name);
}

void qwrDisk::PopStructLevel() {
    if (qwrTreeData* t = qwrTreeDataOf(this)) Pop(*t, StructStack(*t));
}

uint32_t qwrDisk::GetStructLevel() {
    const qwrTreeData* t = qwrTreeDataOf(this);
    return t ? t->struct_level : 0;
}

void qwrDisk::qwrSetIsSaveCurrHier(char flag) {
    // Switching this on in mid-walk does not fill in the scopes already open: their slots count as
    // empty names in a full name.
    if (qwrTreeData* t = qwrTreeDataOf(this)) t->save_curr_hier = flag ? 1 : 0;
}

char** qwrDisk::qwrGetScopePathArr() {
    const qwrTreeData* t = qwrTreeDataOf(this);
    // The record's own array, null until a name has been stored. A later push may replace it by a
    // larger one, so it should be fetched again after a push.
    return t ? t->scope_path_arr : nullptr;
}

char** qwrDisk::qwrGetStructPathArr() {
    const qwrTreeData* t = qwrTreeDataOf(this);
    return t ? t->struct_path_arr : nullptr;
}

namespace {

constexpr size_t kFullNameRoom = 65536;
constexpr size_t kStructPathRoom = 10240;
// One buffer serves the whole process: a full name handed out from it lasts until the next one is
// built, on whatever thread.
char gFullName[kFullNameRoom];

// Appends text to buf (length *len, room cap): false when it does not fit.
bool Append(char* buf, size_t cap, size_t* len, const char* text) {
    const size_t n = std::strlen(text);
    // The room has to hold the NUL as well: with 8 characters in a buffer of 10, one more fits and
    // two do not. A refused text leaves the buffer as it was.
    if (*len + n + 1 > cap) return false;
    std::memcpy(buf + *len, text, n + 1);
    *len += n;
    return true;
}

}  // namespace

bool qwrDisk::qwrAppendCurrHierStructToScope(char* text, size_t cap, const char* separator) {
    if (!qwrTreeDataOf(this) || !text) return false;
    const qwrTreeData& t = *qwrTreeDataOf(this);
    // With no names kept or no struct open there is nothing to add, and the text stands as a
    // success.
    if (!t.save_curr_hier || t.struct_level == 0) return true;
    if (!t.struct_path_arr) {
        std::fprintf(stderr, "Scope path error inqwrAppendCurrHierStructToScope().\n");
        (void)QWR_CHECK(false);
        return false;
    }
    const char* sep = separator ? separator : "";
    // The struct path is put together apart from the text, so one that does not fit leaves the
    // caller's text unchanged.
    char local[kStructPathRoom];
    size_t n = 0;
    local[0] = 0;
    // Each part is followed by the separator, the last one too: structs a and b with "." give
    // "a.b.", ready for the var's name.
    for (uint32_t i = 0; i < t.struct_level; ++i) {
        const char* part = i < t.struct_path_cap && t.struct_path_arr[i] ? t.struct_path_arr[i] : "";
        if (!Append(local, sizeof local, &n, part) || !Append(local, sizeof local, &n, sep)) return false;
    }
    // The search for the end stops at cap, and a text with no NUL within it is refused.
    size_t len = strnlen(text, cap);
    if (len >= cap) return false;
    return Append(text, cap, &len, local);
}

// With scopes top and u1, struct s, var v and "." the result is "top.u1.s.v" in the shared buffer,
// which the caller must not free. With no scope open, the caller's own pointer comes back, without
// struct names; null means names are not kept or the result does not fit.
char* qwrDisk::qwrPrependCurrHierScopeToVar(char* name, const char* separator) {
    if (!qwrTreeDataOf(this)) return nullptr;
    const qwrTreeData& t = *qwrTreeDataOf(this);
    if (!t.save_curr_hier) return nullptr;
    if (t.scope_level == 0) return name;
    if (!t.scope_path_arr) {
        std::fprintf(stderr, "Scope path error inqwrPrependCurrHierScopeToVar().\n");
        (void)QWR_CHECK(false);
        return nullptr;
    }
    const char* sep = separator ? separator : "";
    size_t len = 0;
    gFullName[0] = 0;
    for (uint32_t i = 0; i < t.scope_level; ++i) {
        const char* part = i < t.scope_path_cap && t.scope_path_arr[i] ? t.scope_path_arr[i] : "";
        if (!Append(gFullName, kFullNameRoom, &len, part) || !Append(gFullName, kFullNameRoom, &len, sep))
            return nullptr;
    }
    if (!qwrAppendCurrHierStructToScope(gFullName, kFullNameRoom, separator)) return nullptr;
    // The struct names were added through the callee's own count, so the length is measured again
    // before the var name goes behind them.
    len = std::strlen(gFullName);
    if (!Append(gFullName, kFullNameRoom, &len, name ? name : "")) return nullptr;
    return gFullName;
}

void qwrDisk::qwrTraverseAllVar(void (*fn)(qwrVar* var, void* arg), void* arg) {
    if (magic == QWAX_MAGIC_1X) {
        qwrDBGPrintf("qwrTraverseAllVar does not support v1.x qwax\n");
        return;
    }
    if (!data20 || !fn) return;
    struct Ctx {
        void (*fn)(qwrVar*, void*);
        void* arg;
    };
    // The storage's visitor gets the reader; the client's function and
    // argument travel through a per-call record.
    static thread_local Ctx* current = nullptr;
    Ctx ctx{fn, arg};
    // The outer call's record is kept and put back, so a client function may itself start another
    // traversal on the same thread.
    Ctx* saved = current;
    current = &ctx;
    data20->var_manager.ForEachVar([](qwrVar* var, qwrDisk*) { current->fn(var, current->arg); }, this);
    current = saved;
}
