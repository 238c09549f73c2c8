// The structure dumps of a file written by qwaxgen: sessions with their
// block layouts, the tree list read from the file (three byte orders, 4- and
// 8-byte var counts, a damaged check byte, a cut-off list, a live file's
// companion), the x-list and the object list; lines made from the layouts
// qwaxgen placed.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decode/decode_fixture.h"
#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwaxgen_file1x.h"
#include "qwaxgen_sidetables.h"
#include "qwaxgen_tree.h"
#include "qwrObject.h"
#include "support/test_support.h"
#include "writers/vcdump_fixture.h"
#include "writers/struct_fixture.h"

namespace {

using namespace qwaxgen;
using dumptest::Fmt;
using dumptest::Quiet;
using structtest::Err;
using structtest::StructFile;

// Tests build a small file, open it with the reader and compare what a dump call prints with text
// made from the records the generator handed back. Layout, SessionLines and TreeLines make the
// expected side: they walk the records in file order and carry block numbers on from one session
// or tree to the next. A test sets header fields, then writes trees, sessions and extra lists, and
// then calls Open, which ends the value-change part, writes the file and opens it. Comparisons are
// byte for byte, so offsets and lengths come from where the blocks were placed.
std::string Layout(const char* kind, uint64_t index, const BlockLayout& b, bool signedLen = false) {
    return Fmt("block layout of %s %" PRIu64 ": ", kind, index) +
           (signedLen ? Fmt("disk_off is %" PRIu64 "  cmp_len is %d\n", b.offset, static_cast<int>(b.length))
                      : Fmt("disk_off is %" PRIu64 "  cmp_len is %u\n", b.offset, b.length));
}

// The lines of the sessions qwaxgen wrote.
std::string SessionLines(VcFileBuilder& vc, bool analogLine) {
    std::string s;
    // Chain blocks are numbered through the whole file, so the count is kept outside the loop: if
    // session 1 has two chain blocks, session 2 starts at 2. Value-change blocks take their first
    // number from the record instead.
    uint64_t chain = 0;
    for (uint32_t n = 0; n < vc.session_count(); ++n) {
        const SessionRecord& r = vc.session_record(n);
        s += Fmt("Session %u:\n", n + 1);
        // A 64-bit tag is printed as its upper and lower 32 bits, so a close of (3 << 32) + 7
        // reads (3 7). The wording and the blank before the line end must stay exactly as the dump
        // prints them.
        s += Fmt("start_xtag: (%u %u) \t clsoe_xtag: (%u %u) \n", static_cast<unsigned>(r.start >> 32),
                 static_cast<unsigned>(r.start), static_cast<unsigned>(r.close >> 32), static_cast<unsigned>(r.close));
        if (analogLine) s += Fmt("is_analog_session : %s\n", r.is_analog ? "TRUE" : "FALSE");
        const size_t v = r.vc_blocks.size(), c = r.chain_blocks.size();
        // A session without value-change blocks has no last index to show: with v at 0 the sum
        // would end one below the start. The dump leaves the whole line out, but still prints the
        // counts.
        if (v != 0)
            s += Fmt("start_vc_blk_idx: %u \t close_vc_blk_idx: %u\n", r.start_vc_blk_idx,
                     static_cast<unsigned>(r.start_vc_blk_idx + v - 1));
        s += Fmt("vc_blk_count: %zu \t vc_chain_blk_count: %zu\n", v, c);
        // The dump prints value-change lengths as signed numbers and chain lengths as unsigned
        // ones. The two forms differ from 2^31 up.
        for (size_t k = 0; k < v; ++k) s += Layout("vc blk", r.start_vc_blk_idx + k, r.vc_blocks[k], true);
        for (size_t k = 0; k < c; ++k) s += Layout("vc chain blk", chain + k, r.chain_blocks[k]);
        // The blank line closes the chain block list, so a session without chain blocks has none.
        if (c != 0) s += "\n";
        chain += c;
    }
    return s;
}

// The first session is made to overflow one block, the second to close beyond 32 bits, so one file
// shows both a block range and a tag with a non-zero upper half.
void TwoSessions(StructFile& f) {
    f.Trees({{1, 2}});
    f.vc().begin_session(0, 100000);
    std::vector<VcChange> many;
    // The 40000 changes lie at odd tags from 1 to 79999, inside the session's end of 100000, and
    // the values cycle through 0 to 3.
    for (unsigned k = 0; k < 40000; ++k) many.push_back(Scalar(1 + 2 * k, static_cast<uint8_t>(k % 4)));
    f.vc().add_node(1, {{ScalarRun(many)}});
    f.vc().add_node(2, {{ScalarRun({Scalar(5, 1)})}});
    f.vc().end_session();
    f.vc().begin_session(100000, (uint64_t{3} << 32) + 7, 1);
    f.vc().add_node(1, {{ScalarRun({Scalar(100001, 0)})}});
    f.vc().end_session();
}

TEST(StructureDumps, SessionsAndTheirBlocks) {
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old);
        StructFile f;
        // This header value selects the output without the "is_analog_session" line, which is why
        // !old goes to SessionLines below. It has to be set before Open writes the file.
        if (old) f.header().fixed().set(hdr_fixed::checkpoint, 26);
        TwoSessions(f);
        ASSERT_NO_FATAL_FAILURE(f.Open());
        // More than one value-change block in the first session, chain
        // numbering running on into the second.
        ASSERT_GT(f.vc().session_record(0).vc_blocks.size(), 1u);
        ASSERT_FALSE(f.vc().session_record(1).chain_blocks.empty());
        // The result starts at 1 so that the 0 checked afterwards must come from the call.
        qwaxRC rc = 1;
        EXPECT_EQ(Err([&] { rc = f.obj()->DumpSessionList(); }), SessionLines(f.vc(), !old));
        EXPECT_EQ(rc, 0);
    }
}

