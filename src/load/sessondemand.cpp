// Load on demand by session, for files of format 2.0-2.2. Once a client has
// enabled it, the moves of an iterator that carry an idcode array load, for
// the iterator's var and the array's vars, the sessions needed to reach the
// target time. Every chain block is a session here: the chain block index of
// a chain record is the session index of its run. Each var keeps the range of
// sessions it has loaded (qwrVarLoadedSessions) and a load reads only the runs
// that widen it.
//
// Enabling decompresses every chain block once and keeps its bytes, so the
// chain walks of later moves never decompress a chain block again; a walk
// reads them through one scan buffer. The runs a walk collects are read in
// file order by the whole-file value-change reader.
#include <algorithm>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "file/opendata.h"
#include "file/qwrData20.h"
#include "file/scanbuf.h"
#include "load/load_internal.h"
#include "qwrSession.h"
#include "sys/messages.h"

using namespace qwrload;

namespace {

// The chain blocks the file's block directory lists.
uint32_t ChainBlkCount(const qwrData20& d) {
    return std::min<uint32_t>(d.flush_hdr.total_vc_chain_blk_count, d.vc_chain_blk_layouts.read_count);
}

qwrNavDBState* SessState(qwrRealObject& self) {
    if (self.Gen() != qwrFileGen::V2x || self.data20 == nullptr || !self.data20->navdb) return nullptr;
    qwrNavDBState* st = self.data20->navdb.get();
    return st->sess_lod_enabled ? st : nullptr;
}

// One chain record of the short form: its mask, delta log offset and run offset.
struct ChainRec {
    uint64_t delta = 0;
    uint64_t run = 0;
};

// Reads the record at chain offset off through the kept chain blocks. A
// chain block outside the file, a width code 3 in a 32-bit reader (message
// given) or a failed read: non-zero.
qwaxRC ReadChainRec(qwrRealObject& self, qwrNavDBState& st, bool w64, uint64_t off, const char* maskMsg,
                    const char* offMsg, ChainRec& rec) {
    qwrScanBuf* sb = st.sess_sbuf;
    const uint64_t blk = off >> sb->blk_shift;
    if (blk >= st.sess_chain_blks.size()) {
        sysWarn("VC chain offset out of the chain blocks.\n");
        return -1;
    }
    if (const qwaxRC rc = self.RestoreDcmpBlk(sb, static_cast<uint32_t>(blk), static_cast<uint32_t>(off & sb->blk_mask),
                                              0, st.sess_chain_blks[blk]);
        rc != 0)
        return rc;
    uint8_t mask = 0;
    if (const qwaxRC rc = self.ReadOneByte(sb, &mask); rc != 0) return rc;
    if (!w64 && (mask & 3) == 3) {
        sysWarn("%s", maskMsg);
        return -1;
    }
    if (!w64 && ((mask >> 2) & 3) == 3) {
        sysWarn("%s", offMsg);
        return -1;
    }
    if (const qwaxRC rc = self.ReadOldChainField(sb, mask & 3, rec.delta); rc != 0) return rc;
    if (const qwaxRC rc = self.ReadOldChainField(sb, (mask >> 2) & 3, rec.run); rc != 0) return rc;
    // A record links only backwards.
    if (rec.delta > off) {
        sysWarn("%s", maskMsg);
        return -1;
    }
    return 0;
}

// The loaded session range of a var while a load widens it.
struct Range {
    bool has = false;
    uint32_t lo = 0, hi = 0;
    // This walk passed over a run inside the view window below lo: a run
    // before the window would leave a hole in the range.
    bool gap = false;
};

Range RangeOf(const qwrVar* var) {
    Range r;
    r.has = qwrVarLoadedSessions(var, r.lo, r.hi);
    return r;
}

struct Run {
    uint64_t off;
    qwrVar* var;
};

// The var of an idcode, or null (a debug line for an unknown one).
qwrVar* VarOf(qwrRealObject& self, unsigned i, int idcode) {
    qwrVar* var = idcode < 0 ? nullptr : self.qwrDisk::GetVarPtrByVarIdcode(idcode);
    if (var == nullptr) self.qwrDBGPrintf("_LoadVCBySessionIdx: (sig_arr[%u] = %d) is an invalid idcode.\n", i, idcode);
    return var;
}

template <bool W64>
qwaxRC LoadSession(qwrRealObject& self, uint32_t S, unsigned count, int* const idcodes, qwrVar* own) {
    const char* name = W64 ? "_LoadVCBySessionIdx_Off64" : "_LoadVCBySessionIdx_Off32";
    if (self.IsRTDReadMode()) {
        sysWarn("KXW doesn't support in %s().\n", name);
        sysCnlAssert(__FILE__, __LINE__);
        return -1;
    }
    qwrNavDBState* st = SessState(self);
    if (st == nullptr) return -1;
    qwrData20& d = *self.data20;
    qwrSyncControlGuard lock(&self);
    qwrScanBuf* vcbuf = nullptr;
    if (const qwaxRC rc = self.GetVCScanBuf(0, &vcbuf); rc != 0 || vcbuf == nullptr) return rc != 0 ? rc : -1;
    if (const qwaxRC rc = self.ReadMaxStartVCChainLogUOff(); rc != 0) return rc;
    const uint32_t dsChainBlks = d.flush_hdr.ds_vc_chain_blk_cnt;
    const uint32_t shift = st->sess_sbuf->blk_shift;
    const std::string maskMsg = std::string("VC chain mask error in ") + name + "().\n";

    // The walk: the newest chain position of every var first.
    std::vector<Run> heap, collected;
    std::unordered_map<qwrVar*, Range> ranges;
    try {
        heap.reserve(static_cast<size_t>(count) + 1);
        for (unsigned i = 0; i <= count; ++i) {
            qwrVar* var = i < count ? (idcodes != nullptr ? VarOf(self, i, idcodes[i]) : nullptr) : own;
            if (var == nullptr || IsComputedVarOfComputedFile(&self, var) || (var->inf & kLoaded) != 0) continue;
            if (ranges.count(var) != 0) continue;  // listed twice
            uint64_t off = 0;
            if (self.GetVarMaxStartChainOff(var, 0, off) != 0 || off == 0 || (off >> shift) < dsChainBlks) continue;
            if (!W64 && off > 0xFFFFFFFFu) {
                sysWarn("%s", maskMsg.c_str());
                return -1;
            }
            ranges.emplace(var, RangeOf(var));
            heap.push_back(Run{off, var});
        }
    } catch (const std::bad_alloc&) {
        sysCnlAssert(__FILE__, __LINE__);
        return -3;
    }
    if (heap.empty()) return 0;
    auto below = [](const Run& a, const Run& b) { return a.off < b.off; };
    std::make_heap(heap.begin(), heap.end(), below);

    uint32_t wlo = 0, whi = 0xFFFFFFFFu;
    const bool window = self.IsViewWindowOn();
    self.GetViewWindowBlkRange(wlo, whi);
    self.qwrBusyOn("QWAX Reader: decompressing data ...\n");
    auto fail = [&](qwaxRC rc) {
        self.qwrBusyOff();
        return rc;
    };
    // Chain positions only fall, so a walk reads at most one record per
    // position of the chain area.
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), below);
        const Run top = heap.back();
        heap.pop_back();
        ChainRec rec;
        if (const qwaxRC rc = ReadChainRec(self, *st, W64, top.off, maskMsg.c_str(), maskMsg.c_str(), rec); rc != 0) {
            self.qwrBusyOff();
            ReportReaderError(0, "Failed to decompress.\n", kUserAdvice, __FILE__, __LINE__);
            return rc;
        }
        const uint32_t c = static_cast<uint32_t>(top.off >> shift);
        qwrVar* var = top.var;
        Range& r = ranges[var];
        const bool redundant = self._CheckRedundanSessionIdx(c);
        const uint64_t b = rec.run >> vcbuf->blk_shift;
        bool collect = false, follow = true;
        // The session rule: runs of the sessions between the loaded range
        // and S, and the newest run before S (its value holds at S's start).
        auto bySession = [&]() {
            if (redundant) return;
            if (!r.has) {
                if (c <= S) {
                    r = Range{true, c, c};
                    collect = true;
                }
            } else if (r.hi < S) {
                if (r.hi < c && c <= S) collect = true;
                if (c <= r.hi) r.hi = S;
            } else if (S <= r.lo && c < r.lo && (c >= S || r.lo >= S)) {
                r.lo = c;
                collect = true;
            }
        };
        if (!window || (b >= wlo && b <= whi)) {
            bySession();
            if (window && !collect && !redundant && r.has && c < r.lo) r.gap = true;
        } else if (b < wlo) {
            // The value at the window's start, taken once per var, and only
            // when every run of the window below the range was taken: older
            // runs of the window are read first, by a later move.
            if ((var->inf & kBeforeWindow) == 0 && !redundant && !(r.gap && c < r.lo)) {
                bool held = false;
                if (!r.has)
                    r = Range{true, c, c};
                else if (r.lo <= c && c <= r.hi)
                    held = true;
                else if (c < r.lo)
                    r.lo = c;
                if (!held) {
                    var->inf |= kBeforeWindow;
                    collect = true;
                }
            }
            follow = false;
        }
        if (collect) {
            try {
                collected.push_back(Run{rec.run, var});
            } catch (const std::bad_alloc&) {
                sysWarn("%s", maskMsg.c_str());
                sysCnlAssert(__FILE__, __LINE__);
                return fail(-1);
            }
        }
        if (follow && rec.delta != 0) {
            const uint64_t prev = top.off - rec.delta;
            if ((prev >> shift) >= dsChainBlks) {
                heap.push_back(Run{prev, var});
                std::push_heap(heap.begin(), heap.end(), below);
            }
        }
        if (heap.size() % 4 == 0 && self.qwrBusyGetUserAbort() != 0) {
            // Nothing was read: no range widens.
            sysWarn("Abort decompressing data ...\n");
            return fail(89);
        }
    }
    self.qwrBusyOff();

    // The runs in file order; a var's range widens once all its runs are in.
    std::sort(collected.begin(), collected.end(), [](const Run& a, const Run& b) { return a.off < b.off; });
    std::unordered_map<qwrVar*, uint32_t> pending;
    for (const Run& run : collected) ++pending[run.var];
    auto widen = [&]() {
        for (auto& [var, r] : ranges)
            if (r.has && pending[var] == 0) qwrVarSetLoadedSessions(var, r.lo, r.hi);
    };
    // A var whose runs were read only in part cannot say which are in memory:
    // it is unloaded whole, to be read again by a later move.
    auto dropPartial = [&]() {
        for (auto& [var, left] : pending) {
            if (left == 0) continue;
            (void)self.qwrDisk::UnloadIncoreVarVCList(var);
            qwrVarForgetLoadedSessions(var);
        }
    };
    self.qwrBusyOn("QWAX Reader: decompressing and reading value changes ...\n");
    const qwaxXTag zero{0, 0};
    for (size_t i = 0; i < collected.size(); ++i) {
        const Run& run = collected[i];
        const qwaxRC rc = self.ReadVCByBlkIdxBlkOff(run.var, static_cast<uint32_t>(run.off >> vcbuf->blk_shift),
                                                    static_cast<uint32_t>(run.off & vcbuf->blk_mask), 0, 0, zero, zero, 0);
        if (rc != 0) {
            self.qwrBusyOff();
            ReportReaderError(0, "Failed to read value change.\n", kUserAdvice, __FILE__, __LINE__);
            widen();
            dropPartial();
            return rc;
        }
        --pending[run.var];
        const size_t left = collected.size() - i - 1;
        if (left != 0 && left % 4 == 0 && self.qwrBusyGetUserAbort() != 0) {
            self.qwrBusyOff();
            sysWarn("Abort decompressing and reading value changes ...\n");
            widen();
            dropPartial();
            return 89;
        }
    }
    self.qwrBusyOff();
    widen();
    return 0;
}

