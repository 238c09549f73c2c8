// The hierarchy of a 1.x file: every tree of scopes, vars and data types,
// record by record, to the tree callback; the var records kept per tree and
// each tree's var chain area.
//
// A damaged tree never makes the reader allocate from an unchecked count:
// tree offsets must move forward inside the file, an end marker's var count
// must fit the bytes left in the file, var idcodes may not jump past the
// header's unique var count, and every text is bounded by the hold buffer.
#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "file/qwrData.h"
#include "file/qwrDisk.h"
#include "file/services.h"
#include "file/vfd.h"
#include "qwaxTreeCB.h"
#include "sys/byteorder.h"
#include "sys/compress.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"
#include "tree/treedata.h"
#include "tree/treeinternal.h"
#include "tree/typetables.h"

namespace {

// Upper limit in bytes for one read into the compression object's output buffer: 0x147000 is
// 1339392 bytes, or 334848 chain words. A larger chain area is read in several pieces.
constexpr uint32_t kChainPiece = 0x147000;
constexpr char kUnexpectedDtOpcode[] = "Unexpected opcode(%u) of data type found.\n";

// The state of one tree read.
struct V1Reader {
    // The reader object supplies the Tree_Read primitives. It shares its state with d and t, so a
    // read through any of the helpers below moves the cursor kept in d.
    qwrDisk* disk;
    qwrData& d;
    qwrTreeData& t;
    int fd;
    // It starts at -1 so that a first var with width code 0 gets idcode 0. ReadTree_Data builds a
    // new V1Reader for each tree, so this restarts there, while d.last_idcode is not reset with
    // it.
    int prev_idcode = -1;  // the previous var's idcode in this tree

    // The callback's own result is dropped, so a client cannot stop the read. Without a callback
    // the records are still parsed, because the var pool and the data-type map are filled on the
    // way.
    qwaxRC Send(qwaxTreeCBType type, void* record) {
        if (t.cb != nullptr) (void)t.cb(type, t.client_data, record);
        return 0;
    }
    qwaxRC Byte(unsigned char* v) { return disk->Tree_ReadByte(fd, v); }
    qwaxRC Short(short* v) { return disk->Tree_ReadShort(fd, v); }
    qwaxRC Int(int* v) { return disk->Tree_ReadInteger(fd, v); }
    qwaxRC Double(double* v) { return disk->Tree_ReadDouble(fd, v); }
    qwaxRC String(char** v) { return disk->Tree_ReadString(fd, v); }

