// Helpers of the tests of the reader object's tree calls: a reader object on
// a file written by qwaxgen (the whole open sequence of its file part), a
// recording tree callback, and the captured text of a printer call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "qwaxTreeCB.h"
#include "qwaxgen.h"
#include "qwaxgen_tree.h"
#include "qwrObject.h"
#include "load/qwrRealObject.h"
#include "support/test_support.h"
#include "sys/byteorder.h"

namespace readertest {

// A reader object whose file part ran the open sequence on a path.
class FileReader : public qwrRealObject {
public:
    explicit FileReader(const std::string& path) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        uint8_t raw[12] = {};
        const bool read = f != nullptr && std::fread(raw, 1, sizeof raw, f) == sizeof raw;
        if (f) std::fclose(f);
        byteOrder = qwrLoadU32(raw + 8, QWR_ORDER_HOST);
        unsigned m = qwrLoadU32(raw + 4, QWR_ORDER_HOST);
        if (read && ByteSwap_IntQuiet(byteOrder, &m) == 0) magic = m;
        openRC = qwaxIsMagic20(magic) ? CreateData20(path.c_str(), 0, 0, 1) : -1;
        // The object stands for one file (the constructor used makes the
        // start of a virtual object).
        vrtl_flag = 0;
    }
    // Stands for an object of another generation or an unknown magic.
    void SetMagic(uint32_t m) { magic = m; }
    qwrObject* obj() { return this; }
};

// One record as a callback saw it: the kind and a short text of its key.
struct Seen {
    int kind;
    std::string text;
};

// The recording callback's state (its client data).
struct Recorder {
    std::vector<Seen> recs;
    qwrObject* stop_on = nullptr;  // set: calls qwrStopTreeTraverse at stop_at
    std::string stop_at;           // the text of the record that stops the walk

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Seen& s : recs) out.push_back(s.text);
        return out;
    }
};

inline std::string S(const char* p) { return p ? p : ""; }

inline char Record(qwaxTreeCBType type, void* client, void* record) {
    auto* r = static_cast<Recorder*>(client);
    std::string text = std::to_string(static_cast<int>(type));
    switch (type) {
        case QWAX_TCB_SCOPE: text += " " + S(static_cast<qwaxTreeCBDataScope*>(record)->name); break;
        case QWAX_TCB_VAR: {
            const auto* v = static_cast<qwaxTreeCBDataVar*>(record);
            text += " " + S(v->name) + "#" + std::to_string(v->idcode);
            break;
        }
        case QWAX_TCB_SIM_DATE:
        case QWAX_TCB_SIM_VERSION:
        case QWAX_TCB_SCALE_UNIT: text += " " + S(static_cast<const char*>(record)); break;
        default: break;
    }
    r->recs.push_back({static_cast<int>(type), text});
    if (r->stop_on && text == r->stop_at) r->stop_on->qwrStopTreeTraverse();
    return 1;
}

// A second callback, to tell two registered callbacks apart.
inline char Count(qwaxTreeCBType, void* client, void*) {
    ++*static_cast<int*>(client);
    return 1;
}

// Writes trees into a file of the default header and gives its path.
inline std::string WriteTreeFile(const qwrtest::TempDir& dir, const std::vector<qwaxgen::Tree>& trees,
                                 qwaxgen::Header20 h = qwaxgen::Header20(), const std::string& name = "t.qwax") {
    qwaxgen::File20 file(std::move(h));
    if (!trees.empty()) qwaxgen::WriteTrees(file, trees);
    const std::string path = dir.file(name);
    file.write(path);
    return path;
}

// The standard error text of one printer call.
template <class Fn>
std::string Captured(Fn fn) {
    qwrtest::CaptureStd capture;
    fn();
    capture.Stop();
    return capture.err();
}

}  // namespace readertest
