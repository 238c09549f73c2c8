// Composite records of the var stream: the brackets of arrays, records,
// structs, buses and objects, SystemVerilog vars, class methods with their
// return, this, argument and local vars, and the core var lists that give
// the member vars of those records their value layout.
//
// Brackets, objects and the method's member vars go through the walk's send
// path (hidden VX subtrees, delay mode); SV vars, methods and the var
// records of core lists go straight to the callback when one is set.
//
// In a streamlined file, the structs and arrays of a var list are counted:
// the first one opened queues every callback until a var of the file's
// idcode lists flushes the queue (tree/varblk.cpp); when the last one closes
// with the queue still pending, the queue is dropped and the close is not
// reported. A close with nothing open is reported as it stands and leaves
// the counts at 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/qwrVar.h"
#include "file/scanbuf.h"
#include "qwaxTreeCB.h"
#include "sys/byteorder.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/workbuf.h"
#include "tree/streamlined.h"
#include "tree/treeinternal.h"

namespace {

constexpr uint8_t kEndOfCoreList = 255;
constexpr uint8_t kObjectVarType = 63;  // objects are kept as string vars
constexpr uint8_t kObjectBytesPerBit = 2;

// A field of 1, 2 or 4 bytes by a 2-bit width code (0, 1, 2); code 3 is
// refused with its message.
qwaxRC ReadByWidthCode(qwrDisk* disk, qwrScanBuf* s, unsigned code, uint32_t* out, const char* refusal) {
    *out = 0;
    if ((code & 3) == 3) {
        sysWarn("%s", refusal);
        return -1;
    }
    return disk->ReadUnsigned(s, qwrWidthOfCode(code & 3), out);
}

// A field whose 2-bit code counts bytes from 1: 1 one byte, 2 two bytes,
// 3 four bytes, 0 no field (the value is `absent`).
qwaxRC ReadByPresenceCode(qwrDisk* disk, qwrScanBuf* s, unsigned code, uint32_t absent, uint32_t* out) {
    *out = absent;
    if ((code & 3) == 0) return 0;
    return disk->ReadUnsigned(s, qwrWidthOfCode((code & 3) - 1), out);
}

// A repeat or member count of that code: a one-byte count is at least 2.
qwaxRC ReadRepeatCount(qwrDisk* disk, qwrScanBuf* s, unsigned code, uint32_t* out, const char* what) {
    const qwaxRC rc = ReadByPresenceCode(disk, s, code, 1, out);
    if (rc == 0 && (code & 3) == 1 && *out < 2) sysWarn("A one-byte %s below 2 in the var stream.\n", what);
    return rc;
}

qwaxRC ReadDtIdcode(qwrDisk* disk, qwrScanBuf* s, uint16_t* out) { return disk->ReadUnsigned(s, 2, out); }

// A name into a text buffer of the reader data.
qwaxRC ReadName(qwrDisk* disk, qwrScanBuf* s, qwrBufferRec** slot, char** out) {
    qwaxRC rc = qwrTreeTextBuf(*disk->data20, slot);
    if (rc == 0) rc = disk->ReadString(s, *slot);
    if (rc != 0) return rc;
    *out = (*slot)->data;
    return 0;
}

qwaxRC ReadDtName(qwrDisk* disk, qwrScanBuf* s, char** out) {
    qwrBufferRec* rec = nullptr;
    qwaxRC rc = qwrTreeDtStrBuf(disk, &rec);
    if (rc == 0) rc = disk->ReadString(s, rec);
    if (rc != 0) return rc;
    *out = rec->data;
    return 0;
}

// A record straight to the callback, when one is set.
void DirectCB(qwrDisk* disk, qwaxTreeCBType kind, void* record) {
    qwrTreeData& t = *disk->data20->tree;
    if (t.cb) (void)t.cb(kind, t.client_data, record);
}

// The idcode and data type of a var as a virtual file's source reports
// them; predefined data types (up to 511) stay as they are.
qwaxRC MapForVirtualFile(qwrDisk* disk, int* idcode, uint16_t* dt) {
    if (!disk->GetIsVrtlOperation()) return 0;
    int mapped = 0;
    if (disk->__EncodeRealVarIdcodeToVrtlVarIdcode(*idcode, &mapped) != 0) {
        sysWarn("Encode var idcode failure.\n");
        return -1;
    }
    *idcode = mapped;
    if (dt && *dt > 511) {
        uint16_t m = 0;
        if (disk->__EncodeRealDTIdcodeToVrtlDTIdcode(*dt, &m) != 0) {
            sysWarn("Encode DT idcode failiure.\n");
            return -1;
        }
        *dt = m;
    }
    return 0;
}

// Method vars name their idcode width by the codes 0, 1, 2 (no extended
// form); code 3 is refused with the reader's message.
qwaxRC ReadMethodIdcode(qwrDisk* disk, qwrScanBuf* s, unsigned code, int* out, const char* refusal) {
    *out = 0;
    if ((code & 3) == 3) {
        sysWarn("%s", refusal);
        return -1;
    }
    return disk->ReadQwaxVarIdcodeByMask(s, out, code & 3, 0, 1, 2, 3, 0);
}

// A struct or array opens: in a streamlined file the first one queues
// every later callback.
void OpenComposite(qwrTreeData& t, uint32_t& depth) {
    if (!t.streamlined) return;
    if (t.sl_struct_depth == 0 && t.sl_array_depth == 0) t.delay_mode = 1;
    if (depth != UINT32_MAX) ++depth;
}

// A struct or array closes: true when the close is reported.
bool CloseComposite(qwrDisk* disk, uint32_t& depth) {
    qwrTreeData& t = *disk->data20->tree;
    if (!t.streamlined || depth == 0) return true;
    --depth;
    if (t.sl_struct_depth == 0 && t.sl_array_depth == 0 && t.delay_mode) {
        (void)disk->CleanDelayCBList(0);
        t.delay_mode = 0;
        return false;
    }
    return true;
}

}  // namespace

