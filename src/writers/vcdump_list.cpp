// Dumps of a var's loaded value-change runs (a summary, or every run in
// detail through the pattern dumpers) and of its value-change counts from the
// navigation database, all on standard error. The runs and nodes are reached
// through the container table the file uses, so both editions are walked the
// same way. Totals are 64-bit.
#include <cstdio>

#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "sys/messages.h"
#include "sys/settings.h"
#include "tree/extrainf.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_mem.h"
#include "writers/vcdump.h"

namespace {

// Walks a var's chain of loaded runs or its navigation nodes and prints what it finds. The idcode
// entry points first settle which object holds the data: a virtual object hands the request
// through AskSources to its sources, which re-enter the same method with their own idcode, while a
// plain object looks the var up and goes on to the overload taking a qwrVar. The run dumps then
// choose a label or a dumper by pattern_style, and the count dumps pass a CountWalk through
// VisitAllNodes. The summary calls qwrLoadSignals before its walk; the detailed dump and the node
// counts take what is already loaded.
constexpr unsigned kVarTypeStream = 49;
constexpr unsigned kVarTypeSvMethod = 29;

// Asks the source objects of a virtual object: every source of a switch
// object until one answers other than 0; the source that holds the idcode of
// a split object; each member of a stitched or streamlined idcode until one
// answers other than 0.
template <class Ask>
qwaxRC AskSources(qwrRealObject* v, int idcode, Ask ask) {
    if (v->vrtl_file_type == 1) {
        if (v->sources == nullptr) return -1;
        // A null source is noticed only when the loop reaches it, so sources before it have
        // already been asked and may have printed. With three sources answering 0 and then -1, the
        // third is not asked and -1 is returned.
        for (uint16_t k = 0; k < v->src_count; ++k) {
            if (v->sources[k] == nullptr) return -1;
            if (const qwaxRC rc = ask(v->sources[k], idcode); rc != 0) return rc;
        }
        return 0;
    }
    int real = 0;
    if (v->vrtl_file_type == 2) {
        // The lookup also writes the source's own idcode to real. The source must be asked with
        // real, because idcode has its meaning only in the virtual object.
        qwrRealObject* src = v->GetRealObjAndVarIdcodeByVirtualVarIdcode(idcode, real);
        return src != nullptr ? ask(src, real) : -1;
    }
    // Every type other than 1 and 2 arrives here; behind IsVirtual that means 3 or 4.
    int* list = nullptr;
    // A lookup that answers 0 but leaves the list null is turned into -1, since the loop below
    // would read through the null pointer. A nonzero answer is passed on unchanged.
    if (const qwaxRC rc = v->GetIdcodeArrFromVrtlStitchTableByIdcode(idcode, list); rc != 0 || list == nullptr) {
        QWR_CHECK(false);
        return rc != 0 ? rc : -1;
    }
    // The list ends at -1. For {5, 9, -1} two members are asked, each looked up anew because its
    // source and real idcode can differ from those of the member before.
    for (int k = 0; list[k] != -1; ++k) {
        qwrRealObject* src = v->GetRealObjAndVarIdcodeByVirtualVarIdcode(list[k], real);
        if (src == nullptr) return -1;
        if (const qwaxRC rc = ask(src, real); rc != 0) return rc;
    }
    return 0;
}

// AskSources names types 1 and 2 and treats the rest as idcode lists, so widening this range sends
// the new types down the list branch.
bool IsVirtual(const qwrRealObject* o) { return o->vrtl_file_type >= 1 && o->vrtl_file_type <= 4; }

qwrVar* LoadedVar(qwrRealObject* o, int idcode) {
    return o->data20 != nullptr ? o->data20->var_manager.GetLoadedVarByIdcode(idcode) : nullptr;
}

// Styles without a label (2, 8, 23 to 28, 31 and above 40) give null, which the summary takes as
// an error. Each text brings its own newline.
const char* SummaryLabel(unsigned p) {
    switch (p) {
        case 0: return "pattern_style: bc1 common value change\n";
        case 1: return "pattern_style: two value cycle value change\n";
        case 3: return "pattern_style: clock value change\n";
        case 4: return "pattern_style: bcn common value change\n";
        case 5: return "pattern_style: bcn a-b bus value change\n";
        case 6: return "pattern_style: bcn VHDL compressed bus value change\n";
        case 7: return "pattern_style: bcn property value change\n";
        case 9: return "pattern_style: bcn trans value change\n";
        case 10: return "pattern_style: bcn c-d bus value change\n";
        case 11: return "pattern_style: bcn a-b memory value change\n";
        case 12: return "pattern_style: bcn mda value change\n";
        case 13: return "pattern_style: bcn coverage value change\n";
        case 14: case 16: return "pattern_style: bcn list value change\n";
        case 15: return "pattern_style: bcn instance value change\n";
        case 17: case 18: case 19: return "pattern_style: bcn compress bus value change\n";
        case 20: return "pattern_style: bcn a-b bus_2 value change\n";
        case 21: return "pattern_style: bcn c-d bus_2 value change\n";
        case 22: return "pattern_style: raw string value change\n";
        case 29: return "pattern_style: Method var value change\n";
        case 30: return "pattern_style: Method sequence var value change\n";
        case 32: return "pattern_style: bcn real value change\n";
        case 33: return "pattern_style: Thread sequence var value change\n";
        case 34: return "pattern_style: string value change\n";
        case 35: return "pattern_style: string reference value change\n";
        case 36: return "pattern_style: event var value change\n";
        case 37: return "pattern_style: event relation var value change\n";
        case 38: return "pattern_style: event index var value change\n";
        case 39: return "pattern_style: bc1 clk encode var value change\n";
        case 40: return "pattern_style: nv var value change.\n";
        default: return nullptr;
    }
}

// Patterns whose dumper is chosen by the var's bytes-per-bit code.
bool ByBytesPerBit(unsigned p) {
    // Asked only from the default branch of the detailed dump. A new style needs a case there or
    // an entry here, otherwise the dump stops with -1.
    switch (p) {
        case 4: case 5: case 6: case 10: case 11: case 17: case 18: case 19: case 20: case 21: case 34: case 35:
            return true;
        default:
            return false;
    }
}

// Node counts added in 64 bits; the per-node line while the quick-read mode
// is on (and only for the printing walk).
struct CountWalk {
    // The table to fall back on when the singleton, or its table for the node's kind, is missing.
    const qwrIVCContainer* table;
    uint64_t total = 0;
    bool print = false;
};

// The callback for VisitAllNodes; data must point at a CountWalk that lives as long as the walk.
int CountNodeVC(unsigned idx, qwrVCCNode* node, int kind, void* data) {
    auto* w = static_cast<CountWalk*>(data);
    qwrSingleton* s = qwrSingleton::GetInstance();
    // The table is chosen for each node by its kind, 0 for the AVL table and anything else for the
    // flexible one, so that a record is read by the edition it belongs to.
    const qwrIVCContainer* t = s != nullptr ? (kind == 0 ? s->avlVCContainer : s->flexVCContainer) : w->table;
    if (t == nullptr) t = w->table;
    const qwrVCCTNRNodeUnion* rec = t->GetNodeRecord(node);
    const uint32_t n = rec != nullptr ? t->GetVCCount(rec) : 0;
    // Two nodes of 3,000,000,000 changes each give 6,000,000,000 here, a sum that would wrap in
    // the 32-bit type of n. A node without a record adds 0.
    w->total += n;
    if (w->print && qwrDisk::is_qread_mode == 1) std::fprintf(stderr, "vc_mem %u: %u\n", idx, n);
    return 0;
}

}  // namespace

