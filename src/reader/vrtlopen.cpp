// Opening a virtual file: one reader object over the sources a descriptor
// (or a joined file's listing) names. Every source is opened as an ordinary
// reader object and checked; switch sources are put in time order; the
// idcodes, data-type and field-type idcodes of the sources are laid side by
// side; stitch and streamlined objects get their key and gap tables; the
// object gets reader data of its own made from its sources' header facts.
//
// A virtual object is shared by the full path of its descriptor: a second
// open raises its count and each source's. Its close closes its sources.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "file/IJoinedFile.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "load/qwrRealObject.h"
#include "load/trvstbl.h"
#include "load/vrtlstate.h"
#include "reader/qwrOpen.h"
#include "reader/vrtl.h"
#include "sys/env.h"
#include "sys/filesys.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/permstring.h"
#include "sys/settings.h"
#include "tree/treedata.h"

namespace {

constexpr unsigned kMaxSources = 10240;
// Running sums of source idcodes are held to this bound so that they still fit the int32_t entries
// of cum_max_var_idcode.
constexpr int64_t kMaxVrtlIdcode = 0x7FFFFFFD;
constexpr size_t kMaxFullPathLen = 8192;
constexpr const char* kArrTag = "qwrObject::VrtlCreateReaderObj";
constexpr unsigned kFileGapBuckets = 1024;

// These values are compared directly with info.mode and vrtl_file_type. They must stay contiguous,
// because the inspection accepts a mode by testing only the ends, kSwitch to kStreamlined.
enum Mode { kSwitch = 1, kSplit = 2, kStitch = 3, kStreamlined = 4 };

bool Later(const qwaxXTag& a, const qwaxXTag& b) { return CompareXTag(a, b) > 0; }

// The source's own time range (its view window left aside).
qwaxXTag MinOf(qwrRealObject* s) {
    // A set min_xtag_ptr wins over the flush header's value, and a source without data20 counts as
    // starting at {0, 0}. MaxOf follows the same order for the end time.
    const qwaxXTag* t = s->data20 != nullptr ? s->data20->min_xtag_ptr : nullptr;
    return t != nullptr ? *t : (s->data20 != nullptr ? s->data20->flush_hdr.min_xtag : qwaxXTag{0, 0});
}
qwaxXTag MaxOf(qwrRealObject* s) {
    const qwaxXTag* t = s->data20 != nullptr ? s->data20->max_xtag_ptr : nullptr;
    return t != nullptr ? *t : (s->data20 != nullptr ? s->data20->flush_hdr.max_xtag : qwaxXTag{0, 0});
}

// Empties the array as well as closing it: slots are nulled and the caller's count drops to 0, so
// a second call does nothing. Null slots are passed over, which lets a caller take a source out of
// the array by nulling its slot.
void CloseSources(qwrRealObject** objs, unsigned& count) {
    for (unsigned i = 0; i < count; ++i) {
        if (objs[i] != nullptr) objs[i]->qwrClose();
        objs[i] = nullptr;
    }
    count = 0;
}

// A source file's facts the streamlined partition asks.
bool HasExtendClose(const qwrRealObject* s) {
    // The guard for extend_close_hdr: the streamlined tests and MaxFT read that header only when
    // this holds.
    return s->data20 != nullptr && s->data20->fixed_hdr.hdr_blk_count != 0 && s->data20->fixed_hdr.has_extend_close != 0;
}
bool PlainEligible(const qwrRealObject* s) { return HasExtendClose(s) && s->data20->version >= 28; }
bool SLHeader(const qwrRealObject* s) { return HasExtendClose(s) && s->data20->extend_close_hdr.streamlined_header == 1; }
bool SLVCFile(const qwrRealObject* s) { return HasExtendClose(s) && s->data20->extend_close_hdr.streamlined_vc_file == 1; }
// A file without an extend-close header, or with a version below 28, is not plain even though it
// carries no streamlined mark. The partition in VrtlCreateReaderObj therefore keeps it at the
// front with the header and value-change files.
bool Plain(const qwrRealObject* s) { return PlainEligible(s) && !SLHeader(s) && !SLVCFile(s); }

// The highest data-type and field-type idcodes of a source: the predefined
// ranges (up to 511 and 255) belong to every file, so a file with no types of
// its own counts as reaching the top of them.
int64_t MaxDT(const qwrRealObject* s) {
    // A stored maximum of 300 gives 511, while 600 stays 600. The cumulative sums later subtract
    // 511 for each further source, so this floor keeps a source's contribution from going
    // negative.
    const int64_t m = s->data20 != nullptr ? s->data20->flush_hdr.max_dt_idcode : 0;
    return m < 511 ? 511 : m;
}
int64_t MaxFT(const qwrRealObject* s) {
    const int64_t m = HasExtendClose(s) ? s->data20->extend_close_hdr.max_field_idcode : 0;
    return m < 255 ? 255 : m;
}

// The engine's wording.
const char* Say(bool kxw, const char* plain, const char* kxwText) { return kxw ? kxwText : plain; }

}  // namespace

// ---- comparisons of the source facts ------------------------------------------------------

bool VrtlSameAnnotation(const char* a, const char* b) {
    // Only the eight characters after the first "SL=" are compared; text around them may differ.
    // When either text is null or lacks the mark the answer is false, even for two identical
    // texts.
    if (a == nullptr || b == nullptr) return false;
    const char* pa = std::strstr(a, "SL=");
    const char* pb = std::strstr(b, "SL=");
    if (pa == nullptr || pb == nullptr) return false;
    // Eleven is the three characters of "SL=" plus the eight compared ones, so strncmp below has a
    // full key on both sides.
    if (std::strlen(pa) < 11 || std::strlen(pb) < 11) return false;
    return std::strncmp(pa + 3, pb + 3, 8) == 0;
}

