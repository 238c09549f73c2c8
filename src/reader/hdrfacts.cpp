// Header facts of an open object: the header texts and numbers, the time
// range in its three forms, glitches, loop markers and trigger points, and
// the dumper environment values. Nothing here reads value changes.
//
// A 2.x object answers from the header parts kept in its reader data; a
// virtual object answers from its own header copy unless the member's rule
// asks its sources (reader/vrtlcombine.h); a 1.x object answers from the
// 1.x header kept in its 1.x reader data (host order, 272-byte layout).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "decode/vc_decode.h"
#include "file/qwrData.h"
#include "file/qwrData20.h"
#include "file/vfd.h"
#include "platform/platform.h"
#include "sys/qwaxoff.h"
#include "load/qwrRealObject.h"
#include "reader/vrtlcombine.h"
#include "sys/byteorder.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

constexpr uint32_t kIdcodeSumLimit = 0x7FFFFFFD;
constexpr unsigned kLoopMarkerMax = QWAX_LOOP_MARKER_SIZE / 4;  // 64 idcodes

// The header copy a member answers from: the reader data of a 2.x object or
// a virtual object's own copy (null when there is none).
qwrData20* HdrOf(const qwrRealObject* o) {
    if (o->vrtl_flag == 1) return o->data20;
    return qwaxIsMagic20(o->magic) ? o->data20 : nullptr;
}

bool Invalid(const qwrData20* d) { return d->validity != QWR_D20_VALID; }

// The 1.x reader data of a 1.x object (null for any other object).
const qwrData* V1Of(const qwrRealObject* o) {
    return o->vrtl_flag != 1 && o->magic == QWAX_MAGIC_1X ? o->data : nullptr;
}

// A header text as a C string: the field's bytes up to its first NUL, at
// most its width, copied into the object's slot for it and ended there (a
// field the text fills has no NUL of its own).
template <size_t N>
char* Text(qwrRealObject* o, int slot, const char (&field)[N]) {
    static_assert(N < sizeof o->hdr_text[0], "a header text and its end fit the copy");
    char* out = o->hdr_text[slot];
    const void* nul = std::memchr(field, '\0', N);
    const size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - field) : N;
    std::memcpy(out, field, n);
    out[n] = '\0';
    return out;
}

// The process-wide array of the last loop-marker read.
int g_loop_markers[kLoopMarkerMax];

}  // namespace

// ---- texts ----------------------------------------------------------------------------------

char* qwrRealObject::qwrGetScaleUnit() {
    if (const qwrData* v1 = V1Of(this)) return Text(this, 1, v1->hdr.scale_unit);
    qwrData20* d = HdrOf(this);
    return d != nullptr ? Text(this, 1, d->fixed_hdr.scale_unit) : nullptr;
}

char* qwrRealObject::qwrGetScopeSeparator() {
    if (const qwrData* v1 = V1Of(this)) return Text(this, 0, v1->hdr.scope_separator);
    qwrData20* d = HdrOf(this);
    return d != nullptr ? Text(this, 0, d->fixed_hdr.scope_separator) : nullptr;
}

char* qwrRealObject::qwrGetSimVersion() {
    if (const qwrData* v1 = V1Of(this)) return Text(this, 3, v1->hdr.simulation_version);
    qwrData20* d = HdrOf(this);
    return d != nullptr ? Text(this, 3, d->fixed_hdr.simulator_version) : nullptr;
}

char* qwrRealObject::qwrGetSimDate() {
    if (const qwrData* v1 = V1Of(this)) return Text(this, 2, v1->hdr.simulation_date);
    qwrData20* d = HdrOf(this);
    return d != nullptr ? Text(this, 2, d->fixed_hdr.simulation_date) : nullptr;
}

char* qwrRealObject::qwrGetTimeUnit() { return const_cast<char*>(GetTimeUnit()); }

