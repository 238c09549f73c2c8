// Module-base files: the table of module definitions, the definition stack
// of the open instance scopes, the module-base var records of the var stream
// and the report of a composite signal as one record.
//
// A definition enters the table only complete: with every var's first
// member offset computed (a var whose type has no member data, or whose
// offsets do not fit 32 bits, refuses the whole definition). Instance scopes
// nest at most QWR_MDF_DEFN_STACK - 1 deep.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/qwrVar.h"
#include "file/scanbuf.h"
#include "qwaxTreeCB.h"
#include "qwrMDFScopeData.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/pool.h"
#include "tree/fieldtypes.h"
#include "tree/treeinternal.h"

namespace {

// Members of a composite signal are stored as records with this same tag; ReadOneMDFVarData()
// refuses any other tag in their place.
constexpr uint8_t kTagMDFVar = 213;

// Equality looks at idcode alone, as DefnHash() does, so a lookup key needs no other field filled
// in. Both have to change together if the key ever changes.
int DefnEq(const void* elem, const void* key) {
    return static_cast<const qwrFieldMDFScopeData*>(elem)->idcode ==
           static_cast<const qwrFieldMDFScopeData*>(key)->idcode;
}
unsigned DefnHash(const void* key, const sysHashStruct*) {
    return static_cast<unsigned>(static_cast<const qwrFieldMDFScopeData*>(key)->idcode);
}

// Null stands for a file without the 2.0 data. Callers take it as having no tables and return
// their own error or neutral value.
qwrFieldTables* TablesOf(qwrDisk* disk) {
    if (!qwaxIsMagic20(disk->magic) || disk->data20 == nullptr) return nullptr;
    return disk->data20->ftypes.get();
}

// Frees what an entry owns, but not the entry itself, which belongs to the pool. The counts stay
// as they are; the null checks on the arrays are what make a second call harmless.
void FreeParts(qwrFieldMDFScopeData* e) {
    for (uint32_t i = 0; e->sub_scope_names != nullptr && i < e->sub_scope_count; ++i) qwrFree(e->sub_scope_names[i]);
    qwrFree(e->sub_scope_names);
    for (uint32_t i = 0; e->var_infos != nullptr && i < e->var_count; ++i) {
        if (e->var_infos[i] != nullptr) qwrFree(e->var_infos[i]->name);
        qwrFree(e->var_infos[i]);
    }
    qwrFree(e->var_infos);
    qwrFree(e->defn_name);
    qwrFree(e->var_offsets);
    e->sub_scope_names = nullptr;
    e->var_infos = nullptr;
    e->defn_name = nullptr;
    e->var_offsets = nullptr;
}

// The pool, the table and the definition stack: 0 or -3.
qwaxRC Prepare(qwrFieldTables& t) {
    // The stack is allocated on the first use and kept until qwrReleaseMDF(), so calling this
    // again before each insert or push costs one test.
    if (t.defn_stack == nullptr) {
        t.defn_stack = static_cast<int32_t*>(
            qwrCalloc(QWR_MDF_DEFN_STACK, sizeof(int32_t), "qwrDisk::PrepareFieldMDFScopeCreation"));
        if (t.defn_stack == nullptr) {
            sysWarn("Memory is exhausted.\n");
            return -3;
        }
    }
    return qwrFieldMakeTable(t.mdf_pool, t.mdf_table, "qwrFieldMDFScopePool", sizeof(qwrFieldMDFScopeData), DefnEq,
                             DefnHash, "mdf_scope", "qwrDisk::PrepareFieldMDFScopeCreation");
}

}  // namespace

