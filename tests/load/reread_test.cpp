// Re-read dumping: a var dumped again under its name (the slave) continues
// the var first dumped (the master) from the re-read time on, starting with
// the value the master has then. Once the client names the pair, loading the
// master gives the master's value changes up to the re-read time and the
// slave's from then on, the repeated one once. The dump is converted by
// qwaxgen, which writes each session's run of every var in declaration order:
// the slaves, declared first, have the chain records of their first runs
// written before the masters' last ones, so the chains do not meet in time
// order in the chain area.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "file/qwrData20.h"
#include "file/services.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwaxgen_sidetables.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/test_support.h"
#include "support/vc_walk.h"
#include "sys/misc.h"
#include "sys/settings.h"
#include "vcmem/vc_container.h"

namespace {

using Change = qwrtest::VCChange;

constexpr uint64_t kReread = 500;  // the time the slaves take over
constexpr uint64_t kEnd = 1000;

// Signals in declaration order (idcode = position + 1): the slaves, the
// masters, fillers, each with the times it changes in (every 10; fillers
// every 5). Master "a" is taken over by one slave at the re-read time and by
// another at 750; every slave starts with the value its master has then, but
// for "c", whose slave starts with another value.
struct Sig {
    const char* decl;  // "wire 1", "reg 8", "real 64"
    const char* name;
    uint64_t from, to;
};
const Sig kSigs[] = {
    {"wire 1", "a", 750, kEnd},       {"wire 1", "a", kReread, 750},    {"reg 8", "b", kReread, kEnd},
    {"wire 1", "c", kReread, kEnd},   {"real 64", "r", kReread, kEnd},  // slaves 1-5
    {"wire 1", "a", 0, kReread},      {"reg 8", "b", 0, kReread},       {"wire 1", "c", 0, kReread},
    {"real 64", "r", 0, kReread},                                       // masters 6-9
    {"wire 1", "f0", 0, kEnd},        {"wire 1", "f1", 0, kEnd},        {"reg 4", "f2", 0, kEnd},  // fillers
};
constexpr int kVars = static_cast<int>(std::size(kSigs));
constexpr int kFirstMaster = 6, kLastMaster = 9, kFirstFiller = 10;
constexpr int kAltered = 4;  // the slave starting with another value
// Each master with its slaves in the order they take over.
struct Pair {
    int master;
    std::vector<int> slaves;
};
const std::vector<Pair> kPairs = {{6, {2, 1}}, {7, {3}}, {8, {4}}, {9, {5}}};

std::string Code(int idcode) { return "k" + std::to_string(idcode); }

// The value of var idcode at step k: vars of one name and type agree.
std::string Value(int idcode, unsigned k) {
    const std::string decl = kSigs[idcode - 1].decl;
    if (decl == "real 64") return "r" + std::to_string(static_cast<int>(k % 37) - 18) + ".5 " + Code(idcode);
    if (decl == "wire 1") return std::string(1, "01xz"[k % 4]) + Code(idcode);
    const unsigned bits = decl == "reg 8" ? 8 : 4;
    std::string b = "b";
    for (unsigned j = 0; j < bits; ++j) b += "01xz"[(k >> j) % (j % 3 == 0 ? 4 : 2)];
    return b + " " + Code(idcode);
}

std::string MakeDump() {
    std::string text = "$timescale 1ns $end\n$scope module top $end\n";
    for (int i = 1; i <= kVars; ++i)
        text += std::string("$var ") + kSigs[i - 1].decl + " " + Code(i) + " " + kSigs[i - 1].name + " $end\n";
    text += "$upscope $end\n$enddefinitions $end\n";
    for (uint64_t t = 0; t <= kEnd; t += 5) {
        text += "#" + std::to_string(t) + "\n";
        for (int i = 1; i <= kVars; ++i) {
            const Sig& s = kSigs[i - 1];
            const bool filler = i >= kFirstFiller;
            if (t < s.from || t > s.to || (!filler && t % 10 != 0)) continue;
            const unsigned k = static_cast<unsigned>(filler ? t / 5 + i : t / 10);
            text += Value(i, i == kAltered && t == s.from ? k + 1 : k) + "\n";
        }
    }
    return text;
}

// What a load of a master must give: its changes, then each slave's, a
// slave's first one left out when it repeats the last one before it (time
// and value).
// A var whose type keeps every value change (a real var here) keeps the
// repeat too.
std::vector<Change> Merged(const std::vector<std::vector<Change>>& plain, const Pair& p, bool keepsAll) {
    std::vector<Change> out = plain[p.master];
    for (int s : p.slaves) {
        const std::vector<Change>& c = plain[s];
        for (size_t i = 0; i < c.size(); ++i) {
            if (i == 0 && !keepsAll && !out.empty() && out.back() == c[0]) continue;
            out.push_back(c[i]);
        }
    }
    return out;
}

// Where two walks part (for the failure message).
std::string FirstDiff(const std::vector<Change>& got, const std::vector<Change>& want) {
    std::ostringstream os;
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    os << "sizes " << got.size() << "/" << want.size() << ", first difference at " << i;
    if (i < got.size()) os << " got " << got[i];
    if (i < want.size()) os << " want " << want[i];
    return os.str();
}

class RereadFile {
public:
    // frd: {var, FRD var} entries of the file's FRD list.
    explicit RereadFile(bool reread_flag, const std::vector<std::pair<uint32_t, uint32_t>>& frd = {},
                        unsigned sessions = 6) {
        qwaxgen::VcdDump dump;
        std::string err;
        const std::string text = MakeDump();
        EXPECT_TRUE(qwaxgen::ParseVcd(text, dump, err)) << err;
        qwaxgen::FromVcdOptions o;
        o.blocks.block_size = 0x4000;
        o.session_changes = dump.change_count / sessions + 1;
        o.inline_max = 2;
        qwaxgen::VcdConversion conv = qwaxgen::ConvertVcd(dump, o);
        qwaxgen::Header20& h = conv.file.header();
        h.extend_close().set(qwaxgen::hdr_xclose::has_reread_dumping, reread_flag ? 1 : 0);
        if (!frd.empty()) {
            const qwaxgen::BlockSpec row = qwaxgen::BlockConfigSpec(qwaxgen::EffectiveBlockConfig(h), qwaxgen::kBufSide,
                                                                    qwaxgen::HeaderBlockInfoOf(h));
            const bool eight = h.fixed().get(qwaxgen::hdr_fixed::tlist_value_is_8b) == 1;
            const qwaxgen::Bytes list =
                qwaxgen::EncodeSideBlocks({qwaxgen::EncodeFrdEntries(frd, h.order(), eight)}, row, h.order());
            h.close().set(qwaxgen::hdr_close::frd_list_uoff, conv.file.append(list));
        }
        path_ = dir_.file("reread.qwax");
        conv.file.write(path_);
        std::vector<char> p(path_.begin(), path_.end());
        p.push_back('\0');
        obj_ = qwrObject::qwrOpen3(p.data());
    }
    ~RereadFile() {
        if (obj_ != nullptr) obj_->qwrClose();
    }
    RereadFile(const RereadFile&) = delete;
    RereadFile& operator=(const RereadFile&) = delete;

