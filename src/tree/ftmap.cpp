// The field-type map, the member data, the base-type table and the
// computations over them: element size, flatten count, array strides.
//
// Both tables are intrusive hash tables (sys/hash.h) keyed by the 32-bit
// idcode, their entries from named pools. A creation looks its key up first,
// so an entry is never made twice and never replaced.
#include <cstdlib>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "sys/byteorder.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/pool.h"
#include "tree/fieldtypes.h"

QWR_OWNED_DEFINE(qwrFieldTables)

namespace {

constexpr unsigned kBuckets = 2048;
// Also the value type that many rows of the table below carry, so a caller of GetEnumTypeByIdcode
// cannot tell an unresolved idcode from a base type without a value type.
constexpr int kNoValueType = 19;

// Indexed directly by predefined idcode, so the order of the rows is fixed. Row 34 has the unit
// -4, which makes its computed size -4, the marker for a type of zero bytes. Rows 42 to 44, 62, 63
// and 72 have the unit 0 and so come out with size 0.
const qwrFieldBaseType kBaseTypes[QWR_FT_LAST_PREDEFINED + 1] = {
    {0, 1, 0, 0, 2},   {0, 1, 0, 0, 2},   {0, 1, 0, 0, 2},   {0, 1, 0, 0, 2},   {0, 1, 0, 0, 2},     // 0-4
    {0, 1, 0, 0, 2},   {0, 1, 63, 0, 11}, {0, 1, 63, 0, 15}, {0, 1, 31, 0, 12}, {0, 1, 31, 0, 16},   // 5-9
    {0, 1, 31, 0, 2},  {0, 1, 31, 0, 2},  {0, 1, 15, 0, 13}, {0, 1, 15, 0, 17}, {0, 1, 7, 0, 18},    // 10-14
    {0, 1, 7, 0, 14},  {3, 8, 0, 0, 4},   {2, 4, 0, 0, 0},   {0, 1, 63, 0, 15}, {2, 4, 0, 0, 19},    // 15-19
    {0, 1, 0, 0, 19},  {3, 8, 0, 0, 19},  {3, 8, 0, 0, 4},   {3, 8, 0, 0, 7},   {2, 4, 0, 0, 0},     // 20-24
    {2, 4, 0, 0, 8},   {1, 2, 0, 0, 5},   {1, 2, 0, 0, 9},   {0, 1, 0, 0, 6},   {0, 1, 0, 0, 10},    // 25-29
    {0, 1, 0, 0, 10},  {2, 4, 0, 0, 19},  {3, 8, 0, 0, 19},  {2, 4, 0, 0, 19},  {0, -4, 0, 0, 19},   // 30-34
    {3, 8, 0, 0, 19},  {3, 8, 0, 0, 19},  {3, 8, 0, 0, 19},  {3, 8, 0, 0, 19},  {3, 8, 0, 0, 19},    // 35-39
    {2, 4, 0, 0, 19},  {3, 8, 0, 0, 19},  {255, 0, 0, 0, 19}, {255, 0, 0, 0, 19}, {255, 0, 0, 0, 19},  // 40-44
    {0, 1, 0, 0, 2},   {0, 1, 0, 0, 19},  {0, 1, 0, 0, 19},  {0, 1, 0, 0, 19},  {0, 1, 0, 0, 19},    // 45-49
    {0, 1, 0, 0, 2},   {0, 1, 0, 0, 19},  {0, 1, 0, 0, 19},  {0, 1, 0, 0, 19},  {0, 1, 0, 0, 19},    // 50-54
    {3, 8, 0, 0, 19},  {3, 8, 0, 0, 19},  {3, 8, 0, 0, 19},  {2, 4, 0, 0, 19},  {2, 4, 0, 0, 19},    // 55-59
    {0, 1, 0, 0, 2},   {0, 1, 0, 0, 2},   {255, 0, 0, 0, 19}, {255, 0, 0, 0, 19}, {3, 8, 0, 0, 19},  // 60-64
    {2, 4, 0, 0, 19},  {0, 1, 0, 0, 3},   {0, 1, 0, 0, 3},   {0, 1, 0, 0, 3},   {2, 4, 0, 0, 0},     // 65-69
    {3, 8, 0, 0, 7},   {3, 8, 0, 0, 4},   {255, 0, 0, 0, 19},                                         // 70-72
};

// The key is a whole entry used as a probe with just its idcode filled in, so nothing but the
// idcode may be compared here.
int MapEq(const void* elem, const void* key) {
    return static_cast<const qwrFieldTypeMap*>(elem)->idcode == static_cast<const qwrFieldTypeMap*>(key)->idcode;
}
// The idcode itself serves as the hash. It must depend on the same field as MapEq, or an equal key
// could be looked for in the wrong bucket.
unsigned MapHash(const void* key, const sysHashStruct*) {
    return static_cast<unsigned>(static_cast<const qwrFieldTypeMap*>(key)->idcode);
}
int MemberEq(const void* elem, const void* key) {
    return static_cast<const qwrFieldMemberData*>(elem)->idcode ==
           static_cast<const qwrFieldMemberData*>(key)->idcode;
}
unsigned MemberHash(const void* key, const sysHashStruct*) {
    return static_cast<unsigned>(static_cast<const qwrFieldMemberData*>(key)->idcode);
}

// Null unless the file has the 2.0 magic and its data20 is set. The lookups below turn that null
// into their own "not found" answer, so they can be called on a disk of another format.
qwrFieldTables* TablesOf(qwrDisk* disk) {
    if (!qwaxIsMagic20(disk->magic) || disk->data20 == nullptr) return nullptr;
    return disk->data20->ftypes.get();
}

// The kind selects the type the data is cast to, so it must be the kind the description was stored
// with. Struct-like kinds own their member array, the name array and the names; the listed array
// kinds own ranges and strides. A new kind whose description owns further blocks needs a case
// here, matching the parts handed to EnterMembers.
void FreeDesc(int kind, void* data) {
    if (data == nullptr) return;
    switch (kind) {
        case QWAX_FTB_STRUCT:
        case QWAX_FTB_UNION:
        case QWAX_FTB_UNPACKED_STRUCT:
        case QWAX_FTB_VERILOG_UNION:
        case QWAX_FTB_PACKED_STRUCT:
        case QWAX_FTB_UNPACKED_STRUCT2:
        case QWAX_FTB_PACKED_UNION:
        case QWAX_FTB_TAGGED_UNION:
        case QWAX_FTB_VHDL_RECORD: {
            auto* d = static_cast<qwrFieldStructDesc*>(data);
            for (uint32_t i = 0; d->names != nullptr && i < d->count; ++i) qwrFree(d->names[i]);
            qwrFree(d->names);
            qwrFree(d->members);
            break;
        }
        case QWAX_FTB_UNPACKED_ARRAY:
        case QWAX_FTB_MD_PACKED_ARRAY:
        case QWAX_FTB_UNPACKED_ARRAY2:
        case QWAX_FTB_VHDL_ARRAY: {
            auto* d = static_cast<qwrFieldUnpackedArrayMemberData*>(data);
            qwrFree(d->ranges);
            qwrFree(d->strides);
            break;
        }
        // The remaining kinds keep a flat description with no blocks of its own, so the single
        // free at the end is enough.
        default: break;
    }
    // Comes last, because the owned blocks are reached through this one.
    qwrFree(data);
}

// The header is a separate allocation from qwrFieldMakeTable, hence a free of the table's contents
// and then one of the header. Taking the pointer by reference lets it be cleared, so a second
// release finds nothing to do.
void DestroyTable(sysHashStruct*& t) {
    if (t == nullptr) return;
    sysHashFree(t);
    qwrFree(t);
    t = nullptr;
}

// |left - right| + 1 of a range, in 64 bits.
uint64_t Span(const qwaxRangePair& r) {
    // The subtraction is widened first because two 32-bit bounds can lie further apart than an int
    // holds: 2147483647 and -2147483648 give 4294967295, and a span of 4294967296. Direction does
    // not matter: {7, 0} and {0, 7} are both 8.
    const int64_t d = int64_t{r.left} - int64_t{r.right};
    return static_cast<uint64_t>(d < 0 ? -d : d) + 1;
}

// a * b, or false when it passes the limit.
bool MulWithin(uint64_t a, uint64_t b, uint64_t limit, uint64_t* out) {
    // Dividing the limit avoids a product that wraps. With a = 8 and a limit of 20 the quotient is
    // 2, so b = 3 is refused without multiplying. A refused product leaves out as it was. Callers
    // pass the address of their running product as out, which works because a is taken by value.
    if (a != 0 && b > limit / a) return false;
    *out = a * b;
    return *out <= limit;
}

}  // namespace

