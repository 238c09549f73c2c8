// Random waveforms whose value changes are spread over a data file and
// several split value-change files, stored in every container form qwaxgen
// writes, read back through the library and compared with the waveform the
// writer was given and with the same set as plain files on disk.
//
// Each round draws from its seed: 1-4 split files, 2-9 vars (scalars, a/b
// buses, reals) each living in one of the files, a few sessions per file,
// runs of 1-8 changes (several at one time now and then), some kept in the
// chain records, times that may start near or past 2^32, a shifted time, and
// format 2.2 (whole-file chains) or 2.3 (loads on demand). The set is then
// stored as
//   - the data file and its split files side by side on disk;
//   - the split files merged into the data file, placed in a random order
//     with gaps of odd sizes between them;
//   - a joined file whose members (data file, split files and filler
//     members of odd sizes) come in a random order;
//   - a joined file holding the merged data file among filler members.
// Each form is opened (a container member through the container, and the
// joined file also through the public open) and every var is compared: its
// record in the hierarchy, its walks forward and backward, the change
// counts at each time, its min and max time and jumps around its changes,
// after a load, after an unload and a second load, under a load-session
// range over every session (2.3) and with a view window.
//
// A second run goes through a descriptor cache of one or two descriptors so
// that the files' descriptors are evicted between reads. RTD sets (a data
// file and further sources of its own, their boundary bitmaps, the RTD
// container) are drawn the same way, below.
//
// QWR_CONTAINER_RANDOM_ROUNDS raises the number of rounds,
// QWR_CONTAINER_RANDOM_SEED moves the first seed (a failure names its seed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "file/IJoinedFile.h"
#include "file/containers.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwaxgen_containers.h"
#include "qwaxgen_kinds.h"
#include "qwrObject.h"
#include "qwrQWAXInfo.h"
#include "qwrVCIterOne.h"
#include "reader/qwrOpen.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using Change = qwrtest::VCChange;
using qwrtest::CheckBothWays, qwrtest::CheckGlitchSteps, qwrtest::CheckJumps, qwrtest::CheckTimeRange, qwrtest::CheckWindowWalk, qwrtest::EnvNumber, qwrtest::Tag, qwrtest::Time;
using Model = qwrtest::ChangeLookup<std::vector<Change>>;
using qwrtest::JumpRules;
using qwrtest::Closer;

enum Kind { kScalar, kAB, kReal };

// One var of a round: where it lives and what it holds.
struct WaveVar {
    uint32_t idcode = 0;
    Kind kind = kScalar;
    uint32_t width = 1;  // bits of an a/b bus
    unsigned file = 0;   // 0: the data file, i: split file i
    std::string name;
    // Per session of its file, the changes of its run (empty: no run).
    std::vector<std::vector<qwaxgen::VcChange>> runs;
    std::vector<bool> in_chain;  // per session: the run lies in its chain record
    Model model;
};

// The sessions of one file, {start, close}.
using Sessions = std::vector<std::pair<uint64_t, uint64_t>>;

char TreeLog(qwaxTreeCBType type, void* data, void* rec) {
    auto* log = static_cast<std::vector<std::string>*>(data);
    if (type == QWAX_TCB_VAR) {
        const auto* v = static_cast<const qwaxTreeCBDataVar*>(rec);
        log->push_back("var " + std::string(v->name != nullptr ? v->name : "") + " " + std::to_string(v->idcode));
    } else if (type == QWAX_TCB_SCOPE) {
        const auto* s = static_cast<const qwaxTreeCBDataScope*>(rec);
        log->push_back("scope " + std::string(s->name != nullptr ? s->name : ""));
    } else if (type == QWAX_TCB_UPSCOPE) {
        log->push_back("up");
    }
    return 1;
}

// Jump targets around the var's changes and the file's range.
std::vector<uint64_t> Targets(const Model& m, uint64_t fmin, uint64_t fmax, std::mt19937_64& rng) {
    std::vector<uint64_t> x = {fmin, fmax, fmax + 1, fmax + 100000};
    if (fmin > 0) x.push_back(fmin - 1);
    qwrtest::AddTargetsAround(x, m.all, rng);
    std::shuffle(x.begin(), x.end(), rng);
    return x;
}