    qwrObject* obj() { return obj_; }
    qwrRealObject* real() { return static_cast<qwrRealObject*>(obj_); }
    // The var of idcode keeps every value change by its type's rule.
    bool KeepsAll(int idcode) {
        qwrVar* v = real()->GetVarPtrByVarIdcode(idcode);
        return v != nullptr && qwaxVarTypeKeepsAllVC(qwrVarTypeByte(v), static_cast<unsigned>(real()->GetFileType()),
                                                     qwrVarDTIdcode(v));
    }
    std::vector<Change> Walk(int idcode) { return qwrtest::WalkChanges(obj_, idcode, 1000); }

private:
    qwrtest::TempDir dir_;
    std::string path_;
    qwrObject* obj_ = nullptr;
};

// The changes of every var as one file without pairs gives them.
std::vector<std::vector<Change>> Plain() {
    RereadFile f(false);
    EXPECT_NE(f.obj(), nullptr);
    std::vector<std::vector<Change>> out(kVars + 1);
    if (f.obj() == nullptr) return out;
    for (int i = 1; i <= kVars; ++i) f.obj()->qwrAddToSignalList(i, nullptr, nullptr);
    EXPECT_EQ(f.obj()->qwrLoadSignals(), 0);
    for (int i = 1; i <= kVars; ++i) out[i] = f.Walk(i);
    return out;
}

TEST(Reread, LoadingAMasterGivesItsSlavesValueChangesOnce) {
    const std::vector<std::vector<Change>> plain = Plain();
    for (int i = 1; i <= kVars; ++i) {
        ASSERT_FALSE(plain[i].empty()) << i;
        EXPECT_EQ(plain[i].front().t, kSigs[i - 1].from) << i;
        EXPECT_EQ(plain[i].back().t, kSigs[i - 1].to) << i;
    }
    for (const bool avl : {false, true}) {
        for (const bool wholeList : {false, true}) {
            SCOPED_TRACE(std::string(avl ? "AVL" : "flexible") + (wholeList ? ", every var listed" : ", masters"));
            RereadFile f(true);
            ASSERT_NE(f.obj(), nullptr);
            if (avl) {
                f.real()->data20->svc.vc_container = qwrSingleton::GetInstance()->avlVCContainer;
                f.real()->data20->svc.vc_container_type = VCCTNR_AVL;
            }
            ASSERT_EQ(f.obj()->qwrReadScopeVarTree(), 0);
            for (const Pair& p : kPairs)
                for (int s : p.slaves) EXPECT_EQ(f.obj()->qwrAddRereadSameNameVarByVarIdcode(p.master, s, 1), 0);
            EXPECT_EQ(f.real()->data20->svc.reread_pairs, 5u);
            for (int i = wholeList ? 1 : kFirstMaster; i <= (wholeList ? kVars : kLastMaster); ++i)
                f.obj()->qwrAddToSignalList(i, nullptr, nullptr);
            testing::internal::CaptureStderr();
            ASSERT_EQ(f.obj()->qwrLoadSignals(), 0);
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_EQ(said.find("Time rewound"), std::string::npos) << said;
            for (const Pair& p : kPairs) {
                SCOPED_TRACE(kSigs[p.master - 1].name);
                const bool keeps = f.KeepsAll(p.master);
                EXPECT_EQ(keeps, p.master == 9);  // only the real var
                const std::vector<Change> want = Merged(plain, p, keeps);
                size_t all = plain[p.master].size();
                for (int s : p.slaves) all += plain[s].size() - (s == kAltered || keeps ? 0 : 1);
                EXPECT_EQ(want.size(), all);  // the repeats are what the pass takes out
                const std::vector<Change> got = f.Walk(p.master);
                EXPECT_TRUE(got == want) << FirstDiff(got, want);
                // A slave listed on its own stays itself. (The AVL edition
                // keeps one node of a var's session runs and drops a lone
                // record carrying its value change beside it, pairs or not.)
                for (int s : p.slaves) {
                    if (wholeList && !avl) {
                        const std::vector<Change> alone = f.Walk(s);
                        EXPECT_TRUE(alone == plain[s]) << s << ": " << FirstDiff(alone, plain[s]);
                    }
                }
            }
            for (int i = kFirstFiller; wholeList && i <= kVars; ++i) EXPECT_EQ(f.Walk(i), plain[i]) << i;
            // Unloaded and loaded again: the same.
            ASSERT_EQ(f.obj()->qwrUnloadSignals(), 0);
            for (int i = kFirstMaster; i <= kLastMaster; ++i) f.obj()->qwrAddToSignalList(i, nullptr, nullptr);
            ASSERT_EQ(f.obj()->qwrLoadSignals(), 0);
            for (const Pair& p : kPairs) {
                const std::vector<Change> got = f.Walk(p.master);
                const std::vector<Change> want = Merged(plain, p, f.KeepsAll(p.master));
                EXPECT_TRUE(got == want) << kSigs[p.master - 1].name << ": " << FirstDiff(got, want);
            }
        }
    }
}

TEST(Reread, PairsNeedTheFlagAndOneShape) {
    const std::vector<std::vector<Change>> plain = Plain();
    {
        // Without the header's re-read flag the pairs are kept but not read.
        RereadFile f(false);
        ASSERT_NE(f.obj(), nullptr);
        ASSERT_EQ(f.obj()->qwrReadScopeVarTree(), 0);
        EXPECT_EQ(f.obj()->qwrAddRereadSameNameVarByVarIdcode(6, 2, 1), 0);
        f.obj()->qwrAddToSignalList(6, nullptr, nullptr);
        ASSERT_EQ(f.obj()->qwrLoadSignals(), 0);
        EXPECT_EQ(f.Walk(6), plain[6]);
    }
    RereadFile f(true);
    ASSERT_NE(f.obj(), nullptr);
    ASSERT_EQ(f.obj()->qwrReadScopeVarTree(), 0);
    qwrFileServices& svc = f.real()->data20->svc;
    // Another width, another type, an idcode without a var: refused.
    EXPECT_EQ(f.obj()->qwrAddRereadSameNameVarByVarIdcode(6, 3, 1), -1);
    EXPECT_EQ(f.obj()->qwrAddRereadSameNameVarByVarIdcode(6, 5, 0), -1);
    EXPECT_EQ(f.obj()->qwrAddRereadSameNameVarByVarIdcode(6, 99999, 1), -1);
    EXPECT_EQ(svc.reread_pairs, 0u);
    // A pair named twice counts once; the newest slave heads the list.
    EXPECT_EQ(f.obj()->qwrAddRereadSameNameVarByVarIdcode(6, 2, 1), 0);
    EXPECT_EQ(f.obj()->qwrAddRereadSameNameVarByVarIdcode(6, 2, 1), 0);
    EXPECT_EQ(f.obj()->qwrAddRereadSameNameVarByVarIdcode(6, 1, 1), 0);
    EXPECT_EQ(svc.reread_pairs, 2u);
    const qwrRereadElem* e = svc.RereadEntry(6);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->slaves, nullptr);
    EXPECT_EQ(e->slaves->idcode, 1);
    ASSERT_NE(e->slaves->next, nullptr);
    EXPECT_EQ(e->slaves->next->idcode, 2);
    EXPECT_EQ(e->slaves->next->next, nullptr);
    EXPECT_EQ(svc.RereadEntry(2), nullptr);
    // A master has data through its slaves; a var without slaves only its own.
    EXPECT_EQ(f.obj()->qwrDoesVarHaveVCOnDisk(6), 1);
    EXPECT_EQ(f.real()->DoesRereadVarHasVCOnDisk(6), 1);
    EXPECT_EQ(f.real()->DoesRereadVarHasVCOnDisk(7), 0);
    EXPECT_EQ(f.real()->DoesVarHasNoData(f.real()->GetVarPtrByVarIdcode(6)), 0);
}

}  // namespace

