// A file's facts and the open through the file containers: an RTD file
// stands for the waveform file it names, a joined file for its first
// member; the open refuses RTD files after parsing them.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "qwaxgen_containers.h"
#include "qwrQWAXInfo.h"
#include "reader_test_util.h"
#include "sys/byteorder.h"

namespace {

using namespace readertest;

// The struct is zeroed before the call because the tests compare whole records with memcmp: any
// byte the call leaves alone, padding included, must be equal in both. The path is copied because
// the call takes a writable char pointer.
int Facts(const std::string& path, qwrQWAXInfo& info) {
    std::memset(&info, 0, sizeof info);
    std::string p = path;
    return qwrObject::qwrGetQWAXInfo(p.data(), info);
}

// The largest time is given as high word 0 and low word 77, which is the value the first test
// looks for in max_xtag.L.
Header20 FactsHeader() {
    Header20 h(2);
    h.set_version(5, 6).set_time_range(0, 10, 0, 77);
    return h;
}

TEST(ContainerFacts, RtdAndJoinedFilesAnswerForTheirWaveformFile) {
    qwrtest::TempDir dir;
    WriteHeaderOnly(dir.file("w.qwax"), FactsHeader());
    qwrQWAXInfo direct{};
    ASSERT_EQ(Facts(dir.file("w.qwax"), direct), 0);
    EXPECT_EQ(direct.max_xtag.L, 77u);

    WriteBytes(dir.file("r.rtd"), Container(0x94189487, 4096, {{RtdText(1, 1, 1, {{0, 0, "w.qwax"}})}}));
    qwrQWAXInfo viaRtd{};
    ASSERT_EQ(Facts(dir.file("r.rtd"), viaRtd), 0);
    EXPECT_EQ(std::memcmp(&viaRtd, &direct, sizeof direct), 0);

    JoinedSpec plan;
    plan.listing = VirtualFileDescriptor("split", {"w.qwax"});
    // The member holds a copy of the bytes of w.qwax, so its facts must match the direct ones byte
    // for byte.
    plan.members = {{"w.qwax", ReadBytes(dir.file("w.qwax"))}};
    WriteBytes(dir.file("j.qwaxj"), JoinedFileImage(plan));
    qwrQWAXInfo viaJoined{};
    ASSERT_EQ(Facts(dir.file("j.qwaxj"), viaJoined), 0);
    EXPECT_EQ(std::memcmp(&viaJoined, &direct, sizeof direct), 0);
}

TEST(ContainerFacts, OpenParsesAnRtdFileThenRefusesIt) {
    qwrtest::TempDir dir;
    WriteHeaderOnly(dir.file("w.qwax"), FactsHeader());
    struct Row {
        const char* name;
        std::string text;
        std::string warning;
    };
    const std::string rtd = dir.file("r.rtd");
    const Row rows[] = {
        {"whole table", RtdText(1, 1, 1, {{0, 0, "w.qwax"}}),
         "*WARN* Can't open RTD file on 32-bit machine or with 32-bit release.\n"},
        {"damaged row", RtdText(1, 1, 1, {{0, 0, "w.qwax"}, {3, 0, "x"}}),
         "*WARN* Wrong format on RTD file: " + rtd + "."},
    };
    // Both rows write the same path, which the second row's warning quotes. The open gives null
    // for either, so only the captured warning tells a well-formed table from a damaged one.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        WriteBytes(rtd, Container(0x94189487, 4096, {{r.text}}));
        std::string p = rtd;
        qwrtest::CaptureStd cap;
        EXPECT_EQ(qwrObject::qwrOpen3(p.data()), nullptr);
        cap.Stop();
        EXPECT_NE(cap.err().find(r.warning), std::string::npos) << cap.err();
    }
}

}  // namespace
