// Opening 1.x files: the header in both layouts and byte orders, the facts
// of the open object, refusals, the block-map chains with their lookups,
// damaged chains, and the annotation.
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData.h"
#include "qwrQWAXInfo.h"
#include "reader_test_util.h"

namespace {

using namespace readertest;

// Each test builds a File1x in memory, writes it to a temporary directory and opens it from there.
// Some tests never close their object, and a failed ASSERT leaves a test early, so TearDown has to
// clean up for both.
class V1Open : public ::testing::Test {
protected:
    // As a fixture member this lives from before the test body until after TearDown, so the
    // setting covers each open and each close.
    qwrtest::ScopedEnv quiet_{"QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "1"};
    void TearDown() override {
        CloseAll();
        // Runs after CloseAll, so the open objects are dealt with before the task center object is
        // deleted.
        qwrObject::DestroyTaskCenterObj();
    }
    // All edits to f must come before this call, because it writes f to disk and opens the result
    // at once. A second call with the same name overwrites the earlier file. The result is null
    // when the open is refused, so callers check it first.
    qwrRealObject* Open(File1x& f, const std::string& name = "v1.dump") {
        path_ = dir_.file(name);
        f.write(path_);
        return qwrRealObject::OpenQWAX(path_.c_str(), 0);
    }
    qwrtest::TempDir dir_;
    // Path of the file under test, kept for reopening it, for the static facts call and for name
    // checks. Tests that write their bytes themselves set it by hand.
    std::string path_;
};

// The header fields a test sets, in both layouts.
void SetFields(File1x& f) {
    // Minors below 7 take their field positions from v1_old, the others from v1_hdr.
    const bool old = f.minor() < 7;
    Part& p = f.header().part();
    // The explicit return type makes this hand back a reference to the chosen field; plain return
    // type deduction would copy it.
    auto F = [old](const Field& o, const Field& n) -> const Field& { return old ? o : n; };
    p.set_xtag(F(v1_old::min_xtag, v1_hdr::min_xtag), 1, 2);
    // The low word has its top bit set, so a sign extension on the way to the reader would show as
    // a different value.
    p.set_xtag(F(v1_old::max_xtag, v1_hdr::max_xtag), 3, 0x80000004);
    p.set(F(v1_old::max_str_base_no, v1_hdr::max_str_base_no), 2);
    // 70000 is above 65535 and so would not survive being cut to 16 bits.
    p.set(F(v1_old::unique_var_count, v1_hdr::unique_var_count), 70000);
    // The bytes of this value differ from one another, so a missed swap shows: read in the wrong
    // order, 0x00123456 becomes 0x56341200.
    p.set(F(v1_old::end_vc_off, v1_hdr::end_vc_off), 0x123456);
    p.set(F(v1_old::aux_off, v1_hdr::aux_off), 0x2345);
    // 1.5 and 2048.25 are exact in binary, which lets the test compare them with EXPECT_EQ.
    p.set_double(F(v1_old::min_double_xtag, v1_hdr::min_double_xtag), 1.5);
    p.set_double(F(v1_old::max_double_xtag, v1_hdr::max_double_xtag), 2048.25);
    p.set(F(v1_old::is_dtag, v1_hdr::is_dtag), 1);
    // 513 is 0x0201. Its two low bytes differ, so reading them in the wrong order cannot give 513
    // again.
    p.set(F(v1_old::max_glitch_num, v1_hdr::max_glitch_num), 513);
    p.set(F(v1_old::mdf_count, v1_hdr::mdf_count), 7);
    p.set(F(v1_old::design_type, v1_hdr::design_type), 3);
    p.set(F(v1_old::fifo_file_size, v1_hdr::fifo_file_size), 0x01020304);
}

// Each row writes the same field values through SetFields and expects the same answers three ways:
// from the raw header struct, from the object's getters and from the static call that takes a
// path.
TEST_F(V1Open, HeaderOfBothLayoutsAndOrders) {
    struct Row {
        unsigned minor;
        uint32_t order;
    };
    // Minor 8 is read in the 272-byte layout too (the facts call read it in the old one).
    for (const Row r : {Row{7, kHostOrder}, Row{7, kReversedOrder}, Row{6, kHostOrder}, Row{6, kReversedOrder},
                        Row{3, kReversedOrder}, Row{8, kHostOrder}}) {
        SCOPED_TRACE(testing::Message() << "minor " << r.minor << " order " << std::hex << r.order);
        File1x f(r.order, r.minor);
        SetFields(f);
        // One tree holding a single scope, which gives the file a first tree offset to compare and
        // a tree count of 1.
        f.add_tree(TreeData1x{f.tree().scope(0, "top").upscope().records(), 1, {}, {}, 0, {}, {}});
        qwrRealObject* o = Open(f);
        ASSERT_NE(o, nullptr);
        const qwrHeaderSec& h = o->data->hdr;
        EXPECT_EQ(h.magic, 0xFDE099C1u);
        // The minor is added to 10, so a 1.6 file has version 16 and a 1.7 file 17.
        EXPECT_EQ(o->data->version, 10u + r.minor);
        // The type is relative to the machine running the test: 1 for its own order, 2 for the
        // reversed one.
        EXPECT_EQ(o->data->endian_type, r.order == kHostOrder ? 1 : 2);
        EXPECT_EQ(o->data->NewLayout(), r.minor >= 7);
        // The header keeps an offset as two 32-bit words, and Off joins them into one number.
        EXPECT_EQ(qwrData::Off(h.first_tree_off), f.first_tree_off());
        EXPECT_EQ(h.min_xtag_h, 1u);
        EXPECT_EQ(h.min_xtag_l, 2u);
        EXPECT_EQ(h.max_xtag_l, 0x80000004u);
        EXPECT_EQ(h.unique_var_count, 70000u);
        EXPECT_EQ(qwrData::Off(h.end_vc_off), 0x123456u);
        EXPECT_EQ(qwrData::Off(h.aux_off), 0x2345u);
        EXPECT_EQ(h.min_double_xtag, 1.5);
        EXPECT_EQ(h.max_double_xtag, 2048.25);
        EXPECT_EQ(h.max_glitch_num, 513);
        EXPECT_EQ(h.mdf_count, 7);
        EXPECT_EQ(h.tree_count, 1);
        EXPECT_EQ(h.fifo_file_size, 0x01020304u);
        EXPECT_EQ(o->data->hold_size, 3u * 64);
        EXPECT_EQ(o->GetDesignType(), 3);
        // The qualified name calls qwrDisk's own GetQwaxName, bypassing any override in a derived
        // class.
        EXPECT_EQ(std::string(o->qwrDisk::GetQwaxName()), path_);
        EXPECT_DOUBLE_EQ(o->GetMaxDTag(), 2048.25);
        EXPECT_EQ(o->IsDTag(), 1);
        EXPECT_TRUE(o->CheckFileValidFlag());
        qwrQWAXInfo info{};
        ASSERT_EQ(o->FillQWAXInfo(info), 0);
        // Exactly three characters are compared, for example "1.7", so the check does not depend
        // on what follows them. This works while the minor is a single digit.
        EXPECT_EQ(std::string(info.version, 3), "1." + std::to_string(r.minor));
        // SetFields leaves the scale unit alone, so this is what a file has unless the test sets
        // another one.
        EXPECT_EQ(std::string(info.scale_unit), "1ns");
        EXPECT_EQ(info.max_xtag.L, 0x80000004u);
        EXPECT_EQ(info.max_glitch_num, 513u);
        qwaxTag64 tag{};
        ASSERT_EQ(o->qwrGetMaxQwaxTag64(&tag), 0);
        EXPECT_EQ(tag.L, 0x80000004u);
        // The static facts call reads the same header.
        qwrQWAXInfo fromPath{};
        ASSERT_EQ(qwrObject::qwrGetQWAXInfo(path_.data(), fromPath), 0);
        EXPECT_EQ(fromPath.max_glitch_num, 513u);
        EXPECT_EQ(o->qwrClose(), 0);
        // The next row writes its file under the same name, and objects are shared by path, so one
        // left open here could be handed back for the wrong file.
        EXPECT_TRUE(OpenObjects().empty());
    }
}

TEST_F(V1Open, OldLayoutWidensItsOffsets) {
    File1x f(kHostOrder, 6);
    // The old layout stores this offset in 32 bits. With the top bit set, widening must fill the
    // upper word with 0; a signed widening would give 0xFFFFFFFF there.
    f.header().part().set(v1_old::annotation_off, 0xFFFFFFF0u);
    qwrRealObject* o = Open(f);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->data->hdr.annotation_off.word[0], 0xFFFFFFF0u);
    EXPECT_EQ(o->data->hdr.annotation_off.word[1], 0u);
    // An annotation past the end of the file reads nothing.
    unsigned len = 7;
    EXPECT_EQ(o->qwrGetAnnotation(len), nullptr);
    EXPECT_EQ(len, 0u);
}

TEST_F(V1Open, Refusals) {
    struct Row {
        const char* what;
        uint32_t order;
        // Edits the file in memory, before Open writes it.
        std::function<void(File1x&)> damage;
        const char* message;  // a warning of the refusal, or empty
    };
    const std::vector<Row> rows = {
        // An order word whose first byte is 2 is no known order: refused as it is identified.
        {"endian byte 2", kHostOrder, [](File1x& f) { f.header().part().set(v1_hdr::byte_order, 0x01020302); }, ""},
        // The half-swapped word is known, but its first byte (3) names no endian type.
        {"half-swapped order", kHalfSwapOrder, [](File1x&) {}, "Invalid endian type.\n"},
        {"file type 19", kHostOrder, [](File1x& f) { f.header().part().set(v1_hdr::file_type, 19); }, ""},
        {"interactive without its temporary file", kHostOrder,
         [](File1x& f) { f.header().part().set(v1_hdr::file_status, 1); }, "Failed to open temporary file named ("},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        File1x f(r.order);
        r.damage(f);
        // Must exist before Open, since the warnings of interest are raised during it.
        Messages m;
        EXPECT_EQ(Open(f), nullptr);
        // Rows with an empty message check the refusal alone and say nothing about warnings.
        if (*r.message != 0) {
            EXPECT_TRUE(m.Warned(r.message)) << m.AllWarnings();
        }
        // A refused open must leave no half-built object in the list, where a later open of the
        // same path could find it.
        EXPECT_TRUE(OpenObjects().empty());
    }
    // A header cut short.
    path_ = dir_.file("short.dump");
    Bytes b = File1x().encode();
    // 200 bytes is less than the 272 of the newer header layout, so the file ends inside its
    // header.
    b.resize(200);
    WriteBytes(path_, b);
    EXPECT_EQ(qwrRealObject::OpenQWAX(path_.c_str(), 0), nullptr);
}

TEST_F(V1Open, SharedByPathWhileValid) {
    File1x f;
    qwrRealObject* a = Open(f);
    ASSERT_NE(a, nullptr);
    // The second open of a path finds the object already open and adds a reference to it instead
    // of building another.
    qwrRealObject* b = qwrRealObject::OpenQWAX(path_.c_str(), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->ref_count, 2);
    // Drops one of the two references, so a stays usable for the checks below.
    EXPECT_EQ(b->qwrClose(), 0);
    // Another file written under the name is another file.
    File1x g;
    // Birth time is the one field the test changes between the two files written under this path.
    g.header().part().set(v1_hdr::birth_time, 0x12345);
    g.write(path_);
    Messages m;
    // The object was opened before the file was replaced; this call is what notices the change and
    // warns about it.
    EXPECT_FALSE(a->IsFileValid_Data());
    EXPECT_TRUE(m.Warned("has been overwritten by another one"));
    // An object whose file has been replaced can still be closed normally.
    EXPECT_EQ(a->qwrClose(), 0);
}

TEST_F(V1Open, Annotation) {
    File1x f;
    f.set_annotation("made by hand");
    qwrRealObject* o = Open(f);
    ASSERT_NE(o, nullptr);
    unsigned len = 0;
    const char* text = o->qwrGetAnnotation(len);
    ASSERT_NE(text, nullptr);
    // The comparison reads up to a null byte, so it also shows that the returned text is
    // terminated.
    EXPECT_STREQ(text, "made by hand");
}

// The header facts a client asks of an open 1.x object come from its 1.x
// header, in both layouts and byte orders.
TEST_F(V1Open, HeaderFactsOfTheOpenObject) {
    struct Row {
        unsigned minor;
        uint32_t order;
    };
    for (const Row r : {Row{7, kHostOrder}, Row{7, kReversedOrder}, Row{6, kHostOrder}, Row{6, kReversedOrder}}) {
        SCOPED_TRACE(testing::Message() << "minor " << r.minor << " order " << std::hex << r.order);
        const bool old = r.minor < 7;
        File1x f(r.order, r.minor);
        Part& p = f.header().part();
        auto F = [old](const Field& o, const Field& n) -> const Field& { return old ? o : n; };
        // These five fields are set through v1_hdr for minor 6 as well, while the group below has
        // separate positions in v1_old and must go through F.
        p.set_text(v1_hdr::scope_separator, "/").set_text(v1_hdr::scale_unit, "10ps")
            .set_text(v1_hdr::simulation_version, "sim 1.x").set_text(v1_hdr::simulation_date, "a day")
            .set(v1_hdr::file_type, 3);
        p.set(F(v1_old::unique_var_count, v1_hdr::unique_var_count), 70000)
            .set(F(v1_old::file_status, v1_hdr::file_status), 2)
            .set(F(v1_old::dump_seq_num, v1_hdr::dump_seq_num), 1)
            .set(F(v1_old::max_glitch_num, v1_hdr::max_glitch_num), 1);
        f.add_tree(TreeData1x{f.tree().scope(0, "top").upscope().records(), 1, {}, {}, 0, {}, {}});
        qwrRealObject* o = Open(f);
        ASSERT_NE(o, nullptr);
        // Calls through the base pointer take the path of a client that knows just qwrObject.
        qwrObject* obj = o;
        EXPECT_STREQ(obj->qwrGetScopeSeparator(), "/");
        EXPECT_STREQ(obj->qwrGetScaleUnit(), "10ps");
        EXPECT_STREQ(obj->qwrGetSimVersion(), "sim 1.x");
        EXPECT_STREQ(obj->qwrGetSimDate(), "a day");
        EXPECT_EQ(static_cast<int>(obj->qwrGetFileType()), 3);
        EXPECT_EQ(static_cast<int>(o->GetFileType()), 3);
        // The highest var idcode is answered from the header's unique var count.
        EXPECT_EQ(obj->qwrGetMaxVarIdcode(), 70000);
        EXPECT_EQ(o->qwrGetTreeCount(), 1u);
        EXPECT_EQ(obj->qwrIsThereSeqNum(), 1);
        // A batch file still being written says so.
        EXPECT_EQ(static_cast<int>(o->qwrGetFileStatus()), 2);
        unsigned version = 0;
        EXPECT_EQ(o->qwrGetQWAXVersion(version), 0);
        EXPECT_EQ(version, 10u + r.minor);
        // A maximum glitch number of 1 allows no glitch.
        EXPECT_EQ(o->qwrHasGlitch(), 0);
        // The call points this at a text that the caller must give back through qwrFreeGlitchInfo.
        char* text = nullptr;
        ASSERT_EQ(o->qwrGetGlitchInfo(text), 0);
        EXPECT_STREQ(text, "This QWAX file does not have glitch.Allowed maximum glitch number:Not allow glitch. ");
        o->qwrFreeGlitchInfo(text);
        // Every var of a 1.x file may have glitches.
        EXPECT_EQ(o->qwrHasGlitch(1), 1);
        // The facts of the open object and of the path agree.
        qwrQWAXInfo open{}, path{};
        // The first call answers from the object already open, the second reads the file again by
        // its path.
        ASSERT_EQ(o->FillQWAXInfo(open), 0);
        ASSERT_EQ(qwrObject::qwrGetQWAXInfo(path_.data(), path), 0);
        EXPECT_EQ(open.file_status, 2u);
        EXPECT_EQ(path.file_status, 2u);
        EXPECT_EQ(open.max_var_idcode, 70000);
        EXPECT_EQ(path.max_var_idcode, 70000);
        EXPECT_EQ(o->qwrClose(), 0);
    }
}

// The open object keeps the file status as the low four bits of the header's
// status byte; the facts it tells (those the open hands an outside client)
// are that status, whatever the byte's upper bits carry.
TEST_F(V1Open, TheObjectsFactsTellTheStatusItReadsBy) {
    // The byte is what the header holds, the status what its low four bits give: 0x32 yields 2,
    // and 0x10 yields 0 although the byte is not zero.
    struct Row {
        unsigned minor;
        uint8_t byte;
        unsigned status;
    };
    for (const Row r : {Row{7, 0x10, 0}, Row{7, 0x32, 2}, Row{6, 0x10, 0}, Row{6, 0x22, 2}}) {
        // A uint8_t would be streamed as a character, so it is widened to print as a number.
        SCOPED_TRACE(testing::Message() << "minor " << r.minor << " status byte " << std::hex << unsigned{r.byte});
        File1x f(kHostOrder, r.minor);
        Part& p = f.header().part();
        p.set(r.minor < 7 ? v1_old::file_status : v1_hdr::file_status, r.byte);
        f.add_tree(TreeData1x{f.tree().scope(0, "top").upscope().records(), 1, {}, {}, 0, {}, {}});
        qwrRealObject* o = Open(f);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(static_cast<unsigned>(o->qwrGetFileStatus()), r.status);
        qwrQWAXInfo open{};
        ASSERT_EQ(o->FillQWAXInfo(open), 0);
        EXPECT_EQ(open.file_status, r.status);
        EXPECT_EQ(o->qwrClose(), 0);
    }
}

// Glitches allowed, and the time range of a 1.x file in its real forms: the
// type of its time tags follows the first maximum that is set.
TEST_F(V1Open, GlitchesAndTheTimeRangeAsReals) {
    // Three maxima go in, and out come the tag type and the maximum as float and as double. A
    // single-precision 2.5 is also reported as the double 2.5, while an integer maximum leaves
    // both real forms at 0.
    struct Row {
        const char* what;
        uint32_t maxL;     // integer maximum (low word)
        float maxFloat;
        double maxDouble;
        uint8_t isDTag;
        int xtagType;
        float wantFloat;
        double wantDouble;
    };
    const std::vector<Row> rows = {
        {"integer times", 9, 0.0f, 0.0, 0, qwaxXT_uint64, 0.0f, 0.0},
        {"single-precision times", 0, 2.5f, 0.0, 0, qwaxXT_float, 2.5f, 2.5},
        {"double-precision times", 0, 0.0f, 2048.25, 1, qwaxXT_double, 2048.25f, 2048.25},
        {"no time at all", 0, 0.0f, 0.0, 0, qwaxXT_uint64, 0.0f, 0.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Reversed order, so the float and double fields have to be swapped before they mean
        // anything.
        File1x f(kReversedOrder);
        Part& p = f.header().part();
        // The floats are written as their bit patterns in a uint32_t, so they are stored in the
        // file's byte order like any other 32-bit word.
        p.set_xtag(v1_hdr::max_xtag, 0, r.maxL)
            .set(v1_hdr::max_float_xtag, std::bit_cast<uint32_t>(r.maxFloat))
            .set(v1_hdr::min_float_xtag, std::bit_cast<uint32_t>(0.5f))
            .set_double(v1_hdr::max_double_xtag, r.maxDouble)
            .set_double(v1_hdr::min_double_xtag, 0.5)
            .set(v1_hdr::is_dtag, r.isDTag)
            .set(v1_hdr::max_glitch_num, 0);
        qwrRealObject* o = Open(f);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(static_cast<int>(o->qwrGetXTagType()), r.xtagType);
        // Both start at -1, a value no row expects, so a getter that left its argument untouched
        // would be caught.
        float fl = -1;
        double db = -1;
        EXPECT_EQ(o->qwrGetMaxQwaxTagFloat(&fl), 0);
        EXPECT_EQ(fl, r.wantFloat);
        EXPECT_EQ(o->qwrGetMaxQwaxTagDouble(&db), 0);
        EXPECT_EQ(db, r.wantDouble);
        // Both minimum fields hold 0.5, and each row gives 0.5 back, even those whose times are
        // integers and whose real maxima are 0.
        EXPECT_EQ(o->qwrGetMinQwaxTagFloat(&fl), 0);
        EXPECT_EQ(fl, 0.5f);
        EXPECT_EQ(o->qwrGetMinQwaxTagDouble(&db), 0);
        EXPECT_EQ(db, 0.5);
        // Glitches are allowed without limit.
        EXPECT_EQ(o->qwrHasGlitch(), 1);
        char* text = nullptr;
        ASSERT_EQ(o->qwrGetGlitchInfo(text), 0);
        EXPECT_STREQ(text, "This QWAX file has glitches.Allowed maximum glitch number:infinite. ");
        o->qwrFreeGlitchInfo(text);
        EXPECT_EQ(o->qwrClose(), 0);
    }
}

// ---- block maps ---------------------------------------------------------------------------

BlkMap1x Full(uint64_t first) {
    BlkMap1x m;
    // 255 entries fill a block map. Offset and length both encode the index: entry 0 is at first
    // with length 100, entry 254 at first + 4064 with length 354.
    for (uint64_t i = 0; i < 255; ++i) m.entries.emplace_back(first + i * 16, static_cast<int32_t>(100 + i));
    return m;
}

TEST_F(V1Open, BlockMapsOfBothLayoutsAgree) {
    // One list of (offset, length) pairs per layout, compared with each other once both files have
    // been read.
    std::vector<std::vector<std::pair<uint64_t, uint32_t>>> seen;
    for (unsigned minor : {6u, 7u}) {
        File1x f(kReversedOrder, minor);
        f.add_blk_map(Full(0x1000));
        BlkMap1x second;
        // Two entries in a second, partly filled node bring the total to 255 + 2 = 257.
        second.entries = {{0x9000, 5}, {0x9100, 6}};
        f.add_blk_map(second);
        qwrRealObject* o = Open(f, "m" + std::to_string(minor) + ".dump");
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->data->total_evt_blk_no, 257u);
        // 257 blocks need two nodes' worth of buckets plus one, 511. The discard test below gets
        // 256 for its 8 blocks, and a file without blocks gets 1.
        EXPECT_EQ(o->data->bkt_cap, 2u * 255 + 1);
        std::vector<std::pair<uint64_t, uint32_t>> all;
        // Follows the chain in link order and reads just curr_count slots of each node, since the
        // rest of a partly filled node is unused.
        for (qwri2KHdr* n = o->GetLogVDList(); n != nullptr; n = n->next)
            for (unsigned i = 0; i < n->curr_count; ++i)
                all.emplace_back(qwrData::Off(n->slots[i].diskoff), n->slots[i].cmplen);
        seen.push_back(all);
        // Block 255 is the second node's entry 0; index 257 is past the used entries.
        ASSERT_NE(o->Locate2Khk_ByIdx(255), nullptr);
        EXPECT_EQ(qwrData::Off(o->Locate2Khk_ByIdx(255)->diskoff), 0x9000u);
        EXPECT_EQ(o->Locate2Khk_ByIdx(257), nullptr);
        // A negative index is answered with null like one past the end.
        EXPECT_EQ(o->Locate2Khk_ByIdx(-1), nullptr);
        ASSERT_NE(o->LocateTheLastBlkMap(), nullptr);
        // The last map is the last used slot of the last node, here the entry {0x9100, 6}.
        EXPECT_EQ(o->LocateTheLastBlkMap()->cmplen, 6u);
        EXPECT_EQ(o->qwrClose(), 0);
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], seen[1]);
}