    // A copy of a text in the data-type arena (freed with the reader data).
    char* Keep(const char* text) {
        // The count includes the terminator. A copy is needed wherever a text must outlive the
        // next read, since String hands out a pointer into the hold buffer. Callers must test for
        // null, which means the arena is exhausted.
        const size_t n = std::strlen(text) + 1;
        auto* copy = static_cast<char*>(sysVmAlloc(d.dt_region, n));
        if (copy != nullptr) std::memcpy(copy, text, n);
        return copy;
    }
};

// An unsigned number of width code 0 (absent), 1 (byte) or 2 (short); code 3
// is invalid (2).
qwaxRC ReadBits(V1Reader& r, unsigned code, int32_t* out) {
    *out = 0;
    // Absent means 0, and a stored number is one less than its value. A byte of 6 gives 7, a byte
    // of 0 gives 1, and a short reaches 65536 because it is taken as unsigned.
    if (code == 0) return 0;
    if (code == 1) {
        unsigned char b;
        if (const qwaxRC rc = r.Byte(&b); rc != 0) return rc;
        *out = b + 1;
        return 0;
    }
    if (code == 2) {
        short s;
        if (const qwaxRC rc = r.Short(&s); rc != 0) return rc;
        *out = static_cast<uint16_t>(s) + 1;
        return 0;
    }
    return 2;
}

// k idcode bytes placed at the low end (little-endian writer) or the high
// end (big-endian writer) of a zeroed word, then converted by the byte order.
qwaxRC ReadPlacedIdcode(V1Reader& r, unsigned k, int* out) {
    // The caller's three-bit field can hold 5 to 7, which would write past the four-byte word.
    if (k > 4) return 2;
    uint8_t w[4] = {0, 0, 0, 0};
    // With the two bytes 0x12 0x34 from a big-endian writer the word becomes 00 00 12 34, so the
    // idcode is 0x1234. A little-endian writer stores 0x34 0x12, which becomes 34 12 00 00 and
    // gives the same idcode.
    uint8_t* at = r.d.endian_type == 2 ? w + (4 - k) : w;
    for (unsigned i = 0; i < k; ++i)
        if (const qwaxRC rc = r.Byte(at + i); rc != 0) return rc;
    *out = static_cast<int>(qwrLoadU32(w, r.d.hdr.byte_order));
    return 0;
}

// Idcode by width code: 0 previous + 1, 1 byte, 2 short, 3 int.
qwaxRC ReadIdcodeByCode(V1Reader& r, unsigned code, int* out) {
    switch (code) {
        case 0: *out = r.prev_idcode + 1; return 0;
        case 1: {
            unsigned char b;
            const qwaxRC rc = r.Byte(&b);
            *out = b;
            return rc;
        }
        // The short goes through uint16_t so that idcodes 32768 to 65535 do not turn negative,
        // which KeepVar would reject.
        case 2: {
            short s;
            const qwaxRC rc = r.Short(&s);
            *out = static_cast<uint16_t>(s);
            return rc;
        }
        default: return r.Int(out);
    }
}

// The var bookkeeping of every var format: a pool record for each new
// idcode, dummy records for a gap, none for an alias.
qwaxRC KeepVar(V1Reader& r, int idcode, uint32_t bitCount, uint16_t dt, unsigned type, unsigned bpb, unsigned vcdt) {
    qwrData& d = r.d;
    // An idcode read as a full int can be negative. It is refused before it takes part in the gap
    // arithmetic below.
    if (idcode < 0) return 2;
    const int64_t id = idcode;
    uint64_t records = 0;
    // A last_idcode of 0 stands for no var kept so far. The first var then adds a single record
    // whatever its idcode, with no dummies before it.
    if (d.last_idcode == 0) {
        records = 1;
    } else if (id > d.last_idcode) {
        // A jump past the header's count of unique vars is damage; without a
        // count only the next idcode may follow. Every id also needs a chain
        // word in the tree data, which bounds the count by the data's size.
        int64_t limit = d.hdr.unique_var_count != 0 ? int64_t{d.hdr.unique_var_count} : d.last_idcode + 1;
        // The second bound holds even when the header's count is itself damaged. With 4000 bytes
        // of tree data, last_idcode 10 and a header count of 5000, the limit is 1000 and idcode
        // 1001 is refused. The next idcode in sequence passes this bound however small the data
        // is.
        limit = std::min(limit, std::max<int64_t>(d.tree_data_size / 4, d.last_idcode + 1));
        if (id > limit) {
            sysWarn("Var idcode (%d) is beyond the unique var count of the file.\n", idcode);
            return 2;
        }
        // With last_idcode 5 and a new idcode 8 this is 3: two dummies for 6 and 7, then the var's
        // own record. The flag notes that the file has such gaps.
        records = static_cast<uint64_t>(id - d.last_idcode);
        if (records > 1) d.flags |= QWR_D1_IDCODE_GAP;
    } else {
        return 0;  // an alias of an earlier var
    }
    const uint64_t want = uint64_t{d.var_pool_len} + records;
    if (want > d.var_pool_cap) {
        // Capacity starts at 1024 and doubles until the records fit, so 3000 wanted records give
        // 4096. The sum is kept in 64 bits and checked against the 32-bit capacity field before
        // anything is allocated.
        uint64_t cap = d.var_pool_cap ? d.var_pool_cap : 1024;
        while (cap < want) cap *= 2;
        if (cap > UINT32_MAX) return -3;
        auto* grown = static_cast<qwaxTempVarRec*>(qwrMalloc(cap * sizeof(qwaxTempVarRec), "qwrDisk::ReadTree_Data"));
        if (grown == nullptr) return -3;
        if (d.var_pool_len != 0) std::memcpy(grown, d.var_pool, size_t{d.var_pool_len} * sizeof(qwaxTempVarRec));
        // The old pool is released only after its records were copied, so a failed allocation
        // leaves the pool and its length as they were.
        qwrFree(d.var_pool);
        d.var_pool = grown;
        d.var_pool_cap = static_cast<uint32_t>(cap);
    }
    // A dummy has no bits, type 0 and data type 0, with value-change code 1 and the merge bit set.
    // It keeps the pool position in step with the idcode, which NewTreeRecord relies on when it
    // fills slots in turn.
    for (uint64_t i = 1; i < records; ++i) d.var_pool[d.var_pool_len++] = qwaxTempVarRec{0, 0, (1u << 12) | (1u << 16)};
    // Merging is on unless the var type or the file type rules it out. File type 2 turns it off
    // for every var. File type 1 does too, since type 0 is caught by the first test and the other
    // types by the last.
    bool merge = true;
    const unsigned ft = d.hdr.file_type;
    if (type == 0 || type == 17 || type == 18) merge = false;
    if (d.version >= 14 && (type == 36 || type == 37)) merge = false;
    if (ft == 2 || (ft == 1 && type != 0)) merge = false;
    // Layout of the word: bits 0-7 type, 8-11 bytes-per-bit code, 12-15 value-change data type, 16
    // merge. NewTreeRecord unpacks it by the same positions, so the two must change together.
    const uint32_t info = (type & 0xFF) | ((bpb & 0xF) << 8) | ((vcdt & 0xF) << 12) | (merge ? 1u << 16 : 0);
    d.var_pool[d.var_pool_len++] = qwaxTempVarRec{static_cast<uint16_t>(bitCount), dt, info};
    d.last_idcode = id;
    return 0;
}

// Works for either direction of the range: 7 down to 0 and 0 up to 7 both give 8, and two absent
// bounds give 1.
uint32_t BitCount(int32_t l, int32_t r) { return static_cast<uint32_t>(l > r ? l - r : r - l) + 1; }

// Common end of the three var formats. The var is recorded before the client sees it, so a refused
// idcode never reaches the callback. prev_idcode follows aliases too: after idcode 5 and an alias
// of 2, a var with width code 0 gets 3.
qwaxRC SendVar(V1Reader& r, qwaxTreeCBDataVar& v, unsigned vcdt) {
    v.reserved = static_cast<uint8_t>(vcdt);
    if (const qwaxRC rc = KeepVar(r, v.idcode, BitCount(v.lbitnum, v.rbitnum), v.dtidcode, v.type, v.bytes_per_bit, vcdt);
        rc != 0)
        return rc;
    r.prev_idcode = v.idcode;
    return r.Send(QWAX_TCB_VAR, &v);
}

// Format A (versions 1.0-1.3).
qwaxRC ParseVarA(V1Reader& r, unsigned char opcode) {
    unsigned char flag;
    if (const qwaxRC rc = r.Byte(&flag); rc != 0) return rc;
    qwaxTreeCBDataVar v{};
    v.type = opcode;
    const unsigned k = (flag >> 4) & 7;
    int idcode = 0;
    if (k == 0) {
        idcode = r.prev_idcode + 1;
    } else if (const qwaxRC rc = ReadPlacedIdcode(r, k, &idcode); rc != 0) {
        return rc;
    }
    v.idcode = idcode;
    if (const qwaxRC rc = ReadBits(r, (flag >> 2) & 3, &v.lbitnum); rc != 0) return rc;
    if (const qwaxRC rc = ReadBits(r, flag & 3, &v.rbitnum); rc != 0) return rc;
    unsigned vcdt = 0;
    // This format carries no data type, so the data-type idcode, bytes-per-bit code and
    // value-change data type follow from the file type and the opcode. For an unknown file type
    // all three stay 0 and the var is still delivered after the warning.
    switch (r.d.hdr.file_type) {
        case 0:
            v.dtidcode = opcode == 3 ? 1 : 0;
            v.bytes_per_bit = opcode == 3 ? 3 : 0;
            vcdt = opcode == 3 ? 6 : 1;
            break;
        case 1:
            v.dtidcode = opcode == 0 ? 8 : 9;
            v.bytes_per_bit = opcode == 0 ? 0 : opcode == 112 ? 3 : 2;
            vcdt = opcode == 0 ? 1 : opcode == 112 ? 6 : 5;
            break;
        case 2:
            v.dtidcode = 10;
            v.bytes_per_bit = 2;
            vcdt = 5;
            break;
        default: sysWarn("Don't know how to set dtidcode, bpb and vc_dt.\n"); break;
    }
    if (const qwaxRC rc = r.String(&v.name); rc != 0) return rc;
    return SendVar(r, v, vcdt);
}

// Format B (versions 1.4 and 1.5).
qwaxRC ParseVarB(V1Reader& r, unsigned char opcode) {
    unsigned char flag;
    if (const qwaxRC rc = r.Byte(&flag); rc != 0) return rc;
    qwaxTreeCBDataVar v{};
    v.type = opcode;
    unsigned vcdt = 1;
    // Bit 7 announces a data-type section: a short idcode and a bytes-per-bit byte. Without it the
    // var keeps data type 0, bytes-per-bit code 0 and value-change code 1, which is accepted only
    // for file type 0 and an opcode other than 3.
    if (flag & 0x80) {
        short dt;
        unsigned char bpb;
        if (const qwaxRC rc = r.Short(&dt); rc != 0) return rc;
        if (const qwaxRC rc = r.Byte(&bpb); rc != 0) return rc;
        v.dtidcode = static_cast<uint16_t>(dt);
        v.bytes_per_bit = bpb;
        vcdt = static_cast<unsigned>(r.disk->FigureOutCLangDataType(v.dtidcode, bpb));
    } else if (r.d.hdr.file_type != 0 || opcode == 3) {
        sysWarn("Non-Verilog type file should have data type section or ");
        sysWarn("Verilog real type var should have data type section.\n");
        return 2;
    }
    // The meaning of bit 6 depends on the version. In 1.5 it announces a direction byte and the
    // idcode width has two bits; in 1.4 it is the top bit of a three-bit idcode width.
    const bool v15 = r.d.version == 15;
    if (v15 && (flag & 0x40)) {
        unsigned char dir;
        if (const qwaxRC rc = r.Byte(&dir); rc != 0) return rc;
        v.direction = dir;
        // The direction bits of the vars are gathered in the file's flags, so these tell which
        // directions occurred at all.
        r.d.flags |= dir & QWR_D1_SIG_DIR_MASK;
    }
    int idcode = 0;
    if (v15) {
        const unsigned code = (flag >> 4) & 3;
        const qwaxRC rc = code == 3 ? r.disk->BugCorrected_ReadVarIdcode(r.fd, &idcode) : ReadIdcodeByCode(r, code, &idcode);
        if (rc != 0) return rc;
    } else {
        const unsigned code = (flag >> 4) & 7;
        qwaxRC rc = 0;
        if (code <= 2) {
            rc = ReadIdcodeByCode(r, code, &idcode);
        } else if (code == 3) {
            // Version 1.4 has a three-byte idcode that the shared width codes lack, and its code
            // for a full int is 4 instead of 3. Codes 5 to 7 are damage.
            rc = ReadPlacedIdcode(r, 3, &idcode);
        } else if (code == 4) {
            rc = r.Int(&idcode);
        } else {
            rc = 2;
        }
        if (rc != 0) return rc;
    }
    v.idcode = idcode;
    if (const qwaxRC rc = ReadBits(r, (flag >> 2) & 3, &v.lbitnum); rc != 0) return rc;
    if (const qwaxRC rc = ReadBits(r, flag & 3, &v.rbitnum); rc != 0) return rc;
    if (const qwaxRC rc = r.String(&v.name); rc != 0) return rc;
    return SendVar(r, v, vcdt);
}

// Format C (versions 1.6 and later).
qwaxRC ParseVarC(V1Reader& r, unsigned char opcode) {
    qwaxTreeCBDataVar v{};
    v.type = opcode;
    bool sweep = false;
    short sweepId = 0;
    // For this opcode in a file of type 2 the var's real type is not the opcode but the fourth
    // byte of a prefix: a short sweep id, a byte that is skipped, then the type. The prefix stands
    // before the name, so it must be consumed first.
    if (r.d.hdr.file_type == 2 && opcode == 81) {
        unsigned char ignored, type;
        if (const qwaxRC rc = r.Short(&sweepId); rc != 0) return rc;
        if (const qwaxRC rc = r.Byte(&ignored); rc != 0) return rc;
        if (const qwaxRC rc = r.Byte(&type); rc != 0) return rc;
        v.type = type;
        sweep = true;
    }
    if (const qwaxRC rc = r.String(&v.name); rc != 0) return rc;
    if (sweep) {
        const qwaxRC rc = r.disk->ReadVarExtraInf_Sweep(static_cast<uint16_t>(sweepId), v);
        // 107 is the one result that lets the var go on. Any other, 0 included, becomes the result
        // of this record before its flag byte is read.
        if (rc != 107) return rc;
    }
    // The sweep record lives until the var's callback returned.
    struct SweepGuard {
        qwaxTreeCBDataVar& v;
        // The destructor runs on every return below, so a failed read later in the record also
        // frees what the sweep read attached to the var.
        ~SweepGuard() { qwrDisk::FreeVarExtraInf_Sweep(v); }
    } guard{v};
    unsigned char flag;
    if (const qwaxRC rc = r.Byte(&flag); rc != 0) return rc;
    if (flag & 0x80) {
        short dt;
        if (const qwaxRC rc = r.Short(&dt); rc != 0) return rc;
        v.dtidcode = static_cast<uint16_t>(dt);
    }
    unsigned vcdt = 1;
    if (flag & 0x40) {
        unsigned char b;
        if (const qwaxRC rc = r.Byte(&b); rc != 0) return rc;
        // One byte carries both values: 0x23 means direction 2 and bytes-per-bit code 3. The
        // value-change data type is worked out only when this byte is present and otherwise stays
        // 1.
        v.direction = b >> 4;
        v.bytes_per_bit = b & 0xF;
        vcdt = static_cast<unsigned>(r.disk->FigureOutCLangDataType(v.dtidcode, v.bytes_per_bit));
    }
    int idcode = 0;
    if (const qwaxRC rc = ReadIdcodeByCode(r, (flag >> 4) & 3, &idcode); rc != 0) return rc;
    v.idcode = idcode;
    if (const qwaxRC rc = ReadBits(r, (flag >> 2) & 3, &v.lbitnum); rc != 0) return rc;
    if (const qwaxRC rc = ReadBits(r, flag & 3, &v.rbitnum); rc != 0) return rc;
    return SendVar(r, v, vcdt);
}

// Opcodes 192 to 249 carry the scope type as their distance from 192, so 192 gives type 0 and 249
// gives 57. Adding 64 and keeping eight bits is the same subtraction.
qwaxRC ParseScope(V1Reader& r, unsigned char opcode) {
    char* name = nullptr;
    if (const qwaxRC rc = r.String(&name); rc != 0) return rc;
    qwaxTreeCBDataScope s{};
    s.flags = static_cast<uint32_t>((opcode + 64) & 0xFF) << QWAX_SCOPE_TYPE_SHIFT;
    std::string own;
    if (r.d.version >= 16) {
        // The name leaves the hold buffer before the definition name is read.
        own = name;
        char* defn = nullptr;
        if (const qwaxRC rc = r.String(&defn); rc != 0) return rc;
        // An empty definition name leaves second_name null, so the client sees null rather than an
        // empty text.
        if (defn[0] != 0) s.second_name = defn;
        // The local string owns the name from here on. It lives until the function returns, which
        // covers both the callback and PushScopeLevel.
        name = own.data();
    }
    s.name = name;
    // Before version 1.4 the scope level is entered ahead of the callback. From 1.4 on it is
    // entered afterwards and only in qread mode, so code run from the callback sees a different
    // level in the two cases.
    if (r.d.version < 14) r.disk->PushScopeLevel(name);
    r.Send(QWAX_TCB_SCOPE, &s);
    if (r.d.version >= 14 && qwrDisk::is_qread_mode) r.disk->PushScopeLevel(name);
    return 0;
}

// The level is left before the client hears of it. The client gets a pointer to 24 zero bytes
// instead of null, valid only during the call.
qwaxRC ParseUpscope(V1Reader& r) {
    r.disk->PopScopeLevel();
    uint8_t zeros[24] = {};
    return r.Send(QWAX_TCB_UPSCOPE, zeros);
}

// The data-type map entry of a data-type record.
qwrDataTypeMap* MapEntry(V1Reader& r, int idcode, int vcdt) {
    // Only the low 16 bits are the key, as callers may pass a word with other fields above them.
    // vcdt is used just when the entry is created; an entry that exists keeps its own.
    qwrDataTypeMap* e = r.disk->GetDataTypeMapByDataTypeIdcode(idcode & 0xFFFF);
    if (e == nullptr) e = r.disk->CreateDataTypeMapAfterProbe(idcode & 0xFFFF, vcdt, 0);
    return e;
}

// Reads the idcode, the literal count and the literals, which are copied into the data-type arena.
// The array and the texts therefore stay valid after the callback, until the reader data is
// released. A count of 0 gives a null array.
qwaxRC ParseEnum(V1Reader& r) {
    int idcode;
    short count;
    if (const qwaxRC rc = r.Int(&idcode); rc != 0) return rc;
    if (const qwaxRC rc = r.Short(&count); rc != 0) return rc;
    // The count is a signed short, so after this test it is at most 32767 and the array allocation
    // stays small even for a damaged record.
    if (count < 0) return 2;
    qwrDataTypeMap* e = MapEntry(r, idcode, 3);
    if (e == nullptr) return -1;
    auto** literals = count == 0 ? nullptr : static_cast<char**>(sysVmCalloc(r.d.dt_region, count, sizeof(char*)));
    if (count != 0 && literals == nullptr) {
        sysWarn("ParseEnum(): Memory resources are exhausted.\n");
        return -3;
    }
    for (short i = 0; i < count; ++i) {
        char* text;
        if (const qwaxRC rc = r.String(&text); rc != 0) return rc;
        literals[i] = r.Keep(text);
        if (literals[i] == nullptr) {
            sysWarn("ParseEnum(): Memory resources are exhausted.\n");
            return -3;
        }
    }
    // The literal count replaces the code 3 given at creation: up to 256 literals, whose highest
    // index 255 fits in a byte, give code 1, and 257 or more give code 2.
    e->info = (e->info & ~QWR_DTMAP_VC_DT) | ((count <= 256 ? 1u : 2u) << QWR_DTMAP_VC_DT_SHIFT);
    // The flag is only added here, never cleared, so a type already marked as std_logic skips the
    // comparison of its literals.
    if (!(e->info & QWR_DTMAP_STD_LOGIC) && qwrDisk::IsEnumStdLogic(static_cast<uint32_t>(count), literals))
        e->info |= QWR_DTMAP_STD_LOGIC;
    qwaxTreeCBDataEnum rec{};
    rec.idcode = static_cast<uint16_t>(idcode);
    rec.literal_count = static_cast<uint16_t>(count);
    rec.literals = literals;
    return r.Send(QWAX_TCB_DT_ENUM, &rec);
}

// A bound of width code 0 byte, 1 short, 2 int, 3 absent (-1).
qwaxRC ReadBound(V1Reader& r, unsigned code, int32_t* out, bool left) {
    switch (code) {
        case 0: {
            unsigned char b;
            const qwaxRC rc = r.Byte(&b);
            *out = b;
            return rc;
        }
        // A short bound is signed here, unlike the bit numbers of vars, so negative ranges
        // survive. A byte bound is 0 to 255.
        case 1: {
            short s;
            const qwaxRC rc = r.Short(&s);
            *out = s;
            return rc;
        }
        case 2: return r.Int(out);
        default:
            if (left) sysWarn("Left bound of an integer data type not found.\n");
            *out = -1;
            return 0;
    }
}

// The first word packs three fields: the idcode in bits 0-15, the right bound's width code in bits
// 20-21 and the left bound's in bits 22-23. The word 0x00400200 means idcode 512, a left bound
// stored as a short and a right bound stored as a byte.
qwaxRC ParseInt(V1Reader& r) {
    int word;
    if (const qwaxRC rc = r.Int(&word); rc != 0) return rc;
    if (MapEntry(r, word, 3) == nullptr) return -1;
    qwaxTreeCBDataInt rec{};
    rec.idcode = static_cast<uint16_t>(word);
    if (const qwaxRC rc = ReadBound(r, (word >> 22) & 3, &rec.left_bound, true); rc != 0) return rc;
    if (const qwaxRC rc = ReadBound(r, (word >> 20) & 3, &rec.right_bound, false); rc != 0) return rc;
    return r.Send(QWAX_TCB_DT_INT, &rec);
}

// Float and physical types share their first three fields. A physical type adds the name of its
// base unit, and its secondary units follow as opcode 132 records up to opcode 133.
qwaxRC ParseFloating(V1Reader& r, bool physical) {
    int idcode;
    double lo, hi;
    if (const qwaxRC rc = r.Int(&idcode); rc != 0) return rc;
    if (const qwaxRC rc = r.Double(&lo); rc != 0) return rc;
    if (const qwaxRC rc = r.Double(&hi); rc != 0) return rc;
    if (MapEntry(r, idcode, physical ? 8 : 6) == nullptr) return -1;
    if (!physical) {
        qwaxTreeCBDataFloat rec{};
        rec.idcode = static_cast<uint16_t>(idcode);
        rec.left_bound = lo;
        rec.right_bound = hi;
        return r.Send(QWAX_TCB_DT_FLOAT, &rec);
    }
    qwaxTreeCBDataPhysical rec{};
    rec.idcode = static_cast<uint16_t>(idcode);
    rec.left_bound = lo;
    rec.right_bound = hi;
    // The record is packed: the name is read into a local first.
    char* unit = nullptr;
    if (const qwaxRC rc = r.String(&unit); rc != 0) return rc;
    rec.base_unit = unit;
    return r.Send(QWAX_TCB_DT_PHYSICAL, &rec);
}

// Array and record begins: an interned name and a count.
qwaxRC ParseBegin(V1Reader& r, bool array) {
    char* text;
    int count;
    if (const qwaxRC rc = r.String(&text); rc != 0) return rc;
    // The name is copied before the count is read, because that read may refill the hold buffer.
    // Each begin record makes its own copy, even for a name seen before.
    char* name = r.Keep(text);
    if (name == nullptr) {
        sysWarn(array ? "ParseArrayBegin(): Memory resources are exhausted.\n"
                      : "ParseRecordBegin(): Memory resources are exhausted.\n");
        return -3;
    }
    if (const qwaxRC rc = r.Int(&count); rc != 0) return rc;
    if (array) {
        qwaxTreeCBDataArrayBegin rec{};
        rec.name = name;
        rec.size = static_cast<uint32_t>(count);
        return r.Send(QWAX_TCB_ARRAY_BEGIN, &rec);
    }
    qwaxTreeCBDataRecordBegin rec{};
    rec.name = name;
    rec.field_count = static_cast<uint32_t>(count);
    // The struct level is entered before the begin callback and left after the end callback
    // (opcode 163), so both callbacks run inside the record's level.
    if (qwrDisk::is_qread_mode) r.disk->PushStructLevel(name);
    return r.Send(QWAX_TCB_RECORD_BEGIN, &rec);
}

// One record of a tree of version 1.4 and later.
qwaxRC ParseRecordWithDataType(V1Reader& r, unsigned char op) {
    // Opcodes below 128 are var types, and only the layout of the record behind them depends on
    // the version.
    if (op < 128) return r.d.version >= 16 ? ParseVarC(r, op) : ParseVarB(r, op);
    if (op >= 192 && op <= 249) return ParseScope(r, op);
    switch (op) {
        case 128: return ParseEnum(r);
        case 129: return ParseInt(r);
        case 130: return ParseFloating(r, false);
        case 131: return ParseFloating(r, true);
        case 132: {
            qwaxTreeCBDataPhysicalSecUnit rec{};
            double multiple = 0;
            char* name = nullptr;
            if (const qwaxRC rc = r.Double(&multiple); rc != 0) return rc;
            if (const qwaxRC rc = r.String(&name); rc != 0) return rc;
            // The values pass through locals because String and Double need the address of a whole
            // pointer or double, which a member of a packed record cannot give.
            rec.multiple = multiple;
            rec.unit_name = name;
            return r.Send(QWAX_TCB_DT_PHYSICAL_SEC_UNIT, &rec);
        }
        case 133: return r.Send(QWAX_TCB_DT_PHYSICAL_END, nullptr);
        case 134: {
            int idcode;
            if (const qwaxRC rc = r.Int(&idcode); rc != 0) return rc;
            if (MapEntry(r, idcode, 7) == nullptr) return -1;
            qwaxTreeCBDataIntHnL rec{static_cast<uint16_t>(idcode)};
            return r.Send(QWAX_TCB_DT_INT_HNL, &rec);
        }
        case 160: return ParseBegin(r, true);
        case 161: return r.Send(QWAX_TCB_ARRAY_END, nullptr);
        case 162: return ParseBegin(r, false);
        case 163:
            r.Send(QWAX_TCB_RECORD_END, nullptr);
            if (qwrDisk::is_qread_mode) r.disk->PopStructLevel();
            return 0;
        case 164:
        case 165: {
            char* name;
            if (const qwaxRC rc = r.String(&name); rc != 0) return rc;
            // The client receives the address of the name pointer, a char**, not the text itself.
            // Both are good only during the call.
            return r.Send(op == 164 ? QWAX_TCB_BUS_BEGIN : QWAX_TCB_BUS_ELEMENT, &name);
        }
        case 166: return r.Send(QWAX_TCB_BUS_END, nullptr);
        case 250: return ParseUpscope(r);
        default: break;
    }
    // The message gives the opcode relative to 128, so opcode 140 is reported as 12.
    if (op >= 135 && op <= 159) {
        sysWarn(kUnexpectedDtOpcode, static_cast<unsigned>(op - 128));
        return 2;
    }
    // These opcodes are accepted as records without any content. The next byte is then taken as
    // the next opcode.
    if (op >= 167 && op <= 191) return 0;
    sysWarn("Unexpected opcode(%d) found.\n", static_cast<int>(op));
    return 2;
}

// One record of a tree of versions 1.0 to 1.3.
qwaxRC ParseRecordWithoutDataType(V1Reader& r, unsigned char op) {
    // These versions have no data-type records, so opcodes 128 to 191, which are data types and
    // groups from 1.4 on, are var types here.
    if (op <= 191) return ParseVarA(r, op);
    if (op <= 249) return ParseScope(r, op);
    if (op == 250) return ParseUpscope(r);
    sysWarn("ParseTree_WithoutDataType(): Unexpected opcode(%u) found.\n", static_cast<unsigned>(op));
    return 2;
}

// The records of one tree, up to its end marker (left in tree_blk_size).
qwaxRC ParseTree(V1Reader& r) {
    qwrData& d = r.d;
    // The block is prepared before the first opcode and again after each record, because the test
    // at the top of the loop relies on tree_blk_size being up to date.
    if (const qwaxRC rc = r.disk->DCmpTreeBlk(r.fd, d.tree_blk_size); rc != 0) return rc;
    const bool withTypes = d.version >= 14;
    for (;;) {
        // A negative size is the end marker. Its low 31 bits are the tree's var count, so
        // 0x80000005 ends a tree of 5 vars; ReadTree_Data picks the count up from there.
        if (d.tree_blk_size < 0) return 0;
        unsigned char op;
        if (const qwaxRC rc = r.Byte(&op); rc != 0) return rc;
        const qwaxRC rc = withTypes ? ParseRecordWithDataType(r, op) : ParseRecordWithoutDataType(r, op);
        if (rc != 0) return rc;
        if (const qwaxRC rc2 = r.disk->DCmpTreeBlk(r.fd, d.tree_blk_size); rc2 != 0) return rc2;
    }
}

// Called before the first tree and after each one, so that the next tree does not start with the
// end marker or the buffer position of the one before.
void ResetCursor(qwrData& d) {
    d.tree_cur = d.tree_end = nullptr;
    d.tree_blk_size = 0;
}

// The descriptor the trees are read from: the main file or the tree file.
int TreeFd(qwrData& d, qwaxRC* rc) {
    const uint64_t first = qwrData::Off(d.hdr.first_tree_off);
    // Before version 1.3 the trees are in the main file. From 1.3 on a first tree offset of 0
    // sends the reader to a separate tree file instead.
    if (d.version < 13 || first > 0) {
        if (d.hdr.tree_count == 0 && d.version >= 13) {
            *rc = 2;
            return -1;
        }
        return d.data_fd;
    }
    // The tree file is opened once; its descriptor stays in the reader data and serves later
    // calls.
    if (d.tree_fd >= 0) return d.tree_fd;
    std::string name = d.path;
    if (d.version == 13) {
        // Version 1.3 replaces the extension, so "run.dat" leads to "run.tree". Later versions
        // append to the whole name, which gives "run.dattree".
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos) name.erase(dot + 1);
    }
    name += "tree";
    d.tree_fd = vfdOpen(name.c_str(), O_RDONLY, 0, nullptr);
    if (d.tree_fd < 0) {
        sysWarn("Failed to open the tree file named (%s).\n", name.c_str());
        *rc = 26;
    }
    return d.tree_fd;
}

