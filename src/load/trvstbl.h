// The per-format traversal tables: each names the seven walking functions of
// a value-change iterator (go to a time, get the time, get the glitch count,
// get the value, go to the previous and the next value change, get the time
// without alignment). A reader object keeps the table of its file's format.
#pragma once

class qwrVCIterOne;

// One entry: the walker's name and the walker (null while the walker is not
// part of this build). The walkers take the iterator first; their remaining
// arguments depend on the entry.
struct VCTrvsHdlFuncTbl {
    const char* name;
    void (*func)();
};

// Entry indexes.
enum : int {
    QWR_TRVS_GOTO_XTAG = 0,
    QWR_TRVS_GET_XTAG = 1,
    QWR_TRVS_GET_GLITCH_NUM = 2,
    QWR_TRVS_GET_VC = 3,
    QWR_TRVS_GOTO_PREV_VC = 4,
    QWR_TRVS_GOTO_NEXT_VC = 5,
    QWR_TRVS_GET_XTAG_NO_ALIGN = 6,
    QWR_TRVS_ENTRY_COUNT = 7,
};

// A node of a var's list of open iterators (from the owner's pool
// "var_vc_trvs_obj_pool"): the iterator, the next node, and the time saved
// to put the iterator back after the var's runs were rebuilt.
struct VarTrvsHdlNode {
    qwrVCIterOne* hdl;
    VarTrvsHdlNode* next;
    unsigned int saved_h;
    unsigned int saved_l;
};
