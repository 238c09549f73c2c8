// The hierarchy of a virtual object: its tree calls visit the sources in
// order, each inside the bracket that makes the source report in virtual
// idcodes, either through the object's callback or silenced. Switch sources
// share one hierarchy, so only the first is reported; split and stitch
// sources each add their part; a streamlined object reports its header and
// its plain sources.
//
// At open, the value-change files of a streamlined set are read once to link
// their vars (named "N<header idcode>[_[n]<bit>]") to the header's vars.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "load/qwrRealObject.h"
#include "load/vrtlstate.h"
#include "qwaxTreeCB.h"
#include "reader/vrtl.h"
#include "sys/env.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "tree/fieldtypes.h"
#include "tree/treedata.h"

namespace {

enum Mode { kSwitch = 1, kSplit = 2, kStitch = 3, kStreamlined = 4 };
// kResetKeep goes with the calls that hand the source a callback of the caller, so the bracket is
// not asked to put in the object's own; kResetSilent goes with reads whose records must not be
// reported.
constexpr uint8_t kResetOwn = 0, kResetSilent = 1, kResetKeep = 2;
// Stands in the bit field of a name without a bit part and of the node made from it, so Link can
// tell a whole var from a part by comparing index alone.
constexpr int32_t kWholeVar = 0x7FFFFFFF;
// Compared with > in StreamlinedVarCB, so eleven bad names are printed before further records are
// turned away.
constexpr unsigned kCheckErrorLimit = 10;

// One source read inside the bracket: the bracket's failure, else the
// restore's, else the read's (in *readRc).
template <class Read>
qwaxRC Bracketed(qwrRealObject* v, unsigned i, uint8_t mode, qwaxRC* readRc, Read read) {
    vrtlModSrcObjDataBuf buf;
    // When the reset fails nothing is read and *readRc keeps its old value, so callers must test
    // the returned code before they look at the read's result.
    const qwaxRC rc = v->VrtlResetSrcObjBfrReadQWAX(i, buf, mode);
    if (rc != 0) return rc;
    *readRc = read(v->sources[i], static_cast<unsigned short>(i));
    // Runs whatever the read returned; leaving early on a failed read would keep the source in its
    // virtual idcode state.
    return v->VrtlRestoreSrcObjAfterReadQWAX(i, buf);
}

// Bundles the kind of read with the caller's callback, so one loop per file type in
// qwrVrtlReadTree serves every tree call. cb and cd are used only when temporary is set and the
// kind is ScopeVar or ScopeOnly.
struct Call {
    qwrVrtlTreeCall kind;
    qwaxTreeCBFunc cb;
    void* cd;
    bool temporary;

    // The source's own read of the call with index idx.
    qwaxRC operator()(qwrRealObject* s, unsigned short idx) const {
        switch (kind) {
            case qwrVrtlTreeCall::ScopeVar:
                // The temporary form passes the caller's callback along with the read; the plain
                // form relies on the callback the bracket has set up.
                return temporary ? s->qwrReadScopeVarTree2(cb, cd, idx) : s->qwrReadScopeVarTree(idx);
            case qwrVrtlTreeCall::PropScopeVar: return s->qwrReadPropScopeVarTree(idx);
            case qwrVrtlTreeCall::ScopeOnly:
                if (temporary) return s->qwrReadScopeTree2(cb, cd);
                // Only the variable's presence counts, not its value; it turns the plain
                // scope-only read into a scope and var read. The temporary form has returned by
                // then and ignores it.
                if (sysGetEnv("QWAX_ENV_READ_ALL_VARS_IN_VRTL_FILE") != nullptr) return s->qwrReadScopeVarTree(idx);
                return s->qwrReadScopeTree_Common(idx);
            case qwrVrtlTreeCall::Tree: return s->qwrReadTree();
            case qwrVrtlTreeCall::TreeWithoutCBVar: return s->qwrReadTreeWithoutCBVar();
        }
        // Reached only when kind holds none of the listed values.
        return -1;
    }
};

}  // namespace

