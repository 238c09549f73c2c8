// The extra information of vars, by var type (records in tree/extrainf.h).
//
// Every record comes from the reader data's region "ExtraInfVM" behind a
// small header of this file: the record's kind and the list of blocks it
// owns (copied strings, arrays). A var read again gets its own record back
// with those blocks given back to the region first, so a walk repeated on
// the same file does not grow memory; a var whose record is of another kind
// (an alias of another type under the same idcode) gets a new record, the
// old one given back whole, so no record is ever refilled as another kind.
//
// Counts read from the stream are checked against the bytes the stream can
// still hold before anything is allocated for them: a damaged count fails
// the var (-1) instead of allocating or looping by it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "qwaxTreeCB.h"
#include "sys/byteorder.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/misc.h"
#include "sys/workbuf.h"
#include "tree/extrainf.h"
#include "tree/fieldtypes.h"
#include "file/qwrVar.h"
#include "tree/typetables.h"

namespace {

// The values start at 1, so the zeroed kind of a fresh header matches no record kind. Record
// compares the kind before it reuses memory. One kind can serve two readers when they fill the
// same struct: kSC covers plain and signal vars, and kList covers both list readers.
enum ExtraKind : uint32_t {
    kProp = 1,
    kMda,
    kStream,
    kCoverage,
    kList,
    kExpr,
    kSC,
    kPower,
    kInstance,
    kSVMethod,
    kEventStream,
    kEventRelation,
    kEventIndex,
    kFieldId,
    kSCMember,
};

// Stored in each header and tested by HdrOf, which is how an extra_inf pointer is told apart from
// one that Record did not make.
constexpr uint32_t kExtraMagic = 0x58494E46u;  // "XINF"

// A block owned by a record.
struct Owned {
    // Next older block of the same record, or null at the end of the list.
    Owned* next;
    // Fills the header up to 16 bytes, so the payload that starts right behind it keeps the
    // alignment of the allocation.
    uint64_t pad;
};
// The header in front of every record.
struct ExtraHdr {
    // Head of the list of owned blocks, newest first; null when the record owns none.
    Owned* owned;
    uint32_t magic;
    uint32_t kind;
    // Bytes of the record without this header. Record needs it to match before it reuses the
    // memory, and qwrVarExtraInfRecordSize reports it.
    uint64_t size;
    uint64_t pad;
};
// Payloads are found by stepping one header forward (h + 1, o + 1), so a header whose size is no
// multiple of 16 would shift the int64, double and pointer fields behind it.
static_assert(sizeof(Owned) == 16 && sizeof(ExtraHdr) == 32, "headers keep the records 16-byte aligned");

// Whether a var's extra information is a record of this file (the memory
// before it is its header).
ExtraHdr* HdrOf(void* record) {
    if (record == nullptr) return nullptr;
    // This reads the 32 bytes in front of the record, so a non-null pointer passed in must have
    // readable memory there, even when it turns out not to carry the magic.
    ExtraHdr* h = static_cast<ExtraHdr*>(record) - 1;
    return h->magic == kExtraMagic ? h : nullptr;
}

// Pointers in the record that lead to these blocks dangle after this call. Both uses in Record
// deal with that at once, by clearing the start of the record or by freeing the record itself.
void GiveBackOwned(_vmalloc_s* vm, ExtraHdr* h) {
    for (Owned* o = h->owned; o != nullptr;) {
        // The link lives inside the block being freed, so it has to be read first.
        Owned* next = o->next;
        sysVmFree(vm, o);
        o = next;
    }
    h->owned = nullptr;
}

// The var's record of a kind: its own (blocks it owned given back, bytes
// before keepFrom cleared, the rest kept), or a new cleared one. Null when
// memory is exhausted.
void* Record(_vmalloc_s* vm, qwrVar* var, ExtraKind kind, size_t size, size_t keepFrom) {
    if (ExtraHdr* h = HdrOf(var->extra_inf)) {
        // Size is compared along with kind, because the caller is going to use size bytes of the
        // old memory.
        if (h->kind == kind && h->size == size) {
            GiveBackOwned(vm, h);
            // Fields from keepFrom on survive, so they must not point into owned blocks, which
            // were just given back. A keepFrom of 0 keeps the whole record, and the full record
            // size clears it all.
            std::memset(var->extra_inf, 0, keepFrom);
            return var->extra_inf;
        }
        GiveBackOwned(vm, h);
        // Wiped before the free so that the released bytes do not go on looking like a valid
        // header.
        h->magic = 0;
        sysVmFree(vm, h);
        // Should the allocation below fail, the var is left without a record instead of with a
        // pointer to freed memory.
        var->extra_inf = nullptr;
    }
    // Zeroed memory gives an empty owned list and a cleared record in one step. An extra_inf
    // without this header also ends up here; it is replaced but not freed, since it did not come
    // from this function.
    auto* h = static_cast<ExtraHdr*>(sysVmCalloc(vm, 1, sizeof(ExtraHdr) + size));
    if (h == nullptr) return nullptr;
    h->magic = kExtraMagic;
    h->kind = kind;
    h->size = size;
    // The var points at the record, not at the header, so code that only knows the record struct
    // can use it directly; HdrOf steps back by one header.
    var->extra_inf = h + 1;
    return var->extra_inf;
}

// A cleared block of n bytes owned by the record.
void* Own(_vmalloc_s* vm, void* record, size_t n) {
    // The record must have come from Record: the header is used below without a null test.
    ExtraHdr* h = HdrOf(record);
    // A request for 0 bytes still gets one payload byte, so the returned pointer lies inside the
    // block.
    auto* o = static_cast<Owned*>(sysVmCalloc(vm, 1, sizeof(Owned) + (n ? n : 1)));
    if (o == nullptr) return nullptr;
    // Linked in as soon as it exists, so a reader that fails halfway needs no cleanup: the next
    // Record call for the var gives the block back.
    o->next = h->owned;
    h->owned = o;
    return o + 1;
}

char* OwnString(_vmalloc_s* vm, void* record, const char* text) {
    // The terminating NUL is counted and copied with the text.
    const size_t n = std::strlen(text) + 1;
    auto* s = static_cast<char*>(Own(vm, record, n));
    if (s) std::memcpy(s, text, n);
    return s;
}

void OutOfMemory(const char* what) {
    sysWarn("Memory is exhausted.\n");
    // The text goes through "%s" so that a percent sign in it is not taken as a format.
    sysWarn("%s", what);
}

// Record() for a record type, with the reader's message when memory is
// exhausted.
template <class T>
T* NewRecord(_vmalloc_s* vm, qwrVar* var, ExtraKind kind, size_t keepFrom, const char* oom) {
    // No constructor runs, so T has to be a plain struct for which all-zero bytes are a valid
    // empty state.
    void* p = Record(vm, var, kind, sizeof(T), keepFrom);
    if (p == nullptr) OutOfMemory(oom);
    return static_cast<T*>(p);
}

// The readers that keep texts need the reader data's buffer pool.
bool HasBufferPool(const qwrDisk* disk) {
    if (disk->data20->dynamic_buf_pool != nullptr) return true;
    QWR_CHECK(false);
    return false;
}

// One var being read: the region, the stream buffer, the string buffer.
struct Reading {
    qwrDisk* disk;
    qwrScanBuf* buf;
    // ReadVarExtraInf opens this region before it calls the per-type readers, so they can take it
    // as present.
    _vmalloc_s* vm;

