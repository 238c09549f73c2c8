// Member expansion: a var typed by a field type is reported as the members
// of its type, leaf by leaf, bracketed by array, struct and record records
// (SystemC kinds by their own begin and end kinds).
//
// The member data comes from the file, so an expansion guards itself:
//  - a type met again inside its own expansion (a type leading back to
//    itself) ends the expansion with -1, and so does nesting deeper than
//    kMaxNesting types;
//  - the leaves of one var stay within the flatten count of its type and the
//    file's largest var idcode (a huge range does not send billions of
//    leaves), and the begin and end records and the walks of member types
//    within a budget made of that count;
//  - the first failure ends the expansion and is its result.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/qwrVar.h"
#include "file/scanbuf.h"
#include "file/sidetables.h"
#include "qwaxTreeCB.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "tree/extrainf.h"
#include "tree/fieldtypes.h"
#include "tree/streamlined.h"
#include "tree/treeinternal.h"

namespace {

constexpr unsigned kMaxNesting = 128;
constexpr uint8_t kVarTypeSCPlain = 40;
// The kind of a plain tree walk. MapFieldTypeToVarType has no override for it, so the leaf's var
// type follows from its field type.
constexpr int kKindTree = 2;

// A member name: composed in place when short, else on the heap.
class Name {
public:
    Name() = default;
    ~Name() {
        if (p_ != local_) qwrFree(p_);
    }
    // Not copyable: p_ may point into the object's own local_, and a heap buffer has a single
    // owner.
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;

    // False (with the message) when no buffer could be had.
    bool Set(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        // vsnprintf returns the length the whole text needs without its terminator, so the text
        // fitted only when n is below cap_. The arguments must not point into this object's own
        // buffer, which is being written.
        const int n = std::vsnprintf(p_, cap_, fmt, ap);
        va_end(ap);
        if (n < 0) return false;
        if (static_cast<size_t>(n) < cap_) return true;
        auto* heap = static_cast<char*>(qwrMalloc(static_cast<size_t>(n) + 1, "qwrDisk::GetFieldMemberByIdcode"));
        if (heap == nullptr) {
            sysWarn("Memory is exhausted: failed to allocate a buffer.\n");
            return false;
        }
        // The old buffer is given up only once the new one exists. A 300-character name moves to a
        // heap buffer of 301 bytes, which stays for later names.
        if (p_ != local_) qwrFree(p_);
        p_ = heap;
        cap_ = static_cast<size_t>(n) + 1;
        // The argument list was used up by the first pass, so it is started again for the second.
        va_start(ap, fmt);
        std::vsnprintf(p_, cap_, fmt, ap);
        va_end(ap);
        return true;
    }
    // The pointer holds until the object goes or a longer Set replaces the buffer; records that
    // carry it must be consumed before then.
    char* str() { return p_; }

private:
    char local_[256] = {};
    char* p_ = local_;
    size_t cap_ = sizeof local_;
};

// "parent.word", or the word alone without a parent.
bool Dotted(Name& out, const char* parent, const char* word) {
    return parent[0] ? out.Set("%s.%s", parent, word) : out.Set("%s", word);
}

// A leaf's name: with the "[l:r]" suffix when asked, and without the
// closing space of an escaped name.
bool LeafName(Name& nm, const char* name, bool suffix, int32_t l, int32_t r) {
    if (!(suffix ? nm.Set("%s[%d:%d]", name, l, r) : nm.Set("%s", name))) return false;
    char* text = nm.str();
    const size_t len = std::strlen(text);
    // This applies to names without a suffix, because a suffixed one ends in a bracket. The length
    // test keeps a lone backslash from being taken for an escaped name.
    if (len > 1 && text[0] == '\\' && text[len - 1] == ' ') text[len - 1] = 0;
    return true;
}

// The number of indexes in a range, whichever way it runs: 7 to 0 and 0 to 7 both give 8. It is
// computed in 64 bits because the full 32-bit range has 2^32 indexes.
uint64_t Span(const qwaxRangePair& r) {
    const int64_t d = int64_t{r.left} - int64_t{r.right};
    return static_cast<uint64_t>(d < 0 ? -d : d) + 1;
}

// The kinds whose data is a qwrFieldUnpackedArrayMemberData; GetFieldMemberByIdcode casts on the
// strength of this test, so a kind with another description must not be added.
bool IsArrayKind(int kind) {
    return kind == QWAX_FTB_UNPACKED_ARRAY || kind == QWAX_FTB_MD_PACKED_ARRAY || kind == QWAX_FTB_UNPACKED_ARRAY2 ||
           kind == QWAX_FTB_VHDL_ARRAY;
}

// The SystemC begin and end kinds of a member kind (0 for others).
int SCBeginKind(int kind) {
    // This switch and the one in SCEndKind must list the same kinds, or a begin record would go
    // out without its end. IsSCKind also rests on it, so a kind added here changes how the leaves
    // are bounded.
    switch (kind) {
        case QWAX_FTB_C_ARRAY: return QWAX_TCB_SC_ARRAY_BEGIN;
        case QWAX_FTB_STRUCT: return QWAX_TCB_DT_STRUCT_BEGIN;
        case QWAX_FTB_UNION: return QWAX_TCB_DT_UNION_BEGIN;
        case QWAX_FTB_FIFO: return QWAX_TCB_SC_FIFO_BEGIN;
        case QWAX_FTB_TLM_FIFO: return QWAX_TCB_SC_TLM_FIFO_BEGIN;
        default: return 0;
    }
}
int SCEndKind(int kind) {
    switch (kind) {
        case QWAX_FTB_C_ARRAY: return QWAX_TCB_SC_ARRAY_END;
        case QWAX_FTB_STRUCT: return QWAX_TCB_DT_STRUCT_END;
        case QWAX_FTB_UNION: return QWAX_TCB_DT_UNION_END;
        case QWAX_FTB_FIFO: return QWAX_TCB_SC_FIFO_END;
        case QWAX_FTB_TLM_FIFO: return QWAX_TCB_SC_TLM_FIFO_END;
        default: return 0;
    }
}
bool IsSCKind(int kind) { return SCBeginKind(kind) != 0; }

// The struct kind a begin record carries.
uint8_t StructKind(int kind) {
    // The four kinds with a code of their own; the remaining struct kinds share 10. VHDL records
    // do not come here, as StructBegin gives them a different record.
    switch (kind) {
        case QWAX_FTB_VERILOG_UNION: return 15;
        case QWAX_FTB_PACKED_STRUCT: return 11;
        case QWAX_FTB_PACKED_UNION: return 16;
        case QWAX_FTB_TAGGED_UNION: return 17;
        default: return 10;
    }
}

// The bit range and bytes-per-bit code a SystemC member of a type carries.
void GetFieldTypeBitRange(qwrDisk* disk, int ft, int32_t& left, int32_t& right, uint8_t& code) {
    left = right = 0;
    code = 0;
    if (const qwrFieldBaseType* row = qwrFieldBaseTypeRow(ft)) {
        left = row->left;
        right = row->right;
        code = row->bpb;
        return;
    }
    const qwrFieldMemberData* m = disk->GetFieldMemberDataByIdcode(ft);
    if (m == nullptr || m->data == nullptr) return;
    if (m->kind == QWAX_FTB_C_ARRAY || m->kind == QWAX_FTB_SC_BASE || m->kind == QWAX_FTB_SC_FIX) {
        // A size of 32 gives the range 31 to 0. The subtraction is done in 64 bits and capped,
        // because an unsigned size can exceed what left can hold.
        const int64_t l = int64_t{static_cast<const qwrFieldSizedDesc*>(m->data)->size} - 1;
        left = l > INT32_MAX ? INT32_MAX : static_cast<int32_t>(l);
    }
}

void InitSCMemberRecord(qwrDisk* disk, qwrSCMemberRecord& rec, int ft, char* name, int idcode) {
    rec = qwrSCMemberRecord{};
    // The record borrows the name, so the caller's buffer must outlive its use. The type itself
    // goes into field_id, which lets a client open the member later.
    rec.name = name;
    rec.idcode = idcode;
    rec.field_id = ft;
    rec.type = kVarTypeSCPlain;
    GetFieldTypeBitRange(disk, ft, rec.lbitnum, rec.rbitnum, rec.bytes_per_bit);
}

// The var of a module-base leaf: its idcode (the caller's array, the next
// module-base var record, or the one given), its var record filled, and the
// idcode a client sees.
qwaxRC ModuleBaseLeaf(qwrDisk* disk, qwaxTreeCBDataVar& rec, int idcode, uint8_t direction, qwrScanBuf* buf, char a,
                      char b) {
    // The idcode has three sources, tried in this order: the caller's array, the var stream once
    // ids_from_stream is set, and otherwise the running idcode passed in.
    qwrFieldTables& t = *disk->data20->ftypes;
    int id = idcode;
    if (t.client_member_ids != nullptr) {
        // The pointer in the shared tables moves on, so the next leaf, even one in a nested type,
        // takes the next entry of the caller's array.
        id = *t.client_member_ids++;
    } else if (t.ids_from_stream) {
        if (const qwaxRC rc = disk->ReadOneMDFVarData(id, buf)) return rc;
    }
    qwrVar* var = disk->GetVarPtrByVarIdcode(id);
    if (var == nullptr) return -1;
    // The var record is looked up and filled under the real idcode; the virtual one is put into
    // the record only afterwards.
    rec.idcode = id;
    if (const qwaxRC rc = disk->SetCoreVarInfo(var, rec, buf, a, b)) return rc;
    if (disk->GetIsVrtlOperation()) {
        int mapped = 0;
        if (disk->__EncodeRealVarIdcodeToVrtlVarIdcode(id, &mapped) != 0) {
            sysWarn("Encode var idcode failure.\n");
            return -1;
        }
        rec.idcode = mapped;
    }
    rec.direction = direction;
    return 0;
}

// One expansion: the callback, the bounds and the types being expanded.
class Expansion {
public:
    Expansion(qwrDisk* disk, qwaxTreeCBFunc cb, void* client, qwrScanBuf* buf, char flagA, char flagB)
        : disk_(disk), t_(*disk->data20->ftypes), cb_(cb), client_(client), buf_(buf), flagA_(flagA), flagB_(flagB) {
        moduleBase_ = disk->IsEnableModuleBase() != 0;
        mbCallback_ = disk->IsEnableModuleBaseCallBack() != 0;
        expand_ = disk->DoesExpandMDFCompositeSig() != 0;
        // Whether the caller gave an array is noted once, at the start; after that the pointer
        // itself moves with each idcode taken.
        clientIds_ = t_.client_member_ids != nullptr;
        enumConv_ = moduleBase_ && IsNeedConvertEnumFromFieldTypeToDataType(disk);
        streamlined_ = disk->data20->tree->streamlined != 0 && disk->data20->tree->event_tree_mode == 0;
    }