// Returns -1 without sources or for an unknown file type. A failing bracket ends the call for
// every file type, while the weight of a failing read depends on the file type and the kind.
qwaxRC qwrVrtlReadTree(qwrRealObject* v, qwrVrtlTreeCall kind, qwaxTreeCBFunc cb, void* clientData, bool temporary) {
    if (v->sources == nullptr || v->src_count == 0) return -1;
    const Call call{kind, cb, clientData, temporary};
    const uint8_t own = temporary ? kResetKeep : kResetOwn;
    const bool tree = kind == qwrVrtlTreeCall::Tree;
    qwaxRC rc = 0, read = 0;
    switch (v->vrtl_file_type) {
        case kSwitch: {
            // One hierarchy: source 0 reports, the others are read silently
            // (the scope-only forms read source 0 alone).
            const unsigned last = kind == qwrVrtlTreeCall::ScopeOnly ? 1 : v->src_count;
            for (unsigned i = 0; i < last; ++i) {
                // temporary is false here even when the caller's call is temporary, so the
                // caller's callback never reaches sources 1 and up and they take the plain read
                // form.
                const Call silent{kind, nullptr, nullptr, false};
                rc = i == 0 ? Bracketed(v, i, own, &read, [&](qwrRealObject* s, unsigned short) { return call(s, 0); })
                            : Bracketed(v, i, kResetSilent, &read,
                                        [&](qwrRealObject* s, unsigned short) { return silent(s, 0); });
                if (rc != 0) return rc;
                // For the other kinds the loop goes on after a failed read, and read then holds
                // the result of the latest source.
                if (kind == qwrVrtlTreeCall::TreeWithoutCBVar && read != 0) return read;
            }
            // Tree reports 0 once every bracket has succeeded, whatever the reads returned; the
            // other kinds give the last read's result.
            return tree ? 0 : read;
        }
        case kSplit:
        case kStitch:
            for (unsigned i = 0; i < v->src_count; ++i) {
                const bool indexZero = kind == qwrVrtlTreeCall::ScopeOnly && temporary;
                rc = Bracketed(v, i, own, &read, [&](qwrRealObject* s, unsigned short idx) {
                    return call(s, indexZero ? 0 : idx);
                });
                // The bracket's code is tested first because read is fresh only if the reset
                // succeeded.
                if (rc != 0) return rc;
                if (read != 0) return read;
            }
            return 0;
        case kStreamlined: {
            const bool earlyEnd = kind == qwrVrtlTreeCall::TreeWithoutCBVar;
            for (unsigned i = 0; i < v->src_count; ++i) {
                // Source 0 is read even if its flag is set, since it carries the hierarchy. A null
                // skip_flags means that no source is left out.
                if (i > 0 && v->skip_flags != nullptr && v->skip_flags[i] != 0) continue;
                rc = Bracketed(v, i, own, &read, [&](qwrRealObject* s, unsigned short idx) {
                    // The header reports under index 0 and a plain source under its own position,
                    // so with source 1 flagged and source 2 plain the indexes passed are 0 and 2.
                    return call(s, i == 0 || (kind == qwrVrtlTreeCall::ScopeOnly && temporary) ? 0 : idx);
                });
                if (rc != 0) return rc;
                if (earlyEnd && read != 0) return read;
            }
            return tree ? 0 : read;
        }
        default:
            return -1;
    }
}

// ---- streamlined links ------------------------------------------------------------------------

