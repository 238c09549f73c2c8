// The session times that cover a time range, for the navigation-database
// loader of a session range.
#include "load/qwrRealObject.h"
#include "qwrSession.h"
#include "sys/messages.h"

namespace {

uint64_t U64(const qwaxXTag& t) { return (uint64_t{t.H} << 32) | t.L; }

}  // namespace

qwaxRC qwrRealObject::GetLoadSessionRangeByTimeRange(qwaxXTag* begin, qwaxXTag* end, qwaxXTag* from, qwaxXTag* to,
                                                     char inclusive) {
    if (begin == nullptr || end == nullptr || from == nullptr || to == nullptr) {
        sysCnlAssert(__FILE__, __LINE__);
        return -1;
    }
    *from = *to = qwaxXTag{0xFFFFFFFFu, 0xFFFFFFFFu};
    const uint64_t b = U64(*begin), e = U64(*end);
    const qwrSession* s = Gen() == qwrFileGen::V2x ? GetCoreSessionList(0) : nullptr;
    while (s != nullptr && !(U64(s->close_xtag) > b || (inclusive && U64(s->close_xtag) == b))) s = s->next;
    bool have_from = false;
    for (; s != nullptr; s = s->next) {
        // A session of no length stands for nothing unless it is the last.
        if (U64(s->start_xtag) == U64(s->close_xtag) && s->next != nullptr) continue;
        if (!have_from) {
            *from = s->start_xtag;
            have_from = true;
        }
        if (U64(s->close_xtag) >= e) {
            *to = s->close_xtag;
            break;
        }
    }
    return 0;
}
