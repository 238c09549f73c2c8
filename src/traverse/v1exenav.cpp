// The cursor of a 1.x reader object over its execution trace (load/v1exe.h):
// a current time node and a current event (exe node), moves by time, by
// time node and by event, the fields of the current event, and the trace
// time at or around a given time.
//
// The search for a time starts at the nearest entry of the index over the
// time nodes (fixed_ctn) and walks the few nodes between it and the time.
// Calls that need a trace, a current time node or a current event answer 0,
// null or nothing without one.
#include "load/v1exe.h"

#include "load/qwrRealObject.h"

using namespace qwrexe;

namespace {

// Joins the two words into one 64-bit number, so that times compare and subtract as plain
// integers: {1, 1080} becomes 2^32 + 1080.
uint64_t V64(const uint2& v) { return (uint64_t{v.H} << 32) | v.L; }

// The time results: one record per operation, shared by every object.
uint2* Answer(uint2& record, uint64_t t) {
    record = uint2{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)};
    return &record;
}

// The distance of a node from a time with a non-zero high word: a 32-bit
// node's low-word difference under the time's high word.
uint64_t WideDistance(uintptr_t node, const uint2& t) {
    // A 64-bit node is measured exactly. For a 32-bit node only the low words are compared: a node
    // at 1000 against {1, 1080} gives 2^32 + 80. The figure serves to choose a starting node; the
    // walk that follows compares full times.
    if (Kind(node) == QWR_TN64) return Distance(Time(node), V64(t));
    const uint32_t low = static_cast<uint32_t>(Time(node));
    const uint32_t d = low > t.L ? low - t.L : t.L - low;
    return (uint64_t{t.H} << 32) | d;
}

}  // namespace

// ---- the search ------------------------------------------------------------------------------------------

void qwrRealObject::snapTheMostCloseTimeNode(uint2* time) {
    if (obj_data == nullptr || time == nullptr) return;
    qwrObjData& od = *obj_data;
    if (od.tn_earliest == 0 || od.fixed_ctn == nullptr || od.fixed_ctn_size == 0) return;
    const uint64_t t = V64(*time);
    const qwrFixedCTN* e = od.fixed_ctn;
    const uint32_t s = od.fixed_ctn_size;
    if (e[0].node == 0) return;
    // 1-2: the nearest index entry (or the current node when it is nearer).
    if (time->H != 0) {
        uint64_t best = WideDistance(e[0].node, *time);
        // The current node competes with the index entries, so repeated searches close to each
        // other start where the last one ended. On a tie the first index entry replaces it.
        if (od.tn_current != 0 && Distance(Time(od.tn_current), t) < best)
            best = Distance(Time(od.tn_current), t);
        else
            od.tn_current = e[0].node;
        for (uint32_t i = 1; i < s; ++i) {
            if (e[i].node == 0) continue;
            const uint64_t d = WideDistance(e[i].node, *time);
            if (d < best) {
                best = d;
                od.tn_current = e[i].node;
            }
        }
    } else {
        // The first entry decides for the whole index here: when it is not a 32-bit node there is
        // neither a comparison nor a walk.
        if (Kind(e[0].node) != QWR_TN32) {
            // Only 32-bit nodes are measured against a 32-bit time.
            if (od.tn_current == 0) od.tn_current = e[0].node;
            return;
        }
        uint64_t best = Distance(Time(e[0].node), t);
        // With no current node the distance is the largest possible, so the test below fails and
        // entry 0 becomes the start.
        const uint64_t cur = od.tn_current != 0 ? Distance(Time(od.tn_current), t) : UINT64_MAX;
        if (cur < (uint64_t{1} << 32) && cur < best)
            best = cur;
        else
            od.tn_current = e[0].node;
        for (uint32_t i = 1; i < s; ++i) {
            // Empty entries and nodes that are not 32-bit are passed over; the walk can still
            // reach such nodes through the links.
            if (e[i].node == 0 || Kind(e[i].node) != QWR_TN32) continue;
            const uint64_t d = Distance(Time(e[i].node), t);
            if (d < best) {
                best = d;
                od.tn_current = e[i].node;
            }
        }
    }
    // 3: the walk to the nodes around the time.
    uintptr_t cur = od.tn_current;
    const uint64_t ct = Time(cur);
    // An exact hit needs no walk, and tn_current already holds the node.
    if (ct == t) return;
    uintptr_t prev = 0;
    if (ct < t) {
        // Goes forward to the first node at or past the time, with prev one step behind, so the
        // two enclose it. For nodes 10, 20, 30 and time 24 started at 10, the walk stops at 30
        // with prev at 20, and 20 wins by 4 against 6.
        while (Time(cur) < t && Later(cur) != 0) {
            prev = cur;
            cur = Later(cur);
        }
        if (Time(cur) < t) prev = 0;  // the latest node ends the walk before the time
    } else {
        // The mirror walk. Because a tie goes to the stopping node, the side of the start matters:
        // with nodes 8 and 12 and time 10, a start at 8 ends on 12 and a start at 12 ends on 8.
        while (Time(cur) > t && Earlier(cur) != 0) {
            prev = cur;
            cur = Earlier(cur);
        }
        if (Time(cur) > t) prev = 0;
    }
    // Stopped past the time: the nearer of the two around it, on a tie the
    // node where the walk stopped.
    if (prev != 0 && Time(cur) != t && Distance(Time(prev), t) < Distance(Time(cur), t)) cur = prev;
    od.tn_current = cur;
}

