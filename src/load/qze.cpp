// Parsing of the QZE expression of a computed var: a byte string in postfix
// order of signals (4-byte idcodes), constants (a type byte and its value)
// and operators (16 bits, the low 14 the code), ended by an end operator.
// The parser builds the items the evaluator of computed vars runs, or prints
// a listing. Every read is bounded by the length given: a damaged string is
// refused, never read past.
#include <cstdio>
#include <cstring>

#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "qwrEBCInfo.h"
#include "sys/memory.h"
#include "sys/messages.h"

// Turns a byte string into evaluator items or a printed listing, one token at a time.
// ParseOneQzeExpr picks the signal, constant or operator method from the first byte of a token;
// that method advances the cursor and prints the token or fills the slot at the current index. The
// three methods share g_bounds, which is set only for the length of a parse, so outside one they
// fail without reading. Operators may also move the index back, dropping or merging slots.
// Operator items copy their evaluator from the table below during the parse, so the table has to
// be filled first.
qwrQzeEvaluators qwrQzeEvalTable = {};

namespace {

// Lookups in kOpNames are guarded by this count, so code 199 and above print as invalid. Were it
// larger than the list, the extra entries would be null pointers.
constexpr unsigned kOpCount = 199;
// The position of a name is its operator code: SLICE sits at 76, BUS_R at 78. Inserting or moving
// an entry renames every code after it and breaks the match with the enum below.
const char* const kOpNames[kOpCount] = {
    "QWAX_EXP_END", "QWAX_AEXP_END", "ERROR", "IGNORE", "ESSENTIAL", "TBD", "WIRE", "WAND", "WOR", "TRI0", "TRI1",
    "REVERT", "CONST", "NULL_VAL", "DELAY", "UMINUS", "NOT", "AND", "OR", "ELSE", "BIT_NOT", "BIT_AND", "BIT_OR",
    "BIT_XOR", "BIT_XNOR", "RDU_AND", "RDU_OR", "RDU_NAND", "RDU_NOR", "RDU_XOR", "RDU_XNOR", "G_AND", "G_NAND",
    "G_OR", "G_NOR", "G_XOR", "G_XNOR", "G_NOT", "G_BUF", "G_BUFIF0", "G_BUFIF1", "G_NOTIF0", "G_NOTIF1", "NMOS",
    "PMOS", "CMOS", "PULLDOWN", "PULLUP", "CONCAT", "SCONCAT", "MCONCAT", "MULT", "ADD", "SUB", "DIV", "MOD", "EQ",
    "NE", "caseEQ", "caseNE", "LT", "LE", "GT", "GE", "LSHIFT", "RSHIFT", "VL_SRA", "CONDITIONAL", "EQZ", "EQXZ",
    "CASE", "CASEZ", "CASEX", "CMUX", "ASSIGN", "THRU", "SLICE", "MUX2", "BUS_R", "BUS_RA", "BUS_RD", "BUS_W",
    "BUS_WA", "BUS_WD", "ZERO_EXT", "SIGN_EXT", "POSEDGE", "NEGEDGE", "EVENT", "EVENT_OR", "COMB_UDP", "VH_EVENT",
    "VH_STABLE", "VH_LASTVALUE", "VH_CASE", "VH_BV_EQ", "VH_BV_NE", "VH_BV_LT", "VH_BV_LE", "VH_BV_GT", "VH_BV_GE",
    "VH_SLL", "VH_SRL", "VH_SLA", "VH_SRA", "VH_ROL", "VH_ROR", "VH_BIT_AND", "VH_BIT_OR", "VH_BIT_NAND",
    "VH_BIT_NOR", "VH_BIT_XOR", "VH_BIT_XNOR", "VH_BIT_NOT", "VH_RISEEDGE", "VH_FALLEDGE", "VH_TO_BIT_VEC",
    "VH_TO_X01", "VH_TO_X01Z", "VH_TO_UX01", "VH_IS_X", "VH_RDU_STD", "VH_STD_LOGIC", "VH_CONCAT_EE",
    "VH_CONCAT_AE", "VH_CONCAT_EA", "VH_CONCAT_AA", "VH_UMINUS", "VH_ADD", "VH_SUB", "VH_MULT", "VH_DIV", "VH_MOD",
    "VH_REM", "VH_ABS", "VH_ARI_ABS", "VH_STARSTAR", "VH_EQ", "VH_NE", "VH_LT", "VH_LE", "VH_GT", "VH_GE",
    "VH_STD_MATCH", "VH_TO_01", "VH_TO_INT", "VH_RESIZE", "VH_EQ_STD_ARI", "VH_NE_STD_ARI", "VH_LT_STD_ARI",
    "VH_LE_STD_ARI", "VH_GT_STD_ARI", "VH_GE_STD_ARI", "VH_EQS_STD_ARI", "VH_NES_STD_ARI", "VH_LTS_STD_ARI",
    "VH_LES_STD_ARI", "VH_GTS_STD_ARI", "VH_GES_STD_ARI", "VH_EXT", "VH_SXT", "VH_ADD_S", "VH_SUB_S", "VH_MULT_S",
    "VH_EQ_STD_ARI_S", "VH_NE_STD_ARI_S", "VH_LT_STD_ARI_S", "VH_LE_STD_ARI_S", "VH_GT_STD_ARI_S",
    "VH_GE_STD_ARI_S", "VH_EQS_STD_ARI_S", "VH_NES_STD_ARI_S", "VH_LTS_STD_ARI_S", "VH_LES_STD_ARI_S",
    "VH_GTS_STD_ARI_S", "VH_GES_STD_ARI_S", "VH_ARI_ABS_S", "VH_TO_INT_S", "VH_STD2POS", "VH_VAL2STD",
    "VH_FORCE_ZERO", "VH_RDU_AND", "VH_RDU_NAND", "VH_RDU_OR", "VH_RDU_NOR", "VH_RDU_XOR", "VH_RDU_XNOR",
    "CF_VT_MUX", "CF_VT_DECODE", "G_mAND", "G_mNAND", "G_mOR", "G_mNOR", "G_mXOR", "G_mXNOR", "S_SLICE", "mAND",
    "mOR", "MAX_FOR_DEBUG",
};

enum : uint32_t {
    kOpExpEnd = 0,
    kOpAExpEnd = 1,
    kOpOr = 18,
    kOpBitNot = 20,
    kOpBitAnd = 21,
    kOpBitOr = 22,
    kOpGAnd = 31,
    kOpGNand = 32,
    kOpGOr = 33,
    kOpGNor = 34,
    kOpGNot = 37,
    kOpConcat = 48,
    kOpSlice = 76,
    kOpBusR = 78,
};

const char kSeparator[] = "=================================================\n";

// The bounds of the string being parsed: the item readers take no length of
// their own. Outside a parse there is nothing to read.
struct ParseBounds {
    const unsigned char* end = nullptr;
    int capacity = 0;  // entries of the caller's item array
    bool truncated = false;  // a read would have passed the end
};
ParseBounds g_bounds;

bool Has(const unsigned char* cur, size_t n) {
    // The pointer order is tested before the subtraction, since a cursor past the end would give a
    // negative difference that turns into a huge size_t.
    if (g_bounds.end != nullptr && cur <= g_bounds.end && static_cast<size_t>(g_bounds.end - cur) >= n) return true;
    // The flag stays set until the parse ends, which lets ParseOneQzeExpr tell a string that ran
    // short from other failures.
    g_bounds.truncated = true;
    return false;
}

uint32_t Load32(const unsigned char* p, bool swap) {
    uint32_t v;
    // Tokens have no alignment in the string, so the value is copied out rather than read through
    // a cast pointer.
    std::memcpy(&v, p, 4);
    return swap ? __builtin_bswap32(v) : v;
}
uint16_t Load16(const unsigned char* p, bool swap) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return swap ? __builtin_bswap16(v) : v;
}
// 64-bit values: two words, the first the high one when swapped.
uint64_t Load64(const unsigned char* p, bool swap) {
    if (swap) return (uint64_t{Load32(p, true)} << 32) | Load32(p + 4, true);
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Gives null when the allocation fails. Place accepts that null and reports it, which is why
// callers nest the two calls without a check between them.
EBCInfo* NewItem(uint32_t kind, uint32_t value) {
    auto* e = static_cast<EBCInfo*>(qwrCalloc(1, sizeof(EBCInfo), "qwrRealObject::ParseOneQzeExpr"));
    if (e) {
        e->kind = kind;
        e->value = value;
    }
    return e;
}

// Clears the slot after freeing it, so that a later Place, Drop or sweep over the array does not
// free the same item twice.
void Drop(EBCInfo** items, int i) {
    if (i < 0 || i >= g_bounds.capacity) return;
    qwrFree(items[i]);
    items[i] = nullptr;
}

// Puts a new item at index i of the caller's array: false when i is outside
// it or memory is exhausted.
bool Place(EBCInfo** items, int i, EBCInfo* e) {
    // Takes over the item in every case: it is either stored or freed here, so a caller has
    // nothing to release after a false result.
    if (!e) return false;
    if (i < 0 || i >= g_bounds.capacity) {
        qwrFree(e);
        return false;
    }
    // The previous occupant is freed, so the caller's array must start out with null entries;
    // uninitialised ones would be passed to qwrFree.
    qwrFree(items[i]);
    items[i] = e;
    return true;
}

}  // namespace

