// Counts and navigation views: the value-change counts of 2.2 and 2.3
// files, the navigation nodes of a var in both container editions, the
// ranking order, and the block layouts (64-bit offsets, every byte order).
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "file/scanbuf.h"
#include "file/vfd.h"
#include "qwrVCIterOne.h"
#include "writers/vcdump.h"
#include "writers/vcdump_fixture.h"

namespace {

using namespace dumptest;

// A scalar var (idcode 1) with two nodes of 5 and 3 value changes, a second
// var (idcode 2) with none.
void TwoNodes(DumpFile& f) {
    f.Tree({MakeVar("a", 1, kVarWire), MakeVar("b", 2, kVarWire)});
    f.vc().begin_session(0, 100000);
    std::vector<VcChange> c1, c2;
    // Times run 10, 20, 30, 40, 50 with values 0 and 1 in turn, so this node's start, close and
    // largest delta are 10, 50 and 10. The next loop gives 200, 205, 210 with values 0, 1, 2,
    // hence 200, 210 and 5. The tests below expect these numbers.
    for (unsigned k = 0; k < 5; ++k) c1.push_back(Scalar(10 + 10 * k, static_cast<uint8_t>(k % 2)));
    for (unsigned k = 0; k < 3; ++k) c2.push_back(Scalar(200 + 5 * k, static_cast<uint8_t>(k % 4)));
    NavOptions nav;
    // got_x is set by hand and passed with the second node, so a view that mixes up the two nodes
    // shows its 1 in the wrong place.
    nav.got_x = true;
    f.vc().add_node(1, {{ScalarRun(c1)}});
    f.vc().add_node(1, {{ScalarRun(c2)}}, nav);
    f.vc().end_session();
}

// The parts of a dump between lines that begin with `head` and a number
// (the number dropped): the nodes of a walk, whatever the edition's order.
std::multiset<std::string> NodeLines(const std::string& text, const std::string& head) {
    // A multiset keeps two nodes that print the same text as two entries, so a node printed twice
    // or dropped still changes the result.
    std::multiset<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        // When `at` already stands on a head, the search starts one character later. Without that
        // step find would return `at` itself, the part would be empty and the loop would never
        // advance.
        size_t next = text.find(head, at + (text.compare(at, head.size(), head) == 0 ? 1 : 0));
        std::string part = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
        // Text in front of the first head does not match here and goes in unstripped, so
        // unexpected leading output becomes an extra entry and fails the comparison.
        if (part.compare(0, head.size(), head) == 0) {
            size_t k = head.size();
            while (k < part.size() && part[k] >= '0' && part[k] <= '9') ++k;
            part = part.substr(k);
        }
        out.insert(part);
        if (next == std::string::npos) break;
        at = next;
    }
    return out;
}

// Runs f with stderr captured and returns what was printed. Expectations placed inside the lambda
// still count, so one call can check both the return code and the text. The capture is stopped
// before its text is read.
std::string Err(const std::function<void()>& f) {
    qwrtest::CaptureStd cap;
    f();
    cap.Stop();
    return cap.err();
}

class NavEdition : public ::testing::TestWithParam<VCCTNRType> {};