// A new tree record for n var ids after the current position, linked at the
// end of the list; its var array takes the pool's records.
qwaxRC NewTreeRecord(qwrDisk* disk, qwrData& d, int fd, uint32_t n, uint32_t firstId, qwriTreeRec** out) {
    auto* rec = static_cast<qwriTreeRec*>(qwrCalloc(1, sizeof(qwriTreeRec), "qwrDisk::ReadTree_Data"));
    if (rec == nullptr) {
        sysWarn("Failed to allocate an in-core tree.\n");
        return -3;
    }
    // The descriptor must stand right behind the end marker when this is called, as the current
    // position is stored as the place of the chain area.
    rec->chain_area_off = qwaxOffFromU64(static_cast<uint64_t>(vfdLseek(fd, 0, SEEK_CUR)), 1);
    rec->n = n;
    rec->first_id = firstId;
    // n must not be 0 here. A first tree with n 11 covers ids 0 to 10, and the next tree starts at
    // 11.
    rec->last_id = firstId + n - 1;
    rec->vars = static_cast<qwrVarRec*>(qwrCalloc(n, sizeof(qwrVarRec), "qwrDisk::ReadTree_Data"));
    // The two side arrays exist only when the reader needs them, with one word per var: one while
    // a temporary file is open, the other when the header announces the high-memory area. A null
    // pointer is an error just in those cases.
    if (d.tmp_fd >= 0) rec->sync_vars = static_cast<uint32_t*>(qwrCalloc(n, 4, "qwrDisk::ReadTree_Data"));
    if (d.hdr.high_mem_logvd) rec->hm_last_logvd = static_cast<uint32_t*>(qwrCalloc(n, 4, "qwrDisk::ReadTree_Data"));
    if (rec->vars == nullptr || (d.tmp_fd >= 0 && rec->sync_vars == nullptr) ||
        (d.hdr.high_mem_logvd && rec->hm_last_logvd == nullptr)) {
        if (rec->vars == nullptr) {
            sysWarn("Failed to allocate %d incore var(s).\n", static_cast<int>(n));
        } else {
            sysWarn(rec->sync_vars == nullptr && d.tmp_fd >= 0 ? "Failed to allocate (%d) syncVar.\n"
                                                               : "Failed to allocate (%d) var ptrHMlastLogVD.\n",
                    static_cast<int>(n));
        }
        // The record is not linked into the list yet, so on failure it can be dropped whole and
        // the list stays as it was.
        qwrFree(rec->vars);
        qwrFree(rec->sync_vars);
        qwrFree(rec->hm_last_logvd);
        qwrFree(rec);
        return -3;
    }
    // Slot i takes the pool's records in turn (the first tree's slot for id
    // 0 none); slots beyond the pool's records stay zero.
    uint32_t next = 0;
    for (uint32_t i = firstId == 0 ? 1 : 0; i < n && next < d.var_pool_len; ++i) {
        const qwaxTempVarRec& p = d.var_pool[next++];
        qwrVarRec& v = rec->vars[i];
        v.bit_count = p.bit_count;
        v.dt_idcode = p.dt_idcode;
        // Moves the pool's fields to their places in the var record: type to bits 8-15,
        // bytes-per-bit code to 16-19, value-change data type to 20-23. Pool info 0x16303 (type 3,
        // code 3, data type 6, merge on) becomes 0x630300 plus the merge flag.
        v.inf = ((p.info & 0xFF) << 8) | (((p.info >> 8) & 0xF) << 16) | (((p.info >> 12) & 0xF) << 20) |
                ((p.info >> 16) & 1 ? QWR_VARREC_REPEAT_MERGE : 0);
    }
    if (firstId == 0) d.first_vars = rec->vars;
    // Records are appended, never put in front, so the list stays in file order with rising ids. A
    // repeated read depends on that order when it steps through the known trees.
    qwriTreeRec** link = &d.tree_head;
    while (*link != nullptr) link = &(*link)->next;
    *link = rec;
    *out = rec;
    (void)disk;
    return 0;
}

}  // namespace

