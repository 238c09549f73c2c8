// Helpers of the event tests: a file with event stream vars, one session and
// string values, to which the event areas are added, opened through the open
// sequence with its hierarchy read (so the streams' dense fields are known),
// and a table of field forms standing for the file's field types.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decode/events.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "qwaxgen.h"
#include "qwaxgen_events.h"
#include "qwrEventData.h"
#include "support/test_support.h"

namespace eventtest {

using namespace qwaxgen;

// Field types of the tests (idcode -> element size, string, packed).
inline const std::map<int, qwrEventFieldForm>& Forms() {
    static const std::map<int, qwrEventFieldForm> forms = {
        {100, {4, 0, 0}},  {101, {2, 0, 0}},  {102, {8, 0, 0}},  {103, {8, 1, 0}},
        {104, {12, 1, 1}}, {105, {-4, 0, 0}}, {106, {0, 0, 0}},  {107, {-2, 0, 0}},
        {108, {4, 1, 0}},  {7000, {4, 0, 0}},
    };
    return forms;
}
inline qwaxRC TestForm(qwrDisk*, int idcode, qwrEventFieldForm* out) {
    const auto it = Forms().find(idcode);
    if (it == Forms().end()) return -1;
    *out = it->second;
    return 0;
}

inline Bytes Le(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}

// A file under construction. Stream vars get idcodes 1, 2, ... in the order
// given; one plain wire var follows them.
class EventFile {
public:
    explicit EventFile(uint32_t order = kHostOrder, Header20 h = Header20()) : file_([&] {
        h.set_order(order);
        return h;
    }()) {}

    File20& gen() { return file_; }
    Header20& header() { return file_.header(); }
    uint32_t order() const { return file_.header().order(); }

    // The hierarchy, one session and the string values (indexes in order).
    void base(const std::vector<std::vector<uint32_t>>& streams, const std::vector<std::string>& strings) {
        TreeBuilder t;
        t.scope("top");
        uint64_t id = 1;
        for (const auto& fields : streams) {
            Var v;
            v.name = "s" + std::to_string(id);
            v.type = 38;
            v.idcode = id++;
            v.dtidcode = 302;
            v.extra = ExtraEventStream(std::vector<uint32_t>(fields.begin(), fields.end()),
                                       std::vector<bool>(fields.size(), false));
            t.var(v);
        }
        wire_ = id;
        t.var("w", kVarWire, id);
        t.up();
        WriteTrees(file_, {t.build()});
        VcFileBuilder b(file_);
        b.begin_session(0, 100);
        b.end_session();
        for (const std::string& s : strings) b.add_string(s);
        b.finish();
        header().flush().set(hdr_flush::event_tree_enable, 1);
    }
    uint64_t wire() const { return wire_; }
    // The file codes idcodes of width code 0 in 8 bytes.
    bool ext() const { return TreeFormat::Of(file_.header()).extend_idcode_mask; }

    // Plain event data area of the records: their positions.
    std::vector<int64_t> plain(const std::vector<EventRecord>& recs) {
        const PlainEventArea a = MakePlainEventArea(recs, order(), ext());
        header().close().set(hdr_close::event_file_uoff, file_.append(a.bytes));
        header().flush().set(hdr_flush::total_event_data_blk_count, 0);
        return a.positions;
    }
    // Block event data area.
    void blocks(const std::vector<std::vector<EventRecord>>& blocks) {
        header().close().set(hdr_close::event_file_uoff, file_.append(MakeBlockEventArea(blocks, header(), ext())));
        header().flush().set(hdr_flush::total_event_data_blk_count, blocks.size());
    }
    // The offset area and the event count (default: the entry count).
    void offsets(const std::vector<int64_t>& entries, size_t perBlock = 0, bool wholeStream = false) {
        header().close().set(hdr_close::event_off_file_uoff,
                             file_.append(MakeEventOffsetStream(entries, header(), perBlock)));
        header().close().set(hdr_close::event_count, entries.size());
        header().flush().set(hdr_flush::cmpr_flags, wholeStream ? 4 : 0);
    }
    void counts(const Bytes& area) { header().close().set(hdr_close::event_max_delta_uoff, file_.append(area)); }

