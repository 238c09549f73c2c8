// qwaxgen module-base records: module definitions (tag 21 of the field-type
// stream) and module-base vars (tag 213 of the var stream).
//
// Definition, after the tag:
//   scope type u8; mask u8 (bit 6: 4-byte idcode, else u16; bits 4-5 var
//   count width 0 u8 / 0x10 u16 / 0x20 u32; bits 2-3 sub-scope count width
//   0 / 4 / 8; bit 1: no name); idcode; var count; sub-scope count; name
//   (unless bit 1); sub-scope names; var infos (a width byte before entries
//   0, 4, 8, ...: entry i takes bits 6-7, 4-5, 2-3, 0-1 for i % 4 = 0..3,
//   0 u8 / 1 u16 / 2 u32; entry: field type in that width, direction u8,
//   kind u8); var names.
// Module-base var, after the tag:
//   mask 1 (bit 0: mask 2 follows; bit 3: mark; bits 4-5 idcode width 0 u8 /
//   0x10 u16 / 0x20 u32 / 0x30 previous + 1; bits 6-7 index width 0 u8 /
//   0x40 u16 / 0x80 u32 / 0xC0 previous + 1); [mask 2: bit 6 alone the
//   idcode follows; bit 7 one eifn record, bits 7 and 6 two]; idcode; index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qwaxgen_bytes.h"
#include "qwaxgen_tree.h"

namespace qwaxgen {

inline constexpr uint8_t kFtMdfScope = 21;
inline constexpr uint8_t kTagMdfVar = 213;

struct MdfVarInfo {
    std::string name;
    int32_t field_id = 0;
    uint8_t direction = 0;
    uint8_t kind = 2;
    int width_code = kAuto;  // 0 u8, 1 u16, 2 u32, 3 invalid
};

struct MdfDefn {
    uint32_t idcode = 0;
    uint8_t scope_type = 0;
    std::optional<std::string> name;  // none: mask bit 1
    std::vector<std::string> sub_scopes;
    std::vector<MdfVarInfo> vars;
    bool wide_id = false;
    int var_count_code = kAuto;  // 0, 1, 2 (3 invalid)
    int sub_count_code = kAuto;
};
Bytes FtMdfDefn(const MdfDefn& d, uint32_t order = kHostOrder);

struct MdfVar {
    uint32_t idcode = 0;
    uint32_t index = 0;
    bool next_idcode = false;  // idcode width code 0x30: previous idcode + 1
    bool next_index = false;   // index width code 0xC0: previous index + 1
    bool mark = false;
    bool mask2 = false;        // write mask 2 (bit 6: the idcode follows)
};
Bytes EncodeMdfVar(const MdfVar& v, uint32_t order = kHostOrder);

}  // namespace qwaxgen