namespace {

// Shared by all objects and never reset here, so the limit covers the whole run of the program,
// not one file.
unsigned g_checkErrors = 0;

bool Checking() { return qwrDisk::is_qread_mode != 0 || qwrDisk::is_qwaxdebug_mode != 0; }

void CheckError(unsigned index, const char* name) {
    std::fprintf(stderr, "STREAMLINED ERROR FOUND! Invalid Name:\n");
    std::fprintf(stderr, "File: VC%d_QWAX \t Signal_Name: %s\n", static_cast<int>(index), name);
    ++g_checkErrors;
}

// A decimal number of at least one digit that fits an int.
bool ReadNumber(const char*& p, int64_t& out) {
    // Demands a digit up front, so an empty text or a sign is refused instead of being read as 0.
    if (*p < '0' || *p > '9') return false;
    out = 0;
    while (*p >= '0' && *p <= '9') {
        out = out * 10 + (*p++ - '0');
        // Tested after each digit, which keeps the 64-bit sum far from overflow however long the
        // digit string is: "2147483647" passes, "2147483648" fails at its last digit.
        if (out > INT_MAX) return false;
    }
    return true;
}

// "N<idcode>", "N<idcode>_<bit>", "N<idcode>_n<bit>" (the first letter not
// read outside checking mode; an empty rest is idcode 0).
enum class NameRC { Ok, Refused, Invalid };
// "N12" gives header 12 and kWholeVar, "N12_3" gives bit 3 and "N12_n3" gives bit -3. The name
// must hold at least one character, because parsing starts at name + 1; the caller turns empty
// names away first.
NameRC ParseName(const char* name, int32_t& header, int32_t& bit) {
    const char* p = name + 1;
    header = 0;
    bit = kWholeVar;
    if (*p == '\0') return NameRC::Ok;
    int64_t n = 0;
    if (!ReadNumber(p, n)) return NameRC::Invalid;
    header = static_cast<int32_t>(n);
    if (*p == '\0') return NameRC::Ok;
    if (*p != '_') return NameRC::Invalid;
    ++p;
    const bool negative = *p == 'n';
    if (negative) ++p;
    // A second underscore, as in "N5__3" or "N5_3_1", is Refused and not Invalid: the caller then
    // drops the var without printing a message.
    if (*p == '_') return NameRC::Refused;
    if (!ReadNumber(p, n)) return NameRC::Invalid;
    if (*p == '_') return NameRC::Refused;
    if (*p != '\0') return NameRC::Invalid;
    bit = static_cast<int32_t>(negative ? -n : n);
    return NameRC::Ok;
}

// Returns null when memory runs out and leaves the message to the caller. The node belongs to the
// list it is put in, and Link frees it with qwrFree when a whole var takes over.
qwrVrtlSLNode* NewNode(int32_t bit, int32_t idcode, qwrVrtlSLNode* next) {
    auto* n = static_cast<qwrVrtlSLNode*>(qwrMalloc(sizeof(qwrVrtlSLNode), "qwrObject::__MyStreamlinedVarCB"));
    if (n != nullptr) *n = qwrVrtlSLNode{next, bit, idcode};
    return n;
}

// Links one var of a value-change file into the streamlined table.
bool Link(qwrRealObject* v, int32_t header, int32_t bit, int32_t idcode) {
    qwrVrtlState& st = *v->vrtl_state;
    // A search key on the stack: only the header idcode is filled in, and it is never added to the
    // table.
    qwrVrtlSLEntry probe{nullptr, header, nullptr};
    auto* e = static_cast<qwrVrtlSLEntry*>(sysHashFind(st.sl_hash, &probe));
    if (e == nullptr) {
        e = static_cast<qwrVrtlSLEntry*>(sysGetPool(st.sl_pool));
        qwrVrtlSLNode* node = e != nullptr ? NewNode(bit, idcode, nullptr) : nullptr;
        // Covers both a failed entry and a failed node. The entry is hashed only after both exist,
        // so giving it back to the pool leaves no trace in the table.
        if (node == nullptr) {
            if (e != nullptr) sysPutPool(st.sl_pool, e);
            sysWarn("Memory resources are exhausted.\n");
            return false;
        }
        *e = qwrVrtlSLEntry{nullptr, header, node};
        sysHashAdd(st.sl_hash, e);
        return true;
    }
    if (bit != kWholeVar) {
        // A whole var already covers each bit, so a later part is dropped, yet counts as success.
        if (e->head != nullptr && e->head->index == kWholeVar) return true;
        // Walking by the address of the link lets a node go in at the head, middle or end with one
        // assignment. With bits 7, 5, 2 in the list, bit 4 stops at 2 and gives 7, 5, 4, 2.
        qwrVrtlSLNode** link = &e->head;
        for (; *link != nullptr; link = &(*link)->next) {
            // The list keeps the idcode that came first; the later idcode is tied to it through
            // the stitch table.
            if ((*link)->index == bit) {
                (void)v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes((*link)->idcode, idcode, 0, 0);
                return true;
            }
            // The order is falling, so once a smaller bit turns up the wanted one can't follow and
            // this is the place to insert.
            if ((*link)->index < bit) break;
        }
        qwrVrtlSLNode* node = NewNode(bit, idcode, *link);
        if (node == nullptr) {
            sysWarn("Memory resources are exhausted.\n");
            return false;
        }
        *link = node;
        return true;
    }
    // The same header var stored whole in a further file: the first idcode stays in the node and
    // the new one is stitched to it.
    if (e->head != nullptr && e->head->index == kWholeVar) {
        (void)v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(e->head->idcode, idcode, 0, 0);
        return true;
    }
    // A whole var replaces the parts linked so far.
    if (e->head != nullptr) {
        unsigned key = 0;
        // The key is looked up through the head's idcode, so this has to happen while the old
        // nodes still exist.
        if (v->GetVrtlStitchKeyFromMapArrByIdcode(e->head->idcode, key) != 0) {
            sysWarn("Unable to GetVrtlStitchKeyFromMapArrByIdcode()");
            return false;
        }
        int* arr = nullptr;
        if (key != 0 && v->GetIdcodeArrFromVrtlStitchKey(key, arr) == 0) {
            qwrVrtlStitchEntry kp{nullptr, key, nullptr};
            (void)sysHashRemove(v->stitch_hash, &kp);
            arr[0] = -1;
        }
    }
    // Allocated before the old nodes are freed, so on failure e->head still points to a valid
    // list.
    qwrVrtlSLNode* node = NewNode(kWholeVar, idcode, nullptr);
    if (node == nullptr) {
        sysWarn("Memory resources are exhausted.\n");
        return false;
    }
    for (qwrVrtlSLNode* n = e->head; n != nullptr;) {
        // Taken before qwrFree, since n can't be read afterwards.
        qwrVrtlSLNode* next = n->next;
        qwrFree(n);
        n = next;
    }
    e->head = node;
    return true;
}

// The source index of s in its virtual object v (0 when absent).
unsigned IndexOf(const qwrRealObject* v, const qwrRealObject* s) {
    for (unsigned i = 0; i < v->src_count; ++i)
        if (v->sources[i] == s) return i;
    return 0;
}

// Turns a var record of a value-change file into a Link call. It returns 1 for records that are
// not vars and for linked vars, and 0 for whatever it rejects. It relies on
// qwrVrtlLinkStreamlinedSources having put the source in client_data and the virtual object in
// vrtl_reader_obj.
char StreamlinedVarCB(qwaxTreeCBType type, void* clientData, void* record) {
    // The pointer was stored as a qwrObject*, so it must leave void* as that same type before the
    // downcast; a direct cast to qwrRealObject* could give a wrong address if the base is not at
    // offset 0.
    auto* src = static_cast<qwrRealObject*>(static_cast<qwrObject*>(clientData));
    if (src == nullptr || record == nullptr) return 0;
    if (Checking() && g_checkErrors > kCheckErrorLimit) return 0;
    if (type != QWAX_TCB_VAR) return 1;
    const auto* rec = static_cast<const qwaxTreeCBDataVar*>(record);
    if (rec->name == nullptr || src->data20 == nullptr) return 0;
    auto* v = static_cast<qwrRealObject*>(static_cast<qwrObject*>(src->data20->tree->vrtl_reader_obj));
    if (v == nullptr || v->vrtl_state == nullptr) return 0;
    const unsigned index = IndexOf(v, src);
    const std::string name = rec->name;
    // An empty name also lands here in checking mode, as name[0] of an empty std::string is the
    // null character.
    if (Checking() && name[0] != 'N') {
        CheckError(index, name.c_str());
        return 0;
    }
    if (name.empty()) return 0;
    int32_t header = 0, bit = kWholeVar;
    switch (ParseName(name.c_str(), header, bit)) {
        case NameRC::Ok: break;
        case NameRC::Refused: return 0;
        case NameRC::Invalid:
            if (Checking()) {
                CheckError(index, name.c_str());
            } else {
                sysWarn("%s is invalid naming format in vc_qwax.\n", name.c_str());
            }
            return 0;
    }
    // 0 means either the header itself or a source IndexOf did not find; neither has value-change
    // vars to link.
    if (index < 1) return 0;
    // Only checking mode compares the parsed idcode with the header's range; otherwise the number
    // goes on to Link as it is.
    if (Checking() && static_cast<int64_t>(header) > v->sources[0]->qwrDisk::GetMaxVarIdcode()) {
        std::fprintf(stderr, "STREAMLINED ERROR FOUND! Var name is out of HEADER_QWAX's idcode range. \n");
        std::fprintf(stderr, "File: VC%d_QWAX \t Signal_Name: %s\n", static_cast<int>(index), name.c_str());
        ++g_checkErrors;
        return 0;
    }
    // Shifts the file's own idcode past those of the sources before it. Source 1 gets no shift;
    // for source 3 with cum_max_var_idcode[2] at 100, idcode 5 becomes 105. The sum is made in 64
    // bits so that the next test can catch one too large for an int.
    const int64_t vid = static_cast<int64_t>(rec->idcode) + (index > 1 ? v->cum_max_var_idcode[index - 1] : 0);
    if (vid > INT_MAX) return 0;
    return Link(v, header, bit, static_cast<int32_t>(vid)) ? 1 : 0;
}

}  // namespace