// ---- dispatch ----------------------------------------------------------------------

qwaxRC qwrDisk::VarBlk_ReadComposite(uint8_t tag, qwrScanBuf* sbuf) {
    if (!data20 || !sbuf) return -1;
    switch (tag) {
        case 25:
        case 26: return VarBlk_ReadSVVar(tag, sbuf);
        case 29: return VarBlk_ReadMethodVar(sbuf);
        case 192: return VarBlk_ReadArrayBegin(sbuf, 0);
        case 201: return VarBlk_ReadArrayBegin(sbuf, 1);
        case 214: return VarBlk_ReadArrayBegin(sbuf, 2);
        case 193:
        case 215: return VarBlk_ReadArrayEnd();
        case 194: return VarBlk_ReadRecordBegin(sbuf, 0);
        case 202: return VarBlk_ReadRecordBegin(sbuf, 1);
        case 196: return VarBlk_ReadBusBegin(sbuf);
        case 197: return VarBlk_ReadBusElement(sbuf);
        case 199: return VarBlk_ReadStructBegin(sbuf, 0);
        case 203: return VarBlk_ReadStructBegin(sbuf, 1);
        case 200: return VarBlk_ReadStructEnd();
        case 205: return VarBlk_ReadMethodReturnVar(sbuf);
        case 206: return VarBlk_ReadMethodThisVar(sbuf);
        case 207: return VarBlk_ReadMethodArgumentVar(sbuf);
        case 208: return VarBlk_ReadMethodLocalVar(sbuf);
        case 209: return VarBlk_ReadObjectBegin(sbuf);
        default: break;
    }
    sysWarn("Var block type %u is not read by this reader in ReadVarByLogUOff().\n", tag);
    return -1;
}

// ---- brackets ----------------------------------------------------------------------

qwaxRC qwrDisk::VarBlk_ReadArrayBegin(qwrScanBuf* sbuf, int kind) {
    qwrTreeData& t = *data20->tree;
    int32_t size = 0;
    qwaxTreeCBDataArrayBegin rec{};
    qwaxRC rc = ReadInt(sbuf, &size);
    if (rc == 0) rc = ReadDtName(this, sbuf, &rec.name);
    if (rc != 0) return rc;
    rec.size = static_cast<uint32_t>(size);
    rec.is_partial = kind == 1;
    rec.is_packed = kind == 2;
    OpenComposite(t, t.sl_array_depth);
    return SendTreeCBFunc(QWAX_TCB_ARRAY_BEGIN, &rec);
}

