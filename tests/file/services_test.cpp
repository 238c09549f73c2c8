// Per-file services: the value-change container choice, the maps beside the
// reader data, relay-point entries, header-derived answers, time tags,
// compressed time ranges and value-memory regions.
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_util.h"
#include "query_test_util.h"
#include "qwrObjectTypes.h"
#include "sys/cursor.h"
#include "sys/settings.h"

namespace {

using namespace qwaxgen;
using filetest::Put;
using querytest::Warnings;

// ---- the value-change container ------------------------------------------------------

struct ContainerRow {
    // The tables below fill these fields by position, and nearly all are plain integers, so a
    // field moved or inserted here silently shifts the values of the rows.
    const char* what;
    unsigned version;
    uint8_t status;       // flush 192
    uint32_t checkpoint;
    uint8_t lateBatch;    // extend-close 88
    uint8_t expanded;     // extend-close 139
    uint8_t acc;          // flush 244
    uint8_t vhdlGate;     // flush 284
    uint32_t maxIdcode;
    uint8_t packed;       // flush 64
    uint8_t kind;         // 0 AVL, 1 flexible
};

// One opened file serves the whole table. The header fields are overwritten in memory and the
// choice is run again, so a field that is not assigned in the loop would keep the value of the
// file or of an earlier row. The function returns void because the ASSERT macros need that.
void ExpectContainers(const std::vector<ContainerRow>& rows) {
    qwrtest::TempDir dir;
    filetest::OpenedFile f(Put(dir, "c.qwax", MinimalFile20(2)));
    qwrData20& d = f.data();
    const qwrSingleton* s = qwrSingleton::GetInstance();
    ASSERT_NE(s, nullptr);
    for (const ContainerRow& r : rows) {
        SCOPED_TRACE(r.what);
        d.version = r.version;
        d.flush_hdr.file_status = r.status;
        d.fixed_hdr.checkpoint = r.checkpoint;
        d.extend_close_hdr.has_reread_dumping = r.lateBatch;
        d.extend_close_hdr.gate_by_parallel_expand = r.expanded;
        d.flush_hdr.acc_data = r.acc;
        d.flush_hdr.has_vhdl_gate = r.vhdlGate;
        d.flush_hdr.max_var_idcode = r.maxIdcode;
        d.flush_hdr.got_packed_var = r.packed;
        // 7 is neither kind, so a choice that leaves the type unwritten fails the row instead of
        // passing on the previous row's answer.
        d.svc.vc_container_type = 7;
        f.disk.SetQwaxVCContainerByQwaxVersionAndEnvVar();
        EXPECT_EQ(f.disk.GetQwaxVCContainerType(), r.kind);
        EXPECT_EQ(f.disk.GetQwaxVCContainer(), r.kind ? s->flexVCContainer : s->avlVCContainer);
        // The choice is also published in the process-wide singleton, so the file chosen last
        // decides what vcContainer points to.
        EXPECT_EQ(s->vcContainer, f.disk.GetQwaxVCContainer());
    }
}

// Gate-level: extend-close 139 clear and flush 244 with bits 0x2 and 0x8.
constexpr uint8_t kGate = 0x0A;

// Neighbouring rows differ in one condition to pin the limits. Status 2 with the late-batch byte
// gives AVL at checkpoint 38, but flexible at 37, and flexible again at 38 once the status is 0.
// Likewise the gate bits give AVL at status 1 until the parallel-expand byte is set.
TEST(ContainerChoice, DefaultSettings) {
    ExpectContainers({
        {"2.2 file", 22, 0, 68, 0, 0, 0, 0, 5, 0, 0},
        {"2.3 finished file", 23, 0, 68, 0, 0, 0, 0, 5, 0, 1},
        {"packed vars", 23, 0, 68, 0, 0, 0, 0, 5, 1, 0},
        {"late batch file", 23, 2, 38, 1, 0, 0, 0, 5, 0, 0},
        {"batch file below checkpoint 38", 23, 2, 37, 1, 0, 0, 0, 5, 0, 1},
        {"finished late batch writer", 23, 0, 38, 1, 0, 0, 0, 5, 0, 1},
        {"gate-level finished file, all_vcc", 23, 0, 68, 0, 0, kGate | 0x20, 0, 5, 0, 1},
        {"gate-level file being written", 23, 1, 68, 0, 0, kGate, 0, 5, 0, 0},
        {"gate bits after a parallel expansion", 23, 1, 68, 0, 1, kGate, 0, 5, 0, 1},
        {"VHDL gates being written", 23, 1, 68, 0, 0, 0, 1, 5, 0, 0},
        {"no idcodes, finished", 23, 0, 68, 0, 0, 0, 0, 0, 0, 1},
        {"no idcodes, being written", 23, 1, 68, 0, 0, 0, 0, 0, 0, 0},
    });
}

TEST(Fresh, DISABLED_ContainerOnlyGate) {
    ExpectContainers({
        {"gate-level with the gate bit", 23, 0, 68, 0, 0, kGate | 0x20, 0, 5, 0, 0},
        {"gate-level without it", 23, 0, 68, 0, 0, kGate, 0, 5, 0, 1},
        {"not gate-level", 23, 0, 68, 0, 0, 0x20, 0, 5, 0, 1},
    });
}
// Under all_avl a finished gate-level file gets AVL without bit 0x20. A finished file with no
// idcodes also changes to AVL, where the default table expects flexible for the same values.
TEST(Fresh, DISABLED_ContainerAllAvl) {
    ExpectContainers({
        {"gate-level", 23, 0, 68, 0, 0, kGate, 0, 5, 0, 0},
        {"no idcodes", 23, 0, 68, 0, 0, 0, 0, 0, 0, 0},
        {"not gate-level", 23, 0, 68, 0, 0, 0, 0, 5, 0, 1},
    });
}
// This is the same row that gives flexible by default, so the AVL result comes from the setting
// alone.
TEST(Fresh, DISABLED_ContainerNoFlexible) {
    ExpectContainers({{"2.3 finished file", 23, 0, 68, 0, 0, 0, 0, 5, 0, 0}});
}
// The first three rows are AVL by default and turn flexible here. The 2.2 file stays AVL, so the
// version rule does not hang on this setting.
TEST(Fresh, DISABLED_ContainerNoSpecificCase) {
    ExpectContainers({
        {"packed vars", 23, 0, 68, 0, 0, 0, 0, 5, 1, 1},
        {"late batch file", 23, 2, 38, 1, 0, 0, 0, 5, 0, 1},
        {"gate-level file being written", 23, 1, 68, 0, 0, kGate, 0, 5, 0, 1},
        {"2.2 file", 22, 0, 68, 0, 0, 0, 0, 5, 0, 0},
    });
}

// The settings are passed to separate runs, so they do not reach the default table in this
// process. The tests are found by these strings: renaming one of the Fresh tests means changing
// its string here too.
TEST(ContainerChoice, Settings) {
    EXPECT_FRESH_PASSES(filetest::RunFresh("Fresh.DISABLED_ContainerOnlyGate", {{"QWR_ENV_AVL_VCC_FOR_GATE", "only_gate"}}));
    EXPECT_FRESH_PASSES(filetest::RunFresh("Fresh.DISABLED_ContainerAllAvl", {{"QWR_ENV_AVL_VCC_FOR_GATE", "all_avl"}}));
    EXPECT_FRESH_PASSES(
        filetest::RunFresh("Fresh.DISABLED_ContainerNoFlexible", {{"QWAX_ENABLE_FLEXIBLE_VC_CONTAINER", "0"}}));
    EXPECT_FRESH_PASSES(
        filetest::RunFresh("Fresh.DISABLED_ContainerNoSpecificCase", {{"QWAX_ENABLE_AVL_VCC_FOR_SPECIFIC_CASE", "0"}}));
}

// ---- maps -------------------------------------------------------------------------------

TEST(ReaderMaps, SplitVarMapsAreFoundByKeyAndRange) {
    qwrtest::TempDir dir;
    filetest::OpenedFile f(Put(dir, "m.qwax", MinimalFile20(2)));
    qwrDisk& d = f.disk;
    qwrVar vars[2] = {};
    // Both ranges start at 3 and differ in size alone, so a lookup that compared just the offset
    // would wrongly return the map of r1 for r2.
    const qwrSplitVarRange r1{3, 4}, r2{3, 5};
    qwrVarMap* a = d.CreateVarHdlMapAfterProbe(&vars[0], r1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->key.var, &vars[0]);
    // The flag tells the two kinds of key apart: it is set for a variable pointer and is 0 for an
    // idcode, as checked for the second kind below.
    EXPECT_EQ(a->flags, QWR_VAR_MAP_KEY_IS_VAR);
    EXPECT_EQ(a->range_offset, 3u);
    EXPECT_EQ(a->range_size, 4u);
    EXPECT_EQ(a->size, 4u);
    EXPECT_EQ(d.CreateVarHdlMapAfterProbe(&vars[0], r1), a);
    EXPECT_NE(d.CreateVarHdlMapAfterProbe(&vars[0], r2), a);
    // The two variables have equal, zeroed contents, so this can hold only if the key is the
    // address and not what it points to.
    EXPECT_NE(d.CreateVarHdlMapAfterProbe(&vars[1], r1), a);

    qwrVarMap* b = d.CreateVarIdcodeMapAfterProbe(7, r1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->key.idcode, 7);
    EXPECT_EQ(b->flags, 0u);
    EXPECT_EQ(d.CreateVarIdcodeMapAfterProbe(7, r1), b);
    EXPECT_NE(d.CreateVarIdcodeMapAfterProbe(8, r1), b);

    // Many maps: the hash grows and every one is still found.
    std::vector<qwrVarMap*> made;
    // The offset i makes the 10000 keys distinct although there are just 97 idcodes. About 103
    // maps share an idcode, so the range has to take part in the lookup.
    for (uint32_t i = 0; i < 10000; ++i) made.push_back(d.CreateVarIdcodeMapAfterProbe(static_cast<int>(i % 97), {i, 1}));
    // The second pass must give back the same pointers, so growing the hash may not move maps that
    // callers already hold.
    for (uint32_t i = 0; i < 10000; ++i)
        ASSERT_EQ(d.CreateVarIdcodeMapAfterProbe(static_cast<int>(i % 97), {i, 1}), made[i]) << i;
    // The hash is in use by now; asking for it again must report success.
    EXPECT_EQ(d.CreateVarMapHash(), 0);
}

TEST(ReaderMaps, EventOwnerAndRereadSets) {
    qwrtest::TempDir dir;
    filetest::OpenedFile f(Put(dir, "m.qwax", MinimalFile20(2)));
    qwrDisk& d = f.disk;
    // Before the set is created an insert reports -1, while a lookup simply answers false.
    EXPECT_EQ(d.InsertEventOwnerHash(5), -1);
    EXPECT_FALSE(d.IsElemInEventOwnerHash(5));
    ASSERT_EQ(d.CreateEventOwnerHash(), 0);
    // Creating the set a second time is not an error.
    ASSERT_EQ(d.CreateEventOwnerHash(), 0);
    EXPECT_EQ(d.InsertEventOwnerHash(5), 0);
    // A duplicate insert also returns 0 but adds nothing: 5, 5 and -3 leave a count of 2 below.
    EXPECT_EQ(d.InsertEventOwnerHash(5), 0);
    EXPECT_EQ(d.InsertEventOwnerHash(-3), 0);
    EXPECT_TRUE(d.IsElemInEventOwnerHash(5));
    EXPECT_TRUE(d.IsElemInEventOwnerHash(-3));
    EXPECT_FALSE(d.IsElemInEventOwnerHash(6));
    EXPECT_EQ(sysHashCount(&f.data().svc.event_owner_hash), 2);
    EXPECT_EQ(d.CreateRereadIdcodeMapHash(), 0);
    EXPECT_NE(f.data().svc.reread_hash.buckets, nullptr);
    EXPECT_EQ(f.data().svc.reread_hash.nBuckets, 2048);
    f.data().svc.ReleaseMaps();
    // Releasing twice must be harmless, and afterwards a lookup answers as it did before the set
    // was created.
    f.data().svc.ReleaseMaps();
    EXPECT_FALSE(d.IsElemInEventOwnerHash(5));
}

// ---- relay points and split files ----------------------------------------------------------

TEST(RelayPoints, EntriesGoToHolders) {
    struct Row {
        const char* what;
        uint32_t order;
        uint8_t width;
        Bytes bytes;
        bool wide;
        uint64_t before, after;
    };
    // The entry's offset goes above the low 12 bits of the holder, which are kept: 0x1234 over
    // 0xABC gives 0x1234ABC. With 0xFFFFF before, the old bits above the twelfth are replaced and
    // 0xFFF stays. In half order the 8-byte entry reads like the reversed one, while the 4-byte
    // entry 12 34 56 78 becomes 0x56781234.
    const Row rows[] = {
        {"8-byte entry, reversed order, wide holder", kReversedOrder, 8, {0, 0, 0, 0, 0, 0, 0x12, 0x34}, true, 0xABC,
         (uint64_t{0x1234} << 12) | 0xABC},
        {"8-byte entry, half order", kHalfSwapOrder, 8, {0, 0, 0, 0, 0, 0, 0x12, 0x34}, true, 0xFFFFF,
         (uint64_t{0x1234} << 12) | 0xFFF},
        {"4-byte entry, half order", kHalfSwapOrder, 4, {0x12, 0x34, 0x56, 0x78}, true, 0,
         uint64_t{0x56781234} << 12},
        {"4-byte entry, narrow holder", kHostOrder, 4, {1, 0, 0, 0}, false, 0x0012, 0x1012},
        {"zero offset, narrow holder", kHostOrder, 4, {0, 0, 0, 0}, false, 0x0012, 0x0012},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        qwrtest::TempDir dir;
        filetest::OpenedFile f(Put(dir, "r.qwax", MinimalFile20(2, r.order)));
        // The holder width is a property of the file's variable manager and not an argument of the
        // read, so it has to be set before the entry is read.
        f.data().var_manager.wideHolders = r.wide;
        // A 64-bit local stands in for the holder, which gives room for the wide form as well as
        // the narrow one.
        uint64_t holder = r.before;
        qwrCursor cur(r.bytes.data(), r.bytes.size(), r.order);
        ASSERT_EQ(f.disk.ReadOneRelayPointEntry(reinterpret_cast<qwrVarHolder*>(&holder), cur, r.width), 0);
        EXPECT_EQ(holder, r.after);
        // Nothing left: the next entry fails.
        EXPECT_EQ(f.disk.ReadOneRelayPointEntry(reinterpret_cast<qwrVarHolder*>(&holder), cur, r.width), -1);
        // A failed read leaves the holder as the good one made it.
        EXPECT_EQ(holder, r.after);
    }
}

TEST(SplitFiles, VarFileIndexComesFromTheHolder) {
    qwrtest::TempDir dir;
    filetest::OpenedFile f(Put(dir, "s.qwax", MinimalFile20(2)));
    ASSERT_EQ(f.data().var_manager.Init(10, &f.data(), nullptr), 0);
    // The file index sits from bit 4 up, below the offset that starts at bit 12: 9 and 3 make the
    // word 0x9030, from which index 3 is expected. The cast relies on the manager using full-width
    // holders after Init.
    reinterpret_cast<qwrFullVarHolder*>(f.disk.GetVarHolderPtrByVarIdcode(4))->word = (uint64_t{9} << 12) | (3 << 4);
    qwrVar* v = f.disk.GetVarPtrByVarIdcode(4);
    EXPECT_EQ(f.disk.VarPtrGetVCQWAXIdx(v, nullptr), 3);
    // An untouched holder and a null variable both answer 0, so a result of 0 does not prove that
    // the variable exists.
    EXPECT_EQ(f.disk.VarPtrGetVCQWAXIdx(f.disk.GetVarPtrByVarIdcode(5), nullptr), 0);
    EXPECT_EQ(f.disk.VarPtrGetVCQWAXIdx(nullptr, nullptr), 0);
}

// ---- header-derived answers -------------------------------------------------------------------

TEST(HeaderAnswers, GlitchNumberAndPowerAwareText) {
    struct Glitch {
        uint32_t magic;
        uint16_t stored;
        uint8_t off;
        uint32_t checkpoint;
        uint16_t want;
    };
    // For the 2.0 magic the off flag counts from checkpoint 68: a stored 3 becomes 1 there but
    // stays 3 at 67. The 1.x magic ignores the flag, and an unknown magic gives 1 whatever is
    // stored.
    for (Glitch g : {Glitch{QWAX_MAGIC_20, 3, 1, 68, 1}, {QWAX_MAGIC_20, 3, 1, 67, 3}, {QWAX_MAGIC_20, 3, 0, 68, 3},
                     {QWAX_MAGIC_20B, 0, 1, 99, 1}, {QWAX_MAGIC_1X, 4, 1, 99, 4}, {0x1234, 4, 0, 0, 1}})
        EXPECT_EQ(qwrDisk::GetGlitchNum(g.magic, g.stored, g.off, g.checkpoint), g.want) << g.checkpoint;

    qwrtest::TempDir dir;
    filetest::OpenedFile f(Put(dir, "g.qwax", MinimalFile20(2)));
    f.data().flush_hdr.max_glitch_num = 6;
    f.data().extend_close_hdr.is_glitch_default_off = 1;
    EXPECT_EQ(f.disk.GetGlitchNum(), 1);  // checkpoint 68 with the extend-close part
    // The off flag is still set in memory, but without the extend-close part it must be ignored,
    // so the stored 6 comes back.
    f.data().fixed_hdr.has_extend_close = 0;
    EXPECT_EQ(f.disk.GetGlitchNum(), 6);

    struct Power {
        uint32_t magic, checkpoint;
        uint8_t power;
        const char* want;
    };
    // The checkpoint decides whether the byte can be believed. Type 2 is Unknown at 32 and TRUE
    // from 33, whereas type 0 is Unknown at 40 and FALSE at 62; the table does not fix where
    // between those two the answer changes.
    for (Power p : {Power{QWAX_MAGIC_20, 40, 0, "Unknown"}, {QWAX_MAGIC_20, 62, 0, "FALSE"}, {QWAX_MAGIC_20, 32, 2, "Unknown"},
                    {QWAX_MAGIC_20, 33, 2, "TRUE"}, {QWAX_MAGIC_20, 62, 4, "TRUE"}, {QWAX_MAGIC_20, 62, 5, "Unknown"},
                    {QWAX_MAGIC_20, 62, 9, "FALSE"}, {QWAX_MAGIC_1X, 62, 1, "FALSE"}})
        EXPECT_STREQ(qwrDisk::GetHasUPFString(p.magic, static_cast<qwaxPowerType>(p.power), p.checkpoint), p.want)
            << p.checkpoint << " " << int(p.power);
}

// A power type past the known ones is a damaged header byte: it reads as
// no power-aware data and ends nothing, also where checks are fatal.
void PowerTypesPastTheKnownReadAsFalse() {
    // 6 directly follows the highest type with an answer of its own, 5, and 255 is the largest
    // value the header byte can hold.
    for (uint8_t power : {6, 9, 255})
        EXPECT_STREQ(qwrDisk::GetHasUPFString(QWAX_MAGIC_20, static_cast<qwaxPowerType>(power), 62), "FALSE") << int(power);
}

TEST(Fresh, DISABLED_PowerTypesPastTheKnown) { PowerTypesPastTheKnownReadAsFalse(); }

// The same checks run here and again in a separate run with FORCE_DASSERT set, so an assertion
// that ended the process would show up as a failed run.
TEST(HeaderAnswers, PowerTypePastTheKnownEndsNothing) {
    PowerTypesPastTheKnownReadAsFalse();
    EXPECT_FRESH_PASSES(filetest::RunFresh("Fresh.DISABLED_PowerTypesPastTheKnown", {{"FORCE_DASSERT", "1"}}));
}

TEST(HeaderAnswers, FeatureBytesAndNameConversion) {
    qwrtest::TempDir dir;
    filetest::OpenedFile f(Put(dir, "h.qwax", MinimalFile20(2)));
    qwrDisk& d = f.disk;
    qwrData20& data = f.data();
    // Both bytes are set from the start, so the answers below change through the checkpoint alone:
    // the idcode mask counts from 52, and the 8-byte size is still off at 52 but on at 60.
    data.extend_close_hdr.extend_idcode_mask = 1;
    data.extend_close_hdr.tmp_size_is_8b = 1;
    data.fixed_hdr.checkpoint = 51;
    EXPECT_FALSE(d.HasExtendIdcodeMask());
    data.fixed_hdr.checkpoint = 52;
    EXPECT_TRUE(d.HasExtendIdcodeMask());
    EXPECT_FALSE(d.IsSupportRead64bTmpFile());
    data.fixed_hdr.checkpoint = 60;
    EXPECT_TRUE(d.IsSupportRead64bTmpFile());

    EXPECT_FALSE(d.IsConvertVarName());
    EXPECT_FALSE(data.svc.convert_var_name);
    data.fixed_hdr.file_type = qwaxFT_ozix_or_mentor;
    // This query has a side effect: it stores its answer in the service data, along with the
    // characters to convert from and to, which the next checks read.
    EXPECT_TRUE(d.IsConvertVarName());
    EXPECT_TRUE(data.svc.convert_var_name);
    EXPECT_EQ(data.svc.convert_from, '/');
    EXPECT_EQ(data.svc.convert_to, '^');

    // An unrecognised magic makes these calls warn and fall back to a harmless answer. The
    // warnings are compared as one whole text, so their wording and order matter.
    d.magic = 0x77;
    EXPECT_EQ(Warnings([&] {
                  EXPECT_FALSE(d.IsConvertVarName());
                  d.qwrSetLoadNavDBOnlyOnce(1);
              }),
              "*WARN* Maigc num confused, data error.\n"
              "*WARN* Magic num confused in qwrSetLoadNavDBOnlyOnce(), file error.\n");
    // Starting at 0 shows that the call itself writes the -1.
    int idcode = 0;
    d.GetThreadSequenceVarIdcode(idcode);
    EXPECT_EQ(idcode, -1);
    // The checks that follow need a recognised file again.
    d.magic = QWAX_MAGIC_20;

    // Flags that only ever get set, and the ones that toggle.
    d.SetHasGlitch(0);
    EXPECT_FALSE(data.svc.has_glitch);
    d.SetHasGlitch(1);
    // Passing 0 after 1 must not clear the flag.
    d.SetHasGlitch(0);
    EXPECT_TRUE(data.svc.has_glitch);
    EXPECT_FALSE(d.IsNavDBHasBeenLoadedOnce());
    d.SetNavDBHasBeenLoadedOnce();
    EXPECT_TRUE(d.IsNavDBHasBeenLoadedOnce());
    d.UnSetNavDBHasBeenLoadedOnce();
    EXPECT_FALSE(d.IsNavDBHasBeenLoadedOnce());
    d.SetLoadSignalArrayFullRangeFlag(true);
    EXPECT_TRUE(d.GetLoadSignalArrayFullRangeFlag());
    int owner = 0;
    d.SetQwaxReaderObj(&owner);
    EXPECT_EQ(data.svc.reader_obj, &owner);
    // A disk without an opened file has no reader data to store the owner in, so the setter warns
    // instead.
    qwrDisk bare;
    EXPECT_EQ(Warnings([&] { bare.SetQwaxReaderObj(&owner); }), "*WARN* Data error in SetQwaxReaderObj().\n");

    // The two modes are static and shared by every qwrDisk in the process, so they are put back to
    // 0 for the tests that run later.
    qwrDisk::qwrSetIsQreadMode(1);
    EXPECT_EQ(qwrDisk::qwrGetIsQreadMode(), 1);
    EXPECT_EQ(qwrDisk::is_qread_mode, 1);
    qwrDisk::qwrSetIsQreadMode(0);
    qwrDisk::qwrSetIsQwaxdebugMode(1);
    EXPECT_EQ(qwrDisk::qwrGetIsQwaxdebugMode(), 1);
    qwrDisk::qwrSetIsQwaxdebugMode(0);
}

TEST(HeaderAnswers, CompanionSizePrefixes) {
    struct Row {
        uint32_t order;
        Bytes bytes;
        uint64_t want;
    };
    // The prefix is 4 or 8 bytes long, and no row sets the width, so it has to follow from the
    // file's contents. For 8 bytes the reversed and half orders give the same value, 0x100000002.
    const Row rows[] = {
        {kHostOrder, {0x10, 0, 0, 0}, 0x10},
        {kReversedOrder, {0, 0, 0, 0x10}, 0x10},
        {kReversedOrder, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2}, 0x100000002ull},
        {kHalfSwapOrder, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2}, 0x100000002ull},
    };
    for (const Row& r : rows) {
        qwrtest::TempDir dir;
        filetest::OpenedFile f(Put(dir, "z.qwax", MinimalFile20(2, r.order)));
        const int fd = vfdOpen(Put(dir, "size", r.bytes).c_str(), O_RDONLY, 0, nullptr);
        EXPECT_EQ(f.disk.Get64bTmpFileSizeFromFile(fd), r.want);
        // The descriptor remains the caller's to close after the size has been read.
        vfdClose(fd);
    }
    qwrtest::TempDir dir;
    filetest::OpenedFile f(Put(dir, "z.qwax", MinimalFile20(2)));
    // Five bytes fit neither width, so the result is 0 together with a warning.
    const int fd = vfdOpen(Put(dir, "short", Bytes{0, 0, 0, 0, 1}).c_str(), O_RDONLY, 0, nullptr);
    EXPECT_NE(Warnings([&] { EXPECT_EQ(f.disk.Get64bTmpFileSizeFromFile(fd), 0u); }).find("Get64bTmpFileSizeFromFile failed"),
              std::string::npos);
    vfdClose(fd);
}

