// Random files of method recordings against a plain model of what the
// writer recorded. Each round draws from a seed: the byte order, sequence
// numbers in the file or not, 1-4 sessions whose times may pass 2^32, and
// per session a node of the method var (calls of a few seq ids, every
// status, delta cycles), a node of the method sequence var (a snapshot of
// one to three threads, then its records) and a node of the thread
// sequence var (threads that begin, begin again, end), each node pushed
// across a block end at times. The file is loaded by the vars together
// and one by one in a drawn order, unloaded and loaded again, and opened
// anew; each time every answer is compared with the model: the walks of
// the method var and its begin var both ways, the statuses of each call,
// the begin and end of each call, the method sequence records with their
// delta cycles, each session's snapshot and the thread history.
//
// QWR_RANDOM_METHODS_ROUNDS raises the number of rounds,
// QWR_RANDOM_METHODS_SEED moves the first seed (a failure names its seed),
// QWR_RANDOM_METHODS_DAMAGE_ROUNDS raises the rounds of damaged copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "decode/vc_recordings.h"
#include "event_vc_file.h"
#include "qwaxgen_composite.h"
#include "qwaxgen_recordings.h"
#include "qwrIntervalTree.h"
#include "qwrMethodSeqValue.h"
#include "support/random_dump.h"
#include "support/vc_walk.h"
#include "writers/vcdump_fixture.h"