// Answers the trace time at or before the given time for direction 0, at or after it for direction
// 1, and null when there is none on that side. The nearest node is either the answer or the direct
// neighbour of it.
uint2* qwrRealObject::queryExeEvtHappenedTime(uint2* time, qwrPliTimeDir direction) {
    static uint2 result;
    if (obj_data == nullptr || time == nullptr || !obj_data->exe_seen || obj_data->tn_earliest == 0) return nullptr;
    qwrObjData& od = *obj_data;
    // The search works through tn_current, so the value is put back right after it. As the search
    // does not touch exe_current, the query leaves the whole cursor where it was.
    const uintptr_t kept = od.tn_current;
    snapTheMostCloseTimeNode(time);
    const uintptr_t n = od.tn_current;
    od.tn_current = kept;
    if (n == 0) return nullptr;
    const uint64_t t = V64(*time), nt = Time(n);
    const int dir = static_cast<int>(direction);
    // An exact match is answered before the direction is checked, so it comes back for a direction
    // other than 0 or 1 too.
    if (nt == t) return Answer(result, nt);
    if (dir != 0 && dir != 1) return nullptr;
    // With nodes 10 and 20, time 14 lands on 10: direction 0 answers 10 and direction 1 takes the
    // later node, 20. Past the latest node direction 1 has no answer.
    if (nt < t) {
        if (dir == 0) return Answer(result, nt);
        return Later(n) != 0 ? Answer(result, Time(Later(n))) : nullptr;
    }
    if (dir == 1) return Answer(result, nt);
    return Earlier(n) != 0 ? Answer(result, Time(Earlier(n))) : nullptr;
}

// Succeeds only when a node has exactly this time. On success both halves of the cursor move
// together, to the node and its first event.
char qwrRealObject::gotoTimeNode(uint2* time) {
    if (obj_data == nullptr || time == nullptr) return 0;
    qwrObjData& od = *obj_data;
    if (od.tn_earliest == 0) return 0;
    // Gives the search a node to start from and to fall back on; after a failed call the earliest
    // node therefore stays current if there was none before.
    if (od.tn_current == 0) od.tn_current = od.tn_earliest;
    const uint64_t t = V64(*time);
    if (Time(od.tn_current) == t) {
        // Even when the node is already current the event goes back to the first one, so a
        // repeated call restarts the events of that time.
        od.exe_current = Node(od.tn_current)->first;
        return 1;
    }
    const uintptr_t kept = od.tn_current;
    snapTheMostCloseTimeNode(time);
    if (od.tn_current != 0 && Time(od.tn_current) == t) {
        od.exe_current = Node(od.tn_current)->first;
        return 1;
    }
    // The search may have stopped on a neighbour of the time; restoring the node keeps it in step
    // with exe_current, which has not moved.
    od.tn_current = kept;
    return 0;
}

