// The smallest client of the installed library: prints a waveform file's
// facts, its signals (one line each: path and idcode) and the value changes
// of one signal (the idcode given, else the first signal of the hierarchy).
//
// Usage: print_waveform FILE [IDCODE]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qwaxTreeCB.h"
#include "qwrObject.h"
#include "qwrQWAXInfo.h"
#include "qwrVCIterOne.h"

namespace {

// Carried from callback to callback through the client_data pointer. scopes is the stack of
// currently open scopes, outermost first, and first_idcode stays -1 until a variable has been
// seen.
struct Signals {
    std::string separator;
    std::vector<std::string> scopes;
    int first_idcode = -1;
};

// The record's real type depends on the callback type, so each case casts only after the switch
// has chosen it. Other types are ignored, and each call returns 1.
char PrintSignal(qwaxTreeCBType type, void* client_data, void* record) {
    Signals& signals = *static_cast<Signals*>(client_data);
    switch (type) {
        case QWAX_TCB_SCOPE: {
            const char* name = static_cast<qwaxTreeCBDataScope*>(record)->name;
            // A null name still pushes an empty entry, so that the matching upscope pops this
            // scope and not its parent.
            signals.scopes.emplace_back(name ? name : "");
            break;
        }
        case QWAX_TCB_UPSCOPE:
            if (!signals.scopes.empty()) signals.scopes.pop_back();
            break;
        case QWAX_TCB_VAR: {
            const auto* var = static_cast<qwaxTreeCBDataVar*>(record);
            std::string path;
            // Each scope is followed by the separator: with scopes top and cpu, separator "." and
            // variable clk, the line shows top.cpu.clk.
            for (const std::string& scope : signals.scopes) path += scope + signals.separator;
            std::printf("  %s%s #%d\n", path.c_str(), var->name ? var->name : "", var->idcode);
            if (signals.first_idcode < 0) signals.first_idcode = var->idcode;
            break;
        }
        default: break;
    }
    return 1;
}

void PrintValue(qwrVCIterOne* iter, const unsigned char* value) {
    if (value == nullptr) {
        std::printf("(none)");
        return;
    }
    switch (iter->qwrGetBytesPerBit()) {
        case QWAX_BYTES_PER_BIT_1B:  // one byte per bit
            // Each byte is an index into "01xz", so 2 prints x. A byte of 4 or more prints ?
            // instead of indexing past the text.
            for (unsigned i = 0; i < iter->qwrGetBitSize(); ++i) std::putchar(value[i] < 4 ? "01xz"[value[i]] : '?');
            break;
        case QWAX_BYTES_PER_BIT_4B: {
            float real;
            // Copying the bytes avoids assuming that value is aligned for a float.
            std::memcpy(&real, value, sizeof real);
            std::printf("%g", static_cast<double>(real));
            break;
        }
        case QWAX_BYTES_PER_BIT_8B: {
            double real;
            std::memcpy(&real, value, sizeof real);
            std::printf("%g", real);
            break;
        }
        default:
            for (unsigned i = 0; i < iter->qwrGetByteCount(); ++i) std::printf("%02x", value[i]);
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [IDCODE]\n", argv[0]);
        return 2;
    }
    char* path = argv[1];

    qwrQWAXInfo info{};
    if (qwrObject::qwrGetQWAXInfo(path, info) != 0) {
        std::fprintf(stderr, "%s: not a readable waveform file\n", path);
        return 1;
    }
    // The precisions cap how many bytes are read from each text, so a field without a NUL within
    // that length still ends.
    std::printf("version %.4s, scale unit %.20s, simulated %.32s by %.64s\n", info.version, info.scale_unit,
                info.sim_date, info.sim_version);
    // H is widened before the shift, as shifting a 32-bit value by 32 is undefined. H = 1 and L =
    // 5 give 4294967301.
    const unsigned long long min_time = (static_cast<unsigned long long>(info.min_xtag.H) << 32) | info.min_xtag.L;
    const unsigned long long max_time = (static_cast<unsigned long long>(info.max_xtag.H) << 32) | info.max_xtag.L;
    std::printf("time %llu to %llu, %u signals in %u trees\n", min_time, max_time, info.var_count, info.tree_count);

    qwrObject* object = qwrObject::qwrOpen3(path);
    if (object == nullptr) return 1;

    Signals signals;
    signals.separator.assign(info.scope_separator, strnlen(info.scope_separator, sizeof info.scope_separator));
    std::printf("signals:\n");
    // Has to run before the idcode is chosen, because the callback fills in first_idcode.
    object->qwrReadScopeVarTree2(&PrintSignal, &signals);

    const int idcode = argc > 2 ? std::atoi(argv[2]) : signals.first_idcode;
    // The signal is listed first, then loaded, and only then are its count and iterator requested.
    object->qwrAddToSignalList(idcode, nullptr, nullptr);
    object->qwrLoadSignals();
    const unsigned count = object->qwrGetVCCount(idcode);
    std::printf("signal #%d: %u value changes\n", idcode, count);
    if (qwrVCIterOne* iter = object->qwrCreateVCTrvsHdl(idcode)) {
        for (unsigned i = 0; i < count; ++i) {
            qwaxXTag time{0, 0};
            unsigned char* value = nullptr;
            iter->qwrGetXTag(&time);
            iter->qwrGetVC(&value);
            std::printf("  %llu ", (static_cast<unsigned long long>(time.H) << 32) | time.L);
            PrintValue(iter, value);
            std::printf("\n");
            // A nonzero result ends the walk even if fewer than count changes were printed.
            if (iter->qwrGotoNextVC() != 0) break;
        }
        // The iterator is released while the object it came from is still open.
        iter->qwrFree();
    }
    object->qwrClose();
    return 0;
}