TEST_F(V1Open, BlockIndexInALaterNode) {
    File1x f;
    f.add_blk_map(Full(0x1000)).add_blk_map(Full(0x100000));
    qwrRealObject* o = Open(f);
    ASSERT_NE(o, nullptr);
    // Index 300 passes the 255 entries of the first node and lands on entry 45 of the second, at
    // 0x100000 + 45 * 16 = 0x1002D0.
    qwri2KSlot* e = o->Locate2Khk_ByIdx(300);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(qwrData::Off(e->diskoff), 0x100000u + 45 * 16);
    // The registered callback gets the chain; without one nothing is called.
    EXPECT_EQ(o->Peek2KHdr(), 1);
    // Static, because a lambda without captures, which is what converts to a plain function
    // pointer, can still reach it. It is reset by hand since it keeps its value if the test is
    // repeated.
    static int calls;
    calls = 0;
    o->RegisterTwoKHeaderCBFunc([](qwri2KHdr* first) -> char {
        for (qwri2KHdr* n = first; n != nullptr; n = n->next) ++calls;
        return 1;
    });
    EXPECT_EQ(o->Peek2KHdr(), 1);
    // One count per node of a two-node chain, so the callback ran once and was given the head.
    EXPECT_EQ(calls, 2);
}

// 17 full maps hold 17 * 255 = 4335 blocks, above the 4096 named in the warning, while 16 would
// hold 4080. The header's high_mem_logvd flag decides whether such a file opens.
TEST_F(V1Open, SeventeenFullHeadersNeedHighMemoryLogVDs) {
    for (bool highMem : {false, true}) {
        SCOPED_TRACE(highMem);
        File1x f;
        f.header().part().set(v1_hdr::high_mem_logvd, highMem ? 1 : 0);
        for (int i = 0; i < 17; ++i) f.add_blk_map(Full(0x1000));
        // Created before Open, as the plain file reports its reasons while it is being refused.
        Messages m;
        qwrRealObject* o = Open(f, highMem ? "hm.dump" : "plain.dump");
        if (highMem) {
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(o->data->total_evt_blk_no, 17u * 255);
            EXPECT_EQ(o->qwrClose(), 0);
        } else {
            EXPECT_EQ(o, nullptr);
            EXPECT_TRUE(m.Warned("totalEvtBlkNo (4335) > 4096, but ext_last_uncmp_off_exists is FALSE.\n"));
            EXPECT_TRUE(m.Warned("Please check pli.a version.\n"));
            EXPECT_TRUE(m.Warned("This QWAX file is corrupted (block maps).\n"));
        }
    }
}