int CompareByVCCountDesc(const qwrVCCountRecord& a, const qwrVCCountRecord& b) {
    // A negative result puts a first, so larger counts lead. count_l decides only between equal
    // count_h: (1, 0) comes before (0, 500).
    if (a.count_h != b.count_h) return a.count_h > b.count_h ? -1 : 1;
    if (a.count_l != b.count_l) return a.count_l > b.count_l ? -1 : 1;
    return 0;
}

qwaxRC qwrRealObject::DumpVarVCMemList(int idcode, char detail, char flag) {
    // The lambda calls this same method on the source, so a source that is itself virtual is
    // resolved in turn until a plain object is reached.
    if (IsVirtual(this))
        return AskSources(this, idcode, [&](qwrRealObject* s, int id) { return s->DumpVarVCMemList(id, detail, flag); });
    return DumpVarVCMemList(LoadedVar(this, idcode), detail, flag);
}

qwaxRC qwrRealObject::DumpVarVCMemList(qwrVar* var, char detail, char flag) {
    // flag has an effect only in the detailed dump, where it turns on the lines for event runs;
    // the summary ignores it.
    return detail != 0 ? DumpVarVCMemList_WithDetail(var, flag) : DumpVarVCMemList_NoDetail(var, flag);
}

qwaxRC qwrRealObject::DumpVarVCMemList_NoDetail(qwrVar* var, char) {
    if (var == nullptr) return -1;
    // This comes before the container is asked for the head run, so that what it loads for the var
    // can be part of the walk.
    qwrLoadSignals();
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (t == nullptr) return -1;
    uint64_t total = 0;
    unsigned number = 0;
    for (qwrVCMemHdr* run = t->GetVarHeadVCMemHdr(var); run != nullptr; run = t->GetNextVCMemHdr(run)) {
        // Event runs are passed over before the numbering and the sum, so number counts printed
        // runs only.
        if (IsEventVCMem(run)) continue;
        const unsigned p = run->pattern_style;
        const char* label = SummaryLabel(p);
        // An unlabelled style ends the dump at once: the runs before it are already printed, but
        // the total line is not.
        if (label == nullptr) {
            std::fprintf(stderr, "pattern type error in DumpVarVCMemList_NoDetail()\n");
            QWR_CHECK(false);
            return -1;
        }
        // This is the figure printed as vc_elem_count and added to the total, not the header field
        // of that name.
        const uint32_t real = qwrVCMemHdr::GetRealCount(run);
        std::fprintf(stderr, "%u vc_mem:\n", ++number);
        std::fprintf(stderr, "%s", label);
        if (p == QWR_PAT_TOGGLE) {
            std::fprintf(stderr, "first_val: %u  second_val: %u\n", run->first_val, run->second_val);
            std::fprintf(stderr, "vc_elem_count: %u\n\n", real);
        } else if (p == QWR_PAT_CLOCK) {
            // The data of a clock run begins with three 32-bit words: the two halves of the first
            // time at offsets 0 and 4, and the duration at offset 8.
            const unsigned char* d = qwrVCMemData(run);
            std::fprintf(stderr, "first_val: %u  second_val: %u\n", run->first_val, run->second_val);
            std::fprintf(stderr, "first xtag: (%u %u)  duration: %u vc_elem_count: %u\n\n", qwrVCLoad32(d),
                         qwrVCLoad32(d + 4), qwrVCLoad32(d + 8), real);
        } else if (p == QWR_PAT_SCALAR) {
            std::fprintf(stderr, "vc_elem_count: %u\n\n", real);
        } else {
            std::fprintf(stderr, "vc_elem_count: %u  \n\n", real);
        }
        total += real;
    }
    // The attribute count is looked up by idcode, so a var whose idcode is -1 gets no such line.
    if (qwrDumpVarType(var) == kVarTypeStream && var->idcode != -1)
        std::fprintf(stderr, "max_attr_count = %u\n", static_cast<unsigned>(qwrGetStreamMaxAttrCount(var->idcode)));
    std::fprintf(stderr, "total vc count: %llu\n\n", static_cast<unsigned long long>(total));
    return 0;
}

