// A small file of one text var (idcode 1, format 2.3, host byte order) for
// the tests of how values that are texts are shown: raw strings (pattern
// 22), string indexes (34), string entries (35) and special-flag values of
// the index styles. Header-only: only tests that link qwaxgen include it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qwaxgen_file.h"
#include "qwaxgen_header.h"
#include "qwaxgen_tree.h"
#include "qwaxgen_vc.h"
#include "qwaxgen_vcfile.h"

namespace qwrtest {

struct TextVarForm {
    const char* what;
    uint8_t pattern;  // 22, 34, 35 or 40
    uint8_t style;    // the index style of pattern 40 (34 or 35)
    bool tree;        // a hierarchy names the var: of `type`, `bits` bits of bytes-per-bit code `bpb`
    uint8_t type = 63;  // string
    uint8_t bpb = 2;    // four bytes a value
    int32_t bits = 1;
};

// Writes the file to `path`: one session from 10 to 60 whose only node holds
// the var's changes at `times`, change k having the text texts[picks[k]].
inline void WriteTextVarFile(const std::string& path, const TextVarForm& form, const std::vector<std::string>& texts,
                             const std::vector<uint64_t>& times, const std::vector<uint32_t>& picks) {
    qwaxgen::File20 file{qwaxgen::Header20(2, qwaxgen::kHostOrder)};
    file.header().set_version(2, 3);
    if (form.tree) {
        qwaxgen::TreeBuilder t;
        t.scope("top");
        qwaxgen::Var v;
        v.name = "text";
        v.type = form.type;
        v.idcode = 1;
        v.bytes_per_bit = form.bpb;
        v.lbit = form.bits - 1;
        t.var(v);
        t.up();
        qwaxgen::WriteTrees(file, {t.build()});
    }
    qwaxgen::VcFileOptions o;
    o.max_idcode = 1;
    qwaxgen::VcFileBuilder vc(file, o);
    for (const std::string& s : texts) vc.add_string(s);
    std::vector<qwaxgen::VcChange> changes;
    for (size_t k = 0; k < times.size(); ++k) {
        if (form.pattern == qwaxgen::kPatString) {
            changes.push_back(qwaxgen::TextValue(times[k], texts[picks[k]]));
        } else {
            qwaxgen::Bytes index(4);
            std::memcpy(index.data(), &picks[k], 4);
            changes.push_back(qwaxgen::BusValue(times[k], index));
        }
    }
    qwaxgen::VcRun run = form.pattern == qwaxgen::kPatString ? qwaxgen::StringRun(changes)
                         : form.pattern == qwaxgen::kPatNV  ? qwaxgen::NvRun(form.style, 4, changes, 2)
                                                            : qwaxgen::BusRun(form.pattern, 4, changes, 2);
    vc.begin_session(10, 60);
    vc.add_node(1, qwaxgen::VcSegment{{run}});
    vc.end_session();
    vc.finish();
    file.write(path);
}

}  // namespace qwrtest
