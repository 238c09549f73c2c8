// The field-type area and its record stream.
//
// Where the blocks are: a finished file keeps them in the data file at the
// close header's field_type_layout_uoff, a file still being written in its
// ".field" companion behind the 8-byte birth-time prefix. Both areas are
//
//   OFFSET  SIZE    DESCRIPTION
//   0       4 | 8   area length (data file only; 8 bytes with 64-bit
//                   companion sizes); not used
//   then, repeated:
//   +0      4       stored length n of the next block (file order); 0 ends
//   +4      n       one compressed field-type block
//
// The blocks' decompressed bytes are one stream of records, each opened by a
// tag byte (qwaxFieldTypeBlk, 0..24); a byte with bit 7 set ends the stream
// in the last block and is skipped in an earlier one. Every record but the
// module-base definition (21) has a mask byte after its tag:
//   bit 6    the record's own idcode is a 4-byte int (else an unsigned u16)
//   bits 4-5 the width of the base (or member count): 0 u8, 1 u16, 2 u32,
//            3 invalid
//   bits 0-3 per record (counts, bounds, flags)
// Member lists give n member idcodes (a flag byte before members 0, 8, ...;
// bit i % 8 set: a 4-byte int, clear: one byte) then n names. Range lists
// give {left, right} per dimension (a range byte before dimensions 0, 2, ...:
// even dimensions take bits 6-7 / 4-5, odd ones 2-3 / 0-1; code 0 means 0
// with nothing read, 1 one byte, 2 two bytes, 3 four bytes).
//
// A record that runs past the end of the stream is damaged (-1). Counts are
// checked against the bytes the stream can still hold before anything is
// allocated for them; names of any length are read through a growing buffer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "file/services.h"
#include "file/vfd.h"
#include "qwaxTreeCB.h"
#include "sys/byteorder.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"
#include "sys/workbuf.h"
#include "tree/fieldtypes.h"
#include "tree/treedata.h"

void qwrFieldFreeDesc(int kind, void* data);
void qwrFieldArrayStrides(qwrDisk* disk, qwrFieldUnpackedArrayMemberData* a, int kind);

namespace {

// What the stream reads return when the last block is used up. Between records it is the normal
// end; inside one, InRecord turns it into damage.
constexpr qwaxRC kEndOfStream = 104;
// Used as the index into the companion descriptors and as the type given to the flush.
constexpr int kCompanionField = 17;  // qwaxTemporalFileType of ".field"

constexpr const char kLayoutUserMsg[] =
    "The data stored in the QWAX file is not correct. \nA series of operation errors will occur.\n"
    "Regenerating the QWAX file to get correct data may be needed. \n"
    "If the error still exists, contact your local Kestrava support for help.\n";

// Reads made inside a record have to pass through here. An end-of-stream code that escaped from a
// record would be taken by ReadFieldTypeDef for a normal end, and a truncated record would go
// unnoticed.
inline qwaxRC InRecord(qwaxRC rc) { return rc == kEndOfStream ? -1 : rc; }

// Decides both where the block list is read from and which source the scan buffer decompresses
// from, so the two agree.
bool LiveFile(const qwrData20& d) { return d.flush_hdr.file_status != qwaxFS_finished; }

// The allocations of one record, freed when the record is done unless moved
// into member data.
struct Owned {
    // Holds the blocks in the order of allocation. Thanks to the destructor, the many early
    // returns of the record readers need no cleanup of their own.
    std::vector<void*> blocks;
    ~Owned() {
        for (void* p : blocks) qwrFree(p);
    }
    void* add(void* p) {
        // A null is passed back but not recorded, so callers can wrap an allocation in this call
        // and test the result.
        if (p != nullptr) blocks.push_back(p);
        return p;
    }
    // Keeps p (now owned elsewhere).
    void keep(void* p) {
        // The slot is cleared rather than removed, and the destructor then passes a null to
        // qwrFree. The search is linear, so moving n names out of a record costs n passes over the
        // list.
        for (void*& b : blocks)
            if (b == p) b = nullptr;
    }
};

// Reading inside one record.
class Rec {
public:
    // The tag labels the allocations made through this reader. Just the pointer is kept, so it has
    // to outlive the reader; the callers here pass literals.
    Rec(qwrDisk* disk, qwrScanBuf* s, const char* tag) : d_(disk), s_(s), tag_(tag) {}

    qwaxRC u8(uint8_t* v) { return InRecord(d_->ReadOneByte(s_, v)); }
    qwaxRC width(size_t w, uint32_t* v) { return InRecord(d_->ReadUnsigned(s_, w, v)); }
    // The record's own idcode by mask bit 6.
    qwaxRC own(uint8_t mask, int32_t* v) {
        // The short form is unsigned: the bytes of 65535 give idcode 65535 and not -1. An idcode
        // above that needs the four-byte form chosen by bit 6.
        uint32_t u = 0;
        const qwaxRC rc = width((mask & 0x40) ? 4 : 2, &u);
        *v = static_cast<int32_t>(u);
        return rc;
    }
    // A value by a width code 0..2 (1, 2, 4 bytes); the caller refuses 3.
    qwaxRC coded(unsigned code, uint32_t* v) { return width(qwrWidthOfCode(code), v); }
    // The mask byte and the record's own idcode.
    qwaxRC head(uint8_t* mask, int32_t* id) {
        // The mask has to be read first, since its bit 6 gives the width of the idcode that
        // follows it.
        if (const qwaxRC rc = u8(mask)) return rc;
        return own(*mask, id);
    }
    // The base idcode by mask bits 4-5; width code 3 fails with the message.
    qwaxRC base(uint8_t mask, const char* invalid, int32_t* out) {
        // A mask of 0x10 has code 1, so the base takes two bytes; 0x20 has code 2 and takes four.
        // The caller supplies the message so that the warning names the record being read.
        const unsigned code = (mask >> 4) & 3;
        if (code == 3) {
            sysWarn("%s", invalid);
            return -1;
        }
        uint32_t v = 0;
        const qwaxRC rc = coded(code, &v);
        *out = static_cast<int32_t>(v);
        return rc;
    }
    // An upper bound on what can still be read. The list readers compare a count with it before
    // they allocate, so a damaged count cannot cause a huge allocation.
    uint64_t left() const { return d_->BytesLeftInStream(s_); }

