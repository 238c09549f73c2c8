// What an open object tells of the run that made its file: plus-arguments,
// the simulator folder path and stamp, the MSV path, the reals of X and Z,
// the glitch limit, the information texts; the statics that read them by
// path; and how a virtual object combines its sources' answers.
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/open_test_util.h"
#include "file/qwrData20.h"
#include "file/sidetables.h"
#include "qwaxgen_composite.h"
#include "qwaxgen_vcd.h"
#include "reader_test_util.h"

namespace {

using namespace readertest;

// Writes small files carrying known facts about a simulation run and checks what the library
// answers for them, through an open object, through the static calls that take a path, and through
// virtual objects made of several sources. A SimPlan holds what varies between files, and
// WriteSimFile turns it into a file by converting a tiny dump and adding strings, header fields
// and a text. The fixture's Write and Open go from plan to path to object. Some tests then change
// fields of the opened object directly to reach a state the file does not have. Other tests use a
// file still being written, with companions that grow.
const std::vector<std::string> kStrings = {"zero", "x+$plusargs", "$plusargs", "+define+A", "/sim/dir", "/msv/path"};

// The defaults describe a file in which each fact can be read; a test changes just the field whose
// effect it wants to see.
struct SimPlan {
    uint32_t checkpoint = 68;
    unsigned minor = 7;  // version 5.<minor>
    std::string sim_dir = "/sim/dir";
    uint16_t glitch = 3;
};

// One single-bit var with changes at 0 and 10. The file's last time is therefore 10, which the
// sync boundary test relies on.
std::string Dump() {
    return "$timescale 1ns $end\n$scope module top $end\n$var wire 1 a s0 $end\n$upscope $end\n"
           "$enddefinitions $end\n#0\n0a\n#10\n1a\n";
}

// Converts the dump first and then adds to the resulting file, so header and areas belong together
// when it is written at the end. A failed ASSERT leaves this function alone: no file is written,
// but the caller goes on with the path.
void WriteSimFile(const std::string& path, const SimPlan& plan) {
    VcdDump d;
    std::string err;
    ASSERT_TRUE(ParseVcd(Dump(), d, err)) << err;
    VcdConversion conv = ConvertVcd(d, FromVcdOptions{});
    File20& f = conv.file;
    Header20& h = f.header();
    h.fixed()
        .set(hdr_fixed::has_extend_close, 1)
        .set(hdr_fixed::checkpoint, plan.checkpoint)
        .set(hdr_fixed::minor_version, plan.minor);
    h.flush().set(hdr_flush::max_glitch_num, plan.glitch);
    std::vector<std::string> strings = kStrings;
    // Only slot 4 differs between plans. It is replaced before the strings are appended, and the
    // list keeps its length, so the indexes set below hold for every plan.
    strings[4] = plan.sim_dir;
    AppendStringArea(f, strings);
    // The indexes point into the string list: the plus-arguments are the three strings from 1 on,
    // "x+$plusargs", "$plusargs" and "+define+A", the simulator folder is string 4 and the MSV
    // path string 5.
    h.extend_close()
        .set(hdr_xclose::plus_arg_first, 1)
        .set(hdr_xclose::plus_arg_count, 3)
        .set(hdr_xclose::sim_dir_path_idx, 4)
        .set(hdr_xclose::ext_off80, 0x1122334455667788u)
        .set(hdr_xclose::msv_path_idx, 5)
        .set_double(hdr_xclose::w_real_x, 1.5)
        .set_double(hdr_xclose::w_real_z, 2.5);
    const std::string sim = "ran with care";
    // Four bytes stand in front of the text and are not part of it. Here 17 bytes are appended,
    // while the stored length is 13, that of "ran with care".
    Bytes text = {0, 0, 0, 0};
    text.insert(text.end(), sim.begin(), sim.end());
    const uint64_t at = f.append(text);
    h.close().set(hdr_close::sim_info_uoff, at).set(hdr_close::sim_info_length, sim.size());
    f.write(path);
}

class SimInfo : public ::testing::Test {
protected:
    void TearDown() override {
        CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    std::string Write(const std::string& name, const SimPlan& plan = {}) {
        const std::string path = dir_.file(name);
        WriteSimFile(path, plan);
        return path;
    }
    static qwrRealObject* Open(const std::string& path) {
        std::string p = path;
        return qwrRealOf(qwrObject::qwrOpen3(p.data()));
    }
    qwrtest::TempDir dir_;
};

// The reals are compared by their bits because the default patterns for X and Z are NaNs, and a
// NaN is not equal even to itself.
uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }

TEST_F(SimInfo, FactsAppearFromTheirCheckpointOn) {
    struct Row {
        uint32_t checkpoint;
        bool plus, dir, msv;
    };
    // The written file holds all three facts in every row; the checkpoint alone decides which are
    // reported. Going from 29 to 30 brings the plus-arguments, at 37 the folder is there too, and
    // at 42 the MSV path.
    for (Row r : {Row{29, false, false, false}, Row{30, true, false, false}, Row{37, true, true, false},
                  Row{42, true, true, true}}) {
        SCOPED_TRACE(r.checkpoint);
        SimPlan plan;
        plan.checkpoint = r.checkpoint;
        qwrRealObject* o = Open(Write("cp" + std::to_string(r.checkpoint) + ".qwax", plan));
        ASSERT_NE(o, nullptr);
        unsigned count = 0;
        char** args = nullptr;
        EXPECT_EQ(o->qwrGetPlusArgsSizeString(count, args), r.plus ? 0 : -1);
        // Starts as a non-null address, and the stamp as 0, so that a failing call must be seen to
        // set null and -1.
        char* path = reinterpret_cast<char*>(1);
        long long stamp = 0;
        EXPECT_EQ(o->qwrGetBrixVelmonPath(path, stamp), r.dir ? 0 : -1);
        if (r.dir) {
            EXPECT_STREQ(path, "/sim/dir");
            EXPECT_EQ(stamp, 0x1122334455667788LL);
        } else {
            EXPECT_EQ(path, nullptr);
            EXPECT_EQ(stamp, -1);
        }
        char* msv = nullptr;
        EXPECT_EQ(o->qwrGetMSVPath(msv), r.msv ? 0 : -1);
        if (r.msv) {
            EXPECT_STREQ(msv, "/msv/path");
        }
        CloseAll();
    }
}

TEST_F(SimInfo, PlusArgumentsLoseTheirMarkOnce) {
    qwrRealObject* o = Open(Write("plus.qwax"));
    ASSERT_NE(o, nullptr);
    // The first call cuts "x+$plusargs" down to "x". The second must give the same three texts, so
    // the cut may not be applied again to what is left.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        unsigned count = 0;
        char** args = nullptr;
        ASSERT_EQ(o->qwrGetPlusArgsSizeString(count, args), 0);
        ASSERT_EQ(count, 3u);
        // Ten characters go: the suffix and the plus sign before it; a text
        // that is the bare suffix stays.
        EXPECT_STREQ(args[0], "x");
        EXPECT_STREQ(args[1], "$plusargs");
        EXPECT_STREQ(args[2], "+define+A");
    }
}

