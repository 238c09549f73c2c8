// qwaxgen from VCD: the header options and the conversion of a dump into a
// 2.x file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qwaxgen_ninestate.h"
#include "qwaxgen_vcd.h"
#include "vcd_stream.h"

namespace qwaxgen {

Header20 MakeHeader(const BlockOptions& o) {
    if (o.order != kHostOrder && o.order != kHalfSwapOrder && o.order != kReversedOrder)
        throw std::invalid_argument("qwaxgen: unknown byte order word");
    if (o.method > 5) throw std::invalid_argument("qwaxgen: compression method above 5");
    if (o.config && *o.config > 33) throw std::invalid_argument("qwaxgen: block configuration above 33");
    if (o.block_size < 0x4000 || o.block_size > 0x100000 || (o.block_size & (o.block_size - 1)))
        throw std::invalid_argument("qwaxgen: block size is not a power of two from 16 KiB to 1 MiB");
    Header20 h(2, o.order);
    const unsigned config = o.config ? *o.config : o.method == 0 ? 0 : 7;
    h.fixed()
        .set(hdr_fixed::blk_config_num, config)
        .set(hdr_fixed::compression_method, o.method)
        .set(hdr_fixed::block_size, o.block_size)
        .set(hdr_fixed::try_block_size, o.block_size);
    return h;
}

namespace {

uint8_t ScopeTag(const std::string& type) {
    if (type == "module") return kScopeModule;
    if (type == "task") return kScopeTask;
    if (type == "function") return 2;
    if (type == "begin") return 3;
    if (type == "fork") return 4;
    if (type == "generate") return 7;
    if (type == "interface") return 31;
    return kScopeModule;
}

uint8_t VarType(const std::string& kind) {
    static const std::map<std::string, uint8_t> kTypes = {
        {"event", kVarEvent}, {"integer", kVarInteger}, {"parameter", kVarParameter}, {"real", kVarReal},
        {"realtime", kVarReal}, {"shortreal", kVarReal}, {"reg", kVarReg}, {"supply0", 5}, {"supply1", 6},
        {"time", 7}, {"tri", 8}, {"triand", 9}, {"trior", 10}, {"trireg", 11}, {"tri0", 12}, {"tri1", 13},
        {"wand", 14}, {"wire", kVarWire}, {"wor", 16}, {"port", 19}, {"logic", kVarReg}, {"bit", kVarReg},
        {"int", kVarReg}, {"shortint", kVarReg}, {"longint", kVarReg}, {"byte", kVarReg}, {"enum", kVarReg},
    };
    auto it = kTypes.find(kind);
    return it == kTypes.end() ? kVarWire : it->second;
}

// The hierarchy of the dump with scopes of the same parent, type and name
// merged: per scope its items (vars and child scopes) in declaration order.
struct ScopeNode {
    const VcdScope* decl = nullptr;
    std::vector<std::pair<bool, size_t>> items;  // (is a scope, node index or var index)
    std::map<std::pair<std::string, std::string>, size_t> children;
};

class TreeMaker {
public:
    TreeMaker(const VcdDump& dump, const std::vector<uint32_t>& idcodes, const std::vector<bool>& nine_state,
              bool range_in_name)
        : dump_(dump), idcodes_(idcodes), nine_state_(nine_state), range_in_name_(range_in_name) {
        nodes_.emplace_back();  // the top level
        node_of_.assign(dump.scopes.size(), 0);
        size_t next_scope = 0;
        for (size_t v = 0; v <= dump.vars.size(); ++v) {
            for (; next_scope < dump.scopes.size() && dump.scopes[next_scope].vars_before <= v; ++next_scope)
                enter(next_scope);
            if (v < dump.vars.size()) {
                const size_t s = dump.vars[v].scope;
                nodes_[s == kVcdTop ? 0 : node_of_[s]].items.push_back({false, v});
            }
        }
    }

    Tree build() {
        TreeBuilder b;
        emit(b, 0);
        return b.build();
    }

private:
    void enter(size_t scope) {
        const VcdScope& d = dump_.scopes[scope];
        const size_t parent = d.parent == kVcdTop ? 0 : node_of_[d.parent];
        const auto key = std::make_pair(d.type, d.name);
        auto it = nodes_[parent].children.find(key);
        if (it == nodes_[parent].children.end()) {
            it = nodes_[parent].children.emplace(key, nodes_.size()).first;
            nodes_[parent].items.push_back({true, nodes_.size()});
            nodes_.emplace_back();
            nodes_.back().decl = &d;
        }
        node_of_[scope] = it->second;
    }

