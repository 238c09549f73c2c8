// Dumps of runs whose elements are records: property results, transactions
// with their attributes and relations, coverage grades, lists with their
// keys, class instances with their attribute values, and the members of
// multi-dimensional arrays. Standard error, one group of lines per value change, under the
// conventions of the plain run dumps.
//
// Pointer slots of the runs are full width: a list element is its count
// and two pointer arrays, an instance element one pointer to its attribute
// values; the element access hands each element over as it is stored.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "decode/vc_trans.h"
#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "qwrTransInfo.h"
#include "sys/env.h"
#include "sys/messages.h"
#include "tree/extrainf.h"
#include "tree/typetables.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_mem.h"
#include "vcmem/vc_var_access.h"
#include "writers/vcdump.h"

namespace {

// Compared with the var_type of list elements and keys in DumpListVCMem, where they choose between
// printing the text itself, a signed 32-bit number or the general conversion.
constexpr unsigned kTypeString = 63;
constexpr unsigned kTypeReference = 46;
// DataTypeName answers this type before it looks at the descriptor table, and the instance dump
// gives it a conversion of its own.
constexpr int kDataTypeRawString = 39;

// The two name functions write into separate buffers, so one fprintf call may use a status name
// and a source name together. A second call of the same function overwrites its earlier result, so
// two statuses can't share one call.
char g_prop_status[128];
char g_prop_source[128];

// Maps the state number to its printed name: 0 is ON, 1 is OFF, 2 is KILL, and other numbers give
// UNKNOWN_STATUS. The result points at a static buffer and must not be freed.
const char* PropValStatusName(unsigned s) {
    const char* n = s == 0 ? "QWAX_PROP_VAL_STATE_ON" : s == 1 ? "QWAX_PROP_VAL_STATE_OFF"
                  : s == 2 ? "QWAX_PROP_VAL_STATE_KILL" : "UNKNOWN_STATUS";
    std::snprintf(g_prop_status, sizeof g_prop_status, "%s", n);
    return g_prop_status;
}

// Counts from 1, unlike the state names: 1 is HDL, 2 is EXT, 3 is SYNC, and 0 falls to
// UNKNOWN_SOURCE with the numbers above 3.
const char* PropValSourceName(unsigned s) {
    const char* n = s == 1 ? "QWAX_PROP_VAL_SOURCE_HDL" : s == 2 ? "QWAX_PROP_VAL_SOURCE_EXT"
                  : s == 3 ? "QWAX_PROP_VAL_SOURCE_SYNC" : "UNKNOWN_SOURCE";
    std::snprintf(g_prop_source, sizeof g_prop_source, "%s", n);
    return g_prop_source;
}

// Returns a printable name for every input: a type without a descriptor prints as "unknown", so
// callers can pass the result straight to %s.
const char* DataTypeName(int type) {
    if (type == kDataTypeRawString) return "raw_string";
    const qwaxDataTypeDesc* d = qwaxGetDataTypeDesc(type);
    return d != nullptr ? d->name : "unknown";
}

// Passing a null pointer to %s is undefined, so names and values that may be absent go through
// here first.
const char* Str(const char* s) { return s != nullptr ? s : "(null)"; }

template <class T>
T Load(const unsigned char* p) {
    T v;
    // The copy avoids a direct read through a cast pointer, which would need p to be aligned. In a
    // list element the first pointer array sits at offset 4, which is no multiple of 8.
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Bytes of one list element or key: (|l - r| + 1) << code.
uint64_t KindWidth(int32_t l, int32_t r, uint8_t code) {
    // The subtraction is done in 64 bits because the distance between two 32-bit bounds can exceed
    // 32 bits. Bounds may run either way: 7 and 0 with code 0 give 8 bytes, as do 0 and 7; 31 and
    // 0 with code 2 give 32 << 2 = 128.
    const int64_t span = static_cast<int64_t>(l) - r;
    return (static_cast<uint64_t>(span < 0 ? -span : span) + 1) << (code & 3);
}

}  // namespace

// Prints one line per property result. DumpPropVCMem decodes the element, then the line's shape
// follows from three things: whether the status marks a control event, whether the file uses the
// newer property values, and whether the run keeps sequence numbers. The counter advances once per
// printed line and carries on from the caller's value.
qwaxRC qwrRealObject::DumpBCNPropVCMem(qwrBCNCommVCMem* run, unsigned int& counter, qwrVar* var) {
    // An empty run has to leave here: the loop below includes its last index, so it expects at
    // least one real element.
    if (run == nullptr || qwrVCMemHdr::GetRealCount(run) == 0) return 0;
    const bool seq = qwrVCMemSeqWidth(run) != 0;
    const bool newVal = IsNewPropVal();
    for (unsigned i = qwrVCMemHdr::GetFirstRealIdx(run), last = qwrVCMemHdr::GetLastRealIdx(run); i <= last; ++i) {
        uint2 b{0, 0}, e{0, 0};
        char* result = nullptr;
        char* detail = nullptr;
        unsigned s = 0;
        unsigned char status = 0;
        unsigned idx = i;
        // A failed element ends the dump of this run but still returns 0. The lines already
        // printed stay, and the counter holds just those.
        if (DumpPropVCMem(&b, &e, &result, &s, status, run, idx, detail, var) != 0) return 0;
        std::fprintf(stderr, "%u vc: ", counter);
        const char* res = Str(result);
        // The top bit of the status marks a control event. It is tested before the newer value
        // format, so an event takes this branch whichever format the file uses.
        if (status & 0x80) {
            // A control event: its record holds the position text and the
            // state and source; both times show the element's end time.
            qwrPropVarValue2 rec{};
            // The record gets its times first, because SetPropValControlEventField receives it
            // afterwards together with the status, the var and the run.
            rec.begin_xtag = qwaxXTag{b.H, b.L};
            rec.end_xtag = qwaxXTag{e.H, e.L};
            SetPropValControlEventField(status, rec, var, run);
            if (rec.no_event != 0) QWR_CHECK(false);
            const char* pos = rec.src_text != nullptr ? rec.src_text : "NULL";
            if (seq) {
                std::fprintf(stderr,
                             "begin: (%u %u)\tend: (%u %u)\tresult: %s, val_status = %s, val_source = %s, position = "
                             "%sseq_num: %u",
                             e.H, e.L, e.H, e.L, res, PropValStatusName(rec.state), PropValSourceName(rec.source), pos, s);
                // The text above has no newline of its own: qwrDumpRegionSuffix ends the line,
                // with the region when there is one and with a bare newline otherwise. The same
                // pairing holds for the other sequence branches.
                qwrDumpRegionSuffix(this, s, e);
            } else {
                std::fprintf(stderr,
                             "begin: (%u %u)\tend: (%u %u)\tresult: %s, val_status = %s, val_source = %s, position = %s\n",
                             e.H, e.L, e.H, e.L, res, PropValStatusName(rec.state), PropValSourceName(rec.source), pos);
            }
        } else if (newVal) {
            // The low three bits carry the state. A status of 0x0A, for example, gives 0x0A & 7 =
            // 2, which prints as the KILL state.
            const char* st = PropValStatusName(status & 7);
            if (seq) {
                if (detail != nullptr)
                    std::fprintf(stderr,
                                 "begin: (%u %u)\tend: (%u %u)\tresult: %s\t failure_detail: %s\t val_status: %s seq_num: %u",
                                 b.H, b.L, e.H, e.L, res, detail, st, s);
                else
                    std::fprintf(stderr, "begin: (%u %u)\tend: (%u %u)\tresult: %s\t val_status: %s seq_num: %u", b.H, b.L,
                                 e.H, e.L, res, st, s);
                qwrDumpRegionSuffix(this, s, e);
            } else if (detail != nullptr) {
                std::fprintf(stderr, "begin: (%u %u)\tend: (%u %u)\tresult: %s\t failure_detail: %s\t val_status: %s\n",
                             b.H, b.L, e.H, e.L, res, detail, st);
            } else {
                std::fprintf(stderr, "begin: (%u %u)\tend: (%u %u)\tresult: %s\t val_status: %s\n", b.H, b.L, e.H, e.L,
                             res, st);
            }
        } else if (seq) {
            std::fprintf(stderr, "begin: (%u %u)\tend: (%u %u)\tresult: %s seq_num: %u", b.H, b.L, e.H, e.L, res, s);
            qwrDumpRegionSuffix(this, s, e);
        } else if (detail != nullptr) {
            std::fprintf(stderr, "begin: (%u %u)\tend: (%u %u)\tresult: %s\t failure_detail: %s\n", b.H, b.L, e.H, e.L,
                         res, detail);
        } else {
            std::fprintf(stderr, "begin: (%u %u)\tend: (%u %u)\tresult: %s\n", b.H, b.L, e.H, e.L, res);
        }
        ++counter;
    }
    return 0;
}

// Prints a grade and a hit value for each coverage element. Like the property dump, it stops at
// the first element that can't be decoded and returns 0 with the earlier lines already out.
qwaxRC qwrRealObject::DumpBCNCoverageVCMem(qwrBCNCommVCMem* run, unsigned int& counter) {
    if (run == nullptr || qwrVCMemHdr::GetRealCount(run) == 0) return 0;
    const bool seq = qwrVCMemSeqWidth(run) != 0;
    for (unsigned i = qwrVCMemHdr::GetFirstRealIdx(run), last = qwrVCMemHdr::GetLastRealIdx(run); i <= last; ++i) {
        uint2 t{0, 0};
        double grade = 0;
        unsigned hit = 0, s = 0;
        unsigned idx = i;
        if (DumpCoverageVCMem(&t, &grade, &hit, &s, run, idx) != 0) return 0;
        std::fprintf(stderr, "%u vc: ", counter);
        if (seq) {
            std::fprintf(stderr, "xtag: (%u %u)  grade val: %e hit val : %u seq_num: %u", t.H, t.L, grade, hit, s);
            qwrDumpRegionSuffix(this, s, t);
        } else {
            std::fprintf(stderr, "xtag: (%u %u)  grade val: %e hit val : %u\n", t.H, t.L, grade, hit);
        }
        ++counter;
    }
    return 0;
}

// Leaves all the printing to DumpListVCMem and only walks the real elements. The result of a
// single element is not looked at, so a list that fails to decode doesn't keep the following ones
// from being dumped.
qwaxRC qwrRealObject::DumpBCNListVCMem(qwrBCNCommVCMem* run, unsigned int& counter, qwrVar* var) {
    if (run == nullptr || qwrVCMemHdr::GetRealCount(run) == 0) return 0;
    for (unsigned i = qwrVCMemHdr::GetFirstRealIdx(run), last = qwrVCMemHdr::GetLastRealIdx(run); i <= last; ++i) {
        uint2 t{0, 0};
        unsigned count = 0, s = 0;
        // DumpListVCMem takes its index by reference, so it gets a copy and the loop variable
        // stays under this loop's control.
        unsigned idx = i;
        DumpListVCMem(&t, count, &s, run, idx, var);
        ++counter;
    }
    return 0;
}

// Decodes one list element, prints it, and hands its time, count and sequence number back through
// the parameters. It returns -1 when the run, the var or the element can't be used; seq may be
// null when the caller doesn't want the number.
qwaxRC qwrRealObject::DumpListVCMem(uint2* time, unsigned int& count, unsigned int* seq, qwrVCMemHdr* run,
                                    unsigned int& i, qwrVar* var) {
    // The style is checked before the element is touched, since the slot is read below as a count
    // and two pointers, a layout that belongs to list runs. A null run passes this test and is
    // refused by the next one.
    if (run != nullptr && run->pattern_style != QWR_PAT_LIST) {
        sysWarn("Patter style must be  QWAX_PATTERN_STYLE_BCN_LIST in DumpListVCMem().\n");
        return -1;
    }
    if (run == nullptr || var == nullptr || time == nullptr) return -1;
    // The extra information holds the types and bounds of elements and keys. Without it neither
    // the width nor the way to print a value is known.
    if (var->extra_inf == nullptr) {
        std::fprintf(stderr, "Extra information can't be NULL in DumpListVCMem().\n");
        return -1;
    }
    if (i >= run->vc_elem_count) {
        QWR_CHECK(false);
        return -1;
    }
    qwrVCMemAccess* access = GetVCMemAccess();
    if (access == nullptr) return -1;
    const qwrVCVar vv = qwrVCVarOf(var);
    unsigned char* slot = nullptr;
    unsigned s = 0;
    if (access->GetXTagValSeqNumByVCMemIdx(&vv, time, &slot, &s, run, i) != 0 || slot == nullptr) return -1;
    if (seq != nullptr) *seq = s;
    // The element: its count, then the element and key pointer arrays.
    count = Load<uint32_t>(slot);
    // With 8-byte pointers the count fills bytes 0 to 3, the element array pointer bytes 4 to 11
    // and the key array pointer bytes 12 to 19. There is no padding after the count, which is why
    // these reads go through Load.
    auto* const* elems = Load<unsigned char* const*>(slot + 4);
    auto* const* keys = Load<unsigned char* const*>(slot + 4 + sizeof(void*));
    const auto* info = static_cast<const qwrListVarExtraInf*>(var->extra_inf);
    // The number at the start of the line is the element's index in the run, not the running
    // counter of the calling dump.
    std::fprintf(stderr, "%u vc: ", i);
    if (qwrVCMemSeqWidth(run) != 0)
        std::fprintf(stderr, "xtag: (%u %u)  element count: %d \nseq_num: %u\n", time->H, time->L,
                     static_cast<int>(count), s);
    else
        std::fprintf(stderr, "xtag: (%u %u)  element count: %u\n", time->H, time->L, count);

    // Shared by keys and elements, which are parallel arrays of count pointers. A null array
    // prints no lines, and a null entry still prints its own line, so the printed positions keep
    // matching the array positions.
    auto print = [&](const char* label, unsigned char* const* arr, unsigned type, uint64_t width) {
        for (unsigned k = 0; arr != nullptr && k < count; ++k) {
            unsigned char* p = arr[k];
            if (type == kTypeString) {
                // For strings the array entry is itself the text pointer, so it is printed without
                // a conversion and the width is not used.
                std::fprintf(stderr, "%s [%d] val : %s \n", label, static_cast<int>(k), Str(reinterpret_cast<char*>(p)));
            } else if (type == kTypeReference && width >= 4 && p != nullptr) {
                // A reference prints as a signed 32-bit number, so it must have at least 4 bytes.
                // A narrower or null one drops to the general branch below.
                std::fprintf(stderr, "%s [%d] val : %d \n", label, static_cast<int>(k), Load<int32_t>(p));
            } else {
                unsigned char* text = nullptr;
                // The conversion is skipped for a null entry, which leaves text null and prints an
                // empty value.
                if (p != nullptr) Val2Ascii(static_cast<unsigned>(width), p, &text);
                std::fprintf(stderr, "%s [%d] val : %s \n", label, static_cast<int>(k),
                             text != nullptr ? reinterpret_cast<char*>(text) : "");
            }
        }
    };
    // Keys exist as printable data just for associative arrays, and they come out before the
    // elements. Both loops use the same count, so key [2] belongs to element [2].
    if (info->is_associate_array == 1)
        print("key", keys, info->key.var_type, KindWidth(info->key.lbitnum, info->key.rbitnum, info->key.bytes_per_bit));
    print("element", elems, info->elem.var_type,
          KindWidth(info->elem.lbitnum, info->elem.rbitnum, info->elem.bytes_per_bit));
    return 0;
}

// Prints the class description once, then the attribute values of each instance element. The class
// is found through the var's data type idcode, and its attr_handles give the order in which the
// values of every element are read.
qwaxRC qwrRealObject::DumpBCNInstVCMem(qwrBCNCommVCMem* run, unsigned int& counter, qwrVar* var) {
    if (run == nullptr || var == nullptr) return 0;
    std::fprintf(stderr, "-- (overall info) --------------------------\n");
    unsigned dt = 0;
    if (GetClassDTIdcodeFromVarPtr(var, dt) != 0) return 0;
    const qwrClassElem* cls = qwrDisk::qwrGetClassByIdcode(static_cast<int>(dt));
    if (cls == nullptr) {
        std::fprintf(stderr, "File Error, can't find the match class(dt_idcode = %d)\n", static_cast<int>(dt));
        return 0;
    }
    std::fprintf(stderr, "Instance of class type : (name = %s) (dtidcode = %d)\n", Str(cls->name),
                 static_cast<int>(cls->dt_idcode));
    std::fprintf(stderr, "  attr_count(%d) \n", static_cast<int>(cls->attr_count));
    for (unsigned k = 0; k < cls->attr_count; ++k)
        std::fprintf(stderr, "  class attr(%d) (dtidcode = %d)\n", static_cast<int>(k), static_cast<int>(cls->attr_handles[k]));
    std::fprintf(stderr, "-- (value change) --------------------------\n");
    // Tested after the class description, unlike in the other dumps, so a run without value
    // changes still shows which class the var has.
    if (qwrVCMemHdr::GetRealCount(run) == 0) return 0;
    qwrVCMemAccess* access = GetVCMemAccess();
    if (access == nullptr) return 0;
    const qwrVCVar vv = qwrVCVarOf(var);
    const bool seq = qwrVCMemSeqWidth(run) != 0;
    for (unsigned i = qwrVCMemHdr::GetFirstRealIdx(run), last = qwrVCMemHdr::GetLastRealIdx(run); i <= last; ++i) {
        uint2 t{0, 0};
        unsigned char* slot = nullptr;
        unsigned s = 0;
        if (access->GetXTagValSeqNumByVCMemIdx(&vv, &t, &slot, &s, run, i) != 0 || slot == nullptr) return 0;
        std::fprintf(stderr, "%u instance value: ", counter);
        if (seq) {
            std::fprintf(stderr, "seq_num: %u  xtag: (%u %u)", s, t.H, t.L);
            qwrDumpRegionSuffix(this, s, t);
        } else {
            std::fprintf(stderr, "xtag: (%u %u)\n", t.H, t.L);
        }
        // The element points at the attribute values, in attribute order.
        auto* const* values = Load<unsigned char* const*>(slot);
        // The index k ties three things together: the class's handle, the attribute definition
        // found through it, and the value pointer in the element. An unknown handle skips its own
        // value and leaves the later pairs in step.
        for (unsigned k = 0; k < cls->attr_count; ++k) {
            const qwrAttrElem* def = qwrDisk::qwrGetAttrByHdl(static_cast<int>(cls->attr_handles[k]));
            if (def == nullptr) {
                sysWarn("          attribute handle not found!\n");
                continue;
            }
            // Types below 17 print their type name and the attribute name. The others, raw strings
            // (39) among them, print the attribute name followed by the "idcode" label.
            if (def->data_type < 17)
                std::fprintf(stderr, "    (%3u)(%10s) %15s : ", k, DataTypeName(def->data_type), Str(def->name));
            else
                std::fprintf(stderr, "   (%3u)(%10s) idcode: ", k, Str(def->name));
            unsigned char* text = nullptr;
            // An element without a value array gives a null value for every attribute, so the
            // attribute lines are still printed in full number.
            unsigned char* value = values != nullptr ? values[k] : nullptr;
            if (def->data_type == kDataTypeRawString) {
                // An instance keeps a raw-string value as its stored bytes
                // (no text pointers): they print as characters.
                text = qwrAttrTextBuffer();
                // This conversion writes into a buffer the caller supplies, whereas AttrVal2Ascii
                // below sets the text pointer itself. That is why text is assigned before the call
                // here.
                AttrVal2Ascii_Char(def->size, value, text);
            } else {
                AttrVal2Ascii(static_cast<qwaxAttrDataType>(def->data_type), def->size, value,
                              reinterpret_cast<unsigned char*>(def->enum_inf), &text);
            }
            std::fprintf(stderr, "%s\n", text != nullptr ? reinterpret_cast<char*>(text) : "");
        }
        ++counter;
    }
    return 0;
}

// ---- transactions ------------------------------------------------------------------------------

qwaxRC qwrRealObject::DumpBCNTransVCMem(qwrBCNCommVCMem* run, unsigned int& counter, qwrVar* var) {
    if (run == nullptr || qwrVCMemHdr::GetRealCount(run) == 0) return 0;
    const bool seq = qwrVCMemSeqWidth(run) != 0;
    for (unsigned i = qwrVCMemHdr::GetFirstRealIdx(run), last = qwrVCMemHdr::GetLastRealIdx(run); i <= last; ++i) {
        uint2 t{0, 0};
        unsigned char* value = nullptr;
        unsigned s = 0;
        unsigned idx = i;
        if (DumpVCMem(&t, &value, &s, run, idx, var, nullptr) != 0 || value == nullptr) return 0;
        std::fprintf(stderr, "--------------------------------------------\n");
        std::fprintf(stderr, "%u transaction: ", counter);
        if (seq) {
            std::fprintf(stderr, "seq_num: %u  xtag: (%u %u)", s, t.H, t.L);
            qwrDumpRegionSuffix(this, s, t);
        } else {
            std::fprintf(stderr, "xtag: (%u %u)\n", t.H, t.L);
        }
        // The result is not used: an id that can't be found prints its message under this header,
        // and the dump goes on with the next element.
        DumpOneTransVal(value, var, run);
        ++counter;
    }
    return 0;
}

// Prints the transaction whose id is stored at value: its label, times and status, then its
// attributes, then its relations. Failures are reported on the way and return 0, so what was
// printed before a failure remains.
qwaxRC qwrRealObject::DumpOneTransVal(unsigned char* value, qwrVar* var, qwrVCMemHdr* run) {
    if (value == nullptr) return 0;
    const uint32_t id = Load<uint32_t>(value);
    if (IsVrtl()) {
        // The top 8 bits name the source that holds the transaction.
        const unsigned index = id >> 24;
        // The index is checked against src_count before use. For id 0x02000005 the index is 2, so
        // at least three sources are needed, and the id inside that source is 5.
        qwrRealObject* src = sources != nullptr && index < src_count ? sources[index] : nullptr;
        // A source that is itself virtual is refused, so the call below goes at most one level
        // deep. The message shows the full id, including its source bits.
        if (src == nullptr || src->IsVrtl()) {
            std::fprintf(stderr, "Non-existing trans_id(%u)!\n", id);
            return 0;
        }
        uint32_t local = id & 0xFFFFFFu;
        unsigned char buf[4];
        // The called method reads the id from memory, so the local id is put into a small buffer
        // that lives until the call returns. Its top 8 bits are clear.
        std::memcpy(buf, &local, sizeof buf);
        return src->DumpOneTransVal(buf, var, run);
    }
    qwrTransElem* elem = GetTransById(id);
    if (elem == nullptr || elem->trans == nullptr) {
        std::fprintf(stderr, "Non-existing trans_id(%u)!\n", id);
        return 0;
    }
    qwrTransMemHdr* tr = elem->trans;
    // The label is an index into the string array of one particular file, so the var and the run
    // must first say which file that is.
    const unsigned file = VarPtrGetVCQWAXIdx(var, run);
    char** strs = GetStrVCArr(file);
    if (strs == nullptr) {
        sysWarn("get string vc array can't be NULL in DumpOneTransVal()\n");
        return 0;
    }
    std::fprintf(stderr, "     trans_id: %u\n", id);
    // The label comes from the stored record, so its range is checked before it is used as an
    // index.
    if (tr->label >= GetStrVCArrSize(file)) {
        QWR_CHECK(false);
        return 0;
    }
    // The format is chosen by whether the label exists. The one without %s ignores the extra
    // argument, so a null label is never formatted.
    std::fprintf(stderr, strs[tr->label] != nullptr ? "        label: %s\n" : "        label: NULL\n", strs[tr->label]);
    std::fprintf(stderr, "   begin_time: (%u %u)\n", tr->begin_xtag.H, tr->begin_xtag.L);
    std::fprintf(stderr, "     end_time: (%u %u)\n", tr->end_xtag.H, tr->end_xtag.L);
    switch (tr->status) {
        case 0: std::fprintf(stderr, "       status: unknown\n"); break;
        case 1: std::fprintf(stderr, "       status: pending\n"); break;
        case 2: std::fprintf(stderr, "       status: finished\n"); break;
        case 3: std::fprintf(stderr, "       status: cancelled\n"); break;
        default: std::fprintf(stderr, "       status: no such status(%u)!\n", static_cast<unsigned>(tr->status)); break;
    }
    std::fprintf(stderr, qwrIsErrorTransaction(id) ? "    has_error: TRUE\n" : "    has_error: FALSE\n");
    std::fprintf(stderr, "   attr_count: %u\n", static_cast<unsigned>(tr->attr_count));
    // Handles and values are parallel arrays of attr_count entries: values[k] is the value of the
    // attribute named by handles[k].
    const uint16_t* handles = qwrTransHandles(tr);
    unsigned char** values = qwrTransValues(tr);
    for (unsigned k = 0; k < tr->attr_count; ++k) {
        std::fprintf(stderr, "      attr_%u:\n", k);
        const qwrAttrElem* def = qwrDisk::qwrGetAttrByHdl(handles[k]);
        if (def == nullptr) {
            // Value k stays with attribute k: the next attribute reads its own.
            sysWarn("          attribute handle not found!\n");
            continue;
        }
        if (def->data_type == kDataTypeRawString)
            std::fprintf(stderr, "          data_type: raw_string\n");
        else
            std::fprintf(stderr, "          data_type: %s\n", DataTypeName(def->data_type));
        std::fprintf(stderr, "             handle: %u\n", static_cast<unsigned>(handles[k]));
        unsigned char* text = nullptr;
        AttrVal2Ascii(static_cast<qwaxAttrDataType>(def->data_type), def->size, values[k],
                      reinterpret_cast<unsigned char*>(def->enum_inf), &text);
        std::fprintf(stderr, "              value: %s\n", text != nullptr ? reinterpret_cast<char*>(text) : "");
    }
    qwrTransInfo* info = nullptr;
    if (qwrGetTransInfo(id, info) != 0 || info == nullptr) {
        std::fprintf(stderr, "      failed to get transaction relation info!\n");
        return 0;
    }
    char** names = nullptr;
    // Names are requested only when there are relations. With a count of zero the second half
    // isn't evaluated, names stays null, and the loop below makes no pass.
    if (info->relation_count != 0 &&
        (qwrGetRelationName(info->relation_count, info->relation_handles, names) != 0 || names == nullptr)) {
        std::fprintf(stderr, "      failed to get relation names!\n");
        return 0;
    }
    for (unsigned k = 0; k < info->relation_count; ++k) {
        std::fprintf(stderr, "      relation_%u:\n", k);
        std::fprintf(stderr, "         handle       : %u\n", info->relation_handles[k]);
        std::fprintf(stderr, "         name         : %s\n", Str(names[k]));
        std::fprintf(stderr, "         related_trans: %u\n", info->related_trans_ids[k]);
    }
    return 0;
}

// ---- multi-dimensional arrays ------------------------------------------------------------------

qwaxRC qwrRealObject::DumpBCNMDAVC_WithDetail(qwrVar* var) {
    if (var == nullptr || var->idcode == -1) {
        sysWarn("Invalid MDA var ptr(%p). VC not dumped.\n", static_cast<void*>(var));
        return 0;
    }
    const qwrMdaVarExtraInf* mda = qwrVarMdaExtraInf(var);
    if (mda == nullptr || mda->left_idx_arr == nullptr || mda->right_idx_arr == nullptr) {
        std::fprintf(stderr, "Extra information can't be NULL in DumpBCNMDAVC_WithDetail().\n");
        return 0;
    }
    // The member count, a product of bounds from the file, in 64 bits: an
    // address space past 32 bits is no array this reader can address.
    uint64_t members = 1;
    for (unsigned d = 0; d < mda->dim; ++d) {
        const int64_t span = static_cast<int64_t>(mda->left_idx_arr[d]) - mda->right_idx_arr[d];
        const uint64_t n = static_cast<uint64_t>(span < 0 ? -span : span) + 1;
        // Dividing first keeps the product from overflowing, and n is at least 1, so the division
        // is defined. With 65536 members and n = 65536 the limit is 65536 and the product 2^32 is
        // accepted; one more dimension of 2 goes over.
        if (members > (uint64_t{1} << 32) / n) {
            // One past the limit serves as the mark for "too large", which the test after the loop
            // recognizes whatever the true product would be.
            members = (uint64_t{1} << 32) + 1;
            break;
        }
        members *= n;
    }
    if (members > (uint64_t{1} << 32)) {
        sysWarn("Invalid MDA var ptr(%p). VC not dumped.\n", static_cast<void*>(var));
        return 0;
    }
    auto dumpAt = [&](uint64_t a) {
        qwrVar* member = nullptr;
        if (qwrGetDynamicVarByMdaAddr(var->idcode, static_cast<int>(a), member) != 0 || member == nullptr) return;
        // An address whose lookup yields the core var in the array's own extra information has no
        // separate member, so it is printed only when the setting asks for all addresses.
        if (member == &mda->core && sysGetEnvAt(__FILE__, __LINE__, "QWR_ENV_PRINT_ALL_MDA_ADDR") == nullptr) return;
        std::fprintf(stderr, "[addr %u]\n", static_cast<unsigned>(a));
        DumpVarVCMemList_WithDetail(member, 0);
    };
    if (sysGetEnvAt(__FILE__, __LINE__, "QWR_ENV_PRINT_ALL_MDA_ADDR") != nullptr) {
        // Bounds [3:0][7:0], for example, give 4 * 8 = 32 members, and addresses 0 to 31 are
        // looked up one by one.
        for (uint64_t a = 0; a < members; ++a) dumpAt(a);
        return 0;
    }
    // Without the setting only addresses with element vars of their own
    // print: those are visited in address order, without a lookup for
    // every address of the space.
    unsigned count = 0;
    int* made = nullptr;
    if (qwrGetEffectiveMdaAddrArray(var, 0, count, made) != 0 || made == nullptr) return 0;
    // Sorting works on a copy, so the array handed back by the call keeps its order.
    std::vector<int> addrs(made, made + count);
    std::sort(addrs.begin(), addrs.end());
    for (int a : addrs)
        if (a >= 0 && static_cast<uint64_t>(a) < members) dumpAt(static_cast<uint64_t>(a));
    return 0;
}
