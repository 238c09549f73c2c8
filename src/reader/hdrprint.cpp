// Header callbacks offered for 1.x files (a full listing, a summary and a
// block-map listing), the callback that accepts every tree record, and the
// statics that list the RTD members of a KXW container.
//
// Header texts need not end in a NUL: each is printed to its field's width.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "file/qwrDisk.h"
#include "qwaxHeader.h"
#include "qwrHeaderSec.h"
#include "load/qwrRealObject.h"
#include "sys/byteorder.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "platform/platform.h"
#include "sys/qwaxoff.h"
#include "sys/settings.h"
#include "sys/vrtlfileinfo.h"

namespace {

// A text field printed to its width.
struct Txt {
    int len;
    const char* p;
};
// N is deduced from the array, so only a true char array field is accepted and no width has to be
// passed by hand. The length stops at the first NUL or at N: "1ns" in an 8-byte field gives 3, and
// a field filled to the end gives 8. It is an int because the precision in %.*s takes one. The
// result points into the record, which must outlive it.
template <size_t N>
Txt T(const char (&field)[N]) {
    return Txt{static_cast<int>(strnlen(field, N)), field};
}

unsigned long long Off(const qwaxOff& off) { return static_cast<unsigned long long>(qwaxOffToU64(off, 1)); }

// Types 0 to 7 index the table and any higher value gets the fallback text, so a new type needs
// both a new entry and a larger bound. The bound and the table order must also stay in step with
// FileTypeName.
const char* FileTypeLine(uint8_t type) {
    static constexpr const char* kLines[] = {
        "file type:\t\t verilog\n", "file type:\t\t ozix\n", "file type:\t\t planic\n",
        "file type:\t\t xp\n",      "file type:\t\t rawfile\n", "file type:\t\t wfm\n",
        "file type:\t\t vhdl\n",    "file type:\t\t verilog_and_vhdl\n"};
    return type < 8 ? kLines[type] : "file type:\t\t UKNOWN FILE TYPE !!! \n";
}

const char* FileTypeName(uint8_t type) {
    static constexpr const char* kNames[] = {"verilog", "ozix", "planic", "xp", "rawfile", "wfm", "vhdl",
                                             "verilog and vhdl"};
    return type < 8 ? kNames[type] : "unknown file type";
}

// Both helpers rewrite a field in place, reading it under the given order and storing it back in
// host order. A count of 5 stored as bytes 00 05 reads as 1280 on a little-endian host until it
// has been through Swap16.
void Swap32(void* p, uint32_t order) { qwrStoreU32(p, qwrLoadU32(p, order), QWR_ORDER_HOST); }
void Swap16(void* p, uint32_t order) { qwrStoreU16(p, qwrLoadU16(p, order), QWR_ORDER_HOST); }

}  // namespace

