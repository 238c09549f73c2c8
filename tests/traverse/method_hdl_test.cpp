// Handles of method recordings on files whose tree holds a method var
// (type 29): the handle on its begin var (one value change per call begun),
// the handle on one call's statuses, and the snapshot of the session a
// method-sequence handle stands in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qwaxgen_composite.h"
#include "qwaxgen_recordings.h"
#include "qwrVCIterOne.h"
#include "writers/vcdump_fixture.h"

namespace {

using namespace dumptest;

constexpr uint8_t kMethodType = 29;

// Method var 5 with calls 1 and 2, method-sequence var 6 with a snapshot
// and two records, in one session.
struct MethodFile {
    explicit MethodFile(uint8_t major, uint8_t minor) {
        f.header().set_version(major, minor);
        f.header().flush().set(hdr_flush::method_seq_var_id, 6);
        f.vc().add_string("cls.sv");  // the method's file name
        // The method record names var 5, a var of the method type.
        f.Tree({MakeVar("q", 6, kVarWire), MakeVar("w", 7, kVarWire)}, [this](TreeBuilder& t) {
            MethodVar m;
            m.idcode = 5;
            m.var_idcode_count = 1;
            m.name = "run";
            CoreVarEntry core;
            core.type = kMethodType;
            m.core = {core};
            t.scope("cls");
            t.raw(EncodeMethodVar(m, TreeFormat::Of(f.header())));
            t.raw(EncodeTagOnly(204));
            t.up();
        });
        f.vc().begin_session(0, 1000);
        const RecordedRun run = MethodRun(calls, f.vc().context());
        f.vc().add_node(5, {{run.run}}, run.nav());
        MethodRecord s{5, 0, 1, 2};
        s.thread = 7;
        MethodRecord b1{50, 0, 4, 2}, b2{60, 1, 4, 3};
        b1.thread = b2.thread = 7;
        const RecordedSegment rs = Recorded({SnapshotRun({s}, f.vc().context()), MethodSeqRun({b1, b2}, f.vc().context())});
        f.vc().add_node(6, rs.seg, rs.nav);
        f.vc().add_node(7, VcSegment{{ScalarRun({Scalar(10, 1)})}});
        f.vc().end_session();
        f.Open();
    }
    // (time, delta, seq id, status): 1 begins, 2 begins, 1 ends, 2 goes on,
    // 2 ends, 1 begins again.
    const std::vector<MethodRecord> calls = {{10, 0, 1, 2}, {20, 0, 2, 2}, {30, 4, 1, 3},
                                             {40, 0, 2, 4}, {50, 0, 2, 3}, {60, 2, 1, 2}};
    DumpFile f;
};

struct TV {
    uint64_t t;
    uint32_t v;
    bool operator==(const TV&) const = default;
};
std::ostream& operator<<(std::ostream& os, const TV& e) { return os << "{" << e.t << "," << e.v << "}"; }

// Every value change of a handle: time and the first value word (bytes
// bytes of it).
std::vector<TV> Walk(qwrVCIterOne* h, size_t bytes) {
    std::vector<TV> out;
    for (int guard = 0; guard < 100; ++guard) {
        qwaxXTag t{0, 0};
        unsigned char* v = nullptr;
        if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || v == nullptr) break;
        uint32_t w = 0;
        std::memcpy(&w, v, bytes);
        out.push_back({(uint64_t{t.H} << 32) | t.L, w});
        if (h->qwrGotoNextVC() != 0) break;
    }
    return out;
}

