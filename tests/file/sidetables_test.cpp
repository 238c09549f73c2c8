// The side tables of a 2.x file, as qwaxgen writes them: every table of a
// finished file in both byte orders, with and without checksummed side-data
// blocks; the forms of the x-list size prefix; and damaged tables, each of
// which fails its read without leaving a buffer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/sidetables.h"
#include "file/vfd.h"
#include "open_test_util.h"
#include "load/qwrRealObject.h"
#include "qwaxgen_sidetables.h"
#include "qwrSideTables.h"
#include "sys/messages.h"
#include "support/test_support.h"

namespace {

using namespace opentest;
using namespace qwaxgen;

// Collects the warnings printed while it lives.
class Warnings {
public:
    // The hook is a plain function pointer and carries no object, so the text goes through the
    // static log_. Hence one collector at a time: a second live one would take over log_, and its
    // destructor would set log_ to null, after which the first would collect nothing more. log_ is
    // set before the hook so that a warning finds its target at once.
    Warnings() : old_(sysWarnHook) {
        log_ = &text_;
        sysWarnHook = &Collect;
    }
    // Puts back the hook that was there before and then clears log_, since text_ is about to go
    // away and the static pointer must not outlive it.
    ~Warnings() {
        sysWarnHook = old_;
        log_ = nullptr;
    }
    // Messages are appended one after another without a separator, so s may match text anywhere in
    // everything printed since construction.
    bool has(const std::string& s) const { return text_.find(s) != std::string::npos; }
    const std::string& text() const { return text_; }

private:
    // A message longer than 2,047 characters is cut by vsnprintf, so a test can look only for text
    // within that length. The va_list is used once and left for the caller to end.
    static int Collect(const char* fmt, va_list ap) {
        char buf[2048];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        if (log_) *log_ += buf;
        return 0;
    }
    static inline std::string* log_ = nullptr;
    sysPrintHookFn old_;
    std::string text_;
};

// The block layout of the side tables depends on the header's block configuration. Tables encoded
// with this row can be read back only from a file whose header leads to the same row, which is why
// tests that encode their own blocks repeat the configuration number.
BlockSpec SideRow(const Header20& h) { return BlockConfigSpec(EffectiveBlockConfig(h), kBufSide, HeaderBlockInfoOf(h)); }

// A block configuration whose side-data row has (or has not) checksums.
unsigned ConfigWithChecksum(bool checksum) {
    // Configurations 1 to 33 are tried in order and the first match is returned, so each call with
    // the same argument gives the same number. WriteFile's header and the headers built inside the
    // damage functions rely on that to agree.
    const HeaderBlockInfo info;
    for (unsigned c = 1; c < 34; ++c)
        if (BlockConfigSpec(c, kBufSide, info).checksum == checksum) return c;
    // ADD_FAILURE marks the test as failed but does not stop it; the caller goes on with
    // configuration 0.
    ADD_FAILURE() << "no configuration";
    return 0;
}

// The encoded tables placed in a file; tests change them before the build.
struct Tables {
    // An empty member means that the table is left out: WriteFile neither appends bytes for it nor
    // sets its offset in the header.
    Bytes prop, dyna, olist, chainv, qlist, frd, tlm, sdelta, reason, xlist;
};

// Lies above 70000, the largest idcode in the default tables. It also sizes the dynamic tag table,
// which has kMaxIdcode + 1 rows: idcodes 1 to 80001 have one, 80002 does not. The tests at that
// edge are computed from this constant.
constexpr uint32_t kMaxIdcode = 80000;

// The default content of every table (h: the file's header).
Tables DefaultTables(const Header20& h) {
    const uint32_t o = h.order();
    const BlockSpec row = SideRow(h);
    Tables t;
    // Property statistics, newer form (checkpoint 68, flush byte 70 set):
    // idcode 5 twice (the first stays), a wide idcode with wide counts.
    std::vector<PropStatRecord> props(3);
    // The values are picked by the bytes they need: 7 fits one byte, 300 needs two and 70000 needs
    // four, so one record takes the reader through several field widths. The same three sizes come
    // back in the other tables.
    props[0].idcode = 5;
    props[0].success = 1, props[0].failure = 2, props[0].vacuous = 3, props[0].incomplete = 4;
    props[0].on = 7, props[0].off = 300, props[0].kill = 70000;
    props[0].begin_lo = 100, props[0].end_hi = 1, props[0].end_lo = 200;
    props[1].idcode = 70000;
    props[1].success = 70001, props[1].begin_hi = 3, props[1].begin_lo = 4;
    props[2].idcode = 5;
    props[2].success = 99;
    // The flags after the byte order turn extended idcodes off and the state counts (on, off,
    // kill) on. The second must agree with got_SVA_status, which WriteFile sets to 1, because the
    // reader takes the form of the records from the header.
    t.prop = SizePrefixed(EncodePropStatData(props, o, false, true), o, XListSizeForm::Word);
    // Dynamic tags: tag 0 at (0, 3), tag 1 at (0, 5); vars 1..4.
    t.dyna = EncodeDynaTagArea(2, 1, {{0, 3}, {0, 5}}, Bytes{0x08, 0x28, 0x00, 0x20}, row, o, 2);
    // The second object has a larger idcode than its begin idcode (70000 and 300), so the two need
    // different widths and cannot be swapped unnoticed.
    t.olist = EncodeAppendList(EncodeObjectRecords({{10, 11, 600}, {70000, 300, 601}}, o, false), o);
    ChainVRecord cv;
    // One record stands for a run of vars: count 3 from idcode 100 makes vars 100, 101 and 102,
    // each with bits 7 to 0.
    cv.idcode = 100, cv.var_type = 5, cv.left = 7, cv.right = 0, cv.bytes_per_bit = 1, cv.count = 3;
    t.chainv = EncodeAppendList(EncodeChainVRecords({cv}, o, false), o);
    // The last field replaces the member count that is written; left empty, the true count is
    // used. The three queues share data type 600 with 5, 0 and 3 members, so the largest count, 5,
    // comes first and the smaller ones after it must not replace it.
    QueueEntry q1{20, 600, {1, 2, 300, 70000, 5}, {}};
    QueueEntry q2{21, 600, {}, {}};
    QueueEntry q3{22, 600, {3, 7, 9}, {}};
    AssocEntry a1{30, 601, {{1, 2}, {300, 4}, {5, 70000}}, {}};
    t.qlist = EncodeQueueList(EncodeQueueListData(std::vector<QueueEntry>{q1, q2, q3}, std::vector<AssocEntry>{a1}, o, false), o);
    // The width of the FRD entries follows the header, so a test that sets tlist_value_is_8b gets
    // matching entries without encoding the list itself.
    const bool eight = h.fixed().get(hdr_fixed::tlist_value_is_8b) == 1;
    // Var 3 is listed twice, with FRD vars 4 and 9, to show which one is kept. The list is spread
    // over two blocks, so the reader must go on past the first to find var 7.
    t.frd = EncodeSideBlocks({EncodeFrdEntries({{3, 4}, {3, 9}}, o, eight), EncodeFrdEntries({{7, 8}}, o, eight)}, row, o);
    TlmRecord fifo{40, {41, 42, 43, 300, 70000}, false};
    TlmRecord empty{50, {}, true};
    t.tlm = EncodeSideBlocks({EncodeTlmRecord(fifo, o, false), EncodeTlmRecord(empty, o, false)}, row, o);
    // Stream 60 comes twice with another stream between. The value read back is (1, 1), the later
    // record, whereas in the property table the first record of an idcode wins.
    t.sdelta = EncodeStreamDelta({{60, 0, 5, false}, {61, 2, 70000, true}, {60, 1, 1, false}}, o, false);
    // Two description pairs, then the records of idcodes 7 and 8. The code -1 is the value the
    // reader gives for a code stored without any bytes, so it tests a member that takes no space
    // between members that do.
    t.reason = EncodeReasonArea({{1, 2}, {3, 4}}, {{7, {3, -1, 300, 70000, 1}}, {8, {5}}}, o, false);
    // Two sessions of delta times, one needing 8-byte elements.
    t.xlist = EncodeXList(EncodeXListData({{0, {1, 0x100, 0x10000, 5, 0x10000}}, {0, {0x100000005ull, 9}}}, o),
                          o, XListSizeFormOf(h));
    return t;
}

// A finished file holding the tables (damage: changes them first).
std::string WriteFile(qwrtest::TempDir& dir, const std::string& name, uint32_t order, unsigned config,
                      const std::function<void(Header20&)>& header = {}, const std::function<void(Tables&)>& damage = {},
                      int sessionCount = 2) {
    File20 f{Header20(2, order)};
    Header20& h = f.header();
    h.fixed().set(hdr_fixed::has_extend_close, 1).set(hdr_fixed::blk_config_num, config).set(hdr_fixed::beta_xtag_encode, 1);
    h.flush().set(hdr_flush::got_SVA_status, 1).set(hdr_flush::max_var_idcode, kMaxIdcode);
    // The caller's changes come after the defaults, so they win, and before the tables are
    // encoded, because DefaultTables takes the byte order, the block row, the FRD entry width and
    // the x-list prefix form from this header.
    if (header) header(h);
    Sessions sessions;
    // The sessions join end to end: 100 to 500, 500 to 900, and so on. Their number must equal the
    // rows of the x-list, or ReadXList fails; the default list has two rows, so a test that asks
    // for three sessions supplies its own list.
    for (int i = 0; i < sessionCount; ++i) AddSession(f, sessions, 100 + 400u * i, 500 + 400u * i);
    PutSessionList(f, sessions);
    Tables t = DefaultTables(h);
    // Runs on the finished default tables, so a test can replace one and keep the others intact,
    // or clear them all.
    if (damage) damage(t);
    // Appends the bytes and hands the offset they landed at to the setter, which stores it in the
    // header. An empty table is skipped, so its offset stays as the header had it.
    auto put = [&](const Bytes& b, auto setter) {
        if (!b.empty()) setter(f.append(b));
    };
    put(t.prop, [&](uint64_t at) { h.close().set(hdr_close::prop_stat_tbl_uoff, at); });
    put(t.dyna, [&](uint64_t at) { h.close().set(hdr_close::dyna_tag_uoff, at); });
    put(t.olist, [&](uint64_t at) { h.close().set(hdr_close::olist_file_uoff, at); });
    put(t.chainv, [&](uint64_t at) { h.close().set(hdr_close::chain_v_file_uoff, at); });
    put(t.qlist, [&](uint64_t at) { h.close().set(hdr_close::qlist_uoff, at); });
    put(t.frd, [&](uint64_t at) { h.close().set(hdr_close::frd_list_uoff, at); });
    put(t.sdelta, [&](uint64_t at) { h.extend_close().set(hdr_xclose::ext_off0, at); });
    put(t.reason, [&](uint64_t at) { h.extend_close().set(hdr_xclose::reason_code_uoff, at); });
    put(t.xlist, [&](uint64_t at) { h.close().set(hdr_close::xlist_uoff, at); });
    // Last: a TLM stream cut short ends at the end of the file.
    put(t.tlm, [&](uint64_t at) { h.close().set(hdr_close::tlm_list_uoff, at); });
    const std::string path = dir.file(name);
    // Comes after all the put calls, since the offsets they store in the header must be part of
    // what is written.
    f.write(path);
    return path;
}

// One way of writing the files: the byte order, and whether the side-data blocks carry checksums.
// The four rows below cover each combination.
struct Case {
    const char* name;
    uint32_t order;
    bool checksum;
};
const Case kCases[] = {{"host", kHostOrder, false}, {"host-checksum", kHostOrder, true},
                       {"reversed", kReversedOrder, false}, {"reversed-checksum", kReversedOrder, true}};

// Opening reads the property, object, queue, FRD, TLM, stream delta and reason tables, so their
// lookups work straight away. Dynamic tags, chain-V vars and the x-list need a call of their own
// first, which the test makes before it looks at them.
TEST(SideTables, EveryTableOfAFinishedFile) {
    qwrtest::TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // 8-byte FRD entries with the checksummed configurations.
        const std::string path = WriteFile(dir, std::string(c.name) + ".qwax", c.order, ConfigWithChecksum(c.checksum),
                                           [&](Header20& h) { h.fixed().set(hdr_fixed::tlist_value_is_8b, c.checksum ? 1 : 0); });
        // Must exist before the open: the property table is read there, and the warning about the
        // second record of idcode 5 is printed at that time.
        Warnings warnings;
        auto disk = Open(path);
        ASSERT_EQ(disk->openRC, 0) << warnings.text();
        qwrDisk& k = *disk;

        // Property statistics: the first record of idcode 5 stays.
        EXPECT_TRUE(warnings.has("ProbeAndCreatePropStatElemInHT(): var(5) is duplicated. Ignored!\n"));
        qwrPropVarStatInfo info{};
        ASSERT_EQ(k.GetPropVarStatInfo(5, info), 107);
        EXPECT_EQ(info.successCount, 1u);
        EXPECT_EQ(info.incompleteCount, 4u);
        EXPECT_EQ(info.onCount, 7u);
        EXPECT_EQ(info.offCount, 300u);
        EXPECT_EQ(info.killCount, 70000u);
        // Times are kept as two 32-bit words. The record set begin_lo 100 and end_hi 1 with end_lo
        // 200, so a reader that swaps the words or drops a high word is caught.
        EXPECT_EQ(info.beginTimeH, 0u);
        EXPECT_EQ(info.beginTimeL, 100u);
        EXPECT_EQ(info.endTimeH, 1u);
        EXPECT_EQ(info.endTimeL, 200u);
        ASSERT_EQ(k.GetPropVarStatInfo(70000, info), 107);
        EXPECT_EQ(info.successCount, 70001u);
        EXPECT_EQ(info.beginTimeH, 3u);
        // The three results are told apart: 107 with info filled for an idcode that has a record,
        // 108 for one that has none, and -1 for a negative idcode.
        EXPECT_EQ(k.GetPropVarStatInfo(6, info), 108);
        EXPECT_EQ(k.GetPropVarStatInfo(-1, info), -1);
        {
            // Standard error is captured only around the print, and Stop comes before err() is
            // read.
            qwrtest::CaptureStd out;
            k.PrintPropStatTbl();
            out.Stop();
            // The count is 3 although the table holds two idcodes: it counts the records read,
            // including the second one of idcode 5 that was ignored.
            EXPECT_NE(out.err().find("  elem count         : 3\n"), std::string::npos);
            // The columns are the idcode, the begin time and the end time as high and low words,
            // and then success, failure, vacuous and incomplete, 1 to 4 in the order the record
            // was filled.
            EXPECT_NE(out.err().find("         5 (    0,       100)  (    1,       200) (1 2 3 4) \n"), std::string::npos)
                << out.err();
            EXPECT_NE(out.err().find("<----------  End of property statistic table  ---------->"), std::string::npos);
        }

        // Dynamic tags, loaded on first use.
        char has = 0;
        // This call reads the map that says which tags exist and where their bits are. The tag
        // bytes of the vars come with LoadDynaTagTable.
        ASSERT_EQ(k.HasDynaTagLoadMap(1, has), 0);
        EXPECT_EQ(has, 1);
        ASSERT_EQ(k.LoadDynaTagTable(), 0);
        // The flags of tags a var lacks keep the caller's values.
        const char expected[4][2] = {{1, 9}, {1, 1}, {9, 9}, {9, 1}};
        // Var v uses byte v - 1 of the tag bytes 08 28 00 20. Tag 0 is bit 3 (0x08) and tag 1 is
        // bit 5 (0x20): var 1 has tag 0, var 2 (0x28) has both, var 3 has none and var 4 has tag
        // 1. The 9s are the preset values that were left alone.
        for (int v = 1; v <= 4; ++v) {
            char flags[2] = {9, 9};
            ASSERT_EQ(k.GetDynaTagOfVar(v, flags), 0);
            EXPECT_EQ(flags[0], expected[v - 1][0]) << v;
            EXPECT_EQ(flags[1], expected[v - 1][1]) << v;
        }
        // The lookup from a place to a tag: byte 0, bit 5 belongs to tag 1, while bit 4 belongs to
        // none and gives -1.
        EXPECT_EQ(k.GetTagFromLocation(0, 5), 1);
        EXPECT_EQ(k.GetTagFromLocation(0, 4), -1);
        EXPECT_EQ(k.UnloadDynaTagTable(), 0);
        // The first unload released the table, so a second one has nothing to release and reports
        // -1.
        EXPECT_EQ(k.UnloadDynaTagTable(), -1);

        // Object list.
        const qwrObjectVarElem* obj = k.ProbeObjectVarElemInHT(70000);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj->begin_idcode, 300);
        EXPECT_EQ(obj->class_dt_idcode, 601);
        // 11 is the begin idcode of object 10. Objects are found by their own idcode alone, so it
        // gives no entry.
        EXPECT_EQ(k.ProbeObjectVarElemInHT(11), nullptr);