// Prints the fields just as they stand in the record and converts nothing, unlike
// HeaderSummaryCBFunc, so numbers come out right only if the record is already in host order. A
// null record counts as success and gives 1. The one result of 0 comes from an endian byte that is
// neither 1 nor 4.
char qwrObject::DFT_HeaderCBFunc(qwrHeaderSec* h) {
    if (h == nullptr) return 1;
    const Txt product = T(h->product_release);
    sysInfo("\n\t --- Header Section Infomation ---\n\n");
    sysInfo("product release version: %.*s\n", product.len, product.p);
    sysInfo("%s", FileTypeLine(h->file_type));
    sysInfo("birth time:\t\t %d\n", static_cast<int>(h->birth_time));
    if (h->byte_order == 0x01020304u)
        sysInfo("byte order:\t\t 0x01020304\n");
    else if (h->byte_order == 0x04030201u)
        sysInfo("byte order:\t\t 0x04030201\n");
    else
        sysWarn("Byte order:\t\t invalid byte order.\n");
    // The tests above compare the whole word, so their outcome depends on the host, while this
    // looks at the first byte in memory. On a little-endian host the word 0x01020304 lies as 04 03
    // 02 01, so first is 4 and the line printed is little endian.
    const uint8_t first = reinterpret_cast<const uint8_t*>(&h->byte_order)[0];
    if (first == 1) {
        sysInfo("endian type:\t\t big endian\n");
    } else if (first == 4) {
        sysInfo("endian type:\t\t little endian.\n");
    } else {
        sysWarn("Endian type:\t\t invalid endian type.");
        // The listing stops here, before the numeric fields, and the closing banner is not printed
        // either.
        return 0;
    }
    const Txt ver = T(h->simulation_version), date = T(h->simulation_date), sep = T(h->scope_separator),
              unit = T(h->scale_unit);
    sysInfo("qwax version:\t\t %d.%d\n", h->major_version, h->minor_version);
    sysInfo("compression method:\t %d\n", h->compression_method);
    sysInfo("simulation version:\t %.*s\n", ver.len, ver.p);
    sysInfo("simulation date:\t %.*s\n", date.len, date.p);
    sysInfo("scope separator:\t %.*s\n", sep.len, sep.p);
    sysInfo("scale unit:\t\t %.*s\n", unit.len, unit.p);
    sysInfo("first tree's offset:\t %llu\n", Off(h->first_tree_off));
    // The two 32-bit words of an xtag are printed side by side and not joined into one number, so
    // 1 and 0 appear as "1 0".
    sysInfo("minimum xtag:\t\t %u %u\n", h->min_xtag_h, h->min_xtag_l);
    sysInfo("maximum xtag:\t\t %u %u\n", h->max_xtag_h, h->max_xtag_l);
    sysInfo("first 2K header offset:\t %u\n", h->first_2k_hdr_off);
    sysInfo("max string base no:\t %u\n", static_cast<unsigned>(h->max_str_base_no));
    switch (h->file_status) {
        case 0:
            sysInfo("file status:\t\t finished mode\n");
            break;
        case 1:
            sysInfo("file status:\t\t interactive mode\n");
            break;
        case 2:
            sysInfo("file status:\t\t batch mode\n");
            break;
        default:
            sysInfo("file status:\t\t invalid mode\n");
            break;
    }
    sysInfo(h->high_mem_logvd ? "High Memory LogVD:\t on\n" : "High Memory LogVD:\t off\n");
    sysInfo("minimum float xtag:\t %e\n", static_cast<double>(h->min_float_xtag));
    sysInfo("maximum float xtag:\t %e\n", static_cast<double>(h->max_float_xtag));
    sysInfo("number of discard block: %d\n", static_cast<int>(h->discard_blk_count));
    sysInfo("number of tree:\t\t %u\n", static_cast<unsigned>(h->tree_count));
    sysInfo("number of mdf:\t\t %u\n", static_cast<unsigned>(h->mdf_count));
    sysInfo("number of unique_var_count:\t %u\n", h->unique_var_count);
    sysInfo("end of value change offset:\t %llu\n", Off(h->end_vc_off));
    sysInfo("minimum double xtag:\t %e\n", h->min_double_xtag);
    sysInfo("maximum double xtag:\t %e\n", h->max_double_xtag);
    sysInfo("synchronous control:\t %u\n", static_cast<unsigned>(h->sync_control));
    sysInfo("got_none_default_sig_dir:%u\n", static_cast<unsigned>(h->got_none_default_sig_dir));
    sysInfo("design_type:\t\t %u\n", static_cast<unsigned>(h->design_type));
    sysInfo("dump_seq_num:\t\t %u\n", static_cast<unsigned>(h->dump_seq_num));
    sysInfo("annotation_off:\t\t %llu\n", Off(h->annotation_off));
    sysInfo("fifo_file_size:\t\t %u\n", h->fifo_file_size);
    sysInfo("maximum glitch no:\t %d\n", static_cast<int>(h->max_glitch_num));
    sysInfo("maximum file size:\t %d\n", static_cast<int>(h->max_file_size));
    sysInfo("indpt_var_type:\t\t %s\n", qwrDisk::IndptVarToStr(h->indpt_var_type));
    sysInfo("sweep_count:\t\t %u\n", static_cast<unsigned>(h->sweep_count));
    sysInfo("\n\t --- End of Header Section Infomation ---\n\n");
    return 1;
}

