// A large load with workers decompressing its value-change blocks ahead of
// the decoder, or decoding the nodes of its vars on several threads, gives
// exactly what the same load gives on one thread: the same value changes,
// the same return code and messages, each block decompressed once, whatever
// the compression method; a damaged block fails the load at the same place
// with the same message, and the object loads again afterwards. The number
// of threads comes from QWR_LOAD_THREADS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "file/qwrData20.h"
#include "file/readahead.h"
#include "file/scanbuf.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwrObject.h"
#include "support/test_support.h"
#include "support/vc_walk.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/workers.h"

namespace {

using Change = qwrtest::VCChange;

constexpr unsigned kVars = 240;
constexpr unsigned kTimes = 800;
constexpr unsigned kSessions = 5;

// Scalars, 8-bit and 12-bit 4-state buses and reals, about a third of them
// changing at every time.
std::string MakeDump() {
    std::mt19937 rng(20);
    std::string text = "$timescale 1ns $end\n$scope module top $end\n";
    auto code = [](unsigned i) { return "v" + std::to_string(i); };
    for (unsigned i = 0; i < kVars; ++i) {
        const std::string name = " s" + std::to_string(i);
        switch (i % 4) {
            case 0: text += "$var wire 1 " + code(i) + name + " $end\n"; break;
            case 1: text += "$var reg 8 " + code(i) + name + " $end\n"; break;
            case 2: text += "$var wire 12 " + code(i) + name + " $end\n"; break;
            default: text += "$var real 64 " + code(i) + name + " $end\n"; break;
        }
    }
    text += "$upscope $end\n$enddefinitions $end\n";
    for (unsigned t = 0; t < kTimes; ++t) {
        text += "#" + std::to_string(t * 10) + "\n";
        for (unsigned i = 0; i < kVars; ++i) {
            if (t != 0 && rng() % 3 != 0) continue;
            switch (i % 4) {
                case 0: text += std::string(1, "01xz"[rng() % 4]) + code(i) + "\n"; break;
                case 1: {
                    std::string b = "b";
                    for (int k = 0; k < 8; ++k) b += "01"[rng() % 2];
                    text += b + " " + code(i) + "\n";
                    break;
                }
                case 2: {
                    std::string b = "b";
                    for (int k = 0; k < 12; ++k) b += "01xz"[rng() % 4];
                    text += b + " " + code(i) + "\n";
                    break;
                }
                default:
                    text += "r" + std::to_string(static_cast<int>(rng() % 2001) - 1000) + ".5 " + code(i) + "\n";
                    break;
            }
        }
    }
    text += "#" + std::to_string(kTimes * 10) + "\n";
    return text;
}

// The loading roads of qwrLoadSignals.
enum class Road { OnDemand, NavOnDemand, SessionRange, WholeFile };

// What one load of every var left behind.
struct Outcome {
    qwaxRC rc = 0;
    std::string err;
    uint64_t vc_blocks = 0;   // value-change blocks decompressed
    uint64_t read_bytes = 0;  // file bytes read by the load
    unsigned workers = 0;     // workers of the load (0: none ran)
    uint64_t handed = 0;      // blocks the workers decompressed for the decoder
    uint64_t copied = 0;      // of them, those copied instead of handed over
    uint64_t held = 0;        // blocks held for the decoding threads
    bool vc_cache = false;    // the value-change scan buffer had a block cache
    std::vector<std::vector<Change>> walks;
};

class ThreadedLoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dump_ = new qwaxgen::VcdDump;
        std::string err;
        ASSERT_TRUE(qwaxgen::ParseVcd(MakeDump(), *dump_, err)) << err;
    }
    static void TearDownTestSuite() {
        delete dump_;
        dump_ = nullptr;
    }

    // Writes the dump in small blocks of the method, in several sessions.
    // A 2.2 file (old) is read by the whole-file chain loaders.
    std::string Write(unsigned method, const std::string& name, bool old = false) {
        qwaxgen::FromVcdOptions o;
        if (old) o.version = std::make_pair(uint8_t{2}, uint8_t{2});
        o.blocks.method = method;
        o.blocks.block_size = 0x4000;
        o.session_changes = dump_->change_count / kSessions + 1;
        conv_ = std::make_unique<qwaxgen::VcdConversion>(qwaxgen::ConvertVcd(*dump_, o));
        const std::string path = dir_.file(name);
        conv_->file.write(path);
        return path;
    }

    // Opens the file, lists every var, loads with `threads` threads and walks
    // every var. With `navFirst`, a load of the first var builds every var's
    // navigation (as the first load of a small file does) and is unloaded
    // before: the counts are those of the listed load alone.
    static Outcome Load(const std::string& path, unsigned threads, Road road = Road::OnDemand,
                        unsigned vars = kVars, unsigned times = kTimes, bool navFirst = false) {
        qwrtest::ScopedEnv env("QWR_LOAD_THREADS", std::to_string(threads));
        Outcome out;
        std::vector<char> p(path.begin(), path.end());
        p.push_back('\0');
        qwrRealObject* obj = qwrRealOf(qwrObject::qwrOpen3(p.data()));
        EXPECT_NE(obj, nullptr);
        if (!obj) return out;
        if (road == Road::NavOnDemand) obj->qwrEnableLoadNavOnDemand();
        if (road == Road::SessionRange) {
            EXPECT_EQ(obj->qwrSetLoadSessionRange(1, kSessions), 0);
        }
        if (navFirst) {
            EXPECT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
            EXPECT_EQ(obj->qwrLoadSignals(), 0);
            EXPECT_EQ(obj->qwrUnloadSignals(), 0);
            EXPECT_EQ(obj->qwrResetSignalList(), 0);
        }
        const uint64_t handedBefore = obj->data20->read_ahead ? obj->data20->read_ahead->HandedOver() : 0;
        for (unsigned i = 1; i <= vars; ++i) EXPECT_EQ(obj->qwrAddToSignalList(static_cast<int>(i), nullptr, nullptr), 0);
        const uint64_t before = obj->data20->blk_dcmp_by_stream[QWR_SBUF_STREAM_VC];
        obj->data20->load_read_bytes = 0;
        {
            qwrtest::CaptureStd capture;
            out.rc = obj->qwrLoadSignals();
            capture.Stop();
            // The messages, without the log folder's line that only the
            // first failure of the process prints.
            std::istringstream lines(capture.err() + capture.out());
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("logDir = ", 0) != 0) out.err += line + "\n";
        }
        out.vc_blocks = obj->data20->blk_dcmp_by_stream[QWR_SBUF_STREAM_VC] - before;
        out.read_bytes = obj->data20->load_read_bytes;
        out.workers = obj->data20->read_ahead ? obj->data20->read_ahead->Workers() : 0;
        out.handed = (obj->data20->read_ahead ? obj->data20->read_ahead->HandedOver() : 0) - handedBefore;
        out.copied = obj->data20->read_ahead ? obj->data20->read_ahead->Copied() : 0;
        out.held = obj->data20->read_ahead ? obj->data20->read_ahead->HeldBlocks() : 0;
        qwrScanBuf* vc = nullptr;
        out.vc_cache = obj->GetVCScanBuf(0, &vc) == 0 && vc && vc->blk_cache;
        for (unsigned i = 1; i <= vars; ++i) out.walks.push_back(qwrtest::WalkChanges(obj, static_cast<int>(i), times));
        obj->qwrClose();
        return out;
    }

    static void ExpectSame(const Outcome& one, const Outcome& many) {
        EXPECT_EQ(many.rc, one.rc);
        EXPECT_EQ(many.err, one.err);
        EXPECT_EQ(many.vc_blocks, one.vc_blocks);
        EXPECT_EQ(many.read_bytes, one.read_bytes);
        ASSERT_EQ(many.walks.size(), one.walks.size());
        for (size_t i = 0; i < one.walks.size(); ++i) EXPECT_EQ(many.walks[i], one.walks[i]) << "idcode " << i + 1;
    }

    size_t VcBlockCount() const {
        size_t n = 0;
        for (const auto& s : conv_->sessions) n += s.vc_blocks.size();
        return n;
    }

    static qwaxgen::VcdDump* dump_;
    qwrtest::TempDir dir_;
    std::unique_ptr<qwaxgen::VcdConversion> conv_;
};