        // Queues and associative arrays; the largest count per data type.
        unsigned n = 0;
        const int* members = k.GetQueueIdcodeArr(20, n);
        ASSERT_EQ(n, 5u);
        EXPECT_EQ(std::vector<int>(members, members + n), (std::vector<int>{1, 2, 300, 70000, 5}));
        // An empty queue is still known as a queue, though its member array is null and its count
        // 0. A caller must ask IsOneQueueVar to tell it from an idcode that is no queue at all.
        EXPECT_TRUE(k.IsOneQueueVar(21));
        EXPECT_EQ(k.GetQueueIdcodeArr(21, n), nullptr);
        EXPECT_EQ(n, 0u);
        const qwaxIndexValue* pairs = k.GetAssocArrayIdcodeArr(30, n);
        ASSERT_EQ(n, 3u);
        EXPECT_EQ(pairs[1].index, 300u);
        EXPECT_EQ(pairs[2].value, 70000u);
        EXPECT_FALSE(k.IsOneAssocArrayVar(20));
        // The answer is per data type, not per variable: for 600 it is the maximum of 5, 0 and 3.
        // Type 601 has a single array of three pairs.
        k.GetDynaDataElemCountByDTIdcode(600, n);
        EXPECT_EQ(n, 5u);
        k.GetDynaDataElemCountByDTIdcode(601, n);
        EXPECT_EQ(n, 3u);

