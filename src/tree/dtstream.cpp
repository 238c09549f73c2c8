// The data-type stream: scalar types, enumerations and attributes.
//
// The stream is a sequence of records, each opened by a tag byte, that runs
// through the data-type blocks to their end (the block after the last one
// reports 104): it has no end tag. Each record is handed to the tree
// callback as a typed record whose strings and arrays belong to the reader
// and are freed right after the call; enumerations and attributes are also
// entered into the per-file tables (tree/dtmap.cpp).
//
// A record that runs past the end of the stream is damaged (-1), unlike the
// end met between two records. While a source of a virtual file is read,
// the records carry the idcodes of the virtual file's space; the tables keep
// the source's own. Counts and lengths are checked against the
// bytes the stream can still hold before anything is allocated for them.
#include <cstdlib>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "qwaxTreeCB.h"
#include "sys/byteorder.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/workbuf.h"
#include "tree/treedata.h"
#include "tree/fieldtypes.h"
#include "tree/typetables.h"

namespace {

constexpr qwaxRC kEndOfStream = 104;

// A failure inside a record: the end of the stream there means damage.
inline qwaxRC InRecord(qwaxRC rc) { return rc == kEndOfStream ? -1 : rc; }

qwaxRC ReadU16(qwrDisk* disk, qwrScanBuf* s, uint16_t* out) { return disk->ReadUnsigned(s, 2, out); }

// A text of the stream copied into a new block under the tag.
qwaxRC ReadStringCopy(qwrDisk* disk, qwrScanBuf* s, const char* tag, char** out) {
    *out = nullptr;
    // The text goes first into the buffer handed out by qwrTreeDtStrBuf, because its length is
    // known only once it has been read. The new block is then sized exactly. *out stays null on
    // failure, so a caller can pass it to qwrFree whatever the result.
    qwrBufferRec* rec = nullptr;
    qwaxRC rc = qwrTreeDtStrBuf(disk, &rec);
    if (rc == 0) rc = disk->ReadString(s, rec);
    if (rc != 0) return rc;
    // The terminating NUL is counted and copied too: "abc" takes 4 bytes.
    const size_t n = std::strlen(rec->data) + 1;
    *out = static_cast<char*>(qwrMalloc(n, tag));
    if (*out == nullptr) return -3;
    std::memcpy(*out, rec->data, n);
    return 0;
}

// The literals and values of an enumeration: copies owned until the record
// is done.
struct EnumParts {
    // Length of both arrays, used by the destructor. ReadLiterals and ReadValues each set it to
    // their own n, so both must be called with the same n for one object.
    uint32_t count = 0;
    char** literals = nullptr;
    void** values = nullptr;