    qwaxRC U8(uint8_t* v) { return disk->ReadOneByte(buf, v); }
    qwaxRC U16(uint16_t* v) { return disk->ReadUnsigned(buf, 2, v); }
    qwaxRC I32(int32_t* v) { return disk->ReadInt(buf, v); }
    // A text of the stream, copied into a block owned by the record; oom
    // names the failure.
    qwaxRC Text(void* record, char** out, const char* oom) {
        qwrBufferRec* s = nullptr;
        // The text first lands in a string buffer obtained from the disk. The copy made below lets
        // the record live independently of that buffer.
        qwaxRC rc = qwrTreeDtStrBuf(disk, &s);
        if (rc == 0) rc = disk->ReadString(buf, s);
        if (rc != 0) return rc;
        *out = OwnString(vm, record, s->data);
        if (*out == nullptr) {
            OutOfMemory(oom);
            return -3;
        }
        return 0;
    }
    // n texts into an owned pointer array; n is checked against the stream.
    qwaxRC Texts(void* record, uint64_t n, char*** out, const char* oomArray, const char* oomText) {
        *out = nullptr;
        // With 500 bytes left, a count of 1,000,000 is refused here, before 8 MB of pointers would
        // be allocated. It also bounds n, so the multiplication below stays in range for any real
        // stream.
        if (n > disk->BytesLeftInStream(buf)) return -1;  // every text takes at least its NUL
        // An empty list leaves the array pointer null, so users must go by the count and not
        // expect an array.
        if (n == 0) return 0;
        // The array starts out zeroed, so if a text fails partway the entries after it are null
        // and not garbage.
        auto** arr = static_cast<char**>(Own(vm, record, n * sizeof(char*)));
        if (arr == nullptr) {
            OutOfMemory(oomArray);
            return -3;
        }
        *out = arr;
        for (uint64_t i = 0; i < n; ++i) {
            const qwaxRC rc = Text(record, &arr[i], oomText);
            if (rc != 0) return rc;
        }
        return 0;
    }
    // A signed 32-bit count that must be non-negative.
    qwaxRC Count(uint32_t* n) {
        int32_t v = 0;
        const qwaxRC rc = I32(&v);
        if (rc != 0) return rc;
        // A negative count would turn into a huge unsigned one, for example -1 into 4294967295, so
        // it fails as damaged data.
        if (v < 0) return -1;
        *n = static_cast<uint32_t>(v);
        return 0;
    }
};

const char* const kPropOom = "It failed to allocate an extra_inf for a property variable.\n";
const char* const kAssocArrOom = "It failed to allocate assoc_var_name pointer array.\n";
const char* const kAssocOom = "It failed to allocate memory to store associated variable name.\n";

// A SystemC var whose field type is a C array has the array's bit range:
// its left bit becomes the array size - 1 (the byte count read stays).
void CArrayLeftBit(qwrDisk* disk, qwrVar* var, qwaxTreeCBDataVar& rec, int32_t ft) {
    // Without a member table there is nothing to look the type up in, and a predefined type is not
    // looked up; both leave the range as read.
    if (disk->data20->ftypes->member_table == nullptr || qwrIsPredefinedFieldType(ft)) return;
    const qwrFieldMemberData* m = disk->GetFieldMemberDataByIdcode(ft);
    if (m == nullptr || m->kind != QWAX_FTB_C_ARRAY || m->data == nullptr) return;
    // Widened to 64 bits before the subtraction, so a size of 0 gives -1 and is rejected below,
    // where 32-bit unsigned arithmetic would wrap. A size of 16 gives a left bit of 15.
    const int64_t left = int64_t{static_cast<const qwrFieldSizedDesc*>(m->data)->size} - 1;
    if (left < 0 || left > INT32_MAX) return;
    // The var and the callback record are changed together, so the tree and the callback's
    // receiver see the same range.
    var->lbitnum = static_cast<int32_t>(left);
    rec.lbitnum = static_cast<int32_t>(left);
}

}  // namespace

