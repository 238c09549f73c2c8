// The loaders' scope of decompression ahead of the decoder.
#include <new>
#include <utility>

#include "file/scanbuf.h"
#include "load/load_internal.h"
#include "sys/workers.h"

namespace qwrload {

unsigned LoadThreads() { return sysLoadThreadCount(); }

// Read-ahead starts only with at least two threads and two planned blocks. The qwrBlkReadAhead
// object is created once and kept in data20 for later scopes.
ReadAheadScope::ReadAheadScope(qwrRealObject* obj, unsigned threads, std::vector<qwrBlkKey> plan) {
    qwrData20* d = obj ? obj->data20 : nullptr;
    qwrScanBuf* vc = nullptr;
    if (threads < 2 || plan.size() < 2 || !d || obj->GetVCScanBuf(0, &vc) != 0 || !vc) return;
    if (!d->read_ahead) d->read_ahead = new (std::nothrow) qwrBlkReadAhead();
    if (d->read_ahead && d->read_ahead->Begin(*obj, vc, std::move(plan), threads)) ra_ = d->read_ahead;
}

// Ends only a read-ahead whose Begin succeeded in this scope.
ReadAheadScope::~ReadAheadScope() {
    if (ra_) ra_->End();
}

}  // namespace qwrload