// The annotation of a finished 2.x file: annotation_length bytes at the
// close part's offset. The length is a header word: the read is bounded by
// what the file holds behind the offset and by a ceiling, and the text is
// kept (NUL-terminated) with the object data.
char* qwrRealObject::qwrGetAnnotation(unsigned int& length) {
    length = 0;
    if (magic == QWAX_MAGIC_1X) return GetAnnotation1x(&length);
    qwrData20* d = HdrOf(this);
    if (d == nullptr || obj_data20 == nullptr || d->flush_hdr.file_status != 0) return nullptr;
    const uint64_t off = qwaxOffToU64(d->close_hdr.annotation_uoff, d->machine_endian_type);
    if (off == 0) return nullptr;
    constexpr uint64_t kCeiling = 1u << 20;
    const int64_t size = platFileSize(d->path);
    if (size <= 0 || off >= static_cast<uint64_t>(size)) return nullptr;
    const uint64_t want = d->close_hdr.annotation_length;
    const uint64_t n = std::min({want, static_cast<uint64_t>(size) - off, kCeiling});
    if (n != want) return nullptr;  // the stored length passes the file or the ceiling
    qwrFree(obj_data20->annotation);
    obj_data20->annotation = static_cast<char*>(qwrMalloc(n + 1, "qwrRealObject::qwrGetAnnotation"));
    if (obj_data20->annotation == nullptr) return nullptr;
    bool ok;
    {
        qwrSyncControlGuard lock(this);
        ok = n == 0 || vfdPreadExact(d->data_fd, obj_data20->annotation, n, static_cast<int64_t>(off));
    }
    if (!ok) {
        qwrFree(obj_data20->annotation);
        obj_data20->annotation = nullptr;
        return nullptr;
    }
    obj_data20->annotation[n] = '\0';
    length = static_cast<unsigned>(n);
    return obj_data20->annotation;
}

unsigned int qwrRealObject::qwrGetMaxStrVCLen() { return HdrOf(this) != nullptr ? GetMaxStrVCLen() : 0; }

char* qwrRealObject::qwrGetFileSimType() {
    qwrData20* d = HdrOf(this);
    if (d == nullptr) return const_cast<char*>("unknown");
    return const_cast<char*>(SimTypeToStr(d->flush_hdr.simulator_type));
}

char* qwrRealObject::qwrGetFileDumperType() {
    qwrData20* d = HdrOf(this);
    if (d == nullptr) {
        static char unspecified[16];
        std::snprintf(unspecified, sizeof unspecified, "%s", "unspecified");
        return unspecified;
    }
    return const_cast<char*>(DumperTypeToStr(d->flush_hdr.dumper_type));
}

char* qwrRealObject::qwrGetDumperVersion() {
    if (vrtl_flag == 1) {
        if (sources == nullptr || src_count == 0 || sources[0] == nullptr) {
            (void)QWR_CHECK(false);
            return nullptr;
        }
        return sources[0]->qwrGetDumperVersion();
    }
    qwrData20* d = HdrOf(this);
    if (d == nullptr || d->fixed_hdr.checkpoint <= 12) return nullptr;
    return const_cast<char*>(GetDumperVersion());
}

// ---- numbers ----------------------------------------------------------------------------------

qwaxOEMId qwrRealObject::qwrGetOEMId() {
    qwrData20* d = HdrOf(this);
    return d != nullptr ? static_cast<qwaxOEMId>(d->fixed_hdr.oem_id) : qwaxOEMId{};
}

int qwrRealObject::qwrGetMaxVarIdcode() {
    if (vrtl_flag == 1 && vrtl_file_type >= 2 && vrtl_file_type <= 4) {
        uint64_t sum = 0;
        for (uint16_t i = vrtl_file_type == 4 ? 1 : 0; sources != nullptr && i < src_count; ++i) {
            if (sources[i] == nullptr) continue;
            sum += static_cast<uint32_t>(sources[i]->qwrGetMaxVarIdcode());
            if (sum > kIdcodeSumLimit) {
                sysWarn("Virtual file may have too many source signals.\n");
                return 0;
            }
        }
        return static_cast<int>(sum);
    }
    // 1.x idcodes run up to the header's count of unique vars.
    if (const qwrData* v1 = V1Of(this)) return static_cast<int>(v1->hdr.unique_var_count);
    return HdrOf(this) != nullptr ? static_cast<int>(GetMaxVarIdcode()) : 0;
}

