// Random files read by the signal program as a web server starts it, its
// document parsed as strict JSON and compared with a plain model of what
// was written. Each round draws from its seed one of three makings (the
// 2.x ones in a file form: format 2.0-2.4, byte order, compression method,
// session cut, chain-record inline values):
//  - a dump converted by qwaxgen: scalars, 2- and 4-state buses of random
//    widths and bit ranges (descending, ascending, negative), reals (zeros
//    of both signs, the extremes, the infinities and NaN among them), times
//    that may start near or past 2^32 (or near 2^62 and 2^64);
//  - a hierarchy and value-change blocks laid by qwaxgen: scalars, buses of
//    one byte per bit and of a/b planes, 4-byte floats, 8-byte doubles,
//    integers of 4 and 8 bytes (data types that keep integers), string vars
//    of raw strings and of string indexes, over one to four sessions.
//    The program does not read the hierarchy of a 2.x file, so it knows no
//    var's data type there: the values of 4 and 8 bytes are reals to it,
//    integers too. On the whole-file road of 2.0-2.2 the string indexes of
//    a string var are 4-byte values like those (on later versions their
//    runs tell them as texts, shown as "nan").
//  - a 1.x file (1.0-1.7, both byte orders, file types 0, 1, 6, 7 and the
//    analog type 2 with float or double times): scalars, buses, integers,
//    doubles, floats and vars of user integer and float types in chains of
//    segments, values repeated now and then (a repeated value merges into
//    the change before it in the file types that merge them).
// The program is asked for a few vars of each file, for idcodes the file
// does not have and with index texts of every form the query allows. Times
// must come back as exact integers, each value as the model says: a real
// as a number in "%e" form (NaN and the infinities as strings), anything
// else the string "nan". Laid hierarchies also hold vars of the kinds
// without value changes here (event streams, SystemC, power, instance,
// expression, coverage and list vars, with their extra information): the
// index program must list every var with its scopes, name and idcode. Then
// damaged copies of the file (cut short, bytes or header words overwritten)
// are asked for, of both programs: the answer must still be one whole JSON
// document, from a program that ended by itself within a time limit.
//
// QWR_SIGNAL_RANDOM_ROUNDS raises the number of rounds,
// QWR_SIGNAL_RANDOM_SEED moves the first seed (a failure names its seed);
// QWR_SIGNAL_RANDOM_DAMAGED sets the damaged copies per round (1). Each
// answer is a process of its own (slow to start under a sanitizer): the
// default rounds are few. QWR_SIGNAL_RANDOM_ALL set goes on after a
// failing seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cgi_run.h"
#include "json_check.h"
#include "qwaxgen.h"
#include "qwaxgen_file1x.h"
#include "qwaxgen_vc1x.h"
#include "qwaxgen_vc1x_forms.h"
#include "support/random_dump.h"
#include "support/test_support.h"

namespace {

using cgitest::JsonValue;
using qwrtest::EnvNumber;

const std::string kSignalTool = std::string(QWR_TEST_BINARY_DIR) + "/qwaxLoadSignal";
const std::string kIndexTool = std::string(QWR_TEST_BINARY_DIR) + "/qwaxLoadIndex";

// One element of "y" as the document must hold it: a number (its text) or a
// string.
struct Shown {
    bool number = false;
    std::string text;
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << (s.number ? s.text : "\"" + s.text + "\"");
}

Shown NotReal() { return Shown{false, "nan"}; }

// One entry of the index program's "signals" array.
struct IndexEntry {
    std::vector<std::string> scope;
    std::string name;
    uint32_t idcode = 0;
    bool operator==(const IndexEntry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const IndexEntry& e) {
    for (const std::string& s : e.scope) os << s << ".";
    return os << e.name << " #" << e.idcode;
}

// A real as the program shows it: "%e", NaN and the infinities as strings.
Shown RealShown(double d) {
    if (std::isnan(d)) return Shown{false, "nan"};
    if (std::isinf(d)) return Shown{false, d > 0 ? "inf" : "-inf"};
    char text[64];
    std::snprintf(text, sizeof text, "%e", d);
    return Shown{true, text};
}

// What the program must give for one idcode.
struct SignalModel {
    uint32_t idcode = 0;
    std::string what;
    std::vector<uint64_t> times;
    std::vector<Shown> values;
    // An analog 1.x file keeps real times (floats, or doubles): each number
    // of "t" must read back as the time written.
    enum class TimeForm { integer, float32, double64 } time_form = TimeForm::integer;
    std::vector<double> real_times;
};

class Round {
public:
    explicit Round(uint64_t seed) : seed_(seed), rng_(seed) {}

    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": ";
        switch (making_) {
        case Making::converted: os << "converted dump, " << form_; break;
        case Making::laid: os << "laid blocks, " << form_; break;
        case Making::one_x: os << "1." << minor_1x_ << " file of type " << int(file_type_1x_)
                               << (order_1x_ == qwaxgen::kHostOrder ? ", host order" : ", reversed order")
                               << (seq_1x_ ? ", sequence numbers" : ""); break;
        }
        return os.str();
    }
    const std::vector<SignalModel>& signals() const { return signals_; }
    // The index program's entries (laid files; empty: not checked).
    const std::vector<IndexEntry>& entries() const { return entries_; }
    const std::string& folder() const { return dir_.path(); }
    const std::string& timescale() const { return timescale_; }
    uint64_t pick(uint64_t n) { return n ? rng_() % n : 0; }

    // Draws the file and writes it as round.qwax.
    bool write() {
        form_ = qwrtest::DumpForm::Draw(rng_, 40);
        making_ = static_cast<Making>(pick(3));
        switch (making_) {
        case Making::converted: return write_converted();
        case Making::laid: write_laid(); return true;
        case Making::one_x: write_1x(); return true;
        }
        return true;
    }

