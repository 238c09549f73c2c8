// The container operation table: one table of slot cases run against both
// editions. A case gives one expected answer for the flexible edition and,
// where the editions differ, another for the AVL edition; a shared slot has
// one answer for both.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "sys/messages.h"
#include "sys/settings.h"
#include "vcmem/container_fixture.h"

namespace {

using namespace vcctest;

// A var with three nodes [10,20] (block 1), [30,40] (block 2) and [50,60]
// (block 3), each with a block of three value changes, linked.
struct Ctx {
    // The edition under test. The table t is picked from it once, and both editions then go
    // through the same set-up calls.
    VCCTNRType kind;
    const qwrIVCContainer* t;
    qwrVCRegions regions;
    TestVar v;
    qwrVCCtnr* c = nullptr;
    qwrVCCNode* n[3] = {};
    qwrVCMemHdr* b[3] = {};

    // Builds the same three nodes for either edition. For i = 1, s is 30, so the block holds 30,
    // 35 and 40 and its record is [30,40] with count 3, block index 2 and offset 8. Cases rely on
    // these offsets of 0, 8 and 16.
    explicit Ctx(VCCTNRType k) : kind(k), t(Table(k)) {
        c = t->CreateVCCtnr(&regions, 0, 0);
        qwrVarVCContainer(v.var()) = c;
        for (int i = 2; i >= 0; --i) {  // the navigation walk gives the newest block first
            const uint64_t s = 10 + 20 * i;
            b[i] = ScalarBlock(regions, {s, s + 5, s + 10});
            // Block indexes start at 1 while the arrays here start at 0, so n[i] and b[i] belong
            // to block i + 1.
            b[i]->blk_idx = i + 1;
            qwrVCCTNRNodeUnion r = Rec(s, s + 10, 3, i + 1, 8 * i);
            EXPECT_EQ(t->InsertNode(c, &r, b[i], 0, 0), 0);
        }
        // Compaction can move slots, so the node pointers in n are looked up by block index only
        // after it. Taking them during the insert loop would leave them pointing at old places.
        t->CompactCtnr(c);
        EXPECT_EQ(t->LinkVCChunk(v.var(), 0), 0);
        for (int i = 0; i < 3; ++i) n[i] = t->GetNodeByBlk(c, i + 1);
    }
    // Turns a node pointer into text that can stand in an expected answer. It compares with the
    // pointers kept at construction, so a node added later, or one that a later compaction moved,
    // comes out as "other".
    std::string Name(const qwrVCCNode* x) const {
        if (!x) return "null";
        for (int i = 0; i < 3; ++i)
            if (x == n[i]) return "n" + std::to_string(i);
        return "other";
    }
};

// Joins the answers with single spaces; a bool prints as 0 or 1. Unsigned 64-bit values need a
// cast at the call, because a braced list refuses the narrowing to long long. The list also fixes
// the order: its elements are evaluated from left to right.
std::string J(std::initializer_list<long long> vals) {
    std::string s;
    for (long long v : vals) s += (s.empty() ? "" : " ") + std::to_string(v);
    return s;
}

// Warnings printed while fn runs.
std::string g_warned;
// Matches the warning hook's signature. It appends, so several warnings in one run end up joined
// in g_warned; a single message is cut at 511 characters.
int CollectWarn(const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    g_warned += buf;
    return 0;
}
// Swaps the process-wide hook for CollectWarn while fn runs, then puts the earlier one back. The
// text gathers in one shared string that is cleared on entry, so a call made inside fn would wipe
// what the outer call had collected.
std::string Warned(const std::function<void()>& fn) {
    g_warned.clear();
    sysPrintHookFn old = sysWarnHook;
    sysWarnHook = CollectWarn;
    fn();
    sysWarnHook = old;
    return g_warned;
}

// One row of the table. run does its work on a fresh Ctx and returns its answers as text, which is
// compared whole with the string for the edition.
struct SlotCase {
    const char* name;
    std::function<std::string(Ctx&)> run;
    std::string flexible;
    std::string avl;  // empty: the same answer as the flexible edition (a shared slot)
};

// Built on the first call and shared by both editions' runs. The lambdas capture nothing from
// outside, so a row's state lives in the Ctx it is handed and rows do not affect one another.
const std::vector<SlotCase>& Cases() {
    static const std::vector<SlotCase> cases = {
        {"VarHasVCCtnr: null var, var without container, var with one",
         [](Ctx& x) {
             // A var that never had a container set, to tell "no container" apart from a null var.
             TestVar bare;
             return J({x.t->VarHasVCCtnr(nullptr), x.t->VarHasVCCtnr(bare.var()), x.t->VarHasVCCtnr(x.v.var())});
         },
         "0 0 1", ""},
        {"var head and tail blocks",
         [](Ctx& x) {
             qwrVar* v = x.v.var();
             // The raw and the plain tail agree here because the chain holds no dummy block; the
             // "dummy blocks" case covers where the two kinds of step part.
             return J({x.t->GetVarHeadVCMemHdr(v) == x.b[0], x.t->GetVarTailVCMemHdr(v) == x.b[2],
                       x.t->GetVarTailVCMemHdrRaw(v) == x.b[2]});
         },
         "1 1 1", ""},
        {"record times: whole, high and low words",
         [](Ctx& x) {
             qwrVCCTNRNodeUnion r{};
             // Each time is written whole or by word, then partly overwritten, to show that a word
             // setter leaves the other word alone. The close time goes from (4, 5) to (6, 5),
             // which is 6 * 2^32 + 5 = 25769803781; the largest delta is 7 * 2^32 + 8 =
             // 30064771080.
             x.t->SetStartXTag(&r, 1, 2);
             x.t->SetStartXTagL(&r, 3);
             x.t->SetCloseXTag(&r, 4, 5);
             x.t->SetCloseXTagH(&r, 6);
             x.t->SetMaxDeltaXTagH(&r, 7);
             x.t->SetMaxDeltaXTagL(&r, 8);
             return J({x.t->GetStartXTagH(&r), x.t->GetStartXTagL(&r), (long long)U64(x.t->GetCloseXTag(&r)),
                       x.t->GetCloseXTagL(&r), (long long)U64(x.t->GetMaxDeltaXTag(&r)),
                       x.t->GetMaxDeltaXTagH(&r)});
         },
         "1 3 25769803781 5 30064771080 7", ""},
        {"record count and marks",
         [](Ctx& x) {
             qwrVCCTNRNodeUnion r{};
             x.t->SetVCCount(&r, 7);
             x.t->IncVCCount(&r);
             x.t->SetGotX(&r, 1);
             // The mark holds one bit, so storing 3 reads back as 1.
             x.t->SetGotZ(&r, 3);
             x.t->SetBit27(&r, 1);
             x.t->SetTervixTag(&r, 1);
             x.t->SetBlkType(&r, 2);
             x.t->SetEventFlag(&r, 1);
             // Clearing GotX last shows that a setter touches only its own bits. The final flag
             // 3690987520 is 0xDC000000, five set bits, and the five other marks still read back
             // nonzero.
             x.t->SetGotX(&r, 0);
             return J({x.t->GetVCCount(&r), x.t->GetGotX(&r), x.t->GetGotZ(&r), x.t->GetBit27(&r),
                       x.t->GetTervixTag(&r), x.t->GetBlkType(&r), x.t->GetEventFlag(&r), r.flag});
         },
         "8 0 1 1 1 2 1 3690987520", ""},
        {"session and file index of a plain record",
         [](Ctx& x) {
             qwrVCCTNRNodeUnion r{};
             // The flexible edition reads ten bits from bit 1 as the session (0x2A5 = 677) and the
             // bits from 11 up as the file index (0x1C3 = 451). The AVL edition reads the same
             // bits as one session number, 451 * 1024 + 677 = 462501, and finds no file index
             // there.
             r.flag = (0x2A5u << 1) | (0x1C3u << 11);
             return J({x.t->GetSessionIdx(&r), x.t->GetVCFileIdx(&r)});
         },
         "677 451", "462501 0"},
        {"storing the session and file index",
         [](Ctx& x) {
             qwrVCCTNRNodeUnion r{};
             // 1025 does not fit the flexible edition's ten bits and wraps to 1025 - 1024 = 1,
             // without spilling into the file index. The AVL edition has the room and keeps 1025.
             x.t->SetSessionIdx(&r, 1025);
             x.t->SetVCFileIdx(&r, 9);
             x.t->SetSessionIdx(nullptr, 1);  // null-safe
             return J({x.t->GetSessionIdx(&r), x.t->GetVCFileIdx(&r)});
         },
         "1 9", "1025 9"},
        {"block index of a node holding a block is stored where it lives",
         [](Ctx& x) {
             // Node 1 holds a block, and that decides where the index lives. In the flexible
             // edition a write through the record lands in the block header, so b[1] shows 77 and
             // offset 5. The AVL edition keeps both in its record, and the header stays at 2 and
             // 0.
             qwrVCCTNRNodeUnion* r = x.t->GetNodeRecord(x.n[1]);
             const long long before = x.t->GetBlkIdx(r);
             x.t->SetBlkIdx(r, 77);
             x.t->SetNodeBlkOff(x.n[1], 5);
             return J({before, x.t->GetBlkIdx(r), x.t->GetNodeBlkIdx(x.n[1]), x.b[1]->blk_idx,
                       x.t->GetBlkOff(r), x.b[1]->blk_off});
         },
         "2 77 77 77 5 5", "2 77 77 2 5 0"},
        {"detaching a block",
         [](Ctx& x) {
             // After the block is taken away the node still answers with block index 1, so the
             // index does not vanish with the header. In the flexible edition the slot also
             // changes kind, from 3 to 1, and no longer counts as typed.
             x.t->SetNodeVCMemHdr(x.n[0], nullptr);
             return J({x.t->GetNodeKind(x.n[0]), x.t->IsNodeTyped(x.n[0]), x.t->GetNodeBlkIdx(x.n[0]),
                       x.t->GetNodeBlkOff(x.n[0]), x.t->GetNodeVCMemHdr(x.n[0]) != nullptr,
                       x.t->GetNodeSessionIdx(x.n[0])});
         },
         "1 0 1 0 0 0", "127 0 1 0 0 0"},
        {"marks written through the node slots 102-104",
         [](Ctx& x) {
             // n[0] holds a block, and in the flexible edition such a node does not keep all
             // marks: bit 27 and the Tervix mark read back 0, and block type 2 reads back as 1.
             // The AVL edition returns what was written.
             x.t->SetNodeBit27(x.n[0], 1);
             x.t->SetNodeTervixTag(x.n[0], 1);
             x.t->SetNodeBlkType(x.n[0], 2);
             x.t->SetNodeGotZ(x.n[0], 1);
             return J({x.t->GetNodeBit27(x.n[0]), x.t->GetNodeTervixTag(x.n[0]), x.t->GetNodeBlkType(x.n[0]),
                       x.t->GetNodeGotZ(x.n[0])});
         },
         "0 0 1 1", "1 1 2 1"},
        {"node kind of null and of a loaded node",
         [](Ctx& x) { return J({x.t->GetNodeKind(nullptr), x.t->GetNodeKind(x.n[0])}); }, "127 3", "127 127"},
        {"count without the removed last value change",
         [](Ctx& x) {
             // With count 5 and the removed flag set, the flexible edition answers 5 - 1 = 4. The
             // AVL edition stores the flag, as the 1 in the middle shows, but does not subtract
             // it.
             x.t->SetNodeVCCount(x.n[0], 5);
             x.t->SetNodeLastVCRemoved(x.n[0], 1);
             const long long first = x.t->GetNodeVCCountNoRemoved(x.n[0]);
             const long long removed = x.t->GetNodeLastVCRemoved(x.n[0]);
             // This has to come after the first two readings, since changing the kind alters how
             // the same count and flag are understood: the answer goes from 4 back to 5.
             x.t->SetNodeKind(x.n[0], QWR_SLOT_PLAIN);  // a typed slot of kind 1 ignores the flag
             return J({first, removed, x.t->GetNodeVCCountNoRemoved(x.n[0])});
         },
         "4 1 5", "5 1 5"},
        {"placeholders: one value change repeating the boundary",
         [](Ctx& x) {
             // Makes n[1] a placeholder: the duplicate-first flag together with a count of 1. The
             // flexible edition's plain steps then pass over it, from n0 to n2 and back. The AVL
             // edition keeps the flag but sees no placeholder, so its steps stop at n1.
             x.t->SetNodeDupFirstFlag(x.n[1], 1);
             x.t->SetNodeVCCount(x.n[1], 1);
             return J({x.t->IsPlaceholderNode(x.n[1]), x.t->GetNodeDupFirstFlag(x.n[1])}) + " " +
                    x.Name(x.t->GetNextNode(x.n[0])) + " " + x.Name(x.t->GetPrevNode(x.n[2]));
         },
         "1 1 n2 n0", "0 1 n1 n1"},
        {"raw steps",
         [](Ctx& x) {
             // Raw steps exist only in the flexible edition; the AVL table has these slots filled
             // but answers null. The two Ext steps are not mirror images: from n1 the forward one
             // reaches n2, while the backward one gives null.
             return x.Name(x.t->GetPrevNodeRaw(x.n[1])) + " " + x.Name(x.t->GetNextNodeRaw(x.n[1])) + " " +
                    x.Name(x.t->GetNextNodeExt(x.n[1])) + " " + x.Name(x.t->GetPrevNodeExt(x.n[1]));
         },
         "n0 n2 n2 null", "null null null null"},
        {"visiting every node",
         [](Ctx& x) {
             std::string seen;
             auto fn = [](unsigned i, qwrVCCNode*, int kind, void* d) {
                 *static_cast<std::string*>(d) += std::to_string(i) + ":" + std::to_string(kind) + " ";
                 // Zero lets the walk go on. The editions number nodes differently, from 0 in the
                 // flexible one and from 1 in the AVL one, and they pass different kinds.
                 return 0;
             };
             x.t->VisitAllNodes(x.c, fn, &seen);
             auto stop = [](unsigned, qwrVCCNode*, int, void* d) {
                 *static_cast<std::string*>(d) += "stop";
                 // A nonzero return ends the walk, so "stop" is added once although there are
                 // three nodes.
                 return 1;
             };
             x.t->VisitAllNodes(x.c, stop, &seen);
             return seen;
         },
         "0:1 1:1 2:1 stop", "1:0 2:0 3:0 stop"},
        {"start-time lookup in an empty container",
         [](Ctx& x) {
             // This container is not attached to a var, so the case destroys it itself.
             qwrVCCtnr* e = x.t->CreateVCCtnr(&x.regions, 1, 1);
             qwaxXTag at{0, 10};
             qwrVCCNode* got = nullptr;
             // Both editions return null for an empty container, but only the flexible one warns,
             // so the warning text is part of the answer.
             std::string w = Warned([&] { got = x.t->GetNodeBysStartTime(e, &at); });
             x.t->DestroyVCCtnr(e);
             return std::string(got ? "node" : "null") + " " + w;
         },
         "null VCCGetNodeBysStartTime error: root or xtag is NULL.\n", "null "},
        {"start-time lookup",
         [](Ctx& x) {
             // The lookup wants an exact start time. 30 is where n1 starts; 35 lies inside n1's
             // range [30,40] and still finds nothing.
             qwaxXTag at30{0, 30}, at35{0, 35};
             return x.Name(x.t->GetNodeBysStartTime(x.c, &at30)) + " " +
                    x.Name(x.t->GetNodeBysStartTime(x.c, &at35));
         },
         "n1 null", ""},
        {"first, last and counted nodes",
         [](Ctx& x) {
             // A null container counts as empty. The first and last records are those of n0 and
             // n2, in time order, although the fixture inserted them in the opposite order.
             return J({x.t->GetCtnrNodeCount(x.c), x.t->GetCtnrNodeCountSafe(x.c), x.t->IsCtnrEmpty(x.c),
                       x.t->IsCtnrEmpty(nullptr),
                       x.t->GetCtnrFirstRecord(x.c) == x.t->GetNodeRecord(x.n[0]),
                       x.t->GetCtnrLastRecord(x.c) == x.t->GetNodeRecord(x.n[2])});
         },
         "3 3 0 1 1 1", ""},
        {"flexible-only container queries",
         [](Ctx& x) {
             // The AVL edition answers the first four queries with null or 0 even though its
             // container has three nodes, so those answers must not be read as "empty". The lookup
             // by block and file works in both.
             return x.Name(x.t->GetCtnrFirstNode2(x.c)) + " " + x.Name(x.t->GetCtnrFirstSlot(x.c)) + " " +
                    x.Name(x.t->GetCtnrLastNode(x.c)) + " " + std::to_string(x.t->CtnrHasFirstNode(x.c)) + " " +
                    x.Name(x.t->GetNodeByBlkAndFile(x.c, 2, 0));
         },
         "n0 n0 n2 1 n1", "null null null 0 n1"},
        {"records of one block index in two value-change files stay apart",
         [](Ctx& x) {
             // Both records carry block index 5 and differ in file index, 2 against 0. A container
             // that keyed on the block index alone would merge them or lose one.
             qwrVCCtnr* e = x.t->CreateVCCtnr(&x.regions, 0, 0);
             qwrVCCTNRNodeUnion newer = Rec(300, 310, 2, 5, 24);
             qwrVCCTNRNodeUnion older = Rec(100, 110, 2, 5, 40);
             x.t->SetVCFileIdx(&newer, 2);
             x.t->SetVCFileIdx(&older, 0);
             const int a = x.t->InsertNode(e, &newer, nullptr, 0, 0);
             const int b = x.t->InsertNode(e, &older, nullptr, 0, 0);
             x.t->CompactCtnr(e);
             // Looked up after compaction, when the slots have settled. The offsets 24 and 40 show
             // that each lookup reached its own record.
             qwrVCCNode* n2 = x.t->GetNodeByBlkAndFile(e, 5, 2);
             qwrVCCNode* n0 = x.t->GetNodeByBlkAndFile(e, 5, 0);
             // The older record was inserted second yet comes first, which is why its file index,
             // 0, is expected here. Asking for file 1 finds nothing: the lookup does not fall back
             // to another file with the same block.
             const qwrVCCTNRNodeUnion* first = x.t->GetCtnrFirstRecord(e);
             std::string s = J({a, b, x.t->GetCtnrNodeCount(e), n2 != nullptr && n0 != nullptr && n2 != n0,
                                x.t->GetNodeVCFileIdx(n2), x.t->GetNodeBlkOff(n2), x.t->GetNodeVCFileIdx(n0),
                                x.t->GetNodeBlkOff(n0), first != nullptr ? x.t->GetVCFileIdx(first) : -1,
                                x.t->GetNodeByBlkAndFile(e, 5, 1) == nullptr});
             x.t->DestroyVCCtnr(e);
             return s;
         },
         "0 0 2 1 2 24 0 40 0 1", ""},
        {"tree-only container members",
         [](Ctx& x) {
             // The AVL edition reports the settings given or chosen at creation. The flexible one
             // answers 0 to all six questions, even for the region it was created with.
             qwrVCCtnr* e = x.t->CreateVCCtnr(&x.regions, 1, 0);
             std::string s = J({x.t->GetCtnrXTagType(e), x.t->GetCtnrFirstDupCheck(e),
                                x.t->GetCtnrCmpfCanChange(e), x.t->GetCtnrRegion(e) == &x.regions,
                                x.t->GetCtnrCmpFunc(e) != nullptr, x.t->GetStartOrderCmpFunc(e) != nullptr});
             // Two of these three settings are kept by both editions. The packed mark is not: the
             // flexible edition still reads 0 after it is set.
             x.t->SetCtnrFirstDupCheck(e, 1);
             x.t->SetCtnrArrFlowDup(e, 1);
             x.t->SetPackedCtnr(e, 1);
             s += " " + J({x.t->GetCtnrFirstDupCheck(e), x.t->GetCtnrArrFlowDup(e), x.t->IsPackedCtnr(e)});
             x.t->DestroyVCCtnr(e);
             return s;
         },
         "0 0 0 0 0 0 1 1 0", "1 1 1 1 1 1 1 1 1"},
        {"region index of a node",
         [](Ctx& x) {
             // The flexible edition drops the region index and also answers 0 to NodeHasVCMemHdr,
             // although n[0] does hold a block. Use GetNodeVCMemHdr to find out whether a block is
             // there.
             x.t->SetNodeVmIdx(x.n[0], 2);
             return J({x.t->GetNodeVmIdx(x.n[0]), x.t->NodeHasVCMemHdr(x.n[0])});
         },
         "0 0", "2 1"},
        {"loaded nodes",
         [](Ctx& x) {
             // A fourth record inserted without a block. Linking gives it a header with no
             // elements, which becomes the var's tail, and the node still counts as not loaded:
             // having a header is not enough.
             qwrVCCTNRNodeUnion r = Rec(70, 80, 2, 4);
             x.t->InsertNode(x.c, &r, nullptr, 0, 0);
             x.t->CompactCtnr(x.c);
             x.t->LinkVCChunk(x.v.var(), 0);  // the new node gets an empty header
             qwrVCCNode* n0 = x.t->GetNodeByBlk(x.c, 1);  // compaction moved the slots
             qwrVCCNode* n3 = x.t->GetNodeByBlk(x.c, 4);
             return J({x.t->IsNodeLoaded(n0), x.t->IsNodeLoaded(n3), x.t->IsNodeLoaded(nullptr),
                       x.t->GetNodeVCMemHdr(n3) != nullptr, (long long)x.t->GetNodeVCMemHdr(n3)->vc_elem_count,
                       x.t->GetVarTailVCMemHdr(x.v.var()) == x.t->GetNodeVCMemHdr(n3)});
         },
         "1 0 0 1 0 1", ""},
        {"merging two records",
         [](Ctx& x) {
             // The merged range runs from the smaller start, 5, to the larger close, 30. The
             // larger delta, 7, wins, the counts add up to 2 + 4 = 6, and the block index and
             // offset 5 and 6 are those of r1.
             qwrVCCTNRNodeUnion r1 = Rec(10, 20, 2, 5, 6), r2 = Rec(5, 30, 4, 9, 1);
             r1.max_delta_xtag = {0, 3};
             r2.max_delta_xtag = {0, 7};
             // GotX is set in one record and GotZ in the other, and both reach the result. The
             // Tervix mark does not.
             r1.flag |= QWR_NAV_GOT_X | QWR_NAV_TERVIX;
             r2.flag |= QWR_NAV_GOT_Z;
             qwrVCCTNRNodeUnion* m = x.t->MergeRecords(nullptr, &r1, &r2);
             // The values are copied out before the next merge, which assigns m again and checks
             // that no marks are carried over from this one.
             std::string s = J({(long long)U64(m->start_xtag), (long long)U64(m->close_xtag),
                                (long long)U64(m->max_delta_xtag), m->vc_count, m->blk_idx, m->blk_off,
                                m->flag == (QWR_NAV_GOT_X | QWR_NAV_GOT_Z)});
             qwrVCCTNRNodeUnion plain = Rec(1, 2, 1, 3);
             m = x.t->MergeRecords(nullptr, &plain, &plain);  // earlier marks do not stay
             return s + " " + J({m->flag == 0, x.t->MergeRecords(nullptr, &r1, nullptr) == nullptr});
         },
         "5 30 7 6 5 6 1 1 1", ""},
        {"dummy blocks",
         [](Ctx& x) {
             // The dummy is spliced in by hand, with both directions set, because the steps are
             // checked forwards and backwards. The flexible edition's plain steps skip it and its
             // raw steps show it; the AVL edition does not recognise it, so every step lands on
             // it.
             qwrVCMemHdr* d = ScalarBlock(x.regions, {42});
             d->block_flags = QWR_VCMEM_DUMMY_HEAD;
             // b0 -> d -> b1
             x.t->SetNextVCMemHdr(x.b[0], d);
             x.t->SetPrevVCMemHdr(d, x.b[0]);
             x.t->SetNextVCMemHdr(d, x.b[1]);
             x.t->SetPrevVCMemHdr(x.b[1], d);
             return J({x.t->IsDummyVCMemHdr(d), x.t->GetNextVCMemHdr(x.b[0]) == x.b[1],
                       x.t->GetNextVCMemHdrRaw(x.b[0]) == d, x.t->GetPrevVCMemHdr(x.b[1]) == x.b[0],
                       x.t->GetPrevVCMemHdrRaw(x.b[1]) == d, x.t->GetNextVCMemHdrLinkAddr(x.b[0]) == &x.b[1]->next_vc_mem});
         },
         "1 1 1 1 1 1", "0 0 1 0 1 0"},
        {"owning nodes of blocks",
         [](Ctx& x) {
             // The way back from a block to its node, which also takes null.
             return x.Name(x.t->GetVCMemHdrNode(x.b[1])) + " " + x.Name(x.t->GetVCMemHdrNode(nullptr));
         },
         "n1 null", ""},
        {"field addresses",
         [](Ctx& x) {
             // r stands alone and nr belongs to a node holding a block. For nr the flexible
             // edition hands out the address inside the block header, so a pointer obtained before
             // a block is detached would refer to the wrong place afterwards.
             qwrVCCTNRNodeUnion r = Rec(1, 2, 3, 4);
             qwrVCCTNRNodeUnion* nr = x.t->GetNodeRecord(x.n[1]);
             return J({x.t->GetStartXTagAddr(&r) == &r.start_xtag, x.t->GetCloseXTagAddr(&r) == &r.close_xtag,
                       x.t->GetMaxDeltaXTagAddr(&r) == &r.max_delta_xtag, x.t->GetVCCountAddr(&r) == &r.vc_count,
                       x.t->GetBlkIdxAddr(&r) == &r.blk_idx, x.t->GetBlkOffAddr(&r) == &r.blk_off,
                       x.t->GetBlkIdxAddr(nr) == &x.b[1]->blk_idx,
                       x.t->GetNodeStartXTagAddr(x.n[1]) == &nr->start_xtag,
                       x.t->GetNodeVCCountAddr(x.n[1]) == &nr->vc_count});
         },
         "1 1 1 1 1 1 1 1 1", "1 1 1 1 1 1 0 1 1"},
        {"node counts up and down",
         [](Ctx& x) {
             // Both nodes start with a count of 3. A null node is ignored when counting up and
             // reads as 0.
             x.t->IncNodeVCCount(x.n[0]);
             x.t->DecNodeVCCount(x.n[1]);
             x.t->IncNodeVCCount(nullptr);
             return J({x.t->GetNodeVCCount(x.n[0]), x.t->GetNodeVCCount(x.n[1]), x.t->GetNodeVCCount(nullptr)});
         },
         "4 2 0", ""},
        {"node times through the node slots",
         [](Ctx& x) {
             // Only the high word changes, so the start of n0 becomes 2^32 + 10 = 4294967306.
             // Reading a time from a null node gives 0.
             x.t->SetNodeStartXTagH(x.n[0], 1);
             x.t->SetNodeCloseXTag(x.n[0], 2, 3);
             x.t->SetNodeMaxDeltaXTagL(x.n[0], 4);
             return J({(long long)U64(x.t->GetNodeStartXTag(x.n[0])), x.t->GetNodeCloseXTagH(x.n[0]),
                       x.t->GetNodeCloseXTagL(x.n[0]), x.t->GetNodeMaxDeltaXTagL(x.n[0]),
                       x.t->GetNodeStartXTagL(nullptr)});
         },
         "4294967306 2 3 4 0", ""},
        {"finding nodes by block",
         [](Ctx& x) {
             // The record repeats n1's times, count, block index and offset. The AVL edition finds
             // n1 by it, and also confirms that the last record sits at block 3, offset 16. The
             // flexible edition answers null and 0 to both, so there a node has to be found by its
             // block.
             qwrVCCTNRNodeUnion r = Rec(30, 40, 3, 2, 8);
             return x.Name(x.t->GetNodeByBlk(x.c, 2)) + " " + x.Name(x.t->GetNodeByBlk(x.c, 9)) + " " +
                    x.Name(x.t->FindEqualNode(x.c, &r)) + " " + std::to_string(x.t->IsLastRecordAt(x.c, 3, 16));
         },
         "n1 null null 0", "n1 null n1 1"},
        {"deleting a node",
         [](Ctx& x) {
             // A null record is refused with -1 and leaves the container as it was; the count of 2
             // afterwards comes from the one real deletion.
             const int null_rc = x.t->DeleteNode(x.c, nullptr);
             const int rc = x.t->DeleteNode(x.c, x.t->GetNodeRecord(x.n[1]));
             // The block chain is rebuilt from the remaining nodes before it is read, so b0 should
             // lead straight to b2.
             x.t->LinkVCChunk(x.v.var(), 0);
             std::vector<qwrVCMemHdr*> chain = Chain(x.t, x.v.var());
             return J({null_rc, rc, x.t->GetCtnrNodeCount(x.c), (long long)chain.size(), chain[0] == x.b[0],
                       chain[1] == x.b[2]});
         },
         "-1 0 2 2 1 1", ""},
        {"slots the AVL edition does not keep",
         [](Ctx& x) {
             // Only the first answer differs between the editions. The others show how both
             // respond to missing arguments: null for the expansion and -1 for the removal.
             return J({x.t->IsNodeTyped(x.n[0]), x.t->ExpandNodeToSubArr(nullptr, 1) == nullptr,
                       x.t->RemoveLastVCAndUpdateNodeTimeRange(nullptr, x.v.var(), nullptr),
                       x.t->GetNodeEventFlag8(x.n[0])});
         },
         "1 1 -1 0", "0 1 -1 0"},
    };
    return cases;
}

class SlotCases : public ::testing::TestWithParam<Edition> {};

// Runs all rows inside one test per edition. The checks are EXPECTs, so a wrong row does not stop
// those after it, and the trace names the row that failed.
TEST_P(SlotCases, EachSlotAnswersAsItsEditionSays) {
    const VCCTNRType kind = GetParam().kind;
    for (const SlotCase& row : Cases()) {
        SCOPED_TRACE(row.name);
        // A new Ctx for each row, because many rows change, detach or delete nodes.
        Ctx x(kind);
        const std::string& want = (kind == VCCTNR_AVL && !row.avl.empty()) ? row.avl : row.flexible;
        EXPECT_EQ(row.run(x), want);
    }
}

INSTANTIATE_TEST_SUITE_P(BothEditions, SlotCases, ::testing::ValuesIn(kEditions), EditionName);

TEST(ContainerTables, BuiltOnceWithEverySlotInOrder) {
    qwrSingleton* s = qwrSingleton::GetInstance();
    // These two stop the test on failure, since the tables are dereferenced below.
    ASSERT_NE(s->avlVCContainer, nullptr);
    ASSERT_NE(s->flexVCContainer, nullptr);
    EXPECT_NE(s->avlVCContainer, s->flexVCContainer);
    // The table is exactly 207 pointers with nothing else in it, which lets a slot be reached by
    // its index and matched with its name. Adding, removing or moving a slot shifts the names
    // checked below.
    EXPECT_EQ(sizeof(qwrIVCContainer), 207 * sizeof(void*));
    EXPECT_STREQ(qwrVCCSlotNames[0], "VarHasVCCtnr");
    EXPECT_STREQ(qwrVCCSlotNames[136], "GetCtnrLastAppendedNode");
    EXPECT_STREQ(qwrVCCSlotNames[206], "RemoveLastVCAndUpdateNodeTimeRange");
    for (unsigned i = 0; i < QWR_VCC_SLOT_COUNT; ++i) {
        SCOPED_TRACE(qwrVCCSlotNames[i]);
        EXPECT_NE(qwrVCCSlotAt(s->flexVCContainer, i), nullptr);
        // Slot 136, GetCtnrLastAppendedNode, is the one slot the AVL table leaves null, so callers
        // must not call it there.
        EXPECT_EQ(qwrVCCSlotAt(s->avlVCContainer, i) == nullptr, i == 136);
    }
    // The record slots both editions share are the same functions.
    EXPECT_EQ(s->avlVCContainer->GetStartXTag, s->flexVCContainer->GetStartXTag);
    EXPECT_EQ(s->avlVCContainer->SetEventFlag, s->flexVCContainer->SetEventFlag);
}

// Settings are read once per process: a fresh copy of this program runs the
// probe below with the variables given.
std::string ProbeWith(const std::vector<std::pair<const char*, const char*>>& env) {
    auto r = qwrtest::RunInChild([&] {
        // Both variables are removed first, so that values in the environment of the test run
        // cannot leak into a probe meant to see the defaults.
        for (const char* name : {"QWAX_ENABLE_FLEXIBLE_VC_CONTAINER", "FLEXARR_TIME_CHECK"}) unsetenv(name);
        for (auto& [name, value] : env) setenv(name, value, 1);
        setenv("QWR_VCC_SETTINGS_PROBE", "1", 1);
        // Replacing the process image gives the settings a fresh first read, which a plain fork
        // would not. The filter limits the new run to the probe.
        execl("/proc/self/exe", "probe", "--gtest_filter=ContainerTables.SettingsProbe", static_cast<char*>(nullptr));
        // Reached only when the exec fails; the caller then finds no marker and returns "no probe"
        // with the child's output.
        _exit(127);
    });
    // The test runner prints its own lines around the probe, so the answer is cut out from the
    // marker through the first closing bracket.
    size_t at = r.out.find("PROBE[");
    if (at == std::string::npos) return "no probe: " + r.out + r.err;
    return r.out.substr(at, r.out.find(']', at) + 1 - at);
}

TEST(ContainerTables, SettingsProbe) {
    // Without this variable, which ProbeWith sets in the child, an ordinary run skips the probe.
    if (!getenv("QWR_VCC_SETTINGS_PROBE")) GTEST_SKIP() << "run by the settings tests";
    qwrSingleton* s = qwrSingleton::GetInstance();
    std::string out = s->vcContainer == s->flexVCContainer ? "flexible" : "avl";
    // Appending a record that starts before the one appended last closes.
    const qwrIVCContainer* t = s->flexVCContainer;
    qwrVCRegions regions;
    qwrVCCtnr* c = t->CreateVCCtnr(&regions, 1, 0);
    // Inserted in the order a, later, b. The second starts at 30, after 20, and is in order; b
    // starts at 5, before the last close at 40, and is the one that can be reported. The flexible
    // table is used directly, whichever table the settings chose.
    qwrVCCTNRNodeUnion a = Rec(10, 20, 2, 1), b = Rec(5, 8, 2, 2), later = Rec(30, 40, 2, 3);
    out += "|" + Warned([&] {
        t->InsertNode(c, &a, nullptr, 0, 0);
        t->InsertNode(c, &later, nullptr, 0, 0);
        t->InsertNode(c, &b, nullptr, 0, 0);
    });
    std::printf("PROBE[%s]", out.c_str());
    std::fflush(stdout);
}

TEST(ContainerTables, TheSettingsChooseTheTableAndTheTimeCheck) {
    // With nothing set, the flexible table is chosen and the time check is off.
    EXPECT_EQ(ProbeWith({}), "PROBE[flexible|]");
    EXPECT_EQ(ProbeWith({{"QWAX_ENABLE_FLEXIBLE_VC_CONTAINER", "0"}}), "PROBE[avl|]");
    EXPECT_EQ(ProbeWith({{"QWAX_ENABLE_FLEXIBLE_VC_CONTAINER", "1"}}), "PROBE[flexible|]");
    // Only the record that starts before the last one closes is reported.
    EXPECT_EQ(ProbeWith({{"FLEXARR_TIME_CHECK", "1"}}), "PROBE[flexible| Time rewound. \n]");
    // "yes" does not switch the check on, unlike "1" above.
    EXPECT_EQ(ProbeWith({{"FLEXARR_TIME_CHECK", "yes"}}), "PROBE[flexible|]");
}

}  // namespace
