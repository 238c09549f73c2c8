// The per-file debug log of a reader object: a numbered text file
// "qwax.NNNNN.log" in the log directory with tagged lines, switched on by the
// QWR_ENABLE_DEBUG_LOG level, and the gate information collected while
// computed signals are evaluated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class qwrDebugLog {
public:
    // Takes the next log number of the process (the first is 0). With a level
    // above 0 creates the log file (earlier content replaced) and writes its
    // header; a file that cannot be created is reported once with
    // "Failed to open debug file(%s).\n" and the log stays silent.
    qwrDebugLog(const char* dataFilePath, bool echo, int level);
    // Writes the accounting table (when accounting is on) and the gate summary
    // into an open log, then closes it.
    ~qwrDebugLog();
    qwrDebugLog(const qwrDebugLog&) = delete;
    qwrDebugLog& operator=(const qwrDebugLog&) = delete;

    // Writes "[tag]" and the formatted text (at most 2,047 characters) when
    // the log's level is at least level; echoed to standard output when echo
    // is on.
    void Print(int level, const char* tag, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
    // With PO idcodes collected: writes them and the PI idcodes (tag "GATE",
    // level 1) while the gate-log switch is on, records the PI count of this
    // PO list in the gate map, and empties both lists.
    void FlushGateInfo();
    // Copies the PI list into a new array (tag "PI array") that the caller
    // frees with qwrFree. 0; -1 for a null argument; -3 with "Unable to
    // allocate memory for PI array\n". An empty list gives null and 0.
    int GetPIArray(int** array, int* count);

    int LogNumber() const { return logNumber_; }
    int Level() const { return level_; }
    bool IsOpen() const { return file_ != nullptr; }

    // Gate information, filled by the evaluation of computed signals.
    std::vector<int32_t> poList;
    std::vector<int32_t> piList;
    unsigned char gateLog = 0;  // set only while the dependent PIs are asked for
    uint64_t computeCount = 0;  // printed in the summary at the end

private:
    void WriteLine(const char* tag, const char* text);

    std::string dataFilePath_;
    int logNumber_;
    std::map<std::vector<int32_t>, uint32_t> gateMap_;  // PO list -> PI count
    int level_;
    bool echo_;
    FILE* file_ = nullptr;
};
