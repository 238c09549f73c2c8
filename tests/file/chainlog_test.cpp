// The max-start value-change chain log in its three stored forms, its block
// reader, the ".chain" companions of a file still being written, entries
// read on demand, damaged logs, relay points and the dump-off range array.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/chainlog.h"
#include "file_test_util.h"
#include "query_test_util.h"
#include "sys/compress.h"
#include "sys/cursor.h"
#include "sys/memory.h"
#include "sys/settings.h"

namespace {

using namespace qwaxgen;
using filetest::Put;
using querytest::kOrders;
using querytest::Warnings;

// ---- files ------------------------------------------------------------------------------------

// How a test file stores its chain log.
struct LogShape {
    uint32_t order = kHostOrder;
    ChainLogLayout layout;       // off8, flags (format 2.3), split (three split files)
    ChainLogForm form = ChainLogForm::Plain;
    unsigned config = 9;         // fixed byte 59
    size_t per_block = 7;        // entries per compressed block
};

LogShape Shape(uint32_t order, const ChainLogLayout& layout, ChainLogForm form, unsigned config = 9) {
    LogShape s;
    s.order = order;
    s.layout = layout;
    s.form = form;
    s.config = config;
    return s;
}

// Entries with every kind of field value: offsets 0 and large, flag bits
// (ignored ones too), split-file indexes 0..3.
std::vector<ChainLogEntry> SampleEntries(size_t n, const ChainLogLayout& layout) {
    std::vector<ChainLogEntry> out(n);
    for (size_t i = 0; i < n; ++i) {
        ChainLogEntry& e = out[i];
        if (i % 5 != 3) e.offset = layout.off8 ? (uint64_t{0x12345} << 28) + i * 977 : 0xFFFF0000u + i * 13;
        if (layout.flags) e.flags = static_cast<uint8_t>((i % 4 == 1 ? 0x01 : 0) | (i % 6 == 2 ? 0x04 : 0) | (i % 3 == 0 ? 0xF2 : 0));
        if (layout.split) e.split = static_cast<uint8_t>(i % 4);
    }
    return out;
}

// The 8-byte holder word an entry gives a fresh holder.
uint64_t WideWord(const ChainLogEntry& e, const ChainLogLayout& layout) {
    uint64_t w = e.offset << 12;
    if (layout.flags) w |= ((e.flags & 1) ? 0x2 : 0) | ((e.flags & 4) ? 0x1 : 0);
    if (layout.split) w |= uint64_t{e.split} << 4;
    return w;
}

uint16_t NarrowBits(const ChainLogEntry& e, const ChainLogLayout& layout) {
    return static_cast<uint16_t>((WideWord(e, layout) & 0xFFF) | (e.offset ? 0x1000 : 0));
}

// A header for the shape's layout: format 2.3 (2.2 without the flag byte),
// the storage-form bytes, the block configuration, the maximum idcode.
Header20 LogHeader(const LogShape& s, size_t entries) {
    Header20 h(2, s.order);
    h.set_version(2, s.layout.flags ? 3 : 2);
    h.fixed().set(hdr_fixed::blk_config_num, s.config);
    h.flush().set(hdr_flush::max_var_idcode, entries - 1).set(hdr_flush::vc_chain_is_8b, s.layout.off8 ? 1 : 0);
    h.extend_close().set(hdr_xclose::number_of_vc_qwax, s.layout.split ? 3 : 0);
    h.fixed().set(hdr_fixed::beta_cmpr_xlist, s.form == ChainLogForm::Plain ? 0 : 1);
    h.extend_close().set(hdr_xclose::chain_blk_table, s.form == ChainLogForm::CompressedTable ? 1 : 0);
    return h;
}

BlockSpec SideRow(const Header20& h) { return BlockConfigSpec(EffectiveBlockConfig(h), kBufSide, HeaderBlockInfoOf(h)); }

Bytes EncodeLog(const LogShape& s, const Header20& h, const std::vector<ChainLogEntry>& entries) {
    return EncodeChainLog(entries, s.layout, s.order, s.form, SideRow(h), s.per_block);
}

// A finished file whose log (the encoded one, damaged by `damage`) lies
// behind 3 bytes of other data.
std::string LogFile(const qwrtest::TempDir& dir, const std::string& name, const LogShape& s,
                    const std::vector<ChainLogEntry>& entries, const std::function<void(Bytes&)>& damage = nullptr) {
    File20 file(LogHeader(s, entries.size()));
    file.append(Bytes{0xEE, 0xEE, 0xEE});
    Bytes log = EncodeLog(s, file.header(), entries);
    if (damage) damage(log);
    file.header().close().set(hdr_close::chain_uoff, file.append(log));
    return Put(dir, name, file.build());
}

// A reader over a test file with its var storage set up for the header's
// idcodes (as the open sequence does).
class Reader {
public:
    explicit Reader(const std::string& path) : f(path) {
        EXPECT_EQ(d().var_manager.Init(uint64_t{d().flush_hdr.max_var_idcode} + 1, &d(), nullptr), 0);
    }
    ~Reader() {
        for (unsigned i = 0; i < d().num_vc_qwax; ++i) {
            if (d().vc_qwax_blk_data[i].fd > 2) vfdClose(d().vc_qwax_blk_data[i].fd);
            d().vc_qwax_blk_data[i].fd = -1;
        }
        f.disk.CleanUpBlkLayouts();
        qwCmpObj_Destroy(d().cmp_obj);
        d().cmp_obj = nullptr;
    }
    qwrData20& d() { return f.data(); }
    qwrDisk& disk() { return f.disk; }
    qwrVarHolder* holder(uint64_t i) { return d().var_manager.GetHolderByIdcode(static_cast<int64_t>(i)); }
    uint64_t wide(uint64_t i) { return reinterpret_cast<qwrFullVarHolder*>(holder(i))->word; }
    uint16_t narrow(uint64_t i) { return holder(i)->bits; }

    filetest::OpenedFile f;
};

// Turns the narrow holders of on-demand chain reading on while it lives.
class ForceNarrowHolders {
public:
    ForceNarrowHolders() { qwrSingleton::GetInstance()->forceEnableOnDemandMaxVCChain = 1; }
    ~ForceNarrowHolders() { qwrSingleton::GetInstance()->forceEnableOnDemandMaxVCChain = 0; }
};

const char* FormName(ChainLogForm f) {
    return f == ChainLogForm::Plain ? "plain" : f == ChainLogForm::Compressed ? "compressed" : "tabled";
}

// ---- entries ------------------------------------------------------------------------------------

TEST(ChainLog, EntrySizes) {
    struct Row {
        uint8_t minor;
        bool off8;
        uint8_t splits;
        uint32_t size;
    };
    const Row rows[] = {{2, false, 0, 4}, {2, false, 3, 5}, {3, false, 0, 5}, {3, false, 1, 6},
                        {2, true, 0, 8},  {3, true, 0, 9},  {3, true, 3, 10}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "2." << int(r.minor) << (r.off8 ? " 8-byte" : " 4-byte") << " splits "
                                        << int(r.splits));
        qwrData20 d;
        d.version = 20 + r.minor;
        d.flush_hdr.vc_chain_is_8b = r.off8 ? 1 : 0;
        d.extend_close_hdr.number_of_vc_qwax = r.splits;
        qwrDisk disk;
        disk.magic = QWAX_MAGIC_20;
        disk.data20 = &d;
        EXPECT_EQ(disk.GetOneVCChainEntrySize(), r.size);
        disk.data20 = nullptr;
    }
}