        // FRD list: a var listed twice keeps its first FRD var.
        EXPECT_EQ(k.GetFDRIdcodeByVarId(3), 4);
        EXPECT_EQ(k.GetFDRIdcodeByVarId(7), 8);
        EXPECT_EQ(k.GetFDRIdcodeByVarId(5), -1);
        EXPECT_EQ(k.DoesIdcodeHasFRD(7), 1);

        // TLM list, across two blocks and a filler byte.
        const qwaxTLMFIFOData* fifo = k.GetTLMElem(40);
        ASSERT_NE(fifo, nullptr);
        ASSERT_EQ(fifo->count, 5u);
        EXPECT_EQ(std::vector<int>(fifo->members, fifo->members + 5), (std::vector<int>{41, 42, 43, 300, 70000}));
        // A FIFO without members still has an element, with count 0; a null pointer is kept for
        // idcodes the list does not hold.
        ASSERT_NE(k.GetTLMElem(50), nullptr);
        EXPECT_EQ(k.GetTLMElem(50)->count, 0u);

        // Stream delta times: the last record of a stream stays.
        const qwaxStreamDeltaTimeElem* sd = k.GetStreamDeltaTimeElem(60);
        // Stream 60 was written as (0, 5) and later as (1, 1); both words must come from the later
        // record.
        ASSERT_NE(sd, nullptr);
        EXPECT_EQ(sd->H, 1u);
        EXPECT_EQ(sd->L, 1u);
        ASSERT_NE(k.GetStreamDeltaTimeElem(61), nullptr);
        EXPECT_EQ(k.GetStreamDeltaTimeElem(61)->H, 2u);
        EXPECT_EQ(k.GetStreamDeltaTimeElem(61)->L, 70000u);

        // Reason codes.
        EXPECT_EQ(k.GetReasonCodeDescriptionCount(), 2u);
        const qwaxReasonCodeElem* rc = k.GetReasonCodeElem(7);
        ASSERT_NE(rc, nullptr);
        ASSERT_EQ(rc->count, 5u);
        EXPECT_EQ(std::vector<int>(rc->codes, rc->codes + 5), (std::vector<int>{3, -1, 300, 70000, 1}));
        ASSERT_NE(k.GetReasonCodeElem(8), nullptr);
        EXPECT_EQ(k.GetReasonCodeElem(8)->count, 1u);

        // Chain-V vars: three 8-bit vars from idcode 100.
        ASSERT_EQ(k.ReadChainV(nullptr), 0);
        // lbitnum 7 is the left bit of the record, and byte_count 16 is two bytes for each of the
        // eight bits, from a record that holds 1 in bytes_per_bit. All three vars of the run must
        // agree.
        for (int64_t id = 100; id < 103; ++id) {
            const qwrVar* var = k.GetVarPtrByVarIdcode(id);
            ASSERT_NE(var, nullptr);
            EXPECT_EQ(var->lbitnum, 7);
            EXPECT_EQ(var->byte_count, 16u);
        }

        // The x-list, read as the chain preparation reads it.
        ASSERT_EQ(k.ReadXList(), 0);
        uint2 delta{0, 0};
        // The arguments are the element index and then the session. Element 4 of session 0 is the
        // last of 1, 0x100, 0x10000, 5, 0x10000. Element 0 of session 1 is 0x100000005, which
        // splits into high word 1 and low word 5.
        ASSERT_EQ(k.GetDeltaXTagByXIdx(delta, 4, 0), 0);
        EXPECT_EQ(delta.L, 0x10000u);
        ASSERT_EQ(k.GetDeltaXTagByXIdx(delta, 0, 1), 0);
        EXPECT_EQ(delta.H, 1u);
        EXPECT_EQ(delta.L, 5u);
    }
}