template <bool W64>
qwaxRC NextSession(qwrRealObject& self, qwrVar* var, unsigned int* session, bool forward) {
    const char* name = W64 ? "_GetNextSessionIdx_Off64" : "_GetNextSessionIdx_Off32";
    qwrNavDBState* st = SessState(self);
    if (st == nullptr || var == nullptr || session == nullptr) return -1;
    Range r = RangeOf(var);
    if (!r.has || (var->inf & kLoaded) != 0) return -1;
    qwrData20& d = *self.data20;
    qwrSyncControlGuard lock(&self);
    if (const qwaxRC rc = self.ReadMaxStartVCChainLogUOff(); rc != 0) return rc;
    const uint32_t shift = st->sess_sbuf->blk_shift;
    const uint32_t dsChainBlks = d.flush_hdr.ds_vc_chain_blk_cnt;
    uint64_t off = 0;
    if (self.GetVarMaxStartChainOff(var, 0, off) != 0 || off == 0 || (off >> shift) < dsChainBlks) return -1;
    const std::string maskMsg = std::string("VC chain mask error in ") + name + "().\n";
    const std::string offMsg = std::string(W64 ? "VC chain mask error in " : "VC cahin mask error in ") + name + "().\n";
    bool found = false;
    uint32_t s = forward ? r.hi : r.lo;
    for (;;) {
        ChainRec rec;
        if (const qwaxRC rc = ReadChainRec(self, *st, W64, off, maskMsg.c_str(), offMsg.c_str(), rec); rc != 0) {
            ReportReaderError(0, "Failed to decompress.\n", kUserAdvice, __FILE__, __LINE__);
            return rc;
        }
        const uint32_t c = static_cast<uint32_t>(off >> shift);
        if (!self._CheckRedundanSessionIdx(c)) {
            if (forward) {
                if (c <= r.hi) break;
                s = c;
                found = true;
            } else if (c < r.lo) {
                *session = c;
                return 0;
            }
        }
        // The chain ends at a record of no delta or before the chain blocks
        // that are followed.
        if (rec.delta == 0) break;
        off -= rec.delta;
        if ((off >> shift) < dsChainBlks) break;
    }
    if (!found) return -1;
    *session = s;
    return 0;
}

}  // namespace