// Reads each source whose skip flag is exactly 1 with StreamlinedVarCB in place of its callback.
// vrtl_state must be set up beforehand, as the callback rejects each var without it. A flagged
// source without data20 ends the call with -1, and links made from earlier sources stay.
qwaxRC qwrVrtlLinkStreamlinedSources(qwrRealObject* v) {
    for (uint16_t i = 1; i < v->src_count; ++i) {
        if (v->skip_flags == nullptr || v->skip_flags[i] != 1) continue;
        qwrRealObject* s = v->sources[i];
        if (s == nullptr || s->data20 == nullptr) return -1;
        qwrTreeData& t = *s->data20->tree;
        // The three fields are saved per source and put back after the read; otherwise later reads
        // of the source would still send their records to the linking callback.
        const qwaxTreeCBFunc cb = t.cb;
        void* const cd = t.client_data;
        void* const owner = t.vrtl_reader_obj;
        t.cb = StreamlinedVarCB;
        t.client_data = static_cast<qwrObject*>(s);
        t.vrtl_reader_obj = static_cast<qwrObject*>(v);
        // Names the source being read only for the duration of the read, then goes back to 0.
        v->curr_src = i;
        (void)s->qwrReadScopeVarTree();
        v->curr_src = 0;
        t.cb = cb;
        t.client_data = cd;
        t.vrtl_reader_obj = owner;
    }
    return 0;
}