// In a discard file the block index does not start at 0 and does not follow the order of the
// chain, so lookups must apply both a base and a rotation.
TEST_F(V1Open, DiscardFileOrdersItsBlocks) {
    File1x f;
    f.header().part().set(v1_hdr::discard_blk_count, 10);
    // The writer's round began at entry 2 of the first node.
    BlkMap1x a;
    // The lengths serve as labels here: 0 to 4 for the first node, 10 to 12 for the second, so the
    // order found below can be read directly.
    for (uint64_t i = 0; i < 5; ++i) a.entries.emplace_back(0x1000 + i, static_cast<int32_t>(i));
    a.ava_slot_no = 2;
    BlkMap1x b;
    for (uint64_t i = 0; i < 3; ++i) b.entries.emplace_back(0x2000 + i, static_cast<int32_t>(10 + i));
    // 0xFFFF is accepted although it is above 255, and this node's entries stay together in their
    // stored order.
    b.ava_slot_no = 0xFFFF;
    f.add_blk_map(a).add_blk_map(b);
    qwrRealObject* o = Open(f);
    ASSERT_NE(o, nullptr);
    // Ten blocks were discarded, so indexes 0 to 9 no longer lead to an entry and 10 is the first
    // that does.
    EXPECT_EQ(o->Locate2Khk_ByIdx(9), nullptr);
    std::vector<uint32_t> order;
    // Eight blocks remain, 5 + 3, at indexes 10 to 17. Index 12 gives the label 10 from the second
    // node, and index 15 returns to entry 2 of the first.
    for (int i = 10; i < 18; ++i) {
        qwri2KSlot* e = o->Locate2Khk_ByIdx(i);
        ASSERT_NE(e, nullptr) << i;
        order.push_back(e->cmplen);
    }
    // Entries before the round, then the later nodes, then the rest of the start node.
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 10, 11, 12, 2, 3, 4}));
    // 10 discarded plus 8 held makes 18 the first index past the end.
    EXPECT_EQ(o->Locate2Khk_ByIdx(18), nullptr);
    // Buckets for the blocks the file holds, from the first one after the
    // discarded ones.
    EXPECT_EQ(o->data->bkt_base, 10u);
    EXPECT_EQ(o->data->bkt_cap, 1 * 255 + 1u);
}

