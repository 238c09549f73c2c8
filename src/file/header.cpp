// The 2.x header region: layout by header block count, the part readers and
// their byte-order conversions.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "sys/byteorder.h"

namespace {

// In-place conversions of one converted field (each its own inverse).
void word(uint32_t& f, uint32_t order) { f = qwrConvU32(f, order); }
void half(uint16_t& f, uint32_t order) { f = qwrConvU16(f, order); }
// The two halves are converted as separate words, each staying in its own place. Reversing the tag
// as one eight-byte unit would also exchange H and L.
void xtag(qwaxXTag& f, uint32_t order) {
    f.H = qwrConvU32(f.H, order);
    f.L = qwrConvU32(f.L, order);
}
void real(double& f, uint32_t order) { f = qwrConvDouble(f, order); }
// An 8-byte unit (an offset or the birth time) is reversed as a whole.
template <typename T>
void unit(T& f, uint32_t order) {
    // T may be a type other than uint64_t, so the bytes go through a local copy instead of a cast
    // pointer. The assertion stops a field of another width from being passed here by mistake.
    static_assert(sizeof(T) == 8);
    uint64_t v;
    std::memcpy(&v, &f, 8);
    v = qwrConvU64(v, order);
    std::memcpy(&f, &v, 8);
}

// Zero passes, because it selects the small layout. A -1 from IsEnlargedFileHdr has to be caught
// while it is still signed, before it is used as a count.
bool blkCountFits(unsigned n) { return n <= QWAX_HDR_MAX_BLK_COUNT; }

// Reads a whole part of size bytes at off into a zeroed slot, leaving the
// descriptor's position as it was: true, or false with the slot zeroed (also
// for a header block count whose parts would not fit their slots).
template <typename Slot>
bool readPart(int fd, unsigned n, unsigned off, unsigned size, Slot* slot) {
    static_assert(sizeof(Slot) == QWAX_HDR_SLOT_SIZE);
    // The buffer starts zeroed, so a part shorter than its slot leaves zeros behind it. With n = 0
    // the close part fills 120 bytes and the rest of its slot reads as 0.
    uint8_t raw[QWAX_HDR_SLOT_SIZE] = {};
    // The tests run from left to right: the count and the size are checked before the read, which
    // would otherwise write past the end of raw.
    if (!blkCountFits(n) || size > sizeof raw || !vfdPreadExact(fd, raw, size, off)) {
        std::memset(static_cast<void*>(slot), 0, sizeof(Slot));
        return false;
    }
    std::memcpy(static_cast<void*>(slot), raw, sizeof(Slot));
    return true;
}

}  // namespace

// ---- layout -----------------------------------------------------------------

unsigned qwrDisk::GetFixedHdrSize(unsigned n) { return n ? 256 * n : 192; }
// The sizes and offsets must stay in step. With n = 0 the parts run 192 + 120 = 312 and 312 + 200
// = 512, where the support info starts. With n = 2 each part takes 512 bytes, so close starts at
// 512, flush at 1024 and the support info at 1536.
unsigned qwrDisk::GetCloseHdrSize(unsigned n) { return n ? 256 * n : 120; }
unsigned qwrDisk::GetFlushHdrSize(unsigned n) { return n ? 256 * n : 200; }
unsigned qwrDisk::GetCloseHdrOff(unsigned n) { return GetFixedHdrSize(n); }
unsigned qwrDisk::GetFlushHdrOff(unsigned n) { return n ? 512 * n : 312; }
unsigned qwrDisk::GetSupportInfoOff(unsigned n) { return n ? 768 * n : 512; }
unsigned qwrDisk::GetLoopMarkerOff(unsigned n) { return GetSupportInfoOff(n) + QWAX_SUP_INFO_SIZE; }
unsigned qwrDisk::GetDumperEnvVarValOff(unsigned n) { return GetLoopMarkerOff(n) + QWAX_LOOP_MARKER_SIZE; }
// This part lies behind three areas whose sizes do not depend on n, so a change to one of those
// sizes moves it. For n = 0 an offset still results, but the size below is 0 and
// ReadExtendCloseHdr returns before using either.
unsigned qwrDisk::GetExtendCloseHdrOff(unsigned n) { return GetDumperEnvVarValOff(n) + QWAX_DUMPER_ENV_SIZE; }
unsigned qwrDisk::GetExtendCloseHdrSize(unsigned n) { return 256 * n; }

