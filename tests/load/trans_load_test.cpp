// Transaction streams loaded through the public calls: stream vars listed
// (slot 16) and loaded (slot 19), walked by a handle (slot 46) in begin-time
// order whichever node held each begin, their transactions asked by id
// (slots 63 and 278), unloaded, loaded again and closed; damaged runs fail
// the load and leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "record_file.h"
#include "decode/vc_trans.h"
#include "qwrTransInfo.h"

namespace {

using namespace qwaxgen;
using namespace recordtest;

// Attribute values in file form.
TransAttr IntAttr(uint32_t order, uint32_t v) { return {kInt, ByteWriter(order).word(v).take()}; }
TransAttr LongAttr(uint32_t order, uint64_t v) {
    return {kLong, ByteWriter(order).unit(v).take()};
}
TransAttr StrAttr(uint32_t order, uint32_t a, uint32_t b, uint32_t c) {
    return {kStr, ByteWriter(order).word(a).word(b).word(c).take()};
}
TransAttr RawAttr(std::string a, std::string b) { return {kRaw, ByteWriter().cstr(a).cstr(b).take()}; }

// The u32 at off of bytes in file form.
uint32_t WordAt(const Bytes& b, size_t off, uint32_t order) {
    for (uint32_t v = 0; v < 64; ++v)
        if (Bytes(b.begin() + off, b.begin() + off + 4) == ByteWriter(order).word(v).take()) return v;
    return 0xFFFFFFFFu;
}

// The strings of the files.
const std::vector<std::string> kStrings = {"zero", "read", "write", "child", "label-a", "label-b"};

// Checks one transaction's answer against the model.
void ExpectTrans(StreamFile& f, const TransModel& m, uint32_t id, uint32_t order, uint64_t fileMax) {
    SCOPED_TRACE("id " + std::to_string(id));
    const TransModel::Trans& w = m.trans.at(id);
    qwrTransInfo* info = nullptr;
    ASSERT_EQ(f.obj()->qwrGetTransInfo(id, info), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->trans_id, id);
    EXPECT_EQ(info->status, w.ended ? qwaxTransEnded : qwaxTransOpen);
    EXPECT_EQ(U64(info->begin_xtag), w.begin);
    EXPECT_EQ(U64(info->end_xtag), w.ended ? w.end : fileMax);
    EXPECT_STREQ(info->label, w.label < kStrings.size() ? kStrings[w.label].c_str() : "");
    ASSERT_EQ(info->attr_count, w.attrs.size());
    for (size_t i = 0; i < w.attrs.size(); ++i) {
        EXPECT_EQ(info->attr_handles[i], w.attrs[i].handle);
        const unsigned char* v = info->attr_values[i];
        const Bytes& s = w.attrs[i].stored;
        switch (w.attrs[i].handle) {
            case kInt: {
                uint32_t host = 0;
                std::memcpy(&host, v, 4);
                EXPECT_EQ(ByteWriter(order).word(host).take(), s);
                break;
            }
            case kLong: {
                uint64_t host = 0;
                std::memcpy(&host, v, 8);
                EXPECT_EQ(ByteWriter(order).unit(host).take(), s);
                break;
            }
            case kStr: {
                char* p[3];
                std::memcpy(p, v, sizeof p);
                for (int k = 0; k < 3; ++k) {
                    const uint32_t idx = WordAt(s, 4 * k, order);
                    EXPECT_STREQ(p[k], kStrings.at(idx).c_str());
                }
                break;
            }
            case kRaw: {
                char* p[2];
                std::memcpy(p, v, sizeof p);
                EXPECT_EQ(ByteWriter().cstr(p[0]).cstr(p[1]).take(), s);
                break;
            }
            default:
                break;
        }
    }
    ASSERT_EQ(info->relation_count, w.relations.size());
    for (size_t i = 0; i < w.relations.size(); ++i) {
        EXPECT_EQ(info->relation_handles[i], w.relations[i].first);
        EXPECT_EQ(info->related_trans_ids[i], w.relations[i].second);
    }
    int owner = 0;
    EXPECT_EQ(f.obj()->qwrFindTransOwner(id, owner), 0);
    EXPECT_EQ(owner, static_cast<int>(w.owner));
}

// ---- begins across nodes ----------------------------------------------------------------------

struct Across {
    uint8_t pattern;
    VCCTNRType kind;
};

class StreamWalk : public ::testing::TestWithParam<Across> {};

// Var 1 over four sessions: node B gives begins to A (one equal to a time
// of A), node C gives both its begins away (one before A's start and the
// file's minimum time, one to B), node D both to A and B: C and D leave the
// container. Var 2 has one node.
void BuildAcross(StreamFile& f, uint8_t pattern, TransModel& m) {
    const uint32_t o = f.order();
    f.Tree({1, 2});
    VcFileBuilder& b = f.vc();
    for (const std::string& s : kStrings) b.add_string(s);
    auto node = [&](uint32_t idcode, std::vector<TransRecord> recs) {
        m.apply(idcode, recs);
        b.add_node(idcode, VcSegment{{TransRun(pattern, recs)}});
    };
    b.begin_session(8, 100);
    node(1, {Begin(10, 1, 10, 4, {IntAttr(o, 7)}), Begin(20, 2, 15, 5), Begin(30, 3, 30),
             End(35, 1, 35, {LongAttr(o, 0x0102030405060708ull)})});
    node(2, {Begin(40, 100, 40, 1, {StrAttr(o, 1, 2, 3), RawAttr("x", "yz")})});
    b.end_session();
    b.begin_session(100, 200);
    node(1, {Begin(110, 4, 105), Begin(120, 5, 50), Begin(130, 6, 130), Begin(140, 7, 30), Relation(141, 2, 3, 6)});
    b.end_session();
    b.begin_session(200, 300);
    node(1, {Begin(210, 8, 5), Begin(220, 9, 150), Special(221, 8, {IntAttr(o, 9)}), Label(222, 9, 1)});
    b.end_session();
    b.begin_session(300, 400);
    node(1, {Begin(310, 10, 120), Begin(320, 11, 60), End(330, 11, 325)});
    b.end_session();
}

TEST_P(StreamWalk, BeginsLandInBeginTimeOrderAcrossNodes) {
    const Across p = GetParam();
    StreamFile f;
    TransModel m;
    BuildAcross(f, p.pattern, m);
    f.Open(p.kind);
    ASSERT_EQ(f.Load({1, 2}), 0);
    // Nodes C and D gave all their begins away.
    EXPECT_EQ(f.Nodes(1), 2u);
    const auto walk = f.Walk(1);
    std::vector<uint32_t> ids;
    std::vector<uint64_t> times;
    for (const auto& e : walk) {
        times.push_back(e.first);
        ids.push_back(e.second);
    }
    EXPECT_EQ(ids, m.walk_order(1));
    EXPECT_EQ(times, m.walk_times(1));
    EXPECT_EQ(ids, (std::vector<uint32_t>{8, 1, 2, 3, 7, 5, 11, 4, 10, 6, 9}));
    EXPECT_EQ(f.Walk(2), (std::vector<std::pair<uint64_t, uint32_t>>{{40, 100}}));
    // A begin before the file's first time lowers it.
    EXPECT_EQ(U64(*f.obj()->data20->min_xtag_ptr), 5u);
    const uint64_t fileMax = U64(*f.obj()->data20->max_xtag_ptr);
    for (const auto& [id, t] : m.trans) ExpectTrans(f, m, id, f.order(), fileMax);
    // Unknown ids.
    qwrTransInfo* info = reinterpret_cast<qwrTransInfo*>(1);
    EXPECT_EQ(f.obj()->qwrGetTransInfo(4242, info), 110);
    EXPECT_EQ(info, nullptr);
    int owner = 0;
    EXPECT_EQ(f.obj()->qwrFindTransOwner(4242, owner), 110);
    EXPECT_EQ(owner, -1);
}

// A transaction begun in one session is ended, given attributes,
// relations and a new label by records of the nodes of later sessions;
// one begun in the last session is still open at the file's end.
TEST(StreamLoad, RecordsOfLaterSessionsCompleteTheTransactionsOfEarlierOnes) {
    for (uint8_t pattern : {9, 28}) {
        SCOPED_TRACE(int(pattern));
        StreamFile f;
        const uint32_t o = f.order();
        TransModel m;
        f.Tree({1});
        VcFileBuilder& b = f.vc();
        for (const std::string& s : kStrings) b.add_string(s);
        auto node = [&](std::vector<TransRecord> recs) {
            m.apply(1, recs);
            b.add_node(1, VcSegment{{TransRun(pattern, recs)}});
        };
        b.begin_session(0, 100);
        node({Begin(10, 1, 10, 4, {IntAttr(o, 1)}), Begin(20, 2, 20), Begin(30, 3, 30)});
        b.end_session();
        b.begin_session(100, 200);
        // Each node holds a begin too: the frame reads no node whose count
        // of value changes is 0.
        node({End(110, 1, 105, {IntAttr(o, 2)}), Special(120, 2, {LongAttr(o, 7)}), Relation(121, 2, 5, 1),
              End(150, 2, 140), Label(151, 3, 5), Begin(160, 5, 160)});
        b.end_session();
        b.begin_session(200, 300);
        node({End(250, 3, 240), Begin(260, 4, 260, 0, {IntAttr(o, 3)})});
        b.end_session();
        f.Open(VCCTNR_FLEXIBLE);
        ASSERT_EQ(f.Load({1}), 0);
        EXPECT_EQ(f.Walk(1), (std::vector<std::pair<uint64_t, uint32_t>>{{10, 1}, {20, 2}, {30, 3}, {160, 5}, {260, 4}}));
        ASSERT_EQ(m.trans.size(), 5u);
        ASSERT_TRUE(m.trans.at(1).ended && m.trans.at(2).ended && m.trans.at(3).ended);
        ASSERT_FALSE(m.trans.at(4).ended || m.trans.at(5).ended);
        const uint64_t fileMax = U64(*f.obj()->data20->max_xtag_ptr);
        for (const auto& [id, t] : m.trans) ExpectTrans(f, m, id, o, fileMax);
    }
}

INSTANTIATE_TEST_SUITE_P(PatternsAndContainers, StreamWalk,
                         ::testing::Values(Across{9, VCCTNR_FLEXIBLE}, Across{28, VCCTNR_FLEXIBLE},
                                           Across{9, VCCTNR_AVL}, Across{28, VCCTNR_AVL}));

TEST(StreamLoad, AHandleThatDecodesNodesAsItWalksStepsOverTheNodesThatLeave) {
    for (VCCTNRType kind : {VCCTNR_FLEXIBLE, VCCTNR_AVL}) {
        SCOPED_TRACE(int(kind));
        StreamFile f;
        TransModel m;
        BuildAcross(f, 28, m);
        f.Open(kind);
        // Only the navigation records: the walk decodes node after node.
        // Begins that a later node gives to an earlier one land behind the
        // walk; the walk meets the rest in time order and steps over the
        // nodes that leave.
        qwaxXTag t{0, 0};
        ASSERT_EQ(f.obj()->qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(0), 0, nullptr, t), 0);
        const auto first = f.Walk(1);
        EXPECT_EQ(first, (std::vector<std::pair<uint64_t, uint32_t>>{{10, 1}, {15, 2}, {30, 3}, {130, 6}}));
        EXPECT_EQ(f.Nodes(1), 2u);
        // Everything is decoded now: a new walk meets every begin.
        std::vector<uint32_t> ids;
        for (const auto& e : f.Walk(1)) ids.push_back(e.second);
        EXPECT_EQ(ids, m.walk_order(1));
    }
}

