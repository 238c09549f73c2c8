// A whole qwaxgen file of event vars with event data, as the event, relation
// and index run tests use it: an event stream, an event var, a relation var
// and index vars of a 4-byte field, a 0-byte field and a field without a
// valid size; opened through the public open with the indexed fields made as
// the field-type stream would make them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "decode/decode_fixture.h"
#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwaxgen_events.h"
#include "qwaxgen_recordings.h"
#include "qwaxgen_sidetables.h"
#include "qwaxgen_tree.h"
#include "qwrEventData.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/test_support.h"
#include "tree/fieldtypes.h"
#include "vcmem/vc_container.h"

namespace eventtest {

using namespace qwaxgen;
using qwaxgen::EventVcRecord;

constexpr uint32_t kStream = 1, kEvent = 2, kRelation = 3, kIndex4 = 4, kIndex0 = 5, kNoExtra = 6;
constexpr int kField4 = 900, kField0 = 901, kFieldBad = 902;

inline char Quiet(qwaxTreeCBType, void*, void*) { return 0; }
inline uint64_t U64(const qwaxXTag& t) { return (uint64_t{t.H} << 32) | t.L; }

struct Elem {
    uint64_t t;
    Bytes v;
    uint32_t seq;
};

// A file of one event stream (idcode 1, no dense fields), an event var, a
// relation var, index vars of a 4-byte and of a 0-byte field, and one of a
// field without size; event data of ids 0 .. n-1.
class EventVcFile {
public:
    explicit EventVcFile(uint32_t order = kHostOrder, VcFileOptions o = {}) : file_(Header20(2, order)), opts_(o) {
        file_.header().fixed().set(hdr_fixed::has_extend_close, 1);
        file_.header().extend_close().set(hdr_xclose::enable_bcn_pattern, 1);
        TreeBuilder t;
        t.scope("top");
        auto var = [&](const char* name, uint32_t id, uint16_t dt, Emit extra) {
            Var v;
            v.name = name;
            v.type = 38;
            v.idcode = id;
            v.dtidcode = dt;
            v.extra = std::move(extra);
            t.var(v);
        };
        var("s", kStream, 302, ExtraEventStream({}, {}));
        var("e", kEvent, 302, ExtraEventStream({}, {}));
        var("r", kRelation, 303, ExtraEventRelation(1, "rel"));
        var("i4", kIndex4, 304, ExtraEventIndex(kField4, true));
        var("i0", kIndex0, 304, ExtraEventIndex(kField0, true));
        var("ibad", kNoExtra, 304, ExtraEventIndex(kFieldBad, true));
        t.up();
        WriteTrees(file_, {t.build()});
        file_.header().flush().set(hdr_flush::event_tree_enable, 1);
    }
    ~EventVcFile() { Close(); }
    EventVcFile(const EventVcFile&) = delete;
    EventVcFile& operator=(const EventVcFile&) = delete;

    uint32_t order() const { return file_.header().order(); }
    Header20& header() { return file_.header(); }
    VcFileBuilder& vc() {
        if (!vc_) vc_ = std::make_unique<VcFileBuilder>(file_, opts_);
        return *vc_;
    }
    VcContext ctx() { return vc().context(); }

    // Events: entries[i] true: event i is stored (at time begin[i]); false:
    // announced, not written yet.
    void Events(const std::vector<bool>& stored, const std::vector<uint64_t>& begin) {
        vc().add_string("label");  // every event's label
        vc().finish();
        std::vector<EventRecord> recs;
        for (size_t i = 0; i < stored.size(); ++i) {
            if (!stored[i]) continue;
            EventRecord r;
            r.id = static_cast<int64_t>(i);
            r.begin = begin[i];
            r.owner = kStream;
            recs.push_back(r);
        }
        const bool ext = TreeFormat::Of(file_.header()).extend_idcode_mask;
        const PlainEventArea a = MakePlainEventArea(recs, order(), ext);
        Header20& h = file_.header();
        h.close().set(hdr_close::event_file_uoff, file_.append(a.bytes));
        h.flush().set(hdr_flush::total_event_data_blk_count, 0);
        std::vector<int64_t> entries;
        size_t k = 0;
        for (bool s : stored) entries.push_back(s ? a.positions[k++] : -1);
        h.close().set(hdr_close::event_off_file_uoff, file_.append(MakeEventOffsetStream(entries, h)));
        h.close().set(hdr_close::event_count, entries.size());
    }
    // Vars whose value changes take their events' times.
    void WriteBack(const std::vector<uint64_t>& idcodes) {
        std::vector<StreamDeltaRecord> recs;
        for (uint64_t id : idcodes) recs.push_back({id, 0, 5, false});
        file_.header().extend_close().set(hdr_xclose::ext_off0, file_.append(EncodeStreamDelta(recs, order(), false)));
    }