// Returns the stored header block count, not a yes or no: 0 means the small layout and -1 a failed
// read. The count is not range-checked here, so callers compare it with QWAX_HDR_MAX_BLK_COUNT
// before computing offsets from it.
int qwrDisk::IsEnlargedFileHdr(int fd) {
    uint8_t n;
    return vfdPreadExact(fd, &n, 1, QWAX_HDR_BLK_COUNT_OFF) ? n : -1;
}

// ---- conversions --------------------------------------------------------------

void qwrDisk::SwapFixedHdr(uint32_t order, qwaxFixedHdr* h) {
    if (h == nullptr || order == QWR_ORDER_HOST) return;
    word(h->magic, order);
    unit(h->birth_time, order);
    word(h->sim_proc_hi, order);
    word(h->sim_proc_lo, order);
    word(h->checkpoint, order);
    word(h->block_size, order);
    word(h->try_block_size, order);
    word(h->khrn_gate_version, order);
}

void qwrDisk::SwapCloseHdr(uint32_t order, qwaxCloseHdr* h, unsigned n) {
    if (h == nullptr || order == QWR_ORDER_HOST) return;
    // The entries of such a list must all have the same pointer type, so a field of another width
    // needs a call of its own, as the two lengths below have.
    for (qwaxOff* f : {&h->tree_list_uoff, &h->session_list_uoff, &h->chain_uoff, &h->annotation_uoff,
                       &h->string_file_uoff, &h->rlist_file_uoff, &h->prop_stat_tbl_uoff, &h->dyna_tag_uoff,
                       &h->dumper_info_uoff})
        unit(*f, order);
    half(h->dumper_info_length, order);
    half(h->sim_info_length, order);
    for (qwaxOff* f : {&h->sim_info_uoff, &h->vc_count_uoff, &h->qze_file_uoff, &h->qze_table_file_uoff})
        unit(*f, order);
    word(h->annotation_length, order);
    word(h->writer_mem_limit, order);
    // The fields from 120 on exist only in enlarged headers.
    if (n == 0) return;
    // event_count is a count among offsets, but it has their eight-byte type and is therefore
    // reversed whole like them.
    for (qwaxOff* f : {&h->xlist_uoff, &h->chain_v_file_uoff, &h->olist_file_uoff, &h->qlist_uoff,
                       &h->event_tlist_uoff, &h->event_file_uoff, &h->event_off_file_uoff, &h->event_count,
                       &h->field_type_layout_uoff, &h->event_max_delta_uoff, &h->stack_table_uoff,
                       &h->stack_blk_layout_uoff, &h->frd_list_uoff, &h->tlm_list_uoff, &h->dealias_list_uoff,
                       &h->gate_list_base_uoff})
        unit(*f, order);
    word(h->gate_pi_list_off, order);
    word(h->gate_network_off, order);
}