TEST_P(NavEdition, NodesAndCounts) {
    DumpFile f;
    TwoNodes(f);
    f.Open(GetParam());
    qwrRealObject* o = f.obj();
    // Nothing loaded yet.
    EXPECT_EQ(Err([&] { EXPECT_EQ(o->DumpLoadedAVLNode(f.var(1)), 0); }), "vc is not loaded for the signal.\n");
    // A var without loaded value changes is not an error: the call prints its message and returns
    // 0, while the null var below gives -1.
    EXPECT_EQ(Err([&] { EXPECT_EQ(o->DumpVarVCCount(1), 0); }),
              "Value change is not loaded for the specified signal.\n");
    EXPECT_EQ(o->DumpLoadedAVLNode(nullptr), -1);
    EXPECT_EQ(o->DumpVarVCCount23(nullptr), -1);
    ASSERT_EQ(f.Load({1}), 0);

    EXPECT_EQ(Err([&] { EXPECT_EQ(o->DumpVarVCCount(1), 0); }), "total vc count: 8\n\n");
    // The mode is set through the class and not through `o`. It adds the vc_mem lines to the
    // count, so it goes back to 0 before the calls that follow.
    qwrDisk::qwrSetIsQreadMode(1);
    // One line per node, in the order the edition walks its nodes.
    const std::string counts = Err([&] { EXPECT_EQ(o->DumpVarVCCount(1), 0); });
    const size_t total = counts.find("total vc count: 8\n\n");
    ASSERT_NE(total, std::string::npos) << counts;
    // 19 is the length of "total vc count: 8" plus its two newlines, so this proves that nothing
    // is printed after the total.
    EXPECT_EQ(counts.size(), total + 19) << counts;
    EXPECT_EQ(NodeLines(counts.substr(0, total), "vc_mem "), (std::multiset<std::string>{": 3\n", ": 5\n"}));
    qwrDisk::qwrSetIsQreadMode(0);
    // With a var as second argument the call returns the count itself, here 5 + 3 = 8, whereas the
    // form with the idcode alone returned 0 and printed the total.
    EXPECT_EQ(o->DumpVarVCCount(1, f.var(1)), 8u);
    EXPECT_EQ(o->DumpVarVCCount(2, f.var(2)), 0u);
    {
        qwrtest::CaptureStd cap;
        EXPECT_EQ(o->DumpVarVCCount(77, nullptr), 0u);
        // This message goes to stdout, which Err does not return, hence the capture of its own.
        // The flush pushes buffered text out while the capture is still active.
        std::fflush(stdout);
        cap.Stop();
        EXPECT_EQ(cap.out(), "Var(77), invalid!\n");
    }

    const std::string nodes = Err([&] { EXPECT_EQ(o->DumpLoadedAVLNode(f.var(1)), 0); });
    // The sizes are the same for both editions, and the last line is the node size times the node
    // count: 56 * 2 = 112.
    const std::string sizes =
        "----- sizeof(VC container) = 36 -----\n"
        "----- sizeof(VC node)      = 56 -----\n"
        "----- sizeof(VC node) * (VC node count) = 112 -----\n";
    const std::multiset<std::string> want = {
        "\n   start_xtag:(0 10)\n   close_xtag:(0 50)\n   got_x     :(0) \n   got_z     :(0) \n"
        "   tervix_tag:(0) \n   vc_count  :5\n   max_delta_xtag: (0 10)\n",
        "\n   start_xtag:(0 200)\n   close_xtag:(0 210)\n   got_x     :(1) \n   got_z     :(0) \n"
        "   tervix_tag:(0) \n   vc_count  :3\n   max_delta_xtag: (0 5)\n"};
    ASSERT_EQ(nodes.compare(0, sizes.size(), sizes), 0) << nodes;
    EXPECT_EQ(NodeLines(nodes.substr(sizes.size()), "node "), want);
    // The iterator's view is the same.
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    // The iterator must give the same text byte for byte, node order included, because `nodes` was
    // taken from the same loaded var in the same edition.
    EXPECT_EQ(Err([&] { EXPECT_EQ(h->DumpLoadedAVLNode(), 0); }), nodes);
    EXPECT_EQ(Err([&] { h->DumpDenseBlkList(); }), "This traverse handle has no dense block list.\n");
    h->qwrFree();
}