// One entry into both holder widths, and the split-file test.
TEST(ChainLog, EntryIntoHolders) {
    qwrData20 d;
    d.version = 23;
    d.flush_hdr.vc_chain_is_8b = 1;
    d.extend_close_hdr.number_of_vc_qwax = 2;
    qwrDisk disk;
    disk.magic = QWAX_MAGIC_20;
    disk.data20 = &d;
    const ChainLogLayout layout{true, true, true};
    const Bytes bytes = EncodeChainLogEntries({{0xABCDEF, 0x05, 2}, {0, 0x00, 1}}, layout, kReversedOrder);

    qwrCursor cur(bytes.data(), bytes.size(), kReversedOrder);
    qwrFullVarHolder wide{0x0004};  // holder bit 2 is kept
    bool changed = false;
    EXPECT_TRUE(disk.ReadOneVCChainEntry(&wide, cur, &changed, 0));
    EXPECT_EQ(wide.word, (uint64_t{0xABCDEF} << 12) | 0x4 | 0x2 | 0x1 | (2u << 4));
    EXPECT_TRUE(changed);
    EXPECT_EQ(d.svc.has_glitch, 1);
    EXPECT_EQ(cur.pos(), 10u);
    qwrVarHolder narrow{0x1000};  // an offset of 0 takes the on-disk bit away
    EXPECT_TRUE(disk.ReadOneVCChainEntry(&narrow, cur, 0));
    EXPECT_EQ(narrow.bits, 1u << 4);

    // Entries of split file 1's log: the one naming file 2 changes nothing.
    qwrCursor cur1(bytes.data(), bytes.size(), kReversedOrder);
    qwrFullVarHolder other{0x7 << 4};
    EXPECT_FALSE(disk.ReadOneVCChainEntry(&other, cur1, &changed, 1));
    EXPECT_EQ(other.word, 0x70u);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(disk.ReadOneVCChainEntry(&other, cur1, &changed, 1));
    EXPECT_EQ(other.word, 0x10u);
    // An entry cut short fails.
    qwrCursor cut(bytes.data(), 9, kReversedOrder);
    EXPECT_FALSE(disk.ReadOneVCChainEntry(&wide, cut, nullptr, 0));
    disk.data20 = nullptr;
}

// ---- the whole log --------------------------------------------------------------------------------

// Every storage form, byte order and entry kind gives the same holders.
TEST(ChainLog, StorageFormsGiveIdenticalHolders) {
    const ChainLogLayout layouts[] = {{false, false, false}, {false, true, false}, {false, true, true},
                                      {true, true, false},   {true, true, true},   {true, false, true}};
    const unsigned configs[] = {0, 4, 9, 14};  // header LZO1B; LZO1X; two-stage LZO1B + checksum; zlib > LZO1B + checksum
    const ChainLogForm forms[] = {ChainLogForm::Plain, ChainLogForm::Compressed, ChainLogForm::CompressedTable};
    unsigned row = 0;
    for (const ChainLogLayout& layout : layouts) {
        const std::vector<ChainLogEntry> entries = SampleEntries(53, layout);
        for (auto [oname, order] : kOrders) {
            for (ChainLogForm form : forms) {
                const LogShape s = Shape(order, layout, form, configs[row++ % 4]);
                SCOPED_TRACE(testing::Message() << oname << " " << FormName(form) << " config " << s.config << " entry size "
                                                << layout.entry_size() << (layout.flags ? "" : " (2.2)"));
                qwrtest::TempDir dir;
                Reader r(LogFile(dir, "w.qwax", s, entries));
                ASSERT_EQ(r.disk().GetOneVCChainEntrySize(), layout.entry_size());
                ASSERT_EQ(r.disk().ReadMaxStartVCChainLogUOff(), 0);
                for (size_t i = 0; i < entries.size(); ++i) ASSERT_EQ(r.wide(i), WideWord(entries[i], layout)) << i;
                EXPECT_EQ(r.d().svc.has_glitch, layout.flags ? 1 : 0);
                // A finished file is read once.
                EXPECT_FALSE(r.disk().NeedToReloadMaxStartVCChainLogUOff());
                r.holder(0)->bits = 0xFFF;
                EXPECT_EQ(r.disk().ReadMaxStartVCChainLogUOff(), 0);
                EXPECT_EQ(r.holder(0)->bits, 0xFFF);
                // The borrowed scan buffer is back to value-change blocks.
                if (form != ChainLogForm::Plain && s.config != 0) {
                    const qwrBlkCfgRow* vc = qwrGetBlkCfgRow(s.config, QWR_SBUF_TYPE_VC);
                    ASSERT_NE(r.d().chain_log.vc_sbuf, nullptr);
                    EXPECT_EQ(r.d().chain_log.vc_sbuf->blk_size, qwrBlkGeometryTable[vc->geometry].blk_size);
                    EXPECT_EQ(r.d().chain_log.vc_sbuf->is_dcmp, 0);
                }
            }
        }
    }
}

// Narrow holders (on-demand chain reading): the whole log marks the vars
// with value changes on disk; single entries are read on demand.
TEST(ChainLog, NarrowHoldersAndEntriesOnDemand) {
    ForceNarrowHolders narrow;
    const ChainLogLayout layout{true, true, true};
    const std::vector<ChainLogEntry> entries = SampleEntries(40, layout);
    for (ChainLogForm form : {ChainLogForm::Plain, ChainLogForm::CompressedTable, ChainLogForm::Compressed}) {
        for (auto [oname, order] : kOrders) {
            SCOPED_TRACE(testing::Message() << FormName(form) << " " << oname);
            const LogShape s = Shape(order, layout, form);
            qwrtest::TempDir dir;
            Reader r(LogFile(dir, "n.qwax", s, entries));
            if (form == ChainLogForm::Compressed) {
                // Without a table entries cannot be read on demand: wide holders.
                EXPECT_EQ(r.d().var_manager.wideHolders, 1);
                qwrFullVarHolder h{0};
                EXPECT_EQ(r.disk().ReadOneMaxStartVCChainLogUOff(1, &h, 0), -1);
                continue;
            }
            ASSERT_EQ(r.d().var_manager.wideHolders, 0);
            ASSERT_EQ(r.disk().ReadMaxStartVCChainLogUOff(), 0);
            for (size_t i = 0; i < entries.size(); ++i) ASSERT_EQ(r.narrow(i), NarrowBits(entries[i], layout)) << i;
            EXPECT_EQ(r.narrow(3), NarrowBits(entries[3], layout));
            EXPECT_EQ(r.narrow(3) & 0x1000, 0);  // offset 0: no value changes on disk
            for (int64_t i : {39, 0, 17, 20, 21, 3}) {
                qwrFullVarHolder h{0};
                ASSERT_EQ(r.disk().ReadOneMaxStartVCChainLogUOff(i, &h, 0), 0) << i;
                EXPECT_EQ(h.word, WideWord(entries[static_cast<size_t>(i)], layout)) << i;
            }
            qwrFullVarHolder h{0};
            EXPECT_EQ(r.disk().ReadOneMaxStartVCChainLogUOff(40, &h, 0), -1);  // beyond the maximum idcode
            EXPECT_EQ(r.disk().ReadOneMaxStartVCChainLogUOff(-1, &h, 0), -1);
            EXPECT_EQ(h.word, 0u);
        }
    }
}