    EnumParts() = default;
    // A copy would hold the same blocks and free them a second time, so copying is ruled out.
    EnumParts(const EnumParts&) = delete;
    EnumParts& operator=(const EnumParts&) = delete;
    // Releases whatever was read, also after a failure halfway. The arrays come zeroed from
    // qwrCalloc, so slots not yet reached are null, and an array that was never allocated is
    // skipped in the loop.
    ~EnumParts() {
        for (uint32_t i = 0; i < count; ++i) {
            if (literals) qwrFree(literals[i]);
            if (values) qwrFree(values[i]);
        }
        qwrFree(literals);
        qwrFree(values);
    }
};

// n literals; an allocation failure prints oomMsg (when given) and gives -3.
qwaxRC ReadLiterals(qwrDisk* disk, qwrScanBuf* s, uint32_t n, const char* tag, const char* oomMsg, EnumParts& p) {
    if (n > disk->BytesLeftInStream(s)) return -1;  // every literal takes at least its NUL
    if (n == 0) return 0;
    p.literals = static_cast<char**>(qwrCalloc(n, sizeof(char*), tag));
    if (p.literals == nullptr) {
        if (oomMsg) sysWarn("%s", oomMsg);
        return -3;
    }
    // Set before the first literal is read, so that the destructor also frees the literals already
    // copied when a later one fails.
    p.count = n;
    for (uint32_t i = 0; i < n; ++i) {
        const qwaxRC rc = ReadStringCopy(disk, s, tag, &p.literals[i]);
        if (rc == -3 && oomMsg) sysWarn("%s", oomMsg);
        if (rc != 0) return rc;
    }
    return 0;
}

// n values of len bytes each; with integerValues the first four bytes of a
// value are a word of the file's order, made host order.
qwaxRC ReadValues(qwrDisk* disk, qwrScanBuf* s, uint32_t n, int32_t len, bool integerValues, const char* tag,
                  EnumParts& p) {
    if (len < 0) return -1;
    // The product is formed in 64 bits. With n = 65535 and len = 65538 it is 4295032830, which 32
    // bits would cut to 65534 and let through. A length of 0 passes for any n.
    if (static_cast<uint64_t>(n) * static_cast<uint32_t>(len) > disk->BytesLeftInStream(s)) return -1;
    if (n == 0) return 0;
    p.values = static_cast<void**>(qwrCalloc(n, sizeof(void*), tag));
    if (p.values == nullptr) return -3;
    p.count = n;
    for (uint32_t i = 0; i < n; ++i) {
        // A value of length 0 still gets a block of one zero byte, so values[i] is not null for
        // any value read.
        auto* v = static_cast<uint8_t*>(qwrCalloc(1, len > 0 ? static_cast<size_t>(len) : 1, tag));
        if (v == nullptr) return -3;
        // Stored before the bytes are read, so that the block already belongs to p if the read
        // fails.
        p.values[i] = v;
        const qwaxRC rc = disk->ReadBytesAcross(s, v, static_cast<size_t>(len));
        if (rc != 0) return rc;
        // Values shorter than four bytes cannot hold the word and stay as read. In longer ones the
        // bytes after the fourth are left untouched.
        if (integerValues && len >= 4) {
            const int32_t w = qwrLoadI32(v, disk->byteOrder);
            std::memcpy(v, &w, sizeof w);
        }
    }
    return 0;
}

// The map entry of an enumeration: taken or created (value-change data
// type 3), its type code and value-change data type set by the literal
// count, its std_logic flag set from the literals unless already set.
qwaxRC EnterEnum(qwrDisk* disk, uint16_t dt, uint8_t typeCode, uint32_t createSize, const EnumParts& p,
                 uint32_t count) {
    // The table is keyed by the file's own idcode, so callers must come here before
    // qwrTreeShownDtIdcode changes the idcode in their record.
    qwrDataTypeMap* e = disk->GetDataTypeMapByDataTypeIdcode(dt);
    if (e == nullptr) e = disk->CreateDataTypeMapAfterProbe(dt, 3, createSize);
    if (e == nullptr) {
        QWR_CHECK(false);
        return -1;
    }
    // 256 literals still give 1, while 257 give 2. The old type code and value-change bits are
    // masked out below before the new ones go in, so a second record for the same idcode replaces
    // them instead of mixing with them.
    const uint32_t vc = count <= 256 ? 1u : 2u;
    e->info = (e->info & ~(QWR_DTMAP_TYPE_CODE | QWR_DTMAP_VC_DT)) | typeCode | vc << QWR_DTMAP_VC_DT_SHIFT;
    // An enumeration without literals gets the flag without a comparison, since p.literals is null
    // in that case.
    if (!(e->info & QWR_DTMAP_STD_LOGIC) && (count == 0 || qwrDisk::IsEnumStdLogic(count, p.literals)))
        e->info |= QWR_DTMAP_STD_LOGIC;
    return 0;
}

// Attribute tags: the callback kind.
int AttrCallbackKind(uint8_t tag, uint16_t metaInfo) {
    // The offset differs by tag range: 50 gives 26, 61 gives 37, 80 gives 64, 100 gives 84 and 102
    // gives 87. Tags 62 and 65 must not come here, as they would fall through to the last line and
    // give 47 and 50; their readers pass a fixed kind instead.
    if (tag >= 50 && tag <= 61) return tag - 24;
    if (tag == 63) return 39;
    if (tag == 64) return 40;
    if (tag == 66) return 42;
    if (tag == 67) return 86;
    if (tag >= 80 && tag <= 100) return tag - 16;
    if (tag == 101) {
        // Tag 101 has no kind of its own; the meta word selects it above the base. That word is
        // read only in files with the attribute mask and is 0 otherwise.
        QWR_CHECK(metaInfo != 0);
        return QWAX_TCB_ATTR_META_BASE + metaInfo;
    }
    return tag - 15;  // 102-104
}

// The name buffer of attribute records (process-wide, like the other name
// buffers of the walk).
char attrNameBuf[8192];

}  // namespace