// Each row breaks one rule of the chain or its counts. The open must fail with the same block map
// warning, whichever rule it was.
TEST_F(V1Open, DamagedBlockMapsFail) {
    struct Row {
        const char* what;
        std::function<void(File1x&)> make;
    };
    // In the first row 272, the size of the file header, links the only node back to itself. The
    // discard count of 5000 in a later row lies above the 4096 blocks of the previous test's
    // warning.
    const std::vector<Row> rows = {
        {"chain loops", [](File1x& f) { f.add_blk_map(Full(0)).last_blk_map_next(272); }},
        {"next offset leaves the file", [](File1x& f) { f.add_blk_map(Full(0)).last_blk_map_next(1ull << 40); }},
        {"first offset leaves the file",
         [](File1x& f) { f.header().part().set(v1_hdr::first_2k_hdr_off, 0xFFFFF000u); }},
        {"curr_count above 255",
         [](File1x& f) {
             BlkMap1x m = Full(0);
             // Overrides the stored count while the node still has 255 entries, so the file claims
             // one more slot than a node can have.
             m.curr_count = 256;
             f.add_blk_map(m);
         }},
        {"discard count beyond what a log VD addresses",
         [](File1x& f) { f.add_blk_map(Full(0)).header().part().set(v1_hdr::discard_blk_count, 5000); }},
        {"avaSlotNo above 255 and not 0xFFFF",
         [](File1x& f) {
             BlkMap1x m = Full(0);
             m.ava_slot_no = 300;
             f.add_blk_map(m).header().part().set(v1_hdr::discard_blk_count, 3);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        File1x f;
        r.make(f);
        Messages m;
        EXPECT_EQ(Open(f), nullptr);
        EXPECT_TRUE(m.Warned("This QWAX file is corrupted (block maps).\n")) << m.AllWarnings();
        // The failure comes after the file header was accepted, so the object built up to then
        // must be gone from the list too.
        EXPECT_TRUE(OpenObjects().empty());
    }
    // A header cut by the end of the file.
    File1x f;
    f.add_blk_map(Full(0));
    Bytes b = f.encode();
    // The bytes come off the tail, so the file header stays whole and the damage lies in the block
    // map.
    b.resize(b.size() - 100);
    path_ = dir_.file("cut.dump");
    WriteBytes(path_, b);
    EXPECT_EQ(qwrRealObject::OpenQWAX(path_.c_str(), 0), nullptr);
}

TEST_F(V1Open, NoBlockMapsGiveOneBucket) {
    File1x f;
    qwrRealObject* o = Open(f);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->data->total_evt_blk_no, 0u);
    // The extra bucket is there even for 0 blocks, so the capacity does not fall to 0.
    EXPECT_EQ(o->data->bkt_cap, 1u);
    // With no chain to walk, both lookups answer null.
    EXPECT_EQ(o->Locate2Khk_ByIdx(0), nullptr);
    EXPECT_EQ(o->LocateTheLastBlkMap(), nullptr);
}

// The feature queries and the load-mode switches of a 1.x object: the
// queries give their fixed 1.x answers, the header ones the 1.x header's
// bytes, the file size and the list of open objects the file's own size and
// path, and no switch changes what the object reports.
TEST_F(V1Open, FeatureQueriesAndSwitchesOfA1xObject) {
    File1x f(kReversedOrder, 7);
    Part& p = f.header().part();
    p.set(v1_hdr::indpt_var_type, 4).set(v1_hdr::sweep_count, 3).set(v1_hdr::file_status, 2);
    f.add_tree(TreeData1x{f.tree().scope(0, "top").upscope().records(), 1, {}, {}, 0, {}, {}});
    qwrRealObject* o = Open(f);
    ASSERT_NE(o, nullptr);
    // Created after Open, so the checks for empty warnings below speak of the queries and switches
    // alone.
    Messages m;
    EXPECT_EQ(o->qwrGetCheckPointNumber(), 0u);
    EXPECT_EQ(o->qwrGetNewestFileNum(), 0u);
    EXPECT_EQ(static_cast<int>(o->qwrGetIndptVarType()), 4);
    EXPECT_EQ(o->qwrGetSweepCount(), 3);
    EXPECT_EQ(static_cast<int>(o->qwrGetSimulatorType()), 0);
    EXPECT_EQ(static_cast<int>(o->qwrGetDumperType()), 0);
    // The file's dumper type is 0, so asking for 0 matches and asking for 7 does not.
    EXPECT_EQ(o->qwrHasSpecifiedDumperType(static_cast<qwaxDumperType>(0)), 1);
    EXPECT_EQ(o->qwrHasSpecifiedDumperType(static_cast<qwaxDumperType>(7)), 0);
    EXPECT_EQ(static_cast<int>(o->qwrGetFileStatus()), 2);
    // The lambdas turn different return types into long long, so that one loop can compare them
    // all with 0. They hold o by reference and must run while the object is open.
    const std::vector<std::pair<const char*, std::function<long long()>>> zero = {
        {"IsADBObject", [&] { return o->IsADBObject(); }},
        {"qwrHasDynamicDataDump", [&] { return o->qwrHasDynamicDataDump(); }},
        {"qwrIsPackedQWAX", [&] { return o->qwrIsPackedQWAX(); }},
        {"qwrHasDummyVar", [&] { return o->qwrHasDummyVar(); }},
        {"qwrIsMethodRecording", [&] { return o->qwrIsMethodRecording(); }},
        {"qwrIsVrtlSimFile", [&] { return o->qwrIsVrtlSimFile(); }},
        {"qwrIsInterfacePortDumping", [&] { return o->qwrIsInterfacePortDumping(); }},
        {"qwrGotInterfaceScope", [&] { return o->qwrGotInterfaceScope(); }},
        {"qwrIsSignalBased", [&] { return o->qwrIsSignalBased(); }},
        {"qwrIsSystemC", [&] { return o->qwrIsSystemC(); }},
        {"qwrHasEventData", [&] { return o->qwrHasEventData(); }},
        {"qwrHasPowerAwareData", [&] { return o->qwrHasPowerAwareData(); }},
        {"qwrHasFRD", [&] { return o->qwrHasFRD(); }},
        {"qwrHasFRDFileNameLineNumber", [&] { return o->qwrHasFRDFileNameLineNumber(); }},
        {"qwrHasRegion", [&] { return o->qwrHasRegion(); }},
        {"qwrHasMaxDeltaVarIdcode", [&] { return o->qwrHasMaxDeltaVarIdcode(); }},
        {"qwrGetScopeCreationCount", [&] { return o->qwrGetScopeCreationCount(); }},
        {"qwrGetTotalScopeCreationCount", [&] { return o->qwrGetTotalScopeCreationCount(); }},
        {"qwrGetEventMaxCount", [&] { return o->qwrGetEventMaxCount(); }},
        {"qwrIsSizeReducedQwax", [&] { return o->qwrIsSizeReducedQwax(); }},
        {"qwrIsFileSupportPackedArray", [&] { return o->qwrIsFileSupportPackedArray(); }},
        {"qwrHasStrengthRange", [&] { return o->qwrHasStrengthRange(); }},
        {"qwrHasPowerSignal", [&] { return o->qwrHasPowerSignal(); }},
        {"qwrReadPowerAwareType", [&] { return o->qwrReadPowerAwareType(); }},
        {"qwrGetUFEFlowTag", [&] { return o->qwrGetUFEFlowTag(); }},
        {"qwrGetQwaxA2ATag", [&] { return o->qwrGetQwaxA2ATag(); }},
        {"qwrHasRereadDumping", [&] { return o->qwrHasRereadDumping(); }},
        {"qwrIsRTD", [&] { return o->qwrIsRTD(); }},
        {"qwrIsKXW", [&] { return o->qwrIsKXW(); }},
        {"qwrFileHasKRDGate", [&] { return o->qwrFileHasKRDGate(); }},
        {"qwrIsNativeDumpingQwax", [&] { return o->qwrIsNativeDumpingQwax(); }},
        {"qwrIsFileRecordVCCount", [&] { return o->qwrIsFileRecordVCCount(); }},
        {"qwrHasSpecialDumping", [&] { return o->qwrHasSpecialDumping(qwaxDump_bus_var); }},
        {"qwrGetSpecialDumpingSourceCount", [&] { return o->qwrGetSpecialDumpingSourceCount(qwaxDump_bus_var); }},
        {"qwrIsDummyQWAXVarIdcode", [&] { return o->qwrIsDummyQWAXVarIdcode(1); }},
        {"qwrGetVrtlFileType", [&] { return o->qwrGetVrtlFileType(); }},
        {"qwrOver2GIdcode", [&] { return o->qwrOver2GIdcode(); }},
    };
    // The name is printed on failure, as the loop would otherwise not tell which query broke.
    for (const auto& [name, ask] : zero) EXPECT_EQ(ask(), 0) << name;
    EXPECT_EQ(o->qwrGetMTThreadCount(), -1);
    // The size of the file on disk, as for a 2.x file.
    std::FILE* file = std::fopen(path_.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::fseek(file, 0, SEEK_END);
    // Opened in binary mode and positioned at the end, the stream gives the length in bytes,
    // measured independently of the reader.
    const long size = std::ftell(file);
    std::fclose(file);
    EXPECT_GT(size, 0);
    EXPECT_EQ(o->qwrGetFileSize(), static_cast<uint64_t>(size));
    {
        qwrtest::CaptureStd cap;
        qwrObject::PrintObjList();
        // Capturing ends before the text is read. The listing goes to the error stream and shows
        // one entry with one reference, the single open of this test.
        cap.Stop();
        EXPECT_EQ(cap.err(), "file = " + path_ + " ref_count = 1\n\n");
    }
    EXPECT_EQ(o->GetFixedHdr(), nullptr);
    EXPECT_EQ(o->GetBlockSize(), 0x100000u);
    int idcode = 5;
    // The call fails with -1 but still sets its output, changing 5 to 0.
    EXPECT_EQ(o->qwrGetMaxDeltaVarIdcode(idcode), -1);
    EXPECT_EQ(idcode, 0);
    unsigned delta = 5;
    EXPECT_EQ(o->qwrGetMinXTagMinDelta(delta), 0);
    EXPECT_EQ(delta, 0u);
    // A non-null start value that must never be followed; it makes visible that the call sets the
    // pointer to null.
    char* msg = reinterpret_cast<char*>(1);
    EXPECT_EQ(o->qwrIsSupportReport(msg, 0), 1);
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(o->qwrIsSupportExtract(msg, 0), 1);
    EXPECT_EQ(m.AllWarnings(), "");

    // Switches.
    EXPECT_EQ(o->qwrEnablePropBeginTimeBlockLoading(), 0);
    EXPECT_EQ(o->qwrIsPropBeginTimeBlockLoadingEnabled(), 0);
    EXPECT_EQ(o->qwrEnableLoadNavOnDemand(), 0);
    EXPECT_EQ(o->qwrIsLoadNavOnDemandEnabled(), 0);
    EXPECT_EQ(o->qwrEnableLoadOnDrawing(), 0);
    EXPECT_EQ(o->qwrIsLoadOnDrawingEnabled(), 0);
    EXPECT_EQ(o->EnableFormBusOnDrawing(), 0);
    // This query is worded the other way round, so 1 is the answer that means nothing was enabled.
    EXPECT_EQ(o->IsFormBusOnDrawingDisabled(), 1);
    EXPECT_EQ(o->EnterFastDraw(), 0);
    EXPECT_EQ(o->IsDoingFastDraw(), 0);
    EXPECT_EQ(o->qwrAddToVisibleSignalList(1), 0);
    EXPECT_EQ(o->qwrResetVisibleSignalList(), 0);
    qwaxXTag b{0, 1}, e{0, 2};
    // Unlike the switches around it, this one is refused, even with a begin tag of 1 below the end
    // tag of 2.
    EXPECT_EQ(o->qwrSetPartialNavDBRange(&b, &e), -1);
    EXPECT_EQ(o->qwrSetLoadSignalArrayFullRangeFlag(1), 0);
    EXPECT_EQ(o->qwrGetLoadSignalArrayFullRangeFlag(), 0);
    EXPECT_EQ(o->qwrSetLoadNavDBOnlyOnceWrap(1), 0);
    EXPECT_EQ(o->qwrUnSetNavDBHasBeenLoadedOnce(), 0);
    EXPECT_EQ(o->qwrEnableFileOverwrittenWarning(), 0);
    EXPECT_EQ(o->qwrSetTreeCallBack_SPL_flow(), 0);
    EXPECT_EQ(o->qwrEnableDwScope(), 0);
    EXPECT_EQ(o->qwrUseNewPropVal(), 0);
    EXPECT_EQ(o->qwrEnableNativeHiddenVarCB(), 0);
    EXPECT_EQ(o->qwrSetInterReadFiledBlkCount(9), 0);
    // The 9 passed in was accepted but not kept.
    EXPECT_EQ(o->qwrGetInterReadFiledBlkCount(), 0u);
    EXPECT_EQ(o->qwrSetIsSaveCurrHier(1), 0);
    EXPECT_EQ(o->qwrGetIsSaveCurrHier(), 1);
    // Ignored and refused switches alike must stay silent, so a client can call them on a 1.x file
    // without causing warnings.
    EXPECT_EQ(m.AllWarnings(), "");
    EXPECT_EQ(o->qwrClose(), 0);
}

}  // namespace
