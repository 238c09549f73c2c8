// Shared pieces of the fuzz targets: a private folder in which each input
// becomes a file, the silencing of the library's chatter, and a sink that
// keeps the compiler from dropping the reads that touch what the library
// hands out.
//
// The same target source builds two ways: with libFuzzer (fuzz/run) and with
// the standalone driver replay_main.cpp (the CTest replay of the corpora).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qwrObject.h"

namespace qwrfuzz {

// Folds every byte read from a record into one value the optimiser must keep.
inline volatile uint64_t sink = 0;

inline void Touch(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    uint64_t h = sink;
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
    sink = h;
}

template <class T>
inline void TouchValue(const T& v) {
    Touch(&v, sizeof v);
}

// A NUL-terminated text handed out by the library: every byte up to the NUL.
inline void TouchText(const char* s) {
    if (s) Touch(s, std::strlen(s));
}

// The library's warnings and notes go nowhere (libFuzzer runs also close the
// standard output); errors still end in sysExit, which libFuzzer reports.
inline void Quiet() {
    static const bool done = [] {
        qwrObject::qwrWarnSuppress(1);
        qwrObject::qwrInfoSuppress(1);
        return true;
    }();
    (void)done;
}

// The folder of this process (made on first use, under TMPDIR or /tmp) and
// one file in it that receives each input. Before each input every other
// file of the folder is removed, so nothing one input leaves behind (a
// companion file, a lock file) is seen by the next.
class Scratch {
public:
    static Scratch& Get() {
        static Scratch s;
        return s;
    }

    // Writes the input as the file and returns its path (writable: the
    // reader's entry points take char*).
    char* Write(const uint8_t* data, size_t size) {
        Clean();
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) std::abort();
        WriteAll(fd, data, size);
        ::close(fd);
        return file_.data();
    }

    // Writes the file written last anew, in place (the same file, truncated
    // and filled again, as a writer that rewrites its file), without
    // removing what lies beside it.
    void Rewrite(const uint8_t* data, size_t size) {
        const int fd = ::open(file_.c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0) std::abort();
        WriteAll(fd, data, size);
        ::close(fd);
    }

    // The path of the file written last.
    char* Path() { return file_.data(); }

    const std::string& dir() const { return dir_; }

private:
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qwrfuzz.XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        dir_ = pattern;
        file_ = dir_ + "/input.qwax";
    }
    ~Scratch() {
        Clean();
        ::unlink(file_.c_str());
        ::rmdir(dir_.c_str());
    }

    static void WriteAll(int fd, const uint8_t* data, size_t size) {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
    }

    void Clean() {
        DIR* d = ::opendir(dir_.c_str());
        if (!d) return;
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == "input.qwax") continue;
            ::unlink((dir_ + "/" + name).c_str());
        }
        ::closedir(d);
    }

    std::string dir_;
    std::string file_;
};

// The input as a file, opened through the exported interface: the reader
// object, or null when the open refused it.
inline qwrObject* OpenInput(const uint8_t* data, size_t size) {
    Quiet();
    return qwrObject::qwrOpen3(Scratch::Get().Write(data, size));
}

// The same input opened again, with whatever the first open left beside it
// (a second run of a program on the same file).
inline qwrObject* ReopenInput() {
    Quiet();
    return qwrObject::qwrOpen3(Scratch::Get().Path());
}

}  // namespace qwrfuzz