unsigned short qwrRealObject::qwrGetMaxDataTypeIdcode() {
    qwrData20* d = HdrOf(this);
    // Module-base data types are not made by this reader: the flush
    // header's maximum stands alone.
    return d != nullptr ? static_cast<unsigned short>(d->flush_hdr.max_dt_idcode) : 0;
}

unsigned int qwrRealObject::qwrGetTreeCount() {
    if (vrtl_flag == 1) return static_cast<unsigned>(vrtlcombine::Sum(this, [](qwrRealObject* s) { return s->qwrGetTreeCount(); }));
    if (const qwrData* v1 = V1Of(this)) return v1->hdr.tree_count;
    qwrData20* d = HdrOf(this);
    return d != nullptr ? d->flush_hdr.tree_count : 0;
}

namespace {

// The same test the open makes when it takes a source as the header file.
bool StreamlinedHeaderFile(qwrRealObject* s) { return s->qwrIsStreamlinedHeaderFile() != 0; }

bool StreamlinedVCOrSplit(qwrRealObject* s) {
    const qwrData20* d = s->data20;
    if (d == nullptr) return false;
    return !vrtlcombine::NotStreamlinedVCFile(s) || d->vc_qwax_count != 0;
}

// A block count of the data file plus, for the second magic with split
// value-change files, the counts of every split file.
unsigned SplitBlkCount(const qwrRealObject* o, bool chain) {
    const qwrData20* d = HdrOf(o);
    if (d == nullptr) return 0;
    uint64_t n = chain ? d->flush_hdr.total_vc_chain_blk_count : d->flush_hdr.total_vc_blk_count;
    if (o->magic == QWAX_MAGIC_20B && d->vc_qwax_blk_data != nullptr) {
        for (uint32_t i = 0; i < d->num_vc_qwax; ++i) {
            const qwrData20::VCQwaxBlkData& f = d->vc_qwax_blk_data[i];
            n += chain ? f.total_vc_chain_blk_count : f.total_vc_blk_count;
        }
    }
    return static_cast<unsigned>(n);
}

}  // namespace

unsigned int qwrRealObject::qwrGetVarBlkCount() {
    if (vrtl_flag == 1) {
        if (vrtl_file_type == 4) {
            unsigned last = 0;
            for (uint16_t i = 0; sources != nullptr && i < src_count; ++i)
                if (sources[i] != nullptr && StreamlinedHeaderFile(sources[i])) last = sources[i]->qwrGetVarBlkCount();
            return last;
        }
        return static_cast<unsigned>(vrtlcombine::Sum(this, [](qwrRealObject* s) { return s->qwrGetVarBlkCount(); }));
    }
    qwrData20* d = HdrOf(this);
    return d != nullptr ? d->flush_hdr.total_var_blk_count : 0;
}

unsigned int qwrRealObject::qwrGetVCBlkCount() {
    if (vrtl_flag == 1) {
        auto ask = [](qwrRealObject* s) { return s->qwrGetVCBlkCount(); };
        if (vrtl_file_type == 4) return static_cast<unsigned>(vrtlcombine::Sum(this, ask, StreamlinedVCOrSplit));
        return static_cast<unsigned>(vrtlcombine::Sum(this, ask));
    }
    return SplitBlkCount(this, false);
}

unsigned int qwrRealObject::qwrGetVCChainBlkCount() {
    if (vrtl_flag == 1) {
        auto ask = [](qwrRealObject* s) { return s->qwrGetVCChainBlkCount(); };
        if (vrtl_file_type == 4) return static_cast<unsigned>(vrtlcombine::Sum(this, ask, StreamlinedVCOrSplit));
        return static_cast<unsigned>(vrtlcombine::Sum(this, ask));
    }
    return SplitBlkCount(this, true);
}