char qwrObject::HeaderSummaryCBFunc(qwrHeaderSec* h) {
    if (h == nullptr) return 1;
    // Taken once, before any swap, and used for all of them. The byte-order word itself is not
    // converted below, so it cannot tell a converted record from an unconverted one; the magic has
    // to do that.
    const uint32_t order = h->byte_order;
    // A record whose magic already reads in host order has been converted by
    // the header reader of a path (which leaves the byte-order word as
    // stored); swapping it again would print the stored bytes.
    if ((order == 0x02010403u || order == 0x04030201u) && h->magic != QWAX_MAGIC_1X) {
        // Into host order, in the caller's record.
        Swap32(&h->birth_time, order);
        // The magic must be converted along with the other fields. Once it reads as QWAX_MAGIC_1X,
        // a second call with the same record skips this block and does not swap the values back.
        Swap32(&h->magic, order);
        auto* b = reinterpret_cast<uint8_t*>(&h->first_tree_off);
        std::reverse(b, b + sizeof h->first_tree_off);
        for (uint32_t* w : {&h->min_xtag_h, &h->min_xtag_l, &h->max_xtag_h, &h->max_xtag_l, &h->first_2k_hdr_off})
            Swap32(w, order);
        Swap16(&h->max_str_base_no, order);
        // The field goes in by address, so its four bytes are swapped as an integer and are not
        // read as a float while still in stored order.
        Swap32(&h->min_float_xtag, order);
        Swap32(&h->max_float_xtag, order);
        for (uint32_t* w : {&h->discard_blk_count, &h->unique_var_count, &h->fifo_file_size}) Swap32(w, order);
        for (uint16_t* s : {&h->tree_count, &h->mdf_count, &h->max_glitch_num, &h->max_file_size}) Swap16(s, order);
    }
    const Txt ver = T(h->simulation_version), date = T(h->simulation_date), sep = T(h->scope_separator),
              unit = T(h->scale_unit);
    sysInfo("\n\t --- Qwax Summary ---\n\n");
    sysInfo("file type:\t\t %s\n", FileTypeName(h->file_type));
    sysInfo("qwax version:\t\t %d.%d\n", h->major_version, h->minor_version);
    sysInfo("simulation version:\t %.*s\n", ver.len, ver.p);
    sysInfo("simulation date:\t %.*s\n", date.len, date.p);
    sysInfo("scope separator:\t %.*s\n", sep.len, sep.p);
    sysInfo("scale unit:\t\t %.*s\n", unit.len, unit.p);
    sysInfo("minimum xtag:\t\t %u %u\n", h->min_xtag_h, h->min_xtag_l);
    sysInfo("maximum xtag:\t\t %u %u\n", h->max_xtag_h, h->max_xtag_l);
    static constexpr const char* kStatus[] = {"finished mode", "interactive mode", "batch mode"};
    // The bound matches the three entries of kStatus; a status of 3 or more does not index the
    // table.
    sysInfo("file status:\t\t %s\n", h->file_status < 3 ? kStatus[h->file_status] : "unknown mode");
    sysInfo("minimum float xtag:\t %e\n", static_cast<double>(h->min_float_xtag));
    sysInfo("maximum float xtag:\t %e\n", static_cast<double>(h->max_float_xtag));
    sysInfo("tree count:\t\t %u\n", static_cast<unsigned>(h->tree_count));
    sysInfo("unique signal count:\t %u\n", h->unique_var_count);
    sysInfo("maximum glitch number:\t %d\n", static_cast<int>(h->max_glitch_num));
    sysInfo("\n\t --- End of Qwax Summary ---\n\n");
    return 1;
}

// Walks the linked nodes from first and prints the used slots of each. Nodes and slots are both
// numbered from 1 in the output, so slots[0] appears as "1 slot". A null first prints nothing and
// still returns 1.
char qwrObject::DFT_TwoKHeaderCBFunc(qwri2KHdr* first) {
    int node = 1;
    for (qwri2KHdr* h = first; h != nullptr; h = h->next, ++node) {
        sysInfo("(%d) 2KHdr\n", node);
        sysInfo("curr_count = %d,\t avaSlotNo = %d\n", h->curr_count, h->ava_slot_no);
        // A used count past the node's entries prints its entries only.
        const unsigned used = std::min<unsigned>(h->curr_count, QWR_2K_HDR_SLOTS);
        for (unsigned i = 0; i < used; ++i)
            sysInfo("%d slot: diskoff = %llu,\t cmplen = %d\n", static_cast<int>(i + 1), Off(h->slots[i].diskoff),
                    static_cast<int>(h->slots[i].cmplen));
        sysInfo("\n\n");
        // Leaves before the loop's ++node could overflow a signed int. It also puts an end to the
        // walk if the links form a cycle.
        if (node == 0x7FFFFFFF) break;
    }
    return 1;
}