void qwrReleaseMDF(qwrFieldTables& t) {
    qwrReleaseEnumMap(t);
    if (t.mdf_table != nullptr) {
        for (int b = 0; b < t.mdf_table->nBuckets; ++b) {
            // The parts go first, while the buckets still lead to the entries. Reading e->next
            // after FreeParts() is valid because the entry's own memory lives on until the pool is
            // destroyed below.
            for (auto* e = static_cast<qwrFieldMDFScopeData*>(t.mdf_table->buckets[b]); e != nullptr; e = e->next)
                FreeParts(e);
        }
        sysHashFree(t.mdf_table);
        qwrFree(t.mdf_table);
        t.mdf_table = nullptr;
    }
    if (t.mdf_pool != nullptr) sysDestroyPool(t.mdf_pool);
    t.mdf_pool = nullptr;
    t.mdf_pos.Release();
    t.mdf_pos_addr.Release();
    qwrFree(t.defn_stack);
    t.defn_stack = nullptr;
    t.defn_depth = 0;
    t.curr_defn = 0;
    // A record without a stored index takes the last index plus one, so -1 makes the first such
    // record index 0.
    t.mdf_var_index = -1;
    t.mdf_prev_idcode = 0;
}

// ---- the definitions ------------------------------------------------------------------------

qwaxRC qwrInsertMDFScope(qwrDisk* disk, qwaxTreeCBDataFieldMDFScope& rec, bool* inserted) {
    *inserted = false;
    qwrFieldTables* t = TablesOf(disk);
    if (t == nullptr) return -1;
    if (const qwaxRC rc = Prepare(*t)) return rc;
    // The first definition of an idcode stays. A repeat returns 0 with *inserted false, and its
    // names and arrays remain with the caller.
    if (disk->GetFieldMDFScopeByIdcode(rec.idcode) != nullptr) return 0;
    // The first member offset of every var; the definition is refused when
    // one cannot be computed.
    uint32_t* offsets = nullptr;
    bool allFlat = false;
    if (rec.var_count != 0) {
        offsets = static_cast<uint32_t*>(
            qwrCalloc(rec.var_count, sizeof(uint32_t), "qwrDisk::FieldTypeBlk_ReadMDFScope"));
        if (offsets == nullptr) {
            sysWarn("Failed to allocate memory in FieldTypeBlk_ReadMDFScope().\n");
            return -3;
        }
        // Summed in 64 bits so that the range check sees the true total before it is narrowed. The
        // offset is the running sum of the sizes: vars of 1, 4 and 1 members get offsets 0, 1 and
        // 5.
        uint64_t at = 0;
        for (uint32_t m = 0; m < rec.var_count; ++m) {
            // The largest offset accepted is 4294967294.
            if (at > UINT32_MAX - 1) {
                qwrFree(offsets);
                sysWarn("FieldTypeBlk_ReadMDFScope() : The var offsets cannot be computed.\n");
                return -1;
            }
            offsets[m] = static_cast<uint32_t>(at);
            const int ft = rec.var_infos[m]->field_id;
            // A predefined type takes one slot. Any other type needs its member data in the table
            // already, so field types must be read before the definitions that use them.
            uint64_t f = 1;
            if (!qwrIsPredefinedFieldType(ft)) {
                const qwrFieldMemberData* md = disk->GetFieldMemberDataByIdcode(ft);
                if (md == nullptr || md->flatten == QWR_FT_FLATTEN_UNKNOWN) {
                    qwrFree(offsets);
                    sysWarn("FieldTypeBlk_ReadMDFScope() : The field type %d of var %s has no members.\n", ft,
                            rec.var_infos[m]->name ? rec.var_infos[m]->name : "");
                    return -1;
                }
                f = md->flatten;
            }
            at += f;
        }
        // If the last offset equals the last position, a member index can serve directly as the
        // var's position. Sizes 1, 1, 4 give offsets 0, 1, 2 and qualify; sizes 1, 4, 1 end at 5
        // instead of 2 and need the search.
        allFlat = offsets[rec.var_count - 1] == rec.var_count - 1;
    }
    auto* e = static_cast<qwrFieldMDFScopeData*>(sysGetPool(t->mdf_pool));
    if (e == nullptr) {
        qwrFree(offsets);
        sysWarn("CreateFieldMDFScopeToHash(): memory has been exhausted.\n");
        sysWarn("FieldTypeBlk_ReadMDFScope() : The field idcode of MDF scope is invalid.\n");
        return -1;
    }
    // Clears the fields that are not assigned below, next among them, before the entry is linked
    // into the table.
    std::memset(e, 0, sizeof *e);
    e->idcode = rec.idcode;
    e->type = rec.type;
    e->var_count = rec.var_count;
    e->sub_scope_count = rec.sub_scope_count;
    // From here the entry owns the name and arrays of rec, and FreeParts() will free them.
    // *inserted tells the caller about this handover, so it must not free them as well.
    e->defn_name = rec.defn_name;
    e->sub_scope_names = rec.sub_scope_names;
    e->var_infos = rec.var_infos;
    e->var_offsets = offsets;
    e->all_flat = allFlat ? 1 : 0;
    sysHashAdd(t->mdf_table, e);
    *inserted = true;
    return 0;
}

