// Header and feature queries: flags and numbers of the four header parts,
// each behind the writer's feature level (the checkpoint number, cp) or the
// version number (v) from which the field exists, with the combining rule
// of a virtual object (reader/vrtlcombine.h), and the statics of the same
// kind.
//
// A 1.x object answers from the 1.x header kept in its 1.x reader data where
// the member's 1.x answer comes from the header; the members with a
// constant 1.x answer give that constant.
#include <bit>
#include <cstdio>
#include <cstring>

#include "file/IJoinedFile.h"
#include "file/qwrData.h"
#include "file/vfd.h"
#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "reader/vrtlcombine.h"
#include "sys/filesys.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/misc.h"
#include "sys/permstring.h"
#include "sys/qwaxoff.h"
#include "sys/vrtlfileinfo.h"

namespace {

constexpr unsigned kLatestMajor = 5;
constexpr unsigned kLatestMinor = 7;
// Versions are compared as major times ten plus minor, so 5 and 7 give 57. The scheme keeps its
// order only while the minor number has one digit: a minor of 10 would give the same number as the
// next major with minor 0.
constexpr unsigned kLatestVersion = kLatestMajor * 10 + kLatestMinor;
constexpr const char kCompressedVrtlMsg[] =
    "Compressed virtual file can only be opened on LINUX or LINUXAMD64 platform.\n";

// Just the value 1 marks a virtual object; another non-zero flag is handled as a real one.
bool Vrtl(const qwrRealObject* o) { return o->vrtl_flag == 1; }

// The header copy of a 2.x object or a virtual object's own copy.
const qwrData20* Hdr(const qwrRealObject* o) {
    // The virtual test comes first because a virtual object answers from its copy whatever its
    // magic is. That copy may be null, so callers test the result in both cases.
    if (Vrtl(o)) return o->data20;
    // A 1.x object gets null here, and most queries below turn that into their zero answer.
    return qwaxIsMagic20(o->magic) ? o->data20 : nullptr;
}

// The caller must have tested d for null.
uint32_t Cp(const qwrData20* d) { return d->fixed_hdr.checkpoint; }

// A byte of the extend-close part (0 when the file has none).
uint8_t XClose(const qwrData20* d, size_t off) {
    // Both tests are needed before the part is read. Since an absent part reads as 0, callers
    // can't tell it from a stored 0, and the ones that care decide by the checkpoint number.
    if (d->fixed_hdr.has_extend_close == 0 || d->fixed_hdr.hdr_blk_count == 0) return 0;
    return reinterpret_cast<const uint8_t*>(&d->extend_close_hdr)[off];
}
// The offset counts bytes in the struct as laid out in memory, so moving or resizing a field of
// the flush header changes which flag the literal offsets below read. The same holds for the fixed
// and extend-close parts.
uint8_t Flush(const qwrData20* d, size_t off) { return reinterpret_cast<const uint8_t*>(&d->flush_hdr)[off]; }
uint8_t Fixed(const qwrData20* d, size_t off) { return reinterpret_cast<const uint8_t*>(&d->fixed_hdr)[off]; }

// A flag byte of a 2.x header copy: non-zero (or == 1), behind a gate.
char FlagOf(const qwrRealObject* o, uint8_t (*part)(const qwrData20*, size_t), size_t off, uint32_t minCp = 0,
            bool eqOne = false) {
    // With part Flush, offset 228 and minCp 15, a file at checkpoint 14 answers 0 whatever the
    // byte holds, while at 15 a byte of 3 answers 1. With eqOne set, that 3 would answer 0, since
    // only an exact 1 counts there. The default minCp of 0 lets every checkpoint pass.
    const qwrData20* d = Hdr(o);
    if (d == nullptr || Cp(d) < minCp) return 0;
    const uint8_t b = part(d, off);
    return (eqOne ? b == 1 : b != 0) ? 1 : 0;
}

}  // namespace

// A streamlined value-change file is what the virtual open took for one:
// its flag byte is 1.
bool vrtlcombine::NotStreamlinedVCFile(qwrRealObject* src) { return src->qwrIsStreamlinedVCFile() == 0; }

// ---- numbers of the fixed and flush parts -----------------------------------------------------

unsigned int qwrRealObject::qwrGetCheckPointNumber() {
    // Types 2 to 4 take the lowest number among the sources, so a feature gated on the result is
    // not assumed for an older source. Other virtual types use the object's own header copy.
    if (Vrtl(this) && vrtl_file_type >= 2 && vrtl_file_type <= 4)
        return vrtlcombine::Min(this, [](qwrRealObject* s) { return s->qwrGetCheckPointNumber(); });
    // The generation test is kept to real objects; a virtual one goes on to its own header copy. A
    // real object without a 2.x header that passes this test gets 0 with no warning.
    if (!Vrtl(this) && Gen() == qwrFileGen::Other) {
        sysWarn("Magic num error in qwrGetCheckPointNumber().\n");
        return 0;
    }
    const qwrData20* d = Hdr(this);
    return d != nullptr ? Cp(d) : 0;
}

// Combines and falls back in the same way as the checkpoint query, but the number itself is read
// from khrn_gate_version in the fixed header.
unsigned int qwrRealObject::qwrGetNewestFileNum() {
    if (Vrtl(this) && vrtl_file_type >= 2 && vrtl_file_type <= 4)
        return vrtlcombine::Min(this, [](qwrRealObject* s) { return s->qwrGetNewestFileNum(); });
    if (!Vrtl(this) && Gen() == qwrFileGen::Other) {
        sysWarn("Magic num error in qwrGetNewestFileNum().\n");
        return 0;
    }
    const qwrData20* d = Hdr(this);
    return d != nullptr ? d->fixed_hdr.khrn_gate_version : 0;
}

// No stored flag is read: reaching checkpoint 11 is the whole condition, and a virtual object is
// judged by its own copy.
char qwrRealObject::SpecifyXZValue() {
    const qwrData20* d = Hdr(this);
    return d != nullptr && Cp(d) >= 11 ? 1 : 0;
}

qwaxIndptVar qwrRealObject::qwrGetIndptVarType() {
    if (magic == QWAX_MAGIC_1X) return qwrDisk::GetIndptVarType();
    const qwrData20* d = Hdr(this);
    // The stored byte is cast without a range check, so a caller that switches on the result needs
    // a default case. Without a header the answer is the enum's zero value.
    return d != nullptr ? static_cast<qwaxIndptVar>(d->flush_hdr.indpt_var_type) : qwaxIndptVar{};
}