    // Sets the bounds of a var's expansion: its first idcode, the leaves
    // its type allows and, for the caller's idcode array, its length.
    void Bound(int first, uint64_t leaves, uint64_t ids) {
        first_ = first;
        leafCap_ = leaves;
        idsCap_ = ids;
        // Allows four records for each leaf and a fixed 4096 more, so that small types with many
        // brackets fit: 8 leaves give 4128 records.
        recordCap_ = leaves * 4 + 4096;
    }

    qwaxRC Result() const { return rc_; }

    // The members of a type at a running idcode (the body of
    // GetFieldMemberByIdcode).
    bool Members(int idcode, int ft, const char* name, unsigned& counter, uint8_t dir, int kind) {
        // Every walk counts against the budget, also one that reports nothing
        // (SystemC enums, bases and fixed-point types): an array of 2^31 of
        // those would otherwise loop for good.
        if (!Ok() || !Record()) return false;
        const qwrFieldMemberData* m = disk_->GetFieldMemberDataByIdcode(ft);
        // A type without member data, such as a predefined scalar, cannot be walked. Callers that
        // may hold one test for member data first and report it as a single leaf.
        if (m == nullptr) return Fail(-1);
        // Only the types currently open are compared, so the same type may appear twice side by
        // side in a struct; it is refused only inside itself.
        for (unsigned i = 0; i < depth_; ++i) {
            if (path_[i] == ft) {
                sysWarn("The field type %d leads back to itself.\n", ft);
                return Fail(-1);
            }
        }
        if (depth_ >= kMaxNesting) {
            sysWarn("The field types are nested too deep.\n");
            return Fail(-1);
        }
        // Packed arrays and definition scopes are not expanded, and the range test keeps Walk's
        // default branch from casting the data of an unknown kind.
        if (m->kind == QWAX_FTB_PACKED_ARRAY || m->kind == QWAX_FTB_MDF_SCOPE || m->kind < 1 || m->kind > QWAX_FTB_LAST)
            return Fail(-1);
        path_[depth_++] = ft;
        // Direct does not look at earlier failures, so the end record below still goes out after a
        // failed walk, as long as the record budget lasts.
        if (const int b = SCBeginKind(m->kind)) Direct(b, nullptr);
        Walk(idcode, m, ft, name, counter, dir, kind);
        if (const int e = SCEndKind(m->kind)) Direct(e, nullptr);
        --depth_;
        return Ok();
    }

private:
    bool Ok() const { return rc_ == 0; }
    // Keeps the first failure, and turns a zero code into -1 so that it cannot pass for success.
    // It returns false so that callers can fail and leave in one statement.
    bool Fail(qwaxRC rc) {
        if (rc_ == 0) rc_ = rc != 0 ? rc : -1;
        return false;
    }
    // Counts one record against the budget.
    bool Record() {
        if (++records_ <= recordCap_) return true;
        sysWarn("The members of a field-typed var exceed its flatten count.\n");
        return Fail(-1);
    }
    // Takes one leaf from the budget a caller shares among the expansions
    // it nests (the SystemC member printer).
    bool Spend() {
        // Without a shared budget nothing is limited here; the bounds of this expansion still
        // apply.
        if (t_.leaf_budget == nullptr) return true;
        if (*t_.leaf_budget == 0) {
            sysWarn("The members of a field-typed var exceed the vars of the file.\n");
            return Fail(-1);
        }
        --*t_.leaf_budget;
        return true;
    }
    // Counts one leaf (and the caller's idcodes it takes).
    bool Leaf(int idcode, uint64_t ids) {
        if (!Record() || !Spend()) return false;
        // Idcodes run consecutively from first_ unless they come from the caller's array or the
        // var stream. In a run from 100 with a cap of 8, idcodes 100 to 107 pass and 108 is
        // refused.
        const bool running = !clientIds_ && !(moduleBase_ && t_.ids_from_stream);
        if (++leaves_ > leafCap_ || (clientIds_ && idsUsed_ + ids > idsCap_) ||
            (running && (int64_t{idcode} < first_ || int64_t{idcode} - first_ >= static_cast<int64_t>(leafCap_)))) {
            sysWarn("The members of a field-typed var exceed its flatten count.\n");
            return Fail(-1);
        }
        if (clientIds_) idsUsed_ += ids;
        return true;
    }
    // SystemC brackets go straight to the callback: unlike those sent by Bracket, they are neither
    // queued for a streamlined file nor held back when composites stay closed.
    void Direct(int kind, void* rec) {
        if (Record() && cb_ != nullptr) (void)cb_(static_cast<qwaxTreeCBType>(kind), client_, rec);
    }
    // Flatten count of a type; false (failure) when it cannot be computed.
    bool Flatten(int ft, uint64_t& out) {
        const uint32_t f = disk_->GetFieldFlattenCountByIdcode(ft);
        if (f == QWR_FT_FLATTEN_UNKNOWN) {
            // An unknown count is an error only for a user type that has member data. A predefined
            // type, or one without member data, is a single leaf and counts as 1.
            if (qwrIsPredefinedFieldType(ft) || disk_->GetFieldMemberDataByIdcode(ft) == nullptr) {
                out = 1;
                return true;
            }
            sysWarn("The flatten count of field type %d cannot be computed.\n", ft);
            return Fail(-1);
        }
        out = f;
        return true;
    }
    // Moves the running idcode past the leaves just reported, computing in 64 bits so that a large
    // count fails instead of wrapping round.
    bool Advance(int& idcode, uint64_t by) {
        const int64_t next = int64_t{idcode} + static_cast<int64_t>(by);
        if (next > INT32_MAX) return Fail(-1);
        idcode = static_cast<int>(next);
        return true;
    }

