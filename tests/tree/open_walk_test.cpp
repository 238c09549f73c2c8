// A file made from the sample VCD opens through the open sequence and its
// whole hierarchy reaches a tree callback, in every byte order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "qwaxTreeCB.h"
#include "qwaxgen.h"
#include "support/test_support.h"

namespace {

// Collects what one walk reports. Record reaches it through the client pointer, and each byte
// order gets a fresh one, so counts do not carry over.
struct Seen {
    std::vector<int> kinds;
    std::vector<std::string> vars;
    int depth = 0;
    // Kept apart from depth, which falls back to 0 once every scope is closed.
    int maxDepth = 0;
};

char Record(qwaxTreeCBType kind, void* client, void* rec) {
    auto* s = static_cast<Seen*>(client);
    s->kinds.push_back(static_cast<int>(kind));
    // Depth rises before the comparison, so a scope at the top counts as 1 and one inside it as 2.
    if (kind == QWAX_TCB_SCOPE) s->maxDepth = std::max(s->maxDepth, ++s->depth);
    if (kind == QWAX_TCB_UPSCOPE) --s->depth;
    // The kind decides the record's type, so the cast must stay behind this check. The name is
    // copied into a std::string and outlives the record.
    if (kind == QWAX_TCB_VAR) s->vars.push_back(static_cast<qwaxTreeCBDataVar*>(rec)->name);
    return 1;
}

TEST(OpenAndWalk, SampleVcdFileInEveryByteOrder) {
    for (uint32_t order : {qwaxgen::kHostOrder, qwaxgen::kHalfSwapOrder, qwaxgen::kReversedOrder}) {
        qwrtest::TempDir dir;
        const std::string out = dir.file("sample.qwax");
        qwaxgen::FromVcdOptions opts;
        opts.blocks.order = order;
        opts.blocks.method = 3;
        std::string err;
        ASSERT_TRUE(qwaxgen::FromVcd(std::string(QWR_SOURCE_DIR) + "/tests/data/sample.vcd", out, opts, err)) << err;
        qwrDisk disk(out.c_str(), 0, nullptr, 0, 1);
        ASSERT_EQ(disk.openRC, 0) << std::hex << order;
        Seen seen;
        disk.SetTreeCBFunc(Record, &seen);
        ASSERT_EQ(disk.ReadTree(), 0);
        // Zero means scopes and upscopes balance; two scopes with one upscope would leave 1.
        EXPECT_EQ(seen.depth, 0);
        EXPECT_GE(seen.maxDepth, 3);
        EXPECT_GE(seen.vars.size(), 10u);
        EXPECT_NE(std::find(seen.vars.begin(), seen.vars.end(), std::string("clk")), seen.vars.end());
    }
}

}  // namespace