namespace {

using namespace qwaxgen;
using namespace dumptest;
using qwrtest::Backward, qwrtest::EnvNumber, qwrtest::Forward, qwrtest::Time, qwrtest::VCChange;

// These ids tie the parts of a round together: the header fields, the scope tree, the nodes and
// the loads all use them, so a change here needs no change elsewhere.
constexpr int kMethod = 5, kSeq = 6, kThread = 8;
constexpr uint8_t kMethodType = 29;
// The records hold indexes into this list. build adds the strings in this order and ExpectSeqValue
// looks the expected text up by the same index, so the order in the file and in the model must
// match.
const std::vector<std::string> kNames = {"top.a", "top.b.run", "pkg::f", "t.sv", "u.sv"};
// These values serve both as call ids and as thread ids. The draws below spell out the count as 7
// and prefer the first 4, so a new entry has to be matched there. 99 must stay out of the list,
// since the checks use it as an id that no record has.
const uint32_t kIds[] = {1, 2, 3, 4, 300, 70000, 0x12345678u};

// The four bytes are in host order, whatever the byte order of the file: the walks are compared
// with values as the running program sees them.
Bytes Word(uint32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// The begin and end of one call as the seq-time map keeps them.
struct CallTimes {
    uint64_t begin = 0, end = 0;
    uint32_t begin_delta = 0, end_delta = 0;
    // One EXPECT_EQ in check_calls covers both times and both delta cycles through this.
    bool operator==(const CallTimes&) const = default;
};
// gtest prints a mismatch with this, as time/delta for the begin and then the end.
std::ostream& operator<<(std::ostream& os, const CallTimes& c) {
    return os << "{" << c.begin << "/" << c.begin_delta << " - " << c.end << "/" << c.end_delta << "}";
}

struct ThreadModel {
    uint32_t parent = 0;
    uint64_t begin = 0, end = 0;
    // A thread without an end record keeps this marker as its end delta, while its end time is the
    // last time of the file.
    uint32_t begin_delta = 0, end_delta = QWR_THREAD_NOT_ENDED;
    bool ended = false;
    bool operator==(const ThreadModel&) const = default;
};
std::ostream& operator<<(std::ostream& os, const ThreadModel& t) {
    return os << "{parent " << t.parent << " " << t.begin << "/" << t.begin_delta << " - " << t.end << "/"
              << t.end_delta << "}";
}

class MethodRound {
public:
    // The members drawn here are fixed before build runs, because the test makes the DumpFile from
    // order() and options() first. All later draws continue the same generator, so one more draw
    // anywhere changes every file drawn after it.
    explicit MethodRound(uint64_t seed) : seed_(seed), rng_(seed) {
        static const uint32_t orders[] = {kHostOrder, kReversedOrder, kHalfSwapOrder};
        order_ = orders[rng_() % 3];
        opts_.seq_nums = rng_() % 3 == 0;
        nsessions_ = 1 + static_cast<uint32_t>(rng_() % 4);
        // With the third base the sessions start at 2^32 - 2500, - 1500, - 500 and + 500. The
        // third one closes at 2^32 + 400, so its own times cross the 32-bit limit. The fourth base
        // puts every time above the limit.
        static const uint64_t bases[] = {0, 1000, (uint64_t{1} << 32) - 2500, (uint64_t{1} << 32) + 7};
        base_ = bases[rng_() % 4];
    }

    // The test puts this into a SCOPED_TRACE, so each failure shows the seed and what the
    // constructor drew from it.
    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": order " << std::hex << order_ << std::dec << " seq " << opts_.seq_nums
           << " sessions " << nsessions_ << " base " << base_;
        return os.str();
    }
    uint32_t order() const { return order_; }
    VcFileOptions options() const { return opts_; }
    uint32_t sessions() const { return nsessions_; }
    std::mt19937_64& rng() { return rng_; }

    // Writes the file and the model side by side: whatever goes into a node is also appended to
    // calls_, seq_, snapshots_ or threads_ in file order. The lists only grow, so build may run
    // once per object.
    void build(DumpFile& f) {
        f.header().set_version(4, 2);
        // The header names the ids of the method sequence var and the thread var. They have to be
        // the ids declared in the tree and used for the nodes below.
        f.header().flush().set(hdr_flush::method_seq_var_id, kSeq);
        f.header().flush().set(hdr_flush::thread_seq_var_id, kThread);
        for (const std::string& s : kNames) f.vc().add_string(s);
        f.Tree({MakeVar("q", kSeq, kVarWire), MakeVar("t", kThread, kVarWire)}, [&](TreeBuilder& t) {
            MethodVar m;
            m.idcode = kMethod;
            m.var_idcode_count = 1;
            m.name = "run";
            CoreVarEntry core;
            core.type = kMethodType;
            m.core = {core};
            t.scope("cls");
            // The method var is encoded by hand and put into the scope as raw bytes, while the two
            // wire vars come in through the list given to Tree.
            t.raw(EncodeMethodVar(m, TreeFormat::Of(f.header())));
            t.raw(EncodeTagOnly(204));
            t.up();
        });
        VcFileBuilder& b = f.vc();
        // Each session gets an entry even if it draws no snapshot, so check_seq can index by
        // session and expect a null answer there.
        snapshots_.assign(nsessions_, {});
        has_snapshot_.assign(nsessions_, false);
        for (uint32_t s = 0; s < nsessions_; ++s) {
            // Sessions start 1000 apart and close after 900, so they do not overlap and the
            // records of all sessions, joined in file order, stay in time order. With base 1000,
            // session 2 runs from 3000 to 3900.
            const uint64_t start = base_ + 1000 * s, close = start + 900;
            b.begin_session(start, close);
            // The context belongs to the session just begun, so it is fetched anew in each round
            // of the loop. The runs are encoded against it and the snapshot takes its earliest
            // time from it.
            const VcContext ctx = b.context();
            // Each of the three nodes is drawn on its own with a chance of three in four, so
            // sessions with gaps, and even without a node, come up.
            if (rng_() % 4 != 0) {
                Straddle(b);
                const std::vector<MethodRecord> recs = draw_calls(start, close);
                const RecordedRun run = MethodRun(recs, ctx);
                b.add_node(kMethod, {{run.run}}, run.nav());
                calls_.insert(calls_.end(), recs.begin(), recs.end());
            }
            if (rng_() % 4 != 0) {
                Straddle(b);
                std::vector<MethodRecord> snap;
                if (rng_() % 3 != 0) snap = draw_snapshot(start, close, ctx.time_base);
                const std::vector<MethodRecord> recs = draw_seq(start, close);
                std::vector<RecordedRun> runs;
                // The snapshot is the first run of the node, ahead of the records proper. Without
                // one the node holds just the method sequence run.
                if (!snap.empty()) runs.push_back(SnapshotRun(snap, ctx));
                runs.push_back(MethodSeqRun(recs, ctx));
                const RecordedSegment rs = Recorded(runs);
                b.add_node(kSeq, rs.seg, rs.nav);
                // The snapshot's records stay out of seq_: the walk of the var must not meet them,
                // and they are expected from GetMethodSnapshot instead.
                seq_.insert(seq_.end(), recs.begin(), recs.end());
                if (!snap.empty()) {
                    snapshots_[s] = snap;
                    has_snapshot_[s] = true;
                }
            }
            if (rng_() % 4 != 0) {
                Straddle(b);
                const std::vector<ThreadRecord> recs = draw_threads(start, close);
                const RecordedRun run = ThreadRun(recs, ctx);
                b.add_node(kThread, {{run.run}}, run.nav());
                threads_.insert(threads_.end(), recs.begin(), recs.end());
            }
            b.end_session();
        }
    }

    // The seq-time map after the method var's records were read `passes`
    // times: an end finds only a call begun before it, and the map is the
    // file's, kept over unloads.
    std::map<uint32_t, CallTimes> call_times(int passes, uint64_t fmax, uint32_t fmax_delta) const {
        // Passes matter when an end precedes its begin. Take an end at 5 and a begin at 8 of the
        // same call: the first pass drops the end and stores 8 to fmax, the second pass finds the
        // call and sets its end to 5, giving 8 to 5.
        std::map<uint32_t, CallTimes> m;
        for (int p = 0; p < passes; ++p)
            for (const MethodRecord& r : calls_) {
                // The first begin wins, and later ones change nothing, in this pass or the next.
                // Until an end is met the call ends at the file's last time and delta cycle.
                if (r.status == 2 && !m.count(r.seq_id)) m[r.seq_id] = {r.time, fmax, r.delta, fmax_delta};
                if (r.status == 3 && m.count(r.seq_id)) {
                    // Each later end overwrites the one before, so the last end in file order
                    // stays: a begin at 10 with ends at 20 and 30 gives 10 to 30.
                    m[r.seq_id].end = r.time;
                    m[r.seq_id].end_delta = r.delta;
                }
            }
        return m;
    }

    // Every answer of the loaded file; passes: how often the method var's
    // records have been read into this object.
    void check(DumpFile& f, int passes, bool threads_read) {
        qwrRealObject* o = f.obj();
        // The last time comes from the loaded object and not from the model. It is the expected
        // end of calls and threads that have no end record.
        const uint64_t fmax = Time(*o->data20->max_xtag_ptr);
        const uint32_t fmax_delta = o->data20->flush_hdr.max_xtag_max_delta;
        check_method(o);
        check_calls(o, call_times(passes, fmax, fmax_delta));
        check_seq(o);
        if (threads_read) check_threads(o, fmax);
    }

    // Every call of the checks on a file that may be damaged: only that
    // none of them crashes or reads out of bounds.
    static void Exercise(qwrRealObject* o, uint32_t sessions) {
        // Results are thrown away here, since a damaged file has no right answer to compare with.
        // A null handle is accepted as an answer as well.
        for (int id : {kMethod, kSeq, kThread}) {
            qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(id);
            if (!h) continue;
            // The cap of 200 steps ends the walk even if damage makes the iterator go on and on.
            for (int k = 0; k < 200; ++k) {
                qwaxXTag t{0, 0};
                unsigned d = 0;
                unsigned char* v = nullptr;
                (void)h->qwrGetXTagDelta(&t, d);
                (void)h->qwrGetVC(&v);
                if (id == kSeq) {
                    qwrMethodSeqValue* sv = nullptr;
                    // Reading the string to its end makes a bad pointer or a missing terminator
                    // show under the sanitizers, which handing the pointer back would not.
                    if (h->qwrGetMethodSeqValue(sv) == 0 && sv && sv->full_hier_name) (void)std::strlen(sv->full_hier_name);
                }
                if (h->qwrGotoNextVC() != 0) break;
            }
            while (h->qwrGotoPrevVC() == 0) {
            }
            h->qwrFree();
        }
        if (qwrVCIterOne* b = o->qwrCreateMethodVCTrvsHdl(kMethod)) {
            for (int k = 0; k < 200 && b->qwrGotoNextVC() == 0; ++k) {
            }
            b->qwrFree();
        }
        for (uint32_t id : kIds) {
            if (qwrVCIterOne* s = o->qwrCreateMethodSampleVCTrvsHdl(kMethod, id)) {
                for (int k = 0; k < 200 && s->qwrGotoNextVC() == 0; ++k) {
                }
                // An iterator over one call's statuses is given back through its own function, not
                // through qwrFree as the other two kinds are.
                s->qwrFreeMethodSample();
            }
            qwaxXTag b{0, 0}, e{0, 0};
            unsigned bd = 0, ed = 0;
            (void)o->qwrGetMethodSeqTime(id, b, bd, e, ed);
        }
        // The loop goes one past the drawn number of sessions, so an index without a session is
        // asked for too.
        for (uint32_t s = 0; s < sessions + 1; ++s) {
            qwrVCMemHdr* run = o->GetMethodSnapshot(s);
            if (!run) continue;
            const qwrVCMemLayout L = qwrVCMemComputeLayout(run, sizeof(qwrMethodSeqValue));
            // L.ok is part of the loop condition, so a run whose layout could not be worked out is
            // not read at all.
            for (uint32_t i = 0; L.ok && i < run->vc_elem_count; ++i) {
                qwrMethodSeqValue v{};
                // The value is copied into a local object, since using a cast pointer instead
                // would require the bytes in the run to be aligned for the struct.
                std::memcpy(&v, qwrVCMemValAt(run, L, i), sizeof v);
                if (v.curr_file_name) (void)std::strlen(v.curr_file_name);
            }
        }
        if (IntervalTree* tree = o->qwrGetThreadHistory()) {
            std::vector<const IntervalTree::Node*> stack;
            if (tree->GetRoot() && !tree->IsNil(tree->GetRoot())) stack.push_back(tree->GetRoot());
            // The count of visited nodes is capped, so links that damage has bent into a circle
            // cannot keep the loop going.
            for (size_t seen = 0; !stack.empty() && seen < 100000; ++seen) {
                const IntervalTree::Node* n = stack.back();
                stack.pop_back();
                (void)reinterpret_cast<const qwrThreadRec*>(n->rec)->parent;
                for (const IntervalTree::Node* c : {n->left, n->right})
                    if (c && !tree->IsNil(c)) stack.push_back(c);
            }
        }
    }

private:
    // Pushes the next node's records across a block end at times.
    void Straddle(VcFileBuilder& b) {
        // Two nodes in three are left where they fall. For the others the call has to come before
        // add_node, as it concerns the node added next.
        if (rng_() % 3 != 0) return;
        b.leave_in_vc_block(1 + rng_() % 24);
    }
    uint32_t draw_delta() {
        // Half of the deltas are zero, a quarter stay below 300 and a quarter below 100000, so the
        // values need one, two or three bytes.
        switch (rng_() % 4) {
            case 0: return static_cast<uint32_t>(rng_() % 300);
            case 1: return static_cast<uint32_t>(rng_() % 100000);
            default: return 0;
        }
    }
    // Times never go back and never pass the session's close. At least a third of the steps stay
    // put, which gives several records at one time. From 895 with a close of 900, a step of 20
    // lands on 900, and all later records of that list stay there.
    uint64_t step(uint64_t t, uint64_t close) { return std::min(close, t + (rng_() % 3 == 0 ? 0 : rng_() % 40)); }

    std::vector<MethodRecord> draw_calls(uint64_t start, uint64_t close) {
        std::vector<MethodRecord> recs;
        // The first record lies 0 to 19 after the start of the session, so it may fall exactly on
        // the start.
        uint64_t t = start + rng_() % 20;
        for (size_t n = 1 + rng_() % 10; n > 0; --n) {
            MethodRecord m;
            m.time = t;
            m.delta = draw_delta();
            // Two draws in three take one of the first four ids. The same call thus turns up often
            // enough to collect repeated begins, ends and other statuses, also across sessions.
            m.seq_id = kIds[rng_() % (rng_() % 3 == 0 ? 7 : 4)];
            // Status 2 is a begin and 3 is an end, as call_times reads them; together they make up
            // half of the draws. The rest leave the begin and end times alone but must still show
            // in the walks.
            static const uint8_t statuses[] = {2, 2, 3, 3, 0, 1, 4, 5};
            m.status = statuses[rng_() % 8];
            recs.push_back(m);
            t = step(t, close);
        }
        return recs;
    }
    MethodRecord draw_seq_record(uint64_t t, uint32_t thread) {
        MethodRecord m;
        m.time = t;
        m.delta = draw_delta();
        m.seq_id = kIds[rng_() % 7];
        m.status = static_cast<uint8_t>(rng_() % 6);
        // Three levels in four lie below 5, the others reach up to 69999 and so may not fit in 16
        // bits. The line number below is mixed in the same way, up to 999999.
        m.stack_level = static_cast<uint32_t>(rng_() % (rng_() % 4 == 0 ? 70000 : 5));
        m.thread = thread;
        // Both names are indexes into kNames, so they are valid string numbers as long as build
        // has added the whole list.
        m.full_name = static_cast<uint32_t>(rng_() % kNames.size());
        m.file_name = static_cast<uint32_t>(rng_() % kNames.size());
        m.line = static_cast<uint32_t>(rng_() % (rng_() % 4 == 0 ? 1000000 : 300));
        return m;
    }
    std::vector<MethodRecord> draw_seq(uint64_t start, uint64_t close) {
        std::vector<MethodRecord> recs;
        uint64_t t = start + rng_() % 20;
        for (size_t n = 1 + rng_() % 8; n > 0; --n) {
            // The thread is drawn anew for each record, so neighbouring records often belong to
            // different threads, unlike in a snapshot.
            recs.push_back(draw_seq_record(t, kIds[rng_() % 7]));
            t = step(t, close);
        }
        return recs;
    }
    // A snapshot: the records of one to three threads, each thread's times
    // from the session's time base on.
    std::vector<MethodRecord> draw_snapshot(uint64_t start, uint64_t close, uint64_t base) {
        std::vector<MethodRecord> recs;
        // No thread id has this value, so the first thread is never taken for a repeat.
        uint32_t prev = 0xFFFFFFFFu;
        for (size_t k = 1 + rng_() % 3; k > 0; --k) {
            uint32_t thread = kIds[rng_() % 7];
            // Two neighbouring groups must not share a thread id, because the second group's times
            // start over and would run backwards within one thread. Drawing 3 twice in a row gives
            // threads 3 and 10.
            if (thread == prev) thread += 7;
            prev = thread;
            // A thread may start up to 49 before its session, but not before the time base. The
            // inner min keeps the subtraction from wrapping when start is 0. With start 1000, a
            // base of 980 and a draw of 30, 970 is raised to 980.
            uint64_t t = std::max(base, start - std::min<uint64_t>(start, rng_() % 50));
            for (size_t n = 1 + rng_() % 3; n > 0; --n) {
                recs.push_back(draw_seq_record(t, thread));
                t = step(t, close);
            }
        }
        return recs;
    }
    // Thread records: begins of new threads and again of known ones, ends
    // of threads begun before (in an earlier node too).
    std::vector<ThreadRecord> draw_threads(uint64_t start, uint64_t close) {
        std::vector<ThreadRecord> recs;
        uint64_t t = start + rng_() % 20;
        for (size_t n = 1 + rng_() % 8; n > 0; --n) {
            ThreadRecord r;
            r.time = t;
            r.delta = draw_delta();
            // 0 and 1 end a known thread, 2 begins a known one again, 3 and 4 begin one with a
            // drawn id. While no thread has begun, all five lead to a begin.
            const unsigned what = static_cast<unsigned>(rng_() % 5);
            if (what < 2 && !begun_.empty()) {
                r.end = true;
                // The thread may have ended already, so a second end can occur; check_threads then
                // expects the later one in the file.
                r.self = begun_[rng_() % begun_.size()];
            } else {
                // Ids below 4100 are the common case and those up to 4999999 the rarer one. A
                // drawn id can also hit a known thread by chance, which the model treats as one
                // more begin.
                r.self = what == 2 && !begun_.empty() ? begun_[rng_() % begun_.size()]
                                                      : static_cast<uint32_t>(rng_() % (rng_() % 3 == 0 ? 5000000 : 4100));
                // The parent is picked before self joins the list, so the very first thread gets
                // parent 0.
                r.parent = begun_.empty() ? 0 : begun_[rng_() % begun_.size()];
                begun_.push_back(r.self);
            }
            recs.push_back(r);
            t = step(t, close);
        }
        return recs;
    }

    // Compares three views of the same records: all of them through the var, the begins through
    // the begin var, and the statuses of a single call through its sample iterator. An ASSERT that
    // fails leaves just this method, and check goes on with the next one.
    void check_method(qwrRealObject* o) {
        SCOPED_TRACE("method var");
        std::vector<VCChange> all, begins;
        for (const MethodRecord& r : calls_) {
            all.push_back({r.time, Word(r.seq_id)});
            if (r.status == 2) begins.push_back({r.time, Word(r.seq_id)});
        }
        qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(kMethod);
        // Without records either answer is fine, a null handle or an iterator, so just the cleanup
        // is left to do.
        if (all.empty()) {
            if (h) h->qwrFree();
        } else {
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(Forward(h, 4, all.size() + 2), all);
            EXPECT_EQ(Backward(h, 4, all.size() + 2), all);
            // The delta cycle of each record, walking forward again.
            std::vector<uint32_t> want, got;
            for (const MethodRecord& r : calls_) want.push_back(r.delta);
            do {
                // No drawn delta reaches this value, so a call that reports success without
                // writing its result shows up as a mismatch.
                unsigned d = 0xFFFFFFFFu;
                if (h->qwrGetDelta(d) != 0) break;
                // The loop may take one entry more than expected before it stops. With 3 records a
                // fourth answer is still stored and makes the comparison fail, and a walk without
                // end is cut off there.
                got.push_back(d);
            } while (got.size() <= want.size() && h->qwrGotoNextVC() == 0);
            EXPECT_EQ(got, want) << "delta cycles";
            h->qwrFree();
        }
        // The begin var: one value change per begin status.
        qwrVCIterOne* b = o->qwrCreateMethodVCTrvsHdl(kMethod);
        if (b == nullptr) {
            // A null begin var is right just when no record has the begin status. If there is a
            // var without begins, the branch below wants it to refuse both a time and a step.
            EXPECT_TRUE(begins.empty());
        } else if (begins.empty()) {
            // A begin var without value changes: nothing to stand on.
            qwaxXTag t{0, 0};
            EXPECT_NE(b->qwrGetXTag(&t), 0);
            EXPECT_EQ(b->qwrGotoNextVC(), -1);
            b->qwrFree();
        } else {
            EXPECT_EQ(Forward(b, 4, begins.size() + 2), begins) << "begin var";
            if (!begins.empty()) {
                EXPECT_EQ(Backward(b, 4, begins.size() + 2), begins) << "begin var";
            }
            b->qwrFree();
        }
        if (all.empty()) return;
        // Each call's statuses up to its first end.
        std::vector<uint32_t> ids(std::begin(kIds), std::end(kIds));
        // No record carries 99. Its iterator must exist all the same and have nothing to step to.
        ids.push_back(99);
        for (uint32_t id : ids) {
            SCOPED_TRACE("call " + std::to_string(id));
            std::vector<VCChange> want;
            for (const MethodRecord& r : calls_) {
                if (r.seq_id != id) continue;
                want.push_back({r.time, Bytes{r.status}});
                // The end itself still belongs to the list, what follows does not. Statuses 2, 0,
                // 3, 2 give 2, 0, 3, and a call whose first record is an end gives that one alone.
                if (r.status == 3) break;
            }
            qwrVCIterOne* s = o->qwrCreateMethodSampleVCTrvsHdl(kMethod, id);
            ASSERT_NE(s, nullptr);
            if (want.empty()) {
                EXPECT_EQ(s->qwrGotoNextVC(), -1);
            } else {
                EXPECT_EQ(Forward(s, 1, want.size() + 2), want);
            }
            s->qwrFreeMethodSample();
        }
    }

    void check_calls(qwrRealObject* o, const std::map<uint32_t, CallTimes>& want) {
        std::vector<uint32_t> ids(std::begin(kIds), std::end(kIds));
        ids.push_back(99);
        for (uint32_t id : ids) {
            SCOPED_TRACE("times of call " + std::to_string(id));
            // Preset to 7 so that outputs left untouched do not pass for zero times.
            qwaxXTag b{7, 7}, e{7, 7};
            unsigned bd = 7, ed = 7;
            const qwaxRC rc = o->qwrGetMethodSeqTime(id, b, bd, e, ed);
            auto it = want.find(id);
            if (it == want.end()) {
                // A call without an entry in the map must be refused, even if it has records of
                // other statuses or an end that found no begin.
                EXPECT_EQ(rc, -1);
                continue;
            }
            ASSERT_EQ(rc, 0);
            EXPECT_EQ((CallTimes{Time(b), Time(e), bd, ed}), it->second);
            qwaxXTag x{0, 0};
            unsigned c = 0;
            // The two single getters have to agree with the times that the joint call gave.
            ASSERT_EQ(o->qwrGetMethodSeqBeginTime(id, x, c), 0);
            EXPECT_EQ(Time(x), it->second.begin);
            ASSERT_EQ(o->qwrGetMethodSeqEndTime(id, x, c), 0);
            EXPECT_EQ(Time(x), it->second.end);
        }
    }

    // Shared by the walk and the snapshots, so both are held to the same fields. The ASSERT on the
    // strings returns from this helper alone, and the caller carries on with the next record.
    static void ExpectSeqValue(const qwrMethodSeqValue& v, const MethodRecord& r) {
        EXPECT_EQ(v.method_seq_id, r.seq_id);
        EXPECT_EQ(v.status, r.status);
        EXPECT_EQ(v.stack_level, r.stack_level);
        EXPECT_EQ(v.thread_id, r.thread);
        EXPECT_EQ(v.curr_line_no, r.line);
        ASSERT_TRUE(v.full_hier_name != nullptr && v.curr_file_name != nullptr);
        EXPECT_STREQ(v.full_hier_name, kNames[r.full_name].c_str());
        EXPECT_STREQ(v.curr_file_name, kNames[r.file_name].c_str());
    }

    void check_seq(qwrRealObject* o) {
        SCOPED_TRACE("method sequence var");
        qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(kSeq);
        if (seq_.empty()) {
            if (h) h->qwrFree();
        } else {
            ASSERT_NE(h, nullptr);
            size_t i = 0;
            // A new iterator already stands on the first record, so the loop reads before it
            // steps.
            do {
                SCOPED_TRACE("record " + std::to_string(i));
                // Checked before seq_ is indexed: an iterator with more records than the model
                // stops the method here and does not read past the vector.
                ASSERT_LT(i, seq_.size());
                qwaxXTag t{0, 0};
                unsigned d = 0;
                ASSERT_EQ(h->qwrGetXTagDelta(&t, d), 0);
                EXPECT_EQ(Time(t), seq_[i].time);
                EXPECT_EQ(d, seq_[i].delta);
                qwrMethodSeqValue* v = nullptr;
                ASSERT_EQ(h->qwrGetMethodSeqValue(v), 0);
                ASSERT_NE(v, nullptr);
                ExpectSeqValue(*v, seq_[i]);
                ++i;
            } while (h->qwrGotoNextVC() == 0);
            EXPECT_EQ(i, seq_.size());
            // Back to the first.
            size_t back = 1;
            while (h->qwrGotoPrevVC() == 0) ++back;
            EXPECT_EQ(back, seq_.size());
            h->qwrFree();
        }
        // Each session's snapshot; a thread's records run from the time
        // base again.
        for (uint32_t s = 0; s < nsessions_; ++s) {
            SCOPED_TRACE("snapshot of session " + std::to_string(s));
            qwrVCMemHdr* run = o->GetMethodSnapshot(s);
            if (!has_snapshot_[s]) {
                EXPECT_EQ(run, nullptr);
                continue;
            }
            ASSERT_NE(run, nullptr);
            const std::vector<MethodRecord>& want = snapshots_[s];
            // The loop below runs to the count in the run and indexes want with it, so the counts
            // must be equal before it starts.
            ASSERT_EQ(run->vc_elem_count, want.size());
            const qwrVCMemLayout L = qwrVCMemComputeLayout(run, sizeof(qwrMethodSeqValue));
            ASSERT_TRUE(L.ok);
            for (uint32_t i = 0; i < run->vc_elem_count; ++i) {
                SCOPED_TRACE("record " + std::to_string(i));
                uint2 x{0, 0};
                ASSERT_EQ(qwrVCMemReadXTag(run, qwrVCMemXTagArea(run, L), L.time_width, i, &x), 0);
                // The time comes in two 32-bit halves. H = 1 and L = 7 make 4294967303, which is
                // 2^32 + 7.
                EXPECT_EQ((uint64_t{x.H} << 32) | x.L, want[i].time);
                // The delta cycle of a snapshot record sits in the slot that the layout gives to
                // sequence numbers.
                EXPECT_EQ(qwrVCLoad32(qwrVCMemSeqAt(run, L, i)), want[i].delta);
                qwrMethodSeqValue v{};
                std::memcpy(&v, qwrVCMemValAt(run, L, i), sizeof v);
                ExpectSeqValue(v, want[i]);
            }
        }
    }

    void check_threads(qwrRealObject* o, uint64_t fmax) {
        SCOPED_TRACE("thread history");
        // Unlike call_times this model takes no number of passes: the same history is expected
        // after an unload and a second load.
        std::map<uint32_t, ThreadModel> want;
        for (const ThreadRecord& r : threads_) {
            if (r.end) {
                // at() throws for an unknown thread. It finds one here because draw_threads ends a
                // thread just after its begin went into the same list.
                ThreadModel& m = want.at(r.self);
                m.end = r.time;
                m.end_delta = r.delta;
                continue;
            }
            // The first begin fixes parent and begin time. Begins of the same id later on, even
            // after an end, neither change the thread nor open it again.
            if (want.count(r.self)) continue;
            want[r.self] = ThreadModel{r.parent, r.time, fmax, r.delta, QWR_THREAD_NOT_ENDED, false};
        }
        // Messages written while the tree is built are held back and shown only if no tree comes
        // out.
        qwrtest::CaptureStd quiet;
        IntervalTree* tree = o->qwrGetThreadHistory();
        quiet.Stop();
        if (want.empty()) {
            EXPECT_EQ(tree, nullptr);
            return;
        }
        ASSERT_NE(tree, nullptr) << quiet.err();
        std::map<uint32_t, ThreadModel> got;
        // Every node: its record, and the largest end of its subtree.
        std::vector<const IntervalTree::Node*> stack;
        if (tree->GetRoot() && !tree->IsNil(tree->GetRoot())) stack.push_back(tree->GetRoot());
        std::map<const IntervalTree::Node*, uint64_t> max_end;
        // Each parent enters this list before its children, which the check of the subtree ends at
        // the bottom relies on.
        std::vector<const IntervalTree::Node*> order;
        while (!stack.empty()) {
            const IntervalTree::Node* n = stack.back();
            stack.pop_back();
            order.push_back(n);
            // Stops a tree with too many nodes, and also one whose links form a circle.
            ASSERT_LE(order.size(), want.size()) << "more nodes than threads";
            // The cast relies on the node's interval being the start of a whole thread record.
            const auto* r = reinterpret_cast<const qwrThreadRec*>(n->rec);
            EXPECT_EQ(r->iv.key, r->self);
            // Two nodes for one thread would fall together in this map and leave another thread
            // missing, so the comparison with want fails in that case too.
            got[r->self] = ThreadModel{r->parent, Time(r->begin_time), Time(r->end_time), r->begin_delta_time,
                                       r->end_delta_time, false};
            EXPECT_EQ(Time(r->iv.start), Time(r->begin_time));
            EXPECT_EQ(Time(r->iv.end), Time(r->end_time));
            for (const IntervalTree::Node* c : {n->left, n->right})
                if (c && !tree->IsNil(c)) stack.push_back(c);
        }
        EXPECT_EQ(got, want);
        // The largest end of each subtree, from the leaves up.
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            const IntervalTree::Node* n = *it;
            uint64_t m = Time(n->rec->end);
            for (const IntervalTree::Node* c : {n->left, n->right})
                if (c && !tree->IsNil(c)) m = std::max(m, max_end.at(c));
            max_end[n] = m;
            EXPECT_EQ(Time(n->max_end), m);
        }
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    uint32_t order_ = kHostOrder;
    VcFileOptions opts_;
    uint32_t nsessions_ = 1;
    uint64_t base_ = 0;
    // Both lists hold the records of all sessions in file order, which is the order the walks are
    // compared in.
    std::vector<MethodRecord> calls_, seq_;
    std::vector<std::vector<MethodRecord>> snapshots_;
    std::vector<bool> has_snapshot_;
    std::vector<ThreadRecord> threads_;
    // Lives across sessions, so a thread may end in a later node than its begin. A thread begun
    // again is listed again and is then drawn more often.
    std::vector<uint32_t> begun_;
};

// Keeps the loader's messages off the console and hands them to the caller, who prints them if the
// load fails.
qwaxRC LoadQuietly(DumpFile& f, const std::vector<int>& ids, std::string* msgs = nullptr) {
    qwrtest::CaptureStd quiet;
    const qwaxRC rc = f.Load(ids);
    quiet.Stop();
    if (msgs) *msgs = quiet.err() + quiet.out();
    return rc;
}

TEST(RandomMethods, RecordingsOnEveryRoad) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_METHODS_ROUNDS", 40);
    const uint64_t first = EnvNumber("QWR_RANDOM_METHODS_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        MethodRound round(seed);
        SCOPED_TRACE(round.trace());
        DumpFile f(round.order(), round.options());
        round.build(f);
        f.Open();
        std::string msgs;
        {
            SCOPED_TRACE("loaded together");
            ASSERT_EQ(LoadQuietly(f, {kMethod, kSeq, kThread}, &msgs), 0) << msgs;
            round.check(f, 1, true);
        }
        {
            SCOPED_TRACE("loaded again");
            ASSERT_EQ(LoadQuietly(f, {kMethod, kSeq, kThread}, &msgs), 0) << msgs;
            // Still one pass: loading vars that are loaded already must not read their records a
            // second time.
            round.check(f, 1, true);
        }
        ASSERT_EQ(f.obj()->qwrUnloadSignals(), 0);
        {
            SCOPED_TRACE("after an unload");
            ASSERT_EQ(LoadQuietly(f, {kMethod, kSeq, kThread}, &msgs), 0) << msgs;
            // Two passes now, because the unload made the loader read the records again while the
            // object kept its map of call times.
            round.check(f, 2, true);
        }
        {
            // A new object, the vars one by one in a drawn order.
            f.Reopen();
            // The reopened object starts with an empty map, hence one pass again. No var may
            // depend on another having been loaded before it, whichever comes first.
            std::vector<int> ids = {kMethod, kSeq, kThread};
            std::shuffle(ids.begin(), ids.end(), round.rng());
            SCOPED_TRACE("one by one, first " + std::to_string(ids[0]));
            for (int id : ids) ASSERT_EQ(LoadQuietly(f, {id}, &msgs), 0) << msgs;
            round.check(f, 1, true);
        }
        // Asserts inside check leave only their own method, so the loop has to ask for failures
        // itself.
        if (HasFailure()) return;  // the first failing seed is enough
    }
}

