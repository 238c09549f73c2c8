// The var block stream: the var list of a scope read record by record, each
// plain var record decoded into a var callback record and into the var's
// in-memory record (qwrVar) in the var storage; the idcode and eifn field
// readers; the idcode maps of a virtual file's source; the stream table.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "qwaxTreeCB.h"
#include "sys/byteorder.h"
#include "sys/cursor.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/misc.h"
#include "sys/pool.h"
#include "file/qwrVar.h"
#include "tree/fieldtypes.h"
#include "tree/streamlined.h"
#include "tree/treeinternal.h"

namespace {

constexpr uint8_t kTagEndList = 255;
constexpr uint8_t kTagClassVar = 211;
constexpr uint8_t kTagVoidVar = 212;
constexpr uint8_t kVarTypeString = 63;
constexpr uint8_t kVarTypeStream = 49;
constexpr uint32_t kMaxDescriptor = 4096;
constexpr uint16_t kFieldTypedDT = 313;
constexpr uint8_t kTagMDFVar = 213;

// The width of a bit number: 0 none, 1 one unsigned byte, 2 two unsigned
// bytes, 3 four signed bytes (the width code's width one step down).
qwaxRC ReadBitNum(qwrDisk* disk, qwrScanBuf* s, unsigned code, int32_t* out) {
    *out = 0;
    if ((code & 3) == 0) return 0;
    uint32_t v = 0;
    const qwaxRC rc = disk->ReadUnsigned(s, qwrWidthOfCode((code & 3) - 1), &v);
    *out = static_cast<int32_t>(v);
    return rc;
}

// An unsigned value of 1, 2 or 4 bytes by a 2-bit width code (3: absent).
qwaxRC ReadEifnField(qwrDisk* disk, qwrScanBuf* s, unsigned code, uint32_t* out, bool* present) {
    *present = (code & 3) != 3;
    return *present ? disk->ReadUnsigned(s, qwrWidthOfCode(code), out) : 0;
}

bool Invalid(uint8_t tag) { return tag == 191 || (tag >= 216 && tag <= 254); }

// Tags whose records other parts of the var stream read (composite, SV,
// method, object and module-base records).
bool CompositeTag(uint8_t tag) {
    return tag == 25 || tag == 26 || tag == 29 || (tag >= 192 && tag <= 215 && tag != 195 && tag != 198 &&
                                                   tag != 204 && tag != 210 && tag != kTagClassVar &&
                                                   tag != kTagVoidVar);
}

// The virtual-file map of an idcode by a row table of upper bounds: the row
// of the lowest real bound not below the value, the value's distance kept.
template <typename T>
bool MapByRows(uint32_t rows, const T* real, const T* vrtl, int64_t value, int64_t lowest, int64_t* out,
               const char* rowMsg, const char* resultMsg) {
    if (rows < 2) {
        (void)QWR_CHECK(rows >= 2);
        return false;
    }
    uint32_t row = 0;
    if (!real || !vrtl) {
        sysWarn("1D array shouldn't be NULL.\n");
    } else {
        uint32_t lo = 0, hi = rows;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (static_cast<int64_t>(real[mid]) < value) lo = mid + 1;
            else hi = mid;
        }
        row = lo;
    }
    if (!real || !vrtl || row >= rows) {
        sysWarn("%s", rowMsg);
        return false;
    }
    const int64_t realLow = row == 0 ? lowest : static_cast<int64_t>(real[row - 1]);
    if (!(value > realLow || (row == 0 && value >= lowest)) || value > static_cast<int64_t>(real[row])) {
        sysWarn("%s", rowMsg);
        return false;
    }
    const int64_t result = value + (static_cast<int64_t>(vrtl[row]) - static_cast<int64_t>(real[row]));
    const int64_t vrtlLow = row == 0 ? lowest : static_cast<int64_t>(vrtl[row - 1]);
    if (!(result > vrtlLow || (row == 0 && result >= lowest)) || result > static_cast<int64_t>(vrtl[row])) {
        sysWarn("%s", resultMsg);
        return false;
    }
    *out = result;
    return true;
}

// The stream table is keyed by probe elements: the table hashes its own
// elements again when it grows, so a key has the element's form.
int StreamEq(const void* elem, const void* key) {
    return static_cast<const qwrStreamElem*>(elem)->idcode == static_cast<const qwrStreamElem*>(key)->idcode;
}
unsigned StreamHash(const void* key, const sysHashStruct* table) {
    return static_cast<unsigned>(static_cast<const qwrStreamElem*>(key)->idcode) & table->mask;
}
qwrStreamElem StreamProbe(int idcode) {
    qwrStreamElem probe{};
    probe.idcode = idcode;
    return probe;
}