    // A text copied into a new block owned by o.
    qwaxRC text(Owned& o, char** out) {
        *out = nullptr;
        // The text goes through one buffer shared by all records. It is taken from the pool at the
        // first text and kept in the tables, where Release drops the pointer without freeing it.
        qwrFieldTables& t = *d_->data20->ftypes;
        if (t.text_buf == nullptr) {
            qwrBufferPool* pool = d_->data20->dynamic_buf_pool;
            if (pool == nullptr || pool->GetBuffer(&t.text_buf) != 0) {
                // Cleared so that the next text tries again instead of using a buffer that was not
                // obtained.
                t.text_buf = nullptr;
                sysWarn("Memory is exhausted: failed to allocate a buffer.\n");
                return -1;
            }
        }
        const qwaxRC rc = InRecord(d_->ReadString(s_, t.text_buf));
        if (rc != 0) return rc;
        // The next text overwrites the shared buffer, so the caller gets an exact copy with its
        // NUL, owned by o.
        const size_t n = std::strlen(t.text_buf->data) + 1;
        *out = static_cast<char*>(o.add(qwrMalloc(n, tag_)));
        if (*out == nullptr) return -3;
        std::memcpy(*out, t.text_buf->data, n);
        return 0;
    }
    // n texts; every text takes at least its NUL.
    qwaxRC texts(Owned& o, uint32_t n, char*** out) {
        *out = nullptr;
        // With 10 bytes left a count of 11 is refused, whatever the names might be. A count of 0
        // succeeds with a null array, so users of the array must test for that or loop by the
        // count.
        if (n > left()) return -1;
        if (n == 0) return 0;
        *out = static_cast<char**>(o.add(qwrCalloc(n, sizeof(char*), tag_)));
        if (*out == nullptr) return -3;
        // A failure part way leaves the array partly filled; the names read so far belong to o and
        // are freed with the record.
        for (uint32_t i = 0; i < n; ++i) {
            const qwaxRC rc = text(o, &(*out)[i]);
            if (rc != 0) return rc;
        }
        return 0;
    }
    // A member-idcode list and the member names.
    qwaxRC members(Owned& o, uint32_t n, int32_t** ids, char*** names) {
        *ids = nullptr;
        *names = nullptr;
        // Each member takes at least one idcode byte and one name byte.
        if (uint64_t{n} * 2 > left()) return -1;
        if (n == 0) return 0;
        *ids = static_cast<int32_t*>(o.add(qwrCalloc(n, sizeof(int32_t), tag_)));
        if (*ids == nullptr) return -3;
        uint8_t flags = 0;
        for (uint32_t i = 0; i < n; ++i) {
            // One flag byte covers the next eight members, lowest bit first. Flags of 0x02 mean
            // that member 0 is stored in one byte and member 1 in four.
            if (i % 8 == 0) {
                if (const qwaxRC rc = u8(&flags)) return rc;
            }
            uint32_t v = 0;
            // The one-byte form is unsigned and reaches idcodes up to 255; larger ones need their
            // flag bit set.
            if (const qwaxRC rc = width((flags >> (i % 8)) & 1 ? 4 : 1, &v)) return rc;
            (*ids)[i] = static_cast<int32_t>(v);
        }
        // The names follow the complete idcode list, so they cannot be read inside the loop above.
        return texts(o, n, names);
    }
    // A range list of n dimensions.
    qwaxRC ranges(Owned& o, uint32_t n, qwaxRangePair** out) {
        *out = nullptr;
        // A range byte serves two dimensions.
        if ((uint64_t{n} + 1) / 2 > left()) return -1;
        if (n == 0) return 0;
        *out = static_cast<qwaxRangePair*>(o.add(qwrCalloc(n, sizeof(qwaxRangePair), tag_)));
        if (*out == nullptr) return -3;
        uint8_t rb = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (i % 2 == 0) {
                if (const qwaxRC rc = u8(&rb)) return rc;
            }
            const unsigned shift = i % 2 == 0 ? 4 : 0;
            // The upper two bits of each half belong to the left bound and the lower two to the
            // right. A range byte of 0x40 followed by 7 gives {7, 0} for the even dimension, the
            // right bound having code 0 and nothing stored.
            const unsigned lc = (rb >> (shift + 2)) & 3, rcode = (rb >> shift) & 3;
            int32_t* bounds[2] = {&(*out)[i].left, &(*out)[i].right};
            const unsigned codes[2] = {lc, rcode};
            for (int k = 0; k < 2; ++k) {
                uint32_t v = 0;
                if (codes[k] != 0) {
                    // These codes are one higher than those of coded(): 1, 2 and 3 stand for 1, 2
                    // and 4 bytes, so all four values are valid here. The short forms are
                    // unsigned, so a negative bound needs four bytes.
                    if (const qwaxRC rc = width(size_t{1} << (codes[k] - 1), &v)) return rc;
                }
                *bounds[k] = static_cast<int32_t>(v);
            }
        }
        return 0;
    }

private:
    qwrDisk* d_;
    qwrScanBuf* s_;
    const char* tag_;
};

// A failure with its message.
qwaxRC Fail(const char* msg, qwaxRC rc = -1) {
    // Lets a reader warn and leave in one statement.
    sysWarn("%s", msg);
    return rc;
}

// The element size of a base: predefined by the table, a user one by its
// map entry; -1 when unknown.
int BaseSize(qwrDisk* disk, int base) {
    // The marker -4 for zero bytes is passed through as a valid result, so callers compare with -1
    // and do not test for a negative size.
    return qwrIsPredefinedFieldType(base) ? qwrFieldPredefinedSize(base) : disk->GetFieldElementSizeByIdcode(base);
}

// A count above INT32_MAX is stored as the unknown size. The record itself is still entered, but a
// field, enum or array built on it is refused later.
int32_t SizeField(uint32_t v) { return v <= INT32_MAX ? static_cast<int32_t>(v) : -1; }

// Reports a record with the idcodes the client sees: translated while a
// source of a virtual file is read, the real ones put back afterwards.
class Report {
public:
    // Keeps pointers into the caller's record, so the record must stay in place until send()
    // returns.
    Report(qwrDisk* disk, int kind, void* record) : disk_(disk), kind_(kind), record_(record) {}
    // Idcode fields of the record to translate.
    void id(int32_t* p) { one_.push_back(p); }
    // Registers the elements of an array one by one; with n = 0 the pointer is not used.
    void ids(int32_t* p, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) one_.push_back(p + i);
    }
    void send() {
        qwrData20* d = disk_->data20;
        // No callback means nothing to report. The silent read relies on this: it clears the
        // callback and the records still fill the tables.
        if (d == nullptr || d->tree->cb == nullptr) return;
        const bool vrtl = disk_->GetIsVrtlOperation();
        std::vector<int32_t> saved;
        if (vrtl) {
            for (int32_t* p : one_) {
                // The real idcode is saved before it is replaced. After the report the same record
                // is used for the tables, which are keyed by real idcodes.
                saved.push_back(*p);
                int out = 0;
                disk_->EncodeRealFTIdcodeToVrtlFTIdcode(*p, out);
                *p = out;
            }
        }
        disk_->SendDataTypeCB(kind_, record_);
        if (vrtl) {
            // The saved values are in the order of registration, so the index alone pairs them
            // with their fields.
            for (size_t i = 0; i < one_.size(); ++i) *one_[i] = saved[i];
        }
    }

private:
    qwrDisk* disk_;
    int kind_;
    void* record_;
    std::vector<int32_t*> one_;
};

// A map entry unless the idcode has one.
bool EnterMap(qwrDisk* disk, int32_t id, int32_t base, int32_t size, uint8_t isString, uint8_t isPacked) {
    // The first record of an idcode wins and a repeated one is accepted without effect. This lets
    // the stream be walked again over filled tables. False is left for an entry that could not be
    // made.
    if (disk->GetFieldTypeMapByIdcode(id) != nullptr) return true;
    qwrFieldTypeMap* e = disk->CreateFieldTypeMap(id);
    if (e == nullptr) return false;
    e->base = base;
    e->elem_size = size;
    e->is_string = isString;
    e->is_packed_array = isPacked;
    return true;
}

// Member data unless the idcode has some: the description moves into the
// entry (o keeps ownership of it when the entry exists or cannot be made).
bool EnterMembers(qwrDisk* disk, Owned& o, int32_t id, int kind, uint32_t flatten, void* desc,
                  const std::vector<void*>& parts) {
    // For a repeated idcode the new description and its parts stay with o and are freed at the end
    // of the record; the earlier entry is not touched.
    if (disk->GetFieldMemberDataByIdcode(id) != nullptr) return true;
    qwrFieldMemberData* e = disk->CreateFieldMemberData(id);
    if (e == nullptr) return false;
    // The kind stored here later selects the cast in the release of the description, so it must
    // fit the type behind desc.
    e->kind = kind;
    e->flatten = flatten;
    e->data = desc;
    // From here on the entry owns the description. The parts must name exactly the blocks that the
    // release frees through it: one left out would be freed by o and again by the tables, one too
    // many would leak.
    o.keep(desc);
    for (void* p : parts) o.keep(p);
    return true;
}

template <class T>
T* NewDesc(Owned& o, const char* tag) {
    // Zero-filled, so pointers the caller has not set yet are null.
    return static_cast<T*>(o.add(qwrCalloc(1, sizeof(T), tag)));
}

// A base that cannot be looked up counts as no string, so the flag alone does not make a record
// fail.
char StringFlag(qwrDisk* disk, int base) {
    char out = 0;
    return disk->IsBaseTypeString(base, out) == 0 ? out : 0;
}
char PackedFlag(qwrDisk* disk, int base) {
    char out = 0;
    return disk->IsBasePackedArray(base, out) == 0 ? out : 0;
}

}  // namespace

// ---- the area --------------------------------------------------------------------------

qwaxRC qwrDisk::CheckAndGetEnoughFieldTypeBlkLayoutArr() {
    if (data20 == nullptr) return -1;
    qwrData20::BlkLayoutArr& a = data20->field_type_blk_layouts;
    const uint32_t total = data20->flush_hdr.total_field_type_blk_count;
    // The total can grow while a file is still being written, so an existing array is kept just as
    // long as its capacity covers the present total.
    if (a.arr != nullptr && a.cap >= total) return 0;
    if (a.Reserve(total) != 0) return Fail("Memory is exhausted.\n", -3);
    return 0;
}

