// Region data through the reader object: a file whose region var records,
// per time and sequence number, a kind byte and a 32-bit region value; the
// look-ups by time and sequence number and the extent of a record move the
// object's region handle.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "qwrVCIterOne.h"
#include "writers/vcdump_fixture.h"

namespace {

using namespace dumptest;

struct Record {
    uint64_t time;
    uint32_t seq;
    uint8_t kind;
    uint32_t value;
};

// Kind and value at times 10 (seq 1), 20 (seq 5 and 9) and 30 (seq 12).
const std::vector<Record> kRecords = {{10, 1, 1, 100}, {20, 5, 2, 200}, {20, 9, 3, 300}, {30, 12, 4, 400}};

class Region : public ::testing::Test {
protected:
    void SetUp() override {
        VcFileOptions o;
        o.seq_nums = true;
        file_ = std::make_unique<DumpFile>(kHostOrder, o);
        file_->header().flush().set(hdr_flush::has_region, 1);
        file_->Tree({MakeVar("region", 1, kVarInteger, 39, 0, 2)});
        std::vector<VcChange> changes;
        for (const Record& r : kRecords) {
            const Bytes v = {r.kind, static_cast<uint8_t>(r.value), static_cast<uint8_t>(r.value >> 8),
                             static_cast<uint8_t>(r.value >> 16), static_cast<uint8_t>(r.value >> 24)};
            changes.push_back(BusValue(r.time, v, r.seq));
        }
        file_->vc().begin_session(0, 100);
        file_->vc().add_node(1, {{BusRun(4, 5, changes, 2)}});
        file_->vc().end_session();
        file_->Open();
    }
    void TearDown() override { file_.reset(); }
    qwrRealObject* obj() { return file_->obj(); }
    std::unique_ptr<DumpFile> file_;
};

TEST_F(Region, RecordByTimeAndSequenceNumber) {
    ASSERT_EQ(obj()->qwrHasRegion(), 1);
    ASSERT_EQ(obj()->GetRegionIdcode(), 1);
    struct Row {
        uint32_t time, seq;
        int kind;
        unsigned value;
    };
    // At time 20 (records 5 and 9): 7 gives record 5, 3 the record in force
    // before that time, 9 and more record 9; a time without a change kind 5.
    const Row rows[] = {{20, 7, 2, 200}, {20, 3, 1, 100}, {20, 9, 3, 300}, {20, 50, 3, 300},
                        {25, 1, 5, 0},   {30, 12, 4, 400}, {10, 1, 1, 100}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.time << " " << r.seq);
        qwaxRegionType kind = static_cast<qwaxRegionType>(0);
        unsigned value = 77;
        ASSERT_EQ(obj()->GetRegionDataBySeqNum(uint2{0, r.time}, r.seq, kind, value), 0);
        EXPECT_EQ(static_cast<int>(kind), r.kind);
        EXPECT_EQ(value, r.value);
    }
}

TEST_F(Region, ExtentOfARecord) {
    struct Row {
        uint32_t time;
        int kind;
        unsigned value;
        qwaxRC rc;
        unsigned max;
    };
    // The first of two records at one time ends one before the second; the
    // last has no end at that time; kind 5 with value 0 answers 1 at once.
    const Row rows[] = {{20, 2, 200, 0, 8}, {20, 3, 300, 0, 0xFFFFFFFFu}, {20, 5, 0, 0, 1}, {20, 4, 400, -1, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.kind << " " << r.value);
        unsigned max = 12345;
        EXPECT_EQ(obj()->qwrGetMaxSeqNumByRegionData(uint2{0, r.time}, static_cast<qwaxRegionType>(r.kind), r.value,
                                                     max),
                  r.rc);
        if (r.rc == 0) {
            EXPECT_EQ(max, r.max);
        }
    }
}

// A region var whose values are shorter than a kind byte and a 32-bit
// region value (a damaged file): no record is made up of the bytes behind
// a value; every look-up fails with its failure code. What counts is the
// size of the values as read, not the width the var is declared with.
TEST(RegionDamaged, ValuesTooShortForARecordAreRefused) {
    struct Row {
        int32_t declared_bits;  // [declared_bits-1:0], one byte per bit
        uint32_t value_bytes;   // of the values written
    } rows[] = {{1, 1}, {2, 2}, {4, 4}, {8, 4}, {1, 5}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.declared_bits << " bits, values of " << row.value_bytes);
        const bool whole = row.value_bytes >= 5;
        VcFileOptions o;
        o.seq_nums = true;
        DumpFile f(kHostOrder, o);
        f.header().flush().set(hdr_flush::has_region, 1);
        f.Tree({MakeVar("region", 1, kVarInteger, row.declared_bits - 1, 0, 0)});
        std::vector<VcChange> changes;
        for (const Record& r : kRecords) {
            Bytes v = {r.kind, static_cast<uint8_t>(r.value), static_cast<uint8_t>(r.value >> 8),
                       static_cast<uint8_t>(r.value >> 16), static_cast<uint8_t>(r.value >> 24)};
            v.resize(row.value_bytes);
            changes.push_back(BusValue(r.time, v, r.seq));
        }
        f.vc().begin_session(0, 100);
        f.vc().add_node(1, {{BusRun(4, row.value_bytes, changes, 2)}});
        f.vc().end_session();
        f.Open();
        qwrRealObject* obj = f.obj();
        ASSERT_EQ(obj->qwrHasRegion(), 1);
        for (const Record& r : kRecords) {
            SCOPED_TRACE(r.time);
            qwaxRegionType kind = static_cast<qwaxRegionType>(0);
            unsigned value = 77;
            EXPECT_EQ(obj->GetRegionDataBySeqNum(uint2{0, static_cast<uint32_t>(r.time)}, r.seq, kind, value),
                      whole ? 0 : -1);
            if (whole) {
                EXPECT_EQ(static_cast<int>(kind), r.kind);
                EXPECT_EQ(value, r.value);
            }
            unsigned max = 12345;
            EXPECT_EQ(obj->qwrGetMaxSeqNumByRegionData(uint2{0, static_cast<uint32_t>(r.time)},
                                                       static_cast<qwaxRegionType>(r.kind), r.value, max),
                      whole ? 0 : -1);
            qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(1);
            ASSERT_NE(h, nullptr);
            uint2 x{0, static_cast<uint32_t>(r.time)};
            EXPECT_EQ(h->qwrGotoXTagRegion(&x, r.value, static_cast<qwaxRegionType>(r.kind)), whole ? 0 : -1);
            h->qwrFree();
        }
    }
}

}  // namespace