// Replaces the idcode in place when a virtual file is being read; idcodes below the first user one
// stay as they are. Call it once per record and after the tables are filled, because a second call
// would encode a code already encoded. On failure *dt keeps its value.
qwaxRC qwrTreeShownDtIdcode(qwrDisk* disk, uint16_t* dt) {
    if (!disk->GetIsVrtlOperation() || *dt < QWR_FIRST_USER_DT_IDCODE) return 0;
    uint16_t m = 0;
    if (disk->__EncodeRealDTIdcodeToVrtlDTIdcode(*dt, &m) != 0) {
        sysWarn("Encode DT idcode failiure.\n");
        return -1;
    }
    *dt = m;
    return 0;
}

// Without a callback the record is dropped and the result is still 0. A walk with the callback
// taken away therefore still fills the tables, which is what the silent reads rely on.
qwaxRC qwrDisk::SendDataTypeCB(int type, void* record) {
    if (data20 == nullptr || data20->tree->cb == nullptr) return 0;
    data20->tree->cb(static_cast<qwaxTreeCBType>(type), data20->tree->client_data, record);
    return 0;
}

// ---- the stream ------------------------------------------------------------------

qwaxRC qwrDisk::ReadDataTypeDefByBlkIdx(unsigned& blkIdx) {
    // blkIdx is both the block to start from and the place to resume. It moves to the block count
    // only after a clean end, so a later call reads just the blocks added since, while a failed
    // call leaves it alone and the same blocks are read again.
    if (!qwaxIsMagic20(magic) || data20 == nullptr) return -1;
    qwrData20& d = *data20;
    const uint32_t count = d.flush_hdr.total_data_type_blk_count;
    // Field enums of a module-base file come after the data types.
    if (count == 0 || blkIdx >= count)
        return IsNeedConvertEnumFromFieldTypeToDataType(this) ? ConvertEnumFromFieldTypeToDataType(this) : 0;
    qwrTypeTables& t = *d.types;
    // Made on the first call and kept in the type tables. The record readers fetch the same buffer
    // from there, so they continue right behind the tag read here.
    if (t.dt_sbuf == nullptr) {
        const qwaxRC rc = AllocScanBuf(&t.dt_sbuf, QWR_SBUF_TYPE_DATA_TYPE);
        if (rc != 0) return rc;
        t.dt_sbuf->stream = QWR_SBUF_STREAM_DATA_TYPE;
    }
    qwrScanBuf* s = t.dt_sbuf;
    SetBlkIdxBlkOff(s, blkIdx, 0, 0);
    qwaxRC rc = DecompressBlk(s);
    while (rc == 0) {
        // The block is used up between two records: go on to the next one. Past the last block
        // DecompressBlk gives 104, which ends the loop as the normal end. An empty block is passed
        // over in the same way.
        if (s->cursor >= s->dcmp_end) {
            SetBlkIdxBlkOff(s, s->blk_idx + 1, 0, 0);
            rc = DecompressBlk(s);
            continue;
        }
        uint8_t tag = 0;
        rc = ReadOneByte(s, &tag);
        // Leaves the loop without going through InRecord, so a 104 met in place of a tag still
        // counts as the end of the stream and not as damage.
        if (rc != 0) break;
        // The single cases win over the ranges under default: 62 and 65 lie within 50 to 67 but
        // carry an enumeration part and need their own readers. Tags 14, 23 to 49, 68 to 79 and
        // those above 104 are refused, because records have no common length by which an unknown
        // one could be skipped.
        switch (tag) {
            case 0:
            case 22: rc = DataTypeBlk_ReadEnum(tag); break;
            case 1: rc = DataTypeBlk_ReadInt(); break;
            case 2: rc = DataTypeBlk_ReadFloating(); break;
            case 3: rc = DataTypeBlk_ReadPhyBegin(); break;
            case 4: rc = DataTypeBlk_ReadPhySecUnit(); break;
            case 5: rc = DataTypeBlk_ReadPhyEnd(); break;
            case 6: rc = DataTypeBlk_ReadIntHnL(); break;
            case 7: rc = DataTypeBlk_ReadEnum2(); break;
            case 8: rc = DataTypeBlk_ReadEnum3(); break;
            case 62: rc = DataTypeBlk_ReadEnumAttr(tag); break;
            case 65: rc = DataTypeBlk_ReadSVEnumAttr(tag); break;
            default:
                if ((tag >= 50 && tag <= 67) || (tag >= 80 && tag <= 104)) {
                    rc = DataTypeBlk_ReadAttr(tag);
                } else if ((tag >= 9 && tag <= 13) || (tag >= 15 && tag <= 21)) {
                    // Classes, packed and composite types (tree/dtcomposite.cpp).
                    rc = DataTypeBlk_ReadComposite(tag);
                } else {
                    sysWarn("Data type block type error in ReadDataTypeDefByBlkIdx().\n");
                    QWR_CHECK(false);
                    rc = -1;
                }
        }
        rc = InRecord(rc);
    }
    if (rc != kEndOfStream) return rc;
    QWR_CHECK(s->blk_idx == count);
    blkIdx = count;
    return IsNeedConvertEnumFromFieldTypeToDataType(this) ? ConvertEnumFromFieldTypeToDataType(this) : 0;
}