    void emit(TreeBuilder& b, size_t node) {
        for (const auto& [is_scope, index] : nodes_[node].items) {
            if (is_scope) {
                b.scope(nodes_[index].decl->name, ScopeTag(nodes_[index].decl->type));
                emit(b, index);
                b.up();
                continue;
            }
            const VcdVar& v = dump_.vars[index];
            const VcdSignal& s = dump_.signals[v.signal];
            Var r;
            r.name = v.name;
            if (range_in_name_ && v.has_range) {
                // "data[7:0]", "flag[3]"; an escaped name ends at a blank.
                if (!r.name.empty() && r.name[0] == '\\') r.name += ' ';
                r.name += "[" + std::to_string(v.msb);
                if (v.msb != v.lsb) r.name += ":" + std::to_string(v.lsb);
                r.name += "]";
            }
            r.type = nine_state_[v.signal] ? kVarVhdlSignal : VarType(v.kind);
            r.idcode = idcodes_[v.signal];
            if (s.real) {
                r.bytes_per_bit = 3;  // one 8-byte element
            } else if (v.has_range) {
                r.lbit = v.msb;
                r.rbit = v.lsb;
            } else {
                r.lbit = static_cast<int32_t>(v.width - 1);
            }
            b.var(std::move(r));
        }
    }

    const VcdDump& dump_;
    const std::vector<uint32_t>& idcodes_;
    const std::vector<bool>& nine_state_;
    const bool range_in_name_;
    std::vector<ScopeNode> nodes_;
    std::vector<size_t> node_of_;  // per declared scope, its merged node
};

// The a/b planes of a value, bit 0 of word 0 the rightmost bit.
VcChange Planes(uint64_t time, const std::string& bits) {
    const size_t n = bits.size();
    std::vector<uint32_t> a((n + 31) / 32), b((n + 31) / 32);
    for (size_t i = 0; i < n; ++i) {
        const char c = bits[n - 1 - i];
        const uint32_t bit = 1u << (i % 32);
        if (c == '1' || c == 'x') a[i / 32] |= bit;
        if (c == 'z' || c == 'x') b[i / 32] |= bit;
    }
    return PlaneValue(time, std::move(a), std::move(b));
}

uint8_t ScalarCode(char c) { return c == '1' ? 1 : c == 'x' ? 2 : c == 'z' ? 3 : 0; }

VcChange ByteValue(uint64_t time, const std::string& bits) {
    Bytes v(bits.size());
    for (size_t i = 0; i < bits.size(); ++i) v[i] = ScalarCode(bits[i]);
    return BusValue(time, std::move(v));
}

// What a signal's values say about the form of its runs: some value has an
// x or z bit; some value has a state only std_logic has (never for reals).
struct ValueFacts {
    std::vector<bool> four_state, nine_state;
};

// Files of format 2.0-2.2 hold a real's values as n-byte values (pattern 4)
// of one 8-byte unit (encoding 3): their chain records give no count of
// value changes, which the columns of the real pattern need. Their
// whole-file road reads vectors as n-byte values too (a/b planes only in
// the session ranges of later files), so Auto writes them that way there.
uint8_t PatternOf(const VcdSignal& s, bool four_state, bool nine_state, VectorForm form, bool before23) {
    if (s.real) return before23 ? kPatBus : kPatReal;
    if (s.width == 1) return kPatScalar;
    if (nine_state) return kPatVhdl;
    if (form == VectorForm::Planes || (form == VectorForm::Auto && four_state && !before23)) return kPatAB;
    return kPatBus;
}

// The session starts: the first time, then the time of the first value
// change after every session_changes value changes (changes of one time stay
// in one session).
std::vector<uint64_t> SessionStarts(const VcdDump& dump, uint64_t first, uint64_t per_session) {
    std::vector<uint64_t> starts{first};
    if (per_session == 0) return starts;
    std::vector<uint64_t> times;
    times.reserve(dump.change_count);
    for (const VcdSignal& s : dump.signals)
        for (const VcdChange& c : s.changes) times.push_back(c.time);
    std::sort(times.begin(), times.end());
    uint64_t count = 0;
    for (size_t j = 0; j < times.size(); ++j) {
        if (count >= per_session && times[j] > times[j - 1] && times[j] > starts.back()) {
            starts.push_back(times[j]);
            count = 0;
        }
        ++count;
    }
    return starts;
}

// The conversion of a dump's declarations and facts, then of its sessions
// one by one, into out.
class Converter {
public:
    Converter(const VcdDump& dump, const ValueFacts& facts, const FromVcdOptions& opts, VcdConversion& out)
        : dump_(dump), opts_(opts), out_(out), nine_state_(facts.nine_state) {
        if (opts.inline_max > 14)
            throw std::invalid_argument("qwaxgen: a chain record holds at most 14 value changes");
        Header20 h = MakeHeader(opts.blocks);
        if (opts.version) h.set_version(opts.version->first, opts.version->second);
        if (!dump.timescale.empty())
            h.fixed().set(hdr_fixed::time_unit, dump.time_unit).set_text(hdr_fixed::scale_unit, dump.timescale);
        if (!dump.date.empty()) h.fixed().set_text(hdr_fixed::simulation_date, dump.date.substr(0, 31));
        out.file = File20(h);
        const bool before23 = opts.version && opts.version->first * 10 + opts.version->second < 23;
        const size_t n = dump.signals.size();
        for (size_t i = 0; i < n; ++i) {
            out.signal_idcodes.push_back(static_cast<uint32_t>(i + 1));
            out.signal_patterns.push_back(
                PatternOf(dump.signals[i], facts.four_state[i], facts.nine_state[i], opts.vectors, before23));
        }
        out.trees =
            WriteTrees(out.file, {TreeMaker(dump, out.signal_idcodes, facts.nine_state, opts.range_in_name).build()});
        VcFileOptions vo;
        vo.vc_counts = opts.vc_counts;
        vo.vc_count_groups_per_block = opts.vc_count_groups_per_block;
        vo.seq_nums = opts.seq_nums;
        b_ = std::make_unique<VcFileBuilder>(out.file, vo);
        out.nodes.resize(n);
        if (opts.seq_nums) out.seqs.resize(n);
    }