    const std::string& bytes() {
        if (bytes_.empty()) bytes_ = qwrtest::ReadFile(dir_.file("round.qwax"));
        return bytes_;
    }

private:
    uint64_t Start() {
        static const uint64_t bases[] = {0, 7, (uint64_t{1} << 32) - 300, (uint64_t{1} << 32) + 5, uint64_t{3} << 40,
                                         (uint64_t{1} << 62) + 3, ~uint64_t{0} - (uint64_t{1} << 24)};
        return bases[pick(std::size(bases))];
    }

    double Real() {
        static const double odd[] = {0.0, -0.0, HUGE_VAL, -HUGE_VAL, std::nan(""), 4.9e-324, 1.7976931348623157e308,
                                     -2.2250738585072014e-308};
        switch (pick(4)) {
        case 0: return odd[pick(std::size(odd))];
        case 1: {
            // Any finite double, from random bits.
            double d;
            do {
                const uint64_t bits = rng_();
                std::memcpy(&d, &bits, sizeof d);
            } while (!std::isfinite(d));
            return d;
        }
        default: return (static_cast<double>(pick(2000001)) - 1e6) * (pick(2) ? 1e-3 : 1e9);
        }
    }

    std::string RealText(double d) {
        if (std::isnan(d)) return "nan";
        if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", d);
        return text;
    }

    // A dump of 1-7 signals of random kinds and ranges, converted.
    bool write_converted() {
        static const char* const scales[] = {"1ns", "10ps", "100fs", "1s", "1us"};
        timescale_ = scales[pick(5)];
        const unsigned nsig = 1 + static_cast<unsigned>(pick(7));
        std::vector<int> kinds(nsig);  // 0 scalar, 1 2-state bus, 2 4-state bus, 3 real
        std::vector<unsigned> widths(nsig);
        std::string text = "$timescale " + timescale_ + " $end\n$scope module top $end\n";
        size_t opened = 1;
        for (unsigned i = 0; i < nsig; ++i) {
            kinds[i] = static_cast<int>(pick(4));
            const std::string code = "s" + std::to_string(i);
            if (i > 0 && pick(4) == 0) {
                text += "$scope module m" + std::to_string(i) + " $end\n";
                ++opened;
            }
            switch (kinds[i]) {
            case 0: widths[i] = 1; text += "$var wire 1 " + code + " w" + code + " $end\n"; break;
            case 3: widths[i] = 64; text += "$var real 64 " + code + " r" + code + " $end\n"; break;
            default: {
                widths[i] = pick(8) == 0 ? 300 + static_cast<unsigned>(pick(200)) : 2 + static_cast<unsigned>(pick(70));
                const int32_t low = static_cast<int32_t>(pick(120)) - 60;
                const int32_t high = low + static_cast<int32_t>(widths[i]) - 1;
                const bool down = pick(3) != 0;
                const std::string range = pick(4) == 0 ? std::string()
                                                       : " [" + std::to_string(down ? high : low) + ":" +
                                                             std::to_string(down ? low : high) + "]";
                text += "$var reg " + std::to_string(widths[i]) + " " + code + " b" + code + range + " $end\n";
            }
            }
        }
        for (size_t k = 0; k < opened; ++k) text += "$upscope $end\n";
        text += "$enddefinitions $end\n";
        auto value = [&](unsigned i) {
            const std::string code = "s" + std::to_string(i);
            switch (kinds[i]) {
            case 0: return std::string(1, "01xz"[pick(6) < 5 ? pick(2) : 2 + pick(2)]) + code;
            case 3: return "r" + RealText(Real()) + " " + code;
            default: {
                std::string b = "b";
                const unsigned n = pick(5) == 0 ? 1 + static_cast<unsigned>(pick(widths[i])) : widths[i];
                for (unsigned k = 0; k < n; ++k) b += (kinds[i] == 1 || pick(8) != 0) ? "01"[pick(2)] : "xz"[pick(2)];
                return b + " " + code;
            }
            }
        };
        uint64_t t = Start();
        const unsigned ntimes = static_cast<unsigned>(pick(61));
        const unsigned chance = 1 + static_cast<unsigned>(pick(4));  // of 4
        for (unsigned k = 0; k < ntimes; ++k) {
            text += "#" + std::to_string(t) + "\n";
            for (unsigned i = 0; i < nsig; ++i) {
                if (pick(4) >= chance) continue;
                const unsigned repeat = pick(6) == 0 ? 2 + static_cast<unsigned>(pick(2)) : 1;
                for (unsigned r = 0; r < repeat; ++r) text += value(i) + "\n";
            }
            t += pick(10) == 0 ? 70000 + pick(100000) : 1 + pick(40);
        }
        if (pick(2) == 0 || ntimes == 0) text += "#" + std::to_string(t + pick(50)) + "\n";

        qwaxgen::VcdDump dump;
        std::string err;
        const bool parsed = qwaxgen::ParseVcd(text, dump, err);
        EXPECT_TRUE(parsed) << err << "\n" << text;
        if (!parsed) return false;
        qwaxgen::VcdConversion conv = qwaxgen::ConvertVcd(dump, form_.options());
        conv.file.write(dir_.file("round.qwax"));
        for (size_t k = 0; k < dump.signals.size(); ++k) {
            const qwaxgen::VcdSignal& s = dump.signals[k];
            SignalModel m;
            m.idcode = conv.signal_idcodes[k];
            m.what = s.real ? "real" : s.width == 1 ? "scalar" : "bus of " + std::to_string(s.width);
            for (const qwaxgen::VcdChange& c : s.changes) {
                m.times.push_back(c.time);
                m.values.push_back(s.real ? RealShown(c.real) : NotReal());
            }
            signals_.push_back(std::move(m));
        }
        return true;
    }