// True when a data type is a user-defined std_logic: data types 35-38, or a
// user data type whose map entry says so, in files of type 0, 6 or 7.
bool UserStdLogic(qwrDisk* disk, unsigned dt) {
    const unsigned ft = disk->data20->fixed_hdr.file_type;
    if (ft != 0 && ft != 6 && ft != 7) return false;
    if (dt >= 35 && dt <= 38) return true;
    qwrDTEntryView e{};
    return dt >= 512 && disk->GetTreeDataTypeEntry(static_cast<int>(dt), &e) && e.std_logic;
}

}  // namespace

// ---- the var list -----------------------------------------------------------------------

qwaxRC qwrDisk::EmptyReadVarByLogUOff(qwaxLogUOff* /*pos*/, qwrScanBuf* /*sbuf*/) { return 0; }

qwaxRC qwrDisk::ReadVarByLogUOff(qwaxLogUOff* pos, qwrScanBuf* sbuf) {
    if (!data20) return -1;
    qwrData20& d = *data20;
    qwrTreeData& t = *d.tree;
    if (!qwrTreeSyncOkay(this)) {
        sysWarn("Sync control is not ok in ReadVarByLogUOff().\n");
        (void)QWR_CHECK(false);
        return -1;
    }
    if (!pos) {
        (void)QWR_CHECK(false);
        return -1;
    }
    if (qwrTreeLogUOffIsZero(*pos)) return 0;
    // A module-base file read without module-base callbacks: the position is
    // an entry naming the definition the vars are read against.
    qwaxLogUOff real = *pos;
    if (qwrMDFUsesPositionEntries(this)) {
        int32_t defn = 0;
        if (qwrMDFFollowPosition(this, pos, &real, &defn) != 0) return -1;
        if (qwrTreeLogUOffIsZero(real)) return 0;
        d.ftypes->curr_defn = defn;
        pos = &real;
    }
    const bool event = t.event_tree_mode != 0;
    if (!sbuf) {
        qwrScanBuf** slot = event ? &t.event_var_sbuf : &t.var_sbuf;
        const qwaxRC rc = qwrTreeScanBuf(this, slot, QWR_SBUF_TYPE_VAR,
                                         event ? QWR_SBUF_STREAM_EVENT_VAR : QWR_SBUF_STREAM_VAR);
        if (rc != 0) return rc;
        sbuf = *slot;
    }
    qwaxRC rc = SetBlkIdxBlkOffByLogUOff(sbuf, pos, 0);
    if (rc != 0) return rc;
    const uint32_t read = event ? d.event_var_blk_layouts.read_count : d.var_blk_layouts.read_count;
    if (sbuf->blk_idx >= read) {
        (void)QWR_CHECK(false);
        return -1;
    }
    if ((rc = DecompressBlk(sbuf)) != 0) {
        qwrTreeReportDecompressFailure(__FILE__, __LINE__);
        return rc;
    }
    if (t.streamlined) {
        // The structs and arrays of a streamlined file do not span var lists.
        t.sl_struct_depth = t.sl_array_depth = 0;
        if (t.delay_mode) (void)CleanDelayCBList(0);
        t.delay_mode = 0;
        t.sl_first_var = 1;
    }
    d.ftypes->mdf_var_index = -1;
    for (;;) {
        uint8_t tag = 0;
        if ((rc = qwrTreeReadTag(this, sbuf, &tag)) != 0) return rc;
        if (tag == kTagEndList) return 0;
        if (Invalid(tag)) {
            sysWarn("Var block type confused in ReadVarByLogUOff().\n");
            (void)QWR_CHECK(false);
            return -1;
        }
        switch (tag) {
            case 195: rc = SendTreeCBFunc(QWAX_TCB_RECORD_END, nullptr); break;
            case 198: rc = SendTreeCBFunc(QWAX_TCB_BUS_END, nullptr); break;
            case 204:
                PopStructLevel();
                rc = SendTreeCBFunc(QWAX_TCB_METHOD_END, nullptr);
                break;
            case 210: rc = SendTreeCBFunc(QWAX_TCB_OBJECT_END, nullptr); break;
            default:
                if (tag == kTagMDFVar) {
                    rc = VarBlk_ReadMDFVar(tag, sbuf);
                    break;
                }
                rc = CompositeTag(tag) ? VarBlk_ReadComposite(tag, sbuf) : VarBlk_ReadVar(tag, sbuf);
                break;
        }
        if (rc != 0) return rc;
    }
}

