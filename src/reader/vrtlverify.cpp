// Checks of a streamlined set: every header var with one whole value-change
// var linked to it must agree with that var in width, bytes per bit and var
// type (each disagreement printed and counted over the process); and the
// question whether a file (or a virtual object's source) has a tree that is
// not an event tree.
#include <cstdio>
#include <cstdlib>

#include "file/qwrData20.h"
#include "file/qwrVar.h"
#include "load/qwrRealObject.h"
#include "load/vrtlstate.h"
#include "qwaxTreeCB.h"
#include "sys/hash.h"
#include "sys/settings.h"
#include "tree/treedata.h"

namespace {

constexpr int kStreamlined = 4;
// An index equal to this value links the whole var; entries whose head has another index are
// passed over unchecked.
constexpr int kWholeVar = 0x7FFFFFFF;

// Disagreements found by every verification of the process.
unsigned g_slvf_errors = 0;

// Called with each record of the tree walk, with the virtual object as clientData. It returns 0
// when the object, the hash entry or the linked var cannot be used, and 1 for records that are
// checked or simply skipped.
char VerifyStreamlinedCB(qwaxTreeCBType type, void* clientData, void* record) {
    const qwrSingleton* st = qwrSingleton::GetInstance();
    const unsigned limit = st != nullptr ? static_cast<unsigned>(st->slvfVerifyErrorCount) : 10u;
    auto* v = static_cast<qwrRealObject*>(clientData);
    if (v == nullptr || record == nullptr) return 0;
    if (!v->IsVrtl() || v->vrtl_file_type != kStreamlined || v->vrtl_state == nullptr ||
        v->vrtl_state->sl_hash == nullptr)
        return 0;
    // The count is not reset between files, so once it passes the limit, later verifications
    // compare nothing either.
    if (g_slvf_errors > limit || type != QWAX_TCB_VAR) return 1;
    const auto* rec = static_cast<const qwaxTreeCBDataVar*>(record);
    // Only the idcode is filled in, as the key of the lookup.
    qwrVrtlSLEntry probe{nullptr, rec->idcode, nullptr};
    const auto* e = static_cast<const qwrVrtlSLEntry*>(sysHashFind(v->vrtl_state->sl_hash, &probe));
    if (e == nullptr) return 1;
    if (e->head == nullptr) return 0;
    if (e->head->index != kWholeVar) return 1;
    int real = 0;
    // The entry holds a virtual idcode; this finds the source that owns the var and sets real to
    // the idcode within that source.
    qwrRealObject* src = v->GetRealObjAndVarIdcodeByVirtualVarIdcode(e->head->idcode, real);
    qwrVar* linked = src != nullptr ? src->GetVarPtrByVarIdcode(real) : nullptr;
    if (linked == nullptr) return 0;
    auto fail = [rec](const char* what) {
        std::fprintf(stderr, "%s", what);
        std::fprintf(stderr, "\t header id:(%lld)\n", static_cast<long long>(rec->idcode));
        ++g_slvf_errors;
    };
    // Widths are compared as bit distances, so [7:0] and [0:7] both give 7 and agree. Casting
    // first makes the subtraction long long.
    const long long wl = std::llabs(static_cast<long long>(linked->lbitnum) - linked->rbitnum);
    const long long wh = std::llabs(static_cast<long long>(rec->lbitnum) - rec->rbitnum);
    if (wl != wh) fail("STREAMLINED ERROR FOUND: Mismatch lbitnum or rbitnum:\n");
    if ((linked->inf & QWR_VAR_INF_BYTES_PER_BIT) != rec->bytes_per_bit)
        fail("STREAMLINED ERROR FOUND: Mismatch bytes per bit:\n");
    if (qwrVarTypeByte(linked) != rec->type) fail("STREAMLINED ERROR FOUND: Mismatch var type:\n");
    // Reached only by the record that crosses the limit: with a limit of 10, the 11th error prints
    // this, and later records leave at the earlier test.
    if (g_slvf_errors > limit) std::fprintf(stderr, "Too many errors... Skip\n");
    return 1;
}

}  // namespace

// Walks the first source's tree only. The result is 0 even when disagreements were found; they
// show only on stderr and in the count.
qwaxRC qwrRealObject::qwrVerifyStreamlinedFile() {
    if (!IsVrtl() || sources == nullptr || sources[0] == nullptr || data20 == nullptr || data20->path == nullptr)
        return -1;
    std::fprintf(stderr, "File Path: %s\n", data20->path);
    (void)sources[0]->qwrReadScopeVarTree2(VerifyStreamlinedCB, this);
    return 0;
}

qwaxRC qwrRealObject::qwrHasGeneralTree(char& has) {
    has = 0;
    if (IsVrtl()) {
        for (unsigned i = 0; i < src_count; ++i) {
            if (sources[i] == nullptr) continue;
            char one = 0;
            const qwaxRC rc = sources[i]->qwrHasGeneralTree(one);
            // A failing source ends the search with has still 0, but a general tree in an earlier
            // source returns before that source is asked.
            if (rc != 0) return rc;
            if (one) {
                has = 1;
                return 0;
            }
        }
        return 0;
    }
    switch (Gen()) {
        case qwrFileGen::V1x: has = 1; return 0;
        case qwrFileGen::V2x: {
            const qwrTreeData* t = data20 != nullptr ? data20->tree.get() : nullptr;
            if (t == nullptr) return -1;
            // Bounds the walk should the list loop: a length of 3 allows at most 4 nodes. The
            // 64-bit sum cannot wrap.
            uint64_t guard = uint64_t{t->tree_list_len} + 1;
            for (const qwrTree* n = t->tree_head; n != nullptr && guard-- > 0; n = n->next)
                if (!n->is_event_tree) {
                    has = 1;
                    break;
                }
            return 0;
        }
        default: return -1;
    }
}