    // The kinds of var of the laid files.
    enum class Kind { scalar, bytes_bus, plane_bus, float4, double8, int4, int8, raw_text, index_text };

    struct Laid {
        Kind kind;
        uint32_t width = 1;     // bits of a bus
        uint16_t dt = 0;        // data-type idcode
        uint8_t pattern = 0;    // of its runs
        SignalModel model;
    };

    Laid DrawLaid(uint32_t idcode) {
        static const uint16_t int4[] = {2, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 43, 44, 45, 46, 47};
        static const uint16_t real8[] = {0, 0, 1, 42, 3};
        Laid v;
        v.kind = static_cast<Kind>(pick(9));
        v.model.idcode = idcode;
        switch (v.kind) {
        case Kind::scalar: v.pattern = qwaxgen::kPatScalar; v.model.what = "scalar"; break;
        case Kind::bytes_bus:
        case Kind::plane_bus:
            v.width = pick(5) == 0 ? 100 + static_cast<uint32_t>(pick(300)) : 1 + static_cast<uint32_t>(pick(70));
            v.pattern = v.kind == Kind::bytes_bus ? qwaxgen::kPatBus : qwaxgen::kPatAB;
            v.model.what = std::string(v.kind == Kind::bytes_bus ? "byte" : "plane") + " bus of " +
                           std::to_string(v.width);
            break;
        case Kind::float4:
            v.dt = pick(3) == 0 ? 42 : 0;
            v.pattern = qwaxgen::kPatBus;
            v.model.what = "float, data type " + std::to_string(v.dt);
            break;
        case Kind::double8:
            v.dt = real8[pick(std::size(real8))];
            v.pattern = form_.old() ? qwaxgen::kPatBus : qwaxgen::kPatReal;
            v.model.what = "double, data type " + std::to_string(v.dt);
            break;
        case Kind::int4:
            v.dt = int4[pick(std::size(int4))];
            v.pattern = qwaxgen::kPatBus;
            v.model.what = "4-byte integer, data type " + std::to_string(v.dt);
            break;
        case Kind::int8:
            v.dt = pick(2) ? 2 : 45;
            v.pattern = qwaxgen::kPatBus;
            v.model.what = "8-byte integer, data type " + std::to_string(v.dt);
            break;
        case Kind::raw_text: v.pattern = qwaxgen::kPatString; v.model.what = "string var, raw strings"; break;
        case Kind::index_text:
            v.pattern = pick(2) ? qwaxgen::kPatBus34 : qwaxgen::kPatBus35;
            v.model.what = "string var, pattern " + std::to_string(v.pattern);
            break;
        }
        return v;
    }

    // A var of a kind the value-change making leaves out, with the extra
    // information its type carries. (Tags 25, 26 and 29 begin records of
    // their own, SV and method vars, not plain var records.)
    qwaxgen::Var OtherVar(uint32_t idcode) {
        using namespace qwaxgen;
        struct Other {
            uint8_t type;
            uint16_t dt;
            Emit extra;
        };
        const Other others[] = {
            {22, 0, nullptr},
            {23, 0, nullptr},
            {38, 302, ExtraEventStream({1, 0x12345, 3}, {false, true, false})},
            {38, 303, ExtraEventRelation(3, "rel")},
            {38, 304, ExtraEventIndex(70000, true, "ix")},
            {39, 0, ExtraScSignal(77, "src.sig")},
            {40, 0, ExtraScPlain(-5)},
            {41, 0, ExtraPower(200, 0, 15)},
            {42, 700, nullptr},
            {43, 0, ExtraExpr({"e1", "e2"})},
            {44, 0, nullptr},
            {45, 0, nullptr},
            {47, 9, nullptr},
            {50, 0, nullptr},
            {51, 0, ExtraCoverage(3, "item", -1, 7, 100.25, {"a"})},
            {52, 0, ExtraObsoleteList(4)},
            {53, 0, ExtraList(0, ListElem{15, 0, 0, 0, 0})},
        };
        const Other& o = others[pick(std::size(others))];
        Var r;
        r.name = "k" + std::to_string(o.type) + "_" + std::to_string(idcode);
        r.type = o.type;
        r.dtidcode = o.dt;
        r.idcode = idcode;
        r.extra = o.extra;
        return r;
    }

    qwaxgen::Var VarOf(const Laid& v) {
        qwaxgen::Var r;
        r.name = "v" + std::to_string(v.model.idcode);
        r.idcode = v.model.idcode;
        r.dtidcode = v.dt;
        switch (v.kind) {
        case Kind::scalar: r.type = qwaxgen::kVarWire; break;
        case Kind::bytes_bus:
        case Kind::plane_bus: {
            r.type = qwaxgen::kVarReg;
            const int32_t low = static_cast<int32_t>(pick(100)) - 50;
            const int32_t high = low + static_cast<int32_t>(v.width) - 1;
            const bool down = pick(3) != 0;
            r.lbit = down ? high : low;
            r.rbit = down ? low : high;
            break;
        }
        case Kind::float4: r.type = qwaxgen::kVarReal; r.bytes_per_bit = 2; break;
        case Kind::double8: r.type = qwaxgen::kVarReal; r.bytes_per_bit = 3; break;
        case Kind::int4: r.type = qwaxgen::kVarInteger; r.bytes_per_bit = 2; break;
        case Kind::int8: r.type = qwaxgen::kVarInteger; r.bytes_per_bit = 3; break;
        case Kind::raw_text:
        case Kind::index_text: r.type = 63; r.bytes_per_bit = 2; break;
        }
        return r;
    }

