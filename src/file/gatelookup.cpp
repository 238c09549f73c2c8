// How the vars of a gate-level file relate, over the tables of
// file/gatelists.cpp: masters of slave vars, the var classes (secondary,
// P2S, RTL-sequential, primary, deferred), triples both ways, the derived
// defer and primary-var tables, the triggered flags of primary vars, the
// header tests and the dumps of the gate tables (standard error).
//
// A missing table is a negative answer. Tables are visited bucket by bucket
// in bucket order and, within a bucket, in chain order.
#include <cstdio>

#include "file/gatetables.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/qwrVar.h"
#include "file/services.h"
#include "file/varstore.h"
#include "sys/debuglog.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

// Answers questions about the vars of a gate-level file from the per-file gate tables, and fills
// the tables derived from them. The methods reach those tables through gateOf, which yields null
// for a file that has none. Slave, secondary and P2S vars are found by idcode in a hash. Primary
// vars lie either in ei groups, loaded when first needed, or in one flat table keyed by the
// triple, and the ei form takes precedence where it exists. The defer table is computed from the
// secondary table and then flattened into a list for IsDeferVar. Triggered flags must be enabled
// before setting them has any effect.
constexpr const char* kNoMemory = "Memory has been exhausted.\n";

// Null unless the magic passes the 2.0 test and the reader data exists, so callers test the result
// before use. The pointer leads into data20 and lives no longer than it.
qwrGateTables* gateOf(qwrDisk* disk) {
    return qwaxIsMagic20(disk->magic) && disk->data20 != nullptr ? &disk->data20->gate : nullptr;
}

// Each output is optional: a null pointer is skipped. The arguments run ei, cg, fn, while the
// elements store ei, fn, cg, so keep the order in mind when adding a call.
void put(uint32_t* ei, uint32_t* cg, uint32_t* fn, uint32_t e, uint32_t c, uint32_t f) {
    if (ei) *ei = e;
    if (cg) *cg = c;
    if (fn) *fn = f;
}

// Makes a search key for the tables keyed by qwrGateIdKey, which compares and hashes the idcode
// alone; the other fields stay zero and play no part. It doesn't suit the primary or defer table,
// whose keys are triples.
template <class Elem>
Elem byId(int idcode) {
    Elem k{};
    k.idcode = idcode;
    return k;
}

// Search key for the primary table. Its idcode stays 0, which is harmless because qwrPrimaryKey
// looks at ei, fn and cg alone.
qwrGateVarElem triple(uint32_t ei, uint32_t cg, uint32_t fn) {
    qwrGateVarElem k{};
    k.ei = ei, k.cg = cg, k.fn = fn;
    return k;
}

}  // namespace

// ---- header tests ----------------------------------------------------------------------------

bool qwrDisk::FileHasKHRNGate() {
    if (gateOf(this) == nullptr) return false;
    const qwrData20& d = *data20;
    // Both bits of 0x0A must be set: 0x0A and 0x2A pass, 0x08 alone fails. A nonzero
    // gate_by_parallel_expand turns the answer to false whatever the bits say.
    return d.extend_close_hdr.gate_by_parallel_expand == 0 && (d.flush_hdr.acc_data & 0x0A) == 0x0A;
}

char qwrDisk::FileHasVhdlGate() {
    if (gateOf(this) == nullptr) return 0;
    return static_cast<char>(data20->flush_hdr.has_vhdl_gate);
}

bool qwrDisk::FileHasRTLSeq() {
    if (gateOf(this) == nullptr) return false;
    const qwrData20& d = *data20;
    const uint8_t f = d.flush_hdr.acc_data;
    // Bit 0x20 is required. With it set, the answer is still false when the checkpoint is 51 or
    // more, has_rtl_seq is nonzero and bit 0x40 is clear. At checkpoint 51 with has_rtl_seq 1,
    // 0x20 gives false and 0x60 gives true.
    return (f & 0x20) != 0 && (d.fixed_hdr.checkpoint < 51 || d.extend_close_hdr.has_rtl_seq == 0 || (f & 0x40) != 0);
}

