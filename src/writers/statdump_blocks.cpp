// How many bytes the value-change blocks and their chain blocks take in a
// 2.x file, compressed and optionally decompressed, split by digital and
// analog sessions; the same figures printed for the main file or one split
// value-change file; the delta-time count of a format-5.0 file and its
// analysis with the block-size advice. Standard error.
//
// Sizes, offsets and sums are 64-bit, so a file of 2 GiB or more gets true
// figures; below that the texts are the same as with 32-bit counters.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "decode/vclists.h"
#include "file/opendata.h"
#include "file/qwrData20.h"
#include "file/scanbuf.h"
#include "file/services.h"
#include "load/qwrRealObject.h"
#include "sys/messages.h"
#include "writers/statdump.h"

namespace {

// The layout arrays and the first session of file index i: 0 the main
// file, i > 0 split file i.
bool FileLists(qwrData20& d, unsigned file, qwrData20::BlkLayoutArr*& vc, qwrData20::BlkLayoutArr*& chain,
               qwrSession*& first) {
    // Without vcl there is no session list to walk. The outputs are set just before true is
    // returned, so a caller must not use them after false.
    if (!d.vcl) return false;
    if (file == 0) {
        vc = &d.vc_blk_layouts;
        chain = &d.vc_chain_blk_layouts;
        first = d.vcl->core_session_list.head;
        return true;
    }
    // Split files are numbered from 1 while both arrays start at 0, and the number must fit both
    // counts: with num_vc_qwax 3 and split_count 2, file 3 is refused because split[2] would lie
    // past the end.
    if (d.vc_qwax_blk_data == nullptr || file > d.num_vc_qwax || d.vcl->split == nullptr ||
        file > d.vcl->split_count)
        return false;
    vc = &d.vc_qwax_blk_data[file - 1].vc_blk_layouts;
    chain = &d.vc_qwax_blk_data[file - 1].vc_chain_blk_layouts;
    first = d.vcl->split[file - 1].core.head;
    return true;
}

// A zero divisor (an empty file, no compressed bytes) gives 0.
float Share(long n, long file_size) {
    // The result is a percentage: 50 bytes of a 200-byte file give 25.0. The product is formed in
    // float, so a large n cannot overflow a long.
    return file_size != 0 ? static_cast<float>(n) * 100.0f / static_cast<float>(file_size) : 0.0f;
}
// Decompressed over compressed: 300 raw bytes stored in 100 give 3.0, so a higher figure means
// better compression.
float Ratio(long raw, long cmp) { return cmp != 0 ? static_cast<float>(raw) / static_cast<float>(cmp) : 0.0f; }

}  // namespace

