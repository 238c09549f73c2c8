// The statistics report of an open 2.x file (format 4.0 and later), on
// standard error: the facts of its header, the length of every part of the
// file and its share of the file, the compressed (and, in detail, the
// decompressed) size of the hierarchy and event blocks, the value-change
// block statistics of the main file and of each split value-change file
// and, in detail, the value-change counts of the special var kinds (whose
// own lines go to standard output).
//
// The parts lie in the file in a fixed order, each reaching up to the start
// of the next; their lengths are taken from the end of the file backwards.
// File size, offsets, lengths and sums are 64-bit, so a file of 2 GiB or
// more is measured right; below that the texts are those of 32-bit figures.
#include <cstdio>

#include "decode/vclists.h"
#include "file/opendata.h"
#include "file/qwrData.h"
#include "file/qwrData20.h"
#include "file/scanbuf.h"
#include "file/services.h"
#include "file/vfd.h"
#include "load/qwrRealObject.h"
#include "sys/byteorder.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"
#include "writers/statdump.h"

namespace {

const char kDash[] = "-----------------------------------------------\n";

// a - b as the 64-bit figure it is: the lengths come from offsets in the
// file, which a damaged file may set anywhere, so they wrap rather than
// overflow.
long Minus(long a, long b) { return static_cast<long>(static_cast<unsigned long>(a) - static_cast<unsigned long>(b)); }

// A zero file size gives a share of 0.
float Share(long n, long file_size) {
    return file_size != 0 ? static_cast<float>(n) * 100.0f / static_cast<float>(file_size) : 0.0f;
}

// The compressed and decompressed sums of one kind of tree or event block.
struct BlockSums {
    // Both start at 0 because SumBlocks adds to them; raw stays 0 when no detail is asked for.
    long cmp = 0, raw = 0;
};

}  // namespace

namespace {

// Sums the blocks of one layout array (count from the flush header); with
// detail each block is also decompressed through a scan buffer of the kind.
qwaxRC SumBlocks(qwrRealObject* o, qwrData20::BlkLayoutArr& arr, uint32_t count, unsigned char type,
                 qwrSBufStream stream, const char* alloc_fail, char detail, BlockSums& out) {
    // Without detail this stays null: the lengths come from the layouts alone and no buffer is
    // allocated.
    qwrScanBuf* sbuf = nullptr;
    if (detail) {
        if (const qwaxRC rc = o->AllocScanBuf(&sbuf, type); rc != 0 || sbuf == nullptr) {
            sysWarn("%s", alloc_fail);
            return rc != 0 ? rc : -1;
        }
        // The stream is set apart from the buffer type because two kinds can share a type: field
        // types use the data type buffer with a stream of their own.
        sbuf->stream = stream;
    }
    // From here on errors are kept in rc and leave the loop instead of returning, so that the
    // buffer is freed at the single exit below.
    qwaxRC rc = 0;
    for (uint32_t j = 0; j < count && rc == 0; ++j) {
        // count comes from the flush header and read_count from the layouts loaded, so a header
        // that promises more blocks than were read gives -1 instead of an access past the array.
        if (arr.arr == nullptr || j >= arr.read_count) {
            rc = -1;
            break;
        }
        int64_t off = 0;
        uint32_t len = 0;
        rc = o->GetOffAndCmpLenByBlkLayout(&arr.arr[j], &off, &len);
        if (rc != 0) break;
        // Counted before decompression, so on a failure the compressed sum includes the block that
        // failed. DumpStatistics returns on that error without printing these sums.
        out.cmp += len;
        if (!detail) continue;
        // The buffer is positioned on block j at offset 0 before it is decompressed; the last
        // argument, 0, is the main file's index, as in the block statistics.
        o->SetBlkIdxBlkOff(sbuf, j, 0, 0);
        rc = o->DecompressBlk(sbuf);
        if (rc == 0) out.raw += static_cast<long>(sbuf->dcmp_end - sbuf->begin);
    }
    if (sbuf != nullptr) qwrDisk::FreeScanBuf(&sbuf);
    return rc;
}

}  // namespace