// ---- helpers ---------------------------------------------------------------------

const qwrEventStreamExtraInf* qwrVarEventStreamExtraInf(const qwrVar* var) {
    // The header's kind decides, not the var's type byte, so the cast below is only made on a
    // record that was built as an event stream.
    const ExtraHdr* h = var ? HdrOf(var->extra_inf) : nullptr;
    return h && h->kind == kEventStream ? static_cast<const qwrEventStreamExtraInf*>(var->extra_inf) : nullptr;
}

// Derives the data type from the kind of record the var holds; 0 means no record or one that is
// not an event record.
uint16_t qwrVarEventDataType(const qwrVar* var) {
    const ExtraHdr* h = var ? HdrOf(var->extra_inf) : nullptr;
    if (h == nullptr) return 0;
    switch (h->kind) {
        case kEventStream: return QWR_DT_EVENT_STREAM;
        case kEventRelation: return QWR_DT_EVENT_RELATION;
        case kEventIndex: return QWR_DT_EVENT_INDEX;
        default: return 0;
    }
}

void* qwrNewSCMemberExtraInf(qwrDisk* disk, qwrVar* var, int32_t ft_idcode) {
    if (disk == nullptr || var == nullptr || disk->data20 == nullptr) return nullptr;
    // A reference into the type tables, so a region opened here is stored there and shared with
    // ReadVarExtraInf, whichever of the two runs first.
    _vmalloc_s*& vm = disk->data20->types->extra_inf_vm;
    if (vm == nullptr && (vm = sysVmOpen("ExtraInfVM")) == nullptr) {
        sysWarn("Memory is exhausted: failed to allocate VM.\n");
        return nullptr;
    }
    // The record is three 32-bit words, all cleared even when an earlier one is reused; only the
    // third is then filled.
    auto* p = static_cast<int32_t*>(Record(vm, var, kSCMember, 3 * sizeof(int32_t), 3 * sizeof(int32_t)));
    if (p == nullptr) {
        sysWarn("Memory has been exhausted.\n");
        return nullptr;
    }
    p[2] = ft_idcode;
    return p;
}

size_t qwrVarExtraInfRecordSize(const void* extra_inf) {
    // The const_cast is there because HdrOf takes a plain pointer; nothing is written through it.
    const ExtraHdr* h = HdrOf(const_cast<void*>(extra_inf));
    return h ? static_cast<size_t>(h->size) : 0;
}

// Gives an upper bound, not an exact figure, for readers that must judge a count before they
// allocate. After a failed read, or without a buffer, it is 0, so any non-zero count is then
// refused.
uint64_t qwrDisk::BytesLeftInStream(const qwrScanBuf* buf) const {
    if (buf == nullptr || data20 == nullptr || buf->read_rc != 0) return 0;
    const qwrData20& d = *data20;
    // What remains unread of the block now held in the buffer.
    uint64_t left = buf->dcmp_end > buf->cursor ? static_cast<uint64_t>(buf->dcmp_end - buf->cursor) : 0;
    uint32_t count = 0;
    switch (buf->stream) {
        case QWR_SBUF_STREAM_SCOPE: count = d.scope_blk_layouts.read_count; break;
        case QWR_SBUF_STREAM_VAR: count = d.var_blk_layouts.read_count; break;
        case QWR_SBUF_STREAM_DATA_TYPE: count = d.flush_hdr.total_data_type_blk_count; break;
        case QWR_SBUF_STREAM_FIELD_TYPE: count = d.flush_hdr.total_field_type_blk_count; break;
        case QWR_SBUF_STREAM_EVENT_SCOPE: count = d.event_scope_blk_layouts.read_count; break;
        case QWR_SBUF_STREAM_EVENT_VAR: count = d.event_var_blk_layouts.read_count; break;
        case QWR_SBUF_STREAM_CALL_STACK: count = d.total_call_stack_blk_count; break;
        case QWR_SBUF_STREAM_EVENT_DATA: count = d.flush_hdr.total_event_data_blk_count; break;
        default: count = buf->blk_idx + 1; break;  // other streams: the held block only
    }
    // Blocks after the held one are each counted at blk_size. With blk_idx 2 and count 5, two more
    // blocks are added. The 1ull keeps the comparison in 64 bits, and a held block at or past the
    // end of the count adds nothing.
    if (count > buf->blk_idx + 1ull) left += static_cast<uint64_t>(count - buf->blk_idx - 1) * buf->blk_size;
    return left;
}

namespace {

char ExtVarTypeQuery(qwrDisk* disk, uint8_t type, unsigned code, const char* warning) {
    // Only the low six bits hold the type here, so 0x85 is compared as 5. The first property code
    // stands for the whole property range, while other codes must match exactly.
    if ((type & 0x3F) != code &&
        !(code == QWR_VT_PROP_FIRST && (type & 0x3F) >= QWR_VT_PROP_FIRST && (type & 0x3F) <= QWR_VT_PROP_LAST))
        return 0;
    const unsigned ft = disk->GetFileType_Const();
    char flag = 0;
    const int rc = qwaxFileTypeHasExtVarType(ft, &flag, disk->IsAMSUnifyFile() ? 1 : 0);
    // A failed query only warns; the caller still gets the flag, which began as 0.
    if (rc != 0) qwaxWarn(warning, rc, static_cast<int>(ft), static_cast<unsigned>(flag));
    return flag;
}

}  // namespace

char qwrDisk::IsItPropVar(uint8_t type) {
    // Passing the first property code is what makes the query accept the full range of property
    // types.
    return ExtVarTypeQuery(this, type, QWR_VT_PROP_FIRST,
                           "qwaxIsItPropVar(): Invalid File type. rc(%d), ft(%d), flag(%u).\n");
}