TEST_F(SimInfo, RealsOfXAndZAndTheGlitchLimit) {
    struct Row {
        unsigned minor;
        uint32_t checkpoint;
        bool extend_close;
        bool stored;
    };
    const uint64_t xDefault = 0xFFFFFFFF00000001u, zDefault = 0xFFFFFFFF00000000u;
    // The first row meets all conditions for the stored reals; each of the others takes one away:
    // the minor version, the checkpoint or the extend-close part. The call still returns 0 then,
    // with the default patterns.
    for (Row r : {Row{7, 68, true, true}, Row{3, 68, true, false}, Row{7, 34, true, false}, Row{7, 68, false, false}}) {
        SCOPED_TRACE(testing::Message() << r.minor << " " << r.checkpoint << " " << r.extend_close);
        SimPlan plan;
        plan.minor = r.minor;
        plan.checkpoint = r.checkpoint;
        Messages quiet;  // version 5.3 is older than the reader's
        qwrRealObject* o = Open(Write("xz.qwax", plan));
        ASSERT_NE(o, nullptr);
        // Without the extend-close part its values are not there.
        if (!r.extend_close) o->data20->fixed_hdr.has_extend_close = 0;
        double x = 0, z = 0;
        EXPECT_EQ(o->qwrGetWRealXZ(x, z), 0);
        EXPECT_EQ(Bits(x), r.stored ? Bits(1.5) : xDefault);
        EXPECT_EQ(Bits(z), r.stored ? Bits(2.5) : zDefault);
        int glitch = -5;
        // The glitch limit is kept in the flush header, so it is 3 in every row, whatever becomes
        // of the reals.
        EXPECT_EQ(o->qwrGetMaxGlitchNum(glitch), 0);
        EXPECT_EQ(glitch, 3);
        CloseAll();
    }
}

