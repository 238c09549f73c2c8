// Evaluation of computed vars (load/evaluate.h): the expression of the var
// as postfix items, its operands evaluated or loaded, its truth table over
// four-valued logic, and the walk along the operands' value changes that
// inserts a computed value change wherever the result changes.
#include "load/evaluate.h"

#include <cstring>
#include <vector>

#include "file/qwrData20.h"
#include "file/qwrVar.h"
#include "load/computedvc.h"
#include "load/evalops.h"
#include "load/qwrRealObject.h"
#include "qwrEBCInfo.h"
#include "qwrVCIterOne.h"
#include "qwrVarInfo.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

// How deep computed operands may nest (each level one var being evaluated).
constexpr size_t kMaxNesting = 64;
// Value meaning "not produced yet": no evaluation gives it.
constexpr unsigned char kNoResult = 5;
constexpr unsigned char kX = 2;
// Preparation: an operand has no value changes in memory.
constexpr int kNoValueChanges = 126;

// The vars being evaluated or resolved now, innermost last: meeting one of
// them again means the expression reaches itself.
std::vector<int>& InProgress() {
    static std::vector<int> vars;
    return vars;
}

bool IsInProgress(int idcode) {
    for (int v : InProgress())
        if (v == idcode) return true;
    return false;
}

// Keeps idcode in the in-progress list for the lifetime of the guard.
class ProgressGuard {
public:
    explicit ProgressGuard(int idcode) { InProgress().push_back(idcode); }
    ~ProgressGuard() { InProgress().pop_back(); }
    ProgressGuard(const ProgressGuard&) = delete;
    ProgressGuard& operator=(const ProgressGuard&) = delete;
};

// The operations QZE operators are tagged with; they are never called, the
// evaluator maps them to its own.
int QzeOr(EBCInfo*, void*) { return 0; }
int QzeNot(EBCInfo*, void*) { return 0; }
int QzeAnd(EBCInfo*, void*) { return 0; }
int QzeNand(EBCInfo*, void*) { return 0; }
int QzeNor(EBCInfo*, void*) { return 0; }

evalOpFn OpOfQze(qwrEBCEvalFn f) {
    if (f == nullptr) return nullptr;
    if (f == &QzeOr) return evalOpOr;
    if (f == &QzeNot) return evalOpNot;
    if (f == &QzeAnd) return evalOpAnd;
    if (f == &QzeNand) return evalOpNand;
    if (f == &QzeNor) return evalOpNor;
    return nullptr;
}

uint64_t U64(const qwaxXTag& t) { return (uint64_t{t.H} << 32) | t.L; }

// One operand's walk state beside its item.
struct Operand {
    int item = 0;                       // index of the item
    qwrVCIterOne* hdl = nullptr;
    qwaxXTag xtag{0, 0};                // time of the pending value change
    std::vector<unsigned char> value;   // current value (width bytes)
    std::vector<unsigned char> next;    // the value that becomes current at xtag
};

// The items of one evaluation and what they hold; everything goes with it.
struct Formula {
    std::vector<qwrEvalItem> items;
    std::vector<std::vector<unsigned char>> buffers;  // operators' results, by item
    std::vector<Operand> operands;
    ~Formula() {
        for (Operand& o : operands)
            if (o.hdl != nullptr) o.hdl->qwrFree();
    }
};

// The number of an operand entry of a formula at p (its first byte, whose
// low two bits give the width: 1 one byte, 2 two, 3 four); the bytes it
// takes into *used. False for width code 0, a missing first byte with bit 7,
// or bytes cut short.
bool OperandEntry(const unsigned char* p, unsigned left, bool reverse, uint32_t* number, unsigned* used) {
    if (left < 1 || (p[0] & 0x80) == 0) return false;
    const unsigned code = p[0] & 3u;
    const unsigned w = code == 1 ? 1 : code == 2 ? 2 : code == 3 ? 4 : 0;
    if (w == 0 || left - 1 < w) return false;
    uint32_t x = 0;
    for (unsigned i = 0; i < w; ++i) x |= uint32_t{p[1 + (reverse ? w - 1 - i : i)]} << (8 * i);
    *number = x;
    *used = 1 + w;
    return true;
}