char qwrDisk::IsItMDAVar(uint8_t type) {
    return ExtVarTypeQuery(this, type, QWR_VT_MDA, "qwaxIsItMDAVar(): Invalid file type. rc(%d), ft(%d), flag(%u).\n");
}

// The address space is the product of the dimension lengths. Bounds [7:0] and [0:3] give 8 * 4 =
// 32. On failure space stays 0.
qwaxRC qwrDisk::GetMdaAddrSpaceByVarPtr(qwrVar* var, int& space) {
    space = 0;
    if (var == nullptr || !IsItMDAVar(qwrVarTypeByte(var))) return -23;
    const ExtraHdr* h = HdrOf(var->extra_inf);
    const auto* m = static_cast<const qwrMdaVarExtraInf*>(var->extra_inf);
    // The header is tested first, so m is not dereferenced for a var without a record.
    if (h == nullptr || h->kind != kMda || m->left_idx_arr == nullptr || m->right_idx_arr == nullptr) {
        QWR_CHECK(false);
        return -1;
    }
    int64_t n = 1;
    for (unsigned i = 0; i < m->dim; ++i) {
        // Bounds may run in either direction. The difference is taken in 64 bits because the
        // extremes of a 32-bit index, such as INT32_MIN and INT32_MAX, would overflow an int.
        const int64_t len = std::llabs(int64_t{m->left_idx_arr[i]} - m->right_idx_arr[i]) + 1;
        // Dimensions whose product passes an int name no address space.
        if (len > INT32_MAX || n * len > INT32_MAX) return -1;
        // Both factors were held to INT32_MAX above, so the product tested there cannot overflow
        // 64 bits.
        n *= len;
    }
    space = static_cast<int>(n);
    return 0;
}

qwrMdaVarExtraInf* qwrVarMdaExtraInf(const qwrVar* var) {
    const ExtraHdr* h = var ? HdrOf(var->extra_inf) : nullptr;
    return h != nullptr && h->kind == kMda ? static_cast<qwrMdaVarExtraInf*>(var->extra_inf) : nullptr;
}

qwaxRC qwrDisk::GetMdaAddrSpaceByVarIdcode(int idcode, int& space) {
    space = 0;
    qwrVar* var = idcode < 0 ? nullptr : GetVarPtrByVarIdcode(idcode);
    // An unknown or negative idcode returns 22, which differs from the -23 that the lookup by
    // pointer gives for a var that is not an MDA.
    if (var == nullptr) return 22;
    return GetMdaAddrSpaceByVarPtr(var, space);
}

// ---- dispatch ----------------------------------------------------------------------

qwaxRC qwrDisk::ReadVarExtraInf(qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* buf) {
    if (var == nullptr || buf == nullptr || data20 == nullptr) return -1;
    qwrTypeTables& t = *data20->types;
    // Opened on first use and kept in the type tables, so the records of later vars come from the
    // same region.
    if (t.extra_inf_vm == nullptr) {
        t.extra_inf_vm = sysVmOpen("ExtraInfVM");
        if (t.extra_inf_vm == nullptr) {
            sysWarn("Memory is exhausted: failed to allocate VM.\n");
            return -3;
        }
    }
    const uint8_t type = rec.type;
    qwaxRC rc = 0;
    // Types below the first one with extra information (the plain logic,
    // real and integer vars) have none of their own.
    if ((type & 0x3F) < QWR_VT_SV_METHOD) {
    } else if (IsItPropVar(type)) {
        // Property and MDA types are asked for first, since whether they exist depends on the file
        // type as well as on the type byte.
        rc = ReadVarExtraInf_Prop(var, rec, buf);
    } else if (IsItMDAVar(type)) {
        rc = ReadVarExtraInf_MDA(var, rec, buf);
    } else {
        switch (type) {
            case QWR_VT_STREAM: rc = ReadVarExtraInf_Stream(var, rec, buf); break;
            case QWR_VT_COVERAGE: rc = ReadVarExtraInf_Coverage(var, rec, buf); break;
            case QWR_VT_OBSOLETE_LIST: rc = ReadVarExtraInf_ObsoleteList(var, rec, buf); break;
            case QWR_VT_LIST: rc = ReadVarExtraInf_List(var, rec, buf); break;
            case QWR_VT_EXPR_RESULT: rc = ReadVarExtraInf_Expr(var, rec, buf); break;
            case QWR_VT_SV_METHOD: rc = ReadVarExtraInf_SVMethod(var, rec); break;
            case QWR_VT_EVENT_VARIABLE: rc = ReadVarExtraInfo_EventVar(var, rec, buf); break;
            case QWR_VT_SC_PLAIN: rc = ReadVarExtraInfo_SCPlainVar(var, rec, buf); break;
            case QWR_VT_SC_SIGNAL: rc = ReadVarExtraInfo_SCSignalVar(var, rec, buf); break;
            case QWR_VT_POWER: rc = ReadVarExtraInfo_PowerSignalVar(var, rec, buf); break;
            case QWR_VT_INSTANCE:
            case QWR_VT_INSTANCE2: rc = ReadVarExtraInfo_InstanceVar(var, rec); break;
            // No bytes are consumed for these types, so the stream stays where the caller left it.
            default: break;
        }
    }
    // The field-type idcode follows the type's own bytes, so it can only be read when those were
    // read in full. The test uses dtidcode as the reader above left it, which matters for the
    // obsolete list, whose reader sets it to 0.
    if (rec.dtidcode == QWR_DT_FIELD_TYPED && rc == 0) rc = ReadVarExtraInfo_HasFieldIdVar(var, rec, buf);
    return rc;
}