std::string TreeLines(const WrittenTrees& w) {
    std::string s;
    // One running number for each kind of block, in the order scope, var, data type. They go on
    // across trees: if tree 1 holds one var block, the first var block of tree 2 is number 1.
    uint64_t next[3] = {0, 0, 0};
    const char* kinds[3] = {"scope block", "var block", "data type block"};
    const char* counts[3] = {"scope block count", "var block count", "data type block count"};
    for (size_t t = 0; t < w.entries.size(); ++t) {
        const TreeListEntry& e = w.entries[t];
        s += Fmt("Tree %zu:\ncheck sum(f0)\nvar count(%" PRIu64 ")\n", t + 1, e.var_count);
        const std::vector<BlockLayout>* lists[3] = {&e.scope, &e.var, &e.dt};
        for (int k = 0; k < 3; ++k) {
            s += Fmt("%s(%zu)\n", counts[k], lists[k]->size());
            for (const BlockLayout& b : *lists[k])
                s += Fmt("block layout of %s %" PRIu64 ": disk_off is %" PRIu64 " cmp_len is %u\n", kinds[k], next[k]++,
                         b.offset, b.length);
        }
        s += "\n";
    }
    return s;
}

TEST(StructureDumps, TreeListInEveryByteOrder) {
    for (const uint32_t order : {kHostOrder, 0x04030201u, 0x02010403u}) {
        for (const bool eight : {false, true}) {
            SCOPED_TRACE(Fmt("%08x %d", order, eight));
            StructFile f(order);
            // Set before Trees, which lays out the tree list, so that the width of the stored var
            // count and the header agree.
            if (eight) f.header().fixed().set(hdr_fixed::tlist_value_is_8b, 1);
            f.Trees({{1, 2, 3}, {4}, {5, 6}});
            f.vc().begin_session(0, 10);
            f.vc().end_session();
            ASSERT_NO_FATAL_FAILURE(f.Open());
            qwaxRC rc = 1;
            EXPECT_EQ(Err([&] { rc = f.obj()->DumpTreeList(); }), TreeLines(f.written()));
            EXPECT_EQ(rc, 0);
            // The level is back at 1 after the dump; a higher number would mean that a lock taken
            // inside the call was kept.
            EXPECT_EQ(f.obj()->data20->lock_level, 1);
        }
    }
}