char qwrObject::DFT_TreeCBFunc(qwaxTreeCBType, void*, void*) { return 1; }

// ---- RTD members of a KXW container -------------------------------------------------------------

namespace {
// Fills info from the container's index. The checks run in order and the first failure ends them:
// the path must be a KXW file, the index must be found in it, and ParseVrtlFile must return 0, its
// success value. The callers read info only after a true result.
bool ParseIndex(char* path, qwaxVrtlFileInfo& info) {
    if (!qwrObject::qwrIsKXWFile(path)) return false;
    const char* index = qwrDisk::KXWFindFile(path);
    return index != nullptr && qwrDisk::ParseVrtlFile(index, info) == 0;
}
}  // namespace

// Lists those members of the index that IsRTDFile accepts. A container without any gives a list
// with count 0, while null means that the index could not be read or memory ran out. The result is
// released with qwrDestoryRTDListInfo.
rtdFileListInfo* qwrObject::qwrKXWFileExtractRTDListInfo(char* path) {
    qwaxVrtlFileInfo info{};
    if (!ParseIndex(path, info)) return nullptr;
    auto* list = static_cast<rtdFileListInfo*>(qwrMalloc(sizeof(rtdFileListInfo), "qwrObject::qwrKXWFileExtractRTDListInfo"));
    if (list == nullptr) {
        sysWarn("Memory has been exhausted.\n");
        return nullptr;
    }
    // Room for every source, since the number of RTD members is known only after the scan; at
    // least one entry, so that the allocation is never of size zero.
    const size_t n = info.src_count > 0 ? static_cast<size_t>(info.src_count) : 1;
    list->paths = static_cast<char**>(qwrMalloc(n * sizeof(char*), "qwrObject::qwrKXWFileExtractRTDListInfo"));
    if (list->paths == nullptr) {
        qwrFree(list);
        sysWarn("Memory has been exhausted.\n");
        return nullptr;
    }
    list->count = 0;
    // The entries are the parser's own pointers, not copies of the strings. count moves only on a
    // match, so the accepted paths lie together at the front in index order.
    for (int i = 0; i < info.src_count; ++i)
        if (info.src_paths[i] != nullptr && qwrDisk::IsRTDFile(info.src_paths[i])) list->paths[list->count++] = info.src_paths[i];
    return list;
}

// Frees the pointer array and the list but not the strings, which the list does not own.
void qwrObject::qwrDestoryRTDListInfo(rtdFileListInfo* info) {
    if (info == nullptr) return;
    qwrFree(info->paths);
    qwrFree(info);
}