// The items of a QZE expression, or false after the message.
bool ItemsOfQze(qwrRealObject* obj, int idcode, std::vector<qwrEvalItem>& items) {
    unsigned char* bytes = nullptr;
    unsigned length = 0;
    if (obj->GetQzeExprByVarIdcode(idcode, bytes, length) != 0 || bytes == nullptr) return false;
    std::vector<EBCInfo*> parsed(static_cast<size_t>(length) + 2, nullptr);
    int count = 0;
    const qwaxRC rc = obj->ParseOneQzeExpr(0, parsed.data(), bytes, length, count);
    bool ok = rc == 0 && count >= 0;
    if (ok && count > QWR_EVAL_MAX_ITEMS) {
        sysWarn("evalEBCformula(): more than %d items!\n", QWR_EVAL_MAX_ITEMS);
        ok = false;
    }
    for (int k = 0; ok && k < count; ++k) {
        const EBCInfo* e = parsed[static_cast<size_t>(k)];
        qwrEvalItem it{};
        if (e == nullptr) {
            ok = false;
            break;
        }
        switch (e->kind) {
            case QWR_EBC_OPERATOR:
                it.kind = QWR_EVAL_OPERATOR;
                it.op = OpOfQze(e->eval);
                it.idcode = static_cast<int>(e->value);
                break;
            case QWR_EBC_SIGNAL:
                it.kind = QWR_EVAL_VAR;
                it.idcode = static_cast<int>(e->value);
                break;
            case QWR_EBC_BUS_RANGE:
                it.kind = QWR_EVAL_SELECTION;
                it.idcode = static_cast<int>(e->value);
                it.left = static_cast<int>(e->extra1);
                it.right = static_cast<int>(e->extra2);
                break;
            default:
                sysWarn("evalFormulaTree64: Invalid item type(%d)!\n", static_cast<int>(e->kind));
                ok = false;
                break;
        }
        items.push_back(it);
    }
    for (EBCInfo* e : parsed) qwrFree(e);
    if (!ok) {
        sysWarn("evalEBCformula(): Failed to evaluate var(%d). Return!\n", idcode);
        items.clear();
    }
    return ok;
}

// The items of a var's own formula (its descriptor), or false.
bool ItemsOfOwnFormula(qwrRealObject* obj, int idcode, std::vector<qwrEvalItem>& items) {
    qwrVarInfo* info = nullptr;
    if (obj->qwrGetVarInfoByVarIdcode(idcode, info) != 0 || info == nullptr) return false;
    if (info->len_descriptor == 0 || info->descriptor == nullptr) return false;
    items.assign(QWR_EVAL_MAX_ITEMS, qwrEvalItem{});
    int count = 0, lastOp = -1;
    if (evalParseFormula(reinterpret_cast<const unsigned char*>(info->descriptor), info->len_descriptor,
                         obj->qwrIsDifferentEndian() != 0, items.data(), &count, &lastOp) != 0) {
        items.clear();
        return false;
    }
    items.resize(static_cast<size_t>(count));
    return true;
}