    // ---- leaves -----------------------------------------------------------------
    bool Fill(char* name, int idcode, int ft, bool hasRange, int left, int right, uint8_t dir, int kind) {
        if (!Leaf(idcode, 1)) return false;
        const qwaxRC rc = disk_->FillFieldVarDataAndCallBack(name, idcode, ft, hasRange ? 1 : 0, left, right, cb_,
                                                             client_, dir, kind, buf_, flagA_, flagB_);
        // A failure of the leaf becomes the result of the expansion, unless an earlier one is
        // already kept.
        return rc == 0 || Fail(rc);
    }
    bool EnumLeaf(char* name, int idcode, int base, int enumFt, uint8_t dir, int kind);

    // ---- brackets -----------------------------------------------------------------
    // In a streamlined file a composite's records are queued until one of
    // its leaves is listed, and dropped when none is (tree/varcomposite.cpp).
    void Bracket(qwaxTreeCBType type, void* rec, bool array, bool open) {
        if (!Record()) return;
        if (streamlined_) {
            // Each open must meet its close, as the close tells whether a leaf inside was listed.
            // When it reports false the end record is dropped, since its begin record is dropped
            // too.
            if (open) {
                qwrStreamlinedOpen(disk_, array);
            } else if (!qwrStreamlinedClose(disk_, array)) {
                return;
            }
            // In delay mode the record joins the queue behind those already waiting; sending it
            // directly would put it ahead of them.
            if (disk_->data20->tree->delay_mode) {
                if (const qwaxRC rc = disk_->AddToDelayCBList(type, rec)) Fail(rc);
                return;
            }
        }
        // A client that does not want composites expanded gets no brackets, though the walk still
        // counts them.
        if (cb_ != nullptr && expand_) (void)cb_(type, client_, rec);
    }
    void ArrayBegin(char* name, uint64_t count) {
        qwaxTreeCBDataArrayBegin rec{};
        rec.name = name;
        rec.size = static_cast<uint32_t>(count);
        Bracket(QWAX_TCB_ARRAY_BEGIN, &rec, true, true);
    }
    void ArrayEnd() { Bracket(QWAX_TCB_ARRAY_END, nullptr, true, false); }
    void StructBegin(char* name, uint32_t count, int kind) {
        // The level is entered before the begin record is tried and left by StructEnd in any case,
        // so the levels stay paired even when the bracket is held back.
        disk_->PushStructLevel(name);
        if (kind == QWAX_FTB_VHDL_RECORD) {
            qwaxTreeCBDataRecordBegin rec{};
            rec.name = name;
            rec.field_count = count;
            Bracket(QWAX_TCB_RECORD_BEGIN, &rec, false, true);
        } else {
            qwaxTreeCBDataStructBegin rec{};
            rec.name = name;
            rec.field_count = count;
            rec.struct_kind = StructKind(kind);
            Bracket(QWAX_TCB_STRUCT_BEGIN, &rec, false, true);
        }
    }
    void StructEnd(int kind) {
        disk_->PopStructLevel();
        Bracket(kind == QWAX_FTB_VHDL_RECORD ? QWAX_TCB_RECORD_END : QWAX_TCB_STRUCT_END, nullptr, false, false);
    }