unsigned qwrDisk::GetNativeQwaxAverageVarVCCount() {
    qwrGateTables* g = gateOf(this);
    if (g == nullptr || !FileHasKRDGate() || !qwrHasAnySession()) return 0;
    uint64_t bc1 = 0, bcn = 0;
    GetTotalBC1VCCount(bc1);
    GetTotalBCNVCCount(bcn);
    // Whole 64-bit counts and product.
    const uint64_t maxId = (uint64_t{data20->flush_hdr.max_var_idcode_hi} << 32) | data20->flush_hdr.max_var_idcode;
    const uint64_t sessions = GetSessionCount();
    // The zero tests come first because sessions is the divisor in the last one. That last test
    // finds a product beyond 64 bits before it is formed; such a file gets 0, like one with no
    // vars or sessions.
    if (maxId == 0 || sessions == 0 || maxId > UINT64_MAX / sessions) return 0;
    // The sum is held at the 64-bit maximum instead of wrapping to a small number.
    const uint64_t total = bc1 > UINT64_MAX - bcn ? UINT64_MAX : bc1 + bcn;
    // Whole-number division drops the fraction: 1000 value changes over 30 idcodes and 4 sessions
    // give 1000 / 120 = 8. A result of 0 can therefore also mean less than one change per var and
    // session.
    const uint64_t avg = total / (maxId * sessions);
    return avg > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(avg);
}

// ---- lookups ---------------------------------------------------------------------------------

int qwrDisk::GetMasterVarIdcode(int idcode) {
    // Follows one step of the dealias table and no further. An idcode that isn't a slave comes
    // back unchanged, so callers needn't ask IsSlaveVar first.
    int master = idcode;
    return IsSlaveVar(idcode, &master) ? master : idcode;
}

bool qwrDisk::IsSlaveVar(int idcode, int* master) {
    qwrGateTables* g = gateOf(this);
    const qwrDealiasElem* e = g ? g->dealias.Find(byId<qwrDealiasElem>(idcode)) : nullptr;
    if (e == nullptr) return false;
    // Written only for a slave; on a false answer the caller's value is left as it was.
    if (master) *master = e->master;
    return true;
}

// Looks in the secondary table alone. On -1 the outputs are untouched, which lets
// GetComputedVarEicgfnByIdcode pass the same pointers on to its second attempt.
qwaxRC qwrDisk::GetEicgfnByVarIdcode(int idcode, uint32_t* ei, uint32_t* cg, uint32_t* fn) {
    qwrGateTables* g = gateOf(this);
    const qwrGateVarElem* e = g ? g->secondary.Find(byId<qwrGateVarElem>(idcode)) : nullptr;
    if (e == nullptr) return -1;
    put(ei, cg, fn, e->ei, e->cg, e->fn);
    return 0;
}

// The seq flag is not looked at, so RTL-sequential vars are answered here as well as P2S vars.
qwaxRC qwrDisk::GetEicgfnByP2SVarIdcode(int idcode, uint32_t* ei, uint32_t* cg, uint32_t* fn) {
    qwrGateTables* g = gateOf(this);
    const qwrP2SElem* e = g ? g->p2s.Find(byId<qwrP2SElem>(idcode)) : nullptr;
    if (e == nullptr) return -1;
    put(ei, cg, fn, e->ei, e->cg, e->fn);
    return 0;
}

qwaxRC qwrDisk::GetComputedVarEicgfnByIdcode(int idcode, uint32_t* ei, uint32_t* cg, uint32_t* fn) {
    // The secondary table wins when an idcode is in both tables. GetPrimaryVarEicgfnByIdcode asks
    // in the opposite order, so the two can differ for such an idcode.
    if (GetEicgfnByVarIdcode(idcode, ei, cg, fn) == 0) return 0;
    return GetEicgfnByP2SVarIdcode(idcode, ei, cg, fn);
}