qwaxRC qwrDisk::IsEmptyVarLogUOff(qwaxLogUOff* pos, char* empty) {
    if (!data20 || !empty) return -1;
    if (!qwrTreeSyncOkay(this)) {
        sysWarn("Sync control is not ok in IsEmptyUOff().\n");
        (void)QWR_CHECK(false);
        return -1;
    }
    if (!pos) {
        (void)QWR_CHECK(false);
        return -1;
    }
    qwaxLogUOff real = *pos;
    if (!qwrTreeLogUOffIsZero(real) && qwrMDFUsesPositionEntries(this) && qwrMDFFollowPosition(this, pos, &real, nullptr) != 0)
        return -1;
    *empty = qwrTreeLogUOffIsZero(real) ? 1 : 0;
    return 0;
}

// ---- the plain var record ------------------------------------------------------------------

namespace {

// A plain var record's fields as stored, up to its extra information.
struct VarFields {
    qwaxTreeCBDataVar rec{};
    bool hidden = false;     // mask 2: a hidden var
    bool mask2Flag = false;  // mask 2: the flag kept in the var's record
    int idcode = 0;
    int64_t eventId = -1;
};

// A bit number of the width code's width one step down, as ReadBitNum reads it.
int32_t CursorBitNum(qwrCursor& c, unsigned code) {
    return (code & 3) == 0 ? 0 : static_cast<int32_t>(c.uintCode((code & 3) - 1));
}

// The whole record from the bytes left in the held var block, without moving
// the buffer's cursor: false when it does not lie whole in the block, when a
// field's value is one the field-by-field road fails or warns on, or when the
// name does not fit the name buffer as it stands. The caller then reads the
// record field by field from the same place, which meets every failure where
// and as it always did.
bool ReadVarInBlock(qwrDisk* disk, const qwrScanBuf* sbuf, uint8_t tag, qwrBufferRec* nameBuf, uint8_t* descriptor,
                    VarFields& f, size_t& used) {
    if (sbuf->read_rc != 0 || sbuf->cursor < sbuf->begin || sbuf->dcmp_end <= sbuf->cursor || !nameBuf ||
        !nameBuf->data || !nameBuf->len)
        return false;
    const qwrData20& d = *disk->data20;
    qwaxTreeCBDataVar& rec = f.rec;
    qwrCursor c(sbuf->cursor, static_cast<size_t>(sbuf->dcmp_end - sbuf->cursor), disk->byteOrder);
    uint8_t type = tag;
    if (tag == kTagClassVar || tag == kTagVoidVar) {
        type = c.u8();
        if (type != kVarTypeString) return false;
        rec.is_class_var = tag == kTagClassVar;
        rec.is_void_var = tag == kTagVoidVar;
    }
    rec.type = type;
    if ((type & 0xC0) && qwrDisk::IsItComputedFileType(d.fixed_hdr.file_type)) {
        const uint32_t len = c.u32();
        if (len > kMaxDescriptor) return false;
        rec.len_descriptor = len;
        if (!c.bytes(descriptor, len)) return false;
    }
    size_t nameLen = 0;
    if (!qwrTreeCopyText(c, nameBuf, &nameLen)) return false;
    rec.name = nameBuf->data;

    const uint8_t m1 = c.u8();
    uint8_t idMask = m1, m2 = 0;
    bool hasIdcode = true;
    unsigned eifnCount = 0;
    const bool hasMask2 = (m1 & 0x30) == 0x30;
    if (hasMask2) {
        m2 = c.u8();
        rec.is_dummy_var = m2 & 0x01;
        f.hidden = (m2 & 0x04) != 0;
        f.mask2Flag = (m2 & 0x80) && !(m2 & 0x08);
        idMask = m2;
        if (m2 & 0x02) {
            const uint32_t n = c.u16();
            if (n > kMaxDescriptor) return false;
            rec.len_descriptor = n;
            if (!c.bytes(descriptor, n)) return false;
        }
        if ((m2 & 0x30) == 0x30) {
            const uint8_t m3 = c.u8();
            idMask = m3;
            const uint8_t which = m3 & 0xC0;
            hasIdcode = which == 0x40;
            eifnCount = which == 0x80 ? 1 : which == 0xC0 ? 2 : 0;
        }
    }
    rec.lbitnum = CursorBitNum(c, m1);
    rec.rbitnum = CursorBitNum(c, m1 >> 2);
    for (unsigned i = 0; i < eifnCount; ++i) {
        // Three fields of 1, 2 or 4 bytes by the mask's codes, 3 absent; the
        // walk keeps none of them.
        const uint8_t m = c.u8();
        for (const unsigned code : {m & 3u, (m >> 2) & 3u, (m >> 6) & 3u})
            if (code != 3) (void)c.uintCode(code);
    }
    if (hasIdcode) {
        // Width codes 0x00, 0x10, 0x20 of the idcode mask: 1 (8 in files of
        // extended idcodes), 2 or 4 bytes; 0x30 names a counted idcode.
        const uint32_t code = idMask & 0x30;
        if (code == 0x30) return false;
        const size_t width = code == 0x10 ? 2 : code == 0x20 ? 4 : disk->HasExtendIdcodeMask() ? 8 : 1;
        f.idcode = static_cast<int>(static_cast<uint32_t>(c.uint(width)));
    }
    if (m1 & 0x40) {
        const uint8_t dir = c.u8();
        rec.bytes_per_bit = dir & 0x0F;
        rec.direction = dir >> 4;
        if (rec.bytes_per_bit > 3) return false;
    }
    if (m1 & 0x80) rec.dtidcode = c.u16();
    if (d.tree->event_tree_mode && hasMask2 && (m2 & 0x08) && d.fixed_hdr.checkpoint >= 20)
        f.eventId = static_cast<int64_t>(c.uintCode(m2 >> 6));
    used = c.pos();
    return c.ok();
}

// The record read field by field through the field readers, across block
// ends; each failure stops the buffer where its field read stopped.
qwaxRC ReadVarAcross(qwrDisk* disk, qwrScanBuf* sbuf, uint8_t tag, uint8_t* descriptor, VarFields& f) {
    qwrData20& d = *disk->data20;
    qwrTreeData& t = *d.tree;
    qwaxTreeCBDataVar& rec = f.rec;
    qwaxRC rc = 0;

    uint8_t type = tag;
    if (tag == kTagClassVar || tag == kTagVoidVar) {
        if ((rc = disk->ReadOneByte(sbuf, &type)) != 0) return rc;
        (void)QWR_CHECK(type == kVarTypeString);
        rec.is_class_var = tag == kTagClassVar;
        rec.is_void_var = tag == kTagVoidVar;
    }
    rec.type = type;
    if ((type & 0xC0) && qwrDisk::IsItComputedFileType(d.fixed_hdr.file_type)) {
        int32_t len = 0;
        if ((rc = disk->ReadInt(sbuf, &len)) != 0) return rc;
        if (static_cast<uint32_t>(len) > kMaxDescriptor) {
            (void)QWR_CHECK(false);
            return -1;
        }
        rec.len_descriptor = static_cast<uint32_t>(len);
        if ((rc = disk->ReadBytesAcross(sbuf, descriptor, rec.len_descriptor)) != 0) return rc;
    }
    if ((rc = qwrTreeTextBuf(d, &t.var_name_buf)) != 0) return rc;
    if ((rc = disk->ReadString(sbuf, t.var_name_buf)) != 0) return rc;
    rec.name = t.var_name_buf->data;

    // The masks: each of the first two may hand the idcode's width on to the
    // next one.
    uint8_t m1 = 0, m2 = 0, m3 = 0;
    if ((rc = disk->ReadOneByte(sbuf, &m1)) != 0) return rc;
    uint8_t idMask = m1;
    bool hasIdcode = true;
    unsigned eifnCount = 0;
    const bool hasMask2 = (m1 & 0x30) == 0x30;
    if (hasMask2) {
        if ((rc = disk->ReadOneByte(sbuf, &m2)) != 0) return rc;
        rec.is_dummy_var = m2 & 0x01;
        f.hidden = (m2 & 0x04) != 0;
        f.mask2Flag = (m2 & 0x80) && !(m2 & 0x08);
        idMask = m2;
        if (m2 & 0x02) {
            int16_t len = 0;
            if ((rc = disk->ReadShort(sbuf, &len)) != 0) return rc;
            const uint32_t n = static_cast<uint16_t>(len);
            if (n > kMaxDescriptor) {
                (void)QWR_CHECK(false);
                return -1;
            }
            rec.len_descriptor = n;
            if ((rc = disk->ReadBytesAcross(sbuf, descriptor, n)) != 0) return rc;
        }
        if ((m2 & 0x30) == 0x30) {
            if ((rc = disk->ReadOneByte(sbuf, &m3)) != 0) return rc;
            idMask = m3;
            const uint8_t which = m3 & 0xC0;
            hasIdcode = which == 0x40;
            eifnCount = which == 0x80 ? 1 : which == 0xC0 ? 2 : 0;
        }
    }
    if ((rc = ReadBitNum(disk, sbuf, m1, &rec.lbitnum)) != 0 || (rc = ReadBitNum(disk, sbuf, m1 >> 2, &rec.rbitnum)) != 0)
        return rc;
    for (unsigned i = 0; i < eifnCount; ++i) {
        uint32_t a = 0, b = 0, c = 0;
        if ((rc = disk->ReadVarEIFn(&a, &b, &c, sbuf)) != 0) {
            sysWarn("Var mask(var eifn) error in VarBlk_ReadVar().\n");
            return rc;
        }
    }
    if (hasIdcode && (rc = disk->ReadVarIdcode(idMask, &f.idcode, nullptr, sbuf)) != 0) {
        sysWarn("Var mask(var idcode) error in VarBlk_ReadVar().\n");
        return rc;
    }
    if (m1 & 0x40) {
        uint8_t dir = 0;
        if ((rc = disk->ReadOneByte(sbuf, &dir)) != 0) return rc;
        rec.bytes_per_bit = dir & 0x0F;
        rec.direction = dir >> 4;
        // A value of one bit takes 1 << code bytes, code 0..3.
        if (rec.bytes_per_bit > 3) {
            sysWarn("Var mask(bytes per bit) error in VarBlk_ReadVar().\n");
            return -1;
        }
    }
    if (m1 & 0x80) {
        int16_t dt = 0;
        if ((rc = disk->ReadShort(sbuf, &dt)) != 0) return rc;
        rec.dtidcode = static_cast<uint16_t>(dt);
    }
    if (t.event_tree_mode && hasMask2 && (m2 & 0x08) && d.fixed_hdr.checkpoint >= 20) {
        uint64_t v = 0;
        if ((rc = disk->ReadUnsigned(sbuf, qwrWidthOfCode(m2 >> 6), &v)) != 0) return rc;
        f.eventId = static_cast<int64_t>(v);
    }
    return 0;
}

}  // namespace

