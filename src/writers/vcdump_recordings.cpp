// Dumps of the recordings of a simulation's processes and events: method
// calls, method sequences with their per-session snapshots, the thread
// table, events, event relations and indexing vars; and the force values of
// a var with force data, and the primary inputs the last computation of
// computed signals depended on. Standard error unless stated; the walk and
// line conventions are those of the plain run dumps.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "decode/vc_recordings.h"
#include "file/qwrData20.h"
#include "file/scanbuf.h"
#include "load/qwrRealObject.h"
#include "qwrMethodSeqValue.h"
#include "qwrVCIterOne.h"
#include "sys/byteorder.h"
#include "sys/debuglog.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_mem.h"
#include "writers/vcdump.h"
#include "writers/vcdump_walk.h"

namespace {

// Takes recorded elements one at a time, decodes their value bytes by the kind of recording and
// prints them as text. The run dumpers are called from the detailed run list with a counter that
// they advance. They reach the elements through qwrDumpWalk, through EveryStored, which relies on
// DumpVCMem, or through EverySnapshotElement, which reads the run's layout directly. The thread
// dump works from the recording state instead of a run. The force dump opens a traverse handle and
// the dependency dump receives an array, and each gives back what it got.
constexpr uint64_t kNoEventEndId = 0x7FFFFFFFFFFFFFFFull;
const char kDashes[] = "--------------------------------------------\n";

// The status comes from recorded data, so it is checked before it indexes the table: 2 gives
// "begin", while 6 or more trips the check and gives "invalid".
const char* MethodStatusName(unsigned s) {
    static const char* const kNames[] = {"none", "before method", "begin", "end", "after method", "resume"};
    if (s < 6) return kNames[s];
    QWR_CHECK(false);
    return "invalid";
}

// Type 4 is a regular entry that reads "unknown"; only 5 and above count as invalid.
const char* EventTypeName(unsigned t) {
    static const char* const kNames[] = {"message", "transaction", "action", "group", "unknown"};
    if (t < 5) return kNames[t];
    QWR_CHECK(false);
    return "invalid";
}

// Copies the bytes instead of casting the pointer, because a value inside a run need not be
// aligned for T. T must be trivially copyable, p must have sizeof(T) readable bytes, and they are
// taken in the host's byte order.
template <class T>
T Load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Handing a null pointer to %s is undefined, so recorded names pass through here before printing.
const char* Str(const char* s) { return s != nullptr ? s : "(null)"; }

// The session index of the file block a run was decoded from (0 when the
// block is not known).
unsigned RunSession(qwrRealObject* o, const qwrVCMemHdr* run) {
    const qwrData20* d = o->data20;
    if (d == nullptr) return 0;
    // blk_idx counts within one of two layout arrays, and the flag says which. The same index
    // names a different block in the other array.
    const auto& arr = (run->format_info & QWR_VCMEM_FROM_CHAIN) ? d->vc_chain_blk_layouts : d->vc_blk_layouts;
    // read_count bounds the index: with four layouts read, a blk_idx of 4 gives session 0 instead
    // of a read past the array.
    return arr.arr != nullptr && run->blk_idx < arr.read_count ? arr.arr[run->blk_idx].session_idx : 0;
}

// The stored bytes of element i of a run laid out with e value bytes.
const unsigned char* StoredElement(qwrVCMemHdr* run, uint64_t e, unsigned i) {
    // e sets the distance between elements, so it must be the full stored width. The result points
    // into the run and is null for a bad layout or an index past the last element.
    const qwrVCMemLayout L = qwrVCMemComputeLayout(run, e);
    return L.ok && i < run->vc_elem_count ? qwrVCMemValAt(run, L, i) : nullptr;
}

// The ending of the event, relation and index lines.
void EventEnding(qwrRealObject* o, const qwrVCMemHdr* run, unsigned seq, const uint2& t) {
    // The same number is shown as a sequence number or as a delta time, depending on the run. In
    // the Seq case the rest of the line is left to the region suffix.
    switch (qwrDumpEndingOf(run)) {
        case qwrDumpEnding::Seq:
            std::fprintf(stderr, "\tseq_num: %u", seq);
            qwrDumpRegionSuffix(o, seq, t);
            break;
        case qwrDumpEnding::Delta:
            std::fprintf(stderr, "\tdelta time: %u\n", seq);
            break;
        case qwrDumpEnding::Plain:
            std::fprintf(stderr, "\n");
            break;
    }
}

// Every stored element from 0, extra elements included (the event dumps show
// them all); stops at an element without a value.
template <class F>
void EveryStored(qwrRealObject* o, qwrVCMemHdr* run, qwrVar* var, F f) {
    for (unsigned i = 0; i < run->vc_elem_count; ++i) {
        // Made anew on each pass, so a field that DumpVCMem leaves alone cannot carry over from
        // the element before.
        qwrDumpElem e;
        e.index = i;
        if (o->DumpVCMem(&e.time, &e.value, &e.seq, run, i, var, &e.second) != 0 || e.value == nullptr) return;
        f(e);
    }
}

// Calls f for every stored element of a session's snapshot run, read
// through the run's layout (the element access serves only the runs of a
// var's container).
template <class F>
void EverySnapshotElement(qwrVCMemHdr* run, F f) {
    // No var is at hand to give a byte count, so the element width is the size of the structure
    // itself. It has to match the width the snapshot was stored with.
    const qwrVCMemLayout L = qwrVCMemComputeLayout(run, sizeof(qwrMethodSeqValue));
    if (!L.ok) return;
    for (unsigned i = 0; i < run->vc_elem_count; ++i) {
        qwrDumpElem e;
        e.index = i;
        if (qwrVCMemReadXTag(run, qwrVCMemXTagArea(run, L), L.time_width, i, &e.time) != 0) return;
        e.value = qwrVCMemValAt(run, L, i);
        // The load reads four bytes, so a narrower sequence field is not read and e.seq keeps its
        // initial value.
        if (L.seq_width >= 4) e.seq = qwrVCLoad32(qwrVCMemSeqAt(run, L, i));
        f(e);
    }
}

// An indexed value of `len` bytes by its field type; a value too short for
// its field prints nothing.
void PrintValueByType(qwrRealObject* o, const unsigned char* v, int fieldType, uint32_t len, bool packed,
                      unsigned fileIdx) {
    // len comes from the var while the type comes from the field, so the two can disagree. Each
    // case that loads a number asks this first, to keep the read inside the element.
    auto need = [&](uint32_t n) { return len >= n; };
    switch (fieldType) {
        case 16: case 22: case 17: case 24:
            if (need(4)) std::fprintf(stderr, "value: %d\t", Load<int32_t>(v));
            return;
        case 23: case 25:
            if (need(4)) std::fprintf(stderr, "value: %u\t", Load<uint32_t>(v));
            return;
        case 26:
            if (need(2)) std::fprintf(stderr, "value: %d\t", static_cast<int>(Load<int16_t>(v)));
            return;
        case 27:
            if (need(2)) std::fprintf(stderr, "value: %u\t", static_cast<unsigned>(Load<uint16_t>(v)));
            return;
        case 32:
            if (need(8)) std::fprintf(stderr, "value: %f\t", Load<double>(v));
            return;
        case 33:
            if (need(4)) std::fprintf(stderr, "value: %f\t", static_cast<double>(Load<float>(v)));
            return;
        // This type prints a fixed text and does not look at v, so it needs no length check.
        case 34:
            std::fprintf(stderr, "value: NULL\t");
            return;
        case 19: case 31: {
            char** arr = o->GetStrVCArr(fileIdx);
            const uint32_t size = o->GetStrVCArrSize(fileIdx);
            // A string value holds indexes, not text. A packed array of 12 bytes gives three of
            // them, with any remainder under 4 bytes dropped; otherwise there is one, provided 4
            // bytes are present.
            const uint32_t n = packed ? len / 4 : (need(4) ? 1 : 0);
            for (uint32_t k = 0; k < n; ++k) {
                uint32_t idx = Load<uint32_t>(v + 4 * k);
                // Only the indexes of a packed array are converted from the file's byte order; a
                // single index is used as loaded.
                if (packed) idx = qwrConvU32(idx, o->byteOrder);
                // An index outside the string array prints nothing.
                if (arr == nullptr || idx >= size) continue;
                std::fprintf(stderr, "value: %s\t", Str(arr[idx]));
            }
            return;
        }
        default:
            break;
    }
    // Types from 0 to 34 without a case above are printed as logic bits. A type outside that range
    // trips the check and prints no value.
    if (fieldType < 0 || fieldType > 34) {
        QWR_CHECK(false);
        return;
    }
    // Logic bits, one byte each.
    auto* copy = static_cast<unsigned char*>(qwrMalloc(len != 0 ? len : 1, "__PrintValueByType"));
    // An empty value still asks for one byte, so a null result means that memory ran out and not
    // that the length was 0.
    if (copy == nullptr) {
        sysWarn("DumpIndexVCMem() : Memory is exhausted.\n");
        return;
    }
    if (len != 0) std::memcpy(copy, v, len);
    // Codes 0 to 3 index "01XZ" and other bytes are left out: the bytes 1, 0, 2 give "value:10X".
    std::string text = "value:";
    for (uint32_t k = 0; k < len; ++k)
        if (copy[k] < 4) text += "01XZ"[copy[k]];
    qwrFree(copy);
    std::fprintf(stderr, "%s", text.c_str());
}

}  // namespace