// Sends the header facts, then walks the chain of trees. Each tree is its next-tree offset, its
// records, an end marker and a chain area. The first read builds one in-core record per tree that
// has vars; a later read sends the callbacks again and reuses those records.
qwaxRC qwrDisk::ReadTree_Data() {
    if (data == nullptr) return -1;
    qwrData& d = *data;
    qwrTreeData* t = qwrTreeDataOf(this);
    if (t == nullptr) return -1;
    if (t->cb != nullptr) {
        // The header fields need not be terminated when full, so the length is bounded by the
        // field's size. The copies also give the client a terminated, writable text.
        auto text = [](const char* src, size_t room) {
            return std::string(src, strnlen(src, room));
        };
        std::string date = text(d.hdr.simulation_date, sizeof d.hdr.simulation_date);
        std::string sim = text(d.hdr.simulation_version, sizeof d.hdr.simulation_version);
        std::string unit = text(d.hdr.scale_unit, sizeof d.hdr.scale_unit);
        // The file type travels as the pointer value itself; the client must not dereference it.
        t->cb(QWAX_TCB_FILE_TYPE, t->client_data, reinterpret_cast<void*>(static_cast<uintptr_t>(d.hdr.file_type)));
        t->cb(QWAX_TCB_SIM_DATE, t->client_data, date.data());
        t->cb(QWAX_TCB_SIM_VERSION, t->client_data, sim.data());
        t->cb(QWAX_TCB_SCALE_UNIT, t->client_data, unit.data());
    }
    uint64_t off = qwrData::Off(d.hdr.first_tree_off);
    if (off == 0 && d.hdr.tree_count == 0) return 87;
    ResetCursor(d);
    qwaxRC rc = 0;
    const int fd = TreeFd(d, &rc);
    if (fd < 0) return rc != 0 ? rc : 2;
    const int64_t fileSize = qwrFdSize(fd);
    if (fileSize < 0) return 2;
    d.tree_data_size = fileSize;
    // Trees kept by an earlier read. While this is not null, the matching tree of the file is
    // skipped over instead of being built a second time.
    qwriTreeRec* known = d.tree_head;
    uint32_t nextId = 0;
    const uint32_t order = d.hdr.byte_order;
    // Offsets are 8 bytes wide from version 1.7 on and 4 bytes before.
    const size_t offWidth = d.version >= 17 ? 8 : 4;
    for (;;) {
        // Each tree lies after the one before it, inside the file.
        if (static_cast<int64_t>(off) >= fileSize || vfdLseek(fd, static_cast<int64_t>(off), SEEK_SET) < 0) return 2;
        uint8_t raw[8];
        if (!vfdReadExact(fd, raw, offWidth)) return 2;
        const int64_t nextOff = offWidth == 8 ? qwrLoadI64(raw, order) : int64_t{qwrLoadU32(raw, order)};
        uint8_t zeros[24] = {};
        if (t->cb != nullptr) t->cb(QWAX_TCB_BEGIN_TREE, t->client_data, zeros);
        V1Reader r{this, d, *t, fd};
        rc = ParseTree(r);
        if (rc != 0) return rc;
        const uint32_t n = static_cast<uint32_t>(d.tree_blk_size) & 0x7FFFFFFFu;
        if (n > 0) {
            if (known != nullptr) {
                // Steps over the chain words, which are already in memory, and takes the next id
                // from the known record.
                vfdLseek(fd, int64_t{n} * 4, SEEK_CUR);
                nextId = known->last_id + 1;
                known = known->next;
            } else {
                // The chain area (and the high-memory area) must be in the file.
                const int64_t pos = vfdLseek(fd, 0, SEEK_CUR);
                // With 1000 vars the chain area takes 4000 bytes, or 8000 together with the
                // high-memory area. This check comes before NewTreeRecord so that no array is
                // sized from a count the file cannot back.
                const int64_t need = int64_t{n} * 4 * (d.hdr.high_mem_logvd ? 2 : 1);
                if (pos < 0 || need > fileSize - pos || uint64_t{nextId} + n > UINT32_MAX) {
                    sysWarn("The var count (%u) of a tree passes the end of the file.\n", n);
                    return 2;
                }
                qwriTreeRec* rec = nullptr;
                if ((rc = NewTreeRecord(this, d, fd, n, nextId, &rec)) != 0) return rc;
                // This must follow NewTreeRecord, which sets the chain area's offset and allocates
                // the array that receives the words.
                if ((rc = ReadVarChainArea(fd, rec)) != 0) return rc;
                d.total_vars += n;
                nextId = rec->last_id + 1;
            }
        }
        t->scope_level = 0;
        qwaxTreeCBDataEndTree end{static_cast<qwrObject*>(d.reader_obj)};
        if (t->cb != nullptr) t->cb(QWAX_TCB_END_TREE, t->client_data, &end);
        ResetCursor(d);
        // The pool holds the records of one tree at a time. Its memory is kept for the next tree.
        d.var_pool_len = 0;
        if (nextOff <= 0) {
            if (t->cb != nullptr) t->cb(QWAX_TCB_END_ALL_TREE, t->client_data, nullptr);
            d.has_trees = 0;
            return 0;
        }
        // Strictly rising offsets, together with the file-size test at the top of the loop,
        // guarantee that the walk ends even in a damaged file.
        if (static_cast<uint64_t>(nextOff) <= off) {
            sysWarn("The tree offsets of this file loop.\n");
            return 2;
        }
        off = static_cast<uint64_t>(nextOff);
    }
}

