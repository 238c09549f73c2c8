// The reason-code queries of the reader object: which vars carry reason
// codes, their texts and descriptions, their thru types, and the printer.
//
// The records are read with the file's side tables (file/sidetables.h): per
// var a list of string-value indexes (-1 for none), and per file a table of
// (code index, description index) pairs. The queries turn indexes into the
// strings of the file's string values; an index outside them fails the
// query instead of being read.
#include <cstdio>

#include "file/qwrData20.h"
#include "file/sidetables.h"
#include "load/qwrRealObject.h"
#include "reader/vrtlcombine.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

// The file's string values (index 0: the main value-change file).
struct StringTable {
    // Both members are borrowed: the struct has no destructor and frees neither the array nor the
    // strings it points to.
    char** arr = nullptr;
    uint32_t size = 0;

    // The string at idx, or null when idx is outside the table.
    bool Has(int idx) const { return idx >= 0 && static_cast<uint32_t>(idx) < size && arr != nullptr; }
    // A null result has two meanings, an index outside the table or an entry that is itself null.
    // Callers that must fail on the first case ask Has before they call this.
    char* At(int idx) const { return Has(idx) ? arr[idx] : nullptr; }
};

// What the printer shows for a string the table leaves empty.
const char* Shown(const char* text) { return text != nullptr ? text : "(null)"; }

// Asks the source that holds a virtual idcode, with its own idcode, until
// one answers 0: a split file maps the idcode to one source, a stitched or
// streamlined file to a list of them. An idcode no source holds gives -1.
template <class Ask>
qwaxRC askMapped(qwrRealObject* v, int idcode, Ask ask) {
    // Set by each mapping call to the idcode the chosen source itself uses; the virtual idcode is
    // never passed on to ask.
    int real = 0;
    if (v->vrtl_file_type == 2) {
        qwrRealObject* src = v->GetRealObjAndVarIdcodeByVirtualVarIdcode(idcode, real);
        return src != nullptr ? ask(src, real) : -1;
    }
    // The list holds virtual idcodes and ends at the first -1. Each entry still has to be mapped
    // to a source and to that source's own idcode.
    int* list = nullptr;
    if (const qwaxRC rc = v->GetIdcodeArrFromVrtlStitchTableByIdcode(idcode, list); rc != 0) return rc;
    qwaxRC rc = 0;
    for (int k = 0; list[k] != -1; ++k) {
        qwrRealObject* src = v->GetRealObjAndVarIdcodeByVirtualVarIdcode(list[k], real);
        // An entry that maps to no source ends the search at once, whereas a source that answers
        // non-zero only moves it on to the next entry.
        if (src == nullptr) return -1;
        if ((rc = ask(src, real)) == 0) return 0;
    }
    // Reached when no source answered 0, so the caller sees the code of the last source asked.
    return rc;
}

// The pointer and size are taken as they stand at the call. The queries therefore run
// ReadStringTypeVC first and build the table afterwards; a table built earlier could miss the
// loaded strings.
StringTable Strings(qwrDisk* disk) { return StringTable{disk->GetStrVCArr(0u), disk->GetStrVCArrSize(0u)}; }

// The thru types of one var fill a per-file buffer first made this large.
constexpr uint32_t kThruTypeFirst = 65536;
// The highest thru type that is accepted; a larger value is reported and stored as 0.
constexpr int kThruTypeMax = 12;