// Only the 1.x header supplies a count; every other object answers 0.
unsigned char qwrRealObject::qwrGetSweepCount() { return magic == QWAX_MAGIC_1X ? qwrDisk::GetSweepCount() : 0; }

qwaxSimType qwrRealObject::qwrGetSimulatorType() {
    const qwrData20* d = Hdr(this);
    // A virtual object reports what its own header copy says and does not ask its sources, unlike
    // the "has specified" queries further down.
    return d != nullptr ? static_cast<qwaxSimType>(d->flush_hdr.simulator_type) : qwaxSimType{};
}

qwaxDumperType qwrRealObject::qwrGetDumperType() {
    const qwrData20* d = Hdr(this);
    return d != nullptr ? static_cast<qwaxDumperType>(d->flush_hdr.dumper_type) : qwaxDumperType{};
}

qwaxDumperType qwrRealObject::GetDumperType() { return qwrGetDumperType(); }

// For a virtual object of type 1 the first source speaks for the whole; for the other types one
// matching source is enough. Each source is asked through this same method, so a source that is
// itself virtual applies its own rule.
char qwrRealObject::qwrHasSpecifiedDumperType(qwaxDumperType type) {
    if (Vrtl(this)) {
        auto ask = [type](qwrRealObject* s) { return s->qwrHasSpecifiedDumperType(type) != 0; };
        if (vrtl_file_type == 1) {
            qwrRealObject* s0 = vrtlcombine::Source0(this);
            if (s0 == nullptr) {
                sysWarn("vrtl_obj_array can't be NULL in qwrHasSpecifiedDumperType().\n");
                return 0;
            }
            return ask(s0) ? 1 : 0;
        }
        return vrtlcombine::Any(this, ask);
    }
    // An object without a 2.x header compares as the zero dumper type, so asking it for that type
    // gives 1.
    return qwrGetDumperType() == type ? 1 : 0;
}

// Follows the same rule as the dumper type query: first source for type 1, one match among the
// sources for the rest, and a plain comparison for a real object.
char qwrRealObject::qwrHasSpecifiedOEMId(qwaxOEMId id) {
    if (Vrtl(this)) {
        auto ask = [id](qwrRealObject* s) { return s->qwrHasSpecifiedOEMId(id) != 0; };
        if (vrtl_file_type == 1) {
            qwrRealObject* s0 = vrtlcombine::Source0(this);
            if (s0 == nullptr) {
                sysWarn("vrtl_obj_array can't be NULL in qwrHasSpecifiedOEMId().\n");
                return 0;
            }
            return ask(s0) ? 1 : 0;
        }
        return vrtlcombine::Any(this, ask);
    }
    return qwrGetOEMId() == id ? 1 : 0;
}

char qwrRealObject::IsADBObject() {
    if (!Vrtl(this) && Gen() == qwrFileGen::Other) {
        sysWarn("Magic num error in IsADBObject().\n");
        return 0;
    }
    const qwrData20* d = Hdr(this);
    // The raw dumper type is compared directly and sources are not consulted, so a virtual
    // object's answer depends on what its own header copy holds.
    return d != nullptr && d->flush_hdr.dumper_type == 7 ? 1 : 0;
}

qwaxXTagType qwrRealObject::qwrGetXTagType() {
    // This has to run before the header test below, because a 1.x object has no 2.x header copy
    // and would otherwise always be reported as integer time.
    if (!Vrtl(this) && magic == QWAX_MAGIC_1X && data != nullptr) {
        // A 1.x file tells its kind of time by the maximum that is set: the
        // integer one, else the single-precision one (its bits more than one
        // step from those of 0.0), else the double-precision one.
        const qwrHeaderSec& h = data->hdr;
        // The order decides when more than one maximum is set: a non-zero integer maximum wins
        // even if a real one is present too.
        if (h.max_xtag_h != 0 || h.max_xtag_l != 0) return qwaxXT_uint64;
        const int32_t floatBits = std::bit_cast<int32_t>(h.max_float_xtag);
        // The bits are compared as an integer, where 0.0 is 0 and its nearest positive neighbour
        // is 1. A maximum of 1.0 has the bits 1065353216 and so counts as set.
        if (floatBits > 1 || floatBits < -1) return qwaxXT_float;
        if (!sysDoubleNearlyEqual(h.max_double_xtag, 0.0)) return qwaxXT_double;
        // No maximum is set, as in a file without recorded time; integer time is the default.
        return qwaxXT_uint64;
    }
    // GetXTagType is reached only with a header copy in place; without one the answer is integer
    // time.
    if (Hdr(this) == nullptr) return qwaxXT_uint64;
    return GetXTagType();
}

char qwrRealObject::qwrHasDynamicDataDump() {
    const qwrData20* d = Hdr(this);
    // This gate is on the file's format version, not on the checkpoint number that most other
    // flags use.
    return d != nullptr && d->version >= 23 && d->flush_hdr.got_dynamic_data != 0 ? 1 : 0;
}

char qwrRealObject::qwrIsPackedQWAX() {
    if (Vrtl(this)) return vrtlcombine::Any(this, [](qwrRealObject* s) { return s->qwrIsPackedQWAX() != 0; });
    // The last argument asks for an exact 1, so another non-zero byte counts as not packed.
    return FlagOf(this, Flush, 64, 0, true);
}

char qwrRealObject::qwrHasDummyVar() {
    // A virtual object never reports dummy variables here, even if its own header copy has the
    // byte set.
    if (Vrtl(this)) return 0;
    return FlagOf(this, Flush, 65, 0, true);
}

// No combining takes place, so a virtual object answers from its own header copy.
char qwrRealObject::qwrIsVrtlSimFile() { return FlagOf(this, Flush, 67); }

char qwrRealObject::qwrIsInterfacePortDumping() {
    // All is used here where the scope queries below use Any: one source without interface port
    // dumping makes the whole virtual object answer 0.
    if (Vrtl(this)) return vrtlcombine::All(this, [](qwrRealObject* s) { return s->qwrIsInterfacePortDumping() != 0; });
    return FlagOf(this, Flush, 37);
}