qwaxRC qwrDisk::VarBlk_ReadVar(uint8_t tag, qwrScanBuf* sbuf) {
    if (!data20 || !sbuf) return -1;
    qwrData20& d = *data20;
    qwrTreeData& t = *d.tree;
    VarFields f;
    qwaxTreeCBDataVar& rec = f.rec;
    uint8_t descriptor[kMaxDescriptor];
    qwaxRC rc = 0;

    // The usual case: the record lies whole in the held block.
    size_t used = 0;
    if (ReadVarInBlock(this, sbuf, tag, t.var_name_buf, descriptor, f, used)) {
        sbuf->cursor += used;
    } else if ((rc = ReadVarAcross(this, sbuf, tag, descriptor, f)) != 0) {
        return rc;
    }
    const bool hidden = f.hidden, mask2Flag = f.mask2Flag;
    const int idcode = f.idcode;
    const int64_t eventId = f.eventId;
    rec.descriptor = rec.len_descriptor ? descriptor : nullptr;
    if (d.svc.convert_var_name) ReplaceCharInName(rec.name, d.svc.convert_from, d.svc.convert_to);

    // The idcode (unsigned in the file) names the var's record; a source of
    // a virtual file reports it in the virtual file's idcode space.
    const uint32_t raw = static_cast<uint32_t>(idcode);
    rec.idcode = idcode;
    if (GetIsVrtlOperation()) {
        int mapped = 0;
        if (__EncodeRealVarIdcodeToVrtlVarIdcode(idcode, &mapped) != 0) {
            sysWarn("Encode var idcode failure.\n");
            return -1;
        }
        rec.idcode = mapped;
        // Predefined data types (up to 511) are the same in every file; only
        // user data types move into the virtual file's space (the row-table
        // form of the map knows user types alone).
        uint16_t dt = rec.dtidcode;
        if (dt > 511 && __EncodeRealDTIdcodeToVrtlDTIdcode(rec.dtidcode, &dt) != 0) {
            sysWarn("Encode DT idcode failiure.\n");
            return -1;
        }
        rec.dtidcode = dt;
    }
    // Streamlined files: the var's idcode list (tree/varcomposite.cpp).
    qwaxStreamlinedVarIdcodeList* slList = nullptr;
    bool slListed = false;
    const bool streamlined = t.streamlined && !t.event_tree_mode;
    if (streamlined && (rc = qwrStreamlinedLookup(this, rec, &slList, &slListed)) != 0) return rc;
    qwrVar* var = GetVarPtrByVarIdcode(raw);
    if (!var) return -1;
    if ((rc = SetCoreVarInfo(var, rec, sbuf, mask2Flag ? 1 : 0, 0)) != 0) return rc;
    if (hidden && !t.native_hidden_var_cb && !is_qread_mode) return 0;
    if (!t.cb) return 0;
    if (streamlined && rec.dtidcode != kFieldTypedDT) {
        bool done = false;
        if ((rc = qwrStreamlinedPlace(this, rec, slListed, &done)) != 0 || done) return rc;
        if (slList) return ExpandSecondIndexVar(&rec, slList, 0);
    }
    if (t.event_tree_mode) {
        qwaxTreeCBDataEventVar ev{rec, eventId};
        return SendTreeCBFunc(QWAX_TCB_EVENT_VAR, &ev);
    }
    if (rec.dtidcode == kFieldTypedDT) {
        // Reported as the members of its field type (read silently first).
        if (qwrTreeHidden(t)) return 0;
        if ((rc = ReadFieldTypeDefSilently()) != 0) return rc;
        return ExpandFieldVar(rec);
    }
    return SendTreeCBFunc(QWAX_TCB_VAR, &rec);
}