// On-demand entries of a split value-change file's own log.
TEST(ChainLog, OnDemandEntryOfSplitFile) {
    const ChainLogLayout layout{false, true, true};
    const std::vector<ChainLogEntry> main = SampleEntries(20, layout);
    std::vector<ChainLogEntry> own = main;
    for (ChainLogEntry& e : own) e.offset += 0x100;
    for (ChainLogForm form : {ChainLogForm::Plain, ChainLogForm::CompressedTable}) {
        for (auto [oname, order] : kOrders) {
            SCOPED_TRACE(testing::Message() << FormName(form) << " " << oname);
            const LogShape s = Shape(order, layout, form);
            qwrtest::TempDir dir;
            const std::string path = LogFile(dir, "s.qwax", s, main);
            // Split file 1: its header, then its log at offset 4096.
            VcSplitHeader sh(order);
            sh.part().set(vc_split::chain_off, 4096);
            Bytes split = sh.encode();
            const Bytes log = EncodeLog(s, LogHeader(s, own.size()), own);
            split.insert(split.end(), log.begin(), log.end());
            WriteBytes(SplitVcFileName(path, 1), split);

            Reader r(path);
            ASSERT_EQ(r.disk().AllocVCQwaxBlkData(1), 0);
            r.d().vc_qwax_blk_data[0].fd = vfdOpen(SplitVcFileName(path, 1).c_str(), O_RDONLY, 0, nullptr);
            for (int64_t i : {0, 7, 19}) {
                qwrFullVarHolder h{0};
                ASSERT_EQ(r.disk().ReadOneMaxStartVCChainLogUOff(i, &h, 1), 0);
                EXPECT_EQ(h.word, WideWord(own[static_cast<size_t>(i)], layout));
                ASSERT_EQ(r.disk().ReadOneMaxStartVCChainLogUOff(i, &h, 0), 0);
                EXPECT_EQ(h.word, WideWord(main[static_cast<size_t>(i)], layout));
            }
            qwrFullVarHolder h{0};
            EXPECT_EQ(r.disk().ReadOneMaxStartVCChainLogUOff(1, &h, 2), -1);  // split file 2 is not open
        }
    }
}

// A load that asks for a few vars reads their entries alone, each into its
// holder as the whole read sets it; a whole read later fills the rest alike.
// Where single entries cannot be read (a compressed log without a table),
// the preparation reads the whole log.
TEST(ChainLog, EntriesOfAskedVarsAloneAsTheWholeReadGivesThem) {
    const ChainLogLayout layouts[] = {{false, true, false}, {true, true, true}, {true, false, false}};
    const std::vector<int64_t> asked = {17, 0, 52, 17, 3};  // 17 twice; 3 has offset 0
    for (const ChainLogLayout& layout : layouts) {
        const std::vector<ChainLogEntry> entries = SampleEntries(53, layout);
        for (ChainLogForm form : {ChainLogForm::Plain, ChainLogForm::CompressedTable, ChainLogForm::Compressed}) {
            for (bool narrow : {false, true}) {
                SCOPED_TRACE(testing::Message() << FormName(form) << " entry size " << layout.entry_size()
                                                << (narrow ? " narrow holders" : ""));
                std::unique_ptr<ForceNarrowHolders> force;
                if (narrow) force = std::make_unique<ForceNarrowHolders>();
                qwrtest::TempDir dir;
                Reader r(LogFile(dir, "a.qwax", Shape(kOrders[1].second, layout, form), entries));
                auto expected = [&](size_t i) -> uint64_t {
                    const bool wide = r.d().var_manager.wideHolders != 0;
                    return wide ? WideWord(entries[i], layout) : NarrowBits(entries[i], layout);
                };
                auto holderOf = [&](size_t i) -> uint64_t {
                    return r.d().var_manager.wideHolders ? r.wide(i) : r.narrow(i);
                };
                ASSERT_EQ(r.disk().PrepareMaxStartVCChainEntries(), 0);
                if (form == ChainLogForm::Compressed) {
                    EXPECT_EQ(r.d().chain_log.log_read, 1);
                    EXPECT_EQ(r.d().chain_log.entries_read, entries.size());
                    for (size_t i = 0; i < entries.size(); ++i) ASSERT_EQ(holderOf(i), expected(i)) << i;
                    continue;
                }
                EXPECT_EQ(r.d().chain_log.log_read, 0);
                EXPECT_EQ(r.d().chain_log.entries_read, 0u);
                for (int64_t i : asked) ASSERT_EQ(r.disk().ReadMaxStartVCChainEntryOf(i), 0) << i;
                // Idcodes without an entry are left alone, as by the whole read.
                EXPECT_EQ(r.disk().ReadMaxStartVCChainEntryOf(53), 0);
                EXPECT_EQ(r.disk().ReadMaxStartVCChainEntryOf(-1), 0);
                EXPECT_EQ(r.d().chain_log.entries_read, asked.size());
                for (size_t i = 0; i < entries.size(); ++i) {
                    const bool wasAsked = std::find(asked.begin(), asked.end(), int64_t(i)) != asked.end();
                    ASSERT_EQ(holderOf(i), wasAsked ? expected(i) : 0u) << i;
                }
                ASSERT_EQ(r.disk().ReadMaxStartVCChainLogUOff(), 0);
                for (size_t i = 0; i < entries.size(); ++i) ASSERT_EQ(holderOf(i), expected(i)) << i;
                EXPECT_EQ(r.d().svc.has_glitch, layout.flags ? 1 : 0);
                // Whole now: nothing is read one by one any more.
                const uint64_t before = r.d().chain_log.entries_read;
                EXPECT_EQ(r.disk().ReadMaxStartVCChainEntryOf(5), 0);
                EXPECT_EQ(r.d().chain_log.entries_read, before);
            }
        }
    }
}