TEST(MethodHandles, TheBeginVarAndOneCallsStatuses) {
    MethodFile mf(4, 2);
    qwrRealObject* o = mf.f.obj();
    ASSERT_EQ(mf.f.Load({5}), 0);

    qwrVCIterOne* begins = o->qwrCreateMethodVCTrvsHdl(5);
    ASSERT_NE(begins, nullptr);
    EXPECT_EQ(Walk(begins, 4), (std::vector<TV>{{10, 1}, {20, 2}, {60, 1}}));
    begins->qwrFree();

    // A call's statuses up to its end; a later call of the same id is not
    // part of it.
    qwrVCIterOne* one = o->qwrCreateMethodSampleVCTrvsHdl(5, 1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(Walk(one, 1), (std::vector<TV>{{10, 2}, {30, 3}}));
    unsigned delta = 9;
    qwaxXTag x{0, 30};
    ASSERT_EQ(one->qwrGotoXTag(&x, nullptr), 0);
    EXPECT_EQ(one->qwrGetDelta(delta), 0);
    EXPECT_EQ(delta, 4u) << "the delta-cycle number of the status is kept";
    one->qwrFreeMethodSample();
    qwrVCIterOne* two = o->qwrCreateMethodSampleVCTrvsHdl(5, 2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(Walk(two, 1), (std::vector<TV>{{20, 2}, {40, 4}, {50, 3}}));
    two->qwrFreeMethodSample();
    // A call that never happened: an empty var, whose first step fails.
    qwrVCIterOne* none = o->qwrCreateMethodSampleVCTrvsHdl(5, 99);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->qwrGotoNextVC(), -1);
    EXPECT_EQ(Walk(none, 1), std::vector<TV>{});
    none->qwrFreeMethodSample();

    // Not a method var, an unknown idcode: no handle.
    qwrtest::CaptureStd quiet;
    EXPECT_EQ(o->qwrCreateMethodVCTrvsHdl(7), nullptr);
    EXPECT_EQ(o->qwrCreateMethodVCTrvsHdl(4000), nullptr);
    EXPECT_EQ(o->qwrCreateMethodSampleVCTrvsHdl(7, 1), nullptr);
    quiet.Stop();
}

// Before format 4.2 the method vars have no such handles, silently; a method
// var whose value changes were never loaded has no call handle either.
TEST(MethodHandles, OlderFormatsAndUnloadedVars) {
    {
        MethodFile mf(4, 1);
        ASSERT_EQ(mf.f.Load({5}), 0);
        qwrtest::CaptureStd cap;
        EXPECT_EQ(mf.f.obj()->qwrCreateMethodVCTrvsHdl(5), nullptr);
        EXPECT_EQ(mf.f.obj()->qwrCreateMethodSampleVCTrvsHdl(5, 1), nullptr);
        cap.Stop();
        EXPECT_EQ(cap.out() + cap.err(), "");
    }
    MethodFile mf(4, 2);
    EXPECT_EQ(mf.f.obj()->qwrCreateMethodSampleVCTrvsHdl(5, 1), nullptr);
}

// The snapshot of a session: before any snapshot was read a handle gets
// none; once the method-sequence var is loaded, a handle moved to its
// session's begin hands out a snapshot over the session's snapshot run.
TEST(MethodHandles, TheSnapshotOfTheSession) {
    MethodFile mf(4, 2);
    qwrRealObject* o = mf.f.obj();
    ASSERT_EQ(mf.f.Load({7}), 0);
    qwrVCIterOne* w = o->qwrCreateVCTrvsHdl(7);
    ASSERT_NE(w, nullptr);
    qwaxXTag x{0, 10};
    unsigned delta = 0, count = 99;
    qwrSeqSnapShot* snap = reinterpret_cast<qwrSeqSnapShot*>(&x);
    ASSERT_EQ(w->qwrGotoCurrSessionBeginVCAndGetSnapShotHdl(x, delta, snap, count), 0);
    EXPECT_EQ(snap, nullptr);
    w->qwrFree();

    ASSERT_EQ(mf.f.Load({6}), 0);
    ASSERT_NE(o->GetMethodSnapshot(0), nullptr);
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(6);
    ASSERT_NE(h, nullptr);
    x = qwaxXTag{0, 55};
    ASSERT_EQ(h->qwrGotoCurrSessionBeginVCAndGetSnapShotHdl(x, delta, snap, count), 0);
    ASSERT_NE(snap, nullptr);
    // The record's first word points to its state: owner, run, element.
    struct State {
        qwrRealObject* owner;
        qwrVCMemHdr* run;
        uint32_t idx;
    };
    State* st = nullptr;
    std::memcpy(&st, static_cast<void*>(snap), sizeof st);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->owner, o);
    EXPECT_EQ(st->run, o->GetMethodSnapshot(0));
    EXPECT_EQ(st->idx, 0u);
    EXPECT_EQ(x.L, 50u) << "on the session's first value change";
    EXPECT_EQ(count, 1u);
    o->FreeSnapShotTrvsHdl(snap);
    h->qwrFree();
}

