// Small routines shared by several subsystems.
#include "sys/misc.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sys/shrmem.h"

namespace {

// Names of the QZE expression operators, by operator code.
const char* const kExpOpNames[] = {
    "QWAX_EXP_END", "QWAX_AEXP_END", "ERROR", "IGNORE", "ESSENTIAL", "TBD", "WIRE", "WAND", "WOR", "TRI0",
    "TRI1", "REVERT", "CONST", "NULL_VAL", "DELAY", "UMINUS", "NOT", "AND", "OR", "ELSE", "BIT_NOT",
    "BIT_AND", "BIT_OR", "BIT_XOR", "BIT_XNOR", "RDU_AND", "RDU_OR", "RDU_NAND", "RDU_NOR", "RDU_XOR",
    "RDU_XNOR", "G_AND", "G_NAND", "G_OR", "G_NOR", "G_XOR", "G_XNOR", "G_NOT", "G_BUF", "G_BUFIF0",
    "G_BUFIF1", "G_NOTIF0", "G_NOTIF1", "NMOS", "PMOS", "CMOS", "PULLDOWN", "PULLUP", "CONCAT", "SCONCAT",
    "MCONCAT", "MULT", "ADD", "SUB", "DIV", "MOD", "EQ", "NE", "caseEQ", "caseNE", "LT", "LE", "GT", "GE",
    "LSHIFT", "RSHIFT", "VL_SRA", "CONDITIONAL", "EQZ", "EQXZ", "CASE", "CASEZ", "CASEX", "CMUX", "ASSIGN",
    "THRU", "SLICE", "MUX2", "BUS_R", "BUS_RA", "BUS_RD", "BUS_W", "BUS_WA", "BUS_WD", "ZERO_EXT",
    "SIGN_EXT", "POSEDGE", "NEGEDGE", "EVENT", "EVENT_OR", "COMB_UDP", "VH_EVENT", "VH_STABLE",
    "VH_LASTVALUE", "VH_CASE", "VH_BV_EQ", "VH_BV_NE", "VH_BV_LT", "VH_BV_LE", "VH_BV_GT", "VH_BV_GE",
    "VH_SLL", "VH_SRL", "VH_SLA", "VH_SRA", "VH_ROL", "VH_ROR", "VH_BIT_AND", "VH_BIT_OR", "VH_BIT_NAND",
    "VH_BIT_NOR", "VH_BIT_XOR", "VH_BIT_XNOR", "VH_BIT_NOT", "VH_RISEEDGE", "VH_FALLEDGE", "VH_TO_BIT_VEC",
    "VH_TO_X01", "VH_TO_X01Z", "VH_TO_UX01", "VH_IS_X", "VH_RDU_STD", "VH_STD_LOGIC", "VH_CONCAT_EE",
    "VH_CONCAT_AE", "VH_CONCAT_EA", "VH_CONCAT_AA", "VH_UMINUS", "VH_ADD", "VH_SUB", "VH_MULT", "VH_DIV",
    "VH_MOD", "VH_REM", "VH_ABS", "VH_ARI_ABS", "VH_STARSTAR", "VH_EQ", "VH_NE", "VH_LT", "VH_LE", "VH_GT",
    "VH_GE", "VH_STD_MATCH", "VH_TO_01", "VH_TO_INT", "VH_RESIZE", "VH_EQ_STD_ARI", "VH_NE_STD_ARI",
    "VH_LT_STD_ARI", "VH_LE_STD_ARI", "VH_GT_STD_ARI", "VH_GE_STD_ARI", "VH_EQS_STD_ARI", "VH_NES_STD_ARI",
    "VH_LTS_STD_ARI", "VH_LES_STD_ARI", "VH_GTS_STD_ARI", "VH_GES_STD_ARI", "VH_EXT", "VH_SXT", "VH_ADD_S",
    "VH_SUB_S", "VH_MULT_S", "VH_EQ_STD_ARI_S", "VH_NE_STD_ARI_S", "VH_LT_STD_ARI_S", "VH_LE_STD_ARI_S",
    "VH_GT_STD_ARI_S", "VH_GE_STD_ARI_S", "VH_EQS_STD_ARI_S", "VH_NES_STD_ARI_S", "VH_LTS_STD_ARI_S",
    "VH_LES_STD_ARI_S", "VH_GTS_STD_ARI_S", "VH_GES_STD_ARI_S", "VH_ARI_ABS_S", "VH_TO_INT_S",
    "VH_STD2POS", "VH_VAL2STD", "VH_FORCE_ZERO", "VH_RDU_AND", "VH_RDU_NAND", "VH_RDU_OR", "VH_RDU_NOR",
    "VH_RDU_XOR", "VH_RDU_XNOR", "CF_VT_MUX", "CF_VT_DECODE", "G_mAND", "G_mNAND", "G_mOR", "G_mNOR",
    "G_mXOR", "G_mXNOR", "S_SLICE", "mAND", "mOR", "MAX_FOR_DEBUG"
};
constexpr int kExpOpCount = static_cast<int>(sizeof kExpOpNames / sizeof kExpOpNames[0]);
// A name added or dropped in the table stops the build here, since it would shift the later names
// onto the wrong codes. Two names swapped would pass, so the order still has to be kept by hand.
static_assert(kExpOpCount == 199, "one name per operator code 0..198");

// The longest name has 16 characters, so a valid code needs at most 25 bytes with its zero, as
// does the most negative int in the invalid form. A much longer name would be cut by snprintf.
char expOpNameBuf[48];

bool InList(unsigned code, const unsigned char* list, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (list[i] == code) return true;
    return false;
}

bool InRange(unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; }

// What a byte of a value means under an encoding code.
enum class XZScan { None, NineState, Code53, Code54, Code55, Code56, FourState };

// The order of the tests matters: 35 to 38 and 53 to 56 lie inside 32 to 64, so they must be
// picked out before that range yields None. For example, 36 gives NineState, 40 None, 54 Code54
// and 70 FourState; 600 gives FourState when flag is nonzero and None when it is zero.
XZScan ScanKind(unsigned code, char flag) {
    if (InRange(code, 35, 38)) return XZScan::NineState;
    switch (code) {
        case 53: return XZScan::Code53;
        case 54: return XZScan::Code54;
        case 55: return XZScan::Code55;
        case 56: return XZScan::Code56;
        default: break;
    }
    if (InRange(code, 32, 64)) return XZScan::None;
    if (code >= 512 && !flag) return XZScan::None;
    return XZScan::FourState;
}

// Walks the name as the splitter copies it: "/." separates two parts, "//"
// stands for one '/'. Counting and copying use this one rule, so the part
// count always matches the parts written.
template <typename OnSep, typename OnChar>
void WalkSNStr(const char* text, OnSep onSep, OnChar onChar) {
    // The loop header has no step, because each branch advances by what it consumed: two
    // characters for a pair, one otherwise.
    for (size_t i = 0; text[i];) {
        // Looking one character ahead reads at worst the terminating zero, as text[i] is nonzero
        // here. Pairs are taken from the left: "a/.b//c" gives the parts "a" and "b/c", while
        // "//." gives "/." as plain text and no separator. A '/' before any other character is
        // copied as it stands.
        if (text[i] == '/' && text[i + 1] == '.') {
            onSep();
            i += 2;
        } else if (text[i] == '/' && text[i + 1] == '/') {
            onChar('/');
            i += 2;
        } else {
            onChar(text[i]);
            i += 1;
        }
    }
}

}  // namespace