unsigned int qwrRealObject::qwrGetWriterMemLimit() {
    qwrData20* d = HdrOf(this);
    return d != nullptr ? d->close_hdr.writer_mem_limit : 0;
}

qwrSessionInfo* qwrRealObject::qwrGetSessionList() { return qwrGetSessionListInfo(); }

namespace {
// The object whose session list a virtual object gives: source 1 of a
// streamlined object that is not a KXW object, else itself.
qwrRealObject* SessionOwner(qwrRealObject* o) {
    if (o->vrtl_flag == 1 && o->vrtl_file_type == 4 && !o->qwrIsKXW())
        return o->sources != nullptr && o->src_count > 1 ? o->sources[1] : nullptr;
    return o;
}
}  // namespace

qwrSessionInfo* qwrRealObject::qwrGetSessionListInfo() {
    qwrRealObject* owner = SessionOwner(this);
    if (owner == nullptr || HdrOf(owner) == nullptr) return nullptr;
    return owner->qwrDisk::GetSessionList();
}

unsigned int qwrRealObject::qwrGetSessionCount() {
    qwrRealObject* owner = SessionOwner(this);
    if (owner == nullptr || HdrOf(owner) == nullptr) return 0;
    return owner->qwrDisk::GetSessionCount();
}

qwaxRC qwrRealObject::qwrGetDftAttrCountAndStartHdl(unsigned char& count, unsigned short& start) {
    qwrData20* d = HdrOf(this);
    if (d == nullptr) return -1;
    count = d->flush_hdr.dft_attr_count;
    start = d->flush_hdr.dft_attr_id;
    return 0;
}

qwaxRC qwrRealObject::qwrGetMinTimeStepIncrement(qwaxXTag& xtag) {
    qwrData20* d = HdrOf(this);
    if (d == nullptr) {
        xtag.H = xtag.L = 0xFFFFFFFFu;
        return 0;
    }
    xtag = d->flush_hdr.min_time_step_inc;
    return 0;
}

// ---- file-wide flags ---------------------------------------------------------------------------

char qwrRealObject::qwrIsThereSeqNum() {
    if (const qwrData* v1 = V1Of(this)) return (v1->flags & QWR_D1_SEQ_NUM) != 0 ? 1 : 0;
    qwrData20* d = HdrOf(this);
    return d != nullptr && d->flush_hdr.has_seq_num == 1 ? 1 : 0;
}

char qwrRealObject::qwrIsEvcd() {
    qwrData20* d = HdrOf(this);
    return d != nullptr && d->flush_hdr.got_evcd_var_val != 0 ? 1 : 0;
}

char qwrRealObject::qwrIsEvent() {
    qwrData20* d = HdrOf(this);
    return d != nullptr && d->flush_hdr.event_tree_enable != 0 ? 1 : 0;
}

char qwrRealObject::qwrHasStringTypeVar() {
    qwrData20* d = HdrOf(this);
    return d != nullptr && d->flush_hdr.str_count_str_file != 0 ? 1 : 0;
}

char qwrRealObject::qwrHasNavDataBase() {
    qwrData20* d = HdrOf(this);
    return d != nullptr && d->version > 22 ? 1 : 0;
}

char qwrRealObject::qwrHasSupportInfo() {
    qwrData20* d = HdrOf(this);
    return d != nullptr && d->flush_hdr.got_support_info != 0 ? 1 : 0;
}

qwaxRC qwrRealObject::qwrGetSupportInfo(qwaxSupInfo& info) {
    if (vrtl_flag == 1) return vrtlcombine::First(this, [&](qwrRealObject* s) { return s->qwrGetSupportInfo(info); }, -1);
    if (HdrOf(this) == nullptr) return -1;
    return GetSupportInfo(&info);
}

char qwrRealObject::qwrHasPropertyVar() {
    if (vrtl_flag == 1) return vrtlcombine::Any(this, [](qwrRealObject* s) { return s->qwrHasPropertyVar() != 0; });
    qwrData20* d = HdrOf(this);
    return d != nullptr && d->version >= 23 && d->flush_hdr.got_property_var != 0 ? 1 : 0;
}