qwaxRC qwrRealObject::ProcessOneQzeSignal(char print, unsigned char*& cursor, EBCInfo** items, int index) {
    if (!cursor || !Has(cursor, 4)) return -1;
    const bool swap = data20 != nullptr && data20->machine_endian_type == 1;
    const int32_t idcode = static_cast<int32_t>(Load32(cursor, swap));
    cursor += 4;
    if (print) {
        // Print mode returns before the array is touched, so it works with no item array. The
        // cursor has moved by then in both modes.
        std::fprintf(stderr, "var(%d) ", idcode);
        return 0;
    }
    return Place(items, index, NewItem(QWR_EBC_SIGNAL, static_cast<uint32_t>(idcode))) ? 0 : -1;
}

qwaxRC qwrRealObject::ProcessOneQzeConst(char print, unsigned char*& cursor, EBCInfo** items, int index) {
    if (!cursor || !Has(cursor, 1)) return -1;
    const bool swap = data20 != nullptr && data20->machine_endian_type == 1;
    // The cursor itself moves only after the type and the size have been checked, so a refused
    // constant leaves it on its type byte.
    const unsigned char type = cursor[0];
    const unsigned char* v = cursor + 1;
    size_t size = 0;
    switch (type) {
        // For this type the 4 bytes are just the length word; the bytes that follow it get their
        // own check below.
        case 0x80: size = 4; break;
        case 0x84: case 0xA4: size = 1; break;
        case 0x88: case 0x90: case 0xA8: size = 4; break;
        case 0x8C: case 0x94: case 0xAC: size = 8; break;
        default:
            sysWarn("\nParseOneQzeExpr: unknown const type(%x).\n", type);
            return -1;
    }
    if (!Has(v, size)) return -1;
    if (type == 0x80) {
        // A logic constant: a length, then that many bytes.
        const uint32_t n = Load32(v, swap);
        // The length is compared with the bytes that remain before it is added to the pointer, so
        // an oversized n is refused here.
        if (!Has(v + 4, n)) return -1;
        if (print) std::fprintf(stderr, "const_logic(len=%u) ", n);
        cursor = const_cast<unsigned char*>(v + 4 + n);
        // No item is made in either mode, but ParseOneQzeExpr still counts the slot, so readers of
        // the array must expect a null entry among the items.
        return 0;
    }
    cursor = const_cast<unsigned char*>(v + size);
    if (print) {
        switch (type) {
            case 0x84: std::fprintf(stderr, "const_ubyte(%x) ", v[0]); break;
            case 0x88: std::fprintf(stderr, "const_uint(%u) ", Load32(v, swap)); break;
            case 0x8C: std::fprintf(stderr, "const_ulong(%llu) ", static_cast<unsigned long long>(Load64(v, swap))); break;
            case 0x90: {
                // The bytes are put in order as an integer first and the bit pattern is then
                // copied into the float; the double below is handled the same way.
                const uint32_t w = Load32(v, swap);
                float f;
                std::memcpy(&f, &w, 4);
                std::fprintf(stderr, "const_float(%f) ", static_cast<double>(f));
                break;
            }
            case 0x94: {
                const uint64_t w = Load64(v, swap);
                double f;
                std::memcpy(&f, &w, 8);
                std::fprintf(stderr, "const_double(%f) ", f);
                break;
            }
            case 0xA4: std::fprintf(stderr, "const_byte(%x) ", v[0]); break;
            case 0xA8: std::fprintf(stderr, "const_int(%d) ", static_cast<int32_t>(Load32(v, swap))); break;
            case 0xAC: std::fprintf(stderr, "const_long(%lld) ", static_cast<long long>(Load64(v, swap))); break;
            default: break;
        }
        return 0;
    }
    // Only integer constants become items; the others leave their slot empty.
    if (type != 0xA8) return 0;
    // The 32 bits are stored unsigned as they are: a constant of -1 is kept as 0xFFFFFFFF.
    return Place(items, index, NewItem(QWR_EBC_INT_CONST, Load32(v, swap))) ? 0 : -1;
}