// Decodes var 1's node that starts at start (null when gone).
qwaxRC DecodeNodeAt(StreamFile& f, uint64_t start) {
    qwrRealObject* o = f.obj();
    qwrVar* var = o->GetVarPtrByVarIdcode(1);
    const qwrIVCContainer* t = o->GetQwaxVCContainer();
    std::vector<qwrVCCNode*> nodes;
    t->VisitAllNodes(
        static_cast<qwrVCCtnr*>(var->vc_container),
        [](unsigned, qwrVCCNode* n, int, void* d) {
            static_cast<std::vector<qwrVCCNode*>*>(d)->push_back(n);
            return 0;
        },
        &nodes);
    for (qwrVCCNode* n : nodes)
        if (U64(t->GetNodeStartXTag(n)) == start) return o->ReadVCOnDemand(var, n, nullptr, nullptr);
    return -100;
}

TEST(StreamLoad, ANodeDecodedLaterTakesTheBeginsHeldForIt) {
    for (VCCTNRType kind : {VCCTNR_FLEXIBLE, VCCTNR_AVL}) {
        SCOPED_TRACE(int(kind));
        StreamFile f;
        TransModel m;
        BuildAcross(f, 28, m);
        f.Open(kind);
        qwaxXTag t{0, 0};
        ASSERT_EQ(f.obj()->qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(0), 0, nullptr, t), 0);
        ASSERT_EQ(f.obj()->ReadStringTypeVC(), 0);
        // The second node first (as a range load meets it): two of its
        // begins belong to the first node, not decoded yet, which holds them.
        ASSERT_EQ(DecodeNodeAt(f, 110), 0);
        ASSERT_EQ(DecodeNodeAt(f, 10), 0);
        // A walk decodes the rest; then every begin is in place. (Records
        // of the second node that name transactions of the first were read
        // before those began and are dropped, as the file's order says.)
        f.Walk(1);
        std::vector<uint32_t> ids;
        std::vector<uint64_t> times;
        for (const auto& e : f.Walk(1)) {
            ids.push_back(e.second);
            times.push_back(e.first);
        }
        EXPECT_EQ(ids, m.walk_order(1));
        EXPECT_EQ(times, m.walk_times(1));

        // Begins still held when the object closes go with it (the
        // sanitizer build's leak check sees them freed).
        StreamFile g;
        TransModel m2;
        BuildAcross(g, 28, m2);
        g.Open(kind);
        ASSERT_EQ(g.obj()->qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(0), 0, nullptr, t), 0);
        ASSERT_EQ(g.obj()->ReadStringTypeVC(), 0);
        ASSERT_EQ(DecodeNodeAt(g, 110), 0);
        qwrTransInfo* info = nullptr;
        EXPECT_EQ(g.obj()->qwrGetTransInfo(5, info), 0);
        g.Close();
    }
}

