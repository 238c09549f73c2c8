// Helpers of the tests that draw dumps from a seed and read them back: the
// number of rounds and the first seed from the environment, and the bytes the
// reader hands out for a value of a parsed dump. Header-only, over qwaxgen.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qwaxgen.h"

namespace qwrtest {

// The decimal number in the environment variable name, or fallback where it
// is unset or empty.
inline uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    return std::strtoull(v, nullptr, 10);
}

// The bytes the reader hands out for a dump value: scalar and bus bits as
// codes 0, 1, 2 = x, 3 = z, leftmost bit first; a real as its double.
inline std::vector<uint8_t> DumpValueBytes(const qwaxgen::VcdSignal& s, const qwaxgen::VcdChange& c) {
    if (s.real) {
        std::vector<uint8_t> v(sizeof(double));
        std::memcpy(v.data(), &c.real, sizeof(double));
        return v;
    }
    std::vector<uint8_t> v;
    for (char b : qwaxgen::VcdBits(c.bits, s.width)) v.push_back(b == '1' ? 1 : b == 'x' ? 2 : b == 'z' ? 3 : 0);
    return v;
}

// How large a random dump is drawn: min_signals + [0, signal_span) signals
// and [0, time_span) times. The default is a small dump.
struct DumpSize {
    unsigned min_signals = 2;
    unsigned signal_span = 6;
    unsigned time_span = 61;
};

// The text of a random dump: 2-7 signals of random kinds (or as many as size
// says), 0-60 times, each signal changing at a time with some chance,
// sometimes two or three times at once.
inline std::string RandomDumpText(std::mt19937_64& rng, const DumpSize& size = {}) {
    auto pick = [&](uint64_t n) { return static_cast<uint64_t>(rng() % n); };
    const unsigned nsig = size.min_signals + static_cast<unsigned>(pick(size.signal_span));
    std::vector<unsigned> widths(nsig);
    std::vector<int> kinds(nsig);  // 0 scalar, 1 2-state bus, 2 4-state bus, 3 real
    std::string text = "$timescale 1ns $end\n$scope module top $end\n";
    for (unsigned i = 0; i < nsig; ++i) {
        kinds[i] = static_cast<int>(pick(4));
        const std::string code = "s" + std::to_string(i);
        switch (kinds[i]) {
        case 0: widths[i] = 1; text += "$var wire 1 " + code + " w" + code + " $end\n"; break;
        case 3: widths[i] = 64; text += "$var real 64 " + code + " r" + code + " $end\n"; break;
        default:
            widths[i] = pick(8) == 0 ? 300 + static_cast<unsigned>(pick(200)) : 2 + static_cast<unsigned>(pick(40));
            text += "$var reg " + std::to_string(widths[i]) + " " + code + " b" + code + " $end\n";
        }
    }
    text += "$upscope $end\n$enddefinitions $end\n";
    auto value = [&](unsigned i) {
        const std::string code = "s" + std::to_string(i);
        switch (kinds[i]) {
        case 0: return std::string(1, "01xz"[pick(6) < 5 ? pick(2) : 2 + pick(2)]) + code;
        case 3: return "r" + std::to_string(static_cast<int64_t>(pick(20001)) - 10000) + ".5 " + code;
        default: {
            std::string b = "b";
            for (unsigned k = 0; k < widths[i]; ++k) b += (kinds[i] == 1 || pick(8) != 0) ? "01"[pick(2)] : "xz"[pick(2)];
            return b + " " + code;
        }
        }
    };
    static const uint64_t bases[] = {0, 7, (uint64_t{1} << 32) - 300, (uint64_t{1} << 32) + 5, uint64_t{3} << 40};
    uint64_t t = bases[pick(5)];
    const unsigned ntimes = static_cast<unsigned>(pick(size.time_span));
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
    return text;
}

// The form a round writes its dump in: format 2.minor, byte order,
// compression method, value changes per session (0: one session) and the
// largest value kept inline in a chain record (none below 2.3).
struct DumpForm {
    uint8_t minor = 3;
    uint32_t order = qwaxgen::kHostOrder;
    unsigned method = 0;
    uint64_t session_changes = 0;
    unsigned inline_max = 0;
    bool old() const { return minor < 3; }