// Makes room for n pointers in both arrays of a (codes, texts) pair, keeping
// arrays that are already large enough: 0, or -3 (nothing kept) after the
// message.
qwaxRC EnsureTextPairs(char**& codes, char**& texts, uint32_t& cap, uint32_t n, const char* tag) {
    // Kept arrays still hold the pairs of the previous call, so the caller must overwrite each of
    // the n entries it hands out.
    if (codes != nullptr && texts != nullptr && cap >= n) return 0;
    // The old contents are not copied, since callers refill the arrays from the start. Pointers
    // that an earlier query handed out become invalid here.
    qwrFree(codes);
    qwrFree(texts);
    // Cleared before the allocations, so that a failure leaves no freed pointer behind and no
    // capacity that would pass the test above next time.
    codes = texts = nullptr;
    cap = 0;
    // An empty table still gets one entry: a request for zero bytes may give null, which would be
    // taken for a failed allocation.
    const uint32_t want = n != 0 ? n : 1;
    codes = static_cast<char**>(qwrCalloc(want, sizeof(char*), tag));
    if (codes != nullptr) texts = static_cast<char**>(qwrCalloc(want, sizeof(char*), tag));
    // If the first allocation failed, the second was not tried; if the second failed, only the
    // first has to be freed. In both cases texts is already null.
    if (codes == nullptr || texts == nullptr) {
        qwrFree(codes);
        codes = nullptr;
        sysWarn("Failed to allocate memory in qwrGetAllReasonCode().\n");
        return -3;
    }
    cap = want;
    return 0;
}

}  // namespace

char qwrRealObject::qwrHasReasonCode() {
    if (IsVrtl()) return vrtlcombine::Any(this, [](qwrRealObject* s) { return s->qwrHasReasonCode() != 0; });
    if (Gen() != qwrFileGen::V2x || data20 == nullptr) return 0;
    // A file with thru types keeps them in the same per-var records, as qwrGetThruTypeByIdcode
    // reads them, so its records do not count as reason codes.
    if (qwrHasThruType()) return 0;
    const int type = static_cast<int>(qwrDisk::GetFileType_Const());
    if (type == 11 || type == 12 || type == 13) return data20->side.reason_codes.Exists() ? 1 : 0;
    return DoesFileHasReasonCode();
}

// The arrays handed out belong to the var's element, not to the caller, and a later call for the
// same var rewrites them in place. The parameter codes receives the texts; the raw string indexes
// go out only through indexes, when that is not null.
qwaxRC qwrRealObject::qwrGetReasonCodeByIdcode(int idcode, int& count, char**& codes, char**& descriptions,
                                               char with_descriptions, unsigned int** indexes) {
    if (IsVrtl()) return VrtlGetReasonCode(idcode, count, codes, descriptions, with_descriptions, indexes);
    if (Gen() != qwrFileGen::V2x || data20 == nullptr) return -1;
    if (!qwrHasReasonCode()) {
        count = 0;
        return -1;
    }
    if (const qwaxRC rc = qwrDisk::ReadStringTypeVC(); rc != 0) return rc;
    qwaxReasonCodeElem* e = GetReasonCodeElem(idcode);
    if (e == nullptr) {
        count = 0;
        return -1;
    }
    const StringTable strings = Strings(this);
    for (uint32_t i = 0; i < e->count; ++i) {
        // A position without a code keeps its place as a null text, so that entry i of the texts,
        // descriptions and indexes describes the same position.
        if (e->codes[i] == -1) {
            e->texts[i] = nullptr;
        } else if (!strings.Has(e->codes[i])) {
            count = 0;
            return -1;
        } else {
            e->texts[i] = strings.At(e->codes[i]);
        }
    }
    // Set only after every index has passed the check, so a bad index never exposes a half-filled
    // text list.
    count = static_cast<int>(e->count);
    codes = e->texts;
    // Seen through the unsigned pointer, a missing code of -1 reads as 4294967295.
    if (indexes != nullptr) *indexes = reinterpret_cast<unsigned int*>(e->codes);
    if (!with_descriptions) {
        descriptions = nullptr;
        return 0;
    }
    // Allocated on the first call that wants descriptions and kept with the element. For a var
    // with no codes the pointer may stay null, together with a count of 0.
    if (e->descriptions == nullptr && e->count != 0) {
        e->descriptions =
            static_cast<char**>(qwrCalloc(e->count, sizeof(char*), "qwrRealObject::qwrGetReasonCodeByIdcode"));
        if (e->descriptions == nullptr) {
            sysWarn("Failed to allocate memory in qwrGetReasonCodeByIdcode().\n");
            return -3;
        }
    }
    const qwrSideTables& t = data20->side;
    for (uint32_t i = 0; i < e->count; ++i) {
        char* text = nullptr;
        if (e->codes[i] != -1) {
            // A linear search in which the first matching pair wins. With the pairs (5, 9) and (7,
            // 2), code 7 matches at p = 1, where entry 2 is 7, and entry 3 gives string index 2. A
            // code without a pair, or with a description index outside the table, gets a null
            // description and the query still succeeds.
            for (uint32_t p = 0; t.reason_desc != nullptr && p < t.reason_desc_count; ++p) {
                if (t.reason_desc[2 * p] != static_cast<uint32_t>(e->codes[i])) continue;
                text = strings.At(static_cast<int>(t.reason_desc[2 * p + 1]));
                break;
            }
        }
        e->descriptions[i] = text;
    }
    descriptions = e->descriptions;
    return 0;
}