qwaxRC qwrDisk::VarBlk_ReadArrayEnd() {
    if (!CloseComposite(this, data20->tree->sl_array_depth)) return 0;
    return SendTreeCBFunc(QWAX_TCB_ARRAY_END, nullptr);
}

qwaxRC qwrDisk::VarBlk_ReadRecordBegin(qwrScanBuf* sbuf, char partial) {
    int32_t count = 0;
    qwaxTreeCBDataRecordBegin rec{};
    qwaxRC rc = ReadInt(sbuf, &count);
    if (rc == 0) rc = ReadDtName(this, sbuf, &rec.name);
    if (rc != 0) return rc;
    rec.field_count = static_cast<uint32_t>(count);
    rec.is_partial = partial ? 1 : 0;
    return SendTreeCBFunc(QWAX_TCB_RECORD_BEGIN, &rec);
}

qwaxRC qwrDisk::VarBlk_ReadStructBegin(qwrScanBuf* sbuf, char partial) {
    qwrTreeData& t = *data20->tree;
    uint8_t kind = 0;
    int32_t count = 0;
    qwaxTreeCBDataStructBegin rec{};
    qwaxRC rc = ReadOneByte(sbuf, &kind);
    if (rc == 0) rc = ReadInt(sbuf, &count);
    if (rc == 0) rc = ReadDtName(this, sbuf, &rec.name);
    if (rc != 0) return rc;
    rec.field_count = static_cast<uint32_t>(count);
    rec.struct_kind = kind;
    rec.is_partial = partial ? 1 : 0;
    OpenComposite(t, t.sl_struct_depth);
    return SendTreeCBFunc(QWAX_TCB_STRUCT_BEGIN, &rec);
}

qwaxRC qwrDisk::VarBlk_ReadStructEnd() {
    if (!CloseComposite(this, data20->tree->sl_struct_depth)) return 0;
    return SendTreeCBFunc(QWAX_TCB_STRUCT_END, nullptr);
}

qwaxRC qwrDisk::VarBlk_ReadBusBegin(qwrScanBuf* sbuf) {
    qwaxTreeCBDataBusBegin rec{};
    const qwaxRC rc = ReadDtName(this, sbuf, &rec.name);
    return rc != 0 ? rc : SendTreeCBFunc(QWAX_TCB_BUS_BEGIN, &rec);
}

qwaxRC qwrDisk::VarBlk_ReadBusElement(qwrScanBuf* sbuf) {
    qwaxTreeCBDataBusElement rec{};
    const qwaxRC rc = ReadDtName(this, sbuf, &rec.name);
    return rc != 0 ? rc : SendTreeCBFunc(QWAX_TCB_BUS_ELEMENT, &rec);
}

qwaxRC qwrDisk::VarBlk_ReadObjectBegin(qwrScanBuf* sbuf) {
    qwrData20& d = *data20;
    uint8_t m = 0;
    qwaxRC rc = ReadOneByte(sbuf, &m);
    if (rc != 0) return rc;
    if ((m & 3) == 3) {
        sysWarn("Object begin mask(idcode) error in VarBlk_ReadObjectBegin().\n");
        return -1;
    }
    int idcode = 0;
    if ((rc = ReadQwaxVarIdcodeByMask(sbuf, &idcode, m & 3, 0, 1, 2, 0, HasExtendIdcodeMask() ? 1 : 0)) != 0)
        return rc;
    qwaxTreeCBDataObjectBegin rec{};
    if ((rc = ReadByWidthCode(this, sbuf, m >> 2, &rec.field_count,
                              "Object begin mask(field_count) error in VarBlk_ReadObjectBegin().\n")) != 0)
        return rc;
    if ((rc = ReadDtName(this, sbuf, &rec.name)) != 0) return rc;
    if (d.svc.convert_var_name) ReplaceCharInName(rec.name, d.svc.convert_from, d.svc.convert_to);
    rec.idcode = static_cast<uint32_t>(idcode);

    // The object is a var of its own: a string var of one 4-byte value.
    qwaxTreeCBDataVar var{};
    var.name = rec.name;
    var.idcode = idcode;
    var.type = kObjectVarType;
    var.bytes_per_bit = kObjectBytesPerBit;
    qwrVar* v = GetVarPtrByVarIdcode(static_cast<uint32_t>(idcode));
    if (!v) return -1;
    if ((rc = SetCoreVarInfo(v, var, sbuf, 0, 0)) != 0) return rc;
    return SendTreeCBFunc(QWAX_TCB_OBJECT_BEGIN, &rec);
}

