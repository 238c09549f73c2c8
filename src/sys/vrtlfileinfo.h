// Parsed listings of a virtual file: several waveform files named in one
// descriptor and opened as one object. The internal form carries the
// combination as a kind (2 switch, 3 split, 4 stitch, 5 streamlined), the
// public form as a mode (1 to 4); the two differ in nothing else.
#pragma once

struct qwrVrtlFileInfo {
    int version;            // descriptor version ("Version" of [VRTL_FILE_HEADER])
    char* path;             // the descriptor's own path
    int kind;               // 2 switch, 3 split, 4 stitch, 5 streamlined
    int src_count;          // number of source files
    char** src_paths;       // src_count source paths
    char** scope_lists;     // per source its scope list or null; null without [VRTL_FILE_ADD_PRESCOPE]
    char* scope_separator;  // null without [VRTL_FILE_ADD_PRESCOPE]
};

struct qwaxVrtlFileInfo {
    int version;
    char* path;
    int mode;  // 1 switch, 2 split, 3 stitch, 4 streamlined
    int src_count;
    char** src_paths;
    char** scope_lists;
    char* scope_separator;
};