// ---- the tables' making ----------------------------------------------------------------

qwaxRC qwrFieldMakeTable(sysPool*& pool, sysHashStruct*& table, const char* poolName, size_t elemSize,
                         int (*eq)(const void*, const void*), unsigned (*hash)(const void*, const sysHashStruct*),
                         const char* tableName, const char* tag) {
    // An existing table counts as done, so the caller may repeat the whole preparation after a
    // partial failure and just the part still absent is made.
    if (table != nullptr) return 0;
    // A pool on its own cannot be reused, since its element size is unknown here; it is dropped
    // and made anew.
    if (pool != nullptr) {
        (void)QWR_CHECK(false);  // a pool without its table
        sysDestroyPool(pool);
        pool = nullptr;
    }
    pool = sysCreatePool(poolName, elemSize);
    if (pool == nullptr) return -3;
    auto* t = static_cast<sysHashStruct*>(qwrCalloc(1, sizeof(sysHashStruct), tag));
    // The null test comes first, so sysHashInit is not reached without a header. Both failures
    // share one way out that gives back the header and the pool and leaves the caller's two
    // pointers null.
    if (t == nullptr || sysHashInit(t, kBuckets, 2, 0, eq, hash, tableName, nullptr) != 0) {
        qwrFree(t);
        sysDestroyPool(pool);
        pool = nullptr;
        return -3;
    }
    // Published as the last step: a table pointer that is set therefore implies a finished table
    // with its pool.
    table = t;
    return 0;
}