qwaxgen::VcdDump* ThreadedLoad::dump_ = nullptr;

// Every compression method, sessions of many blocks: 1, 2, 4 and 8 threads
// give the one-thread result, and it is what was written.
TEST_F(ThreadedLoad, SameResultWithAnyNumberOfThreads) {
    const struct {
        unsigned method;
        const char* name;
    } methods[] = {{0, "LZO1B"}, {1, "LZO1X"}, {2, "zlib"}, {3, "zstd 16"}, {4, "zstd 8"}, {5, "zstd adaptive"}};
    for (const auto& m : methods) {
        SCOPED_TRACE(m.name);
        const std::string path = Write(m.method, std::string("m") + std::to_string(m.method) + ".qwax");
        ASSERT_GE(VcBlockCount(), 32u) << "enough blocks for 8 workers";
        const Outcome one = Load(path, 1);
        ASSERT_EQ(one.rc, 0) << one.err;
        EXPECT_EQ(one.workers, 0u);
        EXPECT_EQ(one.vc_blocks, VcBlockCount()) << "each block once";
        for (unsigned threads : {2u, 4u, 8u}) {
            SCOPED_TRACE(threads);
            const Outcome many = Load(path, threads);
            // At most four threads decode one load.
            EXPECT_EQ(many.workers, std::min(threads, 4u)) << "the load ran with workers";
            // Every var is decoded on the threads: every block is held for
            // them, none goes to the calling thread's buffer.
            EXPECT_EQ(many.held, VcBlockCount());
            EXPECT_EQ(many.handed, 0u);
            EXPECT_EQ(many.copied, 0u);
            ExpectSame(one, many);
        }
        // The values are the dump's.
        for (size_t i = 0; i < dump_->signals.size(); ++i) {
            const uint32_t id = conv_->signal_idcodes[i];
            ASSERT_GE(id, 1u);
            EXPECT_EQ(one.walks[id - 1].size(), dump_->signals[i].changes.size()) << "idcode " << id;
        }
    }
}