qwaxRC qwrRealObject::qwrEnableLoadOnDemand() {
    if (IsVrtl()) return VrtlNotSupported();
    if (Gen() != qwrFileGen::V2x || data20 == nullptr || !data20->navdb) return -1;
    qwrData20& d = *data20;
    qwrNavDBState& st = *d.navdb;
    if (st.sess_lod_enabled) return -1;
    // Later formats load on demand through their navigation database; their
    // chain records are not of the short form read here.
    if (d.version >= 23) {
        sysWarn("qwrEnableLoadOnDemand: this QWAX file loads on demand through its navigation database.\n");
        return -1;
    }
    qwrSyncControlGuard lock(this);
    const uint32_t n = ChainBlkCount(d);
    std::vector<std::vector<uint8_t>> blks;
    std::vector<const qwrSession*> sessions;
    try {
        blks.resize(n);
        for (const qwrSession* s = GetCoreSessionList(0); s != nullptr; s = s->next) sessions.push_back(s);
    } catch (const std::bad_alloc&) {
        sysCnlAssert(__FILE__, __LINE__);
        return -3;
    }
    qwrScanBuf* sb = nullptr;
    if (const qwaxRC rc = AllocScanBuf(&sb, QWR_SBUF_TYPE_VC_CHAIN); rc != 0) return rc;
    sb->stream = QWR_SBUF_STREAM_VC_CHAIN;
    sb->no_cache = 1;
    for (uint32_t i = 0; i < n; ++i) {
        SetBlkIdxBlkOff(sb, i, 0, 0);
        qwaxRC rc = DecompressBlk(sb);
        if (rc == 0) {
            try {
                blks[i] = KeepDcmpBlk(sb);
            } catch (const std::bad_alloc&) {
                rc = -3;
            }
        }
        if (rc != 0) {
            ReportReaderError(0, "Failed to decompress.\n", kUserAdvice, __FILE__, __LINE__);
            FreeScanBuf(&sb);
            return rc;
        }
    }
    st.sess_chain_blks = std::move(blks);
    st.sess_arr = std::move(sessions);
    st.sess_sbuf = sb;
    st.sess_lod_enabled = true;
    return 0;
}