// ---- the base-type table ----------------------------------------------------------------

const qwrFieldBaseType* qwrFieldBaseTypeRow(int idcode) {
    // Null for a user idcode, which keeps the table from being indexed outside its rows.
    return qwrIsPredefinedFieldType(idcode) ? &kBaseTypes[idcode] : nullptr;
}

// The size is the unit times the number of positions between the bounds, whichever is larger. Row
// 6 has unit 1 and bounds 63 and 0, so 1 * (63 + 1) = 64; row 34 gives -4 * 1 = -4. The result -1
// is kept for an idcode that is not predefined.
int qwrFieldPredefinedSize(int idcode) {
    const qwrFieldBaseType* b = qwrFieldBaseTypeRow(idcode);
    if (b == nullptr) return -1;
    const int span = b->left > b->right ? b->left - b->right : b->right - b->left;
    return b->unit * (span + 1);
}

// Tests the idcode as given and follows no base chain: a user type built on one of these idcodes
// answers false. Both the flatten count and the strides depend on this test to find the bit-vector
// dimension, so they have to keep using the same one.
bool IsSingleBitFieldType(int idcode) { return (idcode >= 0 && idcode <= 5) || idcode == 60; }

// Converts a stored value to the host's order in place. The type must be the predefined end of a
// base chain, as GetFieldTypeByIdcode returns it, because a user idcode would land in the default
// branch.
void SwapFieldValueByType(uint32_t order, void* value, int baseType, int size) {
    if (value == nullptr) return;
    auto* p = static_cast<uint8_t*>(value);
    switch (baseType) {
        case 16:
        case 22:
        case 23:
        case 71:
            // The swap takes whole values of 2, 4 or 8 bytes; a value of
            // another size (a damaged size) is left as stored.
            if (size == 2 || size == 4 || size == 8) ByteSwap_NByte(order, p, size);
            return;
        case 17:
        case 24:
        case 25:
        case 69:
            // A value shorter than four bytes is left alone, so the load cannot run past it. Of a
            // longer one just the first four bytes are converted. The copy back goes through
            // memcpy because the value may be unaligned.
            if (size >= 4) {
                const uint32_t v = qwrLoadU32(p, order);
                std::memcpy(p, &v, sizeof v);
            }
            return;
        case 26:
        case 27:
            if (size >= 2) {
                const uint16_t v = qwrLoadU16(p, order);
                std::memcpy(p, &v, sizeof v);
            }
            return;
        default:
            // Types that are left in stored order, among them 19 and 31, which IsBaseTypeString
            // counts as strings. A type outside both this list and the cases above trips the check
            // and is left unchanged as well.
            if ((baseType >= 0 && baseType <= 15) || (baseType >= 18 && baseType <= 21) ||
                (baseType >= 28 && baseType <= 31) || baseType == 34 || baseType == 60 || baseType == 61 ||
                (baseType >= 66 && baseType <= 68))
                return;
            (void)QWR_CHECK(false);
            return;
    }
}