// ---- moves and fields -----------------------------------------------------------------------------------

unsigned short qwrRealObject::getExeEvtNo() const {
    return obj_data != nullptr && obj_data->tn_current != 0 ? Node(obj_data->tn_current)->count : 0;
}

// Goes by tn_current and not by the owner of the current event, so it also brings the event back
// in line after a call that moved the time node alone, such as getMinTime.
void qwrRealObject::gotoFirstExeNode() {
    if (obj_data != nullptr && obj_data->tn_current != 0) obj_data->exe_current = Node(obj_data->tn_current)->first;
}

void qwrRealObject::gotoLastExeNode() {
    if (obj_data != nullptr && obj_data->tn_current != 0) obj_data->exe_current = Node(obj_data->tn_current)->last;
}

// Hands out the pointer held by the event node, without a copy; the cast only drops const to fit
// the return type.
char* qwrRealObject::getCurrFileName() const {
    const qwrExeNode* e = obj_data != nullptr ? obj_data->exe_current : nullptr;
    return e != nullptr ? const_cast<char*>(e->file) : nullptr;
}

char* qwrRealObject::getCurrScopeHierName() const {
    const qwrExeNode* e = obj_data != nullptr ? obj_data->exe_current : nullptr;
    return e != nullptr ? const_cast<char*>(e->scope) : nullptr;
}

char* qwrRealObject::getCurrArgVal() const {
    const qwrExeNode* e = obj_data != nullptr ? obj_data->exe_current : nullptr;
    return e != nullptr ? const_cast<char*>(e->arg) : nullptr;
}

unsigned int qwrRealObject::getCurrLineNo() const {
    const qwrExeNode* e = obj_data != nullptr ? obj_data->exe_current : nullptr;
    return e != nullptr ? e->line : 0;
}

unsigned char qwrRealObject::getCurrExeType() const {
    const qwrExeNode* e = obj_data != nullptr ? obj_data->exe_current : nullptr;
    return e != nullptr ? e->type : 0;
}

unsigned int qwrRealObject::getCurrExeSeqNo() const {
    const qwrExeNode* e = obj_data != nullptr ? obj_data->exe_current : nullptr;
    return e != nullptr ? e->seq : 0;
}

// Follows the event's own link and does not touch tn_current. At the end of the links it answers 0
// and the event stays current.
char qwrRealObject::gotoPrevExeNode() {
    qwrExeNode* e = obj_data != nullptr ? obj_data->exe_current : nullptr;
    if (e == nullptr || e->earlier == nullptr) return 0;
    obj_data->exe_current = e->earlier;
    return 1;
}

char qwrRealObject::gotoNextExeNode() {
    qwrExeNode* e = obj_data != nullptr ? obj_data->exe_current : nullptr;
    if (e == nullptr || e->later == nullptr) return 0;
    obj_data->exe_current = e->later;
    return 1;
}

// Sets node and event together, so it works with no earlier positioning; an empty trace leaves the
// cursor as it was.
void qwrRealObject::gotoBeginExeNode() {
    if (obj_data == nullptr || obj_data->tn_earliest == 0) return;
    obj_data->tn_current = obj_data->tn_earliest;
    obj_data->exe_current = Node(obj_data->tn_earliest)->first;
}

void qwrRealObject::gotoEndExeNode() {
    if (obj_data == nullptr || obj_data->tn_latest == 0) return;
    obj_data->tn_current = obj_data->tn_latest;
    obj_data->exe_current = Node(obj_data->tn_latest)->last;
}

// Both tests are needed: an event without an earlier one is the beginning only if its time node
// has no earlier node either.
char qwrRealObject::isBeginExeNode() {
    const qwrExeNode* e = obj_data != nullptr ? obj_data->exe_current : nullptr;
    return e != nullptr && e->earlier == nullptr && Earlier(e->owner) == 0 ? 1 : 0;
}