qwaxRC qwrDisk::ReadFieldTypeLayout() {
    if (!IsSyncControlOkay()) return Fail("ReadFieldType: Sync control fails.\n", 124);
    if (data20 == nullptr) return -1;
    qwrData20& d = *data20;
    if (d.file_error_code != QWR_FEC_OKAY) return -1;
    const uint32_t total = d.flush_hdr.total_field_type_blk_count;
    // A file without field types is a success, and neither the descriptor nor the array is
    // touched.
    if (total == 0) return 0;
    // Each layout stands for at least its 4-byte length in the file.
    int fd = -1;
    int64_t pos = 0;
    const bool live = LiveFile(d);
    qwrFieldTables& t = *d.ftypes;
    if (live) {
        // Nothing to do while the blocks read match the total in the header. Otherwise the whole
        // list is read again from its start.
        if (d.field_type_blk_layouts.read_count == total) return 0;
        fd = d.svc.tmp_fd[kCompanionField];
        // The flush is handed the address of the descriptor, so the descriptor is fetched again
        // after it.
        if (FlushTemporalFile(&d.svc.tmp_fd[kCompanionField], kCompanionField, 0) != 0) return -1;
        fd = d.svc.tmp_fd[kCompanionField];
        // Skips the birth-time prefix; the companion has no area length before its list.
        pos = 8;
    } else {
        // The area of a finished file is read once. The flag is set before the attempt, so a
        // failed read is not repeated until Release clears it.
        if (t.data_file_layouts_read) return 0;
        t.data_file_layouts_read = 1;
        fd = d.data_fd;
        // The stored offset is in the writing machine's order and leads to the area length, which
        // the next line steps over: 8 bytes with 64-bit companion sizes, else 4.
        pos = static_cast<int64_t>(qwaxOffToU64(d.close_hdr.field_type_layout_uoff, d.machine_endian_type));
        pos += IsSupportRead64bTmpFile() ? 8 : 4;
    }
    const int64_t size = qwrFdSize(fd);
    if (fd < 0 || size < 0) return -1;
    // The array is sized to the total only once the area shows that many
    // blocks are really there.
    if (uint64_t{total} * 4 > static_cast<uint64_t>(size)) {
        ReportReaderError(1, "data20->field_type_blk_layout_arr is NULL", kLayoutUserMsg, __FILE__, __LINE__);
        return -1;
    }
    if (CheckAndGetEnoughFieldTypeBlkLayoutArr() != 0 || d.field_type_blk_layouts.arr == nullptr) {
        ReportReaderError(1, "data20->field_type_blk_layout_arr is NULL", kLayoutUserMsg, __FILE__, __LINE__);
        return -3;
    }
    qwrData20::BlkLayoutArr& a = d.field_type_blk_layouts;
    // The list is rebuilt from the first block, also for a companion that was partly read before;
    // the count grows as the entries are filled in.
    a.read_count = 0;
    for (;;) {
        uint8_t b[4];
        // For a finished file the list must end with a zero length, so running out of bytes before
        // that is a failure.
        if (pos + 4 > size || !vfdPreadExact(fd, b, 4, pos)) {
            // A companion still being written may end inside its list: what
            // is there is read, the rest comes with a later read.
            return live ? 0 : -1;
        }
        const uint32_t n = qwrLoadU32(b, byteOrder);
        if (n == 0) return 0;
        // More blocks than the header announced would run past the array, which was sized to the
        // total.
        if (a.read_count >= total)
            return Fail("Field type error: read_field_type_blk_layout_count > total_field_type_blk_count.\n");
        // A block whose bytes are not all there is left out of the array. For a file still being
        // written the call succeeds with fewer blocks than the total, and the next call starts
        // again.
        if (pos + 4 + int64_t{n} > size) return live ? 0 : -1;
        qwaxBlkLayout& l = a.arr[a.read_count];
        // The offset recorded is that of the compressed bytes, past the length. With the length at
        // position 8 and n = 100, the block starts at 12 and the next length is at 112.
        l.blk_uoff = qwaxOffFromU64(static_cast<uint64_t>(pos + 4), d.machine_endian_type);
        l.cmp_len = n;
        l.session_idx = 0;
        ++a.read_count;
        pos += 4 + int64_t{n};
    }
}

// ---- the stream --------------------------------------------------------------------------

qwaxRC qwrDisk::ReadFieldTypeDef() {
    // Walks the whole stream from block 0 and drops the final index. A second call therefore
    // reports all the records again, although the entries already made stay as they are.
    unsigned idx = 0;
    return ReadFieldTypeDef(idx);
}

// Fills the tables without calling the client. The position is kept in the tables, so blocks
// walked by an earlier silent read are not read again.
qwaxRC qwrDisk::ReadFieldTypeDefSilently() {
    if (!qwaxIsMagic20(magic) || data20 == nullptr) return -1;
    qwrTreeData& t = *data20->tree;
    const qwaxTreeCBFunc cb = t.cb;
    // Taken away for the length of the read and put back whatever the result, so there must be no
    // return between the two assignments.
    t.cb = nullptr;
    const qwaxRC rc = ReadFieldTypeDef(data20->ftypes->walk_blk_idx);
    t.cb = cb;
    return rc;
}

qwaxRC qwrDisk::ReadFieldTypeDef(unsigned& blkIdx) {
    if (!IsSyncControlOkay()) return Fail("Sync control is not ok in ReadFieldTypeDef().\n");
    if (!qwaxIsMagic20(magic) || data20 == nullptr) return -1;
    // The order matters: this makes the scan buffer used below, and the layout read after it
    // supplies the block positions that decompression needs.
    if (const qwaxRC rc = PrepareFieldCreation()) return rc;
    if (const qwaxRC rc = ReadFieldTypeLayout()) return rc;
    qwrData20& d = *data20;
    const uint32_t total = d.flush_hdr.total_field_type_blk_count;
    // The index says how far the caller has come; at the total there is nothing new and the call
    // succeeds.
    if (blkIdx >= total) return 0;
    qwrScanBuf* s = d.ftypes->sbuf;
    // The source kind is changed for this walk and restored on both ways out after this point.
    const uint8_t savedKind = s->src_kind;
    s->src_kind = LiveFile(d) ? 2 : 0;
    SetBlkIdxBlkOff(s, blkIdx, 0, 0);
    qwaxRC rc = DecompressBlk(s);
    while (rc == 0) {
        // Tested between records. A record may run on into a later block, so the current block
        // number is taken from the scan buffer and not counted here.
        if (s->cursor >= s->dcmp_end) {
            // A block used up: the stream goes on in the next one, and ends
            // with the last.
            if (s->dcmp_blk_idx + 1 >= total) break;
            SetBlkIdxBlkOff(s, s->dcmp_blk_idx + 1, 0, 0);
            rc = DecompressBlk(s);
            continue;
        }
        uint8_t tag = 0;
        rc = ReadOneByte(s, &tag);
        if (rc != 0) break;
        // In an earlier block just this byte is skipped and reading goes on behind it; in the last
        // block it ends the walk with success.
        if (tag & 0x80) {
            if (s->dcmp_blk_idx + 1 >= total) break;
            continue;
        }
        // Each reader starts at the mask byte, or at the type byte for a module definition, and
        // must consume its record exactly. There is no record length to recover by, so one byte
        // too many or too few would make the next tag meaningless.
        switch (tag) {
            case QWAX_FTB_FIELD: rc = FieldTypeBlk_ReadField(); break;
            case QWAX_FTB_ENUM: rc = FieldTypeBlk_ReadEnum(); break;
            case QWAX_FTB_PACKED_ARRAY: rc = FieldTypeBlk_ReadPackedArray(); break;
            case QWAX_FTB_C_ARRAY: rc = FieldTypeBlk_ReadArray(); break;
            case QWAX_FTB_STRUCT: rc = FieldTypeBlk_ReadStruct(); break;
            case QWAX_FTB_UNION: rc = FieldTypeBlk_ReadUnion(); break;
            case QWAX_FTB_SC_BASE: rc = FieldTypeBlk_ReadScBase(); break;
            case QWAX_FTB_SC_FIX: rc = FieldTypeBlk_ReadScFix(); break;
            case QWAX_FTB_FIFO: rc = FieldTypeBlk_ReadFIFO(); break;
            case QWAX_FTB_TLM_FIFO: rc = FieldTypeBlk_ReadTLMFIFO(); break;
            case QWAX_FTB_SC_ENUM: rc = FieldTypeBlk_ReadSCEnum(); break;
            // These four share one layout; the tag is handed on because the reported kind and the
            // flatten count depend on it.
            case QWAX_FTB_UNPACKED_ARRAY:
            case QWAX_FTB_MD_PACKED_ARRAY:
            case QWAX_FTB_UNPACKED_ARRAY2:
            case QWAX_FTB_VHDL_ARRAY: rc = FieldTypeBlk_ReadUnpackedArray(tag); break;
            case QWAX_FTB_UNPACKED_STRUCT:
            case QWAX_FTB_PACKED_STRUCT:
            case QWAX_FTB_UNPACKED_STRUCT2:
            case QWAX_FTB_VHDL_RECORD: rc = FieldTypeBlk_ReadUnpackedStruct(tag); break;
            case QWAX_FTB_VERILOG_UNION:
            case QWAX_FTB_PACKED_UNION:
            case QWAX_FTB_TAGGED_UNION: rc = FieldTypeBlk_ReadVerilogUnion(tag); break;
            case QWAX_FTB_VECTOR: rc = FieldTypeBlk_ReadVector(); break;
            case QWAX_FTB_VHDL_PHYSICAL: rc = FieldTypeBlk_ReadVhdlPhysical(); break;
            case QWAX_FTB_MDF_SCOPE: rc = FieldTypeBlk_ReadMDFScope(); break;
            default:
                // An unknown tag ends the read at once: the caller's index
                // stays where it was.
                s->src_kind = savedKind;
                return Fail("Field type block type error in ReadFieldTypeDef().\n");
        }
    }
    // Reaching the end while looking for a tag is a normal finish. An end inside a record arrives
    // here as -1 instead.
    if (rc == kEndOfStream) rc = 0;
    // Moves to the end after a damaged record too, so a caller that keeps its index does not walk
    // the same damage again.
    blkIdx = total;
    s->src_kind = savedKind;
    return rc;
}