// ---- the tables ---------------------------------------------------------------------------

void qwrFieldTables::Release() {
    // Returns the object to its empty state, with pointers cleared and counters at zero, so that
    // PrepareFieldCreation can fill it again afterwards.
    qwrReleaseMDF(*this);
    if (member_table != nullptr) {
        // The descriptions belong to the entries: free them before the pool.
        for (int b = 0; b < member_table->nBuckets; ++b) {
            // The entries are chained through their own next field, so this walk reads pool memory
            // and has to finish before the pool is destroyed below.
            for (auto* e = static_cast<qwrFieldMemberData*>(member_table->buckets[b]); e != nullptr; e = e->next)
                FreeDesc(e->kind, e->data);
        }
    }
    // The table goes before its pool, because its buckets point at entries that live in the pool.
    DestroyTable(member_table);
    if (member_pool != nullptr) sysDestroyPool(member_pool);
    member_pool = nullptr;
    DestroyTable(map_table);
    if (map_pool != nullptr) sysDestroyPool(map_pool);
    map_pool = nullptr;
    qwrDisk::FreeScanBuf(&sbuf);
    text_buf = nullptr;  // the buffer pool owns it
    // Clearing this flag lets ReadFieldTypeLayout read the block list of a finished file again;
    // while it is set that function returns at once.
    data_file_layouts_read = 0;
    // The silent read starts over at the first block.
    walk_blk_idx = 0;
    no_range_suffix = 0;
    client_member_ids = nullptr;
    ids_from_stream = 0;
}

void qwrFieldFreeDesc(int kind, void* data) { FreeDesc(kind, data); }

// Must succeed before a record is read, since the record readers use the tables and the scan
// buffer without testing them. It can be called repeatedly: with all three present it returns at
// once, and after an earlier failure it makes just what is still absent.
qwaxRC qwrDisk::PrepareFieldCreation() {
    qwrFieldTables* t = TablesOf(this);
    if (t == nullptr) return -1;
    if (t->map_table != nullptr && t->member_table != nullptr && t->sbuf != nullptr) return 0;
    if (qwrFieldMakeTable(t->map_pool, t->map_table, "qwrFieldTypeMapPool", sizeof(qwrFieldTypeMap), MapEq, MapHash,
                          "field_type_map", "qwrDisk::PrepareFieldCreation") != 0)
        return -3;
    if (qwrFieldMakeTable(t->member_pool, t->member_table, "qwrFieldMemberDataPool", sizeof(qwrFieldMemberData),
                          MemberEq, MemberHash, "field_member_data", "qwrDisk::PrepareFieldCreation") != 0)
        return -3;
    if (t->sbuf == nullptr) {
        const qwaxRC rc = AllocScanBuf(&t->sbuf, QWR_SBUF_TYPE_DATA_TYPE);
        if (rc != 0) return rc;
        // Set once, when the buffer is made; later reads change the source kind and the position
        // but not the stream.
        t->sbuf->stream = QWR_SBUF_STREAM_FIELD_TYPE;
    }
    return 0;
}