// ---- idcode and eifn fields ---------------------------------------------------------------------

qwaxRC qwrDisk::ReadVarIdcode(uint8_t mask, int* idcode, int* counter, qwrScanBuf* sbuf) {
    if (!idcode) return -1;
    if ((mask & 0x30) == 0x30) {
        if (!counter) {
            sysWarn("Var mask(var idcode) error in qwrDisk::ReadVarIdCode.\n");
            return -1;
        }
        *idcode = ++*counter;
        return 0;
    }
    int v = 0;
    const qwaxRC rc = ReadQwaxVarIdcodeByMask(sbuf, &v, mask & 0x30, 0x00, 0x10, 0x20, 0x00,
                                              HasExtendIdcodeMask() ? 1 : 0);
    if (rc != 0) return rc;
    if (counter) *counter = v;
    *idcode = v;
    return 0;
}

namespace {

// The width in bytes a code stands for (0: none).
size_t WidthOfCode(uint32_t code, uint32_t c1, uint32_t c2, uint32_t c4, uint32_t c8, bool extended) {
    if (extended && code == c8) return 8;
    if (!extended && code == c1) return 1;
    if (code == c2) return 2;
    if (code == c4) return 4;
    return 0;
}

// An idcode of the width from a cursor: the low 32 bits of an 8-byte value.
qwaxRC CursorIdcode(qwrCursor& cur, size_t width, int* out, uint32_t order) {
    if (width == 0) return -1;
    const uint32_t saved = cur.order();
    cur.setOrder(order);
    const uint64_t v = cur.uint(width);
    cur.setOrder(saved);
    if (cur.failed()) return -1;
    *out = static_cast<int>(static_cast<uint32_t>(v));
    return 0;
}

}  // namespace