    // One session from start to close: changes[i] holds signal i's value
    // changes in it (first, count).
    void session(uint64_t start, uint64_t close, const std::vector<std::pair<const VcdChange*, size_t>>& changes) {
        VcFileBuilder& b = *b_;
        b.begin_session(start, close);
        out_.session_times.emplace_back(start, close);
        const std::vector<std::vector<uint32_t>> seqs = number(changes);
        for (size_t i = 0; i < dump_.signals.size(); ++i) {
            if (changes[i].second == 0) continue;
            const VcdSignal& s = dump_.signals[i];
            const uint8_t pattern = out_.signal_patterns[i];
            std::vector<VcChange> values;
            NavOptions nav;
            const bool nine = nine_state_[i];
            for (size_t j = 0; j < changes[i].second; ++j) {
                const VcdChange& c = changes[i].first[j];
                values.push_back(value(s, pattern, nine, c, nav));
                if (!seqs.empty()) values.back().seq = seqs[i][j];
            }
            const size_t count = values.size();
            if (opts_.speed_up != 0 && !b.old_chains() && pattern == kPatAB && s.width >= 2 && !values.empty())
                nav.extension = SpeedUpRecord(s, changes[i]);
            VcSegment seg;
            if (pattern == kPatReal) seg.runs.push_back(RealRun(std::move(values)));
            else if (s.real) seg.runs.push_back(BusRun(kPatBus, sizeof(double), std::move(values), 3));
            else if (pattern == kPatScalar) seg.runs.push_back(ScalarRun(std::move(values)));
            else seg.runs.push_back(BusRun(pattern, s.width, std::move(values)));
            const uint32_t idcode = out_.signal_idcodes[i];
            out_.nodes[i].push_back(count <= opts_.inline_max ? b.add_chain_node(idcode, seg, nav)
                                                              : b.add_node(idcode, seg, nav));
        }
        b.end_session();
    }