// Damaged copies of the random files (bytes flipped, the file cut short):
// every load and every call either works or fails with its code; none
// crashes, hangs or reads out of bounds (under the sanitizers).
TEST(RandomMethods, DamagedFilesFailCleanly) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_METHODS_DAMAGE_ROUNDS", 10);
    const uint64_t first = EnvNumber("QWR_RANDOM_METHODS_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        MethodRound round(seed);
        SCOPED_TRACE(round.trace());
        DumpFile f(round.order(), round.options());
        round.build(f);
        {
            qwrtest::CaptureStd quiet;
            f.Open();
        }
        f.Close();
        // Every variant starts from this copy, so damage does not add up from one to the next.
        const std::string good = qwrtest::ReadFile(f.path());
        std::mt19937_64& rng = round.rng();
        for (int variant = 0; variant < 6; ++variant) {
            std::string bad = good;
            if (variant == 0) {
                // The new length lies between 0 and one less than the full size, so even an empty
                // file can come up.
                bad.resize(rng() % bad.size());
            } else {
                // Most flips land in the value-change blocks, past the
                // headers at the front.
                for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) {
                    // The position falls in the last three quarters: for 4000 bytes it is between
                    // 1000 and 3999.
                    const size_t at = bad.size() / 4 + rng() % (bad.size() - bad.size() / 4);
                    bad[at] = static_cast<char>(bad[at] ^ (1u << (rng() % 8)));
                }
            }
            SCOPED_TRACE("variant " + std::to_string(variant));
            qwrtest::WriteFile(f.path(), bad);
            qwrtest::CaptureStd quiet;
            qwrRealObject* o = qwrRealOf(qwrObject::qwrOpen3(const_cast<char*>(f.path().c_str())));
            // Refusing to open a damaged file is a proper outcome, and there is nothing to close
            // then.
            if (!o) continue;
            dectest::InstallVcLists(*o, f.vc(), VCCTNR_FLEXIBLE);
            // Loads are tried only when the tree could be read. Their return codes are dropped, as
            // both success and failure are allowed.
            if (o->qwrReadScopeVarTree2(Quiet, nullptr) == 0) {
                for (int id : {kMethod, kSeq, kThread}) (void)o->qwrAddToSignalList(id, nullptr, nullptr);
                (void)o->qwrLoadSignals();
                MethodRound::Exercise(o, round.sessions());
                (void)o->qwrUnloadSignals();
                // After the unload the vars come back one by one in the opposite order, so the
                // damaged records are also met on this path.
                for (int id : {kThread, kSeq, kMethod}) {
                    (void)o->qwrAddToSignalList(id, nullptr, nullptr);
                    (void)o->qwrLoadSignals();
                }
                MethodRound::Exercise(o, round.sessions());
            }
            o->qwrClose();
        }
        // Puts the undamaged bytes back, so the file is whole again when f goes out of scope.
        qwrtest::WriteFile(f.path(), good);
    }
}

}  // namespace