TEST(StructureDumps, DamagedTreeLists) {
    // A check byte other than 0xF0 is reported and the tree still dumped
    // (the file is damaged after the open, which read the list).
    {
        StructFile f;
        f.Trees({{1}, {2}});
        f.vc().begin_session(0, 10);
        f.vc().end_session();
        ASSERT_NO_FATAL_FAILURE(f.Open());
        const TreeListEntry& e = f.written().entries[0];
        // The position of the second entry's check byte: the first entry takes 1 check byte, a
        // 4-byte var count, and three 4-byte block counts with 12 bytes for each block. With one
        // scope block, one var block and no data type block that is 1 + 4 + 4 + 12 + 4 + 12 + 4 =
        // 41 bytes. The sum holds for 4-byte var counts, the form this file uses.
        const uint64_t at = f.written().tree_list_off + 1 + 4 + 4 + 12 * e.scope.size() + 4 + 12 * e.var.size() + 4 +
                            12 * e.dt.size();
        std::string want = TreeLines(f.written());
        const std::string good = "Tree 2:\ncheck sum(f0)\n";
        // The "Tree 2:" line is part of the searched text because tree 1 has the same check sum
        // line. If the text were not found, replace would throw.
        want.replace(want.find(good), good.size(), "Tree 2:\ncheck sum(e1) != f0 -> could have been overwritten!\n");
        {
            // Opened for update, so the byte is changed in place and the rest of the file stays.
            // The stream is closed before the dump, which puts the byte on disk for the reader.
            std::FILE* fp = std::fopen(f.path().c_str(), "r+b");
            ASSERT_NE(fp, nullptr);
            ASSERT_EQ(std::fseek(fp, static_cast<long>(at), SEEK_SET), 0);
            ASSERT_EQ(std::fputc(0xE1, fp), 0xE1);
            std::fclose(fp);
        }
        qwaxRC rc = 1;
        EXPECT_EQ(Err([&] { rc = f.obj()->DumpTreeList(); }), want);
        EXPECT_EQ(rc, 0);
    }
    // A list cut off inside the second tree: -1 after what was read, the
    // lock released.
    {
        StructFile f;
        f.Trees({{1}, {2, 3}});
        f.vc().begin_session(0, 10);
        f.vc().end_session();
        ASSERT_NO_FATAL_FAILURE(f.Open());
        qwrData20& d = *f.obj()->data20;
        d.flush_hdr.tree_count = 40;  // more trees than the list holds
        // Starts at 0 here, because the expected result is -1.
        qwaxRC rc = 0;
        const std::string got = Err([&] { rc = f.obj()->DumpTreeList(); });
        EXPECT_EQ(rc, -1);
        // Compares just the beginning: both real trees must come out whole, while what the dump
        // prints for the bytes behind the list is left open.
        EXPECT_EQ(got.compare(0, TreeLines(f.written()).size(), TreeLines(f.written())), 0) << got;
        EXPECT_EQ(d.lock_level, 1);
    }
}

TEST(StructureDumps, ALiveFileReadsItsTreeListCompanion) {
    VcFileOptions o;
    o.live = true;
    StructFile f(kHostOrder, o);
    f.header().set_live(1, false);
    TreeWriteOptions live;
    live.live = true;
    f.Trees({{1, 2}, {3}}, live);
    f.vc().begin_session(0, 10);
    f.vc().end_session();
    // Open would write and open in one go. Here the steps are split, because the companions are
    // named after the path that Write sets and must exist before OpenWritten.
    f.Write();
    f.vc().write_companions(f.path());
    WriteLiveTreeList(f.path(), f.header(), f.written().tree_list);
    ASSERT_NO_FATAL_FAILURE(f.OpenWritten());
    qwaxRC rc = 1;
    EXPECT_EQ(Err([&] { rc = f.obj()->DumpTreeList(); }), TreeLines(f.written()));
    EXPECT_EQ(rc, 0);
}

TEST(StructureDumps, DeltaTimeTableAndObjectList) {
    VcFileOptions o;
    o.xtag_encode = true;
    StructFile f(kHostOrder, o);
    // Replaces the version 2.3 that StructFile sets, since the x-list dump refuses files below
    // 5.0.
    f.header().set_version(5, 7);
    f.Trees({{1, 2, 3, 4, 5}});
    f.vc().begin_session(0, 1000);
    f.vc().add_node(1, {{ScalarRun({Scalar(3, 1), Scalar(10, 0), Scalar(700, 1)})}});
    f.vc().end_session();
    f.vc().begin_session(1000, uint64_t{3} << 32);
    // The second session has a tag beyond 32 bits, to bring out the wide form of the table next to
    // the narrow form of the first session.
    f.vc().add_node(1, {{ScalarRun({Scalar(1001, 1), Scalar((uint64_t{2} << 32) + 5, 0)})}});
    f.vc().end_session();
    // Two object records: objects 2 and 3 with their member vars and classes.
    f.header().close().set(hdr_close::olist_file_uoff,
                           f.file().append(EncodeAppendList(EncodeObjectRecords({{2, 4, 600}, {3, 5, 601}}, kHostOrder, false),
                                                            kHostOrder)));
    ASSERT_NO_FATAL_FAILURE(f.Open());
    std::string want;
    const DeltaTable& table = f.vc().delta_table();
    ASSERT_EQ(table.rows.size(), 2u);
    for (size_t r = 0; r < table.rows.size(); ++r) {
        bool wide = false;
        // One entry above 32 bits makes the whole row wide. Then each entry of that row shows both
        // halves, so (2 << 32) + 5 would read XTag(2, 5) and a small entry still gets its upper 0.
        for (uint64_t e : table.rows[r]) wide = wide || e > 0xFFFFFFFFu;
        want += Fmt("Session %zu:\nElement count is %zu, max delta xtag is %d:\n", r + 1, table.rows[r].size(), wide ? 8 : 4);
        want += "--------------------------------------------\n";
        for (size_t i = 0; i < table.rows[r].size(); ++i) {
            const uint64_t e = table.rows[r][i];
            want += Fmt("\t Idx#%zu:", i) + (wide ? Fmt("\t XTag(%u, %u)\n", static_cast<unsigned>(e >> 32), static_cast<unsigned>(e))
                                                 : Fmt("\t XTag(0, %u)\n", static_cast<unsigned>(e)));
        }
    }
    qwaxRC rc = 1;
    EXPECT_EQ(Err([&] { rc = f.obj()->DumpDeltaXTagList(); }), want);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(f.obj()->data20->lock_level, 1);
    // The object list on standard output, bucket by bucket.
    std::string out;
    // The list goes to standard output, so the captured standard error must be empty.
    EXPECT_EQ(Err([&] { EXPECT_EQ(f.obj()->DumpOList(), 0); }, &out), "");
    EXPECT_EQ(out, "object_idcode:2, begin_var_idcode:4, class_dt_idcode:600\n"
                   "object_idcode:3, begin_var_idcode:5, class_dt_idcode:601\n");
}