// ---- records ------------------------------------------------------------------------------

qwaxRC qwrDisk::FieldTypeBlk_ReadField() {
    // A field gets a map entry but no member data. Its name goes to the callback alone and is
    // freed when this returns.
    Rec r(this, data20->ftypes->sbuf, "qwrDisk::FieldTypeBlk_ReadField");
    Owned o;
    uint8_t mask = 0;
    qwaxTreeCBDataField rec{};
    if (qwaxRC rc = r.head(&mask, &rec.idcode)) return rc;
    if (qwaxRC rc = r.base(mask, "FieldTypeBlk_ReadField() : The base type of field is invalid.\n", &rec.base_idcode))
        return rc;
    // Bit 3 is the hidden flag and bits 0 to 2 are the radix, valid from 0 to 5. A mask of 0x1A
    // means a two-byte idcode, a two-byte base, hidden, and radix 2.
    rec.hidden = (mask >> 3) & 1;
    rec.radix = mask & 7;
    if (rec.radix > 5) return Fail("FieldTypeBlk_ReadField() : The radix of field is invalid.\n");
    if (qwaxRC rc = r.text(o, &rec.name)) return rc;
    Report rep(this, QWAX_TCB_FT_FIELD, &rec);
    rep.id(&rec.idcode);
    rep.id(&rec.base_idcode);
    // The report precedes the size check, so a client can receive a field whose record then fails.
    rep.send();
    // A user base must have been entered by an earlier record, or its size is unknown and the
    // field is refused.
    const int size = BaseSize(this, rec.base_idcode);
    if (size == -1) return Fail("FieldTypeBlk_ReadField() : The size of field is invalid.\n");
    // String and packed flags are copied from the base. Later queries can then read them without
    // following the chain.
    if (!EnterMap(this, rec.idcode, rec.base_idcode, size, StringFlag(this, rec.base_idcode),
                  PackedFlag(this, rec.base_idcode)))
        return Fail("FieldTypeBlk_ReadField() : The field idcode of field is invalid.\n");
    return 0;
}

namespace {

// Enum and SC enum share their layout.
qwaxRC ReadEnumRecord(qwrDisk* disk, bool sc) {
    const char* who = sc ? "FieldTypeBlk_ReadSCEnum()" : "FieldTypeBlk_ReadEnum()";
    Rec r(disk, disk->data20->ftypes->sbuf, sc ? "qwrDisk::FieldTypeBlk_ReadSCEnum" : "qwrDisk::FieldTypeBlk_ReadEnum");
    Owned o;
    uint8_t mask = 0;
    qwaxTreeCBDataFieldEnum rec{};
    if (qwaxRC rc = r.head(&mask, &rec.idcode)) return rc;
    // Bits 2 and 3 give the width of the literal count. The code is refused after the base has
    // been read, so an invalid base is reported first.
    const unsigned cc = (mask >> 2) & 3;
    char msg[160];
    std::snprintf(msg, sizeof msg, "%s : The base type of enum is invalid.\n", who);
    if (qwaxRC rc = r.base(mask, msg, &rec.base_idcode)) return rc;
    if (cc == 3) {
        std::snprintf(msg, sizeof msg, "%s : The literal count of enum is invalid.\n", who);
        return Fail(msg);
    }
    if (qwaxRC rc = r.coded(cc, &rec.literal_count)) return rc;
    // Bit 1 says that a type name follows. Without it nothing is read and the name stays null.
    if (mask & 2) {
        if (qwaxRC rc = r.text(o, &rec.name)) return rc;
    }
    // The base is resolved before the literals are read, because its size is the stored width of
    // each value and its predefined type decides how a value is swapped.
    const int size = BaseSize(disk, rec.base_idcode);
    if (size == -1) {
        std::snprintf(msg, sizeof msg, "%s : The size of enum is invalid.\n", who);
        return Fail(msg);
    }
    const int predefined = disk->GetFieldTypeByIdcode(rec.base_idcode);
    if (predefined < 0) {
        return Fail(sc ? "FieldTypeBlk_ReadEnSCum() : The field idcode of enum is invalid.\n"
                       : "FieldTypeBlk_ReadEnum() : The field idcode of enum is invalid.\n");
    }
    qwaxRC rc = r.texts(o, rec.literal_count, &rec.literals);
    if (rc == -3) {
        std::snprintf(msg, sizeof msg, "Failed to allocate enum memory in %s.\n", who);
        return Fail(msg, -3);
    }
    if (rc != 0) return rc;
    // The marker -4 becomes a width of zero: such an enum has literals but no value bytes in the
    // stream.
    const uint64_t vsize = size < 0 ? 0 : static_cast<uint64_t>(size);
    const uint64_t n = rec.literal_count;
    // The count has 32 bits and the size 31, so their product fits in 64 bits and the comparison
    // is exact.
    if (n * vsize > r.left()) return -1;
    if (n != 0) {
        rec.values = static_cast<void**>(o.add(qwrCalloc(n, sizeof(void*), "qwrDisk::FieldTypeBlk_ReadEnum")));
        // All values share one block and the pointer array leads into it. Three values of 64 bytes
        // take 192 bytes and start at 0, 64 and 128. With zero-width values one byte per literal
        // is allocated, so the pointers are still not null.
        auto* bytes = static_cast<uint8_t*>(o.add(qwrCalloc(n, vsize > 0 ? vsize : 1, "qwrDisk::FieldTypeBlk_ReadEnum")));
        if (rec.values == nullptr || bytes == nullptr) {
            std::snprintf(msg, sizeof msg, "Failed to allocate enum memory in %s.\n", who);
            return Fail(msg, -3);
        }
        for (uint64_t i = 0; i < n; ++i) {
            uint8_t* v = bytes + i * vsize;
            rec.values[i] = v;
            if (vsize == 0) continue;
            // The bytes of a value may lie in two blocks, so they are read through the stream and
            // not taken from the cursor.
            if ((rc = InRecord(disk->ReadBytesAcross(disk->data20->ftypes->sbuf, v, vsize))) != 0) return rc;
            SwapFieldValueByType(disk->byteOrder, v, predefined, static_cast<int>(vsize));
        }
    }
    Report rep(disk, sc ? QWAX_TCB_FT_SC_ENUM : QWAX_TCB_FT_ENUM, &rec);
    rep.id(&rec.idcode);
    rep.id(&rec.base_idcode);
    // Sent once literals and values are complete and in host order; they stay valid until the
    // record's blocks are freed on return.
    rep.send();
    const uint8_t isString = sc ? 0 : static_cast<uint8_t>(StringFlag(disk, rec.base_idcode));
    const uint8_t isPacked = sc ? 0 : static_cast<uint8_t>(PackedFlag(disk, rec.base_idcode));
    if (!EnterMap(disk, rec.idcode, rec.base_idcode, size, isString, isPacked)) {
        std::snprintf(msg, sizeof msg, "%s : The field idcode of enum is invalid.\n", who);
        return Fail(msg);
    }
    auto* desc = NewDesc<qwrFieldBaseDesc>(o, "qwrDisk::FieldTypeBlk_ReadEnum");
    if (desc == nullptr) return -1;
    desc->base = rec.base_idcode;
    // An SC enum is one leaf. An ordinary enum takes the count of its base, which can be unknown.
    const uint32_t flatten = sc ? 1 : disk->CalculateFieldFlattenCount(&rec, QWAX_FTB_ENUM);
    if (!EnterMembers(disk, o, rec.idcode, sc ? QWAX_FTB_SC_ENUM : QWAX_FTB_ENUM, flatten, desc, {})) return -1;
    // Runs after the enum has been entered, so the tables already know it, and while the literals
    // and values are still alive. Its result becomes that of the record and can stop the walk.
    if (!sc && disk->data20->ftypes->conv_running) return CallBackEnumWithDataType(disk, &rec);
    return 0;
}

}  // namespace