// ---- scalars and enumerations ---------------------------------------------------

qwaxRC qwrDisk::DataTypeBlk_ReadEnum(uint8_t tag) {
    qwrScanBuf* s = data20->types->dt_sbuf;
    qwaxTreeCBDataEnum rec{};
    uint16_t n = 0;
    qwaxRC rc = ReadU16(this, s, &rec.idcode);
    if (rc == 0) rc = ReadU16(this, s, &n);
    if (rc != 0) return rc;
    EnumParts p;
    rc = ReadLiterals(this, s, n, "qwrDisk::DataTypeBlk_ReadEnum",
                      "Failed to allocate enum memory in DataTypeBlk_ReadEnum().\n", p);
    if (rc != 0) return rc;
    // Tag 22 has the same layout as tag 0; the two differ in this check and in the flag sent with
    // the record.
    if (tag == 22) QWR_CHECK(data20->flush_hdr.has_x_prop != 0);
    // Entered under the file's idcode with type code 0. The next step may change rec.idcode, so
    // the order matters.
    rc = EnterEnum(this, rec.idcode, 0, 0, p, n);
    if (rc != 0) return rc;
    if ((rc = qwrTreeShownDtIdcode(this, &rec.idcode)) != 0) return rc;
    rec.literal_count = n;
    rec.literals = p.literals;
    rec.flag = tag == 22 ? 1 : 0;
    return SendDataTypeCB(QWAX_TCB_DT_ENUM, &rec);
}

// Each read runs only if the one before it succeeded, as the fields lie one after another in the
// stream. Nothing is entered into the enumeration map for this type.
qwaxRC qwrDisk::DataTypeBlk_ReadInt() {
    qwrScanBuf* s = data20->types->dt_sbuf;
    qwaxTreeCBDataInt rec{};
    qwaxRC rc = ReadU16(this, s, &rec.idcode);
    if (rc == 0) rc = ReadInt(s, &rec.left_bound);
    if (rc == 0) rc = ReadInt(s, &rec.right_bound);
    if (rc == 0) rc = qwrTreeShownDtIdcode(this, &rec.idcode);
    if (rc != 0) return rc;
    return SendDataTypeCB(QWAX_TCB_DT_INT, &rec);
}

qwaxRC qwrDisk::DataTypeBlk_ReadFloating() {
    qwrScanBuf* s = data20->types->dt_sbuf;
    qwaxTreeCBDataFloat rec{};
    double l = 0, r = 0;
    qwaxRC rc = ReadU16(this, s, &rec.idcode);
    if (rc == 0) rc = ReadDouble(s, &l);
    if (rc == 0) rc = ReadDouble(s, &r);
    if (rc == 0) rc = qwrTreeShownDtIdcode(this, &rec.idcode);
    if (rc != 0) return rc;
    rec.left_bound = l;
    rec.right_bound = r;
    return SendDataTypeCB(QWAX_TCB_DT_FLOAT, &rec);
}