qwaxRC qwrDisk::GetPrimaryVarEicgfnByIdcode(int idcode, uint32_t* ei, uint32_t* cg, uint32_t* fn) {
    qwrGateTables* g = gateOf(this);
    if (g == nullptr) return -1;
    if (GetEicgfnByP2SVarIdcode(idcode, ei, cg, fn) == 0) return 0;
    // IsSecondaryVar can say yes from the var's flags alone, without a table entry, so the lookup
    // must succeed too. Otherwise the search goes on among the primary vars.
    if (IsSecondaryVar(idcode) && GetEicgfnByVarIdcode(idcode, ei, cg, fn) == 0) return 0;
    // Groups are keyed by ei and members by fn and cg, so finding an idcode means walking them.
    // Groups are loaded on the way until the match is met; an idcode that isn't there costs
    // loading them all.
    if (g->ei.Exists()) {
        qwaxRC rc = -1;
        // The callbacks return nothing to end a walk, so this flag turns the remaining visits into
        // no-ops.
        bool stop = false;
        g->ei.ForEach([&](qwrEiGroupElem& group) {
            if (stop) return;
            if (group.members == nullptr) {
                if (const qwaxRC lrc = LoadEifn2IdcodeListByEi(group.ei); lrc != 0) {
                    sysWarn("Failed to loading one ei hash: ei = %u\n", group.ei);
                    // The load error becomes the result, which tells a failed read apart from an
                    // idcode that isn't found. Later groups are not tried.
                    rc = lrc;
                    stop = true;
                    return;
                }
            }
            // Relies on a load that returned 0 having set members in this same group element;
            // there is no second null test.
            group.members->ForEach([&](const qwrEiMemberElem& m) {
                if (stop || m.idcode != idcode) return;
                put(ei, cg, fn, group.ei, m.cg, m.fn);
                rc = 0;
                stop = true;
            });
        });
        return rc;
    }
    qwaxRC rc = -1;
    g->primary.ForEach([&](const qwrGateVarElem& e) {
        // Here rc doubles as the found flag: once it is 0, further elements are skipped and the
        // first match in visiting order stands.
        if (rc == 0 || e.idcode != idcode) return;
        put(ei, cg, fn, e.ei, e.cg, e.fn);
        rc = 0;
    });
    return rc;
}

qwaxRC qwrDisk::GetVarIdcodeByEicgfn(uint32_t ei, uint32_t cg, uint32_t fn, int* idcode) {
    qwrGateTables* g = gateOf(this);
    if (g == nullptr) return -1;
    // When the ei table exists it decides alone, and the flat primary table is not tried. At most
    // the one group with the wanted ei is loaded.
    if (g->ei.Exists()) {
        qwrEiGroupElem key{};
        key.ei = ei;
        qwrEiGroupElem* group = g->ei.Find(key);
        if (group == nullptr) return -1;
        if (group->members == nullptr) {
            if (const qwaxRC rc = LoadEifn2IdcodeListByEi(ei); rc != 0) return rc;
        }
        qwrEiMemberElem mk{};
        // The ei was settled by choosing the group, so fn and cg are enough to identify the
        // member.
        mk.fn = fn, mk.cg = cg;
        const qwrEiMemberElem* m = group->members->Find(mk);
        if (m == nullptr) return -1;
        if (idcode) *idcode = m->idcode;
        return 0;
    }
    const qwrGateVarElem* e = g->primary.Find(triple(ei, cg, fn));
    if (e == nullptr) return -1;
    if (idcode) *idcode = e->idcode;
    return 0;
}

bool qwrDisk::IsSecondaryVarAccordingEicgfn(uint32_t ei, uint32_t cg, uint32_t fn, int* idcode) {
    qwrGateTables* g = gateOf(this);
    if (g == nullptr) return false;
    bool found = false;
    // The secondary table is keyed by idcode, so a search by triple must walk all of it. Several
    // secondary vars may share a triple; the first one visited is reported.
    g->secondary.ForEach([&](const qwrGateVarElem& e) {
        if (found || e.ei != ei || e.cg != cg || e.fn != fn) return;
        if (idcode) *idcode = e.idcode;
        found = true;
    });
    return found;
}

bool qwrDisk::IsSecondaryVar(int64_t idcode) {
    qwrGateTables* g = gateOf(this);
    if (g == nullptr) return false;
    // The range test comes before the narrowing cast. Without it 4294967301 would become 5 and
    // could match an unrelated var.
    if (idcode >= INT32_MIN && idcode <= INT32_MAX && g->secondary.Find(byId<qwrGateVarElem>(static_cast<int>(idcode))))
        return true;
    const qwrVar* var = idcode >= 0 ? GetVarPtrByVarIdcode(idcode) : nullptr;
    // Either flag is enough. BuildDeferVarHashFromPoList sets the holder flag on the secondary
    // vars it finds, so the var itself can answer when the table doesn't.
    return var != nullptr && (var->inf2 & (QWR_VAR_INF2_HOLDER_FLAG | QWR_VAR_INF2_MASK2_FLAG)) != 0;
}