    // After the sessions: a dump without value changes keeps its time range
    // from first to last in the header.
    void finish(bool any_change, uint64_t first, uint64_t last) {
        if (opts_.chain_log_flags != 0) {
            for (size_t i = 0; i < dump_.signals.size(); ++i) {
                const VcdSignal& s = dump_.signals[i];
                uint8_t flags = 0;
                for (size_t j = 0; j < s.changes.size(); ++j) {
                    const VcdChange& c = s.changes[j];
                    if (j > 0 && c.time == s.changes[j - 1].time) flags |= 0x04;
                    if (!s.real && VcdBits(c.bits, s.width).find_first_of(nine_state_[i] ? "ux" : "x") !=
                                       std::string::npos)
                        flags |= 0x01;
                }
                flags &= opts_.chain_log_flags;
                if (flags != 0) b_->set_chain_log_flags(out_.signal_idcodes[i], flags);
            }
        }
        if (!opts_.redundant_sessions.empty()) redundant();
        b_->finish();
        if (opts_.vc_totals) totals();
        if (!any_change)
            out_.file.header().set_time_range(static_cast<uint32_t>(first >> 32), static_cast<uint32_t>(first),
                                              static_cast<uint32_t>(last >> 32), static_cast<uint32_t>(last));
        for (uint32_t k = 0; k < b_->session_count(); ++k) out_.sessions.push_back(b_->session_record(k));
    }

private:
    // One change of signal s as the run of its pattern holds it; its bits
    // mark an unknown or high-impedance state in nav.
    static VcChange value(const VcdSignal& s, uint8_t pattern, bool nine, const VcdChange& c, NavOptions& nav) {
        if (pattern == kPatReal) return RealValue(c.time, c.real);
        if (s.real) {  // the double's 8 bytes in host form
            Bytes v(sizeof(double));
            std::memcpy(v.data(), &c.real, sizeof(double));
            return BusValue(c.time, std::move(v));
        }
        const std::string bits = VcdBits(c.bits, s.width);
        nav.got_x = nav.got_x || bits.find_first_of(nine ? "ux" : "x") != std::string::npos;
        nav.got_z = nav.got_z || bits.find('z') != std::string::npos;
        if (nine) return NineStateValue(c.time, pattern, bits);
        if (pattern == kPatScalar) return Scalar(c.time, ScalarCode(bits[0]));
        if (pattern == kPatAB) return Planes(c.time, bits);
        return ByteValue(c.time, bits);
    }

    // With sequence numbers: the numbers of a session's changes (per signal,
    // in dump order), counting on from the last session's, in the order of
    // time, then signal, then dump order; none without them.
    std::vector<std::vector<uint32_t>> number(const std::vector<std::pair<const VcdChange*, size_t>>& changes) {
        std::vector<std::vector<uint32_t>> seqs;
        if (!opts_.seq_nums) return seqs;
        std::vector<std::tuple<uint64_t, size_t, size_t>> order;
        for (size_t i = 0; i < changes.size(); ++i)
            for (size_t j = 0; j < changes[i].second; ++j) order.emplace_back(changes[i].first[j].time, i, j);
        std::sort(order.begin(), order.end());
        seqs.resize(changes.size());
        for (size_t i = 0; i < changes.size(); ++i) seqs[i].resize(changes[i].second);
        for (const auto& [t, i, j] : order) seqs[i][j] = ++next_seq_;
        for (size_t i = 0; i < changes.size(); ++i) out_.seqs[i].insert(out_.seqs[i].end(), seqs[i].begin(), seqs[i].end());
        return seqs;
    }

    // The redundant block list: per listed session, the chain blocks its
    // chain records lie in.
    void redundant() {
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        for (uint32_t k : opts_.redundant_sessions) {
            bool any = false;
            uint32_t lo = 0, hi = 0;
            for (const std::vector<NodeRef>& nodes : out_.nodes)
                for (const NodeRef& n : nodes) {
                    if (n.session != k) continue;
                    const uint32_t blk = static_cast<uint32_t>(n.chain_off / b_->chain_block_size());
                    lo = any ? std::min(lo, blk) : blk;
                    hi = any ? std::max(hi, blk) : blk;
                    any = true;
                }
            if (any) ranges.emplace_back(lo, hi);
        }
        b_->set_redundant(ranges);
    }

    // The speed-up value of a run of a/b-plane bus s: its first value and,
    // per bit, whether the bit changes inside the run.
    Bytes SpeedUpRecord(const VcdSignal& s, const std::pair<const VcdChange*, size_t>& run) const {
        std::vector<Bytes> codes;
        for (size_t j = 0; j < run.second; ++j) {
            const std::string bits = VcdBits(run.first[j].bits, s.width);
            Bytes v(bits.size());
            for (size_t k = 0; k < bits.size(); ++k) v[k] = ScalarCode(bits[k]);
            codes.push_back(std::move(v));
        }
        const VcChange first = Planes(run.first[0].time, VcdBits(run.first[0].bits, s.width));
        return SpeedUpExtension(kPatAB, s.width, opts_.speed_up == 2, first, SpeedUpBits(s.width, codes),
                                opts_.blocks.order);
    }