qwaxRC qwrRealObject::ProcessOneQzeOperator(char print, unsigned char*& cursor, char& end, EBCInfo** items,
                                            int& index) {
    // Cleared before the first return, so a failed read is not taken for the end of the
    // expression.
    end = 0;
    if (!cursor || !Has(cursor, 2)) return -1;
    const bool swap = data20 != nullptr && data20->machine_endian_type == 1;
    // The two top bits mark the token as an operator and are masked off: 0xC015 becomes 0x15, or
    // 21, BIT_AND.
    const uint32_t code = Load16(cursor, swap) & 0x3FFFu;
    const bool ends = code == kOpExpEnd || code == kOpAExpEnd;
    // An end operator's second byte counts as the rest of the expression.
    cursor += ends ? 1 : 2;
    end = ends ? 1 : 0;
    if (print) {
        if (code < kOpCount) std::fprintf(stderr, "op(%u,%s) ", code, kOpNames[code]);
        else std::fprintf(stderr, "op(%u,invalid!) ", code);
        return 0;
    }
    if (!Place(items, index, NewItem(QWR_EBC_OPERATOR, code))) return -1;
    // Safe to use because Place has just succeeded, so the index is inside the array and the slot
    // is not null.
    EBCInfo* op = items[index];
    switch (code) {
        // The logical, bitwise and gate forms of OR share one evaluator.
        case kOpOr: case kOpBitOr: case kOpGOr: op->eval = qwrQzeEvalTable.logic_or; return 0;
        case kOpBitNot: case kOpGNot: op->eval = qwrQzeEvalTable.logic_not; op->extra1 = 0; return 0;
        case kOpBitAnd: case kOpGAnd: op->eval = qwrQzeEvalTable.logic_and; return 0;
        case kOpGNand: op->eval = qwrQzeEvalTable.logic_nand; return 0;
        case kOpGNor: op->eval = qwrQzeEvalTable.logic_nor; return 0;
        // These items keep no evaluator. An end item is stored at index item_count but not
        // counted, because the parse loop stops before its increment; whoever frees the items must
        // look past the count.
        case kOpExpEnd: case kOpAExpEnd: case kOpConcat: return 0;
        case kOpSlice:
            // A slice leaves no item. Stepping back cancels the caller's increment: at index 5 the
            // index becomes 4, then 5 again, and the next token reuses that slot.
            Drop(items, index);
            --index;
            return 0;
        case kOpBusR: {
            // bus, range value, range value, BUS_R: one bus-range read item.
            Drop(items, index);
            // With BUS_R at index 7 the bus is at 4 and its range values at 5 and 6. An index
            // below 3 makes this negative, meaning too few operands came before.
            const int at = index - 3;
            // A null slot counts as a missing operand. A range value given as a constant other
            // than type 0xA8 made no item, so it ends up here too.
            if (at < 0 || !items[at] || !items[at + 1] || !items[at + 2]) {
                sysWarn("ProcessOneQzeOperator(): BUS_R without its three operands.\n");
                return -1;
            }
            items[at]->kind = QWR_EBC_BUS_RANGE;
            // Both range values must be copied before the drops below free the items that hold
            // them. The bus item keeps its own value and only changes kind.
            items[at]->extra1 = items[at + 1]->value;
            items[at]->extra2 = items[at + 2]->value;
            Drop(items, at + 1);
            Drop(items, at + 2);
            // The merged item becomes the current one, so in the example of index 7 the next token
            // goes to slot 5.
            index = at;
            return 0;
        }
        default:
            // Reached only when items are built: print mode has returned above, so a listing can
            // show operators that the evaluator items do not support.
            Drop(items, index);
            --index;
            if (code < kOpCount) {
                char text[64];
                std::snprintf(text, sizeof text, "op(%u,%s)", code, kOpNames[code]);
                sysWarn("ProcessOneQzeOperator(): Unsupported %s.\n", text);
            } else {
                sysWarn("ProcessOneQzeOperator(): Unsupported op(%u).\n", code);
            }
            return -1;
    }
}

