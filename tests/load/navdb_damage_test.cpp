// Damaged chains end the navigation-database read with a failure (never a
// hang or a read outside the chain area); a user abort answers 89; every
// chain block is decompressed once per read, even where records straddle
// block ends.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "file/readahead.h"
#include "file/scanbuf.h"
#include "navdb_test_util.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"

namespace {

using namespace navtest;

struct DamageCase {
    const char* name;
    bool off64;
    std::function<void(qwaxgen::VcFileBuilder&, std::vector<NodeRef>&)> damage;
    // The report the failed read prints (null: not checked).
    const char* message = nullptr;
};

// Var 1: three value-change nodes in one session (4-byte delta fields, so a
// delta can be turned to point forward); var 2: one node.
void Build(NavFile& f, std::vector<NodeRef>& refs, const DamageCase& dc) {
    f.vc().begin_session(0, 1000000);
    uint64_t t = 10;
    std::vector<Elem> sink;
    qwaxgen::NavOptions o;
    o.delta_code = dc.off64 ? 3 : 2;
    for (int i = 0; i < 3; ++i) refs.push_back(f.vc().add_node(1, {{qwaxgen::ScalarRun(Scalars(t, 20, 5, sink))}}, o));
    refs.push_back(f.vc().add_node(2, {{qwaxgen::ScalarRun(Scalars(t, 5, 5, sink))}}));
    dc.damage(f.vc(), refs);
    f.vc().end_session();
}

TEST(NavDBDamage, DamagedChainsFailTheRead) {
    const std::vector<DamageCase> cases = {
        {"cycle: the oldest record points at the newest", false,
         [](qwaxgen::VcFileBuilder& b, std::vector<NodeRef>& r) { b.redirect_chain(r[0], r[2]); },
         "Delta log offset error in the navigation record."},
        {"cycle with 8-byte offsets", true,
         [](qwaxgen::VcFileBuilder& b, std::vector<NodeRef>& r) { b.redirect_chain(r[1], r[2]); },
         "Delta log offset error in the navigation record."},
        {"newest offset past the chain area", false,
         [](qwaxgen::VcFileBuilder& b, std::vector<NodeRef>&) { b.set_chain_log_entry(2, {0x7FFFFF00u, 0, 0}); }},
        {"newest offset past the last block's data", false,
         [](qwaxgen::VcFileBuilder& b, std::vector<NodeRef>&) { b.set_chain_log_entry(2, {0xFF00u, 0, 0}); }},
        {"record carrying 15 value changes", false,
         [](qwaxgen::VcFileBuilder& b, std::vector<NodeRef>&) {
             qwaxgen::NavVcRecord r;
             r.count = 15;
             r.records = {0x00, 0x01, 0xC1};
             b.add_raw_chain_record(3, qwaxgen::EncodeNavVcRecord(r, qwaxgen::kHostOrder), 15);
         }},
        {"record cut off by the end of the chain area", false,
         [](qwaxgen::VcFileBuilder& b, std::vector<NodeRef>&) { b.add_raw_chain_record(3, {0x3F, 0x0F, 0x00}, 1); }},
        {"an older record naming another value size", false,
         [](qwaxgen::VcFileBuilder& b, std::vector<NodeRef>&) {
             using qwaxgen::BusValue;
             b.add_chain_node(3, {{qwaxgen::BusRun(qwaxgen::kPatBus, 2, {BusValue(900, {1, 2}), BusValue(910, {3, 4})})}});
             b.add_chain_node(3, {{qwaxgen::BusRun(qwaxgen::kPatBus, 4, {BusValue(920, {1, 2, 3, 4})})}});
         },
         "The value changes stored in the QWAX file may not be correct."},
        {"value-change offset beyond every block", false,
         [](qwaxgen::VcFileBuilder& b, std::vector<NodeRef>&) {
             qwaxgen::NavRecord r;
             r.vc_off = 0xFFFFFFFFFFFFull;
             r.count = 1;
             b.add_raw_chain_record(3, qwaxgen::EncodeNavRecord(r, qwaxgen::kHostOrder), 1);
         }},
    };
    for (const DamageCase& dc : cases) {
        SCOPED_TRACE(dc.name);
        qwaxgen::VcFileOptions o;
        o.chain_log_8b = dc.off64;
        NavFile f(qwaxgen::kHostOrder, o);
        std::vector<NodeRef> refs;
        Build(f, refs, dc);
        f.Open();
        qwrtest::CaptureStd quiet;
        const qwaxRC rc = f.LoadAll();
        quiet.Stop();
        if (std::string(dc.name).find("value-change offset") != std::string::npos) {
            // The navigation read keeps the node; decoding it fails.
            ASSERT_EQ(rc, 0);
            qwrVar* v = f.var(3);
            std::vector<qwrVCCNode*> nodes = f.Nodes(3);
            ASSERT_EQ(nodes.size(), 1u);
            EXPECT_NE(f.obj()->ReadVCOnDemand(v, nodes[0], nullptr, nullptr), 0);
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_FALSE(f.data().svc.nav_db_loaded_once);
            // A damaged record is reported as such, whichever road the
            // walk takes for the records around it.
            if (dc.message) {
                EXPECT_NE((quiet.out() + quiet.err()).find(dc.message), std::string::npos)
                    << quiet.out() << quiet.err();
            }
        }
    }
}

TEST(NavDBDamage, UserAbortAnswers89) {
    NavFile f;
    f.vc().begin_session(0, 1000);
    uint64_t t = 1;
    std::vector<Elem> sink;
    for (uint32_t id = 1; id <= 6; ++id) f.vc().add_node(id, {{qwaxgen::ScalarRun(Scalars(t, 3, 2, sink))}});
    f.vc().end_session();
    f.Open();
    sysUserAbortHook = [] { return 1; };
    qwrtest::CaptureStd quiet;
    const qwaxRC rc = f.LoadAll();
    sysUserAbortHook = nullptr;
    EXPECT_EQ(rc, 89);
    EXPECT_FALSE(f.data().svc.nav_db_loaded_once);
    // Once the user lets it run, the read completes.
    EXPECT_EQ(f.LoadAll(), 0);
    EXPECT_EQ(f.Nodes(6).size(), 1u);
}

// One session of rounds of one small scalar node per var 1..vars, a round
// every roundSpan ticks; the changes written, per idcode.
std::vector<std::vector<Elem>> InterleavedNodes(NavFile& f, uint32_t vars, int rounds, uint64_t roundSpan) {
    std::vector<std::vector<Elem>> want(vars + 1);
    f.vc().begin_session(0, 100000000);
    uint64_t t = 1;
    for (int round = 0; round < rounds; ++round) {
        for (uint32_t id = 1; id <= vars; ++id) {
            std::vector<Elem> e;
            uint64_t tt = t + 2 * id;
            f.vc().add_node(id, {{qwaxgen::ScalarRun(Scalars(tt, 2, 1, e))}});
            want[id].insert(want[id].end(), e.begin(), e.end());
        }
        t += roundSpan;
    }
    f.vc().end_session();
    return want;
}

TEST(NavDBBlocks, EveryChainBlockIsDecompressedOnce) {
    for (bool off64 : {false, true}) {
        SCOPED_TRACE(off64);
        qwaxgen::VcFileOptions o;
        o.chain_log_8b = off64;
        NavFile f(qwaxgen::kHostOrder, o);
        f.header().fixed().set(qwaxgen::hdr_fixed::compression_method, 2);  // zlib
        // Many small nodes of interleaved vars: several chain blocks, with
        // records straddling their ends.
        const std::vector<std::vector<Elem>> want = InterleavedNodes(f, 8, 1500, 100);
        f.Open();
        const uint64_t chainBlocks = f.data().flush_hdr.total_vc_chain_blk_count;
        ASSERT_GE(chainBlocks, 3u);
        const uint64_t before = f.data().blk_dcmp_by_stream[QWR_SBUF_STREAM_VC_CHAIN];
        ASSERT_EQ(f.LoadAll(), 0);
        EXPECT_EQ(f.data().blk_dcmp_by_stream[QWR_SBUF_STREAM_VC_CHAIN] - before, chainBlocks);
        for (uint32_t id : {1u, 8u}) {
            EXPECT_EQ(f.Nodes(id).size(), 1500u);
            EXPECT_EQ(f.Load(id), want[id]);
        }
    }
}

// A build over many small chain blocks, records of interleaved vars cut by
// block ends: each chain block is decompressed once (the blocks a cut record
// is finished in are kept while the walk moves back). Two shapes: a few vars
// with many records in each block, and many vars with a record or two in
// each block (as a wide netlist), where the record a block's walk ends with
// is often the one cut by its end.
TEST(NavDBBlocks, ManyChainBlocksWithCutRecordsAreDecompressedOnce) {
    struct Shape {
        const char* name;
        uint32_t vars;
        int rounds;
    };
    for (const Shape& shape : {Shape{"few vars", 8, 3600}, Shape{"many vars", 3000, 8}}) {
        SCOPED_TRACE(shape.name);
        NavFile f;
        f.header().fixed().set(qwaxgen::hdr_fixed::block_size, 0x4000);
        f.header().fixed().set(qwaxgen::hdr_fixed::try_block_size, 0x4000);
        const std::vector<std::vector<Elem>> want =
            InterleavedNodes(f, shape.vars, shape.rounds, 2 * shape.vars + 100);
        f.Open();
        const uint64_t chainBlocks = f.data().flush_hdr.total_vc_chain_blk_count;
        ASSERT_GE(chainBlocks, 20u);
        const uint64_t before = f.data().blk_dcmp_by_stream[QWR_SBUF_STREAM_VC_CHAIN];
        ASSERT_EQ(f.LoadAll(), 0);
        EXPECT_EQ(f.data().blk_dcmp_by_stream[QWR_SBUF_STREAM_VC_CHAIN] - before, chainBlocks);
        for (uint32_t id : {1u, shape.vars / 2, shape.vars}) EXPECT_EQ(f.Load(id), want[id]) << id;
    }
}

// The chain blocks of an every-var build are decompressed ahead on the
// load's workers, from the last to the first as the walk asks for them:
// with any thread count each chain block is still decompressed once and the
// loaded changes are the same; with two or more the blocks come from the
// workers (a file of many chain blocks, records cut by their ends).
TEST(NavDBBlocks, ChainBlocksDecompressedAheadOnceEachWithAnyThreadCount) {
    NavFile f;
    f.header().fixed().set(qwaxgen::hdr_fixed::block_size, 0x4000);
    f.header().fixed().set(qwaxgen::hdr_fixed::try_block_size, 0x4000);
    const uint32_t vars = 3000;
    const std::vector<std::vector<Elem>> want = InterleavedNodes(f, vars, 8, 2 * vars + 100);
    f.Write();
    for (const char* threads : {"1", "2", "4"}) {
        SCOPED_TRACE(threads);
        qwrtest::ScopedEnv env("QWR_LOAD_THREADS", threads);
        f.Reopen();
        const uint64_t chainBlocks = f.data().flush_hdr.total_vc_chain_blk_count;
        ASSERT_GE(chainBlocks, 20u);
        const uint64_t before = f.data().blk_dcmp_by_stream[QWR_SBUF_STREAM_VC_CHAIN];
        ASSERT_EQ(f.LoadAll(), 0);
        EXPECT_EQ(f.data().blk_dcmp_by_stream[QWR_SBUF_STREAM_VC_CHAIN] - before, chainBlocks);
        const uint64_t handed = f.data().read_ahead ? f.data().read_ahead->HandedOver() : 0;
        if (std::string(threads) == "1")
            EXPECT_EQ(handed, 0u);
        else
            EXPECT_GE(handed, chainBlocks / 2);
        // Nothing runs ahead once the walk is done.
        EXPECT_FALSE(f.data().read_ahead && f.data().read_ahead->Active());
        for (uint32_t id : {1u, 2u, vars / 2, vars}) EXPECT_EQ(f.Load(id), want[id]) << id;
    }
}

// Writes 3000 vars of 40 small nodes each into many chain blocks of a zlib
// file (damage is caught), then overwrites the middle bytes of the third
// chain block from the end where it is stored (it fails to decompress).
void WriteWithADamagedChainBlock(NavFile& f) {
    f.header().fixed().set(qwaxgen::hdr_fixed::compression_method, 2);
    f.header().fixed().set(qwaxgen::hdr_fixed::block_size, 0x4000);
    f.header().fixed().set(qwaxgen::hdr_fixed::try_block_size, 0x4000);
    InterleavedNodes(f, 3000, 40, 2 * 3000 + 100);
    f.Open();
    const uint64_t chainBlocks = f.data().flush_hdr.total_vc_chain_blk_count;
    ASSERT_GE(chainBlocks, 20u);
    qwrScanBuf* chain = nullptr;
    ASSERT_EQ(f.obj()->GetVCScanBuf(1, &chain), 0);
    qwrScanBuf want = *chain;
    want.blk_idx = static_cast<uint32_t>(chainBlocks - 3);
    want.vc_qwax_idx = 0;
    qwaxBlkLayout* layout = nullptr;
    ASSERT_EQ(qwrPeekBlkLayout(*f.obj(), &want, &layout), 0);
    ASSERT_NE(layout, nullptr);
    const uint64_t at = qwaxOffToU64(layout->blk_uoff, f.data().machine_endian_type) + layout->cmp_len / 2;
    ASSERT_GE(layout->cmp_len, 64u);
    f.Close();
    std::fstream file(f.path(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(at));
    const std::string junk(32, '\x5A');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    ASSERT_TRUE(file.good());
}

// A damaged chain block that a worker decompresses ahead of the walk is
// left to the walk, which reads it again and fails on it as it does on one
// thread: the same answer and report whatever the thread count, and no
// worker is left running (a damaged block near the end of the chain area,
// so that it is among the first the workers take).
TEST(NavDBBlocks, ADamagedChainBlockFailsTheWalkAlikeWithAnyThreadCount) {
    NavFile f;
    ASSERT_NO_FATAL_FAILURE(WriteWithADamagedChainBlock(f));
    std::string firstReport;
    qwaxRC firstRc = 0;
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        qwrtest::ScopedEnv env("QWR_LOAD_THREADS", threads);
        f.Reopen();
        qwrtest::CaptureStd quiet;
        const qwaxRC rc = f.LoadAll();
        quiet.Stop();
        EXPECT_NE(rc, 0);
        EXPECT_FALSE(f.data().svc.nav_db_loaded_once);
        EXPECT_FALSE(f.data().read_ahead && f.data().read_ahead->Active());
        const std::string report = quiet.out() + quiet.err();
        EXPECT_NE(report.find("Failed to decompress"), std::string::npos) << report;
        if (std::string(threads) == "1") {
            firstRc = rc;
            firstReport = report;
        } else {
            // The blocks after the damaged one came from the workers.
            ASSERT_NE(f.data().read_ahead, nullptr);
            EXPECT_GE(f.data().read_ahead->HandedOver(), 2u);
            EXPECT_EQ(rc, firstRc);
            EXPECT_EQ(report, firstReport);
        }
    }
}

// A var's newest chain offset naming a chain block far past those the file
// holds (a damaged max-start chain log entry), also where a damaged header
// counts that many chain blocks while its session list places only the real
// ones: the load fails on that block as the lookup of any block past the
// file's blocks does, with any thread count, and nothing is sized from the
// block number (no bucket per block up to it, no read-ahead plan over them,
// each cleared and walked again at every load).
TEST(NavDBDamage, ANewestOffsetPastTheHeldChainBlocksSizesNothing) {
    struct Case {
        const char* name;
        uint64_t offset;
        uint32_t counted;  // the header's chain block count, 0: as written
    };
    const Case cases[] = {
        {"block 256", uint64_t{256} << 14, 0},
        {"block 262,143 (the last a 4-byte offset names)", 0xFFFFC000u, 0},
        {"block 65,535 of 2^24 counted", uint64_t{65535} << 14, 1u << 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NavFile f;
        f.header().fixed().set(qwaxgen::hdr_fixed::block_size, 0x4000);
        f.header().fixed().set(qwaxgen::hdr_fixed::try_block_size, 0x4000);
        InterleavedNodes(f, 3000, 8, 2 * 3000 + 100);
        f.vc().set_chain_log_entry(2, {c.offset, 0, 0});
        f.Write([&](qwaxgen::Header20& h) {
            if (c.counted != 0) h.flush().set(qwaxgen::hdr_flush::total_vc_chain_blk_count, c.counted);
        });
        std::string firstReport;
        qwaxRC firstRc = 0;
        for (const char* threads : {"1", "2"}) {
            SCOPED_TRACE(threads);
            qwrtest::ScopedEnv env("QWR_LOAD_THREADS", threads);
            f.Reopen();
            const uint64_t chainBlocks = f.data().vc_chain_blk_layouts.read_count;
            ASSERT_GE(chainBlocks, 20u);
            ASSERT_LT(chainBlocks, 256u);
            if (c.counted != 0) {
                ASSERT_EQ(f.data().flush_hdr.total_vc_chain_blk_count, c.counted);
            }
            qwrtest::CaptureStd quiet;
            const qwaxRC rc = f.LoadAll();
            const qwaxRC again = f.LoadAll();
            quiet.Stop();
            EXPECT_NE(rc, 0);
            EXPECT_EQ(again, rc);
            EXPECT_FALSE(f.data().svc.nav_db_loaded_once);
            EXPECT_LE(f.data().navdb->bucket_heads.size(), chainBlocks);
            EXPECT_FALSE(f.data().read_ahead && f.data().read_ahead->Active());
            const std::string report = quiet.out() + quiet.err();
            EXPECT_NE(report.find("GetBlkLayoutByScanBuf fail, blk_idx >= total_vc_chain_blk_count."),
                      std::string::npos)
                << report;
            if (std::string(threads) == "1") {
                firstRc = rc;
                firstReport = report;
            } else {
                EXPECT_EQ(rc, firstRc);
                EXPECT_EQ(report, firstReport);
            }
        }
    }
}

// A walk that fails partway (a damaged chain block near the end of the
// chain area) has read only the newest records of the vars whose chains go
// on into that block. Those vars must not count as complete afterwards: a
// second load fails as the first did, by every road, and leaves them
// without nodes, where before it found every var started, skipped them all
// and succeeded with a few of each var's nodes. A load of some vars that
// was widened to every var, once failed, reads only the vars asked for.
TEST(NavDBDamage, AWalkThatFailsPartwayLeavesNoVarLookingComplete) {
    for (const char* road : {"every var", "signal list"}) {
        SCOPED_TRACE(road);
        NavFile f;
        ASSERT_NO_FATAL_FAILURE(WriteWithADamagedChainBlock(f));
        qwrtest::ScopedEnv env("QWR_LOAD_THREADS", "1");
        f.Reopen();
        const bool list = std::string(road) == "signal list";
        const auto load = [&] {
            if (!list) return f.LoadAll();
            EXPECT_EQ(f.obj()->qwrAddToSignalList(1, nullptr, nullptr), 0);
            return f.obj()->qwrLoadSignals();
        };
        qwrtest::CaptureStd quiet;
        const qwaxRC first = load();
        const uint64_t visited = f.data().navdb->vars_visited;
        const qwaxRC second = load();
        quiet.Stop();
        EXPECT_NE(first, 0);
        EXPECT_EQ(second, first);
        EXPECT_FALSE(f.data().svc.nav_db_loaded_once);
        for (uint32_t id : {1u, 2u, 1500u, 3000u}) EXPECT_TRUE(f.Nodes(id).empty()) << id;
        EXPECT_GE(visited, 3000u);
        if (list) {
            EXPECT_LE(f.data().navdb->vars_visited - visited, 2u);
        }
    }
}

}  // namespace