    // ---- composite signals ------------------------------------------------------------
    bool ReportsComposite(int ft) const { return moduleBase_ && !expand_ && clientIds_ && disk_->IsMDFCompositeSig(ft); }
    bool Composite(int ft, uint8_t dir, int kind, char* name, int level, uint64_t count) {
        if (!Record()) return false;
        // Tested before the call, because the composite is given the array pointer and stands for
        // the next count idcodes in it.
        if (idsUsed_ + count > idsCap_) {
            sysWarn("The members of a field-typed var exceed its flatten count.\n");
            return Fail(-1);
        }
        const qwaxRC rc =
            disk_->CallBackMDFCompositeSig(ft, dir, kind, t_.client_member_ids, name, level, 0, cb_, client_, buf_);
        if (rc != 0) return Fail(rc);
        // The whole run of idcodes is skipped at once, so the next member starts behind it: after
        // a composite of 4 leaves the fifth entry is next.
        t_.client_member_ids += count;
        idsUsed_ += count;
        return true;
    }

    // ---- the walk by kind ----------------------------------------------------------------
    void Walk(int idcode, const qwrFieldMemberData* m, int self, const char* name, unsigned& counter, uint8_t dir,
              int kind);
    bool SCMember(int ft, char* name, int idcode, bool listed = false);
    bool Array(const qwrFieldUnpackedArrayMemberData* a, const char* name, int level, int& idcode, uint8_t dir,
               int kind, int arrayKind, int self, unsigned& counter);
    bool StructMembers(const qwrFieldStructDesc* s, int& idcode, unsigned& counter, uint8_t dir, int kind);