namespace {

// The entry of an idcode in a table, or null.
template <class E>
E* FindEntry(sysHashStruct* table, int idcode) {
    // A table not made yet is treated like an absent entry. The probe is zeroed and given just the
    // idcode, the one field the equality and hash functions read.
    if (table == nullptr) return nullptr;
    E probe{};
    probe.idcode = idcode;
    return static_cast<E*>(sysHashFind(table, &probe));
}

// The entry of an idcode, made (zero-filled, from the pool) when missing;
// null with the warning when the pool is exhausted.
template <class E>
E* MakeEntry(sysHashStruct* table, sysPool* pool, int idcode, const char* exhausted) {
    if (table == nullptr || pool == nullptr) return nullptr;
    E probe{};
    probe.idcode = idcode;
    // An entry already there is returned with its contents untouched. A caller that must not
    // overwrite an earlier record has to look it up first, as EnterMap and EnterMembers do.
    if (auto* found = static_cast<E*>(sysHashLookup(table, &probe))) return found;
    auto* e = static_cast<E*>(sysGetPool(pool));
    if (e == nullptr) {
        sysWarn("%s", exhausted);
        return nullptr;
    }
    // Clears whatever the pool handed out. The idcode has to be stored before the insertion,
    // because the hash is taken from it.
    std::memset(e, 0, sizeof *e);
    e->idcode = idcode;
    sysHashInsert(table, e);
    return e;
}

}  // namespace

// A new entry has base 0 and size 0, which read like real values, so the caller should fill both
// before anything else looks the idcode up.
qwrFieldTypeMap* qwrDisk::CreateFieldTypeMap(int idcode) {
    qwrFieldTables* t = TablesOf(this);
    return t ? MakeEntry<qwrFieldTypeMap>(t->map_table, t->map_pool, idcode,
                                          "CreateFieldTypeMap(): memory has been exhausted.\n")
             : nullptr;
}

// Searches the table alone. A predefined idcode is not answered from the base-type rows here,
// which is why the computations below test for one before they come to this lookup.
qwrFieldTypeMap* qwrDisk::GetFieldTypeMapByIdcode(int idcode) {
    qwrFieldTables* t = TablesOf(this);
    return t ? FindEntry<qwrFieldTypeMap>(t->map_table, idcode) : nullptr;
}

qwrFieldMemberData* qwrDisk::CreateFieldMemberData(int idcode) {
    qwrFieldTables* t = TablesOf(this);
    return t ? MakeEntry<qwrFieldMemberData>(t->member_table, t->member_pool, idcode,
                                             "CreateFieldMemberData(): memory has been exhausted.\n")
             : nullptr;
}

qwrFieldMemberData* qwrDisk::GetFieldMemberDataByIdcode(int idcode) {
    qwrFieldTables* t = TablesOf(this);
    return t ? FindEntry<qwrFieldMemberData>(t->member_table, idcode) : nullptr;
}

// ---- queries --------------------------------------------------------------------------------

int qwrDisk::GetFieldElementSizeByIdcode(int idcode) {
    // The answer -1 has two sources: no entry for the idcode, or an entry whose size was stored as
    // unknown. The marker -4 is passed on as it is.
    const qwrFieldTypeMap* e = GetFieldTypeMapByIdcode(idcode);
    return e != nullptr ? e->elem_size : -1;
}

// For callers that need a byte count: -4 becomes 0, while 0, -1 and other negative sizes are
// reported to the user as an error and return -1.
int qwrDisk::GetFieldActuallySizeByIdcode(int idcode) {
    const int size = GetFieldElementSizeByIdcode(idcode);
    if (size > 0) return size;
    if (size == -4) return 0;
    ReportReaderError(1, "The size of field is invalid.\n",
                      "The value changes stored in the QWAX file may not be correct.\nThe QWAX file may need to be "
                      "regenerated for a correct value change.\nIf the error still exists, contact your local "
                      "Kestrava support for help.\n",
                      __FILE__, __LINE__);
    (void)QWR_CHECK(false);
    return -1;
}