class Round {
public:
    explicit Round(uint64_t seed) : seed_(seed), rng_(seed) { draw(); }

    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": 2." << int(minor_) << ", " << splits_ << " split files, shift " << shift_;
        return os.str();
    }
    unsigned splits() const { return splits_; }
    uint8_t minor() const { return minor_; }
    unsigned most_sessions() const {
        size_t n = 0;
        for (const Sessions& s : sessions_) n = std::max(n, s.size());
        return static_cast<unsigned>(n);
    }
    uint64_t fmin() const { return fmin_; }
    uint64_t fmax() const { return fmax_; }
    std::mt19937_64& rng() { return rng_; }
    const qwrtest::TempDir& dir() const { return dir_; }

    // Writes the data file and its split files; returns the data file's path.
    std::string write_plain() {
        build();
        const std::string path = dir_.file("wave.qwax");
        qwrtest::WriteFile(path, main_image_);
        for (unsigned i = 1; i <= splits_; ++i) qwrtest::WriteFile(qwaxgen::SplitVcFileName(path, i), split_images_[i - 1]);
        return path;
    }
    // The data file with its split files merged into it (random placement,
    // odd gaps).
    qwaxgen::Bytes merged_image() {
        build();
        qwaxgen::Bytes image = merged_main_;
        qwaxgen::MergedPlacement place;
        for (size_t i = 0; i < split_images_.size(); ++i) place.order.push_back(i);
        std::shuffle(place.order.begin(), place.order.end(), rng_);
        for (size_t i = 0; i < split_images_.size(); ++i) place.gaps.push_back(static_cast<uint32_t>(rng_() % 4 == 0 ? 0 : rng_() % 37));
        EXPECT_EQ(qwaxgen::AppendMergedRegion(image, split_images_, {}, place), merged_at_);
        return image;
    }
    // A joined file of the members given and filler members of odd sizes,
    // in a random order; the listing names `source`.
    std::string write_joined(const std::string& name, const std::string& source, std::vector<qwaxgen::JoinedMember> members) {
        const unsigned fillers = static_cast<unsigned>(rng_() % 12);
        for (unsigned k = 0; k < fillers; ++k)
            members.push_back({"pad" + std::to_string(k) + ".bin", qwaxgen::Bytes(1 + rng_() % 61, static_cast<uint8_t>(k))});
        std::shuffle(members.begin(), members.end(), rng_);
        qwaxgen::JoinedSpec plan;
        plan.listing = qwaxgen::VirtualFileDescriptor("switch", {source});
        plan.members = std::move(members);
        plan.table_first = rng_() % 2 == 0;
        const std::string path = dir_.file(name);
        qwrtest::WriteFile(path, qwaxgen::JoinedFileImage(plan));
        return path;
    }
    const qwaxgen::Bytes& main_image() const { return main_image_; }
    const std::vector<qwaxgen::Bytes>& split_images() const { return split_images_; }

    qwaxRC load(qwrObject* obj) {
        for (const WaveVar& v : vars_)
            if (obj->qwrAddToSignalList(static_cast<int>(v.idcode), nullptr, nullptr) != 0) return -100;
        return obj->qwrLoadSignals();
    }

    // The hierarchy as the tree callback reports it.
    std::vector<std::string> tree(qwrObject* obj) {
        std::vector<std::string> log;
        EXPECT_EQ(obj->qwrReadScopeVarTree2(TreeLog, &log), 0);
        return log;
    }
    std::vector<std::string> want_tree() const {
        std::vector<std::string> log = {"scope top"};
        for (const WaveVar& v : vars_) log.push_back("var " + v.name + " " + std::to_string(v.idcode));
        log.push_back("up");
        return log;
    }

    // Every var against its model, walks and jumps.
    void check_all(qwrObject* obj) {
        for (const WaveVar& v : vars_) {
            SCOPED_TRACE("idcode " + std::to_string(v.idcode) + " in file " + std::to_string(v.file));
            check_var(obj, static_cast<int>(v.idcode), v.model);
        }
    }
    // Every var's changes read forward from a new iterator (for the
    // comparison of two opens).
    std::vector<std::vector<Change>> walks(qwrObject* obj) {
        std::vector<std::vector<Change>> out;
        for (const WaveVar& v : vars_) out.push_back(qwrtest::WalkChanges(obj, static_cast<int>(v.idcode), v.model.all.size() + 2));
        return out;
    }
    void check_window(qwrObject* obj, uint64_t ws, uint64_t we) {
        for (const WaveVar& v : vars_) {
            SCOPED_TRACE("idcode " + std::to_string(v.idcode) + " in file " + std::to_string(v.file));
            check_var_window(obj, static_cast<int>(v.idcode), v.model, std::max(ws, fmin_), std::min(we, fmax_));
        }
    }