// Works in three steps: it measures the parts, sums the hierarchy and event blocks, and then
// prints. An error in the first two steps that returns does so before the first report line, so
// the report is not cut off there; warnings about differing lengths may still come before it.
// Detail adds decompressed sizes and the special var counts.
qwaxRC qwrRealObject::DumpStatistics(char detail) {
    // ---- refusals ----
    if (mt_thread_count > 1) {
        sysWarn("Please do \"setenv QWR_MT_THREAD_COUNT 1\" before using -stat\n");
        return -1;
    }
    // The path is taken from either kind of reader data, so the size is checked before the format
    // is refused. With neither, the path is null and qwrStatFileSize warns and fails.
    const char* path = data20 != nullptr ? data20->path : (data != nullptr ? data->path : nullptr);
    long F = 0;
    if (!qwrStatFileSize(path, F)) return -1;
    if (Gen() != qwrFileGen::V2x || data20 == nullptr) {
        sysWarn("DumpStatistics() only works for QWAX version 4.0 or later.\n");
        return -1;
    }
    qwrData20& d = *data20;
    const qwaxFixedHdr& fx = d.fixed_hdr;
    const qwaxCloseHdr& ch = d.close_hdr;
    const qwaxFlushHdr& fl = d.flush_hdr;
    const qwaxExtendCloseHdr& ec = d.extend_close_hdr;
    const int endian = d.machine_endian_type;
    // Offsets are stored as qwaxOff and converted with the machine's endian type, unlike the raw
    // bytes read from the file below, which use fx.byte_order.
    auto off = [&](const qwaxOff& o) { return static_cast<long>(qwaxOffToU64(o, endian)); };

    // ---- part lengths, from the end of the file backwards ----
    long rest = F;
    // Returns the length of the part that begins at start and lowers rest by it, so rest becomes
    // the end of the part before. If the helper gives 100 for a rest of 1000, the next part is
    // measured against 900. The calls therefore have to stay in reverse file order; moving one
    // changes the lengths that follow.
    auto take = [&](long start) {
        const long n = CaclulateLenByStartOff(start, rest);
        rest = Minus(rest, n);
        return n;
    };
    const long gate_base = off(ch.gate_list_base_uoff);
    const long ext_gate = off(ec.gate_list_base_uoff2);
    const long chain = take(off(ch.chain_uoff));
    // With a gate list base the gate area starts there and the extended offset marks a separate
    // p2s area before it. Without a base the extended offset is the start of the gate area itself
    // and p2s is 0.
    const long gates = take(gate_base != 0 ? gate_base : ext_gate);
    const long p2s = gate_base != 0 ? take(ext_gate) : 0;
    const long dealias = take(off(ch.dealias_list_uoff));
    const long tlm = take(off(ch.tlm_list_uoff));
    const long fdr = take(off(ch.frd_list_uoff));
    const long cs_data = take(off(ch.stack_blk_layout_uoff));
    const long cs_list = take(off(ch.stack_table_uoff));
    const long field = take(off(ch.field_type_layout_uoff));
    const long delta_vcc = take(off(ch.event_max_delta_uoff));
    const long ev_logu = take(off(ch.event_off_file_uoff));
    const long ev_data = take(off(ch.event_file_uoff));
    const long ev_tree = take(off(ch.event_tlist_uoff));
    const long qlist = take(off(ch.qlist_uoff));
    const long chain_v = take(off(ch.chain_v_file_uoff));
    const long olist = take(off(ch.olist_file_uoff));
    const long qze_table = take(off(ch.qze_table_file_uoff));
    const long qze_file = take(off(ch.qze_file_uoff));
    // The four lengths checked against the file: the checked one is used.
    long xlist = CaclulateLenByStartOff(off(ch.xlist_uoff), rest);
    // A zero offset leaves nothing to check, and the computed length stands.
    if (const long at = off(ch.xlist_uoff); at != 0) {
        // The list begins with its own size, in 8 bytes if the extended close header exists and
        // says so, otherwise in 4. The first two tests come before the flag so that it counts just
        // for a file that has that header.
        const bool eight = fx.hdr_blk_count != 0 && fx.has_extend_close && ec.xlist_size_is_8b;
        unsigned char b[8] = {};
        // If these bytes cannot be read, the computed length is kept without a warning.
        if (vfdPreadExact(d.data_fd, b, eight ? 8 : 4, at)) {
            const long stored = eight ? static_cast<long>(qwrLoadU64(b, fx.byte_order))
                                      : static_cast<long>(qwrLoadU32(b, fx.byte_order));
            if (stored != xlist) {
                sysWarn("delta_xtag_list_len (%lld) != verify (%lld)\n", static_cast<long long>(xlist),
                        static_cast<long long>(stored));
                // The stored size wins. With 120 computed and 100 stored, rest drops by 100, which
                // shifts the end used for the parts that follow.
                xlist = stored;
            }
        }
    }
    // Done by hand rather than through take, because the length may have been replaced after it
    // was computed. The next three parts follow the same pattern.
    rest = Minus(rest, xlist);
    long dyna = CaclulateLenByStartOff(off(ch.dyna_tag_uoff), rest);
    if (qwrHasDynaTag()) {
        // Tags loaded before are read again, so the file position is the
        // end of their area.
        if (d.side.dyna.tag_bytes != nullptr) UnloadDynaTagTable();
        qwrLoadDynaTag();
        // The check depends on the descriptor's current position, so nothing may move it between
        // the load and this call. With the position at 5000 and the tags starting at 4200, the
        // checked length is 800. If the position cannot be had, the computed length is used.
        const int64_t pos = vfdLseek(d.data_fd, 0, SEEK_CUR);
        const long verify = pos >= 0 ? Minus(static_cast<long>(pos), off(ch.dyna_tag_uoff)) : dyna;
        if (verify != dyna) {
            sysWarn("dynatag_tab_len (%lld) != verify (%lld)\n", static_cast<long long>(dyna),
                    static_cast<long long>(verify));
            dyna = verify;
        }
    }
    rest = Minus(rest, dyna);
    long dump_info = CaclulateLenByStartOff(off(ch.dumper_info_uoff), rest);
    // n is 16 bits wide but is compared as a long, so a computed length above 65535 is seen as
    // different, not cut down to match. A nonzero code from the call skips the check.
    if (unsigned short n = 0; qwrGetDumperInfoLen(n) == 0 && n != dump_info) {
        sysWarn("dump_info_len (%lld) != verify (%u)\n", static_cast<long long>(dump_info), static_cast<unsigned>(n));
        dump_info = n;
    }
    rest = Minus(rest, dump_info);
    long sim_info = CaclulateLenByStartOff(off(ch.sim_info_uoff), rest);
    // Same rule as for the dump info: when the call succeeds and differs, its length replaces the
    // computed one before rest is lowered.
    if (unsigned short n = 0; qwrGetSimulationInfoLen(n) == 0 && n != sim_info) {
        sysWarn("sim_info_len (%lld) != verify (%u)\n", static_cast<long long>(sim_info), static_cast<unsigned>(n));
        sim_info = n;
    }
    rest = Minus(rest, sim_info);
    const long vc_count = take(off(ch.vc_count_uoff));
    const long prop_stat = take(off(ch.prop_stat_tbl_uoff));
    const long strings = take(off(ch.string_file_uoff));
    const long rlist = take(off(ch.rlist_file_uoff));
    const long slist = take(off(ch.session_list_uoff));
    const long tlist = take(off(ch.tree_list_uoff));
    {
        unsigned int n = 0;
        // A difference here gives a warning and nothing more: the report prints the header's
        // annotation_length, and rest is not involved.
        qwrGetAnnotation(n);
        if (n != ch.annotation_length)
            sysWarn("annotation_len (%llu) != verify (%u)\n", static_cast<unsigned long long>(ch.annotation_length), n);
    }
    // Although named as offsets, both header fields are used as byte lengths inside the gate area.
    const long w248 = ch.gate_pi_list_off, w252 = ch.gate_network_off;
    const long polist = gate_base != 0 ? w248 : 0;
    const long pilist = w252;
    // What the two lists leave of the gate area: 1000 bytes with lists of 200 and 300 leave 500
    // for the net.
    const long net = Minus(Minus(gates, w248), w252);
    // The first header length has two meanings: with a gate list base it is the polist and p2s has
    // its own measured area; without one it is the p2s length and polist is 0.
    const long p2s_line = gate_base != 0 ? p2s : w248;

    // ---- hierarchy and event blocks ----
    BlockSums scope, var, dtype, event, ftype;
    {
        // The lock is taken anew for each group of blocks and released at the end of its scope.
        // ReadTList comes first because the sums below use the scope, var and data type layouts.
        qwrSyncControlGuard lock(this);
        if (const qwaxRC rc = ReadTList(); rc != 0) {
            sysWarn("ReadTList fail.\n");
            return rc;
        }
        if (qwaxRC rc = SumBlocks(this, d.scope_blk_layouts, fl.total_scope_blk_count, QWR_SBUF_TYPE_SCOPE,
                                  QWR_SBUF_STREAM_SCOPE, "AllocScanBuf(sbuf_scope) fail.\n", detail, scope);
            rc != 0)
            return rc;
        if (qwaxRC rc = SumBlocks(this, d.var_blk_layouts, fl.total_var_blk_count, QWR_SBUF_TYPE_VAR,
                                  QWR_SBUF_STREAM_VAR, "AllocScanBuf(sbuf_var) fail.\n", detail, var);
            rc != 0)
            return rc;
        if (qwaxRC rc = SumBlocks(this, d.data_type_blk_layouts, fl.total_data_type_blk_count,
                                  QWR_SBUF_TYPE_DATA_TYPE, QWR_SBUF_STREAM_DATA_TYPE,
                                  "AllocScanBuf(sbuf_data_type) fail.\n", detail, dtype);
            rc != 0)
            return rc;
    }
    {
        // The session list has to be read before DumpBlockStatistics further down, which walks the
        // sessions to find their blocks.
        qwrSyncControlGuard lock(this);
        if (const qwaxRC rc = ReadSList(); rc != 0) {
            sysWarn("ReadSList fail.\n");
            return rc;
        }
    }
    {
        qwrSyncControlGuard lock(this);
        // Without event blocks the layouts need not be read: SumBlocks then gets a count of 0,
        // does not touch the array and leaves the sums at 0.
        if (fl.total_event_data_blk_count != 0) {
            if (const qwaxRC rc = ReadEventDataLayout(); rc != 0) {
                sysWarn("Read event data block fail.\n");
                return rc;
            }
        }
        if (qwaxRC rc = SumBlocks(this, d.event_data_blk_layouts, fl.total_event_data_blk_count,
                                  QWR_SBUF_TYPE_EVENT_DATA, QWR_SBUF_STREAM_EVENT_DATA,
                                  "AllocScanBuf(sbuf_event_data) fail.\n", detail, event);
            rc != 0)
            return rc;
    }
    {
        qwrSyncControlGuard lock(this);
        // As with events, a file without field type blocks skips the read and reports 0.
        if (fl.total_field_type_blk_count != 0) {
            if (const qwaxRC rc = ReadFieldTypeDef(); rc != 0) {
                sysWarn("ReadFieldTypeDef fail.\n");
                return rc;
            }
        }
        if (qwaxRC rc = SumBlocks(this, d.field_type_blk_layouts, fl.total_field_type_blk_count,
                                  QWR_SBUF_TYPE_DATA_TYPE, QWR_SBUF_STREAM_FIELD_TYPE,
                                  "AllocScanBuf(sbuf_field_type) fail.\n", detail, ftype);
            rc != 0)
            return rc;
    }

    // ---- the report ----
    std::FILE* e = stderr;
    std::fputs("---------- QWAX Statistics Begin --------------\n", e);
    std::fprintf(e, "qwax version       : %d.%d\n", fx.major_version, fx.minor_version);
    std::fprintf(e, "file status        : %s\n", FileStatusToStr(fl.file_status));
    std::fprintf(e, "writer memory limit: %u\n", ch.writer_mem_limit);
    // The xtag range held by the reader object takes precedence; the flush header's values serve
    // when a pointer is null.
    const qwaxXTag mn = d.min_xtag_ptr ? *d.min_xtag_ptr : fl.min_xtag;
    const qwaxXTag mx = d.max_xtag_ptr ? *d.max_xtag_ptr : fl.max_xtag;
    std::fprintf(e, "minimum xtag       : (%u %u)\n", mn.H, mn.L);
    std::fprintf(e, "maximum xtag       : (%u %u)\n", mx.H, mx.L);
    // The upper halves of the counters are used just when the header has this layout and
    // checkpoint; otherwise they are taken as 0 and the 32-bit figures are printed.
    const bool wide = fx.hdr_blk_count >= 1 && fx.checkpoint >= 10;
    // Widened before the shift, so the upper half is not lost: a high word of 1 and a low word of
    // 5 give 4294967301.
    const uint64_t bc1 = (wide ? uint64_t{fl.bc1_vc_creation_cnt_hi} << 32 : 0) | fl.bc1_vc_creation_cnt;
    const uint64_t bcn = (wide ? uint64_t{fl.bcn_vc_creation_cnt_hi} << 32 : 0) | fl.bcn_vc_creation_cnt;
    if (wide)
        std::fprintf(e, "max xtag idx       : %llu\n",
                     static_cast<unsigned long long>((uint64_t{fl.max_xtag_idx_hi} << 32) | fl.max_xtag_idx));
    else
        std::fprintf(e, "max xtag idx       : %u\n", fl.max_xtag_idx);
    std::fprintf(e, "scope creation cnt : %u\n", fl.scope_creation_cnt);
    std::fprintf(e, "var creation cnt   : %llu\n",
                 static_cast<unsigned long long>((uint64_t{fl.var_creation_cnt_hi} << 32) | fl.var_creation_cnt));
    const int max_idcode = static_cast<int>(GetHdrMaxVarIdcode());
    std::fprintf(e, "max var idcode     : %llu\n", static_cast<unsigned long long>(static_cast<long long>(max_idcode)));
    std::fprintf(e, "max dt idcode      : %u\n", fl.max_dt_idcode);
    std::fprintf(e, "session count      : %u\n", fl.total_session_count);
    if (wide) {
        std::fprintf(e, "bc1 vc creation cnt: %llu\n", static_cast<unsigned long long>(bc1));
        std::fprintf(e, "bcn vc creation cnt: %llu\n", static_cast<unsigned long long>(bcn));
    } else {
        std::fprintf(e, "bc1 vc creation cnt: %u\n", fl.bc1_vc_creation_cnt);
        std::fprintf(e, "bcn vc creation cnt: %u\n", fl.bcn_vc_creation_cnt);
    }
    // This line is left out when the count is 0, whereas the object count below is printed as 0.
    if (const uint64_t events = qwaxOffToU64(ch.event_count, endian); events != 0)
        std::fprintf(e, "event creation cnt : %llu\n", static_cast<unsigned long long>(events));
    unsigned char ob[8];
    if (off(ch.olist_file_uoff) != 0) {
        // The count is the second 32-bit word at the start of the olist, bytes 4 to 7, in the
        // file's byte order. A failed read is reported as 0.
        const uint32_t objects = vfdPreadExact(d.data_fd, ob, sizeof ob, off(ch.olist_file_uoff))
                                     ? qwrLoadU32(ob + 4, fx.byte_order)
                                     : 0;
        std::fprintf(e, "object creation cnt: %u\n", objects);
    } else {
        std::fputs("object creation cnt: 0\n", e);
    }
    std::fprintf(e, "blk config num     : %d\n", fx.blk_config_num);
    std::fputs(kDash, e);
    std::fprintf(e, "file size          : %llu\n", static_cast<unsigned long long>(F));
    // The average number of value changes per var, with the largest idcode standing for the number
    // of vars: 5000 changes and a largest idcode of 100 give 50.00. An idcode of 0 would be a zero
    // divisor and prints 0.00.
    std::fprintf(e, "vc#/var#           : %2.2f\n",
                 max_idcode != 0 ? static_cast<float>(bc1 + bcn) / static_cast<float>(max_idcode) : 0.0f);
    std::fprintf(e, "header             : %d (%2.2f%%)\n", 512,
                 F != 0 ? static_cast<float>(512.0 * 100.0 / static_cast<double>(F)) : 0.0f);
    std::fprintf(e, "annotation info    : %u (%2.2f%%)\n", ch.annotation_length,
                 Share(static_cast<long>(ch.annotation_length), F));
    // Listed in report order, which runs opposite to the order of measuring above. The last three
    // entries are fixed sizes, not measured ones, so they are the same for any file.
    const struct {
        const char* text;
        long n;
    } parts[] = {
        {"tree list          : %llu (%2.2f%%)\n", tlist},      {"session list       : %llu (%2.2f%%)\n", slist},
        {"redundant list     : %llu (%2.2f%%)\n", rlist},      {"string list        : %llu (%2.2f%%)\n", strings},
        {"prop stat tbl      : %llu (%2.2f%%)\n", prop_stat},  {"vc count           : %llu (%2.2f%%)\n", vc_count},
        {"sim info           : %llu (%2.2f%%)\n", sim_info},   {"dump info          : %llu (%2.2f%%)\n", dump_info},
        {"dyna tag           : %llu (%2.2f%%)\n", dyna},       {"delta xtag list    : %llu (%2.2f%%)\n", xlist},
        {"qze file           : %llu (%2.2f%%)\n", qze_file},   {"qze table          : %llu (%2.2f%%)\n", qze_table},
        {"olist file         : %llu (%2.2f%%)\n", olist},      {"chain.v file       : %llu (%2.2f%%)\n", chain_v},
        {"qlist file         : %llu (%2.2f%%)\n", qlist},      {"event tree file    : %llu (%2.2f%%)\n", ev_tree},
        {"event data file    : %llu (%2.2f%%)\n", ev_data},    {"event data logu    : %llu (%2.2f%%)\n", ev_logu},
        {"delta vcc file     : %llu (%2.2f%%)\n", delta_vcc},  {"field file         : %llu (%2.2f%%)\n", field},
        {"event cs list file : %llu (%2.2f%%)\n", cs_list},    {"event cs data file : %llu (%2.2f%%)\n", cs_data},
        {"fdr file           : %llu (%2.2f%%)\n", fdr},        {"tlm file           : %llu (%2.2f%%)\n", tlm},
        {"dealias table file : %llu (%2.2f%%)\n", dealias},    {"polist file        : %llu (%2.2f%%)\n", polist},
        {"pilist file        : %llu (%2.2f%%)\n", pilist},     {"krdgate net file   : %llu (%2.2f%%)\n", net},
        {"p2s file           : %llu (%2.2f%%)\n", p2s_line},   {"chain file         : %llu (%2.2f%%)\n", chain},
        {"sup info           : %llu (%2.2f%%)\n", 2048},       {"env var info       : %llu (%2.2f%%)\n", 900},
        {"loop marker info   : %llu (%2.2f%%)\n", 256},
    };
    for (const auto& p : parts) std::fprintf(e, p.text, static_cast<unsigned long long>(p.n), Share(p.n, F));
    std::fputs(kDash, e);
    // The result is not looked at: if a block fails, its lines show the sums reached so far and
    // the report goes on.
    DumpBlockStatistics(detail, F, 0);
    const struct {
        const char* with;
        const char* without;
        // A reference to the sums collected above, so the table copies no figures; those variables
        // must outlive it, as they do in this function.
        const BlockSums& s;
    } sums[] = {
        {"scope size             : %llu (%2.2f%%) / %llu (%.2fX)\n", "scope cmpr             : %llu (%2.2f%%)\n", scope},
        {"var size               : %llu (%2.2f%%) / %llu (%.2fX)\n", "var cmpr               : %llu (%2.2f%%)\n", var},
        {"datatype size          : %llu (%2.2f%%) / %llu (%.2fX)\n", "datatype cmpr          : %llu (%2.2f%%)\n", dtype},
        {"event data size        : %llu (%2.2f%%) / %llu (%.2fX)\n", "event data cmpr        : %llu (%2.2f%%)\n", event},
        {"field size             : %llu (%2.2f%%) / %llu (%.2fX)\n", "field cmpr             : %llu (%2.2f%%)\n", ftype},
    };
    for (const auto& s : sums) {
        if (detail)
            std::fprintf(e, s.with, static_cast<unsigned long long>(s.s.cmp), Share(s.s.cmp, F),
                         static_cast<unsigned long long>(s.s.raw),
                         s.s.cmp != 0 ? static_cast<float>(s.s.raw) / static_cast<float>(s.s.cmp) : 0.0f);
        else
            std::fprintf(e, s.without, static_cast<unsigned long long>(s.s.cmp), Share(s.s.cmp, F));
    }
    std::fputs(kDash, e);
    // Split files are numbered from 1 because index 0 means the main file, which was printed
    // above; with none, the loop does nothing.
    for (uint32_t i = 1; i <= d.num_vc_qwax; ++i) {
        DumpBlockStatistics(detail, F, i);
        std::fputs(kDash, e);
    }
    if (detail) {
        std::fputs(kDash, e);
        unsigned int blk = 0;
        qwrReadDataTypeDefByBlkIdx(blk);
        qwrReadScopeVarTree();
        // The loaders below write to standard output. Flushing this stream before them and
        // standard output after them keeps the lines in order when both go to the same place.
        std::fflush(e);
        // A braced list is evaluated from left to right, so the loaders run, and print their own
        // lines, in this order. kLines below must keep the same order, since counts and texts are
        // paired by position.
        const uint64_t counts[9] = {
            LoadMethodVarValue(detail, F),          LoadMethodThisVarValue(detail, F),
            LoadMethodReturnVarValue(detail, F),    LoadMethodParameterVarValue(detail, F),
            LoadMethodLocalVarValue(detail, F),     LoadMethodSeqVarValue(detail, F),
            LoadThreadSeqVarValue(detail, F),       LoadThreadMaxDeltaVarValue(detail, F),
            LoadObjectVarValue(detail, F),
        };
        std::fflush(stdout);
        // Summed as a double, so nine large 64-bit counts cannot wrap. The percentages below are
        // shares of this sum, not of the file: 30 out of 120 print as 25.00.
        double T = 0;
        for (uint64_t c : counts) T += static_cast<double>(c);
        static const char* const kLines[9] = {
            "method vc count    : %llu (%2.2f%%)\n", "this vc count      : %llu (%2.2f%%)\n",
            "return vc count    : %llu (%2.2f%%)\n", "parameter vc count : %llu (%2.2f%%)\n",
            "local vc count     : %llu (%2.2f%%)\n", "method seq vc count: %llu (%2.2f%%)\n",
            "thread seq vc count: %llu (%2.2f%%)\n", "max delta vc count : %llu (%2.2f%%)\n",
            "object vc count    : %llu (%2.2f%%)\n",
        };
        // When the nine counts are all 0, the test on T prints 0.00 instead of dividing by zero.
        for (int k = 0; k < 9; ++k)
            std::fprintf(e, kLines[k], static_cast<unsigned long long>(counts[k]),
                         T != 0 ? static_cast<double>(counts[k]) * 100.0 / T : 0.0);
        std::fputs("extra options      : STAT_VC_FSIZE / STAT_TOP_VC_VAR\n", e);
    }
    std::fputs("---------- QWAX Statistics End ----------------\n", e);
    // Once printing has begun the result is 0, whatever the block statistics returned; a caller
    // that needs their code has to call DumpBlockStatistics itself.
    return 0;
}