// ---- SV vars and methods ---------------------------------------------------------------

qwaxRC qwrDisk::VarBlk_ReadSVVar(uint8_t tag, qwrScanBuf* sbuf) {
    qwrTreeData& t = *data20->tree;
    uint8_t m = 0;
    uint32_t raw = 0;
    qwaxTreeCBDataSVVar rec{};
    qwaxRC rc = ReadOneByte(sbuf, &m);
    if (rc == 0)
        rc = ReadByWidthCode(this, sbuf, m >> 6, &raw, "Ver Var mask(var idcode) error in VarBlk_ReadSVVar().\n");
    if (rc == 0) rc = ReadDtIdcode(this, sbuf, &rec.dtidcode);
    if (rc == 0) rc = ReadRepeatCount(this, sbuf, m >> 2, &rec.member_count, "member count");
    if (rc == 0) rc = ReadName(this, sbuf, &t.var_name_buf, &rec.name);
    if (rc != 0) return rc;
    rec.idcode = static_cast<int32_t>(raw);
    if ((rc = MapForVirtualFile(this, &rec.idcode, &rec.dtidcode)) != 0) return rc;
    rec.type = tag;
    DirectCB(this, tag == 25 ? QWAX_TCB_SV_VAR : QWAX_TCB_SV_VAR2, &rec);
    // The member vars follow; a list that fails leaves the stream
    // mid-record, so its failure ends the var list.
    return VarBlk_ReadSVExtraCoreVar(static_cast<int>(raw), sbuf);
}

qwaxRC qwrDisk::GetStringValueByIdx(uint32_t idx, const char** out) {
    *out = nullptr;
    if (!data20) return -1;
    if (GetStrVCArr(0u) == nullptr || idx >= GetStrVCArrSize(0u)) {
        const qwaxRC rc = ReadStringTypeVC();
        if (rc != 0) return rc;
    }
    char** arr = GetStrVCArr(0u);
    if (arr == nullptr) {
        sysWarn("Get vc string array can't be NULL\n.");
        return -1;
    }
    if (DoesIdxOverStrArrSize(static_cast<int>(idx > INT32_MAX ? INT32_MAX : idx), 0u)) return -1;
    if (arr[idx] == nullptr) sysWarn("The string value %u is empty.\n", idx);
    *out = arr[idx];
    return 0;
}

qwaxRC qwrDisk::VarBlk_ReadMethodVar(qwrScanBuf* sbuf) {
    qwrTreeData& t = *data20->tree;
    uint8_t m1 = 0, m2 = 0, qualifier = 0, methodType = 0;
    int raw = 0;
    uint32_t fileIdx = 0, line = 0, level = 0;
    qwaxTreeCBDataMethodVar rec{};
    qwaxRC rc = ReadOneByte(sbuf, &m1);
    if (rc == 0) rc = ReadOneByte(sbuf, &m2);
    if (rc == 0)
        rc = ReadMethodIdcode(this, sbuf, m1, &raw, "Method Var mask(var idcode) error in VarBlk_ReadMethodVar().\n");
    if (rc == 0)
        rc = ReadByWidthCode(this, sbuf, m1 >> 2, &rec.var_idcode_count,
                             "Method Var mask(var idcode cnt) error in VarBlk_ReadMethodVar().\n");
    if (rc == 0) rc = ReadOneByte(sbuf, &qualifier);
    if (rc == 0) rc = ReadOneByte(sbuf, &methodType);
    if (rc == 0)
        rc = ReadByWidthCode(this, sbuf, m1 >> 6, &rec.argument_count,
                             "Method Var mask(argument idcode cnt) error in VarBlk_ReadMethodVar().\n");
    if (rc == 0)
        rc = ReadByWidthCode(this, sbuf, m1 >> 4, &rec.local_var_count,
                             "Method Var mask(local var cnt) error in VarBlk_ReadMethodVar().\n");
    if (rc == 0)
        rc = ReadByWidthCode(this, sbuf, m2 >> 6, &fileIdx,
                             "Method Var mask(filename) error in VarBlk_ReadMethodVar().\n");
    if (rc == 0)
        rc = ReadByWidthCode(this, sbuf, m2 >> 4, &line,
                             "Method Var mask(line number) error in VarBlk_ReadMethodVar().\n");
    if (rc == 0)
        rc = ReadByWidthCode(this, sbuf, m2 >> 2, &level,
                             "Method Var mask(dump level) error in VarBlk_ReadMethodVar().\n");
    if (rc == 0) rc = ReadName(this, sbuf, &t.var_name_buf, &rec.name);
    if (rc != 0) return rc;
    const char* fileName = nullptr;
    if ((rc = GetStringValueByIdx(fileIdx, &fileName)) != 0) return rc;
    rec.idcode = raw;
    if ((rc = MapForVirtualFile(this, &rec.idcode, nullptr)) != 0) return rc;
    rec.file_name = const_cast<char*>(fileName);
    rec.line_no = static_cast<int32_t>(line);
    rec.qualifier = qualifier;
    rec.method_type = methodType;
    rec.dump_level = static_cast<int32_t>(level);
    rec.type = 29;
    rec.flag1 = (m2 >> 1) & 1;
    rec.flag0 = m2 & 1;
    DirectCB(this, QWAX_TCB_METHOD_VAR, &rec);
    PushStructLevel(rec.name);
    return VarBlk_ReadSVExtraCoreVar(raw, sbuf);
}