// Lists the whole pair table of the file, whichever vars use the codes. The two arrays are kept
// per file and refilled by each call, so an earlier answer does not outlast the next one. A file
// of this generation without reason codes is no error here: it answers 0 with a count of 0, where
// the query by idcode answers -1.
qwaxRC qwrRealObject::qwrGetReasonCodesDescription(int& count, char**& codes, char**& descriptions) {
    if (IsVrtl()) return VrtlGetReasonCodesDescription(count, codes, descriptions);
    if (Gen() != qwrFileGen::V2x || data20 == nullptr) return 0;
    if (!qwrHasReasonCode()) {
        count = 0;
        return 0;
    }
    if (const qwaxRC rc = qwrDisk::ReadStringTypeVC(); rc != 0) return rc;
    if (const qwaxRC rc = ReadReasonCode(); rc != 0) return rc;
    qwrSideTables& t = data20->side;
    const uint32_t n = t.reason_desc != nullptr ? t.reason_desc_count : 0;
    if (const qwaxRC rc = EnsureTextPairs(t.reason_pair_codes, t.reason_pair_texts, t.reason_pair_cap, n,
                                          "qwrRealObject::qwrGetReasonCodesDescription");
        rc != 0)
        return rc;
    const StringTable strings = Strings(this);
    for (uint32_t i = 0; i < n; ++i) {
        // Table values above the int range turn negative in the cast, and Has then rejects them.
        const int code = static_cast<int>(t.reason_desc[2 * i]);
        const int text = static_cast<int>(t.reason_desc[2 * i + 1]);
        if (!strings.Has(code)) {
            count = 0;
            return -1;
        }
        t.reason_pair_codes[i] = strings.At(code);
        // Stricter than the query by idcode: one description index outside the table fails the
        // whole list.
        if (!strings.Has(text)) {
            t.reason_pair_texts[i] = nullptr;
            count = 0;
            return -1;
        }
        t.reason_pair_texts[i] = strings.At(text);
    }
    count = static_cast<int>(n);
    codes = t.reason_pair_codes;
    descriptions = t.reason_pair_texts;
    return 0;
}

// Kind 1 is answered by its last source alone. Kinds 2 to 4 join the lists of their sources in
// source order, and a code that occurs in several sources is listed once for each.
qwaxRC qwrRealObject::VrtlGetReasonCodesDescription(int& count, char**& codes, char**& descriptions) {
    if (sources == nullptr || src_count == 0) return 0;
    if (vrtl_file_type == 1) {
        qwrRealObject* last = sources[src_count - 1];
        return last != nullptr ? last->qwrGetReasonCodesDescription(count, codes, descriptions) : 0;
    }
    if (vrtl_file_type < 2 || vrtl_file_type > 4) return 0;
    // The first of two passes: it sizes the arrays once for all sources. Both passes must skip the
    // same sources, or the room would not match what is copied.
    uint64_t total = 0;
    for (uint16_t i = 0; i < src_count; ++i) {
        qwrRealObject* s = sources[i];
        if (s == nullptr || s->Gen() != qwrFileGen::V2x) continue;
        total += s->GetReasonCodeDescriptionCount();
    }
    // Checked on the 64-bit sum, before the cast to 32 bits below could cut it. With 8-byte
    // pointers the limit is 536870911 pairs.
    if (total > UINT32_MAX / sizeof(char*)) return -3;
    if (const qwaxRC rc = EnsureTextPairs(vrtl_reason_codes, vrtl_reason_texts, vrtl_reason_cap,
                                          static_cast<uint32_t>(total), "qwrRealObject::VrtlGetReasonCodesDescription");
        rc != 0)
        return rc;
    uint32_t at = 0;
    for (uint16_t i = 0; i < src_count; ++i) {
        qwrRealObject* s = sources[i];
        if (s == nullptr || s->Gen() != qwrFileGen::V2x) continue;
        int n = 0;
        char** c = nullptr;
        char** d = nullptr;
        if (const qwaxRC rc = s->qwrGetReasonCodesDescription(n, c, d); rc != 0) return rc;
        // A source whose table grew since it was counted adds no more than
        // was counted.
        for (int k = 0; k < n && at < total; ++k, ++at) {
            // Only pointers are copied; the strings stay with the source, so the joined list is
            // usable only as long as the sources keep them.
            vrtl_reason_codes[at] = c[k];
            vrtl_reason_texts[at] = d[k];
        }
    }
    // The number of pairs actually copied, which is below total when a source returns fewer than
    // it counted.
    count = static_cast<int>(at);
    codes = vrtl_reason_codes;
    descriptions = vrtl_reason_texts;
    return 0;
}