qwaxRC qwrRealObject::DumpVarVCMemList_WithDetail(qwrVar* var, char flag) {
    if (var == nullptr) return -1;
    // An MDA var is handled whole by its own dumper. Leaving here also skips the stream,
    // begin-value and force parts at the end.
    if (IsItMDAVar(qwrVarTypeByte(var))) {
        DumpBCNMDAVC_WithDetail(var);
        return 0;
    }
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (t == nullptr) return -1;
    // The event, method, relation and index dumpers take this by reference and advance it for each
    // change, so the numbering runs on: after a run of three changes the next one starts at 4.
    unsigned counter = 1;
    qwrVCMemHdr* head = t->GetVarHeadVCMemHdr(var);
    // The thread table belongs to the var as a whole, so it is printed once, judged by the head
    // run. That is why case 33 in the walk does nothing.
    if (head != nullptr && head->pattern_style == 33) DumpBCNThreadSeqVCMem();
    const bool flexible = GetQwaxVCContainerType() == 1;
    for (qwrVCMemHdr* run = head; run != nullptr; run = t->GetNextVCMemHdr(run)) {
        if (IsEventVCMem(run)) {
            if (flag != 0) {
                qwrVCCNode* node = t->GetVCMemHdrNode(run);
                const qwaxXTag x = node != nullptr ? t->GetNodeStartXTag(node) : qwaxXTag{0, 0};
                std::fprintf(stderr, "%d P2S event: xtag(%d %d)\n", static_cast<int>(counter), static_cast<int>(x.H),
                             static_cast<int>(x.L));
                ++counter;
            }
            // An event run goes on to the dumpers only in a container of type 1 and only when it
            // has changes to show. flag decides the event line above but not this.
            if (!flexible || qwrVCMemHdr::GetRealCount(run) == 0) continue;
        }
        const unsigned p = run->pattern_style;
        // Meant for the cases that pass bcn on. Styles 0, 1, 3 and 39 cast run to their own types
        // instead.
        auto* bcn = static_cast<qwrBCNCommVCMem*>(run);
        switch (p) {
            case 0: case 39: DumpBC1CommVCMem(static_cast<qwrBC1CommVCMem*>(run), counter, var); break;
            case 1: DumpBC1TVCVCMem(static_cast<qwrBC1TVCVCMem*>(run), counter, var); break;
            case 3: DumpBC1CLKVCMem(static_cast<qwrBC1CLKVCMem*>(run), counter); break;
            case 7: DumpBCNPropVCMem(bcn, counter, var); break;
            case 9: DumpBCNTransVCMem(bcn, counter, var); break;
            case 13: DumpBCNCoverageVCMem(bcn, counter); break;
            case 14: case 16: DumpBCNListVCMem(bcn, counter, var); break;
            case 15: DumpBCNInstVCMem(bcn, counter, var); break;
            case 22: DumpRawStringVCMem(bcn, counter, var, static_cast<unsigned char>(p)); break;
            case 29: DumpBCNMethodVCMem(bcn, counter, var); break;
            case 30: DumpBCNMethodSeqVCMem(bcn, counter, var); break;
            case 32:
                // The 8-byte dumper is fixed for this style; the var's code is only checked
                // against it.
                if (qwrDumpBytesPerBit(var) != 3) QWR_CHECK(false);
                DumpBCNCommVCMem_8B(bcn, counter, var, static_cast<unsigned char>(p));
                break;
            case 33: break;
            case 36: DumpEventVCMem(bcn, counter, var); break;
            case 37: DumpRelationVCMem(bcn, counter, var); break;
            case 38: DumpIndexVCMem(bcn, counter, var); break;
            case 40: DumpBCNNVCommVCMem(bcn, counter, var, static_cast<unsigned char>(p)); break;
            // MDA vars left at the top of the method, so this style here means that the run and
            // the var's type disagree.
            case 12:
                std::fprintf(stderr, "Pattern type can't be QWAX_PATTERN_STYLE_BCN_MDA in DumpVarVCMemList_WithDetail().\n");
                QWR_CHECK(false);
                return -1;
            default:
                if (!ByBytesPerBit(p)) {
                    std::fprintf(stderr, "Pattern type error in DumpVarVCMemList_WithDetail().\n");
                    QWR_CHECK(false);
                    return -1;
                }
                // The code is the power of two of the width: 0, 1, 2 and 3 choose the dumpers for
                // 1, 2, 4 and 8 bytes. For another code the run prints nothing and the walk goes
                // on.
                switch (qwrDumpBytesPerBit(var)) {
                    case 0: DumpBCNCommVCMem_1B(bcn, counter, var, static_cast<unsigned char>(p)); break;
                    case 1: DumpBCNCommVCMem_2B(bcn, counter, var, static_cast<unsigned char>(p)); break;
                    case 2: DumpBCNCommVCMem_4B(bcn, counter, var, static_cast<unsigned char>(p)); break;
                    case 3: DumpBCNCommVCMem_8B(bcn, counter, var, static_cast<unsigned char>(p)); break;
                    default: break;
                }
                break;
        }
    }
    if (qwrDumpVarType(var) == kVarTypeStream && var->idcode != -1) {
        std::fprintf(stderr, "--------------------------------------------\n");
        std::fprintf(stderr, "max_attr_count = %u\n", static_cast<unsigned>(qwrGetStreamMaxAttrCount(var->idcode)));
    }
    // What extra_inf points at depends on the var's type, as the index dump reads a field idcode
    // from it. The cast to the method structure below therefore holds only inside this test.
    if (qwrDumpVarType(var) == kVarTypeSvMethod) {
        std::fprintf(stderr, "\n--------------------------------------------\n");
        std::fprintf(stderr, "           Begin Value change\n");
        std::fprintf(stderr, "--------------------------------------------\n");
        // The method var's extra information names its begin var.
        qwrVar* begin = var->extra_inf != nullptr ? static_cast<qwrSVMethodVarExtraInf*>(var->extra_inf)->companion : nullptr;
        // The begin var is numbered from 1 by itself, and its runs go to the 4-byte dumper
        // whatever their style. Without a begin var only the heading appears.
        unsigned n = 1;
        if (begin != nullptr)
            for (qwrVCMemHdr* run = t->GetVarHeadVCMemHdr(begin); run != nullptr; run = t->GetNextVCMemHdr(run))
                DumpBCNCommVCMem_4B(static_cast<qwrBCNCommVCMem*>(run), n, begin, run->pattern_style);
    }
    // Force data is kept under an idcode of its own, so the var's idcode is mapped before the
    // dump.
    if (var->idcode != -1 && qwrIdcodeHasFRD(var->idcode)) DumpForceValue(qwrGetFDRIdcodeByVarId(var->idcode));
    return 0;
}

