// The main road: open a file, walk its hierarchy, load signals, step through
// their value changes; measured against the time to only decompress the
// same blocks (the limit) and against the FST reader on the same waveform
// (the peer). bench/run drives it; bench/README.md explains the table.
//
//   road_bench prepare-vcd IN.vcd OUT_BASE [--method K]
//       converts a value change dump with qwaxgen into OUT_BASE.qwax and
//       writes OUT_BASE.layout: where the writer put every value-change and
//       chain block, each signal's value-change count and its nodes' blocks.
//   road_bench prepare-bulk OUT_BASE --signals N --changes M [--method K] [--seed S] [--vcd yes]
//                [--scope-vars V --scope-depth D --scope-fanout F]
//       the same for a qwaxgen bulk file; with --vcd yes also OUT_BASE.vcd,
//       the same waveform as a dump (for vcd2fst); the scope options make a
//       wide, deep tree (qwaxgen bulk's options of the same names).
//   road_bench measure BASE [--tool DIR] [--title TEXT] [google benchmark flags]
//       measures BASE.qwax (and BASE.fst when present) and prints the table.
//
// Rows whose library calls are not built yet answer "n/a (not built)": a
// call that is not built reports "<name>(): not available in this build."
// through the warning printer, which this program watches. Each group of
// rows runs in a child process, so a crash or a hang (15 minutes) costs only
// that group's rows ("n/a (crashed: ...)", "n/a (timed out)").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrQWAXInfo.h"
#include "qwrVCIterOne.h"
#include "platform/platform.h"
#include "sys/compress.h"

#ifdef QWR_HAVE_FSTAPI
#include "fstapi.h"
#endif

// Turns a waveform into a data file plus a text layout, then times loading, walking and stepping
// through that data and prints a Markdown table. WriteLayout and ReadLayout are the two ends of
// the text format; what is read lands in the global `g`, which the benchmark functions use because
// they receive nothing but a State. Measure must fill `g`, install the warning watcher and
// register the rows before RunGroup forks, since the children work on inherited copies. Each child
// sends its rows back as text lines through a pipe, and the parent gathers them in one map keyed
// by registered name. Timing functions report trouble as a negative number of seconds or a skipped
// row, which the table shows as n/a with a reason.
std::vector<std::string> g_registered;  // names of the benchmarks of the table

namespace {

// ---------------------------------------------------------------------------
// The layout file: what the writer put where.
// ---------------------------------------------------------------------------

struct BlockRow {
    // The two flags are kept as ints so that they go into the layout text and come back as plain 0
    // or 1. `first_method` matters only when `two_stage` is set; `method` is then the second step.
    int two_stage = 0, first_method = 0, method = 0, checksum = 0;
    uint32_t block_size = 0;
};

// What the measuring run knows about a waveform without asking the library under test. The vectors
// indexed by idcode - 1 (`changes`, `names`, `vc_blocks`, `chain_blocks`) are resized together and
// must keep one length.
struct Layout {
    std::string title;
    unsigned method = 0;
    BlockRow vc_row, chain_row;
    // The position in these two vectors is the block index that `node` lines refer to, so the
    // order in which the blocks were written has to survive the round trip through the text file.
    std::vector<std::pair<uint64_t, uint32_t>> vc, chain;  // offset, stored length
    std::vector<uint64_t> changes;                          // per idcode - 1
    std::vector<std::string> names;
    // Per idcode - 1: the value-change and chain block indexes its nodes touch.
    std::vector<std::vector<uint32_t>> vc_blocks, chain_blocks;
    // Sum of `changes`, built up while the signal lines are read; the iteration row compares its
    // step count with it.
    uint64_t total_changes = 0;
};

// Reduces the block configuration that applies to one buffer type to the few numbers needed to
// decompress such blocks later without going through the loader.
BlockRow RowOf(const qwaxgen::Header20& h, unsigned type) {
    const qwaxgen::BlockSpec s =
        qwaxgen::BlockConfigSpec(qwaxgen::EffectiveBlockConfig(h), type, qwaxgen::HeaderBlockInfoOf(h));
    return {s.two_stage ? 1 : 0, s.first_method, s.method, s.checksum ? 1 : 0, s.block_size};
}

// Writes one record per line, a keyword followed by its fields, in the order ReadLayout depends
// on. `names` is indexed by idcode - 1 and its length decides how many signals the layout has;
// nodes with an idcode outside 1..names.size() add nothing to the counts.
void WriteLayout(const std::string& path, const std::string& title, unsigned method, const qwaxgen::Header20& h,
                 const std::vector<qwaxgen::SessionRecord>& sessions, const std::vector<std::string>& names,
                 const std::vector<qwaxgen::NodeRef>& nodes) {
    std::ofstream out(path);
    const BlockRow v = RowOf(h, qwaxgen::kBufVc), c = RowOf(h, qwaxgen::kBufVcChain);
    out << "title " << title << "\n";
    out << "method " << method << "\n";
    out << "vcrow " << v.two_stage << " " << v.first_method << " " << v.method << " " << v.checksum << " "
        << v.block_size << "\n";
    out << "chainrow " << c.two_stage << " " << c.first_method << " " << c.method << " " << c.checksum << " "
        << c.block_size << "\n";
    // Blocks are listed session after session, so the n-th `vc` line is value-change block n of
    // the whole file, counted from 0, and likewise for `chain`. The block numbers in the node
    // lines count the same way.
    for (const auto& s : sessions) {
        for (const auto& b : s.vc_blocks) out << "vc " << b.offset << " " << b.length << "\n";
        for (const auto& b : s.chain_blocks) out << "chain " << b.offset << " " << b.length << "\n";
    }
    // A signal may own many nodes, so its number of changes is the sum over them: nodes of 400,
    // 400 and 50 changes give 850.
    std::vector<uint64_t> counts(names.size());
    for (const auto& n : nodes)
        if (n.idcode >= 1 && n.idcode <= names.size()) counts[n.idcode - 1] += n.count;
    // The signal lines have to come before the node lines, because ReadLayout drops a node whose
    // idcode it has not yet made room for.
    for (size_t i = 0; i < names.size(); ++i) out << "signal " << i + 1 << " " << counts[i] << " " << names[i] << "\n";
    // A node's values run from its offset to the next node's in the stream.
    std::vector<const qwaxgen::NodeRef*> order;
    // Nodes held in the chain itself and nodes without changes own no stretch of the value-change
    // stream. Left in, they would give the neighbouring node a wrong end. The pointers refer to
    // elements of `nodes`, which is not modified here.
    for (const auto& n : nodes)
        if (!n.in_chain && n.count) order.push_back(&n);
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->vc_off < b->vc_off; });
    // End of the whole value-change stream in uncompressed bytes, used as the end of the last
    // node. A session that starts at block 3 and has 2 blocks of 65536 bytes reaches to (3 + 2) *
    // 65536 = 327680. The sum is widened to 64 bits before the multiplication so that long streams
    // do not wrap.
    uint64_t vc_end = 0;
    for (const auto& s : sessions)
        if (!s.vc_blocks.empty())
            vc_end = std::max<uint64_t>(vc_end, (uint64_t{s.start_vc_blk_idx} + s.vc_blocks.size()) * v.block_size);
    for (size_t k = 0; k < order.size(); ++k) {
        // The end is exclusive, hence the `end - 1` in the next step. With blocks of 65536 bytes,
        // a node at offset 100 whose successor starts at 65536 ends in block 65535 / 65536 = 0; if
        // the successor starts at 70000, the last block is 69999 / 65536 = 1.
        const uint64_t end = k + 1 < order.size() ? order[k + 1]->vc_off : vc_end;
        // When the next node starts at the same offset, the stretch is empty and the node's own
        // block serves as the last one, which keeps first <= last for the reader's loop.
        const uint64_t last = end > order[k]->vc_off ? (end - 1) / v.block_size : order[k]->blk_idx;
        out << "node " << order[k]->idcode << " " << order[k]->blk_idx << " " << last << " "
            << order[k]->chain_off / c.block_size << "\n";
    }
}