int qwaxGetExpOpName(int op, const char** name) {
    int rc = 0;
    if (op >= 0 && op < kExpOpCount) {
        std::snprintf(expOpNameBuf, sizeof expOpNameBuf, "op(%d,%s)", op, kExpOpNames[op]);
    } else {
        std::snprintf(expOpNameBuf, sizeof expOpNameBuf, "op(%d,invalid!)", op);
        rc = -1;
    }
    // A null name is accepted; the return code still tells whether the operator code is valid.
    if (name) *name = expOpNameBuf;
    return rc;
}

int qwaxFileTypeHasExtVarType(unsigned fileType, char* flag, char flagByte) {
    char has;
    int rc = 0;
    if (fileType > 18) {
        has = 0;
        rc = -1;
    } else if (InRange(fileType, 1, 5)) {
        has = 0;
    } else if (fileType == 14) {
        // Normalised, so that the caller sees 0 or 1 whatever nonzero byte was passed.
        has = flagByte ? 1 : 0;
    } else {
        has = 1;
    }
    if (flag) *flag = has;
    return rc;
}

bool qwaxVarTypeKeepsAllVC(unsigned varType, unsigned fileType, unsigned dataTypeIdcode) {
    static const unsigned char kKept[] = {0,  3,  18, 28, 29, 30, 31, 37, 38, 42, 47, 48, 49, 53,
                                          54, 55, 56, 57, 58, 59, 60, 61, 62};
    // The low six bits alone select the type, so 0x43 is treated like 3.
    unsigned code = varType & 0x3F;
    if (fileType == 2) return true;
    if (fileType == 1) return code != 0;
    if (fileType == 0 || InRange(fileType, 6, 14) || fileType == 18) {
        // Code 24 is not in kKept, so it is kept in file type 14 alone, and there unless the data
        // type idcode is 248. This test must come before the list lookup, which would answer
        // false.
        if (fileType == 14 && code == 24) return dataTypeIdcode != 248;
        return InList(code, kKept, sizeof kKept);
    }
    return false;
}