namespace {

// The common head of the method's member vars: mask, type byte, idcode
// (refused code 3 with the reader's message), data type (not mapped).
struct MemberHead {
    uint8_t mask = 0, type = 0;
    int raw = 0;
    uint16_t dt = 0;
};

qwaxRC ReadMemberHead(qwrDisk* disk, qwrScanBuf* s, const char* reader, MemberHead* h) {
    char refusal[128];
    std::snprintf(refusal, sizeof refusal, "Method Var mask(var idcode) error in %s().\n", reader);
    qwaxRC rc = disk->ReadOneByte(s, &h->mask);
    if (rc == 0) rc = disk->ReadOneByte(s, &h->type);
    if (rc == 0) rc = ReadMethodIdcode(disk, s, h->mask, &h->raw, refusal);
    if (rc == 0) rc = ReadDtIdcode(disk, s, &h->dt);
    return rc;
}

// The number field of the this, argument and local vars (mask bits 2-3).
qwaxRC ReadMemberNumber(qwrDisk* disk, qwrScanBuf* s, const MemberHead& h, const char* field, const char* reader,
                        uint32_t* out) {
    char refusal[128];
    std::snprintf(refusal, sizeof refusal, "Method Var mask(%s) error in %s().\n", field, reader);
    return ReadByWidthCode(disk, s, h.mask >> 2, out, refusal);
}

// Sends a member record; a non-zero send ends the record, else its core
// var list follows and gives the result.
qwaxRC SendMember(qwrDisk* disk, qwrScanBuf* s, qwaxTreeCBType kind, void* record, int raw) {
    const qwaxRC rc = disk->SendTreeCBFunc(kind, record);
    if (rc != 0) return rc;
    return disk->VarBlk_ReadSVExtraCoreVar(raw, s);
}

}  // namespace

qwaxRC qwrDisk::VarBlk_ReadMethodReturnVar(qwrScanBuf* sbuf) {
    MemberHead h;
    qwaxTreeCBDataMethodReturnVar rec{};
    qwaxRC rc = ReadMemberHead(this, sbuf, "VarBlk_ReadMethodReturnVar", &h);
    if (rc == 0) rc = ReadName(this, sbuf, &data20->tree->var_name_buf, &rec.name);
    if (rc != 0) return rc;
    rec.idcode = h.raw;
    if ((rc = MapForVirtualFile(this, &rec.idcode, nullptr)) != 0) return rc;
    rec.dtidcode = h.dt;
    rec.type = h.type;
    return SendMember(this, sbuf, QWAX_TCB_METHOD_RETURN_VAR, &rec, h.raw);
}