char qwrRealObject::qwrGotInterfaceScope() {
    // One source with an interface scope is enough, because the scope is then present somewhere in
    // the combined tree.
    if (Vrtl(this)) return vrtlcombine::Any(this, [](qwrRealObject* s) { return s->qwrGotInterfaceScope() != 0; });
    return FlagOf(this, Flush, 38);
}

char qwrRealObject::qwrGotModportScope() {
    if (Vrtl(this)) return vrtlcombine::Any(this, [](qwrRealObject* s) { return s->qwrGotModportScope() != 0; });
    return FlagOf(this, Flush, 39);
}

char qwrRealObject::qwrGotMemorySignal() {
    if (Vrtl(this)) return vrtlcombine::Any(this, [](qwrRealObject* s) { return s->qwrGotMemorySignal() != 0; });
    return FlagOf(this, Flush, 40);
}

char qwrRealObject::qwrIsSignalBased() {
    if (Vrtl(this)) return vrtlcombine::Any(this, [](qwrRealObject* s) { return s->qwrIsSignalBased() != 0; });
    return FlagOf(this, Flush, 197);
}

// This query and the two after it have no virtual branch, so a virtual object answers from its own
// header copy. SupportTest relies on the dynamic object and tag union answers.
char qwrRealObject::qwrIsSystemC() { return FlagOf(this, Flush, 236); }
char qwrRealObject::qwrHasDynamicObject() { return FlagOf(this, Flush, 237); }
char qwrRealObject::qwrHasTagUnion() { return FlagOf(this, Flush, 238); }

char qwrRealObject::qwrHasEventData() {
    if (Vrtl(this)) return vrtlcombine::Any(this, [](qwrRealObject* s) { return s->qwrHasEventData() != 0; });
    // Below checkpoint 15 the byte is ignored and the answer is 0.
    return FlagOf(this, Flush, 228, 15);
}

// The gate is checkpoint 14, one lower than for event data, and there is no combining over
// sources.
char qwrRealObject::qwrHasPowerAwareData() { return FlagOf(this, Flush, 229, 14); }

char qwrRealObject::qwrHasPreDefinedRerozivDumping() {
    if (Vrtl(this))
        return vrtlcombine::Any(this, [](qwrRealObject* s) { return s->qwrHasPreDefinedRerozivDumping() != 0; });
    // The byte counts from checkpoint 26 on; in an older file its content is not looked at.
    return FlagOf(this, Flush, 255, 26);
}

char qwrRealObject::qwrHasPropFailureDetail() {
    if (Vrtl(this)) return vrtlcombine::Any(this, [](qwrRealObject* s) { return s->qwrHasPropFailureDetail() != 0; });
    return FlagOf(this, Flush, 246, 0, true);
}

char qwrRealObject::qwrHasNewAssertEvent() {
    if (Vrtl(this)) return vrtlcombine::Any(this, [](qwrRealObject* s) { return s->qwrHasNewAssertEvent() != 0; });
    return FlagOf(this, Flush, 70, 0, true);
}

// There are two independent signs of force data: a non-zero offset of the list in the close part,
// or the has_force flag equal to 1. Either alone gives 1.
char qwrRealObject::qwrHasFRD() {
    if (Vrtl(this)) return vrtlcombine::Any(this, [](qwrRealObject* s) { return s->qwrHasFRD() != 0; });
    const qwrData20* d = Hdr(this);
    if (d == nullptr) return 0;
    // The offset is kept in the byte order of the machine that wrote the file, so it is converted
    // with the file's endian type before the test.
    return qwaxOffToU64(d->close_hdr.frd_list_uoff, d->machine_endian_type) != 0 || d->flush_hdr.has_force == 1 ? 1 : 0;
}

char qwrRealObject::qwrHasExternalFRD() {
    if (Vrtl(this)) return vrtlcombine::Any(this, [](qwrRealObject* s) { return s->qwrHasExternalFRD() != 0; });
    return FlagOf(this, Flush, 69, 0, true);
}

// All is the right rule for a virtual object, since a caller that relies on names and line numbers
// needs them from every source asked.
char qwrRealObject::qwrHasFRDFileNameLineNumber() {
    if (Vrtl(this))
        return vrtlcombine::All(this, [](qwrRealObject* s) { return s->qwrHasFRDFileNameLineNumber() != 0; });
    const qwrData20* d = Hdr(this);
    if (d == nullptr) return 0;
    // The stored flag is negative: 1 means the names and line numbers are absent. A header that
    // holds 0 there therefore answers 1, while an object with no header at all answers 0 above.
    return d->flush_hdr.no_force_filename_lineno == 1 ? 0 : 1;
}

char qwrRealObject::qwrHasRegion() {
    if (Vrtl(this)) return vrtlcombine::Same<char>(this, [](qwrRealObject* s) { return s->qwrHasRegion(); }, 0);
    // Idcode 0 stands for no region.
    return GetRegionIdcode() != 0 ? 1 : 0;
}

// ---- split-method members ------------------------------------------------------------------------

char qwrRealObject::qwrHasMaxDeltaVarIdcode() {
    // A virtual object can have this idcode only if it is of type 2 and records a split method;
    // its first source then decides. In all other cases the answer is 0.
    if (Vrtl(this)) {
        qwrRealObject* s0 = vrtlcombine::Source0(this);
        return vrtl_file_type == 2 && s0 != nullptr && qwrIsMethodRecording() ? s0->qwrHasMaxDeltaVarIdcode() : 0;
    }
    const qwrData20* d = Hdr(this);
    // The idcode is kept in two words, so a value with a zero low word still counts as present.
    return d != nullptr && (d->flush_hdr.max_delta_var_id != 0 || d->flush_hdr.max_delta_var_id_hi != 0) ? 1 : 0;
}

qwaxRC qwrRealObject::qwrGetMaxDeltaVarIdcode(int& idcode) {
    // The idcode is given only when the object says it has one: a virtual
    // object by its own rule (the first part of a split method recording),
    // then from its own header copy.
    const qwrData20* d = Hdr(this);
    // The two conditions are separate because the yes of a virtual object comes from its first
    // source, while the value is read from its own copy.
    if (d != nullptr && qwrHasMaxDeltaVarIdcode() != 0) {
        idcode = static_cast<int>(d->flush_hdr.max_delta_var_id);
        return 0;
    }
    // The output is set on failure too, so callers should go by the return code and not by the 0.
    idcode = 0;
    return -1;
}