// The navigation print of a loaded var, every line of it, in the order the
// edition walks its nodes; the same print by idcode; a var whose container
// holds no node; reads by a block index, within the file and past it.
TEST_P(NavEdition, NavigationPrintAndReadsByBlockIndex) {
    DumpFile f;
    f.Tree({MakeVar("a", 1, kVarWire), MakeVar("b", 2, kVarWire)});
    f.vc().begin_session(0, 100000);
    std::vector<VcChange> c1, c2;
    for (unsigned k = 0; k < 5; ++k) c1.push_back(Scalar(10 + 10 * k, static_cast<uint8_t>(k % 2)));
    for (unsigned k = 0; k < 3; ++k) c2.push_back(Scalar(200 + 5 * k, static_cast<uint8_t>(k % 4)));
    NavOptions nav;
    nav.got_x = true;
    // The returned reference is kept because its block index and offset are expected in the print
    // and later used to read the block again. Each run sits in a session of its own.
    const NodeRef n1 = f.vc().add_node(1, {{ScalarRun(c1)}});
    f.vc().end_session();
    f.vc().begin_session(100000, 200000);
    const NodeRef n2 = f.vc().add_node(1, {{ScalarRun(c2)}}, nav);
    f.vc().end_session();
    f.Open(GetParam());
    qwrRealObject* o = f.obj();
    ASSERT_EQ(f.Load({1, 2}), 0);
    // Builds what the print shows for one node after "Node " and its number, which NodeLines
    // strips. The start, close and delta are passed as low words, since the times here fit in 32
    // bits.
    auto node = [](const NodeRef& n, uint64_t start, uint64_t close, uint64_t delta, int x, unsigned count) {
        return Fmt("\nstart_xtag: (0 %llu)\nclose_xtag: (0 %llu)\nmax_delta_xtag: (0 %llu)\n",
                   static_cast<unsigned long long>(start), static_cast<unsigned long long>(close),
                   static_cast<unsigned long long>(delta)) +
               Fmt("blk_idx   : %u\nblk_off   : %u\n", n.blk_idx, n.blk_off) +
               Fmt("vc_mem_hdr->vc_elem_count: %u\n", count) +
               "vc_mem_hdr->is_krd_gate_chunk: 0\nvc_mem_hdr->is_event_vc_mem: 0\n" +
               Fmt("got_x: %d\ngot_z: 0\nblk_type: VC\nvc_count: %u\n\n", x, count);
    };
    // The first line shows the container's address, so the expected head can be made only after
    // the load has given the var its container.
    const std::string head = Fmt("[Tree %p]\nNode count: 2\n", f.var(1)->vc_container);
    const std::string text = Err([&] { o->PrintNavDBInfo(f.var(1)); });
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    // Guards the substr calls below: with a shorter text the unsigned subtraction of the head and
    // the two closing newlines would wrap around.
    ASSERT_GE(text.size(), head.size() + 2);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    // The two closing newlines are cut off first. Otherwise they would stick to whichever node the
    // edition prints last, and that part would match neither expected text.
    EXPECT_EQ(NodeLines(text.substr(head.size(), text.size() - head.size() - 2), "Node "),
              (std::multiset<std::string>{node(n1, 10, 50, 10, 0, 5), node(n2, 200, 210, 5, 1, 3)}))
        << text;
    EXPECT_EQ(Err([&] { o->PrintNavDBInfo(1); }), text);
    EXPECT_EQ(Err([&] { o->PrintNavDBInfo(-1); }), "");
    // The tree's idcodes are 1 and 2, so 3 is the first one past the end. The larger values check
    // that an idcode far out of range also prints nothing.
    for (const int id : {3, 1000000, 0x7FFFFFFF}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Err([&] { o->PrintNavDBInfo(id); }), "");
    }
    EXPECT_EQ(Err([&] { o->PrintNavDBInfo(static_cast<qwrVar*>(nullptr)); }), "");

    // By block index: the blocks of the var's nodes read (again), any other
    // index, or one past the file's blocks, fails without reading.
    qwrDisk* d = o;
    EXPECT_EQ(d->ReadVCOnDemandByVCBlkIdx(f.var(1), n2.blk_idx, 0), 0);
    EXPECT_EQ(d->ReadVCOnDemandByVCBlkIdx(f.var(1), n1.blk_idx, 0), 0);
    // Block indexes count from 0, so the total itself is the first index past the end.
    const uint32_t blocks = o->data20->flush_hdr.total_vc_blk_count;
    for (const uint32_t idx : {blocks, blocks + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(idx);
        EXPECT_EQ(d->ReadVCOnDemandByVCBlkIdx(f.var(1), idx, 0), -1);
    }
    // After the repeated and the refused reads the var must still show the same two nodes, with no
    // duplicate and no loss. The closing newlines stay on in both texts, which is fine as both
    // walk in the same order.
    EXPECT_EQ(NodeLines(Err([&] { o->PrintNavDBInfo(f.var(1)); }).substr(head.size()), "Node "),
              NodeLines(text.substr(head.size()), "Node "));

    // A container without a node: the node view says so, the print shows
    // the container and no node.
    EXPECT_EQ(Err([&] { EXPECT_EQ(o->DumpLoadedAVLNode(f.var(2)), 0); }), "vc is not loaded for the signal.\n");
    // Loading leaves var 2 without a container, since it has no value changes. An empty one is
    // made by hand to reach the case of a container that exists but holds no node.
    const qwrIVCContainer* t = o->GetQwaxVCContainer();
    qwrVCCtnr* ctnr = t->CreateVCCtnr(o->GetVCRegions(), 0, 0);
    ASSERT_NE(ctnr, nullptr);
    f.var(2)->vc_container = ctnr;
    EXPECT_EQ(Err([&] { EXPECT_EQ(o->DumpLoadedAVLNode(f.var(2)), 0); }), "Navigate data base of the signal is empty.\n");
    EXPECT_EQ(Err([&] { o->PrintNavDBInfo(2); }), Fmt("[Tree %p]\nNode count: 0\n\n\n", static_cast<void*>(ctnr)));
    // The var lets go of the container before it is destroyed, so nothing that uses the var
    // afterwards, the teardown of `f` included, meets a dangling pointer.
    f.var(2)->vc_container = nullptr;
    t->DestroyVCCtnr(ctnr);
}