// ---- event, relation and index runs ----------------------------------------------------------

namespace {

using eventtest::EventVcFile;

// Random event, relation and index runs over 1-3 sessions in either byte
// order, with and without sequence numbers: records of known events (some
// with 8-byte ids) and of unknown ones; each var's stored value changes
// are those of known events, node by node, and a walk meets their times.
class EventRound {
public:
    // The test builds several rounds from one seed and relies on these draws being the same each
    // time, so that the options given to the file fit the records drawn later.
    explicit EventRound(uint64_t seed) : seed_(seed), rng_(seed) {
        static const uint32_t orders[] = {kHostOrder, kReversedOrder, kHalfSwapOrder};
        order_ = orders[rng_() % 3];
        opts_.seq_nums = rng_() % 2 == 0;
        nsessions_ = 1 + static_cast<uint32_t>(rng_() % 3);
        nevents_ = 1 + static_cast<uint32_t>(rng_() % 12);
    }
    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": order " << std::hex << order_ << std::dec << " seq " << opts_.seq_nums
           << " sessions " << nsessions_ << " events " << nevents_;
        return os.str();
    }
    uint32_t order() const { return order_; }
    VcFileOptions options() const { return opts_; }

    // The order counts: build draws the nodes in it and the test loads the vars in it.
    static constexpr int kVars[] = {int(eventtest::kEvent), int(eventtest::kRelation), int(eventtest::kIndex4),
                                    int(eventtest::kIndex0)};