// Opens a physical type. Its secondary units and its end follow as records of their own that carry
// no idcode, so a callback has to relate them to the last record sent from here.
qwaxRC qwrDisk::DataTypeBlk_ReadPhyBegin() {
    qwrScanBuf* s = data20->types->dt_sbuf;
    qwaxTreeCBDataPhysical rec{};
    double l = 0, r = 0;
    qwrBufferRec* name = nullptr;
    qwaxRC rc = ReadU16(this, s, &rec.idcode);
    if (rc == 0) rc = ReadDouble(s, &l);
    if (rc == 0) rc = ReadDouble(s, &r);
    if (rc == 0) rc = qwrTreeDtStrBuf(this, &name);
    if (rc == 0) rc = ReadString(s, name);
    if (rc == 0) rc = qwrTreeShownDtIdcode(this, &rec.idcode);
    if (rc != 0) return rc;
    rec.left_bound = l;
    rec.right_bound = r;
    // Points into the buffer from qwrTreeDtStrBuf and not to a copy, so there is nothing to free
    // here, and a later string read may overwrite it.
    rec.base_unit = name->data;
    return SendDataTypeCB(QWAX_TCB_DT_PHYSICAL, &rec);
}

qwaxRC qwrDisk::DataTypeBlk_ReadPhySecUnit() {
    qwrScanBuf* s = data20->types->dt_sbuf;
    qwaxTreeCBDataPhysicalSecUnit rec{};
    double m = 0;
    qwrBufferRec* name = nullptr;
    qwaxRC rc = ReadDouble(s, &m);
    if (rc == 0) rc = qwrTreeDtStrBuf(this, &name);
    if (rc == 0) rc = ReadString(s, name);
    if (rc != 0) return rc;
    rec.multiple = m;
    rec.unit_name = name->data;
    SendDataTypeCB(QWAX_TCB_DT_PHYSICAL_SEC_UNIT, &rec);
    return 0;
}

qwaxRC qwrDisk::DataTypeBlk_ReadPhyEnd() {
    // The end record has no fields, so the callback gets a null record for this kind.
    SendDataTypeCB(QWAX_TCB_DT_PHYSICAL_END, nullptr);
    return 0;
}

qwaxRC qwrDisk::DataTypeBlk_ReadIntHnL() {
    qwaxTreeCBDataIntHnL rec{};
    qwaxRC rc = ReadU16(this, data20->types->dt_sbuf, &rec.idcode);
    if (rc == 0) rc = qwrTreeShownDtIdcode(this, &rec.idcode);
    if (rc != 0) return rc;
    SendDataTypeCB(QWAX_TCB_DT_INT_HNL, &rec);
    return 0;
}

// The literals and the values are two separate runs, all n literals first and then all n values,
// with the common value length and the value type in front of both. Value type 0 marks integer
// values, which are turned to host order.
qwaxRC qwrDisk::DataTypeBlk_ReadEnum2() {
    static const char* const kTag = "qwrDisk::DataTypeBlk_ReadEnum2";
    qwrScanBuf* s = data20->types->dt_sbuf;
    qwaxTreeCBDataEnum2 rec{};
    uint16_t n = 0;
    int32_t len = 0;
    uint8_t vt = 0;
    char* name = nullptr;
    qwaxRC rc = ReadU16(this, s, &rec.idcode);
    if (rc == 0) rc = ReadStringCopy(this, s, kTag, &name);
    if (rc == 0) rc = ReadU16(this, s, &n);
    if (rc == 0) rc = ReadInt(s, &len);
    if (rc == 0) rc = ReadOneByte(s, &vt);
    EnumParts p;
    if (rc == 0) rc = ReadLiterals(this, s, n, kTag, nullptr, p);
    if (rc == 0) rc = ReadValues(this, s, n, len, vt == 0, kTag, p);
    if (rc == 0) rc = EnterEnum(this, rec.idcode, 7, 0, p, n);
    if (rc == 0) rc = qwrTreeShownDtIdcode(this, &rec.idcode);
    if (rc == 0) {
        rec.value_type = vt;
        rec.name = name;
        rec.value_length = static_cast<uint32_t>(len);
        rec.literal_count = n;
        rec.literals = p.literals;
        rec.values = p.values;
        rc = SendDataTypeCB(QWAX_TCB_DT_ENUM2, &rec);
    }
    // The one way out after the name was read: failures also run down to here through the rc
    // tests, so the name is freed in each case. It is null if it was never read.
    qwrFree(name);
    return rc;
}

