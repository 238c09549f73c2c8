// Chain records of 2.0-2.2 files whose delta and value-change offsets take
// the 8-byte width (files beyond 4 GiB write them so): read by the 64-bit
// chain walk in each byte order and loaded values compared with the ones
// written. The word order of an 8-byte field is the reading machine's (low
// word first after the byte reversal), whatever endian type the writer put
// in the fixed header. The 32-bit walk refuses the 8-byte width.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using Change = qwrtest::ByteChange;
std::vector<Change> Walk(qwrObject* obj, int idcode) { return qwrtest::WalkByteChanges(obj, idcode, 999); }

struct Form {
    const char* name;
    uint32_t order;
    uint8_t endian_type;  // the writer's, fixed header byte 69
    bool wide_log;        // 8-byte chain log (the 64-bit walk)
    bool loads;
};

TEST(OldChainRecords, EightByteOffsetFields) {
    const Form forms[] = {
        {"Host", qwaxgen::kHostOrder, 1, true, true},
        {"HostWriterBigEndian", qwaxgen::kHostOrder, 2, true, true},
        {"Reversed", qwaxgen::kReversedOrder, 2, true, true},
        {"ReversedWriterLittleEndian", qwaxgen::kReversedOrder, 1, true, true},
        {"HalfSwap", qwaxgen::kHalfSwapOrder, 2, true, true},
        {"ThirtyTwoBitWalk", qwaxgen::kHostOrder, 1, false, false},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        qwaxgen::File20 file{qwaxgen::Header20(2, f.order)};
        file.header().set_version(2, 2);
        file.header().fixed().set(qwaxgen::hdr_fixed::endian_type, f.endian_type);
        qwaxgen::VcFileOptions o;
        o.max_idcode = 2;
        o.chain_log_8b = f.wide_log;
        qwaxgen::VcFileBuilder vc(file, o);
        qwaxgen::NavOptions wide;
        wide.delta_code = wide.vc_off_code = 3;
        std::vector<Change> want1, want2;
        for (uint32_t s = 0; s < 3; ++s) {
            const uint64_t t0 = 100 + 100 * s;
            vc.begin_session(t0, t0 + 60);
            const std::vector<Change> w1 = {{t0, static_cast<uint8_t>(s & 1)}, {t0 + 30, static_cast<uint8_t>(2 + (s & 1))}};
            const std::vector<Change> w2 = {{t0 + 7, static_cast<uint8_t>(1 - (s & 1))}};
            vc.add_node(1, {{qwaxgen::ScalarRun({qwaxgen::Scalar(w1[0].t, w1[0].v), qwaxgen::Scalar(w1[1].t, w1[1].v)})}},
                        wide);
            vc.add_node(2, {{qwaxgen::ScalarRun({qwaxgen::Scalar(w2[0].t, w2[0].v)})}}, wide);
            vc.end_session();
            want1.insert(want1.end(), w1.begin(), w1.end());
            want2.insert(want2.end(), w2.begin(), w2.end());
        }
        vc.finish();
        qwrtest::TempDir dir;
        std::string path = dir.file("old.qwax");
        file.write(path);
        qwrObject* obj = qwrObject::qwrOpen3(path.data());
        ASSERT_NE(obj, nullptr);
        ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrAddToSignalList(2, nullptr, nullptr), 0);
        if (!f.loads) {
            EXPECT_NE(obj->qwrLoadSignals(), 0);
        } else if (const qwaxRC rc = obj->qwrLoadSignals(); rc != 0) {
            ADD_FAILURE() << "load: " << rc;
        } else {
            EXPECT_EQ(Walk(obj, 1), want1);
            EXPECT_EQ(Walk(obj, 2), want2);
        }
        obj->qwrClose();
    }
}

}  // namespace