// Goes by the var's flag alone; the secondary table isn't consulted, unlike in IsSecondaryVar.
bool qwrDisk::IsVHDLSecondaryVar(int64_t idcode) {
    if (gateOf(this) == nullptr) return false;
    const qwrVar* var = idcode >= 0 ? GetVarPtrByVarIdcode(idcode) : nullptr;
    return var != nullptr && (var->inf2 & QWR_VAR_INF2_MASK2_FLAG) != 0;
}

namespace {

const qwrP2SElem* p2sOf(qwrDisk* disk, int64_t idcode) {
    qwrGateTables* g = gateOf(disk);
    // Most files have no P2S vars: every decoded node asks, so an empty
    // table answers before the hash is looked at.
    if (g == nullptr || g->p2s.Count() == 0 || idcode < INT32_MIN || idcode > INT32_MAX) return nullptr;
    return g->p2s.Find(byId<qwrP2SElem>(static_cast<int>(idcode)));
}

}  // namespace

// True for any entry of the P2S table. IsRTLSeqVar and IsP2SVar split those entries by seq, 1 and
// 0.
bool qwrDisk::IsRTLComputeVar(int64_t idcode) { return p2sOf(this, idcode) != nullptr; }

bool qwrDisk::IsRTLSeqVar(int64_t idcode) {
    const qwrP2SElem* e = p2sOf(this, idcode);
    return e != nullptr && e->seq == 1;
}

bool qwrDisk::IsP2SVar(int64_t idcode) {
    const qwrP2SElem* e = p2sOf(this, idcode);
    return e != nullptr && e->seq == 0;
}

bool qwrDisk::IsPrimaryVar(int64_t idcode) {
    qwrGateTables* g = gateOf(this);
    if (g == nullptr || idcode < INT32_MIN || idcode > INT32_MAX) return false;
    // Asks the table filled by InsertOnePrimaryVarToHash, not the ei or primary tables. A primary
    // var that hasn't been entered there gives false.
    return g->primary_vars.Find(byId<qwrIdcodeOnly>(static_cast<int>(idcode))) != nullptr;
}

// ---- defer table -------------------------------------------------------------------------------

qwaxRC qwrDisk::BuildDeferVarHash() {
    qwrGateTables* g = gateOf(this);
    if (g == nullptr || !g->secondary.Exists()) return 0;
    // An existing table is final unless the file-status bit is set. With the bit set it is rebuilt
    // only when sessions were added: built at 3 sessions, it stays at 3 and is rebuilt at 4.
    if (g->defer.Exists() && (data20->state & QWR_D20_STATE_FILE_STATUS) == 0) return 0;
    const uint32_t sessions = GetSessionCount();
    if (g->defer.Exists() && sessions <= g->defer_sessions) return 0;
    if (const qwaxRC rc = ReadMaxStartVCChainLogUOff(); rc != 0) return rc;
    const qwaxRC rc = BuildDeferVarHashFromPoList();
    // Stored on success only, and with the count taken before the build, so sessions that appear
    // meanwhile still count as new.
    if (rc == 0) g->defer_sessions = sessions;
    return rc;
}

