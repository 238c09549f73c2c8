// The sweep statistics table of a finished 1.x file: for each sweep number,
// its condition, a list of (name, value) text pairs. The header's aux_off
// points at it: u32 size (the file's byte order), then size bytes:
//
//   4 bytes not read, u32 record count, the records. Record i is sweep i
//   (kept to 16 bits): 1 byte not read, u8 pair count n, then n pairs of
//   texts, each a u8 length and that many bytes (its NUL included; a length
//   of 0 is an absent text).
//
// The table is read once at open into a hash of the 1.x reader data; the
// texts are interned for the process. A sweep var of the tree carries its
// sweep's pairs and a summary text during its tree callback.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file/qwrData.h"
#include "file/qwrDisk.h"
#include "file/sidetables.h"
#include "file/vfd.h"
#include "qwaxTreeCB.h"
#include "qwrSideTables.h"
#include "sys/byteorder.h"
#include "sys/cursor.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/permstring.h"

namespace {

constexpr size_t kSummarySize = 1024;
// The summary of the last sweep var read (the next one overwrites it).
char g_summary[kSummarySize];

uint64_t SweepOff(const qwrData& d) { return qwrData::Off(d.hdr.aux_off); }

void FreeArrays(qwrSweepStatElem& e) {
    qwrFree(e.first);
    qwrFree(e.second);
    e.first = e.second = nullptr;
}

// One text of a pair: a NUL-terminated copy of its bytes (cut at the first
// NUL; a text stored without one ends where its length ends), or absent.
bool ReadText(qwrCursor& cur, std::string* out, bool* present) {
    const uint8_t len = cur.u8();
    *present = len != 0;
    out->clear();
    if (len == 0) return cur.ok();
    const auto* at = reinterpret_cast<const char*>(cur.here());
    if (!cur.skip(len)) return false;
    out->assign(at, strnlen(at, len));
    return true;
}

// Appends to the summary while it has room; a longer summary is cut.
void Append(size_t* used, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(size_t* used, const char* format, ...) {
    if (*used >= kSummarySize - 1) return;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(g_summary + *used, kSummarySize - *used, format, ap);
    va_end(ap);
    if (n > 0) *used = std::min(kSummarySize - 1, *used + static_cast<size_t>(n));
}

const char* Text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

bool qwrDisk::IsThereSweepStatTbl() {
    if (data == nullptr) return false;
    if (data->has_sweep_tbl) return true;
    if (SweepOff(*data) == 0) return false;
    data->has_sweep_tbl = 1;
    return true;
}

qwaxRC qwrDisk::ReadSweepStatInfo() {
    if (data == nullptr || data->FileStatus() != 0 || !IsThereSweepStatTbl()) return 0;
    if (const qwaxRC rc = InitializeSweepStatTbl(); rc != 0) {
        sysWarn("ReadSweepStatInfo(): Failed to allocate qze offset table.\n");
        return rc;
    }
    return ReadSweepStatFile();
}

qwaxRC qwrDisk::InitializeSweepStatTbl() {
    if (data == nullptr) return -1;
    qwrData& d = *data;
    if (d.sweep_tbl.Exists()) return 0;
    d.sweep_region = sysVmOpen("qwrStrVm");
    if (d.sweep_region == nullptr) {
        sysWarn("InitializeSweepHT(): Memory is exhausted.\n");
        return -3;
    }
    if (d.sweep_tbl.Make("qwrSweepPool", "qwrDisk::InitializeSweepStatTbl", 2048, 2) != 0) {
        sysVmClose(d.sweep_region);
        d.sweep_region = nullptr;
        sysWarn("InitializeSweepStatHT(): Memory is exhausted.\n");
        return -3;
    }
    return 0;
}

qwaxRC qwrDisk::ReadSweepStatFile() {
    if (data == nullptr) return -1;
    qwrData& d = *data;
    const uint32_t order = d.hdr.byte_order;
    uint8_t raw[4];
    const uint64_t off = SweepOff(d);
    uint32_t size = 0;
    if (off <= INT64_MAX - 4 && vfdPreadExact(d.data_fd, raw, sizeof raw, static_cast<int64_t>(off)))
        size = qwrLoadU32(raw, order);
    if (size == 0) {
        sysWarn("ReadSweepStatFile(): Failed to read sweep info, ");
        sysWarn("offset error.\n");
        return -1;
    }
    qwaxRC rc = -1;
    uint8_t* buf = nullptr;
    if (vfdLseek(d.data_fd, static_cast<int64_t>(off + 4), SEEK_SET) >= 0) {
        errno = 0;
        buf = qwrside::ReadAll(d.data_fd, size, "qwrDisk::ReadSweepStatFile", &rc);
    }
    if (buf == nullptr) {
        if (rc == -3) {
            sysWarn("ReadSweepStatFile(): Failed to read prop stat file, ");
        } else {
            const int err = errno;
            sysWarn("ReadSweepStatFile(): Failed to read sweep info.\n");
            sysWarn("ReadSweepStatFile(): Failure reason: %s.\n", err != 0 ? sysStrError(err) : "unknown error");
        }
        return -1;
    }
    qwrCursor cur(buf, size, order);
    cur.skip(4);
    const uint32_t count = cur.u32();
    std::vector<std::string> texts;
    std::vector<const char*> first, second;
    bool ok = cur.ok();
    // Every record takes at least two bytes, so a damaged count ends with the data.
    for (uint32_t i = 0; ok && i < count; ++i) {
        cur.skip(1);
        const uint8_t n = cur.u8();
        texts.assign(size_t{n} * 2, std::string());
        first.assign(n, nullptr);
        second.assign(n, nullptr);
        for (unsigned k = 0; ok && k < n; ++k) {
            bool has1 = false, has2 = false;
            ok = ReadText(cur, &texts[2 * k], &has1) && ReadText(cur, &texts[2 * k + 1], &has2);
            first[k] = has1 ? texts[2 * k].c_str() : nullptr;
            second[k] = has2 ? texts[2 * k + 1].c_str() : nullptr;
        }
        ok = ok && cur.ok();
        if (!ok) break;
        qwrSweepStatElem rec{};
        rec.sweep_num = static_cast<uint16_t>(i);
        rec.pair_count = n;
        rec.first = first.data();
        rec.second = second.data();
        qwrSweepStatElem* entry = nullptr;
        if (ProbeAndCreateSweepStatElemInHT(&rec, &entry) == QWR_SIDE_NO_ENTRY) {
            sysWarn("ReadSweepStatFile(): Error occurs while processing.\n");
            qwrFree(buf);
            return -1;
        }
    }
    qwrFree(buf);
    if (!ok) {
        sysWarn("ReadSweepStatFile(): sweep statistic table is corrupted.\n");
        return -1;
    }
    return 0;
}

qwaxRC qwrDisk::ProbeAndCreateSweepStatElemInHT(qwrSweepStatElem* record, qwrSweepStatElem** entry) {
    *entry = nullptr;
    if (data == nullptr || record == nullptr || !data->sweep_tbl.Exists()) return QWR_SIDE_NO_ENTRY;
    qwrSweepStatTbl& tbl = data->sweep_tbl;
    if (qwrSweepStatElem* e = tbl.Find(*record)) {
        *entry = e;
        sysWarn("ProbeAndCreateSweepStatElemInHT(): sweep condition(%d) is duplicated. Ignored.\n",
                static_cast<int>(record->sweep_num));
        return QWR_SIDE_FOUND;
    }
    qwrSweepStatElem key{};
    key.sweep_num = record->sweep_num;
    bool created = false;
    qwrSweepStatElem* e = tbl.Probe(key, &created);
    if (e == nullptr) {
        sysWarn("ProbeAndCreateQzeOffsetInHT(): Failed to create an entry.\n");
        return QWR_SIDE_NO_ENTRY;
    }
    e->pair_count = record->pair_count;
    // A sweep without pairs keeps an entry without arrays.
    if (record->pair_count != 0) {
        const size_t bytes = size_t{record->pair_count} * sizeof(const char*);
        e->first = static_cast<const char**>(qwrMalloc(bytes, "qwrDisk::ProbeAndCreateSweepStatElemInHT"));
        e->second = static_cast<const char**>(qwrMalloc(bytes, "qwrDisk::ProbeAndCreateSweepStatElemInHT"));
        if (e->first == nullptr || e->second == nullptr) {
            FreeArrays(*e);
            tbl.Remove(key);
            return QWR_SIDE_NO_ENTRY;
        }
        for (uint32_t k = 0; k < record->pair_count; ++k) {
            e->first[k] = sysPermString(record->first[k]);
            e->second[k] = sysPermString(record->second[k]);
        }
    }
    *entry = e;
    return QWR_SIDE_CREATED;
}

qwaxRC qwrDisk::ProbeSweepStatElemInHT(qwrSweepStatElem* key, qwrSweepStatElem** entry) {
    *entry = nullptr;
    if (data == nullptr || key == nullptr) return QWR_SIDE_CREATED;
    *entry = data->sweep_tbl.Find(*key);
    return *entry != nullptr ? QWR_SIDE_FOUND : QWR_SIDE_CREATED;
}

void qwrDisk::CleanUpSweepStatTbl() {
    if (data == nullptr) return;
    qwrData& d = *data;
    d.sweep_tbl.Release([](qwrSweepStatElem& e) { FreeArrays(e); });
    if (d.sweep_region != nullptr) sysVmClose(d.sweep_region);
    d.sweep_region = nullptr;
}

// ---- sweep vars of the tree -------------------------------------------------------------------

qwaxRC qwrDisk::ReadVarExtraInf_Sweep(unsigned sweep_idcode, qwaxTreeCBDataVar& var) {
    if (data == nullptr || !data->sweep_tbl.Exists()) return -1;
    qwrSweepStatElem key{};
    key.sweep_num = static_cast<uint16_t>(sweep_idcode);
    qwrSweepStatElem* e = nullptr;
    if (ProbeSweepStatElemInHT(&key, &e) != QWR_SIDE_FOUND) return QWR_SIDE_CREATED;
    auto* inf = static_cast<qwaxSweepVarInf*>(qwrCalloc(1, sizeof(qwaxSweepVarInf), "qwrDisk::ReadVarExtraInf_Sweep"));
    const uint16_t count = static_cast<uint16_t>(e->pair_count);
    if (inf != nullptr && count != 0) {
        inf->pairs = static_cast<qwaxMultiSweepCondition*>(
            qwrMalloc(size_t{count} * sizeof(qwaxMultiSweepCondition), "qwrDisk::ReadVarExtraInf_Sweep"));
        if (inf->pairs == nullptr) {
            qwrFree(inf);
            inf = nullptr;
        }
    }
    if (inf == nullptr) {
        sysWarn("Memory is exhausted.\n");
        sysWarn("It failed to allocate an extra_inf for a sweepvariable.\n");
        return -3;
    }
    inf->count = count;
    size_t used = 0;
    g_summary[0] = 0;
    for (uint16_t k = 0; k < count; ++k) {
        inf->pairs[k] = qwaxMultiSweepCondition{e->first[k], e->second[k]};
        const char* name = Text(e->first[k]);
        const char* value = Text(e->second[k]);
        if (k != 0) {
            Append(&used, "%s%s%s%s", ",", name, "=", value);
        } else if (key.sweep_num != 0) {
            Append(&used, "%s%s%d%s%s%s%s", Text(var.name), "__swp#", static_cast<int>(key.sweep_num), "::", name, "=",
                   value);
        } else {
            Append(&used, "%s%s%s%s%s", Text(var.name), "::", name, "=", value);
        }
    }
    inf->summary = g_summary;
    var.extra_inf = inf;
    return QWR_SIDE_FOUND;
}

void qwrDisk::FreeVarExtraInf_Sweep(qwaxTreeCBDataVar& var) {
    auto* inf = static_cast<qwaxSweepVarInf*>(var.extra_inf);
    if (inf == nullptr) return;
    qwrFree(inf->pairs);
    qwrFree(inf);
    var.extra_inf = nullptr;
}