    // One change of v at t: the record, and what the document shows for it.
    qwaxgen::VcChange ChangeOf(const Laid& v, uint64_t t, Shown& shown) {
        shown = NotReal();
        switch (v.kind) {
        case Kind::scalar: return qwaxgen::Scalar(t, static_cast<uint8_t>(pick(5) ? pick(2) : 2 + pick(2)));
        case Kind::bytes_bus: {
            qwaxgen::Bytes b(v.width);
            for (uint8_t& x : b) x = static_cast<uint8_t>(pick(2));
            return qwaxgen::BusValue(t, b);
        }
        case Kind::plane_bus: {
            const uint32_t w = (v.width + 31) / 32;
            const uint32_t top = v.width % 32 ? (1u << (v.width % 32)) - 1 : 0xFFFFFFFFu;
            std::vector<uint32_t> a(w), b(w, 0);
            for (uint32_t i = 0; i < w; ++i) {
                const uint32_t mask = i + 1 < w ? 0xFFFFFFFFu : top;
                a[i] = static_cast<uint32_t>(rng_()) & mask;
                if (pick(3) == 0) b[i] = static_cast<uint32_t>(rng_()) & static_cast<uint32_t>(rng_()) & mask;
            }
            return qwaxgen::PlaneValue(t, a, b);
        }
        case Kind::float4:
        case Kind::int4: {
            qwaxgen::Bytes b(4);
            float f;
            if (pick(3) == 0) {
                const uint32_t bits = static_cast<uint32_t>(rng_());
                std::memcpy(&f, &bits, 4);
            } else {
                f = static_cast<float>(Real());
            }
            std::memcpy(b.data(), &f, 4);
            shown = RealShown(static_cast<double>(f));
            return qwaxgen::BusValue(t, b);
        }
        case Kind::double8:
        case Kind::int8: {
            const double d = Real();
            shown = RealShown(d);
            if (v.pattern == qwaxgen::kPatReal) return qwaxgen::RealValue(t, d);
            qwaxgen::Bytes b(8);
            std::memcpy(b.data(), &d, 8);
            return qwaxgen::BusValue(t, b);
        }
        case Kind::raw_text: {
            std::string s(pick(4) == 0 ? 0 : 1 + pick(40), 'a');
            for (char& c : s) c = static_cast<char>(1 + pick(255));
            return qwaxgen::TextValue(t, s);
        }
        case Kind::index_text: {
            const uint32_t idx = static_cast<uint32_t>(pick(texts_));
            qwaxgen::Bytes b(4);
            std::memcpy(b.data(), &idx, 4);
            if (form_.old()) {
                float f;
                std::memcpy(&f, &idx, 4);
                shown = RealShown(static_cast<double>(f));
            }
            return qwaxgen::BusValue(t, b);
        }
        }
        return {};
    }

    qwaxgen::VcRun RunOf(const Laid& v, std::vector<qwaxgen::VcChange> changes) {
        switch (v.kind) {
        case Kind::scalar: return qwaxgen::ScalarRun(std::move(changes));
        case Kind::bytes_bus: return qwaxgen::BusRun(qwaxgen::kPatBus, v.width, std::move(changes));
        case Kind::plane_bus: return qwaxgen::BusRun(qwaxgen::kPatAB, v.width, std::move(changes));
        case Kind::float4:
        case Kind::int4: return qwaxgen::BusRun(qwaxgen::kPatBus, 4, std::move(changes), 2);
        case Kind::double8:
        case Kind::int8:
            if (v.pattern == qwaxgen::kPatReal) return qwaxgen::RealRun(std::move(changes));
            return qwaxgen::BusRun(qwaxgen::kPatBus, 8, std::move(changes), 3);
        case Kind::raw_text: return qwaxgen::StringRun(std::move(changes));
        case Kind::index_text: return qwaxgen::BusRun(v.pattern, 4, std::move(changes), 2);
        }
        return {};
    }

    // A hierarchy of 1-8 vars in nested scopes and their value changes over
    // 1-4 sessions, each var with one node in the sessions it changes in.
    void write_laid() {
        timescale_.clear();
        qwaxgen::File20 file{qwaxgen::MakeHeader(form_.options().blocks)};
        file.header().set_version(2, form_.minor);
        const unsigned nvars = 1 + static_cast<unsigned>(pick(8));
        // Vars of the kinds without value changes here, some with extra
        // information after their records: the index program lists them.
        const unsigned nothers = pick(2) ? 0 : 1 + static_cast<unsigned>(pick(6));
        std::vector<Laid> vars;
        qwaxgen::TreeBuilder tree;
        std::vector<std::string> scopes = {"top"};
        tree.scope("top");
        for (unsigned i = 0; i < nvars + nothers; ++i) {
            if (pick(4) == 0) {
                scopes.push_back("s" + std::to_string(i));
                tree.scope(scopes.back());
            } else if (scopes.size() > 1 && pick(4) == 0) {
                tree.up();
                scopes.pop_back();
            }
            qwaxgen::Var v;
            if (i < nvars) {
                vars.push_back(DrawLaid(i + 1));
                v = VarOf(vars.back());
            } else {
                v = OtherVar(i + 1);
                SignalModel m;
                m.idcode = i + 1;
                m.what = "var of type " + std::to_string(v.type) + ", data type " + std::to_string(v.dtidcode);
                signals_.push_back(std::move(m));
            }
            entries_.push_back(IndexEntry{scopes, v.name, static_cast<uint32_t>(v.idcode)});
            tree.var(v);
        }
        for (; !scopes.empty(); scopes.pop_back()) tree.up();
        qwaxgen::WriteTrees(file, {tree.build()});

        qwaxgen::VcFileOptions o;
        o.max_idcode = nvars + nothers;
        qwaxgen::VcFileBuilder vc(file, o);
        texts_ = 1 + pick(5);
        for (uint64_t k = 0; k < texts_; ++k) vc.add_string(k == 0 ? std::string() : "text " + std::to_string(k));
        uint64_t start = Start();
        const unsigned nsessions = 1 + static_cast<unsigned>(pick(4));
        for (unsigned s = 0; s < nsessions; ++s) {
            const uint64_t span = pick(8) == 0 ? 70000 + pick(100000) : 5 + pick(200);
            std::vector<std::pair<size_t, qwaxgen::VcSegment>> nodes;
            for (size_t i = 0; i < vars.size(); ++i) {
                if (pick(4) == 0) continue;
                const size_t count = pick(6) == 0 ? 40 + pick(200) : 1 + pick(12);
                std::vector<uint64_t> times;
                for (size_t k = 0; k < count; ++k) times.push_back(start + pick(span + 1));
                std::sort(times.begin(), times.end());
                std::vector<qwaxgen::VcChange> changes;
                for (uint64_t t : times) {
                    Shown shown;
                    changes.push_back(ChangeOf(vars[i], t, shown));
                    vars[i].model.times.push_back(t);
                    vars[i].model.values.push_back(shown);
                }
                nodes.emplace_back(i, qwaxgen::VcSegment{{RunOf(vars[i], std::move(changes))}});
            }
            vc.begin_session(start, start + span);
            for (auto& [i, seg] : nodes) {
                const size_t count = seg.runs.front().changes.size();
                if (count <= form_.inline_max && vars[i].pattern != qwaxgen::kPatReal)
                    vc.add_chain_node(static_cast<uint32_t>(i + 1), seg);
                else
                    vc.add_node(static_cast<uint32_t>(i + 1), seg);
            }
            vc.end_session();
            start += span + 1 + (pick(3) == 0 ? pick(1000) : 0);
        }
        vc.finish();
        file.write(dir_.file("round.qwax"));
        for (Laid& v : vars) signals_.push_back(std::move(v.model));
    }