    qwrDisk* disk_;
    qwrFieldTables& t_;
    qwaxTreeCBFunc cb_;
    void* client_;
    qwrScanBuf* buf_;
    char flagA_, flagB_;
    bool moduleBase_ = false, mbCallback_ = false, expand_ = true, clientIds_ = false, enumConv_ = false;
    bool streamlined_ = false;
    int first_ = 0;
    // Each cap has its running count beside it: leaves reported, idcodes taken from the caller's
    // array, and records of any sort including brackets and walks.
    uint64_t leafCap_ = 0, leaves_ = 0, idsCap_ = 0, idsUsed_ = 0, recordCap_ = 0, records_ = 0;
    // The types open at the moment, outermost first; the first depth_ entries count. Members
    // pushes and pops them and refuses to go past the end.
    int32_t path_[kMaxNesting] = {};
    unsigned depth_ = 0;
    qwaxRC rc_ = 0;
};

bool Expansion::EnumLeaf(char* name, int idcode, int base, int enumFt, uint8_t dir, int kind) {
    // The range and code of the base: a predefined type's, or those of a
    // one-dimensional bit vector.
    int32_t left = 0, right = 0;
    uint8_t code = 0;
    bool suffix = false;
    if (const qwrFieldBaseType* row = qwrFieldBaseTypeRow(base)) {
        left = row->left;
        right = row->right;
        code = row->bpb;
        // The same types get a range suffix here as in FillFieldVarDataAndCallBack, so an enum
        // leaf and a plain leaf of one base are named alike.
        suffix = (base >= 6 && base <= 15) || base == 18;
    } else {
        const qwrFieldMemberData* m = disk_->GetFieldMemberDataByIdcode(base);
        const auto* a = m != nullptr && m->kind == QWAX_FTB_MD_PACKED_ARRAY
                            ? static_cast<const qwrFieldUnpackedArrayMemberData*>(m->data)
                            : nullptr;
        const qwrFieldBaseType* elem = a != nullptr ? qwrFieldBaseTypeRow(a->elem) : nullptr;
        // Any other user-defined base has no single bit range to show, so it is refused. A base of
        // one dimension 3 to 0 over a single-bit type passes and gives the leaf that range.
        if (a == nullptr || a->dim != 1 || elem == nullptr || !IsSingleBitFieldType(a->elem)) {
            sysWarn("The base of enumeration %d is not a bit vector.\n", enumFt);
            return Fail(-1);
        }
        left = a->ranges[0].left;
        right = a->ranges[0].right;
        code = elem->bpb;
        suffix = true;
    }
    if (!Leaf(idcode, 1)) return false;
    Name nm;
    if (!LeafName(nm, name, suffix && !t_.no_range_suffix, left, right)) return Fail(-1);
    qwaxTreeCBDataFieldVar rec{};
    rec.var.name = nm.str();
    rec.var.lbitnum = left;
    rec.var.rbitnum = right;
    rec.var.bytes_per_bit = code;
    rec.field_id = enumFt;
    MapFieldTypeToVarType(base, kind, rec.var.type, rec.var.dtidcode);
    // Filled before the report, as this call may replace the idcode and sets up the var that the
    // client will ask about.
    if (const qwaxRC rc = ModuleBaseLeaf(disk_, rec.var, idcode, dir, buf_, 0, 0)) return Fail(rc);
    if (enumConv_) {
        // The leaf of a client that knows data types only: the enum's dummy one.
        int dt = 0;
        if (GetEnumDummyDTIdcode(disk_, enumFt, dt) != 0) return Fail(-1);
        // Replaces the data type that the base alone would give, so the client finds the enum
        // under the idcode the conversion reported.
        rec.var.dtidcode = static_cast<uint16_t>(dt);
        if (cb_ != nullptr) (void)cb_(QWAX_TCB_VAR, client_, &rec.var);
    } else if (cb_ != nullptr) {
        (void)cb_(QWAX_TCB_FIELD_VAR, client_, &rec);
    }
    // The first leaf has used the idcode its var came with; from now on module-base leaves read
    // theirs from the var stream.
    t_.ids_from_stream = 1;
    return true;
}

bool Expansion::SCMember(int ft, char* name, int idcode, bool listed) {
    // A member at an idcode of the var's own run counts as one of its
    // leaves; an entry of a TLM FIFO is whatever var the list names.
    if (!(listed ? Record() && Spend() : Leaf(idcode, 0))) return false;
    // The member's var is prepared before it is reported. Its own type is not walked here: a
    // nested struct or array goes out as one var whose field_id names the type.
    qwrVar* var = disk_->GetVarPtrByVarIdcode(idcode);
    if (var == nullptr) return Fail(-1);
    qwrSCMemberRecord rec{};
    InitSCMemberRecord(disk_, rec, ft, name, idcode);
    if (const qwaxRC rc = disk_->SetCoreSCVarInfo(var, rec)) return Fail(rc);
    if (cb_ != nullptr) (void)cb_(QWAX_TCB_VAR, client_, &rec);
    return true;
}

bool Expansion::StructMembers(const qwrFieldStructDesc* s, int& idcode, unsigned& counter, uint8_t dir, int kind) {
    for (uint32_t i = 0; i < s->count && Ok(); ++i) {
        const int mi = s->members[i];
        char* si = s->names[i];
        uint64_t f = 1;
        // A member with no member data is one leaf and keeps the count of 1. Its name is passed
        // without its parent's, because StructBegin has already entered the struct's level.
        if (disk_->GetFieldMemberDataByIdcode(mi) != nullptr) {
            if (!Flatten(mi, f)) return false;
            if (ReportsComposite(mi)) {
                if (!Composite(mi, dir, kind, si, 0, f)) return false;
            } else if (!Members(idcode, mi, si, counter, dir, kind)) {
                return false;
            }
        } else if (!Fill(si, idcode, mi, false, 0, 0, dir, kind)) {
            return false;
        }
        // The next member starts behind all leaves of this one: with counts 3 and 1 from idcode
        // 100, the members begin at 100 and 103 and the run ends at 104.
        if (!Advance(idcode, f)) return false;
    }
    return Ok();
}

void Expansion::Walk(int idcode, const qwrFieldMemberData* m, int self, const char* name, unsigned& counter,
                     uint8_t dir, int kind) {
    Name nm;
    switch (m->kind) {
        case QWAX_FTB_ENUM:
        case QWAX_FTB_VHDL_PHYSICAL: {
            const int b = static_cast<const qwrFieldBaseDesc*>(m->data)->base;
            if (!nm.Set("%s", name)) {
                Fail(-1);
                return;
            }
            // A client that can take the enum itself gets one leaf naming it. Any other client
            // sees the base type instead: its members when it is a user type, else a plain leaf.
            if ((mbCallback_ && moduleBase_) || enumConv_) {
                (void)EnumLeaf(nm.str(), idcode, b, self, dir, kind);
            } else if (!qwrIsPredefinedFieldType(b)) {
                (void)Members(idcode, b, name, counter, dir, kind);
            } else {
                (void)Fill(nm.str(), idcode, b, false, 0, 0, dir, kind);
            }
            return;
        }
        case QWAX_FTB_C_ARRAY: {
            const auto* d = static_cast<const qwrFieldSizedDesc*>(m->data);
            uint64_t f = 1;
            if (!Flatten(d->base, f)) return;
            for (uint64_t i = 0; i < d->size && Ok(); ++i) {
                // Elements are named from the highest index down while idcodes rise: for size 4
                // the first idcode belongs to [3] and the last run to [0]. Under an unnamed parent
                // the elements stay unnamed.
                const bool named = name[0] ? nm.Set("%s[%llu]", name, static_cast<unsigned long long>(d->size - 1 - i))
                                           : nm.Set("%s", "");
                if (!named) {
                    Fail(-1);
                    return;
                }
                if (!SCMember(d->base, nm.str(), idcode) || !Advance(idcode, f)) return;
            }
            return;
        }
        case QWAX_FTB_STRUCT:
        case QWAX_FTB_UNION: {
            const auto* s = static_cast<const qwrFieldStructDesc*>(m->data);
            // Union members are laid out like struct members, each behind the other with idcodes
            // of its own; they do not share one.
            for (uint32_t i = 0; i < s->count && Ok(); ++i) {
                uint64_t f = 1;
                if (!Flatten(s->members[i], f)) return;
                if (!Dotted(nm, name, s->names[i])) {
                    Fail(-1);
                    return;
                }
                if (!SCMember(s->members[i], nm.str(), idcode) || !Advance(idcode, f)) return;
            }
            return;
        }
        case QWAX_FTB_SC_BASE:
        case QWAX_FTB_SC_FIX:
        // These have no members to report. The walk itself was counted by Members, which is what
        // bounds a long array of them.
        case QWAX_FTB_SC_ENUM: return;
        case QWAX_FTB_FIFO: {
            const auto* d = static_cast<const qwrFieldSizedDesc*>(m->data);
            static const char* const kWords[] = {"waiting_for_read", "waiting_for_write"};
            for (int w = 0; w < 2; ++w) {
                if (!Dotted(nm, name, kWords[w])) {
                    Fail(-1);
                    return;
                }
                // The two state vars sit directly behind the FIFO's own idcode: for a FIFO at 100
                // they are 101 and 102.
                if (!SCMember(31, nm.str(), idcode + 1 + w)) return;
            }
            uint64_t f = 1;
            if (!Flatten(d->base, f)) return;
            int id = idcode;
            // The data starts behind the FIFO and its two state vars. For a FIFO at 100 with
            // elements of 2 leaves, data[0] is at 103 and data[1] at 105.
            if (!Advance(id, 3)) return;
            for (uint64_t i = 0; i < d->size && Ok(); ++i) {
                const bool named = name[0] ? nm.Set("%s.data[%llu]", name, static_cast<unsigned long long>(i))
                                           : nm.Set("data[%llu]", static_cast<unsigned long long>(i));
                if (!named) {
                    Fail(-1);
                    return;
                }
                if (!SCMember(d->base, nm.str(), id) || !Advance(id, f)) return;
            }
            return;
        }
        case QWAX_FTB_TLM_FIFO: {
            const auto* d = static_cast<const qwrFieldSizedDesc*>(m->data);
            // The list of TLM data is read on first need and serves the later FIFOs as well.
            if (!disk_->data20->side.tlm.Exists() && disk_->ReadTLMList() != 0) {
                Fail(-1);
                return;
            }
            const qwaxTLMFIFOData* tlm = disk_->GetTLMElem(idcode);
            if (tlm == nullptr) {
                sysWarn("The TLM FIFO var %d has no TLM data.\n", idcode);
                Fail(-1);
                return;
            }
            uint32_t from = 0;
            // The counter remembers how far an earlier call got. Zero means a first visit, which
            // also reports the three fixed members; otherwise it is one more than the entries
            // already reported.
            if (counter == 0) {
                static const char* const kWords[] = {"size", "waiting_for_read", "waiting_for_write"};
                for (int w = 0; w < 3; ++w) {
                    if (!Dotted(nm, name, kWords[w])) {
                        Fail(-1);
                        return;
                    }
                    if (!SCMember(w == 0 ? 24 : 31, nm.str(), idcode + 1 + w)) return;
                }
            } else {
                from = counter - 1;
            }
            for (uint32_t e = from; e < tlm->count && Ok(); ++e) {
                const bool named = name[0] ? nm.Set("%s.data[%u]", name, e) : nm.Set("data[%u]", e);
                if (!named) {
                    Fail(-1);
                    return;
                }
                // An entry's idcode comes from the list and may lie outside the var's own run, so
                // it counts as a record and against the shared budget but is not checked against
                // the run.
                if (!SCMember(d->base, nm.str(), tlm->members[e], true)) return;
            }
            // The added 1 keeps a visited FIFO without entries apart from one not visited yet.
            // After 5 entries the counter is 6, and a later call that finds 8 goes on with
            // data[5].
            counter = tlm->count + 1;
            return;
        }
        case QWAX_FTB_UNPACKED_ARRAY:
        case QWAX_FTB_MD_PACKED_ARRAY:
        case QWAX_FTB_UNPACKED_ARRAY2:
        case QWAX_FTB_VHDL_ARRAY: {
            const auto* a = static_cast<const qwrFieldUnpackedArrayMemberData*>(m->data);
            // A client opening a composite signal names the level of the
            // type it opens; an element type below it starts at its own
            // first dimension.
            const int level = clientIds_ && depth_ == 1 ? static_cast<int>(counter) : 0;
            (void)Array(a, name, level, idcode, dir, kind, m->kind, self, counter);
            return;
        }
        case QWAX_FTB_VECTOR: {
            // Outside module-base files the caller's direction and kind are set aside, and the
            // leaf is typed as in a plain tree walk.
            const auto* v = static_cast<const qwrFieldVectorDesc*>(m->data);
            if (!nm.Set("%s", name)) {
                Fail(-1);
                return;
            }
            (void)Fill(nm.str(), idcode, v->base, true, v->left, v->right, moduleBase_ ? dir : 0,
                       moduleBase_ ? kind : kKindTree);
            return;
        }
        case QWAX_FTB_TAGGED_UNION: {
            const auto* s = static_cast<const qwrFieldStructDesc*>(m->data);
            if (!nm.Set("%s", name)) {
                Fail(-1);
                return;
            }
            // The tag is reported as a member of its own, so the count is one more than the
            // description holds.
            StructBegin(nm.str(), s->count + 1, m->kind);
            // The tag takes the union's first idcode; the members follow.
            const uint8_t saved = t_.no_range_suffix;
            // Keeps the tag's name exactly as written, whatever range its enum has. The former
            // setting returns before the members are walked, so their names follow the caller's
            // choice.
            t_.no_range_suffix = 1;
            char tagName[] = "$tagged";
            if (disk_->GetFieldMemberDataByIdcode(s->tag_enum) != nullptr) (void)Members(idcode, s->tag_enum, tagName, counter, dir, kind);
            else if (qwrIsPredefinedFieldType(s->tag_enum)) (void)Fill(tagName, idcode, s->tag_enum, false, 0, 0, dir, kind);
            else Fail(-1);
            t_.no_range_suffix = saved;
            if (Ok() && Advance(idcode, 1)) (void)StructMembers(s, idcode, counter, dir, kind);
            // Reached after a failure as well, because the struct level entered above must be left
            // again.
            StructEnd(m->kind);
            return;
        }
        default: {
            const auto* s = static_cast<const qwrFieldStructDesc*>(m->data);
            if (!nm.Set("%s", name)) {
                Fail(-1);
                return;
            }
            // What remains here are the struct, union and record kinds, which share one
            // description; StructBegin and StructEnd choose the record kind between them.
            StructBegin(nm.str(), s->count, m->kind);
            (void)StructMembers(s, idcode, counter, dir, kind);
            StructEnd(m->kind);
            return;
        }
    }
}

bool Expansion::Array(const qwrFieldUnpackedArrayMemberData* a, const char* name, int level, int& idcode,
                      uint8_t dir, int kind, int arrayKind, int self, unsigned& counter) {
    // The level may come from the client's counter, so it is checked against the dimensions before
    // it indexes the ranges.
    if (a == nullptr || name == nullptr || a->dim == 0 || level < 0 || static_cast<uint32_t>(level) >= a->dim)
        return Fail(-1);
    const int k = static_cast<int>(a->dim);
    const int e = a->elem;
    const bool bitVector = arrayKind == QWAX_FTB_MD_PACKED_ARRAY && IsSingleBitFieldType(e);
    // The last dimension walked element by element. For a packed array of single bits the
    // innermost dimension is the leaf's bit range instead: with dimensions 3 to 0 and 7 to 0, the
    // walk covers the first and reports 4 leaves of 8 bits.
    int last = k - 1;
    if (bitVector && k > 1) last = k - 2;
    const qwaxRangePair& dl = a->ranges[level];
    Name bracket;
    const bool named = expand_ && !t_.no_range_suffix ? bracket.Set("%s[%d:%d]", name, dl.left, dl.right)
                                                      : bracket.Set("%s", name);
    if (!named) return Fail(-1);
    if (bitVector && k == 1) {
        // The whole array is one bit vector.
        const uint8_t saved = t_.no_range_suffix;
        // When composites are expanded the range is already in the name, or was suppressed on
        // purpose, so the leaf must not add it again. Otherwise the name is still plain and the
        // leaf adds it.
        t_.no_range_suffix = expand_ ? 1 : 0;
        const bool ok = Fill(bracket.str(), idcode, e, true, dl.left, dl.right, dir, kind);
        t_.no_range_suffix = saved;
        return ok && Advance(idcode, 1);
    }
    // The innermost dimension of a bit vector cannot be opened as an array level of its own.
    if (level > last) return Fail(-1);
    ArrayBegin(bracket.str(), Span(dl));
    Name base;
    if (!base.Set("%s", name)) return Fail(-1);
    if (!expand_ && clientIds_) {
        // A composite opened on request may carry its range in its name; the last bracket is cut
        // so that the elements of mem[3:0] become mem[3], mem[2] and so on.
        if (char* cut = std::strrchr(base.str(), '[')) *cut = 0;
    }
    // Elements follow the declared direction: 3 to 0 counts down and 0 to 3 counts up, while
    // idcodes rise in both cases.
    const int step = dl.left <= dl.right ? 1 : -1;
    const uint64_t n = Span(dl);
    Name nm;
    // Kept in 64 bits, because the index steps once past the right bound before the loop ends,
    // which would overflow at the limits of 32 bits.
    int64_t index = dl.left;
    if (level == last) {
        const bool hasMembers = disk_->GetFieldMemberDataByIdcode(e) != nullptr;
        uint64_t f = 1;
        if (hasMembers && !Flatten(e, f)) return false;
        const qwaxRangePair& dk = a->ranges[k - 1];
        for (uint64_t i = 0; i < n && Ok(); ++i, index += step) {
            if (!nm.Set("%s[%lld]", base.str(), static_cast<long long>(index))) return Fail(-1);
            if (!hasMembers) {
                if (bitVector) {
                    const uint8_t saved = t_.no_range_suffix;
                    // The element's name holds just its index, so the bit range is added here,
                    // giving names such as a[3][7:0]. The former setting is put back before a
                    // failure is acted on.
                    t_.no_range_suffix = 0;
                    const bool ok = Fill(nm.str(), idcode, e, true, dk.left, dk.right, dir, kind);
                    t_.no_range_suffix = saved;
                    if (!ok) return false;
                } else if (!Fill(nm.str(), idcode, e, false, 0, 0, dir, kind)) {
                    return false;
                }
                if (!Advance(idcode, 1)) return false;
            } else if (ReportsComposite(e)) {
                // The running idcode is left alone here, since a closed composite takes its
                // idcodes from the client's array.
                if (!Composite(e, dir, kind, nm.str(), 0, f)) return false;
            } else {
                if (!Members(idcode, e, nm.str(), counter, dir, kind) || !Advance(idcode, f)) return false;
            }
        }
    } else {
        const bool composites = mbCallback_ && !expand_ && clientIds_;
        // Used as the number of idcodes that one element of this dimension takes. For dimensions 1
        // to 0 and 3 to 0 with one-leaf elements, each row at level 0 takes 4.
        const uint32_t stride = a->strides != nullptr ? a->strides[level + 1] : QWR_FT_FLATTEN_UNKNOWN;
        if (composites && stride == QWR_FT_FLATTEN_UNKNOWN) return Fail(-1);
        for (uint64_t i = 0; i < n && Ok(); ++i, index += step) {
            if (!nm.Set("%s[%lld]", base.str(), static_cast<long long>(index))) return Fail(-1);
            if (composites) {
                // The row is reported under the array's own type with the next level, so that a
                // client opening it comes back with that level in the counter.
                if (!Composite(self, dir, kind, nm.str(), level + 1, stride)) return false;
            } else if (!Array(a, nm.str(), level + 1, idcode, dir, kind, arrayKind, self, counter)) {
                return false;
            }
        }
    }
    ArrayEnd();
    return Ok();
}

}  // namespace