// ---- per type ------------------------------------------------------------------------

qwaxRC qwrDisk::ReadVarExtraInf_Prop(qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* buf) {
    if (!HasBufferPool(this)) return -1;
    Reading r{this, buf, data20->types->extra_inf_vm};
    // The field loaded and whatever follows it in the struct survive a repeated read; the part in
    // front is cleared and filled again.
    auto* p = NewRecord<qwrPropVarExtraInf>(r.vm, var, kProp, offsetof(qwrPropVarExtraInf, loaded), kPropOom);
    if (p == nullptr) return -3;
    uint32_t n = 0;
    qwaxRC rc = r.Text(p, &p->assoc_clk_name, "It failed to allocate memory to store associated clock name.\n");
    if (rc == 0) rc = r.Text(p, &p->text_description, "It failed to allocate memory to store text description.\n");
    if (rc == 0) rc = r.Count(&n);
    if (rc == 0) rc = r.Texts(p, n, &p->assoc_var_name, kAssocArrOom, kAssocOom);
    if (rc != 0) return rc;
    p->assoc_var_count = n;
    // Handed to the callback record only after a complete read, so a failed var does not pass on a
    // half-filled record.
    rec.extra_inf = p;
    return 0;
}

qwaxRC qwrDisk::ReadVarExtraInf_MDA(qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* buf) {
    Reading r{this, buf, data20->types->extra_inf_vm};
    uint16_t dim = 0, packed = 0;
    qwaxRC rc = r.U16(&dim);
    if (rc == 0) rc = r.U16(&packed);
    if (rc != 0) return rc;
    if (dim == 0) {
        sysWarn("ptr->dim is 0, file error in ReadVarExtraInf_MDA().\n");
        return -1;
    }
    // The value is a shift count: 0 to 3 mean 1, 2, 4 or 8 bytes. Larger codes are rejected before
    // they are used as a shift.
    if (rec.bytes_per_bit > 3) return -1;
    const size_t initBytes = size_t{1} << rec.bytes_per_bit;
    // Each dimension takes a left and a right index of four bytes. Three dimensions and a one-byte
    // initial value need 3 * 8 + 1 = 25 bytes. Checking first means a damaged dim allocates
    // nothing.
    if (8ull * dim + initBytes > BytesLeftInStream(buf)) return -1;
    // Fields from elem_var_hs on are kept when the var is read again.
    auto* p = NewRecord<qwrMdaVarExtraInf>(r.vm, var, kMda, offsetof(qwrMdaVarExtraInf, elem_var_hs),
                                           "It failed to allocate an extra_inf for an mda variable.\n");
    if (p == nullptr) return -3;
    p->left_idx_arr = static_cast<int32_t*>(Own(r.vm, p, dim * sizeof(int32_t)));
    if (p->left_idx_arr == nullptr) {
        OutOfMemory("It failed to allocate an left_idx_arr for an mda variable.\n");
        return -3;
    }
    p->right_idx_arr = static_cast<int32_t*>(Own(r.vm, p, dim * sizeof(int32_t)));
    if (p->right_idx_arr == nullptr) {
        OutOfMemory("It failed to allocate an right_idx_arr for an mda variable.\n");
        return -3;
    }
    p->init_val_a_bit = static_cast<uint8_t*>(Own(r.vm, p, initBytes));
    if (p->init_val_a_bit == nullptr) {
        OutOfMemory("It failed to allocate an init_val_a_bit for an mda variable.\n");
        return -3;
    }
    // The stream holds all left indexes first and then all right ones, not pairs, so the two loops
    // cannot be merged.
    for (unsigned i = 0; rc == 0 && i < dim; ++i) rc = r.I32(&p->left_idx_arr[i]);
    for (unsigned i = 0; rc == 0 && i < dim; ++i) rc = r.I32(&p->right_idx_arr[i]);
    if (rc == 0) rc = ReadBytesAcross(buf, p->init_val_a_bit, initBytes);
    if (rc != 0) return rc;
    p->dim = dim;
    p->packed_arr_begin_pos = packed;
    // At most 8, given the limit on bytes_per_bit above, so the narrowing loses nothing.
    p->init_val_size = static_cast<uint16_t>(initBytes);
    p->core.byte_count = var->byte_count;
    rec.extra_inf = p;
    return 0;
}

qwaxRC qwrDisk::ReadVarExtraInf_Stream(qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* buf) {
    Reading r{this, buf, data20->types->extra_inf_vm};
    auto* p = NewRecord<qwrStreamVarExtraInf>(r.vm, var, kStream, sizeof(qwrStreamVarExtraInf),
                                              "Failed to allocate extra_inf for stream.\n");
    if (p == nullptr) return -3;
    // Only files with this header value carry bytes for a stream var. For others nothing is read
    // and the var gets an all-zero record, which still counts as success.
    if (data20->fixed_hdr.stream_extra_inf == 1) {
        uint8_t a = 0;
        uint16_t n = 0;
        qwaxRC rc = r.U8(&a);
        if (rc == 0) rc = r.U16(&n);
        if (rc == 0)
            rc = r.Texts(p, n, &p->assoc_var_name, "Failed to allocate assoc_var_name for stream.\n",
                         "Failed to allocate memory for a stream's associated variable name.\n");
        // Bit 7 of the first byte announces a stream type byte, but that byte comes after the
        // names, so the flag has to be held until they are read. Without it stream_type stays 0.
        if (rc == 0 && (a & 0x80)) rc = r.U8(&p->stream_type);
        if (rc != 0) return rc;
        // Set last: the record was cleared in full, so after a failed read the count is 0 and no
        // one walks a partly filled array.
        p->assoc_var_count = n;
    }
    rec.extra_inf = p;
    return 0;
}