TEST(StreamLoad, UnloadGivesTheTransactionsBackAndAReloadFindsThemAgain) {
    StreamFile f;
    TransModel m;
    BuildAcross(f, 28, m);
    f.Open(VCCTNR_FLEXIBLE);
    ASSERT_EQ(f.Load({1, 2}), 0);
    qwrTransInfo* info = nullptr;
    ASSERT_EQ(f.obj()->qwrGetTransInfo(8, info), 0);
    ASSERT_EQ(f.obj()->qwrUnloadSignals(1), 0);
    EXPECT_EQ(f.obj()->qwrGetTransInfo(8, info), 110);
    // Var 2's transaction stays.
    EXPECT_EQ(f.obj()->qwrGetTransInfo(100, info), 0);
    // A second load meets no duplicate id.
    ASSERT_EQ(f.Load({1}), 0);
    const uint64_t fileMax = U64(*f.obj()->data20->max_xtag_ptr);
    for (const auto& [id, t] : m.trans) ExpectTrans(f, m, id, f.order(), fileMax);
    std::vector<uint32_t> ids;
    for (const auto& e : f.Walk(1)) ids.push_back(e.second);
    EXPECT_EQ(ids, m.walk_order(1));
}

// ---- the transaction of a handle's value change ----------------------------------------------------