private:
    uint64_t pick(uint64_t n) { return rng_() % n; }

    // The value of a var at a time: the change the writer takes and the
    // bytes the reader hands out.
    std::pair<qwaxgen::VcChange, std::vector<uint8_t>> value(const WaveVar& v, uint64_t t) {
        switch (v.kind) {
        case kScalar: {
            const uint8_t c = static_cast<uint8_t>(pick(6) < 5 ? pick(2) : 2 + pick(2));
            return {qwaxgen::Scalar(t, c), {c}};
        }
        case kAB: {
            std::vector<uint32_t> a((v.width + 31) / 32), b(a.size());
            for (uint32_t j = 0; j < v.width; ++j) {
                if (pick(2)) a[j / 32] |= 1u << (j % 32);
                if (pick(8) == 0) b[j / 32] |= 1u << (j % 32);
            }
            return {qwaxgen::PlaneValue(t, a, b), qwrtest::UnpackedAB(v.width, a, b)};
        }
        case kReal: {
            const double d = static_cast<double>(static_cast<int64_t>(pick(20001)) - 10000) + 0.5;
            std::vector<uint8_t> bytes(sizeof d);
            std::memcpy(bytes.data(), &d, sizeof d);
            // Before 2.3 a real is an 8-byte bus of the double's bytes.
            if (minor_ < 3) return {qwaxgen::BusValue(t, bytes), bytes};
            return {qwaxgen::RealValue(t, d), bytes};
        }
        }
        return {};
    }

    void draw() {
        minor_ = static_cast<uint8_t>(2 + pick(2));
        splits_ = 1 + static_cast<unsigned>(pick(4));
        static const uint64_t bases[] = {0, 7, (uint64_t{1} << 32) - 300, (uint64_t{1} << 32) + 5, uint64_t{3} << 40};
        const uint64_t base = bases[pick(5)];
        // A shifted time only from 2.3 on: the whole-file road of older
        // files counts the times of a run from 0.
        shift_ = minor_ >= 3 && pick(3) == 0 ? base : 0;
        // The sessions of each file: 1-3 back to back, from a start near the base.
        sessions_.resize(splits_ + 1);
        fmin_ = ~uint64_t{0};
        fmax_ = 0;
        for (Sessions& s : sessions_) {
            uint64_t t = base + pick(4) * pick(60);
            const unsigned n = 1 + static_cast<unsigned>(pick(3));
            for (unsigned k = 0; k < n; ++k) {
                const uint64_t len = pick(10) == 0 ? 70000 + pick(100000) : 2 + pick(150);
                s.emplace_back(t, t + len);
                t += len;
            }
            fmin_ = std::min(fmin_, s.front().first);
            fmax_ = std::max(fmax_, s.back().second);
        }
        const unsigned nvars = 2 + static_cast<unsigned>(pick(8));
        for (unsigned i = 0; i < nvars; ++i) {
            WaveVar v;
            v.idcode = i + 1;
            v.kind = static_cast<Kind>(pick(3));
            v.width = v.kind == kAB ? 2 + static_cast<uint32_t>(pick(pick(6) == 0 ? 200 : 40)) : v.kind == kReal ? 64 : 1;
            // Every file holds a var now and then; some vars sit in the data file.
            v.file = i <= splits_ ? i : static_cast<unsigned>(pick(splits_ + 1));
            v.name = (v.kind == kScalar ? "w" : v.kind == kAB ? "b" : "r") + std::to_string(i);
            for (const auto& [start, close] : sessions_[v.file]) {
                std::vector<qwaxgen::VcChange> run;
                if (pick(4) != 0) {
                    const unsigned n = 1 + static_cast<unsigned>(pick(8));
                    std::vector<uint64_t> times;
                    for (unsigned k = 0; k < n; ++k) times.push_back(start + pick(close - start));
                    std::sort(times.begin(), times.end());
                    for (uint64_t t : times) {
                        auto [c, bytes] = value(v, t);
                        run.push_back(std::move(c));
                        v.model.all.push_back(Change{t, std::move(bytes)});
                    }
                }
                v.in_chain.push_back(minor_ >= 3 && !run.empty() && run.size() <= 14 && pick(3) == 0);
                v.runs.push_back(std::move(run));
            }
            vars_.push_back(std::move(v));
        }
    }

    qwaxgen::Header20 header() const {
        qwaxgen::Header20 h(2);
        h.set_version(2, minor_);
        h.extend_close()
            .set(qwaxgen::hdr_xclose::number_of_vc_qwax, splits_)
            .set(qwaxgen::hdr_xclose::shifted_xtag, shift_);
        return h;
    }

    // The runs of the vars of file f into a builder, session by session.
    void fill(qwaxgen::VcFileBuilder& b, unsigned f) {
        for (size_t k = 0; k < sessions_[f].size(); ++k) {
            b.begin_session(sessions_[f][k].first, sessions_[f][k].second);
            for (const WaveVar& v : vars_) {
                if (v.file != f || v.runs[k].empty()) continue;
                qwaxgen::VcSegment seg;
                switch (v.kind) {
                case kScalar: seg.runs.push_back(qwaxgen::ScalarRun(v.runs[k])); break;
                case kAB: seg.runs.push_back(qwaxgen::BusRun(qwaxgen::kPatAB, v.width, v.runs[k])); break;
                case kReal:
                    if (minor_ < 3) seg.runs.push_back(qwaxgen::BusRun(qwaxgen::kPatBus, sizeof(double), v.runs[k], 3));
                    else seg.runs.push_back(qwaxgen::RealRun(v.runs[k]));
                    break;
                }
                if (v.in_chain[k]) b.add_chain_node(v.idcode, seg);
                else b.add_node(v.idcode, seg);
            }
            b.end_session();
        }
    }

    // The images of the data file (plain and with a merged region to come)
    // and of the split files.
    void build() {
        if (built_) return;
        built_ = true;
        const qwaxgen::Header20 h = header();
        qwaxgen::TreeBuilder t;
        t.scope("top");
        for (const WaveVar& v : vars_) {
            qwaxgen::Var r;
            r.name = v.name;
            r.idcode = v.idcode;
            if (v.kind == kReal) {
                r.type = qwaxgen::kVarReal;
                r.bytes_per_bit = 3;
            } else if (v.kind == kAB) {
                r.type = qwaxgen::kVarReg;
                r.lbit = static_cast<int32_t>(v.width - 1);
            }
            t.var(std::move(r));
        }
        t.up();
        qwaxgen::VcFileOptions opts;
        opts.max_idcode = static_cast<uint32_t>(vars_.size());
        std::vector<std::vector<std::pair<uint32_t, qwaxgen::ChainLogEntry>>> logs;
        for (unsigned i = 1; i <= splits_; ++i) {
            qwaxgen::File20 scratch(h);
            qwaxgen::VcFileBuilder b(scratch, opts);
            fill(b, i);
            b.finish();
            split_images_.push_back(qwaxgen::EncodeSplitVcFile(h, scratch, b));
            logs.push_back(qwaxgen::SplitChainLogEntries(b, static_cast<uint8_t>(i)));
        }
        for (bool merged : {false, true}) {
            qwaxgen::File20 main(h);
            qwaxgen::WriteTrees(main, {t.build()});
            qwaxgen::VcFileBuilder data(main, opts);
            fill(data, 0);
            for (const auto& log : logs)
                for (const auto& [id, e] : log) data.set_chain_log_entry(id, e);
            data.finish();
            if (merged) {
                merged_at_ = main.end();
                main.header().extend_close().set(qwaxgen::hdr_xclose::merged_file_off, merged_at_);
                merged_main_ = main.build();
            } else {
                main_image_ = main.build();
            }
        }
    }

    void check_var(qwrObject* obj, int id, const Model& m) {
        if (m.all.empty()) {
            qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
            if (h == nullptr) return;
            qwaxXTag t = Tag(fmax_);
            int g = -5;
            EXPECT_EQ(h->qwrGotoXTag(&t, &g), -1);
            EXPECT_EQ(h->qwrGotoNextVC(), -1);
            h->qwrFree();
            return;
        }
        const unsigned n = static_cast<unsigned>(m.all.front().v.size());
        {
            qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
            ASSERT_NE(h, nullptr);
            ASSERT_EQ(h->qwrGetByteCount(), n);
            ASSERT_NO_FATAL_FAILURE(CheckBothWays(h, n, m.all));
            h->qwrFree();
        }
        {
            qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
            ASSERT_NE(h, nullptr);
            ASSERT_NO_FATAL_FAILURE(CheckGlitchSteps(h, n, m.all));
            ASSERT_NO_FATAL_FAILURE(CheckTimeRange(h, m.all));
            h->qwrFree();
        }
        {
            qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
            ASSERT_NE(h, nullptr);
            ASSERT_NO_FATAL_FAILURE(CheckJumps(h, n, m.all, Targets(m, fmin_, fmax_, rng_),
                                               JumpRules::In(fmin_, fmax_).stays()));
            h->qwrFree();
        }
    }

    // With a view window [ws, we] (within the file's range): the walks, and
    // jumps outside the window are refused.
    void check_var_window(qwrObject* obj, int id, const Model& m, uint64_t ws, uint64_t we) {
        if (m.all.empty() || m.floor(we) < 0) return;
        const unsigned n = static_cast<unsigned>(m.all.front().v.size());
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
        ASSERT_NE(h, nullptr);
        ASSERT_NO_FATAL_FAILURE(CheckWindowWalk(h, n, m.all, ws, we));
        ASSERT_NO_FATAL_FAILURE(CheckJumps(h, n, m.all, {ws > 0 ? ws - 1 : we + 1, we + 1, ws, we},
                                           JumpRules::In(ws, we).clamped()));
        h->qwrFree();
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    uint8_t minor_ = 3;
    unsigned splits_ = 1;
    uint64_t shift_ = 0;
    std::vector<Sessions> sessions_;
    std::vector<WaveVar> vars_;
    uint64_t fmin_ = 0, fmax_ = 0;
    bool built_ = false;
    qwaxgen::Bytes main_image_, merged_main_;
    uint64_t merged_at_ = 0;
    std::vector<qwaxgen::Bytes> split_images_;
    qwrtest::TempDir dir_;
};