void qwrDisk::SwapFlushHdr(uint32_t order, qwaxFlushHdr* h, unsigned n) {
    if (h == nullptr || order == QWR_ORDER_HOST) return;
    xtag(h->min_xtag, order);
    xtag(h->max_xtag, order);
    xtag(h->min_time_step_inc, order);
    // A value split into a low word and a _hi word is converted as two independent words. Neither
    // half moves into the other's place.
    for (uint32_t* f : {&h->method_seq_var_id, &h->method_seq_var_id_hi, &h->thread_seq_var_id,
                        &h->thread_seq_var_id_hi, &h->max_var_vc_count})
        word(*f, order);
    half(h->dft_attr_id, order);
    for (uint32_t* f : {&h->qze_var_count, &h->qze_var_count_hi, &h->slist_size, &h->dumplmt_size,
                        &h->ds_vc_chain_blk_cnt, &h->dump_off_count, &h->size_str_file, &h->str_count_str_file,
                        &h->total_scope_blk_count, &h->total_var_blk_count, &h->total_data_type_blk_count,
                        &h->total_vc_blk_count, &h->total_vc_chain_blk_count, &h->total_session_count,
                        &h->tree_count, &h->total_event_data_blk_count, &h->max_xtag_idx, &h->max_var_idcode,
                        &h->max_var_idcode_hi, &h->max_dt_idcode, &h->scope_creation_cnt, &h->var_creation_cnt,
                        &h->var_creation_cnt_hi, &h->bc1_vc_creation_cnt, &h->bcn_vc_creation_cnt})
        word(*f, order);
    half(h->max_str_len, order);
    half(h->max_glitch_num, order);
    if (n >= 1) {
        for (uint32_t* f : {&h->bc1_vc_creation_cnt_hi, &h->bcn_vc_creation_cnt_hi, &h->max_xtag_idx_hi,
                            &h->max_var_vc_count_hi, &h->max_delta_var_id, &h->max_delta_var_id_hi,
                            &h->min_xtag_min_delta, &h->max_xtag_max_delta, &h->total_field_type_blk_count})
            word(*f, order);
    }
    // These last fields are converted for both layouts, so they must stay outside the branch
    // above.
    word(h->has_region, order);
    word(h->has_region_hi, order);
    unit(h->dummy_top_uoff, order);
}

// Serves both directions: ReadExtendCloseHdr uses it after a read, and EditShiftedXTag uses it on
// a copy before writing, so that the slot in memory stays in host order.
void qwrDisk::SwapExtendCloseHdr(uint32_t order, qwaxExtendCloseHdr* h) {
    if (h == nullptr || order == QWR_ORDER_HOST) return;
    unit(h->ext_off0, order);
    unit(h->ext_off8, order);
    unit(h->reason_code_uoff, order);
    word(h->reason_code_size, order);
    unit(h->gate_list_base_uoff2, order);
    xtag(h->shifted_xtag, order);
    real(h->w_real_x, order);
    real(h->w_real_z, order);
    unit(h->ext_off80, order);
    for (uint32_t* f : {&h->rosync_idcode, &h->ext_word256, &h->field_type_enum_count, &h->max_field_idcode,
                        &h->abstract_counter_idx})
        word(*f, order);
    unit(h->relay_point_uoff, order);
    unit(h->ext_off144, order);
    unit(h->headerless_ref_uoff, order);
    for (uint32_t* f : {&h->slist_size_hi, &h->size_str_file_hi, &h->gate_network_off2, &h->gate_pi_list_off2,
                        &h->reason_code_count, &h->ext_word192})
        word(*f, order);
}

// ---- readers --------------------------------------------------------------------

qwaxRC qwrDisk::ReadFixedHdr(int fd, uint32_t order, qwaxFixedHdr* slot) {
    // A null slot means that the caller does not want this part. It counts as success and nothing
    // is read.
    if (slot == nullptr) return 0;
    // The fixed part starts the file; the position is put back afterwards
    // only when it was past the start.
    const int64_t pos = vfdLseek(fd, 0, SEEK_CUR);
    uint8_t raw[QWAX_HDR_SLOT_SIZE] = {};
    const unsigned smallSize = GetFixedHdrSize(0);
    // The small size is read first because the block count that gives the full size lies within
    // it. These reads move the position, so a descriptor that stood at 0 is left behind the bytes
    // read.
    bool ok = (pos == 0 || vfdLseek(fd, 0, SEEK_SET) == 0) && vfdReadExact(fd, raw, smallSize);
    // n comes from the file: a count whose parts would not fit their slots
    // is a damaged header.
    const unsigned n = raw[QWAX_HDR_BLK_COUNT_OFF];
    if (ok && !blkCountFits(n)) ok = false;
    // For n = 2 this adds 512 - 192 = 320 bytes behind the first 192. The count must have been
    // checked by now, since it sets how much is written into raw.
    if (ok && n != 0) ok = vfdReadExact(fd, raw + smallSize, GetFixedHdrSize(n) - smallSize);
    // The position is put back before the result is looked at, so a failed read restores it too.
    if (pos > 0) vfdLseek(fd, pos, SEEK_SET);
    if (!ok) {
        std::memset(static_cast<void*>(slot), 0, sizeof *slot);
        return -1;
    }
    std::memcpy(static_cast<void*>(slot), raw, sizeof *slot);
    SwapFixedHdr(order, slot);
    // A stored block size of 0 is replaced in memory only; the file is not changed. double_cmp is
    // cleared together with it.
    if (slot->block_size == 0) {
        slot->block_size = QWAX_DEFAULT_BLOCK_SIZE;
        slot->double_cmp = 0;
    }
    return 0;
}