qwrFieldMDFScopeData* qwrDisk::GetFieldMDFScopeByIdcode(int idcode) {
    qwrFieldTables* t = TablesOf(this);
    if (t == nullptr || t->mdf_table == nullptr) return nullptr;
    // The probe carries just the idcode, which is all the hash and the comparison read. A file
    // whose table has not been made yet gives null, the same as an unknown idcode.
    qwrFieldMDFScopeData probe{};
    probe.idcode = idcode;
    return static_cast<qwrFieldMDFScopeData*>(sysHashFind(t->mdf_table, &probe));
}

// Finds the var whose first member has the given index, by a lower-bound search and an exact
// match. With offsets 0, 1, 5, index 5 gives position 2, while index 3 lies inside the second var
// and gives -1. On failure position is left unchanged.
qwaxRC qwrDisk::FindVarInfoInMDFVarArray(const qwrFieldMDFScopeData* defn, unsigned index, unsigned& position) {
    if (defn == nullptr || defn->var_count == 0 || defn->var_offsets == nullptr) return -1;
    // While each var takes at least one slot, the offset at position m is at least m, so the match
    // cannot lie beyond position index. Capping at var_count - 1 before adding 1 also keeps the
    // sum from wrapping.
    uint32_t lo = 0, hi = (index < defn->var_count - 1 ? index : defn->var_count - 1) + 1;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (defn->var_offsets[mid] < index) lo = mid + 1;
        else hi = mid;
    }
    if (lo >= defn->var_count || defn->var_offsets[lo] != index) return -1;
    position = lo;
    return 0;
}

uint32_t MapMDFScopeTypeToScopeType(uint32_t type) {
    static const uint8_t kMap[16] = {0, 0, 0, 31, 7, 3, 2, 1, 32, 16, 23, 22, 24, 20, 21, 16};
    // Types outside the table give 0, which some entries inside it give too, so 0 does not tell
    // the two cases apart.
    return type < 16 ? kMap[type] : 0;
}

// ---- the definition stack ---------------------------------------------------------------------

void qwrMDFResetDefnStack(qwrDisk* disk, bool open) {
    qwrFieldTables* t = TablesOf(disk);
    if (t == nullptr || t->defn_stack == nullptr) return;
    // Depth counts the used slots. Slot 0 stands for the tree level and holds 0, so an open tree
    // has depth 1 and a closed one depth 0.
    t->defn_depth = open ? 1 : 0;
    t->defn_stack[0] = 0;
    t->curr_defn = 0;
}

qwaxRC qwrMDFPushDefn(qwrDisk* disk, int32_t idcode) {
    qwrFieldTables* t = TablesOf(disk);
    if (t == nullptr) return -1;
    if (const qwaxRC rc = Prepare(*t)) return rc;
    if (t->defn_depth == 0) {
        // The tree level below every scope.
        t->defn_stack[0] = 0;
        t->defn_depth = 1;
    }
    // Tested after slot 0 is taken, so one slot fewer than the array size is left for scopes. A
    // refused push leaves curr_defn as it was.
    if (t->defn_depth >= QWR_MDF_DEFN_STACK) {
        sysWarn("Module-base scopes are nested too deep.\n");
        return -1;
    }
    // Pushing 7 on an open tree gives slots 0 and 7 with depth 2; the matching pop returns to
    // depth 1 and current definition 0.
    t->defn_stack[t->defn_depth++] = idcode;
    t->curr_defn = idcode;
    return 0;
}