// Returns 0 only when the end operator closes the string exactly at length. Unless printing, items
// must have length entries, all null at the start. After a failure the items already placed stay
// in the array for the caller to free.
qwaxRC qwrRealObject::ParseOneQzeExpr(char print, EBCInfo** items, unsigned char* bytes, unsigned int length,
                                      int& item_count) {
    item_count = 0;
    if (!bytes || (!print && !items)) return -1;
    const ParseBounds saved = g_bounds;
    // Every item takes at least two bytes: an array of length entries holds
    // them all.
    g_bounds.end = bytes + length;
    // Clamped because the capacity is compared with int indexes; a length above 0x7FFFFFFF would
    // turn negative.
    g_bounds.capacity = static_cast<int>(length < 0x7FFFFFFFu ? length : 0x7FFFFFFFu);
    g_bounds.truncated = false;
    unsigned char* cur = bytes;
    qwaxRC rc = 0;
    bool short_string = false;
    for (;;) {
        if (!Has(cur, 1)) {
            short_string = true;  // the string ends before its end operator
            break;
        }
        // The top two bits choose the token: 0x00 to 0x7F is a signal, 0x80 to 0xBF a constant,
        // 0xC0 to 0xFF an operator.
        const unsigned cls = cur[0] >> 6;
        char end = 0;
        if (cls <= 1) rc = ProcessOneQzeSignal(print, cur, items, item_count);
        else if (cls == 2) rc = ProcessOneQzeConst(print, cur, items, item_count);
        else rc = ProcessOneQzeOperator(print, cur, end, items, item_count);
        // Leaving before the increment keeps the end operator out of item_count.
        if (rc != 0 || end) break;
        ++item_count;
    }
    // A read refused inside one of the token methods also counts as a short string and so gets the
    // length message.
    short_string = short_string || g_bounds.truncated;
    g_bounds = saved;
    // The cursor stands on the second byte of the end operator, hence the extra 1: a signal and an
    // end operator leave it at 5, giving 6 for a string of 6 bytes.
    const unsigned parsed = static_cast<unsigned>(cur - bytes + (short_string ? 0 : 1));
    // Bytes left over after the end operator are an error as well. Other failures keep their rc
    // without this message.
    if (short_string || (rc == 0 && parsed != length)) {
        sysWarn("\nParseOneQzeExpr(): len(%u) != parsed_len(%u). Parsing error.\n", length, parsed);
        rc = -1;
    } else if (rc == 0 && print) {
        std::fprintf(stderr, " --> len = %u\n", parsed);
    }
    if (print) std::fprintf(stderr, "%s", kSeparator);
    return rc;
}

