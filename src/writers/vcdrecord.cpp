// The VCD conversion record: its registration (slot 512), the progress dots
// of a conversion (slot 513), the abstract-counter text (slot 713), the
// preparation of integer conversions for a signal-list conversion, and the
// helpers over the record's tables that every writer uses.
#include <cstring>
#include <unordered_set>

#include "file/opendata.h"
#include "file/qwrData20.h"
#include "file/qwrVar.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/pool.h"
#include "writers/vcd_internal.h"

namespace {

// The record registered last, with the size of its idcode table.
struct Registered {
    qwax2vcdArgRec* record = nullptr;
    uint32_t dumped_count = 0;
    // The idcode table that dumped_count describes. MarkDumped compares it with the record's
    // pointer, so a different table is not written to with the wrong length.
    uint8_t* made_dumped = nullptr;
};
// One registration for the whole process: registering another record replaces it, and the writers
// reach their options through it by way of Current().
Registered g_reg;

// The buffers and tables that registration made, of every record: the
// release frees these and never a buffer the client handed in.
std::unordered_set<const void*>& Made() {
    static std::unordered_set<const void*> made;
    return made;
}

template <class T>
T* Make(T* p) {
    // A failed allocation passes through as null and is not entered, so callers can test the field
    // afterwards.
    if (p != nullptr) Made().insert(p);
    return p;
}

template <class T>
void FreeMade(T*& field) {
    // The address leaves the set before the memory is freed; a stale entry could later match a
    // client buffer allocated at the same address. A field that isn't in the set is left alone,
    // and a freed one is nulled, so a second call does nothing.
    if (field != nullptr && Made().erase(field) != 0) {
        qwrFree(field);
        field = nullptr;
    }
}

qwrvcd::SuffixCache g_vcd_suffix, g_ext_suffix, g_ozix_suffix;

// An entry of the written-var table.
struct WrittenVar {
    void* link;
    int32_t idcode;
};

// Compares the idcodes alone, so a key built on the stack with a null link finds the stored entry.
int WrittenEq(const void* elem, const void* key) {
    return static_cast<const WrittenVar*>(elem)->idcode == static_cast<const WrittenVar*>(key)->idcode;
}
unsigned WrittenHash(const void* key, const sysHashStruct*) {
    return static_cast<unsigned>(static_cast<const WrittenVar*>(key)->idcode);
}

// Destroys the written-var table and its pool when registration made them.
void DestroyWrittenTable(qwax2vcdArgRec* r) {
    // The table's entries come from the pool, so the table is destroyed first. Both are left alone
    // when the table was not made by registration.
    if (r->written_var_ht != nullptr && Made().erase(r->written_var_ht) != 0) {
        sysHashDestroy(r->written_var_ht);
        if (r->var_idcode_pool != nullptr) sysDestroyPool(r->var_idcode_pool);
        r->written_var_ht = nullptr;
        r->var_idcode_pool = nullptr;
    }
}

}  // namespace

