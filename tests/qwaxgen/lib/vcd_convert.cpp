// qwaxgen from VCD: the header options and the conversion of a dump into a
// 2.x file.
#include <algorithm>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "qwaxgen_ninestate.h"
#include "qwaxgen_vcd.h"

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
    TreeMaker(const VcdDump& dump, const std::vector<uint32_t>& idcodes, bool range_in_name)
        : dump_(dump), idcodes_(idcodes), range_in_name_(range_in_name) {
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
            r.type = NineState(s) ? kVarVhdlSignal : VarType(v.kind);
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

uint8_t PatternOf(const VcdSignal& s, VectorForm form) {
    if (s.real) return kPatReal;
    if (s.width == 1) return kPatScalar;
    if (NineState(s)) return kPatVhdl;
    if (form == VectorForm::Planes || (form == VectorForm::Auto && s.four_state())) return kPatAB;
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

}  // namespace

VcdConversion ConvertVcd(const VcdDump& dump, const FromVcdOptions& opts) {
    if (opts.inline_max > 14) throw std::invalid_argument("qwaxgen: a chain record holds at most 14 value changes");
    VcdConversion out;
    Header20 h = MakeHeader(opts.blocks);
    if (opts.version) h.set_version(opts.version->first, opts.version->second);
    if (!dump.timescale.empty())
        h.fixed().set(hdr_fixed::time_unit, dump.time_unit).set_text(hdr_fixed::scale_unit, dump.timescale);
    if (!dump.date.empty()) h.fixed().set_text(hdr_fixed::simulation_date, dump.date.substr(0, 31));
    out.file = File20(h);

    const size_t n = dump.signals.size();
    std::vector<bool> nine_state(n);
    for (size_t i = 0; i < n; ++i) {
        out.signal_idcodes.push_back(static_cast<uint32_t>(i + 1));
        out.signal_patterns.push_back(PatternOf(dump.signals[i], opts.vectors));
        nine_state[i] = NineState(dump.signals[i]);
    }
    out.trees = WriteTrees(out.file, {TreeMaker(dump, out.signal_idcodes, opts.range_in_name).build()});

    // The time range: from the first #time (or the first change, when one
    // comes before it) to the last #time.
    uint64_t first = dump.has_time ? dump.first_time : 0, last = dump.last_time;
    for (const VcdSignal& s : dump.signals)
        if (!s.changes.empty()) first = std::min(first, s.changes.front().time);
    VcFileBuilder b(out.file);
    out.nodes.resize(n);
    if (dump.change_count) {
        const std::vector<uint64_t> starts = SessionStarts(dump, first, opts.session_changes);
        std::vector<size_t> next(n, 0);  // per signal, its first change not yet written
        for (size_t k = 0; k < starts.size(); ++k) {
            const bool final = k + 1 == starts.size();
            const uint64_t close = final ? last : starts[k + 1];
            b.begin_session(starts[k], close);
            out.session_times.emplace_back(starts[k], close);
            for (size_t i = 0; i < n; ++i) {
                const VcdSignal& s = dump.signals[i];
                const uint8_t pattern = out.signal_patterns[i];
                std::vector<VcChange> values;
                NavOptions nav;
                const bool nine = nine_state[i];
                size_t& j = next[i];
                for (; j < s.changes.size() && (final || s.changes[j].time < close); ++j) {
                    const VcdChange& c = s.changes[j];
                    if (pattern == kPatReal) {
                        values.push_back(RealValue(c.time, c.real));
                        continue;
                    }
                    const std::string bits = VcdBits(c.bits, s.width);
                    nav.got_x = nav.got_x || bits.find_first_of(nine ? "ux" : "x") != std::string::npos;
                    nav.got_z = nav.got_z || bits.find('z') != std::string::npos;
                    if (nine) values.push_back(NineStateValue(c.time, pattern, bits));
                    else if (pattern == kPatScalar) values.push_back(Scalar(c.time, ScalarCode(bits[0])));
                    else if (pattern == kPatAB) values.push_back(Planes(c.time, bits));
                    else values.push_back(ByteValue(c.time, bits));
                }
                if (values.empty()) continue;
                const size_t count = values.size();
                VcSegment seg;
                if (pattern == kPatReal) seg.runs.push_back(RealRun(std::move(values)));
                else if (pattern == kPatScalar) seg.runs.push_back(ScalarRun(std::move(values)));
                else seg.runs.push_back(BusRun(pattern, s.width, std::move(values)));
                const uint32_t idcode = out.signal_idcodes[i];
                out.nodes[i].push_back(count <= opts.inline_max ? b.add_chain_node(idcode, seg, nav)
                                                                : b.add_node(idcode, seg, nav));
            }
            b.end_session();
        }
    }
    b.finish();
    if (!dump.change_count)
        out.file.header().set_time_range(static_cast<uint32_t>(first >> 32), static_cast<uint32_t>(first),
                                         static_cast<uint32_t>(last >> 32), static_cast<uint32_t>(last));
    for (uint32_t k = 0; k < b.session_count(); ++k) out.sessions.push_back(b.session_record(k));
    return out;
}

bool FromVcd(const std::string& in, const std::string& out, const FromVcdOptions& opts, std::string& error) {
    try {
        const Bytes raw = ReadBytes(in);
        VcdDump dump;
        if (!ParseVcd(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()), dump, error)) {
            error = in + ": " + error;
            return false;
        }
        ConvertVcd(dump, opts).file.write(out);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace qwaxgen
