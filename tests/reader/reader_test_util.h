// Helpers of the reader object's tests: files written by qwaxgen, the
// messages the library gives while a test runs, and the state of the list of
// open objects.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qwaxgen.h"
#include "qwaxgen_kinds.h"
#include "qwrObject.h"
#include "load/qwrRealObject.h"
#include "support/test_support.h"

namespace readertest {

using namespace qwaxgen;

inline std::string SampleVcd() { return std::string(QWR_SOURCE_DIR) + "/tests/data/sample.vcd"; }

// Writes the sample dump as a 2.x file in the given byte order.
inline void WriteSample(const std::string& path, uint32_t order = kHostOrder) {
    FromVcdOptions opts;
    opts.blocks.order = order;
    std::string err;
    ASSERT_TRUE(FromVcd(SampleVcd(), path, opts, err)) << err;
}

// A file made of a header region alone (a finished file without lists).
inline void WriteHeaderOnly(const std::string& path, const Header20& h) { File20(h).write(path); }

// Collects every warning and information text while it lives (the printers'
// routes are restored afterwards).
class Messages {
public:
    Messages() {
        Current() = this;
        qwrObject::qwrRegisterWarnCBFunc(&OnWarn);
        qwrObject::qwrRegisterInfoCBFunc(&OnInfo);
    }
    ~Messages() {
        qwrObject::qwrRegisterWarnCBFunc(nullptr);
        qwrObject::qwrRegisterInfoCBFunc(nullptr);
        Current() = nullptr;
    }
    Messages(const Messages&) = delete;
    Messages& operator=(const Messages&) = delete;

    std::vector<std::string> warnings, infos;

    // Every warning, joined.
    std::string AllWarnings() const {
        std::string all;
        for (const std::string& w : warnings) all += w;
        return all;
    }
    bool Warned(const std::string& text) const { return AllWarnings().find(text) != std::string::npos; }
    void Clear() {
        warnings.clear();
        infos.clear();
    }

private:
    static Messages*& Current() {
        static Messages* current = nullptr;
        return current;
    }
    static int OnWarn(const char* text) {
        if (Current()) Current()->warnings.emplace_back(text);
        return 0;
    }
    static int OnInfo(const char* text) {
        if (Current()) Current()->infos.emplace_back(text);
        return 0;
    }
};

// The objects in the list of open objects, newest first.
inline std::vector<qwrRealObject*> OpenObjects() {
    std::vector<qwrRealObject*> all;
    for (qwrRealObject* o = qwrObject::head_obj_list; o != nullptr; o = o->next) all.push_back(o);
    return all;
}

// Closes every object left open by a failed test, so that later tests start
// with an empty list.
inline void CloseAll() { qwrObject::purgeAllWrap(); }

}  // namespace readertest