    // Writes all records, known or not, but models only those that must survive the load. kept_
    // grows with each call, so every file needs an EventRound of its own.
    void build(EventVcFile& f) {
        for (uint32_t s = 0; s < nsessions_; ++s) {
            const uint64_t start = 1000 * s, close = start + 900;
            f.vc().begin_session(start, close);
            for (int var : kVars) {
                if (rng_() % 4 == 0) continue;
                // The pattern decides what follows the 8 bytes of the first id. The expected value
                // is 9 bytes with a flag, 16 with a second id, 12 with the four field bytes and 8
                // for the index var without a field.
                const uint8_t pattern = var == int(eventtest::kEvent) ? 36 : var == int(eventtest::kRelation) ? 37 : 38;
                std::vector<EventVcRecord> recs;
                uint64_t t = start + rng_() % 20;
                for (size_t n = 1 + rng_() % 8; n > 0; --n) {
                    EventVcRecord r;
                    r.time = t;
                    r.seq = static_cast<uint32_t>(rng_() % 70000);
                    bool known = true;
                    r.id = draw_id(known);
                    // The code leaves the expected value alone: the model holds the id in full 8
                    // bytes either way.
                    if (rng_() % 4 == 0) r.id_code = 3;
                    Bytes value(8);
                    std::memcpy(value.data(), &r.id, 8);
                    if (pattern == 36) {
                        r.flag = static_cast<uint8_t>(rng_());
                        value.push_back(r.flag);
                    } else if (pattern == 37) {
                        bool second_known = true;
                        r.second = draw_id(second_known);
                        if (rng_() % 4 == 0) r.second_code = 3;
                        // A relation stays only if both of its ids are known; one unknown side is
                        // enough to drop the record.
                        known = known && second_known;
                        Bytes b(8);
                        std::memcpy(b.data(), &r.second, 8);
                        value.insert(value.end(), b.begin(), b.end());
                    } else if (var == int(eventtest::kIndex4)) {
                        r.field = {static_cast<uint8_t>(rng_()), static_cast<uint8_t>(rng_()), 0x5A,
                                   static_cast<uint8_t>(rng_())};
                        value.insert(value.end(), r.field.begin(), r.field.end());
                    }
                    recs.push_back(r);
                    // The unknown records were still written, so the loader has to skip them
                    // without losing its place in the run. Without sequence numbers in the file, 0
                    // is expected for each record.
                    if (known) kept_[var].push_back({t, value, opts_.seq_nums ? r.seq : 0});
                    t = std::min(close, t + rng_() % 30);
                }
                if (rng_() % 3 == 0) {
                    f.vc().leave_in_vc_block(1 + rng_() % 16);
                }
                const RecordedRun run = EventVcRun(pattern, recs, f.ctx());
                f.vc().add_node(static_cast<uint32_t>(var), {{run.run}}, run.nav());
            }
            f.vc().end_session();
        }
        // The file gets nevents_ events, which matches the ids 0 to nevents_ - 1 that draw_id
        // reports as known.
        std::vector<uint64_t> begins;
        for (uint32_t i = 0; i < nevents_; ++i) begins.push_back(1 + i);
        f.Events(std::vector<bool>(nevents_, true), begins);
    }