bool qwaxVarTypeKeepsGlitch(unsigned varType, unsigned fileType) {
    static const unsigned char kFiltered[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                              13, 14, 15, 16, 17, 19, 20, 21, 22, 24, 28, 32, 33,
                                              34, 35, 36, 43, 46, 50, 51, 52, 63};
    // File types 1 to 5, 15 to 17 and those above 18 report false whatever the var type. For the
    // others the list names the codes that are filtered, so a code missing from it, such as 18 or
    // 23, is kept.
    if (!(fileType == 0 || InRange(fileType, 6, 14) || fileType == 18)) return false;
    return !InList(varType & 0x3F, kFiltered, sizeof kFiltered);
}

void qwaxFindXZInValue(int length, const char* value, unsigned code, char flag, char* hasX,
                       char* hasZ) {
    // The flags are set but not cleared here, so the caller must zero them first. With a null
    // pointer, a kind of None or a length of zero or less they stay as they were.
    if (!value || !hasX || !hasZ) return;
    XZScan kind = ScanKind(code, flag);
    if (kind == XZScan::None) return;
    for (int i = 0; i < length; ++i) {
        if (*hasX && *hasZ) return;
        unsigned char b = static_cast<unsigned char>(value[i]);
        switch (kind) {
            case XZScan::NineState:
                if (b == 0 || b == 1 || b == 5 || b == 8) *hasX = 1;
                else if (b == 4) *hasZ = 1;
                break;
            case XZScan::Code53:
                // This encoding has no byte that counts as high-impedance, so the first unknown
                // settles the result and the scan can end. Code55 does the same.
                if (b == 0) {
                    *hasX = 1;
                    return;
                }
                break;
            case XZScan::Code54:
                if (b == 0) *hasX = 1;
                else if (b == 3) *hasZ = 1;
                break;
            case XZScan::Code55:
                if (b == 0 || b == 1) {
                    *hasX = 1;
                    return;
                }
                break;
            case XZScan::Code56:
                if (b == 0 || b == 1) *hasX = 1;
                else if (b == 4) *hasZ = 1;
                break;
            case XZScan::FourState:
                if (b == 2) *hasX = 1;
                else if (b == 3) *hasZ = 1;
                break;
            case XZScan::None:
                return;
        }
    }
}