qwaxRC qwrMDFPopDefn(qwrDisk* disk) {
    qwrFieldTables* t = TablesOf(disk);
    if (t == nullptr || t->defn_stack == nullptr) return 0;
    // The walks refuse an upscope without an open scope themselves; a walk
    // that starts inside a tree (a partial walk) closes scopes it did not
    // see open, which leave the tree level.
    if (t->defn_depth <= 1) {
        // Cleared even with nothing to pop, because qwrMDFSetCurrentDefn() may have set it without
        // a push.
        t->curr_defn = 0;
        return 0;
    }
    --t->defn_depth;
    // The current definition is taken from the stack again, so a value put there by
    // qwrMDFSetCurrentDefn() does not outlive the pop.
    t->curr_defn = t->defn_stack[t->defn_depth - 1];
    return 0;
}

// Replaces the whole stack instead of pushing: the tree level and this one instance remain,
// whatever was open before. Without make, a file that has no stack yet is refused with -1 and
// nothing is allocated.
qwaxRC qwrMDFEnterInstance(qwrDisk* disk, int32_t idcode, bool make) {
    qwrFieldTables* t = TablesOf(disk);
    if (t == nullptr) return -1;
    if (t->defn_stack == nullptr) {
        if (!make) return -1;
        t->defn_stack = static_cast<int32_t*>(
            qwrCalloc(QWR_MDF_DEFN_STACK, sizeof(int32_t), "qwrRealObject::qwrReadScopeByLogUOff"));
        if (t->defn_stack == nullptr) {
            sysWarn("Memory is exhausted.\n");
            return -3;
        }
    }
    t->defn_stack[0] = 0;
    t->defn_stack[1] = idcode;
    t->defn_depth = 2;
    t->curr_defn = idcode;
    return 0;
}

int32_t qwrMDFTopDefn(qwrDisk* disk) {
    qwrFieldTables* t = TablesOf(disk);
    // The answer comes from the stack and can differ from curr_defn after qwrMDFSetCurrentDefn().
    // A result of 0 means the tree level or no open stack alike.
    if (t == nullptr || t->defn_stack == nullptr || t->defn_depth == 0) return 0;
    return t->defn_stack[t->defn_depth - 1];
}

// ---- position entries -------------------------------------------------------------------------

bool qwrMDFUsesPositionEntries(qwrDisk* disk) {
    return TablesOf(disk) != nullptr && disk->IsEnableModuleBase() && !disk->IsEnableModuleBaseCallBack();
}

// Replaces *pos by a handle: the address of an entry that holds the real position and its
// definition. qwrMDFFollowPosition() turns it back. On failure *pos keeps the real position.
qwaxRC qwrMDFPositionEntry(qwrDisk* disk, int32_t defn_idcode, qwaxLogUOff* pos) {
    qwrFieldTables* t = TablesOf(disk);
    if (t == nullptr || pos == nullptr) return -1;
    if (t->mdf_pos.Make("qwrMDFVarLogDefnPool", "qwrDisk::PrepareMDFVarLogDefnCreation", 256, 2) != 0 ||
        t->mdf_pos_addr.Make("qwrMDFVarLogDefnAddrPool", "qwrDisk::PrepareMDFVarLogDefnCreation", 256, 2) != 0) {
        sysWarn("Memory is exhausted.\n");
        return -3;
    }
    bool created = false;
    // Probing with the same definition and position again finds the existing entry, so repeated
    // walks hand out the same handle.
    qwrMDFVarLogDefn* e = t->mdf_pos.Probe(qwrMDFVarLogDefn{static_cast<uint32_t>(defn_idcode), *pos, nullptr}, &created);
    // The second table is keyed by the entry's address, so that a handle can be checked later. If
    // that insert fails the new entry is taken out again; otherwise later calls would find it and
    // hand out a handle that qwrMDFFollowPosition() refuses.
    if (e != nullptr && created && t->mdf_pos_addr.Probe(qwrMDFVarLogDefnAddr{nullptr, e}, &created) == nullptr) {
        t->mdf_pos.Remove(*e);
        e = nullptr;
    }
    if (e == nullptr) {
        sysWarn("Memory is exhausted.\n");
        return -3;
    }
    *pos = qwaxLogUOff{};
    // The pointer's bytes are copied, since the position type is no pointer and need not be
    // aligned like one. A pointer must fit in qwaxLogUOff; any remaining bytes are zero from the
    // line above.
    std::memcpy(pos, &e, sizeof e);
    return 0;
}