qwrObject* OpenPath(const std::string& path) {
    std::vector<char> p(path.begin(), path.end());
    p.push_back('\0');
    return qwrObject::qwrOpen3(p.data());
}

// A member of a joined file opened through the container, as a file of its own.
qwrObject* OpenMember(const std::string& member, IJoinedFile* joined) {
    std::vector<char> p(member.begin(), member.end());
    p.push_back('\0');
    qwrOpen2ImplArg options;
    return qwrRealObject::qwrOpen2_impl(p.data(), nullptr, nullptr, qwrOpenOption{}, nullptr, 1, joined, options, 0);
}

// The file facts' time range of a path.
std::pair<uint64_t, uint64_t> FactsRange(const std::string& path) {
    qwrQWAXInfo info;
    std::memset(&info, 0, sizeof info);
    std::string p = path;
    EXPECT_EQ(qwrObject::qwrGetQWAXInfo(p.data(), info), 0) << path;
    return {Time(info.min_xtag), Time(info.max_xtag)};
}

// Every road over one open: a load, an unload and a second load, a view
// window; `plain` is what the plain files on disk walk (empty for the plain
// files themselves).
void Roads(Round& r, const std::function<qwrObject*()>& open,
           const std::vector<std::vector<Change>>* plain) {
    {
        Closer c{open()};
        ASSERT_NE(c.obj, nullptr);
        EXPECT_EQ(r.tree(c.obj), r.want_tree());
        ASSERT_EQ(r.load(c.obj), 0);
        if (plain != nullptr) {
            EXPECT_EQ(r.walks(c.obj), *plain) << "differs from the plain files";
        }
        r.check_all(c.obj);
        SCOPED_TRACE("after an unload");
        ASSERT_EQ(c.obj->qwrUnloadSignals(), 0);
        ASSERT_EQ(r.load(c.obj), 0);
        r.check_all(c.obj);
    }
    if (r.minor() >= 3) {
        // A load-session range over every session of every file (each
        // file counts its own sessions), loaded twice.
        SCOPED_TRACE("session range over every session");
        Closer c{open()};
        ASSERT_NE(c.obj, nullptr);
        ASSERT_EQ(c.obj->qwrSetLoadSessionRange(1, r.most_sessions()), 0);
        ASSERT_EQ(r.load(c.obj), 0);
        ASSERT_EQ(r.load(c.obj), 0);
        r.check_all(c.obj);
    }
    if (r.fmax() > r.fmin()) {
        const uint64_t span = r.fmax() - r.fmin();
        uint64_t ws = r.fmin() + r.rng()() % (span + 1), we = r.fmin() + r.rng()() % (span + 1);
        if (ws > we) std::swap(ws, we);
        SCOPED_TRACE("view window " + std::to_string(ws) + ".." + std::to_string(we));
        Closer c{open()};
        ASSERT_NE(c.obj, nullptr);
        qwaxXTag a = Tag(ws), b = Tag(we);
        ASSERT_EQ(c.obj->qwrSetViewWindow(&a, &b), 0);
        ASSERT_EQ(r.load(c.obj), 0);
        r.check_window(c.obj, ws, we);
    }
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

void Rounds(uint64_t first, uint64_t rounds) {
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round r(seed);
        SCOPED_TRACE(r.trace());
        const std::string path = r.write_plain();
        // The facts of a file come from its header alone; a container
        // answers as the plain file does.
        const std::pair<uint64_t, uint64_t> range = FactsRange(path);
        std::vector<std::vector<Change>> plain;
        {
            SCOPED_TRACE("plain files");
            Closer c{OpenPath(path)};
            ASSERT_NE(c.obj, nullptr);
            ASSERT_EQ(r.load(c.obj), 0);
            plain = r.walks(c.obj);
        }
        {
            SCOPED_TRACE("plain files");
            Roads(r, [&] { return OpenPath(path); }, nullptr);
        }
        const qwaxgen::Bytes merged = r.merged_image();
        const std::string mergedPath = r.dir().file("merged.qwax");
        qwrtest::WriteFile(mergedPath, merged);
        {
            SCOPED_TRACE("merged split files");
            EXPECT_EQ(FactsRange(mergedPath), range);
            Roads(r, [&] { return OpenPath(mergedPath); }, &plain);
        }
        for (bool withMerged : {false, true}) {
            SCOPED_TRACE(withMerged ? "joined file holding the merged file" : "joined file of the split files");
            std::vector<qwaxgen::JoinedMember> members;
            const std::string source = withMerged ? BaseName(mergedPath) : BaseName(path);
            members.push_back({source, withMerged ? merged : r.main_image()});
            if (!withMerged)
                for (unsigned i = 1; i <= r.splits(); ++i)
                    members.push_back({BaseName(qwaxgen::SplitVcFileName(path, i)), r.split_images()[i - 1]});
            const std::string joinedPath = r.write_joined(withMerged ? "m.qwaxj" : "s.qwaxj", source, members);
            IJoinedFile* joined = nullptr;
            ASSERT_EQ(CreateJoinedFile(joinedPath.c_str(), &joined), 0);
            {
                SCOPED_TRACE("member opened through the container");
                Roads(r, [&] { return OpenMember(source, joined); }, &plain);
            }
            joined->Release();
            SCOPED_TRACE("public open of the joined file");
            EXPECT_EQ(FactsRange(joinedPath), range);
            Roads(r, [&] { return OpenPath(joinedPath); }, &plain);
        }
    }
}