void qwrRealObject::PrintAllQzeExpr() {
    if (!qwrDisk::IsThereQze()) {
        std::fprintf(stderr, "This QWAX file has no QZE expressions.\n");
        return;
    }
    const qwaxFlushHdr& f = data20->flush_hdr;
    std::fprintf(stderr, "<----------- Begin of QZE expr table ----------->\n\n");
    std::fprintf(stderr, "qze_var_count = %llu\n",
                 static_cast<unsigned long long>((uint64_t{f.qze_var_count_hi} << 32) | f.qze_var_count));
    std::fprintf(stderr, "%s", kSeparator);
    // The callback has no result to stop the walk with, so once this is set the remaining elements
    // are passed over.
    bool stop = false;
    data20->qze.offsets.ForEach([&](const qwrQzeOffsetElem& e) {
        if (stop) return;
        std::fprintf(stderr, "var_idcode = %lld, qze_start_off = %d\n", static_cast<long long>(e.idcode),
                     static_cast<int>(e.start));
        unsigned char* bytes = nullptr;
        unsigned length = 0;
        if (qwrDisk::GetQzeExprByVarIdcode(e.idcode, bytes, length) != 0) {
            // A damaged area ends the dump; the bytes stay the reader's.
            std::fprintf(stderr, "Get Var(%lld) expr failed\n", static_cast<long long>(e.idcode));
            stop = true;
            return;
        }
        // The parser takes an array of one entry per byte.
        auto** items = static_cast<EBCInfo**>(qwrCalloc(length != 0 ? length : 1, sizeof(EBCInfo*), "qwrRealObject::PrintAllQzeExpr"));
        if (items == nullptr) {
            stop = true;
            return;
        }
        int count = 0;
        // The result is ignored: an expression that fails to parse does not end the dump, while
        // one that cannot be fetched does.
        ParseOneQzeExpr(1, items, bytes, length, count);
        // Sweeps the whole array instead of count entries, since slots at or past the count can be
        // in use when items are built.
        for (unsigned i = 0; i < length; ++i) qwrFree(items[i]);
        qwrFree(items);
    });
    std::fprintf(stderr, "\n<-----------  End of QZE expr table  ----------->\n");
}

// The class qualifier matters: without it the method would call itself.
void qwrRealObject::PrintAllQzeOffset() { qwrDisk::PrintAllQzeOffset(); }

qwaxRC qwrRealObject::GetQzeExprByVarIdcode(int idcode, unsigned char*& bytes, unsigned int& length) {
    return qwrDisk::GetQzeExprByVarIdcode(idcode, bytes, length);
}