qwaxRC qwrRealObject::DumpVarVCCount(int idcode) {
    if (IsVirtual(this))
        return AskSources(this, idcode, [&](qwrRealObject* s, int id) { return s->DumpVarVCCount(id); });
    return DumpVarVCCount(LoadedVar(this, idcode));
}

qwaxRC qwrRealObject::DumpVarVCCount(qwrVar* var) {
    if (data20 == nullptr) return -1;
    // Files below version 23 have no navigation nodes, so their counts come from the run summary,
    // which prints each run as well as the total.
    return qwrDisk::GetVersion() < 23 ? DumpVarVCMemList_NoDetail(var, 0) : DumpVarVCCount23(var);
}

qwaxRC qwrRealObject::DumpVarVCCount23(qwrVar* var) {
    if (var == nullptr) return -1;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (t == nullptr) return -1;
    if (!t->VarHasVCCtnr(var)) {
        std::fprintf(stderr, "Value change is not loaded for the specified signal.\n");
        return 0;
    }
    // vc_container is read only after VarHasVCCtnr has confirmed it. The order also separates a
    // var that is not loaded from one that is loaded but empty.
    auto* ctnr = static_cast<qwrVCCtnr*>(var->vc_container);
    if (t->GetCtnrFirstNode(ctnr) == nullptr) {
        std::fprintf(stderr, "The specified signal has no vc.\n");
        return 0;
    }
    CountWalk w{t};
    w.print = true;
    t->VisitAllNodes(ctnr, CountNodeVC, &w);
    std::fprintf(stderr, "total vc count: %llu\n\n", static_cast<unsigned long long>(w.total));
    return 0;
}

// Returns the count itself rather than a code, so 0 stands alike for a null var, a var that is not
// loaded and one without changes. idcode serves only the message.
uint64_t qwrRealObject::DumpVarVCCount(int idcode, qwrVar* var) {
    if (var == nullptr) {
        sysInfo("Var(%lld), invalid!\n", static_cast<long long>(idcode));
        return 0;
    }
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (t == nullptr || !t->VarHasVCCtnr(var)) return 0;
    auto* ctnr = static_cast<qwrVCCtnr*>(var->vc_container);
    if (t->GetCtnrFirstNode(ctnr) == nullptr) return 0;
    // print keeps its default of false, so this walk adds up silently, unlike the one in
    // DumpVarVCCount23.
    CountWalk w{t};
    t->VisitAllNodes(ctnr, CountNodeVC, &w);
    return w.total;
}
