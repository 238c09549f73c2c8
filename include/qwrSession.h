// One session of a 2.x file: a stretch of simulated time with the
// value-change blocks and chain blocks written during it. The reader keeps
// its sessions in a singly linked list in time order and hands that list out
// (under the name qwrSessionInfo); the records belong to the reader.
#pragma once

#include <cstdint>

#include "qwaxTypes.h"

struct qwrSession {
    qwrSession* next;
    qwaxXTag start_xtag;          // absolute start time
    qwaxXTag close_xtag;          // absolute close time
    uint32_t start_vc_blk_idx;    // first value-change block
    uint32_t close_vc_blk_idx;    // start_vc_blk_idx + vc_blk_count - 1 (modulo 2^32)
    uint8_t is_valid;             // 0: a placeholder for a record that could not be read
    uint16_t vc_blk_count;
    uint16_t vc_chain_blk_count;
    uint8_t is_analog_session;
};
