// qwrData20: the per-file reader data of a 2.x file.
//
// This record holds what file identification, the header parts and the
// validity checks use; the open sequence completes it (var storage, block
// geometry, the lock and companion-file descriptors, buffers, the
// decompression object, the split value-change files and every list read at
// open), and other subsystems add their tables to it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "qwaxHeader.h"

// Section 11: var storage, header queries, per-file services.
#include "file/services.h"
#include "file/varstore.h"

// Bits of the state word.
constexpr uint32_t QWR_D20_STATE_FILE_STATUS = 0xFu;                  // bits 0-3: the last file status seen
constexpr uint32_t QWR_D20_STATE_NO_OVERWRITTEN_WARNING = 1u << 8;    // overwritten warnings off
constexpr uint32_t QWR_D20_STATE_NO_BACKWARD_CB_TREE = 1u << 10;      // backward tree callbacks off
constexpr uint32_t QWR_D20_STATE_STRUCTURAL_SIGNAL = 1u << 16;        // structural-signal option
constexpr uint32_t QWR_D20_STATE_RTD_KXW = 1u << 17;                  // an RTD-based KXW data file
constexpr uint32_t QWR_D20_STATE_VRTL_OPERATION = 1u << 20;           // a virtual operation is running

// Values of the validity word.
constexpr int QWR_D20_VALID = 0;
constexpr int QWR_D20_CORRUPTED = -1;        // corrupted, or the open failed
constexpr int QWR_D20_OVERWRITTEN = 1;
constexpr int QWR_D20_COMPANIONS_GONE = 2;   // companion files vanished, or the file could not be reopened

struct qwrData20 {
    // The four header parts, converted to host order.
    qwaxFixedHdr fixed_hdr{};
    qwaxCloseHdr close_hdr{};
    qwaxFlushHdr flush_hdr{};
    qwaxExtendCloseHdr extend_close_hdr{};

    uint32_t version = 0;              // major * 10 + minor
    const char* path = nullptr;        // interned path of the data file
    int data_fd = -1;                  // descriptor of the data file (vfd), -1 when closed
    int machine_endian_type = 1;       // always little endian on this build
    qwrData20* master = nullptr;       // the reader data whose tables this one shares; itself when ordinary
    uint32_t state = 0;                // QWR_D20_STATE_* bits
    int validity = QWR_D20_VALID;      // QWR_D20_* value
    int64_t last_file_size = 0;        // file size recorded by the last IsFileSizeChanged
    std::FILE* dbg_file = nullptr;     // optional per-file debug text file

    // String values, once the value-change decoding has read them.
    char** str_values = nullptr;
    uint32_t str_count = 0;
    // Reason codes, once read: their description count.
    uint8_t reason_codes_read = 0;
    uint32_t reason_code_desc_count = 0;

    // ---- Section 11: var storage, header queries, per-file services --------
    VarManager var_manager;       // var records and holder words by idcode
    uint8_t on_demand_chain = 0;  // 1: narrow holders, value-change chains read on demand
    qwrFileServices svc;          // companion files, count table, container, maps, regions, flags
    // ---- end of Section 11 ---------------------------------------------------
};