qwaxRC qwrDisk::FieldTypeBlk_ReadEnum() { return ReadEnumRecord(this, false); }
qwaxRC qwrDisk::FieldTypeBlk_ReadSCEnum() { return ReadEnumRecord(this, true); }

namespace {

// The shared part of the array records: id, base, dimensions, ranges.
qwaxRC ReadArrayRecord(qwrDisk* disk, int tag) {
    // The packed array differs from the other four kinds in the coding of its dimension count and
    // in having no member data. The remaining steps are common.
    const bool packed = tag == QWAX_FTB_PACKED_ARRAY;
    const char* who = packed ? "FieldTypeBlk_ReadPackedArray()" : "FieldTypeBlk_ReadUnpackedArray()";
    const char* what = packed ? "packed array" : "array";
    Rec r(disk, disk->data20->ftypes->sbuf,
          packed ? "qwrDisk::FieldTypeBlk_ReadPackedArray" : "qwrDisk::FieldTypeBlk_ReadUnpackedArray");
    Owned o;
    char msg[160];
    uint8_t mask = 0;
    qwaxTreeCBDataFieldArray rec{};
    if (qwaxRC rc = r.head(&mask, &rec.idcode)) return rc;
    std::snprintf(msg, sizeof msg, "%s : The base type of %s is invalid.\n", who, what);
    if (qwaxRC rc = r.base(mask, msg, &rec.base_idcode)) return rc;
    if (packed) {
        // One bit is enough here: bit 3 set means a two-byte dimension count, clear a one-byte
        // count.
        if (qwaxRC rc = r.width((mask & 8) ? 2 : 1, &rec.dim)) return rc;
    } else {
        // The other kinds code the width of the dimension count in bits 2 and 3, so a four-byte
        // count is possible.
        const unsigned dc = (mask >> 2) & 3;
        if (dc == 3) return Fail("FieldTypeBlk_ReadUnpackedArray() : The range of array is invalid.\n");
        if (qwaxRC rc = r.coded(dc, &rec.dim)) return rc;
    }
    qwaxRC rc = r.ranges(o, rec.dim, &rec.ranges);
    if (rc == -3 && !packed) return Fail("Failed to allocate memory in FieldTypeBlk_ReadUnpackedArray().\n", -3);
    if (rc != 0) return rc;
    // The two unpacked tags are reported as the same kind, so a client cannot tell them apart; the
    // member data keeps the original tag.
    const int kind = packed                            ? QWAX_TCB_FT_ARRAY
                     : tag == QWAX_FTB_MD_PACKED_ARRAY ? QWAX_TCB_FT_PACKED_ARRAY
                     : tag == QWAX_FTB_VHDL_ARRAY      ? QWAX_TCB_FT_VHDL_ARRAY
                                                       : QWAX_TCB_FT_UNPACKED_ARRAY;
    Report rep(disk, kind, &rec);
    rep.id(&rec.idcode);
    rep.id(&rec.base_idcode);
    rep.send();
    // Fails for an unknown base and for a product above INT32_MAX, in both cases after the client
    // has had its report.
    const int size = disk->CalculateFieldElementSize(&rec, tag);
    if (size == -1) {
        std::snprintf(msg, sizeof msg, "%s : The size of %s is invalid.\n", who, what);
        return Fail(msg);
    }
    if (!EnterMap(disk, rec.idcode, rec.base_idcode, size, static_cast<uint8_t>(StringFlag(disk, rec.base_idcode)),
                  1)) {
        std::snprintf(msg, sizeof msg, "%s : The field idcode of %s is invalid.\n", who, what);
        return Fail(msg);
    }
    // A packed array is done with its map entry. Its ranges were needed for the report and the
    // size and are freed with o.
    if (packed) return 0;
    auto* desc = NewDesc<qwrFieldUnpackedArrayMemberData>(o, "qwrDisk::FieldTypeBlk_ReadUnpackedArray");
    // With no dimensions there are no strides to hold, and the null is then no failure.
    uint32_t* strides = rec.dim != 0 ? static_cast<uint32_t*>(o.add(
                                           qwrCalloc(rec.dim, sizeof(uint32_t), "qwrDisk::FieldTypeBlk_ReadUnpackedArray")))
                                     : nullptr;
    if (desc == nullptr || (rec.dim != 0 && strides == nullptr)) return -1;
    desc->dim = rec.dim;
    // The record and the description share the ranges for the moment; o owns them until the entry
    // takes them over.
    desc->ranges = rec.ranges;
    desc->elem = rec.base_idcode;
    desc->strides = strides;
    qwrFieldArrayStrides(disk, desc, tag);
    // Ranges and strides are named as parts because the release of the description frees both. If
    // the idcode already has member data, all three blocks stay with o.
    if (!EnterMembers(disk, o, rec.idcode, tag, disk->CalculateFieldFlattenCount(&rec, tag), desc,
                      {rec.ranges, strides}))
        return -1;
    return 0;
}

}  // namespace

qwaxRC qwrDisk::FieldTypeBlk_ReadPackedArray() { return ReadArrayRecord(this, QWAX_FTB_PACKED_ARRAY); }
qwaxRC qwrDisk::FieldTypeBlk_ReadUnpackedArray(int tag) { return ReadArrayRecord(this, tag); }

qwaxRC qwrDisk::FieldTypeBlk_ReadArray() {
    Rec r(this, data20->ftypes->sbuf, "qwrDisk::FieldTypeBlk_ReadArray");
    Owned o;
    uint8_t mask = 0;
    qwaxTreeCBDataFieldCArray rec{};
    uint32_t flatten = 0;
    if (qwaxRC rc = r.head(&mask, &rec.idcode)) return rc;
    // Bits 2 and 3 give the width of the array size and bits 0 and 1 that of the flatten count,
    // which this record carries itself.
    const unsigned sc = (mask >> 2) & 3, fc = mask & 3;
    if (qwaxRC rc = r.base(mask, "FieldTypeBlk_ReadArray() : The base type of array is invalid.\n", &rec.base_idcode))
        return rc;
    if (sc == 3) return Fail("FieldTypeBlk_ReadArray() : The array size of array is invalid.\n");
    if (qwaxRC rc = r.coded(sc, &rec.size)) return rc;
    if (fc == 3) return Fail("FieldTypeBlk_ReadArray() : The flatten size of array is invalid.\n");
    if (qwaxRC rc = r.coded(fc, &flatten)) return rc;
    // A C array has a size and no stored bounds, so they are derived for the client: size 16 gives
    // 15 and 0.
    rec.lbit = rec.size - 1;
    rec.rbit = 0;
    Report rep(this, QWAX_TCB_FT_C_ARRAY, &rec);
    rep.id(&rec.idcode);
    rep.id(&rec.base_idcode);
    rep.send();
    auto* desc = NewDesc<qwrFieldSizedDesc>(o, "qwrDisk::FieldTypeBlk_ReadArray");
    if (desc == nullptr) return Fail("Failed to allocate memory in FieldTypeBlk_ReadArray().\n");
    desc->size = rec.size;
    desc->base = rec.base_idcode;
    // Member data is the whole result. No map entry is made, so a later record based on this
    // idcode finds no element size for it.
    return EnterMembers(this, o, rec.idcode, QWAX_FTB_C_ARRAY, flatten, desc, {}) ? 0 : -1;
}

