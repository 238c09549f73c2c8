// The per-file debug log.
#include "sys/debuglog.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "sys/logfile.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {
// Writes a reader's numbered debug log and gathers gate data for it. The constructor opens the
// file and writes the header; Print formats a message and passes it to WriteLine, which repeats it
// on standard output when echo is on. FlushGateInfo turns the public PO and PI lists into one gate
// map entry, and the destructor prints that map before closing the file.
int g_nextLogNumber = 0;
const std::string kRule(87, '#');
}  // namespace

// The number is taken before the level is tested, so a silent log uses one up too and the file
// names can have gaps.
qwrDebugLog::qwrDebugLog(const char* dataFilePath, bool echo, int level)
    : dataFilePath_(dataFilePath ? dataFilePath : ""), logNumber_(g_nextLogNumber++), level_(level), echo_(echo) {
    if (level_ <= 0) return;
    char name[32];
    std::snprintf(name, sizeof name, "qwax.%05d.log", logNumber_);
    std::string path = std::string(sysGetLogDir()) + "/" + name;
    file_ = sysLogCreateFile(path.c_str());
    if (!file_) {
        sysWarn("Failed to open debug file(%s).\n", path.c_str());
        return;
    }
    std::fprintf(file_, "%s\n", kRule.c_str());
    std::fprintf(file_, "# %s : log primitive debug message of QWAX Reader\n", name);
    std::fputs("# This is for R&D to analyze when there are issues happening when QWAX reading\n", file_);
    std::fprintf(file_, "# The corresponding QWAX file is %s\n", dataFilePath_.c_str());
    std::fprintf(file_, "%s\n", kRule.c_str());
}

qwrDebugLog::~qwrDebugLog() {
    if (level_ > 0 && file_) {
        if (qwrMemoryAccountingOn()) qwrPrintMemoryUsage(file_);
        std::fputs("[QWAXGate Info] start\n", file_);
        // The map iterates in lexicographic order of the PO lists; PO list 3, 5 with two PIs
        // prints as "(3,5,) : 2".
        for (const auto& [pos, piCount] : gateMap_) {
            std::fputs("(", file_);
            for (int32_t po : pos) std::fprintf(file_, "%u,", static_cast<uint32_t>(po));
            std::fprintf(file_, ") : %u\n", piCount);
        }
        std::fprintf(file_, "Total khnr_compute_count = %llu\n", static_cast<unsigned long long>(computeCount));
        std::fputs("[QWAXGate Info] end\n", file_);
    }
    if (file_) std::fclose(file_);
}

void qwrDebugLog::WriteLine(const char* tag, const char* text) {
    if (level_ <= 0 || !file_) return;
    char tagPart[64];
    std::snprintf(tagPart, sizeof tagPart, "[%s]", tag ? tag : "");
    std::fputs(tagPart, file_);
    // No newline is added here, so the text must bring its own.
    std::fputs(text, file_);
    if (echo_) {
        std::fputs(tagPart, stdout);
        std::fputs(text, stdout);
    }
}

void qwrDebugLog::Print(int level, const char* tag, const char* fmt, ...) {
    // The separate test for level 0 keeps a switched-off log silent even when the message's own
    // level is 0 or negative.
    if (level_ < level || level_ <= 0 || !file_) return;
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    WriteLine(tag, text);
}

void qwrDebugLog::FlushGateInfo() {
    if (poList.empty()) return;
    if (gateLog && level_ >= 1) {
        std::string line = "PO {";
        for (int32_t po : poList) line += std::to_string(po) + ",";
        line += "}, PI {";
        for (int32_t pi : piList) line += std::to_string(pi) + ",";
        line += "}\n";
        WriteLine("GATE", line.c_str());
    }
    // A repeated PO list replaces its earlier count. Order matters in the key: 1, 2 and 2, 1 are
    // separate entries.
    gateMap_[poList] = static_cast<uint32_t>(piList.size());
    poList.clear();
    piList.clear();
}

int qwrDebugLog::GetPIArray(int** array, int* count) {
    if (!array || !count) return -1;
    *array = nullptr;
    *count = 0;
    if (piList.empty()) return 0;
    // The outputs are already null and 0 here, so a failed allocation leaves them that way.
    int* copy = static_cast<int*>(qwrCalloc(piList.size(), sizeof(int), "PI array"));
    if (!copy) {
        sysWarn("Unable to allocate memory for PI array\n");
        return -3;
    }
    std::memcpy(copy, piList.data(), piList.size() * sizeof(int));
    *array = copy;
    *count = static_cast<int>(piList.size());
    return 0;
}