// The other roads that read a planned set of blocks: navigation built only
// for the listed vars, a session range over every session, the whole-file
// chain loaders of a 2.2 file.
TEST_F(ThreadedLoad, EveryRoad) {
    const struct {
        const char* name;
        Road road;
        bool old;
    } rows[] = {{"navigation on demand", Road::NavOnDemand, false},
                {"session range", Road::SessionRange, false},
                {"whole file", Road::WholeFile, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = Write(4, row.old ? "old.qwax" : "new.qwax", row.old);
        const Outcome one = Load(path, 1, row.road);
        ASSERT_EQ(one.rc, 0) << one.err;
        EXPECT_EQ(one.vc_blocks, VcBlockCount()) << "each block once";
        for (unsigned threads : {2u, 8u}) {
            SCOPED_TRACE(threads);
            const Outcome many = Load(path, threads, row.road);
            EXPECT_GE(many.workers, 2u);
            EXPECT_LE(many.workers, threads);
            EXPECT_GT(many.handed + many.held, 0u);
            ExpectSame(one, many);
        }
    }
}

// A damaged value-change block in the middle of the file: the threaded load
// fails with the same code and message, once, and keeps the same values as
// the one-thread load. The damage is a stored byte changed (zlib and zstd
// refuse the block) or the block's bytes overwritten.
TEST_F(ThreadedLoad, DamagedBlockFailsAtTheSamePlace) {
    const struct {
        unsigned method;
        const char* name;
        bool whole;  // overwrite the whole block, not one byte
    } rows[] = {{2, "zlib, one byte", false}, {4, "zstd, one byte", false}, {1, "LZO1X, whole block", true},
                {4, "zstd, whole block", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = Write(row.method, "damaged.qwax");
        // A block of the middle session.
        const auto& blocks = conv_->sessions[kSessions / 2].vc_blocks;
        ASSERT_FALSE(blocks.empty());
        const qwaxgen::BlockLayout& b = blocks[blocks.size() / 2];
        {
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            ASSERT_TRUE(f.good());
            if (row.whole) {
                f.seekp(static_cast<std::streamoff>(b.offset));
                const std::string junk(b.length, '\xA5');
                f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
            } else {
                f.seekp(static_cast<std::streamoff>(b.offset + 1));
                f.put('\xFF');
            }
        }
        const Outcome one = Load(path, 1);
        ASSERT_NE(one.rc, 0);
        ASSERT_FALSE(one.err.empty());
        for (unsigned threads : {2u, 8u}) {
            SCOPED_TRACE(threads);
            const Outcome many = Load(path, threads);
            EXPECT_EQ(many.rc, one.rc);
            EXPECT_EQ(many.err, one.err);
            ASSERT_EQ(many.walks.size(), one.walks.size());
            for (size_t i = 0; i < one.walks.size(); ++i) EXPECT_EQ(many.walks[i], one.walks[i]) << "idcode " << i + 1;
        }
    }
}

// Vars the threads hand back to the calling thread: nine-state vectors
// (whose reader may look through the var's chain), signals with a few
// changes kept in chain records, 2-state and 4-state vectors in either
// form, beside vars the threads decode. 1, 2, 4 and 8 threads give the
// one-thread result, each block decompressed once.
TEST_F(ThreadedLoad, VarsHandedBackToTheCallingThread) {
    std::mt19937 rng(7);
    std::string text = "$timescale 1ns $end\n$scope module top $end\n";
    constexpr unsigned kMixed = kVars;  // Load lists kVars vars
    for (unsigned i = 0; i < kMixed; ++i) {
        const std::string code = "m" + std::to_string(i);
        switch (i % 5) {
            case 0: text += "$var wire 1 " + code + " a" + std::to_string(i) + " $end\n"; break;
            case 1: text += "$var wire 6 " + code + " n" + std::to_string(i) + " $end\n"; break;  // nine states
            case 2: text += "$var reg 16 " + code + " b" + std::to_string(i) + " $end\n"; break;
            case 3: text += "$var wire 1 " + code + " r" + std::to_string(i) + " $end\n"; break;  // rare
            default: text += "$var wire 40 " + code + " w" + std::to_string(i) + " $end\n"; break;
        }
    }
    text += "$upscope $end\n$enddefinitions $end\n";
    constexpr unsigned kMixedTimes = kTimes;
    for (unsigned t = 0; t < kMixedTimes; ++t) {
        text += "#" + std::to_string(t * 10) + "\n";
        for (unsigned i = 0; i < kMixed; ++i) {
            const std::string code = "m" + std::to_string(i);
            if (i % 5 == 3 ? (t % 300 != 0) : (t != 0 && rng() % 3 != 0)) continue;
            std::string v;
            switch (i % 5) {
                case 0:
                case 3: text += std::string(1, "01"[rng() % 2]) + code + "\n"; continue;
                case 1:
                    for (int k = 0; k < 6; ++k) v += "01XZUWLH-"[rng() % 9];
                    break;
                case 2:
                    for (int k = 0; k < 16; ++k) v += "01"[rng() % 2];
                    break;
                default:
                    for (int k = 0; k < 40; ++k) v += "01xz"[rng() % 4];
                    break;
            }
            text += "b" + v + " " + code + "\n";
        }
    }
    text += "#" + std::to_string(kMixedTimes * 10) + "\n";
    qwaxgen::VcdDump dump;
    std::string err;
    ASSERT_TRUE(qwaxgen::ParseVcd(text, dump, err)) << err;
    qwaxgen::FromVcdOptions o;
    o.blocks.method = 4;
    o.blocks.block_size = 0x4000;
    o.session_changes = dump.change_count / kSessions + 1;
    o.inline_max = 3;
    conv_ = std::make_unique<qwaxgen::VcdConversion>(qwaxgen::ConvertVcd(dump, o));
    const std::string path = dir_.file("mixed.qwax");
    conv_->file.write(path);
    ASSERT_GE(VcBlockCount(), 32u);
    const Outcome one = Load(path, 1);
    ASSERT_EQ(one.rc, 0) << one.err;
    EXPECT_EQ(one.vc_blocks, VcBlockCount()) << "each block once";
    for (size_t i = 0; i < dump.signals.size(); ++i)
        EXPECT_EQ(one.walks[i].size(), dump.signals[i].changes.size()) << "idcode " << i + 1;
    for (unsigned threads : {2u, 4u, 8u}) {
        SCOPED_TRACE(threads);
        const Outcome many = Load(path, threads);
        EXPECT_EQ(many.held, VcBlockCount()) << "the threads decoded";
        EXPECT_GT(many.copied, 0u) << "the calling thread decoded the vars handed back";
        ExpectSame(one, many);
    }
}

// Many small nodes (a change or two of many vars per session, thousands of
// nodes a block): the load stays with the calling thread, which also
// decompresses its blocks itself (no worker decompresses ahead), each block
// once, with the one-thread result. Every var listed: the count of vars
// tells before any plan; two thirds of them (fewer vars than that bound,
// yet 16 blocks and more): the plan's count of nodes tells.
// The navigation of every var is built by an earlier load (its chain blocks
// may go to the workers): the counts are those of the decoding load.
TEST_F(ThreadedLoad, SmallNodesStayWithTheCallingThread) {
    constexpr unsigned kMany = 12000, kFew = 20;
    std::mt19937 rng(3);
    std::string text = "$timescale 1ns $end\n$scope module top $end\n";
    for (unsigned i = 0; i < kMany; ++i) text += "$var wire 1 c" + std::to_string(i) + " s" + std::to_string(i) + " $end\n";
    text += "$upscope $end\n$enddefinitions $end\n";
    for (unsigned t = 0; t < kFew; ++t) {
        text += "#" + std::to_string(t * 10) + "\n";
        for (unsigned i = 0; i < kMany; ++i)
            if (t == 0 || rng() % 2 == 0) text += std::string(1, "01"[rng() % 2]) + "c" + std::to_string(i) + "\n";
    }
    text += "#" + std::to_string(kFew * 10) + "\n";
    qwaxgen::VcdDump dump;
    std::string err;
    ASSERT_TRUE(qwaxgen::ParseVcd(text, dump, err)) << err;
    qwaxgen::FromVcdOptions o;
    o.blocks.method = 4;
    o.blocks.block_size = 0x4000;
    o.session_changes = dump.change_count / 20 + 1;
    conv_ = std::make_unique<qwaxgen::VcdConversion>(qwaxgen::ConvertVcd(dump, o));
    const std::string path = dir_.file("small.qwax");
    conv_->file.write(path);
    ASSERT_GE(VcBlockCount(), 16u);
    for (unsigned vars : {kMany, kMany * 2 / 3}) {
        SCOPED_TRACE(vars);
        const Outcome one = Load(path, 1, Road::OnDemand, vars, kFew, true);
        ASSERT_EQ(one.rc, 0) << one.err;
        for (unsigned threads : {2u, 4u}) {
            SCOPED_TRACE(threads);
            const Outcome many = Load(path, threads, Road::OnDemand, vars, kFew, true);
            EXPECT_EQ(many.held, 0u);
            EXPECT_EQ(many.handed, 0u);
            EXPECT_EQ(many.vc_blocks, one.vc_blocks) << "each block once";
            ExpectSame(one, many);
        }
    }
}

// A file of fewer value-change blocks than threads (one session of one
// block, and two sessions): many threads give what one thread gives, on the
// roads that plan blocks for workers, and the values are the dump's.
TEST_F(ThreadedLoad, FewerBlocksThanThreads) {
    constexpr unsigned kFewVars = 4, kFewTimes = 30;
    std::string text = "$timescale 1ns $end\n$scope module top $end\n";
    for (unsigned i = 0; i < kFewVars; ++i)
        text += std::string("$var ") + (i % 2 ? "reg 8" : "wire 1") + " c" + std::to_string(i) + " s" +
                std::to_string(i) + " $end\n";
    text += "$upscope $end\n$enddefinitions $end\n";
    for (unsigned t = 0; t < kFewTimes; ++t) {
        text += "#" + std::to_string(t * 10) + "\n";
        for (unsigned i = 0; i < kFewVars; ++i)
            text += (i % 2 ? "b" + std::to_string((t + i) % 2) + "1 " : std::string(1, "01xz"[(t + i) % 4])) + "c" +
                    std::to_string(i) + "\n";
    }
    qwaxgen::VcdDump dump;
    std::string err;
    ASSERT_TRUE(qwaxgen::ParseVcd(text, dump, err)) << err;
    const struct {
        const char* name;
        Road road;
        bool old;
        uint64_t session_changes;
    } rows[] = {{"on demand, one block", Road::OnDemand, false, 0},
                {"on demand, two sessions", Road::OnDemand, false, dump.change_count / 2 + 1},
                {"navigation on demand", Road::NavOnDemand, false, dump.change_count / 2 + 1},
                {"whole file, one block", Road::WholeFile, true, 0},
                {"whole file, two sessions", Road::WholeFile, true, dump.change_count / 2 + 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        qwaxgen::FromVcdOptions o;
        if (row.old) o.version = std::make_pair(uint8_t{2}, uint8_t{2});
        o.blocks.method = 4;
        o.session_changes = row.session_changes;
        conv_ = std::make_unique<qwaxgen::VcdConversion>(qwaxgen::ConvertVcd(dump, o));
        const std::string path = dir_.file(std::string(row.old ? "few_old" : "few_new") +
                                           std::to_string(row.session_changes) + ".qwax");
        conv_->file.write(path);
        ASSERT_LE(VcBlockCount(), 2u);
        const Outcome one = Load(path, 1, row.road, kFewVars, kFewTimes);
        ASSERT_EQ(one.rc, 0) << one.err;
        for (size_t i = 0; i < dump.signals.size(); ++i)
            EXPECT_EQ(one.walks[conv_->signal_idcodes[i] - 1].size(), dump.signals[i].changes.size()) << i;
        for (unsigned threads : {8u, 64u}) {
            SCOPED_TRACE(threads);
            ExpectSame(one, Load(path, threads, row.road, kFewVars, kFewTimes));
        }
    }
}

// One object, several loads on 4 threads: a load that fails on a damaged
// block or is aborted answers as on one thread, and the object goes on: its
// vars unload, and a later load gives the one-thread result again.
TEST_F(ThreadedLoad, TheObjectGoesOnAfterAFailedOrAbortedLoad) {
    const std::string clean = Write(4, "clean.qwax");
    const Outcome want = Load(clean, 1);
    ASSERT_EQ(want.rc, 0) << want.err;
    const std::string damaged = Write(4, "broken.qwax");
    {
        const auto& blocks = conv_->sessions[kSessions / 2].vc_blocks;
        const qwaxgen::BlockLayout& b = blocks[blocks.size() / 2];
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(b.offset + 1));
        f.put('\xFF');
    }
    const Outcome failedOne = Load(damaged, 1);
    ASSERT_NE(failedOne.rc, 0);

    // Loads every var of an open object (the messages kept) and walks them.
    auto loadAll = [](qwrRealObject* obj, Outcome& out) {
        for (unsigned i = 1; i <= kVars; ++i) obj->qwrAddToSignalList(static_cast<int>(i), nullptr, nullptr);
        qwrtest::CaptureStd capture;
        out.rc = obj->qwrLoadSignals();
        capture.Stop();
        out.err.clear();
        std::istringstream lines(capture.err() + capture.out());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("logDir = ", 0) != 0) out.err += line + "\n";
        out.walks.clear();
        for (unsigned i = 1; i <= kVars; ++i) out.walks.push_back(qwrtest::WalkChanges(obj, static_cast<int>(i), kTimes));
    };
    auto open = [](const std::string& path) {
        std::vector<char> p(path.begin(), path.end());
        p.push_back('\0');
        return qwrRealOf(qwrObject::qwrOpen3(p.data()));
    };
    qwrtest::ScopedEnv env("QWR_LOAD_THREADS", "4");
    {
        SCOPED_TRACE("damaged block");
        qwrRealObject* obj = open(damaged);
        ASSERT_NE(obj, nullptr);
        Outcome out;
        loadAll(obj, out);
        EXPECT_EQ(out.rc, failedOne.rc);
        EXPECT_EQ(out.err, failedOne.err);
        EXPECT_EQ(out.walks, failedOne.walks);
        EXPECT_GT(obj->data20->read_ahead ? obj->data20->read_ahead->HeldBlocks() : 0, 0u);
        // Unloaded and loaded again: the same failure, the same values.
        EXPECT_EQ(obj->qwrUnloadSignals(), 0);
        loadAll(obj, out);
        EXPECT_EQ(out.rc, failedOne.rc);
        EXPECT_EQ(out.err, failedOne.err);
        EXPECT_EQ(out.walks, failedOne.walks);
        obj->qwrClose();
    }
    {
        SCOPED_TRACE("aborted while decoding, then loaded after an unload");
        // The abort checks of a whole load, counted; then a load aborted at
        // the last of them, which the decoding road makes.
        static int calls = 0, abortAt = 0;
        sysUserAbortHook = [] { return ++calls >= abortAt ? 1 : 0; };
        calls = 0;
        abortAt = 1 << 30;
        {
            qwrRealObject* probe = open(clean);
            ASSERT_NE(probe, nullptr);
            Outcome out;
            loadAll(probe, out);
            EXPECT_EQ(out.rc, 0) << out.err;
            probe->qwrClose();
        }
        ASSERT_GT(calls, 0);
        abortAt = calls;
        calls = 0;
        qwrRealObject* obj = open(clean);
        ASSERT_NE(obj, nullptr);
        Outcome out;
        loadAll(obj, out);
        sysUserAbortHook = nullptr;
        EXPECT_EQ(out.rc, 89);
        EXPECT_NE(out.err.find("Abort decompressing and reading value changes"), std::string::npos) << out.err;
        EXPECT_EQ(obj->qwrUnloadSignals(), 0);
        loadAll(obj, out);
        EXPECT_EQ(out.rc, 0) << out.err;
        EXPECT_EQ(out.walks, want.walks);
        // Once more: the blocks given back by the unload are taken again.
        EXPECT_EQ(obj->qwrUnloadSignals(), 0);
        loadAll(obj, out);
        EXPECT_EQ(out.rc, 0) << out.err;
        EXPECT_EQ(out.walks, want.walks);
        obj->qwrClose();
    }
}

// With the memory accounting on (QWR_ENV_MEASURE_PERFORMANCE), a zlib file
// loads on workers as on one thread: the workers' decompressors are made
// on the calling thread with the rest of their objects, so no worker adds
// to the accounting's table while the calling thread or another worker does.
TEST_F(ThreadedLoad, AccountedMemoryWithWorkers) {
    const std::string path = Write(2, "accounted.qwax");
    const bool was = qwrMemoryAccountingOn();
    qwrSetMemoryAccounting(true);
    for (const Road road : {Road::OnDemand, Road::SessionRange}) {
        SCOPED_TRACE(road == Road::OnDemand ? "on demand" : "session range");
        const Outcome one = Load(path, 1, road);
        ASSERT_EQ(one.rc, 0);
        for (unsigned threads : {2u, 4u}) {
            SCOPED_TRACE(threads);
            const Outcome many = Load(path, threads, road);
            EXPECT_GE(many.workers, 2u);
            EXPECT_GT(many.handed + many.held, 0u);
            // The accounting's table may be printed at a GiB step of the
            // process's total: the messages are not compared.
            EXPECT_EQ(many.rc, one.rc);
            EXPECT_EQ(many.walks, one.walks);
        }
    }
    qwrSetMemoryAccounting(was);
}

// The decoder's scan buffer takes the workers' block buffers over instead of
// copying them: each block it holds is the written one, also right after the
// slot it came from was filled with the next planned block; a block asked
// again after its hand-over is read and decompressed again by the scan buffer,
// not taken from a slot that held it once; each block is counted once per
// decompression.
TEST_F(ThreadedLoad, HandedOverBlocksStayWhileTheWorkersGoOn) {
    // Without a block cache on the scan buffer, and with the one the
    // navigation walk leaves there (its entries take the buffers over).
    for (const bool cache : {false, true}) {
        SCOPED_TRACE(cache ? "block cache" : "no block cache");
        const std::string path = Write(4, cache ? "handover-cache.qwax" : "handover.qwax");
        const uint32_t n = static_cast<uint32_t>(VcBlockCount());
        ASSERT_GE(n, 32u);
        std::vector<char> p(path.begin(), path.end());
        p.push_back('\0');
        qwrRealObject* obj = qwrRealOf(qwrObject::qwrOpen3(p.data()));
        ASSERT_NE(obj, nullptr);
        qwrScanBuf* vc = nullptr;
        ASSERT_EQ(obj->GetVCScanBuf(0, &vc), 0);
        ASSERT_NE(vc, nullptr);
        // Each block as the scan buffer alone decompresses it.
        std::vector<std::vector<uint8_t>> want(n);
        for (uint32_t i = 0; i < n; ++i) {
            obj->SetBlkIdxBlkOff(vc, i, 0, 0);
            ASSERT_EQ(obj->DecompressBlk(vc), 0) << "block " << i;
            want[i] = qwrDisk::KeepDcmpBlk(vc);
            ASSERT_FALSE(want[i].empty());
        }
        obj->InvalidateSbuf(vc);
        if (cache && !vc->blk_cache) vc->blk_cache = new LRUBlockBufferCacheMgr(2);
        ASSERT_EQ(vc->blk_cache != nullptr, cache);

        qwrData20* d = obj->data20;
        if (!d->read_ahead) d->read_ahead = new qwrBlkReadAhead();
        qwrBlkReadAhead& ra = *d->read_ahead;
        std::vector<qwrBlkKey> plan;
        for (uint32_t i = 0; i < n; ++i) plan.push_back({i, 0});
        const uint64_t counted = d->blk_dcmp_by_stream[QWR_SBUF_STREAM_VC];
        const uint64_t handed = ra.HandedOver();
        const uint64_t copied = ra.Copied();
        ASSERT_TRUE(ra.Begin(*obj, vc, plan, 4));
        // Blocks 0 .. n/2, block 0 again, then the rest.
        std::vector<uint32_t> order;
        for (uint32_t i = 0; i <= n / 2; ++i) order.push_back(i);
        order.push_back(0);
        for (uint32_t i = n / 2 + 1; i < n; ++i) order.push_back(i);
        for (const uint32_t i : order) {
            obj->SetBlkIdxBlkOff(vc, i, 0, 0);
            ASSERT_EQ(obj->DecompressBlk(vc), 0) << "block " << i;
            EXPECT_EQ(qwrDisk::KeepDcmpBlk(vc), want[i]) << "block " << i;
        }
        ra.End();
        EXPECT_EQ(ra.HandedOver() - handed, n) << "every block but the repeated one came from a worker";
        EXPECT_EQ(ra.Copied() - copied, 0u) << "handed over, not copied";
        EXPECT_EQ(d->blk_dcmp_by_stream[QWR_SBUF_STREAM_VC] - counted, n + 1u);
        // A second load with the same buffers gives the same blocks.
        ASSERT_TRUE(ra.Begin(*obj, vc, plan, 2));
        for (uint32_t i = 0; i < n; ++i) {
            obj->SetBlkIdxBlkOff(vc, i, 0, 0);
            ASSERT_EQ(obj->DecompressBlk(vc), 0) << "block " << i;
            EXPECT_EQ(qwrDisk::KeepDcmpBlk(vc), want[i]) << "block " << i;
        }
        ra.End();
        obj->qwrClose();
    }
}

// The setting: a number from 1 to 64 is taken as it stands; anything else
// (or nothing) gives the machine's processors, at most 2.
TEST(LoadThreadCount, TheSettingOrTheMachine) {
    const struct {
        const char* value;
        unsigned want;  // 0: the machine's count
    } rows[] = {{"1", 1}, {"3", 3}, {"64", 64}, {"0", 0}, {"65", 0}, {"-2", 0}, {"4x", 0}, {"", 0}};
    unsigned machine = 0;
    {
        qwrtest::ScopedEnv env("QWR_LOAD_THREADS");
        machine = sysLoadThreadCount();
    }
    EXPECT_GE(machine, 1u);
    EXPECT_LE(machine, 2u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        qwrtest::ScopedEnv env("QWR_LOAD_THREADS", row.value);
        EXPECT_EQ(sysLoadThreadCount(), row.want ? row.want : machine);
    }
}

}  // namespace