qwaxRC qwrDisk::ReadVarExtraInf_Coverage(qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* buf) {
    if (!HasBufferPool(this)) return -1;
    Reading r{this, buf, data20->types->extra_inf_vm};
    auto* p = NewRecord<qwrCoverageVarExtraInf>(r.vm, var, kCoverage, sizeof(qwrCoverageVarExtraInf), kPropOom);
    if (p == nullptr) return -3;
    uint32_t n = 0;
    qwaxRC rc = r.U8(&p->coverage_type);
    if (rc == 0) rc = r.Text(p, &p->text, "It failed to allocate memory to store text description.\n");
    if (rc == 0) rc = r.I32(&p->weight);
    // The stream has at_least only for coverage types above 2; reading it for the others would
    // shift all fields that follow. It stays 0 for them.
    if (rc == 0 && p->coverage_type > 2) rc = r.I32(&p->at_least);
    if (rc == 0) rc = ReadDouble(buf, &p->goal);
    if (rc == 0) rc = r.Count(&n);
    if (rc == 0) rc = r.Texts(p, n, &p->assoc_var_name, kAssocArrOom, kAssocOom);
    if (rc != 0) return rc;
    p->assoc_var_count = n;
    rec.extra_inf = p;
    return 0;
}

qwaxRC qwrDisk::ReadVarExtraInf_ObsoleteList(qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* buf) {
    Reading r{this, buf, data20->types->extra_inf_vm};
    uint8_t b = 0;
    // Read before the record is touched, so a failed read leaves the var's earlier record as it
    // was.
    const qwaxRC rc = r.U8(&b);
    if (rc != 0) return rc;
    auto* p = NewRecord<qwrListVarExtraInf>(r.vm, var, kList, sizeof(qwrListVarExtraInf), kPropOom);
    if (p == nullptr) return -3;
    p->elem.var_type = b;
    // In this form the var's own data type and bit range describe the list's elements, so they
    // move into elem. A var read as [7:0] ends with elem [7:0] and its own range [0:0].
    p->elem.bytes_per_bit = rec.bytes_per_bit;
    p->elem.dtidcode = rec.dtidcode;
    p->elem.lbitnum = rec.lbitnum;
    p->elem.rbitnum = rec.rbitnum;
    // Must come after the copies above, which take their values from these fields.
    rec.lbitnum = rec.rbitnum = 0;
    rec.bytes_per_bit = 0;
    rec.dtidcode = 0;
    rec.direction = 0;
    rec.extra_inf = p;
    return 0;
}

qwaxRC qwrDisk::ReadVarExtraInf_List(qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* buf) {
    Reading r{this, buf, data20->types->extra_inf_vm};
    uint8_t f = 0, k = 0;
    // Everything is parsed into locals first, so a read that breaks off leaves an existing record
    // unchanged.
    qwrListElemInfo e{};
    qwrListKeyInfo key{};
    qwaxRC rc = r.U8(&f);
    if (rc == 0) rc = r.U8(&k);
    if (rc == 0) rc = r.U8(&e.var_type);
    if (rc == 0) rc = r.U16(&e.dtidcode);
    if (rc == 0) rc = r.I32(&e.lbitnum);
    if (rc == 0) rc = r.I32(&e.rbitnum);
    if (rc == 0) rc = r.U8(&e.bytes_per_bit);
    // A non-zero first byte marks an associative array, and only then do the five key fields
    // follow in the stream.
    if (f != 0) {
        if (rc == 0) rc = r.U8(&key.var_type);
        if (rc == 0) rc = r.U16(&key.dtidcode);
        if (rc == 0) rc = r.I32(&key.lbitnum);
        if (rc == 0) rc = r.I32(&key.rbitnum);
        if (rc == 0) rc = r.U8(&key.bytes_per_bit);
    }
    if (rc != 0) return rc;
    // The key info of a list that is no associative array keeps what the
    // record held.
    auto* p = NewRecord<qwrListVarExtraInf>(r.vm, var, kList, offsetof(qwrListVarExtraInf, key), kPropOom);
    if (p == nullptr) return -3;
    p->list_var_type = k;
    p->is_associate_array = f;
    p->elem = e;
    if (f != 0) p->key = key;
    rec.extra_inf = p;
    return 0;
}

qwaxRC qwrDisk::ReadVarExtraInf_Expr(qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* buf) {
    if (!HasBufferPool(this)) return -1;
    Reading r{this, buf, data20->types->extra_inf_vm};
    auto* p = NewRecord<qwrExprVarExtraInf>(r.vm, var, kExpr, sizeof(qwrExprVarExtraInf),
                                            "It failed to allocate an extra_inf for a expression variable.\n");
    if (p == nullptr) return -3;
    uint32_t n = 0;
    // The bytes are just a count and that many names; there is no other field to read.
    qwaxRC rc = r.Count(&n);
    if (rc == 0) rc = r.Texts(p, n, &p->assoc_var_name, kAssocArrOom, kAssocOom);
    if (rc != 0) return rc;
    p->assoc_var_count = n;
    rec.extra_inf = p;
    return 0;
}