// Fills `L` from the lines WriteLayout produced. Lines with an unknown keyword are skipped. The
// answer is false when the file cannot be opened or names no signal, so after true there is at
// least one entry in `changes`. `L` is expected to be freshly constructed, as entries are appended
// to what it holds.
bool ReadLayout(const std::string& path, Layout& L) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream is(line);
        std::string key;
        is >> key;
        if (key == "title") {
            // Skipping the blanks first and then taking the rest of the line keeps a title of
            // several words whole.
            std::getline(is >> std::ws, L.title);
        } else if (key == "method") {
            is >> L.method;
        } else if (key == "vcrow" || key == "chainrow") {
            // Both row kinds have the same five fields in the order WriteLayout prints them, so a
            // single reference picks the target and one extraction serves both.
            BlockRow& r = key == "vcrow" ? L.vc_row : L.chain_row;
            is >> r.two_stage >> r.first_method >> r.method >> r.checksum >> r.block_size;
        } else if (key == "vc" || key == "chain") {
            uint64_t off = 0;
            uint32_t len = 0;
            is >> off >> len;
            (key == "vc" ? L.vc : L.chain).emplace_back(off, len);
        } else if (key == "signal") {
            size_t id = 0;
            uint64_t n = 0;
            std::string name;
            is >> id >> n >> name;
            // Idcodes start at 1; an id of 0, which is also what an unreadable number leaves
            // behind, would make `id - 1` wrap around.
            if (id == 0) continue;
            // Grows all four vectors to the highest idcode seen, so signal lines may arrive in any
            // order. Idcodes that are never named keep 0 changes and an empty name.
            if (L.changes.size() < id) {
                L.changes.resize(id);
                L.names.resize(id);
                L.vc_blocks.resize(id);
                L.chain_blocks.resize(id);
            }
            L.changes[id - 1] = n;
            L.names[id - 1] = name;
            L.total_changes += n;
        } else if (key == "node") {
            size_t id = 0;
            uint32_t first = 0, last = 0, chain = 0;
            is >> id >> first >> last >> chain;
            // A node may only refer to a signal already read; anything else would index past the
            // end of `vc_blocks`.
            if (id == 0 || id > L.vc_blocks.size()) continue;
            // Expands the inclusive range into single block numbers: first 4 and last 6 add 4, 5
            // and 6. Neighbouring nodes often share a block, so the lists can hold duplicates,
            // which ReadBlocks removes with its sets.
            for (uint32_t b = first; b <= last; ++b) L.vc_blocks[id - 1].push_back(b);
            L.chain_blocks[id - 1].push_back(chain);
        }
    }
    return !L.changes.empty();
}

// ---------------------------------------------------------------------------
// prepare
// ---------------------------------------------------------------------------

std::string Arg(const std::vector<std::string>& a, const std::string& name, const std::string& dflt) {
    // Stopping one short of the end means that a name given as the very last word has no value and
    // the default applies. When a name is given twice, its first occurrence wins.
    for (size_t i = 0; i + 1 < a.size(); ++i)
        if (a[i] == name) return a[i + 1];
    return dflt;
}

// Returns the process's exit status: 2 for missing arguments, 1 when the dump does not parse, 0
// when both output files have been handed to their writers. A `--method` that is not a number
// makes stoul throw, which main turns into a message and status 1.
int PrepareVcd(const std::vector<std::string>& a) {
    if (a.size() < 2) return 2;
    const std::string in = a[0], base = a[1];
    const unsigned method = static_cast<unsigned>(std::stoul(Arg(a, "--method", "0")));
    std::ifstream f(in, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    qwaxgen::VcdDump dump;
    std::string error;
    if (!qwaxgen::ParseVcd(text, dump, error)) {
        std::fprintf(stderr, "road_bench: %s: %s\n", in.c_str(), error.c_str());
        return 1;
    }
    // The dump's text can be as large as the input file and is not used after parsing, so it is
    // dropped before the conversion allocates its own memory. This relies on `dump` holding no
    // pointers into `text`.
    text.clear();
    text.shrink_to_fit();
    qwaxgen::FromVcdOptions o;
    o.blocks.method = method;
    o.session_changes = 1000000;
    qwaxgen::VcdConversion conv = qwaxgen::ConvertVcd(dump, o);
    conv.file.write(base + ".qwax");
    // Several variables may share one signal. The first one met names it and the later ones are
    // skipped. A scope path of `top.cpu` with the name `clk` gives `top.cpu.clk`; with an empty
    // path the name stands alone, without a leading dot.
    std::vector<std::string> names(dump.signals.size());
    for (const auto& v : dump.vars) {
        if (!names[v.signal].empty()) continue;
        const std::string path = qwaxgen::VcdScopePath(dump.scopes, v.scope);
        names[v.signal] = (path.empty() ? "" : path + ".") + v.name;
    }
    // Layout signal i: idcode conv.signal_idcodes[i].
    std::vector<std::string> by_id(conv.signal_idcodes.empty() ? 0 : *std::max_element(conv.signal_idcodes.begin(), conv.signal_idcodes.end()));
    std::vector<qwaxgen::NodeRef> nodes;
    for (size_t i = 0; i < dump.signals.size(); ++i) {
        // `at` checks the index: an idcode of 0 would wrap to a huge position and end in an
        // exception that main reports.
        by_id.at(conv.signal_idcodes[i] - 1) = names[i];
        nodes.insert(nodes.end(), conv.nodes[i].begin(), conv.nodes[i].end());
    }
    WriteLayout(base + ".layout", Arg(a, "--title", in), method, conv.file.header(), conv.sessions, by_id, nodes);
    return 0;
}

// Generates the waveform straight into OUT_BASE.qwax and describes it in the layout. Numbers are
// parsed with functions that throw on bad text, so a mistyped option ends in main's handler before
// any file is opened.
int PrepareBulk(const std::vector<std::string>& a) {
    if (a.empty()) return 2;
    const std::string base = a[0];
    qwaxgen::BulkOptions o;
    o.signals = std::stoull(Arg(a, "--signals", "1000"));
    o.changes = std::stoull(Arg(a, "--changes", "1000000"));
    o.seed = std::stoull(Arg(a, "--seed", "1"));
    o.blocks.method = static_cast<unsigned>(std::stoul(Arg(a, "--method", "0")));
    // The summary's nodes are the source of the per-signal counts and block ranges in the layout,
    // so they have to be kept while writing.
    o.keep_nodes = true;
    o.scope_vars = static_cast<uint32_t>(std::stoul(Arg(a, "--scope-vars", "64")));
    o.scope_depth = static_cast<uint32_t>(std::stoul(Arg(a, "--scope-depth", "1")));
    o.scope_fanout = static_cast<uint32_t>(std::stoul(Arg(a, "--scope-fanout", "4")));
    // Declared outside the `if` because `o.vcd` points to it for the whole of WriteBulk. Without
    // `--vcd yes` the pointer is left as BulkOptions set it.
    std::ofstream vcd;
    if (Arg(a, "--vcd", "") == "yes") {
        vcd.open(base + ".vcd", std::ios::binary);
        o.vcd = &vcd;
    }
    qwaxgen::File20 file(qwaxgen::BulkHeader(o));
    // The output file has to be set up before WriteBulk produces data and closed after it; the
    // header for the layout is read only once both are done.
    file.spill_to(base + ".qwax");
    const qwaxgen::BulkSummary sum = qwaxgen::WriteBulk(file, o);
    file.close_spill();
    vcd.close();
    // Indexed by the numeric value of a signal's kind, so the order of these entries has to follow
    // that of the kinds, and a new kind needs a new entry here.
    static const char* const kPrefix[] = {"clk", "tgl", "b8", "b32", "b64", "b1k", "real"};
    std::vector<std::string> names;
    for (size_t i = 0; i < sum.kinds.size(); ++i) {
        std::string name = "bulk";
        for (const std::string& s : qwaxgen::BulkScopePath(o, i)) name += "." + s;
        // Signal 5 of the first kind with the scope path `a`, `b` becomes `bulk.a.b.clk_5`. The
        // number at the end keeps names distinct within a scope. Position i in `names` stands for
        // idcode i + 1.
        names.push_back(name + "." + kPrefix[static_cast<size_t>(sum.kinds[i])] + "_" + std::to_string(i));
    }
    WriteLayout(base + ".layout", Arg(a, "--title", "bulk"), o.blocks.method, file.header(), sum.sessions, names,
                sum.nodes);
    return 0;
}

// ---------------------------------------------------------------------------
// Watching for operations that are not built.
// ---------------------------------------------------------------------------

bool g_not_built = false;
// Text of the latest warning other than the one for a call that is not built. Load clears it
// first, so that a failure is not explained by a warning from an earlier load.
std::string g_last_warning;

// Installed as the library's warning printer by Measure. The not-built flag stays set until a
// benchmark clears it, so one such message anywhere in a run is enough for Check to see it
// afterwards.
int WatchWarnings(const char* text) {
    if (std::strstr(text, "not available in this build")) g_not_built = true;
    else g_last_warning = text;
    return 1;
}

// Result of a check: when `ok` is false, `why` holds the text that ends up in the table cell.
struct Outcome {
    bool ok = true;
    std::string why;
};

// Combines the caller's own verdict with what WatchWarnings saw. The not-built flag is tested
// first, even when `good` is true, because a call that is not built also tends to fail the
// caller's test and would then be shown as an ordinary failure.
Outcome Check(bool good, const char* what) {
    if (g_not_built) return {false, "n/a (not built)"};
    if (!good) {
        std::string why = std::string("failed: ") + what;
        if (!g_last_warning.empty()) {
            std::string w = g_last_warning.substr(0, 120);
            // The message travels as one field of a tab-separated line and ends up in a Markdown
            // table, so a newline or tab would break the transfer and a bar would split the cell.
            // Only the first 120 characters are kept.
            std::replace_if(w.begin(), w.end(), [](char c) { return c == '\n' || c == '\t' || c == '|'; }, ' ');
            why += ": " + w;
        }
        return {false, why};
    }
    return {};
}

// ---------------------------------------------------------------------------
// Memory: the process's resident set and its peak (reset before a load).
// ---------------------------------------------------------------------------

uint64_t StatusKb(const char* key) {
    // Finds the line that starts with the key and reads the number after it; for `VmRSS:` that is
    // the current resident set and for `VmHWM:` its peak, both in kB. The key must include its
    // colon. A key that is not there gives 0.
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(f, line))
        if (line.compare(0, n, key) == 0) return std::strtoull(line.c_str() + n + 1, nullptr, 10);
    return 0;
}