qwaxRC qwrMDFFollowPosition(qwrDisk* disk, const qwaxLogUOff* pos, qwaxLogUOff* real, int32_t* defn) {
    qwrFieldTables* t = TablesOf(disk);
    if (t == nullptr || pos == nullptr) return -1;
    const qwrMDFVarLogDefn* e = nullptr;
    std::memcpy(&e, pos, sizeof e);
    // The address comes from the client, so it is looked up before any field of the entry is read.
    // Handles given out before qwrReleaseMDF() are void, as both tables are released there.
    if (e == nullptr || t->mdf_pos_addr.Find(qwrMDFVarLogDefnAddr{nullptr, e}) == nullptr) {
        sysWarn("The var position is not one this module-base file handed out.\n");
        return -1;
    }
    // The definition is optional for the caller, but real must point to storage.
    if (defn != nullptr) *defn = static_cast<int32_t>(e->defn_idcode);
    *real = e->pos;
    return 0;
}

// The definition of the instance scope that encloses the one on top.
int32_t qwrMDFParentDefn(qwrDisk* disk, bool* ok) {
    qwrFieldTables* t = TablesOf(disk);
    *ok = t != nullptr && t->defn_stack != nullptr && t->defn_depth >= 2;
    // A scope directly below the tree level has parent 0 with *ok true, so callers need *ok to
    // tell this from a stack without a parent.
    return *ok ? t->defn_stack[t->defn_depth - 2] : 0;
}

void qwrMDFSetCurrentDefn(qwrDisk* disk, int32_t idcode) {
    // Changes the definition that var records are read against and leaves the stack alone; the
    // next push, pop or reset overwrites it.
    if (qwrFieldTables* t = TablesOf(disk)) t->curr_defn = idcode;
}

// ---- modes ----------------------------------------------------------------------------------------

char qwrDisk::DoesExpandMDFCompositeSig() {
    // Decided in order: a file of another format expands, then the client's setting forces
    // expansion, and otherwise callback mode alone turns it off.
    if (!qwaxIsMagic20(magic)) return 1;
    if (data20 != nullptr && data20->file_settings.expand_mdf_composite_sig) return 1;
    return IsEnableModuleBaseCallBack() ? 0 : 1;
}

char qwrDisk::IsMDFCompositeSig(int ft_idcode) {
    if (!IsEnableModuleBase()) return 0;
    qwrFieldTables* t = TablesOf(this);
    if (t == nullptr || t->member_table == nullptr) return 0;
    const qwrFieldMemberData* m = GetFieldMemberDataByIdcode(ft_idcode);
    // The range test depends on the order of the kind constants. Two kinds inside or near the
    // range that are not composite are ruled out one by one below.
    if (m == nullptr || m->kind < QWAX_FTB_UNPACKED_ARRAY || m->kind > QWAX_FTB_VHDL_RECORD) return 0;
    if (m->kind == QWAX_FTB_VECTOR || m->kind == QWAX_FTB_MDF_SCOPE) return 0;
    // A one-dimensional packed array of single bits counts as a plain var, not a composite. With a
    // second dimension, or elements wider than a bit, it is a composite.
    if (m->kind == QWAX_FTB_MD_PACKED_ARRAY) {
        const auto* a = static_cast<const qwrFieldUnpackedArrayMemberData*>(m->data);
        if (a != nullptr && a->dim == 1 && IsSingleBitFieldType(a->elem)) return 0;
    }
    return 1;
}