// The times of a call on a split virtual object come from its first source
// when the object records methods (the source holds the method var's
// value changes); other virtual objects, and a split one that does not
// record methods, have none.
TEST(MethodHandles, CallTimesOfASplitVirtualObjectComeFromItsFirstSource) {
    MethodFile mf(4, 2);
    qwrRealObject* o = mf.f.obj();
    ASSERT_EQ(mf.f.Load({5}), 0);
    o->data20->flush_hdr.method_recording = 1;
    struct V : qwrRealObject {
        qwrRealObject* list[1];
        ~V() override {
            sources = nullptr;
            src_count = 0;
        }
    } v;
    v.list[0] = o;
    v.sources = v.list;
    v.src_count = 1;
    v.vrtl_flag = 1;
    v.magic = o->magic;
    const struct {
        const char* name;
        int type;
        uint8_t recording;
        qwaxRC rc;
    } rows[] = {{"split, recording methods", 2, 1, 0},
                {"split, not recording methods", 2, 0, -1},
                {"stitch", 3, 1, -1},
                {"streamlined", 4, 1, -1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        v.vrtl_file_type = r.type;
        o->data20->flush_hdr.method_recording = r.recording;
        qwaxXTag b{9, 9}, e{9, 9};
        unsigned bc = 7, ec = 7;
        EXPECT_EQ(v.qwrGetMethodSeqTime(1, b, bc, e, ec), r.rc);
        EXPECT_EQ(v.qwrGetMethodSeqBeginTime(2, b, bc), r.rc);
        if (r.rc == 0) {
            EXPECT_EQ(b.L, 20u);
        }
        EXPECT_EQ(v.qwrGetMethodSeqEndTime(1, e, ec), r.rc);
        if (r.rc == 0) {
            EXPECT_EQ(e.L, 30u);
            EXPECT_EQ(ec, 4u);
        }
    }
}

// Vars unloaded and loaded again: the method var's begin var holds each
// begin once, the call times stay, and the session's snapshot is the one
// read last (a dump of the sequence var shows it).
TEST(MethodHandles, VarsLoadedAgain) {
    MethodFile mf(4, 2);
    qwrRealObject* o = mf.f.obj();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(mf.f.Load({5, 6}), 0);
        qwrVCIterOne* begins = o->qwrCreateMethodVCTrvsHdl(5);
        ASSERT_NE(begins, nullptr);
        EXPECT_EQ(Walk(begins, 4), (std::vector<TV>{{10, 1}, {20, 2}, {60, 1}}));
        begins->qwrFree();
        qwaxXTag b{}, e{};
        unsigned bc = 0, ec = 0;
        ASSERT_EQ(o->qwrGetMethodSeqTime(2, b, bc, e, ec), 0);
        EXPECT_EQ(b.L, 20u);
        EXPECT_EQ(e.L, 50u);
        qwrVCMemHdr* snap = o->GetMethodSnapshot(0);
        ASSERT_NE(snap, nullptr);
        EXPECT_EQ(snap->vc_elem_count, 1u);
        const std::string dump = mf.f.Dump(6, 1);
        EXPECT_NE(dump.find("- snapshot of session 0 begin -----------------\n"), std::string::npos) << dump;
        EXPECT_NE(dump.find("thread id: 7 stack level: 0\nmethod seq id: 1 xtag: (0 5) delta:(0)\n"), std::string::npos)
            << dump;
        ASSERT_EQ(o->qwrUnloadSignals(5), 0);
        ASSERT_EQ(o->qwrUnloadSignals(6), 0);
    }
}

}  // namespace
