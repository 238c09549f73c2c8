// Names of the header enumerations and the queries that interpret them.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "sys/messages.h"

namespace {

// A printer's text in its own buffer, replaced by the printer's next call.
template <size_t N>
const char* put(char (&buffer)[N], const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// N is deduced from the array argument, so vsnprintf is bounded by the real buffer size: longer
// text is cut and still ends in a null. The printers below pass function-local statics, so two
// calls of one printer inside a single output statement yield the same pointer and the same text.
template <size_t N>
const char* put(char (&buffer)[N], const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buffer, N, fmt, ap);
    va_end(ap);
    return buffer;
}

// A name from a table indexed by value, or the fallback.
template <size_t N>
const char* nameOf(const char* const (&table)[N], int v, const char* fallback) {
    // A value outside the table and a null hole inside it both give the fallback. In the file type
    // table 15 hits a hole and 19 lies past the end, and both read "unknown".
    return v >= 0 && static_cast<size_t>(v) < N && table[v] != nullptr ? table[v] : fallback;
}

// The index is the stored time unit. Entry 0 is a hole and each later entry is a tenth of the one
// before: 1 is 100s, 4 is 100ms, 18 is 1fs.
constexpr const char* kTimeUnits[] = {nullptr, "100s", "10s",  "1s",   "100ms", "10ms", "1ms",
                                      "100us", "10us", "1us",  "100ns", "10ns",  "1ns",  "100ps",
                                      "10ps",  "1ps",  "100fs", "10fs", "1fs"};

}  // namespace

const char* qwrDisk::FileTypeToStr(int v) {
    // The position is the file type value, so the three nulls must stay: they keep 15 to 17
    // unnamed and "user_defined_db" at 18.
    static constexpr const char* names[] = {"verilog",         "ozix_or_mentor",   "spice",
                                            "xp",              "rawfile",          "wfm",
                                            "vhdl",            "verilog_and_vhdl", "ebc_verilog",
                                            "ebc_vhdl",        "ebc_verilog_vhdl", "ikos_verilog",
                                            "ikos_vhdl",       "ikos_verilog_and_vhdl", "verilog_quorbit",
                                            nullptr,           nullptr,            nullptr,
                                            "user_defined_db"};
    static char buffer[32];
    return put(buffer, "%s", nameOf(names, v, "unknown"));
}

bool qwrDisk::IsItComputedFileType(int fileType) {
    // Both ranges are inclusive. The first rests on the order of the enumerators, so a file type
    // inserted between its two ends would count as computed too. The numbers 15 to 17 are the ones
    // FileTypeToStr has no name for.
    return (fileType >= qwaxFT_ebc_verilog && fileType <= qwaxFT_ikos_verilog_and_vhdl) ||
           (fileType >= 15 && fileType <= 17);
}

const char* qwrDisk::EndianToStr(int v) {
    // Index 0 is a hole, so 0 reads "unknown" just like a value past 2.
    static constexpr const char* names[] = {nullptr, "little", "big"};
    static char buffer[16];
    return put(buffer, "%s", nameOf(names, v, "unknown"));
}

const char* qwrDisk::OEMIdToStr(int v) {
    static char buffer[16];
    // Compared one by one instead of looked up by index, so the enumerators need not be small or
    // consecutive.
    const char* name = v == qwaxOEM_HALCO       ? "HALCO"
                       : v == qwaxOEM_CODESIGN  ? "CODESIGN"
                       : v == qwaxOEM_SPIRATECH ? "SPIRATECH"
                                                : "UNKNOWN";
    return put(buffer, "%s", name);
}

const char* qwrDisk::FileStatusToStr(int v) {
    static constexpr const char* names[] = {"finished", "interactive", "batch"};
    static char buffer[16];
    return put(buffer, "%s", nameOf(names, v, "unknown"));
}

const char* qwrDisk::SimTypeToStr(int v) {
    static constexpr const char* names[] = {"unknown", "ius", "qsm", "qsm_mx", "modelsim", "tqapp"};
    static char buffer[16];
    // "unknown" is the name of the stored value 0, while "illegal" marks a value outside the
    // table.
    return put(buffer, "%s", nameOf(names, v, "illegal"));
}