// Object and begin-var idcodes of 2^31 and above are the reader's negative
// ints: the object list prints them sign-extended, as unsigned 64-bit numbers.
TEST(StructureDumps, ObjectListIdcodesPrintSignExtended) {
    StructFile f;
    f.header().set_version(5, 7);
    f.Trees({{1, 2}});
    f.vc().begin_session(0, 10);
    f.vc().end_session();
    f.header().close().set(
        hdr_close::olist_file_uoff,
        f.file().append(EncodeAppendList(EncodeObjectRecords({{0x80000002u, 0xFFFFFFF0u, 7}}, kHostOrder, false),
                                         kHostOrder)));
    ASSERT_NO_FATAL_FAILURE(f.Open());
    std::string out;
    EXPECT_EQ(Err([&] { EXPECT_EQ(f.obj()->DumpOList(), 0); }, &out), "");
    // 0x80000002 as an int is -2147483646, and 2^64 - 2147483646 is 18446744071562067970. In the
    // same way 0xFFFFFFF0 is -16 and gives 18446744073709551600. The class idcode 7 is below 2^31
    // and prints unchanged.
    EXPECT_EQ(out, "object_idcode:18446744071562067970, begin_var_idcode:18446744073709551600, class_dt_idcode:7\n");
}

TEST(StructureDumps, OlderFormatsAndNoObjectList) {
    StructFile f;
    f.Trees({{1}});
    f.vc().begin_session(0, 10);
    f.vc().end_session();
    ASSERT_NO_FATAL_FAILURE(f.Open());
    // Format 2.3: the x-list dump refuses with its warning.
    qwaxRC rc = 1;
    EXPECT_EQ(Err([&] { rc = f.obj()->DumpDeltaXTagList(); }),
              "*WARN* DumpDeltaXTagList() only work for QWAX version 5.0 or higher.\n");
    // The refusal is a warning only; the call still returns 0.
    EXPECT_EQ(rc, 0);
    // No object list: nothing.
    std::string out;
    EXPECT_EQ(Err([&] { EXPECT_EQ(f.obj()->DumpOList(), 0); }, &out), "");
    EXPECT_EQ(out, "");
}

TEST(StructureDumps, OneXFilesHaveNoStructureLists) {
    qwrtest::TempDir dir;
    qwaxgen::File1x f(kHostOrder, 3);
    f.add_tree(qwaxgen::TreeData1x{f.tree().scope(0, "a").var_a(15, 1, 1, {}, {}, "w").upscope().records(), 1, {},
                                   {}, 0, {}, {}});
    const std::string path = dir.file("old.dump");
    f.write(path);
    qwrRealObject* o = qwrRealOf(qwrObject::qwrOpen3(const_cast<char*>(path.c_str())));
    ASSERT_NE(o, nullptr);
    const std::string noList = "The version of this qwax is before v2.0, so it has no session list.\n";
    qwaxRC rc = 1;
    EXPECT_EQ(Err([&] { rc = o->DumpSessionList(); }), noList);
    EXPECT_EQ(rc, 0);
    // The x-list dump answers a 1.x file with the session list's message, not with its own version
    // warning.
    EXPECT_EQ(Err([&] { rc = o->DumpDeltaXTagList(); }), noList);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Err([&] { rc = o->DumpTreeList(); }), "DumpTreeList: qwax 1.x has no tree list.\n");
    EXPECT_EQ(rc, 0);
    // This object was opened without StructFile, so the test closes it itself.
    o->qwrClose();
}

}  // namespace