// The first walk counts separators to size the buffer, the second writes the parts. The returned
// record lies inside buf, so it must not be freed by itself and is lost once buf is reused, moved
// or released.
qwaxSNStr* qwaxGetSNStrByStr(const char* text, char*& buf, int& bufLen) {
    if (!text) return nullptr;
    size_t len = std::strlen(text);
    size_t seps = 0;
    WalkSNStr(text, [&] { ++seps; }, [](char) {});
    // The copied text, up to 7 bytes to the boundary, the record and its part
    // array.
    size_t need = len + 1 + 7 + sizeof(qwaxSNStr) + sizeof(char*) * (seps + 1);
    // The size has to fit bufLen, which is an int.
    if (need > static_cast<size_t>(INT_MAX)) return nullptr;
    size_t have = bufLen > 0 ? static_cast<size_t>(bufLen) : 0;
    if (!buf || have < need) {
        // The text may lie in the buffer itself (a part of an earlier result).
        uintptr_t t = reinterpret_cast<uintptr_t>(text), b = reinterpret_cast<uintptr_t>(buf);
        // Worked out before the reallocation, which may move the block and end the old address's
        // validity.
        bool inside = buf && t >= b && t < b + have;
        char* grown = static_cast<char*>(qwaxShrRealloc(buf, need));
        if (!grown) return nullptr;
        // The text keeps its offset in the moved block, so reading goes on from the new copy.
        if (inside) text = grown + (t - b);
        buf = grown;
        bufLen = static_cast<int>(need);
    }
    // The copy never writes ahead of what it reads, so a text inside the
    // buffer is copied safely.
    char* w = buf;
    WalkSNStr(text, [&] { *w++ = '\0'; }, [&](char c) { *w++ = c; });
    *w++ = '\0';
    // Adding 7 and clearing the low three bits rounds up to a multiple of 8: an address ending in
    // 6 moves up by 2, one already aligned stays. The size computed above reserves those 7 bytes.
    uintptr_t at = (reinterpret_cast<uintptr_t>(w) + 7) & ~static_cast<uintptr_t>(7);
    auto* rec = reinterpret_cast<qwaxSNStr*>(at);
    rec->part = reinterpret_cast<char**>(rec + 1);
    rec->count = static_cast<int>(seps + 1);
    char* p = buf;
    // Each part starts one past the previous part's zero. Empty parts work too: "/.a" yields ""
    // and "a".
    for (int k = 0; k < rec->count; ++k) {
        rec->part[k] = p;
        p += std::strlen(p) + 1;
    }
    return rec;
}

// Both ends belong to the range; when range[0] is greater than range[1], no value matches.
bool IsIntInRange(const int range[2], int value) { return range[0] <= value && value <= range[1]; }

bool IsDoubleInfinite(double d) { return std::isinf(d); }

// 1.0 and the next double above it have patterns one apart, so they match. NaNs with identical
// bits match as well, unlike under ==. In the test below, 1 is subtracted from the larger pattern,
// which cannot be the smallest integer.
bool sysDoubleNearlyEqual(double a, double b) {
    int64_t ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    // Adjacent patterns, tested without overflow at the ends of the range.
    return ia == ib || (ia > ib && ib == ia - 1) || (ib > ia && ia == ib - 1);
}

int XorBytes(void* dst, const void* src, size_t count) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    uintptr_t ud = reinterpret_cast<uintptr_t>(d), us = reinterpret_cast<uintptr_t>(s);
    // Half-open ranges are compared, so buffers that merely touch do not overlap, while equal
    // pointers do when count is nonzero.
    bool overlap = ud < us + count && us < ud + count;
    size_t i = 0;
    if (!overlap) {
        // Whole blocks are used for separate buffers because a block loads its source bytes before
        // storing any result. With dst one byte after src, the byte loop reads source bytes it has
        // already changed, and blocks would give another result. memcpy keeps unaligned pointers
        // valid.
        for (; i + 32 <= count; i += 32) {
            uint64_t a[4], b[4];
            std::memcpy(a, d + i, 32);
            std::memcpy(b, s + i, 32);
            for (int k = 0; k < 4; ++k) a[k] ^= b[k];
            std::memcpy(d + i, a, 32);
        }
    }
    // Handles the tail, or the full range when the buffers overlap. For 70 separate bytes the
    // blocks cover 64 and this loop the last 6.
    for (; i < count; ++i) d[i] ^= s[i];
    return 0;
}