// Works in two passes. The first enters the triple of each secondary var that has value changes on
// disk, the second removes triples shared with a var that has none. If 10, 11 and 12 share a
// triple and 12 has no changes, the first pass keeps 10 and the second drops the triple.
qwaxRC qwrDisk::BuildDeferVarHashFromPoList() {
    qwrGateTables* g = gateOf(this);
    if (g == nullptr || !g->secondary.Exists()) return 0;
    if (g->defer.Make("qwrDeferVarPool", "qwrDisk::BuildDeferVarHashFromPoList", 1024, 3) != 0) {
        sysWarn(kNoMemory);
        return -3;
    }
    VarManager& vm = data20->var_manager;
    qwaxRC rc = 0;
    g->secondary.ForEach([&](const qwrGateVarElem& e) {
        if (rc != 0) return;
        if (qwrVar* var = GetVarPtrByVarIdcode_Const(e.idcode)) var->inf2 |= QWR_VAR_INF2_HOLDER_FLAG;
        qwrVarHolder* holder = e.idcode >= 0 ? vm.GetHolderByIdcode(e.idcode) : nullptr;
        if (holder == nullptr) return;
        // Bit 2 is the same bit of narrow and wide holders.
        holder->bits |= QWR_HOLDER_INF2_FLAG;
        if (!vm.HolderHasVCOnDisk(holder)) return;
        qwrGateVarElem key = e;
        bool created = false;
        qwrGateVarElem* d = g->defer.Probe(key, &created);
        if (d == nullptr) {
            sysWarn(kNoMemory);
            rc = -3;
            return;
        }
        // The smallest idcode of a triple is kept, so the result doesn't depend on visiting order:
        // 12 followed by 10 ends as 10.
        if (!created && e.idcode < d->idcode) d->idcode = e.idcode;
    });
    if (rc != 0 || g->defer.Count() == 0) return rc;
    // A triple keeps its defer var only when every secondary var of the
    // triple has value changes on disk.
    g->secondary.ForEach([&](const qwrGateVarElem& e) {
        const qwrGateVarElem* d = g->defer.Find(e);
        // No entry means the triple never got in or was already removed. The var that holds the
        // entry passed the disk test in the first pass and needn't be asked again.
        if (d == nullptr || d->idcode == e.idcode) return;
        if (e.idcode < 0) {
            if (data20->debug_log != nullptr) {
                data20->debug_log->Print(1, "GATE", "GetVarHolderPtrByVarIdcode: data20 = %x, idcode = %d\n",
                                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(data20)), e.idcode);
                data20->debug_log->Print(1, "GATE", "GetVarHolderPtrByVarIdcode: NULL is returned\n");
            }
            return;
        }
        // Removing is possible during this walk because it runs over the secondary table, while
        // the removal changes the defer table.
        if (!vm.HolderHasVCOnDisk(vm.GetHolderByIdcode(e.idcode))) g->defer.Remove(e);
    });
    return 0;
}

bool qwrDisk::IsDeferVar(int idcode) {
    qwrGateTables* g = gateOf(this);
    if (g == nullptr) return false;
    // The list is made on the first call and kept, so it shows the defer table as it was then. If
    // the allocation fails, defer_list stays null and the next call tries again.
    if (g->defer_list == nullptr) {
        BuildDeferVarHash();
        const uint32_t n = g->defer.Exists() ? static_cast<uint32_t>(g->defer.Count()) : 1;
        // An empty table still gets room for one int, but the stored count remains 0, so that slot
        // is never read.
        auto* list = static_cast<int*>(qwrMalloc(sizeof(int) * (n != 0 ? n : 1), "qwrDisk::IsDeferVar"));
        if (list == nullptr) {
            sysWarn("qwrDisk::IsDeferVar : Out of memory\n");
            return false;
        }
        if (g->defer.Exists()) {
            uint32_t i = 0;
            g->defer.ForEach([&](const qwrGateVarElem& e) { list[i++] = e.idcode; });
        } else {
            list[0] = -1;
        }
        g->defer_list = list;
        g->defer_list_count = n;
    }
    for (uint32_t i = 0; i < g->defer_list_count; ++i)
        if (g->defer_list[i] == idcode) return true;
    return false;
}

// ---- primary-var table and triggered flags ----------------------------------------------------------

qwaxRC qwrDisk::InsertOnePrimaryVarToHash(int idcode) {
    qwrGateTables* g = gateOf(this);
    if (g == nullptr) return -1;
    if (g->primary_vars.Make("qwrPrimaryVarPool", "qwrDisk::InsertOnePrimaryVarToHash", 1024, 3) != 0) {
        sysWarn(kNoMemory);
        return -3;
    }
    bool created = false;
    // Whether the element is new doesn't matter: entering the same idcode twice succeeds and
    // leaves one entry.
    if (g->primary_vars.Probe(byId<qwrIdcodeOnly>(idcode), &created) == nullptr) {
        sysWarn("Memory has been exhasuted.\n");
        return -3;
    }
    return 0;
}