// A predefined type is one leaf. A user idcode without member data is unknown rather than 1, and
// that answer spreads to the arrays and enums built on it.
uint32_t qwrDisk::GetFieldFlattenCountByIdcode(int idcode) {
    if (qwrIsPredefinedFieldType(idcode)) return 1;
    const qwrFieldMemberData* e = GetFieldMemberDataByIdcode(idcode);
    return e != nullptr ? e->flatten : QWR_FT_FLATTEN_UNKNOWN;
}

// One step along the chain, so the result may itself be a user idcode; GetFieldTypeByIdcode goes
// to the end.
int qwrDisk::GetFieldBaseTypeByIdcode(int idcode) {
    const qwrFieldTypeMap* e = GetFieldTypeMapByIdcode(idcode);
    return e != nullptr ? e->base : -1;
}

int qwrDisk::GetFieldTypeByIdcode(int idcode) {
    qwrFieldTables* t = TablesOf(this);
    // Every step moves to another entry: a chain longer than the table
    // has entries leads back into itself.
    int steps = (t != nullptr && t->map_table != nullptr) ? t->map_table->count : 0;
    int id = idcode;
    // If 300 is based on 256 and 256 on 6, the result is 6 after two steps, which a table of two
    // entries just allows. An entry based on itself in a table of one entry uses up its single
    // step and then returns -1. A predefined idcode is returned unchanged, even without tables.
    while (!qwrIsPredefinedFieldType(id)) {
        const qwrFieldTypeMap* e = GetFieldTypeMapByIdcode(id);
        if (e == nullptr || e->base == -1 || steps-- <= 0) return -1;
        id = e->base;
    }
    return id;
}

int qwrDisk::GetEnumTypeByIdcode(int idcode) {
    const int type = GetFieldTypeByIdcode(idcode);
    // The type is predefined at this point, so it is a valid row number: idcode 6, for example,
    // gives 11.
    return type < 0 ? kNoValueType : kBaseTypes[type].value_type;
}

qwaxRC qwrDisk::IsBaseTypeString(int idcode, char& out) {
    qwrFieldTables* t = TablesOf(this);
    // Without the table even a predefined idcode fails, and out is left unset on each failure.
    if (t == nullptr || t->map_table == nullptr) return -1;
    if (qwrIsPredefinedFieldType(idcode)) {
        out = (idcode == 19 || idcode == 31) ? 1 : 0;
        return 0;
    }
    const qwrFieldTypeMap* e = GetFieldTypeMapByIdcode(idcode);
    if (e == nullptr) return -1;
    // No chain is followed here. The flag was copied from the base when the record was entered, so
    // a base has to come before its users in the stream.
    out = static_cast<char>(e->is_string);
    return 0;
}

qwaxRC qwrDisk::IsBasePackedArray(int idcode, char& out) {
    qwrFieldTables* t = TablesOf(this);
    if (t == nullptr || t->map_table == nullptr) return -1;
    const qwrFieldTypeMap* e = GetFieldTypeMapByIdcode(idcode);
    // Unlike the string query, an idcode without an entry is no failure here: the answer is simply
    // 0.
    out = e != nullptr ? static_cast<char>(e->is_packed_array) : 0;
    return 0;
}

// ---- computations ---------------------------------------------------------------------------

namespace {

int ElementSizeOf(qwrDisk* disk, int idcode) {
    return qwrIsPredefinedFieldType(idcode) ? qwrFieldPredefinedSize(idcode) : disk->GetFieldElementSizeByIdcode(idcode);
}

// The flatten count of a base, or nothing when it cannot be known.
bool FlattenOf(qwrDisk* disk, int idcode, uint64_t* out) {
    // The count is widened so that the array products can be tested in 64 bits; the unknown marker
    // is caught here, before it could be multiplied as if it were a count.
    const uint32_t f = disk->GetFieldFlattenCountByIdcode(idcode);
    if (f == QWR_FT_FLATTEN_UNKNOWN) return false;
    *out = f;
    return true;
}

}  // namespace