TEST_F(SimInfo, SimulationTextByLength) {
    qwrRealObject* o = Open(Write("text.qwax"));
    ASSERT_NE(o, nullptr);
    unsigned short len = 0;
    ASSERT_EQ(o->qwrGetSimulationInfoLen(len), 0);
    ASSERT_EQ(len, std::strlen("ran with care"));
    // The length told does not count the terminator, hence the extra byte. The buffer is filled
    // with 'x' so that a missing terminator would show as a wrong text.
    std::vector<char> buf(len + 1, 'x');
    ASSERT_EQ(o->qwrGetSimulationInfo(buf.data()), 0);
    EXPECT_STREQ(buf.data(), "ran with care");
    ASSERT_EQ(o->qwrGetDumperInfoLen(len), 0);
    EXPECT_EQ(len, 0);
}

// A file still being written keeps its text in a companion that grows: the
// copy stays within the buffer sized by the length told, until the length
// is asked again.
TEST_F(SimInfo, AGrowingTextIsCopiedNoFurtherThanTheLengthTold) {
    const std::string path = dir_.file("live.qwax");
    Header20 h = opentest::LiveHeader();
    h.fixed().set(hdr_fixed::checkpoint, 68);
    const Bytes image = h.encode();
    qwrtest::WriteFile(path, std::string(image.begin(), image.end()));
    opentest::WriteLiveCompanions(path, h);
    const std::string text = "still running";
    // The companion holds four bytes, the 13 characters and four zero bytes, 21 in all. The length
    // told must be 13, without what stands on either side.
    Bytes data = {1, 2, 3, 4};
    data.insert(data.end(), text.begin(), text.end());
    data.insert(data.end(), {0, 0, 0, 0});
    WriteCompanion(path, ".sinf", h, data);
    qwrRealObject* o = Open(path);
    ASSERT_NE(o, nullptr);
    unsigned short len = 0;
    ASSERT_EQ(o->qwrGetSimulationInfoLen(len), 0);
    ASSERT_EQ(len, text.size());
    {
        // Appends 20 characters behind the reader's back, between asking for the length and asking
        // for the text. This is the moment at which a copy sized by the current file would overrun
        // the caller's buffer.
        std::FILE* grow = std::fopen((path + ".sinf").c_str(), "ab");
        ASSERT_NE(grow, nullptr);
        std::fputs("and more text behind", grow);
        std::fclose(grow);
    }
    // 13 characters and a terminator fit into the first 14 bytes. The 16 bytes behind them are a
    // guard that must still be all '#' after the copy.
    std::vector<char> guarded(len + 1 + 16, '#');
    ASSERT_EQ(o->qwrGetSimulationInfo(guarded.data()), 0);
    EXPECT_EQ(std::string(guarded.data()), text);
    EXPECT_EQ(std::string(guarded.data() + len + 1, 16), std::string(16, '#'));
    // Asking again takes in the growth, so a caller has to size a new buffer after each new
    // length.
    ASSERT_EQ(o->qwrGetSimulationInfoLen(len), 0);
    EXPECT_GT(len, text.size());
}