// Many vars asked one by one end in one whole read; a damaged entry fails
// alone, with the whole read's warning.
TEST(ChainLog, ManySingleEntriesTurnIntoTheWholeReadAndDamageFailsTheEntry) {
    const ChainLogLayout layout{true, true, false};
    const std::vector<ChainLogEntry> entries = SampleEntries(1500, layout);
    {
        qwrtest::TempDir dir;
        Reader r(LogFile(dir, "m.qwax", Shape(kHostOrder, layout, ChainLogForm::Plain), entries));
        ASSERT_EQ(r.disk().PrepareMaxStartVCChainEntries(), 0);
        int64_t i = 0;
        while (r.d().chain_log.log_read == 0 && i < 1500) ASSERT_EQ(r.disk().ReadMaxStartVCChainEntryOf(i++), 0);
        EXPECT_EQ(i, 1025);
        EXPECT_EQ(r.d().chain_log.entries_read, 1024u + entries.size());
        for (size_t k = 0; k < entries.size(); ++k) ASSERT_EQ(r.wide(k), WideWord(entries[k], layout)) << k;
    }
    for (ChainLogForm form : {ChainLogForm::Plain, ChainLogForm::CompressedTable}) {
        SCOPED_TRACE(FormName(form));
        qwrtest::TempDir dir;
        // The plain log cut in the last entry; the tabled log's last block flipped under its checksum.
        auto damage = [form](Bytes& b) {
            if (form == ChainLogForm::Plain) b.resize(b.size() - 5);
            else b[static_cast<size_t>(qwrLoadRaw<uint64_t>(b.data())) - 3] ^= 0x01;
        };
        Reader r(LogFile(dir, "d.qwax", Shape(kHostOrder, layout, form), entries, damage));
        ASSERT_EQ(r.disk().PrepareMaxStartVCChainEntries(), 0);
        ASSERT_EQ(r.disk().ReadMaxStartVCChainEntryOf(2), 0);
        EXPECT_EQ(r.wide(2), WideWord(entries[2], layout));
        const std::string warnings = Warnings([&] { EXPECT_EQ(r.disk().ReadMaxStartVCChainEntryOf(1499), -1); });
        EXPECT_NE(warnings.find("Failed to read max_start_vcchain from file."), std::string::npos) << warnings;
        EXPECT_EQ(r.wide(1499), 0u);
    }
}

// ---- the block reader --------------------------------------------------------------------------------

// A block area of 25 records of 9 bytes in blocks of 10 (the last one short).
TEST(ChainBlockReaderTest, SequentialAndRandomRecords) {
    const ChainLogLayout layout{true, true, false};
    const std::vector<ChainLogEntry> entries = SampleEntries(25, layout);
    const Bytes plain = EncodeChainLogEntries(entries, layout, kHostOrder);
    for (unsigned config : {8u, 9u}) {  // two-stage LZO1B without and with checksums
        SCOPED_TRACE(testing::Message() << "config " << config);
        Header20 h;
        h.fixed().set(hdr_fixed::blk_config_num, config);
        const BlockSpec side = SideRow(h);
        ASSERT_EQ(side.checksum, config == 9);
        const Bytes area = EncodeChainLog(entries, layout, kHostOrder, ChainLogForm::CompressedTable, side, 10);
        qwrtest::TempDir dir;
        Bytes file(100, 0xEE);
        file.insert(file.end(), area.begin(), area.end());
        const std::string path = Put(dir, "area", file);
        const int fd = vfdOpen(path.c_str(), O_RDONLY, 0, nullptr);
        ASSERT_GE(fd, 0);
        qwrDisk disk;
        qwCmpObj* cmp = qwCmpObj_Create();
        std::vector<uint8_t> buf(QWR_CHAIN_BUF_SIZE);
        qwrBlkCfgRow row{};
        row.stages = 2;
        row.checksum = config == 9 ? 1 : 0;

        // Sequential, without the table: block 0 gives the records per block.
        ChainBlockReader seq;
        seq.Init(fd, buf.data(), cmp, &disk, 9, row);
        ASSERT_EQ(vfdLseek(fd, 100, SEEK_SET), 100);
        ASSERT_EQ(seq.StartSequential(), 0);
        EXPECT_EQ(seq.records_per_block, 10u);
        for (size_t i = 0; i < 25; ++i) {
            const uint8_t* rec = nullptr;
            ASSERT_EQ(seq.NextRecord(&rec), 0) << i;
            EXPECT_EQ(Bytes(rec, rec + 9), Bytes(plain.begin() + i * 9, plain.begin() + i * 9 + 9)) << i;
        }

        // The table: positions of the three length words.
        ChainBlockReader r;
        r.Init(fd, buf.data(), cmp, &disk, 9, row);
        ASSERT_EQ(vfdLseek(fd, 100, SEEK_SET), 100);
        int64_t* pos = nullptr;
        uint32_t count = 0, perBlock = 0;
        ASSERT_EQ(r.LoadTable(&pos, &count, &perBlock), 0);
        ASSERT_EQ(count, 3u);
        EXPECT_EQ(perBlock, 10u);
        EXPECT_EQ(pos[0], 108);
        EXPECT_EQ(pos[1], pos[0] + 4 + qwrLoadRaw<uint32_t>(file.data() + pos[0]));
        EXPECT_EQ(vfdLseek(fd, 0, SEEK_CUR), static_cast<int64_t>(file.size()));  // behind the table

        // With the table the sequence ends after the last block.
        ASSERT_EQ(vfdLseek(fd, 100, SEEK_SET), 100);
        ASSERT_EQ(r.StartSequential(), 0);
        const uint8_t* rec = nullptr;
        for (size_t i = 0; i < 25; ++i) ASSERT_EQ(r.NextRecord(&rec), 0);
        EXPECT_EQ(Bytes(rec, rec + 9), Bytes(plain.end() - 9, plain.end()));
        EXPECT_NE(Warnings([&] { EXPECT_EQ(r.NextRecord(&rec), -1); }), "");

        // Random: the last record of block 2 loads block 2 only; the next
        // record of block 2 is served from the buffer (the file's copy of
        // the block is damaged in between).
        ASSERT_EQ(vfdLseek(fd, 50, SEEK_SET), 50);
        ASSERT_EQ(r.BeginRandomAccess(), 0);
        ASSERT_EQ(r.RecordAt(24, &rec), 0);
        EXPECT_EQ(Bytes(rec, rec + 9), Bytes(plain.end() - 9, plain.end()));
        EXPECT_EQ(r.current_block, 2);
        {
            const int wfd = open(path.c_str(), O_WRONLY);
            const Bytes huge = {0x00, 0x00, 0x30, 0x00};
            ASSERT_EQ(pwrite(wfd, huge.data(), huge.size(), pos[2]), 4);
            close(wfd);
        }
        ASSERT_EQ(r.RecordAt(20, &rec), 0);
        EXPECT_EQ(Bytes(rec, rec + 9), Bytes(plain.begin() + 180, plain.begin() + 189));
        // Record 25 lies in block 2's index range, beyond its records;
        // record 30 in no block.
        EXPECT_NE(Warnings([&] { EXPECT_EQ(r.RecordAt(25, &rec), -1); }), "");
        EXPECT_EQ(rec, nullptr);
        EXPECT_NE(Warnings([&] { EXPECT_EQ(r.RecordAt(30, &rec), -1); }), "");
        ASSERT_EQ(r.RecordAt(13, &rec), 0);
        EXPECT_EQ(Bytes(rec, rec + 9), Bytes(plain.begin() + 117, plain.begin() + 126));
        // Block 2 again, now damaged in the file.
        EXPECT_EQ(Warnings([&] { EXPECT_EQ(r.RecordAt(21, &rec), -1); }),
                  "*WARN* Insufficient buffer size for decompression\n");
        ASSERT_EQ(r.EndRandomAccess(), 0);
        EXPECT_EQ(vfdLseek(fd, 0, SEEK_CUR), 50);

        qwrFree(pos);
        qwCmpObj_Destroy(cmp);
        vfdClose(fd);
    }
}