// On failure the slot is left zeroed, not as it was. A caller that must keep its old values reads
// into a local first, as SyncHeader does.
qwaxRC qwrDisk::ReadCloseHdr(int fd, uint32_t order, qwaxCloseHdr* slot, unsigned n) {
    if (slot == nullptr) return 0;
    if (!readPart(fd, n, GetCloseHdrOff(n), GetCloseHdrSize(n), slot)) return -1;
    SwapCloseHdr(order, slot, n);
    return 0;
}

qwaxRC qwrDisk::ReadFlushHdr(int fd, uint32_t order, qwaxFlushHdr* slot, unsigned n) {
    if (slot == nullptr) return 0;
    if (!readPart(fd, n, GetFlushHdrOff(n), GetFlushHdrSize(n), slot)) return -1;
    SwapFlushHdr(order, slot, n);
    return 0;
}

// There are three ways to succeed: flag 0 leaves the slot untouched, a set flag with n = 0 leaves
// it zeroed, and otherwise the part is read and converted. A caller that passes flag 0 must have
// filled the slot beforehand.
qwaxRC qwrDisk::ReadExtendCloseHdr(int fd, uint32_t order, qwaxExtendCloseHdr* slot, unsigned n,
                                   unsigned char flag) {
    if (slot == nullptr || flag == 0) return 0;
    std::memset(static_cast<void*>(slot), 0, sizeof *slot);
    if (!blkCountFits(n)) return -1;
    if (n == 0) return 0;
    if (!readPart(fd, n, GetExtendCloseHdrOff(n), GetExtendCloseHdrSize(n), slot)) return -1;
    SwapExtendCloseHdr(order, slot);
    return 0;
}

// Only the fixed slot is required, because it supplies the block count and the extend-close flag
// for the other reads. The other slots may be null. A failure ends the sequence, so later slots
// are then not filled.
qwaxRC qwrDisk::ReadHdrParts(int fd, uint32_t order, qwaxFixedHdr* fixed, qwaxCloseHdr* close, qwaxFlushHdr* flush,
                             qwaxExtendCloseHdr* extendClose) {
    if (fixed == nullptr || ReadFixedHdr(fd, order, fixed) != 0) return -1;
    const unsigned n = fixed->hdr_blk_count;
    if (ReadCloseHdr(fd, order, close, n) != 0 || ReadFlushHdr(fd, order, flush, n) != 0) return -1;
    // ReadExtendCloseHdr does not touch the slot when the file has no such part. Without this
    // clearing, a caller's uninitialised local, as in IsStreamlineHeaderOnFd, would be read with
    // random contents.
    if (extendClose != nullptr) std::memset(static_cast<void*>(extendClose), 0, sizeof *extendClose);
    return ReadExtendCloseHdr(fd, order, extendClose, n, fixed->has_extend_close);
}

// Unlike the part readers above, a null output is an error here.
qwaxRC qwrDisk::ReadSupportInfoArea(int fd, uint32_t order, unsigned n, qwaxSupInfo* out) {
    if (out == nullptr) return -1;
    uint8_t raw[QWAX_SUP_INFO_SIZE];
    if (!blkCountFits(n) || !vfdPreadExact(fd, raw, sizeof raw, GetSupportInfoOff(n))) {
        std::memset(static_cast<void*>(out), 0, sizeof *out);
        return -1;
    }
    std::memcpy(static_cast<void*>(out), raw, sizeof *out);
    half(out->sup_half132, order);
    // The text on disk may fill the field without a terminator, so the last byte is given up for
    // one.
    out->dumper_version[sizeof out->dumper_version - 1] = '\0';
    return 0;
}