qwaxRC qwrDisk::ReadQwaxVarIdcodeByMask(qwrScanBuf* sbuf, int* out, uint32_t code, uint32_t c1, uint32_t c2,
                                        uint32_t c4, uint32_t c8, char extended) {
    if (!sbuf || !out) return -1;
    const size_t width = WidthOfCode(code, c1, c2, c4, c8, extended != 0);
    if (width == 0) return -1;
    uint64_t v = 0;
    const qwaxRC rc = ReadUnsigned(sbuf, width, &v);
    if (rc != 0) return rc;
    *out = static_cast<int>(static_cast<uint32_t>(v));  // the low 32 bits of an 8-byte value
    return 0;
}

qwaxRC qwrDisk::ReadQwaxVarIdcodeByMask(qwrCursor& cur, int* out, uint32_t code, uint32_t c1, uint32_t c2,
                                        uint32_t c4, uint32_t c8, char extended, char swap) {
    if (!out || cur.failed()) return -1;
    return CursorIdcode(cur, WidthOfCode(code, c1, c2, c4, c8, extended != 0), out,
                        swap ? byteOrder : QWR_ORDER_HOST);
}

qwaxRC qwrDisk::ReadQwaxVarIdcodeByMask(qwrCursor& cur, int* out, uint32_t flags, uint32_t bit4, uint32_t bit8,
                                        char extended, char swap) {
    if (!out || cur.failed()) return -1;
    const size_t width = extended ? ((flags & bit8) ? 8 : 4) : ((flags & bit4) ? 4 : 2);
    return CursorIdcode(cur, width, out, swap ? byteOrder : QWR_ORDER_HOST);
}

qwaxRC qwrDisk::ReadVarEIFn(uint32_t* a, uint32_t* b, uint32_t* c, qwrScanBuf* sbuf) {
    if (!a || !b || !c || !sbuf) return -1;
    uint8_t m = 0;
    qwaxRC rc = ReadOneByte(sbuf, &m);
    if (rc != 0) return -1;
    bool present = false;
    uint32_t v = 0;
    if ((rc = ReadEifnField(this, sbuf, m, &v, &present)) != 0) return rc;
    if (present) *a = v;
    if ((rc = ReadEifnField(this, sbuf, m >> 2, &v, &present)) != 0) return rc;
    if (present) *c = v;
    if ((rc = ReadEifnField(this, sbuf, m >> 6, &v, &present)) != 0) return rc;
    *b = present ? v : 0xFFFFFFFFu;
    return 0;
}

// ---- the var record in memory ------------------------------------------------------------------