// A writer that has written no information text yet: both texts are empty,
// and asking for them leaves the file as usable as it was (the growth the
// writer adds next is still taken in).
TEST_F(SimInfo, TextsTheWriterHasNotWrittenAreEmptyAndHarmNothing) {
    using namespace opentest;
    const std::string path = dir_.file("live.qwax");
    File20 file{LiveHeader()};
    file.header().fixed().set(hdr_fixed::checkpoint, 68);
    file.header().set_time_range(0, 0, 0, 100);
    Sessions sessions;
    AddSession(file, sessions, 0, 100);
    WriteLiveFile(path, file, sessions);
    qwrRealObject* o = Open(path);
    ASSERT_NE(o, nullptr);
    // Set to 7 before each question so that the 0 is known to be written by the call and not left
    // over.
    unsigned short len = 7;
    ASSERT_EQ(o->qwrGetSimulationInfoLen(len), 0);
    EXPECT_EQ(len, 0);
    len = 7;
    ASSERT_EQ(o->qwrGetDumperInfoLen(len), 0);
    EXPECT_EQ(len, 0);
    char text[4] = "abc";
    ASSERT_EQ(o->qwrGetSimulationInfo(text), 0);
    EXPECT_STREQ(text, "");
    // Finding no text must not mark the object as invalid, or the sync below could no longer
    // follow the file.
    EXPECT_TRUE(o->CheckFileValidFlag());

    // The new session and the wider time range go into the same file description before the file
    // is grown, so that the header and the data agree when the reader syncs.
    AddSession(file, sessions, 100, 200);
    file.header().set_time_range(0, 0, 0, 200);
    GrowLiveFile(path, file, sessions);
    char finished = 7;
    // The sync takes in the second session and reports through finished that the writer is still
    // at work.
    EXPECT_EQ(o->qwrSync(finished), 0);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(o->qwrGetSessionCount(), 2u);
}

TEST_F(SimInfo, StaticsOpenAndCloseByPath) {
    const std::string path = Write("static.qwax");
    std::string p = path;
    long long stamp = 0;
    qwaxUFETag tag = qwaxUFE_mix_ufe;
    // The text is compared after the call has returned and its object is closed, so the returned
    // pointer has to stay readable without that object.
    EXPECT_STREQ(qwrObject::GetSimDirInfo(stamp, tag, p.data()), "/sim/dir");
    EXPECT_EQ(stamp, 0x1122334455667788LL);
    EXPECT_EQ(tag, qwaxUFE_no_ufe);
    EXPECT_TRUE(OpenObjects().empty()) << "the object of the call is closed again";

    // A client that holds the file keeps its object.
    qwrRealObject* held = Open(path);
    ASSERT_NE(held, nullptr);
    unsigned count = 0;
    char** args = nullptr;
    EXPECT_STREQ(qwrObject::GetAllSimInfo(count, args, stamp, tag, p.data()), "/sim/dir");
    ASSERT_EQ(count, 3u);
    ASSERT_NE(args, nullptr);
    EXPECT_STREQ(args[0], "x");
    EXPECT_STREQ(args[2], "+define+A");
    // The argument array belongs to the caller after GetAllSimInfo and is given back here; passing
    // null is allowed.
    qwrObject::FreeSimInfoArgs(args);
    qwrObject::FreeSimInfoArgs(nullptr);
    EXPECT_STREQ(qwrObject::GetMSVPath(p.data()), "/msv/path");
    // The static calls must give back whatever hold they took: the client's count is still 1 and
    // no second object is left in the list.
    EXPECT_EQ(held->ref_count, 1);
    EXPECT_EQ(OpenObjects().size(), 1u);

    // Not a waveform file.
    std::string other = dir_.file("plain.txt");
    qwrtest::WriteFile(other, "just text, no waveform here at all\n");
    Messages quiet;
    // Stamp, tag, count and args are given values other than those of a failure, so each has to be
    // reset by the call that fails.
    stamp = 0;
    tag = qwaxUFE_mix_ufe;
    EXPECT_EQ(qwrObject::GetSimDirInfo(stamp, tag, other.data()), nullptr);
    EXPECT_EQ(stamp, -1);
    EXPECT_EQ(tag, qwaxUFE_no_ufe);
    count = 9;
    args = reinterpret_cast<char**>(1);
    EXPECT_EQ(qwrObject::GetAllSimInfo(count, args, stamp, tag, other.data()), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(args, nullptr);
    EXPECT_EQ(qwrObject::GetMSVPath(other.data()), nullptr);
}

// The read-only sync var's blocks bound the times around it: from the start
// of the block holding the first time to the end of the file.
TEST_F(SimInfo, SyncBoundaryAroundTwoTimes) {
    qwrRealObject* o = Open(Write("sync.qwax"));
    ASSERT_NE(o, nullptr);
    qwaxXTag start{9, 9}, end{9, 9};
    // The three calls differ in state alone: first there is no sync var, then one is named but has
    // no loaded values, and after the load the same question succeeds.
    EXPECT_EQ(o->ConvertTimeToRoSyncBoundary(qwaxXTag{0, 3}, qwaxXTag{0, 8}, start, end), -1) << "no sync var";
    o->data20->extend_close_hdr.rosync_idcode = 1;
    EXPECT_EQ(o->ConvertTimeToRoSyncBoundary(qwaxXTag{0, 3}, qwaxXTag{0, 8}, start, end), -1) << "not loaded";
    // The var is added to the signal list after the tree is read and before the load, which brings
    // in its value changes.
    ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
    ASSERT_EQ(o->qwrAddToSignalList(1, nullptr, nullptr), 0);
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    // For the times 3 and 8 the start goes back to 0, where the block holding 3 begins, and the
    // end goes on to 10. The outputs were set to 9 beforehand, so the zeros are real answers.
    ASSERT_EQ(o->ConvertTimeToRoSyncBoundary(qwaxXTag{0, 3}, qwaxXTag{0, 8}, start, end), 0);
    EXPECT_EQ(start.H, 0u);
    EXPECT_EQ(start.L, 0u);
    EXPECT_EQ(end.L, 10u) << "the file's last time";
}

TEST_F(SimInfo, ForcedValueEntriesOfRereadVars) {
    qwrRealObject* o = Open(Write("frd.qwax"));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->qwrRereadCreateFDR(1, 7), -1) << "the file keeps no forced values";
    // Entries can be made once the hash exists; before that the same call fails.
    ASSERT_EQ(o->CreateFrdHash(), 0);
    ASSERT_EQ(o->qwrRereadCreateFDR(1, 7), 0);
    // A second entry for the same var returns 0 like the first, but changes nothing: the lookup
    // still gives 7, not 8.
    ASSERT_EQ(o->qwrRereadCreateFDR(1, 8), 0);
    const qwrFrdElem* e = o->data20->side.frd.Find(1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->frd_idcode, 7) << "the first entry stays";
}

