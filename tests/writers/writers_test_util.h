// Helpers of the text-writer tests: a file of qwaxgen trees opened through
// the public open, a conversion of its hierarchy by one writer into a text
// file, and the warnings printed meanwhile.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qwax2vcd.h"
#include "qwaxTreeCB.h"
#include "qwaxgen.h"
#include "qwaxgen_tree.h"
#include "qwrObject.h"
#include "support/test_support.h"

namespace writerstest {

// Warnings and information of the library while it lives.
class Messages {
public:
    Messages() {
        Current() = this;
        qwrObject::qwrRegisterWarnCBFunc(&OnWarn);
    }
    ~Messages() {
        qwrObject::qwrRegisterWarnCBFunc(nullptr);
        Current() = nullptr;
    }
    Messages(const Messages&) = delete;
    Messages& operator=(const Messages&) = delete;
    std::string all;
    bool Warned(const std::string& text) const { return all.find(text) != std::string::npos; }

private:
    static Messages*& Current() {
        static Messages* m = nullptr;
        return m;
    }
    static int OnWarn(const char* text) {
        if (Current() != nullptr && text != nullptr) Current()->all += text;
        return 1;
    }
};

// A file of trees in a temporary folder, with the header's texts set.
inline std::string WriteFile(const qwrtest::TempDir& dir, const std::vector<qwaxgen::Tree>& trees,
                             qwaxgen::Header20 h = qwaxgen::Header20(), const std::string& name = "t.qwax",
                             const std::function<void(qwaxgen::File20&)>& more = {}) {
    h.fixed()
        .set_text(qwaxgen::hdr_fixed::scale_unit, "1ns")
        .set_text(qwaxgen::hdr_fixed::simulation_date, "today")
        .set_text(qwaxgen::hdr_fixed::simulator_version, "sim 1.0");
    qwaxgen::File20 file(std::move(h));
    if (!trees.empty()) qwaxgen::WriteTrees(file, trees);
    if (more) more(file);
    const std::string path = dir.file(name);
    file.write(path);
    return path;
}

enum class Walk { ScopesAndVars, ScopesOnly };

// One conversion: open the file, register the record, open the VCD (or
// OZIX) output, walk with the writer, close; the text written.
struct Conversion {
    qwax2vcdArgRec rec{};
    qwaxTreeCBFunc writer = &qwrObject::WriteTreeInVcdFmt;
    Walk walk = Walk::ScopesAndVars;
    bool ozix = false;
    bool data_types = false;  // the data-type definitions are read before the walk
    std::function<void(qwrObject*)> before;  // after the registration, before the walk

    std::string Run(const qwrtest::TempDir& dir, const std::string& path) {
        qwrObject* o = qwrObject::qwrOpen3(const_cast<char*>(path.c_str()));
        EXPECT_NE(o, nullptr);
        if (o == nullptr) return "";
        const std::string out = dir.file(ozix ? "out.ozix" : "out.vcd");
        std::string text = RunOn(o, out);
        o->qwrClose();
        return text;
    }

    std::string RunOn(qwrObject* o, const std::string& out) {
        o->qwrRegisterQwax2vcdArgRec(&rec);
        if (before) before(o);
        if (ozix) {
            o->qwrSetIsSaveCurrHier(1);
            EXPECT_EQ(o->OpenOzix(const_cast<char*>(out.c_str())), 0);
        } else {
            EXPECT_EQ(o->OpenVcd(const_cast<char*>(out.c_str()), 0), 0);
        }
        o->qwrSetTreeCBFunc(writer, o);
        if (data_types) {
            unsigned int index = 0;
            EXPECT_EQ(o->qwrReadDataTypeDefByBlkIdx(index), 0);
        }
        // The whole walk: the header texts, every tree, the end of all trees.
        EXPECT_EQ(walk == Walk::ScopesOnly ? o->qwrReadTreeWithoutCBVar() : o->qwrReadTree(), 0);
        if (ozix) {
            o->CloseOzix();
        } else {
            o->CloseVcd();
        }
        return qwrtest::ReadFile(out);
    }

    ~Conversion() { qwax2vcdReleaseArgRec(&rec); }
};

// The lines of a text between its first "$scope" (or the first line when
// there is none) and "$enddefinitions".
inline std::string Body(const std::string& text) {
    size_t b = text.find("$scope");
    if (b == std::string::npos) b = text.find("$var");
    if (b == std::string::npos) b = text.find("$enddefinitions");
    if (b == std::string::npos) return text;
    const size_t e = text.find("$enddefinitions");
    return text.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// The identifier text of an idcode.
inline std::string Id(int idcode) {
    char out[8] = {};
    QwaxIdcodeToVcdIdcode(idcode, out);
    return out;
}

}  // namespace writerstest
