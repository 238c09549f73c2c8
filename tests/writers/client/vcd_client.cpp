// A converter of a waveform file into a whole VCD file, built over the
// exported headers (include/) alone: the library writes the declarations
// through its VCD tree writer, this program the value section through the
// same output.
//
//   qwr_vcd_client IN OUT.vcd [FLAGS]
//
// FLAGS: the conversion record's option bits (default 0x80). Exit status 0,
// or 1 with a message on standard error.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qwax2vcd.h"
#include "qwaxTreeCB.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"

namespace {

struct Change {
    uint64_t time;
    int idcode;
    std::string text;  // the value as a VCD value change of the var, without its identifier
};

// The text of one value: a real, one bit, or a vector of bits.
std::string ValueText(const unsigned char* v, unsigned bytes, int bytes_per_bit) {
    if (bytes_per_bit == QWAX_BYTES_PER_BIT_8B && bytes >= 8) {
        double d = 0;
        std::memcpy(&d, v, sizeof d);
        char text[64];
        std::snprintf(text, sizeof text, "r%.17g ", d);
        return text;
    }
    if (bytes_per_bit == QWAX_BYTES_PER_BIT_4B && bytes >= 4) {
        float f = 0;
        std::memcpy(&f, v, sizeof f);
        char text[64];
        std::snprintf(text, sizeof text, "r%.9g ", static_cast<double>(f));
        return text;
    }
    static const char kBits[] = "01xz";
    std::string bits;
    for (unsigned i = 0; i < bytes; ++i) bits += v[i] < 4 ? kBits[v[i]] : 'x';
    return bytes == 1 ? bits : "b" + bits + " ";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qwr_vcd_client IN OUT.vcd [FLAGS]\n");
        return 1;
    }
    qwrObject* obj = qwrObject::qwrOpen3(argv[1]);
    if (obj == nullptr) {
        std::fprintf(stderr, "qwr_vcd_client: cannot open %s\n", argv[1]);
        return 1;
    }
    qwax2vcdArgRec rec{};
    rec.flags = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)) : QWAX2VCD_KEEP_ESCAPE;
    obj->qwrRegisterQwax2vcdArgRec(&rec);
    if (obj->OpenVcd(argv[2], 0) != 0) return 1;
    obj->qwrSetTreeCBFunc(&qwrObject::WriteTreeInVcdFmt, obj);
    if (obj->qwrReadTree() != 0) {
        std::fprintf(stderr, "qwr_vcd_client: the hierarchy cannot be read\n");
        return 1;
    }

    // The value section: every var's changes, in time order.
    const int max = obj->qwrGetMaxVarIdcode();
    for (int id = 1; id <= max; ++id) obj->qwrAddToSignalList(id, nullptr, nullptr);
    if (obj->qwrLoadSignals() != 0) {
        std::fprintf(stderr, "qwr_vcd_client: the signals cannot be loaded\n");
        return 1;
    }
    std::vector<Change> changes;
    for (int id = 1; id <= max; ++id) {
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
        if (h == nullptr) continue;
        const unsigned bytes = h->qwrGetByteCount();
        const int bpb = h->qwrGetBytesPerBit();
        const unsigned count = obj->qwrGetVCCount(id);
        for (unsigned i = 0; i < count; ++i) {
            qwaxXTag t{0, 0};
            unsigned char* v = nullptr;
            if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || v == nullptr) break;
            changes.push_back({(uint64_t{t.H} << 32) | t.L, id, ValueText(v, bytes, bpb)});
            if (h->qwrGotoNextVC() != 0) break;
        }
        h->qwrFree();
    }
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.time < b.time; });
    bool first = true;
    uint64_t now = 0;
    for (const Change& c : changes) {
        if (first || c.time != now) {
            char line[32];
            std::snprintf(line, sizeof line, "#%" PRIu64 "\n", c.time);
            obj->WriteCharsToVcdBuf(line);
            first = false;
            now = c.time;
        }
        char id[8] = {};
        QwaxIdcodeToVcdIdcode(c.idcode, id);
        std::string line = c.text + id + "\n";
        obj->WriteCharsToVcdBuf(line.data());
    }
    obj->CloseVcd();
    qwax2vcdReleaseArgRec(&rec);
    obj->qwrClose();
    return 0;
}