// Gives code outside this file a way to the callback, which has internal linkage.
char qwrVrtlStreamlinedVarCB(qwaxTreeCBType type, void* clientData, void* record) {
    return StreamlinedVarCB(type, clientData, record);
}

// ---- partial scope loading, event trees, field types ---------------------------------------

namespace {

// The sources a split or stitch call visits: every one. A streamlined call
// visits source 0 and the sources that are not streamlined value-change
// files.
bool Visited(const qwrRealObject* v, unsigned i) {
    return v->vrtl_file_type != kStreamlined || i == 0 || v->skip_flags == nullptr || v->skip_flags[i] == 0;
}

// Visits the sources by the rule "switch: source 0 only; the others: each
// visited source with its own index; the first failure ends the call", each
// inside the bracket with the object's callback.
template <class Read>
qwaxRC EachSourceFirstFailureEnds(qwrRealObject* v, Read read) {
    if (v->sources == nullptr || v->src_count == 0) return -1;
    // One rule for the scope list and the event tree: a switch object stops after source 0, so the
    // others are not even read silently.
    const unsigned last = v->vrtl_file_type == kSwitch ? 1 : v->src_count;
    for (unsigned i = 0; i < last; ++i) {
        if (!Visited(v, i)) continue;
        qwaxRC got = 0;
        // Starts from got = 0 for each source, and a bracket failure takes precedence over the
        // read's own code.
        if (const qwaxRC rc = Bracketed(v, i, kResetOwn, &got, read); rc != 0) return rc;
        if (got != 0) return got;
    }
    return 0;
}

}  // namespace

qwaxRC qwrVrtlReadTreeList(qwrRealObject* v) {
    // The environment variable is looked up only for file types other than switch and streamlined;
    // there its presence makes the call load vars along with scopes.
    const bool whole = v->vrtl_file_type != kSwitch && v->vrtl_file_type != kStreamlined &&
                       sysGetEnv("QWAX_ENV_READ_ALL_VARS_IN_VRTL_FILE") != nullptr;
    return EachSourceFirstFailureEnds(v, [&](qwrRealObject* s, unsigned short idx) {
        return whole ? s->qwrReadScopeVarTree(idx) : s->qwrReadScopeTreeOnDemand_Common(idx);
    });
}