TEST(HeaderAnswers, DynamicTagMapHeaderSwap) {
    // The header is a 4-byte field followed by a 2-byte one, swapped separately. The calls work in
    // place on the result of the one before: reversing gives 4 3 2 1 6 5, and the half order then
    // exchanges the bytes within each pair to give 3 4 1 2 5 6.
    uint8_t hdr[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(qwrDisk::SwapDynaTagMapHdr(kReversedOrder, hdr), 0);
    EXPECT_EQ(Bytes(hdr, hdr + 6), (Bytes{4, 3, 2, 1, 6, 5}));
    EXPECT_EQ(qwrDisk::SwapDynaTagMapHdr(kHalfSwapOrder, hdr), 0);
    EXPECT_EQ(Bytes(hdr, hdr + 6), (Bytes{3, 4, 1, 2, 5, 6}));
    EXPECT_EQ(qwrDisk::SwapDynaTagMapHdr(kHostOrder, hdr), 0);
    EXPECT_EQ(Bytes(hdr, hdr + 6), (Bytes{3, 4, 1, 2, 5, 6}));
    EXPECT_EQ(Warnings([&] { EXPECT_EQ(qwrDisk::SwapDynaTagMapHdr(0x11223344, hdr), -1); }),
              "*HALCO WARN* ByteSwap_Short(): unknown byte order.\n");
    // An unknown order must fail before it touches the bytes.
    EXPECT_EQ(Bytes(hdr, hdr + 6), (Bytes{3, 4, 1, 2, 5, 6}));
}

// ---- time tags, ranges and regions ------------------------------------------------------------

TEST(TimeTags, AddAndCompare) {
    struct Row {
        qwaxXTag a, b;
        int cmp;
        qwaxXTag sum;
    };
    // The rows cover the carry from L to H, the wrap from all ones to zero, and values with the
    // top bit set. In the fourth row a signed comparison of H would turn the expected -1 into 1.
    const Row rows[] = {
        {{1, 0}, {0, 0xFFFFFFFF}, 1, {1, 0xFFFFFFFF}},
        {{0, 0xFFFFFFFF}, {0, 1}, 1, {1, 0}},
        {{0, 5}, {0, 5}, 0, {0, 10}},
        {{0, 0x80000000}, {0x80000000, 0}, -1, {0x80000000, 0x80000000}},
        {{0xFFFFFFFF, 0xFFFFFFFF}, {0, 1}, 1, {0, 0}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CompareXTag(r.a, r.b), r.cmp);
        EXPECT_EQ(CompareXTag(r.b, r.a), -r.cmp);
        // The nonzero start shows that the sum replaces the output instead of being added to it.
        qwaxXTag out{9, 9};
        AddXTag(r.a, r.b, out);
        EXPECT_EQ(out.H, r.sum.H);
        EXPECT_EQ(out.L, r.sum.L);
    }
}

TEST(CompressedTimeRanges, TotalsAndClearing) {
    qwrtest::TempDir dir;
    filetest::OpenedFile f(Put(dir, "t.qwax", MinimalFile20(2)));
    qwrDisk& d = f.disk;
    // The outputs start with junk so that the call on a file without ranges has to clear them
    // itself.
    qwrCmpTimeRange* got = reinterpret_cast<qwrCmpTimeRange*>(1);
    unsigned count = 9, pixels = 9;
    qwaxXTag time{9, 9};
    d.GetCompressTimeRangeInfo(got, count, time, pixels);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(count, 0u);

    // A row holds the start and end tags as H, L pairs, then the first and last pixel. Pixels
    // count inclusively: 0 to 9 is 10, 100 to 100 is 1 and 3 to 4 is 2. The second range ends one
    // tick before it starts and still adds 1 to the time.
    const qwrCmpTimeRange ranges[] = {{0, 10, 0, 50, 0, 9}, {1, 0, 0, 0xFFFFFFFF, 100, 100}, {0, 7, 0, 7, 3, 4}};
    d.SetCompressTimeRange(ranges, 3);
    d.GetCompressTimeRangeInfo(got, count, time, pixels);
    ASSERT_NE(got, nullptr);
    // The reader keeps its own copy, so it does not depend on the caller's array.
    EXPECT_NE(got, ranges);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::memcmp(got, ranges, sizeof ranges), 0);
    EXPECT_EQ(time.H, 0u);  // 40 + 1 (end before start) + 0
    EXPECT_EQ(time.L, 41u);
    EXPECT_EQ(pixels, 10u + 1u + 2u);

    // A new call replaces the earlier ranges and does not append, so the totals fall back to those
    // of the first range.
    d.SetCompressTimeRange(ranges, 1);
    d.GetCompressTimeRangeInfo(got, count, time, pixels);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(time.L, 40u);
    // A null array means no ranges, whatever count comes with it.
    d.SetCompressTimeRange(nullptr, 5);
    d.GetCompressTimeRangeInfo(got, count, time, pixels);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(pixels, 0u);
}