// The tag decides the cast of the untyped record, so it must name the record's real type. Struct
// and union records have no case here, as they get their size from the stream.
int qwrDisk::CalculateFieldElementSize(void* record, int tag) {
    if (record == nullptr) return -1;
    switch (tag) {
        case QWAX_FTB_FIELD:
            return ElementSizeOf(this, static_cast<qwaxTreeCBDataField*>(record)->base_idcode);
        case QWAX_FTB_ENUM:
        case QWAX_FTB_SC_ENUM:
            return ElementSizeOf(this, static_cast<qwaxTreeCBDataFieldEnum*>(record)->base_idcode);
        case QWAX_FTB_VHDL_PHYSICAL:
            return ElementSizeOf(this, static_cast<qwaxTreeCBDataFieldVhdlPhysical*>(record)->base_idcode);
        case QWAX_FTB_PACKED_ARRAY:
        case QWAX_FTB_UNPACKED_ARRAY:
        case QWAX_FTB_MD_PACKED_ARRAY:
        case QWAX_FTB_UNPACKED_ARRAY2:
        case QWAX_FTB_VHDL_ARRAY: {
            const auto* a = static_cast<qwaxTreeCBDataFieldArray*>(record);
            const int base = ElementSizeOf(this, a->base_idcode);
            // The two negative results differ: -1 is an unknown size and a failure, while the
            // marker below passes through. This test must stay ahead of the general one.
            if (base == -1) return -1;
            // -4 (zero bytes) stays -4 for any shape.
            if (base < 0) return base;
            // Element size times the span of each dimension. A base of size 64 with ranges {3, 0}
            // and {0, 1} gives 64 * 4 * 2 = 512. Sizes are stored as int, so a product above
            // INT32_MAX is a failure; with no dimensions the base size is returned.
            uint64_t size = static_cast<uint64_t>(base);
            for (uint32_t i = 0; i < a->dim; ++i) {
                if (!MulWithin(size, Span(a->ranges[i]), INT32_MAX, &size)) return -1;
            }
            return static_cast<int>(size);
        }
        default: (void)QWR_CHECK(false); return -1;
    }
}

uint32_t qwrDisk::CalculateFieldFlattenCount(void* record, int tag) {
    if (record == nullptr) return QWR_FT_FLATTEN_UNKNOWN;
    // One below the marker, so a count that was really computed cannot be mistaken for the unknown
    // one.
    constexpr uint64_t kLimit = QWR_FT_FLATTEN_UNKNOWN - 1;
    uint64_t f = 0;
    switch (tag) {
        case QWAX_FTB_ENUM:
        case QWAX_FTB_SC_ENUM:
            return FlattenOf(this, static_cast<qwaxTreeCBDataFieldEnum*>(record)->base_idcode, &f)
                       ? static_cast<uint32_t>(f)
                       : QWR_FT_FLATTEN_UNKNOWN;
        case QWAX_FTB_VHDL_PHYSICAL:
            return FlattenOf(this, static_cast<qwaxTreeCBDataFieldVhdlPhysical*>(record)->base_idcode, &f)
                       ? static_cast<uint32_t>(f)
                       : QWR_FT_FLATTEN_UNKNOWN;
        case QWAX_FTB_UNPACKED_ARRAY:
        case QWAX_FTB_UNPACKED_ARRAY2:
        case QWAX_FTB_VHDL_ARRAY:
        case QWAX_FTB_MD_PACKED_ARRAY: {
            const auto* a = static_cast<qwaxTreeCBDataFieldArray*>(record);
            if (!FlattenOf(this, a->base_idcode, &f)) return QWR_FT_FLATTEN_UNKNOWN;
            uint32_t dims = a->dim;
            // Of a multi-dimensional packed array over a single-bit type the
            // last dimension is the bit vector of each element.
            if (tag == QWAX_FTB_MD_PACKED_ARRAY && qwrIsPredefinedFieldType(a->base_idcode) &&
                IsSingleBitFieldType(a->base_idcode) && dims > 0)
                --dims;
            // For a multi-dimensional packed array with ranges {3, 0} and {7, 0} over type 0, dims
            // has dropped from 2 to 1 and the count is 4: four vectors, not 32 bits.
            for (uint32_t i = 0; i < dims; ++i) {
                if (!MulWithin(f, Span(a->ranges[i]), kLimit, &f)) return QWR_FT_FLATTEN_UNKNOWN;
            }
            return static_cast<uint32_t>(f);
        }
        case QWAX_FTB_UNPACKED_STRUCT:
        case QWAX_FTB_VERILOG_UNION:
        case QWAX_FTB_PACKED_STRUCT:
        case QWAX_FTB_UNPACKED_STRUCT2:
        case QWAX_FTB_PACKED_UNION:
        case QWAX_FTB_TAGGED_UNION:
        case QWAX_FTB_VHDL_RECORD: {
            const auto* s = static_cast<qwaxTreeCBDataFieldStruct*>(record);
            // A tagged union counts one leaf more than its members: two members of one leaf each
            // give 3.
            uint64_t sum = tag == QWAX_FTB_TAGGED_UNION ? 1 : 0;
            for (uint32_t i = 0; i < s->member_count; ++i) {
                const qwrFieldMemberData* m = GetFieldMemberDataByIdcode(s->member_dts[i]);
                // A member without member data, such as a predefined type, counts as one leaf. A
                // member whose own count is the marker pushes the sum past the limit, so the whole
                // record becomes unknown.
                sum += m != nullptr ? m->flatten : 1;
                if (sum > kLimit) return QWR_FT_FLATTEN_UNKNOWN;
            }
            return static_cast<uint32_t>(sum);
        }
        default: (void)QWR_CHECK(false); return QWR_FT_FLATTEN_UNKNOWN;
    }
}