namespace {

// The this, argument and local vars: the head, a number (the var count or
// the index), the argument's direction, the name; then the core var list,
// whose failure is the record's (the stream cannot be read on behind a list
// read halfway).
qwaxRC ReadNumberedMember(qwrDisk* disk, qwrScanBuf* s, const char* reader, const char* numberField,
                          qwaxTreeCBType kind) {
    MemberHead h;
    qwaxTreeCBDataMethodMemberVar rec{};
    qwaxRC rc = ReadMemberHead(disk, s, reader, &h);
    if (rc == 0) rc = ReadMemberNumber(disk, s, h, numberField, reader, &rec.number);
    if (rc == 0 && kind == QWAX_TCB_METHOD_ARGUMENT_VAR && (h.mask & 0x10)) rc = disk->ReadOneByte(s, &rec.direction);
    if (rc == 0) rc = ReadName(disk, s, &disk->data20->tree->var_name_buf, &rec.name);
    if (rc != 0) return rc;
    rec.idcode = h.raw;
    if ((rc = MapForVirtualFile(disk, &rec.idcode, nullptr)) != 0) return rc;
    rec.dtidcode = h.dt;
    rec.type = h.type;
    return SendMember(disk, s, kind, &rec, h.raw);
}

}  // namespace

qwaxRC qwrDisk::VarBlk_ReadMethodThisVar(qwrScanBuf* sbuf) {
    return ReadNumberedMember(this, sbuf, "VarBlk_ReadMethodThisVar", "var cnt", QWAX_TCB_METHOD_THIS_VAR);
}

qwaxRC qwrDisk::VarBlk_ReadMethodArgumentVar(qwrScanBuf* sbuf) {
    return ReadNumberedMember(this, sbuf, "VarBlk_ReadMethodArgumentVar", "index", QWAX_TCB_METHOD_ARGUMENT_VAR);
}

qwaxRC qwrDisk::VarBlk_ReadMethodLocalVar(qwrScanBuf* sbuf) {
    return ReadNumberedMember(this, sbuf, "VarBlk_ReadMethodLocalVar", "index", QWAX_TCB_METHOD_LOCAL_VAR);
}

// ---- core var lists ------------------------------------------------------------------------

qwaxRC qwrDisk::VarBlk_ReadSVExtraCoreVar(int first, qwrScanBuf* sbuf) {
    if (!data20 || !sbuf) return -1;
    qwrTreeData& t = *data20->tree;
    static char kMemberName[] = "member";
    int64_t idcode = static_cast<uint32_t>(first);
    for (;;) {
        uint8_t m = 0, type = 0, bpb = 0;
        uint32_t left = 0, right = 0, count = 1;
        qwaxRC rc = ReadOneByte(sbuf, &m);
        if (rc != 0) return rc;
        if (m == kEndOfCoreList) return 0;
        if ((rc = ReadOneByte(sbuf, &type)) != 0) return rc;
        if ((rc = ReadByPresenceCode(this, sbuf, m, 0, &left)) != 0) return rc;
        if ((rc = ReadByPresenceCode(this, sbuf, m >> 2, 0, &right)) != 0) return rc;
        if ((m & 0x10) && (rc = ReadOneByte(sbuf, &bpb)) != 0) return rc;
        if ((rc = ReadRepeatCount(this, sbuf, m >> 6, &count, "repeat count")) != 0) return rc;
        if (count == 0) sysWarn("A core var entry of the var stream stands for no var.\n");
        for (uint32_t i = 0; i < count; ++i, ++idcode) {
            qwrVar* var = GetVarPtrByVarIdcode(idcode);
            if (!var) return -1;
            if (var->byte_count != 0) continue;
            qwaxTreeCBDataVar rec{};
            rec.name = is_qread_mode == 1 ? kMemberName : nullptr;
            rec.idcode = static_cast<int32_t>(idcode);
            rec.type = type;
            rec.lbitnum = static_cast<int32_t>(left);
            rec.rbitnum = static_cast<int32_t>(right);
            rec.bytes_per_bit = bpb;
            if ((rc = SetCoreVarInfo(var, rec, sbuf, 0, 0)) != 0) return rc;
            if (is_qread_mode == 1 && t.cb) (void)t.cb(QWAX_TCB_VAR, t.client_data, &rec);
        }
    }
}

// ---- vars of streamlined files ------------------------------------------------------------