    void check(EventVcFile& f) {
        for (int var : kVars) {
            SCOPED_TRACE("var " + std::to_string(var));
            const std::vector<eventtest::Elem> got = f.Stored(var);
            // For a var that no session wrote, this creates an empty list, and the check then
            // demands that nothing is stored.
            const std::vector<eventtest::Elem>& want = kept_[var];
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                SCOPED_TRACE("value change " + std::to_string(i));
                EXPECT_EQ(got[i].t, want[i].t);
                EXPECT_EQ(got[i].v, want[i].v);
                EXPECT_EQ(got[i].seq, want[i].seq);
            }
            std::vector<uint64_t> times, walked;
            for (const eventtest::Elem& e : want) times.push_back(e.t);
            // The walk is compared by its times alone, since the full values were checked above
            // through Stored.
            for (const auto& [t, v] : f.Walk(var, 8)) walked.push_back(t);
            EXPECT_EQ(walked, times);
        }
    }

private:
    uint64_t draw_id(bool& known) {
        switch (rng_() % 6) {
            case 0: known = false; return nevents_ + 1 + rng_() % 300;
            // These ids need more than 32 bits, and their low halves are 0 to 4. With 6 events,
            // 2^32 + 2 cut to 32 bits would pass for the known event 2, so a loader that drops the
            // upper half is caught here.
            case 1: known = false; return (uint64_t{1} << 32) + rng_() % 5;
            default: known = true; return rng_() % nevents_;
        }
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    uint32_t order_ = kHostOrder;
    VcFileOptions opts_;
    uint32_t nsessions_ = 1, nevents_ = 1;
    // Per var, the value changes expected after a load, over all sessions in file order.
    std::map<int, std::vector<eventtest::Elem>> kept_;
};