// Adds to the twelve counters without clearing them, so the caller passes zeros. A block counts
// once in a total and once in the analog or digital counter of its session. An error ends the walk
// and leaves the sums reached so far, which DumpBlockStatistics still prints. Without decompress
// the raw counters are not touched.
qwaxRC qwrRealObject::CalculateVCAndVCChainBlkSz(char decompress, long& vc_cmp, long& vc_raw, long& chain_cmp,
                                                 long& chain_raw, long& analog_vc_cmp, long& analog_vc_raw,
                                                 long& analog_chain_cmp, long& analog_chain_raw,
                                                 long& digital_vc_cmp, long& digital_vc_raw,
                                                 long& digital_chain_cmp, long& digital_chain_raw,
                                                 unsigned int index) {
    if (data20 == nullptr) return -1;
    qwrData20& d = *data20;
    qwrScanBuf* sbuf_vc = nullptr;
    qwrScanBuf* sbuf_chain = nullptr;
    // Both buffers are fetched even when nothing will be decompressed. A null buffer with a zero
    // code becomes -1, so the caller cannot take it for success.
    if (const qwaxRC rc = GetVCScanBuf(0, &sbuf_vc); rc != 0 || sbuf_vc == nullptr) {
        sysWarn("AllocScanBuf(sbuf_vc) fail.\n");
        return rc != 0 ? rc : -1;
    }
    if (const qwaxRC rc = GetVCScanBuf(1, &sbuf_chain); rc != 0 || sbuf_chain == nullptr) {
        sysWarn("AllocScanBuf(sbuf_vc_chain) fail.\n");
        return rc != 0 ? rc : -1;
    }
    qwrData20::BlkLayoutArr* vc = nullptr;
    qwrData20::BlkLayoutArr* chain = nullptr;
    qwrSession* first = nullptr;
    // Past this test d.vcl and, for a split file, split[index - 1] can be used without further
    // checks; the guard below relies on that.
    if (!FileLists(d, index, vc, chain, first)) return -1;
    // One block: its stored length and, when asked, its decompressed length.
    auto add = [&](qwrData20::BlkLayoutArr* arr, qwrScanBuf* sbuf, uint64_t j, long& cmp, long& raw, long& kind_cmp,
                   long& kind_raw) -> qwaxRC {
        // The block numbers come from the session records, the array from the layouts read, so a
        // session that names a block beyond read_count is an error rather than a read past the
        // end.
        if (arr->arr == nullptr || j >= arr->read_count) return -1;
        int64_t off = 0;
        uint32_t len = 0;
        if (const qwaxRC rc = GetOffAndCmpLenByBlkLayout(&arr->arr[j], &off, &len); rc != 0) return rc;
        // The stored length is added before decompression, so a block that fails to decompress is
        // in the compressed sums but not in the raw ones.
        cmp += len;
        kind_cmp += len;
        if (!decompress) return 0;
        SetBlkIdxBlkOff(sbuf, static_cast<uint32_t>(j), 0, index);
        if (const qwaxRC rc = DecompressBlk(sbuf); rc != 0) return rc;
        const long n = static_cast<long>(sbuf->dcmp_end - sbuf->begin);
        raw += n;
        kind_raw += n;
        return 0;
    };
    uint64_t c = 0;  // chain blocks are numbered on across sessions
    // Bounds the walk should the next pointers form a loop: with a count of 3 the guard starts at
    // 4 and lets at most four sessions through.
    uint64_t guard = uint64_t{d.vcl->core_session_list.count} + 1;
    if (index > 0) guard = uint64_t{d.vcl->split[index - 1].core.count} + 1;
    for (qwrSession* s = first; s != nullptr && guard-- > 0; s = s->next) {
        const bool analog = s->is_analog_session != 0;
        // The session's own count bounds the walk, whatever its indexes say.
        for (uint64_t k = 0; k < s->vc_blk_count; ++k) {
            // Adding in 64 bits keeps a large start index from wrapping round to a valid block;
            // start 10 and count 3 visit blocks 10, 11 and 12. The conditionals yield the counters
            // themselves, not copies, so add writes to the caller's variables.
            const qwaxRC rc = add(vc, sbuf_vc, uint64_t{s->start_vc_blk_idx} + k, vc_cmp, vc_raw,
                                  analog ? analog_vc_cmp : digital_vc_cmp, analog ? analog_vc_raw : digital_vc_raw);
            if (rc != 0) return rc;
        }
        for (uint64_t k = 0; k < s->vc_chain_blk_count; ++k) {
            const qwaxRC rc = add(chain, sbuf_chain, c + k, chain_cmp, chain_raw,
                                  analog ? analog_chain_cmp : digital_chain_cmp,
                                  analog ? analog_chain_raw : digital_chain_raw);
            if (rc != 0) return rc;
        }
        // With sessions of 2 and 3 chain blocks, the first takes blocks 0 and 1 and the second 2
        // to 4. Analog and digital sessions share this numbering.
        c += s->vc_chain_blk_count;
    }
    return 0;
}

qwaxRC qwrRealObject::DumpBlockStatistics(char detail, long file_size, unsigned int index) {
    long v[12] = {};
    const qwaxRC rc = CalculateVCAndVCChainBlkSz(detail, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
                                                 v[10], v[11], index);
    // Lines: total, digital, analog value-change blocks, then chain blocks
    // (compressed, decompressed indexes into v).
    struct Line {
        const char* detail;
        const char* plain;
        // These indexes follow the parameter order of CalculateVCAndVCChainBlkSz: digital_vc_cmp
        // is its ninth counter, hence 8 in the digital line. Reordering the parameters means
        // changing the table too.
        int cmp, raw;
    };
    static const Line kLines[6] = {
        {"total vc size          : %llu (%2.2f%%) / %llu (%.2fX)\n", "total vc cmpr          : %llu (%2.2f%%)\n", 0, 1},
        {"digital vc size        : %llu (%2.2f%%) / %llu (%.2fX)\n", "digital vc cmpr        : %llu (%2.2f%%)\n", 8, 9},
        {"analog vc size         : %llu (%2.2f%%) / %llu (%.2fX)\n", "analog vc cmpr         : %llu (%2.2f%%)\n", 4, 5},
        {"total vc chain size    : %llu (%2.2f%%) / %llu (%.2fX)\n", "total vc chain cmpr    : %llu (%2.2f%%)\n", 2, 3},
        {"digital vc chain size  : %llu (%2.2f%%) / %llu (%.2fX)\n", "digital vc chain cmpr  : %llu (%2.2f%%)\n", 10,
         11},
        {"analog vc chain size   : %llu (%2.2f%%) / %llu (%.2fX)\n", "analog vc chain cmpr   : %llu (%2.2f%%)\n", 6, 7},
    };
    for (const Line& l : kLines) {
        const long cmp = v[l.cmp], raw = v[l.raw];
        // The detail text takes four values and the plain one two, so the choice of text and the
        // argument list must change together.
        if (detail)
            std::fprintf(stderr, l.detail, static_cast<unsigned long long>(cmp), Share(cmp, file_size),
                         static_cast<unsigned long long>(raw), Ratio(raw, cmp));
        else
            std::fprintf(stderr, l.plain, static_cast<unsigned long long>(cmp), Share(cmp, file_size));
    }
    // The lines are printed whatever the result; a nonzero code tells the caller that the figures
    // may be partial.
    return rc;
}