const char* qwrDisk::DumperTypeToStr(int v) {
    static constexpr const char* names[] = {"unspecified",
                                            "qwax_checker",
                                            "tervix_inflation_dabre",
                                            "sva_transaction_evaluator",
                                            "tervix_inflation_tovin",
                                            "tervix_replay",
                                            nullptr,
                                            "aliascom_ibm",
                                            "tervix_qze",
                                            "tandrelix_fv",
                                            "tandrelix_fv_de"};
    static char buffer[40];
    // The null fallback tells a missing name from a found one, so the raw number can be shown.
    // Both 6, a hole, and 11, past the end, take this path and give "illegal (6)" and "illegal
    // (11)".
    const char* name = nameOf(names, v, nullptr);
    return name ? put(buffer, "%s", name) : put(buffer, "illegal (%d)", v);
}

const char* qwrDisk::PowerTypeToStr(int v) {
    static constexpr const char* names[] = {"no_power", "qsm_ppi", "qsm_krona", "qsm_ppi_with_postfix",
                                            "vexa_qsm_ppi", "unknown"};
    static char buffer[32];
    // Only the stored value 5 reads "unknown"; a value outside the table, such as 6, is shown as
    // "no_power".
    return put(buffer, "%s", nameOf(names, v, "no_power"));
}

const char* qwrDisk::UFETagToStr(int v) {
    static constexpr const char* names[] = {"no_ufe", "has_ufe", "mix_ufe"};
    static char buffer[16];
    // A value outside the table reads the same as 0, here and in the two tag printers that follow.
    return put(buffer, "%s", nameOf(names, v, "no_ufe"));
}

const char* qwrDisk::QSMTagToStr(int v) {
    static constexpr const char* names[] = {"no_qsm_naming", "has_qsm_naming", "mix_qsm_naming"};
    static char buffer[24];
    return put(buffer, "%s", nameOf(names, v, "no_qsm_naming"));
}

const char* qwrDisk::DesignTagToStr(int v) {
    static constexpr const char* names[] = {"no_tag", "digital", "analog_mix", "analog_mix_opt"};
    static char buffer[24];
    return put(buffer, "%s", nameOf(names, v, "no_tag"));
}

const char* qwrDisk::IndptVarToStr(int v) {
    static constexpr const char* names[] = {"none",    "time_domain", "freq_domain", "voltage",
                                            "current", "temperature", "parameter"};
    static char buffer[40];
    // The number is printed behind the name so that a value without a name can still be
    // identified: 1 gives "time_domain(1)" and 9 gives "unknown(9)".
    return put(buffer, "%s(%d)", nameOf(names, v, "unknown"), v);
}

const char* qwrDisk::FileXTagTypeToStr(unsigned v) {
    static constexpr const char* names[] = {"uint64", "unknown", "double", "float"};
    static char buffer[32];
    // The parameter is unsigned, so the upper bound is the only check needed. The 4 has to follow
    // the length of the table.
    return put(buffer, "%s(%u)", v < 4 ? names[v] : "unexpected", v);
}

const char* qwrDisk::QwaxOffToStr(const char* path, const qwaxOff& off, IJoinedFile* container) {
    static char buffer[80];
    int magic;
    // The file is opened to questions only as a gate: the magic number it returns is not used, and
    // the words of the offset are combined the same way for each accepted file.
    if (!IsQWAX(path, &magic, container)) return put(buffer, "unknown endian(%d)!", 0);
    // Header offsets are held in host order: word 0 is the low word.
    const uint64_t value = (uint64_t{off.word[1]} << 32) | off.word[0];
    // Word 1 = 1 and word 0 = 2 give "(1 2) or (4294967298)". The words are printed signed, so a
    // low word of 0xFFFFFFFF shows as -1 while the combined value still counts it as 4294967295.
    return put(buffer, "(%d %d) or (%" PRId64 ")", static_cast<int>(off.word[1]), static_cast<int>(off.word[0]),
               static_cast<int64_t>(value));
}

// Unlike QwaxOffToStr, this takes words whose order depends on endianType. Words {2, 1} print as
// "(1 2) or (4294967298)" for little endian and as "(2 1) or (8589934593)" for big endian.
const char* qwrDisk::QwaxLogUOffToStr(int endianType, const qwaxLogUOff& off) {
    static char buffer[80];
    const uint32_t w0 = off.word[0], w1 = off.word[1];
    if (endianType == qwaxET_little)
        return put(buffer, "(%u %u) or (%" PRIu64 ")", w1, w0, (uint64_t{w1} << 32) | w0);
    if (endianType == qwaxET_big)
        return put(buffer, "(%u %u) or (%" PRIu64 ")", w0, w1, (uint64_t{w0} << 32) | w1);
    return put(buffer, "unknown endian(%d)!", endianType);
}