namespace {
// Shared by the minimum and maximum delta queries; max picks the header field, or the method to
// ask of a source. Callers must test the return code before using delta, since some failures leave
// it unchanged and others set it to 0.
qwaxRC DeltaOf(qwrRealObject* o, unsigned int& delta, bool max) {
    if (Vrtl(o)) {
        // Virtual types other than 2 fail without touching delta.
        if (o->vrtl_file_type != 2) return -1;
        qwrRealObject* s0 = vrtlcombine::Source0(o);
        // Both deltas are taken from the first source, even the one for the maximum time. Going
        // through the public methods lets that source apply its own rule.
        if (s0 != nullptr && o->qwrIsMethodRecording())
            return max ? s0->qwrGetMaxXTagMaxDelta(delta) : s0->qwrGetMinXTagMinDelta(delta);
        delta = 0;
        return -1;
    }
    if (o->Gen() == qwrFileGen::Other) return -1;
    const qwrData20* d = Hdr(o);
    // A known generation without a 2.x header counts as success with a delta of 0, unlike the
    // unknown generation above.
    if (d == nullptr) {
        delta = 0;
        return 0;
    }
    delta = max ? d->flush_hdr.max_xtag_max_delta : d->flush_hdr.min_xtag_min_delta;
    return 0;
}
}  // namespace

qwaxRC qwrRealObject::qwrGetMinXTagMinDelta(unsigned int& delta) { return DeltaOf(this, delta, false); }
qwaxRC qwrRealObject::qwrGetMaxXTagMaxDelta(unsigned int& delta) { return DeltaOf(this, delta, true); }

// ---- counts ---------------------------------------------------------------------------------------

unsigned int qwrRealObject::qwrGetScopeCreationCount() {
    if (!Vrtl(this) && Gen() == qwrFileGen::Other) {
        sysWarn("Magic num error in qwrGetScopeCreationCount().\n");
        return 0;
    }
    const qwrData20* d = Hdr(this);
    return d != nullptr ? d->flush_hdr.scope_creation_cnt : 0;
}

unsigned int qwrRealObject::qwrGetTotalScopeCreationCount() {
    // For a real object the total is its own count.
    if (!Vrtl(this)) return qwrGetScopeCreationCount();
    auto ask = [](qwrRealObject* s) { return s->qwrGetScopeCreationCount(); };
    switch (vrtl_file_type) {
        case 1:
            // Type 1 takes one source's count instead of adding, so the same scopes are not
            // counted again for each source.
            return vrtlcombine::First(this, ask, 0u);
        // Types 2 and 3 add up the sources. The sum is then cut to 32 bits.
        case 2:
        case 3:
            return static_cast<unsigned>(vrtlcombine::Sum(this, ask));
        // In type 4 the first source always counts, and later ones count only if they are neither
        // streamlined header files nor streamlined value-change files. With counts of 100, 40 for
        // a value-change file, and 7 for an ordinary file, the total is 107.
        case 4: {
            qwrRealObject* s0 = vrtlcombine::Source0(this);
            uint64_t n = s0 != nullptr ? ask(s0) : 0;
            for (uint16_t i = 1; sources != nullptr && i < src_count; ++i) {
                qwrRealObject* s = sources[i];
                // A source without a header copy is passed over before it is asked anything.
                if (s == nullptr || s->data20 == nullptr) continue;
                if (s->qwrIsStreamlinedHeaderFile() != 0 || s->qwrIsStreamlinedVCFile() != 0) continue;
                n += ask(s);
            }
            return static_cast<unsigned>(n);
        }
        default:
            return 0;
    }
}

unsigned int qwrRealObject::qwrGetEventMaxCount() {
    const qwrData20* d = Hdr(this);
    // The count is stored like a file offset, in the writer's byte order, and has to be converted
    // first. The result keeps the low 32 bits.
    return d != nullptr ? static_cast<unsigned>(qwaxOffToU64(d->close_hdr.event_count, d->machine_endian_type)) : 0;
}

char qwrRealObject::qwrIsSizeReducedQwax() {
    if (!Vrtl(this) && Gen() == qwrFileGen::Other) {
        sysWarn("Magic num error in qwrIsSizeReducedQwax().\n");
        return 0;
    }
    // The byte must be exactly 1. A virtual object uses its own header copy, since no sources are
    // asked.
    return FlagOf(this, Fixed, 250, 0, true);
}

char qwrRealObject::qwrIsFileSupportPackedArray() {
    if (Vrtl(this)) {
        auto ask = [](qwrRealObject* s) { return s->qwrIsFileSupportPackedArray() != 0; };
        // The predicate is true for streamlined value-change files, which takes them out of the
        // vote in type 4. If they took part, a file that holds only value changes could decide a
        // question about the design's declarations.
        if (vrtl_file_type == 4) return vrtlcombine::All(this, ask, [](qwrRealObject* s) { return !vrtlcombine::NotStreamlinedVCFile(s); });
        return vrtlcombine::All(this, ask);
    }
    // Files below checkpoint 65 answer 0, so one older source that takes part turns the combined
    // answer to 0.
    return FlagOf(this, Fixed, 247, 65);
}

char qwrRealObject::qwrHasStrengthRange() {
    // SkipVCFilesOf chooses by the virtual object which sources are left out, so streamlined
    // value-change files do not spoil the vote.
    if (Vrtl(this))
        return vrtlcombine::All(this, [](qwrRealObject* s) { return s->qwrHasStrengthRange() != 0; },
                                vrtlcombine::SkipVCFilesOf(this));
    return FlagOf(this, Fixed, 257, 64);
}

char qwrRealObject::qwrHasPowerSignal() {
    if (Vrtl(this))
        return vrtlcombine::All(this, [](qwrRealObject* s) { return s->qwrHasPowerSignal() != 0; },
                                vrtlcombine::SkipVCFilesOf(this));
    // This needs checkpoint 50 and also an extend-close part, since XClose gives 0 without one.
    return FlagOf(this, XClose, 135, 50);
}