qwaxRC qwrDisk::DataTypeBlk_ReadEnum3() {
    static const char* const kTag = "qwrDisk::DataTypeBlk_ReadEnum3";
    qwrScanBuf* s = data20->types->dt_sbuf;
    qwaxTreeCBDataEnum3 rec{};
    uint16_t n = 0;
    int32_t l = 0, r = 0, len = 0;
    uint8_t vt = 0;
    char* name = nullptr;
    qwaxRC rc = ReadU16(this, s, &rec.idcode);
    if (rc == 0) rc = ReadStringCopy(this, s, kTag, &name);
    if (rc == 0) rc = ReadInt(s, &l);
    if (rc == 0) rc = ReadInt(s, &r);
    if (rc == 0) rc = ReadU16(this, s, &n);
    if (rc == 0) rc = ReadInt(s, &len);
    if (rc == 0) rc = ReadOneByte(s, &vt);
    // Both bounds belong to the range: 7 and 0 give 8, 3 and 3 give 1. The subtraction is done in
    // 64 bits because the distance between two 32-bit bounds may not fit in 32. The stored length
    // must equal this width, so a value has one byte for each bit number.
    const int64_t width = std::llabs(int64_t{l} - r) + 1;
    if (rc == 0 && len != width) {
        sysWarn("Enum value length not correct in DataTypeBlk_ReadEnum3().\n");
        rc = -1;
    }
    EnumParts p;
    if (rc == 0) rc = ReadLiterals(this, s, n, kTag, "Failed to allocate enum memory in DataTypeBlk_ReadEnum3().\n", p);
    // The bytes are kept as they stand in the file whatever the value type is, since here they are
    // one per bit and not a word to be swapped.
    if (rc == 0) rc = ReadValues(this, s, n, len, false, kTag, p);
    // The width serves as the size of the map entry only if the entry has to be created; one that
    // exists just gets its type code, value-change type and flag updated.
    if (rc == 0) rc = EnterEnum(this, rec.idcode, 8, static_cast<uint32_t>(width), p, n);
    if (rc == 0) rc = qwrTreeShownDtIdcode(this, &rec.idcode);
    if (rc == 0) {
        rec.value_type = vt;
        rec.name = name;
        rec.lbitnum = l;
        rec.rbitnum = r;
        rec.value_length = static_cast<uint32_t>(len);
        rec.literal_count = n;
        rec.literals = p.literals;
        rec.values = p.values;
        rc = SendDataTypeCB(QWAX_TCB_DT_ENUM3, &rec);
    }
    qwrFree(name);
    return rc;
}

// ---- attributes -------------------------------------------------------------------