// ---- leaf var type ------------------------------------------------------------------------------

void MapFieldTypeToVarType(int ft, int kind, uint8_t& var_type, uint16_t& dt_idcode) {
    // The field type gives a first var type, and the kind may then override it below. User types
    // and predefined ones not named here fall to var type 4 without a data type.
    dt_idcode = 0;
    if ((ft >= 0 && ft <= 1) || (ft >= 4 && ft <= 9) || (ft >= 12 && ft <= 15)) var_type = kind == 0 ? 4 : 15;
    else if (ft == 2 || ft == 3 || ft == 60) var_type = 4;
    else if (ft == 10 || ft == 11) var_type = 1;
    else if (ft == 16 || ft == 17 || ft == 21) var_type = 3;
    else if (ft == 18) var_type = 7;
    else if (ft == 19 || ft == 65) var_type = 63;
    else if (ft == 20) var_type = 0;
    else if (ft == 61) var_type = 20;
    else if (ft == 64) {
        var_type = 24;
        dt_idcode = 255;
    } else if (ft >= 66 && ft <= 71) {
        static const uint16_t kDT[] = {33, 32, 35, 41, 45, 42};
        var_type = 0;
        // Indexed from 66, so type 66 gives data type 33 and type 71 gives 42. Type 72 has no
        // entry and goes to the default branch.
        dt_idcode = kDT[ft - 66];
    } else {
        var_type = 4;
    }
    // The override touches the var type alone and leaves the data type chosen above. Kind 1 spares
    // types 19 and 65, whereas kinds 3, 4 and 5 replace any type.
    switch (kind) {
        case 1:
            if (ft != 19 && ft != 65) var_type = 2;
            break;
        case 3: var_type = 32; break;
        case 4:
        case 5: var_type = 33; break;
        default: break;
    }
}