namespace {

// Naming a pair names the pair of its FRD vars too; a master without one
// takes its slave's, and the two then share it (no var is paired with
// itself). A synchronisation pairs them again (the writer may have added FRD
// vars) and keeps the pairs; loading still merges them.
TEST(Reread, FRDVarsArePairedAndSynchronisingKeepsThePairs) {
    const std::vector<std::vector<Change>> plain = Plain();
    RereadFile f(true, {{6, 10}, {2, 11}, {3, 12}});
    ASSERT_NE(f.obj(), nullptr);
    ASSERT_EQ(f.obj()->qwrReadScopeVarTree(), 0);
    EXPECT_EQ(f.obj()->qwrGetFDRIdcodeByVarId(6), 10);
    EXPECT_EQ(f.obj()->qwrIdcodeHasFRD(2), 1);
    EXPECT_EQ(f.obj()->qwrIdcodeHasFRD(7), 0);
    EXPECT_EQ(f.obj()->qwrGetFDRIdcodeByVarId(7), -1);
    qwrFileServices& svc = f.real()->data20->svc;
    ASSERT_EQ(f.obj()->qwrAddRereadSameNameVarByVarIdcode(6, 2, 1), 0);
    EXPECT_EQ(svc.reread_pairs, 2u);
    const qwrRereadElem* e = svc.RereadEntry(10);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->slaves, nullptr);
    EXPECT_EQ(e->slaves->idcode, 11);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(f.obj()->qwrAddRereadSameNameVarByVarIdcode(7, 3, 1), 0);  // 3 has an FRD var, 7 none
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(svc.reread_pairs, 3u);
    EXPECT_EQ(f.obj()->qwrGetFDRIdcodeByVarId(7), 12);
    EXPECT_EQ(svc.RereadEntry(12), nullptr);
    char finished = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f.obj()->qwrSync(finished);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(svc.reread_pairs, 3u);
    f.obj()->qwrAddToSignalList(6, nullptr, nullptr);
    ASSERT_EQ(f.obj()->qwrLoadSignals(), 0);
    EXPECT_EQ(f.Walk(6), Merged(plain, Pair{6, {2}}, false));
}

}  // namespace