qwaxRC qwrRealObject::DumpBCNMethodVCMem(qwrBCNCommVCMem* run, unsigned int& counter, qwrVar* var) {
    if (run == nullptr) return 0;
    qwrDumpWalk(this, run, var, [&](const qwrDumpElem& e) {
        std::fprintf(stderr, "%s", kDashes);
        // The value holds the id of the method sequence. The status travels apart from it in the
        // element's second value, and a missing one reads as 0, "none".
        std::fprintf(stderr, "method seq id: %u  xtag: (%u %u) delta:(%u)", Load<uint32_t>(e.value), e.time.H, e.time.L,
                     e.seq);
        qwrDumpRegionSuffix(this, e.seq, e.time);
        std::fprintf(stderr, "status: \"%s\"\n", MethodStatusName(e.second != nullptr ? *e.second : 0));
        ++counter;
        return true;
    });
    return 0;
}

qwaxRC qwrRealObject::DumpBCNMethodSeqVCMem(qwrBCNCommVCMem* run, unsigned int& counter, qwrVar* var) {
    if (run == nullptr) return 0;
    // The snapshot of the run's session, when the file keeps snapshots.
    const unsigned session = RunSession(this, run);
    // The snapshot goes out ahead of the run's own elements and leaves the counter alone. Two runs
    // of one session each print it.
    qwrVCMemHdr* snap = GetMethodSnapshot(session);
    if (snap != nullptr) {
        std::fprintf(stderr, "- snapshot of session %d begin -----------------\n", static_cast<int>(session));
        EverySnapshotElement(snap, [&](const qwrDumpElem& e) {
            // The copy holds pointers to the names, not their text, so it does not own them.
            const qwrMethodSeqValue m = Load<qwrMethodSeqValue>(e.value);
            std::fprintf(stderr, "%s", kDashes);
            std::fprintf(stderr,
                         "thread id: %u stack level: %d\nmethod seq id: %u xtag: (%u %u) delta:(%u)\nstatus: \"%s\" "
                         "full hier name: %s\ncurr file name: %s\ncurr line no: %u\n",
                         m.thread_id, static_cast<int>(m.stack_level), m.method_seq_id, e.time.H, e.time.L, e.seq,
                         MethodStatusName(m.status), Str(m.full_hier_name), Str(m.curr_file_name), m.curr_line_no);
        });
        std::fprintf(stderr, "- snapshot of session %d end -------------------\n", static_cast<int>(session));
    }
    EveryStored(this, run, var, [&](const qwrDumpElem& e) {
        const qwrMethodSeqValue m = Load<qwrMethodSeqValue>(e.value);
        std::fprintf(stderr, "%s", kDashes);
        std::fprintf(stderr,
                     "method seq id: %u xtag: (%u %u) delta:(%u)\nstatus: \"%s\" thread id: %u stack level: %d\nfull "
                     "hier name: %s\ncurr file name: %s\ncurr line no: %u\n",
                     m.method_seq_id, e.time.H, e.time.L, e.seq, MethodStatusName(m.status), m.thread_id,
                     static_cast<int>(m.stack_level), Str(m.full_hier_name), Str(m.curr_file_name), m.curr_line_no);
        // The number does not appear in these blocks, but it is advanced to keep the caller's
        // numbering going.
        ++counter;
    });
    return 0;
}