namespace {

// Struct, union, unpacked struct and Verilog union records.
qwaxRC ReadMemberRecord(qwrDisk* disk, int tag) {
    // Struct and union records take their flatten count from the stream and get no map entry. For
    // the other kinds the stored count becomes the element size, and the flatten count is computed
    // from the members.
    const bool sysc = tag == QWAX_FTB_STRUCT || tag == QWAX_FTB_UNION;
    const bool vunion = tag == QWAX_FTB_VERILOG_UNION || tag == QWAX_FTB_PACKED_UNION || tag == QWAX_FTB_TAGGED_UNION;
    const char* who = tag == QWAX_FTB_STRUCT  ? "FieldTypeBlk_ReadStruct()"
                      : tag == QWAX_FTB_UNION ? "FieldTypeBlk_ReadUnion()"
                      : vunion                ? "FieldTypeBlk_ReadVerilogUnion()"
                                              : "FieldTypeBlk_ReadUnpackedStruct()";
    const char* what = (tag == QWAX_FTB_UNION || vunion) ? "union" : "struct";
    Rec r(disk, disk->data20->ftypes->sbuf, "qwrDisk::FieldTypeBlk_ReadStruct");
    Owned o;
    char msg[160];
    uint8_t mask = 0;
    qwaxTreeCBDataFieldStruct rec{};
    uint32_t flatten = 0;
    if (qwaxRC rc = r.head(&mask, &rec.idcode)) return rc;
    // Bits 4 and 5, which hold the base width in other records, give the width of the member count
    // here, as these records have no base.
    const unsigned cc = (mask >> 4) & 3, fc = mask & 3;
    if (cc == 3) {
        std::snprintf(msg, sizeof msg, "%s : The member count of %s is invalid.\n", who, what);
        return Fail(msg);
    }
    if (qwaxRC rc = r.coded(cc, &rec.member_count)) return rc;
    if (fc == 3) {
        std::snprintf(msg, sizeof msg, "%s : The flatten size of %s is invalid.\n", who, what);
        return Fail(msg);
    }
    if (qwaxRC rc = r.coded(fc, &flatten)) return rc;
    // This idcode stands between the flatten count and the member list, with a fixed width that no
    // mask bit describes.
    if (tag == QWAX_FTB_TAGGED_UNION) {
        uint32_t e = 0;
        if (qwaxRC rc = r.width(4, &e)) return rc;
        rec.enum_field_id = static_cast<int32_t>(e);
    }
    qwaxRC rc = r.members(o, rec.member_count, &rec.member_dts, &rec.member_names);
    if (rc == -3) {
        std::snprintf(msg, sizeof msg, "Failed to allocate memory in %s.\n", who);
        return Fail(msg, -3);
    }
    if (rc != 0) return rc;
    const int kind = tag == QWAX_FTB_STRUCT           ? QWAX_TCB_FT_STRUCT
                     : tag == QWAX_FTB_UNION          ? QWAX_TCB_FT_UNION
                     : tag == QWAX_FTB_PACKED_STRUCT  ? QWAX_TCB_FT_PACKED_STRUCT
                     : tag == QWAX_FTB_VHDL_RECORD    ? QWAX_TCB_FT_RECORD
                     : tag == QWAX_FTB_TAGGED_UNION   ? QWAX_TCB_FT_TAGGED_UNION
                     : vunion                         ? QWAX_TCB_FT_VERILOG_UNION
                                                      : QWAX_TCB_FT_UNPACKED_STRUCT;
    Report rep(disk, kind, &rec);
    rep.id(&rec.idcode);
    // The member idcodes lie in the array that later becomes the description's, so it matters that
    // send() puts the real values back.
    rep.ids(rec.member_dts, rec.member_count);
    if (tag == QWAX_FTB_TAGGED_UNION) rep.id(&rec.enum_field_id);
    rep.send();
    if (!sysc) {
        // These records store no base, so a predefined one is supplied: 63 for the unions and 62
        // for the rest. A base chain through such a type therefore ends there.
        const int32_t base = vunion ? 63 : 62;
        if (!EnterMap(disk, rec.idcode, base, SizeField(flatten), 0, 0)) {
            std::snprintf(msg, sizeof msg, "%s : The field idcode of array is invalid.\n", who);
            return Fail(msg);
        }
    }
    auto* desc = NewDesc<qwrFieldStructDesc>(o, "qwrDisk::FieldTypeBlk_ReadStruct");
    if (desc == nullptr) {
        std::snprintf(msg, sizeof msg, "Failed to allocate memory in %s.\n", who);
        return Fail(msg);
    }
    // The arrays are shared with the record at first; the description becomes their owner when
    // they are moved as parts below.
    desc->count = rec.member_count;
    desc->members = rec.member_dts;
    desc->names = rec.member_names;
    desc->tag_enum = rec.enum_field_id;
    // Computed from the member data known so far. Members defined later in the stream count as one
    // leaf each, so the order of the records affects the result.
    const uint32_t count = sysc ? flatten : disk->CalculateFieldFlattenCount(&rec, tag);
    // The names move with their array.
    std::vector<void*> parts = {rec.member_dts, rec.member_names};
    // The release of the description frees each name on its own, so each must be named here.
    // Listing just the array would leave the names to o and have them freed twice. With no members
    // the array is null and the loop does not run.
    for (uint32_t i = 0; rec.member_names != nullptr && i < rec.member_count; ++i) parts.push_back(rec.member_names[i]);
    return EnterMembers(disk, o, rec.idcode, tag, count, desc, parts) ? 0 : -1;
}

}  // namespace

qwaxRC qwrDisk::FieldTypeBlk_ReadStruct() { return ReadMemberRecord(this, QWAX_FTB_STRUCT); }
qwaxRC qwrDisk::FieldTypeBlk_ReadUnion() { return ReadMemberRecord(this, QWAX_FTB_UNION); }
qwaxRC qwrDisk::FieldTypeBlk_ReadUnpackedStruct(int tag) { return ReadMemberRecord(this, tag); }
qwaxRC qwrDisk::FieldTypeBlk_ReadVerilogUnion(int tag) { return ReadMemberRecord(this, tag); }