qwaxRC qwrDisk::DataTypeBlk_ReadAttr_Comm(uint8_t tag, qwaxTreeCBDataAttr& rec, qwrAttrElem** out) {
    qwrScanBuf* s = data20->types->dt_sbuf;
    // Files with the attribute mask have extra fields: a mask byte after the idcode, a meta word
    // after the hidden byte and, if bit 0 of the mask is set, a radix byte. Without it mask stays
    // 0, so no radix is read either. A wrong choice here would shift everything read afterwards.
    const bool masked = data20->fixed_hdr.got_attr_mask == 1;
    uint8_t mask = 0, hidden = 0, radix = 0;
    uint16_t meta = 0;
    int32_t larr = 0, rarr = 0;
    qwaxRC rc = ReadU16(this, s, &rec.idcode);
    if (rc == 0 && masked) rc = ReadOneByte(s, &mask);
    // The record and the table entry passed to AddOneAttr both point at this shared buffer. The
    // next attribute record overwrites it, so the name sent to the callback holds only for that
    // call.
    if (rc == 0) rc = ReadString(s, attrNameBuf, sizeof attrNameBuf);
    if (rc == 0) rc = ReadInt(s, &larr);
    if (rc == 0) rc = ReadInt(s, &rarr);
    if (rc == 0) rc = ReadOneByte(s, &hidden);
    if (rc == 0 && masked) rc = ReadU16(this, s, &meta);
    if (rc == 0 && (mask & 1)) rc = ReadOneByte(s, &radix);
    if (rc != 0) return rc;

    // The tag ranges are closed up into one run of data types: 50 gives 0, 66 gives 16, 80 gives
    // 17 and 104 gives 41. Tag 67 lies outside the run and has its own type.
    int dataType = -1;
    if (tag >= 50 && tag <= 66)
        dataType = tag - 50;
    else if (tag == 67)
        dataType = qwaxDT_raw_string;
    else if (tag >= 80 && tag <= 104)
        dataType = tag - 63;
    if (dataType < 0) {
        sysWarn("DataTypeBlk_ReadAttr_Comm(): Failed to add an attribute due to datatype error.\n");
        return -1;
    }
    // Number of indices with both ends counted: 7 and 0 give 8. In 64 bits even the widest pair of
    // bounds gives the right count, 4294967296, which the limit below then refuses.
    const uint64_t span = static_cast<uint64_t>(std::llabs(int64_t{larr} - rarr)) + 1;
    // Size in bytes of one attribute value: 8 indices of a type with 4-byte units give 32. Tag 67
    // takes one byte per index, tag 101 takes 4 bytes whatever its bounds, and tags 102 to 104
    // keep the 1 set here.
    uint64_t size = 1;
    if (tag <= 66 || (tag >= 80 && tag <= 100))
        size = span * qwaxGetDataTypeDesc(dataType)->unit_size;
    else if (tag == 67)
        size = span;
    else if (tag == 101)
        size = 4;
    if (size > UINT32_MAX) return -1;  // no attribute value is that large

    rec.hidden = hidden;
    rec.name = attrNameBuf;
    rec.larridx = larr;
    rec.rarridx = rarr;
    rec.meta_info = meta;
    rec.radix = radix;

    qwrAttrElem entry{};
    entry.name = attrNameBuf;
    entry.data_type = static_cast<qwaxDataType>(dataType);
    // The table takes the idcode as read from the file. Only the callback record is encoded for a
    // virtual file, and that happens after AddOneAttr.
    entry.handle = rec.idcode;
    entry.larridx = larr;
    entry.rarridx = rarr;
    entry.size = static_cast<uint32_t>(size);
    entry.hidden = hidden;
    entry.meta_info = meta;
    entry.radix = radix;
    if ((rc = AddOneAttr(&entry, out)) != 0) return rc;
    return qwrTreeShownDtIdcode(this, &rec.idcode);
}

qwaxRC qwrDisk::DataTypeBlk_ReadAttr(uint8_t tag) {
    qwaxTreeCBDataAttr rec{};
    qwrAttrElem* entry = nullptr;
    const qwaxRC rc = DataTypeBlk_ReadAttr_Comm(tag, rec, &entry);
    if (rc != 0) return rc;
    QWR_CHECK(entry == nullptr || entry->enum_inf == nullptr);
    SendDataTypeCB(AttrCallbackKind(tag, rec.meta_info), &rec);
    return 0;
}