// The meaning of a zero byte depends on the checkpoint. From 62 on it is a real answer; from 33 to
// 61 it means nothing was recorded and 5 is given; below 33 the byte is ignored and 5 is given. So
// a zero byte gives 5 at checkpoint 40 and 0 at 62, and a byte of 3 gives 5 at 20.
qwaxPowerType qwrRealObject::qwrReadPowerAwareType() {
    if (Vrtl(this))
        return vrtlcombine::Same<qwaxPowerType>(this, [](qwrRealObject* s) { return s->qwrReadPowerAwareType(); },
                                                qwaxPowerType{}, vrtlcombine::SkipVCFilesOf(this));
    const qwrData20* d = Hdr(this);
    // Without a header the answer is the zero value, not the 5 used for old files.
    if (d == nullptr) return qwaxPowerType{};
    const uint8_t b = XClose(d, 50);
    if (Cp(d) >= 62) return static_cast<qwaxPowerType>(b);
    if (Cp(d) >= 33 && b != 0) return static_cast<qwaxPowerType>(b);
    return static_cast<qwaxPowerType>(5);
}

qwaxUFETag qwrRealObject::qwrGetUFEFlowTag() {
    // The 2 handed to Same is the virtual object's fallback. It differs from the zero value that a
    // real file below checkpoint 36 gives, so callers can see the two cases apart.
    if (Vrtl(this))
        return vrtlcombine::Same<qwaxUFETag>(this, [](qwrRealObject* s) { return s->qwrGetUFEFlowTag(); },
                                             static_cast<qwaxUFETag>(2));
    const qwrData20* d = Hdr(this);
    return d != nullptr && Cp(d) >= 36 ? static_cast<qwaxUFETag>(XClose(d, 51)) : qwaxUFETag{};
}

qwaxQSMTag qwrRealObject::qwrGetQSMNamingTag() {
    // Again 2 is the fallback for a virtual object, while a real file below checkpoint 39 gives
    // the zero value.
    if (Vrtl(this))
        return vrtlcombine::Same<qwaxQSMTag>(this, [](qwrRealObject* s) { return s->qwrGetQSMNamingTag(); },
                                             static_cast<qwaxQSMTag>(2));
    const qwrData20* d = Hdr(this);
    return d != nullptr && Cp(d) >= 39 ? static_cast<qwaxQSMTag>(XClose(d, 89)) : qwaxQSMTag{};
}

qwaxDesignTag qwrRealObject::qwrGetDesignTag() {
    // The fallback here is the zero value, the same as a real file below checkpoint 47 gives, so
    // the two cases look alike to the caller.
    if (Vrtl(this))
        return vrtlcombine::Same<qwaxDesignTag>(this, [](qwrRealObject* s) { return s->qwrGetDesignTag(); },
                                                qwaxDesignTag{});
    const qwrData20* d = Hdr(this);
    return d != nullptr && Cp(d) >= 47 ? static_cast<qwaxDesignTag>(XClose(d, 133)) : qwaxDesignTag{};
}

char qwrRealObject::qwrGetQwaxForceTag() {
    if (Vrtl(this)) return vrtlcombine::Same<char>(this, [](qwrRealObject* s) { return s->qwrGetQwaxForceTag(); }, 0);
    // FlagOf reduces the byte to 0 or 1, so the tag tells only whether the byte is set.
    return FlagOf(this, XClose, 104, 41);
}

char qwrRealObject::qwrGetQwaxA2ATag() {
    // The fallback is 1 here and in the next query, while the neighbouring tags use 0. A real file
    // below checkpoint 44 still answers 0.
    if (Vrtl(this)) return vrtlcombine::Same<char>(this, [](qwrRealObject* s) { return s->qwrGetQwaxA2ATag(); }, 1);
    return FlagOf(this, XClose, 106, 44);
}

char qwrRealObject::qwrGetQwaxD2DTag() {
    if (Vrtl(this)) return vrtlcombine::Same<char>(this, [](qwrRealObject* s) { return s->qwrGetQwaxD2DTag(); }, 1);
    return FlagOf(this, XClose, 107, 44);
}

char qwrRealObject::qwrHasDwScope() {
    if (Vrtl(this)) return vrtlcombine::Same<char>(this, [](qwrRealObject* s) { return s->qwrHasDwScope(); }, 0);
    return FlagOf(this, XClose, 132, 46);
}

char qwrRealObject::qwrHasRereadDumping() {
    if (Vrtl(this)) return vrtlcombine::Same<char>(this, [](qwrRealObject* s) { return s->qwrHasRereadDumping(); }, 0);
    // The byte counts from checkpoint 38 on.
    return FlagOf(this, XClose, 88, 38);
}

qwaxFileStatus qwrRealObject::qwrGetFileStatus() {
    // A virtual object has no single file status; it always answers the fixed value 15 and no
    // source is asked.
    if (Vrtl(this)) return static_cast<qwaxFileStatus>(15);
    if (magic == QWAX_MAGIC_1X && data != nullptr) return static_cast<qwaxFileStatus>(data->FileStatus());
    const qwrData20* d = Hdr(this);
    return d != nullptr ? static_cast<qwaxFileStatus>(d->flush_hdr.file_status) : qwaxFileStatus{};
}

// On failure version is left as the caller passed it, so the return code has to be checked first.
// A virtual object gives the version in its own header copy.
qwaxRC qwrRealObject::qwrGetQWAXVersion(unsigned int& version) {
    if (!Vrtl(this) && magic == QWAX_MAGIC_1X && data != nullptr) {
        version = data->version;
        return 0;
    }
    const qwrData20* d = Hdr(this);
    if (d == nullptr) return -1;
    version = d->version;
    return 0;
}

char* qwrRealObject::qwrGetLatestQWAXVersion() {
    // The buffer is static: the caller must not free it. Each call writes the same text, "5.7".
    static char text[16];
    std::snprintf(text, sizeof text, "%u.%u", kLatestMajor, kLatestMinor);
    return text;
}

char qwrRealObject::qwrIsRTD() {
    const qwrData20* d = Hdr(this);
    // The flag is a bit in the state of the kept reader data, not a byte of the file header.
    return d != nullptr && (d->state & QWR_D20_STATE_RTD_KXW) != 0 ? 1 : 0;
}

char qwrRealObject::qwrIsKXW() {
    // A real object always answers 0, even if its state has the bit set.
    if (!Vrtl(this) || data20 == nullptr) return 0;
    return (data20->state & (1u << 19)) != 0 ? 1 : 0;
}

