// Small enumerations kept in bytes of a 2.x file's header parts, and the
// kinds the reader's header queries answer with. The reader names each
// value with a fixed text (qwrDisk::FileTypeToStr and its siblings).
#pragma once

#include <cstdint>

// File type (fixed part byte 64). Types 8 to 13 and 15 to 17 are computed
// file types; 15 to 17 have no name of their own.
enum qwaxFileType : uint8_t {
    qwaxFT_verilog = 0,
    qwaxFT_ozix_or_mentor = 1,
    qwaxFT_spice = 2,
    qwaxFT_xp = 3,
    qwaxFT_rawfile = 4,
    qwaxFT_wfm = 5,
    qwaxFT_vhdl = 6,
    qwaxFT_verilog_and_vhdl = 7,
    qwaxFT_ebc_verilog = 8,
    qwaxFT_ebc_vhdl = 9,
    qwaxFT_ebc_verilog_vhdl = 10,
    qwaxFT_ikos_verilog = 11,
    qwaxFT_ikos_vhdl = 12,
    qwaxFT_ikos_verilog_and_vhdl = 13,
    qwaxFT_verilog_quorbit = 14,
    qwaxFT_user_defined_db = 18,
};

// Machine-endian type of the writer (fixed part byte 69).
enum qwaxEndianType : uint8_t {
    qwaxET_little = 1,
    qwaxET_big = 2,
};

// OEM identifier (fixed part byte 70).
enum qwaxOEMId : uint8_t {
    qwaxOEM_HALCO = 0,
    qwaxOEM_CODESIGN = 1,
    qwaxOEM_SPIRATECH = 100,
};

// File status (flush part byte 192): 1 and 2 mean the file is still written.
enum qwaxFileStatus : uint8_t {
    qwaxFS_finished = 0,
    qwaxFS_interactive = 1,
    qwaxFS_batch = 2,
};

// Simulator (flush part byte 83).
enum qwaxSimType : uint8_t {
    qwaxST_unknown = 0,
    qwaxST_ius = 1,
    qwaxST_qsm = 2,
    qwaxST_qsm_mx = 3,
    qwaxST_modelsim = 4,
    qwaxST_tqapp = 5,
};

// Writer kind (flush part byte 82).
enum qwaxDumperType : uint8_t {
    qwaxDT_unspecified = 0,
    qwaxDT_qwax_checker = 1,
    qwaxDT_tervix_inflation_dabre = 2,
    qwaxDT_sva_transaction_evaluator = 3,
    qwaxDT_tervix_inflation_tovin = 4,
    qwaxDT_tervix_replay = 5,
    qwaxDT_aliascom_ibm = 7,
    qwaxDT_tervix_qze = 8,
    qwaxDT_tandrelix_fv = 9,
    qwaxDT_tandrelix_fv_de = 10,
};

// Power-aware data (extend-close part byte 50); 0 and unknown values: none.
enum qwaxPowerType : uint8_t {
    qwaxPT_no_power = 0,
    qwaxPT_qsm_ppi = 1,
    qwaxPT_qsm_krona = 2,
    qwaxPT_qsm_ppi_with_postfix = 3,
    qwaxPT_vexa_qsm_ppi = 4,
    qwaxPT_unknown = 5,
};

// Naming tags (extend-close part bytes 51 and 89) and design tag (byte 133).
enum qwaxUFETag : uint8_t { qwaxUFE_no_ufe = 0, qwaxUFE_has_ufe = 1, qwaxUFE_mix_ufe = 2 };
enum qwaxQSMTag : uint8_t { qwaxQSM_no_qsm_naming = 0, qwaxQSM_has_qsm_naming = 1, qwaxQSM_mix_qsm_naming = 2 };
enum qwaxDesignTag : uint8_t {
    qwaxDG_no_tag = 0,
    qwaxDG_digital = 1,
    qwaxDG_analog_mix = 2,
    qwaxDG_analog_mix_opt = 3,
};

// Independent variable of analog data (flush part byte 92).
enum qwaxIndptVar : uint8_t {
    qwaxIV_none = 0,
    qwaxIV_time_domain = 1,
    qwaxIV_freq_domain = 2,
    qwaxIV_voltage = 3,
    qwaxIV_current = 4,
    qwaxIV_temperature = 5,
    qwaxIV_parameter = 6,
};

// How the file's time tags are held (the answer of qwrDisk::GetXTagType).
// The flush part's byte 96 encodes it otherwise: 0 integer, 2 double, 3 float.
enum qwaxXTagType : uint8_t {
    qwaxXT_uint64 = 1,
    qwaxXT_float = 2,
    qwaxXT_double = 3,
};

// Kinds of special dumping a file may hold (qwrHasSpecialDumping).
enum qwaxDumpType : uint8_t {
    qwaxDump_e_var = 0,         // flush part byte 94
    qwaxDump_sc_var = 1,        // byte 95
    qwaxDump_stream_var = 2,    // byte 97
    qwaxDump_property_var = 3,  // byte 99
    qwaxDump_bus_var = 4,       // byte 93
    qwaxDump_special_5 = 5,     // byte 80
};