TEST(ContainerRandom, EveryContainerWalksWhatWasWritten) {
    Rounds(EnvNumber("QWR_CONTAINER_RANDOM_SEED", 1), EnvNumber("QWR_CONTAINER_RANDOM_ROUNDS", 8));
}

TEST(Fresh, DISABLED_ContainerRandomThroughASmallDescriptorCache) {
    Rounds(EnvNumber("QWR_CONTAINER_RANDOM_SEED", 1) + 1000, EnvNumber("QWR_CONTAINER_RANDOM_ROUNDS", 8) / 4 + 1);
}

// The same rounds with at most one or two descriptors open at once: the
// split files, the containers and their members take turns.
TEST(ContainerRandom, EveryContainerWalksWhatWasWrittenThroughASmallDescriptorCache) {
    for (const char* capacity : {"1", "2"}) {
        SCOPED_TRACE(capacity);
        const qwrtest::ChildResult r = qwrtest::RunInChild([&] {
            setenv("MAX_FILE_WITHOUT_LRU", "0", 1);
            setenv("LRU_MAX_CAPACITY", capacity, 1);
            execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=Fresh.DISABLED_ContainerRandomThroughASmallDescriptorCache",
                  "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
            _exit(127);
        });
        EXPECT_TRUE(r.exited && r.status == 0) << r.out << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    }
}


// ---- RTD sets --------------------------------------------------------------------------------------