TEST(ValueMemory, RegionsAreCreatedOncePerKind) {
    qwrtest::TempDir dir;
    filetest::OpenedFile f(Put(dir, "v.qwax", MinimalFile20(2)));
    qwrDisk& d = f.disk;
    _vmalloc_s* vc = d.qwrInitVm(qwaxVM_value_change);
    _vmalloc_s* dyn = d.qwrInitVm(qwaxVM_dynamic);
    _vmalloc_s* sec = d.qwrInitVm(qwaxVM_secondary);
    ASSERT_NE(vc, nullptr);
    ASSERT_NE(dyn, nullptr);
    ASSERT_NE(sec, nullptr);
    EXPECT_NE(vc, dyn);
    EXPECT_EQ(d.qwrInitVm(qwaxVM_dynamic), dyn);
    // Unknown kinds give null and take no slot, which is why the count below is still 3.
    EXPECT_EQ(d.qwrInitVm(2), nullptr);
    EXPECT_EQ(d.qwrInitVm(-1), nullptr);
    EXPECT_EQ(f.data().svc.vm_count, 3);
    // Slots are filled in order of creation, so the region made second is at index 1.
    EXPECT_EQ(f.data().svc.vm_array[1], dyn);
    EXPECT_NE(sysVmAlloc(sec, 100), nullptr);

    // The region array holds 64 regions.
    unsigned char index = 0;
    // Three slots are taken already, so the loop fills the rest, and index reports the slot that
    // was used.
    for (unsigned i = 3; i < QWR_VM_ARRAY_SLOTS; ++i) {
        ASSERT_EQ(d.AddToVmArray(sysVmOpen("extra"), index), 0);
        EXPECT_EQ(index, i);
    }
    _vmalloc_s* more = sysVmOpen("more");
    EXPECT_EQ(d.AddToVmArray(more, index), -1);
    // A refused region still belongs to the caller and has to be closed here; the accepted ones
    // are left to the array.
    sysVmClose(more);
}