namespace qwrvcd {

// Null before the first registration and after the registered record is released, so callers have
// to test it.
qwax2vcdArgRec* Current() { return g_reg.record; }

void MarkDumped(qwax2vcdArgRec* r, int idcode) {
    // The table has one byte per idcode of the file as registered; made
    // vars and idcodes beyond it are not recorded.
    if (r->dumped_idcodes == nullptr || r->dumped_idcodes != g_reg.made_dumped || idcode < 0 ||
        static_cast<uint32_t>(idcode) >= g_reg.dumped_count)
        return;
    r->dumped_idcodes[idcode] = 1;
}

qwrRealObject* ObjectOf(void* client_data) {
    // Goes through qwrObject first because client_data is taken to hold a qwrObject pointer;
    // casting the void pointer straight to the derived class would be wrong if the base sat at
    // another offset.
    return static_cast<qwrRealObject*>(static_cast<qwrObject*>(client_data));
}

void MarkIntegerVar(qwrRealObject* o, int idcode) {
    // An idcode without a var object is ignored. The bit is added with OR, so the other bits of
    // inf2 stay as they are.
    if (qwrVar* v = o->GetVarPtrByVarIdcode(idcode)) v->inf2 |= QWR_VAR_INF2_VCD_INTEGER;
}

void RecordWrittenVar(qwax2vcdArgRec* r, int idcode) {
    // Without the table, which registration makes for some conversions and not others, there is
    // nothing to record.
    if (r->written_var_ht == nullptr || r->var_idcode_pool == nullptr) return;
    WrittenVar key{nullptr, idcode};
    // Keeps one entry per idcode, however many vars in the hierarchy share it.
    if (sysHashLookup(r->written_var_ht, &key) != nullptr) return;
    auto* e = static_cast<WrittenVar*>(sysGetPool(r->var_idcode_pool));
    if (e == nullptr) {
        // Running out of memory loses just this entry; the var line has already been written.
        sysWarn("Memory has been exhausted.\n");
        return;
    }
    *e = key;
    sysHashInsert(r->written_var_ht, e);
}

uint8_t DtMark(const qwax2vcdArgRec* r, unsigned dt_idcode) {
    // A missing table or a data type idcode beyond it reads as unmarked, so callers need no range
    // check.
    return r->dt_marks != nullptr && dt_idcode < QWAX2VCD_DT_MARKS ? r->dt_marks[dt_idcode] : 0;
}

void SetDtMark(qwax2vcdArgRec* r, unsigned dt_idcode) {
    if (r->dt_marks != nullptr && dt_idcode < QWAX2VCD_DT_MARKS) r->dt_marks[dt_idcode] = 1;
}

void ReleaseDtMarks(qwax2vcdArgRec* r) { FreeMade(r->dt_marks); }

void ResetSuffix(SuffixCache& c) { c = SuffixCache{}; }

bool EndsWithSuffix(SuffixCache& c, qwrRealObject* o, const char* name) {
    if (!c.valid || c.obj != o) {
        c.obj = o;
        // Marked valid before the lookup, so a file without a counter text is asked once and not
        // again for each var.
        c.valid = true;
        c.text = nullptr;
        char* text = nullptr;
        if (o->qwrGetAbstractCounterStr(&text) == 0 && text != nullptr && *text != '\0') c.text = text;
    }
    if (c.text == nullptr || name == nullptr) return false;
    const size_t n = std::strlen(name), k = std::strlen(c.text);
    // Testing n >= k first keeps the comparison from starting before the name. With the suffix
    // "_cnt" and the name "a_cnt", 5 >= 4 and the last four characters are compared from index 1.
    return n >= k && std::memcmp(name + n - k, c.text, k) == 0;
}

void ResetAllSuffixes() {
    ResetSuffix(g_vcd_suffix);
    ResetSuffix(g_ext_suffix);
    ResetSuffix(g_ozix_suffix);
}
SuffixCache& VcdSuffix() { return g_vcd_suffix; }
SuffixCache& ExtSuffix() { return g_ext_suffix; }
SuffixCache& OzixSuffix() { return g_ozix_suffix; }

}  // namespace qwrvcd

using namespace qwrvcd;