TEST(StreamLoad, AHandleGivesTheTransactionOfEachValueChange) {
    StreamFile f;
    TransModel m;
    BuildAcross(f, 28, m);
    f.Open(VCCTNR_FLEXIBLE);
    ASSERT_EQ(f.Load({1, 2}), 0);
    const uint64_t fileMax = U64(*f.obj()->data20->max_xtag_ptr);
    qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    std::vector<uint32_t> ids;
    do {
        unsigned id = 0, seq = 7, w0 = 7, w1 = 7, w2 = 7, w3 = 7;
        char* label = nullptr;
        qwaxXTag b{}, e{};
        qwaxTransStatus st{};
        unsigned short count = 0;
        unsigned short* hdl = nullptr;
        unsigned char** vals = nullptr;
        ASSERT_EQ(h->qwrGetTransVal(id, label, b, e, st, count, hdl, vals, seq, w0, w1, w2, w3), 0);
        SCOPED_TRACE("id " + std::to_string(id));
        ids.push_back(id);
        const TransModel::Trans& w = m.trans.at(id);
        EXPECT_EQ(U64(b), w.begin);
        EXPECT_EQ(U64(e), w.ended ? w.end : fileMax);
        EXPECT_EQ(st, w.ended ? qwaxTransEnded : qwaxTransOpen);
        EXPECT_STREQ(label, w.label < kStrings.size() ? kStrings[w.label].c_str() : "");
        ASSERT_EQ(count, w.attrs.size());
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(hdl[i], w.attrs[i].handle);
        EXPECT_EQ(seq + w0 + w1 + w2 + w3, 0u);
        // The short form and the record agree.
        unsigned id9 = 0, seq9 = 1;
        char* label9 = nullptr;
        qwaxXTag b9{}, e9{};
        qwaxTransStatus st9{};
        unsigned short count9 = 0;
        unsigned short* hdl9 = nullptr;
        unsigned char** vals9 = nullptr;
        ASSERT_EQ(h->qwrGetTransVal(id9, label9, b9, e9, st9, count9, hdl9, vals9, seq9), 0);
        EXPECT_EQ(id9, id);
        EXPECT_EQ(vals9, vals);
        qwrTransInfo* info = nullptr;
        ASSERT_EQ(h->qwrGetTransInfo(info), 0);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->trans_id, id);
        EXPECT_EQ(info->relation_count, w.relations.size());
        EXPECT_EQ(info->attr_values, vals);
    } while (ids.size() < 100 && h->qwrGotoNextVC() == 0);
    h->qwrFree();
    EXPECT_EQ(ids, m.walk_order(1));

    // Unloaded: the handle stands on nothing and says so.
    ASSERT_EQ(f.obj()->qwrUnloadSignals(1), 0);
    qwrVCIterOne* empty = f.obj()->qwrCreateVCTrvsHdl(1);
    if (empty) {
        unsigned id = 0, seq = 5;
        char* label = reinterpret_cast<char*>(1);
        qwaxXTag b{1, 1}, e{1, 1};
        qwaxTransStatus st = qwaxTransOpen;
        unsigned short count = 9;
        unsigned short* hdl = nullptr;
        unsigned char** vals = nullptr;
        EXPECT_EQ(empty->qwrGetTransVal(id, label, b, e, st, count, hdl, vals, seq), -1);
        EXPECT_EQ(id, 0xFFFFFFFFu);
        EXPECT_EQ(label, nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(U64(b), 0u);
        qwrTransInfo* info = reinterpret_cast<qwrTransInfo*>(1);
        EXPECT_EQ(empty->qwrGetTransInfo(info), -1);
        EXPECT_EQ(info, nullptr);
        empty->qwrFree();
    }
}

// ---- default attributes and relation names --------------------------------------------------------

TEST(StreamLoad, DefaultAttributesGiveTheErrorFlagAndTheColour) {
    const std::vector<std::string> texts = {"zero", "12 200 7", "5 6"};
    for (uint8_t minor : {3, 2}) {
        SCOPED_TRACE(int(minor));
        const uint32_t o = kHostOrder;
        StreamFile f(minor, o);
        // The error flag is attribute kLong, the colour the next handle (kStr).
        f.header().flush().set(hdr_flush::dft_attr_id, kLong).set(hdr_flush::dft_attr_count, 2);
        f.Tree({1});
        for (const std::string& t : texts) f.vc().add_string(t);
        f.vc().begin_session(0, 100);
        f.vc().add_node(1, VcSegment{{TransRun(28, {Begin(10, 1, 10, 0, {LongAttr(o, 1), StrAttr(o, 1, 0, 0)}),
                                                    Begin(20, 2, 20, 0, {LongAttr(o, 0), StrAttr(o, 2, 0, 0)}),
                                                    Begin(30, 3, 30), Relation(31, 1, 1, 2)})}});
        f.vc().end_session();
        f.Open(VCCTNR_FLEXIBLE);
        ASSERT_EQ(f.Load({1}), 0);
        qwrRealObject* obj = f.obj();
        const bool has = minor == 3;  // a file of version 2.2 declares none
        EXPECT_EQ(obj->HasDftAttr() != 0, has);
        EXPECT_EQ(obj->qwrIsErrorTransaction(1) != 0, has);
        EXPECT_FALSE(obj->qwrIsErrorTransaction(2));
        EXPECT_FALSE(obj->qwrIsErrorTransaction(3));
        EXPECT_FALSE(obj->qwrIsErrorTransaction(77));
        struct Colour {
            uint32_t id;
            qwaxRC rc;
            qwaxRGB rgb;
        };
        // Transaction 2's text holds two numbers: no colour, all zero.
        const std::vector<Colour> colours = {{1, has ? 0 : -1, has ? qwaxRGB{12, 200, 7} : qwaxRGB{0, 0, 0}},
                                             {2, -1, {0, 0, 0}},
                                             {3, -1, {0, 0, 0}},
                                             {77, -1, {0, 0, 0}}};
        for (const Colour& c : colours) {
            SCOPED_TRACE(c.id);
            qwaxRGB rgb{9, 9, 9};
            EXPECT_EQ(obj->qwrGetTransactionColor(c.id, rgb), c.rc);
            EXPECT_EQ(rgb.red, c.rgb.red);
            EXPECT_EQ(rgb.green, c.rgb.green);
            EXPECT_EQ(rgb.blue, c.rgb.blue);
        }

        // Relation names are string values by handle.
        char* name = nullptr;
        ASSERT_EQ(obj->qwrGetRelationName(1u, name), 0);
        EXPECT_STREQ(name, "12 200 7");
        name = reinterpret_cast<char*>(1);
        EXPECT_EQ(obj->qwrGetRelationName(3u, name), 111);
        EXPECT_EQ(name, nullptr);
        unsigned handles[3] = {0, 99, 2};
        char** names = nullptr;
        ASSERT_EQ(obj->qwrGetRelationName(3u, handles, names), 111);
        ASSERT_NE(names, nullptr);
        EXPECT_STREQ(names[0], "zero");
        EXPECT_EQ(names[1], nullptr);
        EXPECT_STREQ(names[2], "5 6");
        EXPECT_EQ(obj->qwrGetRelationName(0u, handles, names), 0);
        // More names than the shared array holds are refused.
        std::vector<unsigned> many(1025, 0);
        EXPECT_EQ(obj->qwrGetRelationName(1025u, many.data(), names), -1);
        EXPECT_EQ(obj->qwrGetRelationName(1024u, many.data(), names), 0);
    }
}