qwaxRC qwrRealObject::VrtlGetReasonCode(int idcode, int& count, char**& codes, char**& descriptions,
                                        char with_descriptions, unsigned int** indexes) {
    if (idcode < 0) return -1;
    if (vrtl_file_type == 1) {
        qwrRealObject* last = sources != nullptr && src_count != 0 ? sources[src_count - 1] : nullptr;
        // For this kind the idcode goes to the last source unchanged, without any mapping.
        return last != nullptr ? last->qwrGetReasonCodeByIdcode(idcode, count, codes, descriptions,
                                                                  with_descriptions, indexes)
                               : -1;
    }
    if (vrtl_file_type < 2 || vrtl_file_type > 4) {
        sysWarn("virtual file type error.\n");
        return -1;
    }
    // The outputs are captured by reference, so the source that answers fills the caller's
    // variables directly. A source that refuses may already have set count to 0 before the next
    // one is asked.
    return askMapped(this, idcode, [&](qwrRealObject* src, int real) {
        return src->qwrGetReasonCodeByIdcode(real, count, codes, descriptions, with_descriptions, indexes);
    });
}

qwaxRC qwrRealObject::qwrGetThruTypeByIdcode(int idcode, int& count, qwaxThruType*& types) {
    if (IsVrtl()) return qwrVrtlGetThruTypeByIdcode(idcode, count, types);
    // Cleared first, so that every failure below leaves the caller with a null pointer.
    types = nullptr;
    if (Gen() != qwrFileGen::V2x || data20 == nullptr || !qwrHasThruType()) return -1;
    if (const qwaxRC rc = qwrDisk::ReadStringTypeVC(); rc != 0) return rc;
    const qwaxReasonCodeElem* e = GetReasonCodeElem(idcode);
    if (e == nullptr) return -1;
    qwrSideTables& t = data20->side;
    // One buffer serves all vars of the file: the next query overwrites the types of the previous
    // one, and growing the buffer may move it. Callers must copy what they want to keep.
    if (t.thru_types == nullptr || t.thru_type_cap < e->count) {
        const uint32_t want = e->count > kThruTypeFirst ? e->count : kThruTypeFirst;
        int* grown = static_cast<int*>(qwrRealloc(t.thru_types, uint64_t{want} * sizeof(int),
                                                   "qwrRealObject::qwrGetThruTypeByIdcode"));
        // The result is tested before it is stored, so a failed growth leaves the recorded pointer
        // and capacity as they were.
        if (grown == nullptr) {
            sysWarn("Memory exhausted.\n");
            return -1;
        }
        t.thru_types = grown;
        t.thru_type_cap = want;
    }
    // The codes of a thru-type file count from the base the close header
    // gives.
    const int64_t base = data20->extend_close_hdr.ext_word192;
    for (uint32_t i = 0; i < e->count; ++i) {
        int type = 0;
        if (e->codes[i] != -1) {
            // Subtracted in 64 bits, so that no int overflow can occur. With a base of 100, code
            // 103 gives type 3 and 112 gives 12; 113 gives 13, which is reported and stored as 0.
            // Code 100 or lower gives 0 without a message, as does a missing code.
            const int64_t v = int64_t{e->codes[i]} - base;
            if (v >= 1 && v <= kThruTypeMax) {
                type = static_cast<int>(v);
            } else if (v > kThruTypeMax) {
                sysWarn("Exeed thru type max (%d).\n", static_cast<int>(v));
            }
        }
        t.thru_types[i] = type;
    }
    count = static_cast<int>(e->count);
    // The buffer is filled as int and handed out as qwaxThruType, which requires the two to have
    // the same size and representation.
    types = reinterpret_cast<qwaxThruType*>(t.thru_types);
    return 0;
}

