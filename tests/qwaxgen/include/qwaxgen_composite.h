// qwaxgen composite records: the var-stream records of arrays, records,
// structs, buses, objects, SystemVerilog vars and class methods with their
// core var lists, the data-type records of classes, packed and composite
// types, and a string area in the data file (for the file names of methods
// and classes).
//
// Var-stream layouts (after the tag byte; "code" fields are 2-bit width
// codes of a mask: A = 0 one byte, 1 two, 2 four, 3 refused; P = 1 one
// byte, 2 two, 3 four, 0 no field):
//   192/201/214 array begin   int32 size, name           193/215 array end
//   194/202 record begin      int32 field count, name    195 record end
//   196 bus begin             name                       197 bus element: name   198 bus end
//   199/203 struct begin      u8 kind, int32 count, name 200 struct end
//   209 object begin          M, idcode (A: M bits 0-1; with the extended
//                             idcode mask code 0 is 8 bytes), field count
//                             (A: M bits 2-3), name      210 object end
//   25/26 SV var              M, idcode (A: M bits 6-7), u16 data type,
//                             member count (P: M bits 2-3), name, core list
//   29 method                 M1, M2, idcode (A: M1 0-1), var idcode count
//                             (A: M1 2-3), u8 qualifier, u8 method type,
//                             argument count (A: M1 6-7), local count (A:
//                             M1 4-5), file-name string index (A: M2 6-7),
//                             line (A: M2 4-5), dump level (A: M2 2-3), name,
//                             core list; M2 bits 1 and 0 are two flags
//   204 method end
//   205-208 method return, this, argument, local var: M, u8 type, idcode (A:
//                             M 0-1), u16 data type, [this: var count,
//                             argument and local: index (A: M 2-3)],
//                             [argument: u8 direction when M bit 4], name,
//                             core list
//   core list                 entries {M, u8 type, left bit (P: M 0-1),
//                             right bit (P: M 2-3), [u8 bytes-per-bit code
//                             when M bit 4], repeat count (P: M 6-7)}, 255
// Data-type layouts are in the comments of the makers below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qwaxgen_bytes.h"
#include "qwaxgen_file.h"
#include "qwaxgen_tree.h"