// A block table of no blocks is a table: a record read through it is beyond
// its blocks, a damage of the file, and not a reader used without its table
// (an internal-consistency failure, which ends the process in the modes
// that make such checks fatal).
TEST(ChainBlockReaderTest, DISABLED_EmptyTableChild) {
    qwrtest::TempDir dir;
    Bytes file(20, 0xEE);
    const Bytes area = ByteWriter().raw64(8).raw32(0).raw32(9).take();  // the table right behind the head
    file.insert(file.end(), area.begin(), area.end());
    const std::string path = Put(dir, "empty", file);
    const int fd = vfdOpen(path.c_str(), O_RDONLY, 0, nullptr);
    ASSERT_GE(fd, 0);
    qwrDisk disk;
    std::vector<uint8_t> buf(QWR_CHAIN_BUF_SIZE);
    ChainBlockReader r;
    r.Init(fd, buf.data(), nullptr, &disk, 9, qwrBlkCfgRow{});
    ASSERT_EQ(vfdLseek(fd, 20, SEEK_SET), 20);
    int64_t* pos = nullptr;
    uint32_t count = 7, perBlock = 0;
    ASSERT_EQ(r.LoadTable(&pos, &count, &perBlock), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(perBlock, 1u);

    ASSERT_EQ(vfdLseek(fd, 3, SEEK_SET), 3);
    EXPECT_EQ(r.BeginRandomAccess(), 0);
    const uint8_t* rec = buf.data();
    EXPECT_NE(Warnings([&] { EXPECT_EQ(r.RecordAt(0, &rec), -1); }).find("beyond"), std::string::npos);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(r.EndRandomAccess(), 0);
    EXPECT_EQ(vfdLseek(fd, 0, SEEK_CUR), 3);
    // Read in sequence, the area has no first block.
    ASSERT_EQ(vfdLseek(fd, 20, SEEK_SET), 20);
    EXPECT_NE(Warnings([&] { EXPECT_EQ(r.StartSequential(), -1); }).find("beyond"), std::string::npos);

    qwrFree(pos);
    vfdClose(fd);
}

TEST(ChainBlockReaderTest, AnEmptyTableIsATableWithoutBlocks) {
    EXPECT_FRESH_PASSES(filetest::RunFresh("ChainBlockReaderTest.DISABLED_EmptyTableChild", {}));
    EXPECT_FRESH_PASSES(
        filetest::RunFresh("ChainBlockReaderTest.DISABLED_EmptyTableChild", {{"FORCE_DASSERT", "1"}}));
}

TEST(ChainBlockReaderTest, RandomAccessNeedsTable) {
    qwrDisk disk;
    ChainBlockReader r;
    uint8_t buf[16];
    r.Init(-1, buf, nullptr, &disk, 4, qwrBlkCfgRow{});
    const uint8_t* rec = reinterpret_cast<const uint8_t*>(buf);
    EXPECT_EQ(r.BeginRandomAccess(), -1);
    EXPECT_EQ(r.RecordAt(0, &rec), -1);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(r.NextRecord(&rec), -1);
}

// ---- damaged logs --------------------------------------------------------------------------------------

TEST(ChainLog, DamagedLogs) {
    const ChainLogLayout layout{true, true, false};  // 9-byte entries
    const std::vector<ChainLogEntry> entries = SampleEntries(30, layout);
    struct Row {
        const char* what;
        ChainLogForm form;
        unsigned config;
        std::function<void(Bytes&)> damage;
        std::string warning;  // a part of the warnings
    };
    auto word = [](Bytes& b, size_t at, uint32_t v) { PatchBytes(b, at, Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); };
    // The tabled area: head 8, then blocks; the table position is at 0.
    auto tableAt = [](const Bytes& b) { return static_cast<size_t>(qwrLoadRaw<uint64_t>(b.data())); };
    const Row rows[] = {
        {"plain log cut short", ChainLogForm::Plain, 9, [](Bytes& b) { b.resize(b.size() - 5); },
         "Failed to read max_start_vcchain from file."},
        {"block length above the scan buffer", ChainLogForm::Compressed, 9,
         [&](Bytes& b) { word(b, 0, 0x147001); }, "Failed to read max_start_vcchain from file."},
        {"block cut by the end of the file", ChainLogForm::Compressed, 9, [](Bytes& b) { b.resize(b.size() - 3); },
         "Decompress error: read failed"},
        {"bit flip under a checksum", ChainLogForm::Compressed, 9, [](Bytes& b) { b[6] ^= 0x10; },
         "Decompress error: checksum failed"},
        {"block that is not whole entries", ChainLogForm::Compressed, 9,
         [](Bytes& b) {
             Header20 h;
             h.fixed().set(hdr_fixed::blk_config_num, 9);
             const Bytes stored = EncodeBlock(SideRow(h), Bytes(13, 1));
             ByteWriter w(kHostOrder);
             w.word(static_cast<uint32_t>(stored.size())).bytes(stored);
             b = w.take();
         },
         "does not hold whole entries"},
        {"table count too large", ChainLogForm::CompressedTable, 9,
         [&](Bytes& b) { word(b, tableAt(b), 0x40000000); }, "does not fit the file"},
        {"table full-block bytes not a whole number of entries", ChainLogForm::CompressedTable, 9,
         [&](Bytes& b) { word(b, tableAt(b) + 4, 64); }, "does not fit the file"},
        {"table position beyond the file", ChainLogForm::CompressedTable, 9,
         [&](Bytes& b) { word(b, 0, 0x7FFFFF00); }, "outside the file"},
        {"table lengths that run past the table", ChainLogForm::CompressedTable, 9,
         [&](Bytes& b) { word(b, tableAt(b) + 8, 0x100000); }, "run past their table"},
        {"stored block length above the buffer", ChainLogForm::CompressedTable, 9,
         [&](Bytes& b) { word(b, 8, 0x200001); }, "Insufficient buffer size for decompression"},
        {"bit flip in a tabled block under a checksum", ChainLogForm::CompressedTable, 9,
         [](Bytes& b) { b[14] ^= 0x01; }, "Decompress error: checksum failed"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const LogShape s = Shape(kHostOrder, layout, r.form, r.config);
        qwrtest::TempDir dir;
        Reader rd(LogFile(dir, "d.qwax", s, entries, r.damage));
        std::string warnings = Warnings([&] { EXPECT_NE(rd.disk().ReadMaxStartVCChainLogUOff(), 0); });
        EXPECT_NE(warnings.find(r.warning), std::string::npos) << warnings;
        EXPECT_EQ(rd.d().chain_log.log_read, 0);
        EXPECT_TRUE(rd.disk().NeedToReloadMaxStartVCChainLogUOff());
    }

    // A log offset of 0 (the header) is no log.
    LogShape s;
    s.layout = layout;
    qwrtest::TempDir dir;
    File20 file(LogHeader(s, entries.size()));
    Reader rd(Put(dir, "z.qwax", file.build()));
    EXPECT_NE(Warnings([&] { EXPECT_EQ(rd.disk().ReadMaxStartVCChainLogUOff(), -1); }), "");
}

// ---- a file still being written -------------------------------------------------------------------------

// A live file: the header (n = 2, format 2.3, one session so far) and its
// ".chain" companion.
struct LiveFile {
    LiveFile(const qwrtest::TempDir& dir, const ChainLogLayout& layout, size_t idcodes) : layout(layout) {
        LogShape s;
        s.layout = layout;
        h = LogHeader(s, idcodes);
        h.set_live(1, false);
        h.flush().set(hdr_flush::total_session_count, 1);
        path = Put(dir, "live.qwax", File20(h).build());
    }
    void companion(const std::vector<ChainLogEntry>& entries, const Bytes& tail = {}, unsigned split = 0) const {
        Bytes data = EncodeChainLogEntries(entries, layout, h.order());
        data.insert(data.end(), tail.begin(), tail.end());
        WriteCompanion(split ? SplitVcFileName(path, split) : path, ".chain", h, data);
    }

    ChainLogLayout layout;
    Header20 h;
    std::string path;
};

TEST(ChainLog, LiveCompanionShorterAndLongerThanTheLog) {
    const ChainLogLayout layout{false, true, false};
    qwrtest::TempDir dir;
    LiveFile live(dir, layout, 10);
    std::vector<ChainLogEntry> entries = SampleEntries(13, layout);
    live.companion(std::vector<ChainLogEntry>(entries.begin(), entries.begin() + 6));
    Reader r(live.path);
    ASSERT_EQ(r.d().var_manager.count, uint64_t{1} << 34);

    // Six entries of ten: nothing is read yet.
    EXPECT_EQ(r.disk().ReadMaxStartVCChainLogUOff(), 0);
    for (uint64_t i = 0; i < 10; ++i) EXPECT_EQ(r.wide(i), 0u) << i;
    EXPECT_TRUE(r.disk().NeedToReloadMaxStartVCChainLogUOff());

    // Thirteen entries and a partial one: the ten of the header are read.
    live.companion(entries, Bytes{1, 2});
    ASSERT_EQ(r.disk().ReadMaxStartVCChainLogUOff(), 0);
    for (uint64_t i = 0; i < 10; ++i) EXPECT_EQ(r.wide(i), WideWord(entries[i], layout)) << i;
    EXPECT_EQ(r.wide(10), 0u);
    EXPECT_FALSE(r.disk().NeedToReloadMaxStartVCChainLogUOff());

    // The writer goes on: a second session moves var 2's chain end; vars 2
    // and 3 are loaded. Only var 2 is to be looked at again.
    for (int64_t i : {2, 3}) {
        qwrVar* v = r.d().var_manager.GetVarByIdcode(i);
        ASSERT_NE(v, nullptr);
        v->idcode = static_cast<int32_t>(i);
        v->inf |= QWR_VAR_INF_LOADED;
    }
    entries[2].offset += 0x40;
    live.companion(entries);
    EXPECT_FALSE(r.disk().NeedToReloadMaxStartVCChainLogUOff());
    r.d().flush_hdr.total_session_count = 2;  // as the header re-read of the synchronisation leaves it
    EXPECT_TRUE(r.disk().NeedToReloadMaxStartVCChainLogUOff());
    ASSERT_EQ(r.disk().ReadMaxStartVCChainLogUOff(), 0);
    EXPECT_EQ(r.wide(2), WideWord(entries[2], layout));
    EXPECT_EQ(r.d().var_manager.GetVarByIdcode(2)->inf & QWR_VAR_INF_LOADED, 0u);
    EXPECT_EQ(r.d().var_manager.GetVarByIdcode(3)->inf & QWR_VAR_INF_LOADED, QWR_VAR_INF_LOADED);
    EXPECT_FALSE(r.disk().NeedToReloadMaxStartVCChainLogUOff());

    // A companion of another file.
    Header20 other;
    other.fixed().set(hdr_fixed::birth_time, 0x1111);
    WriteCompanion(live.path, ".chain", other, EncodeChainLogEntries(entries, layout, kHostOrder));
    r.d().flush_hdr.total_session_count = 3;
    EXPECT_NE(Warnings([&] { EXPECT_EQ(r.disk().ReadMaxStartVCChainLogUOff(), -1); }), "");
    EXPECT_EQ(r.d().validity, QWR_D20_OVERWRITTEN);
}

// The companions of the split files set the chain ends of their own vars.
TEST(ChainLog, LiveSplitFileCompanions) {
    const ChainLogLayout layout{true, true, true};
    qwrtest::TempDir dir;
    LiveFile live(dir, layout, 12);
    live.h.extend_close().set(hdr_xclose::number_of_vc_qwax, 2);
    live.path = Put(dir, "live.qwax", File20(live.h).build());
    std::vector<ChainLogEntry> entries(12);
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = {0x1000 + i, 0, static_cast<uint8_t>(i % 3)};
    live.companion(entries);
    std::vector<ChainLogEntry> expect = entries;
    for (unsigned k : {1u, 2u}) {
        std::vector<ChainLogEntry> own = entries;
        for (size_t i = 0; i < own.size(); ++i) {
            own[i].offset = 0x50000 * k + i;
            if (own[i].split == k) expect[i] = own[i];
        }
        live.companion(own, {}, k);
    }
    Reader r(live.path);
    ASSERT_EQ(r.disk().ReadMaxStartVCChainLogUOff(), 0);
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(r.wide(i), WideWord(expect[i], layout)) << i;
    EXPECT_GE(r.d().chain_log.split_chain_fd[2], 0);

    // A split file without its companion fails the read.
    ::unlink((SplitVcFileName(live.path, 2) + ".chain").c_str());
    r.d().flush_hdr.total_session_count = 2;
    EXPECT_EQ(r.disk().ReadMaxStartVCChainLogUOff(), -1);
}

TEST(ChainLog, ReloadRules) {
    const ChainLogLayout layout{false, true, false};
    LogShape s;
    s.layout = layout;
    qwrtest::TempDir dir;
    Reader r(LogFile(dir, "r.qwax", s, SampleEntries(4, layout)));
    EXPECT_TRUE(r.disk().NeedToReloadMaxStartVCChainLogUOff());
    // A streamlined header file has no log to read.
    r.d().extend_close_hdr.streamlined_header = 1;
    EXPECT_FALSE(r.disk().NeedToReloadMaxStartVCChainLogUOff());
    EXPECT_EQ(r.disk().ReadMaxStartVCChainLogUOff(), 0);
    EXPECT_EQ(r.d().chain_log.log_read, 0);
    r.d().extend_close_hdr.streamlined_header = 0;
    // A file in error reads nothing.
    r.d().file_error_code = QWR_FEC_NFS_LOST;
    EXPECT_EQ(r.disk().ReadMaxStartVCChainLogUOff(), -1);
    r.d().file_error_code = QWR_FEC_OKAY;
    // An RTD member reads an uncompressed log on demand only; a compressed
    // one needs its table.
    r.d().state |= QWR_D20_STATE_RTD_KXW;
    EXPECT_EQ(r.disk().ReadMaxStartVCChainLogUOff(), 0);
    EXPECT_EQ(r.d().chain_log.log_read, 0);
    r.d().fixed_hdr.beta_cmpr_xlist = 1;
    EXPECT_EQ(Warnings([&] { EXPECT_EQ(r.disk().ReadMaxStartVCChainLogUOff(), -1); }),
              "*WARN* For RTD file, compressed chain must have chain block table for on-demand reading.\n");
}

// ---- relay points -------------------------------------------------------------------------------------------

constexpr Field kRelaySessions{"relay_sessions", 128, 4, Conv::Word};

TEST(RelayPoints, SectionOfTheLoadFromSession) {
    const size_t n = 23;
    std::vector<uint64_t> first(n), third(n);
    for (size_t i = 0; i < n; ++i) {
        first[i] = 0x100 + i;
        third[i] = i % 4 == 0 ? 0 : (uint64_t{0x3} << 32) + i;
    }
    for (auto [oname, order] : kOrders) {
        for (uint8_t widthByte : {uint8_t{1}, uint8_t{0}}) {
            SCOPED_TRACE(testing::Message() << oname << " width byte " << int(widthByte));
            const uint64_t mask = widthByte == 1 ? ~uint64_t{0} : 0xFFFFFFFFu;
            qwrtest::TempDir dir;
            Header20 h(2, order);
            h.set_version(2, 3);
            h.fixed().set(hdr_fixed::blk_config_num, 9);
            h.flush().set(hdr_flush::max_var_idcode, n - 1);
            h.extend_close().set(hdr_xclose::qwax_has_relay_point, 1).set(kRelaySessions, 3);
            File20 file(h);
            const BlockSpec side = SideRow(h);
            Bytes sections = EncodeRelaySection(1, widthByte, first, order, side, 10);
            const Bytes s3 = EncodeRelaySection(3, widthByte, third, order, side, 6);
            sections.insert(sections.end(), s3.begin(), s3.end());
            file.header().extend_close().set(hdr_xclose::relay_point_uoff, file.append(sections));
            Reader r(Put(dir, "relay.qwax", file.build()));

            // Nothing asked, or a session beyond the last one with relay points.
            EXPECT_EQ(r.disk().ReadRelayPointLogUOff(), 0);
            r.d().svc.load_from_session = 4;
            EXPECT_EQ(r.disk().ReadRelayPointLogUOff(), 0);
            EXPECT_EQ(r.wide(1), 0u);

            // Session 2 has none: those of session 3 are taken.
            r.d().svc.load_from_session = 2;
            r.holder(5)->bits = 0x25;  // the flag bits stay
            ASSERT_EQ(r.disk().ReadRelayPointLogUOff(), 0);
            for (size_t i = 0; i < n; ++i) EXPECT_EQ(r.wide(i), ((third[i] & mask) << 12) | (i == 5 ? 0x25 : 0)) << i;
            r.d().svc.load_from_session = 1;
            ASSERT_EQ(r.disk().ReadRelayPointLogUOff(), 0);
            for (size_t i = 0; i < n; ++i) EXPECT_EQ(r.wide(i) >> 12, first[i]) << i;
            EXPECT_EQ(r.d().chain_log.vc_sbuf->is_dcmp, 0);
        }
    }
}

// While the file is being written its relay points grow in the
// ".relay_point" companion, behind the data file's birth time.
TEST(RelayPoints, CompanionOfAFileBeingWritten) {
    const size_t n = 9;
    std::vector<uint64_t> first(n), second(n);
    for (size_t i = 0; i < n; ++i) {
        first[i] = 0x40 + i;
        second[i] = (uint64_t{0x2} << 32) + 0x80 + i;
    }
    for (auto [oname, order] : kOrders) {
        SCOPED_TRACE(oname);
        qwrtest::TempDir dir;
        Header20 h(2, order);
        h.set_version(2, 3);
        h.fixed().set(hdr_fixed::blk_config_num, 9);
        h.flush().set(hdr_flush::max_var_idcode, n - 1);
        h.extend_close().set(hdr_xclose::qwax_has_relay_point, 1).set(kRelaySessions, 2);
        h.set_live(1, false);
        const std::string path = Put(dir, "live.qwax", File20(h).build());
        Bytes sections = EncodeRelaySection(1, 1, first, order, SideRow(h), 4);
        const Bytes s2 = EncodeRelaySection(2, 1, second, order, SideRow(h), 5);
        sections.insert(sections.end(), s2.begin(), s2.end());
        WriteCompanion(path, ".relay_point", h, sections);
        Reader r(path);
        r.d().svc.load_from_session = 2;
        ASSERT_EQ(r.disk().ReadRelayPointLogUOff(), 0);
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(r.wide(i) >> 12, second[i]) << i;
        EXPECT_GE(r.d().svc.tmp_fd[QWAX_TMP_RELAY_POINT], 0);

        // A companion of another file is refused.
        Header20 other = h;
        other.fixed().set(hdr_fixed::birth_time, 0x1111);
        WriteCompanion(path, ".relay_point", other, sections);
        EXPECT_NE(Warnings([&] { EXPECT_EQ(r.disk().ReadRelayPointLogUOff(), -1); }), "");
        EXPECT_EQ(r.d().validity, QWR_D20_OVERWRITTEN);
    }
}

// A writer creates its ".relay_point" companion when it first has relay
// points to put there: until then a read finds none (the load from that
// session fails as for an empty companion) and the file stays usable; once
// the writer has written them they are read.
TEST(RelayPoints, CompanionNotYetWrittenLeavesTheFileUsable) {
    const size_t n = 6;
    std::vector<uint64_t> offsets(n);
    for (size_t i = 0; i < n; ++i) offsets[i] = 0x30 + i;
    struct Row {
        const char* what;
        bool created;  // the companion exists, holding only the birth time
        const char* warning;
    };
    const Row rows[] = {
        {"not yet created", false, nullptr},
        {"created, nothing written yet", true, "*WARN* No relay points of session 1 were found, the file is damaged.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        qwrtest::TempDir dir;
        Header20 h(2, kHostOrder);
        h.set_version(2, 3);
        h.fixed().set(hdr_fixed::blk_config_num, 9);
        h.flush().set(hdr_flush::max_var_idcode, n - 1);
        h.extend_close().set(hdr_xclose::qwax_has_relay_point, 1).set(kRelaySessions, 1);
        h.set_live(1, false);
        const std::string path = Put(dir, "live.qwax", File20(h).build());
        if (row.created) WriteCompanion(path, ".relay_point", h, Bytes{});
        Reader r(path);
        r.d().svc.load_from_session = 1;
        const std::string warned = Warnings([&] { EXPECT_EQ(r.disk().ReadRelayPointLogUOff(), -1); });
        if (row.created) {
            EXPECT_EQ(warned, row.warning);
        } else {
            // Nothing is damaged: there is nothing to read yet.
            EXPECT_EQ(warned.find("damaged"), std::string::npos) << warned;
        }
        EXPECT_EQ(r.d().validity, QWR_D20_VALID);
        EXPECT_TRUE(r.disk().CheckFileValidFlag());
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(r.wide(i) >> 12, 0u) << i;

        // The writer writes the relay points of session 1.
        WriteCompanion(path, ".relay_point", h, EncodeRelaySection(1, 1, offsets, kHostOrder, SideRow(h), 4));
        ASSERT_EQ(r.disk().ReadRelayPointLogUOff(), 0);
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(r.wide(i) >> 12, offsets[i]) << i;
        EXPECT_EQ(r.d().validity, QWR_D20_VALID);
    }
}

TEST(RelayPoints, DamagedSections) {
    const std::vector<uint64_t> offsets(8, 0x77);
    struct Row {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::string warning;  // "": refused without a message
    };
    const Row rows[] = {
        {"section length beyond the file", [](Bytes& b) { PatchBytes(b, 9, Bytes{0, 0, 0, 0, 0, 0, 0x10, 0}); },
         "*WARN* A relay-point section runs past the end of the file, the file is damaged.\n"},
        {"no section of the session", [](Bytes& b) { b[17 + qwrLoadRaw<uint64_t>(b.data() + 9)] = 1; },
         "*WARN* No relay points of session 2 were found, the file is damaged.\n"},
        {"block longer than the scan buffer",
         [](Bytes& b) { PatchBytes(b, 17 + qwrLoadRaw<uint64_t>(b.data() + 9) + 17, Bytes{0x01, 0x70, 0x14, 0x00}); },
         ""},
        {"block cut short", [](Bytes& b) { b.resize(b.size() - 4); }, "*WARN* Decompress error: read failed"},
        {"block of a partial entry", [](Bytes& b) {
             Header20 h;
             h.fixed().set(hdr_fixed::blk_config_num, 9);
             const Bytes stored = EncodeBlock(SideRow(h), Bytes(6, 1));
             ByteWriter w(kHostOrder);
             w.word(2).word(0).u8(1).unit(4 + stored.size()).word(static_cast<uint32_t>(stored.size())).bytes(stored);
             b.resize(17 + qwrLoadRaw<uint64_t>(b.data() + 9));
             const Bytes s = w.take();
             b.insert(b.end(), s.begin(), s.end());
         },
         "*WARN* A relay-point block of 6 bytes does not hold whole entries, the file is damaged.\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        qwrtest::TempDir dir;
        Header20 h;
        h.set_version(2, 3);
        h.fixed().set(hdr_fixed::blk_config_num, 9);
        h.flush().set(hdr_flush::max_var_idcode, offsets.size() - 1);
        h.extend_close().set(kRelaySessions, 2);
        File20 file(h);
        Bytes sections = EncodeRelaySection(1, 1, offsets, kHostOrder, SideRow(h), 8);
        const Bytes s2 = EncodeRelaySection(2, 1, offsets, kHostOrder, SideRow(h), 8);
        sections.insert(sections.end(), s2.begin(), s2.end());
        r.damage(sections);
        file.header().extend_close().set(hdr_xclose::relay_point_uoff, file.append(sections));
        Reader rd(Put(dir, "bad.qwax", file.build()));
        rd.d().svc.load_from_session = 2;
        EXPECT_EQ(Warnings([&] { EXPECT_EQ(rd.disk().ReadRelayPointLogUOff(), -1); }), r.warning);
    }
}

// ---- dump-off ranges ----------------------------------------------------------------------------------------

TEST(DumpOffRanges, ArrayFollowsTheCount) {
    qwrtest::TempDir dir;
    Header20 h;
    File20 file(h);
    file.append(Bytes(4096, 0));
    filetest::OpenedFile f(Put(dir, "r.qwax", file.build()));
    qwrChainLogData& c = f.data().chain_log;
    EXPECT_EQ(f.disk.CheckAndGetEnoughDumpOffRangeArr(), 0);
    EXPECT_EQ(c.dump_off_ranges, nullptr);
    EXPECT_EQ(c.dump_off_count, 0u);
    f.data().flush_hdr.dump_off_count = 5;
    ASSERT_EQ(f.disk.CheckAndGetEnoughDumpOffRangeArr(), 0);
    ASSERT_NE(c.dump_off_ranges, nullptr);
    EXPECT_EQ(c.dump_off_count, 5u);
    c.dump_off_ranges[4].end = qwaxXTag{1, 2};
    f.data().flush_hdr.dump_off_count = 7;
    ASSERT_EQ(f.disk.CheckAndGetEnoughDumpOffRangeArr(), 0);
    EXPECT_EQ(c.dump_off_count, 7u);
    EXPECT_EQ(c.dump_off_ranges[4].end.L, 0u);  // a new, zeroed array
    EXPECT_EQ(c.dump_off_ranges[6].begin.H, 0u);
    // More ranges than the file could record.
    f.data().flush_hdr.dump_off_count = 0xFFFFFFF0u;
    EXPECT_NE(Warnings([&] { EXPECT_EQ(f.disk.CheckAndGetEnoughDumpOffRangeArr(), 0); }), "");
    EXPECT_EQ(c.dump_off_ranges, nullptr);
    EXPECT_EQ(c.dump_off_count, 0u);
}

}  // namespace