// The x-list size prefix in the form each checkpoint gives it, plain and
// as a compressed block stream; times past 2^32 and width-4 rows.
// The reader object's calls answer from the same tables.
TEST(SideTables, TheReaderObjectAnswersFromTheTables) {
    qwrtest::TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string path = WriteFile(dir, std::string("obj-") + c.name + ".qwax", c.order, ConfigWithChecksum(c.checksum));
        qwrRealObject* o = qwrRealOf(qwrObject::qwrOpen3(path.data()));
        ASSERT_NE(o, nullptr);

        // Dynamic tags: tag 0 at (0, 3), tag 1 at (0, 5); vars 1..4.
        EXPECT_EQ(o->qwrHasDynaTag(), 1);
        // Preset to a value that is neither 0 nor 1, so the check below shows that the call wrote
        // it.
        char has = 9;
        ASSERT_EQ(o->qwrHasDynaTag(qwaxDynamicTag{1}, has), 0);
        EXPECT_EQ(has, 1);
        char tags[2] = {5, 5};
        EXPECT_EQ(o->qwrGetDynaTag(4, tags), -1) << "not loaded yet";
        ASSERT_EQ(o->qwrLoadDynaTag(), 0);
        // Loading again while the table is loaded is accepted. Loads are not counted, however:
        // after these two, a single unload releases the table and the next one returns -1.
        ASSERT_EQ(o->qwrLoadDynaTag(), 0);
        ASSERT_EQ(o->qwrGetDynaTag(4, tags), 0);
        EXPECT_EQ(tags[0], 5) << "a tag the var lacks keeps the caller's byte";
        EXPECT_EQ(tags[1], 1);
        // Idcode 0 has no row, and the rows (largest idcode + 1 of them) end.
        for (int idcode : {0, -1, static_cast<int>(kMaxIdcode) + 2, 0x7FFFFFFF}) {
            SCOPED_TRACE(idcode);
            // Rows exist for idcodes 1 to kMaxIdcode + 1, so 80002 is the first one past the end.
            // The largest int is there so that a row offset computed from it without a range check
            // would go far outside the table.
            EXPECT_EQ(o->qwrGetDynaTag(idcode, tags), -1);
        }
        EXPECT_EQ(o->qwrUnloadDynaTag(), 0);
        EXPECT_EQ(o->qwrUnloadDynaTag(), -1);
        // With the table unloaded, the call fails again just as it did before the first load, even
        // for a var that has a row.
        EXPECT_EQ(o->qwrGetDynaTag(4, tags), -1);

        // Queues and associative arrays.
        qwrQueueRec q{};
        ASSERT_EQ(o->qwrGetQueueSubIdcodeArray(20, &q), 0);
        EXPECT_EQ(std::vector<int>(q.idcodes, q.idcodes + q.count), (std::vector<int>{1, 2, 300, 70000, 5}));
        // A null result pointer is refused even for an existing queue, and an unknown idcode is
        // refused even with a good pointer.
        EXPECT_EQ(o->qwrGetQueueSubIdcodeArray(20, nullptr), -1);
        EXPECT_EQ(o->qwrGetQueueSubIdcodeArray(99, &q), -1);
        EXPECT_EQ(o->qwrIsQueueVar(22), 1);
        EXPECT_EQ(o->qwrIsQueueVar(30), 0);
        qwrAssocArrayRec a{};
        ASSERT_EQ(o->qwrGetAssocArrayIndexValueArr(30, &a), 0);
        ASSERT_EQ(a.count, 3u);
        EXPECT_EQ(a.pairs[1].index, 300u);
        EXPECT_EQ(a.pairs[2].value, 70000u);
        // Idcode 20 exists, but as a queue: each call looks only among its own kind, so the wrong
        // kind is answered like a missing idcode.
        EXPECT_EQ(o->qwrGetAssocArrayIndexValueArr(20, &a), -1);
        EXPECT_EQ(o->qwrIsAssocArrayVar(30), 1);
        EXPECT_EQ(o->qwrIsAssocArrayVar(20), 0);

        // The stream delta times, one line per stream on standard error.
        {
            qwrtest::CaptureStd cap;
            EXPECT_EQ(o->qwrPrintStreamMaxDeltaTime(), 0);
            cap.Stop();
            EXPECT_NE(cap.err().find("Stream id : 60, max delta time(H, L) : (1, 1)\n"), std::string::npos) << cap.err();
            EXPECT_NE(cap.err().find("Stream id : 61, max delta time(H, L) : (2, 70000)\n"), std::string::npos);
        }

        // TLM FIFOs: 40 holds five members, 50 none.
        struct Row {
            int idcode;
            unsigned n;
            char holds;
        };
        // The answer is 1 while the FIFO has at least n members: FIFO 40 holds five, so 0, 1 and 5
        // pass and 6 does not. With no members the answer is 0 even for n = 0, as FIFO 50 shows,
        // and an idcode without a FIFO also gives 0.
        for (Row r : {Row{40, 0, 1}, Row{40, 1, 1}, Row{40, 5, 1}, Row{40, 6, 0}, Row{50, 0, 0}, Row{99, 1, 0}}) {
            SCOPED_TRACE(testing::Message() << r.idcode << " " << r.n);
            EXPECT_EQ(o->qwrHasTLMFIFOAddNewData(r.idcode, r.n), r.holds);
        }
        qwrObject::purgeAllWrap();
    }
}

// Each form is read in four file kinds, plain and compressed, which makes 7 x 2 x 4 = 56 files.
// The reader gets no hint about the prefix but the header, so a wrong choice would take the size
// from the wrong bytes.
TEST(SideTables, XListInEveryPrefixForm) {
    // The first fields go into the header and steer the reader; form is how the prefix is actually
    // written. Both sides of a row must describe the same layout.
    struct Form {
        const char* name;
        uint32_t checkpoint;
        uint8_t byte137, tmp8b;
        XListSizeForm form;
    };
    // The extension byte alone does not decide. With it set, checkpoint 58 still has the Word
    // form, while checkpoint 59 changes from Word to Unit. At checkpoint 60 with 64-bit sizes the
    // prefix starts with a zero.
    const Form forms[] = {{"54", 54, 0, 0, XListSizeForm::Word},       {"55", 55, 0, 0, XListSizeForm::Unit},
                          {"57", 57, 0, 0, XListSizeForm::Unit},       {"58", 58, 1, 0, XListSizeForm::Word},
                          {"59", 59, 0, 0, XListSizeForm::Word},       {"59-137", 59, 1, 0, XListSizeForm::Unit},
                          {"60-64b", 60, 1, 1, XListSizeForm::ZeroThenUnit}};
    // One row per session, which is why the files below have three sessions. The empty middle row
    // shows that a session without elements keeps its place, so that session 2 still finds its own
    // values.
    const std::vector<XListRow> rows = {{0, {7, 0x1FFFF}}, {0, {}}, {8, {0x200000003ull, 2, 0x10000}}};
    qwrtest::TempDir dir;
    for (const Case& c : kCases) {
        for (const Form& form : forms) {
            for (bool compressed : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " " + form.name + (compressed ? " compressed" : " plain"));
                const std::string path = WriteFile(
                    dir, std::string(c.name) + form.name + (compressed ? "c" : "p") + ".qwax", c.order,
                    ConfigWithChecksum(c.checksum),
                    [&](Header20& h) {
                        // Runs inside WriteFile before the tables are built, so the checkpoint and
                        // size flags are already in the header when the file is put together.
                        h.fixed().set(hdr_fixed::checkpoint, form.checkpoint);
                        h.extend_close().set(hdr_xclose::ext_byte137, form.byte137).set(hdr_xclose::tmp_size_is_8b, form.tmp8b);
                        if (compressed) h.flush().set(hdr_flush::cmpr_flags, 1);
                    },
                    [&](Tables& t) {
                        // Drops the default tables, so the file holds only the x-list and an older
                        // checkpoint cannot change how some other table is read.
                        t = Tables{};
                        // The function is handed only the tables, not the file's header. A second
                        // header with the same byte order and block configuration gives the same
                        // side-data row, which the compressed stream must be written with.
                        Header20 h(2, c.order);
                        h.fixed().set(hdr_fixed::blk_config_num, ConfigWithChecksum(c.checksum));
                        const BlockSpec row = SideRow(h);
                        // A null block row writes the list plain and a row writes it as blocks.
                        // This must match cmpr_flags, set above under the same condition.
                        t.xlist = EncodeXList(EncodeXListData(rows, c.order), c.order, form.form,
                                              compressed ? &row : nullptr, 7);
                    },
                    3);
                auto disk = Open(path);
                ASSERT_EQ(disk->openRC, 0);
                ASSERT_EQ(disk->ReadXList(), 0);
                const qwrSideTables& t = disk->data20->side;
                ASSERT_EQ(t.xlist_rows, 3u);
                // 0x1FFFF does not fit two bytes, so the elements of this row are four bytes wide,
                // the small 7 included.
                EXPECT_EQ(t.xlist[0].width, 4);
                EXPECT_EQ(t.xlist[1].count, 0u);
                EXPECT_EQ(t.xlist[1].elems, nullptr);
                uint2 d{0, 0};
                ASSERT_EQ(disk->GetDeltaXTagByXIdx(d, 1, 0), 0);
                EXPECT_EQ(d.L, 0x1FFFFu);
                // 0x200000003 splits into high word 2 and low word 3. Element 2 of the same row,
                // 0x10000, has an empty high word, which must be written as 0 over the 2 that d
                // still holds from this call.
                ASSERT_EQ(disk->GetDeltaXTagByXIdx(d, 0, 2), 0);
                EXPECT_EQ(d.H, 2u);
                EXPECT_EQ(d.L, 3u);
                ASSERT_EQ(disk->GetDeltaXTagByXIdx(d, 2, 2), 0);
                EXPECT_EQ(d.H, 0u);
                EXPECT_EQ(d.L, 0x10000u);
                // The table stays current for the session count: no second read.
                EXPECT_EQ(disk->ReadXList(), 0);
                EXPECT_EQ(disk->data20->side.xlist, t.xlist);
            }
        }
    }
}