namespace {
// The gate rule: the file carries a gate-level signal mapping.
bool HasKRDGate(const qwrData20* d) {
    // Null is accepted so that callers can pass the result of Hdr directly.
    if (d == nullptr) return false;
    // Both bits of the mask must be set: acc_data of 0x0B passes, 0x08 does not. Byte 139 must
    // also be 0, which holds as well when the file has no extend-close part.
    if (XClose(d, 139) == 0 && (d->flush_hdr.acc_data & 0x0A) == 0x0A) return true;
    // This flag is enough by itself, whatever the test above found.
    return d->flush_hdr.has_vhdl_gate != 0;
}
}  // namespace

// A virtual object is judged by its own header copy here, whereas qwrIsNativeDumpingQwax applies
// the same rule to its sources.
char qwrRealObject::qwrFileHasKRDGate() { return HasKRDGate(Hdr(this)) ? 1 : 0; }

bool qwrRealObject::qwrIsNativeDumpingQwax() {
    // The rule is applied to each source's header copy directly, so a source that is itself
    // virtual is judged by its own copy and not by its sources.
    if (Vrtl(this)) return vrtlcombine::Any(this, [](qwrRealObject* s) { return HasKRDGate(Hdr(s)); }) != 0;
    return HasKRDGate(Hdr(this));
}

short qwrRealObject::qwrGetMTThreadCount() {
    // The header only decides whether there is an answer; the count itself is kept in the object.
    // A result of -1 means no header, which keeps it apart from a count of 0.
    if (Hdr(this) == nullptr) return -1;
    return static_cast<short>(mt_thread_count);
}

// Type 1 follows its first source, the other types need one source that says yes, and a real
// object leaves the test to qwrDisk.
char qwrRealObject::qwrHasSpecialDumping(qwaxDumpType type) {
    if (Vrtl(this)) {
        auto ask = [type](qwrRealObject* s) { return s->qwrHasSpecialDumping(type) != 0; };
        if (vrtl_file_type == 1) {
            qwrRealObject* s0 = vrtlcombine::Source0(this);
            if (s0 == nullptr) {
                sysWarn("Virtual object array can't be NULL in qwrHasSpecialDumping().\n");
                return 0;
            }
            return ask(s0) ? 1 : 0;
        }
        return vrtlcombine::Any(this, ask);
    }
    return qwrDisk::qwrHasSpecialDumping(type) ? 1 : 0;
}

unsigned int qwrRealObject::qwrGetSpecialDumpingSourceCount(qwaxDumpType type) {
    // A real object has no sources to count, so it gives 0 even if it has the special dumping
    // itself.
    if (!Vrtl(this)) return 0;
    auto ask = [type](qwrRealObject* s) { return s->qwrHasSpecialDumping(type) != 0 ? 1u : 0u; };
    if (vrtl_file_type == 1) return vrtlcombine::First(this, ask, 0u);
    // Each source adds 1 or 0, so the sum is the number of sources with this dumping. With three
    // sources answering yes, no, yes the result is 2.
    return static_cast<unsigned>(vrtlcombine::Sum(this, ask));
}

char qwrRealObject::qwrIsDummyQWAXVarIdcode(int idcode) {
    if (Vrtl(this)) {
        if (vrtl_file_type == 1) {
            qwrRealObject* s0 = vrtlcombine::Source0(this);
            // Type 1 passes the idcode on unchanged. The qualified call goes straight to the
            // qwrDisk test on that source.
            return s0 != nullptr && s0->qwrDisk::IsDummyQWAXVarIdcode(idcode) ? 1 : 0;
        }
        // For other types the idcode belongs to the virtual object's numbering and has to be
        // mapped first. The lookup gives the source and, in real, the idcode inside it; testing
        // the virtual number on the source could hit a different variable.
        int real = 0;
        qwrRealObject* src = GetRealObjAndVarIdcodeByVirtualVarIdcode(idcode, real);
        return src != nullptr && src->qwrDisk::IsDummyQWAXVarIdcode(real) ? 1 : 0;
    }
    return Hdr(this) != nullptr && IsDummyQWAXVarIdcode(idcode) ? 1 : 0;
}

char qwrRealObject::qwrIsFromSameSimulationProc(char* path) {
    if (Vrtl(this) || path == nullptr) return 0;
    // The cast to a const pointer selects the overload that takes a path.
    return IsFromSameSimulationProc(static_cast<const char*>(path)) ? 1 : 0;
}

char qwrRealObject::qwrIsFromSameSimulationProc(qwrObject* other) {
    if (Vrtl(this) || other == nullptr) return 0;
    // The other object is turned into its real object first, and then handed over as its qwrDisk
    // base to select the overload for objects.
    return IsFromSameSimulationProc(static_cast<const qwrDisk*>(qwrRealOf(other))) ? 1 : 0;
}

// ---- file size, virtual-file facts, kept header -----------------------------------------------------

uint64_t qwrRealObject::qwrGetFileSize() {
    if (Vrtl(this)) {
        uint64_t sum = 0;
        for (uint16_t i = 0; sources != nullptr && i < src_count; ++i) {
            if (sources[i] == nullptr) continue;
            const uint64_t add = sources[i]->qwrGetFileSize();
            // An unsigned sum that wraps comes out smaller than before: adding 20 to a sum 10
            // short of 2 to the 64th gives 10. The total is then meaningless and 0 is returned.
            if (sum + add < sum) {
                sysWarn("Total File Size of this VF is too large!\n");
                sysWarn("Please ask help from QWAX team.\n");
                return 0;
            }
            sum += add;
        }
        return sum;
    }
    // Sizes are 64-bit; a file that cannot be examined adds nothing.
    auto sizeOf = [](const char* path) -> uint64_t {
        if (path == nullptr) return 0;
        const int64_t n = sysGetFileSize(path);
        // A zero or negative size becomes 0. Without the test, -1 would turn into the largest
        // 64-bit value and ruin the total.
        return n > 0 ? static_cast<uint64_t>(n) : 0;
    };
    const qwrData20* d = Hdr(this);
    if (d == nullptr) {
        // A 1.x file is one file.
        const qwrData* v1 = magic == QWAX_MAGIC_1X ? data : nullptr;
        return v1 != nullptr ? sizeOf(v1->path) : 0;
    }
    uint64_t total = sizeOf(d->path);
    // Value changes may lie in further files listed in the reader data, and their sizes are added
    // to that of the main file.
    if (d->vc_qwax != nullptr)
        for (uint32_t i = 0; i < d->vc_qwax_count; ++i) total += sizeOf(d->vc_qwax[i].name);
    return total;
}