// What index means depends on the file type: switch accepts only 0, split and stitch use it to
// pick the one source to read, and streamlined hands it unchanged to the header's read. vars
// selects whether vars are read with the scope.
qwaxRC qwrVrtlReadScopeByLogUOff(qwrRealObject* v, qwaxLogUOff& off, unsigned short index, bool vars) {
    if (v->sources == nullptr || v->src_count == 0) return -1;
    auto read = [&](qwrRealObject* s, unsigned short idx) {
        return vars ? s->qwrReadScopeVarByLogUOff_Common(off, idx) : s->qwrReadScopeByLogUOff_Common(off, idx);
    };
    qwaxRC rc = 0, got = 0;
    switch (v->vrtl_file_type) {
        case kSwitch:
            // One hierarchy: source 0 reports, the others read silently.
            if (index != 0) return -1;
            for (unsigned i = 0; i < v->src_count; ++i) {
                rc = Bracketed(v, i, i == 0 ? kResetOwn : kResetSilent, &got,
                               [&](qwrRealObject* s, unsigned short) { return read(s, 0); });
                if (rc != 0) return rc;
            }
            // The result of the last source read; an earlier read failure does not stop the
            // remaining sources.
            return got;
        case kSplit:
        case kStitch:
            if (index >= v->src_count) return -1;
            rc = Bracketed(v, index, kResetOwn, &got, read);
            return rc != 0 ? rc : got;
        case kStreamlined:
            // The hierarchy is the header file's.
            rc = Bracketed(v, 0, kResetOwn, &got, [&](qwrRealObject* s, unsigned short) { return read(s, index); });
            return rc != 0 ? rc : got;
        default: return -1;
    }
}

qwaxRC qwrVrtlEnterInstance(qwrRealObject* v, unsigned short index, int ft_idcode) {
    // Tested before the idcode is translated. Unlike the read calls, this one works on the source
    // without the bracket.
    if (v->sources == nullptr || index >= v->src_count || v->sources[index] == nullptr ||
        v->sources[index]->data20 == nullptr)
        return -1;
    int real = ft_idcode;
    unsigned src = index;
    if (const qwaxRC rc = v->VrtlFTIdcode2RealFTIdcodeAndObjIndex(ft_idcode, real, src); rc != 0) return rc;
    return qwrMDFEnterInstance(v->sources[index], real, true);
}

qwaxRC qwrVrtlReadVarByLogUOff(qwrRealObject* v, qwaxLUOff* luoff, unsigned short index) {
    if (v->sources == nullptr || v->src_count == 0) return -1;
    qwaxRC rc = 0, got = 0;
    // Outside switch objects just one source is read, the one index names, and its index is passed
    // on to the read.
    if (v->vrtl_file_type != kSwitch) {
        if (index >= v->src_count) return -1;
        rc = Bracketed(v, index, kResetOwn, &got,
                       [&](qwrRealObject* s, unsigned short idx) { return s->qwrReadVarByLogUOff(luoff, idx); });
        return rc != 0 ? rc : got;
    }
    if (index != 0) return -1;
    for (unsigned i = 0; i < v->src_count; ++i) {
        rc = Bracketed(v, i, i == 0 ? kResetOwn : kResetSilent, &got, [&](qwrRealObject* s, unsigned short) {
            // A silent source reads the definitions its module-base vars
            // need first.
            if (i > 0 && s->data20 != nullptr && s->qwrHasFieldTypeDef() && s->qwrHasModuleBase()) {
                qwrFieldTables& ft = *s->data20->ftypes;
                // Continues at the block where the last such read stopped. The local copy is
                // stored back only on success, so after a failure the next call starts at the same
                // block again.
                unsigned blk = ft.vrtl_saved_blk_idx;
                // Returning from the lambda skips only this source's var read; the bracket still
                // restores the source.
                if (const qwaxRC r = s->qwrReadFieldTypeDef(nullptr, nullptr, blk); r != 0) return r;
                ft.vrtl_saved_blk_idx = blk;
            }
            return s->qwrReadVarByLogUOff(luoff, 0);
        });
        if (rc != 0) return rc;
    }
    return got;
}

qwaxRC qwrVrtlReadEventTree(qwrRealObject* v, char with_vars, char incremental) {
    return EachSourceFirstFailureEnds(v, [&](qwrRealObject* s, unsigned short idx) {
        return s->qwrReadEventScopeVarTree_Common(idx, with_vars, incremental);
    });
}