// Rewrites an operand item standing for a middle var into the var (and bit)
// the middle var stands for, through chains of middle vars; a computed source
// not computed yet is evaluated. False when a var of the chain cannot be
// read or the chain reaches a var in progress.
bool ResolveMiddleVar(qwrRealObject* obj, qwrEvalItem& e) {
    for (size_t steps = 0; steps <= kMaxNesting; ++steps) {
        if (IsInProgress(e.idcode)) {
            sysWarn("evalEBCformula(): var(%d) refers back to itself!\n", e.idcode);
            return false;
        }
        qwrVarInfo* info = nullptr;
        if (obj->qwrGetVarInfoByVarIdcode(e.idcode, info) != 0 || info == nullptr || info->descriptor == nullptr)
            return false;
        const auto* p = reinterpret_cast<const unsigned char*>(info->descriptor);
        const unsigned length = info->len_descriptor;
        const bool reverse = obj->qwrIsDifferentEndian() != 0;
        uint32_t source = 0, bit = 0;
        unsigned used = 0, used2 = 0;
        if (!OperandEntry(p, length, reverse, &source, &used)) return false;
        const bool hasBit = OperandEntry(p + used, length - used, reverse, &bit, &used2);
        const int middle = e.idcode;
        e.idcode = static_cast<int>(source);
        if (hasBit) {
            e.kind = QWR_EVAL_SELECTION;
            e.left = e.right = static_cast<int>(bit);
        }
        if (obj->qwrIsComputedVar(e.idcode)) {
            if (obj->qwrHasBeenComputed(e.idcode)) return true;
            ProgressGuard g(middle);
            return evalEBCformula(e.idcode, obj);
        }
        if (!obj->qwrIsMiddleVar(e.idcode)) return true;
    }
    sysWarn("evalEBCformula(): middle vars nest too deep!\n");
    return false;
}

// Widths, offsets, buffers and handles of the items; 0, kNoValueChanges, or
// -1 after the message.
int Prepare(qwrRealObject* obj, Formula& f) {
    const int count = static_cast<int>(f.items.size());
    f.buffers.assign(f.items.size(), {});
    for (int k = 0; k < count; ++k) {
        qwrEvalItem& e = f.items[static_cast<size_t>(k)];
        if (e.kind == QWR_EVAL_OPERATOR) continue;
        qwrVarInfo* info = nullptr;
        qwrVar* var = obj->GetVarPtrByVarIdcode(e.idcode);
        if (var == nullptr || obj->qwrGetVarInfoByVarIdcode(e.idcode, info) != 0 || info == nullptr) {
            sysWarn("_evalPrepareFormulaInitInfo(): Fail to get info for var(%ld)!\n", static_cast<long>(e.idcode));
            return -1;
        }
        const int64_t l = var->lbitnum, r = var->rbitnum;
        const int64_t bits = (l > r ? l - r : r - l) + 1;
        if (e.kind == QWR_EVAL_SELECTION) {
            const int64_t a = e.left, b = e.right;
            // The selection lies within the var's bits and runs their way.
            const bool down = l >= r;
            const bool inside = down ? (a <= l && b >= r && a >= b) : (a >= l && b <= r && a <= b);
            if (!inside && !(a == b && ((down && a <= l && a >= r) || (!down && a >= l && a <= r)))) {
                sysWarn("_evalPrepareFormulaInitInfo(): bits %d..%d are outside var(%d)!\n", e.left, e.right, e.idcode);
                return -1;
            }
            e.offset = static_cast<int>(a > l ? a - l : l - a);
            e.width = static_cast<int>((a > b ? a - b : b - a) + 1);
        } else {
            e.offset = 0;
            e.width = static_cast<int>(bits);
        }
        // A value is one byte per bit: never read past the var's value.
        if (static_cast<uint64_t>(e.offset) + static_cast<uint64_t>(e.width) > var->byte_count) {
            sysWarn("_evalPrepareFormulaInitInfo(): bits %d..%d are outside var(%d)!\n", e.left, e.right, e.idcode);
            return -1;
        }
        e.left = static_cast<int>(l);
        e.right = static_cast<int>(r);
    }
    if (evalLinkOperators(f.items.data(), count) != 0) return -1;
    int operands = 0;
    for (int k = 0; k < count; ++k) {
        qwrEvalItem& e = f.items[static_cast<size_t>(k)];
        if (e.width <= 0) return -1;
        f.buffers[static_cast<size_t>(k)].assign(static_cast<size_t>(e.width), kX);
        e.value = f.buffers[static_cast<size_t>(k)].data();
        if (e.kind != QWR_EVAL_OPERATOR) ++operands;
    }
    if (operands > QWR_EVAL_MAX_OPERANDS) {
        sysWarn("_evalBuildTruthTable(): %d operands, more than the %d a table is built for.\n", operands,
                QWR_EVAL_MAX_OPERANDS);
        return -1;
    }
    f.operands.reserve(static_cast<size_t>(operands));
    for (int k = 0; k < count; ++k) {
        qwrEvalItem& e = f.items[static_cast<size_t>(k)];
        if (e.kind == QWR_EVAL_OPERATOR) continue;
        f.operands.emplace_back();
        Operand& o = f.operands.back();
        o.item = k;
        o.value.assign(static_cast<size_t>(e.width), kX);
        o.next.assign(static_cast<size_t>(e.width), kX);
        o.hdl = obj->qwrCreateVCTrvsHdl(e.idcode);
        if (o.hdl == nullptr) return -1;
        if (!o.hdl->qwrHasIncoreVC()) return kNoValueChanges;
        unsigned char* v = nullptr;
        unsigned seq = 0;
        if (const qwaxRC rc = o.hdl->qwrGetXTagVCSeqNum(&o.xtag, &v, &seq); rc != 0) return rc;
        if (v == nullptr) return -1;
        std::memcpy(o.next.data(), v + e.offset, static_cast<size_t>(e.width));
    }
    return 0;
}