qwaxVrtlFileType qwrRealObject::qwrGetVrtlFileType() {
    // Only kinds 0 to 4 are passed on. A real object and a kind out of range both give the zero
    // value, the same as kind 0, so this cannot tell whether the object is virtual.
    if (!Vrtl(this) || vrtl_file_type < 0 || vrtl_file_type > 4) return qwaxVrtlFileType{};
    return static_cast<qwaxVrtlFileType>(vrtl_file_type);
}

char qwrRealObject::qwrIsVrtlFile(char* path) {
    if (path == nullptr) return 0;
    // The compressed form is tested first, and such a path is answered with a warning and 0
    // without trying the plain test.
    if (qwrDisk::IsCompressedVrtlFile(path)) {
        sysWarn(kCompressedVrtlMsg);
        return 0;
    }
    int kind = 0;
    return qwrDisk::IsVrtlFile(path, &kind) ? 1 : 0;
}

qwaxFixedHdr* qwrRealObject::GetFixedHdr() {
    const qwrData20* d = Hdr(this);
    // The pointer leads into the kept header copy, not to a duplicate. A write through it changes
    // what the queries above answer, and it must not outlive data20.
    return d != nullptr ? const_cast<qwaxFixedHdr*>(&d->fixed_hdr) : nullptr;
}

unsigned int qwrRealObject::GetBlockSize() {
    const qwrData20* d = Hdr(this);
    // Without a 2.x header, as for a 1.x file, the default block size is given, so the result can
    // be used for sizing.
    return d != nullptr ? d->fixed_hdr.block_size : QWAX_DEFAULT_BLOCK_SIZE;
}

// The 1.x time range as reals: the double-precision times when the file
// records them, else the single-precision ones; 0 on a 2.x file.
double qwrRealObject::GetMinDTag() { return magic == QWAX_MAGIC_1X ? static_cast<double>(GetMinDTag1x()) : 0; }
double qwrRealObject::GetMaxDTag() { return magic == QWAX_MAGIC_1X ? static_cast<double>(GetMaxDTag1x()) : 0; }
char qwrRealObject::IsDTag() { return magic == QWAX_MAGIC_1X && data != nullptr ? static_cast<char>(data->hdr.is_dtag) : 0; }

char** qwrRealObject::qwrGetScopePathArr() {
    // The base method is called only when the reader data of at least one generation is loaded.
    if (Hdr(this) == nullptr && data == nullptr) return nullptr;
    return qwrDisk::qwrGetScopePathArr();
}

unsigned int qwrRealObject::GetOneVCChainEntrySize() {
    const qwrData20* d = Hdr(this);
    if (d == nullptr) return 0;
    // An entry starts with 8 or 4 bytes, and two independent conditions each add one more. An
    // 8-byte file of version 23 with byte 134 set has entries of 10 bytes; a 4-byte file of an
    // older version without that byte has 4. A wrong size would put every later entry of a chain
    // out of step.
    unsigned size = d->flush_hdr.vc_chain_is_8b != 0 ? 8 : 4;
    if (d->version >= 23) size += 1;
    if (XClose(d, 134) != 0) size += 1;
    return size;
}

long qwrRealObject::QwaxOffToOffT(qwaxOff off) {
    const qwrData20* d = Hdr(this);
    // Without a header the offset is read as endian type 1.
    const int type = d != nullptr ? d->machine_endian_type : 1;
    // Only types 1 and 2 can be converted, so another value gives -1, which callers must not use
    // as a file position.
    if (type != 1 && type != 2) {
        sysWarn("Invalid endian(%u) found while converting qwaxOff to off_t.\n", static_cast<unsigned>(type));
        return -1;
    }
    // The whole 64-bit offset.
    return static_cast<long>(qwaxOffToU64(off, type));
}

char qwrRealObject::IsThereQze() { return Hdr(this) != nullptr ? qwrDisk::IsThereQze() : 0; }

// ---- support by the report and extract tools ------------------------------------------------------

namespace {

// Builds the text in a temporary buffer and returns the string kept by sysPermString. The format
// must contain exactly one %s, for the path; tag names the caller for the allocation.
char* PermMessage(const char* format, const char* path, const char* tag) {
    // The 100 bytes have to hold the fixed text and the ending zero. The longest message here
    // needs 90, so a longer wording needs more room or snprintf cuts it.
    const size_t room = std::strlen(path) + 100;
    char* buf = static_cast<char*>(qwrMalloc(room, tag));
    if (buf == nullptr) {
        sysWarn("Memory exhausted.\n");
        return nullptr;
    }
    std::snprintf(buf, room, format, path);
    // The permanent string has to be made before the buffer is freed.
    char* perm = const_cast<char*>(sysPermString(buf));
    qwrFree(buf);
    return perm;
}

// Gives 1 with a null message when the tool can handle the file, else 0 with the reason. The
// checks run in order and the first that applies is the one reported. If memory runs out the
// message stays null while the answer is still 0, so callers should test the return value.
char SupportTest(qwrRealObject* o, char*& message, char ignore, bool report) {
    message = nullptr;
    const char* tool = report ? "dizideduza" : "duzazadidaz";
    const char* tag = report ? "qwrRealObject::qwrIsSupportReport" : "qwrRealObject::qwrIsSupportExtract";
    const char* what = nullptr;
    // The tag union check counts for the report tool only. The ignore argument lifts just the
    // idcode limit; the other reasons still refuse the file.
    if (o->qwrIsEvcd())
        what = "extended VCD format";
    else if (o->qwrHasDynamicObject())
        what = "dynamic object QWAX";
    else if (report && o->qwrHasTagUnion())
        what = "tag union QWAX";
    else if (o->qwrOver2GIdcode() && !ignore)
        what = "over 2G QWAX";
    if (what == nullptr) return 1;
    char format[128];
    // The text is made in two steps: the doubled percent sign leaves a plain %s in the result,
    // which PermMessage then fills with the path. Putting the path in here could overrun the 128
    // bytes and would let a percent sign in it act as a format.
    std::snprintf(format, sizeof format, "%s doesn't support %s <%%s>.\n", tool, what);
    const char* path = o->data20 != nullptr ? o->data20->path : nullptr;
    message = PermMessage(format, path != nullptr ? path : "", tag);
    return 0;
}

}  // namespace