qwaxRC qwrRealObject::DumpBCNThreadSeqVCMem() {
    qwrVCRecState* rec = data20 != nullptr ? qwrVCRecStateOf(this) : nullptr;
    // threads_made tells a table that was not built from one that is empty: the first gives the
    // warning, the second prints nothing.
    if (rec == nullptr || !rec->threads_made) {
        sysWarn("The thread sequence var value isn't loaded.\n");
        return 0;
    }
    for (const qwrThreadRec* r : qwrThreadTableOrder(*rec)) {
        const qwrThreadRec& t = *r;
        std::fprintf(stderr, "self = %u,\n", t.self);
        std::fprintf(stderr, "parent = %u,\n", t.parent);
        std::fprintf(stderr, "begin_time = (%u, %u),\n", t.begin_time.H, t.begin_time.L);
        std::fprintf(stderr, "begin_delta_time = %u,\n", t.begin_delta_time);
        std::fprintf(stderr, "end_time = (%u, %u),\n", t.end_time.H, t.end_time.L);
        std::fprintf(stderr, "end_delta_time = %u", t.end_delta_time);
        std::fprintf(stderr, "\n");
        std::fprintf(stderr, "**************************************************\n");
    }
    return 0;
}

qwaxRC qwrRealObject::DumpEventVCMem(qwrBCNCommVCMem* run, unsigned int& counter, qwrVar* var) {
    if (run == nullptr) return 0;
    EveryStored(this, run, var, [&](const qwrDumpElem& e) {
        const uint64_t id = Load<uint64_t>(e.value);
        std::fprintf(stderr, "%u vc: ", counter);
        std::fprintf(stderr, "xtag: (%u %u)  ", e.time.H, e.time.L);
        // The largest signed 64-bit value marks an event without an end id, so it is tested before
        // the id is printed as a number.
        if (id == kNoEventEndId)
            std::fprintf(stderr, "event_id: %s\t", "no event end id");
        else
            std::fprintf(stderr, "event_id: %llu\t", static_cast<unsigned long long>(id));
        // As with the method status, the type sits in the second value. A missing one reads as 0
        // and prints "message".
        std::fprintf(stderr, "type: \"%s\"", EventTypeName(e.second != nullptr ? *e.second : 0));
        EventEnding(this, run, e.seq, e.time);
        ++counter;
    });
    return 0;
}