// A random RTD set: the data file and 1-3 further sources "wave_<i>_0.qwax"
// (each a 2.x file of its own with the same vars, its sessions after those
// of the file before it), a boundary bitmap "bm_<i>_0" per further source
// that names the vars whose first value there repeats their value before
// it, and the RTD file listing the sources, its text cut into chunks of
// whole lines. The data file is opened in RTD mode and the sources added;
// every var then walks the changes of all files in time order, a value
// repeated at a boundary kept once.
class RtdRound {
public:
    explicit RtdRound(uint64_t seed) : seed_(seed), rng_(seed) {
        files_ = 2 + static_cast<unsigned>(pick(3));
        static const uint64_t bases[] = {0, 7, (uint64_t{1} << 32) - 300, uint64_t{3} << 40};
        uint64_t t = bases[pick(4)];
        shift_ = pick(2) == 0 ? t : 0;
        fmin_ = t;
        std::vector<Sessions> sessions(files_);
        for (Sessions& s : sessions) {
            const unsigned n = 1 + static_cast<unsigned>(pick(3));
            for (unsigned k = 0; k < n; ++k) {
                const uint64_t len = pick(10) == 0 ? 70000 + pick(100000) : 2 + pick(150);
                s.emplace_back(t, t + len);
                t += len;
            }
        }
        fmax_ = t;
        const unsigned nvars = 1 + static_cast<unsigned>(pick(7));
        qwaxgen::TreeBuilder tree;
        tree.scope("top");
        for (unsigned i = 0; i < nvars; ++i) {
            Var v;
            v.idcode = i + 1;
            v.scalar = pick(3) != 0;
            v.runs.resize(files_);
            tree.var((v.scalar ? "w" : "r") + std::to_string(i), v.scalar ? qwaxgen::kVarWire : qwaxgen::kVarReal, v.idcode);
            if (!v.scalar) tree.last_var().bytes_per_bit = 3;
            vars_.push_back(std::move(v));
        }
        tree.up();
        // The changes: per file and session a run of each var now and then;
        // the first change of a var in a further source repeats its value
        // before it now and then.
        for (Var& v : vars_) {
            std::vector<uint8_t> last;
            for (unsigned f = 0; f < files_; ++f) {
                bool first = true, loneRepeat = false;
                for (const auto& [start, close] : sessions[f]) {
                    Run run;
                    if (pick(3) != 0) {
                        std::vector<uint64_t> times;
                        const unsigned n = 1 + static_cast<unsigned>(pick(6));
                        for (unsigned k = 0; k < n; ++k) times.push_back(start + pick(close - start));
                        std::sort(times.begin(), times.end());
                        times.erase(std::unique(times.begin(), times.end()), times.end());
                        for (uint64_t x : times) run.emplace_back(x, value(v));
                    }
                    if (!run.empty()) {
                        if (first && f > 0 && !last.empty() && pick(2) == 0) run.front().second = last;
                        // A run that only repeats the boundary value goes
                        // away whole; the loader then takes the var's next
                        // run in the file for the one at the boundary, and
                        // drops its first value too when it is the same
                        // again (left as it is: such runs are not drawn).
                        if (loneRepeat && run.front().second == last) run.front().second = other(v, last);
                        loneRepeat = first && f > 0 && run.size() == 1 && run.front().second == last;
                        first = false;
                        last = run.back().second;
                    }
                    v.runs[f].push_back(std::move(run));
                }
            }
        }
        write(sessions, tree);
    }

    // A set of scalar vars 1, 2, ... with the runs given: per var, per
    // file, per session.
    using Run = std::vector<std::pair<uint64_t, std::vector<uint8_t>>>;
    // in_chain: every run of the further sources lies in its chain record
    // (the loader then reads it with the navigation database, before the
    // data file's runs).
    RtdRound(const std::vector<Sessions>& sessions, const std::vector<std::vector<std::vector<Run>>>& runs, bool in_chain)
        : seed_(0), rng_(0), files_(static_cast<unsigned>(sessions.size())), in_chain_(in_chain) {
        fmin_ = sessions.front().front().first;
        fmax_ = sessions.back().back().second;
        qwaxgen::TreeBuilder tree;
        tree.scope("top");
        for (size_t i = 0; i < runs.size(); ++i) {
            Var v;
            v.idcode = static_cast<uint32_t>(i + 1);
            v.runs = runs[i];
            tree.var("w" + std::to_string(i), qwaxgen::kVarWire, v.idcode);
            vars_.push_back(std::move(v));
        }
        tree.up();
        write(sessions, tree);
    }