    // The totals of value changes of one-bit vars and of the others.
    void totals() {
        uint64_t bc1 = 0, bcn = 0;
        for (const VcdSignal& s : dump_.signals) (s.width == 1 && !s.real ? bc1 : bcn) += s.changes.size();
        Header20& h = out_.file.header();
        h.flush().set(hdr_flush::bc1_vc_creation_cnt, bc1 & 0xFFFFFFFFu).set(hdr_flush::bcn_vc_creation_cnt, bcn & 0xFFFFFFFFu);
        if (h.n() >= 1) h.flush().set(hdr_flush::bc1_vc_creation_cnt_hi, bc1 >> 32).set(hdr_flush::bcn_vc_creation_cnt_hi, bcn >> 32);
    }

    const VcdDump& dump_;
    const FromVcdOptions& opts_;
    VcdConversion& out_;
    const std::vector<bool>& nine_state_;
    std::unique_ptr<VcFileBuilder> b_;
    uint32_t next_seq_ = 0;
};

// ---- streaming ----------------------------------------------------------------

// A dump's text mapped into memory; the pages before the reading position
// are given back as it moves on, so a long dump never stays resident. A
// file that cannot be mapped (a pipe) is read whole instead.
class DumpText {
public:
    explicit DumpText(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("qwaxgen: cannot open " + path);
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                map_ = static_cast<char*>(p);
                size_ = static_cast<size_t>(st.st_size);
            }
        }
        ::close(fd);
        if (!map_) copy_ = ReadBytes(path);
    }
    ~DumpText() {
        if (map_) ::munmap(map_, size_);
    }
    DumpText(const DumpText&) = delete;
    DumpText& operator=(const DumpText&) = delete;

    std::string_view view() const {
        return map_ ? std::string_view(map_, size_)
                    : std::string_view(reinterpret_cast<const char*>(copy_.data()), copy_.size());
    }
    // The text before offset is not read again in this pass.
    void release(size_t offset) {
        if (!map_) return;
        static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t upto = offset / page * page;
        if (upto < released_ + kStep) return;
        ::madvise(map_ + released_, upto - released_, MADV_DONTNEED);
        released_ = upto;
    }
    // A new pass from the start (given-back pages are read again from the file).
    void rewind() { released_ = 0; }

private:
    static constexpr size_t kStep = size_t{16} << 20;
    char* map_ = nullptr;
    size_t size_ = 0;
    size_t released_ = 0;
    Bytes copy_;
};

// The first pass: what each signal's values say about its form, the time
// range and the session starts (as SessionStarts finds them: the dump's
// times never decrease, so dump order is time order).
class FactsPass : public VcdChangeSink {
public:
    FactsPass(const VcdDump& dump, uint64_t per_session, DumpText& text)
        : dump_(dump), per_session_(per_session), text_(text) {}

    void change(size_t signal, VcdChange&& c) override {
        if (facts_.four_state.size() < dump_.signals.size()) {
            facts_.four_state.resize(dump_.signals.size());
            facts_.nine_state.resize(dump_.signals.size());
        }
        if (c.bits.find_first_of("xz") != std::string::npos) facts_.four_state[signal] = true;
        if (c.bits.find_first_of(kNineStateOnly) != std::string::npos) facts_.nine_state[signal] = true;
        if (starts_.empty()) {
            starts_.push_back(std::min(dump_.has_time ? dump_.first_time : 0, c.time));
        } else if (per_session_ && count_ >= per_session_ && c.time > prev_ && c.time > starts_.back()) {
            starts_.push_back(c.time);
            count_ = 0;
        }
        ++count_;
        prev_ = c.time;
    }
    void consumed(size_t offset) override { text_.release(offset); }

    // After the pass: the facts of every signal (reals never nine-state).
    const ValueFacts& facts() {
        facts_.four_state.resize(dump_.signals.size());
        facts_.nine_state.resize(dump_.signals.size());
        for (size_t i = 0; i < dump_.signals.size(); ++i)
            if (dump_.signals[i].real) facts_.nine_state[i] = false;
        return facts_;
    }
    const std::vector<uint64_t>& starts() const { return starts_; }
    uint64_t first() const {
        return starts_.empty() ? (dump_.has_time ? dump_.first_time : 0) : starts_.front();
    }

private:
    const VcdDump& dump_;
    const uint64_t per_session_;
    DumpText& text_;
    ValueFacts facts_;
    std::vector<uint64_t> starts_;
    uint64_t count_ = 0, prev_ = 0;
};

