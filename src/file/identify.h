// What a file is, from its first bytes: the one place where the leading
// word, the magic and the byte-order word of an open file are read and
// decoded. The facts call, the probes, the open and the descriptor layer
// all take their answer from here.
#pragma once

#include <cstdint>

enum class qwrFileKind {
    None,    // none of the kinds below (or too short to tell)
    V1x,     // a 1.x waveform file
    V20,     // a 2.x waveform file
    Joined,  // a joined file (reserved word 0, then the joined magic)
    Kxw,     // a KXW index
    Rtd,     // an RTD file
};

struct qwrFileIdent {
    qwrFileKind kind = qwrFileKind::None;
    uint32_t lead = 0;   // the first word as stored, read in host order
    uint32_t magic = 0;  // the waveform magic brought to host order (when the order word is known)
    uint32_t order = 0;  // the byte-order word as stored
    bool orderKnown = false;  // the order word is one of the three known
    unsigned size = 0;        // bytes read (at most 12): the words above are valid when it is 12

    // A 2.x or 1.x magic under a known order word (whatever the first word).
    bool Is20() const;
    bool Is1x() const;
};

// Identifies the file open on fd (any descriptor of the descriptor layer)
// from its first 12 bytes, without moving its position: false when not even
// the first word can be read (out then says None).
bool qwrIdentifyFd(int fd, qwrFileIdent* out);