qwaxRC qwrStreamlinedLookup(qwrDisk* disk, qwaxTreeCBDataVar& rec, qwaxStreamlinedVarIdcodeList** list,
                            bool* listed) {
    qwrTreeData& t = *disk->data20->tree;
    *list = nullptr;
    *listed = false;
    // The vars of a list follow each other idcode by idcode.
    if (t.sl_first_var) {
        t.sl_running = rec.idcode;
        t.sl_first_var = 0;
    } else {
        if (rec.idcode != static_cast<int32_t>(static_cast<uint32_t>(t.sl_running) + 1))
            sysWarn("Var idcode %d of a streamlined file is out of sequence.\n", rec.idcode);
        t.sl_running = static_cast<int32_t>(static_cast<uint32_t>(t.sl_running) + 1);
    }
    if (t.sl_lists == nullptr) return 0;
    // A slave of the file's dealias table has its master's list.
    const int key = disk->GetMasterVarIdcode(t.sl_running);
    const qwrStreamlinedListEntry probe{nullptr, key, nullptr};
    auto* e = static_cast<qwrStreamlinedListEntry*>(sysHashFind(t.sl_lists, &probe));
    if (e == nullptr) return 0;
    *listed = true;
    if (e->list == nullptr) {
        sysWarn("The idcode list of streamlined var %d is empty.\n", key);
        return -1;
    }
    if (e->list->index == 0x7FFFFFFF) {
        rec.idcode = e->list->idcode;
        return 0;
    }
    // The expansion walks the bits from the left bit: an ascending range
    // needs an ascending list.
    if (rec.lbitnum < rec.rbitnum && e->list->next && e->list->index > e->list->next->index) {
        qwaxStreamlinedVarIdcodeList* reversed = nullptr;
        if (disk->ReverseIdList(e->list, reversed) != 0) return -1;
        e->list = reversed;
    }
    *list = e->list;
    return 0;
}

void qwrStreamlinedOpen(qwrDisk* disk, bool array) {
    qwrTreeData& t = *disk->data20->tree;
    OpenComposite(t, array ? t.sl_array_depth : t.sl_struct_depth);
}

bool qwrStreamlinedClose(qwrDisk* disk, bool array) {
    qwrTreeData& t = *disk->data20->tree;
    return CloseComposite(disk, array ? t.sl_array_depth : t.sl_struct_depth);
}

qwaxRC qwrStreamlinedLeaf(qwrDisk* disk, qwaxTreeCBDataVar& rec, qwaxStreamlinedVarIdcodeList** list, bool* done) {
    *done = false;
    // The leaves of a var take its idcodes one after the other from its own:
    // each restarts the count at its idcode.
    disk->data20->tree->sl_first_var = 1;
    bool listed = false;
    if (const qwaxRC rc = qwrStreamlinedLookup(disk, rec, list, &listed)) return rc;
    return qwrStreamlinedPlace(disk, rec, listed, done);
}

qwaxRC qwrStreamlinedPlace(qwrDisk* disk, qwaxTreeCBDataVar& rec, bool listed, bool* done) {
    qwrTreeData& t = *disk->data20->tree;
    *done = false;
    if (listed) {
        if (t.delay_mode) {
            const qwaxRC rc = disk->CleanDelayCBList(1);
            t.delay_mode = 0;
            if (rc != 0) return rc;
        }
        return 0;
    }
    if (t.sl_struct_depth == 0 && t.sl_array_depth == 0) {
        *done = true;
        return 0;
    }
    rec.idcode = QWAX_STREAMLINED_FAKE_IDCODE;
    if (t.delay_mode) {
        *done = true;
        return disk->AddToDelayCBList(QWAX_TCB_VAR, &rec);
    }
    return 0;
}