    // Each axis drawn in turn from rng; a session holds 1 to max_session
    // changes in two rounds of three.
    static DumpForm Draw(std::mt19937_64& rng, uint64_t max_session) {
        static const uint32_t orders[] = {qwaxgen::kHostOrder, qwaxgen::kReversedOrder, qwaxgen::kHalfSwapOrder};
        DumpForm f;
        f.minor = static_cast<uint8_t>(rng() % 5);
        f.order = orders[rng() % 3];
        f.method = static_cast<unsigned>(rng() % 6);
        f.session_changes = rng() % 3 == 0 ? 0 : 1 + rng() % max_session;
        f.inline_max = f.old() ? 0 : static_cast<unsigned>(rng() % 15);
        return f;
    }

    // The conversion options of this form, in blocks of 16 KiB.
    qwaxgen::FromVcdOptions options() const {
        qwaxgen::FromVcdOptions o;
        o.blocks.order = order;
        o.blocks.method = method;
        o.blocks.block_size = 0x4000;
        o.session_changes = session_changes;
        o.inline_max = inline_max;
        o.version = std::make_pair(uint8_t{2}, minor);
        return o;
    }
};

inline std::ostream& operator<<(std::ostream& os, const DumpForm& a) {
    return os << "2." << int(a.minor) << " order " << std::hex << a.order << std::dec << " method " << a.method
              << " per-session " << a.session_changes << " inline " << a.inline_max;
}

// Damages bytes inside one stored block of a file image, drawing from rng:
// cuts the image at a place inside the block, or flips 1-4 of its bytes with
// random masks. Returns what was done, for the failure's trace.
inline std::string DamageInsideBlock(std::string& bytes, const qwaxgen::BlockLayout& b, std::mt19937_64& rng,
                                     bool cut) {
    std::string what;
    if (cut) {
        const uint64_t at = b.offset + rng() % std::max<uint32_t>(b.length, 1);
        bytes.resize(std::min<uint64_t>(at, bytes.size()));
        return "cut at " + std::to_string(at);
    }
    for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) {
        const uint64_t at = b.offset + rng() % std::max<uint32_t>(b.length, 1);
        if (at >= bytes.size()) continue;
        const uint8_t mask = static_cast<uint8_t>(1 + rng() % 255);
        bytes[at] = static_cast<char>(bytes[at] ^ mask);
        what += " flip " + std::to_string(at) + "^" + std::to_string(mask);
    }
    return what;
}

// The split value-change files 1..splits of a set: fill(b, f) writes file
// f's sessions, each file is encoded against the header h, and the chain-log
// entries the data file keeps for the split files are added to entries.
inline std::vector<qwaxgen::Bytes> BuildSplitFiles(
    const qwaxgen::Header20& h, const qwaxgen::VcFileOptions& opts, unsigned splits,
    const std::function<void(qwaxgen::VcFileBuilder&, unsigned)>& fill,
    std::vector<std::pair<uint32_t, qwaxgen::ChainLogEntry>>& entries) {
    std::vector<qwaxgen::Bytes> images;
    for (unsigned f = 1; f <= splits; ++f) {
        qwaxgen::File20 scratch(h);
        qwaxgen::VcFileBuilder b(scratch, opts);
        fill(b, f);
        b.finish();
        images.push_back(qwaxgen::EncodeSplitVcFile(h, scratch, b));
        for (const auto& e : qwaxgen::SplitChainLogEntries(b, static_cast<uint8_t>(f))) entries.push_back(e);
    }
    return images;
}

// The span of a converted dump: its first session's start to its last
// session's close, or the dump's first and last times when it has no sessions.
inline std::pair<uint64_t, uint64_t> ConvertedSpan(const qwaxgen::VcdConversion& conv, const qwaxgen::VcdDump& dump) {
    if (!conv.session_times.empty()) return {conv.session_times.front().first, conv.session_times.back().second};
    return {dump.first_time, dump.last_time};
}

}  // namespace qwrtest