// Damaged tables: each fails its read (-1) without reading outside a
// buffer or allocating from the damaged count; readers at open make the
// open fail, the others their own call.
TEST(SideTables, DamagedTablesFailTheirRead) {
    // Says which call is expected to notice the damage. With OpenFails the file does not open at
    // all. The other kinds need a successful open, and the test then makes the call named.
    enum class Check { OpenFails, PropStatMissing, XListFails, DynaTagFails, DynaMapFails, ChainVFails };
    struct Row {
        const char* name;
        std::function<void(Tables&, uint32_t, const BlockSpec&)> damage;
        Check check;
    };
    // Builds a table that is nothing but one 32-bit number in the file's byte order, for example a
    // size with no data behind it.
    auto word = [](uint32_t v, uint32_t o) {
        ByteWriter w(o);
        return w.word(v).take();
    };
    const std::vector<Row> rows = {
        {"queue member count beyond the list",
         [&](Tables& t, uint32_t o, const BlockSpec&) {
             // Only the count is wrong: one member is stored, but 0xFFFFFFF0 are announced. The
             // list size is correct, so the reader has to compare the count with the bytes left.
             QueueEntry q{20, 600, {1}, 0xFFFFFFF0u};
             t.qlist = EncodeQueueList(EncodeQueueListData(std::vector<QueueEntry>{q}, std::nullopt, o, false), o);
         },
         Check::OpenFails},
        {"pair count beyond the list",
         [&](Tables& t, uint32_t o, const BlockSpec&) {
             AssocEntry a{30, 601, {{1, 2}}, 0x7FFFFFFFu};
             t.qlist = EncodeQueueList(EncodeQueueListData(std::nullopt, std::vector<AssocEntry>{a}, o, false), o);
         },
         Check::OpenFails},
        {"queue list with bytes after its end marker",
         [&](Tables& t, uint32_t o, const BlockSpec&) {
             Bytes data = EncodeQueueListData(std::vector<QueueEntry>{{20, 600, {1}, {}}}, std::nullopt, o, false);
             // Added before EncodeQueueList, so the size prefix includes the extra byte. The
             // reader must find that its end marker and the size do not meet, not just stop at the
             // marker.
             data.push_back(0);
             t.qlist = EncodeQueueList(data, o);
         },
         Check::OpenFails},
        {"queue list size beyond the file",
         [&](Tables& t, uint32_t o, const BlockSpec&) { t.qlist = word(0x7FFFFFF0u, o); }, Check::OpenFails},
        {"object record cut short",
         [&](Tables& t, uint32_t o, const BlockSpec&) {
             Bytes recs = EncodeObjectRecords({{10, 11, 600}}, o, false);
             // The byte is removed before the list is framed, so the size is right for the data
             // and it is the last record that ends too early.
             recs.pop_back();
             t.olist = EncodeAppendList(recs, o);
         },
         Check::OpenFails},
        {"TLM entry count beyond its block",
         [&](Tables& t, uint32_t o, const BlockSpec& row) {
             ByteWriter w(o);
             // Idcode 40 in one byte, then a four-byte count of 0x10000000 with a single member
             // behind it. The block itself is well formed, so the count must be checked against
             // the block's end.
             w.u8(0x20).u8(40).word(0x10000000u).u8(0).u8(1);
             t.tlm = EncodeSideBlocks({w.take()}, row, o);
         },
         Check::OpenFails},
        {"FRD block not a whole number of entries",
         [&](Tables& t, uint32_t o, const BlockSpec& row) {
             Bytes e = EncodeFrdEntries({{3, 4}}, o, false);
             e.pop_back();
             t.frd = EncodeSideBlocks({e}, row, o);
         },
         Check::OpenFails},
        {"side block longer than a scan buffer",
         [&](Tables& t, uint32_t o, const BlockSpec&) {
             // The block claims 1,339,393 bytes and only 16 follow. The size in the next row,
             // 5000, is small enough for a buffer, so that one must be refused for the end of the
             // file instead.
             Bytes b = word(0x147001u, o);
             b.resize(b.size() + 16);
             t.tlm = b;
         },
         Check::OpenFails},
        {"side block cut by the end of the file",
         [&](Tables& t, uint32_t o, const BlockSpec&) {
             // The TLM list is the last thing WriteFile appends, so these 16 bytes are the end of
             // the file and the other 4,984 are not there.
             Bytes b = word(5000u, o);
             b.resize(b.size() + 16);
             t.tlm = b;
         },
         Check::OpenFails},
        {"stream delta size below its own 4 bytes",
         [&](Tables& t, uint32_t o, const BlockSpec&) { t.sdelta = word(2, o); }, Check::OpenFails},
        {"stream delta size beyond the file",
         [&](Tables& t, uint32_t o, const BlockSpec&) { t.sdelta = word(0xFFFFFFF0u, o); }, Check::OpenFails},
        {"stream delta low word of code 3",
         [&](Tables& t, uint32_t o, const BlockSpec&) {
             ByteWriter w(o);
             // The size 6 is correct: its own four bytes and two more. Tag 0x3C is 00 11 11 00 in
             // bits: a short idcode, no high word, and code 3 for the low word, where the 0x38 of
             // a valid four-byte low word has code 2.
             w.word(6).u8(0x3C).u8(60);
             t.sdelta = w.take();
         },
         Check::OpenFails},
        {"reason description count beyond the file",
         [&](Tables& t, uint32_t o, const BlockSpec&) { t.reason = word(0x20000000u, o); }, Check::OpenFails},
        {"reason record length beyond the file",
         [&](Tables& t, uint32_t o, const BlockSpec&) {
             ByteWriter w(o);
             // No descriptions, then the four-byte field after them, then a record length of
             // 0x7FFFFFFF with one byte behind it. The first two words are valid, so the reader
             // gets as far as the length.
             w.word(0).word(0).word(0x7FFFFFFFu).u8(0);
             t.reason = w.take();
         },
         Check::OpenFails},
        {"reason record whose codes run past its length",
         [&](Tables& t, uint32_t o, const BlockSpec&) {
             Bytes rec = EncodeReasonRecord({7, {1, 2, 3}}, o, false);
             rec.pop_back();
             ByteWriter w(o);
             // The length written is that of the shortened record, and more words follow it. The
             // bytes a careless reader would take are therefore present in the file, so only a
             // check against the record's own length catches this.
             w.word(0).word(0).word(static_cast<uint32_t>(rec.size())).bytes(rec).word(4).word(0).word(0);
             t.reason = w.take();
         },
         Check::OpenFails},
        {"property table size beyond the file",
         [&](Tables& t, uint32_t o, const BlockSpec&) { t.prop = word(0x7FFFFFF0u, o); }, Check::PropStatMissing},
        {"property table without its end marker",
         [&](Tables& t, uint32_t o, const BlockSpec&) {
             PropStatRecord r;
             r.idcode = 77;
             // The last argument leaves out the end marker, while the size prefix fits what is
             // written. The record of idcode 77 is whole, so the failure comes only when the
             // reader looks for what follows it.
             t.prop = SizePrefixed(EncodePropStatData({r}, o, false, true, false), o, XListSizeForm::Word);
         },
         Check::PropStatMissing},
        {"x-list size beyond the file",
         [&](Tables& t, uint32_t o, const BlockSpec&) { t.xlist = word(0x7FFFFFF0u, o); }, Check::XListFails},
        {"x-list element count beyond the list",
         [&](Tables& t, uint32_t o, const BlockSpec&) {
             ByteWriter w(o);
             // Announces 0xFFFFFFFF elements with eight bytes of data. At four bytes each they
             // would need 17,179,869,180 bytes, which does not fit a 32-bit size.
             w.u8(0xFE).word(0xFFFFFFFFu).u8(4).u8(0).zeros(8);
             t.xlist = SizePrefixed(w.take(), o, XListSizeForm::Word);
         },
         Check::XListFails},
        {"x-list missing a session",
         [&](Tables& t, uint32_t o, const BlockSpec&) {
             // The list is sound in itself, but has one row where the file has WriteFile's default
             // of two sessions.
             t.xlist = EncodeXList(EncodeXListData({{0, {1}}}, o), o, XListSizeForm::Word);
         },
         Check::XListFails},
        {"dynamic tag bytes beyond the table",
         [&](Tables& t, uint32_t o, const BlockSpec& row) {
             // With one-byte strings the table takes kMaxIdcode + 1 = 80001 bytes and gets 80010.
             // The first block of 0x10000 bytes fits, so the overrun by nine shows only in the
             // second.
             t.dyna = EncodeDynaTagArea(1, 1, {{0, 0}}, Bytes(kMaxIdcode + 10, 1), row, o, 0x10000);
         },
         Check::DynaTagFails},
        {"dynamic tag bit 8",
         [&](Tables& t, uint32_t o, const BlockSpec& row) {
             // Bits of a tag byte run from 0 to 7. The first tag is valid on purpose: the map is
             // half filled when the second one fails, and the test then checks that nothing of it
             // stays.
             t.dyna = EncodeDynaTagArea(2, 1, {{0, 1}, {0, 8}}, Bytes{1}, row, o);
         },
         Check::DynaMapFails},
        {"chain-V record cut short",
         [&](Tables& t, uint32_t o, const BlockSpec&) {
             ChainVRecord cv;
             cv.idcode = 100, cv.var_type = 5, cv.count = 3;
             Bytes recs = EncodeChainVRecords({cv}, o, false);
             recs.pop_back();
             t.chainv = EncodeAppendList(recs, o);
         },
         Check::ChainVFails},
    };
    qwrtest::TempDir dir;
    // Counts across the cases as well as the rows, so that each file in the shared directory gets
    // its own name.
    int i = 0;
    for (const Case& c : kCases) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(c.name) + ": " + row.name);
            const std::string path =
                WriteFile(dir, "d" + std::to_string(i++) + ".qwax", c.order, ConfigWithChecksum(c.checksum), {},
                          [&](Tables& t) {
                              Header20 h(2, c.order);
                              h.fixed().set(hdr_fixed::blk_config_num, ConfigWithChecksum(c.checksum));
                              row.damage(t, c.order, SideRow(h));
                          });
            Warnings warnings;
            auto disk = Open(path);
            if (row.check == Check::OpenFails) {
                EXPECT_NE(disk->openRC, 0);
                // Nothing more is asked of a disk whose open failed.
                continue;
            }
            ASSERT_EQ(disk->openRC, 0) << warnings.text();
            qwrDisk& k = *disk;
            qwrPropVarStatInfo info{};
            switch (row.check) {
                case Check::PropStatMissing:
                    // The open goes on; the default records are not there.
                    EXPECT_EQ(k.GetPropVarStatInfo(5, info), 108);
                    // Reading again fails again: a failed property table is not taken as read. The
                    // x-list below behaves differently.
                    EXPECT_EQ(k.ReadPropStatInfo(), -1);
                    break;
                case Check::XListFails:
                    // The first read fails but also marks the table as current for this session
                    // count, so the second returns 0 without trying again. A caller that sees 0
                    // may therefore have no rows, and learns it from the -1 of the element lookup.
                    EXPECT_EQ(k.ReadXList(), -1);
                    // Current for the session count: no retry, and no element.
                    EXPECT_EQ(k.ReadXList(), 0);
                    {
                        uint2 d{0, 0};
                        EXPECT_EQ(k.GetDeltaXTagByXIdx(d, 0, 0), -1);
                    }
                    break;
                case Check::DynaTagFails:
                    EXPECT_NE(k.LoadDynaTagTable(), 0);
                    // A failed load must leave no buffer behind, because a non-null pointer would
                    // look like a loaded table.
                    EXPECT_EQ(k.data20->side.dyna.tag_bytes, nullptr);
                    break;
                case Check::DynaMapFails: {
                    char has = 1;
                    EXPECT_EQ(k.HasDynaTagLoadMap(0, has), -1);
                    // Nothing of the half-read map is kept.
                    EXPECT_EQ(k.data20->side.dyna.presence, nullptr);
                    EXPECT_FALSE(k.HasDynaTag(0));
                    break;
                }
                // Chain-V records are read only on request, which is why the damage did not stop
                // the open.
                case Check::ChainVFails: EXPECT_EQ(k.ReadChainV(nullptr), -1); break;
                default: break;
            }
        }
    }
}