// ---- one leaf -------------------------------------------------------------------------------------

qwaxRC qwrDisk::FillFieldVarDataAndCallBack(char* name, int idcode, int ft, char has_range, int left, int right,
                                            qwaxTreeCBFunc cb, void* client_data, uint8_t direction, int kind,
                                            qwrScanBuf* buf, char flag_a, char flag_b) {
    if (data20 == nullptr || name == nullptr) return -1;
    qwrFieldTables& t = *data20->ftypes;
    const bool mb = IsEnableModuleBase() != 0;
    int32_t l = 0, r = 0;
    uint8_t code = 0;
    bool suffix = false;
    // A range given by the caller wins over the type's own, and the bytes-per-bit code then stays
    // 0 until the module-base step. Suffixes are given in module-base files only.
    if (has_range) {
        l = left;
        r = right;
        suffix = mb;
    } else if (const qwrFieldBaseType* row = qwrFieldBaseTypeRow(ft)) {
        l = row->left;
        r = row->right;
        code = row->bpb;
        suffix = mb && ((ft >= 6 && ft <= 15) || ft == 18);
    }
    Name nm;
    if (!LeafName(nm, name, suffix && !t.no_range_suffix, l, r)) return -1;
    qwaxTreeCBDataVar rec{};
    rec.name = nm.str();
    rec.lbitnum = l;
    rec.rbitnum = r;
    rec.bytes_per_bit = code;
    rec.is_void_var = ft == 65 ? 1 : 0;
    MapFieldTypeToVarType(ft, kind, rec.type, rec.dtidcode);
    rec.idcode = idcode;
    if (mb) {
        if (const qwaxRC rc = ModuleBaseLeaf(this, rec, idcode, direction, buf, flag_a, flag_b)) return rc;
    }
    // Set once a leaf is through, so the next module-base leaf reads its idcode from the var
    // stream.
    t.ids_from_stream = 1;
    // A streamlined file reports a leaf as it reports a var: by its idcode
    // list, under the placeholder idcode, queued, or not at all.
    const qwrTreeData& tree = *data20->tree;
    if (tree.streamlined && !tree.event_tree_mode && cb != nullptr) {
        qwaxStreamlinedVarIdcodeList* list = nullptr;
        bool done = false;
        if (const qwaxRC rc = qwrStreamlinedLeaf(this, rec, &list, &done); rc != 0 || done) return rc;
        // Three outcomes are told apart: the leaf was already dealt with, it has an idcode list to
        // be expanded, or neither holds and it is reported below like any var.
        if (list != nullptr) return ExpandSecondIndexVar(&rec, list, 0);
    }
    if (cb != nullptr) (void)cb(QWAX_TCB_VAR, client_data, &rec);
    return 0;
}