namespace qwaxgen {

// ---- var stream ---------------------------------------------------------------

// One entry of a core var list: count consecutive idcodes of one layout.
struct CoreVarEntry {
    uint8_t type = kVarWire;
    int32_t lbit = 0, rbit = 0;
    std::optional<uint8_t> bytes_per_bit;  // M bit 4 and the byte
    uint32_t count = 1;
    int lbit_code = kAuto, rbit_code = kAuto, count_code = kAuto;  // P codes
};
// The entries, then 255.
Bytes EncodeCoreVarList(const std::vector<CoreVarEntry>& entries, const TreeFormat& fmt);

Bytes EncodeArrayBegin(uint8_t tag, int32_t size, const std::string& name, const TreeFormat& fmt);  // 192, 201, 214
Bytes EncodeRecordBegin(uint8_t tag, int32_t field_count, const std::string& name, const TreeFormat& fmt);  // 194, 202
Bytes EncodeStructBegin(uint8_t tag, uint8_t kind, int32_t field_count, const std::string& name,
                        const TreeFormat& fmt);  // 199, 203
Bytes EncodeNamed(uint8_t tag, const std::string& name);  // 196 bus begin, 197 bus element
Bytes EncodeTagOnly(uint8_t tag);                         // 193, 195, 198, 200, 204, 210, 215

struct ObjectBegin {
    uint64_t idcode = 0;
    uint32_t field_count = 0;
    std::string name;
    int idcode_code = kAuto, count_code = kAuto;  // A codes (3 writes no field: damage)
};
Bytes EncodeObjectBegin(const ObjectBegin& o, const TreeFormat& fmt);

struct SVVar {
    uint8_t tag = 25;  // 25 or 26
    uint32_t idcode = 0;
    uint16_t dtidcode = 0;
    uint32_t member_count = 1;
    std::string name;
    int idcode_code = kAuto, count_code = kAuto;  // A code, P code
    std::vector<CoreVarEntry> core;
    std::optional<Bytes> core_raw;  // written in place of the core list
};
Bytes EncodeSVVar(const SVVar& v, const TreeFormat& fmt);

struct MethodVar {
    uint32_t idcode = 0, var_idcode_count = 0, argument_count = 0, local_count = 0;
    uint32_t file_index = 0, line = 0, dump_level = 0;
    uint8_t qualifier = 0, method_type = 1;
    bool flag1 = false, flag0 = false;
    std::string name;
    // A codes, in the order of the fields above; 3 writes no field.
    int idcode_code = kAuto, count_code = kAuto, argument_code = kAuto, local_code = kAuto;
    int file_code = kAuto, line_code = kAuto, level_code = kAuto;
    std::vector<CoreVarEntry> core;
};
Bytes EncodeMethodVar(const MethodVar& v, const TreeFormat& fmt);

struct MethodMember {
    uint8_t tag = 205;  // 205 return, 206 this, 207 argument, 208 local
    uint8_t type = kVarReg;
    uint32_t idcode = 0;
    uint16_t dtidcode = 0;
    uint32_t number = 0;                // this: var count; argument, local: index
    std::optional<uint8_t> direction;   // argument only: M bit 4 and the byte
    std::string name;
    int idcode_code = kAuto, number_code = kAuto;  // A codes
    std::vector<CoreVarEntry> core;
    std::optional<Bytes> core_raw;
};
Bytes EncodeMethodMember(const MethodMember& v, const TreeFormat& fmt);

// ---- data-type stream ---------------------------------------------------------

// 9: name, u16 id, u8 class type, int32 count (given or the handles'), u16 handles.
DataType DtClass(uint16_t id, std::string name, uint8_t class_type, std::vector<uint16_t> handles,
                 std::optional<int32_t> count = {});

struct PackedField {
    uint16_t dtidcode = 0;
    uint32_t offset = 0;
    std::string name;
    int offset_code = kAuto;  // 0 one byte, 1 two, 2 four, 3 no field
};
// 10 (struct) or 12 (union): B, u16 id, total size (B bits 0-1), count m
// (B bits 2-3), name, per field {a width byte W before fields 0, 4, 8 ...;
// u16 data type; offset by W bits 6-7, 4-5, 2-3, 0-1}, then m names.
struct PackedStruct {
    uint8_t tag = 10;
    uint16_t id = 0;
    uint32_t total_size = 0;
    std::string name;
    std::vector<PackedField> fields;
    int total_code = kAuto, count_code = kAuto;  // 0, 1, 2 (3 writes no field)
    std::optional<uint32_t> count;               // written in place of the field count
};
DataType DtPackedStruct(const PackedStruct& p);

struct PackedDim {
    int32_t left = 0, right = 0;
    int left_code = kAuto, right_code = kAuto;  // 0, 1, 2, 3 no field
};
// 11: B, u16 id, total size (B bits 0-1), u16 element type, dimension count
// k (B bits 2-3; 3: none, 0), per dimension {M, left (M 0-1), right (M 2-3)}.
struct PackedArray {
    uint16_t id = 0;
    uint32_t total_size = 0;
    uint16_t elem = 0;
    std::vector<PackedDim> dims;
    int total_code = kAuto, count_code = kAuto;
    std::optional<uint32_t> count;
};
DataType DtPackedArray(const PackedArray& p);

// 13: A, u16 id, u8 kind, field count (A bits 6-7: 0, 1, 2), name, {u16, name}...
DataType DtStruct(uint16_t id, uint8_t kind, std::string name, std::vector<std::pair<uint16_t, std::string>> fields,
                  int count_code = kAuto, std::optional<uint32_t> count = {});

struct DtRange {
    int32_t left = 0, right = 0;
    int left_code = kAuto, right_code = kAuto;  // 1 one byte, 2 two, 3 four, 0 no field
};
// 15: A, u16 id, u8 packing, u16 element, count k (A bits 6-7: 0, 1, 2),
// per dimension {M, left (M bits 6-7), right (M bits 4-5)}.
DataType DtArray(uint16_t id, uint8_t packing, uint16_t elem, std::vector<DtRange> dims, int count_code = kAuto,
                 std::optional<uint32_t> count = {});

struct Class2Member {
    uint16_t dtidcode = 0;
    uint8_t qualifier = 0;
    std::string name;
};
// 16 or 18: M, u16 id, [u16 super when M bit 7], string index (M 2-3), line
// (M 0-1), member count (M 4-5), name, declaration path, {u16, u8, name}...
struct Class2 {
    uint8_t tag = 16;
    uint16_t id = 0;
    std::optional<uint16_t> super;
    uint32_t file_index = 0, line = 0;
    std::string name, path;
    std::vector<Class2Member> members;
    int file_code = kAuto, line_code = kAuto, count_code = kAuto;
    std::optional<uint32_t> count;
};
DataType DtClass2(const Class2& c);
DataType DtPartialClass2(uint16_t id);                                  // 17: u16 id
DataType DtQueue(uint16_t id, uint16_t elem);                           // 19
DataType DtAssocArray(uint16_t id, uint16_t index, uint16_t value);     // 20
DataType DtDynamicArray(uint16_t id, uint16_t elem);                    // 21

// ---- string values ----------------------------------------------------------------

// Appends the string area (the birth-time prefix from checkpoint 8 on, then
// the strings, uncompressed) and sets its offset, size and count in the
// header; returns its offset.
uint64_t AppendStringArea(File20& file, const std::vector<std::string>& strings);

}  // namespace qwaxgen