// The colour handle is the one after the error flag's: a file may define it
// with a plain number type, whose value holds no text pointer. Such a
// colour is no colour; it must not be taken for a text.
TEST(StreamLoad, AColourAttributeThatIsNoTextGivesNoColour) {
    struct Case {
        uint16_t error_flag;  // the colour is the next handle
        const char* what;
    };
    const std::vector<Case> cases = {{kInt, "colour of 8 bytes"}, {kInt - 1, "colour of 4 bytes"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t o = kHostOrder;
        StreamFile f(3, o);
        f.header().flush().set(hdr_flush::dft_attr_id, c.error_flag).set(hdr_flush::dft_attr_count, 2);
        f.Tree({1});
        for (const std::string& t : kStrings) f.vc().add_string(t);
        f.vc().begin_session(0, 100);
        // Values that read as a text pointer would point nowhere.
        f.vc().add_node(1, VcSegment{{TransRun(28, {Begin(10, 1, 10, 0, {IntAttr(o, 5), LongAttr(o, 0x10)})})}});
        f.vc().end_session();
        f.Open(VCCTNR_FLEXIBLE);
        ASSERT_EQ(f.Load({1}), 0);
        qwaxRGB rgb{9, 9, 9};
        EXPECT_EQ(f.obj()->qwrGetTransactionColor(1, rgb), -1);
        EXPECT_EQ(rgb.red, 0);
        EXPECT_EQ(rgb.green, 0);
        EXPECT_EQ(rgb.blue, 0);
        // The error flag is the first byte of whatever the attribute holds.
        EXPECT_EQ(f.obj()->qwrIsErrorTransaction(1) != 0, c.error_flag == kInt);
    }
}

// ---- the delta-cycle form --------------------------------------------------------------------------

// Reads the first node of var idcode with the delta-cycle reader, positioned
// as the frame positions a run reader (after the pattern byte).
qwaxRC ReadDCNode(StreamFile& f, int idcode, unsigned char& marker) {
    qwrRealObject* o = f.obj();
    qwrVar* var = o->GetVarPtrByVarIdcode(idcode);
    const qwrIVCContainer* t = o->GetQwaxVCContainer();
    if (!var || !var->vc_container) return -100;
    qwrVCCNode* node = t->GetCtnrFirstNode(static_cast<qwrVCCtnr*>(var->vc_container));
    if (!node) return -100;
    qwrVCCTNRNodeUnion* rec = t->GetNodeRecord(node);
    qwrScanBuf* sbuf = nullptr;
    if (o->GetVCScanBuf(0, &sbuf) != 0 || !sbuf) return -100;
    o->SetBlkIdxBlkOff(sbuf, t->GetBlkIdx(rec), t->GetBlkOff(rec), t->GetVCFileIdx(rec));
    if (o->NeedDecompressBlk(sbuf) && o->DecompressBlk(sbuf) != 0) return -100;
    uint8_t pattern = 0;
    if (o->ReadOneByte(sbuf, &pattern) != 0) return -100;
    return o->BCN_DC_TRANS_ReadVCOnDemand(sbuf, var, node, marker, pattern & 0x7F);
}

TEST(StreamLoad, TheDeltaCycleFormReadsItsRecordsAndRefusesAWidthCodeOf3) {
    for (uint8_t pattern : {9, 28}) {
        SCOPED_TRACE(int(pattern));
        const uint32_t o = kReversedOrder;
        std::vector<TransRecord> recs = {Begin(10, 1, 10, 4, {IntAttr(o, 7)}), Begin(20, 2, 15, 5),
                                         End(0x12345, 1, 0x12346), Relation(0x12346, 2, 3, 1), Begin(0x12350, 3, 40)};
        recs[1].seq = 300;       // two-byte delta cycle
        recs[1].group = 70000;   // four-byte group id
        recs[4].seq = 2;
        StreamFile f(3, o);
        TransModel m;
        f.Tree({1});
        for (const std::string& s : kStrings) f.vc().add_string(s);
        f.vc().begin_session(0, 0x20000);
        f.vc().add_node(1, VcSegment{{TransDCRun(pattern, recs)}});
        f.vc().end_session();
        m.apply(1, recs);
        f.Open(VCCTNR_FLEXIBLE);
        qwaxXTag t{0, 0};
        ASSERT_EQ(f.obj()->qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(0), 0, nullptr, t), 0);
        // The string values, as a load reads them first.
        ASSERT_EQ(f.obj()->ReadStringTypeVC(), 0);
        unsigned char marker = 0;
        ASSERT_EQ(ReadDCNode(f, 1, marker), 0);
        EXPECT_EQ(marker, QWR_VC_RUN_END);
        qwrVar* var = f.obj()->GetVarPtrByVarIdcode(1);
        const qwrIVCContainer* c = f.obj()->GetQwaxVCContainer();
        qwrVCMemHdr* b = c->GetNodeVCMemHdr(c->GetCtnrFirstNode(static_cast<qwrVCCtnr*>(var->vc_container)));
        ASSERT_NE(b, nullptr);
        std::vector<std::pair<uint64_t, uint32_t>> got;
        for (const auto& e : dectest::BlockElems(*f.obj(), var, b, 4)) {
            uint32_t id = 0;
            std::memcpy(&id, e.v.data(), 4);
            got.emplace_back(e.t, id);
            EXPECT_EQ(e.seq, 0u);  // no sequence numbers
        }
        EXPECT_EQ(got, (std::vector<std::pair<uint64_t, uint32_t>>{{10, 1}, {15, 2}, {40, 3}}));
        const uint64_t fileMax = U64(*f.obj()->data20->max_xtag_ptr);
        for (const auto& [id, tr] : m.trans) ExpectTrans(f, m, id, o, fileMax);
    }

    // A group-id (or delta-cycle) width code of 3 ends the run (a header
    // other than the end markers 0xC0 and 0xC1).
    for (int which : {0, 1}) {
        SCOPED_TRACE(which);
        TransRecord bad = Begin(300, 2, 300);
        (which ? bad.dc_code : bad.group_code) = 3;
        StreamFile f(3);
        f.Tree({1});
        f.vc().begin_session(0, 100);
        if (which) bad.group = 70000;
        f.vc().add_node(1, VcSegment{{TransDCRun(9, {Begin(10, 1, 10), bad})}});
        f.vc().end_session();
        f.Open(VCCTNR_FLEXIBLE);
        qwaxXTag t{0, 0};
        ASSERT_EQ(f.obj()->qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(0), 0, nullptr, t), 0);
        unsigned char marker = 0;
        qwrtest::CaptureStd quiet;
        const qwaxRC rc = ReadDCNode(f, 1, marker);
        quiet.Stop();
        EXPECT_EQ(rc, -1);
        EXPECT_NE(quiet.err().find("Regenerating the QWAX file may be needed."), std::string::npos) << quiet.err();
    }
}