qwaxRC qwrRealObject::DumpRelationVCMem(qwrBCNCommVCMem* run, unsigned int& counter, qwrVar* var) {
    if (run == nullptr) return 0;
    EveryStored(this, run, var, [&](const qwrDumpElem& e) {
        std::fprintf(stderr, "%u vc: ", counter);
        std::fprintf(stderr, "xtag: (%u %u)  ", e.time.H, e.time.L);
        // The element is two 8-byte ids side by side, the master's at offset 0 and the slave's at
        // offset 8.
        std::fprintf(stderr, "master event_id: %llu\t", static_cast<unsigned long long>(Load<uint64_t>(e.value)));
        std::fprintf(stderr, "slave event_id: %llu\t", static_cast<unsigned long long>(Load<uint64_t>(e.value + 8)));
        EventEnding(this, run, e.seq, e.time);
        ++counter;
    });
    return 0;
}

qwaxRC qwrRealObject::DumpIndexVCMem(qwrBCNCommVCMem* run, unsigned int& counter, qwrVar* var) {
    if (run == nullptr || var == nullptr) return 0;
    if (var->extra_inf == nullptr) {
        sysWarn(" DumpIndexVCMem() : Indexing var not have extra_inf data.\n");
        return 0;
    }
    // For an indexing var, extra_inf begins with the idcode of the field it indexes. That field,
    // not the var, decides how the values are printed.
    const uint32_t field = Load<uint32_t>(static_cast<const unsigned char*>(var->extra_inf));
    static const char kUser[] =
        "Internal error of the currently executed program. Please restart the program.\n. If the error still exists, "
        "contact your local Kestrava support for help.\n";
    const int type = GetFieldTypeByIdcode(static_cast<int>(field));
    if (type == -1) {
        ReportReaderError(0, " DumpIndexVCMem() : The field idcode of indexing var is incorrect.\n", kUser, __FILE__,
                          __LINE__);
        return 0;
    }
    const unsigned fileIdx = VarPtrGetVCQWAXIdx(var, run);
    // String fields store only indexes, so the strings are read in before the loop. The array is
    // asked for after that call, because without it PrintValueByType would print no text.
    if (type == 19 || type == 31) {
        ReadStringTypeVC();
        if (GetStrVCArr(fileIdx) == nullptr) {
            QWR_CHECK(false);
            return 0;
        }
    }
    char packed = 0;
    if (IsBasePackedArray(static_cast<int>(field), packed) != 0) {
        ReportReaderError(0, " DumpIndexVCMem() : The field idcode of indexing var is incorrect.\n", kUser, __FILE__,
                          __LINE__);
        return 0;
    }
    // The element: the event id (8 bytes), then byte count - 8 bytes of the
    // indexed value (none when the byte count is below 8).
    const uint32_t len = var->byte_count > 8 ? var->byte_count - 8 : 0;
    for (unsigned i = 0; i < run->vc_elem_count; ++i) {
        uint2 t{0, 0};
        unsigned char* v = nullptr;
        unsigned seq = 0;
        // This call supplies the time and the sequence number and shows that the element has a
        // value. The bytes printed come from StoredElement, which takes the var's full byte count
        // as the width.
        if (DumpVCMem(&t, &v, &seq, run, i, var, nullptr) != 0 || v == nullptr) return 0;
        const unsigned char* elem = StoredElement(run, var->byte_count, i);
        // The event id is loaded as 8 bytes, so a narrower element ends the dump before that read.
        if (elem == nullptr || var->byte_count < 8) return 0;
        std::fprintf(stderr, "%u vc: ", counter);
        std::fprintf(stderr, "xtag: (%u %u)  ", t.H, t.L);
        std::fprintf(stderr, "event_id: %llu\t", static_cast<unsigned long long>(Load<uint64_t>(elem)));
        PrintValueByType(this, elem + 8, type, len, packed != 0, fileIdx);
        EventEnding(this, run, seq, t);
        ++counter;
    }
    return 0;
}

