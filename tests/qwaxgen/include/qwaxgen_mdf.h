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
//   idcode follows; bit 7 one eifn record, bits 7 and 6 two, and then no
//   idcode field (the idcode reads as 0)]; the eifn records (qwaxgen_tree.h);
//   idcode; index. In a file with the extended idcode mask the idcode width
//   code 0 stands for eight bytes (one unit in the file's order).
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
    uint64_t idcode = 0;       // above 32 bits only with the extended mask (the reader keeps the low word)
    uint32_t index = 0;
    bool next_idcode = false;  // idcode width code 0x30: previous idcode + 1
    bool next_index = false;   // index width code 0xC0: previous index + 1
    bool mark = false;
    bool mask2 = false;        // write mask 2 (bit 6: the idcode follows)
    std::vector<Eifn> eifn = {};  // 1 or 2 records in place of the idcode field (mask 2 bit 7)
    bool extended = false;     // the file has the extended idcode mask: code 0 is eight bytes
    int idcode_code = kAuto;   // 0, 1, 2 (kAuto: the narrowest; with the extended mask 1, 2 or 0)
};
Bytes EncodeMdfVar(const MdfVar& v, uint32_t order = kHostOrder);

}  // namespace qwaxgen