// ---- one transaction set in both patterns ---------------------------------------------------------

// Records that exercise the pattern-28 widths: offsets larger than the
// record time, ends stored both ways, special attributes and relations
// after an end, a label for an unknown id, 2,000 attributes.
std::vector<TransRecord> WideSet(uint32_t o) {
    std::vector<TransRecord> r;
    TransRecord far = Begin(50, 1, 20);
    far.far_offset = true;  // T = 70 > t
    r.push_back(far);
    r.push_back(Begin(60, 2, 60, 5, {IntAttr(o, 1), IntAttr(o, 2)}));
    TransRecord e1 = End(70, 1, 90);  // t + T
    r.push_back(e1);
    TransRecord e2 = End(71, 2, 65);  // |t - T|
    e2.end_as_sum = false;
    r.push_back(e2);
    r.push_back(Special(72, 1, {IntAttr(o, 3)}));  // after the end: nothing
    r.push_back(Relation(73, 1, 4, 2));            // after the end: added
    r.push_back(Label(74, 999, 3));                // unknown id
    std::vector<TransAttr> many;
    for (uint32_t i = 0; i < 2000; ++i) many.push_back(IntAttr(o, i));
    r.push_back(Begin(80, 3, 80, 0, many));
    // A begin after 2^32 in a node of 32-bit times.
    TransRecord big = Begin(95, 0x12345678, 0x100000005ull);
    big.far_offset = true;
    r.push_back(big);
    r.push_back(Special(96, 3, {LongAttr(o, 42)}));
    return r;
}

TEST(StreamLoad, OneTransactionSetGivesEqualAnswersInBothPatterns) {
    std::map<uint32_t, std::vector<std::pair<uint64_t, uint32_t>>> walks;
    for (uint8_t pattern : {9, 28}) {
        SCOPED_TRACE(int(pattern));
        for (uint32_t order : {kHostOrder, kReversedOrder}) {
            StreamFile f(3, order);
            TransModel m;
            f.Tree({1});
            for (const std::string& s : kStrings) f.vc().add_string(s);
            const auto recs = WideSet(order);
            m.apply(1, recs);
            f.vc().begin_session(0, 0x200000000ull);
            f.vc().add_node(1, VcSegment{{TransRun(pattern, recs)}});
            f.vc().end_session();
            f.Open(VCCTNR_FLEXIBLE);
            qwrtest::CaptureStd quiet;  // the label of an unknown id is reported
            const qwaxRC loaded = f.Load({1});
            quiet.Stop();
            ASSERT_EQ(loaded, 0);
            const uint64_t fileMax = U64(*f.obj()->data20->max_xtag_ptr);
            for (const auto& [id, t] : m.trans) ExpectTrans(f, m, id, order, fileMax);
            walks[pattern] = f.Walk(1);
            // The scratch arrays grew to the largest list and stay there.
            EXPECT_EQ(f.obj()->GetTransTables()->scratch_cap, 2000u);
            // Transaction 3: 2,000 attributes and one more while open.
            EXPECT_EQ(f.obj()->GetStreamMaxAttrCount(1), 2001);
        }
    }
    EXPECT_EQ(walks[9], walks[28]);
    EXPECT_EQ(walks[9].size(), 4u);
    EXPECT_EQ(walks[9].back(), (std::pair<uint64_t, uint32_t>{0x100000005ull, 0x12345678u}));
}