// Files with extended idcodes: an idcode of width code 0 takes eight bytes
// of which the low word is kept, in every table whose records carry
// idcodes; the property table and the stream delta list have the 64-bit
// size prefix (a u32 0, then a u64 size).
TEST(SideTables, ExtendedIdcodesKeepTheirLowWord) {
    // A nonzero high word, so that keeping the wrong half would give 7 and not the idcode. For
    // example, kHigh | 70000 must be found under 70000.
    constexpr uint64_t kHigh = uint64_t{7} << 32;
    qwrtest::TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const uint32_t o = c.order;
        const std::string path = WriteFile(
            dir, std::string("ext-") + c.name + ".qwax", o, ConfigWithChecksum(c.checksum),
            [](Header20& h) {
                // Two separate switches: the mask makes idcodes of width code 0 eight bytes long,
                // and tmp_size_is_8b selects the longer size prefix. The tables below are encoded
                // to match both.
                h.extend_close().set(hdr_xclose::extend_idcode_mask, 1).set(hdr_xclose::tmp_size_is_8b, 1);
            },
            [&](Tables& t) {
                Header20 h(2, o);
                h.fixed().set(hdr_fixed::blk_config_num, ConfigWithChecksum(c.checksum));
                const BlockSpec row = SideRow(h);
                // Mask bit 6 clear: a 4-byte idcode; set: an 8-byte one.
                std::vector<PropStatRecord> props(2);
                props[0].idcode = 5, props[0].success = 1, props[0].failure = 0x10000, props[0].end_lo = 9;
                props[1].idcode = kHigh | 70000, props[1].incomplete = 0x20000, props[1].begin_hi = 2;
                // The first flag now turns extended idcodes on, and the prefix is written in the
                // 64-bit form the header announces.
                t.prop = SizePrefixed(EncodePropStatData(props, o, true, true), o, XListSizeForm::ZeroThenUnit);
                // Object records: mask 0x00 (two 8-byte idcodes), 0x06 (4 and 2 bytes).
                ByteWriter ol(o);
                ol.u8(0x00).unit(kHigh | 10).unit(kHigh | 11).half(600);
                // The same list mixes both widths, so the mask has to be read anew for each
                // record.
                ol.u8(0x06).word(70000).half(300).half(601);
                t.olist = EncodeAppendList(ol.take(), o);
                // Chain-V record of mask 0x00: an 8-byte idcode and the var type.
                ByteWriter cv(o);
                // Mask 0x00 carries no range and no count, so the record stands for a single var;
                // its left bit is then read back as 0.
                cv.u8(0x00).unit(kHigh | 100).u8(5);
                t.chainv = EncodeAppendList(cv.take(), o);
                // Queues only: an 8-byte queue idcode, a 1-byte count, members
                // of one and two bytes; then 0 as the second marker.
                ByteWriter q(o);
                // Width codes of the members are taken from the low bits up: 0x04 is 00 01 00 00
                // in that order, so the first member takes one byte (9) and the second two (300).
                // Code 0 stays one byte for members; only the queue's own idcode grows to eight.
                q.word(0xFF00FF00u).word(1).u8(0x04).unit(kHigh | 20).u8(2).half(600).u8(0x04).u8(9).half(300).word(0);
                t.qlist = EncodeQueueList(q.take(), o);
                // TLM: an 8-byte FIFO idcode, members of eight and four bytes.
                ByteWriter tl(o);
                // Here the codes are taken from the high bits down: 0x20 is 00 10 00 00, giving
                // eight bytes for the first member and four for the second. Code 0 does mean eight
                // bytes for TLM members, unlike those of a queue.
                tl.u8(0x00).unit(kHigh | 40).u8(2).u8(0x20).unit(kHigh | 41).word(70000);
                t.tlm = EncodeSideBlocks({tl.take()}, row, o);
                // Stream delta: tag 0x38 (8-byte idcode, no high word, 4-byte low word).
                ByteWriter sd(o);
                sd.u8(0x38).unit(kHigh | 60).word(70000);
                const Bytes body = sd.take();
                ByteWriter sdw(o);
                // The body has 1 + 8 + 4 = 13 bytes and the size written is 17. It counts four
                // bytes on top of the body, as in the short form, though the prefix is twelve
                // bytes long here.
                t.sdelta = sdw.word(0).unit(body.size() + 4).bytes(body).take();
                // Reason record: an 8-byte idcode, a 1-byte count of 2, codes 3 and none.
                ByteWriter rr(o);
                rr.u8(0x00).unit(kHigh | 7).u8(2).u8(0x30).u8(3);
                const Bytes rec = rr.take();
                ByteWriter ra(o);
                // In order: one description with its pair (1, 2), the four-byte field, the
                // record's length of 12, the record, and a length of 0 that ends the list.
                t.reason = ra.word(1).word(1).word(2).word(0).word(static_cast<uint32_t>(rec.size())).bytes(rec).word(0).take();
            });
        Warnings warnings;
        auto disk = Open(path);
        ASSERT_EQ(disk->openRC, 0) << warnings.text();
        qwrDisk& k = *disk;
        ASSERT_TRUE(k.HasExtendIdcodeMask());

        qwrPropVarStatInfo info{};
        ASSERT_EQ(k.GetPropVarStatInfo(5, info), 107);
        EXPECT_EQ(info.successCount, 1u);
        EXPECT_EQ(info.failureCount, 0x10000u);
        EXPECT_EQ(info.endTimeL, 9u);
        ASSERT_EQ(k.GetPropVarStatInfo(70000, info), 107);
        EXPECT_EQ(info.incompleteCount, 0x20000u);
        EXPECT_EQ(info.beginTimeH, 2u);

        const qwrObjectVarElem* obj = k.ProbeObjectVarElemInHT(10);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj->begin_idcode, 11);
        EXPECT_EQ(obj->class_dt_idcode, 600);
        ASSERT_NE(k.ProbeObjectVarElemInHT(70000), nullptr);
        EXPECT_EQ(k.ProbeObjectVarElemInHT(70000)->begin_idcode, 300);

        unsigned n = 0;
        const int* members = k.GetQueueIdcodeArr(20, n);
        ASSERT_EQ(n, 2u);
        EXPECT_EQ(std::vector<int>(members, members + n), (std::vector<int>{9, 300}));
        EXPECT_FALSE(k.IsOneAssocArrayVar(30));

        const qwaxTLMFIFOData* fifo = k.GetTLMElem(40);
        ASSERT_NE(fifo, nullptr);
        ASSERT_EQ(fifo->count, 2u);
        EXPECT_EQ(fifo->members[0], 41);
        EXPECT_EQ(fifo->members[1], 70000);

        const qwaxStreamDeltaTimeElem* sd = k.GetStreamDeltaTimeElem(60);
        ASSERT_NE(sd, nullptr);
        EXPECT_EQ(sd->H, 0u);
        EXPECT_EQ(sd->L, 70000u);

        const qwaxReasonCodeElem* rc = k.GetReasonCodeElem(7);
        ASSERT_NE(rc, nullptr);
        ASSERT_EQ(rc->count, 2u);
        EXPECT_EQ(rc->codes[0], 3);
        // Code byte 0x30 is 00 11 00 00 from the high bits down: the first code takes one byte,
        // and the second, with code 3, takes none and reads as -1.
        EXPECT_EQ(rc->codes[1], -1);

        ASSERT_EQ(k.ReadChainV(nullptr), 0);
        ASSERT_NE(k.GetVarPtrByVarIdcode(100), nullptr);
        EXPECT_EQ(k.GetVarPtrByVarIdcode(100)->lbitnum, 0);
    }
}

