// File identification and the static probes: what each kind of file is taken
// for, in all three byte orders, and the header bytes the probes answer with.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_util.h"
#include "qwaxgen_containers.h"
#include "qwrObject.h"

namespace {

using namespace qwaxgen;
using filetest::Put;
using filetest::PutText;

// Runs fn and gives what it wrote to standard error.
std::string Warnings(const std::function<void()>& fn) {
    // fn runs wholly between the start of the capture and Stop, so the returned text belongs to
    // that call alone. An empty string means that it was silent, which several tests compare
    // exactly. Expectations inside fn still count for the running test.
    qwrtest::CaptureStd cap;
    fn();
    cap.Stop();
    return cap.err();
}

// edit works on the header object before it is encoded, so the callers set values in host terms
// and the bytes come out in the given order. With n = 0 an edit must keep away from the
// extend-close part, which does not exist then.
Bytes File20With(unsigned n, uint32_t order, const std::function<void(Header20&)>& edit) {
    Header20 h(n, order);
    edit(h);
    return h.encode();
}

// One kind of file and the answers of the probes. make builds the file when the test runs and
// returns the path to probe. magic can be set while isQwax is false: IsQWAX may store the magic it
// has read and still refuse the file.
struct KindRow {
    std::string name;
    std::function<std::string(const qwrtest::TempDir&)> make;
    bool isQwax;
    uint32_t magic;    // what IsQWAX stores (0: nothing stored)
    bool isKxwVc;
    unsigned version;  // GetQwaxVersion
    std::string warning;  // a text IsQWAX must print ("" : nothing)
};

std::vector<KindRow> KindRows() {
    std::vector<KindRow> rows;
    const std::pair<const char*, uint32_t> orders[] = {
        {"host", kHostOrder}, {"half", kHalfSwapOrder}, {"reversed", kReversedOrder}};
    // The makers capture order by value, because they are called from the test long after this
    // loop has ended.
    for (auto [oname, order] : orders) {
        const std::string o = oname;
        rows.push_back({"2.x " + o, [order](const qwrtest::TempDir& d) { return Put(d, "a.qwax", MinimalFile20(2, order)); },
                        true, QWAX_MAGIC_20, false, 57, ""});
        // Covers the other accepted magic together with block count 0. Version 2.3 is expected as
        // 2 * 10 + 3 = 23.
        rows.push_back({"2.x second magic, n 0, " + o,
                        [order](const qwrtest::TempDir& d) {
                            return Put(d, "b.qwax", File20With(0, order, [](Header20& h) {
                                           h.fixed().set(hdr_fixed::magic, kMagic20b);
                                           h.set_version(2, 3);
                                       }));
                        },
                        true, QWAX_MAGIC_20B, false, 23, ""});
        rows.push_back({"1.x " + o, [order](const qwrtest::TempDir& d) { return Put(d, "c.qwax", MinimalFile1x(order)); },
                        true, QWAX_MAGIC_1X, false, 17, ""});
        // The header carries the ordinary 2.x magic, and IsQWAX stores it, but the file is refused
        // there and accepted by IsKXWVC instead.
        rows.push_back({"KXW value-change file " + o,
                        [order](const qwrtest::TempDir& d) { return Put(d, "k.qwax", MinimalKxwVcFile(2, order)); },
                        false, QWAX_MAGIC_20, true, 57, ""});
        // The byte-order word is valid here and only the magic is not. IsQWAX then stores nothing
        // and prints nothing.
        rows.push_back({"unknown magic " + o,
                        [order](const qwrtest::TempDir& d) {
                            return Put(d, "u.qwax", File20With(2, order, [](Header20& h) {
                                           h.fixed().set(hdr_fixed::magic, 0x12345678);
                                       }));
                        },
                        false, 0, false, 0, ""});
    }
    // This word is none of the three known orders, so no other field can be interpreted and the
    // magic is not reported, although the file is otherwise complete.
    rows.push_back({"unknown byte-order word",
                    [](const qwrtest::TempDir& d) { return Put(d, "w.qwax", MinimalFile20(2, 0x11223344)); }, false, 0,
                    false, 0, ""});
    // The largest block count is 4. The magic is still stored with 9 in byte 60, but the file is
    // refused and has no version.
    rows.push_back({"header block count 9",
                    [](const qwrtest::TempDir& d) {
                        Bytes b = MinimalFile20(2);
                        b[60] = 9;
                        return Put(d, "n9.qwax", b);
                    },
                    false, QWAX_MAGIC_20, false, 0, ""});
    // Twelve bytes are enough to recognise the magic, but far fewer than the 192 bytes of the
    // smallest fixed part. The outcome is the same as for a bad block count.
    rows.push_back({"twelve bytes only",
                    [](const qwrtest::TempDir& d) {
                        Bytes b = MinimalFile20(0);
                        b.resize(12);
                        return Put(d, "short.qwax", b);
                    },
                    false, QWAX_MAGIC_20, false, 0, ""});
    rows.push_back({"six bytes", [](const qwrtest::TempDir& d) { return Put(d, "six", Bytes{1, 2, 3, 4, 5, 6}); }, false,
                    0, false, 0, ""});
    // The content is a valid 2.x file, so the refusal comes from the name alone.
    rows.push_back({"compressed name",
                    [](const qwrtest::TempDir& d) { return Put(d, "x.qwax.gz", MinimalFile20(2)); }, false, 0, false, 0,
                    "Compressed QWAX can only be opened on LINUX or LINUXAMD64 platform.\n"});
    rows.push_back({"empty file", [](const qwrtest::TempDir& d) { return Put(d, "e.qwax", Bytes{}); }, false, 0, false, 0,
                    "is an empty file.\n"});
    rows.push_back({"missing file", [](const qwrtest::TempDir& d) { return d.file("missing.qwax"); }, false, 0, false, 0,
                    "does not exist.\n"});
    // The path given is the temporary directory itself, which holds no KXW index.
    rows.push_back({"directory", [](const qwrtest::TempDir& d) { return d.path(); }, false, 0, false, 0,
                    "is a directory.\n"});
    // The member is written next to the descriptor, which names it without a directory. IsQWAX
    // stores the virtual kind rather than the member's magic, while the version 57 is the
    // member's.
    rows.push_back({"virtual-file descriptor",
                    [](const qwrtest::TempDir& d) {
                        Put(d, "m1.qwax", MinimalFile20(2));
                        return PutText(d, "v.vf", VirtualFileDescriptor("split", {"m1.qwax"}));
                    },
                    true, QWAX_KIND_VRTL, false, 57, ""});
    // Accepted by IsQWAX, but it has no 2.x header to take a version from, hence the 0.
    rows.push_back({"KXW index", [](const qwrtest::TempDir& d) { return Put(d, "index.kxw", KxwIndexHead()); }, true,
                    QWAX_MAGIC_KXW, false, 0, ""});
    rows.push_back({"RTD file", [](const qwrtest::TempDir& d) { return Put(d, "r.rtd", RtdHead()); }, false, 0, false, 0,
                    ""});
    // Only the head of a joined file is written. It is recognised as one, and the warning is about
    // the table the head points to, which the file is too short to hold.
    rows.push_back({"joined file", [](const qwrtest::TempDir& d) { return Put(d, "j.qwaxj", JoinedFileHead()); }, false,
                    0, false, 0, "the table lies outside the file.\n"});
    rows.push_back({"text file", [](const qwrtest::TempDir& d) { return PutText(d, "t.txt", "hello, world\n"); }, false,
                    0, false, 0, ""});
    return rows;
}

TEST(Identify, EveryKindOfFileInEveryOrder) {
    for (const KindRow& r : KindRows()) {
        SCOPED_TRACE(r.name);
        // A new directory for each row keeps files of an earlier row, such as the member m1.qwax,
        // from being found by a later one.
        qwrtest::TempDir dir;
        const std::string path = r.make(dir);
        // Starts at 0, so a probe that stores nothing leaves the 0 that the table expects.
        int magic = 0;
        bool isQwax = false;
        const std::string err = Warnings([&] { isQwax = qwrDisk::IsQWAX(path.c_str(), &magic, nullptr); });
        EXPECT_EQ(isQwax, r.isQwax);
        EXPECT_EQ(static_cast<uint32_t>(magic), r.magic);
        if (r.warning.empty()) {
            EXPECT_EQ(err, "");
        } else {
            // Only part of the message is looked for, since messages can contain the path, which
            // changes with the temporary directory.
            EXPECT_NE(err.find(r.warning), std::string::npos) << err;
        }
        bool kxw = false;
        // This probe warns about an unknown magic where IsQWAX keeps silent. The output is caught
        // here only to keep it out of the test log; its text is checked in a test of its own.
        Warnings([&] { kxw = qwrDisk::IsKXWVC(path.c_str(), nullptr, nullptr); });
        EXPECT_EQ(kxw, r.isKxwVc);
        unsigned version = 0;
        Warnings([&] { version = qwrDisk::GetQwaxVersion(path.c_str(), nullptr); });
        // A KXW value-change file is expected to have version 0, whatever the row says, because
        // this probe does not answer for such a file.
        EXPECT_EQ(version, r.isKxwVc ? 0u : r.version);
    }
}

// Run in a fresh process with EN_FREE_ACCESS_KXW_VC set (settings are read
// once per process).
TEST(Fresh, DISABLED_KxwValueChangeFileWithFreeAccess) {
    qwrtest::TempDir dir;
    const std::string path = Put(dir, "k.qwax", MinimalKxwVcFile(1, kHalfSwapOrder));
    int magic = 0;
    // With the setting on, the same kind of file passes as an ordinary 2.x one and IsKXWVC no
    // longer claims it: the two answers change places.
    EXPECT_TRUE(qwrDisk::IsQWAX(path.c_str(), &magic, nullptr));
    EXPECT_EQ(static_cast<uint32_t>(magic), QWAX_MAGIC_20);
    EXPECT_FALSE(qwrDisk::IsKXWVC(path.c_str(), nullptr, nullptr));
}

TEST(Identify, KxwValueChangeFileIsOpenedOnlyWithFreeAccess) {
    qwrtest::TempDir dir;
    const std::string path = Put(dir, "k.qwax", MinimalKxwVcFile(1, kHalfSwapOrder));
    int magic = 0;
    EXPECT_TRUE(qwrDisk::IsKXWVC(path.c_str(), &magic, nullptr));
    EXPECT_EQ(static_cast<uint32_t>(magic), QWAX_MAGIC_20);
    // The second half needs its own process, as this one may have read its settings already. The
    // DISABLED_ prefix keeps that test out of an ordinary run, where the variable is not set and
    // its expectations would fail.
    EXPECT_FRESH_PASSES(filetest::RunFresh("Fresh.DISABLED_KxwValueChangeFileWithFreeAccess",
                                           {{"EN_FREE_ACCESS_KXW_VC", "1"}}));
}

TEST(Identify, UnknownMagicIsConfusedOnlyForHeaderProbes) {
    qwrtest::TempDir dir;
    const std::string path = Put(dir, "u.qwax", File20With(2, kReversedOrder, [](Header20& h) {
                                     h.fixed().set(hdr_fixed::magic, 0x0BADBEEF);
                                 }));
    // IsQWAX is asked about files of any kind, so an unknown magic is a plain no. The two probes
    // below expect a 2.x header and warn about the same file.
    EXPECT_EQ(Warnings([&] { EXPECT_FALSE(qwrDisk::IsQWAX(path.c_str(), nullptr, nullptr)); }), "");
    EXPECT_EQ(Warnings([&] { EXPECT_FALSE(qwrDisk::IsKXWVC(path.c_str(), nullptr, nullptr)); }),
              "*WARN* Magic num confused, data error.\n");
    EXPECT_EQ(Warnings([&] { EXPECT_FALSE(qwrDisk::IsStreamlineHeader(path.c_str())); }),
              "*WARN* Magic num confused, data error.\n");
}

TEST(Identify, CompressedNames) {
    qwrtest::TempDir dir;
    // One byte of content is enough, since the answer depends on the name and not on real
    // compressed data.
    Put(dir, "a.qwax.bz2", Bytes{1});
    EXPECT_TRUE(qwrDisk::IsCompressedQwax(dir.file("a.qwax.bz2").c_str()));
    // These calls take just a string. None of the names belongs to a file made here, and a leading
    // directory does not matter.
    EXPECT_STREQ(qwrDisk::GetDecompressorName("a.qwax.gz"), "gzip");
    EXPECT_STREQ(qwrDisk::GetDecompressorName("/x/a.qwax.bz2"), "bzip2");
    EXPECT_EQ(qwrDisk::GetDecompressorName(".qwax.gz"), nullptr);  // the suffix alone
    EXPECT_EQ(qwrDisk::GetDecompressorName("a.qwax"), nullptr);
    EXPECT_EQ(qwrDisk::GetDecompressorName(nullptr), nullptr);
    // The result is the tail of the name that matches the suffix. At least one character must come
    // before it, so a name equal to the suffix gives null.
    EXPECT_STREQ(qwrDisk::GetCompressFileNameSurfix("abc.qwax.gz", ".qwax.gz"), ".qwax.gz");
    EXPECT_EQ(qwrDisk::GetCompressFileNameSurfix(".gz", ".gz"), nullptr);

    // A directory that holds a KXW index is neither compressed nor an error.
    const std::string kxwDir = dir.file("run.qwax.gz");
    // The directory is named like a compressed file, so the suffix alone would give the wrong
    // answer. Its content has to be looked at as well.
    ASSERT_EQ(mkdir(kxwDir.c_str(), 0700), 0);
    Put(dir, "run.qwax.gz/index.kxw", KxwIndexHead());
    EXPECT_EQ(Warnings([&] { EXPECT_FALSE(qwrDisk::IsCompressedQwax(kxwDir.c_str())); }), "");
    // KXWFindFile turns the directory into the path of the index inside it.
    EXPECT_STREQ(qwrDisk::KXWFindFile(kxwDir.c_str()), (kxwDir + "/index.kxw").c_str());
    // Without the index it is a directory.
    unlink((kxwDir + "/index.kxw").c_str());
    EXPECT_EQ(Warnings([&] { EXPECT_FALSE(qwrDisk::IsCompressedQwax(kxwDir.c_str())); }),
              "*WARN* File (" + kxwDir + ") is a directory.\n");
    EXPECT_EQ(Warnings([&] { EXPECT_EQ(qwrDisk::decompressQwaxHdr20("x.qwax.gz"), -1); }),
              "*WARN* Compressed QWAX can only be opened on LINUX or LINUXAMD64 platform.\n");
}

// The header bytes the probes answer with, by path.
TEST(Identify, ProbesOfFlushAndExtendCloseBytes) {
    qwrtest::TempDir dir;
    struct Row {
        const char* name;
        unsigned n;
        uint32_t order;
        uint8_t dumper, simulator, moduleBase, streamlined, xcloseFlag;
        bool checker, adb;
    };
    // Dumper types 1 and 3 count as checker results and 7 as an ADB file; 2 and 9 are neither. The
    // fourth row sets both extend-close bytes but turns the flag off, so they must be ignored.
    const Row rows[] = {
        {"checker, reversed", 2, kReversedOrder, 1, 4, 1, 1, 1, true, false},
        {"sva evaluator, half", 1, kHalfSwapOrder, 3, 2, 0, 0, 1, true, false},
        {"aliascom, host", 4, kHostOrder, 7, 5, 1, 0, 1, false, true},
        {"extend-close flag off", 2, kHostOrder, 2, 1, 1, 1, 0, false, false},
        {"n 0", 0, kReversedOrder, 9, 3, 0, 0, 0, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Capturing by reference is fine here, unlike in KindRows, because File20With calls the
        // lambda before it returns.
        const std::string path = Put(dir, "p.qwax", File20With(r.n, r.order, [&](Header20& h) {
                                         h.flush().set(hdr_flush::dumper_type, r.dumper).set(hdr_flush::simulator_type,
                                                                                                r.simulator);
                                         // For n = 0 neither the extend-close part nor its flag is
                                         // touched, so the row's zeros describe the expected
                                         // answers and not bytes that were written.
                                         if (r.n) {
                                             h.extend_close()
                                                 .set(hdr_xclose::enable_module_base, r.moduleBase)
                                                 .set(hdr_xclose::streamlined_header, r.streamlined);
                                             h.fixed().set(hdr_fixed::has_extend_close, r.xcloseFlag);
                                         }
                                     }));
        EXPECT_EQ(qwrDisk::GetDumperType(path.c_str(), nullptr), r.dumper);
        EXPECT_EQ(qwrDisk::GetSimulatorType(path.c_str(), nullptr), r.simulator);
        EXPECT_EQ(qwrDisk::IsQwaxCheckerResult(path.c_str(), nullptr), r.checker);
        EXPECT_EQ(qwrDisk::IsADBFile(path.c_str()), r.adb);
        // The extend-close bytes count only where the part exists.
        const bool xclose = r.n != 0 && r.xcloseFlag != 0;
        // Starts at 9, a value no row uses for this flag, so a probe that returned success without
        // storing anything would be caught.
        char flag = 9;
        EXPECT_EQ(qwrDisk::GetModuleBaseFileFlag(path.c_str(), &flag, nullptr), 0);
        EXPECT_EQ(flag, xclose ? static_cast<char>(r.moduleBase) : 0);
        EXPECT_EQ(qwrDisk::IsStreamlineHeader(path.c_str()), xclose && r.streamlined == 1);
        const int fd = vfdOpen(path.c_str(), O_RDONLY, 0, nullptr);
        // For n = 0 the answer must be 0. Otherwise it is the flag, byte 56 of the fixed part.
        // Unlike the part readers this call does not restore the position, so a caller has to seek
        // before it reads on.
        EXPECT_EQ(qwrDisk::HasExtendCloseHdr(fd), r.n ? r.xcloseFlag : 0);
        if (r.n) {
            EXPECT_EQ(vfdLseek(fd, 0, SEEK_CUR), 57) << "left after the flag byte";
        }
        vfdClose(fd);
    }
    // 1.x files and other files answer the neutral values.
    const std::string v1 = Put(dir, "v1.qwax", MinimalFile1x(kReversedOrder));
    char flag = 9;
    EXPECT_EQ(qwrDisk::GetModuleBaseFileFlag(v1.c_str(), &flag, nullptr), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(qwrDisk::GetDumperType(v1.c_str(), nullptr), 0);
    EXPECT_FALSE(qwrDisk::IsADBFile(v1.c_str()));
}

TEST(Identify, VirtualFilesAnswerByTheirMembers) {
    qwrtest::TempDir dir;
    // The first usable member of the virtual files below. Its dumper type 2, simulator type 4 and
    // version 2.5 are the values expected from the whole. With block count 0 it has no module base
    // byte to offer.
    Put(dir, "plain.qwax", File20With(0, kHostOrder, [](Header20& h) {
            h.flush().set(hdr_flush::dumper_type, 2).set(hdr_flush::simulator_type, 4);
            h.set_version(2, 5);
        }));
    // The only checker result and the only file with the module base set, in a different byte
    // order and placed last, so the probes that look for these must go past the first member.
    Put(dir, "checker.qwax", File20With(2, kReversedOrder, [](Header20& h) {
            h.flush().set(hdr_flush::dumper_type, 1);
            h.extend_close().set(hdr_xclose::enable_module_base, 1);
        }));
    PutText(dir, "inner.vf", VirtualFileDescriptor("switch", {"plain.qwax"}));
    // A member whose extend-close part is cut off cannot answer.
    Bytes cut = MinimalFile20(2);
    // The extend-close part of block count 2 starts at 4740, so at length 4000 it is gone
    // entirely, while the fixed, close and flush parts remain whole.
    cut.resize(4000);
    Put(dir, "cut.qwax", cut);

    // Members are found beside the descriptor; a member that is itself a
    // virtual file is passed over.
    const std::string vf = PutText(dir, "outer.vf", VirtualFileDescriptor("split", {"inner.vf", "plain.qwax", "checker.qwax"}));
    int magic = 0;
    EXPECT_TRUE(qwrDisk::IsQWAX(vf.c_str(), &magic, nullptr));
    EXPECT_EQ(static_cast<uint32_t>(magic), QWAX_KIND_VRTL);
    EXPECT_TRUE(qwrDisk::IsVrtlFile(vf.c_str()));
    // Type, simulator and version are taken from the first member that is not itself virtual:
    // inner.vf is skipped and plain.qwax answers.
    EXPECT_EQ(qwrDisk::GetDumperType(vf.c_str(), nullptr), 2);
    EXPECT_EQ(qwrDisk::GetSimulatorType(vf.c_str(), nullptr), 4);
    EXPECT_EQ(qwrDisk::GetQwaxVersion(vf.c_str(), nullptr), 25u);
    // Here one matching member is enough. plain.qwax has dumper type 2 and is no checker result,
    // but checker.qwax is, and it also supplies the module base flag below.
    EXPECT_TRUE(qwrDisk::IsQwaxCheckerResult(vf.c_str(), nullptr));
    EXPECT_FALSE(qwrDisk::IsADBFile(vf.c_str()));
    char flag = 0;
    EXPECT_EQ(qwrDisk::GetModuleBaseFileFlag(vf.c_str(), &flag, nullptr), 0);
    EXPECT_EQ(flag, 1);

    qwaxVrtlFileInfo info{};
    ASSERT_EQ(qwrDisk::ParseVrtlFile(vf.c_str(), info), 0);
    // Parsing alone passes over nothing: the nested descriptor counts as one of the three sources,
    // which keeps plain.qwax at index 1. The paths come back joined with the descriptor's
    // directory.
    EXPECT_EQ(info.mode, 2);
    ASSERT_EQ(info.src_count, 3);
    EXPECT_STREQ(info.src_paths[1], dir.file("plain.qwax").c_str());

    const std::string bad = PutText(dir, "bad.vf", VirtualFileDescriptor("split", {"cut.qwax", "checker.qwax"}));
    // The 5 shows that the flag is cleared on failure. The unreadable member comes first, and the
    // valid checker.qwax after it does not rescue the answer.
    flag = 5;
    EXPECT_EQ(qwrDisk::GetModuleBaseFileFlag(bad.c_str(), &flag, nullptr), -1);
    EXPECT_EQ(flag, 0);

    // A child descriptor of the same kind is spliced in: its sources answer.
    const std::string spliced = PutText(dir, "spliced.vf", VirtualFileDescriptor("switch", {"inner.vf"}));
    EXPECT_EQ(qwrDisk::GetQwaxVersion(spliced.c_str(), nullptr), 25u);
    // One of another kind stays a member that is itself a virtual file.
    const std::string allVirtual = PutText(dir, "all.vf", VirtualFileDescriptor("split", {"inner.vf"}));
    // A split descriptor holding only a switch one has no member left that could answer, so the
    // result is the neutral 0 together with a warning in two lines.
    EXPECT_EQ(Warnings([&] { EXPECT_EQ(qwrDisk::GetDumperType(allVirtual.c_str(), nullptr), 0); }),
              "*WARN* All the source files contained in this virtual files are recursive virtual files. \n"
              "*WARN* It is not supported by virtual QWAX engine. Skipped.\n");
    EXPECT_EQ(qwrDisk::GetQwaxVersion(allVirtual.c_str(), nullptr), 0u);

    // The member is valid and lies in the right place, so the unknown type string is the only
    // reason for the refusal.
    const std::string wrongType = PutText(dir, "type.vf", VirtualFileDescriptor("mixed", {"plain.qwax"}));
    EXPECT_EQ(Warnings([&] { EXPECT_EQ(qwrDisk::GetQwaxVersion(wrongType.c_str(), nullptr), 0u); }),
              "*WARN* Fail to open virtual file " + wrongType + ": Incorrect type string.\n");
}

// A joined file is a virtual file whose members live inside it: the probes
// answer from the members read through the container.
TEST(Identify, JoinedFilesAnswerByTheirContainedMembers) {
    qwrtest::TempDir dir;
    const Bytes plain = File20With(0, kHostOrder, [](Header20& h) {
        h.flush().set(hdr_flush::dumper_type, 2).set(hdr_flush::simulator_type, 4);
        h.set_version(2, 5);
    });
    const Bytes checker = File20With(2, kReversedOrder, [](Header20& h) {
        h.flush().set(hdr_flush::dumper_type, 1);
        h.extend_close().set(hdr_xclose::enable_module_base, 1);
        h.set_version(5, 8);
    });
    // The listing is the text of a virtual file descriptor, and its names must be those given in
    // members, because that is how a source is matched to its bytes.
    JoinedSpec plan;
    plan.listing = VirtualFileDescriptor("split", {"plain.qwax", "checker.qwax"});
    plan.members = {{"plain.qwax", plain}, {"checker.qwax", checker}};
    // Nothing of the members lies beside the joined file.
    const std::string joined = Put(dir, "j.qwaxj", JoinedFileImage(plan));
    int magic = 0;
    EXPECT_TRUE(qwrDisk::IsQWAX(joined.c_str(), &magic, nullptr));
    EXPECT_EQ(static_cast<uint32_t>(magic), QWAX_KIND_VRTL);
    // The first member answers again, with 25. The version 5.8 of the second would have given 58.
    EXPECT_EQ(qwrDisk::GetQwaxVersion(joined.c_str(), nullptr), 25u);
    EXPECT_EQ(qwrDisk::GetDumperType(joined.c_str(), nullptr), 2);
    EXPECT_EQ(qwrDisk::GetSimulatorType(joined.c_str(), nullptr), 4);
    EXPECT_TRUE(qwrDisk::IsQwaxCheckerResult(joined.c_str(), nullptr));
    char flag = 0;
    EXPECT_EQ(qwrDisk::GetModuleBaseFileFlag(joined.c_str(), &flag, nullptr), 0);
    EXPECT_EQ(flag, 1);
    // The second member is newer than this reader.
    std::string p = joined;
    EXPECT_EQ(qwrObject::qwrCheckVersionCompatible(p.data()), 0);
}

TEST(Identify, SameSimulationProcess) {
    qwrtest::TempDir dir;
    // Makes files that differ in the two process words and the byte order only; the id counts as
    // equal when both words are.
    auto withProc = [](uint32_t order, uint32_t hi, uint32_t lo) {
        return File20With(1, order, [&](Header20& h) {
            h.fixed().set(hdr_fixed::sim_proc_hi, hi).set(hdr_fixed::sim_proc_lo, lo);
        });
    };
    const std::string open = Put(dir, "open.qwax", withProc(kHostOrder, 5, 6));
    const std::string sameOtherOrder = Put(dir, "same.qwax", withProc(kHalfSwapOrder, 5, 6));
    const std::string other = Put(dir, "other.qwax", withProc(kReversedOrder, 5, 7));
    const std::string v1 = Put(dir, "v1.qwax", MinimalFile1x());
    filetest::OpenedFile f(open);
    EXPECT_TRUE(f.disk.IsFromSameSimulationProc(open.c_str()));
    // The words 5 and 6 are stored in another byte order here, so they match only after
    // conversion.
    EXPECT_TRUE(f.disk.IsFromSameSimulationProc(sameOtherOrder.c_str()));
    // A difference in the low word alone, 7 against 6, is enough to tell the processes apart.
    EXPECT_FALSE(f.disk.IsFromSameSimulationProc(other.c_str()));
    EXPECT_FALSE(f.disk.IsFromSameSimulationProc(v1.c_str()));
    f.data().flush_hdr.file_status = 2;  // a batch file still written
    EXPECT_FALSE(f.disk.IsFromSameSimulationProc(sameOtherOrder.c_str()));
    // Back to 1 the answer is true again, so it was the status alone that blocked the comparison.
    f.data().flush_hdr.file_status = 1;
    EXPECT_TRUE(f.disk.IsFromSameSimulationProc(sameOtherOrder.c_str()));
    // Only the loaded header changes; open.qwax on disk still holds 5 and 6. An open file whose
    // process words are both 0 is not matched even with its own path.
    f.data().fixed_hdr.sim_proc_hi = f.data().fixed_hdr.sim_proc_lo = 0;
    EXPECT_FALSE(f.disk.IsFromSameSimulationProc(open.c_str()));
}

// Offsets are 64-bit: a file above 4 GiB (sparse) is identified and read.
TEST(Identify, FileAboveFourGiB) {
    qwrtest::TempDir dir;
    const std::string path = Put(dir, "big.qwax", MinimalFile20(2, kReversedOrder));
    // This is 5368721465, or 0x140003039: word[1] becomes 1 and word[0] 0x40003039. Offsets cut to
    // 32 bits would land near 1 GiB, inside the hole.
    const int64_t high = (int64_t{5} << 30) + 12345;
    {
        // Opened without truncation, so the header written by Put stays in place. Writing far
        // beyond the end leaves a hole, and the file takes little room on disk.
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "MARK", 4, high), 4);
        ::close(fd);
    }
    EXPECT_TRUE(qwrDisk::IsQWAX(path.c_str(), nullptr, nullptr));
    EXPECT_EQ(qwrDisk::GetQwaxVersion(path.c_str(), nullptr), 57u);
    EXPECT_TRUE(qwrDisk::Exceed2G(path.c_str()));
    // A file that cannot be found is simply not large; the probe gives false.
    EXPECT_FALSE(qwrDisk::Exceed2G(dir.file("missing").c_str()));

    filetest::OpenedFile f(path);
    char buf[4] = {};
    // The offset is handed over as two 32-bit words, low word first, the same layout that OffValue
    // in the header tests puts together.
    ASSERT_EQ(f.disk.LseekToQwaxOff(f.data().data_fd, qwaxOff{{static_cast<uint32_t>(high), uint32_t(high >> 32)}}), 0);
    EXPECT_EQ(vfdRead(f.data().data_fd, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "MARK");
    EXPECT_TRUE(vfdPreadExact(f.data().data_fd, buf, 4, high));
    // The position is past the four bytes taken by vfdRead and no further: the positioned read in
    // between must not move it.
    EXPECT_EQ(vfdLseek(f.data().data_fd, 0, SEEK_CUR), high + 4);
}

}  // namespace
