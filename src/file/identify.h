// What a file is, from its first bytes: the one place where the leading
// word, the magic and the byte-order word of an open file are read and
// decoded. The facts call, the probes, the open and the descriptor layer
// all take their answer from here.
#pragma once

#include <cstddef>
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

// Whether the first bytes of a file (n bytes at head) may begin an rc file:
// its first logical line holds the rc-file marker. Tested on the head alone,
// so that no large data file is parsed as text.
bool qwrHeadMayBeRcFile(const char* head, size_t n);

// A path opened once through the descriptor layer (outside any container)
// and identified, for the probes of the facts call and of the open, which
// then read the file through this one descriptor instead of opening the
// path again; the open keeps it as the reader's data descriptor.
class qwrHeldFile {
public:
    explicit qwrHeldFile(const char* path);
    ~qwrHeldFile();  // closes the descriptor unless it was taken
    qwrHeldFile(const qwrHeldFile&) = delete;
    qwrHeldFile& operator=(const qwrHeldFile&) = delete;

    // The descriptor, or -1 when the path could not be opened.
    int fd() const { return fd_; }
    const qwrFileIdent& ident() const { return id_; }
    // A 1.x or 2.x file by its first bytes that none of the probes by name
    // (virtual-file descriptor, compressed virtual file, joined file, KXW
    // index or container, RTD file) would take for another kind: the open
    // and the facts call take it through this descriptor alone.
    bool IsPlainWaveform() const { return plain_; }
    // Hands the descriptor over (at position 0) to the caller, who closes it.
    int Take();
    // Closes the descriptor now.
    void Close();

private:
    int fd_ = -1;
    qwrFileIdent id_;
    bool plain_ = false;
};