// The second pass: the value changes of one session at a time, each
// session converted once its last value change is read.
class SessionPass : public VcdChangeSink {
public:
    SessionPass(Converter& conv, const std::vector<uint64_t>& starts, size_t signals, DumpText& text)
        : conv_(conv), starts_(starts), held_(signals), text_(text) {}

    void change(size_t signal, VcdChange&& c) override {
        while (k_ + 1 < starts_.size() && c.time >= starts_[k_ + 1]) flush(starts_[k_ + 1]);
        held_[signal].push_back(std::move(c));
    }
    void consumed(size_t offset) override { text_.release(offset); }
    // The last session, up to the dump's last time.
    void end(uint64_t last) { flush(last); }

private:
    void flush(uint64_t close) {
        std::vector<std::pair<const VcdChange*, size_t>> changes(held_.size());
        for (size_t i = 0; i < held_.size(); ++i) changes[i] = {held_[i].data(), held_[i].size()};
        conv_.session(starts_[k_], close, changes);
        for (std::vector<VcdChange>& h : held_) h.clear();
        ++k_;
    }

    Converter& conv_;
    const std::vector<uint64_t>& starts_;
    std::vector<std::vector<VcdChange>> held_;
    DumpText& text_;
    size_t k_ = 0;
};

}  // namespace

VcdConversion ConvertVcd(const VcdDump& dump, const FromVcdOptions& opts) {
    VcdConversion out;
    ValueFacts facts;
    for (const VcdSignal& s : dump.signals) {
        facts.four_state.push_back(s.four_state());
        facts.nine_state.push_back(NineState(s));
    }
    Converter conv(dump, facts, opts, out);

    // The time range: from the first #time (or the first change, when one
    // comes before it) to the last #time.
    uint64_t first = dump.has_time ? dump.first_time : 0, last = dump.last_time;
    for (const VcdSignal& s : dump.signals)
        if (!s.changes.empty()) first = std::min(first, s.changes.front().time);
    if (dump.change_count) {
        const size_t n = dump.signals.size();
        const std::vector<uint64_t> starts = SessionStarts(dump, first, opts.session_changes);
        std::vector<size_t> next(n, 0);  // per signal, its first change not yet written
        std::vector<std::pair<const VcdChange*, size_t>> changes(n);
        for (size_t k = 0; k < starts.size(); ++k) {
            const bool final = k + 1 == starts.size();
            const uint64_t close = final ? last : starts[k + 1];
            for (size_t i = 0; i < n; ++i) {
                const std::vector<VcdChange>& c = dump.signals[i].changes;
                size_t& j = next[i];
                const size_t from = j;
                while (j < c.size() && (final || c[j].time < close)) ++j;
                changes[i] = {c.data() + from, j - from};
            }
            conv.session(starts[k], close, changes);
        }
    }
    conv.finish(dump.change_count != 0, first, last);
    return out;
}

// Streaming: the dump is read twice (first its facts and session starts,
// then one session's value changes at a time) and never held whole; the
// file is written as it is made. The bytes are ConvertVcd's.
bool FromVcd(const std::string& in, const std::string& out, const FromVcdOptions& opts, std::string& error) {
    bool spilled = false;
    try {
        DumpText text(in);
        VcdDump dump;
        FactsPass facts(dump, opts.session_changes, text);
        if (!ParseVcdTo(text.view(), dump, error, &facts)) {
            error = in + ": " + error;
            return false;
        }
        VcdConversion conv;
        Converter c(dump, facts.facts(), opts, conv);
        conv.file.spill_to(out);
        spilled = true;
        if (dump.change_count) {
            text.rewind();
            VcdDump again;
            SessionPass sessions(c, facts.starts(), dump.signals.size(), text);
            if (!ParseVcdTo(text.view(), again, error, &sessions) || again.change_count != dump.change_count) {
                error = in + ": " + (error.empty() ? std::string("the dump changed while it was read") : error);
                std::remove(out.c_str());
                return false;
            }
            sessions.end(dump.last_time);
        }
        c.finish(dump.change_count != 0, facts.first(), dump.last_time);
        conv.file.close_spill();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        if (spilled) std::remove(out.c_str());
        return false;
    }
}

}  // namespace qwaxgen