void ResetPeakRss() {
    // On Linux, writing 5 to clear_refs sets the process's peak resident size back to its current
    // size, so that a later VmHWM reading covers only what happened since. If the write is
    // refused, the peak remains that of the whole process so far.
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

// ---------------------------------------------------------------------------
// Our side.
// ---------------------------------------------------------------------------

struct Bench {
    // State shared by the benchmark functions. Measure fills it once before the first fork and
    // nothing changes it afterwards, so every child sees the same paths, layout and signal sets.
    std::string base, qwax, fst, tool_dir;
    Layout L;
    // Idcodes count from 1, so each use as an index into the layout subtracts 1.
    std::vector<int> one, hundred, all;  // idcodes
    std::string one_name;
};
Bench g;

// Maps the size used in a row's name and argument to the set of that size. Any size other than 1
// or 100 means all signals; for a waveform with exactly 100 signals, `hundred` holds every idcode,
// so the two choices agree.
const std::vector<int>& SetOf(int n) { return n == 1 ? g.one : n == 100 ? g.hundred : g.all; }

// Expected number of value changes according to the layout, independent of what either reader
// reports. The ids must lie within the layout.
uint64_t ChangesOf(const std::vector<int>& ids) {
    uint64_t n = 0;
    for (int id : ids) n += g.L.changes[id - 1];
    return n;
}

qwrObject* Open() {
    // The path is passed as a writable, zero-terminated buffer rather than as the string's own
    // storage. The buffer lives only until this function returns.
    std::vector<char> p(g.qwax.begin(), g.qwax.end());
    p.push_back('\0');
    return qwrObject::qwrOpen3(p.data());
}

char CountVars(qwaxTreeCBType type, void* data, void*) {
    // `data` must point to the uint64_t counter handed to qwrReadScopeVarTree2; scopes and other
    // entries of the tree pass by uncounted.
    if (type == QWAX_TCB_VAR) ++*static_cast<uint64_t*>(data);
    return 1;
}

// Times the facts query, the open, the walk and the close together, as BM_PeerOpenWalk does for
// the other reader. The count starts again at 0 in each iteration, so the counter describes a
// single walk.
void BM_OursOpenWalk(benchmark::State& state) {
    uint64_t vars = 0;
    for (auto _ : state) {
        g_not_built = false;
        std::vector<char> p(g.qwax.begin(), g.qwax.end());
        p.push_back('\0');
        qwrQWAXInfo info{};
        const qwaxRC rc_info = qwrObject::qwrGetQWAXInfo(p.data(), info);
        qwrObject* obj = qwrObject::qwrOpen3(p.data());
        vars = 0;
        const qwaxRC rc = obj ? obj->qwrReadScopeVarTree2(&CountVars, &vars) : -1;
        if (obj) obj->qwrClose();
        // A walk that finds no variable counts as failed, even with good return codes; its row
        // would otherwise show a very fast time for no work. A failed open gives -1 for the walk,
        // so `obj` is not used when null.
        const Outcome o = Check(rc_info == 0 && obj && rc == 0 && vars > 0, "open and walk");
        if (!o.ok) {
            state.SkipWithError(o.why.c_str());
            return;
        }
    }
    state.counters["signals"] = static_cast<double>(vars);
}

// Adds the signals and loads them; false when a call failed.
bool Load(qwrObject* obj, const std::vector<int>& ids) {
    g_last_warning.clear();
    for (int id : ids)
        if (obj->qwrAddToSignalList(id, nullptr, nullptr) != 0) {
            // The name of the failed call is put in front of whatever warning the library gave, so
            // that the table cell starts with the step that broke. Check adds this text to its
            // reason.
            g_last_warning = "qwrAddToSignalList(" + std::to_string(id) + ") failed; " + g_last_warning;
            return false;
        }
    if (obj->qwrLoadSignals() != 0) {
        g_last_warning = "qwrLoadSignals failed; " + g_last_warning;
        return false;
    }
    return true;
}

// Loads need a freshly opened file each time, and opening may cost more
// than a small load: each benchmark iteration times Reps() loads by hand
// (setup and teardown untimed) after one untimed warm-up load, the same
// number for ours and for the peer (QWR_BENCH_REPS, default 5).
int Reps() {
    // Text that is no number counts as 0 and so becomes 1. The result always lies in 1..1000: `0`
    // gives 1, `20` gives 20 and `5000` gives 1000, which also rules out a division by zero in the
    // averages.
    const char* e = std::getenv("QWR_BENCH_REPS");
    const int n = e ? std::atoi(e) : 5;
    return n < 1 ? 1 : n > 1000 ? 1000 : n;
}

using Clock = std::chrono::steady_clock;

// Needs the earlier point first; the clock is steady, so a change of the system time during a run
// does not distort the difference.
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Minor page faults of the process so far (pages first touched).
long MinorFaults() {
    // The counter only grows over the life of the process, so callers take the difference of two
    // readings.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// One load of ids on a freshly opened file (open and close untimed):
// seconds, or -1 with the reason in *why; the load's minor page faults in
// *faults when asked.
double OursLoadOnce(const std::vector<int>& ids, bool onDemand, std::string* why, long* faults = nullptr) {
    // Cleared before the open so that a warning from an earlier benchmark in the same process is
    // not blamed on this load.
    g_not_built = false;
    qwrObject* obj = Open();
    if (!obj) {
        *why = "failed: open";
        return -1;
    }
    // Has to be chosen before the load and stays outside the timed stretch.
    if (onDemand) obj->qwrEnableLoadNavOnDemand();
    // The fault counter is read before the clock starts and after it stops, so that the system
    // calls are not part of the measured time.
    const long f0 = MinorFaults();
    const Clock::time_point t0 = Clock::now();
    const bool ok = Load(obj, ids);
    const double s = Seconds(t0, Clock::now());
    if (faults) *faults = MinorFaults() - f0;
    // The object is closed before the verdict is formed, so that a failed load does not leave it
    // open.
    obj->qwrClose();
    const Outcome o = Check(ok, "load");
    if (!o.ok) {
        *why = o.why;
        return -1;
    }
    return s;
}

// Arg 0: the size of the set; arg 1: 1 with navigation on demand.
void BM_OursLoad(benchmark::State& state) {
    // With QWR_BENCH_REPS at 5 this makes six loads: r = -1 is the warm-up, r = 0 to 4 are timed.
    // The reported time is the mean of the five, handed over by SetIterationTime because the row
    // is registered with manual time and one iteration.
    const std::vector<int>& ids = SetOf(static_cast<int>(state.range(0)));
    const bool onDemand = state.range(1) != 0;
    const int reps = Reps();
    long first_faults = 0, faults = 0;
    for (auto _ : state) {
        double timed = 0;
        for (int r = -1; r < reps; ++r) {
            std::string why;
            long f = 0;
            const double s = OursLoadOnce(ids, onDemand, &why, &f);
            if (s < 0) {
                state.SkipWithError(why.c_str());
                return;
            }
            // Warm-up faults are kept apart, because the first load has to touch fresh pages while
            // later ones can reuse memory the process already holds.
            if (r >= 0) timed += s, faults += f;
            else first_faults = f;
        }
        state.SetIterationTime(timed / reps);
    }
    // Pages first touched: by the warm-up load (the process's first of
    // this set) and per timed load.
    state.counters["first_faults"] = static_cast<double>(first_faults);
    // `faults` adds up over the timed loads, so dividing by `reps` gives one load's share; this
    // holds because the row runs a single iteration.
    state.counters["faults"] = static_cast<double>(faults) / reps;
    // Peak memory of one more load, untimed: the resident set grows by this
    // much above the opened object's. The pages that closed objects gave
    // back go back to the system first, so the load's memory is counted.
    malloc_trim(0);
    // malloc_trim covers the heap of the C library, and platVmTrim is called as well for the
    // platform layer's own memory. Both have to run before the open, or leftover pages would
    // already be counted in `before` and hide part of the load's growth.
    platVmTrim();
    qwrObject* obj = Open();
    if (!obj) return;
    if (onDemand) obj->qwrEnableLoadNavOnDemand();
    // Read after the open and before the peak is reset, so the open object's own memory belongs to
    // the baseline. The load that follows is not timed and its result is not looked at, as the
    // loads above have already succeeded.
    const uint64_t before = StatusKb("VmRSS:");
    ResetPeakRss();
    Load(obj, ids);
    const uint64_t peak = StatusKb("VmHWM:");
    obj->qwrClose();
    malloc_trim(0);
    platVmTrim();
    state.counters["changes"] = static_cast<double>(ChangesOf(ids));
    state.counters["peak_rss_kb"] = static_cast<double>(peak);
    // A baseline of 50000 kB and a peak of 82000 kB give 32000. The comparison keeps the unsigned
    // subtraction from wrapping when the peak reads lower than the baseline.
    state.counters["load_rss_kb"] = static_cast<double>(peak > before ? peak - before : 0);
}

// Load of all signals with arg 0 threads (QWR_LOAD_THREADS): workers
// decompress the load's blocks ahead of the decoder. Timed as BM_OursLoad.
void BM_OursLoadThreads(benchmark::State& state) {
    // Set before the first load of the row and removed on both ways out, so that the setting does
    // not leak into other loads of the same process. The third argument replaces a value the user
    // may have set.
    setenv("QWR_LOAD_THREADS", std::to_string(state.range(0)).c_str(), 1);
    const int reps = Reps();
    for (auto _ : state) {
        double timed = 0;
        for (int r = -1; r < reps; ++r) {
            std::string why;
            const double s = OursLoadOnce(g.all, false, &why);
            if (s < 0) {
                state.SkipWithError(why.c_str());
                unsetenv("QWR_LOAD_THREADS");
                return;
            }
            if (r >= 0) timed += s;
        }
        state.SetIterationTime(timed / reps);
    }
    unsetenv("QWR_LOAD_THREADS");
}

// The load happens once, before the timed loop; the time covers creating the handles, stepping
// through all changes and freeing the handles.
void BM_OursIterate(benchmark::State& state) {
    const std::vector<int>& ids = SetOf(static_cast<int>(state.range(0)));
    g_not_built = false;
    qwrObject* obj = Open();
    if (!obj) {
        state.SkipWithError("failed: open");
        return;
    }
    if (!Load(obj, ids)) {
        obj->qwrClose();
        const Outcome o = Check(false, "load");
        state.SkipWithError(o.why.c_str());
        return;
    }
    uint64_t steps = 0;
    for (auto _ : state) {
        steps = 0;
        for (int id : ids) {
            // A handle that cannot be created ends the pass over the signals. The steps made so
            // far still count, and the table prints them next to the layout's total when the two
            // differ.
            qwrVCIterOne* it = obj->qwrCreateVCTrvsHdl(id);
            if (!it) break;
            qwaxXTag tag{};
            unsigned char* value = nullptr;
            // Bounded: a handle that never reaches an end is not a benchmark.
            uint64_t left = 2 * g.L.changes[id - 1] + 16;
            // Reads the tag and the value before moving on, since a new handle already stands at a
            // change. For a signal with 3 changes `left` starts at 22, so at most 22 steps are
            // made even if qwrGotoNextVC never reports an end.
            do {
                if (it->qwrGetXTag(&tag) != 0 || it->qwrGetVC(&value) != 0) break;
                // Keeps the compiler from dropping the value that nothing else reads.
                benchmark::DoNotOptimize(value);
                ++steps;
            } while (--left && it->qwrGotoNextVC() == 0);
            it->qwrFree();
        }
        // Either condition makes the Check after the loop fail, so leaving early only saves
        // iterations whose result would be thrown away.
        if (g_not_built || steps == 0) break;
    }
    obj->qwrClose();
    const Outcome o = Check(steps > 0, "traverse");
    if (!o.ok) {
        state.SkipWithError(o.why.c_str());
        return;
    }
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["changes"] = static_cast<double>(ChangesOf(ids));
}

// Runs a program once per iteration, standard output and error into files,
// and times each run whole (process start included): false (the reason
// given to the state) when it cannot be started or does not end well.
bool SpawnRuns(benchmark::State& state, const std::string& program, std::vector<std::string> args,
               std::vector<std::string> env_text, const std::string& out_path, const std::string& err_path,
               std::string* out) {
    // `args` and `env_text` are copies owned by this call, which gives the spawn writable strings
    // that outlive every run. Both pointer lists end in a null, as posix_spawn requires.
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The program becomes argv[0]. This must come before the pointers are collected, because
    // inserting moves the strings and would leave pointers to their old places.
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string name = program.substr(program.rfind('/') + 1);
    int status = 0;
    for (auto _ : state) {
        // The file actions are built anew for each run and destroyed on both paths. Opening with
        // truncation means that the two files hold the output of the latest run only.
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        // posix_spawn takes the path as given and does not search PATH. The child sees only the
        // variables in `envp`, nothing of this process's environment.
        if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
            posix_spawn_file_actions_destroy(&fa);
            state.SkipWithError(("failed: cannot run " + name).c_str());
            return false;
        }
        posix_spawn_file_actions_destroy(&fa);
        waitpid(pid, &status, 0);
    }
    std::ifstream e(err_path), o(out_path);
    const std::string err((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
    *out = std::string((std::istreambuf_iterator<char>(o)), std::istreambuf_iterator<char>());
    // Looked at before the exit status, because a tool that stops on a call that is not built may
    // also exit with an error, and the row should then say not built instead of giving a status
    // number.
    if (err.find("not available in this build") != std::string::npos ||
        out->find("not available in this build") != std::string::npos) {
        state.SkipWithError("n/a (not built)");
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError(("failed: exit status " + std::to_string(WEXITSTATUS(status))).c_str());
        return false;
    }
    state.counters["bytes_out"] = static_cast<double>(out->size());
    return true;
}

// qwaxLoadSignal as a web server runs it, for the busiest signal.
void BM_OursCgi(benchmark::State& state) {
    const std::string dir = g.qwax.substr(0, g.qwax.rfind('/'));
    const std::string name = g.qwax.substr(g.qwax.rfind('/') + 1);
    std::string out;
    // These five variables are the program's whole environment, so the result does not depend on
    // the shell that started the bench. The request travels in QUERY_STRING, which is why there
    // are no arguments.
    SpawnRuns(state, g.tool_dir + "/qwaxLoadSignal", {},
              {"QUERY_STRING=filename=" + name + "&index=" + std::to_string(g.one[0]), "QWAX_DATA_ROOT=" + dir,
               "GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=GET", "PATH=/usr/bin:/bin"},
              g.base + ".cgi-stdout", g.base + ".cgi-stderr", &out);
}

// The peer's program that prints the same signal of the FST file
// (fst/fst_print_signal.cpp), run the same way.
void BM_PeerCgi(benchmark::State& state) {
    std::string out;
    if (!SpawnRuns(state, g.tool_dir + "/bench/fst/fst_print_signal", {g.fst, std::to_string(g.one[0])},
                   {"PATH=/usr/bin:/bin"}, g.base + ".peer-cgi-stdout", g.base + ".peer-cgi-stderr", &out))
        return;
    // The same number of value changes as the layout gives the signal.
    const std::string key = "\"value_count\":\"" + std::to_string(g.L.changes[g.one[0] - 1]) + "\"";
    // The quotes are part of the searched text: with 42 changes the key ends in `"42"`, which does
    // not match a count of 420. A mismatch turns the row into a failure, as the two programs would
    // not have done the same work.
    if (out.find(key) == std::string::npos) state.SkipWithError("failed: fst_print_signal printed another count");
}

// ---------------------------------------------------------------------------
// The limit: only decompress the same blocks with the same method.
// ---------------------------------------------------------------------------

struct StoredBlocks {
    // Entry i of `bytes` belongs to entry i of `rows`. The row pointers refer to the global
    // layout, which outlives this object.
    std::vector<std::vector<unsigned char>> bytes;
    std::vector<const BlockRow*> rows;
};

// Reads the stored form of the blocks that a set of signals needs; n = 0 stands for every block of
// the file, whether a node names it or not.
StoredBlocks ReadBlocks(int n) {
    // Sets, because signals share blocks: if one signal needs blocks 2 and 3 and another 3 and 4,
    // block 3 must be read and later decompressed once. They also give the indexes in ascending
    // order.
    std::set<uint32_t> vc, chain;
    if (n == 0) {
        for (uint32_t i = 0; i < g.L.vc.size(); ++i) vc.insert(i);
        for (uint32_t i = 0; i < g.L.chain.size(); ++i) chain.insert(i);
    } else {
        for (int id : SetOf(n)) {
            vc.insert(g.L.vc_blocks[id - 1].begin(), g.L.vc_blocks[id - 1].end());
            chain.insert(g.L.chain_blocks[id - 1].begin(), g.L.chain_blocks[id - 1].end());
        }
    }
    StoredBlocks s;
    FILE* f = std::fopen(g.qwax.c_str(), "rb");
    if (!f) return s;
    // A block is kept only when it could be read whole, and its row is stored in the same step so
    // that the two vectors stay in line. The `blocks` counter of BM_Limit shows how many were
    // kept.
    auto take = [&](const std::pair<uint64_t, uint32_t>& b, const BlockRow* row) {
        std::vector<unsigned char> buf(b.second);
        if (fseeko(f, static_cast<off_t>(b.first), SEEK_SET) == 0 && std::fread(buf.data(), 1, buf.size(), f) == buf.size()) {
            s.bytes.push_back(std::move(buf));
            s.rows.push_back(row);
        }
    };
    // The node lines give block numbers computed from offsets, so each is compared with the number
    // of listed blocks before it is used as an index.
    for (uint32_t i : vc)
        if (i < g.L.vc.size()) take(g.L.vc[i], &g.L.vc_row);
    for (uint32_t i : chain)
        if (i < g.L.chain.size()) take(g.L.chain[i], &g.L.chain_row);
    std::fclose(f);
    return s;
}

void BM_Limit(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // All reading happens here, before the timed loop, so the row measures decompression without
    // file access. The size of the full set is turned into 0 to select every block.
    const StoredBlocks s = ReadBlocks(n == static_cast<int>(g.all.size()) ? 0 : n);
    // The buffers are allocated once and reused for all blocks, which keeps allocation out of the
    // measured time.
    std::vector<unsigned char> work(QWCMP_WORK_MEM_SIZE), mid(QWCMP_OUT_CAPACITY), out(QWCMP_OUT_CAPACITY);
    uint64_t produced = 0;
    for (auto _ : state) {
        produced = 0;
        for (size_t i = 0; i < s.bytes.size(); ++i) {
            const BlockRow& r = *s.rows[i];
            // With a checksum the stored length counts one byte more than the compressed data, so
            // that byte is left out: 1001 stored bytes give the decompressor 1000. It is not
            // verified here.
            unsigned len = static_cast<unsigned>(s.bytes[i].size()) - (r.checksum ? 1u : 0u);
            unsigned got = 0;
            // Two steps: `first_method` takes the stored bytes to `mid`, then `method` takes `mid`
            // to `out`. `mid_len` links them, and the `||` skips the second step if the first
            // fails.
            if (r.two_stage) {
                unsigned mid_len = 0;
                if (!qwCmp_Decompress(r.first_method, s.bytes[i].data(), len, mid.data(), QWCMP_OUT_CAPACITY,
                                      work.data(), &mid_len) ||
                    !qwCmp_Decompress(r.method, mid.data(), mid_len, out.data(), QWCMP_OUT_CAPACITY, work.data(), &got)) {
                    state.SkipWithError("failed: a block does not decompress");
                    return;
                }
            } else if (!qwCmp_Decompress(r.method, s.bytes[i].data(), len, out.data(), QWCMP_OUT_CAPACITY, work.data(),
                                         &got)) {
                state.SkipWithError("failed: a block does not decompress");
                return;
            }
            produced += got;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["blocks"] = static_cast<double>(s.bytes.size());
    // `produced` restarts in each iteration, so this is the output of one pass and can be divided
    // by the time of one iteration.
    state.counters["raw_bytes"] = static_cast<double>(produced);
}

// ---------------------------------------------------------------------------
// The peer: the FST reader on the same waveform.
// ---------------------------------------------------------------------------

#ifdef QWR_HAVE_FSTAPI
struct PeerCount {
    uint64_t changes = 0;
    uint64_t sum = 0;
};

void PeerChange(void* data, uint64_t, fstHandle, const unsigned char* value) {
    // Called once per value change. Adding the first byte of the value makes the callback touch
    // the data it is given, so that the peer is timed delivering values and not only counting
    // them.
    auto* c = static_cast<PeerCount*>(data);
    ++c->changes;
    c->sum += value[0];
}

void PeerChangeVarlen(void* data, uint64_t, fstHandle, const unsigned char* value, uint32_t) {
    // Passes 0 for the time and the handle, because PeerChange ignores both.
    PeerChange(data, 0, 0, value);
}

void BM_PeerOpenWalk(benchmark::State& state) {
    uint64_t vars = 0;
    for (auto _ : state) {
        void* ctx = fstReaderOpen(g.fst.c_str());
        if (!ctx) {
            state.SkipWithError("failed: fstReaderOpen");
            return;
        }
        vars = 0;
        benchmark::DoNotOptimize(fstReaderGetVarCount(ctx));
        benchmark::DoNotOptimize(fstReaderGetStartTime(ctx));
        benchmark::DoNotOptimize(fstReaderGetEndTime(ctx));
        // The loop ends when the reader returns null. Scopes and attributes are passed over, so
        // the count can be set beside the one CountVars makes.
        while (fstHier* h = fstReaderIterateHier(ctx))
            if (h->htyp == FST_HT_VAR) ++vars;
        fstReaderClose(ctx);
    }
    state.counters["signals"] = static_cast<double>(vars);
}

// One pass over ids on a freshly opened file (open and close untimed):
// seconds, or -1.
double PeerLoadOnce(const std::vector<int>& ids, PeerCount& c) {
    void* ctx = fstReaderOpen(g.fst.c_str());
    if (!ctx) return -1;
    const Clock::time_point t0 = Clock::now();
    fstReaderClrFacProcessMaskAll(ctx);
    // The layout's idcodes are used directly as FST handles. The comparison therefore needs an FST
    // file that numbers its signals in the same order; the table marks a row whose count of
    // changes differs.
    for (int id : ids) fstReaderSetFacProcessMask(ctx, static_cast<fstHandle>(id));
    // Reset for each pass, so that the count afterwards describes one pass and not the sum of all
    // repetitions.
    c = PeerCount();
    fstReaderIterBlocks2(ctx, &PeerChange, &PeerChangeVarlen, &c, nullptr);
    const double s = Seconds(t0, Clock::now());
    fstReaderClose(ctx);
    return s;
}

// Open, facts, the whole hierarchy, close: seconds, or -1.
double PeerOpenWalkOnce(uint64_t* vars) {
    // The clock runs from before the open to after the close, unlike in PeerLoadOnce, because
    // opening is part of what this row measures. OursOpenWalkOnce places its two readings the same
    // way.
    const Clock::time_point t0 = Clock::now();
    void* ctx = fstReaderOpen(g.fst.c_str());
    if (!ctx) return -1;
    *vars = 0;
    benchmark::DoNotOptimize(fstReaderGetVarCount(ctx));
    benchmark::DoNotOptimize(fstReaderGetStartTime(ctx));
    benchmark::DoNotOptimize(fstReaderGetEndTime(ctx));
    while (fstHier* h = fstReaderIterateHier(ctx))
        if (h->htyp == FST_HT_VAR) ++*vars;
    fstReaderClose(ctx);
    return Seconds(t0, Clock::now());
}

void BM_PeerLoad(benchmark::State& state) {
    const std::vector<int>& ids = SetOf(static_cast<int>(state.range(0)));
    PeerCount c;
    const int reps = Reps();
    for (auto _ : state) {
        double timed = 0;
        for (int r = -1; r < reps; ++r) {
            const double s = PeerLoadOnce(ids, c);
            if (s < 0) {
                state.SkipWithError("failed: fstReaderOpen");
                return;
            }
            if (r >= 0) timed += s;
        }
        state.SetIterationTime(timed / reps);
    }
    // Taken here because the memory pass below goes on counting in the same `c` without a reset.
    state.counters["changes"] = static_cast<double>(c.changes);
    // Peak memory of one more pass, untimed.
    malloc_trim(0);
    void* ctx = fstReaderOpen(g.fst.c_str());
    if (!ctx) return;
    // Same order as in BM_OursLoad: trim, open, read the baseline, reset the peak, load. The two
    // memory columns can be compared only while both functions keep to it.
    const uint64_t before = StatusKb("VmRSS:");
    ResetPeakRss();
    fstReaderClrFacProcessMaskAll(ctx);
    for (int id : ids) fstReaderSetFacProcessMask(ctx, static_cast<fstHandle>(id));
    fstReaderIterBlocks2(ctx, &PeerChange, &PeerChangeVarlen, &c, nullptr);
    const uint64_t peak = StatusKb("VmHWM:");
    fstReaderClose(ctx);
    state.counters["peak_rss_kb"] = static_cast<double>(peak);
    state.counters["load_rss_kb"] = static_cast<double>(peak > before ? peak - before : 0);
}
#endif

// ---------------------------------------------------------------------------
// Cold rows: each repetition in a new process (forked before anything of the
// file is opened), so no memory of an earlier open or load is reused.
// ---------------------------------------------------------------------------

// One open + facts + hierarchy walk of ours: seconds, or -1.
double OursOpenWalkOnce(uint64_t* vars) {
    const Clock::time_point t0 = Clock::now();
    std::vector<char> p(g.qwax.begin(), g.qwax.end());
    p.push_back('\0');
    qwrQWAXInfo info{};
    const qwaxRC rc_info = qwrObject::qwrGetQWAXInfo(p.data(), info);
    qwrObject* obj = qwrObject::qwrOpen3(p.data());
    *vars = 0;
    const qwaxRC rc = obj ? obj->qwrReadScopeVarTree2(&CountVars, vars) : -1;
    if (obj) obj->qwrClose();
    // The time is taken after the close; the tests on the return codes and the count follow, and
    // any failure turns the result into -1.
    const double s = Seconds(t0, Clock::now());
    return rc_info == 0 && obj && rc == 0 && *vars > 0 ? s : -1;
}

// The values travel as the integer argument of the registered rows, from Measure through BM_Cold
// to ColdOnce. A new kind needs a case there.
enum ColdKind : int { kColdOursWalk, kColdOursLoad1, kColdOursLoad1OnDemand, kColdPeerWalk, kColdPeerLoad1 };

double ColdOnce(int kind) {
    uint64_t vars = 0;
    std::string why;
    switch (kind) {
        case kColdOursWalk: return OursOpenWalkOnce(&vars);
        case kColdOursLoad1: return OursLoadOnce(g.one, false, &why);
        case kColdOursLoad1OnDemand: return OursLoadOnce(g.one, true, &why);
#ifdef QWR_HAVE_FSTAPI
        case kColdPeerWalk: return PeerOpenWalkOnce(&vars);
        case kColdPeerLoad1: {
            PeerCount c;
            return PeerLoadOnce(g.one, c);
        }
#endif
        // Also reached by the peer's kinds in a build without the FST reader, so they answer -1
        // instead of failing to compile.
        default: return -1;
    }
}

// The seconds of one run of `kind` in a new child process, or -1.
double InFreshProcess(int kind) {
    // Buffered output would otherwise be copied into the child by fork and could be printed twice.
    std::fflush(stdout);
    int fds[2];
    // The pipe has to exist before the fork so that both processes hold it. The child writes a
    // single double; so small a write to a pipe arrives in one piece, so one read is enough.
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const double s = ColdOnce(kind);
        if (write(fds[1], &s, sizeof s) != static_cast<ssize_t>(sizeof s)) _exit(1);
        // _exit leaves without running the static destructors or flushing stdio buffers inherited
        // from the parent.
        _exit(0);
    }
    // The parent gives up its write end so that read returns 0 when the child dies without an
    // answer, rather than waiting forever. A short read then becomes -1.
    close(fds[1]);
    double s = -1;
    if (pid < 0 || read(fds[0], &s, sizeof s) != static_cast<ssize_t>(sizeof s)) s = -1;
    close(fds[0]);
    // Collects the ended child; without this, each repetition would leave a zombie process behind.
    if (pid > 0) waitpid(pid, nullptr, 0);
    return s;
}

// There is no warm-up run as in BM_OursLoad, since each repetition is meant to be a first one.
// Only the process's memory is new each time: nothing here empties the system's file cache.
void BM_Cold(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const int reps = Reps();
    for (auto _ : state) {
        double timed = 0;
        for (int r = 0; r < reps; ++r) {
            const double s = InFreshProcess(kind);
            if (s < 0) {
                state.SkipWithError("failed: the run in a fresh process");
                return;
            }
            timed += s;
        }
        state.SetIterationTime(timed / reps);
    }
}

// ---------------------------------------------------------------------------
// The table.
// ---------------------------------------------------------------------------

struct Result {
    // One row as the parent sees it. When `error` is set, `message` holds the reason and the
    // counters may be absent, so the table tests `error` before it looks a counter up.
    bool error = false;
    std::string message;
    double seconds = 0;  // per iteration
    std::map<std::string, double> counters;
};

// Declared ahead because Send uses it and its definition comes further down.
std::string Fmt(const char* f, double v);

// Collects the results; with fd, also sends each one there at once as a
// line "name TAB error TAB seconds TAB message TAB key=value;...".
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, Result> results;
    // Stays -1 in the parent, where the object only holds the results; a child sets it to the
    // write end of its pipe.
    int fd = -1;

    // A good row looks like `limit/1`, `0`, its seconds, an empty message and
    // `blocks=3;raw_bytes=196608;`, separated by tabs. Counters are printed with 17 significant
    // digits, enough to get the same double back. The format must match the parser in RunGroup.
    void Send(const std::string& name, const Result& r) const {
        std::string text = name + "\t" + (r.error ? "1" : "0") + "\t" + Fmt("%.9g", r.seconds) + "\t" + r.message + "\t";
        for (const auto& [k, v] : r.counters) text += k + "=" + Fmt("%.17g", v) + ";";
        text += "\n";
        // A pipe may accept only part of the text, so writing goes on from where it stopped; an
        // error ends the attempt and the rest of the line is lost.
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            Result x;
            x.error = r.error_occurred;
            x.message = r.error_message;
            // A skipped benchmark can report 0 iterations; its seconds then stay 0 instead of
            // coming from a division by zero. For rows with manual time the accumulated time is
            // the one given to SetIterationTime.
            if (r.iterations > 0)
                x.seconds = r.real_accumulated_time / static_cast<double>(r.iterations);
            for (const auto& [k, v] : r.counters) x.counters[k] = v.value;
            // `function_name` is the name given to Register, without the arguments and options the
            // library appends for display. That is why Measure can look rows up by the plain name.
            results[r.run_name.function_name] = x;
            if (fd >= 0) Send(r.run_name.function_name, x);
        }
        // Still prints the usual console lines, so progress is visible while the groups run.
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string Fmt(const char* f, double v);

// Keeps the name as well as registering it, so that RunGroup can fill in rows that a dead child
// never reported. The returned pointer lets the caller chain options.
benchmark::internal::Benchmark* Register(const std::string& name, void (*fn)(benchmark::State&)) {
    g_registered.push_back(name);
    return benchmark::RegisterBenchmark(name.c_str(), fn);
}

// Runs the benchmarks whose names match `group` in a child process (at most
// kGroupSeconds) and adds their results; a child that dies or hangs leaves
// "n/a (...)" results for the group's benchmarks.
constexpr unsigned kGroupSeconds = 900;

void RunGroup(int argc, char** argv, const std::string& group, std::map<std::string, Result>& results) {
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The default action of SIGALRM ends the process, so a hanging child is stopped without
        // help from the parent, which recognises the signal afterwards.
        alarm(kGroupSeconds);
        // The child gets its own copy of the flags plus a filter for its group. The pointers are
        // collected only after the last string has been added, as growing the vector would move
        // the strings; the count is taken before the closing null is appended.
        std::vector<std::string> args(argv, argv + argc);
        args.push_back("--benchmark_filter=" + group);
        std::vector<char*> av;
        for (auto& a : args) av.push_back(a.data());
        int ac = static_cast<int>(av.size());
        av.push_back(nullptr);
        benchmark::Initialize(&ac, av.data());
        Collector rep;
        rep.fd = fds[1];
        benchmark::RunSpecifiedBenchmarks(&rep);
        // _exit does not flush stdio, so the console lines have to be written out first.
        std::fflush(stdout);
        _exit(0);
    }
    // While the parent kept this end open, the read loop below would never see the end of the
    // data.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return;
    }
    std::string text;
    char buf[4096];
    // Everything is read before waitpid. The other way round, a child with more output than the
    // pipe holds would block in write while the parent waited for it to end.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        // A line with fewer than four fields is incomplete and is dropped. Four are enough: a row
        // without counters ends in a tab, after which getline yields no fifth field.
        if (f.size() < 4) continue;
        Result r;
        r.error = f[1] == "1";
        r.seconds = std::strtod(f[2].c_str(), nullptr);
        r.message = f[3];
        std::istringstream kv(f.size() > 4 ? f[4] : "");
        // Splits `blocks=3;raw_bytes=196608;` at the semicolons and each piece at its equals sign;
        // pieces without one are ignored.
        for (std::string x; std::getline(kv, x, ';');)
            if (const size_t eq = x.find('='); eq != std::string::npos)
                r.counters[x.substr(0, eq)] = std::strtod(x.c_str() + eq + 1, nullptr);
        results[f[0]] = r;
    }
    if (WIFSIGNALED(status)) {
        // The text is stored without the `n/a`; the table's `why` wraps it, which gives `n/a
        // (timed out)` for the alarm.
        const std::string why = WTERMSIG(status) == SIGALRM ? "timed out" : "crashed: " + std::string(strsignal(WTERMSIG(status)));
        std::fprintf(stderr, "road_bench: group %s %s\n", group.c_str(), why.c_str());
        // The group's rows that did not report.
        const std::string prefix = group.substr(1);
        // Dropping the leading `^` of the pattern leaves a plain prefix, which works only while
        // the group patterns contain no other regular-expression signs. Rows that arrived before
        // the crash are kept, as the count test skips names already present.
        for (const std::string& name : g_registered)
            if (name.rfind(prefix, 0) == 0 && !results.count(name)) results[name] = Result{true, why, 0, {}};
    }
}

std::string Fmt(const char* f, double v) {
    // `f` must contain exactly one conversion, for a double. Text beyond 63 characters is cut off
    // by snprintf.
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// The result ends in a unit letter or a blank so that the caller can append the unit directly:
// 2500000 with `VC/s` reads `2.50 MVC/s`, and 500 reads `500 VC/s`.
std::string Rate(double per_second) {
    if (per_second >= 1e9) return Fmt("%.2f G", per_second / 1e9);
    if (per_second >= 1e6) return Fmt("%.2f M", per_second / 1e6);
    if (per_second >= 1e3) return Fmt("%.1f k", per_second / 1e3);
    return Fmt("%.0f ", per_second);
}

// Takes seconds. Below 10 ms three decimals are shown: 0.0042 gives `4.200 ms`, and 0.25 gives
// `250.0 ms`.
std::string Ms(double s) { return s < 0.01 ? Fmt("%.3f ms", s * 1e3) : Fmt("%.1f ms", s * 1e3); }

// Runs in three stages: fill `g` from the layout, register and run the rows, print the table from
// the collected results. `argv` holds only the program name and the benchmark library's flags; the
// bench's own options are in `a`.
int Measure(int argc, char** argv, const std::vector<std::string>& a) {
    if (a.empty()) return 2;
    g.base = a[0];
    g.qwax = g.base + ".qwax";
    g.fst = g.base + ".fst";
    g.tool_dir = Arg(a, "--tool", "");
    if (!ReadLayout(g.base + ".layout", g.L)) {
        std::fprintf(stderr, "road_bench: no layout %s.layout\n", g.base.c_str());
        return 1;
    }
    const int n = static_cast<int>(g.L.changes.size());
    // 1: the busiest signal; 100: spread over the idcodes; all.
    int busiest = 1;
    // The strict comparison means that the lowest idcode wins a tie.
    for (int i = 1; i <= n; ++i)
        if (g.L.changes[i - 1] > g.L.changes[busiest - 1]) busiest = i;
    g.one = {busiest};
    g.one_name = g.L.names[busiest - 1];
    // Even steps over the idcodes: with 250 signals k = 0, 1 and 99 give 1, 3 and 248. Below 100
    // signals the result is simply 1..n. The product is formed in 64 bits because k * n could
    // exceed an int for very large n.
    for (int k = 0; k < std::min(100, n); ++k) g.hundred.push_back(1 + static_cast<int>(static_cast<int64_t>(k) * n / std::min(100, n)));
    for (int i = 1; i <= n; ++i) g.all.push_back(i);
    // Decides only whether the peer's rows are registered; without them the lookups below find
    // nothing and the cells read n/a.
    const bool peer = access(g.fst.c_str(), R_OK) == 0;
    // The conditions avoid listing a size twice: 1000 signals give 1, 100, 1000; 100 signals give
    // 1, 100; 50 give 1, 50; and a single signal gives only 1.
    std::vector<int> sizes = {1};
    if (n > 100) sizes.push_back(100);
    if (n > 1) sizes.push_back(n);

    // Installed before any fork, so that each child inherits the watcher; Check depends on it to
    // tell a call that is not built from a failed one.
    qwrObject::qwrRegisterWarnCBFunc(&WatchWarnings);
    qwrObject::qwrInfoSuppress(1);

    const double min_time = 0.3;
    Register("ours/open_walk", BM_OursOpenWalk)->Unit(benchmark::kMillisecond)->MinTime(min_time);
    for (int k : sizes) {
        // One iteration with manual time, because BM_OursLoad repeats, averages and warms up by
        // itself. BM_Limit needs no setup per pass and leaves the repetition to the library, for
        // at least `min_time`.
        Register("ours/load/" + std::to_string(k), BM_OursLoad)->Args({k, 0})->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
        Register("limit/" + std::to_string(k), BM_Limit)->Arg(k)->Unit(benchmark::kMillisecond)->MinTime(min_time)->UseRealTime();
    }
    for (int t : {1, 2, 4, 8})
        Register("ours/load_threads/" + std::to_string(t), BM_OursLoadThreads)->Arg(t)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
    Register("ours/load_ondemand/1", BM_OursLoad)->Args({1, 1})->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
    Register("ours/cold/open_walk", BM_Cold)->Arg(kColdOursWalk)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
    Register("ours/cold/load/1", BM_Cold)->Arg(kColdOursLoad1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
    Register("ours/cold/load_ondemand/1", BM_Cold)->Arg(kColdOursLoad1OnDemand)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
    // The argument n makes SetOf return all signals.
    Register("ours/iterate", BM_OursIterate)->Arg(n)->Unit(benchmark::kMillisecond)->MinTime(min_time)->UseRealTime();
    if (!g.tool_dir.empty())
        Register("ours/cgi", BM_OursCgi)->Unit(benchmark::kMillisecond)->MinTime(min_time)->UseRealTime();
#ifdef QWR_HAVE_FSTAPI
    if (peer) {
        Register("peer/open_walk", BM_PeerOpenWalk)->Unit(benchmark::kMillisecond)->MinTime(min_time);
        for (int k : sizes)
            Register("peer/load/" + std::to_string(k), BM_PeerLoad)->Arg(k)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
        Register("peer/cold/open_walk", BM_Cold)->Arg(kColdPeerWalk)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
        Register("peer/cold/load/1", BM_Cold)->Arg(kColdPeerLoad1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
        // The peer's program may be absent even when the FST file is there, so it is tested for
        // being executable before its row is registered.
        if (!g.tool_dir.empty() && access((g.tool_dir + "/bench/fst/fst_print_signal").c_str(), X_OK) == 0)
            Register("peer/cgi", BM_PeerCgi)->Unit(benchmark::kMillisecond)->MinTime(min_time)->UseRealTime();
    }
#endif
    // Each group runs in a child process of its own: a load that crashes or
    // hangs costs its rows, not the table, and each group's peak memory is
    // its own.
    Collector rep;
    // The closing slash in `^ours/load/` keeps the thread and on-demand rows out of that group. A
    // newly registered row runs only if one of these patterns matches it. A pattern that matches
    // no registered row adds no results.
    for (const char* group : {"^ours/open", "^ours/load/", "^ours/load_threads/", "^ours/load_ondemand/", "^ours/cold/", "^ours/iterate",
                              "^ours/cgi", "^limit/", "^peer/"})
        RunGroup(argc, argv, group, rep.results);

    // The pointers stay valid because the map is not changed once the groups have run. Null means
    // that the row was never registered or did not report.
    auto get = [&](const std::string& k) -> const Result* {
        auto it = rep.results.find(k);
        return it == rep.results.end() ? nullptr : &it->second;
    };
    // A message that already starts with `n/a`, such as `n/a (not built)`, is shown as it is;
    // `failed: open` becomes `n/a (failed: open)`.
    auto why = [](const Result* r) -> std::string {
        if (!r) return "n/a";
        return r->message.rfind("n/a", 0) == 0 ? r->message : "n/a (" + r->message + ")";
    };
    // Time of x over time of y, so 2.00 means that x takes twice as long. A missing, failed or
    // zero time gives n/a rather than a division by zero.
    auto ratio = [](const Result* x, const Result* y) -> std::string {
        if (!x || !y || x->error || y->error || y->seconds <= 0) return "n/a";
        return Fmt("%.2f", x->seconds / y->seconds);
    };
    auto mb = [](double kb) { return Fmt("%.1f MB", kb / 1024.0); };

    auto file_mb = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1048576.0 : 0.0;
    };
    // The strings whose c_str() is passed here are temporaries that live until the end of the
    // whole printf statement, so the pointers remain valid during the call. The same holds for the
    // calls below.
    std::printf("\n%s: %d signals, %" PRIu64 " value changes; qwax %.1f MB (method %u), fst %s\n\n", g.L.title.c_str(), n,
                g.L.total_changes, file_mb(g.qwax), g.L.method, peer ? Fmt("%.1f MB", file_mb(g.fst)).c_str() : "absent");
    std::printf("| measure | ours | limit (decompress only) | ours / limit | peer (FST reader) | ours / peer |\n");
    std::printf("|---|---|---|---|---|---|\n");
    {
        const Result* o = get("ours/open_walk");
        const Result* p = get("peer/open_walk");
        // The counters are looked up with `at`, which throws for a missing key, so the error test
        // has to come first; a skipped row need not have them.
        std::string ours = !o || o->error ? why(o)
                                          : Ms(o->seconds) + ", " + Rate(o->counters.at("signals") / o->seconds) + "signals/s";
        std::string theirs = !p ? "n/a" : p->error ? why(p) : Ms(p->seconds) + ", " + Rate(p->counters.at("signals") / p->seconds) + "signals/s";
        std::printf("| open + facts + hierarchy walk | %s | - | - | %s | %s |\n", ours.c_str(), theirs.c_str(), ratio(o, p).c_str());
    }
    for (int k : sizes) {
        const std::string ks = std::to_string(k);
        const Result* o = get("ours/load/" + ks);
        const Result* l = get("limit/" + ks);
        const Result* p = get("peer/load/" + ks);
        // The rate and the bytes per change use the layout's count for both readers, so the
        // columns share one base.
        const uint64_t changes = ChangesOf(SetOf(k));
        std::string label = k == 1 ? "load 1 signal (" + g.one_name + ")" : k == n ? "load all " + ks + " signals" : "load " + ks + " signals";
        label += ", " + std::to_string(changes) + " VCs";
        // The memory per change takes the growth, not the peak: 32000 kB more for 1000000 changes
        // is 32000 * 1024 / 1000000 = 32.8 B/VC. The max keeps a set without changes from dividing
        // by zero.
        std::string ours = !o || o->error ? why(o)
                                          : Ms(o->seconds) + ", " + Rate(changes / o->seconds) + "VC/s, peak RSS " +
                                                mb(o->counters.at("peak_rss_kb")) + " (+" + mb(o->counters.at("load_rss_kb")) +
                                                Fmt(", %.1f B/VC)", o->counters.at("load_rss_kb") * 1024.0 / std::max<double>(1, changes)) +
                                                Fmt(", page faults %.0f first, ", o->counters.at("first_faults")) +
                                                Fmt("%.0f per later load", o->counters.at("faults"));
        std::string lim = !l || l->error ? why(l)
                                         : Ms(l->seconds) + Fmt(" (%.0f blocks, ", l->counters.at("blocks")) +
                                               Rate(l->counters.at("raw_bytes") / l->seconds) + "B/s)";
        std::string theirs = !p ? "n/a" : p->error ? why(p)
                                        : Ms(p->seconds) + ", " + Rate(changes / p->seconds) + "VC/s, peak RSS " +
                                              mb(p->counters.at("peak_rss_kb")) + " (+" + mb(p->counters.at("load_rss_kb")) + ")";
        // When the peer counted another number of changes than the layout, the cell says so, as
        // the two times then do not stand for the same work.
        if (p && !p->error && static_cast<uint64_t>(p->counters.at("changes")) != changes)
            theirs += Fmt(" [peer saw %.0f VCs]", p->counters.at("changes"));
        std::printf("| %s | %s | %s | %s | %s | %s |\n", label.c_str(), ours.c_str(), lim.c_str(), ratio(o, l).c_str(),
                    theirs.c_str(), ratio(o, p).c_str());
    }
    {
        // One signal with navigation on demand (as the CGI program loads),
        // then the cold rows: each repetition in a fresh process.
        const Result* o = get("ours/load_ondemand/1");
        // The limit and the peer have no on-demand variant, so this row is set against their
        // ordinary results for one signal.
        const Result* l = get("limit/1");
        const Result* p = get("peer/load/1");
        const uint64_t changes = ChangesOf(g.one);
        std::string ours = !o || o->error ? why(o)
                                          : Ms(o->seconds) + ", " + Rate(changes / o->seconds) + "VC/s, peak RSS " +
                                                mb(o->counters.at("peak_rss_kb")) + " (+" + mb(o->counters.at("load_rss_kb")) + ")";
        std::printf("| load 1 signal, navigation on demand, %" PRIu64 " VCs | %s | %s | %s | %s | %s |\n", changes,
                    ours.c_str(), !l || l->error ? why(l).c_str() : Ms(l->seconds).c_str(), ratio(o, l).c_str(),
                    !p || p->error ? why(p).c_str() : Ms(p->seconds).c_str(), ratio(o, p).c_str());
        // An empty `limit` marks a row that has no limit to compare with; its first character is
        // tested below, and both limit cells then show a dash.
        const struct {
            const char* label;
            const char* ours;
            const char* limit;
            const char* peer;
        } cold[] = {
            {"cold (fresh process): open + facts + hierarchy walk", "ours/cold/open_walk", "", "peer/cold/open_walk"},
            {"cold (fresh process): load 1 signal", "ours/cold/load/1", "limit/1", "peer/cold/load/1"},
            {"cold (fresh process): load 1 signal, navigation on demand", "ours/cold/load_ondemand/1", "limit/1",
             "peer/cold/load/1"},
        };
        for (const auto& row : cold) {
            const Result* co = get(row.ours);
            const Result* cl = *row.limit ? get(row.limit) : nullptr;
            const Result* cp = get(row.peer);
            std::printf("| %s | %s | %s | %s | %s | %s |\n", row.label,
                        !co || co->error ? why(co).c_str() : Ms(co->seconds).c_str(),
                        !*row.limit ? "-" : !cl || cl->error ? why(cl).c_str() : Ms(cl->seconds).c_str(),
                        *row.limit ? ratio(co, cl).c_str() : "-", !cp || cp->error ? why(cp).c_str() : Ms(cp->seconds).c_str(),
                        ratio(co, cp).c_str());
        }
    }
    {
        const Result* o = get("ours/iterate");
        // Half a second for 10000000 steps gives 50.0 ns/step. The total from the layout is added
        // only when the step count differs from it, which shows an incomplete or over-long
        // traversal.
        std::string ours = !o || o->error ? why(o)
                                          : Fmt("%.1f ns/step", o->seconds * 1e9 / std::max(1.0, o->counters.at("steps"))) +
                                                Fmt(" (%.0f steps", o->counters.at("steps")) +
                                                (static_cast<uint64_t>(o->counters.at("steps")) != g.L.total_changes
                                                     ? Fmt(" of %.0f VCs)", static_cast<double>(g.L.total_changes))
                                                     : std::string(")"));
        std::printf("| iteration, all signals (GotoNextVC + GetXTag + GetVC) | %s | - | - | - | - |\n", ours.c_str());
    }
    {
        // The peer's column: fst/fst_print_signal printing the same signal.
        const Result* o = get("ours/cgi");
        const Result* p = get("peer/cgi");
        // The row is registered only with `--tool`, and a child that dies leaves an error entry,
        // so a missing entry is read as the option not being given.
        std::string ours = !o ? "n/a (--tool not given)" : o->error ? why(o) : Ms(o->seconds);
        std::printf("| qwaxLoadSignal end to end, 1 signal (%s) | %s | - | - | %s | %s |\n", g.one_name.c_str(),
                    ours.c_str(), !p || p->error ? why(p).c_str() : Ms(p->seconds).c_str(), ratio(o, p).c_str());
    }
    {
        // The load of all signals with 1, 2, 4 and 8 threads: workers
        // decompress the load's value-change blocks ahead of the decoder.
        const Result* l = get("limit/" + std::to_string(n));
        const Result* one = get("ours/load_threads/1");
        std::printf("\n| threads (QWR_LOAD_THREADS) | load all %d signals | speed-up over 1 thread | ours / limit |\n", n);
        std::printf("|---|---|---|---|\n");
        for (int t : {1, 2, 4, 8}) {
            const Result* o = get("ours/load_threads/" + std::to_string(t));
            // The speed-up puts the time with one thread on top: 400 ms against 100 ms gives 4.00.
            // The last column sets the threaded load against the limit row, which decompresses on
            // a single thread.
            std::printf("| %d | %s | %s | %s |\n", t, !o || o->error ? why(o).c_str() : Ms(o->seconds).c_str(),
                        ratio(one, o).c_str(), ratio(o, l).c_str());
        }
    }
    std::printf("\n");
    return 0;
}

}  // namespace

// Exit status 2 stands for wrong usage and 1 for a failed run.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: road_bench prepare-vcd IN.vcd OUT_BASE [--method K] [--title T]\n"
                     "       road_bench prepare-bulk OUT_BASE --signals N --changes M [--method K] [--seed S] [--vcd yes] [--title T]\n"
                     "       road_bench measure BASE [--tool DIR] [benchmark flags]\n");
        return 2;
    }
    const std::string cmd = argv[1];
    std::vector<std::string> a;
    // Words starting with `--benchmark` go to the benchmark library, with the program name in
    // front as argv[0]; everything else stays in `a` in its order, since the commands take their
    // leading arguments by position.
    std::vector<char*> rest = {argv[0]};
    for (int i = 2; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark", 11) == 0) rest.push_back(argv[i]);
        else a.push_back(argv[i]);
    }
    // The number parsers and the checked lookups report trouble by throwing; catching here turns
    // that into one line of text and status 1 instead of an abort.
    try {
        if (cmd == "prepare-vcd") return PrepareVcd(a);
        if (cmd == "prepare-bulk") return PrepareBulk(a);
        if (cmd == "measure") {
            int rc = static_cast<int>(rest.size());
            return Measure(rc, rest.data(), a);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "road_bench: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "road_bench: unknown command %s\n", cmd.c_str());
    return 2;
}