// Prepares a record for a conversion and makes it the current one. It may be called again for the
// same record: tables made earlier are replaced or reused, while buffers the client supplied are
// not freed.
void qwrRealObject::qwrRegisterQwax2vcdArgRec(qwax2vcdArgRec* r) {
    if (r == nullptr) return;
    if (g_reg.record != r) g_reg = Registered{};
    g_reg.record = r;
    ResetAllSuffixes();
    r->max_idcode = qwrGetMaxVarIdcode();
    const char* tag = "qwrRealObject::qwrRegisterQwax2vcdArgRec";
    uint8_t* dumped = nullptr;
    if (r->flags & QWAX2VCD_GROUP_BUS) {
        // One byte per idcode including 0, so a highest idcode of 100 needs 101 bytes. A negative
        // maximum counts as 0 and gives a table of one byte.
        const uint32_t count = static_cast<uint32_t>(r->max_idcode < 0 ? 0 : r->max_idcode) + 1;
        dumped = static_cast<uint8_t*>(qwrCalloc(count, 1, tag));
        // The new table is allocated before the old one is freed, so a failure here leaves the
        // record's earlier table in place.
        if (dumped == nullptr) {
            sysWarn("Memory is exhausted.\n");
            return;
        }
        FreeMade(r->dumped_idcodes);
        dumped[0] = 1;
        r->dumped_idcodes = g_reg.made_dumped = Make(dumped);
        g_reg.dumped_count = count;
    }
    // A table that is already there is kept together with its marks; they are not cleared for a
    // new registration.
    if (r->dt_marks == nullptr) {
        r->dt_marks = Make(static_cast<uint8_t*>(qwrCalloc(QWAX2VCD_DT_MARKS, 1, tag)));
        if (r->dt_marks == nullptr) {
            if (dumped != nullptr) {
                // Undoes the idcode table made above and forgets its size, so MarkDumped records
                // nothing.
                FreeMade(r->dumped_idcodes);
                g_reg.made_dumped = nullptr;
                g_reg.dumped_count = 0;
            }
            sysWarn("Memory has been exhausted.\n");
            return;
        }
    }
    r->flags &= ~QWAX2VCD_SKIPPING;
    r->bus_members = nullptr;
    r->scope_nodes[0] = nullptr;
    r->skip_depth = 0;

    bool failed = false;
    // A table this record got at an earlier registration is made again.
    DestroyWrittenTable(r);
    // The call above nulls just what registration had made. Pointers that came from elsewhere are
    // dropped here without being freed.
    r->written_var_ht = nullptr;
    r->var_idcode_pool = nullptr;
    if (qwrIsNativeDumpingQwax() && !(r->flags & QWAX2VCD_MERGE_RECORDS)) {
        r->var_idcode_pool = sysCreatePool("var_idcode_pool", sizeof(WrittenVar));
        r->written_var_ht =
            r->var_idcode_pool != nullptr ? Make(sysHashCreate(2048, 0, WrittenEq, WrittenHash, tag)) : nullptr;
        // A pool without a table has no use, so it is destroyed at once and the pair is either
        // complete or absent.
        if (r->written_var_ht == nullptr && r->var_idcode_pool != nullptr) {
            sysDestroyPool(r->var_idcode_pool);
            r->var_idcode_pool = nullptr;
        }
        failed = r->written_var_ht == nullptr;
    }
    // The path buffers serve the folding and the scope names of warnings.
    if (!failed && (r->flags & (QWAX2VCD_FOLD_GENERATE | QWAX2VCD_SCOPE_IN_WARNINGS))) {
        if (r->flat_levels == nullptr) r->flat_levels = Make(static_cast<uint8_t*>(qwrCalloc(QWAX2VCD_FLAT_LEVELS, 1, tag)));
        // The prefix starts as an empty string because WarnName measures it before joining. The
        // path buffer needs no such start, as it is filled before it is returned.
        if (r->path_prefix == nullptr) {
            r->path_prefix = Make(static_cast<char*>(qwrMalloc(QWAX2VCD_PATH_BYTES, tag)));
            if (r->path_prefix != nullptr) r->path_prefix[0] = '\0';
        }
        if (r->path_buf == nullptr) r->path_buf = Make(static_cast<char*>(qwrMalloc(QWAX2VCD_PATH_BYTES, tag)));
        failed = r->flat_levels == nullptr || r->path_prefix == nullptr || r->path_buf == nullptr;
    }
    if (failed) {
        // Takes back the optional tables but leaves the record registered. The writers then do
        // without them: RecordWrittenVar does nothing and WarnName gives the plain name.
        DestroyWrittenTable(r);
        FreeMade(r->flat_levels);
        FreeMade(r->path_prefix);
        FreeMade(r->path_buf);
        sysWarn("Memory has been exhausted.\n");
    }
}

void qwrRealObject::qwrEnableDotShowOn() {
    switch (GenOf("qwrEnableDotShowOn", __FILE__, __LINE__)) {
        case qwrFileGen::V2x:
            if (data20 != nullptr) data20->show_dots = 1;
            break;
        default: break;
    }
}