namespace {

// SC base, SC fix, FIFO and TLM FIFO: id, base and up to two coded values.
qwaxRC ReadSizedRecord(qwrDisk* disk, int tag) {
    // Each kind reads a different share of the coded values, always in stream order. None makes a
    // map entry.
    const char* who = tag == QWAX_FTB_SC_BASE  ? "FieldTypeBlk_ReadScBase()"
                      : tag == QWAX_FTB_SC_FIX ? "FieldTypeBlk_ReadScFix()"
                      : tag == QWAX_FTB_FIFO   ? "FieldTypeBlk_ReadFIFO()"
                                               : "FieldTypeBlk_ReadTLMFIFO()";
    const char* what = tag == QWAX_FTB_SC_BASE ? "ScBase" : tag == QWAX_FTB_SC_FIX ? "ScFix" : "FIFO";
    Rec r(disk, disk->data20->ftypes->sbuf, "qwrDisk::FieldTypeBlk_ReadSized");
    Owned o;
    char msg[160];
    uint8_t mask = 0;
    int32_t id = 0;
    uint32_t first = 0, second = 0;
    if (qwaxRC rc = r.head(&mask, &id)) return rc;
    const unsigned c1 = (mask >> 2) & 3, c2 = mask & 3;
    int32_t baseId = 0;
    std::snprintf(msg, sizeof msg, "%s : The base type of %s is invalid.\n", who, what);
    if (qwaxRC rc = r.base(mask, msg, &baseId)) return rc;
    // A TLM FIFO ends after its base; the lower mask bits are not looked at and nothing more may
    // be read.
    if (tag != QWAX_FTB_TLM_FIFO) {
        if (c1 == 3) {
            const char* field = tag == QWAX_FTB_SC_BASE ? "size" : tag == QWAX_FTB_SC_FIX ? "word" : "max elem count";
            std::snprintf(msg, sizeof msg, "%s : The %s of %s is invalid.\n", who, field, what);
            return Fail(msg);
        }
        if (qwaxRC rc = r.coded(c1, &first)) return rc;
    }
    // Code 3 is no error for this record: it means that the second value is absent and stays 0.
    if (tag == QWAX_FTB_SC_FIX && c2 != 3) {
        if (qwaxRC rc = r.coded(c2, &second)) return rc;
    }
    // For a FIFO the second value is the flatten count and must be there, so code 3 is refused.
    if (tag == QWAX_FTB_FIFO) {
        if (c2 == 3) return Fail("FieldTypeBlk_ReadFIFO() : The flatten size of FIFO is invalid.\n");
        if (qwaxRC rc = r.coded(c2, &second)) return rc;
    }
    // Applies to the SC base and SC fix kinds, which are one leaf; the two FIFO kinds replace it
    // below.
    uint32_t flatten = 1;
    switch (tag) {
        case QWAX_FTB_SC_BASE: {
            qwaxTreeCBDataFieldSCBase rec{id, baseId, first};
            Report rep(disk, QWAX_TCB_FT_SC_BASE, &rec);
            rep.id(&rec.idcode);
            rep.id(&rec.base_idcode);
            rep.send();
            break;
        }
        case QWAX_FTB_SC_FIX: {
            // The second value reaches the client through this report alone; the description keeps
            // just the first value and the base.
            qwaxTreeCBDataFieldSCFix rec{id, baseId, first, second};
            Report rep(disk, QWAX_TCB_FT_SC_FIX, &rec);
            rep.id(&rec.idcode);
            rep.id(&rec.base_idcode);
            rep.send();
            break;
        }
        default: {
            qwaxTreeCBDataFieldFIFO rec{id, baseId, tag == QWAX_FTB_FIFO ? first : 0};
            Report rep(disk, tag == QWAX_FTB_FIFO ? QWAX_TCB_FT_FIFO : QWAX_TCB_FT_TLM_FIFO, &rec);
            rep.id(&rec.idcode);
            rep.id(&rec.base_idcode);
            rep.send();
            // A FIFO uses the count from the stream, while a TLM FIFO stores none and gets the
            // fixed count 3.
            flatten = tag == QWAX_FTB_FIFO ? second : 3;
            break;
        }
    }
    auto* desc = NewDesc<qwrFieldSizedDesc>(o, "qwrDisk::FieldTypeBlk_ReadSized");
    if (desc == nullptr) {
        std::snprintf(msg, sizeof msg, "Failed to allocate memory in %s.\n", who);
        return Fail(msg);
    }
    desc->size = tag == QWAX_FTB_TLM_FIFO ? 0 : first;
    desc->base = baseId;
    return EnterMembers(disk, o, id, tag, flatten, desc, {}) ? 0 : -1;
}

}  // namespace

qwaxRC qwrDisk::FieldTypeBlk_ReadScBase() { return ReadSizedRecord(this, QWAX_FTB_SC_BASE); }
qwaxRC qwrDisk::FieldTypeBlk_ReadScFix() { return ReadSizedRecord(this, QWAX_FTB_SC_FIX); }
qwaxRC qwrDisk::FieldTypeBlk_ReadFIFO() { return ReadSizedRecord(this, QWAX_FTB_FIFO); }
qwaxRC qwrDisk::FieldTypeBlk_ReadTLMFIFO() { return ReadSizedRecord(this, QWAX_FTB_TLM_FIFO); }

qwaxRC qwrDisk::FieldTypeBlk_ReadVector() {
    Rec r(this, data20->ftypes->sbuf, "qwrDisk::FieldTypeBlk_ReadVector");
    Owned o;
    uint8_t mask = 0;
    qwaxTreeCBDataFieldVector rec{};
    uint32_t left = 0, right = 0;
    if (qwaxRC rc = r.head(&mask, &rec.idcode)) return rc;
    // Bits 2 and 3 give the width of the left bound, bits 0 and 1 that of the right. Both codes
    // are checked before either bound is read.
    const unsigned lc = (mask >> 2) & 3, rc2 = mask & 3;
    if (qwaxRC rc = r.base(mask, "FieldTypeBlk_ReadVector() : The base type of vector is invalid.\n", &rec.base_idcode))
        return rc;
    if (lc == 3 || rc2 == 3) return Fail("FieldTypeBlk_ReadVector() : The word of vector is invalid.\n");
    if (qwaxRC rc = r.coded(lc, &left)) return rc;
    if (qwaxRC rc = r.coded(rc2, &right)) return rc;
    // Bounds of one or two bytes were read unsigned, so a negative bound can come from the
    // four-byte form alone.
    rec.lbit = static_cast<int32_t>(left);
    rec.rbit = static_cast<int32_t>(right);
    Report rep(this, QWAX_TCB_FT_VECTOR, &rec);
    rep.id(&rec.idcode);
    rep.id(&rec.base_idcode);
    rep.send();
    // Element size and flatten count are both 1 whatever the bounds are; the width is found in the
    // description.
    if (!EnterMap(this, rec.idcode, rec.base_idcode, 1, 0, 0))
        return Fail("FieldTypeBlk_ReadVector() : The field idcode of array is invalid.\n");
    auto* desc = NewDesc<qwrFieldVectorDesc>(o, "qwrDisk::FieldTypeBlk_ReadVector");
    if (desc == nullptr) return Fail("Failed to allocate memory in FieldTypeBlk_ReadVector().\n");
    desc->left = rec.lbit;
    desc->right = rec.rbit;
    desc->base = rec.base_idcode;
    return EnterMembers(this, o, rec.idcode, QWAX_FTB_VECTOR, 1, desc, {}) ? 0 : -1;
}