char qwrRealObject::isEndExeNode() {
    const qwrExeNode* e = obj_data != nullptr ? obj_data->exe_current : nullptr;
    return e != nullptr && e->later == nullptr && Later(e->owner) == 0 ? 1 : 0;
}

// The time comes from the node that owns the current event, not from tn_current. After getMinTime
// alone it still answers the time of the old event.
uint2* qwrRealObject::getCurrTime() const {
    static uint2 result;
    const qwrExeNode* e = obj_data != nullptr ? obj_data->exe_current : nullptr;
    return e != nullptr && e->owner != 0 ? Answer(result, Time(e->owner)) : nullptr;
}

// Besides answering, this moves tn_current to the earliest node and leaves the event behind;
// gotoFirstExeNode brings the event along.
uint2* qwrRealObject::getMinTime() {
    static uint2 result;
    if (obj_data == nullptr || obj_data->tn_earliest == 0) return nullptr;
    obj_data->tn_current = obj_data->tn_earliest;
    return Answer(result, Time(obj_data->tn_earliest));
}

uint2* qwrRealObject::getMaxTime() {
    static uint2 result;
    if (obj_data == nullptr || obj_data->tn_latest == 0) return nullptr;
    obj_data->tn_current = obj_data->tn_latest;
    return Answer(result, Time(obj_data->tn_latest));
}

char qwrRealObject::ckExeEvtExistence() {
    if (obj_data == nullptr || !obj_data->exe_seen || obj_data->tn_earliest == 0) return 0;
    qwrObjData& od = *obj_data;
    // Completes a missing cursor so that the field calls have an event to read. Without a time
    // node both parts go to the start of the trace; without an event only the event is set, and a
    // full cursor is kept.
    if (od.tn_current == 0) {
        od.tn_current = od.tn_earliest;
        od.exe_current = Node(od.tn_earliest)->first;
    } else if (od.exe_current == nullptr) {
        od.exe_current = Node(od.tn_current)->first;
    }
    return 1;
}

// Runs the cursor operations over the trace and drops their results. The caller's position is
// lost: the cursor ends on the latest node and its last event, or on the node of the final time if
// there is one.
void qwrRealObject::ckExe() {
    if (obj_data == nullptr || obj_data->tn_earliest == 0) return;
    auto fields = [this] {
        (void)getCurrFileName();
        (void)getCurrScopeHierName();
        (void)getCurrArgVal();
        (void)getCurrLineNo();
        (void)getCurrExeType();
        (void)getCurrExeSeqNo();
    };
    auto tests = [this] {
        (void)isBeginExeNode();
        (void)isEndExeNode();
    };
    gotoBeginExeNode();
    gotoEndExeNode();
    // The last entry has a high word and so takes the wide branch of the search; the others take
    // the 32-bit one. The queries restore the time node, so their order does not matter to the
    // cursor.
    const uint2 times[] = {{0, 20452}, {0, 502}, {0, 1356}, {0, 0}, {0, 4}, {0, 260}, {0, 1080}, {1, 1080}};
    for (uint2 t : times) {
        (void)queryExeEvtHappenedTime(&t, static_cast<qwrPliTimeDir>(0));
        (void)queryExeEvtHappenedTime(&t, static_cast<qwrPliTimeDir>(1));
    }
    uint2 at{0, 25};
    if (gotoTimeNode(&at)) {
        (void)getExeEvtNo();
        gotoFirstExeNode();
        tests();
        fields();
        // Runs to the last linked event, which is where the backward loop below then starts.
        while (gotoNextExeNode()) {
            tests();
            fields();
            (void)getCurrTime();
        }
        while (gotoPrevExeNode()) {
            tests();
            fields();
            (void)getCurrTime();
        }
        gotoLastExeNode();
        tests();
        fields();
        while (gotoPrevExeNode()) {
            tests();
            fields();
            (void)getCurrTime();
        }
    }
    gotoBeginExeNode();
    tests();
    fields();
    (void)getCurrTime();
    gotoEndExeNode();
    tests();
    fields();
    (void)getCurrTime();
    (void)getMinTime();
    (void)getMaxTime();
    at = uint2{0, 601};
    if (gotoTimeNode(&at)) (void)getCurrTime();
}
