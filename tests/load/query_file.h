// A small 2.3 file written from a dump: two 1-bit signals over four
// sessions, one of them X for a while; opened through the public interface.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "navdb_test_util.h"
#include "qwaxgen_vcd.h"
#include "support/test_support.h"

namespace navtest {

// Two 1-bit signals, a change of each every 10 time units from 0 to 190;
// signal a is X at 120 only. Ten changes per session: sessions of 50 units,
// so a's nodes are [0,40], [50,90], [100,140] (with the X) and [150,190].
inline std::string TwoSignalVcd() {
    std::string v =
        "$timescale 1ns $end\n$scope module top $end\n$var wire 1 ! a $end\n$var wire 1 \" b $end\n"
        "$upscope $end\n$enddefinitions $end\n";
    for (int t = 0; t < 200; t += 10) {
        v += "#" + std::to_string(t) + "\n";
        v += (t == 120 ? std::string("x") : std::to_string((t / 10) % 2)) + "!\n";
        v += std::to_string((t / 10 + 1) % 2) + "\"\n";
    }
    return v;
}

class QueryFile {
public:
    QueryFile() {
        qwaxgen::VcdDump dump;
        std::string err;
        EXPECT_TRUE(qwaxgen::ParseVcd(TwoSignalVcd(), dump, err)) << err;
        qwaxgen::FromVcdOptions o;
        o.session_changes = 10;
        qwaxgen::VcdConversion conv = qwaxgen::ConvertVcd(dump, o);
        a = conv.signal_idcodes[0];
        b = conv.signal_idcodes[1];
        nodes_a = conv.nodes[0].size();
        path = dir.file("two.qwax");
        conv.file.write(path);
        obj = qwrRealOf(qwrObject::qwrOpen3(path.data()));
    }
    ~QueryFile() {
        if (obj) obj->qwrClose();
    }
    qwrVar* var(int idcode) { return obj->GetVarPtrByVarIdcode(idcode); }

    qwrtest::TempDir dir;
    std::string path;
    qwrRealObject* obj = nullptr;
    int a = 0, b = 0;
    size_t nodes_a = 0;
};

inline qwaxXTag T(uint64_t t) { return qwaxXTag{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)}; }

}  // namespace navtest