char qwrRealObject::qwrIsSupportReport(char*& message, char ignore_idcode_range) {
    message = nullptr;
    if (Vrtl(this)) {
        // Type 4 is decided by its first source, and a message then names that source's path, not
        // the virtual file's.
        if (vrtl_file_type == 4) {
            qwrRealObject* s0 = vrtlcombine::Source0(this);
            return s0 != nullptr ? s0->qwrIsSupportReport(message, ignore_idcode_range) : 0;
        }
        const char* path = data20 != nullptr ? data20->path : nullptr;
        message = PermMessage(
            "This is a virtual file not with streamlined mode, and is not supported by qwaxreport <%s>.\n",
            path != nullptr ? path : "", "qwrRealObject::qwrIsSupportReport");
        return 0;
    }
    // Objects that are not 2.x are accepted without a test, and the message stays null.
    if (Gen() != qwrFileGen::V2x) return 1;
    return SupportTest(this, message, ignore_idcode_range, true);
}

char qwrRealObject::qwrIsSupportExtract(char*& message, char ignore_idcode_range) {
    message = nullptr;
    if (Vrtl(this)) {
        if (vrtl_file_type == 4) {
            qwrRealObject* s0 = vrtlcombine::Source0(this);
            return s0 != nullptr ? s0->qwrIsSupportExtract(message, ignore_idcode_range) : 0;
        }
        // This is where extract differs from report: a virtual object of another type is accepted
        // here, while report refuses it.
        return 1;
    }
    if (Gen() != qwrFileGen::V2x) return 1;
    return SupportTest(this, message, ignore_idcode_range, false);
}

// ---- statics -----------------------------------------------------------------------------------------

qwaxSimType qwrObject::qwrGetSimulatorType(char* path) {
    // The second argument is null because the path is a file of its own, not a member read inside
    // a joined file.
    return static_cast<qwaxSimType>(qwrDisk::GetSimulatorType(path, nullptr));
}

unsigned int qwrObject::qwrGetQwaxVersion(char* path) { return qwrDisk::GetQwaxVersion(path, nullptr); }

namespace {
// Tells whether the file, and for a virtual file its sources, are no newer than kLatestVersion: 57
// passes, 58 does not. depth is 0 for the path the caller gave and grows by one per source; a
// virtual file is opened only at depth 0, which bounds the recursion.
bool VersionCompatible(const char* path, int depth) {
    if (path == nullptr) return false;
    if (qwrDisk::IsCompressedVrtlFile(path)) {
        sysWarn(kCompressedVrtlMsg);
        // A compressed virtual file is not opened for its sources; after the warning its own
        // version decides.
        return qwrDisk::GetQwaxVersion(path, nullptr) <= kLatestVersion;
    }
    int kind = 0;
    if (qwrDisk::IsVrtlFile(path, &kind) && static_cast<uint32_t>(kind) == QWAX_KIND_VRTL && depth == 0) {
        qwaxVrtlFileInfo info{};
        // A virtual file that cannot be parsed counts as not compatible.
        if (qwrDisk::ParseVrtlFile(path, info) != 0) return false;
        // The members of a joined file are read inside it.
        IJoinedFile* joined = nullptr;
        // Failing to open the path as a joined file is not an error: the sources are then looked
        // up as separate files.
        if (CreateJoinedFile(path, &joined) != 0) joined = nullptr;
        bool ok = true;
        // The loop stops at the first source that is too new, and leaves through ok instead of
        // returning, so that the joined file is released below.
        for (int i = 0; ok && i < info.src_count; ++i) {
            const char* src = info.src_paths != nullptr ? info.src_paths[i] : nullptr;
            // A missing source path is passed over and does not make the file incompatible.
            if (src == nullptr) continue;
            if (joined != nullptr) {
                ok = qwrDisk::GetQwaxVersion(src, joined) <= kLatestVersion;
                continue;
            }
            if (qwrDisk::IsCompressedVrtlFile(src)) {
                sysWarn(kCompressedVrtlMsg);
                ok = VersionCompatible(src, depth + 1);
                continue;
            }
            int k = 0;
            // A virtual file inside a virtual file is skipped, so neither its version nor its
            // sources affect the answer.
            if (qwrDisk::IsVrtlFile(src, &k) && static_cast<uint32_t>(k) == QWAX_KIND_VRTL) continue;
            ok = VersionCompatible(src, depth + 1);
        }
        // Released after the loop, since each member's version is read through it.
        if (joined != nullptr) joined->Release();
        return ok;
    }
    return qwrDisk::GetQwaxVersion(path, nullptr) <= kLatestVersion;
}
}  // namespace

char qwrObject::qwrCheckVersionCompatible(char* path) { return VersionCompatible(path, 0) ? 1 : 0; }

// Accepts decimal digits only: a sign or a blank is refused, leading zeros are allowed ("007"
// gives 7), and an empty text gives 0. Valid results are never negative, so -1 always means an
// error.
int qwrObject::qwrStringToIdcode(char* text) {
    if (text == nullptr) {
        sysWarn("qwrStringToIdcode(): NULL input!");
        return -1;
    }
    int64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            sysWarn("qwrStringToIdcode(): Invalid input!");
            return -1;
        }
        value = value * 10 + (*p - '0');
        // Checked after every digit, so value never gets beyond 21474836479 and cannot overflow
        // its 64 bits however long the text is. "2147483647" passes and "2147483648" is refused.
        if (value > 2147483647) {
            sysWarn("qwrStringToIdcode(): Overflow!");
            return -1;
        }
    }
    return static_cast<int>(value);
}

char* qwrObject::qwrIdcodeToString(int idcode) {
    // The static buffer is overwritten by the next call, so a caller that needs two texts at once
    // must copy the first, and threads must not share it. The longest text, "-2147483648", takes
    // 12 bytes with its ending zero.
    static char text[16];
    std::snprintf(text, sizeof text, "%d", idcode);
    return text;
}