// Reads the second half of an enumeration attribute, which follows directly on the fields taken by
// DataTypeBlk_ReadAttr_Comm. The stream must not be moved between the two calls, and entry is the
// one that call gave back.
qwaxRC qwrDisk::DataTypeBlk_ReadAttr_EnumSpecific(qwaxTreeCBDataEnumAttr& rec, qwrAttrElem* entry) {
    if (entry == nullptr) {
        QWR_CHECK(false);
        return -1;
    }
    qwrScanBuf* s = data20->types->dt_sbuf;
    _vmalloc_s* vm = data20->types->attr_vm;
    uint16_t n = 0;
    int32_t len = 0;
    uint8_t vt = 0;
    qwaxRC rc = ReadU16(this, s, &n);
    if (rc == 0) rc = ReadInt(s, &len);
    if (rc == 0) rc = ReadOneByte(s, &vt);
    if (rc != 0) return rc;
    // The parts are read in full before anything is kept, so a damaged
    // record leaves the entry as it was.
    EnumParts p;
    rc = ReadLiterals(this, s, n, "qwrDisk::DataTypeBlk_ReadAttr_EnumSpecific", nullptr, p);
    if (rc == -3) sysWarn("Memory is exhausted.\nIt failed to allocate memory to store enum data typeliteral array.\n");
    if (rc == 0) {
        rc = ReadValues(this, s, n, len, vt == 0, "qwrDisk::DataTypeBlk_ReadAttr_EnumSpecific", p);
        if (rc == -3)
            sysWarn("Memory is exhausted.\nIt failed to allocate memory to store enum data typevalue array.\n");
    }
    if (rc != 0) return rc;

    // Copy into the attribute region and attach, replacing an earlier part.
    auto* x = static_cast<qwrAttrElem_ExtraInf_Enum*>(sysVmCalloc(vm, 1, sizeof(qwrAttrElem_ExtraInf_Enum)));
    if (x == nullptr) return -3;
    if (n) {
        x->literals = static_cast<char**>(sysVmCalloc(vm, n, sizeof(char*)));
        x->values = static_cast<void**>(sysVmCalloc(vm, n, sizeof(void*)));
    }
    bool ok = n == 0 || (x->literals && x->values);
    for (uint32_t i = 0; ok && i < n; ++i) {
        const size_t ln = std::strlen(p.literals[i]) + 1;
        // The same rounding up to one byte as in ReadValues, so the copy never reads beyond the
        // block made there.
        const size_t vn = len > 0 ? static_cast<size_t>(len) : 1;
        x->literals[i] = static_cast<char*>(sysVmAlloc(vm, ln));
        x->values[i] = sysVmAlloc(vm, vn);
        ok = x->literals[i] && x->values[i];
        if (ok) {
            std::memcpy(x->literals[i], p.literals[i], ln);
            std::memcpy(x->values[i], p.values[i], vn);
        }
    }
    x->literal_count = n;
    x->value_length = static_cast<uint32_t>(len);
    x->value_type = vt;
    qwrAttrElem_ExtraInf_Enum* old = entry->enum_inf;
    entry->enum_inf = x;
    // The earlier part came from the same region and is given back piece by piece, the strings and
    // values before the arrays that hold them. Pointers taken from it before are dead after this.
    if (old != nullptr) {
        for (uint32_t i = 0; i < old->literal_count; ++i) {
            if (old->literals) sysVmFree(vm, old->literals[i]);
            if (old->values) sysVmFree(vm, old->values[i]);
        }
        sysVmFree(vm, old->literals);
        sysVmFree(vm, old->values);
        sysVmFree(vm, old);
    }
    if (!ok) return -3;
    rec.value_type = vt;
    rec.value_length = x->value_length;
    rec.literal_count = n;
    // The record gets the copies in the attribute region and not those in p, which are freed when
    // this method returns, before the caller sends the record.
    rec.literals = x->literals;
    rec.values = x->values;
    return 0;
}

namespace {

// Shared by tags 62 and 65. The common half fills a plain attribute record, whose fields are
// carried over into the enumeration record before the second half is read. The attribute is in the
// table by then, and the callback runs only once both halves have succeeded.
qwaxRC ReadEnumAttrRecord(qwrDisk* disk, uint8_t tag, int kind) {
    qwaxTreeCBDataAttr a{};
    qwrAttrElem* entry = nullptr;
    qwaxRC rc = disk->DataTypeBlk_ReadAttr_Comm(tag, a, &entry);
    if (rc != 0) return rc;
    qwaxTreeCBDataEnumAttr rec{};
    rec.idcode = a.idcode;
    rec.hidden = a.hidden;
    rec.radix = a.radix;
    rec.name = a.name;
    rec.larridx = a.larridx;
    rec.rarridx = a.rarridx;
    rec.meta_info = a.meta_info;
    rc = disk->DataTypeBlk_ReadAttr_EnumSpecific(rec, entry);
    if (rc != 0) return rc;
    return disk->SendDataTypeCB(kind, &rec);
}

}  // namespace

qwaxRC qwrDisk::DataTypeBlk_ReadEnumAttr(uint8_t tag) { return ReadEnumAttrRecord(this, tag, QWAX_TCB_ATTR_38); }

qwaxRC qwrDisk::DataTypeBlk_ReadSVEnumAttr(uint8_t tag) { return ReadEnumAttrRecord(this, tag, QWAX_TCB_ATTR_41); }