// The strides of an unpacked array: stride[i] is the count of leaf vars
// under one index of dimension i - 1 (stride[0] the whole array's). Counts
// that do not fit are QWR_FT_FLATTEN_UNKNOWN.
void qwrFieldArrayStrides(qwrDisk* disk, qwrFieldUnpackedArrayMemberData* a, int kind) {
    // Also keeps the index of the last dimension from becoming -1 below.
    if (a->dim == 0 || a->strides == nullptr) return;
    const qwrFieldMemberData* m = disk->GetFieldMemberDataByIdcode(a->elem);
    uint64_t h = m != nullptr ? m->flatten : 1;
    bool known = h != QWR_FT_FLATTEN_UNKNOWN;
    int last = static_cast<int>(a->dim) - 1;
    // The innermost dimension of such an array is the bit vector of each element and holds no
    // separate leaves. It gets stride 0 and is left out of the products, in step with the
    // dimension dropped in CalculateFieldFlattenCount.
    if (kind == QWAX_FTB_MD_PACKED_ARRAY && IsSingleBitFieldType(a->elem)) {
        a->strides[last] = 0;
        --last;
    }
    // Runs from the innermost dimension outwards with a growing product. Ranges {1, 0} and {2, 0}
    // over one-leaf elements give strides[1] = 3 and strides[0] = 6. Once a product does not fit,
    // that dimension and the ones outside it are unknown, while the inner strides stay valid.
    for (int i = last; i >= 0; --i) {
        if (known && !MulWithin(h, Span(a->ranges[i]), QWR_FT_FLATTEN_UNKNOWN - 1, &h)) known = false;
        a->strides[i] = known ? static_cast<uint32_t>(h) : QWR_FT_FLATTEN_UNKNOWN;
    }
}

// Idcodes below 256 keep their value and the others move up by base - 255. With a base of 1000,
// idcode 256 becomes 1001; the default base of 255 changes nothing. A base of -1 maps every idcode
// to 0. The return value is 0 in each case.
qwaxRC qwrDisk::EncodeRealFTIdcodeToVrtlFTIdcode(int real, int& out) {
    qwrFieldTables* t = TablesOf(this);
    const int32_t base = t != nullptr ? t->vrtl_base : 255;
    if (base == -1) {
        out = 0;
    } else if (real < 256) {
        out = real;
    } else {
        // The sum is formed in 64 bits, so the intermediate result cannot overflow an int.
        out = static_cast<int>(int64_t{real} + base - 255);
    }
    return 0;
}