qwaxRC qwrRealObject::qwrGetAbstractCounterStr(char** out) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (IsVrtl()) {
        // A virtual file has no text of its own here: its sources are asked in order, and the
        // first that succeeds supplies the answer.
        for (uint16_t i = 0; sources != nullptr && i < src_count; ++i)
            if (sources[i] != nullptr && sources[i]->qwrGetAbstractCounterStr(out) == 0) return 0;
        *out = nullptr;
        return -1;
    }
    if (Gen() != qwrFileGen::V2x || data20 == nullptr || data20->fixed_hdr.checkpoint <= 42) return -1;
    // The text is one of the file's string values: read them on first need.
    if (data20->str_values == nullptr && data20->extend_close_hdr.abstract_counter_idx != 0xFFFFFFFFu &&
        qwrDisk::ExistStringTypeVC()) {
        // The lock covers just the reading of the string values and is released at the end of this
        // block, also on the early return.
        qwrSyncControlGuard lock(this);
        if (qwrDisk::ReadStringTypeVC() != 0) return -1;
    }
    return qwrDisk::GetAbstractCounterStr(out) == 0 ? 0 : -1;
}

// A pass that writes no text: data type records set marks, and var records use them to flag the
// vars to convert to integers. The types must therefore come before the vars that use them. It
// returns 1 on every path, so the walk goes on.
char qwrObject::SetIntegForVCDSignalListFlow(qwaxTreeCBType type, void* client_data, void* record) {
    qwax2vcdArgRec* r = Current();
    if (r == nullptr || client_data == nullptr) return 1;
    if (!(r->flags & QWAX2VCD_MERGE_RECORDS)) {
        // A signal-list conversion keeps var records (bit 0x40).
        sysCnlAssert(__FILE__, __LINE__);
        return 1;
    }
    if (record == nullptr) return 1;
    qwrRealObject* o = ObjectOf(client_data);
    switch (type) {
        case QWAX_TCB_VAR: {
            const auto* v = static_cast<const qwaxTreeCBDataVar*>(record);
            // Looks at the low six bits of the type, so 97 (64 + 33) counts as 33. A type 41 is
            // not resolved through its extra information here.
            const unsigned vt = v->type & 0x3F;
            if ((vt == 32 || vt == 33) &&
                ((v->dtidcode == 41 && v->bytes_per_bit == QWAX_BYTES_PER_BIT_4B) || DtMark(r, v->dtidcode) == 1))
                MarkIntegerVar(o, v->idcode);
            if (r->expand_enum == 1 && v->dtidcode >= 512 && DtMark(r, v->dtidcode) == 1) MarkIntegerVar(o, v->idcode);
            break;
        }
        case QWAX_TCB_DT_ENUM:
            // The data type idcode is read as the first two bytes of the record, here and in the
            // cases below, so these records must begin with it.
            if ((r->flags & QWAX2VCD_ENUM_AS_INTEGER) || r->expand_enum != 0)
                SetDtMark(r, *static_cast<const uint16_t*>(record));
            break;
        case QWAX_TCB_DT_INT: SetDtMark(r, *static_cast<const uint16_t*>(record)); break;
        case QWAX_TCB_DT_ENUM2:
        case QWAX_TCB_DT_ENUM3:
            // These enumerations need expand_enum; the enum-as-integer flag that is enough for the
            // case above has no effect on them.
            if (r->expand_enum != 0) SetDtMark(r, *static_cast<const uint16_t*>(record));
            break;
        default: break;
    }
    return 1;
}

// Frees what the conversion built and what registration made, and leaves client buffers to the
// client. The fields are nulled on the way, so releasing the same record again finds nothing to
// free.
void qwax2vcdReleaseArgRec(qwax2vcdArgRec* r) {
    if (r == nullptr) return;
    MergedFree(r);
    ReleaseBusTables(r);
    DestroyWrittenTable(r);
    FreeMade(r->dumped_idcodes);
    FreeMade(r->dt_marks);
    FreeMade(r->flat_levels);
    FreeMade(r->path_prefix);
    FreeMade(r->path_buf);
    // Must follow the release of the current record; otherwise Current() would keep handing out a
    // record whose tables are gone.
    if (r == g_reg.record) g_reg = Registered{};
    if (r->bus_members != nullptr) {
        qwrFree(r->bus_members);
        r->bus_members = nullptr;
    }
}