TEST(RandomEventRuns, OnlyKnownEventsStayOnEveryLoad) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_METHODS_ROUNDS", 40);
    const uint64_t first = EnvNumber("QWR_RANDOM_METHODS_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        // Serves for the trace, the byte order and the options. The records come from a second
        // round with the same seed below.
        EventRound round(seed);
        SCOPED_TRACE(round.trace());
        for (const VCCTNRType kind : {VCCTNR_FLEXIBLE, VCCTNR_AVL}) {
            SCOPED_TRACE(kind == VCCTNR_AVL ? "avl" : "flexible");
            EventVcFile f(round.order(), round.options());
            // A fresh round for each container kind starts with an empty model and draws the same
            // records, so both kinds are held to the same content.
            EventRound r(seed);
            r.build(f);
            {
                qwrtest::CaptureStd quiet;
                f.Open(kind);
            }
            for (int var : EventRound::kVars) {
                qwrtest::CaptureStd quiet;
                const qwaxRC rc = f.Load(var);
                quiet.Stop();
                ASSERT_EQ(rc, 0) << quiet.err();
            }
            r.check(f);
            // The second load must drop the unknown events again and must not add to what was
            // stored before, as the same model is used for both checks.
            ASSERT_EQ(f.obj()->qwrUnloadSignals(), 0);
            for (int var : EventRound::kVars) {
                qwrtest::CaptureStd quiet;
                const qwaxRC rc = f.Load(var);
                quiet.Stop();
                ASSERT_EQ(rc, 0) << quiet.err();
            }
            SCOPED_TRACE("after an unload");
            r.check(f);
        }
        if (HasFailure()) return;
    }
}

}  // namespace