unsigned int qwrRealObject::_GetSessionIdxByXTag(uint2& xtag) {
    qwrNavDBState* st = SessState(*this);
    if (st == nullptr || st->sess_arr.empty()) return 0;
    const uint64_t t = (uint64_t{xtag.H} << 32) | xtag.L;
    const auto& a = st->sess_arr;
    // The last session that starts at or before the time; 0 before them all.
    auto it = std::upper_bound(a.begin(), a.end(), t,
                               [](uint64_t v, const qwrSession* s) { return v < U64Of(s->start_xtag); });
    return it == a.begin() ? 0u : static_cast<unsigned int>(it - a.begin() - 1);
}

qwaxRC qwrRealObject::_LoadVCBySessionIdx_Off32(unsigned int session, unsigned int count, int* const idcodes,
                                                qwrVar* var) {
    return LoadSession<false>(*this, session, count, idcodes, var);
}

qwaxRC qwrRealObject::_LoadVCBySessionIdx_Off64(unsigned int session, unsigned int count, int* const idcodes,
                                                qwrVar* var) {
    return LoadSession<true>(*this, session, count, idcodes, var);
}

qwaxRC qwrRealObject::_GetNextSessionIdx(qwrVar* var, unsigned int* session, char forward) {
    if (var == nullptr || data20 == nullptr || IsComputedVarOfComputedFile(this, var)) return -1;
    return LoadUses64BitOffsets() ? _GetNextSessionIdx_Off64(var, session, forward) : _GetNextSessionIdx_Off32(var, session, forward);
}

qwaxRC qwrRealObject::_GetNextSessionIdx_Off32(qwrVar* var, unsigned int* session, char forward) {
    return NextSession<false>(*this, var, session, forward != 0);
}

qwaxRC qwrRealObject::_GetNextSessionIdx_Off64(qwrVar* var, unsigned int* session, char forward) {
    return NextSession<true>(*this, var, session, forward != 0);
}

bool qwrRealObject::IsSessionLoadOnDemandOn() { return SessState(*this) != nullptr; }
