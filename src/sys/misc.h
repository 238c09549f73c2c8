// Small routines shared by several subsystems: names of QZE expression
// operators, var-type classification, unknown/high-impedance scanning, the
// scope-name splitter and number comparisons.
#pragma once

#include <cstddef>

// Points *name at a buffer of the library holding "op(%d,%s)" with the code
// and its name, and returns 0; codes outside 0..198 give "op(%d,invalid!)"
// and -1. The buffer is replaced by the next call.
int qwaxGetExpOpName(int op, const char** name);

// Whether the extended var-type codes (property and multi-dimensional-array
// vars) apply to files of a type: types 1-5 no, 14 the given flag byte, other
// types up to 18 yes; 0. Types above 18: *flag = 0 and -1.
int qwaxFileTypeHasExtVarType(unsigned fileType, char* flag, char flagByte);

// True when the redundant value changes of such a var are kept.
bool qwaxVarTypeKeepsAllVC(unsigned varType, unsigned fileType, unsigned dataTypeIdcode);
// True when glitch value changes of such a var are kept (not filtered).
bool qwaxVarTypeKeepsGlitch(unsigned varType, unsigned fileType);

// Scans a value stored one byte per bit for unknown and high-impedance states
// under the value's encoding code; sets *hasX / *hasZ to 1 when found. The scan
// stops once both are set.
void qwaxFindXZInValue(int length, const char* value, unsigned code, char flag, char* hasX,
                       char* hasZ);

// A hierarchical name split at its separators ("/" followed by "."), built in
// a growable buffer of the caller: the parts' texts lie at the start of the
// buffer, the record follows at the next 8-byte boundary, its part array right
// behind it.
struct qwaxSNStr {
    char** part;  // the part array
    int count;    // parts
};

// Builds the record for the text in buf (grown when shorter than needed, with
// bufLen updated). Null for a null text or buffer reference, or when the
// buffer cannot be grown (it is then left as it was).
qwaxSNStr* qwaxGetSNStrByStr(const char* text, char*& buf, int& bufLen);

// True when range[0] <= value <= range[1].
bool IsIntInRange(const int range[2], int value);
// True only for plus or minus infinity.
bool IsDoubleInfinite(double d);
// True when the bit patterns of the two doubles, read as signed 64-bit
// integers, differ by at most 1 (+0 and -0 are not nearly equal).
bool sysDoubleNearlyEqual(double a, double b);

// dst[i] ^= src[i] for count bytes; 0.
int XorBytes(void* dst, const void* src, size_t count);