// ---- module-base var records --------------------------------------------------------------------

namespace {

// The head of a module-base var record after its tag: masks, idcode (or
// eifn records) and index. *mark: mask 1 bit 3.
qwaxRC ReadMDFVarHead(qwrDisk* disk, qwrScanBuf* buf, int& idcode, bool* mark, const char* idMsg) {
    qwrFieldTables& t = *disk->data20->ftypes;
    uint8_t m1 = 0;
    qwaxRC rc = disk->ReadOneByte(buf, &m1);
    if (rc != 0) return rc;
    *mark = (m1 & 0x08) != 0;
    bool hasId = true;
    unsigned eifn = 0;
    // Bit 0 announces a second mask. Without one, an idcode follows and no eifn records do.
    if (m1 & 0x01) {
        uint8_t m2 = 0;
        if ((rc = disk->ReadOneByte(buf, &m2)) != 0) return rc;
        // The top two bits of the second mask choose what follows: 00 neither, 01 an idcode, 10
        // one eifn record, 11 two eifn records. In the cases without an idcode the caller gets 0.
        hasId = (m2 & 0xC0) == 0x40;
        eifn = (m2 & 0x80) ? ((m2 & 0x40) ? 2 : 1) : 0;
    }
    for (unsigned i = 0; i < eifn; ++i) {
        // The three values are read to move the cursor past the record and are then dropped.
        uint32_t a = 0, b = 0, c = 0;
        if ((rc = disk->ReadVarEIFn(&a, &b, &c, buf)) != 0) {
            sysWarn("Var mask(var eifn) error in VarBlk_ReadVar().\n");
            return rc;
        }
    }
    idcode = 0;
    // The previous idcode is kept across records and handed to the reader, so records must be read
    // in stream order, with none skipped.
    if (hasId && (rc = disk->ReadVarIdcode(m1, &idcode, &t.mdf_prev_idcode, buf)) != 0) {
        sysWarn("%s", idMsg);
        return rc;
    }
    uint32_t index = 0;
    // The top two bits give the width of the index: 1, 2 or 4 bytes, or no bytes at all for the
    // last index plus one. After index 6, a mask with both bits set means index 7.
    switch (m1 & 0xC0) {
        case 0x00: rc = disk->ReadUnsigned(buf, 1, &index); break;
        case 0x40: rc = disk->ReadUnsigned(buf, 2, &index); break;
        case 0x80: rc = disk->ReadUnsigned(buf, 4, &index); break;
        default: index = static_cast<uint32_t>(t.mdf_var_index + 1); break;
    }
    if (rc != 0) return rc;
    // Stored after every read has succeeded. The members of a composite pass through here too:
    // with offsets 0, 1, 5, a four-member var at 1 moves the index on to 4, and the next implicit
    // one is 5, the following var.
    t.mdf_var_index = static_cast<int32_t>(index);
    return 0;
}

}  // namespace

qwaxRC qwrDisk::ReadOneMDFVarData(int& idcode, qwrScanBuf* buf) {
    if (data20 == nullptr || buf == nullptr) return -1;
    uint8_t tag = 0;
    qwaxRC rc = ReadOneByte(buf, &tag);
    if (rc != 0) return rc;
    // The tag is read here because the members follow as whole records, while VarBlk_ReadMDFVar()
    // starts after its tag. The mark of a member record is read and not used.
    if (tag != kTagMDFVar) {
        sysWarn("A member of a module-base var is missing in the var list.\n");
        return -1;
    }
    bool mark = false;
    return ReadMDFVarHead(this, buf, idcode, &mark, "Var mask(var idcode) error in ReadOneMDFVarData().\n");
}