// Returns 0 for an unsuitable file and a failed read as well as for an empty list, so a caller
// cannot tell these apart; AnalysisQWAXV5Dot0 treats 0 as failure.
uint64_t qwrRealObject::TotalDeltaXTagCount() {
    if (Gen() == qwrFileGen::V1x) {
        std::fputs("The version of this qwax is before v2.0, so it has no session list.\n", stderr);
        return 0;
    }
    if (data20 == nullptr) return 0;
    qwrData20& d = *data20;
    if (d.version < 50) {
        sysWarn("TotalDeltaXTagCount() does only work for QWAX version 5.0 or higher.\n");
        return 0;
    }
    {
        // The lock covers the reading of the list and is released before the rows are summed.
        qwrSyncControlGuard lock(this);
        if (ReadXList() != 0) return 0;
    }
    const qwrSideTables& t = d.side;
    if (t.xlist == nullptr) return 0;
    uint64_t sum = 0;
    for (uint32_t r = 0; r < t.xlist_rows; ++r) sum += t.xlist[r].count;
    return sum;
}

bool qwrStatFileSize(const char* path, long& size) {
    struct stat st {};
    if (path == nullptr || ::stat(path, &st) != 0) {
        // errno is saved before strerror runs, since a library call may change it. A null path
        // never reaches stat and is reported as ENOENT.
        const int e = path == nullptr ? ENOENT : errno;
        const char* why = std::strerror(e);
        sysWarn("Error number: %d, reason: %s.\n", e, why != nullptr ? why : "unknown error");
        return false;
    }
    size = static_cast<long>(st.st_size);
    return true;
}

qwaxRC qwrRealObject::AnalysisQWAXV5Dot0() {
    if (Gen() == qwrFileGen::V1x || data20 == nullptr || data20->version < 50) {
        sysWarn("AnalysisQWAXV5Dot0() does only work for QWAX version 5.0 or higher.\n");
        return -1;
    }
    qwrData20& d = *data20;
    long file_size = 0;
    if (!qwrStatFileSize(d.path, file_size)) return -1;
    // The repeat check runs in this one mode. A delta count of 0 ends the analysis, which also
    // keeps it from being the divisor below.
    if (qwrGetIsQreadMode() == 1) {
        const uint64_t deltas = TotalDeltaXTagCount();
        if (deltas == 0) return -1;
        uint64_t bc1 = 0, bcn = 0;
        if (const qwaxRC rc = qwrGetTotalBC1VCCount(bc1); rc != 0) return rc;
        if (const qwaxRC rc = qwrGetTotalBCNVCCount(bcn); rc != 0) return rc;
        const uint64_t vcs = bc1 + bcn;
        // Value changes per delta time: 5000 changes over 10 deltas give 500 and print the hint,
        // while 20000 over 10 give 2000 and print nothing.
        const double ratio = static_cast<double>(vcs) / static_cast<double>(deltas);
        if (ratio < 1000.0) {
            std::fprintf(stderr, "The total vc count is %llu, the total delta xtag count is %llu.\n",
                         static_cast<unsigned long long>(vcs), static_cast<unsigned long long>(deltas));
            std::fprintf(stderr, "The average vc delta time repeat ratio is %2.2f.\n", ratio);
            std::fprintf(stderr, "It's better set \"setenv RIZ_BETA_XTAG_ENCODE 0\" to disable xtag encode.\n\n");
        }
    }
    long v[12] = {};
    // Decompression is requested because the advice needs the ratio of v[1] to v[0], the raw and
    // compressed totals; index 0 limits it to the main file.
    if (const qwaxRC rc =
            CalculateVCAndVCChainBlkSz(1, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], 0);
        rc != 0)
        return rc;
    qwrScanBuf* sbuf = nullptr;
    if (const qwaxRC rc = GetVCScanBuf(0, &sbuf); rc != 0 || sbuf == nullptr) return rc != 0 ? rc : -1;
    // blk_size is in bytes and the advice works in KB, so 65536 is passed as 64.
    AdviseVCBlkSize(static_cast<int>(sbuf->blk_size >> 10), Share(v[0], file_size), Ratio(v[1], v[0]));
    return 0;
}