// Fills the chain word of each var of one tree from the file. It may be called for a tree without
// vars and then does nothing and returns 0.
qwaxRC qwrDisk::ReadVarChainArea(int fd, qwriTreeRec* tree) {
    if (data == nullptr || tree == nullptr || tree->vars == nullptr) return 0;
    qwrData& d = *data;
    int lock = 0x7FFFFFFF;
    // The lock is held until the single exit at the end. Errors are therefore collected in rc
    // instead of returning early, which would leave it locked.
    LockForSync(&lock);
    qwaxRC rc = 0;
    char* buf = d.cmp_obj != nullptr ? qwCmpObj_GetOutBuf(d.cmp_obj) : nullptr;
    if (buf == nullptr) {
        sysWarn("Failed to create qwCmpObj.\n");
        rc = -1;
    }
    d.ForgetBuffered();  // the output buffer takes the chain words
    const uint32_t order = d.hdr.byte_order;
    if (rc == 0 && vfdLseek(fd, static_cast<int64_t>(qwrData::Off(tree->chain_area_off)), SEEK_SET) < 0) rc = 2;
    // Whole words are stored as they come; the area of a file still being
    // written may not be complete yet.
    bool whole = rc == 0;
    for (uint32_t done = 0; whole && done < tree->n;) {
        const uint32_t words = std::min<uint32_t>(tree->n - done, kChainPiece / 4);
        const int64_t got = vfdRead(fd, buf, size_t{words} * 4);
        // Only complete words count: a read of 10 bytes gives 2 words. Vars whose word was not
        // read keep the chain value they had, which is 0 in a new record.
        const uint32_t have = got > 0 ? static_cast<uint32_t>(got / 4) : 0;
        for (uint32_t i = 0; i < have; ++i) tree->vars[done + i].chain = qwrLoadU32(buf + 4 * i, order);
        done += have;
        // A short read ends the loop and skips the area behind it, yet rc stays 0, so an
        // incomplete chain area is not an error.
        whole = have == words;
    }
    if (whole) {
        if (d.hdr.high_mem_logvd && tree->hm_last_logvd != nullptr) {
            const int64_t got = vfdRead(fd, tree->hm_last_logvd, size_t{tree->n} * 4);
            const uint32_t have = got > 0 ? static_cast<uint32_t>(got / 4) : 0;
            // The words were read straight into the array, so the byte order is converted in place
            // and only for the complete words that arrived.
            for (uint32_t i = 0; i < have; ++i) tree->hm_last_logvd[i] = qwrConvU32(tree->hm_last_logvd[i], order);
        } else {
            vfdLseek(fd, int64_t{tree->n} * 4, SEEK_CUR);
        }
    }
    UnlockForSync(lock);
    return rc;
}