qwaxRC qwrDisk::EnablePrimaryVarStateChecking() {
    qwrGateTables* g = gateOf(this);
    if (g == nullptr) return -1;
    // A second call keeps the flags already set.
    if (g->triggered != nullptr) return 0;
    const uint64_t maxId = (uint64_t{data20->flush_hdr.max_var_idcode_hi} << 32) | data20->flush_hdr.max_var_idcode;
    // Idcodes are 32-bit: nothing above INT32_MAX can be flagged.
    const uint64_t n = (maxId > INT32_MAX ? uint64_t{INT32_MAX} : maxId) + 1;
    // Zeroed memory means that no var is triggered yet. There is one byte for each idcode from 0
    // to the maximum, so a maximum of 7 takes 8 bytes.
    g->triggered = static_cast<uint8_t*>(qwrCalloc(n, 1, "qwrDisk::EnablePrimaryVarStateChecking"));
    if (g->triggered == nullptr) {
        sysWarn(kNoMemory);
        return -3;
    }
    g->triggered_count = n;
    return 0;
}

void qwrDisk::SetPrimaryVarAsTriggeredByVarIdcode(int idcode) {
    qwrGateTables* g = gateOf(this);
    // Calls made before the flags are enabled, or with an idcode outside the array, are ignored
    // without a message.
    if (g != nullptr && g->triggered != nullptr && idcode >= 0 && static_cast<uint64_t>(idcode) < g->triggered_count)
        g->triggered[idcode] = 1;
}

// A 0 means either not triggered or not tracked; the two can't be told apart here.
char qwrDisk::IsTriggeredPrimaryVar(int idcode) {
    qwrGateTables* g = gateOf(this);
    if (g == nullptr || g->triggered == nullptr || idcode < 0 || static_cast<uint64_t>(idcode) >= g->triggered_count)
        return 0;
    return static_cast<char>(g->triggered[idcode]);
}

// ---- dumps ---------------------------------------------------------------------------------------------

namespace {

// Prints every element of a table with line(element), then its count by
// `total`; nothing for a table that does not exist.
template <class T, class Line>
void dumpTable(const T& t, Line line, const char* total) {
    if (!t.Exists()) return;
    t.ForEach(line);
    // The text passed as total must hold exactly one %lu, to match this cast.
    std::fprintf(stderr, total, static_cast<unsigned long>(t.Count()));
}

// Loads a group whose element table is missing (warned on failure).
qwaxRC loadGroup(qwrDisk& disk, qwrEiGroupElem& group) {
    if (group.members != nullptr) return 0;
    const qwaxRC rc = disk.LoadEifn2IdcodeListByEi(group.ei);
    if (rc != 0) sysWarn("Failed to loading one ei hash: ei = %u\n", group.ei);
    return rc;
}

}  // namespace