    // Writes and opens the file, reads its hierarchy and installs the
    // field forms: the open's result.
    qwaxRC open() {
        path_ = dir_.file("events.qwax");
        file_.write(path_);
        return reopen();
    }
    qwaxRC reopen() {
        disk_.reset();
        disk_ = std::make_unique<qwrDisk>(path_.c_str(), 0, nullptr, 0, 1);
        if (disk_->openRC != 0) return disk_->openRC;
        const qwaxRC rc = disk_->ReadTree();
        if (rc != 0) return rc;
        disk_->data20->events->field_form = TestForm;
        return 0;
    }
    qwrDisk& disk() { return *disk_; }
    qwrData20& data() { return *disk_->data20; }
    const std::string& path() const { return path_; }
    const qwrtest::TempDir& dir() const { return dir_; }
    uint64_t blockReads() const { return disk_->data20->blk_dcmp_by_stream[QWR_SBUF_STREAM_EVENT_DATA]; }
    void close() { disk_.reset(); }

private:
    qwrtest::TempDir dir_;
    File20 file_;
    std::string path_;
    std::unique_ptr<qwrDisk> disk_;
    uint64_t wire_ = 0;
};

// A file still being written, with event stream vars (idcodes 1, 2, ... in
// the order given, each with its dense field types), the string values and
// the event companions: one event id, unconfirmed, and an empty
// unfinished-events list.
class LiveEvents {
public:
    explicit LiveEvents(const std::vector<std::vector<uint32_t>>& streams = {{100}},
                        const std::vector<std::string>& strings = {"label"}, uint32_t order = kHostOrder)
        : h_(2, order) {
        h_.set_live(2, true);
        path_ = dir_.file("live.qwax");
        File20 f(h_);
        TreeBuilder t;
        t.scope("top");
        uint64_t id = 1;
        for (const auto& fields : streams) {
            Var v;
            v.name = "s" + std::to_string(id);
            v.type = 38;
            v.idcode = id++;
            v.dtidcode = 302;
            v.extra = ExtraEventStream(fields, std::vector<bool>(fields.size(), false));
            t.var(v);
        }
        t.up();
        TreeWriteOptions o;
        o.live = true;
        const WrittenTrees w = WriteTrees(f, {t.build()}, o);
        VcFileOptions vo;
        vo.live = true;
        VcFileBuilder b(f, vo);
        b.begin_session(0, 100);
        b.end_session();
        for (const std::string& s : strings) b.add_string(s);
        b.finish();
        f.header().flush().set(hdr_flush::event_tree_enable, 1);
        f.header().close().set(hdr_close::event_count, 1);
        h_ = f.header();
        WriteBytes(path_, f.build());
        b.write_companions(path_);
        WriteLiveTreeList(path_, h_, w.tree_list);
        if (access((path_ + kChainSuffix).c_str(), F_OK) != 0) WriteCompanion(path_, kChainSuffix, h_, Bytes{});
        WriteLockFile(path_);
        for (const char* empty : {".event_tree", ".field", ".call_stack", ".call_stack_data"})
            WriteCompanion(path_, empty, h_, Bytes{});
        WriteCompanion(path_, ".vcc_delta", h_, Bytes(12, 0));
        WriteCompanion(path_, ".event_vc_data", h_, Bytes{});
        WriteCompanion(path_, ".event_data_off", h_, EventOffsetEntries({-1}, order));
        WriteCompanion(path_, ".unfinish_event_data", h_, MakeUnfinishedEventList({}, order));
    }
    Header20& header() { return h_; }
    const std::string& path() const { return path_; }
    std::string lock() const { return LockFileName(path_); }

private:
    qwrtest::TempDir dir_;
    Header20 h_;
    std::string path_;
};

inline std::string Str(const char* s) { return s ? std::string(s) : std::string("<null>"); }

inline uint64_t U64(const uint2& t) { return (uint64_t{t.H} << 32) | t.L; }

}  // namespace eventtest