// ---- the whole-file road (files of 2.0-2.2) -----------------------------------------------------

TEST(StreamLoad, AFileOfVersion22GivesTheSameIdsAndReportsABeginBeforeWhatIsBuilt) {
    std::vector<TransRecord> n1 = {Begin(10, 1, 10), Begin(20, 2, 5), Begin(30, 3, 30), End(31, 2, 31)};
    std::vector<TransRecord> n2 = {Begin(110, 4, 100), Begin(120, 5, 40), Label(121, 5, 2)};
    std::map<uint8_t, std::vector<std::pair<uint64_t, uint32_t>>> walks;
    for (uint8_t minor : {2, 3}) {
        SCOPED_TRACE(int(minor));
        StreamFile f(minor);
        TransModel m;
        f.Tree({1});
        for (const std::string& s : kStrings) f.vc().add_string(s);
        f.vc().begin_session(0, 100);
        f.vc().add_node(1, VcSegment{{TransRun(28, n1)}});
        m.apply(1, n1);
        f.vc().end_session();
        f.vc().begin_session(100, 200);
        f.vc().add_node(1, VcSegment{{TransRun(28, n2)}});
        m.apply(1, n2);
        f.vc().end_session();
        f.Open(VCCTNR_FLEXIBLE);
        ASSERT_EQ(f.Load({1}), 0);
        walks[minor] = f.Walk(1);
        std::vector<uint32_t> ids;
        for (const auto& e : walks[minor]) ids.push_back(e.second);
        EXPECT_EQ(ids, m.walk_order(1));
        const uint64_t fileMax = U64(*f.obj()->data20->max_xtag_ptr);
        for (const auto& [id, t] : m.trans) ExpectTrans(f, m, id, f.order(), fileMax);
    }
    EXPECT_EQ(walks[2], walks[3]);

    // In the whole-file road a begin before the var's built value changes
    // makes no value change; its transaction is known all the same.
    StreamFile f(2);
    f.Tree({1});
    for (const std::string& s : kStrings) f.vc().add_string(s);
    f.vc().begin_session(0, 100);
    f.vc().add_node(1, VcSegment{{TransRun(9, n1)}});
    f.vc().end_session();
    f.vc().begin_session(100, 200);
    f.vc().add_node(1, VcSegment{{TransRun(9, {Begin(110, 6, 20), Begin(120, 7, 120)})}});
    f.vc().end_session();
    f.Open(VCCTNR_FLEXIBLE);
    qwrtest::CaptureStd quiet;
    const qwaxRC loaded = f.Load({1});
    quiet.Stop();
    ASSERT_EQ(loaded, 0);
    EXPECT_NE(quiet.err().find("Incorrect transavtion begin time"), std::string::npos) << quiet.err();
    std::vector<uint32_t> ids;
    for (const auto& e : f.Walk(1)) ids.push_back(e.second);
    EXPECT_EQ(ids, (std::vector<uint32_t>{2, 1, 3, 7}));
    qwrTransInfo* info = nullptr;
    ASSERT_EQ(f.obj()->qwrGetTransInfo(6, info), 0);
    EXPECT_EQ(U64(info->begin_xtag), 20u);
    // Unloaded and loaded again: the dropped begin is read again, no duplicate.
    ASSERT_EQ(f.obj()->qwrUnloadSignals(1), 0);
    qwrtest::CaptureStd quiet2;
    const qwaxRC again = f.Load({1});
    quiet2.Stop();
    EXPECT_EQ(again, 0);
}

// ---- damage ---------------------------------------------------------------------------------------

struct Damage {
    const char* name;
    // The records of the one node (pattern 28) and the count its
    // navigation record claims (0: the begins).
    std::function<std::vector<TransRecord>(uint32_t order)> records;
    uint32_t count = 0;
};