void qwrDisk::__PrintBirthTime(int endianType, uint32_t word0, uint32_t word1) {
    // The high word is printed first in both orders: it is word1 in a little endian pair and word0
    // in a big endian one.
    if (endianType == qwaxET_little) {
        std::fprintf(stderr, "birth time         : (%u %u)\n", word1, word0);
    } else if (endianType == qwaxET_big) {
        std::fprintf(stderr, "birth time         : (%u %u)\n", word0, word1);
    } else {
        sysWarn("machine_endian_type confused in __PrintBirthTime(), file error.\n");
    }
}

qwaxXTagType qwrDisk::GetXTagType() {
    if (qwaxIsMagic20(magic) && data20 != nullptr) {
        const unsigned encoding = data20->flush_hdr.file_xtag_type;
        // The stored codes are the indexes of the table in FileXTagTypeToStr. Code 1 and codes
        // above 3 leave a debug message and fall back to uint64, so the caller gets a usable type
        // in each case.
        switch (encoding) {
            case 0:
                return qwaxXT_uint64;
            case 2:
                return qwaxXT_double;
            case 3:
                return qwaxXT_float;
            case 1:
                qwrDBGPrintf("GetXTagType(): unknown file xtag type.\n");
                qwrDBGPrintf("GetXTagType(): the QWAX file might have no VC.\n");
                return qwaxXT_uint64;
            default:
                qwrDBGPrintf("GetXTagType(): unexpected file_xtag_type(%u).\n", encoding);
                return qwaxXT_uint64;
        }
    }
    // Reached also when the magic is a 2.x one but the reader data is absent; that case takes the
    // second warning.
    if (magic == QWAX_MAGIC_1X) {
        sysWarn("GetXTagType() should not be called for QWAX 1.x.\n");
    } else {
        sysWarn("Mage num confused in GetXTagType(), file error.\n");
    }
    return qwaxXT_uint64;
}

const char* qwrDisk::GetTimeUnit() {
    if (qwaxIsMagic20(magic) && data20 != nullptr) {
        const unsigned unit = data20->fixed_hdr.time_unit;
        // The lower bound keeps the null entry 0 from being returned. Units 0 and 19 both give an
        // empty string, so the result is never null.
        return unit >= 1 && unit < std::size(kTimeUnits) ? kTimeUnits[unit] : "";
    }
    if (magic != QWAX_MAGIC_1X) sysWarn("Magic num confused in GetTimeUnit(), file error.\n");
    return "";
}

bool qwrDisk::IsDeltaCycleMode() {
    // Any nonzero byte counts as on.
    if (qwaxIsMagic20(magic) && data20 != nullptr) return data20->fixed_hdr.delta_cycle_mode != 0;
    if (magic != QWAX_MAGIC_1X) sysWarn("Maigc num confused in IsDeltaCycleMode(), file error.\n");
    return false;
}

bool qwrDisk::qwrHasSpecialDumping(qwaxDumpType type) {
    // No warning here: a file without 2.x reader data simply has no special dumping.
    if (!qwaxIsMagic20(magic) || data20 == nullptr) return false;
    const qwaxFlushHdr& f = data20->flush_hdr;
    switch (type) {
        case qwaxDump_e_var:
            return f.got_e_var != 0;
        case qwaxDump_sc_var:
            return f.got_sc_var != 0;
        case qwaxDump_stream_var:
            return f.got_stream_var != 0;
        case qwaxDump_property_var:
            return f.got_property_var != 0;
        case qwaxDump_bus_var:
            return f.got_bus_var != 0;
        case qwaxDump_special_5:
            return f.got_special_dump_5 != 0;
    }
    // The switch has no default, so this is reached only by a value that matches none of the
    // cases. A new dump type needs its own case and flag.
    sysWarn("qwrHasSpecialDumping: Unknown dump type(%u).\n", static_cast<unsigned>(type));
    return false;
}
