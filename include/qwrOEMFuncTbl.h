// The tables through which an outside client (a host tool that mirrors the
// reader's objects) is told of opens, closes and loads, and the functions the
// library offers such a client.
//
// The client fills the hooks of qwrOEMFuncTbl in place through the pointer
// qwrObject::qwrGetOEMFuncTbl returns; a null hook is not called. Every hook
// except the last gets the outside-client id of the object concerned: a
// number the open hook may set and the library passes on unchanged.
#pragma once

#include <cstdint>

#include "qwaxTypes.h"
#include "qwrObjectTypes.h"

// What the header override hook may hand back: time range and texts that
// replace those of the file's header (a null text keeps the header's).
struct qwrOEMOverrideRec {
    uint32_t min_xtag_h;
    uint32_t min_xtag_l;
    uint32_t max_xtag_h;
    uint32_t max_xtag_l;
    const char* scope_separator;  // at most 3 characters are taken
    const char* scale_unit;       // at most 19
    const char* sim_date;         // at most 31
    const char* sim_version;      // at most 63
};

// The ten hooks, in their fixed order.
struct qwrOEMFuncTbl {
    // Every open of a 2.x file that returns an object (a shared one too):
    // the path, the file's facts, and where the object's outside-client id
    // lives (the hook may set it).
    void (*open_hook)(char* path, qwrQWAXInfo* info, int* oem_id);
    // Every close of an object: its id and its reference count after the close.
    void (*close_hook)(int oem_id, int ref_count);
    // The object the outside client works on now.
    void (*active_obj_hook)(int oem_id);
    // The view window after it was set: its final minimum and maximum.
    void (*view_window_hook)(qwaxXTag* min_xtag, qwaxXTag* max_xtag);
    // A computed var was added to the signal list: the client value, the
    // client data, the idcode, the var's information and the client's handle.
    void (*signal_added_hook)(int oem_id, void* client_data, int idcode, qwrVarInfo* info, void** handle);
    // The listed signals were loaded.
    void (*load_hook)(int oem_id);
    // Asked at every open and synchronisation: may set *rec to an override
    // record that stays the client's.
    void (*header_override_hook)(int oem_id, qwrOEMOverrideRec** rec);
    // A value-change request of a computed var: the client's handle and the
    // caller's argument; a result code.
    qwaxRC (*value_request_hook)(int oem_id, char* arg);
    // Save the listed signals into a file.
    void (*save_signals_hook)(int oem_id, char* path, int* idcodes, unsigned int count);
    // Stop a save that is under way.
    void (*stop_saving_hook)();
};

// The functions the library offers the outside client, filled by
// qwrObject::qwrPrepareToOEMFuncTbl. An entry whose work is not part of this
// build stays null.
struct qwrToOEMFuncTbl {
    // Formats a busy message (at most 511 characters) and hands it to the
    // busy callback when one is installed.
    void (*busy_msg)(const char* format, ...);
    // Forward to the process-wide object callbacks when they are set.
    void (*obj_cb_1)();
    void (*obj_cb_2)();
    // Insertion of computed value changes of the object that last accepted
    // an idcode into its signal list, for the var of the client's handle
    // (the handle the signal-added hook gave back): a plain value of the
    // var's byte count at a time; a property string between a begin and an
    // end time; a transaction; a value of an array var at an address. Each
    // answers 0 or a failure code.
    qwaxRC (*insert_computed_vc)(void* oem_var_hdl, qwaxXTag* time, unsigned char* value);
    qwaxRC (*insert_computed_prop_vc)(void* oem_var_hdl, qwaxXTag* begin_time, qwaxXTag* end_time, char* value);
    qwaxRC (*insert_computed_trans_vc)(void* oem_var_hdl, qwaxXTag* begin_time, qwaxXTag* end_time, char* name,
                                       qwaxAttrHdlVal* attrs, unsigned short attr_count, qwaxTransStatus status);
    qwaxRC (*insert_computed_mda_vc)(void* oem_var_hdl, qwaxXTag* time, int address, unsigned char* value);
    // One build slot per computed var from now on (called before inserting).
    qwaxRC (*enable_time_based_insert_vc)();
};