qwaxRC qwrDisk::ReadVarExtraInf_SVMethod(qwrVar* var, qwaxTreeCBDataVar& rec) {
    // The companion record lives in the same block, right behind the
    // pointer to it, and is kept when the var is read again.
    struct Block {
        qwrSVMethodVarExtraInf inf;
        qwrVar companion;
    };
    // A keepFrom of 0 clears nothing, so on a repeated read the companion and the pointer to it
    // stay valid.
    auto* b = NewRecord<Block>(data20->types->extra_inf_vm, var, kSVMethod, 0,
                               "It failed to allocate an extra_inf for a SV Method variable.\n");
    if (b == nullptr) return -3;
    // Null only in a newly made, zeroed block. Later reads skip this part, so the companion keeps
    // the type it was given the first time.
    if (b->inf.companion == nullptr) {
        qwrVar& c = b->companion;
        c.inf2 |= QWR_VAR_INF2_NO_IDCODE;
        // Only the type and bytes-per-bit fields are replaced. The 2 is a shift code as in the MDA
        // reader, 1 << 2 = 4 bytes, in line with the byte count set below.
        c.inf = (c.inf & ~(QWR_VAR_INF_TYPE | QWR_VAR_INF_BYTES_PER_BIT)) |
                static_cast<uint32_t>(rec.type) << QWR_VAR_INF_TYPE_SHIFT | 2u;
        c.byte_count = 4;
        b->inf.companion = &c;
    }
    // The record hangs on the var alone: rec.extra_inf is not set here, unlike in the readers that
    // take bytes from the stream.
    return 0;
}

qwaxRC qwrDisk::ReadVarExtraInfo_SCSignalVar(qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* buf) {
    Reading r{this, buf, data20->types->extra_inf_vm};
    auto* p = NewRecord<qwrSCVarExtraInf>(r.vm, var, kSC, sizeof(qwrSCVarExtraInf), kPropOom);
    if (p == nullptr) return -3;
    qwaxRC rc = r.I32(&p->field_Id);
    if (rc == 0) rc = r.Text(p, &p->source_name, kAssocOom);
    if (rc != 0) return rc;
    // Done after the last read, so a var that fails keeps the range it was read with.
    CArrayLeftBit(this, var, rec, p->field_Id);
    rec.extra_inf = p;
    return 0;
}

qwaxRC qwrDisk::ReadVarExtraInfo_SCPlainVar(qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* buf) {
    Reading r{this, buf, data20->types->extra_inf_vm};
    // Same kind and struct as for a signal var, but the stream has no source name here, so
    // source_name stays null.
    auto* p = NewRecord<qwrSCVarExtraInf>(r.vm, var, kSC, sizeof(qwrSCVarExtraInf), kPropOom);
    if (p == nullptr) return -3;
    const qwaxRC rc = r.I32(&p->field_Id);
    if (rc != 0) return rc;
    CArrayLeftBit(this, var, rec, p->field_Id);
    rec.extra_inf = p;
    return 0;
}

qwaxRC qwrDisk::ReadVarExtraInfo_PowerSignalVar(qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* buf) {
    Reading r{this, buf, data20->types->extra_inf_vm};
    uint8_t m = 0;
    qwaxRC rc = r.U8(&m);
    if (rc != 0) return rc;
    // The top two bits select the width of the power type and the next two whether a real type
    // follows. A mask of 0x70 gives width 1 and real 3: a 16-bit power type and then one real-type
    // byte.
    const unsigned width = m >> 6, real = (m >> 4) & 3;
    // Only 0 and 3 are accepted for real, and width 3 is refused, before further bytes are
    // consumed.
    if (width == 3 || real == 1 || real == 2) {
        sysWarn("ReadVarExtraInfo_PowerSignalVar(): error mask.\n");
        return -1;
    }
    int32_t powerType = 0;
    uint8_t realType = 4;  // "vcd_reg"
    if (width == 1) {
        // Read as signed so that it extends correctly: 0xFFFF becomes -1, not 65535.
        int16_t v = 0;  // a signed 16-bit type
        rc = ReadShort(buf, &v);
        powerType = v;
    } else {
        uint32_t v = 0;
        rc = ReadUnsigned(buf, qwrWidthOfCode(width), &v);
        powerType = static_cast<int32_t>(v);
    }
    if (rc == 0 && real == 3) rc = r.U8(&realType);
    if (rc != 0) return rc;
    // Made only once all bytes are in, so a failed read neither allocates nor disturbs an earlier
    // record.
    auto* p = NewRecord<qwrPowerVarExtraInf>(r.vm, var, kPower, sizeof(qwrPowerVarExtraInf),
                                             "It failed to allocate an extra_inf for a power signal variable.\n");
    if (p == nullptr) return -3;
    p->real_type = realType;
    p->power_type = powerType;
    rec.extra_inf = p;
    return 0;
}

qwaxRC qwrDisk::ReadVarExtraInfo_InstanceVar(qwrVar* var, qwaxTreeCBDataVar& rec) {
    auto* p =
        NewRecord<qwrInstanceVarExtraInf>(data20->types->extra_inf_vm, var, kInstance, sizeof(qwrInstanceVarExtraInf),
                                          "It failed to allocate an extra_inf for a power signal variable.\n");
    if (p == nullptr) return -3;
    // Nothing is read from the stream; the data type comes from the callback record, which the
    // caller must have filled already.
    p->dtidcode = rec.dtidcode;
    return 0;
}

qwaxRC qwrDisk::ReadVarExtraInfo_EventVar(qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* buf) {
    // An event var's layout depends on its data type, not on its type byte. An unknown data type
    // fails, since the length of its bytes cannot be told.
    switch (rec.dtidcode) {
        case QWR_DT_EVENT_STREAM: return ReadEventStreamExtraInf(var, rec, buf);
        case QWR_DT_EVENT_RELATION: return ReadEventRelationExtraInf(var, rec, buf);
        case QWR_DT_EVENT_INDEX: return ReadEventIndexExtraInf(var, rec, buf);
        default: QWR_CHECK(false); return -1;
    }
}