    // The model (a first value of a var in a further source that repeats
    // its value before it is kept once, and the source's bitmap names the
    // var) and the files.
    void write(const std::vector<Sessions>& sessions, qwaxgen::TreeBuilder& tree) {
        const uint32_t nvars = static_cast<uint32_t>(vars_.size());
        repeats_.resize(files_);
        for (Var& v : vars_) {
            std::vector<uint8_t> last;
            for (unsigned f = 0; f < files_; ++f) {
                bool first = true;
                for (const Run& run : v.runs[f]) {
                    if (run.empty()) continue;
                    const bool repeat = first && f > 0 && !last.empty() && run.front().second == last;
                    if (repeat) repeats_[f].push_back(v.idcode);
                    for (size_t k = repeat ? 1 : 0; k < run.size(); ++k) v.model.all.push_back(Change{run[k].first, run[k].second});
                    first = false;
                    last = run.back().second;
                }
            }
        }
        // The files.
        for (unsigned f = 0; f < files_; ++f) {
            qwaxgen::Header20 h(2);
            h.set_version(2, 3);
            h.extend_close().set(qwaxgen::hdr_xclose::shifted_xtag, shift_);
            qwaxgen::File20 file(h);
            qwaxgen::WriteTrees(file, {tree.build()});
            qwaxgen::VcFileOptions opts;
            opts.max_idcode = nvars;
            qwaxgen::VcFileBuilder b(file, opts);
            for (size_t k = 0; k < sessions[f].size(); ++k) {
                b.begin_session(sessions[f][k].first, sessions[f][k].second);
                for (const Var& v : vars_) {
                    const auto& run = v.runs[f][k];
                    if (run.empty()) continue;
                    std::vector<qwaxgen::VcChange> c;
                    for (const auto& [x, bytes] : run) {
                        if (v.scalar) {
                            c.push_back(qwaxgen::Scalar(x, bytes[0]));
                        } else {
                            double d = 0;
                            std::memcpy(&d, bytes.data(), sizeof d);
                            c.push_back(qwaxgen::RealValue(x, d));
                        }
                    }
                    qwaxgen::VcSegment seg;
                    seg.runs.push_back(v.scalar ? qwaxgen::ScalarRun(c) : qwaxgen::RealRun(c));
                    if (c.size() <= 14 && (in_chain_ ? *in_chain_ && f > 0 : pick(3) == 0)) b.add_chain_node(v.idcode, seg);
                    else b.add_node(v.idcode, seg);
                }
                b.end_session();
            }
            b.finish();
            paths_.push_back(dir_.file("wave_" + std::to_string(f) + "_0.qwax"));
            file.write(paths_.back());
            if (f > 0)
                qwrtest::WriteFile(dir_.file("bm_" + std::to_string(f) + "_0"), qwaxgen::BoundaryBitmap(nvars, repeats_[f]));
        }
        std::vector<qwaxgen::RtdRow> rows;
        for (unsigned f = 0; f < files_; ++f) rows.push_back({static_cast<int>(f), 0, "wave_" + std::to_string(f) + "_0.qwax"});
        const std::string text = qwaxgen::RtdText(1, static_cast<int>(files_), 1, rows);
        // Chunks of 1-3 whole lines; the buffer holds a chunk's text and its
        // compressed form (a little larger for a short text).
        std::vector<qwaxgen::ContainerChunk> chunks;
        size_t at = 0, longest = 0;
        while (at < text.size()) {
            size_t end = at;
            for (uint64_t k = 1 + pick(3); k > 0 && end < text.size(); --k) end = text.find('\n', end) + 1;
            chunks.push_back({text.substr(at, end - at)});
            longest = std::max(longest, end - at);
            at = end;
        }
        rtd_ = dir_.file("set.rtd");
        qwrtest::WriteFile(rtd_, qwaxgen::Container(QWAX_MAGIC_RTD, static_cast<uint32_t>(longest + 32 + pick(4096)), chunks));
    }

    std::string trace() const {
        std::ostringstream os;
        os << "RTD seed " << seed_ << ": " << files_ << " files, shift " << shift_;
        return os.str();
    }