qwaxRC qwrDisk::VarBlk_ReadMDFVar(uint8_t /*tag*/, qwrScanBuf* buf) {
    if (data20 == nullptr || buf == nullptr) return -1;
    qwrFieldTables& t = *data20->ftypes;
    int idcode = 0;
    bool mark = false;
    qwaxRC rc = ReadMDFVarHead(this, buf, idcode, &mark, "Var mask(var idcode) error in VarBlk_ReadMDFVar().\n");
    if (rc != 0) return rc;
    // The record names no definition itself. It depends on curr_defn, so the scope's definition
    // must have been made current before its vars are read.
    const qwrFieldMDFScopeData* defn = GetFieldMDFScopeByIdcode(t.curr_defn);
    if (defn == nullptr) {
        sysWarn("The module definition %d of a module-base var is unknown.\n", t.curr_defn);
        return -1;
    }
    const uint32_t index = static_cast<uint32_t>(t.mdf_var_index);
    unsigned pos = 0;
    if (defn->all_flat) {
        // The index comes from the file and is used directly as an array position here, so it is
        // checked first; the search in the other branch makes its own check.
        if (index >= defn->var_count) return -1;
        pos = index;
    } else if (FindVarInfoInMDFVarArray(defn, index, pos) != 0) {
        return -1;
    }
    const qwaxMDFVarInfo* vi = defn->var_infos[pos];
    // A null client_member_ids tells CallBackMDFCompositeSig() to read the remaining member
    // idcodes from the stream.
    t.ids_from_stream = 0;
    t.client_member_ids = nullptr;
    qwrTreeData& tree = *data20->tree;
    const int ft = vi->field_id;
    // The calls below take a non-const char*, so a var without a name gets a writable empty
    // string, valid until this function returns.
    char empty[] = "";
    char* name = vi->name != nullptr ? vi->name : empty;
    if (qwrIsPredefinedFieldType(ft)) {
        rc = FillFieldVarDataAndCallBack(name, idcode, ft, 0, 0, 0, tree.cb, tree.client_data, vi->direction,
                                         vi->field_kind, buf, mark ? 1 : 0, 0);
    } else if (!IsMDFCompositeSig(ft) || DoesExpandMDFCompositeSig()) {
        // Reached for types that are not composite as well as for composites that are to be
        // expanded. Only a composite that is not expanded goes out as one record.
        unsigned counter = 0;
        rc = GetFieldMemberByIdcode(tree.cb, tree.client_data, idcode, ft, name, counter, vi->direction,
                                    vi->field_kind, mark ? 1 : 0, 0);
    } else {
        rc = CallBackMDFCompositeSig(ft, vi->direction, vi->field_kind, &idcode, name, 0, 0, tree.cb,
                                     tree.client_data, buf);
    }
    t.ids_from_stream = 0;
    if (rc != 0) return rc;
    if (mark) {
        // A var that cannot be found is passed over without an error.
        if (qwrVar* var = GetVarPtrByVarIdcode(idcode)) var->inf2 |= QWR_VAR_INF2_MASK2_FLAG;
    }
    return 0;
}

// ---- composite signals ------------------------------------------------------------------------------

