// How much of a 2.x file a client can load at once: the sessions that fit
// into a memory budget, the MiB a load of n sessions needs, and the default
// sessions per load. Computed from the counts the reader object holds, in
// 64-bit arithmetic; nothing is read or loaded.
#include <cmath>
#include <cstdint>

#include "decode/vclists.h"
#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "writers/statdump.h"

namespace {

constexpr double kMiB = 1048576.0;

// A double as an unsigned result: truncated, 0 below 0 or for no number,
// the largest unsigned above it.
unsigned ToUnsigned(double x) {
    if (!(x > 0)) return 0;
    if (x >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<unsigned>(x);
}

qwrLoadCounts CountsOf(qwrRealObject* o) {
    qwrLoadCounts c;
    qwrData20* d = o->Gen() == qwrFileGen::V2x ? o->data20 : nullptr;
    if (d == nullptr) return c;
    c.has_data = true;
    const int m = o->qwrGetMaxVarIdcode();
    c.max_idcode_plus_1 = m >= 0 ? static_cast<uint64_t>(m) + 1 : 0;
    c.str_bytes = d->vcl ? d->vcl->strings.read_pos : 0;
    c.sessions = o->qwrGetSessionCount();
    c.vc_blks = d->flush_hdr.total_vc_blk_count;
    c.chain_blks = o->qwrGetVCChainBlkCount();
    c.blk_size = o->GetBlockSize();
    return c;
}

}  // namespace

double qwrBaseMemoryMiB(const qwrLoadCounts& c) {
    if (!c.has_data) return 0;
    return static_cast<double>((40 * c.max_idcode_plus_1 + c.str_bytes + 229384) >> 20);
}

unsigned qwrSessionsToLoad(const qwrLoadCounts& c, double available, double reserved) {
    const uint64_t s = c.sessions != 0 ? c.sessions : 1;
    const double per = static_cast<double>(((c.vc_blks / s + c.chain_blks / s) * c.blk_size) >> 20);
    const double x = available - qwrBaseMemoryMiB(c) - reserved;
    if (x < 0) return 1;
    // A session of less than 1 MiB: every session fits.
    if (per == 0) return static_cast<unsigned>(s > 0xFFFFFFFFu ? 0xFFFFFFFFu : s);
    return ToUnsigned(std::floor(x / per));
}

unsigned qwrTotalMemoryMiB(const qwrLoadCounts& c, double extra, unsigned n) {
    const uint64_t s = c.sessions != 0 ? c.sessions : 1;
    const double t = static_cast<double>(c.vc_blks / s) * static_cast<double>(c.blk_size) * n * 5.0;
    return ToUnsigned((t + extra + qwrBaseMemoryMiB(c) * kMiB) / kMiB);
}

unsigned int qwrRealObject::qwrCaculateSessionsToLoad(double available, double reserved) {
    return qwrSessionsToLoad(CountsOf(this), available, reserved);
}

unsigned int qwrRealObject::qwrCaculateTotalMemoryNeedInMegaBytes(double extra, unsigned int n) {
    return qwrTotalMemoryMiB(CountsOf(this), extra, n);
}

unsigned int qwrRealObject::qwrCaculateDefaultSessionPerLoad() { return 6; }