    // The data file opened in RTD mode, its tree read and the sources added.
    qwrRealObject* open() {
        qwrOpen2ImplArg options;
        options.bits = QWR_OPEN_FLAG;
        qwrRealObject* obj = qwrRealObject::qwrOpen2_impl(paths_[0].data(), nullptr, nullptr, qwrOpenOption{}, nullptr, 1,
                                                          nullptr, options, 0);
        if (obj == nullptr) return nullptr;
        std::vector<std::string> log;
        qwrRTDStruct* parsed = nullptr;
        if (obj->qwrReadScopeVarTree2(TreeLog, &log) != 0 || qwrDisk::OpenAndParseRTDFile(rtd_.c_str(), parsed) != 0 ||
            obj->KXWCreateVCQwaxDataByRTD(0, parsed, rtd_.c_str()) != 0) {
            if (parsed != nullptr) qwrDisk::CloseAndFreeRTDStruct(parsed);
            obj->qwrClose();
            return nullptr;
        }
        qwrDisk::CloseAndFreeRTDStruct(parsed);
        return obj;
    }
    qwaxRC load(qwrObject* obj) {
        for (const Var& v : vars_)
            if (obj->qwrAddToSignalList(static_cast<int>(v.idcode), nullptr, nullptr) != 0) return -100;
        return obj->qwrLoadSignals();
    }
    // Walks both ways, the counts at each time and jumps to and around
    // every change.
    void check_all(qwrObject* obj) {
        for (const Var& v : vars_) {
            SCOPED_TRACE("idcode " + std::to_string(v.idcode));
            const Model& m = v.model;
            qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(static_cast<int>(v.idcode));
            ASSERT_NE(h, nullptr);
            if (m.all.empty()) {
                EXPECT_EQ(h->qwrGotoNextVC(), -1);
                h->qwrFree();
                continue;
            }
            const unsigned n = static_cast<unsigned>(m.all.front().v.size());
            ASSERT_NO_FATAL_FAILURE(CheckBothWays(h, n, m.all));
            ASSERT_NO_FATAL_FAILURE(
                CheckJumps(h, n, m.all, Targets(m, fmin_, fmax_, rng_), JumpRules::In(fmin_, fmax_)));
            h->qwrFree();
        }
    }

private:
    struct Var {
        uint32_t idcode = 0;
        bool scalar = true;
        // Per file, per session: the run's changes (time, value bytes).
        std::vector<std::vector<Run>> runs;
        Model model;
    };
    uint64_t pick(uint64_t n) { return rng_() % n; }
    // A value of the var other than `no`.
    std::vector<uint8_t> other(const Var& v, const std::vector<uint8_t>& no) {
        std::vector<uint8_t> x = no;
        if (v.scalar) {
            x[0] = static_cast<uint8_t>((x[0] + 1) % 4);
        } else {
            double d = 0;
            std::memcpy(&d, x.data(), sizeof d);
            d += 1;
            std::memcpy(x.data(), &d, sizeof d);
        }
        return x;
    }
    std::vector<uint8_t> value(const Var& v) {
        if (v.scalar) return {static_cast<uint8_t>(pick(6) < 5 ? pick(2) : 2 + pick(2))};
        const double d = static_cast<double>(static_cast<int64_t>(pick(2001)) - 1000) + 0.25;
        std::vector<uint8_t> bytes(sizeof d);
        std::memcpy(bytes.data(), &d, sizeof d);
        return bytes;
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    unsigned files_ = 2;
    std::optional<bool> in_chain_;
    uint64_t shift_ = 0, fmin_ = 0, fmax_ = 0;
    std::vector<Var> vars_;
    std::vector<std::vector<uint32_t>> repeats_;
    qwrtest::TempDir dir_;
    std::vector<std::string> paths_;
    std::string rtd_;
};

// A value repeated at the boundary of two sources is kept once, and only
// once. The source's bitmap marks the var, so its first value there is
// hidden when the source's run is read (with the navigation database when
// the run lies in its chain record, before the data file's runs); the check
// of the data file's run then compared the source's next value with its own
// last one and, equal (the var set to the same value again), went to hide a
// second value: with none left the load failed. A run that only repeats the
// value is dropped whole while the database is read; its block was freed
// before the node let go of it, which then read the freed block.
TEST(RtdBoundary, ARepeatIsKeptOnceAndTheChangesAfterItStay) {
    using Run = RtdRound::Run;
    const std::vector<Sessions> two = {{{0, 100}}, {{100, 200}}}, three = {{{0, 100}}, {{100, 200}}, {{200, 300}}};
    auto run = [](std::vector<std::pair<uint64_t, uint8_t>> c) {
        Run r;
        for (const auto& [t, v] : c) r.emplace_back(t, std::vector<uint8_t>{v});
        return r;
    };
    const struct {
        const char* name;
        std::vector<Sessions> sessions;
        std::vector<std::vector<std::vector<Run>>> runs;  // per var, per file, per session
    } rows[] = {
        {"the same value again, then another", two, {{{run({{10, 1}})}, {run({{100, 1}, {150, 1}, {170, 0}})}}}},
        {"the same value again, nothing after it", two, {{{run({{10, 1}})}, {run({{100, 1}, {150, 1}})}}}},
        {"only the repeat", two, {{{run({{10, 0}, {20, 1}})}, {run({{100, 1}})}}}},
        {"a different value: nothing to drop", two, {{{run({{10, 1}})}, {run({{100, 0}, {150, 0}})}}}},
        {"a source between without the var", three,
         {{{run({{10, 1}})}, {Run{}}, {run({{200, 1}, {250, 1}})}}, {{run({{10, 1}})}, {run({{100, 0}})}, {Run{}}}}},
        {"a source between without the var, more after", three,
         {{{run({{10, 1}})}, {Run{}}, {run({{200, 1}, {250, 1}, {260, 0}})}}, {{run({{10, 1}})}, {run({{100, 0}})}, {Run{}}}}},
    };
    for (const auto& row : rows)
        for (bool inChain : {false, true})
            for (uint64_t base : {uint64_t{0}, uint64_t{3} << 40}) {
        SCOPED_TRACE(std::string(row.name) + (inChain ? ", sources in the chain records" : "") + ", from " + std::to_string(base));
        std::vector<Sessions> sessions = row.sessions;
        for (Sessions& f : sessions)
            for (auto& [a, b] : f) a += base, b += base;
        auto runs = row.runs;
        for (auto& var : runs)
            for (auto& file : var)
                for (Run& r : file)
                    for (auto& c : r) c.first += base;
        RtdRound r(sessions, runs, inChain);
        Closer c{r.open()};
        ASSERT_NE(c.obj, nullptr);
        ASSERT_EQ(r.load(c.obj), 0);
        r.check_all(c.obj);
            }
}

TEST(ContainerRandom, RtdSetsWalkEveryFileOnce) {
    const uint64_t first = EnvNumber("QWR_CONTAINER_RANDOM_SEED", 1);
    for (uint64_t seed = first; seed < first + EnvNumber("QWR_CONTAINER_RANDOM_ROUNDS", 8) * 2; ++seed) {
        RtdRound r(seed);
        SCOPED_TRACE(r.trace());
        Closer c{r.open()};
        ASSERT_NE(c.obj, nullptr);
        ASSERT_EQ(r.load(c.obj), 0);
        r.check_all(c.obj);
        SCOPED_TRACE("after an unload");
        ASSERT_EQ(c.obj->qwrUnloadSignals(), 0);
        ASSERT_EQ(r.load(c.obj), 0);
        r.check_all(c.obj);
    }
}

}  // namespace