qwaxRC qwrDisk::SetCoreVarInfo(qwrVar* var, qwaxTreeCBDataVar& rec, qwrScanBuf* sbuf, char mask2_flag,
                               char set_inf2_bit1) {
    if (!var || !data20) {
        (void)QWR_CHECK(var != nullptr);
        return -1;
    }
    qwrData20& d = *data20;
    // A var filled before with its extra information is not filled again,
    // unless the record is of another var type (an alias of another type
    // under the same idcode): its extra information then replaces the var's,
    // and the var takes the record's type with it, so that the var's type
    // always names the kind of its extra information.
    if (!(var->byte_count && var->extra_inf) || qwrVarTypeByte(var) != rec.type) {
        // Bytes of one value: the bit count shifted by the bytes-per-bit code.
        // A record whose value would not fit 32 bits is damage.
        const int64_t span = static_cast<int64_t>(rec.lbitnum) - rec.rbitnum;
        const uint64_t bytes = (static_cast<uint64_t>(span < 0 ? -span : span) + 1) << (rec.bytes_per_bit & 3);
        if (rec.bytes_per_bit > 3 || bytes > UINT32_MAX) {
            sysWarn("The value of var %s is too large.\n", rec.name ? rec.name : "");
            return -1;
        }
        var->inf2 = (var->inf2 & ~QWR_VAR_INF2_DUMMY) | (rec.is_dummy_var ? QWR_VAR_INF2_DUMMY : 0);
        var->inf = (var->inf & ~(QWR_VAR_INF_TYPE | QWR_VAR_INF_BYTES_PER_BIT)) |
                   uint32_t{rec.type} << QWR_VAR_INF_TYPE_SHIFT | rec.bytes_per_bit;
        var->lbitnum = rec.lbitnum;
        var->rbitnum = rec.rbitnum;
        var->fill_state[0] = 1;
        var->fill_state[1] = 0;
        var->byte_count = static_cast<uint32_t>(bytes);
        // A var read again (every walk of a file still being written reads
        // the whole tree) keeps its copy when the length is the same, so
        // that repeated walks do not grow the region.
        if (rec.len_descriptor && var->descriptor && var->len_descriptor == rec.len_descriptor) {
            std::memcpy(var->descriptor, rec.descriptor, rec.len_descriptor);
        } else {
            var->descriptor = nullptr;
            if (rec.len_descriptor) {
                const qwaxRC rc = PrepareVarDescriptorCreation();
                if (rc != 0) return rc;
                auto* copy = static_cast<uint8_t*>(qwrVmAlloc(d.tree->descriptor_vm, rec.len_descriptor));
                if (!copy) {
                    var->len_descriptor = 0;
                    return -3;
                }
                std::memcpy(copy, rec.descriptor, rec.len_descriptor);
                var->descriptor = copy;
            }
        }
        var->len_descriptor = rec.len_descriptor;
        if (!(var->inf & QWR_VAR_INF_STD_LOGIC) && UserStdLogic(this, rec.dtidcode)) var->inf |= QWR_VAR_INF_STD_LOGIC;
        const uint8_t type = rec.type;
        // Values kept packed, four bit values to a byte: scalar and vector
        // logic vars of a Verilog file that hold no value changes yet.
        if (d.fixed_hdr.file_type == 0 && !(d.state & 0x80) && type >= 4 && type <= 17 && !var->head_vc_mem_list &&
            !var->vc_container)
            var->inf |= QWR_VAR_INF_PACKED;
        if ((d.fixed_hdr.file_type == 6 || d.fixed_hdr.file_type == 7) && rec.dtidcode >= 35 && rec.dtidcode <= 38)
            var->inf |= QWR_VAR_INF_DT_35_38;
        var->inf2 = (var->inf2 & ~QWR_VAR_INF2_DT_IDCODE) | (uint32_t{rec.dtidcode} << QWR_VAR_INF2_DT_IDCODE_SHIFT);
        if ((type & 0x3F) == kVarTypeStream) {
            const qwaxRC rc = CreateStreamInHT(rec.idcode);
            if (rc != 0) return rc;
        }
        if (FilterGlitchVC(type)) var->inf |= QWR_VAR_INF_FILTER_GLITCH;
        else var->inf &= ~QWR_VAR_INF_FILTER_GLITCH;
        if (mask2_flag) var->inf2 |= QWR_VAR_INF2_MASK2_FLAG;
        else var->inf2 &= ~QWR_VAR_INF2_MASK2_FLAG;
        if (set_inf2_bit1) var->inf2 |= QWR_VAR_INF2_HOLDER_FLAG;
    }
    return ReadVarExtraInf(var, rec, sbuf);
}

qwaxRC qwrDisk::SetVarIdcodeOfVarPtr(qwrVar* var, int idcode) {
    if (!var) {
        qwrDBGPrintf("SetVarIdcode: var_ptr is NULL\n");
        return -1;
    }
    var->idcode = idcode;
    return 0;
}

char qwrDisk::FilterGlitchVC(int type) {
    if (!data20) return 0;
    const qwrData20& d = *data20;
    return GetGlitchNum() == 1 && d.version >= 23 && !d.tree->glitch_keep_option &&
                   !qwaxVarTypeKeepsGlitch(static_cast<unsigned>(type), d.fixed_hdr.file_type)
               ? 1
               : 0;
}

