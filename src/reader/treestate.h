// Per-file switches of the reader object's tree calls, kept in the reader
// data of a 2.x file (qwrData20::tree_calls): how the default tree printer
// treats hidden scopes, whether SystemC vars are expanded into their
// members, the module-base callback mode, and the growable buffer of the
// split-name query.
#pragma once

#include <cstdint>

#include "sys/shrmem.h"

struct qwrTreeCallState {
    qwrTreeCallState() = default;
    ~qwrTreeCallState() { qwaxShrFree(sn_buf); }
    qwrTreeCallState(const qwrTreeCallState&) = delete;
    qwrTreeCallState& operator=(const qwrTreeCallState&) = delete;

    uint8_t dump_without_hidden = 0;  // the printer leaves hidden scopes out (qread mode)
    uint8_t expand_all_sc_var = 0;    // the printer expands every SystemC var
    uint8_t mdf_cb_on = 0;            // module-base records reach the tree callback
    uint8_t mdf_cb_forced_off = 0;    // module-base callbacks forced off for good
    // The field types the SystemC member printer is expanding, outermost
    // first: each member of type 40 it prints is expanded in turn, so a
    // type that holds itself (directly or through others) would never end.
    static constexpr unsigned kMaxSCExpandDepth = 128;
    int sc_expanding[kMaxSCExpandDepth] = {};
    unsigned sc_expand_depth = 0;
    // The members each level of one printed var may still report: the
    // members of one level stand for distinct vars, so at most the file's
    // var idcodes (a damaged type would otherwise multiply them per level).
    uint64_t sc_expand_left[kMaxSCExpandDepth] = {};
    // The buffer of qwrGetSNStrByStr (grown by qwaxGetSNStrByStr).
    char* sn_buf = nullptr;
    int sn_buf_len = 0;
};