qwaxRC qwrDisk::ReadEventStreamExtraInf(qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* buf) {
    Reading r{this, buf, data20->types->extra_inf_vm};
    uint8_t m = 0;
    uint32_t n = 0;
    qwaxRC rc = r.U8(&m);
    // The low two bits give the width of the count: 0 is one byte, 1 is two, 2 is four. With 3 no
    // count follows and the list is empty.
    if (rc == 0 && (m & 3) == 0) {
        uint8_t v = 0;
        rc = r.U8(&v);
        n = v;
    } else if (rc == 0 && (m & 3) == 1) {
        uint16_t v = 0;
        rc = r.U16(&v);
        n = v;
    } else if (rc == 0 && (m & 3) == 2) {
        int32_t v = 0;
        rc = r.I32(&v);
        // A negative count becomes a very large one, -1 turning into 4294967295, and is left to
        // the size check below to refuse.
        n = static_cast<uint32_t>(v);
    }
    if (rc != 0) return rc;
    // Each value takes at least two bytes.
    if (2ull * n > BytesLeftInStream(buf)) return -1;
    auto* p = NewRecord<qwrEventStreamExtraInf>(r.vm, var, kEventStream, sizeof(qwrEventStreamExtraInf),
                                                "Failed to allocate extra_inf for event stream.\n");
    if (p == nullptr) return -3;
    if (n != 0) {
        p->dense_field_arr = static_cast<int32_t*>(Own(r.vm, p, size_t{n} * sizeof(int32_t)));
        if (p->dense_field_arr == nullptr) {
            sysWarn("ReadEventStreamExtraInf(): memory has been exhausted.\n");
            return -3;
        }
    }
    uint8_t wide = 0;
    for (uint32_t i = 0; rc == 0 && i < n; ++i) {
        // One flag byte stands in front of each group of eight values, so ten values have flag
        // bytes before values 0 and 8.
        if (i % 8 == 0) rc = r.U8(&wide);
        if (rc != 0) break;
        // A set bit means a four-byte value, a clear one an unsigned two-byte value. With flags
        // 0x05, values 0 and 2 are wide, and a full group takes 1 + 2 * 4 + 6 * 2 = 21 bytes.
        if (wide & (1u << (i % 8))) {
            rc = r.I32(&p->dense_field_arr[i]);
        } else {
            uint16_t v = 0;
            rc = r.U16(&v);
            p->dense_field_arr[i] = v;
        }
    }
    if (rc != 0) return rc;
    p->dense_field_count = n;
    rec.extra_inf = p;
    return 0;
}

qwaxRC qwrDisk::ReadEventRelationExtraInf(qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* buf) {
    Reading r{this, buf, data20->types->extra_inf_vm};
    auto* p = NewRecord<qwrEventRelationExtraInf>(r.vm, var, kEventRelation, sizeof(qwrEventRelationExtraInf),
                                                  "Failed to allocate extra_inf for event relation.\n");
    if (p == nullptr) return -3;
    // Read straight into the record; on failure the var keeps this partly filled record, but
    // rec.extra_inf is not set to it.
    qwaxRC rc = r.U8(&p->relation);
    if (rc == 0) rc = r.Text(p, &p->name, "Failed to allocate extra_inf for event relation.\n");
    if (rc != 0) return rc;
    rec.extra_inf = p;
    return 0;
}

qwaxRC qwrDisk::ReadEventIndexExtraInf(qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* buf) {
    Reading r{this, buf, data20->types->extra_inf_vm};
    auto* p = NewRecord<qwrEventIndexExtraInf>(r.vm, var, kEventIndex, sizeof(qwrEventIndexExtraInf),
                                               "Failed to allocate extra_inf for event index.\n");
    if (p == nullptr) return -3;
    uint8_t m = 0;
    qwaxRC rc = r.U8(&m);
    // Bit 0 selects a 32-bit index over an unsigned 16-bit one, and bit 1 says that a name
    // follows. A mask of 3 means four index bytes and then the text; with bit 1 clear the name
    // stays null.
    if (rc == 0 && (m & 1)) {
        rc = r.I32(&p->index);
    } else if (rc == 0) {
        uint16_t v = 0;
        rc = r.U16(&v);
        p->index = v;
    }
    if (rc == 0 && (m & 2)) rc = r.Text(p, &p->name, "Failed to allocate extra_inf for event index.\n");
    if (rc != 0) return rc;
    rec.extra_inf = p;
    return 0;
}

qwaxRC qwrDisk::ReadVarExtraInfo_HasFieldIdVar(qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* buf) {
    if (var == nullptr) {
        QWR_CHECK(false);
        return -1;
    }
    int32_t fieldType = 0;
    // Read before it is known whether the record can take it, because the bytes are in the stream
    // either way and must be consumed for the next read to start at the right place.
    const qwaxRC rc = ReadInt(buf, &fieldType);
    if (rc != 0) return rc;
    // The field-type idcode goes into the record's first word. Records whose
    // first word is a pointer or a value of their own keep it: only the
    // records with a word kept for it, or a record of its own, take it.
    ExtraHdr* h = HdrOf(var->extra_inf);
    if (h == nullptr || (h->kind != kSC && h->kind != kPower && h->kind != kFieldId)) {
        // The var has a record of a kind that does not take the idcode: the value is dropped and
        // the read still counts as a success.
        if (h != nullptr) return 0;
        void* p = Record(data20->types->extra_inf_vm, var, kFieldId, sizeof(uint32_t), sizeof(uint32_t));
        if (p == nullptr) {
            OutOfMemory("It failed to allocate an extra_inf for a variable.\n");
            return -3;
        }
    }
    // Copied as bytes because the records that can arrive here are different structs; this relies
    // on their first four bytes being the word meant for the idcode.
    std::memcpy(var->extra_inf, &fieldType, sizeof fieldType);
    rec.extra_inf = var->extra_inf;
    return 0;
}
