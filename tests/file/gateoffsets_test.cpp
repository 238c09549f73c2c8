// The gate-level list offsets of the header, written into files of every
// byte order and read back through the header queries: the primary-input
// list and the gate network relative to the close part's base (or the
// extend-close part's when that is 0), and the VHDL gate network offset that
// only headers of two blocks and more carry.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "file_test_util.h"
#include "query_test_util.h"

namespace {

using namespace qwaxgen;
using filetest::Put;
using querytest::kOrders;

struct Row {
    const char* what;
    unsigned n;
    uint64_t base, base2;
    uint32_t pi, network;
    uint64_t vhdl;
    uint64_t want_pi, want_network, want_vhdl;
};

TEST(GateListOffsets, ReadBackFromTheHeaderInEveryOrder) {
    const Row rows[] = {
        {"close base", 2, 0x7000000000ull, 0x100, 0x20, 0x400, 0x1234567890ull,
         0x7000000020ull, 0x7000000420ull, 0x1234567890ull},
        {"close base wins over the extend-close base", 2, 0x5000, 0x9000, 0x10, 0x30, 0x8877665544332211ull,
         0x5010, 0x5040, 0x8877665544332211ull},
        {"extend-close base when the close base is 0", 2, 0, 0x3100000000ull, 0x80, 0x8, 0,
         0x3100000080ull, 0x3100000088ull, 0},
        {"no base", 2, 0, 0, 0xFFFFFFF0u, 0x20, 0x42, 0xFFFFFFF0ull, 0x100000010ull, 0x42},
        {"one header block: no VHDL network offset", 1, 0x6000, 0, 0x4, 0x4, 0, 0x6004, 0x6008, 0},
    };
    for (const Row& row : rows) {
        for (auto [oname, order] : kOrders) {
            SCOPED_TRACE(std::string(row.what) + ", " + oname);
            qwrtest::TempDir dir;
            Header20 h(row.n, order);
            // Bytes right after a one-block close part are not zero.
            h.set_time_range(0x11223344, 0x55667788, 0x11223344, 0x55667799);
            h.close()
                .set(hdr_close::gate_list_base_uoff, row.base)
                .set(hdr_close::gate_pi_list_off, row.pi)
                .set(hdr_close::gate_network_off, row.network);
            if (row.n >= 2) h.close().set(hdr_close::vhdl_network_uoff, row.vhdl);
            h.extend_close().set(hdr_xclose::gate_list_base_uoff2, row.base2);
            filetest::OpenedFile f(Put(dir, "g.qwax", h.encode()));
            EXPECT_EQ(f.disk.GetPIListStartOff(), row.want_pi);
            EXPECT_EQ(f.disk.GetNetworkStartOff(), row.want_network);
            EXPECT_EQ(f.disk.GetVHDLNetworkStartOff(), row.want_vhdl);
        }
    }
}

}  // namespace