namespace {

// A scale-unit text as {number, unit}; false when either part is too long.
bool SplitScaleUnit(const char* text, std::string& number, std::string& unit) {
    // "1.0 NS" becomes {"1", "n"} and "100ps" becomes {"100", "p"}. A text with no leading digits
    // gives an empty number, which is not an error here.
    size_t i = 0;
    while (text[i] != '\0' && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
    number.assign(text, i);
    unit.assign(text + i);
    while (!unit.empty() && unit.front() == ' ') unit.erase(unit.begin());
    while (!unit.empty() && unit.back() == ' ') unit.pop_back();
    // The lengths are tested before the plural or seconds letter and the spare zeros are removed,
    // so a unit such as "sec" is refused.
    if (unit.size() > 2 || number.size() > 19) return false;
    // A trailing s is dropped in either case, so "ns" and "n" come out equal and a bare "s"
    // becomes an empty unit.
    if (!unit.empty() && (unit.back() == 's' || unit.back() == 'S')) unit.pop_back();
    for (char& c : unit)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Trailing zeros go only when there is a decimal point: "10.0" turns into "10", but "100" must
    // keep its zeros or it would equal "1". Leading zeros go in both cases, so "0.10" ends as
    // ".1".
    if (number.find('.') != std::string::npos) {
        while (!number.empty() && number.back() == '0') number.pop_back();
        if (!number.empty() && number.back() == '.') number.pop_back();
    }
    while (!number.empty() && number.front() == '0') number.erase(number.begin());
    return true;
}

}  // namespace

// The normalised texts are compared, not the durations they stand for: "1.0ns" equals "1 NS", but
// "1000ps" does not equal "1ns" because both number and unit differ.
bool VrtlSameScaleUnit(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    std::string na, ua, nb, ub;
    if (!SplitScaleUnit(a, na, ua) || !SplitScaleUnit(b, nb, ub)) return false;
    return na == nb && ua == ub;
}

// ---- the sources ------------------------------------------------------------------------------

qwaxRC VrtlOpenAndInspectSourceFiles(qwaxVrtlFileInfo& info, qwrOpenOption option, unsigned& count,
                                     qwrRealObject** objs, IJoinedFile* container, char kxwFlag,
                                     unsigned* recordIndex) {
    // Cleared before the first check, so that a failing return leaves count at 0 with the accepted
    // sources closed. The caller then has nothing to close.
    count = 0;
    if (info.mode < kSwitch || info.mode > kStreamlined) return -1;
    const bool kxw = kxwFlag != 0 || (info.path != nullptr && qwrDisk::IsKXWFile(info.path));
    const char* engine = kxw ? "KXW" : "virtual QWAX";
    if (info.src_count < 0 || static_cast<unsigned>(info.src_count) > kMaxSources) {
        sysWarn(Say(kxw, "Virtual file cannot accomodate more than %d source QWAX files.\n",
                    "KXW file cannot accomodate more than %d source file.\n"),
                static_cast<int>(kMaxSources));
        return -1;
    }
    qwrOpen2ImplArg options;
    // The choice depends on the kxw state, which comes either from the caller's flag or from the
    // descriptor's own path.
    options.bits = kxw ? QWR_OPEN_STREAMLINED_ONLY : QWR_OPEN_VRTL_SOURCE;
    const uint8_t baseBits = options.bits;
    unsigned invalid = 0;
    bool skipChecksum = false;
    std::string annotation, scaleUnit;
    std::vector<std::pair<qwrRealObject*, unsigned>> accepted;  // source, its place in the record
    // The argument is a source that is open but not yet stored in objs, where CloseSources could
    // not reach it. Pass nullptr once the sources at hand are all in objs, otherwise one would be
    // closed twice.
    auto fail = [&](qwrRealObject* current) {
        if (current != nullptr) current->qwrClose();
        CloseSources(objs, count);
        return -1;
    };
    for (int i = 0; i < info.src_count; ++i) {
        char* path = info.src_paths != nullptr ? info.src_paths[i] : nullptr;
        // A null path is passed over without a message here. It still counts as missing later:
        // streamlined mode refuses the set, and the other modes include it in the skipped total
        // that VrtlCreateReaderObj reports.
        if (path == nullptr) continue;
        // The path test applies only to sources outside a container. For sources within one, the
        // IsVrtl check after the open catches a nested virtual file.
        if (container == nullptr && qwrDisk::IsVrtlFile(path)) {
            sysWarn("The source file %s is a recursive virtual file.\n", path);
            sysWarn("It is not supported by %s engine. Skipped.\n", engine);
            continue;
        }
        char moduleBase = 0;
        if (qwrDisk::GetModuleBaseFileFlag(path, &moduleBase, container) != 0) continue;
        const char nonShared = (moduleBase == 1 || kxw) ? 1 : 0;
        // The option bits start again from baseBits for each source. Only QWR_OPEN_VERSION_SHOWN,
        // if it has been set in options by then, carries over to the next open.
        options.bits = static_cast<uint8_t>(baseBits | (options.bits & QWR_OPEN_VERSION_SHOWN));
        qwrRealObject* obj = qwrRealObject::qwrOpen2_impl(path, nullptr, nullptr, option, nullptr, nonShared,
                                                          container, options, 0);
        if (obj == nullptr) {
            ++invalid;
            // The first three failed opens are named, the fourth prints one closing notice, and
            // later ones are skipped silently.
            if (invalid <= 3) {
                sysWarn(Say(kxw, "Source file (%s) is not a valid QWAX file. Skipped !!!\n",
                            "Failed to open source file (%s), skipped !!!\n"),
                        path);
            } else if (invalid == 4) {
                sysWarn("Too many files are invalid. Skip the rest of messages.\n");
            }
            continue;
        }
        // A joined file named as a source opens as a virtual object of its
        // own: a source must be one waveform file.
        if (obj->IsVrtl()) {
            sysWarn("The source file %s is a recursive virtual file.\n", path);
            sysWarn("It is not supported by %s engine. Skipped.\n", engine);
            obj->qwrClose();
            continue;
        }
        const char* refusal = nullptr;
        // The first three kinds are refused in every mode. A method-recording source is accepted
        // only in split mode at place 0 of the record; i is that place, so a skipped first entry
        // does not let the second one move up.
        if (obj->qwrIsEvcd()) {
            refusal = "The source file %s is of extended VCD format. It is not supported by %s engine. Skipped.\n";
        } else if (obj->qwrIsSystemC()) {
            refusal = "The source file %s is system C enabled. It is not supported by %s engine. Skipped.\n";
        } else if (obj->qwrHasDynamicObject()) {
            refusal = "The source file %s has dynamic object. It is not supported by %s engine. Skipped.\n";
        } else if (obj->qwrIsMethodRecording() && (info.mode != kSplit || i != 0)) {
            refusal = "The source file %s is method recording enabled. It is only supported by %s engine with SPLIT "
                      "mode and the MBR file needs to be put at the first of the file list. Skipped.\n";
        }
        if (refusal != nullptr) {
            // Each refusal text takes the path first and the engine name second.
            sysWarn(refusal, path, engine);
            obj->qwrClose();
            continue;
        }
        // Once the variable is seen, the flag stays set for the remaining sources. The annotation
        // comparison itself applies to streamlined sets only.
        if (!skipChecksum && sysGetEnv("QWR_ENV_SKIP_CHECKSUM") != nullptr) skipChecksum = true;
        if (!skipChecksum && info.mode == kStreamlined) {
            unsigned len = 0;
            const char* text = obj->qwrGetAnnotation(len);
            // The first accepted source must have an annotation, and it becomes the reference for
            // the rest. Failing here ends the whole open, unlike the refusals above, which skip
            // just one source.
            if (count == 0) {
                if (text == nullptr || *text == '\0') {
                    sysWarn("Please check streamlined header file and vc file were dumped from the same design or "
                            "contact CAE for help.\n");
                    return fail(obj);
                }
                annotation = text;
            } else if (text == nullptr || !VrtlSameAnnotation(annotation.c_str(), text)) {
                sysWarn("%s", Say(kxw, "Cannot open virtual file with source QWAX files of different checksum/annotation.\n", "Cannot open KXW file with source files of different checksum/annotation.\n"));
                return fail(obj);
            }
        }
        const char* unit = obj->qwrGetScaleUnit();
        // A zero count marks the first accepted source, whatever its place in the record. Its
        // scale unit becomes the reference, so an empty one ends the open.
        if (count == 0) {
            if (unit == nullptr || *unit == '\0') {
                sysWarn("Illegal scale unit in VrtlOpenAndInspectSourceFiles().");
                return fail(obj);
            }
            scaleUnit = unit;
        } else if (unit == nullptr || !VrtlSameScaleUnit(scaleUnit.c_str(), unit)) {
            if (info.mode != kStreamlined) {
                sysWarn("%s", Say(kxw, "Cannot open virtual file with source QWAX files of different time scales.\n", "Cannot open KXW file with source VC files of different time scales.\n"));
                return fail(obj);
            }
            // Only the source at record place 1 may replace the reference. With a header of "1ns"
            // and a next source of "100ps", the reference becomes "100ps" and the source at place
            // 2 must match that, not the header.
            if (i != 1 || unit == nullptr) {
                sysWarn("Inconsistence in VC_QWAXs' scale_units.");
                return fail(obj);
            }
            // The first value-change file's unit is the set's: the header
            // takes it.
            scaleUnit = unit;
            // A source at place 1 gets here only when count is above 0, so objs[0] is the source
            // from place 0.
            qwrData20* head = objs[0]->data20;
            if (head != nullptr) {
                // Clearing the field and copying at most one character less than its size keeps
                // the stored unit terminated, with nothing left of a longer earlier one.
                std::memset(head->fixed_hdr.scale_unit, 0, sizeof head->fixed_hdr.scale_unit);
                std::strncpy(head->fixed_hdr.scale_unit, unit, sizeof head->fixed_hdr.scale_unit - 1);
            }
        }
        accepted.push_back({obj, static_cast<unsigned>(i)});
        objs[count++] = obj;
    }
    if (count == 0) {
        sysWarn("%s", Say(kxw, "All the source files in the virtual file are invalid.\n", "All the source files in the KXW file are invalid.\n"));
        return -1;
    }
    if (info.mode == kStreamlined) {
        // Sources skipped in the loop were only warned about; in streamlined mode a single one of
        // them makes the whole set fail here.
        if (count != static_cast<unsigned>(info.src_count)) {
            sysWarn("%s", Say(kxw, "There's invalid source QWAX file in the Streamlined virtual file.\n", "There's invalid source file in the KXW file(streamlined).\n"));
            return fail(nullptr);
        }
        if (count < 2) {
            sysWarn("%s", Say(kxw, "There is only 1 valid source file in Streamlined virtual file.\n", "There is only 1 valid source file in Streamlined KXW file.\n"));
            return fail(nullptr);
        }
    }
    // Only switch mode reorders the sources at this point. The other modes leave objs in record
    // order.
    if (info.mode == kSwitch && VrtlSortAndCheckSwitchFiles(count, objs) != 0) return fail(nullptr);
    if (recordIndex != nullptr) {
        // The record's place of each source where the sort put it (a file
        // named twice is one object: its places are taken in record order).
        for (unsigned k = 0; k < count; ++k) {
            for (auto& [obj, place] : accepted) {
                if (obj != objs[k]) continue;
                recordIndex[k] = place;
                obj = nullptr;
                break;
            }
        }
    }
    return 0;
}

// Switch sources must describe the same hierarchy and follow one another in time. The array is
// sorted in place, so on success its order may differ from the record's. No source is closed here
// on failure; the caller does that.
qwaxRC VrtlSortAndCheckSwitchFiles(unsigned& count, qwrRealObject** objs) {
    if (objs == nullptr || objs[0] == nullptr) {
        sysWarn("Object array can't be NULL in VrtlSortAndCheckSwitchFiles().\n");
        return -1;
    }
    qwrRealObject* first = objs[0];
    auto pathOf = [](qwrRealObject* o) {
        return o->data20 != nullptr && o->data20->path != nullptr ? o->data20->path : "";
    };
    for (unsigned i = 1; i < count; ++i) {
        qwrRealObject* o = objs[i];
        if (o == nullptr) {
            sysWarn("object array can't be NULL in VrtlSortAndCheckSwitchFiles()\n");
            return -1;
        }
        // Holds the first difference found, for the message. Comparing each source with the first
        // is enough, since sources equal to the first are equal to one another.
        const char* what = nullptr;
        if (static_cast<int>(o->qwrGetFileType()) != static_cast<int>(first->qwrGetFileType())) {
            what = "file type";
        } else if (o->qwrDisk::GetMaxVarIdcode() != first->qwrDisk::GetMaxVarIdcode()) {
            what = "max_var_idcode";
        } else if (o->data20->flush_hdr.var_creation_cnt != first->data20->flush_hdr.var_creation_cnt) {
            what = "creation var count";
        } else if (o->data20->flush_hdr.max_dt_idcode != first->data20->flush_hdr.max_dt_idcode) {
            what = "datatype count";
        } else if (o->data20->flush_hdr.tree_count != first->data20->flush_hdr.tree_count) {
            what = "tree count";
        }
        if (what != nullptr) {
            sysWarn("Failed to load virtual file. Hierarchy of %s differs from %s. (%s)\n", pathOf(o), pathOf(first),
                    what);
            return -1;
        }
    }
    // A stable exchange sort by minimum time.
    for (unsigned i = 0; i + 1 < count; ++i)
        for (unsigned j = 0; j + 1 < count - i; ++j)
            if (Later(MinOf(objs[j]), MinOf(objs[j + 1]))) std::swap(objs[j], objs[j + 1]);
    // After the sort only neighbours need comparing. Ranges may touch: an end of 100 followed by a
    // start of 100 passes, while an end of 101 before a start of 100 is refused.
    for (unsigned i = 0; i + 1 < count; ++i) {
        if (Later(MaxOf(objs[i]), MinOf(objs[i + 1]))) {
            sysWarn("Switch typed virtual file has overlap time range.\n");
            sysWarn("This is not supported. \n");
            return -1;
        }
    }
    return 0;
}

// Lays the sources' idcode ranges end to end by storing running sums. It reads v->sources and
// writes the cumulative arrays, so both must be in place before the call. Switch mode is turned
// away because its sources share one range.
qwaxRC VrtlCheckLimitationForSplitStich(qwaxVrtlFileInfo& info, qwrRealObject* v, unsigned count) {
    if (v == nullptr || info.mode == kSwitch) return -1;
    // The sums are kept in 64 bits and checked before they are narrowed into the int32_t and
    // uint16_t arrays.
    int64_t var = 0, dt = 0, ft = 0;
    for (unsigned i = 0; i < count; ++i) {
        qwrRealObject* s = v->sources[i];
        // Sources with maxima of 100 and 50 get the entries 100 and 150, so the second source
        // takes the 50 idcodes after 100.
        var += static_cast<int64_t>(s->qwrDisk::GetMaxVarIdcode());
        if (i > 0 && var > kMaxVrtlIdcode) {
            sysWarn("Virtual file has too many source signals.\n");
            return -1;
        }
        v->cum_max_var_idcode[i] = static_cast<int32_t>(var);
        // The 511 predefined idcodes are shared, so they count once. Maxima of 520 and 600 give
        // 520 and then 520 + 600 - 511 = 609; a source with no types of its own adds nothing.
        dt = i == 0 ? MaxDT(s) : dt + MaxDT(s) - 511;
        if (dt < 0 || dt > 0xFFFF) {
            sysWarn("Virtual file has too many data types.\n");
            return -1;
        }
        v->cum_max_dt_idcode[i] = static_cast<uint16_t>(dt);
        // Same scheme with 255 shared idcodes: maxima of 260 and 300 give 260 and then 305.
        ft = i == 0 ? MaxFT(s) : ft + MaxFT(s) - 255;
        if (ft < 0 || ft > 0xFFFF) {
            sysWarn("Virtual file has too many field types.\n");
            return -1;
        }
        v->cum_max_ft_idcode[i] = static_cast<uint16_t>(ft);
        s->qwrForceDisableMDFCallBack();
    }
    return 0;
}

// ---- the virtual object ------------------------------------------------------------------------

namespace {

// The tables of a stitch or streamlined object: the key map and key table,
// the gap map, the signal-gap and file-gap tables, then the file gaps.
qwrRealObject* MakeStitchTables(qwrRealObject* v) {
    // On a null return, whatever was made so far stays attached to v, and the caller closes v.
    // Each pointer is stored on the object or its state as soon as it is obtained.
    qwrVrtlState& st = *v->vrtl_state;
    // One more than the last cumulative idcode, so that the highest idcode is itself a usable
    // index. The cumulative array must be final by now, including the streamlined shift. Entries
    // of 100 and 150 give 151 slots.
    const int64_t total = static_cast<int64_t>(v->cum_max_var_idcode[v->src_count - 1]) + 1;
    st.next_stitch_key = 1;
    v->idcode_key_map = static_cast<int32_t*>(qwrCalloc(static_cast<size_t>(total), sizeof(int32_t), kArrTag));
    if (v->idcode_key_map == nullptr) {
        sysWarn("idcode_to_key_map_arr: memory is exhausted.\n");
        return nullptr;
    }
    v->stitch_region = sysVmOpen("VrtlStitchVM");
    v->stitch_hash = v->stitch_region != nullptr ? qwrVrtlMakeTable(kVrtlKeyTable) : nullptr;
    if (v->stitch_hash == nullptr) {
        sysWarn("vrtl_stitch_hs: memory is exhausted.\n");
        return nullptr;
    }
    v->stitch_pool = sysCreatePool("VrtlStitchPool", sizeof(qwrVrtlStitchEntry));
    st.dumpoff_region = sysVmOpen("VrtlDumpoffVM");
    if (v->stitch_pool == nullptr || st.dumpoff_region == nullptr) {
        sysWarn("Memory is exhausted.\n");
        return nullptr;
    }
    v->idcode_gap_map = static_cast<int32_t*>(qwrCalloc(static_cast<size_t>(total), sizeof(int32_t), kArrTag));
    if (v->idcode_gap_map == nullptr) {
        sysWarn("idcode_to_gap_map_arr: memory is exhausted.\n");
        return nullptr;
    }
    st.next_gap_list_key = 1;
    v->vrtl_sig_gap_region = sysVmOpen("VrtlSigAllGapVM");
    if (v->vrtl_sig_gap_region == nullptr) {
        sysWarn("vrtl_sig_all_gap_vm:memory is exhausted. \n");
        return nullptr;
    }
    st.sig_gap_hash = qwrVrtlMakeTable(kVrtlGapListTable);
    if (st.sig_gap_hash == nullptr) {
        sysWarn("vrtl_sig_all_gap_hs:memory is exhausted. \n");
        return nullptr;
    }
    st.sig_gap_pool = sysCreatePool("VrtlSigAllGapPool", sizeof(qwrVrtlGapList));
    if (st.sig_gap_pool == nullptr) {
        sysWarn("Memory is exhausted.\n");
        return nullptr;
    }
    // Needs src_count, vrtl_file_type and the sources already set on v, because the file gaps are
    // worked out from the sources' time ranges.
    if (qwrVrtlMakeFileGapTable(v) != 0) return nullptr;
    return v;
}

}  // namespace

// Creates the region, table and pool for file gaps, then enters the gaps themselves. A failure at
// any step returns -1 and leaves the parts already made on v.
qwaxRC qwrVrtlMakeFileGapTable(qwrRealObject* v) {
    v->file_gap_region = sysVmOpen("VrtlFileGapVM");
    if (v->file_gap_region == nullptr) {
        sysWarn("vrtl_file_gap_vm:memory is exhausted. \n");
        return -1;
    }
    v->file_gap_hash = qwrVrtlMakeTable(kVrtlFileGapTable, kFileGapBuckets);
    if (v->file_gap_hash == nullptr) {
        sysWarn("vrtl_file_gap_hs:memory is exhausted. \n");
        return -1;
    }
    v->file_gap_pool = sysCreatePool("VrtlFileGapPool", sizeof(qwrVrtlFileGap));
    if (v->file_gap_pool == nullptr) {
        sysWarn("vrtl_file_gap_map_rec_pool:memory is exhausted. \n");
        return -1;
    }
    // Gaps between every pair of sources, then from the earliest start to
    // each source and from each source to the latest end. A streamlined
    // header holds no time.
    const unsigned n = v->src_count;
    // In streamlined mode source 0 is the header, so the time loops start at 1. If no source is
    // left to measure, the empty table is a success.
    const unsigned f = v->vrtl_file_type == kStreamlined ? 1 : 0;
    if (f >= n) return 0;
    for (unsigned k = f; k < n; ++k)
        for (unsigned l = k + 1; l < n; ++l) {
            // The gap for a pair runs from the end of source k to the start of source l, with k
            // below l. With three sources and f at 0 the pairs are (0,1), (0,2) and (1,2).
            qwaxXTag from = *v->sources[k]->GetFinalMaxXTag(), to = *v->sources[l]->GetFinalMinXTag();
            if (v->AddFileGapToHs(&from, &to, k, l, n) < 0) return -1;
        }
    // Seeded from source f rather than from 0, so the header's time cannot pull the earliest start
    // or latest end of a streamlined set.
    qwaxXTag earliest = *v->sources[f]->GetFinalMinXTag(), latest = *v->sources[f]->GetFinalMaxXTag();
    for (unsigned h = f + 1; h < n; ++h) {
        if (Later(earliest, *v->sources[h]->GetFinalMinXTag())) earliest = *v->sources[h]->GetFinalMinXTag();
        if (Later(*v->sources[h]->GetFinalMaxXTag(), latest)) latest = *v->sources[h]->GetFinalMaxXTag();
    }
    for (unsigned h = f; h < n; ++h) {
        qwaxXTag start = *v->sources[h]->GetFinalMinXTag(), end = *v->sources[h]->GetFinalMaxXTag();
        // The indexes n and n + 1 lie past the real sources and stand for the overall start and
        // overall end. With three sources, source 1 gets a leading gap under (3,1) and a trailing
        // one under (1,4).
        if (v->AddFileGapToHs(&earliest, &start, n, h, n) < 0) return -1;
        if (v->AddFileGapToHs(&end, &latest, h, n + 1, n) < 0) return -1;
    }
    return 0;
}

qwrRealObject* qwrRealObject::VrtlCreateReaderObj(qwaxVrtlFileInfo& info, qwrOpenOption option,
                                                  IJoinedFile* container, char ignorePlainFiles, char kxw) {
    // The inspection is called only for its warning. With a count of zero or one out of range it
    // returns before touching the null object array.
    if (info.src_count <= 0 || static_cast<unsigned>(info.src_count) > kMaxSources) {
        unsigned none = 0;
        (void)VrtlOpenAndInspectSourceFiles(info, option, none, nullptr, container, kxw);
        return nullptr;
    }
    // Sized by the listed sources, the upper bound of what can be accepted; only the first count
    // entries are in use afterwards.
    std::vector<qwrRealObject*> found(static_cast<size_t>(info.src_count), nullptr);
    std::vector<unsigned> place(static_cast<size_t>(info.src_count), 0);
    unsigned count = 0;
    if (VrtlOpenAndInspectSourceFiles(info, option, count, found.data(), container, kxw, place.data()) != 0)
        return nullptr;
    if (count < static_cast<unsigned>(info.src_count))
        sysWarn("%d files in the virtual file are skipped.\n%d files in the virtual file are succesffully load.\n",
                info.src_count - static_cast<int>(count), static_cast<int>(count));

    // Until the object holds them, the sources are closed on every way out;
    // once it holds them, its close closes them.
    qwrRealObject* v = new (std::nothrow) qwrRealObject();
    // The constructor can succeed while one of its own allocations failed, so those members are
    // checked too. At this stage v is in no list and holds no sources, so a plain delete is
    // enough.
    if (v == nullptr || v->obj_data20 == nullptr || v->hdl_pool == nullptr || v->var_hdl_pool == nullptr) {
        delete v;
        sysWarn("Failed to allocate memory in VrtlCreateReaderObj().\n");
        CloseSources(found.data(), count);
        return nullptr;
    }
    if (info.mode == kStreamlined) {
        // Headers and value-change files before the plain files.
        size_t l = 0, r = count;
        // Works inwards from both ends, so it does not keep the order. For header, plain, VC1, VC2
        // the plain file is swapped with VC2, giving header, VC2, VC1, plain. A header at the
        // front is not moved.
        while (l < r) {
            if (!Plain(found[l])) {
                ++l;
            } else if (Plain(found[r - 1])) {
                --r;
            } else {
                std::swap(found[l], found[r - 1]);
                // The record places move with the sources; otherwise the scope lists handed out
                // below would go to the wrong files.
                std::swap(place[l], place[r - 1]);
            }
        }
        const char* why = nullptr;
        // Only a first source able to carry the header mark is held to it. One without an
        // extend-close header, or with a version below 28, passes unmarked.
        if (PlainEligible(found[0]) && !SLHeader(found[0])) why = "Unable to find Streamlined Header QWAX file.";
        if (why == nullptr && ignorePlainFiles == 1) {
            // The partition has gathered the plain files at the end, so closing from the tail
            // until a non-plain one appears removes them all. The count test below then uses what
            // is left.
            while (count > 0 && Plain(found[count - 1])) {
                found[count - 1]->qwrClose();
                found[--count] = nullptr;
            }
        }
        if (why == nullptr && count < 2) why = "Unable to find Streamlined VC QWAX file.\n";
        if (why != nullptr) {
            sysWarn("%s", why);
            delete v;
            CloseSources(found.data(), count);
            return nullptr;
        }
    }
    // These arrays are sized by count after plain files may have been dropped, so this must stay
    // behind the partition.
    v->sources = static_cast<qwrRealObject**>(qwrCalloc(count, sizeof(qwrRealObject*), kArrTag));
    v->skip_flags = static_cast<uint8_t*>(qwrCalloc(count, 1, kArrTag));
    v->cum_max_var_idcode = static_cast<int32_t*>(qwrCalloc(count, sizeof(int32_t), kArrTag));
    v->cum_max_dt_idcode = static_cast<uint16_t*>(qwrCalloc(count, sizeof(uint16_t), kArrTag));
    v->cum_max_ft_idcode = static_cast<uint16_t*>(qwrCalloc(count, sizeof(uint16_t), kArrTag));
    v->vrtl_state = new (std::nothrow) qwrVrtlState();
    if (v->sources == nullptr || v->skip_flags == nullptr || v->cum_max_var_idcode == nullptr ||
        v->cum_max_dt_idcode == nullptr || v->cum_max_ft_idcode == nullptr || v->vrtl_state == nullptr) {
        sysWarn(v->cum_max_var_idcode == nullptr ? "Failed allocate memory in VrtlCreateReaderObj()\n"
                                                 : "Failed to allocate memory in VrtlCreateReaderObj().\n");
        delete v;
        CloseSources(found.data(), count);
        return nullptr;
    }
    v->vrtl_state->option = static_cast<int>(option);
    v->vrtl_state->kxw = kxw;
    if (info.scope_lists != nullptr && info.mode == kSwitch) {
        // Switch sources share one hierarchy, reported by the first source
        // with the first list of the descriptor.
        v->vrtl_state->prescopes.assign(info.scope_lists, info.scope_lists + info.src_count);
    } else if (info.scope_lists != nullptr) {
        // A source's scope list follows it to its place in the object.
        v->vrtl_state->prescopes.assign(count, nullptr);
        // Only the list pointers are copied, not the lists. After the swap in the partition
        // example the places are 0, 3, 2, 1, so the source now at index 1 gets the list from
        // record place 3.
        for (unsigned k = 0; k < count; ++k) v->vrtl_state->prescopes[k] = info.scope_lists[place[k]];
    }
    v->src_count = static_cast<uint16_t>(count);
    v->vrtl_flag = 1;
    v->vrtl_file_type = info.mode;
    v->ref_count = 1;
    for (unsigned k = 0; k < count; ++k) {
        v->sources[k] = found[k];
        // Ownership passes to v here. Nulling the slot makes sure a source has one owner, as v's
        // close will close it.
        found[k] = nullptr;
        // The tops of the predefined type ranges serve as defaults. Switch mode keeps them; in the
        // other modes VrtlCheckLimitationForSplitStich overwrites them.
        v->cum_max_dt_idcode[k] = 511;
        v->cum_max_ft_idcode[k] = 255;
    }
    // From here a failure closes the object, and with it its sources.
    v->next = head_obj_list;
    head_obj_list = v;
    auto fail = [v]() -> qwrRealObject* {
        v->qwrClose();
        return nullptr;
    };
    if (info.mode != kSwitch && VrtlCheckLimitationForSplitStich(info, v, count) != 0) return fail();
    if (info.mode == kSwitch) {
        // Switch sources share one idcode range, and the sort has checked that their maxima agree.
        // Each place therefore holds the same value, not a running sum: three sources of 100 give
        // 100, 100, 100.
        for (unsigned k = 0; k < count; ++k) v->cum_max_var_idcode[k] = static_cast<int32_t>(v->sources[0]->qwrDisk::GetMaxVarIdcode());
    }
    if (info.mode == kStreamlined) {
        // The header's idcodes are not the set's: the value-change files'
        // idcodes start at 1.
        const int32_t head = v->cum_max_var_idcode[0];
        for (unsigned k = 0; k < count; ++k) v->cum_max_var_idcode[k] -= head;
    }
    if ((info.mode == kStitch || info.mode == kStreamlined) && MakeStitchTables(v) == nullptr) return fail();
    // Must come before the traversal table is chosen below, since that choice reads the object's
    // own version.
    if (v->VrtlFillData20(info, kxw) != 0) return fail();
    if (info.mode == kStreamlined) {
        // Only plain sources get 0. When ignorePlainFiles was 1 they are gone already, so every
        // remaining source is flagged 1.
        for (unsigned k = 0; k < count; ++k) v->skip_flags[k] = Plain(v->sources[k]) ? 0 : 1;
        qwrVrtlState& st = *v->vrtl_state;
        st.sl_hash = qwrVrtlMakeTable(kVrtlStreamlinedTable);
        if (st.sl_hash == nullptr) {
            sysWarn("vrtl_streamlined_hs: memory is exhausted.\n");
            return fail();
        }
        st.sl_pool = sysCreatePool("VrtlStreamlinedPool", sizeof(qwrVrtlSLEntry));
        if (st.sl_pool == nullptr) {
            sysWarn("Memory is exhausted.\n");
            return fail();
        }
    }
    v->trvs_tbl = v->data20->version >= 23 ? vc_trvs_hdl_func_tbl_v23 : vc_trvs_hdl_func_tbl_v2x;
    // Event data is accepted in split mode only, and from at most one source. Both checks come
    // after the object is complete, so a refusal goes through its close.
    if (v->qwrHasEventData()) {
        unsigned withEvents = 0;
        for (unsigned k = 0; k < count; ++k)
            if (v->sources[k]->qwrHasEventData()) ++withEvents;
        if (info.mode != kSplit) {
            sysWarn("Only support split mode Event QWAX in virtual file.\n");
            return fail();
        }
        if (withEvents > 1) {
            sysWarn("Only supporst one Event QWAX in split mode virtual file.\n");
            return fail();
        }
    }
    return v;
}

// Finds or makes the object for a descriptor. The match is by full path alone: the mode, option
// and source list of a later call are not compared, and the caller gets the object as it was first
// opened.
qwrRealObject* qwrRealObject::VrtlOpenQWAX(qwaxVrtlFileInfo& info, qwrOpenOption option, IJoinedFile* container,
                                           char ignorePlainFiles, char kxw) {
    if (info.path == nullptr) return nullptr;
    const char* full = sysFullPath(info.path, nullptr);
    const std::string path = full != nullptr ? full : info.path;
    if (path.size() >= kMaxFullPathLen) return nullptr;
    for (qwrRealObject* o = head_obj_list; o != nullptr; o = o->next) {
        if (!o->IsVrtl() || o->data20 == nullptr || o->data20->path == nullptr) continue;
        if (std::strcmp(o->data20->path, path.c_str()) != 0) continue;
        // An object whose file is no longer valid is not shared. The search ends at it and a new
        // object is made for the same path.
        if (!o->IsFileValid()) break;
        ++o->ref_count;
        // The sources' counts rise together with the object's, so each open of the virtual file
        // also holds its sources open.
        for (uint16_t i = 0; i < o->src_count; ++i) ++o->sources[i]->ref_count;
        return o;
    }
    qwaxVrtlFileInfo named = info;
    // The local string is destroyed on return, so the record passed on must name a string that
    // outlives this call.
    named.path = const_cast<char*>(sysPermString(path.c_str()));
    return VrtlCreateReaderObj(named, option, container, ignorePlainFiles, kxw);
}

// ---- the open ------------------------------------------------------------------------------------

qwrRealObject* qwrRealObject::qwrVirtualOpen(const char* path, qwaxTreeCBFunc cb, void* clientData,
                                             qwrOpenOption option, char readTreeNow, char ignorePlainFiles) {
    qwaxVrtlFileInfo info{};
    if (path == nullptr || qwrDisk::ParseVrtlFile(path, info) != 0) return nullptr;
    return qwrVirtualOpen(info, cb, clientData, option, readTreeNow, nullptr, ignorePlainFiles);
}

// Copies the record, settles the mode, obtains the object through VrtlOpenQWAX, and then attaches
// the callback and scope lists. Streamlined sources are linked after that and before any tree
// reading.
qwrRealObject* qwrRealObject::qwrVirtualOpen(qwaxVrtlFileInfo& record, qwaxTreeCBFunc cb, void* clientData,
                                             qwrOpenOption option, char readTreeNow, IJoinedFile* container,
                                             char ignorePlainFiles) {
    // The record's source table is the parser's and the next parse rewrites
    // it: the sources are copied first.
    if (record.src_count < 0 || static_cast<unsigned>(record.src_count) > kMaxSources) {
        unsigned none = 0;
        (void)VrtlOpenAndInspectSourceFiles(record, option, none, nullptr, container, 0);
        return nullptr;
    }
    std::vector<char*> paths(record.src_paths != nullptr ? record.src_paths : static_cast<char**>(nullptr),
                             record.src_paths != nullptr ? record.src_paths + record.src_count
                                                         : static_cast<char**>(nullptr));
    qwaxVrtlFileInfo info = record;
    // info now points into the local vector, so this pointer must not be kept beyond the call.
    info.src_paths = paths.data();
    if (info.src_count == 1 && paths[0] != nullptr) {
        if (qwrDisk::IsCompressedVrtlFile(paths[0])) {
            sysWarn("Compressed virtual file can only be opened on LINUX or LINUXAMD64 platform.\n");
            info.mode = kSplit;
        } else if (!qwrDisk::IsVrtlFile(paths[0])) {
            // A single ordinary source has nothing to switch or stitch with. Split mode also lets
            // it through where streamlined mode would refuse a set of fewer than two.
            info.mode = kSplit;
        }
    }
    qwrRealObject* v = VrtlOpenQWAX(info, option, container, ignorePlainFiles, 0);
    if (v == nullptr) return nullptr;
    // Runs on a shared object as well, with the callback and client data of the current open.
    v->qwrSetTreeCBFunc(cb, clientData);
    // The scope lists in the order of the object's sources; an object shared
    // with an earlier open keeps those of its first open, as it keeps its
    // sources.
    qwrTreeData& t = *v->data20->tree;
    std::vector<char*>& prescopes = v->vrtl_state->prescopes;
    // A count of 1 means that this open created the object. Later opens leave the separator as it
    // was, in keeping with the scope lists.
    if (v->ref_count == 1) t.prescope_sep = info.scope_separator;
    // The table points straight into the vector held by vrtl_state, so that vector must not be
    // resized while the tree data refers to it.
    t.prescope_table = prescopes.empty() ? nullptr : prescopes.data();
    t.prescope_count = static_cast<uint32_t>(prescopes.size());
    if (v->vrtl_file_type == kStreamlined) {
        // Index 0 is the header's place, so the check for value-change files begins at 1.
        for (uint16_t i = 1; i < v->src_count; ++i) {
            if (v->sources[i] == nullptr) {
                sysWarn("There's no vc_%d.qwax source file for Vrtl STREAMLINED.", static_cast<int>(i));
                v->qwrClose();
                return nullptr;
            }
        }
        // Linking is done once, by the open that created the object; a later open finds the
        // sources already linked.
        if (v->ref_count == 1 && qwrVrtlLinkStreamlinedSources(v) != 0) {
            v->qwrClose();
            return nullptr;
        }
    }
    // The tree is read at once only for a flag of exactly 1 and with a callback to report to.
    if (readTreeNow == 1 && cb != nullptr) v->qwrReadScopeVarTree();
    return v;
}