TEST(StreamLoad, DamagedRunsFailTheLoadAndLeaveNothingBehind) {
    const std::vector<Damage> rows = {
        {"more begins than the node counts", [](uint32_t) {
             return std::vector<TransRecord>{Begin(101, 1, 101), Begin(102, 2, 102), Begin(103, 3, 103)};
         }, 2},
        {"a begin given to an earlier node beyond the room", [](uint32_t) {
             return std::vector<TransRecord>{Begin(101, 1, 101), Begin(102, 2, 0)};
         }, 1},
        {"an attribute without definition", [](uint32_t o) {
             return std::vector<TransRecord>{Begin(101, 1, 101, 0, {IntAttr(o, 1), {kNone, ByteWriter(o).word(5).take()}})};
         }},
        {"a string index beyond the strings", [](uint32_t o) {
             return std::vector<TransRecord>{Begin(101, 1, 101, 0, {IntAttr(o, 1), StrAttr(o, 1, 99, 2)})};
         }},
        {"an unknown record tag", [](uint32_t) {
             TransRecord raw;
             raw.kind = TransRecord::Kind::Raw;
             raw.time = 102;
             raw.raw = {3, 0, 1, 2};
             return std::vector<TransRecord>{Begin(101, 1, 101), raw, Begin(103, 2, 103)};
         }},
        {"a duplicate id", [](uint32_t o) {
             return std::vector<TransRecord>{Begin(101, 1, 101, 0, {IntAttr(o, 1)}), Begin(102, 1, 102, 0, {IntAttr(o, 2)})};
         }},
        {"an attribute list that runs past the blocks", [](uint32_t o) {
             TransRecord raw;
             raw.kind = TransRecord::Kind::Raw;
             raw.time = 101;
             // A begin claiming 300 attributes with two present.
             ByteWriter w(o);
             w.u8(0).u8(0x02).u8(2).u8(0).u8(0).half(300).half(kInt).word(1).half(kInt).word(2);
             raw.raw = w.take();
             return std::vector<TransRecord>{raw};
         }, 1},
    };
    for (const Damage& d : rows) {
        SCOPED_TRACE(d.name);
        StreamFile f(3, kReversedOrder);
        f.Tree({1});
        for (const std::string& s : kStrings) f.vc().add_string(s);
        f.vc().begin_session(0, 100);
        f.vc().add_node(1, VcSegment{{TransRun(28, {Begin(0, 50, 0)})}});
        f.vc().end_session();
        f.vc().begin_session(100, 200);
        NavOptions no;
        if (d.count) no.count = d.count;
        f.vc().add_node(1, VcSegment{{TransRun(28, d.records(kReversedOrder))}}, no);
        f.vc().end_session();
        f.Open(VCCTNR_FLEXIBLE);
        qwrtest::CaptureStd quiet;
        const qwaxRC loaded = f.Load({1});
        quiet.Stop();
        EXPECT_NE(loaded, 0);
        // The object unloads and closes cleanly (the leak check of the
        // sanitizer build sees every record given back).
        EXPECT_EQ(f.obj()->qwrUnloadSignals(1), 0);
        f.Close();
    }
}

// A walk that decodes node after node meets a node that gives a begin to
// the node the walk stands on, rebuilding that node's run, then fails on a
// damaged record. The walk goes back to the rebuilt run, not to the one
// the rebuild let go (a read of released memory under the sanitizers).
// When the damaged node gave all its begins away first, it has left its
// container before its record fails, and nothing reads it any more.
TEST(StreamLoad, AWalkRefusedByANodeThatRebuiltTheRunItStandsOnStaysOnTheNewRun) {
    struct Row {
        const char* name;
        std::vector<TransRecord> second;  // before the damaged record
        std::vector<uint64_t> times;      // the first node's begins after the walk
    };
    TransRecord raw;
    raw.kind = TransRecord::Kind::Raw;
    raw.time = 120;
    raw.raw = {3, 0, 1, 2};
    const std::vector<Row> rows = {
        {"a begin given away, one kept", {Begin(110, 3, 15), Begin(115, 4, 115)}, {10, 15, 20}},
        {"its only begin given away", {Begin(110, 3, 15)}, {10, 15, 20}},
    };
    for (VCCTNRType kind : {VCCTNR_FLEXIBLE, VCCTNR_AVL}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " in container " + std::to_string(int(kind)));
            StreamFile f(3, kReversedOrder);
            f.Tree({1});
            for (const std::string& s : kStrings) f.vc().add_string(s);
            f.vc().begin_session(0, 100);
            f.vc().add_node(1, VcSegment{{TransRun(28, {Begin(10, 1, 10), Begin(20, 2, 20)})}});
            f.vc().end_session();
            f.vc().begin_session(100, 200);
            std::vector<TransRecord> second = row.second;
            second.push_back(raw);
            f.vc().add_node(1, VcSegment{{TransRun(28, second)}});
            f.vc().end_session();
            f.Open(kind);
            qwaxXTag t{0, 0};
            ASSERT_EQ(f.obj()->qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(0), 0, nullptr, t), 0);
            qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->qwrGotoNextVC(), 0);
            {
                qwrtest::CaptureStd quiet;
                EXPECT_NE(h->qwrGotoNextVC(), 0);
            }
            // The walk stands on the first node's run again, which now holds
            // the begin the second node gave it.
            qwaxXTag at{0, 0};
            unsigned char* v = nullptr;
            ASSERT_EQ(h->qwrGetXTag(&at), 0);
            ASSERT_EQ(h->qwrGetVC(&v), 0);
            ASSERT_NE(v, nullptr);
            for (int k = 0; k < 10 && h->qwrGotoPrevVC() == 0; ++k) {
            }
            std::vector<uint64_t> times;
            do {
                if (h->qwrGetXTag(&at) != 0) break;
                times.push_back(U64(at));
            } while (times.size() < 10 && U64(at) < 100 && h->qwrGotoNextVC() == 0);
            EXPECT_EQ(times, row.times);
            h->qwrFree();
            f.Close();
        }
    }
}

TEST(StreamLoad, AnAttributeWhoseBoundsNameMoreUnitsThanItsSizeSwapsWhatItHolds) {
    StreamFile f(3, kReversedOrder);
    f.Tree({1});
    for (const std::string& s : kStrings) f.vc().add_string(s);
    f.vc().begin_session(0, 100);
    f.vc().add_node(1, VcSegment{{TransRun(9, {Begin(1, 1, 1, 0, {{kWide, ByteWriter(kReversedOrder).word(0x11223344).take()}})})}});
    f.vc().end_session();
    f.Open(VCCTNR_FLEXIBLE);
    ASSERT_EQ(f.Load({1}), 0);
    qwrTransInfo* info = nullptr;
    ASSERT_EQ(f.obj()->qwrGetTransInfo(1, info), 0);
    ASSERT_EQ(info->attr_count, 1);
    uint32_t v = 0;
    std::memcpy(&v, info->attr_values[0], 4);
    EXPECT_EQ(v, 0x11223344u);
}

}  // namespace