char qwrRealObject::qwrHasStreamVar() {
    if (vrtl_flag == 1 && (vrtl_file_type == 2 || vrtl_file_type == 3))
        return vrtlcombine::Any(this, [](qwrRealObject* s) { return s->qwrHasStreamVar() != 0; });
    qwrData20* d = HdrOf(this);
    return d != nullptr && d->version >= 23 && d->flush_hdr.got_stream_var != 0 ? 1 : 0;
}

// ---- time range ----------------------------------------------------------------------------------

namespace {

// The current time tag (min or max) of a 2.x header copy: through the
// per-file pointer, else the flush header's.
qwaxXTag CurrentTag(const qwrData20* d, bool max) {
    const qwaxXTag* p = max ? d->max_xtag_ptr : d->min_xtag_ptr;
    if (p != nullptr) return *p;
    return max ? d->flush_hdr.max_xtag : d->flush_hdr.min_xtag;
}

qwaxRC Tag64(qwrRealObject* o, qwaxTag64* tag, bool max, bool fromFile, const char* op) {
    if (tag == nullptr) return -1;
    switch (o->GenOf(op, __FILE__, __LINE__)) {
        case qwrFileGen::V2x: {
            const qwrData20* d = HdrOf(o);
            if (d == nullptr || Invalid(d)) {
                tag->H = tag->L = 0xFFFFFFFFu;
                return -1;
            }
            const qwaxXTag x = fromFile ? (max ? d->flush_hdr.max_xtag : d->flush_hdr.min_xtag) : CurrentTag(d, max);
            tag->H = x.H;
            tag->L = x.L;
            return 0;
        }
        case qwrFileGen::V1x:
            if (o->data == nullptr) return -1;
            tag->H = max ? o->data->hdr.max_xtag_h : o->data->hdr.min_xtag_h;
            tag->L = max ? o->data->hdr.max_xtag_l : o->data->hdr.min_xtag_l;
            return 0;
        case qwrFileGen::Other:
            break;
    }
    return -1;
}

// The raw bits of the flush header's time tag (min at 0, max at 8) as kept
// in host order: the high word first.
uint64_t TagBits(const qwrData20* d, bool max) {
    const qwaxXTag x = max ? d->flush_hdr.max_xtag : d->flush_hdr.min_xtag;
    uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

template <class T>
qwaxRC TagReal(qwrRealObject* o, T* value, bool max, const char* op) {
    if (value == nullptr) return -1;
    switch (o->GenOf(op, __FILE__, __LINE__)) {
        case qwrFileGen::V2x: {
            const qwrData20* d = HdrOf(o);
            if (d == nullptr) return -1;
            const uint64_t bits = TagBits(d, max);
            if constexpr (sizeof(T) == 4) {
                const qwaxXTag x = max ? d->flush_hdr.max_xtag : d->flush_hdr.min_xtag;
                std::memcpy(value, &x.H, sizeof *value);
            } else {
                std::memcpy(value, &bits, sizeof *value);
            }
            return 0;
        }
        case qwrFileGen::V1x: {
            // The double-precision times when the file records them, else
            // the single-precision ones.
            const qwrData* v1 = V1Of(o);
            if (v1 == nullptr) return -1;
            const qwrHeaderSec& h = v1->hdr;
            const double dbl = max ? h.max_double_xtag : h.min_double_xtag;
            const float flt = max ? h.max_float_xtag : h.min_float_xtag;
            *value = h.is_dtag == 1 ? static_cast<T>(dbl) : static_cast<T>(flt);
            return 0;
        }
        case qwrFileGen::Other:
            break;
    }
    return -1;
}

}  // namespace

qwaxRC qwrRealObject::qwrGetMinQwaxTag64(qwaxTag64* tag) { return Tag64(this, tag, false, false, "qwrGetMinQwaxTag64"); }
qwaxRC qwrRealObject::qwrGetMaxQwaxTag64(qwaxTag64* tag) { return Tag64(this, tag, true, false, "qwrGetMaxQwaxTag64"); }

qwaxRC qwrRealObject::qwrGetMinQwaxTag64FromFile(qwaxTag64* tag) {
    return Tag64(this, tag, false, true, "qwrGetMinQwaxTag64FromFile");
}
qwaxRC qwrRealObject::qwrGetMaxQwaxTag64FromFile(qwaxTag64* tag) {
    return Tag64(this, tag, true, true, "qwrGetMaxQwaxTag64FromFile");
}

qwaxRC qwrRealObject::qwrGetMinQwaxTagFloat(float* value) { return TagReal(this, value, false, "qwrGetMinQwaxTagFloat"); }
qwaxRC qwrRealObject::qwrGetMaxQwaxTagFloat(float* value) { return TagReal(this, value, true, "qwrGetMaxQwaxTagFloat"); }
qwaxRC qwrRealObject::qwrGetMinQwaxTagDouble(double* value) {
    return TagReal(this, value, false, "qwrGetMinQwaxTagDouble");
}
qwaxRC qwrRealObject::qwrGetMaxQwaxTagDouble(double* value) {
    return TagReal(this, value, true, "qwrGetMaxQwaxTagDouble");
}

qwaxRC qwrRealObject::qwrSetQwaxTag64LoadRange(qwaxTag64* begin, qwaxTag64* end) {
    if (begin == nullptr || end == nullptr) return -1;
    if (Gen() == qwrFileGen::V1x) {
        // Taken by the reads that follow: vars already loaded keep what
        // they hold.
        if (data == nullptr) return -1;
        data->flags |= QWR_D1_LOAD_RANGE;
        data->load_begin = (uint64_t{begin->H} << 32) | begin->L;
        data->load_end = (uint64_t{end->H} << 32) | end->L;
        return 0;
    }
    if (Gen() != qwrFileGen::V2x) return -1;
    qwaxXTag b{begin->H, begin->L};
    qwaxXTag e{end->H, end->L};
    return qwrSetViewWindow(&b, &e);
}

// ---- glitches ------------------------------------------------------------------------------------

namespace {
// The maximum glitch number of the file: 0 unlimited, 1 none allowed.
unsigned MaxGlitchNum(qwrRealObject* o) {
    if (const qwrData* v1 = V1Of(o)) return v1->hdr.max_glitch_num;
    return HdrOf(o) != nullptr ? o->GetGlitchNum() : 1;
}
}  // namespace

char qwrRealObject::qwrHasGlitch() {
    if (vrtl_flag == 1) return vrtlcombine::Any(this, [](qwrRealObject* s) { return s->qwrHasGlitch() != 0; });
    if (V1Of(this) != nullptr) return MaxGlitchNum(this) == 1 ? 0 : 1;
    qwrData20* d = HdrOf(this);
    if (d == nullptr) return 0;
    if (d->version < 23) return GetGlitchNum() == 1 ? 0 : 1;
    {
        qwrSyncControlGuard lock(this);
        (void)ReadMaxStartVCChainLogUOff();
    }
    if (GetGlitchNum() == 1) return 0;
    return d->svc.has_glitch != 0 ? 1 : 0;
}

char qwrRealObject::qwrHasGlitch(qwrVar* var) {
    // The var records of a 1.x file keep no glitch flag: any var may have glitches.
    if (V1Of(this) != nullptr) return 1;
    if (var == nullptr) {
        sysWarn("qwrHasGlitch(): var pointer is not valid.\n");
        return 0;
    }
    return (var->inf & QWR_VAR_INF_HAS_GLITCH) != 0 ? 1 : 0;
}

char qwrRealObject::qwrHasGlitch(int idcode) {
    if (V1Of(this) != nullptr) return 1;
    qwrVar* var = GetVarPtrByVarIdcode(idcode);
    if (var == nullptr) {
        sysWarn("qwrHasGlitch(): var idcode is not valid.\n");
        return 0;
    }
    return qwrHasGlitch(var);
}

qwaxRC qwrRealObject::qwrGetGlitchInfo(char*& text) {
    text = static_cast<char*>(qwrMalloc(256, "qwrRealObject::qwrGetGlitchInfo"));
    if (text == nullptr) {
        sysWarn("qwrGetGlitchInfo(): Memory has been exhausted.\n");
        return -1;
    }
    const char* has = qwrHasGlitch() ? "This QWAX file has glitches." : "This QWAX file does not have glitch.";
    const unsigned max = MaxGlitchNum(this);
    if (max == 0)
        std::snprintf(text, 256, "%sAllowed maximum glitch number:infinite. ", has);
    else if (max == 1)
        std::snprintf(text, 256, "%sAllowed maximum glitch number:Not allow glitch. ", has);
    else
        std::snprintf(text, 256, "%sAllowed maximum glitch number:%d.", has, static_cast<int>(max));
    return 0;
}

qwaxRC qwrRealObject::qwrFreeGlitchInfo(char*& text) {
    qwrFree(text);
    text = nullptr;
    return 0;
}

// ---- loop markers and trigger points ----------------------------------------------------------------

namespace {
// The used loop-marker count, or -1 when the count byte passes the area.
int LoopMarkerCount(const qwrData20* d) {
    const uint8_t n = reinterpret_cast<const uint8_t*>(&d->flush_hdr)[98];
    return n <= kLoopMarkerMax ? n : -1;
}
}  // namespace

char qwrRealObject::qwrHasLoopMarkerVar() {
    qwrData20* d = Gen() == qwrFileGen::V2x ? data20 : nullptr;
    return d != nullptr && LoopMarkerCount(d) > 0 ? 1 : 0;
}

char qwrRealObject::qwrHasTriggerPointVar() { return qwrHasLoopMarkerVar(); }

qwaxRC qwrRealObject::qwrGetLoopMarkerArray(unsigned int& count, int*& idcodes) {
    count = 0;
    idcodes = nullptr;
    qwrData20* d = Gen() == qwrFileGen::V2x ? data20 : nullptr;
    if (d == nullptr) return -1;
    const int used = LoopMarkerCount(d);
    if (used < 0) {
        sysWarn("The loop marker count (%u) passes the loop marker area, the file is damaged.\n",
                static_cast<unsigned>(reinterpret_cast<const uint8_t*>(&d->flush_hdr)[98]));
        return -1;
    }
    if (used == 0) return 0;
    uint8_t raw[QWAX_LOOP_MARKER_SIZE];
    {
        qwrSyncControlGuard lock(this);
        if (!vfdPreadExact(d->data_fd, raw, sizeof raw, GetLoopMarkerOff(d->fixed_hdr.hdr_blk_count))) return -1;
    }
    for (unsigned i = 0; i < kLoopMarkerMax; ++i)
        g_loop_markers[i] = i < static_cast<unsigned>(used) ? qwrLoadI32(raw + 4 * i, d->fixed_hdr.byte_order)
                                                            : qwrLoadRaw<int32_t>(raw + 4 * i);
    count = static_cast<unsigned>(used);
    idcodes = g_loop_markers;
    return 0;
}

qwaxRC qwrRealObject::qwrGetTriggerPointVarIdcode(int& idcode) {
    idcode = -1;
    unsigned count = 0;
    int* arr = nullptr;
    const qwaxRC rc = qwrGetLoopMarkerArray(count, arr);
    if (rc != 0) return rc;
    if (count == 0) return -1;
    idcode = arr[0];
    return 0;
}

// ---- dumper environment values -------------------------------------------------------------------------

qwaxRC qwrRealObject::qwrGetAllDumperEnvVarVal(char* buffer) {
    qwrData20* d = Gen() == qwrFileGen::V2x ? data20 : nullptr;
    if (d == nullptr || buffer == nullptr) return -1;
    if (d->fixed_hdr.checkpoint < 4) {
        sysWarn("The QWAX Reader version is old, No Dumper Env Var.\n");
        return -1;
    }
    qwrSyncControlGuard lock(this);
    if (!vfdPreadExact(d->data_fd, buffer, QWAX_DUMPER_ENV_SIZE, GetDumperEnvVarValOff(d->fixed_hdr.hdr_blk_count)))
        return -1;
    return 0;
}

char* qwrRealObject::qwrGetDumperEnvVarVal(char* name, char* buffer) {
    if (name == nullptr || name[0] == '\0') {
        sysWarn("The enviroment viralbe is null.\n");
        return nullptr;
    }
    if (buffer == nullptr) return nullptr;
    if (qwrGetAllDumperEnvVarVal(buffer) != 0) {
        buffer[0] = '\0';
        return buffer;
    }
    // The 900 bytes need not end in a NUL: every search stays within them.
    constexpr size_t kSize = QWAX_DUMPER_ENV_SIZE;
    const size_t textLen = strnlen(buffer, kSize);
    const size_t nameLen = std::strlen(name);
    char* hit = nullptr;
    for (size_t i = 0; nameLen <= textLen && i + nameLen <= textLen; ++i) {
        if (std::memcmp(buffer + i, name, nameLen) == 0) {
            hit = buffer + i;
            break;
        }
    }
    if (hit == nullptr) {
        sysWarn("The enviroment viralbe(%s) not list in QWAX reader.\n", name);
        return nullptr;
    }
    char* end = buffer + textLen;
    char* eq = static_cast<char*>(std::memchr(hit, '=', static_cast<size_t>(end - hit)));
    if (eq == nullptr) {
        // No value follows: the empty text at the end of the listing.
        if (textLen < kSize) return buffer + textLen;
        buffer[kSize - 1] = '\0';
        return buffer + kSize - 1;
    }
    char* value = eq + 1;
    char* stop = value;
    while (stop < end && *stop != ',' && *stop != '=') ++stop;
    if (stop < buffer + kSize) {
        *stop = '\0';
    } else {
        // The value runs to the end of the area: its last byte gives way to the end of the text.
        buffer[kSize - 1] = '\0';
    }
    return value;
}

// ---- statics of the same kind ------------------------------------------------------------------

qwaxRC qwrObject::qwrExtractScaleUnit(char* text, unsigned int& number, char*& unit) {
    number = 0;
    unit = text;
    if (text == nullptr) return 0;
    size_t i = 0;
    unsigned value = 0;
    while (text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        ++i;
    }
    if (i == 0) {
        sysWarn("qwrExtractScaleUnit: no digit at all.\n");
        return 0;
    }
    number = value;
    unit = text + i;
    if (text[i] == '\0') sysWarn("qwrExtractScaleUnit: no unit at all.\n");
    return 0;
}

qwaxRC qwrObject::qwrGetEvcdPortStrength(unsigned char* value, qwaxBitType* bit, qwaxStrengthType* strength0,
                                         qwaxStrengthType* strength1) {
    if (value == nullptr) return 0;
    if (bit != nullptr) *bit = static_cast<qwaxBitType>(value[0]);
    if (strength0 != nullptr) *strength0 = static_cast<qwaxStrengthType>(value[1] & 0x0F);
    if (strength1 != nullptr) *strength1 = static_cast<qwaxStrengthType>(value[1] >> 4);
    return 0;
}

char qwrRealObject::qwrAMSIsNeedToMergeIntoAnotherQWAXScope(qwaxTreeCBDataScope* scope) {
    if (scope == nullptr) {
        sysWarn("scope shouldn't be NULL\n");
        return 0;
    }
    if (vrtl_flag != 1 || sources == nullptr || src_count == 0) return 0;
    const auto idx = static_cast<uint16_t>(scope->flags & QWAX_SCOPE_FILE_INDEX_MASK);
    if (idx >= src_count || sources[idx] == nullptr) return 0;
    return static_cast<int>(sources[idx]->qwrGetFileType()) == 1 ? 1 : 0;
}