// Opens one object per source after the first, each from a pair made of source 0 and that source.
// With three sources the pairs are 0 and 1, then 0 and 2, giving two objects. A single source
// gives an empty list, not null. It is all or nothing: if one open fails, no list is returned.
rtdObjListInfo* qwrObject::qwrKXWFileCreateRtdObjs(char* path) {
    qwaxVrtlFileInfo info{};
    if (!ParseIndex(path, info) || info.src_count < 1) return nullptr;
    auto* list = static_cast<rtdObjListInfo*>(qwrMalloc(sizeof(rtdObjListInfo), "qwrObject::qwrKXWFileCreateRtdObjs"));
    const size_t n = info.src_count > 1 ? static_cast<size_t>(info.src_count - 1) : 1;
    qwrObject** objs =
        list != nullptr ? static_cast<qwrObject**>(qwrMalloc(n * sizeof(qwrObject*), "qwrObject::qwrKXWFileCreateRtdObjs"))
                        : nullptr;
    // Covers both allocations, because objs is also null when the list itself could not be
    // allocated.
    if (objs == nullptr) {
        qwrFree(list);
        sysWarn("Memory has been exhausted.\n");
        return nullptr;
    }
    list->objs = objs;
    // Must be zero before the loop, since the cleanup after a failed open relies on count to know
    // how many entries are filled.
    list->count = 0;
    // The listing of each member is kept apart from the index's, which the
    // next parse would overwrite.
    char* src0 = info.src_paths[0];
    // Copies the pointers only, not the text they point to.
    std::vector<char*> paths(info.src_paths, info.src_paths + info.src_count);
    for (int i = 1; i < info.src_count; ++i) {
        char name[8203];
        // Gives each object a name of its own, made from the member path: "a" becomes
        // "a.vrtl_kxw". The buffer takes paths of up to 8193 characters plus the nine of the
        // suffix and the NUL; snprintf cuts anything longer.
        std::snprintf(name, sizeof name, "%s.vrtl_kxw", paths[static_cast<size_t>(i)]);
        char* two[2] = {src0, paths[static_cast<size_t>(i)]};
        qwaxVrtlFileInfo pair{};
        // Version and mode come from the index, so each pair is opened with the container's own
        // settings; only the path and the two sources differ.
        pair.version = info.version;
        pair.path = name;
        pair.mode = info.mode;
        pair.src_count = 2;
        pair.src_paths = two;
        qwrRealObject* obj = qwrRealObject::qwrVirtualOpen(pair, nullptr, nullptr, static_cast<qwrOpenOption>(0), 0, nullptr, 0);
        if (obj == nullptr) {
            sysWarn("Fail to create RTD object %s\n", name);
            // Closes the objects opened so far and frees the list. The failed one was not counted,
            // so it is not touched.
            qwrDestroyRtdObjListInfo(list);
            return nullptr;
        }
        (void)obj->qwrIsKXW();
        list->objs[list->count++] = obj;
    }
    return list;
}

// Closes each counted object, then frees the array and the list; the objects must not be used
// afterwards. A null entry or a null array trips QWR_CHECK, and the rest is still released.
void qwrObject::qwrDestroyRtdObjListInfo(rtdObjListInfo* info) {
    if (info == nullptr) return;
    if (info->objs == nullptr) {
        (void)QWR_CHECK(false);
    } else {
        for (uint32_t i = 0; i < info->count; ++i) {
            if (info->objs[i] == nullptr)
                (void)QWR_CHECK(false);
            else
                info->objs[i]->qwrClose();
        }
        qwrFree(info->objs);
    }
    qwrFree(info);
}

// ---- fault injection --------------------------------------------------------------------------

qwaxRC qwrRealObject::ErrorHandlingTest(const char* name) {
    // Returns -1 when an error is to be injected at the place called name, and 0 when the caller
    // should carry on. Each test below can only rule the error out. With no singleton or a mode of
    // 0, nothing is injected.
    const qwrSingleton* s = qwrSingleton::GetInstance();
    if (s == nullptr || s->errorHandlingMode == 0) return 0;
    // Only the low eight bits count: the high four choose the thread and the low four how often.
    // Mode 0x11 means once, on the main thread; 0x02 means every time, on any thread. A mode such
    // as 0x100 is not zero but leaves 0 here, and so injects nothing.
    const unsigned mode = static_cast<unsigned>(s->errorHandlingMode) & 0xFF;
    // Where: any thread, the main thread only, or only the other threads of
    // multi-thread loading (which runs on one thread in this build).
    switch (mode >> 4) {
        case 0:
            break;
        case 1:
            if (!platIsMainThread()) return 0;
            break;
        default:
            return 0;
    }
    // How often: once per process, or every time.
    static bool injectedOnce = false;
    const unsigned often = mode & 0x0F;
    if (often != 1 && often != 2) return 0;
    if (often == 1 && injectedOnce) return 0;
    // The name is compared only when both strings are present, so without a target every place
    // matches, and a call without a name matches any target.
    if (s->errorHandlingTarget != nullptr && name != nullptr && std::strcmp(s->errorHandlingTarget, name) != 0) return 0;
    // Recorded when an error is given, so that a call at another place does
    // not use up the one error.
    if (often == 1) injectedOnce = true;
    std::fprintf(stderr, "To test error handling, we insert an error in %s, thread id 0x%llx\n",
                 name != nullptr ? name : "unknown", 0ULL);
    return -1;
}