// More than a dump: each primary var printed is also entered in primary_vars, the table
// IsPrimaryVar reads. A failed insert or group load returns before the secondary and defer lists
// are printed.
qwaxRC qwrDisk::DumpKrdgateVarIdcodeAndEifn() {
    qwrGateTables* g = gateOf(this);
    if (g == nullptr) return -1;
    std::fprintf(stderr, "The primary signal list:\n");
    qwaxRC rc = 0;
    auto primaryLine = [&](uint32_t ei, uint32_t fn, uint32_t cg, int idcode) {
        std::fprintf(stderr, "ei = %u, fn = %u, cn = %u, var_idcode = %lld\n", ei, fn, cg, static_cast<long long>(idcode));
        if (InsertOnePrimaryVarToHash(idcode) != 0) {
            sysWarn("Failed to create one primary var element.\n");
            rc = -1;
        }
    };
    if (g->ei.Exists()) {
        unsigned total = 0;
        g->ei.ForEach([&](qwrEiGroupElem& group) {
            if (rc != 0) return;
            if (const qwaxRC lrc = loadGroup(*this, group); lrc != 0) {
                rc = lrc;
                return;
            }
            group.members->ForEach([&](const qwrEiMemberElem& m) {
                if (rc == 0) primaryLine(group.ei, m.fn, m.cg, m.idcode);
            });
            total += static_cast<unsigned>(group.members->Count());
        });
        if (rc != 0) return rc;
        std::fprintf(stderr, "Total primary signal count: %u\n\n", total);
    } else if (g->primary.Exists()) {
        g->primary.ForEach([&](const qwrGateVarElem& e) {
            if (rc == 0) primaryLine(e.ei, e.fn, e.cg, e.idcode);
        });
        if (rc != 0) return rc;
        std::fprintf(stderr, "Total primary signal count: %lu\n\n", static_cast<unsigned long>(g->primary.Count()));
    }
    std::fprintf(stderr, "The secondary signal list:\n");
    dumpTable(
        g->secondary,
        [](const qwrGateVarElem& e) {
            std::fprintf(stderr, "Var_idcode = %lld, ei = %u, fn = %u, cn = %u\n", static_cast<long long>(e.idcode), e.ei,
                         e.fn, e.cg);
        },
        "Total secondary signal count: %lu\n\n");
    // Builds a missing defer table, but unlike BuildDeferVarHash doesn't refresh an existing one.
    // A failed build doesn't change the return value.
    if (!g->defer.Exists() && GetSessionCount() > g->defer_sessions) {
        if (ReadMaxStartVCChainLogUOff() == 0 && BuildDeferVarHashFromPoList() == 0) g->defer_sessions = GetSessionCount();
    }
    std::fprintf(stderr, "The defer signal list:\n");
    dumpTable(
        g->defer,
        [](const qwrGateVarElem& e) {
            std::fprintf(stderr, "Var_idcode = %lld, ei = %u, fn = %u, cg = %u\n", static_cast<long long>(e.idcode), e.ei,
                         e.fn, e.cg);
        },
        "Total defer signal count: %lu\n\n");
    return 0;
}

qwaxRC qwrDisk::DumpKrdGateP2SVarIdcode() {
    qwrGateTables* g = gateOf(this);
    if (g == nullptr) return -1;
    std::fprintf(stderr, "Dump P2S var idcode:\n");
    dumpTable(
        g->p2s,
        [](const qwrP2SElem& e) {
            std::fprintf(stderr,
                         e.seq == 1 ? "SEQ signal: idcode = %lld, ei = %u, cg = %u, fn = %u\n"
                                    : "P2S signal: idcode = %lld, ei = %u, cg = %u, fn = %u\n",
                         static_cast<long long>(e.idcode), e.ei, e.cg, e.fn);
        },
        "Total P2S/Seq element count: %lu\n");
    return 0;
}

qwaxRC qwrDisk::DumpDealiasTable() {
    qwrGateTables* g = gateOf(this);
    if (g == nullptr) return -1;
    std::fprintf(stderr, "Dump dealias table:\n");
    dumpTable(
        g->dealias,
        [](const qwrDealiasElem& e) {
            std::fprintf(stderr, "slave idcode = %lld, master idcode = %lld\n", static_cast<long long>(e.idcode),
                         static_cast<long long>(e.master));
        },
        "Total dealias element count: %lu\n");
    return 0;
}

qwaxRC qwrDisk::DumpUnusedPrimaryVarList() {
    qwrGateTables* g = gateOf(this);
    if (g == nullptr) return -1;
    std::fprintf(stderr, "Unused primary signal list:\n");
    unsigned count = 0;
    qwaxRC rc = 0;
    auto line = [](int idcode) {
        std::fprintf(stderr, "Primary signal (idcode = %lld) is not used by secondary variables.\n",
                     static_cast<long long>(idcode));
    };
    if (g->ei.Exists()) {
        g->ei.ForEach([&](qwrEiGroupElem& group) {
            if (rc != 0) return;
            if (const qwaxRC lrc = loadGroup(*this, group); lrc != 0) {
                rc = lrc;
                return;
            }
            group.members->ForEach([&](const qwrEiMemberElem& m) {
                // Without EnablePrimaryVarStateChecking the flag reads 0 for every var, so all
                // members of the ei groups are listed and counted as unused.
                if (IsTriggeredPrimaryVar(m.idcode) == 1) return;
                line(m.idcode);
                ++count;
            });
        });
        if (rc != 0) return rc;
    } else if (g->primary.Exists()) {
        g->primary.ForEach([&](const qwrGateVarElem& e) { line(e.idcode); });
    }
    std::fprintf(stderr, "Total %u unused primary variables.\n", count);
    return 0;
}