INSTANTIATE_TEST_SUITE_P(Editions, NavEdition, ::testing::Values(VCCTNR_AVL, VCCTNR_FLEXIBLE),
                         [](const auto& info) { return info.param == VCCTNR_AVL ? std::string("avl") : std::string("flexible"); });

TEST(VCCount, OlderFilesCountTheirRuns) {
    DumpFile f(kHostOrder, {}, 2);
    f.Tree({MakeVar("a", 1, kVarWire)});
    f.vc().begin_session(0, 1000);
    std::vector<VcChange> c;
    for (unsigned k = 0; k < 6; ++k) c.push_back(Scalar(10 + k, static_cast<uint8_t>(k % 2)));
    f.vc().add_node(1, {{ScalarRun(c)}});
    f.vc().end_session();
    f.Open();
    ASSERT_EQ(f.Load({1}), 0);
    qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    // In this older form the count prints a heading per run without the qread mode being set,
    // whereas the node view below needs navigation data and returns -1.
    const std::string err = Err([&] { EXPECT_EQ(f.obj()->DumpVarVCCount(1), 0); });
    EXPECT_NE(err.find("1 vc_mem:\n"), std::string::npos) << err;
    EXPECT_NE(err.find("total vc count: 6\n\n"), std::string::npos) << err;
    EXPECT_NE(Err([&] { EXPECT_EQ(h->DumpLoadedAVLNode(), -1); }).find("QWAX older than v2.3 does not have nav db. Return.\n"),
              std::string::npos);
    h->qwrFree();
}

TEST(VCCount, RankingOrderComparesHighWordsFirst) {
    // The second field is the low word and the third the high word of the count: two32 is 2^32,
    // below is 2^32 - 1. `same` differs from two32 in the first field alone, which must not affect
    // the order.
    const qwrVCCountRecord two32{0, 0, 1}, below{0, 0xFFFFFFFFu, 0}, same{9, 0, 1}, five{0, 5, 0};
    EXPECT_LT(CompareByVCCountDesc(two32, below), 0);
    EXPECT_GT(CompareByVCCountDesc(below, two32), 0);
    EXPECT_EQ(CompareByVCCountDesc(two32, same), 0);
    // With equal high words the low words decide, compared as unsigned: 0xFFFFFFFF taken as signed
    // would be -1 and rank after 5.
    EXPECT_LT(CompareByVCCountDesc(below, five), 0);
}

TEST(BlkLayout, LengthsAndLayoutsInEveryByteOrder) {
    struct Row {
        uint32_t order;
        uint64_t off;
        uint32_t len;
    };
    // Offsets above 32 bits show a lost or swapped half, and 0x01020304 has four different bytes,
    // so a wrong byte order cannot give the right length by chance.
    const Row rows[] = {{kHostOrder, 4096, 77}, {0x04030201u, (uint64_t{5} << 32) + 12, 0x01020304u},
                        {0x02010403u, (uint64_t{1} << 40) | 0x10203, 65536}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.order);
        DumpFile f(r.order);
        f.Tree({MakeVar("a", 1, kVarWire)});
        f.Open();
        qwrRealObject* o = f.obj();
        // A start offset of 0 gives length 0 and not 500; otherwise the length is end minus start,
        // 500 - 100 = 400.
        EXPECT_EQ(o->CaclulateLenByStartOff(0, 500), 0);
        EXPECT_EQ(o->CaclulateLenByStartOff(100, 500), 400);
        // The 12 bytes of a layout in the file's order.
        ByteWriter w(r.order);
        // The 8-byte offset comes first and the 4-byte length after it, the order in which
        // ReadOneBlkLayout takes them from the descriptor's current position.
        w.unit(r.off);
        w.word(r.len);
        qwrtest::TempDir dir;
        const std::string path = dir.file("layout.bin");
        WriteBytes(path, w.data());
        const int fd = vfdOpen(path.c_str(), 0, 0, nullptr);
        ASSERT_GE(fd, 0);
        qwaxBlkLayout layout{};
        ASSERT_EQ(o->ReadOneBlkLayout(fd, layout), 0);
        vfdClose(fd);
        EXPECT_EQ(layout.cmp_len, r.len);
        char name[] = "vc";
        EXPECT_EQ(Err([&] { EXPECT_EQ(o->DumpOneBlkLayout(layout, name, 3), 0); }),
                  Fmt("block layout of vc 3: disk_off is %llu cmp_len is %u\n", static_cast<unsigned long long>(r.off), r.len));
    }
}

}  // namespace
