// What the virtual-file tests share: small dumps written as source files by
// qwaxgen, descriptors naming them, and the warnings printed meanwhile.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qwaxgen.h"
#include "qwaxgen_composite.h"
#include "qwaxgen_containers.h"
#include "qwaxgen_sidetables.h"
#include "load/qwrRealObject.h"
#include "qwrObject.h"
#include "reader_test_util.h"
#include "support/test_support.h"
#include "support/vc_walk.h"
#include "sys/messages.h"

namespace vrtltest {

// The scopes and var records a walk reports.
struct TreeLog {
    std::vector<int> idcodes;
    std::vector<std::string> names;
    std::vector<std::string> scopes;
};
inline char Record(qwaxTreeCBType type, void* data, void* rec) {
    auto* log = static_cast<TreeLog*>(data);
    if (type == QWAX_TCB_VAR) {
        const auto* v = static_cast<const qwaxTreeCBDataVar*>(rec);
        log->idcodes.push_back(v->idcode);
        log->names.push_back(v->name != nullptr ? v->name : "");
    } else if (type == QWAX_TCB_SCOPE) {
        const auto* s = static_cast<const qwaxTreeCBDataScope*>(rec);
        log->scopes.push_back(s->name != nullptr ? s->name : "");
    }
    return 1;
}

using qwrtest::VCChange;

// A dump of `vars` 1-bit wires s0..s<vars-1> in scope `scope`: every var is 0
// at `from`, var i is 1 at from + 10 + i (while before `to`), and every var
// changes once more at `to`, so the file covers [from, to].
inline std::string Dump(const std::string& scope, unsigned vars, uint64_t from, uint64_t to,
                 const std::string& timescale = "1ns") {
    std::string t = "$timescale " + timescale + " $end\n$scope module " + scope + " $end\n";
    auto code = [](unsigned i) { return "c" + std::to_string(i); };
    for (unsigned i = 0; i < vars; ++i) t += "$var wire 1 " + code(i) + " s" + std::to_string(i) + " $end\n";
    t += "$upscope $end\n$enddefinitions $end\n#" + std::to_string(from) + "\n";
    for (unsigned i = 0; i < vars; ++i) t += "0" + code(i) + "\n";
    std::map<uint64_t, std::vector<unsigned>> at;
    for (unsigned i = 0; i < vars; ++i)
        if (from + 10 + i < to) at[from + 10 + i].push_back(i);
    for (const auto& [time, ids] : at) {
        t += "#" + std::to_string(time) + "\n";
        for (unsigned i : ids) t += "1" + code(i) + "\n";
    }
    if (to > from) {
        t += "#" + std::to_string(to) + "\n";
        for (unsigned i = 0; i < vars; ++i) t += (from + 10 + i < to ? "0" : "1") + code(i) + "\n";
    }
    return t;
}

// A dump of 1-bit wires named by names in scope "top" over [from, to]:
// changes[i] lists var i's (time, value) pairs (none: the var never changes).
inline std::string ListDump(const std::vector<std::vector<std::pair<uint64_t, int>>>& changes, uint64_t from, uint64_t to,
                     const std::vector<unsigned>& widths = {}) {
    std::string t = "$timescale 1ns $end\n$scope module top $end\n";
    for (size_t i = 0; i < changes.size(); ++i) {
        const unsigned w = i < widths.size() ? widths[i] : 1;
        t += "$var wire " + std::to_string(w) + " c" + std::to_string(i) + " s" + std::to_string(i) + " $end\n";
    }
    t += "$var wire 1 k clk $end\n$upscope $end\n$enddefinitions $end\n";
    std::map<uint64_t, std::vector<std::pair<size_t, int>>> at;
    at[from].push_back({changes.size(), 0});
    at[to].push_back({changes.size(), 1});
    for (size_t i = 0; i < changes.size(); ++i)
        for (const auto& [time, value] : changes[i]) at[time].push_back({i, value});
    for (const auto& [time, list] : at) {
        t += "#" + std::to_string(time) + "\n";
        for (const auto& [i, value] : list) {
            if (i == changes.size()) {
                t += std::to_string(value) + "k\n";
                continue;
            }
            const unsigned w = i < widths.size() ? widths[i] : 1;
            if (w == 1)
                t += std::to_string(value) + "c" + std::to_string(i) + "\n";
            else
                t += "b" + std::string(w, static_cast<char>('0' + value)) + " c" + std::to_string(i) + "\n";
        }
    }
    return t;
}

// What a source's var i holds: its changes as the dump says.
inline std::vector<VCChange> Expected(unsigned i, uint64_t from, uint64_t to) {
    std::vector<VCChange> out{{from, {0}}};
    if (from + 10 + i < to) out.push_back({from + 10 + i, {1}});
    if (to > from) out.push_back({to, {static_cast<uint8_t>(from + 10 + i < to ? 0 : 1)}});
    return out;
}

// Options of one source file beyond its dump.
struct SourcePlan {
    std::string annotation;       // written when not empty
    bool sl_header = false;       // a streamlined header file
    bool sl_vc = false;           // a streamlined value-change file
};

// String values and reason codes of a source.
struct SourceReasons {
    std::vector<std::string> strings;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    std::vector<qwaxgen::ReasonRecord> records;
};

// Writes the annotation and the streamlined flags of plan into f.
inline void ApplyPlan(qwaxgen::File20& f, const SourcePlan& plan) {
    if (!plan.annotation.empty()) {
        const uint64_t off = f.append(qwaxgen::Bytes(plan.annotation.begin(), plan.annotation.end()));
        f.header()
            .close()
            .set(qwaxgen::hdr_close::annotation_uoff, off)
            .set(qwaxgen::hdr_close::annotation_length, plan.annotation.size());
    }
    if (plan.sl_header || plan.sl_vc) {
        f.header().extend_close().set(qwaxgen::hdr_xclose::streamlined_header, plan.sl_header ? 1 : 0);
        f.header().extend_close().set(qwaxgen::hdr_xclose::streamlined_vc_file, plan.sl_vc ? 1 : 0);
    }
}

inline void WriteSource(const std::string& path, const std::string& dump, const SourcePlan& plan = {},
                        const SourceReasons* reasons = nullptr, const qwaxgen::FromVcdOptions& opts = {}) {
    qwaxgen::VcdDump d;
    std::string err;
    ASSERT_TRUE(qwaxgen::ParseVcd(dump, d, err)) << err;
    qwaxgen::VcdConversion conv = qwaxgen::ConvertVcd(d, opts);
    qwaxgen::File20& f = conv.file;
    ApplyPlan(f, plan);
    if (reasons != nullptr) {
        f.header().fixed().set(qwaxgen::hdr_fixed::has_extend_close, 1);
        qwaxgen::AppendStringArea(f, reasons->strings);
        const uint64_t at =
            f.append(qwaxgen::EncodeReasonArea(reasons->pairs, reasons->records, f.header().order(), false));
        f.header().extend_close().set(qwaxgen::hdr_xclose::reason_code_uoff, at);
    }
    f.write(path);
}

inline std::string WriteDescriptor(const qwrtest::TempDir& dir, const std::string& name, const std::string& type,
                            const std::vector<std::string>& sources) {
    const std::string path = dir.file(name);
    qwrtest::WriteFile(path, qwaxgen::VirtualFileDescriptor(type, sources));
    return path;
}

// The warnings printed while it lives.
class Warnings {
public:
    Warnings() {
        self_ = this;
        old_ = sysWarnHook;
        sysWarnHook = [](const char* fmt, va_list ap) {
            char buf[4096];
            const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
            self_->text_ += "*WARN* ";
            self_->text_ += buf;
            return n;
        };
    }
    ~Warnings() { sysWarnHook = old_; }
    const std::string& text() const { return text_; }
    size_t count(const std::string& what) const {
        size_t n = 0;
        for (size_t p = text_.find(what); p != std::string::npos; p = text_.find(what, p + 1)) ++n;
        return n;
    }

private:
    static inline Warnings* self_ = nullptr;
    sysPrintHookFn old_ = nullptr;
    std::string text_;
};

// A fixture base for the virtual-file tests: opens through the public open
// and closes every object and the task center after each test.
template <class Base = ::testing::Test>
class VrtlFixture : public Base {
protected:
    void TearDown() override {
        readertest::CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    static qwrRealObject* Open(const std::string& path) {
        std::string p = path;
        return qwrRealOf(qwrObject::qwrOpen3(p.data()));
    }
};

}  // namespace vrtltest