// The walk: a computed value change of var idcode wherever the result of the
// items changes along the operands' value changes. False when the table
// cannot be built or an insertion fails.
bool WalkFormula(qwrRealObject* obj, int idcode, Formula& f) {
    uint64_t size = 0;
    unsigned char* table = evalBuildTruthTable(f.items.data(), static_cast<int>(f.items.size()), &size);
    if (table == nullptr) return false;
    const int width = f.items.back().width;
    qwrVar* var = obj->GetVarPtrByVarIdcode(idcode);
    // The var's whole value: bits the expression does not give read as X.
    const size_t out = var != nullptr && var->byte_count > static_cast<uint32_t>(width) ? var->byte_count
                                                                                          : static_cast<size_t>(width);
    std::vector<unsigned char> result(out, kX), previous(static_cast<size_t>(width), kNoResult);
    std::vector<Operand*> active;
    for (Operand& o : f.operands) active.push_back(&o);
    const uint32_t delay = evalDelay();
    bool ok = true;
    while (ok && !active.empty()) {
        uint64_t t = U64(active[0]->xtag);
        for (const Operand* o : active) t = U64(o->xtag) < t ? U64(o->xtag) : t;
        for (size_t i = 0; i < active.size();) {
            Operand& o = *active[i];
            if (U64(o.xtag) != t) {
                ++i;
                continue;
            }
            o.value = o.next;
            const qwrEvalItem& e = f.items[static_cast<size_t>(o.item)];
            unsigned char* v = nullptr;
            if (o.hdl->qwrGotoNextVC() != 0 || o.hdl->qwrGetXTag(&o.xtag) != 0 || o.hdl->qwrGetVC(&v) != 0 ||
                v == nullptr) {
                active[i] = active.back();
                active.pop_back();
                continue;
            }
            std::memcpy(o.next.data(), v + e.offset, static_cast<size_t>(e.width));
            ++i;
        }
        for (int bit = 0; bit < width; ++bit) {
            uint64_t index = 0;
            for (const Operand& o : f.operands) {
                const unsigned char x = bit < static_cast<int>(o.value.size()) ? o.value[static_cast<size_t>(bit)] : kX;
                index = index * 4 + (x > 3 ? kX : x);
            }
            result[static_cast<size_t>(bit)] = index < size ? table[index] : kX;
        }
        if (std::memcmp(result.data(), previous.data(), static_cast<size_t>(width)) != 0) {
            const uint64_t at = t + delay;
            qwaxXTag x{static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at)};
            if (obj->qwrInsertComputedVC(idcode, &x, result.data()) != 0) {
                ok = false;
                break;
            }
            std::memcpy(previous.data(), result.data(), static_cast<size_t>(width));
        }
    }
    qwrFree(table);
    return ok;
}

}  // namespace