// ---- virtual objects ---------------------------------------------------------------------------

std::string WriteDescriptor(const qwrtest::TempDir& dir, const std::string& type,
                            const std::vector<std::string>& sources) {
    // The descriptor is named after its type, so a second one of the same type in one folder would
    // replace the first.
    const std::string path = dir.file(type + ".vf");
    qwrtest::WriteFile(path, VirtualFileDescriptor(type, sources));
    return path;
}

TEST_F(SimInfo, VirtualObjectsCombineTheirSources) {
    SimPlan other;
    other.sim_dir = "/elsewhere";
    other.glitch = 7;
    // Files a and b are written from the same plan and agree in everything; c differs in the
    // folder and in the glitch limit.
    const std::string a = Write("a.qwax"), b = Write("b.qwax"), c = Write("c.qwax", other);

    // Stitched sources that agree give the path; one that differs is a
    // conflict.
    qwrRealObject* same = Open(WriteDescriptor(dir_, "stitch", {a, b}));
    ASSERT_NE(same, nullptr);
    char* path = nullptr;
    long long stamp = 0;
    EXPECT_EQ(same->qwrGetBrixVelmonPath(path, stamp), 0);
    EXPECT_STREQ(path, "/sim/dir");
    EXPECT_EQ(stamp, 0x1122334455667788LL);
    char* msv = nullptr;
    EXPECT_EQ(same->qwrGetMSVPath(msv), 0);
    EXPECT_STREQ(msv, "/msv/path");
    unsigned count = 0;
    char** args = nullptr;
    // Three arguments, not six: the lists of the two sources are not joined.
    EXPECT_EQ(same->qwrGetPlusArgsSizeString(count, args), 0);
    EXPECT_EQ(count, 3u);
    unsigned short len = 0;
    EXPECT_EQ(same->qwrGetSimulationInfoLen(len), 0);
    EXPECT_EQ(len, std::strlen("ran with care"));
    double x = 0, z = 0;
    EXPECT_EQ(same->qwrGetWRealXZ(x, z), 0);
    EXPECT_EQ(x, 1.5);
    CloseAll();

    qwrRealObject* split = Open(WriteDescriptor(dir_, "split", {a, c}));
    ASSERT_NE(split, nullptr);
    Messages m;
    // The path and stamp still hold the answers of the object closed before, so the conflict must
    // be seen to clear them.
    EXPECT_EQ(split->qwrGetBrixVelmonPath(path, stamp), -1);
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(stamp, -1);
    EXPECT_TRUE(m.Warned("Brix path in QWAXs conflicted in virtual file.\n")) << m.AllWarnings();
    int glitch = 0;
    EXPECT_EQ(split->qwrGetMaxGlitchNum(glitch), 0);
    EXPECT_EQ(glitch, 7) << "the largest limit";
    // A source without a limit lifts it.
    split->sources[1]->data20->flush_hdr.max_glitch_num = 0;
    EXPECT_EQ(split->qwrGetMaxGlitchNum(glitch), 0);
    EXPECT_EQ(glitch, 0);

    // A split file's forced-value pair must lie in one source.
    ASSERT_EQ(split->sources[0]->CreateFrdHash(), 0);
    // Each source has one var, so idcode 1 lies in the first source and 2 in the second. The pair
    // (1, 1) stays within the first, whose hash was made just above, and its entry is found there.
    EXPECT_EQ(split->qwrRereadCreateFDR(1, 2), -1) << "idcodes of two sources";
    ASSERT_EQ(split->qwrRereadCreateFDR(1, 1), 0);
    ASSERT_NE(split->sources[0]->data20->side.frd.Find(1), nullptr);
}