qwrVar* qwrDisk::CreateOneCoreVar(qwrTree* /*tree*/, int /*idcode*/) {
    (void)QWR_CHECK(false);
    return nullptr;
}

qwaxRC qwrDisk::PrepareVarDescriptorCreation() {
    if (!data20) return -1;
    if (data20->tree->descriptor_vm) return 0;
    data20->tree->descriptor_vm = sysVmOpen("qwrVarDescriptorVM");
    return data20->tree->descriptor_vm ? 0 : -3;
}

// ---- virtual-file idcode maps ------------------------------------------------------------------

qwaxRC qwrDisk::__EncodeRealVarIdcodeToVrtlVarIdcode(int idcode, int* vrtl_idcode) {
    if (!data20 || !vrtl_idcode) return -1;
    const qwrTreeData& t = *data20->tree;
    if (t.vrtl_var_offset != 0x7FFFFFFF) {
        *vrtl_idcode = static_cast<int>(static_cast<uint32_t>(idcode) + static_cast<uint32_t>(t.vrtl_var_offset));
        return 0;
    }
    int64_t out = 0;
    if (!MapByRows(t.vrtl_var_rows, t.vrtl_var_real, t.vrtl_var_vrtl, idcode, 0, &out, "Invalid get_row_idx in vf_var.\n",
                   "Invalid vrtl_var_idcode.\n"))
        return -1;
    *vrtl_idcode = static_cast<int>(out);
    return 0;
}

qwaxRC qwrDisk::__EncodeRealDTIdcodeToVrtlDTIdcode(uint16_t dt_idcode, uint16_t* vrtl_dt_idcode) {
    if (!data20 || !vrtl_dt_idcode) return -1;
    const qwrTreeData& t = *data20->tree;
    if (t.vrtl_dt_offset != 0xFFFF) {
        *vrtl_dt_idcode = dt_idcode <= 511 ? dt_idcode : static_cast<uint16_t>(dt_idcode - 511 + t.vrtl_dt_offset);
        return 0;
    }
    int64_t out = 0;
    if (!MapByRows(t.vrtl_dt_rows, t.vrtl_dt_real, t.vrtl_dt_vrtl, dt_idcode, 512, &out,
                   "Invalid get_row_idx in vf_dt .\n", "Invalid vrtl_dt_idcode.\n"))
        return -1;
    *vrtl_dt_idcode = static_cast<uint16_t>(out);
    return 0;
}

// ---- the stream table -------------------------------------------------------------------------

qwaxRC qwrDisk::PrepareStreamCreation() {
    if (!data20) return -1;
    qwrTreeData& t = *data20->tree;
    if (t.stream_hash) return 0;
    sysPool* pool = sysCreatePool("qwrStreamElemPool", sizeof(qwrStreamElem));
    sysHashStruct* hash =
        pool ? sysHashCreate(2048, 0, StreamEq, StreamHash, "qwrDisk::PrepareStreamCreation") : nullptr;
    if (!hash) {
        if (pool) sysDestroyPool(pool);
        return -3;
    }
    t.stream_pool = pool;
    t.stream_hash = hash;
    return 0;
}

qwaxRC qwrDisk::CreateStreamInHT(int idcode) {
    const qwaxRC rc = PrepareStreamCreation();
    if (rc != 0) return rc;
    qwrTreeData& t = *data20->tree;
    const qwrStreamElem probe = StreamProbe(idcode);
    if (sysHashLookup(t.stream_hash, &probe)) return 0;
    auto* e = static_cast<qwrStreamElem*>(sysGetPool(t.stream_pool));
    if (!e) return -3;
    std::memset(e, 0, sizeof *e);
    e->idcode = idcode;
    sysHashInsert(t.stream_hash, e);
    return 0;
}

qwrStreamElem* qwrDisk::ProbeStreamInHT(int idcode) {
    if (PrepareStreamCreation() != 0) return nullptr;
    const qwrStreamElem probe = StreamProbe(idcode);
    return static_cast<qwrStreamElem*>(sysHashFind(data20->tree->stream_hash, &probe));
}

qwrStreamElem* qwrDisk::GetStreamElemByHdl(int idcode) {
    if (!data20 || !data20->tree->stream_hash) return nullptr;
    const qwrStreamElem probe = StreamProbe(idcode);
    return static_cast<qwrStreamElem*>(sysHashFind(data20->tree->stream_hash, &probe));
}

uint16_t qwrDisk::GetStreamMaxAttrCount(int idcode) {
    const qwrStreamElem* e = GetStreamElemByHdl(idcode);
    return e ? e->max_attr_count : 0;
}
