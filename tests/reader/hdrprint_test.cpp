// The header callbacks of 1.x files: golden output of the full listing and
// the summary (a native header and one written on a host of the other byte
// order), the block-map listing over a two-node chain, texts that fill their
// fields, and the client that links every static of the interface.
#include <sys/stat.h>

#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qwaxgen_containers.h"
#include "qwrHeaderSec.h"
#include "reader_test_util.h"
#include "sys/settings.h"

namespace {

using namespace readertest;

// The fields the printers' tests give a 1.x header.
void Fill(Part& p) {
    p.set(v1_hdr::birth_time, 1234)
        .set_text(v1_hdr::product_release_version, "rel 1.7")
        .set_xtag(v1_hdr::min_xtag, 0, 5)
        .set_xtag(v1_hdr::max_xtag, 1, 7)
        .set(v1_hdr::first_tree_off, 0x100000010ull)
        .set(v1_hdr::first_2k_hdr_off, 4096)
        .set(v1_hdr::tree_count, 3)
        .set(v1_hdr::unique_var_count, 77)
        .set(v1_hdr::max_glitch_num, 2)
        .set(v1_hdr::file_status, 1)
        .set(v1_hdr::annotation_off, 300);
}

// A 1.x header written by qwaxgen, as a caller's record.
qwrHeaderSec Make(uint32_t order) {
    Header1x h(order);
    Fill(h.part());
    const Bytes b = h.encode();
    qwrHeaderSec rec;
    EXPECT_EQ(b.size(), sizeof rec);
    std::memcpy(&rec, b.data(), sizeof rec);
    return rec;
}

std::string Infos(const Messages& m) {
    std::string all;
    for (const std::string& s : m.infos) all += s;
    return all;
}

const char kSummary[] =
    "\n\t --- Qwax Summary ---\n\n"
    "file type:\t\t verilog\n"
    "qwax version:\t\t 1.7\n"
    "simulation version:\t qwaxgen test writer\n"
    "simulation date:\t Mon Jan  1 00:00:00 2024\n"
    "scope separator:\t .\n"
    "scale unit:\t\t 1ns\n"
    "minimum xtag:\t\t 0 5\n"
    "maximum xtag:\t\t 1 7\n"
    "file status:\t\t interactive mode\n"
    "minimum float xtag:\t 0.000000e+00\n"
    "maximum float xtag:\t 0.000000e+00\n"
    "tree count:\t\t 3\n"
    "unique signal count:\t 77\n"
    "maximum glitch number:\t 2\n"
    "\n\t --- End of Qwax Summary ---\n\n";

TEST(HeaderPrinters, SummaryIsTheSameForEitherByteOrderAndSwapsTheRecord) {
    for (uint32_t order : {kHostOrder, kReversedOrder, 0x02010403u}) {
        SCOPED_TRACE(order);
        qwrHeaderSec h = Make(order);
        Messages m;
        EXPECT_EQ(qwrObject::HeaderSummaryCBFunc(&h), 1);
        EXPECT_EQ(Infos(m), kSummary);
        // The record is left in host order.
        EXPECT_EQ(h.tree_count, 3u);
        EXPECT_EQ(h.unique_var_count, 77u);
        EXPECT_EQ(h.birth_time, 1234u);
    }
    EXPECT_EQ(qwrObject::HeaderSummaryCBFunc(nullptr), 1);
}

// The header reader of a path hands a header of the other byte order over
// in host order (its byte-order word as stored): the summary prints the same
// numbers as for a native file, and so does the full listing.
TEST(HeaderPrinters, HeaderOfAPathPrintsTheSameNumbersInEitherByteOrder) {
    qwrtest::TempDir dir;
    for (uint32_t order : {kHostOrder, kReversedOrder}) {
        SCOPED_TRACE(order);
        File1x f(order, 7);
        Fill(f.header().part());
        std::string path = dir.file("h" + std::to_string(order) + ".dump");
        f.write(path);
        {
            Messages m;
            ASSERT_TRUE(qwrObject::GetHeaderSec(path.data(), &qwrObject::HeaderSummaryCBFunc));
            EXPECT_EQ(Infos(m), kSummary);
        }
        Messages m;
        ASSERT_TRUE(qwrObject::GetHeaderSec(path.data(), &qwrObject::DFT_HeaderCBFunc));
        const std::string out = Infos(m);
        for (const char* line : {"birth time:\t\t 1234\n", "number of tree:\t\t 3\n", "number of unique_var_count:\t 77\n",
                                 "minimum xtag:\t\t 0 5\n", "first tree's offset:\t 4294967312\n", "annotation_off:\t\t 300\n"}) {
            EXPECT_NE(out.find(line), std::string::npos) << line << out;
        }
    }
}

TEST(HeaderPrinters, FullListingOfANativeHeader) {
    qwrHeaderSec h = Make(kHostOrder);
    Messages m;
    EXPECT_EQ(qwrObject::DFT_HeaderCBFunc(&h), 1);
    const std::string expected =
        "\n\t --- Header Section Infomation ---\n\n"
        "product release version: rel 1.7\n"
        "file type:\t\t verilog\n"
        "birth time:\t\t 1234\n"
        "byte order:\t\t 0x01020304\n"
        "endian type:\t\t little endian.\n"
        "qwax version:\t\t 1.7\n"
        "compression method:\t 0\n"
        "simulation version:\t qwaxgen test writer\n"
        "simulation date:\t Mon Jan  1 00:00:00 2024\n"
        "scope separator:\t .\n"
        "scale unit:\t\t 1ns\n"
        "first tree's offset:\t 4294967312\n"
        "minimum xtag:\t\t 0 5\n"
        "maximum xtag:\t\t 1 7\n"
        "first 2K header offset:\t 4096\n"
        "max string base no:\t 0\n"
        "file status:\t\t interactive mode\n"
        "High Memory LogVD:\t off\n"
        "minimum float xtag:\t 0.000000e+00\n"
        "maximum float xtag:\t 0.000000e+00\n"
        "number of discard block: 0\n"
        "number of tree:\t\t 3\n"
        "number of mdf:\t\t 0\n"
        "number of unique_var_count:\t 77\n"
        "end of value change offset:\t 0\n"
        "minimum double xtag:\t 0.000000e+00\n"
        "maximum double xtag:\t 0.000000e+00\n"
        "synchronous control:\t 0\n"
        "got_none_default_sig_dir:0\n"
        "design_type:\t\t 0\n"
        "dump_seq_num:\t\t 0\n"
        "annotation_off:\t\t 300\n"
        "fifo_file_size:\t\t 0\n"
        "maximum glitch no:\t 2\n"
        "maximum file size:\t 0\n"
        "indpt_var_type:\t\t none(0)\n"
        "sweep_count:\t\t 0\n"
        "\n\t --- End of Header Section Infomation ---\n\n";
    EXPECT_EQ(Infos(m), expected);
    EXPECT_EQ(m.AllWarnings(), "");
}

TEST(HeaderPrinters, FullListingStopsAtAnUnknownEndianAndPrintsTextsToTheirWidth) {
    qwrHeaderSec h = Make(kHostOrder);
    // Texts that fill their fields: no NUL within them.
    std::memset(h.scale_unit, 'u', sizeof h.scale_unit);
    std::memset(h.scope_separator, 's', sizeof h.scope_separator);
    std::memset(h.product_release, 'p', sizeof h.product_release);
    {
        Messages m;
        EXPECT_EQ(qwrObject::DFT_HeaderCBFunc(&h), 1);
        const std::string out = Infos(m);
        EXPECT_NE(out.find("scale unit:\t\t " + std::string(16, 'u') + "\n"), std::string::npos);
        EXPECT_NE(out.find("scope separator:\t ssss\n"), std::string::npos);
        EXPECT_NE(out.find("product release version: " + std::string(16, 'p') + "\n"), std::string::npos);
    }
    const uint32_t bad = 0x07070707;
    std::memcpy(&h.byte_order, &bad, sizeof bad);
    Messages m;
    EXPECT_EQ(qwrObject::DFT_HeaderCBFunc(&h), 0);
    EXPECT_EQ(m.AllWarnings(), "Byte order:\t\t invalid byte order.\nEndian type:\t\t invalid endian type.");
    EXPECT_EQ(Infos(m).find("qwax version"), std::string::npos);
}

// The lines chosen by a field's value (file type, file status, the high-memory
// flag), the signed bytes, and a header of the other byte order, which the
// full listing prints as it stands.
TEST(HeaderPrinters, LinesChosenByFieldValues) {
    struct Row {
        uint8_t type, status;
        const char* full_type;
        const char* summary_type;
        const char* full_status;
        const char* summary_status;
    };
    const Row rows[] = {
        {0, 0, "verilog", "verilog", "finished mode", "finished mode"},
        {1, 2, "ozix", "ozix", "batch mode", "batch mode"},
        {2, 3, "planic", "planic", "invalid mode", "unknown mode"},
        {3, 255, "xp", "xp", "invalid mode", "unknown mode"},
        {4, 0, "rawfile", "rawfile", "finished mode", "finished mode"},
        {5, 0, "wfm", "wfm", "finished mode", "finished mode"},
        {6, 0, "vhdl", "vhdl", "finished mode", "finished mode"},
        {7, 0, "verilog_and_vhdl", "verilog and vhdl", "finished mode", "finished mode"},
        {8, 0, "UKNOWN FILE TYPE !!! ", "unknown file type", "finished mode", "finished mode"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.type));
        qwrHeaderSec h = Make(kHostOrder);
        h.file_type = r.type;
        h.file_status = r.status;
        h.high_mem_logvd = r.type & 1;
        h.sync_control = -1;
        h.got_none_default_sig_dir = -2;
        h.max_glitch_num = 65535;
        {
            Messages m;
            EXPECT_EQ(qwrObject::DFT_HeaderCBFunc(&h), 1);
            const std::string out = Infos(m);
            EXPECT_NE(out.find(std::string("file type:\t\t ") + r.full_type + "\n"), std::string::npos) << out;
            EXPECT_NE(out.find(std::string("file status:\t\t ") + r.full_status + "\n"), std::string::npos) << out;
            EXPECT_NE(out.find(r.type & 1 ? "High Memory LogVD:\t on\n" : "High Memory LogVD:\t off\n"), std::string::npos);
            EXPECT_NE(out.find("synchronous control:\t 4294967295\ngot_none_default_sig_dir:4294967294\n"),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find("maximum glitch no:\t 65535\n"), std::string::npos);
        }
        Messages m;
        EXPECT_EQ(qwrObject::HeaderSummaryCBFunc(&h), 1);
        const std::string out = Infos(m);
        EXPECT_NE(out.find(std::string("file type:\t\t ") + r.summary_type + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("file status:\t\t ") + r.summary_status + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("maximum glitch number:\t 65535\n"), std::string::npos);
    }
    // A header of the other byte order: its words print as they are stored.
    qwrHeaderSec h = Make(kReversedOrder);
    Messages m;
    EXPECT_EQ(qwrObject::DFT_HeaderCBFunc(&h), 1);
    const std::string out = Infos(m);
    for (const char* line : {"birth time:\t\t -771489792\n", "byte order:\t\t 0x04030201\n", "endian type:\t\t big endian\n",
                             "number of tree:\t\t 768\n", "number of unique_var_count:\t 1291845632\n",
                             "minimum xtag:\t\t 0 83886080\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    }
    EXPECT_EQ(m.AllWarnings(), "");
}

TEST(HeaderPrinters, BlockMapChainOfTwoNodes) {
    qwri2KHdr second{};
    second.curr_count = 0;
    second.ava_slot_no = 127;
    qwri2KHdr first{};
    first.next = &second;
    first.curr_count = 3;
    first.ava_slot_no = 127;
    for (unsigned i = 0; i < 3; ++i) {
        const uint64_t off = 1000 * (i + 1);
        std::memcpy(&first.slots[i].diskoff, &off, sizeof off);
        first.slots[i].cmplen = 10 + i;
    }
    {
        Messages m;
        EXPECT_EQ(qwrObject::DFT_TwoKHeaderCBFunc(&first), 1);
        EXPECT_EQ(Infos(m),
                  "(1) 2KHdr\ncurr_count = 3,\t avaSlotNo = 127\n"
                  "1 slot: diskoff = 1000,\t cmplen = 10\n"
                  "2 slot: diskoff = 2000,\t cmplen = 11\n"
                  "3 slot: diskoff = 3000,\t cmplen = 12\n\n\n"
                  "(2) 2KHdr\ncurr_count = 0,\t avaSlotNo = 127\n\n\n");
    }
    // A used count past the node's entries prints its 255 entries only.
    second.curr_count = 60000;
    second.ava_slot_no = 2;
    first.next = nullptr;
    Messages m;
    EXPECT_EQ(qwrObject::DFT_TwoKHeaderCBFunc(&second), 1);
    const std::string all = Infos(m);
    EXPECT_EQ(all.rfind("(1) 2KHdr\ncurr_count = 60000,\t avaSlotNo = 2\n1 slot: diskoff = 0,\t cmplen = 0\n", 0), 0u);
    EXPECT_NE(all.find("255 slot: diskoff = 0,\t cmplen = 0\n\n\n"), std::string::npos);
    EXPECT_EQ(all.find("256 slot"), std::string::npos);
    EXPECT_EQ(qwrObject::DFT_TreeCBFunc(QWAX_TCB_BEGIN_TREE, nullptr, nullptr), 1);
}

TEST(HeaderPrinters, KXWListsOfAnOrdinaryPath) {
    qwrtest::TempDir dir;
    const std::string path = dir.file("plain.qwax");
    WriteHeaderOnly(path, Header20(2));
    std::string p = path;
    EXPECT_EQ(qwrObject::qwrKXWFileExtractRTDListInfo(p.data()), nullptr);
    EXPECT_EQ(qwrObject::qwrKXWFileCreateRtdObjs(p.data()), nullptr);
    EXPECT_EQ(qwrObject::qwrKXWFileExtractRTDListInfo(nullptr), nullptr);
    qwrObject::qwrDestoryRTDListInfo(nullptr);
    qwrObject::qwrDestroyRtdObjListInfo(nullptr);
}

// A KXW container directory whose index names a waveform file, an RTD file
// and another waveform file: the container test holds only for the
// directory, and the RTD list holds the one RTD member.
TEST(HeaderPrinters, KXWContainerListsItsRTDMembersOnly) {
    qwrtest::TempDir dir;
    const std::string run = dir.file("run");
    ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
    WriteHeaderOnly(dir.file("run/a.qwax"), Header20(2));
    WriteHeaderOnly(dir.file("run/c.qwax"), Header20(2));
    WriteBytes(dir.file("run/b.rtd"), Container(QWAX_MAGIC_RTD, 4096, {{RtdText(1, 1, 1, {{0, 0, "a.qwax"}})}}));
    WriteBytes(dir.file("run/index.kxw"),
               Container(QWAX_MAGIC_KXW, 4096, {{KxwIndexText("stitch", {"a.qwax", "b.rtd", "c.qwax"})}}));
    std::string p = run;
    EXPECT_EQ(qwrObject::qwrIsKXWFile(p.data()), 1);
    rtdFileListInfo* list = qwrObject::qwrKXWFileExtractRTDListInfo(p.data());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 1);
    const std::string member = list->paths[0];
    EXPECT_EQ(member.substr(member.rfind('/') + 1), "b.rtd");
    qwrObject::qwrDestoryRTDListInfo(list);
    // This build opens no container, however well formed.
    {
        Messages m;
        EXPECT_EQ(qwrObject::qwrKXWOpen(p.data(), nullptr, nullptr, qwrOpenOption{}, nullptr, 0, nullptr, 0), nullptr);
        EXPECT_EQ(m.AllWarnings(), "Can't open KXW file on 32-bit machine or with 32-bit release.\n");
    }
    // The index file itself and a member are no container.
    for (const std::string& name : {std::string("run/index.kxw"), std::string("run/a.qwax")}) {
        std::string q = dir.file(name);
        EXPECT_EQ(qwrObject::qwrIsKXWFile(q.data()), 0) << name;
        EXPECT_EQ(qwrObject::qwrKXWFileExtractRTDListInfo(q.data()), nullptr) << name;
    }
}

// A directory holding an "index.kxw" is a KXW container only when the index
// parses and names an RTD file: otherwise the container test says no, no
// RTD list or member objects are made, and the open does not take it for a
// container.
TEST(HeaderPrinters, ADirectoryWhoseIndexNamesNoRTDFileIsNoKXWContainer) {
    struct Row {
        const char* name;
        Bytes index;
    };
    const Row rows[] = {
        {"sources without an RTD file", Container(QWAX_MAGIC_KXW, 4096, {{KxwIndexText("split", {"a.qwax", "c.qwax"})}})},
        {"an RTD file naming no waveform file",
         Container(QWAX_MAGIC_KXW, 4096, {{KxwIndexText("split", {"a.qwax", "one_line.rtd"})}})},
        {"an index that is no KXW index", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'n', 'd', 'e', 'x', '\n'}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        qwrtest::TempDir dir;
        const std::string run = dir.file("run");
        ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
        WriteHeaderOnly(dir.file("run/a.qwax"), Header20(2));
        WriteHeaderOnly(dir.file("run/c.qwax"), Header20(2));
        WriteBytes(dir.file("run/one_line.rtd"), Container(QWAX_MAGIC_RTD, 4096, {{"Version 1\n"}}));
        WriteBytes(dir.file("run/index.kxw"), r.index);
        std::string p = run;
        Messages m;
        EXPECT_EQ(qwrObject::qwrIsKXWFile(p.data()), 0);
        EXPECT_EQ(qwrObject::qwrKXWFileExtractRTDListInfo(p.data()), nullptr);
        EXPECT_EQ(qwrObject::qwrKXWFileCreateRtdObjs(p.data()), nullptr);
        qwrObject* obj = qwrObject::qwrOpen3(p.data());
        EXPECT_EQ(obj, nullptr);
        if (obj != nullptr) obj->qwrClose();
        EXPECT_EQ(m.AllWarnings().find("Can't open KXW file"), std::string::npos) << m.AllWarnings();
    }
}

TEST(HeaderPrinters, AClientLinksEveryStatic) {
    qwrtest::TempDir dir;
    const std::string path = dir.file("c.qwax");
    WriteHeaderOnly(path, Header20(2));
    const std::string client = std::string(QWR_TEST_BINARY_DIR) + "/tests/qwr_reader_client";
    qwrtest::ChildResult r = qwrtest::RunInChild([&] {
        execl(client.c_str(), client.c_str(), "--statics", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "statics: scale 10 ns port 1 1 2 idcode 42 -7 sim 0 version 57 compatible 1\n"
              "kxw none none header 1 1 1 tree 1\n");
}

}  // namespace

namespace {

// An object of the reader class without a file, whose fault-injection point
// a test may call.
class InjectingObject : public qwrRealObject {
public:
    InjectingObject() = default;
    using qwrRealObject::ErrorHandlingTest;
};

// The settings of a child process, changed in place (the child ends after
// the test).
void InjectMode(int mode, const char* target) {
    auto* s = const_cast<qwrSingleton*>(qwrSingleton::GetInstance());
    ASSERT_NE(s, nullptr);
    s->errorHandlingMode = mode;
    s->errorHandlingTarget = const_cast<char*>(target);
}

}  // namespace

TEST(ErrorInjection, ModeAndTargetChooseWhereAndHowOftenAnErrorIsGiven) {
    struct Row {
        int mode;
        const char* target;
        std::vector<const char*> calls;
        std::string results;  // one digit per call: 1 for -1, 0 for 0
        std::string messages; // the names the messages give
    };
    const std::vector<Row> rows = {
        {0x00, nullptr, {"a", "b"}, "00", ""},
        {0x01, nullptr, {"a", "b", "a"}, "100", "a"},       // once per process
        {0x02, nullptr, {"a", nullptr}, "11", "a,unknown"},  // every time
        {0x02, "b", {"a", "b", "b"}, "011", "b,b"},          // only at the target
        {0x01, "b", {"a", "b", "b"}, "010", "b"},            // a call elsewhere does not use up the one error
        {0x12, nullptr, {"a"}, "1", "a"},                    // the main thread
        {0x22, nullptr, {"a"}, "0", ""},                     // loading threads: none in this build
        {0x03, nullptr, {"a"}, "0", ""},                     // no such frequency
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        qwrtest::ChildResult r = qwrtest::RunInChild([&] {
            InjectMode(row.mode, row.target);
            InjectingObject o;
            for (const char* name : row.calls) std::printf("%d", o.ErrorHandlingTest(name) == -1 ? 1 : 0);
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.out, row.results);
        std::string names;
        for (size_t at = 0; (at = r.err.find("insert an error in ", at)) != std::string::npos;) {
            at += std::strlen("insert an error in ");
            if (!names.empty()) names += ",";
            names += r.err.substr(at, r.err.find(',', at) - at);
        }
        EXPECT_EQ(names, row.messages) << r.err;
    }
    qwrtest::ChildResult r = qwrtest::RunInChild([] {
        InjectMode(0x02, nullptr);
        InjectingObject o;
        (void)o.ErrorHandlingTest("place");
    });
    EXPECT_NE(r.err.find("To test error handling, we insert an error in place, thread id 0x0\n"), std::string::npos)
        << r.err;
}