// The buffers a split object hands out with a transaction's facts: the
// attribute handles of a source moved behind the data-type idcodes of the
// sources before it, and a cleared buffer of related ids.
TEST_F(SimInfo, VirtualTransactionBuffers) {
    const std::string a = Write("a.qwax"), b = Write("b.qwax");
    qwrRealObject* v = Open(WriteDescriptor(dir_, "split", {a, b}));
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->cum_max_dt_idcode, nullptr);
    const int before = v->cum_max_dt_idcode[0];
    unsigned short handles[] = {512, 515};
    unsigned short* moved = v->GetVrtlAttrHdlArr(handles, 2, 1);
    ASSERT_NE(moved, nullptr);
    // For source 1 a handle of 512 becomes the idcode right after those of source 0, and the
    // others keep their distance: 515 lies 3 further on, so it becomes before + 4.
    EXPECT_EQ(moved[0], before + 1);
    EXPECT_EQ(moved[1], before + 4);
    moved = v->GetVrtlAttrHdlArr(handles, 2, 0);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved[0], 512) << "source 0 keeps its handles";
    EXPECT_EQ(v->GetVrtlAttrHdlArr(handles, 2, 2), nullptr) << "no source 2";
    // Far more handles than in the calls before, so the buffer has to hold them all; the last
    // entry is the one checked.
    std::vector<unsigned short> many(3000, 600);
    moved = v->GetVrtlAttrHdlArr(many.data(), 3000, 0);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved[2999], 600);
    unsigned* related = v->GetVrtlRelatedTransArr(3);
    ASSERT_NE(related, nullptr);
    // Dirties the first and last of three entries. The next call asks for two only, and entry 2
    // must be cleared as well, not just the part asked for.
    related[0] = related[2] = 7;
    related = v->GetVrtlRelatedTransArr(2);
    ASSERT_NE(related, nullptr);
    EXPECT_EQ(related[0], 0u);
    EXPECT_EQ(related[2], 0u) << "the whole buffer is cleared";
    int owner = 0;
    // The top byte of a transaction id is the source number. With two sources 0 and 1 are valid,
    // so 2 fails and the owner is set to -1.
    EXPECT_EQ(v->qwrFindTransOwner(2u << 24, owner), -1) << "no source 2";
    EXPECT_EQ(owner, -1);
}

}  // namespace