qwaxRC qwrRealObject::DumpForceValue(int idcode) {
    // The order counts: the idcode goes on the signal list, then the list is loaded, and only then
    // is a handle made to walk the changes.
    qwrAddToSignalList(idcode, nullptr, nullptr);
    qwrLoadSignals();
    qwrVCIterOne* h = qwrCreateVCTrvsHdl(idcode);
    // Without a handle the dump ends before its heading and still reports 0.
    if (h == nullptr) return 0;
    std::fprintf(stderr, "\nThis Var has force value:\n");
    const unsigned bytes = h->qwrGetByteCount();
    // The last 8 bytes of each value are left out of the printed digits: a byte count of 12 shows
    // 4 bytes, and one of 8 or less shows none.
    const unsigned shown = bytes > 8 ? bytes - 8 : 0;
    if (h->qwrHasIncoreVC() && h->qwrGotoTheFirstVC() == 0) {
        unsigned n = 0;
        // The handle already stands on the first change, so the body runs once before the first
        // move.
        do {
            qwaxXTag t{0, 0};
            unsigned char* v = nullptr;
            if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0) break;
            std::fprintf(stderr, "%u vc: ", n++);
            std::fprintf(stderr, "xtag: (%u %u)  ", t.H, t.L);
            std::fprintf(stderr, "val: ");
            // Bytes print as plain numbers, not as the letters X and Z: the bytes 1, 0, 2 appear
            // as 102.
            for (unsigned k = 0; v != nullptr && k < shown; ++k) std::fprintf(stderr, "%d", static_cast<int>(v[k]));
            std::fprintf(stderr, "\n");
            // Where the force comes from, on standard output.
            qwaxFRDSourceType type{};
            char* file = nullptr;
            int line = 0;
            // When the origin of a force cannot be had, only that part is skipped and the walk
            // goes on to the next change.
            if (h->qwrGetFRDFileNameLineNumber(type, file, line) == 0) {
                std::fputs(static_cast<int>(type) == 0 ? "\tDesign force\n" : "\tExternal force\n", stdout);
                if (line != 0) {
                    if (file == nullptr) {
                        std::fputs("Unexpected error happen!\n", stdout);
                        // Leaves the walk but not the method, so the flush and the release of the
                        // handle below still take place.
                        break;
                    }
                    std::printf("\tfile_name: %s\n", file);
                    std::printf("\tline_num: %d\n", line);
                }
            }
        } while (h->qwrGotoNextVC() == 0);
        // Standard output is buffered apart from standard error, so the origin lines are pushed
        // out before the method returns.
        std::fflush(stdout);
    }
    // The dump made the handle; it gives it back.
    h->qwrFree();
    return 0;
}

qwaxRC qwrRealObject::DumpDependPI(int idcode, char flag) {
    // The primary inputs are gathered in the per-file debug log.
    if (data20 == nullptr || data20->debug_log == nullptr || flag != 0) return 0;
    unsigned int count = 0;
    int* inputs = nullptr;
    if (qwrGetDependPIArray(idcode, &count, &inputs) != 0) {
        QWR_CHECK(false);
        return -1;
    }
    // The cast goes through a signed 64-bit type, so a negative idcode is sign-extended: -1 prints
    // as 18446744073709551615. The inputs below are printed the same way.
    std::fprintf(stderr, "%llu : ", static_cast<unsigned long long>(static_cast<long long>(idcode)));
    for (unsigned int k = 0; inputs != nullptr && k < count; ++k)
        std::fprintf(stderr, "%llu, ", static_cast<unsigned long long>(static_cast<long long>(inputs[k])));
    std::fprintf(stderr, "\n");
    // The array was handed out by qwrGetDependPIArray and goes back through the matching call.
    // This comes last because the loop above still reads it.
    if (inputs != nullptr) qwrFreeDependPIArray(inputs);
    return 0;
}