    void Open(VCCTNRType kind) {
        path_ = dir_.file("events.qwax");
        file_.write(path_);
        obj_ = qwrRealOf(qwrObject::qwrOpen3(path_.data()));
        ASSERT_NE(obj_, nullptr);
        dectest::InstallVcLists(*obj_, vc(), kind);
        ASSERT_EQ(obj_->qwrReadScopeVarTree2(Quiet, nullptr), 0);
        // The indexed fields, as the field-type stream would give them.
        ASSERT_EQ(obj_->PrepareFieldCreation(), 0);
        for (auto [id, size] : {std::pair{kField4, 4}, {kField0, -4}, {kFieldBad, -2}}) {
            qwrFieldTypeMap* e = obj_->CreateFieldTypeMap(id);
            ASSERT_NE(e, nullptr);
            e->base = 7;
            e->elem_size = size;
        }
    }
    void Close() {
        if (obj_) obj_->qwrClose();
        obj_ = nullptr;
    }
    qwaxRC Load(int id) {
        if (obj_->qwrAddToSignalList(id, nullptr, nullptr) != 0) return -100;
        return obj_->qwrLoadSignals();
    }
    qwrRealObject* obj() { return obj_; }
    qwrVar* var(int id) { return obj_->GetVarPtrByVarIdcode(id); }

    // The (time, value) pairs a handle walks: n value bytes each.
    std::vector<std::pair<uint64_t, Bytes>> Walk(int idcode, size_t n) {
        std::vector<std::pair<uint64_t, Bytes>> out;
        qwrVCIterOne* h = obj_->qwrCreateVCTrvsHdl(idcode);
        if (!h) return out;
        do {
            qwaxXTag t{0, 0};
            unsigned char* v = nullptr;
            if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || !v) break;
            out.emplace_back(U64(t), Bytes(v, v + n));
        } while (out.size() < 100000 && h->qwrGotoNextVC() == 0);
        h->qwrFree();
        return out;
    }

    // The stored elements of the var's runs (values as stored, s bytes).
    std::vector<Elem> Stored(int idcode) {
        std::vector<Elem> out;
        qwrVar* v = var(idcode);
        const qwrIVCContainer* t = obj_->GetQwaxVCContainer();
        for (qwrVCMemHdr* b = t->GetVarHeadVCMemHdr(v); b; b = t->GetNextVCMemHdrRaw(b)) {
            const uint64_t e = qwrVCMemElemSize(b->pattern_style, v->byte_count, false);
            const qwrVCMemLayout L = qwrVCMemComputeLayout(b, e);
            EXPECT_TRUE(L.ok);
            if (!L.ok) break;
            for (uint32_t i = 0; i < b->vc_elem_count; ++i) {
                uint2 x{0, 0};
                EXPECT_EQ(qwrVCMemReadXTag(b, qwrVCMemXTagArea(b, L), L.time_width, i, &x), 0);
                const unsigned char* p = qwrVCMemValAt(b, L, i);
                const uint32_t seq = L.seq_width >= 4 ? qwrVCLoad32(qwrVCMemSeqAt(b, L, i)) : 0;
                out.push_back({(uint64_t{x.H} << 32) | x.L, Bytes(p, p + e), seq});
            }
        }
        return out;
    }
    // Nodes of the var's container and their (count, start, close).
    struct Node {
        uint32_t count;
        uint64_t start, close;
    };
    std::vector<Node> Nodes(int idcode) {
        std::vector<Node> out;
        qwrVar* v = var(idcode);
        const qwrIVCContainer* t = obj_->GetQwaxVCContainer();
        if (!v || !v->vc_container) return out;
        std::vector<qwrVCCNode*> nodes;
        t->VisitAllNodes(
            static_cast<qwrVCCtnr*>(v->vc_container),
            [](unsigned, qwrVCCNode* n, int, void* d) {
                static_cast<std::vector<qwrVCCNode*>*>(d)->push_back(n);
                return 0;
            },
            &nodes);
        for (qwrVCCNode* n : nodes)
            out.push_back({t->GetNodeVCCount(n), U64(t->GetNodeStartXTag(n)), U64(t->GetNodeCloseXTag(n))});
        return out;
    }

private:
    qwrtest::TempDir dir_;
    File20 file_;
    VcFileOptions opts_;
    std::unique_ptr<VcFileBuilder> vc_;
    std::string path_;
    qwrRealObject* obj_ = nullptr;
};

}  // namespace eventtest