namespace {

// True when text[from, to) is a whole decimal number equal to want.
bool NumberIs(const std::string& text, size_t from, size_t to, int32_t want) {
    if (to <= from) return false;
    const std::string part = text.substr(from, to - from);
    char* end = nullptr;
    const long long v = std::strtoll(part.c_str(), &end, 10);
    return end == part.c_str() + part.size() && v == want;
}

// A name that ends in the range [L:R] of the var's own bits.
bool NameHasOwnRange(const std::string& name, int32_t l, int32_t r) {
    const size_t open = name.rfind('[');
    if (open == std::string::npos) return false;
    const size_t colon = name.find(':', open);
    if (colon == std::string::npos || colon == open + 1 || colon - open > 10) return false;
    if (name.find(':', colon + 1) != std::string::npos) return false;
    const size_t close = name.find(']', colon);
    if (close == std::string::npos || close == colon + 1 || close - colon > 10) return false;
    if (name.find(']', close + 1) != std::string::npos) return false;
    return NumberIs(name, open + 1, colon, l) && NumberIs(name, colon + 1, close, r);
}

// The idcode of a bit index from the list, which then advances.
int32_t IdcodeOfBit(const qwaxStreamlinedVarIdcodeList*& list, int64_t bit) {
    if (list && list->index == bit) {
        const int32_t id = list->idcode;
        list = list->next;
        return id;
    }
    return QWAX_STREAMLINED_FAKE_IDCODE;
}

}  // namespace

qwaxRC qwrDisk::ExpandSecondIndexVar(qwaxTreeCBDataVar* record, qwaxStreamlinedVarIdcodeList* list, char delay) {
    if (!data20 || !record || !record->name) {
        (void)QWR_CHECK(false);
        return -1;
    }
    qwrTreeData& t = *data20->tree;
    auto report = [&](qwaxTreeCBDataVar& r) {
        return delay ? AddToDelayCBList(QWAX_TCB_VAR, &r) : ExecTreeCBFunc(QWAX_TCB_VAR, t.client_data, &r);
    };
    const int32_t l = record->lbitnum, r = record->rbitnum;
    const qwaxStreamlinedVarIdcodeList* cur = list;
    if (l == r) {
        qwaxTreeCBDataVar one = *record;
        one.idcode = IdcodeOfBit(cur, l);
        return report(one);
    }
    std::string name = record->name;
    if (!NameHasOwnRange(name, l, r) && name.find('[') == std::string::npos) name += '[';
    const int64_t step = r < l ? -1 : 1;
    const uint64_t count = static_cast<uint64_t>(std::llabs(int64_t{l} - r)) + 1;

    qwrDTEntryView dt{};
    if (GetTreeDataTypeEntry(record->dtidcode, &dt) && (dt.kind == 0 || dt.kind == 7 || dt.kind == 8)) {
        auto* ids = static_cast<int32_t*>(qwrCalloc(count, sizeof(int32_t), "qwrDisk::ExpandSecondIndexVar"));
        if (ids == nullptr) {
            sysWarn("Memory exhausted.\n");
            return -1;
        }
        int64_t bit = l;
        for (uint64_t i = 0; i < count; ++i, bit += step) ids[i] = IdcodeOfBit(cur, bit);
        qwaxTreeCBDataStreamlined s{};
        s.name = name.data();
        s.idcodes = ids;
        s.member_count = static_cast<uint32_t>(count);
        s.lbitnum = l;
        s.rbitnum = r;
        s.dtidcode = record->dtidcode;
        s.direction = record->direction;
        s.type = record->type;
        s.bytes_per_bit = record->bytes_per_bit;
        s.reserved = record->reserved;
        s.len_descriptor = record->len_descriptor;
        s.descriptor = record->descriptor;
        s.extra_inf = record->extra_inf;
        const qwaxRC rc = ExecTreeCBFunc(QWAX_TCB_STREAMLINED_VAR, t.client_data, &s);
        qwrFree(ids);
        return rc;
    }

    qwaxTreeCBDataFormBusBegin bus{name.data(), l, r};
    qwaxRC rc = ExecTreeCBFunc(QWAX_TCB_FORMBUS_BEGIN, t.client_data, &bus);
    if (rc != 0) return rc;
    const std::string stem = name.substr(0, name.rfind('[') + 1);
    int64_t bit = l;
    for (uint64_t i = 0; i < count; ++i, bit += step) {
        std::string member = stem + std::to_string(bit) + "]";
        qwaxTreeCBDataVar one = *record;
        one.name = member.data();
        one.lbitnum = one.rbitnum = static_cast<int32_t>(bit);
        one.idcode = IdcodeOfBit(cur, bit);
        if ((rc = report(one)) != 0) return rc;
    }
    return ExecTreeCBFunc(QWAX_TCB_FORMBUS_END, t.client_data, nullptr);
}