qwaxRC qwrDisk::FieldTypeBlk_ReadVhdlPhysical() {
    Rec r(this, data20->ftypes->sbuf, "qwrDisk::FieldTypeBlk_ReadVhdlPhysical");
    Owned o;
    uint8_t mask = 0;
    qwaxTreeCBDataFieldVhdlPhysical rec{};
    uint32_t count = 0;
    if (qwaxRC rc = r.head(&mask, &rec.idcode)) return rc;
    if (qwaxRC rc = r.base(mask, "FieldTypeBlk_ReadVhdlPhysical() : The base type is invalid.\n", &rec.base_idcode))
        return rc;
    qwrScanBuf* s = data20->ftypes->sbuf;
    // Read directly and not through coded(), because width code 3 is valid for the bounds and unit
    // values of this record. InRecord is therefore applied by hand, so that the end of the stream
    // still counts as damage.
    if (qwaxRC rc = InRecord(ReadUnsigned(s, qwrWidthOfCode((mask >> 2) & 3), &rec.left_bound))) return rc;
    if (qwaxRC rc = InRecord(ReadUnsigned(s, qwrWidthOfCode(mask & 3), &rec.right_bound))) return rc;
    if (qwaxRC rc = r.width(4, &count)) return rc;
    // Every unit takes at least one value byte and its name's NUL.
    if (count > INT32_MAX || uint64_t{count} * 2 > r.left()) return -1;
    // The bounds check above also keeps the count within INT32_MAX.
    rec.unit_count = count;
    if (count != 0) {
        rec.unit_values =
            static_cast<uint64_t*>(o.add(qwrCalloc(count, sizeof(uint64_t), "qwrDisk::FieldTypeBlk_ReadVhdlPhysical")));
        if (rec.unit_values == nullptr) return Fail("Failed to allocate memory in FieldTypeBlk_ReadVhdlPhysical().\n", -3);
        uint8_t widths = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (i % 4 == 0) {
                if (qwaxRC rc = r.u8(&widths)) return rc;
            }
            // One byte holds the width codes of four units, highest bits first. A byte of 0x1B
            // gives codes 0, 1, 2 and 3 for the four units that follow.
            const unsigned code = (widths >> (6 - 2 * (i % 4))) & 3;
            if (qwaxRC rc = InRecord(ReadUnsigned(s, qwrWidthOfCode(code), &rec.unit_values[i]))) return rc;
        }
    }
    // The names come after all the values. With no units both arrays stay null.
    qwaxRC rc = r.texts(o, count, &rec.unit_names);
    if (rc == -3) return Fail("Failed to allocate memory in FieldTypeBlk_ReadVhdlPhysical().\n", -3);
    if (rc != 0) return rc;
    Report rep(this, QWAX_TCB_FT_VHDL_PHYSICAL, &rec);
    rep.id(&rec.idcode);
    rep.id(&rec.base_idcode);
    rep.send();
    // Looked up after the report, so a client sees the type even if its base turns out to have no
    // known size.
    const int size = BaseSize(this, rec.base_idcode);
    if (size == -1) return Fail("FieldTypeBlk_ReadVhdlPhysical() : The size is invalid.\n");
    if (!EnterMap(this, rec.idcode, rec.base_idcode, size, static_cast<uint8_t>(StringFlag(this, rec.base_idcode)), 0))
        return Fail("FieldTypeBlk_ReadVhdlPhysical() : The field idcode is invalid.\n");
    auto* desc = NewDesc<qwrFieldBaseDesc>(o, "qwrDisk::FieldTypeBlk_ReadVhdlPhysical");
    if (desc == nullptr) return Fail("Failed to allocate memory in FieldTypeBlk_ReadVhdlPhysical().\n");
    desc->base = rec.base_idcode;
    // The count is that of the base: 1 for a predefined type, and unknown for a user one without
    // member data.
    const uint32_t flatten = CalculateFieldFlattenCount(&rec, QWAX_FTB_VHDL_PHYSICAL);
    if (!EnterMembers(this, o, rec.idcode, QWAX_FTB_VHDL_PHYSICAL, flatten, desc, {})) return -1;
    // Called last, with the type already in the tables and the unit arrays still owned by this
    // record.
    return data20->ftypes->conv_running ? CallBackPhysicalWithDataType(this, &rec) : 0;
}

// ---- module definitions -----------------------------------------------------------------

qwaxRC qwrDisk::FieldTypeBlk_ReadMDFScope() {
    static const char kAlloc[] = "Failed to allocate memory in FieldTypeBlk_ReadMDFScope().\n";
    Rec r(this, data20->ftypes->sbuf, "qwrDisk::FieldTypeBlk_ReadMDFScope");
    Owned o;
    qwaxTreeCBDataFieldMDFScope rec{};
    // The type byte stands before the mask, so head() cannot be used and the idcode is read in a
    // step of its own.
    uint8_t type = 0, mask = 0;
    if (qwaxRC rc = r.u8(&type)) return rc;
    if (qwaxRC rc = r.u8(&mask)) return rc;
    rec.type = type;
    if (qwaxRC rc = r.own(mask, &rec.idcode)) return rc;
    // Bits 4 and 5 give the width of the var count and bits 2 and 3 that of the sub scope count.
    const unsigned vc = (mask >> 4) & 3, sc = (mask >> 2) & 3;
    if (vc == 3) return Fail("FieldTypeBlk_ReadMDFScope() : The var count invalid.\n");
    if (qwaxRC rc = r.coded(vc, &rec.var_count)) return rc;
    if (sc == 3) return Fail("FieldTypeBlk_ReadMDFScope() : The sub scope count is invalid.\n");
    if (qwaxRC rc = r.coded(sc, &rec.sub_scope_count)) return rc;
    // Bit 1 set means that no definition name is stored; clear means that one follows, possibly
    // empty.
    if (!(mask & 0x02)) {
        char* name = nullptr;
        qwaxRC rc = r.text(o, &name);
        if (rc == -3) return Fail(kAlloc, -3);
        if (rc != 0) return rc;
        if (name[0] != 0) {
            rec.defn_name = name;
        } else {
            // An empty name is treated like an absent one and defn_name stays null. The block is
            // taken out of o before it is freed, so that it is not freed again at the end.
            o.keep(name);
            qwrFree(name);
        }
    }
    qwaxRC rc = r.texts(o, rec.sub_scope_count, &rec.sub_scope_names);
    if (rc == -3) return Fail(kAlloc, -3);
    if (rc != 0) return rc;
    // Each var takes at least its field type, direction, kind and a name byte.
    if (uint64_t{rec.var_count} * 4 > r.left()) return -1;
    if (rec.var_count != 0) {
        rec.var_infos = static_cast<qwaxMDFVarInfo**>(
            o.add(qwrCalloc(rec.var_count, sizeof(qwaxMDFVarInfo*), "qwrDisk::FieldTypeBlk_ReadMDFScope")));
        if (rec.var_infos == nullptr) return Fail(kAlloc, -3);
    }
    uint8_t widths = 0;
    // The vars come in two passes: first the type, direction and kind of each, then all the names.
    // A width byte precedes every fourth var, starting with var 0, highest bits first.
    for (uint32_t i = 0; i < rec.var_count; ++i) {
        if (i % 4 == 0) {
            if ((rc = r.u8(&widths)) != 0) return rc;
        }
        const unsigned code = (widths >> (6 - 2 * (i % 4))) & 3;
        if (code == 3) return Fail("FieldTypeBlk_ReadMDFScope() : The var infos is invalid.\n");
        auto* vi = static_cast<qwaxMDFVarInfo*>(
            o.add(qwrCalloc(1, sizeof(qwaxMDFVarInfo), "qwrDisk::FieldTypeBlk_ReadMDFScope")));
        if (vi == nullptr) return Fail(kAlloc, -3);
        // Linked into the record at once, as the name pass below reaches the var through this
        // array.
        rec.var_infos[i] = vi;
        uint32_t ft = 0;
        uint8_t dir = 0, kind = 0;
        // The comparisons run from left to right and stop at the first failure, which keeps the
        // three reads in stream order.
        if ((rc = r.coded(code, &ft)) != 0 || (rc = r.u8(&dir)) != 0 || (rc = r.u8(&kind)) != 0) return rc;
        vi->field_id = static_cast<int32_t>(ft);
        vi->direction = dir;
        vi->field_kind = kind;
    }
    for (uint32_t i = 0; i < rec.var_count; ++i) {
        rc = r.text(o, &rec.var_infos[i]->name);
        if (rc == -3) return Fail(kAlloc, -3);
        if (rc != 0) return rc;
    }
    // This record calls the callback itself instead of going through Report, as the call depends
    // on the read mode as well. Its idcodes lie in separate var blocks and are translated and
    // restored by hand.
    if (qwrDisk::is_qread_mode == 1 && data20->tree->cb != nullptr) {
        // Reported with the idcodes a client of a virtual file sees.
        const bool vrtl = GetIsVrtlOperation();
        const int32_t realId = rec.idcode;
        std::vector<int32_t> realFts;
        if (vrtl) {
            int out = 0;
            EncodeRealFTIdcodeToVrtlFTIdcode(rec.idcode, out);
            rec.idcode = out;
            for (uint32_t i = 0; i < rec.var_count; ++i) {
                realFts.push_back(rec.var_infos[i]->field_id);
                EncodeRealFTIdcodeToVrtlFTIdcode(rec.var_infos[i]->field_id, out);
                rec.var_infos[i]->field_id = out;
            }
        }
        (void)data20->tree->cb(QWAX_TCB_FT_MDF_SCOPE_DEFN, data20->tree->client_data, &rec);
        // The real idcodes must be back before the insertion below, which works on the same
        // record.
        if (vrtl) {
            rec.idcode = realId;
            for (uint32_t i = 0; i < rec.var_count; ++i) rec.var_infos[i]->field_id = realFts[i];
        }
    }
    bool inserted = false;
    // A failure here, or a definition that was not inserted, leaves all blocks with o, and they
    // are freed on return. After an insertion the list is emptied, so the destructor frees nothing
    // the entry now holds.
    if ((rc = qwrInsertMDFScope(this, rec, &inserted)) != 0) return rc;
    // The entry owns every part of the record now.
    if (inserted) o.blocks.clear();
    return 0;
}