    // A 1.x file: one tree of 1-8 vars in nested scopes (var records of the
    // form its minor version has; data types from 1.4 on), each var's value
    // changes in a chain of one to three segments, newest record first.
    // File types 0, 1, 6 and 7 keep integer times; an analog file (type 2)
    // keeps float or double times and values.
    void write_1x() {
        using namespace qwaxgen;
        static const unsigned minors[] = {0, 1, 2, 3, 4, 5, 6, 7};
        static const uint8_t types[] = {0, 1, 6, 7, 2};
        minor_1x_ = minors[pick(std::size(minors))];
        // Before 1.4 the records of file type 1 have a form of their own, and
        // the types 6 and 7 do not exist yet.
        do file_type_1x_ = types[pick(std::size(types))];
        while (minor_1x_ < 4 && file_type_1x_ != 0 && file_type_1x_ != 2);
        order_1x_ = pick(2) ? kHostOrder : kReversedOrder;
        const bool analog = file_type_1x_ == 2;
        // Integer-time files may record a sequence number with each value change.
        seq_1x_ = !analog && pick(3) == 0;
        const bool dtag = analog && minor_1x_ >= 4 && pick(2) == 0;
        const bool typed = minor_1x_ >= 4;
        auto in_file = [&](Bytes b) {  // a value in the file's order
            if (order_1x_ != kHostOrder) std::reverse(b.begin(), b.end());
            return b;
        };
        VcData1x vc(order_1x_, minor_1x_, pick(2) ? 64 : 0x1000);
        File1x f(order_1x_, minor_1x_);
        Tree1x tree = f.tree();
        // Kinds: 0 scalar, 1 bus, 2 4-byte integer, 3 user integer type,
        // 4 double, 5 user float type, 6 float; an analog var.
        if (typed) tree.int_type(512, 2, 0, 2, 1000).float_type(513, -10.0, 10.0);
        const unsigned nvars = 1 + static_cast<unsigned>(pick(8));
        std::vector<uint32_t> chain(nvars + 1, 0);
        tree.scope(0, "top");
        unsigned depth = 1;
        uint64_t max_time = 0;
        for (uint32_t id = 1; id <= nvars; ++id) {
            SignalModel m;
            m.idcode = id;
            const unsigned kind = analog ? 7 : typed ? static_cast<unsigned>(pick(7)) : static_cast<unsigned>(pick(2));
            uint32_t width = 1;
            std::optional<uint16_t> dt, left, right;
            std::optional<uint8_t> bpb;
            // Records of 1.4 and 1.5 name a data type in every file type but 0.
            if (typed && kind < 2 && file_type_1x_ != 0 && minor_1x_ < 6) {
                dt = 0;
                bpb = 0;
            }
            switch (kind) {
            case 0: m.what = "scalar"; break;
            case 1:
                width = 2 + static_cast<uint32_t>(pick(pick(5) == 0 ? 300 : 40));
                left = static_cast<uint16_t>(width - 1);
                right = uint16_t{0};
                m.what = "bus of " + std::to_string(width);
                break;
            case 2: dt = 2; bpb = 2; m.what = "4-byte integer"; break;
            case 3: dt = 512; bpb = 2; m.what = "user integer type"; break;
            case 4: dt = 10; bpb = 3; m.what = "double"; break;
            case 5: dt = 513; bpb = 3; m.what = "user float type"; break;
            case 6: dt = 10; bpb = 2; m.what = "float"; break;
            default:
                if (typed) {
                    dt = 10;
                    bpb = static_cast<uint8_t>(dtag ? 3 : 2);
                }
                m.what = dtag ? "analog, double times" : "analog, float times";
                m.time_form = dtag ? SignalModel::TimeForm::double64 : SignalModel::TimeForm::float32;
                break;
            }
            if (pick(4) == 0) {
                tree.scope(static_cast<uint8_t>(pick(4)), "s" + std::to_string(id));
                ++depth;
            } else if (depth > 1 && pick(4) == 0) {
                tree.upscope();
                --depth;
            }
            const std::string name = "v" + std::to_string(id);
            if (minor_1x_ >= 6) {
                tree.var_c(2, 1, id, left, right, name, dt, bpb);
            } else if (minor_1x_ >= 4) {
                std::optional<std::pair<uint16_t, uint8_t>> type;
                if (dt) type = std::make_pair(*dt, bpb.value_or(0));
                tree.var_b(2, 1, id, left, right, name, type);
            } else {
                tree.var_a(2, 1, id, left, right, name);
            }
            // Value changes: none for some vars, else one to three segments.
            const unsigned segments = pick(6) == 0 ? 0 : 1 + static_cast<unsigned>(pick(3));
            uint64_t t = Start();
            double rt = pick(2) ? 0.0 : static_cast<double>(pick(1000)) / 8.0;
            uint64_t prev = 0;
            std::optional<uint8_t> last_small;
            Bytes last_value, last_bytes;
            Shown last_shown;
            const bool merge = file_type_1x_ == 0 || file_type_1x_ == 6 || file_type_1x_ == 7;
            const bool real_values = kind >= 4 && kind <= 6;
            for (unsigned sg = 0; sg < segments; ++sg) {
                const size_t count = pick(6) == 0 ? 40 + pick(150) : 1 + pick(12);
                if (analog) {
                    AnalogSeg1x seg;
                    seg.old_format = minor_1x_ < 4;
                    seg.dtag = dtag;
                    for (size_t k = 0; k < count; ++k) {
                        rt += pick(3) == 0 ? 0.0 : (1 + static_cast<double>(pick(1000))) * (pick(2) ? 1e-9 : 0.125);
                        if (!dtag) rt = static_cast<float>(rt);
                        double v = Real();
                        if (!dtag) v = static_cast<double>(static_cast<float>(v));
                        seg.pairs.insert(seg.pairs.begin(), AnalogPair1x{v, rt});
                        m.times.push_back(0);
                        m.real_times.push_back(rt);
                        m.values.push_back(RealShown(v));
                    }
                    prev = AddAnalogSeg1x(vc, order_1x_, seg, prev);
                    continue;
                }
                Seg1x seg;
                seg.bit_size = width;
                for (size_t k = 0; k < count; ++k) {
                    if (k > 0 || sg > 0) t += pick(4) == 0 ? 0 : pick(10) == 0 ? 70000 + pick(100000) : 1 + pick(40);
                    Rec1x r;
                    r.time = t;
                    if (seq_1x_) r.seq = static_cast<uint32_t>(1 + pick(pick(2) ? 200 : 60000));
                    Shown shown = NotReal();
                    if (!last_bytes.empty() && pick(3) == 0) {
                        // The value before, again.
                        r.small = last_small;
                        r.value = last_value;
                        shown = last_shown;
                    } else {
                    switch (kind) {
                    case 0: r.small = static_cast<uint8_t>(pick(4)); break;
                    case 1:
                        r.value.resize(width);
                        for (uint8_t& b : r.value) b = static_cast<uint8_t>(pick(4));
                        break;
                    case 2:
                    case 3: {
                        const int32_t i = static_cast<int32_t>(rng_());
                        r.value.resize(4);
                        std::memcpy(r.value.data(), &i, 4);
                        r.value = in_file(r.value);
                        break;
                    }
                    case 6: {
                        const float x = static_cast<float>(Real());
                        r.value.resize(4);
                        std::memcpy(r.value.data(), &x, 4);
                        r.value = in_file(r.value);
                        shown = RealShown(static_cast<double>(x));
                        break;
                    }
                    default: {
                        const double x = Real();
                        r.value.resize(8);
                        std::memcpy(r.value.data(), &x, 8);
                        r.value = in_file(r.value);
                        shown = RealShown(x);
                        break;
                    }
                    }
                    }
                    seg.recs.insert(seg.recs.begin(), r);
                    // A value equal to the one before it merges into that one
                    // (the earlier change stays): in vars of file types 0, 6
                    // and 7, inside a segment, and across segments too unless
                    // the values are floats or doubles.
                    const Bytes bytes = r.small ? Bytes(1, *r.small) : r.value;
                    const bool merges = merge && bytes == last_bytes && (k > 0 || !real_values);
                    if (!merges) {
                        m.times.push_back(t);
                        m.values.push_back(shown);
                    }
                    last_small = r.small;
                    last_value = r.value;
                    last_shown = shown;
                    last_bytes = bytes;
                }
                prev = vc.add(seg, prev);
                max_time = std::max(max_time, t);
            }
            chain[id] = static_cast<uint32_t>(prev);
            signals_.push_back(std::move(m));
        }
        for (; depth > 0; --depth) tree.upscope();
        auto& p = f.header().part();
        if (minor_1x_ >= 7) {
            p.set(v1_hdr::unique_var_count, nvars + 1).set(v1_hdr::max_xtag, max_time + 1);
            p.set(v1_hdr::file_type, file_type_1x_).set(v1_hdr::is_dtag, dtag ? 1 : 0);
            p.set(v1_hdr::dump_seq_num, seq_1x_ ? 1 : 0);
        } else {
            p.set(v1_old::dump_seq_num, seq_1x_ ? 1 : 0);
            p.set(v1_old::unique_var_count, nvars + 1).set(v1_old::max_xtag, max_time + 1);
            p.set(v1_old::file_type, file_type_1x_).set(v1_old::is_dtag, dtag ? 1 : 0);
        }
        f.add_tree(TreeData1x{tree.records(), nvars + 1, chain, {}, pick(2) ? 0 : 16 + pick(64), {}, {}});
        vc.place(f, pick(2) == 0);
        f.write(dir_.file("round.qwax"));
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    qwrtest::DumpForm form_;
    enum class Making { converted, laid, one_x } making_ = Making::converted;
    unsigned minor_1x_ = 7;
    uint8_t file_type_1x_ = 0;
    bool seq_1x_ = false;
    uint32_t order_1x_ = qwaxgen::kHostOrder;
    std::string timescale_;
    uint64_t texts_ = 1;
    std::vector<SignalModel> signals_;
    std::vector<IndexEntry> entries_;
    qwrtest::TempDir dir_;
    std::string bytes_;
};

// The members of a complete signal document, in order.
const std::vector<std::string> kMembers = {"filename", "index", "version", "scope_separator", "scale_unit",
                                           "simulation_date", "simulator_version", "garbage", "value_count",
                                           "signal"};

qwrtest::ChildResult AskSignal(const std::string& folder, const std::string& name, const std::string& index_text) {
    return cgitest::RunTool(kSignalTool,
                            {{"QUERY_STRING", "filename=" + name + "&index=" + index_text}, {"QWAX_DATA_ROOT", folder}},
                            60);
}

// The document for one var (or for an idcode the file lacks: model null)
// asked with index_text, which reads as index.
void CheckAnswer(Round& r, const std::string& index_text, int32_t index, const SignalModel* m) {
    SCOPED_TRACE("index text '" + index_text + "'" + (m ? ", " + m->what : std::string(", no such var")));
    const qwrtest::ChildResult res = AskSignal(r.folder(), "round.qwax", index_text);
    ASSERT_TRUE(res.exited) << "signal " << res.signal << "\n" << res.err;
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    const JsonValue doc = cgitest::MustParse(res.out);
    ASSERT_EQ(doc.Keys(), kMembers) << res.out;
    EXPECT_EQ(doc.Find("filename")->text, "round.qwax");
    EXPECT_EQ(doc.Find("index")->kind, JsonValue::Kind::number);
    EXPECT_EQ(doc.Find("index")->text, std::to_string(index));
    if (!r.timescale().empty()) {
        EXPECT_EQ(doc.Find("scale_unit")->text, r.timescale());
    }
    EXPECT_EQ(doc.Find("garbage")->text, "");
    const size_t n = m ? m->times.size() : 0;
    EXPECT_EQ(doc.Find("value_count")->kind, JsonValue::Kind::string);
    EXPECT_EQ(doc.Find("value_count")->text, std::to_string(n));
    const JsonValue* signal = doc.Find("signal");
    ASSERT_EQ(signal->Keys(), (std::vector<std::string>{"t", "y"})) << res.out;
    const JsonValue& t = *signal->Find("t");
    const JsonValue& y = *signal->Find("y");
    ASSERT_EQ(t.items.size(), n) << res.out << "\nwritten:" << [&] {
        std::string w;
        for (size_t k = 0; k < n; ++k) w += " " + std::to_string(m->times[k]) + "=" + m->values[k].text;
        return w;
    }();
    ASSERT_EQ(y.items.size(), n) << res.out;
    for (size_t k = 0; k < n; ++k) {
        EXPECT_EQ(t.items[k].kind, JsonValue::Kind::number) << k;
        bool time_ok = true;
        switch (m->time_form) {
        case SignalModel::TimeForm::integer:
            time_ok = t.items[k].text == std::to_string(m->times[k]);
            break;
        case SignalModel::TimeForm::float32:
            time_ok = std::strtof(t.items[k].text.c_str(), nullptr) == static_cast<float>(m->real_times[k]);
            break;
        case SignalModel::TimeForm::double64:
            time_ok = std::strtod(t.items[k].text.c_str(), nullptr) == m->real_times[k];
            break;
        }
        EXPECT_TRUE(time_ok) << "time of change " << k << ": " << t.items[k].text << ", written "
                             << (m->real_times.empty() ? std::to_string(m->times[k]) : std::to_string(m->real_times[k]));
        const Shown got{y.items[k].kind == JsonValue::Kind::number, y.items[k].text};
        EXPECT_EQ(got, m->values[k]) << "value of change " << k << " at " << t.items[k].text;
        if (!time_ok || !(got == m->values[k])) break;
    }
}

// Index texts that name idcode: as digits, with a sign, blanks and zeros
// before it, or further pairs after it.
std::string IndexText(Round& r, uint32_t idcode) {
    const std::string d = std::to_string(idcode);
    switch (r.pick(6)) {
    case 0: return "+" + d;
    case 1: return " " + d;
    case 2: return "00" + d;
    case 3: return d + "&from=web";
    case 4: return d + "x";
    default: return d;
    }
}

void CheckSound(Round& r) {
    const std::vector<SignalModel>& all = r.signals();
    const size_t asks = std::min<size_t>(all.size(), 2);
    for (size_t k = 0; k < asks; ++k) {
        const SignalModel& m = all[r.pick(all.size())];
        CheckAnswer(r, IndexText(r, m.idcode), static_cast<int32_t>(m.idcode), &m);
    }
    if (!r.entries().empty()) {
        SCOPED_TRACE("index program");
        const qwrtest::ChildResult res = cgitest::RunTool(
            kIndexTool, {{"QUERY_STRING", "filename=round.qwax"}, {"QWAX_DATA_ROOT", r.folder()}}, 60);
        ASSERT_TRUE(res.exited) << "signal " << res.signal << "\n" << res.err;
        ASSERT_EQ(res.status, 0) << res.out << res.err;
        const JsonValue doc = cgitest::MustParse(res.out);
        const JsonValue* signals = doc.Find("signals");
        ASSERT_NE(signals, nullptr) << res.out;
        std::vector<IndexEntry> got;
        for (const JsonValue& e : signals->items) {
            IndexEntry g;
            for (const JsonValue& sc : e.Find("scope")->items) g.scope.push_back(sc.text);
            g.name = e.Find("name")->text;
            g.idcode = static_cast<uint32_t>(std::stoul(e.Find("index")->text));
            got.push_back(g);
        }
        EXPECT_EQ(got, r.entries()) << res.out;
    }
    // Idcodes the file does not have.
    const uint32_t past = static_cast<uint32_t>(all.size()) + 1 + static_cast<uint32_t>(r.pick(1000));
    switch (r.pick(4)) {
    case 0: CheckAnswer(r, std::to_string(past), static_cast<int32_t>(past), nullptr); break;
    case 1: {
        const int32_t negative = -static_cast<int32_t>(1 + r.pick(5));
        CheckAnswer(r, std::to_string(negative), negative, nullptr);
        break;
    }
    case 2: CheckAnswer(r, "99999999999", -1, nullptr); break;
    default: CheckAnswer(r, "none", 0, nullptr); break;
    }
}

// Damaged copies of the round's file: the answer is one whole JSON object,
// from a program that ended by itself, without a sanitizer's report.
void CheckDamaged(Round& r, unsigned copies) {
    const std::string& sound = r.bytes();
    if (sound.empty()) return;
    for (unsigned c = 0; c < copies; ++c) {
        std::string bytes = sound;
        std::string how;
        switch (r.pick(4)) {
        case 3: {
            // Words of the header set to the extremes, 1, or anything.
            const unsigned n = 1 + static_cast<unsigned>(r.pick(4));
            how = "header words at";
            for (unsigned k = 0; k < n; ++k) {
                const size_t at = r.pick(std::min<size_t>(bytes.size(), 4096)) & ~size_t{3};
                const uint32_t words[] = {0, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 1, static_cast<uint32_t>(r.pick(1u << 31))};
                const uint32_t w = words[r.pick(6)];
                for (size_t b = 0; b < 4 && at + b < bytes.size(); ++b) bytes[at + b] = static_cast<char>(w >> (8 * b));
                how += " " + std::to_string(at);
            }
            break;
        }
        case 0: {
            const size_t at = r.pick(bytes.size());
            bytes.resize(at);
            how = "cut at " + std::to_string(at);
            break;
        }
        case 1: {
            const unsigned n = 1 + static_cast<unsigned>(r.pick(8));
            how = "bytes overwritten at";
            for (unsigned k = 0; k < n; ++k) {
                const size_t at = r.pick(bytes.size());
                bytes[at] = static_cast<char>(r.pick(256));
                how += " " + std::to_string(at);
            }
            break;
        }
        default: {
            // A run of bytes behind the header (blocks, tables) set to one value.
            const size_t from = bytes.size() > 4096 ? 4096 + r.pick(bytes.size() - 4096) : r.pick(bytes.size());
            const size_t len = std::min<size_t>(1 + r.pick(64), bytes.size() - from);
            const char fill = static_cast<char>(r.pick(2) ? 0xFF : r.pick(256));
            std::memset(bytes.data() + from, fill, len);
            how = std::to_string(len) + " bytes set at " + std::to_string(from);
            break;
        }
        }
        SCOPED_TRACE("damaged copy: " + how);
        qwrtest::WriteFile(r.folder() + "/damaged.qwax", bytes);
        const bool index_program = r.pick(3) == 0;
        const std::string idcode = std::to_string(1 + r.pick(r.signals().size() + 1));
        const qwrtest::ChildResult res =
            index_program ? cgitest::RunTool(kIndexTool, {{"QUERY_STRING", "filename=damaged.qwax"},
                                                          {"QWAX_DATA_ROOT", r.folder()}},
                                             60)
                          : AskSignal(r.folder(), "damaged.qwax", idcode);
        SCOPED_TRACE(index_program ? "index program" : "signal program, index " + idcode);
        ASSERT_TRUE(res.exited) << "ended by signal " << res.signal << "\n" << res.err.substr(0, 4000);
        EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err.substr(0, 4000);
        EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err.substr(0, 4000);
        JsonValue doc;
        std::size_t at = 0;
        ASSERT_TRUE(cgitest::JsonReader::Parse(res.out, doc, &at))
            << "not JSON at byte " << at << ": " << res.out.substr(0, 2000);
        ASSERT_EQ(doc.kind, JsonValue::Kind::object);
        if (doc.Find("error")) {
            EXPECT_NE(res.status, 0) << res.out.substr(0, 2000);
            continue;
        }
        EXPECT_EQ(res.status, 0) << res.out.substr(0, 2000);
        if (index_program) {
            ASSERT_NE(doc.Find("signals"), nullptr) << res.out.substr(0, 2000);
            continue;
        }
        // A complete document: the arrays hold as many elements as the count.
        const JsonValue* signal = doc.Find("signal");
        ASSERT_NE(signal, nullptr) << res.out.substr(0, 2000);
        const JsonValue* count = doc.Find("value_count");
        ASSERT_NE(count, nullptr);
        ASSERT_TRUE(signal->Find("t") && signal->Find("y")) << res.out.substr(0, 2000);
        EXPECT_EQ(std::to_string(signal->Find("t")->items.size()), count->text);
        EXPECT_EQ(signal->Find("y")->items.size(), signal->Find("t")->items.size());
    }
}

TEST(SignalRandom, DocumentsShowWhatWasWritten) {
    const uint64_t rounds = EnvNumber("QWR_SIGNAL_RANDOM_ROUNDS", 4);
    const uint64_t first = EnvNumber("QWR_SIGNAL_RANDOM_SEED", 1);
    const uint64_t damaged = EnvNumber("QWR_SIGNAL_RANDOM_DAMAGED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round r(seed);
        const bool written = r.write();
        SCOPED_TRACE(r.trace());
        if (!written) continue;
        CheckSound(r);
        CheckDamaged(r, static_cast<unsigned>(damaged));
        if (HasFailure() && !std::getenv("QWR_SIGNAL_RANDOM_ALL")) break;  // one seed's failures at a time
    }
}

}  // namespace