qwaxRC qwrVrtlReadFieldTypeDef(qwrRealObject* v, qwaxTreeCBFunc cb, void* clientData, unsigned int& blk_idx) {
    if (v->sources == nullptr || v->src_count == 0) return -1;
    qwaxRC rc = 0, got = 0;
    for (unsigned i = 0; i < v->src_count; ++i) {
        qwrRealObject* s = v->sources[i];
        // Sources without definitions are passed over, so if none has them the call returns 0 and
        // leaves blk_idx as it came in.
        if (s == nullptr || !s->qwrHasFieldTypeDef()) continue;
        // Switch sources share their types: only source 0 reports them.
        const bool silent = v->vrtl_file_type == kSwitch && i > 0;
        rc = Bracketed(v, i, silent ? kResetSilent : kResetKeep, &got, [&](qwrRealObject* src, unsigned short) {
            // Each source numbers its blocks on its own, so every read starts at 0. The caller's
            // value is not used as a start, and on return blk_idx belongs to the last source read.
            blk_idx = 0;
            return silent ? src->qwrReadFieldTypeDef(nullptr, nullptr, blk_idx)
                          : src->qwrReadFieldTypeDef(cb, clientData, blk_idx);
        });
        if (rc != 0) return rc;
        // For a switch object the loop goes on, so the result is that of the last source read.
        if (got != 0 && v->vrtl_file_type != kSwitch) return got;
    }
    return got;
}

qwaxRC qwrVrtlReadDataTypeDef(qwrRealObject* v, qwaxTreeCBFunc cb, void* clientData, bool temporary,
                              unsigned int& blk_idx) {
    if (v->sources == nullptr || v->src_count == 0) return -1;
    // Kept apart because blk_idx is overwritten inside the loop, while later sources of the
    // temporary form still need the value from entry.
    const unsigned from = blk_idx;
    unsigned running = blk_idx;
    qwaxRC rc = 0, got = 0;
    for (unsigned i = 0; i < v->src_count; ++i) {
        const int mode = v->vrtl_file_type;
        if (mode == kStreamlined && i > 0 && v->skip_flags != nullptr && v->skip_flags[i] != 0) continue;
        // Switch sources share their types: source 0 reports them, the
        // others are read silently.
        const bool silent = mode == kSwitch && i > 0;
        // Where source i starts: a streamlined source goes on from where the
        // previous one stopped; the temporary form starts every other source
        // at the caller's block; otherwise switch source 0 starts there and
        // every other source at block 0.
        unsigned idx = 0;
        // With blk_idx 4 at entry and source 0 stopping at 9, the next source starts at 9 if
        // streamlined, at 4 if split and temporary, and at 0 if split and plain.
        if (mode == kStreamlined)
            idx = running;
        else if (temporary || (mode == kSwitch && i == 0))
            idx = from;
        rc = Bracketed(v, i, silent ? kResetSilent : (temporary ? kResetKeep : kResetOwn), &got,
                       [&](qwrRealObject* s, unsigned short) {
                           // A silent source takes the plain form even in a temporary call, so the
                           // caller's callback is not handed to it.
                           if (temporary && !silent) return s->qwrReadDataTypeDefByBlkIdx2(cb, clientData, idx);
                           return s->qwrReadDataTypeDefByBlkIdx(idx);
                       });
        if (rc != 0) return rc;
        running = idx;
        // For a switch object the caller gets the position of source 0, the one that reports; the
        // silent sources must not move it. For the others the last source read sets it, even when
        // its read failed.
        if (i == 0 || mode != kSwitch) blk_idx = idx;
        if ((mode == kSplit || mode == kStitch) && got != 0) return got;
    }
    // A split or stitch object that gets here had no failing read, as the loop returns the first
    // one; the other types pass on the last read's result.
    return v->vrtl_file_type == kSplit || v->vrtl_file_type == kStitch ? 0 : got;
}

// Finds the source that owns a virtual field type idcode and calls ask on it with the source's
// real idcode, inside the bracket. The return value covers only the translation and the bracket;
// the answer of ask is in *result, which stays untouched if ask never ran, so callers have to look
// at both.
qwaxRC qwrVrtlOnFieldSource(qwrRealObject* v, int ft_idcode, const std::function<qwaxRC(qwrRealObject*, int)>& ask,
                            qwaxRC* result) {
    int real = ft_idcode;
    unsigned index = 0;
    if (const qwaxRC rc = v->VrtlFTIdcode2RealFTIdcodeAndObjIndex(ft_idcode, real, index); rc != 0) return rc;
    // The index comes from the translation, so it is checked against the source array before
    // Bracketed uses it.
    if (v->sources == nullptr || index >= v->src_count) return -1;
    return Bracketed(v, index, kResetOwn, result, [&](qwrRealObject* s, unsigned short) { return ask(s, real); });
}