qwaxRC qwrDisk::CallBackMDFCompositeSig(int ft_idcode, uint8_t direction, int kind, int* member_idcodes, char* name,
                                        int level, unsigned reserved, qwaxTreeCBFunc cb, void* client_data,
                                        qwrScanBuf* buf) {
    if (data20 == nullptr || member_idcodes == nullptr || name == nullptr) return -1;
    qwrFieldTables& t = *data20->ftypes;
    const qwrFieldMemberData* m = GetFieldMemberDataByIdcode(ft_idcode);
    if (m == nullptr || m->flatten == QWR_FT_FLATTEN_UNKNOWN) return -1;
    uint64_t count = m->flatten;
    char* shown = name;
    char* heap = nullptr;
    // For these kinds m->data is read as array data, which supplies the dimensions, ranges and
    // strides below.
    const bool array = m->kind == QWAX_FTB_UNPACKED_ARRAY || m->kind == QWAX_FTB_MD_PACKED_ARRAY ||
                       m->kind == QWAX_FTB_UNPACKED_ARRAY2 || m->kind == QWAX_FTB_VHDL_ARRAY;
    if (array) {
        const auto* a = static_cast<const qwrFieldUnpackedArrayMemberData*>(m->data);
        if (a == nullptr || level < 0 || static_cast<uint32_t>(level) >= a->dim) return -1;
        // Level 0 covers the whole signal, so its count is the flattened size. At a deeper level
        // the count is that level's stride, and an unknown stride is refused.
        if (level > 0) {
            count = a->strides != nullptr ? a->strides[level] : QWR_FT_FLATTEN_UNKNOWN;
            if (count == QWR_FT_FLATTEN_UNKNOWN) return -1;
        }
        // The suffix needs at most 26 bytes: two brackets, a colon, two 32-bit numbers of up to 11
        // characters and the final zero.
        const size_t n = std::strlen(name) + 32;
        heap = static_cast<char*>(qwrMalloc(n, "qwrDisk::CallBackMDFCompositeSig"));
        if (heap == nullptr) {
            sysWarn("Memory is exhausted: failed to allocate a buffer.\n");
            return -1;
        }
        // Appends the range of this level to the name passed in: "a" with range 3 to 0 is shown as
        // "a[3:0]".
        std::snprintf(heap, n, "%s[%d:%d]", name, a->ranges[level].left, a->ranges[level].right);
        shown = heap;
    }
    int* ids = member_idcodes;
    int* own = nullptr;
    qwaxRC rc = 0;
    // When the client's idcodes are set, member_idcodes already holds all members and nothing is
    // read from the stream. Otherwise it holds just the first one.
    if (t.client_member_ids == nullptr) {
        // The members after the first are the next module-base var records;
        // each takes at least two bytes of the var stream.
        if (count > BytesLeftInStream(buf) / 2 + 1) {
            sysWarn("The members of a composite signal are missing in the var list.\n");
            rc = -1;
        } else {
            // At least one element is allocated, because own[0] is written whatever the count is.
            own = static_cast<int*>(qwrCalloc(count ? count : 1, sizeof(int), "qwrDisk::CallBackMDFCompositeSig"));
            if (own == nullptr) {
                sysWarn("Memory is exhausted: failed to allocate a buffer.\n");
                rc = -3;
            } else {
                own[0] = *member_idcodes;
                // With a count of 4 this reads three records. They are consumed even without a
                // callback, so the stream then stands at the next var.
                for (uint64_t i = 1; i < count && rc == 0; ++i) rc = ReadOneMDFVarData(own[i], buf);
                ids = own;
            }
        }
    }
    if (rc == 0 && cb != nullptr) {
        qwaxTreeCBDataCompositeVar rec{};
        rec.name = shown;
        rec.member_count = static_cast<uint32_t>(count);
        rec.member_idcodes = ids;
        rec.direction = direction;
        rec.field_kind = kind;
        int fid = ft_idcode;
        if (GetIsVrtlOperation()) EncodeRealFTIdcodeToVrtlFTIdcode(ft_idcode, fid);
        rec.field_id = fid;
        rec.level = level;
        rec.reserved = reserved;
        // Saved so that whatever the callback does to client_member_ids is undone before the
        // caller goes on.
        int* saved = t.client_member_ids;
        (void)cb(QWAX_TCB_COMPOSITE_VAR, client_data, &rec);
        t.client_member_ids = saved;
    }
    // The idcodes read here and the built name live until this point, so a client that wants them
    // after its callback must copy them.
    qwrFree(own);
    qwrFree(heap);
    return rc;
}