bool evalInitFormulaSetting(qwrRealObject*) {
    qwrQzeEvalTable.logic_or = &QzeOr;
    qwrQzeEvalTable.logic_not = &QzeNot;
    qwrQzeEvalTable.logic_and = &QzeAnd;
    qwrQzeEvalTable.logic_nand = &QzeNand;
    qwrQzeEvalTable.logic_nor = &QzeNor;
    evalReadDelaySetting();
    return true;
}

bool evalEBCformula(int idcode, qwrRealObject* obj) {
    if (obj == nullptr || !obj->qwrIsComputedVar(idcode)) return false;
    if (obj->qwrHasBeenComputed(idcode)) return true;
    if (IsInProgress(idcode)) {
        sysWarn("evalEBCformula(): var(%d) refers back to itself!\n", idcode);
        return false;
    }
    if (InProgress().size() >= kMaxNesting) {
        sysWarn("evalEBCformula(): computed vars nest deeper than %u!\n", static_cast<unsigned>(kMaxNesting));
        return false;
    }
    ProgressGuard guard(idcode);
    Formula f;
    if (obj->IsThereQze()) {
        if (!ItemsOfQze(obj, idcode, f.items)) return false;
    } else if (!ItemsOfOwnFormula(obj, idcode, f.items)) {
        return false;
    }
    std::vector<int> load;
    for (qwrEvalItem& e : f.items) {
        if (e.kind == QWR_EVAL_OPERATOR) continue;
        if (IsInProgress(e.idcode)) {
            sysWarn("evalEBCformula(): var(%d) refers back to itself!\n", e.idcode);
            return false;
        }
        if (obj->qwrIsComputedVar(e.idcode)) {
            if (!obj->qwrHasBeenComputed(e.idcode) && !evalEBCformula(e.idcode, obj)) {
                sysWarn("evalEBCformula(): Expr evaluation of var(%d) failed!\n", idcode);
                return false;
            }
            continue;
        }
        if (obj->qwrIsMiddleVar(e.idcode)) {
            if (!ResolveMiddleVar(obj, e)) return false;
            if (obj->qwrIsComputedVar(e.idcode) || obj->qwrIsMiddleVar(e.idcode)) continue;
        }
        load.push_back(e.idcode);
    }
    if (!load.empty() && obj->qwrLoadSignalArray(static_cast<unsigned>(load.size()), load.data()) != 0) return false;
    if (f.items.empty()) return false;
    const int rc = Prepare(obj, f);
    if (rc == kNoValueChanges) return true;
    if (rc != 0) return false;
    if (!WalkFormula(obj, idcode, f)) {
        // Nothing of a failed walk stays: neither what a slot still holds
        // nor runs already flushed to the var.
        qwrDiscardComputedVC(obj, idcode);
        if (qwrVar* var = obj->GetVarPtrByVarIdcode(idcode)) (void)obj->qwrDisk::UnloadIncoreVarVCList(var);
        return false;
    }
    obj->qwrFlushEvaluatedVC();
    return true;
}

void evalComputedVarsOfArray(qwrRealObject* obj, unsigned count, const int* idcodes) {
    if (obj == nullptr || obj->data20 == nullptr || idcodes == nullptr) return;
    const int ft = obj->data20->fixed_hdr.file_type;
    if (ft != 8 && ft != 9 && ft != 10) return;
    for (unsigned i = 0; i < count; ++i)
        if (obj->qwrIsMiddleOrComputedVar(idcodes[i])) (void)evalEBCformula(idcodes[i], obj);
    (void)obj->FlushRemainedComputedVC();
}