// ---- SystemC members ------------------------------------------------------------------------------

qwaxRC qwrDisk::SetCoreSCVarInfo(qwrVar* var, qwrSCMemberRecord& rec) {
    if (var == nullptr || data20 == nullptr) return -1;
    const int64_t span = int64_t{rec.lbitnum} - rec.rbitnum;
    // Checked before the shift below; a code of 255 means that the type has no value size.
    if (rec.bytes_per_bit > 3) {
        sysWarn("The SystemC member %s has no value size.\n", rec.name ? rec.name : "");
        return -1;
    }
    // The value takes one unit for each bit, doubled once for each step of the code: 31 to 0 with
    // code 0 gives 32 bytes, a single bit with code 3 gives 8.
    const uint64_t bytes = (static_cast<uint64_t>(span < 0 ? -span : span) + 1) << rec.bytes_per_bit;
    if (bytes > UINT32_MAX) {
        sysWarn("The value of var %s is too large.\n", rec.name ? rec.name : "");
        return -1;
    }
    // Size checks come first and this allocation next, so a member refused for its size leaves the
    // var's range and type bits as they were.
    if (qwrNewSCMemberExtraInf(this, var, rec.field_id) == nullptr) return -1;
    // Only the type and bytes-per-bit fields are cleared and rewritten; the var's other
    // information bits are kept, with bit 24 set in addition.
    var->inf = (var->inf & ~(QWR_VAR_INF_TYPE | QWR_VAR_INF_BYTES_PER_BIT)) |
               uint32_t{rec.type} << QWR_VAR_INF_TYPE_SHIFT | rec.bytes_per_bit | (1u << 24);
    var->lbitnum = rec.lbitnum;
    var->rbitnum = rec.rbitnum;
    var->byte_count = static_cast<uint32_t>(bytes);
    var->fill_state[0] = 1;
    var->fill_state[1] = 0;
    return 0;
}

// ---- entry points ---------------------------------------------------------------------------------

qwaxRC qwrDisk::GetFieldMemberByIdcode(qwaxTreeCBFunc cb, void* client_data, int idcode, int ft_idcode, char* name,
                                       unsigned& counter, uint8_t direction, int kind, char flag_a, char flag_b) {
    if (!qwaxIsMagic20(magic) || data20 == nullptr) return -1;
    qwrFieldTables& t = *data20->ftypes;
    // Without the table no user type has been entered, so there is nothing to expand.
    if (t.member_table == nullptr) return -1;
    const qwrFieldMemberData* m = GetFieldMemberDataByIdcode(ft_idcode);
    if (m == nullptr) return -1;
    qwrTreeData& tree = *data20->tree;
    if (const qwaxRC rc = qwrTreeScanBuf(this, &tree.var_sbuf, QWR_SBUF_TYPE_VAR, QWR_SBUF_STREAM_VAR)) return rc;
    // The leaves one var may report: its type's flatten count (for the
    // SystemC kinds, whose members are other vars, the var storage decides)
    // and never more than the file has var idcodes. A type whose count is
    // not known (an array whose elements are fields, which have no member
    // data) is bounded by the var idcodes alone.
    const uint64_t maxIds = uint64_t{GetMaxVarIdcode()} + 1;
    uint64_t leaves = maxIds;
    if (!IsSCKind(m->kind) && m->flatten != QWR_FT_FLATTEN_UNKNOWN && m->flatten < leaves) leaves = m->flatten;
    uint64_t ids = 0;
    if (t.client_member_ids != nullptr) {
        // The caller's array holds as many idcodes as the composite it came
        // from reported.
        ids = m->flatten;
        if (IsArrayKind(m->kind) && counter > 0) {
            const auto* a = static_cast<const qwrFieldUnpackedArrayMemberData*>(m->data);
            // For an array the counter is the level being opened, so the length is that of the
            // part below it and not of the whole array. A level the array does not have gives 0.
            ids = a != nullptr && counter < a->dim && a->strides != nullptr ? a->strides[counter] : 0;
        }
        // An unknown length is treated as none, so the first leaf that wants an idcode from the
        // array fails instead of reading past its end.
        if (ids == QWR_FT_FLATTEN_UNKNOWN) ids = 0;
    }
    Expansion x(this, cb, client_data, tree.var_sbuf, flag_a, flag_b);
    x.Bound(idcode, leaves, ids);
    char empty[] = "";
    (void)x.Members(idcode, ft_idcode, name != nullptr ? name : empty, counter, direction, kind);
    // The walk's own return value says no more than whether it failed; the code of the first
    // failure is kept in the expansion.
    return x.Result();
}

qwaxRC qwrDisk::ExpandFieldVar(qwaxTreeCBDataVar& rec) {
    if (data20 == nullptr) return -1;
    qwrTreeData& tree = *data20->tree;
    // With no callback there is nobody to report to, which counts as success.
    if (tree.cb == nullptr) return 0;
    if (rec.extra_inf == nullptr) return -1;
    int32_t ft = 0;
    // The field-type idcode is the first word of the var's extra information; it is copied out
    // because the record's own type is not known here.
    std::memcpy(&ft, rec.extra_inf, sizeof ft);
    // Starts at zero for each var, so an array opens at its first dimension and a TLM FIFO reports
    // its fixed members and all of its entries.
    unsigned counter = 0;
    return GetFieldMemberByIdcode(tree.cb, tree.client_data, rec.idcode, ft, rec.name, counter, 0, kKindTree, 0, 0);
}