TEST(Fresh, DISABLED_RegionThatCannotBeHad) {
    qwrtest::TempDir dir;
    filetest::OpenedFile f(Put(dir, "v.qwax", MinimalFile20(2)));
    // Turning off the exit lets a failed allocation come back as null. The file is opened before
    // this, so that the forced failures hit the regions and not the opening.
    sysSetExitOnMallocFail(0);
    sysSetAllocFailAfter(0);
    // The pointers start non-null, so the nulls checked below must come from the calls.
    _vmalloc_s* vc = reinterpret_cast<_vmalloc_s*>(1);
    _vmalloc_s* dyn = reinterpret_cast<_vmalloc_s*>(1);
    const std::string said = Warnings([&] {
        vc = f.disk.qwrInitVm(qwaxVM_value_change);
        dyn = f.disk.qwrInitVm(qwaxVM_secondary);
    });
    // Allocation has to work again before the checks, the last of which asks for a region once
    // more.
    sysSetAllocFailAfter(-1);
    EXPECT_EQ(vc, nullptr);
    EXPECT_EQ(dyn, nullptr);
    EXPECT_EQ(said,
              "*WARN* Memory is exhausted: failed to allocate VM.\n"
              "*WARN* Memory is exhausted: failed to allocate Dynamic VM.\n");
    // The failure is not remembered: the same kind can be created once memory is available.
    EXPECT_NE(f.disk.qwrInitVm(qwaxVM_value_change), nullptr);
}

// No variables are needed here. The separate run is for the allocation switches, which would
// otherwise affect other tests in this process.
TEST(ValueMemory, RegionThatCannotBeHad) {
    EXPECT_FRESH_PASSES(filetest::RunFresh("Fresh.DISABLED_RegionThatCannotBeHad", {}));
}

}  // namespace