// The smaller and rarer forms of each table, one file per row.
TEST(SideTables, RarerFormsOfEachTable) {
    // An empty header function is allowed, since WriteFile calls it only if it is set. The check
    // gets the warnings too, because some forms differ only in what is printed.
    struct Row {
        const char* name;
        std::function<void(Header20&)> header;
        std::function<void(Tables&, uint32_t, const BlockSpec&)> tables;
        std::function<void(qwrDisk&, const Warnings&)> check;
    };
    const std::vector<Row> rows = {
        {"older property form: no state counts",
         [](Header20& h) { h.flush().set(hdr_flush::got_SVA_status, 0); },
         [](Tables& t, uint32_t o, const BlockSpec&) {
             PropStatRecord r;
             r.idcode = 5, r.success = 3, r.failure = 0x12345, r.vacuous = 4, r.incomplete = 0x10000;
             r.on = 8;  // not written in this form
             r.begin_hi = 1, r.begin_lo = 2, r.end_lo = 3;
             PropStatRecord wide;
             // Idcode 6 would fit a short field; wide_idcode has it written in the wide form all
             // the same, so the reader must go by the record's mask and not by the value.
             wide.idcode = 6, wide.wide_idcode = true, wide.end_hi = 4, wide.end_lo = 5;
             t.prop = SizePrefixed(EncodePropStatData({r, wide}, o, false, false), o, XListSizeForm::Word);
         },
         [](qwrDisk& k, const Warnings&) {
             qwrPropVarStatInfo info{};
             ASSERT_EQ(k.GetPropVarStatInfo(5, info), 107);
             EXPECT_EQ(info.successCount, 3u);
             EXPECT_EQ(info.failureCount, 0x12345u);
             EXPECT_EQ(info.vacuousCount, 4u);
             EXPECT_EQ(info.incompleteCount, 0x10000u);
             // on was 8 in the source record but this form has no place for it, so the count must
             // read as 0.
             EXPECT_EQ(info.onCount, 0u);
             EXPECT_EQ(info.beginTimeH, 1u);
             EXPECT_EQ(info.beginTimeL, 2u);
             EXPECT_EQ(info.endTimeH, 0u);
             EXPECT_EQ(info.endTimeL, 3u);
             ASSERT_EQ(k.GetPropVarStatInfo(6, info), 107);
             EXPECT_EQ(info.endTimeH, 4u);
             EXPECT_EQ(info.endTimeL, 5u);
         }},
        {"property table without records",
         {},
         [](Tables& t, uint32_t o, const BlockSpec&) {
             t.prop = SizePrefixed(EncodePropStatData({}, o, false, true), o, XListSizeForm::Word);
         },
         [](qwrDisk& k, const Warnings& w) {
             EXPECT_FALSE(w.has("corrupted")) << w.text();
             EXPECT_EQ(k.data20->side.prop_stat_count, 0u);
             EXPECT_EQ(k.data20->side.prop_stat_size, 9u);
             qwrPropVarStatInfo info{};
             EXPECT_EQ(k.GetPropVarStatInfo(5, info), 108);
             // A table without records is a valid one: the read succeeds, where a damaged table
             // returns -1, although idcode 5 gives 108 in both cases.
             EXPECT_EQ(k.ReadPropStatInfo(), 0);
         }},
        {"queues only, with an invalid member code and a data type below 511",
         {},
         [](Tables& t, uint32_t o, const BlockSpec&) {
             ByteWriter w(o);
             w.word(0xFF00FF00u).word(2);
             // Five members: codes 3 (nothing), 0, 1, 2, then a second code byte.
             w.u8(0x04).u8(20).u8(5).half(600).u8(0x93).u8(7).half(300).word(70000).u8(0x00).u8(9);
             // Mask 0x08: a 2-byte count of 0, no members.
             w.u8(0x08).u8(21).half(0).half(510);
             w.word(0);
             t.qlist = EncodeQueueList(w.take(), o);
         },
         [](qwrDisk& k, const Warnings&) {
             unsigned n = 0;
             const int* members = k.GetQueueIdcodeArr(20, n);
             ASSERT_EQ(n, 5u);
             // 0x93 holds the codes 3, 0, 1, 2 from the low bits up. Code 3 takes no bytes and
             // gives 0, and the next three take one, two and four bytes. Four codes fill a byte,
             // so the fifth member needs a second code byte, 0x00.
             EXPECT_EQ(std::vector<int>(members, members + n), (std::vector<int>{0, 7, 300, 70000, 9}));
             EXPECT_TRUE(k.IsOneQueueVar(21));
             EXPECT_EQ(k.GetQueueIdcodeArr(21, n), nullptr);
             EXPECT_FALSE(k.IsOneAssocArrayVar(30));
             k.GetDynaDataElemCountByDTIdcode(600, n);
             EXPECT_EQ(n, 5u);
             // Set to 9 first, so that the 0 below is seen to be written by the call.
             n = 9;
             k.GetDynaDataElemCountByDTIdcode(510, n);
             EXPECT_EQ(n, 0u);
         }},
        {"associative arrays only, with a four-byte pair count",
         {},
         [](Tables& t, uint32_t o, const BlockSpec&) {
             ByteWriter w(o);
             w.word(0x00FF00FFu).word(1);
             // Pairs (1, 300), (70000, none), then (4, 5) behind a second code byte.
             w.u8(0x0C).u8(30).word(3).half(601).u8(0xE4).u8(1).half(300).word(70000).u8(0x00).u8(4).u8(5);
             w.word(0);
             t.qlist = EncodeQueueList(w.take(), o);
         },
         [](qwrDisk& k, const Warnings&) {
             unsigned n = 0;
             const qwaxIndexValue* pairs = k.GetAssocArrayIdcodeArr(30, n);
             // Index and value each use a code, so a code byte serves two pairs. 0xE4 gives 0, 1,
             // 2, 3 from the low bits up: index 1 in one byte, value 300 in two, index 70000 in
             // four, and a value with no bytes, read as 0.
             ASSERT_EQ(n, 3u);
             EXPECT_EQ(pairs[0].index, 1u);
             EXPECT_EQ(pairs[0].value, 300u);
             EXPECT_EQ(pairs[1].index, 70000u);
             EXPECT_EQ(pairs[1].value, 0u);
             EXPECT_EQ(pairs[2].index, 4u);
             EXPECT_EQ(pairs[2].value, 5u);
             EXPECT_FALSE(k.IsOneQueueVar(20));
             k.GetDynaDataElemCountByDTIdcode(601, n);
             EXPECT_EQ(n, 3u);
         }},
        {"dynamic tag 0 not carried",
         {},
         [](Tables& t, uint32_t o, const BlockSpec& row) {
             // The -1 marks tag 0 as not carried. Var 1 has bit 5, which is tag 1. Var 2 has bit
             // 0, which would be the bit beside that -1, so it must not be taken for tag 0.
             t.dyna = EncodeDynaTagArea(2, 1, {{-1, 0}, {0, 5}}, Bytes{0x20, 0x01}, row, o);
         },
         [](qwrDisk& k, const Warnings&) {
             char has = 9;
             // A missing tag is an answer, not an error: the call returns 0 and has becomes 0.
             ASSERT_EQ(k.HasDynaTagLoadMap(0, has), 0);
             EXPECT_EQ(has, 0);
             ASSERT_EQ(k.HasDynaTagLoadMap(1, has), 0);
             EXPECT_EQ(has, 1);
             for (unsigned bit = 0; bit < 8; ++bit) EXPECT_EQ(k.GetTagFromLocation(0, static_cast<unsigned short>(bit)), bit == 5 ? 1 : -1);
             ASSERT_EQ(k.LoadDynaTagTable(), 0);
             char flags[2] = {9, 9};
             ASSERT_EQ(k.GetDynaTagOfVar(1, flags), 0);
             EXPECT_EQ(flags[0], 9);
             EXPECT_EQ(flags[1], 1);
             flags[1] = 9;
             ASSERT_EQ(k.GetDynaTagOfVar(2, flags), 0);
             EXPECT_EQ(flags[1], 9);
         }},
        {"dynamic tags without tag bytes",
         {},
         [](Tables& t, uint32_t o, const BlockSpec& row) {
             // Two bytes per var, and the only tag sits in the last bit of the second. No tag
             // bytes follow, so the load must succeed and leave the vars without tags.
             t.dyna = EncodeDynaTagArea(1, 2, {{1, 7}}, Bytes{}, row, o);
         },
         [](qwrDisk& k, const Warnings&) {
             ASSERT_EQ(k.LoadDynaTagTable(), 0);
             EXPECT_EQ(k.GetTagFromLocation(1, 7), 0);
             // The strings are two bytes long, so byte 2 lies past their end and must not match
             // any tag.
             EXPECT_EQ(k.GetTagFromLocation(2, 0), -1);
             char flags[2] = {9, 9};
             ASSERT_EQ(k.GetDynaTagOfVar(3, flags), 0);
             EXPECT_EQ(flags[0], 9);
         }},
        {"dynamic tag bytes that fill the table exactly",
         {},
         [](Tables& t, uint32_t o, const BlockSpec& row) {
             // (largest idcode + 1) strings of one byte, over two blocks.
             Bytes bytes(kMaxIdcode + 1, 0);
             bytes[0] = 1;
             // The first and last bytes are set, for idcodes 1 and 80001. The last lies at offset
             // 80000 - 65536 = 14464 of the second block, so the test fails if that block is
             // misplaced or cut by one byte.
             bytes[kMaxIdcode] = 1;
             t.dyna = EncodeDynaTagArea(1, 1, {{0, 0}}, bytes, row, o, 0x10000);
         },
         [](qwrDisk& k, const Warnings& w) {
             ASSERT_EQ(k.LoadDynaTagTable(), 0) << w.text();
             for (int idcode : {1, static_cast<int>(kMaxIdcode) + 1}) {
                 char flags[2] = {9, 9};
                 ASSERT_EQ(k.GetDynaTagOfVar(idcode, flags), 0) << idcode;
                 EXPECT_EQ(flags[0], 1) << idcode;
             }
             char flags[2] = {9, 9};
             ASSERT_EQ(k.GetDynaTagOfVar(2, flags), 0);
             EXPECT_EQ(flags[0], 9);
         }},
        {"three dynamic tags",
         {},
         [](Tables& t, uint32_t o, const BlockSpec& row) {
             // Two tags are accepted in the other rows; a third makes the reader refuse the area.
             // Both calls must then return -1, with the message printed.
             t.dyna = EncodeDynaTagArea(3, 1, {{0, 0}, {0, 1}, {0, 2}}, Bytes{1}, row, o);
         },
         [](qwrDisk& k, const Warnings& w) {
             char has = 9;
             EXPECT_EQ(k.HasDynaTagLoadMap(0, has), -1);
             EXPECT_TRUE(w.has("The dynamic tag version of this QWAX is old, can't read dynamic tag.\n"));
             EXPECT_EQ(k.LoadDynaTagTable(), -1);
         }},
        {"reason record longer than 1,024 bytes",
         {},
         [](Tables& t, uint32_t o, const BlockSpec&) {
             std::vector<int32_t> codes(600, 300);
             codes[599] = 70000;
             // The codes alone take 599 x 2 + 4 = 1,202 bytes, so the record is past 1,024. It
             // stands between two short ones, and reading idcode 8 shows that the reader goes on
             // at the right place after it.
             t.reason = EncodeReasonArea({{1, 2}}, {{7, {1}}, {9, codes}, {8, {5}}}, o, false);
         },
         [](qwrDisk& k, const Warnings&) {
             const qwaxReasonCodeElem* e = k.GetReasonCodeElem(9);
             ASSERT_NE(e, nullptr);
             ASSERT_EQ(e->count, 600u);
             EXPECT_EQ(e->codes[0], 300);
             EXPECT_EQ(e->codes[598], 300);
             EXPECT_EQ(e->codes[599], 70000);
             ASSERT_NE(k.GetReasonCodeElem(8), nullptr);
             EXPECT_EQ(k.GetReasonCodeElem(8)->codes[0], 5);
         }},
    };
    qwrtest::TempDir dir;
    int i = 0;
    for (const Case& c : kCases) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(c.name) + ": " + row.name);
            const std::string path =
                WriteFile(dir, "r" + std::to_string(i++) + ".qwax", c.order, ConfigWithChecksum(c.checksum), row.header,
                          [&](Tables& t) {
                              // Holds only the byte order and the block configuration, which is
                              // what the encoders need here; changes made by row.header do not
                              // reach it.
                              Header20 h(2, c.order);
                              h.fixed().set(hdr_fixed::blk_config_num, ConfigWithChecksum(c.checksum));
                              row.tables(t, c.order, SideRow(h));
                          });
            Warnings warnings;
            auto disk = Open(path);
            ASSERT_EQ(disk->openRC, 0) << warnings.text();
            // An ASSERT that fails inside the check returns from the check alone, so the remaining
            // rows and cases still run.
            row.check(*disk, warnings);
        }
    }
}

}  // namespace
