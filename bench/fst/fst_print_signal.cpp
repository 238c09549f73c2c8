// The FST reader's side of the one-signal CGI row of road_bench: prints one
// signal of an FST file as qwaxLoadSignal prints one of a qwax file (a JSON
// text with the signal's times and values), so that both programs can be
// timed end to end, process start included.
//
//   fst_print_signal FILE.fst HANDLE
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fstapi.h"

namespace {

struct Signal {
    std::vector<uint64_t> times;
    std::string values;               // each value's text, one after the other
    std::vector<size_t> value_ends;   // where each value's text ends in `values`
};

void Take(Signal* s, uint64_t time, const unsigned char* value, size_t len) {
    s->times.push_back(time);
    s->values.append(reinterpret_cast<const char*>(value), len);
    s->value_ends.push_back(s->values.size());
}

void OnChange(void* data, uint64_t time, fstHandle, const unsigned char* value) {
    size_t len = 0;
    while (value[len] != 0) ++len;
    Take(static_cast<Signal*>(data), time, value, len);
}

void OnChangeVarlen(void* data, uint64_t time, fstHandle, const unsigned char* value, uint32_t len) {
    Take(static_cast<Signal*>(data), time, value, len);
}

void PutJsonText(FILE* out, const char* p, size_t n) {
    std::fputc('"', out);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '"' || c == '\\') {
            std::fputc('\\', out);
            std::fputc(c, out);
        } else if (c < 0x20) {
            std::fprintf(out, "\\u%04x", c);
        } else {
            std::fputc(c, out);
        }
    }
    std::fputc('"', out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fst_print_signal FILE.fst HANDLE\n");
        return 2;
    }
    const long handle = std::strtol(argv[2], nullptr, 10);
    void* ctx = fstReaderOpen(argv[1]);
    if (ctx == nullptr || handle < 1) {
        std::fprintf(stderr, "fst_print_signal: cannot open %s\n", argv[1]);
        return 1;
    }
    Signal s;
    fstReaderClrFacProcessMaskAll(ctx);
    fstReaderSetFacProcessMask(ctx, static_cast<fstHandle>(handle));
    fstReaderIterBlocks2(ctx, &OnChange, &OnChangeVarlen, &s, nullptr);
    std::printf("{\"filename\":");
    PutJsonText(stdout, argv[1], std::string(argv[1]).size());
    std::printf(",\"handle\":%ld,\"start\":%" PRIu64 ",\"end\":%" PRIu64 ",\"value_count\":\"%zu\",\"signal\":{\"t\":[",
                handle, static_cast<uint64_t>(fstReaderGetStartTime(ctx)),
                static_cast<uint64_t>(fstReaderGetEndTime(ctx)), s.times.size());
    for (size_t i = 0; i < s.times.size(); ++i) std::printf(i ? ",%" PRIu64 : "%" PRIu64, s.times[i]);
    std::printf("],\"y\":[");
    size_t from = 0;
    for (size_t i = 0; i < s.value_ends.size(); ++i) {
        if (i) std::fputc(',', stdout);
        PutJsonText(stdout, s.values.data() + from, s.value_ends[i] - from);
        from = s.value_ends[i];
    }
    std::printf("]}}\n");
    fstReaderClose(ctx);
    return 0;
}