// Chooses the source in the same way as VrtlGetReasonCode; the types returned lie in the buffer of
// the source that answered.
qwaxRC qwrRealObject::qwrVrtlGetThruTypeByIdcode(int idcode, int& count, qwaxThruType*& types) {
    if (idcode < 0) return -1;
    if (vrtl_file_type == 1) {
        qwrRealObject* last = sources != nullptr && src_count != 0 ? sources[src_count - 1] : nullptr;
        return last != nullptr ? last->qwrGetThruTypeByIdcode(idcode, count, types) : -1;
    }
    if (vrtl_file_type < 2 || vrtl_file_type > 4) {
        sysWarn("virtual file type error.\n");
        sysCnlAssert(__FILE__, __LINE__);
        return -1;
    }
    return askMapped(
        this, idcode, [&](qwrRealObject* src, int real) { return src->qwrGetThruTypeByIdcode(real, count, types); });
}

// Writes the pair table first and then the codes of each var, all to stderr. It answers 0 without
// printing when there is nothing to show. A bad index stops it with -1, and the lines before it
// have already been written.
qwaxRC qwrRealObject::qwrPrintReasonCode() {
    if (Gen() != qwrFileGen::V2x || data20 == nullptr || !DoesFileHasReasonCode()) return 0;
    if (const qwaxRC rc = qwrDisk::ReadStringTypeVC(); rc != 0) return rc;
    if (const qwaxRC rc = ReadReasonCode(); rc != 0) return rc;
    const qwrSideTables& t = data20->side;
    const StringTable strings = Strings(this);
    if (t.reason_desc != nullptr && t.reason_desc_count != 0) {
        std::fprintf(stderr, " =====  reason code & description  ======\n");
        for (uint32_t i = 0; i < t.reason_desc_count; ++i) {
            const int code = static_cast<int>(t.reason_desc[2 * i]);
            const int text = static_cast<int>(t.reason_desc[2 * i + 1]);
            if (!strings.Has(code) || !strings.Has(text)) return -1;
            std::fprintf(stderr, " [%d] Reason code :%s, Description :%s\n", static_cast<int>(i),
                         Shown(strings.At(code)), Shown(strings.At(text)));
        }
    }
    qwaxRC rc = 0;
    // The callback has no way to end the walk, so once rc is set the remaining elements return at
    // once and the first error is kept.
    t.reason_codes.ForEach([&](qwaxReasonCodeElem& e) {
        if (rc != 0) return;
        std::fprintf(stderr, " =====  id : %lld  ======\n", static_cast<long long>(e.idcode));
        for (uint32_t i = 0; i < e.count; ++i) {
            const int code = e.codes[i];
            if (code != -1 && !strings.Has(code)) {
                rc = -1;
                return;
            }
            // A var with a single position always gets a line, with "(null)" for a missing code.
            // Longer lists leave missing positions out but keep the numbering: the codes -1 and 4
            // print only the line for [1].
            if (e.count == 1) {
                std::fprintf(stderr, " reason code : %s\n", Shown(code != -1 ? strings.At(code) : nullptr));
            } else if (code != -1) {
                std::fprintf(stderr, " reason code[%d] : %s\n", static_cast<int>(i), Shown(strings.At(code)));
            }
        }
    });
    return rc;
}
